/*
 * Rebuilds enhancement-layer macroblocks from the layer beneath them. Parsed levels are scaled
 * into coefficients, base levels or coefficients are added while they are still in the transform
 * domain, and upsampled base residuals are added to the residual samples just before
 * reconstruction. RuxDecodeBaseModeMB runs this whole path for one macroblock, while the
 * RuxH264DecIlp functions offer its stages singly. The stages share the slice's prediction,
 * residual and DC buffers and each layer's levelPic and residualPic, which a higher layer reads in
 * turn. Base coefficients must therefore be rebuilt before they are summed, and the values kept
 * for an upper layer are written last.
 */
#include "RuxH264DecInterLayer.h"

#include <cstring>

#include "RuxH264CoefPred.h"
#include "RuxH264DecPictureParts.h"
#include "RuxH264InterLayerPred.h"
#include "RuxH264MotionCompensate.h"
#include "RuxH264MvPred.h"
#include "RuxH264Status.h"
#include "RuxH264TransQuant.h"
#include "RuxVideoCommonBlockCopy.h"

namespace
{
constexpr uint32_t kRejected = RUX_H264_STATUS_InvalidBitstream;

// Any other sMode is handled as same resolution, where a macroblock address and its picture
// offsets are used unchanged in the base layer.
bool IsDyadic(const RuxH264SQLyrData* layer)
{
    return layer->sMode == RUX_H264_SMODE_OneToTwo;
}

bool IsPLike(uint32_t sliceType)
{
    return sliceType == 0 || sliceType == 5 || sliceType == 10;
}

// levelPic holds the parsed levels and residualPic the coefficients scaled from them. Both are
// dereferenced without further checks, so this test has to come before AreaOf is used on a lower
// layer's pictures.
bool HasInterLayerPictures(const RuxH264SQLyrData* layer)
{
    return layer->levelPic && layer->residualPic;
}

// The 4x4 luma block at column bx, row by of the macroblock's 4 x 4 grid.
int16_t* LumaBlock(const RuxH264MbPlanes16& p, uint32_t bx, uint32_t by)
{
    // Luma is reached through four 8x8 quadrant pointers, so the quadrant is picked first and then
    // the block inside it. For bx = 3, by = 2 that is y[3] + 4: quadrant 2 * 1 + 1, no row offset,
    // four columns in.
    return p.y[2 * (by >> 1) + (bx >> 1)] + 4 * (by & 1) * p.yStride + 4 * (bx & 1);
}

// Component c is 0 for Cb and anything else for Cr; k numbers the four 4x4 blocks in raster order.
int16_t* ChromaBlock(const RuxH264MbPlanes16& p, uint32_t c, uint32_t k)
{
    return c == 0 ? p.cb[k] : p.cr[k];
}

void Scale4(const int16_t* levels, uint32_t levelStride, int16_t* coefs, uint32_t coefStride,
            uint32_t qp)
{
    RuxH264DecResidualKernelsOfThisProcessor()->scale4x4(levels, levelStride, coefs, coefStride,
                                                         qp);
}

// Adds in place. The sum is cut to 16 bits rather than saturated, so the operands have to stay in
// a range whose sum fits.
void AddBlock(const int16_t* source, uint32_t sourceStride, int16_t* target, uint32_t stride)
{
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 4; ++c)
            target[r * stride + c] =
                static_cast<int16_t>(target[r * stride + c] + source[r * sourceStride + c]);
}

bool BlockNonZero(const int16_t* block, uint32_t stride)
{
    for (uint32_t r = 0; r < 4; ++r)
        for (uint32_t c = 0; c < 4; ++c)
            if (block[r * stride + c] != 0)
                return true;
    return false;
}

// The 2x2 Hadamard transform of the chroma DC values, each output reduced to 16 bits and halved.
void H2(const int16_t in[4], int16_t out[4])
{
    // With {4, 2, 0, 0} the sums are 6, 2, 6, 2 and the output is {3, 1, 3, 1}; a second pass
    // gives {4, 2, 0, 0} again. The transform is thus its own inverse, except that the shift drops
    // the low bit of an odd sum: {1, 0, 0, 0} becomes all zeros.
    const int32_t a = in[0], b = in[1], c = in[2], d = in[3];
    out[0] = static_cast<int16_t>(static_cast<int16_t>(a + b + c + d) >> 1);
    out[1] = static_cast<int16_t>(static_cast<int16_t>(a - b + c - d) >> 1);
    out[2] = static_cast<int16_t>(static_cast<int16_t>(a + b - c - d) >> 1);
    out[3] = static_cast<int16_t>(static_cast<int16_t>(a - b - c + d) >> 1);
}

// The four chroma DC values (blocks 0..3) of one component of an area.
void ReadChromaDc(const RuxH264MbPlanes16& p, uint32_t c, int16_t dc[4])
{
    for (uint32_t k = 0; k < 4; ++k) dc[k] = ChromaBlock(p, c, k)[0];
}

// The macroblock of a lower layer `steps` dyadic steps down under the slice's current one; null
// when it lies outside that layer.
const RuxH264MbInfo* MbUnder(const RuxH264SQLyrData* lower, const RuxH264SliceContext* slice,
                             uint32_t steps)
{
    // With mbX = 5, mbY = 3 and one step, the position is column 2, row 1, which is index 12 in a
    // layer 10 macroblocks wide. Zero steps keep the position as it is.
    const uint32_t x = slice->mbX >> steps, y = slice->mbY >> steps;
    if (!lower->mbs || x >= lower->mbWidth || y >= lower->mbHeight)
        return nullptr;
    return &lower->mbs[y * lower->mbWidth + x];
}

