#pragma once
// What the CABAC and CAVLC macroblock writers share: the order of the prediction syntax (one
// template over the entropy coder's element writers, so the two orders cannot drift apart), the
// macroblock's levels and coded block pattern, the mb_qp_delta wrap and the record updates of
// skipped macroblocks and of macroblocks without residual.

#include "RuxH264EncAssert.h"
#include "RuxH264EncMbWriter.h"

// The levels and coded block pattern of the current macroblock as the transform stage left them.
struct RuxH264EncMbLevels
{
    const int16_t (*luma)[64];  // four 8x8 quadrants, rows of 8
    const int16_t* lumaDc;      // Intra_16x16, rows of 4
    const int16_t (*chromaAc[2])[16];
    const int16_t* chromaDc[2];  // rows of 2
    uint32_t cbpLuma;
    uint32_t cbpChroma;
};

inline bool RuxH264EncIsPSlice(uint32_t sliceType)
{
    return sliceType == RUX_CODEC_SLICE_P || sliceType == 5 || sliceType == RUX_CODEC_SLICE_EP;
}

inline bool RuxH264EncIsSvcSlice(uint32_t sliceType)
{
    return sliceType >= RUX_CODEC_SLICE_SVC_OFFSET;
}

inline bool RuxH264EncIsInter(const RuxH264MbInfo* mb)
{
    return mb->mbType >= RUX_H264_MB_FIRST_INTER;
}

// The I-slice mb_type of an intra macroblock.
inline uint32_t RuxH264EncIntraMbType(const RuxH264MbInfo* mb, bool pSlice)
{
    return pSlice ? mb->partition - 5u : mb->partition;
}

// No sub-macroblock partition smaller than 8x8.
inline bool RuxH264EncNoSubMbPartLessThan8x8(const RuxH264MbInfo* mb)
{
    if (mb->partition < 3)
        return true;
    return mb->sub_mb_type[0] == 0 && mb->sub_mb_type[1] == 0 && mb->sub_mb_type[2] == 0 &&
           mb->sub_mb_type[3] == 0;
}

// Whether the macroblock sends transform_size_8x8_flag after its coded block pattern: coded
// luma, 8x8 transforms on in the PPS, and a macroblock that may use them.
inline bool RuxH264EncMbSendsTransform8x8(const RuxH264MbInfo* mb, const RuxH264EncMbLevels& levels,
                                          const sqLyrData* layer)
{
    const bool transformAllowed = mb->base_mode_flag || (mb->mbType > RUX_H264_MB_I_16X16 &&
                                                         RuxH264EncNoSubMbPartLessThan8x8(mb));
    return levels.cbpLuma != 0 && layer->pps->transform_8x8_mode_flag && transformAllowed;
}

// qp - running brought into -26..25.
inline int32_t RuxH264EncMbQpDelta(uint32_t qp, uint32_t running)
{
    int32_t delta = static_cast<int32_t>(qp) - static_cast<int32_t>(running);
    if (delta > 25)
        delta -= 52;
    else if (delta < -26)
        delta += 52;
    return delta;
}

RuxH264EncMbLevels RuxH264EncMbLevelsOf(const RuxH264SliceContext* slice, const RuxH264MbInfo* mb,
                                        bool pSlice);
// Counts and coded_block_flags of every block 0; nonZero too unless keepNonZero.
void RuxH264EncMbClearCounts(RuxH264MbInfo* mb, bool keepNonZero);
// A macroblock that sends no mb_qp_delta: the slice's QP, no transform flag, nothing coded.
void RuxH264EncMbNoResidual(RuxH264MbInfo* mb, const RuxH264SliceContext* slice,
                            const sqLyrData* layer);
// P_Skip: as without residual, plus no motion differences, reference 0 and no SVC flags.
void RuxH264EncMbSkipped(RuxH264MbInfo* mb, const RuxH264SliceContext* slice,
                         const sqLyrData* layer);
// The 8x8 quadrants a partition covers: 16x16 all, 16x8 two in a row, 8x16 two in a column.
uint32_t RuxH264EncPartitionQuadrants(uint32_t partition, uint32_t index, uint32_t quadrants[4]);

// Sub-partition s of sub_mb_type t: its first 4x4 block within the quadrant (raster) and the
// blocks it covers as a bit mask of the quadrant's four.
struct RuxH264EncSubPart
{
    uint8_t first;
    uint8_t cover;
};
extern const uint8_t RuxH264EncSubPartCount[4];
extern const RuxH264EncSubPart RuxH264EncSubParts[4][4];

