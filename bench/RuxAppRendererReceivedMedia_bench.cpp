// The renderer's received-media callback with 16 remote participants, each with a camera and a
// microphone (16 video and 16 audio sources), on 4 threads, between full resource checks (the
// check interval one hour; the once-a-second bandwidth sample and the 3-second lip sync run as
// they fall due). Each thread sends 320 x 180 frames to four cameras and 20 ms PCM frames to four
// microphones in turn. The scene has no render thread of its own; there is no speaker, so audio
// frames end at the speaker test.
//   Renderer: RuxAppRendererOnReceivedMedia_ (run state, resource check, the source's records,
//     streams and lip sync).
//   Forward: the same frames handed straight to the source's scene stream, and audio to the
//     player lookup, without the renderer's steps.
// Counters: per_frame (wall time over the frames of all threads) and allocs_per_frame (every
// malloc of the process during the timed loop over those frames).
//   build/bench/bench/RuxAppRendererReceivedMedia_bench
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "RuxAppFramework.h"
#include "RuxAppRenderer.h"
#include "RuxAppRendererInternal.h"
#include "RuxMallocAllocator.h"
#include "RuxMediaFrame.h"
#include "RuxResourceMonitorInternal.h"
#include "RuxTestFreePort.h"
#include "RuxTestXServer.h"
#include "RuxVideoFrame.h"

// Every allocation of the process is counted.
std::atomic<uint64_t> g_mallocs{0};
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* malloc(size_t size)
{
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t n, size_t size)
{
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t size)
{
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}

namespace
{
constexpr int kParticipants = 16;
constexpr int kThreads = 4;

unsigned FrequencyOf(const void* context)
{
    return *static_cast<const unsigned*>(context);
}

struct Remote
{
    RuxRemoteParticipant participant;
    RuxRemoteSource camera;
    RuxRemoteSource microphone;
};

// The renderer with its records, built once for both benchmarks.
struct World
{
    RuxTestXServer server{{{1280, 720, 24}}};
    unsigned frequency = 2500;
    RuxResourceMonitor monitor;
    RuxAppRenderer renderer;
    RuxAppParticipant* participant = nullptr;
    RuxLocalParticipant* lp = nullptr;
    std::vector<Remote> remotes{kParticipants};
    bool ok = false;

