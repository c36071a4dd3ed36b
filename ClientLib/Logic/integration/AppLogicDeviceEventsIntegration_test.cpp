// The client core's device events against a PulseAudio daemon of each test's own: null sources
// and sinks loaded and unloaded with pactl stand for devices plugged in and out, pactl's default
// switches for the system's default changes. The lost-device waits run on the test clock; the
// sound server's own work runs on the real clock.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogic.h"
#include "AppLogicDeviceEvents.h"
#include "AppLogicDevices.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "AppLogicTestDevices.h"
#include "DeviceSelectionManager.h"
#include "NabroClientCodes.h"
#include "NabroClientConfigurationRecord.h"
#include "RuxAppFramework.h"
#include "RuxFakeV4l2.h"
#include "RuxLogCapture.h"
#include "RuxString.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"

namespace
{
// What the device layer calls the daemon's devices: the card's description (none for these) and
// the form factor.
const char* const kEventsHeadset = "Unknown device (headset)";
const char* const kEventsWebcam = "Unknown device (webcam)";
const char* const kEventsSpeaker = "Unknown device (speaker)";
const char* const kEventsHeadphone = "Unknown device (headphone)";
// A null source without properties, the one plugged in and out: on no card and without port or
// form factor, it goes by the daemon's own description of it.
const char* const kEventsPlugged = "Null Input";

size_t EventsReportThreads()
{
    size_t count = 0;
    for (const std::string& name : AppLogicTestThreadNames())
        count += name.rfind("DeviceSelection", 0) == 0 ? 1 : 0;
    return count;
}

class AppLogicDeviceEventsIntegrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake_.AddNode("/dev/video0", EventsCamera());
        pulse_ = std::make_unique<RuxTestPulseServer>(std::vector<std::string>{
            "module-null-source source_name=micA", "module-null-source source_name=micB",
            "module-null-sink sink_name=spkA sink_properties=device.form_factor=speaker",
            "module-null-sink sink_name=spkB sink_properties=device.form_factor=headphone"});
        ASSERT_TRUE(pulse_->Start());
        ASSERT_TRUE(pulse_->Cli({"update-source-proplist micA device.form_factor=headset",
                                 "update-source-proplist micB device.form_factor=webcam"}));
        ASSERT_EQ(pulse_->Pactl("set-default-source micA"), 0);
        ASSERT_EQ(pulse_->Pactl("set-default-sink spkA"), 0);
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        initialized_ = true;
    }
    void TearDown() override
    {
        if (core_)
            core_->StopEvents();
        core_.reset();
        if (initialized_)
            RuxAppFrameworkUninitialize();
        pulse_.reset();
    }
    static RuxFakeV4l2::Node EventsCamera()
    {
        RuxFakeV4l2::Node node;
        node.card = "Events Camera";
        node.formats = {{v4l2_fourcc('Y', 'U', 'Y', 'V'),
                         {RuxFakeV4l2::Size(640, 480, {RuxFakeV4l2::Discrete(1, 30)})}}};
        node.bufferLength = 640 * 480 * 2;
        return node;
    }
    // The core on the test clock with its event thread; construct false leaves the construction
    // to the test.
    void Build(bool construct = true, const std::string& configXml = "")
    {
        AppLogicTestCore::Options options;
        options.withTestClock = true;
        options.construct = construct;
        options.configXml = configXml;
        core_ = std::make_unique<AppLogicTestCore>(options);
        if (construct)
        {
            ASSERT_TRUE(core_->StartEvents());
            ASSERT_TRUE(Listed(DEVICE_TYPE_MICROPHONE, kEventsWebcam));
        }
    }
    AppLogic* logic() { return core_->logic(); }
    AppLogicOutEventRecorder& rec() { return core_->recorder(); }
    std::vector<std::string> LocalNames(uint32_t type)
    {
        return AppLogicTestLocalNames(logic(), type);
    }
    // The local list (which the event thread refreshes last) holds the name, or no longer does.
    bool Listed(uint32_t type, const std::string& name, bool present = true)
    {
        return RuxTestWaitFor(
            [&]
            {
                const std::vector<std::string> names = LocalNames(type);
                return (std::find(names.begin(), names.end(), name) != names.end()) == present;
            },
            10000);
    }
    std::string Selected(uint32_t type) { return AppLogicTestSelectedDevice(type); }
    // The device types the out-events of that number carried, in order.
    std::vector<uint32_t> TypesOf(uint32_t number) { return AppLogicTestEventTypes(rec(), number); }
    // Chooses the speaker of that name in the configuration window's record, as the desktop does.
    void ChooseSpeaker(const std::string& name)
    {
        auto c = std::make_unique<NabroClientRequestConfiguration>();
        ASSERT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_CONFIGURATION, c.get(), sizeof *c,
                                       logic()),
                  0u);
        c->currentSpeaker = -1;
        for (uint32_t i = 0; i < c->numSpeakers; ++i)
            if (name == c->speakers[i])
                c->currentSpeaker = static_cast<int32_t>(i);
        ASSERT_GE(c->currentSpeaker, 0) << name;
        ASSERT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SET_CONFIGURATION, c.get(), sizeof *c,
                                       logic()),
                  0u);
        ASSERT_EQ(Selected(DEVICE_TYPE_SPEAKER), name);
    }
    // The module index pactl prints for a load.
    long Load(const std::string& arguments)
    {
        std::string output;
        if (pulse_->Pactl("load-module " + arguments, &output) != 0)
            return -1;
        return atol(output.c_str());
    }

    // A speaker plugged in (a null sink shown as "Unknown device (handset)"), once listed.
    void PlugHandsetSpeaker(long* module)
    {
        *module =
            Load("module-null-sink sink_name=plugged sink_properties=device.form_factor=handset");
        ASSERT_GE(*module, 0);
        ASSERT_TRUE(Listed(DEVICE_TYPE_SPEAKER, "Unknown device (handset)"));
    }

    RuxFakeV4l2 fake_;  // before the device layer is initialised
    std::unique_ptr<RuxTestPulseServer> pulse_;
    bool initialized_ = false;
    std::unique_ptr<AppLogicTestCore> core_;
};

