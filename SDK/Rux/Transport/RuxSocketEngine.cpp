/*
 * Runs an epoll event loop one step at a time and calls the callbacks of the listeners attached to
 * it. A step moves pending listeners into epoll, waits with the engine's mutex released,
 * dispatches the returned events and then calls the negative callbacks of conditions that did not
 * fire. Other threads may change listeners meanwhile: the mutex guards the shared state, a byte on
 * a socket pair ends a running wait, and a condition variable lets them sit out a running
 * callback. One thread executes steps at a time, and callbacks run without the mutex, so they may
 * change listeners too.
 */
#include "RuxSocketEngine.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "RuxAssert.h"
#include "RuxLog.h"
#include "RuxTransport.h"

namespace
{
constexpr size_t kInitialEventCapacity = 1024;
// Times are in nanoseconds: 30 ms here and 50 ms below. Both are starting values that each
// engine's setters can replace.
constexpr RuxTime kDefaultPacketInfoWaitCap = 30 * 1000000LL;
constexpr RuxTime kDefaultSlowCallbackThreshold = 50 * 1000000LL;
// Marks a time that has not been set yet. Test for it before doing arithmetic: adding the wait cap
// to it, for example, would overflow.
constexpr RuxTime kUnknown = INT64_MAX;
constexpr const char* kWakeupName = "RuxSocketEngine wakeup socket";
constexpr const char* kReverseWakeupName = "RuxSocketEngine reverse wakeup socket";

// Shared by all engines of the process. It is atomic because WaitOnce raises it while no mutex is
// held.
std::atomic<uint64_t> g_lateWaitCount{0};

RuxLogCategory Category()
{
    return RuxSocketEngineGetLogCategory();
}

// ---- Small helpers ----

uint32_t GetEpollEventsForCondition(int32_t condition)
{
    // Writable and connected stand for the same events, and readable and accepting overlap in
    // EPOLLIN. Error and hangup belong to all four, so a failed socket reaches whichever callback
    // is set.
    switch (condition)
    {
        case RUX_SOCKET_LISTENER_READABLE:
            return EPOLLIN | EPOLLPRI | EPOLLERR | EPOLLHUP | EPOLLRDHUP;
        case RUX_SOCKET_LISTENER_WRITABLE:
        case RUX_SOCKET_LISTENER_CONNECTED:
            return EPOLLOUT | EPOLLERR | EPOLLHUP;
        case RUX_SOCKET_LISTENER_ACCEPTING:
            return EPOLLIN | EPOLLERR | EPOLLHUP;
        default:
            RUX_ASSERT(RUX_FALSE);
    }
}

// withPacketInfo decides which of the two callback pointers counts. RecordCallback writes the
// three fields together, and a zeroed condition is unset.
bool IsSet(const RuxSocketListenerConditionState& c)
{
    return c.withPacketInfo ? c.packetInfoCallback != nullptr : c.callback != nullptr;
}

// Union of the events of the set conditions, leaving one condition out (or none with -1).
uint32_t EventMask(const RuxSocketListener* sl, int32_t without = -1)
{
    // A result of 0 means that the listener does not belong in epoll: it is added with its first
    // condition and deleted with its last. The callers use this to choose between adding,
    // modifying and deleting.
    uint32_t mask = 0;
    for (int32_t c = 0; c < RUX_SOCKET_LISTENER_CONDITION_COUNT; ++c)
    {
        if (c != without && IsSet(sl->conditions[c]))
            mask |= GetEpollEventsForCondition(c);
    }
    return mask;
}

// Counts conditions, not listeners: packet info on readable and a plain callback on writable give
// 1. The engine's counter is the sum of this over its registered listeners.
size_t PacketInfoConditions(const RuxSocketListener* sl)
{
    size_t n = 0;
    for (const auto& c : sl->conditions) n += IsSet(c) && c.withPacketInfo;
    return n;
}

bool HasNegativeCallback(const RuxSocketListener* sl)
{
    for (const auto& c : sl->conditions)
    {
        if (c.negativeCallback)
            return true;
    }
    return false;
}

// Reads through the socket on every call, so the socket object has to stay valid for as long as
// the listener is attached.
int Handle(const RuxSocketListener* sl)
{
    return sl->socket ? sl->socket->handle : -1;
}

// Durations print as whole milliseconds and a six-digit nanosecond remainder.
long long Milliseconds(RuxTime t)
{
    return static_cast<long long>(t / 1000000);
}
// The remainder goes after the decimal point with leading zeros: 12034567 ns is printed as
// 12.034567 ms.
long Remainder(RuxTime t)
{
    return static_cast<long>(t % 1000000);
}

// Guards a listener's attachment (its engine pointer) and the fields of a detached listener. A
// listener is announced to other threads before it is attached (an accepted connection reaches its
// receiver first), so a thread setting its callbacks can meet the engine thread attaching it; the
// engine's own mutex cannot cover that moment because the setter does not know the engine yet.
// Lock order: an engine's mutex before this one; it is held only for a few field accesses, never
// across a callback, a log or a wait.
RuxPlainMutex g_attachMutex = {PTHREAD_MUTEX_INITIALIZER};

// The answer can be out of date as soon as it is returned. Callers that go on to use the engine
// check the listener's engine pointer again under that engine's mutex.
RuxSocketEngine* AttachedEngine(const RuxSocketListener* sl)
{
    RuxPlainMutexGuard lock(&g_attachMutex);
    return sl->engine;
}

// Both the engine's mutex (held by the caller) and the attach mutex, so that readers holding
// either one see a consistent value.
void SetAttachedEngine(RuxSocketListener* sl, RuxSocketEngine* se)
{
    RuxPlainMutexGuard lock(&g_attachMutex);
    sl->engine = se;
}

// ---- Intrusive lists (main/pending share the prev/next links) ----

void MainListAppend(RuxSocketListenerList* list, RuxSocketListener* sl)
{
    // list->last still names the old tail at this point. In an empty list the listener becomes
    // first, as there is no element whose next link could point at it.
    sl->prev = list->last;
    sl->next = nullptr;
    (list->last ? list->last->next : list->first) = sl;
    list->last = sl;
}

// The list must be the one the listener is really on, because removing an end element rewrites
// that list's first or last pointer. The links alone do not tell main from pending; callers go by
// inMainListenerList.
void MainListErase(RuxSocketListenerList* list, RuxSocketListener* sl)
{
    (sl->prev ? sl->prev->next : list->first) = sl->next;
    (sl->next ? sl->next->prev : list->last) = sl->prev;
    sl->prev = sl->next = nullptr;
}

// Moves the whole chain in constant time and keeps its order. The source is emptied afterwards, so
// that no listener can be reached from both lists.
void MainListSplice(RuxSocketListenerList* to, RuxSocketListenerList* from)
{
    if (!from->first)
        return;
    from->first->prev = to->last;
    (to->last ? to->last->next : to->first) = from->first;
    to->last = from->last;
    *from = RuxSocketListenerList{nullptr, nullptr};
}

// This list has its own links, so a listener can be on it and on the main list at once. Callers
// test inNegativeList first, since appending a listener twice would break the chain.
void NegativeListAppend(RuxSocketListenerList* list, RuxSocketListener* sl)
{
    sl->negativePrev = list->last;
    sl->negativeNext = nullptr;
    (list->last ? list->last->negativeNext : list->first) = sl;
    list->last = sl;
    sl->inNegativeList = true;
}

void NegativeListErase(RuxSocketListenerList* list, RuxSocketListener* sl)
{
    (sl->negativePrev ? sl->negativePrev->negativeNext : list->first) = sl->negativeNext;
    (sl->negativeNext ? sl->negativeNext->negativePrev : list->last) = sl->negativePrev;
    sl->negativePrev = sl->negativeNext = nullptr;
    sl->inNegativeList = false;
}

// ---- Wakeup pair ----

void WriteCharToSocket(RuxSocket* socket, char c, const char* name)
{
    size_t written = 0;
    const RuxSocketStatus status = RuxSocketSend(socket, &c, 1, 0, &written);
    if (status != RUX_SOCKET_OK)
        RUX_LOG(RUX_LOG_ERROR, Category(), "Error writing to %s: %d", name,
                static_cast<int>(status));
    else if (written != 1)
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Unexpected write length (length %lu) for 1-byte write to %s",
                static_cast<unsigned long>(written), name);
    else
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Wrote character '%c' to %s", c, name);
}

// Answers the byte read, or 0 when none could be read.
char ReadCharFromSocket(RuxSocket* socket, const char* name)
{
    char c = 0;
    size_t read = 0;
    const RuxSocketStatus status = RuxSocketRecv(socket, &c, 1, 0, &read);
    if (status != RUX_SOCKET_OK)
        RUX_LOG(RUX_LOG_ERROR, Category(), "Error reading from %s: %d", name,
                static_cast<int>(status));
    else if (read == 0)
        RUX_LOG(RUX_LOG_ERROR, Category(), "Error reading from %s: unexpectedly closed", name);
    else if (read != 1)
        RUX_LOG(RUX_LOG_ERROR, Category(), "Error reading from %s: unexpected length %lu", name,
                static_cast<unsigned long>(read));
    return read == 1 ? c : 0;
}

