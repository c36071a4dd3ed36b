// Device lists and selection, the selected devices in the framework, camera capabilities and the
// camera's control, over the device and framework stand-ins with the real selection manager and
// configuration store.

#include "AppLogicDevices.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppFakeDevices.h"
#include "AppFakeFramework.h"
#include "AppLogicAppObj.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "NabroClientCodes.h"
#include "RuxLocalParticipant.h"
#include "RuxLogCapture.h"

namespace
{
using Scripted = AppFakeScriptedDevice;
using Mode = AppFakeCameraMode;

Scripted Dev(const std::string& name, const std::string& id = "", bool suspended = false)
{
    Scripted script;
    script.name = name;
    script.id = id;
    script.suspended = suspended;
    return script;
}

Scripted Cam(const std::string& name, std::vector<Mode> modes, bool suspended = false)
{
    Scripted script = Dev(name, "", suspended);
    script.modes = std::move(modes);
    return script;
}

std::vector<Scripted> Cameras(int n)
{
    std::vector<Scripted> scriptedList;
    for (int i = 0; i < n; ++i)
        scriptedList.push_back(Dev("Camera " + std::to_string(i), "cam-id-" + std::to_string(i)));
    return scriptedList;
}

// A stand-in object the framework stand-in only records.
alignas(8) uint8_t g_devicesTokens[4][8];

class AppLogicDevicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppFakeDevices().Reset();
        AppFakeMedia().Reset();
    }
    void TearDown() override
    {
        if (localBuilt_)
            RuxMutexDestruct(&local_->mutex);
        if (core_)
            core_->logic()->appFramework = nullptr;
        core_.reset();
        AppFakeDevices().Reset();
        AppFakeMedia().Reset();
    }
    AppLogic* Build(const std::vector<Scripted>& cameras, const std::vector<Scripted>& mics = {},
                    const std::vector<Scripted>& speakers = {}, const std::string& configXml = "",
                    bool roomSystem = false)
    {
        if (core_)
            core_->logic()->appFramework = nullptr;
        core_.reset();
        AppFakeDevices().Reset();
        AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Camera, cameras);
        AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Microphone, mics);
        AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Speaker, speakers);
        AppLogicTestCore::Options options;
        options.configXml = configXml;
        options.roomSystemMode = roomSystem;
        core_ = std::make_unique<AppLogicTestCore>(options);
        return core_->logic();
    }
    // A framework object whose capturer, renderer and participants are the stand-in's tokens.
    void WithFramework(uint32_t state, bool participant = true)
    {
        app_ = std::make_unique<RuxAppObj>();
        app_->appCapturer = reinterpret_cast<RuxAppCapturer*>(g_devicesTokens[0]);
        app_->appRenderer = reinterpret_cast<RuxAppRenderer*>(g_devicesTokens[1]);
        if (participant)
        {
            // The real local participant, not in a call: it refuses the conference's requests.
            app_->appParticipant = reinterpret_cast<RuxAppParticipant*>(g_devicesTokens[2]);
            local_ = std::make_unique<RuxLocalParticipant>();
            RuxMutexConstruct(&local_->mutex);
            localBuilt_ = true;
            app_->localParticipant = local_.get();
        }
        logic()->appFramework = app_.get();
        logic()->appFrameworkReady = true;
        logic()->callState = state;
    }
    AppLogic* logic() { return core_->logic(); }
    AppConfiguration* config() { return core_->configuration(); }
    size_t Calls(const std::string& function) { return AppFakeMedia().recorder.Count(function); }
    // The numbers the calls of a function carried, in order.
    std::vector<unsigned> Args(const std::string& function)
    {
        std::vector<unsigned> args;
        for (const auto& call : AppFakeMedia().recorder.Calls())
            if (call.function == function)
                args.push_back(call.argument);
        return args;
    }
    std::unique_ptr<AppLogicTestCore> core_;
    std::unique_ptr<RuxAppObj> app_;
    std::unique_ptr<RuxLocalParticipant> local_;
    bool localBuilt_ = false;
};

// ---- Lists ----

TEST_F(AppLogicDevicesTest, ListsFromTheManagersFollowTheirTypeRules)
{
    std::vector<Scripted> cameras = Cameras(35);
    cameras[2].suspended = true;
    cameras[0].name = "Logitech HD Pro Webcam C920";  // recommended
    Build(cameras, {Dev("Logitech USB Headset"), Dev("USB Audio Device", "hw:2")},
          {Dev("Logitech USB Headset"), Dev("Speakers")});
    struct Row
    {
        uint32_t type;
        uint32_t count;
        std::vector<uint32_t> properties;  // of the first entries
        const char* second;                // name of entry 1
    };
    const Row rows[] = {
        // 35 cameras: the first 30 read, the suspended one skipped, so 29 copied.
        {DEVICE_TYPE_CAMERA, 29, {1, 0, 0}, "Camera 1"},
        {DEVICE_TYPE_MICROPHONE, 2, {5, 4}, "USB Audio Device"},
        {DEVICE_TYPE_SPEAKER, 2, {3, 2}, "Speakers"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.type);
        auto list = std::make_unique<DeviceListRecord>();
        list->deviceType = row.type;
        ASSERT_EQ(GetDevicesFromManager(logic(), list.get(), sizeof(*list)), 0u);
        EXPECT_EQ(list->count, row.count);
        EXPECT_EQ(list->deviceType, row.type);
        for (size_t i = 0; i < row.properties.size(); ++i)
            EXPECT_EQ(list->entries[i].properties, row.properties[i]) << i;
        EXPECT_STREQ(list->entries[1].name, row.second);
        if (row.type == DEVICE_TYPE_CAMERA)
        {
            EXPECT_STREQ(list->entries[2].name, "Camera 3");  // after the suspended one
            EXPECT_STREQ(list->entries[28].name, "Camera 29");
            EXPECT_STREQ(list->entries[2].id, "cam-id-3");
        }
    }
    LogCapture log;
    auto list = std::make_unique<DeviceListRecord>();
    memset(list.get(), 0x55, sizeof(*list));
    list->deviceType = 7;
    EXPECT_EQ(GetDevicesFromManager(logic(), list.get(), sizeof(*list)), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "unknown device type 7!"), 1u);
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(list->entries[0].name[0], '\0');
    EXPECT_EQ(GetDevicesFromManager(logic(), list.get(), sizeof(*list) - 1), 2u);
}

