// PulseAudio playback against a real daemon started for the suite: speakers on a pipe sink whose
// FIFO the test drains at the real-time rate (640 bytes every 10 ms at 32 kHz mono), so the sink
// renders exactly as fast as the test reads and what the test reads is what the speaker played.
// The play-out buffers adapt and the mixer delays its output, so played audio is checked by
// frequency and level. Wrappers of the loaded stream functions record the connections and the
// writes, and can report another writable size.

#include "RuxAudioPlaybackDevicePulse.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RuxAudioManagerPulse.h"
#include "RuxAudioPlaybackManager.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"
#include "RuxPipeSinkDrain.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"
#include "RuxToneTesting.h"
#include "RuxUtils.h"

namespace
{
constexpr uint32_t kRate = 32000;

std::unique_ptr<RuxTestPulseServer> g_server;
RuxAudioPlaybackPulseFunctions g_wrapped;
const RuxAudioPlaybackPulseFunctions* g_real = nullptr;
std::mutex g_lock;
std::vector<std::optional<std::string>> g_connects;
std::vector<size_t> g_writes;          // bytes of each write
std::atomic<int> g_reportWritable{0};  // the next writable-size answers reported as 20000
std::atomic<bool> g_reported{false};
std::atomic<size_t> g_writeAfterReport{0};

pa_buffer_attr g_lastAttributes{};
unsigned g_lastFlags = 0;
// The stream last connected to the sink of this name, whose granted attributes are recorded.
const char* const kGrantedSink = "other";
std::atomic<pa_stream*> g_grantedStream{nullptr};

int RecordingConnect(pa_stream* stream, const char* device, const pa_buffer_attr* attributes,
                     pa_stream_flags_t flags, const pa_cvolume* volume, pa_stream* sync)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_connects.push_back(device ? std::optional<std::string>(device) : std::nullopt);
        g_lastAttributes = attributes ? *attributes : pa_buffer_attr{};
        g_lastFlags = flags;
    }
    if (device && std::string(device) == kGrantedSink)
        g_grantedStream = stream;
    return g_real->pa_stream_connect_playback(stream, device, attributes, flags, volume, sync);
}

size_t ReportingWritableSize(const pa_stream* stream)
{
    const size_t real = g_real->pa_stream_writable_size(stream);
    if (g_reportWritable.load() > 0)
    {
        --g_reportWritable;
        g_reported = true;
        return 20000;
    }
    return real;
}

int RecordingWrite(pa_stream* stream, const void* data, size_t bytes, pa_free_cb_t free,
                   int64_t offset, pa_seek_mode_t seek)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_writes.push_back(bytes);
    }
    if (g_reported.exchange(false))
        g_writeAfterReport = bytes;
    return g_real->pa_stream_write(stream, data, bytes, free, offset, seek);
}

// The next answers of the playback loop's thread ("RuxAudioPlayback") to the stream's state
// reported as still connecting; the server's own state callbacks see the real state.
std::atomic<int> g_reportCreating{0};
pa_stream_state_t ReportingState(const pa_stream* stream)
{
    char name[16] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    // The system keeps 15 characters of a thread's name.
    if (std::string("RuxAudioPlayback").rfind(name, 0) == 0 && name[0] != '\0' &&
        g_reportCreating.load() > 0)
    {
        --g_reportCreating;
        return PA_STREAM_CREATING;
    }
    return g_real->pa_stream_get_state(stream);
}

std::atomic<uint32_t> g_grantedTargetLength{0};
// Only the granted sink's stream: another speaker's stream can reach its ready state (where its
// attributes are read) after the server already listed it, so late on a loaded machine.
const pa_buffer_attr* RecordingBufferAttributes(pa_stream* stream)
{
    const pa_buffer_attr* attributes = g_real->pa_stream_get_buffer_attr(stream);
    if (attributes && stream == g_grantedStream.load())
        g_grantedTargetLength = attributes->tlength;
    return attributes;
}

std::optional<std::string> LastConnect()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_connects.empty() ? std::nullopt : g_connects.back();
}

std::vector<int16_t> Sine(double frequency, double amplitude, size_t count, size_t offset)
{
    std::vector<int16_t> s(count);
    for (size_t i = 0; i < count; ++i)
        s[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * M_PI * frequency * (i + offset) / kRate)));
    return s;
}

