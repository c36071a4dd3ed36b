#include "RuxTransactionManager.h"

#include <algorithm>
#include <cstdlib>

#include "RuxLog.h"
#include "RuxRandomBytes.h"

namespace
{
#define LOGCAT RuxProtocolStackGetLogCategory()
#define RTTCAT RuxProtocolStackGetRttLogCategory()

constexpr RuxTime kMillisecond = 1000000;
constexpr RuxTime kMaxAverage = RuxTime{60} * 1000000000;

int MsOf(RuxTime t)
{
    return static_cast<int>(t / kMillisecond);
}

const char* Kind(bool request)
{
    return request ? "request" : "response";
}

RuxTransactionTable* TableOf(RuxTransactionManager* m, bool request)
{
    return request ? &m->requests : &m->responses;
}

bool ConstructTable(RuxTransactionTable* table, RuxAllocator* allocator)
{
    if (!RuxMutexConstruct(&table->lock))
        return false;
    if (!RuxSemaphoreConstruct(&table->empty, 1))
    {
        RuxMutexDestruct(&table->lock);
        return false;
    }
    try
    {
        table->map.Create(
            50, std::hash<RuxTransactionId>(), std::equal_to<RuxTransactionId>(),
            RuxStdAllocator<std::pair<const RuxTransactionId, RuxTransaction*>>(allocator));
    }
    catch (const std::bad_alloc&)
    {
        RuxSemaphoreDestruct(&table->empty);
        RuxMutexDestruct(&table->lock);
        return false;
    }
    table->count = 0;
    table->shutdown = false;
    return true;
}

void DestructTable(RuxTransactionTable* table)
{
    table->map.Destroy();
    RuxSemaphoreDestruct(&table->empty);
    RuxMutexDestruct(&table->lock);
}

// After a table's count went to 0, outside its lock.
void TableEmptied(RuxTransactionManager* m, RuxTransactionTable* table)
{
    RuxSemaphoreRelease(&table->empty);
    m->owner.removeReference(m->owner.userData);
}

bool EarlierFirst(const RuxAckedResponse& a, const RuxAckedResponse& b)
{
    return a.expiry > b.expiry;  // std heap functions keep the largest first
}

// With the responses lock held: the purge timer runs at the earliest expiry, if any.
void SchedulePurge(RuxTransactionManager* m)
{
    RuxAckedResponseHeap& heap = m->acked.Get();
    if (!heap.empty() && !m->stopped)
        RuxTimerStartAbsolute(&m->purgeTimer, heap.front().expiry);
}

void PurgeTimer(RuxTimer*, void* data)
{
    auto* m = static_cast<RuxTransactionManager*>(data);
    RuxTransactionManagerRemoveExpiredResponses(m);
    RuxMutexGuard guard(&m->responses.lock);
    SchedulePurge(m);
}

uint8_t SystemRandomByte(void*)
{
    uint8_t r = 0;
    (void)RuxRandomGetBytes(&r, 1);
    return r;
}

template <typename Update>
void Record(RuxTransactionManager* m, Update update)
{
    RuxMutexGuard guard(&m->statisticsLock);
    update(m->statistics);
}
}  // namespace

RuxTransactionStatistics* RuxTransactionStatisticsConstruct(RuxTransactionStatistics* s)
{
    *s = {};
    return s;
}

void RuxTransactionStatisticsResponseReceived(RuxTransactionStatistics* s, bool valid,
                                              RuxTime sample)
{
    ++s->responsesReceived;
    if (!valid)
        return;
    if (s->estimateInitialised)
    {
        s->roundTripAverage = (7 * s->roundTripAverage + sample) / 8;
        s->roundTripDeviation =
            (7 * s->roundTripDeviation + std::llabs(s->roundTripAverage - sample)) / 8;
    }
    else
    {
        s->roundTripAverage = sample;
        s->roundTripDeviation = sample / 2;
        s->estimateInitialised = true;
    }
    RUX_LOG(RUX_LOG_INFO, RTTCAT, "Round-trip time %d ms. avg=%d, dev=%d", MsOf(sample),
            MsOf(s->roundTripAverage), MsOf(s->roundTripDeviation));
}

