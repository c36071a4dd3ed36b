/*
 * Drives the TCP transport on loopback against peers that do not depend on it: plain BSD sockets,
 * the transport itself and, where installed, socat. Most tests build a TcpSetup, whose loop thread
 * runs the receiver callbacks while the test thread sends, waits for a recorded count or text and
 * then destroys the connection. The connection counter of the first engine shows when a destroyed
 * connection has really been freed, so many tests end by waiting for it to reach 0. Tests of
 * pauses and expiry install a virtual clock before the loop is created and move time by hand.
 */
#include "RuxTcpTransport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RuxTransportReceiverTesting.h"

extern char** environ;

namespace
{
using namespace std::chrono_literals;

// Takes the port in host order and converts it here, so callers can pass on what Port() returned.
// Port 0 lets the kernel choose a free one.
sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// An independent peer made of plain BSD sockets.
struct Plain
{
    // -1 means that no socket is held. The methods may still be called then: poll ignores a
    // negative descriptor, so Ready waits out its time and returns false.
    int fd = -1;
    Plain() = default;
    explicit Plain(int f) : fd(f) {}
    // The source gives up its descriptor, so exactly one of the two objects closes it. Declaring
    // this constructor also removes the implicit copy, which would lead to a double close.
    Plain(Plain&& o) noexcept : fd(o.fd) { o.fd = -1; }
    ~Plain()
    {
        if (fd >= 0)
            close(fd);
    }
    // Hands back an object with fd -1 when the port cannot be bound or listened on, and callers
    // that ask for a fixed port test for that. The backlog of 8 lets the kernel complete a
    // client's handshake before Accept is called, or even if it never is.
    static Plain Listen(uint16_t port = 0)
    {
        Plain p(::socket(AF_INET, SOCK_STREAM, 0));
        const int one = 1;
        // Lets a port be bound again while earlier connections on it are still in TIME_WAIT.
        setsockopt(p.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = Loopback(port);
        if (bind(p.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(p.fd, 8) != 0)
            p.Close();
        return p;
    }
    // Blocks until the kernel has completed the handshake. That can be before the transport has
    // accepted the connection, or has decided to reject it.
    static Plain Connect(uint16_t port)
    {
        Plain p(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in a = Loopback(port);
        EXPECT_EQ(connect(p.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return p;
    }
    // Asks the kernel, since a socket bound to port 0 learns its number only there. It has to be
    // called before Close, because the number can no longer be read afterwards.
    uint16_t Port() const
    {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
    // End of stream and a reset also make poll return 1, so a true result promises only that the
    // next recv or accept will not wait, not that data is there. A timeout gives 0 and an error
    // -1, both false here.
    bool Ready(int ms) const
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }
    Plain Accept() const { return Ready(5000) ? Plain(accept(fd, nullptr, nullptr)) : Plain(); }
    void Send(const std::string& s) const
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error result, where SIGPIPE
        // would end the whole test process. The socket is blocking, so a large string returns only
        // once the other side has read enough of it.
        ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
    }
    // Reads until n bytes arrived, the peer closed or 5 s passed.
    std::string Read(size_t n) const
    {
        std::string got;
        char buffer[65536];
        // The 5 s apply to each wait, so a steady stream may take longer in total. The result can
        // also be longer than n, because whatever one recv returns is appended whole.
        while (got.size() < n && Ready(5000))
        {
            const ssize_t r = recv(fd, buffer, sizeof buffer, 0);
            if (r <= 0)
                break;
            got.append(buffer, static_cast<size_t>(r));
        }
        return got;
    }
    // True when the peer's side has closed (end of stream or reset) within 5 s.
    bool SeesClose() const
    {
        char buffer[4096];
        // Data that arrives before the end is read and dropped, so a close behind unread bytes is
        // still seen.
        while (Ready(5000))
        {
            const ssize_t r = recv(fd, buffer, sizeof buffer, 0);
            if (r <= 0)
                return true;
        }
        return false;
    }
    void Close()
    {
        if (fd >= 0)
            close(fd);
        // Without this reset the destructor would close the same number again, which may by then
        // belong to another socket of the process.
        fd = -1;
    }
};

// The caller owns the returned address and must pass it to RuxTransportAddressDestruct.
RuxTransportAddress MakeAddress(RuxTransport* transport, const char* text)
{
    RuxTransportAddress t;
    const RuxSocketAddress s = Address(text);
    EXPECT_NE(RuxTransportAddressConstructFromSocketAddress(&t, transport, &s), nullptr);
    return t;
}

std::string To(uint16_t port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// A TCP transport over a loop (created after an optional test clock).
struct TcpSetup
{
    // Declared before the transport and therefore destroyed after it: the destructor body takes
    // the transport down while the loop and its engine still exist.
    TestLoop loop;
    RuxTcpTransport tcp;
    RuxTransport* transport = nullptr;
    RuxTransportSocket* active = nullptr;  // an active-only socket
    RecordingReceiver receiver;

    explicit TcpSetup(bool expiryTimer = false)
    {
        EXPECT_TRUE(loop.ok);
        EXPECT_NE(RuxTcpTransportConstruct(&tcp, loop.Engine(), RuxAllocatorGetDefault()), nullptr);
        transport = RuxTcpTransportGetTransport(&tcp);
        // This has to happen before the active socket is created below, because the timer manager
        // must be set before the first socket.
        if (expiryTimer)
        {
            EXPECT_TRUE(RuxTcpTransportSetExpiryTimerManager(&tcp, loop.Timers()));
        }
        // A default address names no local endpoint, which makes the socket an origin of outgoing
        // connections only.
        RuxTransportAddress none;
        RuxTransportAddressConstructDefault(&none, transport);
        active = RuxTransportCreateSocket(transport, &none);
        RuxTransportAddressDestruct(&none);
        EXPECT_NE(active, nullptr);
        EXPECT_TRUE(RuxTransportSocketStart(active, receiver.Get()));
    }
    // The order is fixed: stop the socket, destroy it, then destruct the transport. Tests must
    // have destroyed their connections by then; those still waiting for their peer are closed by
    // the transport's destruct without a log line.
    ~TcpSetup()
    {
        RuxTransportSocketStop(active);
        RuxTransportDestroySocket(transport, active);
        RuxTcpTransportDestruct(&tcp);
    }
    // Returns null when the connect fails at once; otherwise the outcome arrives later through the
    // receiver's ConnectComplete. The caller owns the connection and destroys it through the
    // active socket.
    RuxTransportConnection* Connect(uint16_t port, int32_t* state = nullptr)
    {
        RuxTransportAddress remote = MakeAddress(transport, To(port).c_str());
        int32_t s = -1;
        RuxTransportConnection* c = RuxTransportSocketCreateConnection(active, &remote, this, &s);
        RuxTransportAddressDestruct(&remote);
        if (state)
            *state = s;
        return c;
    }
    // The setup has a single engine, so its record counts all connections. A destroyed connection
    // stays in the count until it is freed, which is what the tests wait for.
    int32_t LiveConnections() const { return tcp.engines[0].connections.load(); }
};

TEST(TcpTransport, PlugInIdentityAndActiveOnlySockets)
{
    TcpSetup t;
    EXPECT_STREQ(RuxTransportGetType(t.transport), "TCP");
    EXPECT_TRUE(RuxTransportIsReliable(t.transport));
    EXPECT_FALSE(RuxTransportIsConnectionless(t.transport));
    EXPECT_FALSE(RuxTransportIsPacketOriented(t.transport));

    RuxTransportAddress local;
    ASSERT_TRUE(RuxTransportSocketGetLocalAddress(t.active, &local));
    ASSERT_NE(RuxTransportAddressGetConnectionMode(&local), nullptr);
    EXPECT_EQ(*RuxTransportAddressGetConnectionMode(&local),
              RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE);
    RuxTransportAddressDestruct(&local);
    uint32_t precedence = 0;
    // The precedence starts as not set, and the getter reports that by returning false until a
    // value has been stored.
    EXPECT_FALSE(RuxTransportSocketGetPrecedence(t.active, &precedence));
    EXPECT_TRUE(RuxTransportSocketSetPrecedence(t.active, 46));
    EXPECT_TRUE(RuxTransportSocketGetPrecedence(t.active, &precedence));
    EXPECT_EQ(precedence, 46u);

    // An "act" socket with an IPv4 address reaches only IPv4 peers.
    RuxTransportAddress act = MakeAddress(t.transport, "127.0.0.1:0");
    RuxTransportAddressSetConnectionMode(&act, RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE);
    RuxTransportSocket* s = RuxTransportCreateSocket(t.transport, &act);
    ASSERT_NE(s, nullptr);
    RuxTransportAddress v4 = MakeAddress(t.transport, "10.0.0.1:1");
    RuxTransportAddress v6 = MakeAddress(t.transport, "[::1]:1");
    EXPECT_TRUE(RuxTransportSocketIsAddressCompatible(s, &v4));
    EXPECT_FALSE(RuxTransportSocketIsAddressCompatible(s, &v6));
    // The active socket has no local address, so no address family rules the IPv6 peer out, unlike
    // the IPv4 socket above.
    EXPECT_TRUE(RuxTransportSocketIsAddressCompatible(t.active, &v6));
    RuxTransportDestroySocket(t.transport, s);
    for (RuxTransportAddress* a : {&act, &v4, &v6}) RuxTransportAddressDestruct(a);
}

TEST(TcpTransport, ConnectsToItselfReportsCompletionOnceAndFlushesEarlyData)
{
    TcpSetup t;
    RecordingReceiver server;
    // Written on the engine thread and read by the test thread, hence atomic.
    std::atomic<RuxTransportConnection*> accepted{nullptr};
    server.onNewConnection = [&](RuxTransportSocket*, RuxTransportConnection* c) -> void*
    {
        accepted = c;
        return &server;
    };
    RuxTransportAddress any = MakeAddress(t.transport, "127.0.0.1:0");
    RuxTransportSocket* listening = RuxTransportCreateSocket(t.transport, &any);
    ASSERT_NE(listening, nullptr);
    ASSERT_TRUE(RuxTransportSocketStart(listening, server.Get()));
    RuxTransportAddress bound;
    ASSERT_TRUE(RuxTransportSocketGetLocalAddress(listening, &bound));
    const uint16_t port = RuxSocketAddressGetPort(RuxTransportAddressGetAddress(&bound));

    // -1 is none of the states the call reports, so the check below also shows that the state was
    // filled in.
    int32_t state = -1;
    RuxTransportConnection* c = t.Connect(port, &state);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(state == RUX_TRANSPORT_CONNECTION_OPEN ||
                state == RUX_TRANSPORT_CONNECTION_CONNECTING);
    ASSERT_TRUE(RuxTransportConnectionSend(c, "early", 5));  // possibly before the connect ended
    ASSERT_TRUE(RuxTestWaitFor([&] { return server.Data() == "early"; }));
    ASSERT_TRUE(RuxTestWaitFor([&] { return t.receiver.CompleteCount() == 1; }));
    EXPECT_TRUE(t.receiver.With([&] { return t.receiver.completes[0]; }));
    EXPECT_EQ(RuxTransportConnectionGetState(c), RUX_TRANSPORT_CONNECTION_OPEN);
    // NewConnection runs before any data of that connection is delivered, so the arrival of
    // "early" implies that the pointer has been stored.
    ASSERT_NE(accepted, nullptr);
    ASSERT_TRUE(RuxTransportConnectionSend(accepted, "reply", 5));
    ASSERT_TRUE(RuxTestWaitFor([&] { return t.receiver.Data() == "reply"; }));
    // Leaves time for a wrong second ConnectComplete to turn up before the count is checked again.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(t.receiver.CompleteCount(), 1u);
    EXPECT_TRUE(t.receiver.AllOn(t.loop.Thread()));
    EXPECT_TRUE(server.AllOn(t.loop.Thread()));

    char text[64];
    RuxTransportConnectionPrintRemoteAddress(c, text, sizeof text);
    EXPECT_EQ(std::string(text), To(port));
    RuxBool option = false;
    EXPECT_TRUE(RuxTransportConnectionGetBooleanOption(c, &option));
    EXPECT_TRUE(option);

    // Both ends destroyed: each closes gracefully and is freed once both sides have closed.
    RuxTransportSocketDestroyConnection(t.active, c);
    // The receiver `server` is destroyed before the setup is, so the accepted connection must be
    // given up here: after this call returns, nothing calls into that receiver for it.
    RuxTransportSocketDestroyConnection(listening, accepted);
    EXPECT_TRUE(RuxTestWaitFor([&] { return t.LiveConnections() == 0; }));
    RuxTransportSocketStop(listening);
    RuxTransportDestroySocket(t.transport, listening);
    RuxTransportAddressDestruct(&any);
    RuxTransportAddressDestruct(&bound);
}

TEST(TcpTransport, RefusedConnectReportsFailureOnce)
{
    TcpSetup t;
    // Listening and closing again yields a port number that was free a moment ago, so the connect
    // meets a refusal.
    Plain closed = Plain::Listen();
    const uint16_t port = closed.Port();
    closed.Close();  // nothing listens there now
    RuxTransportConnection* c = t.Connect(port);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(RuxTestWaitFor([&] { return t.receiver.CompleteCount() == 1; }));
    EXPECT_FALSE(t.receiver.With([&] { return t.receiver.completes[0]; }));
    EXPECT_EQ(RuxTransportConnectionGetState(c), RUX_TRANSPORT_CONNECTION_CLOSED);
    EXPECT_FALSE(RuxTransportConnectionSend(c, "x", 1));
    RuxTransportSocketDestroyConnection(t.active, c);
    // Checked without waiting, because the connection must be freed inside the destroy call. After
    // the failed connect the sender (1), the receiver (2, preset for outgoing connections) and the
    // connect (8) are done, which makes 11; the destroy adds 4 and reaches 15, RUX_TCPWAIT_ALL.
    EXPECT_EQ(t.LiveConnections(), 0);  // nothing was left to wait for
}

TEST(TcpTransport, ExchangesDataWithAPlainSocketPeerInBothDirections)
{
    TcpSetup t;
    Plain server = Plain::Listen();
    RuxTransportConnection* c = t.Connect(server.Port());
    ASSERT_NE(c, nullptr);
    Plain peer = server.Accept();
    ASSERT_GE(peer.fd, 0);
    std::string big(300000, '\0');
    // 13 and 256 share no factor, so any 256 neighbouring bytes all differ and a lost or doubled
    // byte changes the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
    ASSERT_TRUE(RuxTransportConnectionSend(c, big.data(), big.size()));
    // Compared with == inside EXPECT_TRUE, so that a mismatch does not print 300,000 bytes twice.
    EXPECT_TRUE(peer.Read(big.size()) == big);

    // This blocks the test thread until the engine thread has taken enough of the data, so it also
    // needs the transport to keep reading meanwhile.
    peer.Send(big);
    ASSERT_TRUE(RuxTestWaitFor([&] { return t.receiver.Data().size() == big.size(); }));
    EXPECT_TRUE(t.receiver.Data() == big);
    // Chunks of at most 1024 bytes.
    EXPECT_GE(t.receiver.With([&] { return t.receiver.dataCalls; }),
              static_cast<int>(big.size() / 1024));

    // The peer's close is reported once as ConnectionClosed, but the connection stays the user's
    // until it is destroyed below.
    peer.Close();
    ASSERT_TRUE(RuxTestWaitFor([&] { return t.receiver.ClosedCount() == 1; }));
    RuxTransportSocketDestroyConnection(t.active, c);
    EXPECT_TRUE(RuxTestWaitFor([&] { return t.LiveConnections() == 0; }));
}

TEST(TcpTransport, AcceptsPlainClientsAndRejectedOnesAreClosed)
{
    TcpSetup t;
    RecordingReceiver server;
    std::atomic<bool> reject{true};
    std::atomic<RuxTransportConnection*> accepted{nullptr};
    server.onNewConnection = [&](RuxTransportSocket*, RuxTransportConnection* c) -> void*
    {
        // A null result from NewConnection rejects the connection and the transport closes it. Any
        // other value accepts it and becomes its user data.
        if (reject)
            return nullptr;
        accepted = c;
        return &server;
    };
    RuxTransportAddress any = MakeAddress(t.transport, "127.0.0.1:0");
    RuxTransportSocket* listening = RuxTransportCreateSocket(t.transport, &any);
    ASSERT_TRUE(RuxTransportSocketStart(listening, server.Get()));
    RuxTransportAddress bound;
    ASSERT_TRUE(RuxTransportSocketGetLocalAddress(listening, &bound));
    const uint16_t port = RuxSocketAddressGetPort(RuxTransportAddressGetAddress(&bound));

    // The kernel completes this connect before the transport decides, so the client sees a
    // rejection as an established connection that ends. The receiver counts the attempt although
    // it was turned down.
    Plain refused = Plain::Connect(port);
    EXPECT_TRUE(refused.SeesClose());
    EXPECT_EQ(server.AcceptedCount(), 1u);
    EXPECT_EQ(server.Data(), "");

    // Changing the flag cannot race with the first client: that client has seen its close, so its
    // callback has already run.
    reject = false;
    Plain client = Plain::Connect(port);
    client.Send("hello");
    ASSERT_TRUE(RuxTestWaitFor([&] { return server.Data() == "hello"; }));
    ASSERT_NE(accepted, nullptr);
    ASSERT_TRUE(RuxTransportConnectionSend(accepted, "world", 5));
    EXPECT_EQ(client.Read(5), "world");
    // ShutDown closes our sending side once drained: the peer sees the end of the stream.
    RuxTransportConnectionShutDown(accepted);
    // The state changes during the call itself, without waiting for the buffer to drain. Receiving
    // goes on, and ConnectionClosed follows only after the client closes its side further down.
    EXPECT_EQ(RuxTransportConnectionGetState(accepted), RUX_TRANSPORT_CONNECTION_CLOSED);
    EXPECT_TRUE(client.SeesClose());
    client.Close();
    ASSERT_TRUE(RuxTestWaitFor([&] { return server.ClosedCount() == 1; }));
    RuxTransportSocketDestroyConnection(listening, accepted);
    EXPECT_TRUE(RuxTestWaitFor([&] { return t.LiveConnections() == 0; }));

    RuxTransportSocketStop(listening);
    RuxTransportDestroySocket(t.transport, listening);
    RuxTransportAddressDestruct(&any);
    RuxTransportAddressDestruct(&bound);
}

// Holds every descriptor the process may still open (under a lowered soft limit) while it lives.
struct DescriptorsExhausted
{
    rlimit original{};
    int source = open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<int> held;

    // Lowering the limit first keeps the number of descriptors to take small; at the original
    // limit this could need a great many. Descriptors already open stay usable.
    DescriptorsExhausted()
    {
        EXPECT_GE(source, 0);
        EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
        // dup returns the lowest free number, which is closed again at once and serves as the base
        // for the new limit.
        const int lowest = dup(source);
        close(lowest);
        rlimit lowered = original;
        // The limit is one more than the highest number allowed. With a lowest free number of 12
        // it becomes 20, so 12 to 19 can still be opened and the loop below takes at most 8.
        lowered.rlim_cur = static_cast<rlim_t>(lowest) + 8;
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        for (int fd = dup(source); fd >= 0; fd = dup(source)) held.push_back(fd);
        EXPECT_EQ(errno, EMFILE);
    }
    ~DescriptorsExhausted()
    {
        for (int fd : held) close(fd);
        close(source);
        setrlimit(RLIMIT_NOFILE, &original);
    }
};

// A listening socket on a free loopback port; its receiver accepts and remembers the connection.
struct Listening
{
    // Must stay ahead of `any` and `socket`: members are initialised in declaration order, the
    // address is made from the transport and the socket from the address.
    RuxTransport* transport;
    RecordingReceiver receiver;
    std::atomic<RuxTransportConnection*> accepted{nullptr};
    RuxTransportAddress any = MakeAddress(transport, "127.0.0.1:0");
    RuxTransportSocket* socket = RuxTransportCreateSocket(transport, &any);
    uint16_t port = 0;

    // The callback is set before the socket starts, since a client could connect from that moment
    // on.
    explicit Listening(RuxTransport* t) : transport(t)
    {
        receiver.onNewConnection = [this](RuxTransportSocket*, RuxTransportConnection* c) -> void*
        {
            accepted = c;
            return &receiver;
        };
        EXPECT_TRUE(socket && RuxTransportSocketStart(socket, receiver.Get()));
        RuxTransportAddress bound;
        if (socket && RuxTransportSocketGetLocalAddress(socket, &bound))
        {
            port = RuxSocketAddressGetPort(RuxTransportAddressGetAddress(&bound));
            RuxTransportAddressDestruct(&bound);
        }
    }
    // Accepted connections have to be destroyed by the test beforehand, because they are given
    // back through this socket and report to this receiver.
    ~Listening()
    {
        RuxTransportSocketStop(socket);
        RuxTransportDestroySocket(transport, socket);
        RuxTransportAddressDestruct(&any);
    }
};

TEST(TcpTransport, AcceptWithoutDescriptorsPausesListeningAndLogsOncePerEpisode)
{
    LogCapture log("debug");
    RuxTestClock clock;
    TcpSetup t;
    Listening listening(t.transport);
    ASSERT_NE(listening.port, 0);
    const std::string failed = "Accept failed. Too many open sockets";
    const std::string paused = "Accepting on TCP socket";

    // Created before the descriptors run out. The later connect needs no new one, and the kernel
    // completes it through the listen backlog without an accept.
    Plain client(::socket(AF_INET, SOCK_STREAM, 0));
    {
        DescriptorsExhausted exhausted;
        sockaddr_in a = Loopback(listening.port);
        ASSERT_EQ(connect(client.fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_TRUE(RuxTestWaitFor([&] { return log.Count(RUX_LOG_ERROR, failed) > 0; }));
        // The pending connection keeps the socket readable; a listener left armed would spin.
        const uint64_t steps = RuxSocketTimerLoopGetEngineStepCount(&t.loop.loop);
        std::this_thread::sleep_for(50ms);
        // A paused listener leaves the engine asleep. One that still watched the readable socket
        // would step without rest and pass 5 steps long before the 50 ms are over.
        EXPECT_LT(RuxSocketTimerLoopGetEngineStepCount(&t.loop.loop) - steps, 5u);
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, failed), 1u);
        EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, paused), 1u);

        // Still no descriptor when the pause ends: tried once more, paused again, not logged again.
        clock.AdvanceMilliseconds(RUX_TCP_ACCEPT_PAUSE_MILLISECONDS);
        EXPECT_TRUE(
            RuxTestWaitFor([&] { return log.CountContaining(RUX_LOG_DEBUG, paused) == 2; }));
        // The second failure belongs to the same episode: there are two pauses by now, but the
        // error is logged again only after an accept has succeeded in between.
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, failed), 1u);
    }
    // Descriptors are free again, but the pause runs on the engine's clock.
    std::this_thread::sleep_for(20ms);
    // The 20 ms were real time, while the virtual clock has not moved, so the second pause is
    // still running.
    EXPECT_EQ(listening.receiver.AcceptedCount(), 0u);
    clock.AdvanceMilliseconds(RUX_TCP_ACCEPT_PAUSE_MILLISECONDS);
    EXPECT_TRUE(RuxTestWaitFor([&] { return listening.receiver.AcceptedCount() == 1; }));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, failed), 1u);

