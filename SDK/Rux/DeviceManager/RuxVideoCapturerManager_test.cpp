// The device-manager module and the camera manager with camera detection, on the fake device
// layer, and detection on real files.

#include "RuxVideoCapturerManager.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuxAudioCapturerManager.h"
#include "RuxAudioFileCapturer.h"
#include "RuxAudioPlaybackManager.h"
#include "RuxDesktopCapturer.h"
#include "RuxDeviceManager.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxFakeV4l2.h"
#include "RuxFileCapturer.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxUtils.h"
#include "RuxWindowCapturer.h"

namespace
{
constexpr uint32_t kYuyv = v4l2_fourcc('Y', 'U', 'Y', 'V');
using Fake = RuxFakeV4l2;

Fake::Node Camera(const char* card)
{
    Fake::Node node;
    node.card = card;
    node.formats = {{kYuyv, {Fake::Size(640, 480, {Fake::Discrete(1, 30)})}}};
    return node;
}

// Every event of every handle, as "<handle> +|- <name> <id>".
struct Events
{
    std::mutex mutex;
    std::vector<std::string> list;
    std::vector<size_t> countsSeen;  // the device count read through the handle in the callback

    static bool Callback(RuxVideoCapturerManager* handle, int32_t event, RuxVideoCapturer* camera,
                         void* data)
    {
        auto* self = static_cast<Events*>(data);
        const size_t count = RuxVideoCapturerManagerGetNumDevices(handle);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->countsSeen.push_back(count);
        self->list.push_back(std::string(handle->userData == self ? "" : "?") +
                             (event == RUX_VIDEO_CAPTURER_MANAGER_EVENT_ADDED ? "+ " : "- ") +
                             RuxStringCStr(RuxVideoCapturerGetName(camera)) + " " +
                             RuxStringCStr(RuxVideoCapturerGetId(camera)));
        return true;
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(list);
        return out;
    }
};

class ManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RuxVideoCapturerManagerSetAllocatorForTest(allocator_.get());
        ASSERT_TRUE(RuxDeviceManagerInitialize());
        for (RuxVideoCapturerManager& h : handles_) RuxVideoCapturerManagerConstruct(&h, nullptr);
    }
    void TearDown() override
    {
        for (RuxVideoCapturerManager& h : handles_)
        {
            RuxVideoCapturerManagerStop(&h);
            RuxVideoCapturerManagerDestruct(&h);
        }
        RuxDeviceManagerUninitialize();
        RuxVideoCapturerManagerSetAllocatorForTest(nullptr);
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(fake_.OpenFiles(), 0);
    }
    bool StartHandle(int i, Events* events)
    {
        return RuxVideoCapturerManagerStart(&handles_[i], Events::Callback, events);
    }
    // One detector period: the detector sleeps again after its pass.
    void Period(RuxTestClock& clock)
    {
        clock.AdvanceSeconds(1);
        ASSERT_TRUE(clock.WaitForIdle(1));
    }

    Fake fake_;
    RuxTestAllocator allocator_;
    Events events_[2];  // outlive the handles, which TearDown stops
    RuxVideoCapturerManager handles_[3];
};

