#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "RuxAppFramework.h"
#include "RuxAppRenderer.h"
#include "RuxAppRendererInternal.h"
#include "RuxMallocAllocator.h"
#include "RuxOpenGlTesting.h"
#include "RuxResourceMonitorTesting.h"
#include "RuxSceneTesting.h"
#include "RuxUiTesting.h"

namespace
{
struct Report
{
    std::vector<RuxConferenceSceneStreamChange> streams;
    std::vector<RuxConferenceSceneSlotChange> slots;
};

std::vector<Report>* g_reports = nullptr;

void Record(RuxConferenceScene*, const RuxConferenceSceneStreamChange* streams, size_t streamCount,
            const RuxConferenceSceneSlotChange* slots, size_t slotCount, void*)
{
    if (g_reports)
        g_reports->push_back(
            {std::vector<RuxConferenceSceneStreamChange>(streams, streams + streamCount),
             std::vector<RuxConferenceSceneSlotChange>(slots, slots + slotCount)});
}

// The scene of a 1280 x 720 renderer whose frames the test decides (render mode 2: no own
// thread), with a test stream-parameter callback.
class AppRendererSceneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        g_reports = &reports_;
        RuxTestMonitorConstruct(&monitor_, 2, &frequency_);
        const RuxAppRenderer2dLayoutOptions options = {16, 9, 30, 0, true, true, false};
        ASSERT_TRUE(RuxAppRendererConstruct(&renderer_, 1280, 720, 2, &options, 16, -1, &monitor_,
                                            nullptr, nullptr, nullptr, nullptr, 0,
                                            RuxMallocAllocatorGetDefault()));
        built_ = true;
        impl_ = &renderer_.sceneImpl;
        scene_ = RuxAppRendererGetScene(&renderer_);
        RuxConferenceSceneSetChangeCallback(scene_, Record);
        RuxConferenceSceneSetMaxSlots(scene_, 32);
        ASSERT_TRUE(RuxLayoutMakerConstruct(&maker_, 16, 9, 30, 0, true, true, true,
                                            RuxMallocAllocatorGetDefault()));
    }
    void TearDown() override
    {
        for (auto it = streams_.rbegin(); it != streams_.rend(); ++it)
            if (*it)
                RuxConferenceSceneStreamDestroy(*it);
        for (RuxConferenceSceneParticipant* p : participants_)
            RuxConferenceSceneParticipantDestroy(p);
        RuxLayoutMakerDestruct(&maker_);
        if (built_)
            RuxAppRendererDestruct(&renderer_);
        g_reports = nullptr;
        RuxAppFrameworkUninitialize();
    }
    RuxConferenceSceneParticipant* Participant(const char* name)
    {
        participants_.push_back(RuxConferenceSceneCreateParticipant(scene_, name, nullptr));
        return participants_.back();
    }
    RuxConferenceSceneStream* Stream(RuxConferenceSceneParticipant* p, int32_t type, bool tiled,
                                     bool dynamic)
    {
        streams_.push_back(
            RuxConferenceSceneParticipantCreateStream(p, "s", type, tiled, dynamic, nullptr));
        return streams_.back();
    }
    void Remove(RuxConferenceSceneStream* stream)
    {
        RuxConferenceSceneStreamDestroy(stream);
        std::replace(streams_.begin(), streams_.end(), stream,
                     static_cast<RuxConferenceSceneStream*>(nullptr));
    }
    void Frame() { RuxAppRendererSceneOnFrame(nullptr, 0, impl_); }
    int32_t Tile(RuxConferenceSceneStream* s) { return RuxAppRendererSceneStreamGetTileIndex(s); }
    // A tile's box in window coordinates (y downwards) and its layer.
    RuxRect Box(int32_t tile, double* layer = nullptr)
    {
        const RuxSceneVideo& v = impl_->tiles.at(size_t(tile))->video;
        if (layer)
            *layer = v.z;
        return {int32_t(v.x0), int32_t(720 - v.y1), int32_t(v.x1), int32_t(720 - v.y0)};
    }
    std::vector<RuxRect> Layout(uint32_t n, int32_t width = 1280, int32_t height = 720)
    {
        std::vector<RuxRect> rects(n);
        EXPECT_TRUE(
            RuxLayoutMakerGetLayout(&maker_, n, UINT32_MAX, width, height, rects.data(), nullptr));
        return rects;
    }

    unsigned frequency_ = 2500;
    RuxResourceMonitor monitor_;
    RuxAppRenderer renderer_;
    bool built_ = false;
    RuxAppRendererSceneImpl* impl_ = nullptr;
    RuxConferenceScene* scene_ = nullptr;
    RuxLayoutMaker maker_;
    std::vector<RuxConferenceSceneParticipant*> participants_;
    std::vector<RuxConferenceSceneStream*> streams_;
    std::vector<Report> reports_;
};

