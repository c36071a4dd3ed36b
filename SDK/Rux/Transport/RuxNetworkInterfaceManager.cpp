/*
 * Polls the interface list on one shared worker thread and calls back the started managers whose
 * chosen kind of change occurred. A pass holds the internal's mutex while it reads the list,
 * compares it with the last one and sets change flags; it then walks the listener list and gives
 * the mutex up around each callback. Start and Stop edit that listener list, and they start the
 * worker for the first listener and join it after the last. A second, process-wide mutex guards
 * the pointers through which managers find the shared internal. Initialize has to run before the
 * first Construct.
 */
#include "RuxNetworkInterfaceManager.h"

#include "RuxAssert.h"
#include "RuxInterruptableSleeper.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxThread.h"
#include "RuxTransport.h"

// The state goes from Stopped to Running when a worker starts, and back through Stopping while it
// is joined. The join happens without the mutex, so a Start can meet Stopping and has to wait for
// Stopped.
enum
{
    RUX_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running = 0,
    RUX_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopping = 1,
    RUX_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopped = 2,
};

// The mutex guards the state, the listener list, the flags and the dispatch fields. The current
// list is written only by the worker, or by Start while no worker exists, which is why the worker
// can hand it to a callback without holding the mutex.
struct RuxNetworkInterfaceManagerInternal
{
    RuxAllocator* allocator;
    RuxThread thread;  // constructed while the state is not Stopped
    RuxInterruptableSleeper sleeper;
    int32_t state;
    RuxNetworkInterfaceManager* first;  // listener list, in start order
    RuxNetworkInterfaceManager* last;
    RuxVector_RuxNetworkInterface current;
    RuxPlainMutex mutex;
    RuxCondition condition;  // a callback returned; the worker stopped
    bool dispatching;
    RuxThreadId dispatchingThread;
    RuxNetworkInterfaceManager* dispatchCurrent;  // whose callback runs, null between callbacks
    // Where the walk goes on after the running callback. Stop moves it along when it unlinks
    // exactly this manager.
    RuxNetworkInterfaceManager* dispatchNext;
    // Change flags of the last update pass, and those carried to the next one.
    bool changed;
    // Set when the lists differ even without loopback and address-less entries. The next two leave
    // out link-local entries, and both groups.
    bool nonTrivial;
    bool nonLinkLocal;
    bool nonLinkLocalNonTrivial;
    // Set at the end of a pass that saw a difference in link-local entries only, and read during
    // the following pass.
    bool deferredLinkLocalChange;
    bool deferredNonTrivialLinkLocalChange;
};

