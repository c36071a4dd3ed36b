// Video layout and window sizing: scale modes, pixel aspect, panning alignment, size modes,
// rectangle rules and children following their parent, the window sizes read with xwininfo.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "RuxUiTesting.h"
#include "RuxWindowTestFixture.h"

namespace
{
class RuxWindowLayoutTest : public RuxUiTest
{
protected:
    // The rectangle the renderer is given for one frame of the video size.
    RuxRect Layout(RuxWindow* window, int32_t videoWidth, int32_t videoHeight,
                   uint32_t numerator = 1, uint32_t denominator = 1)
    {
        RuxTestRecorder recorder;
        recorder.Attach(window);
        auto frame =
            RuxTestFrame::I420(videoWidth, videoHeight, 0, nullptr, numerator, denominator);
        EXPECT_EQ(RuxWindowRenderVideoFrameAndWait(window, &frame->frame), 1u);
        RuxRect rect = recorder.drawn().at(0).rect;
        RuxWindowSetRenderStepForTest(window, nullptr, nullptr);
        return rect;
    }
};

TEST_F(RuxWindowLayoutTest, ScaleModes)
{
    struct Case
    {
        uint32_t mode;
        int32_t videoWidth, videoHeight;
        uint32_t numerator, denominator;
        int32_t width, height;  // expected video rectangle; -1: as RuxRectFitAspectRatio
    };
    const Case cases[] = {
        {3, 320, 180, 1, 1, 1280, 720},                            // k = 4
        {3, 1500, 900, 1, 1, 1500, 900},                           // k = 0: its own size
        {3, 200, 200, 1, 1, 600, 600},                             // k = 3 (limited by the height)
        {0, 320, 180, 1, 1, 320, 180},   {0, 2, 2, 16, 11, 2, 2},  // display width 2 * 16 / 11 = 2
        {0, 100, 50, 2, 1, 200, 50},     {1, 320, 240, 1, 1, -1, -1},  {1, 1920, 800, 1, 1, -1, -1},
        {2, 320, 240, 1, 1, -1, -1},     {2, 1920, 800, 1, 1, -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << " video " << c.videoWidth << "x" << c.videoHeight);
        RuxWindow window;
        ASSERT_TRUE(RuxWindowConstruct(&window, "Layout", 1280, 720, nullptr, nullptr,
                                       RuxMallocAllocatorGetDefault()));
        RuxWindowSetScaleMode(&window, c.mode);
        EXPECT_EQ(RuxWindowGetScaleMode(&window), c.mode);
        const RuxRect rect =
            Layout(&window, c.videoWidth, c.videoHeight, c.numerator, c.denominator);
        int32_t width = c.width;
        int32_t height = c.height;
        if (width < 0)
        {
            RuxRect expected;
            RuxRectConstructFromPositionAndSize(&expected, 0, 0, 1280, 720);
            RuxRectFitAspectRatio(&expected, static_cast<uint32_t>(c.videoWidth),
                                  static_cast<uint32_t>(c.videoHeight), c.mode == 2);
            width = RuxRectGetWidth(&expected);
            height = RuxRectGetHeight(&expected);
        }
        EXPECT_EQ(RuxRectGetWidth(&rect), width);
        EXPECT_EQ(RuxRectGetHeight(&rect), height);
        // Panning on, centred alignment: a video of any size is centred on a layout change.
        EXPECT_EQ(RuxRectGetLeft(&rect), (1280 - width) / 2);
        EXPECT_EQ(RuxRectGetTop(&rect), (720 - height) / 2);
        RuxWindowDestruct(&window);
    }
}

TEST_F(RuxWindowLayoutTest, PanningAlignmentPlacesATooWideVideo)
{
    struct Case
    {
        uint8_t panning;
        uint32_t align;
        int32_t left;
    };
    // 400 wide in 320: d = -80.
    const Case cases[] = {{1, 0, 0},   {1, 1, -40}, {1, 2, -80},
                          {1, 7, -80}, {0, 0, -40}, {0, 2, -40}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "panning " << int(c.panning) << " align " << c.align);
        RuxWindow window;
        ASSERT_TRUE(RuxWindowConstruct(&window, "Pan", 320, 180, nullptr, nullptr,
                                       RuxMallocAllocatorGetDefault()));
        RuxWindowSetScaleMode(&window, 0);
        RuxWindowSetPanning(&window, c.panning);
        RuxWindowSetAlignment(&window, c.align, c.align);
        const RuxRect rect = Layout(&window, 400, 180);
        EXPECT_EQ(RuxRectGetLeft(&rect), c.left);
        EXPECT_EQ(RuxRectGetTop(&rect), 0);
        RuxWindowDestruct(&window);
    }
}

