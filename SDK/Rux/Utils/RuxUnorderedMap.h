/*
 * Builds a hash map from one linked list and one vector of buckets. Lookup, insertion and erasing
 * by key go from the key to its bucket and then walk that bucket's stretch of the list; insertion
 * may grow the table first. Code that adds or removes a node must keep the bucket's first link,
 * its count and the map's size in step. Empty buckets hold the address of the list head, so
 * operations that copy or exchange lists must rewrite those links. The macros at the end give each
 * key and value type its own named functions.
 */
#pragma once
// Unordered map scheme: every element lives in one list, the elements of a bucket contiguous and
// equal keys adjacent; the bucket vector holds, per bucket, the list position of its first element
// (the list's end when empty) and its element count. The bucket of a key is hash(key) modulo the
// bucket count, and bucket counts always come from the prime table below. Insertion first
// rehashes to at least size + 1 buckets, so there is at most one element per bucket on average;
// rehashing splices runs of nodes and never copies a value.
//
//   RUX_UNORDERED_MAP_INSTANCE(RuxString, RuxVoidPtr);
//     // RuxPair_RuxString__RuxVoidPtr, RuxUnorderedBucket_RuxString__RuxVoidPtr,
//     // RuxUnordered_RuxString__RuxVoidPtr and RuxUnordered_RuxString__RuxVoidPtrInsert, ...
//
// Insert keeps keys unique (the generic RuxUnorderedMapInsert); InsertEqual admits equal keys.
// The map holds the address of its own list head: construct it in place and never copy it bit
// for bit.

#include "RuxList.h"
#include "RuxPair.h"
#include "RuxVector.h"

// Must stay in ascending order, because RuxUnorderedMapBucketCountFor takes the first entry that
// is large enough. Entries roughly double, so rehashes become rare as a map grows: the insertion
// that finds 7 elements in 7 buckets moves to 17.
inline constexpr size_t kRuxUnorderedMapBucketCounts[32] = {
    2,        3,        7,         17,        31,        61,         127,        257,
    509,      1021,     2053,      4093,      8191,      16381,      32771,      65537,
    131071,   262147,   524287,    1048573,   2097143,   4194301,    8388617,    16777213,
    33554467, 67108859, 134217757, 268435459, 536870909, 1073741827, 2147483647, 4294967291u};

// A window on the shared list: the bucket's elements are the count nodes starting at first. The
// list marks no boundary between buckets, so a wrong count would make a walk stop early or run
// into the next bucket.
template <typename K, typename V>
struct RuxUnorderedBucketT
{
    RuxListIteratorT<RuxPairT<K, V>> first;  // the list's end when the bucket is empty
    size_t count;
};

// Lets the vector hold buckets as plain values. A bucket refers to nodes without owning them, so
// copying duplicates the link and destruction frees nothing.
template <typename K, typename V>
struct RuxValueOps<RuxUnorderedBucketT<K, V>>
{
    typedef RuxUnorderedBucketT<K, V> B;
    static B* ConstructCopy(B* d, const B* s)
    {
        *d = *s;
        return d;
    }
    static B* Assign(B* d, const B* s)
    {
        *d = *s;
        return d;
    }
    static void Destruct(B*) {}
    static bool Equal(const B* a, const B* b)
    {
        return a->first.link == b->first.link && a->count == b->count;
    }
    static bool Less(const B* a, const B* b) { return a->count < b->count; }
    static bool Swap(B* a, B* b)
    {
        const B t = *a;
        *a = *b;
        *b = t;
        return true;
    }
};

template <typename K, typename V, typename Instance>
struct RuxUnorderedMapT
{
    typedef K Key;
    typedef RuxPairT<K, V> Pair;
    typedef RuxUnorderedBucketT<K, V> Bucket;
    typedef RuxListT<Pair, typename Instance::ListInstance> List;
    typedef RuxVectorT<Bucket, typename Instance::BucketInstance> Buckets;
    typedef size_t (*HashFunction)(const K* key);

    size_t size;
    // Must give the same result for keys that compare equal, and for a key as long as it is
    // stored; otherwise lookups search the wrong bucket.
    HashFunction hash;
    List elements;
    Buckets buckets;
};

