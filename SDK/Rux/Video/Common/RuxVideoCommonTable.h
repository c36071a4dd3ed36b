#pragma once
// The kernel table as the slot operations read it (module-internal).

#include "RuxVideoCommonTesting.h"

extern RuxVideoKernel g_ruxVideoCommonKernels[RUX_VIDEO_COMMON_KERNEL_SLOTS];

template <typename F>
inline F RuxVideoCommonSlot(uint32_t slot)
{
    return reinterpret_cast<F>(g_ruxVideoCommonKernels[slot]);
}
