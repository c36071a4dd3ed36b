#pragma once
// The codec-common module's start-up and its process-wide table of 27 block kernels.
//
// Start-up: RuxH264CodecCommonModuleInitialize switches on Utils, Log, Os, the video-common module
// and this module's own step, in that order, reference counted like every SDK module; the encoder
// and decoder modules list the pair in their own initialisation tables. The own step registers the
// log category "RuxH264CodecCommon" (once per process: a complete uninitialisation keeps the
// identifier) and installs the vector kernels this processor can run. Uninitialisation leaves the
// table and the category as they are. Initialisation and uninitialisation run on one thread at a
// time (the counter is not locked).
//
// Kernel table: every entry holds its portable kernel until the first initialisation; the table is
// written only by the own step and read without locks afterwards. The encoder and decoder call the
// kernels they use directly, so nothing in the codec reads the table today. Each vector kernel
// equals its portable form except where its contract below says so.

#include <cstdint>

#include "RuxH264CodecBlockKernels.h"
#include "RuxH264CodecCommonFns_.h"
#include "RuxH264InterLayerPred.h"
#include "RuxH264MvPred.h"
#include "RuxH264TransQuant.h"
#include "RuxLog.h"

// ---- Entry kernels (strides count elements, pitches bytes) ----

// Entry 0. Non-zero flags of the sixteen 4x4 blocks of a 16x16 coefficient block: map[4i + j] for
// block row i, block column j; 1 where the block holds a non-zero coefficient, else 0.
typedef void (*RuxH264NonZeroMap16x16Fn)(const int16_t* coefficients, uint32_t stride,
                                         uint8_t map[16]);
void RuxH264NonZeroMap16x16(const int16_t* coefficients, uint32_t stride, uint8_t map[16]);
// A non-zero block gives 2..255 instead of 1 (saturated coefficient bytes ORed over the block's
// rows, summed, doubled, saturated): the same as zero / non-zero flags.
void RuxH264NonZeroMap16x16Sse2(const int16_t* coefficients, uint32_t stride, uint8_t map[16]);

// Entry 4. Dyadic motion expansion: the four vectors of quadrant k (destination[4k..4k + 3], two
// components each) are twice source vector k, modulo 2^16.
typedef void (*RuxH264ExpandMvDyadicFn)(int16_t destination[32], const int16_t source[8]);
void RuxH264ExpandMvDyadic(int16_t destination[32], const int16_t source[8]);
void RuxH264ExpandMvDyadicSse2(int16_t destination[32], const int16_t source[8]);

// Entries 5 and 6. 1:2 residual upsampling of a 4x4 block to 8x8 (RuxH264UpsampleResidual4x4 of
// RuxH264InterLayerPred.h is the portable form) and of an 8x8 block to 16x16, positions clamped
// inside the block, (sum + 8) >> 4 in 32 bits.
typedef void (*RuxH264UpsampleResidualFn)(const int16_t* source, uint32_t sourceStride,
                                          int16_t* destination, uint32_t destinationStride);
void RuxH264UpsampleResidual8x8(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                                uint32_t destinationStride);
// 16-bit lanes: equal to the portable forms for residuals in -2048..2047; outside, the sum wraps
// at 16 bits before the shift.
void RuxH264UpsampleResidual4x4Sse2(const int16_t* source, uint32_t sourceStride,
                                    int16_t* destination, uint32_t destinationStride);
void RuxH264UpsampleResidual8x8Sse2(const int16_t* source, uint32_t sourceStride,
                                    int16_t* destination, uint32_t destinationStride);

// Entry 7. The filter stage of the dyadic intra upsampling: a 12x12 luma window (rows of 16 bytes)
// and two 6x6 chroma windows (rows of 8) into the context's predY, predU and predV, through its
// upsampleRows.
typedef void (*RuxH264UpsampleIntraFilterFn)(RuxH264SliceContext* context,
                                             const uint8_t* lumaWindow, const uint8_t* cbWindow,
                                             const uint8_t* crWindow);
void RuxH264UpsampleIntraFilter(RuxH264SliceContext* context, const uint8_t* lumaWindow,
                                const uint8_t* cbWindow, const uint8_t* crWindow);
void RuxH264UpsampleIntraFilterSse2(RuxH264SliceContext* context, const uint8_t* lumaWindow,
                                    const uint8_t* cbWindow, const uint8_t* crWindow);

