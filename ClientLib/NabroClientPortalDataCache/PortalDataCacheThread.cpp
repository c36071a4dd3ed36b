/*
 * Runs the portal data cache on its own thread and passes messages to and from it. Application
 * records enter at PortalDataCacheProcessEvent and portal responses at
 * PortalDataCacheEventCallBack; both are copied into events on the thread's queue, which
 * PortalDataCacheThreadEntry pops and dispatches. The first start creates the thread object and
 * puts it in the core's slot, which is read and written under the core's cache lock; later starts
 * are queued. A stop that leaves no cache marks the thread terminated, and
 * PortalDataCacheDestroyAll then joins and frees it. In answers, status 1 is success and 2 is
 * failure.
 */
#include "PortalDataCacheThread.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "NabroClientCodes.h"
#include "PortalDataCacheStore.h"
#include "PortalDataCacheSync.h"
#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxStdCLib.h"

namespace
{
// A push that keeps finding the queue full sleeps 10 ms after every failed try, so it gives up
// after about 3 x 10 = 30 ms. QueueOnThread holds the core's cache lock for that whole time.
constexpr int kPushTries = 3;

RuxLogCategory Category()
{
    return PortalDataCacheCategory();
}

// The result may be null, so callers test it before they use the table.
const NabroClientSoapCoreServices* Services()
{
    return NabroClientSoapInterfaceCoreServices();
}

// Checks the service table as well as the core, because Send calls through both.
bool HaveCore(AppLogic* core)
{
    if (core && Services())
        return true;
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Invalid paramter");
    return false;
}

// Common exit of the answers. Without a core or a service table the record is dropped after a
// debug log, and the caller is not told.
void Send(AppLogic* core, const void* record, size_t size)
{
    if (!HaveCore(core))
        return;
    Services()->SendOutEvent(core, NABRO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, record, size);
}

// The record's layout, zero-filled past what the sender gave.
template <typename T>
T ReadRecord(const void* record, size_t size)
{
    T out;
    memset(&out, 0, sizeof out);
    // The smaller of the two sizes bounds the copy both ways. A 4-byte record that holds only an
    // action yields that action with every later field 0, and bytes beyond the layout are ignored.
    // T has to be trivially copyable.
    memcpy(&out, record, std::min(size, sizeof out));
    return out;
}

// The bytes an action queues (its in-event layout); 0 for an action that is not queued.
size_t QueuedSize(uint32_t action)
{
    // The type chosen here has to match the one that AnswerNotQueued and
    // PortalDataCacheProcessAppEvent read for the same action. Clear and stop share a layout, as
    // do pause and resume.
    switch (action)
    {
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START:
            return sizeof(NabroClientPrivateInEventPortalDataCacheStart);
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE:
            return sizeof(NabroClientPrivateInEventPortalDataCacheRetrieve);
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH:
            return sizeof(NabroClientPrivateInEventPortalDataCacheRefresh);
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH:
            return sizeof(NabroClientPrivateInEventPortalDataCacheRangeRefresh);
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR:
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP:
            return sizeof(NabroClientPrivateInEventPortalDataCacheClear);
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT:
            return sizeof(NabroClientPrivateInEventPortalDataCacheShift);
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_MANAGE:
            return sizeof(NabroClientPrivateInEventPortalDataCacheManage);
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE:
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RESUME:
            return sizeof(NabroClientPrivateInEventPortalDataCachePause);
        // PortalDataCacheProcessEvent uses this 0 as its test for an unknown action, so a new
        // action has to be added above before it can reach the thread.
        default:
            return 0;
    }
}

// NoThread and Failed are kept apart because a start answers NoThread by creating the thread,
// while Failed means that a thread exists but could not take the event.
enum class Queued
{
    Ok,
    NoThread,
    Failed,
};

// The slot is read and the push done under the core's lock, so the object cannot go meanwhile.
Queued QueueOnThread(AppLogic* core, uint32_t source, const void* payload, size_t size)
{
    const NabroClientSoapCoreServices* s = Services();
    if (!core || !s)
        return Queued::NoThread;
    // PortalDataCacheDestroyAll empties the slot under this same lock before it frees the object.
    // A push therefore either finishes first or finds the slot empty.
    s->LockPortalDataCache(core);
    PortalDataCacheThread* thread = s->GetPortalDataCache(core);
    const bool pushed =
        thread && PushEventOnPortalDataCacheThreadQueue(thread, source, payload, size);
    s->UnlockPortalDataCache(core);
    // Only the pointer's value is tested here. Once the lock is released the object may be gone,
    // so it must not be dereferenced.
    if (!thread)
        return Queued::NoThread;
    return pushed ? Queued::Ok : Queued::Failed;
}

// Frees an event that has left the queue or never got into it. The allocator is given the sizes
// back, so event->size has to stay the size the payload was allocated with.
void FreeEvent(RuxAllocator* allocator, PortalDataCacheEvent* event)
{
    if (event->payload)
        RuxAllocatorDeallocate(allocator, event->payload, event->size);
    RuxAllocatorDeallocate(allocator, event, sizeof *event);
}

// Immediate failure answers of an action that could not be queued.
void AnswerNotQueued(AppLogic* core, uint32_t action, const void* record, size_t size)
{
    // Runs on the sender's thread, so it only echoes ids from the record with status 2 and zero
    // counts, and leaves the cache objects alone.
    const NabroClientPrivatePortalDataCacheCounts none{};
    switch (action)
    {
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE:
        {
            auto r = ReadRecord<NabroClientPrivateInEventPortalDataCacheRetrieve>(record, size);
            PortalDataCacheSendRetrieveResponse(core, &r, 2);
            return;
        }
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH:
        {
            auto r = ReadRecord<NabroClientPrivateInEventPortalDataCacheRefresh>(record, size);
            PortalDataCacheSendRefreshResponse(core, r.requestId, r.cacheId, 2, none);
            return;
        }
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH:
        {
            auto r = ReadRecord<NabroClientPrivateInEventPortalDataCacheRangeRefresh>(record, size);
            // A range refresh has no sender of its own. It passes its action to the shared one, so
            // the answer carries the range refresh action.
            PortalDataCacheSendActivityResponse(core, action, r.requestId, r.cacheId, 2, none);
            return;
        }
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR:
        {
            auto r = ReadRecord<NabroClientPrivateInEventPortalDataCacheClear>(record, size);
            PortalDataCacheSendClearResponse(core, r.cacheId, 2);
            return;
        }
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP:
        {
            auto r = ReadRecord<NabroClientPrivateInEventPortalDataCacheClear>(record, size);
            PortalDataCacheSendStopResponse(core, r.cacheId, 2);
            return;
        }
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT:
        {
            auto r = ReadRecord<NabroClientPrivateInEventPortalDataCacheShift>(record, size);
            PortalDataCacheSendShiftResponse(core, r.requestId, r.cacheId, 2, none);
            return;
        }
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE:
        {
            auto r = ReadRecord<NabroClientPrivateInEventPortalDataCachePause>(record, size);
            PortalDataCacheSendPauseResponse(core, r.cacheId, 2, r.requestId);
            return;
        }
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RESUME:
        {
            auto r = ReadRecord<NabroClientPrivateInEventPortalDataCachePause>(record, size);
            PortalDataCacheSendResumeResponse(core, r.cacheId, 2, r.requestId);
            return;
        }
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_MANAGE:
        {
            auto r = ReadRecord<NabroClientPrivateInEventPortalDataCacheManage>(record, size);
            // The sender may have filled the whole field, and the log below prints it with %s. A
            // manage request has no answer record, so this log is its only sign of failure.
            r.entityId[sizeof r.entityId - 1] = '\0';
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "Failed to send data manage request for %u for entityId = %s", r.operation,
                    r.entityId);
            return;
        }
        default:
            return;
    }
}