namespace
{
// Process-wide: the live internal and the one parked by a manager destructed on the worker.
struct Statics
{
    RuxPlainMutex mutex;
    // Weak, so that this pointer alone does not keep the internal alive.
    RuxWeakPtr_RuxNetworkInterfaceManagerInternal live;
    // Strong, so that the internal outlives the callback that gave up its last manager.
    RuxSharedPtr_RuxNetworkInterfaceManagerInternal parked;
};
Statics g_statics;
bool g_staticsReady = false;
RuxNetworkInterfaceEnumerator g_enumerator = RuxNetworkInterfaceGetInterfaces;

const char* BoolText(bool value)
{
    return value ? "true" : "false";
}

// Compares addresses only, so it can be asked even while no worker thread is constructed.
bool OnWorker(RuxNetworkInterfaceManagerInternal* x)
{
    return RuxThreadGetCurrent() == &x->thread;
}

// A missing neighbour means that m is at that end, so first or last moves instead. Removing the
// only entry leaves both null, and a null first is what Start and Stop take as having no
// listeners.
void Unlink(RuxNetworkInterfaceManagerInternal* x, RuxNetworkInterfaceManager* m)
{
    (m->previous ? m->previous->next : x->first) = m->next;
    (m->next ? m->next->previous : x->last) = m->previous;
    m->previous = m->next = nullptr;
}

void Append(RuxNetworkInterfaceManagerInternal* x, RuxNetworkInterfaceManager* m)
{
    m->previous = x->last;
    m->next = nullptr;
    (x->last ? x->last->next : x->first) = m;
    x->last = m;
}

// With every flag down, WantsCallback accepts only pending managers. A failed reading therefore
// counts as no change, while a newly started manager still gets its first call.
void ClearFlags(RuxNetworkInterfaceManagerInternal* x)
{
    x->changed = x->nonTrivial = x->nonLinkLocal = x->nonLinkLocalNonTrivial = false;
    x->deferredLinkLocalChange = x->deferredNonTrivialLinkLocalChange = false;
}

// Under the internal's mutex: reads the list and sets the change flags.
void RuxNetworkInterfaceManagerInternalUpdateInterfaces(RuxNetworkInterfaceManagerInternal* x)
{
    const RuxLogCategory category = RuxTransportGetLogCategory();
    // The reading goes into a separate vector, so a failure leaves the current list as it was and
    // GetInterfaces keeps answering with the last good one.
    RuxVector_RuxNetworkInterface fresh;
    if (!RuxVector_RuxNetworkInterfaceConstructDefault(&fresh, x->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, category, "Error constructing network interface vector.");
        ClearFlags(x);
        return;
    }
    if (!g_enumerator(&fresh, x->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, category, "Error checking for new network interface vector.");
        RuxVector_RuxNetworkInterfaceDestruct(&fresh);
        ClearFlags(x);
        return;
    }
    x->changed = !RuxVector_RuxNetworkInterfaceEqual(&fresh, &x->current);
    x->nonTrivial = x->changed && !RuxNetworkInterfaceVectorEqualNonTrivial(&fresh, &x->current);
    x->nonLinkLocal =
        x->changed && !RuxNetworkInterfaceVectorEqualNonLinkLocal(&fresh, &x->current);
    x->nonLinkLocalNonTrivial =
        x->nonTrivial && x->nonLinkLocal &&
        !RuxNetworkInterfaceVectorEqualNonTrivialNonLinkLocal(&fresh, &x->current);
    if (x->changed)
    {
        RUX_LOG(RUX_LOG_INFO, category,
                "Network interface list changed: old len=%lu, new len=%lu, nonTrivial=%s, "
                "nonLinkLocal=%s, nonLinkLocalNonTrivial=%s",
                static_cast<unsigned long>(RuxVector_RuxNetworkInterfaceSize(&x->current)),
                static_cast<unsigned long>(RuxVector_RuxNetworkInterfaceSize(&fresh)),
                BoolText(x->nonTrivial), BoolText(x->nonLinkLocal),
                BoolText(x->nonLinkLocalNonTrivial));
        // The old list moves into fresh and is freed with it below. Without a change it is the new
        // reading that is freed.
        RuxVector_RuxNetworkInterfaceSwap(&fresh, &x->current);
    }
    RuxVector_RuxNetworkInterfaceDestruct(&fresh);
}

// Each combination of the two options reads its own flag, and the delaying ones also accept the
// flag carried over from the previous pass. The test for both options has to come before the tests
// for one, which would otherwise catch that case.
bool WantsCallback(const RuxNetworkInterfaceManagerInternal* x, const RuxNetworkInterfaceManager* m)
{
    if (m->pending)
        return true;
    if (m->nonTrivialOnly && m->delayLinkLocal)
        return x->nonLinkLocalNonTrivial || x->deferredNonTrivialLinkLocalChange;
    if (m->nonTrivialOnly)
        return x->nonTrivial;
    if (m->delayLinkLocal)
        return x->nonLinkLocal || x->deferredLinkLocalChange;
    return x->changed;
}

// Under the internal's mutex, released around each callback. Answers how long to sleep.
RuxTime RuxNetworkInterfaceManagerInternalDispatch(RuxNetworkInterfaceManagerInternal* x)
{
    x->dispatching = true;
    x->dispatchingThread = RuxThreadIdGetCurrent();
    // Stays infinite without listeners, and then only a wake ends the sleep. It is worked out
    // before the callbacks, so a manager that stops during this pass still counts once more.
    RuxTime sleep = RUX_TIME_INFINITE;
    for (RuxNetworkInterfaceManager* m = x->first; m; m = m->next)
        sleep = m->period < sleep ? m->period : sleep;

    for (RuxNetworkInterfaceManager* m = x->first; m; m = x->dispatchNext)
    {
        // Taken before the callback because m may be gone afterwards. A manager appended during
        // the callback of the last entry is not reached in this pass; it stays pending for the
        // next.
        x->dispatchNext = m->next;
        if (!WantsCallback(x, m))
            continue;
        // Cleared before the call, so that a callback which stops and restarts its own manager
        // keeps the new pending mark set by Start.
        m->pending = false;
        const RuxNetworkInterfaceManagerCallback callback = m->callback;
        void* const userData = m->userData;
        // Set before the mutex is released, so that a Stop on another thread sees that it has to
        // wait for this callback.
        x->dispatchCurrent = m;
        RuxPlainMutexUnlock(&x->mutex);
        callback(m, &x->current, userData);
        RuxPlainMutexLock(&x->mutex);
        // From here on m may point to a destructed manager, so it is not touched again. The
        // internal itself is still there, held by another manager or by the parked pointer.
        x->dispatchCurrent = nullptr;
        RuxConditionNotifyAll(&x->condition);
    }
    // Carries a purely link-local change into the next pass. When eth0 gains fe80::7, both flags
    // become true here. The next pass finds no new difference, calls the delaying managers because
    // of these flags, and then sets them back to false, so the change is reported once.
    x->deferredLinkLocalChange = x->changed && !x->nonLinkLocal;
    x->deferredNonTrivialLinkLocalChange = x->nonTrivial && !x->nonLinkLocalNonTrivial;
    x->dispatching = false;
    x->dispatchNext = nullptr;
    return sleep;
}

// The state is checked in the same hold of the mutex that begins the pass, so no pass begins once
// Stopping is set.
intptr_t WorkerBody(RuxThread*, void* argument)
{
    RuxNetworkInterfaceManagerInternal* x =
        static_cast<RuxNetworkInterfaceManagerInternal*>(argument);
    for (;;)
    {
        RuxPlainMutexLock(&x->mutex);
        if (x->state != RUX_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running)
        {
            RuxPlainMutexUnlock(&x->mutex);
            return 0;
        }
        RuxNetworkInterfaceManagerInternalUpdateInterfaces(x);
        const RuxTime sleep = RuxNetworkInterfaceManagerInternalDispatch(x);
        RuxPlainMutexUnlock(&x->mutex);
        // Sleeps without the mutex, so other threads can start, stop and query managers between
        // passes. A wake from Refresh, Start or Stop cuts the sleep short.
        RuxInterruptableSleeperSleep(&x->sleeper, sleep);
    }
}

// Under the internal's mutex.
bool RuxNetworkInterfaceManagerImplementationStart(RuxNetworkInterfaceManagerInternal* x)
{
    // The wait gives up the mutex, so the state has to be read again each time it returns.
    while (x->state == RUX_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopping)
        RuxConditionWait(&x->condition);
    if (x->state == RUX_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running)
        return true;
    RUX_ASSERT(x->state == RUX_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopped);
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!RuxThreadConstruct(&x->thread, "Network Interface Manager", priority, 0, WorkerBody, x))
        return false;
    // The new thread cannot begin its first pass yet, because the caller holds the mutex until
    // Start is through.
    x->state = RUX_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running;
    if (!RuxThreadStart(&x->thread))
    {
        x->state = RUX_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopped;
        RuxThreadDestruct(&x->thread);
        return false;
    }
    return true;
}

