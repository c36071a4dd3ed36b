#include "RuxCsConnMgr.h"

#include <algorithm>
#include <new>
#include <string>

#include "RuxCsNabroProxy.h"
#include "RuxCsTls.h"
#include "RuxCsUtils.h"
#include "RuxCsWebProxy.h"
#include "RuxInitTable.h"
#include "RuxLog.h"
#include "RuxOs.h"
#include "RuxTransport.h"
#include "RuxUtils.h"

namespace
{
int32_t g_initCount = 0;
RuxLogCategory g_category = -1;

bool RegisterCategory(void)
{
    g_category = RuxLogRegisterCategory("RuxCsConnMgr", "Conference Server Connection Manager");
    return g_category != -1;
}

// The proxy layers join this table with their modules.
const RuxInitTable kConnMgrTable[] = {
    {RuxUtilsInitialize, RuxUtilsUninitialize},
    {RuxOsInitialize, RuxOsUninitialize},
    {RuxTransportInitialize, RuxTransportUninitialize},
    {RuxCsUtilsInitialize, RuxCsUtilsUninitialize},
    {RuxCsWebProxyInitialize, RuxCsWebProxyUninitialize},
    {RuxCsNabroProxyInitialize, RuxCsNabroProxyUninitialize},
    {RuxCsTlsInitialize, RuxCsTlsUninitialize},
    {RegisterCategory, nullptr},
};

RuxLogCategory Category()
{
    return g_category;
}

void* P(const void* p)
{
    return const_cast<void*>(p);
}

RuxCsConnMgr* ManagerOf(RuxTransportReceiver* receiver)
{
    return reinterpret_cast<RuxCsConnMgrReceiver*>(receiver)->manager;
}

template <typename T>
bool PushBack(std::vector<T*>* list, T* item)
{
    try
    {
        list->push_back(item);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

template <typename T>
bool Remove(std::vector<T*>* list, T* item)
{
    auto at = std::find(list->begin(), list->end(), item);
    if (at == list->end())
        return false;
    list->erase(at);
    return true;
}

template <typename T>
std::vector<T*>* CopyList(const std::vector<T*>* list)
{
    try
    {
        return new std::vector<T*>(*list);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

// ---- Socket engines and TCP ----

void EnginesDestroy(RuxCsConnMgr* m, size_t count)
{
    while (count > 0) RuxCsSocketEngineThreadDestruct(&m->engines[--count]);
    RuxAllocatorDeallocate(RuxAllocatorGetDefault(), m->engines,
                           m->engineCount * sizeof(RuxCsSocketEngineThread));
    m->engines = nullptr;
}

bool TransportConstruct(RuxCsConnMgr* m, size_t engineCount, int32_t priority)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "ConnMgr %p TransportConstruct (numSocketEngines=%lu)", P(m),
            static_cast<unsigned long>(engineCount));
    RuxTransportReceiverPlugInConstruct(
        &m->receiverPlugIn, RuxCsConnMgrReceiverNewConnection, RuxCsConnMgrReceiverConnectComplete,
        RuxCsConnMgrReceiverConnectionClosed, RuxCsConnMgrReceiverProcessData,
        RuxCsConnMgrReceiverProcessPacket);
    RuxTransportReceiverConstructBase(&m->receiver.base, &m->receiverPlugIn);
    m->receiver.manager = m;
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    m->engineCount = engineCount;
    m->engines = static_cast<RuxCsSocketEngineThread*>(
        RuxAllocatorAllocate(allocator, engineCount * sizeof(RuxCsSocketEngineThread)));
    if (!m->engines)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ConnMgr %p TransportConstruct failed - could not allocate socket engines", P(m));
        return false;
    }
    auto** pointers = static_cast<RuxSocketEngine**>(
        RuxAllocatorAllocate(allocator, engineCount * sizeof(RuxSocketEngine*)));
    if (!pointers)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ConnMgr %p TransportConstruct failed - could not allocate socket engine pointers",
                P(m));
        EnginesDestroy(m, 0);
        return false;
    }
    for (size_t i = 0; i < engineCount; ++i)
    {
        new (&m->engines[i]) RuxCsSocketEngineThread;
        if (!RuxCsSocketEngineThreadConstruct(&m->engines[i], "Socket Engine", priority))
        {
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "ConnMgr %p TransportConstruct failed - construct socket engines", P(m));
            RuxAllocatorDeallocate(allocator, pointers, engineCount * sizeof(RuxSocketEngine*));
            EnginesDestroy(m, i);
            return false;
        }
        pointers[i] = RuxCsSocketEngineThreadGetEngine(&m->engines[i]);
    }
    const bool tcp = RuxTcpTransportConstructEngines(&m->tcp, pointers, engineCount, allocator);
    RuxAllocatorDeallocate(allocator, pointers, engineCount * sizeof(RuxSocketEngine*));
    if (!tcp)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ConnMgr %p TransportConstruct failed - could not construct TCP transport", P(m));
        EnginesDestroy(m, engineCount);
        return false;
    }
    RuxTcpTransportSetReuseAddress(&m->tcp, true);
    m->baseTransport = RuxTcpTransportGetTransport(&m->tcp);
    return true;
}