// Feeds 20 ms frames of a sine into a stream at the real-time pace, for frames x 20 ms.
void FeedPaced(
    const std::vector<std::pair<RuxAudioPlaybackStream*, std::pair<double, double>>>& streams,
    int frames, const std::atomic<bool>* stop = nullptr)
{
    auto next = std::chrono::steady_clock::now();
    for (int n = 0; n < frames && !(stop && stop->load()); ++n)
    {
        for (const auto& [stream, tone] : streams)
        {
            const std::vector<int16_t> samples = Sine(tone.first, tone.second, 640, 640u * n);
            RuxPcmFrame pcm;
            RuxPcmFrameConstruct(&pcm, 16, kRate, 1, RuxAllocatorGetDefault());
            RuxPcmFrameSetSamples(&pcm, 640, samples.data());
            RuxMediaFrame frame;
            RuxMediaFrameConstruct(&frame, &pcm, RuxTimeFromMilliseconds(20) * n,
                                   RuxTimeGetCurrentWallTime(), RuxAllocatorGetDefault());
            RuxMediaFrameSetVolume(&frame, -9);
            EXPECT_TRUE(RuxAudioPlaybackStreamPlayAudioFrame(stream, &frame));
            RuxMediaFrameDestruct(&frame);
            RuxPcmFrameDestruct(&pcm);
        }
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
}

// The stretch of samples louder than threshold, from the first to the last such sample.
std::vector<int16_t> Loud(const std::vector<int16_t>& s, int threshold)
{
    size_t first = s.size(), last = 0;
    for (size_t i = 0; i < s.size(); ++i)
    {
        if (std::abs(s[i]) > threshold)
        {
            first = std::min(first, i);
            last = i;
        }
    }
    return first < last ? std::vector<int16_t>(s.begin() + first, s.begin() + last + 1)
                        : std::vector<int16_t>{};
}

// The loud stretch cut at its silences: a feeder that falls behind on a busy machine leaves the
// stream to play silence, rightly, and a count of crossings over a span holding that silence
// would read a lower tone. A run of two periods of the tone below the threshold is such a
// silence; a sine above the threshold is below it for a few samples around each crossing only.
std::vector<std::vector<int16_t>> Pieces(const std::vector<int16_t>& s, int threshold)
{
    constexpr size_t kSilence = 64;
    std::vector<std::vector<int16_t>> pieces(1);
    size_t quiet = 0;
    for (int16_t x : s)
    {
        quiet = std::abs(x) > threshold ? 0 : quiet + 1;
        pieces.back().push_back(x);
        if (quiet == kSilence)
        {
            pieces.back().resize(pieces.back().size() - kSilence);
            pieces.emplace_back();
        }
        else if (quiet > kSilence)
            pieces.back().clear();
    }
    std::erase_if(pieces, [](const std::vector<int16_t>& p) { return p.empty(); });
    return pieces;
}

// Crossings counted within each piece of sound, over the time those pieces last: a tone played at
// another rate, or with samples dropped or repeated, still reads off.
double Frequency(const std::vector<int16_t>& loud, int threshold)
{
    double cycles = 0, span = 0;
    for (const std::vector<int16_t>& s : Pieces(loud, threshold))
    {
        const RuxToneCrossings c = RuxToneRisingCrossings(s);
        if (c.count > 1)
        {
            cycles += c.count - 1;
            span += c.last - c.first;
        }
    }
    return span > 0 ? cycles * kRate / span : 0;
}

std::vector<int16_t> Joined(const std::vector<std::vector<int16_t>>& pieces)
{
    std::vector<int16_t> joined;
    for (const std::vector<int16_t>& p : pieces) joined.insert(joined.end(), p.begin(), p.end());
    return joined;
}

double RmsDb(const std::vector<int16_t>& s)
{
    double sum = 0;
    for (int16_t x : s) sum += static_cast<double>(x) * x;
    return 10 * std::log10(sum / s.size() / (32768.0 * 32768.0));
}

// Amplitude of one frequency (Goertzel), as a peak value.
double Amplitude(const std::vector<int16_t>& s, double frequency)
{
    const double w = 2 * M_PI * frequency / kRate;
    double s1 = 0, s2 = 0;
    for (int16_t x : s)
    {
        const double s0 = x + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return 2 * std::sqrt(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2) / s.size();
}

long SinkIndex(const std::string& name)
{
    std::string output;
    if (g_server->Pactl("list short sinks", &output) != 0)
        return -1;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream fields(line);
        long index;
        std::string sink;
        if (fields >> index >> sink && sink == name)
            return index;
    }
    return -1;
}

// The upper quartile over windows of 50 ms: where a play-out buffer faded, refilled or steered
// its fill the tone is weaker, never stronger, so the steady level is the one most windows reach.
// Within a window the strongest frequency within 20 % of the tone counts, since a buffer steering
// its fill plays a block 10 or 20 % faster or slower.
double SteadyAmplitude(const std::vector<int16_t>& s, double frequency)
{
    std::vector<double> amplitudes;
    for (size_t at = 0; at + 1600 <= s.size(); at += 1600)
    {
        const std::vector<int16_t> window(s.begin() + at, s.begin() + at + 1600);
        double best = 0;
        for (int percent = 80; percent <= 120; percent += 2)
            best = std::max(best, Amplitude(window, frequency * percent / 100));
        amplitudes.push_back(best);
    }
    std::sort(amplitudes.begin(), amplitudes.end());
    return amplitudes.empty() ? 0 : amplitudes[amplitudes.size() * 3 / 4];
}

class SpeakerPulsePlaybackTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_server = std::make_unique<RuxTestPulseServer>(std::vector<std::string>{
            "module-pipe-sink sink_name=pipe file=%T/pipe format=s16le rate=32000 channels=1",
            "module-null-sink sink_name=other"});
        ASSERT_TRUE(g_server->Start());
        ASSERT_EQ(g_server->Pactl("set-default-sink pipe"), 0);
        ASSERT_TRUE(RuxUtilsInitialize());
        ASSERT_TRUE(RuxOsInitialize());
        ASSERT_TRUE(RuxAudioPlaybackManagerInitialize());
        ASSERT_TRUE(RuxAudioPlaybackDeviceIsPulseAudioBackEndForTest());
        g_real = RuxAudioPlaybackPulseGetFunctions();
        g_wrapped = *g_real;
        g_wrapped.pa_stream_connect_playback = RecordingConnect;
        g_wrapped.pa_stream_writable_size = ReportingWritableSize;
        g_wrapped.pa_stream_write = RecordingWrite;
        g_wrapped.pa_stream_get_buffer_attr = RecordingBufferAttributes;
        g_wrapped.pa_stream_get_state = ReportingState;
        RuxAudioPlaybackPulseSetFunctionsForTest(&g_wrapped);
        g_drain = std::make_unique<RuxPipeSinkDrain>(g_server->Directory() + "/pipe");
        ASSERT_TRUE(g_drain->Opened());
    }
    static void TearDownTestSuite()
    {
        g_drain.reset();
        RuxAudioPlaybackPulseSetFunctionsForTest(nullptr);
        RuxAudioPlaybackManagerUninitialize();
        RuxOsUninitialize();
        RuxUtilsUninitialize();
        g_server.reset();
    }
    void SetUp() override
    {
        RuxAudioPlaybackManagerConstruct(&handle_, nullptr);
        ASSERT_TRUE(RuxAudioPlaybackManagerStart(&handle_, nullptr, nullptr));
        ASSERT_TRUE(RuxTestWaitFor([&] { return Find("pipe") && Find("other"); }, 10000));
        speaker_ = Find("pipe");
    }
    void TearDown() override
    {
        if (speaker_)
        {
            RuxAudioPlaybackDeviceStop(speaker_);
            RuxAudioPlaybackDeviceRemoveAllStreams(speaker_);
        }
        RuxAudioPlaybackManagerStop(&handle_);
        RuxAudioPlaybackManagerDestruct(&handle_);
    }
    RuxAudioPlaybackDevice* Find(const std::string& id)
    {
        for (size_t i = 0; i < RuxAudioPlaybackManagerGetNumDevices(&handle_); ++i)
        {
            RuxAudioPlaybackDevice* s = RuxAudioPlaybackManagerGetDevice(&handle_, i);
            if (s && id == RuxAudioPlaybackDeviceGetId(s))
                return s;
        }
        return nullptr;
    }
    RuxAudioPlaybackStream* AddStream(uint32_t volume)
    {
        RuxAudioPlaybackStream* s = RuxAudioPlaybackDeviceAddStream(speaker_, nullptr);
        EXPECT_NE(s, nullptr);
        RuxAudioPlaybackStreamSetVolume(s, volume);
        RuxAudioPlaybackStreamStart(s);
        return s;
    }
    static inline std::unique_ptr<RuxPipeSinkDrain> g_drain;
    RuxAudioPlaybackManager handle_;
    RuxAudioPlaybackDevice* speaker_ = nullptr;
};

