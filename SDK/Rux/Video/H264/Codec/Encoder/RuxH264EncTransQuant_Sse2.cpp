// The inter residual kernels and the transform-size cost with SSE2: whole rows in eight 16-bit
// lanes, two 4x4 blocks per pass, unrolled per block. The cost rule, the chroma DC steps and the
// level statistics stay scalar, shared with the portable forms.
#include "../Common/internal/RuxH264Sse2Ops.h"
#include "RuxH264EncTransQuant.h"
#include "RuxH264EncTransQuantShared.h"

using namespace rux_h264_sse2;

namespace
{
// Chroma residual of one component into four 4x4 blocks, with the blocks' sums.
void ChromaResidual(const uint8_t* source, uint32_t stride, const uint8_t* pred,
                    const int16_t* baseResidual, int16_t (*coef)[16], int16_t dc[4])
{
    // One row of eight samples crosses two neighbouring 4x4 blocks, so each difference register is
    // split between block k and block k + 1.
    for (int y = 0; y < 8; ++y)
    {
        __m128i r = _mm_sub_epi16(Widen8(source + y * stride), Widen8(pred + y * 8));
        if (baseResidual)
            r = _mm_sub_epi16(r, Load(baseResidual + y * 8));
        // Row 5 gives k = 2, so its halves go to row 1 of blocks 2 and 3.
        const int k = 2 * (y / 4);
        StorePair(coef[k] + (y % 4) * 4, coef[k + 1] + (y % 4) * 4, r);
    }
    // Summed from the stored blocks, after the base residual has been taken off, with the same
    // 16-bit wrapping as the portable form.
    for (int k = 0; k < 4; ++k)
    {
        int16_t sum = 0;
        for (int16_t r : coef[k]) sum = static_cast<int16_t>(sum + r);
        dc[k] = sum;
    }
}

// Forward transform and quantisation of one component's four blocks, two at a time; true when a
// level off (0, 0) is non-zero.
bool TransQuantChroma(int16_t (*coef)[16], uint32_t qpc, const Quantiser& q)
{
    bool hasAc = false;
    for (int k = 0; k < 4; k += 2)
    {
        __m128i r[4];
        // Row i of both blocks shares a register, which lets one pass transform and quantise the
        // pair.
        for (int i = 0; i < 4; ++i) r[i] = LoadPair(coef[k] + 4 * i, coef[k + 1] + 4 * i);
        ForwardPair(r);
        const PairLevels levels = QuantisePair(r, qpc, q);
        // The levels are already in r at this point, so the short circuit skips a test and no
        // quantisation. The (0, 0) levels are left out because the DC is coded from dcU and dcV.
        hasAc = hasAc || AnyNonZero(levels.acOnly);
        for (int i = 0; i < 4; ++i) StorePair(coef[k] + 4 * i, coef[k + 1] + 4 * i, r[i]);
    }
    return hasAc;
}

// Works in steps of eight samples, so size must be a multiple of 8; the callers pass 16 for luma
// and 8 for chroma.
void ReconstructPlane(const uint8_t* pred, uint32_t predStride, const int16_t* residual,
                      uint32_t residualStride, uint8_t* recon, uint32_t reconStride, int size)
{
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < size; j += 8)
            Reconstruct8(pred + i * predStride + j, Load(residual + i * residualStride + j),
                         recon + i * reconStride + j);
}
}  // namespace

void RuxCalculateResiduesInterSse2_(const RuxH264EncMbPlanes<const uint8_t>& source,
                                    RuxH264SliceContext* slice, bool subtractBaseResidual)
{
    for (int y = 0; y < 16; ++y)
        for (int half = 0; half < 2; ++half)
        {
            __m128i r = _mm_sub_epi16(Widen8(source.y + y * source.lumaStride + 8 * half),
                                      Widen8(slice->predY + y * 16 + 8 * half));
            if (subtractBaseResidual)
                r = _mm_sub_epi16(r, Load(slice->blResY + y * 16 + 8 * half));
            // Each half row is one row of a quadrant: y = 9 with half = 1 goes to coefY[3] at
            // offset 8.
            Store(slice->coefY[half + 2 * (y / 8)] + (y % 8) * 8, r);
        }
    ChromaResidual(source.u, source.chromaStride, slice->predU,
                   subtractBaseResidual ? slice->blResU : nullptr, slice->coefU, slice->dcU);
    ChromaResidual(source.v, source.chromaStride, slice->predV,
                   subtractBaseResidual ? slice->blResV : nullptr, slice->coefV, slice->dcV);
}

