// The render queue against the recording render step and the test clock: limits, lip-sync and
// smoothness delays, flushes, waiting calls and the pictures handed to the renderer.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxTestXServerEnvironment.h"
#include "RuxWindowTestFixture.h"
#include "RuxYuv420Convert.h"
#include "RuxYuv420ImageFormats.h"

static ::testing::Environment* const g_xServer =
    ::testing::AddGlobalTestEnvironment(new RuxTestXServerEnvironment);

namespace
{
constexpr RuxTime kMs = 1000 * 1000;

class RuxWindowQueueTest : public RuxUiTest, public ::testing::WithParamInterface<size_t>
{
public:
    void QueueLimitsRefuseTheFrameBeyondThem();
    void DelayedQueueNearTheLimitDrawsTheHeadAtOnce();
    void LipSyncDelayHoldsTheHeadUntilTheNewestIsOldEnough();
    void LoweringTheDelaySkipsStaleEntries();
    void LoweredQueueLimitRemovesTheOldest();
    void SmoothnessPacesFramesByCaptureTime();
    void NullFrameQueuesTheLastFrameAgain();
    void FlushSkipsEverythingQueuedAndRedraws();
    void EveryHundredTwentiethFrameLogsTheFrameRate();
    void WaitingCallAnswersTheDrawnResult();
    void WaitingCallForARefusedEntryAnswersZeroAtOnce();
    void WaitingCallForAnEntrySkippedLaterAnswersZero();
    void TwoWaitingThreadsAreServedOneAfterTheOther();
    void PicturesOfFrames();
    void SupportedFormatsStartWithI420();
    void RingGrowsPastItsFirstCapacityInOrder();

protected:
    void SetUp() override
    {
        RuxUiTest::SetUp();
        clock_ = std::make_unique<RuxTestClock>();
        ASSERT_TRUE(RuxWindowConstruct(&window_, "Queue", 320, 240, nullptr, nullptr,
                                       RuxMallocAllocatorGetDefault()));
        RuxWindowSetName(&window_, "q");
        recorder_.Attach(&window_);
        start_ = clock_->Now();
    }
    void TearDown() override
    {
        recorder_.OpenLatch();
        RuxTestDestroyWindow(&window_, clock_.get());
        clock_.reset();
        RuxUiTest::TearDown();
    }
    bool Queue(RuxTime capture, int32_t width = 16)
    {
        auto frame = RuxTestFrame::I420(width, 16, capture);
        return RuxWindowRenderVideoFrame(&window_, &frame->frame);
    }
    // A first frame drawn and held inside the render step, so the entries queued next wait
    // together.
    void HoldRenderer(RuxTime capture)
    {
        recorder_.CloseLatch();
        ASSERT_TRUE(Queue(capture));
        ASSERT_TRUE(recorder_.WaitForDrawn(1));
    }
    // Moves the test clock on in 5 ms steps until n entries were drawn (at most limit ms).
    bool AdvanceUntilDrawn(size_t n, int limit = 1000)
    {
        return AdvanceUntil([&] { return recorder_.count() >= n; }, limit);
    }
    template <typename Predicate>
    bool AdvanceUntil(Predicate done, int limit = 1000)
    {
        for (int t = 0; t <= limit; t += 5)
        {
            if (done())
                return true;
            clock_->WaitForIdle(1, 200);
            if (done())
                return true;
            clock_->AdvanceMilliseconds(5);
        }
        return done();
    }
    bool AdvanceUntilEmpty()
    {
        return AdvanceUntil([&] { return RuxWindowGetQueueSizeForTest(&window_) == 0; });
    }