// The prediction syntax of one coded macroblock, from base_mode_flag to residual_prediction_flag,
// with the coder's element writers: BaseMode(flag), MbType(mbType), SubMbType(t),
// MotionPred(flag), RefIdx(quadrants, count, ref, predicted, write) for a partition covering
// `count` 8x8 quadrants, Mvd(block, cover) for the partition whose first 4x4 block (block-index
// order) is `block` and which covers the blocks of the 16-bit mask `cover`, Transform8x8(flag),
// PrevIntra(flag), RemIntra(v), ChromaPred(v) and ResidualPred(baseMode, flag).
template <class Coder>
void RuxH264EncWriteMbPrediction(sqLyrData* layer, RuxH264SliceContext* slice, RuxH264MbInfo* mb,
                                 Coder& coder)
{
    const RuxH264SliceHeader& header = slice->sliceHeader;
    const bool svc = RuxH264EncIsSvcSlice(header.slice_type);

    uint8_t baseMode = 0;
    if (svc)
    {
        baseMode =
            header.adaptive_base_mode_flag ? mb->base_mode_flag : header.default_base_mode_flag;
        if (header.adaptive_base_mode_flag)
            coder.BaseMode(baseMode);
    }
    mb->base_mode_flag = baseMode;

    if (!baseMode)
    {
        coder.MbType(mb->partition);
        if (RuxH264EncIsInter(mb))
        {
            const bool adaptiveMotion = svc && header.adaptive_motion_prediction_flag;
            const uint8_t defaultMotion = svc ? header.default_motion_prediction_flag : 0;
            const bool writeRef = header.num_ref_idx_l0_active_minus1 > 0 && mb->partition != 4;
            if (mb->partition >= 3)
            {
                for (uint32_t q = 0; q < 4; ++q) coder.SubMbType(mb->sub_mb_type[q]);
                for (uint32_t q = 0; q < 4; ++q)
                {
                    if (adaptiveMotion)
                        coder.MotionPred(mb->motionPredictionFlags[q]);
                    else
                        mb->motionPredictionFlags[q] = defaultMotion;
                }
                for (uint32_t q = 0; q < 4; ++q)
                {
                    const bool predicted = mb->motionPredictionFlags[q] != 0;
                    coder.RefIdx(&q, 1, mb->refIdx[q], predicted, writeRef && !predicted);
                }
                for (uint32_t q = 0; q < 4; ++q)
                {
                    const uint32_t t = mb->sub_mb_type[q];
                    for (uint32_t s = 0; s < RuxH264EncSubPartCount[t]; ++s)
                    {
                        const RuxH264EncSubPart& part = RuxH264EncSubParts[t][s];
                        coder.Mvd(4 * q + part.first, static_cast<uint32_t>(part.cover) << (4 * q));
                    }
                }
            }
            else
            {
                const uint32_t count = mb->partition == 0 ? 1 : 2;
                uint32_t quadrants[2][4];
                uint32_t covered[2];
                for (uint32_t p = 0; p < count; ++p)
                    covered[p] = RuxH264EncPartitionQuadrants(mb->partition, p, quadrants[p]);
                for (uint32_t p = 0; p < count; ++p)
                {
                    const uint32_t first = quadrants[p][0];
                    uint8_t flag = defaultMotion;
                    if (adaptiveMotion)
                    {
                        flag = mb->motionPredictionFlags[first];
                        coder.MotionPred(flag);
                    }
                    for (uint32_t i = 0; i < covered[p]; ++i)
                        mb->motionPredictionFlags[quadrants[p][i]] = flag;
                }
                for (uint32_t p = 0; p < count; ++p)
                {
                    const uint32_t first = quadrants[p][0];
                    const bool predicted = mb->motionPredictionFlags[first] != 0;
                    coder.RefIdx(quadrants[p], covered[p], mb->refIdx[first], predicted,
                                 writeRef && !predicted);
                }
                for (uint32_t p = 0; p < count; ++p)
                {
                    uint32_t cover = 0;
                    for (uint32_t i = 0; i < covered[p]; ++i)
                        cover |= 0xFu << (4 * quadrants[p][i]);
                    coder.Mvd(4 * quadrants[p][0], cover);
                }
            }
        }
        else
        {
            RUX_H264_ENC_ASSERT(mb->mbType != RUX_H264_MB_I_NXN_8X8,
                                "mbCurr->mode != RUX_CODEC_MB_INTRA8x8");
            for (uint32_t q = 0; q < 4; ++q) mb->motionPredictionFlags[q] = 0;
            if (mb->mbType == RUX_H264_MB_I_NXN_4X4)
            {
                if (layer->pps->transform_8x8_mode_flag)
                    coder.Transform8x8(0);
                mb->transform8x8 = 0;
                for (uint32_t k = 0; k < 16; ++k)
                {
                    const uint8_t m = mb->intraPredModes[k];
                    coder.PrevIntra(m >> 7);
                    if (!(m >> 7))
                        coder.RemIntra((m & 15u) - ((m >> 6) & 1u));
                }
            }
            coder.ChromaPred(mb->intraChromaPredMode);
        }
    }
    else
    {
        // Nothing of the prediction is sent: the neighbours' contexts see what the parser keeps.
        for (uint32_t q = 0; q < 4; ++q) mb->motionPredictionFlags[q] = 1;
        mb->intraChromaPredMode = 0;
    }

    uint8_t residualPrediction = 0;
    if (svc && header.slice_type != RUX_CODEC_SLICE_EI && (baseMode || RuxH264EncIsInter(mb)))
    {
        residualPrediction = header.adaptive_residual_prediction_flag
                                 ? mb->residualPrediction
                                 : header.default_residual_prediction_flag;
        if (header.adaptive_residual_prediction_flag)
            coder.ResidualPred(baseMode, residualPrediction);
    }
    mb->residualPrediction = residualPrediction;
}
