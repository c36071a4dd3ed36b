#include "NDLockGuard.h"

#if defined(__SANITIZE_THREAD__)
// The lock's own synchronisation runs inside the toolkit's library, which the thread sanitizer
// does not see; these tell it what the lock guarantees.
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define ND_ANNOTATE_ACQUIRED(lock) __tsan_acquire(lock)
#define ND_ANNOTATE_RELEASING(lock) __tsan_release(lock)
#else
#define ND_ANNOTATE_ACQUIRED(lock) static_cast<void>(lock)
#define ND_ANNOTATE_RELEASING(lock) static_cast<void>(lock)
#endif

LockButAutoUnlock::~LockButAutoUnlock()
{
    if (lock_ == nullptr)
        return;
    ND_ANNOTATE_RELEASING(lock_);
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
    ND_ANNOTATE_ACQUIRED(lock);
    lock_ = lock;
}
