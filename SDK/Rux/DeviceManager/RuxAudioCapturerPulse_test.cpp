// PulseAudio capture against a real daemon started for the suite: a microphone on a pipe source
// fed a sox-made sine in real time, the record stream's attributes (through a wrapper of the
// loaded connect call), the stream's names as the server lists them, the virtual entry's
// connection to the server's default, stops while the read callback runs, and the server's own
// sine source at its rate brought to the requested one.

#include "RuxAudioCapturerPulse.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RuxAudioCapturerBackEnd.h"
#include "RuxAudioCapturerManager.h"
#include "RuxAudioManagerPulse.h"
#include "RuxChildProcess.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"
#include "RuxTestClock.h"
#include "RuxTestPulseServer.h"
#include "RuxToneTesting.h"
#include "RuxUtils.h"

// For the whole test program: libpulse recycles its packets and I/O records through lock-free
// lists, and publishes its static mutexes with a compare-and-swap, in code ThreadSanitizer cannot
// see into (the library is not instrumented). Accesses to those blocks from different threads are
// ordered by the library, not racing.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:pa_packet_new_data\nrace:pa_iochannel_read_with_ancil_data\nrace:pa_mutex_lock\n";
}

namespace
{
std::unique_ptr<RuxTestPulseServer> g_server;
RuxAudioCapturerPulseFunctions g_wrapped;
const RuxAudioCapturerPulseFunctions* g_real = nullptr;

// What the last pa_stream_connect_record was given.
struct Connect
{
    std::optional<std::string> device;  // none: the server's default
    bool hasAttributes = false;
    pa_buffer_attr attributes{};
    unsigned flags = 0;
};
std::mutex g_connectLock;
std::vector<Connect> g_connects;

int RecordingConnect(pa_stream* stream, const char* device, const pa_buffer_attr* attributes,
                     pa_stream_flags_t flags)
{
    Connect c;
    if (device)
        c.device = device;
    if (attributes)
    {
        c.hasAttributes = true;
        c.attributes = *attributes;
    }
    c.flags = flags;
    {
        std::lock_guard<std::mutex> guard(g_connectLock);
        g_connects.push_back(c);
    }
    return g_real->pa_stream_connect_record(stream, device, attributes, flags);
}

Connect LastConnect()
{
    std::lock_guard<std::mutex> guard(g_connectLock);
    return g_connects.empty() ? Connect{} : g_connects.back();
}

// The packets a microphone delivered.
struct Sink
{
    std::mutex lock;
    std::vector<std::vector<int16_t>> packets;
    std::vector<int32_t> levels;
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return packets.size();
    }
    static bool Frame(RuxAudioCapturer*, const RuxMediaFrame* frame, void* data)
    {
        auto* self = static_cast<Sink*>(data);
        const RuxPcmFrame* pcm = RuxMediaFrameGetPcmFrame(frame);
        const int16_t* s = RuxPcmFrameGetSamplesConst(pcm);
        std::lock_guard<std::mutex> guard(self->lock);
        self->packets.emplace_back(s, s + RuxPcmFrameGetNumSamples(pcm));
        self->levels.push_back(frame->volume);
        return true;
    }
};

// The id a virtual entry follows, read under its lock (the manager's pass switches it).
std::string PhysicalId(RuxAudioCapturer* microphone)
{
    RuxMutexGuard guard(&microphone->lock);
    return RuxAudioCapturerGetPhysicalId(microphone);
}