// Mutex held.
void InternalWakeup(RuxSocketEngine* se)
{
    // One unread 'I' is enough to end a wait, so further requests are dropped until
    // ProcessWakeupSocket has read it. This also bounds the bytes in the socket buffer, which are
    // written with the mutex held.
    if (se->internalWakeupPending)
        return;
    se->internalWakeupPending = true;
    WriteCharToSocket(&se->wakeupA, 'I', kWakeupName);
}

// Only a running wait has to be interrupted. In the idle state the next BeginStep picks up the
// change by itself, and while callbacks are processed the next wait has not been planned yet.
void InternalWakeupIfWaiting(RuxSocketEngine* se)
{
    if (se->state == RUX_SOCKET_ENGINE_WAITING_)
        InternalWakeup(se);
}

// A change of the test clock must end a wait computed from the old virtual time.
void OnClockAdvanced(void* argument)
{
    auto* se = static_cast<RuxSocketEngine*>(argument);
    RuxPlainMutexGuard lock(&se->mutex);
    InternalWakeupIfWaiting(se);
}

void ProcessWakeupSocket(RuxSocketEngine* se)
{
    // Takes one byte per event. If a 'U' and an 'I' are both queued, the second is reported again
    // by the next wait, because the socket is registered level-triggered.
    const char c = ReadCharFromSocket(&se->wakeupB, kWakeupName);
    if (c == 'U')
    {
        // userWakeupRead makes the current step answer RUX_SOCKET_ENGINE_USER_WAKEUP; clearing the
        // pending flag lets the next RuxSocketEngineUserWakeup write a byte again.
        se->userWakeupRead = true;
        se->userWakeupPending = false;
        RUX_LOG(RUX_LOG_DEBUG, Category(), "User wakeup in RuxSocketEngine.");
    }
    else if (c == 'I')
    {
        se->internalWakeupPending = false;
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Internal wakeup in RuxSocketEngine.");
    }
    else if (c != 0)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Unexpected character '%c' on RuxSocketEngine wakeup socket.", c);
    }
}

// dispatchingThread keeps its value after a step has ended, so it means something only in the
// processing state.
bool IsDispatchingThread(const RuxSocketEngine* se)
{
    return se->state == RUX_SOCKET_ENGINE_PROCESSING_ &&
           RuxThreadIdEqual(se->dispatchingThread, RuxThreadIdGetCurrent());
}

// Another thread waits here until the engine has returned from a callback matching the predicate
// (or left dispatching). Mutex held; released while waiting.
template <typename Running>
void WaitForCallback(RuxSocketEngine* se, Running running)
{
    // A callback that changes or removes its own listener runs on this thread and would otherwise
    // wait for itself to return.
    if (IsDispatchingThread(se))
        return;
    // Everything is tested again after each wakeup, because by then the engine may be in another
    // callback that matches the predicate too.
    while (se->state == RUX_SOCKET_ENGINE_PROCESSING_ && se->inCallback && running())
        RuxConditionWait_(&se->condition);
}

// ---- epoll registration ----

const char* StatusText(int error)
{
    return RuxSocketStatusGetString(RuxSocketErrorCodeToStatus(error));
}

// Registers all set conditions of a listener at once. Having none is not a failure: the socket
// then stays out of epoll until AddSocketListenerCondition adds it with the first one.
bool AddSocketListener(RuxSocketEngine* se, RuxSocketListener* sl)
{
    const uint32_t mask = EventMask(sl);
    if (mask == 0)
        return true;
    epoll_event event{};
    event.events = mask;
    event.data.ptr = sl;
    if (epoll_ctl(se->system->epollHandle, EPOLL_CTL_ADD, Handle(sl), &event) != 0)
    {
        const int error = errno;
        RUX_LOG(
            RUX_LOG_ERROR, Category(),
            "Error adding socket %p/%d (eventmask %x, listener %p) to epoll for socket engine %p: "
            "%s/%s (error #%d, errno %d)",
            static_cast<void*>(sl->socket), Handle(sl), mask, static_cast<void*>(sl),
            static_cast<void*>(se), StatusText(error), strerror(error),
            static_cast<int>(RuxSocketErrorCodeToStatus(error)), error);
        return false;
    }
    // This runs before BeginStep raises stepCount, so it records the step before the coming one.
    // With stepCount 7 the conditions get 7, the step runs as 8, and their negative callbacks can
    // already be called in it.
    for (auto& c : sl->conditions)
    {
        if (IsSet(c))
            c.lastStep = static_cast<int64_t>(se->stepCount);
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "Added socket %p/%d (eventmask %x, listener %p) to epoll for socket engine %p.",
            static_cast<void*>(sl->socket), Handle(sl), mask, static_cast<void*>(sl),
            static_cast<void*>(se));
    return true;
}

// Clears the returned events (from the one being dispatched on) that point at the listener.
void ClearPendingEvents(RuxSocketEngine* se, RuxSocketListener* sl)
{
    RuxSocketEngineSystem* system = se->system;
    // The event being dispatched is included on purpose: its null pointer tells DispatchEvent not
    // to touch the listener again. Events before eventIndex have been dealt with.
    for (int i = system->eventIndex; i < system->numEvents; ++i)
    {
        if (system->events[i].data.ptr != sl)
            continue;
        system->events[i].data.ptr = nullptr;
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Removed item %d with data ptr %p from epoll events list for socket engine %p.", i,
                static_cast<void*>(sl), static_cast<void*>(se));
    }
}

// Takes the listener out of epoll and sees to it that events already collected for it are not
// dispatched. The callbacks must still be recorded and the socket still open, because the old mask
// and the handle are taken from them.
void RemoveSocketListener(RuxSocketEngine* se, RuxSocketListener* sl)
{
    for (auto& c : sl->conditions) c.pausedUntil = 0;
    const uint32_t mask = EventMask(sl);
    epoll_event unused{};
    const bool removed =
        epoll_ctl(se->system->epollHandle, EPOLL_CTL_DEL, Handle(sl), &unused) == 0;
    const int error = errno;
    // A listener without set conditions was not in epoll, so for a mask of 0 ENOENT is the
    // expected answer and nothing is logged.
    if (!removed && !(mask == 0 && error == ENOENT))
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Error removing socket %p/%d (listener %p) with old event mask %#x from epoll for "
                "socket "
                "engine %p: %s/%s (error #%d, errno %d)",
                static_cast<void*>(sl->socket), Handle(sl), static_cast<void*>(sl), mask,
                static_cast<void*>(se), StatusText(error), strerror(error),
                static_cast<int>(RuxSocketErrorCodeToStatus(error)), error);
    else if (removed && mask == 0)
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Unexpected success (expected ENOENT error) removing socket %p/%d (listener %p) "
                "with old "
                "event mask %#x from epoll for socket engine %p",
                static_cast<void*>(sl->socket), Handle(sl), static_cast<void*>(sl), mask,
                static_cast<void*>(se));
    else if (removed)
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Removed socket %p/%d (listener %p) with old event mask %#x from epoll for socket "
                "engine %p.",
                static_cast<void*>(sl->socket), Handle(sl), static_cast<void*>(sl), mask,
                static_cast<void*>(se));

    // While callbacks are processed the event array is at rest and can be edited directly. During
    // a wait the kernel may be filling it without regard to the mutex, so the pointer is only
    // noted, and InvokeSocketEngineCallbacks clears the matching events later. In the idle state
    // there are no events left to dispatch.
    if (se->state == RUX_SOCKET_ENGINE_PROCESSING_)
        ClearPendingEvents(se, sl);
    else if (se->state == RUX_SOCKET_ENGINE_WAITING_)
        se->system->deletedWhileWaiting.push_back(
            sl);  // room reserved by RuxSocketEngineAddListener
}

// Must run before the new callback is recorded, because the old mask is computed from the recorded
// conditions. The first condition of a listener is an ADD; adding writable to a listener that
// already has readable is a MOD of the same registration.
bool AddSocketListenerCondition(RuxSocketEngine* se, RuxSocketListener* sl, int32_t condition)
{
    RUX_ASSERT(!ListenerHasSocketCondition(sl, condition));
    const uint32_t oldMask = EventMask(sl);
    const uint32_t newMask = oldMask | GetEpollEventsForCondition(condition);
    epoll_event event{};
    event.events = newMask;
    event.data.ptr = sl;
    const int op = oldMask == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (epoll_ctl(se->system->epollHandle, op, Handle(sl), &event) != 0)
    {
        const int error = errno;
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Error adding condition %s (old eventmask %x, new eventmask %x) for socket %p/%d "
                "(listener %p) to epoll for socket engine %p: %s/%s (error #%d, errno %d)",
                RuxSocketListenerConditionGetString(condition), oldMask, newMask,
                static_cast<void*>(sl->socket), Handle(sl), static_cast<void*>(sl),
                static_cast<void*>(se), StatusText(error), strerror(error),
                static_cast<int>(RuxSocketErrorCodeToStatus(error)), error);
        return false;
    }
    RUX_LOG(
        RUX_LOG_DEBUG, Category(),
        "Added condition %s (old eventmask %x, new eventmask %x) for socket %p/%d (listener %p) to "
        "epoll for socket engine %p.",
        RuxSocketListenerConditionGetString(condition), oldMask, newMask,
        static_cast<void*>(sl->socket), Handle(sl), static_cast<void*>(sl), static_cast<void*>(se));
    return true;
}

