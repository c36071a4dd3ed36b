// B in a conference for real: B's renderer bound to B's framework participant, which joins the
// client tests' CMCP focus (its own SCIP stack on 127.0.0.1, TCP) with the router stand-in behind
// it; both run on the framework's loop. The focus names p, q and r (a video and an audio source
// each) and selects q and r; nobody sends media. What the focus hears (the show-selected
// parameters per slot, show and stop requests for single sources) is the result checked. The
// conference is built once for the suite; the scene runs no thread of its own (the test draws its
// frames, which report the slot sizes).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef RUX_APPFRAMEWORK_NO_OPENH264
TEST(AppRendererConferenceTest, NeedsLibopenh264)
{
    FAIL() << "libopenh264-dev codes the router stand-in's video";
}
#else
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "RuxAppFramework.h"
#include "RuxAppRenderer.h"
#include "RuxAppRendererInternal.h"
#include "RuxClientConferenceRig.h"
#include "RuxMallocAllocator.h"
#include "RuxRemoteParticipant.h"
#include "RuxResourceMonitorTesting.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"
#include "RuxUiTesting.h"

namespace
{
// The remote participants the renderer reported, by name.
std::mutex g_conferencePeopleMutex;
std::map<std::string, RuxRemoteParticipant> g_conferencePeople;

void NoteConferenceParticipant(RuxAppRenderer*, RuxRemoteParticipant* participant, void*)
{
    const char* name = RuxRemoteParticipantGetName(participant);
    std::lock_guard<std::mutex> lock(g_conferencePeopleMutex);
    if (!name || g_conferencePeople.count(name))
        return;
    RuxRemoteParticipantConstructCopy(&g_conferencePeople[name], participant);
}

class AppRendererConferenceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        RuxTestMonitorConstruct(&monitor_, 4, &frequency_);
        renderer_ = new RuxAppRenderer;
        const RuxAppRenderer2dLayoutOptions options = {16, 9, 30, 0, true, true, false};
        ASSERT_TRUE(RuxAppRendererConstruct(renderer_, 1280, 720, 2, &options, 16, -1, &monitor_,
                                            nullptr, nullptr, nullptr, nullptr, 0,
                                            RuxMallocAllocatorGetDefault()));
        built_ = true;
        // The window's size reaches the scene with the window system's resize event; the test
        // does not wait for it.
        RuxConferenceSceneSetSize(renderer_->scene, 1280, 720, true);
        RuxAppRendererSetParticipantAddedCallback(renderer_, NoteConferenceParticipant);
        ASSERT_NE(nullptr, RuxAppParticipantConstruct(&bob_, "Bob", "127.0.0.1", RuxTestFreePort(),
                                                      "127.0.0.1", nullptr, nullptr));
        ASSERT_TRUE(RuxAppRendererSetParticipant(renderer_, &bob_));

        RuxTimerManager* timers =
            RuxSocketTimerLoopGetTimerManager(RuxAppFrameworkGetSocketTimerLoop());
        rig_ = new cltest::ConferenceRig(timers, RuxAppFrameworkGetTcpTransport(), "TCP",
                                         RuxAppFrameworkGetUdpTransport(), 176, 144, false);
        ASSERT_TRUE(rig_->ok());
        rig_->focus->parties = {{"p", "scip:p@127.0.0.1", 101, 102},
                                {"q", "scip:q@127.0.0.1", 201, 202},
                                {"r", "scip:r@127.0.0.1", 301, 302}};
        rig_->focus->selected = {"scip:q@127.0.0.1", "scip:r@127.0.0.1"};
        rig_->focus->selfUri = "scip:Bob@127.0.0.1";

