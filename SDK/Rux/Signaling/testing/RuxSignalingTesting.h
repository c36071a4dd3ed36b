#pragma once
// Test support of the signaling model's tests: allocation-failure sweeps over the runtime's
// failing test allocator.

#include <gtest/gtest.h>

#include "RuxTestAllocator.h"

// Runs attempt() with the k-th allocation from heap failing, k = 1, 2, ..., until a run succeeds.
// attempt(bool) answers whether the operation succeeded and checks its own aftermath. Answers the
// number of failing runs, so that a caller can tell that failures were exercised at all.
template <typename Attempt>
int SweepAllocationFailures(RuxTestAllocator& heap, Attempt attempt)
{
    for (int k = 1; k < 10000; ++k)
    {
        heap.failOnce(k);
        const bool done = attempt();
        heap.failOnce(-1000000);  // disarm: that attempt number is already past
        if (done)
            return k - 1;
    }
    ADD_FAILURE() << "the operation never succeeded";
    return -1;
}
