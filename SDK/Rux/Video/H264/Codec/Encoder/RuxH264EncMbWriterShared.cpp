/*
 * Prepares macroblock records and coefficient selections for coding, and maps partitions to 8x8
 * quadrants. The resets are nested: a skipped macroblock first loses its motion and prediction
 * state, then goes through the no-residual reset, which takes over the slice QP and clears the
 * coefficient counts.
 */
#include "RuxH264EncMbWriterShared.h"

#include <cstring>

#include "RuxH264TransQuant.h"

// Number of valid entries in the matching row of RuxH264EncSubParts. In an entry such as {2, 0xC},
// 2 is the first block and 0xC has the bits of blocks 2 and 3.
const uint8_t RuxH264EncSubPartCount[4] = {1, 2, 2, 4};
// 8x8, 8x4 (upper, lower), 4x8 (left, right), 4x4 (raster); blocks 0 1 / 2 3 of the quadrant.
const RuxH264EncSubPart RuxH264EncSubParts[4][4] = {
    {{0, 0xF}, {}, {}, {}},
    {{0, 0x3}, {2, 0xC}, {}, {}},
    {{0, 0x5}, {1, 0xA}, {}, {}},
    {{0, 0x1}, {1, 0x2}, {2, 0x4}, {3, 0x8}},
};

RuxH264EncMbLevels RuxH264EncMbLevelsOf(const RuxH264SliceContext* slice, const RuxH264MbInfo* mb,
                                        bool pSlice)
{
    RuxH264EncMbLevels levels;
    if (mb->mbType <= RUX_H264_MB_LAST_INTRA)
    {
        levels.luma = slice->coefIntraY;
        levels.lumaDc = slice->dcIntraY;
        levels.chromaAc[0] = slice->coefIntraU;
        levels.chromaAc[1] = slice->coefIntraV;
        levels.chromaDc[0] = slice->dcIntraU;
        levels.chromaDc[1] = slice->dcIntraV;
        levels.cbpLuma = slice->cbpIntraY;
        levels.cbpChroma = slice->cbpIntraC;
    }
    else
    {
        levels.luma = slice->coefY;
        // Inter macroblocks have no separate luma DC block in H.264, so this only fills the field.
        levels.lumaDc = slice->dcIntraY;
        levels.chromaAc[0] = slice->coefU;
        levels.chromaAc[1] = slice->coefV;
        levels.chromaDc[0] = slice->dcU;
        levels.chromaDc[1] = slice->dcV;
        levels.cbpLuma = slice->cbpY;
        levels.cbpChroma = slice->cbpC;
    }
    // Intra_16x16 carries its pattern in mb_type.
    if (mb->mbType == RUX_H264_MB_I_16X16)
    {
        const uint32_t type = RuxH264EncIntraMbType(mb, pSlice);
        levels.cbpLuma = type >= 13 ? 15 : 0;
        // Replaces the pattern chosen above. Type 18 gives luma 15 and chroma (17 / 4) % 3 = 1;
        // the modulo drops the luma half of the numbering.
        levels.cbpChroma = ((type - 1) / 4) % 3;
    }
    return levels;
}

void RuxH264EncMbClearCounts(RuxH264MbInfo* mb, bool keepNonZero)
{
    std::memset(mb->totalCoeff, 0, sizeof mb->totalCoeff);
    std::memset(mb->totalCoeffChroma, 0, sizeof mb->totalCoeffChroma);
    std::memset(mb->codedBlockFlags, 0, sizeof mb->codedBlockFlags);
    mb->lumaDcCodedBlockFlag = 0;
    mb->chromaDcCodedBlockFlags[0] = mb->chromaDcCodedBlockFlags[1] = 0;
    if (!keepNonZero)
        std::memset(mb->nonZero, 0, sizeof mb->nonZero);
}

void RuxH264EncMbNoResidual(RuxH264MbInfo* mb, const RuxH264SliceContext* slice,
                            const sqLyrData* layer)
{
    // Without a coded mb_qp_delta a decoder keeps the running QP, so the record must hold that one
    // and not the QP it was planned with.
    mb->qpY = slice->qp;
    mb->qpC =
        static_cast<uint8_t>(RuxH264ChromaQpOf(slice->qp, layer->pps->chroma_qp_index_offset));
    mb->qpCr = mb->qpC;  // one chroma offset for both components
    mb->transform8x8 = 0;
    mb->mb_qp_delta = 0;
    const bool keepNonZero =
        RuxH264EncIsInter(mb) && mb->residualPrediction && layer->sMode == RUX_H264_SMODE_OneToOne;
    RuxH264EncMbClearCounts(mb, keepNonZero);
}

void RuxH264EncMbSkipped(RuxH264MbInfo* mb, const RuxH264SliceContext* slice,
                         const sqLyrData* layer)
{
    mb->cbp = 0;
    mb->intraChromaPredMode = 0;
    std::memset(mb->mvd, 0, sizeof mb->mvd);
    std::memset(mb->refIdx, 0, sizeof mb->refIdx);
    mb->base_mode_flag = 0;
    // Must be cleared before RuxH264EncMbNoResidual, which reads it to decide whether nonZero
    // survives.
    mb->residualPrediction = 0;
    std::memset(mb->motionPredictionFlags, 0, sizeof mb->motionPredictionFlags);
    RuxH264EncMbNoResidual(mb, slice, layer);
}

uint32_t RuxH264EncPartitionQuadrants(uint32_t partition, uint32_t index, uint32_t quadrants[4])
{
    if (partition == 0)
    {
        for (uint32_t q = 0; q < 4; ++q) quadrants[q] = q;
        return 4;
    }
    // 16x8: rows 0 1 / 2 3; 8x16: columns 0 2 / 1 3.
    quadrants[0] = partition == 1 ? 2 * index : index;
    // Only two entries are written here. Index 1 gives quadrants 2 and 3 for 16x8, and 1 and 3 for
    // 8x16.
    quadrants[1] = partition == 1 ? 2 * index + 1 : index + 2;
    return 2;
}
