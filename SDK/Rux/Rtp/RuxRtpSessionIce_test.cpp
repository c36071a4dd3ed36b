// RTP sessions over ICE: two sessions, each with an ICE agent of its own, gather host candidates on
// loopback, exchange credentials and candidates through the session's accessors, check, and then
// carry RTP and RTCP on components 1 and 2; over UDP and over ICE-TCP.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RuxLogCapture.h"
#include "RuxRtpSession.h"
#include "RuxRtpTesting.h"
#include "RuxTcpTransport.h"
#include "RuxTestClock.h"
#include "RuxTestUdpPeer.h"
#include "RuxTransportReceiverTesting.h"
#include "RuxUdpTransport.h"

namespace
{
using rtptest::Bytes;

// These are the RTCP packet types of RFC 3550, 200 for a sender report and 203 for a BYE. Saw
// looks for them among the types that OnSubpacket recorded.
constexpr uint32_t kRtcpSr = 200;
constexpr uint32_t kRtcpBye = 203;

// Formats the pointer with %p so that an expected log line can name one particular session. This
// is how the tests tell a's lines from b's in the shared log.
std::string Hex(const void* p)
{
    char text[32];
    snprintf(text, sizeof text, "%p", const_cast<void*>(p));
    return text;
}

// Owns one address vector for the length of a scope. Copying is deleted because two copies of the
// struct would both destruct the same storage.
class AddressVector
{
public:
    AddressVector()
    {
        RuxVector_RuxTransportAddressConstructDefault(&v_, RuxAllocatorGetDefault());
    }
    ~AddressVector() { RuxVector_RuxTransportAddressDestruct(&v_); }
    AddressVector(const AddressVector&) = delete;
    AddressVector& operator=(const AddressVector&) = delete;
    RuxVector_RuxTransportAddress* get() { return &v_; }
    size_t size() const { return RuxVector_RuxTransportAddressSize(&v_); }

private:
    RuxVector_RuxTransportAddress v_;
};

uint16_t PortOf(const RuxTransportAddress* a)
{
    return RuxSocketAddressGetPort(RuxTransportAddressGetAddress(a));
}

// One RTP session with an ICE agent of its own; records what its callbacks saw.
class IcePeer
{
public:
    // Gathers on 127.0.0.1 with the given transport (UDP or TCP).
    IcePeer(RuxTransport* transport, RuxTimerManager* timers, bool offerer)
    {
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        // The connection and the agent are built before the session, which is given pointers to
        // both. Destruct takes them down in the opposite order.
        RuxConnectionConstruct(&connection_, 1, RuxSourceType{}, 2, allocator);
        iceLive_ = RuxIceMultimediaSessionConstruct(&ice, timers, allocator) != nullptr;
        // If the agent can't be built, ok stays false and the session is never constructed, so
        // Destruct must not touch either of them.
        if (!iceLive_)
            return;
        RuxIceMultimediaSessionSetOfferer(&ice, offerer);
        // Port 0 lets the system choose the port, so two peers can gather on the same loopback
        // address without colliding.
        RuxSocketAddress any;
        RuxSocketAddressConstructFromCStr(&any, "127.0.0.1:0");
        RuxTransportAddress local;
        RuxTransportAddressConstructFromSocketAddress(&local, transport, &any);
        RuxTransportAddressSetDefault(&local, RUX_TRUE);
        AddressVector locals;
        RuxVector_RuxTransportAddressPushBack(locals.get(), &local);
        RuxTransportAddressDestruct(&local);
        RuxSocketAddressDestruct(&any);
        RuxRtpSessionCallbacks cb;
        // Unlike the sessions without ICE, this one passes handlers for the end of gathering and
        // for the connectivity result. Connect and the tests wait on the counters those handlers
        // raise.
        RuxRtpSessionCallbacksConstruct(&cb, 1, OnRtp, OnSubpacket, nullptr, OnGathered,
                                        OnConnectivity, timers, RuxTimeFromMilliseconds(100), 90000,
                                        nullptr, allocator);
        // The last argument is the media connection pointer. Of reads it back in every callback to
        // get from the session to its IcePeer.
        ok = RuxRtpSessionConstruct(&session, RUX_RTCP_SESSION_AVPF, &cb, 64000, locals.get(),
                                    nullptr, &ice, &connection_, nullptr, this) != nullptr;
    }
    ~IcePeer() { Destruct(); }
    IcePeer(const IcePeer&) = delete;
    IcePeer& operator=(const IcePeer&) = delete;

