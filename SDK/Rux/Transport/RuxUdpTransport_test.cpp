#include "RuxUdpTransport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "RuxLogCapture.h"
#include "RuxTestClock.h"
#include "RuxTransportReceiverTesting.h"

namespace
{
// A transport address of the transport for text such as "127.0.0.1:0", with a port range.
struct LocalAddress
{
    RuxTransportAddress t;
    LocalAddress(RuxTransport* transport, const char* text, uint16_t minPort = 0,
                 uint16_t maxPort = 65535)
    {
        const RuxSocketAddress s = Address(text);
        EXPECT_NE(RuxTransportAddressConstructFromSocketAddress(&t, transport, &s), nullptr);
        RuxTransportAddressSetMinPort(&t, minPort);
        RuxTransportAddressSetMaxPort(&t, maxPort);
    }
    ~LocalAddress() { RuxTransportAddressDestruct(&t); }
};

uint16_t LocalPort(RuxTransportSocket* socket)
{
    RuxTransportAddress local;
    EXPECT_TRUE(RuxTransportSocketGetLocalAddress(socket, &local));
    const uint16_t port = RuxSocketAddressGetPort(RuxTransportAddressGetAddress(&local));
    RuxTransportAddressDestruct(&local);
    return port;
}

// Plain UDP sockets holding ports, so that the transport must look elsewhere. Ports it cannot
// take make the test skip (some other program holds them).
struct PortBlocker
{
    std::vector<int> fds;
    bool ok = true;
    explicit PortBlocker(const std::vector<uint16_t>& ports)
    {
        for (uint16_t port : ports)
        {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ok = ok && fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            fds.push_back(fd);
        }
    }
    ~PortBlocker()
    {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
};

class UdpTransport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loop.ok);
        ASSERT_NE(RuxUdpTransportConstruct(&udp, loop.Engine(), RuxAllocatorGetDefault()), nullptr);
        transport = RuxUdpTransportGetTransport(&udp);
    }
    void TearDown() override
    {
        for (RuxTransportSocket* s : sockets)
        {
            RuxTransportSocketStop(s);
            RuxTransportDestroySocket(transport, s);
        }
        RuxUdpTransportDestruct(&udp);
    }
    RuxTransportSocket* Open(const char* text, uint16_t minPort = 0, uint16_t maxPort = 65535)
    {
        LocalAddress local(transport, text, minPort, maxPort);
        RuxTransportSocket* s = RuxTransportCreateSocket(transport, &local.t);
        if (s)
            sockets.push_back(s);
        return s;
    }
    void Close(RuxTransportSocket* s)
    {
        std::erase(sockets, s);
        RuxTransportSocketStop(s);
        RuxTransportDestroySocket(transport, s);
    }
    bool OpenPair(const char* text, uint16_t minPort, uint16_t maxPort, uint16_t* p1, uint16_t* p2)
    {
        LocalAddress local(transport, text, minPort, maxPort);
        RuxTransportSocket* a = nullptr;
        RuxTransportSocket* b = nullptr;
        if (!RuxTransportCreateSocketPair(transport, &local.t, nullptr, &a, &b))
            return false;
        sockets.push_back(a);
        sockets.push_back(b);
        *p1 = LocalPort(a);
        *p2 = LocalPort(b);
        return true;
    }

    TestLoop loop;
    RuxUdpTransport udp;
    RuxTransport* transport = nullptr;
    std::vector<RuxTransportSocket*> sockets;
};

TEST_F(UdpTransport, PlugInIdentity)
{
    EXPECT_STREQ(RuxTransportGetType(transport), "UDP");
    EXPECT_FALSE(RuxTransportIsReliable(transport));
    EXPECT_TRUE(RuxTransportIsConnectionless(transport));
    EXPECT_TRUE(RuxTransportIsPacketOriented(transport));
    EXPECT_TRUE(RuxUdpTransportIsUdp(transport));
    RuxUdpTransport none;
    EXPECT_EQ(RuxUdpTransportConstructEngines(&none, nullptr, 0, RuxAllocatorGetDefault()),
              nullptr);
}

