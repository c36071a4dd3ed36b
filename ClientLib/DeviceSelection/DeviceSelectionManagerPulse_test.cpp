// The device selection manager over the real microphone and speaker managers and a PulseAudio
// daemon of the test's own (two null sinks, two pipe sources, descriptions chosen here; pactl
// moves the defaults): the change policy's first and later automatic choices, the OS default
// method, the override method, and the virtual "Same as system" entry standing for its physical
// device. Records are built from the managers as the client core builds them.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DeviceSelectionManagerTesting.h"
#include "RuxAudioCapturerManager.h"
#include "RuxAudioPlaybackManager.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"

using namespace devsel;

namespace
{
// Devices without a card are named "Unknown device (<form factor>)"; the form factors chosen here
// hold a model of the preferred audio list, or not.
constexpr const char* kHeadsetModel = "Logitech H820e";
constexpr const char* kHeadset = "Unknown device (Logitech H820e)";
constexpr const char* kMicBeta = "Unknown device (MicBeta)";
constexpr const char* kSpkBeta = "Unknown device (SpeakerBeta)";

size_t Logged(const LogCapture& log, const std::string& text)
{
    size_t n = 0;
    for (uint32_t level = RUX_LOG_ERROR; level <= RUX_LOG_DEBUG; ++level)
        n += log.Count(level, text);
    return n;
}

bool IgnoreMicrophone(RuxAudioCapturerManager*, int32_t, RuxAudioCapturer*, void*)
{
    return true;
}
bool IgnoreSpeaker(RuxAudioPlaybackManager*, int32_t, RuxAudioPlaybackDevice*, void*)
{
    return true;
}

class ManagerPulse : public ManagerFixture
{
protected:
    static void SetUpTestSuite()
    {
        const std::string headset = std::string("'device.form_factor=\"") + kHeadsetModel + "\"'";
        server_ = std::make_unique<RuxTestPulseServer>(std::vector<std::string>{
            "module-null-sink sink_name=spkA sink_properties=" + headset,
            "module-null-sink sink_name=spkB sink_properties=device.form_factor=SpeakerBeta",
            "module-pipe-source source_name=micA file=%T/micA rate=32000 channels=1 "
            "source_properties=" +
                headset,
            "module-pipe-source source_name=micB file=%T/micB rate=32000 channels=1 "
            "source_properties=device.form_factor=MicBeta"});
        ASSERT_TRUE(server_->Start());
        ASSERT_TRUE(RuxAudioCapturerManagerInitialize());
        ASSERT_TRUE(RuxAudioPlaybackManagerInitialize());
    }
    static void TearDownTestSuite()
    {
        RuxAudioPlaybackManagerUninitialize();
        RuxAudioCapturerManagerUninitialize();
        server_.reset();
    }
    void SetUp() override
    {
        ManagerFixture::SetUp();
        RuxAudioCapturerManagerConstruct(&microphones_, RuxAllocatorGetDefault());
        RuxAudioPlaybackManagerConstruct(&speakers_, RuxAllocatorGetDefault());
        ASSERT_TRUE(RuxAudioCapturerManagerStart(&microphones_, IgnoreMicrophone, nullptr));
        ASSERT_TRUE(RuxAudioPlaybackManagerStart(&speakers_, IgnoreSpeaker, nullptr));
        ASSERT_TRUE(RuxTestWaitFor([&] { return MicCount() >= 3 && SpkCount() >= 3; }, 10000));
        SetDefaults("micA", "spkA");
    }
    void TearDown() override
    {
        DeviceSelectionManagerUninitialize(RuxAllocatorGetDefault());
        RuxAudioPlaybackManagerStop(&speakers_);
        RuxAudioCapturerManagerStop(&microphones_);
        RuxAudioPlaybackManagerDestruct(&speakers_);
        RuxAudioCapturerManagerDestruct(&microphones_);
        ManagerFixture::TearDown();
    }
    size_t MicCount() { return RuxAudioCapturerManagerGetNumDevices(&microphones_); }
    size_t SpkCount() { return RuxAudioPlaybackManagerGetNumDevices(&speakers_); }
    std::string DefaultMicId()
    {
        RuxAudioCapturer* d = RuxAudioCapturerManagerGetOsDefaultDevice(&microphones_);
        return d != nullptr ? RuxAudioCapturerGetId(d) : "";
    }
    std::string DefaultSpkId()
    {
        RuxAudioPlaybackDevice* d = RuxAudioPlaybackManagerGetOsDefaultDevice(&speakers_);
        return d != nullptr ? RuxAudioPlaybackDeviceGetId(d) : "";
    }
    void SetDefaults(const std::string& source, const std::string& sink)
    {
        ASSERT_EQ(server_->Pactl("set-default-source " + source), 0);
        ASSERT_EQ(server_->Pactl("set-default-sink " + sink), 0);
        ASSERT_TRUE(RuxTestWaitFor(
            [&] { return DefaultMicId() == source && DefaultSpkId() == sink; }, 10000));
    }
    // As the client core's GetDevicesFromManager builds it.
    DeviceListRecord MicRecord()
    {
        std::vector<std::string> devices;
        for (size_t i = 0; i < MicCount() && i < DEVICE_LIST_MAX_ENTRIES; ++i)
        {
            RuxAudioCapturer* d = RuxAudioCapturerManagerGetDevice(&microphones_, i);
            devices.push_back(std::string(RuxAudioCapturerGetName(d)) + "|" +
                              RuxAudioCapturerGetId(d));
        }
        return Selection(MakeRecord(kMicrophone, devices));
    }
    DeviceListRecord SpkRecord()
    {
        std::vector<std::string> devices;
        for (size_t i = 0; i < SpkCount() && i < DEVICE_LIST_MAX_ENTRIES; ++i)
        {
            RuxAudioPlaybackDevice* d = RuxAudioPlaybackManagerGetDevice(&speakers_, i);
            devices.push_back(std::string(RuxAudioPlaybackDeviceGetName(d)) + "|" +
                              RuxAudioPlaybackDeviceGetId(d));
        }
        return Selection(MakeRecord(kSpeaker, devices));
    }
    static DeviceListRecord Selection(DeviceListRecord record)
    {
        const int32_t index = DeviceSelectionManagerGetSelectedDeviceIndex(record.deviceType);
        record.selectedIndex = index < 0 ? kNone : static_cast<uint32_t>(index);
        return record;
    }
    bool AdoptRecord(const DeviceListRecord& record, Flags flags)
    {
        void* manager = record.deviceType == kMicrophone ? static_cast<void*>(&microphones_)
                                                         : static_cast<void*>(&speakers_);
        return DeviceSelectionManagerSetNewDeviceList(
            RuxAllocatorGetDefault(), &record, flags.useListSelection, flags.initializing,
            flags.retainPrevious, flags.keepSelection, flags.forceReselect, manager);
    }
    void AdoptBoth(Flags flags = {})
    {
        ASSERT_TRUE(DeviceSelectionManagerUpdateSDKDeviceManagerPtr(RuxAllocatorGetDefault(),
                                                                    kMicrophone, &microphones_));
        ASSERT_TRUE(DeviceSelectionManagerUpdateSDKDeviceManagerPtr(RuxAllocatorGetDefault(),
                                                                    kSpeaker, &speakers_));
        ASSERT_TRUE(AdoptRecord(SpkRecord(), flags));
        ASSERT_TRUE(AdoptRecord(MicRecord(), flags));
    }
    uint32_t MicIndex(const char* name)
    {
        return DeviceSelectionManagerGetDeviceIndexByName(kMicrophone, name);
    }

