// The portable residual kernels, written step by step with the standard's names; the SSE2 forms
// must give the same bytes.
#include "RuxH264EncTransQuant.h"

#include "RuxH264EncTransQuantShared.h"
#include "RuxH264TransQuant.h"

namespace
{
// The result lies in -255..255, so the narrowing to 16 bits loses nothing.
int16_t Diff(uint8_t a, uint8_t b)
{
    return static_cast<int16_t>(a - b);
}

// Splits one 8x8 chroma component into four 4x4 blocks in raster order, each stored as 16
// consecutive values. The prediction and the base residual are packed 8 to a row, while the source
// has its own stride. A null baseResidual means nothing more is subtracted.
void ChromaResidual(const uint8_t* source, uint32_t stride, const uint8_t* pred,
                    const int16_t* baseResidual, int16_t (*coef)[16], int16_t dc[4])
{
    for (int k = 0; k < 4; ++k)
    {
        // Top-left sample of block k: k = 1 gives (4, 0), k = 2 gives (0, 4).
        const int x = 4 * (k % 2), y = 4 * (k / 2);
        int16_t sum = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
            {
                // For k = 1, i = 2, j = 3 the prediction index is 2 * 8 + 4 + 3 = 23.
                int16_t r = Diff(source[(y + i) * stride + x + j], pred[(y + i) * 8 + x + j]);
                if (baseResidual)
                    r = static_cast<int16_t>(r - baseResidual[(y + i) * 8 + x + j]);
                // Rows become 4 apart here, which is why the chroma transforms pass a stride of 4
                // where luma passes 8.
                coef[k][i * 4 + j] = r;
                sum = static_cast<int16_t>(sum + r);
            }
        // The plain sum equals the (0, 0) output of the 4x4 forward core transform, whose first
        // basis row is all ones. Taking it here keeps the DC apart for the 2x2 transform before
        // the block is overwritten in place.
        dc[k] = sum;
    }
}

// Adds a residual to its prediction over a size x size square and clips to the sample range, so
// 250 + 10 is stored as 255. Strides count elements of each array, which lets the same loop serve
// packed predictions and picture planes.
void Reconstruct(const uint8_t* pred, uint32_t predStride, const int16_t* residual,
                 uint32_t residualStride, uint8_t* recon, uint32_t reconStride, int size)
{
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < size; ++j)
            recon[i * reconStride + j] = RuxH264ClipSample(
                static_cast<int16_t>(pred[i * predStride + j] + residual[i * residualStride + j]));
}
}  // namespace

// Leaves luma grouped by 8x8 quadrant, the layout that RuxTransQuantMb_ transforms in place with
// either transform size.
void RuxCalculateResiduesInter_(const RuxH264EncMbPlanes<const uint8_t>& source,
                                RuxH264SliceContext* slice, bool subtractBaseResidual)
{
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            int16_t r = Diff(source.y[y * source.lumaStride + x], slice->predY[y * 16 + x]);
            if (subtractBaseResidual)
                r = static_cast<int16_t>(r - slice->blResY[y * 16 + x]);
            // Quadrant first, then the place inside it: x = 10, y = 12 goes to coefY[1 + 2 * 1],
            // index 4 * 8 + 2 = 34.
            slice->coefY[x / 8 + 2 * (y / 8)][(y % 8) * 8 + x % 8] = r;
        }
    // Passing null switches the subtraction off inside ChromaResidual, so luma and chroma follow
    // the same flag. The DC sums then include the base residual exactly when the blocks do.
    ChromaResidual(source.u, source.chromaStride, slice->predU,
                   subtractBaseResidual ? slice->blResU : nullptr, slice->coefU, slice->dcU);
    ChromaResidual(source.v, source.chromaStride, slice->predV,
                   subtractBaseResidual ? slice->blResV : nullptr, slice->coefV, slice->dcV);
}

