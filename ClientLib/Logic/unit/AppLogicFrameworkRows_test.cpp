// The framework object's own rows against the stand-in: room-system monitors, the conference
// background and its thread, the layout-size requests and the private getters on the object.

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "AppFakeDevices.h"
#include "AppFakeFramework.h"
#include "AppLogicAppObj.h"
#include "AppLogicDispatch.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "DeviceSelectionManager.h"
#include "NabroClientCodes.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"

namespace
{
// Tests drive one core object through its event and request entry points and compare what reaches
// the fake framework, the recorder or the log. The fake framework's state is global, so SetUp and
// TearDown wrap each test, and counters in it grow through a test rather than restart per step.
// Tests create the framework object themselves, because many rows check behaviour both before and
// after it exists. Background tests also start the event thread first, since that thread handles
// the end of the background thread.
class AppLogicFrameworkRowsTest : public ::testing::Test
{
protected:
    // The default argument lets the test framework construct the plain fixture without arguments,
    // while a derived fixture can pass its own options. They have to come in here because core_ is
    // built from them before SetUp runs.
    explicit AppLogicFrameworkRowsTest(const AppLogicTestCore::Options& options = {})
        : core_(options)
    {
    }
    void SetUp() override
    {
        AppFakeFrameworkSetUp();
        logic()->guiWindow = 0;
        logic()->videoRect = {0, 0, 640, 360};
    }
    void TearDown() override
    {
        // The order runs from users to used: the event thread stops, then the background thread
        // ends, then the object it applies images to is destroyed. The fake framework goes last,
        // after the object built on it.
        core_.StopEvents();
        LogicEndBackgroundThread(logic());
        DestroyRuxAppObj(logic());
        AppFakeFrameworkTearDown();
    }
    AppLogic* logic() { return core_.logic(); }
    // A running total for the whole life of core_, so a caller that wants one step's events must
    // take the count before and after.
    size_t Sent(uint32_t event) { return core_.recorder().Count(event); }
    // Answers come back in the caller's record, as there is no result code here. The size is
    // passed separately from the record so that a test can claim a shorter one than it holds.
    void Private(uint32_t code, void* record, size_t size, uint64_t argument = 0)
    {
        NabroClientPrivateRequestEnvelope envelope{code, record, size, argument};
        OnGuiPrivateRequest(logic(), &envelope);
    }

    AppLogicTestCore core_;
};

AppLogicTestCore::Options AppLogicFrameworkRowsRoomSystem()
{
    AppLogicTestCore::Options options;
    options.roomSystemMode = true;
    return options;
}

class AppLogicFrameworkRowsRoomTest : public AppLogicFrameworkRowsTest
{
protected:
    AppLogicFrameworkRowsRoomTest() : AppLogicFrameworkRowsTest(AppLogicFrameworkRowsRoomSystem())
    {
    }
};

// The first three fields match the 12-byte public record; the private form adds the report byte.
// Alignment pads the struct to 16 bytes, and sizeof sends all 16.
struct AppLogicFrameworkRowsMonitorRecord
{
    uint32_t mode, first, second;
    uint8_t report;
};

TEST_F(AppLogicFrameworkRowsTest, MonitorsChangeNothingOutsideARoomSystem)
{
    // Mode 2 makes windows in a room system, so the empty list at the end comes from the missing
    // option and not from the request.
    const uint32_t record[3] = {2, 0, 1};
    OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_SET_MONITORS, record, sizeof record);
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_SET_MONITORS, record, sizeof record);
    OnPrivateInEvent(logic(), NABRO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS, nullptr, 0);
    EXPECT_TRUE(AppFakeFrameworkGetObjects().fullScreenWindows.empty());
}

