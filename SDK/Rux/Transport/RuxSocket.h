#pragma once
// RuxSocket: the thin layer over BSD sockets that every socket of the system goes through. Every
// system error becomes one RuxSocketStatus with a fixed text; calls interrupted by signals are
// repeated (accept, receive, send, receive-from, send-to, send-message) or waited out (connect);
// lengths are cut to what the system calls accept (2147483647); IPv6 sockets are always IPv6-only,
// so IPv4 and IPv6 use separate sockets; the transport precedence (a DSCP code point) becomes the
// type-of-service byte. Sends never raise SIGPIPE: a send to a closed stream reports a status.
//
// A socket is a plain record in storage its owner provides; it has no lock. The thread of the
// engine that watches it and the transport's own (serialised) send paths use it. The status of a
// failure is read from the calling thread's errno right after the failing call.
//
// Messages use the log category "RuxTransport"; only opening, binding, unmapped errors and (when
// INFO is enabled) connect and accept log by themselves.

#include <sys/socket.h>

#include "RuxSocketAddress.h"
#include "RuxSocketAddressList.h"
#include "RuxTypes.h"

struct RuxTransportBuffer;

#define RUX_SOCKET_STATUS_LIST(X)                                       \
    X(RUX_SOCKET_OK, "OK")                                              \
    X(RUX_SOCKET_NOT_INITIALIZED, "Not initialized")                    \
    X(RUX_SOCKET_FAMILY_NOT_SUPPORTED, "Family not supported")          \
    X(RUX_SOCKET_TYPE_NOT_SUPPORTED, "Socket type not supported")       \
    X(RUX_SOCKET_PROTOCOL_NOT_SUPPORTED, "Protocol not supported")      \
    X(RUX_SOCKET_ADDRESS_IN_USE, "Address in use")                      \
    X(RUX_SOCKET_ADDRESS_NOT_AVAILABLE, "Address not available")        \
    X(RUX_SOCKET_WOULD_BLOCK, "Would block")                            \
    X(RUX_SOCKET_IN_PROGRESS, "In progress")                            \
    X(RUX_SOCKET_NETWORK_DOWN, "Network down")                          \
    X(RUX_SOCKET_NETWORK_UNREACHABLE, "Network unreachable")            \
    X(RUX_SOCKET_HOST_DOWN, "Host down")                                \
    X(RUX_SOCKET_HOST_UNREACHABLE, "Host unreachable")                  \
    X(RUX_SOCKET_TIMED_OUT, "Connection timed out")                     \
    X(RUX_SOCKET_CONNECTION_REFUSED, "Connection refused")              \
    X(RUX_SOCKET_NOT_CONNECTED, "Not connected")                        \
    X(RUX_SOCKET_INVALID_SOCKET, "Invalid socket")                      \
    X(RUX_SOCKET_SHUT_DOWN, "Socket shut down")                         \
    X(RUX_SOCKET_MESSAGE_TOO_BIG, "Message too big")                    \
    X(RUX_SOCKET_CONNECTION_RESET, "Connection reset")                  \
    X(RUX_SOCKET_CONNECTION_ABORTED, "Connection aborted")              \
    X(RUX_SOCKET_NO_MEMORY, "Not enough memory")                        \
    X(RUX_SOCKET_INTERRUPTED, "Interrupted")                            \
    X(RUX_SOCKET_NO_BUFFER_SPACE, "No buffer space")                    \
    X(RUX_SOCKET_PERMISSION_DENIED, "Permission denied")                \
    X(RUX_SOCKET_TOO_MANY_SOCKETS, "Too many open sockets")             \
    X(RUX_SOCKET_NO_SUCH_SOCKET, "No such socket exists")               \
    X(RUX_SOCKET_OPTION_NOT_SUPPORTED, "Protocol option not supported") \
    X(RUX_SOCKET_MISC_ERROR, "Miscellaneous error")

#define RUX_SOCKET_STATUS_ENUM_(name, text) name,
enum RuxSocketStatus : uint32_t
{
    RUX_SOCKET_STATUS_LIST(RUX_SOCKET_STATUS_ENUM_)
};
#undef RUX_SOCKET_STATUS_ENUM_

#define RUX_SOCKET_FAMILY_LOCAL 1  // the socket engine's wakeup pair

struct RuxSocket
{
    int32_t handle;      // below 0 when not open
    int32_t family;      // 2 IPv4, 10 IPv6, 1 local
    int32_t precedence;  // last precedence asked of RuxSocketSetPrecedence; -1: none since opening
};