// The devices the managers find while the core is being built are only logged.
TEST_F(AppLogicDeviceEventsIntegrationTest, DevicesFoundDuringConstructionAreOnlyLogged)
{
    Build(false);
    LogCapture log("info");
    ASSERT_NE(core_->Construct(), nullptr);
    ASSERT_TRUE(core_->StartEvents());
    for (const char* name : {kEventsHeadset, kEventsWebcam})
        EXPECT_EQ(log.Count(RUX_LOG_INFO, std::string("Microphone found: ") + name), 1u) << name;
    for (const char* name : {kEventsSpeaker, kEventsHeadphone})
        EXPECT_EQ(log.Count(RUX_LOG_INFO, std::string("Speaker found: ") + name), 1u) << name;
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Camera found: Events Camera"), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Microphone added: "), 0u)
        << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, "Microphone"));
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Speaker added: "), 0u);
    EXPECT_EQ(rec().Count(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED), 0u);
    EXPECT_EQ(rec().Count(NABRO_CLIENT_OUT_EVENT_DEVICE_SELECT), 0u);
}

// A source plugged in is reported (601 {2}); unplugged and plugged in again before the wait ends,
// neither the removal nor the return is reported, and the lists follow both.
TEST_F(AppLogicDeviceEventsIntegrationTest, AMicrophoneBackWithinTheWaitIsNotReported)
{
    Build();
    LogCapture log("info");
    long module = Load("module-null-source source_name=plugged");
    ASSERT_GE(module, 0);
    ASSERT_TRUE(Listed(DEVICE_TYPE_MICROPHONE, kEventsPlugged));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, std::string("Microphone added: ") + kEventsPlugged), 1u)
        << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, "Microphone"));
    EXPECT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED));
    EXPECT_EQ(TypesOf(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED),
              std::vector<uint32_t>{DEVICE_TYPE_MICROPHONE});
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(DEVICE_TYPE_MICROPHONE), 4u);

    // Unplugged: the lists lose it at once; the report waits on the (frozen) test clock.
    ASSERT_EQ(pulse_->Pactl("unload-module " + std::to_string(module)), 0);
    ASSERT_TRUE(Listed(DEVICE_TYPE_MICROPHONE, kEventsPlugged, false));
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(DEVICE_TYPE_MICROPHONE), 3u);
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_INFO,
                             "Waiting for 500 ms for device to be added back before reporting "
                             "device lost event") == 1;
        }));
    EXPECT_EQ(EventsReportThreads(), 1u);
    // Plugged in again within the wait: listed again, and its return is not reported.
    module = Load("module-null-source source_name=plugged");
    ASSERT_GE(module, 0);
    ASSERT_TRUE(Listed(DEVICE_TYPE_MICROPHONE, kEventsPlugged));
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(DEVICE_TYPE_MICROPHONE), 4u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, std::string("microphone ") + kEventsPlugged +
                                          " is added back before reporting device lost event"),
              1u);
    core_->clock()->AdvanceMilliseconds(500);
    ASSERT_TRUE(RuxTestWaitFor([] { return EventsReportThreads() == 0; }));
    core_->clock()->AdvanceMilliseconds(3000);
    EXPECT_EQ(rec().Count(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED), 1u);
    EXPECT_EQ(rec().Count(NABRO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Sending devices changed report"), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, std::string("Microphone removed: ") + kEventsPlugged), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, std::string("Microphone added: ") + kEventsPlugged), 2u);

    // Unplugged for good: reported once the wait is over.
    ASSERT_EQ(pulse_->Pactl("unload-module " + std::to_string(module)), 0);
    ASSERT_TRUE(Listed(DEVICE_TYPE_MICROPHONE, kEventsPlugged, false));
    ASSERT_TRUE(RuxTestWaitFor([] { return EventsReportThreads() == 1; }));
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_INFO,
                             "Waiting for 500 ms for device to be added back before reporting "
                             "device lost event") == 2;
        }));
    core_->clock()->AdvanceMilliseconds(499);
    EXPECT_EQ(rec().Count(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED), 1u);
    core_->clock()->AdvanceMilliseconds(1);
    EXPECT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED, 2));
    EXPECT_EQ(TypesOf(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED),
              (std::vector<uint32_t>{DEVICE_TYPE_MICROPHONE, DEVICE_TYPE_MICROPHONE}));
    // Logged after the out-event went out.
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        { return log.Count(RUX_LOG_INFO, "Sending devices changed report for microphone") == 1; }));
    // Not used for a call: no selection-change report follows.
    ASSERT_TRUE(RuxTestWaitFor([] { return EventsReportThreads() == 0; }));
    EXPECT_EQ(rec().Count(NABRO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), 0u);
}

