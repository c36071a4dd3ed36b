// The configuration requests over the device and framework stand-ins with the real selection
// manager and the real configuration store (config.xml in the test core's folder): the record a
// get fills, one table of set rows and their result bits, the proxy and manager effects, the
// web-proxy requests and the private configuration in-events.

#include "AppLogicConfiguration.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppFakeDevices.h"
#include "AppFakeFramework.h"
#include "AppFakePortal.h"
#include "AppLogicAppObj.h"
#include "AppLogicDispatch.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "AppWpad.h"
#include "DeviceSelectionManager.h"
#include "NabroClientCodes.h"
#include "RuxLogCapture.h"

namespace
{
using Configuration = NabroClientRequestConfiguration;

AppFakeScriptedDevice ConfigurationTestDevice(const std::string& name,
                                              const std::string& physical = "",
                                              bool suspended = false)
{
    AppFakeScriptedDevice device;
    device.name = name;
    device.id = name + "-id";
    device.physicalName = physical.empty() ? name : physical;
    device.suspended = suspended;
    return device;
}

// The echo and gain settings as the audio settings hold them (selection manager and store).
struct ConfigurationTestAudio
{
    bool echo, gain, storedEcho, storedGain;
    bool operator==(const ConfigurationTestAudio&) const = default;
};

ConfigurationTestAudio ConfigurationTestAudioNow(AppConfiguration* store)
{
    return {DeviceSelectionManagerEchoCancellationEnabled(), DeviceSelectionManagerAgcEnabled(),
            AppConfigurationIsEchoCancellationEnabled(store),
            AppConfigurationIsAudioAGCEnabled(store)};
}

class AppLogicConfigurationTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        AppWpadInitialize();
        Build({ConfigurationTestDevice("USB Camera"), ConfigurationTestDevice("USB Camera 2"),
               ConfigurationTestDevice("Desk Cam"), ConfigurationTestDevice("Cam S", "", true)},
              {ConfigurationTestDevice("Mic A", "Phys Mic A"), ConfigurationTestDevice("Mic B")},
              {ConfigurationTestDevice("Spk A", "Phys Spk A")});
    }
    void TearDown() override
    {
        Release();
        AppFakeDevices().Reset();
    }
    // The stand-in's transports live on the runtime the core initialised: they go first.
    void Release()
    {
        if (!core_)
            return;
        DestroyRuxAppObj(logic());
        AppFakeFrameworkTearDown();
        core_.reset();
    }
    void Build(const std::vector<AppFakeScriptedDevice>& cameras,
               const std::vector<AppFakeScriptedDevice>& microphones,
               const std::vector<AppFakeScriptedDevice>& speakers)
    {
        Release();
        AppFakeDevices().Reset();
        AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Camera, cameras);
        AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Microphone, microphones);
        AppFakeDevices().SetScriptedDevices(AppFakeDeviceType::Speaker, speakers);
        core_ = std::make_unique<AppLogicTestCore>(AppLogicTestCore::Options{});
        logic()->guiWindow = 0;
        logic()->videoRect = {0, 0, 640, 360};
        AppFakeFrameworkSetUp();
    }
    AppLogic* logic() { return core_->logic(); }
    AppConfiguration* store() { return core_->configuration(); }
    std::unique_ptr<Configuration> Get()
    {
        auto c = std::make_unique<Configuration>();
        EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_CONFIGURATION, c.get(), sizeof *c,
                                       logic()),
                  0u);
        return c;
    }
    uint32_t Set(Configuration* c)
    {
        return AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SET_CONFIGURATION, c, sizeof *c, logic());
    }
    void SetOsEcho(uint32_t microphone, uint8_t flag)
    {
        RuxMutexGuard guard(&logic()->localDeviceListMutex);
        logic()->localMicList.entries[microphone].osEchoCancellation = flag;
    }
    // Every later save of the store fails: config.xml becomes a directory (its replacement by
    // rename then fails); the protected block's writers fail when "protected.key" is one.
    void BreakStore(const char* file)
    {
        const std::string path = core_->directory() + "/" + file;
        unlink(path.c_str());
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        broken_.push_back(path);
    }

    std::unique_ptr<AppLogicTestCore> core_;
    std::vector<std::string> broken_;
};

