#pragma once
// Test support: the inter prediction samples of ITU-T H.264 8.4.2.2 computed straight from the
// standard's equations, sample by sample, as the independent model the encoder's prediction is
// checked against. Luma reads only the full-sample plane (the 6-tap filter of 8.4.2.2.1 and the
// quarter-sample averages of equations 8-250 to 8-261, named as the standard names them); chroma
// is the weighted sum of 8.4.2.2.2 (equation 8-266).

#include <cstddef>
#include <cstdint>

namespace rux_h264_model
{
inline int32_t Clip1Y(int32_t value)
{
    return value < 0 ? 0 : value > 255 ? 255 : value;
}

// The six-tap sum E - 5F + 20G + 20H - 5I + J through `at`, `step` apart.
inline int32_t Taps(const uint8_t* at, ptrdiff_t step)
{
    return at[-2 * step] - 5 * at[-step] + 20 * at[0] + 20 * at[step] - 5 * at[2 * step] +
           at[3 * step];
}

// The predicted luma sample at full-sample position (xInt, yInt) of `plane` with quarter
// fractions (xFrac, yFrac), Table 8-12.
inline uint8_t LumaSample(const uint8_t* plane, ptrdiff_t pitch, int32_t xInt, int32_t yInt,
                          int32_t xFrac, int32_t yFrac)
{
    const uint8_t* G = plane + xInt + yInt * pitch;
    const int32_t H = G[1];
    const int32_t M = G[pitch];
    const int32_t b1 = Taps(G, 1);
    const int32_t h1 = Taps(G, pitch);
    const int32_t s1 = Taps(G + pitch, 1);
    const int32_t m1 = Taps(G + 1, pitch);
    int32_t j1 = 0;
    for (int32_t k = -2; k <= 3; ++k)
    {
        static constexpr int32_t kTap[6] = {1, -5, 20, 20, -5, 1};
        j1 += kTap[k + 2] * Taps(G + k * pitch, 1);
    }
    const int32_t b = Clip1Y((b1 + 16) >> 5);
    const int32_t h = Clip1Y((h1 + 16) >> 5);
    const int32_t s = Clip1Y((s1 + 16) >> 5);
    const int32_t m = Clip1Y((m1 + 16) >> 5);
    const int32_t j = Clip1Y((j1 + 512) >> 10);
    const int32_t g0 = G[0];
    const int32_t table[4][4] = {
        // by xFrac, then yFrac
        {g0, (g0 + h + 1) >> 1, h, (M + h + 1) >> 1},                               // G d h n
        {(g0 + b + 1) >> 1, (b + h + 1) >> 1, (h + j + 1) >> 1, (h + s + 1) >> 1},  // a e i p
        {b, (b + j + 1) >> 1, j, (j + s + 1) >> 1},                                 // b f j q
        {(H + b + 1) >> 1, (b + m + 1) >> 1, (j + m + 1) >> 1, (m + s + 1) >> 1},   // c g k r
    };
    return static_cast<uint8_t>(table[xFrac][yFrac]);
}

// The luma prediction at quarter-sample vector (mvX, mvY) of the sample at (x, y).
inline uint8_t LumaAt(const uint8_t* plane, ptrdiff_t pitch, int32_t x, int32_t y, int32_t mvX,
                      int32_t mvY)
{
    return LumaSample(plane, pitch, x + (mvX >> 2), y + (mvY >> 2), mvX & 3, mvY & 3);
}

// The chroma prediction at eighth-sample vector (mvX, mvY) of the sample at (x, y).
inline uint8_t ChromaAt(const uint8_t* plane, ptrdiff_t pitch, int32_t x, int32_t y, int32_t mvX,
                        int32_t mvY)
{
    const int32_t xFrac = mvX & 7;
    const int32_t yFrac = mvY & 7;
    const uint8_t* A = plane + x + (mvX >> 3) + (y + (mvY >> 3)) * pitch;
    return static_cast<uint8_t>(((8 - xFrac) * (8 - yFrac) * A[0] + xFrac * (8 - yFrac) * A[1] +
                                 (8 - xFrac) * yFrac * A[pitch] + xFrac * yFrac * A[pitch + 1] +
                                 32) >>
                                6);
}
}  // namespace rux_h264_model
