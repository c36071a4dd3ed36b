// RTP packets per second into a media session with 24 receivers over counting decoders, next to
// the RTP session pair and the media-connection pair of RuxMediaConnection_bench (the same code,
// so that all three run on the same core in one program): 1200-byte packets on the wire for 24
// sources in turn, a sending thread and the socket/timer loop thread receiving, at most kWindow
// packets in flight. The session run adds to the media connection's receive side what a call
// adds: the receiver look-up, the decoder cache, the receiver's counters and rate trackers and the
// decoder's packet-cache query, then the decoder.
//
// Run on one core, interleaved:
//   taskset -c 2 build/bench/bench/RuxClientMediaSession_bench --benchmark_repetitions=20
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
#include "RuxMediaConnection.h"
#include "RuxMediaPayload.h"
#include "RuxSocketTimerLoop.h"
#include "RuxThread.h"
#include "RuxUdpLoopBench.h"
#include "RuxUdpTransport.h"

namespace
{
constexpr size_t kPacketSize = 1200;
constexpr size_t kHeaderSize = 12;
constexpr size_t kExtensionSize = 16;
constexpr uint64_t kWindow = 32;
constexpr int64_t kPackets = 200000;

void BM_PlainUdpLoop(benchmark::State& state)
{
    std::vector<uint8_t> packet(kPacketSize, 0x5a);
    packet[0] = 0x80;
    rux::bench::RunPlainUdpLoop(state, packet, kWindow);
}
BENCHMARK(BM_PlainUdpLoop)->Iterations(kPackets)->UseRealTime();

void NoFeedback(void*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t, uint32_t,
                uint32_t)
{
}

// One side: an owner with its ABA object and one media connection, or a bare RTP session.
struct Side
{
    RuxConnection local;
    RuxMediaConnection mc;
    RuxAba aba;
    RuxRateTracker sessionRate;
    bool live = false;
    std::atomic<uint64_t> received{0};

    Side(RuxTransport* udp, RuxTimerManager* timers)
    {
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        RuxAbaConstruct(&aba, NoFeedback, "bench", this, allocator);
        RuxRateTrackerConstruct(&sessionRate, RuxTimeFromSeconds(1), allocator);
        RuxConnectionConstruct(&local, 1, RUX_SOURCETYPE_VIDEO, 2, allocator);
        for (int32_t type : {0, 1})
        {
            RuxComponent c;
            RuxComponentConstruct(&c, type, nullptr, allocator);
            RuxSocketAddress any;
            RuxSocketAddressConstructFromCStr(&any, "127.0.0.1:0");
            RuxTransportAddress a;
            RuxTransportAddressConstructFromSocketAddress(&a, udp, &any);
            RuxComponentAddAddress(&c, &a);
            RuxTransportAddressDestruct(&a);
            RuxSocketAddressDestruct(&any);
            RuxConnectionAddComponent(&local, &c);
            RuxComponentDestruct(&c);
        }
        RuxMediaConnectionAddOwnExtensionHeaders(&local, allocator);
        RuxRtpSessionCallbacks cb;
        RuxRtpSessionCallbacksConstruct(&cb, 1, OnRtp, nullptr, nullptr, nullptr, nullptr, timers,
                                        RuxTimeFromSeconds(5), 90000, nullptr, allocator);
        live = RuxMediaConnectionConstruct(&mc, &cb, &local, "bench@example.net", "Bench", 1,
                                           nullptr, nullptr, this, allocator) != nullptr;
    }
    ~Side()
    {
        if (live)
            RuxMediaConnectionDestruct(&mc);
        RuxConnectionDestruct(&local);
        RuxRateTrackerDestruct(&sessionRate);
        RuxAbaDestruct(&aba);
    }

