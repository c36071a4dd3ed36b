#pragma once
// RuxCsContactMgr: what the EMCP client sees of the conference-server transport. A contact stands
// for one peer, named by an id. It owns at most one connection at a time, remembers the address it
// was told to connect to, reconnects by itself when the connection closes (no sooner than the
// reconnect interval after the previous attempt began and, when asked, at most a maximum number of
// times), queues requests while a reconnection is pending and keeps one transaction per
// outstanding request, whose timer reports the request as timed out unless a completion comes
// first. Received messages reach the user with the contact and the connection they came on.
//
// The contact manager embeds one connection manager (framed, accepted connections live 20 s unless
// a contact adopts them). Messages on accepted connections that no contact adopted go to the
// unbound-message callback, which may adopt the connection (RuxCsContactMgrContactUseConn).
//
// A request number stays reserved from a successful RuxCsContactMgrContactSendRequest until
// exactly one of: RuxCsContactMgrContactRequestComplete answers true for it, or the
// request-timed-out callback reports it (also when the contact is deleted or the manager stops).
//
// References on a contact: the creator's (RuxCsContactMgrNewContact) and each
// RuxCsContactMgrGetContactById caller's, the table's, the current connection's, a pending
// reconnect timer's, each transaction's and each callback in progress. The last release destroys.
//
// Threads: the user's threads, the socket-engine thread(s) and the timer thread. Lock order:
// contact manager, contact, connection manager, connection. No callback runs with a contact's
// mutex held; callbacks run inside the contact's callback gate, so a deletion waits for callbacks
// on other threads. Log category "RuxCsContactMgr".

#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "RuxCallbackGuard.h"
#include "RuxCsConnMgr.h"
#include "RuxCsTimer.h"
#include "RuxMutex.h"
#include "RuxString.h"
#include "RuxTime.h"
#include "RuxTimer.h"

struct RuxCsContactMgr;
struct RuxCsContactMgrContact;

// Both required.
struct RuxCsContactMgrCallbacks
{
    // One whole message from the contact's current connection (valid during the call).
    void (*messageReceived)(RuxCsContactMgrContact* contact, void* userData,
                            RuxCsConnMgrConn* connection, const uint8_t* bytes, size_t length);
    // An outstanding request ended without completion: its timer expired or the contact was
    // deleted.
    void (*requestTimedOut)(RuxCsContactMgrContact* contact, void* userData, uint32_t requestNumber,
                            int32_t requestType, void* requestData);
};

// A message on an accepted connection that no contact adopted.
typedef void (*RuxCsContactMgrUnboundMessageCallback)(RuxCsContactMgr* manager, void* userData,
                                                      RuxCsConnMgrConn* connection,
                                                      const uint8_t* bytes, size_t length);

struct RuxCsContactMgrTransaction
{
    uint32_t requestNumber;
    int32_t requestType;
    void* requestData;
    RuxTimer timer;
    RuxCsContactMgrContact* contact;
    bool completed;
    RuxAllocator* allocator;
};

// TLS settings a secure contact stores; absent values are empty optionals.
struct RuxCsContactMgrTlsStrings
{
    std::optional<std::string> caList;
    std::optional<std::string> certificate;
    std::optional<std::string> privateKey;
    std::optional<std::string> keyPassword;
    std::optional<std::string> serverException;  // SHA-256 of a stored exception's certificate
};

struct RuxCsContactMgrContact
{
    std::string id;
    RuxCsContactMgr* owner;
    RuxTimerManager* timerManager;
    RuxAllocator* allocator;
    RuxCsContactMgrCallbacks callbacks;
    RuxMutex mutex;  // recursive; every field below
    RuxCallbackGate gate;
    bool listed;  // in the manager's table (the manager's field, under its mutex)
    std::atomic<int32_t> references;
    bool deleted;
    bool reconnectEnabled;
    bool limitReconnects;
    bool connectedSinceConnect;
    void* userData;
    std::optional<std::string> address;
    RuxTime abortTime;
    RuxTime lastAttempt;
    RuxTime reconnectInterval;
    RuxCsTimer* reconnectTimer;
    uint32_t maxReconnects;
    uint32_t reconnectCount;
    std::deque<std::string> queue;  // requests waiting for a pending reconnection, oldest first
    RuxCsConnMgrConn* connection;
    RuxCsConnMgr* connMgr;
    bool secure;
    RuxCsContactMgrTlsStrings tls;
    std::unordered_map<uint32_t, RuxCsContactMgrTransaction*> transactions;
};

struct RuxCsContactMgr
{
    RuxTimerManager* timerManager;
    void* userData;
    RuxCsConnMgr connMgr;
    std::unordered_map<std::string, RuxCsContactMgrContact*>* table;
    RuxMutex mutex;  // the table and stopped
    bool stopped;
    RuxCsContactMgrUnboundMessageCallback unboundMessage;
    RuxCsContactMgrCallbacks callbacks;
};

