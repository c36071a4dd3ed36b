// The client core's devices against the real device layer: microphones and speakers from a
// PulseAudio daemon of each test's own (null sources and sinks), cameras from the fake V4L2
// device layer, the real capturer under the tests' X server, and a call with the conference
// stand-in, which decodes the core's video (frame count and mean luma) and audio (level and
// strongest frequency) on its own decoders. In the call the microphone is a pipe source the test
// writes 440 Hz tone bursts into at real time and the speaker a pipe sink it drains at real time;
// what the pipe renders is checked by frequency and level, never sample for sample.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#ifdef APP_LOGIC_NO_TEST_CONFERENCE
TEST(AppLogicDevicesCallTest, NeedsTheConferenceStandIn)
{
    FAIL() << "libopenh264-dev builds the conference stand-in";
}
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppEmcpClient.h"
#include "AppLogic.h"
#include "AppLogicAppObj.h"
#include "AppLogicCall.h"
#include "AppLogicDeviceEvents.h"
#include "AppLogicDevices.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicMuteState.h"
#include "AppLogicTestCore.h"
#include "AppLogicTestDevices.h"
#include "AppLogicTestLogin.h"
#include "AppLogicTestModules.h"
#include "AppNcapClient.h"
#include "AppNcsoapClient.h"
#include "AppWpad.h"
#include "NabroClientCodes.h"
#include "NabroClientConfigurationRecord.h"
#include "NabroClientPortalRecords.h"
#include "RuxAppCapturer.h"
#include "RuxAppFramework.h"
#include "RuxAppRenderer.h"
#include "RuxAudioCapturer.h"
#include "RuxAudioPlaybackDevice.h"
#include "RuxCsConfClient.h"
#include "RuxCsEmcp.h"
#include "RuxCsEmcpScriptedManager.h"
#include "RuxCsNabroProxy.h"
#include "RuxCsTls.h"
#include "RuxCsWebProxy.h"
#include "RuxFakeV4l2.h"
#include "RuxLogCapture.h"
#include "RuxPipeSinkDrain.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"
#include "RuxTransportManager.h"
#include "RuxUiTesting.h"
#include "RuxWindow.h"
#include "SrtpPlugIn.h"
#ifndef APP_LOGIC_NO_TEST_CONFERENCE
#include "AppLogicTestConference.h"
#endif

namespace
{
const char* const kDevicesCameraPath = "/dev/video0";
const char* const kDevicesCameraName = "Desk Camera";
// Every byte of the camera's YUYV pictures: Y = U = V = 96.
constexpr uint8_t kDevicesCameraFill = 0x60;
// Under the sanitizers the camera's pictures reach the conference slower, the encoder dominating:
// up to ten times under ThreadSanitizer (0.7 pictures a second measured on a loaded machine), about
// three times under AddressSanitizer when the machine is loaded. The waits for pictures are that
// much longer; the counts they wait for stay.
#if defined(__SANITIZE_THREAD__)
constexpr int32_t kDevicesSlowBuildScale = 10;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int32_t kDevicesSlowBuildScale = 3;
#else
constexpr int32_t kDevicesSlowBuildScale = 1;
#endif

RuxFakeV4l2::Node DevicesCameraNode()
{
    RuxFakeV4l2::Node node;
    node.card = kDevicesCameraName;
    // The larger MJPG mode is one the core leaves out of what it hands to the capturer.
    node.formats = {{v4l2_fourcc('M', 'J', 'P', 'G'),
                     {RuxFakeV4l2::Size(1280, 720, {RuxFakeV4l2::Discrete(1, 30)})}},
                    {v4l2_fourcc('Y', 'U', 'Y', 'V'),
                     {RuxFakeV4l2::Size(640, 480, {RuxFakeV4l2::Discrete(1, 30)})}}};
    node.bufferLength = 640 * 480 * 2;
    return node;
}

std::vector<std::string> DevicesIds(const DeviceListRecord& list)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < list.count; ++i) out.push_back(list.entries[i].id);
    std::sort(out.begin(), out.end());
    return out;
}

DeviceListRecord DevicesList(AppLogic* logic, uint32_t type)
{
    DeviceListRecord list{};
    list.deviceType = type;
    EXPECT_EQ(GetDevicesFromManager(logic, &list, sizeof list), 0u);
    return list;
}

// The name of the entry with that id, "" when absent.
std::string DevicesNameOf(const DeviceListRecord& list, const std::string& id)
{
    for (uint32_t i = 0; i < list.count; ++i)
        if (id == list.entries[i].id)
            return list.entries[i].name;
    return "";
}

// ---- Lists and the camera hand-over, without a call ----

class AppLogicDevicesIntegrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(getenv("DISPLAY"), nullptr);
        fake_.AddNode(kDevicesCameraPath, DevicesCameraNode());
        pulse_ = std::make_unique<RuxTestPulseServer>(std::vector<std::string>{
            "module-null-source source_name=micA", "module-null-source source_name=micB",
            "module-null-sink sink_name=spkA sink_properties=device.form_factor=speaker",
            "module-null-sink sink_name=spkB sink_properties=device.form_factor=headphone"});
        ASSERT_TRUE(pulse_->Start());
        // Null sources take no properties at load.
        ASSERT_TRUE(pulse_->Cli({"update-source-proplist micA device.form_factor=headset",
                                 "update-source-proplist micB device.form_factor=webcam"}));
        ASSERT_EQ(pulse_->Pactl("set-default-source micA"), 0);
        ASSERT_EQ(pulse_->Pactl("set-default-sink spkA"), 0);
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        initialized_ = true;
        core_ = std::make_unique<AppLogicTestCore>();
        logic()->guiWindow = 0;
        logic()->videoRect = {0, 0, 320, 180};
    }
    void TearDown() override
    {
        if (core_ && logic() && logic()->appFramework)
            DestroyRuxAppObj(logic());
        core_.reset();
        if (initialized_)
            RuxAppFrameworkUninitialize();
        pulse_.reset();
    }
    AppLogic* logic() { return core_->logic(); }
    // The physical name of the local list's "Same as system" entry, refreshed first.
    std::string DefaultPhysicalName(uint32_t type)
    {
        LogicRefreshLocalDeviceList(logic(), type);
        RuxMutexGuard guard(&logic()->localDeviceListMutex);
        if (type == DEVICE_TYPE_MICROPHONE)
        {
            for (uint32_t i = 0; i < logic()->localMicList.count; ++i)
                if (strcmp(logic()->localMicList.entries[i].name, "Same as system") == 0)
                    return logic()->localMicList.entries[i].physicalName;
        }
        else
        {
            for (uint32_t i = 0; i < logic()->localSpeakerList.count; ++i)
                if (strcmp(logic()->localSpeakerList.entries[i].name, "Same as system") == 0)
                    return logic()->localSpeakerList.entries[i].physicalName;
        }
        return "";
    }
    std::vector<std::string> LocalNames(uint32_t type)
    {
        return AppLogicTestLocalNames(logic(), type);
    }
    static std::vector<std::string> Names(const DeviceListRecord& list)
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < list.count; ++i) out.push_back(list.entries[i].name);
        return out;
    }

    RuxFakeV4l2 fake_;  // before the device layer is initialised
    std::unique_ptr<RuxTestPulseServer> pulse_;
    bool initialized_ = false;
    std::unique_ptr<AppLogicTestCore> core_;
};

