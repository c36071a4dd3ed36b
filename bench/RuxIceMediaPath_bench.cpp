// Packets per second through a selected ICE media stream on loopback, next to a plain UDP socket
// loop: 1200-byte datagrams, a sending thread and a receiving thread, at most kWindow datagrams
// in flight so that nothing is lost in the socket buffer. The ICE run sends with
// RuxIceMediaStreamSend on one agent and counts the packet callbacks of the other; the plain run
// sends with send() and reads with a blocking recv() on a thread of its own. The SDK's socket
// engine waits in epoll_wait and reads one datagram per readable event, so the ratio carries that
// extra system call per datagram.
//
// Run on one core, the figure of docs/PERFORMANCE.md (interleaved, since a shared machine drifts):
//   taskset -c 2 build/bench/bench/RuxIceMediaPath_bench --benchmark_repetitions=20
//       --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "RuxIceMediaStream.h"
#include "RuxIceMultimediaSession.h"
#include "RuxSocketTimerLoop.h"
#include "RuxThread.h"
#include "RuxUdpLoopBench.h"
#include "RuxUdpTransport.h"

namespace
{
constexpr size_t kPacketSize = 1200;
constexpr uint64_t kWindow = 32;
constexpr int64_t kPackets = 200000;

std::vector<uint8_t> Packet()
{
    std::vector<uint8_t> packet(kPacketSize, 0x5a);
    packet[0] = 0x80;  // RTP version 2: not STUN
    return packet;
}

template <typename Predicate>
bool WaitFor(Predicate predicate)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// ---- The plain loop ----

void BM_PlainUdpLoop(benchmark::State& state)
{
    rux::bench::RunPlainUdpLoop(state, Packet(), kWindow);
}
BENCHMARK(BM_PlainUdpLoop)->Iterations(kPackets)->UseRealTime();

// ---- A selected ICE media stream ----

// One ICE agent: a session with one stream of one component on 127.0.0.1.
struct Agent
{
    RuxIceMultimediaSession session;
    RuxIceMediaStream stream;
    bool live = false;
    std::atomic<int> gathered{0};
    std::atomic<int> checked{0};
    std::atomic<uint64_t> received{0};

    Agent(RuxSocketTimerLoop* loop, RuxTransport* udp, bool offerer)
    {
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        if (!RuxIceMultimediaSessionConstruct(&session, RuxSocketTimerLoopGetTimerManager(loop),
                                              allocator))
            return;
        RuxIceMultimediaSessionSetOfferer(&session, offerer);
        RuxSocketAddress any;
        RuxSocketAddressConstructFromCStr(&any, "127.0.0.1:0");
        RuxTransportAddress local;
        RuxTransportAddressConstructFromSocketAddress(&local, udp, &any);
        RuxTransportAddressSetDefault(&local, RUX_TRUE);
        RuxVector_RuxTransportAddress locals;
        RuxVector_RuxTransportAddressConstructDefault(&locals, allocator);
        RuxVector_RuxTransportAddressPushBack(&locals, &local);
        live = RuxIceMediaStreamConstruct(&stream, 1, &session, &locals, OnPacket, nullptr, this,
                                          allocator) != nullptr;
        RuxVector_RuxTransportAddressDestruct(&locals);
        RuxTransportAddressDestruct(&local);
        if (!live)
            RuxIceMultimediaSessionDestruct(&session);
    }
    ~Agent()
    {
        if (!live)
            return;
        RuxIceMediaStreamDestruct(&stream);
        RuxIceMultimediaSessionDestruct(&session);
    }

