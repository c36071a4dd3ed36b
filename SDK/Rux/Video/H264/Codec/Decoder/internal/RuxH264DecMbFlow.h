#pragma once
// The macroblock layer both parsers walk: one order of syntax elements, one meaning of each, one
// place for levels and motion. The entropy coding mode supplies the element readers (a Syntax
// class, see RuxH264DecMbCabac.cpp and RuxH264DecMbCavlc.cpp) and the residual; everything the
// two modes share is here, so the parsers cannot drift apart.

#include <cstdlib>
#include <cstring>

#include "RuxH264DecMb.h"
#include "RuxH264MvPred.h"
#include "RuxH264Pps.h"

// Where one macroblock's levels go (see RuxH264DecMb.h).
struct RuxH264DecMbLevels
{
    int16_t* luma;  // null: the slice context's quadrants
    uint32_t lumaStride;
    int16_t* chroma[2];
    uint32_t chromaStride;
    RuxH264SliceContext* slice;
};

// The state of the macroblock being parsed.
struct RuxH264DecMbState
{
    RuxH264SQLyrData* layer;
    RuxH264SliceContext* slice;
    RuxBitstream* bs;
    RuxH264MbInfo* mb;
    uint32_t mbAddr;
    uint8_t mbFlags;  // RUX_H264_AVAIL_* of the macroblock
    bool svc;
    // An SVC macroblock outside its base layer (a layer cropped larger than twice its base): the
    // inter-layer crop window of ITU-T H.264 Annex G leaves out base_mode_flag,
    // motion_prediction_flag_l0 and residual_prediction_flag, which are inferred 0.
    bool beyondBase;
    bool pLike;
    RuxH264MbNeighbourContext nb;
    RuxH264DecMbLevels levels;
    const char* failure;  // the log text of a failed macroblock
};

// Block-index order of the luma 4x4 blocks: column and row (in blocks) of each index, and back.
inline uint32_t RuxH264DecBlockX(uint32_t blk)
{
    return ((blk >> 2) & 1) * 2 + (blk & 1);
}
inline uint32_t RuxH264DecBlockY(uint32_t blk)
{
    return ((blk >> 3) & 1) * 2 + ((blk >> 1) & 1);
}
inline uint32_t RuxH264DecBlockIndex(uint32_t x, uint32_t y)
{
    return (y >> 1) * 8 + (x >> 1) * 4 + (y & 1) * 2 + (x & 1);
}

// The 4x4 luma block `blk` (block-index order), the 8x8 quadrant q and the chroma AC block b
// (raster in its plane) of component c, with their row strides.
int16_t* RuxH264DecMbLumaBlock(const RuxH264DecMbLevels* levels, uint32_t blk, uint32_t* stride);
int16_t* RuxH264DecMbLuma8x8(const RuxH264DecMbLevels* levels, uint32_t q, uint32_t* stride);
int16_t* RuxH264DecMbChromaBlock(const RuxH264DecMbLevels* levels, uint32_t c, uint32_t b,
                                 uint32_t* stride);

// Loads the neighbour context, picks and clears the level destinations and resets what the
// parse fills anew in the record and the slice context.
void RuxH264DecMbBegin(RuxH264DecMbState* st, RuxH264SQLyrData* layer, RuxH264SliceContext* slice,
                       uint32_t mbAddr);
// Aligns, reads the 384 samples into the slice context and marks the record I_PCM; answers the
// alignment bits.
uint32_t RuxH264DecMbReadPcm(RuxH264DecMbState* st);

// Clears what a macroblock's own syntax sets and later macroblocks' contexts read (flags, coded
// pattern, QP delta, chroma mode, counts, coded-block flags, motion differences), so a macroblock
// that codes none of it leaves no stale values behind: one parsed, or one the stream skips.
void RuxH264DecMbClearSyntax(RuxH264MbInfo* mb);
// Applies mb_qp_delta to QPY; false (record untouched) outside -26..25.
bool RuxH264DecMbApplyQpDelta(RuxH264DecMbState* st, int32_t mbQpDelta);
// Stores a completed vector and its difference in the record and the caches for the w x h
// blocks at block column x, row y.
void RuxH264DecMbStoreMotion(RuxH264DecMbState* st, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                             const int16_t mv[2], const int16_t mvd[2]);

inline constexpr const char* kRuxH264DecNoBaseForBaseMode =
    "Invalid set of base_mode_flag when there is no base layer";