// Runs while the condition is still recorded, which is why the new mask is computed with it left
// out. A failure is only logged: the caller clears the callback in either case, and DispatchEvent
// passes over conditions that are not set.
void RemoveSocketListenerCondition(RuxSocketEngine* se, RuxSocketListener* sl, int32_t condition)
{
    RUX_ASSERT(ListenerHasSocketCondition(sl, condition));
    const uint32_t newMask = EventMask(sl, condition);
    epoll_event event{};
    event.events = newMask;
    event.data.ptr = sl;
    const int op = newMask == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
    if (epoll_ctl(se->system->epollHandle, op, Handle(sl), &event) != 0)
    {
        const int error = errno;
        RUX_LOG(
            RUX_LOG_ERROR, Category(),
            "Error removing condition %s (new eventmask %x) for socket %p/%d (listener %p) from "
            "epoll for socket engine %p: %s/%s (error #%d, errno %d)",
            RuxSocketListenerConditionGetString(condition), newMask, static_cast<void*>(sl->socket),
            Handle(sl), static_cast<void*>(sl), static_cast<void*>(se), StatusText(error),
            strerror(error), static_cast<int>(RuxSocketErrorCodeToStatus(error)), error);
        return;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "Removed condition %s (new eventmask %x) for socket %p/%d (listener %p) from epoll for "
            "socket engine %p.",
            RuxSocketListenerConditionGetString(condition), newMask, static_cast<void*>(sl->socket),
            Handle(sl), static_cast<void*>(sl), static_cast<void*>(se));
}

// ---- Paused conditions ----

// The events epoll is to report for a registered listener: those of its conditions not paused.
uint32_t ArmedMask(const RuxSocketListener* sl)
{
    uint32_t mask = 0;
    for (int32_t c = 0; c < RUX_SOCKET_LISTENER_CONDITION_COUNT; ++c)
    {
        if (IsSet(sl->conditions[c]) && sl->conditions[c].pausedUntil == 0)
            mask |= GetEpollEventsForCondition(c);
    }
    return mask;
}

// Modifies an existing registration, so the listener must already be in epoll. When all its
// conditions are paused the mask is 0, but the registration stays and can be armed again the same
// way.
bool Rearm(RuxSocketEngine* se, RuxSocketListener* sl)
{
    epoll_event event{};
    event.events = ArmedMask(sl);
    event.data.ptr = sl;
    if (epoll_ctl(se->system->epollHandle, EPOLL_CTL_MOD, Handle(sl), &event) == 0)
        return true;
    const int error = errno;
    RUX_LOG(RUX_LOG_ERROR, Category(),
            "Error changing socket %p/%d (listener %p) to eventmask %x in epoll for socket engine "
            "%p: %s/%s (error #%d, errno %d)",
            static_cast<void*>(sl->socket), Handle(sl), static_cast<void*>(sl), event.events,
            static_cast<void*>(se), StatusText(error), strerror(error),
            static_cast<int>(RuxSocketErrorCodeToStatus(error)), error);
    return false;
}

// Mutex held: watches again the paused conditions whose time has come (and forgets the pauses of
// conditions no longer set); answers the earliest pause still running, INT64_MAX when none.
RuxTime ResumePausedConditions(RuxSocketEngine* se)
{
    // nextResume is 0 while no pause is running, which spares such steps the walk over all
    // listeners.
    if (se->nextResume == 0)
        return INT64_MAX;
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    RuxTime next = INT64_MAX;
    for (RuxSocketListener* sl = se->mainList.first; sl; sl = sl->next)
    {
        bool resumed = false;
        for (auto& c : sl->conditions)
        {
            if (c.pausedUntil == 0)
                continue;
            // With now at 500 and one listener's pauses ending at 400 and 900, the first is
            // lifted, the second stays and 900 is answered. The listener is rearmed once, after
            // all its conditions have been looked at.
            if (!IsSet(c) || c.pausedUntil <= now)
            {
                c.pausedUntil = 0;
                resumed = true;
            }
            else
                next = std::min(next, c.pausedUntil);
        }
        if (resumed)
            Rearm(se, sl);
    }
    // The field says 0 for "no pause", while the answer says INT64_MAX so that the caller can
    // simply take the minimum with its own deadline.
    se->nextResume = next == INT64_MAX ? 0 : next;
    return next;
}

// ---- One step ----

void RegisterPendingListeners(RuxSocketEngine* se)
{
    for (RuxSocketListener* sl = se->pendingList.first; sl; sl = sl->next)
    {
        // A listener that epoll refuses is still moved to the main list, so it stays counted and
        // is removed in the same way as the others.
        if (!AddSocketListener(se, sl))
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "Error adding socket listener %p to socket engine %p", static_cast<void*>(sl),
                    static_cast<void*>(se));
        // Packet info conditions are counted from registration on. Removing a listener that is
        // still pending must therefore leave this counter alone.
        se->listener_conditions_with_packetinfo += PacketInfoConditions(sl);
        // A negative callback set while the listener was pending has only been recorded; here the
        // listener joins the list that RunNegativeWalk goes through.
        if (HasNegativeCallback(sl) && !sl->inNegativeList)
            NegativeListAppend(&se->negativeList, sl);
        sl->inMainListenerList = true;
    }
    // Comes after the loop, because splicing joins the chain the loop follows to the main list's
    // links.
    MainListSplice(&se->mainList, &se->pendingList);
}

// Has to happen before the wait, since epoll_wait writes into the array while the mutex is
// released. The old contents are not copied: events matter only within the step that returned
// them.
void GrowEventArray(RuxSocketEngine* se)
{
    RuxSocketEngineSystem* system = se->system;
    // One slot is left for the wakeup socket. With 1024 slots, 1023 listeners still fit, and the
    // 1024th makes the array grow to 2048.
    if (se->listener_count < system->capacity)
        return;
    // Doubling alone may not be enough when many listeners were added between two steps: 5000
    // listeners on 1024 slots need 5000, not 2048.
    const size_t capacity = std::max(2 * system->capacity, se->listener_count);
    auto* events = static_cast<epoll_event*>(
        RuxAllocatorAllocate(se->allocator, capacity * sizeof(epoll_event)));
    if (!events)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Error allocating new epoll event set with size %lu for socket engine %p; "
                "listener_count == %lu, current num events == %lu",
                static_cast<unsigned long>(capacity), static_cast<void*>(se),
                static_cast<unsigned long>(se->listener_count),
                static_cast<unsigned long>(system->capacity));
        // The engine can go on with the smaller array: epoll_wait returns at most as many events
        // as fit, and sockets that stay ready are reported by a later wait.
        return;
    }
    RuxAllocatorDeallocate(se->allocator, system->events, system->capacity * sizeof(epoll_event));
    system->events = events;
    system->capacity = capacity;
}

// Answers the number of events, or -1 - errno; *timeout gets the wait's limit in ms (-1: none).
int WaitForSockets(RuxSocketEngine* se, RuxTime deadline, int* timeoutOut)
{
    int timeout;
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    if (deadline == INT64_MAX)
        timeout = -1;
    else if (deadline <= now)
        timeout = 0;
    else
    {
        // Rounded up, so that the wait does not end just before the deadline and make the caller
        // poll until it is reached: 1.2 ms left gives a timeout of 2. A value beyond the range of
        // int becomes a wait without limit.
        const RuxTime ms = (deadline - now + 999999) / 1000000;
        timeout = ms >= 2147483647 ? -1 : static_cast<int>(ms);
    }
    // A virtual clock reaches the deadline only when a test advances it, which wakes the engine.
    if (timeout > 0 && RuxTimeIsMonotonicVirtual())
        timeout = -1;
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Calculated epoll timeout: %d ms", timeout);
    *timeoutOut = timeout;
    RuxSocketEngineSystem* system = se->system;
    const int n = epoll_wait(system->epollHandle, system->events,
                             static_cast<int>(system->capacity), timeout);
    // Keeps errors apart from counts, which are 0 or more: EINTR, which is 4, is answered as -5,
    // and RuxSocketEngineExecute gets the 4 back as -1 - result.
    return n < 0 ? -1 - errno : n;
}

// Runs without the mutex and takes the callback and its user data from the caller's copy, because
// the listener's own fields may change during the call.
void CallCallback(RuxSocketEngine* se, RuxSocketListener* sl,
                  const RuxSocketListenerConditionState& state, RuxTime callTime)
{
    if (!state.withPacketInfo)
    {
        state.callback(sl, state.userData);
        return;
    }
    RuxTransportPacketInfo info;
    // The engine fields used here are read without the mutex. That works because, once the engine
    // is constructed, they are written only by the thread executing steps, which is this one.
    RuxTransportPacketInfoConstruct(&info, se->previousWaitReturn, state.readyTime, callTime,
                                    se->previousPassTime + callTime - se->currentWaitReturn);
    state.packetInfoCallback(sl, &info, state.userData);
    // The packet info exists for this one call, so a callback has to copy what it wants to keep.
    RuxTransportPacketInfoDestruct(&info);
}

