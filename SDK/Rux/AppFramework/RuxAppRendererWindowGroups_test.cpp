#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "RuxAppFramework.h"
#include "RuxAppRenderer.h"
#include "RuxAppRendererInternal.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxResourceMonitorTesting.h"
#include "RuxSceneTesting.h"
#include "RuxTestAllocator.h"
#include "RuxTestXServer.h"
#include "RuxUiTesting.h"

namespace
{
struct SeenEvent
{
    uint32_t event;
    RuxAppRendererWindowEvent record;
};
std::mutex g_eventMutex;
std::vector<SeenEvent> g_events;

void RecordEvent(RuxAppRenderer*, uint32_t event, void*, void* windowEvent, void*)
{
    std::lock_guard<std::mutex> lock(g_eventMutex);
    g_events.push_back({event, *static_cast<RuxAppRendererWindowEvent*>(windowEvent)});
}

// A grey-level test picture: every luma sample differs from its neighbours, chroma too.
void Paint(RuxYuv420Image* image)
{
    RuxPlane* planes[3] = {RuxYuv420ImageGetY(image), RuxYuv420ImageGetU(image),
                           RuxYuv420ImageGetV(image)};
    for (int k = 0; k < 3; ++k)
        for (uint64_t y = 0; y < RuxPlaneGetHeight(planes[k]); ++y)
            for (uint64_t x = 0; x < RuxPlaneGetWidth(planes[k]); ++x)
                RuxPlaneGetStartPixel(planes[k])[y * RuxPlaneGetPitch(planes[k]) + x] =
                    uint8_t((x * 7 + y * 13 + uint64_t(k) * 50) & 0xFF);
}

// Every block of tiled, w0 x h0 luma (half for chroma), equals the original, plane by plane.
bool BlocksEqual(const RuxYuv420Image* original, const RuxYuv420Image* tiled)
{
    const RuxPlane* from[3] = {RuxYuv420ImageGetYConst(original), RuxYuv420ImageGetUConst(original),
                               RuxYuv420ImageGetVConst(original)};
    const RuxPlane* to[3] = {RuxYuv420ImageGetYConst(tiled), RuxYuv420ImageGetUConst(tiled),
                             RuxYuv420ImageGetVConst(tiled)};
    for (int k = 0; k < 3; ++k)
    {
        const uint64_t w = RuxPlaneGetWidth(from[k]);
        const uint64_t h = RuxPlaneGetHeight(from[k]);
        if (RuxPlaneGetWidth(to[k]) % w != 0 || RuxPlaneGetHeight(to[k]) % h != 0)
            return false;
        for (uint64_t y = 0; y < RuxPlaneGetHeight(to[k]); ++y)
            for (uint64_t x = 0; x < RuxPlaneGetWidth(to[k]); ++x)
                if (RuxPlaneGetStartPixel(to[k])[y * RuxPlaneGetPitch(to[k]) + x] !=
                    RuxPlaneGetStartPixel(from[k])[(y % h) * RuxPlaneGetPitch(from[k]) + x % w])
                    return false;
    }
    return true;
}

class AppRendererWindowGroupsTest : public ::testing::Test
{
protected:
    void SetUp() override { Build(RuxMallocAllocatorGetDefault()); }
    void Build(RuxAllocator* allocator)
    {
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        RuxTestMonitorConstruct(&monitor_, 2, &frequency_);
        const RuxAppRenderer2dLayoutOptions options = {16, 9, 30, 0, true, true, false};
        ASSERT_TRUE(RuxAppRendererConstruct(&renderer_, 640, 360, 2, &options, 16, -1, &monitor_,
                                            nullptr, nullptr, nullptr, nullptr, 0, allocator));
        built_ = true;
        std::lock_guard<std::mutex> lock(g_eventMutex);
        g_events.clear();
    }
    void TearDown() override
    {
        if (built_)
            RuxAppRendererDestruct(&renderer_);
        RuxAppFrameworkUninitialize();
    }
    RuxAppWindowGroup* Group()
    {
        RuxMutexGuard lock(&renderer_.windowGroupLock);
        return renderer_.windowGroup;
    }
    static unsigned long XidOf(RuxWindow* window)
    {
        return static_cast<unsigned long>(window->windowId.value);
    }
    static bool Viewable(RuxWindow* window)
    {
        return RuxTestXwininfo(XidOf(window))["Map State"] == "IsViewable";
    }

