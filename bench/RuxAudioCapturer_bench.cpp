// Capture-to-callback latency of a microphone through PulseAudio, beside parec on the same source.
// A private daemon (RuxTestPulseServer) loads a pipe source at 32000 Hz mono s16le (it forwards
// what is written at once); the benchmark thread writes silence into its FIFO in real time, in
// pieces of 1 ms or 10 ms (the argument), and 50 times a click: one sample of 20000 as the first
// sample of a piece. The clicks are 200 ms plus one piece apart, so their phase against the 40 ms
// packet grid steps by one piece and covers each piece position of a packet.
//   Microphone: a microphone on the pipe source started at 32000 Hz, mono, 16 bits, 40 ms packets
//     (the record stream asks fragsize 2560, the other attributes -1, ADJUST_LATENCY |
//     INTERPOLATE_TIMING = 0x2002; the loaded connect call is wrapped to see it, and the buffer
//     attribute call to see what the server granted). The frame callback looks for the click.
//   Parec: `parec --latency-msec=40 --raw` on the same source, its standard output a pipe read by a
//     thread of the benchmark, which looks for the click in what each read returns.
// Latency: from just before the write of the click's piece to the entry of the frame callback
// carrying it (to the return of the read carrying it for parec). A packet is complete only with
// its last sample, so a click waits for the rest of its packet: p50_end_ms/p95_end_ms take that
// wait out (from the scheduled write of the piece holding the packet's last sample).
// Counters: p50_ms, p95_ms, max_ms of the 50 clicks; for the microphone cpu_us_per_packet (the
// process's CPU time minus the feeding thread's over the clicks' span, per delivered packet: the
// capture context's main loop, the capture thread, the callbacks), allocs_per_packet (blocks the
// microphone's allocator gave out over that span per packet; the run fails unless 0),
// fragsize_asked and fragsize_granted (bytes), flags; for parec cpu_us_per_40ms (its CPU time from
// /proc/<pid>/schedstat, one thread, per 2560 bytes read). One iteration is about 11 s of sound.
//
// Run on one core; the daemon and parec inherit the affinity and share it:
//   taskset -c 12 build/bench/bench/RuxAudioCapturer_bench --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RuxAudioCapturer.h"
#include "RuxAudioCapturerManager.h"
#include "RuxAudioCapturerPulse.h"
#include "RuxDeviceManagerTesting.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"
#include "RuxTestPulseServer.h"
#include "RuxUtils.h"

namespace
{
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 32000;
constexpr uint32_t kInterval = 40;  // ms
constexpr uint32_t kPacketBytes = kRate / 1000 * kInterval * 2;
constexpr uint32_t kPacketSamples = kPacketBytes / 2;
constexpr int kClicks = 50;
constexpr int kWarmUpMs = 800;
constexpr int kTailMs = 400;
constexpr int16_t kClick = 20000;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double CpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// The daemon, the module and a started manager handle, for the whole program.
struct Environment
{
    std::unique_ptr<RuxTestPulseServer> server;
    RuxAudioCapturerManager handle{};
    bool ready = false;
    bool managerStarted = false;
    void* platformHandle = nullptr;

