#include "RuxHost.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <new>

#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxStdCLib.h"
#include "RuxThread.h"
#include "RuxTransport.h"

namespace
{
constexpr size_t kDefaultSimultaneousRequests = 10;

RuxLogCategory Category()
{
    return RuxTransportGetLogCategory();
}

const char* FamilyName(int32_t family)
{
    return family == AF_INET ? "IPv4" : family == AF_INET6 ? "IPv6" : "unknown";
}

// "name:port" as a numeric socket address, when it is one.
bool ParseNumeric(const char* name, uint16_t port, RuxSocketAddress* address)
{
    char text[128];
    if (RuxSNPrintf(text, sizeof text, "%s:%u", name, static_cast<unsigned>(port)) >= sizeof text)
        return false;
    return RuxSocketAddressConstructFromCStr(address, text) != nullptr;
}

// Decimal digits only, at least one, value at most 65535.
bool ParsePort(const char* text, uint16_t* port)
{
    if (*text == '\0')
        return false;
    uint32_t value = 0;
    for (const char* p = text; *p; ++p)
    {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        if (value > 65535)
            return false;
    }
    *port = static_cast<uint16_t>(value);
    return true;
}

bool HostAppend(RuxHost* host, const RuxSocketAddress* address)
{
    return RuxSocketAddressListAppend(&host->addresses, address);
}

// ---- Requests ----

void RequestDestroy(RuxHostRequest* request)
{
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Host request %p (%s) being destroyed",
            static_cast<void*>(request), RuxStringCStr(&request->name));
    RuxSemaphoreDestruct(&request->finished);
    RuxStringDestruct(&request->name);
    RuxHostDestruct(&request->result);
    RuxMutexDestruct(&request->mutex);
    RuxAllocator* allocator = request->allocator;
    request->~RuxHostRequest();
    RuxAllocatorDeallocate(allocator, request, sizeof *request);
}

void RequestAddRef(RuxHostRequest* request)
{
    request->references.fetch_add(1);
}

void RequestDropRef(RuxHostRequest* request)
{
    if (request->references.fetch_sub(1) == 1)
        RequestDestroy(request);
}

// Takes the list's reference. False when the service does not admit requests.
bool ServiceRegister(RuxHostService* service, RuxHostRequest* request)
{
    RuxMutexLock(&service->mutex);
    if (!service->started || service->stopped)
    {
        RuxMutexUnlock(&service->mutex);
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                     "HostServiceNewRequest - host service not started or stopped, no new "
                     "requests allowed");
        return false;
    }
    RequestAddRef(request);
    request->prev = service->last;
    request->next = nullptr;
    (service->last ? service->last->next : service->first) = request;
    service->last = request;
    request->listed = true;
    RuxMutexUnlock(&service->mutex);
    return true;
}

// Drops the list's reference when the request was listed.
void ServiceUnregister(RuxHostService* service, RuxHostRequest* request)
{
    RuxMutexLock(&service->mutex);
    const bool wasListed = request->listed;
    if (wasListed)
    {
        (request->prev ? request->prev->next : service->first) = request->next;
        (request->next ? request->next->prev : service->last) = request->prev;
        request->prev = request->next = nullptr;
        request->listed = false;
        if (service->stopped && !service->first)
            RuxSemaphoreRelease(&service->emptied);
    }
    RuxMutexUnlock(&service->mutex);
    if (wasListed)
        RequestDropRef(request);
}

void RequestDeliver(RuxHostRequest* request)
{
    RuxMutexLock(&request->mutex);
    if (request->canceled)
    {
        RuxMutexUnlock(&request->mutex);
        return;
    }
    request->state = RUX_HOST_REQUEST_DONE;
    const RuxHostRequestCallback callback = request->callback;
    void* const userData = request->userData;
    const RuxHostStatus status = request->status;
    RuxMutexUnlock(&request->mutex);
    RUX_LOG(RUX_LOG_INFO, Category(), "Host request %p (%s) callback triggered: status=%d",
            static_cast<void*>(request), RuxStringCStr(&request->name), static_cast<int>(status));
    callback(request, userData, status, status == RUX_HOST_STATUS_OK ? &request->result : nullptr,
             false);
    ServiceUnregister(request->service, request);
}