// Residuals are replaced by levels in the same arrays, so RuxCalculateResiduesInter_ must run
// again before a second trial. The pattern built here is provisional: RuxH264FinishTransQuantMb
// settles cbpY and cbpC at the end.
void RuxTransQuantMb_(RuxH264SliceContext* slice, uint32_t qp, uint32_t qpc, uint32_t intra,
                      const uint8_t* transform8x8, uint8_t costRule)
{
    // The loop below just sets bits, so the pattern of the previous macroblock has to be cleared
    // first.
    slice->cbpY = 0;
    for (uint32_t k = 0; k < 4; ++k)
    {
        // Tested against zero and nothing more; one non-zero level anywhere in the quadrant is
        // enough to mark it.
        uint32_t count = 0;
        if (*transform8x8)
        {
            RuxH264Forward8x8(slice->coefY[k], 8);
            count = RuxH264Quant8x8(slice->coefY[k], 8, qp, intra);
        }
        else
            for (uint32_t b = 0; b < 4; ++b)
            {
                int16_t* block = slice->coefY[k] + RuxH264QuadrantOffset(b);
                RuxH264Forward4x4(block, 8);
                // The low five bits of the result are the number of non-zero levels. The bits
                // above them carry the DC flag, which must not be added into the count.
                count += RuxH264Quant4x4(block, 8, qp, intra) & 0x1f;
            }
        if (count)
            slice->cbpY = static_cast<uint8_t>(slice->cbpY | (1u << k));
    }
    RuxH264ChromaFlags flags{};
    int16_t(*chroma[2])[16] = {slice->coefU, slice->coefV};
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < 4; ++b)
        {
            RuxH264Forward4x4(chroma[c][b], 4);
            const uint32_t d = RuxH264Quant4x4(chroma[c][b], 4, qpc, intra);
            // Compares the number of non-zero levels with the flag for the one at (0, 0). A result
            // of 0x81 is one level and it is the DC, so 1 == 1 and there is no AC; 0x82 gives 2 !=
            // 1 and sets the flag. The DC has to be left out because it is coded from dcU and dcV.
            flags.hasAc[c] = flags.hasAc[c] || (d & 0x1f) != (d >> 7);
        }
    for (int16_t* dc : {slice->dcU, slice->dcV})
    {
        RuxH264ForwardChromaDc(dc);
        // The quantiser call stands on the left of the || on purpose: with the operands swapped, a
        // non-zero Cb DC would short-circuit and leave the Cr DC unquantised.
        flags.hasDc = (RuxH264QuantDc(dc, 4, qpc, intra) & 0x1f) != 0 || flags.hasDc;
    }
    // Has to follow both luma and chroma, since it may drop levels from either and derives cbpC
    // from the collected flags.
    RuxH264FinishTransQuantMb(slice, qp, intra, costRule, flags);
}