    Environment()
    {
        server = std::make_unique<RuxTestPulseServer>(std::vector<std::string>{
            "module-pipe-source source_name=pipe file=%T/pipe format=s16le rate=32000 channels=1"});
        if (!server->Start() || server->Pactl("set-default-source pipe") != 0)
            return;
        if (!RuxUtilsInitialize() || !RuxOsInitialize() || !RuxAudioCapturerManagerInitialize() ||
            !RuxAudioCapturerIsPulseAudioBackEndForTest())
            return;
        RuxAudioCapturerManagerConstruct(&handle, nullptr);
        if (!RuxAudioCapturerManagerStart(&handle, nullptr, nullptr))
            return;
        managerStarted = true;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!platformHandle && Clock::now() < deadline)
        {
            for (size_t i = 0; i < RuxAudioCapturerManagerGetNumDevices(&handle); ++i)
            {
                RuxAudioCapturer* m = RuxAudioCapturerManagerGetDevice(&handle, i);
                if (m && std::strcmp(RuxAudioCapturerGetId(m), "pipe") == 0)
                    platformHandle = m->platformHandle;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ready = platformHandle != nullptr;
    }
    ~Environment()
    {
        if (managerStarted)
            RuxAudioCapturerManagerStop(&handle);
        RuxAudioCapturerManagerDestruct(&handle);
        RuxAudioCapturerManagerUninitialize();
        RuxOsUninitialize();
        RuxUtilsUninitialize();
        server.reset();
    }
    std::string Fifo() const { return server->Directory() + "/pipe"; }
};

Environment& Env()
{
    static Environment environment;
    return environment;
}

// The click arrivals of one run; written by one consumer thread, read after it has stopped.
struct Arrivals
{
    std::vector<Clock::time_point> at = std::vector<Clock::time_point>(kClicks);
    std::vector<uint32_t> index =
        std::vector<uint32_t>(kClicks);  // the click's sample in its packet
    std::atomic<int> count{0};
    void Record(Clock::time_point now, uint32_t sample)
    {
        const int n = count.load(std::memory_order_relaxed);
        if (n < kClicks)
        {
            at[n] = now;
            index[n] = sample;
        }
        count.store(n + 1, std::memory_order_release);
    }
};

// Writes the run's sound in real time, in pieces of pieceMs; the clicks are 200 + pieceMs ms apart,
// so their phase against the packet grid steps by one piece. before() runs once the warm-up is
// written (the start of the measured span), after() once the tail is.
template <typename Before, typename After>
bool Feed(const std::string& fifo, int pieceMs, std::vector<Clock::time_point>* written,
          Before before, After after)
{
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0)
        return false;
    const size_t pieceSamples = kRate / 1000 * pieceMs;
    const std::vector<int16_t> silence(pieceSamples);
    std::vector<int16_t> click(pieceSamples);
    click[0] = kClick;
    const int warmUp = kWarmUpMs / pieceMs;
    const int spacing = 200 / pieceMs + 1;
    const int total = warmUp + kClicks * spacing + kTailMs / pieceMs;
    auto next = Clock::now();
    int clicks = 0;
    bool ok = true;
    for (int piece = 0; piece < total && ok; ++piece)
    {
        if (piece == warmUp)
            before();
        const bool isClick = piece >= warmUp && clicks < kClicks && (piece - warmUp) % spacing == 0;
        std::this_thread::sleep_until(next);
        if (isClick)
            (*written)[clicks++] = Clock::now();
        const std::vector<int16_t>& data = isClick ? click : silence;
        ok = write(fd, data.data(), pieceSamples * 2) == static_cast<ssize_t>(pieceSamples * 2);
        next += std::chrono::milliseconds(pieceMs);
    }
    after();
    close(fd);
    return ok;
}

// p50_ms, p95_ms and max_ms of the clicks' latency. With packets, also the part after the packet
// was complete: from the (scheduled) write of the piece holding the packet's last sample,
// p50_end_ms and p95_end_ms.
void Percentiles(benchmark::State& state, const std::vector<Clock::time_point>& written,
                 const Arrivals& arrivals, int pieceMs, bool packets)
{
    const uint32_t pieceSamples = kRate / 1000 * pieceMs;
    std::vector<double> latency, fromEnd;
    for (int i = 0; i < kClicks; ++i)
    {
        latency.push_back(Ms(arrivals.at[i] - written[i]));
        const uint32_t later = (kPacketSamples - 1 - arrivals.index[i]) / pieceSamples;
        fromEnd.push_back(latency.back() - static_cast<double>(later * pieceMs));
    }
    auto rank = [](std::vector<double> v, double p)
    {
        std::sort(v.begin(), v.end());
        return v[std::min<size_t>(v.size() - 1, static_cast<size_t>(p * v.size()))];
    };
    state.counters["p50_ms"] = rank(latency, 0.50);
    state.counters["p95_ms"] = rank(latency, 0.95);
    state.counters["max_ms"] = rank(latency, 1.0);
    if (packets)
    {
        state.counters["p50_end_ms"] = rank(fromEnd, 0.50);
        state.counters["p95_end_ms"] = rank(fromEnd, 0.95);
    }
}

// ---- Microphone ----

// What the record stream asked for and what the server granted.
const RuxAudioCapturerPulseFunctions* g_real = nullptr;
RuxAudioCapturerPulseFunctions g_wrapped;
std::atomic<uint32_t> g_askedFragsize{0};
std::atomic<uint32_t> g_askedFlags{0};
std::atomic<uint32_t> g_grantedFragsize{0};

int RecordingConnect(pa_stream* stream, const char* device, const pa_buffer_attr* attributes,
                     pa_stream_flags_t flags)
{
    g_askedFragsize = attributes ? attributes->fragsize : 0;
    g_askedFlags = flags;
    return g_real->pa_stream_connect_record(stream, device, attributes, flags);
}

const pa_buffer_attr* RecordingBufferAttr(pa_stream* stream)
{
    const pa_buffer_attr* granted = g_real->pa_stream_get_buffer_attr(stream);
    if (granted)
        g_grantedFragsize = granted->fragsize;
    return granted;
}

// Counts the blocks the microphone takes, forwarding to the test allocator (which checks that
// each comes back with its size).
struct CountingAllocator
{
    RuxTestAllocator backing;
    RuxAllocator allocator{};
    std::atomic<uint64_t> blocks{0};
    CountingAllocator()
    {
        RuxAllocatorConstruct(&allocator, Allocate, Deallocate, RUX_ALLOCATOR_NO_LIMIT, this);
    }
    static void* Allocate(RuxAllocator* a, size_t size)
    {
        auto* self = static_cast<CountingAllocator*>(a->state);
        self->blocks.fetch_add(1, std::memory_order_relaxed);
        return RuxAllocatorAllocate(self->backing.get(), size);
    }
    static void Deallocate(RuxAllocator* a, void* block, size_t size)
    {
        RuxAllocatorDeallocate(static_cast<CountingAllocator*>(a->state)->backing.get(), block,
                               size);
    }
};

struct MicrophoneProbe
{
    Arrivals arrivals;
    std::atomic<uint64_t> packets{0};
    std::atomic<uint64_t> wrongSize{0};
    static bool Frame(RuxAudioCapturer*, const RuxMediaFrame* frame, void* data)
    {
        const Clock::time_point now = Clock::now();
        auto* self = static_cast<MicrophoneProbe*>(data);
        const RuxPcmFrame* pcm = RuxMediaFrameGetPcmFrame(frame);
        const int16_t* s = RuxPcmFrameGetSamplesConst(pcm);
        const uint32_t n = RuxPcmFrameGetNumSamples(pcm);
        if (n != kPacketSamples)
            self->wrongSize.fetch_add(1, std::memory_order_relaxed);
        for (uint32_t i = 0; i < n; ++i)
        {
            if (s[i] > kClick / 2)
            {
                self->arrivals.Record(now, i);
                break;
            }
        }
        self->packets.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
};

void Microphone(benchmark::State& state)
{
    const int pieceMs = static_cast<int>(state.range(0));
    Environment& env = Env();
    if (!env.ready)
    {
        state.SkipWithError("no PulseAudio daemon or no pipe source");
        return;
    }
    if (!g_real)
    {
        g_real = RuxAudioCapturerPulseGetFunctions();
        g_wrapped = *g_real;
        g_wrapped.pa_stream_connect_record = RecordingConnect;
        g_wrapped.pa_stream_get_buffer_attr = RecordingBufferAttr;
        RuxAudioCapturerPulseSetFunctionsForTest(&g_wrapped);
    }
    for (auto _ : state)
    {
        CountingAllocator counting;
        RuxAudioCapturer mic;
        if (!RuxAudioCapturerConstruct(&mic, "pipe", "pipe", "", env.platformHandle, false, false,
                                       &counting.allocator))
        {
            state.SkipWithError("microphone construction failed");
            return;
        }
        MicrophoneProbe probe;
        std::vector<Clock::time_point> written(kClicks);
        if (!RuxAudioCapturerStart(&mic, MicrophoneProbe::Frame, kRate, 1, 16, kInterval, &probe))
        {
            RuxAudioCapturerDestruct(&mic);
            state.SkipWithError("microphone start failed");
            return;
        }
        double cpu0 = 0, cpu1 = 0, feeder0 = 0, feeder1 = 0;
        uint64_t packets0 = 0, packets1 = 0, blocks0 = 0, blocks1 = 0;
        const bool fed = Feed(
            env.Fifo(), pieceMs, &written,
            [&]
            {
                packets0 = probe.packets.load();
                blocks0 = counting.blocks.load();
                feeder0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            },
            [&]
            {
                cpu1 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
                feeder1 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                packets1 = probe.packets.load();
                blocks1 = counting.blocks.load();
            });
        RuxAudioCapturerStop(&mic);
        RuxAudioCapturerDestruct(&mic);
        if (!fed)
        {
            state.SkipWithError("writing the pipe source failed");
            return;
        }
        if (probe.arrivals.count.load() != kClicks)
        {
            state.SkipWithError(
                ("clicks delivered: " + std::to_string(probe.arrivals.count.load()) + " of " +
                 std::to_string(kClicks))
                    .c_str());
            return;
        }
        if (probe.wrongSize.load() != 0)
        {
            state.SkipWithError("a packet was not 1280 samples");
            return;
        }
        const double packets = static_cast<double>(packets1 - packets0);
        const double allocs = static_cast<double>(blocks1 - blocks0) / packets;
        Percentiles(state, written, probe.arrivals, pieceMs, true);
        state.counters["cpu_us_per_packet"] = ((cpu1 - cpu0) - (feeder1 - feeder0)) * 1e6 / packets;
        state.counters["allocs_per_packet"] = allocs;
        state.counters["packets"] = packets;
        state.counters["fragsize_asked"] = g_askedFragsize.load();
        state.counters["fragsize_granted"] = g_grantedFragsize.load();
        state.counters["flags"] = g_askedFlags.load();
        if (blocks1 != blocks0)
        {
            state.SkipWithError(
                ("allocations during delivery: " + std::to_string(blocks1 - blocks0)).c_str());
            return;
        }
        if (counting.backing.badFrees() != 0)
        {
            state.SkipWithError("a block came back with a wrong size");
            return;
        }
    }
}

// ---- parec ----

// parec's CPU time so far (ns): it runs one thread.
double SchedNs(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = 0;
    in >> ns;
    return ns;
}

struct ParecReader
{
    Arrivals arrivals;
    std::atomic<uint64_t> bytes{0};
    void Run(int fd)
    {
        unsigned char buffer[8192];
        int low = -1;  // the low byte of a sample whose high byte comes with the next read
        for (;;)
        {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            const Clock::time_point now = Clock::now();
            if (n <= 0)
                return;
            bool found = false;
            for (ssize_t i = 0; i < n; ++i)
            {
                if (low < 0)
                {
                    low = buffer[i];
                    continue;
                }
                found = found || static_cast<int16_t>(low | buffer[i] << 8) > kClick / 2;
                low = -1;
            }
            if (found)
                arrivals.Record(now, 0);
            bytes.fetch_add(n, std::memory_order_relaxed);
        }
    }
};

void Parec(benchmark::State& state)
{
    const int pieceMs = static_cast<int>(state.range(0));
    Environment& env = Env();
    if (!env.ready)
    {
        state.SkipWithError("no PulseAudio daemon or no pipe source");
        return;
    }
    for (auto _ : state)
    {
        int out[2];
        if (pipe(out) != 0)
        {
            state.SkipWithError("pipe failed");
            return;
        }
        const std::string log = env.server->Directory() + "/parec.log";
        const pid_t pid = fork();
        if (pid == 0)
        {
            dup2(out[1], 1);
            const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0)
                dup2(err, 2);
            close(out[0]);
            close(out[1]);
            execlp("parec", "parec", "--latency-msec=40", "--device=pipe", "--raw",
                   "--format=s16le", "--rate=32000", "--channels=1", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        if (pid < 0)
        {
            close(out[0]);
            state.SkipWithError("fork failed");
            return;
        }
        ParecReader reader;
        std::thread thread([&] { reader.Run(out[0]); });
        // Until its stream runs, what it reads is the warm-up silence.
        std::vector<Clock::time_point> written(kClicks);
        double cpu0 = 0, cpu1 = 0;
        uint64_t bytes0 = 0, bytes1 = 0;
        const bool fed = Feed(
            env.Fifo(), pieceMs, &written,
            [&]
            {
                bytes0 = reader.bytes.load();
                cpu0 = SchedNs(pid);
            },
            [&]
            {
                cpu1 = SchedNs(pid);
                bytes1 = reader.bytes.load();
            });
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        thread.join();
        close(out[0]);
        if (!fed)
        {
            state.SkipWithError("writing the pipe source failed");
            return;
        }
        if (reader.arrivals.count.load() != kClicks)
        {
            state.SkipWithError(
                ("clicks read from parec: " + std::to_string(reader.arrivals.count.load()) +
                 " of " + std::to_string(kClicks) + " (see " + log + ")")
                    .c_str());
            return;
        }
        const double chunks = static_cast<double>(bytes1 - bytes0) / kPacketBytes;
        Percentiles(state, written, reader.arrivals, pieceMs, false);
        state.counters["cpu_us_per_40ms"] = (cpu1 - cpu0) * 1e-3 / chunks;
        state.counters["chunks_40ms"] = chunks;
    }
}

// The argument is the writer's piece (ms): 1 resolves the phase of a click in its packet to 1 ms;
// 10 is a sound card's period, and sets how many fragments a packet costs.
BENCHMARK(Microphone)
    ->ArgName("piece_ms")
    ->Arg(1)
    ->Arg(10)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(Parec)
    ->ArgName("piece_ms")
    ->Arg(1)
    ->Arg(10)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
}  // namespace
