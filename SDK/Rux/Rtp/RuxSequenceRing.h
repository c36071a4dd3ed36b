#pragma once
// RuxSequenceRing: the slot table behind every structure indexed by RTP sequence number (NACK
// tracker, sent-packet cache, FEC receiver).
//
// A window of N sequence numbers lives in 2^k slots, 2^k the smallest power of two not below N,
// and sequence number s lives in slot s & (2^k - 1). Because 2^k divides 65536, the numbers of one
// window keep distinct slots across the wrap 65535 -> 0, which "s mod N" does not when N does not
// divide 65536. The owner keeps its own window bounds; the ring only maps numbers to slots.
//
// Elements are default-constructed on allocation and destroyed on release; an owner whose elements
// hold resources gives them back (ForEach) before Destruct or Resize drops the old slots. Element
// moves go through a swap that cannot fail. Not thread-safe: the owner serialises access.

#include <cstdint>
#include <new>
#include <utility>

#include "RuxAllocator.h"
#include "RuxAssert.h"

template <typename T>
class RuxSequenceRing
{
public:
    static constexpr uint32_t kMaxCapacity = 65536;

    // Slots needed for a window of `window` numbers; 0 for an empty window, at most 65536.
    static constexpr uint32_t CapacityFor(uint32_t window)
    {
        if (window == 0)
            return 0;
        if (window >= kMaxCapacity)
            return kMaxCapacity;
        uint32_t capacity = 1;
        while (capacity < window) capacity <<= 1;
        return capacity;
    }

    RuxSequenceRing() = default;
    RuxSequenceRing(const RuxSequenceRing&) = delete;
    RuxSequenceRing& operator=(const RuxSequenceRing&) = delete;
    ~RuxSequenceRing() { Destruct(); }

    // False when the slots could not be allocated; the ring is then empty.
    bool Construct(RuxAllocator* allocator, uint32_t window)
    {
        Destruct();
        allocator_ = allocator;
        return Allocate(CapacityFor(window), &slots_, &capacity_);
    }

    void Destruct()
    {
        Release(slots_, capacity_);
        slots_ = nullptr;
        capacity_ = 0;
    }

    // Re-sizes the ring for a new window, keeping the elements of the `keep` numbers ending at
    // `newest` (newest - keep + 1 .. newest) in their new slots; every other element is dropped.
    // keep is limited to the new capacity. On allocation failure nothing changes and false is
    // returned.
    bool Resize(uint32_t window, uint16_t newest, uint32_t keep)
    {
        T* slots = nullptr;
        uint32_t capacity = 0;
        if (!Allocate(CapacityFor(window), &slots, &capacity))
            return false;
        if (keep > capacity)
            keep = capacity;
        if (keep > capacity_)
            keep = capacity_;
        for (uint32_t i = 0; i < keep; ++i)
        {
            const uint16_t seq = static_cast<uint16_t>(newest - i);
            using std::swap;
            swap(slots[seq & (capacity - 1)], slots_[seq & (capacity_ - 1)]);
        }
        Release(slots_, capacity_);
        slots_ = slots;
        capacity_ = capacity;
        return true;
    }

    uint32_t Capacity() const { return capacity_; }
    bool Empty() const { return capacity_ == 0; }
    uint32_t SlotOf(uint16_t seq) const
    {
        RUX_ASSERT(capacity_ != 0);
        return seq & (capacity_ - 1);
    }
    T& operator[](uint16_t seq) { return slots_[SlotOf(seq)]; }
    const T& operator[](uint16_t seq) const { return slots_[SlotOf(seq)]; }

    template <typename F>
    void ForEach(F&& f)
    {
        for (uint32_t i = 0; i < capacity_; ++i) f(slots_[i]);
    }

private:
    bool Allocate(uint32_t capacity, T** slots, uint32_t* allocated)
    {
        *slots = nullptr;
        *allocated = 0;
        if (capacity == 0)
            return true;
        void* block = RuxAllocatorAllocate(allocator_, sizeof(T) * capacity);
        if (!block)
            return false;
        *slots = static_cast<T*>(block);
        for (uint32_t i = 0; i < capacity; ++i) new (*slots + i) T();
        *allocated = capacity;
        return true;
    }

    void Release(T* slots, uint32_t capacity)
    {
        if (!slots)
            return;
        for (uint32_t i = 0; i < capacity; ++i) slots[i].~T();
        RuxAllocatorDeallocate(allocator_, slots, sizeof(T) * capacity);
    }

    RuxAllocator* allocator_ = nullptr;
    T* slots_ = nullptr;
    uint32_t capacity_ = 0;
};
