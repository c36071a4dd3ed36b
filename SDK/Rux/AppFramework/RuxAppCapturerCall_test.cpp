// Two framework endpoints in a call, in this process on 127.0.0.1: each with its participant,
// capturer and renderer. A's camera is the fake V4L2 device and her audio is external audio; B's
// renderer shows A's picture in its tile and plays A's tone through a PulseAudio pipe sink the test
// drains. One call carries every check.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuxAppCapturer.h"
#include "RuxAppFramework.h"
#include "RuxAppParticipant.h"
#include "RuxAppRenderer.h"
#include "RuxAppRendererInternal.h"
#include "RuxAudioPlaybackManager.h"
#include "RuxClientRecordingPlugIns.h"
#include "RuxClientSender.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxFakeV4l2.h"
#include "RuxH264SvcEncoderPlugIn.h"
#include "RuxLocalParticipant.h"
#include "RuxLocalSource.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxPipeSinkDrain.h"
#include "RuxResourceMonitorTesting.h"
#include "RuxSceneTesting.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"
#include "RuxTestPulseServer.h"
#include "RuxUiTesting.h"
#include "RuxVideoCommonPacked422.h"
#include "RuxYuv420Convert.h"

namespace
{
const char* const kCallCameraPath = "/dev/video0";
constexpr uint8_t kCallFill = 0x60;       // every byte of A's YUYV pictures: Y = U = V = 96
constexpr uint32_t kCallToneRate = 8000;  // the call's audio codes PCMU
constexpr uint32_t kCallToneFrame = 160;  // 20 ms
constexpr double kCallToneAmplitude = 8000;
// The positive waits: generous, as a loaded machine may take its time.
constexpr int kCallWaitMs = 30000;

// The power of one frequency in 32 kHz samples (Goertzel), normalised by the count.
double CallPowerAt(const std::vector<int16_t>& x, double frequency)
{
    const double w = 2 * M_PI * frequency / 32000;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t v : x)
    {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / double(x.size() * x.size());
}

// The shader's conversion of a uniform colour, clamped to 0..255.
RuxTestRgb CallConverted(int y8, int u8, int v8)
{
    const double y = y8 / 255.0, u = u8 / 255.0, v = v8 / 255.0;
    const double yy = 1.164 * y;
    auto clamp = [](double x)
    { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
    return {clamp(yy + 1.59375 * v - 0.8672), clamp(yy - 0.390625 * u - 0.8125 * v + 0.53125),
            clamp(yy + 2.015625 * u - 1.078125)};
}

class AppCapturerCallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RuxFakeV4l2::Node node;
        node.card = "Fake Camera";
        node.formats = {{v4l2_fourcc('Y', 'U', 'Y', 'V'),
                         {RuxFakeV4l2::Size(640, 480, {RuxFakeV4l2::Discrete(1, 30)})}}};
        node.bufferLength = 640 * 480 * 2;
        fake_.AddNode(kCallCameraPath, node);
        server_ = std::make_unique<RuxTestPulseServer>(std::vector<std::string>{
            "module-pipe-sink sink_name=pipe file=%T/pipe format=s16le rate=32000 channels=1"});
        ASSERT_TRUE(server_->Start());
        ASSERT_EQ(server_->Pactl("set-default-sink pipe"), 0);
        drain_ = std::make_unique<RuxPipeSinkDrain>(server_->Directory() + "/pipe");
        ASSERT_TRUE(drain_->Opened());
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        initialized_ = true;
        RuxVideoCapturerSetPollTimeoutForTest(50);
        ASSERT_TRUE(RuxVideoCapturerConstruct(&camera_, "Fake Camera", kCallCameraPath,
                                              RuxMallocAllocatorGetDefault()));
        cameraBuilt_ = true;
        RuxTestMonitorConstruct(&monitor_, 2, &frequency_);
        RuxAudioPlaybackManagerConstruct(&speakers_, nullptr);
        ASSERT_TRUE(RuxAudioPlaybackManagerStart(&speakers_, nullptr, nullptr));
        speakersStarted_ = true;
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                for (size_t i = 0; i < RuxAudioPlaybackManagerGetNumDevices(&speakers_); ++i)
                {
                    RuxAudioPlaybackDevice* d = RuxAudioPlaybackManagerGetDevice(&speakers_, i);
                    if (d && std::string("pipe") == RuxAudioPlaybackDeviceGetId(d))
                        pipe_ = d;
                }
                return pipe_ != nullptr;
            },
            kCallWaitMs));
    }
    void TearDown() override
    {
        feeding_ = false;
        if (feeder_.joinable())
            feeder_.join();
        for (Endpoint* e : {&a_, &b_})
        {
            if (e->capturerBuilt)
                RuxAppCapturerDestruct(&e->capturer);
            if (e->rendererBuilt)
                RuxAppRendererDestruct(&e->renderer);
            if (e->participant)
                RuxAppParticipantDestruct(&e->participant);
        }
        if (speakersStarted_)
        {
            RuxAudioPlaybackManagerStop(&speakers_);
            RuxAudioPlaybackManagerDestruct(&speakers_);
        }
        if (cameraBuilt_)
            RuxVideoCapturerDestruct(&camera_);
        RuxVideoCapturerSetPollTimeoutForTest(0);
        if (initialized_)
            RuxAppFrameworkUninitialize();
        drain_.reset();
        server_.reset();
    }

    struct Endpoint
    {
        RuxAppParticipant* participant = nullptr;
        RuxAppCapturer capturer{};
        bool capturerBuilt = false;
        RuxAppRenderer renderer{};
        bool rendererBuilt = false;
    };
    // The participant, then the capturer and the renderer bound to it (as the client core builds
    // the application object).
    bool Build(Endpoint* e, const char* name, uint16_t port)
    {
        if (!RuxAppParticipantConstruct(&e->participant, name, "127.0.0.1", port, "127.0.0.1",
                                        nullptr, nullptr))
            return false;
        e->capturerBuilt = RuxAppCapturerConstruct(&e->capturer, 16, 9, 82944000, nullptr, false,
                                                   &monitor_, nullptr, &e->participant, nullptr,
                                                   RuxMallocAllocatorGetDefault()) != nullptr;
        const RuxAppRenderer2dLayoutOptions options = {16, 9, 30, 0, true, true, false};
        e->rendererBuilt =
            RuxAppRendererConstruct(&e->renderer, 640, 360, 2, &options, 16, -1, &monitor_, nullptr,
                                    nullptr, &e->participant, nullptr, 0,
                                    RuxMallocAllocatorGetDefault()) != nullptr;
        return e->capturerBuilt && e->rendererBuilt;
    }
    // A's camera delivers a flat picture about every 33 ms while the test runs.
    void FeedCamera()
    {
        feeding_ = true;
        feeder_ = std::thread(
            [this]
            {
                while (feeding_)
                {
                    timeval now;
                    gettimeofday(&now, nullptr);
                    fake_.Fill(kCallCameraPath, now, kCallFill);
                    std::this_thread::sleep_for(std::chrono::milliseconds(33));
                }
            });
    }
    // A's remote video source as B sees it, with the renderer's record on it.
    bool FindVideo(RuxRemoteSource* out)
    {
        RuxLocalParticipant* lpB = RuxAppParticipantGetLocalParticipant(&b_.participant);
        RuxVector_RuxRemoteParticipant peers;
        RuxVector_RuxRemoteParticipantConstructDefault(&peers, RuxAllocatorGetDefault());
        RuxLocalParticipantGetRemoteParticipants(lpB, &peers);
        bool found = false;
        if (RuxVector_RuxRemoteParticipantSize(&peers) == 1)
        {
            RuxVector_RuxRemoteSource sources;
            RuxVector_RuxRemoteSourceConstructDefault(&sources, RuxAllocatorGetDefault());
            RuxRemoteParticipantGetRemoteSources(RuxVector_RuxRemoteParticipantAt(&peers, 0),
                                                 &sources);
            for (size_t i = 0; !found && i < RuxVector_RuxRemoteSourceSize(&sources); ++i)
            {
                RuxRemoteSource* s = RuxVector_RuxRemoteSourceAt(&sources, i);
                bool withRecord = false;
                {
                    // The renderer attaches its record under this lock.
                    RuxMutexGuard lock(&b_.renderer.sourcesLock);
                    withRecord = RuxRemoteSourceGetUserData(s) != nullptr;
                }
                if (RuxRemoteSourceGetType(s) == RUX_SOURCETYPE_VIDEO && withRecord)
                {
                    RuxRemoteSourceConstructCopy(out, s);
                    found = true;
                }
            }
            RuxVector_RuxRemoteSourceDestruct(&sources);
        }
        RuxVector_RuxRemoteParticipantDestruct(&peers);
        return found;
    }
    // Both ends have ended the call (A once B acknowledged it) before the renderers go: the end of
    // a call reaches the participant's renderer.
    void WaitUntilBothEndsAreIdle()
    {
        for (Endpoint* e : {&b_, &a_})
        {
            RuxLocalParticipant* lp = RuxAppParticipantGetLocalParticipant(&e->participant);
            EXPECT_TRUE(RuxTestWaitFor(
                [&] {
                    return RuxLocalParticipantGetCallState(lp) ==
                           RUX_LOCALPARTICIPANTCALLSTATE_IDLE;
                },
                kCallWaitMs));
        }
    }

    RuxFakeV4l2 fake_;
    std::unique_ptr<RuxTestPulseServer> server_;
    std::unique_ptr<RuxPipeSinkDrain> drain_;
    bool initialized_ = false;
    RuxVideoCapturer camera_{};
    bool cameraBuilt_ = false;
    unsigned frequency_ = 2500;
    RuxResourceMonitor monitor_{};
    RuxAudioPlaybackManager speakers_{};
    bool speakersStarted_ = false;
    RuxAudioPlaybackDevice* pipe_ = nullptr;
    Endpoint a_, b_;
    std::atomic<bool> feeding_{false};
    std::thread feeder_;
};

