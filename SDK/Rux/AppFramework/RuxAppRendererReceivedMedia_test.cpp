/*
 * Drives a renderer with received video and audio frames, window events and layout changes, and
 * checks the state, log lines, threads and X windows that result. The first fixture builds a
 * renderer and one remote participant whose sources carry the data the receive path looks up; a
 * frame is then handed straight to RuxAppRendererOnReceivedMedia_ on the calling thread. The
 * second fixture drops the test clock so that real windows can run, and records window events
 * through global pointers guarded by a mutex. What happens on the windows' message loop is polled
 * for with a timeout, while direct calls are checked as soon as they return. Teardown undoes the
 * setup in a fixed order: streams, participant data, player, renderer, then handles and
 * participants.
 */
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "RuxAppFramework.h"
#include "RuxAppRenderer.h"
#include "RuxAppRendererInternal.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxResourceMonitorTesting.h"
#include "RuxSceneTesting.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"
#include "RuxUiTesting.h"
#include "RuxVideoFrame.h"

namespace
{
// A scene stream that only notes the delay bounds it is given.
struct DelayStream
{
    // Has to stay the first member: the stream callback gets a pointer to this base and casts it
    // back to the whole DelayStream.
    RuxConferenceSceneStream base;
    RuxTime minimum = 0;
    RuxTime maximum = 0;
    int calls = 0;
};
void DelayStreamSetDelay(RuxConferenceSceneStream* stream, RuxTime minimum, RuxTime maximum)
{
    auto* s = reinterpret_cast<DelayStream*>(stream);
    s->minimum = minimum;
    s->maximum = maximum;
    s->calls += 1;
}
// The set-delay slot is the one filled in; the construct, apply and destruct calls in the test
// below get by with the others null.
const RuxConferenceSceneStreamOps kDelayOps = {nullptr, nullptr, nullptr, DelayStreamSetDelay,
                                               nullptr};

TEST(AppRendererLipSyncTest, VideoDelayFromTheAverageAudioDelay)
{
    ASSERT_TRUE(RuxAppFrameworkInitialize());
    struct Case
    {
        uint32_t average;
        uint32_t minimum;
        uint32_t maximum;
        bool logged;
    };
    // Up to an average of 150 ms the bounds stay at 0 and 70 and nothing is logged. Above that the
    // minimum is the average less 150 and the maximum is the average itself, capped at 300 and
    // 450: 250 gives 100 and 250, 151 gives 1 and 151, while 451 and 500 both give 300 and 450.
    // The rows at 150, 151, 450 and 451 pin the two edges.
    const Case cases[] = {
        {250, 100, 250, true}, {120, 0, 70, false},   {500, 300, 450, true}, {150, 0, 70, false},
        {151, 1, 151, true},   {450, 300, 450, true}, {451, 300, 450, true}, {0, 0, 70, false},
    };
    for (const Case& c : cases)
    {
        // Captured anew for each row, because the rows for 500, 450 and 451 expect the same text
        // and a shared capture would add their counts together.
        LogCapture log("info");
        DelayStream streams[2];
        RuxConferenceSceneStream* list[2];
        for (int i = 0; i < 2; ++i)
        {
            // The two streams differ in one flag, false for the first and true for the second.
            // Both must still get the same bounds, and exactly once.
            RuxConferenceSceneStreamConstruct(&streams[i].base, &kDelayOps, 0, true, i == 1,
                                              nullptr);
            list[i] = &streams[i].base;
        }
        RuxAppRendererApplyLipSync_("Alice", c.average, list, 2);
        for (const DelayStream& s : streams)
        {
            EXPECT_EQ(s.calls, 1) << c.average;
            EXPECT_EQ(s.minimum, RuxTimeFromMilliseconds(c.minimum)) << c.average;
            EXPECT_EQ(s.maximum, RuxTimeFromMilliseconds(c.maximum)) << c.average;
        }
        const std::string line = "Setting lip sync video delay for Alice. Minimum video delay = " +
                                 std::to_string(c.minimum) +
                                 " ms & Max Video Delay = " + std::to_string(c.maximum) + " ms";
        EXPECT_EQ(log.Count(RUX_LOG_INFO, line), c.logged ? 1u : 0u) << c.average;
        // No stream set: no line.
        RuxAppRendererApplyLipSync_("Alice", c.average, list, 0);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, line), c.logged ? 1u : 0u) << c.average;
        for (DelayStream& s : streams) RuxConferenceSceneStreamDestruct(&s.base);
    }
    RuxAppFrameworkUninitialize();
}

// Counts the threads of this process whose kernel name equals the given one, by reading the comm
// file of each task under /proc. Returns -1 when the directory can't be opened, so that a failed
// lookup is not taken for zero threads. Linux cuts thread names to 15 characters, so a longer name
// would not match.
int ThreadsNamed(const char* name)
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    while (dirent* entry = readdir(tasks))
    {
        // Leaves out the "." and ".." entries, which are not thread ids.
        if (entry->d_name[0] == '.')
            continue;
        // A thread may end between the directory read and this open. The stream then fails, the
        // text stays empty and the entry is not counted.
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string text;
        std::getline(comm, text);
        count += text == name;
    }
    closedir(tasks);
    return count;
}

// Start and Stop run the scene's thread; marking the renderer stopped only gates the media.
TEST(AppRendererRunStateTest, StartAndStopRunTheScene)
{
    ASSERT_TRUE(RuxAppFrameworkInitialize());
    unsigned frequency = 2500;
    RuxResourceMonitor monitor;
    RuxTestMonitorConstruct(&monitor, 2, &frequency);
    const RuxAppRenderer2dLayoutOptions options = {16, 9, 30, 0, true, true, false};
    auto renderer = std::make_unique<RuxAppRenderer>();
    ASSERT_TRUE(RuxAppRendererConstruct(renderer.get(), 160, 90, 0, &options, 16, -1, &monitor,
                                        nullptr, nullptr, nullptr, nullptr, 0,
                                        RuxMallocAllocatorGetDefault()));
    // Construction alone already starts the scene's thread, with no call to Start.
    EXPECT_EQ(ThreadsNamed("Scene"), 1);
    RuxAppRendererMarkStopped(renderer.get());
    EXPECT_FALSE(RuxAppRendererIsRunning(renderer.get()));
    EXPECT_EQ(ThreadsNamed("Scene"), 1);
    // The thread is still there after the mark, so this Start has to lift the mark without adding
    // a second thread.
    RuxAppRendererStart(renderer.get());
    EXPECT_TRUE(RuxAppRendererIsRunning(renderer.get()));
    EXPECT_EQ(ThreadsNamed("Scene"), 1);
    RuxAppRendererStop(renderer.get());
    EXPECT_FALSE(RuxAppRendererIsRunning(renderer.get()));
    EXPECT_EQ(ThreadsNamed("Scene"), 0);
    // Started again so that the destructor meets a running scene and has to end the thread itself.
    RuxAppRendererStart(renderer.get());
    EXPECT_EQ(ThreadsNamed("Scene"), 1);
    RuxAppRendererDestruct(renderer.get());
    EXPECT_EQ(ThreadsNamed("Scene"), 0);
    RuxAppFrameworkUninitialize();
}

