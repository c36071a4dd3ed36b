#pragma once
// Reconstruction of a macroblock of a layer that predicts its residual from a reference layer of
// the same resolution in the coefficient domain: the levels the quantiser left in the slice context
// are scaled, the reference layer's accumulated coefficients at the same positions are added, the
// per-4x4-block flags of the macroblock record are derived from the sums, the inverse transforms
// give the residual, and prediction plus residual, clipped, gives the samples. The 1:2 form also
// adds the upsampled residual of the reference layer's own reference layer (blResY / blResU /
// blResV, left by the residual upsampling) before reconstructing.
//
// The caller settles everything: macroblock type, transform size, QPs and the use of residual
// prediction; the kernels make no decision and check nothing. Values wrap to 16 bits, except the
// 8x8 scaling and the last stage of the 8x8 inverse transform, which saturate, and the samples,
// which clip to 0..255; these are part of the contract, since the layer above accumulates the same
// values and must see the same ones whichever form ran.
//
// Threads: a kernel touches only the slice context it is given, the macroblock's areas and the 16
// flag bytes; the reference coefficients are only read and must be final. Nothing allocates. The
// 4x4 inverse transform is the context's invTransform4x4.

#include "RuxH264EncTransQuant.h"

// Levels: coefY (four 8x8 quadrants; a 4x4 block at its place, row stride 8), coefU / coefV (AC of
// the four chroma blocks; the (0, 0) entries are not used) and dcU / dcV, as the quantiser leaves
// them. blCoef points at the reference layer's coefficients of this macroblock.
//
// After the call: coef holds the accumulated coefficients, except that each chroma block's (0, 0)
// holds its accumulated DC before the 2x2 transform (the kind of value the layer above adds);
// dcRecU / dcRecV hold the DC values after it; residual holds the residual; recon the samples;
// nonZero (the macroblock record's nonZero) one flag per 4x4 block in block-index order: 0 when the
// block's accumulated coefficients are all zero, otherwise 2..255. With transform8x8 and
// activeCodecVersion above 2 the four flags of an 8x8 block are ORed into all four entries. coef
// and residual may be the same planes: the results are those of separate planes, the shared planes
// holding the residual except at the chroma DC positions. qp and qpc lie in 0..51.
void RuxReconResPredMb_(const RuxH264EncMbPlanes<const int16_t>& blCoef,
                        const RuxH264EncMbPlanes<int16_t>& coef,
                        const RuxH264EncMbPlanes<int16_t>& residual,
                        const RuxH264EncMbPlanes<uint8_t>& recon, RuxH264SliceContext* slice,
                        uint32_t qp, uint32_t qpc, uint8_t transform8x8,
                        uint32_t activeCodecVersion, uint8_t nonZero[16]);
void RuxReconResPredMb1To2_(const RuxH264EncMbPlanes<const int16_t>& blCoef,
                            const RuxH264EncMbPlanes<int16_t>& coef,
                            const RuxH264EncMbPlanes<int16_t>& residual,
                            const RuxH264EncMbPlanes<uint8_t>& recon, RuxH264SliceContext* slice,
                            uint32_t qp, uint32_t qpc, uint8_t transform8x8,
                            uint32_t activeCodecVersion, uint8_t nonZero[16]);

// The same with SSE2; identical results for every input.
void RuxReconResPredMbSse2_(const RuxH264EncMbPlanes<const int16_t>& blCoef,
                            const RuxH264EncMbPlanes<int16_t>& coef,
                            const RuxH264EncMbPlanes<int16_t>& residual,
                            const RuxH264EncMbPlanes<uint8_t>& recon, RuxH264SliceContext* slice,
                            uint32_t qp, uint32_t qpc, uint8_t transform8x8,
                            uint32_t activeCodecVersion, uint8_t nonZero[16]);
void RuxReconResPredMb1To2Sse2_(const RuxH264EncMbPlanes<const int16_t>& blCoef,
                                const RuxH264EncMbPlanes<int16_t>& coef,
                                const RuxH264EncMbPlanes<int16_t>& residual,
                                const RuxH264EncMbPlanes<uint8_t>& recon,
                                RuxH264SliceContext* slice, uint32_t qp, uint32_t qpc,
                                uint8_t transform8x8, uint32_t activeCodecVersion,
                                uint8_t nonZero[16]);
