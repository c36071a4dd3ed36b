// RTP packets per second through a pair of RTP sessions on loopback, next to a plain UDP socket
// loop: 1200-byte packets (12-byte header and 1188 bytes of payload), no crypto, a sending thread
// and the socket/timer loop thread receiving, at most kWindow packets in flight so that nothing is
// lost in the socket buffer. The session run sends with RuxRtpSessionSendRtp on one session and
// counts the onRtp calls of the other, so both the send path (RTCP accounting, two-buffer sendmsg)
// and the receive path (source filter, one copy, header parse, RTCP accounting) are in the figure;
// RTCP runs beside them as in a call. The plain run sends with send() and reads with a blocking
// recv() on a thread of its own. The SDK's socket engine waits in epoll_wait and reads one
// datagram per readable event, so the ratio carries that extra system call per datagram.
//
// Run on one core, the figure of docs/PERFORMANCE.md (interleaved, since a shared machine drifts):
//   taskset -c 2 build/bench/bench/RuxRtpSession_bench --benchmark_repetitions=20
//       --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RuxRtp.h"
#include "RuxRtpSession.h"
#include "RuxSocketTimerLoop.h"
#include "RuxThread.h"
#include "RuxUdpLoopBench.h"
#include "RuxUdpTransport.h"

namespace
{
constexpr size_t kPacketSize = 1200;
constexpr size_t kHeaderSize = 12;
constexpr uint64_t kWindow = 32;
constexpr int64_t kPackets = 200000;

// ---- The plain loop ----

void BM_PlainUdpLoop(benchmark::State& state)
{
    std::vector<uint8_t> packet(kPacketSize, 0x5a);
    packet[0] = 0x80;
    rux::bench::RunPlainUdpLoop(state, packet, kWindow);
}
BENCHMARK(BM_PlainUdpLoop)->Iterations(kPackets)->UseRealTime();

// ---- A pair of RTP sessions ----

struct Session
{
    RuxRtpSession session;
    RuxConnection connection;
    bool live = false;
    std::atomic<uint64_t> received{0};

    Session(RuxTransport* udp, RuxTimerManager* timers)
    {
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        RuxConnectionConstruct(&connection, 1, RuxSourceType{}, 2, allocator);
        RuxSocketAddress any;
        RuxSocketAddressConstructFromCStr(&any, "127.0.0.1:0");
        RuxTransportAddress local;
        RuxTransportAddressConstructFromSocketAddress(&local, udp, &any);
        RuxVector_RuxTransportAddress locals;
        RuxVector_RuxTransportAddressConstructDefault(&locals, allocator);
        RuxVector_RuxTransportAddressPushBack(&locals, &local);
        RuxRtpSessionCallbacks cb;
        RuxRtpSessionCallbacksConstruct(&cb, 1, OnRtp, nullptr, nullptr, nullptr, nullptr, timers,
                                        RuxTimeFromSeconds(5), 90000, nullptr, allocator);
        live = RuxRtpSessionConstruct(&session, 2, &cb, 25000, &locals, nullptr, nullptr,
                                      &connection, nullptr, this) != nullptr;
        RuxVector_RuxTransportAddressDestruct(&locals);
        RuxTransportAddressDestruct(&local);
        RuxSocketAddressDestruct(&any);
    }
    ~Session()
    {
        if (live)
            RuxRtpSessionDestruct(&session);
        RuxConnectionDestruct(&connection);
    }
    uint16_t Port()
    {
        RuxTransportAddress a;
        if (!RuxRtpSessionGetLocalRtpAddress(&session, &a))
            return 0;
        const uint16_t port = RuxSocketAddressGetPort(RuxTransportAddressGetAddress(&a));
        RuxTransportAddressDestruct(&a);
        return port;
    }
    bool SendTo(RuxTransport* udp, uint16_t port)
    {
        const std::string text = "127.0.0.1:" + std::to_string(port);
        RuxSocketAddress s;
        RuxSocketAddressConstructFromCStr(&s, text.c_str());
        RuxTransportAddress a;
        RuxTransportAddressConstructFromSocketAddress(&a, udp, &s);
        RuxVector_RuxTransportAddress list;
        RuxVector_RuxTransportAddressConstructDefault(&list, RuxAllocatorGetDefault());
        RuxVector_RuxTransportAddressPushBack(&list, &a);
        const bool set = RuxRtpSessionSetDestinations(&session, &list, nullptr, nullptr, nullptr);
        RuxVector_RuxTransportAddressDestruct(&list);
        RuxTransportAddressDestruct(&a);
        RuxSocketAddressDestruct(&s);
        return set;
    }

