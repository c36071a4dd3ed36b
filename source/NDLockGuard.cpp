/*
 * Takes a read or write lock on request, ignoring null and repeated calls, and unlocks on
 * destruction.
 */
#include "NDLockGuard.h"

LockButAutoUnlock::~LockButAutoUnlock()
{
    if (lock_ != nullptr)
        lock_->unlock();
}

void LockButAutoUnlock::Lock(QReadWriteLock* lock, bool forWrite)
{
    if (lock == nullptr || lock_ != nullptr)
        return;
    if (forWrite)
        lock->lockForWrite();
    else
        lock->lockForRead();
    lock_ = lock;
}