// Resolves into the request's result; answers the status.
RuxHostStatus RequestResolve(RuxHostRequest* request)
{
    RuxHost found;
    if (!RuxHostConstruct(&found, RuxStringCStr(&request->name), request->port, 0,
                          request->allocator))
    {
        RUX_LOG(RUX_LOG_WARNING, Category(), "HostRequest for %s failed - RuxHostConstruct failed",
                RuxStringCStr(&request->name));
        return RUX_HOST_STATUS_OTHER_FAILURE;
    }
    RuxHostStatus status = RUX_HOST_STATUS_OK;
    for (size_t i = 0; i < RuxHostGetNumAddresses(&found); ++i)
    {
        if (!HostAppend(&request->result, RuxHostGetAddress(&found, i)))
        {
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "HostRequest for %s failed - could not copy RuxHostConstruct results",
                    RuxStringCStr(&request->name));
            status = RUX_HOST_STATUS_BAD_RESULT;
            break;
        }
    }
    RuxHostDestruct(&found);
    return status;
}

// The pool task; holds its own reference.
void RequestTask(void* argument)
{
    auto* request = static_cast<RuxHostRequest*>(argument);
    RuxMutexLock(&request->mutex);
    if (request->cancelRequested)
    {
        RuxMutexUnlock(&request->mutex);
        RequestDropRef(request);
        return;
    }
    request->running = true;
    request->taskThread = RuxThreadIdGetCurrent();
    RuxMutexUnlock(&request->mutex);

    const RuxHostStatus status = RequestResolve(request);
    RuxMutexLock(&request->mutex);
    request->status = status;
    RuxMutexUnlock(&request->mutex);
    RequestDeliver(request);
    RuxSemaphoreRelease(&request->finished);
    RequestDropRef(request);
}

// Builds every member; false (nothing left) on failure.
bool RequestConstruct(RuxHostRequest* request, const char* addressText, RuxHostService* service,
                      RuxHostRequestCallback callback, void* userData)
{
    RuxAllocator* allocator = service->allocator;
    if (!RuxMutexConstruct(&request->mutex))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "HostRequestConstruct failed - could not construct mutex");
        return false;
    }
    RuxSocketAddressListConstruct(&request->result.addresses, allocator);
    if (!RuxHostGetNameAndPort(addressText, &request->name, &request->port, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "HostRequestConstruct failed - could not construct address and pory from "
                     "addressStr");
        RuxHostDestruct(&request->result);
        RuxMutexDestruct(&request->mutex);
        return false;
    }
    if (!RuxSemaphoreConstruct(&request->finished, 0))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "HostRequestSpecificConstruct failed - could not construct semaphore");
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "HostRequestConstruct failed - platform specific construct failed");
        RuxStringDestruct(&request->name);
        RuxHostDestruct(&request->result);
        RuxMutexDestruct(&request->mutex);
        return false;
    }
    request->service = service;
    request->callback = callback;
    request->allocator = allocator;
    request->userData = userData;
    request->state = RUX_HOST_REQUEST_NEW;
    request->canceled = false;
    request->references.store(1);
    request->status = RUX_HOST_STATUS_OK;
    request->prev = request->next = nullptr;
    request->listed = false;
    request->running = false;
    request->cancelRequested = false;
    RuxThreadIdConstruct(&request->taskThread);
    return true;
}

// ---- Default service ----
RuxMutex g_defaultLock;
bool g_defaultLockMade = false;
RuxHostService g_defaultStorage;
RuxHostService* g_default = nullptr;
}  // namespace

const char* RuxHostStatusGetString(RuxHostStatus status)
{
#define RUX_HOST_STATUS_TEXT_(name, text) text,
    static constexpr const char* kTexts[] = {RUX_HOST_STATUS_LIST(RUX_HOST_STATUS_TEXT_)};
#undef RUX_HOST_STATUS_TEXT_
    const auto index = static_cast<uint32_t>(status);
    return index < sizeof kTexts / sizeof kTexts[0] ? kTexts[index] : "Undefined";
}

// ---- RuxHost ----