bool SameRect(const RuxRect& a, const RuxRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(AppRendererSceneTest, SharesThenOrderedVideosThenTheSelfViewAsPictureInPicture)
{
    RuxConferenceSceneParticipant* a = Participant("A");
    RuxConferenceSceneParticipant* b = Participant("B");
    RuxConferenceSceneStream* share = Stream(a, 2, true, false);
    RuxConferenceSceneStream* videoA = Stream(a, 0, true, true);
    RuxConferenceSceneStream* videoB = Stream(b, 0, true, true);
    RuxConferenceSceneStream* self = Stream(renderer_.selfViewParticipant, 0, false, false);
    RuxConferenceSceneParticipant* const order[] = {b, nullptr, a};
    RuxConferenceSceneSetParticipantOrder(scene_, order, 3);
    RuxAppRendererSceneSetPreviewPip(impl_, 1);
    Frame();

    EXPECT_EQ(Tile(share), 0);
    EXPECT_EQ(Tile(videoB), 1);
    EXPECT_EQ(Tile(videoA), 2);
    EXPECT_EQ(Tile(self), 3);
    double layer = -1;
    const RuxRect pip = Box(3, &layer);
    EXPECT_TRUE(SameRect(pip, RuxRect{1020, 572, 1276, 716}))
        << pip.left << "," << pip.top << " " << pip.right << "," << pip.bottom;
    EXPECT_EQ(layer, 2);
    // The three others fill the layout of three tiles.
    const std::vector<RuxRect> expected = Layout(3);
    for (int32_t i = 0; i < 3; ++i)
    {
        EXPECT_TRUE(SameRect(Box(i, &layer), expected[size_t(i)])) << i;
        EXPECT_EQ(layer, 0);
    }
    // Letter-box scaling for the share only.
    EXPECT_EQ(impl_->tiles[0]->video.scaling, 1);
    EXPECT_EQ(impl_->tiles[1]->video.scaling, 0);

    ASSERT_EQ(reports_.size(), 1u);
    const Report& report = reports_[0];
    // The share and the self view are shown at their own size; the videos stay dynamic (state 2
    // from their creation) and are sized through the slots, in the order of the stream list.
    ASSERT_EQ(report.streams.size(), 2u);
    EXPECT_EQ(report.streams[0].stream, share);
    EXPECT_EQ(report.streams[0].state, 1);
    EXPECT_EQ(report.streams[0].parameters.width, expected[0].right - expected[0].left);
    EXPECT_EQ(report.streams[1].stream, self);
    EXPECT_EQ(report.streams[1].state, 1);
    EXPECT_EQ(report.streams[1].parameters.width, 256);
    EXPECT_EQ(report.streams[1].parameters.height, 144);
    EXPECT_EQ(report.streams[1].parameters.frameRate, 30);
    ASSERT_EQ(report.slots.size(), 2u);
    EXPECT_EQ(report.slots[0].index, 0);  // videoA, tile 2
    EXPECT_TRUE(report.slots[0].active);
    EXPECT_EQ(report.slots[0].parameters.width, expected[2].right - expected[2].left);
    EXPECT_EQ(report.slots[1].index, 1);  // videoB, tile 1
    EXPECT_EQ(report.slots[1].parameters.height, expected[1].bottom - expected[1].top);

    // Nothing changed: nothing reported.
    RuxAppRendererSceneSetPreviewPip(impl_, 1);
    Frame();
    EXPECT_EQ(reports_.size(), 1u);
}

TEST_F(AppRendererSceneTest, TwoUntiledStreamsDrawNoPictureInPicture)
{
    RuxConferenceSceneParticipant* a = Participant("A");
    Stream(renderer_.selfViewParticipant, 0, false, false);
    Stream(a, 0, false, false);
    RuxAppRendererSceneSetPreviewPip(impl_, 1);
    Frame();
    const std::vector<RuxRect> expected = Layout(2);
    for (int32_t i = 0; i < 2; ++i)
    {
        double layer = -1;
        EXPECT_TRUE(SameRect(Box(i, &layer), expected[size_t(i)])) << i;
        EXPECT_EQ(layer, 0);
    }
}

TEST_F(AppRendererSceneTest, TileLimitKeepsTheFirstDynamicStreams)
{
    RuxConferenceSceneSetMaxSlots(scene_, 40);
    EXPECT_EQ(impl_->maxTiles, 32u);
    RuxConferenceSceneSetMaxSlots(scene_, 2);
    std::vector<RuxConferenceSceneStream*> videos;
    std::vector<RuxConferenceSceneParticipant*> order;
    for (const char* name : {"A", "B", "C", "D", "E"})
    {
        order.push_back(Participant(name));
        videos.push_back(Stream(order.back(), 0, true, true));
    }
    RuxConferenceSceneSetParticipantOrder(scene_, order.data(), order.size());
    Frame();
    EXPECT_EQ(impl_->tiles.size(), 2u);
    EXPECT_EQ(Tile(videos[0]), 0);
    EXPECT_EQ(Tile(videos[1]), 1);
    for (size_t i = 2; i < videos.size(); ++i)
    {
        EXPECT_EQ(Tile(videos[i]), -1);
        EXPECT_EQ(reinterpret_cast<RuxAppRendererSceneStream*>(videos[i])->state, 2u);
    }
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].slots.size(), 2u);
    // A frame for a stream without a tile is dropped.
    auto frame = RuxTestFrame::I420(16, 16, 0);
    EXPECT_FALSE(RuxConferenceSceneStreamAddFrame(videos[4], &frame->frame));
    EXPECT_TRUE(RuxConferenceSceneStreamAddFrame(videos[0], &frame->frame));
}

