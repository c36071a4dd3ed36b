// The residual block kernels eight 16-bit lanes at a time, on the codec's shared vector steps. The
// magnitude of a coefficient is taken in 16 bits, so -32768 stays negative and its level's sign
// flips; that is the only place these forms leave the portable ones.
#include <emmintrin.h>

#include "RuxH264CodecBlockKernels.h"
#include "RuxH264Sse2Ops.h"

using namespace rux_h264_sse2;

namespace
{
// Without the POPCNT instruction (not part of SSE2) the builtin would be a library call.
inline uint32_t BitCount16(uint32_t x)
{
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return (x + (x >> 8)) & 0x1Fu;
}

// The count word of the levels in two registers (16 lanes, or fewer with the rest zero); lane 0 of
// `first` is position 0.
inline uint32_t CountWord(__m128i first, __m128i second)
{
    const __m128i zero = _mm_setzero_si128();
    // Saturating to bytes keeps every non-zero level non-zero.
    const int zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_packs_epi16(first, second), zero));
    const uint32_t nonZero = 16u - BitCount16(static_cast<uint32_t>(zeros));
    return nonZero + ((zeros & 1) ? 0u : 0x80u);
}

inline Multipliers Uniform(int32_t mf)
{
    return {_mm_set1_epi32(mf), _mm_set1_epi32(mf)};
}
}  // namespace

void RuxH264CodecQuant4x4Sse2(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                              uint32_t destinationStride, uint32_t qp, uint32_t selector,
                              uint32_t* count)
{
    const Quantiser q = QuantiserOf(RUX_H264_QUANT_4X4, qp, selector);
    const int32_t* mf = kRuxH264Mf4[qp % 6].data();
    const __m128i top = Quantise(LoadPair(source, source + sourceStride), MultipliersOf(mf), q);
    const __m128i bottom = Quantise(LoadPair(source + 2 * sourceStride, source + 3 * sourceStride),
                                    MultipliersOf(mf + 8), q);
    StorePair(destination, destination + destinationStride, top);
    StorePair(destination + 2 * destinationStride, destination + 3 * destinationStride, bottom);
    *count = CountWord(top, bottom);
}

void RuxH264CodecQuant8x8Sse2(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                              uint32_t destinationStride, uint32_t qp, uint32_t selector,
                              uint32_t* count)
{
    const Quantiser q = QuantiserOf(RUX_H264_QUANT_8X8, qp, selector);
    const int16_t* mf = kRuxH264Mf8[qp % 6].data();
    uint32_t total = 0;
    for (uint32_t i = 0; i < 8; i += 2)
    {
        const __m128i a =
            Quantise(Load(source + i * sourceStride), MultipliersOf8x8(mf + 8 * i), q);
        const __m128i b =
            Quantise(Load(source + (i + 1) * sourceStride), MultipliersOf8x8(mf + 8 * i + 8), q);
        Store(destination + i * destinationStride, a);
        Store(destination + (i + 1) * destinationStride, b);
        // Only the first pair's word carries position 0's mark.
        const uint32_t word = CountWord(a, b);
        total += i == 0 ? word : (word & 0x7F);
    }
    *count = total;
}

void RuxH264CodecQuantLumaDcSse2(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                                 uint32_t destinationStride, uint32_t qp, uint32_t* count)
{
    const Quantiser q = QuantiserOf(RUX_H264_QUANT_DC, qp, 1);
    const Multipliers mf = Uniform(kRuxH264Mf4[qp % 6][0]);
    const __m128i top = Quantise(LoadPair(source, source + sourceStride), mf, q);
    const __m128i bottom =
        Quantise(LoadPair(source + 2 * sourceStride, source + 3 * sourceStride), mf, q);
    StorePair(destination, destination + destinationStride, top);
    StorePair(destination + 2 * destinationStride, destination + 3 * destinationStride, bottom);
    *count = CountWord(top, bottom);
}

