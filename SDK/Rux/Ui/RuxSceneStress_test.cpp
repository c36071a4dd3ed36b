// The scene under concurrent use while its thread draws: frames from four threads, picks from the
// window's event thread, item changes from a fifth thread (run under the tsan preset as well);
// and a pick of a text item that builds no OpenGL font off the drawing thread.

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RuxSceneTesting.h"
#include "RuxSceneText.h"
#include "RuxSceneVideo.h"

namespace
{
class RuxSceneStressTest : public RuxSceneTest
{
protected:
    void SetUp() override
    {
        RuxUiTest::SetUp();
        OpenWindow(320, 240, OnEvent, this);
        ASSERT_TRUE(Build());
        live_ = true;
        PixelView();
        ASSERT_TRUE(RuxSceneTextConstruct(&text_, RuxMallocAllocatorGetDefault()));
        RuxText run;
        const RuxColor white = {255, 255, 255};
        RuxTextConstruct(&run, "Label", nullptr, &white, RuxMallocAllocatorGetDefault());
        RuxSceneTextAddText(&text_, &run);
        RuxTextDestruct(&run);
        RuxSceneTextSetAlignment(&text_, 0);
        RuxSceneTextSetRect(&text_, 0, 0, 320, 240, 1);
    }
    void TearDown() override
    {
        live_ = false;
        RuxSceneStop(&scene_);
        if (wallBuilt_)
            RuxSceneGroupRemove(&wall_, &text_.item);
        RuxSceneTextDestruct(&text_);
        DestroyView();
        RuxSceneDestruct(&scene_);
        sceneBuilt_ = false;
        RuxSceneTest::TearDown();
    }
    static void OnEvent(RuxWindow*, uint32_t kind, void* record, void* userData)
    {
        auto* self = static_cast<RuxSceneStressTest*>(userData);
        if (kind != RUX_WINDOW_EVENT_MOUSE_DOWN || !self->live_)
            return;
        const auto* mouse = static_cast<RuxWindowMouseEvent*>(record);
        self->picks_ += 1;
        if (RuxScenePick(&self->scene_, mouse->x, mouse->y, nullptr))
            self->hits_ += 1;
    }

    // A frame drawn by a thread of its own, as the scene's thread would. The software OpenGL
    // compiles its shaders with libLLVM, whose thread-local block a drawing thread gets from
    // glibc's dynamic TLS. A thread that ends gives it back, but the main thread keeps it until
    // LeakSanitizer scans it at exit, and that scan misreads a block that lies 16 bytes past a
    // page boundary as an old glibc header and reads a range it makes up (the tracer crashes).
    void FrameOnADrawingThread()
    {
        std::thread([this] { Frame(); }).join();
    }

    RuxSceneText text_;
    std::atomic<bool> live_{false};  // picks only between building and destroying the scene
    std::atomic<int> picks_{0};
    std::atomic<int> hits_{0};
};

TEST_F(RuxSceneStressTest, FramesPicksAndChangesWhileTheSceneThreadDraws)
{
    RuxSceneVideo videos[5];
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE(RuxSceneVideoConstruct(&videos[i], RuxMallocAllocatorGetDefault()));
        RuxSceneVideoSetRect(&videos[i], 10 + 60 * i, 10, 60 + 60 * i, 100, 0);
    }
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(RuxSceneGroupAdd(&wall_, &videos[i].item));
    ASSERT_TRUE(RuxSceneGroupAdd(&wall_, &text_.item));
    ASSERT_TRUE(RuxSceneStart(&scene_));

    std::atomic<bool> stop{false};
    std::vector<std::thread> feeders;
    for (int i = 0; i < 4; ++i)
        feeders.emplace_back(
            [&, i]
            {
                for (int n = 0; n < 25 && !stop; ++n)
                {
                    auto f = RuxTestFrame::I420(64, 36, RuxTimeGetCurrentMonotonicTime(), nullptr,
                                                1, 1, n);
                    RuxSceneVideoAddFrame(&videos[i], &f->frame);
                    std::this_thread::sleep_for(std::chrono::milliseconds(4));
                }
            });
    std::thread changer(
        [&]
        {
            for (int n = 0; n < 40 && !stop; ++n)
            {
                RuxSceneVideoSetScaling(&videos[n % 4], n % 4);
                RuxSceneVideoZoom(&videos[(n + 1) % 4], n % 2 ? 1.5 : 0.5);
                RuxSceneVideoPan(&videos[(n + 2) % 4], 3, -2);
                RuxSceneVideoSetMirror(&videos[(n + 3) % 4], n % 2);
                RuxSceneTextSetTextFormatted(&text_, "Label %d", n);
                RuxSceneTextSetRect(&text_, 0, 0, 320 - n, 240, 1);
                if (n % 2 == 0)
                    RuxSceneGroupAdd(&wall_, &videos[4].item);
                else
                    RuxSceneGroupRemove(&wall_, &videos[4].item);
                RuxSceneSetSize(&scene_, 320, 240);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    for (int n = 0; n < 20; ++n)
    {
        x_.SendButton(id_, ButtonPress, 1, 40 + 10 * n, 60, 0, CurrentTime);
        x_.SendButton(id_, ButtonRelease, 1, 40 + 10 * n, 60, 0, CurrentTime);
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    for (auto& t : feeders) t.join();
    changer.join();
    stop = true;
    EXPECT_TRUE(RuxTestWaitFor([&] { return picks_ == 20; }));
    EXPECT_GT(hits_, 0);
    RuxSceneStop(&scene_);
    EXPECT_GT(scene_.frameNumber, 0u);
    RuxSceneGroupRemove(&wall_, &videos[4].item);
    for (int i = 0; i < 4; ++i) RuxSceneGroupRemove(&wall_, &videos[i].item);
    for (auto& v : videos) RuxSceneVideoDestruct(&v);
}

TEST_F(RuxSceneStressTest, PickingATextBuildsNoOpenGlFontOffTheDrawingThread)
{
    ASSERT_TRUE(RuxSceneGroupAdd(&wall_, &text_.item));
    RuxSceneItemSetVisible(&text_.item, false);
    FrameOnADrawingThread();  // the extents, without drawing the text
    RuxSceneItemSetVisible(&text_.item, true);
    bool picked = false;
    std::thread([&] { picked = RuxScenePick(&scene_, 160, 120, nullptr); }).join();
    EXPECT_TRUE(picked);
    EXPECT_EQ(0u, RuxVectorSize(&scene_.impl->fonts));
    FrameOnADrawingThread();
    EXPECT_EQ(1u, RuxVectorSize(&scene_.impl->fonts));  // the drawing makes it
}
}  // namespace