// A renderer bound to a participant of its own, and one remote participant with a camera, a
// microphone and a share, as the source handlers would leave them: participant data, video source
// data with both scene streams, an audio player.
class AppRendererReceivedMediaTest : public ::testing::Test
{
protected:
    // Installed in the constructor and not in SetUp, so that a derived fixture can take the clock
    // away again in its own constructor, before SetUp builds a renderer that reads the time.
    AppRendererReceivedMediaTest() : clock_(std::make_unique<RuxTestClock>()) {}
    void SetUp() override
    {
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        RuxTestMonitorConstruct(&monitor_, 2, &frequency_);
        const RuxAppRenderer2dLayoutOptions options = {16, 9, 30, 0, true, true, false};
        ASSERT_TRUE(RuxAppRendererConstruct(&renderer_, 320, 180, 2, &options, 16, -1, &monitor_,
                                            nullptr, nullptr, nullptr, nullptr, 0,
                                            RuxMallocAllocatorGetDefault()));
        // TearDown also runs when an ASSERT has ended SetUp early. The flag keeps it from
        // destructing a renderer whose construction failed.
        built_ = true;
        ASSERT_NE(nullptr,
                  RuxAppParticipantConstruct(&participant_, "Bob", "127.0.0.1", RuxTestFreePort(),
                                             "127.0.0.1", nullptr, nullptr));
        ASSERT_TRUE(RuxAppRendererSetParticipant(&renderer_, &participant_));
        lp_ = RuxAppParticipantGetLocalParticipant(&participant_);

        RuxVector_RuxSource sources;
        RuxVector_RuxSourceConstructDefault(&sources, RuxAllocatorGetDefault());
        // The order matters: the handles are taken from the participant's list by position further
        // down, 0 for the camera, 1 for the microphone and 2 for the share.
        const struct
        {
            uint32_t type;
            const char* name;
        } kinds[] = {{RUX_SOURCETYPE_VIDEO, "camera"},
                     {RUX_SOURCETYPE_AUDIO, "microphone"},
                     {RUX_SOURCETYPE_APPLICATION, "slides"}};
        for (uint32_t i = 0; i < 3; ++i)
        {
            RuxSource source;
            RuxSourceConstruct(&source, kinds[i].type, 10 + i, RuxAllocatorGetDefault());
            RuxSourceSetNameCStr(&source, kinds[i].name);
            RuxVector_RuxSourcePushBack(&sources, &source);
            // The list keeps a source of its own, so the local one can go at the end of each
            // round.
            RuxSourceDestruct(&source);
        }
        RuxUri uri;
        RuxUriConstructCStr(&uri, "scip:alice@127.0.0.1", RuxAllocatorGetDefault());
        ASSERT_NE(nullptr, RuxRemoteParticipantConstruct(&alice_, "Alice", &uri, &sources, nullptr,
                                                         lp_, RuxAllocatorGetDefault()));
        RuxUriDestruct(&uri);
        RuxVector_RuxSourceDestruct(&sources);
        RuxVector_RuxRemoteSource got;
        RuxVector_RuxRemoteSourceConstructDefault(&got, RuxAllocatorGetDefault());
        RuxRemoteParticipantGetRemoteSources(&alice_, &got);
        ASSERT_EQ(RuxVector_RuxRemoteSourceSize(&got), 3u);
        // These copies are handles of the fixture's own. They outlive the list they come from and
        // are destructed one by one in TearDown.
        RuxRemoteSourceConstructCopy(&camera_, RuxVector_RuxRemoteSourceAt(&got, 0));
        RuxRemoteSourceConstructCopy(&microphone_, RuxVector_RuxRemoteSourceAt(&got, 1));
        RuxRemoteSourceConstructCopy(&share_, RuxVector_RuxRemoteSourceAt(&got, 2));
        RuxVector_RuxRemoteSourceDestruct(&got);
        // Made before the streams, which are created on its scene participant. The lip sync code
        // finds the record through the participant's user data, hence the call that follows.
        aliceData_ = CreateRuxAppParticipantData(&renderer_, &alice_);
        RuxRemoteParticipantSetUserData(&alice_, aliceData_);
        // Only the camera and the share get video source data. The microphone's user data is its
        // audio player, added after this loop.
        for (RuxRemoteSource* source : {&camera_, &share_})
        {
            RuxAppVideoSourceData* d = RuxAppVideoSourceDataAttach_(&renderer_, source);
            ASSERT_NE(d, nullptr);
            // Mode 1 is the docked state that the floating-window tests start from and return to;
            // mode 4 gives the source a window of its own.
            d->mode = 1;
            const int32_t type = int32_t(RuxRemoteSourceGetType(source));
            // The two streams differ in the flag before the user data: false for the layout
            // stream, true for the dynamic one. Both carry d, so the scene's streams lead back to
            // the source's data.
            d->layoutStream = RuxConferenceSceneParticipantCreateStream(
                aliceData_->sceneParticipant, "layout", type, true, false, d);
            d->dynamicStream = RuxConferenceSceneParticipantCreateStream(
                aliceData_->sceneParticipant, "dynamic", type, true, true, d);
        }
        AddAudioPlayerToRemoteSource(&renderer_, &microphone_, lp_, &alice_);
    }
    // Some tests have already detached the share or removed the player by the time this runs, so
    // the calls here also meet sources whose user data is null.
    void TearDown() override
    {
        // The sources' scene streams go before the participant's scene participant.
        for (RuxRemoteSource* source : {&camera_, &share_})
            RuxAppVideoSourceDataDetach_(&renderer_, source);
        // The lip sync test sets this to null. It is put back because the destroy call gets only
        // the participant and has to reach the record through it.
        RuxRemoteParticipantSetUserData(&alice_, aliceData_);
        DestroyRuxAppParticipantData(&renderer_, &alice_);
        RemoveAudioPlayerFromRemoteSource(&renderer_, &microphone_, nullptr);
        if (built_)
            RuxAppRendererDestruct(&renderer_);
        // The participant's list and its sources hold each other: taken out before the last
        // handles go, and those before the local participant they name.
        RuxVector_RuxRemoteSource taken;
        RuxVector_RuxRemoteSourceConstructDefault(&taken, RuxAllocatorGetDefault());
        // Moves the sources out of the participant's list, which breaks the cycle; destructing the
        // vector then gives up the list's share of them.
        RuxRemoteParticipantTakeRemoteSources(&alice_, &taken);
        RuxVector_RuxRemoteSourceDestruct(&taken);
        for (RuxRemoteSource* source : {&camera_, &microphone_, &share_})
            RuxRemoteSourceDestruct(source);
        RuxRemoteParticipantDestruct(&alice_);
        RuxAppParticipantDestruct(&participant_);
        RuxAppFrameworkUninitialize();
    }
    // A received video frame of width x height for source.
    void Video(RuxRemoteSource* source, int32_t width, int32_t height)
    {
        RuxYuv420Image image;
        // A failed ASSERT returns from this helper alone, not from the test that called it. The
        // test goes on and fails at its next expectation about the frame.
        ASSERT_NE(nullptr, RuxYuv420ImageConstruct(&image, width, height, RuxAllocatorGetDefault(),
                                                   RuxAllocatorGetDefault()));
        RuxVideoFrame frame;
        ASSERT_NE(nullptr,
                  RuxVideoFrameConstruct(&frame, &image, 1, 1, 0, 0, RuxAllocatorGetDefault()));
        // The frame and its image are destructed right after this call, so whatever the renderer
        // wants to keep beyond it must be held by a reference of its own.
        RuxAppRendererOnReceivedMedia_(lp_, source, RuxVideoFrameGetFrameBase(&frame), nullptr);
        RuxVideoFrameDestruct(&frame);
        RuxYuv420ImageDestruct(&image);
    }
    // Meant for the camera and the share only: the microphone's user data is an audio player, and
    // the cast would misread it. Gives null once the source has been detached.
    RuxAppVideoSourceData* DataOf(RuxRemoteSource* source)
    {
        return static_cast<RuxAppVideoSourceData*>(RuxRemoteSourceGetUserData(source));
    }
    RuxTime LastLipSync()
    {
        // The lip sync time belongs to the state under participantDataLock, which the receive path
        // may write from another thread.
        RuxMutexGuard lock(&renderer_.participantDataLock);
        return aliceData_->lastLipSyncTime;
    }

