// Device events over the device stand-in's detector threads, with the real event thread,
// selection manager and configuration store; the lost-device waits on the test clock.

#include "AppLogicDeviceEvents.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppFakeAudio.h"
#include "AppFakeDevices.h"
#include "AppFakeFramework.h"
#include "AppLogicAppObj.h"
#include "AppLogicAudio.h"
#include "AppLogicDevices.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "AppLogicTestDevices.h"
#include "NabroClientCodes.h"
#include "RuxLocalParticipant.h"
#include "RuxLogCapture.h"

namespace
{
// Sets the name alone and leaves the other script fields at their defaults, so a device from here
// is told apart by its name.
AppFakeScriptedDevice DeviceEventsTestDevice(const std::string& name)
{
    AppFakeScriptedDevice script;
    script.name = name;
    return script;
}

std::vector<AppFakeScriptedDevice> DeviceEventsTestDevices(const std::vector<std::string>& names)
{
    std::vector<AppFakeScriptedDevice> list;
    for (const std::string& name : names) list.push_back(DeviceEventsTestDevice(name));
    return list;
}

// Wraps ready-made value elements in the settings document that Build passes on as configXml. The
// text is inserted unescaped, so it must already be valid XML; several values are joined by plain
// concatenation, as the kiosk test does.
std::string DeviceEventsTestConfig(const std::string& values)
{
    return "<settings><values version=\"2.0\">" + values + "</values></settings>";
}

// One configuration value: "LostDeviceReportTimer" with "5000" gives a value element of that name
// holding a single valueItem of 5000. Neither argument is escaped.
std::string DeviceEventsTestValue(const std::string& name, const std::string& value)
{
    return "<value name=\"" + name + "\"><valueItem>" + value + "</valueItem></value>";
}

// Counts the running report threads by thread name. rfind with start position 0 can match only at
// the beginning, so this is a prefix test: "DeviceSelectionX" counts, "MyDeviceSelection" does
// not. WaitReportsJoined relies on this prefix, so renaming the threads would make it return too
// early.
size_t DeviceEventsTestReportThreads()
{
    size_t count = 0;
    for (const std::string& name : AppLogicTestThreadNames())
        count += name.rfind("DeviceSelection", 0) == 0 ? 1 : 0;
    return count;
}

// Storage whose three addresses serve as distinct non-null handles for the capturer, renderer and
// participant in InCall. Each slot is 8 bytes and holds no real object, so code under test may
// pass the pointers around but must not read fields through them.
alignas(8) uint8_t g_deviceEventsTestTokens[3][8];

class AppLogicDeviceEventsTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetStandIns(); }
    // Also runs after a failed ASSERT, when the event thread and report threads may still be
    // going. Events stop first, then the remaining report threads are joined, and only then are
    // the objects they use destroyed. A test that has already called Drop leaves core_ null and
    // skips the first part.
    void TearDown() override
    {
        if (core_)
        {
            core_->StopEvents();
            AppLogicJoinDeviceReports(core_->logic());
        }
        Drop();
        ResetStandIns();
    }
    static void ResetStandIns()
    {
        AppFakeDevices().Reset();
        AppFakeMedia().Reset();
        AppFakeAudio::Get().Reset();
    }
    // Takes the core down while app_ and local_ still exist. The framework pointer is cleared
    // first so that destroying the logic object does not find the test's framework object, and the
    // participant's mutex goes last. It can be called twice: the null checks and localBuilt_ make
    // the second call do nothing.
    void Drop()
    {
        drainLog_.reset();
        if (core_)
            core_->logic()->appFramework = nullptr;
        core_.reset();
        if (localBuilt_)
            RuxMutexDestruct(&local_->mutex);
        localBuilt_ = false;
    }
    // Scripts the devices before the core is made, so that they are present when the logic object
    // is constructed. With construct false the caller must call Construct and StartEvents itself,
    // which lets a test open a log capture first. useClock_ is read here, so it has to be set
    // before the call.
    AppLogic* Build(const std::vector<std::string>& mics, const std::vector<std::string>& speakers,
                    const std::vector<std::string>& cameras, const std::string& configXml = "",
                    bool construct = true)
    {
        AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Microphone,
                                            DeviceEventsTestDevices(mics));
        AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Speaker,
                                            DeviceEventsTestDevices(speakers));
        AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Camera,
                                            DeviceEventsTestDevices(cameras));
        AppLogicTestCore::Options options;
        options.withTestClock = useClock_;
        options.configXml = configXml;
        options.construct = construct;
        core_ = std::make_unique<AppLogicTestCore>(options);
        if (construct)
        {
            // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
            // returning void.
            EXPECT_TRUE(core_->StartEvents());
        }
        return core_->logic();
    }
    // A call with the first microphone, speaker and camera in the framework object.
    void InCall()
    {
        // Needs a constructed core from Build, since it writes through logic(), and at least one
        // microphone and speaker in the script, since those two are marked as selected without a
        // check. The camera may be missing; cameraSelected then becomes false.
        app_ = std::make_unique<RuxAppObj>();
        app_->appCapturer = reinterpret_cast<RuxAppCapturer*>(g_deviceEventsTestTokens[0]);
        app_->appRenderer = reinterpret_cast<RuxAppRenderer*>(g_deviceEventsTestTokens[1]);
        app_->appParticipant = reinterpret_cast<RuxAppParticipant*>(g_deviceEventsTestTokens[2]);
        local_ = std::make_unique<RuxLocalParticipant>();
        RuxMutexConstruct(&local_->mutex);
        localBuilt_ = true;
        app_->localParticipant = local_.get();
        AppFakeMedia().microphone = static_cast<RuxAudioCapturer*>(
            AppFakeDevices().LiveDevice(AppFakeDeviceType::Microphone, 0));
        AppFakeMedia().speaker = static_cast<RuxAudioPlaybackDevice*>(
            AppFakeDevices().LiveDevice(AppFakeDeviceType::Speaker, 0));
        AppFakeMedia().camera = static_cast<RuxVideoCapturer*>(
            AppFakeDevices().LiveDevice(AppFakeDeviceType::Camera, 0));
        logic()->appFramework = app_.get();
        logic()->appFrameworkReady = true;
        logic()->micSelected = true;
        logic()->speakerSelected = true;
        logic()->cameraSelected = AppFakeMedia().camera != nullptr;
        logic()->callState = APP_STATE_JOINED;
    }
    // Everything queued before has been handled once this returns.
    void Drain()
    {
        // Created on first use and kept until Drop, so the count it gives is a running total over
        // all the Drain calls of a core.
        if (!drainLog_)
            drainLog_ = std::make_unique<LogCapture>("info");
        // Read before posting; the event thread could otherwise log the marker first and the wait
        // would look for one too many. On the third call before is 2 and the wait ends at 3. The
        // comparison is for equality, so no other setup-camera event may be pending. A timeout
        // fails the test but returns only from this helper, and the caller carries on.
        const size_t before =
            drainLog_->Count(RUX_LOG_INFO, "Received NABRO_CLIENT_IN_EVENT_SETUP_CAMERA");
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_SETUP_CAMERA);
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                return drainLog_->Count(RUX_LOG_INFO,
                                        "Received NABRO_CLIENT_IN_EVENT_SETUP_CAMERA") ==
                       before + 1;
            }));
    }
    // Advances the test clock; with waiters, waits until that many report threads sleep again.
    void Advance(uint64_t milliseconds, int waiters)
    {
        clock()->AdvanceMilliseconds(milliseconds);
        // A caller passes 0 when the step should let the threads finish: a thread whose last wait
        // is over does not go back to sleep, so there is no sleeper to wait for.
        if (waiters > 0)
        {
            ASSERT_TRUE(clock()->WaitForIdle(waiters));
        }
    }
    // Waits for the report threads to disappear, then drains the queue, because a thread posts an
    // end record as its last act and the event thread has to handle it. The event thread must
    // still be running; after StopEvents use AppLogicJoinDeviceReports instead.
    void WaitReportsJoined()
    {
        ASSERT_TRUE(RuxTestWaitFor([] { return DeviceEventsTestReportThreads() == 0; }));
        Drain();
    }
    std::string Selected(uint32_t type) { return AppLogicTestSelectedDevice(type); }
    // The device types carried by the recorded events of one number, in recorded order. The list
    // grows over the test, so later checks include earlier events. In the reports 1 is the
    // speaker, 2 the microphone and 3 the camera.
    std::vector<uint32_t> TypesOf(uint32_t number)
    {
        return AppLogicTestEventTypes(core_->recorder(), number);
    }
    // Walks all recorded events and overwrites the record on each match, so the last one wins.
    // With no match the record stays zeroed, which shows up as type 0 and empty names.
    AppDeviceSelectionChangedRecord LastSelectionChange()
    {
        AppDeviceSelectionChangedRecord record{};
        for (const auto& event : core_->recorder().Events())
            if (event.number == NABRO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED)
            {
                EXPECT_EQ(event.payload.size(), sizeof record);
                memcpy(&record, event.payload.data(), sizeof record);
            }
        return record;
    }
    AppLogic* logic() { return core_->logic(); }
    RuxTestClock* clock() { return core_->clock(); }
    std::unique_ptr<LogCapture> drainLog_;
    // Members are destroyed in reverse order, so local_ and app_ would go before the core that
    // points to them. Drop, called from TearDown, prevents this by destroying the core first.
    std::unique_ptr<AppLogicTestCore> core_;
    std::unique_ptr<RuxAppObj> app_;
    std::unique_ptr<RuxLocalParticipant> local_;
    // True from the construction of the participant's mutex in InCall until Drop destructs it, so
    // a test without a call never destructs an unbuilt mutex.
    bool localBuilt_ = false;
    // False makes the core run on the real clock; Advance and the other clock steps are then not
    // to be used.
    bool useClock_ = true;
};

