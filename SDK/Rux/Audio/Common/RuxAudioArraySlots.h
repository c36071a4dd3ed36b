#pragma once
// The arrays an audio object owns, as a table of where each pointer lives and how many bytes it
// holds, so that allocation and release walk one list and can never disagree on a size.

#include "RuxAllocator.h"

struct RuxAudioArraySlot
{
    void** pointer;
    size_t bytes;
};

// Nulls every pointer, then allocates each in turn; false at the first that fails (the ones before
// it stay allocated, for RuxAudioArraySlotsFree).
inline bool RuxAudioArraySlotsAllocate(RuxAllocator* allocator, const RuxAudioArraySlot* slots,
                                       size_t count)
{
    for (size_t i = 0; i < count; ++i) *slots[i].pointer = nullptr;
    for (size_t i = 0; i < count; ++i)
    {
        *slots[i].pointer = RuxAllocatorAllocate(allocator, slots[i].bytes);
        if (!*slots[i].pointer)
            return false;
    }
    return true;
}

// Frees what is allocated and nulls every pointer.
inline void RuxAudioArraySlotsFree(RuxAllocator* allocator, const RuxAudioArraySlot* slots,
                                   size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (*slots[i].pointer)
            RuxAllocatorDeallocate(allocator, *slots[i].pointer, slots[i].bytes);
        *slots[i].pointer = nullptr;
    }
}
