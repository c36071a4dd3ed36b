// Received audio frames through the renderer to a real PulseAudio daemon's pipe sink, which the
// test drains at the real-time rate, and to a null sink on the server's own clock, whose monitor
// parec records.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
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
#include "RuxLogCapture.h"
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
            "module-pipe-sink sink_name=pipe file=%T/pipe format=s16le rate=32000 channels=1",
            "module-null-sink sink_name=speaker"});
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

// A remote source that arrives while the user's mute holds the speaker stopped (a join with the
// speaker muted) is no ERROR: its player waits without a stream for the unmute's start, or goes
// without one. A speaker stopped otherwise, whose sources cannot be heard, is still reported.
TEST_F(AppRendererReceivedAudioTest, ASourceAddedWhileTheSpeakerIsMutedIsNoError)
{
    RemoveAudioPlayerFromRemoteSource(&renderer_, &microphone_, pipe_);
    ASSERT_EQ(RuxAudioPlaybackDeviceGetNumStreams(pipe_), 0u);
    const std::string stopped = "State of audio playback device is not valid = 2";
    {
        LogCapture log;
        ASSERT_TRUE(RuxAppRendererSetSpeakers(&renderer_, pipe_, false, 2));
        AddAudioPlayerToRemoteSource(&renderer_, &microphone_, lp_, &alice_);
        EXPECT_EQ(RuxAudioPlaybackDeviceGetNumStreams(pipe_), 0u);
        RemoveAudioPlayerFromRemoteSource(&renderer_, &microphone_, pipe_);
        EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 0u);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, stopped), 1u);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "audioPlayer is invalid"), 1u);
    }
    // The unmute's start ends the mute: a speaker stopped after it is a fault again.
    ASSERT_TRUE(RuxAppRendererSetSpeakers(&renderer_, pipe_, false, 1));
    LogCapture log;
    RuxAudioPlaybackDeviceStop(pipe_);
    AddAudioPlayerToRemoteSource(&renderer_, &microphone_, lp_, &alice_);
    RemoveAudioPlayerFromRemoteSource(&renderer_, &microphone_, pipe_);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, stopped), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "audioPlayer is invalid"), 1u);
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

namespace
{
// The strongest frequency in [from, to] Hz of 32 kHz samples, to a tenth of a hertz.
double Strongest(const std::vector<int16_t>& x, double from, double to)
{
    double best = from, bestPower = -1;
    for (double step : {1.0, 0.1})
    {
        const double low = step == 1.0 ? from : best - 1, high = step == 1.0 ? to : best + 1;
        for (double f = low; f <= high + 1e-9; f += step)
        {
            const double p = Power(x, f);
            if (p > bestPower)
            {
                bestPower = p;
                best = f;
            }
        }
    }
    return best;
}

// parec on a sink's monitor, 32 kHz mono, into a file until it is stopped.
class MonitorRecording
{
public:
    MonitorRecording(const std::string& socket, const std::string& monitor, std::string path)
        : path_(std::move(path))
    {
        // Everything the child needs is made before the fork: it only opens, redirects and execs.
        std::vector<std::string> environment = {"PULSE_SERVER=unix:" + socket};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "PULSE_SERVER=", 13) != 0)
                environment.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string device = "--device=" + monitor;
        std::vector<std::string> arguments = {"parec",          device,         "--raw",
                                              "--format=s16le", "--rate=32000", "--channels=1"};
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0)
        {
            const int out = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || dup2(out, 1) < 0)
                _exit(126);
            execvpe("parec", argv.data(), envp.data());
            _exit(127);
        }
    }
    ~MonitorRecording() { Stop(); }
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;
    bool Started() const { return pid_ > 0; }
    // What was recorded (the file grows in parec's pieces; its last one is whole after the stop).
    std::vector<int16_t> Stop()
    {
        if (pid_ > 0)
        {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        std::vector<int16_t> samples;
        if (FILE* in = std::fopen(path_.c_str(), "rb"))
        {
            int16_t block[4096];
            size_t n;
            while ((n = std::fread(block, sizeof block[0], 4096, in)) > 0)
                samples.insert(samples.end(), block, block + n);
            std::fclose(in);
        }
        return samples;
    }

private:
    std::string path_;
    pid_t pid_ = -1;
};

class AppRendererReceivedToneTest : public AppRendererReceivedAudioTest,
                                    public ::testing::WithParamInterface<uint32_t>
{
};