    bool LearnFrom(Agent& peer)
    {
        const char* ufrag = nullptr;
        const char* password = nullptr;
        bool lite = false;
        RuxIceMediaStreamGetLocalIceState(&peer.stream, &ufrag, &password, &lite);
        RuxVector_RuxTransportAddress addresses;
        RuxVector_RuxTransportAddressConstructDefault(&addresses, RuxAllocatorGetDefault());
        const bool learned =
            RuxIceMediaStreamSetRemoteIceState(&stream, ufrag, password, lite) &&
            RuxIceMediaStreamGetLocalAddresses(&peer.stream, 1, &addresses, true) &&
            RuxIceMediaStreamSetRemoteAddresses(&stream, 1, &addresses);
        RuxVector_RuxTransportAddressDestruct(&addresses);
        return learned;
    }

    static void OnPacket(RuxIceMediaStream* s, uint64_t, const uint8_t*, size_t,
                         const RuxTransportPacketInfo*)
    {
        static_cast<Agent*>(RuxIceMediaStreamGetUserData(s))
            ->received.fetch_add(1, std::memory_order_relaxed);
    }
    static void OnGathered(RuxIceMediaStream*, bool complete, bool, void* user)
    {
        if (complete)
            static_cast<Agent*>(user)->gathered++;
    }
    static void OnChecked(RuxIceMediaStream*, bool success, void* user)
    {
        if (success)
            static_cast<Agent*>(user)->checked++;
    }
};

// The loop, the UDP transport, and two agents that have selected their pair.
class SelectedPair
{
public:
    SelectedPair()
    {
        if (!RuxIceInitialize())
            return;
        initialized_ = true;
        if (!RuxSocketTimerLoopConstruct(&loop_, "IceBench", RuxThreadGetPriorityMin(),
                                         RuxAllocatorGetDefault()))
            return;
        loopLive_ = true;
        if (!RuxUdpTransportConstruct(&udp_, RuxSocketTimerLoopGetSocketEngine(&loop_),
                                      RuxAllocatorGetDefault()))
            return;
        udpLive_ = true;
        RuxTransport* transport = RuxUdpTransportGetTransport(&udp_);
        receiver_ = new Agent(&loop_, transport, true);
        sender_ = new Agent(&loop_, transport, false);
        ok_ = receiver_->live && sender_->live && Select();
    }
    ~SelectedPair()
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
            RuxIceUninitialize();
    }
    bool ok() const { return ok_; }
    Agent& receiver() { return *receiver_; }
    Agent& sender() { return *sender_; }

private:
    bool Select()
    {
        Agent& a = *receiver_;
        Agent& b = *sender_;
        if (!RuxIceMediaStreamStartAddressGathering(&a.stream, Agent::OnGathered, &a) ||
            !RuxIceMediaStreamStartAddressGathering(&b.stream, Agent::OnGathered, &b) ||
            !WaitFor([&] { return a.gathered.load() == 1 && b.gathered.load() == 1; }))
            return false;
        if (!a.LearnFrom(b) || !b.LearnFrom(a))
            return false;
        return RuxIceMediaStreamStartConnectivityChecking(&a.stream, Agent::OnChecked, &a) &&
               RuxIceMediaStreamStartConnectivityChecking(&b.stream, Agent::OnChecked, &b) &&
               WaitFor([&] { return a.checked.load() == 1 && b.checked.load() == 1; });
    }

    RuxSocketTimerLoop loop_;
    RuxUdpTransport udp_;
    Agent* receiver_ = nullptr;
    Agent* sender_ = nullptr;
    bool initialized_ = false;
    bool loopLive_ = false;
    bool udpLive_ = false;
    bool ok_ = false;
};

void BM_SelectedIceStream(benchmark::State& state)
{
    SelectedPair pair;
    if (!pair.ok())
    {
        state.SkipWithError("the agents did not select a pair");
        return;
    }
    const std::vector<uint8_t> packet = Packet();
    RuxIceMediaStream* sender = &pair.sender().stream;
    rux::bench::Pump(state, pair.receiver().received, kWindow, kPacketSize,
                     [&](uint64_t)
                     { return RuxIceMediaStreamSend(sender, 1, packet.data(), packet.size()); });
}
BENCHMARK(BM_SelectedIceStream)->Iterations(kPackets)->UseRealTime();
}  // namespace
