/*
 * Runs SDK threads on top of pthreads and keeps a process-wide list of callbacks for threads that
 * end. Construction checks the priority and prepares the attributes, and starting hands the record
 * to Trampoline on the new thread. Trampoline publishes the record under a thread-local key, runs
 * the entry, stores its result in the record and then runs the exit callbacks; joining reads that
 * stored result. The key and the list work only between RuxThreadInitialize and
 * RuxThreadUninitialize, and a mutex guards changes to the list.
 */
#include "RuxThread.h"

#include <sched.h>

#include <cerrno>

#include "RuxAllocator.h"
#include "RuxAssert.h"
#include "RuxMutex.h"
#include "RuxTextHelpers.h"

namespace
{
// The callback and its argument together identify an entry, so one function may be registered
// several times with different arguments.
struct ExitCallbackEntry
{
    RuxThreadExitCallback callback;
    void* argument;
};

// The process-wide exit-callback list: an array from the default allocator, in registration order
// (a plain array: it is read on every thread exit and changes only at registration).
struct ExitCallbackList
{
    // Kept with the list so that growing, copying and freeing use the same allocator.
    RuxAllocator* allocator;
    ExitCallbackEntry* entries;
    size_t count;
    // Slots allocated, not slots used; deallocation needs this size.
    size_t capacity;
};

pthread_key_t g_currentKey;
bool g_keyValid = false;
RuxMutex g_listMutex;
ExitCallbackList g_list = {nullptr, nullptr, 0, 0};
bool g_listValid = false;

// Leaves the allocator in place, so the list can take new storage afterwards.
void ListFree(ExitCallbackList* list)
{
    if (list->entries)
        RuxAllocatorDeallocate(list->allocator, list->entries,
                               list->capacity * sizeof(ExitCallbackEntry));
    list->entries = nullptr;
    list->count = list->capacity = 0;
}

// Copies src into dst (fresh); false when the storage cannot be had.
bool ListCopy(ExitCallbackList* dst, const ExitCallbackList* src)
{
    // The list is made empty first, so a failed copy leaves no stray pointer or count behind.
    dst->allocator = src->allocator;
    dst->entries = nullptr;
    dst->count = dst->capacity = 0;
    if (src->count == 0)
        return true;
    dst->entries = static_cast<ExitCallbackEntry*>(
        RuxAllocatorAllocate(src->allocator, src->count * sizeof(ExitCallbackEntry)));
    if (!dst->entries)
        return false;
    for (size_t i = 0; i < src->count; ++i) dst->entries[i] = src->entries[i];
    // The copy is allocated to fit exactly, so capacity equals count and ListFree passes back the
    // size that was allocated.
    dst->count = dst->capacity = src->count;
    return true;
}

// Works on a snapshot, so a callback unregistered after the copy was taken still runs for this
// thread. If the copy cannot be allocated, this thread ends without running its callbacks.
void RunExitCallbacks(RuxThread* thread)
{
    if (!g_listValid)
        return;
    ExitCallbackList copy;
    RuxMutexLock(&g_listMutex);
    bool copied = ListCopy(&copy, &g_list);
    RuxMutexUnlock(&g_listMutex);
    if (!copied)
        return;
    for (size_t i = 0; i < copy.count; ++i)
        copy.entries[i].callback(thread, copy.entries[i].argument);
    ListFree(&copy);
}

void* Trampoline(void* record)
{
    RuxThread* thread = static_cast<RuxThread*>(record);
    // The identifier was stored by pthread_create before this thread could run.
    if (g_keyValid)
        pthread_setspecific(g_currentKey, thread);
    // Stored before the exit callbacks, so they can already read the result from the record.
    thread->result = thread->entry(thread, thread->argument);
    RunExitCallbacks(thread);
    return reinterpret_cast<void*>(thread->result);
}

// Reads the policy from freshly initialised attributes, the same source RuxThreadConstruct checks
// against.
void PriorityBounds(int32_t* minimum, int32_t* maximum)
{
    pthread_attr_t attributes;
    int ret = pthread_attr_init(&attributes);
    RUX_ASSERT(ret == 0);
    int policy = 0;
    ret = pthread_attr_getschedpolicy(&attributes, &policy);
    RUX_ASSERT(ret == 0);
    *minimum = sched_get_priority_min(policy);
    *maximum = sched_get_priority_max(policy);
    pthread_attr_destroy(&attributes);
}
}  // namespace

