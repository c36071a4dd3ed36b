#pragma once
// AppEmcpClient: the client core's handle on the conference manager (NabroManager). It wraps one
// endpoint client (RuxCsEpClient) and runs every connection attempt, stop, status update and
// outgoing application message on its own thread "EMCP", fed by a queue of ten events. It chooses
// the connection path towards the manager (direct, through a NabroProxy or a reverse proxy, each
// optionally through a web proxy), turns the endpoint client's callbacks into numbered events,
// keeps the endpoint's call status and reports it in EndpointChanged notifications (postponed
// while one is outstanding, retried five seconds after a time-out) and carries application
// messages both ways.
//
// Threads: every operation may be called from any thread. Events reach the event callback on the
// EMCP thread (REGISTERED, UNREGISTERED, CONNECT_FAILED of a start) and on the endpoint client's
// threads (commands, status changes); the callback copies what it needs. Records handed with
// events 10 to 15 belong to the receiver until given back through their Close operation.
//
// Log category "AppEmcpClient"; web-proxy credentials are never logged.

#include <cstddef>
#include <cstdint>

#include "AppWpad.h"
#include "RuxAllocator.h"
#include "RuxSocketTimerLoop.h"
#include "RuxString.h"
#include "RuxTime.h"

struct AppEmcpClient;
struct AppEmcpEndpoint;

enum : uint32_t
{
    APP_EMCP_STATE_IDLE = 0,
    APP_EMCP_STATE_CONNECTING = 1,
    APP_EMCP_STATE_REGISTERED = 2,
    APP_EMCP_STATE_UPDATING = 3,
    APP_EMCP_STATE_EXITING = 4,
};

enum : uint32_t
{
    APP_EMCP_CONNECTION_NONE = 0,
    APP_EMCP_CONNECTION_DIRECT = 1,
    APP_EMCP_CONNECTION_PROXY = 2,
    APP_EMCP_CONNECTION_WEB_PROXY = 3,
    APP_EMCP_CONNECTION_WEB_PROXY_AND_PROXY = 4,
};

enum : int32_t
{
    APP_EMCP_EVENT_ERROR = 1,
    APP_EMCP_EVENT_REGISTERED = 2,
    APP_EMCP_EVENT_UNREGISTERED = 3,
    APP_EMCP_EVENT_CONNECTION_LOST = 4,
    APP_EMCP_EVENT_CONNECT_FAILED = 5,
    APP_EMCP_EVENT_NO_NETWORK = 6,
    APP_EMCP_EVENT_RESET = 9,
    APP_EMCP_EVENT_INVITE = 10,
    APP_EMCP_EVENT_CALLING = 11,
    APP_EMCP_EVENT_REJECT = 12,
    APP_EMCP_EVENT_CANCEL = 13,
    APP_EMCP_EVENT_JOIN = 14,
    APP_EMCP_EVENT_LEAVE = 15,
};

// Last ring codes of the client core (AppEmcpEndpointReportAnswer).
enum : uint32_t
{
    APP_EMCP_LAST_RING_BUSY = 1,
    APP_EMCP_LAST_RING_ACCEPTED = 2,
    APP_EMCP_LAST_RING_REJECTED = 3,
    APP_EMCP_LAST_RING_NOT_ANSWERED = 4,
};

// Reject reasons of APP_EMCP_EVENT_REJECT.
enum : uint32_t
{
    APP_EMCP_REJECT_OTHER = 0,
    APP_EMCP_REJECT_SYSTEM = 1,
    APP_EMCP_REJECT_NOT_ANSWERED = 2,
    APP_EMCP_REJECT_REJECTED = 3,
    APP_EMCP_REJECT_BUSY = 4,
};

enum : uint32_t
{
    APP_EMCP_PROXY_NONE = 0,
    APP_EMCP_PROXY_NABRO = 1,
    APP_EMCP_PROXY_REVERSE = 2,
};

// Payload: the error code (event 1), the address of a record (events 10 to 15) or none.
typedef void (*AppEmcpEventCallback)(int32_t event, const void* payload, size_t size,
                                     void* userData);
// A received application message; true when it was taken.
typedef bool (*AppEmcpAppMessageCallback)(const char* bytes, size_t length, void* userData);

struct AppEmcpEndpointJoinRequest
{
    RuxString conferenceId;
    RuxString routerAddress;
    RuxString routerId;
    RuxString displayName;
};
struct AppEmcpEndpointLeaveRequest
{
    uint8_t unused;
};
struct AppEmcpEndpointInviteRequest
{
    RuxString source;
    uint32_t duration;
};
struct AppEmcpEndpointCancelRequest
{
    uint8_t unused;
};
struct AppEmcpEndpointCallingRequest
{
    RuxString target;
};
struct AppEmcpEndpointRejectRequest
{
    uint32_t reason;
};