    // The receive side of a media client session.
    static void OnRtp(RuxRtpSession* s, const RuxRtpHeader* header, const RuxDataBuffer* payload,
                      bool, const RuxTransportPacketInfo* info)
    {
        auto* mc = static_cast<RuxMediaConnection*>(RuxRtpSessionGetMediaConnection(s));
        auto* self = static_cast<Side*>(RuxMediaConnectionGetUserData(mc));
        const RuxTime arrival = info ? info->arrivalTime : RuxTimeGetCurrentMonotonicTime();
        const size_t size = RuxDataBufferGetLength(payload) + RuxRtpHeaderGetLength(header) + 28;
        RuxMediaConnectionCountReceivedPacket(mc, header);
        RuxMediaPayload media;
        if (!RuxMediaPayloadConstruct(&media, RuxAllocatorGetDefault()))
            return;
        RuxMediaDescription pkt;
        if (RuxMediaDescriptionConstructFromDataBuffer(&pkt, RUX_MEDIA_PAYLOAD_KEY_PKT, payload))
        {
            RuxMediaPayloadInsertDescription(&media, RUX_MEDIA_PAYLOAD_KEY_PKT, &pkt);
            RuxMediaDescriptionDestruct(&pkt);
        }
        uint16_t profile = 0;
        RuxDataBuffer block;
        RuxDataBufferConstruct(&block, 0, RuxAllocatorGetDefault());
        if (RuxRtpHeaderGetExtension(header, &profile, &block) &&
            profile == RUX_RTP_EXTENSION_HEADER_PROFILE)
            RuxRtpExtensionHeaderParserParseExtension(&mc->extensionHandlers, &block, &media);
        RuxDataBufferDestruct(&block);
        RuxMediaConnectionUpdateRecvBitRate(mc, size, arrival);
        const uint64_t rate = RuxRateTrackerUpdateAndGetRate(&self->sessionRate, 8 * size, arrival);
        RuxMediaDescription* tfr = RuxMediaPayloadGetDescription(&media, RUX_MEDIA_PAYLOAD_KEY_TFR);
        RuxMediaDescription* ssq = RuxMediaPayloadGetDescription(&media, RUX_MEDIA_PAYLOAD_KEY_SSQ);
        if (tfr && RuxMediaDescriptionGetSize(tfr) == 8)
        {
            uint32_t values[2];
            std::memcpy(values, RuxMediaDescriptionGetDataConst(tfr), 8);
            uint32_t sequence = 0;
            if (ssq && RuxMediaDescriptionGetSize(ssq) == 4)
                std::memcpy(&sequence, RuxMediaDescriptionGetDataConst(ssq), 4);
            RuxTfrcExtensionHeader record;
            RuxTfrcExtensionHeaderConstruct(&record, values[0], values[1]);
            RuxAbaRtpPacketReceived(&self->aba, &record, ssq ? &sequence : nullptr, arrival,
                                    static_cast<uint32_t>(rate), info);
        }
        RuxMediaPayloadDestruct(&media);
        self->received.fetch_add(1, std::memory_order_relaxed);
    }
};

class Pair
{
public:
    Pair()
    {
        if (!RuxMediaPayloadModuleInitialize())
            return;
        initialized_ = true;
        if (!RuxSocketTimerLoopConstruct(&loop_, "MediaConnectionBench", RuxThreadGetPriorityMin(),
                                         RuxAllocatorGetDefault()))
            return;
        loopLive_ = true;
        if (!RuxUdpTransportConstruct(&udp_, RuxSocketTimerLoopGetSocketEngine(&loop_),
                                      RuxAllocatorGetDefault()))
            return;
        udpLive_ = true;
        RuxTransport* udp = RuxUdpTransportGetTransport(&udp_);
        RuxTimerManager* timers = RuxSocketTimerLoopGetTimerManager(&loop_);
        receiver_ = new Side(udp, timers);
        sender_ = new Side(udp, timers);
        ok_ = receiver_->live && sender_->live && Apply(sender_, receiver_) &&
              Apply(receiver_, sender_);
    }
    ~Pair()
    {
        delete sender_;
        delete receiver_;
        if (loopLive_)
            RuxSocketTimerLoopStop(&loop_);
        if (udpLive_)
            RuxUdpTransportDestruct(&udp_);
        if (loopLive_)
            RuxSocketTimerLoopDestruct(&loop_);
        if (initialized_)
            RuxMediaPayloadModuleUninitialize();
    }
    bool ok() const { return ok_; }
    Side& receiver() { return *receiver_; }
    Side& sender() { return *sender_; }

private:
    static bool Apply(Side* to, Side* from)
    {
        RuxConnection remote;
        if (!RuxMediaConnectionGetLocalConnection(&from->mc, &remote))
            return false;
        const bool ok = RuxMediaConnectionSetRemoteConnection(&to->mc, &remote, true);
        RuxConnectionDestruct(&remote);
        return ok;
    }

