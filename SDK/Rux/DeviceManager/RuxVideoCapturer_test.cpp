// The camera object over the V4L2 back end, on the fake device layer: capabilities, enumeration,
// start, frames and stop.

#include "RuxVideoCapturer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "RuxDeviceManager.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxFakeV4l2.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"

namespace
{
constexpr uint32_t kYuyv = v4l2_fourcc('Y', 'U', 'Y', 'V');
constexpr uint32_t kMjpg = v4l2_fourcc('M', 'J', 'P', 'G');
const char* const kPath = "/dev/video0";
using Fake = RuxFakeV4l2;

RuxMediaFormat Format(const char* text)
{
    RuxMediaFormat f;
    RuxMediaFormatConstructCStr(&f, text);
    return f;
}

Fake::Node SimpleNode()
{
    Fake::Node node;
    node.formats = {{kYuyv, {Fake::Size(640, 480, {Fake::Discrete(1, 30)})}}};
    return node;
}

struct Frame
{
    const uint8_t* data;
    uint64_t size;
    int32_t width, height;
    uint32_t format;
    RuxTime captureTime;
};

// Records frames; a closed gate holds the capture thread inside the callback.
struct Sink
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Frame> frames;
    bool gateOpen = true;
    bool inside = false;
    const LogCapture* stopLog = nullptr;  // frames after its "stopped" line count as late
    int late = 0;

    static bool Callback(RuxVideoCapturer*, const RuxVideoFrame* frame, void* data)
    {
        auto* self = static_cast<Sink*>(data);
        std::unique_lock<std::mutex> lock(self->mutex);
        self->frames.push_back({static_cast<const uint8_t*>(RuxVideoFrameGetData(frame)),
                                RuxVideoFrameGetSize(frame), RuxVideoFrameGetWidth(frame),
                                RuxVideoFrameGetHeight(frame),
                                RuxMediaFormatGetValue(RuxVideoFrameGetFormat(frame)),
                                RuxVideoFrameGetCaptureTime(frame)});
        if (self->stopLog && self->stopLog->CountContaining(RUX_LOG_INFO, "stopped") > 0)
            ++self->late;
        self->inside = true;
        self->changed.notify_all();
        self->changed.wait(lock, [&] { return self->gateOpen; });
        self->inside = false;
        return true;
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5),
                                [&] { return frames.size() >= count; });
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
    void SetGate(bool open)
    {
        std::lock_guard<std::mutex> lock(mutex);
        gateOpen = open;
        changed.notify_all();
    }
};

class CameraTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxDeviceManagerInitialize());
        RuxVideoCapturerSetPollTimeoutForTest(50);
    }
    void TearDown() override
    {
        if (constructed_)
            RuxVideoCapturerDestruct(&camera_);
        RuxVideoCapturerSetPollTimeoutForTest(0);
        RuxDeviceManagerUninitialize();
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(fake_.OpenFiles(), 0);
    }
    RuxVideoCapturer* Construct(Fake::Node node, const char* path = kPath)
    {
        fake_.AddNode(path, std::move(node));
        RuxVideoCapturer* camera =
            RuxVideoCapturerConstruct(&camera_, "Fake Camera", path, allocator_.get());
        constructed_ = camera != nullptr;
        return camera;
    }
    std::vector<std::string> Capabilities()
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < RuxVideoCapturerGetNumCapabilities(&camera_); ++i)
        {
            const RuxVideoCapturerCapability* c = RuxVideoCapturerGetCapability(&camera_, i);
            char text[RUX_MEDIAFORMAT_CSTR_SIZE];
            out.push_back(std::to_string(c->width) + "x" + std::to_string(c->height) + "@" +
                          std::to_string(c->frameInterval) + "/" +
                          RuxMediaFormatGetCStr(&c->format, text));
        }
        return out;
    }
    bool Start(Sink* sink, int32_t width = 640, int32_t height = 480, RuxTime interval = 0)
    {
        RuxMediaFormat yuyv = Format("YUYV");
        return RuxVideoCapturerStart(&camera_, width, height, &yuyv, interval, Sink::Callback,
                                     sink);
    }

    Fake fake_;  // before the module: it installs the seams
    RuxTestAllocator allocator_;
    RuxVideoCapturer camera_;
    bool constructed_ = false;
};

