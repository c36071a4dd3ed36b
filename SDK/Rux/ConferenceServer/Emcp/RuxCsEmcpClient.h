#pragma once
// RuxCsEmcpClient: the endpoint's side of the management protocol with the manager server. It owns
// one contact manager and through it either connects out to a configured manager address or takes
// the manager's own incoming connection (a Connect command naming this endpoint). It keeps at most
// one contact to the manager (the send contact), numbers the endpoint's requests and sends them as
// requests that wait 8 s for an acknowledgement, matches acknowledgements and MessageErrors to
// them, hands the manager's commands to its owner (Connect it answers itself), refuses what the
// protocol does not allow with MessageError codes, and checks the manager's TLS certificate and
// host name.
//
// A command on a connection without contact switches the send contact to that connection only when
// it comes from the IP address of the send contact's connection (its last one when it has none),
// or over TLS after the manager's certificate was checked on it: a peer's identity is the
// connection it arrived on, not the SenderId it names.
//
// Threads: messages and their callbacks on the contact manager's socket-engine threads, request
// time-outs on the timer threads, everything else on the owner's threads. The recursive lock guards
// the fields below it; it is never held while a callback runs, a request is sent or a contact is
// deleted. Lock order: client, contact manager, connection.
//
// Log category "RuxCsEmcp". TLS material (paths and the key's pass phrase) is never logged.

#include <cstddef>
#include <cstdint>

#include "RuxCsContactMgr.h"
#include "RuxCsEmcp.h"
#include "RuxDataBuffer.h"
#include "RuxMutex.h"
#include "RuxSocketAddress.h"
#include "RuxString.h"

struct RuxCsEmcpClient;

// Lives only while a command callback runs; an owner that answers later keeps its own copy (and a
// reference on the connection).
struct RuxCsEmcpClientCommandContext
{
    RuxCsConnMgrConn* connection;
    uint32_t requestNum;
};

// Every slot is required. Strings and bytes are null when the element was absent.
struct RuxCsEmcpClientCallbacks
{
    void (*startUpdates)(RuxCsEmcpClient*, void* owner, const RuxCsEmcpClientCommandContext*);
    void (*joinConf)(RuxCsEmcpClient*, void* owner, const RuxCsEmcpClientCommandContext*,
                     const RuxString* conferenceId, const RuxString* displayName, uint8_t resume,
                     const RuxString* routerId, const RuxString* routerAddress,
                     const RuxString* routerInfo, const RuxDataBuffer* appInfo);
    void (*leaveConf)(RuxCsEmcpClient*, void* owner, const RuxCsEmcpClientCommandContext*);
    void (*startRing)(RuxCsEmcpClient*, void* owner, const RuxCsEmcpClientCommandContext*,
                      const RuxString* source, uint32_t duration, const RuxDataBuffer* ringInfo);
    void (*stopRing)(RuxCsEmcpClient*, void* owner, const RuxCsEmcpClientCommandContext*);
    void (*startAlert)(RuxCsEmcpClient*, void* owner, const RuxCsEmcpClientCommandContext*,
                       const RuxString* target, const RuxDataBuffer* alertInfo);
    void (*stopAlert)(RuxCsEmcpClient*, void* owner, const RuxCsEmcpClientCommandContext*,
                      uint32_t reasonCode);
    void (*endpointStatus)(RuxCsEmcpClient*, void* owner, const RuxCsEmcpClientCommandContext*);
    void (*appMsg)(RuxCsEmcpClient*, void* owner, const RuxCsEmcpClientCommandContext*,
                   const RuxDataBuffer* appMsg);
    void (*reset)(RuxCsEmcpClient*, void* owner, const RuxCsEmcpClientCommandContext*,
                  uint32_t resetType);
    void (*joinAck)(RuxCsEmcpClient*, void* owner, void* requestData, uint8_t acknowledged,
                    uint32_t rejectCode, const RuxString* version, const RuxString* sessionId,
                    const RuxString* participantId);
    void (*exitAck)(RuxCsEmcpClient*, void* owner, void* requestData, uint8_t acknowledged);
    void (*heartbeatAck)(RuxCsEmcpClient*, void* owner, void* requestData, uint8_t acknowledged,
                         uint32_t heartbeatStatus);
    void (*endpointChangedAck)(RuxCsEmcpClient*, void* owner, void* requestData,
                               uint8_t acknowledged, uint32_t resultCode);
    void (*appEventAck)(RuxCsEmcpClient*, void* owner, void* requestData, uint8_t acknowledged,
                        uint32_t resultCode);
    void (*connCheckAck)(RuxCsEmcpClient*, void* owner, void* requestData, uint8_t acknowledged,
                         const RuxString* senderId, const RuxString* localAddress);
    void (*connect)(RuxCsEmcpClient*, void* owner, const RuxString* endpointId,
                    const RuxString* senderId, const RuxString* localAddress, uint8_t connectOk);
};

