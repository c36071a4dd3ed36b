#pragma once
// The local helper endpoint: UDP and TCP on one port of 127.0.0.1 and ::1, through which other
// programs of this machine reach the running client. Over UDP it answers the liveness probe "ping"
// and takes the install helper's quit command; over TCP it serves a minimal HTTP/1.1 GET interface
// for web pages opened in a local browser (join requests, guest links, the endpoint identifier and
// status) and the cross-domain policy request. What it accepts reaches the client core through one
// callback: kind 0 join request (a NabroClientSignedInRecord), 1 guest link
// (AppHelperGuestLinkRecord), 2 quit (no payload).
//
// Threads: every receiver call, and so the callback and the queries, run on the network thread of
// the transports; the core copies what it keeps. Construct, start, stop and destruct run on the
// library's thread, with the network thread left running (stop destroys the sockets, which waits
// for their callbacks). One endpoint exists per process: the quit-accepted flag and the quit
// thread are process-wide.

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <string>

#include "NabroClientPortalRecords.h"
#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxSocketAddress.h"
#include "RuxTime.h"
#include "RuxTransportPlugIn.h"

struct AppConfiguration;

enum
{
    APP_HELPER_EVENT_JOIN_REQUEST = 0,
    APP_HELPER_EVENT_GUEST_LINK = 1,
    APP_HELPER_EVENT_QUIT = 2,
};

// Results of AppHelperServerStart.
enum
{
    APP_HELPER_START_OK = 0,
    APP_HELPER_START_FAILED = 1,
    APP_HELPER_START_NOT_BOUND = 2,  // no TCP socket could be bound: the library reports nothing
};

#define APP_HELPER_IDENTIFIER_SIZE 52
#define APP_HELPER_REQUEST_LIMIT 1023  // bytes of one TCP request that are read

struct AppHelperServerStartRecord
{
    char endpointIdentifier[APP_HELPER_IDENTIFIER_SIZE];
    uint16_t port;
};

// The join request of a web page has the layout of the signed-in record the core signs in with.
typedef NabroClientSignedInRecord AppHelperJoinRequestRecord;

struct AppHelperGuestLinkRecord
{
    uint8_t zero;
    char portalAddress[257];
    char key[128];
};
static_assert(sizeof(AppHelperGuestLinkRecord) == 386);

typedef void (*AppHelperServerEventCallback)(uint32_t kind, const void* payload, size_t size,
                                             void* userData);

// The three values of the core the endpoint reads, each called with the callback's user data.
struct AppHelperServerQueries
{
    bool (*canTakeGuestLink)(void* userData);
    int32_t (*registrationState)(void* userData);  // 0 inactive, 1 registered, 2 bound
    bool (*isBusy)(void* userData);                // the core's application state is not idle
};

enum
{
    APP_HELPER_SOCKET_UDP4 = 0,
    APP_HELPER_SOCKET_UDP6 = 1,
    APP_HELPER_SOCKET_TCP4 = 2,
    APP_HELPER_SOCKET_TCP6 = 3,
    APP_HELPER_SOCKET_COUNT = 4,
};

struct AppHelperServer;

struct AppHelperServerReceiver
{
    RuxTransportReceiver base;  // first member
    AppHelperServer* server;
    int32_t index;  // APP_HELPER_SOCKET_*
};

// The lines about malformed HTTP requests, each with its own limit in requestLog.
enum : uint32_t
{
    APP_HELPER_REQUEST_LOG_MALFORMED,        // "Rejected a malformed HTTP/1.1 request"
    APP_HELPER_REQUEST_LOG_ESCAPE,           // "Error converting to UTF8"
    APP_HELPER_REQUEST_LOG_NO_METHOD,        // "Rejected - NULL method"
    APP_HELPER_REQUEST_LOG_NOT_GET,          // "Rejected a request that is not a GET request"
    APP_HELPER_REQUEST_LOG_NO_RETRIEVE,      // "ProcessDataTcp: Missing retreive argument"
    APP_HELPER_REQUEST_LOG_UNKNOWN_MANAGER,  // "ProcessDataTcp: NM ID is unknown:<...>"
    APP_HELPER_REQUEST_LOG_PORTAL,           // "Rejected a portal address that does not parse"
    APP_HELPER_REQUEST_LOG_RETURN_ADDRESS,   // "Rejected a return address"
    APP_HELPER_REQUEST_LOG_MALFORMED_JOIN,   // "Rejected a malformed join request"
    APP_HELPER_REQUEST_LOG_INCOMPLETE_JOIN,  // "Invalid helper message received is ignored"
    APP_HELPER_REQUEST_LOG_COUNT
};