// The lists the selection manager is given are the daemon's sources and sinks (never a sink's
// monitor) with "Same as system" (id "0"); the core's local lists hold the same names; the default
// entry's physical name follows the daemon's default.
TEST_F(AppLogicDevicesIntegrationTest, ListsAreTheDaemonsDevicesAndFollowItsDefault)
{
    DeviceListRecord mics{}, speakers{}, cameras{};
    // The device layer hears the daemon's devices on its own thread.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            mics = DevicesList(logic(), DEVICE_TYPE_MICROPHONE);
            speakers = DevicesList(logic(), DEVICE_TYPE_SPEAKER);
            return mics.count == 3 && speakers.count == 3;
        }))
        << mics.count << " microphones, " << speakers.count << " speakers";
    EXPECT_EQ(DevicesIds(mics), (std::vector<std::string>{"0", "micA", "micB"}));
    EXPECT_EQ(DevicesIds(speakers), (std::vector<std::string>{"0", "spkA", "spkB"}));
    EXPECT_EQ(DevicesNameOf(mics, "0"), "Same as system");
    EXPECT_EQ(DevicesNameOf(speakers, "0"), "Same as system");
    // The daemon's form factors name the physical devices.
    EXPECT_NE(DevicesNameOf(mics, "micA").find("headset"), std::string::npos)
        << DevicesNameOf(mics, "micA");
    EXPECT_NE(DevicesNameOf(mics, "micB").find("webcam"), std::string::npos)
        << DevicesNameOf(mics, "micB");
    EXPECT_NE(DevicesNameOf(speakers, "spkB").find("headphone"), std::string::npos)
        << DevicesNameOf(speakers, "spkB");
    cameras = DevicesList(logic(), DEVICE_TYPE_CAMERA);
    ASSERT_EQ(cameras.count, 1u);
    EXPECT_STREQ(cameras.entries[0].name, kDevicesCameraName);

    LogicRefreshLocalDeviceList(logic(), DEVICE_TYPE_MICROPHONE);
    LogicRefreshLocalDeviceList(logic(), DEVICE_TYPE_SPEAKER);
    LogicRefreshLocalDeviceList(logic(), DEVICE_TYPE_CAMERA);
    EXPECT_EQ(LocalNames(DEVICE_TYPE_MICROPHONE), Names(mics));
    EXPECT_EQ(LocalNames(DEVICE_TYPE_SPEAKER), Names(speakers));
    EXPECT_EQ(LocalNames(DEVICE_TYPE_CAMERA), (std::vector<std::string>{kDevicesCameraName}));

    EXPECT_EQ(DefaultPhysicalName(DEVICE_TYPE_MICROPHONE), DevicesNameOf(mics, "micA"));
    EXPECT_EQ(DefaultPhysicalName(DEVICE_TYPE_SPEAKER), DevicesNameOf(speakers, "spkA"));
    ASSERT_EQ(pulse_->Pactl("set-default-source micB"), 0);
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return DefaultPhysicalName(DEVICE_TYPE_MICROPHONE) == DevicesNameOf(mics, "micB"); }))
        << DefaultPhysicalName(DEVICE_TYPE_MICROPHONE);
    ASSERT_EQ(pulse_->Pactl("set-default-sink spkB"), 0);
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        { return DefaultPhysicalName(DEVICE_TYPE_SPEAKER) == DevicesNameOf(speakers, "spkB"); }))
        << DefaultPhysicalName(DEVICE_TYPE_SPEAKER);
    // The microphone's default did not move with the speaker's.
    EXPECT_EQ(DefaultPhysicalName(DEVICE_TYPE_MICROPHONE), DevicesNameOf(mics, "micB"));
}

// The framework object's creation hands the fake camera to the real capturer; without a camera
// the core says so and sends 600.
TEST_F(AppLogicDevicesIntegrationTest, TheCameraReachesTheCapturerOrItsAbsenceIsReported)
{
    LogCapture log("info");
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, std::string("Camera detected: ") + kDevicesCameraName), 1u)
        << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, ""));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, std::string("Selected camera: ") + kDevicesCameraName), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, std::string("Optimal configuration for ") +
                                                    kDevicesCameraName +
                                                    ": YUYV. Capture 640x480 at 30 FPS."),
              1u)
        << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, "Optimal"));
    EXPECT_TRUE(logic()->cameraSelected);
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_DEVICE_SELECT), 0u);
    DestroyRuxAppObj(logic());

    // The camera is unplugged: the device layer forgets it.
    core_.reset();
    RuxAppFrameworkUninitialize();
    initialized_ = false;
    fake_.RemoveNode(kDevicesCameraPath);
    ASSERT_TRUE(RuxAppFrameworkInitialize());
    initialized_ = true;
    core_ = std::make_unique<AppLogicTestCore>();
    logic()->guiWindow = 0;
    logic()->videoRect = {0, 0, 320, 180};
    // The log's listeners do not outlive the framework's uninitialisation.
    LogCapture absent("info");
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    EXPECT_EQ(absent.Count(RUX_LOG_INFO, "No camera selected."), 1u)
        << ::testing::PrintToString(absent.Messages(RUX_LOG_INFO, ""));
    EXPECT_FALSE(logic()->cameraSelected);
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_DEVICE_SELECT), 1u);
    EXPECT_EQ(absent.CountContaining(RUX_LOG_INFO, "Camera detected: "), 0u);
}

// The selection manager and device database over config.xml with the daemon's devices: a
// microphone chosen in one run stays selected in the next, by name and id, though the daemon
// lists it at another place, and its list is left alone; a stored list of an earlier version
// (names only) is rewritten with the devices' ids and types.
TEST_F(AppLogicDevicesIntegrationTest, StoredSelectionsAndListsFollowTheDaemonsDevices)
{
    const char* const headset = "Unknown device (headset)";  // micA
    const char* const webcam = "Unknown device (webcam)";    // micB
    ASSERT_TRUE(
        RuxTestWaitFor([&] { return DevicesList(logic(), DEVICE_TYPE_MICROPHONE).count == 3; }));
    {
        auto c = std::make_unique<NabroClientRequestConfiguration>();
        ASSERT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_CONFIGURATION, c.get(), sizeof *c,
                                       logic()),
                  0u);
        c->currentMicrophone = -1;
        for (uint32_t i = 0; i < c->numMicrophones; ++i)
            if (strcmp(c->microphones[i], webcam) == 0)
                c->currentMicrophone = static_cast<int32_t>(i);
        ASSERT_GE(c->currentMicrophone, 0);
        ASSERT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SET_CONFIGURATION, c.get(), sizeof *c,
                                       logic()),
                  0u);
    }
    const DeviceListRecord before = DevicesList(logic(), DEVICE_TYPE_MICROPHONE);
    ASSERT_LT(before.selectedIndex, before.count);
    EXPECT_STREQ(before.entries[before.selectedIndex].name, webcam);
    const std::string stored = core_->ReadConfigXml();
    EXPECT_NE(stored.find(std::string(webcam) + ":DevId=micB:DevType="), std::string::npos)
        << stored;
    core_.reset();
    RuxAppFrameworkUninitialize();
    initialized_ = false;

    // micA plugged out and in again: the daemon lists it after micB now.
    std::string modules;
    ASSERT_EQ(pulse_->Pactl("list short modules", &modules), 0);
    const size_t line = modules.find("source_name=micA");
    ASSERT_NE(line, std::string::npos) << modules;
    const size_t start = modules.rfind('\n', line);
    const long module = atol(modules.c_str() + (start == std::string::npos ? 0 : start + 1));
    ASSERT_EQ(pulse_->Pactl("unload-module " + std::to_string(module)), 0);
    ASSERT_EQ(pulse_->Pactl("load-module module-null-source source_name=micA"), 0);
    ASSERT_TRUE(pulse_->Cli({"update-source-proplist micA device.form_factor=headset"}));
    ASSERT_TRUE(RuxAppFrameworkInitialize());
    initialized_ = true;

    struct Row
    {
        const char* what;
        bool oldForm;
    } rows[] = {{"stored in the current form", false}, {"stored by names only", true}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        std::string text = stored;
        if (row.oldForm)
        {
            const size_t at = text.find("<value name=\"MicrophonesV01\">");
            ASSERT_NE(at, std::string::npos);
            const size_t end = text.find("</value>", at);
            text.replace(at, end - at,
                         std::string("<value name=\"MicrophonesV01\"><valueItem>") + webcam +
                             "</valueItem><valueItem>" + headset + "</valueItem>");
        }
        AppLogicTestCore::Options options;
        options.configXml = text;
        options.construct = false;
        core_ = std::make_unique<AppLogicTestCore>(options);
        LogCapture log("debug");
        ASSERT_NE(core_->Construct(), nullptr);
        const DeviceListRecord after = DevicesList(logic(), DEVICE_TYPE_MICROPHONE);
        ASSERT_EQ(after.count, 3u);
        if (!row.oldForm)
        {
            // The choice kept by name and id at its new place.
            ASSERT_LT(after.selectedIndex, after.count);
            EXPECT_STREQ(after.entries[after.selectedIndex].name, webcam);
            EXPECT_STRNE(after.entries[before.selectedIndex].name, webcam);
        }
        const std::string constructed = core_->ReadConfigXml();
        AppLogicValidateDeviceList(logic());
        EXPECT_EQ(
            log.Count(RUX_LOG_DEBUG, row.oldForm ? "Stored device details for microphone is in "
                                                   "old format."
                                                 : "Stored device details for microphone is in "
                                                   "new format."),
            1u);
        const std::string validated = core_->ReadConfigXml();
        if (row.oldForm)
        {
            EXPECT_NE(validated, constructed);
            EXPECT_EQ(validated.find(std::string("<valueItem>") + webcam + "</valueItem>"),
                      std::string::npos);
        }
        else
        {
            EXPECT_EQ(validated, constructed);
        }
        for (const char* name : {webcam, headset})
            EXPECT_NE(validated.find(std::string(name) + ":DevId=mic"), std::string::npos)
                << name << " " << validated;
        core_.reset();
    }
    core_ = std::make_unique<AppLogicTestCore>();
}

