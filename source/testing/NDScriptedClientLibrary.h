#pragma once
// A client library of the tests behind an NDClientApi table. It keeps the library's states (none,
// initialised, started) and results (an event is refused and a request answers 1 while not
// started; a request answers 2 for a record of another size than the test gave for it, 4 when the
// test named it neither by size nor by answer), records every call with the caller's thread name
// and a byte copy of its record, answers requests from the test's script, and calls the out-event
// callback from threads of its own named "ClientLibTest", also from inside its start.
//
// Emit calls wait until the callback has returned; the buffer handed to the callback is then
// overwritten, as the real library reuses its buffers.

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NDClientApi.h"

class NDScriptedClientLibrary
{
public:
    enum class State
    {
        None,
        Initialised,
        Started,
    };

    struct Call
    {
        std::string function;  // "Initialize", "Start", "SendRequest", ...
        QString thread;
        uint32_t number = 0;         // event or request number; the count or first switch
        uint32_t second = 0;         // the second switch of the device-list policy
        uint32_t privateNumber = 0;  // inside NABRO_CLIENT_REQUEST_PRIVATE
        uint64_t index = 0;
        bool nullCallback = false;
        QByteArray record;       // the record as the caller passed it
        QByteArray privateData;  // the private request's own record
    };

    struct StartCapture
    {
        std::string filter, dataDirectory, prefix, secondDirectory;
        uint32_t logSize = 0;
        std::vector<std::string>
            texts;  // the six texts of the start information, "<null>" for null
        std::string firstCertificate, secondCertificate;
        uint32_t helperPort = 0;
        std::vector<std::string> arguments;
        NabroClientVideoRect videoRect{};
        std::string userData;
        bool roomSystemMode = true;
    };

    NDScriptedClientLibrary();
    ~NDScriptedClientLibrary();

    NDClientApi Api();
    // The calling thread's system name, as the calls record it.
    static QString CurrentThreadName();

    void SetStartResult(bool ok) { startResult = ok; }
    void SetStopResult(bool ok) { stopResult = ok; }
    void SetRecordSize(uint32_t request, uint32_t size);
    // The answer of a private request: its result and the bytes written back into its record.
    void AnswerPrivate(uint32_t privateRequest, NabroUint result, QByteArray writeBack = {});
    // The answer of a public request: its result and the bytes written back into its record
    // (a record of another size than SetRecordSize gave still answers 2).
    void AnswerRequest(uint32_t request, NabroUint result, QByteArray writeBack = {});
    // Sends of the event that the library refuses, counted from 1 (the call roads' failures).
    void RefuseEvent(uint32_t event, std::vector<int> occurrences);
    // A request answered by the test: it reads and may rewrite the caller's record; its result is
    // the library's. Checked before the sizes.
    void AnswerRequest(uint32_t request, std::function<NabroUint(QByteArray& record)> answer);
    // Events the library emits from its thread while its start runs.
    void EmitDuringStart(uint32_t event, QByteArray payload);

    // Calls the installed callback from emitter thread number thread; returns once it returned.
    // A null payload is passed as null with size 0.
    void Emit(uint32_t event, const QByteArray& payload, int thread = 0);
    void EmitNull(uint32_t event, int thread = 0);
    // Queues count events on the emitter thread without waiting; each carries its 32-bit sequence
    // number and the thread number.
    void EmitSequence(uint32_t event, int count, int thread);
    // Waits until the emitter threads have run everything queued.
    void WaitIdle();

    State GetState() const;
    std::vector<Call> Calls() const;
    // The numbers of every SendEvent so far, in order.
    std::vector<uint32_t> EventNumbers() const;
    // Forgets the calls recorded so far.
    void ClearCalls();
    StartCapture Started() const;
    bool HasCallback() const;

private:
    struct Emitter;

    void Record(Call call);
    Emitter& EmitterFor(int thread);
    void Run(int thread, std::function<void()> job, bool wait);
    void CallCallback(uint32_t event, const QByteArray* payload);

    mutable std::mutex mutex;
    State state = State::None;
    NabroClientOutEventCallback callback = nullptr;
    void* userData = nullptr;
    bool startResult = true;
    bool stopResult = true;
    std::map<uint32_t, uint32_t> sizes;
    std::map<uint32_t, std::pair<NabroUint, QByteArray>> privateAnswers;
    std::map<uint32_t, std::pair<NabroUint, QByteArray>> publicAnswers;
    std::vector<std::pair<uint32_t, QByteArray>> startEvents;
    std::map<uint32_t, std::vector<int>> refusedSends;
    std::map<uint32_t, int> sendCounts;
    std::map<uint32_t, std::function<NabroUint(QByteArray&)>> requestAnswers;
    std::vector<Call> calls;
    StartCapture startCapture;
    std::map<int, std::unique_ptr<Emitter>> emitters;
};
