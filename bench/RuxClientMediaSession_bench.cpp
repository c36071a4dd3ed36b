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
#include "RuxMediaConnectionPairBench.h"
#include "RuxMediaPayload.h"
#include "RuxSocketTimerLoop.h"
#include "RuxThread.h"
#include "RuxUdpLoopBench.h"
#include "RuxUdpTransport.h"

namespace
{

// ---- The media session ----

constexpr uint32_t kSources = 24;
// Sources take the ids 0x10000 to 0x10017. Registration and the SSRC of the packets both count
// from here, so they have to agree.
constexpr uint32_t kFirstSource = 0x10000;

// Raised by the decoders as packets arrive and handed to Pump as its measure of progress, hence
// atomic.
std::atomic<uint64_t> g_decoded{0};

// baseClass has to stay the first member, because CountingDestroy casts the base pointer back to
// the whole struct. The allocator is kept so that the decoder can free its own block.
struct CountingDecoder
{
    RuxDecoder baseClass;
    RuxAllocator* allocator;
};

// Declared ahead because the operations table names this function and the function's body names
// the table.
RuxDecoder* CountingCreate(const RuxSource*, const RuxMedia* codec, RuxClientReceiver* receiver,
                           void*, RuxAllocator* allocator);
void CountingDestroy(RuxDecoder* d)
{
    auto* c = reinterpret_cast<CountingDecoder*>(d);
    // Read out before the base is destructed, so nothing in the block is needed after that.
    RuxAllocator* allocator = c->allocator;
    RuxDecoderDestruct(d);
    RuxAllocatorDeallocate(allocator, c, sizeof *c);
}
// Accepts each packet without looking at it, so that the figure shows the path to the decoder and
// not decoding.
bool CountingReceive(RuxDecoder*, const RuxRtpHeader*, RuxMediaPayload*)
{
    g_decoded.fetch_add(1, std::memory_order_relaxed);
    return true;
}
// The version is a constant 1, which is why the setter below ignores its argument.
uint32_t CountingVersion(RuxDecoder*)
{
    return 1;
}
void CountingSetVersion(RuxDecoder*, uint32_t) {}
// Filled by position, so the order must follow RuxDecoderPlugInOps. The null entries are
// operations this decoder does not provide.
const RuxDecoderPlugInOps kCountingOps = {CountingCreate, CountingDestroy, CountingReceive,
                                          nullptr,        CountingVersion, CountingSetVersion,
                                          nullptr};
// Returns a decoder that CountingDestroy later frees with the same allocator and size. Null means
// that the block or the base could not be set up, and in the second case the block has already
// been given back.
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

// Builds a receiving session and a separate sending side on one transport, exchanges their
// connection descriptions, then times packets from send to decoder. A setup that fails still goes
// through the teardown and is reported at the end.
void BM_MediaSession24Sources(benchmark::State& state)
{
    if (!RuxClientInitialize())
    {
        state.SkipWithError("the client module did not start");
        return;
    }
    // Stays false until the connections have been exchanged, and decides both whether packets are
    // pumped and whether an error is reported.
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
        // Created only once the session exists, and deleted by hand so that it goes after the loop
        // has stopped and the session is gone.
        Side* sender = nullptr;
        if (RuxClientMediaSessionConstruct(&session, "bench@example.net", "Bench", false, nullptr,
                                           timers, RuxAllocatorGetDefault(), nullptr))
        {
            Side local(transport, timers);  // its description, for the session's connection
            RuxVector_RuxMedia media;
            RuxVector_RuxMediaConstructDefault(&media, RuxAllocatorGetDefault());
            RuxMedia h264;
            // Type 96 has to match the payload type in the packet header below, and the name H264
            // has to match the one the plug-in is registered under.
            RuxMediaConstruct(&h264, 96, "H264", RuxAllocatorGetDefault());
            RuxMediaSetClockRate(&h264, 90000);
            RuxVector_RuxMediaPushBack(&media, &h264);
            RuxMediaDestruct(&h264);
            RuxConnection description;
            // Works on a copy, so that replacing the media list leaves the description in local as
            // it was.
            RuxConnectionConstructCopy(&description, &local.local);
            RuxConnectionSetMediaList(&description, &media);
            RuxVector_RuxMediaDestruct(&media);
            RuxMediaConnection* mc =
                RuxClientMediaSessionAddMediaConnection(&session, &description);
            RuxConnectionDestruct(&description);
            sender = new Side(transport, timers);
            // Registered before the sources and before any packet, so the first packet can already
            // find its decoder.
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
            // The exchange runs both ways: the session's local connection becomes the sender's
            // remote one, then the sender's becomes the session's. The variable c is filled twice,
            // so it is destructed after each use.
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
                // Header, extension and payload together make exactly kPacketSize bytes.
                const size_t payloadSize = kPacketSize - kHeaderSize - kExtensionSize;
                RuxDataBuffer payload;
                RuxDataBufferConstruct(&payload, payloadSize, RuxAllocatorGetDefault());
                const std::vector<uint8_t> bytes(payloadSize, 0x5a);
                RuxDataBufferWriteBytes(&payload, bytes.data(), bytes.size());
                // The counter is global and outlives a run, so a repetition in the same process
                // would otherwise start with the packets of the previous one.
                g_decoded = 0;
                rux::bench::Pump(state, g_decoded, kWindow, kPacketSize,
                                 [&](uint64_t n)
                                 {
                                     // Packets go round the sources, and each source has its own
                                     // unbroken sequence. Packet 49 goes to source 1 with sequence
                                     // number 49 / 24 = 2 and timestamp 6000. The step of 3000 is
                                     // a thirtieth of a second at 90000 Hz.
                                     const uint32_t source = static_cast<uint32_t>(n % kSources);
                                     header.ssrc = kFirstSource + source;
                                     header.sequenceNumber = static_cast<uint16_t>(n / kSources);
                                     header.timestamp = static_cast<uint32_t>(n / kSources * 3000);
                                     // A send counts as done only if the returned size is exactly
                                     // this sum; any other result reaches Pump as false.
                                     return RuxMediaConnectionSendRtp(&sender->mc, &header, nullptr,
                                                                      &payload, RUX_TIME_INFINITE,
                                                                      -1, &sender->aba,
                                                                      nullptr) == kPacketSize + 28;
                                 });
                RuxDataBufferDestruct(&payload);
                RuxRtpHeaderDestruct(&header);
            }
            // The loop thread delivers packets into the session, so it is stopped before the
            // session and then the sender are taken apart.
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
// The iteration count is fixed at kPackets. Real time is used because receiving happens on the
// loop thread, which the CPU time of the sending thread would leave out.
BENCHMARK(BM_MediaSession24Sources)->Iterations(kPackets)->UseRealTime();
}  // namespace
