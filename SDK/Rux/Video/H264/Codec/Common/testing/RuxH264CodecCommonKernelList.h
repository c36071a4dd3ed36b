#pragma once
// The codec-common kernels in the video kernel rows' form, so the video kernel-check fixture and
// the kernel benchmarks run them per processor level like the video-common ones. The slot is the
// codec kernel-table entry (0: not in the table, the slice context holds the transform).

#include "RuxH264CodecCommonFns_.h"
#include "RuxH264DeblockFilters.h"
#include "RuxH264MvPred.h"
#include "RuxVideoCommonTesting.h"

enum
{
    RUX_H264_KERNEL_IDCT4X4 = 0,
    RUX_H264_KERNEL_HALF_PEL = 1,
    RUX_H264_KERNEL_WEIGHT_LUMA = 2,
    RUX_H264_KERNEL_WEIGHT_CHROMA = 3,
    RUX_H264_KERNEL_DEBLOCK_INTERNAL_BS = 17,
};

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
};

inline const RuxVideoKernelRow& RuxH264CodecCommonKernel(uint32_t slot)
{
    for (const RuxVideoKernelRow& row : kRuxH264CodecCommonKernels)
        if (row.slot == slot)
            return row;
    return kRuxH264CodecCommonKernels[0];
}
