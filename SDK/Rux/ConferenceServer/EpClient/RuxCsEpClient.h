#pragma once
// RuxCsEpClient: keeps this endpoint registered with the conference manager ("NabroManager", NM)
// over EMCP. It owns one EMCP client (RuxCsEmcpClient), a private timer loop "EpClient Timer
// Manager" with the 10 s heartbeat timer, the registration state machine and the identity the
// manager hands out at join time (session id, participant id, the manager's system version). It
// sends Join, ConnCheck, Heartbeat, Exit, EndpointChanged and AppEvent, takes the manager's
// commands and acknowledgements, and reports to the application through twelve callbacks.
//
// Registration: Start with a manager address sends ConnCheck; its acknowledgement names the local
// address of the connection, which goes into the Join (a configured local address overrides it);
// the JoinAck moves the client to WaitStartUpdating and the manager's StartUpdates to Running.
// Without an address the client waits for the manager to connect and send Connect. In
// compatibility mode 204 the join starts with the Join itself.
//
// Memory: the caller provides the record's storage; construction fills it in place and copies the
// callback table and every string it keeps. A stopped client cannot be started again.
//
// Threads: the application's threads call the operations; commands and acknowledgements arrive on
// the EMCP client's socket-engine thread; request time-outs and the heartbeat timer run on the
// client's own timer loop. One recursive mutex guards the state. Callbacks 0 to 8 run after it was
// released, the two notification acknowledgements without taking it, and statusChanged always
// with it held (a statusChanged callback may call the client's operations, but must not wait for
// another thread that needs this client). The application answers joinConf, startRing, startAlert
// and appMsg from inside the callback, with the command context it was given.
//
// Log category "RuxCsEpClient"; every line begins with "EpClient <endpoint id>" except the two
// back-off lines. TLS material and the private key's pass phrase are never logged.

#include <cstdint>

#include "RuxCsConnMgr.h"
#include "RuxCsEmcpClient.h"
#include "RuxDataBuffer.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxSocketAddress.h"
#include "RuxString.h"
#include "RuxTime.h"
#include "RuxTimer.h"
#include "RuxTimerLoop.h"

#define RUXCSEPCLIENT_STATES(X) \
    X(NotStarted, 0)            \
    X(WaitConnect, 1)           \
    X(Joining, 2)               \
    X(WaitStartUpdating, 3)     \
    X(Running, 4)               \
    X(WaitExitAck, 5)           \
    X(Idle, 6)                  \
    X(Disconnected, 7)          \
    X(Stopped, 8)

#define RUXCSEPCLIENT_STATUSES(X) \
    X(OK, 0)                      \
    X(ContactLost, 1)             \
    X(NmSysErr, 2)                \
    X(NoComms, 3)                 \
    X(LongAuthWait, 4)            \
    X(BadConnect, 5)              \
    X(BadVersion, 6)              \
    X(BadSessionId, 7)            \
    X(ExitAcked, 8)               \
    X(ExitFailed, 9)              \
    X(BadComms, 10)               \
    X(RebootRequested, 11)        \
    X(ShutdownRequested, 12)      \
    X(RestartRequested, 13)       \
    X(ClearRequested, 14)         \
    X(InternalError, 15)

#define RUXCSEPCLIENT_LAST_RINGS(X) \
    X(None, 0)                      \
    X(Busy, 1)                      \
    X(NotAnswered, 2)               \
    X(Rejected, 3)                  \
    X(Accepted, 4)

#define RUXCSEPCLIENT_LAST_ALERTS(X) \
    X(None, 0)                       \
    X(Canceled, 1)

typedef uint32_t RuxCsEpClientState;
typedef uint32_t RuxCsEpClientStatus;
typedef uint32_t RuxCsEpClientLastRing;
typedef uint32_t RuxCsEpClientLastAlert;