    static void OnRtp(RuxRtpSession* s, const RuxRtpHeader*, const RuxDataBuffer*, bool,
                      const RuxTransportPacketInfo*)
    {
        static_cast<Session*>(RuxRtpSessionGetMediaConnection(s))
            ->received.fetch_add(1, std::memory_order_relaxed);
    }
};

// The loop, the UDP transport, and two sessions that are each other's destination.
class SessionPair
{
public:
    SessionPair()
    {
        if (!RuxRtpInitialize())
            return;
        initialized_ = true;
        if (!RuxSocketTimerLoopConstruct(&loop_, "RtpBench", RuxThreadGetPriorityMin(),
                                         RuxAllocatorGetDefault()))
            return;
        loopLive_ = true;
        if (!RuxUdpTransportConstruct(&udp_, RuxSocketTimerLoopGetSocketEngine(&loop_),
                                      RuxAllocatorGetDefault()))
            return;
        udpLive_ = true;
        RuxTransport* udp = RuxUdpTransportGetTransport(&udp_);
        RuxTimerManager* timers = RuxSocketTimerLoopGetTimerManager(&loop_);
        receiver_ = new Session(udp, timers);
        sender_ = new Session(udp, timers);
        ok_ = receiver_->live && sender_->live && sender_->SendTo(udp, receiver_->Port()) &&
              receiver_->SendTo(udp, sender_->Port());
    }
    ~SessionPair()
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
            RuxRtpUninitialize();
    }
    bool ok() const { return ok_; }
    Session& receiver() { return *receiver_; }
    Session& sender() { return *sender_; }

private:
    RuxSocketTimerLoop loop_;
    RuxUdpTransport udp_;
    Session* receiver_ = nullptr;
    Session* sender_ = nullptr;
    bool initialized_ = false;
    bool loopLive_ = false;
    bool udpLive_ = false;
    bool ok_ = false;
};

void BM_RtpSessionPair(benchmark::State& state)
{
    SessionPair pair;
    if (!pair.ok())
    {
        state.SkipWithError("the sessions did not start");
        return;
    }
    RuxRtpHeader header;
    RuxRtpHeaderConstruct(&header, RuxAllocatorGetDefault());
    header.ssrc = 0x5eed5eed;
    header.payloadType = 96;
    header.receiveTime = RUX_TIME_INFINITE;
    RuxDataBuffer payload;
    RuxDataBufferConstruct(&payload, kPacketSize - kHeaderSize, RuxAllocatorGetDefault());
    const std::vector<uint8_t> bytes(kPacketSize - kHeaderSize, 0x5a);
    RuxDataBufferWriteBytes(&payload, bytes.data(), bytes.size());
    RuxRtpSession* sender = &pair.sender().session;
    rux::bench::Pump(state, pair.receiver().received, kWindow, kPacketSize,
                     [&](uint64_t n)
                     {
                         header.sequenceNumber = static_cast<uint16_t>(n);
                         header.timestamp = static_cast<uint32_t>(n * 3000);
                         return RuxRtpSessionSendRtp(sender, &header, &payload, bytes.size(),
                                                     RUX_TIME_INFINITE);
                     });
    RuxDataBufferDestruct(&payload);
    RuxRtpHeaderDestruct(&header);
}
BENCHMARK(BM_RtpSessionPair)->Iterations(kPackets)->UseRealTime();
}  // namespace