// Entry 8. Forward 4x4 core transform, columns then rows, modulo 2^16. The vector form needs SSE
// only (installed by the SSE fact).
typedef void (*RuxH264ForwardCore4x4Fn)(const int16_t* source, uint32_t sourceStride,
                                        int16_t* destination, uint32_t destinationStride);
void RuxH264ForwardCore4x4(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                           uint32_t destinationStride);
void RuxH264ForwardCore4x4Sse(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                              uint32_t destinationStride);

// Entries 14 and 16. Scaling of a 4x4 block (RuxH264Dequant4x4 is the portable form: level * D4,
// low 16 bits) and of an 8x8 block ((level * D8 + 2) >> 2 in 32 bits, low 16 bits).
typedef void (*RuxH264ScaleFn)(const int16_t* levels, uint32_t levelStride, int16_t* out,
                               uint32_t outStride, uint32_t qp);
void RuxH264Dequant4x4Sse2(const int16_t* levels, uint32_t levelStride, int16_t* out,
                           uint32_t outStride, uint32_t qp);
void RuxH264Scale8x8(const int16_t* levels, uint32_t levelStride, int16_t* out, uint32_t outStride,
                     uint32_t qp);
// Saturates a result outside 16 bits where the portable form keeps its low 16 bits (the same as
// RuxH264Dequant8x8).
void RuxH264Scale8x8Sse2(const int16_t* levels, uint32_t levelStride, int16_t* out,
                         uint32_t outStride, uint32_t qp);

// Entry 15. Inverse 8x8 transform: rows first (results truncated to 16 bits), then columns in 32
// bits, (x + 32) >> 6 stored as 16 bits.
typedef void (*RuxH264Idct8x8Fn)(const int16_t* in, uint32_t inStride, int16_t* out,
                                 uint32_t outStride);
void RuxH264Idct8x8(const int16_t* in, uint32_t inStride, int16_t* out, uint32_t outStride);
// 16-bit lanes up to the last butterfly stage, that one in 32 bits with a saturating store (the
// same as RuxH264Inverse8x8): equal to the portable form while the column pass fits in 16 bits.
void RuxH264Idct8x8Sse2(const int16_t* in, uint32_t inStride, int16_t* out, uint32_t outStride);

// Entries 18 to 21. Deblocking of a macroblock's edges in place: luma edges at offsets 0, 4, 8, 12
// (bS and tC0 of edge e, line group g at 4e + g), chroma edges at 0 and 4 of one 8x8 plane block
// (bS 8e + g, tC0 4e + g, groups of two lines). alpha[0] / beta[0] apply to the macroblock edge,
// [1] to the internal ones. bS 4 takes the strong filter per group.
typedef void (*RuxH264DeblockEdgesFn)(uint8_t* block, uint32_t pitch, const uint8_t alpha[2],
                                      const uint8_t beta[2], const uint8_t* tc0,
                                      const uint8_t bS[16]);
void RuxH264DeblockLumaEdgesV(uint8_t* block, uint32_t pitch, const uint8_t alpha[2],
                              const uint8_t beta[2], const uint8_t* tc0, const uint8_t bS[16]);
void RuxH264DeblockChromaEdgesV(uint8_t* block, uint32_t pitch, const uint8_t alpha[2],
                                const uint8_t beta[2], const uint8_t* tc0, const uint8_t bS[16]);
void RuxH264DeblockLumaEdgesH(uint8_t* block, uint32_t pitch, const uint8_t alpha[2],
                              const uint8_t beta[2], const uint8_t* tc0, const uint8_t bS[16]);
void RuxH264DeblockChromaEdgesH(uint8_t* block, uint32_t pitch, const uint8_t alpha[2],
                                const uint8_t beta[2], const uint8_t* tc0, const uint8_t bS[16]);
// The strong filter only when all four strengths of the macroblock edge are 4, otherwise the
// normal one for every group of that edge, and never at internal edges: equal to the portable
// forms under strengths derived as the standard derives them.
void RuxH264DeblockLumaEdgesVSse2(uint8_t* block, uint32_t pitch, const uint8_t alpha[2],
                                  const uint8_t beta[2], const uint8_t* tc0, const uint8_t bS[16]);
void RuxH264DeblockChromaEdgesVSse2(uint8_t* block, uint32_t pitch, const uint8_t alpha[2],
                                    const uint8_t beta[2], const uint8_t* tc0,
                                    const uint8_t bS[16]);
void RuxH264DeblockLumaEdgesHSse2(uint8_t* block, uint32_t pitch, const uint8_t alpha[2],
                                  const uint8_t beta[2], const uint8_t* tc0, const uint8_t bS[16]);
