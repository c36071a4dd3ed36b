/*
 * Drives a RuxSocketEngine with loopback UDP sockets and checks the status that a step returns,
 * the callbacks it runs and the counters it moves. A typical test binds a socket, constructs a
 * listener on it, sets callbacks, adds the listener to the fixture's engine and calls
 * RuxSocketEngineExecute once per step. Callbacks are static functions that get a helper struct
 * back through their self pointer, and the test reads its results from that struct after the step.
 * Tests of cross-thread behaviour run the step through std::async and wait for the engine, or for
 * a gate inside a callback, before they act. The helpers and sockets must therefore stay alive
 * while a step can still use them.
 */
#include "RuxSocketEngine.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "RuxTransportTesting.h"

namespace
{
using namespace std::chrono_literals;

RuxTime Now()
{
    return RuxTimeGetCurrentMonotonicTime();
}
// Deadlines are absolute times on the monotonic clock, not durations. In(10s) is an upper bound
// that a ready socket cuts short, 0 lies in the past and makes a step that only polls, and
// INT64_MAX sets no deadline.
RuxTime In(std::chrono::milliseconds ms)
{
    return Now() + RuxTimeFromMilliseconds(ms.count());
}

// A bound UDP socket that a second socket makes readable on demand.
struct Readable
{
    // Port 0 lets the system pick a free port, so several pairs can exist in one test. Send()
    // relies on receiver.local for the port that was picked.
    BoundUdp receiver{"127.0.0.1:0"};
    BoundUdp sender{"127.0.0.1:0"};

    // Loopback datagrams are queued before the send returns, so reads never need to wait.
    Readable() { EXPECT_EQ(RuxSocketSetNonblockingMode(&receiver.socket), RUX_SOCKET_OK); }

