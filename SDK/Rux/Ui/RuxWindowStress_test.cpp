// Frames queued from several threads while another changes the delay, the limits, the name and the
// window's size: meant for the tsan preset, where any unguarded field shows.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RuxWindowTestFixture.h"

namespace
{
class RuxWindowStressTest : public RuxUiTest
{
};

TEST_F(RuxWindowStressTest, QueueingFromFourThreadsWhileTheWindowChanges)
{
    RuxWindow window;
    ASSERT_TRUE(RuxWindowConstruct(&window, "Stress", 320, 240, nullptr, nullptr,
                                   RuxMallocAllocatorGetDefault()));
    RuxWindowShow(&window);
    std::atomic<bool> stop{false};
    std::atomic<int> queued{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
    {
        producers.emplace_back(
            [&, t]
            {
                auto frame = RuxTestFrame::I420(32 + 16 * t, 24, 0);
                for (int i = 0; i < 150; ++i)
                {
                    frame->frame.captureTime = RuxTimeGetCurrentMonotonicTime();
                    queued += RuxWindowRenderVideoFrame(&window, &frame->frame) ? 1 : 0;
                    if (i % 50 == 0)
                        RuxWindowRenderVideoFrameAndWait(&window, &frame->frame);
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            });
    }
    std::thread changer(
        [&]
        {
            for (int i = 0; !stop; ++i)
            {
                RuxWindowSetRenderDelay(&window, i % 3 == 1 ? 30 : 0);
                RuxWindowSetMaxQueueSize(&window, 1 + i % 4);
                RuxWindowSetName(&window, i % 2 ? "odd" : "even");
                RuxWindowSetSize(&window, 200 + (i % 5) * 20, 150 + (i % 3) * 10);
                RuxWindowSetScaleMode(&window, i % 4);
                RuxWindowSetSharpeningLevel(&window, i % 3);
                if (i % 7 == 0)
                    RuxWindowFlush(&window);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    for (auto& p : producers) p.join();
    stop = true;
    changer.join();
    EXPECT_GT(queued.load(), 0);
    // The OpenGL renderer draws the flushed window.
    EXPECT_EQ(RuxWindowFlushAndWait(&window), 1u);
    RuxWindowDestruct(&window);
}
}  // namespace