// Queues an action's record with its in-event layout (what the sender gave, zero-filled).
void PortalDataCacheSendAppInEvent(AppLogic* core, uint32_t action, const void* record, size_t size)
{
    // The buffer has the size of the manage layout, so no layout queued through here may be
    // larger. Start does not pass this way: PortalDataCacheProcessEvent sends it to
    // ProcessPortalDataCacheStart.
    alignas(uint32_t) uint8_t copy[sizeof(NabroClientPrivateInEventPortalDataCacheManage)] = {};
    const size_t queued = QueuedSize(action);
    // The copy is limited to the action's layout, yet the full layout is queued. Fields that a
    // short record leaves out reach the handler as 0.
    memcpy(copy, record, std::min(size, queued));
    const Queued outcome = QueueOnThread(core, PORTAL_DATA_CACHE_EVENT_APPLICATION, copy, queued);
    if (outcome == Queued::Ok)
        return;
    // NoThread is not logged as an error, but it gets the same failure answer below. A refresh
    // sent before any start is thus answered with status 2.
    if (outcome == Queued::Failed)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Failed to send SOAP response to Portal Data Cache thread");
    AnswerNotQueued(core, action, copy, queued);
}

// Undoes whatever part of the construction has been done: pendingStart and wakeBuilt tell which
// pieces exist. The thread and the queue are not touched, so callers destruct those first if they
// were built.
void FreeThreadObject(PortalDataCacheThread* t)
{
    // Read before the destructor runs, since the last deallocation needs it after the object has
    // ended.
    RuxAllocator* allocator = t->allocator;
    if (t->pendingStart)
        RuxAllocatorDeallocate(allocator, t->pendingStart, t->pendingStartSize);
    if (t->wakeBuilt)
        RuxInterruptableSleeperDestruct(&t->wake);
    t->~PortalDataCacheThread();
    RuxAllocatorDeallocate(allocator, t, sizeof *t);
}

// PortalDataCacheSendStartResponse sends nothing for the entity id list, so a failed start of that
// list goes unanswered.
void AnswerStartFailed(AppLogic* core, const NabroClientPrivateInEventPortalDataCacheStart& start)
{
    PortalDataCacheSendStartResponse(core, start.requestId, 2, start.cacheId, {});
}