// The camera's own modes narrowed by the core and the capturer's choice among what it was handed,
// one row per camera of the fake device layer and video preference ("Video Preferences").
TEST_F(AppLogicDevicesIntegrationTest, TheCapturerChoosesAmongTheModesTheCoreKept)
{
    struct Row
    {
        const char* what;
        uint32_t preference;
        std::vector<std::pair<uint32_t, RuxFakeV4l2::FrameSize>> modes;
        std::vector<std::string> coreLines;  // INFO lines of the core, each once
        std::string capture;                 // the capturer's choice
    };
    const auto yuyv = v4l2_fourcc('Y', 'U', 'Y', 'V');
    const auto i420 = v4l2_fourcc('Y', 'U', '1', '2');
    const Row rows[] = {
        {"I420 and YUY2 of one size and rate keep I420",
         0,
         {{yuyv, RuxFakeV4l2::Size(640, 480, {RuxFakeV4l2::Discrete(1, 30)})},
          {i420, RuxFakeV4l2::Size(640, 480, {RuxFakeV4l2::Discrete(1, 30)})}},
         {"Camera configuration added  640(w) x  480(h) 30(FPS) YU12"},
         "YU12. Capture 640x480 at 30 FPS."},
        {"360p30 lowers 640x480 at 60 to 30",
         4,
         {{yuyv, RuxFakeV4l2::Size(640, 480, {RuxFakeV4l2::Discrete(1, 60)})}},
         {"Frame-rate for camera configuration of  640(w) x  480(h) lowered from 60 to 30 based "
          "on selected video mode"},
         "YUYV. Capture 640x480 at 30 FPS."},
        {"1366x768 is left out beside a mode of sides divisible by 8",
         0,
         {{yuyv, RuxFakeV4l2::Size(1366, 768, {RuxFakeV4l2::Discrete(1, 30)})},
          {yuyv, RuxFakeV4l2::Size(640, 480, {RuxFakeV4l2::Discrete(1, 30)})}},
         {"Camera configuration of 1366(w) x  768(h) is omitted as is not divisible by 8."},
         "YUYV. Capture 640x480 at 30 FPS."},
        {"1366x768 alone is the smallest-width fallback",
         0,
         {{yuyv, RuxFakeV4l2::Size(1366, 768, {RuxFakeV4l2::Discrete(1, 30)})}},
         {"Camera configuration added 1366(w) x  768(h) 15(FPS) YUYV despite user preferences"},
         "YUYV. Capture 1366x768 at 15 FPS."},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        if (logic()->appFramework)
            DestroyRuxAppObj(logic());
        core_.reset();
        RuxAppFrameworkUninitialize();
        initialized_ = false;
        fake_.RemoveNode(kDevicesCameraPath);
        RuxFakeV4l2::Node node;
        node.card = kDevicesCameraName;
        uint32_t largest = 0;
        for (const auto& [format, size] : row.modes)
        {
            if (node.formats.empty() || node.formats.back().pixelFormat != format)
                node.formats.push_back({format, {}});
            node.formats.back().sizes.push_back(size);
            largest = std::max<uint32_t>(largest, size.width * size.height * 2);
        }
        node.bufferLength = largest;
        fake_.AddNode(kDevicesCameraPath, node);
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        initialized_ = true;
        AppLogicTestCore::Options options;
        options.configXml =
            "<settings><values version=\"2.0\"><value name=\"Video Preferences\">"
            "<valueItem>" +
            std::to_string(row.preference) + "</valueItem></value></values></settings>";
        core_ = std::make_unique<AppLogicTestCore>(options);
        logic()->guiWindow = 0;
        logic()->videoRect = {0, 0, 320, 180};
        LogCapture log("info");
        ASSERT_TRUE(CreateRuxAppObj(logic()));
        for (const std::string& line : row.coreLines)
            EXPECT_EQ(log.Count(RUX_LOG_INFO, line), 1u)
                << line << " "
                << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, "amera conf"));
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, std::string("Optimal configuration for ") +
                                                        kDevicesCameraName + ": " + row.capture),
                  1u)
            << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, "Optimal"));
        EXPECT_TRUE(logic()->cameraSelected);
    }
}

#ifndef APP_LOGIC_NO_TEST_CONFERENCE
// ---- The camera in a call ----

// ---- What the speaker's pipe renders (32 kHz mono) ----

// The share of the samples' power at one frequency (Goertzel over 1024-sample blocks, the
// median: the play-out's own drift corrections leave a phase step in some blocks), 0 to 1.
double DevicesShareAt(const std::vector<int16_t>& samples, double frequency)
{
    constexpr size_t kBlock = 1024;
    const double c = 2 * std::cos(2 * M_PI * frequency / 32000);
    std::vector<double> shares;
    for (size_t at = 0; at + kBlock <= samples.size(); at += kBlock)
    {
        double s1 = 0, s2 = 0, energy = 0;
        for (size_t i = at; i < at + kBlock; ++i)
        {
            const double s0 = samples[i] + c * s1 - s2;
            s2 = s1;
            s1 = s0;
            energy += static_cast<double>(samples[i]) * samples[i];
        }
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        shares.push_back(energy > 0 ? 2 * power / (energy * kBlock) : 0);
    }
    if (shares.empty())
        return 0;
    std::nth_element(shares.begin(), shares.begin() + shares.size() / 2, shares.end());
    return shares[shares.size() / 2];
}

// The median level of 1024-sample blocks, dBFS: a play-out gap on a loaded machine (a silent
// block) moves it no more than it moves the share above.
double DevicesLevelDb(const std::vector<int16_t>& samples)
{
    constexpr size_t kBlock = 1024;
    std::vector<double> levels;
    for (size_t at = 0; at + kBlock <= samples.size(); at += kBlock)
    {
        double sum = 0;
        for (size_t i = at; i < at + kBlock; ++i)
            sum += static_cast<double>(samples[i]) * samples[i];
        levels.push_back(sum <= 0 ? -100 : 20 * std::log10(std::sqrt(sum / kBlock) / 32768));
    }
    if (levels.empty())
        return -100;
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    return levels[levels.size() / 2];
}

