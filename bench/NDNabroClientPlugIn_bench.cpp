// The client bridge's two hot roads beside a bare toolkit path on the same machine:
//  (a) out-event callback to the slot's entry on the bridge thread, 16-byte payloads, beside
//      QMetaObject::invokeMethod with a QByteArray copy into an object on a second thread;
//  (b) a request from the GUI thread to a handler that answers at once and back to the GUI
//      thread, beside a bare queued call there and back.
// Latencies are taken one event (or request) at a time, so they are the idle delays; p50 and p99
// are reported as counters in microseconds. Two further rows time what the bridge adds to each
// request: the message with its answer stamp, and the dispatch log line.
//
//   cmake --preset bench && cmake --build build/bench --target NDNabroClientPlugIn_bench
//   taskset -c 2 build/bench/bench/NDNabroClientPlugIn_bench

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponse.h"
#include "RuxOs.h"

namespace
{
using NDBenchClock = std::chrono::steady_clock;
// Compares the client bridge with bare Qt queued calls, in throughput and in delay, using a stub
// client library. NDBenchCallbackToSlot and NDBenchBareInvoke first flood the receiving thread
// with this many events, then send paced ones, each waiting for the one before. NDBenchRoundTrip
// and NDBenchBareRoundTrip send a request from the GUI thread and pump its events until the answer
// arrives. Delays are gathered in NDBenchSamples and come out as counters, so the time column
// shows whole passes and not single events.
constexpr int kNDBenchEvents = 100000;
constexpr int kNDBenchRequests = 20000;

// Filled in by the stub's start function and called from the benchmark's own threads, which play
// the library. They are used straight after a bridge is built, so start must have run by then.
NabroClientOutEventCallback gNDBenchCallback = nullptr;
void* gNDBenchUserData = nullptr;

// A client library that succeeds without doing anything, which leaves the bridge's own work as the
// thing measured. The lambdas capture nothing, so the callback has to be kept in globals.
NDClientApi NDBenchApi()
{
    NDClientApi api;
    api.initialize = [](NabroClientOutEventCallback, void*, const NabroClientLogParams*, void*)
    { return true; };
    api.start = [](NabroClientOutEventCallback cb, void* data, const NabroClientLogParams*, void*,
                   const NabroClientVideoRect*, NabroClientStringFiles*,
                   const NabroClientStartInfo*, bool)
    {
        gNDBenchCallback = cb;
        gNDBenchUserData = data;
        return true;
    };
    api.stop = [] { return true; };
    api.uninitialize = [] {};
    api.sendEvent = [](uint32_t, const void*, NabroUint) { return true; };
    api.sendRequest = [](uint32_t, void*, NabroUint) -> NabroUint { return 0; };
    api.setMaxLogFiles = [](int32_t) {};
    api.setDeviceListChangePolicy = [](int32_t, int32_t) {};
    return api;
}

// A bridge whose sign-out handler answers at once.
class NDBenchBridge : public NDNabroClientPlugIn
{
public:
    using NDNabroClientPlugIn::NDNabroClientPlugIn;
    // The request object itself goes back as the response, so nothing is allocated for the answer.
    void LogoutRequest(NDRequestResponse* request) override { SendResponse(request); }
};

struct NDBenchSamples
{
    std::vector<double> us;
    // Sorts the samples in place and picks by index: 20000 samples give us[10000] for p50 and
    // us[19800] for p99. Both indexes stay below the size for any non-empty set, and an empty one
    // sets no counters.
    void Report(benchmark::State& state)
    {
        std::sort(us.begin(), us.end());
        if (us.empty())
            return;
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[us.size() * 99 / 100];
    }
};

// A monotonic clock shared by all threads, so a stamp taken on the sending thread can be
// subtracted from one taken on the receiving thread.
int64_t NDBenchNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               NDBenchClock::now().time_since_epoch())
        .count();
}