    RuxSocketTimerLoop loop_;
    RuxUdpTransport udp_;
    Side* receiver_ = nullptr;
    Side* sender_ = nullptr;
    bool initialized_ = false;
    bool loopLive_ = false;
    bool udpLive_ = false;
    bool ok_ = false;
};

// bare: send through the embedded RTP session without the connection's elements; the receiver
// still runs the whole receive side, which finds no extension then.
void RunPair(benchmark::State& state, bool bare)
{
    Pair pair;
    if (!pair.ok())
    {
        state.SkipWithError("the media connections did not start");
        return;
    }
    RuxRtpHeader header;
    RuxRtpHeaderConstruct(&header, RuxAllocatorGetDefault());
    header.ssrc = 0x5eed5eed;
    header.payloadType = 96;
    header.receiveTime = RUX_TIME_INFINITE;
    const size_t payloadSize = kPacketSize - kHeaderSize - (bare ? 0 : kExtensionSize);
    RuxDataBuffer payload;
    RuxDataBufferConstruct(&payload, payloadSize, RuxAllocatorGetDefault());
    const std::vector<uint8_t> bytes(payloadSize, 0x5a);
    RuxDataBufferWriteBytes(&payload, bytes.data(), bytes.size());
    RuxMediaConnection* sender = &pair.sender().mc;
    RuxAba* aba = &pair.sender().aba;
    rux::bench::Pump(state, pair.receiver().received, kWindow, kPacketSize,
                     [&](uint64_t n)
                     {
                         header.sequenceNumber = static_cast<uint16_t>(n);
                         header.timestamp = static_cast<uint32_t>(n * 3000);
                         if (bare)
                             return RuxRtpSessionSendRtp(&sender->rtpSession, &header, &payload,
                                                         bytes.size(), RUX_TIME_INFINITE);
                         return RuxMediaConnectionSendRtp(sender, &header, nullptr, &payload,
                                                          RUX_TIME_INFINITE, -1, aba,
                                                          nullptr) == kPacketSize + 28;
                     });
    RuxDataBufferDestruct(&payload);
    RuxRtpHeaderDestruct(&header);
}

void BM_RtpSessionPair(benchmark::State& state)
{
    RunPair(state, true);
}
BENCHMARK(BM_RtpSessionPair)->Iterations(kPackets)->UseRealTime();

void BM_MediaConnectionPair(benchmark::State& state)
{
    RunPair(state, false);
}
BENCHMARK(BM_MediaConnectionPair)->Iterations(kPackets)->UseRealTime();

// ---- The media session ----

constexpr uint32_t kSources = 24;
constexpr uint32_t kFirstSource = 0x10000;

std::atomic<uint64_t> g_decoded{0};

struct CountingDecoder
{
    RuxDecoder baseClass;
    RuxAllocator* allocator;
};

RuxDecoder* CountingCreate(const RuxSource*, const RuxMedia* codec, RuxClientReceiver* receiver,
                           void*, RuxAllocator* allocator);
void CountingDestroy(RuxDecoder* d)
{
    auto* c = reinterpret_cast<CountingDecoder*>(d);
    RuxAllocator* allocator = c->allocator;
    RuxDecoderDestruct(d);
    RuxAllocatorDeallocate(allocator, c, sizeof *c);
}
bool CountingReceive(RuxDecoder*, const RuxRtpHeader*, RuxMediaPayload*)
{
    g_decoded.fetch_add(1, std::memory_order_relaxed);
    return true;
}
uint32_t CountingVersion(RuxDecoder*)
{
    return 1;
}
void CountingSetVersion(RuxDecoder*, uint32_t) {}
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
    if (!RuxDecoderConstruct(&c->baseClass, &kCountingOps, codec, receiver))
    {
        RuxAllocatorDeallocate(allocator, c, sizeof *c);
        return nullptr;
    }
    c->allocator = allocator;
    return &c->baseClass;
}