class AppLogicDevicesCallTest : public ::testing::Test, protected AppLogicTestLogin
{
protected:
    void SetUp() override
    {
        ASSERT_NE(getenv("DISPLAY"), nullptr);
        fake_.AddNode(kDevicesCameraPath, DevicesCameraNode());
        pulse_ = std::make_unique<RuxTestPulseServer>(std::vector<std::string>{
            "module-pipe-sink sink_name=callspeaker file=%T/speaker format=s16le rate=32000 "
            "channels=1 sink_properties=device.form_factor=speaker",
            "module-null-sink sink_name=otherspeaker sink_properties=device.form_factor=headphone",
            "module-pipe-source source_name=callmicrophone file=%T/microphone format=s16le "
            "rate=32000 channels=1 source_properties=device.form_factor=microphone",
            "module-null-source source_name=othermicrophone"});
        ASSERT_TRUE(pulse_->Start());
        ASSERT_EQ(pulse_->Pactl("set-default-sink callspeaker"), 0);
        ASSERT_EQ(pulse_->Pactl("set-default-source callmicrophone"), 0);
        drain_ = std::make_unique<RuxPipeSinkDrain>(pulse_->Directory() + "/speaker");
        ASSERT_TRUE(drain_->Opened());
        StartTone();
        // The account's peers: the manager, and the certificate store for the portal's HTTPS.
        StartLoginStore();
        if (HasFatalFailure())
            return;
        // What the client library initialises before it builds the core.
        ASSERT_TRUE(AppLogicTestInitializeModules());
        initialized_ = true;
        RuxVideoCapturerSetPollTimeoutForTest(50);
        StartLoginManager();
        if (HasFatalFailure())
            return;
        conference_ = std::make_unique<AppLogicTestConference>();
        ASSERT_TRUE(conference_->Ready()) << conference_->Output();
        core_ = std::make_unique<AppLogicTestCore>();
        ASSERT_TRUE(core_->Start("devices-endpoint"));
        logic()->guiWindow = 0;
        logic()->videoRect = {0, 0, 320, 180};
        // The camera delivers a flat picture about every 33 ms while it streams.
        feeding_ = true;
        feeder_ = std::thread(
            [this]
            {
                while (feeding_)
                {
                    timeval now;
                    gettimeofday(&now, nullptr);
                    fake_.Fill(kDevicesCameraPath, now, kDevicesCameraFill);
                    std::this_thread::sleep_for(std::chrono::milliseconds(33));
                }
            });
    }
    void TearDown() override
    {
        if (core_)
        {
            core_->Stop();
            core_->Destruct();
        }
        core_.reset();
        feeding_ = false;
        if (feeder_.joinable())
            feeder_.join();
        toning_ = false;
        if (tone_.joinable())
            tone_.join();
        drain_.reset();
        conference_.reset();
        if (initialized_)
        {
            AppLogicTestUninitializeModules();
        }
        RuxVideoCapturerSetPollTimeoutForTest(0);
        StopLoginPeers();
        pulse_.reset();
    }
    AppLogicTestCore& LoginCore() override { return *core_; }
    std::string ConferenceState() override
    {
        return conference_ ? "the conference stand-in heard: " + conference_->Command("events")
                           : "";
    }
    AppLogic* logic() { return core_->logic(); }
    AppLogicOutEventRecorder& rec() { return core_->recorder(); }