// Hands the start to a running thread, or builds the thread when the slot is empty. The build
// order is object, sleeper, pending start, thread, queue, slot, run. Each failure undoes the steps
// before it in reverse and answers with status 2.
void ProcessPortalDataCacheStart(AppLogic* core,
                                 const NabroClientPrivateInEventPortalDataCacheStart& start)
{
    const NabroClientSoapCoreServices* s = Services();
    // QueueOnThread reports NoThread for a missing core or service table too. Without this test
    // such a call would go on to the construction below.
    if (!core || !s)
        return;
    const Queued outcome =
        QueueOnThread(core, PORTAL_DATA_CACHE_EVENT_APPLICATION, &start, sizeof start);
    if (outcome == Queued::Ok)
        return;
    if (outcome == Queued::Failed)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Failed to send SOAP response to Portal Data Cache thread");
        AnswerStartFailed(core, start);
        return;
    }

    RuxAllocator* allocator = s->GetAllocator(core);
    void* block = RuxAllocatorAllocate(allocator, sizeof(PortalDataCacheThread));
    if (!block)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxAllocatorAllocate() returned error!");
        AnswerStartFailed(core, start);
        return;
    }
    memset(block, 0, sizeof(PortalDataCacheThread));
    auto* t = new (block) PortalDataCacheThread();
    t->allocator = allocator;
    t->core = core;
    t->wakeBuilt = RuxInterruptableSleeperConstruct(&t->wake) != nullptr;
    if (!t->wakeBuilt)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "RuxInterruptableSleeperConstruct() returned error!");
        FreeThreadObject(t);
        AnswerStartFailed(core, start);
        return;
    }
    // The first start travels in the object and not in the queue. The thread handles it before its
    // first pop, so it comes ahead of anything pushed once the slot is filled.
    t->pendingStart = RuxAllocatorAllocate(allocator, sizeof start);
    if (!t->pendingStart)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxAllocatorAllocate() returned error!");
        FreeThreadObject(t);
        AnswerStartFailed(core, start);
        return;
    }
    memcpy(t->pendingStart, &start, sizeof start);
    t->pendingStartSize = sizeof start;
    // Halfway between the platform's limits: with a range of 1 to 9 this gives 5.
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!RuxThreadConstruct(&t->thread, PORTAL_DATA_CACHE_THREAD_NAME, priority, 0,
                            PortalDataCacheThreadEntry, t))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxThreadConstruct() returned error!");
        FreeThreadObject(t);
        AnswerStartFailed(core, start);
        return;
    }
    // The queue has to exist before the object goes into the slot, because from then on other
    // threads can push to it.
    if (!RuxQueueConstruct(&t->queue, PORTAL_DATA_CACHE_QUEUE_CAPACITY, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxQueueConstruct() returned error");
        RuxThreadDestruct(&t->thread);
        FreeThreadObject(t);
        AnswerStartFailed(core, start);
        return;
    }
    // In the slot before it runs: the answers to its first search find it there.
    s->LockPortalDataCache(core);
    s->SetPortalDataCache(core, t);
    s->UnlockPortalDataCache(core);
    if (RuxThreadStart(&t->thread))
        return;
    RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxThreadStart() returned error!");
    // The thread never ran, so it cannot clean up after itself. The slot is emptied under the lock
    // first, so that no other sender reaches the queue while it is being destructed.
    s->LockPortalDataCache(core);
    s->SetPortalDataCache(core, nullptr);
    s->UnlockPortalDataCache(core);
    RuxQueueDestruct(&t->queue);
    RuxThreadDestruct(&t->thread);
    FreeThreadObject(t);
    AnswerStartFailed(core, start);
}

// ---- Handlers of the cache thread ----

void ProcessPortalDataCacheRetrieveEvent(
    AppLogic* core, const NabroClientPrivateInEventPortalDataCacheRetrieve& request)
{
    PortalDataCache* cache = nullptr;
    // Ids up to this one are used directly as indexes into main. The bound has to be tested before
    // the array is read, because the id comes unchecked from the sender.
    if (request.cacheId <= NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS)
        cache = PortalDataCacheObjects()->main[request.cacheId];
    else
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Retrieve is not valid for cache id = %u",
                request.cacheId);
    // A cache that was never started and an id outside the range both give status 2. With status 1
    // the sender function reads the requested entries itself.
    PortalDataCacheSendRetrieveResponse(core, &request, cache ? 1 : 2);
}