// The logic object is built in two steps so that the log capture is open during construction.
// Devices found at that time are logged and the cameras get their callbacks, but nothing is queued
// for the event thread or sent to the GUI.
TEST_F(AppLogicDeviceEventsTest, CallbacksBeforeConstructionOnlyLog)
{
    Build({"Mic A"}, {"Speakers"}, {"Cam A", "Cam B"}, "", false);
    LogCapture log;
    ASSERT_NE(core_->Construct(), nullptr);
    ASSERT_TRUE(core_->StartEvents());
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Microphone found: Mic A"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Speaker found: Speakers"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Camera found: Cam A"), 1u);
    // One registration of each kind for each of the two cameras.
    EXPECT_EQ(AppFakeDevices().recorder.Count("RuxVideoCapturerRegisterSuspendedCallback"), 2u);
    EXPECT_EQ(AppFakeDevices().recorder.Count("RuxVideoCapturerRegisterUnsuspendedCallback"), 2u);
    // Had a device callback been queued during construction, it would be handled and logged by the
    // time this returns, so the zero counts below are not merely early.
    Drain();
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Received APP_CALLBACKEVENT"), 0u);
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED), 0u);
}

// Clock course: lost at 0 ms, added back at 300, first wait over at 500, then on to 3500. The
// selection moves to the other microphone at once, while the reports to the GUI are held back for
// the wait and dropped because the device returned.
TEST_F(AppLogicDeviceEventsTest, MicrophoneBackWithinTheWaitIsNotReported)
{
    Build({"Mic A", "Mic B"}, {"Speakers"}, {"Cam A"});
    ASSERT_EQ(Selected(DEVICE_TYPE_MICROPHONE), "Mic A");
    LogCapture log;
    // The last argument is the kind of event: 1 is a removal, and 2, used in SystemDefaultChanges,
    // a change of the system default.
    ASSERT_TRUE(AppFakeDevices().DeviceEventFromThread(AppFakeDeviceType::Microphone, "Mic A", 1));
    Drain();
    // Drain covers the event thread only. The report thread must also have reached its sleep, or
    // the clock could move before its wait has begun.
    ASSERT_TRUE(clock()->WaitForIdle(1));
    // First update: the list without the microphone, another one selected.
    EXPECT_EQ(Selected(DEVICE_TYPE_MICROPHONE), "Mic B");
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(DEVICE_TYPE_MICROPHONE), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "DeviceSelectionChangeReportThread_"), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, " started for Mic A"), 1u);
    Advance(300, 1);
    ASSERT_TRUE(AppFakeDevices().AddDeviceFromThread(AppFakeDeviceType::Microphone, "Mic A"));
    Drain();
    // Second update: listed again.
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(DEVICE_TYPE_MICROPHONE), 2u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "microphone Mic A is added back before reporting device lost event"),
              1u);
    // 300 + 200 reaches the default wait of 500 ms, at which the thread ends without a report.
    Advance(200, 0);
    WaitReportsJoined();
    // Goes beyond the 3000 ms at which a selection change would be due, so a late report would be
    // caught as well.
    Advance(3000, 0);
    Drain();
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED), 0u);
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), 0u);
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_DEVICE_SELECT), 0u);
}