// The base macroblock under the current one; null outside the base layer, where an enhancement
// picture cropped larger than twice its base (scaled reference-layer offsets) reaches: there the
// standard offers no inter-layer prediction of any kind.
const RuxH264MbInfo* BaseMbOf(const RuxH264SQLyrData* layer, const RuxH264SliceContext* slice,
                              uint32_t mbAddr)
{
    // The base layer is dereferenced at once, so callers establish that it exists before asking.
    const RuxH264SQLyrData* base = layer->baseLayer;
    if (IsDyadic(layer))
        return MbUnder(base, slice, 1);
    // At equal resolution both layers number their macroblocks alike, so the address itself is the
    // index and just the count needs checking.
    if (!base->mbs || mbAddr >= base->numMbs)
        return nullptr;
    return &base->mbs[mbAddr];
}

// The offsets come from mb but the picture may belong to another layer. That works only between
// layers of the same resolution, whose pictures are laid out alike; across a dyadic step the lower
// layer's own macroblock must supply the offsets.
RuxH264MbPlanes16 AreaOf(const RuxH264Picture* picture, const RuxH264MbInfo* mb)
{
    return RuxH264DecPictureArea(picture, mb->lumaOffset, mb->chromaOffset);
}

// The base macroblock's coefficients of single-loop decoding, which only parsed it: its levels
// scaled with the 4x4 rule into its residual picture.
void RebuildBaseCoefs(const RuxH264SQLyrData* base, const RuxH264MbInfo* mb,
                      const RuxH264MbInfo* baseMb)
{
    // All 24 blocks are rewritten, including the first coefficient of each chroma block. Anyone
    // who needs the chroma DC values stored in the residual picture has to read them before this
    // runs.
    const RuxH264MbPlanes16 levels = AreaOf(base->levelPic, mb);
    const RuxH264MbPlanes16 coefs = AreaOf(base->residualPic, mb);
    for (uint32_t by = 0; by < 4; ++by)
        for (uint32_t bx = 0; bx < 4; ++bx)
            Scale4(LumaBlock(levels, bx, by), levels.yStride, LumaBlock(coefs, bx, by),
                   coefs.yStride, baseMb->qpY);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < 4; ++k)
            Scale4(ChromaBlock(levels, c, k), levels.cStride, ChromaBlock(coefs, c, k),
                   coefs.cStride, baseMb->qpC);
}

// Completes, for the target layer of single-loop decoding, the coefficients of the same-resolution
// layers down the chain that the current macroblock's residual prediction reaches.
void WalkQualityChain(RuxH264SQLyrData* layer, RuxH264SliceContext* slice)
{
    // x and y are neighbouring layers, x the upper one, and k counts the dyadic steps from the
    // current layer down to x. It starts at 1 when the current layer is itself twice the size of
    // its base, so that MbUnder finds the right macroblock in x.
    RuxH264SQLyrData* x = layer->baseLayer;
    RuxH264SQLyrData* y = x->baseLayer;
    uint32_t k = IsDyadic(layer) ? 1 : 0;
    while (y && HasInterLayerPictures(x) && HasInterLayerPictures(y))
    {
        const RuxH264MbInfo* colMb = MbUnder(x, slice, k);
        if (!colMb)
            return;
        const uint32_t mbIdx = static_cast<uint32_t>(colMb - x->mbs);
        if (!IsDyadic(x))
        {
            // y is indexed with x's macroblock index, which is valid because the two have the same
            // resolution; the count is still checked. Without residual prediction x keeps its own
            // coefficients, but the walk goes on.
            if (colMb->residualPrediction && mbIdx < y->numMbs)
                RuxAddQualityLayerCoefs(x, y, slice, mbIdx, k);
        }
        else
        {
            // Across a resolution change the chain continues only if this macroblock predicted its
            // residual, since otherwise nothing further down contributes to it.
            if (!colMb->residualPrediction)
                return;
            // The next x lies below this dyadic step, so its macroblock is found with one more
            // halving of the position.
            ++k;
        }
        if (!y->baseLayer)
            return;
        x = y;
        y = y->baseLayer;
    }
}

