#include "RuxH264EncLayerPicture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

TEST(H264EncLayerPicture, DeblockIdcOfSlices)
{
    struct Case
    {
        uint32_t k;
        uint32_t temporalClass;
        bool gdSkip;
        bool idc3;
        bool firstRow;
        uint8_t idc;
    };
    const Case cases[] = {
        // Layer 0: no filtering across the edges of a range's first row; lower slices filter.
        {0, 0, false, false, true, 2},
        {0, 0, false, false, false, 0},
        {0, 2, false, false, true, 2},
        {0, 0, false, true, true, 3},
        {0, 1, false, true, false, 3},
        // Layers above: slice edges are left to the picture pass.
        {1, 0, false, false, true, 3},
        {2, 2, false, false, false, 3},
        // Temporal class 3: a first-row slice keeps off the task above; lower slices filter.
        {0, 3, false, false, true, 2},
        {0, 3, false, true, true, 3},
        {1, 3, false, false, true, 3},
        {0, 3, false, true, false, 0},
        {1, 3, false, false, false, 0},
        // A skip picture of graceful degradation.
        {0, 0, true, false, true, 0},
        {1, 1, true, true, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "layer " << c.k << " class " << c.temporalClass << " skip " << c.gdSkip
                     << " idc3 " << c.idc3 << " first row " << c.firstRow);
        EXPECT_EQ(RuxH264EncSliceDeblockIdc_(c.k, c.temporalClass, c.gdSkip, c.idc3, c.firstRow),
                  c.idc);
    }
}

struct Range
{
    uint32_t first;
    uint32_t last;
};