RuxHost* RuxHostConstruct(RuxHost* host, const char* name, uint16_t port, int32_t family,
                          RuxAllocator* allocator)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_RAW;  // one entry per address
    hints.ai_protocol = 0;
    hints.ai_flags = family == 0 ? AI_ADDRCONFIG : 0;
    addrinfo* results = nullptr;
    const int error = getaddrinfo(name, nullptr, &hints, &results);
    if (error != 0)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "RuxHostConstruct failed. (%s) name: %s family: %s (%d)",
                gai_strerror(error), name, FamilyName(family), static_cast<int>(family));
        return nullptr;
    }
    RuxSocketAddressListConstruct(&host->addresses, allocator);
    const bool logging = RuxLogIsEnabled(RUX_LOG_INFO, Category());
    for (const addrinfo* entry = results; entry; entry = entry->ai_next)
    {
        RuxSocketAddress address;
        if (!entry->ai_addr || !RuxSocketAddressConstructFromSockaddr(&address, entry->ai_addr))
            continue;
        RuxSocketAddressSetPort(&address, port);
        if (logging)
        {
            char text[RUX_SOCKET_ADDRESS_STRING_SIZE];
            RuxSocketAddressAsStr(&address, text, sizeof text);
            RUX_LOG(RUX_LOG_INFO, Category(), "RuxHostConstruct: %s -> %s", name, text);
        }
        if (!HostAppend(host, &address))
        {
            RuxSocketAddressListDestruct(&host->addresses);
            freeaddrinfo(results);
            return nullptr;
        }
    }
    freeaddrinfo(results);
    return host;
}

RuxHost* RuxHostConstructFromName(RuxHost* host, const char* text, RuxAllocator* allocator)
{
    if (!host || !text || !allocator)
        return nullptr;
    RuxString name;
    uint16_t port = 0;
    if (!RuxHostGetNameAndPort(text, &name, &port, allocator))
        return nullptr;
    RuxHost* result = nullptr;
    RuxSocketAddress numeric;
    if (ParseNumeric(RuxStringCStr(&name), port, &numeric))
    {
        RuxSocketAddressListConstruct(&host->addresses, allocator);
        result = host;
        if (!HostAppend(host, &numeric))
        {
            RuxSocketAddressListDestruct(&host->addresses);
            result = nullptr;
        }
    }
    else
        result = RuxHostConstruct(host, RuxStringCStr(&name), port, 0, allocator);
    RuxStringDestruct(&name);
    return result;
}

RuxHost* RuxHostConstructCopy(RuxHost* host, const RuxHost* other)
{
    return RuxSocketAddressListConstructCopy(&host->addresses, &other->addresses) ? host : nullptr;
}

void RuxHostDestruct(RuxHost* host)
{
    RuxSocketAddressListDestruct(&host->addresses);
}

size_t RuxHostGetNumAddresses(const RuxHost* host)
{
    return RuxSocketAddressListGetSize(&host->addresses);
}

const RuxSocketAddress* RuxHostGetAddress(const RuxHost* host, size_t index)
{
    return RuxSocketAddressListAtConst(&host->addresses, index);
}

bool RuxHostGetNameAndPort(const char* text, RuxString* name, uint16_t* port,
                           RuxAllocator* allocator)
{
    const char* bracket = strchr(text, ']');
    const char* separator = strchr(bracket ? bracket : text, ':');
    uint16_t value = 0;
    if (separator && !ParsePort(separator + 1, &value))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "HostGetNameAndPort failed - invalid port in %s", text);
        return false;
    }
    const size_t length = separator ? static_cast<size_t>(separator - text) : strlen(text);
    if (!RuxStringConstructCStrLen(name, text, length, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "HostGetNameAndPort failed - construct host name string failed.");
        return false;
    }
    *port = value;
    return true;
}

// ---- RuxHostService ----

RuxHostService* RuxHostServiceConstruct(RuxHostService* service, size_t simultaneousRequests,
                                        RuxAllocator* allocator)
{
    if (!service || !allocator)
        return nullptr;
    if (!RuxMutexConstruct(&service->mutex))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "HostServiceConstruct failed - could not construct mutex");
        return nullptr;
    }
    service->first = service->last = nullptr;
    if (!RuxSemaphoreConstruct(&service->emptied, 0))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "HostServiceConstruct failed - could not construct semaphore");
        RuxMutexDestruct(&service->mutex);
        return nullptr;
    }
    service->started = service->stopped = false;
    service->allocator = allocator;
    service->simultaneousRequests =
        simultaneousRequests == 0 ? kDefaultSimultaneousRequests : simultaneousRequests;
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!RuxThreadPoolConstruct(&service->pool, "HostServiceThreadPool", priority, 0, 0,
                                10 * service->simultaneousRequests, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "HostServiceConstruct failed - platform speicific construct failed");
        RuxSemaphoreDestruct(&service->emptied);
        RuxMutexDestruct(&service->mutex);
        return nullptr;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "HostServiceConstruct complete for %p with simultaneousRequests = %lu",
            static_cast<void*>(service), static_cast<unsigned long>(service->simultaneousRequests));
    return service;
}

