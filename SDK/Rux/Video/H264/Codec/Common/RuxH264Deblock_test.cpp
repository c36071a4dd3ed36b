// The first deblocking stage over small pictures: which edges and lines it filters.
#include "RuxH264Deblock.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "RuxH264DeblockTestPicture.h"

namespace
{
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
        for (uint32_t y = 0; y < picture.height; ++y)
            for (uint32_t x = 0; x < picture.width; ++x)
                Y(x, y) = static_cast<uint8_t>(100 + 2 * (x / 4));
        for (int p = 0; p < 2; ++p)
            for (uint32_t y = 0; y < picture.height / 2; ++y)
                for (uint32_t x = 0; x < picture.width / 2; ++x)
                    C(p, x, y) = static_cast<uint8_t>(100 + 2 * (x / 4));
    }
    void Run()
    {
        RuxH264DeblockMbRange(&picture, records.data(), availability.data(), widthMbs, 0,
                              static_cast<uint32_t>(records.size() - 1), 0);
    }
    std::vector<uint8_t> LumaRow(int y)
    {
        return std::vector<uint8_t>(&Y(0, y), &Y(0, y) + picture.width);
    }
};

TEST(H264DeblockStage, IntraWithTransform8x8FiltersOnlyInternalEdge2)
{
    Fixture f(1, 1);
    f.records[0].mbType = RUX_H264_MB_I_NXN_8X8;
    f.records[0].transform8x8 = 1;
    f.Stripes();
    const auto before = f.LumaRow(5);
    f.Run();
    const auto after = f.LumaRow(5);
    for (int x = 0; x < 16; ++x)
    {
        const bool nearEdge2 = x >= 5 && x <= 10;
        if (!nearEdge2)
        {
            EXPECT_EQ(after[x], before[x]) << x;
        }
    }
    EXPECT_NE(after[7], before[7]);
    EXPECT_NE(after[8], before[8]);
}

TEST(H264DeblockStage, ChromaLinesFollowTheirLumaSegmentsAndTheIdc)
{
    for (uint8_t idc : {0, 4, 5, 6})
    {
        Fixture f(2, 1);
        for (auto& r : f.records)
        {
            r.mbType = RUX_H264_MB_FIRST_INTER;
            r.partition = 0;
            r.disableDeblockingFilterIdc = idc;
        }
        // Luma segments 1 and 3 of the shared edge get bS 2: (0, 2, 0, 2).
        f.records[1].nonZero[BlockAt(0, 1)] = 1;
        f.records[1].nonZero[BlockAt(0, 3)] = 1;
        f.Stripes();
        f.Run();
        for (int line = 0; line < 8; ++line)
        {
            const bool filtered = idc == 0 && (line == 2 || line == 3 || line == 6 || line == 7);
            for (int p = 0; p < 2; ++p)
            {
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
    f.records[0].disableDeblockingFilterIdc = 1;
    f.Stripes();
    // Rows stepping too, so horizontal edges qualify.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) f.Y(x, y) = static_cast<uint8_t>(f.Y(x, y) + 2 * (y / 4));
    std::vector<uint8_t> before(32 * 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) before[y * 32 + x] = f.Y(x, y);
    f.Run();
    // Internal edge 1 of macroblock 0 (column 4, rows 0..12 away from the lower edge): untouched.
    for (int y = 0; y < 12; ++y)
        for (int x = 2; x < 6; ++x) EXPECT_EQ(f.Y(x, y), before[y * 32 + x]) << x << "," << y;
    // The edge it shares with its right neighbour (column 16) and its lower one (row 16): filtered.
    EXPECT_NE(f.Y(15, 5), before[5 * 32 + 15]);
    EXPECT_NE(f.Y(1, 15), before[15 * 32 + 1]);
    EXPECT_EQ(f.records[0].deblocked, 0);
}

TEST(H264DeblockStage, SecondStageFiltersOnlySliceEdges)
{
    // One slice: nothing to do.
    Fixture single(2, 2);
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
    RuxH264MarkSliceStart(two.availability.data(), starts, 1, 2, 2);
    two.Stripes();
    const auto row = two.LumaRow(5);
    RuxH264DeblockPicture(&two.picture, two.records.data(), two.availability.data(), 2, 2, 0);
    const auto after = two.LumaRow(5);
    for (int x = 0; x < 32; ++x)
    {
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
        std::mt19937 rng(5);
        const uint32_t total = static_cast<uint32_t>(f.records.size());
        std::vector<uint8_t> starts(total, 0);
        for (uint32_t row = 1; row < total / f.widthMbs; ++row)
            RuxH264MarkSliceStart(f.availability.data(), starts.data(), row * f.widthMbs,
                                  f.widthMbs, total);
        for (auto& r : f.records)
        {
            r.mbType = rng() % 3 == 0 ? RUX_H264_MB_I_16X16 : RUX_H264_MB_FIRST_INTER;
            r.partition = static_cast<uint8_t>(rng() % 4);
            r.disableDeblockingFilterIdc = 2;
            r.qpY = static_cast<uint8_t>(25 + rng() % 20);
            r.qpC = r.qpY;
            for (int b = 0; b < 16; ++b)
            {
                r.nonZero[b] = static_cast<uint8_t>(rng() % 4 == 0);
                r.mv[b][0] = static_cast<int16_t>(rng() % 9);
            }
        }
        for (uint32_t y = 0; y < f.picture.height; ++y)
            for (uint32_t x = 0; x < f.picture.width; ++x)
                f.Y(x, y) = static_cast<uint8_t>(120 + (rng() % 9) + 6 * ((x / 4 + y / 4) % 2));
        for (int p = 0; p < 2; ++p)
            for (uint32_t y = 0; y < f.picture.height / 2; ++y)
                for (uint32_t x = 0; x < f.picture.width / 2; ++x)
                    f.C(p, x, y) = static_cast<uint8_t>(120 + (rng() % 9));
    };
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
    for (uint32_t row = 0; row < 4; ++row)
        threads.emplace_back(
            [&threaded, row]
            {
                RuxH264DeblockMbRange(&threaded.picture, threaded.records.data(),
                                      threaded.availability.data(), 5, row * 5, row * 5 + 4, 0);
            });
    for (auto& t : threads) t.join();
    EXPECT_NE(planes(sequential), unfiltered);
    EXPECT_EQ(planes(threaded), planes(sequential));
}
}  // namespace