// The same for a speaker, and a speaker plugged in while none is selected asks for a choice.
TEST_F(AppLogicDeviceEventsIntegrationTest, SpeakersPluggedInAndOut)
{
    Build();
    LogCapture log("info");
    long module = -1;
    ASSERT_NO_FATAL_FAILURE(PlugHandsetSpeaker(&module));
    EXPECT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED));
    EXPECT_EQ(TypesOf(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED),
              std::vector<uint32_t>{DEVICE_TYPE_SPEAKER});
    ASSERT_EQ(pulse_->Pactl("unload-module " + std::to_string(module)), 0);
    ASSERT_TRUE(Listed(DEVICE_TYPE_SPEAKER, "Unknown device (handset)", false));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Speaker removed: Unknown device (handset)"), 1u);
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return log.CountContaining(RUX_LOG_INFO, "Waiting for 500 ms") == 1; }));
    core_->clock()->AdvanceMilliseconds(500);
    EXPECT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED, 2));
    EXPECT_EQ(TypesOf(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED),
              (std::vector<uint32_t>{DEVICE_TYPE_SPEAKER, DEVICE_TYPE_SPEAKER}));
    // Logged after the out-event went out.
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        { return log.Count(RUX_LOG_INFO, "Sending devices changed report for speaker") == 1; }));
    ASSERT_TRUE(RuxTestWaitFor([] { return EventsReportThreads() == 0; }));
}