// Resets a cache but keeps it in place, so it can be used again without a new start. A valid id
// whose cache does not exist is still answered with status 1, as there is nothing left to clear;
// only an id outside the range gets 2.
void ProcessPortalDataCacheClearEvent(AppLogic* core,
                                      const NabroClientPrivateInEventPortalDataCacheClear& clear)
{
    static const char* const kReceived[3] = {"Received cache clear event for all contacts",
                                             "Received cache clear event for my contacts",
                                             "Received cache clear event for my rooms"};
    static const char* const kAbsent[3] = {"Cache for all contacts do not exist",
                                           "Cache for my contacts do not exist",
                                           "Cache for my rooms do not exist"};
    const uint32_t id = clear.cacheId;
    if (id > NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Clear is not valid for cache id = %u", id);
        PortalDataCacheSendClearResponse(core, id, 2);
        return;
    }
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), kReceived[id]);
    PortalDataCache* cache = PortalDataCacheObjects()->main[id];
    if (cache)
    {
        // The shadow is dropped before the main cache is reset. A shadow without a main cache is
        // left as it is.
        if (PortalDataCacheObjects()->shadow[id])
            PortalDataCacheAbandonShadow(core, id);
        // The search counter goes on, and the cleared cache waits for no search: an answer to
        // one sent before the clear matches nothing.
        PortalDataCacheSetDefault(cache);
    }
    else
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), kAbsent[id]);
    }
    PortalDataCacheSendClearResponse(core, id, 1);
}

// Destroys what belongs to the id and ends the thread's work once nothing remains. It takes the
// thread and not just the core because it may have to set terminated. An id it does not know
// destroys nothing and is still answered with status 1.
void ProcessPortalDataCacheStopEvent(PortalDataCacheThread* thread,
                                     const NabroClientPrivateInEventPortalDataCacheClear& stop)
{
    // Indexed by cache id, with the entity id list last, so the order has to follow the ids.
    static const char* const kReceived[4] = {"Received cache stop event for all contacts",
                                             "Received cache stop event for my contacts",
                                             "Received cache stop event for my rooms",
                                             "Received cache stop event for my contacts entity id"};
    AppLogic* core = thread->core;
    const uint32_t id = stop.cacheId;
    if (id <= NABRO_CLIENT_PRIVATE_CACHE_MY_ROOMS)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), kReceived[id]);
        PortalDataCacheDestroyMain(id);
        PortalDataCacheDestroyShadow(id);
    }
    else if (id == NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS_ENTITY_ID)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), kReceived[id]);
        PortalDataCacheDestroyEntityIdList();
    }
    PortalDataCacheSendStopResponse(core, id, 1);
    const PortalDataCacheSet* set = PortalDataCacheObjects();
    // The thread goes on as long as one cache or the entity id list is left. If main[0] and the
    // list exist, stopping id 0 changes nothing here, and the later stop of the list makes the
    // test fail and terminates the thread. Shadows do not count.
    if (set->main[0] || set->main[1] || set->main[2] || set->entityIds)
        return;
    const NabroClientSoapCoreServices* s = Services();
    if (!s)
        return;
    s->LockPortalDataCache(core);
    // This only raises a flag. The loop in PortalDataCacheThreadEntry sees it when this handler
    // returns, sends the destruct event and from then on discards what it pops.
    thread->terminated.store(true);
    s->UnlockPortalDataCache(core);
}

// Adds an entity id to the list (operation 1) or removes one (operation 2). No answer is sent in
// any case, and a request that arrives while no list exists is ignored.
void ProcessPortalDataCacheManageEvent(
    AppLogic* core, const NabroClientPrivateInEventPortalDataCacheManage& request)
{
    if (request.cacheId != NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS_ENTITY_ID)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Received manage cache event for unexpected cache id = %u", request.cacheId);
        return;
    }
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                 "Received cache manage event for my contacts entity ID");
    PortalDataCacheEntityId* list = PortalDataCacheObjects()->entityIds;
    if (!list)
        return;
    char id[129];
    // Copies a fixed 129 bytes, so the request's field must be at least that long. The last byte
    // is then overwritten, which cuts an unterminated id to 128 characters.
    memcpy(id, request.entityId, sizeof id);
    id[sizeof id - 1] = '\0';
    if (request.operation == 1)
        PortalDataCacheAddEntity(list, request.cacheId, id);
    else if (request.operation == 2)
        PortalDataCacheDeleteEntity(list, request.cacheId, id);
    else
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Received manage cache event with unknown action type = %u", request.operation);
    (void)core;
}

