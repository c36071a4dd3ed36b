#include "RuxThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "RuxMallocAllocator.h"
#include "RuxOs.h"
#include "RuxOsTestSupport.h"
#include "RuxTestClock.h"

namespace
{
using rux::ostest::BudgetAllocator;

// Work items that record where they ran and may hold their worker until released.
struct Work
{
    std::mutex mutex;
    std::multiset<std::string> names;
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<bool> release{true};

    static void Run(void* argument)
    {
        auto* w = static_cast<Work*>(argument);
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->names.insert(RuxThreadGetName(RuxThreadGetCurrent()));
        }
        ++w->started;
        while (!w->release) std::this_thread::yield();
        ++w->finished;
    }
    bool WaitStarted(int n)
    {
        return RuxTestWaitFor([&] { return started.load() >= n; });
    }
    bool WaitFinished(int n)
    {
        return RuxTestWaitFor([&] { return finished.load() >= n; });
    }
};

// Counts ended SDK threads whose name starts with the pool's name.
struct EndedThreads
{
    std::string prefix;
    std::atomic<int> count{0};

    static void OnExit(RuxThread* thread, void* argument)
    {
        auto* e = static_cast<EndedThreads*>(argument);
        if (std::string(RuxThreadGetName(thread)).rfind(e->prefix, 0) == 0)
            ++e->count;
    }
};

class RuxThreadPoolTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxOsInitialize()); }
    void TearDown() override { RuxOsUninitialize(); }

    static size_t OccupiedSlots(RuxThreadPool* tp)
    {
        RuxMutexLock(&tp->lock);
        size_t n = 0;
        for (size_t i = 0; i < tp->workerSlots; ++i) n += tp->workers[i] != nullptr;
        RuxMutexUnlock(&tp->lock);
        return n;
    }
};
}  // namespace

TEST_F(RuxThreadPoolTest, APoolWithoutWorkersRefusesWorkUntilItGetsOne)
{
    RuxThreadPool tp;
    ASSERT_EQ(
        RuxThreadPoolConstruct(&tp, "HostServiceThreadPool", 0, 0, 0, 10, RuxAllocatorGetDefault()),
        &tp);
    Work w;
    EXPECT_FALSE(RuxThreadPoolExecute(&tp, Work::Run, &w));
    EXPECT_FALSE(RuxThreadPoolTryExecute(&tp, Work::Run, &w));
    EXPECT_EQ(RuxQueueGetSize(&tp.queue), 0u);
    ASSERT_TRUE(RuxThreadPoolSetNumThreads(&tp, 1));
    EXPECT_EQ(RuxThreadPoolGetNumThreads(&tp), 1u);
    EXPECT_TRUE(RuxThreadPoolExecute(&tp, Work::Run, &w));
    ASSERT_TRUE(w.WaitFinished(1));
    EXPECT_EQ(w.names, std::multiset<std::string>{"HostServiceThreadPool-0"});
    RuxThreadPoolDestruct(&tp);
}

TEST_F(RuxThreadPoolTest, WorkersAreNamedAfterThePoolAndTheirIndex)
{
    RuxThreadPool tp;
    ASSERT_TRUE(
        RuxThreadPoolConstruct(&tp, "decoder thread", 0, 0, 2, 256, RuxAllocatorGetDefault()));
    Work w;
    w.release = false;  // each item holds its worker, so both workers take one
    ASSERT_TRUE(RuxThreadPoolExecute(&tp, Work::Run, &w));
    ASSERT_TRUE(RuxThreadPoolExecute(&tp, Work::Run, &w));
    ASSERT_TRUE(w.WaitStarted(2));
    w.release = true;
    ASSERT_TRUE(w.WaitFinished(2));
    EXPECT_EQ(w.names, (std::multiset<std::string>{"decoder thread-0", "decoder thread-1"}));
    RuxThreadPoolDestruct(&tp);
}