TEST_F(AppLogicDevicesTest, LocalListsAndTheSuspendedLookUpUseTheManagersNames)
{
    Build({Dev("Cam A"), Dev("Cam B", "", true)}, {Dev("Same as system", "0")}, {Dev("Speakers")});
    AppFakeScriptedDevice mic = Dev("Same as system", "0");
    mic.physicalName = "Built-in Microphone";
    ASSERT_TRUE(AppFakeDevices().ReplaceLiveDevices(AppFakeDeviceType::Microphone, {mic}));
    LogicRefreshLocalDeviceList(logic(), DEVICE_TYPE_MICROPHONE);
    EXPECT_EQ(logic()->localMicList.count, 1u);
    EXPECT_STREQ(logic()->localMicList.entries[0].name, "Same as system");
    EXPECT_STREQ(logic()->localMicList.entries[0].physicalName, "Built-in Microphone");
    EXPECT_EQ(logic()->localCameraList.count, 2u);
    EXPECT_TRUE(LogicIsLocalCameraSuspended(logic(), "cam b"));
    EXPECT_FALSE(LogicIsLocalCameraSuspended(logic(), "Cam A"));
    EXPECT_FALSE(LogicIsLocalCameraSuspended(logic(), "Cam C"));
}

// ---- Selection rule ----

TEST_F(AppLogicDevicesTest, SelectionRuleMapsTheManagersChoiceToTheSdkList)
{
    Build({Dev("Cam A", "a"), Dev("Cam B", "b"), Dev("Cam C", "c")});
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(DEVICE_TYPE_CAMERA, 1, false));
    {
        LogCapture log;
        EXPECT_EQ(LogicSelectDevice(logic(), DEVICE_TYPE_CAMERA), 1u);
        // The choice found where it was stored: a routine line.
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Device camera at index 1 (Cam B) is selected"), 1u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Device camera at index 1 (Cam B) is selected"), 0u);
    }
    {
        // The same cameras in another order: the selection follows the camera by name and id.
        ASSERT_TRUE(AppFakeDevices().ReplaceLiveDevices(
            AppFakeDeviceType::Camera, {Dev("Cam C", "c"), Dev("Cam A", "a"), Dev("Cam B", "b")}));
        LogCapture log;
        EXPECT_EQ(LogicSelectDevice(logic(), DEVICE_TYPE_CAMERA), 2u);

        EXPECT_EQ(log.Count(RUX_LOG_INFO,
                            "SDK device list index is different w.r.t device selection manager "
                            "for camera"),
                  1u);
        EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(DEVICE_TYPE_CAMERA), 2);
    }
    {
        // Another camera list: the manager chooses again from it.
        ASSERT_TRUE(AppFakeDevices().ReplaceLiveDevices(AppFakeDeviceType::Camera,
                                                        {Dev("Cam D", "d"), Dev("Cam B", "b")}));
        LogCapture log;
        uint32_t chosen = LogicSelectDevice(logic(), DEVICE_TYPE_CAMERA);
        EXPECT_LT(chosen, 2u);
        EXPECT_EQ(static_cast<int32_t>(chosen),
                  DeviceSelectionManagerGetSelectedDeviceIndex(DEVICE_TYPE_CAMERA));
        EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                            "SDK device list is different w.r.t device selection manager for "
                            "camera"),
                  1u);
    }
    {
        // No selection at all (the manager answers no selected device then).
        DeviceSelectionManagerSetSelectedDevice(DEVICE_TYPE_CAMERA, 30, false);
        LogCapture log;
        EXPECT_EQ(LogicSelectDevice(logic(), DEVICE_TYPE_CAMERA), 30u);
        EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Failed to get selected device for camera."), 1u);
        EXPECT_EQ(LogicGetSelectedDevice(logic(), DEVICE_TYPE_CAMERA), 30u);
    }
}

TEST_F(AppLogicDevicesTest, NameAndIdMatchingIgnoresIdCaseGenericNamesAndStopsAtASuspendedCamera)
{
    Build({Dev("Cam A", "usb-1"), Dev("Cam B", "usb-2", true)}, {Dev("USB Audio Device", "hw:1")});
    struct Row
    {
        uint32_t type;
        const char* name;
        const char* id;
        uint32_t index;
    };
    const Row rows[] = {
        {DEVICE_TYPE_CAMERA, "Cam A", "USB-1", 0},
        {DEVICE_TYPE_CAMERA, "Cam X", "usb-1", 30},  // a name that is not generic must match
        {DEVICE_TYPE_MICROPHONE, "USB Audio Device #2", "HW:1", 0},  // generic: id alone
        {DEVICE_TYPE_CAMERA, "Cam A", "usb-9", 30},
        {DEVICE_TYPE_CAMERA, "Cam B", "usb-2", 30},  // suspended
        {9, "Cam A", "usb-1", 30},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GetSDKDeviceIndexByDeviceNameAndId(logic(), row.type, row.name, row.id),
                  row.index);
    }
    LogCapture log;
    GetSDKDeviceIndexByDeviceNameAndId(logic(), DEVICE_TYPE_CAMERA, "Cam B", "usb-2");
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Found selected camera Cam B camera is in disabled state"),
              1u);
    EXPECT_EQ(GetSDKDeviceNameAtIndex(logic(), DEVICE_TYPE_CAMERA, 1), nullptr);
    EXPECT_STREQ(GetSDKDeviceNameAtIndex(logic(), DEVICE_TYPE_CAMERA, 0), "Cam A");
}

TEST_F(AppLogicDevicesTest, SelectionMethodSwitchesClearTheirKeys)
{
    Build({});
    struct Row
    {
        void (*control)(AppLogic*, bool);
        bool on;
        const char* line;
        bool kioskCleared;
        bool osDefaultCleared;
    };
    const Row rows[] = {
        {LogicControlKioskDeviceSelectionMethod, true, "Kiosk device selection method is enabled.",
         false, false},
        {LogicControlKioskDeviceSelectionMethod, false,
         "Kiosk device selection method is disabled.", true, false},
        {LogicControlOverrideOSDefaultDeviceSelectionMethod, true,
         "Override OS default device selection method is enabled.", false, false},
        {LogicControlOverrideOSDefaultDeviceSelectionMethod, false,
         "Override OS default device selection method is disabled.", false, true},
        {LogicControlOSDefaultDeviceSelectionMethod, true,
         "OS default device selection method is enabled.", false, true},
        {LogicControlOSDefaultDeviceSelectionMethod, false,
         "OS default device selection method is disabled.", false, true},
        {LogicControlHistoryDeviceSelectionMethod, true,
         "User selection history based device selection method is enabled.", false, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        AppConfigurationSetSelectedCameraKioskMode(config(), "cam");
        AppConfigurationSetSelectedMicKioskMode(config(), "mic");
        AppConfigurationSetSelectedSpkKioskMode(config(), "spk");
        AppConfigurationSetSelectedMicOsDefaultMode(config(), "osmic");
        AppConfigurationSetSelectedSpkOsDefaultMode(config(), "osspk");
        LogCapture log;
        row.control(logic(), row.on);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, row.line), 1u);
        EXPECT_EQ(std::string(AppConfigurationGetSelectedCameraKioskMode(config())),
                  row.kioskCleared ? "" : "cam");
        EXPECT_EQ(std::string(AppConfigurationGetSelectedSpkKioskMode(config())),
                  row.kioskCleared ? "" : "spk");
        EXPECT_EQ(std::string(AppConfigurationGetSelectedMicOsDefaultMode(config())),
                  row.osDefaultCleared ? "" : "osmic");
        EXPECT_EQ(std::string(AppConfigurationGetSelectedSpkOsDefaultMode(config())),
                  row.osDefaultCleared ? "" : "osspk");
    }
}

