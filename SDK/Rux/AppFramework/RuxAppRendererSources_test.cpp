#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuxAppFramework.h"
#include "RuxAppRenderer.h"
#include "RuxAppRendererInternal.h"
#include "RuxAppRendererRemotes.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxResourceMonitorTesting.h"
#include "RuxSceneTesting.h"
#include "RuxVideoFrame.h"

// The link wrap (CMakeLists.txt) routes the renderer's requests for single sources through the
// test program: while a test records them, each is noted (source, on or off, the window size
// asked for, whether parameters came with it) before it goes on to the media client.
struct SourceRequest
{
    RuxRemoteSourceImpl* source;
    bool show;
    bool withParameters;
    uint32_t width;
    uint32_t height;
};
namespace
{
std::mutex g_requestMutex;
std::vector<SourceRequest>* g_sourceRequests = nullptr;
// Run (outside g_requestMutex) on each source stopped while a test sets it.
std::function<void(RuxRemoteSourceImpl*)> g_onHide;

void Note(const SourceRequest& request)
{
    std::lock_guard<std::mutex> lock(g_requestMutex);
    if (g_sourceRequests)
        g_sourceRequests->push_back(request);
}
}  // namespace
extern "C" bool __real__Z19RuxRemoteSourceShowP15RuxRemoteSourcePK17RuxShowParameters(
    RuxRemoteSource* source, const RuxShowParameters* parameters);
extern "C" bool __wrap__Z19RuxRemoteSourceShowP15RuxRemoteSourcePK17RuxShowParameters(
    RuxRemoteSource* source, const RuxShowParameters* parameters)
{
    Note({source->impl, true, parameters != nullptr,
          parameters ? RuxShowParametersGetWindowWidth(parameters) : 0,
          parameters ? RuxShowParametersGetWindowHeight(parameters) : 0});
    return __real__Z19RuxRemoteSourceShowP15RuxRemoteSourcePK17RuxShowParameters(source,
                                                                                 parameters);
}
extern "C" bool __real__Z19RuxRemoteSourceHideP15RuxRemoteSource(RuxRemoteSource* source);
extern "C" bool __wrap__Z19RuxRemoteSourceHideP15RuxRemoteSource(RuxRemoteSource* source)
{
    Note({source->impl, false, false, 0, 0});
    std::function<void(RuxRemoteSourceImpl*)> onHide;
    {
        std::lock_guard<std::mutex> lock(g_requestMutex);
        onHide = g_onHide;
    }
    if (onHide)
        onHide(source->impl);
    return __real__Z19RuxRemoteSourceHideP15RuxRemoteSource(source);
}

namespace
{
const uint32_t kNot = 24;  // not selected by the router

// A 1280 x 720 renderer without a bound participant (render mode 2: the test runs the scene's
// frames); remote participants and sources come from Remotes and reach the renderer's source
// handlers as the media client's callbacks would.
class AppRendererSourcesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        RuxTestMonitorConstruct(&monitor_, 2, &frequency_);
        const RuxAppRenderer2dLayoutOptions options = {16, 9, 30, 0, true, true, false};
        ASSERT_TRUE(RuxAppRendererConstruct(&renderer_, width_, height_, renderMode_, &options, 16,
                                            -1, &monitor_, nullptr, nullptr, nullptr, nullptr, 0,
                                            RuxMallocAllocatorGetDefault()));
        built_ = true;
        // The sources come from a conference whose router selects what is shown.
        RuxAppRendererOnCallStarted(&renderer_, true);
        remotes_ = new Remotes(&renderer_);
        std::lock_guard<std::mutex> lock(g_requestMutex);
        g_sourceRequests = &requests_;
    }
    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> lock(g_requestMutex);
            g_sourceRequests = nullptr;
            g_onHide = nullptr;
        }
        for (RuxRemoteSource* source : added_)
            RuxAppRendererSourceRemoved_(&renderer_, RuxRemoteSourceGetParticipant(source), source);
        remotes_->DropData();
        {
            RuxMutexGuard lock(&renderer_.sourcesLock);
            for (RuxVector_RuxRemoteSource* list : {&renderer_.pinnedList, &renderer_.dynamicList,
                                                    &renderer_.fixedList, &renderer_.layoutList})
                RuxVector_RuxRemoteSourceClear(list);
        }
        if (built_)
            RuxAppRendererDestruct(&renderer_);
        delete remotes_;
        RuxAppFrameworkUninitialize();
    }
    void Added(RuxRemoteSource* source)
    {
        RuxAppRendererSourceAdded_(&renderer_, RuxRemoteSourceGetParticipant(source), source);
        added_.push_back(source);
    }
    void Removed(RuxRemoteSource* source)
    {
        RuxAppRendererSourceRemoved_(&renderer_, RuxRemoteSourceGetParticipant(source), source);
        added_.erase(std::find(added_.begin(), added_.end(), source));
    }
    RuxAppVideoSourceData* Data(RuxRemoteSource* source)
    {
        return static_cast<RuxAppVideoSourceData*>(RuxRemoteSourceGetUserData(source));
    }
    static bool Holds(RuxVector_RuxRemoteSource* list, RuxRemoteSource* source)
    {
        for (size_t i = 0; i < RuxVector_RuxRemoteSourceSize(list); ++i)
            if (RuxRemoteSourceEqual(RuxVector_RuxRemoteSourceAt(list, i), source))
                return true;
        return false;
    }
    // The sources of the layout list in order, as their participants' names.
    std::vector<std::string> Layout()
    {
        std::vector<std::string> names;
        RuxMutexGuard lock(&renderer_.sourcesLock);
        for (size_t i = 0; i < RuxVector_RuxRemoteSourceSize(&renderer_.layoutList); ++i)
            names.push_back(RuxRemoteParticipantGetName(RuxRemoteSourceGetParticipant(
                RuxVector_RuxRemoteSourceAt(&renderer_.layoutList, i))));
        return names;
    }
    std::vector<SourceRequest> Requests()
    {
        std::lock_guard<std::mutex> lock(g_requestMutex);
        std::vector<SourceRequest> out = requests_;
        requests_.clear();
        return out;
    }
    void Frame() { RuxAppRendererSceneOnFrame(nullptr, 0, &renderer_.sceneImpl); }

    uint32_t width_ = 1280;
    uint32_t height_ = 720;
    uint32_t renderMode_ = 2;
    unsigned frequency_ = 2500;
    RuxResourceMonitor monitor_;
    RuxAppRenderer renderer_;
    bool built_ = false;
    Remotes* remotes_ = nullptr;
    std::vector<RuxRemoteSource*> added_;
    std::vector<SourceRequest> requests_;
};