void NDBenchCallbackToSlot(benchmark::State& state)
{
    // Declared before the bridge because the hook holds references to both atomics, so they
    // outlive it.
    std::atomic<int> entered{0};
    std::atomic<int64_t> lastLatencyNs{0};
    NDBridgeOptions options;
    options.outEventSlotHook = [&](bool, uint32_t, const void* param, NabroUint)
    {
        int64_t sent;
        // Copied out byte by byte, since a void pointer promises no alignment for an int64_t.
        std::memcpy(&sent, param, sizeof sent);
        // The latency is stored before the count goes up. A sender that sees the new count
        // therefore reads the latency of that same event; the other order could hand it the
        // previous one.
        lastLatencyNs.store(NDBenchNowNs() - sent);
        entered.fetch_add(1);
    };
    NDBenchBridge bridge(NDBenchApi(), options);
    for (auto _ : state)
    {
        NDBenchSamples samples;
        // Throughput: all events at once from the library's thread.
        entered = 0;
        const auto start = NDBenchClock::now();
        std::thread library(
            [&]
            {
                unsigned char payload[16] = {};
                for (int i = 0; i < kNDBenchEvents; ++i)
                {
                    const int64_t now = NDBenchNowNs();
                    // The send time fills the first 8 of the 16 bytes and the rest stay zero.
                    std::memcpy(payload, &now, sizeof now);
                    gNDBenchCallback(static_cast<NabroClientOutEvent>(150), payload, sizeof payload,
                                     gNDBenchUserData);
                }
            });
        // The join only proves that all events were sent. The slot may still be working through
        // them, so the clock runs on until the count reaches 100000.
        library.join();
        while (entered.load() < kNDBenchEvents) std::this_thread::yield();
        const double seconds = std::chrono::duration<double>(NDBenchClock::now() - start).count();
        state.counters["events_per_s"] = kNDBenchEvents / seconds;
        // Idle latency: one event at a time.
        std::thread paced(
            [&]
            {
                unsigned char payload[16] = {};
                for (int i = 0; i < kNDBenchRequests; ++i)
                {
                    // Read before the callback is made. Read afterwards, it could already include
                    // this event, and the wait below would never end.
                    const int before = entered.load();
                    const int64_t now = NDBenchNowNs();
                    std::memcpy(payload, &now, sizeof now);
                    gNDBenchCallback(static_cast<NabroClientOutEvent>(150), payload, sizeof payload,
                                     gNDBenchUserData);
                    while (entered.load() == before) std::this_thread::yield();
                    // Nanoseconds to microseconds: 1500 becomes 1.5. Only the paced thread touches
                    // the samples until it is joined, so the vector needs no lock.
                    samples.us.push_back(lastLatencyNs.load() / 1000.0);
                }
            });
        paced.join();
        samples.Report(state);
    }
    // Ends and joins the bridge's thread before the function's locals go away.
    bridge.quit();
    bridge.wait();
}

// Serves as the context object whose thread runs the queued lambdas; it declares no signals or
// slots and so needs no Q_OBJECT.
class NDBenchReceiver : public QObject
{
public:
    std::atomic<int> entered{0};
    std::atomic<int64_t> lastLatencyNs{0};
};

void NDBenchBareInvoke(benchmark::State& state)
{
    QThread thread;
    thread.start();
    NDBenchReceiver receiver;
    // Queued lambdas run in the thread that owns the receiver, so this move is what makes each
    // post cross threads.
    receiver.moveToThread(&thread);
    auto post = [&receiver]
    {
        unsigned char payload[16] = {};
        const int64_t now = NDBenchNowNs();
        std::memcpy(payload, &now, sizeof now);
        // Takes its own copy of the bytes, because the stack payload is gone by the time the
        // queued lambda runs.
        QByteArray copy(reinterpret_cast<const char*>(payload), sizeof payload);
        QMetaObject::invokeMethod(
            &receiver,
            [&receiver, copy]
            {
                int64_t sent;
                std::memcpy(&sent, copy.constData(), sizeof sent);
                receiver.lastLatencyNs.store(NDBenchNowNs() - sent);
                receiver.entered.fetch_add(1);
            },
            Qt::QueuedConnection);
    };
    for (auto _ : state)
    {
        NDBenchSamples samples;
        receiver.entered = 0;
        const auto start = NDBenchClock::now();
        std::thread library(
            [&]
            {
                for (int i = 0; i < kNDBenchEvents; ++i) post();
            });
        library.join();
        while (receiver.entered.load() < kNDBenchEvents) std::this_thread::yield();
        const double seconds = std::chrono::duration<double>(NDBenchClock::now() - start).count();
        state.counters["events_per_s"] = kNDBenchEvents / seconds;
        std::thread paced(
            [&]
            {
                for (int i = 0; i < kNDBenchRequests; ++i)
                {
                    const int before = receiver.entered.load();
                    post();
                    while (receiver.entered.load() == before) std::this_thread::yield();
                    samples.us.push_back(receiver.lastLatencyNs.load() / 1000.0);
                }
            });
        paced.join();
        samples.Report(state);
    }
    // Once the thread has finished, destroying the receiver from here cannot race with a queued
    // lambda.
    thread.quit();
    thread.wait();
}

