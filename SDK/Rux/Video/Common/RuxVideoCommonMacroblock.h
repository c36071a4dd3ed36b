#pragma once
// Per-macroblock temporal noise filtering and change detection: one macroblock of the current
// 4:2:0 picture (16x16 luma, 8x8 U and V) against the same macroblock of the previous picture.
// The caller picks the previous picture and decides what the flags mean for it.
//
// Each plane is the address of its top-left sample; the luma has its own pitch and U and V share
// one. Inputs and outputs must not overlap. The three operations are slots of the kernel table
// (RuxVideoCommon.h).

#include "RuxTypes.h"

// Filled by the caller; field order and widths are fixed so the record can be shared.
struct RuxVideoCommonNoiseFilterParams
{
    uint8_t reserved0;  // not read by these kernels
    uint8_t lumaChangedLimit;
    uint8_t uChangedLimit;
    uint8_t vChangedLimit;
    uint16_t lumaSumDiffThreshold;
    uint16_t chromaSumDiffThreshold;
    uint8_t lumaBlendLow;
    uint8_t chromaBlendLow;
    uint8_t lumaBlendHigh;
    uint8_t chromaBlendHigh;
    uint32_t lumaSadLimit;
    uint32_t reserved1;  // not read by these kernels
    uint32_t activityThreshold;
    uint8_t changeThresholdLow;
    uint8_t changeThresholdHigh;
};

// Result flags; the same bits pick the planes of RuxVideoCommonSelectMacroblock.
enum : uint32_t
{
    RUX_MACROBLOCK_LUMA_STATIC = 1,
    RUX_MACROBLOCK_U_STATIC = 2,
    RUX_MACROBLOCK_V_STATIC = 4,
    RUX_MACROBLOCK_FLAT = 16,
};

typedef uint32_t (*RuxVideoMacroblockKernel)(
    const RuxVideoCommonNoiseFilterParams* params, const uint8_t* curY, const uint8_t* curU,
    const uint8_t* curV, size_t curYPitch, size_t curUvPitch, const uint8_t* prevY,
    const uint8_t* prevU, const uint8_t* prevV, size_t prevYPitch, size_t prevUvPitch,
    uint8_t* outY, uint8_t* outU, uint8_t* outV, size_t outYPitch, size_t outUvPitch,
    uint32_t* lumaSumDifference, uint8_t lower, uint8_t upper, uint8_t offset, uint8_t scale,
    uint8_t* scratch);
typedef void (*RuxVideoSelectMacroblockKernel)(
    uint32_t threshold, const uint8_t* firstY, const uint8_t* firstU, const uint8_t* firstV,
    size_t firstYPitch, size_t firstUvPitch, const uint8_t* secondY, const uint8_t* secondU,
    const uint8_t* secondV, size_t secondYPitch, size_t secondUvPitch, uint8_t* outY, uint8_t* outU,
    uint8_t* outV, size_t outYPitch, size_t outUvPitch, uint8_t planeMask);

// ---- Slot 75: classifies without blending. The output luma is the weighted current luma (scale
// not 0) or the current luma, the output chroma the current chroma. ----
uint32_t RuxVideoCommonCompareMacroblock(const RuxVideoCommonNoiseFilterParams* params,
                                         const uint8_t* curY, const uint8_t* curU,
                                         const uint8_t* curV, size_t curYPitch, size_t curUvPitch,
                                         const uint8_t* prevY, const uint8_t* prevU,
                                         const uint8_t* prevV, size_t prevYPitch,
                                         size_t prevUvPitch, uint8_t* outY, uint8_t* outU,
                                         uint8_t* outV, size_t outYPitch, size_t outUvPitch,
                                         uint32_t* lumaSumDifference, uint8_t lower, uint8_t upper,
                                         uint8_t offset, uint8_t scale, uint8_t* scratch);
// ---- Slot 76: as slot 75, and samples that changed by at most the blend threshold become
// (9 prev + 7 cur + 8) >> 4; the activity is that of the blended luma. scratch is 16x16 bytes. ----
uint32_t RuxVideoCommonDenoiseMacroblock(const RuxVideoCommonNoiseFilterParams* params,
                                         const uint8_t* curY, const uint8_t* curU,
                                         const uint8_t* curV, size_t curYPitch, size_t curUvPitch,
                                         const uint8_t* prevY, const uint8_t* prevU,
                                         const uint8_t* prevV, size_t prevYPitch,
                                         size_t prevUvPitch, uint8_t* outY, uint8_t* outU,
                                         uint8_t* outV, size_t outYPitch, size_t outUvPitch,
                                         uint32_t* lumaSumDifference, uint8_t lower, uint8_t upper,
                                         uint8_t offset, uint8_t scale, uint8_t* scratch);