TEST_F(AppRendererSourcesTest, VideoSourcesJoinTheSelectionAndTheFirstStaysTheParticipants)
{
    LogCapture log("debug");
    // p0 is the loudest with two cameras, p1 is not selected.
    const std::vector<RuxRemoteSource*> p0 =
        remotes_->AddParticipant({RUX_SOURCETYPE_VIDEO, RUX_SOURCETYPE_VIDEO}, 0, true);
    RuxRemoteSource* p1 = remotes_->Add(RUX_SOURCETYPE_VIDEO, kNot);
    Added(p0[0]);
    ASSERT_NE(Data(p0[0]), nullptr);
    EXPECT_EQ(RuxAppRendererGetVideoMode(&renderer_, p0[0]), 1u);
    EXPECT_TRUE(Data(p0[0])->selected);
    EXPECT_TRUE(Holds(&renderer_.dynamicList, p0[0]));
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Adding remote source: p0 ("), 1u);
    RuxAppParticipantData* d0 = remotes_->DataOf(p0[0]);
    EXPECT_TRUE(d0->hasVideoSource && RuxRemoteSourceEqual(&d0->videoSource, p0[0]));
    // The router's selection drives these: not the fixed list.
    EXPECT_EQ(RuxVector_RuxRemoteSourceSize(&renderer_.fixedList), 0u);
    EXPECT_EQ(Layout(), (std::vector<std::string>{"p0"}));
    EXPECT_NE(Data(p0[0])->dynamicStream, nullptr);

    // A second camera does not replace the first; an unselected participant's waits.
    Added(p0[1]);
    Added(p1);
    EXPECT_TRUE(RuxRemoteSourceEqual(&d0->videoSource, p0[0]));
    EXPECT_FALSE(Holds(&renderer_.dynamicList, p0[1]));
    EXPECT_FALSE(Holds(&renderer_.dynamicList, p1));
    EXPECT_EQ(RuxAppRendererGetVideoMode(&renderer_, p1), 1u);

    // In a direct call (no router choosing), a new one is fixed.
    RuxAppRendererOnCallStarted(&renderer_, false);
    RuxRemoteSource* p2 = remotes_->Add(RUX_SOURCETYPE_VIDEO, kNot);
    Added(p2);
    EXPECT_EQ(RuxAppRendererGetVideoMode(&renderer_, p2), 3u);
    EXPECT_TRUE(Holds(&renderer_.fixedList, p2));
    EXPECT_EQ(Layout(), (std::vector<std::string>{"p0", "p2"}));
    RuxAppRendererOnCallStarted(&renderer_, true);

    // The participant's first camera goes: the other one listed takes its place; the record
    // leaves the lists (the window goes with the selection change that follows).
    remotes_->Unlist(p0[0]);
    Removed(p0[0]);
    EXPECT_TRUE(d0->hasVideoSource && RuxRemoteSourceEqual(&d0->videoSource, p0[1]));
    EXPECT_EQ(Data(p0[0]), nullptr);
    EXPECT_FALSE(Holds(&renderer_.dynamicList, p0[0]));
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "p0 removed from layout"), 1u);
    remotes_->Unlist(p0[1]);
    Removed(p0[1]);
    EXPECT_FALSE(d0->hasVideoSource);
    Removed(p2);
    EXPECT_EQ(RuxVector_RuxRemoteSourceSize(&renderer_.fixedList), 0u);
}

