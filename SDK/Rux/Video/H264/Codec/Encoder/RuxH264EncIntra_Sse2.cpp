// The intra residual kernels with SSE2: rows of four (one 4x4 block) or eight (two blocks side by
// side) 16-bit lanes; the DC transforms of a handful of values stay scalar except the luma DC
// dequantisation, which has a vector path for aligned arrays.
#include "../Common/internal/RuxH264Sse2Ops.h"
#include "RuxH264EncTransQuant.h"
#include "RuxH264EncTransQuantShared.h"

using namespace rux_h264_sse2;

namespace
{
bool Aligned16(const void* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

// Low 32 bits of the four 32-bit products (signed and unsigned agree there).
__m128i MulLo32(__m128i a, __m128i b)
{
    // SSE2 has no 32-bit low multiply, and this instruction multiplies lanes 0 and 2 only, into
    // 64-bit products. The next line shifts lanes 1 and 3 down to get theirs.
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    // Each shuffle gathers the low halves of its two products into the low 64 bits; interleaving
    // them restores lane order 0, 1, 2, 3.
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// The inverse 4x4 Hadamard along four registers of 32-bit lanes.
void Hadamard4(__m128i x[4])
{
    // Works down the registers, so each lane is a transform of its own. The outputs have the sign
    // patterns ++++, ++--, +--+ and +-+-. Sixteen 16-bit inputs over two passes stay within 20
    // bits, so 32-bit lanes cannot overflow.
    const __m128i s01 = _mm_add_epi32(x[0], x[1]), d01 = _mm_sub_epi32(x[0], x[1]);
    const __m128i s23 = _mm_add_epi32(x[2], x[3]), d23 = _mm_sub_epi32(x[2], x[3]);
    x[0] = _mm_add_epi32(s01, s23);
    x[1] = _mm_sub_epi32(s01, s23);
    x[2] = _mm_sub_epi32(d01, d23);
    x[3] = _mm_add_epi32(d01, d23);
}

// Hadamard4 combines registers, never lanes within one, so the matrix is turned before the second
// pass and turned back after it.
void Transpose32(__m128i x[4])
{
    const __m128i t0 = _mm_unpacklo_epi32(x[0], x[1]), t1 = _mm_unpacklo_epi32(x[2], x[3]);
    const __m128i t2 = _mm_unpackhi_epi32(x[0], x[1]), t3 = _mm_unpackhi_epi32(x[2], x[3]);
    x[0] = _mm_unpacklo_epi64(t0, t1);
    x[1] = _mm_unpackhi_epi64(t0, t1);
    x[2] = _mm_unpacklo_epi64(t2, t3);
    x[3] = _mm_unpackhi_epi64(t2, t3);
}

// Two 4x4 luma blocks of a quadrant (row stride 8) transformed and quantised with intra rounding.
PairLevels TransQuantPair(int16_t* rows, uint32_t qp, const Quantiser& q)
{
    // Works in place: the residual samples in rows are replaced by quantised levels, so anything
    // needed from the samples must be read before this call.
    __m128i r[4];
    for (int i = 0; i < 4; ++i) r[i] = Load(rows + 8 * i);
    ForwardPair(r);
    const PairLevels levels = QuantisePair(r, qp, q);
    for (int i = 0; i < 4; ++i) Store(rows + 8 * i, r[i]);
    return levels;
}
}  // namespace

void RuxDequantLumaDcSse2_(const int16_t levels[16], int16_t out[16], uint32_t qp)
{
    // Slice records are no multiple of 16 bytes, so their DC arrays may sit anywhere.
    if (!Aligned16(levels) || !Aligned16(out))
    {
        // The vector path uses aligned loads and stores, which fault on other addresses, so one
        // misaligned array sends both to the scalar routine.
        RuxH264DequantLumaDc(levels, out, qp);
        return;
    }
    const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(levels));
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(levels + 8));
    __m128i x[4] = {Widen32Lo(a), Widen32Hi(a), Widen32Lo(b), Widen32Hi(b)};
    Hadamard4(x);
    Transpose32(x);
    Hadamard4(x);
    Transpose32(x);
    // One scale serves all sixteen values, as each is the DC term of its own block. Adding 2
    // before the shift by 2 rounds to nearest, halves upwards: a product of 6 gives 2, and -6
    // gives -1.
    const __m128i scale = _mm_set1_epi32(RuxH264D4(qp, 0, 0)), two = _mm_set1_epi32(2);
    __m128i d[4];
    for (int i = 0; i < 4; ++i)
    {
        const __m128i v = _mm_srai_epi32(_mm_add_epi32(MulLo32(x[i], scale), two), 2);
        // Keep the low 16 bits (the portable store) before the saturating pack.
        d[i] = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
    }
    // Every lane now fits 16 bits, so the pack cannot clamp: 40000 has already wrapped to -25536
    // where saturation would have given 32767.
    _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(d[0], d[1]));
    _mm_store_si128(reinterpret_cast<__m128i*>(out + 8), _mm_packs_epi32(d[2], d[3]));
}

