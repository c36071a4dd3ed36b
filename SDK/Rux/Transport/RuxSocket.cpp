/*
 * Wraps the platform's socket calls and turns errno values into RuxSocketStatus codes. A
 * constructor opens the descriptor and the datagram variants also bind it; options, addresses and
 * transfers then work on socket->handle until RuxSocketClose sets it to -1. Small helpers for
 * integer options, status flags and address lookup carry most of the option and address functions,
 * so that their errors are translated in one way. The socket also remembers its family, which
 * selects the precedence option, and the last precedence requested, which lets a repeated request
 * skip the system call.
 */
#include "RuxSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "RuxLog.h"
#include "RuxSocketInternal.h"
#include "RuxTransport.h"
#include "RuxTransportPlugIn.h"

namespace
{
#define RUX_SOCKET_STATUS_TEXT_(name, text) text,
// The texts come out in list order and RuxSocketStatusGetString indexes them by status value, so
// the order of the list has to agree with the numeric values.
const char* const kStatusTexts[] = {RUX_SOCKET_STATUS_LIST(RUX_SOCKET_STATUS_TEXT_)};
#undef RUX_SOCKET_STATUS_TEXT_

struct ErrorMapping
{
    int errorCode;
    RuxSocketStatus status;
};

// Searched from the top, the first match winning. Several codes may share a status, as EPERM and
// EACCES do. On Linux EWOULDBLOCK has the same number as EAGAIN, so one row serves both.
constexpr ErrorMapping kErrorMap[] = {
    {0, RUX_SOCKET_OK},
    {EPERM, RUX_SOCKET_PERMISSION_DENIED},
    {EACCES, RUX_SOCKET_PERMISSION_DENIED},
    {ENOENT, RUX_SOCKET_NO_SUCH_SOCKET},
    {EINTR, RUX_SOCKET_INTERRUPTED},
    {EAGAIN, RUX_SOCKET_WOULD_BLOCK},
    {ENOMEM, RUX_SOCKET_NO_MEMORY},
    {ENFILE, RUX_SOCKET_TOO_MANY_SOCKETS},
    {EMFILE, RUX_SOCKET_TOO_MANY_SOCKETS},
    {ENOTSOCK, RUX_SOCKET_INVALID_SOCKET},
    {EMSGSIZE, RUX_SOCKET_MESSAGE_TOO_BIG},
    {ENOPROTOOPT, RUX_SOCKET_OPTION_NOT_SUPPORTED},
    {EPROTONOSUPPORT, RUX_SOCKET_PROTOCOL_NOT_SUPPORTED},
    {ESOCKTNOSUPPORT, RUX_SOCKET_TYPE_NOT_SUPPORTED},
    {EPFNOSUPPORT, RUX_SOCKET_FAMILY_NOT_SUPPORTED},
    {EAFNOSUPPORT, RUX_SOCKET_FAMILY_NOT_SUPPORTED},
    {EADDRINUSE, RUX_SOCKET_ADDRESS_IN_USE},
    {EADDRNOTAVAIL, RUX_SOCKET_ADDRESS_NOT_AVAILABLE},
    {ENETDOWN, RUX_SOCKET_NETWORK_DOWN},
    {ENETUNREACH, RUX_SOCKET_NETWORK_UNREACHABLE},
    {ECONNABORTED, RUX_SOCKET_CONNECTION_ABORTED},
    {ECONNRESET, RUX_SOCKET_CONNECTION_RESET},
    {ENOBUFS, RUX_SOCKET_NO_BUFFER_SPACE},
    {ENOTCONN, RUX_SOCKET_NOT_CONNECTED},
    {ESHUTDOWN, RUX_SOCKET_SHUT_DOWN},
    {ETIMEDOUT, RUX_SOCKET_TIMED_OUT},
    {ECONNREFUSED, RUX_SOCKET_CONNECTION_REFUSED},
    {EHOSTDOWN, RUX_SOCKET_HOST_DOWN},
    {EHOSTUNREACH, RUX_SOCKET_HOST_UNREACHABLE},
    {EINPROGRESS, RUX_SOCKET_IN_PROGRESS},
};

// Socket options take an int, so larger sizes are capped instead of turning negative: a request
// for 3000000000 bytes becomes 2147483647.
int32_t OptionValue(size_t size)
{
    return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
}

RuxSocketStatus SetIntOption(RuxSocket* socket, int level, int name, int value)
{
    if (setsockopt(socket->handle, level, name, &value, sizeof value) != 0)
        return RuxSocketGetLastStatus();
    return RUX_SOCKET_OK;
}

RuxSocketStatus GetIntOption(RuxSocket* socket, int level, int name, int* value)
{
    socklen_t length = sizeof *value;
    if (getsockopt(socket->handle, level, name, value, &length) != 0)
        return RuxSocketGetLastStatus();
    return RUX_SOCKET_OK;
}

RuxSocketStatus ChangeStatusFlags(RuxSocket* socket, bool nonblocking)
{
    // The current flags are read first and just O_NONBLOCK is changed, because F_SETFL replaces
    // the whole set and would otherwise drop the other status flags.
    const int flags = fcntl(socket->handle, F_GETFL);
    if (flags == -1)
        return RuxSocketGetLastStatus();
    const int changed = nonblocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (fcntl(socket->handle, F_SETFL, changed) == -1)
        return RuxSocketGetLastStatus();
    return RUX_SOCKET_OK;
}

using NameFunction = int (*)(int, sockaddr*, socklen_t*);

// Serves both ends of a connection: the caller passes getsockname or getpeername, which share one
// signature. The record is a sockaddr_storage, large enough for IPv4 and IPv6 alike; a family that
// cannot be converted is reported as unsupported even though the system call succeeded.
RuxSocketStatus ReadAddress(RuxSocket* socket, NameFunction function, RuxSocketAddress* address)
{
    sockaddr_storage record{};
    socklen_t length = sizeof record;
    if (function(socket->handle, reinterpret_cast<sockaddr*>(&record), &length) != 0)
        return RuxSocketGetLastStatus();
    if (!RuxSocketAddressConstructFromSockaddr(address, reinterpret_cast<sockaddr*>(&record)))
        return RUX_SOCKET_FAMILY_NOT_SUPPORTED;
    return RUX_SOCKET_OK;
}
}  // namespace

