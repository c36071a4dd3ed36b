// Media on a selected UDP pair: two agents on loopback select their pair, then the receive path
// must deliver without the session's lock and without allocating, accept only the selected
// remote, and let a stop wait for a media callback that calls back into the stream.

#include <future>
#include <thread>

#include "RuxIceTesting.h"
#include "RuxLogCapture.h"

using namespace checktest;

namespace
{
// Forwards to the default allocator and counts blocks; safe from every thread.
class CountingAllocator
{
public:
    CountingAllocator()
    {
        RuxAllocatorConstruct(&allocator_, &CountingAllocator::Allocate,
                              &CountingAllocator::Deallocate, RUX_ALLOCATOR_NO_LIMIT, this);
    }
    RuxAllocator* get() { return &allocator_; }
    uint64_t allocations() const { return allocations_.load(); }

private:
    static void* Allocate(RuxAllocator* a, size_t size)
    {
        static_cast<CountingAllocator*>(a->state)->allocations_++;
        return RuxAllocatorAllocate(RuxAllocatorGetDefault(), size);
    }
    static void Deallocate(RuxAllocator*, void* block, size_t size)
    {
        RuxAllocatorDeallocate(RuxAllocatorGetDefault(), block, size);
    }
    RuxAllocator allocator_;
    std::atomic<uint64_t> allocations_{0};
};

// Offerer a and answerer b, one UDP component each, checked until both selected.
void SelectPair(Agent& a, Agent& b)
{
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(a.Gather());
    ASSERT_TRUE(b.Gather());
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.gathered.load() == 1 && b.gathered.load() == 1; }));
    a.LearnFrom(b);
    b.LearnFrom(a);
    ASSERT_TRUE(a.StartChecking());
    ASSERT_TRUE(b.StartChecking());
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.checked.load() == 1 && b.checked.load() == 1; }));
    ASSERT_TRUE(a.Selected(1) && b.Selected(1));
}

Bytes MediaPacket(size_t index)
{
    Bytes packet(1200, static_cast<uint8_t>(index));
    packet[0] = 0x80;  // RTP version 2: not STUN
    packet[1] = 0x60;
    return packet;
}

// Waits until the checking phase can no longer reach either agent. Selection can be reported while
// a check is still running, and a request retransmitted under load can arrive after its answer:
// once neither agent has a check running nothing new is sent, and a packet sent each way behind
// what is already on the wire (one socket pair on loopback, delivered in order) pushes out the
// requests and the answers they draw.
void SettleChecks(Agent& a, Agent& b)
{
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.Quiet() && b.Quiet(); }));
    const Bytes marker = MediaPacket(0xff);
    Agent* to = &a;
    Agent* from = &b;
    for (int leg = 0; leg < 3; ++leg, std::swap(to, from))
    {
        const size_t count = to->PacketCount();
        ASSERT_TRUE(RuxIceMediaStreamSend(from->s(), 1, marker.data(), marker.size()));
        ASSERT_TRUE(RuxTestWaitFor([&] { return to->PacketCount() == count + 1; }));
    }
    ASSERT_TRUE(a.Quiet() && b.Quiet());
    std::lock_guard lock(a.packetsMutex);
    a.packets.clear();
}
}  // namespace

TEST(IceMediaPath, SelectedPairDeliversWithoutTheSessionLockOrAnAllocation)
{
    CountingAllocator counting;
    Env env(counting.get());
    ASSERT_TRUE(env.ok());
    Agent a(env, true, 1, {"UDP 127.0.0.1:0"}, counting.get());
    Agent b(env, false, 1, {"UDP 127.0.0.1:0"}, counting.get());
    SelectPair(a, b);
    SettleChecks(a, b);
    ASSERT_GT(counting.allocations(), 0u);  // the whole stack allocates through it

    constexpr size_t kPackets = 32;
    const uint64_t before = counting.allocations();
    {
        // The receive path must not need the lock: held here, the packets still arrive.
        RuxMutexGuard lock(a.mutex());
        for (size_t i = 0; i < kPackets; ++i)
        {
            const Bytes packet = MediaPacket(i);
            ASSERT_TRUE(RuxIceMediaStreamSend(b.s(), 1, packet.data(), packet.size()));
        }
        EXPECT_TRUE(RuxTestWaitFor([&] { return a.PacketCount() == kPackets; }))
            << "the receive path waited for the session's lock";
    }
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.PacketCount() == kPackets; }));
    EXPECT_EQ(counting.allocations(), before);
    std::lock_guard lock(a.packetsMutex);
    for (size_t i = 0; i < kPackets; ++i)
    {
        EXPECT_EQ(a.packets[i].first, 1u);
        EXPECT_EQ(a.packets[i].second, MediaPacket(i)) << "packet " << i;
    }
}

