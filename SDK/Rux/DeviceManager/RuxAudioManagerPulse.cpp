/*
 * Keeps current lists of PulseAudio sources and sinks, with the default devices and source
 * volumes, through a libpulse loaded at run time. Initialize loads the library, connects three
 * contexts, each on its own main loop, and starts a detector thread that subscribes to server
 * events. An event sets changePending; the detector thread then reads cards, defaults, sources and
 * sinks again and calls the registered listeners. Readers copy the results under the manager's
 * mutex. Where both locks are needed, the mutex comes before the detector main loop's lock, so
 * callbacks on that loop's thread must stay away from the mutex.
 */
#include "RuxAudioManagerPulse.h"

#include <dlfcn.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "RuxDeviceManagerTesting.h"
#include "RuxLog.h"
#include "RuxMallocAllocator.h"
#include "RuxMutex.h"
#include "RuxStdAllocator.h"
#include "RuxThread.h"

namespace
{
// clang-format off
#define RUX_PULSE_MANAGER_FUNCTIONS(X) \
    X(pa_threaded_mainloop_new) \
    X(pa_threaded_mainloop_start) \
    X(pa_threaded_mainloop_stop) \
    X(pa_threaded_mainloop_free) \
    X(pa_threaded_mainloop_get_api) \
    X(pa_threaded_mainloop_lock) \
    X(pa_threaded_mainloop_unlock) \
    X(pa_threaded_mainloop_wait) \
    X(pa_threaded_mainloop_signal) \
    X(pa_threaded_mainloop_accept) \
    X(pa_context_new) \
    X(pa_context_connect) \
    X(pa_context_disconnect) \
    X(pa_context_get_state) \
    X(pa_context_unref) \
    X(pa_context_set_state_callback) \
    X(pa_context_get_sink_info_list) \
    X(pa_context_get_source_info_list) \
    X(pa_context_get_card_info_list) \
    X(pa_context_subscribe) \
    X(pa_context_set_subscribe_callback) \
    X(pa_context_set_default_sink) \
    X(pa_context_set_default_source) \
    X(pa_context_get_source_info_by_name) \
    X(pa_context_set_source_volume_by_name) \
    X(pa_context_drain) \
    X(pa_context_get_server_info) \
    X(pa_operation_unref) \
    X(pa_operation_get_state) \
    X(pa_cvolume_set) \
    X(pa_cvolume_avg) \
    X(pa_proplist_gets)
// clang-format on

struct Functions
{
// Makes one pointer per listed name, typed from the PulseAudio header. decltype does not evaluate
// its operand, so no link to libpulse is needed. A new pa_ call has to be added to the list before
// g_pa can offer it.
#define X(name) decltype(&::name) name;
    RUX_PULSE_MANAGER_FUNCTIONS(X)
#undef X
};

// Size of the fixed text fields below, terminator included: CopyText keeps up to 127 characters.
constexpr size_t kTextSize = 128;

// A source's name and volume as of the last enumeration; ReadVolume looks the volume up by name.
struct SourceRecord
{
    char name[kTextSize];
    pa_cvolume volume;
};

// A card as listed at the start of an enumeration. Devices refer to their card by index, and the
// description becomes the first part of their name.
struct CardRecord
{
    char name[kTextSize];
    char description[kTextSize];
    uint32_t index;
};

// Takes its memory from the manager's allocator and reports failure as std::bad_alloc, so the
// callbacks that push into such vectors catch it.
template <typename T>
using Vector = std::vector<T, RuxStdAllocator<T>>;

RuxLogCategory g_category = -1;
const char* g_libraryName = "libpulse.so.0";
// Set by the first successful Initialize and not cleared by Uninitialize, which lets a later
// Initialize tell a rebuild from a first attempt.
std::atomic<bool> g_inUse{false};
// Makes a first attempt that failed at the library, the contexts or the detector final: later
// calls return false without trying again.
std::atomic<bool> g_failed{false};
void* g_library = nullptr;
// Filled by LoadLibrary; the pointers may be called only while the library stays loaded.
Functions g_pa;
}  // namespace

struct RuxAudioManagerPulse
{
    explicit RuxAudioManagerPulse(RuxAllocator* a)
        : allocator(a),
          sources(RuxStdAllocator<SourceRecord>(a)),
          cards(RuxStdAllocator<CardRecord>(a)),
          capturerIndexes(RuxStdAllocator<uint32_t>(a)),
          playbackIndexes(RuxStdAllocator<uint32_t>(a))
    {
    }
    RuxAllocator* allocator;
    // Slot i of both arrays belongs together and has the role named by entry i of kFailures in
    // ContextCreate. A null entry means that the part is not built, and DestroyMainloopAndContext
    // skips it.
    pa_threaded_mainloop* mainloops[3] = {};
    pa_context* contexts[3] = {};
    // Refilled, like the other lists, by callbacks on the detector main loop's thread while the
    // detector thread holds the mutex and waits for them.
    Vector<SourceRecord> sources;
    Vector<CardRecord> cards;
    RuxVector_RuxAudioDeviceInfo capturers;
    Vector<uint32_t> capturerIndexes;  // beside each capturer entry
    RuxVector_RuxAudioDeviceInfo playbacks;
    Vector<uint32_t> playbackIndexes;
    RuxAudioManagerPulseListener capturerListener = {};
    RuxAudioManagerPulseListener playbackListener = {};
    std::mutex listenerLock;  // held around notifications and (un)registration
    RuxThread detector;
    std::atomic<bool> detectorRunning{false};
    // Constructed anew for each operation wait. StartDeviceDetector waits before subscribed is set
    // and the detector thread after it, so two waits do not use this thread object at once.
    RuxThread signal;
    std::atomic<bool> signalRunning{false};
    // Holds the detector thread back until StartDeviceDetector has its subscription in place.
    std::atomic<bool> subscribed{false};
    RuxMutex mutex;
    // False while a pass runs or a volume request is waiting for one; Register waits for it to
    // become true.
    std::atomic<bool> detectionComplete{false};
    // The two pass counters let RuxAudioManagerPulseGetSourceVolume tell a pass that began after
    // its request from one already under way.
    std::atomic<uint64_t> passesStarted{0};
    std::atomic<uint64_t> passesDone{0};
    bool changePending = false;  // under the detector main loop's lock
    RuxString defaultSource;
    RuxString defaultSink;
    // The server-info answer, written by its callback under the detector main loop's lock (never
    // under the mutex: the detector thread holds the mutex while it locks that main loop) and
    // copied into the defaults by the detector thread.
    std::string answeredSource;
    std::string answeredSink;
    // Removal events, queued by the detector main loop's thread (index, true for a source).
    std::mutex removalLock;
    std::vector<uint32_t> knownSources, knownSinks;  // indexes listed, under removalLock
    std::vector<std::pair<uint32_t, bool>> removals;
};

