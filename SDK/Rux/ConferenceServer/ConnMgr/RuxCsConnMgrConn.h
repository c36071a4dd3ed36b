#pragma once
// RuxCsConnMgrConn: one connection between the endpoint and a conference server, made only by the
// connection manager (RuxCsConnMgr.h). It wraps one transport connection and adds an abort timer
// (gives up a connect that takes too long), an auto-close timer (a fixed lifetime of an open
// connection unless stopped) and, when framed, packet-stream framing of whole messages. Events go
// to a table of three callbacks with the user data (for contacts: the contact).
//
// References: the manager's list holds the one taken at creation; the caller of
// RuxCsConnMgrNewConn, a contact that adopted it, the transport connection, each running timer and
// each callback in progress hold one more. The last release destroys the record. Deletion (no
// callback follows it) is separate from destruction.
//
// Threads: the manager's socket-engine threads (connect complete, closed, data), the timer thread
// (abort and auto-close expiry) and the user's threads. A recursive mutex guards every field; no
// callback runs with it held, each runs inside the callback gate so that a deletion waits for
// callbacks on other threads (not for those on its own thread: a callback may delete its
// connection). Timers are taken out under the mutex and cancelled outside it. Lock order: contact,
// manager, connection; a connection never calls its manager or contact with its mutex held.
// Log category "RuxCsConnMgr".

#include <openssl/types.h>

#include <atomic>

#include "RuxAllocator.h"
#include "RuxCallbackGuard.h"
#include "RuxCsTimer.h"
#include "RuxMutex.h"
#include "RuxPacketStreamFramer.h"
#include "RuxString.h"
#include "RuxTime.h"
#include "RuxTimer.h"
#include "RuxTransportPlugIn.h"

struct RuxCsConnMgr;
struct RuxCsConnMgrConn;

// All three are required. A callback may send on or delete its connection.
struct RuxCsConnMgrConnCallbacks
{
    // An outgoing connection that was connecting has opened.
    void (*established)(RuxCsConnMgrConn* connection, void* userData);
    // The connection closed: by the peer, a failed connect, the abort or auto-close timer, or a
    // corrupt stream.
    void (*closed)(RuxCsConnMgrConn* connection, void* userData);
    // One whole message (framed) or one received chunk (unframed); valid during the call only.
    void (*messageReceived)(RuxCsConnMgrConn* connection, void* userData, const uint8_t* bytes,
                            size_t length);
};

enum
{
    RUX_CS_CONN_STATE_IDLE = 0,
    RUX_CS_CONN_STATE_CONNECTING = 1,
    RUX_CS_CONN_STATE_OPEN = 2,
    RUX_CS_CONN_STATE_CLOSED = 3,
    RUX_CS_CONN_STATE_DELETED = 4,
};

// TLS settings of an outgoing secure connection; every string may be null.
struct RuxCsConnMgrConnTlsSettings
{
    const RuxString* caList;
    const RuxString* certificate;
    const RuxString* privateKey;
    const RuxString* keyPassword;
    bool checkHostName;
    // The SHA-256 of the one certificate whose failed chain check a stored exception accepts for
    // this connection (its host name is checked all the same); null or empty: none.
    const RuxString* serverException;
};

struct RuxCsConnMgrConn
{
    uint64_t id;
    RuxTimerManager* timerManager;
    RuxCsConnMgr* owner;
    RuxAllocator* allocator;
    bool secure;
    bool framed;
    RuxCsConnMgrConnCallbacks callbacks;
    RuxMutex mutex;  // recursive
    RuxCallbackGate gate;
    int32_t state;  // RUX_CS_CONN_STATE_*
    std::atomic<int32_t> references;
    RuxCsTimer* abortTimer;
    RuxCsTimer* autoCloseTimer;
    RuxTime autoCloseTime;  // kept while connecting
    RuxTransportSocket* socket;
    RuxTransport* transport;  // outgoing connections own their socket
    RuxTransportConnection* transportConnection;
    RuxPacketStreamFramer framer;  // framed only; delivers complete messages
    bool framerBusy;
    bool listed;  // in the manager's connection list (the manager's field)
    void* userData;
};