    std::unique_ptr<RuxTestClock> clock_;
    RuxWindow window_;
    RuxTestRecorder recorder_;
    RuxTime start_ = 0;
};

struct LimitCase
{
    uint32_t delay;
    size_t accepted;
    const char* log;
};

void RuxWindowQueueTest::QueueLimitsRefuseTheFrameBeyondThem()
{
    const LimitCase cases[] = {
        {0, 3, "Dropping frame for (q) due to queue limit of 3. Delay is 0ms."},
        {1, 16, "Dropping frame for (q) due to queue limit of 16. Delay is 1ms."},
        {200, 16, "Dropping frame for (q) due to queue limit of 16. Delay is 200ms."},
        {60000, 16, "Dropping frame for (q) due to queue limit of 16. Delay is 60000ms."},
    };
    for (const LimitCase& c : cases)
    {
        SCOPED_TRACE(c.delay);
        RuxWindowSetRenderDelay(&window_, c.delay);
        LogCapture log;
        const size_t before = recorder_.count();
        recorder_.CloseLatch();
        ASSERT_TRUE(Queue(start_));
        ASSERT_TRUE(recorder_.WaitForDrawn(before + 1));
        for (size_t i = 0; i < c.accepted; ++i) EXPECT_TRUE(Queue(start_));
        EXPECT_EQ(RuxWindowGetQueueSizeForTest(&window_), c.accepted);
        EXPECT_FALSE(Queue(start_));
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, c.log), 1u);
        EXPECT_EQ(RuxWindowGetQueueSizeForTest(&window_), c.accepted);
        RuxWindowFlush(&window_);
        recorder_.OpenLatch();
        ASSERT_TRUE(AdvanceUntilDrawn(before + 2));
        ASSERT_TRUE(AdvanceUntilEmpty());
    }
}

void RuxWindowQueueTest::DelayedQueueNearTheLimitDrawsTheHeadAtOnce()
{
    RuxWindowSetRenderDelay(&window_, 200);
    HoldRenderer(start_);
    for (int i = 0; i < 14; ++i) ASSERT_TRUE(Queue(start_ + i * kMs));
    LogCapture log;
    recorder_.OpenLatch();
    ASSERT_TRUE(recorder_.WaitForDrawn(2));
    const auto drawn = recorder_.drawn();
    EXPECT_EQ(drawn[1].captureTime, start_);
    EXPECT_EQ(drawn[1].drawTime, start_);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "Queue for (q) is 14 approaching the limit of 16 with delay "
                        "of 200ms. Rendering now."),
              1u);
    // 13 left, 12 ms apart: those wait for the delay.
    clock_->WaitForIdle(1);
    EXPECT_EQ(recorder_.count(), 2u);
}

void RuxWindowQueueTest::LipSyncDelayHoldsTheHeadUntilTheNewestIsOldEnough()
{
    RuxWindowSetRenderDelay(&window_, 200);
    // A lone frame is drawn at once.
    recorder_.CloseLatch();
    ASSERT_TRUE(Queue(start_));
    ASSERT_TRUE(recorder_.WaitForDrawn(1));
    EXPECT_EQ(recorder_.drawn()[0].drawTime, start_);
    for (int i = 0; i <= 6; ++i) ASSERT_TRUE(Queue(start_ + 33 * i * kMs));
    recorder_.OpenLatch();
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE(clock_->WaitForIdle(1));
        clock_->AdvanceMilliseconds(5);
    }
    ASSERT_TRUE(clock_->WaitForIdle(1));
    EXPECT_EQ(recorder_.count(), 1u) << "drawn while the newest was captured 198 ms after it";
    LogCapture log;
    ASSERT_TRUE(Queue(start_ + 231 * kMs));
    ASSERT_TRUE(AdvanceUntilDrawn(2));
    EXPECT_EQ(recorder_.drawn()[1].captureTime, start_);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Adding Lip Sync delay for (q) of 200ms. queue size is 8"),
              1u);
    ASSERT_TRUE(clock_->WaitForIdle(1));
    EXPECT_EQ(recorder_.count(), 2u);
}

