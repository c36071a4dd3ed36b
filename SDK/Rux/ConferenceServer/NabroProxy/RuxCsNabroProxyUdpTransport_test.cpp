#include "RuxCsNabroProxyUdpTransport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxCsNabroProxy.h"
#include "RuxCsNabroScriptedProxy.h"
#include "RuxCsSocketEngineThread.h"
#include "RuxLogCapture.h"
#include "RuxTcpTransport.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"
#include "RuxTestNamespace.h"
#include "RuxTimerLoop.h"
#include "RuxTransportAddress.h"

// UDP sockets held by the scripted proxy (a python3 script written from the message table), with a
// UDP echo on 127.0.0.1 as the world.
namespace
{
using Message = RuxCsNabroScriptedProxy::Message;

// Sends every datagram back to its source.
class UdpEcho
{
public:
    UdpEcho()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        pipe(wake_);
        thread_ = std::thread([this] { Run(); });
    }
    ~UdpEcho()
    {
        write(wake_[1], "x", 1);
        thread_.join();
        for (int fd : {fd_, wake_[0], wake_[1]}) close(fd);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    int Count() const { return count_.load(); }

private:
    void Run()
    {
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd_, POLLIN, 0}};
        while (poll(fds, 2, -1) >= 0 && !fds[0].revents)
        {
            char buffer[2048];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            const ssize_t got =
                recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (got <= 0)
                continue;
            count_++;
            sendto(fd_, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from), n);
        }
    }
    int fd_ = -1;
    uint16_t port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<int> count_{0};
    std::thread thread_;
};

// Records datagrams with the text of their source address.
class DatagramReceiver
{
public:
    DatagramReceiver()
    {
        RuxTransportReceiverConstructBase(&link_.base, &kTable);
        link_.self = this;
    }
    RuxTransportReceiver* Get() { return &link_.base; }
    std::vector<std::pair<std::string, std::string>> Datagrams()
    {
        std::lock_guard lock(mutex_);
        return datagrams_;
    }
    bool WaitFor(size_t count)
    {
        return RuxTestWaitFor([&] { return Datagrams().size() >= count; });
    }
    std::function<void(RuxTransportSocket*)> onDatagram;

private:
    struct Link
    {
        RuxTransportReceiver base;
        DatagramReceiver* self;
    };
    static void Datagram(RuxTransportReceiver* r, RuxTransportSocket* socket, const uint8_t* d,
                         size_t n, RuxTransport*, const RuxTransportAddress* source,
                         const RuxTransportPacketInfo*)
    {
        DatagramReceiver* self = reinterpret_cast<Link*>(r)->self;
        char text[128];
        RuxTransportAddressToString(source, text, sizeof text);
        {
            std::lock_guard lock(self->mutex_);
            self->datagrams_.emplace_back(std::string(reinterpret_cast<const char*>(d), n), text);
        }
        if (self->onDatagram)
            self->onDatagram(socket);
    }
    static void* NewConnection(RuxTransportReceiver*, RuxTransportSocket*, RuxTransportConnection*,
                               RuxTransport*)
    {
        return nullptr;
    }
    static void ConnectComplete(RuxTransportReceiver*, RuxTransportConnection*, void*, RuxBool) {}
    static void Closed(RuxTransportReceiver*, RuxTransportConnection*, void*) {}
    static void Data(RuxTransportReceiver*, RuxTransportConnection*, void*, const uint8_t*, size_t,
                     RuxBool, const RuxTransportPacketInfo*)
    {
    }
    static constexpr RuxTransportReceiverPlugIn kTable = {NewConnection, ConnectComplete, Closed,
                                                          Data, Datagram};
    Link link_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> datagrams_;
};

std::string LocalText(RuxTransportSocket* socket)
{
    RuxTransportAddress local;
    if (!RuxTransportSocketGetLocalAddress(socket, &local))
        return "";
    char text[128];
    RuxTransportAddressToString(&local, text, sizeof text);
    RuxTransportAddressDestruct(&local);
    return text;
}

class RuxCsNabroProxyUdpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxCsNabroProxyInitialize());
        ASSERT_TRUE(RuxCsSocketEngineThreadConstruct(&engine_, "Socket Engine", 0));
        ASSERT_TRUE(RuxTcpTransportConstruct(&tcp_, RuxCsSocketEngineThreadGetEngine(&engine_),
                                             RuxAllocatorGetDefault()));
        ASSERT_TRUE(RuxTimerLoopConstruct(&loop_, "ProxyTimers", 0, 1, RuxAllocatorGetDefault()));
        made_ = true;
    }
    void TearDown() override
    {
        for (RuxTransportSocket* s : sockets_) RuxTransportDestroySocket(Transport(), s);
        sockets_.clear();
        if (transportMade_)
            RuxCsNabroProxyUdpTransportDestruct(&transport_);
        transportMade_ = false;
        if (made_)
        {
            RuxTimerLoopDestruct(&loop_);
            RuxCsSocketEngineThreadStop(&engine_);
            RuxTcpTransportDestruct(&tcp_);
            RuxCsSocketEngineThreadDestruct(&engine_);
            made_ = false;
        }
        RuxCsNabroProxyUninitialize();
    }
    RuxTransport* Transport() { return RuxCsNabroProxyUdpTransportGetTransport(&transport_); }
    void Make(RuxCsNabroScriptedProxy* proxy)
    {
        ASSERT_TRUE(proxy->Ready()) << proxy->Output();
        ASSERT_TRUE(RuxCsNabroProxyUdpTransportConstruct(
            &transport_, nullptr, RuxTcpTransportGetTransport(&tcp_), false, nullptr,
            proxy->Address().c_str(), RuxTimerLoopGetTimerManager(&loop_),
            RuxAllocatorGetDefault()));
        transportMade_ = true;
    }
    RuxTransportSocket* Create(const std::string& local)
    {
        RuxTransportAddress address;
        EXPECT_TRUE(RuxTransportAddressConstructFromString(&address, Transport(), local.c_str(),
                                                           local.size()));
        RuxTransportSocket* s = RuxTransportCreateSocket(Transport(), &address);
        RuxTransportAddressDestruct(&address);
        if (s)
            sockets_.push_back(s);
        return s;
    }
    RuxTransportConnection* To(RuxTransportSocket* s, const std::string& remote)
    {
        RuxTransportAddress address;
        EXPECT_TRUE(RuxTransportAddressConstructFromString(&address, Transport(), remote.c_str(),
                                                           remote.size()));
        int32_t state = -1;
        RuxTransportConnection* c =
            RuxTransportSocketCreateConnection(s, &address, nullptr, &state);
        RuxTransportAddressDestruct(&address);
        EXPECT_EQ(state, c ? RUX_TRANSPORT_CONNECTION_OPEN : RUX_TRANSPORT_CONNECTION_CLOSED);
        return c;
    }
    static size_t CountCommand(const std::vector<Message>& messages, uint32_t command)
    {
        size_t n = 0;
        for (const Message& m : messages) n += m.command == command;
        return n;
    }

    RuxCsSocketEngineThread engine_;
    RuxTcpTransport tcp_;
    RuxTimerLoop loop_;
    bool made_ = false;
    RuxCsNabroProxyUdpTransport transport_;
    bool transportMade_ = false;
    std::vector<RuxTransportSocket*> sockets_;
};