// Both null returns destroy the attributes first, so a record that failed here must not go to
// RuxThreadDestruct, which would destroy them again.
RuxThread* RuxThreadConstruct(RuxThread* thread, const char* name, int32_t priority,
                              size_t stackSize, RuxThreadEntry entry, void* argument)
{
    RuxStrLCpy(thread->name, name ? name : "", sizeof thread->name);
    thread->priority = priority;
    thread->stackSize = stackSize;
    thread->entry = entry;
    thread->argument = argument;
    thread->result = 0;
    thread->state = RUX_THREAD_STATE_CONSTRUCTED;
    thread->handle = pthread_t();

    int ret = pthread_attr_init(&thread->attributes);
    RUX_ASSERT(ret == 0);
    int policy = 0;
    ret = pthread_attr_getschedpolicy(&thread->attributes, &policy);
    RUX_ASSERT(ret == 0);

    int low = sched_get_priority_min(policy);
    int high = sched_get_priority_max(policy);
    // Puts the bounds in ascending order, so the range check below holds whichever way the system
    // numbers priorities.
    if (low > high)
    {
        int t = low;
        low = high;
        high = t;
    }
    if (priority < low || priority > high)
    {
        pthread_attr_destroy(&thread->attributes);
        return nullptr;
    }

    struct sched_param parameter = {};
    parameter.sched_priority = priority;
    ret = pthread_attr_setschedparam(&thread->attributes, &parameter);
    RUX_ASSERT(ret == 0);

    if (stackSize != 0 && pthread_attr_setstacksize(&thread->attributes, stackSize) != 0)
    {
        pthread_attr_destroy(&thread->attributes);
        return nullptr;
    }
    return thread;
}

// Joining does nothing unless the thread is in the started state, so a record that was never
// started only gives up its attributes.
void RuxThreadDestruct(RuxThread* thread)
{
    RuxThreadJoin(thread);
    pthread_attr_destroy(&thread->attributes);
}

bool RuxThreadStart(RuxThread* thread)
{
    if (thread->state != RUX_THREAD_STATE_CONSTRUCTED)
        return false;
    // Set before the thread exists, so code running on it already finds the started state. A
    // refused creation puts the old state back, and the attributes stay ready for another attempt.
    thread->state = RUX_THREAD_STATE_STARTED;
    if (pthread_create(&thread->handle, &thread->attributes, Trampoline, thread) != 0)
    {
        thread->state = RUX_THREAD_STATE_CONSTRUCTED;
        return false;
    }
    // Named by its creator, so the name shows (in ps, top and /proc) as soon as this returns; the
    // system keeps 15 characters.
    char systemName[16];
    // Longer names are cut to fit because pthread_setname_np rejects them instead of shortening
    // them.
    RuxStrLCpy(systemName, thread->name, sizeof systemName);
    if (systemName[0] != '\0')
        pthread_setname_np(thread->handle, systemName);
    return true;
}

// The state change lets pthread_join run once only; a repeated call returns the stored result
// again.
intptr_t RuxThreadJoin(RuxThread* thread)
{
    if (thread->state == RUX_THREAD_STATE_STARTED)
    {
        pthread_join(thread->handle, nullptr);
        thread->state = RUX_THREAD_STATE_JOINED;
    }
    return thread->result;
}

RuxThread* RuxThreadGetCurrent(void)
{
    return g_keyValid ? static_cast<RuxThread*>(pthread_getspecific(g_currentKey)) : nullptr;
}

const char* RuxThreadGetName(const RuxThread* thread)
{
    return thread ? thread->name : "unknown";
}

int32_t RuxThreadGetPriorityMin(void)
{
    int32_t minimum, maximum;
    PriorityBounds(&minimum, &maximum);
    return minimum;
}

int32_t RuxThreadGetPriorityMax(void)
{
    int32_t minimum, maximum;
    PriorityBounds(&minimum, &maximum);
    return maximum;
}

RuxThreadId RuxThreadIdGetCurrent(void)
{
    return pthread_self();
}

bool RuxThreadIdEqual(RuxThreadId a, RuxThreadId b)
{
    return pthread_equal(a, b) != 0;
}

