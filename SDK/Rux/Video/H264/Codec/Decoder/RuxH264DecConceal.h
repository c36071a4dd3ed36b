#pragma once
// Layer concealment: a layer of the current picture that did not arrive (or arrived in part) is
// rebuilt from the layer below it, every missing macroblock reconstructed as if it had been coded
// with base_mode_flag set, so that it takes over the base macroblock's kind, motion and residual.
// Output calls it under the decoder mutex while no slice context is busy; it works in slice
// context 0.
//
// Concealed macroblocks stay not `decoded`: real slices of the picture that arrive late still
// decode into it. On the reference path they do not count towards the layer's decodedMbs either,
// so those late slices complete the picture; elsewhere the layer counts as complete.

#include "RuxH264Decoder.h"

// Conceals layers first..last of the current layer list (first: the number of completed layers,
// at least 1; last: the layer asked for, at least first) and finishes layer last for output.
// 0; 42 for a layer that is neither of the same size as its base nor twice it; 43 "Cannot
// conceal" for a layer without a base, without buffers, or more than twice its base's width and
// height; 15 when the reference the base predicts from has no counterpart in the layer's frame
// list, or the layer's reference list is empty; a picture or reconstruction failure. Failures are
// left to the caller to log.
uint32_t RuxConcealSlice(RuxH264Decoder* decoder, uint32_t first, uint32_t last);
