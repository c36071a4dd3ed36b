// The capturer's camera side on the fake V4L2 layer: mode choice, start intervals, the frame path
// and the video and preview state machines.

#include "RuxAppCapturer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RuxAppFramework.h"
#include "RuxAppParticipant.h"
#include "RuxAppRenderer.h"
#include "RuxAppRendererInternal.h"
#include "RuxCaptureTesting.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxFakeV4l2.h"
#include "RuxH264SvcEncoderPlugIn.h"
#include "RuxLocalParticipant.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxPace.h"
#include "RuxResourceMonitorTesting.h"
#include "RuxSceneVideo.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"
#include "RuxVideoCommonPacked422.h"
#include "RuxYuv420Convert.h"
#include "RuxYuv420ImageFormats.h"

namespace
{
// Runs a capturer against two simulated camera nodes and checks it through its public fields, the
// events it reports and the exact log lines it writes. A test builds the capturer in the fixture's
// storage, selects a camera with a hand-made mode list, and then starts preview, video or a share.
// Frames are either passed straight to the frame handlers or filled into the fake device for the
// capture thread. Media session events are imitated by calling the callbacks that the capturer
// installed on the local participant. Each test destructs its capturer itself, before the fixture
// tears down the cameras, participant and renderer it refers to.
const char* const kCapturerCameraPath = "/dev/video0";
const char* const kCapturerSecondPath = "/dev/video1";
constexpr uint32_t kCapturerYuyv = v4l2_fourcc('Y', 'U', 'Y', 'V');

// Mode lists, frames and expected values all get their format through this one conversion, so a
// format chosen by the capturer can be compared by value with the text written in a test table.
RuxMediaFormat CapturerFormat(const char* text)
{
    RuxMediaFormat f;
    RuxMediaFormatConstructCStr(&f, text);
    return f;
}

// One camera mode as a test writes it. The interval is in nanoseconds, so 33333333 stands for 30
// frames per second, and it may be 0 or negative to imitate a driver that reports nonsense.
struct CapturerMode
{
    const char* format;
    int32_t width, height;
    RuxTime interval;
};

// Both fake cameras offer the same two sizes at 1/30 second. The capturer does not choose from
// these: it gets its modes from the list a test passes to RuxAppCapturerSetCamera, which may hold
// other sizes, formats and rates.
RuxFakeV4l2::Node CapturerCameraNode(const char* card)
{
    RuxFakeV4l2::Node node;
    node.card = card;
    node.formats = {{kCapturerYuyv,
                     {RuxFakeV4l2::Size(640, 480, {RuxFakeV4l2::Discrete(1, 30)}),
                      RuxFakeV4l2::Size(1280, 720, {RuxFakeV4l2::Discrete(1, 30)})}}};
    // Room for the largest listed picture: packed 4:2:2 takes two bytes per pixel, so 1280 x 720
    // needs 1843200 bytes, while 640 x 480 needs 614400 and fits as well.
    node.bufferLength = 1280 * 720 * 2;
    return node;
}

// Collects what the capturer tells the application. Records are copied into the vectors, so a test
// can read the latest one with back() after the callback has returned. The window counter is
// atomic because tests poll it while waiting for a window to disappear.
struct CapturerEvents
{
    std::vector<RuxAppCapturerCameraInfo> cameras;
    std::vector<RuxAppCapturerEncodeInfo> encodes;
    std::atomic<int> windowsGone{0};
    static void Callback(RuxAppCapturer*, uint32_t kind, const void* record, void* data)
    {
        // The data pointer is the one Build hands to the constructor, the fixture's events_. Event
        // kinds other than these three are ignored, so a test that needs another kind has to add
        // it here.
        auto* self = static_cast<CapturerEvents*>(data);
        if (kind == RUX_APP_CAPTURER_EVENT_WINDOW_GONE)
            ++self->windowsGone;
        if (kind == RUX_APP_CAPTURER_EVENT_CAMERA_INFO)
            self->cameras.push_back(*static_cast<const RuxAppCapturerCameraInfo*>(record));
        else if (kind == RUX_APP_CAPTURER_EVENT_ENCODE_INFO)
            self->encodes.push_back(*static_cast<const RuxAppCapturerEncodeInfo*>(record));
    }
};

// Stands in for an MJPEG decoder. Its presence is what matters: once it is set, mode choice
// accepts MJPG and refuses ARGB. It reports failure for whatever it is given, so it cannot serve a
// test that feeds MJPG frames.
bool CapturerDecoderStub(uint8_t*, size_t, uint8_t*, size_t, uint8_t*, size_t, const void*,
                         uint64_t, uint32_t, uint32_t)
{
    return false;
}

// Owns everything a capturer refers to, while each test owns the capturer's lifetime. Participant,
// renderer and encoder are made on first use, and TearDown releases those that exist. The capturer
// alone is built on allocator_, the fixture's other objects use the malloc allocator, so
// liveBlocks() being 0 after a destruct means the capturer gave back what it took there.
class AppCapturerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fake_.AddNode(kCapturerCameraPath, CapturerCameraNode("Fake Camera"));
        fake_.AddNode(kCapturerSecondPath, CapturerCameraNode("Second Camera"));
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        // This setting takes no camera argument and so holds for the whole process. TearDown sets
        // it back to 0 so that it does not carry over into other tests.
        RuxVideoCapturerSetPollTimeoutForTest(50);
        ASSERT_TRUE(RuxVideoCapturerConstruct(&camera_, "Fake Camera", kCapturerCameraPath,
                                              RuxMallocAllocatorGetDefault()));
        ASSERT_TRUE(RuxVideoCapturerConstruct(&second_, "Second Camera", kCapturerSecondPath,
                                              RuxMallocAllocatorGetDefault()));
    }
    // Releases in reverse order of dependency: the encoder before the codec and source it was
    // created with, then renderer and participant, then the cameras, and the framework last. The
    // checks on the pointers are needed because many tests never create these objects, and because
    // a fatal assertion can end a test early.
    void TearDown() override
    {
        if (encoder_)
        {
            RuxH264SvcEncoderPlugInGetOps()->destroy(encoder_);
            RuxMediaDestruct(&codec_);
            RuxSourceDestruct(&source_);
        }
        if (renderer_)
            RuxAppRendererDestruct(&rendererStorage_);
        // A test that destructs the participant itself must set participant_ to null, or it would
        // be destructed a second time here.
        if (participant_)
            RuxAppParticipantDestruct(&participant_);
        RuxVideoCapturerDestruct(&second_);
        RuxVideoCapturerDestruct(&camera_);
        RuxVideoCapturerSetPollTimeoutForTest(0);
        RuxAppFrameworkUninitialize();
    }
    // Constructs the capturer in place with a 16:9 target and returns null on failure, hence the
    // ASSERT_TRUE around most calls. The default limit of 82944000 pixels per second equals 1280 x
    // 720 at 90 or 640 x 360 at 360 frames per second. An earlier capturer must be destructed
    // before the next call, since the storage is reused. A participant made by an earlier call is
    // kept and bound again.
    RuxAppCapturer* Build(uint32_t maxPixelRate = 82944000, bool withParticipant = false,
                          RuxResourceMonitor* monitor = nullptr)
    {
        if (withParticipant && !participant_)
        {
            // Both addresses are loopback and the port is picked at run time, so the participant
            // needs no outside network and no fixed port. This is an EXPECT because a fatal
            // assertion cannot be used in a function that returns a value.
            EXPECT_NE(nullptr,
                      RuxAppParticipantConstruct(&participant_, "Tester", "127.0.0.1",
                                                 RuxTestFreePort(), "127.0.0.1", nullptr, nullptr));
        }
        return RuxAppCapturerConstruct(
            &capturer_, 16, 9, maxPixelRate, nullptr, false, monitor, CapturerEvents::Callback,
            withParticipant ? &participant_ : nullptr, &events_, allocator_.get());
    }
    // A real H.264 SVC encoder plug-in instance, as the media session would create for a source.
    RuxEncoder* Encoder()
    {
        // Every call in one test gives the same instance, so tests can compare the pointer the
        // capturer stored with the one they reported, and can report the encoder again after
        // reporting it destroyed.
        if (encoder_)
            return encoder_;
        // The codec and the source are members because the encoder is created from their
        // addresses. They have to outlive it, which the order in TearDown ensures.
        RuxAllocator* a = RuxMallocAllocatorGetDefault();
        EXPECT_TRUE(RuxMediaConstruct(&codec_, 96, "H264-SVC", a));
        codec_.clockRate = 90000;
        EXPECT_TRUE(RuxSourceConstruct(&source_, RUX_SOURCETYPE_VIDEO, 7, a));
        encoder_ = RuxH264SvcEncoderPlugInGetOps()->create(&source_, &codec_, nullptr, nullptr, a);
        EXPECT_NE(nullptr, encoder_);
        return encoder_;
    }
    // A monitor of `cores` cores.
    RuxResourceMonitor* Monitor(uint32_t cores)
    {
        // Constructs over the same storage on each call, so a capturer built with an earlier
        // monitor must be gone before a test asks for another number of cores.
        RuxTestMonitorConstruct(&encodeMonitor_, cores, &frequency_);
        return &encodeMonitor_;
    }
    RuxAppRenderer* Renderer()
    {
        if (renderer_)
            return renderer_;
        // The renderer gets its own two-core monitor, apart from encodeMonitor_, so that showing a
        // preview does not disturb tests that reason about the capturer's cores and encode limit.
        RuxTestMonitorConstruct(&monitor_, 2, &frequency_);
        const RuxAppRenderer2dLayoutOptions options = {16, 9, 30, 0, true, true, false};
        renderer_ = RuxAppRendererConstruct(&rendererStorage_, 640, 360, 2, &options, 16, -1,
                                            &monitor_, nullptr, nullptr, nullptr, nullptr, 0,
                                            RuxMallocAllocatorGetDefault());
        return renderer_;
    }
    // Builds the list that RuxAppCapturerSetCamera reads. The caller owns it and must call
    // RuxVectorDestruct. It may do so as soon as the camera is set, even while video keeps
    // running, as several tests do.
    static RuxVector_RuxVideoCapturerCapability Modes(const std::vector<CapturerMode>& modes)
    {
        RuxVector_RuxVideoCapturerCapability list;
        RuxVectorConstructDefault(&list, RuxMallocAllocatorGetDefault());
        for (const CapturerMode& m : modes)
        {
            RuxVideoCapturerCapability c;
            c.format = CapturerFormat(m.format);
            c.width = m.width;
            c.height = m.height;
            c.frameInterval = m.interval;  // raw: 0 and negative intervals stay as they are
            RuxVectorPushBack(&list, &c);
        }
        return list;
    }

    // Declared first and therefore destroyed last, after the other members, so the simulated
    // devices outlast the camera objects that have them open.
    RuxFakeV4l2 fake_;
    RuxTestAllocator allocator_;
    RuxVideoCapturer camera_{};
    RuxVideoCapturer second_{};
    // Storage for one capturer at a time. Its address stays the same across Build calls, so a
    // matching pointer alone does not tell an old capturer from a new one.
    RuxAppCapturer capturer_{};
    CapturerEvents events_;
    RuxAppParticipant* participant_ = nullptr;
    RuxAppRenderer rendererStorage_{};
    RuxAppRenderer* renderer_ = nullptr;
    RuxResourceMonitor monitor_{};
    RuxResourceMonitor encodeMonitor_{};
    // Shared by both monitors and passed to them by address, which is why it is a member and not a
    // local in the functions that construct them.
    unsigned frequency_ = 2400;
    RuxEncoder* encoder_ = nullptr;
    RuxMedia codec_{};
    RuxSource source_{};
};