TEST_F(AppLogicConfigurationTest, GetFillsTheRecordFromTheListsTheStoreAndTheSession)
{
    SetOsEcho(0, 1);
    ASSERT_TRUE(AppConfigurationSetWebProxyAddress(store(), "proxy.example"));
    ASSERT_TRUE(AppConfigurationSetWebProxyPort(store(), "3128"));
    ASSERT_TRUE(AppConfigurationSetWebProxyUsername(store(), "wpuser"));
    ASSERT_TRUE(AppConfigurationSetWebProxyPassword(store(), "wp-secret"));
    ASSERT_TRUE(AppConfigurationSetUserID(store(), "alice"));
    ASSERT_TRUE(AppConfigurationSetPassword(store(), "pw"));
    ASSERT_TRUE(AppConfigurationSetFeccEndpoint(store(), 1));
    ASSERT_TRUE(AppConfigurationSetFeccController(store(), 1));
    ASSERT_TRUE(AppConfigurationSetVideoPreferences(store(), 12));
    ASSERT_TRUE(AppConfigurationSetProxySettings(store(), 0x29));
    const std::string longProxy(80, 'p');
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(AppConfigurationAddNabroProxy(
            store(), i == 2 ? longProxy.c_str() : ("proxy" + std::to_string(i) + ":443").c_str()));

    auto wrong = std::make_unique<Configuration>();
    memset(wrong.get(), 0x5a, sizeof *wrong);
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_CONFIGURATION, wrong.get(),
                                   sizeof *wrong - 1, logic()),
              2u);
    EXPECT_EQ(wrong->numMicrophones, 0x5a5a5a5au);

    std::unique_ptr<Configuration> c = Get();
    EXPECT_EQ(c->numMicrophones, 2u);
    EXPECT_STREQ(c->microphones[0], "Mic A");
    EXPECT_STREQ(c->microphonePhysicalNames[0], "Phys Mic A");
    EXPECT_EQ(c->microphoneOsEchoCancellation[0], 1u);
    EXPECT_EQ(c->microphoneOsEchoCancellation[1], 0u);
    EXPECT_EQ(c->numSpeakers, 1u);
    EXPECT_STREQ(c->speakerPhysicalNames[0], "Phys Spk A");
    EXPECT_GE(c->currentMicrophone, 0);
    EXPECT_GE(c->currentSpeaker, 0);
    EXPECT_EQ(c->numCameras, 3u);  // the suspended camera is not in the manager's list
    EXPECT_STREQ(c->cameras[1], "USB Camera 2");
    EXPECT_EQ(c->feccEndpoint, 1u);
    EXPECT_EQ(c->feccController, 1u);
    EXPECT_EQ(c->numNabroProxies, 8u);
    EXPECT_EQ(std::string(c->nabroProxies[2]), longProxy.substr(0, 63));
    EXPECT_STREQ(c->nabroProxies[7], "proxy7:443");
    EXPECT_STREQ(c->userId, "alice");
    EXPECT_STREQ(c->password, "pw");
    EXPECT_STREQ(c->webProxyAddress, "proxy.example");
    EXPECT_STREQ(c->webProxyPort, "3128");
    EXPECT_STREQ(c->webProxyUsername, "wpuser");
    EXPECT_STREQ(c->webProxyPassword, "wp-secret");
    EXPECT_STREQ(c->osWebProxyAddress, "");
    EXPECT_STREQ(c->osWebProxyPort, "");
    EXPECT_STREQ(c->osWebProxyScriptUrl, "");
    EXPECT_EQ(c->proxySettings, 0x29u);
    EXPECT_EQ(c->alwaysUseNabroProxy, 1u);
    EXPECT_EQ(c->videoPreferences, 12u);
    EXPECT_EQ(c->reservedFlag, 0u);

    // A guest session's copy replaces the stored sign-in fields.
    {
        RuxMutexGuard guard(&logic()->sessionMutex);
        logic()->currentSignIn.guestLogin = 1;
        strcpy(logic()->currentSignIn.userName, "guest-user");
    }
    c = Get();
    EXPECT_STREQ(c->userId, "guest-user");
    {
        RuxMutexGuard guard(&logic()->sessionMutex);
        logic()->currentSignIn.guestLogin = 0;
    }
}