// ---- Status ----

RuxSocketStatus RuxSocketErrorCodeToStatus(int errorCode)
{
    for (const ErrorMapping& m : kErrorMap)
    {
        if (m.errorCode == errorCode)
            return m.status;
    }
    // Reached for codes without a row in the table. The number is logged because the returned
    // status no longer tells which error it was.
    RUX_LOG(RUX_LOG_DEBUG, RuxTransportGetLogCategory(), "Unmapped socket error code %d",
            errorCode);
    return RUX_SOCKET_MISC_ERROR;
}

// Reads errno, so it has to be called right after the failing system call, before another call can
// overwrite it.
RuxSocketStatus RuxSocketGetLastStatus(void)
{
    return RuxSocketErrorCodeToStatus(errno);
}

const char* RuxSocketStatusGetString(RuxSocketStatus status)
{
    // A status above RUX_SOCKET_MISC_ERROR gets that entry's text instead of being used as an
    // index.
    return status < RUX_SOCKET_MISC_ERROR ? kStatusTexts[status]
                                          : kStatusTexts[RUX_SOCKET_MISC_ERROR];
}

// ---- Opening and closing ----

RuxSocket* RuxSocketConstructInternal(RuxSocket* socket, int32_t family, int32_t type,
                                      int32_t protocol)
{
    // Close-on-exec: a program the process starts (a browser, a mail composer, an updater) must
    // not keep its listening ports, or the next start of the client finds its own port taken.
    socket->handle = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (socket->handle < 0)
    {
        RUX_LOG(RUX_LOG_ERROR, RuxTransportGetLogCategory(),
                "Socket %p open (family=%u, type=%u, proto=%u) failed: %s",
                static_cast<void*>(socket), family, type, protocol,
                RuxSocketStatusGetString(RuxSocketGetLastStatus()));
        return nullptr;
    }
    RUX_LOG(RUX_LOG_DEBUG, RuxTransportGetLogCategory(),
            "Socket %p open (family=%u, type=%u, proto=%u) succeeded, handle=%d",
            static_cast<void*>(socket), family, type, protocol, socket->handle);
    socket->family = family;
    if (family == AF_INET6)
    {
        // With IPV6_V6ONLY set, the socket leaves IPv4 traffic alone, so an IPv4 socket can be
        // bound to the same port beside it. A system that lacks the option is tolerated; any other
        // failure gives up the socket.
        const RuxSocketStatus status = SetIntOption(socket, IPPROTO_IPV6, IPV6_V6ONLY, 1);
        if (status != RUX_SOCKET_OK && status != RUX_SOCKET_OPTION_NOT_SUPPORTED)
        {
            RUX_LOG(
                RUX_LOG_ERROR, RuxTransportGetLogCategory(),
                "Socket %p (family=%u, type=%u, proto=%u; handle %d) set IPV6_V6ONLY failed: %s",
                static_cast<void*>(socket), family, type, protocol, socket->handle,
                RuxSocketStatusGetString(status));
            // Closed only after the log line, since closing replaces the handle that the message
            // prints. Without the close, the descriptor would leak, because the caller just sees
            // null.
            RuxSocketClose(socket);
            return nullptr;
        }
    }
    return socket;
}