        RuxUri uri;
        RuxUriConstructCStr(&uri, rig_->Uri().c_str(), RuxAllocatorGetDefault());
        ASSERT_TRUE(RuxAppParticipantJoin(&bob_, &uri));
        RuxUriDestruct(&uri);
        // Joined, the three participants' video sources carry their records and the router's
        // selection has reached the renderer.
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                for (const char* name : {"p", "q", "r"})
                {
                    RuxRemoteSource video = {};
                    if (!Video(name, &video))
                        return false;
                    bool ready = false;
                    {
                        // The renderer attaches its record under sourcesLock.
                        RuxMutexGuard lock(&renderer_->sourcesLock);
                        ready = RuxRemoteSourceGetUserData(&video) != nullptr;
                    }
                    RuxRemoteSourceDestruct(&video);
                    if (!ready)
                        return false;
                }
                return NumSelected() == 2;
            },
            10000))
            << ::testing::PrintToString(rig_->focus->Events());
    }
    static void TearDownTestSuite()
    {
        if (bob_)
        {
            RuxAppParticipantLeave(&bob_);
            RuxTestWaitFor([] { return rig_ && rig_->focus->Has("session:ended"); }, 3000);
        }
        // The renderer's lists hold remote sources of the participant's conference: it goes
        // first.
        if (built_)
        {
            RuxAppRendererClearParticipant(renderer_);
            RuxAppRendererDestruct(renderer_);
        }
        built_ = false;
        {
            std::lock_guard<std::mutex> lock(g_conferencePeopleMutex);
            for (auto& [name, participant] : g_conferencePeople)
                RuxRemoteParticipantDestruct(&participant);
            g_conferencePeople.clear();
        }
        if (bob_)
            RuxAppParticipantDestruct(&bob_);
        bob_ = nullptr;
        delete renderer_;
        renderer_ = nullptr;
        delete rig_;
        rig_ = nullptr;
        RuxAppFrameworkUninitialize();
    }

    // A copy of the named participant's video source in out; false while it has none.
    static bool Video(const char* name, RuxRemoteSource* out)
    {
        std::lock_guard<std::mutex> lock(g_conferencePeopleMutex);
        auto found = g_conferencePeople.find(name);
        if (found == g_conferencePeople.end())
            return false;
        RuxVector_RuxRemoteSource sources;
        RuxVector_RuxRemoteSourceConstructDefault(&sources, RuxAllocatorGetDefault());
        RuxRemoteParticipantGetRemoteSources(&found->second, &sources);
        bool got = false;
        for (size_t i = 0; !got && i < RuxVector_RuxRemoteSourceSize(&sources); ++i)
        {
            RuxRemoteSource* source = RuxVector_RuxRemoteSourceAt(&sources, i);
            if (RuxRemoteSourceGetType(source) == RUX_SOURCETYPE_VIDEO)
            {
                RuxRemoteSourceConstructCopy(out, source);
                got = true;
            }
        }
        RuxVector_RuxRemoteSourceDestruct(&sources);
        return got;
    }
    // One frame of the scene: its slot reports run the update cycle, which sends the show
    // parameters when they changed.
    static void DrawFrame() { RuxAppRendererSceneOnFrame(nullptr, 0, &renderer_->sceneImpl); }
    static uint64_t NumSelected()
    {
        RuxMutexGuard lock(&renderer_->selectionLock);
        return renderer_->numSelected;
    }
    // The slots the renderer asks for, in window order (the dynamic windows are the selection's).
    static std::vector<cltest::Focus::Generation> Expected()
    {
        std::vector<cltest::Focus::Generation> slots;
        uint32_t first = 0, end = 0;
        {
            // The layout step sets the bounds under sourcesLock.
            RuxMutexGuard lock(&renderer_->sourcesLock);
            first = renderer_->firstDynamicWindow;
            end = renderer_->endDynamicWindow;
        }
        RuxMutexGuard lock(&renderer_->windowsLock);
        for (uint32_t j = first; j < end; ++j)
            slots.push_back(
                {j - first, true, RuxShowParametersGetWindowWidth(&renderer_->windowShowParams[j]),
                 RuxShowParametersGetWindowHeight(&renderer_->windowShowParams[j]), 30});
        return slots;
    }
    static std::vector<cltest::Focus::Generation> HeardOn()
    {
        std::vector<cltest::Focus::Generation> on;
        for (const cltest::Focus::Generation& g : rig_->focus->LastGenerations())
            if (g.on)
                on.push_back(g);
        return on;
    }
    static bool Same(const std::vector<cltest::Focus::Generation>& a,
                     const std::vector<cltest::Focus::Generation>& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].id != b[i].id || a[i].width != b[i].width || a[i].height != b[i].height ||
                a[i].fps != b[i].fps)
                return false;
        return true;
    }
    static std::string Print(const std::vector<cltest::Focus::Generation>& list)
    {
        std::string out;
        for (const cltest::Focus::Generation& g : list)
            out += std::to_string(g.id) + (g.on ? "=on:" : "=off:") + std::to_string(g.width) +
                   "x" + std::to_string(g.height) + "@" + std::to_string(g.fps) + " ";
        return out;
    }
    // Draws frames until the focus heard the slots the renderer asks for with count windows.
    static bool FocusHearsTheSlots(uint32_t count, uint32_t fps = 30)
    {
        return RuxTestWaitFor(
            [&]
            {
                DrawFrame();
                std::vector<cltest::Focus::Generation> want = Expected();
                for (cltest::Focus::Generation& g : want) g.fps = fps;
                return want.size() == count && Same(HeardOn(), want);
            },
            5000);
    }

    static inline unsigned frequency_ = 2500;
    static inline RuxResourceMonitor monitor_;
    static inline RuxAppRenderer* renderer_ = nullptr;
    static inline bool built_ = false;
    static inline RuxAppParticipant* bob_ = nullptr;
    static inline cltest::ConferenceRig* rig_ = nullptr;
};