TEST_F(UdpTransport, TwoSocketsExchangeDatagramsWithPacketInfoOnTheLoopThread)
{
    RuxTransportSocket* a = Open("127.0.0.1:0");
    RuxTransportSocket* b = Open("127.0.0.1:0");
    ASSERT_TRUE(a && b);
    RecordingReceiver ra;
    RecordingReceiver rb;
    ASSERT_TRUE(RuxTransportSocketStart(a, ra.Get()));
    ASSERT_TRUE(RuxTransportSocketStart(b, rb.Get()));

    RuxTransportAddress toB;
    ASSERT_TRUE(RuxTransportSocketGetLocalAddress(b, &toB));
    int32_t state = -1;
    RuxTransportConnection* ab = RuxTransportSocketCreateConnection(a, &toB, nullptr, &state);
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(state, RUX_TRANSPORT_CONNECTION_OPEN);
    EXPECT_EQ(RuxTransportConnectionGetState(ab), RUX_TRANSPORT_CONNECTION_OPEN);
    char printed[64];
    RuxTransportConnectionPrintRemoteAddress(ab, printed, sizeof printed);
    EXPECT_EQ(std::string(printed), "127.0.0.1:" + std::to_string(LocalPort(b)));

    const RuxTime before = RuxTimeGetCurrentMonotonicTime();
    ASSERT_TRUE(RuxTransportConnectionSend(ab, "hello", 5));
    ASSERT_TRUE(RuxTestWaitFor([&] { return rb.DatagramCount() == 1; }));
    rb.With(
        [&]
        {
            const auto& d = rb.datagrams[0];
            EXPECT_EQ(d.data, "hello");
            EXPECT_TRUE(d.terminated);
            EXPECT_EQ(RuxSocketAddressGetPort(&d.source), LocalPort(a));
            EXPECT_GE(RuxTransportPacketInfoGetArrivalTime(&d.info), before);
            const RuxTime ready = RuxTransportPacketInfoGetReadyTime(&d.info);
            EXPECT_TRUE(ready == RUX_TIME_INFINITE ||
                        ready <= RuxTransportPacketInfoGetArrivalTime(&d.info));
            EXPECT_GE(RuxTransportPacketInfoGetDelay(&d.info), 0);
            EXPECT_EQ(d.thread, loop.Thread());
            return 0;
        });

    // The reply goes back through a connection made from the recorded source, as a gather send.
    RuxTransportAddress toA;
    ASSERT_TRUE(RuxTransportConnectionGetLocalAddress(ab, &toA));
    RuxTransportConnection* ba = RuxTransportSocketCreateConnection(b, &toA, nullptr, &state);
    ASSERT_NE(ba, nullptr);
    char part1[] = "wor";
    char part2[] = "ld";
    const RuxTransportBuffer parts[] = {{part1, 3}, {part2, 2}};
    ASSERT_TRUE(RuxTransportConnectionSendMsg(ba, parts, 2));
    ASSERT_TRUE(RuxTestWaitFor([&] { return ra.DatagramCount() == 1; }));
    EXPECT_EQ(ra.With([&] { return ra.datagrams[0].data; }), "world");

    RuxTransportSocketDestroyConnection(a, ab);
    RuxTransportSocketDestroyConnection(b, ba);
    RuxTransportAddressDestruct(&toA);
    RuxTransportAddressDestruct(&toB);
}

TEST_F(UdpTransport, TheLargestIpv4DatagramArrivesWhole)
{
    RuxTransportSocket* a = Open("127.0.0.1:0");
    RuxTransportSocket* b = Open("127.0.0.1:0");
    ASSERT_TRUE(a && b);
    RecordingReceiver rb;
    ASSERT_TRUE(RuxTransportSocketStart(b, rb.Get()));
    ASSERT_TRUE(RuxTransportSocketSetSendBufferSize(a, 256 * 1024));
    RuxTransportAddress toB;
    ASSERT_TRUE(RuxTransportSocketGetLocalAddress(b, &toB));
    int32_t state;
    RuxTransportConnection* ab = RuxTransportSocketCreateConnection(a, &toB, nullptr, &state);
    std::string big(65507, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 1);
    ASSERT_TRUE(RuxTransportConnectionSend(ab, big.data(), big.size()));
    ASSERT_TRUE(RuxTestWaitFor([&] { return rb.DatagramCount() == 1; }));
    EXPECT_TRUE(rb.With([&] { return rb.datagrams[0].data == big && rb.datagrams[0].terminated; }));
    RuxTransportSocketDestroyConnection(a, ab);
    RuxTransportAddressDestruct(&toB);
}