TEST_F(AppCapturerCallTest, CameraAndExternalAudioOfAReachB)
{
    const uint16_t portB = RuxTestFreePort();
    ASSERT_TRUE(Build(&a_, "Alice", RuxTestFreePort()));
    ASSERT_TRUE(Build(&b_, "Bob", portB));
    RuxAppCapturer* capturer = &a_.capturer;
    ASSERT_TRUE(RuxAppCapturerSetCamera(capturer, &camera_, nullptr, false));
    LogCapture log("info");
    ASSERT_TRUE(RuxAppCapturerStartVideo(capturer));
    ASSERT_TRUE(RuxAppCapturerStartExternalAudio(capturer, kCallToneRate, 16, kCallToneFrame));
    FeedCamera();
    ASSERT_TRUE(RuxAppRendererSetSpeakers(&b_.renderer, pipe_, false, 0));

    RuxUri uriB;
    RuxUriConstructScip(&uriB, nullptr, "127.0.0.1", portB, "TCP", RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxAppParticipantJoin(&a_.participant, &uriB));
    RuxUriDestruct(&uriB);

    // A's camera reaches B's renderer. A direct call fixes it in B's main window with a stream of
    // its own; B asks A for half of its tile, and the encoder the call made for A's camera, which
    // her capturer configured, is asked for that size.
    RuxRemoteSource video = {};
    ASSERT_TRUE(RuxTestWaitFor([&] { return FindVideo(&video); }, kCallWaitMs));
    EXPECT_TRUE(
        RuxTestWaitFor([&] { return RuxAppRendererGetVideoMode(&b_.renderer, &video) == 3; }));
    auto* data = static_cast<RuxAppVideoSourceData*>(RuxRemoteSourceGetUserData(&video));
    ASSERT_NE(data, nullptr);
    // B's scene has no thread of its own: the test runs its frames.
    const auto sceneFrame = [&] { RuxAppRendererSceneOnFrame(nullptr, 0, &b_.renderer.sceneImpl); };
    const auto tile = [&]
    {
        RuxMutexGuard lock(&data->lock);
        return data->layoutStream ? RuxAppRendererSceneStreamGetTileIndex(data->layoutStream) : -1;
    };
    // What A's camera encoder is asked for, once the call has made and configured it.
    const auto askedOfA = [&](uint32_t* width, uint32_t* height)
    {
        RuxMutexGuard lock(&capturer->lock);
        RuxEncoder* encoder =
            capturer->videoSource ? capturer->videoSource->encoder.load() : nullptr;
        if (!encoder || encoder->ops != RuxH264SvcEncoderPlugInGetOps())
            return false;
        auto* sender = reinterpret_cast<RuxClientSenderRecord*>(
            RuxLocalSourceGetSender(&capturer->videoSource->localSource));
        if (!sender)
            return false;
        RuxMutexGuard senderLock(&sender->mutex);
        *width = sender->resolution.width;
        *height = sender->resolution.height;
        return sender->encoder == encoder;
    };
    uint32_t tileWidth = 0, tileHeight = 0, askedWidth = 0, askedHeight = 0;
    const bool dockedAsked = RuxTestWaitFor(
        [&]
        {
            sceneFrame();
            if (tile() != 0)
                return false;
            {
                RuxMutexGuard lock(&data->lock);
                tileWidth = data->streamWidth;
                tileHeight = data->streamHeight;
            }
            return tileWidth > 0 && askedOfA(&askedWidth, &askedHeight) &&
                   askedWidth == tileWidth / 2 && askedHeight == tileHeight / 2;
        },
        kCallWaitMs);
    EXPECT_TRUE(dockedAsked) << "tile " << tileWidth << "x" << tileHeight << ", A asked for "
                             << askedWidth << "x" << askedHeight;
    // A's flat pictures, through the call's H.264, fill B's docked tile (read back at the main
    // window's centre, where the only tile sits).
    const RuxTestRgb want = CallConverted(kCallFill, kCallFill, kCallFill);
    {
        RuxTestXConnection x;
        ASSERT_TRUE(x.get());
        const Window main = static_cast<Window>(b_.renderer.window.windowId.value);
        RuxTestRgb seen{};
        const bool shown = RuxTestWaitFor(
            [&]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
                sceneFrame();
                RuxSceneRenderAndSwap(&b_.renderer.sceneImpl.glScene);
                XSync(x.get(), False);
                const std::vector<uint8_t> bgra = x.ReadBgra(main, 640, 360);
                if (bgra.size() < size_t(640) * 360 * 4)
                    return false;
                const uint8_t* p = &bgra[(size_t(180) * 640 + 320) * 4];
                seen = {p[2], p[1], p[0]};
                return RuxTestNear(seen, want, 8);
            },
            kCallWaitMs);
        EXPECT_TRUE(shown) << seen << " want " << want;
    }

    // Floated, its window asks A for the window's own size. A new floating window takes the size
    // of its first picture (and asks for it); resized before that picture came, the picture would
    // size it again, so the resize follows the window's first request.
    const std::string asking = "Window resized. Requesting new video size";
    auto* f = static_cast<RuxFloatingWindow*>(RuxAppRendererSetVideoMode(&b_.renderer, &video, 4));
    ASSERT_NE(f, nullptr);
    RuxWindowId id;
    RuxWindowGetId(&f->window, &id);
    const unsigned long window = static_cast<unsigned long>(id.value);
    ASSERT_TRUE(
        RuxTestWaitFor([&] { return log.CountContaining(RUX_LOG_INFO, asking) >= 1; }, kCallWaitMs))
        << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, asking));
    ASSERT_TRUE(RuxTestXdotoolResize(window, 480, 270));
    const bool configured = RuxTestWaitFor(
        [&]
        { return askedOfA(&askedWidth, &askedHeight) && askedWidth == 480 && askedHeight == 270; },
        kCallWaitMs);
    EXPECT_TRUE(configured) << "A's camera was asked for " << askedWidth << "x" << askedHeight;
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "Window resized. Requesting new video size 480x270."))
        << ::testing::PrintToString(log.Messages(RUX_LOG_INFO, asking));
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "Setting encoder for 640x360 and encode rate 30"));
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO,
                            "Using 2 encode threads for video source. PACE is enabled, PACE "
                            "operating mode = Medium, Medium, Medium, Min Pixel Rate Threshold is "
                            "low, GD frame rate preference is default, Downsampling is enabled, "
                            "Low Rate HD = 0"));

    // The same pictures fill the floating window (read back at its centre).
    {
        RuxTestRgb seen{};
        RuxTestXConnection x;
        ASSERT_TRUE(x.get());
        const bool shown = RuxTestWaitFor(
            [&]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
                XSync(x.get(), False);
                XWindowAttributes a;
                if (!XGetWindowAttributes(x.get(), window, &a) || a.map_state != IsViewable ||
                    a.width < 2 || a.height < 2)
                    return false;
                const uint32_t w = uint32_t(a.width), h = uint32_t(a.height);
                const std::vector<uint8_t> bgra = x.ReadBgra(window, w, h);
                if (bgra.size() < size_t(w) * h * 4)
                    return false;
                const uint8_t* p = &bgra[(size_t(h / 2) * w + w / 2) * 4];
                seen = {p[2], p[1], p[0]};
                return RuxTestNear(seen, want, 8);
            },
            kCallWaitMs);
        EXPECT_TRUE(shown) << seen << " want " << want;
    }
    // Docked again: the floating window and its render thread go.
    RuxAppRendererSetVideoMode(&b_.renderer, &video, 1);
    EXPECT_TRUE(RuxTestWaitFor([&] { return RuxTestXwininfo(window).empty(); }));

    // A's tone as external audio. Her audio sender sends once B's renderer has asked for the
    // source; frames before that are not the far end's to hear.
    RuxClientSender* sender = RuxLocalSourceGetSender(&capturer->externalAudio->localSource);
    ASSERT_NE(sender, nullptr);
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxClientSenderIsEnabled(sender); }, kCallWaitMs));
    drain_->Record();
    std::vector<int16_t> block(kCallToneFrame);
    uint32_t sent = 0;
    auto next = std::chrono::steady_clock::now();
    for (uint32_t frame = 0; frame < 75; ++frame)
    {
        for (uint32_t i = 0; i < kCallToneFrame; ++i)
            block[i] =
                int16_t(kCallToneAmplitude *
                        std::sin(2 * M_PI * 1000 * (frame * kCallToneFrame + i) / kCallToneRate));
        sent += RuxAppCapturerSendExternalAudioFrame(capturer, block.data()) ? 1 : 0;
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<int16_t> played = drain_->Take();
    EXPECT_EQ(sent, 75u);
    ASSERT_GT(played.size(), size_t(32000));
    // The loudest half second of what B played, at the tone's frequency and level.
    size_t best = 0;
    double bestPower = 0;
    for (size_t at = 0; at + 16000 <= played.size(); at += 1600)
    {
        const std::vector<int16_t> part(played.begin() + long(at),
                                        played.begin() + long(at + 16000));
        const double power = CallPowerAt(part, 1000);
        if (power > bestPower)
        {
            bestPower = power;
            best = at;
        }
    }
    const std::vector<int16_t> loudest(played.begin() + long(best),
                                       played.begin() + long(best + 16000));
    EXPECT_GT(bestPower, 20 * CallPowerAt(loudest, 700));
    EXPECT_GT(bestPower, 20 * CallPowerAt(loudest, 1300));
    double sum = 0;
    for (int16_t v : loudest) sum += double(v) * v;
    const double level = 20 * std::log10(std::sqrt(sum / double(loudest.size())) /
                                         (kCallToneAmplitude / std::sqrt(2.0)));
    EXPECT_LT(std::fabs(level), 2.0) << level;

    ASSERT_TRUE(RuxAppRendererSetSpeakers(&b_.renderer, nullptr, false, 0));
    RuxRemoteSourceDestruct(&video);
    feeding_ = false;
    feeder_.join();
    // A's sources go while the call runs: a source removed after the call ended would announce
    // capabilities while the ended call's media session restarts its connections.
    RuxAppCapturerStopExternalAudio(capturer);
    RuxAppCapturerStopVideo(capturer);
    RuxAppParticipantLeave(&a_.participant);
    WaitUntilBothEndsAreIdle();
}

