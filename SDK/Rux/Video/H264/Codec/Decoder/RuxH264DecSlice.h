#pragma once
// The slice stage of the decoder, as NAL unit decoding calls it for every slice NAL unit: first
// the preparation under the decoder mutex, then the macroblock decoding without it.

#include "RuxH264Decoder.h"

// With the decoder mutex held: reads the slice header into the slice context (whose RBSP reader
// stands after the NAL unit header and its extension), sets the layer up for the slice's
// parameter sets and picture, and builds its reference list. 0: the slice may be decoded; any
// other status leaves the caller to drop the current picture.
uint32_t RuxGetReadyToDecodeSlice(RuxH264Decoder* decoder, RuxH264SQLyrData* layer,
                                  RuxH264SliceContext* sliceCtx);
// Without the decoder mutex: decodes the macroblocks of the prepared slice into the layer's
// picture and leaves the number it covered in sliceCtx->numMbsDecoded. 25 when a macroblock was
// already decoded in this picture (the caller keeps the picture); other failures make the caller
// drop it.
uint32_t RuxDecodeSlice(RuxH264Decoder* decoder, RuxH264SQLyrData* layer,
                        RuxH264SliceContext* sliceCtx, uint8_t refPath);