// Each row gives a mode list and a limit and states the mode that must win. The values come from
// simple arithmetic: the 16:9 crop of 640 x 480 is 640 x 360, and the limit divided by the crop's
// pixels is the CPU rate, for example 82944000 / 230400 = 360, or 1440 for 320 x 180.
TEST_F(AppCapturerTest, CameraModesFollowTheCropTheCpuLimitAndTheScore)
{
    // For refused lists the expected mode stays empty and zero, as those fields are compared only
    // when accepted is true. An empty list of lines means that the row checks the choice alone.
    struct Case
    {
        const char* name;
        std::vector<CapturerMode> modes;
        uint32_t maxPixelRate;
        bool skipSlowModes;
        bool decoder;
        bool accepted;
        // The chosen mode: format, crop, capture and encode rates, cpuFps.
        const char* format;
        // The crop is what gets encoded, not the size the camera delivers. The capture rate can be
        // below the mode's own: 1280 x 720 at 60 under a limit of 27648000 gives 27648000 / 921600
        // = 30, so capture and encode both drop to 30. With skipSlowModes set, the same mode is
        // refused instead.
        uint32_t cropWidth, cropHeight, captureRate, encodeRate, cpuFps;
        std::vector<std::string> lines;  // INFO lines that must appear
    };
    // One second divided by the rate and cut to whole nanoseconds. Rounding down matters: an
    // integer division of a second by these values still gives 30 and 60, while a value rounded up
    // would give 29 and 59.
    const RuxTime k30 = 33333333, k60 = 16666666;
    // The two rows with YUY2 and UYVY in swapped order belong together: with equal scores the
    // first listed wins, so a change to the comparison that prefers the last would fail one or
    // both. The I420 row lists I420 second for the same reason, so that it wins by score and not
    // by position.
    const std::vector<Case> cases = {
        {"4:3 is cropped to 16:9",
         {{"YUYV", 640, 480, k30}},
         82944000,
         false,
         false,
         true,
         "YUYV",
         640,
         360,
         30,
         30,
         360,
         {"Camera option: YUYV, 640x480 at 30 FPS --> Crop to 640x360.",
          "Optimal configuration for Fake Camera: YUYV. Capture 640x480 at 30 FPS. Encode "
          "640x360 at 30 FPS."}},
        {"the CPU limit halves a 720p60 mode",
         {{"YUY2", 1280, 720, k60}},
         27648000,
         false,
         false,
         true,
         "YUY2",
         1280,
         720,
         30,
         30,
         30,
         {"Camera option: YUY2, 1280x720 at 60 FPS --> Crop to 1280x720. Reduce to 30 FPS (due "
          "to CPU with max encode of 30 FPS).",
          "CPU encoding limit = 4.00 VGA@30 (27648000 pixels/sec)"}},
        {"a slow mode is skipped on request",
         {{"YUY2", 1280, 720, k60}},
         27648000,
         true,
         false,
         false,
         "",
         0,
         0,
         0,
         0,
         0,
         {"Fake Camera not supported"}},
        {"equal scores keep the first listed (YUY2)",
         {{"YUY2", 640, 360, k30}, {"UYVY", 640, 360, k30}},
         82944000,
         false,
         false,
         true,
         "YUY2",
         640,
         360,
         30,
         30,
         360,
         {}},
        {"equal scores keep the first listed (UYVY)",
         {{"UYVY", 640, 360, k30}, {"YUY2", 640, 360, k30}},
         82944000,
         false,
         false,
         true,
         "UYVY",
         640,
         360,
         30,
         30,
         360,
         {}},
        {"a larger crop scores higher",
         {{"YUY2", 1280, 720, k30}, {"YUY2", 640, 360, k30}},
         82944000,
         false,
         false,
         true,
         "YUY2",
         1280,
         720,
         30,
         30,
         90,
         {}},
        {"I420 beats another format of the same mode",
         {{"YUY2", 640, 360, k30}, {"I420", 640, 360, k30}},
         82944000,
         false,
         false,
         true,
         "I420",
         640,
         360,
         30,
         30,
         360,
         {}},
        {"MJPG without a decoder is refused, ARGB taken",
         {{"MJPG", 1280, 720, k30}, {"ARGB", 640, 360, k30}},
         82944000,
         false,
         false,
         true,
         "ARGB",
         640,
         360,
         30,
         30,
         360,
         {"Camera option: MJPG. Format not supported."}},
        {"MJPG with a decoder is taken, ARGB refused",
         {{"MJPG", 1280, 720, k30}, {"ARGB", 640, 360, k30}},
         82944000,
         false,
         true,
         true,
         "MJPG",
         1280,
         720,
         30,
         30,
         90,
         {"Camera option: ARGB. Format not supported."}},
        {"intervals of 0 and below count as rate 0",
         {{"YUY2", 640, 360, 0}, {"YUY2", 640, 360, -5}, {"YUY2", 320, 180, k30}},
         82944000,
         false,
         false,
         true,
         "YUY2",
         320,
         180,
         30,
         30,
         1440,
         {"Camera option: Frame rate = 0. Ignoring."}},
        {"a camera without a usable mode is refused",
         {{"NV16", 640, 360, k30}},
         82944000,
         false,
         false,
         false,
         "",
         0,
         0,
         0,
         0,
         0,
         {"Camera option: NV16. Format not supported.", "Fake Camera not supported"}},
    };
    // Every row gets a new capturer in the same storage, so no camera choice or decoder setting
    // carries over. The events do accumulate over the rows, which is why just the newest record is
    // looked at below.
    for (const Case& t : cases)
    {
        SCOPED_TRACE(t.name);
        ASSERT_TRUE(Build(t.maxPixelRate));
        // Has to come before the camera is set, because the formats are accepted or refused while
        // the mode is being chosen.
        if (t.decoder)
            RuxAppCapturerSetMjpegDecoder(&capturer_, CapturerDecoderStub);
        RuxVector_RuxVideoCapturerCapability modes = Modes(t.modes);
        LogCapture log("debug");
        EXPECT_EQ(t.accepted,
                  RuxAppCapturerSetCamera(&capturer_, &camera_, &modes, t.skipSlowModes));
        for (const std::string& line : t.lines)
        {
            // That message is expected twice, since its row lists two unusable modes, with
            // intervals 0 and -5, and each is reported. Other lines must appear exactly once.
            EXPECT_EQ(1u + (line == "Camera option: Frame rate = 0. Ignoring."),
                      log.Count(RUX_LOG_INFO, line))
                << line;
        }
        if (t.accepted)
        {
            ASSERT_EQ(&camera_, RuxAppCapturerGetCamera(&capturer_));
            // Fetched after the camera was set, because the record behind videoSource belongs to
            // the chosen camera.
            const RuxAppCapturerVideoSource* s = capturer_.videoSource;
            const RuxMediaFormat expected = CapturerFormat(t.format);
            EXPECT_EQ(RuxMediaFormatGetValue(&expected), RuxMediaFormatGetValue(&s->format));
            EXPECT_EQ(t.cropWidth, s->cropWidth);
            EXPECT_EQ(t.cropHeight, s->cropHeight);
            EXPECT_EQ(t.captureRate, s->captureRate);
            EXPECT_EQ(t.encodeRate, s->encodeRate);
            EXPECT_EQ(t.cpuFps, s->cpuFrameRate);
            // The application must hear the same numbers that the record holds. The emptiness
            // check is fatal because back() on an empty vector is undefined.
            ASSERT_FALSE(events_.cameras.empty());
            EXPECT_EQ(t.captureRate, events_.cameras.back().captureRate);
            ASSERT_FALSE(events_.encodes.empty());
            EXPECT_EQ(t.cropWidth, events_.encodes.back().encodeWidth);
        }
        else
        {
            EXPECT_EQ(nullptr, RuxAppCapturerGetCamera(&capturer_));
        }
        RuxVectorDestruct(&modes);
        RuxAppCapturerDestruct(&capturer_);
        // Checked inside the loop so that a leak is reported under the name of the row that caused
        // it, for refused cameras as well as accepted ones.
        EXPECT_EQ(0u, allocator_.liveBlocks());
    }
}

// The logged score can be followed by hand: 640 x 480 is cropped to 640 x 360, which gives 230400
// pixels at rate 30, and keeping 360 of 480 rows gives 75 percent.
TEST_F(AppCapturerTest, ScoresAndCropPercentAreLogged)
{
    ASSERT_TRUE(Build());
    RuxVector_RuxVideoCapturerCapability modes = Modes({{"YUYV", 640, 480, 33333333}});
    LogCapture log("debug");
    ASSERT_TRUE(RuxAppCapturerSetCamera(&capturer_, &camera_, &modes, false));
    // Crop percent 75, level 4 (even: pixels before rate), format other than I420 and MJPG.
    EXPECT_EQ(1u, log.Count(RUX_LOG_DEBUG, "Score = {1, 4, 230400, 30, 1, 75}"));
    RuxVectorDestruct(&modes);
    RuxAppCapturerDestruct(&capturer_);
}

TEST_F(AppCapturerTest, CroppedDimensionsAndStartIntervals)
{
    // The dimension is multiplied by the first term and divided by the second: 1280 * 3 / 4 = 960,
    // 720 * 3 / 4 = 540 and 360 * 1 / 2 = 180.
    EXPECT_EQ(960u, RuxAppCapturerGetCroppedDimention(1280, 3, 4));
    EXPECT_EQ(540u, RuxAppCapturerGetCroppedDimention(720, 3, 4));
    EXPECT_EQ(180u, RuxAppCapturerGetCroppedDimention(360, 1, 2));
    {
        LogCapture log("error");
        // A zero term leaves the dimension as it was and logs an error, so callers keep a usable
        // size instead of getting 0. The misspelt word in the message is part of the text being
        // compared.
        EXPECT_EQ(720u, RuxAppCapturerGetCroppedDimention(720, 0, 4));
        EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR,
                                "Invalid paramaters used to crop video: up = 0 & down = 4"));
    }
    struct Interval
    {
        uint32_t height, modeRate, captureRate;
        RuxTime expected;
    };
    // The start interval is not simply a second divided by the rate. At height 1080 a 60 frame
    // mode is started at 33366700, about 29.97 frames per second, and rate 59 at height 720 gives
    // 16683300, about 59.94. The last row shows a capture rate of 30 overruling a mode rate of 60.
    for (const Interval& i : std::vector<Interval>{{1080, 60, 60, 33366700},
                                                   {720, 60, 60, 16666600},
                                                   {720, 59, 59, 16683300},
                                                   {720, 30, 30, 33333333},
                                                   {480, 60, 30, 33333333}})
    {
        EXPECT_EQ(i.expected, RuxAppCapturerFrameIntervalFor_(i.height, i.modeRate, i.captureRate))
            << i.height << "@" << i.modeRate;
    }

    // The camera is started with the mode's size, format and that interval.
    ASSERT_TRUE(Build());
    RuxVector_RuxVideoCapturerCapability modes = Modes({{"YUYV", 1280, 720, 16666666}});
    ASSERT_TRUE(RuxAppCapturerSetCamera(&capturer_, &camera_, &modes, false));
    // Selecting a camera does not start it, so a preview is started to make the capturer hand the
    // mode to the device. The current capability is then read back from the camera itself.
    ASSERT_TRUE(RuxAppCapturerStartPreview(&capturer_, Renderer()));
    const RuxVideoCapturerCapability current = RuxVideoCapturerGetCurrentCapability(&camera_);
    EXPECT_EQ(1280, current.width);
    EXPECT_EQ(720, current.height);
    // The mode was listed with 16666666, so reading back 16666600 proves that the computed
    // interval reached the camera and not the listed one.
    EXPECT_EQ(16666600, current.frameInterval);
    RuxVectorDestruct(&modes);
    RuxAppCapturerDestruct(&capturer_);
}

// Values that would later be used as divisors are turned away at the door. A refused setter
// returns false and leaves the earlier value in force, as the preview rate of 30 shows.
TEST_F(AppCapturerTest, ZeroRatesAndTermsAreRefused)
{
    EXPECT_EQ(nullptr, RuxAppCapturerConstruct(&capturer_, 16, 0, 82944000, nullptr, false, nullptr,
                                               nullptr, nullptr, nullptr, allocator_.get()));
    ASSERT_TRUE(Build());
    EXPECT_FALSE(RuxAppCapturerSetPreviewRate(&capturer_, 0));
    EXPECT_EQ(30u, capturer_.previewRate.load());
    EXPECT_TRUE(RuxAppCapturerSetPreviewRate(&capturer_, 15));
    EXPECT_FALSE(RuxAppCapturerSetUserDownsampling(&capturer_, 3, 0));
    EXPECT_TRUE(RuxAppCapturerSetUserDownsampling(&capturer_, 3, 4));
    EXPECT_EQ(uint32_t(RUX_APP_CAPTURER_FLAG_USER_DOWNSAMPLING),
              RuxAppCapturerGetFlags(&capturer_));
    // A ratio with equal terms means full size, so 2/2 is accepted and clears the downsampling
    // flag that 3/4 had set.
    EXPECT_TRUE(RuxAppCapturerSetUserDownsampling(&capturer_, 2, 2));
    EXPECT_EQ(0u, RuxAppCapturerGetFlags(&capturer_));
    RuxAppCapturerDestruct(&capturer_);
}

// Frames handed to the frame handler directly, as the capture thread would.
class AppCapturerFrameTest : public AppCapturerTest
{
protected:
    // Leaves the capturer with a selected camera and a video source record but nothing started,
    // which is all the frame handlers need. A fatal assertion in here leaves just this helper and
    // not the calling test, so a failure shows up again in the checks that follow.
    void Configure(const char* format, int32_t width, int32_t height)
    {
        ASSERT_TRUE(Build());
        RuxVector_RuxVideoCapturerCapability modes = Modes({{format, width, height, 33333333}});
        ASSERT_TRUE(RuxAppCapturerSetCamera(&capturer_, &camera_, &modes, false));
        RuxVectorDestruct(&modes);
    }
    // Wraps the caller's bytes in a frame with square pixels and runs the handler on the calling
    // thread, so the result can be read from Last() on return. The bytes must live through the
    // call. A negative height marks a picture stored bottom-up. A camera must have been set,
    // because the handler is given its source record.
    void Feed(const char* format, const std::vector<uint8_t>& bytes, int32_t width, int32_t height)
    {
        RuxVideoFrame frame;
        const RuxMediaFormat code = CapturerFormat(format);
        ASSERT_TRUE(RuxVideoFrameConstructFromExternal(&frame, bytes.data(), bytes.size(), &code,
                                                       width, height, 1, 1, 1000, 2000,
                                                       RuxMallocAllocatorGetDefault()));
        RuxAppCapturerProcessVideoSample_(&camera_, &frame, capturer_.videoSource);
        RuxVideoFrameDestruct(&frame);
    }
    // A reference into the live record, not a copy. The next frame can change what it shows, and
    // it is dead once the capturer is destructed, so tests compare before feeding again or
    // destructing.
    const RuxYuv420Image& Last() { return capturer_.videoSource->lastImage; }
    // Compares row by row and just the visible width, since the two images may have different
    // pitches and the padding behind each row has no defined content. It stops at the first
    // differing row to keep a failure readable.
    static void ExpectPlane(const uint8_t* expected, size_t expectedPitch, const uint8_t* actual,
                            size_t actualPitch, uint32_t width, uint32_t height, const char* name)
    {
        for (uint32_t row = 0; row < height; ++row)
            ASSERT_EQ(0, memcmp(expected + row * expectedPitch, actual + row * actualPitch, width))
                << name << " row " << row;
    }
};