// ---- Start-up and the echo decision ----

// Lines of one echo decision, at any level.
size_t DevicesEchoLines(const LogCapture& log)
{
    size_t n = 0;
    for (uint32_t level : {RUX_LOG_DEBUG, RUX_LOG_INFO, RUX_LOG_WARNING})
        n += log.CountContaining(level, "cho cancellation");
    return n;
}

TEST_F(AppLogicDevicesTest, OldStoredListIsRewrittenAndTheEchoDecisionRunsOnce)
{
    // A list in the new form is left alone.
    Build({Dev("Cam A")}, {Dev("Mic A", "mic-a"), Dev("Mic B", "mic-b")}, {Dev("Speakers")});
    {
        std::string before = core_->ReadConfigXml();
        LogCapture log;
        AppLogicValidateDeviceList(logic());
        EXPECT_EQ(
            log.Count(RUX_LOG_DEBUG, "Stored device details for microphone is in new format."), 1u);
        EXPECT_EQ(DevicesEchoLines(log), 0u);
        EXPECT_EQ(core_->ReadConfigXml(), before);
    }
    // A store of an earlier version: the microphones by name only.
    std::string oldStore = core_->ReadConfigXml();
    size_t at = oldStore.find("<value name=\"MicrophonesV01\">");
    ASSERT_NE(at, std::string::npos);
    size_t end = oldStore.find("</value>", at);
    oldStore.replace(at, end - at,
                     "<value name=\"MicrophonesV01\"><valueItem>Mic B</valueItem>"
                     "<valueItem>Mic A</valueItem>");
    core_->logic()->appFramework = nullptr;
    core_.reset();
    AppFakeDevices().Reset();
    AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Camera, {Dev("Cam A")});
    AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Microphone,
                                        {Dev("Mic A", "mic-a"), Dev("Mic B", "mic-b")});
    AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Speaker, {Dev("Speakers")});
    AppLogicTestCore::Options options;
    options.configXml = oldStore;
    options.construct = false;
    core_ = std::make_unique<AppLogicTestCore>(options);
    std::string before = core_->ReadConfigXml();
    LogCapture log;
    ASSERT_NE(core_->Construct(), nullptr);
    AppLogicValidateDeviceList(logic());
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Stored device details for microphone is in old format."),
              1u);
    EXPECT_EQ(DevicesEchoLines(log), 1u);
    EXPECT_NE(core_->ReadConfigXml(), before);
    ASSERT_GT(AppConfigurationGetNumMicrophones(config()), 0u);
    for (uint32_t i = 0; i < AppConfigurationGetNumMicrophones(config()); ++i)
    {
        std::string text = AppConfigurationGetMicrophoneAt(config(), i);
        EXPECT_NE(text.find(":DevId=mic-"), std::string::npos) << text;
        EXPECT_NE(text.find(":DevType="), std::string::npos) << text;
    }
}

TEST_F(AppLogicDevicesTest, StartUpKeepsAStoredSelectionThatIsStillPresent)
{
    Build({Dev("Cam A", "a"), Dev("Cam B", "b")}, {Dev("Mic A")}, {Dev("Speakers")});
    ASSERT_TRUE(DeviceSelectionManagerSetSelectedDevice(DEVICE_TYPE_CAMERA, 1, false));
    std::string stored = core_->ReadConfigXml();
    // The next run starts with the same store and the cameras in another order.
    core_->logic()->appFramework = nullptr;
    core_.reset();
    AppFakeDevices().Reset();
    AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Camera,
                                        {Dev("Cam B", "b"), Dev("Cam C", "c"), Dev("Cam A", "a")});
    AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Microphone, {Dev("Mic A")});
    AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Speaker, {Dev("Speakers")});
    AppLogicTestCore::Options options;
    options.configXml = stored;
    options.construct = false;
    core_ = std::make_unique<AppLogicTestCore>(options);
    LogCapture log;
    ASSERT_NE(core_->Construct(), nullptr);
    EXPECT_EQ(LogicSelectDevice(logic(), DEVICE_TYPE_CAMERA), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Device camera at index 0 (Cam B) is selected"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Device camera at index 0 (Cam B) is selected"), 0u);
    // The audio pair did not change, so no echo decision ran.
    EXPECT_EQ(DevicesEchoLines(log), 0u);
}