// Runs on the cache thread. The first four bytes of a payload are the action, which selects the
// layout for the rest. The handlers work on local copies, so the loop can free the event as soon
// as this returns.
void PortalDataCacheProcessAppEvent(PortalDataCacheThread* thread, const void* payload, size_t size)
{
    AppLogic* core = thread->core;
    if (!payload || size < sizeof(uint32_t))
        return;
    uint32_t action;
    // Copied out, because the payload is raw bytes and has no declared type to read through.
    memcpy(&action, payload, sizeof action);
    switch (action)
    {
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START:
        {
            auto r = ReadRecord<NabroClientPrivateInEventPortalDataCacheStart>(payload, size);
            ProcessPortalDataCacheStartEvent(core, &r);
            return;
        }
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE:
            ProcessPortalDataCacheRetrieveEvent(
                core, ReadRecord<NabroClientPrivateInEventPortalDataCacheRetrieve>(payload, size));
            return;
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH:
        {
            auto r = ReadRecord<NabroClientPrivateInEventPortalDataCacheRefresh>(payload, size);
            ProcessPortalDataCacheRefreshEvent(core, &r);
            return;
        }
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RANGE_REFRESH:
        {
            auto r =
                ReadRecord<NabroClientPrivateInEventPortalDataCacheRangeRefresh>(payload, size);
            ProcessPortalDataCacheRangeRefreshEvent(core, &r);
            return;
        }
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR:
            ProcessPortalDataCacheClearEvent(
                core, ReadRecord<NabroClientPrivateInEventPortalDataCacheClear>(payload, size));
            return;
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP:
            ProcessPortalDataCacheStopEvent(
                thread, ReadRecord<NabroClientPrivateInEventPortalDataCacheClear>(payload, size));
            return;
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT:
        {
            auto r = ReadRecord<NabroClientPrivateInEventPortalDataCacheShift>(payload, size);
            ProcessPortalDataCacheShiftEvent(core, &r);
            return;
        }
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_MANAGE:
            ProcessPortalDataCacheManageEvent(
                core, ReadRecord<NabroClientPrivateInEventPortalDataCacheManage>(payload, size));
            return;
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE:
        {
            auto r = ReadRecord<NabroClientPrivateInEventPortalDataCachePause>(payload, size);
            ProcessPortalDataCachePauseEvent(core, &r);
            return;
        }
        case NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RESUME:
        {
            auto r = ReadRecord<NabroClientPrivateInEventPortalDataCachePause>(payload, size);
            ProcessPortalDataCacheResumeEvent(core, &r);
            return;
        }
        default:
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Unexpected message from application");
            return;
    }
}
}  // namespace

// ---- Answers ----

void PortalDataCacheSendStartResponse(AppLogic* core, uint32_t requestId, uint32_t status,
                                      uint32_t cacheId,
                                      const NabroClientPrivatePortalDataCacheCounts& counts)
{
    // The entity id list is started from inside the client through PortalDataCacheSendRequest, so
    // its start is not reported to the application, whether it succeeds or fails.
    if (cacheId == NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS_ENTITY_ID)
        return;
    NabroClientPrivateOutEventPortalDataCacheStart r{};
    r.action = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START;
    r.requestId = requestId;
    r.status = status;
    r.cacheId = cacheId;
    // On any other status the counts stay zero, whatever the caller passed.
    if (status == 1)
        r.counts = counts;
    Send(core, &r, sizeof r);
}

// Unlike the activity answers, this one copies the counts whatever the status is, so callers must
// pass meaningful counts on failure too.
void PortalDataCacheSendDataSyncCompleteResponse(
    AppLogic* core, uint32_t requestId, uint32_t cacheId, uint32_t status,
    const NabroClientPrivatePortalDataCacheCounts& counts)
{
    NabroClientPrivateOutEventPortalDataCacheCompleted r{};
    r.action = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_COMPLETED;
    r.requestId = requestId;
    r.cacheId = cacheId;
    r.status = status;
    r.counts = counts;
    Send(core, &r, sizeof r);
}

// Shared by refresh, range refresh and shift, which use the completed layout and differ only in
// the action. Counts are filled in for status 1 alone.
void PortalDataCacheSendActivityResponse(AppLogic* core, uint32_t action, uint32_t requestId,
                                         uint32_t cacheId, uint32_t status,
                                         const NabroClientPrivatePortalDataCacheCounts& counts)
{
    NabroClientPrivateOutEventPortalDataCacheCompleted r{};
    r.action = action;
    r.requestId = requestId;
    r.cacheId = cacheId;
    r.status = status;
    if (status == 1)
        r.counts = counts;
    Send(core, &r, sizeof r);
}

void PortalDataCacheSendRefreshResponse(AppLogic* core, uint32_t requestId, uint32_t cacheId,
                                        uint32_t status,
                                        const NabroClientPrivatePortalDataCacheCounts& counts)
{
    PortalDataCacheSendActivityResponse(core, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_REFRESH,
                                        requestId, cacheId, status, counts);
}

void PortalDataCacheSendShiftResponse(AppLogic* core, uint32_t requestId, uint32_t cacheId,
                                      uint32_t status,
                                      const NabroClientPrivatePortalDataCacheCounts& counts)
{
    PortalDataCacheSendActivityResponse(core, NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_SHIFT,
                                        requestId, cacheId, status, counts);
}

void PortalDataCacheSendClearResponse(AppLogic* core, uint32_t cacheId, uint32_t status)
{
    // The initialiser is positional: action, cache id, status. Reordering the fields of the record
    // would silently swap these values, since they are all plain numbers.
    NabroClientPrivateOutEventPortalDataCacheClear r{NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_CLEAR,
                                                     cacheId, status};
    Send(core, &r, sizeof r);
}

void PortalDataCacheSendStopResponse(AppLogic* core, uint32_t cacheId, uint32_t status)
{
    NabroClientPrivateOutEventPortalDataCacheClear r{NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP,
                                                     cacheId, status};
    Send(core, &r, sizeof r);
}