// Repeatable noise: the same seed gives the same bytes in every run, so a failure can be
// reproduced. The output comes from bits 16 to 23 because the low bits of such a generator repeat
// after a short period. The multiplication wraps, which is defined for unsigned values.
std::vector<uint8_t> CapturerPattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed;
    for (uint8_t& b : bytes)
    {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return bytes;
}

TEST_F(AppCapturerFrameTest, PackedFramesAreConvertedAndScaledFromTheCentreCrop)
{
    Configure("YUY2", 1280, 720);
    // 3/4 of 1280 x 720 gives the 960 x 540 expected below. The mode is already 16:9, so nothing
    // is cropped and scaling is the only change of size.
    ASSERT_TRUE(RuxAppCapturerSetUserDownsampling(&capturer_, 3, 4));
    const std::vector<uint8_t> bytes = CapturerPattern(1280 * 720 * 2, 7);
    Feed("YUY2", bytes, 1280, 720);
    ASSERT_EQ(960u, RuxYuv420ImageGetWidth(&Last()));
    ASSERT_EQ(540u, RuxYuv420ImageGetHeight(&Last()));

    // The same picture through the converter and the scaler called directly.
    RuxAllocator* a = RuxMallocAllocatorGetDefault();
    // The reference converts at full size first and scales afterwards. The planes must then match
    // byte for byte, so a handler that scaled before converting, or used another filter, would
    // fail even if the picture looked alike.
    RuxYuv420Image full, scaled;
    ASSERT_TRUE(RuxYuv420ImageConstruct(&full, 1280, 720, a, a));
    RuxVideoCommonYuyvToI420(RuxYuv420ImageGetStartPixelY(&full), RuxYuv420ImageGetPitchY(&full),
                             RuxYuv420ImageGetStartPixelU(&full), RuxYuv420ImageGetPitchU(&full),
                             RuxYuv420ImageGetStartPixelV(&full), RuxYuv420ImageGetPitchV(&full),
                             bytes.data(), 1280 * 2, 1280, 720);
    ASSERT_TRUE(RuxYuv420ImageConstruct(&scaled, 960, 540, a, a));
    ASSERT_TRUE(RuxYuv420ImageScale(&full, &scaled, a));
    ExpectPlane(RuxYuv420ImageGetStartPixelY(&scaled), RuxYuv420ImageGetPitchY(&scaled),
                RuxYuv420ImageGetStartPixelY(&Last()), RuxYuv420ImageGetPitchY(&Last()), 960, 540,
                "Y");
    // Chroma planes of a 4:2:0 image have half the width and half the height, so 960 x 540 luma
    // comes with 480 x 270 chroma.
    ExpectPlane(RuxYuv420ImageGetStartPixelU(&scaled), RuxYuv420ImageGetPitchU(&scaled),
                RuxYuv420ImageGetStartPixelU(&Last()), RuxYuv420ImageGetPitchU(&Last()), 480, 270,
                "U");
    ExpectPlane(RuxYuv420ImageGetStartPixelV(&scaled), RuxYuv420ImageGetPitchV(&scaled),
                RuxYuv420ImageGetStartPixelV(&Last()), RuxYuv420ImageGetPitchV(&Last()), 480, 270,
                "V");
    RuxYuv420ImageDestruct(&scaled);
    RuxYuv420ImageDestruct(&full);
    RuxAppCapturerDestruct(&capturer_);
}

// The other frame handler: the crop follows the first frame's pixel aspect ratio once, then the
// picture is turned. Checked against the YUY2 converter on the narrowed centre crop, turned by
// plain index arithmetic.
TEST_F(AppCapturerFrameTest, ScaleAndRotateNarrowsTheCropToTheParAndTurns)
{
    // The turn depends on both the rotation setting and the frame's mirror flag: setting 2 gives
    // 270 degrees on a plain frame but 90 on a mirrored one. The crop is stated before the turn. A
    // ratio of 3:4 reduces the height, 360 * 3 / 4 = 270, and 4:3 reduces the width, 640 * 3 / 4 =
    // 480.
    struct Row
    {
        uint32_t rotation;
        bool mirrored;
        uint32_t parNum, parDen;
        uint32_t angle, cropWidth, cropHeight;
        const char* line;
    };
    const Row rows[] = {
        {3, false, 3, 4, 90, 640, 270, "Updated cropped height to = 270 from 360 PAR = 3:4"},
        {2, true, 3, 4, 90, 640, 270, "Updated cropped height to = 270 from 360 PAR = 3:4"},
        {2, false, 4, 3, 270, 480, 360, "Updated cropped width to = 480 from 640 PAR = 4:3"},
        {1, false, 4, 3, 180, 480, 360, "Updated cropped width to = 480 from 640 PAR = 4:3"},
        {0, true, 1, 1, 0, 640, 360, nullptr},
    };
    RuxAllocator* a = RuxMallocAllocatorGetDefault();
    const std::vector<uint8_t> bytes = CapturerPattern(640 * 360 * 2, 11);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.angle);
        Configure("YUY2", 640, 360);
        RuxAppCapturerSetRotation(&capturer_, row.rotation);
        LogCapture log("info");
        // Counted after Configure, because setting the camera reports an encode size too and would
        // otherwise be mistaken for the report about the narrowed crop.
        const size_t encodesBefore = events_.encodes.size();
        const RuxMediaFormat code = CapturerFormat("YUY2");
        // The same frame goes through twice, because the crop may be narrowed for the first one
        // alone. If it were applied again, 270 rows would shrink further and the size checks and
        // the count of log lines would fail.
        for (int i = 0; i < 2; ++i)
        {
            RuxVideoFrame frame;
            ASSERT_TRUE(RuxVideoFrameConstructFromExternal(&frame, bytes.data(), bytes.size(),
                                                           &code, 640, 360, row.parNum, row.parDen,
                                                           1000, 2000, a));
            RuxVideoFrameSetMirrored(&frame, row.mirrored ? 1 : 0);
            RuxAppCapturerProcessVideoSampleWithScaleAndRotate_(&camera_, &frame,
                                                                capturer_.videoSource);
            RuxVideoFrameDestruct(&frame);
        }
        EXPECT_EQ(row.cropWidth, capturer_.videoSource->cropWidth);
        EXPECT_EQ(row.cropHeight, capturer_.videoSource->cropHeight);
        if (row.line)
        {
            // Once, not per frame; the application hears the new encode size.
            EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, row.line));
            ASSERT_GT(events_.encodes.size(), encodesBefore);
            EXPECT_EQ(row.cropWidth, events_.encodes.back().encodeWidth);
            EXPECT_EQ(row.cropHeight, events_.encodes.back().encodeHeight);
        }
        else
            EXPECT_EQ(0u, log.CountContaining(RUX_LOG_INFO, "Updated cropped"));

        // The narrowed centre crop through the converter, then turned clockwise.
        const uint32_t cw = row.cropWidth, ch = row.cropHeight;
        RuxYuv420Image crop;
        ASSERT_TRUE(RuxYuv420ImageConstruct(&crop, int32_t(cw), int32_t(ch), a, a));
        // Address of the crop's first pixel: half of the dropped rows at 1280 bytes each, plus
        // half of the dropped columns at two bytes each. A 270 row crop starts 45 rows down at
        // byte 57600, and a 480 column crop starts 80 pixels in at byte 160. The column offset
        // must be even, as two pixels share one chroma pair.
        const uint8_t* start = bytes.data() + size_t((360 - ch) / 2) * 1280 + ((640 - cw) / 2) * 2;
        RuxVideoCommonYuyvToI420(
            RuxYuv420ImageGetStartPixelY(&crop), RuxYuv420ImageGetPitchY(&crop),
            RuxYuv420ImageGetStartPixelU(&crop), RuxYuv420ImageGetPitchU(&crop),
            RuxYuv420ImageGetStartPixelV(&crop), RuxYuv420ImageGetPitchV(&crop), start, 1280, cw,
            int32_t(ch));
        const bool turned = row.angle == 90 || row.angle == 270;
        // A quarter turn swaps width and height, so the 640 x 270 crop comes out as 270 x 640. A
        // mismatch is fatal because the loops below would index past the smaller image.
        ASSERT_EQ(turned ? ch : cw, RuxYuv420ImageGetWidth(&Last()));
        ASSERT_EQ(turned ? cw : ch, RuxYuv420ImageGetHeight(&Last()));
        for (int plane = 0; plane < 3; ++plane)
        {
            // Chroma is turned by the same rule on its own half-size grid, so the mapping below
            // uses the plane's dimensions and not those of the luma, for example 320 x 135 for the
            // 640 x 270 crop.
            const uint32_t w = plane ? cw / 2 : cw, h = plane ? ch / 2 : ch;
            const auto pick = [&](const RuxYuv420Image* i)
            {
                return plane == 0   ? RuxYuv420ImageGetStartPixelY(i)
                       : plane == 1 ? RuxYuv420ImageGetStartPixelU(i)
                                    : RuxYuv420ImageGetStartPixelV(i);
            };
            const auto pitch = [&](const RuxYuv420Image* i)
            {
                return plane == 0   ? RuxYuv420ImageGetPitchY(i)
                       : plane == 1 ? RuxYuv420ImageGetPitchU(i)
                                    : RuxYuv420ImageGetPitchV(i);
            };
            const uint8_t* in = pick(&crop);
            const uint8_t* out = pick(&Last());
            // Differences are counted and checked once per plane, as a check inside the loops
            // could print many thousands of failures for one wrong turn.
            uint32_t mismatches = 0;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                {
                    // Where source pixel (x, y) lands after a clockwise turn.
                    uint32_t ox = x, oy = y;
                    // At 90 degrees the source's top-left pixel (0, 0) lands at (h - 1, 0), the
                    // top-right corner of the output, and source rows become output columns from
                    // right to left. The 270 degree case does the reverse: (0, 0) goes to (0, w -
                    // 1), the bottom-left corner.
                    if (row.angle == 90)
                        ox = h - 1 - y, oy = x;
                    else if (row.angle == 180)
                        ox = w - 1 - x, oy = h - 1 - y;
                    else if (row.angle == 270)
                        ox = y, oy = w - 1 - x;
                    mismatches += in[y * pitch(&crop) + x] != out[oy * pitch(&Last()) + ox];
                }
            EXPECT_EQ(0u, mismatches) << "plane " << plane;
        }
        RuxYuv420ImageDestruct(&crop);
        RuxAppCapturerDestruct(&capturer_);
    }
}

TEST_F(AppCapturerFrameTest, I420IsReadInPlaceAtEvenOffsets)
{
    // 640 x 480 cropped to 640 x 360: luma from row 60, chroma from row 30.
    Configure("I420", 640, 480);
    // An I420 picture has a full luma plane followed by two quarter-size chroma planes, 640 * 480
    // * 3 / 2 = 460800 bytes in all.
    const std::vector<uint8_t> bytes = CapturerPattern(640 * 480 * 3 / 2, 11);
    Feed("I420", bytes, 640, 480);
    ASSERT_EQ(640u, RuxYuv420ImageGetWidth(&Last()));
    ASSERT_EQ(360u, RuxYuv420ImageGetHeight(&Last()));
    const uint8_t* y = bytes.data();
    const uint8_t* u = y + 640 * 480;
    const uint8_t* v = u + 320 * 240;
    // The crop drops (480 - 360) / 2 = 60 rows at the top. An even number is needed because one
    // chroma row serves two luma rows: row 60 pairs with chroma row 30, while an odd start would
    // shift colour against brightness.
    ExpectPlane(y + 60 * 640, 640, RuxYuv420ImageGetStartPixelY(&Last()),
                RuxYuv420ImageGetPitchY(&Last()), 640, 360, "Y");
    ExpectPlane(u + 30 * 320, 320, RuxYuv420ImageGetStartPixelU(&Last()),
                RuxYuv420ImageGetPitchU(&Last()), 320, 180, "U");
    ExpectPlane(v + 30 * 320, 320, RuxYuv420ImageGetStartPixelV(&Last()),
                RuxYuv420ImageGetPitchV(&Last()), 320, 180, "V");
    RuxAppCapturerDestruct(&capturer_);
}

TEST_F(AppCapturerFrameTest, BottomUpFramesComeOutUprightAndUnknownFormatsAreDropped)
{
    Configure("YUY2", 64, 36);
    // Each stored row holds its row number as luma; stored bottom-up, the last stored row is the
    // picture's top row.
    std::vector<uint8_t> bytes(64 * 36 * 2);
    // Luma runs from 100 to 135, which fits in a byte and differs for every row, so a single
    // sample per row tells where that row ended up. Chroma is the neutral 128.
    for (int row = 0; row < 36; ++row)
        for (int x = 0; x < 64; ++x)
        {
            bytes[size_t(row * 128 + 2 * x)] = uint8_t(100 + row);
            bytes[size_t(row * 128 + 2 * x + 1)] = 128;
        }
    // The negative height says that the first stored row is the bottom of the picture. After the
    // flip, output row 0 must hold 135 and output row 35 must hold 100.
    Feed("YUY2", bytes, 64, -36);
    ASSERT_EQ(36u, RuxYuv420ImageGetHeight(&Last()));
    for (uint32_t row = 0; row < 36; ++row)
        EXPECT_EQ(100 + 35 - row,
                  RuxYuv420ImageGetStartPixelY(&Last())[row * RuxYuv420ImageGetPitchY(&Last())])
            << row;

    LogCapture log("warning");
    // The pixel address is remembered to show that a refused frame leaves the last image alone:
    // after the NV12 frame the record must still point to the same buffer.
    const RuxYuv420Image before = Last();
    const uint8_t* pixels = RuxYuv420ImageGetStartPixelY(&before);
    Feed("NV12", std::vector<uint8_t>(64 * 36 * 3 / 2, 0), 64, 36);
    // The warning prints the format code as a hexadecimal number with the first letter in the
    // lowest byte: 4e is N, 56 is V, 31 is 1 and 32 is 2.
    EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING, "Unknown Video frame format = 3231564e rejected"));
    EXPECT_EQ(pixels, RuxYuv420ImageGetStartPixelY(&Last()));
    RuxAppCapturerDestruct(&capturer_);
}