    // The windows' own threads pace frames in real time: the floating-window suite runs without.
    std::unique_ptr<RuxTestClock> clock_;
    // Handed to the monitor by address. As a member declared ahead of monitor_ it stays valid for
    // the monitor's whole life.
    unsigned frequency_ = 2500;
    RuxResourceMonitor monitor_;
    RuxAppRenderer renderer_;
    bool built_ = false;
    RuxAppParticipant* participant_ = nullptr;
    RuxLocalParticipant* lp_ = nullptr;
    RuxRemoteParticipant alice_;
    RuxRemoteSource camera_;
    RuxRemoteSource microphone_;
    RuxRemoteSource share_;
    RuxAppParticipantData* aliceData_ = nullptr;
};

TEST_F(AppRendererReceivedMediaTest, FramesWhileStoppedAreDroppedBeforeTheResourceCheck)
{
    EXPECT_TRUE(RuxAppRendererIsRunning(&renderer_));
    RuxAppRendererMarkStopped(&renderer_);
    EXPECT_FALSE(RuxAppRendererIsRunning(&renderer_));
    Video(&camera_, 640, 360);
    // Still zero, which shows that the frame was turned away before the bandwidth sample was taken
    // and not merely before it was drawn.
    EXPECT_EQ(renderer_.lastBandwidthSampleTime, 0u);
    EXPECT_EQ(DataOf(&camera_)->frameWidth, 0u);
    RuxAppRendererStart(&renderer_);
    EXPECT_TRUE(RuxAppRendererIsRunning(&renderer_));
    Video(&camera_, 640, 360);
    // The test clock moves only when told to, so the sample time can be compared exactly.
    EXPECT_EQ(renderer_.lastBandwidthSampleTime, clock_->Now());
    EXPECT_EQ(DataOf(&camera_)->frameWidth, 640u);
    EXPECT_EQ(DataOf(&camera_)->frameHeight, 360u);
    RuxAppRendererStop(&renderer_);
    EXPECT_FALSE(RuxAppRendererIsRunning(&renderer_));
    Video(&camera_, 320, 180);
    // The 320 x 180 frame sent after Stop left no trace: the width is still that of the last
    // accepted frame.
    EXPECT_EQ(DataOf(&camera_)->frameWidth, 640u);
}

TEST_F(AppRendererReceivedMediaTest, UprightFramesAreLetterBoxed)
{
    LogCapture log("info");
    const char* line = "Letter Box scaling selected for Alice (camera)";
    RuxAppVideoSourceData* d = DataOf(&camera_);
    // Taller than wide, so both streams switch to letter box and each logs a line, which makes
    // two.
    Video(&camera_, 720, 1280);
    EXPECT_TRUE(d->layoutLetterBox);
    EXPECT_TRUE(d->dynamicLetterBox);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, line), 2u);
    // Landscape again: only the dynamic stream goes back.
    Video(&camera_, 1280, 720);
    EXPECT_TRUE(d->layoutLetterBox);
    EXPECT_FALSE(d->dynamicLetterBox);
    // The layout stream keeps its letter box and going back is not logged, so the count stays at
    // two.
    EXPECT_EQ(log.Count(RUX_LOG_INFO, line), 2u);
    // Upright once more: the dynamic stream switches (and logs) again, the layout one is on.
    Video(&camera_, 720, 720);
    EXPECT_TRUE(d->dynamicLetterBox);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, line), 3u);
    // Not allowed: landscape rules, the share's frame size is noted.
    RuxAppRendererAllowLetterBoxScaling_(&renderer_, false);
    // Upright, and so a letter box case if scaling were still allowed. The size must be recorded
    // whether or not it is.
    Video(&share_, 1080, 1920);
    EXPECT_FALSE(DataOf(&share_)->dynamicLetterBox);
    EXPECT_EQ(renderer_.shareFrameWidth.load(), 1080u);
    EXPECT_EQ(renderer_.shareFrameHeight.load(), 1920u);
}

TEST_F(AppRendererReceivedMediaTest, LipSyncAtMostEveryThreeSeconds)
{
    LogCapture log("error");
    // The record's time is set when the participant data is created, so the first wait is counted
    // from there and not from zero.
    const RuxTime created = LastLipSync();
    clock_->AdvanceMilliseconds(2999);
    Video(&camera_, 640, 360);
    EXPECT_EQ(LastLipSync(), created);
    // 2999 + 1 = 3000 ms: the limit itself is enough, and a frame exactly three seconds later
    // applies the delay.
    clock_->AdvanceMilliseconds(1);
    Video(&camera_, 640, 360);
    EXPECT_EQ(LastLipSync(), clock_->Now());
    const RuxTime applied = LastLipSync();
    // Two seconds after the last application is too early, so the stored time must not move, not
    // even to note the attempt.
    clock_->AdvanceSeconds(2);
    Video(&camera_, 640, 360);
    EXPECT_EQ(LastLipSync(), applied);
    // Window assignment does not wait.
    EXPECT_TRUE(RuxAppRendererSynchronizeAudioVideo_(&renderer_, &camera_, false));
    EXPECT_EQ(LastLipSync(), clock_->Now());
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Failed to apply video delay to avoid lip sync"), 0u);
    // A participant without its record.
    RuxRemoteParticipantSetUserData(&alice_, nullptr);
    // With no record there is nothing to apply the delay to, and the call reports that by its
    // result.
    EXPECT_FALSE(RuxAppRendererSynchronizeAudioVideo_(&renderer_, &camera_, false));
    Video(&camera_, 640, 360);
    // The clock has not moved since the last application, yet the frame still fails: without a
    // record there is no earlier time to wait from. One line for both calls means that only one of
    // them writes it.
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Failed to apply video delay to avoid lip sync"), 1u);
}

