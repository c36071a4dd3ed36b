// The event queue, the event thread, the entry functions of the event sources, the internal and
// callback event dispatchers and the posting functions of the core's workers.

#include <string.h>

#include <atomic>
#include <mutex>

#include "AppFecc.h"
#include "AppLogic.h"
#include "AppLogicCall.h"
#include "AppLogicDeviceEvents.h"
#include "AppLogicDevices.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicLecture.h"
#include "AppLogicLogin.h"
#include "AppLogicNcap.h"
#include "AppLogicPortal.h"
#include "AppLogicSession.h"
#include "AppLogicSharing.h"
#include "AppLogicStatistics.h"
#include "AppLogicTones.h"
#include "AppLogicTransports.h"
#include "AppNcapClient.h"
#include "NabroClientCodes.h"
#include "NabroClientSoapDispatch.h"
#include "NabroClientValues.h"
#include "RuxTime.h"

namespace
{
// The index is the position in APP_INTERNAL_EVENT_LIST; the macro throws the listed value away.
// Name and number agree only while the list's values run 0, 1, 2 and so on without a gap: an entry
// inserted with a value out of step would shift the names logged for those after it.
const char* const kInternalEventNames[] = {
#define APP_INTERNAL_EVENT_NAME(name, value) #name,
    APP_INTERNAL_EVENT_LIST(APP_INTERNAL_EVENT_NAME)
#undef APP_INTERNAL_EVENT_NAME
};
// Built like the internal table, so APP_CALLBACK_EVENT_LIST has to keep its values gapless and in
// order too.
const char* const kCallbackEventNames[] = {
#define APP_CALLBACK_EVENT_NAME(name, value) #name,
    APP_CALLBACK_EVENT_LIST(APP_CALLBACK_EVENT_NAME)
#undef APP_CALLBACK_EVENT_NAME
};
// Indexed directly by the EVENT_SOURCE_ value, so the order of the strings has to follow the order
// of those constants.
const char* const kSourceNames[] = {
    "EVENT_SOURCE_INTERNAL", "EVENT_SOURCE_CALLBACK", "EVENT_SOURCE_EMCP",
    "EVENT_SOURCE_NCAP",     "EVENT_SOURCE_HELPER",   "EVENT_SOURCE_GUI",
};

// OnEventCounted sleeps after each failed try, the last one included, so a post into a full queue
// holds its caller for about 3 x 10 = 30 ms before it gives up.
constexpr int kPushTries = 3;
constexpr uint64_t kPushRetryMilliseconds = 10;

// The end events of the core's own threads. A lost one would leave a worker unjoined and the
// state it guards wedged, so they may use the reserve beyond the outside capacity.
bool IsOwnThreadEndEvent(uint32_t source, uint32_t number)
{
    // The numbers below are internal event numbers. Other sources number their events
    // independently, so the same value from the GUI, for example, must not reach the reserve.
    if (source != EVENT_SOURCE_INTERNAL)
        return false;
    // These are literal values from APP_INTERNAL_EVENT_LIST, so renumbering that list means
    // updating the cases with it. A number left out, such as 7, is held to the outside capacity
    // even though its source is internal.
    switch (number)
    {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 8:
        case 9:
        case 10:
        case 11:
        case 16:
        case 21:
        case 24:
        case 29:
        case 31:
            return true;
        default:
            return false;
    }
}

// The end of a portal request thread: join it and free its record. A copy shorter than the
// request record is not one, and what it holds is not ours to join. The copy carries the
// request's password, so it is wiped before the event is freed.
// A portal request's end carries the request itself by address: its thread writes into the
// record until it has ended, so only the record, joined and then released by the portal client,
// may be reaped; a copy of its bytes would be released twice and leave the record behind.
struct PortalRequestEnd
{
    const void* request;
    size_t size;
};

// Called on the event thread for a dispatched end, and from DiscardEvent for one that the stop
// leaves undispatched. Each posted end must come through here once, as the call at the bottom
// joins the thread and releases the record.
void ReapPortalRequest(const void* payload, size_t size)
{
    PortalRequestEnd end{nullptr, 0};
    // The payload is accepted only at exactly the size of PortalRequestEnd. Anything else leaves
    // end at null and 0, so the check below rejects it without a second test.
    if (payload && size == sizeof end)
        memcpy(&end, payload, sizeof end);
    if (!end.request || end.size < sizeof(NabroClientSoapRequestCopy))
    {
        // The size logged depends on what was wrong: with a well-formed payload it is the record
        // size the poster claimed, otherwise the size of the payload itself. A 5-byte payload logs
        // 5; a proper one that claims a record of 8 bytes logs 8.
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "Portal request end of %u bytes ignored",
                static_cast<uint32_t>(payload && size == sizeof end ? end.size : size));
        return;
    }
    NabroClientSoapInterfaceReapRequestThread(
        static_cast<NabroClientSoapRequestCopy*>(const_cast<void*>(end.request)));
}

