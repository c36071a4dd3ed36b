#include "RuxCsNabroProxyTcpTransport.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuxCsNabroProxy.h"
#include "RuxCsNabroProxyUdpTransport.h"
#include "RuxCsNabroScriptedProxy.h"
#include "RuxCsSocketEngineThread.h"
#include "RuxLogCapture.h"
#include "RuxMemoryTransport.h"
#include "RuxTcpTransport.h"
#include "RuxTestClock.h"
#include "RuxTimerLoop.h"
#include "RuxTransportAddress.h"
#include "RuxTransportReceiverTesting.h"

// Tunnels through the scripted proxy (a python3 script written from the message table) to a TCP
// echo on 127.0.0.1.
namespace
{
using Message = RuxCsNabroScriptedProxy::Message;

int ListenLoopback(uint16_t* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return fd;
}

// Echoes every connection's bytes back; a connection that receives "close" is closed.
class TcpEcho
{
public:
    TcpEcho()
    {
        listen_ = ListenLoopback(&port_);
        pipe(wake_);
        thread_ = std::thread([this] { Run(); });
    }
    ~TcpEcho()
    {
        write(wake_[1], "x", 1);
        thread_.join();
        for (int fd : {listen_, wake_[0], wake_[1]}) close(fd);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    void Run()
    {
        std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
        for (;;)
        {
            poll(fds.data(), fds.size(), -1);
            if (fds[0].revents)
                break;
            if (fds[1].revents)
                fds.push_back({accept(listen_, nullptr, nullptr), POLLIN, 0});
            for (size_t i = 2; i < fds.size(); i++)
            {
                if (!fds[i].revents || fds[i].fd < 0)
                    continue;
                char buffer[4096];
                const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0 || std::string(buffer, static_cast<size_t>(n)) == "close")
                {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    continue;
                }
                send(fds[i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
        }
        for (size_t i = 2; i < fds.size(); i++)
            if (fds[i].fd >= 0)
                close(fds[i].fd);
    }

    int listen_ = -1;
    uint16_t port_ = 0;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

// Events as the user receiver saw them, in order.
struct Events
{
    RecordingReceiver receiver;
    std::mutex mutex;
    std::vector<std::string> list;

    Events()
    {
        receiver.onConnectComplete = [this](RuxTransportConnection*, bool ok)
        { Add(ok ? "complete(true)" : "complete(false)"); };
        receiver.onData = [this](RuxTransportConnection*, const uint8_t* d, size_t n)
        { Add("data:" + std::string(reinterpret_cast<const char*>(d), n)); };
        receiver.onClosed = [this](RuxTransportConnection*) { Add("closed"); };
    }
    void Clear()
    {
        std::lock_guard lock(mutex);
        list.clear();
    }
    void Add(const std::string& e)
    {
        std::lock_guard lock(mutex);
        list.push_back(e);
    }
    std::vector<std::string> List()
    {
        std::lock_guard lock(mutex);
        return list;
    }
    bool WaitFor(size_t count)
    {
        return RuxTestWaitFor([&] { return List().size() >= count; });
    }
};

class RuxCsNabroProxyTcpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxCsNabroProxyInitialize());
        ASSERT_TRUE(RuxCsSocketEngineThreadConstruct(&engine_, "Socket Engine", 0));
        engineMade_ = true;
        ASSERT_TRUE(RuxTcpTransportConstruct(&tcp_, RuxCsSocketEngineThreadGetEngine(&engine_),
                                             RuxAllocatorGetDefault()));
        tcpMade_ = true;
    }
    void TearDown() override
    {
        if (socket_)
        {
            RuxTransportSocketStop(socket_);
            RuxTransportDestroySocket(Transport(), socket_);
        }
        if (transportMade_)
            RuxCsNabroProxyTcpTransportDestruct(&transport_);
        if (engineMade_)
            RuxCsSocketEngineThreadStop(&engine_);
        if (tcpMade_)
            RuxTcpTransportDestruct(&tcp_);
        if (engineMade_)
            RuxCsSocketEngineThreadDestruct(&engine_);
        engineMade_ = tcpMade_ = false;
        RuxCsNabroProxyUninitialize();
    }
    RuxTransport* Transport() { return RuxCsNabroProxyTcpTransportGetTransport(&transport_); }
    void Start(RuxCsNabroScriptedProxy* proxy, RuxTransportReceiver* receiver)
    {
        ASSERT_TRUE(proxy->Ready()) << proxy->Output();
        ASSERT_TRUE(RuxCsNabroProxyTcpTransportConstruct(
            &transport_, nullptr, RuxTcpTransportGetTransport(&tcp_), false, nullptr,
            proxy->Address().c_str(), RuxAllocatorGetDefault()));
        transportMade_ = true;
        RuxTransportAddress local;
        ASSERT_TRUE(RuxTransportAddressConstructDefault(&local, Transport()));
        socket_ = RuxTransportCreateSocket(Transport(), &local);
        RuxTransportAddressDestruct(&local);
        ASSERT_NE(socket_, nullptr);
        ASSERT_TRUE(RuxTransportSocketStart(socket_, receiver));
    }
    RuxTransportConnection* Connect(const std::string& destination, int32_t* state)
    {
        RuxTransportAddress remote;
        EXPECT_TRUE(RuxTransportAddressConstructFromString(
            &remote, Transport(), destination.c_str(), destination.size()));
        RuxTransportConnection* c =
            RuxTransportSocketCreateConnection(socket_, &remote, this, state);
        RuxTransportAddressDestruct(&remote);
        return c;
    }
    static std::vector<std::string> Commands(const std::vector<Message>& messages)
    {
        std::vector<std::string> out;
        for (const Message& m : messages)
            out.push_back(std::to_string(m.command) + (m.payload.empty() ? "" : ":" + m.payload));
        return out;
    }

    RuxCsSocketEngineThread engine_;
    bool engineMade_ = false;
    RuxTcpTransport tcp_;
    bool tcpMade_ = false;
    RuxCsNabroProxyTcpTransport transport_;
    bool transportMade_ = false;
    RuxTransportSocket* socket_ = nullptr;
};

TEST_F(RuxCsNabroProxyTcpTest, DataSentWhileConnectingGoesOutAfterTheOpenAndBeforeConnectComplete)
{
    TcpEcho echo;
    RuxCsNabroScriptedProxy proxy;
    Events events;
    Start(&proxy, events.receiver.Get());
    ASSERT_TRUE(proxy.Set("opendelay", "300"));
    RuxTransportConnection* c = nullptr;
    std::atomic<int32_t> stateAtComplete{-1};
    events.receiver.onConnectComplete = [&](RuxTransportConnection* connection, bool ok)
    {
        events.Add(ok ? "complete(true)" : "complete(false)");
        stateAtComplete = RuxTransportConnectionGetState(connection);
        RuxTransportConnectionSend(connection, "c", 1);  // goes straight out: the tunnel is open
    };
    int32_t state = -1;
    c = Connect(echo.Address(), &state);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(state, RUX_TRANSPORT_CONNECTION_CONNECTING);
    EXPECT_EQ(RuxTransportConnectionGetState(c), RUX_TRANSPORT_CONNECTION_CONNECTING);
    EXPECT_FALSE(RuxTransportConnectionSend(c, "x", 0));
    EXPECT_TRUE(RuxTransportConnectionSend(c, "a", 1));
    char b1[] = "b1", b2[] = "b2";
    const RuxTransportBuffer list[] = {{b1, 2}, {b2, 2}};
    EXPECT_TRUE(RuxTransportConnectionSendMsg(c, list, 2));
    EXPECT_EQ(RuxTransportConnectionGetState(c), RUX_TRANSPORT_CONNECTION_CONNECTING);

    ASSERT_TRUE(RuxTestWaitFor([&] { return events.receiver.Data() == "ab1b2c"; }))
        << events.receiver.Data();
    EXPECT_EQ(stateAtComplete.load(), RUX_TRANSPORT_CONNECTION_OPEN);
    const std::vector<std::string> expected = {"2001:" + echo.Address(), "2002:a", "2002:b1",
                                               "2002:b2", "2002:c"};
    EXPECT_EQ(Commands(proxy.Received()), expected);
    EXPECT_EQ(events.List().front(), "complete(true)");

    // Open: a zero-length send fails and sends nothing; data goes as one 2002.
    EXPECT_FALSE(RuxTransportConnectionSend(c, "x", 0));
    EXPECT_TRUE(RuxTransportConnectionSend(c, "close", 5));
    ASSERT_TRUE(RuxTestWaitFor([&] { return events.receiver.ClosedCount() == 1; }));
    EXPECT_EQ(Commands(proxy.Received()).back(), "2002:close");
    EXPECT_EQ(RuxTransportConnectionGetState(c), RUX_TRANSPORT_CONNECTION_CLOSED);
    EXPECT_FALSE(RuxTransportConnectionSend(c, "late", 4));
    RuxTransportSocketDestroyConnection(socket_, c);
}

TEST_F(RuxCsNabroProxyTcpTest, OpenAnswersDecideConnectComplete)
{
    const struct
    {
        const char* mode;
        std::vector<std::string> events;
    } rows[] = {
        {"okdata", {"complete(true)", "data:early"}},  // 20010 and 20020 in one write
        {"okbare", {"complete(true)"}},                // its payload is not looked at
        {"refuse", {"complete(false)"}},               // 20011
        {"unexpected", {"complete(false)"}},           // 20050 while waiting for the answer
    };
    TcpEcho echo;
    RuxCsNabroScriptedProxy proxy;
    Events events;
    Start(&proxy, events.receiver.Get());
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.mode);
        events.Clear();
        ASSERT_TRUE(proxy.Set("open", row.mode));
        int32_t state = -1;
        RuxTransportConnection* c = Connect(echo.Address(), &state);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(events.WaitFor(row.events.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // nothing else follows
        EXPECT_EQ(events.List(), row.events);
        RuxTransportSocketDestroyConnection(socket_, c);
    }
}

TEST_F(RuxCsNabroProxyTcpTest, TunnelEndsOnCloseEmptyDataOrUnexpectedCommand)
{
    const struct
    {
        const char* name;
        std::string raw;  // sent by the proxy on the open tunnel; empty: the echo closes
    } rows[] = {
        {"20032 when the destination closes", ""},
        {"empty 20020", RuxCsNabroScriptedProxy::Frame(20020)},
        {"unexpected 20093", RuxCsNabroScriptedProxy::Frame(20093, 0, "x")},
    };
    TcpEcho echo;
    RuxCsNabroScriptedProxy proxy;
    Events events;
    Start(&proxy, events.receiver.Get());
    size_t index = 0;  // the proxy numbers its connections
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        events.Clear();
        int32_t state = -1;
        RuxTransportConnection* c = Connect(echo.Address(), &state);
        ASSERT_TRUE(events.WaitFor(1));
        EXPECT_EQ(RuxTransportConnectionGetState(c), RUX_TRANSPORT_CONNECTION_OPEN);
        if (row.raw.empty())
            EXPECT_TRUE(RuxTransportConnectionSend(c, "close", 5));
        else
            EXPECT_TRUE(proxy.SendRaw(index, row.raw));
        ASSERT_TRUE(events.WaitFor(2));
        EXPECT_EQ(events.List(), (std::vector<std::string>{"complete(true)", "closed"}));
        EXPECT_EQ(RuxTransportConnectionGetState(c), RUX_TRANSPORT_CONNECTION_CLOSED);
        RuxTransportSocketDestroyConnection(socket_, c);
        index++;
    }
}

TEST_F(RuxCsNabroProxyTcpTest, SecondLowerConnectCompleteClosesWithoutUserCallback)
{
    TcpEcho echo;
    RuxCsNabroScriptedProxy proxy;
    Events events;
    Start(&proxy, events.receiver.Get());
    int32_t state = -1;
    RuxTransportConnection* c = Connect(echo.Address(), &state);
    ASSERT_TRUE(events.WaitFor(1));
    // The lower transport reporting its connect again; the tunnel connection is the user data it
    // was given.
    transport_.receiverPlugIn.connectComplete(nullptr, nullptr, c, true);
    EXPECT_EQ(RuxTransportConnectionGetState(c), RUX_TRANSPORT_CONNECTION_CLOSED);
    EXPECT_FALSE(RuxTransportConnectionSend(c, "x", 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(events.List(), std::vector<std::string>{"complete(true)"});
    RuxTransportSocketDestroyConnection(socket_, c);
}

TEST_F(RuxCsNabroProxyTcpTest, DestroyingConnectionAndSocketFromTheDataCallbackWaitsForIt)
{
    TcpEcho echo;
    RuxCsNabroScriptedProxy proxy;
    Events events;
    LogCapture logs("info");
    Start(&proxy, events.receiver.Get());
    std::atomic<bool> returned{false};
    RuxTransportSocket* socket = socket_;
    events.receiver.onData = [&](RuxTransportConnection* connection, const uint8_t*, size_t)
    {
        RuxTransportSocketStop(socket);
        RuxTransportSocketDestroyConnection(socket, connection);
        RuxTransportDestroySocket(Transport(), socket);
        // Still usable until the callback returns.
        EXPECT_EQ(RuxTransportConnectionGetState(connection), RUX_TRANSPORT_CONNECTION_CLOSED);
        returned = true;
    };
    int32_t state = -1;
    RuxTransportConnection* c = Connect(echo.Address(), &state);
    ASSERT_TRUE(events.WaitFor(1));
    socket_ = nullptr;  // the callback destroys it
    ASSERT_TRUE(RuxTransportConnectionSend(c, "ping", 4));
    ASSERT_TRUE(RuxTestWaitFor(
        [&] {
            return logs.CountContaining(RUX_LOG_INFO, "Destroying Nabro Proxy TCP Client socket") ==
                   1;
        }));
    EXPECT_TRUE(returned);
    EXPECT_EQ(logs.CountContaining(RUX_LOG_INFO, "delayed until end of framer callback"), 1u);
    EXPECT_EQ(logs.CountContaining(RUX_LOG_INFO, "delayed waiting for connection in framer"), 1u);
}

TEST_F(RuxCsNabroProxyTcpTest, IncomingLowerConnectionPassesBytesThroughUnchanged)
{
    RuxCsNabroScriptedProxy proxy;
    ASSERT_TRUE(proxy.Ready());
    ASSERT_TRUE(RuxCsNabroProxyTcpTransportConstruct(
        &transport_, nullptr, RuxTcpTransportGetTransport(&tcp_), false, nullptr,
        proxy.Address().c_str(), RuxAllocatorGetDefault()));
    transportMade_ = true;
    uint16_t port = 0;
    close(ListenLoopback(&port));
    const std::string text = "127.0.0.1:" + std::to_string(port);
    RuxTransportAddress local;
    ASSERT_TRUE(
        RuxTransportAddressConstructFromString(&local, Transport(), text.c_str(), text.size()));
    socket_ = RuxTransportCreateSocket(Transport(), &local);
    RuxTransportAddressDestruct(&local);
    ASSERT_NE(socket_, nullptr);
    Events events;
    RuxTransportConnection* accepted = nullptr;
    events.receiver.onData = [&](RuxTransportConnection* c, const uint8_t* d, size_t n)
    {
        accepted = c;
        RuxTransportConnectionSend(c, d, n);
    };
    ASSERT_TRUE(RuxTransportSocketStart(socket_, events.receiver.Get()));

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Bytes that would read as a frame header: nothing is unframed on this path.
    const std::string bytes = std::string("RX\0\0\0\0\0\x01Z", 9);
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    std::string back;
    char buffer[64];
    while (back.size() < bytes.size())
    {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        back.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(back, bytes);
    EXPECT_EQ(events.receiver.Data(), bytes);
    EXPECT_EQ(events.receiver.AcceptedCount(), 1u);
    EXPECT_TRUE(proxy.Received().empty());
    close(fd);
    ASSERT_TRUE(RuxTestWaitFor([&] { return events.receiver.ClosedCount() == 1; }));
    RuxTransportSocketDestroyConnection(socket_, accepted);
}

// The transports live in storage their creator owns, often a member of its own C++ object, whose
// destructor runs after Destruct; the same storage may also be constructed again. The texts are
// longer than a string's inline buffer, so a member destroyed twice shows under AddressSanitizer.
TEST(RuxCsNabroProxyTransportStorageTest, DestructLeavesStorageItsOwnerMayDestroyOrReuse)
{
    ASSERT_TRUE(RuxCsNabroProxyInitialize());
    RuxMemoryNetwork network;
    RuxMemoryTransport stream(&network, "TCP", true);
    RuxTimerLoop loop;
    ASSERT_TRUE(RuxTimerLoopConstruct(&loop, "ProxyTimers", 0, 1, RuxAllocatorGetDefault()));
    const std::string name = "a type name longer than any inline string buffer";
    const std::string ca = "/a/certificate/authority/list/longer/than/an/inline/buffer.pem";
    for (const bool tls : {false, true})
    {
        SCOPED_TRACE(tls);
        {
            RuxCsNabroProxyTcpTransport tcp;
            for (int round = 0; round < 2; round++)
            {
                ASSERT_TRUE(RuxCsNabroProxyTcpTransportConstruct(&tcp, name.c_str(), stream.get(),
                                                                 tls, ca.c_str(), "127.0.0.1:9",
                                                                 RuxAllocatorGetDefault()));
                EXPECT_EQ(RuxTransportGetType(RuxCsNabroProxyTcpTransportGetTransport(&tcp)), name);
                RuxCsNabroProxyTcpTransportDestruct(&tcp);
            }
        }
        {
            RuxCsNabroProxyUdpTransport udp;
            for (int round = 0; round < 2; round++)
            {
                ASSERT_TRUE(RuxCsNabroProxyUdpTransportConstruct(
                    &udp, name.c_str(), stream.get(), tls, ca.c_str(), "127.0.0.1:9",
                    RuxTimerLoopGetTimerManager(&loop), RuxAllocatorGetDefault()));
                EXPECT_EQ(RuxTransportGetType(RuxCsNabroProxyUdpTransportGetTransport(&udp)), name);
                RuxCsNabroProxyUdpTransportDestruct(&udp);
            }
        }
    }
    RuxTimerLoopDestruct(&loop);
    RuxCsNabroProxyUninitialize();
}
}  // namespace

// ---- The scripted proxy's own sockets ----
namespace
{
// The descriptors a process has open, read from /proc.
int OpenDescriptors(pid_t pid)
{
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d)
        return -1;
    int n = 0;
    while (const dirent* e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    closedir(d);
    return n;
}

// A client of the scripted proxy on a plain socket: frames written and read by hand.
class RawProxyClient
{
public:
    explicit RawProxyClient(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            Close();
    }
    ~RawProxyClient() { Close(); }
    bool Connected() const { return fd_ >= 0; }
    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    bool Send(uint32_t command, uint32_t parameter, const std::string& payload)
    {
        const std::string frame = RuxCsNabroScriptedProxy::Frame(command, parameter, payload);
        return send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(frame.size());
    }
    // The next message's command and payload; false on the end of the connection or after a
    // minute without one.
    bool Read(uint32_t* command, std::string* payload)
    {
        std::string header;
        if (!ReadBytes(8 + 16, &header) || header.compare(0, 4, std::string("RX\0\0", 4)) != 0)
            return false;
        const uint32_t length = Be32(header, 4);
        *command = Be32(header, 8);
        return length >= 16 && ReadBytes(length - 16, payload);
    }
    // True once the proxy has ended the connection (a minute at most).
    bool Ended()
    {
        for (;;)
        {
            char c;
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 60000) != 1)
                return false;
            const ssize_t n = recv(fd_, &c, 1, 0);
            if (n <= 0)
                return true;
        }
    }

private:
    static uint32_t Be32(const std::string& s, size_t at)
    {
        uint32_t v = 0;
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
        return v;
    }
    bool ReadBytes(size_t n, std::string* out)
    {
        out->clear();
        while (out->size() < n)
        {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 60000) != 1)
                return false;
            char buffer[4096];
            const ssize_t got = recv(fd_, buffer, std::min(sizeof buffer, n - out->size()), 0);
            if (got <= 0)
                return false;
            out->append(buffer, static_cast<size_t>(got));
        }
        return true;
    }
    int fd_ = -1;
};