TEST_F(AppRendererReceivedMediaTest, AudioWithoutASpeakerIsNeitherPlayedNorMetered)
{
    RuxPcmFrame pcm;
    ASSERT_NE(nullptr, RuxPcmFrameConstruct(&pcm, 16, 32000, 1, RuxAllocatorGetDefault()));
    RuxMediaFrame frame;
    ASSERT_NE(nullptr, RuxMediaFrameConstruct(&frame, &pcm, 0, 0, RuxAllocatorGetDefault()));
    // A volume of its own makes a change visible if the frame were metered: both the level and the
    // peak below would move away from where they were.
    RuxMediaFrameSetVolume(&frame, -20);
    const int32_t level = RuxAppRendererGetAudioLevel(&renderer_);
    RuxAppRendererOnReceivedMedia_(lp_, &microphone_, RuxMediaFrameGetFrameBase(&frame), nullptr);
    EXPECT_EQ(RuxAppRendererGetAudioLevel(&renderer_), level);
    // The peak is still at -96, so the frame's -20 was not taken in.
    EXPECT_EQ(renderer_.playbackPeak.load(), -96);
    // The player reference the frame took was given back: the removal destroys it.
    RemoveAudioPlayerFromRemoteSource(&renderer_, &microphone_, nullptr);
    EXPECT_EQ(RuxRemoteSourceGetUserData(&microphone_), nullptr);
    // A video frame for an audio source is not read as video.
    Video(&microphone_, 640, 360);
    RuxMediaFrameDestruct(&frame);
    RuxPcmFrameDestruct(&pcm);
}

// Every onWindowEvent report with copies of its records.
struct WindowReport
{
    uint32_t event;
    RuxAppRendererWindowEvent record;
    // The source pointer is cleared in the stored copy, so the two flags keep the answer to which
    // source it named.
    bool sourceIsShare;
    bool sourceIsCamera;
    // Stays zeroed unless the event was a mouse event that came with data.
    RuxWindowMouseEvent pointer;
};
// Guards g_reports and the vector behind it: the recorder can run on the windows' message loop
// while the test reads.
std::mutex g_reportMutex;
// Null while no floating-window test is running, and the recorder then drops its report.
std::vector<WindowReport>* g_reports = nullptr;
// The callback is registered without a user pointer, so the recorder reaches the fixture's sources
// through globals.
RuxRemoteSource* g_share = nullptr;
RuxRemoteSource* g_camera = nullptr;

// Copies what it needs into a report and takes the lock only to append it.
void RecordWindowEvent(RuxAppRenderer*, uint32_t event, void* data, void* windowEvent, void*)
{
    const auto* record = static_cast<const RuxAppRendererWindowEvent*>(windowEvent);
    WindowReport report = {event, *record, false, false, {}};
    if (record->source)
    {
        report.sourceIsShare = RuxRemoteSourceEqual(record->source, g_share);
        report.sourceIsCamera = RuxRemoteSourceEqual(record->source, g_camera);
    }
    report.record.source = nullptr;
    // The data is read as a mouse event only for events in the mouse range. Others bring a
    // different type, such as the single byte of a resize, and reading that as a mouse event would
    // run past its end.
    if (data && event >= RUX_WINDOW_EVENT_MOUSE_DOWN && event <= RUX_WINDOW_EVENT_MOUSE_WHEEL)
        report.pointer = *static_cast<const RuxWindowMouseEvent*>(data);
    std::lock_guard<std::mutex> lock(g_reportMutex);
    if (g_reports)
        g_reports->push_back(report);
}

class AppRendererFloatingWindowTest : public AppRendererReceivedMediaTest
{
protected:
    // The base constructor has installed the clock by now, and SetUp has not run yet, so the
    // renderer is built on real time from the start.
    AppRendererFloatingWindowTest() { clock_.reset(); }
    void SetUp() override
    {
        AppRendererReceivedMediaTest::SetUp();
        {
            std::lock_guard<std::mutex> lock(g_reportMutex);
            g_reports = &reports_;
            g_share = &share_;
            g_camera = &camera_;
        }
        // Registered last, when the globals are in place, so the first event already finds them.
        RuxAppRendererSetWindowEventCallback(&renderer_, RecordWindowEvent);
    }
    void TearDown() override
    {
        {
            // Cut off before the base tears the renderer down: events fired during that must not
            // be added to a vector that goes away with the fixture.
            std::lock_guard<std::mutex> lock(g_reportMutex);
            g_reports = nullptr;
        }
        AppRendererReceivedMediaTest::TearDown();
    }
    // Returns a copy, so callers can walk through it without holding the lock and blocking the
    // recorder.
    std::vector<WindowReport> Reports()
    {
        std::lock_guard<std::mutex> lock(g_reportMutex);
        return reports_;
    }
    // Needs a live window. Tests that check for its disappearance take the id beforehand and ask
    // the X server about the number.
    static unsigned long IdOf(RuxWindow* window)
    {
        RuxWindowId id;
        RuxWindowGetId(window, &id);
        return static_cast<unsigned long>(id.value);
    }
    // Asks the X server and not the window object, so it sees the size that really took effect.
    // For a window that is gone both entries are empty strings, and the result is 0 x 0.
    static std::pair<int, int> SizeOf(RuxWindow* window)
    {
        std::map<std::string, std::string> info = RuxTestXwininfo(IdOf(window));
        return {std::atoi(info["Width"].c_str()), std::atoi(info["Height"].c_str())};
    }
    std::vector<WindowReport> reports_;
};

TEST_F(AppRendererFloatingWindowTest, AShareFloatsAtItsFrameSizeOnce)
{
    LogCapture log("info");
    // The share's last frame is 960 x 540: the window takes the size of its first frame.
    Video(&share_, 960, 540);
    RuxFloatingWindow* f =
        static_cast<RuxFloatingWindow*>(RuxAppRendererSetVideoMode(&renderer_, &share_, 4));
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(RuxAppRendererIsShareFloating(&renderer_));
    EXPECT_EQ(RuxTestXprop(IdOf(&f->window), "WM_NAME").find("\"Alice\"") != std::string::npos,
              true)
        << RuxTestXprop(IdOf(&f->window), "WM_NAME");
    RuxAppVideoSourceData* d = DataOf(&share_);
    EXPECT_EQ(d->mode, 4u);
    EXPECT_EQ(d->floatingWindow, f);
    // A floating source has no place in the scene: both of its streams are gone as soon as the
    // mode is set.
    EXPECT_EQ(d->layoutStream, nullptr);
    EXPECT_EQ(d->dynamicStream, nullptr);
    // The window opens at its construction size of 1280 x 720 even though the last frame's size is
    // known. Only the next frame, drawn in the window, brings it to 960 x 540.
    EXPECT_TRUE(RuxTestWaitFor([&] { return SizeOf(&f->window) == std::make_pair(1280, 720); }))
        << SizeOf(&f->window).first;
    Video(&share_, 960, 540);
    EXPECT_TRUE(RuxTestWaitFor([&] { return SizeOf(&f->window) == std::make_pair(960, 540); }))
        << SizeOf(&f->window).first << "x" << SizeOf(&f->window).second;
    // Then free: a later frame of another size leaves the window as it is.
    Video(&share_, 640, 360);
    Video(&share_, 640, 360);
    // There is no event to wait for when nothing should happen, so an unwanted resize gets 0.3 s
    // to show itself.
    usleep(300000);
    EXPECT_EQ(SizeOf(&f->window), std::make_pair(960, 540));
    // A second switch to mode 4 makes no window.
    EXPECT_EQ(static_cast<RuxFloatingWindow*>(RuxAppRendererSetVideoMode(&renderer_, &share_, 4)),
              nullptr);
    // The null result above means that no new window was made, not that the source lost the one it
    // had.
    EXPECT_EQ(d->floatingWindow, f);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "is too big"), 0u);

    // Back to mode 1: the window goes.
    const unsigned long id = IdOf(&f->window);
    EXPECT_EQ(static_cast<RuxFloatingWindow*>(RuxAppRendererSetVideoMode(&renderer_, &share_, 1)),
              nullptr);
    EXPECT_EQ(d->floatingWindow, nullptr);
    EXPECT_FALSE(RuxAppRendererIsShareFloating(&renderer_));
    EXPECT_TRUE(RuxTestWaitFor([&] { return RuxTestXwininfo(id).empty(); }));
}