TEST_F(AppLogicFrameworkRowsRoomTest, MonitorsFollowTheRequestOnAReadyObject)
{
    // Before the object is ready nothing happens.
    const uint32_t early[3] = {2, 0, 1};
    // The early request is dropped, not kept for later: creating the object afterwards still makes
    // no window.
    OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_SET_MONITORS, early, sizeof early);
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    EXPECT_TRUE(AppFakeFrameworkGetObjects().fullScreenWindows.empty());

    using Windows = std::vector<uint32_t>;  // the count, then the screens given
    struct Row
    {
        const char* what;
        bool isPrivate;
        bool withRecord;
        AppLogicFrameworkRowsMonitorRecord record;
        Windows windows;  // empty: none made
        bool reported;
    };
    // Row order matters, because a private request without a record depends on the one before.
    // Public screens 2/3 and 0/0 both become 0/1, while private 3/2 passes unchanged. A repeat
    // after that gives screens 1/0, not 3/2. Mode 7 makes no window yet changes what is
    // remembered: the repeat before it gives one window, the repeat after it gives two.
    const Row rows[] = {
        {"public 2 on 2/3", false, true, {2, 2, 3, 0}, {2, 0, 1}, false},
        {"public 2 on 1/0", false, true, {2, 1, 0, 0}, {2, 1, 0}, false},
        {"public 5", false, true, {5, 3, 4, 0}, {1}, false},
        {"public 2 on 0/0", false, true, {2, 0, 0, 0}, {2, 0, 1}, false},
        {"private 2 on 3/2 reported", true, true, {2, 3, 2, 1}, {2, 3, 2}, true},
        {"private repeats 2", true, false, {}, {2, 1, 0}, false},
        {"private 1", true, true, {1, 0, 0, 0}, {1}, false},
        {"private repeats 1", true, false, {}, {1}, false},
        {"private 7 reported", true, true, {7, 0, 1, 1}, {}, true},
        {"private repeats 7", true, false, {}, {2, 1, 0}, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Windows and reports pile up over the rows, so each row is judged by its difference from
        // these counts.
        const size_t windowsBefore = AppFakeFrameworkGetObjects().fullScreenWindows.size();
        const size_t reportsBefore = Sent(NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_250003);
        if (!row.isPrivate)
        {
            // The public event has no report byte, so only the three words are sent.
            const uint32_t record[3] = {row.record.mode, row.record.first, row.record.second};
            OnInEvent(logic(), NABRO_CLIENT_IN_EVENT_SET_MONITORS, record, sizeof record);
        }
        else if (row.withRecord)
        {
            AppLogicFrameworkRowsMonitorRecord record = row.record;
            OnPrivateInEvent(logic(), NABRO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS, &record,
                             sizeof record);
        }
        else
            OnPrivateInEvent(logic(), NABRO_CLIENT_PRIVATE_IN_EVENT_SET_MONITORS, nullptr, 0);
        const auto windows = AppFakeFrameworkGetObjects().fullScreenWindows;
        if (row.windows.empty())
            EXPECT_EQ(windows.size(), windowsBefore);
        else
        {
            // This must stop the test on a mismatch, since back() would otherwise read an earlier
            // row's window or an empty list.
            ASSERT_EQ(windows.size(), windowsBefore + 1);
            EXPECT_EQ(windows.back(), row.windows);
        }
        // The report depends on the report byte and not on windows being made: private mode 7
        // reports with none. Repeats send no report, even after a request that did.
        EXPECT_EQ(Sent(NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_250003),
                  reportsBefore + (row.reported ? 1 : 0));
    }
    // Each report carries a 32-bit 1, lowest byte first.
    const std::vector<uint8_t> one{1, 0, 0, 0};
    for (const AppLogicRecordedEvent& e : core_.recorder().Events())
    {
        if (e.number == NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_250003)
        {
            EXPECT_EQ(e.payload, one);
        }
    }
}

// BT.601 studio-range luma of an RGB value.
int AppLogicFrameworkRowsLuma(int r, int g, int b)
{
    // Adding 0.5 makes the truncating cast round, which works because the sum is positive. Red
    // (255, 0, 0) gives 16 + 65.481 + 0.5 = 81.98, so 81; black gives 16 and white 235.
    return static_cast<int>(16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0 + 0.5);
}

struct AppLogicFrameworkRowsPicture
{
    uint32_t format;
    uint32_t width = 4, height = 2;
    std::vector<uint8_t> pixels;
    std::vector<int> luma;  // what BT.601 gives each pixel
};

