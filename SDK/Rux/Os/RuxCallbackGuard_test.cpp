#include "RuxCallbackGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RuxMallocAllocator.h"
#include "RuxOs.h"
#include "RuxTestClock.h"

namespace
{
class RuxCallbackGuardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxOsInitialize());
        ASSERT_EQ(RuxCallbackGuardConstruct(&guard, RuxAllocatorGetDefault()), &guard);
    }
    void TearDown() override
    {
        RuxCallbackGuardDestruct(&guard);
        RuxOsUninitialize();
    }

    // True once a stop waits on the guard's condition.
    bool StopIsWaiting()
    {
        return RuxTestWaitFor(
            [&]
            {
                RuxPlainMutexLock(&guard.lock);
                const int32_t waiters = RuxConditionGetWaiterCount(&guard.left);
                RuxPlainMutexUnlock(&guard.lock);
                return waiters == 1;
            });
    }

    RuxCallbackGuard guard;
};

// A callback on its own thread that stays inside (entered `depth` times) until released, then
// leaves one level at a time, counting the leaves.
struct CallbackThread
{
    RuxCallbackGuard* guard;
    int depth;
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<int> leaves{0};
    std::thread thread;

    CallbackThread(RuxCallbackGuard* g, int d) : guard(g), depth(d)
    {
        thread = std::thread(
            [this]
            {
                for (int i = 0; i < depth; ++i) EXPECT_TRUE(RuxCallbackGuardEnterCallback(guard));
                inside = true;
                while (!release) std::this_thread::yield();
                for (int i = 0; i < depth; ++i)
                {
                    ++leaves;
                    RuxCallbackGuardLeaveCallback(guard);
                }
            });
        while (!inside) std::this_thread::yield();
    }
    ~CallbackThread()
    {
        release = true;
        thread.join();
    }
};
}  // namespace

TEST_F(RuxCallbackGuardTest, StopWithoutCallbacksRefusesEntryUntilReset)
{
    RuxCallbackGuardStop(&guard);
    EXPECT_TRUE(RuxCallbackGuardIsStopping(&guard));
    EXPECT_FALSE(RuxCallbackGuardEnterCallback(&guard));
    RuxCallbackGuardReset(&guard);
    EXPECT_FALSE(RuxCallbackGuardIsStopping(&guard));
    ASSERT_TRUE(RuxCallbackGuardEnterCallback(&guard));
    EXPECT_TRUE(RuxCallbackGuardIsInCallback(&guard));
    RuxCallbackGuardLeaveCallback(&guard);
    EXPECT_FALSE(RuxCallbackGuardIsInCallback(&guard));
}

TEST_F(RuxCallbackGuardTest, StopWaitsForEveryLevelOfAnotherThreadsCallbacks)
{
    for (int depth : {1, 2})
    {
        SCOPED_TRACE(depth);
        RuxCallbackGuardReset(&guard);
        CallbackThread a(&guard, depth);
        EXPECT_FALSE(RuxCallbackGuardIsInCallback(&guard));
        std::atomic<int> leavesWhenStopReturned{-1};
        std::thread b(
            [&]
            {
                RuxCallbackGuardStop(&guard);
                leavesWhenStopReturned = a.leaves.load();
            });
        ASSERT_TRUE(StopIsWaiting());
        a.release = true;
        b.join();
        EXPECT_EQ(leavesWhenStopReturned, depth);
    }
}

TEST_F(RuxCallbackGuardTest, StopFromInsideACallbackReturnsAtOnce)
{
    {
        // Another thread's callback is the main one; this thread's callback sits in the map.
        CallbackThread other(&guard, 1);
        ASSERT_TRUE(RuxCallbackGuardEnterCallback(&guard));
        EXPECT_TRUE(RuxCallbackGuardIsInCallback(&guard));
        RuxCallbackGuardStop(&guard);
        EXPECT_TRUE(RuxCallbackGuardIsStopping(&guard));
        EXPECT_FALSE(RuxCallbackGuardEnterCallback(&guard));
        RuxCallbackGuardLeaveCallback(&guard);
    }
    EXPECT_EQ(guard.runningCount, 0u);
    EXPECT_TRUE(guard.otherThreads.Get().empty());
}

TEST_F(RuxCallbackGuardTest, MainThreadThatLeftIsCountedAsMainAgain)
{
    ASSERT_TRUE(RuxCallbackGuardEnterCallback(&guard));  // main
    CallbackThread other(&guard, 1);                     // map
    RuxCallbackGuardLeaveCallback(&guard);
    ASSERT_TRUE(RuxCallbackGuardEnterCallback(&guard));  // main again, while other is inside
    EXPECT_EQ(guard.mainCallbackRunningCount, 1u);
    EXPECT_EQ(guard.otherThreads.Get().size(), 1u);
    RuxCallbackGuardLeaveCallback(&guard);
}