// Not on the worker. Leaves the worker running when a listener was added meanwhile.
void RuxNetworkInterfaceManagerImplementationStop(RuxNetworkInterfaceManagerInternal* x)
{
    RuxPlainMutexLock(&x->mutex);
    if (x->state != RUX_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Running || x->first)
    {
        RuxPlainMutexUnlock(&x->mutex);
        return;
    }
    // Has to be set before the wake, so that the worker finds it when it returns from its sleep.
    // The mutex is then released for the join, because the worker needs it to read the state and
    // leave.
    x->state = RUX_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopping;
    RuxPlainMutexUnlock(&x->mutex);
    RuxInterruptableSleeperWake(&x->sleeper);
    RuxThreadDestruct(&x->thread);  // joins
    RuxPlainMutexLock(&x->mutex);
    x->state = RUX_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopped;
    // Lets a Start that met Stopping go on and construct a new worker.
    RuxConditionNotifyAll(&x->condition);
    RuxPlainMutexUnlock(&x->mutex);
}

// Deleter of the shared pointer. The worker is stopped first because it uses everything destructed
// after it, and the condition goes before the mutex it was constructed with.
void DeleteInternal(RuxNetworkInterfaceManagerInternal* x, RuxAllocator* allocator)
{
    RUX_ASSERT(x->first == nullptr);
    RUX_ASSERT(!OnWorker(x));
    RuxNetworkInterfaceManagerImplementationStop(x);
    RuxConditionDestruct(&x->condition);
    RuxPlainMutexDestruct(&x->mutex);
    RuxVector_RuxNetworkInterfaceDestruct(&x->current);
    RuxInterruptableSleeperDestruct(&x->sleeper);
    RuxDelete(allocator, x);
}