// A participant that comes back under the same URI (its program started again) keeps its place
// in the router's selection, and the roster's update brings its new camera before the old one
// goes: no selection change follows, so the new camera takes the old one's window at once.
TEST_F(AppRendererSourcesTest, ASelectedParticipantsNewCameraTakesTheWindowOfTheOneThatGoes)
{
    LogCapture log("debug");
    const std::vector<RuxRemoteSource*> p0 =
        remotes_->AddParticipant({RUX_SOURCETYPE_VIDEO, RUX_SOURCETYPE_VIDEO}, 0, true);
    remotes_->Unlist(p0[1]);
    Added(p0[0]);
    ASSERT_EQ(Layout(), (std::vector<std::string>{"p0"}));
    ASSERT_NE(Data(p0[0])->dynamicStream, nullptr);

    // The update: the new camera listed and added, then the old one unlisted and removed.
    RuxRemoteParticipantAddRemoteSource(RuxRemoteSourceGetParticipant(p0[1]), p0[1]);
    Added(p0[1]);
    EXPECT_FALSE(Holds(&renderer_.dynamicList, p0[1]));
    remotes_->Unlist(p0[0]);
    Removed(p0[0]);
    RuxAppParticipantData* d0 = remotes_->DataOf(p0[1]);
    EXPECT_TRUE(d0->hasVideoSource && RuxRemoteSourceEqual(&d0->videoSource, p0[1]));
    EXPECT_FALSE(Holds(&renderer_.dynamicList, p0[0]));
    ASSERT_NE(Data(p0[1]), nullptr);
    EXPECT_TRUE(Data(p0[1])->selected);
    EXPECT_TRUE(Holds(&renderer_.dynamicList, p0[1]));
    EXPECT_EQ(Layout(), (std::vector<std::string>{"p0"}));
    EXPECT_NE(Data(p0[1])->dynamicStream, nullptr);

    // Not selected, a participant's camera that takes over waits for the selection.
    RuxRemoteSource* p1[2] = {};
    {
        const std::vector<RuxRemoteSource*> both =
            remotes_->AddParticipant({RUX_SOURCETYPE_VIDEO, RUX_SOURCETYPE_VIDEO}, kNot, true);
        p1[0] = both[0];
        p1[1] = both[1];
    }
    Added(p1[0]);
    Added(p1[1]);
    remotes_->Unlist(p1[0]);
    Removed(p1[0]);
    EXPECT_FALSE(Data(p1[1])->selected);
    EXPECT_FALSE(Holds(&renderer_.dynamicList, p1[1]));
    EXPECT_EQ(Layout(), (std::vector<std::string>{"p0"}));
}