void TransportStop(RuxCsConnMgr* m)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "ConnMgr %p TransportStop", P(m));
    for (size_t i = 0; i < m->engineCount; ++i) RuxCsSocketEngineThreadStop(&m->engines[i]);
}

void TransportDestruct(RuxCsConnMgr* m)
{
    RUX_LOG(RUX_LOG_INFO, Category(), "ConnMgr %p TransportDestruct", P(m));
    RuxTcpTransportDestruct(&m->tcp);
    EnginesDestroy(m, m->engineCount);
    RuxTransportReceiverDestructBase(&m->receiver.base);
}

// ---- Listeners ----

RuxCsConnMgrListener* ListenerCreate(RuxCsConnMgr* m, RuxTransport* transport,
                                     const RuxSocketAddress* address, const RuxString* certificate,
                                     const RuxString* privateKey, const RuxString* keyPassword,
                                     const RuxString* caList)
{
    if (!transport || !address)
        return nullptr;
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    auto* l = RuxNew<RuxCsConnMgrListener>(allocator);
    if (!l)
        return nullptr;
    if (!RuxTransportAddressConstructFromSocketAddress(&l->address, transport, address))
    {
        RuxDelete(allocator, l);
        return nullptr;
    }
    // A secure listener demands client certificates exactly when it has a CA list to check them.
    if (certificate &&
        !RuxCsTlsTransportAddressSetTlsInfo(&l->address, certificate, privateKey, keyPassword,
                                            caList, caList != nullptr, false))
    {
        RuxTransportAddressDestruct(&l->address);
        RuxDelete(allocator, l);
        return nullptr;
    }
    l->socket = nullptr;
    l->receiver = &m->receiver.base;
    l->secure = certificate != nullptr;
    l->precedence = m->precedence;
    l->allocator = allocator;
    return l;
}

void ListenerStop(RuxCsConnMgrListener* l)
{
    if (!l->socket)
        return;
    RuxTransportSocketStop(l->socket);
    RuxTransportDestroySocket(RuxTransportAddressGetTransport(&l->address), l->socket);
    l->socket = nullptr;
}

void ListenerDestroy(RuxCsConnMgrListener* l)
{
    ListenerStop(l);
    RuxTransportAddressDestruct(&l->address);
    RuxDelete(l->allocator, l);
}

bool ListenerStart(RuxCsConnMgrListener* l)
{
    l->socket = RuxTransportCreateSocket(RuxTransportAddressGetTransport(&l->address), &l->address);
    if (!l->socket)
        return false;
    if (l->precedence != -1 &&
        !RuxTransportSocketSetPrecedence(l->socket, static_cast<uint32_t>(l->precedence)))
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "RuxCsConnMgrListenerStart: could not set transport socket's precedence for "
                "listener %p",
                P(l));
    RuxTransportSocketStart(l->socket, l->receiver);
    return true;
}

bool ProxyInfoNamesAProxy(const RuxCsProxyInfo* info)
{
    return info && (info->webProxyHost || info->reverseProxyHost || info->mediaProxyHost);
}