// The Bayer formats: four bytes per pixel as the camera lays them out, the mosaic cropped from an
// even row so its pattern keeps its phase; the same picture as the picture-conversion layer's own
// constructors make of the centre crop.
TEST_F(AppCapturerFrameTest, BayerFramesAreConvertedFromTheCentreCrop)
{
    // Pairs a format with the constructor that makes the reference picture for it, so both formats
    // go through the same checks.
    struct Bayer
    {
        const char* format;
        RuxYuv420Image* (*construct)(RuxYuv420Image*, const uint8_t*, int32_t, int32_t, int32_t,
                                     RuxAllocator*, RuxAllocator*);
    };
    for (const Bayer& b : {Bayer{"BYR1", RuxYuv420ImageConstructFromBYR1},
                           Bayer{"BYR2", RuxYuv420ImageConstructFromBYR2}})
    {
        // 64 x 52 crops to 64 x 36 from row 8.
        Configure(b.format, 64, 52);
        const std::vector<uint8_t> bytes = CapturerPattern(64 * 52 * 4, 5);
        Feed(b.format, bytes, 64, 52);
        ASSERT_EQ(64u, RuxYuv420ImageGetWidth(&Last())) << b.format;
        ASSERT_EQ(36u, RuxYuv420ImageGetHeight(&Last())) << b.format;
        RuxAllocator* a = RuxMallocAllocatorGetDefault();
        RuxYuv420Image expected;
        // (52 - 36) / 2 = 8 rows are skipped, 8 * 64 * 4 = 2048 bytes, with 256 bytes from one row
        // to the next. Cropping happens before conversion, so the reference is made from the crop
        // alone and border pixels are handled as they are at a true picture edge.
        ASSERT_NE(nullptr, b.construct(&expected, bytes.data() + 8 * 64 * 4, 64 * 4, 64, 36, a, a));
        ExpectPlane(RuxYuv420ImageGetStartPixelY(&expected), RuxYuv420ImageGetPitchY(&expected),
                    RuxYuv420ImageGetStartPixelY(&Last()), RuxYuv420ImageGetPitchY(&Last()), 64, 36,
                    "Y");
        ExpectPlane(RuxYuv420ImageGetStartPixelU(&expected), RuxYuv420ImageGetPitchU(&expected),
                    RuxYuv420ImageGetStartPixelU(&Last()), RuxYuv420ImageGetPitchU(&Last()), 32, 18,
                    "U");
        ExpectPlane(RuxYuv420ImageGetStartPixelV(&expected), RuxYuv420ImageGetPitchV(&expected),
                    RuxYuv420ImageGetStartPixelV(&Last()), RuxYuv420ImageGetPitchV(&Last()), 32, 18,
                    "V");
        RuxYuv420ImageDestruct(&expected);
        RuxAppCapturerDestruct(&capturer_);
    }
}

// Preview and video are two users of one camera: the first to start turns streaming on and the
// last to stop turns it off. The fake device's counters show that nothing restarts in between. The
// participant is needed because video is sent through it.
TEST_F(AppCapturerTest, PreviewAndVideoShareTheCamera)
{
    ASSERT_TRUE(Build(82944000, true));
    ASSERT_NE(nullptr, participant_);
    RuxVector_RuxVideoCapturerCapability modes = Modes({{"YUYV", 640, 480, 33333333}});
    ASSERT_TRUE(RuxAppCapturerSetCamera(&capturer_, &camera_, &modes, false));
    ASSERT_TRUE(RuxAppCapturerStartPreview(&capturer_, Renderer()));
    EXPECT_EQ(1, fake_.StreamOns());
    ASSERT_TRUE(RuxAppCapturerStartVideo(&capturer_));
    EXPECT_EQ(1, fake_.StreamOns());  // not restarted
    // State 2 is what both video and preview show while they run, and 0 is what they show when
    // stopped or after a failed start.
    EXPECT_EQ(2u, capturer_.videoState.load());
    EXPECT_TRUE(RuxAppCapturerStartVideo(&capturer_));  // already running
    RuxAppCapturerStopPreview(&capturer_);
    EXPECT_EQ(0, fake_.StreamOffs());  // still running for video
    EXPECT_EQ(RUX_VIDEO_CAPTURER_STATE_STARTED, RuxVideoCapturerGetState(&camera_));
    EXPECT_TRUE(RuxLocalSourceGetSender(&capturer_.videoSource->localSource));

    // A camera change stops both and restores what ran (video only now).
    ASSERT_TRUE(RuxAppCapturerStartPreview(&capturer_, Renderer()));
    // Both preview and video are running at this point, so both must be running again afterwards,
    // on the second camera, with the first one stopped. The same mode list serves for either
    // camera.
    ASSERT_TRUE(RuxAppCapturerSetCamera(&capturer_, &second_, &modes, false));
    EXPECT_EQ(&second_, RuxAppCapturerGetCamera(&capturer_));
    EXPECT_EQ(2u, capturer_.videoState.load());
    EXPECT_EQ(2u, capturer_.previewState.load());
    EXPECT_EQ(RUX_VIDEO_CAPTURER_STATE_STARTED, RuxVideoCapturerGetState(&second_));
    EXPECT_NE(RUX_VIDEO_CAPTURER_STATE_STARTED, RuxVideoCapturerGetState(&camera_));

    // This time video stops first. The second camera must go on for the preview, and it stops once
    // the preview ends as well.
    RuxAppCapturerStopVideo(&capturer_);
    EXPECT_EQ(RUX_VIDEO_CAPTURER_STATE_STARTED, RuxVideoCapturerGetState(&second_));
    RuxAppCapturerStopPreview(&capturer_);
    EXPECT_NE(RUX_VIDEO_CAPTURER_STATE_STARTED, RuxVideoCapturerGetState(&second_));
    RuxVectorDestruct(&modes);
    RuxAppCapturerDestruct(&capturer_);
    EXPECT_EQ(0u, allocator_.liveBlocks());
}

TEST_F(AppCapturerTest, AFailedStartLeavesNothingRunning)
{
    // Makes the fake device refuse to start streaming with an I/O error. Selecting the camera
    // still works, so the failure appears in the start calls, where the capturer has to undo what
    // it has already set.
    fake_.Edit(kCapturerCameraPath, [](RuxFakeV4l2::Node& n) { n.streamOnError = EIO; });
    RuxVector_RuxVideoCapturerCapability modes = Modes({{"YUYV", 640, 480, 33333333}});
    // Without a participant there is no source to send: video is refused.
    ASSERT_TRUE(Build());
    ASSERT_TRUE(RuxAppCapturerSetCamera(&capturer_, &camera_, &modes, false));
    EXPECT_FALSE(RuxAppCapturerStartVideo(&capturer_));
    EXPECT_EQ(0u, capturer_.videoState.load());
    RuxAppCapturerDestruct(&capturer_);

    ASSERT_TRUE(Build(82944000, true));
    ASSERT_TRUE(RuxAppCapturerSetCamera(&capturer_, &camera_, &modes, false));
    // Now the participant exists and the start gets as far as the camera, which fails. The state
    // must return to 0 and the source must no longer be marked as sending, or the other side would
    // expect video that does not come.
    EXPECT_FALSE(RuxAppCapturerStartVideo(&capturer_));
    EXPECT_EQ(0u, capturer_.videoState.load());
    ASSERT_TRUE(capturer_.videoSource->localSourceValid);
    EXPECT_FALSE(RuxLocalSourceGetSender(&capturer_.videoSource->localSource));
    EXPECT_FALSE(RuxAppCapturerStartPreview(&capturer_, Renderer()));
    EXPECT_EQ(0u, capturer_.previewState.load());
    RuxVectorDestruct(&modes);
    RuxAppCapturerDestruct(&capturer_);
    EXPECT_EQ(0u, allocator_.liveBlocks());
}

TEST_F(AppCapturerTest, BindingAParticipantInstallsTheCapturerCallbacks)
{
    ASSERT_TRUE(Build());
    // Build was called without a participant, so one is made here and bound later. This covers
    // binding to a capturer that is already alive, instead of through its constructor.
    ASSERT_EQ(nullptr, participant_);
    ASSERT_NE(nullptr,
              RuxAppParticipantConstruct(&participant_, "Tester", "127.0.0.1", RuxTestFreePort(),
                                         "127.0.0.1", nullptr, nullptr));
    RuxLocalParticipant* lp = RuxAppParticipantGetLocalParticipant(&participant_);
    // Clearing with nothing bound reports false, and so does binding while a participant is
    // already bound, even if it is the same one. A participant therefore has to be cleared before
    // another can be set.
    EXPECT_FALSE(RuxAppCapturerClearParticipant(&capturer_));
    ASSERT_TRUE(RuxAppCapturerSetParticipant(&capturer_, &participant_));
    EXPECT_FALSE(RuxAppCapturerSetParticipant(&capturer_, &participant_));
    EXPECT_EQ(&capturer_, RuxLocalParticipantGetCapturerData(lp));
    EXPECT_EQ(participant_->echoSuppressor, capturer_.echoSuppressor);

    // A video source shown by the conference starts a new bandwidth average; others do not.
    RuxLocalSource video, audio;
    ASSERT_TRUE(RuxLocalSourceConstruct(&video, RUX_SOURCETYPE_VIDEO, "v", nullptr, lp,
                                        RuxMallocAllocatorGetDefault()));
    ASSERT_TRUE(RuxLocalSourceConstruct(&audio, RUX_SOURCETYPE_AUDIO, "a", nullptr, lp,
                                        RuxMallocAllocatorGetDefault()));
    // The capturer stores its functions in the participant's callback table. The test takes the
    // function out and calls it as the session would, which needs neither a call nor a second
    // participant.
    const auto shown = lp->callbacks.localSourceShow.load();
    ASSERT_NE(nullptr, shown);
    // Values the capturer would not set itself, so it is plain whether a callback wrote to them.
    // The audio source must leave the 1 in place. The video source restarts the average at 250000
    // and stamps the sample time.
    capturer_.avgSendBandwidth = 1;
    capturer_.lastBandwidthSample = 0;
    shown(lp, &audio, 0, 0, 0, lp->userData);
    EXPECT_EQ(1u, capturer_.avgSendBandwidth.load());
    shown(lp, &video, 0, 0, 0, lp->userData);
    EXPECT_EQ(250000u, capturer_.avgSendBandwidth.load());
    EXPECT_NE(0, capturer_.lastBandwidthSample.load());
    RuxLocalSourceDestruct(&video);
    RuxLocalSourceDestruct(&audio);

    ASSERT_TRUE(RuxAppCapturerSetUserDownsampling(&capturer_, 3, 4));
    // Clearing removes the callbacks and the back pointer, so the participant can no longer reach
    // the capturer. It also drops the downsampling set just before, as the cleared flags show.
    EXPECT_TRUE(RuxAppCapturerClearParticipant(&capturer_));
    EXPECT_EQ(nullptr, RuxLocalParticipantGetCapturerData(lp));
    EXPECT_EQ(nullptr, lp->callbacks.localSourceShow.load());
    EXPECT_EQ(0u, RuxAppCapturerGetFlags(&capturer_));
    RuxAppCapturerDestruct(&capturer_);
    EXPECT_EQ(0u, allocator_.liveBlocks());
}

TEST_F(AppCapturerTest, SendLimitsFollowThePictureSizeAndTheUserLimit)
{
    struct Limit
    {
        uint32_t width, height, expected;
    };
    // For the two largest sizes the limit is half the pixel count plus 2000000: 2560 x 1440 has
    // 3686400 pixels, and 1843200 + 2000000 = 3843200.
    for (const Limit& l : std::vector<Limit>{{1280, 720, 1507200},
                                             {320, 180, 329600},
                                             {640, 360, 710800},
                                             {1920, 1200, 2000000 + 1152000},
                                             {2560, 1440, 3843200}})
    {
        EXPECT_EQ(l.expected, RuxAppCapturerSendBitRateFor(l.width, l.height))
            << l.width << "x" << l.height;
    }

    ASSERT_TRUE(Build(82944000, true));
    // The cameras are alternated so that the second pass really changes the camera. Each start
    // must then compute the limit from the new picture, otherwise 1507200 would remain in place
    // for the small one.
    for (const Limit& l : std::vector<Limit>{{1280, 720, 1507200}, {320, 180, 329600}})
    {
        RuxVector_RuxVideoCapturerCapability modes =
            Modes({{"YUYV", int32_t(l.width), int32_t(l.height), 33333333}});
        ASSERT_TRUE(RuxAppCapturerSetCamera(&capturer_, l.width == 1280 ? &camera_ : &second_,
                                            &modes, false));
        ASSERT_TRUE(RuxAppCapturerStartVideo(&capturer_));
        EXPECT_EQ(l.expected, capturer_.videoSource->localSource.impl->maxEncodeBitRate.load());
        RuxAppCapturerStopVideo(&capturer_);
        RuxVectorDestruct(&modes);
    }
    // The user limit caps it, at once while video runs.
    ASSERT_TRUE(RuxAppCapturerStartVideo(&capturer_));
    // The loop left the 320 x 180 camera selected, whose own limit is 329600. The user's 300000 is
    // lower and wins at once. Raising it to the largest value brings the picture's limit back, so
    // the user's limit can lower the result but not raise it.
    RuxAppCapturerSetMaxVideoSendBitRate_(&capturer_, 300000);
    EXPECT_EQ(300000u, capturer_.videoSource->localSource.impl->maxEncodeBitRate.load());
    RuxAppCapturerSetMaxVideoSendBitRate_(&capturer_, 0xFFFFFFFFu);
    EXPECT_EQ(329600u, capturer_.videoSource->localSource.impl->maxEncodeBitRate.load());
    // Destructed while video is still running, so the destructor has to stop video itself. The
    // check after it shows that nothing stays allocated.
    RuxAppCapturerDestruct(&capturer_);
    EXPECT_EQ(0u, allocator_.liveBlocks());
}