TEST_F(AppLogicConfigurationTest, WithoutASpeakerTheEchoFieldsAreTheStoredKeys)
{
    Build({ConfigurationTestDevice("Desk Cam")}, {ConfigurationTestDevice("Mic A")}, {});
    ASSERT_TRUE(AppConfigurationDisableEchoCancellation(store()));
    ASSERT_TRUE(AppConfigurationEnableAudioAGC(store()));
    LogCapture log("debug");
    std::unique_ptr<Configuration> c = Get();
    EXPECT_EQ(c->currentSpeaker, -1);
    EXPECT_EQ(c->echoCancellation, 0u);
    EXPECT_EQ(c->autoGainControl, 1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Get Config - Total = 0 and spk not selected"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Get Config - Mic Mic A at index 0"), 1u);
}

TEST_F(AppLogicConfigurationTest, UnchangedRecordAnswersZeroAndKeepsTheStoredFile)
{
    ASSERT_TRUE(AppConfigurationSetRingtoneDeviceName(store(), "Spk A"));
    std::unique_ptr<Configuration> c = Get();
    const std::string before = core_->ReadConfigXml();
    LogCapture log("info");
    EXPECT_EQ(Set(c.get()), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Received GUI request to change configuration"), 1u);
    EXPECT_EQ(core_->ReadConfigXml(), before);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Echo cancellation"), 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "AudioAGC"), 0u);
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SET_CONFIGURATION, c.get(), sizeof *c + 1,
                                   logic()),
              2u);
}

struct ConfigurationSetRow
{
    const char* what;
    std::function<void(Configuration&)> change;
    uint32_t mask;
    uint32_t level;    // of the line below
    const char* line;  // null: none checked
    std::function<void(AppLogicConfigurationTest&, const Configuration&)> after;
};

