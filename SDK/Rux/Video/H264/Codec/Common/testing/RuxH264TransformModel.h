#pragma once
// Test support: the scaling and inverse transforms of ITU-T H.264 clause 8.5 with flat scaling
// matrices (LevelScale = 16 x normAdjust, weightScale 16), typed from the standard's equations in
// plain integers and independent of the codec's own tables and kernels. The decoder's and the
// encoder's tests both check against it. Given a fits16 flag, each step also clears it when a
// scaled or intermediate value leaves 16 bits, which the standard asks of a conforming stream, so
// tests can keep their random levels in that range.

#include <array>
#include <cstdint>

#include "RuxH264NormAdjustModel.h"

namespace rux_h264_model
{
// LevelScale4x4 / LevelScale8x8 with flat matrices (8-313, 8-314).
inline int LevelScale4x4(int m, int i, int j)
{
    return 16 * NormAdjust4x4(m, i, j);
}
inline int LevelScale8x8(int m, int i, int j)
{
    return 16 * NormAdjust8x8(m, i, j);
}

using Block4 = std::array<std::array<int, 4>, 4>;  // [i][j]: row i, column j
using Block8 = std::array<std::array<int, 8>, 8>;

inline void Check16(bool* fits16, int v)
{
    if (fits16 && (v < -32768 || v > 32767))
        *fits16 = false;
}

// 8.5.12.1 for a block whose c[0][0] is either a level (dcGiven false) or, for Intra16x16 and
// chroma blocks, the DC value already derived (dcGiven true).
inline Block4 Scale4x4(const Block4& c, int qP, bool dcGiven, bool* fits16 = nullptr)
{
    Block4 d{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            const int ls = LevelScale4x4(qP % 6, i, j);
            if (dcGiven && i == 0 && j == 0)
                d[i][j] = c[i][j];
            else if (qP >= 24)
                d[i][j] = (c[i][j] * ls) << (qP / 6 - 4);
            else
                d[i][j] = (c[i][j] * ls + (1 << (3 - qP / 6))) >> (4 - qP / 6);
            Check16(fits16, d[i][j]);
        }
    return d;
}

// 8.5.12.2 (equations 8-338 to 8-354) and the (x + 32) >> 6 of 8.5.12.
inline Block4 Transform4x4(const Block4& d, bool* fits16 = nullptr)
{
    Block4 f{}, r{};
    for (int i = 0; i < 4; ++i)
    {
        const int e0 = d[i][0] + d[i][2], e1 = d[i][0] - d[i][2];
        const int e2 = (d[i][1] >> 1) - d[i][3], e3 = d[i][1] + (d[i][3] >> 1);
        f[i][0] = e0 + e3;
        f[i][1] = e1 + e2;
        f[i][2] = e1 - e2;
        f[i][3] = e0 - e3;
        for (int j = 0; j < 4; ++j) Check16(fits16, f[i][j]);
    }
    for (int j = 0; j < 4; ++j)
    {
        const int g0 = f[0][j] + f[2][j], g1 = f[0][j] - f[2][j];
        const int g2 = (f[1][j] >> 1) - f[3][j], g3 = f[1][j] + (f[3][j] >> 1);
        const int h[4] = {g0 + g3, g1 + g2, g1 - g2, g0 - g3};
        for (int i = 0; i < 4; ++i)
        {
            Check16(fits16, h[i] + 32);
            r[i][j] = (h[i] + 32) >> 6;
        }
    }
    return r;
}

// 8.5.13.1.
inline Block8 Scale8x8(const Block8& c, int qP, bool* fits16 = nullptr)
{
    Block8 d{};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
        {
            const int ls = LevelScale8x8(qP % 6, i, j);
            if (qP >= 36)
                d[i][j] = (c[i][j] * ls) << (qP / 6 - 6);
            else
                d[i][j] = (c[i][j] * ls + (1 << (5 - qP / 6))) >> (6 - qP / 6);
            Check16(fits16, d[i][j]);
        }
    return d;
}

// One line of 8.5.13.2 (equations 8-355 to 8-378).
inline std::array<int, 8> Inverse8Line(const std::array<int, 8>& d, bool* fits16 = nullptr)
{
    const int e0 = d[0] + d[4];
    const int e1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
    const int e2 = d[0] - d[4];
    const int e3 = d[1] + d[7] - d[3] - (d[3] >> 1);
    const int e4 = (d[2] >> 1) - d[6];
    const int e5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
    const int e6 = d[2] + (d[6] >> 1);
    const int e7 = d[3] + d[5] + d[1] + (d[1] >> 1);
    const int f0 = e0 + e6, f1 = e1 + (e7 >> 2), f2 = e2 + e4, f3 = e3 + (e5 >> 2);
    const int f4 = e2 - e4, f5 = (e3 >> 2) - e5, f6 = e0 - e6, f7 = e7 - (e1 >> 2);
    const std::array<int, 8> g = {f0 + f7, f2 + f5, f4 + f3, f6 + f1,
                                  f6 - f1, f4 - f3, f2 - f5, f0 - f7};
    for (int v : {e0, e1, e2, e3, e4, e5, e6, e7, f0, f1, f2, f3, f4, f5, f6, f7})
        Check16(fits16, v);
    for (int v : g) Check16(fits16, v);
    return g;
}

inline Block8 Transform8x8(const Block8& d, bool* fits16 = nullptr)
{
    Block8 g{}, r{};
    for (int i = 0; i < 8; ++i) g[i] = Inverse8Line(d[i], fits16);
    for (int j = 0; j < 8; ++j)
    {
        std::array<int, 8> column;
        for (int i = 0; i < 8; ++i) column[i] = g[i][j];
        const auto h = Inverse8Line(column, fits16);
        for (int i = 0; i < 8; ++i)
        {
            Check16(fits16, h[i] + 32);
            r[i][j] = (h[i] + 32) >> 6;
        }
    }
    return r;
}

// 8.5.10: the Intra16x16 DC values dcY[row][column] of the 4 x 4 grid of blocks, from the DC
// levels.
inline Block4 LumaDc(const Block4& c, int qP, bool* fits16 = nullptr)
{
    static constexpr int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    Block4 t{}, f{}, dcY{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) t[i][j] += kH[i][k] * c[k][j];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            for (int k = 0; k < 4; ++k) f[i][j] += t[i][k] * kH[k][j];
            Check16(fits16, f[i][j]);
        }
    const int ls = LevelScale4x4(qP % 6, 0, 0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            if (qP >= 36)
                dcY[i][j] = (f[i][j] * ls) << (qP / 6 - 6);
            else
                dcY[i][j] = (f[i][j] * ls + (1 << (5 - qP / 6))) >> (6 - qP / 6);
            Check16(fits16, dcY[i][j]);
        }
    return dcY;
}

// 8.5.11.2 for 4:2:0: the chroma DC values of blocks 0..3 (2 x 2 raster) from the DC levels.
inline std::array<int, 4> ChromaDc(const std::array<int, 4>& c, int qPc, bool* fits16 = nullptr)
{
    const int f[4] = {c[0] + c[1] + c[2] + c[3], c[0] - c[1] + c[2] - c[3],
                      c[0] + c[1] - c[2] - c[3], c[0] - c[1] - c[2] + c[3]};
    const int ls = LevelScale4x4(qPc % 6, 0, 0);
    std::array<int, 4> dcC{};
    for (int k = 0; k < 4; ++k)
    {
        Check16(fits16, f[k]);
        dcC[k] = ((f[k] * ls) << (qPc / 6)) >> 5;
        Check16(fits16, dcC[k]);
    }
    return dcC;
}

inline uint8_t Clip1(int x)
{
    return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x));
}
}  // namespace rux_h264_model