// Writes samples into a pipe source's FIFO, paced to real time in 20 ms pieces or at once.
void Feed(const std::string& fifo, const std::vector<int16_t>& samples, uint32_t rate, bool paced)
{
    const int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << fifo;
    const size_t piece = rate / 50;
    auto next = std::chrono::steady_clock::now();
    for (size_t at = 0; at < samples.size(); at += piece)
    {
        const size_t n = std::min(piece, samples.size() - at);
        ASSERT_EQ(write(fd, samples.data() + at, n * 2), static_cast<ssize_t>(n * 2));
        if (paced)
        {
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
    }
    close(fd);
}

std::string Run(const std::vector<std::string>& argv)
{
    const std::string out = g_server->Directory() + "/run.out";
    EXPECT_EQ(RunProgram(argv, out), 0);
    return ReadFileText(out);
}

// A 1 kHz sine at half scale from sox, and sox's RMS level of it in dB.
std::vector<int16_t> Sine(uint32_t rate, double seconds, double* rmsDb)
{
    const std::string raw = g_server->Directory() + "/sine.raw";
    Run({"sox", "-n", "-r", std::to_string(rate), "-c", "1", "-b", "16", "-e", "signed-integer",
         "-t", "raw", raw, "synth", std::to_string(seconds), "sine", "1000", "vol", "0.5"});
    const std::string stats = Run({"sox", "-t", "raw", "-r", std::to_string(rate), "-c", "1", "-b",
                                   "16", "-e", "signed-integer", raw, "-n", "stats"});
    const size_t at = stats.find("RMS lev dB");
    EXPECT_NE(at, std::string::npos) << stats;
    *rmsDb = std::stod(stats.substr(at + 10));
    std::ifstream in(raw, std::ios::binary);
    std::vector<int16_t> samples;
    int16_t s;
    while (in.read(reinterpret_cast<char*>(&s), 2)) samples.push_back(s);
    return samples;
}

double Frequency(const std::vector<int16_t>& s, uint32_t rate)
{
    return RuxToneFrequency(s, rate);
}

class MicrophonePulseCaptureTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_server = std::make_unique<RuxTestPulseServer>(std::vector<std::string>{
            "module-pipe-source source_name=pipe file=%T/pipe format=s16le rate=32000 channels=1",
            "module-null-source source_name=other",
            "module-sine-source source_name=sine rate=44100 frequency=880"});
        ASSERT_TRUE(g_server->Start());
        ASSERT_EQ(g_server->Pactl("set-default-source pipe"), 0);
        ASSERT_TRUE(RuxUtilsInitialize());
        ASSERT_TRUE(RuxOsInitialize());
        ASSERT_TRUE(RuxAudioCapturerManagerInitialize());
        ASSERT_TRUE(RuxAudioCapturerIsPulseAudioBackEndForTest());
        g_real = RuxAudioCapturerPulseGetFunctions();
        g_wrapped = *g_real;
        g_wrapped.pa_stream_connect_record = RecordingConnect;
        RuxAudioCapturerPulseSetFunctionsForTest(&g_wrapped);
    }
    static void TearDownTestSuite()
    {
        RuxAudioCapturerPulseSetFunctionsForTest(nullptr);
        RuxAudioCapturerManagerUninitialize();
        RuxOsUninitialize();
        RuxUtilsUninitialize();
        g_server.reset();
    }
    void SetUp() override
    {
        RuxAudioCapturerManagerConstruct(&handle_, nullptr);
        ASSERT_TRUE(RuxAudioCapturerManagerStart(&handle_, nullptr, nullptr));
        ASSERT_TRUE(
            RuxTestWaitFor([&] { return Find("pipe") && Find("other") && Find("sine"); }, 10000));
    }
    void TearDown() override
    {
        RuxAudioCapturerManagerStop(&handle_);
        RuxAudioCapturerManagerDestruct(&handle_);
    }
    RuxAudioCapturer* Find(const std::string& id)
    {
        for (size_t i = 0; i < RuxAudioCapturerManagerGetNumDevices(&handle_); ++i)
        {
            RuxAudioCapturer* m = RuxAudioCapturerManagerGetDevice(&handle_, i);
            if (m && id == RuxAudioCapturerGetId(m))
                return m;
        }
        return nullptr;
    }
    RuxAudioCapturerManager handle_;
};

