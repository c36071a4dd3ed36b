// The OS default microphone and speaker and the physical device behind "Same as system", over the
// real microphone and speaker managers and a PulseAudio daemon of the test's own with two null
// sources (and two null sinks) whose descriptions the test chooses; pactl moves the default.

#include "DeviceSelectionOsDefault.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DeviceDetail.h"
#include "RuxAudioCapturerManager.h"
#include "RuxAudioPlaybackManager.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"

namespace
{
struct Text
{
    RuxString s;
    Text() { RuxStringConstructDefault(&s, RuxAllocatorGetDefault()); }
    ~Text() { RuxStringDestruct(&s); }
    std::string str() const { return RuxStringCStr(&s); }
};

// One device kind's calls, so the microphone and speaker checks are one test body.
struct MicrophoneKind
{
    using Manager = RuxAudioCapturerManager;
    using Device = RuxAudioCapturer;
    static constexpr uint32_t kType = DEVICE_TYPE_MICROPHONE;
    static constexpr const char* kSetDefault = "set-default-source ";
    static bool Ignore(Manager*, int32_t, Device*, void*) { return true; }
    static void Construct(Manager* m)
    {
        RuxAudioCapturerManagerConstruct(m, RuxAllocatorGetDefault());
    }
    static bool Start(Manager* m) { return RuxAudioCapturerManagerStart(m, Ignore, nullptr); }
    static void Stop(Manager* m) { RuxAudioCapturerManagerStop(m); }
    static void Destruct(Manager* m) { RuxAudioCapturerManagerDestruct(m); }
    static Device* OsDefault(Manager* m) { return RuxAudioCapturerManagerGetOsDefaultDevice(m); }
    static size_t Count(Manager* m) { return RuxAudioCapturerManagerGetNumDevices(m); }
    static Device* At(Manager* m, size_t i) { return RuxAudioCapturerManagerGetDevice(m, i); }
    static std::string Name(Device* d) { return RuxAudioCapturerGetName(d); }
    static std::string Id(Device* d) { return RuxAudioCapturerGetId(d); }
    static std::string PhysicalId(Device* d) { return RuxAudioCapturerGetPhysicalId(d); }
};

struct SpeakerKind
{
    using Manager = RuxAudioPlaybackManager;
    using Device = RuxAudioPlaybackDevice;
    static constexpr uint32_t kType = DEVICE_TYPE_SPEAKER;
    static constexpr const char* kSetDefault = "set-default-sink ";
    static bool Ignore(Manager*, int32_t, Device*, void*) { return true; }
    static void Construct(Manager* m)
    {
        RuxAudioPlaybackManagerConstruct(m, RuxAllocatorGetDefault());
    }
    static bool Start(Manager* m) { return RuxAudioPlaybackManagerStart(m, Ignore, nullptr); }
    static void Stop(Manager* m) { RuxAudioPlaybackManagerStop(m); }
    static void Destruct(Manager* m) { RuxAudioPlaybackManagerDestruct(m); }
    static Device* OsDefault(Manager* m) { return RuxAudioPlaybackManagerGetOsDefaultDevice(m); }
    static size_t Count(Manager* m) { return RuxAudioPlaybackManagerGetNumDevices(m); }
    static Device* At(Manager* m, size_t i) { return RuxAudioPlaybackManagerGetDevice(m, i); }
    static std::string Name(Device* d) { return RuxAudioPlaybackDeviceGetName(d); }
    static std::string Id(Device* d) { return RuxAudioPlaybackDeviceGetId(d); }
    static std::string PhysicalId(Device* d) { return RuxAudioPlaybackDeviceGetPhysicalId(d); }
};

class OsDefaultPulseTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server_ = std::make_unique<RuxTestPulseServer>(std::vector<std::string>{
            "module-null-sink sink_name=spkA sink_properties=device.description=SpeakerAlpha",
            "module-null-sink sink_name=spkB sink_properties=device.description=SpeakerBeta"});
        ASSERT_TRUE(server_->Start());
        // module-null-source does not start on this daemon; pipe sources are sources as real.
        for (const std::string name : {"micA", "micB"})
        {
            std::string out;
            const std::string description = name == "micA" ? "MicAlpha" : "MicBeta";
            ASSERT_EQ(
                server_->Pactl("load-module module-pipe-source source_name=" + name +
                                   " file=" + server_->Directory() + "/" + name +
                                   " rate=32000 channels=1 source_properties=device.description=" +
                                   description,
                               &out),
                0)
                << out;
        }
        ASSERT_TRUE(RuxAudioCapturerManagerInitialize());
        ASSERT_TRUE(RuxAudioPlaybackManagerInitialize());
    }
    static void TearDownTestSuite()
    {
        RuxAudioPlaybackManagerUninitialize();
        RuxAudioCapturerManagerUninitialize();
        server_.reset();
    }

    // pactl moves the default between the two devices; both functions follow it, and the virtual
    // entry's system id names the same device.
    template <typename Kind>
    void DefaultAndVirtualDeviceFollowPactl(std::initializer_list<const char*> devices)
    {
        typename Kind::Manager manager;
        Kind::Construct(&manager);
        struct Stopper
        {
            typename Kind::Manager* m;
            ~Stopper()
            {
                Kind::Stop(m);
                Kind::Destruct(m);
            }
        } stopper{&manager};
        ASSERT_TRUE(Kind::Start(&manager));
        auto osDefaultId = [&]
        {
            typename Kind::Device* device = Kind::OsDefault(&manager);
            return device != nullptr ? Kind::Id(device) : std::string();
        };
        for (const char* device : devices)
        {
            SCOPED_TRACE(device);
            ASSERT_EQ(server_->Pactl(std::string(Kind::kSetDefault) + device), 0);
            ASSERT_TRUE(RuxTestWaitFor([&] { return osDefaultId() == device; }, 10000));
            Text name, id;
            ASSERT_TRUE(
                NabroClientGetOSDefaultDevice(Kind::kType, &manager, &name.s, &id.s, false));
            EXPECT_EQ(id.str(), device);
            std::string listedName;
            for (size_t i = 0; i < Kind::Count(&manager); ++i)
                if (Kind::Id(Kind::At(&manager, i)) == device)
                    listedName = Kind::Name(Kind::At(&manager, i));
            EXPECT_EQ(name.str(), listedName);
            EXPECT_FALSE(listedName.empty());

            ASSERT_TRUE(RuxTestWaitFor(
                [&]
                {
                    Text n, i;
                    return NabroClientGetPhysicalDeviceOfVirtualDevice(Kind::kType, &manager, &n.s,
                                                                       &i.s) &&
                           i.str() == device;
                },
                10000));
            Text physicalName, physicalId;
            ASSERT_TRUE(NabroClientGetPhysicalDeviceOfVirtualDevice(
                Kind::kType, &manager, &physicalName.s, &physicalId.s));
            EXPECT_EQ(physicalName.str(), name.str());
            bool virtualSeen = false;
            for (size_t i = 0; i < Kind::Count(&manager); ++i)
            {
                typename Kind::Device* entry = Kind::At(&manager, i);
                if (Kind::Name(entry) == "Same as system")
                {
                    virtualSeen = true;
                    EXPECT_EQ(Kind::PhysicalId(entry), device);
                }
            }
            EXPECT_TRUE(virtualSeen);
        }
        Kind::Stop(&manager);
        // A stopped manager has no list: no default and no virtual entry.
        Text name;
        EXPECT_FALSE(NabroClientGetOSDefaultDevice(Kind::kType, &manager, &name.s, nullptr, false));
        EXPECT_FALSE(
            NabroClientGetPhysicalDeviceOfVirtualDevice(Kind::kType, &manager, &name.s, nullptr));
    }
    static std::unique_ptr<RuxTestPulseServer> server_;
};
std::unique_ptr<RuxTestPulseServer> OsDefaultPulseTest::server_;
}  // namespace

