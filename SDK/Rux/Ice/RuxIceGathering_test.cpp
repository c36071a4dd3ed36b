// Candidate gathering on loopback: host candidates per component and transport, foundations and
// address indexes, server-reflexive discovery against coturn and against peers of the test's own
// making (silent, or answering with a chosen mapping), and the keepalives.

#include "RuxIceSessionTesting.h"
#include "RuxTransportTesting.h"

using namespace icetest;
using namespace rux::ice;

namespace
{
// Gives each test its own network and session. The helpers set the STUN server, which has to
// happen before gathering starts, and look candidates up by foundation.
class IceGathering : public ::testing::Test
{
protected:
    // A fatal failure here keeps googletest from running the test body on a network that did not
    // come up.
    void SetUp() override { ASSERT_TRUE(net.ok()); }
    void UseStunServer(uint16_t port)
    {
        ASSERT_TRUE(RuxIceMultimediaSessionSetStunServer(net.session(), "127.0.0.1", port));
    }
    // Expects exactly one candidate with the foundation. When there is none it returns an empty
    // view, so the caller's comparisons fail in the ordinary way instead of reading past an empty
    // vector.
    CandidateView Only(Stream& s, uint64_t component, const std::string& foundation)
    {
        std::vector<CandidateView> found;
        for (const CandidateView& v : Candidates(net, s.get(), component))
            if (v.foundation == foundation)
                found.push_back(v);
        EXPECT_EQ(found.size(), 1u) << foundation;
        return found.empty() ? CandidateView{} : found[0];
    }

    IceNetwork net;
};

// With no server to ask, the host candidates are settled during the start itself, so the report is
// already in when StartGathering returns and no waiting is needed.
TEST_F(IceGathering, WithoutStunServerEveryComponentGetsAHostAndOneReportAtOnce)
{
    Addresses addresses(net.udp(), {"127.0.0.1:0"});
    Stream s(net.session(), 2, addresses);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.StartGathering());
    ASSERT_EQ(s.reports.Count(), 1u) << "reported before the start returned";
    EXPECT_TRUE(s.reports.Last().complete);
    EXPECT_TRUE(s.reports.Last().allValid);
    const std::vector<CandidateView> rtp = Candidates(net, s.get(), 1);
    const std::vector<CandidateView> rtcp = Candidates(net, s.get(), 2);
    ASSERT_EQ(rtp.size(), 1u);
    ASSERT_EQ(rtcp.size(), 1u);
    for (const CandidateView& v : {rtp[0], rtcp[0]})
    {
        EXPECT_EQ(v.type, RUX_TRANSPORT_ADDRESS_TYPE_Host);
        EXPECT_EQ(v.state, RUX_TRANSPORT_ADDRESS_STATE_Valid);
        EXPECT_EQ(v.foundation, "H0");
        EXPECT_TRUE(v.isDefault);
    }
    // The priority is type preference 126 (0x7E) in the top byte, local preference 0xFFFF in the
    // middle, and 256 minus the component below: 255 (0xFF) for component 1 and 254 (0xFE) for
    // component 2.
    EXPECT_EQ(rtp[0].priority, 0x7EFFFFFFu);
    EXPECT_EQ(rtcp[0].priority, 0x7EFFFFFEu);
    const RuxSocketAddress rtpAddress = SocketAddress(rtp[0].address.c_str());
    const RuxSocketAddress rtcpAddress = SocketAddress(rtcp[0].address.c_str());
    // The system picks the ports, so the test can check just their relation: the second is one
    // above the first.
    EXPECT_EQ(RuxSocketAddressGetPort(&rtcpAddress), RuxSocketAddressGetPort(&rtpAddress) + 1)
        << "RTP and RTCP come from one socket pair";
    EXPECT_EQ(net.Locked([&] { return s.get()->addressGatheringState; }),
              RUX_ICE_MEDIA_STREAM_PHASE_Complete);
}

// The UDP transport under another object that counts how sockets are asked for.
struct CountingUdp
{
    RuxTransport base;  // first: the transport handed out
    // A copy of the real table, so the two entries replaced below do not touch the UDP transport
    // that others use. The remaining entries stay UDP's own.
    RuxTransportPlugIn table;
    RuxTransport* inner;
    int singles = 0;
    int pairs = 0;