// The router's two selected participants get the two dynamic windows: each slot's size reaches the
// focus as that generation's show parameters. A user maximum of 1 asks the router for one, and
// the focus then hears one slot; back to 16, two again.
TEST_F(AppRendererConferenceTest, TheFocusHearsEachSlotAndTheSelectedCount)
{
    // Each selected source once, whichever of the selection and the source came first.
    {
        RuxMutexGuard lock(&renderer_->sourcesLock);
        EXPECT_EQ(RuxVector_RuxRemoteSourceSize(&renderer_->dynamicList), 2u);
    }
    ASSERT_TRUE(FocusHearsTheSlots(2))
        << "heard " << Print(rig_->focus->LastGenerations()) << " asked " << Print(Expected());
    for (const cltest::Focus::Generation& g : HeardOn())
    {
        EXPECT_GT(g.width, 0u);
        EXPECT_GT(g.height, 0u);
        EXPECT_LE(g.width, 1280u);
    }

    RuxAppRendererSetMaxParticipants(renderer_, 1);
    EXPECT_TRUE(RuxTestWaitFor([] { return NumSelected() == 1; }, 5000));
    EXPECT_TRUE(FocusHearsTheSlots(1))
        << "heard " << Print(rig_->focus->LastGenerations()) << " asked " << Print(Expected());
    RuxAppRendererSetMaxParticipants(renderer_, 16);
    EXPECT_TRUE(RuxTestWaitFor([] { return NumSelected() == 2; }, 5000));
    EXPECT_TRUE(FocusHearsTheSlots(2))
        << "heard " << Print(rig_->focus->LastGenerations()) << " asked " << Print(Expected());
}