// Level prediction: the base levels, rescaled from the base QPs, added to the macroblock's own
// levels and DC levels.
void PredictLevels(const RuxH264SQLyrData* base, const RuxH264MbInfo* mb,
                   RuxH264SliceContext* slice, const RuxH264MbPlanes16& levels, uint32_t qpY,
                   uint32_t qpC, uint32_t baseQpY, uint32_t baseQpC)
{
    // The scaling routine works on flat 16x16 and 8x8 arrays, whereas the levels lie in separately
    // addressed quadrants and blocks. They are gathered here and scattered back afterwards.
    int16_t luma[256], cb[64], cr[64];
    for (uint32_t by = 0; by < 4; ++by)
        for (uint32_t bx = 0; bx < 4; ++bx)
        {
            const int16_t* block = LumaBlock(levels, bx, by);
            // Block bx = 1, by = 2 starts at index 8 * 16 + 4 = 132 of the flat array, and its
            // last row at 180.
            for (uint32_t r = 0; r < 4; ++r)
                std::memcpy(luma + (4 * by + r) * 16 + 4 * bx, block + r * levels.yStride,
                            4 * sizeof(int16_t));
        }
    int16_t* chroma[2] = {cb, cr};
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < 4; ++k)
        {
            const int16_t* block = ChromaBlock(levels, c, k);
            for (uint32_t r = 0; r < 4; ++r)
                std::memcpy(chroma[c] + (4 * (k >> 1) + r) * 8 + 4 * (k & 1),
                            block + r * levels.cStride, 4 * sizeof(int16_t));
        }
    // The current macroblock's offsets address the base picture, so this holds only at equal
    // resolution; both callers reject level prediction across a dyadic step beforehand.
    const RuxH264Picture* bl = base->levelPic;
    const int16_t* baseLuma = bl->residualLumaStart[0] + mb->lumaOffset;
    const int16_t* baseCb = bl->residualChromaStart[0] + mb->chromaOffset;
    const int16_t* baseCr = bl->residualChromaStart[1] + mb->chromaOffset;
    // The macroblock's own QPs come first, then the base's. They are passed in rather than read
    // from mb, because mb may by now carry the base QPs, and the rescaling would then see no QP
    // difference.
    const int32_t q[4] = {static_cast<int32_t>(qpY), static_cast<int32_t>(qpC),
                          static_cast<int32_t>(baseQpY), static_cast<int32_t>(baseQpC)};
    RuxH264ScaleBaseLevels(luma, cb, cr, 16, 8, baseLuma, baseCb, baseCr, bl->lumaPitch,
                           bl->chromaPitch, q[0], q[1], q[2], q[3]);
    // The predicted levels replace the parsed ones in place, so the scaling that follows must not
    // run before this.
    for (uint32_t by = 0; by < 4; ++by)
        for (uint32_t bx = 0; bx < 4; ++bx)
        {
            int16_t* block = LumaBlock(levels, bx, by);
            for (uint32_t r = 0; r < 4; ++r)
                std::memcpy(block + r * levels.yStride, luma + (4 * by + r) * 16 + 4 * bx,
                            4 * sizeof(int16_t));
        }
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < 4; ++k)
        {
            int16_t* block = ChromaBlock(levels, c, k);
            for (uint32_t r = 0; r < 4; ++r)
                std::memcpy(block + r * levels.cStride,
                            chroma[c] + (4 * (k >> 1) + r) * 8 + 4 * (k & 1), 4 * sizeof(int16_t));
        }
    // DC levels are kept in the slice, apart from the block levels, and need the same prediction.
    // They are copied out, combined with the base and copied back.
    RuxH264DcLevels dc;
    std::memcpy(dc.luma, slice->dcIntraY, sizeof dc.luma);
    std::memcpy(dc.chroma[0], slice->dcU, sizeof dc.chroma[0]);
    std::memcpy(dc.chroma[1], slice->dcV, sizeof dc.chroma[1]);
    RuxH264ScaleBaseDcLevels(&dc, baseLuma, baseCb, baseCr, bl->lumaPitch, bl->chromaPitch, q[0],
                             q[1], q[2], q[3]);
    std::memcpy(slice->dcIntraY, dc.luma, sizeof dc.luma);
    std::memcpy(slice->dcU, dc.chroma[0], sizeof dc.chroma[0]);
    std::memcpy(slice->dcV, dc.chroma[1], sizeof dc.chroma[1]);
}

// ScaleOwnLuma leaves uncoded quadrants untouched, while a layer above reads the whole area, so it
// must start from zero. The pitch counts 16-bit values but memset counts bytes: 32 bytes are the
// 16 luma values of a row and 16 bytes the 8 chroma values.
void ClearKeptArea(const RuxH264SQLyrData* layer, const RuxH264MbInfo* mb)
{
    const RuxH264Picture* kept = layer->residualPic;
    for (uint32_t i = 0; i < 16; ++i)
        std::memset(kept->residualLumaStart[0] + mb->lumaOffset + i * kept->lumaPitch, 0, 32);
    for (uint32_t i = 0; i < 8; ++i)
        for (uint32_t c = 0; c < 2; ++c)
            std::memset(kept->residualChromaStart[c] + mb->chromaOffset + i * kept->chromaPitch, 0,
                        16);
}

// Prediction buffers plus residual, saturated, into the macroblock's samples.
void Reconstruct(const RuxH264SQLyrData* layer, const RuxH264SliceContext* slice,
                 const RuxH264MbInfo* mb, const RuxH264MbPlanes16& r)
{
    // Needs the slice's prediction buffers filled and r to hold residual samples, not
    // coefficients. The buffers are packed, 16 bytes per luma row and 8 per chroma row, so
    // quadrant 3 starts at 16 * 8 + 8 = 136 in predY.
    const RuxH264Picture* picture = layer->reconPic;
    uint8_t* luma = picture->lumaStart + mb->lumaOffset;
    const uint32_t lp = picture->lumaPitch, cp = picture->chromaPitch;
    for (uint32_t q = 0; q < 4; ++q)
    {
        const uint32_t x = 8 * (q & 1), y = 8 * (q >> 1);
        RuxVideoCommonReconstruct8x8(slice->predY + 16 * y + x, 16, r.y[q], r.yStride,
                                     luma + y * lp + x, lp);
    }
    const uint8_t* pred[2] = {slice->predU, slice->predV};
    for (uint32_t c = 0; c < 2; ++c)
    {
        uint8_t* chroma = picture->chromaStart[c] + mb->chromaOffset;
        for (uint32_t k = 0; k < 4; ++k)
        {
            const uint32_t x = 4 * (k & 1), y = 4 * (k >> 1);
            RuxVideoCommonReconstruct4x4(pred[c] + 8 * y + x, 8, ChromaBlock(r, c, k), r.cStride,
                                         chroma + y * cp + x, cp);
        }
    }
}