TEST_F(RuxWindowLayoutTest, SizeModesResizeTheWindowToTheVideo)
{
    struct Case
    {
        uint32_t mode;
        int32_t videoWidth, videoHeight;
        int width, height;
    };
    const Case cases[] = {
        {2, 400, 300, 400, 300},  // the video's size
        {3, 320, 180, 640, 360},  // the width kept, the video's shape
        {0, 320, 180, 640, 480},  // unchanged
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        RuxWindow window;
        ASSERT_TRUE(RuxWindowConstruct(&window, "Size", 640, 480, nullptr, nullptr,
                                       RuxMallocAllocatorGetDefault()));
        RuxWindowSetSizeMode(&window, c.mode);
        EXPECT_EQ(RuxWindowGetSizeMode(&window), c.mode);
        Layout(&window, c.videoWidth, c.videoHeight);
        const unsigned long id = window.windowId.value;
        EXPECT_TRUE(RuxTestWaitFor(
            [&]
            {
                auto info = RuxTestXwininfo(id);
                return info["Width"] == std::to_string(c.width) &&
                       info["Height"] == std::to_string(c.height);
            }))
            << RuxTestXwininfo(id)["Width"] << "x" << RuxTestXwininfo(id)["Height"];
        EXPECT_EQ(RuxRectGetWidth(RuxWindowGetRect(&window)), c.width);
        EXPECT_EQ(RuxRectGetHeight(RuxWindowGetRect(&window)), c.height);
        RuxWindowDestruct(&window);
    }
}

TEST_F(RuxWindowLayoutTest, AdjustRectToVideoRules)
{
    RuxWindow window;
    ASSERT_TRUE(RuxWindowConstruct(&window, "Adjust", 640, 480, nullptr, nullptr,
                                   RuxMallocAllocatorGetDefault()));
    Layout(&window, 320, 180);
    struct Case
    {
        int32_t width, height;
        uint32_t rule;
        int32_t expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {400, 400, 0, 711, 400},  // width from the height
        {400, 400, 1, 400, 225},  // height from the width
        {400, 400, 2, 711, 400},  // grows: the width
        {400, 400, 3, 400, 225},  // shrinks: the height
        {800, 100, 0, 177, 100}, {800, 100, 1, 800, 450},
        {800, 100, 2, 800, 450},  // grows: the height
        {800, 100, 3, 177, 100},  // shrinks: the width
        {640, 360, 2, 640, 360},  // already the video's shape
        {640, 360, 3, 640, 360},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " rule " << c.rule);
        RuxRect rect;
        RuxRectConstructFromPositionAndSize(&rect, 5, 6, c.width, c.height);
        RuxWindowAdjustRectToVideo(&window, &rect, c.rule);
        EXPECT_EQ(RuxRectGetLeft(&rect), 5);
        EXPECT_EQ(RuxRectGetTop(&rect), 6);
        EXPECT_EQ(RuxRectGetWidth(&rect), c.expectedWidth);
        EXPECT_EQ(RuxRectGetHeight(&rect), c.expectedHeight);
    }
    RuxWindowDestruct(&window);
}

struct Events
{
    std::mutex mutex;
    std::vector<uint32_t> kinds;
    static void Callback(RuxWindow*, uint32_t kind, void*, void* userData)
    {
        auto* self = static_cast<Events*>(userData);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->kinds.push_back(kind);
    }
    size_t Count(uint32_t kind)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<size_t>(std::count(kinds.begin(), kinds.end(), kind));
    }
};