namespace
{
RuxAudioManagerPulse* g_instance = nullptr;

pa_threaded_mainloop* DetectorLoop(RuxAudioManagerPulse* m)
{
    return m->mainloops[RUX_PULSE_CONTEXT_DETECTOR];
}

pa_context* DetectorContext(RuxAudioManagerPulse* m)
{
    return m->contexts[RUX_PULSE_CONTEXT_DETECTOR];
}

int32_t MidPriority()
{
    return (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
}

// Accepts null and stores an empty text for it. Longer text is cut, with the terminator kept.
void CopyText(char* destination, const char* source)
{
    std::snprintf(destination, kTextSize, "%s", source ? source : "");
}

// ---- Library ----

bool LoadLibrary()
{
    // Loading at run time lets the process start on a system without PulseAudio; there, Initialize
    // just returns false.
    g_library = dlopen(g_libraryName, RTLD_LAZY);
    if (!g_library)
        return false;
    // One missing function refuses the whole library, so that code using g_pa needs no null check
    // of its own.
    bool complete = true;
#define X(name)                                                               \
    g_pa.name = reinterpret_cast<decltype(&::name)>(dlsym(g_library, #name)); \
    complete = complete && g_pa.name != nullptr;
    RUX_PULSE_MANAGER_FUNCTIONS(X)
#undef X
    if (!complete)
    {
        dlclose(g_library);
        g_library = nullptr;
    }
    return complete;
}

void UnloadLibrary()
{
    // To be called after the main loops are destroyed, since their threads run code from this
    // library.
    if (g_library)
        dlclose(g_library);
    g_library = nullptr;
}

// ---- Contexts ----

const char* StateName(pa_context_state_t state)
{
    switch (state)
    {
        case PA_CONTEXT_UNCONNECTED:
            return "unconnected";
        case PA_CONTEXT_CONNECTING:
            return "connecting";
        case PA_CONTEXT_AUTHORIZING:
            return "authorizing";
        case PA_CONTEXT_SETTING_NAME:
            return "setting name";
        case PA_CONTEXT_READY:
            return "ready";
        case PA_CONTEXT_FAILED:
            return "failed";
        case PA_CONTEXT_TERMINATED:
            return "terminated";
    }
    return "unknown";
}

// Signals the context's own main loop and never waits for acceptance, so a late failure cannot
// hold that loop up.
void ContextStateCallback(pa_context* context, void* userData)
{
    auto* m = static_cast<RuxAudioManagerPulse*>(userData);
    const pa_context_state_t state = g_pa.pa_context_get_state(context);
    RUX_LOG(RUX_LOG_DEBUG, g_category, "PulseAudio context state: %s", StateName(state));
    // Searches the manager's slots, so a context has to be stored there before its state callback
    // is set. A context found in no slot is ignored.
    pa_threaded_mainloop* loop = RuxAudioManagerPulseGetMainloopByContext(m, context);
    if (!loop)
        return;
    // The steps in between, such as connecting or authorizing, wake nobody:
    // CreateMainloopAndContext would go straight back to waiting.
    if (state == PA_CONTEXT_UNCONNECTED || state == PA_CONTEXT_TERMINATED ||
        state == PA_CONTEXT_READY || state == PA_CONTEXT_FAILED)
        g_pa.pa_threaded_mainloop_signal(loop, 0);
}

// Takes down one slot, complete or half built. The context goes first because it runs on the loop,
// and its callback is removed before the disconnect, which changes the state once more. The lock
// is released before the loop is stopped, because stopping waits for a thread that needs that
// lock.
void DestroyMainloopAndContext(RuxAudioManagerPulse* m, int i)
{
    if (m->contexts[i])
    {
        g_pa.pa_threaded_mainloop_lock(m->mainloops[i]);
        g_pa.pa_context_set_state_callback(m->contexts[i], nullptr, nullptr);
        g_pa.pa_context_disconnect(m->contexts[i]);
        g_pa.pa_context_unref(m->contexts[i]);
        g_pa.pa_threaded_mainloop_unlock(m->mainloops[i]);
        m->contexts[i] = nullptr;
    }
    if (m->mainloops[i])
    {
        g_pa.pa_threaded_mainloop_stop(m->mainloops[i]);
        g_pa.pa_threaded_mainloop_free(m->mainloops[i]);
        m->mainloops[i] = nullptr;
    }
}

// Builds one slot and returns once its context is ready. On failure the slot is empty again, so
// the caller has just the earlier slots to undo.
bool CreateMainloopAndContext(RuxAudioManagerPulse* m, int i)
{
    pa_threaded_mainloop* loop = g_pa.pa_threaded_mainloop_new();
    if (!loop)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, "Unable to create pulse audio processing loop");
        return false;
    }
    if (g_pa.pa_threaded_mainloop_start(loop) < 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, "Unable to start pulse audio processing loop");
        g_pa.pa_threaded_mainloop_free(loop);
        return false;
    }
    // Stored right after the start, so that the failure paths below can leave the cleanup to
    // DestroyMainloopAndContext.
    m->mainloops[i] = loop;
    pa_mainloop_api* api = g_pa.pa_threaded_mainloop_get_api(loop);
    if (!api)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, "Unable to get pulse audio main loop api");
        DestroyMainloopAndContext(m, i);
        return false;
    }
    // The loop's thread is already running, so the context is created and connected under its
    // lock. Holding the lock up to the wait also keeps a state change from slipping by unnoticed.
    g_pa.pa_threaded_mainloop_lock(loop);
    pa_context* context = g_pa.pa_context_new(api, "Nabro");
    if (!context)
    {
        g_pa.pa_threaded_mainloop_unlock(loop);
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, "Unable to create pulse audio context");
        DestroyMainloopAndContext(m, i);
        return false;
    }
    m->contexts[i] = context;
    g_pa.pa_context_set_state_callback(context, ContextStateCallback, m);
    if (g_pa.pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
    {
        g_pa.pa_threaded_mainloop_unlock(loop);
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, "Unable to connect to pulse audio server");
        DestroyMainloopAndContext(m, i);
        return false;
    }
    pa_context_state_t state = g_pa.pa_context_get_state(context);
    // The wait gives up the lock while it sleeps and holds it again on return. A wake-up says
    // nothing about the state, so the state is read again each time.
    while (state == PA_CONTEXT_UNCONNECTED || state == PA_CONTEXT_CONNECTING ||
           state == PA_CONTEXT_AUTHORIZING || state == PA_CONTEXT_SETTING_NAME)
    {
        g_pa.pa_threaded_mainloop_wait(loop);
        state = g_pa.pa_context_get_state(context);
    }
    g_pa.pa_threaded_mainloop_unlock(loop);
    if (state == PA_CONTEXT_READY)
        return true;
    RUX_LOG(RUX_LOG_ERROR, g_category, "Pulse audio context %s (state %u)",
            state == PA_CONTEXT_FAILED ? "has failed to connect" : "is not ready",
            static_cast<unsigned>(state));
    DestroyMainloopAndContext(m, i);
    return false;
}