void RuxTransQuantMbSse2_(RuxH264SliceContext* slice, uint32_t qp, uint32_t qpc, uint32_t intra,
                          const uint8_t* transform8x8, uint8_t costRule)
{
    // Both branches below only OR bits in, so the old pattern must go first.
    slice->cbpY = 0;
    if (*transform8x8)
    {
        const Quantiser q = QuantiserOf(RUX_H264_QUANT_8X8, qp, intra);
        // The multipliers repeat every six QP steps, so QP 28 uses row 4; the parts that depend on
        // the full QP and on intra are in q.
        const auto& mf = kRuxH264Mf8[qp % 6];
        for (uint32_t k = 0; k < 4; ++k)
        {
            __m128i r[8];
            for (int i = 0; i < 8; ++i) r[i] = Load(slice->coefY[k] + 8 * i);
            Forward8x8(r);
            __m128i any = _mm_setzero_si128();
            for (int i = 0; i < 8; ++i)
            {
                r[i] = Quantise(r[i], MultipliersOf8x8(mf.data() + 8 * i), q);
                // ORing the eight rows gives zero exactly when the quadrant has no level left,
                // which replaces the count of the portable form.
                any = _mm_or_si128(any, r[i]);
                Store(slice->coefY[k] + 8 * i, r[i]);
            }
            if (AnyNonZero(any))
                slice->cbpY = static_cast<uint8_t>(slice->cbpY | (1u << k));
        }
    }
    else
    {
        const Quantiser q = QuantiserOf(RUX_H264_QUANT_4X4, qp, intra);
        // One call transforms and quantises the four 4x4 blocks of a quadrant in place and reports
        // whether a level survived.
        for (uint32_t k = 0; k < 4; ++k)
            if (ForwardQuantise4x4Quad(slice->coefY[k], qp, q))
                slice->cbpY = static_cast<uint8_t>(slice->cbpY | (1u << k));
    }
    // Both chroma components use the same QP and rounding, so one quantiser serves the two calls
    // below.
    const Quantiser qc = QuantiserOf(RUX_H264_QUANT_4X4, qpc, intra);
    RuxH264ChromaFlags flags{};
    flags.hasAc[0] = TransQuantChroma(slice->coefU, qpc, qc);
    flags.hasAc[1] = TransQuantChroma(slice->coefV, qpc, qc);
    for (int16_t* dc : {slice->dcU, slice->dcV})
    {
        RuxH264ForwardChromaDc(dc);
        // As in the portable form, the call must stay left of the || so that the second DC array
        // is quantised whatever the first one gave.
        flags.hasDc = (RuxH264QuantDc(dc, 4, qpc, intra) & 0x1f) != 0 || flags.hasDc;
    }
    RuxH264FinishTransQuantMb(slice, qp, intra, costRule, flags);
}

