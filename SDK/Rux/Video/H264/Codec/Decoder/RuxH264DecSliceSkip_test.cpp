// Skipped slices (slice_skip_flag): the split of the range between the calling thread and the
// decoder's pool, its failures, and what keeps concurrent skipped slices apart. The macroblock
// reconstruction is replaced by a recorder, so the tests see exactly which macroblock ran where
// and with which context.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "RuxH264DecSlice.h"
#include "RuxH264DecTestFixture.h"
#include "RuxH264DecoderTestLayers.h"
#include "RuxH264Status.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"

namespace
{
constexpr uint32_t kMaxMbs = 128;

// What the reconstruction of each macroblock saw; one per layer record.
struct LayerLog
{
    std::atomic<uint32_t> calls[kMaxMbs];
    std::thread::id thread[kMaxMbs];
    RuxH264SliceContext* context[kMaxMbs];
    std::atomic<uint32_t> wrongContext{0};
    uint32_t failAt = ~0u;
    uint16_t tag = 0;
    void Clear()
    {
        for (auto& c : calls) c = 0;
        for (auto& t : thread) t = std::thread::id();
        for (auto*& c : context) c = nullptr;
        wrongContext = 0;
    }
};

struct Recorder
{
    RuxH264SQLyrData* layers[3] = {};
    LayerLog logs[3];
    // Reconstructions running at once, and the most seen.
    std::atomic<uint32_t> running{0};
    std::atomic<uint32_t> mostRunning{0};
    bool linger = false;
};
Recorder* recorder = nullptr;

uint32_t Record(RuxH264SQLyrData* layer, RuxH264SliceContext* ctx, uint32_t mbAddr,
                uint8_t singleLoop)
{
    (void)singleLoop;
    const uint32_t now = ++recorder->running;
    uint32_t most = recorder->mostRunning;
    while (now > most && !recorder->mostRunning.compare_exchange_weak(most, now))
    {
    }
    int k = 0;
    while (k < 3 && recorder->layers[k] != layer) ++k;
    LayerLog& log = recorder->logs[k];
    const RuxH264MbInfo& mb = layer->mbs[mbAddr];
    // The slice's own fields reached this context, and the macroblock was started in it.
    if (ctx->mbAddr != mbAddr || ctx->sliceHeader.frame_num != log.tag || ctx->qp != 30 ||
        mb.base_mode_flag != 1 || mb.residualPrediction != (mb.mbType > RUX_H264_MB_I_BL))
        ++log.wrongContext;
    ++log.calls[mbAddr];
    log.thread[mbAddr] = std::this_thread::get_id();
    log.context[mbAddr] = ctx;
    // Long enough for the other half to run meanwhile. A sleep, not yields: a thread that yields
    // waits out every busy thread on its core, so the test would last as long as the load says.
    if (recorder->linger)
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    --recorder->running;
    return mbAddr == log.failAt ? RUX_H264_STATUS_UnsupportedMbMode : RUX_H264_STATUS_Success;
}

class H264DecSliceSkip : public RuxH264DecTestFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ConstructDecoder(3));
        recorder = &rec;
        for (uint32_t k = 0; k < 3; ++k)
        {
            rec.layers[k] = d->sqLyrDataList[k];
            rec.logs[k].Clear();
            rec.logs[k].tag = static_cast<uint16_t>(7 + k);
        }
        for (uint32_t t = 0; t < 2; ++t) ASSERT_NO_FATAL_FAILURE(OccupySliceContext(t));
    }
    void TearDown() override
    {
        for (uint32_t t = 0; t < 2; ++t)
            if (d && d->sliceCtx[t])
                d->sliceCtx[t]->idle = 1;
        recorder = nullptr;
        RuxH264DecTestFixture::TearDown();
    }

    // Layer k of widthMbs x heightMbs macroblocks with fresh records.
    RuxH264SQLyrData* Layer(uint32_t k, uint32_t widthMbs, uint32_t heightMbs)
    {
        sps[k] = RuxH264TestSps(widthMbs, heightMbs);
        EXPECT_TRUE(test.BuildLayer(k, &sps[k]));
        RuxH264SQLyrData* layer = d->sqLyrDataList[k];
        RuxH264InitMbRecords(layer->mbs, layer->numMbs);
        return layer;
    }
    // A skipped slice of the layer in context t, as preparation leaves it.
    RuxH264SliceContext* Slice(uint32_t t, uint32_t k, uint32_t first, uint32_t minus1,
                               uint8_t singleLoop = 0)
    {
        RuxH264SliceContext* ctx = d->sliceCtx[t];
        std::memset(&ctx->sliceHeader, 0, sizeof ctx->sliceHeader);
        ctx->sliceHeader.slice_type = RUX_CODEC_SLICE_EP;
        ctx->sliceHeader.slice_skip_flag = 1;
        ctx->sliceHeader.first_mb_in_slice = static_cast<uint16_t>(first);
        ctx->sliceHeader.num_mbs_in_slice_minus1 = static_cast<uint16_t>(minus1);
        ctx->sliceHeader.frame_num = rec.logs[k].tag;
        ctx->qp = 30;
        ctx->singleLoop = singleLoop;
        RuxBitstreamConstruct(&ctx->rbsp, trailing, sizeof trailing);
        return ctx;
    }

    RuxH264Sps sps[3];
    Recorder rec;
    uint8_t trailing[1] = {0x80};
};

