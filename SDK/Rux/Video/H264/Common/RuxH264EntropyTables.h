#pragma once
// The tables both entropy directions share: the CABAC context variable and its layout, the
// arithmetic coder's probability tables, the significance increments of 8x8 blocks and the CAVLC
// code tables (the zig-zag scans that place residual levels are the codec's, in
// RuxH264TransQuant.h, beside the transforms that use them). Every table is constant and
// process-wide; the encoder's writers and the decoder's readers index the same copy, so a code can
// never mean one thing on one side and another on the other.

#include <array>

#include "RuxTypes.h"

// One context variable: pStateIdx 0..62 after initialisation (63 is the terminate state) and
// valMPS 0 or 1.
struct RuxH264CabacContext
{
    uint16_t pStateIdx;
    uint16_t valMPS;
};

// The slots of the slice's context array; an element coder receives the first slot of its range.
enum RuxH264CabacSlot : uint32_t
{
    RUX_H264_CABAC_MB_SKIP = 0,
    RUX_H264_CABAC_MB_TYPE = 3,  // I slices: 8 slots; P slices: 7 (prefix 0-2, suffix 3-6)
    RUX_H264_CABAC_CBP_LUMA = 11,
    RUX_H264_CABAC_CBP_CHROMA = 15,
    RUX_H264_CABAC_MB_QP_DELTA = 23,
    RUX_H264_CABAC_TRANSFORM_8X8 = 27,
    RUX_H264_CABAC_PREV_INTRA_PRED = 32,
    RUX_H264_CABAC_REM_INTRA_PRED = 33,
    RUX_H264_CABAC_CHROMA_PRED_MODE = 34,
    RUX_H264_CABAC_REF_IDX = 38,
    RUX_H264_CABAC_MVD_X = 44,
    RUX_H264_CABAC_MVD_Y = 51,
    RUX_H264_CABAC_SUB_MB_TYPE = 58,
    RUX_H264_CABAC_CODED_BLOCK_FLAG = 61,  // four per category 0-4
    RUX_H264_CABAC_SIGNIFICANT = 81,
    RUX_H264_CABAC_LAST = 157,
    RUX_H264_CABAC_ABS_LEVEL = 233,
    RUX_H264_CABAC_BASE_MODE = 292,
    RUX_H264_CABAC_MOTION_PRED = 295,
    RUX_H264_CABAC_RESIDUAL_PRED = 296,
    RUX_H264_CABAC_CONTEXT_COUNT = 298,
};

typedef RuxH264CabacContext RuxH264CabacContexts[RUX_H264_CABAC_CONTEXT_COUNT];

// Brings the slice's contexts to their initial states (clause 9.3.1.1) once per CABAC slice.
// sliceTypeCode is slice_type modulo 5, plus 10 in the scalable extension (RUX_CODEC_SLICE_*);
// I and EI slices take the I values, every other code those of cabacInitIdc (above 2 acts as 2).
// Slots a slice type never reads keep what they held: 38-60 in I and EI slices, 10 in the
// others, 295-297 in EI slices.
void RuxH264CabacInitContexts(RuxH264CabacContexts contexts, uint32_t sliceTypeCode,
                              int32_t sliceQp, uint32_t cabacInitIdc);

// Residual block categories; 5 is the 8x8 luma block.
enum RuxH264BlockCat : uint32_t
{
    RUX_H264_CAT_LUMA_DC = 0,
    RUX_H264_CAT_LUMA_AC = 1,
    RUX_H264_CAT_LUMA_4X4 = 2,
    RUX_H264_CAT_CHROMA_DC = 3,
    RUX_H264_CAT_CHROMA_AC = 4,
    RUX_H264_CAT_LUMA_8X8 = 5,
};

// The first slots of one category's four residual context ranges (codedBlockFlag is
// RUX_H264_CABAC_CONTEXT_COUNT for category 5, which has none).
struct RuxH264CabacBlockSets
{
    uint32_t codedBlockFlag;
    uint32_t significant;
    uint32_t last;
    uint32_t absLevel;
};

const RuxH264CabacBlockSets* RuxH264CabacBlockSetsOf(uint32_t blockCat);

extern const uint8_t RuxH264RangeTabLps[64][4];
extern const uint8_t RuxH264TransIdxLps[64];
extern const uint8_t RuxH264TransIdxMps[64];

// Increments of significant_coeff_flag and last_significant_coeff_flag in 8x8 frame blocks, by
// scan position (the last position is never coded and holds 0).
extern const uint8_t RuxH264Sig8x8CtxInc[64];
extern const uint8_t RuxH264Last8x8CtxInc[64];

// CAVLC codes: (length << 8) | value; 0 marks a combination that cannot occur.
// coeff_token by class 0..4 (class 4 is chroma DC), TotalCoeff 0..16, TrailingOnes 0..3.
typedef std::array<std::array<std::array<uint16_t, 4>, 17>, 5> RuxH264CoeffTokenTable;
extern const RuxH264CoeffTokenTable RuxH264CoeffTokenCode;
// total_zeros of 4x4 blocks by TotalCoeff 1..15 (index TotalCoeff - 1) and total_zeros 0..15.
extern const std::array<std::array<uint16_t, 16>, 15> RuxH264TotalZerosCode;
// total_zeros of chroma DC blocks by TotalCoeff 1..3 and total_zeros 0..3.
extern const std::array<std::array<uint16_t, 4>, 3> RuxH264TotalZerosChromaDcCode;
// run_before by zerosLeft 1..6 (index zerosLeft - 1) and run 0..6, and for zerosLeft above 6.
extern const std::array<std::array<uint16_t, 7>, 6> RuxH264RunBeforeCode;
extern const std::array<uint16_t, 15> RuxH264RunBeforeManyCode;

static inline uint32_t RuxH264CodeLength(uint16_t code)
{
    return code >> 8;
}
static inline uint32_t RuxH264CodeValue(uint16_t code)
{
    return code & 0xFF;
}

// coded_block_pattern of a CAVLC codeNum 0..47 with 4:2:0 chroma: [codeNum][0] for Intra_4x4 and
// Intra_8x8 macroblocks, [codeNum][1] for the others. Each column is a permutation of 0..47.
extern const uint8_t RuxH264CbpOfCodeNum[48][2];

// The coeff_token class of nC (nC -1 for chroma DC).
uint32_t RuxH264CoeffTokenClass(int32_t nC);