// Idle, one reference; null when the timer manager, a callback or the allocator is missing.
RuxCsConnMgrConn* RuxCsConnMgrConnCreate(uint64_t id, RuxTimerManager* timerManager, bool secure,
                                         bool framed, RuxCsConnMgr* owner, void* userData,
                                         const RuxCsConnMgrConnCallbacks* callbacks,
                                         RuxAllocator* allocator);
// Starts an outgoing connection to the address text over the transport, reporting to the receiver.
// A precedence outside 0..255 sets none. True while connecting (the outcome comes through the
// established or closed callback) or when open at once (*established true, no callback). An abort
// time or auto-close time of 0 or less starts no timer. tls: secure connections only.
bool RuxCsConnMgrConnEstablish(RuxCsConnMgrConn* connection, RuxTransport* transport,
                               RuxTransportReceiver* receiver, const RuxString* address,
                               RuxTime abortTime, RuxTime autoCloseTime,
                               const RuxCsConnMgrConnTlsSettings* tls, int32_t precedence,
                               bool* established);
// Adopts an accepted transport connection (the socket stays the listener's): open, auto-close
// timer started. No callback.
bool RuxCsConnMgrConnAccepted(RuxCsConnMgrConn* connection,
                              RuxTransportConnection* transportConnection,
                              RuxTransportSocket* socket, RuxTime autoCloseTime);
// Only while open and secure: the peer's certificate (release it with RuxCsTlsCertRelease) and its
// verification result (may be null); null otherwise.
X509* RuxCsConnMgrConnGetPeerCertificate(RuxCsConnMgrConn* connection, long* verifyResult);
// Transport events, from the manager's receiver.
bool RuxCsConnMgrConnEstablished(RuxCsConnMgrConn* connection);
bool RuxCsConnMgrConnClosed(RuxCsConnMgrConn* connection);
// Received bytes. A stream the framer refuses (corrupt header, oversized message) closes the
// connection with the closed callback and answers false.
bool RuxCsConnMgrConnRecvMsg(RuxCsConnMgrConn* connection, const uint8_t* bytes, size_t length);
// One message; false unless connecting or open (the transports keep data sent while connecting).
bool RuxCsConnMgrConnSendMsg(RuxCsConnMgrConn* connection, const uint8_t* bytes, size_t length);
void RuxCsConnMgrConnStopAutoClose(RuxCsConnMgrConn* connection);
// Closes for good without a callback and waits for callbacks on other threads; false when already
// deleted. May be called from the connection's own callback.
bool RuxCsConnMgrConnDelete(RuxCsConnMgrConn* connection);
RuxCsConnMgrConn* RuxCsConnMgrConnAddReference(RuxCsConnMgrConn* connection);
// True when this destroyed the record.
bool RuxCsConnMgrConnRelease(RuxCsConnMgrConn* connection);
void RuxCsConnMgrConnSetUserData(RuxCsConnMgrConn* connection, void* userData);
void* RuxCsConnMgrConnGetUserData(RuxCsConnMgrConn* connection);
// The local or remote transport address as text, constructed into the caller's string (which the
// caller destructs); null unless open.
RuxString* RuxCsConnMgrConnGetLocalAddressStr(RuxCsConnMgrConn* connection, RuxString* string);
RuxString* RuxCsConnMgrConnGetRemoteAddressStr(RuxCsConnMgrConn* connection, RuxString* string);
int32_t RuxCsConnMgrConnGetState(RuxCsConnMgrConn* connection);

// The module's category ("RuxCsConnMgr"), shared with the manager.
RuxLogCategory RuxCsConnMgrGetLogCategory(void);