template <typename P>
struct RuxUnorderedMapInsertResultT
{
    RuxListIteratorT<P> position;  // null link when the insertion failed
    // False with a non-null position means that an equal key was there already, and position is
    // its element.
    bool inserted;
};

template <typename P>
struct RuxUnorderedMapRangeT
{
    RuxListIteratorT<P> first;
    RuxListIteratorT<P> last;
};

template <typename P>
inline bool RuxUnorderedMapIteratorEqual(RuxListIteratorT<P> a, RuxListIteratorT<P> b)
{
    return a.link == b.link;
}
// The key in the pair must not be changed through this pointer: the bucket was chosen from its
// hash, and lookups would miss the element.
template <typename P>
inline P* RuxUnorderedMapIteratorContentOf(RuxListIteratorT<P> it)
{
    return RuxListIteratorValue(it);
}
// The list is circular through its head, so stepping on from the end leads back to the first
// element. Loops must compare with the end before they step.
template <typename P>
inline RuxListIteratorT<P> RuxUnorderedMapIteratorNext(RuxListIteratorT<P> it)
{
    return {it.link->next};
}

namespace rux::detail
{
template <typename K, typename V, typename I>
using MapIterator = RuxListIteratorT<RuxPairT<K, V>>;

// Only for links to real elements. The list head carries no value, so callers compare with the end
// first or stay within a bucket's count.
template <typename K, typename V, typename I>
const K* MapKeyAt(const RuxListLink* link)
{
    return &static_cast<const RuxListNodeT<RuxPairT<K, V>>*>(link)->value.first;
}

// With 7 buckets a hash of 10 gives bucket 3. The smallest table entry is 2, so the modulo never
// divides by zero. The pointer goes stale when a rehash replaces the vector.
template <typename K, typename V, typename I>
RuxUnorderedBucketT<K, V>* MapBucketOf(RuxUnorderedMapT<K, V, I>* x, const K* key)
{
    return x->buckets.begin + x->hash(key) % RuxVectorSize(&x->buckets);
}

// Walks the key's bucket; answers the first element with an equal key, or the position after the
// bucket's last element.
template <typename K, typename V, typename I>
RuxListLink* MapWalk(RuxUnorderedBucketT<K, V>* bucket, const K* key, bool* found)
{
    // An empty bucket has count 0 and points at the list's end, so the loop is skipped and the end
    // is answered. Found or not, a node inserted before the answered link keeps the bucket
    // contiguous.
    RuxListLink* link = bucket->first.link;
    for (size_t i = 0; i < bucket->count; ++i, link = link->next)
    {
        if (RuxValueOps<K>::Equal(MapKeyAt<K, V, I>(link), key))
        {
            *found = true;
            return link;
        }
    }
    *found = false;
    return link;
}

// Points every bucket at its first element by one walk over the list (buckets are contiguous).
template <typename K, typename V, typename I>
void MapFindBucketStarts(RuxUnorderedMapT<K, V, I>* x)
{
    RuxListLink* end = &x->elements;
    for (auto* b = x->buckets.begin; b != x->buckets.end; ++b) b->first.link = end;
    for (RuxListLink* link = x->elements.next; link != end; link = link->next)
    {
        auto* bucket = MapBucketOf(x, MapKeyAt<K, V, I>(link));
        // The end still stands for "no start yet"; later elements of the same bucket leave the
        // link alone.
        if (bucket->first.link == end)
            bucket->first.link = link;
    }
}

// Copies other's elements and bucket counts into x, using the given allocators.
template <typename K, typename V, typename I>
RuxUnorderedMapT<K, V, I>* MapConstructFrom(RuxUnorderedMapT<K, V, I>* x,
                                            const RuxUnorderedMapT<K, V, I>* other,
                                            RuxAllocator* bucketAllocator,
                                            RuxAllocator* elementAllocator)
{
    typedef RuxUnorderedMapT<K, V, I> Map;
    auto* source = const_cast<Map*>(other);
    x->size = 0;
    x->hash = other->hash;
    RuxListConstructDefault(&x->elements, elementAllocator);
    // Copies the counts, which stay right because hash and bucket count are the same, and the
    // links, which point into other's list until MapFindBucketStarts replaces them.
    if (!RuxVectorConstructRange(&x->buckets, other->buckets.begin, other->buckets.end,
                                 bucketAllocator))
        return nullptr;
    if (!RuxListInsertRange(&x->elements, RuxListEnd(&x->elements), RuxListBegin(&source->elements),
                            RuxListEnd(&source->elements)))
    {
        RuxVectorDestruct(&x->buckets);
        return nullptr;
    }
    x->size = other->size;
    // Needs the complete list in the source's order, which is what keeps each bucket contiguous in
    // the copy.
    MapFindBucketStarts(x);
    return x;
}

template <typename K, typename V, typename I>
MapIterator<K, V, I> MapInsert(RuxUnorderedMapT<K, V, I>* x, const RuxPairT<K, V>* pair,
                               bool unique, bool* inserted);
}  // namespace rux::detail