TEST_F(RuxCallbackGuardTest, DestructWithACallbackInsideAsserts)
{
    EXPECT_DEATH(
        {
            RuxCallbackGuardEnterCallback(&guard);
            RuxCallbackGuardDestruct(&guard);
        },
        "Assertion failed: \\(g->runningCount == 0\\), function RuxCallbackGuardDestruct");
}

TEST_F(RuxCallbackGuardTest, LeaveWithoutEnterOnASecondThreadAsserts)
{
    CallbackThread main(&guard, 1);
    EXPECT_DEATH(RuxCallbackGuardLeaveCallback(&guard),
                 "Assertion failed: \\(!RuxUnorderedMapIteratorEqual\\(RuxThreadId, "
                 "RuxSizeT\\)\\(&it, &end\\)\\)");
}

// ---- Gate ----

class RuxCallbackGateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxOsInitialize());
        ASSERT_EQ(RuxCallbackGateConstruct(&gate, false, RuxAllocatorGetDefault()), &gate);
    }
    void TearDown() override
    {
        RuxCallbackGateDestruct(&gate);
        RuxOsUninitialize();
    }

    int32_t State()
    {
        RuxMutexLock(&gate.lock);
        const int32_t state = gate.state;
        RuxMutexUnlock(&gate.lock);
        return state;
    }

    RuxCallbackGate gate;
};

TEST_F(RuxCallbackGateTest, CloseFromInsideItsOwnCallbackReturnsAtOnceAndOnlyOnce)
{
    ASSERT_TRUE(RuxCallbackGateEnter(&gate));
    ASSERT_TRUE(RuxCallbackGateEnter(&gate));  // nested: the lock is recursive
    EXPECT_TRUE(RuxCallbackGateClose(&gate));
    EXPECT_EQ(State(), RUX_CALLBACK_GATE_CLOSED);
    EXPECT_FALSE(RuxCallbackGateClose(&gate));
    EXPECT_FALSE(RuxCallbackGateEnter(&gate));
    RuxCallbackGateLeave(&gate);
    RuxCallbackGateLeave(&gate);
    EXPECT_FALSE(RuxCallbackGateEnter(&gate));
}

TEST_F(RuxCallbackGateTest, CloseWaitsUntilEveryOtherThreadsCallbackLeft)
{
    std::atomic<bool> inside{false}, release{false}, left{false};
    std::thread a(
        [&]
        {
            ASSERT_TRUE(RuxCallbackGateEnter(&gate));
            inside = true;
            while (!release) std::this_thread::yield();
            left = true;
            RuxCallbackGateLeave(&gate);
        });
    while (!inside) std::this_thread::yield();
    ASSERT_TRUE(RuxCallbackGateEnter(&gate));  // the closer's own callback
    std::atomic<bool> leftWhenClosed{false};
    std::atomic<int> closeResult{-1};
    std::thread closer(
        [&]
        {
            closeResult = RuxCallbackGateClose(&gate) ? 1 : 0;
            leftWhenClosed = left.load();
        });
    ASSERT_TRUE(RuxTestWaitFor([&] { return State() == RUX_CALLBACK_GATE_CLOSING; }));
    EXPECT_FALSE(RuxCallbackGateEnter(&gate));
    EXPECT_FALSE(RuxCallbackGateClose(&gate));
    release = true;
    a.join();
    // The test thread's callback is still inside, and it is not the closer's own.
    EXPECT_EQ(closeResult, -1);
    RuxCallbackGateLeave(&gate);
    closer.join();
    EXPECT_EQ(closeResult, 1);
    EXPECT_TRUE(leftWhenClosed);
    EXPECT_EQ(State(), RUX_CALLBACK_GATE_CLOSED);
}

TEST_F(RuxCallbackGateTest, ForgettingIdleThreadsDropsTheirEntries)
{
    RuxCallbackGate forgetful;
    ASSERT_TRUE(RuxCallbackGateConstruct(&forgetful, true, RuxAllocatorGetDefault()));
    for (RuxCallbackGate* g : {&gate, &forgetful})
    {
        ASSERT_TRUE(RuxCallbackGateEnter(g));
        RuxCallbackGateLeave(g);
    }
    EXPECT_EQ(gate.perThread.Get().size(), 1u);
    EXPECT_EQ(forgetful.perThread.Get().size(), 0u);
    RuxCallbackGateDestruct(&forgetful);
}

TEST(RuxCallbackGate, ConstructRefusesNullArgumentsAndDestructIgnoresNull)
{
    ASSERT_TRUE(RuxOsInitialize());
    RuxCallbackGate gate;
    EXPECT_EQ(RuxCallbackGateConstruct(nullptr, false, RuxAllocatorGetDefault()), nullptr);
    EXPECT_EQ(RuxCallbackGateConstruct(&gate, false, nullptr), nullptr);
    RuxCallbackGateDestruct(nullptr);
    RuxOsUninitialize();
}