// A 4 x 2 picture of distinct colours in "24BG" (B G R) or 32-bit B G R A.
AppLogicFrameworkRowsPicture AppLogicFrameworkRowsMakePicture(bool bytes24)
{
    // The colours expose swapped channels or misplaced pixels: pure red has luma 81 and pure blue
    // 41, so reading B G R as R G B misses by 40.
    static const int kColours[8][3] = {{255, 0, 0},     {0, 255, 0},    {0, 0, 255},
                                       {255, 255, 255}, {0, 0, 0},      {200, 100, 50},
                                       {30, 160, 220},  {128, 128, 128}};
    AppLogicFrameworkRowsPicture picture;
    // The first character sits in the lowest byte, so the code reads in order in little-endian
    // memory.
    picture.format = bytes24 ? ('2' | '4' << 8 | 'B' << 16 | 'G' << 24)
                             : ('B' | 'G' << 8 | 'R' << 16 | 'A' << 24);
    for (const auto& c : kColours)
    {
        // Blue goes first in both formats. A 24-bit row is 4 x 3 = 12 bytes, already a multiple of
        // four, so the rows need no padding.
        picture.pixels.insert(
            picture.pixels.end(),
            {static_cast<uint8_t>(c[2]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[0])});
        if (!bytes24)
            picture.pixels.push_back(255);
        picture.luma.push_back(AppLogicFrameworkRowsLuma(c[0], c[1], c[2]));
    }
    return picture;
}

// The record dies when this returns, but its pixel pointer leads into p. Callers keep the picture
// alive until the background thread has ended.
void AppLogicFrameworkRowsSendBackground(AppLogic* logic, const AppLogicFrameworkRowsPicture& p)
{
    AppLogicBackgroundImage record{p.format, p.width, p.height, p.pixels.data()};
    OnPrivateInEvent(logic, NABRO_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND, &record, sizeof record);
}

TEST_F(AppLogicFrameworkRowsTest, BackgroundOutsideAConferenceIsAppliedTwiceInBt601)
{
    ASSERT_TRUE(core_.StartEvents());
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    for (bool bytes24 : {true, false})
    {
        SCOPED_TRACE(bytes24 ? "24BG" : "32-bit");
        // A fresh capture for each format keeps the expected log counts at 1 in both passes.
        LogCapture log;
        const int callsBefore = AppFakeFrameworkGetObjects().placeholderCalls;
        const AppLogicFrameworkRowsPicture picture = AppLogicFrameworkRowsMakePicture(bytes24);
        AppLogicFrameworkRowsSendBackground(logic(), picture);
        // The end event joins the thread on the event thread.
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                // Both conditions are needed: the log line shows that the end event arrived, the
                // flag that the thread is over. After that the thread can't change the fake's
                // values under the checks.
                return log.Count(RUX_LOG_DEBUG,
                                 "Received APP_INTERNALEVENT_SETBACKGROUNDTHREADEND") == 1 &&
                       !logic()->backgroundThreadRunning.load();
            }));
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Set background for conference window"), 1u);
        const AppFakeFrameworkObjects o = AppFakeFrameworkGetObjects();
        EXPECT_EQ(o.placeholderCalls, callsBefore + 2);
        EXPECT_EQ(o.placeholderMode, 2u);
        ASSERT_EQ(o.placeholderWidth, picture.width);
        ASSERT_EQ(o.placeholderHeight, picture.height);
        // The sizes must agree before the loop, which indexes both vectors by the same i.
        ASSERT_EQ(o.placeholderLuma.size(), picture.luma.size());
        // A tolerance of 2 leaves room for rounding in the conversion, far less than the 40 a red
        // and blue swap would cost.
        for (size_t i = 0; i < picture.luma.size(); ++i)
            EXPECT_NEAR(o.placeholderLuma[i], picture.luma[i], 2) << "pixel " << i;
        EXPECT_EQ(logic()->backgroundImage.pixels, nullptr);  // no longer the core's to read
    }
}

TEST_F(AppLogicFrameworkRowsTest, BackgroundWithoutPixelsGoesNowhere)
{
    ASSERT_TRUE(core_.StartEvents());
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    LogCapture log;
    AppLogicBackgroundImage record{0, 4, 2, nullptr};
    OnPrivateInEvent(logic(), NABRO_CLIENT_PRIVATE_IN_EVENT_SET_BACKGROUND, &record, sizeof record);
    // This holds whether no thread was started or one started and ended, so the count below is
    // read when nothing can still add to it.
    ASSERT_TRUE(RuxTestWaitFor([&] { return !logic()->backgroundThreadRunning.load(); }));
    EXPECT_EQ(AppFakeFrameworkGetObjects().placeholderCalls, 0);
}

