// Received audio frames through the renderer to a real PulseAudio daemon's pipe sink, which the
// test drains at the real-time rate.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RuxAppFramework.h"
#include "RuxAppRenderer.h"
#include "RuxAppRendererInternal.h"
#include "RuxAudioPlaybackManager.h"
#include "RuxAudioPlaybackStream.h"
#include "RuxAudioVolumeControl.h"
#include "RuxMallocAllocator.h"
#include "RuxMediaFrame.h"
#include "RuxPipeSinkDrain.h"
#include "RuxResourceMonitorTesting.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"
#include "RuxTestPulseServer.h"

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kRate = 32000;
constexpr uint32_t kFrame = 640;  // 20 ms
constexpr double kAmplitude = 8000;

// The power of one frequency in the samples (Goertzel), normalised by the count.
double Power(const std::vector<int16_t>& x, double frequency)
{
    const double w = 2 * kPi * frequency / kRate;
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

double Rms(const std::vector<int16_t>& x)
{
    double sum = 0;
    for (int16_t v : x) sum += double(v) * v;
    return std::sqrt(sum / double(x.size() ? x.size() : 1));
}

// A scene stream that only notes the delay bounds it is given.
struct DelayStream
{
    RuxConferenceSceneStream base;
    RuxTime minimum = 0;
    RuxTime maximum = 0;
};
void DelayStreamSetDelay(RuxConferenceSceneStream* stream, RuxTime minimum, RuxTime maximum)
{
    auto* s = reinterpret_cast<DelayStream*>(stream);
    s->minimum = minimum;
    s->maximum = maximum;
}
void DelayStreamDestroy(RuxConferenceSceneStream*) {}
const RuxConferenceSceneStreamOps kDelayOps = {DelayStreamDestroy, nullptr, nullptr,
                                               DelayStreamSetDelay, nullptr};

class AppRendererReceivedAudioTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_server = std::make_unique<RuxTestPulseServer>(std::vector<std::string>{
            "module-pipe-sink sink_name=pipe file=%T/pipe format=s16le rate=32000 channels=1"});
        ASSERT_TRUE(g_server->Start());
        ASSERT_EQ(g_server->Pactl("set-default-sink pipe"), 0);
        g_drain = std::make_unique<RuxPipeSinkDrain>(g_server->Directory() + "/pipe");
        ASSERT_TRUE(g_drain->Opened());
    }
    static void TearDownTestSuite()
    {
        g_drain.reset();
        g_server.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        RuxTestMonitorConstruct(&monitor_, 2, &frequency_);
        RuxAudioPlaybackManagerConstruct(&manager_, nullptr);
        ASSERT_TRUE(RuxAudioPlaybackManagerStart(&manager_, nullptr, nullptr));
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                for (size_t i = 0; i < RuxAudioPlaybackManagerGetNumDevices(&manager_); ++i)
                    if (RuxAudioPlaybackDevice* s = RuxAudioPlaybackManagerGetDevice(&manager_, i))
                        if (std::string("pipe") == RuxAudioPlaybackDeviceGetId(s))
                            pipe_ = s;
                return pipe_ != nullptr;
            },
            10000));
        const RuxAppRenderer2dLayoutOptions options = {16, 9, 30, 0, true, true, false};
        ASSERT_TRUE(RuxAppRendererConstruct(&renderer_, 160, 90, 2, &options, 16, -1, &monitor_,
                                            nullptr, nullptr, nullptr, nullptr, 0,
                                            RuxMallocAllocatorGetDefault()));
        built_ = true;
        ASSERT_NE(nullptr, RuxAppParticipantConstruct(&bob_, "Bob", "127.0.0.1", RuxTestFreePort(),
                                                      "127.0.0.1", nullptr, nullptr));
        ASSERT_TRUE(RuxAppRendererSetParticipant(&renderer_, &bob_));
        lp_ = RuxAppParticipantGetLocalParticipant(&bob_);
        RuxVector_RuxSource sources;
        RuxVector_RuxSourceConstructDefault(&sources, RuxAllocatorGetDefault());
        for (uint32_t type : {uint32_t(RUX_SOURCETYPE_AUDIO), uint32_t(RUX_SOURCETYPE_VIDEO)})
        {
            RuxSource source;
            RuxSourceConstruct(&source, type, 7 + type, RuxAllocatorGetDefault());
            RuxVector_RuxSourcePushBack(&sources, &source);
            RuxSourceDestruct(&source);
        }
        RuxUri uri;
        RuxUriConstructCStr(&uri, "scip:alice@127.0.0.1", RuxAllocatorGetDefault());
        ASSERT_NE(nullptr, RuxRemoteParticipantConstruct(&alice_, "Alice", &uri, &sources, nullptr,
                                                         nullptr, RuxAllocatorGetDefault()));
        RuxUriDestruct(&uri);
        RuxVector_RuxSourceDestruct(&sources);
        RuxVector_RuxRemoteSource got;
        RuxVector_RuxRemoteSourceConstructDefault(&got, RuxAllocatorGetDefault());
        RuxRemoteParticipantGetRemoteSources(&alice_, &got);
        RuxRemoteSourceConstructCopy(&microphone_, RuxVector_RuxRemoteSourceAt(&got, 0));
        RuxRemoteSourceConstructCopy(&camera_, RuxVector_RuxRemoteSourceAt(&got, 1));
        RuxVector_RuxRemoteSourceDestruct(&got);
        RuxRemoteParticipantSetUserData(&alice_, CreateRuxAppParticipantData(&renderer_, &alice_));
        RuxAppVideoSourceData* d = RuxAppVideoSourceDataAttach_(&renderer_, &camera_);
        ASSERT_NE(d, nullptr);
        for (int i = 0; i < 2; ++i)
            RuxConferenceSceneStreamConstruct(&delays_[i].base, &kDelayOps, 0, true, i == 1,
                                              nullptr);
        d->layoutStream = &delays_[0].base;
        d->dynamicStream = &delays_[1].base;
        ASSERT_TRUE(RuxAppRendererSetSpeakers(&renderer_, pipe_, false, 0));
        AddAudioPlayerToRemoteSource(&renderer_, &microphone_, lp_, &alice_);
        ASSERT_EQ(RuxAudioPlaybackDeviceGetNumStreams(pipe_), 1u);
    }
    void TearDown() override
    {
        if (camera_.impl)
        {
            RemoveAudioPlayerFromRemoteSource(&renderer_, &microphone_, pipe_);
            RuxAppVideoSourceDataDetach_(&renderer_, &camera_);
            DestroyRuxAppParticipantData(&renderer_, &alice_);
        }
        if (built_)
            RuxAppRendererDestruct(&renderer_);
        if (alice_.impl)
        {
            // The participant's list and its sources hold each other.
            RuxVector_RuxRemoteSource taken;
            RuxVector_RuxRemoteSourceConstructDefault(&taken, RuxAllocatorGetDefault());
            RuxRemoteParticipantTakeRemoteSources(&alice_, &taken);
            RuxVector_RuxRemoteSourceDestruct(&taken);
            for (RuxRemoteSource* source : {&microphone_, &camera_})
                if (source->impl)
                    RuxRemoteSourceDestruct(source);
            RuxRemoteParticipantDestruct(&alice_);
        }
        if (bob_)
            RuxAppParticipantDestruct(&bob_);
        RuxAudioPlaybackManagerStop(&manager_);
        RuxAudioPlaybackManagerDestruct(&manager_);
        RuxAppFrameworkUninitialize();
    }
    // seconds of a 1 kHz tone as 20 ms frames, paced at the real-time rate or at once; the
    // frames' level.
    int32_t Tone(double seconds, bool paced = true)
    {
        RuxPcmFrame pcm;
        RuxPcmFrameConstruct(&pcm, 16, kRate, 1, RuxAllocatorGetDefault());
        int16_t block[kFrame];
        int32_t volume = 0;
        auto next = std::chrono::steady_clock::now();
        for (int f = 0; f < int(seconds * 50); ++f)
        {
            for (uint32_t i = 0; i < kFrame; ++i)
                block[i] =
                    int16_t(kAmplitude * std::sin(2 * kPi * 1000 * (f * kFrame + i) / kRate));
            RuxPcmFrameSetSamples(&pcm, kFrame, block);
            RuxMediaFrame frame;
            RuxMediaFrameConstruct(&frame, &pcm, 0, 0, RuxAllocatorGetDefault());
            volume = RuxVolumeAdjustGetVolume(block, kFrame, 1, true);
            RuxMediaFrameSetVolume(&frame, volume);
            RuxAppRendererOnReceivedMedia_(lp_, &microphone_, RuxMediaFrameGetFrameBase(&frame),
                                           nullptr);
            RuxMediaFrameDestruct(&frame);
            next += std::chrono::milliseconds(20);
            if (paced)
                std::this_thread::sleep_until(next);
        }
        RuxPcmFrameDestruct(&pcm);
        return volume;
    }

    static inline std::unique_ptr<RuxTestPulseServer> g_server;
    static inline std::unique_ptr<RuxPipeSinkDrain> g_drain;
    unsigned frequency_ = 2500;
    RuxResourceMonitor monitor_;
    RuxAudioPlaybackManager manager_;
    RuxAudioPlaybackDevice* pipe_ = nullptr;
    RuxAppRenderer renderer_;
    bool built_ = false;
    RuxAppParticipant* bob_ = nullptr;
    RuxLocalParticipant* lp_ = nullptr;
    RuxRemoteParticipant alice_ = {};
    RuxRemoteSource microphone_ = {};
    RuxRemoteSource camera_ = {};
    DelayStream delays_[2];
};

