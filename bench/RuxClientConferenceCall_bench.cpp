// A four-party conference on loopback: participant A on its own SCIP stack joins the focus, whose
// router stand-in sends three participants, each 640x360 H.264 at 30 pictures a second (coded by
// libopenh264) and PCMU, for 60 s (RUX_BENCH_SECONDS overrides). Counted: A's allocations through
// its own allocator, its live blocks, the process's peak RSS and the time from A's join to the
// first decoded picture of a selected participant. The run fails when A's live blocks at any
// sample after the first 10 s exceed their count at 10 s by more than 1 %.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "RuxClient.h"
#include "RuxClientRouterStandIn.h"
#include "RuxClientScipFocus.h"
#include "RuxG711PlugIn.h"
#include "RuxH264PlugIn.h"
#include "RuxH264SvcDecoderPlugIn.h"
#include "RuxLocalParticipant.h"
#include "RuxRemoteParticipant.h"
#include "RuxScipPlugIn.h"
#include "RuxScipSignalingStack.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTransportManager.h"
#include "RuxUdpTransport.h"
#include "RuxVideoFrame.h"

namespace
{
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 360;

// Counts blocks and bytes; lock-free, so it can stand in the hot paths it measures.
struct CountingAllocator
{
    RuxAllocator allocator;
    std::atomic<uint64_t> allocations{0};
    std::atomic<int64_t> live{0};
    std::atomic<int64_t> liveBytes{0};