// A pinned or fixed source's stream is tiled but sized on its own: it takes a tile beside the
// router's selection, is reported with its tile's size, is no slot and is not cut by the tile
// limit, which counts the selection only.
TEST_F(AppRendererSceneTest, TiledStreamsOutsideTheSelectionAreNoSlots)
{
    RuxConferenceSceneSetMaxSlots(scene_, 2);
    RuxConferenceSceneParticipant* pinned = Participant("P");
    RuxConferenceSceneStream* direct = Stream(pinned, 0, true, false);
    std::vector<RuxConferenceSceneParticipant*> order = {pinned};
    std::vector<RuxConferenceSceneStream*> selected;
    for (const char* name : {"A", "B", "C"})
    {
        order.push_back(Participant(name));
        selected.push_back(Stream(order.back(), 0, true, true));
    }
    RuxConferenceSceneParticipant* fixedOwner = Participant("F");
    order.push_back(fixedOwner);
    RuxConferenceSceneStream* fixed = Stream(fixedOwner, 0, true, false);
    RuxConferenceSceneSetParticipantOrder(scene_, order.data(), order.size());
    Frame();

    // The pinned one first, two of the selection, then the fixed one: four tiles.
    EXPECT_EQ(impl_->tiles.size(), 4u);
    EXPECT_EQ(Tile(direct), 0);
    EXPECT_EQ(Tile(selected[0]), 1);
    EXPECT_EQ(Tile(selected[1]), 2);
    EXPECT_EQ(Tile(selected[2]), -1);
    EXPECT_EQ(Tile(fixed), 3);
    const std::vector<RuxRect> expected = Layout(4);
    ASSERT_EQ(reports_.size(), 1u);
    const Report& report = reports_[0];
    // Only the two shown selected streams are slots, numbered from 0.
    ASSERT_EQ(report.slots.size(), 2u);
    EXPECT_EQ(report.slots[0].index, 0);
    EXPECT_EQ(report.slots[0].parameters.width, expected[1].right - expected[1].left);
    EXPECT_EQ(report.slots[1].index, 1);
    EXPECT_EQ(report.slots[1].parameters.width, expected[2].right - expected[2].left);
    // The direct streams are reported shown at their own tile's size.
    ASSERT_EQ(report.streams.size(), 2u);
    EXPECT_EQ(report.streams[0].stream, direct);
    EXPECT_EQ(report.streams[0].state, 1);
    EXPECT_EQ(report.streams[0].parameters.width, expected[0].right - expected[0].left);
    EXPECT_EQ(report.streams[0].parameters.height, expected[0].bottom - expected[0].top);
    EXPECT_EQ(report.streams[1].stream, fixed);
    EXPECT_EQ(report.streams[1].state, 1);
    EXPECT_EQ(report.streams[1].parameters.width, expected[3].right - expected[3].left);
    // The pinned stream gone, the fixed one moves up; the slots stay the selection's two.
    Remove(direct);
    Frame();
    EXPECT_EQ(Tile(fixed), 2);
    for (const Report& later : reports_)
        for (const auto& slot : later.slots) EXPECT_LT(slot.index, 2) << slot.index;
}

TEST_F(AppRendererSceneTest, SizeChangesOfOnePixelAreNotReported)
{
    Stream(Participant("A"), 0, true, true);
    Frame();
    ASSERT_EQ(reports_.size(), 1u);
    struct Row
    {
        int32_t width, height;
    };
    int reported = 0, kept = 0;
    for (Row row : {Row{1281, 720}, Row{1282, 721}, Row{1284, 724}, Row{1285, 724}})
    {
        // Against the size last reported, which a kept change does not move.
        const RuxAppRendererSceneSlotSize last = impl_->reportedSlotSizes[0];
        const RuxRect now = Layout(1, row.width, row.height)[0];
        const int32_t dw = std::abs((now.right - now.left) - int32_t(last.width));
        const int32_t dh = std::abs((now.bottom - now.top) - int32_t(last.height));
        const size_t before = reports_.size();
        RuxConferenceSceneSetSize(scene_, uint32_t(row.width), uint32_t(row.height), true);
        Frame();
        const bool changed = dw > 1 || dh > 1;
        EXPECT_EQ(reports_.size() > before, changed)
            << row.width << "x" << row.height << " dw " << dw << " dh " << dh;
        (changed ? reported : kept) += 1;
    }
    // The rows hold both cases.
    EXPECT_GT(reported, 0);
    EXPECT_GT(kept, 0);
    // Another frame rate is another size.
    const size_t before = reports_.size();
    impl_->reportedSlotSizes[0].fps = 25;
    RuxConferenceSceneReset(scene_);
    Frame();
    ASSERT_EQ(reports_.size(), before + 1);
    EXPECT_EQ(reports_.back().slots.at(0).parameters.frameRate, 30);
}

TEST_F(AppRendererSceneTest, ShownDynamicStreamsFallingFromThreeToOneReportTwoSlotsOff)
{
    RuxConferenceSceneStream* a = Stream(Participant("A"), 0, true, true);
    RuxConferenceSceneStream* b = Stream(Participant("B"), 0, true, true);
    RuxConferenceSceneStream* c = Stream(Participant("C"), 0, true, true);
    Frame();
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_EQ(reports_[0].slots.size(), 3u);
    Remove(b);
    Remove(c);
    Frame();
    ASSERT_EQ(reports_.size(), 2u);
    const std::vector<RuxConferenceSceneSlotChange>& slots = reports_[1].slots;
    std::vector<int32_t> off;
    for (const auto& s : slots)
        if (!s.active)
            off.push_back(s.index);
    EXPECT_EQ(off, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Tile(a), 0);
}