TEST_F(SpeakerPulsePlaybackTest, ASinePlaysAtItsFrequencyAndLevelOnAStreamOfOurNames)
{
    ASSERT_TRUE(RuxAudioPlaybackDeviceStart(speaker_, kRate, 1, 16, nullptr));
    EXPECT_EQ(LastConnect(), std::optional<std::string>("pipe"));
    std::string inputs;
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            inputs.clear();
            g_server->Pactl("list sink-inputs", &inputs);
            return inputs.find("Nabro playback") != std::string::npos;
        },
        10000))
        << inputs;
    EXPECT_NE(inputs.find("media.name = \"Nabro playback\""), std::string::npos) << inputs;
    EXPECT_NE(inputs.find("application.name = \"Nabro\""), std::string::npos) << inputs;
    EXPECT_NE(inputs.find("s16le 1ch 32000Hz"), std::string::npos) << inputs;
    // 20 ms asked for: the target length, the server's defaults otherwise, adjusted latency.
    {
        std::lock_guard<std::mutex> guard(g_lock);
        EXPECT_EQ(g_lastAttributes.tlength, 1280u);
        EXPECT_EQ(g_lastAttributes.maxlength, 0xFFFFFFFFu);
        EXPECT_EQ(g_lastAttributes.prebuf, 0xFFFFFFFFu);
        EXPECT_EQ(g_lastAttributes.minreq, 0xFFFFFFFFu);
        EXPECT_EQ(g_lastAttributes.fragsize, 0xFFFFFFFFu);
        EXPECT_EQ(g_lastFlags, 0x2000u);
    }
    // A pipe sink renders in blocks of PIPE_BUF bytes (64 ms here) and the server grants no less,
    // so the granted latency is read on the null sink, which can go as low as asked.
    {
        RuxAudioPlaybackDevice* other = Find("other");
        g_grantedTargetLength = 0;
        ASSERT_TRUE(RuxAudioPlaybackDeviceStart(other, kRate, 1, 16, nullptr));
        ASSERT_TRUE(RuxTestWaitFor([] { return g_grantedTargetLength.load() != 0; }, 10000));
        EXPECT_LE(g_grantedTargetLength.load(), 1280u);
        std::string listed;
        g_server->Pactl("list sink-inputs", &listed);
        const size_t sinkAt = listed.find("Sink: " + std::to_string(SinkIndex("other")));
        ASSERT_NE(sinkAt, std::string::npos) << listed;
        const size_t at = listed.find("Buffer Latency: ", sinkAt);
        ASSERT_NE(at, std::string::npos) << listed;
        EXPECT_LE(std::stol(listed.substr(at + 16)), 20000) << listed;
        RuxAudioPlaybackDeviceStop(other);
    }

    RuxAudioPlaybackStream* s = AddStream(100);
    g_drain->Record();
    FeedPaced({{s, {1000, 16384}}}, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<int16_t> loud = Loud(g_drain->Take(), 4000);
    const std::vector<int16_t> played = Joined(Pieces(loud, 4000));
    ASSERT_GE(played.size(), 25600u);
    EXPECT_NEAR(Frequency(loud, 4000), 1000, 10);
    // A sine of peak -6 dBFS has an RMS level of -9.03 dBFS.
    EXPECT_NEAR(RmsDb(played), -9.03, 1.0);
}

