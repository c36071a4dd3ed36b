#include "RuxTransportManager.h"

#include <new>

#include "RuxLog.h"

namespace
{
using rux::detail::TransportKey;
using rux::detail::TransportMap;

RuxLogCategory g_category = -1;
RuxTransportManager g_defaultManager;
bool g_defaultBuilt = false;

// The key is built outside the manager's lock; false when memory runs out.
bool MakeKey(RuxTransportManager* manager, const char* type, RuxString* key)
{
    return RuxStringConstructCStr(key, type, manager->allocator) != nullptr;
}

}  // namespace

RuxTransportManager* RuxTransportManagerConstruct(RuxTransportManager* manager,
                                                  RuxAllocator* allocator)
{
    manager->allocator = allocator;
    if (!RuxMutexConstruct(&manager->mutex))
        return nullptr;
    try
    {
        manager->transports = RuxNew<TransportMap>(
            allocator, 0, rux::detail::TransportKeyHash{}, std::equal_to<TransportKey>{},
            RuxStdAllocator<std::pair<const TransportKey, RuxTransport*>>(allocator));
    }
    catch (const std::bad_alloc&)
    {
        manager->transports = nullptr;
    }
    if (!manager->transports)
    {
        RuxMutexDestruct(&manager->mutex);
        return nullptr;
    }
    return manager;
}

void RuxTransportManagerDestruct(RuxTransportManager* manager)
{
    RuxDelete(manager->allocator, manager->transports);
    manager->transports = nullptr;
    RuxMutexDestruct(&manager->mutex);
}

RuxTransportManager* RuxTransportManagerGetDefault(void)
{
    return g_defaultBuilt ? &g_defaultManager : nullptr;
}

bool RuxTransportManagerRegisterTransport(RuxTransportManager* manager, RuxTransport* transport)
{
    const char* type = RuxTransportGetType(transport);
    RuxString text;
    if (!MakeKey(manager, type, &text))
        return false;
    TransportKey key(text);
    RuxMutexGuard lock(&manager->mutex);
    try
    {
        if (!manager->transports->try_emplace(std::move(key), transport).second)
        {
            RUX_LOG(RUX_LOG_WARNING, g_category, "Transport %s already registered.", type);
            return false;
        }
    }
    catch (const std::bad_alloc&)
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "Could not register transport %s", type);
        return false;
    }
    return true;
}

void RuxTransportManagerUnregisterTransport(RuxTransportManager* manager, RuxTransport* transport)
{
    const char* type = RuxTransportGetType(transport);
    RuxString text;
    if (!MakeKey(manager, type, &text))
        return;
    const TransportKey key(text);
    RuxMutexGuard lock(&manager->mutex);
    auto found = manager->transports->find(key);
    if (found == manager->transports->end())
        RUX_LOG(RUX_LOG_WARNING, g_category, "Unregister failed: type %s not registered", type);
    else if (found->second != transport)
        RUX_LOG(RUX_LOG_WARNING, g_category,
                "Unregister failed: Not the transport registered for type %s", type);
    else
        manager->transports->erase(found);
}

RuxTransport* RuxTransportManagerGetTransport(RuxTransportManager* manager, const char* type)
{
    RuxString text;
    if (!MakeKey(manager, type, &text))
        return nullptr;
    const TransportKey key(text);
    RuxMutexGuard lock(&manager->mutex);
    auto found = manager->transports->find(key);
    if (found == manager->transports->end())
    {
        RUX_LOG(RUX_LOG_ERROR, g_category, "No transport registered for type %s", type);
        return nullptr;
    }
    return found->second;
}

RuxAllocator* RuxTransportManagerGetAllocator(RuxTransportManager* manager)
{
    return manager->allocator;
}

bool RuxTransportManagerInitialize(void)
{
    g_category =
        RuxLogRegisterCategory("RuxTransportManager", "The manager of transport plug-ins.");
    if (g_category == -1)
        return false;
    g_defaultBuilt =
        RuxTransportManagerConstruct(&g_defaultManager, RuxAllocatorGetDefault()) != nullptr;
    return g_defaultBuilt;
}

void RuxTransportManagerUninitialize(void)
{
    if (!g_defaultBuilt)
        return;
    g_defaultBuilt = false;
    RuxTransportManagerDestruct(&g_defaultManager);
}