TEST_F(AppRendererSceneTest, NameLabelsFollowTheSetting)
{
    RuxConferenceSceneStream* video = Stream(Participant("Carol"), 0, true, true);
    Frame();
    ASSERT_EQ(Tile(video), 0);
    RuxAppRendererSceneTile* tile = impl_->tiles[0];
    const auto inGroup = [&](RuxSceneItem* item)
    {
        RuxMutexGuard lock(&impl_->tileGroup.mutex);
        for (auto it = RuxListBegin(&impl_->tileGroup.children);
             !RuxListIteratorEqual(it, RuxListEnd(&impl_->tileGroup.children));
             it = RuxListIteratorNext(it))
            if (*RuxListIteratorValue(it) == item)
                return true;
        return false;
    };
    EXPECT_FALSE(inGroup(&tile->label.item));
    RuxAppRendererShowParticipantNames(&renderer_, true);
    Frame();
    EXPECT_TRUE(inGroup(&tile->label.item));
    // The band from 10 % to 90 % of the width, 90 % to 98 % of the height below the top.
    const RuxRect box = Box(0);
    const double w = box.right - box.left, h = box.bottom - box.top;
    EXPECT_NEAR(tile->label.x0, box.left + 0.1 * w, 0.5);
    EXPECT_NEAR(tile->label.x1, box.left + 0.9 * w, 0.5);
    EXPECT_NEAR(tile->label.y1, 720 - (box.top + 0.9 * h), 0.5);
    EXPECT_NEAR(tile->label.y0, 720 - (box.top + 0.98 * h), 0.5);
    EXPECT_EQ(tile->label.z, 1);
    ASSERT_EQ(RuxVector_RuxTextSize(&tile->label.texts), 1u);
    EXPECT_STREQ(RuxTextGetText(RuxVector_RuxTextAt(&tile->label.texts, 0)), "Carol");
    RuxAppRendererShowParticipantNames(&renderer_, false);
    Frame();
    EXPECT_FALSE(inGroup(&tile->label.item));
}

// The shader's conversion of a uniform colour, clamped to 0..255 (as the OpenGL renderer's tests
// state it).
RuxTestRgb Formula(int y8, int u8, int v8)
{
    const double y = y8 / 255.0, u = u8 / 255.0, v = v8 / 255.0;
    const double yy = 1.164 * y;
    auto clamp = [](double x)
    { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
    return {clamp(yy + 1.59375 * v - 0.8672), clamp(yy - 0.390625 * u - 0.8125 * v + 0.53125),
            clamp(yy + 2.015625 * u - 1.078125)};
}

// The window's pixel at the centre of the tile's box, drawn by the scene until it is near the
// colour wanted (the window may need a frame or two to be mapped and drawn); what it showed last.
bool TileShows(RuxAppRendererSceneImpl* impl, Window id, const RuxRect& box, RuxTestRgb want,
               RuxTestRgb* seen)
{
    RuxTestXConnection x;
    if (!x.get())
        return false;
    const int cx = (box.left + box.right) / 2;
    const int cy = (box.top + box.bottom) / 2;
    return RuxTestWaitFor(
        [&]
        {
            RuxSceneRenderAndSwap(&impl->glScene);
            XSync(x.get(), False);
            const std::vector<uint8_t> bgra = x.ReadBgra(id, 1280, 720);
            if (bgra.size() < size_t(1280) * 720 * 4)
                return false;
            const uint8_t* p = &bgra[(size_t(cy) * 1280 + size_t(cx)) * 4];
            *seen = {p[2], p[1], p[0]};
            return RuxTestNear(*seen, want, 2);
        });
}

TEST_F(AppRendererSceneTest, AFrameAppearsInItsTile)
{
    RuxConferenceSceneStream* share = Stream(Participant("A"), 2, true, false);
    Stream(Participant("B"), 0, true, true);
    Frame();
    ASSERT_EQ(Tile(share), 0);
    const RuxTestQuadrantColours uniform = {
        {150, 150, 150, 150}, {90, 90, 90, 90}, {180, 180, 180, 180}};
    auto frame = RuxTestQuadrants(64, 36, uniform);
    ASSERT_TRUE(RuxConferenceSceneStreamAddFrame(share, &frame->frame));
    const Window id = static_cast<Window>(renderer_.window.windowId.value);
    const RuxTestRgb want = Formula(150, 90, 180);
    RuxTestRgb seen{};
    EXPECT_TRUE(TileShows(impl_, id, Box(0), want, &seen)) << seen << " want " << want;
}

// Ticks draw only after a change. Once the window shows the first picture and nothing arrives,
// further ticks draw nothing; a new picture, the names shown, another tile (a new layout), a
// resize and an expose of the window each draw again, and the window shows the picture where the
// layout puts it.
TEST_F(AppRendererSceneTest, ATickDrawsOnlyAfterAChange)
{
    RuxConferenceSceneStream* share = Stream(Participant("A"), 2, true, false);
    Frame();
    ASSERT_EQ(Tile(share), 0);
    const Window id = static_cast<Window>(renderer_.window.windowId.value);
    RuxTestRgb seen{};
    const auto show = [&](uint8_t y, uint8_t u, uint8_t v)
    {
        const RuxTestQuadrantColours uniform = {{y, y, y, y}, {u, u, u, u}, {v, v, v, v}};
        auto frame = RuxTestQuadrants(64, 36, uniform);
        ASSERT_TRUE(RuxConferenceSceneStreamAddFrame(share, &frame->frame));
    };
    const auto drawn = [&] { return RuxAppRendererSceneGetFramesDrawn(impl_); };
    // Ticks until 30 in a row drew nothing (the window's map and first exposes are changes too);
    // false when that never happens.
    const auto settles = [&]
    {
        return RuxTestWaitFor(
            [&]
            {
                const uint64_t before = drawn();
                for (int i = 0; i < 30; ++i) RuxSceneRenderAndSwap(&impl_->glScene);
                return drawn() == before;
            },
            60000);
    };
    show(150, 90, 180);
    ASSERT_TRUE(TileShows(impl_, id, Box(0), Formula(150, 90, 180), &seen)) << seen;
    ASSERT_TRUE(settles()) << "the scene draws " << drawn() << " frames with nothing arriving";
    uint64_t quiet = drawn();
    for (int i = 0; i < 60; ++i) RuxSceneRenderAndSwap(&impl_->glScene);
    EXPECT_EQ(drawn(), quiet);

    // A new picture.
    show(100, 160, 100);
    EXPECT_TRUE(TileShows(impl_, id, Box(0), Formula(100, 160, 100), &seen)) << seen;
    EXPECT_GT(drawn(), quiet);
    ASSERT_TRUE(settles());
    quiet = drawn();

    // The names shown (a text change).
    RuxAppRendererSceneSetShowNames(impl_, true);
    Frame();
    RuxSceneRenderAndSwap(&impl_->glScene);
    EXPECT_EQ(drawn(), quiet + 1);
    ASSERT_TRUE(settles());
    quiet = drawn();

    // Another participant's tile: the share's tile moves, and the picture with it.
    RuxConferenceSceneStream* other = Stream(Participant("B"), 0, true, true);
    Frame();
    ASSERT_EQ(Tile(share), 0);
    ASSERT_EQ(Tile(other), 1);
    const RuxRect moved = Box(0);
    ASSERT_FALSE(SameRect(moved, Layout(1)[0]));
    EXPECT_TRUE(TileShows(impl_, id, moved, Formula(100, 160, 100), &seen)) << seen;
    EXPECT_GT(drawn(), quiet);
    ASSERT_TRUE(settles());
    quiet = drawn();

    // A resize, and back.
    RuxConferenceSceneSetSize(scene_, 1000, 600, true);
    Frame();
    RuxSceneRenderAndSwap(&impl_->glScene);
    EXPECT_EQ(drawn(), quiet + 1);
    RuxConferenceSceneSetSize(scene_, 1280, 720, true);
    Frame();
    EXPECT_TRUE(TileShows(impl_, id, moved, Formula(100, 160, 100), &seen)) << seen;
    ASSERT_TRUE(settles());
    quiet = drawn();

    // An expose of the window (as when it is uncovered) reaches the scene through the window's
    // events and draws again.
    {
        RuxTestXConnection x;
        ASSERT_TRUE(x.get());
        XClearArea(x.get(), id, 0, 0, 0, 0, True);
        XSync(x.get(), False);
    }
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            RuxSceneRenderAndSwap(&impl_->glScene);
            return drawn() > quiet;
        },
        60000));
    EXPECT_TRUE(TileShows(impl_, id, moved, Formula(100, 160, 100), &seen)) << seen;
}