TEST_F(AppRendererSourcesTest, SharesAreDockedAsTheApplicationDecides)
{
    LogCapture log("debug");
    static int32_t answer = -1;
    static std::vector<RuxRemoteSource*> told;
    told.clear();
    RuxRemoteSource* a = remotes_->Add(RUX_SOURCETYPE_APPLICATION, kNot);
    // Without onShareAdded a share of another participant is docked with a stream of its own.
    const size_t asked = log.CountContaining(RUX_LOG_INFO, "Requesting selected N");
    Added(a);
    EXPECT_EQ(RuxAppRendererGetVideoMode(&renderer_, a), 1u);
    EXPECT_TRUE(RuxAppRendererHasDockedShare(&renderer_));
    EXPECT_TRUE(Holds(&renderer_.dynamicList, a));
    ASSERT_NE(Data(a)->layoutStream, nullptr);
    EXPECT_EQ(Data(a)->streamWidth, 360u);
    EXPECT_EQ(Data(a)->streamHeight, 180u);
    EXPECT_EQ(Data(a)->layoutWindow, 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Requesting selected N"), asked + 1);

    // The application's answer decides: 0 leaves it out, 2 pins it.
    RuxAppRendererSetShareAddedCallback(
        &renderer_, [](RuxAppRenderer*, RuxRemoteSource*, void*) { return answer; });
    RuxAppRendererSetShareRemovedCallback(&renderer_, [](RuxAppRenderer*, RuxRemoteSource* source,
                                                         void*) { told.push_back(source); });
    answer = 0;
    RuxRemoteSource* b = remotes_->Add(RUX_SOURCETYPE_APPLICATION, kNot);
    Added(b);
    EXPECT_EQ(RuxAppRendererGetVideoMode(&renderer_, b), 0u);
    EXPECT_EQ(Data(b)->layoutStream, nullptr);
    answer = 2;
    RuxRemoteSource* c = remotes_->Add(RUX_SOURCETYPE_APPLICATION, kNot);
    Added(c);
    EXPECT_EQ(RuxAppRendererGetVideoMode(&renderer_, c), 2u);
    EXPECT_TRUE(Holds(&renderer_.pinnedList, c));
    EXPECT_EQ(Layout(), (std::vector<std::string>{"p2", "p0"}));

    // Removing the docked share tells the application and asks the router for a new count.
    const size_t before = log.CountContaining(RUX_LOG_INFO, "Requesting selected N");
    Removed(a);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(RuxRemoteSourceEqual(told[0], a));
    EXPECT_FALSE(RuxAppRendererHasDockedShare(&renderer_));
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Requesting selected N"), before + 1);
    EXPECT_EQ(Layout(), (std::vector<std::string>{"p2"}));
}

TEST_F(AppRendererSourcesTest, VideoModesPlaceTheSourceAndOffStopsIt)
{
    LogCapture log("debug");
    RuxRemoteSource* sel = remotes_->Add(RUX_SOURCETYPE_VIDEO, 0);
    RuxRemoteSource* other = remotes_->Add(RUX_SOURCETYPE_VIDEO, 1);
    RuxRemoteSource* x = remotes_->Add(RUX_SOURCETYPE_VIDEO, kNot);
    Added(sel);
    Added(other);
    Added(x);
    EXPECT_EQ(Layout(), (std::vector<std::string>{"p0", "p1"}));
    Requests();

    struct Row
    {
        uint32_t mode;
        std::vector<std::string> layout;
    };
    // Pinned first, fixed after the router's selection.
    for (const Row& row : {Row{2, {"p2", "p0", "p1"}}, Row{3, {"p0", "p1", "p2"}}})
    {
        SCOPED_TRACE(row.mode);
        EXPECT_EQ(RuxAppRendererSetVideoMode(&renderer_, x, row.mode), nullptr);
        EXPECT_EQ(RuxAppRendererGetVideoMode(&renderer_, x), row.mode);
        EXPECT_EQ(Layout(), row.layout);
        EXPECT_EQ(Data(x)->dynamicWindow, RUX_APP_RENDERER_NO_WINDOW);
    }
    // The same mode again runs nothing.
    const size_t updates = log.Count(RUX_LOG_DEBUG, "Calling Renderer update");
    RuxAppRendererSetVideoMode(&renderer_, x, 3);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Calling Renderer update"), updates);

    // Off: the selected source's streams go, it is stopped at the router and leaves the layout
    // although the router still selects its participant.
    ASSERT_NE(Data(sel)->dynamicStream, nullptr);
    Requests();
    RuxAppRendererSetVideoMode(&renderer_, sel, 0);
    EXPECT_EQ(Data(sel)->dynamicStream, nullptr);
    EXPECT_EQ(Data(sel)->layoutStream, nullptr);
    const std::vector<SourceRequest> off = Requests();
    ASSERT_FALSE(off.empty());
    EXPECT_EQ(off[0].source, sel->impl);
    EXPECT_FALSE(off[0].show);
    EXPECT_EQ(Layout(), (std::vector<std::string>{"p1", "p2"}));
    // Back to the selection: shown again through a window of the selection.
    RuxAppRendererSetVideoMode(&renderer_, sel, 1);
    EXPECT_EQ(Layout(), (std::vector<std::string>{"p0", "p1", "p2"}));
    EXPECT_NE(Data(sel)->dynamicStream, nullptr);

    // Floating: the fixed source and the router-selected one leave the layout and their lists,
    // keep no stream, and a new selection does not bring the selected one back.
    for (RuxRemoteSource* source : {x, sel})
    {
        auto* f =
            static_cast<RuxFloatingWindow*>(RuxAppRendererSetVideoMode(&renderer_, source, 4));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(Data(source)->floatingWindow, f);
        EXPECT_EQ(RuxAppRendererGetVideoMode(&renderer_, source), 4u);
        EXPECT_EQ(
            static_cast<RuxFloatingWindow*>(RuxAppRendererSetVideoMode(&renderer_, source, 4)),
            nullptr);
        EXPECT_EQ(Data(source)->floatingWindow, f);
        EXPECT_EQ(Data(source)->layoutStream, nullptr);
        EXPECT_EQ(Data(source)->dynamicStream, nullptr);
        EXPECT_EQ(Data(source)->dynamicWindow, RUX_APP_RENDERER_NO_WINDOW);
    }
    EXPECT_FALSE(Holds(&renderer_.fixedList, x));
    EXPECT_FALSE(Holds(&renderer_.dynamicList, sel));
    EXPECT_EQ(Layout(), (std::vector<std::string>{"p1"}));
    RuxRemoteParticipant* selParticipant = RuxRemoteSourceGetParticipant(sel);
    RuxClientConferenceSelectionEntry entry = {selParticipant};
    const uint32_t fromSelected = 0;
    const uint32_t toNot = kNot;
    RuxAppRendererSelectionChanged_(&renderer_, &entry, &fromSelected, &toNot, 1, 2);
    RuxAppRendererSelectionChanged_(&renderer_, &entry, &toNot, &fromSelected, 1, 2);
    EXPECT_FALSE(Holds(&renderer_.dynamicList, sel));
    EXPECT_EQ(Layout(), (std::vector<std::string>{"p1"}));
    // Docked again: the window goes, each source returns to its mode's place.
    EXPECT_EQ(RuxAppRendererSetVideoMode(&renderer_, sel, 1), nullptr);
    EXPECT_EQ(RuxAppRendererSetVideoMode(&renderer_, x, 3), nullptr);
    EXPECT_EQ(Data(sel)->floatingWindow, nullptr);
    EXPECT_EQ(Data(x)->floatingWindow, nullptr);
    EXPECT_EQ(Layout(), (std::vector<std::string>{"p0", "p1", "p2"}));
    EXPECT_NE(Data(sel)->dynamicStream, nullptr);
    // Modes beyond 4 are refused; a source without a video record has mode 0.
    EXPECT_EQ(RuxAppRendererSetVideoMode(&renderer_, x, 5), nullptr);
    EXPECT_EQ(RuxAppRendererGetVideoMode(&renderer_, x), 3u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Video mode 5 is not supported"), 1u);
    // An audio source's user data is its player, never read as a video record.
    RuxRemoteSource* audio = remotes_->Add(RUX_SOURCETYPE_AUDIO, kNot);
    uint8_t player[8] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
    RuxRemoteSourceSetUserData(audio, player);
    EXPECT_EQ(RuxAppRendererGetVideoMode(&renderer_, audio), 0u);
    EXPECT_EQ(RuxAppRendererSetVideoMode(&renderer_, audio, 2), nullptr);
    EXPECT_EQ(RuxVector_RuxRemoteSourceSize(&renderer_.pinnedList), 0u);
    EXPECT_EQ(player[0], 0xA5);
    RuxRemoteSourceSetUserData(audio, nullptr);
}

// Sources drawn through their own streams ask for their own size: a share half as large again,
// a video half as large; one without a window, or while the video is hidden, is stopped.
TEST_F(AppRendererSourcesTest, DirectWindowsAskForTheirStreamSize)
{
    LogCapture log("debug");
    RuxRemoteSource* share = remotes_->Add(RUX_SOURCETYPE_APPLICATION, kNot);
    RuxRemoteSource* fixed = remotes_->Add(RUX_SOURCETYPE_VIDEO, kNot);
    Added(share);
    Added(fixed);
    RuxAppRendererSetVideoMode(&renderer_, fixed, 3);
    ASSERT_EQ(Layout(), (std::vector<std::string>{"p0", "p1"}));
    // The fixed source's window brings a stream of its own, tiled but sized on its own.
    RuxConferenceSceneStream* stream = Data(fixed)->layoutStream;
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(Data(fixed)->dynamicStream, nullptr);
    EXPECT_EQ(Data(fixed)->layoutWindow, 1u);
    EXPECT_TRUE(RuxConferenceSceneStreamIsShown(stream));
    EXPECT_FALSE(RuxConferenceSceneStreamKeepsParameters(stream));
    Requests();
    // The scene's own frame: both get tiles, no slot of the router's selection is used, and each
    // is asked for by its tile's size.
    Frame();
    {
        RuxMutexGuard lock(&renderer_.windowsLock);
        EXPECT_EQ(renderer_.numWindows, 0u);
    }
    const auto tileWidth = [&](RuxConferenceSceneStream* s)
    {
        const int32_t tile = RuxAppRendererSceneStreamGetTileIndex(s);
        EXPECT_GE(tile, 0);
        const RuxSceneVideo& v = renderer_.sceneImpl.tiles.at(size_t(tile))->video;
        return uint32_t(v.x1 - v.x0);
    };
    const uint32_t shareTile = tileWidth(Data(share)->layoutStream);
    const uint32_t fixedTile = tileWidth(stream);
    EXPECT_EQ(Data(fixed)->streamWidth, fixedTile);
    std::vector<SourceRequest> framed = Requests();
    const auto askedFor = [&](RuxRemoteSource* source, uint32_t width)
    {
        return std::any_of(framed.begin(), framed.end(),
                           [&](const SourceRequest& q)
                           { return q.source == source->impl && q.show && q.width == width; });
    };
    EXPECT_TRUE(askedFor(share, shareTile * 3 / 2)) << shareTile;
    EXPECT_TRUE(askedFor(fixed, fixedTile / 2)) << fixedTile;
    // The scene reports both streams at 640 x 360.
    RuxConferenceSceneStreamChange changes[2];
    const RuxConferenceSceneStreamParameters size = {640, 360, 30};
    RuxConferenceSceneStreamChangeConstruct(&changes[0], Data(share)->layoutStream, 1, &size);
    RuxConferenceSceneStreamChange* second = &changes[1];
    RuxConferenceSceneStreamChangeConstruct(second, stream, 1, &size);
    RuxAppRendererTakeStreamSizes_(changes, 2);
    EXPECT_EQ(Data(fixed)->streamWidth, 640u);
    RuxAppRendererRequestVideo(&renderer_);
    std::vector<SourceRequest> got = Requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].show && got[0].withParameters);
    EXPECT_EQ(got[0].source, share->impl);
    EXPECT_EQ(got[0].width, 960u);
    EXPECT_EQ(got[0].height, 540u);
    EXPECT_EQ(got[1].source, fixed->impl);
    EXPECT_EQ(got[1].width, 320u);
    EXPECT_EQ(got[1].height, 180u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "app on: p0 (960 x 540)"), 1u);

    // State 0 clears the size: nothing is asked for that stream.
    RuxConferenceSceneStreamChangeConstruct(second, stream, 0, nullptr);
    RuxAppRendererTakeStreamSizes_(second, 1);
    EXPECT_EQ(Data(fixed)->streamWidth, 0u);
    RuxAppRendererRequestVideo(&renderer_);
    got = Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].source, share->impl);

    // Without a window, or with the video hidden, the sources are stopped at the router.
    {
        RuxMutexGuard lock(&renderer_.sourcesLock);
        Data(fixed)->layoutWindow = RUX_APP_RENDERER_NO_WINDOW;
    }
    RuxAppRendererRequestVideo(&renderer_);
    got = Requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].show);
    EXPECT_FALSE(got[1].show);
    EXPECT_EQ(got[1].source, fixed->impl);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "video off: p1"), 1u);
    renderer_.mainWindowWidth = 0;
    RuxAppRendererRequestVideo(&renderer_);
    got = Requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[0].show);
    EXPECT_FALSE(got[1].show);
    renderer_.mainWindowWidth = 1280;
}

