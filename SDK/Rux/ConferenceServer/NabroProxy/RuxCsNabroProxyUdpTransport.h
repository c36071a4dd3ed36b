#pragma once
// RuxCsNabroProxyUdpTransport: a connectionless, packet-oriented transport plug-in whose sockets
// are UDP sockets held by the media proxy. Each socket keeps a connection to the proxy over the
// lower transport (RuxCsNabroProxyLower.h), asks the proxy for a UDP socket (2004; 20040 answers
// with the address the world sees, which the socket reports as its local address) and exchanges
// datagrams as 2007 messages. Connections of this transport are destinations, not network
// connections.
//
// Keep-alive: from 20040 on, a ping (20091) goes out every second with the next number; an answer
// later than 499 999 999 ns, or at least the previous round trip + 100 ms, a ping unanswered at the
// next tick, or a lost connection makes the socket open a replacement connection to the proxy and
// move itself there with 20042 (the proxy confirms with 20043, after which the previous connection
// is closed, or refuses with 20044, which ends the socket). A replacement not connected within 15 s
// is abandoned and another one started. The first ping after creation and after every switch takes
// 500 ms as the previous round trip.
//
// The transport does not register itself; its creator may, under its type name (default
// "NabroProxyUDP").
//
// Ownership: the creator owns the transport storage; sockets belong to whoever created them and
// own their lower sockets and connections, framer, allocated address and timers.
//
// Threads: CreateSocket and CreateSocketPair block their caller until the proxy answers, at most
// 15 s per socket, and must not be called on the thread that delivers the lower transport's
// callbacks. The socket's mutex guards its state, its connections, the allocated address, the ping
// fields and the framer flags; receiver callbacks run on the lower transport's thread, ticks on the
// timer manager's thread, and user sends on any thread. The user's ProcessDatagram runs without the
// mutex; a destroy of the socket from inside it is carried out when the framer pass ends, and so is
// a switch to a replacement that connected meanwhile. Log category "RuxCsNabroProxy".

#include <string>

#include "RuxCsNabroProxyLower.h"
#include "RuxTimer.h"
#include "RuxTransportPlugIn.h"

struct RuxCsNabroProxyUdpTransport
{
    RuxTransport base;  // first
    RuxTransportPlugIn plugIn;
    RuxTransportSocketPlugIn socketPlugIn;
    RuxTransportConnectionPlugIn connectionPlugIn;
    RuxTransportReceiverPlugIn receiverPlugIn;  // given to the lower sockets
    std::string registerName;
    RuxCsNabroProxyLower lower;
    RuxTimerManager* timerManager;  // runs the sockets' timers
    RuxAllocator* allocator;
};

// registerName null means "NabroProxyUDP"; caList null or empty means the platform's authorities
// (with TLS); proxyAddress is "host:port". Null without transport, lower transport, proxy address,
// timer manager or allocator, or when a part cannot be built.
RuxCsNabroProxyUdpTransport* RuxCsNabroProxyUdpTransportConstruct(
    RuxCsNabroProxyUdpTransport* transport, const char* registerName, RuxTransport* lowerTransport,
    bool useTls, const char* caList, const char* proxyAddress, RuxTimerManager* timerManager,
    RuxAllocator* allocator);
// Leaves the storage as before construction: it may be constructed again, and a C++ object holding
// it (a member of the creator's own object) destroyed as usual.
void RuxCsNabroProxyUdpTransportDestruct(RuxCsNabroProxyUdpTransport* transport);
RuxTransport* RuxCsNabroProxyUdpTransportGetTransport(RuxCsNabroProxyUdpTransport* transport);

// The decimal port after the first ':' outside square brackets, as a 16-bit value; 0 for an empty
// text or one without such a ':'.
uint16_t RuxCsNabroProxyUdpTransportGetPortNum(const char* text);