TEST_F(ManagerTest, HandlesHearTheCurrentListOnStartAndStop)
{
    RuxTestClock clock;
    fake_.AddNode("/dev/video0", Camera("Cam A"));
    fake_.AddNode("/dev/video1", Camera("Cam B"));
    Events& first = events_[0];
    Events& second = events_[1];
    RuxVideoCapturerManagerStop(&handles_[2]);  // never started: left alone
    ASSERT_TRUE(StartHandle(0, &first));
    EXPECT_EQ(first.Take(),
              (std::vector<std::string>{"+ Cam A /dev/video0", "+ Cam B /dev/video1"}));
    ASSERT_TRUE(StartHandle(1, &second));
    EXPECT_EQ(second.Take(),
              (std::vector<std::string>{"+ Cam A /dev/video0", "+ Cam B /dev/video1"}));
    RuxVideoCapturerManagerStop(&handles_[1]);
    EXPECT_EQ(second.Take(),
              (std::vector<std::string>{"- Cam B /dev/video1", "- Cam A /dev/video0"}));
    EXPECT_TRUE(first.Take().empty());
    EXPECT_EQ(RuxVideoCapturerManagerGetNumDevices(&handles_[0]), 2u);
    EXPECT_EQ(RuxVideoCapturerManagerGetNumDevices(&handles_[1]), 0u);
    EXPECT_EQ(RuxVideoCapturerManagerGetDevice(&handles_[1], 0), nullptr);
    EXPECT_EQ(RuxVideoCapturerManagerGetDevice(&handles_[0], 2), nullptr);
    // The callback read the list through its handle under the (recursive) device lock.
    EXPECT_EQ(first.countsSeen, (std::vector<size_t>{2, 2}));

    RuxVideoCapturerManagerStop(&handles_[0]);
    EXPECT_EQ(first.Take(),
              (std::vector<std::string>{"- Cam B /dev/video1", "- Cam A /dev/video0"}));
    EXPECT_EQ(RuxVideoCapturerManagerGetNumDevices(&handles_[0]), 0u);
    RuxDeviceManagerUninitialize();
    EXPECT_EQ(allocator_.liveBlocks(), 0u);
    ASSERT_TRUE(RuxDeviceManagerInitialize());
}

TEST_F(ManagerTest, DeviceChangesRemoveBeforeTheyAdd)
{
    RuxTestClock clock;
    fake_.AddNode("/dev/video0", Camera("Cam A"));
    fake_.AddNode("/dev/video1", Camera("Cam B"));
    Events& first = events_[0];
    Events& second = events_[1];
    ASSERT_TRUE(StartHandle(0, &first));
    ASSERT_TRUE(StartHandle(1, &second));
    ASSERT_TRUE(clock.WaitForIdle(1));
    first.Take();
    second.Take();

    LogCapture log("info");
    fake_.RemoveNode("/dev/video0");
    fake_.Edit("/dev/video1", [](Fake::Node& n) { n.card = "Cam B2"; });  // same id, new name
    fake_.AddNode("/dev/video2", Camera("Cam C"));
    fake_.AddNode("/dev/video3", Camera("Cam D"));
    Period(clock);
    const std::vector<std::string> expected = {"- Cam A /dev/video0", "- Cam B /dev/video1",
                                               "+ Cam B2 /dev/video1", "+ Cam C /dev/video2",
                                               "+ Cam D /dev/video3"};
    EXPECT_EQ(first.Take(), expected);
    EXPECT_EQ(second.Take(), expected);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Video Capturer Device removed: Cam A (/dev/video0)"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Video Capturer Device added: Cam D (/dev/video3)"), 1u);
}

TEST_F(ManagerTest, DetectionOnTheFake)
{
    RuxTestClock clock;
    Events& events = events_[0];
    fake_.AddNode("/dev/video64", Camera("Too Far"));
    ASSERT_TRUE(StartHandle(0, &events));
    ASSERT_TRUE(clock.WaitForIdle(1));
    {
        LogCapture log("debug");
        for (int i = 0; i < 3; ++i) Period(clock);
        EXPECT_EQ(log.CountLevel(RUX_LOG_DEBUG) + log.CountLevel(RUX_LOG_INFO) +
                      log.CountLevel(RUX_LOG_WARNING) + log.CountLevel(RUX_LOG_ERROR),
                  0u);
    }
    EXPECT_TRUE(events.Take().empty());

    fake_.AddNode("/dev/video5", Camera("Cam A"));
    Period(clock);
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"+ Cam A /dev/video5"}));
    fake_.RemoveNode("/dev/video5");
    Period(clock);
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"- Cam A /dev/video5"}));
    for (const std::string& call : fake_.Calls())
        EXPECT_EQ(call.find("video64"), std::string::npos);

    // A failing listing is repeated every second with its error; known cameras stay.
    fake_.AddNode("/dev/video0", Camera("Cam A"));
    Period(clock);
    events.Take();
    Fake::Node locked = Camera("Locked");
    locked.openError = EACCES;
    fake_.AddNode("/dev/video1", locked);
    LogCapture log("error");
    for (int i = 0; i < 3; ++i) Period(clock);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "Open of video device /dev/video1 failed: Permission denied (errno 13)"),
              3u);
    EXPECT_TRUE(events.Take().empty());
    EXPECT_EQ(RuxVideoCapturerManagerGetNumDevices(&handles_[0]), 1u);
}