// The own picture redraws only its picture in picture: with a far participant's picture filling
// the window and the camera's preview in its corner (handed over as the capturer does, its
// letter-box setting with every frame), a new own picture draws one frame of the preview's box
// alone and the window shows it there and the far picture around it; a tick after it draws
// nothing; a new far picture draws its tile again.
TEST_F(AppRendererSceneTest, AnOwnPictureRedrawsOnlyItsPictureInPicture)
{
    RuxConferenceSceneStream* far = Stream(Participant("Bob"), 0, true, true);
    RuxAppRendererSetPreviewMode(&renderer_, 1);
    RuxAppRendererEnablePreview(&renderer_, true, nullptr);
    Frame();
    RuxConferenceSceneStream* own = renderer_.previewStream;
    ASSERT_NE(nullptr, own);
    ASSERT_EQ(Tile(far), 0);
    ASSERT_EQ(Tile(own), 1);
    const RuxRect farBox = Box(0);
    const RuxRect pip = Box(1);
    ASSERT_LT(pip.right - pip.left, 1280 / 4) << "the preview is no picture in picture";
    const auto uniform = [](uint8_t y, uint8_t u, uint8_t v) {
        return RuxTestQuadrants(64, 36, {{y, y, y, y}, {u, u, u, u}, {v, v, v, v}});
    };
    auto farPicture = uniform(150, 90, 180);
    ASSERT_TRUE(RuxConferenceSceneStreamAddFrame(far, &farPicture->frame));
    const Window id = static_cast<Window>(renderer_.window.windowId.value);
    RuxTestRgb seen{};
    ASSERT_TRUE(TileShows(impl_, id, farBox, Formula(150, 90, 180), &seen)) << seen;
    const auto showOwn = [&](uint8_t y, uint8_t u, uint8_t v)
    {
        auto picture = uniform(y, u, v);
        RuxAppRendererRenderPreviewFrame(&renderer_, &picture->frame);
    };
    showOwn(100, 160, 100);
    ASSERT_TRUE(TileShows(impl_, id, pip, Formula(100, 160, 100), &seen)) << seen;
    // Until the window's map and first exposes are drawn.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            const uint64_t before = RuxAppRendererSceneGetFramesDrawn(impl_);
            for (int i = 0; i < 30; ++i) RuxSceneRenderAndSwap(&impl_->glScene);
            return RuxAppRendererSceneGetFramesDrawn(impl_) == before;
        },
        60000));
    RuxScene* gl = &impl_->glScene;
    // The preview's box in the window's GL pixels (y upward), a pixel around it.
    const RuxSceneArea pipArea = {pip.left - 1, 720 - pip.bottom - 1, pip.right + 1,
                                  720 - pip.top + 1};
    for (int picture = 0; picture < 3; ++picture)
    {
        SCOPED_TRACE(picture);
        const uint64_t drawn = RuxSceneGetFramesDrawn(gl);
        const uint64_t parts = RuxSceneGetPartsDrawn(gl);
        const uint8_t y = uint8_t(60 + 50 * picture);
        showOwn(y, 160, 100);
        RuxSceneRenderAndSwap(gl);
        EXPECT_EQ(drawn + 1, RuxSceneGetFramesDrawn(gl));
        EXPECT_EQ(parts + 1, RuxSceneGetPartsDrawn(gl)) << "the whole window was drawn";
        const RuxSceneArea a = RuxSceneGetDrawnArea(gl);
        EXPECT_TRUE(a.x0 == pipArea.x0 && a.y0 == pipArea.y0 && a.x1 == pipArea.x1 &&
                    a.y1 == pipArea.y1)
            << "drew " << a.x0 << "," << a.y0 << " to " << a.x1 << "," << a.y1;
        RuxSceneRenderAndSwap(gl);
        EXPECT_EQ(drawn + 1, RuxSceneGetFramesDrawn(gl)) << "a tick after no change drew";
        RuxTestXConnection x;
        ASSERT_TRUE(x.get());
        XSync(x.get(), False);
        const std::vector<uint8_t> bgra = x.ReadBgra(id, 1280, 720);
        ASSERT_EQ(size_t(1280) * 720 * 4, bgra.size());
        const auto at = [&](int px, int py) -> RuxTestRgb
        {
            const uint8_t* p = &bgra[(size_t(py) * 1280 + size_t(px)) * 4];
            return {p[2], p[1], p[0]};
        };
        const RuxTestRgb inPip = at((pip.left + pip.right) / 2, (pip.top + pip.bottom) / 2);
        EXPECT_TRUE(RuxTestNear(inPip, Formula(y, 160, 100), 2)) << inPip;
        for (const auto& [px, py] : {std::pair{640, 360}, std::pair{pip.left - 3, pip.top + 5},
                                     std::pair{pip.left + 5, pip.top - 3}})
        {
            const RuxTestRgb around = at(px, py);
            EXPECT_TRUE(RuxTestNear(around, Formula(150, 90, 180), 2))
                << around << " at " << px << "," << py;
        }
    }
    // A far picture: its tile, the whole window here, is drawn as the part that changed.
    const uint64_t parts = RuxSceneGetPartsDrawn(gl);
    ASSERT_TRUE(RuxConferenceSceneStreamAddFrame(far, &farPicture->frame));
    RuxSceneRenderAndSwap(gl);
    EXPECT_EQ(parts + 1, RuxSceneGetPartsDrawn(gl));
    const RuxSceneArea a = RuxSceneGetDrawnArea(gl);
    EXPECT_TRUE(a.x0 == std::max(0, farBox.left - 1) && a.x1 == std::min(1280, farBox.right + 1))
        << a.x0 << " to " << a.x1;
    RuxAppRendererEnablePreview(&renderer_, false, nullptr);
}