// p is not selected: fixed (mode 3) it comes after the selection's windows, off (mode 0) it is
// stopped at the router, and floating (mode 4) its window's size is asked for; closing the window
// docks it again. The selection's slots are untouched throughout.
TEST_F(AppRendererConferenceTest, ASourceOutsideTheSelectionIsStoppedAndFloatsOnItsOwn)
{
    ASSERT_TRUE(FocusHearsTheSlots(2));
    RuxRemoteSource p = {};
    ASSERT_TRUE(Video("p", &p));
    const auto count = [](const std::string& e)
    {
        const cltest::FocusLog events = rig_->focus->Events();
        return size_t(std::count(events.begin(), events.end(), e));
    };
    const auto layout = []
    {
        std::vector<std::string> names;
        RuxMutexGuard lock(&renderer_->sourcesLock);
        for (size_t i = 0; i < RuxVector_RuxRemoteSourceSize(&renderer_->layoutList); ++i)
            names.push_back(RuxRemoteParticipantGetName(RuxRemoteSourceGetParticipant(
                RuxVector_RuxRemoteSourceAt(&renderer_->layoutList, i))));
        return names;
    };
    RuxAppRendererSetVideoMode(renderer_, &p, 3);
    EXPECT_EQ(layout(), (std::vector<std::string>{"q", "r", "p"}));
    const size_t stopped = count("off:101");
    RuxAppRendererSetVideoMode(renderer_, &p, 0);
    EXPECT_TRUE(RuxTestWaitFor([&] { return count("off:101") > stopped; }, 5000))
        << ::testing::PrintToString(rig_->focus->Events());
    EXPECT_EQ(layout(), (std::vector<std::string>{"q", "r"}));
    EXPECT_TRUE(FocusHearsTheSlots(2));

    auto* f = static_cast<RuxFloatingWindow*>(RuxAppRendererSetVideoMode(renderer_, &p, 4));
    ASSERT_NE(f, nullptr);
    RuxWindowId id;
    RuxWindowGetId(&f->window, &id);
    ASSERT_TRUE(RuxTestXdotoolResize(static_cast<unsigned long>(id.value), 800, 450));
    EXPECT_TRUE(RuxTestWaitFor([&] { return count("show:101:800x450") == 1; }, 5000))
        << ::testing::PrintToString(rig_->focus->Events());
    EXPECT_EQ(layout(), (std::vector<std::string>{"q", "r"}));
    // The window manager's close docks p in mode 1 through the video-mode setter.
    {
        RuxTestXConnection x;
        ASSERT_NE(x.get(), nullptr);
        x.SendDeleteWindow(static_cast<unsigned long>(id.value));
        XFlush(x.get());
    }
    EXPECT_TRUE(RuxTestWaitFor([&] { return RuxAppRendererGetVideoMode(renderer_, &p) == 1; }));
    EXPECT_TRUE(RuxTestWaitFor([] { return !RuxAppRendererIsShareFloating(renderer_); }));
    EXPECT_TRUE(FocusHearsTheSlots(2))
        << "heard " << Print(rig_->focus->LastGenerations()) << " asked " << Print(Expected());
    RuxRemoteSourceDestruct(&p);
}

// The CPU ladder's cuts reach the router: on a quad-core machine at 95 % the second full check
// cuts the windows to 15 fps (step 3), and the focus hears the selection's slots at 15 fps; low
// readings take the ladder back and the focus hears 30 fps again.
TEST_F(AppRendererConferenceTest, TheFocusReceivesTheCpuCuts)
{
    ASSERT_TRUE(FocusHearsTheSlots(2));
    renderer_->numProcessors = 4;
    renderer_->cpuScore = 20000;
    const RuxAppRendererCpuResourceConfiguration defaults = {85, 90, 10000, 5, 2};
    ASSERT_EQ(RuxAppRendererSetCpuResourceManagerConfiguration(renderer_, &defaults), 90u);
    RuxTime now = RuxTimeGetCurrentMonotonicTime();
    const auto check = [&](uint32_t utilization)
    {
        RuxAppRendererSetCpuUtilization(renderer_, utilization);
        now += RuxTimeFromSeconds(5);
        // A check waits while another thread runs an update cycle (the conference's events).
        EXPECT_TRUE(RuxTestWaitFor(
            [&] { return RuxAppRendererFullResourceCheck_(renderer_, now, 64000); }));
    };
    check(95);  // counts only
    check(95);  // nothing above 30 fps: step 3 cuts to 15
    EXPECT_EQ(renderer_->ladderStep, 3u);
    EXPECT_TRUE(RuxTestWaitFor(
        []
        {
            return Same(HeardOn(),
                        []
                        {
                            auto want = Expected();
                            for (auto& g : want) g.fps = 15;
                            return want;
                        }());
        },
        5000))
        << "heard " << Print(rig_->focus->LastGenerations());
    for (int i = 0; i < 40 && renderer_->ladderStep != 1; ++i) check(10);
    EXPECT_EQ(renderer_->ladderStep, 1u);
    EXPECT_TRUE(FocusHearsTheSlots(2, 30)) << "heard " << Print(rig_->focus->LastGenerations());
}
}  // namespace
#endif