TEST_F(RuxCsNabroProxyUdpTest, DatagramsGoThroughTheProxyAndComeBackFromTheEcho)
{
    UdpEcho echo;
    RuxCsNabroScriptedProxy proxy;
    Make(&proxy);
    LogCapture logs("info");
    RuxTransportSocket* s = Create("0.0.0.0:0");
    ASSERT_NE(s, nullptr) << proxy.Output();
    const std::vector<Message> first = proxy.Received();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].command, 2004u);
    EXPECT_EQ(first[0].payload, "0");
    EXPECT_EQ(LocalText(s), "127.0.0.1:" + std::to_string(proxy.UdpPort(0)));

    DatagramReceiver receiver;
    ASSERT_TRUE(RuxTransportSocketStart(s, receiver.Get()));
    RuxTransportSocketStart(s, receiver.Get());
    EXPECT_EQ(logs.Count(RUX_LOG_WARNING,
                         "NabroProxyUdpTransportSocketStart: SocketStart called "
                         "on an already started socket, ignoring"),
              1u);
    RuxTransportConnection* c = To(s, echo.Address());
    ASSERT_NE(c, nullptr);
    const std::string datagram("\x00\x01 datagram \xff", 13);
    EXPECT_TRUE(RuxTransportConnectionSend(c, datagram.data(), datagram.size()));
    char a[] = "gath", b[] = "ered";
    const RuxTransportBuffer list[] = {{a, 4}, {b, 4}};
    ASSERT_TRUE(receiver.WaitFor(1));
    EXPECT_TRUE(RuxTransportConnectionSendMsg(c, list, 2));
    ASSERT_TRUE(receiver.WaitFor(2));
    // A source text with a space and more characters still names the echo.
    ASSERT_TRUE(proxy.Set("source", "extra"));
    EXPECT_TRUE(RuxTransportConnectionSend(c, "third", 5));
    ASSERT_TRUE(receiver.WaitFor(3));
    const auto got = receiver.Datagrams();
    EXPECT_EQ(got[0], std::make_pair(datagram, echo.Address()));
    EXPECT_EQ(got[1], std::make_pair(std::string("gathered"), echo.Address()));
    EXPECT_EQ(got[2], std::make_pair(std::string("third"), echo.Address()));
    EXPECT_FALSE(RuxTransportConnectionSend(c, "x", 0));
    const std::vector<Message> all = proxy.Received();
    EXPECT_EQ(CountCommand(all, 2005), 1u);  // the second Start sent nothing
    EXPECT_EQ(CountCommand(all, 2007), 3u);
    RuxTransportSocketDestroyConnection(s, c);
}

TEST_F(RuxCsNabroProxyUdpTest, PairsAskForTheNextPortOrUseTheSecondAddress)
{
    RuxCsNabroScriptedProxy proxy;
    Make(&proxy);
    RuxTransportAddress any;
    ASSERT_TRUE(RuxTransportAddressConstructDefault(&any, Transport()));
    RuxTransportSocket *s1 = nullptr, *s2 = nullptr;
    ASSERT_TRUE(RuxTransportCreateSocketPair(Transport(), &any, nullptr, &s1, &s2))
        << proxy.Output();
    sockets_ = {s1, s2};
    const uint16_t p = proxy.UdpPort(0);
    ASSERT_NE(p, 0);
    std::vector<Message> m = proxy.Received();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[1].payload, std::to_string(p + 1));
    EXPECT_EQ(LocalText(s2), "127.0.0.1:" + std::to_string(p + 1));

    // A second address with a port is used as given.
    const uint16_t givenPort = RuxTestFreePort();
    ASSERT_NE(givenPort, 0);
    const std::string given = "0.0.0.0:" + std::to_string(givenPort);
    RuxTransportAddress second;
    ASSERT_TRUE(
        RuxTransportAddressConstructFromString(&second, Transport(), given.c_str(), given.size()));
    RuxTransportSocket *t1 = nullptr, *t2 = nullptr;
    ASSERT_TRUE(RuxTransportCreateSocketPair(Transport(), &any, &second, &t1, &t2));
    sockets_.insert(sockets_.end(), {t1, t2});
    m = proxy.Received();
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[3].payload, std::to_string(givenPort));
    EXPECT_EQ(LocalText(t2), "127.0.0.1:" + std::to_string(givenPort));
    RuxTransportAddressDestruct(&second);

    // A first socket on the last port leaves no room for the second: the pair fails whole.
    LogCapture logs("error");
    RuxTransportAddress last;
    ASSERT_TRUE(RuxTransportAddressConstructFromString(&last, Transport(), "0.0.0.0:65535", 13));
    RuxTransportSocket *u1 = nullptr, *u2 = nullptr;
    EXPECT_FALSE(RuxTransportCreateSocketPair(Transport(), &last, nullptr, &u1, &u2));
    EXPECT_EQ(u1, nullptr);
    EXPECT_EQ(u2, nullptr);
    EXPECT_EQ(logs.Count(RUX_LOG_ERROR,
                         "ProxyUdpTransportCreateSocketPair: socket1 port number at "
                         "end of range, aborting."),
              1u)
        << proxy.Output();
    EXPECT_EQ(proxy.Received().size(), 5u);
    RuxTransportAddressDestruct(&last);
    RuxTransportAddressDestruct(&any);
}