TEST_F(AppCapturerTest, ExternalVideoReplacesTheCamera)
{
    const RuxMediaFormat i420 = CapturerFormat("I420");
    ASSERT_TRUE(Build());
    // Without a participant there is nothing to send through.
    EXPECT_FALSE(RuxAppCapturerStartExternalVideo(&capturer_, &i420, 320, 180, 15));
    RuxAppCapturerDestruct(&capturer_);

    ASSERT_TRUE(Build(82944000, true));
    RuxVector_RuxVideoCapturerCapability modes = Modes({{"YUYV", 640, 480, 33333333}});
    ASSERT_TRUE(RuxAppCapturerSetCamera(&capturer_, &camera_, &modes, false));
    // A rate of 0 is refused before anything is changed, so the video state stays at 0 and the
    // valid start that follows finds the capturer idle.
    EXPECT_FALSE(RuxAppCapturerStartExternalVideo(&capturer_, &i420, 320, 180, 0));
    EXPECT_EQ(0u, capturer_.videoState.load());
    // External video and a camera exclude each other: after a successful start no camera is
    // selected, and the video state reads 2 just as for camera video. The application is told the
    // external rate through the camera event, although no camera is involved.
    ASSERT_TRUE(RuxAppCapturerStartExternalVideo(&capturer_, &i420, 320, 180, 15));
    EXPECT_EQ(nullptr, RuxAppCapturerGetCamera(&capturer_));
    EXPECT_EQ(2u, capturer_.videoState.load());
    ASSERT_NE(nullptr, capturer_.externalVideo);
    EXPECT_STREQ("Application-External-Video",
                 RuxLocalSourceGetName(&capturer_.externalVideo->localSource));
    EXPECT_EQ(329600u, capturer_.externalVideo->localSource.impl->maxEncodeBitRate.load());
    ASSERT_FALSE(events_.cameras.empty());
    EXPECT_EQ(15u, events_.cameras.back().captureRate);

    const std::vector<uint8_t> bytes = CapturerPattern(320 * 180 * 3 / 2, 3);
    RuxVideoFrame frame;
    ASSERT_TRUE(RuxVideoFrameConstructFromExternal(&frame, bytes.data(), bytes.size(), &i420, 320,
                                                   180, 1, 1, 0, 0,
                                                   RuxMallocAllocatorGetDefault()));
    // Frames are accepted only while external video runs: the same frame is refused after the stop
    // below. The content check compares the first luma row, which is enough to show that this
    // frame became the last image.
    EXPECT_TRUE(RuxAppCapturerSendExternalVideoFrame(&capturer_, &frame));
    EXPECT_EQ(320u, RuxYuv420ImageGetWidth(&capturer_.externalVideo->lastImage));
    EXPECT_EQ(0, memcmp(bytes.data(),
                        RuxYuv420ImageGetStartPixelY(&capturer_.externalVideo->lastImage), 320));
    RuxAppCapturerStopExternalVideo(&capturer_);
    EXPECT_EQ(0u, capturer_.videoState.load());
    EXPECT_FALSE(RuxAppCapturerSendExternalVideoFrame(&capturer_, &frame));
    RuxVideoFrameDestruct(&frame);
    RuxVectorDestruct(&modes);
    RuxAppCapturerDestruct(&capturer_);
    EXPECT_EQ(0u, allocator_.liveBlocks());
}

// With video running: the encoder the media session reports gets the frames, the hold repeats
// the last picture, and every previewPeriod-th frame reaches the self view.
TEST_F(AppCapturerFrameTest, HoldEncoderAndPreviewPeriod)
{
    ASSERT_TRUE(Build(82944000, true));
    RuxVector_RuxVideoCapturerCapability modes = Modes({{"YUY2", 64, 36, 33333333}});
    ASSERT_TRUE(RuxAppCapturerSetCamera(&capturer_, &camera_, &modes, false));
    RuxVectorDestruct(&modes);
    // Showing 15 of 30 captured frames per second means every second frame, so the preview period
    // becomes 30 / 15 = 2.
    ASSERT_TRUE(RuxAppCapturerSetPreviewRate(&capturer_, 15));
    RuxAppRenderer* renderer = Renderer();
    ASSERT_NE(nullptr, renderer);
    ASSERT_TRUE(RuxAppCapturerStartPreview(&capturer_, renderer));
    ASSERT_TRUE(RuxAppCapturerStartVideo(&capturer_));
    EXPECT_EQ(2u, capturer_.videoSource->previewPeriod.load());
    // One scene pass is run by hand so that the preview stream gets its tile. Before it has one
    // there is no tile index, and no video buffer whose counter could be read.
    RuxAppRendererSceneOnFrame(nullptr, 0, &renderer->sceneImpl);
    const int32_t tile = RuxAppRendererSceneStreamGetTileIndex(renderer->previewStream);
    ASSERT_GE(tile, 0);
    const RuxSceneVideo& video = renderer->sceneImpl.tiles.at(size_t(tile))->video;
    // Taken as a baseline because only the growth of the counter says how many camera frames
    // reached the self view.
    const uint64_t before = video.buffer.framesIn;

    // An encoder reported for another source changes nothing; for the camera's it gets frames.
    RuxLocalParticipant* lp = RuxAppParticipantGetLocalParticipant(&participant_);
    RuxEncoder* const stand = Encoder();
    RuxLocalSource other;
    ASSERT_TRUE(RuxLocalSourceConstruct(&other, RUX_SOURCETYPE_VIDEO, "other", nullptr, lp,
                                        RuxMallocAllocatorGetDefault()));
    // The callback has to compare the reported source with its own. An encoder made for some other
    // video source must not start receiving camera frames.
    lp->callbacks.encoderCreated.load()(lp, &other, stand, lp->userData);
    EXPECT_EQ(nullptr, capturer_.videoSource->encoder.load());
    RuxLocalSourceDestruct(&other);
    const size_t encodesBefore = events_.encodes.size();
    lp->callbacks.encoderCreated.load()(lp, &capturer_.videoSource->localSource, stand,
                                        lp->userData);
    EXPECT_EQ(stand, capturer_.videoSource->encoder.load());
    EXPECT_EQ(encodesBefore + 1, events_.encodes.size());
    EXPECT_EQ(30u, capturer_.videoSource->configuredEncodeRate);

    LogCapture log("debug");
    const std::vector<uint8_t> first = CapturerPattern(64 * 36 * 2, 1);
    Feed("YUY2", first, 64, 36);
    // The address of the picture buffer serves as its identity. While the hold is on it must stay
    // the same although frames with new content arrive, and it must differ once the hold is
    // released.
    const uint8_t* shownPixels = RuxYuv420ImageGetStartPixelY(&Last());
    // Outside a call the media session cannot take the frame: the failure is logged.
    EXPECT_EQ(1u, log.Count(RUX_LOG_DEBUG, "Video frame send to encoder failed"));
    RuxAppCapturerSetVideoHold(&capturer_, true);
    for (int i = 0; i < 3; ++i) Feed("YUY2", CapturerPattern(64 * 36 * 2, 2 + i), 64, 36);
    EXPECT_EQ(shownPixels, RuxYuv420ImageGetStartPixelY(&Last()));
    // One attempt from before the hold and three during it: held frames still go to the encoder,
    // with the old picture, so the receiving side keeps getting video.
    EXPECT_EQ(4u, log.Count(RUX_LOG_DEBUG, "Video frame send to encoder failed"));
    EXPECT_EQ(before + 2, video.buffer.framesIn);  // frames 0 and 2 of 4

    RuxAppCapturerSetVideoHold(&capturer_, false);
    Feed("YUY2", CapturerPattern(64 * 36 * 2, 9), 64, 36);
    EXPECT_NE(shownPixels, RuxYuv420ImageGetStartPixelY(&Last()));
    // After this the encoder may be freed, so the capturer must forget it. The next frame makes no
    // attempt to send: the count of 5 is the earlier four plus the frame fed right after the hold.
    lp->callbacks.encoderDestroyed.load()(lp, &capturer_.videoSource->localSource, stand,
                                          lp->userData);
    EXPECT_EQ(nullptr, capturer_.videoSource->encoder.load());
    Feed("YUY2", CapturerPattern(64 * 36 * 2, 10), 64, 36);
    EXPECT_EQ(5u, log.Count(RUX_LOG_DEBUG, "Video frame send to encoder failed"));
    RuxAppCapturerDestruct(&capturer_);
}

// A still noisy picture changes less from frame to frame with the filter on; a moving block
// comes through unchanged.
TEST_F(AppCapturerFrameTest, TemporalFilterSettlesStillNoise)
{
    Configure("YUY2", 64, 36);
    // Makes the test pictures from the frame number alone, so that a filtered and an unfiltered
    // run see exactly the same input. The still picture is a fixed texture with noise of -2 to +2
    // that differs per frame, giving luma from 88 to 151.
    const auto frameBytes = [](int frame, bool moving)
    {
        std::vector<uint8_t> bytes(64 * 36 * 2);
        uint32_t x = 77u + uint32_t(frame);
        for (size_t i = 0; i < bytes.size(); i += 2)
        {
            x = x * 1103515245u + 12345u;
            const int px = int((i / 2) % 64), py = int((i / 2) / 64);
            int luma = 90 + (px * 5 + py * 3) % 60 + int((x >> 16) % 5) - 2;
            // The moving picture is a bright 16 x 16 block on a dark ground that shifts 8 pixels
            // per frame. In the last of the six frames it covers columns 40 to 55, so it stays
            // inside the 64 columns.
            if (moving)
                luma = (px >= 8 * frame && px < 8 * frame + 16 && py < 16) ? 230 : 40;
            bytes[i] = uint8_t(luma);
            bytes[i + 1] = 128;
        }
        return bytes;
    };
    const auto run = [&](bool filter, bool moving, std::vector<std::vector<uint8_t>>* out)
    {
        RuxAppCapturerSetTemporalFilter(&capturer_, filter);
        // The filter remembers earlier pictures. Without the reset each run would begin with the
        // end of the one before, and the results could not be compared.
        RuxVideoTemporalFilterReset(&capturer_.videoSource->temporalFilter);
        for (int frame = 0; frame < 6; ++frame)
        {
            Feed("YUY2", frameBytes(frame, moving), 64, 36);
            std::vector<uint8_t> luma;
            for (uint32_t y = 0; y < 36; ++y)
                for (uint32_t x = 0; x < 64; ++x)
                    luma.push_back(RuxYuv420ImageGetStartPixelY(
                        &Last())[y * RuxYuv420ImageGetPitchY(&Last()) + x]);
            out->push_back(luma);
        }
    };
    // Adds up how much each pixel changes from one frame to the next. Counting starts with the
    // step from frame 2 to frame 3, so the first frames, in which the filter still builds up its
    // history, do not weigh in.
    const auto change = [](const std::vector<std::vector<uint8_t>>& frames)
    {
        long sum = 0;
        for (size_t f = 3; f < frames.size(); ++f)
            for (size_t i = 0; i < frames[f].size(); ++i)
                sum += std::abs(int(frames[f][i]) - int(frames[f - 1][i]));
        return sum;
    };
    std::vector<std::vector<uint8_t>> plain, filtered, movingPlain, movingFiltered;
    run(false, false, &plain);
    run(true, false, &filtered);
    // The filter has to remove more than half of the change, which leaves a margin against
    // rounding. The moving picture is held to a stricter rule: every frame must be identical with
    // and without the filter, so no trail may remain behind the block.
    EXPECT_LT(change(filtered) * 2, change(plain));
    run(false, true, &movingPlain);
    run(true, true, &movingFiltered);
    EXPECT_EQ(movingPlain, movingFiltered);
    RuxAppCapturerDestruct(&capturer_);
}

// The encoder side against the real H.264 encoder plug-in, the PACE callback called with chosen
// records.
class AppCapturerEncoderTest : public AppCapturerTest
{
protected:
    // Video of a width x height camera with the encoder reported for its source.
    void Run(int32_t width, int32_t height, uint32_t cores = 4)
    {
        // Leaves video running with the encoder attached. The encoder is reported by calling the
        // participant's callback, which also makes the capturer configure it, so the tests begin
        // from a configured encoder and not a fresh one.
        ASSERT_TRUE(Build(82944000, true, Monitor(cores)));
        // The monitor's pixel limit depends on its cores and would influence which rate is chosen.
        // Switching its use off before the camera is set keeps the mode at the full 30 frames per
        // second.
        RuxAppCapturerSetUseCpuLimit(&capturer_, false);
        RuxVector_RuxVideoCapturerCapability modes = Modes({{"YUYV", width, height, 33333333}});
        ASSERT_TRUE(RuxAppCapturerSetCamera(&capturer_, &camera_, &modes, false));
        RuxVectorDestruct(&modes);
        ASSERT_TRUE(RuxAppCapturerStartVideo(&capturer_));
        RuxLocalParticipant* lp = RuxAppParticipantGetLocalParticipant(&participant_);
        lp->callbacks.encoderCreated.load()(lp, &capturer_.videoSource->localSource, Encoder(),
                                            lp->userData);
        ASSERT_EQ(encoder_, capturer_.videoSource->encoder.load());
    }
    // A PACE record that reports a change of size and nothing else. Widths follow from the heights
    // in whole numbers, 540 giving 960 and 700 giving 1244. The previous height matters, because
    // the capturer checks it against what it is encoding.
    static RuxPaceInfo Resolution(uint32_t height, uint32_t previous)
    {
        RuxPaceInfo info;
        RuxPaceInfoConstruct(&info);
        info.resolutionChanged = 1;
        info.size = {height * 16 / 9, height};
        info.prevSize = {previous * 16 / 9, previous};
        return info;
    }
    uint32_t BaseLayerLimit()
    {
        RuxH264EncSLyrCfg layer;
        RuxH264EncSLyrCfgConstructDefault(&layer);
        // Only the first entry is filled and the others are null, so the base layer's settings are
        // the ones read back. The returned value is in kilobits per second: a request of 120000
        // bits per second reads as 120.
        RuxH264EncSLyrCfg* layers[RUX_H264_MAX_SLYRS + 1] = {&layer};
        RuxH264SvcEncoderPlugInGetSLyrCfg(RuxH264SvcEncoderPlugInFromEncoder(encoder_), layers);
        const uint32_t kbps = layer.qLyr[0].rc.bitrateLimit;
        RuxH264EncSLyrCfgDestruct(&layer);
        return kbps;
    }
};