    client.Close();
    ASSERT_TRUE(RuxTestWaitFor([&] { return listening.receiver.ClosedCount() == 1; }));
    RuxTransportSocketDestroyConnection(listening.socket, listening.accepted);
    EXPECT_TRUE(RuxTestWaitFor([&] { return t.LiveConnections() == 0; }));
}

TEST(TcpTransport, DestroyInsideProcessDataReturnsAtOnceAndFreesAfterThePeerCloses)
{
    TcpSetup t;
    Plain server = Plain::Listen();
    RuxTransportConnection* c = t.Connect(server.Port());
    Plain peer = server.Accept();
    std::atomic<bool> returned{false};
    // Installed before the peer sends its first byte, so no data callback can read the handler
    // while it is being assigned.
    t.receiver.onData = [&](RuxTransportConnection* connection, const uint8_t*, size_t)
    {
        // Runs inside the connection's own callback. Waiting for the running callback here would
        // wait for itself, so the call only marks the destruction and returns.
        RuxTransportSocketDestroyConnection(t.active, connection);
        returned = true;
    };
    peer.Send("bye");
    ASSERT_TRUE(RuxTestWaitFor([&] { return returned.load(); }));
    EXPECT_TRUE(peer.SeesClose());  // our side shut its writing down
    peer.Send("ignored");           // read and dropped: no receiver call follows
    // The connection is kept after its destruction because the peer has not closed yet; only the
    // close below lets it be freed.
    EXPECT_EQ(t.LiveConnections(), 1);
    peer.Close();
    EXPECT_TRUE(RuxTestWaitFor([&] { return t.LiveConnections() == 0; }));
    EXPECT_EQ(t.receiver.Data(), "bye");
    EXPECT_EQ(t.receiver.ClosedCount(), 0);
    (void)c;
}