    void Send()
    {
        size_t n = 0;
        // A failed ASSERT returns from Send() only. The calling test is marked as failed but runs
        // on.
        ASSERT_EQ(RuxSocketSendTo(&sender.socket, "x", 1, 0, &n, &receiver.local), RUX_SOCKET_OK);
    }
    // Reads one datagram, if any.
    void Drain()
    {
        char buffer[16];
        size_t n = 0;
        RuxSocketAddress from;
        // The result is ignored on purpose: the constructor made the socket nonblocking, so with
        // an empty queue the call returns at once and Drain() does nothing.
        RuxSocketRecvFrom(&receiver.socket, buffer, sizeof buffer, 0, &n, &from);
    }
};

class SocketEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(RuxSocketEngineConstruct(&se, RuxAllocatorGetDefault()), nullptr);
    }
    void TearDown() override
    {
        // A test that destructs the engine itself must clear alive, or the engine would be
        // destructed twice.
        if (alive)
            RuxSocketEngineDestruct(&se);
    }
    int32_t State()
    {
        // The engine thread may be changing the state inside a step, so it is read under the
        // engine's own mutex.
        RuxPlainMutexLock(&se.mutex);
        const int32_t state = se.state;
        RuxPlainMutexUnlock(&se.mutex);
        return state;
    }
    // Polls until the engine thread waits in epoll.
    bool WaitUntilWaiting()
    {
        // Gives up after 10000 sleeps of at least 1 ms, so after ten seconds or more. Callers
        // assert on the result, because acting before the engine waits would test a different
        // path.
        for (int i = 0; i < 10000; ++i)
        {
            if (State() == RUX_SOCKET_ENGINE_WAITING_)
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    RuxSocketEngine se;
    bool alive = true;
};

// Counts callback runs without reading the socket, so a socket with queued data stays readable and
// is reported again in the next step. The count is atomic because a step may run on another
// thread.
struct Counter
{
    std::atomic<int> calls{0};
    static void Count(RuxSocketListener*, void* self) { ++static_cast<Counter*>(self)->calls; }
};

TEST_F(SocketEngine, TimeoutAndCounters)
{
    // The step count is already 1 before any step has run, so one Execute brings it to 2.
    EXPECT_EQ(RuxSocketEngineGetStepCount(&se), 1u);
    EXPECT_EQ(RuxSocketEngineExecute(&se, 0), RUX_SOCKET_ENGINE_TIMEOUT);
    EXPECT_EQ(RuxSocketEngineGetStepCount(&se), 2u);
    // A step with a past deadline is counted as a step but not as a wait. The step with a deadline
    // 1 ms ahead then raises the wait count from 0 to 1.
    EXPECT_EQ(RuxSocketEngineGetWaitCount(&se), 0u);
    EXPECT_EQ(RuxSocketEngineExecute(&se, In(1ms)), RUX_SOCKET_ENGINE_TIMEOUT);
    EXPECT_EQ(RuxSocketEngineGetWaitCount(&se), 1u);

    // The two setters treat zero differently: a wait cap of 0 is refused, while a slow-callback
    // threshold of 0 is valid and only the negative value is refused.
    EXPECT_FALSE(RuxSocketEngineSetPacketInfoWaitCap(&se, 0));
    EXPECT_TRUE(RuxSocketEngineSetPacketInfoWaitCap(&se, 5));
    EXPECT_EQ(RuxSocketEngineGetPacketInfoWaitCap(&se), 5);
    EXPECT_FALSE(RuxSocketEngineSetSlowCallbackThreshold(&se, -1));
    EXPECT_TRUE(RuxSocketEngineSetSlowCallbackThreshold(&se, 0));
    EXPECT_EQ(RuxSocketEngineGetSlowCallbackThreshold(&se), 0);
    EXPECT_EQ(RuxSocketEngineGetAllocator(&se), RuxAllocatorGetDefault());
}

TEST_F(SocketEngine, ReadableListenerIsCalledWhileDataWaits)
{
    Readable r;
    ASSERT_TRUE(r.receiver.ok && r.sender.ok);
    RuxSocketListener sl;
    RuxSocketListenerConstruct(&sl, &r.receiver.socket);
    Counter readable;
    ASSERT_TRUE(
        RuxSocketListenerSetCallback(&sl, Counter::Count, RUX_SOCKET_LISTENER_READABLE, &readable));
    ASSERT_TRUE(RuxSocketEngineAddListener(&se, &sl));
    EXPECT_EQ(RuxSocketListenerGetEngine(&sl), &se);
    EXPECT_EQ(RuxSocketListenerGetSocket(&sl), &r.receiver.socket);

    EXPECT_EQ(RuxSocketEngineExecute(&se, 0), RUX_SOCKET_ENGINE_TIMEOUT);
    EXPECT_EQ(readable.calls, 0);
    r.Send();
    // The datagram is already queued, so this step should end long before its ten seconds. The
    // long deadline only keeps a slow machine from failing the test.
    EXPECT_EQ(RuxSocketEngineExecute(&se, In(10s)), RUX_SOCKET_ENGINE_NORMAL);
    EXPECT_EQ(readable.calls, 1);
    // Level-triggered: still readable until read.
    EXPECT_EQ(RuxSocketEngineExecute(&se, 0), RUX_SOCKET_ENGINE_NORMAL);
    EXPECT_EQ(readable.calls, 2);
    r.Drain();
    EXPECT_EQ(RuxSocketEngineExecute(&se, 0), RUX_SOCKET_ENGINE_TIMEOUT);
    EXPECT_EQ(readable.calls, 2);

    // Clearing the callback stops the calls.
    ASSERT_TRUE(RuxSocketListenerSetCallback(&sl, nullptr, RUX_SOCKET_LISTENER_READABLE, nullptr));
    EXPECT_FALSE(ListenerHasSocketCondition(&sl, RUX_SOCKET_LISTENER_READABLE));
    // This datagram stays unread, yet the step times out: without a readable callback the listener
    // no longer asks for that condition.
    r.Send();
    EXPECT_EQ(RuxSocketEngineExecute(&se, 0), RUX_SOCKET_ENGINE_TIMEOUT);
    EXPECT_EQ(readable.calls, 2);
    // Destructing a listener also detaches it from its engine, which is why the engine pointer is
    // null afterwards and a later removal returns false.
    RuxSocketListenerDestruct(&sl);
    EXPECT_EQ(RuxSocketListenerGetEngine(&sl), nullptr);
    EXPECT_FALSE(RuxSocketEngineRemoveListener(&se, &sl));
}

// Counts both outcomes of a readable condition. The positive callback drains the socket, so the
// following step finds no data and takes the negative path again.
struct NegativeProbe
{
    Readable* readable;
    int positive = 0;
    int negative = 0;
    static void OnReadable(RuxSocketListener*, void* self)
    {
        auto* p = static_cast<NegativeProbe*>(self);
        ++p->positive;
        p->readable->Drain();
    }
    static void OnNotReadable(RuxSocketListener*, void* self)
    {
        ++static_cast<NegativeProbe*>(self)->negative;
    }
};

TEST_F(SocketEngine, NegativeReadableRunsInEveryStepWithoutData)
{
    Readable r;
    NegativeProbe probe{&r};
    RuxSocketListener sl;
    RuxSocketListenerConstruct(&sl, &r.receiver.socket);
    {
        // Refused without its positive callback: answered to the caller, logged at DEBUG only.
        LogCapture log("debug");
        EXPECT_FALSE(RuxSocketListenerSetNegativeCallback(&sl, NegativeProbe::OnNotReadable,
                                                          RUX_SOCKET_LISTENER_READABLE, &probe));
        EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "Cannot set negative readable callback"), 1u);
        EXPECT_EQ(log.CountLevel(RUX_LOG_WARNING), 0u);
    }
    ASSERT_TRUE(RuxSocketListenerSetCallback(&sl, NegativeProbe::OnReadable,
                                             RUX_SOCKET_LISTENER_READABLE, &probe));
    ASSERT_TRUE(RuxSocketListenerSetNegativeCallback(&sl, NegativeProbe::OnNotReadable,
                                                     RUX_SOCKET_LISTENER_READABLE, &probe));
    ASSERT_TRUE(RuxSocketEngineAddListener(&se, &sl));

    // Each polling step without data makes one negative call, so three steps give 3. Such calls do
    // not change the status, which remains TIMEOUT.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(RuxSocketEngineExecute(&se, 0), RUX_SOCKET_ENGINE_TIMEOUT);
    EXPECT_EQ(probe.negative, 3);
    r.Send();
    EXPECT_EQ(RuxSocketEngineExecute(&se, In(10s)), RUX_SOCKET_ENGINE_NORMAL);
    EXPECT_EQ(probe.positive, 1);
    // The step that had data made the positive call instead, so the negative count stays at 3.
    EXPECT_EQ(probe.negative, 3);
    // A step woken by something else still runs the negative callback.
    RuxSocketEngineUserWakeup(&se);
    EXPECT_EQ(RuxSocketEngineExecute(&se, In(10s)), RUX_SOCKET_ENGINE_USER_WAKEUP);
    EXPECT_EQ(probe.negative, 4);

    // Clearing the callback clears the negative one too.
    ASSERT_TRUE(RuxSocketListenerSetCallback(&sl, nullptr, RUX_SOCKET_LISTENER_READABLE, nullptr));
    EXPECT_EQ(RuxSocketEngineExecute(&se, 0), RUX_SOCKET_ENGINE_TIMEOUT);
    EXPECT_EQ(probe.negative, 4);
    RuxSocketListenerDestruct(&sl);
}

