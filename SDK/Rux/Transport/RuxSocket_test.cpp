/*
 * Tests the socket layer against the real system over loopback addresses: status mapping,
 * datagrams, options, streams and address lists. Sockets are bound to port 0 and the chosen port
 * is read back, so that tests do not depend on a fixed free port. Stream tests share a helper that
 * opens a listener, a client and the accepted connection in one thread. Where a receive or accept
 * is expected to find nothing, the socket is first made non-blocking, as the call would otherwise
 * wait forever.
 */
#include "RuxSocket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "RuxTransportPlugIn.h"
#include "RuxTransportTesting.h"

// POSIX leaves this declaration to the program; it is handed to posix_spawn so that the child gets
// the same environment.
extern char** environ;

namespace
{
TEST(Socket, StatusMappingAndTexts)
{
    struct Row
    {
        int error;
        RuxSocketStatus status;
        const char* text;
    };
    // Several errors may share a status, as EACCES and EPERM do, so the mapping cannot be turned
    // round to recover the error number.
    const Row rows[] = {
        {0, RUX_SOCKET_OK, "OK"},
        {EACCES, RUX_SOCKET_PERMISSION_DENIED, "Permission denied"},
        {EPERM, RUX_SOCKET_PERMISSION_DENIED, "Permission denied"},
        {ENOENT, RUX_SOCKET_NO_SUCH_SOCKET, "No such socket exists"},
        {EAGAIN, RUX_SOCKET_WOULD_BLOCK, "Would block"},
        {EMFILE, RUX_SOCKET_TOO_MANY_SOCKETS, "Too many open sockets"},
        {ENFILE, RUX_SOCKET_TOO_MANY_SOCKETS, "Too many open sockets"},
        {EAFNOSUPPORT, RUX_SOCKET_FAMILY_NOT_SUPPORTED, "Family not supported"},
        {EPFNOSUPPORT, RUX_SOCKET_FAMILY_NOT_SUPPORTED, "Family not supported"},
        {ESOCKTNOSUPPORT, RUX_SOCKET_TYPE_NOT_SUPPORTED, "Socket type not supported"},
        {EPROTONOSUPPORT, RUX_SOCKET_PROTOCOL_NOT_SUPPORTED, "Protocol not supported"},
        {EADDRINUSE, RUX_SOCKET_ADDRESS_IN_USE, "Address in use"},
        {EADDRNOTAVAIL, RUX_SOCKET_ADDRESS_NOT_AVAILABLE, "Address not available"},
        {EINPROGRESS, RUX_SOCKET_IN_PROGRESS, "In progress"},
        {ENETDOWN, RUX_SOCKET_NETWORK_DOWN, "Network down"},
        {ENETUNREACH, RUX_SOCKET_NETWORK_UNREACHABLE, "Network unreachable"},
        {EHOSTDOWN, RUX_SOCKET_HOST_DOWN, "Host down"},
        {EHOSTUNREACH, RUX_SOCKET_HOST_UNREACHABLE, "Host unreachable"},
        {ETIMEDOUT, RUX_SOCKET_TIMED_OUT, "Connection timed out"},
        {ECONNREFUSED, RUX_SOCKET_CONNECTION_REFUSED, "Connection refused"},
        {ENOTCONN, RUX_SOCKET_NOT_CONNECTED, "Not connected"},
        {ENOTSOCK, RUX_SOCKET_INVALID_SOCKET, "Invalid socket"},
        {ESHUTDOWN, RUX_SOCKET_SHUT_DOWN, "Socket shut down"},
        {EMSGSIZE, RUX_SOCKET_MESSAGE_TOO_BIG, "Message too big"},
        {ECONNRESET, RUX_SOCKET_CONNECTION_RESET, "Connection reset"},
        {ECONNABORTED, RUX_SOCKET_CONNECTION_ABORTED, "Connection aborted"},
        {ENOMEM, RUX_SOCKET_NO_MEMORY, "Not enough memory"},
        {EINTR, RUX_SOCKET_INTERRUPTED, "Interrupted"},
        {ENOBUFS, RUX_SOCKET_NO_BUFFER_SPACE, "No buffer space"},
        {ENOPROTOOPT, RUX_SOCKET_OPTION_NOT_SUPPORTED, "Protocol option not supported"},
    };
    // Started before the loop, so that a row missing from the mapping would also show up as an
    // "Unmapped" message.
    LogCapture log;
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.error);
        EXPECT_EQ(RuxSocketErrorCodeToStatus(r.error), r.status);
        EXPECT_STREQ(RuxSocketStatusGetString(r.status), r.text);
    }
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "Unmapped"), 0u);

    // A broken pipe has no row of its own.
    EXPECT_EQ(RuxSocketErrorCodeToStatus(EPIPE), RUX_SOCKET_MISC_ERROR);
    // The number is part of the message, which is the only place where an unmapped error can still
    // be told apart.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Unmapped socket error code " + std::to_string(EPIPE)), 1u);
    EXPECT_STREQ(RuxSocketStatusGetString(RUX_SOCKET_MISC_ERROR), "Miscellaneous error");
    // Numbers without a text of their own get the general text, never a null pointer.
    EXPECT_STREQ(RuxSocketStatusGetString(static_cast<RuxSocketStatus>(29)), "Miscellaneous error");
    EXPECT_STREQ(RuxSocketStatusGetString(static_cast<RuxSocketStatus>(1000)),
                 "Miscellaneous error");
    EXPECT_STREQ(RuxSocketStatusGetString(RUX_SOCKET_NOT_INITIALIZED), "Not initialized");
    // Sets errno by hand in place of a failed system call; the status is derived from it alone.
    errno = ECONNREFUSED;
    EXPECT_EQ(RuxSocketGetLastStatus(), RUX_SOCKET_CONNECTION_REFUSED);
}

