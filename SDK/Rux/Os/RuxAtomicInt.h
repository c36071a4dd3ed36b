#pragma once
// Signed 32-bit counter changed only by locked read-modify-write instructions (full barriers).
// Used by reference-counted objects: shared pointers, data buffers, callback guards.

#include <atomic>

#include "RuxTypes.h"

struct RuxAtomicInt
{
    std::atomic<int32_t> value;
};

inline RuxAtomicInt* RuxAtomicIntConstruct(RuxAtomicInt* counter)
{
    counter->value.store(0, std::memory_order_relaxed);
    return counter;
}
inline RuxAtomicInt* RuxAtomicIntConstructValue(RuxAtomicInt* counter, int32_t value)
{
    counter->value.store(value, std::memory_order_relaxed);
    return counter;
}
inline void RuxAtomicIntDestruct(RuxAtomicInt*) {}
// An acquire load: a holder that finds itself the only one (a count of 1) may then write what the
// others read before they let go, and must see their reads finished.
inline int32_t RuxAtomicIntGet(const RuxAtomicInt* counter)
{
    return counter->value.load(std::memory_order_acquire);
}
// Both answer the new value.
inline int32_t RuxAtomicIntIncrement(RuxAtomicInt* counter)
{
    return counter->value.fetch_add(1) + 1;
}
inline int32_t RuxAtomicIntDecrement(RuxAtomicInt* counter)
{
    return counter->value.fetch_sub(1) - 1;
}
inline bool RuxAtomicIntCompareAndSwap(RuxAtomicInt* counter, int32_t expected, int32_t desired)
{
    return counter->value.compare_exchange_strong(expected, desired);
}
// Answers the new value, or 0 (unchanged) when the counter was 0 or negative: a weak reference
// never resurrects an object.
inline int32_t RuxAtomicIntIncrementIfPositive(RuxAtomicInt* counter)
{
    int32_t v = counter->value.load();
    do
    {
        if (v <= 0)
            return 0;
    } while (!counter->value.compare_exchange_weak(v, v + 1));
    return v + 1;
}