void RuxWindowQueueTest::LoweringTheDelaySkipsStaleEntries()
{
    RuxWindowSetRenderDelay(&window_, 200);
    HoldRenderer(start_);
    for (int i = 0; i <= 4; ++i) ASSERT_TRUE(Queue(start_ + 33 * i * kMs));
    LogCapture log;
    RuxWindowSetRenderDelay(&window_, 50);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Dropping frame for (q) due to decreased delay of 50ms."),
              3u);
    recorder_.OpenLatch();
    ASSERT_TRUE(Queue(start_ + 149 * kMs));
    ASSERT_TRUE(AdvanceUntilDrawn(2));
    ASSERT_TRUE(clock_->WaitForIdle(1));
    const auto drawn = recorder_.drawn();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[1].captureTime, start_ + 99 * kMs);
}

void RuxWindowQueueTest::LoweredQueueLimitRemovesTheOldest()
{
    HoldRenderer(start_);
    for (int width : {16, 32, 48}) ASSERT_TRUE(Queue(start_, width));
    RuxWindowSetMaxQueueSize(&window_, 1);
    EXPECT_EQ(RuxWindowGetMaxQueueSize(&window_), 1u);
    LogCapture log;
    recorder_.OpenLatch();
    ASSERT_TRUE(recorder_.WaitForDrawn(2));
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxWindowGetQueueSizeForTest(&window_) == 0; }));
    const auto drawn = recorder_.drawn();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[1].width, 48u);
    EXPECT_EQ(
        log.Count(RUX_LOG_DEBUG, "Removing frame for (q) due to queue limit. queue size is 3 "),
        2u);
}

void RuxWindowQueueTest::SmoothnessPacesFramesByCaptureTime()
{
    LogCapture log;
    recorder_.CloseLatch();
    ASSERT_TRUE(Queue(start_));
    ASSERT_TRUE(Queue(start_ + 100 * kMs));
    ASSERT_TRUE(recorder_.WaitForDrawn(1));
    recorder_.OpenLatch();
    ASSERT_TRUE(clock_->WaitForIdle(1));
    clock_->AdvanceMilliseconds(94);
    ASSERT_TRUE(clock_->WaitForIdle(1));
    EXPECT_EQ(recorder_.count(), 1u);
    clock_->AdvanceMilliseconds(1);
    ASSERT_TRUE(recorder_.WaitForDrawn(2));
    const auto drawn = recorder_.drawn();
    EXPECT_EQ(drawn[1].drawTime - drawn[0].drawTime, 95 * kMs);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "Adding Smoothness delay for (q) of 95ms queue size is 1 delay 0ms)"),
              1u);
}

void RuxWindowQueueTest::NullFrameQueuesTheLastFrameAgain()
{
    ASSERT_TRUE(RuxWindowRenderVideoFrame(&window_, nullptr));
    ASSERT_TRUE(recorder_.WaitForDrawn(1));
    EXPECT_EQ(recorder_.drawn()[0].width, 0u);
    auto frame = RuxTestFrame::I420(64, 48, start_);
    ASSERT_TRUE(RuxWindowRenderVideoFrameAndWait(&window_, &frame->frame));
    ASSERT_TRUE(RuxWindowRenderVideoFrame(&window_, nullptr));
    ASSERT_TRUE(recorder_.WaitForDrawn(3));
    const auto drawn = recorder_.drawn();
    EXPECT_EQ(drawn[2].width, 64u);
    EXPECT_EQ(drawn[2].height, 48u);
    EXPECT_EQ(drawn[2].lumaStart, RuxYuv420ImageGetStartPixelY(frame->image()));
}

void RuxWindowQueueTest::FlushSkipsEverythingQueuedAndRedraws()
{
    HoldRenderer(start_);
    ASSERT_TRUE(Queue(start_, 32));
    ASSERT_TRUE(Queue(start_, 48));
    RuxWindowFlush(&window_);
    recorder_.OpenLatch();
    ASSERT_TRUE(recorder_.WaitForDrawn(2));
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxWindowGetQueueSizeForTest(&window_) == 0; }));
    const auto drawn = recorder_.drawn();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[1].width, 0u) << "the empty picture has the renderer draw its last again";
    EXPECT_EQ(RuxWindowFlushAndWait(&window_), 1u);
}