// One web-proxy layer over lower, named by "%s:%u" of host and port.
bool ProxyLayerConstruct(RuxCsConnMgr* m, RuxCsWebProxyTransport* layer, RuxTransport* lower,
                         const RuxString* host, uint16_t port, bool useTls, const RuxString* caList,
                         const RuxString* credentials, const char* what)
{
    RuxString address;
    if (!RuxStringConstructFormatted(&address, RuxAllocatorGetDefault(), "%s:%u",
                                     RuxStringCStr(host), static_cast<unsigned>(port)))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "ConnMgr %p %s failed - StringConstructFormatted", P(m),
                what);
        return false;
    }
    const bool built =
        RuxCsWebProxyTransportConstruct(layer, nullptr, lower, useTls, caList, &address,
                                        credentials, RuxAllocatorGetDefault()) != nullptr;
    RuxStringDestruct(&address);
    if (!built)
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ConnMgr %p %s failed - could not construct Proxy transport", P(m), what);
    return built;
}

bool WebProxyConstruct(RuxCsConnMgr* m, const RuxCsProxyInfo* info)
{
    m->webProxyConstructed =
        ProxyLayerConstruct(m, &m->webProxy, RuxTcpTransportGetTransport(&m->tcp),
                            info->webProxyHost, info->webProxyPort, info->webProxyUseTls, nullptr,
                            info->webProxyCredentials, "WebProxyConstruct");
    if (m->webProxyConstructed)
        m->baseTransport = RuxCsWebProxyTransportGetTransport(&m->webProxy);
    return m->webProxyConstructed;
}

bool ReverseProxyConstruct(RuxCsConnMgr* m, const RuxCsProxyInfo* info)
{
    m->reverseProxyConstructed = ProxyLayerConstruct(
        m, &m->reverseProxy, m->baseTransport, info->reverseProxyHost, info->reverseProxyPort,
        info->reverseProxyUseTls, info->reverseProxyCaList, info->reverseProxyCredentials,
        "ReverseProxyConstruct");
    if (m->reverseProxyConstructed)
        m->baseTransport = RuxCsWebProxyTransportGetTransport(&m->reverseProxy);
    return m->reverseProxyConstructed;
}

// The reverse proxy first: it stands on the web proxy.
void WebProxyLayersDestruct(RuxCsConnMgr* m)
{
    if (m->reverseProxyConstructed)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "ConnMgr %p ReverseProxyDestruct", P(m));
        RuxCsWebProxyTransportDestruct(&m->reverseProxy);
        m->reverseProxyConstructed = false;
    }
    if (m->webProxyConstructed)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "ConnMgr %p WebProxyDestruct", P(m));
        RuxCsWebProxyTransportDestruct(&m->webProxy);
        m->webProxyConstructed = false;
    }
    m->baseTransport = RuxTcpTransportGetTransport(&m->tcp);
}

// The media proxy over the base, which it then becomes.
bool NabroProxyConstruct(RuxCsConnMgr* m, const RuxCsProxyInfo* info)
{
    std::string address;
    try
    {
        address = std::string(RuxStringCStr(info->mediaProxyHost)) + ":" +
                  std::to_string(info->mediaProxyPort);
    }
    catch (const std::bad_alloc&)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ConnMgr %p NabroProxyTcpConstruct failed - StringConstructFormatted", P(m));
        return false;
    }
    const RuxString* caList = info->mediaProxyCaList;
    if (!RuxCsNabroProxyTcpTransportConstruct(
            &m->nabroProxy, nullptr, m->baseTransport, info->mediaProxyUseTls,
            caList ? RuxStringCStr(caList) : nullptr, address.c_str(), RuxAllocatorGetDefault()))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ConnMgr %p NabroProxyTcpConstruct failed - could not construct NabroProxy "
                "transport",
                P(m));
        return false;
    }
    m->nabroProxyConstructed = true;
    m->baseTransport = RuxCsNabroProxyTcpTransportGetTransport(&m->nabroProxy);
    return true;
}

void NabroProxyDestruct(RuxCsConnMgr* m)
{
    if (!m->nabroProxyConstructed)
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "ConnMgr %p NabroProxyDestruct", P(m));
    RuxCsNabroProxyTcpTransportDestruct(&m->nabroProxy);
    m->nabroProxyConstructed = false;
    m->baseTransport = RuxTcpTransportGetTransport(&m->tcp);
}

