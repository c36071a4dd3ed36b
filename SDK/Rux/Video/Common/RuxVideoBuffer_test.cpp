/*
 * Drives the video buffer with frames whose capture times come from a hand-moved clock, so each
 * release or refusal follows from exact millisecond sums. The fixture builds one image, one buffer
 * and one output frame; helpers append and release, and the tests read the outcome from the
 * statistics, the queue and the released capture time. One test runs the blocking release on a
 * second thread. The last two check the min/max tracker by itself and appending while allocations
 * fail.
 */
#include "RuxVideoBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxVideoCommon.h"

namespace
{
constexpr RuxTime kMs = 1'000'000;

class RuxVideoBufferTest : public ::testing::Test
{
protected:
    // The clock is set up before the buffer and the frames, because Add reads it for capture
    // times.
    void SetUp() override
    {
        ASSERT_TRUE(RuxVideoCommonModuleInitialize());
        clock_.emplace();
        ASSERT_TRUE(RuxYuv420ImageConstruct(&image_, 16, 16, nullptr, allocator_.get()));
        ASSERT_TRUE(RuxVideoBufferConstruct(&buffer_, allocator_.get()));
        ASSERT_TRUE(RuxVideoBufferSetName(&buffer_, "remote"));
        ASSERT_TRUE(RuxVideoFrameConstructDefault(&out_, allocator_.get()));
    }
    // Everything that took memory is destructed before the block count is read; a queued frame or
    // pixel reference still held would show up as a live block.
    void TearDown() override
    {
        RuxVideoFrameDestruct(&out_);
        RuxVideoBufferDestruct(&buffer_);
        RuxYuv420ImageDestruct(&image_);
        clock_.reset();
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
        RuxVideoCommonModuleUninitialize();
    }
    // Appends a frame captured at `capture` (default: now).
    void Add(std::optional<RuxTime> capture = std::nullopt)
    {
        // The local frame is destructed right after the append, so later releases prove that the
        // queue holds its own copy.
        RuxVideoFrame frame;
        ASSERT_TRUE(RuxVideoFrameConstruct(&frame, &image_, 1, 1, capture.value_or(clock_->Now()),
                                           0, allocator_.get()));
        EXPECT_TRUE(RuxVideoBufferAddFrame(&buffer_, &frame));
        RuxVideoFrameDestruct(&frame);
    }
    bool Get() { return RuxVideoBufferGetFrame(&buffer_, &out_); }
    const RuxVideoBufferStats& Stats() { return *RuxVideoBufferGetStatistics(&buffer_); }

    // Two releases J ms apart leave J as the render window's only sample; answers the capture
    // time of the second frame.
    RuxTime PrimeJitter(RuxTime jitterMs)
    {
        // This works because minDelay is zero here, so each frame is released at once. The first
        // release has no earlier attempt to measure from; the second measures jitterMs.
        Add();
        EXPECT_TRUE(Get());
        clock_->AdvanceMilliseconds(jitterMs);
        Add();
        EXPECT_TRUE(Get());
        return RuxVideoFrameGetCaptureTime(&out_);
    }

