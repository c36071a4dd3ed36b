#pragma once
// The video-common module: the layer under all pixel work (planes and YUV 4:2:0 images, frames,
// the video buffer and the pixel kernels).
//
// Start-up: RuxVideoCommonModuleInitialize switches on Utils, Log, Os and this module, in that
// order, reference counted like every SDK module; it is what other modules list in their own
// initialisation tables. This module's own step registers the log categories "RuxVideoCommon" and
// "RuxVideoBuffer" (once per process: the identifiers are kept when the log is rebuilt) and fills
// the kernel table for this processor. Nothing of this module is undone by uninitialisation.
//
// Kernel table: 78 process-wide slots, one per pixel kernel, each also a public operation of the
// slot's name that forwards to whatever the slot holds at the time of the call. Before the first
// initialisation every slot holds its portable form. The table is written only during module
// initialisation, before any kernel runs, and read without locks afterwards. The public operations
// of each kernel family are declared in their own headers (RuxVideoCommonBlockMetrics.h,
// RuxVideoCommonBlockCopy.h, RuxVideoCommonDownscale.h, RuxVideoCommonRearrange.h,
// RuxVideoCommonRgbToI420.h, RuxVideoCommonPacked422.h, RuxVideoCommonI420ToPacked.h,
// RuxVideoCommonScale.h, RuxVideoCommonSmooth.h); the converters into YUV 4:2:0 in
// RuxYuv420Convert.h and the YUV 4:2:0 resampler in RuxYuv420Resample.h.

#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxTypes.h"

#define RUX_VIDEO_COMMON_KERNEL_SLOTS 78

// Log categories (-1 until registered).
extern RuxLogCategory g_ruxVideoCommonLogCategory;
extern RuxLogCategory g_ruxVideoBufferLogCategory;

bool RuxVideoCommonModuleInitialize(void);
void RuxVideoCommonModuleUninitialize(void);
// The module's own step: categories, then the kernel table from the processor's features. Always
// true.
bool RuxVideoCommonInitialize(void);
// The process-wide heap allocator, for temporary images.
RuxAllocator* RuxVideoCommonGetDefaultAllocator(void);