RuxTime RuxTransactionStatisticsGetRetransTimeout(RuxTransactionStatistics* s,
                                                  const RuxProtocolStackParameters* p, bool first,
                                                  RuxRandomByteFunction randomByte,
                                                  void* randomData)
{
    if (s->roundTripAverage == 0)
    {
        s->roundTripAverage = p->initialRoundTrip;
        RUX_LOG(RUX_LOG_INFO, RTTCAT, "RTT estimate initialized to %d ms",
                MsOf(s->roundTripAverage));
    }
    RuxTime base = s->roundTripAverage;
    if (!first)
    {
        s->roundTripAverage = std::min(2 * s->roundTripAverage, kMaxAverage);
        RUX_LOG(RUX_LOG_INFO, RTTCAT, "Retrans timeout expired. Bumping RTT estimate to %d ms",
                MsOf(s->roundTripAverage));
        const RuxTime r = (randomByte ? randomByte : SystemRandomByte)(randomData);
        base = base + (s->roundTripAverage - base) * r / 255;
    }
    RuxTime timeout = base + 4 * s->roundTripDeviation;
    if (timeout > p->maxRetransmissionTimeout)
        timeout = p->maxRetransmissionTimeout;
    else if (timeout < p->minRetransmissionTimeout)
        timeout = p->minRetransmissionTimeout;
    RUX_LOG(RUX_LOG_INFO, RTTCAT, "Retrans timeout = %d ms", MsOf(timeout));
    return timeout;
}

RuxTransactionManager* RuxTransactionManagerConstruct(RuxTransactionManager* m,
                                                      const RuxProtocolStackParameters* parameters,
                                                      RuxTimerManager* timerManager,
                                                      RuxAllocator* allocator,
                                                      const RuxTransactionManagerOwner* owner)
{
    if (!ConstructTable(&m->requests, allocator))
        return nullptr;
    if (!ConstructTable(&m->responses, allocator))
    {
        DestructTable(&m->requests);
        return nullptr;
    }
    m->acked.Create(RuxStdAllocator<RuxAckedResponse>(allocator));
    if (!RuxMutexConstruct(&m->statisticsLock))
    {
        m->acked.Destroy();
        DestructTable(&m->responses);
        DestructTable(&m->requests);
        return nullptr;
    }
    RuxTransactionStatisticsConstruct(&m->statistics);
    m->parameters = parameters;
    m->timerManager = timerManager;
    m->allocator = allocator;
    m->owner = *owner;
    m->randomByte = nullptr;
    m->randomData = nullptr;
    m->stopped = false;
    RuxTimerConstruct(&m->purgeTimer, PurgeTimer, m, timerManager);
    return m;
}

void RuxTransactionManagerDestruct(RuxTransactionManager* m)
{
    RuxTimerDestruct(&m->purgeTimer);
    RuxMutexDestruct(&m->statisticsLock);
    m->acked.Destroy();
    DestructTable(&m->responses);
    DestructTable(&m->requests);
}

void RuxTransactionManagerSetRandomSource(RuxTransactionManager* m,
                                          RuxRandomByteFunction randomByte, void* data)
{
    RuxMutexGuard guard(&m->statisticsLock);
    m->randomByte = randomByte;
    m->randomData = data;
}

RuxTransaction* RuxTransactionManagerGetTransaction(RuxTransactionManager* m, RuxTransactionId id,
                                                    bool request, bool create)
{
    if (!request)
        RuxTransactionManagerRemoveExpiredResponses(m);
    RuxTransactionTable* table = TableOf(m, request);
    RuxMutexGuard guard(&table->lock);
    if (table->shutdown)
        return nullptr;
    RuxTransactionMap& map = table->map.Get();
    RuxTransaction* result = nullptr;
    if (create)
    {
        auto found = map.find(id);
        if (found != map.end())
            result = found->second;
        else
        {
            auto* t = static_cast<RuxTransaction*>(
                RuxAllocatorAllocate(m->allocator, sizeof(RuxTransaction)));
            if (!t)
                return nullptr;
            if (!RuxTransactionConstruct(t, id, request, m))
            {
                RuxAllocatorDeallocate(m->allocator, t, sizeof(RuxTransaction));
                return nullptr;
            }
            try
            {
                map.emplace(id, t);
            }
            catch (const std::bad_alloc&)
            {
                RuxTransactionRemoveReference(t);
                return nullptr;
            }
            if (table->count++ == 0)
            {
                RuxSemaphoreAcquire(&table->empty);
                m->owner.addReference(m->owner.userData);
            }
            RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Trans mgr added %s %u. (count = %u)", Kind(request), id,
                    table->count);
            result = t;
        }
    }
    else
    {
        auto found = map.find(id);
        if (found != map.end())
            result = found->second;
    }
    if (result)
        RuxTransactionAddReference(result);
    return result;
}