TEST_F(AppRendererFloatingWindowTest, ATooLargeShareKeepsTheConstructionSize)
{
    LogCapture log("info");
    Video(&share_, 2560, 1440);
    RuxFloatingWindow* f =
        static_cast<RuxFloatingWindow*>(RuxAppRendererSetVideoMode(&renderer_, &share_, 4));
    ASSERT_NE(f, nullptr);
    // The line comes with the mode switch itself, from the size of the frame received while the
    // share was still docked.
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Actual frame of remote sharing window (2560x1440) is too "
                        "big. Hence not using actual size"),
              1u);
    // A frame of the same size inside the window must not enlarge it later either.
    Video(&share_, 2560, 1440);
    usleep(300000);
    EXPECT_EQ(SizeOf(&f->window), std::make_pair(1280, 720));
}

TEST_F(AppRendererFloatingWindowTest, ResizeMinimiseAndClose)
{
    LogCapture log("info");
    RuxFloatingWindow* video =
        static_cast<RuxFloatingWindow*>(RuxAppRendererSetVideoMode(&renderer_, &camera_, 4));
    ASSERT_NE(video, nullptr);
    RuxFloatingWindow* share =
        static_cast<RuxFloatingWindow*>(RuxAppRendererSetVideoMode(&renderer_, &share_, 4));
    ASSERT_NE(share, nullptr);
    struct Case
    {
        RuxFloatingWindow* window;
        bool safeMode;
        int width;
        int height;
        const char* line;
    };
    // Outside safe mode the camera asks for the window's size. In safe mode it asks for half: 640
    // x 360 becomes 320 x 180. The share asks for one and a half times its window even with safe
    // mode on: 800 x 450 becomes 1200 x 675. The camera's second row uses a new size because
    // resizing a window to the size it already has would not change anything.
    const Case cases[] = {
        {video, false, 800, 450, "Window resized. Requesting new video size 800x450."},
        {video, true, 640, 360, "Window resized. Requesting new video size 320x180."},
        {share, true, 800, 450, "Window resized. Requesting new video size 1200x675."},
    };
    for (const Case& c : cases)
    {
        renderer_.safeMode = c.safeMode;
        ASSERT_TRUE(RuxTestXdotoolResize(IdOf(&c.window->window), c.width, c.height));
        // At least one line and not exactly one, since a single request may reach the window as
        // more than one resize.
        EXPECT_TRUE(RuxTestWaitFor([&] { return log.Count(RUX_LOG_INFO, c.line) >= 1; })) << c.line;
    }
    renderer_.safeMode = false;
    // A window with no client area stops the source.
    auto blank = std::make_unique<RuxWindow>();
    uint8_t resized = 1;
    RuxAppRendererOnFloatingWindowEvent_(blank.get(), RUX_WINDOW_EVENT_RESIZED, &resized, video);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Window minimized. Shutting off source."), 1u);

    // The window manager's close docks the share in mode 1 and still reports the close.
    RuxTestXConnection x;
    ASSERT_NE(x.get(), nullptr);
    x.SendDeleteWindow(IdOf(&share->window));
    // Xlib buffers requests. Without the flush the close message could stay in this process while
    // the wait below runs out.
    XFlush(x.get());
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            for (const WindowReport& report : Reports())
                if (report.event == RUX_WINDOW_EVENT_CLOSE)
                    return true;
            return false;
        }));
    // Checked without another wait: the docking and its log line must be complete before the close
    // is reported to the callback.
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Floating window closed. Docking the source."), 1u);
    RuxAppVideoSourceData* d = DataOf(&share_);
    EXPECT_EQ(d->mode, 1u);
    EXPECT_EQ(d->floatingWindow, nullptr);
    for (const WindowReport& report : Reports())
        if (report.event == RUX_WINDOW_EVENT_CLOSE)
        {
            EXPECT_EQ(report.record.inRendererWindow, 0);
            EXPECT_EQ(report.record.fullScreen, 0);
            EXPECT_EQ(report.record.screenIndex, 0u);
            // Target 2 is also what a click on the docked share reports; events without a source
            // have 0.
            EXPECT_EQ(report.record.target, 2u);
            EXPECT_TRUE(report.sourceIsShare);
        }
}

// A source that leaves while it floats takes its window with it.
TEST_F(AppRendererFloatingWindowTest, ARemovedSourceTakesItsWindow)
{
    auto* f = static_cast<RuxFloatingWindow*>(RuxAppRendererSetVideoMode(&renderer_, &share_, 4));
    ASSERT_NE(f, nullptr);
    const unsigned long id = IdOf(&f->window);
    // Makes sure the window has really been on the server, since the check for its absence at the
    // end would otherwise pass for a window that never appeared.
    ASSERT_TRUE(RuxTestWaitFor([&] { return !RuxTestXwininfo(id).empty(); }));
    RuxAppRendererSourceRemoved_(&renderer_, &alice_, &share_);
    // The source's data is detached along with the window, so TearDown finds nothing left on the
    // share.
    EXPECT_EQ(DataOf(&share_), nullptr);
    EXPECT_FALSE(RuxAppRendererIsShareFloating(&renderer_));
    EXPECT_TRUE(RuxTestWaitFor([&] { return RuxTestXwininfo(id).empty(); }));
}

namespace
{
// A window of the test's own whose resizes are counted: once it has seen one, the message loop
// has handled every event the server queued before it.
struct ProbeWindow
{
    // The window takes a plain function, so the probe itself comes in as the user data. Runs on
    // the message loop.
    static void OnEvent(RuxWindow*, uint32_t event, void*, void* userData)
    {
        if (event == RUX_WINDOW_EVENT_RESIZED)
            static_cast<ProbeWindow*>(userData)->resizes += 1;
    }
    RuxWindow window{};
    // Atomic because the message loop increments it while the test thread polls.
    std::atomic<int> resizes{0};
};
}  // namespace