TEST(Socket, Ipv6SocketOnAnyAddressDoesNotReceiveIpv4)
{
    if (!HaveIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback";
    RuxSocket v6;
    ASSERT_NE(RuxSocketUdpConstructAny(&v6, RUX_IPADDRESSFAMILY_IPV6), nullptr);
    int only = 0;
    socklen_t length = sizeof only;
    // Asks the system directly, so the check does not depend on the wrapper's own bookkeeping.
    ASSERT_EQ(getsockopt(v6.handle, IPPROTO_IPV6, IPV6_V6ONLY, &only, &length), 0);
    EXPECT_EQ(only, 1);
    RuxSocketAddress bound;
    ASSERT_EQ(RuxSocketGetLocalAddress(&v6, &bound), RUX_SOCKET_OK);
    EXPECT_TRUE(RuxIpAddressIsAny(RuxSocketAddressGetIpAddress(&bound)));
    EXPECT_TRUE(RuxIpAddressIsV6(RuxSocketAddressGetIpAddress(&bound)));

    // The IPv4 port stays free for an IPv4 socket, which gets the datagram.
    RuxSocketAddress v4Address = Address("127.0.0.1:1");
    // Port 1 above is only a filler; the IPv4 address takes the port that the IPv6 socket was
    // given.
    RuxSocketAddressSetPort(&v4Address, RuxSocketAddressGetPort(&bound));
    RuxSocket v4, sender;
    // If the IPv6 socket also covered IPv4, this bind to the same port would be refused as in use.
    ASSERT_NE(RuxSocketUdpConstructBound(&v4, &v4Address), nullptr);
    ASSERT_NE(RuxSocketUdpConstructAny(&sender, RUX_IPADDRESSFAMILY_IPV4), nullptr);
    size_t sent = 0;
    ASSERT_EQ(RuxSocketSendTo(&sender, "v4", 2, 0, &sent, &v4Address), RUX_SOCKET_OK);
    EXPECT_EQ(sent, 2u);

    char buffer[8];
    size_t received = 0;
    RuxSocketAddress source;
    // Receiving here first proves that the datagram has been delivered, so the empty IPv6 socket
    // below is no matter of timing.
    ASSERT_EQ(RuxSocketRecvFrom(&v4, buffer, sizeof buffer, 0, &received, &source), RUX_SOCKET_OK);
    EXPECT_EQ(received, 2u);
    ASSERT_EQ(RuxSocketSetNonblockingMode(&v6), RUX_SOCKET_OK);
    EXPECT_EQ(RuxSocketRecvFrom(&v6, buffer, sizeof buffer, 0, &received, &source),
              RUX_SOCKET_WOULD_BLOCK);
    // The failed call has overwritten the 2 left from the receive before.
    EXPECT_EQ(received, 0u);
    RuxSocketClose(&v6);
    RuxSocketClose(&v4);
    RuxSocketClose(&sender);
}

TEST(Socket, PrecedenceBecomesTheTypeOfServiceByte)
{
    RuxSocket s;
    ASSERT_NE(RuxSocketUdpConstructAny(&s, RUX_IPADDRESSFAMILY_IPV4), nullptr);
    EXPECT_EQ(s.precedence, -1);
    // The code point fills the upper six bits of the byte: 46 * 4 = 184. The value 64 no longer
    // fits six bits and gives 0.
    EXPECT_EQ(RuxSocketDscpToTos(46), 184);
    EXPECT_EQ(RuxSocketDscpToTos(64), 0);
    ASSERT_EQ(RuxSocketSetPrecedence(&s, 46), RUX_SOCKET_OK);
    uint32_t tos = 0;
    ASSERT_EQ(RuxSocketGetPrecedence(&s, &tos), RUX_SOCKET_OK);
    EXPECT_EQ(tos, 184u);

    // A repeat makes no system call: with the descriptor hidden, a call would fail.
    const int32_t handle = s.handle;
    s.handle = -1;
    EXPECT_EQ(RuxSocketSetPrecedence(&s, 46), RUX_SOCKET_OK);
    // 10 differs from the remembered 46, so this time the system is asked, and it rejects the
    // descriptor -1.
    EXPECT_NE(RuxSocketSetPrecedence(&s, 10), RUX_SOCKET_OK);
    EXPECT_EQ(s.precedence, 10);  // remembered although it failed
    s.handle = handle;

    // The remembered value is now 10, so 64 counts as a change and really sets the byte, to 0.
    ASSERT_EQ(RuxSocketSetPrecedence(&s, 64), RUX_SOCKET_OK);
    ASSERT_EQ(RuxSocketGetPrecedence(&s, &tos), RUX_SOCKET_OK);
    EXPECT_EQ(tos, 0u);
    RuxSocketClose(&s);

    if (HaveIpv6Loopback())
    {
        RuxSocket v6;
        ASSERT_NE(RuxSocketUdpConstructAny(&v6, RUX_IPADDRESSFAMILY_IPV6), nullptr);
        ASSERT_EQ(RuxSocketSetPrecedence(&v6, 46), RUX_SOCKET_OK);
        int tclass = 0;
        socklen_t length = sizeof tclass;
        // IPv6 keeps the same byte in an option of its own, the traffic class.
        ASSERT_EQ(getsockopt(v6.handle, IPPROTO_IPV6, IPV6_TCLASS, &tclass, &length), 0);
        EXPECT_EQ(tclass, 184);
        RuxSocketClose(&v6);
    }

    // A local socket has no type of service; the request is still remembered.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Wraps a descriptor that the test opened itself; -1 means that no precedence was requested so
    // far.
    RuxSocket local{pair[0], RUX_SOCKET_FAMILY_LOCAL, -1};
    EXPECT_EQ(RuxSocketSetPrecedence(&local, 46), RUX_SOCKET_FAMILY_NOT_SUPPORTED);
    // The second request equals the remembered one and succeeds without a try, although the first
    // was refused.
    EXPECT_EQ(RuxSocketSetPrecedence(&local, 46), RUX_SOCKET_OK);
    close(pair[0]);
    close(pair[1]);
}

TEST(Socket, BindConflictAnswersAddressInUse)
{
    // Holds its port for the whole test, so each later bind to the same address must conflict.
    BoundUdp first("127.0.0.1:0");
    ASSERT_TRUE(first.ok);
    char text[64];
    RuxSocketAddressAsStr(&first.local, text, sizeof text);
    LogCapture log("error");
    RuxSocket second;
    // Opening and binding separately leaves the socket open when the bind fails, so the test has
    // to close it.
    ASSERT_NE(RuxSocketConstruct(&second, AF_INET, SOCK_DGRAM, IPPROTO_UDP), nullptr);
    EXPECT_EQ(RuxSocketBind(&second, &first.local), RUX_SOCKET_ADDRESS_IN_USE);
    EXPECT_EQ(
        log.CountContaining(RUX_LOG_ERROR, std::string("for addr ") + text + ": Address in use"),
        1u);
    RuxSocketClose(&second);
    // The bound form closes what it opened.
    EXPECT_EQ(RuxSocketUdpConstructBound(&second, &first.local), nullptr);
    // -1 shows that the failed constructor has closed the descriptor and marked the socket as
    // closed.
    EXPECT_EQ(second.handle, -1);
}

TEST(Socket, DatagramsAndScatterGatherOnLoopback)
{
    for (const char* loopback : {"127.0.0.1:0", "[::1]:0"})
    {
        SCOPED_TRACE(loopback);
        if (loopback[0] == '[' && !HaveIpv6Loopback())
            continue;
        BoundUdp a(loopback), b(loopback);
        ASSERT_TRUE(a.ok && b.ok);
        size_t sent = 0;
        ASSERT_EQ(RuxSocketSendTo(&a.socket, "hello", 5, 0, &sent, &b.local), RUX_SOCKET_OK);
        char head[] = "abc", tail[] = "defg";
        // The lengths leave out the terminating zeros: 3 + 4 = 7 bytes, which travel as one
        // datagram and arrive as "abcdefg".
        const RuxTransportBuffer buffers[] = {{head, 3}, {tail, 4}};
        ASSERT_EQ(RuxSocketSendMsg(&a.socket, buffers, 2, 0, &sent, &b.local), RUX_SOCKET_OK);
        EXPECT_EQ(sent, 7u);

        char buffer[16];
        size_t received = 0;
        RuxSocketAddress source;
        ASSERT_EQ(RuxSocketRecvFrom(&b.socket, buffer, sizeof buffer, 0, &received, &source),
                  RUX_SOCKET_OK);
        // The received bytes carry no terminating zero, so the string is built with the reported
        // length.
        EXPECT_EQ(std::string(buffer, received), "hello");
        EXPECT_TRUE(RuxSocketAddressEqual(&source, &a.local));
        ASSERT_EQ(RuxSocketRecvFrom(&b.socket, buffer, sizeof buffer, 0, &received, &source),
                  RUX_SOCKET_OK);
        EXPECT_EQ(std::string(buffer, received), "abcdefg");
    }
    // A destination of neither family is refused before anything is sent.
    BoundUdp a("127.0.0.1:0");
    RuxSocketAddress nowhere = a.local;
    nowhere.address.family = 0;
    // Starts at a value other than 0, so that the check below shows the refused call has written
    // it.
    size_t sent = 9;
    EXPECT_EQ(RuxSocketSendTo(&a.socket, "x", 1, 0, &sent, &nowhere),
              RUX_SOCKET_FAMILY_NOT_SUPPORTED);
    EXPECT_EQ(sent, 0u);
}

TEST(Socket, ConnectedDatagramSocketCanBeDisconnected)
{
    BoundUdp a("127.0.0.1:0"), b("127.0.0.1:0");
    // Connecting a datagram socket sends nothing; it only fixes the peer, so the other side need
    // not listen or accept.
    ASSERT_EQ(RuxSocketConnect(&a.socket, &b.local), RUX_SOCKET_OK);
    RuxSocketAddress peer;
    ASSERT_EQ(RuxSocketGetRemoteAddress(&a.socket, &peer), RUX_SOCKET_OK);
    EXPECT_TRUE(RuxSocketAddressEqual(&peer, &b.local));
    RuxSocketAddressList list;
    RuxSocketAddressListConstruct(&list, RuxAllocatorGetDefault());
    RuxSocketAddressListAppend(&list, &peer);
    // The list already holds the peer appended by hand; 1 + 1 = 2 shows that earlier entries are
    // kept.
    ASSERT_EQ(RuxSocketGetRemoteAddressList(&a.socket, &list), RUX_SOCKET_OK);
    EXPECT_EQ(RuxSocketAddressListGetSize(&list), 2u);  // appended
    ASSERT_EQ(RuxSocketGetLocalAddressList(&a.socket, &list), RUX_SOCKET_OK);
    ASSERT_EQ(RuxSocketAddressListGetSize(&list), 1u);  // emptied first
    EXPECT_TRUE(RuxSocketAddressEqual(RuxSocketAddressListAt(&list, 0), &a.local));
    RuxSocketAddressListDestruct(&list);

    ASSERT_EQ(RuxSocketDisconnect(&a.socket), RUX_SOCKET_OK);
    // With the peer gone the system has no remote address to tell.
    EXPECT_EQ(RuxSocketGetRemoteAddress(&a.socket, &peer), RUX_SOCKET_NOT_CONNECTED);
}

TEST(Socket, OptionsAndModes)
{
    BoundUdp a("127.0.0.1:0");
    ASSERT_TRUE(a.ok);
    ASSERT_EQ(RuxSocketSetReceiveBufferSize(&a.socket, 65536), RUX_SOCKET_OK);
    size_t size = 0;
    ASSERT_EQ(RuxSocketGetReceiveBufferSize(&a.socket, &size), RUX_SOCKET_OK);
    // At least, not equal: Linux doubles the size it is asked for, so 65536 may read back as
    // 131072.
    EXPECT_GE(size, 65536u);
    ASSERT_EQ(RuxSocketSetSendBufferSize(&a.socket, 32768), RUX_SOCKET_OK);
    ASSERT_EQ(RuxSocketGetSendBufferSize(&a.socket, &size), RUX_SOCKET_OK);
    EXPECT_GE(size, 32768u);
    int32_t type = 0;
    ASSERT_EQ(RuxSocketGetType(&a.socket, &type), RUX_SOCKET_OK);
    EXPECT_EQ(type, SOCK_DGRAM);
    EXPECT_EQ(RuxSocketGetError(&a.socket), RUX_SOCKET_OK);

    const int before = fcntl(a.socket.handle, F_GETFL);
    ASSERT_EQ(RuxSocketSetNonblockingMode(&a.socket), RUX_SOCKET_OK);
    // Compared with the former flags, to show that the mode change adds one flag and leaves the
    // others alone.
    EXPECT_EQ(fcntl(a.socket.handle, F_GETFL), before | O_NONBLOCK);
    char buffer[4];
    size_t received = 1;
    RuxSocketAddress source;
    EXPECT_EQ(RuxSocketRecvFrom(&a.socket, buffer, sizeof buffer, 0, &received, &source),
              RUX_SOCKET_WOULD_BLOCK);
    ASSERT_EQ(RuxSocketSetBlockingMode(&a.socket), RUX_SOCKET_OK);
    EXPECT_EQ(fcntl(a.socket.handle, F_GETFL), before);

    RuxBool option = RUX_FALSE;
    EXPECT_EQ(RuxSocketSetBooleanOption(&a.socket, RUX_FALSE), RUX_SOCKET_OK);
    EXPECT_EQ(RuxSocketGetBooleanOption(&a.socket, &option), RUX_SOCKET_OK);
    EXPECT_TRUE(option);

    // The copy holds the same descriptor number, so closing it closes the socket of a as well.
    RuxSocket closed = a.socket;
    ASSERT_EQ(RuxSocketClose(&closed), RUX_SOCKET_OK);
    EXPECT_EQ(closed.handle, -1);
    EXPECT_EQ(RuxSocketClose(&closed), RUX_SOCKET_INVALID_SOCKET);
    // The handle in a still has the old number, which the system may give to another socket; a
    // must no longer count as open.
    a.ok = false;
}

// ---- Streams ----

struct TcpPair
{
    // Zeroed so that the destructor can tell sockets that were never opened, should Open fail half
    // way.
    RuxSocket listening{}, client{}, server{};
    RuxSocketAddress listenAddress{}, peer{};

    bool Open(const char* loopback)
    {
        const RuxSocketAddress local = Address(loopback);
        // One thread is enough for this order: the system completes the handshake for a listening
        // socket by itself, so the connect returns before accept is called.
        if (!RuxSocketTcpConstructListening(&listening, &local, RUX_TRUE) ||
            RuxSocketGetLocalAddress(&listening, &listenAddress) != RUX_SOCKET_OK ||
            !RuxSocketTcpConstructUnbound(&client, listenAddress.address.family) ||
            RuxSocketConnect(&client, &listenAddress) != RUX_SOCKET_OK)
            return false;
        // Starts as an error, so RUX_SOCKET_OK at the end can only come from the accept.
        RuxSocketStatus status = RUX_SOCKET_MISC_ERROR;
        return RuxSocketConstructAccept(&server, &listening, &peer, &status) &&
               status == RUX_SOCKET_OK;
    }
    ~TcpPair()
    {
        for (RuxSocket* s : {&listening, &client, &server})
        {
            // A socket that a test has closed itself has the handle -1 and is passed over here.
            if (s->handle > 0)
                RuxSocketClose(s);
        }
    }
};

TEST(SocketTcp, AcceptedConnectionCarriesBytesBothWays)
{
    TcpPair pair;
    ASSERT_TRUE(pair.Open("127.0.0.1:0"));
    RuxSocketAddress clientLocal;
    ASSERT_EQ(RuxSocketGetLocalAddress(&pair.client, &clientLocal), RUX_SOCKET_OK);
    // The peer reported by accept must be the address that the client sees as its own.
    EXPECT_TRUE(RuxSocketAddressEqual(&pair.peer, &clientLocal));
    EXPECT_EQ(pair.server.family, AF_INET);
    // The accepted socket takes its family from the listener but starts without a precedence.
    EXPECT_EQ(pair.server.precedence, -1);

    ASSERT_EQ(RuxSocketSetNoDelay(&pair.client, RUX_TRUE), RUX_SOCKET_OK);
    RuxBool noDelay = RUX_FALSE;
    ASSERT_EQ(RuxSocketGetNoDelay(&pair.client, &noDelay), RUX_SOCKET_OK);
    EXPECT_TRUE(noDelay);

    size_t n = 0;
    ASSERT_EQ(RuxSocketSend(&pair.client, "ping", 4, 0, &n), RUX_SOCKET_OK);
    EXPECT_EQ(n, 4u);
    char buffer[8];
    ASSERT_EQ(RuxSocketRecv(&pair.server, buffer, sizeof buffer, 0, &n), RUX_SOCKET_OK);
    EXPECT_EQ(std::string(buffer, n), "ping");

    // Closes one direction only; the server reads the end of the stream while the client could
    // still receive.
    ASSERT_EQ(RuxSocketShutdown(&pair.client, SHUT_WR), RUX_SOCKET_OK);
    ASSERT_EQ(RuxSocketRecv(&pair.server, buffer, sizeof buffer, 0, &n), RUX_SOCKET_OK);
    EXPECT_EQ(n, 0u);  // the peer closed its sending side
}

// A program started while the sockets are open gets none of them: once this process closes its
// listening socket, the port is free again although the program still runs.
TEST(SocketTcp, AStartedProgramKeepsNoSocketOfThisProcess)
{
    TcpPair pair;
    ASSERT_TRUE(pair.Open("127.0.0.1:0"));
    pid_t child = -1;
    char sleepPath[] = "/bin/sleep";
    // Long enough for the child to outlast the checks; it is killed at the end of the test.
    char seconds[] = "60";
    char* argv[] = {sleepPath, seconds, nullptr};
    // No file actions are given, so the child would inherit each descriptor that is not marked
    // close-on-exec.
    ASSERT_EQ(posix_spawn(&child, sleepPath, nullptr, nullptr, argv, environ), 0);
    // The descriptors are judged once the child runs the program (exec closes them then).
    std::string exe;
    // Up to 2000 rounds of 10 ms, about 20 seconds. Until the exec, the link still names this test
    // program and the descriptors are still open.
    for (int i = 0; i < 2000 && exe.find("sleep") == std::string::npos; ++i)
    {
        char link[256] = {};
        // readlink writes no terminating zero, so the string takes its length from the result.
        const ssize_t n =
            readlink(("/proc/" + std::to_string(child) + "/exe").c_str(), link, sizeof link - 1);
        exe = n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
        if (exe.find("sleep") == std::string::npos)
            usleep(10000);
    }
    EXPECT_NE(exe.find("sleep"), std::string::npos);
    size_t sockets = 0;
    if (DIR* fds = opendir(("/proc/" + std::to_string(child) + "/fd").c_str()))
    {
        while (dirent* entry = readdir(fds))
        {
            char link[256] = {};
            const std::string path =
                "/proc/" + std::to_string(child) + "/fd/" + std::string(entry->d_name);
            // For a socket the link reads "socket:" followed by a number. rfind from position 0
            // tests just the beginning. The "." and ".." entries are no links, so readlink fails
            // and they are not counted.
            if (readlink(path.c_str(), link, sizeof link - 1) > 0 &&
                std::string(link).rfind("socket:", 0) == 0)
                ++sockets;
        }
        closedir(fds);
    }
    EXPECT_EQ(sockets, 0u);
    // Copied because the listener is closed next, and the same port must then be bound again.
    const RuxSocketAddress address = pair.listenAddress;
    RuxSocketClose(&pair.listening);
    pair.listening.handle = -1;
    RuxSocket again{};
    // The accepted connection still uses this port; with reuse set, a new listener may bind beside
    // it. Another socket still listening there, such as one inherited by the child, would make the
    // bind fail.
    EXPECT_NE(RuxSocketTcpConstructListening(&again, &address, RUX_TRUE), nullptr);
    if (again.handle > 0)
        RuxSocketClose(&again);
    kill(child, SIGKILL);
    // Collects the exit status; otherwise the killed child would remain as a zombie for the rest
    // of the run.
    waitpid(child, nullptr, 0);
}

TEST(SocketTcp, SendToAClosedPeerReportsAStatusWithoutSigpipe)
{
    TcpPair pair;
    ASSERT_TRUE(pair.Open("127.0.0.1:0"));
    RuxSocketClose(&pair.server);
    // The first sends may still be accepted; the reset then turns them into a status. A SIGPIPE
    // would end this test program.
    RuxSocketStatus status = RUX_SOCKET_OK;
    char block[4096] = {};
    // At most 1000 * 4096 bytes, about 4 MB; the loop ends with the first send that fails.
    for (int i = 0; i < 1000 && status == RUX_SOCKET_OK; ++i)
    {
        size_t n = 0;
        status = RuxSocketSend(&pair.client, block, sizeof block, 0, &n);
    }
    // Which one comes depends on timing: the reset itself maps to CONNECTION_RESET, while a send
    // after it gives EPIPE, which has no status of its own and becomes MISC_ERROR.
    EXPECT_TRUE(status == RUX_SOCKET_MISC_ERROR || status == RUX_SOCKET_CONNECTION_RESET)
        << RuxSocketStatusGetString(status);
}

TEST(SocketTcp, ConnectOutcomes)
{
    // Refused: a port nobody listens on (taken from a socket that is closed again).
    RuxSocketAddress unused;
    {
        TcpPair probe;
        const RuxSocketAddress local = Address("127.0.0.1:0");
        // Bound but never listening; the probe's destructor closes it at the end of the block and
        // leaves a port that was free a moment ago.
        ASSERT_NE(
            RuxSocketTcpConstructBound(&probe.listening, &local, RUX_FALSE, RuxSocketConstruct),
            nullptr);
        RuxSocketGetLocalAddress(&probe.listening, &unused);
    }
    RuxSocket client;
    ASSERT_NE(RuxSocketTcpConstructUnboundAlt(&client, AF_INET), nullptr);
    EXPECT_EQ(RuxSocketConnect(&client, &unused), RUX_SOCKET_CONNECTION_REFUSED);
    RuxSocketClose(&client);

    // Non-blocking: in progress (or done at once), outcome read from the socket afterwards.
    RuxSocket listening;
    const RuxSocketAddress any = Address("127.0.0.1:0");
    ASSERT_NE(RuxSocketTcpConstructListening(&listening, &any, RUX_FALSE), nullptr);
    RuxSocketAddress target;
    RuxSocketGetLocalAddress(&listening, &target);
    ASSERT_NE(RuxSocketTcpConstructBoundActive(&client, &any), nullptr);
    ASSERT_EQ(RuxSocketSetNonblockingMode(&client), RUX_SOCKET_OK);
    const RuxSocketStatus status = RuxSocketConnect(&client, &target);
    EXPECT_TRUE(status == RUX_SOCKET_OK || status == RUX_SOCKET_IN_PROGRESS);
    pollfd entry{client.handle, POLLOUT, 0};
    // Writability marks the end of the attempt, good or bad; only the socket's error below tells
    // which.
    ASSERT_EQ(poll(&entry, 1, 10000), 1);
    EXPECT_EQ(RuxSocketGetError(&client), RUX_SOCKET_OK);

    // Nothing pending on a non-blocking listener: no socket, status "would block" after one accept.
    RuxSocket accepted, spare;
    RuxSocketAddress peer;
    RuxSocketStatus acceptStatus = RUX_SOCKET_MISC_ERROR;
    // Takes the client's connection while the listener still blocks. This empties the queue, so
    // the next accept finds nothing.
    ASSERT_NE(RuxSocketConstructAcceptAlt(&accepted, &listening, &peer, &acceptStatus), nullptr);
    ASSERT_EQ(RuxSocketSetNonblockingMode(&listening), RUX_SOCKET_OK);
    // A null result leaves spare without an open descriptor, so it is not closed below.
    EXPECT_EQ(RuxSocketConstructAccept(&spare, &listening, &peer, &acceptStatus), nullptr);
    EXPECT_EQ(acceptStatus, RUX_SOCKET_WOULD_BLOCK);
    RuxSocketClose(&accepted);
    RuxSocketClose(&client);
    RuxSocketClose(&listening);
}

TEST(SocketAddressList, GrowsAndCopies)
{
    RuxSocketAddressList list;
    RuxSocketAddressListConstruct(&list, RuxAllocatorGetDefault());
    RuxSocketAddress a = Address("10.0.0.1:1");
    for (uint16_t port = 1; port <= 9; ++port)
    {
        // The same variable is changed and appended nine times; the ports read back later show
        // that the list stores copies.
        RuxSocketAddressSetPort(&a, port);
        ASSERT_TRUE(RuxSocketAddressListAppend(&list, &a));
    }
    // Appending an element of the list itself while the storage moves.
    ASSERT_TRUE(RuxSocketAddressListAppend(&list, RuxSocketAddressListAt(&list, 0)));
    ASSERT_EQ(RuxSocketAddressListGetSize(&list), 10u);
    RuxSocketAddressList copy;
    ASSERT_NE(RuxSocketAddressListConstructCopy(&copy, &list), nullptr);
    // Clearing the original must leave the copy at 10 entries, which shows that the two do not
    // share their contents.
    RuxSocketAddressListClear(&list);
    EXPECT_EQ(RuxSocketAddressListGetSize(&list), 0u);
    ASSERT_EQ(RuxSocketAddressListGetSize(&copy), 10u);
    EXPECT_EQ(RuxSocketAddressGetPort(RuxSocketAddressListAtConst(&copy, 8)), 9);
    EXPECT_EQ(RuxSocketAddressGetPort(RuxSocketAddressListAtConst(&copy, 9)), 1);
    RuxSocketAddressListDestruct(&copy);
    RuxSocketAddressListDestruct(&list);
}
}  // namespace