TEST(RuxCsNabroProxyUdpCrowdedTest, APairGetsTwoAdjacentPortsWhileOtherSocketsCrowdThem)
{
    RuxTestRunInOwnNetworkNamespace("RuxCsNabroProxyUdpTest.DISABLED_PairAmongCrowdedPorts");
}

// On a busy machine the proxy's ports are shared with every other program's sockets. Here the
// namespace's ephemeral ports are cut to 40000-40199 and every odd one but 40051 and 40151 is
// taken: almost any port the proxy is handed for a first socket has its next port taken, and the
// second socket, which asks for that next port, still has to get it, for two pairs in a row.
TEST_F(RuxCsNabroProxyUdpTest, DISABLED_PairAmongCrowdedPorts)
{
    {
        std::ofstream range("/proc/sys/net/ipv4/ip_local_port_range");
        range << "40000 40199\n";
        range.close();
        ASSERT_TRUE(range) << "the namespace's port range cannot be set";
    }
    std::vector<int> crowd;
    for (uint16_t port = 40001; port <= 40199; port += 2)
    {
        if (port == 40051 || port == 40151)
            continue;
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port;
        crowd.push_back(fd);
    }
    RuxCsNabroScriptedProxy proxy;
    Make(&proxy);
    RuxTransportAddress any;
    ASSERT_TRUE(RuxTransportAddressConstructDefault(&any, Transport()));
    for (int pair = 0; pair < 2; pair++)
    {
        SCOPED_TRACE(pair);
        RuxTransportSocket *s1 = nullptr, *s2 = nullptr;
        ASSERT_TRUE(RuxTransportCreateSocketPair(Transport(), &any, nullptr, &s1, &s2))
            << proxy.Output();
        sockets_.insert(sockets_.end(), {s1, s2});
        const uint16_t first = RuxCsNabroProxyUdpTransportGetPortNum(LocalText(s1).c_str());
        EXPECT_GE(first, 40000);
        EXPECT_LE(first, 40199);
        EXPECT_EQ(LocalText(s2), "127.0.0.1:" + std::to_string(first + 1));
    }
    RuxTransportAddressDestruct(&any);
    for (int fd : crowd) close(fd);
}

