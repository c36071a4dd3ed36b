/*
 * Fills and clears allocator records, and builds on them an adapter that aligns the blocks of
 * another allocator. Callers hold only the adapter's embedded base record; its two callbacks cast
 * that pointer back, ask the underlying allocator for extra room and note before each block how
 * far it was moved, so that the release can find the original start. The underlying allocator is
 * borrowed and must outlive the adapter's use.
 */
#include "RuxAllocator.h"

#include <cstring>

#include "RuxMallocAllocator.h"

RuxAllocator* RuxAllocatorConstruct(RuxAllocator* allocator, RuxAllocateFunction allocate,
                                    RuxDeallocateFunction deallocate, size_t maxSize, void* state)
{
    allocator->allocate = allocate;
    allocator->deallocate = deallocate;
    allocator->maxSize = maxSize;
    allocator->state = state;
    return allocator;
}

void RuxAllocatorDestruct(RuxAllocator* allocator)
{
    allocator->allocate = nullptr;
    allocator->deallocate = nullptr;
    allocator->maxSize = 0;
    allocator->state = nullptr;
}

RuxAllocator* RuxAllocatorGetDefault(void)
{
    return RuxMallocAllocatorGetDefault();
}

namespace
{
constexpr size_t kDistanceBytes = 8;

size_t alignedTotal(const RuxAlignedAllocator* aligned, size_t size)
{
    return size + aligned->alignment + kDistanceBytes;
}

void* alignedAllocate(RuxAllocator* allocator, size_t size)
{
    auto* aligned = reinterpret_cast<RuxAlignedAllocator*>(allocator);
    // The total would wrap and ask for less than the block needs.
    if (size > SIZE_MAX - aligned->alignment - kDistanceBytes)
        return nullptr;
    auto* raw = static_cast<uint8_t*>(
        RuxAllocatorAllocate(aligned->underlying, alignedTotal(aligned, size)));
    if (!raw)
        return nullptr;
    const uintptr_t q = reinterpret_cast<uintptr_t>(raw) + kDistanceBytes;
    // Moves 1 to alignment bytes past q. With alignment 16, raw 0x1000 gives q 0x1008, u 0x1010
    // and distance 16; raw 0x1008 gives q 0x1010, already aligned, yet u is 0x1020 and distance
    // 24, the most alignedTotal reserves.
    const uintptr_t u = q + aligned->alignment - (q % aligned->alignment);
    const uint64_t distance = u - reinterpret_cast<uintptr_t>(raw);
    // Copied bytewise because an alignment below 8 can leave this slot misaligned for a uint64_t.
    std::memcpy(reinterpret_cast<void*>(u - kDistanceBytes), &distance, sizeof distance);
    return reinterpret_cast<void*>(u);
}

void alignedDeallocate(RuxAllocator* allocator, void* block, size_t size)
{
    if (!block)
        return;
    auto* aligned = reinterpret_cast<RuxAlignedAllocator*>(allocator);
    uint64_t distance;
    std::memcpy(&distance, static_cast<uint8_t*>(block) - kDistanceBytes, sizeof distance);
    // The total is recomputed, not stored, so the caller's size and the adapter's alignment must
    // be those of the allocation.
    RuxAllocatorDeallocate(aligned->underlying, static_cast<uint8_t*>(block) - distance,
                           alignedTotal(aligned, size));
}
}  // namespace

RuxAlignedAllocator* RuxAlignedAllocatorConstruct(RuxAlignedAllocator* aligned, uint8_t alignment,
                                                  RuxAllocator* underlying)
{
    RuxAllocatorConstruct(&aligned->base, alignedAllocate, alignedDeallocate,
                          RUX_ALLOCATOR_NO_LIMIT, nullptr);
    aligned->underlying = underlying;
    aligned->alignment = alignment == 0 ? 16 : alignment;
    return aligned;
}

RuxAlignedAllocator* RuxAlignedAllocatorConstructCopy(RuxAlignedAllocator* aligned,
                                                      const RuxAlignedAllocator* other)
{
    return RuxAlignedAllocatorConstruct(aligned, other->alignment, other->underlying);
}

void RuxAlignedAllocatorDestruct(RuxAlignedAllocator* aligned)
{
    // Clears the callbacks, so every block must have been given back before this.
    RuxAllocatorDestruct(&aligned->base);
    aligned->underlying = nullptr;
}

RuxAllocator* RuxAlignedAllocatorGetAllocator(RuxAlignedAllocator* aligned)
{
    return &aligned->base;
}
RuxAllocator* RuxAlignedAllocatorGetBase(const RuxAlignedAllocator* aligned)
{
    return aligned->underlying;
}
uint8_t RuxAlignedAllocatorGetAlignment(const RuxAlignedAllocator* aligned)
{
    return aligned->alignment;
}