// In the default rows the change report is due 500 ms after the loss and the selection report at
// 3000 ms, both checked to the millisecond: nothing at 499, a report at 500, nothing new at 2999,
// a report at 3000. With a first wait of 5000 ms the second moment has already passed, so both
// reports follow at 5000 without another sleep.
TEST_F(AppLogicDeviceEventsTest, MicrophoneInUseLostDuringACall)
{
    struct Row
    {
        const char* what;
        std::vector<std::string> mics;
        uint32_t lostTimer;  // 0: the default
        uint32_t replaced;
        const char* newName;
        const char* line;
    } rows[] = {
        {"replaced",
         {"Mic A", "Mic B"},
         0,
         1,
         "Mic B",
         "Device selection changed from Mic A to Mic B"},
        {"nothing left",
         {"Mic A"},
         0,
         0,
         "",
         "ReportDeviceChangeAndSelectionChangeThread for Mic A sending device lost report"},
        {"long first wait",
         {"Mic A", "Mic B"},
         5000,
         1,
         "Mic B",
         "Device selection changed from Mic A to Mic B"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const std::string config =
            row.lostTimer ? DeviceEventsTestConfig(DeviceEventsTestValue(
                                "LostDeviceReportTimer", std::to_string(row.lostTimer)))
                          : "";
        Build(row.mics, {"Speakers"}, {"Cam A"}, config);
        InCall();
        // Held by pointer so that the capture can be ended before the row's core is stopped and
        // dropped.
        auto capture = std::make_unique<LogCapture>();
        LogCapture& log = *capture;
        ASSERT_TRUE(
            AppFakeDevices().DeviceEventFromThread(AppFakeDeviceType::Microphone, "Mic A", 1));
        // Dropped by the capturer on the detector thread, before the event thread saw it: the
        // first hand-over since is the drop with the missing flag (the event thread's own
        // selection, which may run already, has none; the capturer's field is its to write).
        {
            std::vector<unsigned> handOvers;
            for (const AppFakeRecordedCall& call : AppFakeMedia().recorder.Calls())
                if (call.function == "RuxAppCapturerSetMicrophone")
                    handOvers.push_back(call.argument);
            ASSERT_FALSE(handOvers.empty());
            EXPECT_EQ(handOvers.front(), 1u);
        }
        Drain();
        ASSERT_TRUE(clock()->WaitForIdle(1));
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Mic A used for call is lost"), 1u);
        const uint32_t first = row.lostTimer ? row.lostTimer : 500;
        Advance(first - 1, 1);
        EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED), 0u);
        // In the default rows the thread goes on to its second wait and sleeps again; after the
        // long first wait there is no second one, hence 0.
        Advance(1, row.lostTimer ? 0 : 1);
        ASSERT_TRUE(core_->recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED));
        EXPECT_EQ(TypesOf(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED), std::vector<uint32_t>{2});
        // The line follows the report on the same thread.
        EXPECT_TRUE(RuxTestWaitFor(
            [&] {
                return log.Count(RUX_LOG_INFO, "Sending devices changed report for microphone") ==
                       1;
            }));
        if (!row.lostTimer)
        {
            // 500 + 2499 is 2999 ms, one short of the selection report.
            Advance(2499, 1);
            EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), 0u);
            Advance(1, 0);
        }
        ASSERT_TRUE(core_->recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED));
        AppDeviceSelectionChangedRecord change = LastSelectionChange();
        EXPECT_EQ(change.type, 2u);
        EXPECT_EQ(change.replaced, row.replaced);
        EXPECT_STREQ(change.lostName, "Mic A");
        EXPECT_STREQ(change.newName, row.newName);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, row.line), 1u);
        WaitReportsJoined();
        capture.reset();
        core_->StopEvents();
        // Returns the number of threads it had to join. It is 0 here because the event thread has
        // already joined them through their end records.
        EXPECT_EQ(AppLogicJoinDeviceReports(logic()), 0u);
        Drop();
    }
}