// A source floating when its renderer is destroyed: the window goes with the renderer, and a
// resize the window manager asks for afterwards reaches no handler (the record of the renderer is
// freed memory by then).
TEST_F(AppRendererFloatingWindowTest, TheRendererTakesTheFloatingWindowsWithIt)
{
    // The fixture's share goes to a renderer of this test's own, on the heap.
    RuxAppVideoSourceDataDetach_(&renderer_, &share_);
    // The size comes from the renderer's own code. Placement in a malloc block lets the test end
    // the object and free the memory as separate steps, so a late access would hit freed memory.
    void* block = std::malloc(RuxAppRendererStorageSize());
    ASSERT_NE(block, nullptr);
    auto* other = new (block) RuxAppRenderer();
    const RuxAppRenderer2dLayoutOptions options = {16, 9, 30, 0, true, true, false};
    ASSERT_TRUE(RuxAppRendererConstruct(other, 320, 180, 2, &options, 16, -1, &monitor_, nullptr,
                                        nullptr, nullptr, nullptr, 0,
                                        RuxMallocAllocatorGetDefault()));
    RuxAppRendererSetWindowEventCallback(other, RecordWindowEvent);
    // The data is attached through the other renderer and is therefore out of reach for the
    // fixture's teardown; the end of the test takes it apart by hand.
    RuxAppVideoSourceData* d = RuxAppVideoSourceDataAttach_(other, &share_);
    ASSERT_NE(d, nullptr);
    d->mode = 1;
    auto* f = static_cast<RuxFloatingWindow*>(RuxAppRendererSetVideoMode(other, &share_, 4));
    ASSERT_NE(f, nullptr);
    const unsigned long id = IdOf(&f->window);
    ASSERT_TRUE(RuxTestWaitFor([&] { return !RuxTestXwininfo(id).empty(); }));

    RuxAppRendererDestruct(other);
    // The order is fixed: first the renderer's own teardown, then the C++ members, then the
    // memory.
    other->~RuxAppRenderer();
    std::free(block);
    EXPECT_TRUE(RuxTestWaitFor([&] { return RuxTestXwininfo(id).empty(); }));
    // The window has left the server, but its record is still referenced by the source's data,
    // which outlives the renderer.
    EXPECT_EQ(d->floatingWindow, f);
    // As the window manager would; the window is gone, so the server refuses it.
    RunProgram({"timeout", "10", "xdotool", "windowsize", RuxTestWindowIdText(id), "640", "360"},
               "/dev/null");
    ProbeWindow probe;
    ASSERT_TRUE(RuxWindowConstruct(&probe.window, "Probe", 100, 100, ProbeWindow::OnEvent, &probe,
                                   RuxMallocAllocatorGetDefault()));
    RuxWindowShow(&probe.window);
    const unsigned long probeId = IdOf(&probe.window);
    ASSERT_TRUE(RuxTestWaitFor([&] { return !RuxTestXwininfo(probeId).empty(); }));
    // Showing the window may already have caused a resize, so the wait is for a count above this
    // one and not above zero.
    const int before = probe.resizes.load();
    ASSERT_TRUE(RuxTestXdotoolResize(probeId, 150, 120));
    EXPECT_TRUE(RuxTestWaitFor([&] { return probe.resizes.load() > before; }));
    RuxWindowDestruct(&probe.window);
    // The probe has seen its resize, so earlier events have been handled as well. An empty list
    // therefore means that none of them reached the handler, not that they are still on their way.
    EXPECT_TRUE(Reports().empty());

    // The record stays with the source's data until its reference goes.
    RuxRemoteSourceSetUserData(&share_, nullptr);
    // Takes the data's lock as an argument, so it has to come before the mutex is destructed.
    RuxFloatingWindowRelease(f, &d->lock);
    if (d->hasSource)
        RuxRemoteSourceDestruct(&d->source);
    RuxMutexDestruct(&d->lock);
    // Goes back to the default malloc allocator, the one the other renderer was constructed with.
    RuxAllocatorDeallocate(RuxMallocAllocatorGetDefault(), d, sizeof *d);
}

TEST_F(AppRendererFloatingWindowTest, MainWindowClicksFindTheShareUnderThePointer)
{
    // A click is an ordinary event: its lines are for the debug log, none at WARN or ERROR.
    LogCapture log("debug");
    // One frame's decisions give the two sources' shown streams their tiles.
    RuxAppRendererSceneOnFrame(nullptr, 0, &renderer_.sceneImpl);
    // The index is negative as long as a stream has no tile, which the asserts below rule out. The
    // docked share is shown through its layout stream, the camera through its dynamic one.
    const int32_t shareTile = RuxAppRendererSceneStreamGetTileIndex(DataOf(&share_)->layoutStream);
    const int32_t cameraTile =
        RuxAppRendererSceneStreamGetTileIndex(DataOf(&camera_)->dynamicStream);
    ASSERT_GE(shareTile, 0);
    ASSERT_GE(cameraTile, 0);
    ASSERT_NE(shareTile, cameraTile);
    {
        // The layout list, its counters and the rectangles are set as one step under the lock, so
        // no other thread sees half a layout.
        RuxMutexGuard lock(&renderer_.sourcesLock);
        // Layout window 0 is the docked share (a direct window), 1 the camera (dynamic).
        RuxVector_RuxRemoteSourcePushBack(&renderer_.layoutList, &share_);
        RuxVector_RuxRemoteSourcePushBack(&renderer_.layoutList, &camera_);
        renderer_.numLayoutSources = 2;
        // The range is half open: from 1 up to but not including 2, so the camera's window is the
        // only dynamic one.
        renderer_.firstDynamicWindow = 1;
        renderer_.endDynamicWindow = 2;
        renderer_.endFixedWindows = 2;
        renderer_.numLayoutWindows = 32;
        // Emptied first, so that a click can hit nothing but the two tiles set next.
        for (RuxRect& rect : renderer_.layoutRects) rect = {0, 0, 0, 0};
        // Rectangles hold edges, not sizes: {100, 0, 200, 100} ends at x = 200. The point (50, 50)
        // falls in the share and (150, 50) in the camera.
        renderer_.layoutRects[shareTile] = {0, 0, 100, 100};
        renderer_.layoutRects[cameraTile] = {100, 0, 200, 100};
    }
    // Calls the window handler directly on this thread, so the report is there when the call
    // returns and no waiting is needed.
    const auto click = [&](int32_t x, int32_t y)
    {
        RuxWindowMouseEvent event;
        RuxWindowMouseModifiers none = {0, 0, 0, 0};
        RuxWindowMouseEventConstructDown(&event, 1, 1, x, y, &none, 0, 0);
        RuxAppRendererOnWindowEvent(&renderer_.window, RUX_WINDOW_EVENT_MOUSE_DOWN, &event,
                                    &renderer_);
    };
    click(50, 50);
    std::vector<WindowReport> got = Reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, uint32_t(RUX_WINDOW_EVENT_MOUSE_DOWN));
    EXPECT_EQ(got[0].record.inRendererWindow, 1);
    EXPECT_EQ(got[0].record.target, 2u);
    EXPECT_TRUE(got[0].sourceIsShare);
    EXPECT_EQ(got[0].pointer.action, 0u);
    EXPECT_EQ(got[0].pointer.x, 50);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "remoteSource 0 is a share"), 1u);
    // A video tile: nothing beyond the scene's own picking.
    click(150, 50);
    // Still the one report from the share: a click on a video tile is logged but not passed on.
    EXPECT_EQ(Reports().size(), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "remoteSource 1 is NOT a share"), 1u);
    // Outside every rectangle.
    click(500, 7);
    EXPECT_EQ(Reports().size(), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "findAppRemoteSource x: 500 , y: 7 hitIndex: -1"), 1u);
    EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 0u);
    EXPECT_EQ(log.CountLevel(RUX_LOG_WARNING), 0u);
    // Moves and releases are reported as they are, without a source.
    RuxWindowMouseEvent move = {};
    // Action 2 marks a move, where the click above arrived with action 0.
    move.action = 2;
    RuxAppRendererOnWindowEvent(&renderer_.window, RUX_WINDOW_EVENT_MOUSE_MOVE, &move, &renderer_);
    got = Reports();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].event, uint32_t(RUX_WINDOW_EVENT_MOUSE_MOVE));
    EXPECT_EQ(got[1].record.target, 0u);
    {
        RuxMutexGuard lock(&renderer_.sourcesLock);
        // Gives back the list's handles on the two sources, so TearDown starts from an empty
        // layout.
        RuxVector_RuxRemoteSourceClear(&renderer_.layoutList);
        renderer_.numLayoutSources = 0;
        renderer_.numLayoutWindows = 0;
    }
}