void FreeEvent(AppLogic* logic, AppLogicEvent* event)
{
    // DumpQueueInfo reads the front event of the queue under this same lock, from whatever thread
    // is posting. Freeing without it could pull the record away in the middle of that read.
    std::lock_guard<std::mutex> guard(logic->eventFreeLock);
    // The payload goes first because its address and size are stored in the event. Both sizes must
    // equal those used for the allocation in OnEventCounted, which is why payloadSize may not be
    // changed by a handler.
    if (event->payload)
        RuxAllocatorDeallocate(logic->allocator, event->payload, event->payloadSize);
    RuxAllocatorDeallocate(logic->allocator, event, sizeof(AppLogicEvent));
}

// Null means that the real Rux functions are used. They are atomics because threads may be
// constructed and started from several threads while these are read.
std::atomic<AppLogicThreadConstructFunction> g_threadConstruct{nullptr};
std::atomic<AppLogicThreadStartFunction> g_threadStart{nullptr};

RuxThread* ConstructThread(RuxThread* thread, const char* name, int32_t priority,
                           RuxThreadEntry entry, void* argument)
{
    // The pointer is loaded once into a local, so the test and the call see the same function even
    // if it is replaced in between.
    AppLogicThreadConstructFunction function = g_threadConstruct.load();
    return function ? function(thread, name, priority, 0, entry, argument)
                    : RuxThreadConstruct(thread, name, priority, 0, entry, argument);
}

bool StartThread(RuxThread* thread)
{
    AppLogicThreadStartFunction function = g_threadStart.load();
    return function ? function(thread) : RuxThreadStart(thread);
}

// An event that stop leaves undispatched is still ours: its copies are freed, and the threads
// that the end records carry are joined so that none stays behind.
void DiscardEvent(AppLogic* logic, AppLogicEvent* event)
{
    // The bind monitor's end carries the monitor, not a thread: stop joins and frees it with the
    // other monitors.
    if (event->source == EVENT_SOURCE_INTERNAL &&
        event->number == APP_INTERNALEVENT_DEVSELCHGRPTTHREADEND)
        AppLogicDeviceReportThreadEnd(logic, event->payload, event->payloadSize);
    else if (event->source == EVENT_SOURCE_INTERNAL &&
             event->number == APP_INTERNALEVENT_USER_CREDENTIAL_RPT_THREADEND)
        AppLogicReleaseRecordThread(event);
    else if (event->source == EVENT_SOURCE_INTERNAL &&
             event->number == APP_INTERNALEVENT_NCSOAPTHREADEND)
        ReapPortalRequest(event->payload, event->payloadSize);
    else if (event->source == EVENT_SOURCE_INTERNAL &&
             event->number == APP_INTERNALEVENT_SETBACKGROUNDTHREADEND)
        LogicOnBackgroundThreadEnd(logic);
    // Last, because the branches above still read the payload. Events of other kinds come straight
    // here and only lose their copies.
    FreeEvent(logic, event);
}

// One try: an outside post fails while the outside capacity is used up, whatever room the
// reserve still has.
bool TryPush(AppLogic* logic, AppLogicEvent* event)
{
    // The queue is built with capacity plus reserve, and this check keeps the reserve for thread
    // ends. Were the capacity 100 and the reserve 20, then with 105 events queued a GUI event
    // would be refused here while a listed thread end would still be pushed; at 120 the push
    // itself refuses both.
    if (!IsOwnThreadEndEvent(event->source, event->number) &&
        RuxQueueGetSize(&logic->eventQueue) >= APP_LOGIC_EVENT_QUEUE_CAPACITY)
        return false;
    return RuxQueueTryPush(&logic->eventQueue, event);
}

// Body of the event thread: pops one event at a time, hands it to the dispatcher of its source and
// then frees it. Since handlers run one after another here, a slow one delays all events behind it
// and lets the queue fill up.
intptr_t EventThreadEntry(RuxThread*, void* argument)
{
    AppLogic* logic = static_cast<AppLogic*>(argument);
    while (logic->acceptingEvents.load())
    {
        void* item = nullptr;
        RuxQueueStatus status = RuxQueuePop(&logic->eventQueue, &item);
        // A stopped queue still hands out what it holds, so this status comes with an item that
        // this thread now owns. It is discarded instead of dispatched, and the remaining ones are
        // drained by AppLogicEventsStop after the join.
        if (status == RUX_QUEUE_STATUS_STOPPED)
        {
            DiscardEvent(logic, static_cast<AppLogicEvent*>(item));
            logic->eventQueueStopped = true;
            break;
        }
        // Here the stopped queue had nothing left, so there is no item to discard.
        if (status == RUX_QUEUE_STATUS_STOPPED_AND_EMPTY)
        {
            logic->eventQueueStopped = true;
            break;
        }
        if (status != RUX_QUEUE_STATUS_OK)
        {
            // An unknown status ends the thread without touching item, which may not have been
            // set. Events still queued stay there until AppLogicEventsStop drains them.
            RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(),
                    "RuxQueuePop() returned unknown status of %u!", static_cast<uint32_t>(status));
            break;
        }
        AppLogicEvent* event = static_cast<AppLogicEvent*>(item);
        // Kept for DumpQueueInfo, which poster threads call to show what is holding up a full
        // queue. The pair is not reset after the dispatch, so on an idle thread it names the last
        // event handled.
        logic->currentEventSource = event->source;
        logic->currentEventNumber = event->number;
        switch (event->source)
        {
            case EVENT_SOURCE_INTERNAL:
                OnInternalEvent(logic, event->number, event->payload, event->payloadSize);
                break;
            case EVENT_SOURCE_CALLBACK:
                OnCallbackEvent(logic, event->number, event->payload, event->payloadSize);
                break;
            case EVENT_SOURCE_GUI:
                OnGuiEvent(logic, event->number, event->payload, event->payloadSize);
                break;
            case EVENT_SOURCE_EMCP:
                OnEmcpEvent(logic, event->number, event->payload, event->payloadSize);
                break;
            case EVENT_SOURCE_NCAP:
            {
                uint64_t value = 0;
                // AppLogicOnNcapEvent puts the transaction's address into the payload as a 64-bit
                // number, and it is turned back into a pointer here. With a payload under 8 bytes
                // value stays 0 and OnNcapEvent gets a null transaction.
                if (event->payloadSize >= sizeof value)
                    memcpy(&value, event->payload, sizeof value);
                OnNcapEvent(logic, event->number,
                            reinterpret_cast<AppNcapTransaction*>(static_cast<uintptr_t>(value)));
                break;
            }
            case EVENT_SOURCE_HELPER:
                OnHelperEvent(logic, event->number, event->payload, event->payloadSize);
                break;
            default:
                RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "queued event had unknown source of %u!",
                        event->source);
                break;
        }
        // The payload lives only until this call, so a handler that needs the data later has to
        // copy it and must not keep the pointer.
        FreeEvent(logic, event);
    }
    // Matters for the exits that did not come from a stop: with no thread left to pop, further
    // posts have to be refused at the door instead of piling up in the queue.
    logic->acceptingEvents = false;
    return 0;
}