TEST_F(RuxThreadPoolTest, TryExecuteFailsOnAFullQueueAndExecuteWaitsForRoom)
{
    RuxThreadPool tp;
    ASSERT_TRUE(RuxThreadPoolConstruct(&tp, "Codec thread", 0, 0, 1, 1, RuxAllocatorGetDefault()));
    Work w;
    w.release = false;
    ASSERT_TRUE(RuxThreadPoolExecute(&tp, Work::Run, &w));
    ASSERT_TRUE(w.WaitStarted(1));                             // the worker holds the first item
    ASSERT_TRUE(RuxThreadPoolTryExecute(&tp, Work::Run, &w));  // fills the queue
    EXPECT_FALSE(RuxThreadPoolTryExecute(&tp, Work::Run, &w));

    std::atomic<int> queued{-1};
    std::thread producer([&] { queued = RuxThreadPoolExecute(&tp, Work::Run, &w); });
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            RuxPlainMutexLock(&tp.queue.lock);
            const int32_t waiters = RuxConditionGetWaiterCount(&tp.queue.notFull);
            RuxPlainMutexUnlock(&tp.queue.lock);
            return waiters == 1;
        }));
    EXPECT_EQ(queued, -1);
    w.release = true;
    producer.join();
    EXPECT_EQ(queued, 1);
    ASSERT_TRUE(w.WaitFinished(3));
    RuxThreadPoolDestruct(&tp);
}

TEST_F(RuxThreadPoolTest, ShrinkingReturnsAfterExactlyTheStoppedWorkersEndedAndGrowingReusesSlots)
{
    EndedThreads ended;
    ended.prefix = "Shrinking pool-";
    ASSERT_TRUE(RuxThreadRegisterExitCallback(EndedThreads::OnExit, &ended));
    RuxThreadPool tp;
    ASSERT_TRUE(
        RuxThreadPoolConstruct(&tp, "Shrinking pool", 0, 0, 3, 8, RuxAllocatorGetDefault()));

    ASSERT_TRUE(RuxThreadPoolSetNumThreads(&tp, 1));
    EXPECT_EQ(ended.count, 2);
    EXPECT_EQ(RuxThreadPoolGetNumThreads(&tp), 1u);
    EXPECT_EQ(OccupiedSlots(&tp), 1u);
    EXPECT_EQ(tp.runningThreads, 1u);
    EXPECT_TRUE(RuxThreadPoolSetNumThreads(&tp, 1));  // equal: nothing happens

    ASSERT_TRUE(RuxThreadPoolSetNumThreads(&tp, 3));
    EXPECT_EQ(tp.workerSlots, 3u);
    EXPECT_EQ(OccupiedSlots(&tp), 3u);
    Work w;
    w.release = false;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(RuxThreadPoolExecute(&tp, Work::Run, &w));
    ASSERT_TRUE(w.WaitStarted(3));
    w.release = true;
    EXPECT_EQ(w.names, (std::multiset<std::string>{"Shrinking pool-0", "Shrinking pool-1",
                                                   "Shrinking pool-2"}));

    ASSERT_TRUE(RuxThreadPoolSetNumThreads(&tp, 0));
    EXPECT_EQ(ended.count, 5);
    EXPECT_FALSE(RuxThreadPoolExecute(&tp, Work::Run, &w));
    RuxThreadPoolDestruct(&tp);
    EXPECT_TRUE(RuxThreadUnregisterExitCallback(EndedThreads::OnExit, &ended));
}