TEST_F(RuxWindowLayoutTest, RegisteredChildrenFollowTheirParent)
{
    RuxWindow parent;
    Events parentEvents;
    ASSERT_TRUE(RuxWindowConstruct(&parent, "Parent", 400, 300, Events::Callback, &parentEvents,
                                   RuxMallocAllocatorGetDefault()));
    struct Case
    {
        uint32_t flags;
        int x, y, width, height;  // after the parent grew by 100 x 60
    };
    const Case cases[] = {
        {4 | 8, 10, 20, 200, 50}, {4, 110, 20, 100, 50}, {2 | 1, 10, 20, 100, 110},
        {2, 10, 80, 100, 50},     {0, 10, 20, 100, 50},
    };
    RuxWindow children[5];
    RuxRect rect;
    RuxRectConstructFromPositionAndSize(&rect, 10, 20, 100, 50);
    for (size_t i = 0; i < 5; ++i)
    {
        ASSERT_TRUE(RuxWindowConstructChildOfWindow(&children[i], &parent, &rect, cases[i].flags, 0,
                                                    nullptr, nullptr,
                                                    RuxMallocAllocatorGetDefault()));
        RuxWindowSetPosition(&children[i], &rect);
        RuxWindowShow(&children[i]);
    }
    EXPECT_EQ(RuxVector_RuxVoidPtrSize(&parent.children), 4u) << "a child without flags joined";
    EXPECT_EQ(children[4].parentWindow, nullptr);

    ASSERT_TRUE(RuxTestXdotoolResize(parent.windowId.value, 500, 360));
    for (size_t i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(cases[i].flags);
        const unsigned long id = children[i].windowId.value;
        const Case& c = cases[i];
        EXPECT_TRUE(RuxTestWaitFor(
            [&]
            {
                auto info = RuxTestXwininfo(id);
                return info["Relative upper-left X"] == std::to_string(c.x) &&
                       info["Relative upper-left Y"] == std::to_string(c.y) &&
                       info["Width"] == std::to_string(c.width) &&
                       info["Height"] == std::to_string(c.height);
            }));
    }
    EXPECT_TRUE(RuxTestWaitFor([&] { return parentEvents.Count(RUX_WINDOW_EVENT_RESIZED) >= 1; }));
    EXPECT_EQ(RuxRectGetWidth(RuxWindowGetRect(&parent)), 500);

    // A child window (it has a parent id) moves its own registered children and reports no resize.
    RuxWindow middle;
    Events middleEvents;
    RuxRect middleRect;
    RuxRectConstructFromPositionAndSize(&middleRect, 0, 0, 200, 100);
    ASSERT_TRUE(RuxWindowConstructChildOfWindow(&middle, &parent, &middleRect, 0, 0,
                                                Events::Callback, &middleEvents,
                                                RuxMallocAllocatorGetDefault()));
    RuxWindow inner;
    ASSERT_TRUE(RuxWindowConstructChildOfWindow(&inner, &middle, &rect, 4 | 8, 0, nullptr, nullptr,
                                                RuxMallocAllocatorGetDefault()));
    RuxWindowSetPosition(&inner, &rect);
    ASSERT_TRUE(RuxTestXdotoolResize(middle.windowId.value, 250, 100));
    EXPECT_TRUE(
        RuxTestWaitFor([&] { return RuxTestXwininfo(inner.windowId.value)["Width"] == "150"; }));
    // An Expose after the resize marks the end of what the resize produced.
    RuxTestXConnection x;
    x.SendExpose(middle.windowId.value);
    EXPECT_TRUE(RuxTestWaitFor([&] { return middleEvents.Count(RUX_WINDOW_EVENT_PAINT) >= 1; }));
    EXPECT_EQ(middleEvents.Count(RUX_WINDOW_EVENT_RESIZED), 0u);

    RuxWindowDestruct(&inner);
    RuxWindowDestruct(&middle);
    for (RuxWindow& child : children) RuxWindowDestruct(&child);
    EXPECT_EQ(RuxVector_RuxVoidPtrSize(&parent.children), 0u);
    RuxWindowDestruct(&parent);
}
}  // namespace

// Another thread moves and resizes the window while this one reads its rectangle: every copy is
// one of the rectangles set, never half of one and half of the other.
TEST_F(RuxWindowLayoutTest, ACopiedRectIsWholeWhileAnotherThreadResizes)
{
    RuxWindow window;
    ASSERT_TRUE(RuxWindowConstruct(&window, "Copy", 320, 180, nullptr, nullptr,
                                   RuxMallocAllocatorGetDefault()));
    RuxRect small, large;
    RuxRectConstructFromPositionAndSize(&small, 10, 10, 320, 180);
    RuxRectConstructFromPositionAndSize(&large, 20, 20, 640, 360);
    std::atomic<bool> stop{false};
    std::thread resizer(
        [&]
        {
            for (int i = 0; i < 2000 && !stop.load(); ++i)
                RuxWindowSetPosition(&window, i % 2 ? &large : &small);
        });
    bool whole = true;
    for (int i = 0; i < 20000 && whole; ++i)
    {
        RuxRect copy;
        RuxWindowCopyRect(&window, &copy);
        const int32_t w = RuxRectGetWidth(&copy), h = RuxRectGetHeight(&copy);
        whole = (w == 320 && h == 180) || (w == 640 && h == 360);
    }
    stop = true;
    resizer.join();
    EXPECT_TRUE(whole);
    RuxWindowDestruct(&window);
}
