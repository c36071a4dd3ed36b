#pragma once
// The macroblock-layer parsers of the decoder, one per entropy coding mode. The slice decoder
// calls one of them for every macroblock that is not skipped, on the thread that decodes the
// slice; a parser touches only that slice context, the records of the layer's macroblocks (its
// own written, earlier ones of the slice read) and, for a layer with an upper layer, the
// macroblock's area of the layer's level planes. Nothing allocates, nothing locks.
//
// Before the call the slice decoder has made mbAddr the slice context's current macroblock
// (RuxH264StartMacroblock with the layer's avail byte), filled sliceHeader and qp and, under
// CABAC, initialised cabacContexts and the engine (cabacRange, cabacOffset). The parser loads
// the neighbour context from the records itself.
//
// What a parser leaves for reconstruction: the macroblock's record (mbType, partition,
// sub_mb_type, refIdx, the completed list-0 vectors mv and the differences mvd, intra modes,
// cbp, mb_qp_delta, the coefficient counts and flags, the SVC flags), the slice context's QPY
// (qp), its coded block pattern (cbpY, cbpC) and the levels. Levels go, at their raster
// positions, into coefY (four 8x8 quadrants of rows of 8), coefU and coefV (four 4x4 blocks of
// rows of 4), or, for a layer that has an upper layer, into the macroblock's area of levelPic;
// DC levels always into dcIntraY (rows of 4), dcU and dcV (rows of 2). I_PCM samples go into
// coefY as 16 rows of 16 and coefU, coefV as 8 rows of 8, whatever the layer.
//
// Result: 0 for a macroblock the stream cannot hold (logged once at DEBUG under
// "RuxH264Decoder"; the record is left partly written and the slice decoder reports 33), 3072
// plus the alignment bits for I_PCM, otherwise non-zero (1 under CABAC, the bits read under
// CAVLC). Reading past the slice data is not detected here: the bit stream's overrun mark is the
// slice decoder's to test.

#include "RuxH264Decoder.h"

uint32_t RuxGetMbDataCabac(RuxH264SQLyrData* layer, RuxH264SliceContext* slice, uint32_t mbAddr);
uint32_t RuxGetMbDataCavlc(RuxH264SQLyrData* layer, RuxH264SliceContext* slice, uint32_t mbAddr);