    static std::unique_ptr<RuxTestPulseServer> server_;
    RuxAudioCapturerManager microphones_;
    RuxAudioPlaybackManager speakers_;
};
std::unique_ptr<RuxTestPulseServer> ManagerPulse::server_;

TEST_F(ManagerPulse, DesktopPolicyAsksTheOsDefaultFirstThenPrefers)
{
    SetDefaults("micB", "spkB");
    NabroClientSetDeviceListChangePolicy(0, 1);
    Init();
    // The pair's first automatic choice: the OS defaults, though the headset is preferred.
    LogCapture log("debug@App");
    AdoptBoth();
    EXPECT_EQ(SelectedName(kMicrophone), kMicBeta);
    EXPECT_EQ(SelectedName(kSpeaker), kSpkBeta);
    EXPECT_EQ(Logged(log, std::string("Selecting default system microphone = ") + kMicBeta +
                              " & default speaker = " + kSpkBeta),
              1u);
    // Later choices take the preferred devices first.
    ASSERT_TRUE(AdoptRecord(MicRecord(), {false, false, false, false, true}));
    EXPECT_EQ(SelectedName(kMicrophone), kHeadset);
    EXPECT_EQ(SelectedName(kSpeaker), kHeadset);
}

TEST_F(ManagerPulse, WithoutHostPolicyThePreferredComeFirst)
{
    SetDefaults("micB", "spkB");
    Init();
    AdoptBoth();
    EXPECT_EQ(SelectedName(kMicrophone), kHeadset);
    EXPECT_EQ(SelectedName(kSpeaker), kHeadset);
}

TEST_F(ManagerPulse, OsDefaultMethodFollowsTheSystem)
{
    SetMethod(2);
    Init();
    // The user's OS-default-mode device first.
    ASSERT_TRUE(AppConfigurationSetSelectedMicOsDefaultMode(
        &store_, (std::string(kMicBeta) + ":DevId=micB").c_str()));
    AdoptBoth();
    EXPECT_EQ(SelectedName(kMicrophone), kMicBeta);
    EXPECT_EQ(StoredSelected(kMicrophone), std::string(kMicBeta) + ":DevId=micB");
    // Without it, the OS default.
    ASSERT_TRUE(AppConfigurationSetSelectedMicOsDefaultMode(&store_, ""));
    ASSERT_TRUE(AdoptRecord(MicRecord(), {false, false, false, false, true}));
    EXPECT_EQ(SelectedName(kMicrophone), kHeadset);
    EXPECT_EQ(SelectedName(kSpeaker), kHeadset);
    // The user's choice is overridden by the OS default.
    EXPECT_FALSE(DeviceSelectionManagerSetSelectedDevice(kMicrophone, MicIndex(kMicBeta), false));
    EXPECT_EQ(SelectedName(kMicrophone), kHeadset);
    // Without the default in the list, the first microphone.
    {
        const DeviceListRecord record = MakeRecord(kMicrophone, {"Other|x", "Another|y"});
        ASSERT_TRUE(AdoptRecord(record, {}));
        EXPECT_EQ(SelectedName(kMicrophone), "Other");
        // While initialising the first microphone is not taken.
        const DeviceListRecord again = MakeRecord(kMicrophone, {"Third|z", "Another|y"});
        ASSERT_TRUE(AdoptRecord(again, Flags{false, true, false, false, false}));
        EXPECT_EQ(DeviceSelectionManagerGetSelectedDeviceIndex(kMicrophone), 30);
    }
    // A new source while the default moved: the rebuilt record selects the new default.
    ASSERT_TRUE(AdoptRecord(MicRecord(), {}));
    ASSERT_EQ(SelectedName(kMicrophone), kHeadset);
    SetDefaults("micB", "spkA");
    const size_t before = MicCount();
    std::string module;
    ASSERT_EQ(server_->Pactl(
                  "load-module module-pipe-source source_name=micC file=" + server_->Directory() +
                      "/micC rate=32000 channels=1 "
                      "source_properties=device.form_factor=MicGamma",
                  &module),
              0);
    ASSERT_TRUE(RuxTestWaitFor([&] { return MicCount() > before; }, 10000));
    ASSERT_TRUE(AdoptRecord(MicRecord(), {false, false, true, false, false}));
    EXPECT_EQ(SelectedName(kMicrophone), kMicBeta);
    ASSERT_EQ(server_->Pactl("unload-module " + std::to_string(std::stoi(module))), 0);
}

TEST_F(ManagerPulse, OverrideMethodKeepsTheUsersOwnDevice)
{
    SetMethod(3);
    Init();
    AdoptBoth();
    EXPECT_EQ(SelectedName(kMicrophone), kHeadset);
    // The OS default itself is stored as the empty text, another device as its text.
    ASSERT_TRUE(AppConfigurationSetSelectedMicOsDefaultMode(&store_, "stale:DevId=stale"));
    EXPECT_FALSE(DeviceSelectionManagerSetSelectedDevice(kMicrophone, MicIndex(kHeadset), false));
    EXPECT_EQ(std::string(AppConfigurationGetSelectedMicOsDefaultMode(&store_)), "");
    EXPECT_FALSE(DeviceSelectionManagerSetSelectedDevice(kMicrophone, MicIndex(kMicBeta), false));
    EXPECT_EQ(std::string(AppConfigurationGetSelectedMicOsDefaultMode(&store_)),
              std::string(kMicBeta) + ":DevId=micB");
    EXPECT_EQ(SelectedName(kMicrophone), kMicBeta);
    EXPECT_EQ(StoredSelected(kMicrophone), std::string(kMicBeta) + ":DevId=micB");
    // Already selected, it stays: the OS default is not asked.
    {
        LogCapture log("debug@App");
        EXPECT_EQ(DeviceSelectionManagerSelectCurrentOSDefaultAudioDevice(kMicrophone),
                  MicIndex(kMicBeta));
        EXPECT_EQ(Logged(log, std::string("Selected microphone is same - ") + kMicBeta), 1u);
    }
    // A rebuilt list takes it again over the OS default.
    ASSERT_TRUE(AdoptRecord(MicRecord(), {false, false, false, false, true}));
    EXPECT_EQ(SelectedName(kMicrophone), kMicBeta);
}

TEST_F(ManagerPulse, SameAsSystemStandsForItsPhysicalDevice)
{
    Init();
    AdoptBoth();
    const char* virtualName = NabroClientGetSameAsSystemLabel();
    ASSERT_EQ(std::string(DeviceSelectionManagerGetDeviceNameAtIndex(kMicrophone, 0)), virtualName);
    ASSERT_EQ(std::string(DeviceSelectionManagerGetDeviceNameAtIndex(kSpeaker, 0)), virtualName);
    EXPECT_TRUE(DeviceSelectionManagerIsPreferredDevice(kMicrophone, virtualName));
    // One headset behind both virtual entries: echo cancellation is not recommended.
    EXPECT_TRUE(DeviceSelectionManagerIsEchoCancellationNotRecommended(0, 0));
    DeviceDetail d = MakeDetail({"", "", 0}, RuxAllocatorGetDefault());
    ASSERT_TRUE(DeviceSelectionManagerGetPhysicalDeviceDetailsAtIndex(kMicrophone, 0, &d));
    EXPECT_EQ(std::string(RuxStringCStr(&d.name)), kHeadset);
    EXPECT_EQ(std::string(RuxStringCStr(&d.id)), "micA");
    EXPECT_TRUE(GetUserSelectedDeviceDetailFromText(kMicrophone, "Same as system:DevId=0", &d));
    EXPECT_EQ(d.properties & 0x01u, 0x01u);
    DeviceDetailDestruct(&d);

    SetDefaults("micB", "spkA");
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return !DeviceSelectionManagerIsPreferredDevice(kMicrophone, virtualName); }, 10000));
    EXPECT_FALSE(DeviceSelectionManagerIsEchoCancellationNotRecommended(0, 0));
}
}  // namespace