// ---- Capabilities ----

TEST_F(CameraTest, CapabilitiesAreSortedWithoutDuplicatesAndLogged)
{
    LogCapture log("info");
    Fake::Node node;
    node.formats = {
        {kYuyv,
         {Fake::Size(640, 480, {Fake::Discrete(1, 30), Fake::Discrete(1, 15)}),
          Fake::Size(320, 240, {Fake::Discrete(1, 30), Fake::Discrete(1, 30)}),
          Fake::Size(160, 240, {Fake::Discrete(0, 1)})}},
        {kMjpg, {Fake::Size(320, 240, {Fake::Discrete(1, 30)})}},
        {kYuyv, {Fake::Size(640, 480, {Fake::Discrete(1, 15)})}},
    };
    ASSERT_NE(Construct(node), nullptr);
    const std::vector<std::string> expected = {
        "160x240@33333333/YUYV",  // a driver interval of 0 stands for 1/30 s
        "320x240@33333333/MJPG",  // at equal size and interval: the format's byte order
        "320x240@33333333/YUYV", "640x480@66666666/YUYV",  // longer interval first
        "640x480@33333333/YUYV",
    };
    EXPECT_EQ(Capabilities(), expected);
    RuxVideoCapturerCapability current = RuxVideoCapturerGetCurrentCapability(&camera_);
    EXPECT_EQ(current.width, 160);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "Video Capturer Fake Camera (/dev/video0) Capbilities: "
                        "160x240@30.00/YUYV, 320x240@30.00/MJPG, 320x240@30.00/YUYV, "
                        "640x480@15.00/YUYV, 640x480@30.00/YUYV"),
              1u);
    EXPECT_EQ(fake_.Opens(), fake_.Closes());
}

TEST_F(CameraTest, CameraWithoutCapabilities)
{
    LogCapture log("info");
    Fake::Node node;  // no formats at all
    ASSERT_NE(Construct(node), nullptr);
    EXPECT_EQ(RuxVideoCapturerGetNumCapabilities(&camera_), 0u);
    RuxVideoCapturerCapability current = RuxVideoCapturerGetCurrentCapability(&camera_);
    char text[RUX_MEDIAFORMAT_CSTR_SIZE];
    EXPECT_STREQ(RuxMediaFormatGetCStr(&current.format, text), "NULL");
    EXPECT_EQ(current.width, 1);
    EXPECT_EQ(current.height, 1);
    EXPECT_EQ(current.frameInterval, INT64_MAX);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Capbilities"), 0u);
    Sink sink;
    EXPECT_FALSE(RuxVideoCapturerStart(&camera_, 640, 480, nullptr, 0, Sink::Callback, &sink));
    EXPECT_EQ(log.CountLevel(RUX_LOG_INFO), 0u);
    EXPECT_EQ(fake_.StreamOns(), 0);
}

// ---- Enumeration ----

struct EnumerationCase
{
    const char* name;
    std::vector<Fake::Format> formats;
    std::vector<RuxTime> intervals;  // of the capabilities, in enumeration order before sorting
    std::vector<std::string> sizes;  // "WxH/FMT" of every capability, in list order
};