TEST(TcpTransport, DestroyFromAnotherThreadWaitsForTheRunningCallback)
{
    TcpSetup t;
    Plain server = Plain::Listen();
    RuxTransportConnection* c = t.Connect(server.Port());
    Plain peer = server.Accept();
    std::promise<void> entered;
    std::promise<void> release;
    auto go = release.get_future().share();
    std::atomic<int> calls{0};
    t.receiver.onData = [&](RuxTransportConnection*, const uint8_t*, size_t)
    {
        // Only the first call signals and blocks. A second set_value on the same promise would
        // throw.
        if (calls++ == 0)
        {
            entered.set_value();
            go.wait();
        }
    };
    peer.Send("a");
    entered.get_future().wait();
    auto destroy =
        std::async(std::launch::async, [&] { RuxTransportSocketDestroyConnection(t.active, c); });
    // The timeout is the expected result: the destroy cannot return while the callback is held at
    // go.wait().
    EXPECT_EQ(destroy.wait_for(50ms), std::future_status::timeout);
    release.set_value();
    destroy.get();
    // Sent after the destroy has returned, so the byte is read and dropped, and the call count
    // must remain 1.
    peer.Send("b");
    peer.Close();
    EXPECT_TRUE(RuxTestWaitFor([&] { return t.LiveConnections() == 0; }));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(t.receiver.ClosedCount(), 0);
}

