#pragma once
// Shared by the Os module's tests: allocators that count what goes through them and refuse on
// demand.

#include <atomic>
#include <cstddef>
#include <new>

#include "RuxAllocator.h"

namespace rux::ostest
{
// Counts live blocks and bytes; can be told to refuse.
struct CountingAllocator
{
    RuxAllocator base;
    int blocks = 0;
    size_t bytes = 0;
    bool refuse = false;

    CountingAllocator()
    {
        RuxAllocatorConstruct(&base, allocate, deallocate, RUX_ALLOCATOR_NO_LIMIT, this);
    }
    static void* allocate(RuxAllocator* a, size_t size)
    {
        auto* self = static_cast<CountingAllocator*>(RuxAllocatorGetState(a));
        if (self->refuse)
            return nullptr;
        ++self->blocks;
        self->bytes += size;
        return ::operator new(size);
    }
    static void deallocate(RuxAllocator* a, void* block, size_t size)
    {
        auto* self = static_cast<CountingAllocator*>(RuxAllocatorGetState(a));
        --self->blocks;
        self->bytes -= size;
        ::operator delete(block);
    }
};

// Counts allocations through to the default allocator and refuses them once `budget` is used up.
struct BudgetAllocator
{
    RuxAllocator base;
    std::atomic<long> budget{-1};  // -1: no limit

    BudgetAllocator()
    {
        RuxAllocatorConstruct(&base, Allocate, Deallocate, RUX_ALLOCATOR_NO_LIMIT, this);
    }
    static void* Allocate(RuxAllocator* a, size_t size)
    {
        auto* self = static_cast<BudgetAllocator*>(RuxAllocatorGetState(a));
        long left = self->budget.load();
        do
        {
            if (left == 0)
                return nullptr;
        } while (left > 0 && !self->budget.compare_exchange_weak(left, left - 1));
        return RuxAllocatorAllocate(RuxAllocatorGetDefault(), size);
    }
    static void Deallocate(RuxAllocator*, void* block, size_t size)
    {
        RuxAllocatorDeallocate(RuxAllocatorGetDefault(), block, size);
    }
};
}  // namespace rux::ostest