bool ContextCreate(RuxAudioManagerPulse* m)
{
    static const char* const kFailures[3] = {
        "Unable to create pulse audio main loop and context for device detector",
        "Unable to create pulse audio main loop and context for capturer",
        "Unable to create pulse audio main loop and context for playback"};
    for (int i = 0; i < 3; ++i)
    {
        if (CreateMainloopAndContext(m, i))
            continue;
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, kFailures[i]);
        // CreateMainloopAndContext has cleaned up slot i itself. A failure at slot 2 therefore
        // leaves slots 1 and 0 to destroy, in that order.
        for (int j = i - 1; j >= 0; --j) DestroyMainloopAndContext(m, j);
        return false;
    }
    return true;
}

// ---- Operation waits ----

intptr_t SignalThread(RuxThread*, void* argument)
{
    // Wakes the waiting thread about every 10 ms, whether or not a callback has signalled. An
    // operation that ends without its callback, such as one cancelled when the connection is lost,
    // is noticed this way.
    auto* m = static_cast<RuxAudioManagerPulse*>(argument);
    while (m->signalRunning.load())
    {
        // 10 ms in steps of 1 ms, so that the end of an operation wait does not wait for a sleep.
        for (int i = 0; i < 10 && m->signalRunning.load(); ++i)
            RuxThreadSleep(RuxTimeFromMilliseconds(1));
        g_pa.pa_threaded_mainloop_lock(DetectorLoop(m));
        g_pa.pa_threaded_mainloop_signal(DetectorLoop(m), 0);
        g_pa.pa_threaded_mainloop_unlock(DetectorLoop(m));
    }
    return 0;
}

// Completion callback of the subscribe and set-volume requests. It just wakes the threads waiting
// on the detector main loop, and they test their own conditions again.
void SignalLoop(pa_context*, int, void* userData)
{
    g_pa.pa_threaded_mainloop_signal(DetectorLoop(static_cast<RuxAudioManagerPulse*>(userData)), 0);
}

// The caller holds the detector main loop's lock; the signal thread takes it only while this
// thread waits.
pa_operation_state_t OperationWaitSafe(RuxAudioManagerPulse* m, pa_operation* operation)
{
    const RuxTime start = RuxTimeGetCurrentMonotonicTime();
    bool signalling = false;
    // Set before the thread starts, since SignalThread returns at once when it finds the flag
    // false.
    m->signalRunning.store(true);
    if (RuxThreadConstruct(&m->signal, "RuxAudioManagerPulseSignal", MidPriority(), 0, SignalThread,
                           m))
    {
        signalling = RuxThreadStart(&m->signal);
        if (!signalling)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, g_category,
                         "Failed to start signal thread for Pulse Audio Manager");
            RuxThreadDestruct(&m->signal);
        }
    }
    else
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category,
                     "Failed to construct signal thread for Pulse Audio Manager");
    }
    // Works without the signal thread too, relying then on the signals from the request callbacks.
    // That is why a failure to make the thread is logged and not returned.
    while (g_pa.pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        g_pa.pa_threaded_mainloop_wait(DetectorLoop(m));
    const int64_t waited = RuxTimeGetElapsedMilliseconds(start);
    if (waited > 200)
        RUX_LOG(RUX_LOG_WARNING, g_category, "waited for %ums for an operation to complete.",
                static_cast<unsigned>(waited));
    m->signalRunning.store(false);
    if (signalling)
    {
        // The signal thread may be waiting for this lock, so joining it with the lock held would
        // deadlock. The lock is taken back before returning, because the callers unlock it
        // themselves. Callbacks can run in that gap.
        g_pa.pa_threaded_mainloop_unlock(DetectorLoop(m));
        RuxThreadJoin(&m->signal);
        RuxThreadDestruct(&m->signal);
        g_pa.pa_threaded_mainloop_lock(DetectorLoop(m));
    }
    return g_pa.pa_operation_get_state(operation);
}

// Issues one request on the detector context and waits for it, with the detector main loop
// locked. Logs the two failure texts.
void RunRequest(RuxAudioManagerPulse* m, pa_operation* (*issue)(RuxAudioManagerPulse*),
                const char* noOperation, const char* notDone)
{
    g_pa.pa_threaded_mainloop_lock(DetectorLoop(m));
    // Issued and awaited under one lock: the answer's callbacks can run only once the wait gives
    // the lock up, so no completion falls between the two.
    pa_operation* operation = issue(m);
    if (!operation)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, noOperation);
    }
    else
    {
        // A request that is cancelled is logged and nothing more; the lists keep whatever the
        // callbacks had added by then.
        if (OperationWaitSafe(m, operation) != PA_OPERATION_DONE)
            RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, notDone);
        g_pa.pa_operation_unref(operation);
    }
    g_pa.pa_threaded_mainloop_unlock(DetectorLoop(m));
}

// ---- Enumeration callbacks (detector main loop's thread, for the detector thread) ----

const char* Property(pa_proplist* list, const char* key)
{
    // Null stands for a missing list or key. The text belongs to the property list and is used
    // only within the callback that received the list.
    return list ? g_pa.pa_proplist_gets(list, key) : nullptr;
}

// Searches the cards read earlier in the same pass. With null, RuxAudioManagerPulseNameDevice
// falls back to other names for the device.
const char* CardDescription(RuxAudioManagerPulse* m, uint32_t index)
{
    // Virtual, pipe and network devices belong to no card: asked for on every enumeration.
    if (index == PA_INVALID_INDEX)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_category, "Device belongs to no card");
        return nullptr;
    }
    for (const CardRecord& card : m->cards)
    {
        if (card.index == index)
            return card.description;
    }
    RUX_LOG(RUX_LOG_WARNING, g_category, "Card %u not found", index);
    return nullptr;
}