TEST(TcpTransport, SendBeyondTheTenMebibyteBufferIsRefused)
{
    LogCapture log("error");
    TcpSetup t;
    Plain server = Plain::Listen();
    RuxTransportConnection* c = t.Connect(server.Port());
    Plain peer = server.Accept();
    // One byte more than the buffer can hold: 10 MiB are 10,485,760 bytes, so the block has
    // 10,485,761.
    std::string block(RUX_ASYNC_SENDER_MAX_BUFFER_SIZE + 1, 'b');
    EXPECT_FALSE(RuxTransportConnectionSend(c, block.data(), block.size()));
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "Send failed. Send buffer for async sender"), 1u);
    // The refusal takes the block as a whole. Had part of it been queued, the peer would read 'b'
    // bytes ahead of this text.
    EXPECT_TRUE(RuxTransportConnectionSend(c, "still usable", 12));
    EXPECT_EQ(peer.Read(12), "still usable");
    peer.Close();
    RuxTransportSocketDestroyConnection(t.active, c);
    EXPECT_TRUE(RuxTestWaitFor([&] { return t.LiveConnections() == 0; }));
}

// The peer keeps the connection open after it was destroyed; 10 s later (virtual) it is closed by
// force. With a timer manager the loop's timer does it; without one, the next connect.
struct ExpiryCase
{
    bool timer;
    bool blockSend;  // the peer never reads a large send
    // The wording expected in the warning, which tells a peer that stays open from a send that
    // never drained.
    const char* reason;
};

