// The lock guard and the guarded member: an unlocked guard, two readers at once with a writer
// held back until both have gone, copies that keep their value, and eight threads at once (run
// under the thread sanitizer preset too).

#include "NDLockGuard.h"

#include <gtest/gtest.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
TEST(NDLockGuard, AGuardNeverLockedReleasesNothing)
{
    QReadWriteLock lock;
    lock.lockForWrite();
    {
        LockButAutoUnlock guard;
    }
    // Still held by this thread's write lock: a release by the guard would have freed it.
    EXPECT_FALSE(lock.tryLockForRead());
    lock.unlock();
    EXPECT_TRUE(lock.tryLockForWrite());
    lock.unlock();
}

TEST(NDLockGuard, AGuardReleasesWhatItTookForReadingOrWriting)
{
    QReadWriteLock lock;
    for (const bool forWrite : {false, true})
    {
        {
            LockButAutoUnlock guard;
            guard.Lock(&lock, forWrite);
            EXPECT_FALSE(lock.tryLockForWrite()) << forWrite;
            // A reader may join a reader, never a writer.
            const bool joined = lock.tryLockForRead();
            EXPECT_EQ(!forWrite, joined) << forWrite;
            if (joined)
                lock.unlock();
        }
        EXPECT_TRUE(lock.tryLockForWrite()) << forWrite;
        lock.unlock();
    }
}

// Counts arrivals and lets the test wait for a number of them without hanging on a fault.
class Gate
{
public:
    void Arrive()
    {
        std::lock_guard<std::mutex> locker(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool WaitFor(int count)
    {
        std::unique_lock<std::mutex> locker(mutex_);
        return changed_.wait_for(locker, std::chrono::seconds(10), [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// A value whose copy tells the test that a reader is inside the getter: the copy runs under the
// read lock, and it waits there until the test lets it go.
struct Held
{
    static inline Gate* inside = nullptr;
    static inline Gate* release = nullptr;
    QString text;

    Held() = default;
    explicit Held(QString value) : text(std::move(value)) {}
    Held(const Held& other) : text(other.text)
    {
        if (inside == nullptr)
            return;
        inside->Arrive();
        release->WaitFor(1);
    }
    // The writer's value moves in, so only the readers' copies stop.
    Held(Held&&) = default;
    Held& operator=(const Held&) = default;
    Held& operator=(Held&&) = default;
};

TEST(NDLockGuard, TwoReadersAtOnceAndTheWriterWaitsUntilBothHaveGone)
{
    NDGuarded<Held> member(Held(QStringLiteral("before")));
    Gate inside;
    Gate release;
    Held::inside = &inside;
    Held::release = &release;

    QString seen[2];
    std::thread readers[2];
    for (int i = 0; i < 2; ++i) readers[i] = std::thread([&, i] { seen[i] = member.Get().text; });
    // Both readers are inside their guards at the same time: the second arrived while the first
    // still held its read lock.
    ASSERT_TRUE(inside.WaitFor(2));

    std::atomic<bool> written{false};
    std::thread writer(
        [&]
        {
            Held value;
            value.text = QStringLiteral("after");
            member.Set(std::move(value));
            written = true;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(written.load());

    Held::inside = nullptr;
    release.Arrive();
    for (auto& reader : readers) reader.join();
    writer.join();
    EXPECT_TRUE(written.load());
    EXPECT_EQ(QStringLiteral("before"), seen[0]);
    EXPECT_EQ(QStringLiteral("before"), seen[1]);
    EXPECT_EQ(QStringLiteral("after"), member.Get().text);
}

TEST(NDLockGuard, AGettersCopyKeepsItsValueAfterALaterWrite)
{
    NDGuarded<QString> member(QStringLiteral("first"));
    const QString earlier = member.Get();
    member.Set(QStringLiteral("second"));
    EXPECT_EQ(QStringLiteral("first"), earlier);
    EXPECT_EQ(QStringLiteral("second"), member.Get());

    NDGuarded<std::vector<int>> list(std::vector<int>{1, 2});
    std::vector<int> copy = list.Get();
    copy.push_back(3);
    EXPECT_EQ((std::vector<int>{1, 2}), list.Get());
}

TEST(NDLockGuard, EightThreadsReadAndWriteOneMember)
{
    NDGuarded<QString> member(QStringLiteral("0"));
    std::atomic<bool> stop{false};
    std::atomic<int> malformed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                int n = 0;
                while (!stop.load(std::memory_order_relaxed))
                {
                    if (t % 2 == 0)
                    {
                        member.Set(QString::number(t * 1000000 + ++n));
                        continue;
                    }
                    bool ok = false;
                    member.Get().toInt(&ok);
                    if (!ok)
                        ++malformed;
                }
            });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, malformed.load());
}
}  // namespace
