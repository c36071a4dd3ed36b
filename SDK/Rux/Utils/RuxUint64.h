#pragma once
// 64-bit masks: an unsigned 64-bit value whose set bits are the members of a small set (the log's
// level sets, flag words). Every operation takes the mask by pointer and touches nothing else; the
// caller provides any locking.

#include "RuxTypes.h"

typedef uint64_t RuxUint64;

inline RuxUint64* RuxUint64Construct(RuxUint64* mask)
{
    *mask = 0;
    return mask;
}
inline RuxUint64* RuxUint64ConstructValue(RuxUint64* mask, RuxUint64 value)
{
    *mask = value;
    return mask;
}
inline void RuxUint64Destruct(RuxUint64*) {}

inline void RuxUint64Clear(RuxUint64* mask)
{
    *mask = 0;
}
inline void RuxUint64SetAll(RuxUint64* mask)
{
    *mask = ~static_cast<RuxUint64>(0);
}
// or / and-not / and / complement
inline void RuxUint64AddBits(RuxUint64* mask, RuxUint64 bits)
{
    *mask |= bits;
}
inline void RuxUint64RemoveBits(RuxUint64* mask, RuxUint64 bits)
{
    *mask &= ~bits;
}
inline void RuxUint64IntersectBits(RuxUint64* mask, RuxUint64 bits)
{
    *mask &= bits;
}
inline void RuxUint64Invert(RuxUint64* mask)
{
    *mask = ~*mask;
}

// True when the mask and bits have a member in common.
inline bool RuxUint64HasAnyBits(const RuxUint64* mask, RuxUint64 bits)
{
    return (*mask & bits) != 0;
}
// True when every member of bits is in the mask (always true for bits 0).
inline bool RuxUint64HasAllBits(const RuxUint64* mask, RuxUint64 bits)
{
    return (*mask & bits) == bits;
}
inline bool RuxUint64IsZero(const RuxUint64* mask)
{
    return *mask == 0;
}

// True when the bits of value outside mask are all 0 or all 1.
inline bool RuxUint64IsUniformOutside(const RuxUint64* value, RuxUint64 mask)
{
    const RuxUint64 outside = *value & ~mask;
    return outside == 0 || outside == ~mask;
}

// True for a bit number a mask can hold (0 to 63).
inline bool RuxUint64IsValidBit(int32_t bit)
{
    return bit >= 0 && bit < 64;
}

// Index of the lowest set bit; -1 for an empty mask.
inline int32_t RuxUint64LowestBit(const RuxUint64* mask)
{
    return *mask == 0 ? -1 : __builtin_ctzll(*mask);
}

// True when exactly one bit is set.
inline bool RuxUint64IsPowerOf2(const RuxUint64* mask)
{
    return *mask != 0 && (*mask & (*mask - 1)) == 0;
}
