/*
 * Holds the per-line deblocking filters, their threshold tables, and the derivation of the edge
 * strengths (bS) that steer them. The strength functions compare the blocks on both sides of an
 * edge using macroblock records; the line filters take one strength, with alpha, beta and tC0, and
 * rewrite the samples around q in place. The block-order tables let one strength routine serve
 * both edge directions. Nothing here keeps state between calls, so the order of edges is up to the
 * caller, and it matters because each line reads samples that earlier edges may have changed.
 */
#include "RuxH264DeblockFilters.h"

#include <algorithm>
#include <cstdlib>

// The leading zeros switch the filter off: an absolute difference is never below 0, so no line
// passes the edge test with these entries.
const uint8_t kRuxH264DeblockAlpha[52] = {
    0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,  4,  4,
    5,  6,  7,  8,  9,  10, 12,  13,  15,  17,  20,  22,  25,  28,  32,  36, 40, 45,
    50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
const uint8_t kRuxH264DeblockBeta[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
    6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// Columns 0 to 2 are the clipping bounds for bS 1 to 3. The last column is zero padding for bS 4,
// whose filters do not use tC0.
const uint8_t kRuxH264DeblockTc0[52][4] = {
    {0, 0, 0, 0},    {0, 0, 0, 0},   {0, 0, 0, 0},   {0, 0, 0, 0},   {0, 0, 0, 0},
    {0, 0, 0, 0},    {0, 0, 0, 0},   {0, 0, 0, 0},   {0, 0, 0, 0},   {0, 0, 0, 0},
    {0, 0, 0, 0},    {0, 0, 0, 0},   {0, 0, 0, 0},   {0, 0, 0, 0},   {0, 0, 0, 0},
    {0, 0, 0, 0},    {0, 0, 0, 0},   {0, 0, 1, 0},   {0, 0, 1, 0},   {0, 0, 1, 0},
    {0, 0, 1, 0},    {0, 1, 1, 0},   {0, 1, 1, 0},   {1, 1, 1, 0},   {1, 1, 1, 0},
    {1, 1, 1, 0},    {1, 1, 1, 0},   {1, 1, 2, 0},   {1, 1, 2, 0},   {1, 1, 2, 0},
    {1, 1, 2, 0},    {1, 2, 3, 0},   {1, 2, 3, 0},   {2, 2, 3, 0},   {2, 2, 4, 0},
    {2, 3, 4, 0},    {2, 3, 4, 0},   {3, 3, 5, 0},   {3, 4, 6, 0},   {3, 4, 6, 0},
    {4, 5, 7, 0},    {4, 5, 8, 0},   {4, 6, 9, 0},   {5, 7, 10, 0},  {6, 8, 11, 0},
    {6, 8, 13, 0},   {7, 10, 14, 0}, {8, 11, 16, 0}, {9, 12, 18, 0}, {10, 13, 20, 0},
    {11, 15, 23, 0}, {13, 17, 25, 0}};

namespace
{
inline uint8_t Clip1(int32_t v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// The samples of one line, read before any is written.
struct Line
{
    int32_t p3, p2, p1, p0, q0, q1, q2, q3;
    // q points at the first sample after the edge and s steps across it, so negative multiples of
    // s reach the p side. Without wide, only two samples per side are read and the outer fields
    // stay 0; they must not be used then.
    Line(const uint8_t* q, ptrdiff_t s, bool wide)
        : p3(wide ? q[-4 * s] : 0),
          p2(wide ? q[-3 * s] : 0),
          p1(q[-2 * s]),
          p0(q[-s]),
          q0(q[0]),
          q1(q[s]),
          q2(wide ? q[2 * s] : 0),
          q3(wide ? q[3 * s] : 0)
    {
    }
    bool Passes(uint32_t bS, int32_t alpha, int32_t beta) const
    {
        return bS > 0 && abs(p0 - q0) < alpha && abs(p1 - p0) < beta && abs(q1 - q0) < beta;
    }
    int32_t Delta(int32_t tc) const
    {
        // tc must not be negative, or the clamp bounds cross. With p1 = p0 = 60 and q0 = q1 = 70
        // the raw value is (40 - 10 + 4) >> 3 = 4, which tc = 3 cuts to 3.
        return std::clamp(((q0 - p0) * 4 + (p1 - q1) + 4) >> 3, -tc, tc);
    }
};
}  // namespace

void RuxH264FilterLumaLine(uint8_t* q, ptrdiff_t s, uint32_t bS, int32_t alpha, int32_t beta,
                           int32_t tc0)
{
    // An edge without strength is not read at all: beyond it may lie another thread's slice.
    if (bS == 0)
        return;
    const Line l(q, s, true);
    if (!l.Passes(bS, alpha, beta))
        return;
    // Each side is judged on its own: a side that is not smooth gets no change to its second
    // sample, and in the bS 4 case only the short filter.
    const bool pSide = abs(l.p2 - l.p0) < beta;
    const bool qSide = abs(l.q2 - l.q0) < beta;
    if (bS < 4)
    {
        // Each smooth side widens the bound by one. For 60 60 60 | 70 70 70 with tc0 = 1, tc is 3
        // and the edge samples become 63 and 67.
        const int32_t tc = tc0 + pSide + qSide;
        const int32_t delta = l.Delta(tc);
        q[-s] = Clip1(l.p0 + delta);
        q[0] = Clip1(l.q0 - delta);
        const int32_t average = (l.p0 + l.q0 + 1) >> 1;
        // The bound here is tc0, not tc. No Clip1 is needed: p1 moves towards the mean of p2 and
        // average, both in 0..255, and cannot pass it. In the same example p1 goes from 60 to 61.
        if (pSide)
            q[-2 * s] = static_cast<uint8_t>(
                l.p1 + std::clamp((l.p2 + average - 2 * l.p1) >> 1, -tc0, tc0));
        if (qSide)
            q[s] = static_cast<uint8_t>(l.q1 +
                                        std::clamp((l.q2 + average - 2 * l.q1) >> 1, -tc0, tc0));
        return;
    }
    // A large step is probably real picture content, so the long filter needs a smaller gap than
    // the edge test allows: with alpha 40 it must be below 12.
    const bool strong = abs(l.p0 - l.q0) < (alpha >> 2) + 2;
    if (pSide && strong)
    {
        // All right-hand sides use the snapshot in l, so the order of writes does not matter. A
        // step from 60 to 70 becomes 60 61 63 64 | 66 68 69 70; p3 and q3 are read but not
        // changed.
        q[-s] = static_cast<uint8_t>((l.p2 + 2 * l.p1 + 2 * l.p0 + 2 * l.q0 + l.q1 + 4) >> 3);
        q[-2 * s] = static_cast<uint8_t>((l.p2 + l.p1 + l.p0 + l.q0 + 2) >> 2);
        q[-3 * s] = static_cast<uint8_t>((2 * l.p3 + 3 * l.p2 + l.p1 + l.p0 + l.q0 + 4) >> 3);
    }
    else
    {
        q[-s] = static_cast<uint8_t>((2 * l.p1 + l.p0 + l.q1 + 2) >> 2);
    }
    if (qSide && strong)
    {
        q[0] = static_cast<uint8_t>((l.p1 + 2 * l.p0 + 2 * l.q0 + 2 * l.q1 + l.q2 + 4) >> 3);
        q[s] = static_cast<uint8_t>((l.p0 + l.q0 + l.q1 + l.q2 + 2) >> 2);
        q[2 * s] = static_cast<uint8_t>((2 * l.q3 + 3 * l.q2 + l.q1 + l.q0 + l.p0 + 4) >> 3);
    }
    else
    {
        q[0] = static_cast<uint8_t>((2 * l.q1 + l.q0 + l.p1 + 2) >> 2);
    }
}

void RuxH264FilterChromaLine(uint8_t* q, ptrdiff_t s, uint32_t bS, int32_t alpha, int32_t beta,
                             int32_t tc0)
{
    if (bS == 0)
        return;
    const Line l(q, s, false);
    if (!l.Passes(bS, alpha, beta))
        return;
    if (bS < 4)
    {
        // Chroma has no smoothness test on a third sample, so the bound is simply tc0 + 1 and just
        // one sample per side changes.
        const int32_t delta = l.Delta(tc0 + 1);
        q[-s] = Clip1(l.p0 + delta);
        q[0] = Clip1(l.q0 - delta);
        return;
    }
    q[-s] = static_cast<uint8_t>((2 * l.p1 + l.p0 + l.q1 + 2) >> 2);
    q[0] = static_cast<uint8_t>((2 * l.q1 + l.q0 + l.p1 + 2) >> 2);
}

namespace
{
// Block index of raster block (x, y).
constexpr uint8_t BlockIndex(int x, int y)
{
    // Blocks are numbered by 8x8 quarter first, then within the quarter, so index / 4 gives the
    // quarter. Block (3, 1) is (0 + 1) * 4 + 2 + 1 = 7.
    return static_cast<uint8_t>(((y / 2) * 2 + x / 2) * 4 + (y % 2) * 2 + x % 2);
}
}  // namespace

// Entry 4 * edge + k is the k-th block down column edge, so entries four apart face each other
// across a vertical edge. The rows hold the block index, its 8x8 quarter and its place within that
// quarter, and must stay in step.
const uint8_t kRuxH264DeblockVerticalOrder[3][16] = {
    {BlockIndex(0, 0), BlockIndex(0, 1), BlockIndex(0, 2), BlockIndex(0, 3), BlockIndex(1, 0),
     BlockIndex(1, 1), BlockIndex(1, 2), BlockIndex(1, 3), BlockIndex(2, 0), BlockIndex(2, 1),
     BlockIndex(2, 2), BlockIndex(2, 3), BlockIndex(3, 0), BlockIndex(3, 1), BlockIndex(3, 2),
     BlockIndex(3, 3)},
    {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 3, 3, 1, 1, 3, 3},
    {0, 2, 0, 2, 1, 3, 1, 3, 0, 2, 0, 2, 1, 3, 1, 3}};
const uint8_t kRuxH264DeblockHorizontalOrder[3][16] = {
    {BlockIndex(0, 0), BlockIndex(1, 0), BlockIndex(2, 0), BlockIndex(3, 0), BlockIndex(0, 1),
     BlockIndex(1, 1), BlockIndex(2, 1), BlockIndex(3, 1), BlockIndex(0, 2), BlockIndex(1, 2),
     BlockIndex(2, 2), BlockIndex(3, 2), BlockIndex(0, 3), BlockIndex(1, 3), BlockIndex(2, 3),
     BlockIndex(3, 3)},
    {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3},
    {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3}};

// Fills the strengths of the three inner edges; bS[0] belongs to edge 1, so the result fits from
// entry 4 of the sixteen strengths the edge filters take. All three order tables must be for the
// same direction.
void RuxH264DeblockInternalBs(const RuxH264MbInfo* mb, const uint8_t* blockOrder,
                              const uint8_t* order8x8, const uint8_t* subOrder, uint8_t vertical,
                              int32_t spatialMode, uint8_t bS[12])
{
    (void)vertical;  // the order tables carry the direction
    for (int edge = 1; edge < 4; ++edge)
    {
        for (int k = 0; k < 4; ++k)
        {
            const int a = 4 * (edge - 1) + k;
            const int b = 4 * edge + k;
            const uint8_t blockA = blockOrder[a];
            const uint8_t blockB = blockOrder[b];
            const bool coefs = mb->nonZero[blockA] || mb->nonZero[blockB];
            uint8_t strength;
            if (mb->mbType <= RUX_H264_MB_LAST_INTRA)
            {
                strength = 3;
            }
            else if (mb->mbType < RUX_H264_MB_FIRST_INTER)
            {
                strength = spatialMode == 1 ? static_cast<uint8_t>(coefs) : 3;
            }
            else
            {
                // residualNonZero is in raster order: back from the block index.
                auto raster = [&](int pos)
                {
                    const int b8 = order8x8[pos];
                    const int sub = subOrder[pos];
                    // For the vertical order, position 7 has quarter 2 and sub-block 3, giving (2
                    // + 1) * 4 + 0 + 1 = 13, which is column 1 of row 3.
                    return ((b8 >> 1) * 2 + (sub >> 1)) * 4 + (b8 & 1) * 2 + (sub & 1);
                };
                const bool residual = mb->residualPrediction && (mb->residualNonZero[raster(a)] ||
                                                                 mb->residualNonZero[raster(b)]);
                if (coefs || residual)
                    strength = 2;
                else if (mb->partition == 0 || mb->partition == 9)
                    strength = 0;
                else
                    strength =
                        static_cast<uint8_t>(abs(mb->mv[blockA][0] - mb->mv[blockB][0]) >= 4 ||
                                             abs(mb->mv[blockA][1] - mb->mv[blockB][1]) >= 4 ||
                                             mb->refIdx[order8x8[a]] != mb->refIdx[order8x8[b]]);
            }
            bS[4 * (edge - 1) + k] = strength;
        }
    }
}

namespace
{
bool IsInter(const RuxH264MbInfo* mb)
{
    return mb->mbType >= RUX_H264_MB_FIRST_INTER;
}

bool IsSinglePartition(const RuxH264MbInfo* mb)
{
    return mb->partition == 0 || mb->partition == 9;
}

bool MotionDiffers(const RuxH264MbInfo* p, int blockP, const RuxH264MbInfo* q, int blockQ)
{
    // Vectors are in quarter samples, so 4 is one full luma sample: components 3 and 7 differ
    // enough, 3 and 6 do not.
    return abs(p->mv[blockP][0] - q->mv[blockQ][0]) >= 4 ||
           abs(p->mv[blockP][1] - q->mv[blockQ][1]) >= 4 ||
           p->refIdx[blockP / 4] != q->refIdx[blockQ / 4];
}
}  // namespace

// Strengths for the edge between two macroblocks, p being the left or upper neighbour of q. Both
// records are only read.
void RuxH264DeblockMbEdgeBs(const RuxH264MbInfo* p, const RuxH264MbInfo* q, bool vertical,
                            int32_t spatialMode, uint8_t bS[4])
{
    const bool qIBl = q->mbType == RUX_H264_MB_I_BL;
    const bool pIBl = p->mbType == RUX_H264_MB_I_BL;
    for (int k = 0; k < 4; ++k)
    {
        // The adjoining blocks: q's first column (row) and p's last, at position k.
        const int qx = vertical ? 0 : k, qy = vertical ? k : 0;
        // For a vertical edge at k = 1, q's block (0, 1) has index 2 and p's block (3, 1) index 7,
        // while residualNonZero, in raster order, is read at 4 and 7.
        const int px = vertical ? 3 : k, py = vertical ? k : 3;
        const int blockQ = 8 * (qy / 2) + 4 * (qx / 2) + 2 * (qy % 2) + qx % 2;
        const int blockP = 8 * (py / 2) + 4 * (px / 2) + 2 * (py % 2) + px % 2;
        const bool qResidual = q->residualNonZero[4 * qy + qx];
        const bool pResidual = p->residualNonZero[4 * py + px];
        const bool coefs = q->nonZero[blockQ] || p->nonZero[blockP];
        if (IsInter(p) && IsInter(q))
        {
            if (coefs || (qResidual && q->residualPrediction) ||
                (pResidual && p->residualPrediction))
                bS[k] = 2;
            else if (IsSinglePartition(p) && IsSinglePartition(q))
                bS[k] = MotionDiffers(p, 0, q, 0);
            else
                bS[k] = MotionDiffers(p, blockP, q, blockQ);
            continue;
        }
        // At least one side is not inter from here on. Strength 4 is the default, and stays when
        // spatialMode is 1 but one side is ordinary intra.
        bS[k] = 4;
        if (spatialMode != 1)
            continue;
        if (qIBl && pIBl)
            bS[k] = coefs;
        else if (qIBl && IsInter(p))
            bS[k] = pResidual ? 2 : 1;
        else if (pIBl && IsInter(q))
            bS[k] = qResidual ? 2 : 1;
    }
}