TEST_F(AppRendererReceivedAudioTest, ATonePlaysAtItsFrequencyAndLevelUnlessMuted)
{
    g_drain->Record();
    const int32_t volume = Tone(1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<int16_t> played = g_drain->Take();
    ASSERT_GT(played.size(), size_t(kRate / 2));
    // The loudest half second.
    std::vector<int16_t> middle(played.end() - kRate / 2 - kRate / 10, played.end() - kRate / 10);
    const double tone = Power(middle, 1000);
    EXPECT_GT(tone, 20 * Power(middle, 700));
    EXPECT_GT(tone, 20 * Power(middle, 1300));
    const double level = 20 * std::log10(Rms(middle) / (kAmplitude / std::sqrt(2.0)));
    EXPECT_LT(std::fabs(level), 2.0) << level;
    // The received level follows the frames' own.
    EXPECT_EQ(renderer_.playbackPeak.load(), volume);
    EXPECT_LE(std::abs(RuxAppRendererGetAudioLevel(&renderer_) - volume), 1)
        << RuxAppRendererGetAudioLevel(&renderer_) << " " << volume;

    // Muted: the frames are neither queued nor metered. Sent at once, 200 ms of them would stand
    // in the stream's buffer.
    RuxAudioPlaybackStream* stream = RuxAudioPlaybackDeviceGetStreamAt(pipe_, 0);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxAudioPlaybackStreamGetBufferedTime(stream) == 0; }));
    RuxAudioPlaybackDeviceMute(pipe_);
    renderer_.playbackPeak = -50;
    Tone(0.2, false);
    EXPECT_EQ(renderer_.playbackPeak.load(), -50);
    EXPECT_EQ(RuxAudioPlaybackStreamGetBufferedTime(stream), 0);
    RuxAudioPlaybackDeviceUnmute(pipe_);
    Tone(0.2, false);
    EXPECT_GT(RuxAudioPlaybackStreamGetBufferedTime(stream), RuxTimeFromMilliseconds(20));
    // Every reference the frames took was given back: the removal frees the stream at once.
    RemoveAudioPlayerFromRemoteSource(&renderer_, &microphone_, pipe_);
    EXPECT_EQ(RuxAudioPlaybackDeviceGetNumStreams(pipe_), 0u);
    EXPECT_EQ(RuxAppRendererGetNumPlaybackStreams(&renderer_), 0u);
}

