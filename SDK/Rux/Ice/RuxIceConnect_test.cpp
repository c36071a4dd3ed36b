// Two ICE agents in one process, offerer and answerer, on loopback: they gather, exchange their
// credentials and candidates, check, nominate and select, then carry media; over UDP and over TCP.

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