// googletest finds this function by its name and uses it to describe the parameter when a case
// fails.
void PrintTo(const ExpiryCase& c, std::ostream* os)
{
    *os << (c.timer ? "timer, " : "next connect, ") << c.reason;
}

class TcpExpiry : public ::testing::TestWithParam<ExpiryCase>
{
};

TEST_P(TcpExpiry, GracefulCloseEndsAfterTenSeconds)
{
    const ExpiryCase& param = GetParam();
    LogCapture log("warning");
    RuxTestClock clock;
    TcpSetup t(param.timer);
    Plain server = Plain::Listen();
    RuxTransportConnection* c = t.Connect(server.Port());
    Plain peer = server.Accept();
    // With the connect finished, only the peer's open side or the blocked send can hold the
    // connection back.
    ASSERT_TRUE(RuxTestWaitFor([&] { return t.receiver.CompleteCount() == 1; }));
    if (param.blockSend)
    {
        // 8 MiB stay below the 10 MiB limit, so the send is accepted; since the peer never reads,
        // the part that does not fit the kernel's socket buffers remains in the sender.
        const std::string block(8 * 1024 * 1024, 's');
        ASSERT_TRUE(RuxTransportConnectionSend(c, block.data(), block.size()));
    }
    RuxTransportSocketDestroyConnection(t.active, c);
    // With a blocked send the write side is not shut down yet, because buffered data goes first.
    // Looking for the close would also read that data and end the blockage.
    if (!param.blockSend)
    {
        EXPECT_TRUE(peer.SeesClose());  // the write side was shut down; the peer stays open
    }
    EXPECT_EQ(t.LiveConnections(), 1);

    // Exactly 10 s are not enough, since only connections older than that expire. The extra
    // millisecond further down makes it 10.001 s.
    clock.AdvanceSeconds(10);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(t.LiveConnections(), 1);  // not before the 10 s are over
    clock.AdvanceMilliseconds(1);
    if (!param.timer)
    {
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(t.LiveConnections(), 1);  // nothing drives the expiry but the next connect
        Plain other = Plain::Listen();
        RuxTransportConnection* next = t.Connect(other.Port());
        ASSERT_NE(next, nullptr);
        // The new connect closes the expired connection, so the count falls back to 1, which is
        // now the new one.
        EXPECT_TRUE(RuxTestWaitFor([&] { return t.LiveConnections() == 1; }));
        // Its peer never closes, so it is still waiting when the setup ends. The transport's
        // destruct closes it without logging, and the warning checked below stays the only one.
        RuxTransportSocketDestroyConnection(t.active, next);
    }
    else
    {
        EXPECT_TRUE(RuxTestWaitFor([&] { return t.LiveConnections() == 0; }));
    }
    const std::string line = "Graceful shutdown with " + To(server.Port()) + " failed. " +
                             param.reason + ". Closing connection ";
    EXPECT_TRUE(RuxTestWaitFor([&] { return log.CountContaining(RUX_LOG_WARNING, line) == 1; }))
        << line;
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpExpiry,
                         ::testing::Values(ExpiryCase{true, false, "Remote end left open"},
                                           ExpiryCase{true, true, "Send blocked"},
                                           ExpiryCase{false, false, "Remote end left open"}),
                         [](const auto& info)
                         {
                             // Test names may hold only letters, digits and underscores, so the
                             // name is built from the flags and not from the reason with its
                             // spaces. Timer and blocked send together give "TimerSendBlocked".
                             return std::string(info.param.timer ? "Timer" : "NextConnect") +
                                    (info.param.blockSend ? "SendBlocked" : "RemoteOpen");
                         });