// Entry functions: post, and tell the desktop program when the core could not take the event.
// False when the running library refused the event (its queue full for every try).
bool PostFromOutside(uint32_t source, uint32_t number, const void* payload, size_t size,
                     AppLogic* logic)
{
    // Outside a started library the event is dropped without a log or a message, and it counts as
    // taken so that the caller does nothing further.
    if (!AppLogicLibraryStarted())
        return true;
    // The state is read again after the refusal because the library may have begun to stop during
    // the retries. A refusal is then expected, so it is neither reported nor returned as false.
    if (!OnEvent(source, number, payload, size, logic) && AppLogicLibraryStarted())
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "OnEvent() returned error!");
        AppLogicSendEventDroppedMessage(logic);
        return false;
    }
    return true;
}

// How loudly Post treats a refusal by a started library: Report logs it and sends the desktop the
// dropped-event message, LogOnly just logs, and Silent leaves it to the return value.
// OnEventCounted writes its own log lines in all three cases.
enum class RefusedPost
{
    Report,
    LogOnly,
    Silent,
};

// Common path of the core's own posts, with the source fixed to EVENT_SOURCE_INTERNAL. False means
// that the event was not queued, so whatever its record refers to still belongs to the caller.
bool Post(AppLogic* logic, uint32_t number, const void* payload, size_t size, RefusedPost refused,
          bool duringStop = false)
{
    // The library is stopping while its core stops; an event the core's own stop waits for is
    // taken until the core closes its queue.
    const bool stopping = NabroClientLibraryState.load() == NABRO_CLIENT_STATE_STOPPING;
    // Normally only a started library takes posts. duringStop widens that to the stopping state
    // alone; before the start or after the stop is over the post is still refused.
    if (!AppLogicLibraryStarted() && !(duringStop && stopping))
        return false;
    if (OnEvent(EVENT_SOURCE_INTERNAL, number, payload, size, logic))
        return true;
    if (refused != RefusedPost::Silent && AppLogicLibraryStarted())
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "OnEvent() returned error!");
        if (refused == RefusedPost::Report)
            AppLogicSendEventDroppedMessage(logic);
    }
    return false;
}
}  // namespace

const char* AppEventSourceGetName(uint32_t source)
{
    // The bound check covers numbers that come from outside unchecked, as this name is also used
    // in log lines about queued events of any source.
    return source < sizeof(kSourceNames) / sizeof(kSourceNames[0]) ? kSourceNames[source]
                                                                   : "unknown";
}

const char* AppInternalEventGetName(uint32_t number)
{
    return number < sizeof(kInternalEventNames) / sizeof(kInternalEventNames[0])
               ? kInternalEventNames[number]
               : "<Unknown>";
}

const char* AppCallbackEventGetName(uint32_t number)
{
    return number < sizeof(kCallbackEventNames) / sizeof(kCallbackEventNames[0])
               ? kCallbackEventNames[number]
               : "<Unknown>";
}

// True in the started state only, so both starting up and stopping count as not started. The state
// can change right after the call, which is why the posting functions ask again after a refusal.
bool AppLogicLibraryStarted(void)
{
    return NabroClientLibraryState.load() == NABRO_CLIENT_STATE_STARTED;
}

// Goes straight to the desktop through AppLogicSendOutEvent and not through the event queue, as
// the queue is what has just refused an event.
void AppLogicSendEventDroppedMessage(AppLogic* logic)
{
    NabroClientOutEventUserMessage message;
    // Clears the fields that are not set here, along with any padding, so that no stack contents
    // go out with the message.
    memset(&message, 0, sizeof(message));
    message.messageType = 86;
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_USER_MESSAGE, &message, sizeof(message));
}