// Codes luma block k from its prediction in the slice: subtract, transform, quantise, then rebuild
// the pixels from the quantised levels. Coded-block bits are only ever set here, so the caller has
// to clear cbpIntraY before the macroblock's first block.
void RuxTransQuantReconIntra4x4Sse2_(const uint8_t* source, uint32_t sourceStride,
                                     int16_t* residual, uint32_t residualStride, uint8_t* recon,
                                     uint32_t reconStride, RuxH264SliceContext* slice, uint32_t qp,
                                     uint32_t k)
{
    // The upper bits of k choose the quadrant and the lower two the block in it: k = 6 is block 2
    // of quadrant 1, whose coded-block bit is 2.
    int16_t* block = slice->coefIntraY[k >> 2] + RuxH264QuadrantOffset(k & 3);
    const uint8_t* pred = slice->predIntra4x4[k];
    // One block in the low half of each register; the high half carries zeros through.
    __m128i r[4];
    for (uint32_t i = 0; i < 4; ++i)
        r[i] = _mm_sub_epi16(Widen4(source + i * sourceStride), Widen4(pred + 4 * i));
    ForwardPair(r);
    const PairLevels levels = QuantisePair(r, qp, QuantiserOf(RUX_H264_QUANT_4X4, qp, 1));
    // Only the low half holds a block, hence the mask with 1.
    if (NonZeroHalves(levels.all) & 1)
        slice->cbpIntraY = static_cast<uint8_t>(slice->cbpIntraY | (1u << (k >> 2)));
    for (uint32_t i = 0; i < 4; ++i)
    {
        Store4(block + 8 * i, r[i]);
        // The scale depends on the row's parity, so two row patterns cover the block. DC is scaled
        // along with the rest, as this mode has no separate DC transform.
        Store4(residual + i * residualStride, _mm_mullo_epi16(r[i], D4PairRow(qp, i & 1)));
    }
    slice->invTransform4x4(residual, static_cast<int32_t>(residualStride), residual,
                           static_cast<int32_t>(residualStride));
    for (uint32_t i = 0; i < 4; ++i)
        Reconstruct4(pred + 4 * i, Load4(residual + i * residualStride), recon + i * reconStride);
}