// The first listener's callback gives the second one a readable condition with a negative callback.
struct LateSetter
{
    Readable* trigger;
    RuxSocketListener* other;
    NegativeProbe* probe;
    static void OnReadable(RuxSocketListener*, void* self)
    {
        auto* s = static_cast<LateSetter*>(self);
        // Emptying the trigger socket keeps this callback from running again in the next step,
        // where the test expects TIMEOUT.
        s->trigger->Drain();
        // The positive callback must be set first, since a negative callback is refused while its
        // positive one is missing.
        RuxSocketListenerSetCallback(s->other, NegativeProbe::OnReadable,
                                     RUX_SOCKET_LISTENER_READABLE, s->probe);
        RuxSocketListenerSetNegativeCallback(s->other, NegativeProbe::OnNotReadable,
                                             RUX_SOCKET_LISTENER_READABLE, s->probe);
    }
};

// The second listener is added without any callback and gets its condition while a step is already
// dispatching. That step never polled for the condition, so it cannot report it as not ready; the
// negative call has to wait for the next step.
TEST_F(SocketEngine, ConditionSetDuringAStepHasNoNegativeCallInThatStep)
{
    Readable trigger, quiet;
    NegativeProbe probe{&quiet};
    RuxSocketListener first, second;
    RuxSocketListenerConstruct(&first, &trigger.receiver.socket);
    RuxSocketListenerConstruct(&second, &quiet.receiver.socket);
    LateSetter setter{&trigger, &second, &probe};
    RuxSocketListenerSetCallback(&first, LateSetter::OnReadable, RUX_SOCKET_LISTENER_READABLE,
                                 &setter);
    ASSERT_TRUE(RuxSocketEngineAddListener(&se, &first));
    ASSERT_TRUE(RuxSocketEngineAddListener(&se, &second));
    EXPECT_EQ(RuxSocketEngineExecute(&se, 0), RUX_SOCKET_ENGINE_TIMEOUT);  // registers both

    trigger.Send();
    EXPECT_EQ(RuxSocketEngineExecute(&se, In(10s)), RUX_SOCKET_ENGINE_NORMAL);
    // The count is 0 after the step that set the callbacks and 1 after the next one, in which the
    // quiet socket was really checked.
    EXPECT_EQ(probe.negative, 0);
    EXPECT_EQ(RuxSocketEngineExecute(&se, 0), RUX_SOCKET_ENGINE_TIMEOUT);
    EXPECT_EQ(probe.negative, 1);
    RuxSocketListenerDestruct(&first);
    RuxSocketListenerDestruct(&second);
}