// A layout change that stops a source while its pictures arrive. The update run for the scene's
// report stops the source, which destroys its decoder, and that destruction waits for the picture
// the decoder's thread is handing over to the source's tile; the hand-over takes sceneLock. The
// stand-in decoder here hands one picture over from a thread of its own and waits for it, as the
// decoder's stop waits for its decode tasks; a wait that never ends is reported after a minute.
TEST_F(AppRendererSourcesTest, StoppingASourceWhileItsPicturesArriveEnds)
{
    RuxRemoteSource* share = remotes_->Add(RUX_SOURCETYPE_APPLICATION, kNot);
    RuxRemoteSource* fixed = remotes_->Add(RUX_SOURCETYPE_VIDEO, kNot);
    Added(share);
    Added(fixed);
    RuxAppRendererSetVideoMode(&renderer_, fixed, 3);
    RuxConferenceSceneStream* stream = Data(fixed)->layoutStream;
    ASSERT_NE(stream, nullptr);
    Frame();
    ASSERT_GE(RuxAppRendererSceneStreamGetTileIndex(stream), 0);
    // The share leaves, so the fixed source's tile grows; the fixed source has lost its window,
    // so the update for the next frame's report stops it.
    Removed(share);
    {
        RuxMutexGuard lock(&renderer_.sourcesLock);
        Data(fixed)->layoutWindow = RUX_APP_RENDERER_NO_WINDOW;
    }
    Requests();

    RuxYuv420Image image;
    ASSERT_NE(nullptr, RuxYuv420ImageConstruct(&image, 64, 36, RuxAllocatorGetDefault(),
                                               RuxAllocatorGetDefault()));
    RuxVideoFrame video;
    ASSERT_NE(nullptr,
              RuxVideoFrameConstruct(&video, &image, 1, 1, 0, 0, RuxAllocatorGetDefault()));
    std::mutex mutex;
    std::condition_variable changed;
    bool handedOver = false;
    bool hung = false;
    std::thread decodeThread;
    {
        std::lock_guard<std::mutex> lock(g_requestMutex);
        g_onHide = [&](RuxRemoteSourceImpl* source)
        {
            if (source != fixed->impl || decodeThread.joinable())
                return;
            decodeThread = std::thread(
                [&]
                {
                    RuxConferenceSceneStreamAddFrame(stream, &video);
                    std::lock_guard<std::mutex> done(mutex);
                    handedOver = true;
                    changed.notify_all();
                });
            std::unique_lock<std::mutex> wait(mutex);
            hung = !changed.wait_for(wait, std::chrono::minutes(1), [&] { return handedOver; });
        };
    }
    Frame();
    {
        std::lock_guard<std::mutex> lock(g_requestMutex);
        g_onHide = nullptr;
    }
    // The source was stopped by this frame's update, and its picture was taken before the stop
    // went on.
    ASSERT_TRUE(decodeThread.joinable());
    decodeThread.join();
    EXPECT_FALSE(hung);
    EXPECT_TRUE(handedOver);
    const std::vector<SourceRequest> got = Requests();
    EXPECT_TRUE(std::any_of(got.begin(), got.end(),
                            [&](const SourceRequest& q)
                            { return q.source == fixed->impl && !q.show; }));
    RuxVideoFrameDestruct(&video);
    RuxYuv420ImageDestruct(&image);
}