void PortalDataCacheSendPauseResponse(AppLogic* core, uint32_t cacheId, uint32_t status,
                                      uint32_t requestId)
{
    // In the record the status comes before the request id, the same order as the parameters.
    // AnswerNotQueued likewise passes the request id last.
    NabroClientPrivateOutEventPortalDataCachePause r{NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_PAUSE,
                                                     cacheId, status, requestId};
    Send(core, &r, sizeof r);
}

void PortalDataCacheSendResumeResponse(AppLogic* core, uint32_t cacheId, uint32_t status,
                                       uint32_t requestId)
{
    NabroClientPrivateOutEventPortalDataCachePause r{NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RESUME,
                                                     cacheId, status, requestId};
    Send(core, &r, sizeof r);
}

// Used from two threads: the cache thread passes 1 or 2, while AnswerNotQueued passes 2 on the
// sender's thread. Status 1 makes it read the cache, which belongs to the cache thread, so other
// threads should pass only a failure status.
void PortalDataCacheSendRetrieveResponse(
    AppLogic* core, const NabroClientPrivateInEventPortalDataCacheRetrieve* request,
    uint32_t status)
{
    if (!HaveCore(core) || !request)
        return;
    auto* r = new (std::nothrow) NabroClientPrivateOutEventPortalDataCacheRetrieve();
    // When memory runs out the request gets no answer at all, not even a failure.
    if (!r)
        return;
    r->action = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_RETRIEVE;
    r->requestId = request->requestId;
    r->cacheId = request->cacheId;
    r->status = status;
    if (status == 1)
    {
        PortalDataCacheReadRequest read{};
        read.cacheId = request->cacheId;
        read.status = status;
        read.firstIndex = request->firstIndex;
        read.numEntries = request->numEntries;
        read.noLock = true;
        read.excludeMyContacts = request->excludeMyContacts;
        read.excludeMyRooms = request->excludeMyRooms;
        read.excludeDisabled = request->excludeDisabled;
        PortalDataCacheCreateRetrieveResponse(core, &read, r);
    }
    // The whole record is sent even on failure; its entries are then still zero from the value
    // initialisation above.
    Send(core, r, sizeof *r);
    delete r;
}

// ---- Entry points ----

void PortalDataCacheProcessEvent(AppLogic* core, const void* record, size_t size)
{
    if (!record || size < sizeof(uint32_t))
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Invalid paramter");
        return;
    }
    uint32_t action;
    memcpy(&action, record, sizeof action);
    // A start is split off because it may have to create the thread, whereas the other actions
    // need one that is already there.
    if (action == NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START)
    {
        auto start = ReadRecord<NabroClientPrivateInEventPortalDataCacheStart>(record, size);
        // The record may fill the field without a terminator, or be cut short. After this the
        // field is a valid string in both cases.
        start.searchString[sizeof start.searchString - 1] = '\0';
        // Start is the only action whose cache id is checked on the sender's thread. The others
        // are queued with any id and leave the check to their handlers.
        if (start.cacheId > NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS_ENTITY_ID)
        {
            RUX_LOG(RUX_LOG_DEBUG, Category(), "Unknown chache id = %d",
                    static_cast<int>(start.cacheId));
            AnswerStartFailed(core, start);
            return;
        }
        ProcessPortalDataCacheStart(core, start);
        return;
    }
    if (QueuedSize(action) == 0)
    {
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Unknown request type = %d", static_cast<int>(action));
        // An unknown action has no known answer layout, so it is only logged.
        return;
    }
    PortalDataCacheSendAppInEvent(core, action, record, size);
}

// Starts and stops made by the client itself and not by the application. Start is accepted only
// for the entity id list, stop for any known cache; both then take the same path as an application
// record.
void PortalDataCacheSendRequest(AppLogic* core, uint32_t action, uint32_t cacheId)
{
    const NabroClientSoapCoreServices* s = Services();
    if (action == NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START)
    {
        if (cacheId != NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS_ENTITY_ID)
        {
            RUX_LOG(RUX_LOG_INFO, Category(), "Unexpected cache id = %u", cacheId);
            return;
        }
        NabroClientPrivateInEventPortalDataCacheStart start{};
        start.action = action;
        start.cacheId = cacheId;
        PortalDataCacheProcessEvent(core, &start, sizeof start);
        return;
    }
    if (action == NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_STOP)
    {
        if (cacheId > NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS_ENTITY_ID)
        {
            RUX_LOG(RUX_LOG_INFO, Category(), "Invalid cache id = %u", cacheId);
            return;
        }
        if (!core || !s)
            return;
        // Without this look at the slot, a stop with no thread would reach AnswerNotQueued and
        // send the application a failure answer it never asked for.
        s->LockPortalDataCache(core);
        const bool running = s->GetPortalDataCache(core) != nullptr;
        // Released before the call below, because QueueOnThread takes the lock itself. The thread
        // may go in between; the stop then takes the ordinary NoThread path.
        s->UnlockPortalDataCache(core);
        if (!running)
            return;
        NabroClientPrivateInEventPortalDataCacheClear stop{action, cacheId};
        PortalDataCacheProcessEvent(core, &stop, sizeof stop);
        return;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "Request %u is not handled", action);
}