// Builds an idle internal; the worker thread is constructed only when a first manager starts.
RuxNetworkInterfaceManagerInternal* NewInternal(RuxAllocator* allocator)
{
    RuxNetworkInterfaceManagerInternal* x = RuxNew<RuxNetworkInterfaceManagerInternal>(allocator);
    if (!x)
        return nullptr;
    x->allocator = allocator;
    x->state = RUX_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopped;
    x->first = x->last = nullptr;
    x->dispatching = false;
    x->dispatchingThread = RuxThreadIdGetCurrent();
    x->dispatchCurrent = x->dispatchNext = nullptr;
    ClearFlags(x);
    RuxVector_RuxNetworkInterfaceConstructDefault(&x->current, allocator);
    // Each result is true only if its own step and the ones before it worked. If the mutex fails,
    // for example, the condition is not tried, and the code below destructs the sleeper but
    // neither of the other two.
    const bool sleeper = RuxInterruptableSleeperConstruct(&x->sleeper) != nullptr;
    const bool mutex = sleeper && RuxPlainMutexConstruct(&x->mutex);
    const bool condition = mutex && RuxConditionConstruct(&x->condition, &x->mutex);
    if (condition)
        return x;
    if (mutex)
        RuxPlainMutexDestruct(&x->mutex);
    if (sleeper)
        RuxInterruptableSleeperDestruct(&x->sleeper);
    RuxDelete(allocator, x);
    return nullptr;
}

// Under the process-wide mutex: a strong reference to the live or parked internal, or a new one.
bool AttachInternal(RuxNetworkInterfaceManager* manager, RuxAllocator* allocator)
{
    // Succeeds only while a manager or the parked pointer still owns the internal.
    if (RuxSharedPtr_RuxNetworkInterfaceManagerInternalConstructFromWeak(&manager->internal,
                                                                         &g_statics.live))
        return true;
    if (RuxSharedPtr_RuxNetworkInterfaceManagerInternalGet(&g_statics.parked))
    {
        RuxSharedPtr_RuxNetworkInterfaceManagerInternalSwap(&manager->internal, &g_statics.parked);
        return true;
    }
    // The internal keeps the allocator of this manager even after the manager is gone, so that
    // allocator has to last as long as any manager shares the internal.
    RuxNetworkInterfaceManagerInternal* x = NewInternal(allocator);
    if (!x)
        return false;
    if (!RuxSharedPtr_RuxNetworkInterfaceManagerInternalConstruct(&manager->internal, x,
                                                                  DeleteInternal, allocator))
    {
        DeleteInternal(x, allocator);
        return false;
    }
    RuxWeakPtr_RuxNetworkInterfaceManagerInternal fresh;
    RuxWeakPtr_RuxNetworkInterfaceManagerInternalConstructFromShared(&fresh, &manager->internal);
    // The swap leaves the previous weak pointer in fresh, which releases it on the next line.
    RuxWeakPtr_RuxNetworkInterfaceManagerInternalSwap(&fresh, &g_statics.live);
    RuxWeakPtr_RuxNetworkInterfaceManagerInternalDestruct(&fresh);
    return true;
}