// Mutex held through `lock` on entry and exit; released while the callback runs.
void ProcessSocketListenerCondition(RuxSocketEngine* se, RuxPlainMutexGuard* lock,
                                    RuxSocketListener* sl, int32_t condition)
{
    RuxSocketListenerConditionState& c = sl->conditions[condition];
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "Socket listener %p is triggered for condition %s, cb=%p [%s], userData=%p in socket "
            "engine %p",
            static_cast<void*>(sl), RuxSocketListenerConditionGetString(condition),
            c.withPacketInfo ? reinterpret_cast<void*>(c.packetInfoCallback)
                             : reinterpret_cast<void*>(c.callback),
            c.withPacketInfo ? "with packet info" : "plain", c.userData, static_cast<void*>(se));
    // Together with currentListener these two fields say exactly which callback is running. The
    // predicates given to WaitForCallback compare against them.
    se->currentCondition = condition;
    se->currentNegative = false;
    // Example: a socket ready in steps 8 and 9 keeps the time recorded in step 8. If it is next
    // ready in step 11, its last step is 9 and not 10, so the time is taken anew.
    if (c.withPacketInfo)
    {
        // A socket that stays readable over consecutive steps keeps the time it first became ready.
        if (c.readyTime == kUnknown || c.lastStep != static_cast<int64_t>(se->stepCount) - 1)
            c.readyTime = se->previousWaitReturn;
        // Makes the next step poll instead of block, whatever deadline its caller passes.
        se->pollNext = true;
    }
    // Follows the test of readyTime, which needs the previous value. It also keeps RunNegativeWalk
    // from calling this condition's negative callback in the same step.
    c.lastStep = static_cast<int64_t>(se->stepCount);
    // Once the mutex is released, the callback or another thread may change the listener, and the
    // callback may even free it. The call therefore works on a copy, and c is not used again after
    // it.
    const RuxSocketListenerConditionState copy = c;
    const RuxTime threshold = se->slowCallbackThreshold;
    se->inCallback = true;
    lock->Unlock();

    const RuxTime callTime = RuxTimeGetCurrentMonotonicTime();
    CallCallback(se, sl, copy, callTime);
    const RuxTime duration = RuxTimeGetCurrentMonotonicTime() - callTime;
    RUX_LOG(duration > threshold ? RUX_LOG_WARNING : RUX_LOG_DEBUG, Category(),
            "Execution of socket listener %p %s took %lld.%06ld ms", static_cast<void*>(sl),
            RuxSocketListenerConditionGetString(condition), Milliseconds(duration),
            Remainder(duration));

    lock->Lock();
    se->inCallback = false;
    // Threads in WaitForCallback wake up here but can test their predicate only when this thread
    // next lets go of the mutex, which may be inside another callback.
    if (RuxConditionGetWaiterCount(&se->condition) > 0)
        RuxConditionNotifyAll_(&se->condition);
}

void ProcessNegativeListenerCondition(RuxSocketEngine* se, RuxPlainMutexGuard* lock,
                                      RuxSocketListener* sl, int32_t condition)
{
    RUX_ASSERT(sl->inMainListenerList);
    // lastStep stays as it is, because a negative call does not count as the condition having
    // fired. The copy serves the same purpose as in ProcessSocketListenerCondition.
    const RuxSocketListenerConditionState copy = sl->conditions[condition];
    RUX_LOG(
        RUX_LOG_DEBUG, Category(),
        "Socket listener %p is triggered for negative condition %s, cb=%p, userData=%p in socket "
        "engine %p",
        static_cast<void*>(sl), RuxSocketListenerConditionGetString(condition),
        reinterpret_cast<void*>(copy.negativeCallback), copy.negativeUserData,
        static_cast<void*>(se));
    se->currentCondition = condition;
    se->currentNegative = true;
    const RuxTime threshold = se->slowCallbackThreshold;
    se->inCallback = true;
    lock->Unlock();

    const RuxTime callTime = RuxTimeGetCurrentMonotonicTime();
    copy.negativeCallback(sl, copy.negativeUserData);
    const RuxTime duration = RuxTimeGetCurrentMonotonicTime() - callTime;
    RUX_LOG(duration > threshold ? RUX_LOG_WARNING : RUX_LOG_DEBUG, Category(),
            "Execution of negative socket listener %p %s took %lld.%06ld ms",
            static_cast<void*>(sl), RuxSocketListenerConditionGetString(condition),
            Milliseconds(duration), Remainder(duration));

    lock->Lock();
    se->inCallback = false;
    if (RuxConditionGetWaiterCount(&se->condition) > 0)
        RuxConditionNotifyAll_(&se->condition);
}

bool Destructed(const RuxSocketEngine* se)
{
    return se->state == RUX_SOCKET_ENGINE_DESTRUCTED_;
}

// Calls the callbacks of one returned event. False when the engine was destructed meanwhile.
bool DispatchEvent(RuxSocketEngine* se, RuxPlainMutexGuard* lock, epoll_event* event)
{
    // Conditions are tried in index order, and each one that runs takes its events out of the
    // mask. Suppose readable comes before writable and both are set: EPOLLIN, EPOLLOUT and
    // EPOLLERR together call readable, which takes EPOLLIN and EPOLLERR, and then writable for
    // EPOLLOUT. EPOLLERR alone calls just readable.
    auto* sl = static_cast<RuxSocketListener*>(event->data.ptr);
    se->currentListener = sl;
    se->currentListenerRemoved = false;
    uint32_t mask = event->events;
    for (int32_t c = 0; c < RUX_SOCKET_LISTENER_CONDITION_COUNT; ++c)
    {
        const uint32_t events = GetEpollEventsForCondition(c);
        // Looked up anew for each condition, since a callback called earlier in this loop may have
        // set or cleared this one.
        if (IsSet(sl->conditions[c]) && (mask & events))
        {
            ProcessSocketListenerCondition(se, lock, sl, c);
            if (Destructed(se))
                return false;
            // Only a condition that ran consumes its events: "accepting" and "connected" share
            // theirs with conditions before them that may be unset.
            mask &= ~events;
        }
        // A removed listener's events are cleared; its storage may be gone.
        if (mask == 0 || !event->data.ptr)
            break;
    }
    if (mask != 0 && event->data.ptr)
        RUX_LOG(RUX_LOG_WARNING, Category(),
                "Socket listener %p (socket %p/%d) still has epoll events %#x remaining after "
                "processing "
                "callbacks on socket engine %p",
                static_cast<void*>(sl), static_cast<void*>(sl->socket), Handle(sl), mask,
                static_cast<void*>(se));
    return true;
}

bool InvokeSocketEngineCallbacks(RuxSocketEngine* se, RuxPlainMutexGuard* lock)
{
    RuxSocketEngineSystem* system = se->system;
    // Only addresses are compared, as these listeners may no longer exist. If a listener was added
    // again at the same address during the wait, it is still pending and none of these events are
    // its own, so clearing them is right for it too.
    for (RuxSocketListener* gone : system->deletedWhileWaiting)
    {
        for (int i = 0; i < system->numEvents; ++i)
        {
            if (system->events[i].data.ptr == gone)
                system->events[i].data.ptr = nullptr;
        }
    }
    system->deletedWhileWaiting.clear();

    bool alive = true;
    // The index is kept in the engine's system part and not in a local variable, so that a
    // listener removed by a callback can have its events cleared from the current one onward.
    for (system->eventIndex = 0; alive && system->eventIndex < system->numEvents;
         ++system->eventIndex)
    {
        epoll_event* event = &system->events[system->eventIndex];
        if (!event->data.ptr)
            continue;
        // The wakeup socket was registered with the engine's address as its data, which tells it
        // apart from the listeners.
        if (event->data.ptr == se)
            ProcessWakeupSocket(se);
        else
            alive = DispatchEvent(se, lock, event);
    }
    se->currentListener = nullptr;
    // Marks all events as done, so a removal during the negative walk that follows finds none to
    // clear.
    system->eventIndex = system->numEvents;
    return alive;
}

// Negative callbacks of every condition that did not fire in this step. False when destructed.
bool RunNegativeWalk(RuxSocketEngine* se, RuxPlainMutexGuard* lock)
{
    const int64_t step = static_cast<int64_t>(se->stepCount);
    for (RuxSocketListener* sl = se->negativeList.first; sl; sl = se->nextListener)
    {
        // Held in the engine because the callback may remove the listener that comes next.
        // RuxSocketEngineRemoveListener then moves nextListener on, where a local pointer would be
        // left dangling.
        se->nextListener = sl->negativeNext;
        se->currentListener = sl;
        se->currentListenerRemoved = false;
        for (int32_t c = 0; c < RUX_SOCKET_LISTENER_CONDITION_COUNT; ++c)
        {
            // A condition whose callback was set while this step was waiting or dispatching also
            // carries this step's number and is passed over: it was not watched for the whole
            // wait, so its silence says nothing.
            if (!sl->conditions[c].negativeCallback || sl->conditions[c].lastStep == step)
                continue;
            ProcessNegativeListenerCondition(se, lock, sl, c);
            if (Destructed(se))
                return false;
            // The callback may have freed the listener after removing it, so from here on only the
            // engine's fields are read.
            if (se->currentListenerRemoved)
                break;
        }
    }
    se->currentListener = nullptr;
    se->nextListener = nullptr;
    return true;
}

