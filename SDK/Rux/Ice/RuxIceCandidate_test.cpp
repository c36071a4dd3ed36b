// The candidate model: priorities (RFC 5245 §4.1.2.1 with the local preference of RFC 6544),
// the default candidate, and the record operations that must stop the program.

#include "RuxIceSessionTesting.h"

using namespace icetest;
using namespace rux::ice;

namespace
{
[[maybe_unused]] auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new IceEnvironment);

constexpr int32_t kAct = RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE;
constexpr int32_t kPass = RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE;
constexpr int32_t kSo = RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_SO;

TEST(IceCandidatePriority, FollowsTheRfcFormula)
{
    // Expected values worked out by hand from (2^24) type preference + (2^8) local preference +
    // (256 - component), the local preference being transport (4 bits), direction (3), mapping
    // (3) and address (6) preference, or address first when the interface order is preferred.
    struct Row
    {
        const char* what;
        bool preferInterfaceOrder;
        int32_t type;
        uint64_t addressIndex, mappingIndex, component;
        bool connectionless;
        int32_t mode;  // 0: none
        int32_t offset;
        uint32_t expected;
    } rows[] = {
        {"host UDP, component 1", false, RUX_TRANSPORT_ADDRESS_TYPE_Host, 0, 0, 1, true, 0, 0,
         0x7EFFFFFF},
        {"host UDP, component 2", false, RUX_TRANSPORT_ADDRESS_TYPE_Host, 0, 0, 2, true, 0, 0,
         0x7EFFFFFE},
        {"server-reflexive", false, RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, 0, 0, 1, true, 0, 0,
         0x64FFFFFF},
        {"peer-reflexive", false, RUX_TRANSPORT_ADDRESS_TYPE_PeerReflexive, 0, 0, 1, true, 0, 0,
         0x6EFFFFFF},
        {"static mapping 0", false, RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, 0, 0, 1, true, 0,
         -10, 0x5AFFFFFF},
        {"static mapping 1", false, RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, 0, 1, 1, true, 0,
         -10, 0x5AFFBFFF},
        {"relay", false, RUX_TRANSPORT_ADDRESS_TYPE_Relay, 0, 0, 1, true, 0, 0, 0x00FFFFFF},
        {"TCP act", false, RUX_TRANSPORT_ADDRESS_TYPE_Host, 0, 0, 1, false, kAct, 0, 0x7E6BFFFF},
        {"TCP pass", false, RUX_TRANSPORT_ADDRESS_TYPE_Host, 0, 0, 1, false, kPass, 0, 0x7E65FFFF},
        {"TCP so, address 1", false, RUX_TRANSPORT_ADDRESS_TYPE_Host, 1, 0, 1, false, kSo, 0,
         0x7E6FFEFF},
        {"offset above 127", false, RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, 0, 0, 1, true, 0,
         100, 0x7FFFFFFF},
        {"offset below 0", false, RUX_TRANSPORT_ADDRESS_TYPE_Host, 0, 0, 1, true, 0, -200,
         0x00FFFFFF},
        {"64th address borrows", false, RUX_TRANSPORT_ADDRESS_TYPE_Host, 64, 0, 1, true, 0, 0,
         0x7EFFBFFF},
        {"interface order, host", true, RUX_TRANSPORT_ADDRESS_TYPE_Host, 0, 0, 1, true, 0, 0,
         0x7FFBFFFF},
        {"interface order, server-reflexive, address 1", true,
         RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, 1, 0, 1, true, 0, 0, 0x7D93FFFF},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        const int32_t mode = r.mode;
        EXPECT_EQ(CalculateCandidatePriorityValue(r.preferInterfaceOrder, r.type, r.addressIndex,
                                                  r.mappingIndex, r.component, r.connectionless,
                                                  r.mode ? &mode : nullptr, r.offset),
                  r.expected);
    }
}

// A stream without sockets whose candidates the test places itself.
class IceDefaultCandidate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(net.ok());
        ASSERT_TRUE(stream.ok());
    }

    // Adds a Valid candidate (not attached: it owns nothing) and answers the list element.
    RuxIceLocalCandidate* Add(int32_t type, const char* address, uint32_t priority,
                              bool onDefaultAddress)
    {
        return net.Locked(
            [&]
            {
                const RuxSocketAddress socketAddress = SocketAddress(address);
                RuxTransportAddress a;
                RuxTransportAddressConstructFromSocketAddress(&a, net.udp(), &socketAddress);
                RuxTransportAddressSetType(&a, type);
                RuxTransportAddressSetPriority(&a, priority);
                RuxIceLocalCandidate cand;
                RuxIceLocalCandidateConstruct(&cand, &a, 1, onDefaultAddress);
                RuxIceLocalCandidate* element = AddLocalCandidate(stream.get(), &cand);
                RuxIceLocalCandidateDestruct(&cand);
                RuxTransportAddressDestruct(&a);
                return element;
            });
    }
    RuxIceLocalCandidate* Default()
    {
        return net.Locked(
            [&]
            { return RuxIceMediaStreamGetLocalCandidateList(stream.get(), 1)->defaultCandidate; });
    }

    IceNetwork net;
    Addresses addresses{net.udp(), {"127.0.0.1:0"}};
    Stream stream{net.session(), 1, addresses};
};

