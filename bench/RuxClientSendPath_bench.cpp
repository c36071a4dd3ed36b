// RTP packets per second along the whole send path into a receiving media session, next to the
// RTP session pair and the media-connection pair of RuxMediaConnection_bench (the same code, so
// that all of them run on the same core in one program): a fake encoder hands the sender
// 1200-byte payloads through the encoder's send service, one per frame; the sender packetises
// and caches them, feeds the video slot of the shaper (its allocation at the top of the range, so
// that only its release pacing remains) and the media connection sends them over UDP on 127.0.0.1
// to a second media session, whose receiver hands them to a counting decoder. With FEC, every
// group of four payloads is protected by a ULP FEC packet on the secondary SSRC, which the
// receiving session's FEC receiver takes. At most kWindow payloads are in flight.
//
// Run on one core, interleaved:
//   taskset -c 2 build/bench/bench/RuxClientSendPath_bench --benchmark_repetitions=20
//       --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "RuxAba.h"
#include "RuxClient.h"
#include "RuxClientMediaSession.h"
#include "RuxClientReceiver.h"
#include "RuxClientSender.h"
#include "RuxEncoder.h"
#include "RuxMediaConnection.h"
#include "RuxMediaConnectionPairBench.h"
#include "RuxMediaPayload.h"
#include "RuxRateShaperSet.h"
#include "RuxSocketTimerLoop.h"
#include "RuxThread.h"
#include "RuxUdpLoopBench.h"
#include "RuxUdpTransport.h"