bool LayersConstruct(RuxCsConnMgr* m, const RuxCsProxyInfo* info, bool enableTls)
{
    m->tlsEnabled = false;
    m->webProxyConstructed = m->reverseProxyConstructed = false;
    m->nabroProxyConstructed = false;
    if (info && info->webProxyHost && !WebProxyConstruct(m, info))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ConnMgrConstruct failed - could not construct web proxy transport");
        return false;
    }
    if (info && info->reverseProxyHost && !info->mediaProxyHost && !ReverseProxyConstruct(m, info))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ConnMgrConstruct failed - could not construct reverse web proxy transport");
        WebProxyLayersDestruct(m);
        return false;
    }
    if (info && info->mediaProxyHost && !NabroProxyConstruct(m, info))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ConnMgrConstruct failed - could not construct nabro proxy transport");
        return false;
    }
    if (enableTls)
    {
        // Not the base: only secure connections and secure listeners use it.
        if (!RuxCsTlsTransportConstruct(&m->tls, nullptr, m->baseTransport, m->timerManager,
                                        RuxAllocatorGetDefault()))
        {
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "ConnMgr %p TlsConstruct failed - could not construct TLS transport", P(m));
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "ConnMgrConstruct failed - could not construct TLS transport");
            NabroProxyDestruct(m);
            return false;
        }
        m->tlsEnabled = true;
    }
    return true;
}

void ListsDestruct(RuxCsConnMgr* m)
{
    delete m->listeners;
    delete m->connections;
    m->listeners = nullptr;
    m->connections = nullptr;
}
}  // namespace

bool RuxCsConnMgrInitialize(void)
{
    return RuxInitTableInitializeEx(kConnMgrTable, &g_initCount);
}

void RuxCsConnMgrUninitialize(void)
{
    RuxInitTableUninitializeEx(kConnMgrTable, &g_initCount);
}

RuxLogCategory RuxCsConnMgrGetLogCategory(void)
{
    return g_category;
}

RuxCsConnMgr* RuxCsConnMgrConstruct(RuxCsConnMgr* m, RuxTimerManager* timerManager,
                                    size_t engineCount, int32_t enginePriority,
                                    const RuxCsProxyInfo* proxyInfo, int32_t precedence,
                                    bool enableTls, bool useFramer, RuxTime acceptedLifetime,
                                    const RuxCsConnMgrConnCallbacks* callbacks,
                                    RuxCsConnMgrNewConnCallback newConnection, void* userData)
{
    if (!m || !timerManager || !callbacks || !callbacks->established || !callbacks->closed ||
        !callbacks->messageReceived || !newConnection || engineCount == 0 || acceptedLifetime < 0)
        return nullptr;
    if (precedence < 0 || precedence > 255)
        precedence = -1;
    m->precedence = precedence;
    if (!RuxMutexConstruct(&m->mutex))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ConnMgrConstruct failed - could not construct mutex");
        return nullptr;
    }
    m->listeners = new (std::nothrow) std::vector<RuxCsConnMgrListener*>;
    if (!m->listeners)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ConnMgrConstruct failed - could not construct listener pointer list");
        RuxMutexDestruct(&m->mutex);
        return nullptr;
    }
    m->connections = new (std::nothrow) std::vector<RuxCsConnMgrConn*>;
    if (!m->connections)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ConnMgrConstruct failed - could not construct connection pointer list");
        ListsDestruct(m);
        RuxMutexDestruct(&m->mutex);
        return nullptr;
    }
    if (!TransportConstruct(m, engineCount, enginePriority))
    {
        ListsDestruct(m);
        RuxMutexDestruct(&m->mutex);
        return nullptr;
    }
    m->timerManager = timerManager;
    if (!LayersConstruct(m, proxyInfo, enableTls))
    {
        WebProxyLayersDestruct(m);
        TransportStop(m);
        TransportDestruct(m);
        ListsDestruct(m);
        RuxMutexDestruct(&m->mutex);
        return nullptr;
    }
    m->callbacks = *callbacks;
    m->nextId = 0;
    m->timerManager = timerManager;
    m->acceptedLifetime = acceptedLifetime;
    m->newConnection = newConnection;
    m->userData = userData;
    m->started = false;
    m->stopped = false;
    m->useFramer = useFramer;
    RUX_LOG(RUX_LOG_INFO, Category(),
            "ConnMgr %p constructed (timerMgr=%p, numSocketEngines=%lu, proxyInfo=%s, "
            "enableTls=%d, useFramer=%d, precedence=%d)",
            P(m), P(timerManager), static_cast<unsigned long>(engineCount),
            ProxyInfoNamesAProxy(proxyInfo) ? "yes" : "no", enableTls ? 1 : 0, useFramer ? 1 : 0,
            precedence);
    return m;
}

