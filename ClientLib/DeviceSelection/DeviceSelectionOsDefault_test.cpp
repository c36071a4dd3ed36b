// The OS default microphone and the physical device behind "Same as system", over the real
// microphone manager and a PulseAudio daemon of the test's own with two null sources (and two
// null sinks) whose descriptions the test chooses; pactl moves the default.

#include "DeviceSelectionOsDefault.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DeviceDetail.h"
#include "RuxAudioCapturerManager.h"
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

bool Ignore(RuxAudioCapturerManager*, int32_t, RuxAudioCapturer*, void*)
{
    return true;
}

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
    }
    static void TearDownTestSuite()
    {
        RuxAudioCapturerManagerUninitialize();
        server_.reset();
    }
    static std::unique_ptr<RuxTestPulseServer> server_;
};
std::unique_ptr<RuxTestPulseServer> OsDefaultPulseTest::server_;

std::string OsDefaultId(RuxAudioCapturerManager* manager)
{
    RuxAudioCapturer* device = RuxAudioCapturerManagerGetOsDefaultDevice(manager);
    return device != nullptr ? RuxAudioCapturerGetId(device) : "";
}
}  // namespace

TEST_F(OsDefaultPulseTest, MicrophoneDefaultAndVirtualDeviceFollowPactl)
{
    RuxAudioCapturerManager manager;
    RuxAudioCapturerManagerConstruct(&manager, RuxAllocatorGetDefault());
    struct Stopper
    {
        RuxAudioCapturerManager* m;
        ~Stopper()
        {
            RuxAudioCapturerManagerStop(m);
            RuxAudioCapturerManagerDestruct(m);
        }
    } stopper{&manager};
    ASSERT_TRUE(RuxAudioCapturerManagerStart(&manager, Ignore, nullptr));
    for (const char* source : {"micA", "micB"})
    {
        SCOPED_TRACE(source);
        ASSERT_EQ(server_->Pactl(std::string("set-default-source ") + source), 0);
        ASSERT_TRUE(RuxTestWaitFor([&] { return OsDefaultId(&manager) == source; }, 10000));
        Text name, id;
        ASSERT_TRUE(
            NabroClientGetOSDefaultDevice(DEVICE_TYPE_MICROPHONE, &manager, &name.s, &id.s, false));
        EXPECT_EQ(id.str(), source);
        std::string listedName;
        for (size_t i = 0; i < RuxAudioCapturerManagerGetNumDevices(&manager); ++i)
        {
            RuxAudioCapturer* device = RuxAudioCapturerManagerGetDevice(&manager, i);
            if (std::string(RuxAudioCapturerGetId(device)) == source)
                listedName = RuxAudioCapturerGetName(device);
        }
        EXPECT_EQ(name.str(), listedName);
        EXPECT_FALSE(listedName.empty());

        // The virtual entry's system id names the same source.
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                Text n, i;
                return NabroClientGetPhysicalDeviceOfVirtualDevice(DEVICE_TYPE_MICROPHONE, &manager,
                                                                   &n.s, &i.s) &&
                       i.str() == source;
            },
            10000));
        Text physicalName, physicalId;
        ASSERT_TRUE(NabroClientGetPhysicalDeviceOfVirtualDevice(DEVICE_TYPE_MICROPHONE, &manager,
                                                                &physicalName.s, &physicalId.s));
        EXPECT_EQ(physicalName.str(), name.str());
        bool virtualSeen = false;
        for (size_t i = 0; i < RuxAudioCapturerManagerGetNumDevices(&manager); ++i)
        {
            RuxAudioCapturer* device = RuxAudioCapturerManagerGetDevice(&manager, i);
            if (std::string(RuxAudioCapturerGetName(device)) == "Same as system")
            {
                virtualSeen = true;
                EXPECT_STREQ(RuxAudioCapturerGetPhysicalId(device), source);
            }
        }
        EXPECT_TRUE(virtualSeen);
    }
    RuxAudioCapturerManagerStop(&manager);
    // A stopped manager has no list: no default and no virtual entry.
    Text name;
    EXPECT_FALSE(
        NabroClientGetOSDefaultDevice(DEVICE_TYPE_MICROPHONE, &manager, &name.s, nullptr, false));
    EXPECT_FALSE(NabroClientGetPhysicalDeviceOfVirtualDevice(DEVICE_TYPE_MICROPHONE, &manager,
                                                             &name.s, nullptr));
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