// A listener can hold a connected callback or a writable callback, but not both. The refusal works
// in both directions, before and after the listener joins an engine, and clearing one callback
// makes room for the other.
TEST_F(SocketEngine, WritableAndConnectedExcludeEachOther)
{
    BoundUdp u("127.0.0.1:0");
    RuxSocketListener sl;
    RuxSocketListenerConstruct(&sl, &u.socket);
    Counter c;
    LogCapture log("warning");
    ASSERT_TRUE(
        RuxSocketListenerSetCallback(&sl, Counter::Count, RUX_SOCKET_LISTENER_CONNECTED, &c));
    EXPECT_FALSE(
        RuxSocketListenerSetCallback(&sl, Counter::Count, RUX_SOCKET_LISTENER_WRITABLE, &c));
    // The filter string is found in one warning only, from the single refusal made so far; the
    // later refusals come after this check.
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "writable"), 1u);
    ASSERT_TRUE(RuxSocketEngineAddListener(&se, &sl));
    EXPECT_FALSE(
        RuxSocketListenerSetCallback(&sl, Counter::Count, RUX_SOCKET_LISTENER_WRITABLE, &c));
    ASSERT_TRUE(RuxSocketListenerSetCallback(&sl, nullptr, RUX_SOCKET_LISTENER_CONNECTED, nullptr));
    ASSERT_TRUE(
        RuxSocketListenerSetCallback(&sl, Counter::Count, RUX_SOCKET_LISTENER_WRITABLE, &c));
    EXPECT_FALSE(
        RuxSocketListenerSetCallback(&sl, Counter::Count, RUX_SOCKET_LISTENER_CONNECTED, &c));
    // A UDP socket is always writable.
    EXPECT_EQ(RuxSocketEngineExecute(&se, In(10s)), RUX_SOCKET_ENGINE_NORMAL);
    EXPECT_EQ(c.calls, 1);
    RuxSocketListenerDestruct(&sl);
}

// Removes a listener (itself or another one) from inside its readable callback.
struct Remover
{
    RuxSocketEngine* se;
    RuxSocketListener* victim;
    int readable = 0;
    int writable = 0;
    static void OnReadable(RuxSocketListener*, void* self)
    {
        auto* r = static_cast<Remover*>(self);
        ++r->readable;
        // Removal on the engine thread returns while the calling callback is still running.
        // Waiting for that callback here, as a removal from another thread does, would never end.
        // The result is ignored because the tests check the effect instead.
        RuxSocketEngineRemoveListener(r->se, r->victim);
    }
    static void OnWritable(RuxSocketListener*, void* self)
    {
        ++static_cast<Remover*>(self)->writable;
    }
};

