/*
 * Pairs the portable version of each listed kernel with its one SSE or SSE2 counterpart in a
 * static table of rows, so that a test or benchmark can run both through the same type-erased
 * form. A row carries a slot number, a printable name and the function entries; a null entry marks
 * a level with no version of its own. Callers either walk the whole table or ask the lookup at the
 * end for one slot. The lookup goes by slot alone, so the second row with slot 0 is reached only
 * by walking the table and comparing names.
 */
#pragma once
// The codec-common kernels in the video kernel rows' form, so the video kernel-check fixture and
// the kernel benchmarks run them per processor level like the video-common ones. The slot is the
// codec kernel-table entry (0: not in the table, the slice context holds the transform).

#include "RuxH264CodecCommonFns_.h"
#include "RuxH264CodecFnTable.h"
#include "RuxH264DeblockFilters.h"
#include "RuxH264MvPred.h"
#include "RuxVideoCommonTesting.h"

// Values are written out because they are matched against a row's slot and are not positions in
// the table: slot 17 is the fifth row, index 4. Reordering the enumerators or the rows is
// harmless, renumbering is not.
enum
{
    RUX_H264_KERNEL_IDCT4X4 = 0,
    RUX_H264_KERNEL_HALF_PEL = 1,
    RUX_H264_KERNEL_WEIGHT_LUMA = 2,
    RUX_H264_KERNEL_WEIGHT_CHROMA = 3,
    RUX_H264_KERNEL_DEBLOCK_INTERNAL_BS = 17,
    // Table entries with their entry number; entry 0's row (the non-zero map) shares slot 0 with
    // the transform and is found by its name.
    RUX_H264_KERNEL_EXPAND_MV = 4,
    RUX_H264_KERNEL_UPSAMPLE_RESIDUAL_4X4 = 5,
    RUX_H264_KERNEL_UPSAMPLE_RESIDUAL_8X8 = 6,
    RUX_H264_KERNEL_UPSAMPLE_INTRA = 7,
    // The numbers jump from 8 to 14 here; no row below carries 9 to 13.
    RUX_H264_KERNEL_FORWARD_CORE_4X4 = 8,
    RUX_H264_KERNEL_SCALE_4X4 = 14,
    RUX_H264_KERNEL_IDCT8X8 = 15,
    RUX_H264_KERNEL_SCALE_8X8 = 16,
    RUX_H264_KERNEL_DEBLOCK_LUMA_V = 18,
    RUX_H264_KERNEL_DEBLOCK_CHROMA_V = 19,
    RUX_H264_KERNEL_DEBLOCK_LUMA_H = 20,
    RUX_H264_KERNEL_DEBLOCK_CHROMA_H = 21,
};