TEST_F(RuxCsNabroProxyUdpTest, RefusalsAndUnexpectedMessages)
{
    UdpEcho echo;
    RuxCsNabroScriptedProxy proxy;
    Make(&proxy);
    for (const char* mode : {"refuse", "unexpected"})
    {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(proxy.Set("create", mode));
        EXPECT_EQ(Create("0.0.0.0:0"), nullptr);
    }
    ASSERT_TRUE(proxy.Set("create", "ok"));
    ASSERT_TRUE(proxy.Set("start", "refuse"));
    RuxTransportSocket* s = Create("0.0.0.0:0");
    ASSERT_NE(s, nullptr);
    DatagramReceiver receiver;
    LogCapture logs("info");
    ASSERT_TRUE(RuxTransportSocketStart(s, receiver.Get()));
    ASSERT_TRUE(RuxTestWaitFor(
        [&] {
            return logs.CountContaining(RUX_LOG_WARNING, "failed, no data will be received.") == 1;
        }));
    RuxTransportConnection* c = To(s, echo.Address());
    EXPECT_TRUE(RuxTransportConnectionSend(c, "after 20051", 11));  // sending still works
    ASSERT_TRUE(RuxTestWaitFor([&] { return echo.Count() == 1; }));

    // An unexpected command makes the socket bad: sends fail without a log, the local address
    // fails with one.
    ASSERT_TRUE(proxy.SendRaw(2, RuxCsNabroScriptedProxy::Frame(20094, 0, "?")));
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        { return logs.CountContaining(RUX_LOG_WARNING, "Unexpected Message Type (20094)") == 1; }));
    const size_t errors = logs.CountLevel(RUX_LOG_ERROR);
    EXPECT_FALSE(RuxTransportConnectionSend(c, "bad", 3));
    EXPECT_EQ(logs.CountLevel(RUX_LOG_ERROR), errors);
    EXPECT_EQ(LocalText(s), "");
    EXPECT_EQ(logs.CountContaining(RUX_LOG_ERROR,
                                   "NabroProxyUdpTransportSocketGetLocalAddress "
                                   "failed for UDP socket"),
              1u);
    RuxTransportSocketDestroyConnection(s, c);
}

TEST_F(RuxCsNabroProxyUdpTest, ADroppedProxyConnectionIsReplacedAndDatagramsFlowOnTheSamePort)
{
    UdpEcho echo;
    RuxCsNabroScriptedProxy proxy;
    Make(&proxy);
    RuxTransportSocket* s = Create("0.0.0.0:0");
    ASSERT_NE(s, nullptr);
    const uint16_t port = proxy.UdpPort(0);
    DatagramReceiver receiver;
    ASSERT_TRUE(RuxTransportSocketStart(s, receiver.Get()));
    RuxTransportConnection* c = To(s, echo.Address());
    ASSERT_TRUE(RuxTransportConnectionSend(c, "before", 6));
    ASSERT_TRUE(receiver.WaitFor(1));
    ASSERT_TRUE(proxy.Drop(0));
    ASSERT_TRUE(proxy.WaitFor(
        [&](const Message& m) { return m.connection == 1 && m.command == 20042; }, 3000))
        << proxy.Output();
    const auto replace =
        proxy.Received();  // the 20042 names the proxy-side port on the new connection
    for (const Message& m : replace)
    {
        if (m.command == 20042)
        {
            EXPECT_EQ(m.parameter, port);
        }
    }
    // The proxy moved its socket to the new connection.
    EXPECT_TRUE(RuxTestWaitFor([&] { return proxy.UdpPort(1) == port; }));
    // Sends go on the new connection once the switch is done.
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxTransportConnectionSend(c, "after", 5); }));
    ASSERT_TRUE(receiver.WaitFor(2));
    EXPECT_EQ(receiver.Datagrams()[1], std::make_pair(std::string("after"), echo.Address()));
    RuxTransportSocketDestroyConnection(s, c);
}

TEST(RuxCsNabroProxyUdpPortTest, PortTextsAndTheirHostPart)
{
    const struct
    {
        const char* text;
        uint16_t port;
    } rows[] = {{"0.0.0.0:0", 0},
                {"127.0.0.1:40000", 40000},
                {"[2001:db8::1]:5000", 5000},
                {"host.example:7", 7},
                {"no-port", 0},
                {"", 0},
                {"[::1]", 0},
                {"1.2.3.4:70000", 4464}};
    for (const auto& row : rows)
        EXPECT_EQ(RuxCsNabroProxyUdpTransportGetPortNum(row.text), row.port) << row.text;
}
}  // namespace