    // The core's video as the stand-in decoded it (the source with the most pictures).
    AppLogicTestConference::Source Video()
    {
        AppLogicTestConference::Source best;
        for (const auto& [ssrc, source] : conference_->Received())
            if (source.frames >= best.frames)
                best = source;
        return best;
    }
    // The core's pictures the stand-in decoded, over every source: an unmute may bring the camera
    // back under a new source, whose count starts again at 0.
    uint64_t Frames()
    {
        uint64_t frames = 0;
        for (const auto& [ssrc, source] : conference_->Received()) frames += source.frames;
        return frames;
    }
    // The router asks for the camera's source as a receiver's router does once the core announced
    // it ("ok 1").
    std::string ShowCamera()
    {
        std::string shown;
        RuxTestWaitFor([&] { return (shown = conference_->Command("show")) == "ok 1"; });
        return shown;
    }
    // Pictures arrive again, the router asking for the camera anew: the count grows within 10 s
    // (a restarted camera's first pictures take their time on a loaded machine; scaled for a
    // slow build).
    bool VideoFlows()
    {
        const uint64_t before = Frames();
        EXPECT_EQ(ShowCamera(), "ok 1");
        return RuxTestWaitFor([&] { return Frames() >= before + 10; },
                              10000 * kDevicesSlowBuildScale);
    }
    // No picture arrives for 2 s (after those already on their way).
    bool VideoStopped()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const uint64_t before = Frames();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return Frames() == before;
    }
    // The last report of that out-event as (muted, result), {-1, -1} for none.
    std::pair<int, int> LastMute(uint32_t number)
    {
        std::pair<int, int> out{-1, -1};
        for (const AppLogicRecordedEvent& e : rec().Events())
            if (e.number == number && e.payload.size() == sizeof(AppMuteStateRecord))
            {
                AppMuteStateRecord r;
                memcpy(&r, e.payload.data(), sizeof r);
                out = {r.muted, static_cast<int>(r.result)};
            }
        return out;
    }
    void MuteVideo(bool on)
    {
        const size_t reports = rec().Count(NABRO_CLIENT_OUT_EVENT_MUTED_VIDEO);
        const uint8_t flag = on ? 1 : 0;
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_MUTE_VIDEO, &flag, sizeof flag);
        EXPECT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_MUTED_VIDEO, reports + 1));
    }
    void Join()
    {
        NabroClientPrivateInEventJoinSvcs svcs{};
        strcpy(svcs.routerHost, "127.0.0.1");
        snprintf(svcs.routerPort, sizeof svcs.routerPort, "%u", conference_->Port());
        strcpy(svcs.conferenceId, "conf1");
        const size_t before = rec().Events().size();
        // The core's own account of the join (its steps, a refusal, what failed).
        LogCapture joinLog("info");
        core_->PostGuiEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, &svcs, sizeof svcs);
        // The join builds the participant and starts every device before it calls the
        // stand-in: a loaded machine under a sanitizer gets a minute. The minute bounds that
        // chain of real work, not a time the join must keep: the wait returns at the
        // CONFERENCE_ACTIVE the join ends with. No red has been traced to it: 120 runs of this
        // suite under load (six at a time beside a busy loop on every core) were green.
        // A failed join tells how far the core came (its out-events since the request, its call
        // state and log) and what the stand-in heard and printed ("err": the program is gone).
        ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, 1, 60000))
            << "stand-in: " << conference_->Command("events")
            << "\ncore since the join:" << OutEventsSince(before)
            << "\ncall state: " << logic()->callState.load() << "\ncore log since the join:\n"
            << LogSince(joinLog) << "stand-in output:\n"
            << conference_->Output();
    }
    // The messages of each level from ERROR down to INFO, oldest first (the last 60 of a level).
    static std::string LogSince(const LogCapture& log)
    {
        std::string out;
        for (uint32_t level = RUX_LOG_FATAL; level <= RUX_LOG_INFO; ++level)
        {
            const std::vector<std::string> lines = log.Messages(level, "");
            for (size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i)
                out += "[" + std::to_string(level) + "] " + lines[i] + "\n";
        }
        return out;
    }
    std::string OutEventsSince(size_t first)
    {
        const std::vector<AppLogicRecordedEvent> events = rec().Events();
        std::string out;
        for (size_t i = first; i < events.size(); ++i)
            out += " " + std::to_string(events[i].number);
        return out;
    }
    void Leave()
    {
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_LEAVE);
        EXPECT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, 1, 20000));
        EXPECT_TRUE(RuxTestWaitFor([&] { return logic()->callState.load() == APP_STATE_IDLE; }));
    }
    // The core registered with the manager, which acknowledges the endpoint's notifications.
    void SignInToManager()
    {
        NabroClientSignedInRecord r{};
        strcpy(r.nmHost, "127.0.0.1");
        snprintf(r.nmPort, sizeof r.nmPort, "%u", manager_->Port());
        strcpy(r.userName, "alice");
        strcpy(r.pak, "pa55-word");
        strcpy(r.portalVersion, "3.0.0");
        strcpy(r.nmIdentity, "nm-1");
        strcpy(r.locationTag, "tag-1");
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_SIGN_IN, &r, sizeof r);
        ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_SIGN_IN));
        ASSERT_TRUE(manager_->WaitForConnections(1, 20000)) << LoginState();
    }
    // The manager's NCAP MediaControl for the local video, inside an EMCP AppMsg.
    bool ManagerMediaControl(const char* command)
    {
        return ManagerNcap(AppLogicTestNcapRequest(
            nextNcap_++, std::string("<MediaControl><Command>") + command +
                             "</Command><MediaChannel><MediaType>Video</MediaType><MediaSource>"
                             "Local</MediaSource></MediaChannel></MediaControl>"));
    }

    // The microphone's pipe gets a 440 Hz tone at -12 dBFS in syllable-like bursts (250 ms on,
    // 250 ms off; -18 dBFS over any half second), 10 ms every 10 ms. A call's echo suppressor
    // takes a steady tone for background noise and lowers it by about 22 dB; bursts pass.
    void StartTone()
    {
        toning_ = true;
        tone_ = std::thread(
            [this]
            {
                const int fd =
                    open((pulse_->Directory() + "/microphone").c_str(), O_WRONLY | O_NONBLOCK);
                if (fd < 0)
                    return;
                int16_t block[320];
                uint64_t n = 0;
                auto next = std::chrono::steady_clock::now();
                while (toning_)
                {
                    for (int16_t& v : block)
                    {
                        const double t = double(n++) / 32000;
                        v = static_cast<int16_t>(
                            std::lround(8192 * std::sqrt(2.0) * std::sin(2 * M_PI * 440.0 * t) *
                                        std::max(0.0, std::sin(2 * M_PI * 2.0 * t))));
                    }
                    // A full pipe drops the block: the source reads at its own pace.
                    if (write(fd, block, sizeof block) < 0)
                    {
                    }
                    next += std::chrono::milliseconds(10);
                    std::this_thread::sleep_until(next);
                }
                close(fd);
            });
    }
    // The core's audio as the stand-in decoded it (the source without pictures).
    AppLogicTestConference::Source OurAudio()
    {
        AppLogicTestConference::Source best;
        for (const auto& [ssrc, source] : conference_->Received())
            if (source.frames == 0 && source.payloadType == 0 && source.packets >= best.packets)
                best = source;
        return best;
    }
    // The last half second the stand-in heard from us is the microphone's tone (the router asks
    // for the audio source as a receiver's router does once the core announced it).
    bool ToneHeard()
    {
        return RuxTestWaitFor(
            [&]
            {
                if (OurAudio().packets == 0 && conference_->Command("listen") != "ok 1")
                    return false;
                const AppLogicTestConference::Source audio = OurAudio();
                return std::abs(audio.peakHz - 440) <= 10 && audio.recentLevel > -40;
            });
    }
    // Nothing of the tone reaches the stand-in any more: no packet, or only silence, for the last
    // half second.
    bool ToneSilent()
    {
        return RuxTestWaitFor(
            [&]
            {
                const uint64_t before = OurAudio().packets;
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                const AppLogicTestConference::Source audio = OurAudio();
                return audio.packets == before || audio.recentLevel < -60;
            });
    }
    void MuteMicrophone(bool on)
    {
        const size_t reports = rec().Count(NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN);
        const uint8_t flag = on ? 1 : 0;
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, &flag, sizeof flag);
        EXPECT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN, reports + 1));
    }
    void MuteSpeakers(bool on)
    {
        const size_t reports = rec().Count(NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT);
        const uint8_t flag = on ? 1 : 0;
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, &flag, sizeof flag);
        EXPECT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT, reports + 1));
    }
    // What the speaker's pipe renders over the next period (after 200 ms the play-out needs to
    // follow a change).
    std::vector<int16_t> Rendered(int milliseconds)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        drain_->Record();
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return drain_->Take();
    }
    // The far end's tone on the speaker's pipe once its level holds still: two seconds in a row
    // within 0.3 dB of each other (after a change of volume, and on a loaded machine after a
    // play-out gap or the jitter buffer's own adjustment, it moves for a while); the last
    // second's samples in `last`. -100 when it does not settle.
    double SettledLevelDb(std::vector<int16_t>* last = nullptr)
    {
        double previous = -200, level = -100;
        std::vector<int16_t> rendered;
        const bool settled = RuxTestWaitFor(
            [&]
            {
                rendered = Rendered(1000);
                level = DevicesLevelDb(rendered);
                const bool still =
                    DevicesShareAt(rendered, 1000) > 0.5 && std::abs(level - previous) <= 0.3;
                previous = level;
                return still;
            },
            30000);
        if (last)
            *last = rendered;
        return settled ? level : -100;
    }
    uint32_t SpeakerVolume(uint32_t value)
    {
        return AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT, &value, sizeof value,
                                    logic());
    }
    // The configuration window's record, read and written as the desktop does on its own thread.
    std::unique_ptr<NabroClientRequestConfiguration> GetConfiguration()
    {
        auto c = std::make_unique<NabroClientRequestConfiguration>();
        EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_CONFIGURATION, c.get(), sizeof *c,
                                       logic()),
                  0u);
        return c;
    }
    static int32_t IndexOf(const char (*names)[NABRO_CLIENT_CONFIGURATION_DEVICE_NAME],
                           uint32_t count, const std::string& name)
    {
        for (uint32_t i = 0; i < count; ++i)
            if (name == names[i])
                return static_cast<int32_t>(i);
        return -1;
    }
    // Chooses the microphone or speaker of that name in the configuration window.
    uint32_t Choose(uint32_t type, const std::string& name)
    {
        std::unique_ptr<NabroClientRequestConfiguration> c = GetConfiguration();
        if (type == DEVICE_TYPE_MICROPHONE)
            c->currentMicrophone = IndexOf(c->microphones, c->numMicrophones, name);
        else
            c->currentSpeaker = IndexOf(c->speakers, c->numSpeakers, name);
        EXPECT_TRUE(type == DEVICE_TYPE_MICROPHONE ? c->currentMicrophone >= 0
                                                   : c->currentSpeaker >= 0)
            << name;
        return AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SET_CONFIGURATION, c.get(), sizeof *c,
                                    logic());
    }
    // The percentage pactl prints for the source ("Volume: mono: 25559 /  39% / ...").
    int SourcePercent(const std::string& source)
    {
        std::string output;
        if (pulse_->Pactl("get-source-volume " + source, &output) != 0)
            return -1;
        const size_t percent = output.find('%');
        if (percent == std::string::npos)
            return -1;
        const size_t start = output.rfind(' ', percent);
        return atoi(output.substr(start + 1, percent - start - 1).c_str());
    }
    RuxAudioCapturer* CapturerMicrophone()
    {
        return RuxAppCapturerGetMicrophone(logic()->appFramework->appCapturer);
    }
    RuxAudioPlaybackDevice* RendererSpeaker()
    {
        return RuxAppRendererGetSpeakers(logic()->appFramework->appRenderer);
    }

    RuxFakeV4l2 fake_;  // before the device layer is initialised
    std::unique_ptr<RuxTestPulseServer> pulse_;
    std::unique_ptr<RuxPipeSinkDrain> drain_;
    std::atomic<bool> toning_{false};
    std::thread tone_;
    bool initialized_ = false;
    std::unique_ptr<AppLogicTestConference> conference_;
    std::unique_ptr<AppLogicTestCore> core_;
    std::atomic<bool> feeding_{false};
    std::thread feeder_;
    uint32_t nextNcap_ = 1;
};