#define RUXCSEPCLIENT_STATE_ENUMERATOR_(name, value) RUXCSEPCLIENT_State_##name = value,
#define RUXCSEPCLIENT_STATUS_ENUMERATOR_(name, value) RUXCSEPCLIENT_Status_##name = value,
#define RUXCSEPCLIENT_LAST_RING_ENUMERATOR_(name, value) RUXCSEPCLIENT_LastRing_##name = value,
#define RUXCSEPCLIENT_LAST_ALERT_ENUMERATOR_(name, value) RUXCSEPCLIENT_LastAlert_##name = value,
enum : uint32_t
{
    RUXCSEPCLIENT_STATES(RUXCSEPCLIENT_STATE_ENUMERATOR_) RUXCSEPCLIENT_State_Undefined = 9
};
enum : uint32_t
{
    RUXCSEPCLIENT_STATUSES(RUXCSEPCLIENT_STATUS_ENUMERATOR_) RUXCSEPCLIENT_Status_Undefined = 16
};
enum : uint32_t
{
    RUXCSEPCLIENT_LAST_RINGS(RUXCSEPCLIENT_LAST_RING_ENUMERATOR_)
};
enum : uint32_t
{
    RUXCSEPCLIENT_LAST_ALERTS(RUXCSEPCLIENT_LAST_ALERT_ENUMERATOR_)
};

struct RuxCsEpClient;
struct RuxCsEpClientPendingAcks;
typedef RuxCsEmcpClientCommandContext RuxCsEpClientCommandContext;

// Every slot is required. Strings and payloads belong to the caller and are null when absent; a
// command context is valid only during the callback.
struct RuxCsEpClientCallbacks
{
    // StartUpdates accepted: the client is now Running.
    void (*startUpdates)(RuxCsEpClient*, void* userData);
    // Answer with RuxCsEpClientJoinConfResponse before returning.
    void (*joinConf)(RuxCsEpClient*, void* userData, const RuxCsEpClientCommandContext* context,
                     const RuxString* conferenceId, const RuxString* displayName, bool resume,
                     const RuxString* routerId, const RuxString* routerAddress,
                     const RuxString* routerInfo, const RuxDataBuffer* appInfo);
    void (*leaveConf)(RuxCsEpClient*, void* userData);
    // Answer with RuxCsEpClientStartRingResponse before returning.
    void (*startRing)(RuxCsEpClient*, void* userData, const RuxCsEpClientCommandContext* context,
                      const RuxString* source, uint32_t duration, const RuxDataBuffer* ringInfo);
    void (*stopRing)(RuxCsEpClient*, void* userData);
    // Answer with RuxCsEpClientStartAlertResponse before returning.
    void (*startAlert)(RuxCsEpClient*, void* userData, const RuxCsEpClientCommandContext* context,
                       const RuxString* target, const RuxDataBuffer* alertInfo);
    void (*stopAlert)(RuxCsEpClient*, void* userData, uint32_t reason);
    // Fills the outputs (empty, false or 0 on entry); the client answers with them.
    void (*endpointStatus)(RuxCsEpClient*, void* userData, RuxString* conferenceId,
                           RuxString* routerId, bool* ringing, RuxCsEpClientLastRing* lastRing,
                           bool* alerting, RuxCsEpClientLastAlert* lastAlert);
    // Answer with RuxCsEpClientAppMsgResponse before returning.
    void (*appMsg)(RuxCsEpClient*, void* userData, const RuxCsEpClientCommandContext* context,
                   const RuxDataBuffer* message);
    // Once per RuxCsEpClientSendEndpointChanged that was sent; received false: timed out, or the
    // manager connection was dropped (address change, restart, Stop) before the answer came.
    void (*endpointChangedAck)(RuxCsEpClient*, void* userData, void* requestContext, bool received);
    // Once per RuxCsEpClientSendAppEvent that was sent (received false as above); accepted:
    // received with result code OK.
    void (*appEventAck)(RuxCsEpClient*, void* userData, void* requestContext, bool received,
                        bool accepted);
    // Every change of the status, with the client's mutex held.
    void (*statusChanged)(RuxCsEpClient*, void* userData, RuxCsEpClientStatus status,
                          RuxCsEpClientState state);
};