TEST_F(SocketEngine, RemovalInsideACallbackStopsFurtherCallsInThatStep)
{
    // Readable and writable in one event: removing itself in the readable callback skips writable.
    Readable r;
    RuxSocketListener self;
    RuxSocketListenerConstruct(&self, &r.receiver.socket);
    Remover remover{&se, &self};
    RuxSocketListenerSetCallback(&self, Remover::OnReadable, RUX_SOCKET_LISTENER_READABLE,
                                 &remover);
    RuxSocketListenerSetCallback(&self, Remover::OnWritable, RUX_SOCKET_LISTENER_WRITABLE,
                                 &remover);
    ASSERT_TRUE(RuxSocketEngineAddListener(&se, &self));
    r.Send();
    r.Send();
    std::this_thread::sleep_for(5ms);  // both datagrams queued before the wait
    EXPECT_EQ(RuxSocketEngineExecute(&se, In(10s)), RUX_SOCKET_ENGINE_NORMAL);
    EXPECT_EQ(remover.readable, 1);
    // The socket was writable in the same event, so a count of 0 shows that the engine checks
    // again between the two callbacks whether the listener is still attached.
    EXPECT_EQ(remover.writable, 0);
    EXPECT_EQ(RuxSocketListenerGetEngine(&self), nullptr);

    // Two ready listeners that remove each other: whichever runs first, the other is not called.
    Readable a, b;
    RuxSocketListener la, lb;
    RuxSocketListenerConstruct(&la, &a.receiver.socket);
    RuxSocketListenerConstruct(&lb, &b.receiver.socket);
    Remover ra{&se, &lb}, rb{&se, &la};
    RuxSocketListenerSetCallback(&la, Remover::OnReadable, RUX_SOCKET_LISTENER_READABLE, &ra);
    RuxSocketListenerSetCallback(&lb, Remover::OnReadable, RUX_SOCKET_LISTENER_READABLE, &rb);
    ASSERT_TRUE(RuxSocketEngineAddListener(&se, &la));
    ASSERT_TRUE(RuxSocketEngineAddListener(&se, &lb));
    // This step finds no data and gets both listeners registered before either socket becomes
    // ready, so the next step can see them ready together.
    EXPECT_EQ(RuxSocketEngineExecute(&se, 0), RUX_SOCKET_ENGINE_TIMEOUT);
    a.Send();
    b.Send();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(RuxSocketEngineExecute(&se, In(10s)), RUX_SOCKET_ENGINE_NORMAL);
    // Which listener runs first is not fixed, so only the sum is checked: 1 + 0 or 0 + 1. A sum of
    // 2 would mean that a removed listener was still called.
    EXPECT_EQ(ra.readable + rb.readable, 1);
    RuxSocketListenerDestruct(&la);
    RuxSocketListenerDestruct(&lb);
}

TEST_F(SocketEngine, ListenerAddedFromAnotherThreadFiresInTheNextStep)
{
    Readable r;
    // The datagram is queued before the listener exists, so the later zero count cannot be
    // explained by missing data.
    r.Send();
    RuxSocketListener sl;
    RuxSocketListenerConstruct(&sl, &r.receiver.socket);
    Counter c;
    RuxSocketListenerSetCallback(&sl, Counter::Count, RUX_SOCKET_LISTENER_READABLE, &c);

    // The first step waits without a listener; the internal wakeup ends it at once.
    auto first =
        std::async(std::launch::async, [&] { return RuxSocketEngineExecute(&se, In(60s)); });
    // The listener must be added while the step is blocked; otherwise the step could pick it up
    // from the start and call it.
    ASSERT_TRUE(WaitUntilWaiting());
    const auto added = std::chrono::steady_clock::now();
    ASSERT_TRUE(RuxSocketEngineAddListener(&se, &sl));
    // The limit of 30 s is half of the step's 60 s deadline, so passing here shows that adding the
    // listener ended the wait, not the deadline.
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(first.get(), RUX_SOCKET_ENGINE_NORMAL);
    EXPECT_LT(std::chrono::steady_clock::now() - added, 30s);
    // The interrupted step ends as NORMAL without calling anyone. It was polling the old set of
    // sockets, and the new listener is first polled in the step after it.
    EXPECT_EQ(c.calls, 0);
    EXPECT_EQ(RuxSocketEngineExecute(&se, In(10s)), RUX_SOCKET_ENGINE_NORMAL);
    EXPECT_EQ(c.calls, 1);
    RuxSocketListenerDestruct(&sl);
}

// A callback that holds the engine thread until the test releases it.
struct Gate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    // Hands out sequence numbers to the callback and to the removing thread, so the test can
    // compare which of them finished first.
    std::atomic<int> order{0};
    int finishedAt = 0;

    static void Hold(RuxSocketListener*, void* self)
    {
        auto* g = static_cast<Gate*>(self);
        std::unique_lock lock(g->mutex);
        g->entered = true;
        g->changed.notify_all();
        // The wait gives up the mutex, which lets Release() take it. The predicate covers spurious
        // wakeups and a release that came before the wait began.
        g->changed.wait(lock, [&] { return g->released; });
        // The number is taken before the callback returns. A removal that waits for that return
        // must therefore get a higher one.
        g->finishedAt = ++g->order;
    }
    void WaitEntered()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    void Release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST_F(SocketEngine, RemovalFromAnotherThreadWaitsForTheRunningCallback)
{
    Readable r;
    r.Send();
    RuxSocketListener sl;
    RuxSocketListenerConstruct(&sl, &r.receiver.socket);
    Gate gate;
    RuxSocketListenerSetCallback(&sl, Gate::Hold, RUX_SOCKET_LISTENER_READABLE, &gate);
    ASSERT_TRUE(RuxSocketEngineAddListener(&se, &sl));
    auto step =
        std::async(std::launch::async, [&] { return RuxSocketEngineExecute(&se, In(60s)); });
    // The removal may start only once the callback is running, otherwise there would be nothing
    // for it to wait for.
    gate.WaitEntered();

    int removedAt = 0;
    std::atomic<bool> removed{false};
    std::thread remover(
        [&]
        {
            EXPECT_TRUE(RuxSocketEngineRemoveListener(&se, &sl));
            removedAt = ++gate.order;
            removed = true;
        });
    // Gives the removing thread time to return too early. The sequence numbers below check the
    // order without depending on this delay.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(removed);  // still held by the running callback
    gate.Release();
    // removedAt is a plain int, so it may be read only after the join. In the same way, step.get()
    // comes before the read of finishedAt.
    remover.join();
    EXPECT_EQ(step.get(), RUX_SOCKET_ENGINE_NORMAL);
    EXPECT_EQ(gate.finishedAt, 1);
    EXPECT_EQ(removedAt, 2);
    EXPECT_EQ(RuxSocketListenerGetEngine(&sl), nullptr);
}