TEST_F(CameraTest, EnumerationTable)
{
    const v4l2_fract min = {33333333, 1000000000}, max = {200000000, 1000000000};
    const v4l2_fract second = {1, 1}, step = {33333333, 1000000000};
    const std::vector<EnumerationCase> cases = {
        {"continuous",
         {{kYuyv, {Fake::Size(640, 480, {Fake::Range(V4L2_FRMIVAL_TYPE_CONTINUOUS, min, max)})}}},
         {200000000, 100000000, 66666666, 50000000, 40000000, 33333333},
         {}},
        {"stepwise",
         {{kYuyv,
           {Fake::Size(640, 480, {Fake::Range(V4L2_FRMIVAL_TYPE_STEPWISE, min, second, step)})}}},
         {},
         {}},
        {"non-discrete size ends the size loop",
         {{kYuyv,
           {Fake::Size(640, 480, {Fake::Discrete(1, 30)}),
            {V4L2_FRMSIZE_TYPE_STEPWISE, 1280, 720, {Fake::Discrete(1, 30)}},
            Fake::Size(320, 240, {Fake::Discrete(1, 30)})}}},
         {33333333},
         {"640x480/YUYV"}},
        {"format without sizes first: static sizes",
         {{kMjpg, {}}, {kYuyv, {Fake::Size(800, 600, {Fake::Discrete(1, 30)})}}},
         {},
         {"160x96/MJPG", "160x120/MJPG", "176x144/MJPG", "320x240/MJPG", "352x288/MJPG",
          "640x480/MJPG", "800x600/YUYV"}},
        {"format without sizes after another: nothing",
         {{kYuyv, {Fake::Size(800, 600, {Fake::Discrete(1, 30)})}}, {kMjpg, {}}},
         {},
         {"800x600/YUYV"}},
        {"zero denominator skipped",
         {{kYuyv, {Fake::Size(640, 480, {Fake::Discrete(1, 0), Fake::Discrete(1, 10)})}}},
         {100000000},
         {"640x480/YUYV"}},
    };
    for (const EnumerationCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log("debug");
        Fake::Node node;
        node.formats = c.formats;
        ASSERT_NE(Construct(node), nullptr);
        if (!c.intervals.empty())
        {
            std::vector<RuxTime> intervals;
            for (const std::string& m : log.Messages(RUX_LOG_DEBUG, "Generated"))
                intervals.push_back(std::stoll(m.substr(m.find('@') + 1)));
            EXPECT_EQ(intervals, c.intervals);
        }
        if (!c.sizes.empty())
        {
            std::vector<std::string> sizes;
            for (const std::string& s : Capabilities())
                sizes.push_back(s.substr(0, s.find('@')) + s.substr(s.find('/')));
            EXPECT_EQ(sizes, c.sizes);
        }
        if (std::string(c.name) == "stepwise")
        {
            EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                                "Adjusted stepwise range capability's step from 33333333 to "
                                "66666666 to reduce the number of capabilities produced\n"),
                      1u);
            ASSERT_EQ(RuxVideoCapturerGetNumCapabilities(&camera_), 15u);
            // Sorted: the longest interval first.
            EXPECT_EQ(RuxVideoCapturerGetCapability(&camera_, 0)->frameInterval, 966666657);
            EXPECT_EQ(RuxVideoCapturerGetCapability(&camera_, 14)->frameInterval, 33333333);
        }
        if (std::string(c.name) == "zero denominator skipped")
        {
            EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "without a denominator"), 1u);
        }
        RuxVideoCapturerDestruct(&camera_);
        constructed_ = false;
        EXPECT_EQ(fake_.Opens(), fake_.Closes());
    }
}

TEST_F(CameraTest, UnopenableNodeFailsConstruction)
{
    LogCapture log("error");
    Fake::Node node = SimpleNode();
    node.openError = EACCES;
    EXPECT_EQ(Construct(node), nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Open of video device /dev/video0 failed: 13 (" +
                                           std::string(strerror(EACCES)) + ")"),
              1u);
}

// ---- Start ----