    // Each part is destructed only if its flag is set, and the flag is cleared at once. A test may
    // therefore call this midway to close a peer's sockets, and the destructor can run it again
    // without effect.
    void Destruct()
    {
        if (ok)
            RuxRtpSessionDestruct(&session);
        ok = false;
        if (iceLive_)
            RuxIceMultimediaSessionDestruct(&ice);
        iceLive_ = false;
        if (connectionLive_)
            RuxConnectionDestruct(&connection_);
        connectionLive_ = false;
    }

    // Gathering finishes on another thread, so this polls the counter that OnGathered raises. The
    // peer's candidates can be read once it returns true.
    bool WaitGathered()
    {
        return RuxTestWaitFor([&] { return gathered.load() >= 1; });
    }
    bool LearnCredentialsFrom(IcePeer& peer)
    {
        // The strings are borrowed from the peer's session and passed straight on, so that session
        // must be alive during the call. If the getter fails, the && keeps the null pointers from
        // reaching the setter.
        const char* ufrag = nullptr;
        const char* password = nullptr;
        bool lite = true;
        return RuxRtpSessionGetLocalIceState(&peer.session, &ufrag, &password, &lite) &&
               RuxRtpSessionSetRemoteIceState(&session, ufrag, password, lite);
    }
    // The peer's valid candidates of both components as this session's destinations.
    bool SetDestinationsTo(IcePeer& peer, bool* connected = nullptr)
    {
        // One list is filled for each component. The peer must have finished gathering, or the
        // lists are empty and the size checks below fail.
        AddressVector rtp;
        AddressVector rtcp;
        EXPECT_TRUE(RuxRtpSessionGetLocalRtpAddresses(&peer.session, rtp.get(), true));
        EXPECT_TRUE(RuxRtpSessionGetLocalRtcpAddresses(&peer.session, rtcp.get(), true));
        EXPECT_GT(rtp.size(), 0u);
        EXPECT_GT(rtcp.size(), 0u);
        // The result is returned and not asserted, because one test expects a refusal here.
        return RuxRtpSessionSetDestinations(&session, rtp.get(), rtcp.get(), nullptr, connected);
    }
    bool Send(uint32_t ssrc, uint16_t seq, const Bytes& payload)
    {
        RuxRtpHeader header;
        RuxRtpHeaderConstruct(&header, RuxAllocatorGetDefault());
        header.ssrc = ssrc;
        header.sequenceNumber = seq;
        // The timestamp follows from the sequence number, so a packet is fully determined by its
        // arguments: sequence number 7 gives 21000.
        header.timestamp = seq * 3000u;
        header.payloadType = 96;
        header.receiveTime = RUX_TIME_INFINITE;
        rtptest::Buffer b(payload);
        const bool sent =
            RuxRtpSessionSendRtp(&session, &header, b.get(), payload.size(), RUX_TIME_INFINITE);
        RuxRtpHeaderDestruct(&header);
        return sent;
    }
    // Returns a copy made under the lock. OnRtp may append from another thread while the test is
    // still looking at the result.
    std::vector<std::pair<uint32_t, Bytes>> Rtp()
    {
        std::lock_guard<std::mutex> l(m_);
        return rtp_;
    }
    // Searches everything recorded since construction, so a subpacket that arrived before the call
    // counts too.
    bool Saw(uint32_t subpacketType)
    {
        std::lock_guard<std::mutex> l(m_);
        for (uint32_t t : subpackets_)
            if (t == subpacketType)
                return true;
        return false;
    }
    // Reads the flag under the session's own mutex, since RTCP is started and stopped from threads
    // other than the test's.
    bool RtcpStarted()
    {
        RuxMutexGuard g(&session.mutex);
        return session.rtcpSession.started;
    }