    unsigned frequency_ = 2500;
    RuxResourceMonitor monitor_;
    RuxAppRenderer renderer_;
    bool built_ = false;
};

TEST_F(AppRendererWindowGroupsTest, FullScreenReplacesTheMainWindowUntilTheDefaultReturns)
{
    ASSERT_TRUE(RuxTestWaitFor([&] { return Viewable(&renderer_.window); }));
    LogCapture log("debug");
    RuxAppRendererCreateFullScreenWindows(&renderer_, 0, nullptr);
    RuxAppWindowGroup* group = Group();
    ASSERT_NE(group, renderer_.defaultWindowGroup);
    ASSERT_EQ(group->numWindows, 1u);
    EXPECT_EQ(RuxTestXprop(XidOf(&group->windows[0]), "WM_NAME"), "\"Nabro\"");
    EXPECT_TRUE(RuxTestWaitFor([&] { return !Viewable(&renderer_.window); }));
    EXPECT_TRUE(RuxTestWaitFor([&] { return Viewable(&group->windows[0]); }));
    // The layout took the group over at its layout step: windowGroup and layoutWindowGroup.
    {
        RuxMutexGuard lock(&renderer_.windowGroupLock);
        EXPECT_EQ(renderer_.layoutWindowGroup, group);
        EXPECT_EQ(group->refs, 2u);
    }
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Calling Renderer update"), 1u);

    // Back to the main window; the test's own reference is the group's last.
    RuxAppWindowGroupAddReference(group);
    const unsigned long fullScreenId = XidOf(&group->windows[0]);
    RuxAppRendererRestoreDefaultWindowGroup(&renderer_);
    EXPECT_EQ(Group(), renderer_.defaultWindowGroup);
    EXPECT_TRUE(RuxTestWaitFor([&] { return Viewable(&renderer_.window); }));
    {
        RuxMutexGuard lock(&renderer_.windowGroupLock);
        EXPECT_EQ(renderer_.layoutWindowGroup, renderer_.defaultWindowGroup);
        EXPECT_EQ(group->refs, 1u);
    }
    RuxAppWindowGroupRelease(group);
    EXPECT_TRUE(RuxTestXwininfo(fullScreenId).count("Map State") == 0);
}

TEST_F(AppRendererWindowGroupsTest, APreviewRecordFollowsTheGroup)
{
    RuxAppRendererSetPreviewMode(&renderer_, 1);
    RuxAppRendererCreateFullScreenWindows(&renderer_, 0, nullptr);
    RuxAppWindowGroup* group = Group();
    ASSERT_NE(renderer_.preview, nullptr);
    EXPECT_EQ(renderer_.preview->windowGroup, group);
    EXPECT_EQ(renderer_.preview->targetWindow, &group->windows[0]);
    {
        RuxMutexGuard lock(&renderer_.windowGroupLock);
        EXPECT_EQ(group->refs, 3u);  // windowGroup, layoutWindowGroup, the preview record
    }
    RuxAppRendererRestoreDefaultWindowGroup(&renderer_);
    EXPECT_EQ(renderer_.preview->windowGroup, renderer_.defaultWindowGroup);
    EXPECT_EQ(renderer_.preview->targetWindow, &renderer_.window);
}

TEST_F(AppRendererWindowGroupsTest, FullScreenWindowEventsReachTheApplication)
{
    RuxAppRendererSetWindowEventCallback(&renderer_, RecordEvent);
    RuxAppRendererCreateFullScreenWindows(&renderer_, 0, nullptr);
    RuxAppWindowGroup* group = Group();
    ASSERT_TRUE(RuxTestWaitFor([&] { return Viewable(&group->windows[0]); }));
    RuxTestXConnection x;
    ASSERT_TRUE(x.get());
    x.SendButton(XidOf(&group->windows[0]), ButtonPress, 1, 0, 0, 0, CurrentTime);
    x.SendButton(XidOf(&group->windows[0]), ButtonRelease, 1, 0, 0, 0, CurrentTime);
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::lock_guard<std::mutex> lock(g_eventMutex);
            return g_events.size() >= 2;
        }));
    std::lock_guard<std::mutex> lock(g_eventMutex);
    EXPECT_EQ(g_events[0].event, uint32_t(RUX_WINDOW_EVENT_MOUSE_DOWN));
    EXPECT_EQ(g_events[1].event, uint32_t(RUX_WINDOW_EVENT_MOUSE_UP));
    for (const SeenEvent& e : g_events)
    {
        EXPECT_EQ(e.record.inRendererWindow, 1);
        EXPECT_EQ(e.record.fullScreen, 1);
        EXPECT_EQ(e.record.screenIndex, 0u);
        EXPECT_EQ(e.record.target, 0u);
        EXPECT_EQ(e.record.source, nullptr);
    }
}