TEST_F(SocketEngine, UserWakeupsBeforeAStepWriteOneByte)
{
    RuxSocketEngineUserWakeup(&se);
    RuxSocketEngineUserWakeup(&se);
    // Both wakeups came before any step and are merged into one: this step consumes them and the
    // next one times out. With no deadline, a lost wakeup would make this call block.
    EXPECT_EQ(RuxSocketEngineExecute(&se, INT64_MAX), RUX_SOCKET_ENGINE_USER_WAKEUP);
    EXPECT_EQ(RuxSocketEngineExecute(&se, 0), RUX_SOCKET_ENGINE_TIMEOUT);
}

TEST_F(SocketEngine, StepWithoutDeadlineWaitsUntilAWakeup)
{
    auto step =
        std::async(std::launch::async, [&] { return RuxSocketEngineExecute(&se, INT64_MAX); });
    ASSERT_TRUE(WaitUntilWaiting());
    // Still running after 50 ms shows that the step really blocks, so the wakeup below is what
    // ends it.
    EXPECT_EQ(step.wait_for(50ms), std::future_status::timeout);
    RuxSocketEngineUserWakeup(&se);
    ASSERT_EQ(step.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(step.get(), RUX_SOCKET_ENGINE_USER_WAKEUP);
}

TEST_F(SocketEngine, DestructFromAnotherThreadEndsTheWaitingStep)
{
    BoundUdp u("127.0.0.1:0");
    RuxSocketListener sl;
    RuxSocketListenerConstruct(&sl, &u.socket);
    Counter c;
    RuxSocketListenerSetCallback(&sl, Counter::Count, RUX_SOCKET_LISTENER_READABLE, &c);
    ASSERT_TRUE(RuxSocketEngineAddListener(&se, &sl));
    auto step =
        std::async(std::launch::async, [&] { return RuxSocketEngineExecute(&se, INT64_MAX); });
    ASSERT_TRUE(WaitUntilWaiting());
    LogCapture log;
    RuxSocketEngineDestruct(&se);
    // Tells TearDown() that the engine is already destructed.
    alive = false;
    // The message is in the log by the time the destruct call returns, so the handshake with the
    // waiting step has taken place inside that call.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Read 'S' from RuxSocketEngine reverse wakeup socket."), 1u);
    ASSERT_EQ(step.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(step.get(), RUX_SOCKET_ENGINE_DESTRUCTED);
    // Read directly and not through State(), which would lock the mutex of an engine that has been
    // destructed.
    EXPECT_EQ(se.state, RUX_SOCKET_ENGINE_INVALID_);
    EXPECT_EQ(c.calls, 0);
}

struct InfoRecorder
{
    Readable* readable;
    // With false the socket stays readable, so consecutive steps report the same datagram; with
    // true the next step finds the socket empty.
    bool drain;
    std::vector<RuxTransportPacketInfo> infos;
    static void OnReadable(RuxSocketListener*, const RuxTransportPacketInfo* info, void* self)
    {
        auto* r = static_cast<InfoRecorder*>(self);
        // Keeps a copy and not the pointer, so that records from several steps can be compared
        // after those steps have ended.
        RuxTransportPacketInfo copy;
        RuxTransportPacketInfoConstructCopy(&copy, info);
        r->infos.push_back(copy);
        if (r->drain)
            r->readable->Drain();
    }
};

TEST_F(SocketEngine, PacketInfoKeepsTheFirstReadyTimeOfAStillReadableSocket)
{
    Readable r;
    InfoRecorder recorder{&r, false, {}};
    RuxSocketListener sl;
    RuxSocketListenerConstruct(&sl, &r.receiver.socket);
    ASSERT_TRUE(RuxSocketListenerSetCallbackWithPacketInfo(
        &sl, InfoRecorder::OnReadable, RUX_SOCKET_LISTENER_READABLE, &recorder));
    ASSERT_TRUE(RuxSocketEngineAddListener(&se, &sl));
    EXPECT_EQ(RuxSocketEngineExecute(&se, 0), RUX_SOCKET_ENGINE_TIMEOUT);
    r.Send();
    std::this_thread::sleep_for(5ms);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(RuxSocketEngineExecute(&se, In(10s)), RUX_SOCKET_ENGINE_NORMAL);
    ASSERT_EQ(recorder.infos.size(), 3u);
    const RuxTransportPacketInfo& first = recorder.infos[0];
    // On the first report the ready time equals the previous wait return, the start of the span in
    // which the socket became readable. If the previous wait returns of three steps were 10, 20
    // and 30, the ready times would be 10, 10 and 10.
    EXPECT_EQ(RuxTransportPacketInfoGetReadyTime(&first),
              RuxTransportPacketInfoGetPreviousWaitReturn(&first));
    EXPECT_GE(RuxTransportPacketInfoGetArrivalTime(&first),
              RuxTransportPacketInfoGetPreviousWaitReturn(&first));
    for (size_t i = 1; i < 3; ++i)
    {
        // Still readable in consecutive steps: the ready time stays where it first was.
        EXPECT_EQ(RuxTransportPacketInfoGetReadyTime(&recorder.infos[i]),
                  RuxTransportPacketInfoGetReadyTime(&first));
        EXPECT_GT(RuxTransportPacketInfoGetPreviousWaitReturn(&recorder.infos[i]),
                  RuxTransportPacketInfoGetPreviousWaitReturn(&recorder.infos[i - 1]));
        EXPECT_GE(RuxTransportPacketInfoGetDelay(&recorder.infos[i]), 0);
    }
    RuxSocketListenerDestruct(&sl);
}

TEST_F(SocketEngine, PacketInfoConditionsBoundTheWait)
{
    Readable r;
    InfoRecorder recorder{&r, true, {}};
    RuxSocketListener sl;
    RuxSocketListenerConstruct(&sl, &r.receiver.socket);
    RuxSocketListenerSetCallbackWithPacketInfo(&sl, InfoRecorder::OnReadable,
                                               RUX_SOCKET_LISTENER_READABLE, &recorder);
    ASSERT_TRUE(RuxSocketEngineAddListener(&se, &sl));
    // Before any wait returned, a packet-info listener makes the wait not block.
    auto started = std::chrono::steady_clock::now();
    // The step has no deadline but still ends with TIMEOUT, so with packet-info listeners that
    // status does not prove that the caller's deadline has passed.
    EXPECT_EQ(RuxSocketEngineExecute(&se, INT64_MAX), RUX_SOCKET_ENGINE_TIMEOUT);
    r.Send();
    EXPECT_EQ(RuxSocketEngineExecute(&se, INT64_MAX), RUX_SOCKET_ENGINE_NORMAL);
    ASSERT_EQ(recorder.infos.size(), 1u);
    // After a packet-info callback the next wait does not block, then waits end by the cap.
    const uint64_t waits = RuxSocketEngineGetWaitCount(&se);
    EXPECT_EQ(RuxSocketEngineExecute(&se, INT64_MAX), RUX_SOCKET_ENGINE_TIMEOUT);
    // A step that does not block leaves the wait count as it was, which tells this step apart from
    // the capped wait that follows.
    EXPECT_EQ(RuxSocketEngineGetWaitCount(&se), waits);
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(RuxSocketEngineExecute(&se, INT64_MAX), RUX_SOCKET_ENGINE_TIMEOUT);
    // Five seconds is a loose bound. It only separates a wait ended by the cap from one that would
    // block without end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    RuxSocketListenerDestruct(&sl);
}

TEST_F(SocketEngine, SlowCallbacksAreLoggedAsWarnings)
{
    Readable r;
    r.Send();
    RuxSocketListener sl;
    RuxSocketListenerConstruct(&sl, &r.receiver.socket);
    Counter c;
    RuxSocketListenerSetCallback(&sl, Counter::Count, RUX_SOCKET_LISTENER_READABLE, &c);
    ASSERT_TRUE(RuxSocketEngineAddListener(&se, &sl));
    // With a threshold of 0 even a callback that just increments a counter is slow enough to be
    // logged.
    RuxSocketEngineSetSlowCallbackThreshold(&se, 0);
    LogCapture log("warning");
    EXPECT_EQ(RuxSocketEngineExecute(&se, In(10s)), RUX_SOCKET_ENGINE_NORMAL);
    EXPECT_EQ(c.calls, 1);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "readable took"), 1u);
    RuxSocketListenerDestruct(&sl);
}