void RuxTransQuantReconIntra16x16Sse2_(const uint8_t* source, uint32_t sourceStride,
                                       int16_t* residual, uint32_t residualStride, uint8_t* recon,
                                       uint32_t reconStride, RuxH264SliceContext* slice,
                                       uint32_t qp)
{
    // Each 16-pixel row is split between two quadrants, stored with 8 values a row: y = 9, half =
    // 1 lands in row 1 of quadrant 3.
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t half = 0; half < 2; ++half)
            Store(slice->coefIntraY[half + 2 * (y / 8)] + (y % 8) * 8,
                  _mm_sub_epi16(Widen8(source + y * sourceStride + 8 * half),
                                Widen8(slice->predIntraY + y * 16 + 8 * half)));
    // The DC terms are the blocks' plain sums, taken before the transform.
    for (uint32_t k = 0; k < 16; ++k)
    {
        // TransQuantPair later overwrites these samples with levels. A sum of sixteen differences
        // is at most 4080 in size, so 16 bits hold it.
        const int16_t* block = slice->coefIntraY[k >> 2] + RuxH264QuadrantOffset(k & 3);
        int16_t sum = 0;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) sum = static_cast<int16_t>(sum + block[i * 8 + j]);
        slice->dcIntraY[RuxH264BlockRaster(k)] = sum;
    }
    const Quantiser q = QuantiserOf(RUX_H264_QUANT_4X4, qp, 1);
    __m128i ac = _mm_setzero_si128();
    for (uint32_t quadrant = 0; quadrant < 4; ++quadrant)
        for (uint32_t half = 0; half < 2; ++half)
            ac = _mm_or_si128(
                ac, TransQuantPair(slice->coefIntraY[quadrant] + 32 * half, qp, q).acOnly);
    // All four quadrants are flagged together or not at all. DC levels do not count here, since
    // they travel in dcIntraY.
    slice->cbpIntraY = AnyNonZero(ac) ? 15 : 0;
    // The order matters: dcIntraY is transformed and quantised in place and ends up holding
    // levels, from which dcRecY is then rebuilt for the reconstruction below.
    RuxH264ForwardLumaDc(slice->dcIntraY);
    RuxH264QuantDc(slice->dcIntraY, 16, qp, 1);
    RuxDequantLumaDcSse2_(slice->dcIntraY, slice->dcRecY, qp);
    const __m128i d4[2] = {D4PairRow(qp, 0), D4PairRow(qp, 1)};
    // Blocks k and k + 1 lie side by side for even k, so one register row serves both.
    for (uint32_t k = 0; k < 16; k += 2)
    {
        const uint32_t x = RuxH264Block4x4X(k), y = RuxH264Block4x4Y(k);
        const int16_t* levels = slice->coefIntraY[k >> 2] + RuxH264QuadrantOffset(k & 3);
        int16_t* res = residual + y * residualStride + x;
        for (uint32_t i = 0; i < 4; ++i)
            Store(res + i * residualStride, _mm_mullo_epi16(Load(levels + 8 * i), d4[i & 1]));
        const uint32_t raster = RuxH264BlockRaster(k);
        // Position 0 of each block takes the separately dequantised DC. This has to follow the
        // stores above, which would overwrite it, and it must not be scaled by d4 again.
        res[0] = slice->dcRecY[raster];
        res[4] = slice->dcRecY[raster + 1];
        for (uint32_t b = 0; b < 2; ++b)
            slice->invTransform4x4(res + 4 * b, static_cast<int32_t>(residualStride), res + 4 * b,
                                   static_cast<int32_t>(residualStride));
        for (uint32_t i = 0; i < 4; ++i)
            Reconstruct8(slice->predIntraY + (y + i) * 16 + x, Load(res + i * residualStride),
                         recon + (y + i) * reconStride + x);
    }
}