namespace
{
// Both sessions register one and the same source description with this ID, as a local source in
// the sending session and as a remote one in the receiving session, so the two sides cannot drift
// apart.
constexpr uint32_t kSource = 1;
constexpr uint32_t kSecondary = 11;
// Used both in the description that the connections are built from and in the codec selected for
// the source. The two places must agree.
constexpr uint8_t kVideoPt = 96;
constexpr uint8_t kFecPt = 120;
constexpr size_t kPayloadSize = 1200;
// Payload n closes a group when (n + 1) % 4 is 0, so n = 3, 7, 11 and so on are the last of their
// groups.
constexpr uint64_t kFecGroup = 4;

// ---- The receiving side's decoder: counts the media packets it is given ----

std::atomic<uint64_t> g_decoded{0};

// The plug-in object that the receiver sees only as a RuxDecoder.
struct CountingDecoder
{
    // Must stay the first member: CountingDestroy casts the RuxDecoder pointer straight back to
    // CountingDecoder, which holds only while both share one address.
    RuxDecoder baseClass;
    // Kept because the destroy callback receives nothing but the object, yet has to return its
    // memory to the allocator it came from.
    RuxAllocator* allocator;
};

// Declared ahead of its body because the table below names this function while the body in turn
// needs the table's address.
RuxDecoder* CountingCreate(const RuxSource*, const RuxMedia* codec, RuxClientReceiver* receiver,
                           void*, RuxAllocator* allocator);
void CountingDestroy(RuxDecoder* d)
{
    auto* c = reinterpret_cast<CountingDecoder*>(d);
    // Read before anything is torn down, since the object that holds the pointer is itself what
    // gets deallocated.
    RuxAllocator* allocator = c->allocator;
    RuxDecoderDestruct(d);
    RuxAllocatorDeallocate(allocator, c, sizeof *c);
}
bool CountingReceive(RuxDecoder*, const RuxRtpHeader*, RuxMediaPayload*)
{
    // The count is read by the pump while packets are still arriving, hence the atomic. Relaxed
    // order is enough because no other data is published through it.
    g_decoded.fetch_add(1, std::memory_order_relaxed);
    return true;
}
uint32_t CountingVersion(RuxDecoder*)
{
    return 1;
}
void CountingSetVersion(RuxDecoder*, uint32_t) {}
// The entries are positional, so their order has to follow the members of RuxDecoderPlugInOps.
const RuxDecoderPlugInOps kCountingOps = {CountingCreate, CountingDestroy, CountingReceive,
                                          nullptr,        CountingVersion, CountingSetVersion,
                                          nullptr};
RuxDecoder* CountingCreate(const RuxSource*, const RuxMedia* codec, RuxClientReceiver* receiver,
                           void*, RuxAllocator* allocator)
{
    auto* c =
        static_cast<CountingDecoder*>(RuxAllocatorAllocate(allocator, sizeof(CountingDecoder)));
    if (!c)
        return nullptr;
    // When the base does not construct, only the raw memory is given back. CountingDestroy must
    // not be used here, because the allocator field is not set until construction has succeeded.
    if (!RuxDecoderConstruct(&c->baseClass, &kCountingOps, codec, receiver))
    {
        RuxAllocatorDeallocate(allocator, c, sizeof *c);
        return nullptr;
    }
    c->allocator = allocator;
    return &c->baseClass;
}

// ---- The sending side's encoder: the benchmark hands its payloads over itself ----

struct FakeEncoder
{
    // First member for the same reason as in CountingDecoder: FakeDestroy casts the base pointer
    // back to the whole object.
    RuxEncoder baseClass;
    RuxAllocator* allocator;
};

// The same circle as on the decoder side: the table needs the function and the function needs the
// table.
RuxEncoder* FakeCreate(const RuxSource*, const RuxMedia* codec, RuxClientSender* sender, void*,
                       RuxAllocator* allocator);
void FakeDestroy(RuxEncoder* e)
{
    auto* f = reinterpret_cast<FakeEncoder*>(e);
    RuxAllocator* allocator = f->allocator;
    RuxEncoderDestruct(e);
    RuxAllocatorDeallocate(allocator, f, sizeof *f);
}
// Positional like the decoder's table. The lambdas capture nothing, which is what lets them
// convert to plain function pointers. The encoder reports a rate range of 64000 to UINT32_MAX - 1,
// and RunSendPath sets its no-estimate send bandwidth to that same upper end. Everything that
// would steer a real encoder is a no-op, because the payloads come from the pump and not from
// frames.
const RuxEncoderPlugInOps kFakeOps = {
    FakeCreate,
    FakeDestroy,
    [](RuxEncoder*, const RuxFrameBase*) { return true; },
    [](RuxEncoder*, RuxVector_RuxMediaFormat*) { return false; },
    [](RuxEncoder*, RuxVector_RuxMediaFormat*) { return false; },
    [](RuxEncoder*, const RuxSize*) {},
    [](RuxEncoder*, uint32_t) {},
    [](RuxEncoder*, uint32_t) {},
    [](RuxEncoder*) { return 30u; },
    [](RuxEncoder*) { return 0u; },
    [](RuxEncoder*) { return 0u; },
    [](RuxEncoder*, uint32_t* lo, uint32_t* hi)
    {
        *lo = 64000;
        *hi = UINT32_MAX - 1;
    },
    [](RuxEncoder*) { return 1024u; },  // packet-cache entries
    [](RuxEncoder*, uint16_t) { return false; },
    [](RuxEncoder*) {},
    [](RuxEncoder*, uint32_t, const RuxRtcpReportBlock*) {},
    [](RuxEncoder*) {},
    [](RuxEncoder*) {},
    [](RuxEncoder*, uint8_t) {},
    [](RuxEncoder*) { return 0u; },
    [](RuxEncoder*, uint32_t) {},
    [](RuxEncoder*) {},
    [](RuxEncoder*) {},
    [](const RuxMedia*) { return false; },
    [](RuxEncoder*, const RuxSize*, const RuxSize*, uint32_t, uint32_t, uint32_t, uint32_t,
       uint32_t, uint32_t) {},
    [](RuxEncoder*) { return 0u; },
};
RuxEncoder* FakeCreate(const RuxSource*, const RuxMedia* codec, RuxClientSender* sender, void*,
                       RuxAllocator* allocator)
{
    auto* f = static_cast<FakeEncoder*>(RuxAllocatorAllocate(allocator, sizeof(FakeEncoder)));
    if (!f)
        return nullptr;
    if (!RuxEncoderConstruct(&f->baseClass, &kFakeOps, codec, sender))
    {
        RuxAllocatorDeallocate(allocator, f, sizeof *f);
        return nullptr;
    }
    // Set last, once the base exists; FakeDestroy relies on it.
    f->allocator = allocator;
    return &f->baseClass;
}

// ---- The two sessions ----

// A local description on 127.0.0.1 with ports of the system's choice: AVPF, the own extensions,
// H264-SVC.
void MakeDescription(RuxConnection* c, RuxTransport* udp)
{
    // Constructs c in place, so the caller has to destruct it afterwards.
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxConnectionConstruct(c, 1, RUX_SOURCETYPE_VIDEO, 2, allocator);
    // Components 0 and 1 each get an address of their own, with port 0 so that nothing collides
    // with a port already in use.
    for (int32_t type : {0, 1})
    {
        RuxComponent k;
        RuxComponentConstruct(&k, type, nullptr, allocator);
        RuxSocketAddress any;
        RuxSocketAddressConstructFromCStr(&any, "127.0.0.1:0");
        RuxTransportAddress a;
        RuxTransportAddressConstructFromSocketAddress(&a, udp, &any);
        RuxComponentAddAddress(&k, &a);
        RuxTransportAddressDestruct(&a);
        RuxSocketAddressDestruct(&any);
        RuxConnectionAddComponent(c, &k);
        RuxComponentDestruct(&k);
    }
    RuxMediaConnectionAddOwnExtensionHeaders(c, allocator);
    RuxMediaConnectionAddFeedbackMessages(c, allocator);
    RuxVector_RuxMedia media;
    RuxVector_RuxMediaConstructDefault(&media, allocator);
    RuxMedia codec;
    RuxMediaConstruct(&codec, kVideoPt, "H264-SVC", allocator);
    // The codec selected in RunSendPath repeats this name, payload type and clock rate.
    RuxMediaSetClockRate(&codec, 90000);
    RuxVector_RuxMediaPushBack(&media, &codec);
    RuxMediaDestruct(&codec);
    RuxConnectionSetMediaList(c, &media);
    RuxVector_RuxMediaDestruct(&media);
}

// Plays the part of signalling in one direction: reads the local description of one side's
// connection and applies it to the other session as its remote. It has to run once each way, and
// only after both connections exist.
bool ApplyRemote(RuxClientMediaSession* to, RuxMediaConnection* from)
{
    RuxConnection c;
    // On failure c is taken as not constructed, so this path leaves without destructing it.
    if (!RuxMediaConnectionGetLocalConnection(from, &c))
        return false;
    RuxVector_RuxConnection remotes;
    RuxVector_RuxConnectionConstructDefault(&remotes, RuxAllocatorGetDefault());
    RuxVector_RuxConnectionPushBack(&remotes, &c);
    RuxClientMediaSessionApplyRemoteConnections(to, &remotes, false);
    RuxVector_RuxConnectionDestruct(&remotes);
    RuxConnectionDestruct(&c);
    return true;
}

// Both sessions need this before an FEC run: one produces the FEC packets and the other has to
// recognise their payload type.
bool SetFecMedia(RuxClientMediaSession* s)
{
    RuxMedia fec;
    RuxMediaConstructUlpFec(&fec, kFecPt, 90000, RuxAllocatorGetDefault());
    const bool set = RuxClientMediaSessionSetMedia(s, RUX_SOURCETYPE_VIDEO, &fec);
    RuxMediaDestruct(&fec);
    return set;
}

// Keeps the video slot's allocation at the top of the range: the reallocation would otherwise
// follow the estimate that the receiver's feedback builds up.
void OpenSlot(RuxClientMediaSession* a)
{
    RuxRateShaperSetSetAvailableBandwidth(RuxClientMediaSessionGetShaperSet(a),
                                          RUX_SOURCETYPE_VIDEO, UINT32_MAX);
}

// Builds both sessions, pumps the payloads from a to b and tears everything down again. Once the
// loop exists, a failed step only records its text in failure; the later stages are then skipped,
// but control still reaches the common teardown, so nothing that was constructed is left behind.
void RunSendPath(benchmark::State& state, bool fec)
{
    if (!RuxClientInitialize())
    {
        state.SkipWithError("the client module did not start");
        return;
    }
    // These three live outside the inner block because they are reported after the sessions are
    // gone.
    std::string failure;
    uint32_t slotBandwidth = 0;
    uint64_t packetsSent = 0;
    {
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        RuxSocketTimerLoop loop;
        // Nothing else has been constructed at this point, so the only thing to undo is the client
        // initialisation.
        if (!RuxSocketTimerLoopConstruct(&loop, "SendPathBench", RuxThreadGetPriorityMin(),
                                         allocator))
        {
            state.SkipWithError("no socket/timer loop");
            RuxClientUninitialize();
            return;
        }
        RuxUdpTransport udp;
        RuxUdpTransportConstruct(&udp, RuxSocketTimerLoopGetSocketEngine(&loop), allocator);
        RuxTransport* transport = RuxUdpTransportGetTransport(&udp);
        RuxTimerManager* timers = RuxSocketTimerLoopGetTimerManager(&loop);
        // a is the sending session and b the receiving one. They share one loop, one transport and
        // one timer manager.
        RuxClientMediaSession a;
        RuxClientMediaSession b;
        // Remembered separately so that the teardown destructs exactly those sessions that were
        // constructed.
        const bool aOk = RuxClientMediaSessionConstruct(&a, "a@example.net", "A", false, nullptr,
                                                        timers, allocator, nullptr) != nullptr;
        const bool bOk = RuxClientMediaSessionConstruct(&b, "b@example.net", "B", false, nullptr,
                                                        timers, allocator, nullptr) != nullptr;
        RuxMediaConnection* aVideo = nullptr;
        RuxMediaConnection* bVideo = nullptr;
        if (aOk && bOk)
        {
            // One description serves both sessions. It names port 0, so it cannot tell either side
            // where to send; that comes from the descriptions exchanged through ApplyRemote.
            RuxConnection description;
            MakeDescription(&description, transport);
            aVideo = RuxClientMediaSessionAddMediaConnection(&a, &description);
            bVideo = RuxClientMediaSessionAddMediaConnection(&b, &description);
            RuxConnectionDestruct(&description);
        }
        RuxClientSender* sender = nullptr;
        // The order matters: the null tests come first and short-circuit, so ApplyRemote never
        // sees a connection that was not made.
        if (!aVideo || !bVideo || !ApplyRemote(&a, bVideo) || !ApplyRemote(&b, aVideo))
            failure = "no connections";
        else if (fec && (!SetFecMedia(&a) || !SetFecMedia(&b)))
            failure = "no FEC media";
        else
        {
            // Connectivity is reported by hand for both connections, as the benchmark runs no
            // check of its own.
            RuxClientMediaSessionOnConnectivityDone(RuxMediaConnectionGetRtpSession(aVideo), true);
            RuxClientMediaSessionOnConnectivityDone(RuxMediaConnectionGetRtpSession(bVideo), true);
            // The limits on the sending side are lifted before the source is registered, so that
            // bandwidth does not set the measured rate.
            RuxClientMediaSessionSetMaxSendBandwidth(&a, UINT32_MAX);
            RuxClientMediaSessionSetReceiveBandwidthLimit(&a, UINT32_MAX);
            RuxClientMediaSessionSetSendBandwidthIfNoEstimate(&a, UINT32_MAX - 1);
            // Each session gets only the plug-in for its role. Both are registered before the
            // sources and the codec selection that depend on them.
            RuxClientMediaSessionRegisterEncoderPlugIn(&a, "H264-SVC", &kFakeOps, nullptr);
            RuxClientMediaSessionRegisterDecoderPlugIn(&b, "H264-SVC", &kCountingOps, nullptr);
            RuxSource source;
            RuxSourceConstruct(&source, RUX_SOURCETYPE_VIDEO, kSource, allocator);
            RuxSourceSetSecondaryId(&source, kSecondary);
            uint32_t status = 99;
            sender = RuxClientMediaSessionRegisterLocalSource(&a, &source, nullptr, &status);
            RuxClientReceiver* receiver =
                RuxClientMediaSessionRegisterRemoteSource(&b, &source, nullptr);
            RuxSourceDestruct(&source);
            RuxMedia codec;
            RuxMediaConstruct(&codec, kVideoPt, "H264-SVC", allocator);
            RuxMediaSetClockRate(&codec, 90000);
            if (!sender || !receiver || !RuxClientMediaSessionSelectCodec(&a, kSource, &codec))
                failure = "the sources did not start";
            RuxMediaDestruct(&codec);
        }
        RuxEncoder* encoder = nullptr;
        if (failure.empty())
        {
            RuxClientSenderSetFecEnabled(sender, fec);
            RuxClientMediaSessionStartLocalSource(&a, kSource, nullptr, nullptr);
            OpenSlot(&a);
            // The encoder obtained here is handed back with RuxClientSenderPutEncoder after the
            // pump. A null result ends the run without that call.
            encoder = RuxClientSenderGetEncoder(sender);
            if (!encoder)
                failure = "no encoder";
        }
        if (failure.empty())
        {
            // One buffer is filled once and sent in every iteration, so preparing payload bytes
            // adds nothing to the measured time.
            RuxDataBuffer payload;
            RuxDataBufferConstruct(&payload, kPayloadSize, allocator);
            const std::vector<uint8_t> bytes(kPayloadSize, 0x5a);
            RuxDataBufferWriteBytes(&payload, bytes.data(), bytes.size());
            // The counter is global and outlives a run. Without the reset, a second benchmark or
            // repetition would start with the previous run's packets already counted, and the
            // pump's window would no longer reflect what is in flight.
            g_decoded = 0;
            rux::bench::Pump(state, g_decoded, kWindow, kPayloadSize,
                             [&](uint64_t n)
                             {
                                 // Built anew for every payload because the end-of-group flag and
                                 // the timestamp change. For n = 0, 1, 2 the flag is false and for
                                 // n = 3 it is true. It is computed without FEC too, but the
                                 // argument before it is then false.
                                 RuxEncodedPacketInfo info;
                                 RuxEncodedPacketInfoConstruct(
                                     &info, 3000, true, fec, (n + 1) % kFecGroup == 0,
                                     RuxTimeGetCurrentMonotonicTime(), true, false, false, 2, 1);
                                 const uint32_t sent = RuxEncoderSendEncodedFrame(
                                     encoder, &payload, &info, nullptr, false);
                                 RuxEncodedPacketInfoDestruct(&info);
                                 // A result of zero means that nothing was sent, and the pump is
                                 // told so.
                                 return sent > 0;
                             });
            RuxDataBufferDestruct(&payload);
            RuxClientSenderPutEncoder(sender, encoder);
            // Both figures are read while session a still exists.
            slotBandwidth = RuxRateShaperSetGetAvailableBandwidth(
                RuxClientMediaSessionGetShaperSet(&a), RUX_SOURCETYPE_VIDEO);
            RuxClientSenderStatistics stats;
            RuxClientSenderGetStatistics(sender, &stats);
            packetsSent = stats.packetsSent;
        }
        // The loop is stopped first so that no timer or socket callback runs into a session being
        // destructed. The sessions then go before the transport they send through, and the
        // transport before the loop whose socket engine it uses.
        RuxSocketTimerLoopStop(&loop);
        if (aOk)
            RuxClientMediaSessionDestruct(&a);
        if (bOk)
            RuxClientMediaSessionDestruct(&b);
        RuxUdpTransportDestruct(&udp);
        RuxSocketTimerLoopDestruct(&loop);
    }
    if (!failure.empty())
        state.SkipWithError(failure.c_str());
    // Shows whether the slot stayed open: an allocation still at UINT32_MAX reads as about 4295,
    // while a much lower value means the shaper had a share in the result.
    state.counters["slotMbps"] = slotBandwidth / 1e6;
    // 1 without FEC, 1.25 with a FEC packet for every four payloads.
    state.counters["packetsPerPayload"] =
        static_cast<double>(packetsSent) / static_cast<double>(state.iterations());
    // Comes after the inner block, when everything that was built on the client module has been
    // destructed.
    RuxClientUninitialize();
}

void BM_SendPath(benchmark::State& state)
{
    RunSendPath(state, false);
}
// Wall-clock time is used because much of the work happens on the loop's thread, which the
// benchmark thread's CPU time would not include.
BENCHMARK(BM_SendPath)->Iterations(kPackets)->UseRealTime();

void BM_SendPathFec(benchmark::State& state)
{
    RunSendPath(state, true);
}
BENCHMARK(BM_SendPathFec)->Iterations(kPackets)->UseRealTime();
}  // namespace