// A datagram the system refuses fails every send alike (as a firewall refusing each packet does):
// the error is logged once a second per socket with the count, through both send calls. The test
// clock stands at the real time, so the whole flood falls inside one virtual second.
TEST_F(UdpTransport, AFloodOfRefusedSendsIsLoggedOnceASecondWithTheCount)
{
    RuxTestClock clock(RuxTimeGetCurrentMonotonicTime());
    RuxTransportSocket* a = Open("127.0.0.1:0");
    RuxTransportSocket* b = Open("127.0.0.1:0");
    ASSERT_TRUE(a && b);
    RuxTransportAddress toB;
    ASSERT_TRUE(RuxTransportSocketGetLocalAddress(b, &toB));
    int32_t state;
    RuxTransportConnection* ab = RuxTransportSocketCreateConnection(a, &toB, nullptr, &state);
    ASSERT_NE(ab, nullptr);
    std::string tooBig(65508, 'x');  // one byte over the largest IPv4 datagram
    const RuxTransportBuffer parts[2] = {{tooBig.data(), 60000}, {tooBig.data(), 5508}};
    LogCapture log("error");
    const std::string text = "Error writing to UDP socket ";
    for (int i = 0; i < 10000; ++i)
        ASSERT_FALSE(i % 2 ? RuxTransportConnectionSend(ab, tooBig.data(), tooBig.size())
                           : RuxTransportConnectionSendMsg(ab, parts, 2));
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, text), 1u);
    clock.AdvanceSeconds(1);
    EXPECT_FALSE(RuxTransportConnectionSend(ab, tooBig.data(), tooBig.size()));
    const std::vector<std::string> lines = log.Messages(RUX_LOG_ERROR, text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].find("more since"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("(9999 more since the last report)"), std::string::npos) << lines[1];
    RuxTransportSocketDestroyConnection(a, ab);
    RuxTransportAddressDestruct(&toB);
}

TEST_F(UdpTransport, StoppedSocketDeliversNothing)
{
    RuxTransportSocket* a = Open("127.0.0.1:0");
    RuxTransportSocket* b = Open("127.0.0.1:0");
    RecordingReceiver rb;
    ASSERT_TRUE(RuxTransportSocketStart(b, rb.Get()));
    RuxTransportAddress toB;
    ASSERT_TRUE(RuxTransportSocketGetLocalAddress(b, &toB));
    int32_t state;
    RuxTransportConnection* ab = RuxTransportSocketCreateConnection(a, &toB, nullptr, &state);
    ASSERT_TRUE(RuxTransportConnectionSend(ab, "1", 1));
    ASSERT_TRUE(RuxTestWaitFor([&] { return rb.DatagramCount() == 1; }));
    RuxTransportSocketStop(b);
    ASSERT_TRUE(RuxTransportConnectionSend(ab, "2", 1));
    // A marker datagram on a second socket shows the loop has gone round.
    RuxTransportSocket* c = Open("127.0.0.1:0");
    RecordingReceiver rc;
    ASSERT_TRUE(RuxTransportSocketStart(c, rc.Get()));
    RuxTransportAddress toC;
    ASSERT_TRUE(RuxTransportSocketGetLocalAddress(c, &toC));
    RuxTransportConnection* ac = RuxTransportSocketCreateConnection(a, &toC, nullptr, &state);
    ASSERT_TRUE(RuxTransportConnectionSend(ac, "m", 1));
    ASSERT_TRUE(RuxTestWaitFor([&] { return rc.DatagramCount() == 1; }));
    EXPECT_EQ(rb.DatagramCount(), 1u);
    RuxTransportSocketDestroyConnection(a, ab);
    RuxTransportSocketDestroyConnection(a, ac);
    RuxTransportAddressDestruct(&toB);
    RuxTransportAddressDestruct(&toC);
}

TEST_F(UdpTransport, RtpPairLandsOnAnEvenPortAndItsSuccessorInsideTheRange)
{
    std::set<uint16_t> seen;
    for (int i = 0; i < 6; ++i)
    {
        uint16_t p1 = 0;
        uint16_t p2 = 0;
        ASSERT_TRUE(OpenPair("127.0.0.1:0", 10000, 10100, &p1, &p2));
        EXPECT_EQ(p1 % 2, 0);
        EXPECT_EQ(p2, p1 + 1);
        EXPECT_GE(p1, 10000);
        EXPECT_LE(p2, 10100);
        seen.insert(p1);
    }
    EXPECT_EQ(seen.size(), 6u);  // all pairs are open at once: no port is taken twice
}

