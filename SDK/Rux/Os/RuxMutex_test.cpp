#include "RuxMutex.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "RuxLog.h"
#include "RuxOs.h"

namespace
{
class RuxMutexTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxOsInitialize()); }
    void TearDown() override { RuxOsUninitialize(); }
};

// Polls (real time) until the predicate holds; false after 5 s.
template <typename P>
bool Eventually(P predicate)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int32_t WaiterCount(RuxCondition* c)
{
    RuxPlainMutexLock(RuxConditionGetMutex(c));
    int32_t n = RuxConditionGetWaiterCount(c);
    RuxPlainMutexUnlock(RuxConditionGetMutex(c));
    return n;
}
}  // namespace

TEST_F(RuxMutexTest, InitializeRegistersTheSharedCategory)
{
    RuxLogCategory c = RuxLogGetCategoryByName("RuxMutex");
    ASSERT_NE(c, -1);
    EXPECT_STREQ(RuxLogGetCategoryDescription(c), "Mutexes, semaphores, and condition variables");
    EXPECT_TRUE(RuxMutexInitialize());  // registering again finds the same category
    EXPECT_EQ(RuxLogGetCategoryByName("RuxMutex"), c);
}

TEST_F(RuxMutexTest, RecursiveMutexLockedTwiceIsFreeAfterTwoUnlocks)
{
    RuxMutex m;
    ASSERT_EQ(RuxMutexConstruct(&m), &m);
    RuxMutexLock(&m);
    RuxMutexLock(&m);  // the owner may relock

    auto tryFromOtherThread = [&]
    {
        int ret = -1;
        std::thread t(
            [&]
            {
                ret = pthread_mutex_trylock(&m.mutex);
                if (ret == 0)
                    pthread_mutex_unlock(&m.mutex);
            });
        t.join();
        return ret;
    };
    RuxMutexUnlock(&m);
    EXPECT_EQ(tryFromOtherThread(), EBUSY);  // one lock still held
    RuxMutexUnlock(&m);
    EXPECT_EQ(tryFromOtherThread(), 0);
    RuxMutexDestruct(&m);
}