TEST_F(SpeakerPulsePlaybackTest, TwoStreamsComeOutAtTheirLevels)
{
    ASSERT_TRUE(RuxAudioPlaybackDeviceStart(speaker_, kRate, 1, 16, nullptr));
    RuxAudioPlaybackStream* low = AddStream(100);
    RuxAudioPlaybackStream* high = AddStream(50);
    g_drain->Record();
    FeedPaced({{low, {440, 8000}}, {high, {1000, 8000}}}, 40);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<int16_t> played = Loud(g_drain->Take(), 3000);
    ASSERT_GE(played.size(), 20000u);
    EXPECT_NEAR(20 * std::log10(SteadyAmplitude(played, 440) / 8000), 0, 1.0);
    EXPECT_NEAR(20 * std::log10(SteadyAmplitude(played, 1000) / 4000), 0, 1.0);
}

TEST_F(SpeakerPulsePlaybackTest, VirtualEntryConnectsToTheDefaultAndReportsAMismatch)
{
    RuxAudioPlaybackDevice* entry = RuxAudioPlaybackManagerGetDevice(&handle_, 0);
    ASSERT_TRUE(RuxAudioPlaybackDeviceIsVirtual(entry));
    {
        LogCapture log;
        ASSERT_TRUE(RuxAudioPlaybackDeviceStart(entry, kRate, 1, 16, nullptr));
        EXPECT_EQ(LastConnect(), std::nullopt);
        EXPECT_TRUE(RuxTestWaitFor(
            [&] { return log.CountContaining(RUX_LOG_DEBUG, "connected to device pipe (") == 1; },
            10000));
        RuxAudioPlaybackDeviceStop(entry);
        EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Sink id mismatch"), 0u);
    }
    // A virtual entry that follows "other" while the server's default is "pipe".
    RuxAudioPlaybackDevice follower;
    ASSERT_NE(RuxAudioPlaybackDeviceConstruct(
                  &follower, "Same as system", "0", "Default OS device",
                  RuxAudioManagerPulseGetContext(RuxAudioManagerPulseGetInstance(),
                                                 RUX_PULSE_CONTEXT_PLAYBACK),
                  true, RuxAllocatorGetDefault()),
              nullptr);
    ASSERT_TRUE(RuxAudioPlaybackDeviceSwitchVirtualDevice(&follower, Find("other")));
    LogCapture log;
    ASSERT_TRUE(RuxAudioPlaybackDeviceStart(&follower, kRate, 1, 16, nullptr));
    EXPECT_EQ(LastConnect(), std::nullopt);
    EXPECT_TRUE(RuxTestWaitFor(
        [&] {
            return log.Count(RUX_LOG_WARNING,
                             "Sink id mismatch: connected to pipe instead of other") == 1;
        },
        10000));
    RuxAudioPlaybackDeviceDestruct(&follower);
}