    World()
    {
        if (!server.Running() || !RuxAppFrameworkInitialize())
            return;
        RuxResourceMonitorProcessorFacts facts = {};
        facts.generation = 16;
        facts.vendor = RUX_PROCESSOR_VENDOR_INTEL;
        facts.model = 23;
        facts.brand = facts.vendorId = facts.modelName = "Bench";
        facts.numCores = 4;
        facts.maxFrequency = FrequencyOf;
        facts.maxFrequencyContext = &frequency;
        RuxResourceMonitorConstructWithFacts_(&monitor, &facts);
        const RuxAppRenderer2dLayoutOptions options = {16, 9, 30, 0, true, true, false};
        RuxAllocator* heap = RuxMallocAllocatorGetDefault();
        if (!RuxAppRendererConstruct(&renderer, 1280, 720, 2, &options, 16, -1, &monitor, nullptr,
                                     nullptr, nullptr, nullptr, 0, heap))
            return;
        if (!RuxAppParticipantConstruct(&participant, "Bench", "127.0.0.1", RuxTestFreePort(),
                                        "127.0.0.1", nullptr, nullptr) ||
            !RuxAppRendererSetParticipant(&renderer, &participant))
            return;
        lp = RuxAppParticipantGetLocalParticipant(&participant);
        const RuxAppRendererCpuResourceConfiguration configuration = {85, 90, 10000, 3600, 2};
        RuxAppRendererSetCpuResourceManagerConfiguration(&renderer, &configuration);
        for (int i = 0; i < kParticipants; ++i)
        {
            Remote& remote = remotes[i];
            RuxVector_RuxSource sources;
            RuxVector_RuxSourceConstructDefault(&sources, heap);
            for (uint32_t type : {uint32_t(RUX_SOURCETYPE_VIDEO), uint32_t(RUX_SOURCETYPE_AUDIO)})
            {
                RuxSource source;
                RuxSourceConstruct(&source, type, 100 + type, heap);
                RuxSourceSetNameCStr(&source, type == RUX_SOURCETYPE_VIDEO ? "camera" : "mic");
                RuxVector_RuxSourcePushBack(&sources, &source);
                RuxSourceDestruct(&source);
            }
            char name[16];
            char text[48];
            snprintf(name, sizeof name, "p%d", i);
            snprintf(text, sizeof text, "scip:%s@127.0.0.1", name);
            RuxUri uri;
            RuxUriConstructCStr(&uri, text, heap);
            RuxRemoteParticipantConstruct(&remote.participant, name, &uri, &sources, nullptr, lp,
                                          heap);
            RuxUriDestruct(&uri);
            RuxVector_RuxSourceDestruct(&sources);
            RuxVector_RuxRemoteSource got;
            RuxVector_RuxRemoteSourceConstructDefault(&got, heap);
            RuxRemoteParticipantGetRemoteSources(&remote.participant, &got);
            RuxRemoteSourceConstructCopy(&remote.camera, RuxVector_RuxRemoteSourceAt(&got, 0));
            RuxRemoteSourceConstructCopy(&remote.microphone, RuxVector_RuxRemoteSourceAt(&got, 1));
            RuxVector_RuxRemoteSourceDestruct(&got);
            RuxAppParticipantData* data =
                CreateRuxAppParticipantData(&renderer, &remote.participant);
            RuxRemoteParticipantSetUserData(&remote.participant, data);
            RuxAppVideoSourceData* d = RuxAppVideoSourceDataAttach_(&renderer, &remote.camera);
            d->mode = 1;
            d->dynamicStream = RuxConferenceSceneParticipantCreateStream(
                data->sceneParticipant, "camera", 0, true, true, d);
            AddAudioPlayerToRemoteSource(&renderer, &remote.microphone, lp, &remote.participant);
        }
        // The scene gives the shown streams their tiles.
        RuxAppRendererSceneOnFrame(nullptr, 0, &renderer.sceneImpl);
        ok = true;
    }
};

World* TheWorld()
{
    static World* world = new World;  // lives to the end of the program with its X server
    return world;
}

struct Frames
{
    RuxYuv420Image image;
    RuxVideoFrame video;
    RuxPcmFrame pcm;
    RuxMediaFrame audio;
    Frames()
    {
        RuxAllocator* heap = RuxMallocAllocatorGetDefault();
        RuxYuv420ImageConstruct(&image, 320, 180, heap, heap);
        RuxVideoFrameConstruct(&video, &image, 1, 1, 0, 0, heap);
        RuxPcmFrameConstruct(&pcm, 16, 32000, 1, heap);
        RuxMediaFrameConstruct(&audio, &pcm, 0, 0, heap);
    }
    ~Frames()
    {
        RuxMediaFrameDestruct(&audio);
        RuxPcmFrameDestruct(&pcm);
        RuxVideoFrameDestruct(&video);
        RuxYuv420ImageDestruct(&image);
    }
};

void Forward(RuxAppRenderer* r, RuxRemoteSource* source, RuxFrameBase* frame)
{
    if (RuxFrameBaseGetKind(frame) == RUX_FRAME_KIND_VIDEO)
    {
        auto* d = static_cast<RuxAppVideoSourceData*>(RuxRemoteSourceGetUserData(source));
        RuxConferenceSceneStreamAddFrame(d->dynamicStream, RuxFrameBaseGetVideoFrame(frame));
        return;
    }
    if (RuxAppAudioPlayer* player = RuxAppAudioPlayerGet(r, source))
        ReleaseAudioPlayerSourceData(r, player);
}

// range(0): 1 the renderer's callback, 0 the plain forward.
void BM_ReceivedMedia(benchmark::State& state)
{
    World* w = TheWorld();
    if (!w->ok)
    {
        state.SkipWithError("no renderer");
        return;
    }
    const bool renderer = state.range(0) == 1;
    Frames frames;
    const int first = state.thread_index() * (kParticipants / kThreads);
    uint64_t count = 0;
    const uint64_t before = g_mallocs.load();
    for (auto _ : state)
    {
        for (int k = 0; k < kParticipants / kThreads; ++k)
        {
            Remote& remote = w->remotes[first + k];
            if (renderer)
            {
                RuxAppRendererOnReceivedMedia_(w->lp, &remote.camera,
                                               RuxVideoFrameGetFrameBase(&frames.video), nullptr);
                RuxAppRendererOnReceivedMedia_(w->lp, &remote.microphone,
                                               RuxMediaFrameGetFrameBase(&frames.audio), nullptr);
            }
            else
            {
                Forward(&w->renderer, &remote.camera, RuxVideoFrameGetFrameBase(&frames.video));
                Forward(&w->renderer, &remote.microphone, RuxMediaFrameGetFrameBase(&frames.audio));
            }
            count += 2;
        }
    }
    const uint64_t allocations = g_mallocs.load() - before;
    state.SetItemsProcessed(int64_t(count));
    // Frames of all threads over the wall time, inverted: time per frame.
    state.counters["per_frame"] = benchmark::Counter(
        double(count), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // All threads' allocations over this thread's frames times the threads: per frame overall.
    state.counters["allocs_per_frame"] =
        benchmark::Counter(double(allocations) / double(count ? count * kThreads : 1),
                           benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_ReceivedMedia)->Arg(1)->Arg(0)->Threads(kThreads)->UseRealTime();
}  // namespace
