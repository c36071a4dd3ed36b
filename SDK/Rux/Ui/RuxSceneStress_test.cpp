// The scene under concurrent use while its thread draws: frames from four threads, picks from the
// window's event thread, item changes from a fifth thread (run under the tsan preset as well);
// pictures drawn as parts of the window while boxes move; and a pick of a text item that builds no
// OpenGL font off the drawing thread.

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

// Pictures drawn as parts while the scene thread draws: four threads hand in pictures, each with
// the scaling and mirror set again as decoders do, while a fifth moves one box to and fro. Once
// they end, the window settles on every video's last picture (its only one in its own colour) in
// its last box and the background in the moved box's old place; a picture after that is drawn as
// its box alone.
TEST_F(RuxSceneStressTest, PartsDrawnWhilePicturesComeAndABoxMoves)
{
    const RuxTestQuadrantColours solid[4] = {
        {{82, 82, 82, 82}, {90, 90, 90, 90}, {240, 240, 240, 240}},
        {{145, 145, 145, 145}, {54, 54, 54, 54}, {34, 34, 34, 34}},
        {{41, 41, 41, 41}, {240, 240, 240, 240}, {110, 110, 110, 110}},
        {{235, 235, 235, 235}, {128, 128, 128, 128}, {128, 128, 128, 128}}};
    const RuxTestRgb rgb[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    const RuxTestRgb black = {0, 0, 0};
    RuxSceneVideo videos[4];
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_TRUE(RuxSceneVideoConstruct(&videos[i], RuxMallocAllocatorGetDefault()));
        RuxSceneVideoSetRect(&videos[i], 10 + 75 * i, 140, 70 + 75 * i, 200, 0);
        ASSERT_TRUE(RuxSceneGroupAdd(&wall_, &videos[i].item));
    }
    ASSERT_TRUE(RuxSceneStart(&scene_));
    std::vector<std::thread> feeders;
    for (int i = 0; i < 4; ++i)
        feeders.emplace_back(
            [&, i]
            {
                const RuxTestQuadrantColours other = {
                    {106, 106, 106, 106}, {202, 202, 202, 202}, {222, 222, 222, 222}};
                for (int n = 0; n < 41; ++n)
                {
                    auto f = RuxTestQuadrants(64, 36, n == 40 ? solid[i] : other);
                    RuxSceneVideoSetScaling(&videos[i], 0);
                    RuxSceneVideoSetMirror(&videos[i], false);
                    RuxSceneVideoAddFrame(&videos[i], &f->frame);
                    std::this_thread::sleep_for(std::chrono::milliseconds(4));
                }
            });
    std::thread mover(
        [&]
        {
            for (int n = 0; n < 10; ++n)
            {
                const double y = n % 2 ? 20 : 140;
                RuxSceneVideoSetRect(&videos[3], 235, y, 295, y + 60, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(9));
            }
        });
    for (auto& t : feeders) t.join();
    mover.join();
    // The moved box ended at the bottom; its old place above shows the scene's background.
    const auto shows = [&](int video, RuxTestRgb expected)
    {
        const std::vector<uint8_t> px = Read();
        for (int i = 0; i < 3; ++i)
            if (!RuxTestNear(At(px, 40 + 75 * i, 170), i == video ? expected : rgb[i], 8))
                return false;
        return RuxTestNear(At(px, 265, 50), video == 3 ? expected : rgb[3], 8) &&
               RuxTestNear(At(px, 265, 170), black, 8);
    };
    EXPECT_TRUE(RuxTestWaitFor([&] { return shows(-1, {}); }, 60000));
    const uint64_t parts = RuxSceneGetPartsDrawn(&scene_);
    const RuxTestRgb magenta = {255, 0, 255};
    auto f = RuxTestQuadrants(64, 36,
                              {{106, 106, 106, 106}, {202, 202, 202, 202}, {222, 222, 222, 222}});
    ASSERT_TRUE(RuxSceneVideoAddFrame(&videos[1], &f->frame));
    EXPECT_TRUE(RuxTestWaitFor([&] { return shows(1, magenta); }, 60000));
    RuxSceneStop(&scene_);
    EXPECT_EQ(parts + 1, RuxSceneGetPartsDrawn(&scene_));
    const RuxSceneArea a = RuxSceneGetDrawnArea(&scene_);
    EXPECT_TRUE(a.x0 == 84 && a.y0 == 139 && a.x1 == 146 && a.y1 == 201)
        << a.x0 << "," << a.y0 << " to " << a.x1 << "," << a.y1;
    for (auto& v : videos) RuxSceneGroupRemove(&wall_, &v.item);
    FrameOnADrawingThread();  // deletes the textures the items gave back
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