// Mutex held through `lock`; the step ends with RUX_SOCKET_ENGINE_DESTRUCTED and lets the
// destructor go on.
int32_t AnswerDestructed(RuxSocketEngine* se, RuxPlainMutexGuard* lock)
{
    // The destructor is blocked reading wakeupA for this byte. It is written with the mutex held,
    // and the destructor takes the mutex next, so the engine is not torn down before Unlock.
    // Nothing after Unlock may use the engine.
    WriteCharToSocket(&se->wakeupB, 'S', kReverseWakeupName);
    RuxConditionNotifyAll_(&se->condition);
    lock->Unlock();
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "RuxSocketEngineExecute returning RUX_SOCKET_ENGINE_DESTRUCTED");
    return RUX_SOCKET_ENGINE_DESTRUCTED;
}

// Mutex held; back to idle after a step.
void EndStep(RuxSocketEngine* se, RuxTime waitReturn)
{
    se->state = RUX_SOCKET_ENGINE_IDLE_;
    // Leaving the processing state also ends the waits in WaitForCallback, so their threads have
    // to be told.
    RuxConditionNotifyAll_(&se->condition);
    se->previousWaitReturn = waitReturn;
    se->lastCompletion = RuxTimeGetCurrentMonotonicTime();
}

// Values read under the mutex for the wait of one step.
struct WaitPlan
{
    RuxTime deadline;
    size_t listenerCount;
    bool packetInfo;
    RuxTime previousWaitReturn;
    RuxTime lastCompletion;
    RuxTime packetInfoWaitCap;
    RuxTime slowCallbackThreshold;
};

void LogBeforeWait(const WaitPlan& plan, RuxTime start)
{
    // Without an earlier wait both stored times are INT64_MAX, and the differences would mean
    // nothing.
    if (plan.previousWaitReturn == kUnknown)
        return;
    // The time since the last return covers the callbacks of the previous step and whatever the
    // caller did after it; the time since completion covers the caller's part only. Comparing the
    // two shows where a delay arose.
    const RuxTime sinceReturn = start - plan.previousWaitReturn;
    const RuxTime sinceCompletion = start - plan.lastCompletion;
    RUX_LOG(
        sinceReturn > plan.slowCallbackThreshold ? RUX_LOG_WARNING : RUX_LOG_DEBUG, Category(),
        "About to wait for sockets; %lld.%06ld ms elapsed since previous return from socket wait "
        "(%lld.%06ld ms since previous socket engine execution completed).",
        Milliseconds(sinceReturn), Remainder(sinceReturn), Milliseconds(sinceCompletion),
        Remainder(sinceCompletion));
}

// Mutex held: registers added listeners and prepares the wait.
WaitPlan BeginStep(RuxSocketEngine* se, RuxTime deadline)
{
    // Steps do not nest. Calling RuxSocketEngineExecute from a callback, or from a second thread
    // during a step, finds a different state here.
    RUX_ASSERT(se->state == RUX_SOCKET_ENGINE_IDLE_);
    RegisterPendingListeners(se);
    GrowEventArray(se);
    // The end of a pause can shorten the wait, so a step may answer a timeout before the caller's
    // own deadline. Callers that want to wait longer have to execute another step.
    deadline = std::min(deadline, ResumePausedConditions(se));
    // From here until RuxSocketEngineExecute takes the mutex again, threads that change the engine
    // must send a wakeup byte for the change to be noticed.
    se->state = RUX_SOCKET_ENGINE_WAITING_;
    ++se->stepCount;
    if (se->pollNext)
        deadline = 0;
    // Steps that only poll, with a deadline of 0, are left out of this count, though stepCount
    // includes them.
    if (deadline != 0)
        ++se->waitCount;
    // Copied out because the mutex is released during the wait. A new wait cap or threshold set
    // meanwhile applies from the next step on.
    return WaitPlan{deadline,
                    se->listener_count,
                    se->listener_conditions_with_packetinfo > 0,
                    se->previousWaitReturn,
                    se->lastCompletion,
                    se->packetInfoWaitCap,
                    se->slowCallbackThreshold};
}

// Mutex released: waits once; *start is when the step began waiting, *end when the wait returned.
int WaitOnce(RuxSocketEngine* se, const WaitPlan& plan, RuxTime* start, RuxTime* end)
{
    *start = RuxTimeGetCurrentMonotonicTime();
    RuxTime deadline = plan.deadline;
    if (plan.packetInfo)
    {
        // Before the first wait there is no previous return: do not block.
        const RuxTime cap = plan.previousWaitReturn == kUnknown
                                ? 0
                                : plan.previousWaitReturn + plan.packetInfoWaitCap;
        // With the default cap of 30 ms and a previous return at 100 ms, this wait ends at 130 ms
        // at the latest, however far off the planned deadline is.
        deadline = std::min(deadline, cap);
    }
    LogBeforeWait(plan, *start);
    int timeout = -1;
    const RuxTime waitStart = RuxTimeGetCurrentMonotonicTime();
    const int result = WaitForSockets(se, deadline, &timeout);
    *end = RuxTimeGetCurrentMonotonicTime();
    // Rounded down to whole milliseconds: with a timeout of 10, a wait of 10.9 ms is not late and
    // one of 11 ms is. Polls (0) and waits without limit (-1) are not judged.
    const long waitedMs = static_cast<long>((*end - waitStart) / 1000000);
    if (timeout > 0 && plan.listenerCount > 0 && waitedMs > timeout)
    {
        g_lateWaitCount.fetch_add(1, std::memory_order_relaxed);
        RUX_LOG(RUX_LOG_INFO, Category(),
                "WaitForSockets waited for %ld ms instead of %ld ms, while waiting on %lu sockets",
                waitedMs, static_cast<long>(timeout),
                static_cast<unsigned long>(plan.listenerCount));
    }
    return result;
}

// Mutex held through `lock` on entry, released on return.
int32_t EndFailedWait(RuxSocketEngine* se, int error, RuxTime end, RuxPlainMutexGuard* lock)
{
    // Interrupted or failed, the step ends like a normal one without callbacks, so a caller's loop
    // simply goes on. The two cases differ only in how they are logged.
    const RuxSocketStatus status = RuxSocketErrorCodeToStatus(error);
    if (status == RUX_SOCKET_INTERRUPTED)
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "WaitForSockets interrupted; RuxSocketEngineExecute returning "
                "RUX_SOCKET_ENGINE_NORMAL");
    else
        RUX_LOG(RUX_LOG_ERROR, Category(), "WaitForSockets got unexpected error %d (%s)",
                static_cast<int>(status), RuxSocketStatusGetString(status));
    // A failed wait returns no events, so the notes about listeners removed during it have nothing
    // to be matched against.
    se->system->numEvents = 0;
    se->system->deletedWhileWaiting.clear();
    EndStep(se, end);
    lock->Unlock();
    return RUX_SOCKET_ENGINE_NORMAL;
}
}  // namespace

// ---- Engine ----

