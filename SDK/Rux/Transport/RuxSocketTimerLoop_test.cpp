/*
 * Tests the socket and timer loop with a real thread, from construction to destruction. Most tests
 * first wait until the loop thread has reached a known point, such as an engine wait, then act
 * from the test thread and poll atomic counters that the callbacks raise. They check that
 * callbacks run on the loop thread without overlapping, that a stop ends an unlimited wait, and
 * that a timer follows a clock moved by hand.
 */
#include "RuxSocketTimerLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "RuxTestClock.h"
#include "RuxTransportTesting.h"

namespace
{
using Clock = std::chrono::steady_clock;

// The loop thread sits in an engine wait.
bool WaitForEngineWaitOf(RuxSocketTimerLoop* loop)
{
    return RuxTestWaitFor(
        [&]
        {
            // The state belongs to the engine and changes on the loop thread, so it is read under
            // the engine's own mutex.
            RuxPlainMutexLock(&loop->engine.mutex);
            const bool waiting = loop->engine.state == RUX_SOCKET_ENGINE_WAITING_;
            RuxPlainMutexUnlock(&loop->engine.mutex);
            return waiting;
        });
}

// Gives each test a freshly started loop. TearDown also runs after a test that has stopped the
// loop itself; Destruct then finds it stopped and goes on to the parts.
class SocketTimerLoop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(RuxSocketTimerLoopConstruct(&loop, "Socket/Timer loop", RuxThreadGetPriorityMax(),
                                              RuxAllocatorGetDefault()),
                  nullptr);
    }
    void TearDown() override { RuxSocketTimerLoopDestruct(&loop); }

    bool WaitForEngineWait() { return WaitForEngineWaitOf(&loop); }

    RuxSocketTimerLoop loop;
};

struct Fired
{
    std::atomic<int> count{0};
    std::atomic<RuxThread*> thread{nullptr};
    static void Callback(RuxTimer*, void* self)
    {
        auto* f = static_cast<Fired*>(self);
        // The thread is stored before the count is raised: a test that has seen the count reach 1
        // can rely on the thread being set.
        f->thread = RuxThreadGetCurrent();
        ++f->count;
    }
};

TEST_F(SocketTimerLoop, TimerStartedFromAnotherThreadFiresOnTheLoopThreadWhileTheEngineWaits)
{
    ASSERT_TRUE(WaitForEngineWait());  // no timer, no socket: the step waits without limit
    Fired fired;
    RuxTimer timer;
    RuxTimerConstruct(&timer, Fired::Callback, &fired, RuxSocketTimerLoopGetTimerManager(&loop));
    // Taken before the start, so the measured span cannot be shorter than the timer's delay
    // because of a late reading.
    const auto start = Clock::now();
    ASSERT_TRUE(RuxTimerStart(&timer, RuxTimeFromMilliseconds(10)));
    ASSERT_TRUE(RuxTestWaitFor([&] { return fired.count.load() == 1; }));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(10));
    EXPECT_EQ(fired.thread.load(), &loop.thread);
    RuxTimerDestruct(&timer);
}

TEST_F(SocketTimerLoop, StopEndsAWaitWithoutDeadlinePromptlyAndIsIdempotent)
{
    ASSERT_TRUE(WaitForEngineWait());
    const auto start = Clock::now();
    RuxSocketTimerLoopStop(&loop);
    // The wait has no deadline and would not end by itself; two seconds is a generous limit for a
    // slow machine.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(loop.state, RUX_SOCKET_TIMER_LOOP_STOPPED_);
    RuxSocketTimerLoopStop(&loop);
    EXPECT_EQ(loop.state, RUX_SOCKET_TIMER_LOOP_STOPPED_);
}

TEST(SocketTimerLoopLifecycle, StopRightAfterConstructionAndDestructWhileRunning)
{
    RuxSocketTimerLoop a;
    ASSERT_NE(RuxSocketTimerLoopConstruct(&a, "a", 0, RuxAllocatorGetDefault()), nullptr);
    // The thread may not have entered its body yet, so this can exercise the path that goes from
    // STOPPING to STOPPED without a step.
    RuxSocketTimerLoopStop(&a);
    EXPECT_EQ(a.state, RUX_SOCKET_TIMER_LOOP_STOPPED_);
    RuxSocketTimerLoopDestruct(&a);

    // Destruct of a running loop stops it first (and must not hang).
    RuxSocketTimerLoop b;
    ASSERT_NE(RuxSocketTimerLoopConstruct(&b, "b", 0, RuxAllocatorGetDefault()), nullptr);
    // More than one step shows that the thread is going round its loop before it is destructed.
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxSocketTimerLoopGetEngineStepCount(&b) > 1; }));
    RuxSocketTimerLoopDestruct(&b);
}

// A readable UDP socket and a self-restarting timer on one loop: their callbacks share the thread
// and never overlap.
struct Exclusive
{
    std::atomic<bool> inside{false};
    std::atomic<int> overlaps{0};
    std::atomic<int> wrongThread{0};
    std::atomic<int> datagrams{0};
    std::atomic<int> ticks{0};
    RuxThread* loopThread = nullptr;
    RuxSocket* socket = nullptr;
    RuxTimer timer;