// A user quitting within the wait after an unplug: the core's end wakes the waiting report thread
// and waits for it, so nothing of the core is freed under it. The test clock stays where it is:
// only the end can end that wait.
TEST_F(AppLogicDeviceEventsIntegrationTest, TheCoresEndWithinTheWaitEndsItsReportThread)
{
    Build();
    LogCapture log("info");
    long module = -1;
    ASSERT_NO_FATAL_FAILURE(PlugHandsetSpeaker(&module));
    ASSERT_EQ(pulse_->Pactl("unload-module " + std::to_string(module)), 0);
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return log.CountContaining(RUX_LOG_INFO, "Waiting for 500 ms") == 1; }));
    ASSERT_EQ(EventsReportThreads(), 1u);
    core_->StopEvents();
    core_.reset();
    // Ended before the core was gone, not reported, and no report thread is left.
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Device change monitoring thread is existing as NabroClient is stopped"),
              1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Sending devices changed report"), 0u);
    EXPECT_TRUE(RuxTestWaitFor([] { return EventsReportThreads() == 0; }));
}

// The system's default switched with pactl: the core re-decides echo cancellation, selects again
// and reports the change of that type (603 {1} for the speaker, {2} for the microphone).
TEST_F(AppLogicDeviceEventsIntegrationTest, TheSystemDefaultChangesAreReportedPerType)
{
    Build();
    LogCapture log("info");
    ASSERT_EQ(pulse_->Pactl("set-default-sink spkB"), 0);
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED, 1, 10000));
    EXPECT_EQ(TypesOf(NABRO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED),
              std::vector<uint32_t>{DEVICE_TYPE_SPEAKER});
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "OS default speaker changed"), 1u);
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        { return log.Count(RUX_LOG_INFO, "Sending OS devices changed report for speaker") == 1; }));
    ASSERT_EQ(pulse_->Pactl("set-default-source micB"), 0);
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED, 2, 10000));
    EXPECT_EQ(TypesOf(NABRO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED),
              (std::vector<uint32_t>{DEVICE_TYPE_SPEAKER, DEVICE_TYPE_MICROPHONE}));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "OS default microphone changed"), 1u);
    EXPECT_TRUE(RuxTestWaitFor(
        [&] {
            return log.Count(RUX_LOG_INFO, "Sending OS devices changed report for microphone") == 1;
        }));
    // A default change is neither an addition nor a removal.
    EXPECT_EQ(rec().Count(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED), 0u);
    EXPECT_EQ(EventsReportThreads(), 0u);
}
// With "Same as system" selected a change of the system's default speaker re-decides echo
// cancellation by force: switched off by the user before, for a pair that is not recommended, it
// is switched on and stored; with the device itself selected the decision keeps it off.
TEST_F(AppLogicDeviceEventsIntegrationTest, ASystemDefaultChangeUnderSameAsSystemForcesTheEcho)
{
    struct Row
    {
        const char* speaker;
        const char* newDefault;
        bool forced;
    } rows[] = {{"Same as system", "spkB", true}, {kEventsSpeaker, "spkA", false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.speaker);
        Build();
        if (HasFatalFailure())
            return;
        ChooseSpeaker(row.speaker);
        if (HasFatalFailure())
            return;
        // The user switches echo cancellation off (stored with the selection manager too).
        const uint8_t off = 0;
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_SET_ECHO_CANCEL, &off, sizeof off);
        ASSERT_TRUE(
            RuxTestWaitFor([] { return !DeviceSelectionManagerEchoCancellationEnabled(); }));
        ASSERT_FALSE(AppConfigurationIsEchoCancellationEnabled(core_->configuration()));
        LogCapture log("info");
        ASSERT_EQ(pulse_->Pactl(std::string("set-default-sink ") + row.newDefault), 0);
        ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED, 1, 10000));
        EXPECT_EQ(log.Count(RUX_LOG_INFO,
                            "Echo cancellation is enabled for the selected pair of "
                            "non-recommended audio devices"),
                  row.forced ? 1u : 0u)
            << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, "cho"));
        EXPECT_EQ(log.Count(RUX_LOG_INFO,
                            "Selected pair of audio devices are not recommended. Echo "
                            "cancellation is kept disabled(default or current user setting)"),
                  row.forced ? 0u : 1u);
        EXPECT_EQ(AppConfigurationIsEchoCancellationEnabled(core_->configuration()), row.forced);
        EXPECT_EQ(DeviceSelectionManagerEchoCancellationEnabled(), row.forced);
        EXPECT_EQ(Selected(DEVICE_TYPE_SPEAKER), row.speaker);
        core_->StopEvents();
        core_.reset();
    }
}
}  // namespace