    RuxIceMultimediaSession ice;
    RuxRtpSession session;
    bool ok = false;
    // These three are atomic because callbacks write them while the test thread polls them without
    // taking m_.
    std::atomic<int> gathered{0};
    std::atomic<int> connectivityCalls{0};
    std::atomic<bool> connectivitySuccess{false};

private:
    static IcePeer* Of(RuxRtpSession* s)
    {
        return static_cast<IcePeer*>(RuxRtpSessionGetMediaConnection(s));
    }
    static void OnRtp(RuxRtpSession* s, const RuxRtpHeader* h, const RuxDataBuffer* payload, bool,
                      const RuxTransportPacketInfo*)
    {
        IcePeer* p = Of(s);
        const uint8_t* d = RuxDataBufferGetDataConst(payload);
        std::lock_guard<std::mutex> l(p->m_);
        // The payload is copied into Bytes because the test reads it long after the callback has
        // returned.
        p->rtp_.emplace_back(h->ssrc, Bytes(d, d + RuxDataBufferGetLength(payload)));
    }
    static void OnSubpacket(RuxRtpSession* s, const RuxRtcpSubpacket* sp)
    {
        IcePeer* p = Of(s);
        std::lock_guard<std::mutex> l(p->m_);
        p->subpackets_.push_back(sp->type);
    }
    static void OnGathered(RuxRtpSession* s, bool) { Of(s)->gathered++; }
    static void OnConnectivity(RuxRtpSession* s, bool success)
    {
        // The result is stored before the counter is raised. Waiters poll the counter and then
        // read the result, so the reverse order could show them a stale false.
        Of(s)->connectivitySuccess = success;
        Of(s)->connectivityCalls++;
    }

    RuxConnection connection_;
    // Starts true because the constructor builds the connection unconditionally, before anything
    // that can fail. iceLive_ starts false and is set from the agent's result.
    bool connectionLive_ = true;
    bool iceLive_ = false;
    // Guards rtp_ and subpackets_, which callbacks fill and the test thread reads.
    std::mutex m_;
    std::vector<std::pair<uint32_t, Bytes>> rtp_;
    std::vector<uint32_t> subpackets_;
};

// Offerer a and answerer b: gathered, credentials and candidates exchanged, checked.
void Connect(IcePeer& a, IcePeer& b)
{
    ASSERT_TRUE(a.ok && b.ok);
    ASSERT_TRUE(a.WaitGathered());
    ASSERT_TRUE(b.WaitGathered());
    // Both sides need the other's credentials before either sets destinations, because a session
    // refuses destinations while its remote ICE state is unknown.
    ASSERT_TRUE(a.LearnCredentialsFrom(b));
    ASSERT_TRUE(b.LearnCredentialsFrom(a));
    ASSERT_TRUE(a.SetDestinationsTo(b));
    ASSERT_TRUE(b.SetDestinationsTo(a));
    // Both results must be in before success is judged, since the two agents finish at different
    // moments. The limit is 20 seconds.
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return a.connectivityCalls.load() && b.connectivityCalls.load(); }, 20000));
    EXPECT_TRUE(a.connectivitySuccess.load());
    EXPECT_TRUE(b.connectivitySuccess.load());
}

// Holds the loop, both transports and the peers made by a test, so that one fixture serves the UDP
// tests and the ICE-TCP test.
class IceRtpSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loop.ok);
        ASSERT_NE(RuxUdpTransportConstruct(&udp, loop.Engine(), RuxAllocatorGetDefault()), nullptr);
        ASSERT_NE(RuxTcpTransportConstruct(&tcp, loop.Engine(), RuxAllocatorGetDefault()), nullptr);
        // Set only after both transports exist. If an assertion above fails, TearDown still runs
        // and must skip the transports.
        live = true;
    }
    void TearDown() override
    {
        // The peers go first because their sessions use sockets of the transports destructed
        // below.
        peers.clear();
        if (!live)
            return;
        RuxTcpTransportDestruct(&tcp);
        RuxUdpTransportDestruct(&udp);
    }
    IcePeer& Make(RuxTransport* transport, bool offerer)
    {
        // Peers are held by pointer so that the reference returned for the first one stays valid
        // when the vector grows for the second.
        peers.push_back(std::make_unique<IcePeer>(transport, loop.Timers(), offerer));
        return *peers.back();
    }
    RuxTransport* Udp() { return RuxUdpTransportGetTransport(&udp); }
    RuxTransport* Tcp() { return RuxTcpTransportGetTransport(&tcp); }

    TestLoop loop;
    RuxUdpTransport udp;
    RuxTcpTransport tcp;
    bool live = false;
    std::vector<std::unique_ptr<IcePeer>> peers;
};