TEST(IceMediaPath, AfterSelectionOnlyTheSelectedRemoteIsDelivered)
{
    Env env;
    ASSERT_TRUE(env.ok());
    Agent a(env, true, 1, {"UDP 127.0.0.1:0"});
    Agent b(env, false, 1, {"UDP 127.0.0.1:0"});
    SelectPair(a, b);
    PeerSocket stranger;  // same address as the selected remote, another port

    struct Row
    {
        const char* what;
        bool fromSelectedRemote;
        bool delivered;
    };
    const Row rows[] = {
        {"the selected remote candidate", true, true},
        {"a stranger on the peer's address", false, false},
        {"the selected remote again", true, true},
    };
    size_t expected = 0;
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        SCOPED_TRACE(rows[i].what);
        const Bytes packet = MediaPacket(i);
        const uint64_t steps = env.Steps();
        if (rows[i].fromSelectedRemote)
        {
            ASSERT_TRUE(RuxIceMediaStreamSend(b.s(), 1, packet.data(), packet.size()));
        }
        else
        {
            stranger.SendTo(a.HostPort(1), packet);
        }
        if (rows[i].delivered)
            ++expected;
        ASSERT_TRUE(env.Settled(steps));
        ASSERT_TRUE(RuxTestWaitFor([&] { return a.PacketCount() == expected; }));
        std::lock_guard lock(a.packetsMutex);
        EXPECT_EQ(a.packets.size(), expected);
        if (rows[i].delivered)
        {
            EXPECT_EQ(a.packets.back().second, packet);
        }
    }
    EXPECT_EQ(RuxIceMediaStreamGetDroppedUnknownSourcePackets(a.s()), 0u);  // counted only before
}

// Anyone who reaches the media port can send at any rate: after selection, a stranger's flood is
// dropped with one line a second that carries the count. The test clock is installed after the
// checks, standing at the real time, so the flood falls inside one virtual second.
TEST(IceMediaPath, AStrangersFloodAfterSelectionIsLoggedOnceASecondWithTheCount)
{
    Env env;
    ASSERT_TRUE(env.ok());
    Agent a(env, true, 1, {"UDP 127.0.0.1:0"});
    Agent b(env, false, 1, {"UDP 127.0.0.1:0"});
    SelectPair(a, b);
    SettleChecks(a, b);
    PeerSocket stranger;
    LogCapture log("info");
    const std::string text = "Ignoring non-STUN packet: arrived from remote address ";
    Bytes junk(100, 0x55);
    junk[0] = 0x80;
    const Bytes marker = MediaPacket(1);
    size_t markers = 0;
    // Bursts small enough for the socket's buffer, each followed by a packet from the selected
    // remote into the same socket: once it is delivered, the burst before it was handled.
    auto flood = [&](int count)
    {
        for (int sent = 0; sent < count;)
        {
            for (int i = 0; i < 20 && sent < count; ++i, ++sent)
                stranger.SendTo(a.HostPort(1), junk);
            ASSERT_TRUE(RuxIceMediaStreamSend(b.s(), 1, marker.data(), marker.size()));
            ++markers;
            ASSERT_TRUE(RuxTestWaitFor([&] { return a.PacketCount() == markers; }));
        }
    };
    RuxTestClock clock(RuxTimeGetCurrentMonotonicTime());
    flood(10000);
    const std::vector<std::string> first = log.Messages(RUX_LOG_INFO, text);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].find("more since the last report"), std::string::npos) << first[0];
    clock.AdvanceSeconds(1);
    flood(1);
    const std::vector<std::string> lines = log.Messages(RUX_LOG_INFO, text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("(9999 more since the last report)"), std::string::npos) << lines[1];
    EXPECT_EQ(a.PacketCount(), markers);  // no stranger's packet was delivered
}

TEST(IceMediaPath, StopWaitsForAMediaCallbackThatCallsBackIntoTheStream)
{
    Env env;
    ASSERT_TRUE(env.ok());
    Agent a(env, true, 1, {"UDP 127.0.0.1:0"});
    Agent b(env, false, 1, {"UDP 127.0.0.1:0"});
    std::promise<void> entered, release;
    std::atomic<bool> hold{false};
    // The callback takes the session's lock through Send while Stop is under way.
    a.onPacket = [&](uint64_t component, const uint8_t* data, size_t length)
    {
        if (hold.exchange(false))
        {
            entered.set_value();
            release.get_future().wait();
        }
        RuxIceMediaStreamSend(a.s(), component, data, length);
    };
    SelectPair(a, b);

    hold = true;
    const Bytes first = MediaPacket(1);
    ASSERT_TRUE(RuxIceMediaStreamSend(b.s(), 1, first.data(), first.size()));
    entered.get_future().wait();
    std::atomic<bool> stopped{false};
    std::thread stopper(
        [&]
        {
            RuxIceMediaStreamStop(a.s());
            stopped = true;
        });
    // Let the stop reach its wait before the callback goes on (a shorter pause only lets a faulty
    // stop pass unnoticed; a stop that waited under the lock would never return).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release.set_value();
    stopper.join();
    EXPECT_TRUE(stopped.load());
    // The echo went out while the stop waited for the callback.
    ASSERT_TRUE(RuxTestWaitFor([&] { return b.PacketCount() == 1; }));
    EXPECT_EQ(a.PacketCount(), 1u);
}