// Drops a parked internal unless the caller is its worker (which cannot join itself).
void ReleaseParkedIfSafe(void)
{
    // Filled under the process-wide mutex but destructed after its release. Deleting the internal
    // joins its worker, and a callback still running there may need that same mutex to construct
    // or destruct a manager.
    RuxSharedPtr_RuxNetworkInterfaceManagerInternal released;
    RuxSharedPtr_RuxNetworkInterfaceManagerInternalConstructDefault(&released);
    RuxPlainMutexLock(&g_statics.mutex);
    RuxNetworkInterfaceManagerInternal* parked =
        RuxSharedPtr_RuxNetworkInterfaceManagerInternalGet(&g_statics.parked);
    // Unique means that no manager shares the parked internal. Managers attach under this same
    // mutex, so none can join between the test and the swap.
    if (parked && RuxSharedPtr_RuxNetworkInterfaceManagerInternalUnique(&g_statics.parked) &&
        !OnWorker(parked))
        RuxSharedPtr_RuxNetworkInterfaceManagerInternalSwap(&released, &g_statics.parked);
    RuxPlainMutexUnlock(&g_statics.mutex);
    RuxSharedPtr_RuxNetworkInterfaceManagerInternalDestruct(&released);  // outside the mutex
}

// The callback pointer doubles as the started mark, so this has to be asked under the internal's
// mutex.
bool IsStarted(const RuxNetworkInterfaceManager* manager)
{
    return manager->callback != nullptr;
}
}  // namespace

bool RuxNetworkInterfaceManagerInitialize(void)
{
    if (!RuxPlainMutexConstruct(&g_statics.mutex))
        return false;
    RuxWeakPtr_RuxNetworkInterfaceManagerInternalConstructDefault(&g_statics.live);
    RuxSharedPtr_RuxNetworkInterfaceManagerInternalConstructDefault(&g_statics.parked);
    g_staticsReady = true;
    return true;
}

void RuxNetworkInterfaceManagerUninitialize(void)
{
    if (!g_staticsReady)
        return;
    // Dropping the parked internal can join its worker, so this must not be called on that worker.
    RuxSharedPtr_RuxNetworkInterfaceManagerInternalDestruct(&g_statics.parked);
    RuxWeakPtr_RuxNetworkInterfaceManagerInternalDestruct(&g_statics.live);
    RuxPlainMutexDestruct(&g_statics.mutex);
    g_staticsReady = false;
}

void RuxNetworkInterfaceManagerSetEnumeratorForTest(RuxNetworkInterfaceEnumerator enumerator)
{
    g_enumerator = enumerator ? enumerator : RuxNetworkInterfaceGetInterfaces;
}

RuxNetworkInterfaceManager* RuxNetworkInterfaceManagerConstruct(RuxNetworkInterfaceManager* manager,
                                                                RuxAllocator* allocator)
{
    RUX_ASSERT(g_staticsReady);
    // The owner's storage may hold anything, and IsStarted relies on a null callback before the
    // first Start.
    manager->callback = nullptr;
    manager->userData = nullptr;
    manager->previous = manager->next = nullptr;
    manager->period = RuxTimeFromSeconds(1);
    manager->pending = false;
    manager->nonTrivialOnly = true;
    manager->delayLinkLocal = true;
    RuxSharedPtr_RuxNetworkInterfaceManagerInternalConstructDefault(&manager->internal);
    RuxPlainMutexLock(&g_statics.mutex);
    const bool attached = AttachInternal(manager, allocator);
    RuxPlainMutexUnlock(&g_statics.mutex);
    return attached ? manager : nullptr;
}

