#pragma once
// The CABAC arithmetic encoder and the binarisations of the macroblock-layer elements the
// encoder writes. One engine per slice, owned by the slice thread with its bit stream and its
// context array; nothing is shared and nothing is allocated. Every bit goes through the bounded
// bit stream, whose overflow mark tells the slice writer that the buffer was too small.
// Context increments and values outside an element's binarisation are the caller's fault and end
// the program through the assertion handler with the condition's text.

#include "RuxBitstream.h"
#include "RuxH264EntropyTables.h"

struct RuxH264CabacEncoder
{
    uint16_t codIRange;        // 9 significant bits
    uint16_t codILow;          // 10 significant bits
    uint32_t bitsOutstanding;  // bits waiting for the carry to be known
    uint32_t firstBitSize;     // 0 until the slice's first PutBit, which writes nothing
};

void RuxCabacEncoderInit(RuxH264CabacEncoder* enc);
// The pending bit b, then the outstanding bits as 1 - b, in pieces of at most 32 bits.
void RuxCabacPutBit(RuxH264CabacEncoder* enc, RuxBitstream* bs, uint32_t b);
void RuxCabacEncodeDecision(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctx,
                            uint32_t binVal);
// Bypass bins carry the Exp-Golomb suffixes and signs of mvd and residual levels.
void RuxCabacEncodeBypass(RuxH264CabacEncoder* enc, RuxBitstream* bs, uint32_t binVal);
void RuxCabacEncodeTerminate(RuxH264CabacEncoder* enc, RuxBitstream* bs, uint32_t binVal);
// After end_of_slice_flag 1: codILow bits 9 and 8, the stop bit and zero bits to the byte.
void RuxCabacEncodeFlush(RuxH264CabacEncoder* enc, RuxBitstream* bs);

// Element writers; ctxs is the first slot of the element's range in the slice's contexts.
void RuxPutAeMbTypeI_(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                      uint32_t ctxIncMbTypeBin0, uint32_t mbType);
// mb_type 0..29 in P numbering; 4 (P_8x8ref0) goes out as P_8x8.
void RuxPutAeMbTypeP_(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                      uint32_t mbType);
void RuxPutAeSubMbTypeP_(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                         uint32_t subMbType);
void RuxPutAeRefIdx_(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                     uint32_t ctxIncRefIdxBin0, uint32_t refIdx);
void RuxPutAeMvd_(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                  uint32_t ctxIncMvdBin0, int32_t mvd);
void RuxPutAeChromaPredMode_(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                             uint32_t ctxIncChromaPredModeBin0, uint32_t chromaPredMode);
void RuxPutAeMbQpDelta_(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                        uint32_t ctxIncQpDeltaBin0, int32_t mbQpDelta);
void RuxPutAeRemIntraPredMode_(RuxH264CabacEncoder* enc, RuxBitstream* bs,
                               RuxH264CabacContext* ctxs, uint32_t remMode);
// cbpLuma bit b is 8x8 block b; the terms are condTermFlag of the left neighbour's blocks 1 and 3
// (left0, left1) and of the upper neighbour's blocks 2 and 3 (top0, top1).
void RuxPutAeCbpLuma_(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                      uint32_t left0, uint32_t left1, uint32_t top0, uint32_t top1,
                      uint32_t cbpLuma);
// ctxIncBin0 0..3, ctxIncBin1 4..7, cbpChroma 0..2.
void RuxPutAeCbpChroma_(RuxH264CabacEncoder* enc, RuxBitstream* bs, RuxH264CabacContext* ctxs,
                        uint32_t ctxIncBin0, uint32_t ctxIncBin1, uint32_t cbpChroma);

// The context sets of one residual block (codedBlockFlag null for 8x8 blocks).
struct RuxH264CabacResidualSets
{
    RuxH264CabacContext* codedBlockFlag;
    RuxH264CabacContext* significant;
    RuxH264CabacContext* last;
    RuxH264CabacContext* absLevel;
};

// The sets of category blockCat within the slice's contexts.
RuxH264CabacResidualSets RuxH264CabacResidualSetsOf(RuxH264CabacContext* contexts,
                                                    uint32_t blockCat);

// One residual block from raster storage: idxFirst / idxLast 0 / 15, 1 / 15, 0 / 3 (chroma DC) or
// 0 / 63 (8x8, no coded_block_flag). Answers coded_block_flag; count receives the non-zero
// levels.
uint32_t RuxPutAeResidualBlock_(RuxH264CabacEncoder* enc, RuxBitstream* bs,
                                const RuxH264CabacResidualSets* sets, uint32_t ctxIncCbf,
                                const int16_t* coefficients, uint32_t stride, uint32_t idxFirst,
                                uint32_t idxLast, uint8_t* count);
