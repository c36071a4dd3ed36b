#pragma once
// Test support: residual decoding of one macroblock as ITU-T H.264 clause 8.5 states it for flat
// scaling matrices (LevelScale = 16 x normAdjust, weightScale 16), typed from the standard's
// equations in plain integers and independent of the decoder's tables and kernels. It also tells
// whether every intermediate value stayed within 16 bits, which the standard asks of a conforming
// stream, so tests can keep their random levels in that range.

#include <cstdint>
#include <cstring>

#include "RuxH264NormAdjustModel.h"

namespace rux_h264_residual_model
{
// One macroblock's parsed data, as a parser leaves it: levels at their raster place in each block.
struct Mb
{
    bool intra16x16 = false;
    bool transform8x8 = false;
    int qpY = 0;
    int qpC = 0;
    int cbpY = 0;  // bit q: quadrant q coded
    int cbpC = 0;  // 0, 1 (DC) or 2 (DC and AC)
    int lumaLevels[16][16] = {};
    int dcLevelsY[4][4] = {};  // Intra16x16DCLevel after the inverse zig-zag
    int chromaLevels[2][8][8] = {};
    int dcLevelsC[2][4] = {};  // c0 c1 / c2 c3
};

struct Residual
{
    int y[16][16] = {};
    int c[2][8][8] = {};
    bool fits16 = true;  // every scaled and intermediate value within -32768..32767
};

inline int LevelScale4x4(int m, int i, int j)
{
    return 16 * rux_h264_model::NormAdjust4x4(m, i, j);
}
inline int LevelScale8x8(int m, int i, int j)
{
    return 16 * rux_h264_model::NormAdjust8x8(m, i, j);
}

inline void Check(Residual& r, int v)
{
    if (v < -32768 || v > 32767)
        r.fits16 = false;
}

// 8.5.12.1 for a block whose (0, 0) already holds its DC value when dcDone is set.
inline void Scale4x4(const int c[4][4], int qP, bool dcDone, int d[4][4], Residual& out)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            if (dcDone && i == 0 && j == 0)
                d[i][j] = c[i][j];
            else if (qP >= 24)
                d[i][j] = (c[i][j] * LevelScale4x4(qP % 6, i, j)) << (qP / 6 - 4);
            else
                d[i][j] =
                    (c[i][j] * LevelScale4x4(qP % 6, i, j) + (1 << (3 - qP / 6))) >> (4 - qP / 6);
            Check(out, d[i][j]);
        }
}

// 8.5.12.2 (equations 8-338 to 8-354).
inline void Inverse4x4(const int d[4][4], int r[4][4], Residual& out)
{
    int f[4][4], h[4][4];
    for (int i = 0; i < 4; ++i)
    {
        const int e0 = d[i][0] + d[i][2], e1 = d[i][0] - d[i][2];
        const int e2 = (d[i][1] >> 1) - d[i][3], e3 = d[i][1] + (d[i][3] >> 1);
        f[i][0] = e0 + e3;
        f[i][1] = e1 + e2;
        f[i][2] = e1 - e2;
        f[i][3] = e0 - e3;
        for (int j = 0; j < 4; ++j) Check(out, f[i][j]);
    }
    for (int j = 0; j < 4; ++j)
    {
        const int g0 = f[0][j] + f[2][j], g1 = f[0][j] - f[2][j];
        const int g2 = (f[1][j] >> 1) - f[3][j], g3 = f[1][j] + (f[3][j] >> 1);
        h[0][j] = g0 + g3;
        h[1][j] = g1 + g2;
        h[2][j] = g1 - g2;
        h[3][j] = g0 - g3;
        for (int i = 0; i < 4; ++i) Check(out, h[i][j] + 32);
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[i][j] = (h[i][j] + 32) >> 6;
}

// 8.5.13.1.
inline void Scale8x8(const int c[8][8], int qP, int d[8][8], Residual& out)
{
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
        {
            if (qP >= 36)
                d[i][j] = (c[i][j] * LevelScale8x8(qP % 6, i, j)) << (qP / 6 - 6);
            else
                d[i][j] =
                    (c[i][j] * LevelScale8x8(qP % 6, i, j) + (1 << (5 - qP / 6))) >> (6 - qP / 6);
            Check(out, d[i][j]);
        }
}

// One line of 8.5.13.2 (equations 8-355 to 8-378).
inline void Inverse8Line(const int d[8], int g[8], Residual& out)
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
    g[0] = f0 + f7;
    g[1] = f2 + f5;
    g[2] = f4 + f3;
    g[3] = f6 + f1;
    g[4] = f6 - f1;
    g[5] = f4 - f3;
    g[6] = f2 - f5;
    g[7] = f0 - f7;
    for (int v : {e0, e1, e2, e3, e4, e5, e6, e7, f0, f1, f2, f3, f4, f5, f6, f7}) Check(out, v);
    for (int k = 0; k < 8; ++k) Check(out, g[k]);
}

