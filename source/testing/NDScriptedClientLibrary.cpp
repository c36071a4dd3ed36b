/*
 * Plays the client library for tests: the lambdas of the table from Api record each call, move a
 * small state machine and answer from scripts set beforehand. Events travel the other way, as jobs
 * queued to emitter threads that are created on first use and call whatever callback Start
 * installed. One mutex guards scripts, state, callback and recorded calls, and each emitter has
 * another for its queue. The library mutex is not recursive and jobs take it too, so it must be
 * free whenever a thread waits for an emitter or runs the callback.
 */
#include "NDScriptedClientLibrary.h"

#include <pthread.h>

#include <QThread>
#include <algorithm>
#include <cstring>

namespace
{
QString NDScriptedThreadName()
{
    // Linux thread names take at most 16 bytes with the terminator, so 32 never truncates;
    // zero-filling leaves an empty name if the call fails.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return QString::fromLatin1(name);
}

NDScriptedClientLibrary::Call NDScriptedCallOf(const char* function)
{
    NDScriptedClientLibrary::Call call;
    call.function = function;
    return call;
}

std::string NDScriptedText(const char* text)
{
    // Building a std::string from a null pointer is undefined, and the marker also lets a test
    // tell a null text from an empty one.
    return text == nullptr ? std::string("<null>") : std::string(text);
}
}  // namespace

// One thread with its job queue. The mutex here covers jobs, running and stop; wake tells the
// thread of work or stop, done tells waiters that a job has finished.
struct NDScriptedClientLibrary::Emitter
{
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::deque<std::function<void()>> jobs;
    // True from the moment a job leaves the queue until it has returned. Without it an empty queue
    // would look idle while the last job still runs.
    bool running = false;
    bool stop = false;
    std::thread thread;
};

// Defined here because the header only declares Emitter, and the map of unique_ptr needs the
// complete type to destroy its elements.
NDScriptedClientLibrary::NDScriptedClientLibrary() = default;

QString NDScriptedClientLibrary::CurrentThreadName()
{
    return NDScriptedThreadName();
}

NDScriptedClientLibrary::~NDScriptedClientLibrary()
{
    // Stops the emitters one by one. The library mutex is not taken, since jobs still queued run
    // before their thread ends and need it to read the callback.
    for (auto& [index, emitter] : emitters)
    {
        {
            // Setting stop under the lock keeps the change from falling between the thread's check
            // and its sleep, where the notification would be lost and join would hang.
            std::lock_guard<std::mutex> lock(emitter->mutex);
            emitter->stop = true;
        }
        emitter->wake.notify_all();
        emitter->thread.join();
    }
}

NDScriptedClientLibrary::Emitter& NDScriptedClientLibrary::EmitterFor(int thread)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Indexing inserts an empty slot for a new number, so the first use of a number creates its
    // thread and later uses find it again.
    std::unique_ptr<Emitter>& slot = emitters[thread];
    if (slot)
        return *slot;
    slot = std::make_unique<Emitter>();
    // The thread gets the heap address, which stays valid when the map grows; emitters are freed
    // only with the library, after their threads were joined.
    Emitter* emitter = slot.get();
    emitter->thread = std::thread(
        [emitter]
        {
            pthread_setname_np(pthread_self(), "ClientLibTest");
            std::unique_lock<std::mutex> lock(emitter->mutex);
            for (;;)
            {
                emitter->wake.wait(lock, [&] { return emitter->stop || !emitter->jobs.empty(); });
                // Reached with an empty queue only when stop is set, so a stop with three jobs
                // queued still runs all three first.
                if (emitter->jobs.empty())
                    return;
                std::function<void()> job = std::move(emitter->jobs.front());
                emitter->jobs.pop_front();
                emitter->running = true;
                // The job runs unlocked so that others can queue more work meanwhile, including
                // the job itself through EmitSequence.
                lock.unlock();
                job();
                lock.lock();
                emitter->running = false;
                emitter->done.notify_all();
            }
        });
    return *emitter;
}

void NDScriptedClientLibrary::Run(int thread, std::function<void()> job, bool wait)
{
    Emitter& emitter = EmitterFor(thread);
    std::unique_lock<std::mutex> lock(emitter.mutex);
    emitter.jobs.push_back(std::move(job));
    emitter.wake.notify_all();
    // Waits for the whole queue, not just this job: anything queued earlier or meanwhile on the
    // same emitter must finish too. A waiting call must not come from that emitter's own job,
    // because running stays true until the job returns.
    if (wait)
        emitter.done.wait(lock, [&] { return emitter.jobs.empty() && !emitter.running; });
}