void RuxWindowQueueTest::EveryHundredTwentiethFrameLogsTheFrameRate()
{
    struct Case
    {
        uint32_t spacingMs;
        const char* log;
    };
    const Case cases[] = {
        {33, "Rendered for (q) FPS: 30 TotalFrames: 120 @ 16x16"},
        {0, "Rendered for (q) FPS: 120000 TotalFrames: 240 @ 16x16"},
    };
    for (const Case& c : cases)
    {
        LogCapture log("info");
        for (int i = 0; i < 120; ++i)
        {
            clock_->AdvanceMilliseconds(c.spacingMs);
            auto frame = RuxTestFrame::I420(16, 16, clock_->Now());
            ASSERT_EQ(RuxWindowRenderVideoFrameAndWait(&window_, &frame->frame), 1u);
        }
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Rendered for (q) FPS: "), 1u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, c.log), 1u) << c.spacingMs;
    }
}

void RuxWindowQueueTest::WaitingCallAnswersTheDrawnResult()
{
    recorder_.SetResult([](const RuxTestRecorder::Drawn&) { return 5u; });
    auto frame = RuxTestFrame::I420(16, 16, start_);
    EXPECT_EQ(RuxWindowRenderVideoFrameAndWait(&window_, &frame->frame), 5u);
    RuxRect rect;
    RuxRectConstructFromPositionAndSize(&rect, 3, 4, 50, 60);
    EXPECT_EQ(RuxWindowRenderVideoFrameToRectAndWait(&window_, &frame->frame, &rect), 5u);
    const auto drawn = recorder_.drawn();
    EXPECT_TRUE(RuxRectEqual(&drawn[1].rect, &rect));
}

void RuxWindowQueueTest::WaitingCallForARefusedEntryAnswersZeroAtOnce()
{
    HoldRenderer(start_);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Queue(start_));
    auto frame = RuxTestFrame::I420(16, 16, start_);
    EXPECT_EQ(RuxWindowRenderVideoFrameAndWait(&window_, &frame->frame), 0u);
    RuxWindowFlush(&window_);
    recorder_.OpenLatch();
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxWindowGetQueueSizeForTest(&window_) == 0; }));
    auto odd = RuxTestFrame::Bytes("ABCD", std::vector<uint8_t>(64), 4, 4, start_);
    EXPECT_EQ(RuxWindowRenderVideoFrameAndWait(&window_, &odd->frame), 0u);
}

void RuxWindowQueueTest::WaitingCallForAnEntrySkippedLaterAnswersZero()
{
    enum Drop
    {
        kFlush,
        kLowerDelay,
        kQueueLimit,
    };
    for (Drop drop : {kFlush, kLowerDelay, kQueueLimit})
    {
        SCOPED_TRACE(drop);
        RuxWindowSetRenderDelay(&window_, drop == kLowerDelay ? 200 : 0);
        RuxWindowSetMaxQueueSize(&window_, 3);
        const size_t before = recorder_.count();
        recorder_.CloseLatch();
        ASSERT_TRUE(Queue(start_));
        ASSERT_TRUE(recorder_.WaitForDrawn(before + 1));
        std::atomic<uint32_t> result{99};
        std::thread waiter(
            [&]
            {
                auto frame = RuxTestFrame::I420(16, 16, start_);
                result = RuxWindowRenderVideoFrameAndWait(&window_, &frame->frame);
            });
        ASSERT_TRUE(RuxTestWaitFor([&] { return RuxWindowGetQueueSizeForTest(&window_) == 1; }));
        switch (drop)
        {
            case kFlush:
                RuxWindowFlush(&window_);
                break;
            case kLowerDelay:
                ASSERT_TRUE(Queue(start_ + 150 * kMs));
                RuxWindowSetRenderDelay(&window_, 50);
                break;
            case kQueueLimit:
                ASSERT_TRUE(Queue(start_));
                ASSERT_TRUE(Queue(start_));
                RuxWindowSetMaxQueueSize(&window_, 1);
                break;
        }
        recorder_.OpenLatch();
        waiter.join();
        EXPECT_EQ(result.load(), 0u);
        RuxWindowSetRenderDelay(&window_, 0);
        RuxWindowFlush(&window_);
        ASSERT_TRUE(AdvanceUntilEmpty());
    }
}