// ---- Slot 77: per plane in the mask, the first sample where |first - second| > threshold, else
// the second; planes outside the mask are not written ----
void RuxVideoCommonSelectMacroblock(uint32_t threshold, const uint8_t* firstY,
                                    const uint8_t* firstU, const uint8_t* firstV,
                                    size_t firstYPitch, size_t firstUvPitch, const uint8_t* secondY,
                                    const uint8_t* secondU, const uint8_t* secondV,
                                    size_t secondYPitch, size_t secondUvPitch, uint8_t* outY,
                                    uint8_t* outU, uint8_t* outV, size_t outYPitch,
                                    size_t outUvPitch, uint8_t planeMask);

// ---- Without a slot: the weighted 16x16 copy of RuxVideoCommonWeightBlock16x16 (scale not 0),
// returning |sum of the reference - sum of the weighted block| ----
uint32_t RuxVideoCommonWeightBlockWithSumDifference(const uint8_t* src, size_t srcPitch,
                                                    const uint8_t* ref, size_t refPitch,
                                                    uint8_t* dst, size_t dstPitch, uint8_t lower,
                                                    uint8_t upper, uint8_t offset, uint8_t scale);

// ---- Forms the table is filled from ----
uint32_t RuxVideoCommonCompareMacroblockPlain(const RuxVideoCommonNoiseFilterParams*,
                                              const uint8_t*, const uint8_t*, const uint8_t*,
                                              size_t, size_t, const uint8_t*, const uint8_t*,
                                              const uint8_t*, size_t, size_t, uint8_t*, uint8_t*,
                                              uint8_t*, size_t, size_t, uint32_t*, uint8_t, uint8_t,
                                              uint8_t, uint8_t, uint8_t*);
uint32_t RuxVideoCommonDenoiseMacroblockPlain(const RuxVideoCommonNoiseFilterParams*,
                                              const uint8_t*, const uint8_t*, const uint8_t*,
                                              size_t, size_t, const uint8_t*, const uint8_t*,
                                              const uint8_t*, size_t, size_t, uint8_t*, uint8_t*,
                                              uint8_t*, size_t, size_t, uint32_t*, uint8_t, uint8_t,
                                              uint8_t, uint8_t, uint8_t*);
uint32_t RuxVideoCommonCompareMacroblockSse2(const RuxVideoCommonNoiseFilterParams*, const uint8_t*,
                                             const uint8_t*, const uint8_t*, size_t, size_t,
                                             const uint8_t*, const uint8_t*, const uint8_t*, size_t,
                                             size_t, uint8_t*, uint8_t*, uint8_t*, size_t, size_t,
                                             uint32_t*, uint8_t, uint8_t, uint8_t, uint8_t,
                                             uint8_t*);
uint32_t RuxVideoCommonDenoiseMacroblockSse2(const RuxVideoCommonNoiseFilterParams*, const uint8_t*,
                                             const uint8_t*, const uint8_t*, size_t, size_t,
                                             const uint8_t*, const uint8_t*, const uint8_t*, size_t,
                                             size_t, uint8_t*, uint8_t*, uint8_t*, size_t, size_t,
                                             uint32_t*, uint8_t, uint8_t, uint8_t, uint8_t,
                                             uint8_t*);
void RuxVideoCommonSelectMacroblockPlain(uint32_t, const uint8_t*, const uint8_t*, const uint8_t*,
                                         size_t, size_t, const uint8_t*, const uint8_t*,
                                         const uint8_t*, size_t, size_t, uint8_t*, uint8_t*,
                                         uint8_t*, size_t, size_t, uint8_t);
void RuxVideoCommonSelectMacroblockSse2(uint32_t, const uint8_t*, const uint8_t*, const uint8_t*,
                                        size_t, size_t, const uint8_t*, const uint8_t*,
                                        const uint8_t*, size_t, size_t, uint8_t*, uint8_t*,
                                        uint8_t*, size_t, size_t, uint8_t);