TEST(TcpTransport, ListeningPortWalkWrapsToTheRangeStart)
{
    TcpSetup t;
    std::vector<Plain> taken;
    // The counter is wider than a port number: a uint16_t would go from 65535 to 0 and the loop
    // would never end.
    for (uint32_t port = 65531; port <= 65535; ++port)
    {
        taken.push_back(Plain::Listen(static_cast<uint16_t>(port)));
        if (taken.back().fd < 0)
            GTEST_SKIP() << "port " << port << " is in use";
    }
    RuxTransportAddress local = MakeAddress(t.transport, "127.0.0.1:0");
    RuxTransportAddressSetMinPort(&local, 65530);
    RuxTransportAddressSetMaxPort(&local, 65535);
    // Six rounds, as many as the range has ports. Only 65530 is free, so a walk that began at
    // 65533 would try 65533, 65534 and 65535 and then go on at 65530. Each round destroys its
    // socket to free the port again.
    for (int i = 0; i < 6; ++i)
    {
        RuxTransportSocket* s = RuxTransportCreateSocket(t.transport, &local);
        ASSERT_NE(s, nullptr);
        RuxTransportAddress bound;
        ASSERT_TRUE(RuxTransportSocketGetLocalAddress(s, &bound));
        EXPECT_EQ(RuxSocketAddressGetPort(RuxTransportAddressGetAddress(&bound)), 65530);
        RuxTransportAddressDestruct(&bound);
        RuxTransportDestroySocket(t.transport, s);
    }
    // Takes the last free port. A walk over a fully used range has to end with null and must not
    // circle on.
    Plain last = Plain::Listen(65530);
    ASSERT_GE(last.fd, 0);
    EXPECT_EQ(RuxTransportCreateSocket(t.transport, &local), nullptr);
    RuxTransportAddressDestruct(&local);
}