TEST_F(MicrophonePulseCaptureTest, SineFromAPipeSourceArrivesInPacketsWithItsFrequencyAndLevel)
{
    RuxAudioCapturer* mic = Find("pipe");
    Sink sink;
    ASSERT_TRUE(RuxAudioCapturerStart(mic, Sink::Frame, 32000, 1, 16, 40, &sink));
    const Connect c = LastConnect();
    ASSERT_TRUE(c.device.has_value());
    EXPECT_EQ(*c.device, "pipe");
    ASSERT_TRUE(c.hasAttributes);
    EXPECT_EQ(c.attributes.fragsize, 2560u);
    EXPECT_EQ(c.attributes.maxlength, 0xFFFFFFFFu);
    EXPECT_EQ(c.attributes.tlength, 0xFFFFFFFFu);
    EXPECT_EQ(c.attributes.prebuf, 0xFFFFFFFFu);
    EXPECT_EQ(c.attributes.minreq, 0xFFFFFFFFu);
    EXPECT_EQ(c.flags, 0x2002u);
    std::string outputs;
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            outputs.clear();
            g_server->Pactl("list source-outputs", &outputs);
            return outputs.find("Nabro audio capturer") != std::string::npos;
        },
        10000))
        << outputs;
    EXPECT_NE(outputs.find("application.name = \"Nabro\""), std::string::npos) << outputs;

    double rmsDb = 0;
    const std::vector<int16_t> sine = Sine(32000, 1.0, &rmsDb);
    ASSERT_EQ(sine.size(), 32000u);
    Feed(g_server->Directory() + "/pipe", sine, 32000, true);
    // 25 packets were written; the two buffers on the way may keep the last ones back.
    ASSERT_TRUE(RuxTestWaitFor([&] { return sink.Count() >= 20; }, 10000)) << sink.Count();
    RuxAudioCapturerStop(mic);

    std::vector<int16_t> joined;
    for (size_t i = 0; i < sink.packets.size(); ++i)
    {
        ASSERT_EQ(sink.packets[i].size(), 1280u) << i;
        if (i >= 2 && i + 2 < sink.packets.size())
            joined.insert(joined.end(), sink.packets[i].begin(), sink.packets[i].end());
    }
    EXPECT_NEAR(Frequency(joined, 32000), 1000.0, 10.0);
    for (size_t i = 2; i + 2 < sink.levels.size(); ++i)
        EXPECT_NEAR(sink.levels[i], rmsDb - 6, 1.0) << i;
}

TEST_F(MicrophonePulseCaptureTest, VirtualEntryConnectsToTheDefaultAndReportsAMismatch)
{
    RuxAudioCapturer* entry = RuxAudioCapturerManagerGetDevice(&handle_, 0);
    ASSERT_TRUE(RuxAudioCapturerIsVirtual(entry));
    ASSERT_TRUE(RuxTestWaitFor([&] { return PhysicalId(entry) == "pipe"; }, 10000));
    {
        LogCapture log;
        Sink sink;
        ASSERT_TRUE(RuxAudioCapturerStart(entry, Sink::Frame, 32000, 1, 16, 40, &sink));
        EXPECT_FALSE(LastConnect().device.has_value());
        EXPECT_TRUE(RuxTestWaitFor(
            [&] { return log.CountContaining(RUX_LOG_DEBUG, "connected to device pipe (") == 1; },
            10000));
        RuxAudioCapturerStop(entry);
        EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Source id mismatch"), 0u);
    }

    // A virtual microphone that follows "other" while the server's default is "pipe".
    RuxAudioCapturer follower;
    ASSERT_NE(RuxAudioCapturerConstruct(&follower, "", "", "", entry->platformHandle, true, false,
                                        RuxAllocatorGetDefault()),
              nullptr);
    ASSERT_TRUE(RuxAudioCapturerSwitchVirtualDevice(&follower, Find("other")));
    LogCapture log;
    Sink sink;
    ASSERT_TRUE(RuxAudioCapturerStart(&follower, Sink::Frame, 32000, 1, 16, 40, &sink));
    EXPECT_FALSE(LastConnect().device.has_value());
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_WARNING,
                             "Source id mismatch: connected to pipe instead of other") == 1;
        },
        10000));
    RuxAudioCapturerDestruct(&follower);
}