TEST_F(OsDefaultPulseTest, MicrophoneDefaultAndVirtualDeviceFollowPactl)
{
    DefaultAndVirtualDeviceFollowPactl<MicrophoneKind>({"micA", "micB"});
}

TEST_F(OsDefaultPulseTest, SpeakerDefaultAndVirtualDeviceFollowPactl)
{
    DefaultAndVirtualDeviceFollowPactl<SpeakerKind>({"spkA", "spkB"});
}

TEST(OsDefaultArguments, MissingManagerAndOtherTypes)
{
    Text name;
    {
        LogCapture log("debug@App");
        EXPECT_FALSE(
            NabroClientGetOSDefaultDevice(DEVICE_TYPE_SPEAKER, nullptr, &name.s, nullptr, true));
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Invalid device manager object for device = 1"), 1u);
        EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 0u);
        EXPECT_FALSE(NabroClientGetOSDefaultDevice(DEVICE_TYPE_MICROPHONE, nullptr, &name.s,
                                                   nullptr, false));
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Invalid device manager object for device = 2"), 1u);
        EXPECT_FALSE(NabroClientGetPhysicalDeviceOfVirtualDevice(DEVICE_TYPE_MICROPHONE, nullptr,
                                                                 &name.s, nullptr));
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Invalid device manager object for device = 2"), 2u);
    }
    RuxAudioCapturerManager manager;
    RuxAudioCapturerManagerConstruct(&manager, RuxAllocatorGetDefault());
    LogCapture log("error@App");
    EXPECT_FALSE(
        NabroClientGetOSDefaultDevice(DEVICE_TYPE_CAMERA, &manager, &name.s, nullptr, false));
    EXPECT_FALSE(NabroClientGetPhysicalDeviceOfVirtualDevice(DEVICE_TYPE_CAMERA, &manager, &name.s,
                                                             nullptr));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Invalid device type = 3"), 2u);
    RuxAudioCapturerManagerDestruct(&manager);
}