RuxSocket* RuxSocketConstruct(RuxSocket* socket, int32_t family, int32_t type, int32_t protocol)
{
    if (!RuxSocketConstructInternal(socket, family, type, protocol))
        return nullptr;
    // Means that no precedence is remembered yet, so the first RuxSocketSetPrecedence call reaches
    // the system. RuxSocketConstructInternal leaves this field alone, so whoever calls it directly
    // has to set it.
    socket->precedence = -1;
    return socket;
}

RuxSocket* RuxSocketConstructAlt(RuxSocket* socket, int32_t family, int32_t type, int32_t protocol)
{
    return RuxSocketConstruct(socket, family, type, protocol);
}

RuxSocket* RuxSocketConstructUdp(RuxSocket* socket, int32_t family)
{
    return RuxSocketUdpConstructAny(socket, family);
}

RuxSocketStatus RuxSocketClose(RuxSocket* socket)
{
    // A second close stops here. Without this test and the -1 stored below, it could close an
    // unrelated descriptor that has since been given the same number.
    if (socket->handle < 0)
        return RUX_SOCKET_INVALID_SOCKET;
    const int result = close(socket->handle);
    socket->handle = -1;
    // The descriptor is released even when close reports an error; nothing is retried.
    return result == 0 ? RUX_SOCKET_OK : RuxSocketGetLastStatus();
}

void RuxSocketDestruct(RuxSocket* socket)
{
    // The status is dropped on purpose of the design here: after an explicit RuxSocketClose the
    // call merely returns RUX_SOCKET_INVALID_SOCKET, so closing first and destructing later is
    // fine.
    RuxSocketClose(socket);
}

// ---- Addresses ----

namespace
{
// Shared by both bind functions, which differ just in the level at which a failure is logged. An
// address that cannot be converted never reaches bind, but is logged and returned like a bind
// error.
RuxSocketStatus BindLoggingFailureAt(uint32_t failureLevel, RuxSocket* socket,
                                     const RuxSocketAddress* address)
{
    sockaddr_storage record;
    socklen_t length = sizeof record;
    RuxSocketStatus status = RUX_SOCKET_OK;
    if (!RuxSocketAddressToSockaddr(address, reinterpret_cast<sockaddr*>(&record), &length))
        status = RUX_SOCKET_FAMILY_NOT_SUPPORTED;
    else if (bind(socket->handle, reinterpret_cast<sockaddr*>(&record), length) != 0)
        status = RuxSocketGetLastStatus();
    if (status != RUX_SOCKET_OK)
    {
        char text[64];
        RuxSocketAddressAsStr(address, text, sizeof text);
        RUX_LOG(failureLevel, RuxTransportGetLogCategory(),
                "Bind error on socket %p for addr %s: %s", static_cast<void*>(socket), text,
                RuxSocketStatusGetString(status));
        return status;
    }
    RUX_LOG(RUX_LOG_DEBUG, RuxTransportGetLogCategory(), "Socket %p (handle %d) bind complete",
            static_cast<void*>(socket), socket->handle);
    RuxSocketAddress bound;
    // The address is read back because it can differ from the requested one: a bind to port 0 gets
    // its port from the kernel. The level is tested first to spare the system call when the line
    // would not be logged, and a failed lookup does not change the result of the bind.
    if (RuxLogIsEnabled(RUX_LOG_INFO, RuxTransportGetLogCategory()) &&
        RuxSocketGetLocalAddress(socket, &bound) == RUX_SOCKET_OK)
    {
        char text[64];
        RuxSocketAddressAsStr(&bound, text, sizeof text);
        RUX_LOG(RUX_LOG_INFO, RuxTransportGetLogCategory(), "Socket %p (handle %d) bound to %s",
                static_cast<void*>(socket), socket->handle, text);
    }
    return RUX_SOCKET_OK;
}
}  // namespace