// Adds a device to a list and its PulseAudio index to the vector beside it. Entry i of one must
// match entry i of the other, because ApplyRemovals finds a position in the indexes and erases it
// from both. Either both grow or neither does.
bool AppendEntry(RuxAudioManagerPulse* m, RuxVector_RuxAudioDeviceInfo* list,
                 Vector<uint32_t>* indexes, uint32_t card, const char* port, pa_proplist* props,
                 const char* description, uint32_t index, const char* id)
{
    char name[512];
    char manufacturer[512];
    RuxAudioManagerPulseNameDevice(CardDescription(m, card), port,
                                   Property(props, "device.form_factor"),
                                   Property(props, "device.vendor.name"), description, index, name,
                                   sizeof name, manufacturer, sizeof manufacturer);
    RuxAudioDeviceInfo info;
    if (!RuxAudioDeviceInfoConstruct(&info, name, manufacturer, id ? id : "", m->allocator))
        return false;
    const bool added = RuxVectorPushBack(list, &info);
    RuxAudioDeviceInfoDestruct(&info);
    if (!added)
        return false;
    // Catching here undoes the list entry, and it also keeps the exception from unwinding through
    // libpulse, which called the callback.
    try
    {
        indexes->push_back(index);
    }
    catch (const std::bad_alloc&)
    {
        RuxVectorPopBack(list);
        return false;
    }
    return true;
}

// Runs once for each card and once more at the end of the list, where eol is not zero and info is
// not to be read. The text is copied, as info is valid only during the call.
void CardInfoCallback(pa_context*, const pa_card_info* info, int eol, void* userData)
{
    auto* m = static_cast<RuxAudioManagerPulse*>(userData);
    if (eol || !info)
    {
        g_pa.pa_threaded_mainloop_signal(DetectorLoop(m), 0);
        return;
    }
    CardRecord record;
    CopyText(record.name, info->name);
    CopyText(record.description, Property(info->proplist, "device.description"));
    record.index = info->index;
    try
    {
        m->cards.push_back(record);
    }
    catch (const std::bad_alloc&)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, "Failed to allocate memory for card info");
    }
    g_pa.pa_threaded_mainloop_signal(DetectorLoop(m), 0);
}

void ServerInfoCallback(pa_context*, const pa_server_info* info, void* userData)
{
    auto* m = static_cast<RuxAudioManagerPulse*>(userData);
    if (info)
    {
        try
        {
            // A missing default becomes an empty name. When info is null, the previous answers
            // stay in place.
            m->answeredSink = info->default_sink_name ? info->default_sink_name : "";
            m->answeredSource = info->default_source_name ? info->default_source_name : "";
        }
        catch (const std::bad_alloc&)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, "Failed to allocate memory for server info");
        }
    }
    g_pa.pa_threaded_mainloop_signal(DetectorLoop(m), 0);
}

void SourceInfoCallback(pa_context*, const pa_source_info* info, int eol, void* userData)
{
    auto* m = static_cast<RuxAudioManagerPulse*>(userData);
    // A source whose monitor_of_sink names a sink records what that sink plays. Such monitors are
    // left out, and microphones and other inputs are listed.
    if (!eol && info && info->monitor_of_sink == PA_INVALID_INDEX)
    {
        AppendEntry(m, &m->capturers, &m->capturerIndexes, info->card,
                    info->active_port ? info->active_port->description : nullptr, info->proplist,
                    info->description, info->index, info->name);
        SourceRecord record;
        CopyText(record.name, info->name);
        record.volume = info->volume;
        // Kept apart from the device entry because RuxAudioDeviceInfo is built from texts alone
        // here, while ReadVolume needs the channel volumes.
        try
        {
            m->sources.push_back(record);
        }
        catch (const std::bad_alloc&)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, "Failed to allocate memory for source info");
        }
    }
    g_pa.pa_threaded_mainloop_signal(DetectorLoop(m), 0);
}

// Lists sinks with no filter and without volumes; ReadVolume serves sources alone.
void SinkInfoCallback(pa_context*, const pa_sink_info* info, int eol, void* userData)
{
    auto* m = static_cast<RuxAudioManagerPulse*>(userData);
    if (!eol && info)
        AppendEntry(m, &m->playbacks, &m->playbackIndexes, info->card,
                    info->active_port ? info->active_port->description : nullptr, info->proplist,
                    info->description, info->index, info->name);
    g_pa.pa_threaded_mainloop_signal(DetectorLoop(m), 0);
}

// The Issue functions share one signature so that RunRequest can lock, issue, wait and release in
// one place. They expect the detector main loop to be locked.
pa_operation* IssueCards(RuxAudioManagerPulse* m)
{
    return g_pa.pa_context_get_card_info_list(DetectorContext(m), CardInfoCallback, m);
}
pa_operation* IssueServer(RuxAudioManagerPulse* m)
{
    return g_pa.pa_context_get_server_info(DetectorContext(m), ServerInfoCallback, m);
}
pa_operation* IssueSources(RuxAudioManagerPulse* m)
{
    return g_pa.pa_context_get_source_info_list(DetectorContext(m), SourceInfoCallback, m);
}
pa_operation* IssueSinks(RuxAudioManagerPulse* m)
{
    return g_pa.pa_context_get_sink_info_list(DetectorContext(m), SinkInfoCallback, m);
}

// Rebuilds the lists in a fixed order: cards come first, since naming a source or sink looks its
// card up. The mutex is held while a list is cleared and refilled, so readers do not see it half
// filled, and released between steps, so they may see new capturers beside older playbacks.
void Enumerate(RuxAudioManagerPulse* m)
{
    {
        RuxMutexGuard guard(&m->mutex);
        m->cards.clear();
        RunRequest(m, IssueCards, "PulseAudio failed to get card info list",
                   "PulseAudio get card info failed");
    }
    RunRequest(m, IssueServer, "PulseAudio failed to get server info",
               "PulseAudio get server info failed");
    {
        // The answers are copied and the loop's lock released before the mutex is taken. Holding
        // both here would reverse the order used in the other steps and could deadlock with them.
        g_pa.pa_threaded_mainloop_lock(DetectorLoop(m));
        const std::string sink = m->answeredSink;
        const std::string source = m->answeredSource;
        g_pa.pa_threaded_mainloop_unlock(DetectorLoop(m));
        RuxMutexGuard guard(&m->mutex);
        if (!RuxStringEqualCStr(&m->defaultSink, sink.c_str()))
            RuxStringAssignCStr(&m->defaultSink, sink.c_str());
        if (!RuxStringEqualCStr(&m->defaultSource, source.c_str()))
            RuxStringAssignCStr(&m->defaultSource, source.c_str());
    }
    {
        RuxMutexGuard guard(&m->mutex);
        m->sources.clear();
        RuxVectorClear(&m->capturers);
        m->capturerIndexes.clear();
        RunRequest(m, IssueSources, "PulseAudio failed to get source info list",
                   "PulseAudio get source info failed");
    }
    {
        RuxMutexGuard guard(&m->mutex);
        RuxVectorClear(&m->playbacks);
        m->playbackIndexes.clear();
        RunRequest(m, IssueSinks, "PulseAudio failed to get sink info list",
                   "PulseAudio get sink info failed");
    }
    // Gives QueueRemoval its own copy of the indexes, because it runs on the main loop's thread
    // and cannot read the lists under the mutex.
    RuxMutexGuard guard(&m->mutex);
    std::lock_guard<std::mutex> removal(m->removalLock);
    m->knownSources.assign(m->capturerIndexes.begin(), m->capturerIndexes.end());
    m->knownSinks.assign(m->playbackIndexes.begin(), m->playbackIndexes.end());
}