TEST(TcpTransportEngines, PlacementPrefersFewerBytesThenConnectionsThenListeners)
{
    // No loop runs these engines. Placement reads only the load records, so the test can set the
    // counters by hand without another thread changing them.
    RuxSocketEngine engines[2];
    ASSERT_NE(RuxSocketEngineConstruct(&engines[0], RuxAllocatorGetDefault()), nullptr);
    ASSERT_NE(RuxSocketEngineConstruct(&engines[1], RuxAllocatorGetDefault()), nullptr);
    RuxSocketEngine* list[] = {&engines[0], &engines[1]};
    RuxTcpTransport tcp;
    ASSERT_NE(RuxTcpTransportConstructEngines(&tcp, list, 2, RuxAllocatorGetDefault()), nullptr);
    RuxTransport* transport = RuxTcpTransportGetTransport(&tcp);
    auto open = [&]
    {
        RuxTransportAddress none;
        RuxTransportAddressConstructDefault(&none, transport);
        // The cast holds because the base is the first member of RuxTcpSocket, so both have the
        // same address.
        auto* s = reinterpret_cast<RuxTcpSocket*>(RuxTransportCreateSocket(transport, &none));
        RuxTransportAddressDestruct(&none);
        return s;
    };
    RuxTcpSocket* a = open();
    RuxTcpSocket* b = open();
    EXPECT_EQ(a->engineRecord, &tcp.engines[0]);  // full tie: the lower index
    // The first socket counts as a listener of engine 0 although it is active-only, which leaves 1
    // against 0.
    EXPECT_EQ(b->engineRecord, &tcp.engines[1]);  // fewer listeners
    tcp.engines[0].connections = 2;
    tcp.engines[1].connections = 1;
    RuxTcpSocket* c = open();
    EXPECT_EQ(c->engineRecord, &tcp.engines[1]);  // fewer connections beat fewer listeners
    // Engine 0 has more connections, 2 against 1, but 0 bytes against 10, and the bytes are
    // compared first.
    tcp.engines[1].bytes = 10;
    RuxTcpSocket* d = open();
    EXPECT_EQ(d->engineRecord, &tcp.engines[0]);  // fewer bytes beat everything
    // The invented connection counts are taken back before the teardown, which requires that no
    // live connections are left.
    tcp.engines[0].connections = 0;
    tcp.engines[1].connections = 0;
    for (RuxTcpSocket* s : {a, b, c, d}) RuxTransportDestroySocket(transport, &s->base);
    RuxTcpTransportDestruct(&tcp);
    RuxSocketEngineDestruct(&engines[0]);
    RuxSocketEngineDestruct(&engines[1]);
}

