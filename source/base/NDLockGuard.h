#pragma once
// The scoped read/write lock guard behind every thread-safe accessor pair of the desktop classes,
// and NDGuarded<T>, a member with its own lock that such a pair reads and writes.
//
// A guard lives for one accessor call on the stack of the calling thread (the GUI thread or the
// client bridge's thread). It does not own the lock. A guard is never held across a call that can
// take another guard, so two guards never nest and no lock order is needed.

#include <QReadWriteLock>

class LockButAutoUnlock
{
public:
    // Holds no lock.
    LockButAutoUnlock() = default;
    // Releases the lock when one was taken; a guard never locked releases nothing.
    virtual ~LockButAutoUnlock();
    LockButAutoUnlock(const LockButAutoUnlock&) = delete;
    LockButAutoUnlock& operator=(const LockButAutoUnlock&) = delete;

    // Remembers the lock and takes it for writing when forWrite is true, for reading otherwise;
    // blocks until it has it. Called at most once per guard.
    void Lock(QReadWriteLock* lock, bool forWrite);

private:
    QReadWriteLock* lock_ = nullptr;
};

// One guarded member beside its own lock: Get returns a copy made under the read lock, so the
// caller's value stays as it was when a later Set writes; Set assigns under the write lock.
// Readers run in parallel; a writer waits until every reader has gone.
template <typename T>
class NDGuarded
{
public:
    NDGuarded() = default;
    explicit NDGuarded(T value) : value_(std::move(value)) {}
    NDGuarded(const NDGuarded&) = delete;
    NDGuarded& operator=(const NDGuarded&) = delete;

    T Get() const
    {
        LockButAutoUnlock guard;
        guard.Lock(&lock_, false);
        return value_;
    }

    void Set(T value)
    {
        LockButAutoUnlock guard;
        guard.Lock(&lock_, true);
        value_ = std::move(value);
    }

private:
    mutable QReadWriteLock lock_;
    T value_{};
};