// Erases the queued removals from the lists (the detector thread, under the mutex).
void ApplyRemovals(RuxAudioManagerPulse* m)
{
    std::vector<std::pair<uint32_t, bool>> removals;
    {
        std::lock_guard<std::mutex> lock(m->removalLock);
        // Swapping empties the queue in one short step, so new removals can be queued while these
        // are applied.
        removals.swap(m->removals);
    }
    RuxMutexGuard guard(&m->mutex);
    // With indexes 3, 5 and 9, the removal of 5 erases position 1 from the list and from the
    // indexes, leaving 3 and 9 matched. Enumerate reads the lists again right after, but readers
    // that come before it already miss the device.
    for (const auto& [index, source] : removals)
    {
        RuxVector_RuxAudioDeviceInfo* list = source ? &m->capturers : &m->playbacks;
        Vector<uint32_t>* indexes = source ? &m->capturerIndexes : &m->playbackIndexes;
        for (size_t i = 0; i < indexes->size(); ++i)
        {
            if ((*indexes)[i] != index)
                continue;
            RuxVectorErase(list, RuxVectorAt(list, i));
            indexes->erase(indexes->begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
        // The device was known when its removal came. A pass that ran between the event and
        // here may have read the lists without it already; it has been removed either way.
        if (source)
            RUX_LOG(RUX_LOG_DEBUG, g_category, "Audio capturer device %u has been removed", index);
        else
            RUX_LOG(RUX_LOG_DEBUG, g_category, "Audio playback device %u has been removed", index);
    }
}

// Runs on the detector main loop's thread, which must not take the mutex.
void QueueRemoval(RuxAudioManagerPulse* m, uint32_t index, bool source)
{
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(m->removalLock);
        std::vector<uint32_t>& indexes = source ? m->knownSources : m->knownSinks;
        for (auto it = indexes.begin(); it != indexes.end(); ++it)
        {
            if (*it == index)
            {
                // Forgetting the index makes a repeated removal event count as unknown, unless a
                // later pass lists the device again.
                indexes.erase(it);
                m->removals.emplace_back(index, source);
                known = true;
                break;
            }
        }
    }
    if (!known)
    {
        RUX_LOG(RUX_LOG_WARNING, g_category,
                source ? "Capturer device %u is not found" : "Playback device %u is not found",
                index);
        return;
    }
    // The loop's lock is already held here, as PulseAudio runs its callbacks with it, so the flag
    // needs no other protection.
    m->changePending = true;
    g_pa.pa_threaded_mainloop_signal(DetectorLoop(m), 0);
}

// Sorts events on the detector main loop's thread. The event number holds the facility in its low
// bits and the type above them: 0x21 splits into facility 1, a source, and type 0x20, a removal.
// Nothing is read from the server here, since waiting for an answer on this thread would block the
// loop that delivers it.
void SubscribeCallback(pa_context*, pa_subscription_event_type_t event, uint32_t index,
                       void* userData)
{
    auto* m = static_cast<RuxAudioManagerPulse*>(userData);
    const unsigned facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const bool device =
        facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE;
    if (device && type == PA_SUBSCRIPTION_EVENT_REMOVE)
    {
        QueueRemoval(m, index, facility == PA_SUBSCRIPTION_EVENT_SOURCE);
        return;
    }
    // A change of the server covers a new default sink or source. Several events during one pass
    // set the same flag and lead to a single further pass.
    if ((facility == PA_SUBSCRIPTION_EVENT_SERVER && type == PA_SUBSCRIPTION_EVENT_CHANGE) ||
        (device && (type == PA_SUBSCRIPTION_EVENT_NEW || type == PA_SUBSCRIPTION_EVENT_CHANGE)))
    {
        m->changePending = true;
        g_pa.pa_threaded_mainloop_signal(DetectorLoop(m), 0);
    }
}

// Runs the listeners on the detector thread without the mutex, so they can copy the device lists.
// They must not register or unregister, which would lock listenerLock a second time. Asking for a
// source volume here times out, because the pass it waits for needs this very thread.
void Notify(RuxAudioManagerPulse* m)
{
    std::lock_guard<std::mutex> lock(m->listenerLock);
    if (m->playbackListener.processDeviceChange)
        m->playbackListener.processDeviceChange(m->playbackListener.manager);
    if (m->capturerListener.processDeviceChange)
        m->capturerListener.processDeviceChange(m->capturerListener.manager);
}

// Makes a first pass as soon as the subscription is in place, without waiting for an event, and
// then one pass after each wake-up that finds changePending set.
intptr_t DetectorThread(RuxThread*, void* argument)
{
    auto* m = static_cast<RuxAudioManagerPulse*>(argument);
    for (;;)
    {
        {
            RuxMutexGuard guard(&m->mutex);
            if (!m->detectorRunning.load())
                return 0;
        }
        if (!m->subscribed.load())
        {
            RuxThreadSleep(RuxTimeFromMilliseconds(10));
            continue;
        }
        g_pa.pa_threaded_mainloop_lock(DetectorLoop(m));
        // Cleared before the lists are read. An event that arrives during the pass sets it again,
        // and the wait at the bottom is then skipped.
        m->changePending = false;
        g_pa.pa_threaded_mainloop_unlock(DetectorLoop(m));
        m->passesStarted.fetch_add(1);
        m->detectionComplete.store(false);
        ApplyRemovals(m);
        Enumerate(m);
        // Published before the listeners run, so threads waiting in Register or for a volume do
        // not wait for callbacks as well. This thread alone starts passes, so both counters are
        // equal here.
        m->detectionComplete.store(true);
        m->passesDone.store(m->passesStarted.load());
        Notify(m);
        // Wait for the next event; one that came during the pass is not lost.
        g_pa.pa_threaded_mainloop_lock(DetectorLoop(m));
        // The flags are tested with the loop locked. StopDetectorThread signals under the same
        // lock, so its wake-up cannot fall between the test and the wait.
        while (!m->changePending && m->detectorRunning.load())
            g_pa.pa_threaded_mainloop_wait(DetectorLoop(m));
        g_pa.pa_threaded_mainloop_unlock(DetectorLoop(m));
    }
}

// Returns after a running pass and its listener calls have ended. It must not be called from a
// listener on the detector thread, which would then join itself, nor with the mutex held, which
// the thread needs to finish.
void StopDetectorThread(RuxAudioManagerPulse* m)
{
    {
        RuxMutexGuard guard(&m->mutex);
        m->detectorRunning.store(false);
    }
    g_pa.pa_threaded_mainloop_lock(DetectorLoop(m));
    g_pa.pa_threaded_mainloop_signal(DetectorLoop(m), 0);
    g_pa.pa_threaded_mainloop_unlock(DetectorLoop(m));
    RuxThreadJoin(&m->detector);
    RuxThreadDestruct(&m->detector);
}

pa_operation* IssueSubscribe(RuxAudioManagerPulse* m)
{
    return g_pa.pa_context_subscribe(DetectorContext(m),
                                     static_cast<pa_subscription_mask_t>(
                                         PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                         PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_CARD),
                                     SignalLoop, m);
}

// Starts the thread first and subscribes second; the thread idles in 10 ms sleeps until subscribed
// is set. On false the thread has been stopped and destructed, and the caller still has the
// manager to destruct.
bool StartDeviceDetector(RuxAudioManagerPulse* m)
{
    if (!RuxThreadConstruct(&m->detector, "RuxAudioManagerPulseDeviceDetector", MidPriority(), 0,
                            DetectorThread, m))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category,
                     "Failed to construct device detector thread of Pulse Audio Manager");
        return false;
    }
    // Has to be true before the start, or the thread would find it false and return at once.
    m->detectorRunning.store(true);
    if (!RuxThreadStart(&m->detector))
    {
        m->detectorRunning.store(false);
        RuxThreadDestruct(&m->detector);
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category,
                     "Failed to start the device detector thread for Pulse Audio Manager");
        return false;
    }
    g_pa.pa_threaded_mainloop_lock(DetectorLoop(m));
    // Set before the subscription is requested, so that the first events already find their
    // handler.
    g_pa.pa_context_set_subscribe_callback(DetectorContext(m), SubscribeCallback, m);
    pa_operation* operation = IssueSubscribe(m);
    if (!operation)
    {
        // Unlocked first, because StopDetectorThread takes and releases this lock itself.
        g_pa.pa_threaded_mainloop_unlock(DetectorLoop(m));
        StopDetectorThread(m);
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, "PulseAudio subscription failed");
        return false;
    }
    const pa_operation_state_t state = OperationWaitSafe(m, operation);
    g_pa.pa_operation_unref(operation);
    if (state != PA_OPERATION_DONE)
    {
        g_pa.pa_threaded_mainloop_unlock(DetectorLoop(m));
        StopDetectorThread(m);
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_category, "PulseAudio subscribe was not complete");
        return false;
    }
    m->subscribed.store(true);
    g_pa.pa_threaded_mainloop_unlock(DetectorLoop(m));
    return true;
}

