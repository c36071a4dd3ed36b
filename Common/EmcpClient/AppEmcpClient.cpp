/*
 * Keeps one connection to a conference manager alive by handing work to a single worker thread
 * through a bounded queue. Start, stop, send and status calls queue records, and Dispatch handles
 * them one at a time on that thread. Callbacks from the endpoint client arrive on its own threads,
 * move the shared state and report events to the application. Both sides share atomics for the
 * state, the current endpoint client and the update flags, plus a status record guarded by the
 * endpoint's mutex. The module must be initialised before log calls have a category, and status
 * updates flow only after the StartUpdates callback. Request records reported to the application
 * go back through the matching Close function.
 */
#include "AppEmcpClient.h"

#include <atomic>
#include <cstring>
#include <new>

#include "AppEmcpInternal.h"
#include "RuxDataBuffer.h"
#include "RuxInitTable.h"

namespace
{
// Small on purpose of bounded memory: at most ten records wait, and a push beyond that goes
// through the retry loop in PushEventOnEmcpQueue.
constexpr size_t kQueueCapacity = 10;
// With the 10 ms delay after each failed try, a queue that stays full holds the pushing thread for
// about 3 x 10 = 30 ms before the push gives up.
constexpr int kPushTries = 3;
const RuxTime kPushRetryDelay = RuxTimeFromMilliseconds(10);
// Wait before an EndpointChanged that was not received is sent again.
const RuxTime kRetryDelay = RuxTimeFromSeconds(5);
const RuxTime kExitPollStep = RuxTimeFromMilliseconds(25);
constexpr int kExitPollSteps = 10;  // 250 ms
const RuxTime kWaitForStateStep = RuxTimeFromMilliseconds(100);

// The one counter that both module calls hand to the init table; no other code here touches it.
int32_t g_initCount = 0;
// -1 stands for "not registered". It is atomic because the worker, the endpoint client's threads
// and application threads read it for their log calls.
std::atomic<RuxLogCategory> g_category{-1};

bool RegisterCategory(void)
{
    g_category = RuxLogRegisterCategory("AppEmcpClient", "XML-based protocol with NabroManager");
    return g_category != -1;
}

// Drops the stored id only. A log call made after this passes -1 as its category.
void ForgetCategory(void)
{
    g_category = -1;
}

// Each row pairs a setup function with its undo, so a new row needs both halves.
const RuxInitTable kTable[] = {
    {RuxCsEpClientInitialize, RuxCsEpClientUninitialize},
    {RegisterCategory, ForgetCategory},
};

// A relaxed load is enough: the id is a lone number, and no other data is published through it.
RuxLogCategory Category()
{
    return g_category.load(std::memory_order_relaxed);
}

// START and STATUS_CHANGE carry the address of an allocated record, SEND_APP_MSG carries the raw
// message bytes, and the other kinds carry no data.
enum QueueEventKind : uint32_t
{
    EMCP_QUEUE_START = 0,
    EMCP_QUEUE_STOP = 1,
    EMCP_QUEUE_EXIT = 2,
    EMCP_QUEUE_SEND_UPDATE = 4,
    EMCP_QUEUE_STATUS_CHANGE = 5,
    EMCP_QUEUE_SEND_APP_MSG = 6,
};

// Heap record whose address travels through the queue. After a successful push the consumer frees
// it with ReleaseEvent; after a failed one PushEventOnEmcpQueue has already freed it.
struct QueueEvent
{
    uint32_t kind;
    void* data;  // a copy owned by the event, or null
    // Bytes in data, 0 when data is null. For START and STATUS_CHANGE this is the size of a
    // pointer, such as 8 on a 64-bit build, and not the size of the record pointed to.
    size_t size;
};

// UPDATING counts as registered too, so a move between the two states is no registration change
// for AppEmcpUpdateState.
bool IsRegisteredState(uint32_t state)
{
    return state == APP_EMCP_STATE_REGISTERED || state == APP_EMCP_STATE_UPDATING;
}

// The strings go first because they live inside the block that is freed last. Both must have been
// constructed.
void ReleaseStateInfo(RuxAllocator* allocator, EcmpEndpointStateInfo* info)
{
    RuxStringDestruct(&info->conferenceId);
    RuxStringDestruct(&info->routerId);
    RuxAllocatorDeallocate(allocator, info, sizeof *info);
}

// Releases an event and what it owns (the connect request or status record behind the data).
void ReleaseEvent(AppEmcpClient* client, QueueEvent* event)
{
    if (event->data)
    {
        // The data holds the address of the request, so the size is compared with that of a
        // pointer before the address is read out.
        if (event->kind == EMCP_QUEUE_START && event->size == sizeof(AppEmcpConnectRequest*))
        {
            AppEmcpConnectRequest* request;
            std::memcpy(&request, event->data, sizeof request);
            // Null means that Dispatch passed the request on to EmcpClientStart. A non-null
            // address is a request that was never handled, for example one drained by
            // AppEmcpClientDestroy, and it is released here.
            if (request)
            {
                AppEmcpConnectRequestRelease(request);
                RuxAllocatorDeallocate(client->allocator, request, sizeof *request);
            }
        }
        else if (event->kind == EMCP_QUEUE_STATUS_CHANGE &&
                 event->size == sizeof(EcmpEndpointStateInfo*))
        {
            EcmpEndpointStateInfo* info;
            std::memcpy(&info, event->data, sizeof info);
            // EmcpStatusChange only copies from the record, so it is freed here whether or not the
            // event was handled.
            if (info)
                ReleaseStateInfo(client->allocator, info);
        }
        // Freed after the branches above, which read the record's address out of this block.
        RuxAllocatorDeallocate(client->allocator, event->data, event->size);
    }
    RuxAllocatorDeallocate(client->allocator, event, sizeof *event);
}

// Copies the given bytes into a new event and tries to queue it. On true the queue holds the event
// and whatever its data points to; on false nothing is kept and the caller must release what it
// passed by address.
bool PushEventOnEmcpQueue(AppEmcpClient* client, uint32_t kind, const void* data, size_t size)
{
    auto* event =
        static_cast<QueueEvent*>(RuxAllocatorAllocate(client->allocator, sizeof(QueueEvent)));
    if (!event)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxAllocatorAllocate() could not allocate event");
        return false;
    }
    *event = QueueEvent{kind, nullptr, 0};
    // Null data or a size of 0 leaves the event without a block, so an empty application message
    // travels as null and 0.
    if (data && size > 0)
    {
        event->data = RuxAllocatorAllocate(client->allocator, size);
        if (!event->data)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "RuxAllocatorAllocate() could not allocate data!");
            RuxAllocatorDeallocate(client->allocator, event, sizeof *event);
            return false;
        }
        std::memcpy(event->data, data, size);
        event->size = size;
    }
    for (int attempt = 0; attempt < kPushTries; ++attempt)
    {
        if (RuxQueueTryPush(&client->queue, event))
            return true;
        // Waiting makes sense for a full queue, since the worker may pop an event meanwhile. A
        // stopped queue ends the tries at once.
        if (RuxQueueIsStopped(&client->queue))
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "RuxQueueTryPush() failed, queue stopped!");
            break;
        }
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxQueueTryPush() failed, queue probably full!");
        // Sleeps on the thread that pushes, which may be the application's, the retry timer's or
        // one of the endpoint client's.
        RuxThreadSleep(kPushRetryDelay);
    }
    // The caller still owns what the data points to: only the copy and the record go.
    if (event->data)
        RuxAllocatorDeallocate(client->allocator, event->data, event->size);
    RuxAllocatorDeallocate(client->allocator, event, sizeof *event);
    return false;
}