    explicit CountingUdp(RuxTransport* udp) : table(*udp->plugIn), inner(udp)
    {
        // The lambdas capture nothing, which lets them convert to the plain function pointers of
        // the table. The counters are reached through the transport argument instead.
        table.createSocket = [](RuxTransport* t, const RuxTransportAddress* local)
        {
            // This cast holds only while base is the first member, since the transport's address
            // is then also the address of the whole object.
            auto* self = reinterpret_cast<CountingUdp*>(t);
            ++self->singles;
            // Forwarded to the inner transport, so the sockets are real UDP sockets and gathering
            // goes on as usual.
            return RuxTransportCreateSocket(self->inner, local);
        };
        table.createSocketPair = [](RuxTransport* t, const RuxTransportAddress* a,
                                    const RuxTransportAddress* b, RuxTransportSocket** first,
                                    RuxTransportSocket** second)
        {
            auto* self = reinterpret_cast<CountingUdp*>(t);
            ++self->pairs;
            return RuxTransportCreateSocketPair(self->inner, a, b, first, second);
        };
        // The base is tied to this object's own table, so the object has to stay where it is for
        // as long as the transport is in use.
        RuxTransportConstructBase(&base, &table);
    }
};

TEST_F(IceGathering, ThreeComponentsBindOneSocketPairAndOneSocket)
{
    // Declared before the stream, and so destroyed after it: the stream's sockets are gone before
    // the transport they were asked from.
    CountingUdp counting(net.udp());
    Addresses addresses(&counting.base, {"127.0.0.1:0"});
    Stream s(net.session(), 3, addresses);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.StartGathering());
    // Components 1 and 2 share the pair and component 3 gets the single socket. Three singles, or
    // two pairs, would fail here.
    EXPECT_EQ(counting.pairs, 1);
    EXPECT_EQ(counting.singles, 1);
    for (uint64_t c = 1; c <= 3; ++c)
        EXPECT_EQ(Candidates(net, s.get(), c).size(), 1u) << "component " << c;
}