// Expects the detector thread to be stopped already. The main loops go first, as their threads run
// callbacks that use the lists and strings destructed after them.
void Destruct(RuxAudioManagerPulse* m)
{
    for (int i = 2; i >= 0; --i) DestroyMainloopAndContext(m, i);
    RuxVectorDestruct(&m->playbacks);
    RuxVectorDestruct(&m->capturers);
    RuxStringDestruct(&m->defaultSink);
    RuxStringDestruct(&m->defaultSource);
    RuxMutexDestruct(&m->mutex);
    // Copied out because the member is gone once the destructor has run, and the storage is still
    // to be returned.
    RuxAllocator* allocator = m->allocator;
    m->~RuxAudioManagerPulse();
    RuxAllocatorDeallocate(allocator, m, sizeof(RuxAudioManagerPulse));
}

// Builds the manager in storage from the default allocator and connects its contexts, but starts
// no detection. Null means that everything built up to the failure has been undone.
RuxAudioManagerPulse* Construct()
{
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    void* storage = RuxAllocatorAllocate(allocator, sizeof(RuxAudioManagerPulse));
    if (!storage)
        return nullptr;
    auto* m = new (storage) RuxAudioManagerPulse(allocator);
    // Covers the C++ members and the storage. The mutex, strings, contexts and vectors have their
    // own destruct calls, so each failure branch makes those first, in reverse order.
    auto release = [&]
    {
        m->~RuxAudioManagerPulse();
        RuxAllocatorDeallocate(allocator, storage, sizeof(RuxAudioManagerPulse));
    };
    if (!RuxMutexConstruct(&m->mutex))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, "Failed to construct mutex");
        release();
        return nullptr;
    }
    RuxStringConstructDefault(&m->defaultSource, allocator);
    RuxStringConstructDefault(&m->defaultSink, allocator);
    if (!ContextCreate(m))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, "Unable to complete context initialization");
        RuxStringDestruct(&m->defaultSink);
        RuxStringDestruct(&m->defaultSource);
        RuxMutexDestruct(&m->mutex);
        release();
        return nullptr;
    }
    if (!RuxVectorConstructDefault(&m->capturers, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, g_category, "Failed to construct capturer info vector");
        for (int i = 2; i >= 0; --i) DestroyMainloopAndContext(m, i);
        RuxStringDestruct(&m->defaultSink);
        RuxStringDestruct(&m->defaultSource);
        RuxMutexDestruct(&m->mutex);
        release();
        return nullptr;
    }
    if (!RuxVectorConstructDefault(&m->playbacks, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, g_category, "Failed to construct playback info vector");
        RuxVectorDestruct(&m->capturers);
        for (int i = 2; i >= 0; --i) DestroyMainloopAndContext(m, i);
        RuxStringDestruct(&m->defaultSink);
        RuxStringDestruct(&m->defaultSource);
        RuxMutexDestruct(&m->mutex);
        release();
        return nullptr;
    }
    return m;
}