TEST_F(RuxMutexTest, PlainMutexExcludesOtherThreads)
{
    RuxPlainMutex m;
    ASSERT_EQ(RuxPlainMutexConstruct(&m), &m);
    int64_t counter = 0;
    auto work = [&]
    {
        for (int i = 0; i < 20000; ++i)
        {
            RuxPlainMutexLock(&m);
            ++counter;
            RuxPlainMutexUnlock(&m);
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counter, 60000);
    RuxPlainMutexDestruct(&m);
}

TEST_F(RuxMutexTest, ConditionCountsItsWaiter)
{
    RuxPlainMutex m;
    RuxCondition c;
    ASSERT_TRUE(RuxPlainMutexConstruct(&m));
    ASSERT_EQ(RuxConditionConstruct(&c, &m), &c);
    EXPECT_EQ(RuxConditionGetMutex(&c), &m);
    EXPECT_EQ(RuxConditionGetWaiterCount(&c), 0);

    bool ready = false;
    std::thread waiter(
        [&]
        {
            RuxPlainMutexLock(&m);
            while (!ready)  // the caller loops on its own predicate
                RuxConditionWait(&c);
            RuxPlainMutexUnlock(&m);
        });
    ASSERT_TRUE(Eventually([&] { return WaiterCount(&c) == 1; }));
    RuxPlainMutexLock(&m);
    ready = true;
    RuxConditionNotify(&c);
    RuxPlainMutexUnlock(&m);
    waiter.join();
    EXPECT_EQ(WaiterCount(&c), 0);
    RuxConditionDestruct(&c);
    RuxPlainMutexDestruct(&m);
}

TEST_F(RuxMutexTest, NotificationWithoutWaiterIsLost)
{
    RuxPlainMutex m;
    RuxCondition c;
    ASSERT_TRUE(RuxPlainMutexConstruct(&m));
    ASSERT_TRUE(RuxConditionConstruct(&c, &m));

    RuxPlainMutexLock(&m);
    RuxConditionNotify(&c);  // nobody waits
    RuxConditionNotifyAll(&c);
    RuxPlainMutexUnlock(&m);

    std::atomic<int> wakeUps{0};
    bool released = false;
    std::thread waiter(
        [&]
        {
            RuxPlainMutexLock(&m);
            while (!released)
            {
                RuxConditionWait(&c);
                ++wakeUps;
            }
            RuxPlainMutexUnlock(&m);
        });
    ASSERT_TRUE(Eventually([&] { return WaiterCount(&c) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(wakeUps.load(), 0);  // the earlier notifications released nothing
    RuxPlainMutexLock(&m);
    released = true;
    RuxConditionNotify(&c);
    RuxPlainMutexUnlock(&m);
    waiter.join();
    EXPECT_GE(wakeUps.load(), 1);
    RuxConditionDestruct(&c);
    RuxPlainMutexDestruct(&m);
}

TEST_F(RuxMutexTest, NotifyAllWakesEveryWaiter)
{
    RuxPlainMutex m;
    RuxCondition c;
    ASSERT_TRUE(RuxPlainMutexConstruct(&m));
    ASSERT_TRUE(RuxConditionConstruct(&c, &m));
    bool go = false;
    std::atomic<int> done{0};
    std::thread threads[3];
    for (auto& t : threads)
        t = std::thread(
            [&]
            {
                RuxPlainMutexLock(&m);
                while (!go) RuxConditionWait(&c);
                RuxPlainMutexUnlock(&m);
                ++done;
            });
    ASSERT_TRUE(Eventually([&] { return WaiterCount(&c) == 3; }));
    RuxPlainMutexLock(&m);
    go = true;
    RuxConditionNotifyAll(&c);
    RuxPlainMutexUnlock(&m);
    for (auto& t : threads) t.join();
    EXPECT_EQ(done.load(), 3);
    EXPECT_EQ(WaiterCount(&c), 0);
    RuxConditionDestruct(&c);
    RuxPlainMutexDestruct(&m);
}

TEST_F(RuxMutexTest, SemaphoreOfZeroBlocksUntilRelease)
{
    RuxSemaphore s;
    ASSERT_EQ(RuxSemaphoreConstruct(&s, 0), &s);
    std::atomic<bool> acquired{false};
    std::thread t(
        [&]
        {
            RuxSemaphoreAcquire(&s);
            acquired = true;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(acquired.load());
    RuxSemaphoreRelease(&s);
    t.join();
    EXPECT_TRUE(acquired.load());
    RuxSemaphoreDestruct(&s);
}

TEST_F(RuxMutexTest, SemaphoreCountsUnits)
{
    RuxSemaphore s;
    ASSERT_TRUE(RuxSemaphoreConstruct(&s, 2));
    RuxSemaphoreAcquire(&s);
    RuxSemaphoreAcquire(&s);
    EXPECT_NE(sem_trywait(&s.semaphore), 0);  // empty now
    RuxSemaphoreRelease(&s);
    RuxSemaphoreAcquire(&s);
    RuxSemaphoreDestruct(&s);
}

namespace
{
std::atomic<int> g_signals{0};
void CountSignal(int)
{
    ++g_signals;
}
}  // namespace

TEST_F(RuxMutexTest, SemaphoreWaitSurvivesSignals)
{
    // Without SA_RESTART sem_wait fails with EINTR when the handler runs; the acquire must wait on.
    struct sigaction action = {}, previous = {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    g_signals = 0;

    RuxSemaphore s;
    ASSERT_TRUE(RuxSemaphoreConstruct(&s, 0));
    std::atomic<bool> started{false}, acquired{false};
    std::thread t(
        [&]
        {
            started = true;
            RuxSemaphoreAcquire(&s);
            acquired = true;
        });
    ASSERT_TRUE(Eventually([&] { return started.load(); }));
    // Pending signals of one kind coalesce, so each is sent only after the previous one was
    // handled; a failed check still releases and joins the waiter.
    bool allHandled = true;
    for (int i = 0; i < 5 && allHandled; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        allHandled = pthread_kill(t.native_handle(), SIGUSR1) == 0 &&
                     Eventually([&] { return g_signals.load() == i + 1; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(allHandled);
    EXPECT_FALSE(acquired.load());  // the signals did not end the wait
    RuxSemaphoreRelease(&s);
    t.join();
    EXPECT_TRUE(acquired.load());
    RuxSemaphoreDestruct(&s);
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(RuxMutexTest, NegativeInitialSemaphoreValueFails)
{
    RuxSemaphore s;
    EXPECT_EQ(RuxSemaphoreConstruct(&s, -1), nullptr);
}

TEST(RuxMutexDeathTest, SemaphorePostFailureIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            RuxSemaphore s;
            RuxSemaphoreConstruct(&s, INT_MAX);  // SEM_VALUE_MAX: the next post overflows
            RuxSemaphoreRelease(&s);
        },
        "Assertion failed: \\(ret == 0\\), function RuxSemaphoreRelease_, file "
        "SDK/Rux/Os/RuxMutex, line");
}
