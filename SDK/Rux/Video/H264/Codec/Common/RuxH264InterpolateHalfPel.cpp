// The portable half-sample interpolation: the 6-tap filter (1, -5, 20, 20, -5, 1) of ITU-T H.264
// 8.4.2.2.1. The vertical sums are kept unrounded (they fit 16 bits, -2550..10710) so the centre
// sample is filtered from exact intermediates, as the standard's j is.
#include "RuxH264CodecCommonFns_.h"

namespace
{
inline uint8_t Clip1(int32_t x)
{
    return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
}

inline int32_t Tap6(int32_t e, int32_t f, int32_t g, int32_t h, int32_t i, int32_t j)
{
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}
}  // namespace

void RuxH264InterpolateHalfPel(const uint8_t* source, uint8_t* h, uint8_t* v, uint8_t* hv,
                               uint32_t pitch, uint32_t columns, uint32_t rows, int16_t* temp)
{
    const ptrdiff_t p = pitch;
    const int32_t cols = static_cast<int32_t>(columns);
    for (uint32_t y = 0; y < rows; ++y)
    {
        const uint8_t* s = source + y * p;
        int16_t* m = temp + (y & 1) * p;
        for (int32_t x = -2; x <= cols + 2; ++x)
            m[x] = static_cast<int16_t>(
                Tap6(s[x - 2 * p], s[x - p], s[x], s[x + p], s[x + 2 * p], s[x + 3 * p]));
        uint8_t* hRow = h + y * p;
        uint8_t* vRow = v + y * p;
        uint8_t* hvRow = hv + y * p;
        for (int32_t x = 0; x < cols; ++x)
        {
            hRow[x] =
                Clip1((Tap6(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2], s[x + 3]) + 16) >> 5);
            vRow[x] = Clip1((m[x] + 16) >> 5);
            hvRow[x] =
                Clip1((Tap6(m[x - 2], m[x - 1], m[x], m[x + 1], m[x + 2], m[x + 3]) + 512) >> 10);
        }
    }
}
