#pragma once
// The records of the client, shared by the client and its connection-path code, and the internal
// entries the tests use to choose what the platform cannot (web-proxy answers per destination).

#include <atomic>

#include "AppEmcpClient.h"
#include "RuxCsEpClient.h"
#include "RuxMutex.h"
#include "RuxQueue.h"
#include "RuxThread.h"
#include "RuxTimer.h"

struct EcmpEndpointStateInfo
{
    RuxString conferenceId;
    RuxString routerId;
    bool ringing;
    bool alerting;
    uint32_t lastRing;   // APP_EMCP_LAST_RING_*, anything else none
    uint32_t lastAlert;  // 1 canceled, anything else none
};

struct AppEmcpEndpoint
{
    RuxMutex mutex;  // guards status
    AppEmcpClient* client;
    EcmpEndpointStateInfo status;
    RuxTimer retryTimer;
    // Read and written on the EMCP thread and on the endpoint client's threads.
    std::atomic<bool> updating;       // an EndpointChanged waits for its acknowledgement
    std::atomic<bool> updatePending;  // the status changed since the last notification
};

// One destination to find a web proxy for.
struct AppEmcpWebProxySearch
{
    const char* destination;
    const char* scriptUrl;
    int32_t discoveryMethods;
    const char* configuredHost;
    uint16_t configuredPort;
};

// Answers the web proxy's port (0: none) and writes its host (at most 256 characters) to `host`.
typedef uint16_t (*AppEmcpWebProxyLookup)(void* data, const AppEmcpWebProxySearch* search,
                                          char* host, size_t hostSize);

// The START event's payload; owns its strings (a "present" flag for those that may be absent).
struct AppEmcpConnectRequest
{
    RuxString managerAddress;
    uint32_t proxyType;
    RuxString nabroProxyAddress;
    bool hasNabroProxyAddress;
    uint16_t nabroProxyPort;
    bool nabroProxyTls;
    RuxString reverseProxyAddress;
    bool hasReverseProxyAddress;
    uint16_t reverseProxyPort;
    bool reverseProxyTls;
    RuxString webProxyAddress;
    uint16_t webProxyPort;
    RuxString webProxyCredentials;
    bool webProxyTls;
    RuxString caList;
    bool hasCaList;
    RuxString managerId;
    bool hasManagerId;
    RuxString locationTag;
    bool hasLocationTag;
    bool verifyServer;
    RuxString serverException;  // only with verifyServer false ("" for none)
    bool forceProxy;
    RuxString scriptUrl;
    bool hasScriptUrl;
    RuxString destUrl;
    bool hasDestUrl;
    int32_t serverDiscoveryFlags;
    int32_t proxyDiscoveryFlags;
    uint32_t preferredPath;
    RuxString systemVersion;
    bool hasSystemVersion;
    uint32_t heartbeatTimeout;
    uint32_t compatibilityMode;
    RuxString externalAddress;
    bool hasExternalAddress;
    int32_t precedence;
    // Chosen by the caller of the internal entry; EmcpClientFindWebProxy otherwise.
    AppEmcpWebProxyLookup lookup;
    void* lookupData;
};

struct AppEmcpClient
{
    RuxAllocator* allocator;
    RuxTimerManager* timerManager;
    RuxThread thread;
    RuxQueue queue;
    // Set and cleared on the EMCP thread, compared by the endpoint client's callbacks; readers on
    // other threads that use the endpoint client hold endpointClientLock, under which the EMCP
    // thread clears the pointer before it destructs the endpoint client.
    std::atomic<RuxCsEpClient*> endpointClient;
    RuxMutex endpointClientLock;
    std::atomic<uint32_t> state;
    RuxString endpointId;
    std::atomic<uint32_t> connectionType;
    AppEmcpEndpoint* endpoint;
    AppEmcpEventCallback eventCallback;
    AppEmcpAppMessageCallback appMessageCallback;
    void* userData;
    std::atomic<RuxTime> startTime;  // wall clock of the last endpoint-client start
};

// The path decision of a start: what goes into the endpoint client's proxy information.
struct AppEmcpPathDecision
{
    uint32_t proxyType;  // after the ladder
    bool useWebProxy;
    char webProxyHost[257];
    uint16_t webProxyPort;
    uint32_t connectionType;
};

RuxLogCategory AppEmcpGetLogCategory(void);

// Builds the request from the start parameters; false (logged, nothing left allocated) on failure.
bool AppEmcpConnectRequestBuild(AppEmcpConnectRequest* request,
                                const AppEmcpClientStartParams* params, RuxAllocator* allocator);
void AppEmcpConnectRequestRelease(AppEmcpConnectRequest* request);

// Runs the connection ladder on the request (which it may change: preferred path, proxy type);
// false for a bad preferred path.
bool AppEmcpChoosePath(AppEmcpConnectRequest* request, AppEmcpPathDecision* decision);
// Fills the endpoint client's proxy information from the decision; the strings point into the
// request and the decision.
void AppEmcpFillProxyInfo(AppEmcpConnectRequest* request, const AppEmcpPathDecision* decision,
                          RuxCsProxyInfo* info, RuxString* webProxyHost);

// The web-proxy lookup of the platform (the web-proxy cache and its configured proxy).
uint16_t EmcpClientFindWebProxy(void* data, const AppEmcpWebProxySearch* search, char* host,
                                size_t hostSize);

// AppEmcpClientStart with the web-proxy lookup given.
bool AppEmcpClientStartWithLookup(AppEmcpClient* client, const AppEmcpClientStartParams* params,
                                  AppEmcpWebProxyLookup lookup, void* lookupData);
// The START handler (EMCP thread).
void EmcpClientStart(AppEmcpClient* client, AppEmcpConnectRequest* request);
// State change with its REGISTERED / UNREGISTERED reports.
void AppEmcpUpdateState(AppEmcpClient* client, uint32_t state);
void AppEmcpReportEvent(AppEmcpClient* client, int32_t event, const void* payload, size_t size);
// The callback table handed to the endpoint client.
const RuxCsEpClientCallbacks* AppEmcpClientCallbacks(void);
// The endpoint client while one exists (tests call its callbacks with it).
RuxCsEpClient* AppEmcpClientGetEndpointClient(AppEmcpClient* client);