// Logs a failed push and passes the result on. The default arguments serve the kinds that carry no
// data.
bool Push(AppEmcpClient* client, uint32_t kind, const void* data = nullptr, size_t size = 0)
{
    if (PushEventOnEmcpQueue(client, kind, data, size))
        return true;
    RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "PushEventOnEmcpQueue() returned error");
    return false;
}

// Values outside the four listed become None, so a number that the application passed to
// AppEmcpEndpointReportAnswer cannot reach the endpoint client untranslated.
RuxCsEpClientLastRing TranslateLastRing(uint32_t lastRing)
{
    switch (lastRing)
    {
        case APP_EMCP_LAST_RING_BUSY:
            return RUXCSEPCLIENT_LastRing_Busy;
        case APP_EMCP_LAST_RING_ACCEPTED:
            return RUXCSEPCLIENT_LastRing_Accepted;
        case APP_EMCP_LAST_RING_REJECTED:
            return RUXCSEPCLIENT_LastRing_Rejected;
        case APP_EMCP_LAST_RING_NOT_ANSWERED:
            return RUXCSEPCLIENT_LastRing_NotAnswered;
        default:
            return RUXCSEPCLIENT_LastRing_None;
    }
}

// AppEmcpEndpointReportCancelCall is the report that stores 1; the other reports store 0, which
// becomes None.
RuxCsEpClientLastAlert TranslateLastAlert(uint32_t lastAlert)
{
    return lastAlert == 1 ? RUXCSEPCLIENT_LastAlert_Canceled : RUXCSEPCLIENT_LastAlert_None;
}

// Turns the numeric reason of a StopAlert command into the value the application sees. For example
// 3 gives BUSY, while 4 or above gives OTHER.
uint32_t TranslateRejectReason(uint32_t reason)
{
    switch (reason)
    {
        case 0:
            return APP_EMCP_REJECT_NOT_ANSWERED;
        case 1:
            return APP_EMCP_REJECT_REJECTED;
        case 2:
            return APP_EMCP_REJECT_SYSTEM;
        case 3:
            return APP_EMCP_REJECT_BUSY;
        default:
            return APP_EMCP_REJECT_OTHER;
    }
}

// Copies the status info into the caller's record (strings constructed); false when a string
// cannot be copied.
bool CopyStatus(AppEmcpEndpoint* endpoint, EcmpEndpointStateInfo* copy)
{
    // Held for the whole copy, so that the strings and flags belong to the same status. Callers
    // then work from the copy without holding the mutex.
    RuxMutexGuard guard(&endpoint->mutex);
    if (!RuxStringConstructCopy(&copy->conferenceId, &endpoint->status.conferenceId))
        return false;
    if (!RuxStringConstructCopy(&copy->routerId, &endpoint->status.routerId))
    {
        // Undoes the first string, so a caller that gets false has nothing to destruct.
        RuxStringDestruct(&copy->conferenceId);
        return false;
    }
    copy->ringing = endpoint->status.ringing;
    copy->alerting = endpoint->status.alerting;
    copy->lastRing = endpoint->status.lastRing;
    copy->lastAlert = endpoint->status.lastAlert;
    return true;
}

// Sends the status info as EndpointChanged; the caller has checked that it may.
void SendEndpointChanged(AppEmcpClient* client, RuxCsEpClient* epClient)
{
    AppEmcpEndpoint* endpoint = client->endpoint;
    // This send takes the place of the retry that the timer would have queued.
    RuxTimerStop(&endpoint->retryTimer);
    EcmpEndpointStateInfo copy;
    if (!CopyStatus(endpoint, &copy))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "EcmpEndpointStateInfoConstructCopy returned error");
        // Both callers have set updatePending before coming here, so the update is still marked as
        // owed.
        return;
    }
    // Both flags change before the call because the acknowledgement can arrive on another thread
    // before the call returns. Setting updating afterwards could overwrite the false stored by
    // EmcpEndpointChangedCB and postpone all later updates; clearing updatePending afterwards
    // could make that callback queue a needless send.
    endpoint->updating = true;
    endpoint->updatePending = false;
    if (!RuxCsEpClientSendEndpointChanged(epClient, endpoint, &copy.conferenceId, &copy.routerId,
                                          copy.ringing, TranslateLastRing(copy.lastRing),
                                          copy.alerting, TranslateLastAlert(copy.lastAlert)))
    {
        // A send that was refused brings no acknowledgement, so the in-flight mark is taken back
        // and the update is owed again.
        endpoint->updating = false;
        endpoint->updatePending = true;
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "RuxCsEpClientSendEndpointChanged() returned error");
    }
    RuxStringDestruct(&copy.conferenceId);
    RuxStringDestruct(&copy.routerId);
}

// Handles the request queued by StartUpdates, by an acknowledgement with a change still owed, and
// by the retry timer. The pending mark is set first, so an early return leaves the update
// remembered.
void EmcpSendUpdate(AppEmcpClient* client)
{
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "EMCP Send Update event");
    AppEmcpEndpoint* endpoint = client->endpoint;
    endpoint->updatePending = true;
    RuxCsEpClient* epClient = client->endpointClient.load();
    // Being registered is not enough: the state must have reached UPDATING, which
    // EmcpStartUpdatesCB sets.
    if (!epClient || client->state.load() != APP_EMCP_STATE_UPDATING)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                     "Currently not updating. Ignoring Send Update event");
        return;
    }
    // One EndpointChanged is in flight at a time. Its acknowledgement finds updatePending set and
    // queues another send, so two changes made meanwhile can merge into one update with the latest
    // status.
    if (endpoint->updating.load())
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                     "Received Send Update event while updating. Postponed");
        return;
    }
    SendEndpointChanged(client, epClient);
}

// Replaces the shared status, ids included, and then sends it or leaves it pending. The record
// itself stays with the event.
void EmcpStatusChange(AppEmcpClient* client, EcmpEndpointStateInfo* info)
{
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "EMCP Status change event");
    AppEmcpEndpoint* endpoint = client->endpoint;
    {
        // The inner block releases the mutex before SendEndpointChanged, whose CopyStatus locks
        // the same mutex on this thread.
        RuxMutexGuard guard(&endpoint->mutex);
        if (!RuxStringAssign(&endpoint->status.conferenceId, &info->conferenceId) ||
            !RuxStringAssign(&endpoint->status.routerId, &info->routerId))
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "EcmpEndpointStateInfoConstructCopy returned error");
        endpoint->status.ringing = info->ringing;
        endpoint->status.alerting = info->alerting;
        endpoint->status.lastRing = info->lastRing;
        endpoint->status.lastAlert = info->lastAlert;
    }
    // Set ahead of the checks, so the change stays owed on the paths that do not send now.
    // EmcpStartUpdatesCB or the next acknowledgement picks it up.
    endpoint->updatePending = true;
    RuxCsEpClient* epClient = client->endpointClient.load();
    if (epClient && client->state.load() == APP_EMCP_STATE_UPDATING)
    {
        if (endpoint->updating.load())
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                         "Received Status Change event while updating. Postponed");
        else
            SendEndpointChanged(client, epClient);
    }
    else
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                     "Currently not updating. Ignoring Status change event");
    }
}