void RuxH264DeblockChromaEdgesHSse2(uint8_t* block, uint32_t pitch, const uint8_t alpha[2],
                                    const uint8_t beta[2], const uint8_t* tc0,
                                    const uint8_t bS[16]);

// ---- The table ----

typedef void (*RuxH264WeightLumaFn)(const RuxH264PredWeightTable* table, int32_t refIdx,
                                    uint8_t* block, uint32_t pitch);
typedef void (*RuxH264WeightChromaFn)(const RuxH264PredWeightTable* table, int32_t refIdx,
                                      uint8_t* cbBlock, uint8_t* crBlock, uint32_t pitch);
typedef void (*RuxH264DeblockInternalBsFn)(const RuxH264MbInfo* mb, const uint8_t* blockOrder,
                                           const uint8_t* order8x8, const uint8_t* subOrder,
                                           uint8_t vertical, int32_t spatialMode, uint8_t bS[12]);

struct RuxH264CodecFnTable
{
    RuxH264NonZeroMap16x16Fn nonZeroMap;                    // 0
    RuxH264InterpolateHalfPelFn interpolateHalfPel;         // 1
    RuxH264WeightLumaFn weightLuma;                         // 2
    RuxH264WeightChromaFn weightChroma;                     // 3 (SSE)
    RuxH264ExpandMvDyadicFn expandMvDyadic;                 // 4
    RuxH264UpsampleResidualFn upsampleResidual4x4;          // 5
    RuxH264UpsampleResidualFn upsampleResidual8x8;          // 6
    RuxH264UpsampleIntraFilterFn upsampleIntraFilter;       // 7
    RuxH264ForwardCore4x4Fn forward4x4;                     // 8 (SSE)
    RuxH264CodecQuant4x4Fn quant4x4;                        // 9
    RuxH264CodecForward8x8Fn forward8x8;                    // 10
    RuxH264CodecQuant8x8Fn quant8x8;                        // 11
    RuxH264CodecQuantLumaDcFn quantLumaDc;                  // 12
    RuxH264CodecQuantChromaDcFn quantChromaDc;              // 13
    RuxH264ScaleFn scale4x4;                                // 14
    RuxH264Idct8x8Fn idct8x8;                               // 15
    RuxH264ScaleFn scale8x8;                                // 16
    RuxH264DeblockInternalBsFn deblockInternalBs;           // 17
    RuxH264DeblockEdgesFn deblockLumaV;                     // 18
    RuxH264DeblockEdgesFn deblockChromaV;                   // 19
    RuxH264DeblockEdgesFn deblockLumaH;                     // 20
    RuxH264DeblockEdgesFn deblockChromaH;                   // 21
    RuxH264CodecInterpLumaFn interpLuma;                    // 22
    RuxH264CodecInterpChromaFn interpChroma;                // 23
    RuxH264CodecTransQuantLuma16x16Fn transQuantLuma16x16;  // 24
    RuxH264CodecTransQuantChromaFn transQuantChroma;        // 25
    RuxH264CodecRemoveSmallCoefsFn removeSmallCoefs;        // 26
};
#define RUX_H264_CODEC_FN_TABLE_ENTRIES 27

// The process-wide table.
extern RuxH264CodecFnTable g_ruxH264CodecFnTable;
// The module's log category (-1 until registered). Nothing logs under it yet.
extern RuxLogCategory g_ruxH264CodecCommonLogCategory;

// The processor facts the selection reads.
struct RuxH264CodecProcessorFacts
{
    bool hasSse;
    bool hasSse2;
};

// Every entry's portable kernel (the table's value before initialisation).
RuxH264CodecFnTable RuxH264CodecFnTablePortable(void);
// Installs into `table` the vector kernels the facts allow: SSE entries 3 and 8, SSE2 every other
// entry. Entries neither fact selects keep what they hold.
void RuxH264CodecSelectKernels(const RuxH264CodecProcessorFacts* facts, RuxH264CodecFnTable* table);
// The facts of this processor.
RuxH264CodecProcessorFacts RuxH264CodecProcessorFactsOfThisProcessor(void);

bool RuxH264CodecCommonModuleInitialize(void);
void RuxH264CodecCommonModuleUninitialize(void);
// The own step: the category when not registered yet, then the selection with this processor's
// facts into the process-wide table. Always true.
bool RuxH264CodecCommonInitialize(void);

// Test seam: the module's initialisation table (five entries).
struct RuxInitTable;
const RuxInitTable* RuxH264CodecCommonGetInitTableForTest(size_t* count);