TEST_F(AppRendererWindowGroupsTest, PlaceholderTilingCoversTheWindowWithEqualBlocks)
{
    RuxYuv420Image image;
    ASSERT_TRUE(RuxYuv420ImageConstruct(&image, 100, 60, RuxMallocAllocatorGetDefault(),
                                        RuxMallocAllocatorGetDefault()));
    Paint(&image);
    RuxYuv420Image copy;
    RuxYuv420ImageConstructCopy(&copy, &image);
    struct Row
    {
        uint32_t width, height, tiledWidth, tiledHeight;
    };
    for (const Row& row : {Row{250, 130, 300, 180}, Row{100, 61, 100, 120}, Row{80, 60, 100, 60}})
    {
        SCOPED_TRACE(row.width);
        RuxYuv420ImageAssign(&copy, &image);
        RuxAppRendererTilePlaceholder(&copy, row.width, row.height, RuxMallocAllocatorGetDefault());
        EXPECT_EQ(RuxYuv420ImageGetWidth(&copy), row.tiledWidth);
        EXPECT_EQ(RuxYuv420ImageGetHeight(&copy), row.tiledHeight);
        EXPECT_TRUE(BlocksEqual(&image, &copy));
    }

    // An expose of a full-screen window of 250 x 130 tiles the renderer's placeholder in mode 3.
    RuxAppRendererSetPlaceholderImage(&renderer_, &image, 3);
    RuxAppRendererCreateFullScreenWindows(&renderer_, 0, nullptr);
    RuxAppWindowGroup* group = Group();
    ASSERT_TRUE(RuxTestWaitFor([&] { return Viewable(&group->windows[0]); }));
    EXPECT_EQ(RuxWindowGetScaleMode(&group->windows[0]), 0u);
    RuxTestXConnection x;
    ASSERT_TRUE(x.get());
    const Window id = XidOf(&group->windows[0]);
    x.SendConfigure(id, 0, 0, 250, 130);
    // The window's own thread takes the new size; each expose after it tiles (the size is read
    // there, not here).
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            x.SendExpose(id);
            RuxMutexGuard lock(&renderer_.placeholderLock);
            return RuxYuv420ImageGetWidth(&renderer_.placeholderImage) == 300;
        }));
    {
        RuxMutexGuard lock(&renderer_.placeholderLock);
        EXPECT_EQ(RuxYuv420ImageGetHeight(&renderer_.placeholderImage), 180u);
        EXPECT_TRUE(BlocksEqual(&image, &renderer_.placeholderImage));
    }
    RuxYuv420ImageDestruct(&copy);
    RuxYuv420ImageDestruct(&image);
}

TEST_F(AppRendererWindowGroupsTest, PlaceholderModesSetTheWindowsScaling)
{
    RuxYuv420Image image;
    ASSERT_TRUE(RuxYuv420ImageConstruct(&image, 64, 36, RuxMallocAllocatorGetDefault(),
                                        RuxMallocAllocatorGetDefault()));
    Paint(&image);
    // {placeholder mode, window scaling}; modes above 3 leave the scaling.
    const uint32_t rows[][2] = {{0, 1}, {1, 2}, {2, 0}, {3, 0}, {7, 0}};
    RuxWindowSetScaleMode(&renderer_.window, 3);
    uint32_t expected = 3;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row[0]);
        RuxAppRendererSetPlaceholderImage(&renderer_, &image, row[0]);
        if (row[0] < 4)
            expected = row[1];
        EXPECT_EQ(RuxWindowGetScaleMode(&renderer_.window), expected);
    }
    RuxYuv420ImageDestruct(&image);
}