TEST_F(AppLogicDevicesTest, EchoDecisionFollowsThePairAndTheMethod)
{
    struct Row
    {
        const char* what;
        const char* microphone;  // empty: none
        const char* speaker;
        bool echoOn;
        uint32_t method;
        bool force;
        uint32_t level;
        const char* line;
        int stored;  // -1: not written
    };
    const Row rows[] = {
        {"recommended pair, on", "Microsoft LifeChat LX-3000", "Microsoft LifeChat LX-3000", true,
         0, false, RUX_LOG_INFO,
         "Echo cancellation is disabled for the selected pair of recommended audio devices", 0},
        {"recommended pair, off", "Microsoft LifeChat LX-3000", "Microsoft LifeChat LX-3000", false,
         0, false, RUX_LOG_INFO,
         "Echo cancellation kept disabled for the selected pair of recommended audio devices", 0},
        {"other pair, on", "Mic", "Speakers", true, 0, false, RUX_LOG_INFO,
         "Selected pair of audio devices are not recommended. Echo cancellation remain "
         "enabled(default or current user setting)",
         -1},
        {"other pair, off", "Mic", "Speakers", false, 0, false, RUX_LOG_INFO,
         "Selected pair of audio devices are not recommended. Echo cancellation is kept "
         "disabled(default or current user setting)",
         -1},
        {"other pair, off, forced", "Mic", "Speakers", false, 0, true, RUX_LOG_INFO,
         "Echo cancellation is enabled for the selected pair of non-recommended audio devices", 1},
        {"other pair, off, method 3", "Mic", "Speakers", false, 3, false, RUX_LOG_INFO,
         "Echo cancellation is enabled for the selected pair of non-recommended audio devices", 1},
        // The selection manager answers no selected device at all then, so the decision ends
        // before it looks at the index.
        {"no microphone", "", "Speakers", true, 0, false, RUX_LOG_WARNING,
         "Failed to get selected device for microphone.", -1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        std::vector<Scripted> mics;
        if (*row.microphone)
            mics.push_back(Dev(row.microphone));
        Build({}, mics, {Dev(row.speaker)});
        if (!*row.microphone)
            DeviceSelectionManagerSetSelectedDevice(DEVICE_TYPE_MICROPHONE, 30, false);
        DeviceSelectionManagerSetAudioSetting(row.echoOn, false, false);
        AppConfigurationSetEchoCancellation(config(), !row.echoOn);  // tells whether it was written
        AppConfigurationSetDeviceSelectionMethod(config(), row.method);
        LogCapture log;
        LogicUpdateEchoCancellationSetting(logic(), row.force);
        EXPECT_EQ(log.Count(row.level, row.line), 1u);
        EXPECT_EQ(DevicesEchoLines(log), *row.microphone ? 1u : 0u);
        bool stored = AppConfigurationIsEchoCancellationEnabled(config());
        if (row.stored >= 0)
        {
            EXPECT_EQ(stored, row.stored == 1);
            EXPECT_EQ(DeviceSelectionManagerEchoCancellationEnabled(), row.stored == 1);
        }
        else
        {
            EXPECT_EQ(stored, !row.echoOn);
        }
    }
}

// ---- Capabilities ----

std::vector<RuxVideoCapturerCapability> DevicesModes(const std::vector<Mode>& modes)
{
    std::vector<RuxVideoCapturerCapability> out;
    for (const Mode& mode : modes)
    {
        RuxVideoCapturerCapability c{};
        RuxMediaFormatConstructCStr(&c.format, mode.format);
        c.width = mode.width;
        c.height = mode.height;
        c.frameInterval = 1000000000 / mode.rate;
        out.push_back(c);
    }
    return out;
}

std::string DevicesModeText(const RuxVideoCapturerCapability& c)
{
    char format[RUX_MEDIAFORMAT_CSTR_SIZE];
    return std::string(RuxMediaFormatGetCStr(&c.format, format)) + " " + std::to_string(c.width) +
           "x" + std::to_string(c.height) + "@" + std::to_string(c.frameInterval);
}

TEST_F(AppLogicDevicesTest, CapabilitiesFollowThePreferenceAndTheLimits)
{
    struct Row
    {
        const char* what;
        const char* camera;
        uint32_t preference;
        uint32_t maxWidth, maxHeight;
        std::vector<Mode> modes;
        std::vector<std::string> expected;  // format WxH@interval
        const char* line;                   // one INFO line that must appear, or null
    };
    const Row rows[] = {
        {"MJPG only", "Cam", 0, 0, 0, {{"MJPG", 640, 480, 30}}, {}, nullptr},
        {"I420 wins over YUY2",
         "Cam",
         0,
         0,
         0,
         {{"YUY2", 640, 480, 30}, {"I420", 640, 480, 30}},
         {"I420 640x480@33333333"},
         nullptr},
        {"360p30 lowers 60 to 30",
         "Cam",
         4,
         0,
         0,
         {{"YUY2", 640, 480, 60}},
         {"YUY2 640x480@33333333"},
         "Frame-rate for camera configuration of  640(w) x  480(h) lowered from 60 to 30 based "
         "on selected video mode"},
        {"Limited Bandwidth falls back to the smallest width at 15",
         "Cam",
         3,
         0,
         0,
         {{"YUY2", 640, 480, 30}, {"YUY2", 640, 360, 30}, {"YUY2", 1280, 720, 30}},
         {"YUY2 640x360@66666666", "YUY2 640x480@66666666"},
         "Camera configuration added  640(w) x  480(h) 15(FPS) YUY2 despite user preferences"},
        {"configured limits",
         "Cam",
         3,
         1280,
         720,
         {{"YUY2", 640, 480, 30},
          {"YUY2", 1280, 720, 30},
          {"YUY2", 1366, 768, 30},
          {"YUY2", 1920, 1080, 30}},
         {"YUY2 640x480@33333333", "YUY2 1280x720@33333333"},
         "Configured resolution limits 1280x720 in registry"},
        {"configured limits, only larger modes",
         "Cam",
         0,
         1280,
         720,
         {{"YUY2", 1920, 1080, 30}},
         {},
         nullptr},
        {"1366 only as the smallest-width fallback",
         "Cam",
         0,
         0,
         0,
         {{"YUY2", 1366, 768, 30}},
         {"YUY2 1366x768@66666666"},
         "Camera configuration of 1366(w) x  768(h) is omitted as is not divisible by 8."},
        {"1366 never beside a usable mode",
         "Cam",
         12,
         0,
         0,
         {{"YUY2", 1280, 720, 30}, {"YUY2", 1366, 768, 30}},
         {"YUY2 1280x720@33333333"},
         nullptr},
        {"Logitech model keeps 640",
         "Logitech Webcam Pro 9000",
         0,
         0,
         0,
         {{"YUY2", 640, 480, 30}, {"YUY2", 800, 600, 30}},
         {"YUY2 640x480@33333333"},
         nullptr},
        {"general filter keeps 960",
         "Cam",
         0,
         0,
         0,
         {{"YUY2", 960, 544, 30}, {"YUY2", 1280, 720, 30}},
         {"YUY2 960x544@33333333"},
         nullptr},
        {"720p15 caps from 640",
         "Cam",
         11,
         0,
         0,
         {{"I420", 320, 240, 30}, {"I420", 640, 480, 30}},
         {"I420 320x240@33333333", "I420 640x480@66666666"},
         nullptr},
        {"1080p30 drops a capture card's 60",
         "Decklink Video Capture",
         20,
         0,
         0,
         {{"YUY2", 1920, 1080, 30}, {"YUY2", 1920, 1080, 60}},
         {"YUY2 1920x1080@33333333"},
         nullptr},
    };
    Build({});
    WithFramework(APP_STATE_IDLE);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        logic()->videoPreference = row.preference;
        AppConfigurationSetMaxCaptureWidth(config(), row.maxWidth);
        AppConfigurationSetMaxCaptureHeight(config(), row.maxHeight);
        RuxVector_RuxVideoCapturerCapability raw, cleaned, out;
        RuxVector_RuxVideoCapturerCapabilityConstructDefault(&raw, RuxAllocatorGetDefault());
        RuxVector_RuxVideoCapturerCapabilityConstructDefault(&cleaned, RuxAllocatorGetDefault());
        RuxVector_RuxVideoCapturerCapabilityConstructDefault(&out, RuxAllocatorGetDefault());
        for (const auto& c : DevicesModes(row.modes))
            RuxVector_RuxVideoCapturerCapabilityPushBack(&raw, &c);
        LogCapture log;
        AppLogicCleanCameraCapabilities(&raw, &cleaned);
        BuildCameraCapabilitiesDesktop(logic(), nullptr, &out, row.camera, &cleaned);
        std::vector<std::string> got;
        for (size_t i = 0; i < RuxVector_RuxVideoCapturerCapabilitySize(&out); ++i)
            got.push_back(DevicesModeText(*RuxVector_RuxVideoCapturerCapabilityAtConst(&out, i)));
        EXPECT_EQ(got, row.expected);
        if (row.line)
        {
            EXPECT_EQ(log.Count(RUX_LOG_INFO, row.line), 1u);
        }
        RuxVector_RuxVideoCapturerCapabilityDestruct(&raw);
        RuxVector_RuxVideoCapturerCapabilityDestruct(&cleaned);
        RuxVector_RuxVideoCapturerCapabilityDestruct(&out);
    }
}