    void Enter()
    {
        // exchange returns the former value: true means that another callback has entered and not
        // yet left, which counts as one overlap.
        if (inside.exchange(true))
            ++overlaps;
        if (RuxThreadGetCurrent() != loopThread)
            ++wrongThread;
        // Stretches each callback so that a second thread, if there were one, would be likely to
        // run into it.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    void Leave() { inside = false; }

    static void OnReadable(RuxSocketListener*, void* self)
    {
        auto* e = static_cast<Exclusive*>(self);
        e->Enter();
        char buffer[64];
        size_t n = 0;
        RuxSocketAddress from;
        // Takes one datagram per call, so the 200 datagrams of the test need at least 200
        // callbacks, about 40 ms of sleeping in which the 500 microsecond timer falls due many
        // times.
        if (RuxSocketRecvFrom(e->socket, buffer, sizeof buffer, 0, &n, &from) == RUX_SOCKET_OK)
            ++e->datagrams;
        e->Leave();
    }
    static void OnTick(RuxTimer* timer, void* self)
    {
        auto* e = static_cast<Exclusive*>(self);
        e->Enter();
        ++e->ticks;
        e->Leave();
        // The timer fires once per start, so each tick has to start the next one.
        RuxTimerStart(timer, RuxTimeFromMicroseconds(500));
    }
};

TEST_F(SocketTimerLoop, SocketAndTimerCallbacksNeverRunConcurrently)
{
    BoundUdp receiver("127.0.0.1:0");
    BoundUdp sender("127.0.0.1:0");
    ASSERT_TRUE(receiver.ok && sender.ok);
    Exclusive e;
    e.loopThread = &loop.thread;
    e.socket = &receiver.socket;
    RuxSocketListener listener;
    RuxSocketListenerConstruct(&listener, &receiver.socket);
    ASSERT_TRUE(RuxSocketListenerSetCallback(&listener, Exclusive::OnReadable,
                                             RUX_SOCKET_LISTENER_READABLE, &e));
    ASSERT_TRUE(RuxSocketEngineAddListener(RuxSocketTimerLoopGetSocketEngine(&loop), &listener));
    RuxTimerConstruct(&e.timer, Exclusive::OnTick, &e, RuxSocketTimerLoopGetTimerManager(&loop));
    ASSERT_TRUE(RuxTimerStart(&e.timer, RuxTimeFromMicroseconds(500)));

    // Batches small enough never to overflow the socket's receive buffer.
    constexpr int kBatches = 20;
    constexpr int kBatch = 10;
    for (int b = 1; b <= kBatches; ++b)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            size_t n = 0;
            ASSERT_EQ(RuxSocketSendTo(&sender.socket, "x", 1, 0, &n, &receiver.local),
                      RUX_SOCKET_OK);
        }
        // The count is cumulative: after batch 3 it must be 30. Waiting here keeps at most 10
        // datagrams queued.
        ASSERT_TRUE(RuxTestWaitFor([&] { return e.datagrams.load() == b * kBatch; }, 20000));
    }
    EXPECT_TRUE(RuxTestWaitFor([&] { return e.ticks.load() >= 20; }, 20000));
    // The timer and the listener point to e, so both go before e leaves its scope.
    RuxTimerDestruct(&e.timer);
    RuxSocketListenerDestruct(&listener);
    EXPECT_EQ(e.overlaps.load(), 0);
    EXPECT_EQ(e.wrongThread.load(), 0);
}

TEST(SocketTimerLoopTestClock, ALongTimerFiresOnlyWhenTheClockReachesIt)
{
    RuxTestClock clock;
    RuxSocketTimerLoop loop;
    ASSERT_NE(RuxSocketTimerLoopConstruct(&loop, "clocked", 0, RuxAllocatorGetDefault()), nullptr);
    Fired fired;
    RuxTimer timer;
    RuxTimerConstruct(&timer, Fired::Callback, &fired, RuxSocketTimerLoopGetTimerManager(&loop));
    ASSERT_TRUE(RuxTimerStart(&timer, RuxTimeFromSeconds(10)));

    ASSERT_TRUE(WaitForEngineWaitOf(&loop));
    // Read while the engine waits, so a higher count later proves that the advance has ended this
    // wait.
    const uint64_t before = RuxSocketTimerLoopGetEngineStepCount(&loop);
    clock.AdvanceSeconds(9);
    // The advance wakes the engine; the loop goes round and waits again without running the timer.
    ASSERT_TRUE(
        RuxTestWaitFor([&] { return RuxSocketTimerLoopGetEngineStepCount(&loop) > before; }));
    EXPECT_EQ(fired.count.load(), 0);
    // 9 + 1 = 10 seconds puts the clock exactly on the expiry, the case for which the loop
    // compares with >=.
    clock.AdvanceSeconds(1);
    EXPECT_TRUE(RuxTestWaitFor([&] { return fired.count.load() == 1; }));
    EXPECT_EQ(fired.thread.load(), &loop.thread);
    RuxTimerDestruct(&timer);
    RuxSocketTimerLoopDestruct(&loop);
}
}  // namespace