bool RuxHostServiceStart(RuxHostService* service)
{
    RuxMutexLock(&service->mutex);
    bool result = false;
    if (!service->started && !service->stopped)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Starting HostService %p", static_cast<void*>(service));
        result = RuxThreadPoolSetNumThreads(&service->pool, service->simultaneousRequests);
        if (result)
            service->started = true;
        else
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "HostServiceStart failed - platform speicific start failed");
    }
    RuxMutexUnlock(&service->mutex);
    return result;
}

bool RuxHostServiceStop(RuxHostService* service)
{
    RuxMutexLock(&service->mutex);
    if (!service->started)
    {
        RuxMutexUnlock(&service->mutex);
        return true;
    }
    if (service->stopped)
    {
        RuxMutexUnlock(&service->mutex);
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "HostServiceStop - host service already stopped");
        return false;
    }
    service->stopped = true;
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Stopping HostService %p", static_cast<void*>(service));
    if (!service->first)
    {
        RuxMutexUnlock(&service->mutex);
        return true;
    }
    size_t count = 0;
    for (RuxHostRequest* r = service->first; r; r = r->next) ++count;
    auto** held = static_cast<RuxHostRequest**>(
        RuxAllocatorAllocate(service->allocator, count * sizeof(RuxHostRequest*)));
    if (held)
    {
        size_t i = 0;
        for (RuxHostRequest* r = service->first; r; r = r->next)
        {
            RequestAddRef(r);
            held[i++] = r;
        }
    }
    RuxMutexUnlock(&service->mutex);
    // Without the array the requests still leave the list once their lookups end.
    if (held)
    {
        for (size_t i = 0; i < count; ++i)
        {
            RuxHostRequestCancel(held[i], nullptr);
            RequestDropRef(held[i]);
        }
        RuxAllocatorDeallocate(service->allocator, held, count * sizeof(RuxHostRequest*));
    }
    RuxMutexLock(&service->mutex);
    while (service->first)
    {
        RuxMutexUnlock(&service->mutex);
        RuxSemaphoreAcquire(&service->emptied);
        RuxMutexLock(&service->mutex);
    }
    RuxMutexUnlock(&service->mutex);
    RuxThreadPoolSetNumThreads(&service->pool, 0);
    return true;
}

void RuxHostServiceDestruct(RuxHostService* service)
{
    RuxMutexLock(&service->mutex);
    const bool running = service->started && !service->stopped;
    RuxMutexUnlock(&service->mutex);
    if (running)
        RuxHostServiceStop(service);
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Destructing HostService %p", static_cast<void*>(service));
    // Tasks still queued (of requests canceled before they ran) hold references: let the workers
    // take them before the pool goes, or those requests would never be freed.
    RuxThreadPoolSetNumThreads(&service->pool, 0);
    RuxThreadPoolDestruct(&service->pool);
    RuxSemaphoreDestruct(&service->emptied);
    RuxMutexDestruct(&service->mutex);
}

RuxHostService* RuxHostServiceGetDefault(void)
{
    if (!g_defaultLockMade)
        return nullptr;
    RuxMutexLock(&g_defaultLock);
    if (!g_default)
    {
        if (!RuxHostServiceConstruct(&g_defaultStorage, kDefaultSimultaneousRequests,
                                     RuxAllocatorGetDefault()))
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "RuxHostServiceConstruct failed creating default service");
        else if (!RuxHostServiceStart(&g_defaultStorage))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "RuxHostServiceStart failed for default service");
            RuxHostServiceDestruct(&g_defaultStorage);
        }
        else
            g_default = &g_defaultStorage;
    }
    RuxHostService* result = g_default;
    RuxMutexUnlock(&g_defaultLock);
    return result;
}

bool RuxHostInitialize(void)
{
    if (!RuxMutexConstruct(&g_defaultLock))
        return false;
    g_defaultLockMade = true;
    return true;
}

void RuxHostUninitialize(void)
{
    if (g_default)
    {
        RuxHostServiceStop(g_default);
        RuxHostServiceDestruct(g_default);
        g_default = nullptr;
    }
    g_defaultLockMade = false;
    RuxMutexDestruct(&g_defaultLock);
}

// ---- RuxHostRequest ----