// What the client is built with; strings are copied (absent or empty ones stay absent).
struct RuxCsEpClientSettings
{
    const RuxString* sysVersion;  // null: the SDK's build name
    const RuxString* epId;        // required, non-empty
    const RuxString* endpointName;
    const RuxString* locationTag;
    const RuxString* externalAddress;
    const RuxString* localAddress;    // overrides the one the ConnCheckAck reports
    uint32_t heartbeatTimeout;        // seconds; 0 means 40, below 20 means 20
    const RuxCsProxyInfo* proxyInfo;  // optional, passed to the EMCP client
    int32_t precedence;
    bool enableTls;
};

struct RuxCsEpClientOptionalString
{
    RuxString value;
    bool present;
};

struct RuxCsEpClient
{
    void* userData;
    RuxTimerLoop timerLoop;
    RuxCsEpClientCallbacks callbacks;
    RuxCsEpClientOptionalString endpointName;
    RuxCsEpClientOptionalString locationTag;
    RuxCsEpClientOptionalString externalAddress;
    RuxCsEpClientOptionalString localAddress;
    uint32_t heartbeatTimeout;  // as given, sent in the Join
    RuxTime heartbeatTimeoutNs;
    RuxMutex mutex;  // recursive; every field below
    RuxCsEmcpClient emcpClient;
    RuxTimer heartbeatTimer;
    RuxCsEpClientOptionalString sessionId;
    RuxCsEpClientOptionalString serverSysVersion;
    RuxCsEpClientOptionalString participantId;
    RuxString expectedEndpointId;
    RuxCsEpClientState state;
    RuxCsEpClientStatus status;
    bool joinOnStart;
    bool authorized;
    RuxTime authWaitStart;
    bool heartbeatPending;
    RuxTime lastHeartbeatAck;
    bool joinPending;
    RuxTime joinStart;
    RuxCsEpClientStatus joinTimeoutStatus;
    uint32_t backoffCount;
    bool reportAcceptedJoins;  // RuxCsEpClientReportAcceptedJoins
    // EndpointChanged and AppEvent requests sent and not yet reported.
    RuxCsEpClientPendingAcks* pendingAcks;
};

// ---- Module ----

// Counted: the runtime, the Os layer, the conference-server utilities and the EMCP module; the
// first call registers the log category "RuxCsEpClient".
bool RuxCsEpClientInitialize(void);
void RuxCsEpClientUninitialize(void);
RuxLogCategory RuxCsEpClientGetLogCategory(void);
const RuxString* RuxCsEpClientGetEmcpVersion(void);
// The enumerator names ("RUXCSEPCLIENT_State_Running"); "..._Undefined" for other values.
const char* RuxCsEpClientStateToCStr(uint32_t state);
const char* RuxCsEpClientStatusToCStr(uint32_t status);
const char* RuxCsEpClientLastRingToCStr(uint32_t lastRing);
const char* RuxCsEpClientLastAlertToCStr(uint32_t lastAlert);

// ---- Object ----

// Null without a log line when the storage, settings, epId (or an empty one), the table or any of
// its slots is missing; null with an ERROR line when a part cannot be built.
RuxCsEpClient* RuxCsEpClientConstruct(RuxCsEpClient* client, const RuxCsEpClientSettings* settings,
                                      const RuxCsEpClientCallbacks* callbacks, void* userData);
// Stops, then frees everything. Not from one of the client's callbacks.
void RuxCsEpClientDestruct(RuxCsEpClient* client);
// Starts the EMCP client and the heartbeat timer and joins (or waits for Connect). True also when
// it had no effect (already started or stopped); false only for a null client.
bool RuxCsEpClientStart(RuxCsEpClient* client);
// Final: drops the manager connection and stops the timer; the status stays as it was.
void RuxCsEpClientStop(RuxCsEpClient* client);
// A null address makes the client wait for the manager's Connect; any other starts a join on a
// new connection. Before Start only recorded. True when the EMCP client took the address.
bool RuxCsEpClientChangeNmAddress(RuxCsEpClient* client, const RuxString* nmId,
                                  const RuxString* nmAddress);