TEST_F(MicrophonePulseCaptureTest, StopWhileTheReadCallbackRuns)
{
    RuxAudioCapturer* mic = Find("pipe");
    std::atomic<bool> done{false};
    const std::string fifo = g_server->Directory() + "/pipe";
    std::thread writer(
        [&]
        {
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                return;
            std::vector<int16_t> block(640, 1000);
            while (!done.load())
            {
                if (write(fd, block.data(), block.size() * 2) < 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            close(fd);
        });
    for (int round = 0; round < 5; ++round)
    {
        Sink sink;
        ASSERT_TRUE(RuxAudioCapturerStart(mic, Sink::Frame, 32000, 1, 16, 40, &sink));
        ASSERT_TRUE(RuxTestWaitFor([&] { return sink.Count() >= 3; }, 10000)) << round;
        RuxAudioCapturerStop(mic);
        const size_t after = sink.Count();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(sink.Count(), after);
    }
    done = true;
    writer.join();
}
}  // namespace

namespace
{
size_t Connects(const std::optional<std::string>& device)
{
    std::lock_guard<std::mutex> guard(g_connectLock);
    size_t n = 0;
    for (const Connect& c : g_connects) n += c.device == device;
    return n;
}

// A new system default restarts the running streams: the physical microphone's on its source,
// the virtual entry's on the new default.
TEST_F(MicrophonePulseCaptureTest, NewDefaultRestartsTheRunningStreams)
{
    RuxAudioCapturer* entry = RuxAudioCapturerManagerGetDevice(&handle_, 0);
    RuxAudioCapturer* mic = Find("pipe");
    ASSERT_TRUE(RuxTestWaitFor([&] { return PhysicalId(entry) == "pipe"; }, 10000));
    Sink a, b;
    ASSERT_TRUE(RuxAudioCapturerStart(mic, Sink::Frame, 32000, 1, 16, 40, &a));
    ASSERT_TRUE(RuxAudioCapturerStart(entry, Sink::Frame, 32000, 1, 16, 40, &b));
    const size_t toPipe = Connects(std::string("pipe"));
    const size_t toDefault = Connects(std::nullopt);
    LogCapture log;
    ASSERT_EQ(g_server->Pactl("set-default-source other"), 0);
    ASSERT_TRUE(RuxTestWaitFor([&] { return PhysicalId(entry) == "other"; }, 10000));
    // The physical microphones are restarted after the virtual entry switched.
    EXPECT_TRUE(RuxTestWaitFor([&] { return Connects(std::string("pipe")) == toPipe + 1; }, 10000));
    EXPECT_EQ(Connects(std::nullopt), toDefault + 1);
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return log.CountContaining(RUX_LOG_DEBUG, "connected to device other (") == 1; },
        10000));
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Source id mismatch"), 0u);
    RuxAudioCapturerStop(entry);
    RuxAudioCapturerStop(mic);
    ASSERT_EQ(g_server->Pactl("set-default-source pipe"), 0);
    ASSERT_TRUE(RuxTestWaitFor([&] { return PhysicalId(entry) == "pipe"; }, 10000));
}
}  // namespace

namespace
{
// The power of one frequency in the samples (Goertzel).
double GoertzelPower(const std::vector<int16_t>& x, double frequency, double rate)
{
    const double c = 2 * std::cos(2 * 3.14159265358979323846 * frequency / rate);
    double s1 = 0, s2 = 0;
    for (int16_t v : x)
    {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The strongest frequency in [from, to] Hz, to a twentieth of a hertz.
double Strongest(const std::vector<int16_t>& x, double rate, double from, double to)
{
    double best = from, bestPower = -1;
    for (double step : {1.0, 0.05})
    {
        const double low = step == 1.0 ? from : best - 1, high = step == 1.0 ? to : best + 1;
        for (double f = low; f <= high + 1e-9; f += step)
        {
            const double p = GoertzelPower(x, f, rate);
            if (p > bestPower)
            {
                bestPower = p;
                best = f;
            }
        }
    }
    return best;
}

// The server's sine source runs on its own clock at 44.1 kHz; the microphone at 32 and 16 kHz
// brings it to the requested rate: four seconds of it keep the tone's frequency within half a
// hertz (a lost, repeated or wrongly resampled stretch would move the peak).
TEST_F(MicrophonePulseCaptureTest, ASineSourceAtTheServersRateKeepsItsFrequency)
{
    for (uint32_t rate : {32000u, 16000u})
    {
        RuxAudioCapturer* mic = Find("sine");
        Sink sink;
        ASSERT_TRUE(RuxAudioCapturerStart(mic, Sink::Frame, rate, 1, 16, 40, &sink));
        ASSERT_TRUE(RuxTestWaitFor([&] { return sink.Count() >= 100; }, 30000)) << sink.Count();
        RuxAudioCapturerStop(mic);
        std::vector<int16_t> joined;
        for (size_t i = 10; i < sink.packets.size(); ++i)
            joined.insert(joined.end(), sink.packets[i].begin(), sink.packets[i].end());
        EXPECT_NEAR(Strongest(joined, rate, 800, 960), 880.0, 0.5) << rate;
    }
}
}  // namespace
