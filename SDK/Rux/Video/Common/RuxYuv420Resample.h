#pragma once
// The YUV 4:2:0 resampler: three source planes of one picture into three destination planes of
// another size, in one call. Exact reductions by 2:1, 4:1 and 4:3 in both directions use the
// fixed-ratio downscalers (RuxVideoCommonDownscale.h); every other pair of sizes is resampled
// bilinearly, without half-sample centring (output k reads source position k * 256 W / w in
// 1/256 samples, the last column and row repeating beyond the source).
//
// Chroma planes are half the luma size in each direction, rounded down. An exact path is taken
// only where the chroma planes reduce exactly too (2:1 with an even destination of at least 4 x 4,
// 4:3 with a source that is a multiple of 8 each way), since the fixed-ratio kernels would
// otherwise read and write past the planes; those sizes go the bilinear way.

#include "RuxAllocator.h"
#include "RuxTypes.h"

// Which way a pair of sizes is resampled.
enum RuxYuv420ResamplePath
{
    RUX_YUV420_RESAMPLE_NONE,  // an empty source or destination: nothing is written
    RUX_YUV420_RESAMPLE_HALF,
    RUX_YUV420_RESAMPLE_QUARTER,
    RUX_YUV420_RESAMPLE_THREE_QUARTERS,
    RUX_YUV420_RESAMPLE_BILINEAR,
};
RuxYuv420ResamplePath RuxYuv420ResampleChoosePath(int32_t srcWidth, uint32_t srcHeight,
                                                  int32_t dstWidth, int32_t dstHeight);

// Writes only the destination planes. Scratch memory (the 4:1 and bilinear paths) comes from
// allocator and is given back before returning; without it nothing is written and the answer is
// false. Sizes of 0 or below write nothing.
bool RuxYuv420ResamplePlanes(const uint8_t* srcY, size_t srcYPitch, const uint8_t* srcU,
                             size_t srcUPitch, const uint8_t* srcV, size_t srcVPitch,
                             int32_t srcWidth, uint32_t srcHeight, uint8_t* dstY, size_t dstYPitch,
                             uint8_t* dstU, size_t dstUPitch, uint8_t* dstV, size_t dstVPitch,
                             int32_t dstWidth, int32_t dstHeight, RuxAllocator* allocator);