RuxSocketEngine* RuxSocketEngineConstruct(RuxSocketEngine* se, RuxAllocator* allocator)
{
    // Zero stands for empty lists, no running pause in nextResume and no wakeup pending. Fields
    // that need another starting value are set below.
    std::memset(static_cast<void*>(se), 0, sizeof *se);
    se->allocator = allocator;
    se->state = RUX_SOCKET_ENGINE_INVALID_;
    if (!RuxPlainMutexConstruct(&se->mutex))
        return nullptr;
    if (!RuxConditionConstruct(&se->condition, &se->mutex))
    {
        RuxPlainMutexDestruct(&se->mutex);
        return nullptr;
    }
    int pair[2];
    // One pair serves both directions: bytes written to wakeupA end a wait through wakeupB, and
    // the 'S' written to wakeupB answers the destructor that reads wakeupA.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    {
        RuxConditionDestruct(&se->condition);
        RuxPlainMutexDestruct(&se->mutex);
        return nullptr;
    }
    se->wakeupA = RuxSocket{pair[0], RUX_SOCKET_FAMILY_LOCAL, -1};
    se->wakeupB = RuxSocket{pair[1], RUX_SOCKET_FAMILY_LOCAL, -1};

    RuxSocketEngineSystem* system = nullptr;
    // From here on each failure goes through this function, which releases what has been built so
    // far. The tests cover failures before the array or the epoll handle exists, and its null
    // result is what the constructor returns.
    auto undo = [&]
    {
        if (system)
        {
            if (system->epollHandle >= 0)
                close(system->epollHandle);
            if (system->events)
                RuxAllocatorDeallocate(allocator, system->events,
                                       system->capacity * sizeof(epoll_event));
            RuxDelete(allocator, system);
        }
        RuxSocketClose(&se->wakeupA);
        RuxSocketClose(&se->wakeupB);
        RuxConditionDestruct(&se->condition);
        RuxPlainMutexDestruct(&se->mutex);
        return nullptr;
    };
    system = RuxNew<RuxSocketEngineSystem>(allocator, allocator);
    if (!system)
        return undo();
    system->capacity = kInitialEventCapacity;
    system->events = static_cast<epoll_event*>(
        RuxAllocatorAllocate(allocator, kInitialEventCapacity * sizeof(epoll_event)));
    if (!system->events)
        return undo();
    // Linux only asks for a positive size here; it does not limit how many sockets can be added.
    system->epollHandle = epoll_create(static_cast<int>(kInitialEventCapacity));
    if (system->epollHandle < 0)
    {
        const int error = errno;
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Error creating epoll socket: %s/%s (error #%d, errno %d)", StatusText(error),
                strerror(error), static_cast<int>(RuxSocketErrorCodeToStatus(error)), error);
        return undo();
    }
    epoll_event wakeup{};
    wakeup.events = EPOLLIN;
    // The engine's own address marks this registration; InvokeSocketEngineCallbacks looks for it.
    wakeup.data.ptr = se;
    if (epoll_ctl(system->epollHandle, EPOLL_CTL_ADD, se->wakeupB.handle, &wakeup) != 0)
    {
        const int error = errno;
        RUX_LOG(RUX_LOG_ERROR, Category(),
                "Error adding wakeup socket %d to epoll for socket engine %p: %s/%s (error #%d, "
                "errno %d)",
                se->wakeupB.handle, static_cast<void*>(se), StatusText(error), strerror(error),
                static_cast<int>(RuxSocketErrorCodeToStatus(error)), error);
        return undo();
    }
    se->system = system;
    se->packetInfoWaitCap = kDefaultPacketInfoWaitCap;
    se->slowCallbackThreshold = kDefaultSlowCallbackThreshold;
    se->previousWaitReturn = kUnknown;
    se->lastCompletion = kUnknown;
    // Each step raises the number before it waits, so the first one runs as step 2. A lastStep of
    // 0 thus matches neither a step nor the one before it, and serves as "has not fired".
    se->stepCount = 1;
    se->state = RUX_SOCKET_ENGINE_IDLE_;
    // Done last, because from now on the clock may call OnClockAdvanced, which needs the mutex and
    // the state in working order.
    RuxTimeRegisterAdvanceCallback(OnClockAdvanced, se);
    return se;
}

// Must not be called from one of this engine's callbacks: it would wait for an 'S' that the same
// thread writes only after that callback has returned. Listeners are not detached here, so they
// have to be removed first, or their engine pointers would outlive the engine.
void RuxSocketEngineDestruct(RuxSocketEngine* se)
{
    // Comes before the teardown, as a later clock change must not find a destroyed mutex.
    RuxTimeUnregisterAdvanceCallback(OnClockAdvanced, se);
    {
        RuxPlainMutexGuard lock(&se->mutex);
        RUX_ASSERT(se->state != RUX_SOCKET_ENGINE_INVALID_);
        if (se->state != RUX_SOCKET_ENGINE_IDLE_)
        {
            // Noted before the state is overwritten. A waiting step has to be woken up, and
            // InternalWakeup is called directly because the state no longer says waiting. A step
            // that is dispatching notices the new state when its current callback returns.
            const bool waiting = se->state == RUX_SOCKET_ENGINE_WAITING_;
            se->state = RUX_SOCKET_ENGINE_DESTRUCTED_;
            if (waiting)
                InternalWakeup(se);
            // The executing thread needs the mutex to see the new state, so it must be released
            // before the blocking read.
            lock.Unlock();
            const char c = ReadCharFromSocket(&se->wakeupA, kReverseWakeupName);
            if (c == 'S')
                RUX_LOG(RUX_LOG_DEBUG, Category(),
                        "Read 'S' from RuxSocketEngine reverse wakeup socket.");
            else
                RUX_LOG(RUX_LOG_ERROR, Category(),
                        "Unexpected character '%c' on RuxSocketEngine reverse wakeup socket", c);
            // Waits until AnswerDestructed has let go of the mutex; after that the executing
            // thread no longer uses the engine.
            lock.Lock();
        }
        se->state = RUX_SOCKET_ENGINE_INVALID_;
    }

    RuxSocketEngineSystem* system = se->system;
    close(system->epollHandle);
    RuxAllocatorDeallocate(se->allocator, system->events, system->capacity * sizeof(epoll_event));
    RuxDelete(se->allocator, system);
    se->system = nullptr;
    RuxSocketClose(&se->wakeupA);
    RuxSocketClose(&se->wakeupB);
    RuxConditionDestruct(&se->condition);
    RuxPlainMutexDestruct(&se->mutex);
}

// Performs one step. The deadline is an absolute monotonic time: INT64_MAX sets no limit, and 0 or
// a time already past only polls.
int32_t RuxSocketEngineExecute(RuxSocketEngine* se, RuxTime deadline)
{
    RuxPlainMutexGuard lock(&se->mutex);
    if (Destructed(se))
    {
        lock.Unlock();
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "RuxSocketEngineExecute returning RUX_SOCKET_ENGINE_DESTRUCTED");
        return RUX_SOCKET_ENGINE_DESTRUCTED;
    }
    const WaitPlan plan = BeginStep(se, deadline);
    lock.Unlock();

    RuxTime start = 0, end = 0;
    const int result = WaitOnce(se, plan, &start, &end);

    lock.Lock();
    // Checked first: a destructor waits for the 'S' whatever the wait answered.
    if (Destructed(se))
        return AnswerDestructed(se, &lock);
    if (result < 0)
        return EndFailedWait(se, -1 - result, end, &lock);
    // Cleared only after a successful wait, so a step that was interrupted leaves the request to
    // poll in force for the next one.
    se->pollNext = false;
    se->system->numEvents = result;
    se->system->eventIndex = 0;
    se->currentWaitReturn = end;
    // From now on removals edit the event array themselves, and threads that change a listener
    // wait until its running callback has returned.
    se->state = RUX_SOCKET_ENGINE_PROCESSING_;
    se->dispatchingThread = RuxThreadIdGetCurrent();
    se->userWakeupRead = false;
    if (result == 0)
    {
        // No events came back, so the listeners removed during the wait have nothing to be cleared
        // from.
        se->system->deletedWhileWaiting.clear();
        if (!RunNegativeWalk(se, &lock))
            return AnswerDestructed(se, &lock);
        EndStep(se, end);
        lock.Unlock();
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "RuxSocketEngineExecute returning RUX_SOCKET_ENGINE_TIMEOUT");
        return RUX_SOCKET_ENGINE_TIMEOUT;
    }

    RUX_LOG(RUX_LOG_DEBUG, Category(), "Socket engine woken up, executing sockets.");
    // Either part answers false when the engine was destructed during one of its callbacks. After
    // such an answer from the first, the second is not started.
    if (!InvokeSocketEngineCallbacks(se, &lock) || !RunNegativeWalk(se, &lock))
        return AnswerDestructed(se, &lock);
    // The time from the previous wait's return to the start of this one, computed before EndStep
    // replaces the stored return. With a return at 100 ms and a start at 108 ms it is 8 ms.
    const RuxTime oldWaitReturn = se->previousWaitReturn;
    se->previousPassTime = oldWaitReturn == kUnknown ? 0 : start - oldWaitReturn;
    EndStep(se, end);
    // Read while the mutex is still held: once the engine is idle and unlocked, another thread may
    // destruct it.
    const bool userWakeup = se->userWakeupRead;
    lock.Unlock();
    RUX_LOG(RUX_LOG_DEBUG, Category(), "RuxSocketEngineExecute returning normally.");
    return userWakeup ? RUX_SOCKET_ENGINE_USER_WAKEUP : RUX_SOCKET_ENGINE_NORMAL;
}

void RuxSocketEngineUserWakeup(RuxSocketEngine* se)
{
    RUX_LOG(RUX_LOG_DEBUG, Category(), "User wakeup called");
    RuxPlainMutexGuard lock(&se->mutex);
    // Several calls before the byte is read count as one wakeup. The byte stays in the socket
    // between steps, so a call made while no step is running ends the next wait at once.
    if (se->userWakeupPending)
        return;
    se->userWakeupPending = true;
    WriteCharToSocket(&se->wakeupA, 'U', kWakeupName);
}

bool RuxSocketEngineAddListener(RuxSocketEngine* se, RuxSocketListener* sl)
{
    RUX_ASSERT(sl->engine == NULL);
    RUX_ASSERT(!sl->inMainListenerList);
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Adding listener %p for socket %p/%d to socket engine %p",
            static_cast<void*>(sl), static_cast<void*>(sl->socket), Handle(sl),
            static_cast<void*>(se));
    RuxPlainMutexGuard lock(&se->mutex);
    // The room is reserved here, where a failure can still be answered with nothing changed, so
    // that RemoveSocketListener need not allocate. With 1 removal noted and 4 listeners attached,
    // there is room for 6 entries.
    auto& deleted = se->system->deletedWhileWaiting;
    try
    {
        // Every attached listener may be removed during one wait.
        deleted.reserve(deleted.size() + se->listener_count + 1);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    // Epoll is not touched here. The listener joins it in the next BeginStep, on the executing
    // thread, and a step that is waiting now is woken up so that this happens soon.
    MainListAppend(&se->pendingList, sl);
    ++se->listener_count;
    SetAttachedEngine(sl, se);
    InternalWakeupIfWaiting(se);
    return true;
}

