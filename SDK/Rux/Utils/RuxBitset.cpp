#include "RuxBitset.h"

#include <algorithm>

namespace
{
constexpr uint32_t kBits = RUX_BITSET_BITS_PER_WORD;

size_t wordsFor(uint32_t bits)
{
    return (static_cast<size_t>(bits) + kBits - 1) / kBits;
}
size_t sizeOf(const RuxVector_RuxBitsetItem& w)
{
    return RuxVector_RuxBitsetItemSize(&w);
}

// Grows the word vector to n words (new words 0). Within the reserved room the words are appended
// in place, so a set reserved with RuxBitsetResize never reallocates; beyond it the vector resizes
// (reserving n plus the old size).
bool growTo(RuxVector_RuxBitsetItem& w, size_t n)
{
    const RuxBitsetItem zero = 0;
    size_t size = sizeOf(w);
    if (n <= size)
        return true;
    if (RuxVector_RuxBitsetItemCapacity(&w) < n)
        return RuxVector_RuxBitsetItemResize(&w, n, &zero);
    for (; size < n; ++size) RuxVector_RuxBitsetItemPushBack(&w, &zero);
    return true;
}

RuxBitsetItem wordAt(const RuxVector_RuxBitsetItem& w, size_t i)
{
    return i < sizeOf(w) ? w.begin[i] : 0;
}

// Mask of the bits first .. end - 1 within one word (0 <= first < end <= 64).
RuxBitsetItem rangeMask(uint32_t first, uint32_t end)
{
    const RuxBitsetItem high = end >= kBits ? ~RuxBitsetItem{0} : (RuxBitsetItem{1} << end) - 1;
    return high & ~((RuxBitsetItem{1} << first) - 1);
}
}  // namespace

RuxBitset* RuxBitsetConstruct(RuxBitset* set, RuxAllocator* allocator)
{
    RuxVector_RuxBitsetItemConstructDefault(&set->words, allocator);
    return set;
}

RuxBitset* RuxBitsetConstructWithBit(RuxBitset* set, uint32_t bit, RuxAllocator* allocator)
{
    RuxBitsetConstruct(set, allocator);
    if (RuxBitsetSet(set, bit))
        return set;
    RuxBitsetDestruct(set);
    return nullptr;
}

RuxBitset* RuxBitsetConstructCopy(RuxBitset* set, const RuxBitset* other)
{
    return RuxVector_RuxBitsetItemConstructCopy(&set->words, &other->words) ? set : nullptr;
}

RuxBitset* RuxBitsetAssign(RuxBitset* set, const RuxBitset* other)
{
    return RuxVector_RuxBitsetItemAssign(&set->words, &other->words) ? set : nullptr;
}

void RuxBitsetDestruct(RuxBitset* set)
{
    RuxVector_RuxBitsetItemDestruct(&set->words);
}

RuxAllocator* RuxBitsetGetAllocator(const RuxBitset* set)
{
    return set->words.allocator;
}
size_t RuxBitsetGetNumWords(const RuxBitset* set)
{
    return sizeOf(set->words);
}
RuxBitsetItem RuxBitsetGetWord(const RuxBitset* set, size_t i)
{
    return wordAt(set->words, i);
}

bool RuxBitsetResize(RuxBitset* set, uint32_t bits)
{
    return bits == 0 || RuxVector_RuxBitsetItemReserve(&set->words, wordsFor(bits));
}

bool RuxBitsetTest(const RuxBitset* set, uint32_t bit)
{
    return (wordAt(set->words, bit / kBits) >> (bit % kBits)) & 1;
}

bool RuxBitsetSet(RuxBitset* set, uint32_t bit)
{
    if (!growTo(set->words, bit / kBits + 1))
        return false;
    set->words.begin[bit / kBits] |= RuxBitsetItem{1} << (bit % kBits);
    return true;
}

bool RuxBitsetSetRange(RuxBitset* set, uint32_t first, uint32_t end)
{
    if (first >= end)
        return true;
    if (!RuxBitsetResize(set, end) || !growTo(set->words, wordsFor(end)))
        return false;
    RuxBitsetItem* words = set->words.begin;
    const size_t firstWord = first / kBits;
    const size_t lastWord = (end - 1) / kBits;
    if (firstWord == lastWord)
    {
        words[firstWord] |= rangeMask(first % kBits, end - firstWord * kBits);
        return true;
    }
    words[firstWord] |= rangeMask(first % kBits, kBits);
    for (size_t i = firstWord + 1; i < lastWord; ++i) words[i] = ~RuxBitsetItem{0};
    words[lastWord] |= rangeMask(0, end - lastWord * kBits);
    return true;
}

bool RuxBitsetClear(RuxBitset* set, uint32_t bit)
{
    if (bit / kBits < sizeOf(set->words))
        set->words.begin[bit / kBits] &= ~(RuxBitsetItem{1} << (bit % kBits));
    return true;
}

void RuxBitsetClearAll(RuxBitset* set)
{
    RuxVector_RuxBitsetItemClear(&set->words);
}

bool RuxBitsetUnion(RuxBitset* set, const RuxBitset* other)
{
    size_t used = sizeOf(other->words);
    while (used > 0 && other->words.begin[used - 1] == 0) --used;
    if (set == other || used == 0)
        return true;
    if (!growTo(set->words, used))
        return false;
    for (size_t i = 0; i < used; ++i) set->words.begin[i] |= other->words.begin[i];
    return true;
}

bool RuxBitsetSubtract(RuxBitset* set, const RuxBitset* other)
{
    if (set == other)
    {
        RuxBitsetClearAll(set);
        return true;
    }
    const size_t common = std::min(sizeOf(set->words), sizeOf(other->words));
    for (size_t i = 0; i < common; ++i) set->words.begin[i] &= ~other->words.begin[i];
    return true;
}

bool RuxBitsetIntersect(RuxBitset* set, const RuxBitset* other)
{
    const size_t size = sizeOf(set->words);
    for (size_t i = 0; i < size; ++i) set->words.begin[i] &= wordAt(other->words, i);
    return true;
}

bool RuxBitsetContains(const RuxBitset* set, const RuxBitset* other)
{
    const size_t size = sizeOf(other->words);
    for (size_t i = 0; i < size; ++i)
        if (other->words.begin[i] & ~wordAt(set->words, i))
            return false;
    return true;
}

bool RuxBitsetIsEmpty(const RuxBitset* set)
{
    for (const RuxBitsetItem* w = set->words.begin; w != set->words.end; ++w)
        if (*w)
            return false;
    return true;
}

bool RuxBitsetIsUniformOutside(const RuxBitset* set, const RuxBitset* mask, uint32_t n)
{
    bool anySet = false;
    bool anyClear = false;
    for (size_t i = 0; i < wordsFor(n); ++i)
    {
        const uint32_t end = static_cast<uint32_t>(std::min<size_t>(kBits, n - i * kBits));
        const RuxBitsetItem outside = rangeMask(0, end) & ~wordAt(mask->words, i);
        const RuxBitsetItem bits = wordAt(set->words, i) & outside;
        anySet |= bits != 0;
        anyClear |= bits != outside;
        if (anySet && anyClear)
            return false;
    }
    return true;
}
