#include "RuxVideoCommonScale.h"

#include <algorithm>

#include "RuxVideoCommonTable.h"

namespace
{
constexpr int32_t kWeights4[16][4] = {
    {0, 32, 0, 0},    {-1, 32, 2, -1},  {-2, 31, 4, -1},  {-3, 30, 6, -1},
    {-3, 28, 8, -1},  {-4, 26, 11, -1}, {-4, 24, 14, -2}, {-3, 22, 16, -3},
    {-3, 19, 19, -3}, {-3, 16, 22, -3}, {-2, 14, 24, -4}, {-1, 11, 26, -4},
    {-1, 8, 28, -3},  {-1, 6, 30, -3},  {-1, 4, 31, -2},  {-1, 2, 32, -1},
};

// The tap indices (clamped into the source) and phase of one output sample.
struct Taps
{
    size_t index[4];  // b-1, b, b+1, b+2; the 2-tap kernels use the middle two
    uint32_t phase;
};

Taps TapsOf(size_t srcLength, size_t dstLength, size_t i)
{
    int32_t base;
    Taps taps;
    RuxVideoCommonScalePosition(srcLength, dstLength, i, &base, &taps.phase);
    const int64_t last = static_cast<int64_t>(srcLength) - 1;
    for (int k = 0; k < 4; ++k)
        taps.index[k] = static_cast<size_t>(
            std::max<int64_t>(std::min<int64_t>(static_cast<int64_t>(base) - 1 + k, last), 0));
    return taps;
}

uint8_t Limit(int32_t v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// The arithmetic of each kernel kind on the four (or two) tap samples of one output.
struct Bilinear
{
    template <typename T>
    static uint8_t Apply(const Taps& t, T, T s1, T s2, T)
    {
        const int32_t p = static_cast<int32_t>(t.phase);
        return static_cast<uint8_t>(((32 - 2 * p) * s1 + 2 * p * s2 + 16) >> 5);
    }
};
template <typename T>
int32_t Sum4(const Taps& t, T s0, T s1, T s2, T s3)
{
    const int32_t* w = kWeights4[t.phase];
    return w[0] * s0 + w[1] * s1 + w[2] * s2 + w[3] * s3;
}
struct FourTap
{
    template <typename T>
    static uint8_t Apply(const Taps& t, T s0, T s1, T s2, T s3)
    {
        return Limit((Sum4(t, s0, s1, s2, s3) + 16) >> 5);
    }
};
struct FourTapTo16
{
    template <typename T>
    static int16_t Apply(const Taps& t, T s0, T s1, T s2, T s3)
    {
        return static_cast<int16_t>(Sum4(t, s0, s1, s2, s3));
    }
};
struct FourTapFrom16
{
    template <typename T>
    static uint8_t Apply(const Taps& t, T s0, T s1, T s2, T s3)
    {
        return Limit((Sum4(t, s0, s1, s2, s3) + 512) >> 10);
    }
};

// Positions are worked out for a run of outputs at a time and used for every row, so the rows
// are walked in memory order without a table as long as the output.
constexpr size_t kRun = 256;

template <typename Op, typename In, typename Out>
void Horizontal(const In* src, size_t srcPitch, size_t srcLength, size_t rows, Out* dst,
                size_t dstPitch, size_t dstLength)
{
    Taps taps[kRun];
    for (size_t first = 0; first < dstLength; first += kRun)
    {
        const size_t n = std::min(kRun, dstLength - first);
        for (size_t k = 0; k < n; ++k) taps[k] = TapsOf(srcLength, dstLength, first + k);
        for (size_t r = 0; r < rows; ++r)
        {
            const In* s = src + r * srcPitch;
            Out* d = dst + r * dstPitch + first;
            for (size_t k = 0; k < n; ++k)
            {
                const Taps& t = taps[k];
                d[k] = Op::Apply(
                    t, static_cast<int32_t>(s[t.index[0]]), static_cast<int32_t>(s[t.index[1]]),
                    static_cast<int32_t>(s[t.index[2]]), static_cast<int32_t>(s[t.index[3]]));
            }
        }
    }
}

template <typename Op, typename In, typename Out>
void Vertical(const In* src, int32_t srcPitch, size_t columns, size_t srcLength, Out* dst,
              size_t dstPitch, size_t dstLength)
{
    for (size_t i = 0; i < dstLength; ++i)
    {
        const Taps t = TapsOf(srcLength, dstLength, i);
        const In* rows[4];
        for (int k = 0; k < 4; ++k) rows[k] = src + static_cast<ptrdiff_t>(t.index[k]) * srcPitch;
        Out* d = dst + i * dstPitch;
        for (size_t c = 0; c < columns; ++c)
            d[c] = Op::Apply(t, static_cast<int32_t>(rows[0][c]), static_cast<int32_t>(rows[1][c]),
                             static_cast<int32_t>(rows[2][c]), static_cast<int32_t>(rows[3][c]));
    }
}
}  // namespace

void RuxVideoCommonScalePosition(size_t srcLength, size_t dstLength, size_t index, int32_t* base,
                                 uint32_t* phase)
{
    const uint64_t s = srcLength;
    const uint64_t d = dstLength;
    const uint64_t step = ((s << 19) + d / 2) / d;
    const uint64_t start = ((s << 18) + d / 2) / d + 16384;
    const int32_t q = static_cast<int32_t>((start + index * step) / 32768) - 8;
    *phase = static_cast<uint32_t>(q & 15);
    *base = q >> 4;
}

const int32_t* RuxVideoCommonScaleWeights4(uint32_t phase)
{
    return kWeights4[phase & 15];
}

void RuxVideoCommonScaleHorizontalBilinearPlain(const uint8_t* src, size_t srcPitch,
                                                size_t srcLength, size_t rows, uint8_t* dst,
                                                size_t dstPitch, size_t dstLength, uint32_t*)
{
    Horizontal<Bilinear>(src, srcPitch, srcLength, rows, dst, dstPitch, dstLength);
}

void RuxVideoCommonScaleHorizontal4TapPlain(const uint8_t* src, size_t srcPitch, size_t srcLength,
                                            size_t rows, uint8_t* dst, size_t dstPitch,
                                            size_t dstLength, uint32_t*)
{
    Horizontal<FourTap>(src, srcPitch, srcLength, rows, dst, dstPitch, dstLength);
}

void RuxVideoCommonScaleHorizontal4TapTo16Plain(const uint8_t* src, size_t srcPitch,
                                                size_t srcLength, size_t rows, int16_t* dst,
                                                size_t dstPitch, size_t dstLength, uint32_t*)
{
    Horizontal<FourTapTo16>(src, srcPitch, srcLength, rows, dst, dstPitch, dstLength);
}

void RuxVideoCommonScaleHorizontal4TapFrom16Plain(const int16_t* src, size_t srcPitch,
                                                  size_t srcLength, size_t rows, uint8_t* dst,
                                                  size_t dstPitch, size_t dstLength, uint32_t*)
{
    Horizontal<FourTapFrom16>(src, srcPitch, srcLength, rows, dst, dstPitch, dstLength);
}

void RuxVideoCommonScaleVerticalBilinearPlain(const uint8_t* src, int32_t srcPitch, size_t columns,
                                              size_t srcLength, uint8_t* dst, size_t dstPitch,
                                              size_t dstLength)
{
    Vertical<Bilinear>(src, srcPitch, columns, srcLength, dst, dstPitch, dstLength);
}

void RuxVideoCommonScaleVertical4TapPlain(const uint8_t* src, int32_t srcPitch, size_t columns,
                                          size_t srcLength, uint8_t* dst, size_t dstPitch,
                                          size_t dstLength)
{
    Vertical<FourTap>(src, srcPitch, columns, srcLength, dst, dstPitch, dstLength);
}

void RuxVideoCommonScaleVertical4TapTo16Plain(const uint8_t* src, int32_t srcPitch, size_t columns,
                                              size_t srcLength, int16_t* dst, size_t dstPitch,
                                              size_t dstLength)
{
    Vertical<FourTapTo16>(src, srcPitch, columns, srcLength, dst, dstPitch, dstLength);
    if (columns == 0)
        return;
    // The horizontal pass after this one may read two samples before and three after each row.
    for (size_t i = 0; i < dstLength; ++i)
    {
        int16_t* row = dst + i * dstPitch;
        row[-2] = row[-1] = row[0];
        row[columns] = row[columns + 1] = row[columns + 2] = row[columns - 1];
    }
}

void RuxVideoCommonScaleVertical4TapFrom16Plain(const int16_t* src, int32_t srcPitch,
                                                size_t columns, size_t srcLength, uint8_t* dst,
                                                size_t dstPitch, size_t dstLength)
{
    Vertical<FourTapFrom16>(src, srcPitch, columns, srcLength, dst, dstPitch, dstLength);
}

void RuxVideoCommonScaleHorizontalBilinear(const uint8_t* src, size_t srcPitch, size_t srcLength,
                                           size_t rows, uint8_t* dst, size_t dstPitch,
                                           size_t dstLength, uint32_t* scratch)
{
    RuxVideoCommonSlot<RuxVideoScaleHorizontalKernel>(62)(src, srcPitch, srcLength, rows, dst,
                                                          dstPitch, dstLength, scratch);
}

void RuxVideoCommonScaleHorizontal4Tap(const uint8_t* src, size_t srcPitch, size_t srcLength,
                                       size_t rows, uint8_t* dst, size_t dstPitch, size_t dstLength,
                                       uint32_t* scratch)
{
    RuxVideoCommonSlot<RuxVideoScaleHorizontalKernel>(63)(src, srcPitch, srcLength, rows, dst,
                                                          dstPitch, dstLength, scratch);
}

void RuxVideoCommonScaleHorizontal4TapTo16(const uint8_t* src, size_t srcPitch, size_t srcLength,
                                           size_t rows, int16_t* dst, size_t dstPitch,
                                           size_t dstLength, uint32_t* scratch)
{
    RuxVideoCommonSlot<RuxVideoScaleHorizontalTo16Kernel>(64)(src, srcPitch, srcLength, rows, dst,
                                                              dstPitch, dstLength, scratch);
}

void RuxVideoCommonScaleHorizontal4TapFrom16(const int16_t* src, size_t srcPitch, size_t srcLength,
                                             size_t rows, uint8_t* dst, size_t dstPitch,
                                             size_t dstLength, uint32_t* scratch)
{
    RuxVideoCommonSlot<RuxVideoScaleHorizontalFrom16Kernel>(65)(src, srcPitch, srcLength, rows, dst,
                                                                dstPitch, dstLength, scratch);
}

void RuxVideoCommonScaleVerticalBilinear(const uint8_t* src, int32_t srcPitch, size_t columns,
                                         size_t srcLength, uint8_t* dst, size_t dstPitch,
                                         size_t dstLength)
{
    RuxVideoCommonSlot<RuxVideoScaleVerticalKernel>(66)(src, srcPitch, columns, srcLength, dst,
                                                        dstPitch, dstLength);
}

void RuxVideoCommonScaleVertical4Tap(const uint8_t* src, int32_t srcPitch, size_t columns,
                                     size_t srcLength, uint8_t* dst, size_t dstPitch,
                                     size_t dstLength)
{
    RuxVideoCommonSlot<RuxVideoScaleVerticalKernel>(67)(src, srcPitch, columns, srcLength, dst,
                                                        dstPitch, dstLength);
}

void RuxVideoCommonScaleVertical4TapTo16(const uint8_t* src, int32_t srcPitch, size_t columns,
                                         size_t srcLength, int16_t* dst, size_t dstPitch,
                                         size_t dstLength)
{
    RuxVideoCommonSlot<RuxVideoScaleVerticalTo16Kernel>(68)(src, srcPitch, columns, srcLength, dst,
                                                            dstPitch, dstLength);
}

void RuxVideoCommonScaleVertical4TapFrom16(const int16_t* src, int32_t srcPitch, size_t columns,
                                           size_t srcLength, uint8_t* dst, size_t dstPitch,
                                           size_t dstLength)
{
    RuxVideoCommonSlot<RuxVideoScaleVerticalFrom16Kernel>(69)(src, srcPitch, columns, srcLength,
                                                              dst, dstPitch, dstLength);
}