// The camera's streams are held back by what the participant's started audio stream buffers. The
// sink is stalled, so the buffered audio stands still while it is read and used.
TEST_F(AppRendererReceivedAudioTest, LipSyncFollowsTheBufferedAudio)
{
    RuxAudioPlaybackStream* stream = RuxAudioPlaybackDeviceGetStreamAt(pipe_, 0);
    ASSERT_NE(stream, nullptr);
    // A fixed play-out delay keeps what is sent at once instead of discharging it.
    RuxAudioBufferSetAdaptive(&stream->buffer, false);
    RuxAudioBufferSetDelayLimits(&stream->buffer, RuxTimeFromMilliseconds(20),
                                 RuxTimeFromMilliseconds(1000));
    g_drain->Pause(true);
    Tone(0.4, false);
    bool stable = false;
    uint32_t buffered = 0;
    for (int attempt = 0; attempt < 50 && !stable; ++attempt)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        buffered = uint32_t(RuxAudioPlaybackStreamGetBufferedTime(stream) / 1000000);
        ASSERT_TRUE(RuxAppRendererSynchronizeAudioVideo_(&renderer_, &camera_, false));
        stable = buffered == uint32_t(RuxAudioPlaybackStreamGetBufferedTime(stream) / 1000000);
    }
    g_drain->Pause(false);
    ASSERT_TRUE(stable);
    ASSERT_GT(buffered, 150u) << "the bounds of the first row would not tell the average from none";
    uint32_t minimum = 0, maximum = 0;
    RuxAppRendererLipSyncBounds_(buffered, &minimum, &maximum);
    for (const DelayStream& d : delays_)
    {
        EXPECT_EQ(d.minimum, RuxTimeFromMilliseconds(minimum)) << buffered;
        EXPECT_EQ(d.maximum, RuxTimeFromMilliseconds(maximum)) << buffered;
    }
}
// Received audio on four threads while the speaker is switched off, on, stopped and started again
// and utilisation reports run resource checks, all at once (run under the tsan preset too). At
// the end the pipe sink has the player's stream again, and every reference the frames took was
// given back: the removal frees the stream at once.
TEST_F(AppRendererReceivedAudioTest, FramesOnFourThreadsWhileTheSpeakerChanges)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            [&]
            {
                while (!stop) Tone(0.1, false);
            });
    threads.emplace_back(
        [&]
        {
            for (int i = 0; i < 60; ++i)
            {
                switch (i % 4)
                {
                    case 0:
                        EXPECT_TRUE(RuxAppRendererSetSpeakers(&renderer_, nullptr, false, 0));
                        break;
                    case 1:
                        EXPECT_TRUE(RuxAppRendererSetSpeakers(&renderer_, pipe_, false, 0));
                        break;
                    case 2:
                        EXPECT_TRUE(RuxAppRendererSetSpeakers(&renderer_, nullptr, false, 2));
                        break;
                    default:
                        RuxAppRendererSetSpeakers(&renderer_, nullptr, false, 1);
                        break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    threads.emplace_back(
        [&]
        {
            for (int i = 0; i < 200 && !stop; ++i)
            {
                RuxAppRendererSetCpuUtilization(&renderer_, uint32_t(i * 7 % 100));
                {
                    // Every check a full one.
                    RuxMutexGuard lock(&renderer_.cpuLock);
                    renderer_.lastResourceCheckTime = 0;
                    renderer_.resourceCheckDue = 0;
                }
                RuxAppRendererCheckResources(&renderer_);
            }
        });
    threads[4].join();
    stop = true;
    for (size_t k = 0; k < threads.size(); ++k)
        if (k != 4)
            threads[k].join();
    ASSERT_TRUE(RuxAppRendererSetSpeakers(&renderer_, pipe_, false, 0));
    EXPECT_EQ(RuxAppRendererGetSpeakers(&renderer_), pipe_);
    EXPECT_EQ(RuxAudioPlaybackDeviceGetNumStreams(pipe_), 1u);
    RemoveAudioPlayerFromRemoteSource(&renderer_, &microphone_, pipe_);
    EXPECT_EQ(RuxAudioPlaybackDeviceGetNumStreams(pipe_), 0u);
    EXPECT_EQ(RuxAppRendererGetNumPlaybackStreams(&renderer_), 0u);
}
}  // namespace