// Sends one application message. Unlike a status update, a message is not kept for later: without
// a registered connection it is dropped with a warning, although the sender was told true when it
// was queued.
void EmcpSendAppMsg(AppEmcpClient* client, const QueueEvent* event)
{
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Received a Send App Msg event");
    RuxCsEpClient* epClient = client->endpointClient.load();
    if (!epClient || !IsRegisteredState(client->state.load()))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                     "Trying to send App message while not registered. Message dropped");
        return;
    }
    RuxDataBuffer buffer;
    // An empty message still gets a buffer: size 0 gives a capacity of 1, and the length is then
    // set to 0 below.
    if (!RuxDataBufferConstruct(&buffer, event->size > 0 ? event->size : 1, client->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxDataBufferConstruct failed");
        return;
    }
    // The data is null for an empty message, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (event->size > 0)
        std::memcpy(RuxDataBufferGetData(&buffer), event->data, event->size);
    RuxDataBufferSetLength(&buffer, event->size);
    if (!RuxCsEpClientSendAppEvent(epClient, client->endpoint, &buffer))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Failed to send application message");
    RuxDataBufferDestruct(&buffer);
}

// Closes the connection in a fixed order: request an exit, wait a bounded time, withdraw the
// shared pointer, then stop and destroy the endpoint client. It runs on the worker, or on the
// destroying thread once the worker has been joined, and does nothing when there is no connection.
void EmcpClientStop(AppEmcpClient* client)
{
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "EMCP Client Stop event");
    RuxCsEpClient* epClient = client->endpointClient.load();
    if (!epClient)
        return;
    if (IsRegisteredState(client->state.load()))
    {
        // The state moves to EXITING before the exit is requested. The acknowledgement may come on
        // another thread before the call returns, and a later store of EXITING would overwrite its
        // IDLE and make the wait below run to its end.
        AppEmcpUpdateState(client, APP_EMCP_STATE_EXITING);
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Calling RuxCsEpClientExit()");
        (void)RuxCsEpClientExit(epClient);
    }
    // The acknowledgement arrives on the endpoint client's thread; the steps are counted rather
    // than measured so that the bound holds under a virtual clock too.
    for (int step = 0; step < kExitPollSteps && client->state.load() != APP_EMCP_STATE_IDLE; ++step)
        RuxThreadSleep(kExitPollStep);
    {
        // AppEmcpClientGetParticipantId uses the endpoint client under this lock, so once the
        // pointer is cleared here no such call is still inside it. The pointer has to stay set
        // during the wait above, because EmcpStatusChangedCB accepts the exit acknowledgement only
        // while IsOwn matches.
        RuxMutexGuard guard(&client->endpointClientLock);
        client->endpointClient.store(nullptr);
    }
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Calling RuxCsEpClientStop()");
    RuxCsEpClientStop(epClient);
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Calling RuxCsEpClientDestruct()");
    RuxCsEpClientDestruct(epClient);
    RuxAllocatorDeallocate(client->allocator, epClient, sizeof *epClient);
    // The acknowledgements the stop cut short would retry towards a connection that is gone; a
    // pending update goes out after the next StartUpdates.
    RuxTimerStop(&client->endpoint->retryTimer);
    // No acknowledgement can be expected for an update cut off by the stop. Left true, the flag
    // would postpone the updates of the next connection.
    client->endpoint->updating = false;
    // The state is stored directly here, without an event: a client that was registered had its
    // UNREGISTERED event when it entered EXITING.
    if (client->state.load() != APP_EMCP_STATE_IDLE)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                     "Terminated EMCP connection without waiting for Exit ack");
        client->state.store(APP_EMCP_STATE_IDLE);
    }
    else
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, Category(), "Connection to NabroManager terminated");
    }
    client->connectionType.store(APP_EMCP_CONNECTION_NONE);
}

// Answers false to stop the thread.
bool Dispatch(AppEmcpClient* client, QueueEvent* event)
{
    bool more = true;
    switch (event->kind)
    {
        case EMCP_QUEUE_START:
        {
            // The event's data is the address of the request. A size other than that of a pointer
            // leaves the request null and nothing is started.
            AppEmcpConnectRequest* request = nullptr;
            if (event->data && event->size == sizeof request)
                std::memcpy(&request, event->data, sizeof request);
            // The handler owns the request from here.
            if (event->data)
                std::memset(event->data, 0, event->size);
            // The data was cleared before this call, so ReleaseEvent below finds null and does not
            // free the request a second time.
            if (request)
                EmcpClientStart(client, request);
            break;
        }
        case EMCP_QUEUE_STOP:
            EmcpClientStop(client);
            break;
        case EMCP_QUEUE_EXIT:
            // Does the work of STOP first, so the connection is gone before the thread ends.
            EmcpClientStop(client);
            more = false;
            break;
        case EMCP_QUEUE_SEND_UPDATE:
            EmcpSendUpdate(client);
            break;
        case EMCP_QUEUE_STATUS_CHANGE:
        {
            EcmpEndpointStateInfo* info = nullptr;
            if (event->data && event->size == sizeof info)
                std::memcpy(&info, event->data, sizeof info);
            if (info)
                EmcpStatusChange(client, info);
            break;
        }
        case EMCP_QUEUE_SEND_APP_MSG:
            EmcpSendAppMsg(client, event);
            break;
        default:
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Unknnown event type in EMCP Queue");
            break;
    }
    // Runs for every kind, unknown ones included, and only after the handler is done with the
    // data.
    ReleaseEvent(client, event);
    return more;
}

// Pops events until EXIT is handled or the queue is stopped. Since this is the only consumer while
// it runs, handlers never overlap and need no lock against each other.
intptr_t EmcpThread(RuxThread*, void* argument)
{
    auto* client = static_cast<AppEmcpClient*>(argument);
    while (!RuxQueueIsStopped(&client->queue))
    {
        void* item = nullptr;
        const RuxQueueStatus status = RuxQueuePop(&client->queue, &item);
        if (status == RUX_QUEUE_STATUS_OK)
        {
            // False comes from EXIT. Records queued behind it stay in the queue for
            // AppEmcpClientDestroy to free.
            if (!Dispatch(client, static_cast<QueueEvent*>(item)))
                break;
            continue;
        }
        // This status still delivers an item. It is freed without being handled, and the rest of
        // the queue is drained by AppEmcpClientDestroy.
        if (status == RUX_QUEUE_STATUS_STOPPED)
            ReleaseEvent(client, static_cast<QueueEvent*>(item));
        else if (status != RUX_QUEUE_STATUS_STOPPED_AND_EMPTY)
            RUX_LOG(RUX_LOG_ERROR, Category(), "RuxQueuePop() returned unknown status of %u!",
                    static_cast<unsigned>(status));
        break;
    }
    return 0;
}

// Only queues the resend, because sending and the bookkeeping around it belong to the worker.
void EndpointRetryTimerExpired(RuxTimer*, void* userData)
{
    auto* endpoint = static_cast<AppEmcpEndpoint*>(userData);
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Endpoint retry time expired");
    (void)Push(endpoint->client, EMCP_QUEUE_SEND_UPDATE);
}

