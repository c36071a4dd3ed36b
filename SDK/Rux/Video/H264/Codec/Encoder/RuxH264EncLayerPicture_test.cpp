#include "RuxH264EncLayerPicture.h"

#include <gtest/gtest.h>
#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "RuxH264EncTestImage.h"
#include "RuxH264EncTestSink.h"
#include "RuxH264EncoderModule.h"
#include "RuxMallocAllocator.h"
#include "RuxTestAllocator.h"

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

struct Picture : RuxH264EncTestImage
{
    Picture(uint32_t width, uint32_t height, uint32_t seed)
        : RuxH264EncTestImage(
              width, height,
              [seed](uint32_t p, uint32_t r, uint32_t c)
              { return static_cast<uint8_t>((r * r + 3 * c + 11 * p + 7 * seed) ^ (c * r)); })
    {
    }
};

class H264EncLayerPictureCoding : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxH264EncoderInitialize()); }
    void TearDown() override
    {
        if (x_)
            RuxH264EncoderDestruct(x_);
        EXPECT_EQ(heap_.liveBlocks(), 0u);
        EXPECT_EQ(heap_.badFrees(), 0u);
        RuxH264EncoderUninitialize();
    }
    RuxH264Encoder* Build(uint32_t width, uint32_t height, uint32_t threads, uint32_t entropy = 0,
                          uint8_t startCodes = 1, uint32_t numLayers = 1, uint32_t ppsMode = 0)
    {
        RuxH264EncCfgConstructDefault(&cfg_);
        RuxH264EncCfgSetResolution(&cfg_, width, height);
        cfg_.numThreads = threads;
        cfg_.startCodes = startCodes;
        cfg_.packetAggregation = 0;
        cfg_.ppsMode = ppsMode;
        RuxH264EncSLyrCfg* layers[3] = {};
        for (uint32_t i = 0; i < numLayers; ++i)
        {
            RuxH264EncSLyrCfgConstructDefault(&layers_[i]);
            layers_[i].qLyr[0].entropyCodingMode = entropy;
            layers[i] = &layers_[i];
        }
        x_ = RuxH264EncoderConstruct(&storage_, &cfg_, layers, heap_.get());
        return x_;
    }
    // An IDR picture unless asked otherwise.
    uint32_t Encode(RuxH264EncTestSink* sink, uint32_t seed, uint32_t kind = 3)
    {
        Picture picture(cfg_.width, cfg_.height, seed);
        const uint32_t kinds[2] = {kind, kind};
        return RuxH264EncoderEncodeFromYuv420Image(
            x_, kinds, &picture.image, RuxH264EncTestSink::Lend, RuxH264EncTestSink::Deliver, sink,
            0, nullptr, 0);
    }
    int SemaphoreValue()
    {
        int value = -1;
        sem_getvalue(&x_->handOff.semaphore, &value);
        return value;
    }

    RuxTestAllocator heap_;
    RuxH264EncCfg cfg_;
    RuxH264EncSLyrCfg layers_[2];
    RuxH264Encoder storage_;
    RuxH264Encoder* x_ = nullptr;
};

struct HookLog
{
    std::vector<std::pair<uint32_t, const RuxH264Picture*>> calls;
    static void Record(void* userData, uint32_t sqLyr, const RuxH264Picture* picture)
    {
        static_cast<HookLog*>(userData)->calls.emplace_back(sqLyr, picture);
    }
};

