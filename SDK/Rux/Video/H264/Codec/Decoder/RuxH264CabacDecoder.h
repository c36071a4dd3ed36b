#pragma once
// The CABAC arithmetic decoder and one decoder for each multi-bin macroblock-layer element. One
// engine per slice, owned by the slice decoder's thread with its bit stream and context array;
// nothing is shared or allocated. Every bit comes through the bounded bit stream: past the end
// bits read as 0 and the stream's overrun mark is set, which the slice loop reports as an invalid
// bitstream. No stream value reaches an assertion, and every unary run stops once the stream's
// byte position has passed its length, so damaged data cannot keep a decoder looping.

#include "RuxBitstream.h"
#include "RuxH264EntropyTables.h"

struct RuxH264CabacDecoder
{
    uint16_t range;   // codIRange, 256..510 between bins
    uint16_t offset;  // codIOffset
};

// range 510, offset the next 9 bits.
void RuxH264CabacDecoderInit(RuxH264CabacDecoder* dec, RuxBitstream* bs);
uint32_t RuxH264CabacDecodeDecision(RuxH264CabacDecoder* dec, RuxBitstream* bs,
                                    RuxH264CabacContext* ctx);
uint32_t RuxH264CabacDecodeBypass(RuxH264CabacDecoder* dec, RuxBitstream* bs);
uint32_t RuxH264CabacDecodeTerminate(RuxH264CabacDecoder* dec, RuxBitstream* bs);
// After the slice's last macroblock; nothing is left to do (the slice loop reads the stop bit
// and the alignment itself).
void RuxH264CabacDecoderFinish(RuxH264CabacDecoder* dec, RuxBitstream* bs);

// Element decoders; ctxs is the first slot of the element's range. Increments are the caller's
// (its own derivation, bounded there).
// 0 I_NxN, 1..24 Intra16x16, 25 I_PCM.
uint32_t RuxGetAeMbTypeI_(RuxH264CabacDecoder* dec, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                          uint32_t ctxIncBin0);
// 0..3 P types; 5..30 = 5 + an I-slice mb_type.
uint32_t RuxGetAeMbTypeP_(RuxH264CabacDecoder* dec, RuxBitstream* bs, RuxH264CabacContext* ctxs);
uint32_t RuxGetAeSubMbTypeP_(RuxH264CabacDecoder* dec, RuxBitstream* bs, RuxH264CabacContext* ctxs);
uint32_t RuxGetAeRefIdx_(RuxH264CabacDecoder* dec, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                         uint32_t ctxIncBin0);
int16_t RuxGetAeMvd_(RuxH264CabacDecoder* dec, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                     uint32_t ctxIncBin0);
uint32_t RuxGetAeChromaPredMode_(RuxH264CabacDecoder* dec, RuxBitstream* bs,
                                 RuxH264CabacContext* ctxs, uint32_t ctxIncBin0);
uint32_t RuxGetAeRemIntraPredMode_(RuxH264CabacDecoder* dec, RuxBitstream* bs,
                                   RuxH264CabacContext* ctxs);
int32_t RuxGetAeMbQpDelta_(RuxH264CabacDecoder* dec, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                           uint32_t ctxIncBin0);
// left0 / left1: condTermFlag for blocks 0 and 2; top0 / top1: for blocks 0 and 1.
uint32_t RuxGetAeCbpLuma_(RuxH264CabacDecoder* dec, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                          uint32_t left0, uint32_t left1, uint32_t top0, uint32_t top1);
uint32_t RuxGetAeCbpChroma_(RuxH264CabacDecoder* dec, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                            uint32_t ctxIncBin0, uint32_t ctxIncBin1);

// One residual block into zeroed raster storage. codedBlockFlagSet is null for 8x8 blocks
// (idxLast 63), which have none. Answers the coded_block_flag; count receives the levels written.
uint32_t RuxGetResidualBlockCabac(RuxH264CabacDecoder* dec, RuxBitstream* bs,
                                  RuxH264CabacContext* codedBlockFlagSet, uint32_t ctxIncCbf,
                                  RuxH264CabacContext* significantSet, RuxH264CabacContext* lastSet,
                                  RuxH264CabacContext* levelSet, int16_t* coefficients,
                                  uint32_t stride, uint32_t idxFirst, uint32_t idxLast,
                                  uint8_t* count);