inline constexpr const char* kRuxH264DecNoBaseForResidualPred =
    "Invalid set residual_prediction_flag when there is no base layer";
inline constexpr const char* kRuxH264DecBadSubMbType = "Invalid sub_mb_type value";
inline constexpr const char* kRuxH264DecBadMbType = "Invalid mb_type value";
inline constexpr const char* kRuxH264DecBadQpDelta = "Invalid mb_qp_delta value";

namespace rux::h264dec
{
// Sub-partitions of a P_8x8 quadrant by sub_mb_type: count, width and height in blocks.
inline constexpr uint8_t kSubParts[4][3] = {{1, 2, 2}, {2, 2, 1}, {2, 1, 2}, {4, 1, 1}};

// One partition's mvd (x, y) and its completed vector. mpf: the vector predicted from the base
// layer (the record's) instead of the neighbours.
template <typename Syntax>
void ParsePartitionMotion(Syntax& syntax, RuxH264DecMbState* st, uint32_t x, uint32_t y, uint32_t w,
                          uint32_t h, bool mpf, int16_t pred[2])
{
    int16_t mvd[2];
    mvd[0] = syntax.Mvd(0, x, y);
    mvd[1] = syntax.Mvd(1, x, y);
    if (mpf)
    {
        const uint32_t blk = RuxH264DecBlockIndex(x, y);
        pred[0] = st->mb->mv[blk][0];
        pred[1] = st->mb->mv[blk][1];
    }
    const int16_t mv[2] = {static_cast<int16_t>(pred[0] + mvd[0]),
                           static_cast<int16_t>(pred[1] + mvd[1])};
    RuxH264DecMbStoreMotion(st, x, y, w, h, mv, mvd);
}

// Reference indexes of the four quadrants once the motion prediction flags are known; reads
// those that are coded (quadrants `coded`, a bit each) in quadrant order.
template <typename Syntax>
void ParseRefIdx(Syntax& syntax, RuxH264DecMbState* st, uint32_t partition)
{
    RuxH264MbInfo* mb = st->mb;
    const uint32_t numRefMinus1 = st->slice->sliceHeader.num_ref_idx_l0_active_minus1;
    if (numRefMinus1 == 0 || partition == 4)
        for (int8_t& r : mb->refIdx) r = 0;
    for (uint32_t q = 0; q < 4; ++q)
        if (mb->motionPredictionFlags[q])
            st->nb.refIdxCtxCache[1 + q / 2][1 + q % 2] = 0;
    // The quadrants each coded ref_idx covers.
    static constexpr uint8_t kCover[4][4] = {
        {0xF, 0, 0, 0}, {0x3, 0, 0xC, 0}, {0x5, 0xA, 0, 0}, {0x1, 0x2, 0x4, 0x8}};
    static constexpr uint8_t kFirst[4][4] = {
        {0, 0, 0, 0}, {0, 0, 2, 0}, {0, 1, 0, 0}, {0, 1, 2, 3}};
    const uint32_t shape = partition > 3 ? 3 : partition;
    for (uint32_t p = 0; p < 4; ++p)
    {
        const uint32_t cover = kCover[shape][p];
        if (cover == 0)
            continue;
        const uint32_t q0 = kFirst[shape][p];
        if (numRefMinus1 > 0 && partition != 4 && !mb->motionPredictionFlags[q0])
        {
            const int8_t ref = static_cast<int8_t>(syntax.RefIdx(q0));
            for (uint32_t q = 0; q < 4; ++q)
                if (cover & (1u << q))
                {
                    mb->refIdx[q] = ref;
                    st->nb.refIdxCtxCache[1 + q / 2][1 + q % 2] = ref;
                }
        }
    }
    for (uint32_t q = 0; q < 4; ++q) st->nb.refIdxCache[1 + q / 2][1 + q % 2] = mb->refIdx[q];
}

// Steps of an inter macroblock after mb_type; false (failure set) for a bad sub_mb_type.
template <typename Syntax>
bool ParseInter(Syntax& syntax, RuxH264DecMbState* st, uint32_t partition)
{
    RuxH264MbInfo* mb = st->mb;
    const RuxH264SliceHeader& sh = st->slice->sliceHeader;
    mb->mbType = RUX_H264_MB_INTER;
    const uint32_t parts = partition == 0 ? 1 : (partition < 3 ? 2 : 4);
    if (partition >= 3)
        for (uint32_t q = 0; q < 4; ++q)
        {
            const uint32_t sub = syntax.SubMbType();
            if (sub > 3)
            {
                st->failure = kRuxH264DecBadSubMbType;
                return false;
            }
            mb->sub_mb_type[q] = static_cast<uint8_t>(sub);
        }
    // Motion prediction flags: one per partition, copied to the quadrants it covers.
    static constexpr uint8_t kQuadrants[3][2] = {{0xF, 0}, {0x3, 0xC}, {0x5, 0xA}};
    for (uint32_t p = 0; p < parts; ++p)
    {
        uint8_t mpf = 0;
        if (st->svc && !st->beyondBase)
            mpf = sh.adaptive_motion_prediction_flag ? static_cast<uint8_t>(syntax.MotionPredFlag())
                                                     : sh.default_motion_prediction_flag;
        if (partition >= 3)
            mb->motionPredictionFlags[p] = mpf;
        else
            for (uint32_t q = 0; q < 4; ++q)
                if (kQuadrants[partition][p] & (1u << q))
                    mb->motionPredictionFlags[q] = mpf;
    }
    ParseRefIdx(syntax, st, partition);

    int16_t pred[2] = {0, 0};
    if (partition == 0)
    {
        const bool mpf = mb->motionPredictionFlags[0];
        if (!mpf)
            RuxH264PredictMvMedian(st->nb.mvCache, st->nb.refIdxCache, mb->refIdx[0], pred);
        ParsePartitionMotion(syntax, st, 0, 0, 4, 4, mpf, pred);
        return true;
    }
    if (partition < 3)
    {
        for (uint32_t p = 0; p < 2; ++p)
        {
            const uint32_t q = partition == 1 ? 2 * p : p;
            const bool mpf = mb->motionPredictionFlags[q];
            if (!mpf)
                RuxH264PredictMvPartition(st->nb.mvCache, st->nb.refIdxCache, partition,
                                          mb->refIdx[q], q, 0, 1, pred);
            const uint32_t x = (q & 1) * 2, y = (q >> 1) * 2;
            ParsePartitionMotion(syntax, st, x, y, partition == 1 ? 4 : 2, partition == 1 ? 2 : 4,
                                 mpf, pred);
        }
        return true;
    }
    for (uint32_t q = 0; q < 4; ++q)
    {
        const uint8_t* sub = kSubParts[mb->sub_mb_type[q]];
        const bool mpf = mb->motionPredictionFlags[q];
        for (uint32_t s = 0; s < sub[0]; ++s)
        {
            // The sub-partition's first block, raster in the quadrant.
            const uint32_t b4 = sub[0] == 4 ? s : (sub[1] == 2 ? 2 * s : s);
            if (!mpf)
                RuxH264PredictMvPartition(st->nb.mvCache, st->nb.refIdxCache, 3, mb->refIdx[q], q,
                                          b4, sub[1] == 2 ? 1 : 0, pred);
            const uint32_t x = (q & 1) * 2 + (b4 & 1), y = (q >> 1) * 2 + (b4 >> 1);
            ParsePartitionMotion(syntax, st, x, y, sub[1], sub[2], mpf, pred);
        }
    }
    return true;
}

// Steps of an intra macroblock after mb_type (value: the I-slice mb_type 0..24).
template <typename Syntax>
void ParseIntra(Syntax& syntax, RuxH264DecMbState* st, uint32_t value)
{
    RuxH264MbInfo* mb = st->mb;
    for (int8_t& r : mb->refIdx) r = RUX_H264_REF_INTRA;
    if (value == 0)
    {
        if (st->layer->pps->transform_8x8_mode_flag)
            mb->transform8x8 = static_cast<uint8_t>(syntax.Transform8x8Flag());
        mb->mbType = mb->transform8x8 ? RUX_H264_MB_I_NXN_8X8 : RUX_H264_MB_I_NXN_4X4;
        const uint32_t n = mb->transform8x8 ? 4 : 16;
        for (uint32_t i = 0; i < n; ++i)
            mb->intraPredModes[i] =
                syntax.PrevIntraPredFlag() ? 0x80 : static_cast<uint8_t>(syntax.RemIntraPred());
    }
    else
    {
        mb->mbType = RUX_H264_MB_I_16X16;
        mb->intraPredModes[0] = static_cast<uint8_t>((value - 1) % 4);
        const uint32_t luma = value < 13 ? 0 : 15;
        const uint32_t chroma = value < 13 ? (value - 1) / 4 : (value - 13) / 4;
        mb->cbp = static_cast<uint8_t>(chroma * 16 + luma);
        st->slice->cbpY = static_cast<uint8_t>(luma);
        st->slice->cbpC = static_cast<uint8_t>(chroma);
    }
    mb->intraChromaPredMode = static_cast<uint8_t>(syntax.ChromaPredMode());
}

// The whole macroblock layer; 0 with st->failure set on failure.
template <typename Syntax>
uint32_t ParseMacroblock(Syntax& syntax, RuxH264DecMbState* st)
{
    RuxH264MbInfo* mb = st->mb;
    RuxH264SliceContext* slice = st->slice;
    const RuxH264SliceHeader& sh = slice->sliceHeader;

    bool baseMode = false;
    if (st->svc && !st->beyondBase)
    {
        baseMode = sh.adaptive_base_mode_flag ? syntax.BaseModeFlag() != 0
                                              : sh.default_base_mode_flag != 0;
        if (baseMode && !st->layer->baseLayer)
        {
            st->failure = kRuxH264DecNoBaseForBaseMode;
            return 0;
        }
    }
    if (baseMode)
    {
        mb->base_mode_flag = 1;
        for (uint8_t& flag : mb->motionPredictionFlags) flag = 1;
    }
    else
    {
        const uint32_t value = syntax.MbType();
        mb->partition = static_cast<uint8_t>(value);
        if (value > (st->pLike ? 30u : 25u))
        {
            // Nothing of the table means it; read on, it would pass for Intra_16x16 with a
            // chroma pattern above 2.
            st->failure = kRuxH264DecBadMbType;
            return 0;
        }
        const uint32_t pcm = st->pLike ? 30 : 25;
        if (value == pcm)
        {
            const uint32_t alignBits = RuxH264DecMbReadPcm(st);
            syntax.AfterPcm();
            return 3072 + alignBits;
        }
        if (st->pLike && value < 5)
        {
            if (!ParseInter(syntax, st, value))
                return 0;
        }
        else
        {
            ParseIntra(syntax, st, st->pLike ? value - 5 : value);
        }
    }
    const uint32_t mode = mb->mbType;
    const bool inter = mode >= RUX_H264_MB_FIRST_INTER;
    syntax.IntraCodedBlockFlagEdges(mode <= RUX_H264_MB_LAST_INTRA);

    if (st->svc && !st->beyondBase && sh.slice_type != RUX_CODEC_SLICE_EI && (baseMode || inter))
    {
        const uint32_t flag = sh.adaptive_residual_prediction_flag
                                  ? syntax.ResidualPredFlag(baseMode)
                                  : sh.default_residual_prediction_flag;
        mb->residualPrediction = static_cast<uint8_t>(inter ? flag : 0);
        if (mb->residualPrediction && !st->layer->baseLayer)
        {
            st->failure = kRuxH264DecNoBaseForResidualPred;
            return 0;
        }
    }
    if (sh.scan_idx_end < sh.scan_idx_start)
        return 1;

    if (mode != RUX_H264_MB_I_16X16)
    {
        uint32_t cbp = 0;
        if (!syntax.CodedBlockPattern(mode, &cbp))
            return 0;
        if ((cbp & 15) && st->layer->pps->transform_8x8_mode_flag)
        {
            const bool whole8x8 =
                mb->partition < 3 || (mb->sub_mb_type[0] == 0 && mb->sub_mb_type[1] == 0 &&
                                      mb->sub_mb_type[2] == 0 && mb->sub_mb_type[3] == 0);
            if (baseMode || (inter && whole8x8))
                mb->transform8x8 = static_cast<uint8_t>(syntax.Transform8x8Flag());
        }
        mb->cbp = static_cast<uint8_t>(cbp);
        slice->cbpY = static_cast<uint8_t>(cbp & 15);
        slice->cbpC = static_cast<uint8_t>(cbp >> 4);
        if (cbp == 0)
            return 1;
    }
    if (!RuxH264DecMbApplyQpDelta(st, syntax.QpDelta()))
    {
        st->failure = kRuxH264DecBadQpDelta;
        return 0;
    }
    if (!syntax.Residual())
        return 0;
    return 1;
}
}  // namespace rux::h264dec
