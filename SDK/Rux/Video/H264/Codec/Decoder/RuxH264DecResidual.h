#pragma once
// Residual decoding of one macroblock for the decoder's macroblock reconstruction (RuxDecodeMB):
// the parsed levels are scaled with flat weighting (normAdjust << QP / 6, RuxH264D4 / RuxH264D8),
// the Intra_16x16 luma DC and the chroma DC go through their transforms, and the 4x4 and 8x8
// inverse transforms leave residual samples where the reconstruction adds them to the prediction.
// While every value stays within 16 bits the result is the standard's decoding with flat scaling
// matrices; beyond that each step wraps or saturates as its line says, the same on every
// processor.
//
// Where a macroblock's levels, scaled coefficients and residual samples live depends on the layer
// above it, because an upper layer reads them at the co-located position:
//   no upper layer:               all three in the slice context's macroblock buffers, in place;
//   same-resolution upper layer:  levels in levelPic, coefficients in residualPic, residual in
//                                 the slice context's buffers;
//   double-resolution upper layer: levels in levelPic, coefficients in the slice context's
//                                 buffers, residual in residualPic.
// The slice context's buffers are the ones the macroblock parsers fill: coefY as four 8x8
// quadrants (rows of 8, each 4x4 block at its place), coefU and coefV as four 4x4 blocks (rows
// of 4); the DC levels in dcIntraY (rows of 4), dcU and dcV (rows of 2). The DC values made from
// them go to dcRecY (one per 4x4 block, raster by block position), dcRecU and dcRecV.
//
// Nothing allocates, locks or logs; the steps touch only the slice context and the macroblock's
// area of the layer pictures, so slices of one picture run them on their own threads.

#include "RuxH264CodecFnTable.h"
#include "RuxH264Decoder.h"

// One 16-bit macroblock area: the four 8x8 luma quadrants and the four 4x4 blocks of each chroma
// component (block k at column k % 2, row k / 2), each addressed with its plane's row length.
struct RuxH264MbPlanes16
{
    int16_t* y[4];
    uint32_t yStride;  // values
    int16_t* cb[4];
    int16_t* cr[4];
    uint32_t cStride;
};

struct RuxH264MbResidualBuffers
{
    RuxH264MbPlanes16 levels;
    RuxH264MbPlanes16 coefs;
    RuxH264MbPlanes16 residual;
};

// The block kernels residual decoding runs through. Every form of a slot gives the same values.
struct RuxH264DecResidualKernels
{
    RuxH264ScaleFn scale4x4;   // level * D4, low 16 bits
    RuxH264ScaleFn scale8x8;   // (level * D8 + 2) >> 2, saturated
    RuxH264Idct8x8Fn idct8x8;  // 16-bit stages, the last butterfly in 32 bits, saturated
};

// The portable forms, and the vector forms the processor facts allow on top of them.
RuxH264DecResidualKernels RuxH264DecResidualKernelsSelect(const RuxH264CodecProcessorFacts* facts);
// The kernels of this processor, selected once (thread-safe on first use).
const RuxH264DecResidualKernels* RuxH264DecResidualKernelsOfThisProcessor(void);

// A 16-bit picture's area at a macroblock's sample offsets (residual pictures only).
RuxH264MbPlanes16 RuxH264DecPictureArea(const RuxH264Picture* picture, uint32_t lumaOffset,
                                        uint32_t chromaOffset);

// The three buffer sets of macroblock `mb` of `layer` by the table above.
void RuxH264DecResidualBuffers(const RuxH264SQLyrData* layer, RuxH264SliceContext* slice,
                               const RuxH264MbInfo* mb, RuxH264MbResidualBuffers* buffers);

// What residual decoding takes from and gives to the layers around a macroblock.
struct RuxH264DecResidualInterLayer
{
    // Residual prediction from a layer of the same resolution: the base macroblock's scaled
    // coefficients (its residual picture at the macroblock) and its chroma DC values before the
    // 2x2 transform, Cb then Cr. Null: no such prediction.
    const RuxH264MbPlanes16* baseCoefs;
    int16_t baseChromaDc[2][4];
    // Out: this macroblock's chroma DC values before the 2x2 transform, the base's included; the
    // same-resolution layer above reads them.
    int16_t chromaDc[2][4];
};

// The residual of a macroblock of any mode but I_PCM and P_Skip: scaling with qpY (luma), qpCb and
// qpCr (chroma), the DC transforms into the slice context's dcRecY / dcRecU / dcRecV, and the
// inverse transforms into buffers->residual. The coded block pattern is the slice context's
// cbpY / cbpC; an Intra_16x16 macroblock transforms all sixteen luma blocks whatever its pattern,
// and a non-zero chroma pattern all eight chroma blocks. Untouched residual values stay as they
// were (zero in buffers cleared before the macroblock).
// With interLayer->baseCoefs the base's chroma DC joins this macroblock's before the 2x2
// transform, the base coefficients are added to the scaled ones, and every luma block (with the
// 4x4 transform, also under transform8x8) and every chroma block is transformed once from the sum.
void RuxH264DecodeResidual(RuxH264SliceContext* slice, const RuxH264MbInfo* mb, uint32_t qpY,
                           uint32_t qpCb, uint32_t qpCr, const RuxH264MbResidualBuffers* buffers,
                           const RuxH264DecResidualKernels* kernels,
                           RuxH264DecResidualInterLayer* interLayer = nullptr);
// The inverse transforms alone over coefficients already summed: all sixteen luma blocks with the
// 4x4 transform (dcRecY added at each block's DC) and all eight chroma blocks with dcRecU /
// dcRecV at their DC positions, into buffers->residual.
void RuxH264DecTransformSummed(RuxH264SliceContext* slice, const RuxH264MbResidualBuffers* buffers);
// The chroma DC alone (an inter macroblock that single-loop decoding does not reconstruct);
// `scaled`, when given, receives the Cb and Cr values before the 2x2 transform.
void RuxH264DecodeChromaDc(RuxH264SliceContext* slice, uint32_t qpCb, uint32_t qpCr,
                           int16_t (*scaled)[4] = nullptr);
