#include "RuxSharedPtr.h"

#include <new>

RuxSharedPtrRefCount* RuxSharedPtrRefCountConstruct(RuxSharedPtrRefCount* ref)
{
    ref = new (ref) RuxSharedPtrRefCount;
    RuxAtomicIntConstruct(&ref->useCount);
    RuxAtomicIntConstruct(&ref->weakCount);
    return ref;
}

void RuxSharedPtrRefCountDestruct(RuxSharedPtrRefCount* ref)
{
    RuxAtomicIntDestruct(&ref->useCount);
    RuxAtomicIntDestruct(&ref->weakCount);
    ref->~RuxSharedPtrRefCount();
}

void RuxSharedPtrRefCountIncUseCount(RuxSharedPtrRefCount* ref)
{
    RuxAtomicIntIncrement(&ref->useCount);
}

bool RuxSharedPtrRefCountDecUseCount(RuxSharedPtrRefCount* ref)
{
    const int32_t newVal = RuxAtomicIntDecrement(&ref->useCount);
    RUX_ASSERT(newVal >= 0);
    return newVal == 0;
}

int32_t RuxSharedPtrRefCountGetUseCount(const RuxSharedPtrRefCount* ref)
{
    return RuxAtomicIntGet(&ref->useCount);
}

bool RuxSharedPtrRefCountIncUseCountIfNonZero(RuxSharedPtrRefCount* ref)
{
    return RuxAtomicIntIncrementIfPositive(&ref->useCount) != 0;
}

void RuxSharedPtrRefCountIncWeakCount(RuxSharedPtrRefCount* ref)
{
    RuxAtomicIntIncrement(&ref->weakCount);
}

bool RuxSharedPtrRefCountDecWeakCount(RuxSharedPtrRefCount* ref)
{
    const int32_t newVal = RuxAtomicIntDecrement(&ref->weakCount);
    RUX_ASSERT(newVal >= 0);
    return newVal == 0;
}

RuxRefCounter* RuxRefCounterConstruct(RuxRefCounter* counter, int32_t (*deleter)(RuxRefCounter*))
{
    counter = new (counter) RuxRefCounter;
    RuxAtomicIntConstructValue(&counter->count, 1);
    counter->deleter = deleter;
    return counter;
}

int32_t RuxRefCounterIncrement(RuxRefCounter* counter)
{
    return RuxAtomicIntIncrement(&counter->count);
}

int32_t RuxRefCounterDecrement(RuxRefCounter* counter)
{
    const int32_t newVal = RuxAtomicIntDecrement(&counter->count);
    if (newVal == 0)
        return counter->deleter(counter);
    return newVal;
}

void RuxRefCounterDestruct(RuxRefCounter*) {}
