#pragma once
// RuxBitset: a growable set of bit numbers over 64-bit words.
//
// Bit b lives in word b / 64 at bit b % 64 (bit 0 = least significant). Words beyond the word
// vector's size read as 0; the vector grows (new words 0) only when bits are set (Set, SetRange,
// Union). The set is constructed into storage the owner provides and allocates its words from the
// allocator given at construction. A set has no lock: its owner serialises access (the log keeps
// one per level and listener for the enabled categories, under its own mutex).
//
// Operations fail (false or null) only when the word vector cannot grow.

#include "RuxAllocator.h"
#include "RuxTypes.h"
#include "RuxVector.h"

// One word of a bitset: a value type (default 0, copy, assign, swap, equal, less by value).
typedef uint64_t RuxBitsetItem;

inline RuxBitsetItem* RuxBitsetItemConstruct(RuxBitsetItem* item)
{
    *item = 0;
    return item;
}
inline RuxBitsetItem* RuxBitsetItemConstructCopy(RuxBitsetItem* item, const RuxBitsetItem* other)
{
    *item = *other;
    return item;
}
inline RuxBitsetItem* RuxBitsetItemAssign(RuxBitsetItem* item, const RuxBitsetItem* other)
{
    *item = *other;
    return item;
}
inline void RuxBitsetItemDestruct(RuxBitsetItem*) {}
inline bool RuxBitsetItemEqual(const RuxBitsetItem* a, const RuxBitsetItem* b)
{
    return *a == *b;
}
inline bool RuxBitsetItemLess(const RuxBitsetItem* a, const RuxBitsetItem* b)
{
    return *a < *b;
}
inline bool RuxBitsetItemSwap(RuxBitsetItem* a, RuxBitsetItem* b)
{
    const RuxBitsetItem t = *a;
    *a = *b;
    *b = t;
    return true;
}

// The word vector: RuxVector_RuxBitsetItem, with the allocator given at construction.
RUX_VECTOR_INSTANCE(RuxBitsetItem);

struct RuxBitset
{
    RuxVector_RuxBitsetItem words;
};

#define RUX_BITSET_BITS_PER_WORD 64

// Empty set; never fails.
RuxBitset* RuxBitsetConstruct(RuxBitset* set, RuxAllocator* allocator);
// Empty set, then the bit set; null (nothing to destruct) on allocation failure.
RuxBitset* RuxBitsetConstructWithBit(RuxBitset* set, uint32_t bit, RuxAllocator* allocator);
// Copy with other's allocator and capacity = other's word count; null on allocation failure.
RuxBitset* RuxBitsetConstructCopy(RuxBitset* set, const RuxBitset* other);
// Replaces the contents (the set keeps its allocator); null on allocation failure, which leaves
// the set empty.
RuxBitset* RuxBitsetAssign(RuxBitset* set, const RuxBitset* other);
void RuxBitsetDestruct(RuxBitset* set);

RuxAllocator* RuxBitsetGetAllocator(const RuxBitset* set);
size_t RuxBitsetGetNumWords(const RuxBitset* set);
// Word i, 0 beyond the word count.
RuxBitsetItem RuxBitsetGetWord(const RuxBitset* set, size_t i);

// Reserves room for that many bits (ceil(bits / 64) words); the word count is unchanged.
bool RuxBitsetResize(RuxBitset* set, uint32_t bits);
bool RuxBitsetTest(const RuxBitset* set, uint32_t bit);
// Grows to the bit's word; false only on allocation failure.
bool RuxBitsetSet(RuxBitset* set, uint32_t bit);
// Sets bits first .. end - 1; nothing for an empty range.
bool RuxBitsetSetRange(RuxBitset* set, uint32_t first, uint32_t end);
// Clears the bit if its word exists; never grows; true.
bool RuxBitsetClear(RuxBitset* set, uint32_t bit);
// Empties the word vector (keeps the storage).
void RuxBitsetClearAll(RuxBitset* set);
// ORs every non-zero word of other into the set, growing it.
bool RuxBitsetUnion(RuxBitset* set, const RuxBitset* other);
// Clears the bits of other in the words both have; true.
bool RuxBitsetSubtract(RuxBitset* set, const RuxBitset* other);
// ANDs each word with other's word (0 beyond other's size); true.
bool RuxBitsetIntersect(RuxBitset* set, const RuxBitset* other);
// Every bit of other is in the set.
bool RuxBitsetContains(const RuxBitset* set, const RuxBitset* other);
bool RuxBitsetIsEmpty(const RuxBitset* set);
// True when the set's bits among 0 .. n - 1 that are not in mask are all set or all clear.
bool RuxBitsetIsUniformOutside(const RuxBitset* set, const RuxBitset* mask, uint32_t n);