struct AppHelperServer
{
    RuxAllocator* allocator;
    void* userData;
    AppHelperServerEventCallback callback;
    AppHelperServerQueries queries;
    RuxTransportSocket* sockets[APP_HELPER_SOCKET_COUNT];
    AppHelperServerReceiver receivers[APP_HELPER_SOCKET_COUNT];
    uint8_t bound[APP_HELPER_SOCKET_COUNT];
    char endpointIdentifier[APP_HELPER_IDENTIFIER_SIZE];
    uint16_t port;
    // Beside the record: where the endpoint's collaborators come from.
    AppConfiguration* configuration;  // "User ID" and "Portal Address"; may be null
    RuxTransport* udp;
    RuxTransport* tcp;
    RuxTime quitDelay;
    char clientType;  // letter of the 302 answer
    // Anyone on the machine can send datagrams at any rate: the lines about datagrams that are no
    // command, or no command the endpoint takes, come once a second each (reset at construction).
    RuxLogRateLimit parseErrorLog;
    RuxLogRateLimit unexpectedCommandLog;
    // Another user may send quit commands, and any local program may open connections beyond the
    // limit, at any rate: those lines too come once a second with the count.
    RuxLogRateLimit quitRefusedLog;
    RuxLogRateLimit connectionLimitLog;
    // Any local program may send malformed HTTP requests at any rate: each line about one comes
    // once a second with the count (APP_HELPER_REQUEST_LOG_*; reset at construction). Serving a
    // request counts into them, hence mutable.
    mutable RuxLogRateLimit requestLog[APP_HELPER_REQUEST_LOG_COUNT];
};

// The public construction: the framework's transports, a quit delay of 30 s and the machine's own
// files for the client type. A null start record is a fatal assertion.
AppHelperServer* AppHelperServerConstruct(AppHelperServer* server,
                                          const AppHelperServerStartRecord* record,
                                          AppHelperServerEventCallback callback,
                                          const AppHelperServerQueries* queries, void* userData,
                                          AppConfiguration* configuration, RuxAllocator* allocator);
// Test seam: the transports (either may be null), the quit delay and the folder that stands for
// "/" when the client type is read.
AppHelperServer* AppHelperServerConstructWith_(
    AppHelperServer* server, const AppHelperServerStartRecord* record,
    AppHelperServerEventCallback callback, const AppHelperServerQueries* queries, void* userData,
    AppConfiguration* configuration, RuxAllocator* allocator, RuxTransport* udp, RuxTransport* tcp,
    RuxTime quitDelay, const char* rootFolder);
// True when at least one TCP socket listens; *result as APP_HELPER_START_*.
bool AppHelperServerStart(AppHelperServer* server, int32_t* result);
// Destroys the bound sockets: TCP over IPv6 first, then TCP over IPv4, UDP over IPv6, UDP over
// IPv4.
void AppHelperServerStop(AppHelperServer* server);
void AppHelperServerDestruct(AppHelperServer* server);

// "AppHelperServer" ("Local helper endpoint"); registered by construction.
RuxLogCategory AppHelperServerGetLogCategory(void);

// The process-wide quit-accepted flag (start clears it).
extern std::atomic<uint8_t> g_appHelperServerQuitAccepted;

// Wakes the quit threads of this process, which then end without ending the process, and joins
// them. The library calls it as it ends, before the thread layer does: the quit was then carried
// out, and a quit thread still asleep would outlive the layer it runs on.
void AppHelperServerEndQuitThreads(void);

// ---- Internal entries that the tests call directly ----

// The client type letter for a machine name ("x86_64", "i686") over the files below rootFolder
// ("" for the machine's own); prints its decision on standard output.
char AppHelperServerClientType_(const char* rootFolder, const char* machine);
// Whether a quit from source may be taken: a socket of /proc/net/udp (udpTable) or
// /proc/net/udp6 (udp6Table) bound to the source's port, on its address or the wildcard, owned
// by ownUid or by root. A source found in neither table is refused.
bool AppHelperServerQuitSenderAllowed_(const char* udpTable, const char* udp6Table,
                                       const RuxSocketAddress* source, uid_t ownUid);
// Reads the two tables of the running system and answers as above for this process's user.
bool AppHelperServerQuitSenderAllowed(const RuxSocketAddress* source);
// Registers the endpoint's log category unless it is registered.
void AppHelperServerRegisterLogCategory_(void);
// Parses a datagram as a helper command ("rux://host:port/key=value&..."): false (logged, through
// the limit where one is given) when it is none; *quit tells whether it holds the key "quit".
bool AppHelperServerParseCommand_(const char* text, size_t length, bool* quit,
                                  RuxLogRateLimit* limit = nullptr);
// Forgets the endpoint's log limits (the next occurrence of each line logs at once).
void AppHelperServerResetLogLimits_(AppHelperServer* server);
// Bytes from a local program made safe for one log line (RuxTextEscapeForLog).
std::string AppHelperServerEscapeForLog_(const std::string& bytes);
// Whether the bytes gathered on a connection make one whole request.
bool AppHelperServerRequestComplete_(const char* data, size_t length);
// Serves one whole request with the endpoint's values: hands what it accepts to the callback and
// appends the answer's bytes to *answer (nothing for a request that gets no answer).
void AppHelperServerServeRequest_(const AppHelperServer* server, const char* text, size_t length,
                                  std::string* answer);