TEST_F(IceGathering, FoundationsAndPrioritiesFollowTheAddressIndex)
{
    UdpPeer server;  // silent: discoveries stay pending
    UseStunServer(server.port());
    RuxIceConfiguration configuration;
    RuxIceConfigurationConstruct(&configuration, Alloc());
    // The callback returns two mappings for whatever local address it is given, so each host
    // candidate also brings a first and a second static candidate.
    RuxIceConfigurationSetStaticMappingCallback(
        &configuration,
        [](const RuxTransportAddress* local, RuxVector_RuxTransportAddress* mapped, void*)
        {
            for (const char* text : {"198.51.100.7:1000", "198.51.100.8:2000"})
            {
                const RuxSocketAddress a = SocketAddress(text);
                RuxTransportAddress address;
                RuxTransportAddressConstructFromSocketAddress(
                    &address, RuxTransportAddressGetTransport(local), &a);
                // The local address is destructed right after the push, so the vector must hold a
                // copy of its own.
                RuxVector_RuxTransportAddressPushBack(mapped, &address);
                RuxTransportAddressDestruct(&address);
            }
            return true;
        },
        nullptr);
    ASSERT_TRUE(RuxIceMultimediaSessionSetConfiguration(net.session(), &configuration));
    // The test's configuration is released before gathering begins; the session works from what it
    // took over in the call above.
    RuxIceConfigurationDestruct(&configuration);

    Addresses four(net.udp(), {"127.0.0.1:0", "127.0.0.2:0", "127.0.0.3:0", "127.0.0.4:0"});
    Addresses one(net.udp(), {"127.0.0.1:0"});
    Stream a(net.session(), 1, four);
    Stream b(net.session(), 1, one);
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(a.StartGathering());
    ASSERT_TRUE(b.StartGathering());

    // Priorities by hand from RFC 5245 §4.1.2.1 (see the priority table): index i lowers the
    // address preference 63 by i, static mapping k the mapping preference 7 by k.
    struct Row
    {
        Stream* stream;
        const char* foundation;
        int32_t type;
        int32_t state;
        // For St3-2, the top byte 0x5A is type preference 90. From local preference 0xFFFF, index
        // 3 takes away 3, and the second mapping takes away 0x40, as its preference sits just
        // above the six bits of the address preference. That leaves 0xFFBC, followed by 0xFF for
        // component 1: 0x5AFFBCFF.
        uint32_t priority;
    } rows[] = {
        {&a, "H0", RUX_TRANSPORT_ADDRESS_TYPE_Host, RUX_TRANSPORT_ADDRESS_STATE_Valid, 0x7EFFFFFF},
        {&a, "S0", RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, RUX_TRANSPORT_ADDRESS_STATE_Pending,
         0x64FFFFFF},
        {&a, "St0", RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, RUX_TRANSPORT_ADDRESS_STATE_Valid,
         0x5AFFFFFF},
        {&a, "St0-2", RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, RUX_TRANSPORT_ADDRESS_STATE_Valid,
         0x5AFFBFFF},
        {&a, "H1", RUX_TRANSPORT_ADDRESS_TYPE_Host, RUX_TRANSPORT_ADDRESS_STATE_Valid, 0x7EFFFEFF},
        {&a, "H3", RUX_TRANSPORT_ADDRESS_TYPE_Host, RUX_TRANSPORT_ADDRESS_STATE_Valid, 0x7EFFFCFF},
        {&a, "S3", RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, RUX_TRANSPORT_ADDRESS_STATE_Pending,
         0x64FFFCFF},
        {&a, "St3", RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, RUX_TRANSPORT_ADDRESS_STATE_Valid,
         0x5AFFFCFF},
        {&a, "St3-2", RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, RUX_TRANSPORT_ADDRESS_STATE_Valid,
         0x5AFFBCFF},
        // Another stream on the same IP address and transport shares the index.
        {&b, "H0", RUX_TRANSPORT_ADDRESS_TYPE_Host, RUX_TRANSPORT_ADDRESS_STATE_Valid, 0x7EFFFFFF},
        {&b, "St0-2", RUX_TRANSPORT_ADDRESS_TYPE_ServerReflexive, RUX_TRANSPORT_ADDRESS_STATE_Valid,
         0x5AFFBFFF},
    };
    for (const Row& r : rows)
    {
        // Puts the foundation of the current row into each failure message, as the line numbers
        // are the same for all rows.
        SCOPED_TRACE(r.foundation);
        const CandidateView v = Only(*r.stream, 1, r.foundation);
        EXPECT_EQ(v.type, r.type);
        EXPECT_EQ(v.state, r.state);
        EXPECT_EQ(v.priority, r.priority);
    }
    const CandidateView host3 = Only(a, 1, "H3");
    // The port is chosen by the system, so only the start of the text is compared: rfind with
    // position 0 matches nowhere but at the beginning.
    EXPECT_EQ(host3.address.rfind("127.0.0.4:", 0), 0u);
    EXPECT_EQ(Only(a, 1, "St3-2").address, "198.51.100.8:2000");
    // The related address of a static or discovered candidate is that of the host candidate it is
    // based on, port included.
    EXPECT_EQ(Only(a, 1, "St3").related, host3.address);
    EXPECT_EQ(Only(a, 1, "S3").related, host3.address);

    // A TCP address on an IP address in use by UDP gets an index of its own.
    RuxTransportPlugIn tcpTable{};
    // The table is otherwise empty. This is enough because the transport is used only for looking
    // up an index and no socket is created from it.
    tcpTable.type = "TCP";
    RuxTransport tcp{&tcpTable};
    struct IndexRow
    {
        RuxTransport* transport;
        const char* address;
        // Indexes 0 to 3 are taken by the first stream. The port plays no part in the match, since
        // port 7 still finds 0 and 1. Both unknown addresses get 4, the next free index, because
        // asking does not reserve it.
        uint64_t index;
    } indexes[] = {{net.udp(), "127.0.0.1:7", 0},
                   {net.udp(), "127.0.0.2:7", 1},
                   {&tcp, "127.0.0.1:7", 4},
                   {net.udp(), "127.0.0.9:7", 4}};
    for (const IndexRow& r : indexes)
    {
        Addresses probe(r.transport, {r.address});
        // A value that no row expects, so an index left unwritten by the call shows up as a
        // failure.
        uint64_t index = 99;
        ASSERT_TRUE(RuxIceMultimediaSessionGetAddressIndex(net.session(), probe.at(0), &index));
        EXPECT_EQ(index, r.index) << RuxTransportGetType(r.transport) << " " << r.address;
    }

    // A local peer-reflexive candidate found by a check on H0 towards a remote candidate "R7".
    Addresses remoteAddress(net.udp(), {"192.0.2.1:5000"});
    // The remote foundation is set by hand because it becomes the second half of the local
    // peer-reflexive foundation: index 0 and "R7" give "P0-R7".
    ASSERT_TRUE(RuxTransportAddressSetFoundationCStr(remoteAddress.at(0), "R7", Alloc()));
    net.Locked(
        [&]
        {
            RuxIceLocalCandidate* host = Only(a, 1, "H0").candidate;
            RuxIceRemoteCandidate remote;
            RuxIceRemoteCandidateConstruct(&remote, remoteAddress.at(0), a.get(), 1);
            // The pair and the remote candidate serve only as input. They are destructed again
            // inside the lambda, while the candidate made from them stays in the stream.
            RuxIceCandidatePair pair;
            ASSERT_NE(RuxIceCandidatePairConstruct(&pair, host, &remote, 0, RUX_ICE_CHECK_Waiting),
                      nullptr);
            const RuxSocketAddress mapped = SocketAddress("203.0.113.9:6000");
            EXPECT_NE(AddLocalPeerReflexiveCandidate(a.get(), &pair, &mapped), nullptr);
            RuxIceCandidatePairDestruct(&pair);
            RuxIceRemoteCandidateDestruct(&remote);
        });
    const CandidateView prflx = Only(a, 1, "P0-R7");
    EXPECT_EQ(prflx.type, RUX_TRANSPORT_ADDRESS_TYPE_PeerReflexive);
    // Type preference 110 (0x6E) places it between the host's 126 and the server-reflexive 100;
    // the rest is that of index 0 and component 1.
    EXPECT_EQ(prflx.priority, 0x6EFFFFFFu);
    EXPECT_EQ(prflx.address, "203.0.113.9:6000");
    EXPECT_EQ(prflx.related, Only(a, 1, "H0").address);
}