TEST_F(AppLogicConfigurationTest, SetRowsApplyTheirFieldAndAnswerTheirBits)
{
    ASSERT_TRUE(CreateRuxAppObj(logic()));
    LogicSetSelfViewLabelText(logic(), 0, "Me");
    ASSERT_TRUE(AppConfigurationSetFeccEndpoint(store(), 1));
    ASSERT_TRUE(AppConfigurationSetFeccController(store(), 0));
    ASSERT_TRUE(AppConfigurationSetShowConfParticipantName(store(), false));
    const ConfigurationSetRow rows[] = {
        {"microphone -1", [](Configuration& c) { c.currentMicrophone = -1; }, 0x8, 0, nullptr,
         nullptr},
        {"microphone past the list", [](Configuration& c) { c.currentMicrophone = 2; }, 0x8, 0,
         nullptr, nullptr},
        {"speaker -1", [](Configuration& c) { c.currentSpeaker = -1; }, 0x20, 0, nullptr, nullptr},
        {"speaker past the list", [](Configuration& c) { c.currentSpeaker = 1; }, 0x20, 0, nullptr,
         nullptr},
        {"camera past the list", [](Configuration& c) { c.currentCamera = 3; }, 0x80, 0, nullptr,
         nullptr},
        {"suspended camera",
         [](Configuration& c)
         {
             strcpy(c.cameras[2], "Cam S");
             c.currentCamera = 2;
         },
         0x100, RUX_LOG_WARNING, "Rejected request to select disabled camera from GUI", nullptr},
        {"no camera", [](Configuration& c) { c.currentCamera = -1; }, 0, RUX_LOG_INFO,
         "Camera selection changed via GUI to no selection",
         [](AppLogicConfigurationTest& t, const Configuration&)
         { EXPECT_EQ(t.Get()->currentCamera, -1); }},
        {"ambiguous name: by index", [](Configuration& c) { c.currentCamera = 1; }, 0, RUX_LOG_INFO,
         "Camera selection changed via GUI to USB Camera 2",
         [](AppLogicConfigurationTest& t, const Configuration&)
         { EXPECT_EQ(t.Get()->currentCamera, 1); }},
        {"unique name: by name", [](Configuration& c) { c.currentCamera = 2; }, 0, RUX_LOG_INFO,
         "Camera selection changed via GUI to Desk Cam",
         [](AppLogicConfigurationTest& t, const Configuration&)
         { EXPECT_EQ(t.Get()->currentCamera, 2); }},
        {"the selected name at another index",
         [](Configuration& c)
         {
             strcpy(c.cameras[0], "Desk Cam");
             strcpy(c.cameras[2], "Other");
             c.currentCamera = 0;
         },
         0, RUX_LOG_INFO, "Camera Desk Cam remain selected after change from GUI",
         [](AppLogicConfigurationTest& t, const Configuration&)
         { EXPECT_EQ(t.Get()->currentCamera, 2); }},
        {"fecc endpoint off", [](Configuration& c) { c.feccEndpoint = 0; }, 0, RUX_LOG_INFO,
         "Setting FECC Endpoint to 0",
         [](AppLogicConfigurationTest& t, const Configuration&)
         { EXPECT_EQ(AppConfigurationGetFeccEndpoint(t.store()), 0u); }},
        {"fecc controller on", [](Configuration& c) { c.feccController = 1; }, 0, RUX_LOG_INFO,
         "Setting FECC Controller to 1",
         [](AppLogicConfigurationTest& t, const Configuration&)
         { EXPECT_EQ(AppConfigurationGetFeccController(t.store()), 1u); }},
        {"echo off without OS echo: accepted", [](Configuration& c) { c.echoCancellation = 0; }, 0,
         RUX_LOG_INFO, "Echo cancellation disabled",
         [](AppLogicConfigurationTest& t, const Configuration& c)
         {
             const ConfigurationTestAudio want{false, c.autoGainControl != 0, false,
                                               c.autoGainControl != 0};
             EXPECT_EQ(ConfigurationTestAudioNow(t.store()), want);
         }},
        {"echo and gain on", [](Configuration& c) { c.echoCancellation = c.autoGainControl = 1; },
         0, RUX_LOG_INFO, "Echo cancellation enabled",
         [](AppLogicConfigurationTest& t, const Configuration&)
         {
             EXPECT_EQ(ConfigurationTestAudioNow(t.store()),
                       (ConfigurationTestAudio{true, true, true, true}));
         }},
        {"gain off", [](Configuration& c) { c.autoGainControl = 0; }, 0, RUX_LOG_INFO,
         "AudioAGC disabled",
         [](AppLogicConfigurationTest& t, const Configuration&)
         {
             EXPECT_EQ(ConfigurationTestAudioNow(t.store()),
                       (ConfigurationTestAudio{true, false, true, false}));
             EXPECT_EQ(t.Get()->autoGainControl, 0);
         }},
        {"names on", [](Configuration& c) { c.showParticipantName = 1; }, 0, RUX_LOG_INFO,
         "Conf Turning ON the participant display name",
         [](AppLogicConfigurationTest& t, const Configuration&)
         {
             EXPECT_TRUE(AppFakeFrameworkGetObjects().showNames);
             EXPECT_EQ(AppFakeFrameworkGetObjects().appliedLabel, "Me");
             EXPECT_TRUE(AppConfigurationIsShowConfParticipantNameEnabled(t.store()));
         }},
        {"names off", [](Configuration& c) { c.showParticipantName = 0; }, 0, RUX_LOG_INFO,
         "Conf Turning OFF the participant display name",
         [](AppLogicConfigurationTest&, const Configuration&)
         { EXPECT_FALSE(AppFakeFrameworkGetObjects().showNames); }},
        {"loopback 3", [](Configuration& c) { c.selfViewLoopbackPolicy = 3; }, 0x200000, 0, nullptr,
         nullptr},
        {"loopback 2", [](Configuration& c) { c.selfViewLoopbackPolicy = 2; }, 0, 0, nullptr,
         [](AppLogicConfigurationTest& t, const Configuration&)
         { EXPECT_EQ(AppConfigurationGetSelfViewLoopbackPolicy(t.store()), 2u); }},
        {"video preference 5", [](Configuration& c) { c.videoPreferences = 5; }, 0x100000,
         RUX_LOG_WARNING, "Attempt to set invalid (5) video preference mode is ignored",
         [](AppLogicConfigurationTest& t, const Configuration&)
         { EXPECT_NE(AppConfigurationGetVideoPreferences(t.store()), 5u); }},
        {"video preference 12", [](Configuration& c) { c.videoPreferences = 12; }, 0, 0, nullptr,
         [](AppLogicConfigurationTest& t, const Configuration&)
         { EXPECT_EQ(AppConfigurationGetVideoPreferences(t.store()), 12u); }},
        {"letter box", [](Configuration& c) { c.letterBoxScaling = !c.letterBoxScaling; }, 0, 0,
         nullptr,
         [](AppLogicConfigurationTest& t, const Configuration& c) {
             EXPECT_EQ(AppConfigurationIsLetterBoxScalingAllowed(t.store()),
                       c.letterBoxScaling != 0);
         }},
        {"flags stored",
         [](Configuration& c)
         {
             c.muteMicrophoneOnJoin = 1;
             c.hideCameraOnJoin = 1;
             c.eulaAgreed = 1;
             c.autoStart = 1;
             c.fullScreenVideo = 1;
         },
         0, 0, nullptr,
         [](AppLogicConfigurationTest& t, const Configuration&)
         {
             EXPECT_TRUE(AppConfigurationIsMuteMicrophoneOnJoinEnabled(t.store()));
             EXPECT_TRUE(AppConfigurationIsHideCameraOnJoinEnabled(t.store()));
             EXPECT_TRUE(AppConfigurationIsEulaAgreedEnabled(t.store()));
             EXPECT_TRUE(AppConfigurationIsAutoStartEnabled(t.store()));
             EXPECT_TRUE(AppConfigurationIsFullScreenVideoEnabled(t.store()));
         }},
    };
    for (const ConfigurationSetRow& row : rows)
    {
        SCOPED_TRACE(row.what);
        std::unique_ptr<Configuration> c = Get();
        row.change(*c);
        LogCapture log("debug");
        EXPECT_EQ(Set(c.get()), row.mask);
        if (row.line)
        {
            EXPECT_EQ(log.Count(row.level, row.line), 1u);
        }
        if (row.after)
            row.after(*this, *c);
    }
}