void RuxH264CodecQuantChromaDcSse2(const int16_t* source, int16_t* destination, uint32_t qp,
                                   uint32_t selector, uint32_t* count)
{
    const Quantiser q = QuantiserOf(RUX_H264_QUANT_DC, qp, selector);
    // The four upper lanes are zero and quantise to zero, the offset being below the divisor.
    const __m128i levels = Quantise(Load4(source), Uniform(kRuxH264Mf4[qp % 6][0]), q);
    Store4(destination, levels);
    *count = CountWord(levels, _mm_setzero_si128());
}

void RuxH264CodecForward8x8Sse2(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                                uint32_t destinationStride)
{
    __m128i r[8];
    for (uint32_t i = 0; i < 8; ++i) r[i] = Load(source + i * sourceStride);
    Forward8x8(r);
    for (uint32_t i = 0; i < 8; ++i) Store(destination + i * destinationStride, r[i]);
}

void RuxH264CodecTransQuantLuma16x16Sse2(int16_t* coefficients, uint32_t qp, uint32_t selector,
                                         uint8_t* pattern)
{
    const Quantiser q = QuantiserOf(RUX_H264_QUANT_4X4, qp, selector);
    uint8_t bits = 0;
    for (uint32_t k = 0; k < 4; ++k)
        if (ForwardQuantise4x4Quad(coefficients + 64 * k, qp, q))
            bits = static_cast<uint8_t>(bits | (1u << k));
    *pattern = bits;
}

void RuxH264CodecTransQuantChromaSse2(int16_t* coefficients, uint32_t qp, uint32_t selector,
                                      uint8_t* flagFirst, uint8_t* flagSecond)
{
    const Quantiser q = QuantiserOf(RUX_H264_QUANT_4X4, qp, selector);
    uint8_t* flags[2] = {flagFirst, flagSecond};
    *flagFirst = 0;
    *flagSecond = 0;
    for (uint32_t component = 0; component < 2; ++component)
    {
        __m128i ac = _mm_setzero_si128();
        for (uint32_t pair = 0; pair < 2; ++pair)
        {
            int16_t* left = coefficients + 64 * component + 32 * pair;
            int16_t* right = left + 16;
            __m128i r[4];
            for (int i = 0; i < 4; ++i) r[i] = LoadPair(left + 4 * i, right + 4 * i);
            ForwardPair(r);
            ac = _mm_or_si128(ac, QuantisePair(r, qp, q).acOnly);
            for (int i = 0; i < 4; ++i) StorePair(left + 4 * i, right + 4 * i, r[i]);
        }
        if (AnyNonZero(ac))
            *flags[component] = 2;
    }
}

void RuxH264CodecRemoveSmallCoefsSse2(int16_t* coefficients, uint8_t* flag)
{
    const __m128i v = Load(coefficients);
    const __m128i sign = _mm_srai_epi16(v, 15);
    // |-32768| wraps to -32768, which is neither above 1 nor 1: it counts as 0.
    const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
    const int big = _mm_movemask_epi8(_mm_cmpgt_epi16(magnitude, _mm_set1_epi16(1)));
    const int ones = _mm_movemask_epi8(_mm_cmpeq_epi16(magnitude, _mm_set1_epi16(1)));
    bool cleared[2];
    for (int g = 0; g < 2; ++g)
    {
        const int shift = 8 * g;
        // One mask bit per lane (the low byte's): at most one lane of magnitude 1.
        const uint32_t oneLanes = static_cast<uint32_t>(ones >> shift) & 0x55u;
        cleared[g] = ((big >> shift) & 0xFF) == 0 && (oneLanes & (oneLanes - 1)) == 0;
    }
    const __m128i keep = _mm_set_epi64x(cleared[1] ? 0 : -1, cleared[0] ? 0 : -1);
    Store(coefficients, _mm_and_si128(v, keep));
    if (cleared[0] && cleared[1])
        *flag = 0;
}