// The first table value not below n.
template <typename I>
size_t RuxUnorderedMapBucketCountFor(size_t n)
{
    RUX_CONTAINER_CHECK(I, "Rehash", n <= 4294967291u, "n <= 4294967291");
    // For example 0 gives 2, 4 gives 7 and 17 gives 17.
    for (size_t count : kRuxUnorderedMapBucketCounts)
        if (count >= n)
            return count;
    return kRuxUnorderedMapBucketCounts[31];
}

// minimumBuckets is rounded up to a table entry; null is answered when the bucket vector cannot be
// built. x must already be at its final address, because every bucket receives the address of its
// list head.
template <typename K, typename V, typename I>
RuxUnorderedMapT<K, V, I>* RuxUnorderedMapConstruct(
    RuxUnorderedMapT<K, V, I>* x, typename RuxUnorderedMapT<K, V, I>::HashFunction hash,
    size_t minimumBuckets, RuxAllocator* bucketAllocator, RuxAllocator* elementAllocator)
{
    x->size = 0;
    x->hash = hash;
    RuxListConstructDefault(&x->elements, elementAllocator);
    const RuxUnorderedBucketT<K, V> empty{{&x->elements}, 0};
    if (!RuxVectorConstructN(&x->buckets, RuxUnorderedMapBucketCountFor<I>(minimumBuckets), &empty,
                             bucketAllocator))
        return nullptr;
    return x;
}

template <typename K, typename V, typename I>
RuxUnorderedMapT<K, V, I>* RuxUnorderedMapConstructCopy(RuxUnorderedMapT<K, V, I>* x,
                                                        const RuxUnorderedMapT<K, V, I>* other)
{
    return rux::detail::MapConstructFrom(x, other, other->buckets.allocator,
                                         other->elements.allocator);
}

template <typename K, typename V, typename I>
void RuxUnorderedMapDestruct(RuxUnorderedMapT<K, V, I>* x)
{
    RuxListDestruct(&x->elements);
    RuxVectorDestruct(&x->buckets);
    x->size = 0;
}

// False unless both maps use the same allocators.
template <typename K, typename V, typename I>
bool RuxUnorderedMapSwap(RuxUnorderedMapT<K, V, I>* x, RuxUnorderedMapT<K, V, I>* other)
{
    if (x == other)
        return true;
    // After the swap each map frees nodes and buckets that the other one allocated, so the
    // allocators have to match.
    if (x->elements.allocator != other->elements.allocator ||
        x->buckets.allocator != other->buckets.allocator)
        return false;
    RuxListSwap(&x->elements, &other->elements);
    RuxVectorSwap(&x->buckets, &other->buckets);
    const size_t size = x->size;
    x->size = other->size;
    other->size = size;
    const auto hash = x->hash;
    x->hash = other->hash;
    other->hash = hash;
    // Links to elements stay right because the nodes change owner with the lists. An empty bucket
    // still holds the head address of the map it came from and is pointed at its new one.
    for (RuxUnorderedMapT<K, V, I>* map : {x, other})
        for (auto* b = map->buckets.begin; b != map->buckets.end; ++b)
            if (b->count == 0)
                b->first.link = &map->elements;
    return true;
}