// Decoded frames at a decoder's rate, 20 ms apart by their capture times and paced at the
// real-time rate, through the player's stream, the speaker's mix and its PulseAudio stream into a
// null sink that runs on the server's own clock at its own rate (44.1 kHz stereo, so the server
// resamples): parec on the sink's monitor hears the tone at its frequency and level. A play-out
// road that lost, repeated or resampled samples at a wrong ratio would move the peak. The tone
// comes in syllable-like bursts: a steady one is background to the play-out buffer, which
// lengthens and shortens its frames to steer its fill (late frames on a busy machine moved the
// peak of two seconds of a steady tone to 878 Hz).
TEST_P(AppRendererReceivedToneTest, AToneReachesANullSinkAtItsFrequencyAndLevel)
{
    const uint32_t rate = GetParam();
    const uint32_t frame = rate / 50;
    constexpr double kTone = 880;
    RuxAudioPlaybackDevice* speaker = nullptr;
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            for (size_t i = 0; i < RuxAudioPlaybackManagerGetNumDevices(&manager_); ++i)
                if (RuxAudioPlaybackDevice* s = RuxAudioPlaybackManagerGetDevice(&manager_, i))
                    if (std::string("speaker") == RuxAudioPlaybackDeviceGetId(s))
                        speaker = s;
            return speaker != nullptr;
        },
        10000));
    MonitorRecording recording(g_server->Socket(), "speaker.monitor",
                               g_server->Directory() + "/monitor.raw");
    ASSERT_TRUE(recording.Started());
    RemoveAudioPlayerFromRemoteSource(&renderer_, &microphone_, pipe_);
    ASSERT_TRUE(RuxAppRendererSetSpeakers(&renderer_, speaker, false, 0));
    AddAudioPlayerToRemoteSource(&renderer_, &microphone_, lp_, &alice_);
    ASSERT_EQ(RuxAudioPlaybackDeviceGetNumStreams(speaker), 1u);

    RuxPcmFrame pcm;
    RuxPcmFrameConstruct(&pcm, 16, rate, 1, RuxAllocatorGetDefault());
    std::vector<int16_t> block(frame);
    auto next = std::chrono::steady_clock::now();
    for (int f = 0; f < 6 * 50; ++f)
    {
        // 240 ms of tone, 240 ms of silence, beginning with silence.
        const bool on = (f / 12) % 2 == 1;
        for (uint32_t i = 0; i < frame; ++i)
            block[i] =
                on ? int16_t(kAmplitude * std::sin(2 * kPi * kTone * (f * frame + i) / rate)) : 0;
        RuxPcmFrameSetSamples(&pcm, frame, block.data());
        RuxMediaFrame media;
        RuxMediaFrameConstruct(&media, &pcm, RuxTimeFromMilliseconds(20 * (f + 1)), 0,
                               RuxAllocatorGetDefault());
        RuxMediaFrameSetVolume(&media, RuxVolumeAdjustGetVolume(block.data(), frame, 1, true));
        RuxAppRendererOnReceivedMedia_(lp_, &microphone_, RuxMediaFrameGetFrameBase(&media),
                                       nullptr);
        RuxMediaFrameDestruct(&media);
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    RuxPcmFrameDestruct(&pcm);
    // The buffered end of the tone plays out, then the sink is silent.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<int16_t> heard = recording.Stop();
    // Each stretch of tone (10 ms pieces that carry it, without the first and the last piece) of
    // at least 100 ms: its strongest frequency and its level. Stretches, not the whole: the
    // buffer may lengthen or shorten the pauses between bursts, which steps the bursts' phase.
    constexpr size_t kPiece = kRate / 100;
    std::vector<std::vector<int16_t>> stretches(1);
    for (size_t at = 0; at + kPiece <= heard.size(); at += kPiece)
    {
        int peak = 0;
        for (size_t j = at; j < at + kPiece; ++j) peak = std::max(peak, std::abs(int(heard[j])));
        if (peak > kAmplitude / 2)
            stretches.back().insert(stretches.back().end(), heard.begin() + long(at),
                                    heard.begin() + long(at + kPiece));
        else if (!stretches.back().empty())
            stretches.emplace_back();
    }
    // The frequency of every 20 ms piece of the stretches. The play-out buffer steers its fill by
    // playing a block 10 or 20 % shorter or longer, which moves that block's pitch as much: how
    // many blocks it steers depends on how late the frames come, which a loaded machine decides
    // (a whole burst read up to 14 Hz off). The median piece is one the buffer left alone as long
    // as it steered fewer than half of them, while a stream at a wrong rate moves every piece (a
    // wrong ratio by 2 % is 17.6 Hz).
    int measured = 0;
    std::vector<double> pieces;
    for (const std::vector<int16_t>& s : stretches)
    {
        if (s.size() < 12 * kPiece)
            continue;
        const std::vector<int16_t> inner(s.begin() + long(kPiece), s.end() - long(kPiece));
        ++measured;
        for (size_t at = 0; at + 2 * kPiece <= inner.size(); at += 2 * kPiece)
            pieces.push_back(Strongest(std::vector<int16_t>(inner.begin() + long(at),
                                                            inner.begin() + long(at + 2 * kPiece)),
                                       800, 960));
        const double level = 20 * std::log10(Rms(inner) / (kAmplitude / std::sqrt(2.0)));
        EXPECT_LT(std::fabs(level), 3.0) << measured << ": " << level;
    }
    // Twelve bursts were sent; the speaker's start may keep the first ones back, and on a machine
    // so loaded that the play-out runs dry inside a burst (seen at a load of 95 on 15 cores) a
    // burst breaks into pieces too short to measure.
    EXPECT_GE(measured, 3) << heard.size();
    ASSERT_FALSE(pieces.empty());
    std::sort(pieces.begin(), pieces.end());
    EXPECT_NEAR(pieces[pieces.size() / 2], kTone, 1.5)
        << "lowest " << pieces.front() << ", highest " << pieces.back() << " of " << pieces.size();
    RemoveAudioPlayerFromRemoteSource(&renderer_, &microphone_, speaker);
    ASSERT_TRUE(RuxAppRendererSetSpeakers(&renderer_, pipe_, false, 0));
    AddAudioPlayerToRemoteSource(&renderer_, &microphone_, lp_, &alice_);
}

INSTANTIATE_TEST_SUITE_P(DecoderRates, AppRendererReceivedToneTest,
                         ::testing::Values(8000u, 16000u, 32000u));
}  // namespace