void RuxCsConnMgrDestruct(RuxCsConnMgr* m)
{
    if (!m)
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "ConnMgr %p destruct", P(m));
    RuxCsConnMgrStop(m);
    if (!m->stopped)
        TransportStop(m);  // never started: the engine threads still run
    for (RuxCsConnMgrListener* l : *m->listeners) ListenerDestroy(l);
    m->listeners->clear();
    if (m->tlsEnabled)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "ConnMgr %p TlsDestruct", P(m));
        RuxCsTlsTransportDestruct(&m->tls);
        m->tlsEnabled = false;
    }
    // Top down: the media proxy may stand on the web proxy.
    NabroProxyDestruct(m);
    WebProxyLayersDestruct(m);
    TransportDestruct(m);
    ListsDestruct(m);
    RuxMutexDestruct(&m->mutex);
}

void RuxCsConnMgrStart(RuxCsConnMgr* m)
{
    if (!m)
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "ConnMgr %p start", P(m));
    RuxMutexGuard lock(&m->mutex);
    if (m->started || m->stopped)
    {
        RUX_LOG(RUX_LOG_WARNING, Category(), "ConnMgrStart %p failed - already started", P(m));
        return;
    }
    m->started = true;
    std::vector<RuxCsConnMgrListener*> failed;
    for (RuxCsConnMgrListener* l : *m->listeners)
    {
        if (ListenerStart(l))
            continue;
        char text[128];
        RuxTransportAddressToString(&l->address, text, sizeof text);
        RUX_LOG(RUX_LOG_WARNING, Category(), "ConnMgrStart %p - Could not start listener at %s",
                P(m), text);
        failed.push_back(l);
    }
    for (RuxCsConnMgrListener* l : failed)
    {
        Remove(m->listeners, l);
        ListenerDestroy(l);
    }
}

void RuxCsConnMgrStop(RuxCsConnMgr* m)
{
    if (!m)
        return;
    RUX_LOG(RUX_LOG_INFO, Category(), "ConnMgr %p stop", P(m));
    RuxMutexGuard lock(&m->mutex);
    if (!m->started)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "ConnMgr %p already stopped or never started", P(m));
        return;
    }
    m->started = false;
    m->stopped = true;
    std::vector<RuxCsConnMgrConn*>* connections = CopyList(m->connections);
    if (!connections)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ConnMgrStop %p - PointerListConstructCopy failed, connections not cleaned up",
                P(m));
    }
    else
    {
        for (RuxCsConnMgrConn* c : *connections) RuxCsConnMgrConnAddReference(c);
        lock.Unlock();
        for (RuxCsConnMgrConn* c : *connections) RuxCsConnMgrDeleteConn(m, c);
        lock.Lock();
        for (RuxCsConnMgrConn* c : *connections) RuxCsConnMgrConnRelease(c);
        delete connections;
    }
    lock.Unlock();
    TransportStop(m);
    lock.Lock();
    std::vector<RuxCsConnMgrListener*>* listeners = CopyList(m->listeners);
    lock.Unlock();
    if (!listeners)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ConnMgrStop %p - PointerListConstructCopy failed, listeners not cleaned up", P(m));
        return;
    }
    for (RuxCsConnMgrListener* l : *listeners) ListenerStop(l);
    delete listeners;
}

RuxCsConnMgrConn* RuxCsConnMgrNewConn(RuxCsConnMgr* m, bool secure, void* userData)
{
    if (!m)
        return nullptr;
    RUX_LOG(RUX_LOG_INFO, Category(), "ConnMgr %p NewConn (isSecure=%d)", P(m), secure ? 1 : 0);
    RuxMutexGuard lock(&m->mutex);
    if (!m->started)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "ConnMgr %p NewConn failed - ConnMgr not started", P(m));
        return nullptr;
    }
    RuxCsConnMgrConn* c =
        RuxCsConnMgrConnCreate(m->nextId++, m->timerManager, secure, m->useFramer, m, userData,
                               &m->callbacks, RuxAllocatorGetDefault());
    if (!c)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ConnMgr %p NewConn failed - could not create connection", P(m));
        return nullptr;
    }
    if (!PushBack(m->connections, c))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ConnMgr %p NewConn failed - could not add connection to list", P(m));
        lock.Unlock();
        RuxCsConnMgrConnDelete(c);
        RuxCsConnMgrConnRelease(c);
        return nullptr;
    }
    c->listed = true;
    return RuxCsConnMgrConnAddReference(c);
}

