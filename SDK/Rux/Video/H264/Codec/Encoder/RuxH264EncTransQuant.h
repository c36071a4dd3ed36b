#pragma once
// The encoder's residual kernels: per macroblock (or intra 4x4 block) they form the residual
// against the prediction the caller left in the slice context, transform and quantise it into the
// levels the macroblock writers code, set the coded-block patterns, and rebuild the samples exactly
// as a decoder will from those levels (RuxH264TransQuant.h holds the arithmetic). Each kernel has
// a portable form written with the standard's names and an SSE2 form with identical results; the
// encoder calls the SSE2 forms, which every x86-64 processor runs.
//
// Threads: a kernel touches only the slice context it is given and the caller's macroblock area of
// the planes it is given; slice threads call them concurrently on their own contexts. Nothing
// allocates. The 4x4 inverse transform is the context's invTransform4x4.

#include "RuxH264CodecCommonFns_.h"

// One macroblock's place in three planes: pointers at its top-left luma and chroma samples, strides
// in elements of T.
template <typename T>
struct RuxH264EncMbPlanes
{
    T* y;
    T* u;
    T* v;
    uint32_t lumaStride;
    uint32_t chromaStride;
};

// ---- Inter residuals and reconstruction ----

// coefY, coefU, coefV = source - predY / predU / predV (minus blResY / blResU / blResV when
// subtractBaseResidual), dcU / dcV = each chroma block's residual sum.
void RuxCalculateResiduesInter_(const RuxH264EncMbPlanes<const uint8_t>& source,
                                RuxH264SliceContext* slice, bool subtractBaseResidual);
void RuxCalculateResiduesInterSse2_(const RuxH264EncMbPlanes<const uint8_t>& source,
                                    RuxH264SliceContext* slice, bool subtractBaseResidual);

// Residual in coefY / coefU / coefV / dcU / dcV to levels in place; sets cbpY and cbpC. intra
// (0 or 1) selects the rounding rows; *transform8x8 non-zero selects 8x8 luma transforms; with
// costRule set and intra 0 the coefficient-cost rule drops sparse blocks; the chroma DC rule of low
// QPs always applies.
void RuxTransQuantMb_(RuxH264SliceContext* slice, uint32_t qp, uint32_t qpc, uint32_t intra,
                      const uint8_t* transform8x8, uint8_t costRule);
void RuxTransQuantMbSse2_(RuxH264SliceContext* slice, uint32_t qp, uint32_t qpc, uint32_t intra,
                          const uint8_t* transform8x8, uint8_t costRule);

// Levels of the slice context back to samples: dequantised coefficients into coef, the residual
// into residual (plus blResY / blResU / blResV when residualPrediction), Clip(pred + residual) into
// recon. Each chroma block's (0, 0) in coef ends as its dequantised DC before the 2x2 transform.
// coef and residual may be the same planes.
void RuxDequantReconInter_(const RuxH264EncMbPlanes<int16_t>& coef,
                           const RuxH264EncMbPlanes<int16_t>& residual,
                           const RuxH264EncMbPlanes<uint8_t>& recon, RuxH264SliceContext* slice,
                           uint32_t qp, uint32_t qpc, bool transform8x8, bool residualPrediction);
void RuxDequantReconInterSse2_(const RuxH264EncMbPlanes<int16_t>& coef,
                               const RuxH264EncMbPlanes<int16_t>& residual,
                               const RuxH264EncMbPlanes<uint8_t>& recon, RuxH264SliceContext* slice,
                               uint32_t qp, uint32_t qpc, bool transform8x8,
                               bool residualPrediction);

// The three together for a macroblock predicted in predY / predU / predV: residual, then
// RuxTransQuantMb_ with the same switches, then (when reconstruct) the reconstruction without
// residual prediction. With reconstruct clear only the slice context changes. Each call starts
// from the source again, so a caller may code both transform sizes and repeat the one it keeps.
void RuxTransQuantReconMb_(const RuxH264EncMbPlanes<const uint8_t>& source,
                           const RuxH264EncMbPlanes<int16_t>& coef,
                           const RuxH264EncMbPlanes<int16_t>& residual,
                           const RuxH264EncMbPlanes<uint8_t>& recon, RuxH264SliceContext* slice,
                           uint32_t qp, uint32_t qpc, uint32_t intra, const uint8_t* transform8x8,
                           uint8_t costRule, uint8_t reconstruct);