// Request kinds (the kind a request is registered under and the acknowledgement it expects).
enum : uint32_t
{
    RUXCSEMCP_REQUEST_JOIN = 1,
    RUXCSEMCP_REQUEST_EXIT = 2,
    RUXCSEMCP_REQUEST_HEARTBEAT = 3,
    RUXCSEMCP_REQUEST_ENDPOINT_CHANGED = 4,
    RUXCSEMCP_REQUEST_APP_EVENT = 5,
    RUXCSEMCP_REQUEST_CONN_CHECK = 6,
};

// "UNKNOWN" for any other value.
const char* RuxCsEmcpRequestTypeToCStr(uint32_t requestType);
// 1 "Connect" to 11 "Reset"; "UNKNOWN" for any other value.
const char* RuxCsEmcpCommandTypeToCStr(uint32_t commandType);

struct RuxCsEmcpClient
{
    RuxString sysVersion;
    RuxString epId;
    void* owner;
    RuxCsEmcpClientCallbacks callbacks;
    RuxMutex lock;  // recursive; every field below
    RuxCsContactMgr contactMgr;
    uint32_t nextRequestNum;
    bool hasNmAddress;
    RuxString nmId;
    RuxString nmAddress;
    RuxString nmHostName;
    bool secure;
    bool verified;
    uint64_t verifiedConnId;
    bool caListSet, certificateSet, privateKeySet, keyPasswordSet;
    RuxString caList, certificate, privateKey, keyPassword;
    // SHA-256 of the manager certificate a stored exception admits ("" for none); kept across
    // secure address changes, emptied by a plain one.
    RuxString serverException;
    RuxCsContactMgrContact* sendContact;
    RuxString nmPeerIp;  // IP address of the send contact's latest connection ("" before one)
    bool stopped;
};

// Null without a log when client, epId (non-empty), timerManager, engineCount or a callback slot
// is missing. A null sysVersion takes the module's version.
RuxCsEmcpClient* RuxCsEmcpClientConstruct(RuxCsEmcpClient* client, const RuxString* sysVersion,
                                          const RuxString* epId, RuxTimerManager* timerManager,
                                          size_t engineCount, int32_t threadPriority,
                                          const RuxCsProxyInfo* proxyInfo, int32_t precedence,
                                          bool enableTls, const RuxCsEmcpClientCallbacks* callbacks,
                                          void* owner);
void RuxCsEmcpClientDestruct(RuxCsEmcpClient* client);
void RuxCsEmcpClientStart(RuxCsEmcpClient* client);
// DisconnectNm, then stops the contact manager.
void RuxCsEmcpClientStop(RuxCsEmcpClient* client);
bool RuxCsEmcpClientAddListenAddr(RuxCsEmcpClient* client, const RuxSocketAddress* address);
// Needs TLS enabled at construction, a certificate and a CA list.
bool RuxCsEmcpClientAddSecureListenAddr(RuxCsEmcpClient* client, const RuxSocketAddress* address,
                                        const RuxString* caList, const RuxString* certificate,
                                        const RuxString* privateKey, const RuxString* keyPassword);
const RuxString* RuxCsEmcpClientGetEpId(const RuxCsEmcpClient* client);
const RuxString* RuxCsEmcpClientGetSysVersion(const RuxCsEmcpClient* client);
bool RuxCsEmcpClientIsSecure(RuxCsEmcpClient* client);

// A null or empty address: no manager address, the client waits for the manager to connect. A
// non-empty address needs nmId except in compatibility mode 204 ("NabroManager"). Neither touches
// an existing send contact.
bool RuxCsEmcpClientChangeNmAddress(RuxCsEmcpClient* client, const RuxString* nmId,
                                    const RuxString* nmAddress);
bool RuxCsEmcpClientChangeNmAddressSecure(RuxCsEmcpClient* client, const RuxString* nmId,
                                          const RuxString* nmAddress, const RuxString* caList,
                                          const RuxString* certificate, const RuxString* privateKey,
                                          const RuxString* keyPassword);