RuxSocketStatus RuxSocketBind(RuxSocket* socket, const RuxSocketAddress* address)
{
    return BindLoggingFailureAt(RUX_LOG_ERROR, socket, address);
}

RuxSocketStatus RuxSocketBindTrying(RuxSocket* socket, const RuxSocketAddress* address)
{
    // Failure is logged at debug level, which suits a caller that goes through several ports and
    // expects some to be taken.
    return BindLoggingFailureAt(RUX_LOG_DEBUG, socket, address);
}

RuxSocketStatus RuxSocketGetLocalAddress(RuxSocket* socket, RuxSocketAddress* address)
{
    return ReadAddress(socket, getsockname, address);
}

RuxSocketStatus RuxSocketGetRemoteAddress(RuxSocket* socket, RuxSocketAddress* address)
{
    return ReadAddress(socket, getpeername, address);
}

RuxSocketStatus RuxSocketGetLocalAddressList(RuxSocket* socket, RuxSocketAddressList* list)
{
    // Cleared before the lookup, so a failure leaves an empty list and not the entries of an
    // earlier call.
    RuxSocketAddressListClear(list);
    RuxSocketAddress address;
    RuxSocketStatus status = RuxSocketGetLocalAddress(socket, &address);
    if (status == RUX_SOCKET_OK && !RuxSocketAddressListAppend(list, &address))
        status = RUX_SOCKET_NO_MEMORY;
    return status;
}

RuxSocketStatus RuxSocketGetRemoteAddressList(RuxSocket* socket, RuxSocketAddressList* list)
{
    RuxSocketAddress address;
    RuxSocketStatus status = RuxSocketGetRemoteAddress(socket, &address);
    if (status == RUX_SOCKET_OK && !RuxSocketAddressListAppend(list, &address))
        status = RUX_SOCKET_NO_MEMORY;
    return status;
}

// ---- Options ----

RuxSocketStatus RuxSocketShutdown(RuxSocket* socket, int how)
{
    // Ends traffic in the chosen direction but keeps the descriptor open; RuxSocketClose is still
    // needed to release it.
    return shutdown(socket->handle, how) == 0 ? RUX_SOCKET_OK : RuxSocketGetLastStatus();
}

RuxSocketStatus RuxSocketSetSendBufferSize(RuxSocket* socket, size_t size)
{
    return SetIntOption(socket, SOL_SOCKET, SO_SNDBUF, OptionValue(size));
}

RuxSocketStatus RuxSocketSetReceiveBufferSize(RuxSocket* socket, size_t size)
{
    return SetIntOption(socket, SOL_SOCKET, SO_RCVBUF, OptionValue(size));
}

RuxSocketStatus RuxSocketGetSendBufferSize(RuxSocket* socket, size_t* size)
{
    int value = 0;
    // Linux doubles the size it is given to cover its own overhead and reports the doubled figure,
    // so a granted request for 65536 reads back as 131072. Callers should not expect the value
    // they set.
    const RuxSocketStatus status = GetIntOption(socket, SOL_SOCKET, SO_SNDBUF, &value);
    *size = status == RUX_SOCKET_OK ? static_cast<size_t>(value) : 0;
    return status;
}

RuxSocketStatus RuxSocketGetReceiveBufferSize(RuxSocket* socket, size_t* size)
{
    int value = 0;
    const RuxSocketStatus status = GetIntOption(socket, SOL_SOCKET, SO_RCVBUF, &value);
    *size = status == RUX_SOCKET_OK ? static_cast<size_t>(value) : 0;
    return status;
}

uint8_t RuxSocketDscpToTos(uint32_t precedence)
{
    // The DSCP fills the upper six bits of the TOS byte, hence the factor 4: 46 becomes 184. Bits
    // above the low six are masked off, so 70 counts as 6 and gives 24.
    return static_cast<uint8_t>((precedence & 63) * 4);
}