// Walks one pair through the whole sequence by hand, where other tests use Connect, so that the
// state between the steps can be checked as well.
TEST_F(IceRtpSessionTest, ConnectivityCompletesRtcpStartsAndMediaFlowsBothWays)
{
    IcePeer& a = Make(Udp(), true);
    IcePeer& b = Make(Udp(), false);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_TRUE(RuxRtpSessionUsesIce(&a.session));
    ASSERT_TRUE(a.WaitGathered());
    ASSERT_TRUE(b.WaitGathered());

    // Before the remote credentials are set, destinations are refused and nothing is checked.
    {
        // This capture has a scope of its own, so it ends before the debug capture further down
        // begins.
        LogCapture log("error");
        EXPECT_FALSE(a.SetDestinationsTo(b));
        EXPECT_FALSE(a.session.iceCheckingStarted);
        EXPECT_EQ(1u, log.CountContaining(RUX_LOG_ERROR, "before the remote ICE state"));
    }

    LogCapture log("debug");
    ASSERT_TRUE(a.LearnCredentialsFrom(b));
    ASSERT_TRUE(b.LearnCredentialsFrom(a));
    // Starts true so that the false expected next can only come from the call having written it.
    bool connected = true;
    ASSERT_TRUE(a.SetDestinationsTo(b, &connected));
    EXPECT_FALSE(connected);  // checking has only begun
    ASSERT_TRUE(b.SetDestinationsTo(a));
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return a.connectivityCalls.load() && b.connectivityCalls.load(); }, 20000));
    EXPECT_TRUE(a.connectivitySuccess.load());
    EXPECT_TRUE(b.connectivitySuccess.load());
    // Exactly one line may carry a's address, so a result handled twice would fail here even if
    // the counter were right.
    EXPECT_EQ(1u, log.Count(RUX_LOG_DEBUG, "RTP session " + Hex(&a.session) +
                                               ": connectivity checking complete, success=true"));
    EXPECT_TRUE(a.RtcpStarted());
    EXPECT_TRUE(b.RtcpStarted());
    // Destinations again: checking is not started twice, and connected now reports the result.
    ASSERT_TRUE(a.SetDestinationsTo(b, &connected));
    EXPECT_TRUE(connected);
    EXPECT_EQ(1, a.connectivityCalls.load());

    ASSERT_TRUE(a.Send(0x11111111, 7, {1, 2, 3}));
    ASSERT_TRUE(b.Send(0x22222222, 9, {4, 5}));
    // Both directions are sent before either is awaited, so the two packets can cross on the
    // checked pair.
    ASSERT_TRUE(RuxTestWaitFor([&] { return !a.Rtp().empty() && !b.Rtp().empty(); }));
    EXPECT_EQ(0x11111111u, b.Rtp()[0].first);
    EXPECT_EQ((Bytes{1, 2, 3}), b.Rtp()[0].second);
    EXPECT_EQ(0x22222222u, a.Rtp()[0].first);
    EXPECT_EQ((Bytes{4, 5}), a.Rtp()[0].second);
    // RTCP runs on component 2: each side reports as a sender.
    EXPECT_TRUE(RuxTestWaitFor([&] { return a.Saw(kRtcpSr) && b.Saw(kRtcpSr); }, 10000));

    // Stop sends a BYE over the checked pair.
    RuxRtpSessionStop(&a.session, "done");
    EXPECT_TRUE(RuxTestWaitFor([&] { return b.Saw(kRtcpBye); }));
    // Stopping also clears the check result, so the session no longer counts as connected.
    EXPECT_FALSE(a.session.iceCheckSucceeded);
}

