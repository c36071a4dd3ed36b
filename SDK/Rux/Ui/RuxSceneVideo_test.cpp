// Video items read back on a 320 x 320 box: the four scaling modes with zoom and pan on a
// 1280 x 720 picture of four coloured quadrants, mirroring, the border, a custom shape, clearing,
// a stalled stream, a new picture redrawing only its box (both renderers), and the buffer's
// minimum delay against the test clock.

#include "RuxSceneVideo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "RuxSceneShape.h"
#include "RuxSceneTesting.h"
#include "RuxSceneText.h"
#include "RuxTestClock.h"

namespace
{
// Top left red, top right green, bottom left blue, bottom right white.
const RuxTestQuadrantColours kQuadrants = {
    {82, 145, 41, 235}, {90, 54, 240, 128}, {240, 34, 110, 128}};

enum Seen
{
    kRed,
    kGreen,
    kBlue,
    kWhite,
    kBackground,
    kBlack,
    kMagenta,
    kOther
};

// A 100 x 64 black picture in rows padded beyond its width: the padding is white in luma and
// `chromaPadding` in both chroma planes.
std::unique_ptr<RuxTestFrame> BlackWithWhitePadding(uint8_t chromaPadding)
{
    auto f = RuxTestFrame::I420(100, 64, 0);
    auto* image = const_cast<RuxYuv420Image*>(f->image());
    const uint64_t pitch = RuxYuv420ImageGetPitchY(image);
    for (int row = 0; row < 64; ++row)
    {
        uint8_t* line = RuxYuv420ImageGetStartPixelY(image) + row * pitch;
        std::memset(line, 16, 100);
        std::memset(line + 100, 235, pitch - 100);
    }
    for (int row = 0; row < 32; ++row)
        for (uint8_t* plane :
             {RuxYuv420ImageGetStartPixelU(image) + row * RuxYuv420ImageGetPitchU(image),
              RuxYuv420ImageGetStartPixelV(image) + row * RuxYuv420ImageGetPitchV(image)})
        {
            std::memset(plane, 128, 50);
            std::memset(plane + 50, chromaPadding, RuxYuv420ImageGetPitchU(image) - 50);
        }
    return f;
}

Seen Classify(RuxTestRgb c)
{
    const struct
    {
        RuxTestRgb rgb;
        Seen seen;
    } table[] = {{{255, 0, 0}, kRed},       {{0, 255, 0}, kGreen},       {{0, 0, 255}, kBlue},
                 {{255, 255, 255}, kWhite}, {{32, 32, 32}, kBackground}, {{0, 0, 0}, kBlack},
                 {{255, 0, 255}, kMagenta}};
    for (const auto& e : table)
        if (RuxTestNear(c, e.rgb, 8))
            return e.seen;
    return kOther;
}

class RuxSceneVideoTest : public RuxSceneTest
{
protected:
    void SetUp() override
    {
        RuxUiTest::SetUp();
        OpenWindow(320, 320);
        ASSERT_TRUE(Build());
        PixelView();
        ASSERT_TRUE(RuxSceneVideoConstruct(&video_, RuxMallocAllocatorGetDefault()));
        videoBuilt_ = true;
        RuxSceneVideoSetRect(&video_, 0, 0, 320, 320, 0);
        ASSERT_TRUE(RuxSceneGroupAdd(&wall_, &video_.item));
        picture_ = RuxTestQuadrants(1280, 720, kQuadrants);
    }
    void TearDown() override
    {
        if (videoBuilt_)
        {
            RuxSceneGroupRemove(&wall_, &video_.item);
            if (sceneBuilt_ && !threaded_)
                Frame();  // deletes the texture the item gave back
        }
        DestroyView();
        if (sceneBuilt_)
        {
            RuxSceneDestruct(&scene_);
            sceneBuilt_ = false;
        }
        if (videoBuilt_)
            RuxSceneVideoDestruct(&video_);
        picture_.reset();  // while the media modules still run
        RuxSceneTest::TearDown();
    }
    void Show() { ASSERT_TRUE(RuxSceneVideoAddFrame(&video_, &picture_->frame)); }
    Seen SeenAt(const std::vector<uint8_t>& px, int x, int y) { return Classify(At(px, x, y)); }