void RuxWindowQueueTest::TwoWaitingThreadsAreServedOneAfterTheOther()
{
    recorder_.SetResult([](const RuxTestRecorder::Drawn& d) { return d.width == 16 ? 2u : 5u; });
    HoldRenderer(start_);
    std::atomic<uint32_t> first{0};
    std::atomic<uint32_t> second{0};
    std::thread a(
        [&]
        {
            auto frame = RuxTestFrame::I420(16, 16, start_);
            first = RuxWindowRenderVideoFrameAndWait(&window_, &frame->frame);
        });
    std::thread b(
        [&]
        {
            auto frame = RuxTestFrame::I420(32, 16, start_);
            second = RuxWindowRenderVideoFrameAndWait(&window_, &frame->frame);
        });
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxWindowGetQueueSizeForTest(&window_) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(RuxWindowGetQueueSizeForTest(&window_), 1u) << "the second waiter queued too early";
    recorder_.OpenLatch();
    a.join();
    b.join();
    EXPECT_EQ(first.load(), 2u);
    EXPECT_EQ(second.load(), 5u);
}

void RuxWindowQueueTest::PicturesOfFrames()
{
    // "*420" is queued without copying pixels.
    auto i420 = RuxTestFrame::I420(32, 24, start_);
    ASSERT_EQ(RuxWindowRenderVideoFrameAndWait(&window_, &i420->frame), 1u);
    EXPECT_EQ(recorder_.drawn().back().lumaStart, RuxYuv420ImageGetStartPixelY(i420->image()));

    // Other formats are converted to a picture of the frame's size.
    struct Case
    {
        const char* format;
        int bytesPerPixel;
    };
    for (const Case& c : {Case{"YUY2", 2}, Case{"BGRA", 4}})
    {
        SCOPED_TRACE(c.format);
        std::vector<uint8_t> bytes(static_cast<size_t>(40 * 30 * c.bytesPerPixel));
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
        auto frame = RuxTestFrame::Bytes(c.format, bytes, 40, 30, start_);
        ASSERT_EQ(RuxWindowRenderVideoFrameAndWait(&window_, &frame->frame), 1u);
        const auto drawn = recorder_.drawn().back();
        EXPECT_EQ(drawn.width, 40u);
        EXPECT_EQ(drawn.height, 30u);
        RuxYuv420Image expected;
        RuxMediaFormat format;
        RuxMediaFormatConstructCStr(&format, c.format);
        ASSERT_TRUE(RuxYuv420ImageConstructUsingMediaFormat(&expected, &format, bytes.data(), 40,
                                                            40, 30, RuxMallocAllocatorGetDefault(),
                                                            RuxMallocAllocatorGetDefault()));
        EXPECT_EQ(drawn.luma, RuxTestLuma(&expected));
        RuxYuv420ImageDestruct(&expected);
    }

    // A format outside the supported list queues nothing.
    const size_t before = recorder_.count();
    auto odd = RuxTestFrame::Bytes("ABCD", std::vector<uint8_t>(64), 4, 4, start_);
    EXPECT_FALSE(RuxWindowRenderVideoFrame(&window_, &odd->frame));
    EXPECT_EQ(RuxWindowGetQueueSizeForTest(&window_), 0u);
    EXPECT_EQ(recorder_.count(), before);
}