void PortalDataCacheManageCacheRequest(AppLogic* core, uint32_t operation, uint32_t cacheId,
                                       const char* entityId)
{
    const NabroClientSoapCoreServices* s = Services();
    if (operation != 1 && operation != 2)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "Action type %u is not handled", operation);
        return;
    }
    if (!core || !s)
        return;
    s->LockPortalDataCache(core);
    const bool running = s->GetPortalDataCache(core) != nullptr;
    s->UnlockPortalDataCache(core);
    // With no thread there is no list to change, so the request is dropped quietly and before its
    // cache id is looked at.
    if (!running)
        return;
    if (cacheId != NABRO_CLIENT_PRIVATE_CACHE_MY_CONTACTS_ENTITY_ID)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "Cache id = %u is invalid for this request.", cacheId);
        return;
    }
    NabroClientPrivateInEventPortalDataCacheManage manage{};
    manage.action = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_MANAGE;
    manage.cacheId = cacheId;
    manage.operation = operation;
    // A null id is sent as an empty one, so the handler still finds a terminated string.
    RuxStrLCpy(manage.entityId, entityId ? entityId : "", sizeof manage.entityId);
    PortalDataCacheProcessEvent(core, &manage, sizeof manage);
}

// Takes a portal response on the caller's thread and leaves its parsing to the cache thread. The
// payload is copied into the event, so the caller keeps its own buffer. A response that cannot be
// queued is dropped with a log entry and no answer.
void PortalDataCacheEventCallBack(AppLogic* core, uint32_t event, const void* payload, size_t size)
{
    (void)event;
    if (!core || !payload || !size)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                     "Paramater error - not sending msg to Portal Data cache thread");
        return;
    }
    const Queued outcome =
        QueueOnThread(core, PORTAL_DATA_CACHE_EVENT_PORTAL_RESPONSE, payload, size);
    if (outcome == Queued::NoThread)
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                     "Portal Data cache thread terminated - msg ignored");
    else if (outcome == Queued::Failed)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Failed to send SOAP response to Portal Data Cache thread");
}

// Copies the payload and gives the event to the queue. On true the cache thread owns the event and
// frees it; on false everything allocated here has been freed. The caller must keep the thread
// object alive during the call, which QueueOnThread does by holding the lock.
bool PushEventOnPortalDataCacheThreadQueue(PortalDataCacheThread* thread, uint32_t source,
                                           const void* payload, size_t size)
{
    if (!thread)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Invalid paramter");
        return false;
    }
    RuxAllocator* allocator = thread->allocator;
    auto* event = static_cast<PortalDataCacheEvent*>(
        RuxAllocatorAllocate(allocator, sizeof(PortalDataCacheEvent)));
    if (!event)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxAllocatorAllocate() could not allocate event");
        return false;
    }
    event->source = source;
    // Set before the payload is considered, so that an event without one is still valid: FreeEvent
    // skips the null pointer and PortalDataCacheProcessAppEvent ignores the event.
    event->payload = nullptr;
    event->size = 0;
    if (payload && size)
    {
        event->payload = RuxAllocatorAllocate(allocator, size);
        if (!event->payload)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "RuxAllocatorAllocate() could not allocate data!");
            RuxAllocatorDeallocate(allocator, event, sizeof *event);
            return false;
        }
        memcpy(event->payload, payload, size);
        event->size = size;
    }
    for (int attempt = 0; attempt < kPushTries; ++attempt)
    {
        if (RuxQueueTryPush(&thread->queue, event))
        {
            // The wake has to follow the push. A thread woken earlier could find the queue still
            // empty and go back to sleep.
            RuxInterruptableSleeperWake(&thread->wake);
            return true;
        }
        // A stopped queue takes nothing more, so waiting for room would be useless. Only a full
        // queue is tried again, to let the thread pop something meanwhile.
        if (RuxQueueIsStopped(&thread->queue))
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "RuxQueueTryPush() failed, queue stopped!");
            break;
        }
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxQueueTryPush() failed, queue probably full!");
        RuxThreadSleep(RuxTimeFromMilliseconds(10));
    }
    FreeEvent(allocator, event);
    return false;
}

