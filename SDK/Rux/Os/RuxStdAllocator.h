#pragma once
// Standard-library containers inside SDK records (the per-thread maps of callback guards and
// gates).
//
// RuxStdAllocator takes the container's memory from a RuxAllocator. A refused allocation throws
// std::bad_alloc; the callers catch it at the one operation that may grow the container and report
// the failure as the SDK does (a false or null result), so no exception ever leaves a module.
//
// RuxRawStorage holds such a container inside a record without constructing it: records are plain
// storage that the owner embeds and the record's Construct/Destruct functions build and tear down
// (with Create and Destroy).

#include <cstddef>
#include <new>
#include <utility>

#include "RuxAllocator.h"

template <typename T>
struct RuxStdAllocator
{
    using value_type = T;

    RuxAllocator* allocator;

    explicit RuxStdAllocator(RuxAllocator* a) noexcept : allocator(a) {}
    template <typename U>
    RuxStdAllocator(const RuxStdAllocator<U>& other) noexcept : allocator(other.allocator)
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        void* block = RuxAllocatorAllocate(allocator, n * sizeof(T));
        if (!block)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t n) noexcept
    {
        RuxAllocatorDeallocate(allocator, block, n * sizeof(T));
    }

    template <typename U>
    bool operator==(const RuxStdAllocator<U>& other) const noexcept
    {
        return allocator == other.allocator;
    }
};

template <typename T>
struct RuxRawStorage
{
    alignas(T) unsigned char bytes[sizeof(T)];

    template <typename... Args>
    T& Create(Args&&... args)
    {
        return *new (bytes) T(std::forward<Args>(args)...);
    }
    void Destroy() { Get().~T(); }
    T& Get() { return *std::launder(reinterpret_cast<T*>(bytes)); }
    const T& Get() const { return *std::launder(reinterpret_cast<const T*>(bytes)); }
};
