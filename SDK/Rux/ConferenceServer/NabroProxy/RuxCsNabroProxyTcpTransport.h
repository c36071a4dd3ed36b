#pragma once
// RuxCsNabroProxyTcpTransport: a stream transport plug-in whose outgoing connections are TCP
// connections tunnelled through the media proxy. Each tunnel is one connection of the lower
// transport (RuxCsNabroProxyLower.h) to the proxy, carrying framed proxy messages: 2001 names the
// destination once the lower connection is up, 20010 opens the tunnel (20011 or anything else
// refuses it), then the stream travels as 2002 (out) and 20020 (in) until 20032, an empty 20020 or
// an unexpected message ends it. The user sees an ordinary reliable stream: connect-complete(true)
// only after 20010, and bytes sent before that are queued as built 2002 messages and flushed right
// after 20010, before connect-complete. Connections the lower socket accepts pass bytes through
// unchanged.
//
// The transport does not register itself; its creator may, under its type name (default
// "NabroProxyTCP"), and unregisters it before destructing it.
//
// Ownership: the creator owns the transport storage; sockets belong to whoever created them,
// connections to their creator (outgoing) or to the user's receiver (incoming); both are destroyed
// through the transport's and the socket's destroy operations. A connection owns its lower
// connection, framer and queued messages; a socket owns its lower socket.
//
// Threads: receiver callbacks arrive on the lower transport's thread; user operations may come from
// any thread. Each connection's mutex guards its state, lower connection, framer flags and queue;
// user callbacks run without it. A user callback made from a connection's framer may destroy that
// connection and its socket: both are then destroyed when the framer pass ends. Log category
// "RuxCsNabroProxy".

#include <string>

#include "RuxCsNabroProxyLower.h"
#include "RuxTransportPlugIn.h"

struct RuxCsNabroProxyTcpTransport
{
    RuxTransport base;  // first
    RuxTransportPlugIn plugIn;
    RuxTransportSocketPlugIn socketPlugIn;
    RuxTransportConnectionPlugIn connectionPlugIn;
    RuxTransportReceiverPlugIn receiverPlugIn;  // given to the lower sockets
    std::string registerName;
    RuxCsNabroProxyLower lower;
    RuxAllocator* allocator;
};

// registerName null means "NabroProxyTCP"; caList null or empty means the platform's authorities
// (with TLS); proxyAddress is "host:port". Null without transport, lower transport, proxy address
// or allocator, or when a part cannot be built.
RuxCsNabroProxyTcpTransport* RuxCsNabroProxyTcpTransportConstruct(
    RuxCsNabroProxyTcpTransport* transport, const char* registerName, RuxTransport* lowerTransport,
    bool useTls, const char* caList, const char* proxyAddress, RuxAllocator* allocator);
// Leaves the storage as before construction: it may be constructed again, and a C++ object holding
// it (a member of the creator's own object) destroyed as usual.
void RuxCsNabroProxyTcpTransportDestruct(RuxCsNabroProxyTcpTransport* transport);
RuxTransport* RuxCsNabroProxyTcpTransportGetTransport(RuxCsNabroProxyTcpTransport* transport);