void NDScriptedClientLibrary::WaitIdle()
{
    std::vector<Emitter*> all;
    {
        // Only the pointers are collected under the library mutex. Holding it during the waits
        // below would block the jobs in CallCallback and the waits would never end.
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& [index, emitter] : emitters) all.push_back(emitter.get());
    }
    // Emitters are waited for in turn, so work queued to one already passed is not covered.
    for (Emitter* emitter : all)
    {
        std::unique_lock<std::mutex> lock(emitter->mutex);
        emitter->done.wait(lock, [&] { return emitter->jobs.empty() && !emitter->running; });
    }
}

void NDScriptedClientLibrary::CallCallback(uint32_t event, const QByteArray* payload)
{
    NabroClientOutEventCallback installed;
    void* data;
    {
        // Callback and user data are read together, so they belong to the same Start. The lock
        // ends before the call because the callback may send events or requests, which lock the
        // same mutex.
        std::lock_guard<std::mutex> lock(mutex);
        installed = callback;
        data = userData;
    }
    // Before the first Start and after Uninitialize the event is dropped silently.
    if (installed == nullptr)
        return;
    if (payload == nullptr)
    {
        installed(static_cast<NabroClientOutEvent>(event), nullptr, 0, data);
        return;
    }
    // A private copy, so overwriting it afterwards leaves the test's payload intact.
    std::vector<char> buffer(payload->begin(), payload->end());
    installed(static_cast<NabroClientOutEvent>(event), buffer.data(),
              static_cast<NabroUint>(buffer.size()), data);
    // The library reuses its buffer as soon as the callback returns.
    std::memset(buffer.data(), 0xEE, buffer.size());
}

void NDScriptedClientLibrary::Emit(uint32_t event, const QByteArray& payload, int thread)
{
    Run(
        thread, [this, event, payload] { CallCallback(event, &payload); }, true);
}

void NDScriptedClientLibrary::EmitNull(uint32_t event, int thread)
{
    Run(
        thread, [this, event] { CallCallback(event, nullptr); }, true);
}

void NDScriptedClientLibrary::EmitSequence(uint32_t event, int count, int thread)
{
    Run(
        thread,
        [this, event, count, thread]
        {
            for (int i = 0; i < count; ++i)
            {
                // With count 3 and thread 2 the payloads are the pairs (0,2), (1,2), (2,2), 8
                // bytes each in the machine's byte order. A receiver can thus check order per
                // thread.
                const uint32_t words[2] = {static_cast<uint32_t>(i), static_cast<uint32_t>(thread)};
                const QByteArray payload(reinterpret_cast<const char*>(words), sizeof words);
                CallCallback(event, &payload);
            }
        },
        false);
}

void NDScriptedClientLibrary::SetRecordSize(uint32_t request, uint32_t size)
{
    std::lock_guard<std::mutex> lock(mutex);
    sizes[request] = size;
}

void NDScriptedClientLibrary::RefuseEvent(uint32_t event, std::vector<int> occurrences)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Replaces the earlier list for the event, but the send count goes on: after two sends, a list
    // of {1} refuses nothing any more.
    refusedSends[event] = std::move(occurrences);
}

void NDScriptedClientLibrary::AnswerRequest(uint32_t request,
                                            std::function<NabroUint(QByteArray& record)> answer)
{
    std::lock_guard<std::mutex> lock(mutex);
    requestAnswers[request] = std::move(answer);
}

void NDScriptedClientLibrary::AnswerPrivate(uint32_t privateRequest, NabroUint result,
                                            QByteArray writeBack)
{
    std::lock_guard<std::mutex> lock(mutex);
    privateAnswers[privateRequest] = {result, std::move(writeBack)};
}

void NDScriptedClientLibrary::AnswerRequest(uint32_t request, NabroUint result,
                                            QByteArray writeBack)
{
    std::lock_guard<std::mutex> lock(mutex);
    publicAnswers[request] = {result, std::move(writeBack)};
}

void NDScriptedClientLibrary::EmitDuringStart(uint32_t event, QByteArray payload)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The list is kept after use, so each further Start emits the same events again.
    startEvents.emplace_back(event, std::move(payload));
}

void NDScriptedClientLibrary::Record(Call call)
{
    // Must run on the calling thread, as the name is that of the current thread. The mutex is
    // taken here, so callers must not hold it yet.
    call.thread = NDScriptedThreadName();
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(call));
}

NDScriptedClientLibrary::State NDScriptedClientLibrary::GetState() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return state;
}