// A running item that asks the pool for its size while a shrink waits for room in the full queue:
// the shrink must not hold the pool lock while it waits, or neither ever returns.
TEST_F(RuxThreadPoolTest, ShrinkingDoesNotHoldTheLockWhileTheQueueIsFull)
{
    struct Asker
    {
        RuxThreadPool* tp;
        RuxSemaphore started;
        RuxSemaphore shrinking;  // posted just before the shrink is called
        std::atomic<bool> sawShrink{false};
        std::atomic<bool> done{false};
        static void Run(void* argument)
        {
            auto* a = static_cast<Asker*>(argument);
            RuxSemaphoreRelease(&a->started);
            RuxSemaphoreAcquire(&a->shrinking);
            // The shrink lowers the count under the lock before it queues its stop item.
            a->sawShrink = RuxTestWaitFor([&] { return RuxThreadPoolGetNumThreads(a->tp) == 0; });
            a->done = true;
        }
        static void Nothing(void*) {}
    };
    // On the heap: after a deadlock they stay with the stuck threads.
    auto* pool = new RuxThreadPool;
    auto* waiting = new Asker;
    RuxThreadPool& tp = *pool;
    Asker& asker = *waiting;
    ASSERT_TRUE(RuxThreadPoolConstruct(&tp, "Pool", 0, 0, 1, 1, RuxAllocatorGetDefault()));
    asker.tp = &tp;
    ASSERT_TRUE(RuxSemaphoreConstruct(&asker.started, 0));
    ASSERT_TRUE(RuxSemaphoreConstruct(&asker.shrinking, 0));
    ASSERT_TRUE(RuxThreadPoolExecute(&tp, Asker::Run, &asker));
    RuxSemaphoreAcquire(&asker.started);
    ASSERT_TRUE(RuxThreadPoolTryExecute(&tp, Asker::Nothing, nullptr));  // the queue is full

    auto& shrunk = *new std::atomic<bool>(false);
    std::thread shrinker(
        [&]
        {
            RuxSemaphoreRelease(&asker.shrinking);
            EXPECT_TRUE(RuxThreadPoolSetNumThreads(&tp, 0));
            shrunk = true;
        });
    const bool returned = RuxTestWaitFor([&] { return shrunk.load() && asker.done.load(); }, 10000);
    if (!returned)
    {
        shrinker.detach();  // deadlocked: leave the pool to the dying process
        FAIL() << "the shrink and the running item wait for each other";
    }
    shrinker.join();
    EXPECT_TRUE(asker.sawShrink);
    RuxThreadPoolDestruct(&tp);
    RuxSemaphoreDestruct(&asker.started);
    RuxSemaphoreDestruct(&asker.shrinking);
    delete &shrunk;
    delete waiting;
    delete pool;
}

TEST_F(RuxThreadPoolTest, DestructFreesQueuedItemsWithoutRunningThem)
{
    RuxThreadPool tp;
    ASSERT_TRUE(RuxThreadPoolConstruct(&tp, "Pool", 0, 0, 1, 8, RuxAllocatorGetDefault()));
    Work blocker;
    blocker.release = false;
    Work queued;
    ASSERT_TRUE(RuxThreadPoolExecute(&tp, Work::Run, &blocker));
    ASSERT_TRUE(blocker.WaitStarted(1));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(RuxThreadPoolExecute(&tp, Work::Run, &queued));

    std::thread destructor([&] { RuxThreadPoolDestruct(&tp); });
    ASSERT_TRUE(RuxTestWaitFor([&] { return RuxQueueIsStopped(&tp.queue); }));
    blocker.release = true;
    destructor.join();
    EXPECT_EQ(blocker.finished, 1);
    EXPECT_EQ(queued.started, 0);  // and LeakSanitizer sees the three items freed
}

// A pool in steady use takes its items from the finished ones: once four items went round, two
// hundred more run with every allocation refused, and destruction frees the spares (checked by
// LeakSanitizer).
TEST_F(RuxThreadPoolTest, SteadyUseAllocatesNoWorkItems)
{
    BudgetAllocator allocator;
    RuxThreadPool tp;
    ASSERT_TRUE(RuxThreadPoolConstruct(&tp, "Steady", 0, 0, 2, 4, &allocator.base));
    Work work;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(RuxThreadPoolExecute(&tp, Work::Run, &work));
    ASSERT_TRUE(work.WaitFinished(4));
    allocator.budget = 0;
    // Each worker holds at most one finished item it has not yet handed back.
    for (int i = 0; i < 200; ++i)
    {
        ASSERT_TRUE(RuxThreadPoolExecute(&tp, Work::Run, &work)) << i;
        ASSERT_TRUE(RuxThreadPoolTryExecute(&tp, Work::Run, &work)) << i;
        ASSERT_TRUE(work.WaitFinished(6 + 2 * i));
    }
    allocator.budget = -1;
    RuxThreadPoolDestruct(&tp);
    EXPECT_EQ(work.finished, 404);
}