TEST_F(AppLogicDevicesTest, CapturerSwitchesFollowThePreference)
{
    struct Row
    {
        uint32_t preference;
        unsigned minRate;
        std::vector<unsigned> cpuLimit;
        unsigned downsampling;
    };
    const Row rows[] = {
        {1, 30, {1}, 1}, {0, 0, {1}, 1}, {4, 0, {1, 0}, 1}, {12, 0, {0}, 0}, {54, 0, {0}, 0},
    };
    Build({});
    WithFramework(APP_STATE_IDLE);
    RuxVector_RuxVideoCapturerCapability empty, out;
    RuxVector_RuxVideoCapturerCapabilityConstructDefault(&empty, RuxAllocatorGetDefault());
    RuxVector_RuxVideoCapturerCapabilityConstructDefault(&out, RuxAllocatorGetDefault());
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.preference);
        AppFakeMedia().Reset();
        logic()->videoPreference = row.preference;
        BuildCameraCapabilitiesDesktop(logic(), nullptr, &out, "Cam", &empty);
        EXPECT_EQ(Args("RuxAppCapturerSetMinEncodeRate"), std::vector<unsigned>{row.minRate});
        EXPECT_EQ(Args("RuxAppCapturerSetUseCpuLimit"), row.cpuLimit);
        EXPECT_EQ(Args("RuxAppCapturerSetDownsamplingEnabled"),
                  std::vector<unsigned>{row.downsampling});
    }
    RuxVector_RuxVideoCapturerCapabilityDestruct(&empty);
    RuxVector_RuxVideoCapturerCapabilityDestruct(&out);
}

TEST_F(AppLogicDevicesTest, RoomSystemRuleKnowsTheCaptureCardsAndItsModes)
{
    struct Row
    {
        const char* camera;
        uint32_t preference;
        std::vector<Mode> modes;
        std::vector<std::string> expected;
    };
    const std::vector<Mode> card = {{"YUY2", 1280, 720, 30},
                                    {"YUY2", 1280, 720, 60},
                                    {"YUY2", 1920, 1080, 30},
                                    {"YUY2", 1920, 1080, 60}};
    const Row rows[] = {
        {"decklink video capture", 0, card, {"YUY2 1280x720@16666666"}},
        {"Decklink Video Capture", 54, card, {"YUY2 1920x1080@33333333"}},
        {"Nabro Capture Source", 54, card, {"YUY2 1920x1080@16666666"}},
        {"AJA Capture Filter", 0, {}, {"YUY2 1280x720@16666666"}},
        {"Cam", 51, {{"I420", 640, 480, 60}, {"I420", 800, 600, 30}}, {"I420 640x480@33333333"}},
        {"Cam", 53, {{"I420", 1280, 720, 10}, {"I420", 1024, 576, 30}}, {"I420 1024x576@33333333"}},
        {"Cam", 54, {{"I420", 1920, 1080, 30}}, {"I420 1920x1080@66666666"}},
        {"Cam", 0, {{"I420", 800, 600, 60}, {"I420", 1280, 720, 30}}, {"I420 800x600@33333333"}},
        {"Cam", 0, {{"I420", 640, 480, 30}, {"I420", 1280, 720, 30}}, {"I420 640x480@33333333"}},
    };
    Build({});
    WithFramework(APP_STATE_IDLE);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.camera) + " " + std::to_string(row.preference));
        logic()->videoPreference = row.preference;
        RuxVector_RuxVideoCapturerCapability cleaned, out;
        RuxVector_RuxVideoCapturerCapabilityConstructDefault(&cleaned, RuxAllocatorGetDefault());
        RuxVector_RuxVideoCapturerCapabilityConstructDefault(&out, RuxAllocatorGetDefault());
        for (const auto& c : DevicesModes(row.modes))
            RuxVector_RuxVideoCapturerCapabilityPushBack(&cleaned, &c);
        BuildCameraCapabilitiesRoom(logic(), nullptr, &out, row.camera, &cleaned);
        std::vector<std::string> got;
        for (size_t i = 0; i < RuxVector_RuxVideoCapturerCapabilitySize(&out); ++i)
            got.push_back(DevicesModeText(*RuxVector_RuxVideoCapturerCapabilityAtConst(&out, i)));
        EXPECT_EQ(got, row.expected);
        RuxVector_RuxVideoCapturerCapabilityDestruct(&cleaned);
        RuxVector_RuxVideoCapturerCapabilityDestruct(&out);
    }
}

TEST_F(AppLogicDevicesTest, PreferenceNamesCoverTheFifteenValues)
{
    size_t valid = 0;
    for (uint32_t v = 0; v <= 60; ++v)
    {
        valid += IsValidVideoPreference(v);
        EXPECT_EQ(std::string(VideoPreferenceName(v)) != "Unknown", IsValidVideoPreference(v)) << v;
    }
    EXPECT_EQ(valid, 15u);
    EXPECT_STREQ(VideoPreferenceName(3), "Limited Bandwidth");
    EXPECT_STREQ(VideoPreferenceName(54), "HD1080");
}

// ---- The selected camera in the framework ----

