#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RuxAppFramework.h"
#include "RuxAppRenderer.h"
#include "RuxAppRendererInternal.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxResourceMonitorTesting.h"
#include "RuxSceneTesting.h"
#include "RuxTestAllocator.h"

namespace
{
const char kUpdate[] = "Calling Renderer update";

// Updates that a call ran (the scene's size reports after a frame log the same line).
template <typename Call>
size_t UpdatesOf(const LogCapture& log, Call call)
{
    const size_t before = log.Count(RUX_LOG_DEBUG, kUpdate);
    call();
    return log.Count(RUX_LOG_DEBUG, kUpdate) - before;
}

// A 1280 x 720 renderer without a participant whose scene frames the test runs (render mode 2).
class AppRendererPreviewTest : public ::testing::Test
{
protected:
    void SetUp() override { Build(RuxMallocAllocatorGetDefault()); }
    void Build(RuxAllocator* allocator)
    {
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        RuxTestMonitorConstruct(&monitor_, 2, &frequency_);
        const RuxAppRenderer2dLayoutOptions options = {16, 9, 30, 0, true, true, false};
        ASSERT_TRUE(RuxAppRendererConstruct(&renderer_, 1280, 720, 2, &options, 16, -1, &monitor_,
                                            nullptr, nullptr, nullptr, nullptr, 0, allocator));
        built_ = true;
    }
    void TearDown() override
    {
        if (built_)
            RuxAppRendererDestruct(&renderer_);
        RuxAppFrameworkUninitialize();
    }
    void Frame() { RuxAppRendererSceneOnFrame(nullptr, 0, &renderer_.sceneImpl); }
    // The self view's tile box in window coordinates (y downwards); all -1 without a tile.
    RuxRect PreviewBox()
    {
        const int32_t tile = RuxAppRendererSceneStreamGetTileIndex(renderer_.previewStream);
        if (tile < 0)
            return {-1, -1, -1, -1};
        const RuxSceneVideo& v = renderer_.sceneImpl.tiles.at(size_t(tile))->video;
        return {int32_t(v.x0), int32_t(720 - v.y1), int32_t(v.x1), int32_t(720 - v.y0)};
    }
    RuxSceneVideo* PreviewTile()
    {
        const int32_t tile = RuxAppRendererSceneStreamGetTileIndex(renderer_.previewStream);
        return tile < 0 ? nullptr : &renderer_.sceneImpl.tiles.at(size_t(tile))->video;
    }
    uint32_t DefaultGroupRefs()
    {
        RuxMutexGuard lock(&renderer_.windowGroupLock);
        return renderer_.defaultWindowGroup->refs;
    }