void RuxWindowQueueTest::SupportedFormatsStartWithI420()
{
    RuxVector_RuxMediaFormat formats;
    RuxVector_RuxMediaFormatConstructDefault(&formats, RuxMallocAllocatorGetDefault());
    ASSERT_TRUE(RuxWindowGetSupportedFormats(&window_, &formats));
    RuxVector_RuxMediaFormat listed;
    RuxVector_RuxMediaFormatConstructDefault(&listed, RuxMallocAllocatorGetDefault());
    ASSERT_TRUE(RuxMediaFormatListSupported(&listed));
    ASSERT_EQ(RuxVector_RuxMediaFormatSize(&formats), 1 + RuxVector_RuxMediaFormatSize(&listed));
    RuxMediaFormat i420;
    RuxMediaFormatConstructCStr(&i420, "*420");
    EXPECT_TRUE(RuxMediaFormatEqual(RuxVector_RuxMediaFormatAt(&formats, 0), &i420));
    for (size_t i = 0; i < RuxVector_RuxMediaFormatSize(&listed); ++i)
        EXPECT_TRUE(RuxMediaFormatEqual(RuxVector_RuxMediaFormatAt(&formats, i + 1),
                                        RuxVector_RuxMediaFormatAt(&listed, i)));
    RuxVector_RuxMediaFormatDestruct(&listed);
    RuxVector_RuxMediaFormatDestruct(&formats);
}

void RuxWindowQueueTest::RingGrowsPastItsFirstCapacityInOrder()
{
    // Flushes are not limited: 40 of them behind two frames need a ring larger than its first 32
    // slots. Through the move the order holds: everything but the last flush is skipped.
    HoldRenderer(start_);
    ASSERT_TRUE(Queue(start_, 32));
    ASSERT_TRUE(Queue(start_, 48));
    for (int i = 0; i < 40; ++i) RuxWindowFlush(&window_);
    EXPECT_EQ(RuxWindowGetQueueSizeForTest(&window_), 42u);
    recorder_.OpenLatch();
    ASSERT_TRUE(AdvanceUntilEmpty());
    const auto drawn = recorder_.drawn();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[1].width, 0u) << "the last flush";
    auto frame = RuxTestFrame::I420(64, 16, start_);
    ASSERT_EQ(RuxWindowRenderVideoFrameAndWait(&window_, &frame->frame), 1u);
    EXPECT_EQ(recorder_.drawn().back().width, 64u);
}

// The render queue's cases, one CTest entry.
struct QueueCase
{
    const char* name;
    void (RuxWindowQueueTest::*run)();
};
const QueueCase kQueueCases[] = {
    {"QueueLimitsRefuseTheFrameBeyondThem",
     &RuxWindowQueueTest::QueueLimitsRefuseTheFrameBeyondThem},
    {"DelayedQueueNearTheLimitDrawsTheHeadAtOnce",
     &RuxWindowQueueTest::DelayedQueueNearTheLimitDrawsTheHeadAtOnce},
    {"LipSyncDelayHoldsTheHeadUntilTheNewestIsOldEnough",
     &RuxWindowQueueTest::LipSyncDelayHoldsTheHeadUntilTheNewestIsOldEnough},
    {"LoweringTheDelaySkipsStaleEntries", &RuxWindowQueueTest::LoweringTheDelaySkipsStaleEntries},
    {"LoweredQueueLimitRemovesTheOldest", &RuxWindowQueueTest::LoweredQueueLimitRemovesTheOldest},
    {"SmoothnessPacesFramesByCaptureTime", &RuxWindowQueueTest::SmoothnessPacesFramesByCaptureTime},
    {"NullFrameQueuesTheLastFrameAgain", &RuxWindowQueueTest::NullFrameQueuesTheLastFrameAgain},
    {"FlushSkipsEverythingQueuedAndRedraws",
     &RuxWindowQueueTest::FlushSkipsEverythingQueuedAndRedraws},
    {"EveryHundredTwentiethFrameLogsTheFrameRate",
     &RuxWindowQueueTest::EveryHundredTwentiethFrameLogsTheFrameRate},
    {"WaitingCallAnswersTheDrawnResult", &RuxWindowQueueTest::WaitingCallAnswersTheDrawnResult},
    {"WaitingCallForARefusedEntryAnswersZeroAtOnce",
     &RuxWindowQueueTest::WaitingCallForARefusedEntryAnswersZeroAtOnce},
    {"WaitingCallForAnEntrySkippedLaterAnswersZero",
     &RuxWindowQueueTest::WaitingCallForAnEntrySkippedLaterAnswersZero},
    {"TwoWaitingThreadsAreServedOneAfterTheOther",
     &RuxWindowQueueTest::TwoWaitingThreadsAreServedOneAfterTheOther},
    {"PicturesOfFrames", &RuxWindowQueueTest::PicturesOfFrames},
    {"SupportedFormatsStartWithI420", &RuxWindowQueueTest::SupportedFormatsStartWithI420},
    {"RingGrowsPastItsFirstCapacityInOrder",
     &RuxWindowQueueTest::RingGrowsPastItsFirstCapacityInOrder},
};

