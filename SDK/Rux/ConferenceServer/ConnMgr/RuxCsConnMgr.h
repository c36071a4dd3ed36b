#pragma once
// RuxCsConnMgr: everything the endpoint needs to reach conference servers over streams: a private
// TCP transport on its own pool of "Socket Engine" threads, the transport receiver through which
// the transport reports, the list of connections (RuxCsConnMgrConn.h) and the listeners. It creates
// connections for its user (the contact manager), establishes them, turns accepted connections into
// its own and routes every transport event to its connection. One table of three connection
// callbacks serves every connection; accepted connections are reported through the new-connection
// callback.
//
// With TLS enabled a TLS transport (RuxCsTls.h) stands on the base for secure connections and
// secure listeners. The web proxy (RuxCsWebProxy.h) stands on TCP; a media-proxy host in the proxy
// settings puts the media proxy's TCP tunnel transport (RuxCsNabroProxyTcpTransport.h) on the base,
// which it then becomes; the reverse proxy (a second web-proxy transport, not built together with a
// media proxy) stands on the base and becomes it.
//
// Lifecycle: constructed -> started (connections and listeners allowed) -> stopped (connections
// deleted without callbacks, engine threads stopped, listeners stopped) -> destructed. Started once
// and stopped once.
//
// Threads: the user's threads, the socket-engine threads (receiver callbacks) and the timer thread
// (connection timers). The manager's recursive mutex guards the lists, the started flag and the id
// counter; it is never held while a user callback runs or while connections are deleted. Lock
// order: contact, manager, connection. Log category "RuxCsConnMgr".

#include <vector>

#include "RuxCsConnMgrConn.h"
#include "RuxCsNabroProxyTcpTransport.h"
#include "RuxCsSocketEngineThread.h"
#include "RuxCsTls.h"
#include "RuxCsWebProxy.h"
#include "RuxMutex.h"
#include "RuxSocketAddress.h"
#include "RuxString.h"
#include "RuxTcpTransport.h"
#include "RuxTransportAddress.h"

// Proxy settings; null strings mean "none".
struct RuxCsProxyInfo
{
    const RuxString* mediaProxyHost;
    uint16_t mediaProxyPort;
    bool mediaProxyUseTls;
    const RuxString* mediaProxyCaList;
    const RuxString* webProxyHost;
    uint16_t webProxyPort;
    bool webProxyUseTls;
    const RuxString* webProxyCredentials;
    const RuxString* reverseProxyHost;
    uint16_t reverseProxyPort;
    bool reverseProxyUseTls;
    const RuxString* reverseProxyCaList;
    const RuxString* reverseProxyCredentials;
};

// An accepted connection, before anyone adopted it (no user data yet). The manager's reference is
// the list's; a user that keeps the connection takes its own.
typedef void (*RuxCsConnMgrNewConnCallback)(RuxCsConnMgr* manager, void* userData,
                                            RuxCsConnMgrConn* connection);

struct RuxCsConnMgrListener
{
    RuxTransportSocket* socket;  // null until started
    RuxTransportAddress address;
    RuxTransportReceiver* receiver;
    bool secure;
    int32_t precedence;
    RuxAllocator* allocator;
};

// The receiver every socket of the manager reports to.
struct RuxCsConnMgrReceiver
{
    RuxTransportReceiver base;  // first
    RuxCsConnMgr* manager;
};

struct RuxCsConnMgr
{
    RuxMutex mutex;  // recursive
    std::vector<RuxCsConnMgrListener*>* listeners;
    std::vector<RuxCsConnMgrConn*>* connections;
    uint64_t nextId;
    RuxTimerManager* timerManager;
    RuxTime acceptedLifetime;
    RuxCsConnMgrNewConnCallback newConnection;
    void* userData;
    bool started;
    bool stopped;
    bool useFramer;
    RuxCsConnMgrConnCallbacks callbacks;
    size_t engineCount;
    RuxTransport* baseTransport;  // top of the plain stack
    RuxTcpTransport tcp;
    RuxCsSocketEngineThread* engines;
    RuxTransportReceiverPlugIn receiverPlugIn;
    RuxCsConnMgrReceiver receiver;
    int32_t precedence;     // -1: none
    RuxCsTlsTransport tls;  // constructed only when tlsEnabled
    bool tlsEnabled;
    RuxCsWebProxyTransport webProxy;  // over TCP, when a web-proxy host is given
    bool webProxyConstructed;
    RuxCsWebProxyTransport reverseProxy;  // over the base, without a media-proxy host
    bool reverseProxyConstructed;
    RuxCsNabroProxyTcpTransport nabroProxy;  // over the base, when a media-proxy host is given
    bool nabroProxyConstructed;
};