// Static maps behave differently from the mapping callback here: two maps of one local IP get the
// same foundation and the same priority, with no "-2" suffix and no lowered preference.
TEST_F(IceGathering, StaticAddressMapsOfOneAddressShareFoundationAndPriority)
{
    RuxIceConfiguration configuration;
    RuxIceConfigurationConstruct(&configuration, Alloc());
    RuxVector_RuxIceStaticAddressMap maps;
    RuxVector_RuxIceStaticAddressMapConstructDefault(&maps, Alloc());
    // Entry 0 is the local address to be mapped, entries 1 and 2 are its two mapped addresses, and
    // entry 3 is a local address that the stream does not use.
    Addresses ends(net.udp(), {"127.0.0.1:0", "192.0.2.9:0", "192.0.2.10:0", "127.0.0.5:0"});
    for (size_t mappedIndex : {1u, 2u})
    {
        RuxIceStaticAddressMap map;
        ASSERT_NE(RuxIceStaticAddressMapConstruct(&map, ends.at(0), ends.at(mappedIndex)), nullptr);
        RuxVector_RuxIceStaticAddressMapPushBack(&maps, &map);
        RuxIceStaticAddressMapDestruct(&map);
    }
    RuxIceStaticAddressMap other;  // another local IP: not used
    ASSERT_NE(RuxIceStaticAddressMapConstruct(&other, ends.at(3), ends.at(1)), nullptr);
    RuxVector_RuxIceStaticAddressMapPushBack(&maps, &other);
    RuxIceStaticAddressMapDestruct(&other);
    ASSERT_TRUE(RuxIceConfigurationSetStaticAddressMaps(&configuration, &maps));
    RuxVector_RuxIceStaticAddressMapDestruct(&maps);
    ASSERT_TRUE(RuxIceMultimediaSessionSetConfiguration(net.session(), &configuration));
    RuxIceConfigurationDestruct(&configuration);

    Addresses addresses(net.udp(), {"127.0.0.1:0"});
    Stream s(net.session(), 1, addresses);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.StartGathering());
    const std::vector<CandidateView> candidates = Candidates(net, s.get(), 1);
    ASSERT_EQ(candidates.size(), 3u);
    // Takes the colon along with the port, so the expected texts can be put together by appending
    // it. The maps themselves were given port 0.
    const std::string port = candidates[0].address.substr(candidates[0].address.find(':'));
    EXPECT_EQ(candidates[1].address, "192.0.2.9" + port) << "the mapped IP with the socket's port";
    EXPECT_EQ(candidates[2].address, "192.0.2.10" + port);
    for (size_t i : {1u, 2u})
    {
        EXPECT_EQ(candidates[i].foundation, "St0");
        EXPECT_EQ(candidates[i].priority, 0x5AFFFFFFu);
        EXPECT_EQ(candidates[i].state, RUX_TRANSPORT_ADDRESS_STATE_Valid);
    }
}