// The fake camera lives as long as a program that preloads it (tools/try's test picture) and is
// asked about every frame and every second: its record of calls keeps the latest ones only.
TEST_F(ManagerTest, TheFakesRecordOfCallsKeepsTheLatestOnly)
{
    struct stat status;
    const size_t asked = 3 * Fake::kCallsKept;
    for (size_t i = 0; i < asked; ++i)
        Fake::Stat(("/dev/video" + std::to_string(i)).c_str(), &status);
    const std::vector<std::string> calls = fake_.Calls();
    ASSERT_EQ(calls.size(), Fake::kCallsKept);
    EXPECT_EQ(calls.front(), "stat /dev/video" + std::to_string(asked - Fake::kCallsKept));
    EXPECT_EQ(calls.back(), "stat /dev/video" + std::to_string(asked - 1));
}

TEST_F(ManagerTest, OnlyVideoCaptureNodesAreCameras)
{
    Fake::Node metadata = Camera("Cam A");
    metadata.capabilities =
        V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    metadata.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    Fake::Node capture = metadata;
    capture.deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    Fake::Node codec = Camera("Codec");
    codec.capabilities = V4L2_CAP_VIDEO_M2M | V4L2_CAP_STREAMING;
    fake_.AddNode("/dev/video0", codec);
    fake_.AddNode("/dev/video1", capture);
    fake_.AddNode("/dev/video2", metadata);
    LogCapture log("debug");
    Events& events = events_[0];
    ASSERT_TRUE(StartHandle(0, &events));
    EXPECT_EQ(events.Take(), (std::vector<std::string>{"+ Cam A /dev/video1"}));
    EXPECT_GE(log.Count(RUX_LOG_DEBUG,
                        "Video device /dev/video0 does not have V4L2_CAP_VIDEO_CAPTURE capability"),
              1u);
}

TEST_F(ManagerTest, CameraThatCannotBeConstructed)
{
    Fake::Node node = Camera("Cam A");
    node.openError = ENODEV;
    node.opensBeforeError = 1;  // the listing opens it, the camera's construction cannot
    fake_.AddNode("/dev/video0", node);
    LogCapture log("warning");
    Events& events = events_[0];
    ASSERT_TRUE(StartHandle(0, &events));
    EXPECT_TRUE(events.Take().empty());
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Open of video device /dev/video0 failed: 19 (" +
                                           std::string(strerror(ENODEV)) + ")"),
              1u);
    EXPECT_EQ(
        log.Count(RUX_LOG_WARNING, "Unable to add Video Capturer Device: Cam A (/dev/video0)"), 1u);
}

// Handles started and stopped on two threads while the detector runs (run under tsan too).
TEST_F(ManagerTest, HandlesOnTwoThreads)
{
    fake_.AddNode("/dev/video0", Camera("Cam A"));
    Events& a = events_[0];
    Events& b = events_[1];
    auto run = [&](int i, Events* events)
    {
        for (int n = 0; n < 20; ++n)
        {
            ASSERT_TRUE(StartHandle(i, events));
            EXPECT_EQ(RuxVideoCapturerManagerGetNumDevices(&handles_[i]), 1u);
            RuxVideoCapturerManagerStop(&handles_[i]);
        }
    };
    std::thread one(run, 0, &a);
    std::thread two(run, 1, &b);
    one.join();
    two.join();
    EXPECT_EQ(a.Take().size(), 40u);
    EXPECT_EQ(b.Take().size(), 40u);
}

// ---- Module table ----