// The certificate exception for the secure manager address set next (SHA-256 hex of the one
// certificate whose failed chain check is accepted; its host name is checked all the same). Null
// or empty: none, the chain is verified. Touches no existing send contact.
bool RuxCsEmcpClientSetNmServerException(RuxCsEmcpClient* client, const RuxString* fingerprint);
// Removes the send contact; its outstanding requests get no callback.
void RuxCsEmcpClientDisconnectNm(RuxCsEmcpClient* client);

// Requests: true when the contact manager accepted the request; requestData comes back in the
// acknowledgement callback.
bool RuxCsEmcpClientSendJoin(RuxCsEmcpClient* client, void* requestData,
                             const RuxString* localAddress, const RuxString* sessionId,
                             const RuxString* endpointName, const RuxString* locationTag,
                             const RuxString* externalAddress, uint32_t heartbeatTimeout);
bool RuxCsEmcpClientSendExit(RuxCsEmcpClient* client, void* requestData);
bool RuxCsEmcpClientSendHeartbeat(RuxCsEmcpClient* client, void* requestData);
bool RuxCsEmcpClientSendConnCheck(RuxCsEmcpClient* client, void* requestData);
bool RuxCsEmcpClientSendEndpointChanged(RuxCsEmcpClient* client, void* requestData,
                                        const RuxString* conferenceId, const RuxString* routerId,
                                        bool ringing, uint32_t lastRing, bool alerting,
                                        uint32_t lastAlert);
bool RuxCsEmcpClientSendAppEvent(RuxCsEmcpClient* client, void* requestData,
                                 const RuxDataBuffer* payload);

// Answers to commands, on the context's connection under its MessageId: true when handed to the
// connection.
bool RuxCsEmcpClientConnectResponse(RuxCsEmcpClient* client,
                                    const RuxCsEmcpClientCommandContext* context, bool connectOk);
bool RuxCsEmcpClientStartUpdatesResponse(RuxCsEmcpClient* client,
                                         const RuxCsEmcpClientCommandContext* context,
                                         uint32_t resultCode);
bool RuxCsEmcpClientJoinConfResponse(RuxCsEmcpClient* client,
                                     const RuxCsEmcpClientCommandContext* context,
                                     uint32_t resultCode);
bool RuxCsEmcpClientLeaveConfResponse(RuxCsEmcpClient* client,
                                      const RuxCsEmcpClientCommandContext* context,
                                      uint32_t resultCode);
bool RuxCsEmcpClientStartRingResponse(RuxCsEmcpClient* client,
                                      const RuxCsEmcpClientCommandContext* context,
                                      uint32_t resultCode);
bool RuxCsEmcpClientStopRingResponse(RuxCsEmcpClient* client,
                                     const RuxCsEmcpClientCommandContext* context,
                                     uint32_t resultCode);
bool RuxCsEmcpClientStartAlertResponse(RuxCsEmcpClient* client,
                                       const RuxCsEmcpClientCommandContext* context,
                                       uint32_t resultCode);
bool RuxCsEmcpClientStopAlertResponse(RuxCsEmcpClient* client,
                                      const RuxCsEmcpClientCommandContext* context,
                                      uint32_t resultCode);
bool RuxCsEmcpClientResetResponse(RuxCsEmcpClient* client,
                                  const RuxCsEmcpClientCommandContext* context,
                                  uint32_t resultCode);
bool RuxCsEmcpClientEndpointStatusResponse(RuxCsEmcpClient* client,
                                           const RuxCsEmcpClientCommandContext* context,
                                           const RuxString* conferenceId, const RuxString* routerId,
                                           bool ringing, uint32_t lastRing, bool alerting,
                                           uint32_t lastAlert);
bool RuxCsEmcpClientAppMsgResponse(RuxCsEmcpClient* client,
                                   const RuxCsEmcpClientCommandContext* context,
                                   uint32_t resultCode, const RuxDataBuffer* resultData);
bool RuxCsEmcpClientSendError(RuxCsEmcpClient* client, uint32_t requestNum,
                              RuxCsConnMgrConn* connection, uint32_t code);

// The contact manager's entries (also the tests' way into the receive path).
void RuxCsEmcpClientContactMsgReceived(RuxCsContactMgrContact* contact, void* client,
                                       RuxCsConnMgrConn* connection, const uint8_t* text,
                                       size_t length);
void RuxCsEmcpClientMsgReceived(RuxCsContactMgr* manager, void* client,
                                RuxCsConnMgrConn* connection, const uint8_t* text, size_t length);
void RuxCsEmcpClientContactRequestTimeout(RuxCsContactMgrContact* contact, void* client,
                                          uint32_t requestNum, int32_t requestType,
                                          void* requestData);