// A caller that waits for a work item's effects and submits the next item at once must find the
// finished item's storage spare: the item is handed back before its function runs, so even a
// submit from inside the function needs no allocation.
namespace
{
struct RuxThreadPoolResubmit
{
    RuxThreadPool* pool;
    BudgetAllocator* allocator;
    Work* work;
    std::atomic<int> accepted{-1};

    static void Run(void* argument)
    {
        auto* r = static_cast<RuxThreadPoolResubmit*>(argument);
        r->allocator->budget = 0;
        r->accepted = RuxThreadPoolTryExecute(r->pool, Work::Run, r->work) ? 1 : 0;
    }
};
}  // namespace

TEST_F(RuxThreadPoolTest, AFinishedItemIsSpareBeforeItsEffectsShow)
{
    BudgetAllocator allocator;
    RuxThreadPool tp;
    ASSERT_TRUE(RuxThreadPoolConstruct(&tp, "Spare", 0, 0, 1, 4, &allocator.base));
    Work work;
    RuxThreadPoolResubmit resubmit{&tp, &allocator, &work};
    ASSERT_TRUE(RuxThreadPoolExecute(&tp, RuxThreadPoolResubmit::Run, &resubmit));
    ASSERT_TRUE(RuxTestWaitFor([&] { return resubmit.accepted.load() >= 0; }));
    EXPECT_EQ(resubmit.accepted, 1);
    ASSERT_TRUE(work.WaitFinished(resubmit.accepted));
    allocator.budget = -1;
    RuxThreadPoolDestruct(&tp);
}

TEST_F(RuxThreadPoolTest, AFailedGrowKeepsTheWorkersItStartedAndCountsThem)
{
    // Whichever allocation fails, the pool stays consistent: its count names the workers that
    // exist, a shrink to 0 returns, and the counted workers run items.
    for (long budget = 0; budget < 12; ++budget)
    {
        SCOPED_TRACE(budget);
        BudgetAllocator allocator;
        RuxThreadPool tp;
        ASSERT_TRUE(RuxThreadPoolConstruct(&tp, "Pool", 0, 0, 0, 30, &allocator.base));
        allocator.budget = budget;
        const bool grown = RuxThreadPoolSetNumThreads(&tp, 3);
        allocator.budget = -1;
        const size_t count = RuxThreadPoolGetNumThreads(&tp);
        EXPECT_EQ(count, grown ? 3u : tp.runningThreads);
        EXPECT_EQ(count, OccupiedSlots(&tp));

        Work w;
        w.release = false;
        for (size_t i = 0; i < count; ++i) ASSERT_TRUE(RuxThreadPoolExecute(&tp, Work::Run, &w));
        ASSERT_TRUE(w.WaitStarted(static_cast<int>(count)));
        w.release = true;
        ASSERT_TRUE(RuxThreadPoolSetNumThreads(&tp, 0));
        EXPECT_EQ(tp.runningThreads, 0u);
        RuxThreadPoolDestruct(&tp);
    }
}

TEST_F(RuxThreadPoolTest, ConstructionFailsCleanly)
{
    for (long budget = 0; budget < 8; ++budget)
    {
        BudgetAllocator allocator;
        allocator.budget = budget;
        RuxThreadPool tp;
        if (RuxThreadPoolConstruct(&tp, "Pool", 0, 0, 2, 4, &allocator.base))
        {
            EXPECT_GE(budget, 5);  // name, ring, table and two workers with their start records
            RuxThreadPoolDestruct(&tp);
        }
    }
    RuxThreadPool tp;
    EXPECT_EQ(RuxThreadPoolConstruct(&tp, "Pool", RuxThreadGetPriorityMax() + 1, 0, 1, 4,
                                     RuxAllocatorGetDefault()),
              nullptr);
}

TEST_F(RuxThreadPoolTest, ANullFunctionIsRefusedByAssertion)
{
    RuxThreadPool tp;
    ASSERT_TRUE(RuxThreadPoolConstruct(&tp, "Pool", 0, 0, 0, 4, RuxAllocatorGetDefault()));
    EXPECT_DEATH(RuxThreadPoolExecute(&tp, nullptr, nullptr),
                 "Assertion failed: \\(func != NULL\\)");
    RuxThreadPoolDestruct(&tp);
}