namespace
{
bool OnEventCounted(uint32_t source, uint32_t number, const void* payload, size_t size,
                    AppLogic* logic);

// Counts the posters inside, so that stop destructs the queue only after the last one left.
struct PosterScope
{
    // Counting has to start before acceptingEvents is read. If a poster passed that check first
    // and was counted later, the stop could see 0 and destruct the queue just before the push.
    explicit PosterScope(AppLogic* logic) : logic_(logic) { logic_->postersInside.fetch_add(1); }
    ~PosterScope() { logic_->postersInside.fetch_sub(1); }
    AppLogic* logic_;
};
}  // namespace

// Queues a copy of the payload, so the caller may release its own as soon as this returns. It may
// block for the length of the retries. The source is not checked here: an unknown one is queued
// and only logged by the event thread.
bool OnEvent(uint32_t source, uint32_t number, const void* payload, size_t size, AppLogic* logic)
{
    PosterScope scope(logic);
    return OnEventCounted(source, number, payload, size, logic);
}

namespace
{
bool OnEventCounted(uint32_t source, uint32_t number, const void* payload, size_t size,
                    AppLogic* logic)
{
    if (!logic->acceptingEvents.load())
    {
        // The thread has seen the stop already: the post is refused as at the stopped queue.
        if (logic->eventQueueStopped.load())
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "RuxQueueTryPush() failed, queue stopped!");
        return false;
    }
    // Nothing is queued, yet the answer is true: false would make PostFromOutside tell the desktop
    // that an event was dropped, although ignoring the tone is intended.
    if (number == NABRO_CLIENT_IN_EVENT_PLAY_SOUND && logic->soundThreadBusy.load())
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                     "Ignoring request to play tone as another tone is being played.");
        return true;
    }
    AppLogicEvent* event =
        static_cast<AppLogicEvent*>(RuxAllocatorAllocate(logic->allocator, sizeof(AppLogicEvent)));
    if (!event)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "RuxAllocatorAllocate() could not allocate event!");
        return false;
    }
    event->source = source;
    event->number = number;
    // Set before the payload is allocated, so an event without one goes through the dispatchers
    // and FreeEvent as null and 0.
    event->payload = nullptr;
    event->payloadSize = 0;
    // A null pointer with a size and a pointer with size 0 both end up as null and 0. Handlers can
    // therefore rely on payload being non-null whenever payloadSize is not 0.
    if (payload && size != 0)
    {
        event->payload = RuxAllocatorAllocate(logic->allocator, size);
        if (!event->payload)
        {
            RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(),
                    "RuxAllocatorAllocate() could not allocate %u bytes!",
                    static_cast<uint32_t>(size));
            // Freed directly and not through FreeEvent: the event was never queued, so no other
            // thread can be peeking at it and the lock is not needed.
            RuxAllocatorDeallocate(logic->allocator, event, sizeof(AppLogicEvent));
            return false;
        }
        memcpy(event->payload, payload, size);
        event->payloadSize = size;
    }
    bool pushed = false;
    for (int attempt = 0; attempt < kPushTries && !pushed; ++attempt)
    {
        // Once the push succeeds the event belongs to the event thread, which may already have
        // dispatched and freed it. Nothing after this point may read event on the successful path.
        pushed = TryPush(logic, event);
        if (pushed)
            break;
        // A stopped queue will not take events again, so waiting would only hold up
        // AppLogicEventsStop, which waits for the posters inside to leave.
        if (RuxQueueIsStopped(&logic->eventQueue))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "RuxQueueTryPush() failed, queue stopped!");
            FreeEvent(logic, event);
            return false;
        }
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "RuxQueueTryPush() failed, queue probably full, will wait and retry");
        RuxThreadSleepUntil(RuxTimeGetCurrentMonotonicTime() +
                            RuxTimeFromMilliseconds(kPushRetryMilliseconds));
    }
    if (!pushed)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxQueueTryPush() failed too many times!");
        DumpQueueInfo(logic);
        FreeEvent(logic, event);
        return false;
    }
    // The warning starts one short of the outside capacity: were that 100, it would be logged once
    // 99 events are queued. The size is read after the push, so the event thread may already have
    // taken some out.
    if (RuxQueueGetSize(&logic->eventQueue) + 1 >= APP_LOGIC_EVENT_QUEUE_CAPACITY)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "queue at or near capacity");
        DumpQueueInfo(logic);
    }
    return true;
}
}  // namespace

// Logs the fill level, the event being processed and the front of the queue. The capacity shown is
// the outside one without the reserve, so the count can be the larger of the two when thread ends
// have used the reserve.
void DumpQueueInfo(AppLogic* logic)
{
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "queue had %u items in it, capacity of %u items",
            static_cast<uint32_t>(RuxQueueGetSize(&logic->eventQueue)),
            static_cast<uint32_t>(APP_LOGIC_EVENT_QUEUE_CAPACITY));
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Currently processing  %u, event of %u",
            logic->currentEventSource.load(), logic->currentEventNumber.load());
    // The event thread frees a record only under eventFreeLock, so the front record cannot go
    // away between the peek and the read.
    void* front = nullptr;
    bool haveFront = false;
    uint32_t frontSource = 0;
    uint32_t frontNumber = 0;
    {
        std::lock_guard<std::mutex> guard(logic->eventFreeLock);
        if (RuxQueuePeek(&logic->eventQueue, &front))
        {
            const AppLogicEvent* event = static_cast<const AppLogicEvent*>(front);
            haveFront = true;
            frontSource = event->source;
            frontNumber = event->number;
        }
    }
    // Logged from the copied numbers after the lock is released, so that writing the log does not
    // hold up FreeEvent on the event thread.
    if (haveFront)
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "topmost queued event had source of %s, event of %u",
                AppEventSourceGetName(frontSource), frontNumber);
}