// ---- Contact manager ----
// Null when an argument is missing, engineCount is 0 or a part cannot be built.
RuxCsContactMgr* RuxCsContactMgrConstruct(RuxCsContactMgr* manager, RuxTimerManager* timerManager,
                                          size_t engineCount, int32_t enginePriority,
                                          const RuxCsProxyInfo* proxyInfo, int32_t precedence,
                                          bool enableTls, const RuxCsContactMgrCallbacks* callbacks,
                                          RuxCsContactMgrUnboundMessageCallback unboundMessage,
                                          void* userData);
void RuxCsContactMgrDestruct(RuxCsContactMgr* manager);
void RuxCsContactMgrStart(RuxCsContactMgr* manager);
// Deletes every contact (their outstanding requests reported as timed out), then stops the
// connection manager. Once only.
void RuxCsContactMgrStop(RuxCsContactMgr* manager);
// A new contact with one reference for the caller; null when the id is taken.
RuxCsContactMgrContact* RuxCsContactMgrNewContact(RuxCsContactMgr* manager, const RuxString* id,
                                                  bool secure, void* userData);
// The contact with one more reference, or null.
RuxCsContactMgrContact* RuxCsContactMgrGetContactById(RuxCsContactMgr* manager,
                                                      const RuxString* id);
// Deletes the contact and drops the table's reference; false when already deleted. The caller
// keeps its own reference.
bool RuxCsContactMgrDeleteContact(RuxCsContactMgr* manager, RuxCsContactMgrContact* contact);
// RuxCsContactMgrContactConnectTo on the embedded connection manager with an abort time of 20 s.
bool RuxCsContactMgrConnectToContact(RuxCsContactMgr* manager, RuxCsContactMgrContact* contact,
                                     const RuxString* address, RuxTime reconnectInterval,
                                     bool limitReconnects, uint32_t maxReconnects,
                                     const RuxCsConnMgrConnTlsSettings* tls);
bool RuxCsContactMgrAddListenAddr(RuxCsContactMgr* manager, const RuxSocketAddress* address);
// Needs the TLS layer: false until it is built.
bool RuxCsContactMgrAddSecureListenAddr(RuxCsContactMgr* manager, const RuxSocketAddress* address,
                                        const RuxString* certificate, const RuxString* privateKey,
                                        const RuxString* keyPassword, const RuxString* caList);

// ---- Contact ----
// Starts a connection and arms reconnection. address null: the stored one. tls null: a secure
// contact uses its stored settings; given: they are used and, on success, stored.
bool RuxCsContactMgrContactConnectTo(RuxCsContactMgrContact* contact, RuxCsConnMgr* connMgr,
                                     const RuxString* address, RuxTime abortTime,
                                     RuxTime reconnectInterval, bool limitReconnects,
                                     uint32_t maxReconnects,
                                     const RuxCsConnMgrConnTlsSettings* tls);
// Adopts an accepted connection (not for contacts that connect out) and stops its auto-close.
bool RuxCsContactMgrContactUseConn(RuxCsContactMgrContact* contact, RuxCsConnMgr* connMgr,
                                   RuxCsConnMgrConn* connection);
// Drops the connection, a pending reconnection and the queued requests.
void RuxCsContactMgrContactDeleteConn(RuxCsContactMgrContact* contact);
// Starts a transaction (timeout above 0) and sends the message, or queues it while a reconnection
// is pending. False (nothing outstanding) on failure, also for a number already outstanding.
bool RuxCsContactMgrContactSendRequest(RuxCsContactMgrContact* contact, uint32_t requestNumber,
                                       int32_t requestType, void* requestData, RuxTime timeout,
                                       const uint8_t* bytes, size_t length);
// Completes the outstanding request and hands back its type and data; false when none is
// outstanding under that number.
bool RuxCsContactMgrContactRequestComplete(RuxCsContactMgrContact* contact, uint32_t requestNumber,
                                           int32_t* requestType, void** requestData);
RuxCsContactMgrContact* RuxCsContactMgrContactAddReference(RuxCsContactMgrContact* contact);
// True when this destroyed the contact.
bool RuxCsContactMgrContactRelease(RuxCsContactMgrContact* contact);
void RuxCsContactMgrContactSetUserData(RuxCsContactMgrContact* contact, void* userData);
void* RuxCsContactMgrContactGetUserData(RuxCsContactMgrContact* contact);

// Module: Utils, Os, Transport, conference-server utilities and connection manager, then the
// category "RuxCsContactMgr" ("Conference Server Contact Manager").
bool RuxCsContactMgrInitialize(void);
void RuxCsContactMgrUninitialize(void);
RuxLogCategory RuxCsContactMgrGetLogCategory(void);