// Builds the endpoint in allocator memory, undoing the finished steps when a later one fails. The
// client's allocator and timerManager must already be set.
AppEmcpEndpoint* EmcpEndpointCreate(AppEmcpClient* client)
{
    void* block = RuxAllocatorAllocate(client->allocator, sizeof(AppEmcpEndpoint));
    if (!block)
        return nullptr;
    // Placement new gives the members, atomics among them, their initial values. That is why each
    // way out calls the destructor by hand before freeing the block.
    auto* endpoint = new (block) AppEmcpEndpoint{};
    endpoint->client = client;
    if (!RuxMutexConstruct(&endpoint->mutex))
    {
        endpoint->~AppEmcpEndpoint();
        RuxAllocatorDeallocate(client->allocator, block, sizeof(AppEmcpEndpoint));
        return nullptr;
    }
    if (!RuxStringConstructDefault(&endpoint->status.conferenceId, client->allocator) ||
        !RuxStringConstructDefault(&endpoint->status.routerId, client->allocator))
    {
        RuxStringDestruct(&endpoint->status.conferenceId);
        RuxMutexDestruct(&endpoint->mutex);
        endpoint->~AppEmcpEndpoint();
        RuxAllocatorDeallocate(client->allocator, block, sizeof(AppEmcpEndpoint));
        return nullptr;
    }
    // Comes last, so none of the failure paths above has a timer to tear down. The timer keeps the
    // endpoint's address for its callback.
    RuxTimerConstruct(&endpoint->retryTimer, EndpointRetryTimerExpired, endpoint,
                      client->timerManager);
    return endpoint;
}

void EmcpEndpointDestroy(AppEmcpEndpoint* endpoint)
{
    // Read out first, since the endpoint can no longer be asked once its destructor has run.
    RuxAllocator* allocator = endpoint->client->allocator;
    // The timer goes before the other members because its callback uses the endpoint.
    RuxTimerDestruct(&endpoint->retryTimer);
    RuxStringDestruct(&endpoint->status.conferenceId);
    RuxStringDestruct(&endpoint->status.routerId);
    RuxMutexDestruct(&endpoint->mutex);
    endpoint->~AppEmcpEndpoint();
    RuxAllocatorDeallocate(allocator, endpoint, sizeof(AppEmcpEndpoint));
}

// Queues STATUS_CHANGE with a fresh record (empty ids, not ringing or alerting).
bool ReportStatus(AppEmcpEndpoint* endpoint, uint32_t lastRing, uint32_t lastAlert)
{
    // Builds the record in three steps and undoes the earlier ones on failure. Once queued, the
    // record replaces the whole status, so ids stored by AppEmcpEndpointReportJoin become empty.
    if (!endpoint)
        return false;
    AppEmcpClient* client = endpoint->client;
    auto* info = static_cast<EcmpEndpointStateInfo*>(
        RuxAllocatorAllocate(client->allocator, sizeof(EcmpEndpointStateInfo)));
    if (!info)
        return false;
    if (!RuxStringConstructDefault(&info->conferenceId, client->allocator))
    {
        RuxAllocatorDeallocate(client->allocator, info, sizeof *info);
        return false;
    }
    if (!RuxStringConstructDefault(&info->routerId, client->allocator))
    {
        RuxStringDestruct(&info->conferenceId);
        RuxAllocatorDeallocate(client->allocator, info, sizeof *info);
        return false;
    }
    info->ringing = false;
    info->alerting = false;
    info->lastRing = lastRing;
    info->lastAlert = lastAlert;
    // Passes the address of the pointer: the queue copies the pointer, not the record. From a
    // successful push on, the record belongs to the event.
    if (Push(client, EMCP_QUEUE_STATUS_CHANGE, &info, sizeof info))
        return true;
    // The failed push freed only its own copy of the pointer, so the record is still owned here.
    ReleaseStateInfo(client->allocator, info);
    return false;
}

// ---- Endpoint-client callbacks (the endpoint client's threads) ----

AppEmcpClient* Owner(void* userData)
{
    return static_cast<AppEmcpClient*>(userData);
}

// Accepts a callback only from the current endpoint client. One that arrives after EmcpClientStop
// cleared the pointer is logged with the given text and refused.
bool IsOwn(RuxCsEpClient* epClient, AppEmcpClient* client, const char* badHandle)
{
    if (epClient && client && epClient == client->endpointClient.load())
        return true;
    RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), badHandle);
    return false;
}

// A missing input becomes an empty string, so after true the output is constructed and must be
// destructed later. After false callers do not destruct it.
bool CopyString(RuxString* out, const RuxString* in, RuxAllocator* allocator)
{
    const bool built = in ? RuxStringConstructCopy(out, in) != nullptr
                          : RuxStringConstructDefault(out, allocator) != nullptr;
    if (!built)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxStringConstructCopy() returned error");
    return built;
}

// Returns zeroed memory without running a constructor. The caller still has to construct the
// strings in the record, and the size used here must match the one CloseRecord frees.
template <typename Record>
Record* AllocateRecord(AppEmcpClient* client, const char* failure)
{
    void* block = RuxAllocatorAllocate(client->allocator, sizeof(Record));
    if (!block)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), failure);
        return nullptr;
    }
    std::memset(block, 0, sizeof(Record));
    return static_cast<Record*>(block);
}

// The payload is the address of the record pointer, with the size of a pointer. That pointer is a
// parameter of this function, so the application must read it before its callback returns; the
// record itself lives on until its Close function is called.
template <typename Record>
void ReportRecord(AppEmcpClient* client, int32_t event, Record* record)
{
    AppEmcpReportEvent(client, event, &record, sizeof record);
}

void EmcpStartUpdatesCB(RuxCsEpClient*, void* userData)
{
    AppEmcpClient* client = Owner(userData);
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Received an EMCP Start Update event");
    // The state changes before anything is queued, since EmcpSendUpdate ignores its event unless
    // the state is UPDATING.
    AppEmcpUpdateState(client, APP_EMCP_STATE_UPDATING);
    const int64_t upTime =
        RuxTimeDifferenceMilliseconds(RuxTimeGetCurrentWallTime(), client->startTime.load());
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Up time of AppEmcpClient is %d ms",
            static_cast<int>(upTime));
    // Releases a change that was held back while updates were not allowed, for example a status
    // reported before the connection stood.
    if (client->endpoint->updatePending.load())
        (void)Push(client, EMCP_QUEUE_SEND_UPDATE);
}

// Turns the command into a JOIN record and answers it once on each path: false for a foreign
// handle, lack of memory or a failed copy, true after the application has been told.
void EmcpJoinConfCB(RuxCsEpClient* epClient, void* userData,
                    const RuxCsEpClientCommandContext* context, const RuxString* conferenceId,
                    const RuxString* displayName, bool, const RuxString* routerId,
                    const RuxString* routerAddress, const RuxString*, const RuxDataBuffer*)
{
    AppEmcpClient* client = Owner(userData);
    if (!IsOwn(epClient, client, "Bad handle in EmcpJoinConfCB"))
    {
        (void)RuxCsEpClientJoinConfResponse(epClient, context, false);
        return;
    }
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Received an EMCP Join Conf event");
    auto* record = AllocateRecord<AppEmcpEndpointJoinRequest>(
        client, "Error allocating AppEmcpEndpointJoinRequest");
    if (!record)
    {
        (void)RuxCsEpClientJoinConfResponse(epClient, context, false);
        return;
    }
    RuxAllocator* a = client->allocator;
    // Counts the strings built so far. The increment yields at least 1, so it never breaks the
    // chain; only a failed copy does. If routerId fails, the count is 2, and conferenceId and
    // routerAddress are destructed below.
    int built = 0;
    if (CopyString(&record->conferenceId, conferenceId, a) && ++built &&
        CopyString(&record->routerAddress, routerAddress, a) && ++built &&
        CopyString(&record->routerId, routerId, a) && ++built &&
        CopyString(&record->displayName, displayName, a) && ++built)
    {
        // The application owns the record from here and may already have closed it inside its
        // callback, so it is not touched again.
        ReportRecord(client, APP_EMCP_EVENT_JOIN, record);
        (void)RuxCsEpClientJoinConfResponse(epClient, context, true);
        return;
    }
    // Listed in the order of building. displayName is missing because it is built last: if it
    // fails, the count is 3 and it has nothing to undo.
    RuxString* strings[] = {&record->conferenceId, &record->routerAddress, &record->routerId};
    for (int i = 0; i < built; ++i) RuxStringDestruct(strings[i]);
    RuxAllocatorDeallocate(a, record, sizeof *record);
    (void)RuxCsEpClientJoinConfResponse(epClient, context, false);
}