bool RuxCsConnMgrEstablishConn(RuxCsConnMgr* m, RuxCsConnMgrConn* c, const RuxString* address,
                               RuxTime abortTime, RuxTime autoCloseTime, bool* established)
{
    if (!m || !c)
        return false;
    return RuxCsConnMgrConnEstablish(c, m->baseTransport, &m->receiver.base, address, abortTime,
                                     autoCloseTime, nullptr, m->precedence, established);
}

bool RuxCsConnMgrDeleteConn(RuxCsConnMgr* m, RuxCsConnMgrConn* c)
{
    if (!m || !c)
        return false;
    RUX_LOG(RUX_LOG_INFO, Category(), "ConnMgr %p DeleteConn %p", P(m), P(c));
    if (!RuxCsConnMgrConnDelete(c))
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "ConnMgr %p DeleteConn %p - already deleted", P(m), P(c));
        return false;
    }
    RuxMutexGuard lock(&m->mutex);
    const bool listed = c->listed && Remove(m->connections, c);
    c->listed = false;
    lock.Unlock();
    if (listed)
        RuxCsConnMgrConnRelease(c);
    return true;
}

bool RuxCsConnMgrAddListenAddr(RuxCsConnMgr* m, RuxTransport* transport,
                               const RuxSocketAddress* address, const RuxString* certificate,
                               const RuxString* privateKey, const RuxString* keyPassword,
                               const RuxString* caList)
{
    if (!m)
        return false;
    RuxMutexGuard lock(&m->mutex);
    RuxCsConnMgrListener* l =
        ListenerCreate(m, transport, address, certificate, privateKey, keyPassword, caList);
    if (!l)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ConnMgrAddListenAddr failed - could not create listener");
        return false;
    }
    if (!PushBack(m->listeners, l))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ConnMgrAddListenAddr failed - could not add listener to list");
        ListenerDestroy(l);
        return false;
    }
    if (m->started && !ListenerStart(l))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "ConnMgrAddListenAddr failed - could not start listener");
        Remove(m->listeners, l);
        ListenerDestroy(l);
        return false;
    }
    return true;
}

bool RuxCsConnMgrAddPlainListenAddr(RuxCsConnMgr* m, const RuxSocketAddress* address)
{
    if (!m)
        return false;
    return RuxCsConnMgrAddListenAddr(m, m->baseTransport, address, nullptr, nullptr, nullptr,
                                     nullptr);
}

bool RuxCsConnMgrAddSecureListenAddr(RuxCsConnMgr* m, const RuxSocketAddress* address,
                                     const RuxString* certificate, const RuxString* privateKey,
                                     const RuxString* keyPassword, const RuxString* caList)
{
    if (!m || !m->tlsEnabled || !certificate)
        return false;
    return RuxCsConnMgrAddListenAddr(m, &m->tls.base, address, certificate, privateKey, keyPassword,
                                     caList);
}

bool RuxCsConnMgrEstablishConnSecure(RuxCsConnMgr* m, RuxCsConnMgrConn* c, const RuxString* address,
                                     RuxTime abortTime, RuxTime autoCloseTime,
                                     const RuxString* caList, const RuxString* certificate,
                                     const RuxString* privateKey, const RuxString* keyPassword,
                                     bool* established)
{
    return RuxCsConnMgrEstablishConnSecureExcepted(m, c, address, abortTime, autoCloseTime, caList,
                                                   certificate, privateKey, keyPassword, nullptr,
                                                   established);
}