// Passing null for either function brings back the real one. The two are stored one after the
// other, so they should be set while no thread is being constructed or started.
void AppLogicSetThreadFunctionsForTest(AppLogicThreadConstructFunction construct,
                                       AppLogicThreadStartFunction start)
{
    g_threadConstruct = construct;
    g_threadStart = start;
}

// Lets the core's other files create their threads through the same replaceable functions as the
// event thread.
RuxThread* AppLogicConstructThread(RuxThread* thread, const char* name, int32_t priority,
                                   RuxThreadEntry entry, void* argument)
{
    return ConstructThread(thread, name, priority, entry, argument);
}

bool AppLogicStartThread(RuxThread* thread)
{
    return StartThread(thread);
}

// Builds the queue, then the thread that pops from it. On a failure everything built so far is
// taken down again and the built flags stay unset, which makes a later AppLogicEventsStop a no-op.
bool AppLogicEventsStart(AppLogic* logic)
{
    if (!RuxQueueConstruct(&logic->eventQueue,
                           APP_LOGIC_EVENT_QUEUE_CAPACITY + APP_LOGIC_EVENT_QUEUE_RESERVE,
                           logic->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxQueueConstruct() returned error!");
        return false;
    }
    // Halfway between the platform's limits: with a minimum of 1 and a maximum of 99 this gives
    // 50.
    int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!ConstructThread(&logic->eventThread, "AppLogicEventThread", priority, EventThreadEntry,
                         logic))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadConstruct() returned error!");
        RuxQueueStop(&logic->eventQueue);
        RuxQueueDestruct(&logic->eventQueue);
        return false;
    }
    logic->currentEventSource = 0;
    logic->currentEventNumber = 0;
    logic->eventQueueStopped = false;
    // Has to be true before the thread starts, since the loop in EventThreadEntry tests it first
    // and would otherwise end at once.
    logic->acceptingEvents = true;
    if (!StartThread(&logic->eventThread))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadStart() returned error!");
        logic->acceptingEvents = false;
        RuxQueueStop(&logic->eventQueue);
        RuxThreadDestruct(&logic->eventThread);
        RuxQueueDestruct(&logic->eventQueue);
        return false;
    }
    logic->eventQueueBuilt = true;
    logic->eventThreadBuilt = true;
    return true;
}

// Closes the queue to new posts but joins and frees nothing. eventQueueBuilt stays set, so
// AppLogicEventsStop still has to follow and do the rest.
void AppLogicEventsStopQueue(AppLogic* logic)
{
    if (!logic->eventQueueBuilt)
        return;
    // Set ahead of acceptingEvents, so a poster that finds the core no longer accepting also finds
    // this flag and logs the stopped queue as the reason.
    logic->eventQueueStopped = true;
    RuxQueueStop(&logic->eventQueue);
    logic->acceptingEvents = false;
}

// Takes the event side down in a fixed order: close the queue, join the thread, wait for the
// posters, drain, destruct. It must run on a thread other than the event thread, which it joins. A
// second call returns at the first check.
void AppLogicEventsStop(AppLogic* logic)
{
    if (!logic->eventQueueBuilt)
        return;
    AppLogicEventsStopQueue(logic);
    if (logic->eventThreadBuilt)
    {
        RuxThreadJoin(&logic->eventThread);
        RuxThreadDestruct(&logic->eventThread);
        logic->eventThreadBuilt = false;
    }
    // A poster that passed the accepting check just before the stop is still inside; the stopped
    // queue refuses it at once, so this wait is short.
    while (logic->postersInside.load() != 0) RuxThreadSleep(RuxTimeFromMilliseconds(1));
    // What the thread left behind is never dispatched, but it is still ours: free the copies,
    // and release the threads that the end records carry so none stays unjoined.
    void* item = nullptr;
    // On the stopped queue this status means that an item was handed out, so the loop runs until
    // the queue is empty. The event thread has been joined by now, so nothing else pops.
    while (RuxQueueTryPop(&logic->eventQueue, &item) == RUX_QUEUE_STATUS_STOPPED)
    {
        DiscardEvent(logic, static_cast<AppLogicEvent*>(item));
    }
    RuxQueueDestruct(&logic->eventQueue);
    logic->eventQueueBuilt = false;
}

// Joins and destructs the thread named in an end record. The event and its payload stay with the
// caller to free; a record that is too short or names no thread is left alone.
void AppLogicReleaseRecordThread(const AppLogicEvent* event)
{
    if (!event->payload || event->payloadSize < sizeof(AppLogicThreadEndRecord))
        return;
    AppLogicThreadEndRecord record;
    // Copied out because the payload is plain bytes; a longer payload is accepted and only its
    // leading record is read.
    memcpy(&record, event->payload, sizeof(record));
    if (record.thread)
    {
        RuxThreadJoin(record.thread);
        RuxThreadDestruct(record.thread);
    }
}