// The levels in the slice context are read and left as they are. For each block the order is
// dequantise, put in the separately decoded DC for chroma, then inverse transform; samples are
// built once the whole residual is complete.
void RuxDequantReconInter_(const RuxH264EncMbPlanes<int16_t>& coef,
                           const RuxH264EncMbPlanes<int16_t>& residual,
                           const RuxH264EncMbPlanes<uint8_t>& recon, RuxH264SliceContext* slice,
                           uint32_t qp, uint32_t qpc, bool transform8x8, bool residualPrediction)
{
    const uint32_t cs = coef.lumaStride, rs = residual.lumaStride;
    if (transform8x8)
        for (uint32_t b = 0; b < 4; ++b)
        {
            const uint32_t x = 8 * (b % 2), y = 8 * (b / 2);
            // The coefficients go to the coef plane and the inverse transform reads them from
            // there, so this step must finish before the next one.
            RuxH264Dequant8x8(slice->coefY[b], 8, coef.y + y * cs + x, cs, qp);
            RuxH264Inverse8x8(coef.y + y * cs + x, cs, residual.y + y * rs + x, rs);
        }
    else
        for (uint32_t k = 0; k < 16; ++k)
        {
            // k runs in coding order: k >> 2 is the quadrant and k & 3 the block within it. Block
            // 6 is therefore block 2 of quadrant 1, at x = 8, y = 4.
            const uint32_t x = RuxH264Block4x4X(k), y = RuxH264Block4x4Y(k);
            const int16_t* levels = slice->coefY[k >> 2] + RuxH264QuadrantOffset(k & 3);
            RuxH264Dequant4x4(levels, 8, coef.y + y * cs + x, cs, qp);
            slice->invTransform4x4(coef.y + y * cs + x, static_cast<int32_t>(cs),
                                   residual.y + y * rs + x, static_cast<int32_t>(rs));
        }
    // Dequantised DC values before the 2x2 transform, one row for each component. They are held
    // back until the samples are done, while dcRecU and dcRecV supply the inverse transforms.
    int16_t c[2][4];
    RuxH264DequantChromaDc(slice->dcU, c[0], slice->dcRecU, qpc);
    RuxH264DequantChromaDc(slice->dcV, c[1], slice->dcRecV, qpc);
    const uint32_t ccs = coef.chromaStride, crs = residual.chromaStride;
    for (uint32_t k = 0; k < 4; ++k)
    {
        const uint32_t x = 4 * (k % 2), y = 4 * (k / 2);
        int16_t* coefPlanes[2] = {coef.u + y * ccs + x, coef.v + y * ccs + x};
        int16_t* resPlanes[2] = {residual.u + y * crs + x, residual.v + y * crs + x};
        const int16_t(*levels[2])[16] = {slice->coefU, slice->coefV};
        const int16_t* f[2] = {slice->dcRecU, slice->dcRecV};
        for (int p = 0; p < 2; ++p)
        {
            RuxH264Dequant4x4(levels[p][k], 4, coefPlanes[p], ccs, qpc);
            // The dequantiser has just written position (0, 0) from the block's own level. The
            // reconstructed DC must replace it after that call and before the inverse transform,
            // or the block would get the wrong mean.
            coefPlanes[p][0] = f[p][k];
            slice->invTransform4x4(coefPlanes[p], static_cast<int32_t>(ccs), resPlanes[p],
                                   static_cast<int32_t>(crs));
        }
    }
    // Must precede the clipping below, because the samples are prediction plus both residuals.
    if (residualPrediction)
        RuxH264AddBaseResidual(residual, slice);
    Reconstruct(slice->predY, 16, residual.y, rs, recon.y, recon.lumaStride, 16);
    Reconstruct(slice->predU, 8, residual.u, crs, recon.u, recon.chromaStride, 8);
    Reconstruct(slice->predV, 8, residual.v, crs, recon.v, recon.chromaStride, 8);
    // Comes last because coef and residual may be the same planes: written earlier, these values
    // would overwrite the residual at each chroma block's corner before the samples were formed.
    RuxH264StoreChromaDc(coef, c);
}

void RuxTransQuantReconMb_(const RuxH264EncMbPlanes<const uint8_t>& source,
                           const RuxH264EncMbPlanes<int16_t>& coef,
                           const RuxH264EncMbPlanes<int16_t>& residual,
                           const RuxH264EncMbPlanes<uint8_t>& recon, RuxH264SliceContext* slice,
                           uint32_t qp, uint32_t qpc, uint32_t intra, const uint8_t* transform8x8,
                           uint8_t costRule, uint8_t reconstruct)
{
    // The false here and the one given to the reconstruction belong together. A base residual
    // subtracted on one side and not added on the other would shift the samples by that amount.
    RuxCalculateResiduesInter_(source, slice, false);
    RuxTransQuantMb_(slice, qp, qpc, intra, transform8x8, costRule);
    // The transform size is read through the pointer again, so the value must still be the one the
    // levels were made with.
    if (reconstruct)
        RuxDequantReconInter_(coef, residual, recon, slice, qp, qpc, *transform8x8 != 0, false);
}

// ---- Intra ----