// Luma levels of the macroblock's own coded quadrants (all of an Intra_16x16 one) scaled with QP.
void ScaleOwnLuma(const RuxH264SliceContext* slice, const RuxH264MbInfo* mb,
                  const RuxH264MbResidualBuffers& b, uint32_t qpY)
{
    const RuxH264DecResidualKernels* kernels = RuxH264DecResidualKernelsOfThisProcessor();
    for (uint32_t q = 0; q < 4; ++q)
    {
        const bool coded = (slice->cbpY >> q) & 1;
        // Intra_16x16 has no 8x8 transform, so its type overrides the flag and sends it to the 4x4
        // path.
        if (coded && mb->transform8x8 && mb->mbType != RUX_H264_MB_I_16X16)
        {
            kernels->scale8x8(b.levels.y[q], b.levels.yStride, b.coefs.y[q], b.coefs.yStride, qpY);
            continue;
        }
        // An uncoded quadrant is skipped, not zeroed; its coefficients stay what the buffer
        // already held.
        if (!coded && mb->mbType != RUX_H264_MB_I_16X16)
            continue;
        for (uint32_t k = 0; k < 4; ++k)
        {
            // Quadrant q and block k within it become grid coordinates: q = 1, k = 2 gives bx = 2,
            // by = 1.
            const uint32_t bx = 2 * (q & 1) + (k & 1), by = 2 * (q >> 1) + (k >> 1);
            Scale4(LumaBlock(b.levels, bx, by), b.levels.yStride, LumaBlock(b.coefs, bx, by),
                   b.coefs.yStride, qpY);
        }
    }
}

}  // namespace

// Recomputes the per-block flags from coefficients that already include the base layer's, so a
// block counts as non-zero even if all its content was inherited. The flags are collected in
// raster order and then reordered into mb->nonZero by the conversion that matches the transform
// size.
void RuxH264DecIlpNonZero(RuxH264MbInfo* mb, const RuxH264MbPlanes16& coefs)
{
    uint8_t raster[16];
    for (uint32_t by = 0; by < 4; ++by)
        for (uint32_t bx = 0; bx < 4; ++bx)
            raster[4 * by + bx] = BlockNonZero(LumaBlock(coefs, bx, by), coefs.yStride) ? 1 : 0;
    if (mb->transform8x8)
        RuxCoeffRasterToScanOrderConversion_8x8(mb->nonZero, raster, true);
    else
        RuxCoeffRasterToScanOrderConversion_4x4(mb->nonZero, raster, true);
}

namespace
{
// Motion-compensated (and weighted) prediction; P_Skip straight into the picture.
uint32_t PredictInter(RuxH264SQLyrData* layer, RuxH264SliceContext* slice, RuxH264MbInfo* mb)
{
    // Motion compensation has to finish first, since weighting modifies its output in place.
    const uint32_t status = RuxMotionCompensateMB(layer, slice, mb);
    if (status != RUX_H264_STATUS_Success)
        return status;
    if (!layer->pps->weighted_pred_flag)
        return RUX_H264_STATUS_Success;
    RuxH264PredWeightTable table;
    RuxH264DecWeightTableOf(&slice->sliceHeader, &table);
    // The weighting must hit the buffer that motion compensation wrote: the picture itself for
    // P_Skip, the slice's prediction buffers for the others.
    if (mb->mbType == RUX_H264_MB_P_SKIP)
    {
        const RuxH264Picture* picture = layer->reconPic;
        RuxH264WeightMacroblock(&table, mb->refIdx, picture->lumaStart + mb->lumaOffset,
                                picture->lumaPitch, picture->chromaStart[0] + mb->chromaOffset,
                                picture->chromaStart[1] + mb->chromaOffset, picture->chromaPitch);
    }
    else
    {
        RuxH264WeightMacroblock(&table, mb->refIdx, slice->predY, 16, slice->predU, slice->predV,
                                8);
    }
    return RUX_H264_STATUS_Success;
}

// Describes a layer to the residual resampler. The value initialisation leaves chromaMarks and
// markLock empty; they are filled in only for a second, lower layer.
RuxH264ResReconData EntryOf(const RuxH264SQLyrData* layer)
{
    RuxH264ResReconData entry{};
    entry.coefImg = layer->levelPic;
    entry.resReconImg = layer->residualPic;
    entry.mbInfo = layer->mbs;
    entry.widthMbs = layer->mbWidth;
    entry.heightMbs = layer->mbHeight;
    return entry;
}
}  // namespace