TEST_F(UdpTransport, ExplicitPairPortBindsThatPortAndTheNext)
{
    uint16_t p1 = 0;
    uint16_t p2 = 0;
    ASSERT_TRUE(OpenPair("127.0.0.1:0", 20000, 20200, &p1, &p2));
    Close(sockets.back());
    Close(sockets.back());
    const std::string text = "127.0.0.1:" + std::to_string(p1);
    uint16_t q1 = 0;
    uint16_t q2 = 0;
    ASSERT_TRUE(OpenPair(text.c_str(), 0, 65535, &q1, &q2));
    EXPECT_EQ(q1, p1);
    EXPECT_EQ(q2, p1 + 1);
}

TEST_F(UdpTransport, SingleSocketsUseTheSystemChoiceOrTheirRange)
{
    RuxTransportSocket* any = Open("127.0.0.1:0");
    ASSERT_NE(any, nullptr);
    EXPECT_NE(LocalPort(any), 0);
    for (int i = 0; i < 5; ++i)
    {
        RuxTransportSocket* s = Open("127.0.0.1:0", 30000, 30009);
        ASSERT_NE(s, nullptr);
        EXPECT_GE(LocalPort(s), 30000);
        EXPECT_LE(LocalPort(s), 30009);
    }
}

// The walk past 65535 starts again at the range's start; it never binds a system-chosen port.
TEST_F(UdpTransport, PortWalkWrapsFromTheTopOfThePortSpaceToTheRangeStart)
{
    PortBlocker taken({65531, 65532, 65533, 65534, 65535});
    if (!taken.ok)
        GTEST_SKIP() << "ports 65531-65535 are in use";
    for (int i = 0; i < 8; ++i)
    {
        RuxTransportSocket* s = Open("127.0.0.1:0", 65530, 65535);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(LocalPort(s), 65530);
        Close(s);
    }
    PortBlocker last({65530});
    ASSERT_TRUE(last.ok);
    EXPECT_EQ(Open("127.0.0.1:0", 65530, 65535), nullptr);
}

TEST_F(UdpTransport, PairWalkWrapsWithParityAndNeverLeavesTheRange)
{
    PortBlocker taken({65533, 65535});
    if (!taken.ok)
        GTEST_SKIP() << "ports 65533 and 65535 are in use";
    for (int i = 0; i < 6; ++i)
    {
        uint16_t p1 = 0;
        uint16_t p2 = 0;
        ASSERT_TRUE(OpenPair("127.0.0.1:0", 65530, 65535, &p1, &p2));
        EXPECT_EQ(p1, 65530);
        EXPECT_EQ(p2, 65531);
        Close(sockets.back());
        Close(sockets.back());
    }
    PortBlocker rest({65531});
    ASSERT_TRUE(rest.ok);
    uint16_t p1;
    uint16_t p2;
    EXPECT_FALSE(OpenPair("127.0.0.1:0", 65530, 65535, &p1, &p2));
    EXPECT_TRUE(sockets.empty());
    // An explicit port 65535 has no successor for the second socket.
    EXPECT_FALSE(OpenPair("127.0.0.1:65535", 0, 65535, &p1, &p2));
}

// A port in use is the ordinary case of a range walk: it is tried past with a DEBUG line, and an
// ERROR is written only when no port of the range is left, once for that failure.
TEST_F(UdpTransport, PortsInUseAreTriedPastAtDebugAndOnlyAWholeRangeFailingIsAnError)
{
    PortBlocker taken({65520, 65521, 65522, 65523, 65524});
    if (!taken.ok)
        GTEST_SKIP() << "ports 65520-65524 are in use";
    {
        // Each open starts at a random port of the six, five of them held: eight opens try
        // past a held one all but surely.
        LogCapture log;
        for (int i = 0; i < 8; ++i)
        {
            RuxTransportSocket* s = Open("127.0.0.1:0", 65520, 65525);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(LocalPort(s), 65525);
            Close(s);
        }
        EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 0u);
        EXPECT_GE(log.CountContaining(RUX_LOG_DEBUG, "Bind error"), 1u);
        EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "Bind error"), 0u);
    }
    PortBlocker last({65525});
    ASSERT_TRUE(last.ok);
    LogCapture log;
    EXPECT_EQ(Open("127.0.0.1:0", 65520, 65525), nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Unable to open a socket on ports 65520-65525."), 1u);
    EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 1u);
    uint16_t p1 = 0;
    uint16_t p2 = 0;
    EXPECT_FALSE(OpenPair("127.0.0.1:0", 65520, 65525, &p1, &p2));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Unable to assign local port pair."), 1u);
    EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 2u);
}