// This command takes no response, so a failed allocation shows up in the log alone.
void EmcpLeaveConfCB(RuxCsEpClient* epClient, void* userData)
{
    AppEmcpClient* client = Owner(userData);
    if (!IsOwn(epClient, client, "Bad handle in EmcpLeaveConfCB"))
        return;
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Received an EMCP Leave Conf event");
    if (auto* record = AllocateRecord<AppEmcpEndpointLeaveRequest>(
            client, "Error allocating AppEmcpEndpointLeaveRequest"))
        ReportRecord(client, APP_EMCP_EVENT_LEAVE, record);
}

// Reports an INVITE with the source and duration, then accepts the command. A refusal means that
// the application has heard nothing of it.
void EmcpStartRingCB(RuxCsEpClient* epClient, void* userData,
                     const RuxCsEpClientCommandContext* context, const RuxString* source,
                     uint32_t duration, const RuxDataBuffer*)
{
    AppEmcpClient* client = Owner(userData);
    if (!IsOwn(epClient, client, "Bad handle in EmcpStartRingCB"))
    {
        (void)RuxCsEpClientStartRingResponse(epClient, context, false);
        return;
    }
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Received an EMCP Start Ring event");
    auto* record = AllocateRecord<AppEmcpEndpointInviteRequest>(
        client, "Error allocating AppEmcpEndpointInviteRequest");
    // A failed copy is turned into a null record, so that both failures share the one refusal
    // below.
    if (record && !CopyString(&record->source, source, client->allocator))
    {
        RuxAllocatorDeallocate(client->allocator, record, sizeof *record);
        record = nullptr;
    }
    if (!record)
    {
        (void)RuxCsEpClientStartRingResponse(epClient, context, false);
        return;
    }
    // Has to be filled in before the report, which gives the record away.
    record->duration = duration;
    ReportRecord(client, APP_EMCP_EVENT_INVITE, record);
    (void)RuxCsEpClientStartRingResponse(epClient, context, true);
}

// The CANCEL record carries no strings, yet it is allocated like the others and has to be closed
// by the application.
void EmcpStopRingCB(RuxCsEpClient* epClient, void* userData)
{
    AppEmcpClient* client = Owner(userData);
    if (!IsOwn(epClient, client, "Bad handle in EmcpStopRingCB"))
        return;
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Received an EMCP Stop Ring event");
    if (auto* record = AllocateRecord<AppEmcpEndpointCancelRequest>(
            client, "Error allocating AppEmcpEndpointCancelRequest"))
        ReportRecord(client, APP_EMCP_EVENT_CANCEL, record);
}

// Follows the same pattern as EmcpStartRingCB, with the target as the string and CALLING as the
// event.
void EmcpStartAlertCB(RuxCsEpClient* epClient, void* userData,
                      const RuxCsEpClientCommandContext* context, const RuxString* target,
                      const RuxDataBuffer*)
{
    AppEmcpClient* client = Owner(userData);
    if (!IsOwn(epClient, client, "Bad handle in EmcpStartAlertCB"))
    {
        (void)RuxCsEpClientStartAlertResponse(epClient, context, false);
        return;
    }
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Received an EMCP Start Alert event");
    auto* record = AllocateRecord<AppEmcpEndpointCallingRequest>(
        client, "Error allocating AppEmcpEndpointCallingRequest");
    if (record && !CopyString(&record->target, target, client->allocator))
    {
        RuxAllocatorDeallocate(client->allocator, record, sizeof *record);
        record = nullptr;
    }
    if (!record)
    {
        (void)RuxCsEpClientStartAlertResponse(epClient, context, false);
        return;
    }
    ReportRecord(client, APP_EMCP_EVENT_CALLING, record);
    (void)RuxCsEpClientStartAlertResponse(epClient, context, true);
}

void EmcpStopAlertCB(RuxCsEpClient* epClient, void* userData, uint32_t reason)
{
    AppEmcpClient* client = Owner(userData);
    if (!IsOwn(epClient, client, "Bad handle in EmcpStopAlertCB"))
        return;
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Received an EMCP Stop Alert event");
    if (auto* record = AllocateRecord<AppEmcpEndpointRejectRequest>(
            client, "Error allocating AppEmcpEndpointRejectRequest"))
    {
        // Translated before the report, so the application sees an APP_EMCP_REJECT value and not
        // the raw number.
        record->reason = TranslateRejectReason(reason);
        ReportRecord(client, APP_EMCP_EVENT_REJECT, record);
    }
}

// Answers a status query from the shared record. After a foreign handle or a failed copy the
// outputs are left as the endpoint client passed them.
void EmcpEndpointStatusCB(RuxCsEpClient* epClient, void* userData, RuxString* conferenceId,
                          RuxString* routerId, bool* ringing, RuxCsEpClientLastRing* lastRing,
                          bool* alerting, RuxCsEpClientLastAlert* lastAlert)
{
    AppEmcpClient* client = Owner(userData);
    if (!IsOwn(epClient, client, "Bad handle in EmcpEndpointStatusCB"))
        return;
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Received an EMCP Endpoint Status event");
    EcmpEndpointStateInfo copy;
    // The worker may be changing the status at this moment, so the answer comes from a copy taken
    // under the mutex.
    if (!CopyStatus(client->endpoint, &copy))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "EcmpEndpointStateInfoConstructCopy returned error");
        return;
    }
    (void)RuxStringAssign(conferenceId, &copy.conferenceId);
    (void)RuxStringAssign(routerId, &copy.routerId);
    *ringing = copy.ringing;
    *alerting = copy.alerting;
    *lastRing = TranslateLastRing(copy.lastRing);
    *lastAlert = TranslateLastAlert(copy.lastAlert);
    RuxStringDestruct(&copy.conferenceId);
    RuxStringDestruct(&copy.routerId);
}

// Gives the message to the application on the endpoint client's thread and answers with its
// verdict. Without an application callback, the answer is false.
void EmcpAppMsgCB(RuxCsEpClient* epClient, void* userData,
                  const RuxCsEpClientCommandContext* context, const RuxDataBuffer* message)
{
    AppEmcpClient* client = Owner(userData);
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Received an EMCP App Msg event");
    bool taken = false;
    if (!client->appMessageCallback)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                     "Received AppMsg. No callback to process message");
    }
    else
    {
        // The bytes are passed with their length and no terminator is added, so the application
        // must not treat them as a C string.
        const auto* bytes = reinterpret_cast<const char*>(RuxDataBufferGetDataConst(message));
        taken =
            client->appMessageCallback(bytes, RuxDataBufferGetLength(message), client->userData);
        if (taken)
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "AppMsg received by application");
        else
            RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                         "AppMsg was not successfully received by application");
    }
    (void)RuxCsEpClientAppMsgResponse(epClient, context, taken, nullptr);
}