// Texts are NUL-terminated; null or empty means not given.
struct AppEmcpClientStartParams
{
    const char* managerAddress;  // "host:port"
    const char* managerId;
    const char* locationTag;
    const char* nabroProxyAddress;
    const char* nabroProxyPort;
    const char* reverseProxyAddress;  // may begin with "http://" or "https://"
    const char* reverseProxyPort;
    const char* webProxyAddress;
    const char* webProxyPort;
    const char* webProxyUserName;
    const char* webProxyPassword;
    const char* systemVersion;
    const char* externalAddress;
    const char* caList;  // PEM; absent: plain TCP to the manager
    const char* portalVersion;
    const AppWpadWebProxyQuery* serverDiscovery;
    const AppWpadWebProxyQuery* proxyDiscovery;
    uint32_t proxyType;      // APP_EMCP_PROXY_*
    uint32_t preferredPath;  // 1, 2 or 3
    bool verifyServer;
    // With verifyServer false: the SHA-256 (hex) of the one manager certificate whose failed
    // chain check a stored exception accepts; the host name is checked in every case, and without
    // a fingerprint the chain is verified as with verifyServer true.
    const char* serverCertificateFingerprint;
    uint32_t heartbeatTimeout;  // seconds; 0 means 40
    bool forceProxy;
    bool nabroProxyTls;
    bool reverseProxyTls;
    bool webProxyTls;
    int32_t precedence;
};

// Registers the log category and initialises the endpoint-client module; counted.
bool AppEmcpClientInitialize(void);
void AppEmcpClientUninitialize(void);

AppEmcpClient* AppEmcpClientCreate(const char* endpointId, AppEmcpEventCallback eventCallback,
                                   AppEmcpAppMessageCallback appMessageCallback, void* userData,
                                   RuxSocketTimerLoop* loop, RuxAllocator* allocator);
// Stops the connection, ends the thread and releases everything.
void AppEmcpClientDestroy(AppEmcpClient* client);
bool AppEmcpClientStart(AppEmcpClient* client, const AppEmcpClientStartParams* params);
bool AppEmcpClientStop(AppEmcpClient* client);
AppEmcpEndpoint* AppEmcpClientGetEndpoint(AppEmcpClient* client);
// Copies the participant id the manager gave into `out` and answers it; null without one.
RuxString* AppEmcpClientGetParticipantId(AppEmcpClient* client, RuxString* out);
bool AppEmcpClientIsRegistered(const AppEmcpClient* client);
bool AppEmcpClientIsConnecting(const AppEmcpClient* client);
bool AppEmcpClientIsIdle(const AppEmcpClient* client);
uint32_t AppEmcpClientGetConnectionType(const AppEmcpClient* client);
uint32_t AppEmcpClientGetState(const AppEmcpClient* client);
// True as soon as the client is in `state`; looks every 100 ms until `timeout` has passed.
bool AppEmcpClientWaitForState(const AppEmcpClient* client, uint32_t state, RuxTime timeout);

bool AppEmcpEndpointReportJoin(AppEmcpEndpoint* endpoint, const char* conferenceId,
                               const char* routerId);
bool AppEmcpEndpointReportAnswer(AppEmcpEndpoint* endpoint, uint32_t lastRing);
bool AppEmcpEndpointReportCancelCall(AppEmcpEndpoint* endpoint);
bool AppEmcpEndpointReportLeave(AppEmcpEndpoint* endpoint);
bool AppEmcpEndpointSendMessage(AppEmcpEndpoint* endpoint, const char* bytes, size_t length);

bool AppEmcpEndpointInviteClose(AppEmcpEndpoint* endpoint, AppEmcpEndpointInviteRequest* record);
bool AppEmcpEndpointCancelClose(AppEmcpEndpoint* endpoint, AppEmcpEndpointCancelRequest* record);
bool AppEmcpEndpointCallingClose(AppEmcpEndpoint* endpoint, AppEmcpEndpointCallingRequest* record);
bool AppEmcpEndpointRejectClose(AppEmcpEndpoint* endpoint, AppEmcpEndpointRejectRequest* record);
bool AppEmcpEndpointJoinClose(AppEmcpEndpoint* endpoint, AppEmcpEndpointJoinRequest* record);
bool AppEmcpEndpointLeaveClose(AppEmcpEndpoint* endpoint, AppEmcpEndpointLeaveRequest* record);

const RuxString* AppEmcpEndpointJoinRequestGetConferenceId(const AppEmcpEndpointJoinRequest* r);
const RuxString* AppEmcpEndpointJoinRequestGetRouterAddress(const AppEmcpEndpointJoinRequest* r);
const RuxString* AppEmcpEndpointJoinRequestGetRouterId(const AppEmcpEndpointJoinRequest* r);
const RuxString* AppEmcpEndpointInviteRequestGetSource(const AppEmcpEndpointInviteRequest* r);
uint32_t AppEmcpEndpointInviteRequestGetDuration(const AppEmcpEndpointInviteRequest* r);
const RuxString* AppEmcpEndpointCallingRequestGetTarget(const AppEmcpEndpointCallingRequest* r);
uint32_t AppEmcpEndpointRejectRequestGetReason(const AppEmcpEndpointRejectRequest* r);