TEST_F(UdpTransport, AddressesFromTextResolveThroughTheHostsFile)
{
    struct Row
    {
        const char* text;
        const char* expected;  // null: must fail
    };
    const Row rows[] = {
        {"127.0.0.1:5004", "127.0.0.1:5004"}, {"localhost:7", "127.0.0.1:7"},
        {"[::1]:5060", "[::1]:5060"},         {"localhost:70000", nullptr},
        {"127.0.0.1:80x", nullptr},
    };
    for (const Row& row : rows)
    {
        RuxTransportAddress t;
        RuxTransportAddress* made =
            RuxTransportAddressConstructFromString(&t, transport, row.text, 0);
        if (!row.expected)
        {
            EXPECT_EQ(made, nullptr) << row.text;
            continue;
        }
        ASSERT_NE(made, nullptr) << row.text;
        char text[64];
        RuxTransportAddressToString(&t, text, sizeof text);
        EXPECT_STREQ(text, row.expected);
        EXPECT_EQ(RuxTransportAddressGetMinPort(&t), 0);
        EXPECT_EQ(RuxTransportAddressGetMaxPort(&t), 65535);
        RuxTransportAddressDestruct(&t);
    }
}

TEST(UdpTransportEngines, DecayHalvesEveryFiveSecondsAndPlacementFollowsTheLoad)
{
    RuxTestClock clock;
    RuxSocketEngine engines[2];
    ASSERT_NE(RuxSocketEngineConstruct(&engines[0], RuxAllocatorGetDefault()), nullptr);
    ASSERT_NE(RuxSocketEngineConstruct(&engines[1], RuxAllocatorGetDefault()), nullptr);
    RuxSocketEngine* list[] = {&engines[0], &engines[1]};
    RuxUdpTransport udp;
    ASSERT_NE(RuxUdpTransportConstructEngines(&udp, list, 2, RuxAllocatorGetDefault()), nullptr);
    RuxTransport* transport = RuxUdpTransportGetTransport(&udp);

    RuxUdpTransportEngine* r = &udp.engines[0];
    r->packets = 8;
    r->bytes = 4000;
    const RuxTime start = r->lastDecayTime;
    RuxUdpTransportEngineDecay(r, start + RuxTimeFromSeconds(12));
    EXPECT_EQ(r->packets.load(), 2u);
    EXPECT_EQ(r->bytes.load(), 1000u);
    EXPECT_EQ(r->lastDecayTime.load(), start + RuxTimeFromSeconds(10));
    RuxUdpTransportEngineDecay(r, start + RuxTimeFromSeconds(10 + 5 * 70));
    EXPECT_EQ(r->packets.load(), 0u);
    EXPECT_EQ(r->bytes.load(), 0u);

    // Equal bytes: fewer sockets wins; full tie: engine 0. Fewer bytes wins over fewer sockets.
    auto open = [&]
    {
        LocalAddress local(transport, "127.0.0.1:0");
        return reinterpret_cast<RuxUdpSocket*>(RuxTransportCreateSocket(transport, &local.t));
    };
    RuxUdpSocket* s1 = open();
    RuxUdpSocket* s2 = open();
    ASSERT_TRUE(s1 && s2);
    EXPECT_EQ(s1->engineRecord, &udp.engines[0]);
    EXPECT_EQ(s2->engineRecord, &udp.engines[1]);
    clock.AdvanceSeconds(20);  // whatever was counted so far has decayed away
    udp.engines[0].bytes = 100;
    RuxUdpSocket* s3 = open();
    EXPECT_EQ(s3->engineRecord, &udp.engines[1]);
    udp.engines[0].bytes = 0;
    RuxUdpSocket* s4 = open();
    EXPECT_EQ(s4->engineRecord, &udp.engines[0]);

    for (RuxUdpSocket* s : {s1, s2, s3, s4}) RuxTransportDestroySocket(transport, &s->base);
    EXPECT_EQ(udp.engines[0].sockets.load(), 0);
    EXPECT_EQ(udp.engines[1].sockets.load(), 0);
    RuxUdpTransportDestruct(&udp);
    RuxSocketEngineDestruct(&engines[0]);
    RuxSocketEngineDestruct(&engines[1]);
}
}  // namespace
