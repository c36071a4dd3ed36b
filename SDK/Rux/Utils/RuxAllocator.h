#pragma once
// Allocator interface. Every allocating SDK object is constructed with a RuxAllocator, keeps the
// pointer (never a copy of the record) and gives each block back to that same allocator together
// with the size it asked for. Allocators may be called from any thread.

#include "RuxTypes.h"

struct RuxAllocator;

typedef void* (*RuxAllocateFunction)(RuxAllocator* allocator, size_t size);
typedef void (*RuxDeallocateFunction)(RuxAllocator* allocator, void* block, size_t size);

struct RuxAllocator
{
    RuxAllocateFunction allocate;
    RuxDeallocateFunction deallocate;
    size_t maxSize;  // all bits set: no limit
    void* state;     // private data of whoever built the allocator
};

#define RUX_ALLOCATOR_NO_LIMIT (~static_cast<size_t>(0))

RuxAllocator* RuxAllocatorConstruct(RuxAllocator* allocator, RuxAllocateFunction allocate,
                                    RuxDeallocateFunction deallocate, size_t maxSize, void* state);
void RuxAllocatorDestruct(RuxAllocator* allocator);

// Returns a block of at least size bytes, or null.
inline void* RuxAllocatorAllocate(RuxAllocator* allocator, size_t size)
{
    return allocator->allocate(allocator, size);
}
// size must be the size given to the matching allocation.
inline void RuxAllocatorDeallocate(RuxAllocator* allocator, void* block, size_t size)
{
    allocator->deallocate(allocator, block, size);
}
inline size_t RuxAllocatorGetMaxSize(const RuxAllocator* allocator)
{
    return allocator->maxSize;
}
inline void* RuxAllocatorGetState(const RuxAllocator* allocator)
{
    return allocator->state;
}

// The process-wide heap allocator; valid between the first RuxMallocAllocatorInitialize (run by
// RuxOsInitialize) and the last uninitialisation.
RuxAllocator* RuxAllocatorGetDefault(void);

// Allocator whose blocks start on a power-of-two boundary (at most 128; 0 selects 16).
// Layout of an n-byte block: the underlying allocator gives n + a + 8 bytes at r; the block u lies
// 1..a bytes past r + 8 and the 8 bytes before u hold u - r.
struct RuxAlignedAllocator
{
    RuxAllocator base;  // first member: the pointer handed to objects
    RuxAllocator* underlying;
    uint8_t alignment;
};

RuxAlignedAllocator* RuxAlignedAllocatorConstruct(RuxAlignedAllocator* aligned, uint8_t alignment,
                                                  RuxAllocator* underlying);
RuxAlignedAllocator* RuxAlignedAllocatorConstructCopy(RuxAlignedAllocator* aligned,
                                                      const RuxAlignedAllocator* other);
void RuxAlignedAllocatorDestruct(RuxAlignedAllocator* aligned);
RuxAllocator* RuxAlignedAllocatorGetAllocator(RuxAlignedAllocator* aligned);
RuxAllocator* RuxAlignedAllocatorGetBase(const RuxAlignedAllocator* aligned);
uint8_t RuxAlignedAllocatorGetAlignment(const RuxAlignedAllocator* aligned);

// Typed helpers for C++ code inside modules: construct/destroy objects through an allocator.
template <typename T, typename... Args>
T* RuxNew(RuxAllocator* allocator, Args&&... args);
template <typename T>
void RuxDelete(RuxAllocator* allocator, T* object);
// Ends the life of a record built in caller storage and leaves an empty one in its place: a record
// that an owner holds as a C++ member or local is destroyed once more by the owner's destructor,
// and an empty record owns nothing to give back twice.
template <typename T>
void RuxRenewEmpty(T* object);
// Arrays of plain records: *out gets count elements (zeroed on request) or null; the free gives
// back the same count and clears the pointer, so a half-built owner can be released as a whole.
template <typename T>
bool RuxAllocateArray(RuxAllocator* allocator, T** out, size_t count, bool zero = false);
template <typename T>
void RuxFreeArray(RuxAllocator* allocator, T** array, size_t count);

#include <cstring>
#include <new>
#include <utility>

template <typename T, typename... Args>
T* RuxNew(RuxAllocator* allocator, Args&&... args)
{
    void* block = RuxAllocatorAllocate(allocator, sizeof(T));
    if (!block)
        return nullptr;
    return new (block) T(std::forward<Args>(args)...);
}

template <typename T>
void RuxDelete(RuxAllocator* allocator, T* object)
{
    if (!object)
        return;
    object->~T();
    RuxAllocatorDeallocate(allocator, object, sizeof(T));
}

template <typename T>
void RuxRenewEmpty(T* object)
{
    object->~T();
    new (object) T{};
}

template <typename T>
bool RuxAllocateArray(RuxAllocator* allocator, T** out, size_t count, bool zero)
{
    *out = static_cast<T*>(RuxAllocatorAllocate(allocator, sizeof(T) * count));
    if (*out && zero)
        std::memset(static_cast<void*>(*out), 0, sizeof(T) * count);
    return *out != nullptr;
}

template <typename T>
void RuxFreeArray(RuxAllocator* allocator, T** array, size_t count)
{
    if (*array)
        RuxAllocatorDeallocate(allocator, *array, sizeof(T) * count);
    *array = nullptr;
}