// Clicks while the selection changes rebuild the layout, frames of every source on four threads
// and utilisation reports with resource checks, all at once (run under the tsan preset too).
TEST_F(AppRendererFloatingWindowTest, ClicksLayoutFramesAndLoadAtOnce)
{
    RuxAppRendererSceneOnFrame(nullptr, 0, &renderer_.sceneImpl);
    {
        // The two tiles split the 320 x 180 window into a left and a right half, so the clicks
        // below land on both.
        RuxMutexGuard lock(&renderer_.sourcesLock);
        renderer_.numLayoutWindows = 2;
        renderer_.layoutRects[0] = {0, 0, 160, 180};
        renderer_.layoutRects[1] = {160, 0, 320, 180};
    }
    RuxAppRendererAddSourceToList(&renderer_, &camera_, &renderer_.dynamicList);
    RuxAppRendererUpdate(&renderer_, RUX_APP_RENDERER_UPDATE_LAYOUT_LIST |
                                         RUX_APP_RENDERER_UPDATE_RECALC_LAYOUT |
                                         RUX_APP_RENDERER_UPDATE_ASSIGN_WINDOWS);
    std::vector<std::thread> threads;
    threads.emplace_back(
        [&]
        {
            for (int i = 0; i < 300; ++i)
            {
                RuxWindowMouseEvent event;
                RuxWindowMouseModifiers none = {0, 0, 0, 0};
                // The steps spread the clicks over the whole window: round 1 is at (37, 11), round
                // 5 at (185, 55) in the right half, and round 10 has wrapped round to (50, 110).
                RuxWindowMouseEventConstructDown(&event, 1, 1, (i * 37) % 320, (i * 11) % 180,
                                                 &none, 0, 0);
                RuxAppRendererOnWindowEvent(&renderer_.window, RUX_WINDOW_EVENT_MOUSE_DOWN, &event,
                                            &renderer_);
            }
        });
    threads.emplace_back(
        [&]
        {
            for (int i = 0; i < 100; ++i)
            {
                // Even rounds add the share and odd ones remove it. The last round is 99, so the
                // share is out of the list when the thread ends.
                if (i % 2 == 0)
                    RuxAppRendererAddSourceToList(&renderer_, &share_, &renderer_.dynamicList);
                else
                    RuxAppRendererRemoveSourceFromList(&renderer_, &share_, &renderer_.dynamicList);
                RuxAppRendererUpdate(&renderer_, RUX_APP_RENDERER_UPDATE_LAYOUT_LIST |
                                                     RUX_APP_RENDERER_UPDATE_RECALC_LAYOUT |
                                                     RUX_APP_RENDERER_UPDATE_ASSIGN_WINDOWS);
            }
        });
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&, t]
            {
                RuxYuv420Image image;
                // Threads 0 and 2 send upright 36 x 64 frames, thread 1 landscape 64 x 36. Threads
                // 0 and 1 both feed the camera, so its letter box choice is switched back and
                // forth by two threads at once.
                RuxYuv420ImageConstruct(&image, t % 2 ? 64 : 36, t % 2 ? 36 : 64,
                                        RuxAllocatorGetDefault(), RuxAllocatorGetDefault());
                RuxVideoFrame video;
                RuxVideoFrameConstruct(&video, &image, 1, 1, 0, 0, RuxAllocatorGetDefault());
                RuxPcmFrame pcm;
                RuxPcmFrameConstruct(&pcm, 16, 32000, 1, RuxAllocatorGetDefault());
                RuxMediaFrame audio;
                RuxMediaFrameConstruct(&audio, &pcm, 0, 0, RuxAllocatorGetDefault());
                for (int i = 0; i < 200; ++i)
                {
                    // Threads 0 and 1 send to the camera, 2 to the share and 3 sends audio to the
                    // microphone. Each sends its own frame again and again, so the frames
                    // themselves are not shared between threads.
                    RuxRemoteSource* source = t == 3 ? &microphone_ : t == 2 ? &share_ : &camera_;
                    RuxFrameBase* frame = t == 3 ? RuxMediaFrameGetFrameBase(&audio)
                                                 : RuxVideoFrameGetFrameBase(&video);
                    RuxAppRendererOnReceivedMedia_(lp_, source, frame, nullptr);
                }
                RuxMediaFrameDestruct(&audio);
                RuxPcmFrameDestruct(&pcm);
                RuxVideoFrameDestruct(&video);
                RuxYuv420ImageDestruct(&image);
            });
    threads.emplace_back(
        [&]
        {
            for (int i = 0; i < 200; ++i)
            {
                // Steps through the loads from 0 to 99 in jumps of 7, such as 0, 7, 14 and from 98
                // to 5, so both high and low ones are reported.
                RuxAppRendererSetCpuUtilization(&renderer_, uint32_t(i * 7 % 100));
                {
                    // Every check a full one.
                    RuxMutexGuard lock(&renderer_.cpuLock);
                    renderer_.lastResourceCheckTime = 0;
                    renderer_.resourceCheckDue = 0;
                }
                RuxAppRendererCheckResources(&renderer_);
            }
        });
    for (std::thread& thread : threads) thread.join();
    RuxAppRendererRemoveSourceFromList(&renderer_, &share_, &renderer_.dynamicList);
    RuxAppRendererRemoveSourceFromList(&renderer_, &camera_, &renderer_.dynamicList);
    RuxAppRendererUpdate(&renderer_, RUX_APP_RENDERER_UPDATE_LAYOUT_LIST);
    // Every frame's references were given back: the source data hold only their own.
    RuxMutexGuard lock(&renderer_.sourcesLock);
    EXPECT_EQ(DataOf(&camera_)->refs, 1u);
    EXPECT_EQ(DataOf(&share_)->refs, 1u);
}

