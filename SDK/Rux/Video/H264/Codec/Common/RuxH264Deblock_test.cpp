// The first deblocking stage over small pictures: which edges and lines it filters.
#include "RuxH264Deblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "RuxH264CodecFnTable.h"
#include "RuxH264DeblockFilters.h"
#include "RuxH264DeblockTestPicture.h"

namespace
{
// Index of the 4x4 block at column x, row y, both 0..3, in the order the records keep their
// per-block arrays: the 8x8 quadrant first, then the block within it. (0, 1) gives 2 and (0, 3)
// gives 8 + 2 = 10; a raster index would mark other blocks.
int BlockAt(int x, int y)
{
    return 8 * (y / 2) + 4 * (x / 2) + 2 * (y % 2) + x % 2;
}

// A picture of widthMbs x heightMbs macroblocks, records positioned, every neighbour in one slice.
struct Fixture : RuxH264DeblockTestPicture
{
    Fixture(uint32_t w, uint32_t h) : RuxH264DeblockTestPicture(w, h, 40) {}
    // Columns stepping by 2 every 4 luma (2 chroma) samples: every vertical edge qualifies.
    void Stripes()
    {
        // Every row gets the same values, so horizontal edges start without a step across them.
        // Luma column 15 holds 100 + 2 * 3 = 106 and column 16 holds 108.
        for (uint32_t y = 0; y < picture.height; ++y)
            for (uint32_t x = 0; x < picture.width; ++x)
                Y(x, y) = static_cast<uint8_t>(100 + 2 * (x / 4));
        // Chroma steps every 4 of its own samples, so columns 7 and 8, on either side of a
        // macroblock edge, hold 102 and 104.
        for (int p = 0; p < 2; ++p)
            for (uint32_t y = 0; y < picture.height / 2; ++y)
                for (uint32_t x = 0; x < picture.width / 2; ++x)
                    C(p, x, y) = static_cast<uint8_t>(100 + 2 * (x / 4));
    }
    void Run()
    {
        // The last address is included in the range, hence size minus one: a 2 x 2 picture passes
        // 0 and 3. The final 0 is the spatial mode.
        RuxH264DeblockMbRange(&picture, records.data(), availability.data(), widthMbs, 0,
                              static_cast<uint32_t>(records.size() - 1), 0);
    }
    std::vector<uint8_t> LumaRow(int y)
    {
        // Returns a copy, so a row taken before filtering keeps its values when the picture is
        // filtered in place.
        return std::vector<uint8_t>(&Y(0, y), &Y(0, y) + picture.width);
    }
};

TEST(H264DeblockStage, IntraWithTransform8x8FiltersOnlyInternalEdge2)
{
    // A single macroblock has no left or upper neighbour, so only internal edges can change
    // anything.
    Fixture f(1, 1);
    f.records[0].mbType = RUX_H264_MB_I_NXN_8X8;
    f.records[0].transform8x8 = 1;
    f.Stripes();
    const auto before = f.LumaRow(5);
    f.Run();
    const auto after = f.LumaRow(5);
    for (int x = 0; x < 16; ++x)
    {
        // Internal edge 2 lies between columns 7 and 8, and the window allows three samples on
        // each side. Columns 3, 4, 11 and 12 stay outside it, so filtering edge 1 or 3, at columns
        // 4 and 12, would be noticed.
        const bool nearEdge2 = x >= 5 && x <= 10;
        if (!nearEdge2)
        {
            EXPECT_EQ(after[x], before[x]) << x;
        }
    }
    // Without these two checks the test would also pass if nothing at all were filtered.
    EXPECT_NE(after[7], before[7]);
    EXPECT_NE(after[8], before[8]);
}

TEST(H264DeblockStage, ChromaLinesFollowTheirLumaSegmentsAndTheIdc)
{
    for (uint8_t idc : {0, 4, 5, 6})
    {
        // A new picture for each idc, because filtering works in place and would carry over.
        Fixture f(2, 1);
        for (auto& r : f.records)
        {
            // Both macroblocks are inter, so no strength comes from an intra kind and the blocks
            // marked below decide.
            r.mbType = RUX_H264_MB_FIRST_INTER;
            r.partition = 0;
            r.disableDeblockingFilterIdc = idc;
        }
        // Luma segments 1 and 3 of the shared edge get bS 2: (0, 2, 0, 2).
        f.records[1].nonZero[BlockAt(0, 1)] = 1;
        // BlockAt gives 2 and 10 here, the blocks in the right macroblock's first column that
        // cover luma rows 4 to 7 and 12 to 15.
        f.records[1].nonZero[BlockAt(0, 3)] = 1;
        f.Stripes();
        f.Run();
        for (int line = 0; line < 8; ++line)
        {
            const bool filtered = idc == 0 && (line == 2 || line == 3 || line == 6 || line == 7);
            for (int p = 0; p < 2; ++p)
            {
                // Columns 7 and 8 are the last sample of the left macroblock and the first of the
                // right one, so any value other than their 102 and 104 means the edge was
                // filtered.
                EXPECT_EQ(f.C(p, 7, line) != 100 + 2 * 1, filtered)
                    << "idc " << int(idc) << " line " << line;
                EXPECT_EQ(f.C(p, 8, line) != 100 + 2 * 2, filtered)
                    << "idc " << int(idc) << " line " << line;
            }
        }
        // Luma is filtered whatever the idc among these.
        EXPECT_NE(f.Y(15, 4), 100 + 2 * 3) << int(idc);
    }
}

TEST(H264DeblockStage, IdcOneMacroblockSkippedWhileNeighboursFilterSharedEdges)
{
    Fixture f(2, 2);
    for (auto& r : f.records) r.mbType = RUX_H264_MB_I_16X16;
    // An edge is filtered with the macroblock to its right or below it. Idc 1 here therefore stops
    // macroblock 0's own edges, while column 16 and row 16 are still handled by macroblocks 1 and
    // 2.
    f.records[0].disableDeblockingFilterIdc = 1;
    f.Stripes();
    // Rows stepping too, so horizontal edges qualify.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) f.Y(x, y) = static_cast<uint8_t>(f.Y(x, y) + 2 * (y / 4));
    // Taken once both steps are in place, packed at 32 samples per row: sample (15, 5) is at 5 *
    // 32 + 15 = 175.
    std::vector<uint8_t> before(32 * 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) before[y * 32 + x] = f.Y(x, y);
    f.Run();
    // Internal edge 1 of macroblock 0 (column 4, rows 0..12 away from the lower edge): untouched.
    for (int y = 0; y < 12; ++y)
        for (int x = 2; x < 6; ++x) EXPECT_EQ(f.Y(x, y), before[y * 32 + x]) << x << "," << y;
    // The edge it shares with its right neighbour (column 16) and its lower one (row 16): filtered.
    EXPECT_NE(f.Y(15, 5), before[5 * 32 + 15]);
    // Column 1 is far from column 16, so only the edge at row 16 can have changed this sample.
    EXPECT_NE(f.Y(1, 15), before[15 * 32 + 1]);
    // The flag follows the macroblock's own pass, so it stays 0 although its neighbours changed
    // some of its samples.
    EXPECT_EQ(f.records[0].deblocked, 0);
}

TEST(H264DeblockStage, SecondStageFiltersOnlySliceEdges)
{
    // One slice: nothing to do.
    Fixture single(2, 2);
    // Intra macroblocks give their edges a strength, so an unchanged row shows that the stage
    // passed them over, not that they had nothing to filter.
    for (auto& r : single.records) r.mbType = RUX_H264_MB_I_16X16;
    single.Stripes();
    const auto rowBefore = single.LumaRow(5);
    RuxH264DeblockPicture(&single.picture, single.records.data(), single.availability.data(), 2, 4,
                          0);
    EXPECT_EQ(single.LumaRow(5), rowBefore);

    // Macroblock 1 starts a second slice: the edge at column 16 is filtered, internal ones not.
    Fixture two(2, 1);
    for (auto& r : two.records) r.mbType = RUX_H264_MB_I_16X16;
    uint8_t starts[2] = {};
    // Has to come before the filtering call, which is handed the same availability table. The
    // arguments are the starting address 1, the width 2 and the total 2.
    RuxH264MarkSliceStart(two.availability.data(), starts, 1, 2, 2);
    two.Stripes();
    const auto row = two.LumaRow(5);
    RuxH264DeblockPicture(&two.picture, two.records.data(), two.availability.data(), 2, 2, 0);
    const auto after = two.LumaRow(5);
    for (int x = 0; x < 32; ++x)
    {
        // The strong luma filter changes at most three samples on each side of column 16, so only
        // 13 to 18 may differ. A filtered internal edge, such as those at columns 8 and 24, would
        // show.
        if (x < 13 || x > 18)
        {
            EXPECT_EQ(after[x], row[x]) << x;
        }
    }
    EXPECT_NE(after[15], row[15]);
}

// Rows as slices with idc 2: each row's range can be filtered on its own thread.
TEST(H264DeblockStage, DisjointRangesOnThreadsEqualOneSequentialPass)
{
    auto build = [](Fixture& f)
    {
        // The fixed seed makes both calls build the same records and samples, which the final
        // comparison depends on.
        std::mt19937 rng(5);
        const uint32_t total = static_cast<uint32_t>(f.records.size());
        std::vector<uint8_t> starts(total, 0);
        // Marks the first macroblock of each row after the top one: addresses 5, 10 and 15 in the
        // 5 x 4 picture.
        for (uint32_t row = 1; row < total / f.widthMbs; ++row)
            RuxH264MarkSliceStart(f.availability.data(), starts.data(), row * f.widthMbs,
                                  f.widthMbs, total);
        for (auto& r : f.records)
        {
            r.mbType = rng() % 3 == 0 ? RUX_H264_MB_I_16X16 : RUX_H264_MB_FIRST_INTER;
            r.partition = static_cast<uint8_t>(rng() % 4);
            // Idc 2 leaves edges between slices alone. With one slice per row, no filtering
            // crosses from one row to the next, which is what makes the ranges independent.
            r.disableDeblockingFilterIdc = 2;
            r.qpY = static_cast<uint8_t>(25 + rng() % 20);
            r.qpC = r.qpCr = r.qpY;
            for (int b = 0; b < 16; ++b)
            {
                r.nonZero[b] = static_cast<uint8_t>(rng() % 4 == 0);
                r.mv[b][0] = static_cast<int16_t>(rng() % 9);
            }
        }
        // A checkerboard of 4x4 blocks 6 apart puts steps on edges of both directions; with the
        // noise of 0 to 8, luma stays within 120 to 134.
        for (uint32_t y = 0; y < f.picture.height; ++y)
            for (uint32_t x = 0; x < f.picture.width; ++x)
                f.Y(x, y) = static_cast<uint8_t>(120 + (rng() % 9) + 6 * ((x / 4 + y / 4) % 2));
        for (int p = 0; p < 2; ++p)
            for (uint32_t y = 0; y < f.picture.height / 2; ++y)
                for (uint32_t x = 0; x < f.picture.width / 2; ++x)
                    f.C(p, x, y) = static_cast<uint8_t>(120 + (rng() % 9));
    };
    // Gathers only the picture's width from each row, so whatever lies between width and pitch
    // cannot affect a comparison.
    auto planes = [](Fixture& f)
    {
        std::vector<uint8_t> all;
        for (uint32_t y = 0; y < f.picture.height; ++y)
            all.insert(all.end(), &f.Y(0, y), &f.Y(0, y) + f.picture.width);
        for (int p = 0; p < 2; ++p)
            for (uint32_t y = 0; y < f.picture.height / 2; ++y)
                all.insert(all.end(), &f.C(p, 0, y), &f.C(p, 0, y) + f.picture.width / 2);
        return all;
    };
    Fixture sequential(5, 4), threaded(5, 4);
    build(sequential);
    build(threaded);
    const auto unfiltered = planes(sequential);
    sequential.Run();
    std::vector<std::thread> threads;
    // Row 2 covers addresses 10 to 14, the last included. The lambda captures row by value because
    // the loop changes it while earlier threads may still be starting.
    for (uint32_t row = 0; row < 4; ++row)
        threads.emplace_back(
            [&threaded, row]
            {
                RuxH264DeblockMbRange(&threaded.picture, threaded.records.data(),
                                      threaded.availability.data(), 5, row * 5, row * 5 + 4, 0);
            });
    // All threads must finish before planes reads the picture; destroying a std::thread that is
    // still joinable would also end the program.
    for (auto& t : threads) t.join();
    // Guards against the two passes agreeing merely because neither filtered anything.
    EXPECT_NE(planes(sequential), unfiltered);
    EXPECT_EQ(planes(threaded), planes(sequential));
}

// The standard's order written out line by line (ITU-T H.264 8.7: per macroblock the vertical
// edges left to right, then the horizontal ones top to bottom, every line with its segment's bS),
// from the public strength derivations and line filters: what the macroblock stage must give
// whichever way it gets there.
void ReferenceDeblock(Fixture& f, int32_t spatialMode)
{
    struct Limits
    {
        // indexA is kept beside the two thresholds because tc0 is looked up with it too, together
        // with the strength.
        int32_t alpha, beta, indexA;
    };
    auto limits = [](int32_t qp, const RuxH264MbInfo& q)
    {
        // The offsets come from q, the macroblock being filtered, even on an edge it shares with
        // p. The clamp keeps both indices within 0..51: QP 10 with offset -6 gives 4, QP 51 with
        // offset 6 stays at 51.
        const int32_t a = std::clamp(qp + q.filterOffsetA, 0, 51);
        const int32_t b = std::clamp(qp + q.filterOffsetB, 0, 51);
        return Limits{kRuxH264DeblockAlpha[a], kRuxH264DeblockBeta[b], a};
    };
    // Neither the idc nor the availability table is consulted below, so this matches the stage
    // only on pictures of one slice whose macroblocks filter all their edges.
    const uint32_t w = f.widthMbs;
    for (uint32_t address = 0; address < f.records.size(); ++address)
    {
        const RuxH264MbInfo& q = f.records[address];
        // Vertical edges go first because the horizontal ones read samples they have already
        // changed; the other order gives different values.
        for (const bool vertical : {true, false})
        {
            // Four strengths for each of edges 0 to 3. The first four stay 0 when there is no
            // neighbour on that side, so the picture's border is not filtered.
            uint8_t bS[16] = {};
            // Cb with its QPs, Cr with its own (ITU-T H.264 8.7.2.2).
            Limits edgeY = limits(q.qpY, q);
            Limits edgeC[2] = {limits(q.qpC, q), limits(q.qpCr, q)};
            // Copied before the averages below replace edgeY and edgeC, since internal edges use
            // the macroblock's own QPs.
            const Limits innerY = edgeY, innerC[2] = {edgeC[0], edgeC[1]};
            if (vertical ? address % w != 0 : address >= w)
            {
                const RuxH264MbInfo& p = f.records[vertical ? address - 1 : address - w];
                RuxH264DeblockMbEdgeBs(&p, &q, vertical, spatialMode, bS);
                // A shared edge uses the mean of both QPs, rounded up: 30 and 33 give 32.
                edgeY = limits((p.qpY + q.qpY + 1) >> 1, q);
                edgeC[0] = limits((p.qpC + q.qpC + 1) >> 1, q);
                edgeC[1] = limits((p.qpCr + q.qpCr + 1) >> 1, q);
            }
            const auto& order =
                vertical ? kRuxH264DeblockVerticalOrder : kRuxH264DeblockHorizontalOrder;
            RuxH264DeblockInternalBs(&q, order[0], order[1], order[2], vertical ? 1 : 0,
                                     spatialMode, bS + 4);
            // Edges 1 and 3 run through the middle of 8x8 transform blocks, so entries 4 to 7 and
            // 12 to 15 are cleared. Edge 2, whose strengths chroma also uses, is kept.
            if (q.transform8x8)
                for (int k = 0; k < 4; ++k) bS[4 + k] = bS[12 + k] = 0;
            const int x0 = static_cast<int>(16 * (address % w)),
                      y0 = static_cast<int>(16 * (address / w));
            const ptrdiff_t pitchY = f.picture.lumaPitch, pitchC = f.picture.chromaPitch;
            for (int edge = 0; edge < 4; ++edge)
                for (int line = 0; line < 16; ++line)
                {
                    const Limits& t = edge ? innerY : edgeY;
                    const uint8_t s = bS[4 * edge + line / 4];
                    uint8_t* at =
                        vertical ? &f.Y(x0 + 4 * edge, y0 + line) : &f.Y(x0 + line, y0 + 4 * edge);
                    // The pointer is at the first sample past the edge and the step leads across
                    // it: 1 for a vertical edge, the pitch for a horizontal one. The mask sends
                    // strengths 1 to 3 to columns 0 to 2, and both 0 and 4 to column 3, which
                    // keeps the index in range; tc0 has no part in filtering at those two.
                    RuxH264FilterLumaLine(at, vertical ? 1 : pitchY, s, t.alpha, t.beta,
                                          kRuxH264DeblockTc0[t.indexA][(s - 1) & 3]);
                }
            for (int plane = 0; plane < 2; ++plane)
                for (int edge = 0; edge < 2; ++edge)
                    for (int line = 0; line < 8; ++line)
                    {
                        const Limits& t = edge ? innerC[plane] : edgeC[plane];
                        const uint8_t s = bS[8 * edge + line / 2];
                        uint8_t* at = vertical ? &f.C(plane, x0 / 2 + 4 * edge, y0 / 2 + line)
                                               : &f.C(plane, x0 / 2 + line, y0 / 2 + 4 * edge);
                        RuxH264FilterChromaLine(at, vertical ? 1 : pitchC, s, t.alpha, t.beta,
                                                kRuxH264DeblockTc0[t.indexA][(s - 1) & 3]);
                    }
        }
    }
}

// Random macroblocks of every family (intra beside inter gives strength 4 on whole macroblock
// edges, I_BL under spatial mode 1 mixed ones; no coefficients and equal motion give edges of
// strength 0, the picture's first row and column none), QPs down to where alpha is 0, a Cr QP
// apart from Cb's, offsets, the 8x8 transform: the stage equals the line-by-line order on every
// sample.
// The stage through each form of the whole-macroblock edge kernels: the portable table and the one
// selected for SSE2.
TEST(H264DeblockStage, EqualsLineByLineOrderOnRandomMacroblocks)
{
    const uint8_t kTypes[] = {RUX_H264_MB_I_NXN_4X4,   RUX_H264_MB_I_16X16, RUX_H264_MB_I_BL,
                              RUX_H264_MB_FIRST_INTER, RUX_H264_MB_P_SKIP,  RUX_H264_MB_INTER};
    // ASSERT_EQ leaves the test by returning, so a destructor puts the global table back;
    // otherwise a failure here would leave this test's kernels in place for later tests.
    struct Restore
    {
        const RuxH264CodecFnTable saved = g_ruxH264CodecFnTable;
        ~Restore() { g_ruxH264CodecFnTable = saved; }
    } restore;
    // Selection starts from a complete portable table, so an entry it leaves alone can still be
    // called.
    RuxH264CodecFnTable sse2 = RuxH264CodecFnTablePortable();
    const RuxH264CodecProcessorFacts facts{true, true};
    RuxH264CodecSelectKernels(&facts, &sse2);
    const RuxH264CodecFnTable tables[] = {RuxH264CodecFnTablePortable(), sse2};
    for (int form = 0; form < 2; ++form)
        for (uint32_t seed = 1; seed <= 12; ++seed)
        {
            g_ruxH264CodecFnTable = tables[form];
            SCOPED_TRACE(form ? "SSE2 table" : "portable table");
            std::mt19937 rng(seed);
            // Odd seeds use spatial mode 1 and even seeds mode 0, six of each per table.
            const int32_t spatialMode = static_cast<int32_t>(seed % 2);
            Fixture line(5, 4), stage(5, 4);
            for (Fixture* f : {&line, &stage})
            {
                // Reseeded for each fixture so that both get identical records. Samples come from
                // rng instead, drawn once and stored in both pictures.
                std::mt19937 same(seed * 7919);
                for (auto& r : f->records)
                {
                    // The fields are drawn independently, so combinations such as an 8x8 transform
                    // on an intra 16x16 macroblock occur too; both ways must still agree on them.
                    r.mbType = kTypes[same() % 6];
                    r.partition = static_cast<uint8_t>(same() % 4);
                    r.qpY = static_cast<uint8_t>(10 + same() % 42);
                    r.qpC = static_cast<uint8_t>(r.qpY > 5 ? r.qpY - same() % 6 : r.qpY);
                    // A second chroma offset takes Cr elsewhere, above Cb's or below it.
                    r.qpCr = static_cast<uint8_t>(
                        std::clamp(r.qpC + static_cast<int>(same() % 17) - 8, 0, 51));
                    // Even values from -6 to 6. With the lowest luma QP, 10, the table index can
                    // fall to 4.
                    r.filterOffsetA = static_cast<int8_t>(2 * static_cast<int>(same() % 7) - 6);
                    r.filterOffsetB = static_cast<int8_t>(2 * static_cast<int>(same() % 7) - 6);
                    r.transform8x8 = static_cast<uint8_t>(same() % 4 == 0);
                    for (int k = 0; k < 4; ++k) r.refIdx[k] = static_cast<int8_t>(same() % 5 == 0);
                    // About one macroblock in three has neither coefficients nor motion.
                    // Independent draws for 16 blocks would hardly ever leave a whole macroblock
                    // that way.
                    const bool still = same() % 3 == 0;
                    for (int b = 0; b < 16; ++b)
                    {
                        r.nonZero[b] = static_cast<uint8_t>(!still && same() % 4 == 0);
                        r.residualNonZero[b] = r.nonZero[b];
                        r.mv[b][0] = static_cast<int16_t>(still ? 0 : same() % 9);
                        r.mv[b][1] = static_cast<int16_t>(still ? 0 : same() % 5);
                    }
                }
            }
            for (uint32_t y = 0; y < line.picture.height; ++y)
                for (uint32_t x = 0; x < line.picture.width; ++x)
                    line.Y(x, y) = stage.Y(x, y) =
                        static_cast<uint8_t>(110 + rng() % 12 + 9 * ((x / 4 + y / 4) % 2));
            for (int p = 0; p < 2; ++p)
                for (uint32_t y = 0; y < line.picture.height / 2; ++y)
                    for (uint32_t x = 0; x < line.picture.width / 2; ++x)
                        line.C(p, x, y) = stage.C(p, x, y) =
                            static_cast<uint8_t>(120 + rng() % 10 + 7 * ((x / 4) % 2));
            ReferenceDeblock(line, spatialMode);
            RuxH264DeblockMbRange(&stage.picture, stage.records.data(), stage.availability.data(),
                                  stage.widthMbs, 0,
                                  static_cast<uint32_t>(stage.records.size() - 1), spatialMode);
            // Stops at the first differing row, since a wrong sample feeds the edges filtered
            // after it and would bring many more differences.
            for (uint32_t y = 0; y < line.picture.height; ++y)
                ASSERT_EQ(line.LumaRow(static_cast<int>(y)), stage.LumaRow(static_cast<int>(y)))
                    << "seed " << seed << " row " << y;
            for (int p = 0; p < 2; ++p)
                for (uint32_t y = 0; y < line.picture.height / 2; ++y)
                    for (uint32_t x = 0; x < line.picture.width / 2; ++x)
                        ASSERT_EQ(line.C(p, x, y), stage.C(p, x, y))
                            << "seed " << seed << " plane " << p << " at " << x << "," << y;
        }
}
}  // namespace