// Alone in a call, the self view is the only tile (a picture in picture); once a far participant's
// video comes, that stream takes the first tile and the self view the next. Until the far end's
// first picture its tile shows the tile colour, never the self view's last picture under the far
// end's name; the self view's next picture shows in its own tile.
TEST_F(AppRendererSceneTest, AStreamGivenAnotherStreamsTileShowsNoneOfItsPictures)
{
    RuxConferenceSceneStream* self = Stream(renderer_.selfViewParticipant, 0, false, false);
    RuxAppRendererSceneSetPreviewPip(impl_, 1);
    Frame();
    ASSERT_EQ(Tile(self), 0);
    const RuxTestQuadrantColours own = {
        {150, 150, 150, 150}, {90, 90, 90, 90}, {180, 180, 180, 180}};
    auto picture = RuxTestQuadrants(64, 36, own);
    ASSERT_TRUE(RuxConferenceSceneStreamAddFrame(self, &picture->frame));
    const Window id = static_cast<Window>(renderer_.window.windowId.value);
    const RuxTestRgb ownColour = Formula(150, 90, 180);
    RuxTestRgb seen{};
    ASSERT_TRUE(TileShows(impl_, id, Box(0), ownColour, &seen)) << seen << " want " << ownColour;

    RuxConferenceSceneStream* far = Stream(Participant("Bob"), 0, true, true);
    Frame();
    ASSERT_EQ(Tile(far), 0);
    ASSERT_EQ(Tile(self), 1);
    const RuxTestRgb empty = {impl_->tileColor.red, impl_->tileColor.green, impl_->tileColor.blue};
    EXPECT_TRUE(TileShows(impl_, id, Box(0), empty, &seen))
        << "the far end's tile shows " << seen << ", the tile colour is " << empty;
    ASSERT_TRUE(RuxConferenceSceneStreamAddFrame(self, &picture->frame));
    EXPECT_TRUE(TileShows(impl_, id, Box(1), ownColour, &seen)) << seen << " want " << ownColour;
}
}  // namespace