bool UdpPortFree(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        close(fd);
    return bound;
}

uint16_t PortOf(const std::string& address)  // "127.0.0.1:<port>"
{
    return static_cast<uint16_t>(std::stoul(address.substr(address.rfind(':') + 1)));
}
}  // namespace

// Each connection's tunnel, UDP relay and held-back pair port are closed when the connection ends
// (a tunnel also when its far end closes); a connection the proxy dropped leaves its relay to the
// replacement's 20042, and the relay ends with the replacement. Counted in the script's /proc.
TEST(RuxCsNabroScriptedProxyTest, AConnectionsSocketsAreClosedWhenItEnds)
{
    RuxCsNabroScriptedProxy proxy;
    ASSERT_TRUE(proxy.Ready());
    TcpEcho echo;
    const pid_t pid = proxy.Pid();
    // A control round trip first: the proxy closes its control listener only after it has taken
    // our control connection, and counted between the two it holds one descriptor more than it
    // keeps.
    ASSERT_TRUE(proxy.Set("baseline", "taken"));
    const int baseline = OpenDescriptors(pid);
    ASSERT_GT(baseline, 0);
    auto back = [&] { return RuxTestWaitFor([&] { return OpenDescriptors(pid) == baseline; }); };
    uint32_t command = 0;
    std::string payload;
    size_t connection = 0;  // the proxy numbers its connections in accept order
    // A UDP relay for the client (2004, answered 20040 with the relay's address): its port.
    auto openRelay = [&](RawProxyClient& client, uint16_t* port)
    {
        ASSERT_TRUE(client.Send(2004, 0, ""));
        ASSERT_TRUE(client.Read(&command, &payload));
        ASSERT_EQ(command, 20040u);
        *port = PortOf(payload);
    };

    {
        SCOPED_TRACE("a tunnel its client closes");
        RawProxyClient client(proxy.Port());
        ASSERT_TRUE(client.Connected());
        ++connection;
        ASSERT_TRUE(client.Send(2001, 0, echo.Address()));
        ASSERT_TRUE(client.Read(&command, &payload));
        ASSERT_EQ(command, 20010u);
        EXPECT_GE(OpenDescriptors(pid), baseline + 2);  // the connection and its tunnel
        client.Close();
        EXPECT_TRUE(back()) << OpenDescriptors(pid) << " open, " << baseline << " before";
    }
    {
        SCOPED_TRACE("a tunnel whose far end closes");
        RawProxyClient client(proxy.Port());
        ++connection;
        ASSERT_TRUE(client.Send(2001, 0, echo.Address()));
        ASSERT_TRUE(client.Read(&command, &payload));
        ASSERT_EQ(command, 20010u);
        ASSERT_TRUE(client.Send(2002, 0, "close"));  // the echo closes its end
        ASSERT_TRUE(client.Read(&command, &payload));
        EXPECT_EQ(command, 20032u);
        EXPECT_TRUE(RuxTestWaitFor([&] { return OpenDescriptors(pid) == baseline + 1; }))
            << "the tunnel stays open beside the connection: " << OpenDescriptors(pid);
        client.Close();
        EXPECT_TRUE(back()) << OpenDescriptors(pid) << " open, " << baseline << " before";
    }
    {
        SCOPED_TRACE("a UDP relay and the port held for its pair, their client gone");
        RawProxyClient client(proxy.Port());
        ++connection;
        uint16_t port = 0;
        ASSERT_NO_FATAL_FAILURE(openRelay(client, &port));
        EXPECT_FALSE(UdpPortFree(port));
        client.Close();
        EXPECT_TRUE(back()) << OpenDescriptors(pid) << " open, " << baseline << " before";
        EXPECT_TRUE(UdpPortFree(port));
        EXPECT_TRUE(UdpPortFree(static_cast<uint16_t>(port + 1)));
    }
    {
        SCOPED_TRACE("a dropped connection's relay, taken over and ended by its replacement");
        RawProxyClient lost(proxy.Port());
        ++connection;
        uint16_t port = 0;
        ASSERT_NO_FATAL_FAILURE(openRelay(lost, &port));
        ASSERT_TRUE(proxy.Drop(connection - 1));
        EXPECT_TRUE(lost.Ended());
        lost.Close();
        EXPECT_FALSE(UdpPortFree(port));  // kept for the replacement
        RawProxyClient replacement(proxy.Port());
        ++connection;
        ASSERT_TRUE(replacement.Send(20042, port, ""));
        ASSERT_TRUE(replacement.Read(&command, &payload));
        EXPECT_EQ(command, 20043u);
        replacement.Close();
        EXPECT_TRUE(RuxTestWaitFor([&] { return UdpPortFree(port); }));
        // The pair's held-back port stays until a 2004 asks for it or the proxy ends.
    }
}