RuxSocketStatus RuxSocketSetPrecedence(RuxSocket* socket, uint32_t precedence)
{
    // Compared as 64-bit values so that no request can pass for "none remembered" (-1).
    if (static_cast<int64_t>(socket->precedence) == static_cast<int64_t>(precedence))
        return RUX_SOCKET_OK;
    const int tos = RuxSocketDscpToTos(precedence);
    RuxSocketStatus status;
    // The same byte is set through a different option for each IP version, which is why the family
    // is remembered at construction.
    if (socket->family == AF_INET)
        status = SetIntOption(socket, IPPROTO_IP, IP_TOS, tos);
    else if (socket->family == AF_INET6)
        status = SetIntOption(socket, IPPROTO_IPV6, IPV6_TCLASS, tos);
    else
        status = RUX_SOCKET_FAMILY_NOT_SUPPORTED;
    socket->precedence = static_cast<int32_t>(precedence);
    return status;
}

RuxSocketStatus RuxSocketGetPrecedence(RuxSocket* socket, uint32_t* value)
{
    int tos = 0;
    const RuxSocketStatus status = GetIntOption(socket, IPPROTO_IP, IP_TOS, &tos);
    *value = status == RUX_SOCKET_OK ? static_cast<uint32_t>(tos) : 0;
    return status;
}

RuxSocketStatus RuxSocketSetBooleanOption(RuxSocket*, RuxBool)
{
    return RUX_SOCKET_OK;
}

RuxSocketStatus RuxSocketGetBooleanOption(RuxSocket*, RuxBool* value)
{
    *value = RUX_TRUE;
    return RUX_SOCKET_OK;
}

RuxSocketStatus RuxSocketSetNonblockingMode(RuxSocket* socket)
{
    return ChangeStatusFlags(socket, true);
}

RuxSocketStatus RuxSocketSetBlockingMode(RuxSocket* socket)
{
    return ChangeStatusFlags(socket, false);
}

RuxSocketStatus RuxSocketGetType(RuxSocket* socket, int32_t* type)
{
    // Starting at 0 gives the caller a defined value in *type when the lookup fails.
    int value = 0;
    const RuxSocketStatus status = GetIntOption(socket, SOL_SOCKET, SO_TYPE, &value);
    *type = value;
    return status;
}

RuxSocketStatus RuxSocketGetError(RuxSocket* socket)
{
    int error = 0;
    // Reading SO_ERROR also clears the pending error, so a second call normally returns
    // RUX_SOCKET_OK. This is how the outcome of a nonblocking connect is fetched once the socket
    // becomes writable.
    const RuxSocketStatus status = GetIntOption(socket, SOL_SOCKET, SO_ERROR, &error);
    // Two failures share the return value: the option could not be read, or it was read and held
    // an error such as ECONNREFUSED, which becomes RUX_SOCKET_CONNECTION_REFUSED.
    return status != RUX_SOCKET_OK ? status : RuxSocketErrorCodeToStatus(error);
}

// ---- Datagrams ----

namespace
{
// The bind function is a parameter so that the normal and the trying constructor share the
// cleanup. The socket takes its family from the local address, which keeps the two from
// disagreeing.
RuxSocket* UdpConstructBound(RuxSocket* socket, const RuxSocketAddress* local,
                             RuxSocketStatus (*bind)(RuxSocket*, const RuxSocketAddress*))
{
    if (!RuxSocketConstruct(socket, local->address.family, SOCK_DGRAM, IPPROTO_UDP))
        return nullptr;
    if (bind(socket, local) != RUX_SOCKET_OK)
    {
        // The caller gets null and will not close the socket, so the descriptor has to be released
        // here.
        RuxSocketClose(socket);
        return nullptr;
    }
    return socket;
}
}  // namespace

RuxSocket* RuxSocketUdpConstructBound(RuxSocket* socket, const RuxSocketAddress* local)
{
    return UdpConstructBound(socket, local, RuxSocketBind);
}

RuxSocket* RuxSocketUdpConstructBoundTrying(RuxSocket* socket, const RuxSocketAddress* local)
{
    return UdpConstructBound(socket, local, RuxSocketBindTrying);
}

// Any family other than IPv6 is treated as IPv4. Port 0 lets the kernel choose a free port, which
// RuxSocketGetLocalAddress can then report.
RuxSocket* RuxSocketUdpConstructAny(RuxSocket* socket, int32_t family)
{
    RuxIpAddress any;
    if (family == RUX_IPADDRESSFAMILY_IPV6)
        RuxIpAddressConstructV6(&any);
    else
        RuxIpAddressConstructV4(&any);
    RuxSocketAddress local;
    RuxSocketAddressConstruct(&local, &any, 0);
    return RuxSocketUdpConstructBound(socket, &local);
}