// Answers false when the listener is not attached. Called from another thread, it returns only
// after a running callback of this listener has ended; called from that callback, it returns at
// once, and the engine does not touch the listener again.
bool RuxSocketEngineRemoveListener(RuxSocketEngine* se, RuxSocketListener* sl)
{
    RuxPlainMutexGuard lock(&se->mutex);
    if (!sl->engine)
        return false;
    RUX_ASSERT(sl->engine == se);
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "Removing listener %p for socket %p/%d from socket engine %p: se state #%d, se current "
            "listener %p, se next listener %p, sl handle %p",
            static_cast<void*>(sl), static_cast<void*>(sl->socket), Handle(sl),
            static_cast<void*>(se), se->state, static_cast<void*>(se->currentListener),
            static_cast<void*>(se->nextListener), static_cast<void*>(sl));
    if (se->state == RUX_SOCKET_ENGINE_PROCESSING_ && se->currentListener == sl)
    {
        // Set before waiting, so that RunNegativeWalk stops after the callback now running and
        // does not go on to the listener's other conditions.
        se->currentListenerRemoved = true;
        WaitForCallback(se, [&] { return se->currentListener == sl; });
        if (!sl->engine)
            return false;  // another thread removed it meanwhile
    }
    // Must happen while negativeNext is still linked; NegativeListErase clears it below.
    if (se->nextListener == sl)
        se->nextListener = sl->negativeNext;

    if (sl->inMainListenerList)
    {
        // Only registered listeners are in epoll and in the packet info counter. One that is still
        // pending just has to be unlinked from its list.
        for (size_t n = PacketInfoConditions(sl); n > 0; --n)
        {
            RUX_ASSERT(se->listener_conditions_with_packetinfo != 0);
            --se->listener_conditions_with_packetinfo;
        }
        RemoveSocketListener(se, sl);
        MainListErase(&se->mainList, sl);
    }
    else
    {
        MainListErase(&se->pendingList, sl);
    }
    if (sl->inNegativeList)
        NegativeListErase(&se->negativeList, sl);
    RUX_ASSERT(se->listener_count > 0);
    --se->listener_count;
    // Written with both mutexes held, so a thread in SetCallback that was waiting for the engine's
    // mutex finds the pointer changed and starts over.
    SetAttachedEngine(sl, nullptr);
    sl->inMainListenerList = false;
    InternalWakeupIfWaiting(se);
    return true;
}

bool RuxSocketEngineSetPacketInfoWaitCap(RuxSocketEngine* se, RuxTime cap)
{
    // The cap has to be positive. A wait already running goes on with the value it was planned
    // with.
    if (cap <= 0)
        return false;
    RuxPlainMutexGuard lock(&se->mutex);
    se->packetInfoWaitCap = cap;
    return true;
}

RuxTime RuxSocketEngineGetPacketInfoWaitCap(RuxSocketEngine* se)
{
    RuxPlainMutexGuard lock(&se->mutex);
    return se->packetInfoWaitCap;
}

bool RuxSocketEngineSetSlowCallbackThreshold(RuxSocketEngine* se, RuxTime threshold)
{
    // 0 is allowed: each callback with a measurable duration is then logged as a warning, since
    // the test is "longer than".
    if (threshold < 0)
        return false;
    RuxPlainMutexGuard lock(&se->mutex);
    se->slowCallbackThreshold = threshold;
    return true;
}

RuxTime RuxSocketEngineGetSlowCallbackThreshold(RuxSocketEngine* se)
{
    RuxPlainMutexGuard lock(&se->mutex);
    return se->slowCallbackThreshold;
}

uint64_t RuxSocketEngineGetStepCount(RuxSocketEngine* se)
{
    RuxPlainMutexGuard lock(&se->mutex);
    return se->stepCount;
}

uint64_t RuxSocketEngineGetWaitCount(RuxSocketEngine* se)
{
    RuxPlainMutexGuard lock(&se->mutex);
    return se->waitCount;
}

uint64_t RuxSocketEngineGetLateWaitCount(void)
{
    return g_lateWaitCount.load(std::memory_order_relaxed);
}

RuxAllocator* RuxSocketEngineGetAllocator(RuxSocketEngine* se)
{
    // Needs no lock, because the allocator is set in the constructor and not changed afterwards.
    return se->allocator;
}

// ---- Listener ----

RuxSocketListener* RuxSocketListenerConstruct(RuxSocketListener* sl, RuxSocket* socket)
{
    // The listener starts detached and with no callbacks set. It refers to the socket without
    // owning it, so whoever owns the socket must keep it until the listener has been removed.
    std::memset(static_cast<void*>(sl), 0, sizeof *sl);
    for (auto& c : sl->conditions) c.readyTime = kUnknown;
    sl->socket = socket;
    return sl;
}

void RuxSocketListenerDestruct(RuxSocketListener* sl)
{
    // If another thread detaches the listener after this lookup, RuxSocketEngineRemoveListener
    // finds a null engine pointer and does nothing.
    if (RuxSocketEngine* se = AttachedEngine(sl))
        RuxSocketEngineRemoveListener(se, sl);
}

RuxSocket* RuxSocketListenerGetSocket(RuxSocketListener* sl)
{
    return sl->socket;
}
RuxSocketEngine* RuxSocketListenerGetEngine(RuxSocketListener* sl)
{
    return AttachedEngine(sl);
}

// Leaves one condition out of the listener's epoll mask until the given monotonic time and keeps
// its callback. Only a set condition of a registered listener can be paused; for a listener that
// is detached or still pending the answer is false.
bool RuxSocketListenerPauseCondition(RuxSocketListener* sl, int32_t condition, RuxTime until)
{
    RUX_ASSERT(condition >= 0 && condition < RUX_SOCKET_LISTENER_CONDITION_COUNT);
    RuxSocketEngine* se = AttachedEngine(sl);
    if (!se)
        return false;
    RuxPlainMutexGuard lock(&se->mutex);
    RuxSocketListenerConditionState& c = sl->conditions[condition];
    // The engine was looked up before its mutex was taken, so the attachment is checked again.
    if (sl->engine != se || !sl->inMainListenerList || !IsSet(c))
        return false;
    const RuxTime previous = c.pausedUntil;
    // Since 0 means "not paused", a time of 0 or less is stored as 1. The value has to be in place
    // before Rearm, which computes the mask from it.
    c.pausedUntil = std::max<RuxTime>(until, 1);
    if (!Rearm(se, sl))
    {
        // Epoll refused the new mask, so the record goes back to what is still registered.
        c.pausedUntil = previous;
        return false;
    }
    // Holds the earliest end of all pauses: with 900 stored, a new pause until 700 gives 700 and
    // one until 1200 leaves 900.
    se->nextResume = se->nextResume == 0 ? c.pausedUntil : std::min(se->nextResume, c.pausedUntil);
    RUX_LOG(RUX_LOG_DEBUG, Category(),
            "Socket listener %p (socket %p/%d) condition %s paused until %lld on socket engine %p",
            static_cast<void*>(sl), static_cast<void*>(sl->socket), Handle(sl),
            RuxSocketListenerConditionGetString(condition), static_cast<long long>(c.pausedUntil),
            static_cast<void*>(se));
    // A waiting step must learn the new deadline.
    InternalWakeupIfWaiting(se);
    return true;
}

bool ListenerHasSocketCondition(const RuxSocketListener* sl, int32_t condition)
{
    RUX_ASSERT(condition >= 0 && condition < RUX_SOCKET_LISTENER_CONDITION_COUNT);
    return IsSet(sl->conditions[condition]);
}

const char* RuxSocketListenerConditionGetString(int32_t condition)
{
    switch (condition)
    {
        case RUX_SOCKET_LISTENER_READABLE:
            return "readable";
        case RUX_SOCKET_LISTENER_WRITABLE:
            return "writable";
        case RUX_SOCKET_LISTENER_ACCEPTING:
            return "accepting";
        case RUX_SOCKET_LISTENER_CONNECTED:
            return "connected";
        default:
            RUX_ASSERT(RUX_FALSE);
    }
}