// The counterpart of the return within the wait: here the microphone comes back after the 500 ms
// report, so that report stands. At 3000 ms the thread compares the selected device with the lost
// one, finds "Mic A" again and sends no selection change.
TEST_F(AppLogicDeviceEventsTest, SameMicrophoneSelectedAfterTheWaitSendsNoChange)
{
    Build({"Mic A", "Mic B"}, {"Speakers"}, {"Cam A"});
    InCall();
    LogCapture log;
    ASSERT_TRUE(AppFakeDevices().DeviceEventFromThread(AppFakeDeviceType::Microphone, "Mic A", 1));
    Drain();
    ASSERT_TRUE(clock()->WaitForIdle(1));
    Advance(500, 1);
    ASSERT_TRUE(core_->recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED));
    // Back after the loss was reported: reported as an addition, and selected again.
    ASSERT_TRUE(AppFakeDevices().AddDeviceFromThread(AppFakeDeviceType::Microphone, "Mic A"));
    Drain();
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "microphone Mic A is added back after reporting device lost event"),
        1u);
    // The index is looked up by name, because the position of a device that was added back is not
    // assumed.
    for (uint32_t i = 0; i < DeviceSelectionManagerGetNumDevices(DEVICE_TYPE_MICROPHONE); ++i)
        if (std::string(DeviceSelectionManagerGetDeviceNameAtIndex(DEVICE_TYPE_MICROPHONE, i)) ==
            "Mic A")
            SetAudioCaptureDevice(logic(), static_cast<int32_t>(i), false);
    EXPECT_EQ(Selected(DEVICE_TYPE_MICROPHONE), "Mic A");
    // 500 + 2500 completes the 3000 ms of monitoring.
    Advance(2500, 0);
    WaitReportsJoined();
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Ignoring device selection change because the same device "
                        "Mic A is selected after monitoring period"),
              1u);
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), 0u);
}