// Stop comes first because the internal may only be deleted with an empty listener list, which
// DeleteInternal asserts. It also waits out a callback of this manager running on another thread.
void RuxNetworkInterfaceManagerDestruct(RuxNetworkInterfaceManager* manager)
{
    RuxNetworkInterfaceManagerStop(manager);
    RuxNetworkInterfaceManagerInternal* x =
        RuxSharedPtr_RuxNetworkInterfaceManagerInternalGet(&manager->internal);
    if (!x)
        return;
    // The worker cannot join itself: when its own callback drops the last reference, the internal
    // is parked and released later from another thread.
    // The weak reference of the last holder goes with it: its control block comes from that
    // holder's allocator, which may go away once its owner is destructed.
    RuxWeakPtr_RuxNetworkInterfaceManagerInternal expired;
    RuxWeakPtr_RuxNetworkInterfaceManagerInternalConstructDefault(&expired);
    RuxPlainMutexLock(&g_statics.mutex);
    // Decided under the process-wide mutex, so that no Construct can take a new reference from the
    // live pointer before the internal is parked or the live pointer emptied.
    const bool last = RuxSharedPtr_RuxNetworkInterfaceManagerInternalUnique(&manager->internal);
    if (OnWorker(x) && last)
    {
        // Whatever was parked before leaves through manager->internal, outside the mutex.
        RuxSharedPtr_RuxNetworkInterfaceManagerInternalSwap(&g_statics.parked, &manager->internal);
    }
    else if (last)
    {
        RuxWeakPtr_RuxNetworkInterfaceManagerInternalSwap(&expired, &g_statics.live);
    }
    RuxPlainMutexUnlock(&g_statics.mutex);
    // Off the worker, dropping the last share deletes the internal here and joins any worker left,
    // which is why the mutex is released first.
    RuxSharedPtr_RuxNetworkInterfaceManagerInternalDestruct(&manager->internal);
    RuxWeakPtr_RuxNetworkInterfaceManagerInternalDestruct(&expired);
}

bool RuxNetworkInterfaceManagerStart(RuxNetworkInterfaceManager* manager,
                                     RuxNetworkInterfaceManagerCallback callback, void* userData)
{
    if (!callback)
        return false;
    // Done before the internal's mutex is taken, because it may join the worker of a parked
    // internal.
    ReleaseParkedIfSafe();
    RuxNetworkInterfaceManagerInternal* x =
        RuxSharedPtr_RuxNetworkInterfaceManagerInternalGet(&manager->internal);
    RuxPlainMutexLock(&x->mutex);
    // A second Start changes nothing: the first callback and its user data stay in place.
    if (IsStarted(manager))
    {
        RuxPlainMutexUnlock(&x->mutex);
        return false;
    }
    manager->callback = callback;
    manager->userData = userData;
    manager->pending = true;
    // Has to be read before Append fills the list. Only the first listener deals with the worker;
    // a later one is called when the running worker makes its next pass.
    const bool firstListener = x->first == nullptr;
    Append(x, manager);
    bool started = true;
    bool wakeWorker = false;
    if (firstListener)
    {
        // The old worker has to be joined completely before a new one is constructed in the same
        // thread field.
        while (x->state == RUX_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopping)
            RuxConditionWait(&x->condition);
        if (x->state == RUX_NETWORKINTERFACEMANAGERIMPLEMENTATIONSTATE_Stopped)
        {
            // Reads the list on the calling thread, so that GetInterfaces has something to return
            // as soon as Start is done. A failed reading is logged but does not make Start fail.
            RuxNetworkInterfaceManagerInternalUpdateInterfaces(x);
            started = RuxNetworkInterfaceManagerImplementationStart(x);
        }
        else
        {
            // The worker kept running after its last listener left from inside a callback; it
            // sleeps without limit and owns its list, so it is woken for the pass instead.
            wakeWorker = true;
        }
    }
    if (!started)
    {
        // Takes the manager back out, so that it counts as unstarted and Start can be tried again.
        Unlink(x, manager);
        manager->callback = nullptr;
        manager->userData = nullptr;
    }
    RuxPlainMutexUnlock(&x->mutex);
    if (wakeWorker)
        RuxInterruptableSleeperWake(&x->sleeper);
    return started;
}