// The shader's conversion of a uniform colour, clamped to 0..255.
RuxTestRgb Converted(int y8, int u8, int v8)
{
    const double y = y8 / 255.0, u = u8 / 255.0, v = v8 / 255.0;
    const double yy = 1.164 * y;
    auto clamp = [](double x)
    { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
    return {clamp(yy + 1.59375 * v - 0.8672), clamp(yy - 0.390625 * u - 0.8125 * v + 0.53125),
            clamp(yy + 2.015625 * u - 1.078125)};
}

TEST_F(AppRendererFloatingWindowTest, AReceivedFrameAppearsInItsTile)
{
    RuxAppRendererSceneOnFrame(nullptr, 0, &renderer_.sceneImpl);
    const int32_t tile = RuxAppRendererSceneStreamGetTileIndex(DataOf(&camera_)->dynamicStream);
    ASSERT_GE(tile, 0);
    // All four quadrants have the same colour, so it doesn't matter exactly which pixel of the
    // tile is read, and no edge between colours can blur it.
    const RuxTestQuadrantColours uniform = {
        {120, 120, 120, 120}, {160, 160, 160, 160}, {70, 70, 70, 70}};
    auto frame = RuxTestQuadrants(64, 36, uniform);
    RuxAppRendererOnReceivedMedia_(lp_, &camera_, RuxVideoFrameGetFrameBase(&frame->frame),
                                   nullptr);
    const RuxSceneVideo& v = renderer_.sceneImpl.tiles.at(size_t(tile))->video;
    const int cx = int(v.x0 + v.x1) / 2;
    // The scene counts y from the bottom and the image read back counts from the top, so the
    // centre is mirrored in the height of 180. A tile from y = 90 to 180 has its centre at 135,
    // which is row 45 of the image.
    const int cy = 180 - int(v.y0 + v.y1) / 2;
    RuxTestXConnection x;
    ASSERT_TRUE(x.get());
    const Window id = static_cast<Window>(renderer_.window.windowId.value);
    const RuxTestRgb want = Converted(120, 160, 70);
    RuxTestRgb seen{};
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            // Draws anew on each poll, and the XSync after it waits until the server has dealt
            // with this connection's requests before the pixels are read.
            RuxSceneRenderAndSwap(&renderer_.sceneImpl.glScene);
            XSync(x.get(), False);
            const std::vector<uint8_t> bgra = x.ReadBgra(id, 320, 180);
            // A short read counts as not ready yet, which also keeps the index below inside the
            // buffer.
            if (bgra.size() < size_t(320) * 180 * 4)
                return false;
            // Four bytes a pixel and 320 pixels a row: the pixel at (160, 90) starts at byte (90 *
            // 320 + 160) * 4 = 115840.
            const uint8_t* p = &bgra[(size_t(cy) * 320 + size_t(cx)) * 4];
            // The bytes come as blue, green, red and are turned round to match the order of
            // Converted. The comparison allows a difference of 2.
            seen = {p[2], p[1], p[0]};
            return RuxTestNear(seen, want, 2);
        }))
        << seen << " want " << want << " at " << cx << "," << cy;
}

TEST_F(AppRendererFloatingWindowTest, AMainWindowResizeResizesTheScene)
{
    const auto sceneSize = [&]
    {
        // The resize arrives on another thread, so width and height are read together under the
        // scene's lock and can't come from two different sizes.
        RuxMutexGuard lock(&renderer_.sceneImpl.sceneLock);
        return std::make_pair(renderer_.sceneImpl.width, renderer_.sceneImpl.height);
    };
    ASSERT_EQ(sceneSize(), std::make_pair(320u, 180u));
    ASSERT_TRUE(RuxTestXdotoolResize(IdOf(&renderer_.window), 640, 360));
    EXPECT_TRUE(RuxTestWaitFor([&] { return sceneSize() == std::make_pair(640u, 360u); }))
        << sceneSize().first << "x" << sceneSize().second;
    // Read without a wait of its own: the window's width has to be stored by the time the scene
    // has its new size.
    EXPECT_EQ(renderer_.mainWindowWidth.load(), 640u);
}

// A stream taken out of the layout while frames are drawn on it on other threads goes with the
// last of them (under ASan a use after free otherwise).
TEST_F(AppRendererFloatingWindowTest, StreamsTakenOutWhileFramesAreDrawn)
{
    RuxAppVideoSourceData* d = DataOf(&camera_);
    const auto streams = [&]
    {
        RuxMutexGuard lock(&renderer_.sceneImpl.sceneLock);
        return renderer_.sceneImpl.numStreams;
    };
    // Counts the streams of both video sources, the camera's layout and dynamic ones among them.
    const uint32_t before = streams();
    std::atomic<bool> done{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t)
        senders.emplace_back(
            [&]
            {
                RuxYuv420Image image;
                RuxYuv420ImageConstruct(&image, 64, 36, RuxAllocatorGetDefault(),
                                        RuxAllocatorGetDefault());
                RuxVideoFrame video;
                RuxVideoFrameConstruct(&video, &image, 1, 1, 0, 0, RuxAllocatorGetDefault());
                // Runs without a pause until told to stop, so that removals keep falling into the
                // middle of a frame being drawn.
                while (!done.load())
                    RuxAppRendererOnReceivedMedia_(lp_, &camera_, RuxVideoFrameGetFrameBase(&video),
                                                   nullptr);
                RuxVideoFrameDestruct(&video);
                RuxYuv420ImageDestruct(&image);
            });
    for (int i = 0; i < 300; ++i)
    {
        RuxAppVideoSourceDataRemoveStream_(d, &d->dynamicStream);
        // The first round takes the layout stream out and nothing makes a new one. The later
        // calls, from round 50 on, therefore meet a null pointer and must do nothing.
        if (i % 50 == 0)
            RuxAppVideoSourceDataRemoveStream_(d, &d->layoutStream);
        RuxConferenceSceneStream* stream = RuxConferenceSceneParticipantCreateStream(
            aliceData_->sceneParticipant, "dynamic", 0, true, true, d);
        // Covers only the store of the pointer. The stream is created before the lock is taken,
        // and the guard ends with the round, before the next removal.
        RuxMutexGuard lock(&d->lock);
        d->dynamicStream = stream;
    }
    // Done while the senders are still running, so the last stream too is removed under load.
    RuxAppVideoSourceDataRemoveStream_(d, &d->dynamicStream);
    done = true;
    for (std::thread& sender : senders) sender.join();
    {
        RuxMutexGuard lock(&d->lock);
        // With the senders joined nobody is drawing, and no removed stream may still be waiting
        // for a drawing thread to let it go.
        EXPECT_EQ(d->rendering, 0u);
        EXPECT_EQ(d->numRetired, 0u);
    }
    // Both of the camera's original streams and every one made here are gone.
    EXPECT_EQ(streams(), before - 2);
}
}  // namespace