void RuxTransQuantReconIntra4x4_(const uint8_t* source, uint32_t sourceStride, int16_t* residual,
                                 uint32_t residualStride, uint8_t* recon, uint32_t reconStride,
                                 RuxH264SliceContext* slice, uint32_t qp, uint32_t k)
{
    // The levels of block k sit inside an 8x8 quadrant, hence the row step of 8, while its
    // prediction is packed 4 to a row. Block 9 is block 1 of quadrant 2.
    int16_t* block = slice->coefIntraY[k >> 2] + RuxH264QuadrantOffset(k & 3);
    const uint8_t* pred = slice->predIntra4x4[k];
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            block[i * 8 + j] = Diff(source[i * sourceStride + j], pred[i * 4 + j]);
    RuxH264Forward4x4(block, 8);
    // The DC counts like the other levels here, so the count alone decides. Bits accumulate over
    // the 16 calls, and the caller has to zero cbpIntraY before the first one.
    if (RuxH264Quant4x4(block, 8, qp, 1) & 0x1f)
        slice->cbpIntraY = static_cast<uint8_t>(slice->cbpIntraY | (1u << (k >> 2)));
    // The residual plane first holds the coefficients and is then inverse transformed in place, so
    // no separate coefficient plane is needed.
    RuxH264Dequant4x4(block, 8, residual, residualStride, qp);
    slice->invTransform4x4(residual, static_cast<int32_t>(residualStride), residual,
                           static_cast<int32_t>(residualStride));
    // The samples are finished block by block because later intra 4x4 blocks may be predicted from
    // them.
    Reconstruct(pred, 4, residual, residualStride, recon, reconStride, 4);
}

void RuxTransQuantReconIntra16x16_(const uint8_t* source, uint32_t sourceStride, int16_t* residual,
                                   uint32_t residualStride, uint8_t* recon, uint32_t reconStride,
                                   RuxH264SliceContext* slice, uint32_t qp)
{
    // Residuals and block sums come first for the whole macroblock. The sums are the DC inputs and
    // must be taken before the 4x4 transforms below overwrite the residual.
    for (uint32_t q = 0; q < 4; ++q)
    {
        const uint32_t x0 = 8 * (q % 2), y0 = 8 * (q / 2);
        for (uint32_t i = 0; i < 8; ++i)
            for (uint32_t j = 0; j < 8; ++j)
                slice->coefIntraY[q][i * 8 + j] = Diff(source[(y0 + i) * sourceStride + x0 + j],
                                                       slice->predIntraY[(y0 + i) * 16 + x0 + j]);
        for (uint32_t b = 0; b < 4; ++b)
        {
            const int16_t* block = slice->coefIntraY[q] + RuxH264QuadrantOffset(b);
            int16_t sum = 0;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) sum = static_cast<int16_t>(sum + block[i * 8 + j]);
            // Blocks are visited in coding order but the DC array is indexed through
            // RuxH264BlockRaster. The reconstruction below reads dcRecY through the same map, and
            // the two must stay in step.
            slice->dcIntraY[RuxH264BlockRaster(q * 4 + b)] = sum;
        }
    }
    slice->cbpIntraY = 0;
    for (uint32_t k = 0; k < 16; ++k)
    {
        int16_t* block = slice->coefIntraY[k >> 2] + RuxH264QuadrantOffset(k & 3);
        RuxH264Forward4x4(block, 8);
        const uint32_t d = RuxH264Quant4x4(block, 8, qp, 1);
        // Luma AC is signalled for the whole macroblock, so one AC level in a single block sets
        // all four bits. A block whose only level is at (0, 0) does not count, because the DC
        // levels are coded from dcIntraY.
        if ((d & 0x1f) != (d >> 7))
            slice->cbpIntraY = 15;
    }
    RuxH264ForwardLumaDc(slice->dcIntraY);
    // The count is ignored since DC levels have no part in cbpIntraY. dcIntraY holds levels from
    // here on, which the next call expands into dcRecY.
    RuxH264QuantDc(slice->dcIntraY, 16, qp, 1);
    RuxH264DequantLumaDc(slice->dcIntraY, slice->dcRecY, qp);
    for (uint32_t k = 0; k < 16; ++k)
    {
        const uint32_t x = RuxH264Block4x4X(k), y = RuxH264Block4x4Y(k);
        int16_t* res = residual + y * residualStride + x;
        RuxH264Dequant4x4(slice->coefIntraY[k >> 2] + RuxH264QuadrantOffset(k & 3), 8, res,
                          residualStride, qp);
        // Overrides what the dequantiser put at (0, 0); the inverse transform then spreads this DC
        // over the block.
        res[0] = slice->dcRecY[RuxH264BlockRaster(k)];
        slice->invTransform4x4(res, static_cast<int32_t>(residualStride), res,
                               static_cast<int32_t>(residualStride));
        Reconstruct(slice->predIntraY + y * 16 + x, 16, res, residualStride,
                    recon + y * reconStride + x, reconStride, 4);
    }
}