    unsigned frequency_ = 2500;
    RuxResourceMonitor monitor_;
    RuxAppRenderer renderer_;
    bool built_ = false;
};

bool Same(const RuxRect& a, const RuxRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// One fifth of 1280 x 720 in each direction is 256 x 144, already 16:9, four pixels from the
// bottom-right corner.
const RuxRect kPip = {1020, 572, 1276, 716};
const RuxRect kWhole = {0, 0, 1280, 720};

TEST_F(AppRendererPreviewTest, ModesMoveTheSelfViewBetweenLayoutAndPictureInPicture)
{
    LogCapture log;
    // Docked by default: enabling takes a layout window.
    EXPECT_EQ(UpdatesOf(log, [&] { RuxAppRendererEnablePreview(&renderer_, true, nullptr); }), 1u);
    ASSERT_NE(renderer_.previewStream, nullptr);
    EXPECT_EQ(renderer_.numLayoutWindows, 1u);
    EXPECT_TRUE(renderer_.selfViewDocked);
    EXPECT_EQ(renderer_.preview, nullptr);
    Frame();
    EXPECT_TRUE(Same(PreviewBox(), kWhole));

    // 2 -> 1: the layout gives the window back; the scene draws the self view bottom right.
    EXPECT_EQ(UpdatesOf(log, [&] { RuxAppRendererSetPreviewMode(&renderer_, 1); }), 1u);
    EXPECT_EQ(renderer_.numLayoutWindows, 0u);
    ASSERT_NE(renderer_.preview, nullptr);
    EXPECT_EQ(renderer_.preview->windowGroup, renderer_.defaultWindowGroup);
    EXPECT_EQ(renderer_.preview->targetWindow, &renderer_.window);
    EXPECT_EQ(DefaultGroupRefs(), 4u);
    Frame();
    const RuxRect pip = PreviewBox();
    EXPECT_TRUE(Same(pip, kPip)) << pip.left << "," << pip.top << " " << pip.right << ","
                                 << pip.bottom;

    // 1 -> 0: no update, the picture in picture stays drawn; the old record's group reference
    // went with it.
    EXPECT_EQ(UpdatesOf(log, [&] { RuxAppRendererSetPreviewMode(&renderer_, 0); }), 0u);
    EXPECT_EQ(DefaultGroupRefs(), 4u);
    Frame();
    EXPECT_TRUE(Same(PreviewBox(), kPip));

    // 3 binds no window group.
    EXPECT_EQ(UpdatesOf(log, [&] { RuxAppRendererSetPreviewMode(&renderer_, 3); }), 0u);
    ASSERT_NE(renderer_.preview, nullptr);
    EXPECT_EQ(renderer_.preview->windowGroup, nullptr);
    EXPECT_EQ(renderer_.preview->targetWindow, nullptr);
    EXPECT_EQ(DefaultGroupRefs(), 3u);

    // Back to docked: the record goes, the layout takes a window again, no picture in picture.
    EXPECT_EQ(UpdatesOf(log, [&] { RuxAppRendererSetPreviewMode(&renderer_, 2); }), 1u);
    EXPECT_EQ(renderer_.preview, nullptr);
    EXPECT_EQ(renderer_.numLayoutWindows, 1u);
    Frame();
    EXPECT_TRUE(Same(PreviewBox(), kWhole));

    // The same mode again, and modes beyond 3, change nothing.
    EXPECT_EQ(UpdatesOf(log,
                        [&]
                        {
                            RuxAppRendererSetPreviewMode(&renderer_, 2);
                            RuxAppRendererSetPreviewMode(&renderer_, 4);
                        }),
              0u);
    EXPECT_EQ(renderer_.previewMode, 2u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Invalid preview mode 4 ignored"), 1u);

    // Disabling a docked self view gives its window back at once.
    EXPECT_EQ(UpdatesOf(log, [&] { RuxAppRendererEnablePreview(&renderer_, false, nullptr); }), 1u);
    EXPECT_EQ(renderer_.previewStream, nullptr);
    EXPECT_EQ(renderer_.numLayoutWindows, 0u);
}

TEST_F(AppRendererPreviewTest, EnablingOutsideTheLayoutRunsNoUpdateAndTheFirstWindowApplies)
{
    RuxAppRendererSetPreviewOnFirstWindow(&renderer_, true);
    RuxAppRendererSetPreviewMode(&renderer_, 1);
    ASSERT_NE(renderer_.preview, nullptr);
    // The main window is the group's first and last window alike.
    EXPECT_EQ(renderer_.preview->targetWindow, &renderer_.window);
    LogCapture log;
    RuxConferenceSceneStream* stream = nullptr;
    EXPECT_EQ(UpdatesOf(log,
                        [&]
                        {
                            RuxAppRendererEnablePreview(&renderer_, true, nullptr);
                            stream = renderer_.previewStream;
                            RuxAppRendererEnablePreview(&renderer_, true, nullptr);
                        }),
              0u);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(renderer_.previewStream, stream);
    EXPECT_EQ(renderer_.numLayoutWindows, 0u);
}

TEST_F(AppRendererPreviewTest, FramesReachTheSelfViewWithLetterBoxForUprightPictures)
{
    const RuxTestQuadrantColours grey = {
        {128, 128, 128, 128}, {128, 128, 128, 128}, {128, 128, 128, 128}};
    auto wide = RuxTestQuadrants(64, 36, grey);
    auto upright = RuxTestQuadrants(36, 64, grey);
    // Off: nothing is drawn.
    RuxAppRendererRenderPreviewFrame(&renderer_, &wide->frame);
    RuxAppRendererSetPreviewMode(&renderer_, 1);
    RuxAppRendererEnablePreview(&renderer_, true, nullptr);
    Frame();
    RuxSceneVideo* tile = PreviewTile();
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->buffer.framesIn, 0u);

    RuxAppRendererRenderPreviewFrame(&renderer_, &upright->frame);
    EXPECT_EQ(tile->buffer.framesIn, 1u);
    EXPECT_EQ(tile->scaling, 1);
    RuxAppRendererRenderPreviewFrame(&renderer_, &wide->frame);
    EXPECT_EQ(tile->buffer.framesIn, 2u);
    EXPECT_EQ(tile->scaling, 0);
    // Without letter boxing the scaling stays as it is.
    RuxAppRendererAllowLetterBoxScaling_(&renderer_, false);
    RuxAppRendererRenderPreviewFrame(&renderer_, &upright->frame);
    EXPECT_EQ(tile->buffer.framesIn, 3u);
    EXPECT_EQ(tile->scaling, 0);
}

// Frames keep coming from the capture thread while the preview is switched on and off and its
// mode changes: no frame may reach a removed stream (AddressSanitizer sees it otherwise).
TEST_F(AppRendererPreviewTest, CaptureThreadFramesDuringSwitches)
{
    const RuxTestQuadrantColours grey = {
        {128, 128, 128, 128}, {128, 128, 128, 128}, {128, 128, 128, 128}};
    auto picture = RuxTestQuadrants(64, 36, grey);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> frames{0};
    std::thread capture(
        [&]
        {
            while (!stop)
            {
                RuxAppRendererRenderPreviewFrame(&renderer_, &picture->frame);
                frames += 1;
            }
        });
    for (uint32_t i = 0; i < 200; ++i)
    {
        RuxAppRendererEnablePreview(&renderer_, i % 2 == 0, nullptr);
        RuxAppRendererSetPreviewMode(&renderer_, i % 3);
        Frame();
    }
    RuxAppRendererEnablePreview(&renderer_, true, nullptr);
    Frame();
    const uint32_t before = frames;
    while (frames < before + 2) std::this_thread::yield();
    stop = true;
    capture.join();
    RuxSceneVideo* tile = PreviewTile();
    ASSERT_NE(tile, nullptr);
    EXPECT_GE(tile->buffer.framesIn, 1u);
}

class AppRendererPreviewMemoryTest : public AppRendererPreviewTest
{
protected:
    void SetUp() override { Build(allocator_.get()); }
    void TearDown() override
    {
        allocator_.failAfter(-1);
        AppRendererPreviewTest::TearDown();
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
    }
    RuxTestAllocator allocator_;
};

TEST_F(AppRendererPreviewMemoryTest, ARecordThatCannotBeMadeLeavesTheModeAndRecordsAreFreed)
{
    LogCapture log;
    allocator_.failAfter(0);
    RuxAppRendererSetPreviewMode(&renderer_, 1);
    allocator_.failAfter(-1);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Preview mode 1 not set: no memory for its record"), 1u);
    EXPECT_EQ(renderer_.previewMode, 2u);
    EXPECT_EQ(renderer_.preview, nullptr);
    // A record left in place at destruction is freed with its group reference (the teardown
    // counts live blocks and the destruction asserts the default group's count).
    RuxAppRendererSetPreviewMode(&renderer_, 0);
    RuxAppRendererSetPreviewMode(&renderer_, 1);
    EXPECT_EQ(DefaultGroupRefs(), 4u);
}
}  // namespace