TEST_F(AppRendererWindowGroupsTest, SafeModeTwiceRunsOneUpdateAndHalvesTheSizes)
{
    {
        RuxMutexGuard lock(&renderer_.windowsLock);
        renderer_.firstDynamicWindow = 0;
        renderer_.endDynamicWindow = 1;
        renderer_.numWindows = 1;
        RuxShowParametersSetWindowSize(&renderer_.windowShowParams[0], 640, 360);
        renderer_.windowSlotUsed[0] = true;
    }
    LogCapture log("debug");
    RuxAppRendererEnableSafeMode_(&renderer_, true);
    RuxAppRendererEnableSafeMode_(&renderer_, true);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Calling Renderer update"), 1u);
    EXPECT_EQ(RuxShowParametersGetWindowWidth(&renderer_.showParams[0]), 320u);
    EXPECT_EQ(RuxShowParametersGetWindowHeight(&renderer_.showParams[0]), 180u);
    RuxAppRendererEnableSafeMode_(&renderer_, false);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Calling Renderer update"), 2u);
    EXPECT_EQ(RuxShowParametersGetWindowWidth(&renderer_.showParams[0]), 640u);
}
// An X server of two screens (1280 x 1024 and 1024 x 768), each with its one output.
class AppRendererTwoScreensTest : public AppRendererWindowGroupsTest
{
protected:
    void SetUp() override
    {
        server_ = std::make_unique<RuxTestXServer>(
            std::vector<RuxTestXScreen>{{1280, 1024, 24}, {1024, 768, 24}});
        ASSERT_TRUE(server_->Running());
        AppRendererWindowGroupsTest::SetUp();
    }
    // The X screen a window was made on.
    static int ScreenOf(RuxWindow* window)
    {
        RuxTestXConnection x;
        XWindowAttributes a;
        if (!x.get() || !XGetWindowAttributes(x.get(), XidOf(window), &a))
            return -1;
        return XScreenNumberOfScreen(a.screen);
    }
    std::unique_ptr<RuxTestXServer> server_;
};

