#pragma once
// Host-name resolution.
//
// RuxHost is the result of one lookup: socket addresses in the order the system resolver returned
// them. RuxHostConstruct and RuxHostConstructFromName resolve synchronously on the calling thread
// (the UDP and TCP transports, ICE and the client library use them); they may block on the
// system resolver.
//
// RuxHostService resolves asynchronously on its own thread pool "HostServiceThreadPool": a request
// is created from "name[:port]" text, initiated, and reported once through its callback, on a pool
// thread, with no lock held. Numeric addresses complete at creation and are never initiated.
// Cancel guarantees that no callback runs after it returns (it waits for a lookup in progress,
// except when called from that request's own callback). A request lives until its creator's
// reference is released (RuxHostRequestRelease) and the service and pool task are done with it.
//
// Lock order: a service's mutex before a request's mutex. Messages use the category
// "RuxTransport".

#include <atomic>

#include "RuxAllocator.h"
#include "RuxMutex.h"
#include "RuxSocketAddressList.h"
#include "RuxString.h"
#include "RuxThreadPool.h"

struct RuxHost
{
    RuxSocketAddressList addresses;
};

#define RUX_HOST_STATUS_LIST(X)                            \
    X(RUX_HOST_STATUS_OK, "OK")                            \
    X(RUX_HOST_STATUS_BAD_RESULT, "BadResult")             \
    X(RUX_HOST_STATUS_NO_ADDR_IN_FAMILY, "NoAddrInFamily") \
    X(RUX_HOST_STATUS_SERVER_TEMP_FAIL, "ServerTempFail")  \
    X(RUX_HOST_STATUS_SERVER_FAIL, "ServerFail")           \
    X(RUX_HOST_STATUS_BAD_FAMILY, "BadFamily")             \
    X(RUX_HOST_STATUS_NO_ADDRESSES, "NoAddresses")         \
    X(RUX_HOST_STATUS_UNKNOWN_HOST, "UnknownHost")         \
    X(RUX_HOST_STATUS_OTHER_FAILURE, "OtherFailure")

#define RUX_HOST_STATUS_ENUM_(name, text) name,
enum RuxHostStatus : int32_t
{
    RUX_HOST_STATUS_LIST(RUX_HOST_STATUS_ENUM_)
};
#undef RUX_HOST_STATUS_ENUM_

// "OK" ... "OtherFailure"; "Undefined" for any other value.
const char* RuxHostStatusGetString(RuxHostStatus status);

// ---- Synchronous lookup ----
// Resolves name for family 0 (any; the system orders the families), 2 (IPv4) or 10 (IPv6); every
// address gets `port`. Null, logged at ERROR, when the lookup fails.
RuxHost* RuxHostConstruct(RuxHost* host, const char* name, uint16_t port, int32_t family,
                          RuxAllocator* allocator);
// "name[:port]": a numeric address ("127.0.0.1:80", "[::1]:5060") gives exactly that address
// without a lookup; otherwise the name is resolved with family 0. Null for null arguments, a bad
// port or a failed lookup.
RuxHost* RuxHostConstructFromName(RuxHost* host, const char* text, RuxAllocator* allocator);
RuxHost* RuxHostConstructCopy(RuxHost* host, const RuxHost* other);
void RuxHostDestruct(RuxHost* host);
size_t RuxHostGetNumAddresses(const RuxHost* host);
// index must be below RuxHostGetNumAddresses.
const RuxSocketAddress* RuxHostGetAddress(const RuxHost* host, size_t index);
// Splits "name[:port]" at the first ':' after a ']' (or the first ':' without one); a bracketed
// IPv6 literal keeps its brackets in the name. The port is decimal, 0..65535, with nothing after
// it; without a separator it is 0. On success *name is constructed (the caller destructs it);
// false, with nothing constructed, for a bad port or when memory runs out.
bool RuxHostGetNameAndPort(const char* text, RuxString* name, uint16_t* port,
                           RuxAllocator* allocator);

// ---- Asynchronous service ----
struct RuxHostRequest;
struct RuxHostService;

// status is OK only together with the result host, which belongs to the request and is valid
// until the request is destroyed. `unused` is always false.
typedef void (*RuxHostRequestCallback)(RuxHostRequest* request, void* userData,
                                       RuxHostStatus status, const RuxHost* host, RuxBool unused);

enum
{
    RUX_HOST_REQUEST_NEW = 0,
    RUX_HOST_REQUEST_INITIATED = 1,
    RUX_HOST_REQUEST_DONE = 2,
};

struct RuxHostService
{
    RuxMutex mutex;         // the request list and the flags
    RuxHostRequest* first;  // registered requests, oldest first
    RuxHostRequest* last;
    bool started;
    bool stopped;
    RuxSemaphore emptied;  // posted when, after a stop, the last request leaves the list
    RuxAllocator* allocator;
    size_t simultaneousRequests;  // worker threads
    RuxThreadPool pool;
};

struct RuxHostRequest
{
    RuxString name;
    uint16_t port;
    RuxHostService* service;
    RuxHostRequestCallback callback;
    RuxAllocator* allocator;
    void* userData;
    RuxMutex mutex;
    int32_t state;  // RUX_HOST_REQUEST_*
    bool canceled;
    std::atomic<int32_t> references;  // creator, service list, pool task
    RuxHostStatus status;
    RuxHost result;
    RuxHostRequest* prev;  // in the service's list
    RuxHostRequest* next;
    bool listed;
    bool running;            // the pool task has started resolving
    bool cancelRequested;    // the pool task must not start
    RuxThreadId taskThread;  // valid while running
    RuxSemaphore finished;   // posted when the pool task has finished its work
};

// Null for a null service or allocator, or when a member cannot be made. 0 simultaneous requests
// means 10.
RuxHostService* RuxHostServiceConstruct(RuxHostService* service, size_t simultaneousRequests,
                                        RuxAllocator* allocator);
// Starts the worker threads; false on a second call or after Stop.
bool RuxHostServiceStart(RuxHostService* service);
// Cancels the registered requests and waits until they have left; false (WARNING) the second time.
// A service that never started answers true.
bool RuxHostServiceStop(RuxHostService* service);
// Stops a running service, then releases everything. Not from a callback of the service.
void RuxHostServiceDestruct(RuxHostService* service);
// The process-wide service (10 simultaneous requests), made and started on first use; null
// outside the Transport module's initialisation or when it cannot be made.
RuxHostService* RuxHostServiceGetDefault(void);

// A new request for "name[:port]". A numeric address completes at once: *immediateHost then points
// to the result (owned by the request) and the request must not be initiated; otherwise
// *immediateHost is null. Null for null arguments or failures.
RuxHostRequest* RuxHostRequestCreate(const char* addressText, RuxHostService* service,
                                     RuxHostRequestCallback callback, void* userData,
                                     const RuxHost** immediateHost);
// Queues the lookup; false when the service is not running, the request is not new, or the pool
// refuses it.
bool RuxHostRequestInitiate(RuxHostRequest* request);
// No callback follows once this returns. False when the request was already canceled.
// *alreadyDone (when given) tells whether the request had completed before.
bool RuxHostRequestCancel(RuxHostRequest* request, RuxBool* alreadyDone);
// Only while the request is new.
bool RuxHostRequestSetUserData(RuxHostRequest* request, void* userData);
// Drops the creator's reference.
void RuxHostRequestRelease(RuxHostRequest* request);

// Transport init table entry: the lock of the default service. The uninitialiser stops and
// destructs the default service when one was made.
bool RuxHostInitialize(void);
void RuxHostUninitialize(void);