TEST_F(AppCapturerEncoderTest, ANewCropReachesTheEncoderAndTheApplication)
{
    Run(640, 360);
    RuxAppCapturerVideoSource* s = capturer_.videoSource;
    LogCapture log("info");
    const size_t encodesBefore = events_.encodes.size();
    // The crop is changed while the encoder is attached, so the record, the encoder and the
    // application all have to follow. The rate is not part of the change and stays at 30.
    RuxAppCapturerUpdateVideoCropInfo(s, 480, 360);
    EXPECT_EQ(480u, s->cropWidth);
    EXPECT_EQ(360u, s->cropHeight);
    EXPECT_EQ(1u,
              log.Count(RUX_LOG_INFO, "Changing encoder setting to 480x360 and encode rate 30"));
    ASSERT_EQ(encodesBefore + 1, events_.encodes.size());
    EXPECT_EQ(480u, events_.encodes.back().encodeWidth);
    EXPECT_EQ(360u, events_.encodes.back().encodeHeight);
    // A null source is tolerated and ignored, so this call must simply return.
    RuxAppCapturerUpdateVideoCropInfo(nullptr, 480, 360);
    RuxAppCapturerDestruct(&capturer_);
}

TEST_F(AppCapturerEncoderTest, EncodeThreadsFollowThePictureSizeAndTheCores)
{
    struct Threads
    {
        uint32_t pixels, cores;
        const char* line;
    };
    // The part of the configuration line that does not depend on the thread count. It is matched
    // exactly, so a change to any default named in it fails this test too.
    const char* const tail =
        " for video source. PACE is enabled, PACE operating mode = Medium, Medium, Medium, Min "
        "Pixel Rate "
        "Threshold is low, GD frame rate preference is default, Downsampling is enabled, Low Rate "
        "HD = 0";
    Run(1280, 720);
    // The thread count grows with the picture, 1 for 57600 pixels, 2 for 230400 and 3 for 921600,
    // and is then capped by the cores, so the largest picture gets 2 on two cores.
    for (const Threads& t : std::vector<Threads>{{320 * 180, 4, "Using 1 encode thread"},
                                                 {640 * 360, 4, "Using 2 encode threads"},
                                                 {1280 * 720, 4, "Using 3 encode threads"},
                                                 {1280 * 720, 2, "Using 2 encode threads"}})
    {
        // Written directly into the capturer, so the cap can be varied without building a new
        // monitor and capturer for each row.
        capturer_.maxEncodeThreads = t.cores;
        LogCapture log("info");
        RuxAppCapturerConfigureVideoEncoder_(&capturer_, encoder_, RUX_SOURCETYPE_VIDEO, t.pixels);
        EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, std::string(t.line) + tail))
            << t.line << " / " << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, "Using"));
    }
    // The monitor's cores, at most 5, bound the threads.
    RuxAppCapturerDestruct(&capturer_);
    ASSERT_TRUE(Build(82944000, false, Monitor(8)));
    EXPECT_EQ(5u, capturer_.maxEncodeThreads);
    RuxAppCapturerDestruct(&capturer_);
}

TEST_F(AppCapturerEncoderTest, PaceResolutionStepsAndTheirGuard)
{
    Run(1280, 720);
    struct Step
    {
        uint32_t height, previous, num, den, flags;
    };
    // The steps depend on their order, as each previous height is the one the step before left in
    // place: 720, then 540, then 360. The ratio refers to the full 720 rows, so 540 gives 3/4 and
    // 360 gives 1/2. A height of 700 is close enough to count as full size and clears the flag.
    for (const Step& t :
         std::vector<Step>{{540, 720, 3, 4, 0x2}, {360, 540, 1, 2, 0x2}, {700, 360, 1, 1, 0}})
    {
        const RuxPaceInfo info = Resolution(t.height, t.previous);
        RuxAppCapturerOnPaceInfo_(&capturer_, &info);
        // The bandwidth ratio is stored apart from the ratio in use, because the CPU has a ratio
        // of its own. No CPU reduction is active here, so the two must agree.
        EXPECT_EQ(t.num, capturer_.bwDsNum.load()) << t.height;
        EXPECT_EQ(t.den, capturer_.bwDsDen.load()) << t.height;
        EXPECT_EQ(t.num, capturer_.dsNum.load()) << t.height;
        EXPECT_EQ(t.den, capturer_.dsDen.load()) << t.height;
        EXPECT_EQ(t.flags, RuxAppCapturerGetFlags(&capturer_)) << t.height;
    }
    // A previous height 2 rows off what is encoded: the whole callback is ignored.
    LogCapture log("info");
    // The encoder is back at 720 rows, so 722 does not match. A lower rate and a new bit rate are
    // added to the record on purpose: if just the size were skipped, these would still get through
    // and the checks below would notice.
    RuxPaceInfo info = Resolution(540, 722);
    info.frameRateChanged = 1;
    info.frameRate = 10;
    info.bitRateChanged = 1;
    info.bitRate = 500000;
    const uint32_t limitBefore = BaseLayerLimit();
    RuxAppCapturerOnPaceInfo_(&capturer_, &info);
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO,
                            "Resolution does not match to what is being encoded now. "
                            "PACE reports change height to 540 from 722"));
    EXPECT_EQ(1u, capturer_.bwDsNum.load());
    EXPECT_FALSE(capturer_.videoSource->bwHalfRate);
    EXPECT_EQ(limitBefore, BaseLayerLimit());
    RuxAppCapturerDestruct(&capturer_);
}

TEST_F(AppCapturerEncoderTest, PaceRateAndBitRate)
{
    Run(1280, 720);
    // Bit rates below the base layer's bound give the bound.
    for (const auto& [bitRate, kbps] :
         std::vector<std::pair<uint32_t, uint32_t>>{{50000, 93}, {120000, 120}})
    {
        // The request is in bits per second and the encoder's limit in thousands. 120000 passes
        // through as 120, while 50000 is too low for the base layer and is raised to its bound of
        // 93.
        RuxPaceInfo info;
        RuxPaceInfoConstruct(&info);
        info.bitRateChanged = 1;
        info.bitRate = bitRate;
        RuxAppCapturerOnPaceInfo_(&capturer_, &info);
        EXPECT_EQ(kbps, BaseLayerLimit()) << bitRate;
    }
    // An operating mode PACE recommends is applied with high complexity and reported.
    {
        RuxPaceInfo info;
        RuxPaceInfoConstruct(&info);
        info.operatingModeChanged = 1;
        // The recommendation asks for 0 in all three parts. Complexity must nevertheless read 2 in
        // the encoder afterwards while the rate part stays 0, so the capturer replaces the one and
        // passes on the other.
        info.operatingMode = {0, 0, 0};
        const size_t reports = events_.encodes.size();
        RuxAppCapturerOnPaceInfo_(&capturer_, &info);
        EXPECT_EQ(reports + 1, events_.encodes.size());
        RuxH264EncCfg cfg;
        RuxH264EncCfgConstructDefault(&cfg);
        ASSERT_TRUE(
            RuxH264SvcEncoderPlugInGetEncCfg(RuxH264SvcEncoderPlugInFromEncoder(encoder_), &cfg));
        EXPECT_EQ(2u, uint32_t(cfg.operatingMode.complexity));
        EXPECT_EQ(0u, uint32_t(cfg.operatingMode.rate));
        RuxH264EncCfgDestruct(&cfg);
    }
    // Half the configured rate or less halves the encode rate; the configured rate restores it.
    RuxPaceInfo info;
    RuxPaceInfoConstruct(&info);
    info.frameRateChanged = 1;
    // The encoder was configured for 30, and 15 is exactly half, the highest value that still
    // triggers the reduction. The flag names bandwidth as the cause, so that it can be told apart
    // from a reduction made for the CPU.
    info.frameRate = 15;
    RuxAppCapturerOnPaceInfo_(&capturer_, &info);
    EXPECT_TRUE(capturer_.videoSource->bwHalfRate);
    EXPECT_EQ(uint32_t(RUX_APP_CAPTURER_FLAG_BANDWIDTH_HALF_RATE),
              RuxAppCapturerGetFlags(&capturer_));
    EXPECT_EQ(15u, events_.encodes.back().encodeRate);
    RuxAppCapturerDestruct(&capturer_);
}

TEST_F(AppCapturerEncoderTest, TheSmallerOfBandwidthAndCpuRatiosApplies)
{
    Run(1280, 720);
    struct Case
    {
        uint32_t bwNum, bwDen, cpuNum, cpuDen, num, den;
        const char* line;
    };
    for (const Case& t : std::vector<Case>{
             {3, 4, 1, 2, 1, 2,
              "Reducing encode resolution to 640x360 due to CPU limits. AVG Send BW = 250000 BPS"},
             {1, 2, 1, 1, 1, 2,
              "Reducing encode resolution to 640x360 due to bandwidth limits. AVG Send BW = 250000 "
              "BPS"},
             {3, 4, 3, 4, 3, 4,
              "Encode resolution changed back to 960x540. AVG Send BW = 250000 BPS"}})
    {
        // The ratio in use must start out different from the expected one, or there would be no
        // change to carry out and no line to log. For the last row it starts at 1/2, so that
        // moving to 3/4 is an increase and uses the other wording.
        capturer_.dsNum = capturer_.dsDen = 1;
        if (t.num == 3)
            capturer_.dsNum = 1, capturer_.dsDen = 2;
        // The two requests are set directly and then combined: the smaller ratio wins and the log
        // names its cause. Of 3/4 and 1/2 the CPU's 1/2 applies, which turns 1280 x 720 into 640 x
        // 360.
        capturer_.bwDsNum = t.bwNum;
        capturer_.bwDsDen = t.bwDen;
        capturer_.cpuDsNum = t.cpuNum;
        capturer_.cpuDsDen = t.cpuDen;
        LogCapture log("info");
        RuxAppCapturerSetDownsamplingLevel_(&capturer_);
        EXPECT_EQ(t.num, capturer_.dsNum.load());
        EXPECT_EQ(t.den, capturer_.dsDen.load());
        EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, t.line)) << t.line;
    }
    RuxAppCapturerDestruct(&capturer_);
}

TEST_F(AppCapturerEncoderTest, CpuActions)
{
    Run(1280, 720);
    struct Action
    {
        uint32_t action;
        bool answer;
        uint32_t level;
        const char* line;
    };
    // Encoding every second frame imitates a rate that is already halved, so a request to halve it
    // again must be refused.
    capturer_.videoSource->encodePeriod = 2;
    // The order of the rows matters. Action 2 reduces the size, the first action 5 undoes it and
    // answers true, and the second finds full size already in place and answers false, although it
    // logs the same line. Action 7 is unknown and is reported as an error.
    for (const Action& a : std::vector<Action>{
             {1, false, RUX_LOG_INFO,
              "Not reducing encode fps by half due to CPU usage change as it is already in half "
              "fps due to low BW"},
             {4, false, RUX_LOG_INFO, "Increasing encode fps to full due to CPU usage change"},
             {7, false, RUX_LOG_ERROR,
              "Requested to do unknown encoder action (7) due to CPU usage change"},
             {2, true, RUX_LOG_INFO, "Reducing encode resolution by 3/4th due to CPU usage change"},
             {5, true, RUX_LOG_INFO,
              "Increasing encode resolution to full due to CPU usage change"},
             {5, false, RUX_LOG_INFO,
              "Increasing encode resolution to full due to CPU usage change"},
         })
    {
        LogCapture log("info");
        EXPECT_EQ(a.answer, RuxAppCapturerSetCpuChangeEncodeRecommendation(&capturer_, a.action))
            << a.action;
        EXPECT_EQ(1u, log.Count(a.level, a.line)) << a.line;
    }
    // After action 2 the encoder was updated for 960 x 540.
    capturer_.videoSource->encodePeriod = 1;
    {
        LogCapture log("info");
        // With each frame encoded again, halving is possible and brings 30 down to 15. Action 4
        // then answers true, whereas it answered false above, when there was no halving by the CPU
        // to undo.
        EXPECT_TRUE(RuxAppCapturerSetCpuChangeEncodeRecommendation(&capturer_, 1));
        EXPECT_EQ(1u, log.Count(RUX_LOG_INFO,
                                "Updated encoder with 1280x720 resolution and encode rate 15"));
        EXPECT_TRUE(RuxAppCapturerSetCpuChangeEncodeRecommendation(&capturer_, 4));
    }
    EXPECT_FALSE(RuxAppCapturerSetCpuChangeEncodeRecommendation(nullptr, 1));
    RuxAppCapturerDestruct(&capturer_);
}