TEST_F(AppLogicConfigurationTest, OsEchoCancellationRefusesTurningEchoOrGainOff)
{
    std::unique_ptr<Configuration> c = Get();
    SetOsEcho(static_cast<uint32_t>(c->currentMicrophone), 1);
    c->echoCancellation = 1;
    c->autoGainControl = 1;
    ASSERT_EQ(Set(c.get()), 0u);
    c = Get();
    ASSERT_EQ(c->microphoneOsEchoCancellation[c->currentMicrophone], 1u);
    const ConfigurationTestAudio before = ConfigurationTestAudioNow(store());
    EXPECT_EQ(before, (ConfigurationTestAudio{true, true, true, true}));
    LogCapture log("info");
    c->echoCancellation = 0;
    c->autoGainControl = 0;
    EXPECT_EQ(Set(c.get()), 0x1000000u | 0x2000000u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Invalid AEC value for the selected microphone (0)"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Invalid AGC value for the selected microphone (0)"), 1u);
    EXPECT_EQ(ConfigurationTestAudioNow(store()), before);
}

TEST_F(AppLogicConfigurationTest, EveryFailedStoreSetsItsBit)
{
    std::unique_ptr<Configuration> c = Get();
    BreakStore("config.xml");
    strcpy(c->userId, "bob");
    strcpy(c->serverAddress, "manager.example");
    strcpy(c->serverPort, "17992");
    c->mediaLowPort = c->mediaLowPort + 2;
    c->mediaHighPort = c->mediaHighPort + 2;
    c->logging = !c->logging;
    c->autoAnswer = !c->autoAnswer;
    c->entryTone = !c->entryTone;
    c->logWindow = !c->logWindow;  // in memory only: never fails
    EXPECT_EQ(Set(c.get()), 0x200u | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x10000 | 0x80000);

    c = Get();
    BreakStore("protected.key");
    strcpy(c->password, "new-password");
    EXPECT_EQ(Set(c.get()) & 0x400u, 0x400u);
}