// Adds the coefficients of quality layer y to those of x above it, limited to the blocks that lie
// under the slice's current macroblock. k is the number of dyadic steps from the current layer
// down to x: 0 covers all 16 luma blocks, 1 covers four and 2 covers one. Both layers need their
// level and residual pictures, and xMb's offsets serve for both because their resolution is the
// same.
uint32_t RuxAddQualityLayerCoefs(RuxH264SQLyrData* x, RuxH264SQLyrData* y,
                                 RuxH264SliceContext* slice, uint32_t mbIdx, uint32_t k)
{
    const RuxH264MbInfo* xMb = &x->mbs[mbIdx];
    const RuxH264MbInfo* yMb = &y->mbs[mbIdx];
    const RuxH264MbPlanes16 xl = AreaOf(x->levelPic, xMb), xr = AreaOf(x->residualPic, xMb);
    const RuxH264MbPlanes16 yl = AreaOf(y->levelPic, xMb), yr = AreaOf(y->residualPic, xMb);
    const uint32_t col0 = slice->mbX, row0 = slice->mbY;
    // For k = 2 and mbX = 6, x's macroblock 1 spans current columns 4 to 7. Here col = 3 and sx =
    // 1 select its right half, and the lowest bit of 6 then selects block column 2 * 1 + 0 = 2.
    const uint32_t col = k >= 2 ? col0 >> 1 : col0, row = k >= 2 ? row0 >> 1 : row0;
    const uint32_t sx = col & 1, sy = row & 1;

    // A block of y scaled into its residual picture, then x's scaled block plus y's.
    auto fold = [&](const int16_t* yLevels, int16_t* yCoefs, const int16_t* xLevels,
                    int16_t* xCoefs, uint32_t levelStride, uint32_t coefStride, uint32_t yQp,
                    uint32_t xQp)
    {
        // Both blocks are scaled from their levels with their own QPs before being added, because
        // levels quantised with different QPs cannot be summed directly. x's previous coefficients
        // are overwritten, so calling this again does not add y twice.
        Scale4(yLevels, levelStride, yCoefs, coefStride, yQp);
        Scale4(xLevels, levelStride, xCoefs, coefStride, xQp);
        AddBlock(yCoefs, coefStride, xCoefs, coefStride);
    };

    for (uint32_t c = 0; c < 2; ++c)
    {
        int16_t levelsY[4], levelsX[4], dY[4], dX[4], d[4], combined[4];
        // Chroma DC is combined apart from the other coefficients: each layer's four values go
        // through H2, are summed, and go through H2 once more.
        ReadChromaDc(yl, c, levelsY);
        ReadChromaDc(xl, c, levelsX);
        H2(levelsY, dY);
        H2(levelsX, dX);
        // These are the chroma bits of the coded block pattern. When x coded no chroma, y's DC
        // values are taken alone.
        const bool xChroma = (xMb->cbp & 0x30) != 0;
        for (uint32_t i = 0; i < 4; ++i)
            d[i] = xChroma ? static_cast<int16_t>(dX[i] + dY[i]) : dY[i];
        H2(d, combined);
        for (uint32_t blk = 0; blk < 4; ++blk)
        {
            // Same resolution: every chroma block of the macroblock is under the current one.
            if (k != 0 && blk != sx + 2 * sy)
                continue;
            fold(ChromaBlock(yl, c, blk), ChromaBlock(yr, c, blk), ChromaBlock(xl, c, blk),
                 ChromaBlock(xr, c, blk), xl.cStride, xr.cStride, yMb->qpC, xMb->qpC);
            // fold has just written a value scaled by the ordinary block rule into this position,
            // so the combined DC must be stored after it.
            ChromaBlock(xr, c, blk)[0] = combined[blk];
        }
    }
    for (uint32_t by = 0; by < 4; ++by)
        for (uint32_t bx = 0; bx < 4; ++bx)
        {
            // With k = 1 and an odd mbX and even mbY, sx = 1 and sy = 0, so only columns 2 and 3
            // of rows 0 and 1 are folded.
            bool covered = true;
            if (k == 1)
                covered = (bx >> 1) == sx && (by >> 1) == sy;
            else if (k >= 2)
                covered = bx == 2 * sx + (col0 & 1) && by == 2 * sy + (row0 & 1);
            if (!covered)
                continue;
            fold(LumaBlock(yl, bx, by), LumaBlock(yr, bx, by), LumaBlock(xl, bx, by),
                 LumaBlock(xr, bx, by), xl.yStride, xr.yStride, yMb->qpY, xMb->qpY);
        }
    return RUX_H264_STATUS_Success;
}

// Readies inter-layer prediction for a macroblock that carries its own syntax: it settles the QPs,
// exposes the base coefficients through ilp and adds the base levels where level prediction is on.
// The layer must have a base layer, which is dereferenced without a check. qpY and qpC remain the
// macroblock's own values even where mb is given the base's.
uint32_t RuxH264DecIlpPrepare(RuxH264DecIlpMb* ilp, RuxH264SQLyrData* layer,
                              RuxH264SliceContext* slice, RuxH264MbInfo* mb, uint32_t mbAddr,
                              const RuxH264MbResidualBuffers* buffers, uint32_t qpY, uint32_t qpC,
                              uint8_t singleLoop, bool reconstructed)
{
    RuxH264SQLyrData* base = layer->baseLayer;
    const bool tcoeff = layer->tcoeff_level_prediction_flag != 0;
    // Level prediction adds levels position by position, which has no meaning between layers of
    // different size.
    if (!base->mbs || (tcoeff && IsDyadic(layer)))
        return kRejected;
    const RuxH264MbInfo* baseMb = BaseMbOf(layer, slice, mbAddr);
    if (!baseMb)
    {
        // Outside the base layer (the inter-layer crop window of ITU-T H.264 Annex G) base mode
        // has nothing to take and residual prediction is inferred off.
        if (mb->base_mode_flag)
            return kRejected;
        mb->residualPrediction = 0;
        return RUX_H264_STATUS_Success;
    }
    const bool oneToOne = !IsDyadic(layer);
    const bool nothingCoded = slice->cbpY == 0 && slice->cbpC == 0;
    const bool predicted = mb->mbType > 99 ? mb->residualPrediction != 0 : mb->base_mode_flag != 0;
    // With nothing coded of its own, the macroblock's content is the base's, so it records the
    // base QPs. If the caller passes qpY = 30 and the base has 26, mb->qpY becomes 26 while
    // PredictLevels further down still gets 30 and 26.
    if (oneToOne && nothingCoded && predicted)
    {
        mb->qpY = baseMb->qpY;
        mb->qpC = baseMb->qpC;
        mb->qpCr = baseMb->qpCr;
    }
    const bool skip = mb->mbType == RUX_H264_MB_P_SKIP;
    // Coefficient and level prediction exclude each other: with the level flag set the base enters
    // through the levels, and adding its coefficients too would count it twice.
    const bool coefPrediction = oneToOne && mb->residualPrediction && !tcoeff && !skip;
    if ((coefPrediction || (tcoeff && !skip)) && !HasInterLayerPictures(base))
        return kRejected;
    if (coefPrediction)
    {
        ilp->baseCoefs = AreaOf(base->residualPic, mb);
        // The chroma DC values are copied out first because RebuildBaseCoefs overwrites those
        // positions with scaled levels.
        ReadChromaDc(ilp->baseCoefs, 0, ilp->residual.baseChromaDc[0]);
        ReadChromaDc(ilp->baseCoefs, 1, ilp->residual.baseChromaDc[1]);
        if (singleLoop)
            RebuildBaseCoefs(base, mb, baseMb);
        // This points into ilp itself, so ilp must stay alive and in place for as long as the
        // residual stage uses it.
        ilp->residual.baseCoefs = &ilp->baseCoefs;
    }
    if (skip || !reconstructed)
        return RUX_H264_STATUS_Success;
    // Only the topmost layer walks the chain, and only after RebuildBaseCoefs; in the other order
    // the rebuild would wipe out the sums the walk leaves in the base's residual picture.
    if (singleLoop && !layer->upperLayer && base->baseLayer)
        WalkQualityChain(layer, slice);
    if (tcoeff)
        PredictLevels(base, mb, slice, buffers->levels, qpY, qpC, baseMb->qpY, baseMb->qpC);
    return RUX_H264_STATUS_Success;
}