TEST(H264EncLayerPicture, LoadBalancing)
{
    // Two tasks on 40 x 30 macroblocks, the second slower: the first grows by half a row per
    // picture while it covers less than 60 % of the picture (lastMb - firstMb below 720).
    {
        RuxH264EncSlice slices[2] = {};
        slices[0].firstMb = 0;
        slices[0].lastMb = 599;
        slices[1].firstMb = 600;
        slices[1].lastMb = 1199;
        std::vector<uint32_t> firstSizes;
        for (int picture = 0; picture < 10; ++picture)
        {
            slices[0].duration = 100;
            slices[1].duration = 150;
            RuxH264EncBalanceSlices_(slices, 2, 40, 1200);
            firstSizes.push_back(slices[0].lastMb - slices[0].firstMb + 1);
            EXPECT_EQ(slices[1].firstMb, slices[0].lastMb + 1);
            EXPECT_EQ(slices[1].lastMb, 1199u);
        }
        const std::vector<uint32_t> expected = {620, 640, 660, 680, 700, 720, 740, 740, 740, 740};
        EXPECT_EQ(firstSizes, expected);
    }

    struct Case
    {
        const char* name;
        uint32_t mbWidth;
        uint32_t numMbs;
        std::vector<Range> ranges;
        std::vector<int64_t> durations;
        std::vector<Range> after;
    };
    const Case cases[] = {
        {"the first slower: the second grows backwards",
         40,
         1200,
         {{0, 599}, {600, 1199}},
         {150, 100},
         {{0, 579}, {580, 1199}}},
        {"equal durations move nothing",
         40,
         1200,
         {{0, 599}, {600, 1199}},
         {100, 100},
         {{0, 599}, {600, 1199}}},
        {"a slowest range of half a row is not cut",
         40,
         60,
         {{0, 39}, {40, 59}},
         {100, 200},
         {{0, 39}, {40, 59}}},
        {"the ranges between move with the boundary",
         40,
         1200,
         {{0, 279}, {280, 559}, {560, 839}, {840, 1199}},
         {50, 100, 100, 300},
         {{0, 299}, {300, 579}, {580, 859}, {860, 1199}}},
        {"fastest after slowest, three tasks",
         20,
         240,
         {{0, 79}, {80, 159}, {160, 239}},
         {90, 80, 40},
         {{0, 69}, {70, 149}, {150, 239}}},
        {"a fastest range at its share stays",
         20,
         240,
         {{0, 119}, {120, 239}},
         {10, 90},
         {{0, 129}, {130, 239}}},
        {"three tasks: 50 % reached, nothing moves",
         20,
         240,
         {{0, 129}, {130, 169}, {170, 239}},
         {10, 90, 50},
         {{0, 129}, {130, 169}, {170, 239}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const uint32_t n = static_cast<uint32_t>(c.ranges.size());
        auto slices = std::make_unique<RuxH264EncSlice[]>(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            slices[i].firstMb = c.ranges[i].first;
            slices[i].lastMb = c.ranges[i].last;
            slices[i].duration = c.durations[i];
        }
        RuxH264EncBalanceSlices_(slices.get(), n, c.mbWidth, c.numMbs);
        for (uint32_t i = 0; i < n; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(slices[i].firstMb, c.after[i].first);
            EXPECT_EQ(slices[i].lastMb, c.after[i].last);
        }
    }
}

TEST(H264EncLayerPicture, PacketOverhead)
{
    struct Case
    {
        bool aggregation;
        std::vector<uint32_t> lastBytes;  // each task's last NAL unit
        uint32_t maxSliceSize;
        uint8_t nalUnits;
        uint32_t perPacket;
        uint32_t status;
        uint32_t overhead;
    };
    const Case cases[] = {
        // One packet per task: (5 + 3 - 3) x 416.
        {false, {100, 200, 300}, 1200, 5, 416, 0, 2080},
        // 1000 bytes of last units fit one packet: (5 + 1 - 3) x 416.
        {true, {300, 500, 200}, 1200, 5, 416, 0, 1248},
        // 2500 bytes need three packets: (4 + 3 - 2) x 100.
        {true, {1200, 1300}, 1200, 4, 100, 0, 500},
        // One task, one unit, one packet.
        {false, {80}, 1200, 1, 416, 0, 416},
        // A buffer of no bytes counts as no buffer.
        {true, {0, 0, 0}, 0, 3, 416, 4, 0},
        {false, {0, 0, 0}, 0, 3, 416, 4, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "aggregation " << c.aggregation << ", " << c.lastBytes.size() << " tasks");
        const uint32_t n = static_cast<uint32_t>(c.lastBytes.size());
        auto slices = std::make_unique<RuxH264EncSlice[]>(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            slices[i].maxSliceSize = c.maxSliceSize;
            slices[i].context.rbsp.byteIndex = c.lastBytes[i];
        }
        sqLyrData layer{};
        layer.sliceList = slices.get();
        layer.sliceListCount = n;
        layer.sliceCount = c.nalUnits;
        layer.packetOverheadBits = c.perPacket;
        uint32_t overhead = 77;
        EXPECT_EQ(RuxCalculatePacketOverhead_(&layer, n, c.aggregation, &overhead), c.status);
        EXPECT_EQ(overhead, c.overhead);
    }
}

TEST(H264EncLayerPicture, IntraRefreshMarks)
{
    // 11 x 9 macroblocks, a period of 10: the position moves by 99 mod 10 = 9 per picture.
    constexpr uint32_t kMbs = 99;
    std::vector<RuxH264MbInfo> mbs(kMbs);
    std::vector<uint8_t> marks(kMbs, 1);
    sqLyrData layer{};
    layer.numMbs = kMbs;
    layer.mbs = mbs.data();
    layer.intraRefreshFlags = marks.data();
    layer.intraRefreshPeriod = 10;
    for (uint32_t i = 0; i < kMbs; ++i)
        mbs[i].mbType = i % 7 == 3 ? RUX_H264_MB_I_NXN_4X4 : RUX_H264_MB_P_SKIP;

    uint32_t position = 0;
    for (int picture = 0; picture < 12; ++picture)
    {
        SCOPED_TRACE(picture);
        RuxH264EncScheduleIntraRefresh_(&layer);
        position = (position + 9) % 10;
        ASSERT_EQ(layer.intraRefreshCounter, position);
        for (uint32_t i = 0; i < kMbs; ++i)
        {
            const bool intra = mbs[i].mbType < RUX_H264_MB_FIRST_INTER;
            EXPECT_EQ(marks[i], !intra && i % 10 == position) << i;
        }
    }

    // Only a picture of temporal class 0 of a layer without reference layer moves anything.
    const std::vector<uint8_t> before = marks;
    layer.temporal_id = 1;
    RuxH264EncScheduleIntraRefresh_(&layer);
    layer.temporal_id = 0;
    sqLyrData lower{};
    layer.refLayer = &lower;
    RuxH264EncScheduleIntraRefresh_(&layer);
    layer.refLayer = nullptr;
    layer.intraRefreshPeriod = 0;
    RuxH264EncScheduleIntraRefresh_(&layer);
    EXPECT_EQ(layer.intraRefreshCounter, position);
    EXPECT_EQ(marks, before);
}

}  // namespace