// Builds the copy aside with x's allocators and swaps it in, so a failure leaves x as it was.
template <typename K, typename V, typename I>
RuxUnorderedMapT<K, V, I>* RuxUnorderedMapAssign(RuxUnorderedMapT<K, V, I>* x,
                                                 const RuxUnorderedMapT<K, V, I>* other)
{
    if (x == other)
        return x;
    RuxUnorderedMapT<K, V, I> copy;
    if (!rux::detail::MapConstructFrom(&copy, other, x->buckets.allocator, x->elements.allocator))
        return nullptr;
    // Not refused, since copy was built with x's allocators. Afterwards copy holds the old
    // contents of x, which the next line frees; other's hash function comes over too.
    RuxUnorderedMapSwap(x, &copy);
    RuxUnorderedMapDestruct(&copy);
    return x;
}

// Iteration follows the list, so elements come grouped by bucket, and a rehash can change their
// order.
template <typename K, typename V, typename I>
RuxListIteratorT<RuxPairT<K, V>> RuxUnorderedMapBegin(RuxUnorderedMapT<K, V, I>* x)
{
    return RuxListBegin(&x->elements);
}
template <typename K, typename V, typename I>
RuxListIteratorT<RuxPairT<K, V>> RuxUnorderedMapEnd(RuxUnorderedMapT<K, V, I>* x)
{
    return RuxListEnd(&x->elements);
}
template <typename K, typename V, typename I>
RuxListIteratorT<const RuxPairT<K, V>> RuxUnorderedMapBeginConst(const RuxUnorderedMapT<K, V, I>* x)
{
    return RuxListBeginConst(&x->elements);
}
template <typename K, typename V, typename I>
RuxListIteratorT<const RuxPairT<K, V>> RuxUnorderedMapEndConst(const RuxUnorderedMapT<K, V, I>* x)
{
    return RuxListEndConst(&x->elements);
}
template <typename K, typename V, typename I>
size_t RuxUnorderedMapSize(const RuxUnorderedMapT<K, V, I>* x)
{
    return x->size;
}
template <typename K, typename V, typename I>
bool RuxUnorderedMapEmpty(const RuxUnorderedMapT<K, V, I>* x)
{
    return x->size == 0;
}
template <typename K, typename V, typename I>
size_t RuxUnorderedMapBucketCount(const RuxUnorderedMapT<K, V, I>* x)
{
    return RuxVectorSize(&x->buckets);
}
template <typename K, typename V, typename I>
size_t RuxUnorderedMapNodeSize(const RuxUnorderedMapT<K, V, I>*)
{
    return sizeof(RuxListNodeT<RuxPairT<K, V>>);
}

template <typename K, typename V, typename I>
RuxListIteratorT<RuxPairT<K, V>> RuxUnorderedMapFind(RuxUnorderedMapT<K, V, I>* x,
                                                     const rux::detail::Exactly<K>* key)
{
    bool found;
    RuxListLink* link =
        rux::detail::MapWalk<K, V, I>(rux::detail::MapBucketOf(x, key), key, &found);
    // Without a match, MapWalk answers the position after the bucket, which may be another
    // bucket's first element, so the end is answered instead.
    return found ? RuxListIteratorT<RuxPairT<K, V>>{link} : RuxUnorderedMapEnd(x);
}
template <typename K, typename V, typename I>
RuxListIteratorT<const RuxPairT<K, V>> RuxUnorderedMapFindConst(const RuxUnorderedMapT<K, V, I>* x,
                                                                const rux::detail::Exactly<K>* key)
{
    return {RuxUnorderedMapFind(const_cast<RuxUnorderedMapT<K, V, I>*>(x), key).link};
}