// The two constructor forms; they behave the same and are handed to the stream helpers.
typedef RuxSocket* (*RuxSocketConstructFunction)(RuxSocket* socket, int32_t family, int32_t type,
                                                 int32_t protocol);

// ---- Status ----
RuxSocketStatus RuxSocketErrorCodeToStatus(int errorCode);  // unmapped codes: MISC_ERROR + DEBUG
RuxSocketStatus RuxSocketGetLastStatus(void);               // the calling thread's errno mapped
const char* RuxSocketStatusGetString(
    RuxSocketStatus status);  // 28 and above: "Miscellaneous error"

// ---- Opening and closing ----
// Opens the descriptor; IPv6 sockets get IPV6_V6ONLY (a failure other than "option not supported"
// closes it again). Null on failure, logged at ERROR.
RuxSocket* RuxSocketConstructInternal(RuxSocket* socket, int32_t family, int32_t type,
                                      int32_t protocol);
// RuxSocketConstructInternal, then no remembered precedence.
RuxSocket* RuxSocketConstruct(RuxSocket* socket, int32_t family, int32_t type, int32_t protocol);
RuxSocket* RuxSocketConstructAlt(RuxSocket* socket, int32_t family, int32_t type, int32_t protocol);
// A datagram socket of the family (IPv6 for RUX_IPADDRESSFAMILY_IPV6, else IPv4) bound to the
// family's any address, port 0. Null when it cannot be opened or bound.
RuxSocket* RuxSocketConstructUdp(RuxSocket* socket, int32_t family);
// Closes the descriptor (the handle becomes -1).
RuxSocketStatus RuxSocketClose(RuxSocket* socket);
void RuxSocketDestruct(RuxSocket* socket);

// ---- Addresses ----
RuxSocketStatus RuxSocketBind(RuxSocket* socket, const RuxSocketAddress* address);
// As RuxSocketBind, but a failure is logged at DEBUG only: for a caller that tries one port of a
// range after another and reports itself when the whole range fails.
RuxSocketStatus RuxSocketBindTrying(RuxSocket* socket, const RuxSocketAddress* address);
// FAMILY_NOT_SUPPORTED when the system answers an address of another family.
RuxSocketStatus RuxSocketGetLocalAddress(RuxSocket* socket, RuxSocketAddress* address);
RuxSocketStatus RuxSocketGetRemoteAddress(RuxSocket* socket, RuxSocketAddress* address);
// Empties the list, then appends the local address.
RuxSocketStatus RuxSocketGetLocalAddressList(RuxSocket* socket, RuxSocketAddressList* list);
// Appends the remote address.
RuxSocketStatus RuxSocketGetRemoteAddressList(RuxSocket* socket, RuxSocketAddressList* list);

// ---- Options ----
RuxSocketStatus RuxSocketShutdown(RuxSocket* socket, int how);
RuxSocketStatus RuxSocketSetSendBufferSize(RuxSocket* socket, size_t size);
RuxSocketStatus RuxSocketSetReceiveBufferSize(RuxSocket* socket, size_t size);
RuxSocketStatus RuxSocketGetSendBufferSize(RuxSocket* socket, size_t* size);
RuxSocketStatus RuxSocketGetReceiveBufferSize(RuxSocket* socket, size_t* size);
// (precedence & 63) * 4.
uint8_t RuxSocketDscpToTos(uint32_t precedence);
// Sets IP_TOS (IPv4) or IPV6_TCLASS (IPv6) to the type-of-service byte of the code point. A repeat
// of the remembered precedence makes no system call; the request is remembered even when it fails.
RuxSocketStatus RuxSocketSetPrecedence(RuxSocket* socket, uint32_t precedence);
// The IP_TOS byte as the system reports it (code point * 4 plus the ECN bits), IPv6 sockets too.
RuxSocketStatus RuxSocketGetPrecedence(RuxSocket* socket, uint32_t* value);
// Serve the stream transport's boolean connection option: no effect, value true.
RuxSocketStatus RuxSocketSetBooleanOption(RuxSocket* socket, RuxBool value);
RuxSocketStatus RuxSocketGetBooleanOption(RuxSocket* socket, RuxBool* value);
RuxSocketStatus RuxSocketSetNonblockingMode(RuxSocket* socket);
RuxSocketStatus RuxSocketSetBlockingMode(RuxSocket* socket);
RuxSocketStatus RuxSocketGetType(RuxSocket* socket, int32_t* type);
// Reads and clears SO_ERROR and maps it (the status of the read itself when that fails).
RuxSocketStatus RuxSocketGetError(RuxSocket* socket);