TEST_F(CameraTest, StartConfiguresFormatAndFrameRate)
{
    ASSERT_NE(Construct(SimpleNode()), nullptr);
    {
        LogCapture log("info");
        Sink sink;
        ASSERT_TRUE(Start(&sink, 640, 480, 0));
        EXPECT_EQ(log.Count(RUX_LOG_INFO,
                            "Video capturer Fake Camera (/dev/video0) started with configuration: "
                            "{format=YUYV, fps=30, interval=33333333, width=640, height=480}"),
                  1u);
        EXPECT_TRUE(Start(&sink, 320, 240, 40000000));  // started: nothing changes
        EXPECT_EQ(RuxVideoCapturerGetCurrentCapability(&camera_).width, 640);
        RuxVideoCapturerStop(&camera_);
        RuxVideoCapturerStop(&camera_);
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "stopped"), 1u);
    }
    Sink sink;
    ASSERT_TRUE(Start(&sink, 640, 480, 40000000));
    RuxVideoCapturerStop(&camera_);
    const std::vector<v4l2_fract> asked = fake_.FrameRatesAsked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].numerator, 1u);
    EXPECT_EQ(asked[0].denominator, 30u);
    EXPECT_EQ(asked[1].denominator, 25u);

    fake_.Edit(kPath, [](Fake::Node& n) { n.timePerFrame = false; });
    LogCapture log("warning");
    ASSERT_TRUE(Start(&sink));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Setting frame interval in not supported"), 1u);
    RuxVideoCapturerStop(&camera_);
    EXPECT_EQ(fake_.Opens(), fake_.Closes());
}

struct StartFailure
{
    const char* name;
    void (*script)(Fake::Node&);
    bool started;
    const char* text;  // logged at any level
};

TEST_F(CameraTest, StartFailuresCloseTheDevice)
{
    const std::vector<StartFailure> cases = {
        {"EIO then success", [](Fake::Node& n) { n.setFormatErrors = {EIO}; }, true,
         "I/O error detected trying to  set format. Retrying: 5 ("},
        {"EBUSY then success", [](Fake::Node& n) { n.setFormatErrors = {EBUSY}; }, true,
         "Busy error detected trying to set format. Reconstructing capturer: 16 ("},
        {"three failures",
         [](Fake::Node& n) {
             n.setFormatErrors = {EIO, EBUSY, EIO};
         },
         false,
         "Failed to set format: Fake Camera (/dev/video0) {format=YUYV, fps=30, height=480, "
         "width=640}"},
        {"other errno", [](Fake::Node& n) { n.setFormatErrors = {EINVAL}; }, false,
         "Failed to set capturer format: 22 ("},
        {"one buffer", [](Fake::Node& n) { n.grantedBuffers = 1; }, false,
         "Failed to allocate buffer memory"},
        {"mmap", [](Fake::Node& n) { n.mapFailAt = 3; }, false, "Failed to consturct memory map"},
        {"QBUF", [](Fake::Node& n) { n.queueBufferFailAt = 3, n.queueBufferError = EINVAL; }, false,
         "Failed to enqueue buffers in construct:  22 ("},
        {"STREAMON", [](Fake::Node& n) { n.streamOnError = EIO; }, false,
         "Failed to turn on the video stream: 5 ("},
    };
    for (const StartFailure& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fake fake;
        RuxDeviceManagerUninitialize();
        ASSERT_TRUE(RuxDeviceManagerInitialize());
        Fake::Node node = SimpleNode();
        c.script(node);
        fake.AddNode(kPath, node);
        RuxVideoCapturer camera;
        ASSERT_NE(RuxVideoCapturerConstruct(&camera, "Fake Camera", kPath, allocator_.get()),
                  nullptr);
        LogCapture log("debug");
        Sink sink;
        RuxMediaFormat yuyv = Format("YUYV");
        EXPECT_EQ(RuxVideoCapturerStart(&camera, 640, 480, &yuyv, 0, Sink::Callback, &sink),
                  c.started);
        EXPECT_GE(log.CountContaining(RUX_LOG_ERROR, c.text) +
                      log.CountContaining(RUX_LOG_WARNING, c.text),
                  1u);
        if (std::string(c.name).rfind("EIO", 0) == 0)
        {
            EXPECT_EQ(fake.QueryControls(), 32);
        }
        RuxVideoCapturerStop(&camera);
        EXPECT_EQ(fake.Opens(), fake.Closes());
        EXPECT_EQ(fake.Maps(), fake.Unmaps());
        EXPECT_EQ(RuxVideoCapturerGetState(&camera), RUX_VIDEO_CAPTURER_STATE_STOPPED);
        RuxVideoCapturerDestruct(&camera);
        RuxDeviceManagerUninitialize();
        ASSERT_TRUE(RuxDeviceManagerInitialize());
    }
}