// (Players need a bound participant: the direct-call tests of the speaker suite see them.)
TEST_F(AppRendererSourcesTest, AudioSourcesAreAskedForUnlessTheUserChooses)
{
    // A direct call: each audio source is asked for.
    RuxAppRendererOnCallStarted(&renderer_, false);
    RuxRemoteSource* audio = remotes_->Add(RUX_SOURCETYPE_AUDIO, kNot);
    Added(audio);
    std::vector<SourceRequest> got = Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].show);
    EXPECT_FALSE(got[0].withParameters);
    EXPECT_EQ(got[0].source, audio->impl);
    Removed(audio);
    // In a conference, audio is not asked for by itself.
    RuxAppRendererOnCallStarted(&renderer_, true);
    RuxRemoteSource* second = remotes_->Add(RUX_SOURCETYPE_AUDIO, kNot);
    Added(second);
    EXPECT_TRUE(Requests().empty());
}

// Sources of this endpoint itself, as the conference lists them: its audio is neither played
// nor asked for, its share is docked only when the application answers a mode for it.
TEST_F(AppRendererSourcesTest, SourcesOfThisEndpoint)
{
    RuxAppParticipant* self = nullptr;
    ASSERT_NE(nullptr, RuxAppParticipantConstruct(&self, "Self", "127.0.0.1", 0, "127.0.0.1",
                                                  nullptr, nullptr));
    RuxLocalParticipant* lp = RuxAppParticipantGetLocalParticipant(&self);
    const std::vector<RuxRemoteSource*> mine = remotes_->AddParticipant(
        {RUX_SOURCETYPE_AUDIO, RUX_SOURCETYPE_APPLICATION, RUX_SOURCETYPE_APPLICATION}, kNot, false,
        lp);
    ASSERT_TRUE(RuxRemoteParticipantIsSelf(RuxRemoteSourceGetParticipant(mine[0])));
    Added(mine[0]);
    EXPECT_EQ(RuxRemoteSourceGetUserData(mine[0]), nullptr);
    EXPECT_TRUE(Requests().empty());
    Added(mine[1]);
    EXPECT_EQ(RuxAppRendererGetVideoMode(&renderer_, mine[1]), 0u);
    EXPECT_FALSE(RuxAppRendererHasDockedShare(&renderer_));
    RuxAppRendererSetShareAddedCallback(&renderer_,
                                        [](RuxAppRenderer*, RuxRemoteSource*, void*) { return 1; });
    Added(mine[2]);
    EXPECT_EQ(RuxAppRendererGetVideoMode(&renderer_, mine[2]), 1u);
    EXPECT_TRUE(RuxAppRendererHasDockedShare(&renderer_));
    for (RuxRemoteSource* source : mine) Removed(source);
    remotes_->Clear();
    RuxAppParticipantDestruct(&self);
}