namespace
{
// A grey picture of width x height with pixels of numerator:denominator and a white square in
// its middle, half the picture's height high as it is meant to be seen (so fewer, wider pixels
// across when the pixels are wide).
std::unique_ptr<RuxTestFrame> SquarePicture(int32_t width, int32_t height, uint32_t numerator,
                                            uint32_t denominator)
{
    auto f = RuxTestFrame::I420(width, height, 0, nullptr, numerator, denominator);
    auto* image = const_cast<RuxYuv420Image*>(f->image());
    const double side = height / 2.0;
    const double across = side * denominator / numerator;
    const int32_t x0 = int32_t(std::lround((width - across) / 2)),
                  x1 = int32_t(std::lround((width + across) / 2));
    const int32_t y0 = int32_t(std::lround(height / 4.0)),
                  y1 = int32_t(std::lround(3 * height / 4.0));
    for (int32_t row = 0; row < height; ++row)
        for (int32_t col = 0; col < width; ++col)
            RuxYuv420ImageGetStartPixelY(image)[row * RuxYuv420ImageGetPitchY(image) + col] =
                (row >= y0 && row < y1 && col >= x0 && col < x1) ? 235 : 120;
    for (int32_t row = 0; row < height / 2; ++row)
        for (int32_t col = 0; col < width / 2; ++col)
        {
            RuxYuv420ImageGetStartPixelU(image)[row * RuxYuv420ImageGetPitchU(image) + col] = 128;
            RuxYuv420ImageGetStartPixelV(image)[row * RuxYuv420ImageGetPitchV(image) + col] = 128;
        }
    return f;
}

struct Extent
{
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    int Width() const { return right < left ? 0 : right - left + 1; }
    int Height() const { return bottom < top ? 0 : bottom - top + 1; }
    void Add(int x, int y)
    {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
};

std::ostream& operator<<(std::ostream& out, const Extent& e)
{
    return out << e.Width() << "x" << e.Height() << " at " << e.left << "," << e.top;
}

struct ProportionCase
{
    const char* what;
    int32_t windowWidth, windowHeight;  // one tile, as the layout gives it for this window
    int32_t width, height;              // the picture as received
    uint32_t numerator, denominator;    // its pixels' aspect
    int32_t kind;                       // 0 camera video, 2 a share
    bool letterBox;                     // switched on as the received-media path does for
                                        // pictures at least as high as wide
};

void PrintTo(const ProportionCase& c, std::ostream* out)
{
    *out << c.what;
}

class AppRendererSceneProportionsTest : public ::testing::TestWithParam<ProportionCase>
{
protected:
    void TearDown() override
    {
        if (stream_)
            RuxConferenceSceneStreamDestroy(stream_);
        if (participant_)
            RuxConferenceSceneParticipantDestroy(participant_);
        if (built_)
            RuxAppRendererDestruct(&renderer_);
        if (initialised_)
            RuxAppFrameworkUninitialize();
    }
    unsigned frequency_ = 2500;
    RuxResourceMonitor monitor_;
    RuxAppRenderer renderer_;
    bool initialised_ = false;
    bool built_ = false;
    RuxConferenceSceneParticipant* participant_ = nullptr;
    RuxConferenceSceneStream* stream_ = nullptr;
};

// Every tile shows the sender's picture in its own proportions: a square stays a square whatever
// the picture's aspect, the size it arrives at (with pixels that are not square too) and the
// tile's shape. A camera picture fills its tile and is cut at the sides or the top and bottom; a
// share, or a picture at least as high as wide, is shown whole with bars of the tile colour.
TEST_P(AppRendererSceneProportionsTest, ASquareStaysASquare)
{
    const ProportionCase& c = GetParam();
    ASSERT_TRUE(RuxAppFrameworkInitialize());
    initialised_ = true;
    RuxTestMonitorConstruct(&monitor_, 2, &frequency_);
    const RuxAppRenderer2dLayoutOptions options = {16, 9, 30, 0, true, true, false};
    ASSERT_TRUE(RuxAppRendererConstruct(
        &renderer_, uint32_t(c.windowWidth), uint32_t(c.windowHeight), 2, &options, 16, -1,
        &monitor_, nullptr, nullptr, nullptr, nullptr, 0, RuxMallocAllocatorGetDefault()));
    built_ = true;
    RuxAppRendererSceneImpl* impl = &renderer_.sceneImpl;
    RuxConferenceScene* scene = RuxAppRendererGetScene(&renderer_);
    RuxConferenceSceneSetMaxSlots(scene, 32);
    participant_ = RuxConferenceSceneCreateParticipant(scene, "Far", nullptr);
    stream_ =
        RuxConferenceSceneParticipantCreateStream(participant_, "s", c.kind, true, true, nullptr);
    ASSERT_NE(stream_, nullptr);
    RuxAppRendererSceneOnFrame(nullptr, 0, impl);
    ASSERT_EQ(RuxAppRendererSceneStreamGetTileIndex(stream_), 0);
    if (c.letterBox)
        RuxAppRendererSceneStreamSetLetterBox(stream_, true);
    auto frame = SquarePicture(c.width, c.height, c.numerator, c.denominator);
    ASSERT_TRUE(RuxConferenceSceneStreamAddFrame(stream_, &frame->frame));

    // The tile's box in window pixels (y downwards), inside its border.
    const RuxSceneVideo& v = impl->tiles.at(0)->video;
    const int W = c.windowWidth, H = c.windowHeight;
    const int bl = int(std::lround(v.x0)) + 2, br = int(std::lround(v.x1)) - 3;
    const int bt = H - int(std::lround(v.y1)) + 2, bb = H - int(std::lround(v.y0)) - 3;
    const double bw = v.x1 - v.x0, bh = v.y1 - v.y0;
    ASSERT_GT(br - bl, 40);
    ASSERT_GT(bb - bt, 40);

    // Where the picture and the square should be: the picture's shown size scaled to cover the
    // box (camera) or to fit it (share, tall pictures), centred.
    const double pw = double(c.width) * c.numerator / c.denominator, ph = c.height;
    const bool fit = c.kind == 2 || c.letterBox;
    const double scale = fit ? std::min(bw / pw, bh / ph) : std::max(bw / pw, bh / ph);
    const double side = scale * ph / 2;
    const double shownWidth = std::min(bw, scale * pw), shownHeight = std::min(bh, scale * ph);

    const double tolerance = 3 + 0.02 * side;
    const int innerWidth = br - bl + 1, innerHeight = bb - bt + 1;
    // The square's centre to within a picture pixel: its edges fall on whole pixels.
    const double pixel = 2 + scale * std::max(1.0, double(c.numerator) / c.denominator);
    Extent picture, square;
    // Whether the picture and the square are where they should be (below, one by one).
    auto placed = [&]
    {
        auto near = [](double a, double b, double d) { return std::abs(a - b) <= d; };
        return square.Height() > 0 && near(square.Width(), side, tolerance) &&
               near(square.Height(), side, tolerance) &&
               near(double(square.Width()) / square.Height(), 1.0, 0.05) &&
               near(picture.Width(), std::min<double>(innerWidth, shownWidth), tolerance) &&
               near(picture.Height(), std::min<double>(innerHeight, shownHeight), tolerance) &&
               near((picture.left + picture.right) / 2.0, (bl + br) / 2.0, 2.0) &&
               near((picture.top + picture.bottom) / 2.0, (bt + bb) / 2.0, 2.0) &&
               near((square.left + square.right) / 2.0, (bl + br) / 2.0, pixel) &&
               near((square.top + square.bottom) / 2.0, (bt + bb) / 2.0, pixel);
    };

    RuxTestXConnection x;
    ASSERT_TRUE(x.get());
    const Window id = static_cast<Window>(renderer_.window.windowId.value);
    // Until a drawn frame shows it: a window's first reads may still hold what lay there before.
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            RuxSceneRenderAndSwap(&impl->glScene);
            XSync(x.get(), False);
            const std::vector<uint8_t> bgra = x.ReadBgra(id, unsigned(W), unsigned(H));
            if (bgra.size() < size_t(W) * size_t(H) * 4)
                return false;
            picture = square = Extent();
            for (int y = bt; y <= bb; ++y)
                for (int px = bl; px <= br; ++px)
                {
                    const uint8_t* p = &bgra[(size_t(y) * size_t(W) + size_t(px)) * 4];
                    // Grey 120 shows at about 118, white 235 at about 255, the tile colour at 32.
                    if (p[1] > 75)
                        picture.Add(px, y);
                    if (p[1] > 200)
                        square.Add(px, y);
                }
            return placed();
        },
        60000))
        << c.what;
    SCOPED_TRACE(::testing::Message() << c.what << ": tile " << bw << "x" << bh << ", picture "
                                      << picture << ", square " << square);
    // The square as drawn: as wide as high, and of the size the scaling gives.
    EXPECT_NEAR(square.Width(), side, tolerance);
    EXPECT_NEAR(square.Height(), side, tolerance);
    EXPECT_NEAR(double(square.Width()) / square.Height(), 1.0, 0.05);
    // The picture: filling the tile (cut), or whole with bars on two sides.
    EXPECT_NEAR(picture.Width(), std::min<double>(innerWidth, shownWidth), tolerance);
    EXPECT_NEAR(picture.Height(), std::min<double>(innerHeight, shownHeight), tolerance);
    // Both centred.
    EXPECT_NEAR((picture.left + picture.right) / 2.0, (bl + br) / 2.0, 2.0);
    EXPECT_NEAR((picture.top + picture.bottom) / 2.0, (bt + bb) / 2.0, 2.0);
    EXPECT_NEAR((square.left + square.right) / 2.0, (bl + br) / 2.0, pixel);
    EXPECT_NEAR((square.top + square.bottom) / 2.0, (bt + bb) / 2.0, pixel);
}

