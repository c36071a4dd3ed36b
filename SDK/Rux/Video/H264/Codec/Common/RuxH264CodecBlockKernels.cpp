/*
 * Portable scalar forms of the H.264 block kernels, which the SSE2 interpolators also fall back on
 * for widths without vector code. The quantisers share one path: RuleOf picks shift and offset for
 * the QP, Level maps each coefficient, and CountWord or a local loop summarises the levels
 * written. The fused kernels transform each 4x4 block, quantise it in place with
 * RuxH264CodecQuant4x4 and derive their flags from the count word. The interpolators read the
 * source again for each output, so their destination must not overlap it. Nothing is kept between
 * calls, and arguments such as the QP are not range-checked.
 */
#include "RuxH264CodecBlockKernels.h"

#include <cstddef>
#include <cstring>

#include "RuxH264CodecBlockKernelsInternal.h"
#include "RuxH264TransQuant.h"

namespace
{
// The magnitude is taken in 32 bits, so -32768 quantises like 32768 with its sign kept; products
// stay below 2^31 for every multiplier (at most 20972) and offset.
inline int16_t Level(int16_t c, int32_t mf, int32_t f, int32_t shift)
{
    const int32_t magnitude = c < 0 ? -static_cast<int32_t>(c) : c;
    const int32_t q = (magnitude * mf + f) >> shift;
    // The sign goes back on after the shift, so c and -c get levels of equal size. With mf 13107,
    // f 5461 and shift 15, c = -3 gives 44782 >> 15 = 1 and so -1; shifting -44782 itself would
    // round down to -2.
    return static_cast<int16_t>(c < 0 ? -q : q);
}

struct QuantRule
{
    int32_t shift;
    int32_t f;
};

// Selector 0 reads the row RUX_H264_QUANT_ROW_INTER and selector 1 the row after it, so those two
// table rows must stay adjacent and in that order. Both qp and selector index without a check.
inline QuantRule RuleOf(uint32_t kind, uint32_t qp, uint32_t selector)
{
    const auto& p = kRuxH264QuantParams[kind];
    return {p[RUX_H264_QUANT_ROW_QBITS][qp], p[RUX_H264_QUANT_ROW_INTER + selector][qp]};
}

// The count word of `size` x `size` levels at `stride`.
uint32_t CountWord(const int16_t* levels, uint32_t stride, uint32_t size)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < size; ++i)
        for (uint32_t j = 0; j < size; ++j) count += levels[i * stride + j] != 0;
    // At most 64 levels are counted, so the count never reaches the 0x80 bit. Three non-zero
    // levels, one of them at position 0, give 0x83.
    return count + (levels[0] != 0 ? 0x80u : 0u);
}

// Quantises a `size` x `size` block with the row-major multipliers `mf` and answers its count
// word.
template <typename Multiplier>
uint32_t QuantSquare(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                     uint32_t destinationStride, const Multiplier* mf, uint32_t size,
                     const QuantRule& rule)
{
    // Each coefficient is read once, just before its level is written, so source and destination
    // may be the same block at the same stride. The multipliers are packed `size` to a row,
    // whatever the strides are.
    for (uint32_t i = 0; i < size; ++i)
        for (uint32_t j = 0; j < size; ++j)
            destination[i * destinationStride + j] =
                Level(source[i * sourceStride + j], mf[i * size + j], rule.f, rule.shift);
    return CountWord(destination, destinationStride, size);
}
}  // namespace

// The multipliers repeat every six QPs while the shift grows by one, so a step of 6 in QP roughly
// halves the levels. QP 26 takes multiplier set 2 with shift 19.
void RuxH264CodecQuant4x4(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                          uint32_t destinationStride, uint32_t qp, uint32_t selector,
                          uint32_t* count)
{
    *count = QuantSquare(source, sourceStride, destination, destinationStride,
                         kRuxH264Mf4[qp % 6].data(), 4, RuleOf(RUX_H264_QUANT_4X4, qp, selector));
}

void RuxH264CodecQuant8x8(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                          uint32_t destinationStride, uint32_t qp, uint32_t selector,
                          uint32_t* count)
{
    *count = QuantSquare(source, sourceStride, destination, destinationStride,
                         kRuxH264Mf8[qp % 6].data(), 8, RuleOf(RUX_H264_QUANT_8X8, qp, selector));
}