RuxHostRequest* RuxHostRequestCreate(const char* addressText, RuxHostService* service,
                                     RuxHostRequestCallback callback, void* userData,
                                     const RuxHost** immediateHost)
{
    if (!addressText || !service || !callback || !immediateHost)
        return nullptr;
    void* block = RuxAllocatorAllocate(service->allocator, sizeof(RuxHostRequest));
    if (!block)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "HostRequestCreate failed - could not allocate request");
        return nullptr;
    }
    auto* request = new (block) RuxHostRequest;
    if (!RequestConstruct(request, addressText, service, callback, userData))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "HostRequestCreate failed - HostRequestConstruct failed");
        request->~RuxHostRequest();
        RuxAllocatorDeallocate(service->allocator, block, sizeof(RuxHostRequest));
        return nullptr;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "Host request %p created for %s", static_cast<void*>(request),
            addressText);
    *immediateHost = nullptr;
    RuxSocketAddress numeric;
    if (ParseNumeric(RuxStringCStr(&request->name), request->port, &numeric) &&
        HostAppend(&request->result, &numeric))
    {
        request->state = RUX_HOST_REQUEST_DONE;
        request->status = RUX_HOST_STATUS_OK;
        *immediateHost = &request->result;
        RUX_LOG(RUX_LOG_INFO, Category(), "Host request completed immediately for %s", addressText);
    }
    return request;
}

bool RuxHostRequestInitiate(RuxHostRequest* request)
{
    if (!ServiceRegister(request->service, request))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "HostRequestInitiate failed - could not add request to request list");
        return false;
    }
    RuxMutexLock(&request->mutex);
    bool ok = false;
    if (request->state != RUX_HOST_REQUEST_NEW)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "HostRequestInitiate failed - initiate already done or not required for this "
                     "request");
    else
    {
        request->state = RUX_HOST_REQUEST_INITIATED;
        RUX_LOG(RUX_LOG_INFO, Category(), "Host request %p (%s) being initiated",
                static_cast<void*>(request), RuxStringCStr(&request->name));
        RequestAddRef(request);
        ok = RuxThreadPoolTryExecute(&request->service->pool, RequestTask, request);
        if (!ok)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "HostRequestSpecificInitiate failed - RuxThreadPoolExecute failed");
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "HostRequestInitiate failed - platform specific initiate failed");
            request->references.fetch_sub(1);  // the creator's reference remains
            request->state = RUX_HOST_REQUEST_NEW;
        }
    }
    RuxMutexUnlock(&request->mutex);
    if (!ok)
        ServiceUnregister(request->service, request);
    return ok;
}

bool RuxHostRequestCancel(RuxHostRequest* request, RuxBool* alreadyDone)
{
    RuxMutexLock(&request->mutex);
    if (request->canceled)
    {
        RuxMutexUnlock(&request->mutex);
        return false;
    }
    request->canceled = true;
    RUX_LOG(RUX_LOG_INFO, Category(), "Host request %p (%s) being canceled",
            static_cast<void*>(request), RuxStringCStr(&request->name));
    const bool wasNew = request->state == RUX_HOST_REQUEST_NEW;
    if (wasNew)
        request->state = RUX_HOST_REQUEST_DONE;
    else if (request->state == RUX_HOST_REQUEST_INITIATED)
        request->cancelRequested = true;
    // A task that started must have finished (its callback returned) before Cancel returns; from
    // inside that very callback there is nothing to wait for, and waiting would never end.
    const bool wait =
        request->running && !RuxThreadIdEqual(request->taskThread, RuxThreadIdGetCurrent());
    RuxMutexUnlock(&request->mutex);
    if (wait)
        RuxSemaphoreAcquire(&request->finished);

    RuxMutexLock(&request->mutex);
    const bool done = request->state == RUX_HOST_REQUEST_DONE && !wasNew;
    request->state = RUX_HOST_REQUEST_DONE;
    RuxMutexUnlock(&request->mutex);
    if (alreadyDone)
        *alreadyDone = done;
    if (!done)
        ServiceUnregister(request->service, request);
    return true;
}

bool RuxHostRequestSetUserData(RuxHostRequest* request, void* userData)
{
    RuxMutexLock(&request->mutex);
    const bool isNew = request->state == RUX_HOST_REQUEST_NEW;
    if (isNew)
        request->userData = userData;
    RuxMutexUnlock(&request->mutex);
    return isNew;
}

void RuxHostRequestRelease(RuxHostRequest* request)
{
    RequestDropRef(request);
}