void RuxTransactionManagerRemoveTransaction(RuxTransactionManager* m, RuxTransaction* t)
{
    RuxTransactionTable* table = TableOf(m, t->request);
    bool emptied = false;
    {
        RuxMutexGuard guard(&table->lock);
        RuxTransactionMap& map = table->map.Get();
        auto found = map.find(t->id);
        if (found == map.end() || found->second != t)
            return;
        map.erase(found);
        emptied = --table->count == 0;
        RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Trans mgr removed %s %u. (count = %u)", Kind(t->request),
                t->id, table->count);
        RuxTransactionRemoveReference(t);
    }
    if (emptied)
        TableEmptied(m, table);
}

void RuxTransactionManagerClearResponse(RuxTransactionManager* m, RuxTransaction* t, RuxTime expiry)
{
    RuxTransactionTable* table = &m->responses;
    RuxMutexGuard guard(&table->lock);
    RuxTransactionMap& map = table->map.Get();
    auto found = map.find(t->id);
    if (found == map.end() || found->second != t)
        return;
    RuxAckedResponseHeap& heap = m->acked.Get();
    bool kept = !table->shutdown;
    if (kept)
    {
        try
        {
            heap.push_back({t->id, expiry});
        }
        catch (const std::bad_alloc&)
        {
            // Without room to remember the id the entry goes at once: a late repeat then reaches
            // the application again, which is better than an entity kept alive without bound.
            kept = false;
        }
    }
    if (!kept)
    {
        map.erase(found);
        const bool emptied = --table->count == 0;
        RuxTransactionRemoveReference(t);
        guard.Unlock();
        if (emptied)
            TableEmptied(m, table);
        return;
    }
    std::push_heap(heap.begin(), heap.end(), EarlierFirst);
    found->second = nullptr;
    RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Trans mgr cleared response %u. (count = %u, acked = %u)", t->id,
            table->count, static_cast<unsigned>(heap.size()));
    RuxTransactionRemoveReference(t);
    SchedulePurge(m);
}

void RuxTransactionManagerRemoveExpiredResponses(RuxTransactionManager* m)
{
    RuxTransactionTable* table = &m->responses;
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    for (;;)
    {
        bool emptied = false;
        {
            RuxMutexGuard guard(&table->lock);
            RuxAckedResponseHeap& heap = m->acked.Get();
            if (heap.empty() || heap.front().expiry > now)
                return;
            const RuxTransactionId id = heap.front().id;
            std::pop_heap(heap.begin(), heap.end(), EarlierFirst);
            heap.pop_back();
            table->map.Get().erase(id);
            emptied = --table->count == 0;
            RUX_LOG(RUX_LOG_DEBUG, LOGCAT,
                    "Trans mgr removed dead response %u. (count = %u, acked = %u)", id,
                    table->count, static_cast<unsigned>(heap.size()));
        }
        if (emptied)
            TableEmptied(m, table);
    }
}

namespace
{
// Shuts a table down: acknowledged ids are forgotten (with the heap, so that a later purge finds
// nothing to count down twice) and every live transaction is finished, one at a time, outside the
// lock; each one leaves the table as it finishes.
void ShutDownTable(RuxTransactionManager* m, RuxTransactionTable* table, bool responses)
{
    bool emptied = false;
    {
        RuxMutexGuard guard(&table->lock);
        table->shutdown = true;
        RuxTransactionMap& map = table->map.Get();
        uint32_t ackedIds = 0;
        for (auto it = map.begin(); it != map.end();)
        {
            if (it->second)
                ++it;
            else
            {
                it = map.erase(it);
                ++ackedIds;
            }
        }
        if (responses)
            m->acked.Get().clear();
        if (ackedIds > 0)
        {
            table->count -= ackedIds;
            emptied = table->count == 0;
        }
    }
    if (emptied)
        TableEmptied(m, table);
    for (;;)
    {
        RuxTransaction* t = nullptr;
        {
            RuxMutexGuard guard(&table->lock);
            RuxTransactionMap& map = table->map.Get();
            if (map.empty())
                return;
            t = map.begin()->second;
            RuxTransactionAddReference(t);
        }
        RuxTransactionOnManagerShutdown(t);
        RuxTransactionRemoveReference(t);
    }
}
}  // namespace