// One TCP address without a connection mode becomes two host candidates of the same component. A
// STUN server is configured all the same, to show that it is not asked.
TEST_F(IceGathering, TcpWithoutModeOffersAnActiveCandidateOnPort9AndAPassiveOne)
{
    UdpPeer server;
    UseStunServer(server.port());
    Addresses addresses(net.tcp(), {"127.0.0.1:0"});
    Stream s(net.session(), 1, addresses);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.StartGathering());
    const std::vector<CandidateView> candidates = Candidates(net, s.get(), 1);
    ASSERT_EQ(candidates.size(), 2u) << "no server-reflexive candidate over TCP";
    EXPECT_EQ(candidates[0].connectionMode, RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE);
    EXPECT_EQ(candidates[0].address, "127.0.0.1:9");
    // The active candidate ranks above the passive one, 0x7E6BFFFF against 0x7E65FFFF. Both stay
    // below the 0x7EFFFFFF that a UDP host gets at index 0.
    EXPECT_EQ(candidates[0].priority, 0x7E6BFFFFu);
    EXPECT_EQ(candidates[1].connectionMode, RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE);
    // The passive candidate has to be reachable, so it must show the port its socket was bound to
    // and not the 0 that was asked for.
    EXPECT_NE(candidates[1].address, "127.0.0.1:0");
    EXPECT_EQ(candidates[1].priority, 0x7E65FFFFu);
    EXPECT_EQ(candidates[0].foundation, "H0");
    EXPECT_EQ(candidates[1].foundation, "H0");
    EXPECT_EQ(server.Requests(), 0u);
    // Nothing is pending for TCP, so the report is complete as soon as the start returns, without
    // a wait.
    EXPECT_TRUE(s.reports.Last().complete);
}

TEST_F(IceGathering, CoturnSeesTheHostAddressSoTheServerReflexiveCandidateIsADuplicate)
{
    Turnserver turn;
    // Depends on a program outside the test, so the test is skipped where the server cannot run,
    // and does not fail.
    if (!turn.ready())
        GTEST_SKIP() << "coturn's turnserver could not be started on 127.0.0.1";
    UseStunServer(turn.port());
    Addresses addresses(net.udp(), {"127.0.0.1:0"});
    Stream s(net.session(), 1, addresses);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.StartGathering());
    // The answer travels over real sockets and arrives on another thread, hence a wait for the
    // report where the tests without a server can check at once.
    ASSERT_TRUE(RuxTestWaitFor([&] { return s.reports.Count() == 1; }));
    EXPECT_TRUE(s.reports.Last().complete);
    EXPECT_TRUE(s.reports.Last().allValid) << "the host candidate stays valid";
    const std::vector<CandidateView> candidates = Candidates(net, s.get(), 1);
    ASSERT_EQ(candidates.size(), 2u);
    // Nothing translates addresses on loopback, so the server reports the host address itself, and
    // the host candidate already stands for that.
    EXPECT_EQ(candidates[1].state, RUX_TRANSPORT_ADDRESS_STATE_Duplicate);
    EXPECT_EQ(candidates[1].address, candidates[0].address) << "coturn's XOR-MAPPED-ADDRESS";
    EXPECT_TRUE(candidates[0].isDefault);
    EXPECT_EQ(net.Locked([&] { return candidates[1].candidate->u.srflx.connectionInfo.type; }),
              RUX_ICE_CONNECTION_ClosedConnection);
}