// The probe raises the average by one stream's worth while the bandwidth limit holds the streams
// below what the user and the CPU allow and exactly one more participant than windows is there.
TEST_F(AppRendererSourcesTest, BandwidthProbe)
{
    struct Row
    {
        const char* name;
        uint32_t userMaxBandwidth;
        uint32_t remoteParticipants;
        uint32_t limitOffset;  // added to the decode limit in force
        uint32_t expectedAverage;
    };
    const Row rows[] = {
        {"probes", 100000000, 3, 0, 358750},
        {"user bandwidth too low", 358749, 3, 0, 5000000},
        {"participants not one more", 100000000, 4, 0, 5000000},
        {"bandwidth limit not in force", 100000000, 3, 1, 5000000},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        LogCapture log("debug");
        renderer_.audioReceiveBitRate = 64000;
        renderer_.bandwidthDecodeRate = 2000000 + 640000;
        renderer_.decodeRateLimit = 2000000 + row.limitOffset;
        renderer_.maxDecodeStreams = 1;
        renderer_.userMaxParticipants = 16;
        renderer_.userMaxReceiveBandwidth = row.userMaxBandwidth;
        renderer_.avgReceiveBandwidth = 5000000;
        renderer_.numRequested = 1;
        RuxAppRendererProbeBandwidth_(&renderer_, row.remoteParticipants);
        EXPECT_EQ(renderer_.avgReceiveBandwidth, row.expectedAverage);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Bumping bandwidth average to 358750 BPS for probing"),
                  row.expectedAverage == 358750 ? 1u : 0u);
    }
}
// The scene's own render thread reporting sizes, router selection changes, the capture thread's
// preview frames and the application's setters all at once: run under ThreadSanitizer with
// deadlock detection (the tsan preset), and under AddressSanitizer in the test preset.
class AppRendererThreadsTest : public AppRendererSourcesTest
{
protected:
    void SetUp() override
    {
        width_ = 320;
        height_ = 180;
        renderMode_ = 0;
        AppRendererSourcesTest::SetUp();
    }
    void TearDown() override
    {
        {
            RuxMutexGuard lock(&renderer_.selectionLock);
            for (RuxRemoteParticipant& p : renderer_.selectedParticipants)
                if (p.impl)
                {
                    RuxRemoteParticipantDestruct(&p);
                    p.impl = nullptr;
                }
            renderer_.numSelected = 0;
        }
        AppRendererSourcesTest::TearDown();
    }
};