    RuxTestAllocator allocator_;
    std::optional<RuxTestClock> clock_;
    RuxYuv420Image image_;
    RuxVideoBuffer buffer_;
    // Holds the frame of the latest successful release; a refused Get leaves the earlier one in
    // place.
    RuxVideoFrame out_;
};

TEST_F(RuxVideoBufferTest, WithoutMinDelayTheFirstFrameComesAtOnce)
{
    // Asking an empty queue is refused but does not count as an underrun, as the zero checked
    // below shows.
    EXPECT_FALSE(Get());
    Add();
    EXPECT_TRUE(Get());
    EXPECT_EQ(RuxVideoFrameGetCaptureTime(&out_), clock_->Now());
    EXPECT_EQ(Stats().underruns, 0u);
}

TEST_F(RuxVideoBufferTest, MinDelayRefusesUntilEnoughVideoIsQueued)
{
    RuxVideoBufferSetDelays(&buffer_, 100 * kMs, 200 * kMs);
    const RuxTime first = clock_->Now();
    // The queue spans 0, 33, 66 and 99 ms at the four attempts, each short of 100 ms, so each
    // counts one underrun. The fifth frame brings the span to 132 ms.
    for (int i = 0; i < 4; ++i)
    {
        Add();
        EXPECT_FALSE(Get()) << "at " << 33 * i << " ms";
        EXPECT_TRUE(buffer_.buffering);
        clock_->AdvanceMilliseconds(33);
    }
    EXPECT_EQ(Stats().underruns, 4u);
    Add();
    EXPECT_EQ(RuxVideoBufferGetTotalDurationMs(&buffer_), 132);
    EXPECT_TRUE(Get());
    EXPECT_EQ(RuxVideoFrameGetCaptureTime(&out_), first);
    EXPECT_FALSE(buffer_.buffering);
}

TEST_F(RuxVideoBufferTest, SixteenFramesAtMost)
{
    // Nothing is released in this loop, so the limit has to be kept by the append itself. Frames
    // 17 and 18 each push out the oldest, which leaves number 3 at the head.
    for (int i = 0; i < 18; ++i)
    {
        Add();
        clock_->AdvanceMilliseconds(10);
    }
    EXPECT_EQ(RuxVideoBufferGetQueueSize(&buffer_), 16u);
    EXPECT_EQ(Stats().overruns, 2u);
    EXPECT_EQ(buffer_.entries[buffer_.head].number, 3u);
}

TEST_F(RuxVideoBufferTest, MaxDelayTrimsTheQueue)
{
    const RuxTime start = clock_->Now();
    for (int i = 0; i < 6; ++i)
    {
        Add();
        clock_->AdvanceMilliseconds(33);
    }
    // Six frames have five gaps of 33 ms. The full 165 ms is still queued here because maxDelay is
    // applied at the release, not at the append.
    EXPECT_EQ(RuxVideoBufferGetTotalDurationMs(&buffer_), 165);
    EXPECT_TRUE(Get());
    // Frames at 0, 33 and 66 ms went; 99..165 ms (66 ms) remained and the oldest was released.
    EXPECT_EQ(Stats().overruns, 3u);
    EXPECT_EQ(RuxVideoFrameGetCaptureTime(&out_), start + 99 * kMs);
    EXPECT_EQ(RuxVideoBufferGetQueueSize(&buffer_), 2u);
    EXPECT_LE(RuxVideoBufferGetTotalDurationMs(&buffer_), 70);
}

TEST_F(RuxVideoBufferTest, EarlierCaptureTimeEmptiesTheQueue)
{
    const RuxTime start = clock_->Now();
    for (int i = 0; i < 3; ++i)
    {
        Add();
        clock_->AdvanceMilliseconds(33);
    }
    // 10 ms lies before the newest queued capture time of 66 ms, so the three queued frames go and
    // the new one stays alone with a duration of zero.
    Add(start + 10 * kMs);
    EXPECT_EQ(RuxVideoBufferGetQueueSize(&buffer_), 1u);
    EXPECT_EQ(RuxVideoBufferGetTotalDuration(&buffer_), 0);
    EXPECT_TRUE(Get());
    EXPECT_EQ(RuxVideoFrameGetCaptureTime(&out_), start + 10 * kMs);
}

TEST_F(RuxVideoBufferTest, StalledStreamIsReleasedWithoutMinDelay)
{
    RuxVideoBufferSetDelays(&buffer_, 100 * kMs, 200 * kMs);
    Add();
    EXPECT_FALSE(Get());
    // Three times minDelay is exactly 300 ms, which does not yet count as stopped; one more
    // millisecond does. The two refusals make the two underruns.
    clock_->AdvanceMilliseconds(300);
    EXPECT_FALSE(Get());
    clock_->AdvanceMilliseconds(1);
    EXPECT_TRUE(Get());
    EXPECT_EQ(Stats().underruns, 2u);
}

// A front frame 60 ms ahead (gap 93 ms, interval 33 ms) is held back only while the render
// window's maximum is below 60 ms. The first release samples no interval, so this holds from the
// start of a stream.
TEST_F(RuxVideoBufferTest, EarlyFrameAgainstTheJitterAllowance)
{
    struct Case
    {
        RuxTime jitterMs;
        bool released;
    } cases[] = {{40, false}, {70, true}};
    for (const Case& c : cases)
    {
        // Each case needs a render window without earlier samples, since the maximum is checked
        // exactly. Add and Get work on buffer_, so the new buffer takes its place for the case.
        RuxVideoBuffer fresh;
        ASSERT_TRUE(RuxVideoBufferConstruct(&fresh, allocator_.get()));
        std::swap(fresh, buffer_);
        const RuxTime previous = PrimeJitter(c.jitterMs);
        EXPECT_EQ(RuxMinMaxTrackerGetMaximum(&buffer_.renderWindow), c.jitterMs * kMs);
        clock_->AdvanceMilliseconds(33);
        Add(previous + 93 * kMs);
        EXPECT_EQ(Get(), c.released) << c.jitterMs;
        EXPECT_EQ(RuxVideoBufferGetQueueSize(&buffer_), c.released ? 0u : 1u);
        std::swap(fresh, buffer_);
        RuxVideoBufferDestruct(&fresh);
    }
}

TEST_F(RuxVideoBufferTest, BlockingReleaseSleepsOnTheMonotonicClock)
{
    // Jitter 70 ms, earliness 60 ms: the blocking release paces (earliness below the jitter) and
    // sleeps 55 ms.
    const RuxTime previous = PrimeJitter(70);
    clock_->AdvanceMilliseconds(33);
    Add(previous + 93 * kMs);
    // Atomic because this thread reads it while the renderer may still run; released is read only
    // after the join and needs no such care.
    std::atomic<bool> returned{false};
    bool released = false;
    std::thread renderer(
        [&]
        {
            released = RuxVideoBufferGetFrameBlocking(&buffer_, &out_);
            returned = true;
        });
    // The clock may move only once the renderer sleeps. A 55 ms sleep begun after the 54 ms step
    // would not end with the last millisecond, and the join would hang.
    ASSERT_TRUE(clock_->WaitForIdle(1));
    clock_->AdvanceMilliseconds(54);
    ASSERT_TRUE(clock_->WaitForIdle(1));
    EXPECT_FALSE(returned);
    clock_->AdvanceMilliseconds(1);
    renderer.join();
    EXPECT_TRUE(released);
    EXPECT_EQ(RuxVideoFrameGetCaptureTime(&out_), previous + 93 * kMs);
}

// The frame is 60 ms early against a jitter of 40 ms, so the call returns without sleeping. It
// runs on the test's own thread, where a sleep would hang because nobody moves the clock. The
// non-blocking release refuses the same frame.
TEST_F(RuxVideoBufferTest, BlockingReleaseDoesNotPaceFramesBeyondTheJitter)
{
    const RuxTime previous = PrimeJitter(40);
    clock_->AdvanceMilliseconds(33);
    Add(previous + 93 * kMs);
    EXPECT_TRUE(RuxVideoBufferGetFrameBlocking(&buffer_, &out_));
    EXPECT_EQ(RuxVideoFrameGetCaptureTime(&out_), previous + 93 * kMs);
}

TEST(RuxMinMaxTracker, FirstThreeOutliersOfAWindowDoNotRaiseItsMaximum)
{
    RuxMinMaxTracker tracker;
    RuxMinMaxTrackerConstruct(&tracker, 5'000 * kMs, nullptr);
    struct Step
    {
        RuxTime value;
        RuxTime maximum;
    } steps[] = {
        {10, 10},  {10, 10},  {10, 10},   {100, 10},  // outliers 1-3 count as the current maximum
        {100, 10}, {100, 10}, {100, 100},             // the fourth counts as the outliers' average
    };
    // Steps of 1 ms keep all seven samples inside the 5,000 ms window. The fourth outlier yields
    // (100 + 100 + 100 + 100) / 4 = 100.
    RuxTime t = 0;
    for (const Step& step : steps)
    {
        RuxMinMaxTrackerUpdate(&tracker, t += kMs, step.value);
        EXPECT_EQ(RuxMinMaxTrackerGetMaximum(&tracker), step.maximum) << "step at " << t;
    }
    EXPECT_EQ(RuxMinMaxTrackerGetMinimum(&tracker), 10);
    // A new window forgets the outliers and keeps the old extremes as the previous ones.
    RuxMinMaxTrackerUpdate(&tracker, t + 5'001 * kMs, 20);
    EXPECT_EQ(tracker.outlierCount, 0);
    EXPECT_EQ(RuxMinMaxTrackerGetMaximum(&tracker), 100);
}

TEST_F(RuxVideoBufferTest, AppendSurvivesEveryAllocationFailure)
{
    const size_t before = allocator_.liveBlocks();
    // Round k makes the k-th allocation after this point fail. The rounds go on until an append
    // gets through and queues its frame; before that, the block count must return to its starting
    // value each time.
    for (long k = 1;; ++k)
    {
        RuxVideoBuffer buffer;
        ASSERT_TRUE(RuxVideoBufferConstruct(&buffer, allocator_.get()));
        RuxVideoFrame frame;
        ASSERT_TRUE(
            RuxVideoFrameConstruct(&frame, &image_, 1, 1, clock_->Now(), 0, allocator_.get()));
        allocator_.failOnce(k);
        EXPECT_TRUE(RuxVideoBufferAddFrame(&buffer, &frame));
        const uint32_t queued = RuxVideoBufferGetQueueSize(&buffer);
        RuxVideoFrameDestruct(&frame);
        RuxVideoBufferDestruct(&buffer);
        EXPECT_EQ(allocator_.liveBlocks(), before) << k;
        if (queued == 1)
            break;
    }
}
}  // namespace