// Stops the event thread while a report thread is in the middle of its wait, and checks that the
// thread gives up without sending its report.
TEST_F(AppLogicDeviceEventsTest, ReportThreadEndsWhenTheLibraryStops)
{
    Build({"Mic A", "Mic B"}, {"Speakers"}, {"Cam A"});
    LogCapture log;
    ASSERT_TRUE(AppFakeDevices().DeviceEventFromThread(AppFakeDeviceType::Microphone, "Mic A", 1));
    Drain();
    ASSERT_TRUE(clock()->WaitForIdle(1));
    core_->StopEvents();
    // The thread sleeps on the test clock, so the stop is noticed after time moves. 25 ms is far
    // less than the 500 ms wait, which shows that the thread looks for the stop during the wait
    // and not just at its end.
    Advance(25, 0);
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_INFO,
                             "Device change monitoring thread is existing as "
                             "NabroClient is stopped") == 1;
        }));
    // Its end record was refused by the stopped queue: the stop joins it.
    EXPECT_EQ(AppLogicJoinDeviceReports(logic()), 1u);
    EXPECT_EQ(DeviceEventsTestReportThreads(), 0u);
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED), 0u);
}

// Fills the whole table of pending losses with speakers, so that no record is free and none
// matches "Mic A". The removal must still be reported after the usual 500 ms, without taking over
// a record.
TEST_F(AppLogicDeviceEventsTest, RemovalWithEveryPendingRecordInUseIsStillReported)
{
    Build({"Mic A", "Mic B"}, {"Speakers"}, {"Cam A"});
    {
        // The lock is confined to this block; held any longer, it would block whichever thread
        // needs the mutex to handle the removal.
        RuxMutexGuard guard(&logic()->deviceChangeMutex);
        for (size_t i = 0; i < APP_LOGIC_PENDING_DEVICE_COUNT; ++i)
        {
            AppLogicPendingLostDevice& pending = logic()->pendingLostDevices[i];
            pending.inUse = 1;
            pending.deviceType = DEVICE_TYPE_SPEAKER;
            snprintf(pending.deviceName, sizeof pending.deviceName, "Speaker %zu", i);
        }
    }
    ASSERT_TRUE(AppFakeDevices().DeviceEventFromThread(AppFakeDeviceType::Microphone, "Mic A", 1));
    Drain();
    ASSERT_TRUE(clock()->WaitForIdle(1));
    Advance(499, 1);
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED), 0u);
    // Completes the 500 ms. Without a call there is no selection report to wait for, so the thread
    // ends after this report and no sleeper is expected.
    Advance(1, 0);
    ASSERT_TRUE(core_->recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED));
    EXPECT_EQ(TypesOf(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED), std::vector<uint32_t>{2});
    WaitReportsJoined();
    // The sixteen other records are untouched.
    RuxMutexGuard guard(&logic()->deviceChangeMutex);
    // The guard is released when the test body returns, before TearDown joins the report threads.
    for (const AppLogicPendingLostDevice& pending : logic()->pendingLostDevices)
        EXPECT_EQ(pending.inUse, 1u);
}