// Predicts an intra macroblock from the base layer's reconstructed samples, so the base picture
// must already be complete at this place. Every rejection comes before the prediction buffers are
// written.
uint32_t RuxH264DecIlpIntraPrediction(RuxH264SQLyrData* layer, RuxH264SliceContext* slice,
                                      uint32_t mbAddr)
{
    const RuxH264SQLyrData* base = layer->baseLayer;
    if (!base || !base->interLayerPic)
        return kRejected;
    if (!BaseMbOf(layer, slice, mbAddr))
        return kRejected;
    if (IsDyadic(layer))
    {
        if (!layer->upsampleIntraMb)
            return kRejected;
        layer->upsampleIntraMb(layer, base->interLayerPic, base->mbs, base->mbWidth, base->mbHeight,
                               slice, layer->constrained_intra_resampling_flag != 0);
        return RUX_H264_STATUS_Success;
    }
    // Same resolution: the base layer's samples at the same place are the prediction.
    const RuxH264MbInfo* baseMb = &base->mbs[mbAddr];
    // The index was bounds-checked by BaseMbOf above. Rows are copied one by one because the
    // picture has its own pitch while the prediction buffers are packed.
    const RuxH264Picture* picture = base->interLayerPic;
    const uint8_t* luma = picture->lumaStart + baseMb->lumaOffset;
    for (uint32_t r = 0; r < 16; ++r)
        std::memcpy(slice->predY + 16 * r, luma + r * picture->lumaPitch, 16);
    uint8_t* pred[2] = {slice->predU, slice->predV};
    for (uint32_t c = 0; c < 2; ++c)
    {
        const uint8_t* chroma = picture->chromaStart[c] + baseMb->chromaOffset;
        for (uint32_t r = 0; r < 8; ++r)
            std::memcpy(pred[c] + 8 * r, chroma + r * picture->chromaPitch, 8);
    }
    return RUX_H264_STATUS_Success;
}

