#pragma once
// Test support: the residual decoding of ITU-T H.264 clause 8.5 for one macroblock with flat
// scaling matrices (weightScale 16), written from the standard's equations in plain 32-bit integer
// arithmetic and independent of the codec's own tables and kernels. Given the levels a decoder
// parses, it gives the residual and the reconstruction a decoder derives.

#include <array>
#include <cstdint>

#include "../../Common/testing/RuxH264NormAdjustModel.h"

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

// 8.5.12.1 for a block whose c[0][0] is either a level (dcGiven false) or, for Intra16x16 and
// chroma blocks, the DC value already derived (dcGiven true).
inline Block4 Scale4x4(const Block4& c, int qP, bool dcGiven)
{
    Block4 d{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            if (i == 0 && j == 0 && dcGiven)
            {
                d[0][0] = c[0][0];
                continue;
            }
            const int ls = LevelScale4x4(qP % 6, i, j);
            if (qP >= 24)
                d[i][j] = (c[i][j] * ls) * (1 << (qP / 6 - 4));
            else
                d[i][j] = (c[i][j] * ls + (1 << (3 - qP / 6))) >> (4 - qP / 6);
        }
    return d;
}

// 8.5.12.2 and the (x + 32) >> 6 of 8.5.12.
inline Block4 Transform4x4(const Block4& d)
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
    }
    for (int j = 0; j < 4; ++j)
    {
        const int g0 = f[0][j] + f[2][j], g1 = f[0][j] - f[2][j];
        const int g2 = (f[1][j] >> 1) - f[3][j], g3 = f[1][j] + (f[3][j] >> 1);
        const int h[4] = {g0 + g3, g1 + g2, g1 - g2, g0 - g3};
        for (int i = 0; i < 4; ++i) r[i][j] = (h[i] + 32) >> 6;
    }
    return r;
}

// 8.5.13.1.
inline Block8 Scale8x8(const Block8& c, int qP)
{
    Block8 d{};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
        {
            const int ls = LevelScale8x8(qP % 6, i, j);
            if (qP >= 36)
                d[i][j] = (c[i][j] * ls) * (1 << (qP / 6 - 6));
            else
                d[i][j] = (c[i][j] * ls + (1 << (5 - qP / 6))) >> (6 - qP / 6);
        }
    return d;
}

// One line of 8.5.13.2.
inline std::array<int, 8> Inverse8Line(const std::array<int, 8>& d)
{
    const int a0 = d[0] + d[4], a4 = d[0] - d[4];
    const int a2 = (d[2] >> 1) - d[6], a6 = d[2] + (d[6] >> 1);
    const int b0 = a0 + a6, b2 = a4 + a2, b4 = a4 - a2, b6 = a0 - a6;
    const int a1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
    const int a3 = d[1] + d[7] - d[3] - (d[3] >> 1);
    const int a5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
    const int a7 = d[3] + d[5] + d[1] + (d[1] >> 1);
    const int b1 = a1 + (a7 >> 2), b7 = a7 - (a1 >> 2);
    const int b3 = a3 + (a5 >> 2), b5 = (a3 >> 2) - a5;
    return {b0 + b7, b2 + b5, b4 + b3, b6 + b1, b6 - b1, b4 - b3, b2 - b5, b0 - b7};
}

inline Block8 Transform8x8(const Block8& d)
{
    Block8 g{}, r{};
    for (int i = 0; i < 8; ++i) g[i] = Inverse8Line(d[i]);
    for (int j = 0; j < 8; ++j)
    {
        std::array<int, 8> col;
        for (int i = 0; i < 8; ++i) col[i] = g[i][j];
        const auto h = Inverse8Line(col);
        for (int i = 0; i < 8; ++i) r[i][j] = (h[i] + 32) >> 6;
    }
    return r;
}

// 8.5.10: the Intra16x16 DC values of the 4x4 blocks, raster order, from the DC levels.
inline Block4 LumaDc(const Block4& c, int qP)
{
    static constexpr int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    Block4 t{}, f{}, dcY{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) t[i][j] += kH[i][k] * c[k][j];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) f[i][j] += t[i][k] * kH[k][j];
    const int ls = LevelScale4x4(qP % 6, 0, 0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            dcY[i][j] = qP >= 36 ? (f[i][j] * ls) * (1 << (qP / 6 - 6))
                                 : (f[i][j] * ls + (1 << (5 - qP / 6))) >> (6 - qP / 6);
    return dcY;
}

// 8.5.11.2 for 4:2:0: the chroma DC values c[0..3] (blocks in raster order) from the DC levels.
inline std::array<int, 4> ChromaDc(const std::array<int, 4>& c, int qPc)
{
    const int f[4] = {c[0] + c[1] + c[2] + c[3], c[0] - c[1] + c[2] - c[3],
                      c[0] + c[1] - c[2] - c[3], c[0] - c[1] - c[2] + c[3]};
    const int ls = LevelScale4x4(qPc % 6, 0, 0);
    std::array<int, 4> dcC{};
    for (int k = 0; k < 4; ++k) dcC[k] = ((f[k] * ls) * (1 << (qPc / 6))) >> 5;
    return dcC;
}

inline uint8_t Clip1(int x)
{
    return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x));
}
}  // namespace rux_h264_model
