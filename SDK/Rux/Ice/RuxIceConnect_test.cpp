// Two ICE agents in one process, offerer and answerer, on loopback: they gather, exchange their
// credentials and candidates, check, nominate and select, then carry media; over UDP and over TCP.

#include <memory>

#include "RuxIceTesting.h"

using namespace checktest;
using namespace rux::ice;

namespace
{
void GatherAndExchange(Agent& a, Agent& b)
{
    ASSERT_TRUE(a.Gather());
    ASSERT_TRUE(b.Gather());
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.gathered.load() == 1 && b.gathered.load() == 1; }));
    a.LearnFrom(b);
    b.LearnFrom(a);
}

void ExpectMediaFlows(Agent& from, Agent& to, uint64_t component)
{
    const Bytes media = {0x80, 0x60, 0x00, static_cast<uint8_t>(component), 1, 2, 3, 4};
    const size_t before = to.PacketCount();
    ASSERT_TRUE(RuxIceMediaStreamSend(from.s(), component, media.data(), media.size()));
    ASSERT_TRUE(RuxTestWaitFor([&] { return to.PacketCount() == before + 1; }));
    std::lock_guard lock(to.packetsMutex);
    EXPECT_EQ(to.packets.back().first, component);
    EXPECT_EQ(to.packets.back().second, media);
}

// Pairs of a component whose local candidate has the mode and remote candidate the other mode.
int PairsWithModes(Agent& a, int32_t localMode, int32_t remoteMode)
{
    int n = 0;
    RuxMutexLock(a.mutex());
    ForEachIn(
        &RuxIceMediaStreamGetCheckList(a.s(), 1)->checks,
        [&](RuxIceCandidatePair* p)
        {
            const int32_t* l = RuxTransportAddressGetConnectionMode(&p->localCandidate->address);
            const int32_t* r = RuxTransportAddressGetConnectionMode(&p->remoteCandidate->address);
            n += l && r && *l == localMode && *r == remoteMode;
        });
    RuxMutexUnlock(a.mutex());
    return n;
}

TEST(IceConnect, UdpAgentsSelectCarryMediaAndRetireTheRest)
{
    Env env;
    ASSERT_TRUE(env.ok());
    // Two local addresses each, so that every component has four pairs to choose from.
    Agent a(env, true, 2, {"UDP 127.0.0.1:0", "UDP 127.0.0.2:0"});
    Agent b(env, false, 2, {"UDP 127.0.0.1:0", "UDP 127.0.0.2:0"});
    ASSERT_TRUE(a.ok() && b.ok());
    for (Agent* agent : {&a, &b})
        RuxIceMultimediaSessionSetCloseUnselectedDelay(agent->session(),
                                                       RuxTimeFromMilliseconds(100));
    GatherAndExchange(a, b);
    EXPECT_EQ(a.PairCount(1), 0u);
    ASSERT_TRUE(a.StartChecking());
    ASSERT_TRUE(b.StartChecking());
    EXPECT_EQ(a.PairCount(1), 4u);
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.checked.load() == 1 && b.checked.load() == 1; }));
    EXPECT_TRUE(a.checkSuccess.load());
    EXPECT_TRUE(b.checkSuccess.load());
    EXPECT_TRUE(RuxIceMediaStreamIsControlling(a.s()));
    EXPECT_FALSE(RuxIceMediaStreamIsControlling(b.s()));

    for (uint64_t c = 1; c <= 2; ++c)
    {
        ExpectMediaFlows(a, b, c);
        ExpectMediaFlows(b, a, c);
    }
    // The close-unselected delay retires every other pair; the selected one keeps working.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            return a.PairCount(1) == 1 && a.PairCount(2) == 1 && b.PairCount(1) == 1 &&
                   b.PairCount(2) == 1;
        }));
    EXPECT_TRUE(a.Selected(1) && a.Selected(2) && b.Selected(1) && b.Selected(2));
    ExpectMediaFlows(a, b, 1);
    ExpectMediaFlows(b, a, 2);
    EXPECT_EQ(RuxIceMediaStreamGetDroppedUnknownSourcePackets(a.s()), 0u);
}

TEST(IceConnect, TcpActivePairsWithPassiveAndAClosedSelectedConnectionIsReported)
{
    Env env;
    ASSERT_TRUE(env.ok());
    Agent a(env, true, 1, {"TCP 127.0.0.1:0"});
    Agent b(env, false, 1, {"TCP 127.0.0.1:0"});
    ASSERT_TRUE(a.ok() && b.ok());
    GatherAndExchange(a, b);
    ASSERT_TRUE(a.StartChecking());
    // A's only pair runs from its active candidate to B's passive one; B's accept makes a pair
    // that waits in Pending for A's request, before B has even started checking.
    EXPECT_EQ(a.PairCount(1), 1u);
    EXPECT_EQ(PairsWithModes(a, RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE,
                             RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE),
              1);
    ASSERT_TRUE(RuxTestWaitFor([&] { return b.PairCount(1) == 1; }));
    EXPECT_EQ(PairsWithModes(b, RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE,
                             RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE),
              1);

    ASSERT_TRUE(b.StartChecking());
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.checked.load() == 1 && b.checked.load() == 1; }));
    EXPECT_TRUE(a.checkSuccess.load());
    EXPECT_TRUE(b.checkSuccess.load());
    ExpectMediaFlows(a, b, 1);
    ExpectMediaFlows(b, a, 1);

    b.DestructStream();
    ASSERT_TRUE(RuxTestWaitFor([&] { return a.closedCalls.load() >= 1; }));
    EXPECT_EQ(a.closedComponent.load(), 1u);
    EXPECT_FALSE(a.Selected(1));
    EXPECT_EQ(a.closedCalls.load(), 1);
}
}  // namespace