void RuxNetworkInterfaceManagerStop(RuxNetworkInterfaceManager* manager)
{
    RuxNetworkInterfaceManagerInternal* x =
        RuxSharedPtr_RuxNetworkInterfaceManagerInternalGet(&manager->internal);
    if (!x)
        return;
    ReleaseParkedIfSafe();
    RuxPlainMutexLock(&x->mutex);
    if (!IsStarted(manager))
    {
        RuxPlainMutexUnlock(&x->mutex);
        return;
    }
    // On the worker, the wait below would be a callback waiting for its own end.
    const bool insideDispatch = x->dispatching && OnWorker(x);
    if (!insideDispatch)
    {
        while (x->dispatching && x->dispatchCurrent == manager) RuxConditionWait(&x->condition);
    }
    // Example: A's callback runs and dispatchNext is B. If B is stopped now, the walk goes on with
    // the manager after B, and B gets no call in this pass.
    if (x->dispatchNext == manager)
        x->dispatchNext = manager->next;
    Unlink(x, manager);
    manager->callback = nullptr;
    manager->userData = nullptr;
    // When the last manager leaves from inside a callback the worker stays up. It makes one more
    // pass, finds no listener and then sleeps until it is woken.
    const bool stopWorker = x->first == nullptr && !insideDispatch;
    RuxPlainMutexUnlock(&x->mutex);
    if (stopWorker && !OnWorker(x))
        RuxNetworkInterfaceManagerImplementationStop(x);
}

bool RuxNetworkInterfaceManagerGetInterfaces(RuxNetworkInterfaceManager* manager,
                                             RuxVector_RuxNetworkInterface* interfaces)
{
    RuxNetworkInterfaceManagerInternal* x =
        RuxSharedPtr_RuxNetworkInterfaceManagerInternalGet(&manager->internal);
    RuxPlainMutexLock(&x->mutex);
    // Copied under the mutex, so that the worker cannot swap the list halfway through. This also
    // works inside a callback, where the mutex is free.
    const bool copied =
        IsStarted(manager) && RuxVector_RuxNetworkInterfaceAssign(interfaces, &x->current);
    RuxPlainMutexUnlock(&x->mutex);
    return copied;
}

bool RuxNetworkInterfaceManagerRefresh(RuxNetworkInterfaceManager* manager)
{
    RuxNetworkInterfaceManagerInternal* x =
        RuxSharedPtr_RuxNetworkInterfaceManagerInternalGet(&manager->internal);
    RuxPlainMutexLock(&x->mutex);
    const bool started = IsStarted(manager);
    RuxPlainMutexUnlock(&x->mutex);
    // The pass it brings about serves all started managers, not just this one.
    return started && RuxInterruptableSleeperWake(&x->sleeper);
}

bool RuxNetworkInterfaceManagerGetNonTrivialOnly(RuxNetworkInterfaceManager* manager)
{
    RuxNetworkInterfaceManagerInternal* x =
        RuxSharedPtr_RuxNetworkInterfaceManagerInternalGet(&manager->internal);
    RuxPlainMutexLock(&x->mutex);
    const bool value = manager->nonTrivialOnly;
    RuxPlainMutexUnlock(&x->mutex);
    return value;
}

// Counts from the next time WantsCallback looks at this manager; changing it causes no callback by
// itself.
void RuxNetworkInterfaceManagerSetNonTrivialOnly(RuxNetworkInterfaceManager* manager, bool value)
{
    RuxNetworkInterfaceManagerInternal* x =
        RuxSharedPtr_RuxNetworkInterfaceManagerInternalGet(&manager->internal);
    RuxPlainMutexLock(&x->mutex);
    manager->nonTrivialOnly = value;
    RuxPlainMutexUnlock(&x->mutex);
}

bool RuxNetworkInterfaceManagerGetDelayLinkLocal(RuxNetworkInterfaceManager* manager)
{
    RuxNetworkInterfaceManagerInternal* x =
        RuxSharedPtr_RuxNetworkInterfaceManagerInternalGet(&manager->internal);
    RuxPlainMutexLock(&x->mutex);
    const bool value = manager->delayLinkLocal;
    RuxPlainMutexUnlock(&x->mutex);
    return value;
}

// The option belongs to the manager while the flags are shared, so two managers can get the same
// link-local change one pass apart.
void RuxNetworkInterfaceManagerSetDelayLinkLocal(RuxNetworkInterfaceManager* manager, bool value)
{
    RuxNetworkInterfaceManagerInternal* x =
        RuxSharedPtr_RuxNetworkInterfaceManagerInternalGet(&manager->internal);
    RuxPlainMutexLock(&x->mutex);
    manager->delayLinkLocal = value;
    RuxPlainMutexUnlock(&x->mutex);
}