// The wait doubles from 100 ms after each request: 100, 200, 400, 800, 1600 and 3200 ms. This puts
// the seven requests at 0, 100, 300, 700, 1500, 3100 and 6300 ms. After the last one 1600 ms are
// allowed for an answer, and 6300 + 1600 gives 7900.
TEST_F(IceGathering, ASilentServerGetsSevenRequestsAndTheCandidateFailsAt7900Ms)
{
    UdpPeer server;
    UseStunServer(server.port());
    Addresses addresses(net.udp(), {"127.0.0.1:0"});
    Stream s(net.session(), 1, addresses);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.StartGathering());
    uint64_t now = 0;
    size_t sent = 0;
    for (uint64_t at : {0, 100, 300, 700, 1500, 3100, 6300})
    {
        // The clock moves by differences while the table holds absolute times: going from 300 to
        // 700 advances it by 400.
        net.AdvanceMs(at - now);
        now = at;
        ++sent;
        // Time is simulated but the datagrams are real, so the peer needs a moment to count each
        // one. The clock must not move on before that, or sends could not be told apart.
        EXPECT_TRUE(RuxTestWaitFor([&] { return server.Requests() == sent; })) << "at " << at;
    }
    // Advances 1599 ms from 6300, to one millisecond before the end, where the candidate must
    // still be Pending. The next single millisecond has to settle it.
    net.AdvanceMs(7899 - now);
    CandidateView srflx = Candidates(net, s.get(), 1)[1];
    EXPECT_EQ(srflx.state, RUX_TRANSPORT_ADDRESS_STATE_Pending);
    EXPECT_TRUE(srflx.inProgress);
    EXPECT_EQ(s.reports.Count(), 0u);
    net.AdvanceMs(1);
    srflx = Candidates(net, s.get(), 1)[1];
    EXPECT_EQ(srflx.state, RUX_TRANSPORT_ADDRESS_STATE_Invalid);
    EXPECT_FALSE(srflx.inProgress);
    // The time-out settles the last pending candidate, which completes gathering. The host
    // candidate is what keeps allValid true.
    ASSERT_EQ(s.reports.Count(), 1u);
    EXPECT_TRUE(s.reports.Last().complete);
    EXPECT_TRUE(s.reports.Last().allValid);
    EXPECT_EQ(server.Requests(), 7u);
}

// A server's error response ends the discovery; its reason phrase is outside text and reaches the
// log escaped, so that it cannot forge a log line.
TEST_F(IceGathering, AnErrorResponseFailsTheCandidateAndItsReasonIsLoggedEscaped)
{
    LogCapture log("warning");
    UdpPeer server;
    // The reason holds a line break, a made-up log line, a backslash and a terminal escape
    // sequence, one sample of each kind that the log has to neutralise.
    server.AnswerError(400, "Bad\r\nRuxIce INFO forged \\ \x1b[2J");
    UseStunServer(server.port());
    Addresses addresses(net.udp(), {"127.0.0.1:0"});
    Stream s(net.session(), 1, addresses);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.StartGathering());
    ASSERT_TRUE(RuxTestWaitFor([&] { return s.reports.Count() == 1; }));
    EXPECT_EQ(Candidates(net, s.get(), 1)[1].state, RUX_TRANSPORT_ADDRESS_STATE_Invalid);
    // CR, LF and ESC appear as \x0d, \x0a and \x1b in plain characters. The backslash is doubled,
    // so that one sent by the server cannot be mistaken for the start of an escape.
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "Received STUN error response: 400 "
                        "Bad\\x0d\\x0aRuxIce INFO forged \\\\ \\x1b[2J."),
              1u);
    // Looks over the captured warnings as a whole, so a raw line break in a message other than the
    // expected one is caught too.
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "\n"), 0u);
}