TEST_F(SocketEngine, MoreThan1024ListenersAreServedInOneStep)
{
    constexpr int kListeners = 1100;
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Needs 1164 descriptors: 1100 duplicates plus 64 spare for files and sockets that are open
    // besides them. A lower limit is a property of the machine, so the test is skipped and not
    // failed.
    if (limit.rlim_cur < kListeners + 64)
        GTEST_SKIP() << "open-file limit " << limit.rlim_cur << " too low";
    Readable r;
    r.Send();
    // Every descriptor refers to the same readable socket; numbers pass 1024.
    std::vector<RuxSocket> sockets(kListeners);
    // Both vectors get their full size up front. The listeners keep pointers to the sockets and
    // the engine works with the listeners, so no element may move.
    std::vector<RuxSocketListener> listeners(kListeners);
    Counter c;
    int highest = 0;
    for (int i = 0; i < kListeners; ++i)
    {
        // dup() returns a new descriptor number for the same socket, so the one queued datagram
        // makes all 1100 descriptors readable at once.
        sockets[i] = RuxSocket{dup(r.receiver.socket.handle), AF_INET, -1};
        ASSERT_GE(sockets[i].handle, 0);
        highest = std::max(highest, sockets[i].handle);
        RuxSocketListenerConstruct(&listeners[i], &sockets[i]);
        RuxSocketListenerSetCallback(&listeners[i], Counter::Count, RUX_SOCKET_LISTENER_READABLE,
                                     &c);
        ASSERT_TRUE(RuxSocketEngineAddListener(&se, &listeners[i]));
    }
    EXPECT_GT(highest, 1024);
    EXPECT_EQ(RuxSocketEngineExecute(&se, In(10s)), RUX_SOCKET_ENGINE_NORMAL);
    // Nobody reads the datagram during the step, so no listener can take readiness away from
    // another, and the count must be exactly 1100.
    EXPECT_EQ(c.calls, kListeners);
    EXPECT_GE(se.system->capacity, static_cast<size_t>(kListeners));
    for (int i = 0; i < kListeners; ++i)
    {
        // The listener goes before its descriptor is closed. Closing a duplicate does not take it
        // out of an epoll set while other descriptors still refer to the same socket.
        RuxSocketListenerDestruct(&listeners[i]);
        RuxSocketClose(&sockets[i]);
    }
}

