// The test program's own exit: toolkit threads that are still ending while the process exits must
// not turn its leak check red. The global pool's threads are held in their end until the process
// has passed the toolkit's at-exit clean-up, then let go and waited for before the sanitizer's
// check at the exit: the order a busy machine produces now and then. The verdict is the
// program's exit status.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>
#include <atomic>

namespace
{
// Read during the process's exit, after the program's own static objects are gone: all of them
// are trivially destroyed.
constexpr int kMaxHeld = 64;
std::atomic<bool> armed{false};
std::atomic<bool> exitPassedToolkit{false};
std::atomic<int> heldCount{0};
std::atomic<pid_t> heldThreads[kMaxHeld];

bool PollFor(bool (*done)(), int timeoutMs)
{
    for (int waited = 0; !done(); waited += 2)
    {
        if (waited >= timeoutMs)
            return false;
        usleep(2000);
    }
    return true;
}

bool ThreadsGone()
{
    const int count = std::min(heldCount.load(), kMaxHeld);
    for (int i = 0; i < count; ++i)
    {
        // Past the toolkit's clean-up: no toolkit strings here.
        char path[64];
        snprintf(path, sizeof path, "/proc/self/task/%d", static_cast<int>(heldThreads[i].load()));
        struct stat entry;
        if (stat(path, &entry) == 0)
            return false;
    }
    return true;
}

// Destroyed at the end of each pool thread that touched it, before the thread's
// thread-specific data is released.
struct HeldEnd
{
    ~HeldEnd()
    {
        if (armed.load())
            PollFor([] { return exitPassedToolkit.load(); }, 120000);
    }
};
thread_local HeldEnd heldEnd;

// Registered before any library's initializer runs, so it runs at the exit after the toolkit's
// at-exit clean-up and before the sanitizer's check.
void LetHeldThreadsEnd()
{
    if (!armed.load())
        return;
    exitPassedToolkit.store(true);
    PollFor(ThreadsGone, 120000);
}

void RegisterLetHeldThreadsEnd()
{
    atexit(LetHeldThreadsEnd);
}
__attribute__((section(".preinit_array"),
               used)) void (*const registerLetHeldThreadsEnd)() = RegisterLetHeldThreadsEnd;

TEST(NDTestMainExit, PoolThreadsStillEndingAtTheExitLeaveNoLeak)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    const int count = std::min(pool->maxThreadCount(), kMaxHeld);
    ASSERT_GT(count, 0);
    armed.store(true);
    // All at once, so that every thread of the pool runs one and is held at its end.
    QSemaphore arrived;
    QSemaphore release;
    for (int i = 0; i < count; ++i)
        pool->start(
            [&]
            {
                (void)&heldEnd;
                heldThreads[heldCount.fetch_add(1)].store(static_cast<pid_t>(syscall(SYS_gettid)));
                arrived.release();
                release.acquire();
            });
    ASSERT_TRUE(arrived.tryAcquire(count, 60000));
    release.release(count);
    pool->waitForDone();
    EXPECT_EQ(count, heldCount.load());
}
}  // namespace