TEST_F(IceRtpSessionTest, OnlyTheValidatedRemoteIsDeliveredAndTheAccessorsReadTheStream)
{
    IcePeer& a = Make(Udp(), true);
    IcePeer& b = Make(Udp(), false);
    Connect(a, b);
    RuxRtpSession* s = &a.session;

    // Credentials: what the agents hold.
    const char* ufrag = nullptr;
    const char* password = nullptr;
    // Starts true, so the false expected below shows that the getter filled it in.
    bool lite = true;
    ASSERT_TRUE(RuxRtpSessionGetLocalIceState(s, &ufrag, &password, &lite));
    EXPECT_STREQ(RuxStringCStr(&a.ice.localUfrag), ufrag);
    EXPECT_STREQ(RuxStringCStr(&a.ice.localPassword), password);
    EXPECT_FALSE(lite);
    ASSERT_TRUE(RuxRtpSessionGetRemoteIceState(s, &ufrag, &password, &lite));
    // What a holds as remote credentials must be exactly what b's agent generated, which shows
    // that LearnCredentialsFrom carried them over unchanged.
    EXPECT_STREQ(RuxStringCStr(&b.ice.localUfrag), ufrag);
    EXPECT_STREQ(RuxStringCStr(&b.ice.localPassword), password);

    // Addresses: the selected pair's ends are the other side's selected ends.
    for (const bool rtcp : {false, true})
    {
        SCOPED_TRACE(rtcp ? "RTCP" : "RTP");
        auto local = rtcp ? RuxRtpSessionGetLocalRtcpAddress : RuxRtpSessionGetLocalRtpAddress;
        auto remote = rtcp ? RuxRtpSessionGetRemoteRtcpAddress : RuxRtpSessionGetRemoteRtpAddress;
        RuxTransportAddress mine, theirs, peerLocal;
        ASSERT_TRUE(local(s, &mine));
        ASSERT_TRUE(remote(s, &theirs));
        ASSERT_TRUE(local(&b.session, &peerLocal));
        EXPECT_EQ(PortOf(&peerLocal), PortOf(&theirs));
        EXPECT_NE(PortOf(&mine), PortOf(&theirs));
        RuxTransportAddressDestruct(&mine);
        RuxTransportAddressDestruct(&theirs);
        RuxTransportAddressDestruct(&peerLocal);
        AddressVector remotes;
        ASSERT_TRUE((rtcp ? RuxRtpSessionGetRemoteRtcpAddresses
                          : RuxRtpSessionGetRemoteRtpAddresses)(s, remotes.get()));
        EXPECT_GT(remotes.size(), 0u);
    }

    // Precedence reaches the selected socket of the right component, read back by getsockopt.
    auto tos = [](RuxTransportSocket* socket)
    {
        // Starts at -1 so that a failed getsockopt can't be mistaken for a TOS of 0, which is a
        // value the test expects.
        int v = -1;
        socklen_t n = sizeof v;
        // The cast holds only for sockets of the UDP transport, which is the one this test gathers
        // on.
        getsockopt(reinterpret_cast<RuxUdpSocket*>(socket)->socket.handle, IPPROTO_IP, IP_TOS, &v,
                   &n);
        return v;
    };
    // Component 1 is RTP and component 2 is RTCP. They must be different sockets for the
    // precedence checks to mean anything.
    RuxTransportSocket* rtpSocket = RuxIceMediaStreamGetSocket(&s->iceStream, 1);
    RuxTransportSocket* rtcpSocket = RuxIceMediaStreamGetSocket(&s->iceStream, 2);
    ASSERT_TRUE(rtpSocket && rtcpSocket);
    ASSERT_NE(rtpSocket, rtcpSocket);
    ASSERT_TRUE(RuxRtpSessionSetRtpPrecedence(s, 46));
    // The precedence takes the upper six bits of the TOS byte, so 46 reads back as 184. The RTCP
    // socket must still read 0.
    EXPECT_EQ(46 << 2, tos(rtpSocket));
    EXPECT_EQ(0, tos(rtcpSocket));
    ASSERT_TRUE(RuxRtpSessionSetPrecedence(s, 10));
    EXPECT_EQ(10 << 2, tos(rtcpSocket));
    // A precedence of -1 is accepted and leaves the socket at 184.
    EXPECT_TRUE(RuxRtpSessionSetRtpPrecedence(s, -1));
    EXPECT_EQ(46 << 2, tos(rtpSocket));
    uint32_t precedence = 0;
    ASSERT_TRUE(RuxRtpSessionGetRtpPrecedence(s, &precedence));
    // The getter reports the whole TOS byte, 184 here, and not the 46 that was set.
    EXPECT_EQ(static_cast<uint32_t>(tos(rtpSocket)), precedence);

    // A stranger on the peer's IP, sending to the selected local candidate, reaches neither onRtp
    // nor the RTCP tables; the peer's packet behind it in the same socket queue is delivered.
    RuxTransportAddress selected;
    ASSERT_TRUE(RuxRtpSessionGetLocalRtpAddress(s, &selected));
    const uint16_t rtpPort = PortOf(&selected);
    RuxTransportAddressDestruct(&selected);
    RuxTestUdpPeer stranger;
    // The bytes form a well-formed RTP packet with SSRC 0xEEEEEEEE, so it is dropped for its
    // source and not for its contents. The same SSRC is looked up at the end.
    stranger.SendTo(rtpPort, {0x80, 96, 0, 1, 0, 0, 0, 1, 0xEE, 0xEE, 0xEE, 0xEE, 1, 2});
    ASSERT_TRUE(b.Send(0x33333333, 1, {7}));
    ASSERT_TRUE(RuxTestWaitFor([&] { return !a.Rtp().empty(); }));
    const auto rtp = a.Rtp();
    // The stranger's packet was queued first, so once b's has arrived the stranger's has been
    // dealt with, and a count of one shows that it was dropped.
    ASSERT_EQ(1u, rtp.size());
    EXPECT_EQ(0x33333333u, rtp[0].first);
    // The lookups return pointers into the session's member table, so the mutex is held while they
    // are checked.
    RuxMutexGuard g(&s->mutex);
    EXPECT_EQ(nullptr, RuxRtcpSessionFindRemoteMember(&s->rtcpSession, 0xEEEEEEEE));
    EXPECT_NE(nullptr, RuxRtcpSessionFindRemoteMember(&s->rtcpSession, 0x33333333));
}