// The unnamed int is ignored and the system call gets flags 0. A datagram larger than the buffer
// is cut to fit and its remainder is lost, while an empty datagram is a success with *length 0.
RuxSocketStatus RuxSocketRecvFrom(RuxSocket* socket, void* buffer, size_t size, int, size_t* length,
                                  RuxSocketAddress* source)
{
    sockaddr_storage record{};
    socklen_t recordLength = sizeof record;
    const ssize_t n = RuxSocketRetryInterrupted(
        [&]
        {
            return recvfrom(socket->handle, buffer, RuxSocketClampLength(size), 0,
                            reinterpret_cast<sockaddr*>(&record), &recordLength);
        });
    if (n < 0)
    {
        *length = 0;
        return RuxSocketGetLastStatus();
    }
    *length = static_cast<size_t>(n);
    // By now the datagram has been taken from the queue and *length is set, so this failure means
    // that the data arrived but its sender cannot be expressed.
    if (!RuxSocketAddressConstructFromSockaddr(source, reinterpret_cast<sockaddr*>(&record)))
        return RUX_SOCKET_FAMILY_NOT_SUPPORTED;
    return RUX_SOCKET_OK;
}

RuxSocketStatus RuxSocketSendTo(RuxSocket* socket, const void* data, size_t size, int,
                                size_t* length, const RuxSocketAddress* destination)
{
    *length = 0;
    sockaddr_storage record;
    socklen_t recordLength = sizeof record;
    if (!RuxSocketAddressToSockaddr(destination, reinterpret_cast<sockaddr*>(&record),
                                    &recordLength))
        return RUX_SOCKET_FAMILY_NOT_SUPPORTED;
    const ssize_t n = RuxSocketRetryInterrupted(
        [&]
        {
            // MSG_NOSIGNAL makes a broken connection come back as an error; otherwise SIGPIPE
            // could be raised, which ends the process by default.
            return sendto(socket->handle, data, RuxSocketClampLength(size), MSG_NOSIGNAL,
                          reinterpret_cast<sockaddr*>(&record), recordLength);
        });
    if (n < 0)
        return RuxSocketGetLastStatus();
    *length = static_cast<size_t>(n);
    return RUX_SOCKET_OK;
}

// Sends the buffers as one message, in order, without first joining them. *length is zeroed up
// front, so each early return reports nothing sent.
RuxSocketStatus RuxSocketSendMsg(RuxSocket* socket, const RuxTransportBuffer* buffers, size_t count,
                                 int, size_t* length, const RuxSocketAddress* destination)
{
    *length = 0;
    sockaddr_storage record;
    socklen_t recordLength = sizeof record;
    if (!RuxSocketAddressToSockaddr(destination, reinterpret_cast<sockaddr*>(&record),
                                    &recordLength))
        return RUX_SOCKET_FAMILY_NOT_SUPPORTED;
    // Zeroed so that the control data fields, which are not set below, are empty and not stack
    // garbage.
    msghdr message{};
    message.msg_name = &record;
    message.msg_namelen = recordLength;
    // The buffer descriptor has the layout of struct iovec, so the vector goes through unchanged.
    message.msg_iov = reinterpret_cast<iovec*>(const_cast<RuxTransportBuffer*>(buffers));
    message.msg_iovlen = count;
    const ssize_t n =
        RuxSocketRetryInterrupted([&] { return sendmsg(socket->handle, &message, MSG_NOSIGNAL); });
    if (n < 0)
        return RuxSocketGetLastStatus();
    *length = static_cast<size_t>(n);
    return RUX_SOCKET_OK;
}

// Connecting to an address of family AF_UNSPEC removes the peer that an earlier connect gave a
// datagram socket. The descriptor stays open and can be connected again.
RuxSocketStatus RuxSocketDisconnect(RuxSocket* socket)
{
    uint8_t record[128] = {};  // family AF_UNSPEC (0)
    if (connect(socket->handle, reinterpret_cast<sockaddr*>(record), sizeof record) != 0)
        return RuxSocketGetLastStatus();
    return RUX_SOCKET_OK;
}