// Whether a TCP socket listens on the IPv4 port (from the kernel's table, without connecting).
bool IsListening(uint16_t port)
{
    std::ifstream table("/proc/net/tcp");
    char local[16];
    // The kernel's table writes the port as four upper-case hex digits after the address, so port
    // 8080 becomes ":1F90".
    snprintf(local, sizeof local, ":%04X", port);
    std::string line;
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state;
        fields >> slot >> localAddress >> remoteAddress >> state;
        // 0A is the table's code for the listening state. The heading line of the table has other
        // words in these columns and does not match.
        if (state == "0A" && localAddress.size() > 5 &&
            localAddress.compare(localAddress.size() - 5, 5, local) == 0)
            return true;
    }
    return false;
}

// socat as an outside echo server: what goes out comes back unchanged.
TEST(TcpTransport, EchoThroughSocat)
{
    if (access("/usr/bin/socat", X_OK) != 0)
        GTEST_SKIP() << "socat is not installed";
    // Borrows a free port from the kernel and releases it for socat, which takes its port on the
    // command line.
    Plain probe = Plain::Listen();
    const uint16_t port = probe.Port();
    probe.Close();
    const std::string listen = "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
    // PIPE makes socat write what it receives into a pipe and send it back from there. -T 10 ends
    // it after 10 s without traffic, and the closing null ends the argument list as posix_spawn
    // requires.
    const char* argv[] = {"socat", "-T", "10", listen.c_str(), "PIPE", nullptr};
    pid_t pid = 0;
    ASSERT_EQ(
        posix_spawn(&pid, "/usr/bin/socat", nullptr, nullptr, const_cast<char**>(argv), environ),
        0);
    // socat handles one connection; wait until it listens without connecting to it.
    const bool listening = RuxTestWaitFor([&] { return IsListening(port); }, 10000);
    // A plain condition and not an assertion, so that a socat that never listened is still stopped
    // and reaped below; the result is checked at the very end.
    if (listening)
    {
        TcpSetup t;
        RuxTransportConnection* c = t.Connect(port);
        ASSERT_NE(c, nullptr);
        std::string data(200000, '\0');
        // The pattern repeats every 251 bytes, which does not divide the 1024-byte chunks. Byte
        // 1024 is 20 where byte 0 is 0, so chunks delivered in the wrong order would show.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
        ASSERT_TRUE(RuxTransportConnectionSend(c, data.data(), data.size()));
        EXPECT_TRUE(RuxTestWaitFor([&] { return t.receiver.Data().size() >= data.size(); }, 10000));
        EXPECT_TRUE(t.receiver.Data() == data);
        RuxTransportConnectionShutDown(c);  // socat ends once our side has closed
        EXPECT_TRUE(RuxTestWaitFor([&] { return t.receiver.ClosedCount() == 1; }, 10000));
        RuxTransportSocketDestroyConnection(t.active, c);
        EXPECT_TRUE(RuxTestWaitFor([&] { return t.LiveConnections() == 0; }));
    }
    kill(pid, SIGTERM);
    int status = 0;
    // Reaps the child so that no zombie is left. The exit status is not checked, because the
    // signal may be what ended it.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(listening);
}
}  // namespace