void RuxDequantReconInterSse2_(const RuxH264EncMbPlanes<int16_t>& coef,
                               const RuxH264EncMbPlanes<int16_t>& residual,
                               const RuxH264EncMbPlanes<uint8_t>& recon, RuxH264SliceContext* slice,
                               uint32_t qp, uint32_t qpc, bool transform8x8,
                               bool residualPrediction)
{
    const uint32_t cs = coef.lumaStride, rs = residual.lumaStride;
    if (transform8x8)
    {
        __m128i d8[8];
        // The scaling rows depend on the QP alone and are built once for the four quadrants.
        for (uint32_t i = 0; i < 8; ++i) d8[i] = D8Row(qp, i);
        for (uint32_t b = 0; b < 4; ++b)
        {
            const uint32_t x = 8 * (b % 2), y = 8 * (b / 2);
            __m128i r[8];
            for (uint32_t i = 0; i < 8; ++i)
            {
                r[i] = Dequant8(Load(slice->coefY[b] + 8 * i), d8[i]);
                // The coefficients are saved before Inverse8x8 overwrites the registers. The
                // residual rows are stored later, so they win when coef and residual are the same
                // plane.
                Store(coef.y + (y + i) * cs + x, r[i]);
            }
            Inverse8x8(r);
            for (uint32_t i = 0; i < 8; ++i) Store(residual.y + (y + i) * rs + x, r[i]);
        }
    }
    else
    {
        // Two rows are enough because the 4x4 scaling pattern repeats every second row: rows 0 and
        // 2 use the first, rows 1 and 3 the second.
        const __m128i d4[2] = {D4PairRow(qp, 0), D4PairRow(qp, 1)};
        // Blocks 2j and 2j + 1 of the coding order lie side by side: one pass dequantises both.
        for (uint32_t k = 0; k < 16; k += 2)
        {
            const uint32_t x = RuxH264Block4x4X(k), y = RuxH264Block4x4Y(k);
            // k is even, so k & 3 is 0 or 2, the left block of a pair, and each eight-lane load
            // also covers block k + 1.
            const int16_t* levels = slice->coefY[k >> 2] + RuxH264QuadrantOffset(k & 3);
            for (uint32_t i = 0; i < 4; ++i)
                Store(coef.y + (y + i) * cs + x, _mm_mullo_epi16(Load(levels + 8 * i), d4[i & 1]));
            // The inverse transform takes one block at a time; the second block of the pair starts
            // four columns to the right.
            for (uint32_t b = 0; b < 2; ++b)
                slice->invTransform4x4(coef.y + y * cs + x + 4 * b, static_cast<int32_t>(cs),
                                       residual.y + y * rs + x + 4 * b, static_cast<int32_t>(rs));
        }
    }
    // c keeps the DC values from before the 2x2 transform for the final store, while dcRecU and
    // dcRecV go into the blocks below.
    int16_t c[2][4];
    RuxH264DequantChromaDc(slice->dcU, c[0], slice->dcRecU, qpc);
    RuxH264DequantChromaDc(slice->dcV, c[1], slice->dcRecV, qpc);
    const uint32_t ccs = coef.chromaStride, crs = residual.chromaStride;
    const __m128i d4c[2] = {D4PairRow(qpc, 0), D4PairRow(qpc, 1)};
    for (uint32_t k = 0; k < 4; ++k)
    {
        const uint32_t x = 4 * (k % 2), y = 4 * (k / 2);
        // Cb and Cr block k share a pass.
        int16_t* cu = coef.u + y * ccs + x;
        int16_t* cv = coef.v + y * ccs + x;
        // Scales position (0, 0) along with the rest, so the DC values can be put in only after
        // this loop.
        for (uint32_t i = 0; i < 4; ++i)
            StorePair(cu + i * ccs, cv + i * ccs,
                      _mm_mullo_epi16(LoadPair(slice->coefU[k] + 4 * i, slice->coefV[k] + 4 * i),
                                      d4c[i & 1]));
        // Must come between the dequantisation and the inverse transform of this block.
        cu[0] = slice->dcRecU[k];
        slice->invTransform4x4(cu, static_cast<int32_t>(ccs), residual.u + y * crs + x,
                               static_cast<int32_t>(crs));
        cv[0] = slice->dcRecV[k];
        slice->invTransform4x4(cv, static_cast<int32_t>(ccs), residual.v + y * crs + x,
                               static_cast<int32_t>(crs));
    }
    // Completes the residual before the samples are clipped from it.
    if (residualPrediction)
        RuxH264AddBaseResidual(residual, slice);
    ReconstructPlane(slice->predY, 16, residual.y, rs, recon.y, recon.lumaStride, 16);
    ReconstructPlane(slice->predU, 8, residual.u, crs, recon.u, recon.chromaStride, 8);
    ReconstructPlane(slice->predV, 8, residual.v, crs, recon.v, recon.chromaStride, 8);
    // Kept after the reconstruction: with shared planes it would otherwise replace residual values
    // that are still to be read.
    RuxH264StoreChromaDc(coef, c);
}

void RuxTransQuantReconMbSse2_(const RuxH264EncMbPlanes<const uint8_t>& source,
                               const RuxH264EncMbPlanes<int16_t>& coef,
                               const RuxH264EncMbPlanes<int16_t>& residual,
                               const RuxH264EncMbPlanes<uint8_t>& recon, RuxH264SliceContext* slice,
                               uint32_t qp, uint32_t qpc, uint32_t intra,
                               const uint8_t* transform8x8, uint8_t costRule, uint8_t reconstruct)
{
    // The same sequence and the same pair of false flags as RuxTransQuantReconMb_, so the base
    // residual is neither subtracted nor added.
    RuxCalculateResiduesInterSse2_(source, slice, false);
    RuxTransQuantMbSse2_(slice, qp, qpc, intra, transform8x8, costRule);
    if (reconstruct)
        RuxDequantReconInterSse2_(coef, residual, recon, slice, qp, qpc, *transform8x8 != 0, false);
}

double RuxCalculateTransformSizeCostSse2_(const RuxH264SliceContext* slice, uint32_t transform8x8,
                                          double lambda, const uint8_t* source,
                                          uint32_t sourceStride, const uint8_t* recon,
                                          uint32_t reconStride)
{
    (void)transform8x8;
    __m128i sad = _mm_setzero_si128();
    for (uint32_t y = 0; y < 16; ++y)
    {
        const __m128i s =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + y * sourceStride));
        const __m128i r =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(recon + y * reconStride));
        // _mm_sad_epu8 gives one sum for each group of eight bytes, in separate 64-bit lanes, and
        // the lanes are accumulated independently.
        sad = _mm_add_epi64(sad, _mm_sad_epu8(s, r));
    }
    // Adds the two lanes. Each is at most 16 * 8 * 255 = 32640, so reading the low 32 bits loses
    // nothing.
    const uint32_t distortion = static_cast<uint32_t>(_mm_cvtsi128_si32(sad)) +
                                static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sad, 8)));
    // The distortion is an exact integer and the bit estimate is the shared scalar one, so the
    // cost is formed just as in the portable kernel.
    return lambda * RuxH264TransformSizeBits(slice) + distortion;
}