// A removal waits 500 ms before it is reported, whereas suspension and its end are reported as
// soon as the event is handled, without moving the clock. The recorder is not cleared in between,
// so the expected list grows from one 3 to three.
TEST_F(AppLogicDeviceEventsTest, CameraEvents)
{
    Build({"Mic A"}, {"Speakers"}, {"Cam A", "Cam B"});
    ASSERT_EQ(Selected(DEVICE_TYPE_CAMERA), "Cam A");
    // A removed camera that is not selected leaves the selection.
    ASSERT_TRUE(AppFakeDevices().DeviceEventFromThread(AppFakeDeviceType::Camera, "Cam B", 1));
    Drain();
    EXPECT_EQ(Selected(DEVICE_TYPE_CAMERA), "Cam A");
    ASSERT_TRUE(clock()->WaitForIdle(1));
    Advance(500, 0);
    WaitReportsJoined();
    EXPECT_EQ(TypesOf(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED), std::vector<uint32_t>{3});

    // Suspension and unsuspension report a change each; without a selected camera (no framework
    // object selects one) the unsuspension asks for a choice.
    ASSERT_TRUE(AppFakeDevices().SuspendCameraFromThread("Cam A", true));
    Drain();
    EXPECT_EQ(TypesOf(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED), (std::vector<uint32_t>{3, 3}));
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_DEVICE_SELECT), 0u);
    ASSERT_TRUE(AppFakeDevices().SuspendCameraFromThread("Cam A", false));
    Drain();
    EXPECT_EQ(TypesOf(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED), (std::vector<uint32_t>{3, 3, 3}));
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_DEVICE_SELECT), 1u);
}

// The camera is added through a detector thread with its suspended flag set. It is reported as a
// change, and since no camera is selected the user is then asked to choose.
TEST_F(AppLogicDeviceEventsTest, CameraAddedWithNoneSelectedAsksForAChoice)
{
    // A camera that arrives suspended is not listed, so none is selected.
    Build({"Mic A"}, {"Speakers"}, {});
    ASSERT_TRUE(AppFakeDevices().AddDeviceFromThread(AppFakeDeviceType::Camera, "Cam B", true));
    Drain();
    EXPECT_EQ(Selected(DEVICE_TYPE_CAMERA), "");
    EXPECT_TRUE(core_->recorder().WaitForSequence(
        {NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED, NABRO_CLIENT_OUT_EVENT_DEVICE_SELECT}, 1000));
    EXPECT_EQ(TypesOf(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED), std::vector<uint32_t>{3});
    // The added camera got its suspend callbacks.
    EXPECT_EQ(AppFakeDevices().recorder.Count("RuxVideoCapturerRegisterSuspendedCallback"), 1u);
}

TEST_F(AppLogicDeviceEventsTest, CameraSuspendedDuringACallRestartsThePreview)
{
    Build({"Mic A"}, {"Speakers"}, {"Cam A", "Cam B"});
    InCall();
    // Set before the suspension, so that a preview is running as far as the logic object knows
    // when the camera goes away.
    logic()->previewMode = 1;
    LogCapture log;
    ASSERT_TRUE(AppFakeDevices().SuspendCameraFromThread("Cam A", true));
    Drain();
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Cam A used for call is suspended"), 1u);
    // At least one start is required; the exact number is left open.
    EXPECT_GE(AppFakeMedia().recorder.Count("RuxAppCapturerStartPreview"), 1u);
    EXPECT_EQ(TypesOf(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED), std::vector<uint32_t>{3});
}