TEST_F(SocketEngine, AdvancingATestClockEndsAVirtualWait)
{
    BoundUdp u("127.0.0.1:0");
    RuxSocketListener sl;
    RuxSocketListenerConstruct(&sl, &u.socket);
    Counter c;
    RuxSocketListenerSetCallback(&sl, Counter::Count, RUX_SOCKET_LISTENER_READABLE, &c);
    ASSERT_TRUE(RuxSocketEngineAddListener(&se, &sl));
    RuxTimeTestInstallVirtualClock(RuxTimeFromSeconds(1000));
    // Computed after the virtual clock is installed: 1000 s + 3600 s gives a deadline of 4600 s in
    // virtual time, which Now() reaches only through the advance below.
    const RuxTime deadline = Now() + RuxTimeFromSeconds(3600);
    auto step =
        std::async(std::launch::async, [&] { return RuxSocketEngineExecute(&se, deadline); });
    ASSERT_TRUE(WaitUntilWaiting());
    RuxTimeTestAdvance(RuxTimeFromSeconds(3600));
    const auto status = step.wait_for(30s);
    // The real clock is restored before the assertions, because a failed ASSERT leaves the test at
    // once and the virtual clock would stay in place for later tests.
    RuxTimeTestUninstallVirtualClock();
    ASSERT_EQ(status, std::future_status::ready);
    // The advance reaches the deadline exactly, yet the interrupted wait reports NORMAL and not
    // TIMEOUT.
    EXPECT_EQ(step.get(), RUX_SOCKET_ENGINE_NORMAL);
    RuxSocketListenerDestruct(&sl);
}
}  // namespace
