#pragma once
// Test support: residual decoding of one macroblock as ITU-T H.264 clause 8.5 states it for flat
// scaling matrices, on the shared model of the scaling and inverse transforms. It also tells
// whether every intermediate value stayed within 16 bits, which the standard asks of a conforming
// stream, so tests can keep their random levels in that range.

#include "RuxH264TransformModel.h"

namespace rux_h264_residual_model
{
using rux_h264_model::Block4;
using rux_h264_model::Block8;

// One macroblock's parsed data, as a parser leaves it: levels at their raster place in each block.
struct Mb
{
    bool intra16x16 = false;
    bool transform8x8 = false;
    int qpY = 0;
    int qpC = 0;    // Cb
    int qpCr = -1;  // Cr; -1: Cb's
    int cbpY = 0;   // bit q: quadrant q coded
    int cbpC = 0;   // 0, 1 (DC) or 2 (DC and AC)
    int lumaLevels[16][16] = {};
    int dcLevelsY[4][4] = {};  // Intra16x16DCLevel after the inverse zig-zag
    int chromaLevels[2][8][8] = {};
    int dcLevelsC[2][4] = {};  // c0 c1 / c2 c3
};

inline int CrQp(const Mb& mb)
{
    return mb.qpCr < 0 ? mb.qpC : mb.qpCr;
}

struct Residual
{
    int y[16][16] = {};
    int c[2][8][8] = {};
    bool fits16 = true;  // every scaled and intermediate value within -32768..32767
};

inline Residual Decode(const Mb& mb)
{
    namespace m = rux_h264_model;
    Residual out;
    Block4 dcY{};
    if (mb.intra16x16)
    {
        Block4 c;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) c[i][j] = mb.dcLevelsY[i][j];
        dcY = m::LumaDc(c, mb.qpY, &out.fits16);
    }
    for (int q = 0; q < 4; ++q)
    {
        const int ox = 8 * (q & 1), oy = 8 * (q >> 1);
        const bool coded = (mb.cbpY >> q) & 1;
        if (!coded && !mb.intra16x16)
            continue;
        if (coded && mb.transform8x8 && !mb.intra16x16)
        {
            Block8 c;
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) c[i][j] = mb.lumaLevels[oy + i][ox + j];
            const Block8 r = m::Transform8x8(m::Scale8x8(c, mb.qpY, &out.fits16), &out.fits16);
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 8; ++j) out.y[oy + i][ox + j] = r[i][j];
            continue;
        }
        for (int k = 0; k < 4; ++k)
        {
            const int bx = ox + 4 * (k & 1), by = oy + 4 * (k >> 1);
            Block4 c;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) c[i][j] = mb.lumaLevels[by + i][bx + j];
            if (mb.intra16x16)
                c[0][0] = dcY[by / 4][bx / 4];
            const Block4 r =
                m::Transform4x4(m::Scale4x4(c, mb.qpY, mb.intra16x16, &out.fits16), &out.fits16);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) out.y[by + i][bx + j] = r[i][j];
        }
    }
    if (mb.cbpC == 0)
        return out;
    for (int plane = 0; plane < 2; ++plane)
    {
        const int qpC = plane == 1 ? CrQp(mb) : mb.qpC;
        const std::array<int, 4> levels = {mb.dcLevelsC[plane][0], mb.dcLevelsC[plane][1],
                                           mb.dcLevelsC[plane][2], mb.dcLevelsC[plane][3]};
        const std::array<int, 4> dcC = m::ChromaDc(levels, qpC, &out.fits16);
        for (int k = 0; k < 4; ++k)
        {
            const int bx = 4 * (k & 1), by = 4 * (k >> 1);
            Block4 c;
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) c[i][j] = mb.chromaLevels[plane][by + i][bx + j];
            c[0][0] = dcC[k];
            const Block4 r = m::Transform4x4(m::Scale4x4(c, qpC, true, &out.fits16), &out.fits16);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j) out.c[plane][by + i][bx + j] = r[i][j];
        }
    }
    return out;
}
}  // namespace rux_h264_residual_model