// A room system hands the stored image to every new object.
TEST_F(AppLogicFrameworkRowsRoomTest, CreationAppliesTheStoredBackground)
{
    ASSERT_TRUE(core_.StartEvents());
    const AppLogicFrameworkRowsPicture picture = AppLogicFrameworkRowsMakePicture(true);
    AppLogicFrameworkRowsSendBackground(logic(), picture);
    ASSERT_TRUE(RuxTestWaitFor([&] { return !logic()->backgroundThreadRunning.load(); }));
    EXPECT_EQ(AppFakeFrameworkGetObjects().placeholderCalls, 0);  // no object yet
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    // Read without any wait: the image must have been applied by the time CreateRuxAppObj returns.
    const AppFakeFrameworkObjects o = AppFakeFrameworkGetObjects();
    EXPECT_EQ(o.placeholderCalls, 1);
    EXPECT_EQ(o.placeholderMode, 2u);
    ASSERT_EQ(o.placeholderLuma.size(), picture.luma.size());
    // Pixel 5 is (200, 100, 50), with luma 123. Its three channels differ, so a red and blue swap
    // would give 99 and fail.
    EXPECT_NEAR(o.placeholderLuma[5], picture.luma[5], 2);
}

// The clock member is built after core_ and destroyed before it, but outlives TearDown, where the
// background thread is ended.
class AppLogicFrameworkRowsClockTest : public AppLogicFrameworkRowsTest
{
protected:
    RuxTestClock clock_;
};

// While a conference is joined the thread keeps applying the image; a second request meanwhile
// is refused.
TEST_F(AppLogicFrameworkRowsClockTest, ASecondBackgroundWhileTheThreadRunsIsRefused)
{
    ASSERT_TRUE(core_.StartEvents());
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    // Set before the image is sent, so that the thread finds a joined conference and keeps
    // repeating instead of finishing after two calls.
    logic()->callState = APP_STATE_JOINED;
    LogCapture log;
    const AppLogicFrameworkRowsPicture picture = AppLogicFrameworkRowsMakePicture(false);
    AppLogicFrameworkRowsSendBackground(logic(), picture);
    // Waiting until the thread is idle on the clock makes sure that it is still running when the
    // second request arrives.
    ASSERT_TRUE(clock_.WaitForIdle(1));
    AppLogicFrameworkRowsSendBackground(logic(), picture);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Set background thread is already running"), 1u);
    // Each 200 ms step releases one wait. The first call comes before any step, nine steps bring
    // the count to ten, and the tenth leads to the last call. No idle wait follows that step,
    // because the thread is then finishing and would not wait on the clock again.
    for (int i = 0; i < 10 && logic()->backgroundThreadRunning.load(); ++i)
    {
        clock_.AdvanceMilliseconds(200);
        if (i < 9)
        {
            ASSERT_TRUE(clock_.WaitForIdle(1));
        }
    }
    ASSERT_TRUE(RuxTestWaitFor([&] { return !logic()->backgroundThreadRunning.load(); }));
    EXPECT_EQ(AppFakeFrameworkGetObjects().placeholderCalls, 11);  // ten tries and the last
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Set background for conference window"), 1u);
}