// The camera's pictures reach the stand-in through our encoder and its decoder with their luma;
// the user's video mute stops them and reports MUTED_VIDEO, the unmute resumes them; the
// manager's video mute stops them with MUTED_SERVER_VIDEO, the user's unmute then leaves them
// stopped, and the manager's unmute resumes them.
TEST_F(AppLogicDevicesCallTest, TheCameraIsSeenByTheConferenceUntilTheUserOrTheServerMutesIt)
{
    SignInToManager();
    if (HasFatalFailure())
        return;
    LogCapture log("info");
    Join();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(log.Count(RUX_LOG_INFO, std::string("Camera detected: ") + kDevicesCameraName), 1u);
    ASSERT_EQ(ShowCamera(), "ok 1");
    // The first pictures take their time on a loaded machine (the encoder starts with the call).
    ASSERT_TRUE(RuxTestWaitFor([&] { return Frames() >= 20; }, 10000 * kDevicesSlowBuildScale))
        << conference_->Command("report") << " "
        << ::testing::PrintToString(log.Messages(RUX_LOG_ERROR, ""));
    EXPECT_NEAR(Video().luma, kDevicesCameraFill, 8) << conference_->Command("report");

    MuteVideo(true);
    EXPECT_EQ(LastMute(NABRO_CLIENT_OUT_EVENT_MUTED_VIDEO), std::make_pair(1, 0));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Privacy mode on"), 1u);
    EXPECT_TRUE(VideoStopped()) << conference_->Command("report");
    MuteVideo(false);
    EXPECT_EQ(LastMute(NABRO_CLIENT_OUT_EVENT_MUTED_VIDEO), std::make_pair(0, 0));
    EXPECT_TRUE(VideoFlows()) << conference_->Command("report");

    const size_t serverReports = rec().Count(NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO);
    ASSERT_TRUE(ManagerMediaControl("Mute"));
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO, serverReports + 1))
        << ::testing::PrintToString(log.Messages(RUX_LOG_ERROR, ""));
    EXPECT_EQ(LastMute(NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO), std::make_pair(1, 0));
    EXPECT_TRUE(logic()->videoMutedByServer.load());
    MuteVideo(true);
    MuteVideo(false);
    EXPECT_EQ(LastMute(NABRO_CLIENT_OUT_EVENT_MUTED_VIDEO), std::make_pair(0, 0));
    EXPECT_TRUE(VideoStopped()) << conference_->Command("report");
    ASSERT_TRUE(ManagerMediaControl("Unmute"));
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO, serverReports + 2));
    EXPECT_EQ(LastMute(NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO), std::make_pair(0, 0));
    EXPECT_TRUE(VideoFlows()) << conference_->Command("report");
    EXPECT_NEAR(Video().luma, kDevicesCameraFill, 8);
    Leave();
}

// The core destroyed while its camera is in a call (the library stopped without a leave): the
// capturer and the renderer let go of the participant before it is freed, and the camera is
// closed.
TEST_F(AppLogicDevicesCallTest, ACoreDestroyedInACallLetsGoOfTheCamera)
{
    Join();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(ShowCamera(), "ok 1");
    ASSERT_TRUE(RuxTestWaitFor([&] { return Frames() >= 5; }, 5000 * kDevicesSlowBuildScale))
        << conference_->Command("report");
    EXPECT_EQ(logic()->callState.load(), static_cast<uint32_t>(APP_STATE_JOINED));
    core_->Stop();
    core_->Destruct();
    core_.reset();
    EXPECT_EQ(fake_.OpenFiles(), 0);
    EXPECT_EQ(fake_.StreamOns(), fake_.StreamOffs());
}
// The microphone's tone reaches the stand-in through our encoder; the user's mute silences it
// there (MUTED_AUDIO_IN {1, 0}) and the unmute brings it back. Its master volume at 39 % is
// raised to 40 % for the call and given back after it (pactl's reading is the oracle).
TEST_F(AppLogicDevicesCallTest, TheMicrophoneIsHeardByTheConferenceUntilTheUserMutesIt)
{
    ASSERT_EQ(pulse_->Pactl("set-source-volume callmicrophone 39%"), 0);
    ASSERT_EQ(SourcePercent("callmicrophone"), 39);
    LogCapture log("info");
    Join();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(SourcePercent("callmicrophone"), 40);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Setting microphone master volume of "), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, " from 39 to minimum required value (40)"), 2u)
        << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, "master volume"));
    // The user turns the source up for the tone's sake; the core leaves that alone.
    ASSERT_EQ(pulse_->Pactl("set-source-volume callmicrophone 100%"), 0);
    // The far end keeps quiet: with p's and q's tones on the speaker, the echo suppressor may take
    // the microphone for their echo and hold it down (on a loaded machine, whose play-out and
    // capture drift apart, it does).
    ASSERT_EQ(conference_->Command("send p off"), "ok");
    ASSERT_EQ(conference_->Command("send q off"), "ok");
    ASSERT_TRUE(ToneHeard()) << conference_->Command("report");
    MuteMicrophone(true);
    EXPECT_EQ(LastMute(NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN), std::make_pair(1, 0));
    EXPECT_TRUE(logic()->micMuted.load());
    EXPECT_TRUE(ToneSilent()) << conference_->Command("report");
    MuteMicrophone(false);
    EXPECT_EQ(LastMute(NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN), std::make_pair(0, 0));
    EXPECT_TRUE(ToneHeard()) << conference_->Command("report");
    Leave();
    EXPECT_EQ(SourcePercent("callmicrophone"), 39);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Restored microphone master volume of "), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, " to 39"), 1u)
        << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, "master volume"));
}

// The far end's 1 kHz tone plays on the speaker's pipe; from 80 % (26214) to 100 % (32767) it is
// 1.94 dB louder; the user's speaker mute marks the speaker muted and silences it, the unmute
// brings the tone back.
TEST_F(AppLogicDevicesCallTest, TheSpeakerPlaysTheFarEndAtItsVolumeUntilTheUserMutesIt)
{
    // The join's speaker is started unmuted, and so is the one the user unmutes: neither start
    // is reported as failed.
    LogCapture log;
    Join();
    if (HasFatalFailure())
        return;
    // One participant's tone: two of one frequency would add with whatever phase they have.
    ASSERT_EQ(conference_->Command("send q off"), "ok");
    ASSERT_EQ(SpeakerVolume(26214), 0u);
    ASSERT_TRUE(RuxTestWaitFor([&] { return DevicesShareAt(Rendered(300), 1000) > 0.5; }));
    std::vector<int16_t> soft;
    const double softDb = SettledLevelDb(&soft);
    EXPECT_GT(DevicesShareAt(soft, 1000), 0.5);
    ASSERT_EQ(SpeakerVolume(32767), 0u);
    std::vector<int16_t> loud;
    const double loudDb = SettledLevelDb(&loud);
    EXPECT_GT(DevicesShareAt(loud, 1000), 0.5);
    EXPECT_NEAR(loudDb - softDb, 20 * std::log10(100.0 / 80), 0.5) << softDb << " " << loudDb;

    RuxAudioPlaybackDevice* speaker = RendererSpeaker();
    ASSERT_NE(speaker, nullptr);
    MuteSpeakers(true);
    EXPECT_EQ(LastMute(NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT), std::make_pair(1, 0));
    EXPECT_TRUE(RuxAudioPlaybackDeviceIsMuted(speaker));
    EXPECT_LT(DevicesLevelDb(Rendered(500)), -60);
    EXPECT_FALSE(RuxAudioPlaybackDeviceIsStarted(speaker));
    MuteSpeakers(false);
    EXPECT_EQ(LastMute(NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT), std::make_pair(0, 0));
    EXPECT_FALSE(RuxAudioPlaybackDeviceIsMuted(speaker));
    EXPECT_TRUE(RuxAudioPlaybackDeviceIsStarted(speaker));
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "after unmute"), 0u)
        << ::testing::PrintToString(log.Messages(RUX_LOG_ERROR, "after unmute"));
    EXPECT_TRUE(RuxTestWaitFor([&] { return DevicesShareAt(Rendered(300), 1000) > 0.5; }));
    EXPECT_NEAR(SettledLevelDb(), loudDb, 1.0);
    Leave();
}

