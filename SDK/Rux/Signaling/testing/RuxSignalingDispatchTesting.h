#pragma once
// Table-driven dispatch checks over the recording tables of RuxSignalingFakes.h: each case names
// a dispatch function, the slot it must reach, and calls it through RuxCallDispatch, which keeps
// the arguments it passed and the result it got.

#include <gtest/gtest.h>

#include <functional>

#include "RuxSignalingFakes.h"

struct RuxDispatchedCall
{
    std::vector<uintptr_t> arguments;
    bool hasResult;
    uintptr_t result;
};

struct RuxDispatchCase
{
    const char* name;
    size_t slot;
    std::function<RuxDispatchedCall()> call;
};

// Calls dispatch(arguments...) and keeps what went in and what came out.
template <typename R, typename... P, typename... A>
RuxDispatchedCall RuxCallDispatch(R (*dispatch)(P...), A... arguments)
{
    std::vector<uintptr_t> bits{RuxSlotBits(static_cast<P>(arguments))...};
    if constexpr (std::is_void_v<R>)
    {
        dispatch(arguments...);
        return {bits, false, 0};
    }
    else
    {
        const R result = dispatch(arguments...);
        return {bits, true, RuxSlotBits(result)};
    }
}

// A stand-in pointer of type T that dispatch passes on and nobody dereferences; n keeps the
// stand-ins of one call apart.
template <typename T>
T* RuxStandIn(uintptr_t n)
{
    return reinterpret_cast<T*>(n * 0x100);
}

// The case reaches its slot exactly once, with its arguments in order, and answers the slot's
// result; checked with both answers of the recording slots so that a made-up result shows.
inline void RuxExpectDispatch(const RuxDispatchCase& c)
{
    for (bool answer : {true, false})
    {
        RuxRecordedSlots().Reset(answer);
        const RuxDispatchedCall made = c.call();
        const std::vector<RuxSlotCall>& calls = RuxRecordedSlots().calls;
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0].slot, c.slot) << c.name;
        EXPECT_EQ(calls[0].arguments, made.arguments) << c.name;
        if (made.hasResult)
        {
            EXPECT_EQ(made.result, calls[0].result) << c.name;
        }
    }
}

// Every slot of a table is reached by exactly one case.
inline void RuxExpectEverySlotCovered(const std::vector<RuxDispatchCase>& cases, size_t slotCount,
                                      const std::vector<size_t>& uncalledSlots = {})
{
    std::vector<int> reached(slotCount, 0);
    for (const RuxDispatchCase& c : cases)
        if (c.slot < slotCount)
            ++reached[c.slot];
    for (size_t slot : uncalledSlots) reached[slot] = 1;
    for (size_t slot = 0; slot < slotCount; ++slot) EXPECT_EQ(reached[slot], 1) << "slot " << slot;
}