// The loop's first passes after a start can find the new stream still connecting: that is no
// warning, and the stream plays once it is ready.
TEST_F(SpeakerPulsePlaybackTest, AStreamStillConnectingIsNoWarning)
{
    LogCapture log;
    g_reportCreating = 3;
    ASSERT_TRUE(RuxAudioPlaybackDeviceStart(speaker_, kRate, 1, 16, nullptr));
    const size_t before = []
    {
        std::lock_guard<std::mutex> guard(g_lock);
        return g_writes.size();
    }();
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::lock_guard<std::mutex> guard(g_lock);
            return g_reportCreating.load() == 0 && g_writes.size() > before;
        },
        10000));
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "is not ready"), 3u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "is not ready"), 0u);
}

TEST_F(SpeakerPulsePlaybackTest, AStreamLeftUnwritableIsRestartedAndTheToneComesBack)
{
    ASSERT_TRUE(RuxAudioPlaybackDeviceStart(speaker_, kRate, 1, 16, nullptr));
    RuxAudioPlaybackStream* s = AddStream(100);
    std::atomic<bool> stop{false};
    std::thread feeder([&] { FeedPaced({{s, {1000, 16384}}}, 200, &stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    LogCapture log;
    g_drain->Pause(true);
    const bool restarted = RuxTestWaitFor(
        [&]
        {
            return log.CountContaining(RUX_LOG_WARNING,
                                       "Restarting Pulse Audio after the stream has been "
                                       "unwritable for") >= 1;
        },
        5000);
    g_drain->Pause(false);
    EXPECT_TRUE(restarted);
    const std::vector<std::string> cannot =
        log.Messages(RUX_LOG_WARNING, "Cannot write to the stream, writable size is 0 (");
    ASSERT_FALSE(cannot.empty());
    EXPECT_GT(std::stoi(cannot.front().substr(cannot.front().find('(') + 1)), 80);
    const std::vector<std::string> restarting = log.Messages(RUX_LOG_WARNING, "Restarting Pulse");
    ASSERT_FALSE(restarting.empty());
    const std::string& first = restarting.front();
    EXPECT_GT(std::stoi(first.substr(first.find("for ") + 4)), 200) << first;
    // Each unwritable stretch is reported once, not on every pass until its restart (the last
    // stretch may end with the drain instead).
    EXPECT_LE(cannot.size(), restarting.size() + 1);
    EXPECT_LE(log.CountContaining(RUX_LOG_WARNING, "PulseAudio PlaybackLoop Interval > 4x"),
              restarting.size() + 1);
    // Drained again: the tone is back.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_drain->Record();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::vector<int16_t> played = Loud(g_drain->Take(), 4000);
    stop = true;
    feeder.join();
    ASSERT_GE(played.size(), 6400u);
    EXPECT_NEAR(Frequency(played, 4000), 1000, 10);
}

TEST_F(SpeakerPulsePlaybackTest, MoreRoomThanOneBlockGetsOneFullBlock)
{
    ASSERT_TRUE(RuxAudioPlaybackDeviceStart(speaker_, kRate, 1, 16, nullptr));
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::lock_guard<std::mutex> guard(g_lock);
            return !g_writes.empty();
        },
        10000));
    LogCapture log;
    g_writeAfterReport = 0;
    g_reportWritable = 1;
    EXPECT_TRUE(RuxTestWaitFor([&] { return g_writeAfterReport.load() != 0; }, 5000));
    EXPECT_EQ(g_writeAfterReport.load(), 16384u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Failed to get"), 0u);
    g_reportWritable = 0;
}
}  // namespace