TEST_F(H264EncLayerPictureCoding, SlicesOfEveryTaskAndTheirCounts)
{
    struct Case
    {
        uint32_t threads;
        uint32_t entropy;
        uint8_t startCodes;
        uint32_t maxSliceSize;
        uint32_t n;
    };
    const Case cases[] = {
        {1, 0, 1, 1200, 1},
        {4, 1, 1, 1200, 4},
        {4, 0, 0, 600, 4},
        {1, 1, 0, 600, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, entropy " << c.entropy
                                        << ", budget " << c.maxSliceSize);
        ASSERT_NE(Build(64, 64, c.threads, c.entropy, c.startCodes), nullptr);
        ASSERT_EQ(RuxH264EncoderGetNumSliceThreads(x_), c.n);
        HookLog hook;
        RuxH264EncoderSetReconstructionHook_(x_, HookLog::Record, &hook);
        RuxH264EncTestSink sink(c.maxSliceSize);
        for (uint32_t picture = 0; picture < 2; ++picture)
        {
            SCOPED_TRACE(picture);
            sink.units.clear();
            const sqLyrData* l = x_->sqLyr[0];
            // The ranges the picture is coded with (the load balancing moves them afterwards).
            std::vector<uint32_t> sizes;
            for (uint32_t i = 0; i < c.n; ++i)
                sizes.push_back(l->sliceList[i].lastMb - l->sliceList[i].firstMb + 1);
            ASSERT_EQ(Encode(&sink, picture), 0u);
            // Every NAL unit stays within its buffer; with start codes each begins with one.
            for (const auto& unit : sink.units)
            {
                EXPECT_LE(unit.second.size(), c.maxSliceSize);
                ASSERT_GE(unit.second.size(), 5u);
                const bool startCode = unit.second[0] == 0 && unit.second[1] == 0 &&
                                       unit.second[2] == 0 && unit.second[3] == 1;
                EXPECT_EQ(startCode, c.startCodes != 0);
                EXPECT_EQ(unit.second[c.startCodes ? 4 : 0] & 0x1F, 5);  // IDR slice
            }
            EXPECT_EQ(l->sliceCount, sink.units.size());
            EXPECT_GE(sink.units.size(), c.n);
            // The frame's bits: its bytes and one packet's overhead per NAL unit.
            EXPECT_EQ(x_->lastBits, 8 * sink.Bytes() + l->sliceCount * 416u);
            // Each task's range complete, the macroblocks numbered by the NAL unit that holds them.
            uint32_t byteSum = 0;
            for (uint32_t i = 0; i < c.n; ++i)
            {
                const RuxH264EncSlice& s = l->sliceList[i];
                EXPECT_EQ(s.numMbsDone, sizes[i]);
                EXPECT_EQ(x_->tasks[i].rangeFinished, 1);
                byteSum += s.byteCount;
            }
            EXPECT_EQ(byteSum, sink.Bytes());
            for (uint32_t m = 0; m < l->numMbs; ++m) EXPECT_LT(l->mbs[m].sliceId, l->sliceCount);
            EXPECT_EQ(l->pictureCount, 1u);  // an IDR picture starts the count again
            EXPECT_EQ(l->frame_num, 1u);
            EXPECT_EQ(SemaphoreValue(), 0);
        }
        ASSERT_EQ(hook.calls.size(), 2u);
        EXPECT_EQ(hook.calls[0].first, 0u);
        EXPECT_EQ(hook.calls[1].second, x_->sqLyr[0]->recPicture);
        RuxH264EncoderDestruct(x_);
        x_ = nullptr;
    }
}

TEST_F(H264EncLayerPictureCoding, DeblockingIdcFollowsTheTaskRanges)
{
    // Four tasks of two rows each on 64 x 128; the budget cuts every range into several slices.
    for (uint8_t idc3 : {0, 1})
    {
        SCOPED_TRACE(static_cast<int>(idc3));
        ASSERT_NE(Build(64, 128, 4), nullptr);
        ASSERT_EQ(RuxH264EncoderGetNumSliceThreads(x_), 4u);
        x_->cfg.avcFilterIdc3 = idc3;
        const sqLyrData* l = x_->sqLyr[0];
        // The ranges the picture is coded with (the load balancing moves them afterwards).
        std::vector<Range> ranges;
        for (uint32_t i = 0; i < 4; ++i)
            ranges.push_back({l->sliceList[i].firstMb, l->sliceList[i].lastMb});
        RuxH264EncTestSink sink(400);
        ASSERT_EQ(Encode(&sink, 1), 0u);
        ASSERT_GT(l->sliceCount, 4u);
        uint32_t lower = 0;
        for (const Range& r : ranges)
        {
            // Where each slice of the range begins: a change of slice number.
            for (uint32_t m = r.first; m <= r.last; ++m)
            {
                const RuxH264MbInfo& mb = l->mbs[m];
                const bool start = m == r.first || mb.sliceId != l->mbs[m - 1].sliceId;
                if (!start)
                {
                    EXPECT_EQ(mb.disableDeblockingFilterIdc,
                              l->mbs[m - 1].disableDeblockingFilterIdc);
                    continue;
                }
                const bool firstRow = m < r.first + l->mbWidth;
                lower += !firstRow;
                EXPECT_EQ(mb.disableDeblockingFilterIdc, idc3 ? 3 : firstRow ? 2 : 0) << m;
            }
        }
        EXPECT_GT(lower, 0u);  // the case of a slice that begins below the first row was there
        RuxH264EncoderDestruct(x_);
        x_ = nullptr;
    }
}