// Replaces the contents of a list that the caller has constructed. A pass holds the mutex while it
// waits for the server's answer, so a call made at that moment waits with it.
bool CopyList(RuxAudioManagerPulse* m, const RuxVector_RuxAudioDeviceInfo* from,
              RuxVector_RuxAudioDeviceInfo* to)
{
    RuxMutexGuard guard(&m->mutex);
    RuxVectorClear(to);
    for (size_t i = 0; i < RuxVectorSize(from); ++i)
    {
        if (!RuxVectorPushBack(to, RuxVectorAtConst(from, i)))
            return false;
    }
    return true;
}

// Returns the mean over the source's channels. PulseAudio counts 65536 as 100 %, so a mean of
// 32768 gives (3276800 + 32768) >> 16 = 50. The figure is as old as the last pass;
// RuxAudioManagerPulseGetSourceVolume asks for a new one first.
bool ReadVolume(RuxAudioManagerPulse* m, const char* sourceId, uint32_t* percent)
{
    RuxMutexGuard guard(&m->mutex);
    for (const SourceRecord& record : m->sources)
    {
        if (std::strcmp(record.name, sourceId) == 0)
        {
            // Rounded as the sound server rounds its own percentages: a level set there to 39 %
            // (25559) is 39 here, not 38.
            *percent = (g_pa.pa_cvolume_avg(&record.volume) * 100u + 0x8000u) >> 16;
            return true;
        }
    }
    RUX_LOG(RUX_LOG_WARNING, g_category, "Source %s not found", sourceId);
    return false;
}
}  // namespace

// ---- Process-wide ----

bool RuxAudioManagerPulseInitialize(void)
{
    const char* framework = std::getenv("NABRO_AUDIO_FRAMEWORK");
    // After one success this branch takes every later call. It reads neither g_failed nor the
    // environment variable's value, so a rebuild that fails can be tried again by the next call.
    if (g_inUse.load())
    {
        if (!g_instance)
        {
            // A full uninitialisation came before: build the manager again.
            if (!LoadLibrary())
                return false;
            g_instance = Construct();
            if (g_instance && !StartDeviceDetector(g_instance))
            {
                Destruct(g_instance);
                g_instance = nullptr;
            }
            if (!g_instance)
                UnloadLibrary();
        }
        return g_instance != nullptr;
    }
    if (g_failed.load())
        return false;
    // Compared without regard to case. This refusal is not recorded in g_failed, so a later call
    // with another setting goes ahead.
    if (framework && strcasecmp(framework, "ALSA") == 0)
        return false;
    if (g_category == -1)
        g_category = RuxLogRegisterCategory("RuxAudioManagerPulse", "PulseAudio Manager logging");
    if (g_category == -1)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category,
                     "Failed to register log category for PulseAudio Manager");
        return false;
    }
    // From here on a failure is remembered, and each step that fails undoes the ones before it in
    // reverse: the manager first, then the library.
    if (!LoadLibrary())
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, g_category, "Pulse Audio library could not be initialized");
        g_failed.store(true);
        return false;
    }
    RuxAudioManagerPulse* m = Construct();
    if (!m)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, "Failed to construct PulseAudio Manager");
        UnloadLibrary();
        g_failed.store(true);
        return false;
    }
    if (!StartDeviceDetector(m))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, "Falied to start device detector");
        RUX_LOG_TEXT(RUX_LOG_WARNING, g_category, "Failed to start PulseAudio device detector");
        Destruct(m);
        UnloadLibrary();
        g_failed.store(true);
        return false;
    }
    // The instance is set before the flag, so the flag does not announce a manager that is still
    // missing.
    g_instance = m;
    g_inUse.store(true);
    return true;
}

// The order matters: the detector thread uses the main loops, and the main loops run library code,
// so they end in that sequence. Without a manager this does nothing. Pointers from
// RuxAudioManagerPulseGetInstance are invalid afterwards.
void RuxAudioManagerPulseUninitialize(void)
{
    if (!g_instance)
        return;
    StopDetectorThread(g_instance);
    Destruct(g_instance);
    g_instance = nullptr;
    UnloadLibrary();
}

bool RuxAudioManagerPulseIsInUse(void)
{
    // Both are tested because g_inUse stays set after an uninitialisation.
    return g_inUse.load() && g_instance;
}

RuxAudioManagerPulse* RuxAudioManagerPulseGetInstance(void)
{
    return g_instance;
}

pa_context* RuxAudioManagerPulseGetContext(RuxAudioManagerPulse* manager, int index)
{
    return index >= 0 && index < 3 ? manager->contexts[index] : nullptr;
}

// Also used by ContextStateCallback, on the main loops' own threads. Null means that the context
// is in none of the three slots.
pa_threaded_mainloop* RuxAudioManagerPulseGetMainloopByContext(RuxAudioManagerPulse* manager,
                                                               pa_context* context)
{
    for (int i = 0; i < 3; ++i)
    {
        if (manager->contexts[i] == context)
            return manager->mainloops[i];
    }
    return nullptr;
}

// Gives callers the lock through the loaded function table. A thread holding the detector main
// loop's lock must not go on to wait for the mutex, as the detector thread takes them the other
// way round.
void RuxAudioManagerPulseLockMainloop(pa_threaded_mainloop* loop)
{
    g_pa.pa_threaded_mainloop_lock(loop);
}

void RuxAudioManagerPulseUnlockMainloop(pa_threaded_mainloop* loop)
{
    g_pa.pa_threaded_mainloop_unlock(loop);
}

bool RuxAudioManagerPulseGetCapturerDeviceList(RuxAudioManagerPulse* manager,
                                               RuxVector_RuxAudioDeviceInfo* list)
{
    CopyList(manager, &manager->capturers, list);
    return true;
}

bool RuxAudioManagerPulseGetPlaybackDeviceList(RuxAudioManagerPulse* manager,
                                               RuxVector_RuxAudioDeviceInfo* list)
{
    CopyList(manager, &manager->playbacks, list);
    return true;
}

namespace
{
bool Register(RuxAudioManagerPulse* manager, RuxAudioManagerPulseListener* slot,
              const RuxAudioManagerPulseListener* listener)
{
    // Waits, without a time limit, until a pass has completed, so that the listener's first call
    // finds filled lists. It needs a running detector thread.
    if (!manager->detectionComplete.load())
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, g_category, "waiting for device detection to complete.");
        while (!manager->detectionComplete.load()) RuxThreadSleep(RuxTimeFromMilliseconds(5));
    }
    // The listener is called at once, on the caller's thread, and its result is returned; it stays
    // registered whatever it returns. The lock keeps the detector thread from calling it at the
    // same moment. processDeviceChange must not be null, as it is called without a test.
    std::lock_guard<std::mutex> lock(manager->listenerLock);
    *slot = *listener;
    return listener->processDeviceChange(listener->manager);
}
}  // namespace

