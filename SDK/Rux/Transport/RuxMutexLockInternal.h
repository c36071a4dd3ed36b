#pragma once
// Shared by the transport sources (not for other modules): holds a mutex for a scope, so that
// every early return of a locked section unlocks it.

#include "RuxMutex.h"

namespace rux::transport
{
class Lock
{
public:
    explicit Lock(RuxMutex* mutex) : mutex_(mutex) { RuxMutexLock(mutex_); }
    ~Lock() { RuxMutexUnlock(mutex_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    RuxMutex* mutex_;
};
}  // namespace rux::transport