void RuxThreadSleep(RuxTime duration)
{
    if (duration < 0)
        duration = 0;
    struct timespec request;
    // A duration of 2500000000 ns becomes 2 s and 500000000 ns.
    request.tv_sec = static_cast<time_t>(duration / 1000000000);
    request.tv_nsec = static_cast<long>(duration % 1000000000);
    // Receives the time left when a signal interrupts the sleep, so resuming does not start the
    // full duration again.
    struct timespec remaining;
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

void RuxThreadSleepUntil(RuxTime monotonicInstant)
{
    for (;;)
    {
        // Asked again on every pass, so a wait that wakes early after the test clock is removed
        // finishes in real time.
        if (!RuxTimeIsMonotonicVirtual())
        {
            RuxTime now = RuxTimeGetCurrentMonotonicTime();
            RuxThreadSleep(monotonicInstant < now ? 0 : monotonicInstant - now);
            return;
        }
        // Test clock: wait until the virtual clock reaches the instant (nobody signals `condition`;
        // the clock's advances wake it).
        pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
        pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
        struct timespec deadline;
        // Negative instants become 0, because a timespec cannot carry negative nanoseconds.
        RuxTime instant = monotonicInstant < 0 ? 0 : monotonicInstant;
        deadline.tv_sec = static_cast<time_t>(instant / 1000000000);
        deadline.tv_nsec = static_cast<long>(instant % 1000000000);
        pthread_mutex_lock(&mutex);
        int ret = RuxTimeCondTimedWait(&condition, &mutex, &deadline);
        pthread_mutex_unlock(&mutex);
        pthread_cond_destroy(&condition);
        pthread_mutex_destroy(&mutex);
        // Only a timeout means the instant was reached; any other wake-up goes round again.
        if (ret == ETIMEDOUT)
            return;
    }
}

bool RuxThreadRegisterExitCallback(RuxThreadExitCallback callback, void* argument)
{
    if (!g_listValid)
        return false;
    RuxMutexLock(&g_listMutex);
    // Stays true for a pair that is already present, so registering it twice succeeds without a
    // second entry.
    bool ok = true;
    bool present = false;
    for (size_t i = 0; i < g_list.count && !present; ++i)
        present = g_list.entries[i].callback == callback && g_list.entries[i].argument == argument;
    if (!present)
    {
        if (g_list.count == g_list.capacity)
        {
            // Capacity goes 0, 4, 8, 16: the fifth distinct pair finds 4 of 4 slots used and moves
            // the list to 8.
            size_t capacity = g_list.capacity ? g_list.capacity * 2 : 4;
            auto* entries = static_cast<ExitCallbackEntry*>(
                RuxAllocatorAllocate(g_list.allocator, capacity * sizeof(ExitCallbackEntry)));
            // The old array has not been touched yet, so a refused allocation loses no registered
            // callback.
            if (!entries)
                ok = false;
            else
            {
                for (size_t i = 0; i < g_list.count; ++i) entries[i] = g_list.entries[i];
                // Saved because ListFree resets the count to 0.
                size_t count = g_list.count;
                ListFree(&g_list);
                g_list.entries = entries;
                g_list.count = count;
                g_list.capacity = capacity;
            }
        }
        if (ok)
            g_list.entries[g_list.count++] = {callback, argument};
    }
    RuxMutexUnlock(&g_listMutex);
    return ok;
}

bool RuxThreadUnregisterExitCallback(RuxThreadExitCallback callback, void* argument)
{
    if (!g_listValid)
        return false;
    RuxMutexLock(&g_listMutex);
    // Compacts in place and keeps the order. Removing B from A, B, C moves C into slot 1 and
    // leaves kept at 2. Writing never overtakes reading, since kept is at most i. The freed slots
    // stay allocated for later registrations.
    size_t kept = 0;
    for (size_t i = 0; i < g_list.count; ++i)
        if (!(g_list.entries[i].callback == callback && g_list.entries[i].argument == argument))
            g_list.entries[kept++] = g_list.entries[i];
    bool removed = kept != g_list.count;
    g_list.count = kept;
    RuxMutexUnlock(&g_listMutex);
    return removed;
}

bool RuxThreadInitialize(void)
{
    if (pthread_key_create(&g_currentKey, nullptr) != 0)
        return false;
    g_keyValid = true;
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    if (!allocator || !allocator->allocate || !RuxMutexConstruct(&g_listMutex))
    {
        // Undoes the key creation, so a failed start-up leaves nothing to clean up.
        g_keyValid = false;
        pthread_key_delete(g_currentKey);
        return false;
    }
    // No storage is taken until the first registration.
    g_list = {allocator, nullptr, 0, 0};
    g_listValid = true;
    return true;
}

// Each half is guarded by its own flag, so this does nothing after a failed initialisation or on a
// second call. Call it only when no SDK thread is still running, as ending threads use the key and
// the list.
void RuxThreadUninitialize(void)
{
    if (g_listValid)
    {
        g_listValid = false;
        ListFree(&g_list);
        RuxMutexDestruct(&g_listMutex);
    }
    if (g_keyValid)
    {
        g_keyValid = false;
        pthread_key_delete(g_currentKey);
    }
}