// ---- Dispatchers ----

void OnGuiEvent(AppLogic* logic, uint32_t number, const void* payload, size_t size)
{
    // Sorts by number range alone, public before private. The payload is passed on unchecked, so
    // its size is for the two handlers to verify.
    if (number >= NABRO_CLIENT_IN_EVENT_ACCEPTED_FIRST &&
        number <= NABRO_CLIENT_IN_EVENT_ACCEPTED_LAST)
        OnInEvent(logic, number, payload, size);
    else if (number >= NABRO_CLIENT_PRIVATE_IN_EVENT_ACCEPTED_FIRST &&
             number <= NABRO_CLIENT_PRIVATE_IN_EVENT_ACCEPTED_LAST)
        OnPrivateInEvent(logic, number, payload, size);
    else
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicEventsCategory(), "Received unknown event from GUI!");
}

void OnInternalEvent(AppLogic* logic, uint32_t number, const void* payload, size_t size)
{
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Received %s", AppInternalEventGetName(number));
    // The call code sees each internal event first. Whatever it claims by returning true never
    // reaches the switch, so a case added below for such a number would have no effect.
    if (AppLogicHandleCallInternalEvent(logic, number, payload, size))
        return;
    switch (number)
    {
        case APP_INTERNALEVENT_SOUNDTHREADEND:
        {
            // The address is taken before the thread is released, so the message does not depend
            // on what the release leaves in soundClip. It travels as a 64-bit number whatever the
            // pointer size.
            uint64_t clip =
                static_cast<uint64_t>(reinterpret_cast<uintptr_t>(logic->soundClip.image));
            // The slot is free before the desktop hears of it: a sound it asks for on
            // SOUND_PLAYED would otherwise be dropped as "another tone is being played", with no
            // SOUND_PLAYED of its own.
            AppLogicReleaseSoundThread(logic);
            logic->soundThreadBusy = false;
            AppLogicSendOutEvent(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_SOUND_FINISHED, &clip,
                                 sizeof(clip));
            break;
        }
        case APP_INTERNALEVENT_NCSOAPTHREADEND:
            ReapPortalRequest(payload, size);
            break;
        case APP_INTERNALEVENT_RETRY_SIGNIN:
            // The null record marks a retry: no new sign-in data came with the event.
            LogicSignIn(logic, nullptr, SIGN_IN_KIND_REPEAT);
            break;
        case APP_INTERNALEVENT_USER_SIGNED_IN:
            if (payload && size >= sizeof(NabroClientSignedInRecord))
                LogicSignIn(logic, static_cast<const NabroClientSignedInRecord*>(payload),
                            SIGN_IN_KIND_CLIENT);
            else
                RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                        "Sign-in record of %zu bytes dropped, %zu expected", payload ? size : 0,
                        sizeof(NabroClientSignedInRecord));
            break;
        case APP_INTERNALEVENT_USER_SIGNED_OUT:
        {
            // The sign-off goes ahead even without a usable reason: an empty or 2-byte payload
            // just leaves it at 0.
            uint32_t reason = 0;
            if (payload && size >= sizeof reason)
                memcpy(&reason, payload, sizeof reason);
            LogicSignOff(logic, false, reason);
            break;
        }
        case APP_INTERNALEVENT_PORTALDATACACHE_THREADEND:
            // The cache may already have been destroyed by the time this event is dispatched, in
            // which case nothing is left to do.
            if (AppLogicHasPortalDataCacheThread(logic))
                PortalDataCacheDestroyAll(logic);
            break;
        // The camera's rows.
        case APP_INTERNALEVENT_RECONFIGURE_AND_RESTART_CAMERA:
            LogicReconfigureAndRestartCamera(logic);
            break;

        case APP_INTERNALEVENT_BIND_USER_MONITOR_THREADEND:
            LogicBindUserTimeout(logic, payload, size);
            break;
        // The statistics' rows.
        case APP_INTERNALEVENT_CPU_USAGE_IMPACT:
            LogicProcessCpuUsageImpact(logic, payload, size);
            break;
        case APP_INTERNALEVENT_VIDEO_ENCODER_CREATED:
            LogicUpdateCpuPixelRatePerStream(logic);
            break;
        case APP_INTERNALEVENT_SETBACKGROUNDTHREADEND:
            LogicOnBackgroundThreadEnd(logic);
            break;
        // Portal responses and the login side.
        case APP_INTERNALEVENT_SELF_ACCOUNT_DATA:
            LogicProcessSelfAccountData(logic, payload, size);
            break;
        case APP_UPDATE_PORTAL_HISTORY:
            LogicProcessUpdatePortalHistory(logic, payload, size);
            break;
        case APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS:
            LogicProcessPortalCommunicationStatus(logic, payload, size);
            break;
        case APP_INTERNALEVENT_USER_CREDENTIAL_RPT_THREADEND:
            LogicUserCredentialReportThreadEnd(logic, payload, size);
            break;
        case APP_INTERNALEVENT_LINK_END_POINT_STATUS:
            LogicProcessLinkEndPointStatus(logic, payload, size);
            break;
        // Which screen changed is not carried in the event; each of the three has the whole local
        // list updated.
        case APP_INTERNALEVENT_SCREEN_ADDED:
        case APP_INTERNALEVENT_SCREEN_REMOVED:
        case APP_INTERNALEVENT_SCREEN_CHANGED:
            UpdateLocalScreenList(logic);
            break;
        // Lecture mode's rows.
        case APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW:
        case APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS:
        {
            uint32_t value = 0;
            // A short payload is ignored instead of being read as 0, which would otherwise switch
            // the mute off or select view 0.
            if (!payload || size < sizeof value)
                break;
            memcpy(&value, payload, sizeof value);
            // The view keeps the number as sent, while the mute takes it as a flag: a value of 2
            // sets view 2 in the first case and mute on in the second.
            if (number == APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW)
                LogicSetLectureModeViews(logic, value);
            else
                LogicSetLectureModeMute(logic, value != 0);
            break;
        }
        case APP_INTERNALEVENT_DEVSELCHGRPTTHREADEND:
            AppLogicDeviceReportThreadEnd(logic, payload, size);
            break;
        case APP_INTERNALEVENT_GUI_WINDOW_CHANGED:
            LogicOnGuiWindowChanged(logic);
            break;
        // If the call code did not claim one of these, it ends here with no action and no warning.
        case APP_INTERNALEVENT_DELAYED_START_CAMERA:
        case APP_INTERNALEVENT_DELAYED_STOP_CAMERA:
        case APP_INTERNALEVENT_BACKGROUND_TRANSCIENT_CALL:
        case APP_INTERNALEVENT_RESTART_STATIC_WATCH_SOURCE:
            break;
        default:
            // Only numbers beyond APP_INTERNALEVENT_GUI_WINDOW_CHANGED are logged as unhandled. A
            // lower one without a case of its own passes with just the debug line from the top.
            if (number > APP_INTERNALEVENT_GUI_WINDOW_CHANGED)
                RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                             "Got an unhandled AppInternalEvent!");
            break;
    }
}