void EmcpEndpointChangedCB(RuxCsEpClient*, void* userData, void*, bool received)
{
    AppEmcpClient* client = Owner(userData);
    AppEmcpEndpoint* endpoint = client->endpoint;
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Received an EMCP Endpoint changed event");
    // Cleared before a follow-up is queued. Otherwise the worker could see the flag still set and
    // postpone that update with no acknowledgement left to revive it.
    endpoint->updating = false;
    // A received update needs a follow-up only if the status changed meanwhile. One that was not
    // received is sent again after 5 seconds in any case, because EmcpSendUpdate sets the pending
    // mark itself.
    if (received)
    {
        if (endpoint->updatePending.load())
            (void)Push(client, EMCP_QUEUE_SEND_UPDATE);
    }
    else if (!RuxTimerStart(&endpoint->retryTimer, kRetryDelay))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxTimerStart() returned error");
    }
}

// The outcome is only logged: a message that failed is neither repeated nor reported to the
// application.
void EmcpAppEventCB(RuxCsEpClient*, void*, void*, bool received, bool accepted)
{
    if (received && accepted)
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Received an EMCP App Event event");
    else
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Send of application message failed");
}

// Here the payload is the code itself, unlike the record events, whose payload is a pointer. It is
// 2 for a bad version and 1 for statuses without a case of their own.
void ReportError(AppEmcpClient* client, int32_t code)
{
    AppEmcpReportEvent(client, APP_EMCP_EVENT_ERROR, &code, sizeof code);
}

void EmcpStatusChangedCB(RuxCsEpClient* epClient, void* userData, RuxCsEpClientStatus status,
                         RuxCsEpClientState state)
{
    AppEmcpClient* client = Owner(userData);
    if (!IsOwn(epClient, client, "Bad handle in EmcpStatusChangedCB"))
        return;
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "Received an EMCP Endpoint changed event - EP client Status = %d and state = %d",
            static_cast<int>(status), static_cast<int>(state));
    // Tells an attempt that never succeeded from a connection that was lost, since the same status
    // can mean either.
    const bool joining = state == RUXCSEPCLIENT_State_Joining;
    switch (status)
    {
        case RUXCSEPCLIENT_Status_OK:
            AppEmcpUpdateState(client, APP_EMCP_STATE_REGISTERED);
            break;
        case RUXCSEPCLIENT_Status_ContactLost:
        case RUXCSEPCLIENT_Status_NmSysErr:
        case RUXCSEPCLIENT_Status_NoComms:
            if (joining)
            {
                // While joining, the state stays as it is and the application hears only
                // CONNECT_FAILED.
                AppEmcpReportEvent(client, APP_EMCP_EVENT_CONNECT_FAILED, nullptr, 0);
                break;
            }
            AppEmcpReportEvent(client,
                               status == RUXCSEPCLIENT_Status_NoComms
                                   ? APP_EMCP_EVENT_CONNECTION_LOST
                                   : APP_EMCP_EVENT_NO_NETWORK,
                               nullptr, 0);
            // Follows the event, so a registered client that gets NoComms reports CONNECTION_LOST
            // first and UNREGISTERED second.
            AppEmcpUpdateState(client, APP_EMCP_STATE_CONNECTING);
            break;
        case RUXCSEPCLIENT_Status_LongAuthWait:
            break;
        case RUXCSEPCLIENT_Status_BadConnect:
        case RUXCSEPCLIENT_Status_BadSessionId:
        case RUXCSEPCLIENT_Status_RebootRequested:
        case RUXCSEPCLIENT_Status_RestartRequested:
        case RUXCSEPCLIENT_Status_ClearRequested:
        case RUXCSEPCLIENT_Status_InternalError:
            // Reports RESET but leaves the state alone, unlike BadComms below, which also moves it
            // to IDLE.
            AppEmcpReportEvent(client, APP_EMCP_EVENT_RESET, nullptr, 0);
            break;
        case RUXCSEPCLIENT_Status_BadVersion:
            ReportError(client, 2);
            break;
        case RUXCSEPCLIENT_Status_ExitAcked:
        case RUXCSEPCLIENT_Status_ExitFailed:
            // A failed exit counts like an acknowledged one. IDLE is what the wait in
            // EmcpClientStop looks for, so either ends it early.
            AppEmcpUpdateState(client, APP_EMCP_STATE_IDLE);
            break;
        case RUXCSEPCLIENT_Status_BadComms:
            if (joining)
            {
                AppEmcpReportEvent(client, APP_EMCP_EVENT_CONNECT_FAILED, nullptr, 0);
                break;
            }
            AppEmcpReportEvent(client, APP_EMCP_EVENT_RESET, nullptr, 0);
            AppEmcpUpdateState(client, APP_EMCP_STATE_IDLE);
            break;
        default:  // ShutdownRequested and anything above InternalError
            ReportError(client, 1);
            break;
    }
}

// Filled by position, so the order must follow the members of RuxCsEpClientCallbacks.
const RuxCsEpClientCallbacks kCallbacks = {
    EmcpStartUpdatesCB, EmcpJoinConfCB,        EmcpLeaveConfCB, EmcpStartRingCB,
    EmcpStopRingCB,     EmcpStartAlertCB,      EmcpStopAlertCB, EmcpEndpointStatusCB,
    EmcpAppMsgCB,       EmcpEndpointChangedCB, EmcpAppEventCB,  EmcpStatusChangedCB,
};

// Destructs the record's strings through the given function, which is null for records without
// strings, and then frees the block. Callers name the record type explicitly because it cannot be
// deduced from a lambda or nullptr.
template <typename Record>
bool CloseRecord(AppEmcpEndpoint* endpoint, Record* record, void (*strings)(Record*))
{
    if (!endpoint || !record)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "NULL parameter error!");
        return false;
    }
    if (strings)
        strings(record);
    // The allocator is reached through the endpoint, so records have to be closed before the
    // client is destroyed.
    RuxAllocatorDeallocate(endpoint->client->allocator, record, sizeof *record);
    return true;
}
}  // namespace

// ---- Internal ----

RuxLogCategory AppEmcpGetLogCategory(void)
{
    return Category();
}

const RuxCsEpClientCallbacks* AppEmcpClientCallbacks(void)
{
    return &kCallbacks;
}

RuxCsEpClient* AppEmcpClientGetEndpointClient(AppEmcpClient* client)
{
    // Read without endpointClientLock, so the result can be used only as long as the worker does
    // not handle a STOP or EXIT.
    return client ? client->endpointClient.load() : nullptr;
}

void AppEmcpReportEvent(AppEmcpClient* client, int32_t event, const void* payload, size_t size)
{
    // Runs on the thread that reports, either the worker or one of the endpoint client's.
    // AppEmcpClientCreate has made sure that the callback is not null.
    client->eventCallback(event, payload, size, client->userData);
}

void AppEmcpUpdateState(AppEmcpClient* client, uint32_t state)
{
    // The exchange reads the old state and stores the new one in a single step, so two threads
    // changing it at once each compare against the state they really replaced.
    const uint32_t old = client->state.exchange(state);
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Moving state from %d to %d", static_cast<int>(old),
            static_cast<int>(state));
    // Events are reported only when the registered border is crossed: REGISTERED to UPDATING is
    // silent, UPDATING to EXITING gives UNREGISTERED, and CONNECTING to IDLE is silent again.
    if (IsRegisteredState(old) && !IsRegisteredState(state))
        AppEmcpReportEvent(client, APP_EMCP_EVENT_UNREGISTERED, nullptr, 0);
    else if (!IsRegisteredState(old) && IsRegisteredState(state))
        AppEmcpReportEvent(client, APP_EMCP_EVENT_REGISTERED, nullptr, 0);
}