// Follows one candidate through its life: discovered as Valid, refreshed with the same mapping,
// then Invalid once the server reports a different one.
TEST_F(IceGathering, ADiscoveredMappingBecomesTheDefaultAndIsKeptAlive)
{
    UdpPeer server;
    server.Answer("203.0.113.5:40000");
    UseStunServer(server.port());
    Addresses addresses(net.udp(), {"127.0.0.1:0"});
    Stream s(net.session(), 1, addresses);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.StartGathering());
    ASSERT_TRUE(RuxTestWaitFor([&] { return s.reports.Count() == 1; }));
    std::vector<CandidateView> candidates = Candidates(net, s.get(), 1);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[1].state, RUX_TRANSPORT_ADDRESS_STATE_Valid);
    EXPECT_EQ(candidates[1].address, "203.0.113.5:40000");
    EXPECT_TRUE(candidates[1].isDefault) << "a server-reflexive candidate replaces a host default";
    EXPECT_FALSE(candidates[0].isDefault);
    // The views are snapshots, so the candidate itself is kept for looking at its request and its
    // timer later on.
    RuxIceLocalCandidate* srflx = candidates[1].candidate;

    // The refresh goes out every 15 s and restarts on an unchanged answer.
    net.AdvanceMs(14999);
    EXPECT_EQ(server.Requests(), 1u);
    net.AdvanceMs(1);
    ASSERT_TRUE(RuxTestWaitFor([&] { return server.Requests() == 2; }));
    // The server counting the refresh does not mean that its answer has been handled. The request
    // info becomes empty only then, so the checks below wait for it.
    ASSERT_TRUE(RuxTestWaitFor(
        [&] {
            return net.Locked(
                [&] { return srflx->u.srflx.requestInfo.type == RUX_ICE_STUN_NoRequest; });
        }));
    EXPECT_EQ(Candidates(net, s.get(), 1)[1].state, RUX_TRANSPORT_ADDRESS_STATE_Valid);
    EXPECT_TRUE(RuxTimerPending(&srflx->u.srflx.keepaliveTimer));

    // A changed mapping ends the candidate; no new candidate is made for the new address.
    server.Answer("203.0.113.6:40000");
    // The full 15 s are needed again, because the unchanged answer restarted the timer.
    net.AdvanceMs(15000);
    ASSERT_TRUE(RuxTestWaitFor([&] { return server.Requests() == 3; }));
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        { return Candidates(net, s.get(), 1)[1].state == RUX_TRANSPORT_ADDRESS_STATE_Invalid; }));
    // Still the host and the old server-reflexive candidate, now Invalid: the list did not grow by
    // one for the new mapping.
    EXPECT_EQ(Candidates(net, s.get(), 1).size(), 2u);
    EXPECT_FALSE(RuxTimerPending(&srflx->u.srflx.keepaliveTimer));
}