// Adds the residual of the next lower resolution, upsampled, to the macroblock's residual samples.
// It has to run after the inverse transform and before Reconstruct. Success is also the answer
// when there is nothing to add, so it does not tell whether the residual changed.
uint32_t RuxH264DecIlpUpsampledResidual(RuxH264SQLyrData* layer, RuxH264SliceContext* slice,
                                        const RuxH264MbInfo* mb, uint8_t singleLoop,
                                        const RuxH264MbResidualBuffers* buffers)
{
    RuxH264SQLyrData* base = layer->baseLayer;
    if (!base || !mb->residualPrediction || mb->mbType == RUX_H264_MB_P_SKIP)
        return RUX_H264_STATUS_Success;
    const RuxH264SQLyrData* first = nullptr;
    const RuxH264SQLyrData* second = nullptr;
    bool accumulated = false, build = false, twoDyadicSteps = false;
    if (IsDyadic(layer))
    {
        // No base macroblock, no residual to predict from.
        if (!MbUnder(base, slice, 1))
            return RUX_H264_STATUS_Success;
        // first is the layer whose residual gets upsampled; second is a layer a further dyadic
        // step down, needed only if first predicted its own residual.
        first = base;
        const RuxH264SQLyrData* below = base->baseLayer;
        // The base is itself a quality layer on top of another. A further resolution below can
        // then be used only if the layer directly under the base is the dyadic one; a longer run
        // of quality layers is rejected.
        if (!IsDyadic(base) && base->DQId != 0)
        {
            if (below && below->baseLayer)
            {
                if (!IsDyadic(below))
                    return kRejected;
                second = below->baseLayer;
            }
            accumulated = singleLoop != 0;
            build = true;
        }
        else
        {
            // Here the base stands directly on a lower resolution or on nothing. Its residual is
            // rebuilt from coefficients only in single-loop decoding.
            second = below;
            build = singleLoop != 0;
            twoDyadicSteps = below && IsDyadic(base);
        }
    }
    else
    {
        // A quality layer gets an upsampled residual only through its base, so that base must be
        // dyadic and its macroblock must have used residual prediction. The pointer difference is
        // the macroblock index, hence mb must be an element of layer->mbs.
        if (!IsDyadic(base) || !base->mbs[mb - layer->mbs].residualPrediction)
            return RUX_H264_STATUS_Success;
        first = base->baseLayer;
        if (!first)
            return kRejected;
        // Later hits overwrite earlier ones, so second ends up below the lowest dyadic step of the
        // chain.
        for (const RuxH264SQLyrData* walk = first; walk->baseLayer; walk = walk->baseLayer)
            if (IsDyadic(walk))
                second = walk->baseLayer;
        accumulated = singleLoop != 0;
        build = true;
    }
    if (!HasInterLayerPictures(first) || (second && !HasInterLayerPictures(second)))
        return kRejected;
    RuxH264ResReconData entries[2] = {EntryOf(first), {}};
    RuxH264ResReconData* list[2] = {&entries[0], nullptr};
    // list[1] stays null unless this block fills it, which tells the resampler to use first alone.
    // A layer with a concealed picture skips the lower layer altogether.
    if (second && build && !layer->concealedPic)
    {
        // Where the base macroblock predicted its own residual, the residual it offers is its
        // accumulated one: its own plus the upsampled residual of the layer below it, which is
        // rebuilt here too. That layer's residual must then be its own alone: a third dyadic
        // step, or the quality layers below a quality base, are not rebuilt.
        const RuxH264MbInfo* t = MbUnder(first, slice, 1);
        if (!t)
            return kRejected;
        if (t->residualPrediction)
        {
            // second lies two halvings below the current layer: column 6 maps to column 1 there.
            const RuxH264MbInfo* t1 = MbUnder(second, slice, 2);
            if (!twoDyadicSteps || !t1 || t1->residualPrediction || !second->chromaMarks ||
                !second->markLock)
                return kRejected;
            entries[1] = EntryOf(second);
            entries[1].chromaMarks = second->chromaMarks;
            entries[1].markLock = second->markLock;
            list[1] = &entries[1];
        }
    }
    // False means no residual was produced, so the slice's buffers must not be added.
    if (!RuxResampleResidues1To2WithIdct_(layer, list, slice, accumulated, build,
                                          layer->concealedPic != 0))
        return RUX_H264_STATUS_Success;
    const RuxH264MbPlanes16& r = buffers->residual;
    // blResY is packed 16 values per row, so one block row is 64 values: bx = 2, by = 1 starts at
    // 72. The chroma buffers below have 8 per row, hence 32.
    for (uint32_t by = 0; by < 4; ++by)
        for (uint32_t bx = 0; bx < 4; ++bx)
            AddBlock(slice->blResY + 64 * by + 4 * bx, 16, LumaBlock(r, bx, by), r.yStride);
    const int16_t* upsampled[2] = {slice->blResU, slice->blResV};
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < 4; ++k)
            AddBlock(upsampled[c] + 32 * (k >> 1) + 4 * (k & 1), 8, ChromaBlock(r, c, k),
                     r.cStride);
    return RUX_H264_STATUS_Success;
}

// Flags the blocks whose final residual samples are non-zero, unlike mb->nonZero, which describes
// coefficients. It is called after the upsampled residual is added, so that contribution counts
// too.
void RuxH264DecIlpResidualNonZero(const RuxH264SliceContext* slice, RuxH264MbInfo* mb,
                                  const RuxH264MbPlanes16& residual)
{
    for (uint32_t by = 0; by < 4; ++by)
        for (uint32_t bx = 0; bx < 4; ++bx)
            mb->residualNonZero[4 * by + bx] =
                BlockNonZero(LumaBlock(residual, bx, by), residual.yStride) ? 1 : 0;
    // Source and destination are the same array here. In the remaining cases the flags stay in
    // raster order, one per 4x4 block.
    if (mb->transform8x8 && slice->activeCodecVersion > 2)
        RuxCoeffRasterToScanOrderConversion_8x8(mb->residualNonZero, mb->residualNonZero, false);
}

// Leaves the level and coefficient buffers in the form a higher layer expects. The luma DC is
// added to what is there, so a second call for the same macroblock would count it twice.
void RuxH264DecIlpKeepForUpper(const RuxH264SliceContext* slice,
                               const RuxH264MbResidualBuffers* buffers,
                               const int16_t chromaDc[2][4])
{
    const RuxH264MbPlanes16& levels = buffers->levels;
    for (uint32_t by = 0; by < 4; ++by)
        for (uint32_t bx = 0; bx < 4; ++bx)
        {
            int16_t* block = LumaBlock(levels, bx, by);
            block[0] = static_cast<int16_t>(block[0] + slice->dcIntraY[4 * by + bx]);
        }
    // The two chroma DC forms go to different places: the transformed values into the levels,
    // which RuxAddQualityLayerCoefs reads, and the untransformed ones into the coefficients, which
    // the next layer picks up through ReadChromaDc.
    const int16_t* transformed[2] = {slice->dcRecU, slice->dcRecV};
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < 4; ++k)
        {
            ChromaBlock(levels, c, k)[0] = transformed[c][k];
            ChromaBlock(buffers->coefs, c, k)[0] = chromaDc[c][k];
        }
}