void RuxTransQuantReconIntraChroma_(const uint8_t* sourceU, const uint8_t* sourceV,
                                    uint32_t sourceStride, int16_t* residualU, int16_t* residualV,
                                    uint32_t residualStride, uint8_t* reconU, uint8_t* reconV,
                                    uint32_t reconStride, RuxH264SliceContext* slice, uint32_t qpc)
{
    // Index 0 is Cb and 1 is Cr in each of these tables, so one loop body serves both components.
    const uint8_t* source[2] = {sourceU, sourceV};
    const uint8_t* pred[2] = {slice->predIntraU, slice->predIntraV};
    int16_t(*coef[2])[16] = {slice->coefIntraU, slice->coefIntraV};
    int16_t* dc[2] = {slice->dcIntraU, slice->dcIntraV};
    int16_t* res[2] = {residualU, residualV};
    uint8_t* rec[2] = {reconU, reconV};
    for (int p = 0; p < 2; ++p)
    {
        // Yields the DC sums as well, so it has to come before the in-place forward transforms.
        ChromaResidual(source[p], sourceStride, pred[p], nullptr, coef[p], dc[p]);
        for (int b = 0; b < 4; ++b) RuxH264Forward4x4(coef[p][b], 4);
        RuxH264ForwardChromaDc(dc[p]);
    }
    slice->cbpIntraC = 0;
    for (int b = 0; b < 4; ++b)
        for (int p = 0; p < 2; ++p)
        {
            const uint32_t d = RuxH264Quant4x4(coef[p][b], 4, qpc, 1);
            // AC in either component gives 2, which covers DC too. This pass must finish before
            // the DC pass, which raises the value just when it is still 0.
            if ((d & 0x1f) != (d >> 7))
                slice->cbpIntraC = 2;
        }
    // The quantiser is the left operand, so both DC arrays become levels even when cbpIntraC is
    // already 2.
    for (int p = 0; p < 2; ++p)
        if ((RuxH264QuantDc(dc[p], 4, qpc, 1) & 0x1f) && slice->cbpIntraC == 0)
            slice->cbpIntraC = 1;
    // c is scratch, overwritten by the second component; the reconstruction needs just the values
    // in f.
    int16_t c[4], f[2][4];
    for (int p = 0; p < 2; ++p) RuxH264DequantChromaDc(dc[p], c, f[p], qpc);
    for (uint32_t b = 0; b < 4; ++b)
        for (int p = 0; p < 2; ++p)
        {
            const uint32_t x = 4 * (b % 2), y = 4 * (b / 2);
            int16_t* block = res[p] + y * residualStride + x;
            RuxH264Dequant4x4(coef[p][b], 4, block, residualStride, qpc);
            // Same replacement as in the inter path: after the dequantiser, before the in-place
            // inverse transform.
            block[0] = f[p][b];
            slice->invTransform4x4(block, static_cast<int32_t>(residualStride), block,
                                   static_cast<int32_t>(residualStride));
            Reconstruct(pred[p] + y * 8 + x, 8, block, residualStride, rec[p] + y * reconStride + x,
                        reconStride, 4);
        }
}

// ---- Transform-size choice ----

double RuxCalculateTransformSizeCost_(const RuxH264SliceContext* slice, uint32_t transform8x8,
                                      double lambda, const uint8_t* source, uint32_t sourceStride,
                                      const uint8_t* recon, uint32_t reconStride)
{
    // The block grouping of D follows the transform; its total does not depend on it.
    (void)transform8x8;
    // At most 256 * 255 = 65280, far within 32 bits.
    uint32_t distortion = 0;
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
        {
            const int d = source[y * sourceStride + x] - recon[y * reconStride + x];
            distortion += static_cast<uint32_t>(d < 0 ? -d : d);
        }
    // The bit estimate reads cbpY and coefY, so call this after coding one transform size and
    // before the next trial overwrites them. The lower result is the cheaper choice.
    return lambda * RuxH264TransformSizeBits(slice) + distortion;
}