void RuxH264CodecQuantLumaDc(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                             uint32_t destinationStride, uint32_t qp, uint32_t* count)
{
    // There is no selector parameter here: the rule is fixed to selector 1, the larger rounding
    // offset.
    const QuantRule rule = RuleOf(RUX_H264_QUANT_DC, qp, 1);
    const int32_t mf = kRuxH264Mf4[qp % 6][0];
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
            destination[i * destinationStride + j] =
                Level(source[i * sourceStride + j], mf, rule.f, rule.shift);
    *count = CountWord(destination, destinationStride, 4);
}

void RuxH264CodecQuantChromaDc(const int16_t* source, int16_t* destination, uint32_t qp,
                               uint32_t selector, uint32_t* count)
{
    const QuantRule rule = RuleOf(RUX_H264_QUANT_DC, qp, selector);
    const int32_t mf = kRuxH264Mf4[qp % 6][0];
    // The four values are a plain run rather than a square, so the count word is built here in the
    // same format as CountWord; its largest value is 0x84.
    uint32_t nonZero = 0;
    for (uint32_t k = 0; k < 4; ++k)
    {
        destination[k] = Level(source[k], mf, rule.f, rule.shift);
        nonZero += destination[k] != 0;
    }
    *count = nonZero + (destination[0] != 0 ? 0x80u : 0u);
}

void RuxH264CodecForward8x8(const int16_t* source, uint32_t sourceStride, int16_t* destination,
                            uint32_t destinationStride)
{
    // Through a local block, so the destination may be the source.
    int16_t block[64];
    for (uint32_t i = 0; i < 8; ++i) memcpy(block + 8 * i, source + i * sourceStride, 16);
    RuxH264Forward8x8(block, 8);
    for (uint32_t i = 0; i < 8; ++i) memcpy(destination + i * destinationStride, block + 8 * i, 16);
}

// ---- Interpolation ----