bool RuxAudioManagerPulseStartCapturerDeviceDetector(RuxAudioManagerPulse* manager,
                                                     const RuxAudioManagerPulseListener* listener)
{
    return Register(manager, &manager->capturerListener, listener);
}

void RuxAudioManagerPulseStopCapturerDeviceDetector(RuxAudioManagerPulse* manager)
{
    // Notify holds this lock while it calls listeners, so once this returns no call is still in
    // progress and the listener's manager may go away.
    std::lock_guard<std::mutex> lock(manager->listenerLock);
    manager->capturerListener = {};
}

bool RuxAudioManagerPulseStartPlaybackDeviceDetector(RuxAudioManagerPulse* manager,
                                                     const RuxAudioManagerPulseListener* listener)
{
    return Register(manager, &manager->playbackListener, listener);
}

void RuxAudioManagerPulseStopPlaybackDeviceDetector(RuxAudioManagerPulse* manager)
{
    std::lock_guard<std::mutex> lock(manager->listenerLock);
    manager->playbackListener = {};
}

bool RuxAudioManagerPulseIsDefaultSource(RuxAudioManagerPulse* manager, const char* id)
{
    RuxMutexGuard guard(&manager->mutex);
    // The id "0" is refused before the comparison and so does not count as the default. Other ids
    // must equal the name from the server's last answer.
    return std::strcmp(id, "0") != 0 && RuxStringEqualCStr(&manager->defaultSource, id);
}

bool RuxAudioManagerPulseIsDefaultSink(RuxAudioManagerPulse* manager, const char* id)
{
    RuxMutexGuard guard(&manager->mutex);
    return std::strcmp(id, "0") != 0 && RuxStringEqualCStr(&manager->defaultSink, id);
}

// Forces a fresh pass and waits up to about 200 ms for it before reading the volume. On a timeout
// or an unknown source, false is returned and the caller's value is 0.
bool RuxAudioManagerPulseGetSourceVolume(RuxAudioManagerPulse* manager, const char* sourceId,
                                         uint32_t* percent)
{
    *percent = 0;
    const RuxTime start = RuxTimeGetCurrentWallTime();
    g_pa.pa_threaded_mainloop_lock(DetectorLoop(manager));
    // A pass that starts after this request refreshes the records.
    const uint64_t wanted = manager->passesStarted.load() + 1;
    // With 5 passes started, the wanted number is 6. If pass 5 is still running, its end does not
    // satisfy the loop below, since it may have read the sources before this request;
    // changePending makes pass 6 follow.
    manager->detectionComplete.store(false);
    manager->changePending = true;
    g_pa.pa_threaded_mainloop_signal(DetectorLoop(manager), 0);
    g_pa.pa_threaded_mainloop_unlock(DetectorLoop(manager));
    while (manager->passesDone.load() < wanted &&
           RuxTimeGetCurrentWallTime() - start <= RuxTimeFromMilliseconds(200))
        RuxThreadSleep(RuxTimeFromMilliseconds(5));
    if (manager->passesDone.load() < wanted)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, g_category, "Device update timed out");
        return false;
    }
    return ReadVolume(manager, sourceId, percent);
}

// Sends the new level, then reads it back through a fresh pass and compares. The request has
// already been sent when the reading fails or differs, so false does not mean that the old level
// is still set.
bool RuxAudioManagerPulseSetSourceVolume(RuxAudioManagerPulse* manager, const char* sourceId,
                                         uint32_t channels, uint32_t percent)
{
    pa_cvolume volume;
    // 656 is 65536 / 100 rounded up. The surplus vanishes when the level is read back: 39 x 656 =
    // 25584, and (2558400 + 32768) >> 16 is 39 again. A channel count of 0 is taken as 1.
    g_pa.pa_cvolume_set(&volume, channels ? channels : 1, percent * 656);
    g_pa.pa_threaded_mainloop_lock(DetectorLoop(manager));
    pa_operation* operation = g_pa.pa_context_set_source_volume_by_name(
        DetectorContext(manager), sourceId, &volume, SignalLoop, manager);
    // Releases this reference without waiting; the request goes on. The pass that checks the
    // result issues its source query later on the same context.
    if (operation)
        g_pa.pa_operation_unref(operation);
    // Unlocked before the volume is read back, because the detector thread needs this lock to run
    // the pass that the reading waits for.
    g_pa.pa_threaded_mainloop_unlock(DetectorLoop(manager));
    if (!operation)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, "PulseAudio set source volume failed");
        return false;
    }
    uint32_t actual = 0;
    if (!RuxAudioManagerPulseGetSourceVolume(manager, sourceId, &actual))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_category, "Failed to get source volume");
        return false;
    }
    if (actual != percent)
    {
        RUX_LOG(RUX_LOG_WARNING, g_category, "Source volume mismatch: set %u, actual %u", percent,
                actual);
        return false;
    }
    return true;
}

// Builds the texts shown for a device. A card "Built-in Audio" with port "Headphones" becomes
// "Built-in Audio (Headphones)"; without a port the form factor takes its place. Null arguments
// for the descriptions, form factor and vendor are allowed, and text that does not fit the given
// sizes is cut.
void RuxAudioManagerPulseNameDevice(const char* cardDescription, const char* portDescription,
                                    const char* formFactor, const char* vendor,
                                    const char* deviceDescription, uint32_t index, char* name,
                                    size_t nameSize, char* manufacturer, size_t manufacturerSize)
{
    // A device on no card with neither port nor form factor (a virtual or network device) would
    // otherwise be "Unknown device (unknown form factor)" like every other such device, and no
    // user could tell them apart; the server's own description names it.
    if (!cardDescription && !portDescription && !formFactor && deviceDescription &&
        deviceDescription[0] != '\0')
        std::snprintf(name, nameSize, "%s", deviceDescription);
    else
        std::snprintf(
            name, nameSize, "%s (%s)", cardDescription ? cardDescription : "Unknown device",
            portDescription ? portDescription : (formFactor ? formFactor : "unknown form factor"));
    // The index tells apart devices of the same vendor. It is padded to two places, so index 3
    // without a vendor gives "Unspecified vendor, index:  3".
    std::snprintf(manufacturer, manufacturerSize, "%s, index: %2u",
                  vendor ? vendor : "Unspecified vendor", index);
}

void RuxAudioManagerPulseSetLibraryNameForTest(const char* name)
{
    // Keeps the pointer and not a copy, so the text must outlive its use. It counts from the next
    // LoadLibrary on; a library already loaded stays.
    g_libraryName = name ? name : "libpulse.so.0";
}