void OnCallbackEvent(AppLogic* logic, uint32_t number, const void* payload, size_t size)
{
    // The network interface event is the highest number accepted. Checking it first also keeps
    // unknown numbers out of the log line below.
    if (number > APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Got an unhandled AppCallbackEvent!");
        return;
    }
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Received %s", AppCallbackEventGetName(number));
    // The checks that follow are separate and do not return, so a number matching more than one
    // condition would reach each handler. Accepted numbers that match none are only logged.
    if (number == APP_CALLBACKEVENT_REMOTEDISCONNECT)
        RemoteDisconnect(logic, payload, size);
    if (number == APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER)
        NabroClientHandleNetworkInterfaceChangeEvent(logic);
    // Device events.
    if (number >= APP_CALLBACKEVENT_AUDIO_CAPTURER_MANAGER &&
        number <= APP_CALLBACKEVENT_VIDEO_DEVICE_STATE_CHANGE)
        OnDeviceCallbackEvent(logic, number, payload, size);
}

// ---- Entry functions ----

void AppLogicOnGuiEvent(uint32_t event, const void* payload, size_t size, AppLogic* logic)
{
    PostFromOutside(EVENT_SOURCE_GUI, event, payload, size, logic);
}

// A negative event wraps in the cast, so -1 is queued as 4294967295. The untyped logic pointer has
// to be the AppLogic itself, as it is cast back without a check.
void AppLogicOnEmcpEvent(int32_t event, const void* payload, size_t size, void* logic)
{
    PostFromOutside(EVENT_SOURCE_EMCP, static_cast<uint32_t>(event), payload, size,
                    static_cast<AppLogic*>(logic));
}

void AppLogicOnNcapEvent(int32_t event, uint64_t value, AppLogic* logic)
{
    // The queue copies the 8 bytes of value, so passing the address of a parameter is fine. The
    // transaction behind it is not copied and has to stay alive until the event is handled.
    if (PostFromOutside(EVENT_SOURCE_NCAP, static_cast<uint32_t>(event), &value, sizeof(value),
                        logic))
        return;
    // The event carried the manager's transaction: dropped with it, the manager would wait for
    // an answer for good and the NCAP client would keep the transaction. It ends here, on the
    // NCAP client's thread, as the dispatch ends a kind it does not handle.
    if (event >= APPNCAP_EVENT_TIMEOUT && event <= APPNCAP_EVENT_INDICATION_REMOTECONTROL)
        AppLogicNcapEndUnhandled(
            event, reinterpret_cast<AppNcapTransaction*>(static_cast<uintptr_t>(value)));
}

void AppLogicOnHelperEvent(uint32_t event, const void* payload, size_t size, AppLogic* logic)
{
    PostFromOutside(EVENT_SOURCE_HELPER, event, payload, size, logic);
}

// ---- Posting functions ----

bool AppLogicSendEventPortalDataCacheThreadDestruct(AppLogic* logic)
{
    // The core's stop asks the cache thread to end and waits for this event: refused while the
    // library stops, the stop would wait its whole 2 s and then destroy the thread by force.
    return Post(logic, APP_INTERNALEVENT_PORTALDATACACHE_THREADEND, nullptr, 0, RefusedPost::Report,
                true);
}