// "Mic B" is configured as the kiosk microphone. Its loss is reported after the 500 ms wait and
// its return immediately, while "Mic C" gives no report at all.
TEST_F(AppLogicDeviceEventsTest, KioskDeviceReports)
{
    Build({"Mic A", "Mic B"}, {"Speakers"}, {"Cam A"},
          DeviceEventsTestConfig(
              DeviceEventsTestValue("Device Selection Method V02", "1") +
              DeviceEventsTestValue("Kiosk Mode Microphone", "Mic B:DevId=Mic B")));
    LogCapture log;
    ASSERT_TRUE(AppFakeDevices().DeviceEventFromThread(AppFakeDeviceType::Microphone, "Mic B", 1));
    Drain();
    ASSERT_TRUE(clock()->WaitForIdle(1));
    Advance(500, 0);
    // The loss must be fully reported before the device is added again; a return within the wait
    // would cancel the loss, as in the first microphone test.
    WaitReportsJoined();
    ASSERT_TRUE(AppFakeDevices().AddDeviceFromThread(AppFakeDeviceType::Microphone, "Mic B"));
    Drain();
    // A loss then a presence; a device that is not the kiosk one is never reported.
    ASSERT_TRUE(AppFakeDevices().AddDeviceFromThread(AppFakeDeviceType::Microphone, "Mic C"));
    Drain();
    // Pairs of change and name in the order sent: change 1 is the loss, change 0 the presence.
    std::vector<std::pair<uint32_t, std::string>> reports;
    for (const auto& event : core_->recorder().Events())
        if (event.number == NABRO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED)
        {
            AppKioskDeviceStateRecord record{};
            ASSERT_EQ(event.payload.size(), sizeof record);
            memcpy(&record, event.payload.data(), sizeof record);
            EXPECT_EQ(record.type, 2u);
            reports.emplace_back(record.change, record.name);
        }
    EXPECT_EQ(reports, (std::vector<std::pair<uint32_t, std::string>>{{1, "Mic B"}, {0, "Mic B"}}));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Sending kiosk device (2) change (1) report for Mic B"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Sending kiosk device (2) change (0) report for Mic B"), 1u);
    // Kiosk mode asks nobody to choose.
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_DEVICE_SELECT), 0u);
}

// Checks what the detector thread does when the queue refuses its event: a removal logs an error
// and shows a user message, a camera suspension only logs the error. The callbacks run while the
// event thread is held, so the counts can be read directly after each call.
TEST_F(AppLogicDeviceEventsTest, EventsThatCannotBeQueued)
{
    useClock_ = false;  // the queue's retries wait on the real clock
    Build({"Mic A", "Mic B"}, {"Speakers"}, {"Cam A"});
    // The event thread held inside an out-event; the queue filled behind it.
    core_->recorder().HoldNext(NABRO_CLIENT_PRIVATE_OUT_EVENT_SOUND_FINISHED);
    // Makes the event thread send the sound-finished event, in which the recorder then holds it.
    ASSERT_TRUE(
        OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_SOUNDTHREADEND, nullptr, 0, logic()));
    LogCapture log;
    // Waits until the event thread is really held; before that it could still take events out and
    // make room in the queue.
    ASSERT_TRUE(core_->recorder().WaitHeld());
    for (int i = 0; i < 40; ++i) core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_SETUP_CAMERA);
    // Both counts are taken after the filling, because the posts that found no room may have added
    // errors or messages of their own. The checks below look at the increase alone.
    const size_t messages = core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE);
    const size_t errors = log.Count(RUX_LOG_ERROR, "OnEvent() returned error!");
    ASSERT_TRUE(AppFakeDevices().DeviceEventFromThread(AppFakeDeviceType::Microphone, "Mic B", 1));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "OnEvent() returned error!"), errors + 1);
    ASSERT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE), messages + 1);
    // With the event thread held, nothing else adds events, so the last recorded one is the
    // message from this removal.
    NabroClientOutEventUserMessage message{};
    memcpy(&message, core_->recorder().Events().back().payload.data(), sizeof message);
    EXPECT_EQ(message.messageType, 86u);
    ASSERT_TRUE(AppFakeDevices().SuspendCameraFromThread("Cam A", true));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "OnEvent() returned error!"), errors + 2);
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE), messages + 1);
    // Lets the event thread go on, as TearDown's StopEvents needs it to finish.
    core_->recorder().Release();
}