// Builds a confirmed pair by hand, without running checks, then takes it through an idle interval,
// one with media, another idle one and finally a stop.
TEST_F(IceGathering, APairCarryingMediaSendsNoKeepaliveAndAnIdleOneOnePer15s)
{
    UdpPeer remotePeer;
    Addresses addresses(net.udp(), {"127.0.0.1:0"});
    Stream s(net.session(), 1, addresses);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.StartGathering());
    Addresses remoteAddress(net.udp(), {remotePeer.address().c_str()});
    RuxIceCandidatePair* pair = net.Locked(
        [&]() -> RuxIceCandidatePair*
        {
            RuxIceComponent* component = RuxIceMediaStreamGetComponent(s.get(), 1);
            RuxIceLocalCandidate* host =
                RuxList_RuxIceLocalCandidateFront(&component->localCandidateList.candidates);
            RuxIceRemoteCandidate remote;
            RuxIceRemoteCandidateConstruct(&remote, remoteAddress.at(0), s.get(), 1);
            // The list keeps its own copy. The pair below is therefore built on the list's
            // element, since the local variable is destructed straight away.
            RuxList_RuxIceRemoteCandidatePushBack(&component->remoteCandidateList.candidates,
                                                  &remote);
            RuxIceRemoteCandidateDestruct(&remote);
            RuxIceCandidatePair made;
            RuxIceCandidatePairConstruct(
                &made, host,
                RuxList_RuxIceRemoteCandidateBack(&component->remoteCandidateList.candidates), 0,
                RUX_ICE_CHECK_Confirmed);
            RuxList_RuxIceCandidatePairPushBack(&component->checkList.checks, &made);
            RuxIceCandidatePairDestruct(&made);
            // What a successful check leaves behind: an open connection and a running keepalive.
            RuxIceCandidatePair* p = RuxList_RuxIceCandidatePairBack(&component->checkList.checks);
            int32_t status = 0;
            p->remotePeerConnection =
                RuxStunEndpointOpenConnection(&host->u.host.stunEndpoint, remoteAddress.at(0),
                                              nullptr, &p->connectionInfo, &status);
            p->connectionInfo.type = RUX_ICE_CONNECTION_ConnectivityCheck;
            p->connectionInfo.connected = true;
            RuxTimerStart(&p->keepaliveTimer, net.session()->keepaliveInterval);
            return p;
        });
    ASSERT_NE(pair->remotePeerConnection, nullptr);

    net.AdvanceMs(15000);
    ASSERT_TRUE(RuxTestWaitFor([&] { return remotePeer.Indications().size() == 1; }));
    // The indication carries the address of the peer it is sent to, here the remote peer's own.
    EXPECT_EQ(remotePeer.Indications()[0], remotePeer.address()) << "XOR-MAPPED-ADDRESS";

    // Stands in for media: the flag says that something was sent since the last keepalive tick.
    net.Locked([&] { pair->sentSinceKeepalive = true; });
    net.AdvanceMs(15000);
    // The tick clears the flag instead of sending. That also proves that it ran, so the unchanged
    // count below does not merely mean that nothing happened yet.
    EXPECT_TRUE(net.Locked([&] { return !pair->sentSinceKeepalive; })) << "the tick went by";
    EXPECT_EQ(remotePeer.Indications().size(), 1u);
    net.AdvanceMs(15000);
    ASSERT_TRUE(RuxTestWaitFor([&] { return remotePeer.Indications().size() == 2; }));

    // A stopped pair neither sends nor keeps its timer going.
    net.Locked([&] { RuxIceCandidatePairStop(pair); });
    // The timer is still pending after the stop. Its next tick has to find the connection closed,
    // send nothing and not start the timer again.
    net.AdvanceMs(15000);
    EXPECT_FALSE(RuxTimerPending(&pair->keepaliveTimer));
    EXPECT_EQ(remotePeer.Indications().size(), 2u);
}
// Tells whether the timer's callback is being run at this moment. The field is changed by the
// timer's thread, so it is read under the lock of its tmt.
bool TickRunning(RuxTimer* timer)
{
    RuxPlainMutexLock(&timer->tmt->lock);
    const bool running = timer->runningBlock != nullptr;
    RuxPlainMutexUnlock(&timer->tmt->lock);
    return running;
}

TEST_F(IceGathering, StoppingAKeepaliveWhoseTickWaitsForTheMutexReturns)
{
    // Stops come with the session's mutex held; a keepalive tick that fired just then waits for
    // that mutex, so the stop must not wait for the tick.
    UdpPeer server;
    server.Answer("203.0.113.5:40000");
    UseStunServer(server.port());
    Addresses addresses(net.udp(), {"127.0.0.1:0"});
    Stream s(net.session(), 1, addresses);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.StartGathering());
    ASSERT_TRUE(RuxTestWaitFor([&] { return s.reports.Count() == 1; }));
    RuxIceLocalCandidate* srflx = Candidates(net, s.get(), 1)[1].candidate;
    RuxTimer* keepalive = &srflx->u.srflx.keepaliveTimer;
    net.Locked(
        [&]
        {
            // The clock is moved while this thread holds the mutex, so the tick starts but cannot
            // get any further than taking that mutex.
            net.clock().AdvanceSeconds(15);
            // Without this wait the stop might come before the tick has started, and the situation
            // under test would not arise.
            ASSERT_TRUE(RuxTestWaitFor([&] { return TickRunning(keepalive); }));
            // If the stop waited for the tick, neither could go on: the tick needs the mutex that
            // is held here. Reaching the next line is the main result of the test.
            RuxIceLocalServerReflexiveCandidateStop(srflx);
            EXPECT_FALSE(srflx->u.srflx.doingKeepAlive);
        });
    // Once the mutex is free the tick can run to its end. The checks below wait for that, so they
    // see what it did and not what it was about to do.
    ASSERT_TRUE(RuxTestWaitFor([&] { return !TickRunning(keepalive); }));
    // The one request is the discovery. The late tick found doingKeepAlive false, so it neither
    // sent a refresh nor restarted the timer.
    EXPECT_EQ(server.Requests(), 1u) << "the stopped keepalive sent nothing";
    EXPECT_FALSE(RuxTimerPending(keepalive));
}
}  // namespace