bool RuxCsEpClientChangeNmAddressSecure(RuxCsEpClient* client, const RuxString* nmId,
                                        const RuxString* nmAddress, const RuxString* caList,
                                        const RuxString* cert, const RuxString* privateKey,
                                        const RuxString* keyPassword);
// The manager certificate a stored exception admits for the secure address set next (see
// RuxCsEmcpClientSetNmServerException); null or empty: none.
bool RuxCsEpClientSetNmServerException(RuxCsEpClient* client, const RuxString* fingerprint);
bool RuxCsEpClientAddListenAddr(RuxCsEpClient* client, const RuxSocketAddress* address);
bool RuxCsEpClientAddSecureListenAddr(RuxCsEpClient* client, const RuxSocketAddress* address,
                                      const RuxString* cert, const RuxString* privateKey,
                                      const RuxString* keyPassword, const RuxString* caList);

// Asks the manager to let the endpoint go. False when neither WaitStartUpdating nor Running; true
// otherwise, also when the Exit could not be sent (the client is then Idle with ExitFailed).
bool RuxCsEpClientExit(RuxCsEpClient* client);
// Only while Running; true when sent. The context comes back through endpointChangedAck.
bool RuxCsEpClientSendEndpointChanged(RuxCsEpClient* client, void* requestContext,
                                      const RuxString* conferenceId, const RuxString* routerId,
                                      bool ringing, RuxCsEpClientLastRing lastRing, bool alerting,
                                      RuxCsEpClientLastAlert lastAlert);
// Only in WaitStartUpdating and Running, with a payload; true when sent. The context comes back
// through appEventAck.
bool RuxCsEpClientSendAppEvent(RuxCsEpClient* client, void* requestContext,
                               const RuxDataBuffer* payload);

// The application's answers to the command in hand: result code 0 when accepted and the client
// still Running (AppMsg: WaitStartUpdating or Running), else 1. True when the answer was sent.
bool RuxCsEpClientJoinConfResponse(RuxCsEpClient* client,
                                   const RuxCsEpClientCommandContext* context, bool accept);
bool RuxCsEpClientStartRingResponse(RuxCsEpClient* client,
                                    const RuxCsEpClientCommandContext* context, bool accept);
bool RuxCsEpClientStartAlertResponse(RuxCsEpClient* client,
                                     const RuxCsEpClientCommandContext* context, bool accept);
// resultData (optional) goes back to the manager whether accepted or not.
bool RuxCsEpClientAppMsgResponse(RuxCsEpClient* client, const RuxCsEpClientCommandContext* context,
                                 bool accept, const RuxDataBuffer* resultData);

// On: every accepted join calls statusChanged with OK, also when the status already was OK (a
// first join after construction changes no status, so without this the application cannot tell
// that the endpoint is registered). Off after construction.
void RuxCsEpClientReportAcceptedJoins(RuxCsEpClient* client, bool on);

// The current status; the state too when asked for.
RuxCsEpClientStatus RuxCsEpClientGetStatus(RuxCsEpClient* client, RuxCsEpClientState* state);
// Each assigns the value to `out` and answers it, or answers null and leaves `out` alone: the
// endpoint id the manager expected only while the status is BadConnect; the participant id and the
// manager's system version once known.
RuxString* RuxCsEpClientGetExpectedEndpointId(RuxCsEpClient* client, RuxString* out);
RuxString* RuxCsEpClientGetParticipantId(RuxCsEpClient* client, RuxString* out);
RuxString* RuxCsEpClientGetServerSysVersion(RuxCsEpClient* client, RuxString* out);
