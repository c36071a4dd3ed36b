#pragma once
// Inter-layer macroblock reconstruction of the decoder: macroblocks of a layer predicted from the
// layer below it (its base layer) at the same resolution (RUX_H264_SMODE_OneToOne) or at half of
// it (RUX_H264_SMODE_OneToTwo).
//
// RuxDecodeBaseModeMB rebuilds one macroblock entirely from the base layer, as a slice with
// slice_skip_flag asks (base_mode_flag inferred 1, and residual_prediction_flag for inter kinds),
// and is the entry the skipped-slice decoder and layer concealment call. The RuxH264DecIlp*
// steps are the same inter-layer work for RuxDecodeMB on a parsed macroblock: the base macroblock
// and its QPs, level prediction, same-resolution coefficient prediction, upsampled residual
// prediction, the non-zero bytes deblocking reads and the data the layer above reads.
//
// Data a layer leaves for the one above, per macroblock (RuxH264DecResidual.h places it):
// levelPic holds complete levels per 4x4 block (the Intra_16x16 DC level added at each block's
// DC, the chroma DC positions holding the values after the 2x2 transform); residualPic holds the
// scaled coefficients (same-resolution upper layer, chroma DC positions before the 2x2
// transform) or the residual samples (upper layer of twice the size).
//
// Threads: slice threads call these each with its own slice context. A call writes its own
// macroblock's record and areas and, in single-loop decoding, the lower layers' residualPic
// blocks co-located with it; lower layers' levelPic does not change while a layer is decoded.
// Nothing allocates, locks or logs.
//
// Residual prediction of a layer of twice the size from a base that predicted its own residual
// from a layer of half its size takes the base's accumulated residual, rebuilt in single-loop
// decoding from both layers' levels (the lowest one's shared chroma blocks marked in its record).
// Combinations the reconstruction does not handle (tcoeff_level_prediction_flag in a layer of
// twice the size or on an inter-layer intra macroblock of a skipped slice, a base chain deeper
// than the residual resampler takes: a third residual-predicting dyadic step, or quality layers
// under the base) reject the macroblock with 33 "Invalid bitstream": such streams come from
// peers.
//
// A layer of twice the size whose scaled reference-layer offsets make it larger than twice its
// base has macroblocks over no base macroblock, where the standard offers no inter-layer
// prediction (the parsers read none of its flags there). A base-mode macroblock there (a skipped
// slice's or a concealed one) is rejected with 33, the picture left as it was; residual
// prediction is off, and the macroblock decodes with its own syntax alone.

#include "RuxH264DecResidual.h"
#include "RuxH264Decoder.h"

// One macroblock of a slice with slice_skip_flag. The caller has cleared the slice context's
// macroblock and DC buffers (the coded block pattern once per slice) and set base_mode_flag, and
// residualPrediction exactly when mbType is above 10; it marks the macroblock decoded on 0.
// 0; 31 "Unsupported macroblock mode" for an inter macroblock in a slice that is not P-like
// (0, 5, 10), the picture untouched; 33 for an unhandled combination or a base layer without the
// pictures it must offer; motion compensation's status unchanged.
uint32_t RuxDecodeBaseModeMB(RuxH264SQLyrData* layer, RuxH264SliceContext* slice, uint32_t mbAddr,
                             uint8_t singleLoop);

// Folds the coefficients of same-resolution layer x and its base y together at macroblock mbIdx
// (the same address in both) for the slice's current macroblock, k dyadic steps above x: y's
// levels and x's levels are scaled into their residualPic and x's gets y's added, with the chroma
// DC of both combined. k = 0 covers the whole macroblock, k = 1 the quadrant under the current
// macroblock, more the 4x4 block under it. Returns 0.
uint32_t RuxAddQualityLayerCoefs(RuxH264SQLyrData* x, RuxH264SQLyrData* y,
                                 RuxH264SliceContext* slice, uint32_t mbIdx, uint32_t k);

// ---- Steps of RuxDecodeMB ----

// What one parsed macroblock's inter-layer steps share.
struct RuxH264DecIlpMb
{
    RuxH264MbPlanes16 baseCoefs;  // base residualPic at the macroblock (same resolution)
    // Handed to RuxH264DecodeResidual: baseCoefs set for residual prediction in the coefficient
    // domain; chromaDc comes back for the layer above.
    RuxH264DecResidualInterLayer residual;
};

// Before residual decoding of a macroblock (not I_PCM) of a layer with a base layer and
// inter-layer prediction: the base macroblock's QPs taken over where the macroblock codes nothing
// of its own, the base coefficients of same-resolution residual prediction (rebuilt from the
// base levels in single-loop decoding), the quality chain walk of the target layer, and level
// prediction. qpY and qpC are what residual decoding scales with; `reconstructed` is false for an
// inter macroblock single-loop decoding only parses. 0 or 33 (unhandled combination).
uint32_t RuxH264DecIlpPrepare(RuxH264DecIlpMb* ilp, RuxH264SQLyrData* layer,
                              RuxH264SliceContext* slice, RuxH264MbInfo* mb, uint32_t mbAddr,
                              const RuxH264MbResidualBuffers* buffers, uint32_t qpY, uint32_t qpC,
                              uint8_t singleLoop, bool reconstructed);
// nonZero of an inter macroblock from its summed coefficients (per quadrant under transform8x8).
void RuxH264DecIlpNonZero(RuxH264MbInfo* mb, const RuxH264MbPlanes16& coefs);
// The same-resolution intra prediction, or the upsampled one of a layer of twice the size, into
// the slice context's prediction buffers. 0, or 33 when the base offers no samples.
uint32_t RuxH264DecIlpIntraPrediction(RuxH264SQLyrData* layer, RuxH264SliceContext* slice,
                                      uint32_t mbAddr);
// After motion compensation: the upsampled base residual added to the residual buffers where it
// applies. 0 or 33 (a base chain deeper than handled).
uint32_t RuxH264DecIlpUpsampledResidual(RuxH264SQLyrData* layer, RuxH264SliceContext* slice,
                                        const RuxH264MbInfo* mb, uint8_t singleLoop,
                                        const RuxH264MbResidualBuffers* buffers);
// After reconstruction of an inter macroblock of a layer with a base: residualNonZero per 4x4
// block of the final residual (per quadrant under transform8x8 above codec version 2).
void RuxH264DecIlpResidualNonZero(const RuxH264SliceContext* slice, RuxH264MbInfo* mb,
                                  const RuxH264MbPlanes16& residual);
// Last, in a layer with an upper layer: the complete levels and the chroma DC values the upper
// layer reads. chromaDc: the values before the 2x2 transform (Cb, Cr).
void RuxH264DecIlpKeepForUpper(const RuxH264SliceContext* slice,
                               const RuxH264MbResidualBuffers* buffers,
                               const int16_t chromaDc[2][4]);