// Builds the connect request on the calling thread and queues it. True means that it was queued;
// how the connection fares shows later in the state and the events.
bool AppEmcpClientStartWithLookup(AppEmcpClient* client, const AppEmcpClientStartParams* params,
                                  AppEmcpWebProxyLookup lookup, void* lookupData)
{
    if (!client || !params)
        return false;
    auto* request = static_cast<AppEmcpConnectRequest*>(
        RuxAllocatorAllocate(client->allocator, sizeof(AppEmcpConnectRequest)));
    if (!request)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "AppEmcpClientStart: RuxAllocatorAllocate() returned error");
        return false;
    }
    if (!AppEmcpConnectRequestBuild(request, params, client->allocator))
    {
        RuxAllocatorDeallocate(client->allocator, request, sizeof *request);
        return false;
    }
    request->lookup = lookup;
    request->lookupData = lookupData;
    // The queue copies the pointer alone. After success the request must not be touched here, as
    // the worker may already be using it.
    if (Push(client, EMCP_QUEUE_START, &request, sizeof request))
        return true;
    AppEmcpConnectRequestRelease(request);
    RuxAllocatorDeallocate(client->allocator, request, sizeof *request);
    return false;
}

// ---- Module ----

bool AppEmcpClientInitialize(void)
{
    return RuxInitTableInitializeEx(kTable, &g_initCount);
}

void AppEmcpClientUninitialize(void)
{
    RuxInitTableUninitializeEx(kTable, &g_initCount);
}

// ---- Client ----

AppEmcpClient* AppEmcpClientCreate(const char* endpointId, AppEmcpEventCallback eventCallback,
                                   AppEmcpAppMessageCallback appMessageCallback, void* userData,
                                   RuxSocketTimerLoop* loop, RuxAllocator* allocator)
{
    // A missing loop gives a null manager, so a single check below covers both. The endpoint id
    // and the application message callback may be null.
    RuxTimerManager* timerManager = loop ? RuxSocketTimerLoopGetTimerManager(loop) : nullptr;
    if (!eventCallback || !allocator || !timerManager)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "NULL parameter error!");
        return nullptr;
    }
    RUX_LOG(RUX_LOG_INFO, Category(), "EMCP client construct with EP ID = %s",
            endpointId ? endpointId : "");
    void* block = RuxAllocatorAllocate(allocator, sizeof(AppEmcpClient));
    if (!block)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxAllocatorAllocate() returned error!");
        return nullptr;
    }
    auto* client = new (block) AppEmcpClient{};
    client->allocator = allocator;
    client->timerManager = timerManager;
    client->eventCallback = eventCallback;
    client->appMessageCallback = appMessageCallback;
    client->userData = userData;
    // Ends the object and frees its block, nothing more. Each failure path must first tear down
    // the members built so far, in reverse order.
    const auto release = [&]()
    {
        client->~AppEmcpClient();
        RuxAllocatorDeallocate(allocator, block, sizeof(AppEmcpClient));
        return nullptr;
    };
    if (!RuxMutexConstruct(&client->endpointClientLock))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxMutexConstruct() returned error!");
        return release();
    }
    if (!RuxStringConstructCStr(&client->endpointId, endpointId ? endpointId : "", allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxStringConstructCStr() returned error!");
        RuxMutexDestruct(&client->endpointClientLock);
        return release();
    }
    // The middle of the platform's range; a range of 1 to 99 gives 50.
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    // Only constructs the thread. It has to wait for the queue and the endpoint, which its
    // function uses.
    if (!RuxThreadConstruct(&client->thread, "EMCP", priority, 0, EmcpThread, client))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxThreadConstruct() returned error!");
        RuxStringDestruct(&client->endpointId);
        RuxMutexDestruct(&client->endpointClientLock);
        return release();
    }
    if (!RuxQueueConstruct(&client->queue, kQueueCapacity, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxQueueConstruct() returned error");
        RuxThreadDestruct(&client->thread);
        RuxStringDestruct(&client->endpointId);
        RuxMutexDestruct(&client->endpointClientLock);
        return release();
    }
    client->endpoint = EmcpEndpointCreate(client);
    if (!client->endpoint)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "AppEmcpEndpointCreate() returned error!");
        RuxQueueDestruct(&client->queue);
        RuxThreadDestruct(&client->thread);
        RuxStringDestruct(&client->endpointId);
        RuxMutexDestruct(&client->endpointClientLock);
        return release();
    }
    // The last step, because the worker reads the queue and may use the endpoint as soon as it
    // runs.
    if (!RuxThreadStart(&client->thread))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxThreadStart() returned error!");
        EmcpEndpointDestroy(client->endpoint);
        RuxQueueDestruct(&client->queue);
        RuxThreadDestruct(&client->thread);
        RuxStringDestruct(&client->endpointId);
        RuxMutexDestruct(&client->endpointClientLock);
        return release();
    }
    return client;
}

// Ends the worker, closes the connection, frees what was never handled and releases the client. It
// must not be called from an event callback on the worker thread, since the join would then wait
// for itself.
void AppEmcpClientDestroy(AppEmcpClient* client)
{
    if (!client)
        return;
    // The caller frees what the client lives in once this returns, so the destroy cannot give up.
    // Without an exit record (no memory for it, or a full queue) the stopped queue ends the
    // thread instead, and the connection it would have closed is closed here once it is gone.
    const bool exitQueued = PushEventOnEmcpQueue(client, EMCP_QUEUE_EXIT, nullptr, 0);
    if (!exitQueued)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "PushEventOnEmcpQueue() returned error");
        RuxQueueStop(&client->queue);
    }
    (void)RuxThreadJoin(&client->thread);
    // With the worker joined, no other thread runs this handler. When EXIT was queued, the worker
    // has already done the work.
    if (!exitQueued)
        EmcpClientStop(client);
    RuxQueueStop(&client->queue);
    // Whatever was queued after EXIT was never handled.
    void* item = nullptr;
    for (;;)
    {
        // Both statuses deliver an item, and a stopped queue may still hold some, so the loop goes
        // on until neither is returned.
        const RuxQueueStatus status = RuxQueueTryPop(&client->queue, &item);
        if (status != RUX_QUEUE_STATUS_OK && status != RUX_QUEUE_STATUS_STOPPED)
            break;
        ReleaseEvent(client, static_cast<QueueEvent*>(item));
    }
    RuxThreadDestruct(&client->thread);
    // Destroyed before the queue, because the endpoint's retry timer pushes into it.
    EmcpEndpointDestroy(client->endpoint);
    RuxQueueDestruct(&client->queue);
    RuxStringDestruct(&client->endpointId);
    RuxMutexDestruct(&client->endpointClientLock);
    // Saved before the destructor runs, since it is needed to free the client's own memory.
    RuxAllocator* allocator = client->allocator;
    client->~AppEmcpClient();
    RuxAllocatorDeallocate(allocator, client, sizeof(AppEmcpClient));
}

bool AppEmcpClientStart(AppEmcpClient* client, const AppEmcpClientStartParams* params)
{
    return AppEmcpClientStartWithLookup(client, params, EmcpClientFindWebProxy, nullptr);
}

bool AppEmcpClientStop(AppEmcpClient* client)
{
    // Returns before the connection is closed. AppEmcpClientWaitForState with IDLE lets a caller
    // wait for the state to follow.
    return client && Push(client, EMCP_QUEUE_STOP);
}

// The endpoint is created and destroyed with the client, so the caller does not own it and must
// not use it after the destroy.
AppEmcpEndpoint* AppEmcpClientGetEndpoint(AppEmcpClient* client)
{
    return client ? client->endpoint : nullptr;
}