// The lowest of two layers, four tasks, ppsMode 2 (no constrained intra prediction, so the
// pictures of temporal class 3 are deblocked for the layer above): no slice of any class filters
// into another task's rows. The layer above waits for its coder and is not coded.
TEST_F(H264EncLayerPictureCoding, EveryTemporalClassKeepsOffTheOtherTasks)
{
    ASSERT_NE(Build(128, 256, 4, 0, 1, 2, 2), nullptr);
    ASSERT_EQ(RuxH264EncoderGetNumSliceThreads(x_), 4u);
    const sqLyrData* l = x_->sqLyr[0];
    ASSERT_EQ(l->pps->constrained_intra_pred_flag, 0);
    ASSERT_EQ(l->tMode, 4u);
    RuxH264EncTestSink sink(300);
    std::array<uint32_t, 4> classes{};
    for (uint32_t picture = 0; picture < 8; ++picture)
    {
        SCOPED_TRACE(picture);
        std::vector<Range> ranges;
        for (uint32_t i = 0; i < 4; ++i)
            ranges.push_back({l->sliceList[i].firstMb, l->sliceList[i].lastMb});
        sink.units.clear();
        ASSERT_EQ(Encode(&sink, picture, 0), 0u);
        EXPECT_EQ(SemaphoreValue(), 0);
        ++classes[l->temporal_id];
        for (const Range& r : ranges)
            for (uint32_t m = r.first; m <= r.last; ++m)
            {
                const bool start = m == r.first || l->mbs[m].sliceId != l->mbs[m - 1].sliceId;
                if (!start)
                    continue;
                EXPECT_EQ(l->mbs[m].disableDeblockingFilterIdc, m < r.first + l->mbWidth ? 2 : 0)
                    << m;
            }
    }
    EXPECT_GT(classes[3], 0u);
    EXPECT_GT(classes[0], 0u);
}

TEST_F(H264EncLayerPictureCoding, RefusedBufferFailsTheLayerPictureOnly)
{
    ASSERT_NE(Build(64, 64, 4), nullptr);
    ASSERT_EQ(RuxH264EncoderGetNumSliceThreads(x_), 4u);
    RuxH264EncTestSink sink(1200);
    ASSERT_EQ(Encode(&sink, 1), 0u);

    // Task 2 gets no buffer for its first NAL unit: its range stays open, the others finish.
    sink.units.clear();
    sink.refuseTask = 2;
    EXPECT_EQ(Encode(&sink, 2), RUX_H264_STATUS_OutputBufferCallbackAllocation);
    const sqLyrData* l = x_->sqLyr[0];
    EXPECT_EQ(sink.refuseTask, -1);
    for (uint32_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        const RuxH264EncSlice& s = l->sliceList[i];
        EXPECT_EQ(s.numMbsDone == s.lastMb - s.firstMb + 1, i != 2);
        EXPECT_EQ(x_->tasks[i].rangeFinished, i != 2);
    }
    EXPECT_EQ(SemaphoreValue(), 0);
    EXPECT_EQ(sink.units.size(), 3u);
    // The failed IDR picture does not count: the counters stay where its start put them.
    EXPECT_EQ(l->frame_num, 0u);
    EXPECT_EQ(l->pictureCount, 0u);
    EXPECT_EQ(x_->forceIntra, 1);

    // Although an ordinary picture is asked for, the next one starts over with an IDR picture.
    sink.units.clear();
    ASSERT_EQ(Encode(&sink, 3, 0), 0u);
    EXPECT_EQ(l->idr_flag, 1);
    ASSERT_EQ(sink.units.size(), 4u);
    for (const auto& unit : sink.units) EXPECT_EQ(unit.second[4] & 0x1F, 5);
    EXPECT_EQ(SemaphoreValue(), 0);

    // A buffer of no bytes is no buffer.
    RuxH264EncTestSink empty(0);
    EXPECT_EQ(Encode(&empty, 4), RUX_H264_STATUS_OutputBufferCallbackAllocation);
    EXPECT_TRUE(empty.units.empty());
    EXPECT_EQ(x_->forceIntra, 0);  // nothing reached the decoder
    // Without callbacks nothing can be handed over.
    Picture picture(64, 64, 5);
    EXPECT_EQ(RuxH264EncoderEncodeFromYuv420Image(x_, nullptr, &picture.image, nullptr, nullptr,
                                                  nullptr, 0, nullptr, 0),
              RUX_H264_STATUS_OutputBufferCallbackAllocation);
    EXPECT_EQ(SemaphoreValue(), 0);
}

