#pragma once
// RuxCsNabroProxyLower: what both media-proxy transports stand on: the lower stream transport
// (plain TCP or a web-proxy tunnel), the private TLS transport built on it when TLS to the proxy is
// wanted, the TLS settings every lower address then carries, and the proxy's address on the lower
// transport in use.
//
// TLS to the proxy keeps the TLS layer's defaults (TLS 1.2 floor, the proxy's chain and host name
// verified; against the CA list when one is given, the platform's authorities otherwise). Without a
// CA list the addresses also get the cipher list "HIGH+AES:!aNULL", which asks for no
// null-encryption suite.
//
// Owned by the transport that embeds it; not locked (read-only after construction).

#include <string>

#include "RuxCsTls.h"
#include "RuxTransportAddress.h"

struct RuxCsNabroProxyLower
{
    RuxTransport* given;  // the lower transport as given
    RuxTransport* inUse;  // the TLS transport when TLS is on, else `given`
    RuxCsTlsTransport tls;
    bool useTls;
    bool caListGiven;
    std::string caList;
    std::string cipherList;
    RuxTransportAddress proxyAddress;  // on `inUse`
    bool proxyAddressMade;
};

// logPrefix names the constructing transport in the ERROR lines ("ProxyTcpTransportConstruct").
// False, everything undone, when a part cannot be built.
bool RuxCsNabroProxyLowerConstruct(RuxCsNabroProxyLower* lower, const char* logPrefix,
                                   RuxTransport* given, bool useTls, const char* caList,
                                   const char* proxyAddress, RuxAllocator* allocator);
// Leaves the members empty, not destroyed: the storage may be constructed again, and a C++ object
// holding it destroyed as usual.
void RuxCsNabroProxyLowerDestruct(RuxCsNabroProxyLower* lower);
// Puts the TLS settings on an address of the lower transport in use; true without TLS.
bool RuxCsNabroProxyLowerSetTls(const RuxCsNabroProxyLower* lower, RuxTransportAddress* address);