namespace
{
void RecordCallback(RuxSocketListenerConditionState& c, RuxSocketListenerCallback plain,
                    RuxSocketListenerPacketInfoCallback withInfo, void* userData)
{
    c.callback = plain;
    c.packetInfoCallback = withInfo;
    c.withPacketInfo = withInfo != nullptr;
    c.userData = userData;
    // The time belongs to the callback that was set before; a new one must not be told that its
    // socket has been ready since then.
    c.readyTime = kUnknown;
    // A negative callback depends on its condition being set, so clearing the condition drops it.
    // Replacing one callback by another keeps it.
    if (!plain && !withInfo)
    {
        c.negativeCallback = nullptr;
        c.negativeUserData = nullptr;
    }
}

// Writable and connected stand for the same epoll events, and the first one to run would consume
// them for both. They therefore exclude each other; -1 means that the condition has no such rival.
int32_t ExclusiveCondition(int32_t condition)
{
    return condition == RUX_SOCKET_LISTENER_WRITABLE    ? RUX_SOCKET_LISTENER_CONNECTED
           : condition == RUX_SOCKET_LISTENER_CONNECTED ? RUX_SOCKET_LISTENER_WRITABLE
                                                        : -1;
}

void LogExclusive(const RuxSocketListener* sl, int32_t condition, int32_t exclusive)
{
    RUX_LOG(RUX_LOG_WARNING, Category(),
            "Cannot set %s callback on listener %p (socket %p/%d) while its %s callback is set",
            RuxSocketListenerConditionGetString(condition), static_cast<const void*>(sl),
            static_cast<void*>(sl->socket), Handle(sl),
            RuxSocketListenerConditionGetString(exclusive));
}

// Outcome of a change tried on a listener that looked detached.
enum class DetachedChange
{
    kDone,
    kRefused,
    kAttached,  // attached meanwhile: *engine holds its engine
};

// Applies the change to a detached listener under the attach mutex, so that an engine attaching it
// on another thread afterwards sees the change. refused answers whether the change must be
// refused, apply records it.
template <typename Refused, typename Apply>
DetachedChange ChangeIfDetached(RuxSocketListener* sl, RuxSocketEngine** engine, Refused refused,
                                Apply apply)
{
    // Held over both the test and the change, so no engine can attach the listener in between.
    // refused and apply run under it and must therefore neither log nor lock.
    RuxPlainMutexGuard lock(&g_attachMutex);
    *engine = sl->engine;
    if (*engine)
        return DetachedChange::kAttached;
    if (refused())
        return DetachedChange::kRefused;
    apply();
    return DetachedChange::kDone;
}

bool SetCallback(RuxSocketListener* sl, RuxSocketListenerCallback plain,
                 RuxSocketListenerPacketInfoCallback withInfo, int32_t condition, void* userData)
{
    RUX_ASSERT(condition >= 0 && condition < RUX_SOCKET_LISTENER_CONDITION_COUNT);
    const bool setting = plain || withInfo;
    const int32_t exclusive = ExclusiveCondition(condition);
    RuxSocketListenerConditionState& c = sl->conditions[condition];
    // Clearing a callback is never refused. Setting writable is refused while connected is set,
    // and the other way round.
    auto refused = [&] { return setting && exclusive >= 0 && IsSet(sl->conditions[exclusive]); };
    // Every field is read under the lock that guards it at that moment: the attach mutex while
    // detached, the engine's mutex while attached. A listener removed (or moved) while this thread
    // waited for its running callback starts over.
    for (;;)
    {
        RuxSocketEngine* se = nullptr;
        switch (ChangeIfDetached(sl, &se, refused,
                                 [&] { RecordCallback(c, plain, withInfo, userData); }))
        {
            case DetachedChange::kDone:
                return true;
            case DetachedChange::kRefused:
                LogExclusive(sl, condition, exclusive);
                return false;
            case DetachedChange::kAttached:
                break;
        }
        RuxPlainMutexGuard lock(&se->mutex);
        if (sl->engine != se)
            continue;
        if (refused())
        {
            LogExclusive(sl, condition, exclusive);
            return false;
        }
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Setting listener %p (socket %p/%d) %s callback to %p (was %p) on socket engine %p",
                static_cast<void*>(sl), static_cast<void*>(sl->socket), Handle(sl),
                RuxSocketListenerConditionGetString(condition),
                withInfo ? reinterpret_cast<void*>(withInfo) : reinterpret_cast<void*>(plain),
                c.withPacketInfo ? reinterpret_cast<void*>(c.packetInfoCallback)
                                 : reinterpret_cast<void*>(c.callback),
                static_cast<void*>(se));
        // Once this returns and the change is recorded, the old callback is no longer running, so
        // a caller on another thread can release its user data. Called from the callback itself,
        // it goes straight on.
        WaitForCallback(
            se, [&] { return se->currentListener == sl && se->currentCondition == condition; });
        if (sl->engine != se)
            continue;
        // A pending listener is not in epoll yet, so its change is only recorded;
        // RegisterPendingListeners later derives the mask and the counter from the record.
        const bool registered = sl->inMainListenerList;
        const bool wasSet = IsSet(c);
        // Epoll is involved only when the condition goes from unset to set or back. Replacing one
        // callback by another leaves the mask as it is.
        if (registered && setting && !wasSet)
        {
            // Tried before anything is recorded, so a failure leaves the listener with its old
            // settings.
            if (!AddSocketListenerCondition(se, sl, condition))
                return false;
            c.lastStep = static_cast<int64_t>(se->stepCount);
        }
        else if (registered && !setting && wasSet)
        {
            RemoveSocketListenerCondition(se, sl, condition);
            c.lastStep = 0;
        }
        // The old callback leaves the counter before RecordCallback overwrites withPacketInfo, and
        // the new one enters it afterwards. Going from packet info to plain changes it by -1, from
        // one packet info callback to another by 0.
        if (registered && wasSet && c.withPacketInfo)
        {
            RUX_ASSERT(se->listener_conditions_with_packetinfo != 0);
            --se->listener_conditions_with_packetinfo;
        }
        RecordCallback(c, plain, withInfo, userData);
        if (registered && withInfo)
            ++se->listener_conditions_with_packetinfo;
        // A running wait was planned with the old packet info counter, which decides whether the
        // wait cap applies, so it is ended and the next step plans anew.
        InternalWakeupIfWaiting(se);
        return true;
    }
}
}  // namespace

bool RuxSocketListenerSetCallback(RuxSocketListener* sl, RuxSocketListenerCallback callback,
                                  int32_t condition, void* userData)
{
    return SetCallback(sl, callback, nullptr, condition, userData);
}

bool RuxSocketListenerSetCallbackWithPacketInfo(RuxSocketListener* sl,
                                                RuxSocketListenerPacketInfoCallback callback,
                                                int32_t condition, void* userData)
{
    return SetCallback(sl, nullptr, callback, condition, userData);
}

bool RuxSocketListenerSetNegativeCallback(RuxSocketListener* sl,
                                          RuxSocketListenerNegativeCallback callback,
                                          int32_t condition, void* userData)
{
    RUX_ASSERT(condition >= 0 && condition < RUX_SOCKET_LISTENER_CONDITION_COUNT);
    RuxSocketListenerConditionState& c = sl->conditions[condition];
    // The negative callback can be set only on a condition whose normal callback is set; clearing
    // it is allowed at any time.
    auto refused = [&] { return callback && !IsSet(c); };
    // The async sender asks for the negative writable callback on its normal path after its
    // writable callback was cleared: the refusal is answered to the caller and logged at DEBUG.
    auto logRefused = [&]
    {
        RUX_LOG(
            RUX_LOG_DEBUG, Category(),
            "Cannot set negative %s callback on listener %p (socket %p/%d) without its %s callback",
            RuxSocketListenerConditionGetString(condition), static_cast<void*>(sl),
            static_cast<void*>(sl->socket), Handle(sl),
            RuxSocketListenerConditionGetString(condition));
    };
    // Locked as in SetCallback.
    for (;;)
    {
        RuxSocketEngine* se = nullptr;
        switch (ChangeIfDetached(sl, &se, refused,
                                 [&]
                                 {
                                     c.negativeCallback = callback;
                                     c.negativeUserData = userData;
                                 }))
        {
            case DetachedChange::kDone:
                return true;
            case DetachedChange::kRefused:
                logRefused();
                return false;
            case DetachedChange::kAttached:
                break;
        }
        RuxPlainMutexGuard lock(&se->mutex);
        if (sl->engine != se)
            continue;
        if (refused())
        {
            logRefused();
            return false;
        }
        RUX_LOG(RUX_LOG_DEBUG, Category(),
                "Setting listener %p (socket %p/%d) negative %s callback to %p (was %p) on socket "
                "engine %p",
                static_cast<void*>(sl), static_cast<void*>(sl->socket), Handle(sl),
                RuxSocketListenerConditionGetString(condition), reinterpret_cast<void*>(callback),
                reinterpret_cast<void*>(c.negativeCallback), static_cast<void*>(se));
        // Only a running negative callback of this condition matters here, because the normal one
        // does not use the two fields about to change.
        WaitForCallback(se,
                        [&] {
                            return se->currentListener == sl && se->currentCondition == condition &&
                                   se->currentNegative;
                        });
        if (sl->engine != se)
            continue;
        // A pending listener joins the list when it is registered. Clearing the callback does not
        // take the listener off the list: RunNegativeWalk skips conditions without one, and the
        // entry goes when the listener is removed.
        if (callback && sl->inMainListenerList && !sl->inNegativeList)
            NegativeListAppend(&se->negativeList, sl);
        c.negativeCallback = callback;
        c.negativeUserData = userData;
        InternalWakeupIfWaiting(se);
        return true;
    }
}