// Stands in for the controller on the GUI thread. Q_OBJECT is needed for the signal, which is why
// the generated moc file is included at the end.
class NDBenchSender : public QObject
{
    Q_OBJECT

public:
    std::atomic<bool> answered{false};

Q_SIGNALS:
    void SendRequest(NDRequestResponse* request);
};

void NDBenchRoundTrip(benchmark::State& state)
{
    // Qt must know the pointer type before it can store it as an argument of a queued signal.
    qRegisterMetaType<NDRequestResponse*>();
    NDBenchBridge bridge(NDBenchApi(), NDBridgeOptions());
    NDBenchSender sender;
    QObject::connect(&sender, &NDBenchSender::SendRequest, &bridge, &NDNCPBase::OnIncomingRequest);
    // With the sender as context, the lambda runs on the sender's thread, and only when that
    // thread processes events.
    QObject::connect(&bridge, &NDNCPBase::SendPlugInResponse, &sender,
                     [&sender](NDRequestResponse* response)
                     {
                         // The response is freed here, at the end of its trip, and before the flag
                         // is set, so the deletion counts towards the measured time.
                         delete response;
                         sender.answered = true;
                     });
    for (auto _ : state)
    {
        NDBenchSamples samples;
        for (int i = 0; i < kNDBenchRequests; ++i)
        {
            sender.answered = false;
            const auto start = NDBenchClock::now();
            // The emit does not wait for the answer; the processEvents loop that follows picks it
            // up and spins without sleeping, so no wake-up delay of the GUI thread is added.
            emit sender.SendRequest(new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT));
            while (!sender.answered) QCoreApplication::processEvents();
            samples.us.push_back(
                std::chrono::duration<double, std::micro>(NDBenchClock::now() - start).count());
        }
        samples.Report(state);
    }
    bridge.quit();
    bridge.wait();
}

void NDBenchBareRoundTrip(benchmark::State& state)
{
    QThread thread;
    thread.start();
    QObject far;
    far.moveToThread(&thread);
    QObject near;
    for (auto _ : state)
    {
        NDBenchSamples samples;
        for (int i = 0; i < kNDBenchRequests; ++i)
        {
            // A plain bool is enough, as it is written and read on this thread alone: the inner
            // lambda runs inside processEvents. The references to it stay valid because the loop
            // is not left until the flag is set.
            bool answered = false;
            const auto start = NDBenchClock::now();
            QMetaObject::invokeMethod(
                &far,
                [&near, &answered]
                {
                    QMetaObject::invokeMethod(
                        &near, [&answered] { answered = true; }, Qt::QueuedConnection);
                },
                Qt::QueuedConnection);
            while (!answered) QCoreApplication::processEvents();
            samples.us.push_back(
                std::chrono::duration<double, std::micro>(NDBenchClock::now() - start).count());
        }
        samples.Report(state);
    }
    thread.quit();
    thread.wait();
}
// The round trip's own work beside the bare path: one message made, stamped and freed, and one
// dispatch log line (what the bridge adds per request).
void NDBenchMessageAndStamp(benchmark::State& state)
{
    for (auto _ : state)
    {
        auto* request = new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT);
        request->SetAnswerTime();
        delete request;
    }
}

void NDBenchDispatchLogLine(benchmark::State& state)
{
    for (auto _ : state)
        ND_LOG(ND_LOG_INFO, QStringLiteral("controller -> NCP (%1)")
                                .arg(NDRequestTypeName(ND_REQUEST_TYPE_LOGOUT)));
}
}  // namespace

BENCHMARK(NDBenchMessageAndStamp)->Unit(benchmark::kMicrosecond);
BENCHMARK(NDBenchDispatchLogLine)->Unit(benchmark::kMicrosecond);
// One iteration already holds 100000 flooded and 20000 paced events. A further pass would replace
// the counters and not add to them.
BENCHMARK(NDBenchCallbackToSlot)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(NDBenchBareInvoke)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(NDBenchRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(NDBenchBareRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The runtime is brought up before the application and shut down after the inner block has
    // destroyed it; if it fails to start, no benchmark runs.
    if (!RuxOsInitialize())
        return 1;
    int status = 0;
    {
        QApplication application(argc, argv);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    RuxOsUninitialize();
    return status;
}

#include "NDNabroClientPlugIn_bench.moc"