// The range [first_mb_in_slice, first_mb_in_slice + num_mbs_in_slice_minus1] is split in a lower
// half on the calling thread and an upper half (one more for an odd count) on the pool; nothing
// outside it is touched.
TEST_F(H264DecSliceSkip, TheRangeIsSplitBetweenTheCallerAndThePool)
{
    RuxH264SQLyrData* layer = Layer(0, 11, 9);
    ASSERT_EQ(layer->numMbs, 99u);
    const struct
    {
        const char* what;
        uint32_t first, minus1;
        uint32_t status;
        uint32_t covered;
        uint32_t
            ownCount;  // macroblocks from first on this thread; the rest of the range on the pool
    } cases[] = {
        {"the whole picture, 99 macroblocks", 0, 98, 0, 99, 49},
        {"macroblocks 40 to 60", 40, 20, 0, 21, 10},
        {"the last macroblock alone", 98, 0, 0, 1, 0},
        {"one past the last macroblock", 90, 9, 33, 0, 0},
        {"num_mbs_in_slice_minus1 at its largest", 0, 65535, 33, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RuxH264InitMbRecords(layer->mbs, layer->numMbs);
        rec.logs[0].Clear();
        RuxH264SliceContext* ctx = Slice(0, 0, c.first, c.minus1);
        EXPECT_EQ(RuxDecodeSkippedSlice(d, layer, ctx, Record), c.status);
        EXPECT_EQ(ctx->numMbsDecoded, c.covered);
        EXPECT_EQ(ctx->sliceHeader.num_mbs_in_slice_minus1, c.minus1);
        EXPECT_EQ(rec.logs[0].wrongContext, 0u);
        const std::thread::id caller = std::this_thread::get_id();
        for (uint32_t i = 0; i < layer->numMbs; ++i)
        {
            const bool inRange = c.covered && i >= c.first && i < c.first + c.covered;
            const bool own = inRange && i < c.first + c.ownCount;
            ASSERT_EQ(rec.logs[0].calls[i], inRange ? 1u : 0u) << i;
            ASSERT_EQ(layer->mbs[i].decoded, inRange ? 1 : 0) << i;
            if (!inRange)
                continue;
            ASSERT_EQ(rec.logs[0].context[i], own ? ctx : d->poolSliceCtx) << i;
            ASSERT_EQ(rec.logs[0].thread[i] == caller, own) << i;
        }
    }
}

// A half that stops early leaves the counts short: the WARNING, status 2, and the count of what
// the two halves did reconstruct.
TEST_F(H264DecSliceSkip, AHalfThatStopsEarlyFailsTheSlice)
{
    RuxH264SQLyrData* layer = Layer(0, 11, 9);
    const struct
    {
        const char* what;
        uint32_t failAt;
        uint32_t alreadyDecoded;
        uint32_t covered;
    } cases[] = {
        {"a reconstruction failing in the caller's half", 45, ~0u, 5 + 11},
        {"a reconstruction failing in the pool's half", 55, ~0u, 10 + 5},
        {"a macroblock of the pool's half decoded before", ~0u, 52, 10 + 2},
        {"a macroblock of the caller's half decoded before", ~0u, 40, 0 + 11},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RuxH264InitMbRecords(layer->mbs, layer->numMbs);
        rec.logs[0].Clear();
        rec.logs[0].failAt = c.failAt;
        if (c.alreadyDecoded != ~0u)
            layer->mbs[c.alreadyDecoded].decoded = 1;
        LogCapture log;
        RuxH264SliceContext* ctx = Slice(0, 0, 40, 20);
        EXPECT_EQ(RuxDecodeSkippedSlice(d, layer, ctx, Record), 2u);
        EXPECT_EQ(ctx->numMbsDecoded, c.covered);
        EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Multithreading skipped slice failed"), 1u);
    }
}

// The same skipped slice again, as the same packet under another sequence number: each half finds
// its first macroblock taken and does nothing, so the slice is a duplicate (25) that costs the
// picture nothing, without the WARNING; a slice only partly repeated still fails.
TEST_F(H264DecSliceSkip, TheSameSkippedSliceAgainIsADuplicate)
{
    RuxH264SQLyrData* layer = Layer(0, 11, 9);
    for (const uint32_t minus1 : {20u, 0u})
    {
        SCOPED_TRACE(minus1);
        RuxH264InitMbRecords(layer->mbs, layer->numMbs);
        rec.logs[0].Clear();
        ASSERT_EQ(RuxDecodeSkippedSlice(d, layer, Slice(0, 0, 40, minus1), Record), 0u);
        LogCapture log;
        RuxH264SliceContext* ctx = Slice(0, 0, 40, minus1);
        EXPECT_EQ(RuxDecodeSkippedSlice(d, layer, ctx, Record), 25u);
        EXPECT_EQ(ctx->numMbsDecoded, 0u);
        EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Multithreading skipped slice failed"), 0u);
        for (uint32_t i = 40; i <= 40 + minus1; ++i) ASSERT_EQ(rec.logs[0].calls[i], 1u) << i;
    }
    // A longer slice from the same start: the upper half decodes what is new, the halves disagree.
    RuxH264SliceContext* ctx = Slice(0, 0, 40, 30);
    EXPECT_EQ(RuxDecodeSkippedSlice(d, layer, ctx, Record), 2u);
}

// A pool that cannot take the task (here: without workers) leaves the upper half to the caller,
// instead of a wait that nothing would end.
TEST_F(H264DecSliceSkip, APoolThatRefusesTheTaskLeavesItsHalfToTheCaller)
{
    RuxH264SQLyrData* layer = Layer(0, 11, 9);
    ASSERT_TRUE(RuxThreadPoolSetNumThreads(&d->threadPool, 0));
    RuxH264SliceContext* ctx = Slice(0, 0, 40, 20);
    EXPECT_EQ(RuxDecodeSkippedSlice(d, layer, ctx, Record), 0u);
    EXPECT_EQ(ctx->numMbsDecoded, 21u);
    for (uint32_t i = 40; i <= 60; ++i)
    {
        ASSERT_EQ(rec.logs[0].calls[i], 1u) << i;
        ASSERT_EQ(rec.logs[0].thread[i], std::this_thread::get_id()) << i;
    }
}

// Two callers with skipped slices of different layers: each gets its own range decoded with its
// own slice's fields, every time, because the second waits for the pool.
TEST_F(H264DecSliceSkip, SkippedSlicesOfTwoCallersTakeThePoolInTurn)
{
    RuxH264SQLyrData* layers[2] = {Layer(0, 11, 9), Layer(1, 6, 5)};
    rec.linger = true;
    constexpr int kRounds = 20;
    std::atomic<uint32_t> failures{0};
    auto caller = [&](uint32_t k)
    {
        for (int round = 0; round < kRounds; ++round)
        {
            RuxH264SQLyrData* layer = layers[k];
            RuxH264InitMbRecords(layer->mbs, layer->numMbs);
            RuxH264SliceContext* ctx = Slice(k, k, 0, layer->numMbs - 1);
            if (RuxDecodeSkippedSlice(d, layer, ctx, Record) != 0 ||
                ctx->numMbsDecoded != layer->numMbs)
                ++failures;
        }
    };
    std::thread first(caller, 0);
    std::thread second(caller, 1);
    first.join();
    second.join();
    EXPECT_EQ(failures, 0u);
    for (uint32_t k = 0; k < 2; ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_EQ(rec.logs[k].wrongContext, 0u);
        for (uint32_t i = 0; i < layers[k]->numMbs; ++i)
            ASSERT_EQ(rec.logs[k].calls[i], uint32_t{kRounds}) << i;
    }
}

// In a three-layer single-loop chain (the target over a layer over a base) the reconstructions of
// the two halves fold lower-layer blocks they may share, so they never run at once; elsewhere the
// halves run side by side.
TEST_F(H264DecSliceSkip, TheHalvesOfAChainTargetNeverReconstructAtOnce)
{
    RuxH264SQLyrData* base = Layer(0, 5, 4);
    RuxH264SQLyrData* middle = Layer(1, 10, 8);
    RuxH264SQLyrData* target = Layer(2, 10, 8);
    middle->baseLayer = base;
    base->upperLayer = middle;
    target->baseLayer = middle;
    middle->upperLayer = target;
    target->upperLayer = nullptr;
    rec.linger = true;
    for (int round = 0; round < 10; ++round)
    {
        RuxH264InitMbRecords(target->mbs, target->numMbs);
        RuxH264SliceContext* ctx = Slice(0, 2, 0, target->numMbs - 1, 1);
        ASSERT_EQ(RuxDecodeSkippedSlice(d, target, ctx, Record), 0u);
        ASSERT_EQ(ctx->numMbsDecoded, target->numMbs);
    }
    EXPECT_EQ(rec.mostRunning, 1u);
    EXPECT_EQ(rec.logs[2].wrongContext, 0u);
}
}  // namespace
