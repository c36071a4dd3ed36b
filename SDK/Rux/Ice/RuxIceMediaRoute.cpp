// The selected pairs as the receive thread reads them: published under the session's mutex as
// immutable routes behind one atomic pointer per component, retired rather than freed while a
// receive may still hold one.
//
// Readers and the stopping thread meet like this: a reader counts itself, then loads a route; Stop
// takes the routes down, then waits for the count. Both sides are sequentially consistent, so
// either the reader sees no route or Stop sees the reader.

#include <new>
#include <thread>

#include "RuxIceChecks.h"

namespace rux::ice
{
namespace
{
// The stream whose routes this thread reads, so that a Stop from inside the user's media callback
// does not wait for itself.
thread_local const RuxIceMediaStream* tlsReading = nullptr;

void Retire(RuxIceMediaRoutes* routes, const RuxIceMediaRoute* route)
{
    if (!route)
        return;
    // Routes are made here and only ever read through the const pointer the slots hand out.
    RuxIceMediaRoute* owned = const_cast<RuxIceMediaRoute*>(route);
    owned->nextRetired = routes->retired;
    routes->retired = owned;
}

void FreeList(RuxIceMediaRoutes* routes)
{
    while (RuxIceMediaRoute* route = routes->retired)
    {
        routes->retired = route->nextRetired;
        RuxDelete(routes->allocator, route);
    }
}

RuxIceMediaRoute* MakeRoute(RuxAllocator* allocator, const RuxIceCandidatePair* pair)
{
    const RuxSocketAddress* remote = SocketAddressOfAddress(&pair->remoteCandidate->address);
    if (!remote)
        return nullptr;
    RuxIceMediaRoute* route = RuxNew<RuxIceMediaRoute>(allocator);
    if (!route)
        return nullptr;
    route->host = pair->localCandidate;
    RuxSocketAddressConstructCopy(&route->remote, remote);
    route->nextRetired = nullptr;
    return route;
}
}  // namespace

bool ConstructMediaRoutes(RuxIceMediaStream* s, uint64_t numComponents, RuxAllocator* allocator)
{
    using Slot = std::atomic<const RuxIceMediaRoute*>;
    RuxIceMediaRoutes* routes = &s->routes;
    void* block = RuxAllocatorAllocate(allocator, numComponents * sizeof(Slot));
    if (!block)
        return false;
    routes->current = static_cast<Slot*>(block);
    for (uint64_t i = 0; i < numComponents; ++i) new (&routes->current[i]) Slot(nullptr);
    routes->count = numComponents;
    new (&routes->readers) std::atomic<uint32_t>(0);
    routes->retired = nullptr;
    routes->allocator = allocator;
    return true;
}

void DestructMediaRoutes(RuxIceMediaStream* s)
{
    using Slot = std::atomic<const RuxIceMediaRoute*>;
    RuxIceMediaRoutes* routes = &s->routes;
    RUX_ASSERT(routes->readers.load() == 0);
    for (uint64_t i = 0; i < routes->count; ++i)
    {
        Retire(routes, routes->current[i].load(std::memory_order_relaxed));
        routes->current[i].~Slot();
    }
    FreeList(routes);
    RuxAllocatorDeallocate(routes->allocator, routes->current, routes->count * sizeof(Slot));
    routes->current = nullptr;
    routes->count = 0;
}

void PublishMediaRoute(RuxIceMediaStream* s, uint64_t componentNum)
{
    RuxIceMediaRoutes* routes = &s->routes;
    const RuxIceCandidatePair* selected = RuxIceMediaStreamGetComponent(s, componentNum)->selected;
    RuxIceMediaRoute* route = nullptr;
    if (selected && !RuxCallbackGuardIsStopping(&s->cbGuard))
        route = MakeRoute(routes->allocator, selected);
    Retire(routes, routes->current[componentNum - 1].exchange(route, std::memory_order_acq_rel));
}

void WithdrawMediaRoutes(RuxIceMediaStream* s)
{
    RuxIceMediaRoutes* routes = &s->routes;
    RuxMutexGuard lock(&s->session->mutex);
    for (uint64_t i = 0; i < routes->count; ++i)
        Retire(routes, routes->current[i].exchange(nullptr));
    lock.Unlock();
    const uint32_t self = tlsReading == s ? 1 : 0;
    while (routes->readers.load() > self) std::this_thread::yield();
    lock.Lock();
    FreeList(routes);
}

MediaRouteReader::MediaRouteReader(RuxIceMediaStream* s) : s_(s), outer_(tlsReading)
{
    s->routes.readers.fetch_add(1);
    tlsReading = s;
}

MediaRouteReader::~MediaRouteReader()
{
    tlsReading = outer_;
    s_->routes.readers.fetch_sub(1, std::memory_order_release);
}
}  // namespace rux::ice