std::vector<NDScriptedClientLibrary::Call> NDScriptedClientLibrary::Calls() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
}

std::vector<uint32_t> NDScriptedClientLibrary::EventNumbers() const
{
    std::vector<uint32_t> numbers;
    // Calls locks and returns a copy, so no lock is taken here. Refused sends are listed too,
    // because they are recorded before the refusal.
    for (const Call& call : Calls())
        if (call.function == "SendEvent")
            numbers.push_back(call.number);
    return numbers;
}

void NDScriptedClientLibrary::ClearCalls()
{
    std::lock_guard<std::mutex> lock(mutex);
    // The occurrence counts behind RefuseEvent are left alone.
    calls.clear();
}

NDScriptedClientLibrary::StartCapture NDScriptedClientLibrary::Started() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return startCapture;
}

bool NDScriptedClientLibrary::HasCallback() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return callback != nullptr;
}

// The lambdas keep a pointer to this object, so the table must not be called after the library is
// destroyed.
NDClientApi NDScriptedClientLibrary::Api()
{
    NDClientApi api;
    api.initialize =
        [this](NabroClientOutEventCallback cb, void* data, const NabroClientLogParams* log, void*)
    {
        Call call = NDScriptedCallOf("Initialize");
        call.nullCallback = cb == nullptr && data == nullptr;
        // A byte copy of the structure only: text pointers in it are copied as addresses, not as
        // text.
        if (log != nullptr)
            call.record = QByteArray(reinterpret_cast<const char*>(log), sizeof *log);
        Record(call);
        std::lock_guard<std::mutex> lock(mutex);
        if (state != State::None)
            return false;
        state = State::Initialised;
        return true;
    };
    api.start = [this](NabroClientOutEventCallback cb, void* data, const NabroClientLogParams* log,
                       void*, const NabroClientVideoRect* rect, NabroClientStringFiles*,
                       const NabroClientStartInfo* info, bool roomSystem)
    {
        Record(NDScriptedCallOf("Start"));
        std::vector<std::pair<uint32_t, QByteArray>> events;
        {
            std::lock_guard<std::mutex> lock(mutex);
            StartCapture& c = startCapture;
            // The log, start information and rectangle are read without a null check, so the
            // caller must pass all three.
            c.filter = NDScriptedText(log->levelsAndCategories);
            c.logSize = log->logFileSizeLimit;
            c.dataDirectory = NDScriptedText(log->dataDirectory);
            c.prefix = NDScriptedText(log->logFilePrefix);
            c.secondDirectory = NDScriptedText(log->secondDirectory);
            c.texts = {NDScriptedText(info->applicationFolder), NDScriptedText(info->settingsKey),
                       NDScriptedText(info->applicationName),   NDScriptedText(info->buildTag),
                       NDScriptedText(info->productFolder),     NDScriptedText(info->vendorFolder)};
            c.firstCertificate = NDScriptedText(info->firstCertificatePath);
            c.secondCertificate = NDScriptedText(info->secondCertificatePath);
            c.helperPort = info->helperPort;
            c.arguments.clear();
            // The argument list ends at a null pointer; a null list counts as empty.
            for (const char* const* argument = info->arguments; argument && *argument; ++argument)
                c.arguments.emplace_back(*argument);
            c.videoRect = *rect;
            // The user data is read as text, so a test must pass null or a zero-terminated string.
            c.userData = NDScriptedText(static_cast<const char*>(data));
            c.roomSystemMode = roomSystem;
            callback = cb;
            userData = data;
            // A Start without Initialize counts as initialised, which is also what remains if the
            // scripted result is a failure.
            if (state == State::None)
                state = State::Initialised;
            events = startEvents;
        }
        // Emit waits for a job that locks the library mutex, hence the copied list and the closed
        // scope above. On a first start the state is not yet Started here, so an event sent from
        // the callback is refused.
        for (const auto& [event, payload] : events) Emit(event, payload);
        std::lock_guard<std::mutex> lock(mutex);
        if (!startResult)
            return false;
        state = State::Started;
        return true;
    };
    api.stop = [this]
    {
        Record(NDScriptedCallOf("Stop"));
        std::lock_guard<std::mutex> lock(mutex);
        // Stopping when not started succeeds whatever SetStopResult said; a scripted failure
        // leaves the library started.
        if (state != State::Started)
            return true;
        if (!stopResult)
            return false;
        state = State::Initialised;
        return true;
    };
    api.uninitialize = [this]
    {
        Record(NDScriptedCallOf("Uninitialize"));
        std::lock_guard<std::mutex> lock(mutex);
        // Only an initialised library goes back to None; the callback is removed in any state.
        if (state == State::Initialised)
            state = State::None;
        callback = nullptr;
        userData = nullptr;
    };
    api.sendEvent = [this](uint32_t event, const void* record, NabroUint size)
    {
        Call call = NDScriptedCallOf("SendEvent");
        call.number = event;
        if (record != nullptr)
            call.record = QByteArray(static_cast<const char*>(record), static_cast<int>(size));
        Record(call);
        std::lock_guard<std::mutex> lock(mutex);
        // Counts each send, even when not started. With {2} scripted on a started library, the
        // first send passes, the second is refused and the third passes.
        const int occurrence = ++sendCounts[event];
        const auto refused = refusedSends.find(event);
        if (refused != refusedSends.end() &&
            std::find(refused->second.begin(), refused->second.end(), occurrence) !=
                refused->second.end())
            return false;
        return state == State::Started;
    };
    api.sendRequest = [this](uint32_t request, void* record, NabroUint size) -> NabroUint
    {
        Call call = NDScriptedCallOf("SendRequest");
        call.number = request;
        call.record = QByteArray(static_cast<const char*>(record), static_cast<int>(size));
        // The envelope is read only when the size matches exactly; otherwise the call is recorded
        // without private fields and answers 2 below once started.
        const bool isPrivate = request == NABRO_CLIENT_REQUEST_PRIVATE &&
                               size == sizeof(NabroClientPrivateRequestEnvelope);
        NabroClientPrivateRequestEnvelope envelope{};
        if (isPrivate)
        {
            std::memcpy(&envelope, record, sizeof envelope);
            call.privateNumber = envelope.requestType;
            call.index = envelope.index;
            // The envelope holds just a pointer to the inner record, so its bytes are copied now,
            // before an answer overwrites them.
            if (envelope.data != nullptr)
                call.privateData = QByteArray(static_cast<const char*>(envelope.data),
                                              static_cast<int>(envelope.dataSize));
        }
        Record(call);
        std::lock_guard<std::mutex> lock(mutex);
        if (state != State::Started)
            return 1;
        if (request == NABRO_CLIENT_REQUEST_PRIVATE)
        {
            if (!isPrivate)
                return 2;
            const auto answer = privateAnswers.find(envelope.requestType);
            if (answer == privateAnswers.end())
                return 0;
            const QByteArray& bytes = answer->second.second;
            // Writes through the caller's own pointer, never past its size: a 4-byte answer to a
            // 16-byte record changes the first 4 bytes and leaves 12.
            if (envelope.data != nullptr)
                std::memcpy(envelope.data, bytes.constData(),
                            std::min<size_t>(bytes.size(), envelope.dataSize));
            return answer->second.first;
        }
        const auto scripted = requestAnswers.find(request);
        if (scripted != requestAnswers.end())
        {
            QByteArray bytes(static_cast<const char*>(record), static_cast<int>(size));
            // The test's function runs with the library mutex held, so it must not call back into
            // methods that lock it, such as Calls or Emit.
            const NabroUint result = scripted->second(bytes);
            if (record != nullptr)
                std::memcpy(record, bytes.constData(), std::min<size_t>(bytes.size(), size));
            return result;
        }
        const auto known = sizes.find(request);
        // With a size of 8 set, a 12-byte record answers 2 even if a fixed answer exists. Without
        // a set size, a fixed answer accepts any size.
        if (known != sizes.end() && known->second != size)
            return 2;
        const auto fixed = publicAnswers.find(request);
        if (fixed != publicAnswers.end())
        {
            const QByteArray& bytes = fixed->second.second;
            std::memcpy(record, bytes.constData(), std::min<size_t>(bytes.size(), size));
            return fixed->second.first;
        }
        // A request known only by its size succeeds with the record unchanged.
        return known == sizes.end() ? 4 : 0;
    };
    api.setMaxLogFiles = [this](int32_t count)
    {
        Call call = NDScriptedCallOf("SetMaxLogFiles");
        // A negative count wraps: -1 is recorded as 4294967295, and casting back to int32_t
        // restores it.
        call.number = static_cast<uint32_t>(count);
        Record(call);
    };
    api.setDeviceListChangePolicy = [this](int32_t before, int32_t after)
    {
        Call call = NDScriptedCallOf("SetDeviceListChangePolicy");
        call.number = static_cast<uint32_t>(before);
        call.second = static_cast<uint32_t>(after);
        Record(call);
    };
    return api;
}