TEST_F(AppLogicConfigurationTest, ProxyBitsAndNetworkFieldsDecideTheCacheAndTheManager)
{
    const auto primeCache = []
    {
        AppWpadWebProxy answer{};
        answer.accessMethod = 1;
        strcpy(answer.address, "cached-proxy");
        AppWpadAddWebProxyToCache("portal.example", &answer);
        AppFakePortal().recorder.Reset();
    };
    const auto cacheCleared = []
    {
        AppWpadWebProxy answer{};
        const bool cleared = !AppWpadFindWebProxyInCache("portal.example", &answer);
        const size_t marks =
            AppFakePortal().recorder.Count("NabroClientSoapInterfaceClearUsingWebProxy");
        EXPECT_EQ(marks, cleared ? 1u : 0u);
        return cleared;
    };
    const char* restart = "NabroManager connection path reset";
    ASSERT_TRUE(AppConfigurationSetProxySettings(store(), 0x8));
    const struct
    {
        const char* what;
        std::function<void(Configuration&)> change;
        bool clears, restarts;
        const char* webProxyLine;  // DEBUG in "AppWebProxy"; null: none checked
    } rows[] = {
        {"address while not manual",
         [](Configuration& c) { strcpy(c.webProxyAddress, "10.0.0.1"); }, false, false,
         "Web proxy address changed to 10.0.0.1"},
        {"follow the OS", [](Configuration& c) { c.proxySettings ^= 0x10; }, true, true, nullptr},
        {"manual", [](Configuration& c) { c.proxySettings ^= 0x20; }, true, true, nullptr},
        {"always the media proxy", [](Configuration& c) { c.proxySettings ^= 0x1; }, false, true,
         nullptr},
        {"user name", [](Configuration& c) { strcpy(c.webProxyUsername, "newuser"); }, true, true,
         "Web Proxy UN set to newuser"},
        {"password", [](Configuration& c) { strcpy(c.webProxyPassword, "hunter2"); }, true, true,
         "Web Proxy PWD set"},
        {"portal", [](Configuration& c) { strcpy(c.portalAddress, "https://portal.example/"); },
         false, true, nullptr},
        {"certificate exception",
         [](Configuration& c) { strcpy(c.accountWithoutCertificate, "x/services/;alice"); }, false,
         true, nullptr},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        std::unique_ptr<Configuration> c = Get();
        row.change(*c);
        primeCache();
        LogCapture log("debug");
        LogCapture proxyLog("debug@AppWebProxy");
        EXPECT_EQ(Set(c.get()), 0u);
        EXPECT_EQ(cacheCleared(), row.clears);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, restart), row.restarts ? 1u : 0u);
        if (row.webProxyLine)
        {
            EXPECT_EQ(proxyLog.Count(RUX_LOG_DEBUG, row.webProxyLine), 1u);
        }
        EXPECT_EQ(proxyLog.CountContaining(RUX_LOG_DEBUG, "hunter2"), 0u);
    }

    // Bits 0x2, 0x4, 0x40, 0x80 and 0x100 are cleared in the caller's record and never stored.
    std::unique_ptr<Configuration> c = Get();
    c->proxySettings = 0x1ff;
    EXPECT_EQ(Set(c.get()), 0u);
    EXPECT_EQ(c->proxySettings, 0x1ffu & ~0x1c6u);
    EXPECT_EQ(AppConfigurationGetProxySettings(store()), 0x1ffu & ~0x1c6u);

    // During a call a changed portal only makes the next manager connection start from its first
    // path.
    logic()->callState = APP_STATE_JOINED;
    logic()->emcpPathChosen = true;
    logic()->emcpPathState = 3;
    c = Get();
    strcpy(c->portalAddress, "https://other.example/");
    LogCapture log("info");
    EXPECT_EQ(Set(c.get()), 0u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, restart), 0u);
    EXPECT_FALSE(logic()->emcpPathChosen);
    EXPECT_EQ(logic()->emcpPathState, 0u);
}

TEST_F(AppLogicConfigurationTest, WebProxyRequests)
{
    uint8_t valid = 7;
    {
        LogCapture log("error");
        EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_WEB_PROXY_SETTING_VALID, &valid, 4,
                                       logic()),
                  2u);
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "GetWebProxySettings:Parameter size is invalid!"), 1u);
    }
    EXPECT_EQ(valid, 7u);
    EXPECT_EQ(
        AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_WEB_PROXY_SETTING_VALID, &valid, 1, logic()),
        0u);
    EXPECT_EQ(valid, 0u);
    ASSERT_TRUE(AppConfigurationSetProxySettings(store(), 0x8 | 0x20 | 0x200));
    ASSERT_TRUE(AppConfigurationSetWebProxyUsername(store(), "u"));
    ASSERT_TRUE(AppConfigurationSetWebProxyPassword(store(), "p"));
    EXPECT_EQ(
        AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_WEB_PROXY_SETTING_VALID, &valid, 1, logic()),
        0u);
    EXPECT_EQ(valid, 1u);
    uint32_t skipped = 9;
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_IS_WEBPROXY_SKIPPED, &skipped,
                                   sizeof skipped, logic()),
              0u);

    // Not remembered: temporary credentials of the web-proxy client only.
    AppLogicWebProxyCredentials credentials{};
    strcpy(credentials.userName, "temp-user");
    strcpy(credentials.password, "temp-secret");
    LogCapture log("debug");
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD,
                                   &credentials, sizeof credentials, logic()),
              0u);
    AppWpadWebProxy answer{};
    ASSERT_TRUE(AppWpadGetWebProxyUsernamePassword(&answer));
    EXPECT_STREQ(answer.userName, "temp-user");
    EXPECT_STREQ(answer.password, "temp-secret");
    EXPECT_STREQ(AppConfigurationGetWebProxyUsername(store()), "u");
    // Remembered: stored, and the temporary credentials are cleared.
    credentials.remember = 1;
    strcpy(credentials.userName, "kept-user");
    strcpy(credentials.password, "kept-secret");
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD,
                                   &credentials, sizeof credentials, logic()),
              0u);
    EXPECT_STREQ(AppConfigurationGetWebProxyUsername(store()), "kept-user");
    EXPECT_STREQ(AppConfigurationGetWebProxyPassword(store()), "kept-secret");
    answer = {};
    if (AppWpadGetWebProxyUsernamePassword(&answer))
    {
        EXPECT_STREQ(answer.userName, "");
        EXPECT_STREQ(answer.password, "");
    }
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Web Proxy UN set to kept-user"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Web Proxy PWD set"), 2u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "secret"), 0u);
    // Any size answers 0.
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_SET_WEBPROXY_USERNAME_PASSWORD,
                                   &credentials, 3, logic()),
              0u);
}

