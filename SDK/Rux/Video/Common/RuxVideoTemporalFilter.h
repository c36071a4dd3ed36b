#pragma once
// RuxVideoTemporalFilter: a per-macroblock temporal noise filter for camera pictures. Every 16 x 16
// macroblock of a picture is compared with the same macroblock of the previous filtered picture
// (kernel slot 76, RuxVideoCommonDenoiseMacroblock): samples that changed by no more than the blend
// threshold become (9 prev + 7 cur + 8) >> 4, larger changes (motion) pass unchanged. The result
// is the next call's previous picture, so sensor noise on a still scene settles while moving
// content keeps its sharpness. Macroblocks that do not fit whole at the right and bottom edges pass
// unchanged.
//
// The five parameters and how they fill the kernel's noise-filter record:
//   blendThreshold (4)        lumaBlendLow, chromaBlendLow: blend limit of a block that has not
//                              shifted as a whole;
//   sumDiffThreshold (256)    lumaSumDiffThreshold, and a quarter of it chromaSumDiffThreshold (a
//                              chroma block has a quarter of the samples): above it the block's
//                              mean moved (a lighting change) and the tighter limit applies;
//   changeThreshold (10)      changeThresholdLow and changeThresholdHigh: a sample that changed by
//                              more counts as changed in the block's flags;
//   shiftedBlendThreshold (2) lumaBlendHigh, chromaBlendHigh: blend limit of a shifted block;
//   sadLimit (1024)           lumaSadLimit and activityThreshold of the flags.
// The flags the kernel answers are not used by the filter; its output samples are.
//
// Threads: one thread at a time (the camera's capture thread).

#include "RuxVideoCommonMacroblock.h"
#include "RuxYuv420Image.h"

struct RuxVideoTemporalFilter
{
    RuxYuv420Image previous;  // the last filtered picture (empty before the first)
    RuxYuv420Image output;    // the picture being written
    uint32_t blendThreshold;
    uint32_t sumDiffThreshold;
    uint32_t changeThreshold;
    uint32_t shiftedBlendThreshold;
    uint32_t sadLimit;
    RuxVideoCommonNoiseFilterParams params;
    RuxAllocator* allocator;
};

// Two empty images and the parameters 4, 256, 10, 2, 1024. Null when the images cannot be built.
RuxVideoTemporalFilter* RuxVideoTemporalFilterConstruct(RuxVideoTemporalFilter* filter,
                                                        RuxAllocator* allocator);
void RuxVideoTemporalFilterDestruct(RuxVideoTemporalFilter* filter);
// Filters image against the previous picture; image then holds the filtered picture (shared with
// the filter's previous picture). The first picture, and one of another size, passes unchanged and
// becomes the previous one. False (image untouched) when memory runs out.
bool RuxVideoTemporalFilterApply(RuxVideoTemporalFilter* filter, RuxYuv420Image* image);
// Forgets the previous picture.
void RuxVideoTemporalFilterReset(RuxVideoTemporalFilter* filter);