inline void Inverse8x8(const int d[8][8], int r[8][8], Residual& out)
{
    int g[8][8], m[8][8];
    for (int i = 0; i < 8; ++i) Inverse8Line(d[i], g[i], out);
    for (int j = 0; j < 8; ++j)
    {
        int column[8], result[8];
        for (int i = 0; i < 8; ++i) column[i] = g[i][j];
        Inverse8Line(column, result, out);
        for (int i = 0; i < 8; ++i) m[i][j] = result[i];
    }
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
        {
            Check(out, m[i][j] + 32);
            r[i][j] = (m[i][j] + 32) >> 6;
        }
}

// 8.5.10: the Intra_16x16 luma DC values dcY[row][column] of the 4 x 4 grid of blocks.
inline void LumaDc(const int c[4][4], int qP, int dcY[4][4], Residual& out)
{
    static const int H[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    int t[4][4] = {}, f[4][4] = {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) t[i][j] += H[i][k] * c[k][j];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            for (int k = 0; k < 4; ++k) f[i][j] += t[i][k] * H[k][j];
            Check(out, f[i][j]);
        }
    const int ls = LevelScale4x4(qP % 6, 0, 0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            if (qP >= 36)
                dcY[i][j] = (f[i][j] * ls) << (qP / 6 - 6);
            else
                dcY[i][j] = (f[i][j] * ls + (1 << (5 - qP / 6))) >> (6 - qP / 6);
            Check(out, dcY[i][j]);
        }
}

// 8.5.11.2 for 4:2:0: the DC values of chroma blocks 0..3 (2 x 2 raster).
inline void ChromaDc(const int c[4], int qP, int dcC[4], Residual& out)
{
    const int f[4] = {c[0] + c[1] + c[2] + c[3], c[0] - c[1] + c[2] - c[3],
                      c[0] + c[1] - c[2] - c[3], c[0] - c[1] - c[2] + c[3]};
    for (int k = 0; k < 4; ++k)
    {
        Check(out, f[k]);
        dcC[k] = ((f[k] * LevelScale4x4(qP % 6, 0, 0)) << (qP / 6)) >> 5;
        Check(out, dcC[k]);
    }
}

inline Residual Decode(const Mb& mb)
{
    Residual out;
    int dcY[4][4] = {};
    if (mb.intra16x16)
        LumaDc(mb.dcLevelsY, mb.qpY, dcY, out);
    for (int q = 0; q < 4; ++q)
    {
        const int ox = 8 * (q & 1), oy = 8 * (q >> 1);
        const bool coded = (mb.cbpY >> q) & 1;
        if (!coded && !mb.intra16x16)
            continue;
        if (coded && mb.transform8x8 && !mb.intra16x16)
        {
            int c[8][8], d[8][8], r[8][8];
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) c[i][j] = mb.lumaLevels[oy + i][ox + j];
            Scale8x8(c, mb.qpY, d, out);
            Inverse8x8(d, r, out);
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) out.y[oy + i][ox + j] = r[i][j];
            continue;
        }
        for (int k = 0; k < 4; ++k)
        {
            const int bx = ox + 4 * (k & 1), by = oy + 4 * (k >> 1);
            int c[4][4], d[4][4], r[4][4];
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) c[i][j] = mb.lumaLevels[by + i][bx + j];
            if (mb.intra16x16)
                c[0][0] = dcY[by / 4][bx / 4];
            Scale4x4(c, mb.qpY, mb.intra16x16, d, out);
            Inverse4x4(d, r, out);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) out.y[by + i][bx + j] = r[i][j];
        }
    }
    if (mb.cbpC == 0)
        return out;
    for (int plane = 0; plane < 2; ++plane)
    {
        int dcC[4];
        ChromaDc(mb.dcLevelsC[plane], mb.qpC, dcC, out);
        for (int k = 0; k < 4; ++k)
        {
            const int bx = 4 * (k & 1), by = 4 * (k >> 1);
            int c[4][4], d[4][4], r[4][4];
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) c[i][j] = mb.chromaLevels[plane][by + i][bx + j];
            c[0][0] = dcC[k];
            Scale4x4(c, mb.qpC, true, d, out);
            Inverse4x4(d, r, out);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) out.c[plane][by + i][bx + j] = r[i][j];
        }
    }
    return out;
}
}  // namespace rux_h264_residual_model