TEST_F(IceRtpSessionTest, AConnectivityResultAfterStopOnlyLogsTheRace)
{
    IcePeer& a = Make(Udp(), true);
    ASSERT_TRUE(a.ok);
    RuxRtpSessionStop(&a.session, nullptr);
    for (const bool success : {true, false})
    {
        SCOPED_TRACE(success);
        LogCapture log("all");
        // Calls the completion handler directly, which gives the late result on demand, with no
        // need to hit the real race between checking and Stop.
        RuxRtpSessionOnIceConnectivityCheckingComplete(&a.session.iceStream, success, &a.session);
        const std::string expected =
            "RTP session " + Hex(&a.session) +
            ": connectivity checking complete (success=" + (success ? "true" : "false") +
            ") when !started -- race with shutdown?";
        EXPECT_EQ(1u, log.Count(RUX_LOG_DEBUG, expected));
        // This fragment belongs to the line logged by a running session. Finding it would mean the
        // handler had not noticed the stop.
        EXPECT_EQ(0u, log.CountContaining(RUX_LOG_DEBUG, "complete, success="));
        EXPECT_EQ(0u, log.CountLevel(RUX_LOG_WARNING));
        EXPECT_EQ(0, a.connectivityCalls.load());
        EXPECT_FALSE(a.RtcpStarted());
        EXPECT_FALSE(a.session.iceCheckSucceeded);
    }
}

// Over TCP each component has a connection of its own, so a peer going away is seen as two
// closings, and the RTCP one must stop the reports.
TEST_F(IceRtpSessionTest, OnIceTcpTheRtcpComponentClosingStopsRtcp)
{
    IcePeer& a = Make(Tcp(), true);
    IcePeer& b = Make(Tcp(), false);
    Connect(a, b);
    ASSERT_TRUE(a.Send(0x44444444, 1, {1, 2}));
    ASSERT_TRUE(RuxTestWaitFor([&] { return !b.Rtp().empty(); }));
    EXPECT_EQ((Bytes{1, 2}), b.Rtp()[0].second);
    // RTCP must be running at this point, or the false at the end would prove nothing.
    ASSERT_TRUE(a.RtcpStarted());

    LogCapture log("info");
    b.Destruct();  // closes both of the peer's connections
    const std::string rtcpLine = "RTP session " + Hex(&a.session) +
                                 ": ICE component 2 (RTCP connection) closed.  Stopping RTCP.";
    // The closings are noticed on the loop thread some time after Destruct returns, so the test
    // waits for the log lines before it reads the RTCP state.
    ASSERT_TRUE(RuxTestWaitFor([&] { return log.Count(RUX_LOG_INFO, rtcpLine) == 1; }));
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_INFO,
                             "RTP session " + Hex(&a.session) + ": ICE component 1 closed.") == 1;
        }));
    EXPECT_FALSE(a.RtcpStarted());
}
}  // namespace