TEST_F(AppLogicDevicesTest, SelectedCameraIsHandedOverWithItsNarrowedList)
{
    Build({Cam("Cam A", {{"MJPG", 1280, 720, 30}, {"YUY2", 640, 480, 30}, {"I420", 640, 480, 30}})},
          {}, {}, "");
    AppConfigurationSetVideoPreferences(config(), 7);
    WithFramework(APP_STATE_IDLE);
    LogCapture log;
    EXPECT_EQ(SelectCamera(logic(), 0), 0u);
    EXPECT_TRUE(logic()->cameraSelected);
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "Changing unknown user video preferece (7) to Best Frame-rate"),
        1u);
    EXPECT_EQ(logic()->videoPreference, 1u);
    ASSERT_EQ(AppFakeMedia().cameraModes.size(), 1u);
    EXPECT_EQ(DevicesModeText(AppFakeMedia().cameraModes[0]), "I420 640x480@33333333");
    EXPECT_FALSE(AppFakeMedia().skipSlowModes);
    EXPECT_EQ(Calls("RuxAppCapturerStartVideo"), 0u);  // not joined

    // The only camera goes away: no camera, and the creation's report says so.
    ASSERT_TRUE(AppFakeDevices().ReplaceLiveDevices(AppFakeDeviceType::Camera, {}));
    LogCapture none;
    uint32_t index = AppLogicSelectCameraForNewFramework(logic());
    EXPECT_EQ(index, 30u);
    EXPECT_EQ(none.Count(RUX_LOG_INFO, "No camera selected."), 1u);
    EXPECT_FALSE(logic()->cameraSelected);
    EXPECT_EQ(AppFakeMedia().camera, nullptr);
    AppLogicReportCameraNotSelected(logic(), index);
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_DEVICE_SELECT), 1u);
}

// ---- Camera control ----

TEST_F(AppLogicDevicesTest, PacingFollowsThePreferenceAfterEveryStart)
{
    struct Row
    {
        uint32_t preference;
        bool startFails;
        std::vector<unsigned> maxRate;
        unsigned threshold;
        unsigned keepRate;
        const char* line;
    };
    const Row rows[] = {
        {12, false, {30}, 2, 1, "Setting maximum encode rate to 30"},
        {3, false, {15}, 0, 0, "Setting maximum encode rate to 15"},
        {1, false, {300}, 2, 1, nullptr},
        {10, false, {300}, 2, 1, nullptr},
        {20, false, {300}, 2, 1, nullptr},
        {0, false, {300}, 0, 0, nullptr},
        {54, false, {300}, 0, 0, nullptr},
        {12, true, {}, 2, 1, nullptr},
    };
    Build({Dev("Cam")});
    WithFramework(APP_STATE_JOINED);
    logic()->cameraSelected = true;
    logic()->cameraRestarting = true;  // a failed start reports at once
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.preference) + (row.startFails ? " failing" : ""));
        AppFakeMedia().Reset();
        if (row.startFails)
            AppFakeMedia().videoStartFailures = 1;
        logic()->videoPreference = row.preference;
        LogCapture log;
        EXPECT_EQ(StartVideoCapt(logic()), !row.startFails);
        EXPECT_EQ(Args("RuxAppCapturerSetMaxEncodeRate_"), row.maxRate);
        EXPECT_EQ(Args("RuxAppCapturerSetMinPixelRateThreshold"),
                  std::vector<unsigned>{row.threshold});
        EXPECT_EQ(Args("RuxAppCapturerSetGdFrameRatePreference"),
                  std::vector<unsigned>{row.keepRate});
        if (row.line)
        {
            EXPECT_EQ(log.Count(RUX_LOG_INFO, row.line), 1u);
        }
    }
    logic()->cameraSelected = false;
    EXPECT_FALSE(StartVideoCapt(logic()));
}

TEST_F(AppLogicDevicesTest, FailedStartReconfiguresOnceThenReports)
{
    Build({Cam("Cam", {{"I420", 640, 480, 30}})});
    WithFramework(APP_STATE_JOINED);
    ASSERT_TRUE(core_->StartEvents());
    EXPECT_EQ(SelectCamera(logic(), 0), 0u);
    // The selection started capture once; the next two starts fail.
    EXPECT_EQ(Calls("RuxAppCapturerStartVideo"), 1u);
    AppFakeMedia().videoStartFailures = 2;
    LogCapture log;
    // Posted from the event thread's side: the restart reconfigures and starts again, which
    // fails a second time and is reported.
    EXPECT_FALSE(StartVideoCapt(logic()));
    ASSERT_TRUE(core_->recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE));
    core_->StopEvents();
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxAppCapturerStartVideo() returned error!"), 1u);
    EXPECT_EQ(Calls("RuxAppCapturerStartVideo"), 3u);
    EXPECT_TRUE(AppFakeMedia().skipSlowModes);  // the restart configures as the preview does
    EXPECT_FALSE(logic()->cameraRestarting);
    auto events = core_->recorder().Events();
    size_t messages = 0;
    for (const auto& event : events)
        if (event.number == NABRO_CLIENT_OUT_EVENT_USER_MESSAGE)
        {
            ++messages;
            NabroClientOutEventUserMessage message;
            memcpy(&message, event.payload.data(), sizeof(message));
            EXPECT_EQ(message.messageType, 34u);
        }
    EXPECT_EQ(messages, 1u);

    // Outside a call the restart does nothing.
    logic()->callState = APP_STATE_IDLE;
    AppFakeMedia().Reset();
    LogicReconfigureAndRestartCamera(logic());
    EXPECT_EQ(Calls("RuxAppCapturerSetCamera"), 0u);
}