TEST_F(AppCapturerEncoderTest, RateShapeFollowsTheMeasuredCaptureRate)
{
    RuxTestClock clock;
    ASSERT_TRUE(Build(82944000, true, Monitor(4)));
    RuxAppCapturerSetUseCpuLimit(&capturer_, false);
    // Must be set before the camera is chosen, because the encode rate is worked out then.
    // Capturing 30 and encoding at most 15 gives a period of 2.
    RuxAppCapturerSetMaxEncodeRate_(&capturer_, 15);
    RuxVector_RuxVideoCapturerCapability modes = Modes({{"YUYV", 64, 36, 33333333}});
    ASSERT_TRUE(RuxAppCapturerSetCamera(&capturer_, &camera_, &modes, false));
    RuxVectorDestruct(&modes);
    ASSERT_TRUE(RuxAppCapturerStartVideo(&capturer_));
    RuxAppCapturerVideoSource* s = capturer_.videoSource;
    ASSERT_EQ(30u, s->captureRate);
    ASSERT_EQ(15u, s->encodeRate);
    ASSERT_EQ(2u, s->encodePeriod.load());
    RuxLocalParticipant* lp = RuxAppParticipantGetLocalParticipant(&participant_);
    lp->callbacks.encoderCreated.load()(lp, &s->localSource, Encoder(), lp->userData);
    // The camera delivers 15 frames per second instead of 30: every frame is encoded now.
    LogCapture log("debug");
    const std::vector<uint8_t> bytes(64 * 36 * 2, 100);
    RuxVideoFrame frame;
    const RuxMediaFormat yuy2 = CapturerFormat("YUY2");
    ASSERT_TRUE(RuxVideoFrameConstructFromExternal(&frame, bytes.data(), bytes.size(), &yuy2, 64,
                                                   36, 1, 1, 0, 0, RuxMallocAllocatorGetDefault()));
    // The simulated clock moves 67 ms per frame, about 14.9 frames per second, which counts as 15.
    // Sixty frames cover roughly four simulated seconds and give the measurement time to settle,
    // without any real waiting.
    for (int i = 0; i < 60; ++i)
    {
        clock.AdvanceMilliseconds(67);
        RuxAppCapturerProcessVideoSample_(&camera_, &frame, s);
    }
    RuxVideoFrameDestruct(&frame);
    EXPECT_EQ(1u, s->encodePeriod.load());
    // Both checks are needed: this one shows that the period changed once and did not swing back
    // and forth, the next that it changed because of a measured rate of 15.
    EXPECT_EQ(1u, log.CountContaining(RUX_LOG_DEBUG, ". Changing encode period to 1."));
    const std::vector<std::string> lines =
        log.Messages(RUX_LOG_DEBUG, "Capture rate = 15. Changing encode period to 1.");
    EXPECT_EQ(1u, lines.size()) << ::testing::PrintToString(
        log.Messages(RUX_LOG_DEBUG, "Capture rate"));
    RuxAppCapturerDestruct(&capturer_);
}

TEST_F(AppCapturerEncoderTest, StatisticsEncodeInfoAndLevels)
{
    RuxAppCapturerVideoStatistics statistics = {};
    ASSERT_TRUE(Build());
    // Without a selected camera and an encoder there is nothing to measure, so both queries return
    // false. The encoder has to be attached before the same calls succeed below.
    EXPECT_FALSE(RuxAppCapturerGetVideoStatistics(&capturer_, &statistics));
    RuxAppCapturerEncodeInfo info = {};
    EXPECT_FALSE(RuxAppCapturerGetCpuPixelRatePerStream(&capturer_, &info));
    RuxAppCapturerDestruct(&capturer_);

    Run(1280, 720);
    ASSERT_TRUE(RuxAppCapturerSetUserDownsampling(&capturer_, 3, 4));
    ASSERT_TRUE(RuxAppCapturerGetCpuPixelRatePerStream(&capturer_, &info));
    EXPECT_EQ(960u, info.encodeWidth);
    EXPECT_EQ(540u, info.encodeHeight);
    EXPECT_EQ(30u, info.encodeRate);
    // The scale is given for the number of pixels and not for the side length: 3/4 in both
    // directions leaves 9/16 of the pixels.
    EXPECT_EQ(9u, info.scaleNumerator);
    EXPECT_EQ(16u, info.scaleDenominator);
    ASSERT_TRUE(RuxAppCapturerGetVideoStatistics(&capturer_, &statistics));
    EXPECT_EQ(0u, statistics.intraFrames);

    EXPECT_EQ(0u, RuxAppCapturerGetEncodeLevel(nullptr));
    RuxH264SvcEncoderPlugIn* p = RuxH264SvcEncoderPlugInFromEncoder(encoder_);
    // The encoder carries a pointer to the capturer, set when it was configured. The encoded-frame
    // callback receives just the plug-in, so this is the link by which the level and the layer
    // count reach the right capturer.
    ASSERT_EQ(&capturer_, RuxH264SvcEncoderPlugInGetAppData(p));
    // Layering modes 0 to 3 are taken as the level directly, 4 counts as 3, and the value 5 beyond
    // them falls back to 0.
    for (const auto& [mode, level] :
         std::vector<std::pair<int32_t, uint32_t>>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 0}})
    {
        RuxH264SvcEncoderFrameInfo frame = {};
        frame.temporalLayeringMode = mode;
        frame.numSLyrs = 2;
        RuxAppCapturerOnEncodedFrame_(p, &frame);
        EXPECT_EQ(level, RuxAppCapturerGetEncodeLevel(&capturer_)) << mode;
        EXPECT_EQ(2u, RuxAppCapturerGetNumEncodedLayers(&capturer_));
    }
    RuxAppCapturerDestruct(&capturer_);
}

// Frames arrive on the camera's capture thread while the client core's thread changes settings,
// the encoder comes and goes, and video and preview stop: no frame reaches a freed record or a
// renderer whose preview is off (run under ThreadSanitizer and AddressSanitizer).
TEST_F(AppCapturerTest, CaptureThreadFramesWhileSettingsChange)
{
    ASSERT_TRUE(Build(82944000, true));
    RuxVector_RuxVideoCapturerCapability modes = Modes({{"YUYV", 640, 480, 33333333}});
    ASSERT_TRUE(RuxAppCapturerSetCamera(&capturer_, &camera_, &modes, false));
    RuxVectorDestruct(&modes);
    ASSERT_TRUE(RuxAppCapturerStartPreview(&capturer_, Renderer()));
    ASSERT_TRUE(RuxAppCapturerStartVideo(&capturer_));
    RuxLocalParticipant* lp = RuxAppParticipantGetLocalParticipant(&participant_);
    RuxAppCapturerVideoSource* s = capturer_.videoSource;
    std::atomic<bool> stop{false};
    // Plays the camera driver: it fills a buffer about every 2 ms, so the real capture thread
    // delivers frames during all the changes below. No fatal assertion may stand between here and
    // the join, since leaving the function with a running std::thread ends the program.
    std::thread filler(
        [&]
        {
            uint8_t fill = 0;
            while (!stop)
            {
                timeval stamp{};
                fake_.Fill(kCapturerCameraPath, stamp, fill += 7);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    // The settings change with different periods, so the 40 rounds go through many combinations.
    // The encoder is reported in rounds 0, 10, 20 and 30 and withdrawn in rounds 5, 15, 25 and 35,
    // while the CPU actions cycle through 1 to 6.
    for (int i = 0; i < 40; ++i)
    {
        RuxAppCapturerSetUserDownsampling(&capturer_, i % 2 ? 3 : 1, i % 2 ? 4 : 1);
        RuxAppCapturerSetPreviewRate(&capturer_, i % 3 ? 15 : 30);
        RuxAppCapturerSetVideoHold(&capturer_, i % 5 == 0);
        RuxAppCapturerSetTemporalFilter(&capturer_, i % 4 == 0);
        if (i % 10 == 0)
            lp->callbacks.encoderCreated.load()(lp, &s->localSource, Encoder(), lp->userData);
        if (i % 10 == 5)
            lp->callbacks.encoderDestroyed.load()(lp, &s->localSource, Encoder(), lp->userData);
        RuxAppCapturerSetCpuChangeEncodeRecommendation(&capturer_, 1 + uint32_t(i % 6));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // Preview and video stop while the filler is still producing frames, which is the critical
    // moment: once these calls return, no frame may be on its way into the renderer or the
    // encoder.
    RuxAppCapturerStopPreview(&capturer_);
    RuxAppCapturerStopVideo(&capturer_);
    stop = true;
    filler.join();
    // The source record outlives the stop and goes with the capturer, so it can still be read. A
    // count above 0 shows that frames really arrived, without which the test would prove nothing.
    EXPECT_GT(s->frameCount, 0u);
    RuxAppCapturerDestruct(&capturer_);
    EXPECT_EQ(0u, allocator_.liveBlocks());
}

TEST_F(AppCapturerTest, CpuLimitFollowsTheMonitor)
{
    RuxResourceMonitor* monitor = Monitor(2);
    const uint64_t maximum = RuxResourceMonitorGetMaxEncodePixelRate(monitor);
    {
        LogCapture log("info");
        ASSERT_TRUE(Build(82944000, false, monitor));
        // With a monitor the limit comes from the machine, replacing the figure given to Build: 50
        // percent of the maximum at first. The division comes before the multiplication, as in the
        // expected value, so the remainder lost is the same and the numbers match exactly.
        const uint32_t rate = uint32_t(50 * (maximum / 100));
        EXPECT_EQ(rate, capturer_.cpuPixelRate);
        char text[160];
        RuxAppRendererFormatPixelRate(rate, text, sizeof text);
        EXPECT_EQ(1u, log.Count(RUX_LOG_INFO,
                                std::string("CPU based maximum video encoding is limited to ") +
                                    text + " (" + std::to_string(rate) + " pix/sec)"));
    }
    RuxResourceMonitorSetEncodeCpuPercent(monitor, 20);
    LogCapture log("info");
    // A new percentage does not take effect by itself. The capturer reads it when it updates its
    // resources, which the test triggers here directly.
    RuxAppCapturerUpdateResources_(&capturer_);
    const uint32_t rate = uint32_t(20 * (maximum / 100));
    EXPECT_EQ(rate, capturer_.cpuPixelRate);
    char expected[160];
    // The limit is also written in units of 720p at 30, which is 27648000 pixels per second, with
    // two decimals made by integer arithmetic: 41472000 would print as 1.50.
    snprintf(expected, sizeof expected,
             "CPU based maximum video encoding is limit is changed to %u.%02u 720p@30 (%u pix/sec)",
             rate / 27648000, unsigned(uint64_t(rate % 27648000) * 100 / 27648000), rate);
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, expected));
    // The limit chooses the camera mode: at most what the CPU allows per second.
    RuxVector_RuxVideoCapturerCapability modes = Modes({{"YUYV", 1280, 720, 33333333}});
    ASSERT_TRUE(RuxAppCapturerSetCamera(&capturer_, &camera_, &modes, false));
    EXPECT_EQ(rate / (1280 * 720), capturer_.videoSource->cpuFrameRate);
    RuxVectorDestruct(&modes);
    RuxAppCapturerDestruct(&capturer_);
}

TEST_F(AppCapturerTest, WindowShareLimitsAndRate)
{
    ASSERT_TRUE(Build(82944000, true));
    // The share's send limit follows the window's size, at most 800000 bps.
    RuxLocalParticipant* lp = RuxAppParticipantGetLocalParticipant(&participant_);
    // A share record made by hand, with the two fields filled that the frame callback needs here.
    // That allows sizes to be tested for which no real window could be opened.
    RuxAppCapturerShare share{};
    share.capturer = &capturer_;
    ASSERT_TRUE(RuxLocalSourceConstruct(&share.localSource, RUX_SOURCETYPE_APPLICATION, "w", &share,
                                        lp, RuxMallocAllocatorGetDefault()));
    struct Size
    {
        int32_t width, height;
        uint32_t limit;
        bool warning;
    };
    const RuxMediaFormat bgra = CapturerFormat("BGRA");
    // The buffer is 16 bytes long while the frames claim sizes up to 4096 x 2560. The limit and
    // the warning follow from the stated size, so no real picture is needed.
    const uint8_t pixels[16] = {};
    for (const Size& t : std::vector<Size>{
             {1280, 1024, 755360, false}, {1920, 1200, 800000, false}, {4096, 2560, 800000, true}})
    {
        RuxVideoFrame frame;
        ASSERT_TRUE(RuxVideoFrameConstructFromExternal(&frame, pixels, sizeof pixels, &bgra,
                                                       t.width, t.height, 1, 1, 0, 0,
                                                       RuxMallocAllocatorGetDefault()));
        LogCapture log("warning");
        RuxAppCapturerOnWindowCapturerSample_(nullptr, &frame, &share);
        RuxVideoFrameDestruct(&frame);
        EXPECT_EQ(t.limit, share.localSource.impl->maxEncodeBitRate.load()) << t.width;
        // The message names the height first and the width second, and the expected text has to
        // follow that order.
        const std::string warning = "Windows resolution (" + std::to_string(t.height) + "x" +
                                    std::to_string(t.width) + ") too big to encode/share";
        EXPECT_EQ(t.warning ? 1u : 0u, log.Count(RUX_LOG_WARNING, warning)) << t.width;
    }
    RuxLocalSourceDestruct(&share.localSource);

    // Rates outside 1..30 are ignored; a new one is logged once.
    LogCapture log("info");
    RuxAppCapturerSetWindowShareFps(&capturer_, 0);
    RuxAppCapturerSetWindowShareFps(&capturer_, 31);
    // The default of 3 is still in place, so neither 0 nor 31 was taken over or pulled into the
    // range.
    EXPECT_EQ(3u, capturer_.windowShareFps.load());
    RuxAppCapturerSetWindowShareFps(&capturer_, 5);
    RuxAppCapturerSetWindowShareFps(&capturer_, 5);
    EXPECT_EQ(5u, capturer_.windowShareFps.load());
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "Window share FPS is set to 5 bps"));
    RuxAppCapturerDestruct(&capturer_);
}