void RuxTransactionManagerStop(RuxTransactionManager* m)
{
    {
        RuxMutexGuard guard(&m->responses.lock);
        m->stopped = true;
    }
    RuxTimerStop(&m->purgeTimer);
    ShutDownTable(m, &m->requests, false);
    ShutDownTable(m, &m->responses, true);
    RuxSemaphoreAcquire(&m->requests.empty);
    RuxSemaphoreRelease(&m->requests.empty);
    RuxSemaphoreAcquire(&m->responses.empty);
    RuxSemaphoreRelease(&m->responses.empty);
}

uint32_t RuxTransactionManagerGetCount(RuxTransactionManager* m, bool request)
{
    RuxTransactionTable* table = TableOf(m, request);
    RuxMutexGuard guard(&table->lock);
    return table->count;
}

void RuxTransactionManagerGetStatistics(RuxTransactionManager* m, RuxTransactionStatistics* s)
{
    RuxMutexGuard guard(&m->statisticsLock);
    *s = m->statistics;
}

void RuxTransactionManagerConnectionMade(RuxTransactionManager* m)
{
    Record(m, [](RuxTransactionStatistics& s) { ++s.connections; });
}
void RuxTransactionManagerConnectionFailed(RuxTransactionManager* m)
{
    Record(m, [](RuxTransactionStatistics& s) { ++s.connectionFailures; });
}
void RuxTransactionManagerRequestSent(RuxTransactionManager* m, uint32_t n)
{
    Record(m,
           [n](RuxTransactionStatistics& s)
           {
               if (n == 1)
                   ++s.requestsSent;
               else
               {
                   ++s.requestResends;
                   s.requestsResent += n == 2;
               }
           });
}
void RuxTransactionManagerRequestSendFailed(RuxTransactionManager* m)
{
    Record(m, [](RuxTransactionStatistics& s) { ++s.requestSendFailures; });
}
void RuxTransactionManagerRequestTimedOut(RuxTransactionManager* m)
{
    Record(m, [](RuxTransactionStatistics& s) { ++s.requestsTimedOut; });
}
void RuxTransactionManagerResponseReceived(RuxTransactionManager* m, bool valid, RuxTime sample)
{
    Record(m, [=](RuxTransactionStatistics& s)
           { RuxTransactionStatisticsResponseReceived(&s, valid, sample); });
}
void RuxTransactionManagerRequestReceived(RuxTransactionManager* m)
{
    Record(m, [](RuxTransactionStatistics& s) { ++s.requestsReceived; });
}
void RuxTransactionManagerResponseSent(RuxTransactionManager* m, uint32_t n)
{
    Record(m,
           [n](RuxTransactionStatistics& s)
           {
               if (n == 1)
                   ++s.responsesSent;
               else
               {
                   ++s.responseResends;
                   s.responsesResent += n == 2;
               }
           });
}
void RuxTransactionManagerResponseSendFailed(RuxTransactionManager* m)
{
    Record(m, [](RuxTransactionStatistics& s) { ++s.responseSendFailures; });
}
void RuxTransactionManagerResponseAcked(RuxTransactionManager* m)
{
    Record(m, [](RuxTransactionStatistics& s) { ++s.responsesAcked; });
}
void RuxTransactionManagerResponseTimedOut(RuxTransactionManager* m)
{
    Record(m, [](RuxTransactionStatistics& s) { ++s.responsesTimedOut; });
}
void RuxTransactionManagerRequestIgnored(RuxTransactionManager* m)
{
    Record(m, [](RuxTransactionStatistics& s) { ++s.requestsIgnored; });
}
void RuxTransactionManagerRequestUnanswered(RuxTransactionManager* m)
{
    Record(m, [](RuxTransactionStatistics& s) { ++s.requestsUnanswered; });
}

RuxTime RuxTransactionManagerGetRetransTimeout(RuxTransactionManager* m, bool first)
{
    RuxMutexGuard guard(&m->statisticsLock);
    return RuxTransactionStatisticsGetRetransTimeout(&m->statistics, m->parameters, first,
                                                     m->randomByte, m->randomData);
}

void RuxTransactionManagerSend(RuxTransactionManager* m, RuxTransaction* t)
{
    RuxTransactionAddReference(t);
    (void)m->owner.send(t, m->owner.userData);
}