// Columns after the name are the portable function, the Sse one, the Sse2 one and a last level
// that is null in every row. A kernel placed in the wrong column would be run under the wrong
// processor level. The Idct4x4 row must stay first, since the lookup relies on it both for slot 0
// and as its fallback.
inline const RuxVideoKernelRow kRuxH264CodecCommonKernels[] = {
    {RUX_H264_KERNEL_IDCT4X4, "Idct4x4", RuxVideoKernelOf(&RuxH264Idct4x4),
     RuxVideoKernelOf(&RuxH264Idct4x4Sse), nullptr, nullptr},
    {RUX_H264_KERNEL_HALF_PEL, "InterpolateHalfPel", RuxVideoKernelOf(&RuxH264InterpolateHalfPel),
     nullptr, RuxVideoKernelOf(&RuxH264InterpolateHalfPelSse2), nullptr},
    {RUX_H264_KERNEL_WEIGHT_LUMA, "WeightLuma8x8", RuxVideoKernelOf(&RuxH264WeightLuma8x8), nullptr,
     RuxVideoKernelOf(&RuxH264WeightLuma8x8Sse2), nullptr},
    {RUX_H264_KERNEL_WEIGHT_CHROMA, "WeightChroma4x4", RuxVideoKernelOf(&RuxH264WeightChroma4x4),
     RuxVideoKernelOf(&RuxH264WeightChroma4x4Sse), nullptr, nullptr},
    {RUX_H264_KERNEL_DEBLOCK_INTERNAL_BS, "DeblockInternalBs",
     RuxVideoKernelOf(&RuxH264DeblockInternalBs), nullptr,
     RuxVideoKernelOf(&RuxH264DeblockInternalBsSse2), nullptr},
    {0, "NonZeroMap16x16", RuxVideoKernelOf(&RuxH264NonZeroMap16x16), nullptr,
     RuxVideoKernelOf(&RuxH264NonZeroMap16x16Sse2), nullptr},
    {RUX_H264_KERNEL_EXPAND_MV, "ExpandMvDyadic", RuxVideoKernelOf(&RuxH264ExpandMvDyadic), nullptr,
     RuxVideoKernelOf(&RuxH264ExpandMvDyadicSse2), nullptr},
    {RUX_H264_KERNEL_UPSAMPLE_RESIDUAL_4X4, "UpsampleResidual4x4",
     RuxVideoKernelOf(&RuxH264UpsampleResidual4x4), nullptr,
     RuxVideoKernelOf(&RuxH264UpsampleResidual4x4Sse2), nullptr},
    {RUX_H264_KERNEL_UPSAMPLE_RESIDUAL_8X8, "UpsampleResidual8x8",
     RuxVideoKernelOf(&RuxH264UpsampleResidual8x8), nullptr,
     RuxVideoKernelOf(&RuxH264UpsampleResidual8x8Sse2), nullptr},
    {RUX_H264_KERNEL_UPSAMPLE_INTRA, "UpsampleIntraFilter",
     RuxVideoKernelOf(&RuxH264UpsampleIntraFilter), nullptr,
     RuxVideoKernelOf(&RuxH264UpsampleIntraFilterSse2), nullptr},
    {RUX_H264_KERNEL_FORWARD_CORE_4X4, "ForwardCore4x4", RuxVideoKernelOf(&RuxH264ForwardCore4x4),
     RuxVideoKernelOf(&RuxH264ForwardCore4x4Sse), nullptr, nullptr},
    {RUX_H264_KERNEL_SCALE_4X4, "Scale4x4", RuxVideoKernelOf(&RuxH264Dequant4x4), nullptr,
     RuxVideoKernelOf(&RuxH264Dequant4x4Sse2), nullptr},
    {RUX_H264_KERNEL_IDCT8X8, "Idct8x8", RuxVideoKernelOf(&RuxH264Idct8x8), nullptr,
     RuxVideoKernelOf(&RuxH264Idct8x8Sse2), nullptr},
    {RUX_H264_KERNEL_SCALE_8X8, "Scale8x8", RuxVideoKernelOf(&RuxH264Scale8x8), nullptr,
     RuxVideoKernelOf(&RuxH264Scale8x8Sse2), nullptr},
    {RUX_H264_KERNEL_DEBLOCK_LUMA_V, "DeblockLumaEdgesV",
     RuxVideoKernelOf(&RuxH264DeblockLumaEdgesV), nullptr,
     RuxVideoKernelOf(&RuxH264DeblockLumaEdgesVSse2), nullptr},
    {RUX_H264_KERNEL_DEBLOCK_CHROMA_V, "DeblockChromaEdgesV",
     RuxVideoKernelOf(&RuxH264DeblockChromaEdgesV), nullptr,
     RuxVideoKernelOf(&RuxH264DeblockChromaEdgesVSse2), nullptr},
    {RUX_H264_KERNEL_DEBLOCK_LUMA_H, "DeblockLumaEdgesH",
     RuxVideoKernelOf(&RuxH264DeblockLumaEdgesH), nullptr,
     RuxVideoKernelOf(&RuxH264DeblockLumaEdgesHSse2), nullptr},
    {RUX_H264_KERNEL_DEBLOCK_CHROMA_H, "DeblockChromaEdgesH",
     RuxVideoKernelOf(&RuxH264DeblockChromaEdgesH), nullptr,
     RuxVideoKernelOf(&RuxH264DeblockChromaEdgesHSse2), nullptr},
};

// Linear search where the first match wins, so slot 0 gives Idct4x4 and not NonZeroMap16x16. The
// reference points into the static table and stays valid after the call.
inline const RuxVideoKernelRow& RuxH264CodecCommonKernel(uint32_t slot)
{
    for (const RuxVideoKernelRow& row : kRuxH264CodecCommonKernels)
        if (row.slot == slot)
            return row;
    // A slot without a row, such as 9, also ends here and yields Idct4x4, so the caller can tell a
    // miss only by comparing the row's slot with the one it asked for.
    return kRuxH264CodecCommonKernels[0];
}