uint32_t RuxDecodeBaseModeMB(RuxH264SQLyrData* layer, RuxH264SliceContext* slice, uint32_t mbAddr,
                             uint8_t singleLoop)
{
    RuxH264MbInfo* mb = &layer->mbs[mbAddr];
    // These locals keep the slice's QPs for scaling and level prediction even after mb's fields
    // are replaced by the base's below.
    const uint32_t qpY = slice->qp;
    const uint32_t qpC =
        RuxH264ChromaQpOf(static_cast<int32_t>(qpY), layer->pps->chroma_qp_index_offset);
    mb->qpY = static_cast<uint8_t>(qpY);
    mb->qpC = static_cast<uint8_t>(qpC);
    mb->qpCr = static_cast<uint8_t>(
        RuxH264ChromaQpOf(static_cast<int32_t>(qpY), layer->pps->second_chroma_qp_index_offset));
    mb->coded = 0;

    RuxH264SQLyrData* base = layer->baseLayer;
    // This relies on the order of the macroblock type values: everything above I_BL is treated as
    // inter.
    const bool inter = mb->mbType > RUX_H264_MB_I_BL;
    if (!base || !base->mbs)
        return kRejected;
    if (layer->tcoeff_level_prediction_flag && (IsDyadic(layer) || !inter))
        return kRejected;
    // With a layer above, this one must store its levels and coefficients, so it needs somewhere
    // to put them.
    if (layer->upperLayer && !HasInterLayerPictures(layer))
        return kRejected;
    // A macroblock beyond the base layer cannot be rebuilt from it.
    const RuxH264MbInfo* baseMb = BaseMbOf(layer, slice, mbAddr);
    if (!baseMb)
        return kRejected;

    RuxH264MbResidualBuffers b;
    RuxH264DecResidualBuffers(layer, slice, mb, &b);
    if (layer->upperLayer)
        ClearKeptArea(layer, mb);

    const uint32_t baseQpY = baseMb->qpY, baseQpC = baseMb->qpC;
    const bool oneToOne = !IsDyadic(layer);
    if (oneToOne)
    {
        mb->qpY = baseMb->qpY;
        mb->qpC = baseMb->qpC;
        mb->qpCr = baseMb->qpCr;
    }
    // Stays zero unless coefficients are predicted, and is then what an upper layer finds as this
    // macroblock's chroma DC.
    int16_t carriedDc[2][4] = {};
    const bool coefPrediction =
        oneToOne && mb->residualPrediction && !layer->tcoeff_level_prediction_flag;
    if ((coefPrediction || layer->tcoeff_level_prediction_flag) && !HasInterLayerPictures(base))
        return kRejected;
    if (coefPrediction)
    {
        const RuxH264MbPlanes16 baseCoefs = AreaOf(base->residualPic, mb);
        // As in RuxH264DecIlpPrepare, the DC values have to be read before the rebuild replaces
        // them.
        ReadChromaDc(baseCoefs, 0, carriedDc[0]);
        ReadChromaDc(baseCoefs, 1, carriedDc[1]);
        if (singleLoop)
            RebuildBaseCoefs(base, mb, baseMb);
    }

    // In single-loop decoding an inter macroblock below the top layer is only kept for the layers
    // above. Intra ones are still reconstructed, because an upper layer predicts from their
    // samples.
    const bool reconstructed = !(singleLoop && layer->upperLayer && inter);
    if (reconstructed)
    {
        if (singleLoop && !layer->upperLayer && base->baseLayer)
            WalkQualityChain(layer, slice);
        if (layer->tcoeff_level_prediction_flag)
            PredictLevels(base, mb, slice, b.levels, qpY, qpC, baseQpY, baseQpC);
        ScaleOwnLuma(slice, mb, b, qpY);
        if (coefPrediction)
        {
            H2(carriedDc[0], slice->dcRecU);
            H2(carriedDc[1], slice->dcRecV);
            const RuxH264MbPlanes16 baseCoefs = AreaOf(base->residualPic, mb);
            for (uint32_t by = 0; by < 4; ++by)
                for (uint32_t bx = 0; bx < 4; ++bx)
                    AddBlock(LumaBlock(baseCoefs, bx, by), baseCoefs.yStride,
                             LumaBlock(b.coefs, bx, by), b.coefs.yStride);
            for (uint32_t c = 0; c < 2; ++c)
                for (uint32_t k = 0; k < 4; ++k)
                    AddBlock(ChromaBlock(baseCoefs, c, k), baseCoefs.cStride,
                             ChromaBlock(b.coefs, c, k), b.coefs.cStride);
            // The flags must describe the sum of own and base coefficients, so they are taken
            // after the additions and ahead of the transform.
            if (inter)
                RuxH264DecIlpNonZero(mb, b.coefs);
            // The summed coefficients become residual samples as for a coded macroblock without
            // coefficients of its own; added to the prediction as they stand they would be noise.
            RuxH264DecTransformSummed(slice, &b);
        }
        uint32_t status = RUX_H264_STATUS_Success;
        if (!inter)
        {
            // A failed prediction returns before Reconstruct, so the picture is not written from
            // buffers that were never filled.
            status = RuxH264DecIlpIntraPrediction(layer, slice, mbAddr);
            if (status != RUX_H264_STATUS_Success)
                return status;
            Reconstruct(layer, slice, mb, b.residual);
        }
        else
        {
            if (!IsPLike(slice->sliceHeader.slice_type))
                return RUX_H264_STATUS_UnsupportedMbMode;
            status = PredictInter(layer, slice, mb);
            if (status != RUX_H264_STATUS_Success)
                return status;
            // P_Skip was predicted straight into the picture and has no residual; running
            // Reconstruct would overwrite it with whatever the prediction buffers last held.
            if (mb->mbType != RUX_H264_MB_P_SKIP)
            {
                status = RuxH264DecIlpUpsampledResidual(layer, slice, mb, singleLoop, &b);
                if (status != RUX_H264_STATUS_Success)
                    return status;
                Reconstruct(layer, slice, mb, b.residual);
            }
            RuxH264DecIlpResidualNonZero(slice, mb, b.residual);
        }
    }
    // Runs for macroblocks that were not reconstructed as well, since an upper layer reads them
    // too. It comes last because it adds the luma DC into the levels, which ScaleOwnLuma would
    // otherwise scale along with them.
    if (layer->upperLayer)
        RuxH264DecIlpKeepForUpper(slice, &b, carriedDc);
    return RUX_H264_STATUS_Success;
}
