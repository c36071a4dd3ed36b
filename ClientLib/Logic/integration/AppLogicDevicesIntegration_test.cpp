// The client core's devices against the real device layer: microphones and speakers from a
// PulseAudio daemon of each test's own (null sources and sinks), cameras from the fake V4L2
// device layer, the real capturer under the tests' X server, and a call with the conference
// stand-in, which decodes the core's video (frame count and mean luma) on its own decoder.

#include <gtest/gtest.h>
#include <string.h>
#include <sys/time.h>

#ifdef APP_LOGIC_NO_TEST_CONFERENCE
TEST(AppLogicDevicesCallTest, NeedsTheConferenceStandIn)
{
    FAIL() << "libopenh264-dev builds the conference stand-in";
}
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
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
#include "AppLogicDevices.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicMuteState.h"
#include "AppLogicTestCore.h"
#include "AppNcapClient.h"
#include "AppNcsoapClient.h"
#include "AppWpad.h"
#include "NabroClientCodes.h"
#include "NabroClientPortalRecords.h"
#include "RuxAppFramework.h"
#include "RuxCsConfClient.h"
#include "RuxCsEmcp.h"
#include "RuxCsEmcpScriptedManager.h"
#include "RuxCsNabroProxy.h"
#include "RuxCsTls.h"
#include "RuxCsWebProxy.h"
#include "RuxFakeV4l2.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"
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
        std::vector<std::string> out;
        RuxMutexGuard guard(&logic()->localDeviceListMutex);
        if (type == DEVICE_TYPE_MICROPHONE)
            for (uint32_t i = 0; i < logic()->localMicList.count; ++i)
                out.push_back(logic()->localMicList.entries[i].name);
        else if (type == DEVICE_TYPE_SPEAKER)
            for (uint32_t i = 0; i < logic()->localSpeakerList.count; ++i)
                out.push_back(logic()->localSpeakerList.entries[i].name);
        else
            for (uint32_t i = 0; i < logic()->localCameraList.count; ++i)
                out.push_back(logic()->localCameraList.entries[i].name);
        return out;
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

#ifndef APP_LOGIC_NO_TEST_CONFERENCE
// ---- The camera in a call ----

std::string DevicesManagerHead(const std::string& messageId)
{
    return std::string(
               "<RuxCsEmcpParser:EmcpMessage "
               "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/"
               "RuxCsEmcpParser.xsd\"><Version>") +
           RuxCsEmcpGetVersionCStr() + "</Version><SenderId>nm-1</SenderId><MessageId>" +
           messageId + "</MessageId>";
}
std::string DevicesManagerAck(const std::string& content)
{
    return DevicesManagerHead("{MessageId}") + "<Acknowledgement>" + content +
           "</Acknowledgement></RuxCsEmcpParser:EmcpMessage>";
}
std::string DevicesBase64(const std::string& in)
{
    static const char* const kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3)
    {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[(v >> shift) & 63];
    }
    if (i + 1 == in.size())
    {
        const uint32_t v = uint8_t(in[i]) << 16;
        out += std::string{kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
    }
    else if (i + 2 == in.size())
    {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += std::string{kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63],
                           kAlphabet[(v >> 6) & 63], '='};
    }
    return out;
}

class AppLogicDevicesCallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(getenv("DISPLAY"), nullptr);
        fake_.AddNode(kDevicesCameraPath, DevicesCameraNode());
        pulse_ = std::make_unique<RuxTestPulseServer>(
            std::vector<std::string>{"module-null-sink sink_name=callspeaker",
                                     "module-null-source source_name=callmicrophone"});
        ASSERT_TRUE(pulse_->Start());
        // What the client library initialises before it builds the core.
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        ASSERT_TRUE(RuxCsNabroProxyInitialize());
        ASSERT_TRUE(RuxCsWebProxyInitialize());
        ASSERT_TRUE(RuxCsTlsInitialize());
        ASSERT_TRUE(SrtpPlugInInitialize());
        ASSERT_TRUE(AppEmcpClientInitialize());
        ASSERT_TRUE(AppNcapClientInitialize());
        ASSERT_TRUE(AppWpadInitialize());
        ASSERT_TRUE(AppNcsoapClientInitialize());
        ASSERT_TRUE(RuxCsConfClientInitialize());
        initialized_ = true;
        RuxVideoCapturerSetPollTimeoutForTest(50);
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
        manager_.reset();
        conference_.reset();
        if (initialized_)
        {
            RuxCsConfClientUninitialize();
            AppNcsoapClientUninitialize();
            AppWpadUninitialize();
            AppNcapClientUninitialize();
            AppEmcpClientUninitialize();
            SrtpPlugInUninitialize();
            RuxCsTlsUninitialize();
            RuxCsWebProxyUninitialize();
            RuxCsNabroProxyUninitialize();
            RuxAppFrameworkUninitialize();
        }
        RuxVideoCapturerSetPollTimeoutForTest(0);
        pulse_.reset();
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
    // Pictures arrive again, the router asking for the camera anew: the count grows within 3 s
    // (scaled for a slow build).
    bool VideoFlows()
    {
        const uint64_t before = Frames();
        EXPECT_EQ(ShowCamera(), "ok 1");
        return RuxTestWaitFor([&] { return Frames() >= before + 10; },
                              3000 * kDevicesSlowBuildScale);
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
        core_->PostGuiEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, &svcs, sizeof svcs);
        ASSERT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE, 1, 20000))
            << ::testing::PrintToString(conference_->Events());
    }
    void Leave()
    {
        core_->PostGuiEvent(NABRO_CLIENT_IN_EVENT_LEAVE);
        EXPECT_TRUE(rec().WaitFor(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, 1, 20000));
        EXPECT_TRUE(RuxTestWaitFor([&] { return logic()->callState.load() == APP_STATE_IDLE; }));
    }
    // A manager that acknowledges the endpoint's notifications, and the core registered with it.
    void SignInToManager()
    {
        manager_ = std::make_unique<RuxCsEmcpScriptedManager>();
        ASSERT_TRUE(manager_->Ready());
        for (const char* name : {"ConnCheck", "Heartbeat", "EndpointChanged", "AppEvent", "Exit"})
            ASSERT_TRUE(manager_->Answer(name, DevicesManagerAck(std::string("<") + name + "/>")));
        ASSERT_TRUE(manager_->Answer(
            "Join", DevicesManagerAck("<Join><Version>NM-5.1</Version><SessionId>S1</SessionId>"
                                      "<ParticipantId>P-77</ParticipantId></Join>")));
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
        ASSERT_TRUE(manager_->WaitForConnections(1));
    }
    // The manager's NCAP MediaControl for the local video, inside an EMCP AppMsg.
    bool ManagerMediaControl(const char* command)
    {
        const std::string ncap =
            "<m:Root xmlns:m=\"http://manager.example.net/ncap\"><Request><RequestID>" +
            std::to_string(nextNcap_++) + "</RequestID><MediaControl><Command>" + command +
            "</Command><MediaChannel><MediaType>Video</MediaType><MediaSource>Local"
            "</MediaSource></MediaChannel></MediaControl></Request></m:Root>";
        const std::string document = DevicesManagerHead(std::to_string(nextCommand_++)) +
                                     "<Command><AppMsg><AppMsg>" + DevicesBase64(ncap) +
                                     "</AppMsg></AppMsg></Command></RuxCsEmcpParser:EmcpMessage>";
        return manager_->Send(manager_->Connections() - 1, document);
    }

    RuxFakeV4l2 fake_;  // before the device layer is initialised
    std::unique_ptr<RuxTestPulseServer> pulse_;
    bool initialized_ = false;
    std::unique_ptr<AppLogicTestConference> conference_;
    std::unique_ptr<RuxCsEmcpScriptedManager> manager_;
    std::unique_ptr<AppLogicTestCore> core_;
    std::atomic<bool> feeding_{false};
    std::thread feeder_;
    uint32_t nextCommand_ = 900;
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
    ASSERT_TRUE(RuxTestWaitFor([&] { return Frames() >= 20; }, 5000 * kDevicesSlowBuildScale))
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
#endif
}  // namespace