TEST_F(AppRendererThreadsTest, SelectionSceneCaptureAndSettersAtOnce)
{
    std::vector<RuxRemoteSource*> videos;
    std::vector<RuxRemoteParticipant*> people;
    for (uint32_t k = 0; k < 4; ++k)
    {
        videos.push_back(remotes_->Add(RUX_SOURCETYPE_VIDEO, kNot));
        people.push_back(RuxRemoteSourceGetParticipant(videos.back()));
        Added(videos.back());
    }
    RuxRemoteSource* share = remotes_->Add(RUX_SOURCETYPE_APPLICATION, kNot);
    Added(share);
    const RuxTestQuadrantColours grey = {
        {128, 128, 128, 128}, {128, 128, 128, 128}, {128, 128, 128, 128}};
    auto picture = RuxTestQuadrants(64, 36, grey);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> rounds{0};
    const uint32_t kRounds = 150;

    // The router: everyone selected in a rotating order, then one leaves and comes back.
    std::thread router(
        [&]
        {
            uint32_t positions[4] = {kNot, kNot, kNot, kNot};
            for (uint32_t i = 0; i < kRounds; ++i)
            {
                std::vector<RuxClientConferenceSelectionEntry> entries;
                std::vector<uint32_t> from;
                std::vector<uint32_t> to;
                for (uint32_t k = 0; k < 4; ++k)
                {
                    const uint32_t next = (k + i) % 5 == 4 ? kNot : (k + i) % 5;
                    entries.push_back({people[k]});
                    from.push_back(positions[k]);
                    to.push_back(next);
                    positions[k] = next;
                }
                RuxAppRendererSelectionChanged_(&renderer_, entries.data(), from.data(), to.data(),
                                                4, 3);
                rounds += 1;
            }
        });
    std::thread capture(
        [&]
        {
            while (!stop) RuxAppRendererRenderPreviewFrame(&renderer_, &picture->frame);
        });
    std::thread settings(
        [&]
        {
            for (uint32_t i = 0; i < kRounds; ++i)
            {
                RuxAppRendererSetPreviewMode(&renderer_, i % 4);
                RuxAppRendererEnablePreview(&renderer_, i % 3 != 0, nullptr);
                RuxAppRendererSetVideoMode(&renderer_, share, 1 + i % 4);
                RuxAppRendererSetVideoMode(&renderer_, videos[i % 4], i % 2 == 0 ? 3 : 1);
                RuxAppRendererEnableSafeMode_(&renderer_, i % 2 == 0);
                RuxAppRendererSetNumPreferredParticipants(&renderer_, i % 5 == 0 ? -1 : 1);
                RuxAppRendererSetMaxParticipants(&renderer_, 2 + i % 3);
            }
        });
    router.join();
    settings.join();
    stop = true;
    capture.join();
    EXPECT_EQ(rounds, kRounds);

    // Whatever the order, one more cycle leaves the lists consistent with the records.
    RuxAppRendererUpdate(&renderer_, 0xFF);
    RuxMutexGuard lock(&renderer_.sourcesLock);
    uint32_t docked = 0;
    for (size_t i = 0; i < RuxVector_RuxRemoteSourceSize(&renderer_.dynamicList); ++i)
        if (RuxRemoteSourceGetType(RuxVector_RuxRemoteSourceAt(&renderer_.dynamicList, i)) ==
            RUX_SOURCETYPE_APPLICATION)
            ++docked;
    EXPECT_EQ(renderer_.numDockedShares, docked);
    EXPECT_EQ(RuxVector_RuxRemoteSourceSize(&renderer_.layoutList),
              RuxVector_RuxRemoteSourceSize(&renderer_.pinnedList) +
                  RuxVector_RuxRemoteSourceSize(&renderer_.dynamicList) +
                  RuxVector_RuxRemoteSourceSize(&renderer_.fixedList));
}
}  // namespace