TEST_P(RuxWindowQueueTest, Case)
{
    (this->*kQueueCases[GetParam()].run)();
}

INSTANTIATE_TEST_SUITE_P(RenderQueue, RuxWindowQueueTest,
                         ::testing::Range<size_t>(0, std::size(kQueueCases)),
                         [](const ::testing::TestParamInfo<size_t>& info)
                         { return std::string(kQueueCases[info.param].name); });

class RuxWindowSharpenTest : public RuxUiTest
{
};

TEST_F(RuxWindowSharpenTest, SharpenedPictureWithWorkImagesKeptWhileTheSizeStays)
{
    RuxTestAllocator allocator;
    RuxWindow window;
    ASSERT_TRUE(
        RuxWindowConstruct(&window, "Sharpen", 320, 240, nullptr, nullptr, allocator.get()));
    RuxTestRecorder recorder;
    recorder.Attach(&window);
    RuxWindowSetSharpeningLevel(&window, 3);
    std::vector<std::unique_ptr<RuxTestFrame>> frames;
    // The frames' planes come from another allocator: the test allocator sees the window's own
    // blocks only.
    for (int i = 0; i < 3; ++i) frames.push_back(RuxTestFrame::I420(64, 48, 0, nullptr, 1, 1, i));
    frames.push_back(RuxTestFrame::I420(96, 48, 0));

    for (size_t i = 0; i < frames.size(); ++i)
    {
        SCOPED_TRACE(i);
        allocator.clearRecord();
        ASSERT_EQ(RuxWindowRenderVideoFrameAndWait(&window, &frames[i]->frame), 1u);
        if (i == 1 || i == 2)
        {
            EXPECT_TRUE(allocator.sizes().empty()) << "work images rebuilt for the same size";
        }
        if (i == 3)
        {
            EXPECT_FALSE(allocator.sizes().empty()) << "work images kept for another size";
        }
        RuxYuv420Image expected;
        const RuxYuv420Image* source = frames[i]->image();
        RuxYuv420ImageConstruct(&expected, RuxYuv420ImageGetWidth(source),
                                RuxYuv420ImageGetHeight(source), RuxMallocAllocatorGetDefault(),
                                RuxMallocAllocatorGetDefault());
        ASSERT_EQ(
            RuxYuv420ImageSharpen(source, nullptr, &expected, 3, RuxMallocAllocatorGetDefault()),
            0);
        EXPECT_EQ(recorder.drawn().back().luma, RuxTestLuma(&expected));
        EXPECT_NE(recorder.drawn().back().luma, RuxTestLuma(source));
        RuxYuv420ImageDestruct(&expected);
    }
    frames.clear();
    RuxWindowDestruct(&window);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}
}  // namespace