// The run of elements whose key equals key ((end, end) when there is none).
template <typename K, typename V, typename I>
RuxUnorderedMapRangeT<RuxPairT<K, V>> RuxUnorderedMapEqualRange(RuxUnorderedMapT<K, V, I>* x,
                                                                const rux::detail::Exactly<K>* key)
{
    RuxListIteratorT<RuxPairT<K, V>> first = RuxUnorderedMapFind(x, key);
    RuxListLink* last = first.link;
    // Equal keys are adjacent, so the first different key ends the run. When nothing was found,
    // first is the end already and the loop does not start.
    while (last != &x->elements && RuxValueOps<K>::Equal(rux::detail::MapKeyAt<K, V, I>(last), key))
        last = last->next;
    return {first, {last}};
}
template <typename K, typename V, typename I>
RuxUnorderedMapRangeT<const RuxPairT<K, V>> RuxUnorderedMapEqualRangeConst(
    const RuxUnorderedMapT<K, V, I>* x, const rux::detail::Exactly<K>* key)
{
    auto range = RuxUnorderedMapEqualRange(const_cast<RuxUnorderedMapT<K, V, I>*>(x), key);
    return {{range.first.link}, {range.last.link}};
}

template <typename K, typename V, typename I>
size_t RuxUnorderedMapCount(const RuxUnorderedMapT<K, V, I>* x, const rux::detail::Exactly<K>* key)
{
    auto range = RuxUnorderedMapEqualRangeConst(x, key);
    size_t n = 0;
    for (const RuxListLink* link = range.first.link; link != range.last.link; link = link->next)
        ++n;
    return n;
}

// Grows to the first table value not below n buckets; nothing when there are that many already.
// False, with the map unchanged, when the new buckets cannot be had.
template <typename K, typename V, typename I>
bool RuxUnorderedMapRehash(RuxUnorderedMapT<K, V, I>* x, size_t n)
{
    typedef RuxUnorderedMapT<K, V, I> Map;
    if (RuxVectorSize(&x->buckets) >= n)
        return true;
    typename Map::List old;
    RuxListConstructDefault(&old, x->elements.allocator);
    typename Map::Buckets oldBuckets;
    // Carries the head of x->elements because these buckets belong to x once the vectors are
    // swapped.
    const RuxUnorderedBucketT<K, V> empty{{&x->elements}, 0};
    if (!RuxVectorConstructN(&oldBuckets, RuxUnorderedMapBucketCountFor<I>(n), &empty,
                             x->buckets.allocator))
        return false;
    // From here old holds all the elements, and x is an empty map with the new buckets that is
    // filled again run by run.
    RuxListSwap(&x->elements, &old);
    RuxVectorSwap(&x->buckets, &oldBuckets);
    x->size = 0;
    while (old.next != &old)
    {
        RuxListLink* first = old.next;
        const K* key = rux::detail::MapKeyAt<K, V, I>(first);
        RuxListLink* last = first->next;
        // Equal keys share a hash and must stay adjacent, so a run is measured and moved whole.
        // Keys 5, 5, 9 give a run of 2 and then one of 1.
        size_t run = 1;
        for (; last != &old && RuxValueOps<K>::Equal(rux::detail::MapKeyAt<K, V, I>(last), key);
             last = last->next)
            ++run;
        auto* bucket = rux::detail::MapBucketOf(x, key);
        // The run goes before the bucket's present first element, or to the end of the list when
        // the bucket is empty. Either way the bucket stays contiguous and the run becomes its new
        // start.
        RuxListSplice(&x->elements, bucket->first, &old, RuxListIteratorT<RuxPairT<K, V>>{first},
                      RuxListIteratorT<RuxPairT<K, V>>{last});
        bucket->first.link = first;
        bucket->count += run;
        x->size += run;
    }
    RuxVectorDestruct(&oldBuckets);
    RuxListDestruct(&old);
    return true;
}

namespace rux::detail
{
template <typename K, typename V, typename I>
MapIterator<K, V, I> MapInsert(RuxUnorderedMapT<K, V, I>* x, const RuxPairT<K, V>* pair,
                               bool unique, bool* inserted)
{
    *inserted = false;
    // A failed rehash only makes buckets longer; the insertion goes on.
    RuxUnorderedMapRehash(x, x->size + 1);
    // Looked up only after the rehash, which may have replaced the bucket vector. Since growing
    // comes before the search, inserting a key that is already present can still rehash.
    auto* bucket = MapBucketOf(x, &pair->first);
    bool found;
    RuxListLink* at = MapWalk<K, V, I>(bucket, &pair->first, &found);
    if (unique && found)
        return {at};
    // at is the first equal key or the position behind the bucket, so inserting before it keeps
    // equal keys adjacent and other buckets whole.
    RuxListIteratorT<RuxPairT<K, V>> node =
        RuxListInsert(&x->elements, RuxListIteratorT<RuxPairT<K, V>>{at}, pair);
    // Bucket and size are not updated yet, so a failed insertion leaves the contents as they were,
    // though the table may have grown.
    if (!node.link)
        return node;
    // True when the bucket was empty, with at being the end, or when its first element has an
    // equal key and the new node went before it. In both cases the new node is the bucket's start.
    if (at == bucket->first.link)
        bucket->first = node;
    ++bucket->count;
    ++x->size;
    *inserted = true;
    return node;
}
}  // namespace rux::detail

