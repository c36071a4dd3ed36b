// The "Scene" thread against the test clock: one frame per period, the statistics line after 3 s
// (counting drawn frames and their pixels, not ticks), other frame rates, empty sizes, a frame
// callback that resizes, start and stop, ticks that follow no change and draw nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "RuxLogCapture.h"
#include "RuxSceneTesting.h"
#include "RuxSceneVideo.h"
#include "RuxTestClock.h"

namespace
{
constexpr RuxTime kPeriod60 = 1000000000 / 60;

class RuxSceneFrameLoopTest : public RuxSceneTest
{
protected:
    void TearDown() override
    {
        if (sceneBuilt_)
        {
            StopScene();
            RuxSceneDestruct(&scene_);
            sceneBuilt_ = false;
        }
        RuxSceneTest::TearDown();
    }
    // Stops while moving the clock, so that the thread asleep in its pacing wakes.
    void StopScene()
    {
        std::atomic<bool> done{false};
        std::thread stopper(
            [&]
            {
                RuxSceneStop(&scene_);
                done = true;
            });
        while (!done)
        {
            clock_.AdvanceMilliseconds(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stopper.join();
    }
    static void Count(RuxScene* scene, uint32_t, void*)
    {
        auto* self = static_cast<RuxSceneFrameLoopTest*>(scene->userData);
        self->frames_ += 1;
        // A change at every tick whose number the test marks: that tick draws.
        if (self->changeEvery_ != 0 && (self->frames_ - 1) % self->changeEvery_ == 0)
            RuxSceneInvalidate(scene);
        if (self->resizeTo_ != 0)
        {
            RuxSceneSetSize(scene, self->resizeTo_, self->resizeTo_);
            self->resizeTo_ = 0;
        }
    }
    bool BuildCounting(const RuxSceneConfig* config = nullptr)
    {
        sceneBuilt_ = RuxSceneConstructEx(&scene_, &window_.windowId, width_, height_, config, this,
                                          RuxMallocAllocatorGetDefault()) != nullptr;
        if (sceneBuilt_)
            RuxSceneSetFrameCallback(&scene_, Count);
        return sceneBuilt_;
    }
    // After the clock moved: the thread drew what was due and sleeps again.
    bool Idle() { return clock_.WaitForIdle(1); }

    RuxTestClock clock_;
    std::atomic<int> frames_{0};
    std::atomic<uint32_t> resizeTo_{0};
    std::atomic<int> changeEvery_{0};  // ticks 1, 1 + n, 1 + 2n ... count a change; 0: none
};

TEST_F(RuxSceneFrameLoopTest, OneFramePerPeriodAndTheRatesAfterThreeSeconds)
{
    LogCapture log("info");
    changeEvery_ = 1;  // every tick draws
    ASSERT_TRUE(BuildCounting());
    ASSERT_TRUE(RuxSceneStart(&scene_));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(1, frames_);
    // 181 periods are the first span of more than 3 s. The first report counts the frame drawn
    // at the start as well (182 frames); the next one counts exactly the frames of its span.
    for (int k = 1; k <= 2 * 181; ++k)
    {
        clock_.Advance(kPeriod60 - 1);
        ASSERT_TRUE(Idle());
        ASSERT_EQ(k, frames_) << "a frame before its period ended";
        clock_.Advance(1);
        ASSERT_TRUE(Idle());
        ASSERT_EQ(k + 1, frames_);
        if (k == 180)
        {
            EXPECT_EQ(0u, log.CountContaining(RUX_LOG_INFO, "FPS:")) << "3 s have not passed";
        }
    }
    // The line of a frame is written when its pacing sleep ends.
    clock_.Advance(kPeriod60);
    ASSERT_TRUE(Idle());
    const auto lines = log.Messages(RUX_LOG_INFO, "FPS:");
    ASSERT_EQ(2u, lines.size());
    const uint64_t span = 181 * uint64_t(kPeriod60);
    const std::string first =
        "FPS: 60, PPS: " + std::to_string(182 * 320 * 240 * 1000000000ull / span);
    EXPECT_EQ(first, lines[0]);
    EXPECT_EQ("FPS: 60, PPS: 4608000", lines[1]);
}

// The line counts the frames drawn, and their pixels: a tick that kept the last picture is none.
// One tick in four draws here (the first one by the start's own change), then none.
TEST_F(RuxSceneFrameLoopTest, TheRatesCountDrawnFramesNotTicks)
{
    LogCapture log("info");
    changeEvery_ = 4;
    ASSERT_TRUE(BuildCounting());
    ASSERT_TRUE(RuxSceneStart(&scene_));
    ASSERT_TRUE(Idle());
    for (int k = 1; k <= 2 * 181; ++k)
    {
        if (k == 182)
            changeEvery_ = 0;
        clock_.Advance(kPeriod60);
        ASSERT_TRUE(Idle());
        ASSERT_EQ(k + 1, frames_);
    }
    clock_.Advance(kPeriod60);
    ASSERT_TRUE(Idle());
    const auto lines = log.Messages(RUX_LOG_INFO, "FPS:");
    ASSERT_EQ(2u, lines.size());
    // Ticks 1 to 182 fall in the first span, 46 of them drew (1, 5, ... 181); the second span
    // drew nothing.
    EXPECT_EQ(46u, RuxSceneGetFramesDrawn(&scene_));
    const uint64_t span = 181 * uint64_t(kPeriod60);
    EXPECT_EQ("FPS: " + std::to_string(46 * 1000000000ull / span) +
                  ", PPS: " + std::to_string(46ull * 320 * 240 * 1000000000ull / span),
              lines[0]);
    EXPECT_EQ("FPS: 0, PPS: 0", lines[1]);
}

TEST_F(RuxSceneFrameLoopTest, FrameRateTwentyFivePacesAtFortyMilliseconds)
{
    RuxSceneConfig config;
    RuxSceneConfigConstruct(&config);
    RuxSceneConfigSetFrameRate(&config, 25);
    ASSERT_TRUE(BuildCounting(&config));
    ASSERT_TRUE(RuxSceneStart(&scene_));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(1, frames_);
    for (int k = 2; k <= 4; ++k)
    {
        clock_.AdvanceMilliseconds(39);
        ASSERT_TRUE(Idle());
        EXPECT_EQ(k - 1, frames_);
        clock_.AdvanceMilliseconds(1);
        ASSERT_TRUE(Idle());
        EXPECT_EQ(k, frames_);
    }
}

TEST_F(RuxSceneFrameLoopTest, EmptySizeStillCountsAndPacesFrames)
{
    ASSERT_TRUE(BuildCounting());
    RuxSceneSetSize(&scene_, 0, 240);
    ASSERT_TRUE(RuxSceneStart(&scene_));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(1, frames_);
    clock_.Advance(kPeriod60 - 1);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(1, frames_);
    clock_.Advance(1);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(2, frames_);
    EXPECT_FALSE(scene_.impl->initialised);  // nothing was drawn
    EXPECT_EQ(2u, scene_.frameNumber);
}

TEST_F(RuxSceneFrameLoopTest, AFrameCallbackMayResizeTheScene)
{
    ASSERT_TRUE(BuildCounting());
    resizeTo_ = 100;
    ASSERT_TRUE(RuxSceneStart(&scene_));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(1, frames_);
    EXPECT_EQ(100u, scene_.frameWidth.load());  // the frame after the callback used the new size
    clock_.Advance(kPeriod60);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(2, frames_);
}

TEST_F(RuxSceneFrameLoopTest, StartWhileRunningAndStopTwice)
{
    ASSERT_TRUE(BuildCounting());
    ASSERT_TRUE(RuxSceneStart(&scene_));
    EXPECT_TRUE(RuxSceneStart(&scene_));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(1, frames_);  // one thread, one frame
    StopScene();
    EXPECT_EQ(0, scene_.threadState);
    RuxSceneStop(&scene_);
    EXPECT_EQ(0, scene_.threadState);
    const int drawn = frames_;
    clock_.AdvanceSeconds(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(drawn, frames_);
    ASSERT_TRUE(RuxSceneStart(&scene_));  // and again
    ASSERT_TRUE(Idle());
    EXPECT_GT(frames_, drawn);
}

// The thread keeps its frame clock, but a tick after which nothing changed draws nothing; each kind
// of change draws once more: an item's setter, a group change, a scene setter, a due video frame,
// a counted change (an expose), a resize.
TEST_F(RuxSceneFrameLoopTest, TicksWithoutAChangeDrawNothing)
{
    ASSERT_TRUE(BuildCounting());
    RuxSceneVideo video;
    ASSERT_TRUE(RuxSceneVideoConstruct(&video, RuxMallocAllocatorGetDefault()));
    RuxSceneVideoSetRect(&video, 0, 0, 1, 1, 0);
    ASSERT_TRUE(RuxSceneAddItem(&scene_, &video.item));
    ASSERT_TRUE(RuxSceneStart(&scene_));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(1, frames_);
    EXPECT_EQ(1u, RuxSceneGetFramesDrawn(&scene_));
    int ticks = 1;
    uint64_t drawn = 1;
    // Ticks without a change: the clock goes on, nothing is drawn.
    const auto quiet = [&](int n)
    {
        for (int k = 0; k < n; ++k)
        {
            clock_.Advance(kPeriod60);
            ASSERT_TRUE(Idle());
            ASSERT_EQ(++ticks, frames_);
            ASSERT_EQ(drawn, RuxSceneGetFramesDrawn(&scene_)) << "tick " << ticks;
        }
    };
    // One change: the next tick draws it, then the scene is quiet again.
    const auto drawsOnce = [&](const char* what, const std::function<void()>& change)
    {
        SCOPED_TRACE(what);
        change();
        clock_.Advance(kPeriod60);
        ASSERT_TRUE(Idle());
        ASSERT_EQ(++ticks, frames_);
        EXPECT_EQ(++drawn, RuxSceneGetFramesDrawn(&scene_));
        drawn = RuxSceneGetFramesDrawn(&scene_);
        quiet(5);
    };
    quiet(120);
    drawsOnce("an item's setter",
              [&]
              {
                  const RuxColor red = {255, 0, 0};
                  RuxSceneVideoSetBackgroundColor(&video, &red);
              });
    drawsOnce("an item leaves", [&] { RuxSceneRemoveItem(&scene_, &video.item); });
    drawsOnce("an item comes", [&] { ASSERT_TRUE(RuxSceneAddItem(&scene_, &video.item)); });
    drawsOnce("the background colour",
              [&]
              {
                  const RuxColor blue = {0, 0, 255};
                  RuxSceneSetBackgroundColor(&scene_, &blue);
              });
    drawsOnce("a resize", [&] { RuxSceneSetSize(&scene_, 200, 100); });
    drawsOnce("a counted change", [&] { RuxSceneInvalidate(&scene_); });
    drawsOnce("a hidden item", [&] { RuxSceneItemSetVisible(&video.item, false); });
    drawsOnce("a shown item", [&] { RuxSceneItemSetVisible(&video.item, true); });
    // A frame given to the video is drawn at the tick it is due.
    drawsOnce("a video frame",
              [&]
              {
                  auto frame = RuxTestQuadrants(
                      16, 16, {{10, 20, 30, 40}, {128, 128, 128, 128}, {128, 128, 128, 128}});
                  ASSERT_TRUE(RuxSceneVideoAddFrame(&video, &frame->frame));
              });
    drawsOnce("a cleared video", [&] { RuxSceneVideoClear(&video); });
    StopScene();
    RuxSceneRemoveItem(&scene_, &video.item);
    RuxSceneVideoDestruct(&video);
}
}  // namespace