bool RuxCsConnMgrEstablishConnSecureExcepted(RuxCsConnMgr* m, RuxCsConnMgrConn* c,
                                             const RuxString* address, RuxTime abortTime,
                                             RuxTime autoCloseTime, const RuxString* caList,
                                             const RuxString* certificate,
                                             const RuxString* privateKey,
                                             const RuxString* keyPassword,
                                             const RuxString* serverException, bool* established)
{
    if (!m || !c || !m->tlsEnabled || !c->secure)
        return false;
    // The manager's host name is checked during the handshake, before any queued request goes
    // out; the user's own check of the certificate afterwards stays.
    const RuxCsConnMgrConnTlsSettings tls = {caList,      certificate, privateKey,
                                             keyPassword, true,        serverException};
    return RuxCsConnMgrConnEstablish(c, &m->tls.base, &m->receiver.base, address, abortTime,
                                     autoCloseTime, &tls, m->precedence, established);
}

void* RuxCsConnMgrReceiverNewConnection(RuxTransportReceiver* receiver, RuxTransportSocket* socket,
                                        RuxTransportConnection* transportConnection,
                                        RuxTransport* transport)
{
    RuxCsConnMgr* m = ManagerOf(receiver);
    RuxMutexGuard lock(&m->mutex);
    if (!m->started)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "ConnMgr %p ReceiverNewConnection error - connMgr not started", P(m));
        return nullptr;
    }
    const bool secure = m->tlsEnabled && transport == &m->tls.base;
    RuxCsConnMgrConn* c =
        RuxCsConnMgrConnCreate(m->nextId++, m->timerManager, secure, m->useFramer, m, nullptr,
                               &m->callbacks, RuxAllocatorGetDefault());
    const char* failure = nullptr;
    if (!c)
        failure = "could not create connection";
    else if (!PushBack(m->connections, c))
        failure = "could not add connection to list";
    else if (!RuxCsConnMgrConnAccepted(c, transportConnection, socket, m->acceptedLifetime))
    {
        failure = "ConnAccepted failed";
        Remove(m->connections, c);
    }
    else
        c->listed = true;
    if (failure)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "ConnMgr %p ReceiverNewConnection error - %s", P(m),
                failure);
        lock.Unlock();
        if (c)
        {
            RuxCsConnMgrConnDelete(c);
            RuxCsConnMgrConnRelease(c);
        }
        return nullptr;
    }
    RuxCsConnMgrConnAddReference(c);
    lock.Unlock();
    RUX_LOG(RUX_LOG_INFO, Category(),
            "ConnMgr %p ReceiverNewConnection %p (isSecure=%d, transConn=%p)", P(m), P(c),
            secure ? 1 : 0, P(transportConnection));
    m->newConnection(m, m->userData, c);
    RuxCsConnMgrConnRelease(c);
    return c;
}

void RuxCsConnMgrReceiverConnectComplete(RuxTransportReceiver*, RuxTransportConnection*,
                                         void* connection, RuxBool success)
{
    auto* c = static_cast<RuxCsConnMgrConn*>(connection);
    RUX_LOG(RUX_LOG_INFO, Category(), "ReceiverConnectComplete %p (success=%d)", P(c),
            success ? 1 : 0);
    if (success)
        RuxCsConnMgrConnEstablished(c);
    else
        RuxCsConnMgrConnClosed(c);
}

void RuxCsConnMgrReceiverConnectionClosed(RuxTransportReceiver*, RuxTransportConnection*,
                                          void* connection)
{
    auto* c = static_cast<RuxCsConnMgrConn*>(connection);
    RUX_LOG(RUX_LOG_INFO, Category(), "ReceiverConnectionClosed %p", P(c));
    RuxCsConnMgrConnClosed(c);
}

void RuxCsConnMgrReceiverProcessData(RuxTransportReceiver*, RuxTransportConnection*,
                                     void* connection, const uint8_t* data, size_t length, RuxBool,
                                     const RuxTransportPacketInfo*)
{
    auto* c = static_cast<RuxCsConnMgrConn*>(connection);
    RUX_LOG(RUX_LOG_INFO, Category(), "ReceiverProcessData %p", P(c));
    RuxCsConnMgrConnRecvMsg(c, data, length);
}

void RuxCsConnMgrReceiverProcessPacket(RuxTransportReceiver* receiver, RuxTransportSocket*,
                                       const uint8_t*, size_t, RuxTransport*,
                                       const RuxTransportAddress*, const RuxTransportPacketInfo*)
{
    RUX_LOG(RUX_LOG_ERROR, Category(),
            "ConnMgr %p ReceiverProcessPacket error - should never happen", P(ManagerOf(receiver)));
}