TEST_F(AppLogicConfigurationTest, PrivateInEventsAnswerThroughTheOutEventAndApplySilently)
{
    ASSERT_TRUE(core_->StartEvents());
    auto in = std::make_unique<NabroClientPrivateConfiguration>();
    in->head = 0x1122334455667788ull;
    core_->PostGuiEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_GET_CONFIGURATION, in.get(), sizeof *in);
    ASSERT_TRUE(core_->recorder().WaitFor(NABRO_CLIENT_PRIVATE_OUT_EVENT_CONFIGURATION));
    std::vector<AppLogicRecordedEvent> events = core_->recorder().Events();
    auto out = std::make_unique<NabroClientPrivateConfiguration>();
    for (const AppLogicRecordedEvent& e : events)
        if (e.number == NABRO_CLIENT_PRIVATE_OUT_EVENT_CONFIGURATION)
        {
            ASSERT_EQ(e.payload.size(), sizeof *out);
            memcpy(out.get(), e.payload.data(), sizeof *out);
        }
    EXPECT_EQ(out->head, 0x1122334455667788ull);
    EXPECT_EQ(out->configuration.numMicrophones, 2u);

    out->configuration.videoPreferences = 11;
    const size_t sent = core_->recorder().Events().size();
    core_->PostGuiEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_SET_CONFIGURATION, out.get(), sizeof *out);
    // A GET behind the SET tells when the SET has run.
    core_->PostGuiEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_GET_CONFIGURATION, in.get(), sizeof *in);
    ASSERT_TRUE(core_->recorder().WaitFor(NABRO_CLIENT_PRIVATE_OUT_EVENT_CONFIGURATION, 2));
    EXPECT_EQ(AppConfigurationGetVideoPreferences(store()), 11u);
    EXPECT_EQ(core_->recorder().Events().size(), sent + 1);
    core_->StopEvents();

    // Not started: nothing.
    AppLogicOnPrivateGetConfiguration(logic(), in.get(), sizeof *in);
    EXPECT_EQ(core_->recorder().Count(NABRO_CLIENT_PRIVATE_OUT_EVENT_CONFIGURATION), 2u);
}
}  // namespace

namespace
{
TEST_F(AppLogicConfigurationTest, AtMostThirtyDevicesOfAKind)
{
    std::vector<AppFakeScriptedDevice> microphones;
    for (int i = 0; i < 35; ++i)
        microphones.push_back(ConfigurationTestDevice("Mic " + std::to_string(i)));
    Build({ConfigurationTestDevice("Desk Cam")}, microphones, {ConfigurationTestDevice("Spk A")});
    std::unique_ptr<Configuration> c = Get();
    EXPECT_EQ(c->numMicrophones, 30u);
    EXPECT_STREQ(c->microphones[29], "Mic 29");
    // The selection manager keeps at most 30 of a kind itself, so the record's own cut (and its
    // WARNING) is never reached through the lists the core hands it.
    EXPECT_EQ(DeviceSelectionManagerGetNumDevices(DEVICE_TYPE_MICROPHONE), 30u);
}
}  // namespace