// Devices chosen and plugged in during a call: the microphone in use stays with "remain", another
// one is changed to (a muted one stopped first); the speaker in use is retained, another one is
// switched to and started; the microphone in use unplugged is dropped by the capturer at once and
// reported as lost (601 {2}) after 500 ms and as replaced (602) after 3 s in all.
TEST_F(AppLogicDevicesCallTest, DevicesChosenPluggedInAndLostDuringACall)
{
    Join();
    if (HasFatalFailure())
        return;
    LogCapture log("info");
    RuxAudioCapturer* first = CapturerMicrophone();
    ASSERT_NE(first, nullptr);
    const std::string firstName = RuxAudioCapturerGetName(first);
    RuxAudioPlaybackDevice* firstSpeaker = RendererSpeaker();
    ASSERT_NE(firstSpeaker, nullptr);
    const std::string firstSpeakerName = RuxAudioPlaybackDeviceGetName(firstSpeaker);

    // Plugging in selects again; the devices in use stay.
    const std::string spare = pulse_->Directory() + "/spare";
    std::string output;
    ASSERT_EQ(pulse_->Pactl("load-module module-pipe-source source_name=spare file=" + spare +
                                " format=s16le rate=32000 channels=1 "
                                "source_properties=device.form_factor=handset",
                            &output),
              0);
    const long spareModule = atol(output.c_str());
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_INFO, "Selected microphone remain: " + firstName) == 1; },
        20000))
        << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, "icrophone"));
    EXPECT_EQ(CapturerMicrophone(), first);
    EXPECT_TRUE(logic()->micSelected.load());
    ASSERT_EQ(pulse_->Pactl("load-module module-null-sink sink_name=sparespeaker "
                            "sink_properties=device.form_factor=handset"),
              0);
    ASSERT_TRUE(RuxTestWaitFor(
        [&] {
            return log.Count(RUX_LOG_INFO, "Selected speaker is retained: " + firstSpeakerName) ==
                   1;
        },
        20000))
        << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, "peaker"));
    EXPECT_EQ(RendererSpeaker(), firstSpeaker);
    // The speaker's event is handled to its end (the local list is refreshed last) before the
    // configuration window selects from its own thread.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            RuxMutexGuard guard(&logic()->localDeviceListMutex);
            for (uint32_t i = 0; i < logic()->localSpeakerList.count; ++i)
                if (strcmp(logic()->localSpeakerList.entries[i].name, "Unknown device (handset)") ==
                    0)
                    return true;
            return false;
        }));

    // Another microphone, then another while muted.
    // A null source (no card, port or form factor): the daemon's own description.
    const char* const other = "Null Input";
    EXPECT_EQ(Choose(DEVICE_TYPE_MICROPHONE, other), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Changed microphone from: " + firstName + " to: " + other),
              1u)
        << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, "icrophone"));
    ASSERT_NE(CapturerMicrophone(), nullptr);
    EXPECT_STREQ(RuxAudioCapturerGetName(CapturerMicrophone()), other);
    MuteMicrophone(true);
    EXPECT_EQ(Choose(DEVICE_TYPE_MICROPHONE, "Unknown device (handset)"), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, std::string("Stopping microphone as it is muted: ") + other),
              1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, std::string("Changed microphone from: ") + other +
                                          " to: Unknown device (handset)"),
              1u);
    MuteMicrophone(false);

    // Another speaker: switched to in the call and started.
    EXPECT_EQ(Choose(DEVICE_TYPE_SPEAKER, "Unknown device (headphone)"), 0u);
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "Selected speaker and is started: Unknown device (headphone)"), 1u)
        << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, "peaker"));
    ASSERT_NE(RendererSpeaker(), nullptr);
    EXPECT_STREQ(RuxAudioPlaybackDeviceGetName(RendererSpeaker()), "Unknown device (headphone)");
    EXPECT_TRUE(logic()->speakerInUseForAudio.load());
    // One stream for each of p and q: the restart that follows the switch replaced the streams
    // it found instead of adding a second pair.
    EXPECT_EQ(RuxAudioPlaybackDeviceGetNumStreams(RendererSpeaker()), 2u);

    // The microphone in use unplugged.
    const RuxAudioCapturer* const handset = CapturerMicrophone();
    ASSERT_NE(handset, nullptr);
    EXPECT_STREQ(RuxAudioCapturerGetName(CapturerMicrophone()), "Unknown device (handset)");
    const size_t changed = rec().Count(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED);
    const auto unplugged = std::chrono::steady_clock::now();
    ASSERT_EQ(pulse_->Pactl("unload-module " + std::to_string(spareModule)), 0);
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return log.Count(RUX_LOG_INFO, "Microphone removed: Unknown device (handset)"); },
        20000));
    // The detector's callback lets go of it right after that line, long before any report (by
    // address: the device layer frees the device's record).
    EXPECT_TRUE(RuxTestWaitFor([&] { return CapturerMicrophone() != handset; }));
    EXPECT_EQ(rec().Count(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED), changed);
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED, changed + 1));
    const auto reported = std::chrono::steady_clock::now();
    EXPECT_GE(reported - unplugged, std::chrono::milliseconds(500));
    EXPECT_EQ(rec().Count(NABRO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED), 0u);
    // Logged after the out-event went out.
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        { return log.Count(RUX_LOG_INFO, "Sending devices changed report for microphone") == 1; }));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Unknown device (handset) used for call is lost"), 1u);
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED));
    EXPECT_GE(std::chrono::steady_clock::now() - unplugged, std::chrono::milliseconds(3000));
    AppDeviceSelectionChangedRecord change{};
    for (const AppLogicRecordedEvent& e : rec().Events())
        if (e.number == NABRO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED &&
            e.payload.size() == sizeof change)
            memcpy(&change, e.payload.data(), sizeof change);
    EXPECT_EQ(change.type, static_cast<uint32_t>(DEVICE_TYPE_MICROPHONE));
    EXPECT_EQ(change.replaced, 1u);
    EXPECT_STREQ(change.lostName, "Unknown device (handset)");
    ASSERT_NE(CapturerMicrophone(), nullptr);
    EXPECT_STREQ(change.newName, RuxAudioCapturerGetName(CapturerMicrophone()));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, std::string("Device selection changed from Unknown device "
                                                  "(handset) to ") +
                                          change.newName),
              1u);
    Leave();
}
// The core's road in one run, from LOGIN to the portal's LogOut: signed in by LOGIN through the
// portal stand-in, registered with the manager and bound by its BindUser (SUBSCRIBING 2), joined
// on the manager's JoinConf through the stand-in's focus, media both ways (the stand-in decodes
// the camera's picture and the microphone's tone, the renderer's window read back from the X
// server shows p's picture, the speaker's pipe carries p's tone 1.94 dB louder at 100 % than at
// 80 %), the microphone's mute heard there, LEAVE with ENDED, CLEARED and the manager's leave
// report, the framework's own transports back, SIGNOFF with SIGNED_OUT {1, 0, 0} and the LogOut at
// the portal with no thread of the call or the session left; once the core is stopped no thread
// of it and no window is left, and no log line holds a password, token or key.
TEST_F(AppLogicDevicesCallTest, TheCoresRoadFromLoginToLogOut)
{
    // The GL driver starts its own workers with the first window and keeps them for the process:
    // a framework object built and destroyed first has them counted before.
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    DestroyRuxAppObj(logic());
    // The graphics driver's shader-cache writer ("<program>:disk$<n>") starts when the driver
    // first stores a compiled shader, which may be during this call, and lives as long as the
    // driver's screen: it is no thread of the core's and is left out.
    auto threads = []
    {
        std::multiset<std::string> names;
        for (const std::string& name : AppLogicTestThreadNames())
            if (name.find(":disk$") == std::string::npos)
                names.insert(name);
        return names;
    };
    const std::multiset<std::string> before = threads();
    LogCapture log("debug");
    ScriptPortal(0);
    std::vector<uint32_t> states;
    std::string response;
    LoginAndBind(&states, &response);
    if (HasFatalFailure())
        return;
    const std::string key = ExpectedBindResponse();
    EXPECT_EQ(AppLogicTestElementTexts(response, "ChallengeResponse"),
              std::vector<std::string>{key});
    EXPECT_EQ(AppLogicTestBasic(ActionRequests("logIn").at(0)),
              std::string("alice:") + kLoginPassword);
    // Bound: the manager's status is active.
    EXPECT_EQ(ManagerState(), MANAGER_STATE_ACTIVE) << ::testing::PrintToString(SignInEvents());
    EXPECT_EQ(SignInEvents(),
              (std::vector<std::string>{"2300", "400.0", "300", "400.1", "400.2", "2302", "2303"}));
    // The token the bind asks for is in use before the call.
    ASSERT_TRUE(WaitForAction("SetEndpointDetails"));

    JoinByManager(conference_->Port());
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(conference_->HasEvent("join:conf1"));
    const size_t joinedDocuments = manager_->ReceivedCount(manager_->Connections() - 1);

    // Our tone and picture at the far end, heard while the far end keeps quiet: with p's and q's
    // tones on the speaker the echo suppressor may take the microphone for their echo and hold it
    // down (on a loaded machine, whose play-out and capture drift apart, it does; the debug log's
    // cost adds to that drift). p speaks again for the speaker's part below.
    ASSERT_EQ(conference_->Command("send p off"), "ok");
    ASSERT_EQ(conference_->Command("send q off"), "ok");
    EXPECT_TRUE(ToneHeard()) << conference_->Command("report");
    ASSERT_EQ(conference_->Command("send p on"), "ok");
    // A few pictures prove the road (the encoder is slow under the race detector).
    ASSERT_EQ(ShowCamera(), "ok 1");
    EXPECT_TRUE(RuxTestWaitFor([&] { return Frames() >= 5; })) << conference_->Command("report");
    EXPECT_NEAR(Video().luma, kDevicesCameraFill, 8);
    // p alone from here: its picture in our renderer's window, its tone on our speaker.
    RuxWindowId window{};
    RuxWindowGetId(reinterpret_cast<RuxWindow*>(logic()->appFramework->appRenderer), &window);
    const unsigned long windowId = static_cast<unsigned long>(window.value);
    size_t red = 0;
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            const std::vector<uint8_t> bgra = RuxTestXwdBgra(windowId);
            red = 0;
            for (size_t i = 0; i + 3 < bgra.size(); i += 4)
                red += bgra[i + 2] > 180 && bgra[i + 1] < 90 && bgra[i] < 90;
            return red > 320 * 180 / 2;
        }))
        << red << " red pixels";
    ASSERT_EQ(SpeakerVolume(26214), 0u);
    EXPECT_EQ(RuxAppRendererGetPlaybackGain(logic()->appFramework->appRenderer), 80u);
    ASSERT_TRUE(RuxTestWaitFor([&] { return DevicesShareAt(Rendered(300), 1000) > 0.5; }));
    const double softDb = SettledLevelDb();
    ASSERT_EQ(SpeakerVolume(32767), 0u);
    EXPECT_EQ(RuxAppRendererGetPlaybackGain(logic()->appFramework->appRenderer), 100u);
    std::vector<int16_t> loud;
    const double loudDb = SettledLevelDb(&loud);
    EXPECT_GT(DevicesShareAt(loud, 1000), 0.5);
    EXPECT_NEAR(loudDb - softDb, 20 * std::log10(100.0 / 80), 0.5) << softDb << " " << loudDb;
    // The user's microphone mute silences us there.
    MuteMicrophone(true);
    EXPECT_TRUE(ToneSilent()) << conference_->Command("report");

    core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_LEAVE);
    ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, 1, 20000));
    EXPECT_TRUE(RuxTestWaitFor([&] { return logic()->callState.load() == APP_STATE_IDLE; }));
    EXPECT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ENDED));
    // The leave report: the endpoint's status without a conference.
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            for (const std::string& doc :
                 manager_->Received(manager_->Connections() - 1, joinedDocuments))
                if (doc.find("<EndpointChanged>") != std::string::npos &&
                    RuxCsEmcpScriptedManager::ElementText(doc, "ConferenceId") == "(absent)")
                    return true;
            return false;
        }));
    // The conference's transports are gone: the process-wide ones are the framework's again.
    RuxTransportManager* transports = RuxTransportManagerGetDefault();
    EXPECT_EQ(RuxTransportManagerGetTransport(transports, "TCP"), RuxAppFrameworkGetTcpTransport());
    EXPECT_EQ(RuxTransportManagerGetTransport(transports, "UDP"), RuxAppFrameworkGetUdpTransport());

    SignOffAtThePortal();
    NabroClientOutEventSignedOut out{};
    for (const AppLogicRecordedEvent& e : rec().Events())
        if (e.number == NABRO_CLIENT_OUT_EVENT_SIGNED_OUT && e.payload.size() == sizeof out)
            memcpy(&out, e.payload.data(), sizeof out);
    EXPECT_EQ(out.cause, 1u);
    EXPECT_EQ(out.status, 0u);
    EXPECT_EQ(out.guest, 0u);
    EXPECT_EQ(AppLogicTestBasic(ActionRequests("LogoutRequest").at(0)),
              std::string("alice:") + kLoginToken);
    // Signed out, the core keeps no thread of the call or the session (names cut to 15).
    auto leftovers = []
    {
        std::vector<std::string> out;
        for (const std::string& name : AppLogicTestThreadNames())
            for (const char* prefix :
                 {"Sig Socket", "Media Socket", "AppLogicLeave", "AppLogicCleanu", "BindUserMonito",
                  "DeviceSelectio", "UserCredential"})
                if (name.rfind(prefix, 0) == 0)
                    out.push_back(name);
        return out;
    };
    EXPECT_TRUE(RuxTestWaitFor([&] { return leftovers().empty(); }))
        << ::testing::PrintToString(leftovers());

    // The core stopped as the library stops it: no thread of the session, the call or the
    // framework object is left, nor the renderer's window.
    ASSERT_TRUE(core_->Stop());
    core_->Destruct();
    core_.reset();
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            const std::multiset<std::string> now = threads();
            return std::includes(before.begin(), before.end(), now.begin(), now.end());
        }))
        << ::testing::PrintToString(threads()) << " " << ::testing::PrintToString(before);
    EXPECT_EQ(RuxTestXwininfo(windowId).count("Map State"), 0u)
        << ::testing::PrintToString(RuxTestXwininfo(windowId));
    for (uint32_t level = 0; level < 8; ++level)
        for (const std::string& secret :
             {std::string(kLoginPassword), std::string(kLoginPak), std::string(kLoginToken), key,
              PortalBase64Encode(std::string("alice:") + kLoginPassword),
              PortalBase64Encode(std::string("alice:") + kLoginToken)})
            EXPECT_EQ(log.CountContaining(level, secret), 0u) << level << " " << secret;
}
#endif
}  // namespace
