#pragma once
// RuxCsTls: TLS over any reliable lower transport (TCP, the proxy transports, the web-proxy
// tunnel), as a transport plug-in registered as "TLS", plus the server-name checks of outgoing
// connections.
//
// OpenSSL never touches a socket: each connection's OpenSSL object reads from and writes to two
// memory buffers. Bytes arriving on the lower connection are pushed into the read buffer and
// whatever OpenSSL writes goes out in one lower Send. Handshakes run as far as the received bytes
// allow. TLS 1.2 is the floor, security level 2 is set here (not left to the system's
// configuration), and outgoing connections verify the server's chain: against the address's CA
// list, or the platform's default authorities without one; only an address's certificate exception
// lets one named certificate through a failed chain check.
//
// Ownership: the caller owns the transport storage, registers it with a transport manager if it
// wants, and destroys its sockets and connections before destructing it. Address settings are made
// by the owner before a socket is created from the address.
//
// Threads: the lower socket's callbacks arrive on its engine thread; Send and SendMsg may come from
// any thread. Each connection has a recursive mutex around its OpenSSL state; the transport's
// accept-list mutex may be held while a connection's mutex is taken, never the other way round.
// Callbacks to the user run without the connection's mutex, one at a time per connection, and may
// destroy the connection. Log category "RuxCsTls".

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <list>
#include <string>

#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxString.h"
#include "RuxTimer.h"
#include "RuxTransportPlugIn.h"

struct RuxCsTlsTransportConnection;

struct RuxCsTlsTransport
{
    RuxTransport base;  // first
    RuxTransportPlugIn plugIn;
    RuxTransportSocketPlugIn socketPlugIn;
    RuxTransportConnectionPlugIn connectionPlugIn;
    RuxTransportReceiverPlugIn receiverPlugIn;
    std::string typeName;
    RuxTransport* lower;
    std::list<RuxCsTlsTransportConnection*> acceptList;  // oldest first
    RuxMutex mutex;                                      // accept list and destroying
    RuxTimerManager* timerManager;                       // may be null
    RuxTimer acceptListTimer;                            // only with a timer manager
    bool destroying;
    RuxAllocator* allocator;
};

bool RuxCsTlsInitialize(void);
void RuxCsTlsUninitialize(void);
RuxLogCategory RuxCsTlsGetLogCategory(void);  // "RuxCsTls"

// registerName null means "TLS". timerManager may be null: incoming connections then never expire.
RuxCsTlsTransport* RuxCsTlsTransportConstruct(RuxCsTlsTransport* transport,
                                              const char* registerName, RuxTransport* lower,
                                              RuxTimerManager* timerManager,
                                              RuxAllocator* allocator);
// Leaves an empty record behind, which an owner holding the record as a C++ member may destroy.
void RuxCsTlsTransportDestruct(RuxCsTlsTransport* transport);
RuxTransport* RuxCsTlsTransportGetTransport(RuxCsTlsTransport* transport);

// ---- Address settings (false, or nothing, for an address that is not a TLS address) ----
// A certificate needs its key; a null certificate clears certificate, key and password; a null CA
// list means the platform's default authorities. The password reaches OpenSSL only through the
// password callback and never a log.
bool RuxCsTlsTransportAddressSetTlsInfo(RuxTransportAddress* address, const RuxString* certificate,
                                        const RuxString* privateKey,
                                        const RuxString* privateKeyPassword,
                                        const RuxString* caList, bool requirePeerCertificate,
                                        bool verifyServer);
bool RuxCsTlsTransportAddressSetTlsCipherList(RuxTransportAddress* address,
                                              const RuxString* cipherList);
// The certificate exception of an address whose "verify server" is false: outgoing connections of
// a socket made from it accept a chain error only for the certificate with this SHA-256 (hex
// digits in any case, ':' or ' ' between them ignored), always check the destination's host name
// (a connection without one is refused) and log a WARNING naming the host when the exception let
// the certificate through. Without a fingerprint, or with "verify server" true, the chain is
// verified as usual. Null or empty clears it.
bool RuxCsTlsTransportAddressSetServerException(RuxTransportAddress* address,
                                                const RuxString* fingerprint);
void RuxCsTlsTransportAddressSetVerifyHostName(RuxTransportAddress* address);
// Empty or null clears the name; switches the host-name check off.
void RuxCsTlsTransportAddressSetHostName(RuxTransportAddress* address, const RuxString* hostName);
// The host name of a TLS address (empty when unset), null for other addresses.
const char* RuxCsTlsTransportAddressGetHostName(const RuxTransportAddress* address);

// The peer's certificate (a new reference, release it with RuxCsTlsCertRelease) or null: null and
// nothing set for a connection of another transport or before its lower connect completed.
// *verifyResult (may be null) is 0, or SSL_get_verify_result when a certificate is returned.
X509* RuxCsTlsTransportConnectionGetPeerCertificate(RuxTransportConnection* connection,
                                                    long* verifyResult);
// The cipher list a connection made from a socket with this list uses ("" = none given).
const char* RuxCsTlsTransportChooseCipherList(const char* socketCipherList);

// ---- Certificate name checks ----
// True when the certificate names the host: a DNS name, an IP literal against the IP entries, the
// common name only when there is no DNS name; a wildcard only in the left-most label. False at
// once for a null certificate or a null or empty host name.
bool RuxCsTlsCertVerifyHostName(X509* certificate, const RuxString* hostName);
bool RuxCsTlsCertVerifySubjectAltNameDns(X509* certificate, const RuxString* hostName);
bool RuxCsTlsCertVerifyCommonName(X509* certificate, const RuxString* hostName);
const char* RuxCsTlsCertGetVerifyErrorString(long verifyResult);
// True when the certificate's SHA-256 is the fingerprint given (hex digits in any case, ':' or
// ' ' between them ignored); false for a null certificate or a null or empty fingerprint.
bool RuxCsTlsCertMatchesFingerprint(X509* certificate, const char* fingerprint);
void RuxCsTlsCertRelease(X509* certificate);  // null ignored