TEST(DeviceManagerModule, TableOrderAndRollBack)
{
    size_t count = 0;
    const RuxInitTable* table = RuxDeviceManagerGetInitTableForTest(&count);
    ASSERT_EQ(count, 10u);
    EXPECT_EQ(table[0].initialize, RuxUtilsInitialize);
    EXPECT_EQ(table[1].initialize, RuxOsInitialize);
    EXPECT_EQ(table[3].initialize, RuxAudioPlaybackManagerInitialize);
    EXPECT_EQ(table[3].uninitialize, RuxAudioPlaybackManagerUninitialize);
    EXPECT_EQ(table[4].initialize, RuxAudioCapturerManagerInitialize);
    EXPECT_EQ(table[4].uninitialize, RuxAudioCapturerManagerUninitialize);
    EXPECT_EQ(table[5].initialize, RuxVideoCapturerManagerInitialize);
    EXPECT_EQ(table[5].uninitialize, RuxVideoCapturerManagerUninitialize);
    EXPECT_EQ(table[6].initialize, RuxDesktopCapturerInitialize);
    EXPECT_EQ(table[7].initialize, RuxWindowCapturerInitialize);
    EXPECT_EQ(table[8].initialize, RuxFileCapturerInitialize);
    EXPECT_EQ(table[9].initialize, RuxAudioFileCapturerInitialize);
    // No sound server here: microphones on ALSA (the suite runs in a process of its own).
    setenv("NABRO_AUDIO_FRAMEWORK", "alsa", 1);

    ASSERT_TRUE(RuxDeviceManagerInitialize());
    EXPECT_NE(RuxDeviceManagerGetMutex(), nullptr);
    RuxDeviceManagerUninitialize();
    EXPECT_EQ(RuxDeviceManagerGetMutex(), nullptr);

    // A failing camera-manager entry undoes the microphone and speaker managers and the module's
    // own entry.
    const RuxInitTable failing = {[] { return false; }, nullptr};
    const RuxInitTable saved = RuxDeviceManagerReplaceInitEntryForTest(5, failing);
    EXPECT_FALSE(RuxDeviceManagerInitialize());
    EXPECT_EQ(RuxDeviceManagerGetMutex(), nullptr);
    EXPECT_EQ(g_ruxDeviceManagerLogCategory, -1);
    EXPECT_EQ(g_ruxAudioCapturerManagerLogCategory, -1);
    EXPECT_EQ(g_ruxAudioPlaybackManagerLogCategory, -1);
    RuxDeviceManagerReplaceInitEntryForTest(5, saved);
    ASSERT_TRUE(RuxDeviceManagerInitialize());
    EXPECT_NE(RuxDeviceManagerGetMutex(), nullptr);
    RuxDeviceManagerUninitialize();
}

// ---- Detection on real files ----

TEST(DetectionOnRealFiles, RegularFileSkippedAndUnknownDriverFailsEveryListing)
{
    char pattern[] = "/tmp/rux-video-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    std::ofstream(dir + "/video0") << "not a device";
    // Major 234 is in the dynamic range and unused here: opening the node gives ENXIO.
    const bool made = mknod((dir + "/video1").c_str(), S_IFCHR | 0600, makedev(234, 0)) == 0;
    if (!made)
    {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "mknod refused: " << strerror(errno);
    }
    ASSERT_TRUE(RuxDeviceManagerInitialize());
    RuxVideoCapturerManagerDeviceFunctions real =
        RuxVideoCapturerManagerGetDeviceFunctionsForTest();
    const std::string path = dir + "/video%d";
    real.pathPattern = path.c_str();
    RuxVideoCapturerManagerSetDeviceFunctionsForTest(&real);
    {
        RuxTestClock clock;
        LogCapture log("error");
        RuxVideoCapturerManager handle;
        RuxVideoCapturerManagerConstruct(&handle, nullptr);
        // The first listing fails, so the handle does not start.
        EXPECT_FALSE(RuxVideoCapturerManagerStart(&handle, nullptr, nullptr));
        EXPECT_FALSE(RuxVideoCapturerManagerStart(&handle, nullptr, nullptr));
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Not opening video device " + dir +
                                               "/video0: not a character-special device"),
                  2u);
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Open of video device " + dir +
                                               "/video1 failed: No such device or address "
                                               "(errno 6)"),
                  2u);
        RuxVideoCapturerManagerDestruct(&handle);
    }
    RuxVideoCapturerManagerSetDeviceFunctionsForTest(nullptr);
    RuxDeviceManagerUninitialize();
    std::filesystem::remove_all(dir);
}
}  // namespace