// Full-screen windows are made on the screens they are asked for; without a list, one per screen;
// the window manager's full-screen sizes drive the layout over both.
TEST_F(AppRendererTwoScreensTest, FullScreenWindowsOnTheScreensAskedFor)
{
    EXPECT_EQ(RuxWindowGetScreenCount(), 2u);
    struct Row
    {
        uint32_t count;
        std::vector<uint32_t> screens;
        std::vector<int> expected;
    };
    for (const Row& row :
         {Row{2, {0, 1}, {0, 1}}, Row{2, {1, 0}, {1, 0}}, Row{0, {}, {0, 1}}, Row{1, {1}, {1}}})
    {
        SCOPED_TRACE(row.expected.front());
        RuxAppRendererCreateFullScreenWindows(&renderer_, row.count,
                                              row.screens.empty() ? nullptr : row.screens.data());
        RuxAppWindowGroup* group = Group();
        ASSERT_NE(group, renderer_.defaultWindowGroup);
        ASSERT_EQ(group->numWindows, row.expected.size());
        for (uint32_t k = 0; k < group->numWindows; ++k)
        {
            EXPECT_EQ(ScreenOf(&group->windows[k]), row.expected[k]) << k;
            EXPECT_EQ(RuxTestXprop(XidOf(&group->windows[k]), "WM_NAME"), "\"Nabro\"");
            EXPECT_EQ(RuxTestXprop(XidOf(&group->windows[k]), "_NET_WM_STATE"),
                      "_NET_WM_STATE_FULLSCREEN");
            EXPECT_TRUE(RuxTestWaitFor([&] { return Viewable(&group->windows[k]); })) << k;
        }
        RuxAppRendererRestoreDefaultWindowGroup(&renderer_);
    }

    // The window manager makes each window as large as its screen; five windows, no preferred
    // participant and the first layout flag clear: one on the first screen, four on the second.
    const uint32_t screens[] = {0, 1};
    RuxAppRendererCreateFullScreenWindows(&renderer_, 2, screens);
    RuxAppWindowGroup* group = Group();
    ASSERT_EQ(group->numWindows, 2u);
    {
        RuxTestXConnection x;
        ASSERT_TRUE(x.get());
        x.SendConfigure(XidOf(&group->windows[0]), 0, 0, 1280, 1024);
        x.SendConfigure(XidOf(&group->windows[1]), 0, 0, 1024, 768);
        XFlush(x.get());
    }
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            // The window's thread writes its rectangle under the queue's lock.
            const auto width = [&](RuxWindow* w)
            {
                RuxMutexGuard lock(&w->queueMutex);
                return RuxRectGetWidth(RuxWindowGetRect(w));
            };
            return width(&group->windows[0]) == 1280 && width(&group->windows[1]) == 1024;
        }));
    LogCapture log("debug");
    renderer_.numLayoutWindows = 5;
    renderer_.numPreferred = 0;
    renderer_.layoutOptions.optionFlag1 = false;
    RuxAppRendererRecalcLayout(&renderer_);
    EXPECT_EQ(log.Messages(RUX_LOG_ERROR, "-> Screen 0.").size(), 1u);
    EXPECT_EQ(log.Messages(RUX_LOG_ERROR, "-> Screen 1.").size(), 4u);
    const auto fits = [&](uint32_t w, int32_t width, int32_t height)
    {
        const RuxRect& r = renderer_.layoutRects[w];
        return r.left >= 0 && r.top >= 0 && r.right <= width && r.bottom <= height &&
               r.right > r.left && r.bottom > r.top;
    };
    EXPECT_TRUE(fits(0, 1280, 1024));
    // Wider than the second screen: laid out on the first one's size.
    EXPECT_GT(renderer_.layoutRects[0].right - renderer_.layoutRects[0].left, 1024);
    for (uint32_t w = 1; w < 5; ++w) EXPECT_TRUE(fits(w, 1024, 768)) << w;
    renderer_.numLayoutWindows = 0;
    RuxAppRendererRestoreDefaultWindowGroup(&renderer_);
}

class AppRendererWindowGroupsMemoryTest : public AppRendererWindowGroupsTest
{
protected:
    void SetUp() override { Build(allocator_.get()); }
    void TearDown() override
    {
        allocator_.failAfter(-1);
        AppRendererWindowGroupsTest::TearDown();
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
    }
    RuxTestAllocator allocator_;
};

// A group, its window list or one of its windows that cannot be built: nothing is kept, the
// layout stays in the main window.
TEST_F(AppRendererWindowGroupsMemoryTest, AGroupThatCannotBeBuiltLeavesTheLayoutWhereItWas)
{
    LogCapture log("info");
    for (long k : {1, 2})
    {
        allocator_.failOnce(k);
        RuxAppRendererCreateFullScreenWindows(&renderer_, 2, nullptr);
        EXPECT_EQ(Group(), renderer_.defaultWindowGroup);
    }
    EXPECT_EQ(
        log.Count(RUX_LOG_ERROR, "Full-screen windows not built: no memory for the window group"),
        2u);
    // A window whose own records fail: whatever was built of the group goes again.
    const size_t before = allocator_.liveBlocks();
    allocator_.failAfter(2);
    RuxAppRendererCreateFullScreenWindows(&renderer_, 2, nullptr);
    allocator_.failAfter(-1);
    EXPECT_EQ(Group(), renderer_.defaultWindowGroup);
    EXPECT_EQ(
        log.CountContaining(RUX_LOG_ERROR, "could not be built; the layout stays where it is"), 1u);
    EXPECT_EQ(allocator_.liveBlocks(), before);
    EXPECT_TRUE(Viewable(&renderer_.window));
}
}  // namespace