// A's camera pictures reach the encoder the call made for A's camera: a recording encoder
// registered for "H264-SVC" after construction stands for the real one. A 1280 x 720 YUY2 picture
// with the user's 3/4 downsampling arrives as 960 x 540, plane by plane the converter's and the
// scaler's result on the centre crop.
TEST_F(AppCapturerCallTest, TheCallsEncoderGetsTheCroppedAndScaledPicture)
{
    const uint16_t portB = RuxTestFreePort();
    ASSERT_TRUE(Build(&a_, "Alice", RuxTestFreePort()));
    ASSERT_TRUE(Build(&b_, "Bob", portB));
    RuxAppCapturer* capturer = &a_.capturer;
    RuxLocalParticipant* lpA = RuxAppParticipantGetLocalParticipant(&a_.participant);
    ASSERT_TRUE(RuxLocalParticipantRegisterEncoderPlugIn(
        lpA, "H264-SVC", cltest::recording::RecordingEncoderOps(), nullptr));
    RuxVector_RuxVideoCapturerCapability modes;
    RuxVectorConstructDefault(&modes, RuxMallocAllocatorGetDefault());
    RuxVideoCapturerCapability mode;
    RuxMediaFormatConstructCStr(&mode.format, "YUY2");
    mode.width = 1280;
    mode.height = 720;
    mode.frameInterval = 33333333;
    RuxVectorPushBack(&modes, &mode);
    ASSERT_TRUE(RuxAppCapturerSetCamera(capturer, &camera_, &modes, false));
    RuxVectorDestruct(&modes);
    ASSERT_TRUE(RuxAppCapturerSetUserDownsampling(capturer, 3, 4));
    ASSERT_TRUE(RuxAppCapturerStartVideo(capturer));

    RuxUri uriB;
    RuxUriConstructScip(&uriB, nullptr, "127.0.0.1", portB, "TCP", RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxAppParticipantJoin(&a_.participant, &uriB));
    RuxUriDestruct(&uriB);
    // B asks for A's camera (floated, its window asks at its size): A's sender sends.
    RuxRemoteSource video = {};
    ASSERT_TRUE(RuxTestWaitFor([&] { return FindVideo(&video); }, kCallWaitMs));
    auto* f = static_cast<RuxFloatingWindow*>(RuxAppRendererSetVideoMode(&b_.renderer, &video, 4));
    ASSERT_NE(f, nullptr);
    RuxWindowId id;
    RuxWindowGetId(&f->window, &id);
    const unsigned long floated = static_cast<unsigned long>(id.value);
    ASSERT_TRUE(RuxTestXdotoolResize(floated, 480, 270));
    bool recording = false, enabled = false;
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            RuxMutexGuard lock(&capturer->lock);
            RuxEncoder* encoder =
                capturer->videoSource ? capturer->videoSource->encoder.load() : nullptr;
            RuxClientSender* sender =
                encoder ? RuxLocalSourceGetSender(&capturer->videoSource->localSource) : nullptr;
            recording = encoder && encoder->ops == cltest::recording::RecordingEncoderOps();
            enabled = sender && RuxClientSenderIsEnabled(sender);
            return recording && enabled;
        },
        kCallWaitMs))
        << "recording encoder " << recording << ", sender enabled " << enabled;

    // One picture, handed to the frame handler as the camera's thread would.
    std::mutex seenMutex;
    std::vector<std::vector<uint8_t>> planes;
    uint32_t seenWidth = 0, seenHeight = 0;
    cltest::recording::gOnFrame = [&](const RuxFrameBase* base)
    {
        const RuxVideoFrame* frame = RuxFrameBaseGetVideoFrame(const_cast<RuxFrameBase*>(base));
        const auto* image =
            frame ? static_cast<const RuxYuv420Image*>(RuxVideoFrameGetData(frame)) : nullptr;
        if (!image)
            return;
        std::lock_guard<std::mutex> lock(seenMutex);
        seenWidth = uint32_t(RuxYuv420ImageGetWidth(image));
        seenHeight = uint32_t(RuxYuv420ImageGetHeight(image));
        planes.clear();
        const uint8_t* starts[3] = {RuxYuv420ImageGetStartPixelY(image),
                                    RuxYuv420ImageGetStartPixelU(image),
                                    RuxYuv420ImageGetStartPixelV(image)};
        const uint64_t pitches[3] = {RuxYuv420ImageGetPitchY(image), RuxYuv420ImageGetPitchU(image),
                                     RuxYuv420ImageGetPitchV(image)};
        for (int p = 0; p < 3; ++p)
        {
            const uint32_t w = p == 0 ? seenWidth : seenWidth / 2;
            const uint32_t h = p == 0 ? seenHeight : seenHeight / 2;
            std::vector<uint8_t> rows(size_t(w) * h);
            for (uint32_t r = 0; r < h; ++r)
                std::memcpy(&rows[size_t(r) * w], starts[p] + r * pitches[p], w);
            planes.push_back(std::move(rows));
        }
    };
    std::vector<uint8_t> bytes(1280 * 720 * 2);
    uint32_t x = 7;
    for (uint8_t& b : bytes)
    {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    RuxVideoFrame frame;
    RuxMediaFormat yuy2;
    RuxMediaFormatConstructCStr(&yuy2, "YUY2");
    ASSERT_TRUE(RuxVideoFrameConstructFromExternal(&frame, bytes.data(), bytes.size(), &yuy2, 1280,
                                                   720, 1, 1, 1000, 2000,
                                                   RuxMallocAllocatorGetDefault()));
    RuxAppCapturerProcessVideoSample_(&camera_, &frame, capturer->videoSource);
    RuxVideoFrameDestruct(&frame);
    cltest::recording::gOnFrame = nullptr;

    // The same picture through the converter and the scaler called directly.
    RuxAllocator* a = RuxMallocAllocatorGetDefault();
    RuxYuv420Image full, scaled;
    ASSERT_TRUE(RuxYuv420ImageConstruct(&full, 1280, 720, a, a));
    RuxVideoCommonYuyvToI420(RuxYuv420ImageGetStartPixelY(&full), RuxYuv420ImageGetPitchY(&full),
                             RuxYuv420ImageGetStartPixelU(&full), RuxYuv420ImageGetPitchU(&full),
                             RuxYuv420ImageGetStartPixelV(&full), RuxYuv420ImageGetPitchV(&full),
                             bytes.data(), 1280 * 2, 1280, 720);
    ASSERT_TRUE(RuxYuv420ImageConstruct(&scaled, 960, 540, a, a));
    ASSERT_TRUE(RuxYuv420ImageScale(&full, &scaled, a));
    {
        std::lock_guard<std::mutex> lock(seenMutex);
        EXPECT_EQ(960u, seenWidth);
        EXPECT_EQ(540u, seenHeight);
        ASSERT_EQ(3u, planes.size());
        const uint8_t* starts[3] = {RuxYuv420ImageGetStartPixelY(&scaled),
                                    RuxYuv420ImageGetStartPixelU(&scaled),
                                    RuxYuv420ImageGetStartPixelV(&scaled)};
        const uint64_t pitches[3] = {RuxYuv420ImageGetPitchY(&scaled),
                                     RuxYuv420ImageGetPitchU(&scaled),
                                     RuxYuv420ImageGetPitchV(&scaled)};
        for (int p = 0; p < 3; ++p)
        {
            const uint32_t w = p == 0 ? 960 : 480, h = p == 0 ? 540 : 270;
            for (uint32_t r = 0; r < h; ++r)
                ASSERT_EQ(0, std::memcmp(starts[p] + r * pitches[p],
                                         &planes[size_t(p)][size_t(r) * w], w))
                    << "plane " << p << " row " << r;
        }
    }
    RuxYuv420ImageDestruct(&scaled);
    RuxYuv420ImageDestruct(&full);

    // Docked again: the floating window and its render thread go.
    RuxAppRendererSetVideoMode(&b_.renderer, &video, 1);
    EXPECT_TRUE(RuxTestWaitFor([&] { return RuxTestXwininfo(floated).empty(); }));
    RuxRemoteSourceDestruct(&video);
    RuxAppCapturerStopVideo(capturer);
    RuxAppParticipantLeave(&a_.participant);
    WaitUntilBothEndsAreIdle();
}
}  // namespace
