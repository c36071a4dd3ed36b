// A conference join on loopback, 20 times each way, against the conference stand-in (its focus on
// 127.0.0.1 over TCP, the router stand-in sending p's and q's H.264 and PCMU):
//   - through the client core: JOIN_SVCS to CONFERENCE_ACTIVE, and to the first picture of p that
//     the core's renderer decoded; the core builds its framework object, its participant with the
//     conference transports and their loops, and runs its join thread;
//   - directly: an application participant with the framework's own transports and a renderer
//     built beside it, RuxAppParticipantJoin to its join acknowledgement, and to the first decoded
//     picture of p.
// Each run ends with a leave and waits until the stand-in's focus saw the session end. The first
// picture is the renderer's log line for p's first intra picture. Counters: the medians in ms.
// Runs under the benchmark's own X server and PulseAudio daemon.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppEmcpClient.h"
#include "AppLogic.h"
#include "AppLogicCall.h"
#include "AppLogicTestConference.h"
#include "AppLogicTestCore.h"
#include "AppLogicTestModules.h"
#include "AppNcapClient.h"
#include "AppNcsoapClient.h"
#include "AppWpad.h"
#include "NabroClientCodes.h"
#include "RuxAppFramework.h"
#include "RuxAppParticipant.h"
#include "RuxAppRenderer.h"
#include "RuxAppWrappers.h"
#include "RuxCsConfClient.h"
#include "RuxCsNabroProxy.h"
#include "RuxCsTls.h"
#include "RuxCsWebProxy.h"
#include "RuxLog.h"
#include "RuxMallocAllocator.h"
#include "RuxResourceMonitor.h"
#include "RuxTestPulseServer.h"
#include "RuxTestXServer.h"
#include "RuxUri.h"
#include "SrtpPlugIn.h"