// ---- Datagrams ----
// Binds a new datagram socket of the address's family; null (descriptor closed) on failure.
RuxSocket* RuxSocketUdpConstructBound(RuxSocket* socket, const RuxSocketAddress* local);
// As RuxSocketUdpConstructBound, binding with RuxSocketBindTrying.
RuxSocket* RuxSocketUdpConstructBoundTrying(RuxSocket* socket, const RuxSocketAddress* local);
// Bound to :: (family 10) or 0.0.0.0 (any other), port 0.
RuxSocket* RuxSocketUdpConstructAny(RuxSocket* socket, int32_t family);
// flags is not passed on. FAMILY_NOT_SUPPORTED when the source is of another family (the length is
// still reported).
RuxSocketStatus RuxSocketRecvFrom(RuxSocket* socket, void* buffer, size_t size, int flags,
                                  size_t* length, RuxSocketAddress* source);
// flags is not passed on. FAMILY_NOT_SUPPORTED without sending when the destination cannot be
// converted.
RuxSocketStatus RuxSocketSendTo(RuxSocket* socket, const void* data, size_t size, int flags,
                                size_t* length, const RuxSocketAddress* destination);
RuxSocketStatus RuxSocketSendMsg(RuxSocket* socket, const RuxTransportBuffer* buffers, size_t count,
                                 int flags, size_t* length, const RuxSocketAddress* destination);
// Dissolves a datagram socket's association (connect to AF_UNSPEC).
RuxSocketStatus RuxSocketDisconnect(RuxSocket* socket);

// ---- Streams (RuxSocketTcp.cpp) ----
// On a blocking socket an interrupted connect is waited out (any descriptor number); on a
// non-blocking one IN_PROGRESS or WOULD_BLOCK mean "being set up": wait for writability, then read
// the outcome with RuxSocketGetError.
RuxSocketStatus RuxSocketConnect(RuxSocket* socket, const RuxSocketAddress* address);
RuxSocketStatus RuxSocketListen(RuxSocket* socket, int backlog);
// Accepts into newSocket (listening socket's family, no remembered precedence); *peer gets the
// peer's address. Null on failure with *status (when given) set.
RuxSocket* RuxSocketConstructAcceptInternal_(RuxSocket* newSocket, RuxSocket* listening,
                                             RuxSocketAddress* peer, RuxSocketStatus* status,
                                             RuxSocketConstructFunction form);
RuxSocket* RuxSocketConstructAccept(RuxSocket* newSocket, RuxSocket* listening,
                                    RuxSocketAddress* peer, RuxSocketStatus* status);
RuxSocket* RuxSocketConstructAcceptAlt(RuxSocket* newSocket, RuxSocket* listening,
                                       RuxSocketAddress* peer, RuxSocketStatus* status);
// flags is not passed on; a length of 0 means the peer closed.
RuxSocketStatus RuxSocketRecv(RuxSocket* socket, void* buffer, size_t size, int flags,
                              size_t* length);
RuxSocketStatus RuxSocketSend(RuxSocket* socket, const void* data, size_t size, int flags,
                              size_t* length);
RuxSocketStatus RuxSocketSetNoDelay(RuxSocket* socket, RuxBool on);
RuxSocketStatus RuxSocketGetNoDelay(RuxSocket* socket, RuxBool* on);
// Stream socket of the address's family, SO_REUSEADDR when reuse, bound; null (closed) on failure.
RuxSocket* RuxSocketTcpConstructBound(RuxSocket* socket, const RuxSocketAddress* local,
                                      RuxBool reuse, RuxSocketConstructFunction form);
RuxSocket* RuxSocketTcpConstructBoundActive(RuxSocket* socket, const RuxSocketAddress* local);
RuxSocket* RuxSocketTcpConstructUnbound(RuxSocket* socket, int32_t family);
RuxSocket* RuxSocketTcpConstructUnboundAlt(RuxSocket* socket, int32_t family);
// Bound, then listening with a backlog of 64.
RuxSocket* RuxSocketTcpConstructListening(RuxSocket* socket, const RuxSocketAddress* local,
                                          RuxBool reuse);