// ---- Frames ----

TEST_F(CameraTest, FramesPointIntoTheMappedBuffersAndAreRequeuedAfterTheCallback)
{
    Fake::Node node = SimpleNode();
    node.adjustedWidth = 640;
    node.adjustedHeight = 480;
    ASSERT_NE(Construct(node), nullptr);
    Sink sink;
    ASSERT_TRUE(Start(&sink, 641, 481));
    const auto buffers = fake_.Buffers(kPath);
    ASSERT_EQ(buffers.size(), 4u);
    ASSERT_TRUE(RuxTestWaitFor([&] { return fake_.Queued(kPath) == 4; }));

    sink.SetGate(false);
    ASSERT_TRUE(fake_.Fill(kPath, {5, 0}, 0x11));
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_EQ(fake_.Queued(kPath), 3);  // held by the callback
    sink.SetGate(true);
    ASSERT_TRUE(RuxTestWaitFor([&] { return fake_.Queued(kPath) == 4; }));
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_TRUE(fake_.Fill(kPath, {5, 1000 * (i + 1)}, 0x22));
        ASSERT_TRUE(sink.WaitFor(2 + i));
    }
    RuxVideoCapturerStop(&camera_);

    std::lock_guard<std::mutex> lock(sink.mutex);
    for (const Frame& f : sink.frames)
    {
        bool inside = false;
        for (const auto& [start, length] : buffers)
            inside = inside || (f.data == start && f.size == length);
        EXPECT_TRUE(inside);
        EXPECT_EQ(f.width, 640);
        EXPECT_EQ(f.height, 480);
        EXPECT_EQ(f.format, kYuyv);
    }
    EXPECT_EQ(sink.frames[0].captureTime, RuxTimeFromSeconds(5));
    EXPECT_EQ(sink.frames[5].captureTime, RuxTimeFromSeconds(5) + RuxTimeFromMilliseconds(5));
}

TEST_F(CameraTest, Timestamps)
{
    RuxTestClock clock;
    ASSERT_NE(Construct(SimpleNode()), nullptr);
    LogCapture log("debug");
    Sink sink;
    ASSERT_TRUE(Start(&sink));
    ASSERT_TRUE(fake_.Fill(kPath, {10, 0}));
    ASSERT_TRUE(sink.WaitFor(1));
    ASSERT_TRUE(fake_.Fill(kPath, {9, 0}));  // backwards
    ASSERT_TRUE(sink.WaitFor(2));
    clock.AdvanceMilliseconds(40);
    ASSERT_TRUE(fake_.Fill(kPath, {11, 0}));
    ASSERT_TRUE(sink.WaitFor(3));
    RuxVideoCapturerStop(&camera_);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Using V4l2 timestamp"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "Detected out of order frame 9000000000 < 10000000000 "
                        "switching to monotonic time"),
              1u);

    // After a stop the driver's clock is tried again; a zero stamp means monotonic time.
    ASSERT_TRUE(Start(&sink));
    ASSERT_TRUE(fake_.Fill(kPath, {0, 0}));
    ASSERT_TRUE(sink.WaitFor(4));
    RuxVideoCapturerStop(&camera_);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Using Monotonic timestamp"), 1u);

    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_EQ(sink.frames[0].captureTime, RuxTimeFromSeconds(10));
    EXPECT_EQ(sink.frames[1].captureTime, RuxTimeFromSeconds(10) + RuxTimeFromMilliseconds(1));
    EXPECT_EQ(sink.frames[2].captureTime, RuxTimeFromSeconds(10) + RuxTimeFromMilliseconds(40));
    // The offset of the switch is kept across the stop.
    EXPECT_EQ(sink.frames[3].captureTime, RuxTimeFromSeconds(10) + RuxTimeFromMilliseconds(40));
}

