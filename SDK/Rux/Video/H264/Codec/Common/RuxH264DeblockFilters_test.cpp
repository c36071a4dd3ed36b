// Deblocking thresholds and per-line filters: the tables against copies typed from ITU-T H.264
// Tables 8-16 and 8-17, the filters against hand-worked lines of 8.7.2.3 and 8.7.2.4.
#include "RuxH264DeblockFilters.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{
// The local copies start at the first index with a non-zero entry, so the zeros below it are
// expected by rule rather than typed in, and all 52 table entries still get checked.
TEST(H264DeblockTables, EqualTheStandardsTables)
{
    // Table 8-16 from indexA / indexB 16 up (everything below is 0).
    const int alpha[36] = {4,  4,  5,   6,   7,   8,   9,   10,  12,  13,  15,  17,
                           20, 22, 25,  28,  32,  36,  40,  45,  50,  56,  63,  71,
                           80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
    // Entry k belongs to index 16 + k: index 30 reads entry 14, which gives alpha 25 above and
    // beta 8 here.
    const int beta[36] = {2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  6,  6,  7,  7,  8,  8,  9,  9,
                          10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
    // Table 8-17 as printed: one row per bS, indexA 17..51 (0 below 17).
    const int tc0[3][35] = {
        {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1,  2, 2,
         2, 2, 3, 3, 3, 4, 4, 4, 5, 6, 6, 7, 8, 9, 10, 11, 13},
        {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  1,  1,  2,  2,  2, 2,
         3, 3, 3, 4, 4, 5, 5, 6, 7, 8, 8, 10, 11, 12, 13, 15, 17},
        {1, 1, 1, 1, 1, 1, 1, 1, 1,  1,  2,  2,  2,  2,  3,  3,  3, 4,
         4, 4, 5, 6, 6, 7, 8, 9, 10, 11, 13, 14, 16, 18, 20, 23, 25},
    };
    // Runs over the full index range 0..51, so both the zero stretch and the last entries (alpha
    // 255, beta 18) are compared.
    for (int i = 0; i < 52; ++i)
    {
        // The i < 16 test also keeps the subscript i - 16 from going negative.
        EXPECT_EQ(kRuxH264DeblockAlpha[i], i < 16 ? 0 : alpha[i - 16]) << i;
        EXPECT_EQ(kRuxH264DeblockBeta[i], i < 16 ? 0 : beta[i - 16]) << i;
        for (int bS = 0; bS <= 4; ++bS)
        {
            // The copy has rows for bS 1 to 3 and starts at index 17, one later than alpha and
            // beta. The short-circuit test keeps bS - 1 and i - 17 inside it, so index 16 expects
            // alpha 4 but tC0 0.
            const int expected = (bS == 0 || bS == 4 || i < 17) ? 0 : tc0[bS - 1][i - 17];
            // Uses the same subscript form the header prescribes: bS 0 gives -1 & 3 = 3 and bS 4
            // gives 3 & 3 = 3, so both must find 0 in the fourth column.
            EXPECT_EQ(kRuxH264DeblockTc0[i][(bS - 1) & 3], expected) << i << " bS " << bS;
        }
    }
}

using Samples = std::array<uint8_t, 8>;  // p3 p2 p1 p0 q0 q1 q2 q3

// Thresholds are passed straight to the filter instead of being looked up by index, so a wrong
// table entry cannot disturb these cases.
struct LineCase
{
    const char* what;
    bool luma;
    uint32_t bS;
    // tc0 is the value before the filter's own increments: with bS 2 and tc0 1 the luma filter
    // clips delta to 3 when both sides are smooth, the chroma filter to 2.
    int alpha, beta, tc0;
    Samples in, expected;
};

// Runs a case across a vertical edge (step 1) and across a horizontal one (step = pitch).
void RunLine(const LineCase& c)
{
    // With step 11 the samples sit at 0, 11, ... 77, one column of an 11-wide plane; with step 1
    // they are the first eight bytes.
    for (ptrdiff_t step : {ptrdiff_t{1}, ptrdiff_t{11}})
    {
        // The filler 0xEE differs from the sample values used in the cases, so a filter that takes
        // a neighbour from the wrong distance is likely to give a different result.
        std::vector<uint8_t> plane(8 * 11 + 1, 0xEE);
        for (int i = 0; i < 8; ++i) plane[i * step] = c.in[i];
        // The copy must be taken after the line is written and before the filter runs, because it
        // serves both to restore the line and as the reference for the surroundings.
        const std::vector<uint8_t> before = plane;
        // p3 sits at index 0, so q0 is four steps in and the filter can reach back to p3 without
        // leaving the buffer.
        uint8_t* q0 = plane.data() + 4 * step;
        if (c.luma)
            RuxH264FilterLumaLine(q0, step, c.bS, c.alpha, c.beta, c.tc0);
        else
            RuxH264FilterChromaLine(q0, step, c.bS, c.alpha, c.beta, c.tc0);
        Samples out;
        // Collects the filtered line and puts the input samples back in the same pass, so the
        // plane comparison below can fail only through samples off the line.
        for (int i = 0; i < 8; ++i)
        {
            out[i] = plane[i * step];
            plane[i * step] = before[i * step];
        }
        EXPECT_EQ(out, c.expected) << c.what << " step " << step;
        EXPECT_EQ(plane, before) << c.what << ": a sample off the line changed";
    }
}

// Each threshold is probed at its edge, since the comparisons are strict: a difference equal to
// alpha or beta must leave the line alone.
TEST(H264DeblockFilters, HandWorkedLines)
{
    // Worked example for luma bS 2 with 60 | 70: delta = (4 * 10 + (60 - 70) + 4) >> 3 = 4,
    // clipped to 3, giving 63 | 67. For the weak bS 4 form with 100 | 112: p0 = (2 * 100 + 100 +
    // 112 + 2) >> 2 = 103 and q0 = (2 * 112 + 112 + 100 + 2) >> 2 = 109.
    const LineCase cases[] = {
        {"bS 4 with |p0 - q0| = (alpha >> 2) + 2: the weak form on both sides",
         true,
         4,
         40,
         10,
         0,
         {100, 100, 100, 100, 112, 112, 112, 112},
         {100, 100, 100, 103, 109, 112, 112, 112}},
        {"bS 4 with |p0 - q0| = (alpha >> 2) + 1: the strong form",
         true,
         4,
         40,
         10,
         0,
         {100, 100, 100, 100, 111, 111, 111, 111},
         {100, 101, 103, 104, 107, 108, 110, 111}},
        {"bS 4, strong difference but p2 far from p0: p side weak only",
         true,
         4,
         40,
         10,
         0,
         {100, 130, 100, 100, 111, 111, 111, 111},
         {100, 130, 100, 103, 107, 108, 110, 111}},
        {"bS 2: tC = tC0 + 2, delta clipped to 3, p1 and q1 moved by at most tC0",
         true,
         2,
         40,
         10,
         1,
         {60, 60, 60, 60, 70, 70, 70, 70},
         {60, 60, 61, 63, 67, 69, 70, 70}},
        {"bS 0 leaves the line",
         true,
         0,
         40,
         10,
         1,
         {60, 60, 60, 60, 70, 70, 70, 70},
         {60, 60, 60, 60, 70, 70, 70, 70}},
        {"|p0 - q0| equal to alpha leaves the line",
         true,
         3,
         10,
         10,
         2,
         {60, 60, 60, 60, 70, 70, 70, 70},
         {60, 60, 60, 60, 70, 70, 70, 70}},
        {"|q1 - q0| equal to beta leaves the line",
         true,
         3,
         40,
         5,
         2,
         {60, 60, 60, 60, 70, 75, 75, 75},
         {60, 60, 60, 60, 70, 75, 75, 75}},
        {"q0 - delta clipped at 0; p1 pulled by less than tC0",
         true,
         3,
         255,
         18,
         13,
         {19, 19, 19, 2, 0, 0, 0, 0},
         {19, 19, 10, 3, 0, 0, 0, 0}},
        {"chroma bS 2: tC = tC0 + 1, only p0 and q0",
         false,
         2,
         40,
         10,
         1,
         {60, 60, 60, 60, 70, 70, 70, 70},
         {60, 60, 60, 62, 68, 70, 70, 70}},
        {"chroma bS 4: only p0 and q0",
         false,
         4,
         40,
         10,
         0,
         {60, 60, 60, 60, 70, 70, 70, 70},
         {60, 60, 60, 63, 68, 70, 70, 70}},
    };
    for (const auto& c : cases) RunLine(c);
}
}  // namespace

namespace
{
// Block index of raster block (x, y), from the standard's luma4x4BlkIdx layout.
int BlockAt(int x, int y)
{
    // The 8x8 block contributes 8 and 4, the position inside it 2 and 1: (1, 2) gives 8 + 0 + 0 +
    // 1 = 9, and (3, 1) gives 0 + 4 + 2 + 1 = 7.
    return 8 * (y / 2) + 4 * (x / 2) + 2 * (y % 2) + x % 2;
}

// Calls the variant driven by the order tables, choosing the table set that matches the direction;
// the two must agree or the strengths land on the wrong edges.
std::array<uint8_t, 12> InternalBs(const RuxH264MbInfo& mb, bool vertical, int spatialMode)
{
    const auto& order = vertical ? kRuxH264DeblockVerticalOrder : kRuxH264DeblockHorizontalOrder;
    std::array<uint8_t, 12> bS;
    // 0xEE is no valid strength, so an entry the function fails to write shows up in the
    // comparison.
    bS.fill(0xEE);
    RuxH264DeblockInternalBs(&mb, order[0], order[1], order[2], vertical ? 1 : 0, spatialMode,
                             bS.data());
    return bS;
}

// One block is changed in an otherwise zero macroblock. It lies in the interior along one
// direction and at the border along the other, so the affected edges differ between the two
// directions.
TEST(H264DeblockInternalBs, RulesPerMacroblockKind)
{
    const struct
    {
        const char* what;
        uint8_t mbType, partition, residualPrediction;
        int spatialMode;
        // One change at raster block (1, 2) and its effect on the vertical edge 1 and 2 segment 2
        // and the horizontal edge 2 and 3 segment 1; every other segment gets `rest`.
        int nonZero, residualNonZero, mvX, refIdx;
        // marked equals rest where the change must have no effect, as for intra, where the type
        // alone decides.
        uint8_t marked, rest;
    } cases[] = {
        {"intra: 3 everywhere", 0, 1, 0, 0, 1, 0, 0, 0, 3, 3},
        {"I_BL, spatial mode 1: coefficients give 1", RUX_H264_MB_I_BL, 1, 0, 1, 1, 0, 0, 0, 1, 0},
        {"I_BL, spatial mode 0: an ordinary intra block", RUX_H264_MB_I_BL, 1, 0, 0, 0, 0, 0, 0, 3,
         3},
        {"inter with coefficients: 2", 100, 1, 0, 0, 1, 0, 0, 0, 2, 0},
        {"residual prediction with residual: 2", 100, 1, 1, 0, 0, 1, 0, 0, 2, 0},
        {"residual without residual prediction: 0", 100, 1, 0, 0, 0, 1, 0, 0, 0, 0},
        {"vectors 4 apart in a partitioned macroblock: 1", 100, 3, 0, 0, 0, 0, 4, 0, 1, 0},
        {"vectors 3 apart: 0", 100, 3, 0, 0, 0, 0, 3, 0, 0, 0},
        {"one partition ignores motion", 100, 0, 0, 0, 0, 0, 4, 0, 0, 0},
        {"P_Skip ignores motion", RUX_H264_MB_P_SKIP, 9, 0, 0, 0, 0, 4, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        // Zero initialisation matters: equal vectors and references everywhere mean that any
        // strength from motion comes from the one change made below.
        RuxH264MbInfo mb{};
        mb.mbType = c.mbType;
        mb.partition = c.partition;
        mb.residualPrediction = c.residualPrediction;
        mb.nonZero[BlockAt(1, 2)] = static_cast<uint8_t>(c.nonZero);
        // residualNonZero is indexed in raster order (4 x row + column), unlike nonZero and mv,
        // which use the block index.
        mb.residualNonZero[4 * 2 + 1] = static_cast<uint8_t>(c.residualNonZero);
        mb.mv[BlockAt(1, 2)][0] = static_cast<int16_t>(c.mvX);
        std::array<uint8_t, 12> vertical, horizontal;
        vertical.fill(c.rest);
        horizontal.fill(c.rest);
        // Block (1, 2) touches vertical edges 1 and 2 in segment (row) 2, horizontal edges 2 and
        // 3 in segment (column) 1.
        vertical[4 * 0 + 2] = vertical[4 * 1 + 2] = c.marked;
        // Entries are 4 x (edge - 1) + segment, so horizontal edges 2 and 3 in segment 1 are
        // entries 5 and 9.
        horizontal[4 * 1 + 1] = horizontal[4 * 2 + 1] = c.marked;
        EXPECT_EQ(InternalBs(mb, true, c.spatialMode), vertical) << c.what;
        EXPECT_EQ(InternalBs(mb, false, c.spatialMode), horizontal) << c.what;
    }
    // Different references of two 8x8 blocks: every segment across the middle edge gets 1.
    RuxH264MbInfo mb{};
    mb.mbType = 100;
    // Any value other than 0 and 9 makes the macroblock count as partitioned; with those two the
    // reference difference would be ignored.
    mb.partition = 3;
    // Blocks 1 and 3 are the right half. The pairs 0 | 1 and 2 | 3 differ across the vertical
    // middle edge, while 0 | 2 and 1 | 3 stay equal, so the horizontal direction expects no
    // strength at all.
    mb.refIdx[1] = mb.refIdx[3] = 1;
    const std::array<uint8_t, 12> middle = {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(InternalBs(mb, true, 0), middle);
    const std::array<uint8_t, 12> none{};
    EXPECT_EQ(InternalBs(mb, false, 0), none);
}
}  // namespace

namespace
{
// The same expectations serve both directions because a segment counts along the edge: rows for a
// vertical edge, columns for a horizontal one.
TEST(H264DeblockMbEdgeBs, TwoMacroblockFixtures)
{
    // p on the left of q (vertical) or above it (horizontal); segment 1 is where the change sits:
    // q's block in its first column (row) at position 1, p's in its last.
    enum Change
    {
        // For rows in which the macroblock types and the spatial mode decide the strength by
        // themselves.
        None,
        QNonZero,
        QResidual,
        PNonZero,
        QMvX,
        QRef
    };
    const struct
    {
        const char* what;
        uint8_t pType, qType, pPartition, qPartition, qResidualPrediction;
        int spatialMode;
        Change change;
        // Read only for QMvX; the other changes write a fixed 1.
        int16_t amount;
        std::array<uint8_t, 4> expected;
    } cases[] = {
        {"P_Skip pair, vectors 4 apart: 1 everywhere",
         RUX_H264_MB_P_SKIP,
         RUX_H264_MB_P_SKIP,
         9,
         9,
         0,
         0,
         QMvX,
         4,
         {1, 1, 1, 1}},
        {"P_Skip pair, vectors 3 apart: 0",
         RUX_H264_MB_P_SKIP,
         RUX_H264_MB_P_SKIP,
         9,
         9,
         0,
         0,
         QMvX,
         3,
         {0, 0, 0, 0}},
        {"partitioned pair, one block 4 apart: 1 on its segment",
         100,
         100,
         3,
         3,
         0,
         0,
         QMvX,
         4,
         {0, 1, 0, 0}},
        {"reference differs in the single-partition pair",
         100,
         100,
         0,
         0,
         0,
         0,
         QRef,
         1,
         {1, 1, 1, 1}},
        {"coefficients: 2", 100, 100, 0, 0, 0, 0, QNonZero, 1, {0, 2, 0, 0}},
        {"residual under residual prediction: 2", 100, 100, 0, 0, 1, 0, QResidual, 1, {0, 2, 0, 0}},
        {"residual without residual prediction: 0",
         100,
         100,
         0,
         0,
         0,
         0,
         QResidual,
         1,
         {0, 0, 0, 0}},
        {"intra beside inter: 4", 100, 0, 0, 0, 0, 1, None, 0, {4, 4, 4, 4}},
        {"I_BL beside inter with coefficients but no residual, mode 1: 1",
         100,
         RUX_H264_MB_I_BL,
         0,
         0,
         0,
         1,
         PNonZero,
         1,
         {1, 1, 1, 1}},
        {"I_BL above inter with residual, mode 1: 2 there",
         RUX_H264_MB_I_BL,
         100,
         0,
         0,
         0,
         1,
         QResidual,
         1,
         {1, 2, 1, 1}},
        {"I_BL beside inter, mode 0: 4", 100, RUX_H264_MB_I_BL, 0, 0, 0, 0, None, 0, {4, 4, 4, 4}},
        {"two I_BL, mode 1: coefficients give 1",
         RUX_H264_MB_I_BL,
         RUX_H264_MB_I_BL,
         0,
         0,
         0,
         1,
         QNonZero,
         1,
         {0, 1, 0, 0}},
        {"I_BL beside intra, mode 1: 4", 2, RUX_H264_MB_I_BL, 0, 0, 0, 1, None, 0, {4, 4, 4, 4}},
    };
    for (bool vertical : {true, false})
        for (const auto& c : cases)
        {
            // p keeps zero vectors and references, so the amount put into q is the whole
            // difference across the edge.
            RuxH264MbInfo p{}, q{};
            p.mbType = c.pType;
            q.mbType = c.qType;
            p.partition = c.pPartition;
            q.partition = c.qPartition;
            q.residualPrediction = c.qResidualPrediction;
            // q's block at segment 1: (0, 1) across a vertical edge, (1, 0) across a horizontal.
            const int qx = vertical ? 0 : 1, qy = vertical ? 1 : 0;
            // Gives block index 2 across a vertical edge and 1 across a horizontal one.
            const int qBlock = BlockAt(qx, qy);
            switch (c.change)
            {
                case QNonZero:
                    q.nonZero[qBlock] = 1;
                    break;
                case QResidual:
                    // Raster order again: across a vertical edge this is entry 4, whereas the same
                    // block is entry 2 of nonZero.
                    q.residualNonZero[4 * qy + qx] = 1;
                    break;
                case PNonZero:
                    // p touches the edge with its last column or row, so the block is (3, 1),
                    // index 7, or (1, 3), index 11.
                    p.nonZero[BlockAt(vertical ? 3 : 1, vertical ? 1 : 3)] = 1;
                    break;
                // With partition 9 the difference therefore shows in all four segments; otherwise
                // it sits in one block and may raise only segment 1.
                case QMvX:
                    // A single partition carries its vector in every block.
                    for (int b = 0; b < 16; ++b)
                        if (c.qPartition == 9 || b == qBlock)
                            q.mv[b][0] = c.amount;
                    break;
                case QRef:
                    // All four 8x8 blocks change, so the difference is seen whether the comparison
                    // takes the first blocks or goes segment by segment.
                    q.refIdx[0] = q.refIdx[1] = q.refIdx[2] = q.refIdx[3] = 1;
                    break;
                case None:
                    break;
            }
            std::array<uint8_t, 4> bS;
            bS.fill(0xEE);
            // The order of the arguments matters: p is the left or upper neighbour, and q is the
            // macroblock whose edge is measured.
            RuxH264DeblockMbEdgeBs(&p, &q, vertical, c.spatialMode, bS.data());
            EXPECT_EQ(bS, c.expected) << c.what << (vertical ? " (vertical)" : " (horizontal)");
        }
}
}  // namespace