TEST_F(AppLogicDevicesTest, PrivacyStoresOutsideACallAndStopsTheCameraInOne)
{
    Build({Cam("Cam", {{"I420", 640, 480, 30}})});
    uint8_t on = 1, off = 0;
    SetVideoPrivacy(logic(), &on);
    EXPECT_TRUE(logic()->videoPrivacy);
    auto last = core_->recorder().Events().back();
    EXPECT_EQ(last.number, NABRO_CLIENT_OUT_EVENT_MUTED_VIDEO);
    ASSERT_EQ(last.size, sizeof(AppMuteStateRecord));
    EXPECT_EQ(last.payload[0], 1u);
    EXPECT_EQ(last.payload[4], 0u);
    SetVideoPrivacy(logic(), &off);

    WithFramework(APP_STATE_JOINED);
    EXPECT_EQ(SelectCamera(logic(), 0), 0u);  // capture runs
    logic()->cameraEncoder = &on;
    AppFakeMedia().recorder.Reset();
    LogCapture log;
    SetVideoPrivacy(logic(), &on);
    EXPECT_EQ(Calls("RuxAppCapturerStopVideo"), 1u);
    EXPECT_EQ(logic()->cameraEncoder, nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Privacy mode on"), 1u);
    SetVideoPrivacy(logic(), &off);
    EXPECT_EQ(Calls("RuxAppCapturerStartVideo"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Privacy mode off"), 1u);

    // Under the server's mute the user's changes leave the camera alone.
    logic()->videoMutedByServer = true;
    AppFakeMedia().recorder.Reset();
    SetVideoPrivacy(logic(), &on);
    SetVideoPrivacy(logic(), &off);
    EXPECT_EQ(Calls("RuxAppCapturerStopVideo") + Calls("RuxAppCapturerStartVideo"), 0u);
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_MUTED_VIDEO), 6u);
}

TEST_F(AppLogicDevicesTest, PreviewAppliesAndReportsItsMode)
{
    struct Row
    {
        uint32_t requested;
        unsigned rendererMode;  // 99: none set
        bool started;
        uint32_t reported;
    };
    const Row rows[] = {
        {0, 99, false, 0}, {1, 1, true, 1}, {2, 2, true, 2}, {3, 0, true, 0}, {5, 2, true, 2},
    };
    Build({});
    uint32_t record[2] = {1, 0};
    Preview(logic(), record);  // no framework: nothing, no report
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_PREVIEW), 0u);
    WithFramework(APP_STATE_JOINING);
    Preview(logic(), record);
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_PREVIEW), 0u);
    logic()->callState = APP_STATE_JOINED;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.requested);
        AppFakeMedia().Reset();
        LogCapture log;
        record[0] = row.requested;
        Preview(logic(), record);
        EXPECT_EQ(Args("RuxAppRendererSetPreviewMode"),
                  row.rendererMode == 99 ? std::vector<unsigned>{}
                                         : std::vector<unsigned>{row.rendererMode});
        EXPECT_EQ(Calls("RuxAppCapturerStartPreview"), row.started ? 1u : 0u);
        EXPECT_EQ(Calls("RuxAppCapturerStopPreview"), row.started ? 0u : 1u);
        EXPECT_EQ(logic()->previewMode.load(), row.reported);
        EXPECT_EQ(AppConfigurationGetSelfViewPIPStatus(config()), row.reported);
        auto last = core_->recorder().Events().back();
        ASSERT_EQ(last.number, NABRO_CLIENT_OUT_EVENT_PREVIEW);
        uint32_t reported;
        memcpy(&reported, last.payload.data(), sizeof(reported));
        EXPECT_EQ(reported, row.reported);
        if (row.requested == 5)
        {
            EXPECT_EQ(log.Count(RUX_LOG_INFO, "Illegal preview mode (5) passed to Preview()"), 1u);
        }
    }
}

// ---- Speakers and microphones ----

TEST_F(AppLogicDevicesTest, SpeakerInACallIsRetriedAfterEveryUsableSpeakerStopped)
{
    Scripted busy = Dev("Other");
    busy.state = 1;
    Build({}, {Dev("Microphone")}, {Dev("Speakers"), busy, Dev("Headset")});
    WithFramework(APP_STATE_JOINED);
    struct Row
    {
        unsigned failures;
        const char* line;
    };
    const Row rows[] = {
        {0, "Selected speaker and is started: Speakers"},
        {1, "Selected speaker and is started on 2nd attempt: Speakers"},
        {2, "Failed to start selected speaker again: Speakers"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.failures);
        AppFakeMedia().Reset();
        AppFakeDevices().recorder.Reset();
        AppFakeMedia().speakerSwitchFailures = row.failures;
        LogCapture log;
        EXPECT_EQ(SelectSpeaker(logic(), 0), 0u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, row.line), 1u);
        EXPECT_TRUE(logic()->speakerInUseForAudio);
        EXPECT_TRUE(logic()->speakerSelected);
        // Two usable speakers stopped after a failure; the busy one left alone.
        EXPECT_EQ(AppFakeDevices().recorder.Count("RuxAudioPlaybackDeviceStop"),
                  row.failures ? 2u : 0u);
        if (row.failures)
        {
            EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Forcefully stopping speaker Headset"), 1u);
        }
    }
    // The speaker in use is kept.
    AppFakeMedia().Reset();
    AppFakeMedia().speaker = static_cast<RuxAudioPlaybackDevice*>(
        AppFakeDevices().LiveDevice(AppFakeDeviceType::Speaker, 0));
    LogCapture log;
    EXPECT_EQ(SelectSpeaker(logic(), 0), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Selected speaker is retained: Speakers"), 1u);
    EXPECT_EQ(Calls("RuxAppRendererSetSpeakers"), 0u);
}

TEST_F(AppLogicDevicesTest, SpeakerMuteStopsAndRestartsTheSpeakerInACallOnly)
{
    Build({}, {}, {Dev("Speakers")});
    WithFramework(APP_STATE_JOINED);
    AppFakeDevices().recorder.Reset();
    MuteSpeaker(logic());
    UnmuteSpeaker(logic());
    EXPECT_EQ(Args("RuxAppRendererSetSpeakers"), (std::vector<unsigned>{20, 10}));
    // Without a speaker there are no streams to empty.
    EXPECT_EQ(AppFakeDevices().recorder.Count("RuxAudioPlaybackDeviceMute"), 0u);
    // The speaker in use is marked muted, which empties its streams, and unmarked again.
    AppFakeMedia().speaker = static_cast<RuxAudioPlaybackDevice*>(
        AppFakeDevices().LiveDevice(AppFakeDeviceType::Speaker, 0));
    MuteSpeaker(logic());
    EXPECT_EQ(AppFakeDevices().recorder.Count("RuxAudioPlaybackDeviceMute"), 1u);
    EXPECT_EQ(AppFakeDevices().recorder.Count("RuxAudioPlaybackDeviceUnmute"), 0u);
    UnmuteSpeaker(logic());
    EXPECT_EQ(AppFakeDevices().recorder.Count("RuxAudioPlaybackDeviceUnmute"), 1u);
    logic()->callState = APP_STATE_IDLE;
    AppFakeMedia().Reset();
    AppFakeDevices().recorder.Reset();
    MuteSpeaker(logic());
    EXPECT_EQ(Calls("RuxAppRendererSetSpeakers"), 0u);
    EXPECT_EQ(AppFakeDevices().recorder.Count("RuxAudioPlaybackDeviceMute"), 0u);
}

TEST_F(AppLogicDevicesTest, MicrophoneChangesAreLoggedAndAMutedOneStopsFirst)
{
    Build({}, {Dev("Mic A"), Dev("Mic B")});
    WithFramework(APP_STATE_JOINED);
    {
        LogCapture log;
        EXPECT_EQ(SelectMic(logic(), 0), 0u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Selected microphone is: Mic A"), 1u);
        EXPECT_TRUE(logic()->micSelected);
    }
    {
        logic()->micSelected = false;
        LogCapture log;
        EXPECT_EQ(SelectMic(logic(), 0), 0u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Selected microphone remain: Mic A"), 1u);
        EXPECT_FALSE(logic()->micSelected);  // left as it was
    }
    {
        logic()->micMuted = true;
        LogCapture log;
        EXPECT_EQ(SetAudioCaptureDevice(logic(), 1, false), 1u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Stopping microphone as it is muted: Mic A"), 1u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Changed microphone from: Mic A to: Mic B"), 1u);
        EXPECT_EQ(Calls("RuxAppCapturerStopAudio"), 1u);
    }
    {
        LogCapture log;
        EXPECT_EQ(SetAudioCaptureDevice(logic(), -1, false), 30u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "No microphone device selected"), 1u);
        EXPECT_FALSE(logic()->micSelected);
        EXPECT_EQ(AppFakeMedia().microphone, nullptr);
    }
}

