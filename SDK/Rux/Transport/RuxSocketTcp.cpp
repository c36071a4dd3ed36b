// The stream calls of RuxSocket: connect, listen, accept, receive, send, no-delay and the stream
// socket helpers.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "RuxLog.h"
#include "RuxSocket.h"
#include "RuxSocketInternal.h"
#include "RuxTransport.h"

namespace
{
constexpr int kListenBacklog = 64;

// Waits without a time limit until the descriptor is writable or reports a condition; poll (not
// select) so that any descriptor number works.
RuxSocketStatus WaitForConnect(RuxSocket* socket)
{
    // After a signal the attempt goes on in the kernel, and a second connect would answer EALREADY
    // instead of the result, so the end of the attempt is awaited here. A failed attempt also
    // wakes poll, through an error condition that needs no request bit. A further signal only
    // makes the wrapper wait again.
    pollfd entry{socket->handle, POLLOUT | POLLPRI, 0};
    if (RuxSocketRetryInterrupted([&] { return static_cast<ssize_t>(poll(&entry, 1, -1)); }) < 0)
        return RuxSocketGetLastStatus();
    // The wait only says the attempt has ended; SO_ERROR tells whether it succeeded.
    return RuxSocketGetError(socket);
}
}  // namespace

// On a blocking socket the call lasts until the connection stands or has failed. A non-blocking
// one may answer RUX_SOCKET_IN_PROGRESS; the caller then polls for writability and reads the
// outcome with RuxSocketGetError. A datagram socket works too: it merely gets a default peer.
RuxSocketStatus RuxSocketConnect(RuxSocket* socket, const RuxSocketAddress* address)
{
    sockaddr_storage record;
    socklen_t length = sizeof record;
    if (!RuxSocketAddressToSockaddr(address, reinterpret_cast<sockaddr*>(&record), &length))
        return RUX_SOCKET_FAMILY_NOT_SUPPORTED;
    RuxSocketStatus status = RUX_SOCKET_OK;
    // The status is settled before the logging below, because errno may be changed by later calls.
    if (connect(socket->handle, reinterpret_cast<sockaddr*>(&record), length) != 0)
        status = errno == EINTR ? WaitForConnect(socket) : RuxSocketGetLastStatus();
    if (RuxLogIsEnabled(RUX_LOG_INFO, RuxTransportGetLogCategory()))
    {
        char text[64];
        RuxSocketAddressAsStr(address, text, sizeof text);
        RUX_LOG(RUX_LOG_INFO, RuxTransportGetLogCategory(), "Socket %p connecting to %s. (%s)",
                static_cast<void*>(socket), text, RuxSocketStatusGetString(status));
    }
    return status;
}

RuxSocketStatus RuxSocketListen(RuxSocket* socket, int backlog)
{
    return listen(socket->handle, backlog) == 0 ? RUX_SOCKET_OK : RuxSocketGetLastStatus();
}

// Takes one pending connection from the listening socket and fills newSocket directly. The
// construct function is not used, so both public forms do the same. The caller may pass a null
// status; peer is written only once a connection has been accepted.
RuxSocket* RuxSocketConstructAcceptInternal_(RuxSocket* newSocket, RuxSocket* listening,
                                             RuxSocketAddress* peer, RuxSocketStatus* status,
                                             RuxSocketConstructFunction)
{
    sockaddr_storage record{};
    socklen_t length = sizeof record;
    // accept4 sets close-on-exec in the same step, so there is no moment in which another thread
    // could start a program that inherits the descriptor.
    newSocket->handle = static_cast<int32_t>(RuxSocketRetryInterrupted(
        [&]
        {
            return static_cast<ssize_t>(accept4(
                listening->handle, reinterpret_cast<sockaddr*>(&record), &length, SOCK_CLOEXEC));
        }));
    if (newSocket->handle < 0)
    {
        if (status)
            *status = RuxSocketGetLastStatus();
        return nullptr;
    }
    newSocket->family = listening->family;
    // No precedence requested yet; -1 lies outside the code points, so a first request is not
    // mistaken for a repeat.
    newSocket->precedence = -1;
    if (!RuxSocketAddressConstructFromSockaddr(peer, reinterpret_cast<sockaddr*>(&record)))
    {
        if (status)
            *status = RUX_SOCKET_FAMILY_NOT_SUPPORTED;
        // The connection is already open at this point, and the caller, who gets null, has nothing
        // to close.
        RuxSocketClose(newSocket);
        return nullptr;
    }
    if (status)
        *status = RUX_SOCKET_OK;
    if (RuxLogIsEnabled(RUX_LOG_INFO, RuxTransportGetLogCategory()))
    {
        char text[64];
        RuxSocketAddressAsStr(peer, text, sizeof text);
        RUX_LOG(RUX_LOG_INFO, RuxTransportGetLogCategory(),
                "Socket %p received connection from %s. New socket:%p",
                static_cast<void*>(listening), text, static_cast<void*>(newSocket));
    }
    return newSocket;
}

