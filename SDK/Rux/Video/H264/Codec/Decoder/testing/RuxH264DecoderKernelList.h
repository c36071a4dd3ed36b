#pragma once
// The decoder's kernels in the video kernel rows' form, so the video kernel-check fixture and the
// benchmarks run every form the processor has against the portable one.

#include "RuxH264FrameInterpolator.h"
#include "RuxVideoCommonTesting.h"

enum
{
    RUX_H264_DEC_KERNEL_AVERAGE_PLANE = 0,
};

inline const RuxVideoKernelRow kRuxH264DecoderKernels[] = {
    {RUX_H264_DEC_KERNEL_AVERAGE_PLANE, "AveragePlane", RuxVideoKernelOf(&RuxH264AveragePlane),
     nullptr, RuxVideoKernelOf(&RuxH264AveragePlaneSse2), nullptr},
};