// A shared window that goes away ends the share and tells the application; the record is freed
// only after the window capturer stopped (AddressSanitizer sees a late frame otherwise).
TEST_F(AppCapturerTest, SharedWindowThatGoesAway)
{
    ASSERT_TRUE(Build(82944000, true));
    RuxTestCaptureDisplay display;
    ASSERT_NE(nullptr, display.get());
    const Window window = display.CreateWindow(10, 10, 320, 240);
    // The rate must be set before the share starts, as the window capturer gets its interval then:
    // one second divided by 30.
    RuxAppCapturerSetWindowShareFps(&capturer_, 30);
    const RuxWindowId id = {uint64_t(window)};
    ASSERT_TRUE(RuxAppCapturerStartWindowShare(&capturer_, &id, "Test window"));
    EXPECT_FALSE(RuxAppCapturerStartWindowShare(&capturer_, &id, "Again"));
    EXPECT_EQ(RuxTime(1000000000 / 30), capturer_.windowCapturer->frameInterval);
    RuxAppCapturerShare* share = capturer_.windowShare;
    ASSERT_NE(nullptr, share);
    // Waiting for the limit shows that a first frame came through, since the value is computed
    // from the window's size: 320 * 240 / 2 + 100000 = 138400. Frames arrive on their own
    // schedule, hence the wait and not a direct check.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        { return share->localSource.impl->maxEncodeBitRate.load() == 320u * 240 / 2 + 100000; }));
    // The running share's statistics: no capture rate, and no encoder before a call has one.
    RuxAppCapturerVideoStatistics statistics;
    // Filled with ones beforehand, so that a field reading 0 afterwards was written by the call
    // and not left over from initialisation.
    memset(&statistics, 0xFF, sizeof statistics);
    ASSERT_TRUE(RuxAppCapturerGetWindowShareStatistics(&capturer_, &statistics));
    EXPECT_EQ(0u, statistics.captureRate);
    EXPECT_EQ(0u, statistics.currentFrameRate);
    EXPECT_EQ(0u, statistics.intraFrames);
    EXPECT_EQ(0u, statistics.sendRate);
    EXPECT_FALSE(RuxAppCapturerGetWindowShareStatistics(&capturer_, nullptr));
    XDestroyWindow(display.get(), window);
    // X requests are buffered on the client side. The sync sends the request and waits until the
    // server has handled it, so the wait below is for the capturer alone.
    XSync(display.get(), False);
    ASSERT_TRUE(RuxTestWaitFor([&] { return events_.windowsGone.load() == 1; }));
    EXPECT_FALSE(RuxAppCapturerGetWindowShareStatistics(&capturer_, &statistics));
    // State 3 means that the window is gone while the share has not been stopped yet. The record
    // still exists, so the pointer taken earlier may be read, but it no longer sends and offers no
    // statistics. The stop that follows frees it and brings the state to 0.
    EXPECT_EQ(3u, capturer_.windowShareState.load());
    EXPECT_FALSE(RuxLocalSourceGetSender(&share->localSource));
    RuxAppCapturerStopWindowShare(&capturer_);
    EXPECT_EQ(0u, capturer_.windowShareState.load());
    EXPECT_EQ(nullptr, capturer_.windowShare);

    // A new share starts cleanly afterwards and stops.
    const Window second = display.CreateWindow(10, 10, 64, 64);
    const RuxWindowId secondId = {uint64_t(second)};
    ASSERT_TRUE(RuxAppCapturerStartWindowShare(&capturer_, &secondId, "Second"));
    RuxAppCapturerStopWindowShare(&capturer_);
    EXPECT_EQ(0u, capturer_.windowShareState.load());
    RuxAppCapturerDestruct(&capturer_);
    EXPECT_EQ(0u, allocator_.liveBlocks());
}

// A share still running when the call's participant goes: the share ends with the participant,
// and a stop afterwards (the application quitting) finds nothing to stop.
TEST_F(AppCapturerTest, ASharePendingAtTheCallsEndEndsWithTheParticipant)
{
    // The last two numbers are how often each stop message must appear when the participant is
    // cleared. In the third case the window has already ended its share, so no message is
    // expected, although a record is still waiting to be freed.
    const struct
    {
        const char* name;
        bool window;
        bool windowGoes;  // the shared window closes before the call ends
        unsigned screenStops, windowStops;
    } cases[] = {{"screen", false, false, 1, 0},
                 {"window", true, false, 0, 1},
                 {"window gone", true, true, 0, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Build(82944000, true));
        RuxTestCaptureDisplay display;
        ASSERT_NE(nullptr, display.get());
        const Window window = display.CreateWindow(10, 10, 320, 240);
        const RuxWindowId id = {uint64_t(window)};
        RuxRect rect;
        RuxRectConstructFromPositionAndSize(&rect, 0, 0, 320, 240);
        RuxScreen screen;
        ASSERT_TRUE(RuxScreenConstruct(&screen, "0:0", "screen", "screen", &rect, &rect, 96, 96, 1,
                                       0, RuxMallocAllocatorGetDefault()));
        if (c.window)
            ASSERT_TRUE(RuxAppCapturerStartWindowShare(&capturer_, &id, "Test window"));
        else
            ASSERT_TRUE(RuxAppCapturerStartScreenShare(&capturer_, nullptr, &screen));
        RuxAppCapturerShare* share = c.window ? capturer_.windowShare : capturer_.desktopShare;
        ASSERT_NE(nullptr, share);
        // The participant may go only after a frame has come through, otherwise the test could
        // pass with a share that never really ran.
        ASSERT_TRUE(RuxTestWaitFor(
            [&] {
                return share->localSource.impl->maxEncodeBitRate.load() == 320u * 240 / 2 + 100000;
            }));
        if (c.windowGoes)
        {
            // The counter is shared by all cases, so the wait is for one more than before and not
            // for a fixed number.
            const int gone = events_.windowsGone.load();
            XDestroyWindow(display.get(), window);
            XSync(display.get(), False);
            ASSERT_TRUE(RuxTestWaitFor([&] { return events_.windowsGone.load() == gone + 1; }));
            EXPECT_EQ(3u, capturer_.windowShareState.load());
        }

        // The call's clean-up: the capturer lets go of the participant, which is then freed.
        {
            LogCapture log("info");
            EXPECT_TRUE(RuxAppCapturerClearParticipant(&capturer_));
            EXPECT_EQ(c.screenStops, log.Count(RUX_LOG_INFO, "Screen share is stopped"));
            EXPECT_EQ(c.windowStops, log.Count(RUX_LOG_INFO, "Window share is stopped"));
        }
        EXPECT_EQ(0u, capturer_.desktopShareState.load());
        EXPECT_EQ(0u, capturer_.windowShareState.load());
        EXPECT_EQ(nullptr, capturer_.desktopShare);
        EXPECT_EQ(nullptr, capturer_.windowShare);
        // The participant is destructed after the capturer has let go of it and before the
        // capturer itself, the order at the end of a call. Setting the pointer to null lets the
        // next Build make a new one and keeps TearDown from destructing it again.
        RuxAppParticipantDestruct(&participant_);
        participant_ = nullptr;

        // Quitting stops what may still run.
        LogCapture log("info");
        // Stopping after the share has ended must do no harm: it logs the state of 0 and returns,
        // and must not touch the participant that has just been freed.
        RuxAppCapturerStopScreenShare(&capturer_);
        RuxAppCapturerStopWindowShare(&capturer_);
        EXPECT_EQ(1u,
                  log.Count(RUX_LOG_INFO, "Screen share is not stopped because the state is 0"));
        EXPECT_EQ(1u,
                  log.Count(RUX_LOG_INFO, "Window share is not stopped because the state is 0"));
        RuxAppCapturerDestruct(&capturer_);
        RuxScreenDestruct(&screen);
        EXPECT_EQ(0u, allocator_.liveBlocks());
    }
}

// A share's encoder: kept to one thread before any share ran; while a window share runs it is
// configured for the share (two threads, the application's callback told) and kept in the share's
// record until the media session destroys it.
TEST_F(AppCapturerEncoderTest, ShareEncodersAreConfiguredWhileAShareRuns)
{
    ASSERT_TRUE(Build(82944000, true, Monitor(4)));
    // Static because the callback below is a lambda without captures, which cannot reach a local
    // variable. The reset after it matters when the test is repeated in the same process.
    static std::atomic<int> applicationCalls{0};
    applicationCalls = 0;
    RuxAppCapturerSetEncoderConfiguredCallback(
        &capturer_, [](RuxAppCapturer*, RuxEncoder*, bool isApplication, void*)
        { applicationCalls += isApplication ? 1 : 0; });
    RuxLocalParticipant* lp = RuxAppParticipantGetLocalParticipant(&participant_);
    RuxEncoder* encoder = Encoder();
    RuxH264SvcEncoderPlugIn* p = RuxH264SvcEncoderPlugInFromEncoder(encoder);
    // Starts from 3 so that both later values are visible changes: down to 1 for an encoder
    // reported before a share runs, then up to 2 for the share's own.
    RuxH264SvcEncoderPlugInSetNumThreads(p, 3);
    RuxLocalSource early;
    ASSERT_TRUE(RuxLocalSourceConstruct(&early, RUX_SOURCETYPE_APPLICATION, "early", nullptr, lp,
                                        RuxMallocAllocatorGetDefault()));
    lp->callbacks.encoderCreated.load()(lp, &early, encoder, lp->userData);
    EXPECT_EQ(1u, RuxH264SvcEncoderPlugInGetNumThreads(p));
    EXPECT_EQ(0, applicationCalls.load());
    RuxLocalSourceDestruct(&early);

    RuxTestCaptureDisplay display;
    ASSERT_NE(nullptr, display.get());
    const Window window = display.CreateWindow(10, 10, 320, 240);
    const RuxWindowId id = {uint64_t(window)};
    ASSERT_TRUE(RuxAppCapturerStartWindowShare(&capturer_, &id, "Test window"));
    RuxAppCapturerShare* share = capturer_.windowShare;
    ASSERT_NE(nullptr, share);
    {
        LogCapture log("debug");
        // The same encoder is reported again, this time for the running share's source. The
        // capturer recognises the share by that source, stores the encoder in its record and tells
        // the application once.
        lp->callbacks.encoderCreated.load()(lp, &share->localSource, encoder, lp->userData);
        EXPECT_EQ(1u, log.Count(RUX_LOG_DEBUG, "Application Encoder configuration is completed"));
        // Only a camera's encoder is described by the configuration line.
        EXPECT_EQ(0u, log.Count(RUX_LOG_INFO, "Using 2 encode threads for application source"));
    }
    EXPECT_EQ(encoder, share->encoder.load());
    EXPECT_EQ(2u, RuxH264SvcEncoderPlugInGetNumThreads(p));
    EXPECT_EQ(1, applicationCalls.load());
    // The camera's record is not touched by a share's encoder.
    EXPECT_EQ(nullptr, capturer_.videoSource);
    // Only the reference is dropped here. The encoder itself belongs to the fixture and is
    // destroyed in TearDown.
    lp->callbacks.encoderDestroyed.load()(lp, &share->localSource, encoder, lp->userData);
    EXPECT_EQ(nullptr, share->encoder.load());
    RuxAppCapturerStopWindowShare(&capturer_);
    RuxAppCapturerDestruct(&capturer_);
}

TEST_F(AppCapturerTest, ScreenShareRunsOnScreenZero)
{
    ASSERT_TRUE(Build(82944000, true));
    LogCapture log("info");
    // Without a screen to capture the start is refused, and it leaves the state untouched, as the
    // valid start further down shows.
    EXPECT_FALSE(RuxAppCapturerStartScreenShare(&capturer_, nullptr, nullptr));
    RuxRect rect;
    RuxRectConstructFromPositionAndSize(&rect, 0, 0, 320, 240);
    RuxScreen screen;
    ASSERT_TRUE(RuxScreenConstruct(&screen, "0:0", "screen", "screen", &rect, &rect, 96, 96, 1, 0,
                                   RuxMallocAllocatorGetDefault()));
    RuxAppCapturerSetDesktopShareFps(&capturer_, 10);
    ASSERT_TRUE(RuxAppCapturerStartScreenShare(&capturer_, nullptr, &screen));
    EXPECT_FALSE(RuxAppCapturerStartScreenShare(&capturer_, nullptr, &screen));
    RuxAppCapturerShare* share = capturer_.desktopShare;
    ASSERT_NE(nullptr, share);
    EXPECT_STREQ("Desktop", RuxLocalSourceGetName(&share->localSource));
    // Frames of the screen's size arrive and set the share's limit.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        { return share->localSource.impl->maxEncodeBitRate.load() == 320u * 240 / 2 + 100000; }));
    RuxAppCapturerStopScreenShare(&capturer_);
    EXPECT_EQ(0u, capturer_.desktopShareState.load());
    // The second stop finds the state at 0 and just logs that. Each of the two messages must
    // therefore appear exactly once.
    RuxAppCapturerStopScreenShare(&capturer_);
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "Screen share is stopped"));
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "Screen share is not stopped because the state is 0"));
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "Desktop share FPS is set to 10 bps"));
    RuxAppCapturerDestruct(&capturer_);
    RuxScreenDestruct(&screen);
    EXPECT_EQ(0u, allocator_.liveBlocks());
}
}  // namespace