TEST_F(AppLogicFrameworkRowsTest, SnapRequestsHandTheSizingValuesToTheRenderer)
{
    // Nine 32-bit fields make 36 bytes. The claimed length of 20 used further down covers the size
    // and only three of the six sizing values.
    struct
    {
        int32_t width, height;
        int32_t sizing[6];
        uint32_t mode;
    } snap = {700, 400, {1, 2, 3, 4, 5, 6}, 7};
    // Without the object the request answers 1 and leaves the size alone: the first recorded call
    // still starts with 700, 400.
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SNAP_RESIZE, &snap, sizeof snap, logic()),
              1u);
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    AppFakeFrameworkEdit(
        [](AppFakeFrameworkObjects& o, const void*)
        {
            o.snapWidth = 640;
            o.snapHeight = 360;
        },
        nullptr);
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SNAP_RESIZE, &snap, sizeof snap, logic()),
              0u);
    // The renderer's size overwrites the requested one in the same record.
    EXPECT_EQ(snap.width, 640);
    EXPECT_EQ(snap.height, 360);
    // A record too short for the values is not read.
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SNAP_RESIZE, &snap, 20, logic()), 2u);

    // The private twin: a leading field, the size, the mode, then the values in another order.
    struct
    {
        // The eight-byte field puts the sizes at 8 and 12, the mode at 16 and the values at 20 to
        // 44. Alignment rounds the struct up to 48, so the calls give 44 explicitly; 40 would cut
        // off the last value.
        uint64_t unused;
        int32_t width, height;
        uint32_t mode;
        int32_t sizing[6];
    } window = {~0ull, 800, 450, 1, {11, 12, 13, 14, 15, 16}};
    Private(NABRO_CLIENT_PRIVATE_REQUEST_SNAP_WINDOW_RESIZE, &window, 44);
    EXPECT_EQ(window.width, 640);
    EXPECT_EQ(window.height, 360);
    EXPECT_EQ(window.unused, ~0ull);
    const auto calls = AppFakeFrameworkGetObjects().snapCalls;
    ASSERT_EQ(calls.size(), 2u);
    // The public request's mode 7 reaches the renderer as 2, while the private request's mode 1
    // arrives as 1.
    EXPECT_EQ(calls[0], (std::vector<int32_t>{700, 400, 1, 2, 3, 4, 5, 6, 2}));
    // The private record's last two values, 15 and 16, move to the front, followed by 11 to 14.
    EXPECT_EQ(calls[1], (std::vector<int32_t>{800, 450, 15, 16, 11, 12, 13, 14, 1}));
    Private(NABRO_CLIENT_PRIVATE_REQUEST_SNAP_WINDOW_RESIZE, &window, 40);  // too short
    // The private path returns no code, so the unchanged call count is the evidence that the short
    // record was refused.
    EXPECT_EQ(AppFakeFrameworkGetObjects().snapCalls.size(), 2u);

    // SETUP_CAMERA answers 0 in every state (the cameras here have no dialog of their own).
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SETUP_CAMERA, nullptr, 0, logic()), 0u);
    logic()->callState = APP_STATE_JOINED;
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SETUP_CAMERA, nullptr, 0, logic()), 0u);
    logic()->callState = APP_STATE_IDLE;
}

// GET_AUDIO_STATS, GET_NUM_DOCKED_WINDOWS and GET_AUDIO_ENERGY_INFO with and without the object.
TEST_F(AppLogicFrameworkRowsTest, PrivateGettersFollowTheObjectAndTheCall)
{
    // The starting values differ from the expected answers, so an untouched 12345 means nothing
    // was written, while 1 and -100 show that the other two getters answer even without the
    // object.
    int32_t echo = 12345;
    uint32_t docked = 0;
    int32_t levels[2] = {7, 7};
    Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_STATS, &echo, sizeof echo);
    EXPECT_EQ(echo, 12345);  // only when joined
    Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_DOCKED_WINDOWS, &docked, sizeof docked);
    EXPECT_EQ(docked, 1u);
    Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO, levels, sizeof levels);
    EXPECT_EQ(levels[0], -100);
    EXPECT_EQ(levels[1], -100);

    ASSERT_TRUE(CreateRuxAppObj(logic()));
    AppFakeFrameworkEdit(
        [](AppFakeFrameworkObjects& o, const void*)
        {
            o.dockedWindows = 2;
            o.speakerLevel = -20;
            o.microphoneLevel = -30;
            o.echoLevel = -45;
        },
        nullptr);
    Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_DOCKED_WINDOWS, &docked, sizeof docked);
    EXPECT_EQ(docked, 2u);

    // Two locals lend their addresses as device handles. No such device lives there, so the
    // handles may only be passed around or tested for null, and they are withdrawn before the
    // locals go out of scope.
    auto microphone = reinterpret_cast<RuxAudioCapturer*>(&docked);
    auto speakers = reinterpret_cast<RuxAudioPlaybackDevice*>(&echo);
    struct Row
    {
        const char* what;
        uint32_t state;
        bool speakerMuted, micMuted, serverMuted, micTest, withMic;
        int32_t speaker, mic;
    };
    // A silenced level reads -100. The speaker needs a joined call and no mute. The microphone
    // needs a joined call or a running test, and either mute silences it; the user's own mute also
    // wins over the test.
    const Row rows[] = {
        {"joined", APP_STATE_JOINED, false, false, false, false, true, -20, -30},
        {"speaker muted", APP_STATE_JOINED, true, false, false, false, true, -100, -30},
        {"mic muted", APP_STATE_JOINED, false, true, false, false, true, -20, -100},
        {"server muted", APP_STATE_JOINED, false, false, true, false, true, -20, -100},
        {"idle", APP_STATE_IDLE, false, false, false, false, true, -100, -100},
        {"idle, mic test", APP_STATE_IDLE, false, false, false, true, true, -100, -30},
        {"muted mic test", APP_STATE_IDLE, false, true, false, true, true, -100, -100},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Every flag is set anew for each row, so these rows don't depend on their order.
        logic()->callState = row.state;
        logic()->speakerMuted = row.speakerMuted;
        logic()->micMuted = row.micMuted;
        logic()->micMutedByServer = row.serverMuted;
        logic()->microphoneTestRunning = row.micTest;
        AppFakeFrameworkSetAudioDevices(speakers, row.withMic ? microphone : nullptr);
        Private(NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO, levels, sizeof levels);
        EXPECT_EQ(levels[0], row.speaker);
        EXPECT_EQ(levels[1], row.mic);
    }
    logic()->speakerMuted = false;
    logic()->micMuted = false;
    logic()->micMutedByServer = false;
    logic()->microphoneTestRunning = false;

    AppFakeFrameworkSetAudioDevices(nullptr, nullptr);
    logic()->callState = APP_STATE_IDLE;
}