bool AppLogicSendEventSoapDestructThread(AppLogic* logic, const void* record, size_t size)
{
    // Only the address and size are queued. After a true return the record belongs to the event
    // side and the caller must not free it; the size has to cover a whole
    // NabroClientSoapRequestCopy, or ReapPortalRequest ignores the end.
    const PortalRequestEnd end{record, size};
    return Post(logic, APP_INTERNALEVENT_NCSOAPTHREADEND, &end, sizeof end, RefusedPost::Report);
}

bool AppLogicSendEventSelfAccountDataNabroClientThread(AppLogic* logic, const void* record,
                                                       size_t size)
{
    return Post(logic, APP_INTERNALEVENT_SELF_ACCOUNT_DATA, record, size, RefusedPost::Report);
}

bool AppLogicSendEventPortalCommunicationStatus(AppLogic* logic, const void* record, size_t size)
{
    return Post(logic, APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS, record, size,
                RefusedPost::Report);
}

bool AppLogicSendEventLinkEndPointStatus(AppLogic* logic, const void* record, size_t size)
{
    return Post(logic, APP_INTERNALEVENT_LINK_END_POINT_STATUS, record, size, RefusedPost::Report);
}

bool AppLogicSendEventUpdatePortalHistory(AppLogic* logic, const void* record, size_t size)
{
    return Post(logic, APP_UPDATE_PORTAL_HISTORY, record, size, RefusedPost::Report);
}

bool AppLogicSendEventSignedInNabroClientThread(AppLogic* logic, const void* record, size_t size)
{
    // The record must be at least a full NabroClientSignedInRecord. A shorter one is still queued
    // and returns true, and is only dropped with a warning at the dispatch.
    return Post(logic, APP_INTERNALEVENT_USER_SIGNED_IN, record, size, RefusedPost::Report);
}

bool AppLogicSendEventSignedOutNabroClientThread(AppLogic* logic, const void* record, size_t size)
{
    // The record is read as a 32-bit reason at its start; without one the user is signed off with
    // reason 0.
    return Post(logic, APP_INTERNALEVENT_USER_SIGNED_OUT, record, size, RefusedPost::Report);
}

bool AppLogicSendEventDeviceSelectionChangeReportThreadDestruct(AppLogic* logic, const void* record,
                                                                size_t size)
{
    return Post(logic, APP_INTERNALEVENT_DEVSELCHGRPTTHREADEND, record, size, RefusedPost::Report);
}

bool AppLogicSendEventUserCredentialReportThreadDestruct(AppLogic* logic, const void* record,
                                                         size_t size)
{
    return Post(logic, APP_INTERNALEVENT_USER_CREDENTIAL_RPT_THREADEND, record, size,
                RefusedPost::Report);
}

bool AppLogicSendEventBindUserMonitorThreadDestruct(AppLogic* logic, const void* record,
                                                    size_t size)
{
    return Post(logic, APP_INTERNALEVENT_BIND_USER_MONITOR_THREADEND, record, size,
                RefusedPost::Report);
}

bool AppLogicSendEventCpuUsageImpact(AppLogic* logic, const void* record, size_t size)
{
    return Post(logic, APP_INTERNALEVENT_CPU_USAGE_IMPACT, record, size, RefusedPost::Report);
}

bool AppLogicSendEventLectureModeChangeView(AppLogic* logic, const void* record, size_t size)
{
    return Post(logic, APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW, record, size,
                RefusedPost::Silent);
}

bool AppLogicSendEventLectureModeMuteStatus(AppLogic* logic, const void* record, size_t size)
{
    return Post(logic, APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS, record, size,
                RefusedPost::Silent);
}

bool AppLogicSendEventRestartStaticWatchSource(AppLogic* logic, const void* record, size_t size)
{
    return Post(logic, APP_INTERNALEVENT_RESTART_STATIC_WATCH_SOURCE, record, size,
                RefusedPost::Silent);
}

// The number is posted as given, so callers should pass one of the three screen events; another
// internal number would run that event's handler without a payload.
bool AppLogicSendEventScreen(AppLogic* logic, uint32_t number)
{
    return Post(logic, number, nullptr, 0, RefusedPost::LogOnly);
}

bool AppLogicSendEventDirectCallFailedReport(AppLogic* logic)
{
    // OnInternalEvent has no case for this number, so it takes effect only where
    // AppLogicHandleCallInternalEvent claims it.
    return Post(logic, APP_INTERNALEVENT_DIRECT_CALL_FAILED, nullptr, 0, RefusedPost::LogOnly);
}

bool AppLogicSendEventVideoEncoderCreated(AppLogic* logic)
{
    return Post(logic, APP_INTERNALEVENT_VIDEO_ENCODER_CREATED, nullptr, 0, RefusedPost::LogOnly);
}

bool AppLogicSendEventGuiWindowChanged(AppLogic* logic)
{
    return Post(logic, APP_INTERNALEVENT_GUI_WINDOW_CHANGED, nullptr, 0, RefusedPost::LogOnly);
}

bool AppLogicSendEventSetBackgroundThreadEnd(AppLogic* logic)
{
    // The thread reports its own refusal (user message 86).
    return Post(logic, APP_INTERNALEVENT_SETBACKGROUNDTHREADEND, nullptr, 0, RefusedPost::Silent);
}