RuxSocket* RuxSocketConstructAccept(RuxSocket* newSocket, RuxSocket* listening,
                                    RuxSocketAddress* peer, RuxSocketStatus* status)
{
    return RuxSocketConstructAcceptInternal_(newSocket, listening, peer, status,
                                             RuxSocketConstruct);
}

RuxSocket* RuxSocketConstructAcceptAlt(RuxSocket* newSocket, RuxSocket* listening,
                                       RuxSocketAddress* peer, RuxSocketStatus* status)
{
    return RuxSocketConstructAcceptInternal_(newSocket, listening, peer, status,
                                             RuxSocketConstructAlt);
}

// The int argument is ignored. RUX_SOCKET_OK with a length of 0 means that the peer has ended its
// sending side, or that size was 0. A failure also sets the length to 0, so the status has to be
// looked at first.
RuxSocketStatus RuxSocketRecv(RuxSocket* socket, void* buffer, size_t size, int, size_t* length)
{
    const ssize_t n = RuxSocketRetryInterrupted(
        [&] { return recv(socket->handle, buffer, RuxSocketClampLength(size), 0); });
    if (n < 0)
    {
        *length = 0;
        return RuxSocketGetLastStatus();
    }
    *length = static_cast<size_t>(n);
    return RUX_SOCKET_OK;
}

// Success may cover only part of the data. If 10 bytes are offered and the system takes 4, the
// length is 4 and the caller has to send the other 6.
RuxSocketStatus RuxSocketSend(RuxSocket* socket, const void* data, size_t size, int, size_t* length)
{
    // MSG_NOSIGNAL: a peer that has closed gives EPIPE, never SIGPIPE.
    const ssize_t n = RuxSocketRetryInterrupted(
        [&] { return send(socket->handle, data, RuxSocketClampLength(size), MSG_NOSIGNAL); });
    if (n < 0)
    {
        *length = 0;
        return RuxSocketGetLastStatus();
    }
    *length = static_cast<size_t>(n);
    return RUX_SOCKET_OK;
}

RuxSocketStatus RuxSocketSetNoDelay(RuxSocket* socket, RuxBool on)
{
    const int value = on ? 1 : 0;
    if (setsockopt(socket->handle, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0)
        return RuxSocketGetLastStatus();
    return RUX_SOCKET_OK;
}

RuxSocketStatus RuxSocketGetNoDelay(RuxSocket* socket, RuxBool* on)
{
    int value = 0;
    socklen_t length = sizeof value;
    if (getsockopt(socket->handle, IPPROTO_TCP, TCP_NODELAY, &value, &length) != 0)
        return RuxSocketGetLastStatus();
    *on = value != 0;
    return RUX_SOCKET_OK;
}

// The form chooses how the socket is opened; the steps after it are shared. Null means that
// nothing is left open.
RuxSocket* RuxSocketTcpConstructBound(RuxSocket* socket, const RuxSocketAddress* local,
                                      RuxBool reuse, RuxSocketConstructFunction form)
{
    if (!form(socket, local->address.family, SOCK_STREAM, IPPROTO_TCP))
        return nullptr;
    const int one = 1;
    // The reuse option must be set before the bind, since the bind is what checks for address
    // conflicts. The short-circuit skips the bind when the option fails.
    if ((reuse && setsockopt(socket->handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) ||
        RuxSocketBind(socket, local) != RUX_SOCKET_OK)
    {
        RuxSocketClose(socket);
        return nullptr;
    }
    return socket;
}

RuxSocket* RuxSocketTcpConstructBoundActive(RuxSocket* socket, const RuxSocketAddress* local)
{
    return RuxSocketTcpConstructBound(socket, local, RUX_FALSE, RuxSocketConstruct);
}

RuxSocket* RuxSocketTcpConstructUnbound(RuxSocket* socket, int32_t family)
{
    return RuxSocketConstruct(socket, family, SOCK_STREAM, IPPROTO_TCP);
}

RuxSocket* RuxSocketTcpConstructUnboundAlt(RuxSocket* socket, int32_t family)
{
    return RuxSocketConstructAlt(socket, family, SOCK_STREAM, IPPROTO_TCP);
}

// With port 0 in local the system picks a free port, which RuxSocketGetLocalAddress then tells.
RuxSocket* RuxSocketTcpConstructListening(RuxSocket* socket, const RuxSocketAddress* local,
                                          RuxBool reuse)
{
    if (!RuxSocketTcpConstructBound(socket, local, reuse, RuxSocketConstruct))
        return nullptr;
    if (RuxSocketListen(socket, kListenBacklog) != RUX_SOCKET_OK)
    {
        RuxSocketClose(socket);
        return nullptr;
    }
    return socket;
}