// The echo level needs the call, the participant, a microphone and echo cancellation on the
// selected microphone.
TEST(AppLogicFrameworkRowsEchoTest, AudioStatsNeedTheParticipantAMicrophoneAndEchoCancellation)
{
    // The fake devices are shared by the whole process, so they are reset at both ends. They are
    // scripted before the core is built, which is why this test does its own setup instead of
    // using the fixture.
    AppFakeDevices().Reset();
    AppFakeScriptedDevice mic;
    mic.name = "Mic";
    AppFakeScriptedDevice speaker;
    speaker.name = "Speakers";
    AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Microphone, {mic});
    AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Speaker, {speaker});
    {
        // The inner block destroys the core before the final device reset.
        AppLogicTestCore core;
        AppFakeFrameworkSetUp();
        AppLogic* logic = core.logic();
        logic->guiWindow = 0;
        logic->videoRect = {0, 0, 320, 180};
        ASSERT_TRUE(CreateRuxAppObj(logic));
        AppFakeFrameworkEdit([](AppFakeFrameworkObjects& o, const void*) { o.echoLevel = -45; },
                             nullptr);
        // One aligned static address serves as both microphone and participant. It is only a
        // non-null handle with no object behind it.
        alignas(8) static uint8_t token[8];
        AppFakeFrameworkSetAudioDevices(nullptr, reinterpret_cast<RuxAudioCapturer*>(token));
        logic->callState = APP_STATE_JOINED;
        // Each call starts from 12345, which separates three outcomes: not written, -99 for no
        // echo level, and the fake's -45.
        auto get = [&]
        {
            int32_t echo = 12345;
            NabroClientPrivateRequestEnvelope envelope{NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_STATS,
                                                       &echo, sizeof echo, 0};
            OnGuiPrivateRequest(logic, &envelope);
            return echo;
        };
        // The first argument switches echo cancellation: setting it to false further down turns
        // the answer from -45 to -99.
        ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(true, false, false));
        EXPECT_EQ(get(), -99);  // no participant
        logic->appFramework->appParticipant = reinterpret_cast<RuxAppParticipant*>(token);
        EXPECT_EQ(get(), -45);
        AppFakeFrameworkSetAudioDevices(nullptr, nullptr);
        EXPECT_EQ(get(), -99);  // no microphone
        // The microphone returns before echo cancellation goes off, so the next -99 has just one
        // cause.
        AppFakeFrameworkSetAudioDevices(nullptr, reinterpret_cast<RuxAudioCapturer*>(token));
        ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(false, false, false));
        EXPECT_EQ(get(), -99);  // echo cancellation off
        logic->callState = APP_STATE_IDLE;
        EXPECT_EQ(get(), 12345);  // only while joined
        // The made-up handles are cleared before the object is destroyed, so destruction can't
        // mistake them for real ones.
        logic->appFramework->appParticipant = nullptr;
        AppFakeFrameworkSetAudioDevices(nullptr, nullptr);
        DestroyRuxAppObj(logic);
        AppFakeFrameworkTearDown();
    }
    AppFakeDevices().Reset();
}
}  // namespace