namespace
{
// The weights 1, -5, 20, 20, -5, 1 add up to 32, so one pass is normalised by (sum + 16) >> 5 and
// two passes by (sum + 512) >> 10. Samples of 0..255 give sums from -2550 to 10710.
inline int Tap6(int e, int f, int g, int h, int i, int j)
{
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

// Needed because the negative taps overshoot: a rounded half sample can lie anywhere from -80 to
// 335.
inline int Clip255(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// The unrounded 6-tap sums across a row (b1) and down a column (h1) at sample p.
inline int RowSum(const uint8_t* p)
{
    return Tap6(p[-2], p[-1], p[0], p[1], p[2], p[3]);
}

// The stride is signed because rows above p are addressed with negative multiples of it; an
// unsigned stride would wrap.
inline int ColumnSum(const uint8_t* p, ptrdiff_t stride)
{
    return Tap6(p[-2 * stride], p[-stride], p[0], p[stride], p[2 * stride], p[3 * stride]);
}

int LumaSample(const uint8_t* p, ptrdiff_t stride, RuxH264LumaSampleKind kind)
{
    switch (kind)
    {
        case RUX_H264_LUMA_G:
            return p[0];
        case RUX_H264_LUMA_G_RIGHT:
            return p[1];
        case RUX_H264_LUMA_G_BELOW:
            return p[stride];
        case RUX_H264_LUMA_B:
            return Clip255((RowSum(p) + 16) >> 5);
        case RUX_H264_LUMA_B_BELOW:
            return Clip255((RowSum(p + stride) + 16) >> 5);
        case RUX_H264_LUMA_H:
            return Clip255((ColumnSum(p, stride) + 16) >> 5);
        case RUX_H264_LUMA_H_RIGHT:
            return Clip255((ColumnSum(p + 1, stride) + 16) >> 5);
        case RUX_H264_LUMA_J:
        default:
            // The six column sums enter the row filter unrounded, and rounding happens once at the
            // end. Rounding or clipping them first would change the result.
            return Clip255((Tap6(ColumnSum(p - 2, stride), ColumnSum(p - 1, stride),
                                 ColumnSum(p, stride), ColumnSum(p + 1, stride),
                                 ColumnSum(p + 2, stride), ColumnSum(p + 3, stride)) +
                            512) >>
                           10);
    }
}
}  // namespace

void RuxH264CodecInterpLuma(const uint8_t* source, uint32_t sourceStride, uint8_t* destination,
                            uint32_t destinationStride, uint32_t xFrac, uint32_t yFrac,
                            uint32_t width, uint32_t height)
{
    // Each output is computed from the source alone, so no block size outgrows a buffer.
    const RuxH264LumaFractionSamples pick =
        kRuxH264LumaFractionSamples[(xFrac & 3) * 4 + (yFrac & 3)];
    const ptrdiff_t stride = sourceStride;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const uint8_t* p = source + y * stride + x;
            const int a = LumaSample(p, stride, pick.a);
            // A position that needs a single sample names it twice; the second filter run is then
            // skipped, and the average below returns a unchanged.
            const int b = pick.b == pick.a ? a : LumaSample(p, stride, pick.b);
            destination[y * destinationStride + x] = static_cast<uint8_t>((a + b + 1) >> 1);
        }
}

void RuxH264CodecInterpChroma(const uint8_t* source, uint32_t sourceStride, uint8_t* destination,
                              uint32_t destinationStride, uint32_t xFrac, uint32_t yFrac,
                              uint32_t width, uint32_t height)
{
    const int x = static_cast<int>(xFrac & 7), y = static_cast<int>(yFrac & 7);
    // The weights always add up to 64: x = 3, y = 2 gives 30, 18, 10 and 6. The rounded sum is
    // thus at most 64 x 255 + 32 = 16352, which shifts down to 255, so no clipping is needed.
    const int wA = (8 - x) * (8 - y), wB = x * (8 - y), wC = (8 - x) * y, wD = x * y;
    // Neighbours of weight 0 are not read: a block at the picture's last column or row needs
    // nothing beyond it when its fraction there is 0.
    const uint32_t right = x ? 1 : 0;
    const uint32_t below = y ? sourceStride : 0;
    for (uint32_t r = 0; r < height; ++r)
    {
        const uint8_t* p = source + r * sourceStride;
        uint8_t* out = destination + r * destinationStride;
        for (uint32_t c = 0; c < width; ++c)
        {
            const int sum =
                wA * p[c] + wB * p[c + right] + wC * p[c + below] + wD * p[c + below + right] + 32;
            out[c] = static_cast<uint8_t>(sum >> 6);
        }
    }
}

// ---- Fused transform and quantisation ----

void RuxH264CodecTransQuantLuma16x16(int16_t* coefficients, uint32_t qp, uint32_t selector,
                                     uint8_t* pattern)
{
    *pattern = 0;
    for (uint32_t k = 0; k < 4; ++k)
    {
        int16_t* block8 = coefficients + 64 * k;
        uint32_t any = 0;
        for (uint32_t b = 0; b < 4; ++b)
        {
            // Blocks go left to right, then down, inside rows of 8: b = 3 starts at 32 + 4 = 36,
            // which is row 4, column 4.
            int16_t* block = block8 + (b >> 1) * 32 + (b & 1) * 4;
            uint32_t count;
            RuxH264Forward4x4(block, 8);
            RuxH264CodecQuant4x4(block, 8, block, 8, qp, selector, &count);
            // Only zero or non-zero matters here, so the count words can be merged with OR.
            any |= count;
        }
        if (any)
            *pattern = static_cast<uint8_t>(*pattern | (1u << k));
    }
}

void RuxH264CodecTransQuantChroma(int16_t* coefficients, uint32_t qp, uint32_t selector,
                                  uint8_t* flagFirst, uint8_t* flagSecond)
{
    uint8_t* flags[2] = {flagFirst, flagSecond};
    for (uint32_t component = 0; component < 2; ++component)
    {
        // Levels at position 0 alone do not set this: a block with count word 0x81 compares 1 > 1,
        // while 0x82 compares 2 > 1 and does.
        bool ac = false;
        for (uint32_t b = 0; b < 4; ++b)
        {
            int16_t* block = coefficients + 16 * (4 * component + b);
            uint32_t count;
            RuxH264Forward4x4(block, 4);
            RuxH264CodecQuant4x4(block, 4, block, 4, qp, selector, &count);
            // The count less the position-0 mark and level is the number of levels off it.
            ac |= (count & 0x7F) > (block[0] != 0 ? 1u : 0u);
        }
        if (ac)
            *flags[component] = 2;
    }
}

void RuxH264CodecRemoveSmallCoefs(int16_t* coefficients, uint8_t* flag)
{
    uint32_t cleared = 0;
    for (uint32_t g = 0; g < 2; ++g)
    {
        int16_t* group = coefficients + 4 * g;
        int32_t sum = 0;
        for (uint32_t k = 0; k < 4; ++k)
            sum += group[k] < 0 ? -static_cast<int32_t>(group[k]) : group[k];
        // Only an all-zero group or one holding a single 1 or -1 passes as small; 1 and -1
        // together sum to 2 and are kept.
        if (sum > 1)
            continue;
        memset(group, 0, 4 * sizeof(int16_t));
        // A group that was already zero counts too, so eight zeros also reset the flag.
        ++cleared;
    }
    if (cleared == 2)
        *flag = 0;
}