namespace
{
// A TCP client of the test's own making on 127.0.0.1, from a chosen local port (0: any).
class TcpClient
{
public:
    TcpClient(uint16_t localPort, uint16_t serverPort)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(localPort);
        connected_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        a.sin_port = htons(serverPort);
        connected_ = connected_ && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~TcpClient()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return connected_; }
    uint16_t LocalPort() const
    {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
    // Closes with a reset, leaving no TIME_WAIT behind, so that the port can connect again.
    void Reset()
    {
        const linger abort{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(fd_);
        fd_ = -1;
    }
    // The server closed (or reset) its end within the time.
    bool ClosedByServer(int timeoutMs)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            return false;
        char byte;
        return recv(fd_, &byte, 1, MSG_PEEK) <= 0;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Holds the agents' loop thread inside a timer callback until released, so that socket events
// pile up and are handled in one later step.
class LoopStall
{
public:
    explicit LoopStall(Env& env)
    {
        RuxTimerConstruct(&timer_, &LoopStall::Fire, this, env.Timers());
        RuxTimerStart(&timer_, 1);
    }
    ~LoopStall()
    {
        Release();
        RuxTimerDestruct(&timer_);
    }
    LoopStall(const LoopStall&) = delete;
    LoopStall& operator=(const LoopStall&) = delete;
    bool Entered()
    {
        return RuxTestWaitFor([&] { return entered_.load(); });
    }
    void Release() { released_ = true; }

private:
    static void Fire(RuxTimer*, void* self)
    {
        LoopStall* stall = static_cast<LoopStall*>(self);
        stall->entered_ = true;
        RuxTestWaitFor([&] { return stall->released_.load(); }, 10000);
    }
    RuxTimer timer_;
    std::atomic<bool> entered_{false};
    std::atomic<bool> released_{false};
};

// The port of the agent's passive TCP host candidate once it gathered; 0 when it did not.
uint16_t GatheredPassivePort(Agent& a)
{
    if (!a.ok() || !a.Gather() || !RuxTestWaitFor([&] { return a.gathered.load() == 1; }))
        return 0;
    return a.HostPort(1, "TCP", RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE);
}

bool PairHasConnection(Agent& a, bool* closed)
{
    const RuxMutexGuard lock(a.mutex());
    bool has = false;
    ForEachIn(&RuxIceMediaStreamGetCheckList(a.s(), 1)->checks,
              [&](RuxIceCandidatePair* p)
              {
                  has = has || p->remotePeerConnection;
                  *closed = p->connectionInfo.type == RUX_ICE_CONNECTION_ClosedConnection;
              });
    return has;
}

// A peer that resets its connection to the passive candidate and connects again from the same
// port reaches the same pair: the reconnect is refused whether or not the agent has seen the reset
// yet, the pair's first connection is the one it keeps (and closes when the stream goes), and a
// pair whose connection closed stays closed.
TEST(IceConnect, ReconnectFromTheSamePortToAPassiveCandidateIsRefused)
{
    for (const bool resetSeenFirst : {true, false})
    {
        SCOPED_TRACE(resetSeenFirst ? "reset handled before the reconnect" : "both in one step");
        Env env;
        ASSERT_TRUE(env.ok());
        Agent b(env, false, 1, {"TCP 127.0.0.1:0"});
        const uint16_t passive = GatheredPassivePort(b);
        ASSERT_NE(passive, 0);

        auto first = std::make_unique<TcpClient>(0, passive);
        ASSERT_TRUE(first->connected());
        const uint16_t port = first->LocalPort();
        bool closed = false;
        ASSERT_TRUE(RuxTestWaitFor([&] { return PairHasConnection(b, &closed); }));
        std::unique_ptr<LoopStall> stall;
        if (!resetSeenFirst)
        {
            stall = std::make_unique<LoopStall>(env);
            ASSERT_TRUE(stall->Entered());
        }
        first->Reset();
        if (resetSeenFirst)
        {
            ASSERT_TRUE(RuxTestWaitFor([&] { return PairHasConnection(b, &closed) && closed; }));
        }
        TcpClient again(port, passive);
        ASSERT_TRUE(again.connected());
        if (stall)
            stall->Release();
        EXPECT_TRUE(again.ClosedByServer(5000));
        EXPECT_EQ(b.PairCount(1), 1u);
        ASSERT_TRUE(RuxTestWaitFor([&] { return PairHasConnection(b, &closed) && closed; }));
        EXPECT_EQ(b.PairState(1, 0), RUX_ICE_CHECK_Failed);
    }
}

// Connections that never authenticate are held only up to a bound per passive candidate; the
// rest are refused, so a flood of connects adds neither pairs nor descriptors without end.
TEST(IceConnect, UnauthenticatedConnectionsToAPassiveCandidateAreCapped)
{
    Env env;
    ASSERT_TRUE(env.ok());
    Agent b(env, false, 1, {"TCP 127.0.0.1:0"});
    const uint16_t passive = GatheredPassivePort(b);
    ASSERT_NE(passive, 0);

    constexpr size_t kCap = kMaxPendingConnectionsPerCandidate;
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (size_t i = 0; i < kCap + 4; ++i)
    {
        clients.push_back(std::make_unique<TcpClient>(0, passive));
        ASSERT_TRUE(clients.back()->connected());
    }
    size_t refused = 0;
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            refused = 0;
            for (auto& c : clients) refused += c->ClosedByServer(0);
            return refused == 4;
        }));
    EXPECT_EQ(b.PairCount(1), kCap);
}
}  // namespace