void RuxTransQuantReconMbSse2_(const RuxH264EncMbPlanes<const uint8_t>& source,
                               const RuxH264EncMbPlanes<int16_t>& coef,
                               const RuxH264EncMbPlanes<int16_t>& residual,
                               const RuxH264EncMbPlanes<uint8_t>& recon, RuxH264SliceContext* slice,
                               uint32_t qp, uint32_t qpc, uint32_t intra,
                               const uint8_t* transform8x8, uint8_t costRule, uint8_t reconstruct);

// ---- Intra ----

// Block k (coding order) of an intra 4x4 macroblock predicted in predIntra4x4[k]; the pointers are
// at the block's top-left. Levels into coefIntraY, residual and samples into the planes; sets bit
// k >> 2 of cbpIntraY when any level is non-zero (never clears it).
void RuxTransQuantReconIntra4x4_(const uint8_t* source, uint32_t sourceStride, int16_t* residual,
                                 uint32_t residualStride, uint8_t* recon, uint32_t reconStride,
                                 RuxH264SliceContext* slice, uint32_t qp, uint32_t k);
void RuxTransQuantReconIntra4x4Sse2_(const uint8_t* source, uint32_t sourceStride,
                                     int16_t* residual, uint32_t residualStride, uint8_t* recon,
                                     uint32_t reconStride, RuxH264SliceContext* slice, uint32_t qp,
                                     uint32_t k);

// Intra 16x16 luma predicted in predIntraY: levels into coefIntraY, DC levels into dcIntraY, their
// dequantised values into dcRecY; cbpIntraY 0 or 15.
void RuxTransQuantReconIntra16x16_(const uint8_t* source, uint32_t sourceStride, int16_t* residual,
                                   uint32_t residualStride, uint8_t* recon, uint32_t reconStride,
                                   RuxH264SliceContext* slice, uint32_t qp);
void RuxTransQuantReconIntra16x16Sse2_(const uint8_t* source, uint32_t sourceStride,
                                       int16_t* residual, uint32_t residualStride, uint8_t* recon,
                                       uint32_t reconStride, RuxH264SliceContext* slice,
                                       uint32_t qp);
// The DC dequantisation of the 16x16 kernels: vector when both arrays are 16-byte aligned, scalar
// otherwise, the same values either way.
void RuxDequantLumaDcSse2_(const int16_t levels[16], int16_t out[16], uint32_t qp);

// Intra chroma predicted in predIntraU / predIntraV: levels into coefIntraU / coefIntraV and
// dcIntraU / dcIntraV, cbpIntraC 0, 1 or 2.
void RuxTransQuantReconIntraChroma_(const uint8_t* sourceU, const uint8_t* sourceV,
                                    uint32_t sourceStride, int16_t* residualU, int16_t* residualV,
                                    uint32_t residualStride, uint8_t* reconU, uint8_t* reconV,
                                    uint32_t reconStride, RuxH264SliceContext* slice, uint32_t qpc);
void RuxTransQuantReconIntraChromaSse2_(const uint8_t* sourceU, const uint8_t* sourceV,
                                        uint32_t sourceStride, int16_t* residualU,
                                        int16_t* residualV, uint32_t residualStride,
                                        uint8_t* reconU, uint8_t* reconV, uint32_t reconStride,
                                        RuxH264SliceContext* slice, uint32_t qpc);

// ---- Transform-size choice ----

// lambda * B + D for the luma just coded: D the absolute differences of recon against source, B
// the bit estimate from the levels in coefY (0 when cbpY is 0). lambda is the motion-estimation
// lambda of the macroblock QP. Reads only.
double RuxCalculateTransformSizeCost_(const RuxH264SliceContext* slice, uint32_t transform8x8,
                                      double lambda, const uint8_t* source, uint32_t sourceStride,
                                      const uint8_t* recon, uint32_t reconStride);
double RuxCalculateTransformSizeCostSse2_(const RuxH264SliceContext* slice, uint32_t transform8x8,
                                          double lambda, const uint8_t* source,
                                          uint32_t sourceStride, const uint8_t* recon,
                                          uint32_t reconStride);