    RuxSceneVideo video_;
    bool videoBuilt_ = false;
    bool threaded_ = false;  // drawn by the scene thread against a test clock
    std::unique_ptr<RuxTestFrame> picture_;
};

TEST_F(RuxSceneVideoTest, ScalingModesZoomPanAndMirror)
{
    struct Probe
    {
        int x, y;
        Seen seen;
    };
    const struct Case
    {
        const char* what;
        int mode;
        double zoom;  // factor applied before drawing
        double panX;
        bool mirror;
        double overflowX, zoomAfter;
        std::vector<Probe> probes;
    } cases[] = {
        // 569 x 320, its middle: the quadrants meet at the box's centre.
        {"fill",
         0,
         1,
         0.5,
         false,
         1280.0 * 320 / 720 - 320,
         1,
         {{80, 240, kRed}, {240, 240, kGreen}, {80, 80, kBlue}, {240, 80, kWhite}}},
        // 320 x 180 from y 70 to 250, the background above and below.
        {"fit",
         1,
         1,
         0.5,
         false,
         1.0,
         1,
         {{80, 200, kRed},
          {240, 200, kGreen},
          {80, 100, kBlue},
          {240, 100, kWhite},
          {160, 300, kBackground},
          {160, 20, kBackground}}},
        // The middle 320 x 320 at one unit per pixel.
        {"native",
         2,
         1,
         0.5,
         false,
         960,
         1,
         {{80, 240, kRed}, {240, 240, kGreen}, {80, 80, kBlue}, {240, 80, kWhite}}},
        // Zoomed out as far as it goes: 0.25, the whole picture at 320 x 180.
        {"native zoomed out",
         2,
         0.1,
         0.5,
         false,
         1.0,
         0.25,
         {{80, 200, kRed}, {240, 200, kGreen}, {160, 300, kBackground}, {160, 20, kBackground}}},
        // The largest whole multiple that fits is 0, raised to 1: as native.
        {"integer", 3, 1, 0.5, false, 960, 1, {{80, 240, kRed}, {240, 80, kWhite}}},
        {"zoom above 4",
         0,
         10,
         0.5,
         false,
         1280.0 * 320 / 720 * 4 - 320,
         4,
         {{80, 240, kRed}, {240, 80, kWhite}}},
        // Pan 1: the picture's left edge on the box's; its middle at x 284.
        {"pan 1",
         0,
         1,
         1.0,
         false,
         1280.0 * 320 / 720 - 320,
         1,
         {{270, 240, kRed}, {300, 240, kGreen}, {5, 240, kRed}}},
        // Pan 0: its right edge on the box's; its middle at x 36.
        {"pan 0",
         0,
         1,
         0.0,
         false,
         1280.0 * 320 / 720 - 320,
         1,
         {{20, 240, kRed}, {50, 240, kGreen}, {315, 240, kGreen}}},
        {"mirrored",
         0,
         1,
         0.5,
         true,
         1280.0 * 320 / 720 - 320,
         1,
         {{80, 240, kGreen}, {240, 240, kRed}, {80, 80, kWhite}, {240, 80, kBlue}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RuxSceneVideoClear(&video_);
        Frame();
        RuxSceneVideoSetScaling(&video_, c.mode);
        RuxSceneVideoSetMirror(&video_, c.mirror);
        RuxSceneVideoSetPan(&video_, c.panX, 0.5);
        video_.zoom = 1.0;
        RuxSceneVideoZoom(&video_, c.zoom);
        Show();
        Frame();
        EXPECT_NEAR(c.zoomAfter, RuxSceneVideoGetZoom(&video_), 1e-9);
        EXPECT_NEAR(c.overflowX, video_.overflowX, 1e-6);
        const auto px = Read();
        for (const Probe& p : c.probes)
            EXPECT_EQ(p.seen, SeenAt(px, p.x, p.y))
                << p.x << ", " << p.y << " " << At(px, p.x, p.y);
    }
}

TEST_F(RuxSceneVideoTest, BorderFramesTheBoxOverThePicture)
{
    const RuxColor magenta = {255, 0, 255};
    RuxSceneVideoSetBorder(&video_, true);
    RuxSceneVideoSetBorderColor(&video_, &magenta);
    RuxSceneVideoSetBorderWidth(&video_, 10);
    Show();
    Frame();
    const auto px = Read();
    for (auto [x, y] : {std::pair{5, 160}, {315, 160}, {160, 5}, {160, 315}, {3, 3}})
        EXPECT_EQ(kMagenta, SeenAt(px, x, y)) << x << ", " << y;
    EXPECT_EQ(kRed, SeenAt(px, 15, 300));
    EXPECT_EQ(kWhite, SeenAt(px, 305, 15));
}

TEST_F(RuxSceneVideoTest, AConvexShapeShowsThePictureOnlyInside)
{
    // A triangle over the whole box: (0, 0), (1, 0), (0.5, 1) of the unit square.
    const double triangle[6] = {0, 0, 1, 0, 0.5, 1};
    RuxScenePolygon polygon;
    ASSERT_TRUE(RuxScenePolygonConstruct(&polygon, triangle, 3, RuxMallocAllocatorGetDefault()));
    RuxSceneVideoSetShape(&video_, &polygon.shape);
    Show();
    Frame();
    const auto px = Read();
    EXPECT_EQ(kBlue, SeenAt(px, 100, 60));
    EXPECT_EQ(kWhite, SeenAt(px, 220, 60));
    EXPECT_EQ(kRed, SeenAt(px, 150, 200));
    EXPECT_EQ(kBlack, SeenAt(px, 20, 300));  // outside: the scene's own background
    EXPECT_EQ(kBlack, SeenAt(px, 300, 300));
    // Picking follows the shape too.
    EXPECT_TRUE(RuxScenePick(&scene_, 160, 320 - 60, nullptr));
    EXPECT_FALSE(RuxScenePick(&scene_, 20, 320 - 300, nullptr));
    RuxSceneVideoSetShape(&video_, nullptr);
    RuxScenePolygonDestruct(&polygon);
}

TEST_F(RuxSceneVideoTest, ClearShowsTheBackgroundAndGivesTheTextureBack)
{
    Show();
    Frame();
    ASSERT_EQ(3u, video_.texture.textureCount);
    // A stalled stream keeps its last picture.
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(kRed, SeenAt(Read(), 80, 240));
    RuxSceneVideoClear(&video_);
    Frame();
    EXPECT_EQ(0u, video_.texture.textureCount);
    const auto px = Read();
    EXPECT_EQ(kBackground, SeenAt(px, 80, 240));
    EXPECT_EQ(kBackground, SeenAt(px, 240, 80));
}

TEST_F(RuxSceneVideoTest, ColumnsBeyondTheVisibleWidthAreCropped)
{
    // 100 columns of black in rows of 128 bytes whose padding is white (neutral in chroma).
    auto f = BlackWithWhitePadding(128);
    const uint64_t pitch = RuxYuv420ImageGetPitchY(f->image());
    ASSERT_GT(pitch, 100u);
    RuxSceneVideoSetScaling(&video_, 2);
    ASSERT_TRUE(RuxSceneVideoAddFrame(&video_, &f->frame));
    Frame();
    EXPECT_EQ(pitch, video_.texture.textureWidth);
    const auto px = Read();
    int black = 0;
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 320; ++x)
        {
            const Seen seen = SeenAt(px, x, y);
            ASSERT_NE(kWhite, seen) << x << ", " << y;
            black += seen == kBlack;
        }
    EXPECT_NEAR(100 * 64, black, 2 * (100 + 64));  // the picture itself, at one unit per pixel
}

// Scaled up, the picture's last column is drawn several pixels wide: filtering there must not
// blend in the bright padding beyond it, whichever mode scales it (the fill mode covers the box,
// the fit mode shows it whole) and whether mirrored.
TEST_F(RuxSceneVideoTest, ThePaddingBeyondTheWidthNeverShowsAtTheRightEdgeScaledUp)
{
    // 100 x 64 of black in rows whose padding is white, luma and chroma alike.
    auto f = BlackWithWhitePadding(255);
    const uint64_t pitch = RuxYuv420ImageGetPitchY(f->image());
    ASSERT_GT(pitch, 100u);
    const struct
    {
        int scaling;
        bool mirror;
    } cases[] = {{0, false}, {1, false}, {0, true}, {1, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "scaling " << c.scaling << " mirror " << c.mirror);
        RuxSceneVideoSetScaling(&video_, c.scaling);
        RuxSceneVideoSetMirror(&video_, c.mirror);
        ASSERT_TRUE(RuxSceneVideoAddFrame(&video_, &f->frame));
        Frame();
        const auto px = Read();
        int brightest = 0, bx = 0, by = 0;
        for (int y = 0; y < 320; ++y)
            for (int x = 0; x < 320; ++x)
            {
                const RuxTestRgb seen = At(px, x, y);
                const int level = std::max({int(seen.r), int(seen.g), int(seen.b)});
                if (level > brightest)
                    brightest = level, bx = x, by = y;
            }
        // Black is drawn at 0, the box's background at 32: anything brighter came from padding.
        EXPECT_LE(brightest, 40) << "at " << bx << ", " << by;
    }
}

TEST_F(RuxSceneVideoTest, ResetGivesTexturesAndFontsBackAndSetsUpAgain)
{
    Show();
    Frame();
    const GLuint before = video_.texture.textures[0];
    ASSERT_NE(0u, before);
    RuxSceneReset(&scene_);
    EXPECT_EQ(0u, video_.texture.textureCount);
    EXPECT_FALSE(scene_.impl->initialised);
    EXPECT_EQ(0u, RuxVectorSize(&scene_.impl->fonts));
    Frame();  // the current picture goes up again
    EXPECT_TRUE(scene_.impl->initialised);
    EXPECT_EQ(3u, video_.texture.textureCount);
    EXPECT_EQ(kRed, SeenAt(Read(), 80, 240));
}

class RuxSceneVideoDelayTest : public RuxSceneVideoTest
{
protected:
    void TearDown() override
    {
        if (sceneBuilt_)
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
        threaded_ = true;
        RuxSceneVideoTest::TearDown();
    }
    RuxTestClock clock_;
};

// A picture for the small box in one colour of the quadrants' table.
auto SolidPicture(uint8_t y, uint8_t u, uint8_t v)
{
    return RuxTestQuadrants(64, 36, {{y, y, y, y}, {u, u, u, u}, {v, v, v, v}});
}

// A new picture redraws only the window area of its box: a small video over the corner of the
// whole-window one. After a whole first frame, each case's change draws one frame of the area it
// names (a whole frame is the window), read back as what the scene drew and as the window's pixels:
// the new picture inside the small box, the big one's quadrants intact around it.
void CheckAPictureRedrawsOnlyItsBox(
    RuxScene* scene, RuxSceneGroup* wall, RuxSceneVideo* big, const RuxTestFrame* bigPicture,
    const std::function<std::vector<uint8_t>()>& read,
    const std::function<Seen(const std::vector<uint8_t>&, int, int)>& seenAt)
{
    RuxSceneVideo small;
    ASSERT_TRUE(RuxSceneVideoConstruct(&small, RuxMallocAllocatorGetDefault()));
    RuxSceneVideoSetRect(&small, 200, 20, 300, 80, 1);
    ASSERT_TRUE(RuxSceneGroupAdd(wall, &small.item));
    auto red = SolidPicture(82, 90, 240);
    auto white = SolidPicture(235, 128, 128);
    ASSERT_TRUE(RuxSceneVideoAddFrame(big, &bigPicture->frame));
    ASSERT_TRUE(RuxSceneVideoAddFrame(&small, &red->frame));
    const auto frame = [&] { RuxSceneRenderAndSwap(scene); };
    frame();
    ASSERT_EQ(0u, RuxSceneGetPartsDrawn(scene));
    const RuxSceneArea window = {0, 0, 320, 320};
    const RuxSceneArea smallBox = {199, 19, 301, 81};  // a pixel around it
    const struct Case
    {
        const char* what;
        std::function<void()> change;
        bool part;
        RuxSceneArea area;
        Seen inSmall;
    } cases[] = {
        {"the small video's picture", [&] { RuxSceneVideoAddFrame(&small, &white->frame); }, true,
         smallBox, kWhite},
        {"the same scaling set again with its next picture",
         [&]
         {
             RuxSceneVideoSetScaling(&small, 0);
             RuxSceneVideoAddFrame(&small, &red->frame);
         },
         true, smallBox, kRed},
        {"the big video's picture, the small one's too",
         [&]
         {
             RuxSceneVideoAddFrame(big, &bigPicture->frame);
             RuxSceneVideoAddFrame(&small, &white->frame);
         },
         true, window, kWhite},
        {"a picture and another change",
         [&]
         {
             RuxSceneVideoAddFrame(&small, &red->frame);
             RuxSceneInvalidate(scene);
         },
         false, window, kRed},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const uint64_t drawn = RuxSceneGetFramesDrawn(scene);
        const uint64_t parts = RuxSceneGetPartsDrawn(scene);
        frame();
        ASSERT_EQ(drawn, RuxSceneGetFramesDrawn(scene)) << "a tick after no change drew";
        c.change();
        frame();
        EXPECT_EQ(drawn + 1, RuxSceneGetFramesDrawn(scene));
        EXPECT_EQ(parts + (c.part ? 1 : 0), RuxSceneGetPartsDrawn(scene));
        const RuxSceneArea a = RuxSceneGetDrawnArea(scene);
        EXPECT_EQ(c.area.x0, a.x0);
        EXPECT_EQ(c.area.y0, a.y0);
        EXPECT_EQ(c.area.x1, a.x1);
        EXPECT_EQ(c.area.y1, a.y1);
        const auto px = read();
        EXPECT_EQ(c.inSmall, seenAt(px, 250, 50));
        // Around the small box the big picture's quadrants, also just beside the drawn part.
        EXPECT_EQ(kRed, seenAt(px, 80, 240));
        EXPECT_EQ(kGreen, seenAt(px, 240, 240));
        EXPECT_EQ(kBlue, seenAt(px, 80, 80));
        EXPECT_EQ(kWhite, seenAt(px, 250, 100));
        EXPECT_EQ(kWhite, seenAt(px, 190, 50));
    }
    RuxSceneGroupRemove(wall, &small.item);
    frame();  // deletes the texture the item gave back
    RuxSceneVideoDestruct(&small);
}

// Any change beside a picture draws the whole window: a small video over the whole-window one
// and a label gets a new picture together with each case's change; that frame is drawn whole and
// shows the picture.
void CheckAnyOtherChangeDrawsTheWholeWindow(
    RuxScene* scene, RuxSceneGroup* wall, RuxSceneVideo* big, const RuxTestFrame* bigPicture,
    const std::function<std::vector<uint8_t>()>& read,
    const std::function<Seen(const std::vector<uint8_t>&, int, int)>& seenAt)
{
    RuxAllocator* allocator = RuxMallocAllocatorGetDefault();
    RuxSceneVideo small, other;
    ASSERT_TRUE(RuxSceneVideoConstruct(&small, allocator));
    ASSERT_TRUE(RuxSceneVideoConstruct(&other, allocator));
    RuxSceneText label;
    ASSERT_TRUE(RuxSceneTextConstruct(&label, allocator));
    RuxSceneVideoSetRect(&small, 200, 20, 300, 80, 1);
    RuxSceneVideoSetRect(&other, 140, 140, 180, 180, 1);
    RuxSceneTextSetRect(&label, 20, 280, 150, 310, 2);
    const RuxColor yellow = {255, 255, 0};
    RuxText run;
    ASSERT_TRUE(RuxTextConstruct(&run, "Name", nullptr, &yellow, allocator));
    ASSERT_TRUE(RuxSceneTextAddText(&label, &run));
    RuxTextDestruct(&run);
    ASSERT_TRUE(RuxSceneGroupAdd(wall, &small.item));
    ASSERT_TRUE(RuxSceneGroupAdd(wall, &label.item));
    auto magenta = SolidPicture(106, 202, 222);
    ASSERT_TRUE(RuxSceneVideoAddFrame(big, &bigPicture->frame));
    const auto frame = [&] { RuxSceneRenderAndSwap(scene); };
    frame();
    const RuxColor grey = {40, 40, 40};
    const struct Case
    {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"the window's size set", [&] { RuxSceneSetSize(scene, 320, 320); }},
        {"a video added", [&] { ASSERT_TRUE(RuxSceneGroupAdd(wall, &other.item)); }},
        {"that video removed", [&] { RuxSceneGroupRemove(wall, &other.item); }},
        {"the label's text", [&] { RuxSceneTextSetTextFormatted(&label, "Other name"); }},
        {"the label moved", [&] { RuxSceneTextSetRect(&label, 20, 270, 150, 300, 2); }},
        {"the big video's border", [&] { RuxSceneVideoSetBorder(big, true); }},
        {"the small video's scaling", [&] { RuxSceneVideoSetScaling(&small, 1); }},
        {"the scene's background", [&] { RuxSceneSetBackgroundColor(scene, &grey); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        frame();
        const uint64_t drawn = RuxSceneGetFramesDrawn(scene);
        const uint64_t parts = RuxSceneGetPartsDrawn(scene);
        ASSERT_TRUE(RuxSceneVideoAddFrame(&small, &magenta->frame));
        c.change();
        frame();
        EXPECT_EQ(drawn + 1, RuxSceneGetFramesDrawn(scene));
        EXPECT_EQ(parts, RuxSceneGetPartsDrawn(scene)) << "drawn as a part";
        const RuxSceneArea a = RuxSceneGetDrawnArea(scene);
        EXPECT_TRUE(a.x0 == 0 && a.y0 == 0 && a.x1 == 320 && a.y1 == 320)
            << a.x0 << "," << a.y0 << " to " << a.x1 << "," << a.y1;
        EXPECT_EQ(kMagenta, seenAt(read(), 250, 50));
    }
    RuxSceneGroupRemove(wall, &label.item);
    RuxSceneGroupRemove(wall, &small.item);
    frame();  // deletes the textures the items gave back
    RuxSceneTextDestruct(&label);
    RuxSceneVideoDestruct(&other);
    RuxSceneVideoDestruct(&small);
}

// A box that moved between two pictures: the move draws the whole window, so the old box shows
// what lies under it and the new box the picture; the next picture alone draws the new box. A box
// over the window's edge draws the part inside the window, one wholly outside draws nothing.
void CheckAMovedBoxAndTheWindowsEdge(
    RuxScene* scene, RuxSceneGroup* wall, RuxSceneVideo* big, const RuxTestFrame* bigPicture,
    const std::function<std::vector<uint8_t>()>& read,
    const std::function<Seen(const std::vector<uint8_t>&, int, int)>& seenAt)
{
    RuxSceneVideo small;
    ASSERT_TRUE(RuxSceneVideoConstruct(&small, RuxMallocAllocatorGetDefault()));
    RuxSceneVideoSetRect(&small, 200, 20, 300, 80, 1);
    ASSERT_TRUE(RuxSceneGroupAdd(wall, &small.item));
    auto white = SolidPicture(235, 128, 128);
    auto magenta = SolidPicture(106, 202, 222);
    ASSERT_TRUE(RuxSceneVideoAddFrame(big, &bigPicture->frame));
    ASSERT_TRUE(RuxSceneVideoAddFrame(&small, &magenta->frame));
    const auto frame = [&] { RuxSceneRenderAndSwap(scene); };
    frame();
    ASSERT_EQ(kMagenta, seenAt(read(), 250, 50));
    const RuxSceneArea window = {0, 0, 320, 320};
    const RuxSceneArea none = {0, 0, 0, 0};
    struct Probe
    {
        int x, y;
        Seen seen;
    };
    const struct Case
    {
        const char* what;
        std::function<void()> change;
        bool drawn;
        bool part;
        RuxSceneArea area;
        std::vector<Probe> probes;
    } cases[] = {
        {"moved, then a picture",
         [&]
         {
             RuxSceneVideoSetRect(&small, 20, 200, 120, 260, 1);
             RuxSceneVideoAddFrame(&small, &white->frame);
         },
         true,
         false,
         window,
         // The old box shows the big picture's bottom right quadrant again.
         {{250, 50, kWhite},
          {210, 25, kWhite},
          {295, 75, kWhite},
          {70, 230, kWhite},
          {10, 230, kRed},
          {130, 230, kRed}}},
        {"a picture in the new box",
         [&] { RuxSceneVideoAddFrame(&small, &magenta->frame); },
         true,
         true,
         {19, 199, 121, 261},
         {{70, 230, kMagenta}, {250, 50, kWhite}, {10, 230, kRed}, {70, 270, kRed}}},
        {"moved over the window's right edge, then a picture",
         [&]
         {
             RuxSceneVideoSetRect(&small, 260, 100, 400, 140, 1);
             RuxSceneVideoAddFrame(&small, &white->frame);
         },
         true,
         false,
         window,
         {{70, 230, kRed}, {300, 120, kWhite}}},
        {"a picture there",
         [&] { RuxSceneVideoAddFrame(&small, &magenta->frame); },
         true,
         true,
         {259, 99, 320, 141},
         {{300, 120, kMagenta}, {319, 120, kMagenta}, {250, 120, kWhite}}},
        {"moved out of the window",
         [&] { RuxSceneVideoSetRect(&small, 400, 100, 500, 140, 1); },
         true,
         false,
         window,
         {{300, 120, kWhite}}},
        {"a picture there",
         [&] { RuxSceneVideoAddFrame(&small, &white->frame); },
         false,
         false,
         none,
         {{300, 120, kWhite}, {250, 50, kWhite}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        frame();
        const uint64_t drawn = RuxSceneGetFramesDrawn(scene);
        const uint64_t parts = RuxSceneGetPartsDrawn(scene);
        const RuxSceneArea before = RuxSceneGetDrawnArea(scene);
        c.change();
        frame();
        EXPECT_EQ(drawn + (c.drawn ? 1 : 0), RuxSceneGetFramesDrawn(scene));
        EXPECT_EQ(parts + (c.part ? 1 : 0), RuxSceneGetPartsDrawn(scene));
        const RuxSceneArea a = RuxSceneGetDrawnArea(scene);
        const RuxSceneArea& expected = c.drawn ? c.area : before;
        EXPECT_TRUE(a.x0 == expected.x0 && a.y0 == expected.y0 && a.x1 == expected.x1 &&
                    a.y1 == expected.y1)
            << a.x0 << "," << a.y0 << " to " << a.x1 << "," << a.y1;
        const auto px = read();
        for (const Probe& p : c.probes)
            EXPECT_EQ(p.seen, seenAt(px, p.x, p.y)) << p.x << ", " << p.y;
    }
    RuxSceneGroupRemove(wall, &small.item);
    frame();  // deletes the texture the item gave back
    RuxSceneVideoDestruct(&small);
}

TEST_F(RuxSceneVideoTest, ANewPictureRedrawsOnlyItsBox)
{
    ASSERT_TRUE(RuxOpenGlSceneIsV2_(scene_.impl));
    CheckAPictureRedrawsOnlyItsBox(
        &scene_, &wall_, &video_, picture_.get(), [&] { return Read(); },
        [&](const std::vector<uint8_t>& px, int x, int y) { return SeenAt(px, x, y); });
}

TEST_F(RuxSceneVideoTest, AnyOtherChangeDrawsTheWholeWindow)
{
    ASSERT_TRUE(RuxOpenGlSceneIsV2_(scene_.impl));
    CheckAnyOtherChangeDrawsTheWholeWindow(
        &scene_, &wall_, &video_, picture_.get(), [&] { return Read(); },
        [&](const std::vector<uint8_t>& px, int x, int y) { return SeenAt(px, x, y); });
}

TEST_F(RuxSceneVideoTest, AMovedBoxAndTheWindowsEdge)
{
    ASSERT_TRUE(RuxOpenGlSceneIsV2_(scene_.impl));
    CheckAMovedBoxAndTheWindowsEdge(
        &scene_, &wall_, &video_, picture_.get(), [&] { return Read(); },
        [&](const std::vector<uint8_t>& px, int x, int y) { return SeenAt(px, x, y); });
}

// The same with the fixed-function renderer (OpenGL 1.4), whose matrices are GL's own.
class RuxSceneVideoGl14Test : public RuxSceneVideoTest
{
};

TEST_F(RuxSceneVideoGl14Test, ANewPictureRedrawsOnlyItsBox)
{
    ASSERT_FALSE(RuxOpenGlSceneIsV2_(scene_.impl));
    CheckAPictureRedrawsOnlyItsBox(
        &scene_, &wall_, &video_, picture_.get(), [&] { return Read(); },
        [&](const std::vector<uint8_t>& px, int x, int y) { return SeenAt(px, x, y); });
}

TEST_F(RuxSceneVideoGl14Test, AnyOtherChangeDrawsTheWholeWindow)
{
    ASSERT_FALSE(RuxOpenGlSceneIsV2_(scene_.impl));
    CheckAnyOtherChangeDrawsTheWholeWindow(
        &scene_, &wall_, &video_, picture_.get(), [&] { return Read(); },
        [&](const std::vector<uint8_t>& px, int x, int y) { return SeenAt(px, x, y); });
}

TEST_F(RuxSceneVideoGl14Test, AMovedBoxAndTheWindowsEdge)
{
    ASSERT_FALSE(RuxOpenGlSceneIsV2_(scene_.impl));
    CheckAMovedBoxAndTheWindowsEdge(
        &scene_, &wall_, &video_, picture_.get(), [&] { return Read(); },
        [&](const std::vector<uint8_t>& px, int x, int y) { return SeenAt(px, x, y); });
}

TEST_F(RuxSceneVideoDelayTest, FramesAppearNoEarlierThanTheMinimumDelay)
{
    const RuxTime ms = 1000 * 1000;
    ASSERT_TRUE(RuxSceneVideoSetDelay(&video_, 100 * ms, 1000 * ms));
    const RuxTime first = clock_.Now();
    ASSERT_TRUE(RuxSceneStart(&scene_));
    ASSERT_TRUE(clock_.WaitForIdle(1));
    RuxTime shownAt = 0;
    for (int step = 0; step < 20 && shownAt == 0; ++step)
    {
        auto f = RuxTestQuadrants(64, 36, kQuadrants, clock_.Now());
        ASSERT_TRUE(RuxSceneVideoAddFrame(&video_, &f->frame));
        clock_.AdvanceMilliseconds(20);
        ASSERT_TRUE(clock_.WaitForIdle(1));
        if (SeenAt(Read(), 80, 240) == kRed)
            shownAt = clock_.Now();
    }
    ASSERT_NE(0, shownAt) << "never shown";
    EXPECT_GE(shownAt - first, 100 * ms);
    EXPECT_LE(shownAt - first, 200 * ms);
}
}  // namespace