TEST_F(H264EncLayerPictureCoding, CountersAfterReferenceAndOtherPictures)
{
    ASSERT_NE(Build(64, 48, 1), nullptr);
    RuxH264EncTestSink sink(1200);
    ASSERT_EQ(Encode(&sink, 1), 0u);
    sqLyrData* l = x_->sqLyr[0];
    EXPECT_EQ(l->pictureCount, 1u);
    EXPECT_EQ(l->frame_num, 1u);
    // The same layer picture coded again as one not kept for reference: frame_num stays, the
    // picture counter moves; rate control sees the QPs of every macroblock.
    l->isReference = 0;
    std::memcpy(l->mbAvailable, l->availability, l->numMbs);
    std::memset(l->sliceStarts, 0, l->numMbs);
    l->sliceCount = 0;
    uint32_t bits = 0;
    uint32_t overhead = 0;
    ASSERT_EQ(RuxEncodeSQLyr_(x_, l, RuxH264EncTestSink::Lend, RuxH264EncTestSink::Deliver, &sink,
                              0, true, &bits, &overhead),
              0u);
    EXPECT_EQ(l->pictureCount, 2u);
    EXPECT_EQ(l->frame_num, 1u);
    uint32_t qps = 0;
    for (uint32_t m = 0; m < l->numMbs; ++m) qps += l->mbs[m].qpY;
    EXPECT_EQ(l->rc->qpSum, qps);
    EXPECT_EQ(bits, 8 * l->sliceList[0].byteCount);
    EXPECT_EQ(overhead, 416u * l->sliceCount);
}

TEST_F(H264EncLayerPictureCoding, NothingAllocatedPerPicture)
{
    struct Case
    {
        uint32_t width;
        uint32_t height;
        uint32_t threads;
        uint32_t n;
    };
    for (const Case& c : {Case{64, 48, 1, 1}, Case{64, 64, 4, 4}})
    {
        SCOPED_TRACE(c.threads);
        ASSERT_NE(Build(c.width, c.height, c.threads), nullptr);
        ASSERT_EQ(RuxH264EncoderGetNumSliceThreads(x_), c.n);
        // The pool exists only for two tasks or more, under its name.
        ASSERT_EQ(x_->poolReady, c.n >= 2);
        if (c.n >= 2)
        {
            EXPECT_STREQ(x_->pool.name, "Codec thread");
        }
        RuxH264EncTestSink sink(1200);
        ASSERT_EQ(Encode(&sink, 0), 0u);
        // The pool reuses its finished work items. A worker hands its item back only after the
        // task's end was signalled, so a picture may still find one missing and allocate it: the
        // spares only grow, so over the whole run at most one picture's items (one per task for
        // the pre-processing and one for the layer picture) are ever allocated.
        size_t allocated = 0;
        for (uint32_t picture = 1; picture <= 100; ++picture)
        {
            heap_.clearRecord();
            ASSERT_EQ(Encode(&sink, picture), 0u);
            allocated += heap_.sizes().size();
        }
        EXPECT_LE(allocated, c.n >= 2 ? 2 * c.n : 0u);
        RuxH264EncoderDestruct(x_);
        x_ = nullptr;
    }
}

}  // namespace
