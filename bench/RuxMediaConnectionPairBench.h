// The media-connection pair of RuxMediaConnection_bench, shared with the benchmarks that must run
// it beside their own path in one program (the same core, the same run): the plain UDP loop, the
// bare RTP session pair and the media-connection pair, registered in the including program.
// Include it once, from a benchmark's source file.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "RuxAba.h"
#include "RuxMediaConnection.h"
#include "RuxMediaPayload.h"
#include "RuxSocketTimerLoop.h"
#include "RuxThread.h"
#include "RuxUdpLoopBench.h"
#include "RuxUdpTransport.h"

namespace
{
// Two Side objects share one socket loop and one UDP transport inside a Pair, and each has the
// other as its remote. RunPair sends from the sender's Side on the benchmark thread, while
// Side::OnRtp handles arrivals for the receiver's Side and raises its received counter. That
// counter is the only thing passed back: Pump gets it together with the window and the send
// function. A Pair has to report ok() before either of its sides is used.
constexpr size_t kPacketSize = 1200;
constexpr size_t kHeaderSize = 12;
constexpr size_t kExtensionSize = 16;
constexpr uint64_t kWindow = 32;
constexpr int64_t kPackets = 200000;

void BM_PlainUdpLoop(benchmark::State& state)
{
    std::vector<uint8_t> packet(kPacketSize, 0x5a);
    // 0x80 is the first byte of an RTP header with version 2 and no padding, extension or CSRC
    // entries.
    packet[0] = 0x80;
    rux::bench::RunPlainUdpLoop(state, packet, kWindow);
}
// The iteration count is fixed, so one iteration stands for one packet and all the benchmarks here
// move the same number. Real time is used because part of the work happens on another thread.
BENCHMARK(BM_PlainUdpLoop)->Iterations(kPackets)->UseRealTime();

// Discards the feedback of the ABA object, so the benchmark pays for the ABA receive path but
// nothing reacts to its results.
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
    // Set only when RuxMediaConnectionConstruct succeeded; the destructor and Pair both rely on it
    // before touching mc.
    bool live = false;
    // Atomic because it is raised in the receive callback and read by the sending side.
    std::atomic<uint64_t> received{0};

    // Everything OnRtp uses through this object (aba, sessionRate) is constructed before the media
    // connection, because packets can arrive once that exists.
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
            // Port 0 lets the system choose a free port, so both sides can bind on one host. The
            // peer learns the result through Pair::Apply.
            RuxSocketAddressConstructFromCStr(&any, "127.0.0.1:0");
            RuxTransportAddress a;
            RuxTransportAddressConstructFromSocketAddress(&a, udp, &any);
            RuxComponentAddAddress(&c, &a);
            RuxTransportAddressDestruct(&a);
            RuxSocketAddressDestruct(&any);
            RuxConnectionAddComponent(&local, &c);
            RuxComponentDestruct(&c);
        }
        // Has to come before RuxMediaConnectionConstruct, which is given local with these
        // extension headers already in it.
        RuxMediaConnectionAddOwnExtensionHeaders(&local, allocator);
        RuxRtpSessionCallbacks cb;
        RuxRtpSessionCallbacksConstruct(&cb, 1, OnRtp, nullptr, nullptr, nullptr, nullptr, timers,
                                        RuxTimeFromSeconds(5), 90000, nullptr, allocator);
        // The last pointer, this, is the user data by which OnRtp finds its Side again.
        live = RuxMediaConnectionConstruct(&mc, &cb, &local, "bench@example.net", "Bench", 1,
                                           nullptr, nullptr, this, allocator) != nullptr;
    }
    // The media connection goes first, while the objects its callback uses still exist. The other
    // three are constructed unconditionally and so are destructed unconditionally.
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
        // Size on the network: 28 is the 20-byte IPv4 header plus the 8-byte UDP header, so a
        // 1200-byte datagram counts as 1228.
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
        // The block is parsed only if the header has an extension with the expected profile. The
        // results land in media, where the TFR and SSQ lookups below find them; without an
        // extension both lookups give null.
        if (RuxRtpHeaderGetExtension(header, &profile, &block) &&
            profile == RUX_RTP_EXTENSION_HEADER_PROFILE)
            RuxRtpExtensionHeaderParserParseExtension(&mc->extensionHandlers, &block, &media);
        RuxDataBufferDestruct(&block);
        RuxMediaConnectionUpdateRecvBitRate(mc, size, arrival);
        // The tracker is fed bits, not bytes: a 1228-byte packet adds 9824.
        const uint64_t rate = RuxRateTrackerUpdateAndGetRate(&self->sessionRate, 8 * size, arrival);
        RuxMediaDescription* tfr = RuxMediaPayloadGetDescription(&media, RUX_MEDIA_PAYLOAD_KEY_TFR);
        RuxMediaDescription* ssq = RuxMediaPayloadGetDescription(&media, RUX_MEDIA_PAYLOAD_KEY_SSQ);
        // The size check guards the copy into two 32-bit values. In a bare run there is no such
        // element, so the ABA step is skipped.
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
        // Counted last, so received covers only packets that went through the whole receive path.
        // Relaxed order is enough because no other data is handed over through the counter.
        self->received.fetch_add(1, std::memory_order_relaxed);
    }
};

class Pair
{
public:
    // Starts up in stages and returns at the first failure. Each flag records a finished stage, so
    // the destructor undoes exactly what was built, and ok_ stays false.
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
        // The order of the && terms matters: Apply uses the media connections of both sides, so it
        // runs only once both are known to be live.
        ok_ = receiver_->live && sender_->live && Apply(sender_, receiver_) &&
              Apply(receiver_, sender_);
    }
    // Reverse of the start-up: the sides go before the transport they use, and the transport
    // before the loop whose socket engine it was built on. The loop is stopped before the
    // transport is destructed. After an early failure the side pointers are null, which delete
    // accepts.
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
    // Valid only when ok() is true, since the pointer may still be null otherwise; the same holds
    // for sender().
    Side& receiver() { return *receiver_; }
    Side& sender() { return *sender_; }

private:
    // Makes the local connection of one side, with its addresses, the remote connection of the
    // other. It has to run once in each direction.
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
    // Keeps the datagram at 1200 bytes in both modes: 1200 - 12 = 1188 bytes of payload when bare,
    // 1200 - 12 - 16 = 1172 with the extension.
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
                         // The header is reused for every packet and only these two fields change.
                         // The sequence number wraps at 16 bits, so n = 65536 gives 0, while the
                         // timestamp for n = 200000 is 600,000,000 and still fits in 32 bits.
                         header.sequenceNumber = static_cast<uint16_t>(n);
                         header.timestamp = static_cast<uint32_t>(n * 3000);
                         if (bare)
                             return RuxRtpSessionSendRtp(&sender->rtpSession, &header, &payload,
                                                         bytes.size(), RUX_TIME_INFINITE);
                         // Success means the exact size on the network, 1228. Without the 16 bytes
                         // of extension the packet would come to 12 + 1172 + 28 = 1212 and the
                         // send would count as failed.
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
}  // namespace
