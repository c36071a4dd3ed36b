#pragma once
// Macroblock reconstruction: RuxDecodeMB turns one parsed (or skipped) macroblock of a layer into
// reconstructed samples of the layer's reconPic. The slice decoder calls it for every macroblock
// it has parsed and for every skipped one (after writing RUX_H264_MB_P_SKIP into its record), on
// the thread that decodes the slice.
//
// What it reads: the macroblock record (mbType, partition, transform8x8, intraChromaPredMode,
// intraPredModes, refIdx, offsets); the slice context that parsed the macroblock (running QP in
// qp, slice_type and the weights in sliceHeader, cbpY / cbpC, the macroblock's levels and DC
// levels, the block availability RuxH264StartMacroblock made, the prediction buffers); the
// layer's pps, avail, mbs and pictures. What it writes: the macroblock's samples, its record's
// qpY, qpC and qpCr, the resolved intra modes in intraPredModes and refIdx -1 after intra
// prediction, and the slice context's work buffers. Neighbours are read only where they were
// decoded before, in the same slice, so slices of one picture reconstruct in parallel.
//
// A layer with a base layer and inter-layer prediction runs the steps of RuxH264DecInterLayer.h
// around these: QPs taken over from the base macroblock, level prediction, same-resolution
// residual prediction in the coefficient domain, the upsampled residual of a base of half the
// size, inter-layer intra prediction and residualNonZero. A layer with an upper layer keeps its
// levels and coefficients where RuxH264DecResidual.h places them, completed for the layer above.

#include "RuxH264Decoder.h"

// 0, or: 33 "Invalid bitstream" for an inter-layer combination the reconstruction does not handle
// (RuxH264DecInterLayer.h); 31 "Unsupported macroblock mode" for mbType 4..9 and for an inter
// macroblock in a slice that is not P-like (slice_type 0, 5 or 10), nothing written to the picture;
// 32 for an intra prediction mode the predictor does not know (samples already written stay); the
// status of motion compensation unchanged. singleLoop set: inter macroblocks of a layer with an
// upper layer are not reconstructed (only their chroma DC is decoded). Callers mark the macroblock
// decoded only on 0.
uint32_t RuxDecodeMB(RuxH264SQLyrData* layer, RuxH264SliceContext* slice, uint32_t mbAddr,
                     uint8_t singleLoop);
