// Frames queued from several threads while another changes the delay, the limits, the name, the
// labels and the window's size: meant for the tsan preset, where any unguarded field shows.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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
            const RuxColor yellow = {255, 255, 0};
            const std::vector<uint8_t> picture(16 * 8 * 4, 180);
            for (int i = 0; !stop; ++i)
            {
                RuxLabel label;
                RuxLabelConstruct(&label, i % 50, 5, 40, 10, RuxMallocAllocatorGetDefault());
                RuxText run;
                RuxTextConstruct(&run, i % 2 ? "Speaker" : "\xd0\x96", nullptr, &yellow,
                                 RuxMallocAllocatorGetDefault());
                RuxLabelAddText(&label, &run);
                RuxTextDestruct(&run);
                RuxLabelSetBackgroundAlpha(&label, static_cast<uint8_t>(i));
                if (i % 3 == 0)
                    RuxLabelSetImage(&label, picture.data(), 16, 8);
                if (i % 4 == 3)
                    RuxWindowClearLabels(&window);
                else if (i % 2)
                    RuxWindowSetLabels(&window, &label, 1);
                else
                    RuxWindowAddLabel(&window, &label);
                RuxLabelDestruct(&label);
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