TEST_F(IceDefaultCandidate, PrefersServerReflexiveThenTheDefaultAddressThenPriority)
{
    RuxIceLocalCandidate* host = Add(RUX_TRANSPORT_ADDRESS_TYPE_Host, "10.0.0.1:1", 500, false);
    EXPECT_EQ(Default(), host);
    EXPECT_TRUE(RuxTransportAddressIsDefault(&host->address));

    RuxIceLocalCandidate* srflx =
        Add(RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, "203.0.113.1:1", 100, false);
    EXPECT_EQ(Default(), srflx) << "a server-reflexive candidate replaces a host default";
    EXPECT_FALSE(RuxTransportAddressIsDefault(&host->address));

    Add(RUX_TRANSPORT_ADDRESS_TYPE_Host, "10.0.0.2:1", 900, true);
    EXPECT_EQ(Default(), srflx) << "a host never replaces a server-reflexive default";

    RuxIceLocalCandidate* lower =
        Add(RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, "203.0.113.2:1", 90, false);
    EXPECT_EQ(Default(), srflx) << "lower priority, same flags";
    RuxIceLocalCandidate* onDefault =
        Add(RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, "203.0.113.3:1", 10, true);
    EXPECT_EQ(Default(), onDefault) << "the default address outranks priority";
    Add(RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, "203.0.113.4:1", 99, false);
    EXPECT_EQ(Default(), onDefault);
    (void)lower;

    net.Locked([&]
               { stream.get()->connectivityCheckingState = RUX_ICE_MEDIA_STREAM_PHASE_Complete; });
    Add(RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, "203.0.113.5:1", 999, true);
    EXPECT_EQ(Default(), onDefault) << "no change once checking is complete";
    net.Locked([&]
               { stream.get()->connectivityCheckingState = RUX_ICE_MEDIA_STREAM_PHASE_Startup; });
}

TEST_F(IceDefaultCandidate, RemovingTheDefaultHandsItToTheBestRemainingCandidate)
{
    RuxIceLocalCandidate* first = Add(RUX_TRANSPORT_ADDRESS_TYPE_Host, "10.0.0.1:1", 500, false);
    RuxIceLocalCandidate* second = Add(RUX_TRANSPORT_ADDRESS_TYPE_Host, "10.0.0.2:1", 400, false);
    ASSERT_EQ(Default(), first);
    net.Locked(
        [&]
        {
            first->stream = stream.get();
            RemoveLocalCandidate(first);
            first->stream = nullptr;  // owns nothing: its destruction releases only the address
        });
    EXPECT_EQ(Default(), second);
    EXPECT_TRUE(RuxTransportAddressIsDefault(&second->address));
    EXPECT_FALSE(RuxTransportAddressIsDefault(&first->address));
    EXPECT_EQ(RuxIceLocalCandidateGetState(first), RUX_TRANSPORT_ADDRESS_STATE_BadState);
    const RuxIceLocalCandidateList* list =
        net.Locked([&] { return RuxIceMediaStreamGetLocalCandidateList(stream.get(), 1); });
    EXPECT_EQ(list->numCandidates, 2u);
    EXPECT_EQ(list->numCandidatesValid, 1u);
    EXPECT_EQ(RuxList_RuxIceLocalCandidateSize(&list->removedCandidates), 1u);
}

TEST(IceRecordDeathTest, UnsupportedOperationsStopTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RuxTransportPlugIn plugIn{};
    plugIn.type = "UDP";
    RuxTransport transport{&plugIn};
    const RuxSocketAddress socketAddress = SocketAddress("10.0.0.1:1");
    RuxTransportAddress address;
    RuxTransportAddressConstructFromSocketAddress(&address, &transport, &socketAddress);
    RuxIceLocalCandidate cand;
    RuxIceLocalCandidateConstruct(&cand, &address, 1, false);
    RuxIceLocalCandidate copy;

    cand.stream = reinterpret_cast<RuxIceMediaStream*>(&cand);
    EXPECT_DEATH(RuxIceLocalCandidateConstructCopy(&copy, &cand), "y->stream == NULL");
    cand.stream = nullptr;
    cand.inProgress = true;
    EXPECT_DEATH(RuxIceLocalCandidateConstructCopy(&copy, &cand), "y->inProgress == RUX_FALSE");
    cand.inProgress = false;
    EXPECT_DEATH(RuxIceLocalCandidateAssign(&copy, &cand), "RUX_FALSE");
    EXPECT_DEATH(RuxIceLocalCandidateEqual(&cand, &cand), "RUX_FALSE");
    RuxIceRemoteCandidate remote;
    RuxIceRemoteCandidateConstruct(&remote, &address, nullptr, 1);
    EXPECT_DEATH(RuxIceRemoteCandidateLess(&remote, &remote), "RUX_FALSE");
    RuxIceValidPair valid{};
    EXPECT_DEATH(RuxIceValidPairEqual(&valid, &valid), "RUX_FALSE");

    RuxIceRemoteCandidateDestruct(&remote);
    RuxIceLocalCandidateDestruct(&cand);
    RuxTransportAddressDestruct(&address);
}
}  // namespace