// Null when an argument is missing, engineCount is 0, the lifetime is negative, or a part cannot be
// built. A precedence outside 0..255 sets none.
RuxCsConnMgr* RuxCsConnMgrConstruct(RuxCsConnMgr* manager, RuxTimerManager* timerManager,
                                    size_t engineCount, int32_t enginePriority,
                                    const RuxCsProxyInfo* proxyInfo, int32_t precedence,
                                    bool enableTls, bool useFramer, RuxTime acceptedLifetime,
                                    const RuxCsConnMgrConnCallbacks* callbacks,
                                    RuxCsConnMgrNewConnCallback newConnection, void* userData);
void RuxCsConnMgrDestruct(RuxCsConnMgr* manager);
void RuxCsConnMgrStart(RuxCsConnMgr* manager);
void RuxCsConnMgrStop(RuxCsConnMgr* manager);
// A new idle, listed connection with one reference for the caller; null unless started.
RuxCsConnMgrConn* RuxCsConnMgrNewConn(RuxCsConnMgr* manager, bool secure, void* userData);
// Establishes a plain connection over the stack's base transport with the manager's precedence.
bool RuxCsConnMgrEstablishConn(RuxCsConnMgr* manager, RuxCsConnMgrConn* connection,
                               const RuxString* address, RuxTime abortTime, RuxTime autoCloseTime,
                               bool* established);
// Establishes a secure connection over the TLS transport: the server's chain is verified (against
// caList, or the platform's authorities without one) and so is its host name, during the handshake.
// False, touching nothing, unless TLS is enabled and the connection was created secure.
bool RuxCsConnMgrEstablishConnSecure(RuxCsConnMgr* manager, RuxCsConnMgrConn* connection,
                                     const RuxString* address, RuxTime abortTime,
                                     RuxTime autoCloseTime, const RuxString* caList,
                                     const RuxString* certificate, const RuxString* privateKey,
                                     const RuxString* keyPassword, bool* established);
// The same with a stored certificate exception: the SHA-256 of the one certificate whose failed
// chain check is accepted (the host name is checked all the same); null or empty: none.
bool RuxCsConnMgrEstablishConnSecureExcepted(RuxCsConnMgr* manager, RuxCsConnMgrConn* connection,
                                             const RuxString* address, RuxTime abortTime,
                                             RuxTime autoCloseTime, const RuxString* caList,
                                             const RuxString* certificate,
                                             const RuxString* privateKey,
                                             const RuxString* keyPassword,
                                             const RuxString* serverException, bool* established);
// Deletes the connection and drops the list's reference; false when already deleted.
bool RuxCsConnMgrDeleteConn(RuxCsConnMgr* manager, RuxCsConnMgrConn* connection);
// A listener on the transport; started now when the manager runs, else at the start. A certificate
// asks for a secure listener (on the TLS transport), which demands client certificates exactly
// when a CA list is given.
bool RuxCsConnMgrAddListenAddr(RuxCsConnMgr* manager, RuxTransport* transport,
                               const RuxSocketAddress* address, const RuxString* certificate,
                               const RuxString* privateKey, const RuxString* keyPassword,
                               const RuxString* caList);
bool RuxCsConnMgrAddPlainListenAddr(RuxCsConnMgr* manager, const RuxSocketAddress* address);
// False unless TLS is enabled and a certificate is given.
bool RuxCsConnMgrAddSecureListenAddr(RuxCsConnMgr* manager, const RuxSocketAddress* address,
                                     const RuxString* certificate, const RuxString* privateKey,
                                     const RuxString* keyPassword, const RuxString* caList);

// The transport receiver's operations, routing transport events to connections (the connection is
// the transport connection's user data).
void* RuxCsConnMgrReceiverNewConnection(RuxTransportReceiver* receiver, RuxTransportSocket* socket,
                                        RuxTransportConnection* transportConnection,
                                        RuxTransport* transport);
void RuxCsConnMgrReceiverConnectComplete(RuxTransportReceiver* receiver,
                                         RuxTransportConnection* transportConnection,
                                         void* connection, RuxBool success);
void RuxCsConnMgrReceiverConnectionClosed(RuxTransportReceiver* receiver,
                                          RuxTransportConnection* transportConnection,
                                          void* connection);
void RuxCsConnMgrReceiverProcessData(RuxTransportReceiver* receiver,
                                     RuxTransportConnection* transportConnection, void* connection,
                                     const uint8_t* data, size_t length, RuxBool complete,
                                     const RuxTransportPacketInfo* packetInfo);
void RuxCsConnMgrReceiverProcessPacket(RuxTransportReceiver* receiver, RuxTransportSocket* socket,
                                       const uint8_t* data, size_t length, RuxTransport* transport,
                                       const RuxTransportAddress* source,
                                       const RuxTransportPacketInfo* packetInfo);

// Module: Utils, Os, Transport, the conference-server utilities, the media-proxy client and TLS,
// then the category "RuxCsConnMgr" ("Conference Server Connection Manager").
bool RuxCsConnMgrInitialize(void);
void RuxCsConnMgrUninitialize(void);