// The thread's main loop. It first handles the start that created it, then pops events until the
// queue is stopped. The terminated flag alone does not end it: the thread stays and drains events
// unhandled until PortalDataCacheDestroyAll stops the queue.
intptr_t PortalDataCacheThreadEntry(RuxThread* self, void* argument)
{
    (void)self;
    auto* thread = static_cast<PortalDataCacheThread*>(argument);
    if (thread->pendingStart)
    {
        auto start = ReadRecord<NabroClientPrivateInEventPortalDataCacheStart>(
            thread->pendingStart, thread->pendingStartSize);
        // The local copy is complete, so the block can go before the start is handled. Clearing
        // the pointer keeps FreeThreadObject from freeing it a second time.
        RuxAllocatorDeallocate(thread->allocator, thread->pendingStart, thread->pendingStartSize);
        thread->pendingStart = nullptr;
        thread->pendingStartSize = 0;
        ProcessPortalDataCacheStartEvent(thread->core, &start);
    }
    for (;;)
    {
        // Leaves at once, even with events still queued. PortalDataCacheDestroyAll frees those
        // after the join.
        if (RuxQueueIsStopped(&thread->queue))
            break;
        void* item = nullptr;
        const RuxQueueStatus status = RuxQueueTryPop(&thread->queue, &item);
        if (status == RUX_QUEUE_STATUS_EMPTY)
        {
            // Idle: until a push or the stop wakes the thread, or a search's time-out is due.
            const RuxTime deadline =
                thread->terminated.load() ? RUX_TIME_INFINITE : PortalDataCacheNextSearchDeadline();
            // A true result means the thread was woken, so the loop simply tries the queue again.
            // A false one is taken as the deadline having passed. Once terminated the deadline is
            // infinite, as only the stop or another push matters then.
            if (!RuxInterruptableSleeperSleepUntil(&thread->wake, deadline) &&
                !thread->terminated.load())
                PortalDataCacheCheckSearchTimeouts(thread->core);
            continue;
        }
        // The queue was stopped between the test above and the pop, but an item still came out. It
        // belongs to this thread now and has to be freed here, unhandled.
        if (status == RUX_QUEUE_STATUS_STOPPED)
        {
            FreeEvent(thread->allocator, static_cast<PortalDataCacheEvent*>(item));
            break;
        }
        if (status == RUX_QUEUE_STATUS_STOPPED_AND_EMPTY)
            break;
        if (status != RUX_QUEUE_STATUS_OK)
        {
            RUX_LOG(RUX_LOG_ERROR, Category(), "RuxQueuePop() returned unknown status of %u!",
                    static_cast<uint32_t>(status));
            break;
        }
        auto* event = static_cast<PortalDataCacheEvent*>(item);
        // A stop may leave further events behind it in the queue. Their caches are gone, so they
        // are only freed.
        if (!thread->terminated.load())
        {
            if (event->source == PORTAL_DATA_CACHE_EVENT_APPLICATION)
                PortalDataCacheProcessAppEvent(thread, event->payload, event->size);
            else if (event->source == PORTAL_DATA_CACHE_EVENT_PORTAL_RESPONSE)
                PortalDataCacheProcessSoapEvent(thread->core, event->payload, event->size);
            else
                RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                             "Unknown event type in portal data cache thread Queue");
        }
        FreeEvent(thread->allocator, event);
        // A busy queue must not keep a due time-out waiting.
        if (!thread->terminated.load())
            PortalDataCacheCheckSearchTimeouts(thread->core);
        // Tested again because the event just handled may have been the stop that set the flag.
        // The test follows every pop, so each event drained after termination sends the destruct
        // event once more.
        if (thread->terminated.load())
        {
            const NabroClientSoapCoreServices* s = Services();
            if (!s || !s->SendEventPortalDataCacheThreadDestruct(thread->core))
                RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                             "AppLogicSendEventPortalDataCacheThreadDestruct() returned error!");
        }
    }
    return 0;
}

// Ends the thread if there is one, then destroys all cache objects, which happens even when no
// thread was running. It joins the thread and so must not be called from it.
void PortalDataCacheDestroyAll(AppLogic* core)
{
    const NabroClientSoapCoreServices* s = Services();
    if (!core || !s)
        return;
    s->LockPortalDataCache(core);
    PortalDataCacheThread* thread = s->GetPortalDataCache(core);
    // Emptying the slot under the lock cuts off new senders and waits for a push in progress. The
    // lock is then released before the join, because the stop handler on the cache thread takes it
    // too and would otherwise block for ever.
    s->SetPortalDataCache(core, nullptr);
    s->UnlockPortalDataCache(core);
    if (thread)
    {
        // Stop before wake, so that a sleeping thread finds the queue stopped when it looks again
        // and leaves its loop.
        RuxQueueStop(&thread->queue);
        RuxInterruptableSleeperWake(&thread->wake);
        RuxThreadDestruct(&thread->thread);  // joins
        void* item = nullptr;
        // While items remain, a stopped queue returns STOPPED along with one of them; when it is
        // empty the status changes and the loop ends. The events must be freed before
        // FreeThreadObject, as the allocator is reached through the thread.
        while (RuxQueueTryPop(&thread->queue, &item) == RUX_QUEUE_STATUS_STOPPED)
            FreeEvent(thread->allocator, static_cast<PortalDataCacheEvent*>(item));
        RuxQueueDestruct(&thread->queue);
        FreeThreadObject(thread);
    }
    // Done after the join, when the cache thread can no longer be using these objects. The three
    // slots are the ones the stop handler tests as main[0] to main[2].
    for (uint32_t slot = 0; slot < 3; ++slot)
    {
        PortalDataCacheDestroyShadow(slot);
        PortalDataCacheDestroyMain(slot);
    }
    PortalDataCacheDestroyEntityIdList();
}