    CountingAllocator()
    {
        // The last argument comes back as a->state in both callbacks, so the struct has to stay at
        // its address and outlive everything that allocates through it.
        RuxAllocatorConstruct(&allocator, Allocate, Deallocate, RUX_ALLOCATOR_NO_LIMIT, this);
    }
    ~CountingAllocator() { RuxAllocatorDestruct(&allocator); }
    static void* Allocate(RuxAllocator* a, size_t size)
    {
        auto* self = static_cast<CountingAllocator*>(a->state);
        // A request for 0 bytes still gets a real block, so null means failure alone. Such a block
        // counts as one live block of 0 bytes.
        void* block = std::malloc(size ? size : 1);
        if (block)
        {
            // Relaxed order is enough because the counters are plain statistics and publish no
            // other data. A failed malloc counts nowhere, which keeps live equal to the blocks
            // still to be returned.
            self->allocations.fetch_add(1, std::memory_order_relaxed);
            self->live.fetch_add(1, std::memory_order_relaxed);
            self->liveBytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
        }
        return block;
    }
    static void Deallocate(RuxAllocator* a, void* block, size_t size)
    {
        auto* self = static_cast<CountingAllocator*>(a->state);
        if (!block)
            return;
        self->live.fetch_sub(1, std::memory_order_relaxed);
        // Blocks carry no size of their own. liveBytes returns to zero only if the caller passes
        // the same size here as when it allocated.
        self->liveBytes.fetch_sub(static_cast<int64_t>(size), std::memory_order_relaxed);
        std::free(block);
    }
};

// What A reports, read by the run.
struct Observed
{
    std::atomic<int> sources{0};
    std::atomic<bool> firstSelectedPicture{false};
    // Not atomic itself: it is written before firstSelectedPicture is set and read only after that
    // flag is seen as true, and the flag's ordering makes the value visible. Swapping the two
    // writes would be a data race.
    std::chrono::steady_clock::time_point firstPictureAt;
    // Counts video frames of every source, not just of the selected participants.
    std::atomic<uint64_t> pictures{0};
    std::atomic<uint64_t> audioFrames{0};
    std::atomic<bool> joined{false};
};

const std::vector<cltest::Party>& Parties()
{
    // The first number of a row is the video source id, the second the audio one. The media
    // callback tests for 201 and 301, so those ids must change together with this table.
    static const std::vector<cltest::Party> parties = {
        {"p", "scip:p@127.0.0.1", 101, 102},
        {"q", "scip:q@127.0.0.1", 201, 202},
        {"r", "scip:r@127.0.0.1", 301, 302},
    };
    return parties;
}

std::vector<uint8_t> Picture(uint32_t party, uint32_t index)
{
    // One planar 4:2:0 picture: 640 * 360 = 230400 luma bytes followed by 115200 chroma bytes,
    // 345600 in all.
    std::vector<uint8_t> out(kWidth * kHeight * 3 / 2);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            out[y * kWidth + x] =
                static_cast<uint8_t>(16 + ((x * (party + 1) + y + 5 * index) % 200));
    for (size_t i = kWidth * kHeight; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(96 + 32 * party + (i + index) % 16);
    return out;
}

// G.711 mu-law of one sample (the segment table of ITU-T G.711), for the stand-in's audio.
uint8_t MuLaw(int16_t sample)
{
    int32_t value = sample;
    const uint8_t sign = value < 0 ? 0x80 : 0;
    if (value < 0)
        value = -value;
    // The clamp keeps the biased value at 32767 or less, within the 15 bits the search below
    // covers. The bias of 132 makes sure that bit 7 or a higher one is set, even for silence.
    value = std::min(value, 32635) + 132;
    int segment = 7;
    // Finds the highest set bit, from bit 14 for segment 7 down to bit 7 for segment 0. Sample
    // 1000 becomes 1132, whose top bit is 10, so the segment is 3, the mantissa (1132 >> 6) & 15 =
    // 1 and the byte ~0x31 = 0xCE.
    for (int32_t mask = 0x4000; segment > 0 && !(value & mask); mask >>= 1) --segment;
    const uint8_t mantissa = static_cast<uint8_t>((value >> (segment + 3)) & 0x0F);
    return static_cast<uint8_t>(~(sign | (segment << 4) | mantissa));
}

bool Listen(RuxScipSignalingStack* stack, RuxTimerManager* timers, RuxUdpTransport* udp,
            const char* user)
{
    if (!RuxScipSignalingStackConstruct(stack, timers, RuxAllocatorGetDefault()))
        return false;
    RuxTransportAddress any;
    // Port 0 lets the system pick a free port, so two stacks can listen on the same address. The
    // final argument is the length of the text.
    RuxTransportAddressConstructFromString(&any, RuxUdpTransportGetTransport(udp), "127.0.0.1:0",
                                           11);
    RuxUri uri;
    const std::string text = std::string("scip:") + user + "@127.0.0.1;transport=UDP";
    RuxUriConstructCStr(&uri, text.c_str(), RuxAllocatorGetDefault());
    const bool listening = RuxScipSignalingStackAddListener(stack, &uri, &any);
    RuxUriDestruct(&uri);
    RuxTransportAddressDestruct(&any);
    // Starting is tried only once the listener has been added; either failure gives false.
    return listening && RuxScipSignalingStackStart(stack);
}

// Reads back the address a stack really listens on, since its port is known only after Listen.
// Returns the first local URI printed with transport=UDP, or an empty string if there is none.
std::string StackUri(RuxScipSignalingStack* stack)
{
    RuxVector_RuxUri uris;
    RuxVector_RuxUriConstructDefault(&uris, RuxAllocatorGetDefault());
    RuxSignalingStackGetLocalUris(RuxScipSignalingStackGetSignalingStack(stack), &uris);
    std::string text;
    for (size_t i = 0; text.empty() && i < RuxVector_RuxUriSize(&uris); ++i)
    {
        char buffer[RUX_URI_MAX_TEXT_LENGTH + 1] = {0};
        RuxUriPrint(RuxVector_RuxUriAtConst(&uris, i), buffer, sizeof buffer);
        if (std::string(buffer).find("transport=UDP") != std::string::npos)
            text = buffer;
    }
    RuxVector_RuxUriDestruct(&uris);
    return text;
}

// Polls about once a millisecond on the calling thread, so the predicate should read only atomics
// or data safe to share. It is tested before the deadline, so even a timeout of 0 gets one test.
template <typename Predicate>
bool WaitFor(Predicate predicate, int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

uint64_t PeakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<uint64_t>(usage.ru_maxrss);
}

void FourPartyConference(benchmark::State& state)
{
    const char* seconds = std::getenv("RUX_BENCH_SECONDS");
    // At least 11 seconds, so that one sample follows the 10 s mark and the rates below never
    // divide by zero. Text that is not a number reads as 0 and also gives 11.
    const int runSeconds = seconds ? std::max(11, std::atoi(seconds)) : 60;
    RuxClientInitialize();
    RuxScipPlugInInitialize();
    RuxH264PlugInInitialize();
    RuxSocketTimerLoop loop;
    RuxSocketTimerLoopConstruct(&loop, "conference", 0, RuxAllocatorGetDefault());
    RuxTimerManager* timers = RuxSocketTimerLoopGetTimerManager(&loop);
    RuxUdpTransport udp;
    RuxUdpTransportConstruct(&udp, RuxSocketTimerLoopGetSocketEngine(&loop),
                             RuxAllocatorGetDefault());
    RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(),
                                         RuxUdpTransportGetTransport(&udp));
    {
        auto router = std::make_unique<cltest::RouterStandIn>(
            timers, RuxUdpTransportGetTransport(&udp), kWidth, kHeight, 30, false);
        RuxScipSignalingStack aStack, focusStack;
        cltest::Focus focus;
        focus.router = router.get();
        focus.parties = Parties();
        // These are the parties with video ids 201 and 301, and two is also the list size asked
        // for when the call connects.
        focus.selected = {"scip:q@127.0.0.1", "scip:r@127.0.0.1"};
        if (!Listen(&aStack, timers, &udp, "Alice") || !Listen(&focusStack, timers, &udp, "conf"))
        {
            state.SkipWithError("the stacks did not start");
            return;
        }
        RuxSignalingStackSetPeerListener(RuxScipSignalingStackGetSignalingStack(&focusStack),
                                         &focus.peers.base, nullptr);
        RuxCmcpSignalingStackSetCallback(&focusStack.cmcp, &focus.members.base);
        RuxCmcpSignalingStackSetSubscriptionHandler(&focusStack.cmcp, &focus.subscriptions);
        focus.selfUri = StackUri(&aStack);

        CountingAllocator counting;
        Observed observed;
        RuxLocalParticipant lp;
        int32_t code = -1;
        // The participant allocates through the counting allocator, while the stacks and transport
        // around it use the default one and stay out of the figures. &observed is the pointer the
        // callbacks get back as u.
        RuxLocalParticipantConstruct(&lp, "Alice", RuxScipSignalingStackGetSignalingStack(&aStack),
                                     nullptr, false, nullptr, timers, nullptr, &observed,
                                     &counting.allocator, &code);
        RuxLocalParticipantRegisterDecoderPlugIn(&lp, "H264", RuxH264SvcDecoderPlugInGetOps(),
                                                 nullptr);
        RuxLocalParticipantRegisterDecoderPlugIn(&lp, "PCMU", RuxG711DecoderPlugInGetOps(),
                                                 nullptr);
        {
            RuxTransportAddress media;
            RuxTransportAddressConstructFromString(&media, RuxUdpTransportGetTransport(&udp),
                                                   "127.0.0.1:0", 11);
            // The video payload type is the router's own constant, so what it sends maps to H264
            // here. Type 0 is the static RTP type for PCMU.
            cltest::Description video(RUX_SOURCETYPE_VIDEO, &media, &media,
                                      {{cltest::RouterStandIn::kVideoPayloadType, "H264", 90000}});
            cltest::Description audio(RUX_SOURCETYPE_AUDIO, &media, &media, {{0, "PCMU", 8000}});
            RuxTransportAddressDestruct(&media);
            RuxLocalParticipantAddMediaConnection(&lp, video.get());
            RuxLocalParticipantAddMediaConnection(&lp, audio.get());
        }
        // The callbacks capture nothing, as they must convert to plain function pointers; state
        // reaches them through the user pointer.
        RuxLocalParticipantSetCallConnectedCallback(
            &lp, [](RuxLocalParticipant* p, uint8_t, void*)
            { RuxLocalParticipantSetSelectedParticipantListSize(p, 2); });
        RuxLocalParticipantSetConferenceJoinedCallback(
            &lp, [](RuxLocalParticipant*, void* u) { static_cast<Observed*>(u)->joined = true; });
        RuxLocalParticipantSetRemoteSourceAddedCallback(
            &lp, [](RuxLocalParticipant*, RuxRemoteParticipant*, RuxRemoteSource*, void* u)
            { ++static_cast<Observed*>(u)->sources; });
        RuxLocalParticipantSetMediaReceivedCallback(
            &lp,
            [](RuxLocalParticipant*, RuxRemoteSource* source, RuxFrameBase* frame, void* u)
            {
                auto* o = static_cast<Observed*>(u);
                if (!RuxFrameBaseGetVideoFrame(frame))
                {
                    ++o->audioFrames;
                    return;
                }
                ++o->pictures;
                const uint32_t id = RuxRemoteSourceGetSourceId(source);
                // Only the first picture of q or r sets the time. Pictures of p are counted but do
                // not end the join measurement.
                if ((id == 201 || id == 301) && !o->firstSelectedPicture.load())
                {
                    o->firstPictureAt = std::chrono::steady_clock::now();
                    o->firstSelectedPicture = true;
                }
            });

        // Every party's pictures at 30 a second and 20 ms of audio at 50 a second, from the
        // moment A knows every source, until the run ends.
        std::atomic<bool> stop{false};
        std::vector<uint8_t> ulaw(160);
        std::thread sender(
            [&]
            {
                // Three parties with two sources each make six. The test for stop lets a failed
                // run end without sitting out the 10 s.
                if (!WaitFor([&] { return observed.sources.load() >= 6 || stop.load(); }, 10000))
                    return;
                const auto start = std::chrono::steady_clock::now();
                uint64_t audioSent = 0, picturesSent = 0;
                while (!stop.load())
                {
                    const auto now = std::chrono::steady_clock::now();
                    const auto elapsed = now - start;
                    // A loop, so audio catches up after a delay: at 45 ms the frames due at 0, 20
                    // and 40 ms have all gone out.
                    while (
                        audioSent * 20 <=
                        static_cast<uint64_t>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()))
                    {
                        // The sample index runs on across frames, so the 440 Hz tone has no jump
                        // at a frame border.
                        for (uint32_t i = 0; i < 160; ++i)
                            ulaw[i] = MuLaw(static_cast<int16_t>(std::lround(
                                8000 * std::sin(2 * M_PI * 440 * (audioSent * 160 + i) / 8000.0))));
                        for (const cltest::Party& p : Parties())
                            router->SendAudio(p.audio, ulaw.data());
                        ++audioSent;
                    }
                    // Sends at most one picture per party in a pass, so a late sender catches up
                    // over several passes. At 100 ms, pictures 0 to 3 are due, since 3 * 1000 <=
                    // 100 * 30.
                    if (picturesSent * 1000 <=
                        static_cast<uint64_t>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() *
                            30))
                    {
                        for (uint32_t i = 0; i < Parties().size(); ++i)
                            router->SendPicture(Parties()[i].video,
                                                Picture(i, static_cast<uint32_t>(picturesSent)));
                        ++picturesSent;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });

        for (auto _ : state)
        {
            RuxUri uri;
            RuxUriConstructCStr(&uri, StackUri(&focusStack).c_str(), RuxAllocatorGetDefault());
            const auto joinAt = std::chrono::steady_clock::now();
            RuxLocalParticipantJoin(&lp, &uri);
            RuxUriDestruct(&uri);
            if (!WaitFor([&] { return observed.firstSelectedPicture.load(); }, 15000))
            {
                state.SkipWithError("no picture of a selected participant");
                break;
            }
            state.counters["join_to_first_picture_ms"] =
                std::chrono::duration<double, std::milli>(observed.firstPictureAt - joinAt).count();
            // Sample times are absolute offsets from the join, so the work between samples does
            // not add up to drift.
            std::this_thread::sleep_until(joinAt + std::chrono::seconds(10));
            const int64_t liveAt10 = counting.live.load();
            const uint64_t allocationsAt10 = counting.allocations.load();
            const uint64_t picturesAt10 = observed.pictures.load();
            int64_t maxLive = liveAt10;
            // Samples at 11 s, 12 s and so on up to runSeconds, 50 of them in a 60 s run. A peak
            // that comes and goes between two samples is not seen.
            for (int s = 10; s < runSeconds; ++s)
            {
                std::this_thread::sleep_until(joinAt + std::chrono::seconds(s + 1));
                maxLive = std::max(maxLive, counting.live.load());
            }
            const double after = runSeconds - 10;
            state.counters["live_blocks_at_10s"] = static_cast<double>(liveAt10);
            state.counters["live_blocks_max_after_10s"] = static_cast<double>(maxLive);
            state.counters["live_blocks_end"] = static_cast<double>(counting.live.load());
            state.counters["live_kib_end"] = static_cast<double>(counting.liveBytes.load()) / 1024;
            state.counters["allocations_total"] = static_cast<double>(counting.allocations.load());
            state.counters["allocations_per_s_after_10s"] =
                static_cast<double>(counting.allocations.load() - allocationsAt10) / after;
            state.counters["pictures_per_s_after_10s"] =
                static_cast<double>(observed.pictures.load() - picturesAt10) / after;
            state.counters["audio_frames_total"] = static_cast<double>(observed.audioFrames.load());
            state.counters["peak_rss_mib"] = static_cast<double>(PeakRssKiB()) / 1024;
            // Judged on the highest sample, not the last. With 10000 blocks at 10 s, a peak of
            // 10050 passes and 10200 fails.
            if (static_cast<double>(maxLive) > 1.01 * static_cast<double>(liveAt10))
                state.SkipWithError("A's live blocks grew by more than 1 % after the first 10 s");
        }
        // The sender thread uses router, observed and ulaw by reference, so it has to end before
        // any of them goes away.
        stop = true;
        sender.join();
        RuxLocalParticipantLeave(&lp);
        // Leaving completes in the background, so the participant gets up to 10 s to become idle.
        // Teardown goes on even if it does not.
        WaitFor(
            [&]
            { return RuxLocalParticipantGetCallState(&lp) == RUX_LOCALPARTICIPANTCALLSTATE_IDLE; },
            10000);
        RuxLocalParticipantDestruct(&lp);
        // The loop is still running, so the focus is unhooked from its stack before its objects
        // are released.
        RuxCmcpSignalingStackSetCallback(&focusStack.cmcp, nullptr);
        RuxCmcpSignalingStackSetSubscriptionHandler(&focusStack.cmcp, nullptr);
        RuxSignalingStackSetPeerListener(RuxScipSignalingStackGetSignalingStack(&focusStack),
                                         nullptr, nullptr);
        focus.Release();
        RuxScipSignalingStackDestruct(&aStack);
        RuxScipSignalingStackDestruct(&focusStack);
        router.reset();
    }
    RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(),
                                           RuxUdpTransportGetTransport(&udp));
    // Stopped before the transport is destructed, while the loop itself goes last because the
    // transport was built on its socket engine.
    RuxSocketTimerLoopStop(&loop);
    RuxUdpTransportDestruct(&udp);
    RuxSocketTimerLoopDestruct(&loop);
    RuxH264PlugInUninitialize();
    RuxScipPlugInUninitialize();
    RuxClientUninitialize();
}
// One iteration, because the observed flags and counts are never reset. Real time, because the
// body mostly sleeps and its CPU time would say little.
BENCHMARK(FourPartyConference)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
}  // namespace