// Handles both chroma planes in two rounds, because cbpIntraC is shared: it is settled only after
// the AC and DC levels of U and V are known. Reconstruction then runs from the stored levels.
void RuxTransQuantReconIntraChromaSse2_(const uint8_t* sourceU, const uint8_t* sourceV,
                                        uint32_t sourceStride, int16_t* residualU,
                                        int16_t* residualV, uint32_t residualStride,
                                        uint8_t* reconU, uint8_t* reconV, uint32_t reconStride,
                                        RuxH264SliceContext* slice, uint32_t qpc)
{
    const uint8_t* source[2] = {sourceU, sourceV};
    const uint8_t* pred[2] = {slice->predIntraU, slice->predIntraV};
    // These tables point into the slice, so writes through coef and dc are the stored result;
    // index 0 is U and 1 is V.
    int16_t(*coef[2])[16] = {slice->coefIntraU, slice->coefIntraV};
    int16_t* dc[2] = {slice->dcIntraU, slice->dcIntraV};
    int16_t* res[2] = {residualU, residualV};
    uint8_t* rec[2] = {reconU, reconV};
    const Quantiser q = QuantiserOf(RUX_H264_QUANT_4X4, qpc, 1);
    __m128i ac = _mm_setzero_si128();
    for (int p = 0; p < 2; ++p)
    {
        for (int half = 0; half < 2; ++half)
        {
            // Blocks 2 half and 2 half + 1 of the plane side by side.
            __m128i r[4];
            for (int i = 0; i < 4; ++i)
            {
                const int y = 4 * half + i;
                r[i] = _mm_sub_epi16(Widen8(source[p] + y * sourceStride), Widen8(pred[p] + y * 8));
                // Unlike luma, each chroma block is kept as 16 consecutive values, so the pair is
                // split on storing. The DC sums below read these samples before the levels replace
                // them.
                StorePair(coef[p][2 * half] + 4 * i, coef[p][2 * half + 1] + 4 * i, r[i]);
            }
            for (int b = 0; b < 2; ++b)
            {
                int16_t sum = 0;
                for (int16_t v : coef[p][2 * half + b]) sum = static_cast<int16_t>(sum + v);
                dc[p][2 * half + b] = sum;
            }
            ForwardPair(r);
            ac = _mm_or_si128(ac, QuantisePair(r, qpc, q).acOnly);
            for (int i = 0; i < 4; ++i)
                StorePair(coef[p][2 * half] + 4 * i, coef[p][2 * half + 1] + 4 * i, r[i]);
        }
        RuxH264ForwardChromaDc(dc[p]);
    }
    // 2 means some AC level in either plane, 1 means DC levels only, 0 means neither.
    slice->cbpIntraC = AnyNonZero(ac) ? 2 : 0;
    // The quantiser call must stay first in the condition: it changes dc[p] in place and has to
    // run for both planes, even when cbpIntraC is already 2.
    for (int p = 0; p < 2; ++p)
        if ((RuxH264QuantDc(dc[p], 4, qpc, 1) & 0x1f) && slice->cbpIntraC == 0)
            slice->cbpIntraC = 1;
    int16_t c[4], f[2][4];
    // Only f is used afterwards; c is overwritten by the second plane.
    for (int p = 0; p < 2; ++p) RuxH264DequantChromaDc(dc[p], c, f[p], qpc);
    const __m128i d4[2] = {D4PairRow(qpc, 0), D4PairRow(qpc, 1)};
    for (int p = 0; p < 2; ++p)
        for (uint32_t half = 0; half < 2; ++half)
        {
            int16_t* rows = res[p] + 4 * half * residualStride;
            for (uint32_t i = 0; i < 4; ++i)
                Store(rows + i * residualStride,
                      _mm_mullo_epi16(
                          LoadPair(coef[p][2 * half] + 4 * i, coef[p][2 * half + 1] + 4 * i),
                          d4[i & 1]));
            // As for luma, the finished DC values replace position 0 of the left and right block
            // after scaling and before the inverse transform.
            rows[0] = f[p][2 * half];
            rows[4] = f[p][2 * half + 1];
            for (uint32_t b = 0; b < 2; ++b)
                slice->invTransform4x4(rows + 4 * b, static_cast<int32_t>(residualStride),
                                       rows + 4 * b, static_cast<int32_t>(residualStride));
            for (uint32_t i = 0; i < 4; ++i)
                Reconstruct8(pred[p] + (4 * half + i) * 8, Load(rows + i * residualStride),
                             rec[p] + (4 * half + i) * reconStride);
        }
}