// Unique keys: an element with an equal key is answered with inserted false.
template <typename K, typename V, typename I>
RuxUnorderedMapInsertResultT<RuxPairT<K, V>> RuxUnorderedMapInsert(RuxUnorderedMapT<K, V, I>* x,
                                                                   const RuxPairT<K, V>* pair)
{
    bool inserted;
    RuxListIteratorT<RuxPairT<K, V>> position = rux::detail::MapInsert(x, pair, true, &inserted);
    return {position, inserted};
}

// Equal keys allowed: the new element goes before the first one with an equal key. Null link on
// failure.
template <typename K, typename V, typename I>
RuxListIteratorT<RuxPairT<K, V>> RuxUnorderedMapInsertEqual(RuxUnorderedMapT<K, V, I>* x,
                                                            const RuxPairT<K, V>* pair)
{
    bool inserted;
    return rux::detail::MapInsert(x, pair, false, &inserted);
}

// Answers the next position.
template <typename K, typename V, typename I>
RuxListIteratorT<RuxPairT<K, V>> RuxUnorderedMapErase(RuxUnorderedMapT<K, V, I>* x,
                                                      RuxListIteratorT<RuxPairT<K, V>> pos)
{
    RUX_CONTAINER_CHECK(I, "Erase", x->size != 0, "x->size != 0");
    RUX_CONTAINER_CHECK(I, "Erase", pos.link != &x->elements, "pos != end");
    // The key lives in the node, so the bucket must be found before RuxListErase; the same holds
    // for reading next.
    auto* b = rux::detail::MapBucketOf(x, rux::detail::MapKeyAt<K, V, I>(pos.link));
    RUX_CONTAINER_CHECK(I, "Erase", b->count != 0, "b->count != 0");
    RuxListLink* next = pos.link->next;
    // With a count above 1, next is in the same bucket because buckets are contiguous. With a
    // count of 1 it belongs to another bucket or is the end, so the bucket is marked empty.
    if (b->first.link == pos.link)
        b->first.link = b->count == 1 ? &x->elements : next;
    --b->count;
    --x->size;
    RuxListErase(&x->elements, pos);
    return {next};
}

// Goes one by one because each element has to be taken off its own bucket's count. last must be
// reachable from first; it is not erased itself.
template <typename K, typename V, typename I>
RuxListIteratorT<RuxPairT<K, V>> RuxUnorderedMapEraseRange(RuxUnorderedMapT<K, V, I>* x,
                                                           RuxListIteratorT<RuxPairT<K, V>> first,
                                                           RuxListIteratorT<RuxPairT<K, V>> last)
{
    while (first.link != last.link) first = RuxUnorderedMapErase(x, first);
    return last;
}

// Answers the number of elements erased.
template <typename K, typename V, typename I>
size_t RuxUnorderedMapEraseKey(RuxUnorderedMapT<K, V, I>* x, const rux::detail::Exactly<K>* key)
{
    size_t n = 0;
    RuxListIteratorT<RuxPairT<K, V>> it = RuxUnorderedMapFind(x, key);
    // key is read again after each erase, so it must not point into an element that this call
    // removes.
    while (it.link != &x->elements &&
           RuxValueOps<K>::Equal(rux::detail::MapKeyAt<K, V, I>(it.link), key))
    {
        it = RuxUnorderedMapErase(x, it);
        ++n;
    }
    return n;
}