// The selected entry stays "Same as system" while the device behind it changes. The GUI gets a
// report for the selected type, and the audio settings are applied to the new device.
TEST_F(AppLogicDeviceEventsTest, SystemDefaultChanges)
{
    Build({"Same as system", "Mic A"}, {"Same as system", "Speakers"}, {"Cam A"});
    ASSERT_EQ(Selected(DEVICE_TYPE_SPEAKER), "Same as system");
    InCall();
    ASSERT_TRUE(DeviceSelectionManagerSetAudioSetting(true, true, false));
    // Preconditions for the effects checked below: with echo cancellation on there is something to
    // reset, and a master volume of 20 is low enough to be raised to 40.
    AppFakeAudio::Get().Change(
        [&](AppFakeAudioState& s)
        {
            s.aecOn = true;
            s.masterVolume[AppFakeMedia().microphone] = 20;
        });
    LogCapture log;
    ASSERT_TRUE(
        AppFakeDevices().DeviceEventFromThread(AppFakeDeviceType::Speaker, "Same as system", 2));
    Drain();
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "OS default speaker changed"), 1u);
    EXPECT_EQ(TypesOf(NABRO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED),
              std::vector<uint32_t>{1});
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Sending OS devices changed report for speaker"), 1u);
    std::vector<std::string> changes = AppFakeAudio::Get().TakeLog();
    // The number in the reset line is not the report's device type: the speaker change, type 1,
    // gives "aec reset 2", and the microphone change, type 2, gives "aec reset 1".
    EXPECT_NE(std::find(changes.begin(), changes.end(), "aec reset 2"), changes.end());

    ASSERT_TRUE(
        AppFakeDevices().DeviceEventFromThread(AppFakeDeviceType::Microphone, "Same as system", 2));
    Drain();
    EXPECT_EQ(TypesOf(NABRO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED),
              (std::vector<uint32_t>{1, 2}));
    changes = AppFakeAudio::Get().TakeLog();
    EXPECT_NE(std::find(changes.begin(), changes.end(), "aec reset 1"), changes.end());
    // The volumes again, the master volume raised but not remembered.
    EXPECT_NE(std::find(changes.begin(), changes.end(), "master 40"), changes.end());
    EXPECT_FALSE(logic()->micMasterVolumeRaised.load());
}

// Detector threads, report threads and a bridge-like requester against the event thread.
TEST_F(AppLogicDeviceEventsTest, DetectorsReportThreadsAndRequestsTogether)
{
    // Each round removes and adds back a microphone and a speaker while another thread keeps
    // sending requests, so detector, report, event and request threads overlap on the same logic
    // object.
    Build({"Mic A", "Mic B", "Mic C"}, {"Speakers", "Headset"}, {"Cam A"});
    std::atomic<bool> done{false};
    std::thread requester(
        [&]
        {
            while (!done.load())
            {
                // Set afresh on each pass, since the request receives a writable pointer. The
                // results are ignored; the requests are there for the concurrent access.
                uint32_t value = 0;
                AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN, &value, sizeof value,
                                     logic());
                AppDeviceRecommendationRecord check{2, 0, 0};
                AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_CHECK_RECOMMENDED, &check, sizeof check,
                                     logic());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE(
            AppFakeDevices().DeviceEventFromThread(AppFakeDeviceType::Microphone, "Mic B", 1));
        ASSERT_TRUE(
            AppFakeDevices().DeviceEventFromThread(AppFakeDeviceType::Speaker, "Headset", 1));
        Drain();
        // Two losses, so two report threads have to be asleep before the clock moves.
        ASSERT_TRUE(clock()->WaitForIdle(2));
        // 600 ms takes both threads past the default wait of 500 ms, and without a call they end
        // after their report.
        Advance(600, 0);
        ASSERT_TRUE(AppFakeDevices().AddDeviceFromThread(AppFakeDeviceType::Microphone, "Mic B"));
        ASSERT_TRUE(AppFakeDevices().AddDeviceFromThread(AppFakeDeviceType::Speaker, "Headset"));
        Drain();
        // No report thread may be left over, or the next round's wait for two sleepers could count
        // an old one.
        WaitReportsJoined();
    }
    done = true;
    requester.join();
    // Two losses and two additions in each of three rounds make 12. Just the number is checked,
    // because the order of microphone and speaker reports depends on thread timing.
    EXPECT_EQ(TypesOf(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED).size(), 12u);
}
}  // namespace