// ---- Devices with state ----

TEST_F(AppLogicDevicesTest, GetDevicesListsUsableCamerasThenSuspendedOnes)
{
    std::vector<Scripted> cameras = Cameras(31);
    Build(cameras);
    auto record = std::make_unique<DevicesWithState>();
    record->deviceType = 2;
    EXPECT_EQ(OnGuiGetDevicesWithState(logic(), record.get()), APP_LOGIC_DEVICES_WRONG_TYPE);
    record->deviceType = 3;
    EXPECT_EQ(OnGuiGetDevicesWithState(logic(), record.get()), 0u);
    EXPECT_EQ(record->count, 30u);
    EXPECT_EQ(record->entries[29].enabled, 1u);

    ASSERT_TRUE(AppFakeDevices().ReplaceLiveDevices(
        AppFakeDeviceType::Camera,
        {Dev("Cam A", "a"), Dev("Cam S", "s", true), Dev("Cam B", "b")}));
    LogicRefreshLocalDeviceList(logic(), DEVICE_TYPE_CAMERA);
    EXPECT_EQ(LogicSelectDevice(logic(), DEVICE_TYPE_CAMERA), 0u);  // the manager takes the list
    EXPECT_EQ(OnGuiGetDevicesWithState(logic(), record.get()), 0u);
    ASSERT_EQ(record->count, 3u);
    EXPECT_STREQ(record->entries[0].name, "Cam A");
    EXPECT_STREQ(record->entries[1].name, "Cam B");
    EXPECT_STREQ(record->entries[2].name, "Cam S");
    EXPECT_EQ(record->entries[2].enabled, 0u);
    EXPECT_EQ(record->selectedIndex, 0);
}

TEST_F(AppLogicDevicesTest, SetDevicesAddsItsStatusBits)
{
    Build({Dev("Cam A", "a"), Dev("Cam B", "b"), Dev("Cam S", "s", true)});
    WithFramework(APP_STATE_IDLE);
    struct Row
    {
        int32_t requested;
        uint32_t status;
        const char* line;
        int32_t selectedAfter;
    };
    const Row rows[] = {
        {0, 4, "Camera selection change request via GUI is invalid", 0},
        {2, 256, "Selected a disabled camera via GUI", 0},
        {5, 128, nullptr, 0},
        {1, 0, "Camera selection changed via GUI to Cam B", 1},
        {-1, 0, "Camera selection is removed via GUI", -1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.requested);
        auto record = std::make_unique<DevicesWithState>();
        record->deviceType = 3;
        ASSERT_EQ(OnGuiGetDevicesWithState(logic(), record.get()), 0u);
        record->selectedIndex = row.requested;
        LogCapture log;
        EXPECT_EQ(OnGuiSetDevicesWithState(logic(), record.get()), row.status);
        if (row.line)
        {
            EXPECT_EQ(log.Count(RUX_LOG_INFO, row.line), 1u);
        }
        auto after = std::make_unique<DevicesWithState>();
        after->deviceType = 3;
        OnGuiGetDevicesWithState(logic(), after.get());
        EXPECT_EQ(after->selectedIndex, row.selectedAfter);
    }
    // A count past the 30 entries does not let an index reach beyond them.
    auto beyond = std::make_unique<DevicesWithState>();
    beyond->deviceType = 3;
    beyond->count = 0xFFFFFFFFu;
    beyond->selectedIndex = 1000;
    EXPECT_EQ(OnGuiSetDevicesWithState(logic(), beyond.get()), 128u);
    auto wrong = std::make_unique<DevicesWithState>();
    wrong->deviceType = 1;
    EXPECT_EQ(OnGuiSetDevicesWithState(logic(), wrong.get()), APP_LOGIC_DEVICES_WRONG_TYPE);
}
}  // namespace

namespace
{
// Request threads read the camera list with its state and the local lists while the event thread
// refreshes them and selects devices.
TEST_F(AppLogicDevicesTest, RequestThreadsReadWhileTheEventThreadSelects)
{
    Build({Dev("Cam A", "a"), Dev("Cam S", "s", true), Dev("Cam B", "b")}, {Dev("Mic")},
          {Dev("Speakers")});
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader(
        [&]
        {
            auto record = std::make_unique<DevicesWithState>();
            while (!stop.load())
            {
                record->deviceType = DEVICE_TYPE_CAMERA;
                EXPECT_EQ(OnGuiGetDevicesWithState(logic(), record.get()), 0u);
                EXPECT_LE(record->count, 3u);
                EXPECT_TRUE(LogicIsLocalCameraSuspended(logic(), "Cam S"));
                reads.fetch_add(1);
            }
        });
    for (int i = 0; i < 40 || reads.load() < 5; ++i)
    {
        LogicRefreshLocalDeviceList(logic(), DEVICE_TYPE_CAMERA);
        LogicRefreshLocalDeviceList(logic(), DEVICE_TYPE_MICROPHONE);
        EXPECT_NE(LogicSelectDevice(logic(), DEVICE_TYPE_CAMERA), 30u);
        SetVideoCaptureDevice(logic(), i % 2);
    }
    stop = true;
    reader.join();
}
}  // namespace

namespace
{
// The framework object's creation selects the camera, and says when there is none.
TEST_F(AppLogicDevicesTest, FrameworkCreationSelectsTheCameraOrReportsNone)
{
    for (bool withCamera : {true, false})
    {
        SCOPED_TRACE(withCamera);
        std::vector<Scripted> cameras;
        if (withCamera)
            cameras.push_back(Cam("Cam A", {{"I420", 640, 480, 30}}));
        Build(cameras, {Dev("Mic")}, {Dev("Speakers")});
        AppFakeFrameworkSetUp();
        AppFakeMedia().Reset();
        ASSERT_TRUE(CreateRuxAppObj(logic()));
        EXPECT_EQ(logic()->cameraSelected.load(), withCamera);
        EXPECT_EQ(AppFakeMedia().camera != nullptr, withCamera);
        EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_OUT_EVENT_DEVICE_SELECT),
                  withCamera ? 0u : 1u);
        DestroyRuxAppObj(logic());
        AppFakeFrameworkTearDown();
    }
}
}  // namespace