// Empties the map; the bucket count stays.
template <typename K, typename V, typename I>
void RuxUnorderedMapClear(RuxUnorderedMapT<K, V, I>* x)
{
    RuxListClear(&x->elements);
    // The nodes are gone, so every link to one has to be replaced by the end.
    for (auto* b = x->buckets.begin; b != x->buckets.end; ++b)
    {
        b->first.link = &x->elements;
        b->count = 0;
    }
    x->size = 0;
}

// Smallest and largest bucket, for diagnostics.
template <typename K, typename V, typename I>
void RuxUnorderedMapBucketStatistics(const RuxUnorderedMapT<K, V, I>* x, size_t* smallest,
                                     size_t* largest)
{
    *smallest = SIZE_MAX;
    *largest = 0;
    // A single empty bucket makes smallest 0. A constructed map has at least 2 buckets, so
    // SIZE_MAX does not survive the loop.
    for (const auto* b = x->buckets.begin; b != x->buckets.end; ++b)
    {
        *smallest = b->count < *smallest ? b->count : *smallest;
        *largest = b->count > *largest ? b->count : *largest;
    }
}

// Makes a named constant for one operation of one map type, such as
// RuxUnordered_RuxString__RuxVoidPtrFind. Names are formed by token pasting, so K and V must be
// single identifiers; inline allows the header in several source files.
#define RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, name) \
    inline constexpr auto M##name = &RuxUnorderedMap##name<K, V, I>

// Declares RuxPair_K__V, RuxUnorderedBucket_K__V, RuxUnordered_K__V and the map's named
// operations. Use once per key and value type, in the header of the module that needs the map.
#define RUX_UNORDERED_MAP_INSTANCE(K, V)                                                        \
    RUX_PAIR_INSTANCE(K, V);                                                                    \
    typedef RuxUnorderedBucketT<K, V> RuxUnorderedBucket_##K##__##V;                            \
    RUX_CONTAINER_INSTANCE_TAG(RuxUnordered_##K##__##V##_ListInstance,                          \
                               "RuxList_RuxPair_" #K "__" #V);                                  \
    RUX_CONTAINER_INSTANCE_TAG(RuxUnordered_##K##__##V##_BucketInstance,                        \
                               "RuxVector_RuxUnorderedBucket_" #K "__" #V);                     \
    struct RuxUnordered_##K##__##V##_Instance                                                   \
    {                                                                                           \
        static constexpr const char* kName = "RuxUnordered_" #K "__" #V;                        \
        static const char* Path() { return RUX_SOURCE_PATH; }                                   \
        typedef RuxUnordered_##K##__##V##_ListInstance ListInstance;                            \
        typedef RuxUnordered_##K##__##V##_BucketInstance BucketInstance;                        \
    };                                                                                          \
    typedef RuxUnorderedMapT<K, V, RuxUnordered_##K##__##V##_Instance> RuxUnordered_##K##__##V; \
    typedef RuxListIteratorT<RuxPair_##K##__##V> RuxUnordered_##K##__##V##Iterator;             \
    typedef RuxListIteratorT<const RuxPair_##K##__##V> RuxUnordered_##K##__##V##ConstIterator;  \
    typedef RuxUnorderedMapInsertResultT<RuxPair_##K##__##V>                                    \
        RuxUnordered_##K##__##V##InsertResult;                                                  \
    RUX_UNORDERED_MAP_OPERATIONS_(RuxUnordered_##K##__##V, K, V, RuxUnordered_##K##__##V##_Instance)

// A new operation needs a line here to get its name per map type. The last line has no semicolon
// because the macro's user writes it.
#define RUX_UNORDERED_MAP_OPERATIONS_(M, K, V, I)              \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, Construct);       \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, ConstructCopy);   \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, Assign);          \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, Destruct);        \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, Swap);            \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, Begin);           \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, End);             \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, BeginConst);      \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, EndConst);        \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, Size);            \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, Empty);           \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, BucketCount);     \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, Find);            \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, FindConst);       \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, EqualRange);      \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, EqualRangeConst); \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, Count);           \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, Insert);          \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, InsertEqual);     \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, Erase);           \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, EraseRange);      \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, EraseKey);        \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, Clear);           \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, Rehash);          \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, NodeSize);        \
    RUX_UNORDERED_MAP_OPERATION_(M, K, V, I, BucketStatistics)