void BM_MediaSession24Sources(benchmark::State& state)
{
    if (!RuxClientInitialize())
    {
        state.SkipWithError("the client module did not start");
        return;
    }
    bool ok = false;
    {
        RuxSocketTimerLoop loop;
        if (!RuxSocketTimerLoopConstruct(&loop, "MediaSessionBench", RuxThreadGetPriorityMin(),
                                         RuxAllocatorGetDefault()))
        {
            state.SkipWithError("no socket/timer loop");
            RuxClientUninitialize();
            return;
        }
        RuxUdpTransport udp;
        RuxUdpTransportConstruct(&udp, RuxSocketTimerLoopGetSocketEngine(&loop),
                                 RuxAllocatorGetDefault());
        RuxTransport* transport = RuxUdpTransportGetTransport(&udp);
        RuxTimerManager* timers = RuxSocketTimerLoopGetTimerManager(&loop);
        RuxClientMediaSession session;
        Side* sender = nullptr;
        if (RuxClientMediaSessionConstruct(&session, "bench@example.net", "Bench", false, nullptr,
                                           timers, RuxAllocatorGetDefault(), nullptr))
        {
            Side local(transport, timers);  // its description, for the session's connection
            RuxVector_RuxMedia media;
            RuxVector_RuxMediaConstructDefault(&media, RuxAllocatorGetDefault());
            RuxMedia h264;
            RuxMediaConstruct(&h264, 96, "H264", RuxAllocatorGetDefault());
            RuxMediaSetClockRate(&h264, 90000);
            RuxVector_RuxMediaPushBack(&media, &h264);
            RuxMediaDestruct(&h264);
            RuxConnection description;
            RuxConnectionConstructCopy(&description, &local.local);
            RuxConnectionSetMediaList(&description, &media);
            RuxVector_RuxMediaDestruct(&media);
            RuxMediaConnection* mc =
                RuxClientMediaSessionAddMediaConnection(&session, &description);
            RuxConnectionDestruct(&description);
            sender = new Side(transport, timers);
            RuxClientMediaSessionRegisterDecoderPlugIn(&session, "H264", &kCountingOps, nullptr);
            for (uint32_t i = 0; i < kSources; ++i)
            {
                RuxSource source;
                RuxSourceConstruct(&source, RUX_SOURCETYPE_VIDEO, kFirstSource + i,
                                   RuxAllocatorGetDefault());
                RuxClientMediaSessionRegisterRemoteSource(&session, &source, nullptr);
                RuxSourceDestruct(&source);
            }
            RuxConnection c;
            ok = mc && sender->live && RuxMediaConnectionGetLocalConnection(mc, &c);
            if (ok)
            {
                ok = RuxMediaConnectionSetRemoteConnection(&sender->mc, &c, true);
                RuxConnectionDestruct(&c);
            }
            if (ok && RuxMediaConnectionGetLocalConnection(&sender->mc, &c))
            {
                RuxVector_RuxConnection remotes;
                RuxVector_RuxConnectionConstructDefault(&remotes, RuxAllocatorGetDefault());
                RuxVector_RuxConnectionPushBack(&remotes, &c);
                RuxClientMediaSessionApplyRemoteConnections(&session, &remotes, true);
                RuxVector_RuxConnectionDestruct(&remotes);
                RuxConnectionDestruct(&c);
            }
            if (ok)
            {
                RuxRtpHeader header;
                RuxRtpHeaderConstruct(&header, RuxAllocatorGetDefault());
                header.payloadType = 96;
                header.receiveTime = RUX_TIME_INFINITE;
                const size_t payloadSize = kPacketSize - kHeaderSize - kExtensionSize;
                RuxDataBuffer payload;
                RuxDataBufferConstruct(&payload, payloadSize, RuxAllocatorGetDefault());
                const std::vector<uint8_t> bytes(payloadSize, 0x5a);
                RuxDataBufferWriteBytes(&payload, bytes.data(), bytes.size());
                g_decoded = 0;
                rux::bench::Pump(state, g_decoded, kWindow, kPacketSize,
                                 [&](uint64_t n)
                                 {
                                     const uint32_t source = static_cast<uint32_t>(n % kSources);
                                     header.ssrc = kFirstSource + source;
                                     header.sequenceNumber = static_cast<uint16_t>(n / kSources);
                                     header.timestamp = static_cast<uint32_t>(n / kSources * 3000);
                                     return RuxMediaConnectionSendRtp(&sender->mc, &header, nullptr,
                                                                      &payload, RUX_TIME_INFINITE,
                                                                      -1, &sender->aba,
                                                                      nullptr) == kPacketSize + 28;
                                 });
                RuxDataBufferDestruct(&payload);
                RuxRtpHeaderDestruct(&header);
            }
            RuxSocketTimerLoopStop(&loop);
            RuxClientMediaSessionDestruct(&session);
            delete sender;
        }
        RuxUdpTransportDestruct(&udp);
        RuxSocketTimerLoopDestruct(&loop);
    }
    if (!ok)
        state.SkipWithError("the session did not start");
    RuxClientUninitialize();
}
BENCHMARK(BM_MediaSession24Sources)->Iterations(kPackets)->UseRealTime();
}  // namespace