RuxString* AppEmcpClientGetParticipantId(AppEmcpClient* client, RuxString* out)
{
    if (!client || !out)
        return nullptr;
    // Held across the call below, which keeps EmcpClientStop from destroying the endpoint client
    // while its id is read.
    RuxMutexGuard guard(&client->endpointClientLock);
    RuxCsEpClient* epClient = client->endpointClient.load();
    return epClient ? RuxCsEpClientGetParticipantId(epClient, out) : nullptr;
}

uint32_t AppEmcpClientGetState(const AppEmcpClient* client)
{
    // A null client reads as IDLE here, whereas AppEmcpClientIsIdle answers false for null.
    return client ? client->state.load() : APP_EMCP_STATE_IDLE;
}

bool AppEmcpClientIsRegistered(const AppEmcpClient* client)
{
    return client && IsRegisteredState(client->state.load());
}

bool AppEmcpClientIsConnecting(const AppEmcpClient* client)
{
    return client && client->state.load() == APP_EMCP_STATE_CONNECTING;
}

bool AppEmcpClientIsIdle(const AppEmcpClient* client)
{
    return client && client->state.load() == APP_EMCP_STATE_IDLE;
}

uint32_t AppEmcpClientGetConnectionType(const AppEmcpClient* client)
{
    return client ? client->connectionType.load() : APP_EMCP_CONNECTION_NONE;
}

// Polls the state every 100 ms, so a state that comes and goes between two looks is missed.
bool AppEmcpClientWaitForState(const AppEmcpClient* client, uint32_t state, RuxTime timeout)
{
    if (!client)
        return false;
    // Counted steps of real sleep: the answer comes within the time under a virtual clock too.
    for (RuxTime waited = 0; waited < timeout; waited += kWaitForStateStep)
    {
        // With a timeout of 250 ms this looks at 0, 100 and 200 ms, and the check after the loop
        // comes at about 300 ms. A timeout of 0 leaves just that last check.
        if (client->state.load() == state)
            return true;
        RuxThreadSleep(kWaitForStateStep);
    }
    return client->state.load() == state;
}

// ---- Endpoint ----

bool AppEmcpEndpointReportJoin(AppEmcpEndpoint* endpoint, const char* conferenceId,
                               const char* routerId)
{
    // Writes the status at once on the calling thread and queues nothing. The new values are read
    // by the next queued update or when EmcpEndpointStatusCB asks for them.
    if (!endpoint)
        return false;
    RuxMutexGuard guard(&endpoint->mutex);
    EcmpEndpointStateInfo& status = endpoint->status;
    // A null id is stored as an empty string.
    if (!RuxStringAssignCStr(&status.conferenceId, conferenceId ? conferenceId : "") ||
        !RuxStringAssignCStr(&status.routerId, routerId ? routerId : ""))
        return false;
    status.ringing = false;
    status.alerting = false;
    status.lastRing = 0;
    status.lastAlert = 0;
    return true;
}

bool AppEmcpEndpointReportAnswer(AppEmcpEndpoint* endpoint, uint32_t lastRing)
{
    return ReportStatus(endpoint, lastRing, 0);
}

bool AppEmcpEndpointReportCancelCall(AppEmcpEndpoint* endpoint)
{
    // The 1 is what TranslateLastAlert turns into Canceled.
    return ReportStatus(endpoint, 0, 1);
}

bool AppEmcpEndpointReportLeave(AppEmcpEndpoint* endpoint)
{
    // Reports an endpoint outside a conference: the ids are empty and both last results are 0.
    return ReportStatus(endpoint, 0, 0);
}

bool AppEmcpEndpointSendMessage(AppEmcpEndpoint* endpoint, const char* bytes, size_t length)
{
    // Null bytes are accepted for an empty message only.
    if (!endpoint || (!bytes && length > 0))
        return false;
    // The bytes are copied into the event, so the caller may reuse its buffer on return. True
    // means queued, not delivered.
    return Push(endpoint->client, EMCP_QUEUE_SEND_APP_MSG, bytes, length);
}

bool AppEmcpEndpointInviteClose(AppEmcpEndpoint* endpoint, AppEmcpEndpointInviteRequest* record)
{
    return CloseRecord<AppEmcpEndpointInviteRequest>(
        endpoint, record, [](AppEmcpEndpointInviteRequest* r) { RuxStringDestruct(&r->source); });
}

bool AppEmcpEndpointCancelClose(AppEmcpEndpoint* endpoint, AppEmcpEndpointCancelRequest* record)
{
    return CloseRecord<AppEmcpEndpointCancelRequest>(endpoint, record, nullptr);
}

bool AppEmcpEndpointCallingClose(AppEmcpEndpoint* endpoint, AppEmcpEndpointCallingRequest* record)
{
    return CloseRecord<AppEmcpEndpointCallingRequest>(
        endpoint, record, [](AppEmcpEndpointCallingRequest* r) { RuxStringDestruct(&r->target); });
}

bool AppEmcpEndpointRejectClose(AppEmcpEndpoint* endpoint, AppEmcpEndpointRejectRequest* record)
{
    return CloseRecord<AppEmcpEndpointRejectRequest>(endpoint, record, nullptr);
}

bool AppEmcpEndpointJoinClose(AppEmcpEndpoint* endpoint, AppEmcpEndpointJoinRequest* record)
{
    return CloseRecord<AppEmcpEndpointJoinRequest>(endpoint, record,
                                                   [](AppEmcpEndpointJoinRequest* r)
                                                   {
                                                       // These are the four strings that EmcpJoinConfCB
                                                       // builds; a string added there has to be destructed
                                                       // here too.
                                                       RuxStringDestruct(&r->conferenceId);
                                                       RuxStringDestruct(&r->routerAddress);
                                                       RuxStringDestruct(&r->routerId);
                                                       RuxStringDestruct(&r->displayName);
                                                   });
}

bool AppEmcpEndpointLeaveClose(AppEmcpEndpoint* endpoint, AppEmcpEndpointLeaveRequest* record)
{
    return CloseRecord<AppEmcpEndpointLeaveRequest>(endpoint, record, nullptr);
}

// The returned string is part of the record and is gone once the record is closed. The same holds
// for the other getters that return a string.
const RuxString* AppEmcpEndpointJoinRequestGetConferenceId(const AppEmcpEndpointJoinRequest* r)
{
    return r ? &r->conferenceId : nullptr;
}

const RuxString* AppEmcpEndpointJoinRequestGetRouterAddress(const AppEmcpEndpointJoinRequest* r)
{
    return r ? &r->routerAddress : nullptr;
}

const RuxString* AppEmcpEndpointJoinRequestGetRouterId(const AppEmcpEndpointJoinRequest* r)
{
    return r ? &r->routerId : nullptr;
}

const RuxString* AppEmcpEndpointInviteRequestGetSource(const AppEmcpEndpointInviteRequest* r)
{
    return r ? &r->source : nullptr;
}

uint32_t AppEmcpEndpointInviteRequestGetDuration(const AppEmcpEndpointInviteRequest* r)
{
    // A null record also gives 0, which a caller cannot tell from a stored duration of 0.
    return r ? r->duration : 0;
}

const RuxString* AppEmcpEndpointCallingRequestGetTarget(const AppEmcpEndpointCallingRequest* r)
{
    return r ? &r->target : nullptr;
}

uint32_t AppEmcpEndpointRejectRequestGetReason(const AppEmcpEndpointRejectRequest* r)
{
    // Returns the translated value that EmcpStopAlertCB stored, or 0 for a null record.
    return r ? r->reason : 0;
}