TEST_F(CameraTest, DequeueErrorsAndHangUp)
{
    ASSERT_NE(Construct(SimpleNode()), nullptr);
    for (const char* ending : {"dequeue", "hang-up"})
    {
        SCOPED_TRACE(ending);
        LogCapture log("debug");
        Sink sink;
        const int before = fake_.StreamOffs();
        ASSERT_TRUE(Start(&sink));
        ASSERT_TRUE(fake_.FailNextDequeue(kPath, EAGAIN));
        ASSERT_TRUE(fake_.FailNextDequeue(kPath, EIO));
        ASSERT_TRUE(fake_.Fill(kPath, {1, 0}));
        ASSERT_TRUE(sink.WaitFor(1));
        if (std::string(ending) == "dequeue")
            ASSERT_TRUE(fake_.FailNextDequeue(kPath, EINVAL));
        else
            ASSERT_TRUE(fake_.HangUp(kPath));
        ASSERT_TRUE(RuxTestWaitFor([&] { return fake_.OpenFiles() == 0; }));
        EXPECT_EQ(fake_.StreamOffs(), before + 1);
        EXPECT_EQ(fake_.Maps(), fake_.Unmaps());
        EXPECT_EQ(sink.Count(), 1u);
        if (std::string(ending) == "dequeue")
        {
            EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Failed to dequeue buffer: 22 (" +
                                                     std::string(strerror(EINVAL)) + ")"),
                      1u);
        }
        else
        {
            EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Received Hung up from poll"), 1u);
        }
        EXPECT_EQ(RuxVideoCapturerGetState(&camera_), RUX_VIDEO_CAPTURER_STATE_STARTED);
        RuxVideoCapturerStop(&camera_);
        EXPECT_EQ(RuxVideoCapturerGetState(&camera_), RUX_VIDEO_CAPTURER_STATE_STOPPED);
    }
    EXPECT_EQ(fake_.Opens(), fake_.Closes());
}

// ---- Stop ----

TEST_F(CameraTest, NoFrameAfterStopClearedTheCallback)
{
    ASSERT_NE(Construct(SimpleNode()), nullptr);
    Sink sink;
    std::atomic<bool> done{false};
    std::thread filler(
        [&]
        {
            while (!done) (void)fake_.Fill(kPath, {0, 0});
        });
    for (int i = 0; i < 10; ++i)
    {
        LogCapture log("info");
        {
            std::lock_guard<std::mutex> lock(sink.mutex);
            sink.stopLog = &log;
        }
        ASSERT_TRUE(Start(&sink));
        const size_t before = sink.Count();
        ASSERT_TRUE(sink.WaitFor(before + 2));  // frames are in flight when Stop begins
        RuxVideoCapturerStop(&camera_);
        std::lock_guard<std::mutex> lock(sink.mutex);
        sink.stopLog = nullptr;
    }
    done = true;
    filler.join();
    EXPECT_EQ(sink.late, 0);
    EXPECT_EQ(fake_.Opens(), fake_.Closes());
}