// Source aspect x size as received x tile: a 16:9 camera at its three layers and coded at 11:9
// with wide pixels, 4:3 and 11:9 cameras, a portrait camera, and a 16:9 and a 4:3 share; in a
// 16:9 tile, the far end's tile of the two-program call (about 440 x 350) and a squarer one.
const ProportionCase kProportionCases[] = {
    {"16:9 640x360 in 16:9", 1280, 720, 640, 360, 1, 1, 0, false},
    {"16:9 320x180 in 16:9", 1280, 720, 320, 180, 1, 1, 0, false},
    {"16:9 160x90 in 16:9", 1280, 720, 160, 90, 1, 1, 0, false},
    {"16:9 640x360 in 440x350", 440, 350, 640, 360, 1, 1, 0, false},
    {"16:9 320x180 in 440x350", 440, 350, 320, 180, 1, 1, 0, false},
    {"16:9 176x144 wide pixels in 440x350", 440, 350, 176, 144, 16, 11, 0, false},
    {"16:9 176x144 wide pixels in 16:9", 1280, 720, 176, 144, 16, 11, 0, false},
    {"4:3 640x480 in 16:9", 1280, 720, 640, 480, 1, 1, 0, false},
    {"4:3 320x240 in 440x350", 440, 350, 320, 240, 1, 1, 0, false},
    {"11:9 176x144 in 16:9", 1280, 720, 176, 144, 1, 1, 0, false},
    {"11:9 176x144 in 440x350", 440, 350, 176, 144, 1, 1, 0, false},
    {"16:9 640x360 in 1000x800", 1000, 800, 640, 360, 1, 1, 0, false},
    {"9:16 360x640 in 16:9", 1280, 720, 360, 640, 1, 1, 0, true},
    {"9:16 180x320 in 440x350", 440, 350, 180, 320, 1, 1, 0, true},
    {"share 16:9 1280x720 in 440x350", 440, 350, 1280, 720, 1, 1, 2, false},
    {"share 4:3 800x600 in 16:9", 1280, 720, 800, 600, 1, 1, 2, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, AppRendererSceneProportionsTest,
                         ::testing::ValuesIn(kProportionCases));
}  // namespace
