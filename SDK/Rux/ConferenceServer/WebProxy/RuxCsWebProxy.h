#pragma once
// RuxCsWebProxy: a transport plug-in that reaches hosts through an HTTP proxy. Every outgoing
// connection is a TCP (or TLS) connection to the proxy carrying an HTTP/1.0 CONNECT for the real
// destination; the transport answers the proxy's Basic or NTLM challenges (RuxCsWebProxyNtlm.h)
// and, once the proxy answers 200, passes bytes through unchanged. Addresses are destinations
// ("host:port"); a connection reports "connecting" until the tunnel opens, and data sent before
// that is queued and sent first, in order. Incoming connections are open at once.
//
// Authentication: the text "user:password" or "domain\user:password" (everything after the first
// colon is the password). When a 407 offers NTLM and Basic, NTLM is taken whatever their order;
// NTLM is never offered in FIPS mode. After a tunnel opened, later connections of the transport
// start with the scheme that opened it. The text and anything made from it never reach the log.
//
// TLS to the proxy (useTls): the proxy's certificate is verified against the CA list, or the
// platform's authorities without one, and must name the host of the proxy address.
//
// Ownership: the caller owns the transport storage, registers it with a transport manager if it
// wants, and destroys sockets and connections before the transport.
//
// Threads: the lower socket's callbacks arrive on its engine thread; Send and SendMsg may come from
// any thread. Each connection has a recursive mutex; callbacks to the user run without it and may
// destroy the connection. Log category "RuxCsWebProxy".

#include <atomic>
#include <string>

#include "RuxCsTls.h"
#include "RuxLog.h"
#include "RuxString.h"
#include "RuxTransportAddress.h"
#include "RuxTransportPlugIn.h"

struct RuxCsWebProxyTransport
{
    RuxTransport base;  // first
    RuxTransportPlugIn plugIn;
    RuxTransportSocketPlugIn socketPlugIn;
    RuxTransportConnectionPlugIn connectionPlugIn;
    RuxTransportReceiverPlugIn receiverPlugIn;
    std::string typeName;
    RuxTransport* givenLower;
    RuxTransport* lower;  // the embedded TLS transport with TLS, else givenLower
    RuxCsTlsTransport tls;
    bool useTls;
    bool caListGiven;
    std::string caList;
    std::string cipherList;
    std::string proxyText;
    RuxTransportAddress proxyAddress;
    bool basicAllowed;
    bool ntlmAllowed;
    bool negotiateAllowed;
    // 1 without authentication, else 0 until a tunnel opened, then the scheme that opened it.
    std::atomic<uint32_t> rememberedScheme;
    bool hasAuthInfo;
    std::string authInfo, authDomain, authUser, authPassword;
    RuxAllocator* allocator;
};

bool RuxCsWebProxyInitialize(void);
void RuxCsWebProxyUninitialize(void);
RuxLogCategory RuxCsWebProxyGetLogCategory(void);  // "RuxCsWebProxy"

// registerName null means "WebProxy". lower, proxyAddress ("host:port") and allocator are
// required. caList (a file name) may be null; authInfo null or empty means no authentication.
// Null on failure, with nothing left constructed.
RuxCsWebProxyTransport* RuxCsWebProxyTransportConstruct(
    RuxCsWebProxyTransport* transport, const char* registerName, RuxTransport* lower, bool useTls,
    const RuxString* caList, const RuxString* proxyAddress, const RuxString* authInfo,
    RuxAllocator* allocator);
void RuxCsWebProxyTransportDestruct(RuxCsWebProxyTransport* transport);  // null ignored
RuxTransport* RuxCsWebProxyTransportGetTransport(RuxCsWebProxyTransport* transport);