TEST_F(CameraTest, StopOfASilentCameraAndStartDuringStop)
{
    ASSERT_NE(Construct(SimpleNode()), nullptr);
    Sink sink;
    ASSERT_TRUE(Start(&sink));
    const auto begin = std::chrono::steady_clock::now();
    RuxVideoCapturerStop(&camera_);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));

    // A Start while another thread's Stop joins the capture thread waits for that Stop: the
    // capture thread is held in its stream-off.
    RuxTestClock clock;
    ASSERT_TRUE(Start(&sink));
    fake_.Hold("STREAMOFF");
    std::thread stopper([&] { RuxVideoCapturerStop(&camera_); });
    ASSERT_TRUE(RuxTestWaitFor([&] { return fake_.Holding(); }));
    EXPECT_EQ(RuxVideoCapturerGetState(&camera_), RUX_VIDEO_CAPTURER_STATE_STOPPING);
    std::atomic<bool> started{false};
    std::thread starter([&] { started = Start(&sink); });
    ASSERT_TRUE(clock.WaitForIdle(1));  // the starter waits in its 500 ms step
    EXPECT_FALSE(started.load());
    fake_.Release();
    stopper.join();
    clock.AdvanceMilliseconds(500);
    starter.join();
    EXPECT_TRUE(started.load());
    EXPECT_EQ(RuxVideoCapturerGetState(&camera_), RUX_VIDEO_CAPTURER_STATE_STARTED);
    RuxVideoCapturerStop(&camera_);
}

TEST_F(CameraTest, DestructionWaitsForASuspendCallback)
{
    RuxTestClock clock;
    ASSERT_NE(Construct(SimpleNode()), nullptr);
    struct Gate
    {
        std::atomic<bool> inside{false}, release{false}, returned{false};
    } gate;
    ASSERT_TRUE(RuxVideoCapturerRegisterSuspendedCallback(
        &camera_,
        [](RuxVideoCapturer*, void* data)
        {
            auto* g = static_cast<Gate*>(data);
            g->inside = true;
            while (!g->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            g->returned = true;
        },
        &gate));
    std::thread notifier([&] { RuxVideoCapturerNotifySuspended(&camera_); });
    ASSERT_TRUE(RuxTestWaitFor([&] { return gate.inside.load(); }));
    std::atomic<bool> destroyed{false};
    std::thread destroyer(
        [&]
        {
            RuxVideoCapturerDestruct(&camera_);
            destroyed = true;
        });
    ASSERT_TRUE(clock.WaitForIdle(1));  // polling every 20 ms
    EXPECT_FALSE(destroyed.load());
    gate.release = true;
    notifier.join();
    clock.AdvanceMilliseconds(20);
    destroyer.join();
    EXPECT_TRUE(gate.returned.load());
    constructed_ = false;
}

// Frames delivered while other threads start, stop and read capabilities (run under tsan too).
TEST_F(CameraTest, ConcurrentUse)
{
    ASSERT_NE(Construct(SimpleNode()), nullptr);
    Sink sink;
    std::atomic<bool> done{false};
    std::thread filler(
        [&]
        {
            while (!done) (void)fake_.Fill(kPath, {0, 0});
        });
    std::thread reader(
        [&]
        {
            RuxVector_RuxVideoCapturerCapability list;
            RuxVectorConstructDefault(&list, allocator_.get());
            while (!done)
            {
                EXPECT_TRUE(RuxVideoCapturerGetCapabilities(&camera_, &list));
                (void)RuxVideoCapturerGetState(&camera_);
                (void)RuxVideoCapturerGetCurrentCapability(&camera_);
            }
            RuxVectorDestruct(&list);
        });
    // A loaded machine may not run the filler inside a short start: keep cycling (at least 20
    // times) until a frame has come through one of them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 20 || (sink.Count() == 0 && std::chrono::steady_clock::now() < deadline);
         ++i)
    {
        ASSERT_TRUE(Start(&sink));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        RuxVideoCapturerStop(&camera_);
    }
    done = true;
    filler.join();
    reader.join();
    EXPECT_GT(sink.Count(), 0u);
    EXPECT_EQ(fake_.Opens(), fake_.Closes());
}
}  // namespace