namespace
{
using Clock = std::chrono::steady_clock;
// RUX_BENCH_JOINS overrides the number of joins each way.
const int kRuns = getenv("RUX_BENCH_JOINS") ? std::max(4, atoi(getenv("RUX_BENCH_JOINS"))) : 20;
constexpr auto kLimit = std::chrono::seconds(10);

double Ms(std::chrono::steady_clock::duration d);

// The instant the renderer logged p's first intra picture (0 while none since Arm()).
class FirstPicture
{
public:
    FirstPicture()
    {
        RuxLogListenerConstruct(&listener_, Callback, this, RuxAllocatorGetDefault());
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener_, "debug", false);
        RuxLogAddListener(&listener_);
    }
    ~FirstPicture()
    {
        RuxLogRemoveListener(&listener_);
        RuxLogListenerDestruct(&listener_);
    }
    void Arm()
    {
        at_.store(0);
        for (auto& m : marks_) m.store(0);
    }
    // The core's steps, for the split of its time: the participant's build begins, the join is
    // sent, the router's acknowledgement arrives.
    static constexpr const char* kMarks[] = {
        "Joining using ID ", "joining conference at selected NabroRouter", "got connect callback"};
    double MarkMs(size_t i, Clock::time_point start) const
    {
        const Clock::rep at = marks_[i].load();
        return at ? Ms(Clock::time_point(Clock::duration(at)) - start) : -1;
    }
    bool Wait(Clock::time_point* at)
    {
        const auto end = Clock::now() + kLimit;
        while (at_.load() == 0)
        {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        *at = Clock::time_point(Clock::duration(at_.load()));
        return true;
    }

private:
    static void Callback(RuxLogListener* listener, const RuxLogRecord* record)
    {
        auto* self = static_cast<FirstPicture*>(RuxLogListenerGetData(listener));
        if (!record->message)
            return;
        for (size_t i = 0; i < 3; ++i)
            if (self->marks_[i].load() == 0 && strstr(record->message, kMarks[i]) != nullptr)
                self->marks_[i].store(Clock::now().time_since_epoch().count());
        if (self->at_.load() == 0 &&
            strstr(record->message, "Displaying level I frame from source 101 ") != nullptr)
            self->at_.store(Clock::now().time_since_epoch().count());
    }
    RuxLogListener listener_;
    std::atomic<Clock::rep> at_{0};
    std::atomic<Clock::rep> marks_[3] = {};
};

bool WaitUntil(const std::function<bool()>& done)
{
    const auto end = Clock::now() + kLimit;
    while (!done())
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

double Ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The heap's bytes in use and the resident set, in KiB, after a join and its leave: what the joins
// keep is what grows over the runs.
struct Footprint
{
    std::vector<double> heapKb, rssKb;
    void Sample()
    {
        if (getenv("RUX_BENCH_TRIM"))
            malloc_trim(0);
        const struct mallinfo2 info = mallinfo2();
        heapKb.push_back(double(info.uordblks + info.hblkhd) / 1024);
        long pages = 0, resident = 0;
        if (FILE* f = fopen("/proc/self/statm", "r"))
        {
            if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
                resident = 0;
            fclose(f);
        }
        rssKb.push_back(double(resident) * double(sysconf(_SC_PAGESIZE)) / 1024);
        if (getenv("RUX_BENCH_FOOTPRINT"))
            fprintf(stderr,
                    "join %zu: heap %.0f KiB, RSS %.0f KiB, heap from the system %zu KiB, "
                    "free in it %zu KiB\n",
                    heapKb.size(), heapKb.back(), rssKb.back(), (info.arena + info.hblkhd) / 1024,
                    info.fordblks / 1024);
    }
    // Heap and RSS after the first join and after the last, and the heap's growth per join over
    // the second half of the runs (after the first joins' one-time caches).
    void Report(benchmark::State& state) const
    {
        if (heapKb.size() < 4)
            return;
        const size_t half = heapKb.size() / 2;
        state.counters["heap_after_first_kb"] = heapKb.front();
        state.counters["heap_after_last_kb"] = heapKb.back();
        state.counters["heap_kb_per_join_late"] =
            (heapKb.back() - heapKb[half]) / double(heapKb.size() - 1 - half);
        state.counters["rss_after_first_kb"] = rssKb.front();
        state.counters["rss_after_last_kb"] = rssKb.back();
    }
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// What the client library initialises before it builds the core, and the outside servers.
struct Environment
{
    Environment()
    {
        x = std::make_unique<RuxTestXServer>();
        pulse = std::make_unique<RuxTestPulseServer>(
            std::vector<std::string>{"module-null-sink sink_name=benchspeaker",
                                     "module-null-source source_name=benchmicrophone"});
        ok = x->Running() && pulse->Start() && AppLogicTestInitializeModules();
    }
    ~Environment() { AppLogicTestUninitializeModules(); }
    std::unique_ptr<RuxTestXServer> x;
    std::unique_ptr<RuxTestPulseServer> pulse;
    bool ok = false;
};

void BM_JoinThroughTheCore(benchmark::State& state)
{
    Environment environment;
    AppLogicTestConference conference;
    if (!environment.ok || !conference.Ready())
    {
        state.SkipWithError("the environment or the conference stand-in did not start");
        return;
    }
    AppLogicTestCore core;
    if (!core.Start("bench-endpoint"))
    {
        state.SkipWithError("the core did not start");
        return;
    }
    core.logic()->guiWindow = 0;
    core.logic()->videoRect = {0, 0, 320, 180};
    FirstPicture picture;
    Footprint footprint;
    std::vector<double> active, first, build, sent, acked;
    for (auto _ : state)
    {
        NabroClientPrivateInEventJoinSvcs svcs{};
        strcpy(svcs.routerHost, "127.0.0.1");
        snprintf(svcs.routerPort, sizeof svcs.routerPort, "%u", conference.Port());
        strcpy(svcs.conferenceId, "conf1");
        const size_t actives = core.recorder().Count(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
        const size_t cleared = core.recorder().Count(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED);
        const size_t ended = conference.CountEvent("session:ended");
        picture.Arm();
        const auto start = Clock::now();
        core.PostGuiEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, &svcs, sizeof svcs);
        if (!WaitUntil(
                [&] {
                    return core.recorder().Count(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE) >
                           actives;
                }))
        {
            state.SkipWithError("no CONFERENCE_ACTIVE");
            break;
        }
        const auto joined = Clock::now();
        Clock::time_point shown;
        if (!picture.Wait(&shown))
        {
            state.SkipWithError("no picture of p");
            break;
        }
        active.push_back(Ms(joined - start));
        first.push_back(Ms(shown - start));
        build.push_back(picture.MarkMs(0, start));
        sent.push_back(picture.MarkMs(1, start));
        acked.push_back(picture.MarkMs(2, start));
        state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
        // RUX_BENCH_HOLD_SECONDS keeps the first call that long, its resident set printed every
        // 30 s (the memory of a long call through the core).
        if (const char* hold = getenv("RUX_BENCH_HOLD_SECONDS"); hold && active.size() == 1)
        {
            const auto until = Clock::now() + std::chrono::seconds(atoi(hold));
            for (auto at = Clock::now(); at < until; at += std::chrono::seconds(30))
            {
                std::this_thread::sleep_until(at);
                Footprint held;
                held.Sample();
                fprintf(stderr, "held %.0f s: RSS %.0f KiB, heap %.0f KiB\n",
                        std::chrono::duration<double>(Clock::now() - shown).count(),
                        held.rssKb.back(), held.heapKb.back());
            }
        }
        core.PostGuiEvent(NABRO_CLIENT_IN_EVENT_LEAVE);
        if (!core.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, cleared + 1,
                                     10000) ||
            !conference.WaitForEventCount("session:ended", ended + 1))
        {
            state.SkipWithError("the leave did not end");
            break;
        }
        footprint.Sample();
    }
    // For a heap profile of what the joins keep: the process ends with the core still built.
    if (getenv("RUX_BENCH_EXIT_AFTER_JOINS"))
        std::exit(0);
    footprint.Report(state);
    state.counters["active_median_ms"] = Median(active);
    state.counters["first_picture_median_ms"] = Median(first);
    state.counters["participant_build_starts_ms"] = Median(build);
    state.counters["join_sent_ms"] = Median(sent);
    state.counters["join_acked_ms"] = Median(acked);
    core.Stop();
    core.Destruct();
}
BENCHMARK(BM_JoinThroughTheCore)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_JoinDirectly(benchmark::State& state)
{
    Environment environment;
    AppLogicTestConference conference;
    if (!environment.ok || !conference.Ready())
    {
        state.SkipWithError("the environment or the conference stand-in did not start");
        return;
    }
    // The renderer as the core's framework object builds it, unhosted, 320x180.
    RuxResourceMonitor monitor;
    RuxResourceMonitorConstruct(&monitor);
    RuxAppRenderer2dLayoutOptions options;
    RuxAppRenderer2dLayoutOptionsConstruct(&options, 16, 9, 30, 0, true, true, true);
    auto* renderer = static_cast<RuxAppRenderer*>(operator new(RuxAppRendererStorageSize()));
    if (!RuxAppRendererConstruct(renderer, 320, 180, 0, &options, 16, 16, &monitor, "", nullptr,
                                 nullptr, nullptr, 0, RuxMallocAllocatorGetDefault()))
    {
        state.SkipWithError("no renderer");
        operator delete(renderer);
        RuxResourceMonitorDestruct(&monitor);
        return;
    }
    RuxAppRendererStart(renderer);
    FirstPicture picture;
    static std::atomic<int> acks{0};
    Footprint footprint;
    std::vector<double> active, first;
    for (auto _ : state)
    {
        RuxAppParticipant* participant = nullptr;
        if (!RuxAppParticipantConstruct(&participant, "Bench", "127.0.0.1", 0, "127.0.0.1", nullptr,
                                        nullptr))
        {
            state.SkipWithError("no participant");
            break;
        }
        RuxAppParticipantSetJoinAckCallback(&participant,
                                            [](RuxAppParticipant**, void*) { ++acks; });
        RuxAppRendererSetParticipant(renderer, &participant);
        const int before = acks.load();
        const size_t ended = conference.CountEvent("session:ended");
        RuxUri uri;
        const std::string text =
            "scip:conf1@127.0.0.1:" + std::to_string(conference.Port()) + ";transport=TCP";
        RuxUriConstructCStr(&uri, text.c_str(), RuxAllocatorGetDefault());
        picture.Arm();
        const auto start = Clock::now();
        const bool joining = RuxAppParticipantJoin(&participant, &uri);
        RuxUriDestruct(&uri);
        bool ok = joining && WaitUntil([&] { return acks.load() > before; });
        const auto joined = Clock::now();
        Clock::time_point shown;
        ok = ok && picture.Wait(&shown);
        if (ok)
        {
            active.push_back(Ms(joined - start));
            first.push_back(Ms(shown - start));
            state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
        }
        if (joining)
            RuxAppParticipantLeave(&participant);
        ok = ok && conference.WaitForEventCount("session:ended", ended + 1);
        RuxAppRendererClearParticipant(renderer);
        RuxAppParticipantDestruct(&participant);
        if (!ok)
        {
            state.SkipWithError("the direct join or its leave did not complete");
            break;
        }
        footprint.Sample();
    }
    footprint.Report(state);
    state.counters["active_median_ms"] = Median(active);
    state.counters["first_picture_median_ms"] = Median(first);
    RuxAppRendererStop(renderer);
    RuxAppRendererDestruct(renderer);
    operator delete(renderer);
    RuxResourceMonitorDestruct(&monitor);
}
BENCHMARK(BM_JoinDirectly)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);
}  // namespace
