#pragma once
// Vector scheme: contiguous elements in storage from the vector's allocator.
//
//   RUX_VECTOR_INSTANCE(RuxString);   // in RuxString.h: declares RuxVector_RuxString and
//                                     // RuxVector_RuxStringPushBack, ...At, ...Insert, ...
//
// The generic names (RuxVectorPushBack(&v, &e), ...) work on every instance. Growth: PushBack and
// Insert on a full vector move to twice the size (2 for an empty one); InsertN and InsertRange
// move to max(2 x capacity (2 x count without storage), new size); Reserve(n) moves to exactly n.
// Storage moves copy-construct the elements and destruct the old ones. Inside the storage,
// elements change places by Swap, so a failed element copy leaves the vector as it was. Element
// types whose Swap may fail (copy-swap types, vectors) are never rearranged by Swap: their
// in-place insertions and erasures build the result in fresh storage of the same capacity and
// install it only when every copy succeeded (Erase and EraseRange then answer null on failure),
// and Sort is not offered for them. Every failed operation leaves the vector as it was.

#include "RuxContainer.h"
#include "RuxIterator.h"

template <typename T, typename Instance>
struct RuxVectorT
{
    typedef T Value;
    typedef Instance InstanceTag;

    RuxAllocator* allocator;
    T* begin;  // null without storage
    T* end;
    T* limit;  // one past the storage
};

namespace rux::detail
{
template <typename T>
void DestructBackwards(T* first, T* last)
{
    while (last != first) RuxValueOps<T>::Destruct(--last);
}

// Copy-constructs [first, last) to destination; on failure destructs what it made.
template <typename T>
bool CopyConstructRange(T* destination, const T* first, const T* last)
{
    T* out = destination;
    for (const T* in = first; in != last; ++in, ++out)
    {
        if (!RuxValueOps<T>::ConstructCopy(out, in))
        {
            DestructBackwards(destination, out);
            return false;
        }
    }
    return true;
}

template <typename T>
bool FillConstruct(T* destination, size_t n, const T* element)
{
    for (size_t i = 0; i < n; ++i)
    {
        if (!RuxValueOps<T>::ConstructCopy(destination + i, element))
        {
            DestructBackwards(destination, destination + i);
            return false;
        }
    }
    return true;
}

template <typename T>
void SwapReverse(T* first, T* last)
{
    while (first < last && first < --last) RuxValueOps<T>::Swap(first++, last);
}

// Brings [middle, last) in front of [first, middle).
template <typename T>
void SwapRotate(T* first, T* middle, T* last)
{
    SwapReverse(first, middle);
    SwapReverse(middle, last);
    SwapReverse(first, last);
}

template <typename T, typename I>
void VectorInstall(RuxVectorT<T, I>* x, T* storage, size_t size, size_t capacity)
{
    if (x->begin)
    {
        DestructBackwards(x->begin, x->end);
        RuxAllocatorDeallocate(x->allocator, x->begin,
                               BytesOf<T>(static_cast<size_t>(x->limit - x->begin)));
    }
    x->begin = storage;
    x->end = storage + size;
    x->limit = storage + capacity;
}

// Where the new elements of an insertion come from: n copies of one element, or a range.
template <typename T>
struct InsertSource
{
    const T* first;
    size_t n;
    bool repeat;
    const T* at(size_t i) const { return repeat ? first : first + i; }
};

// Moves the vector to new storage of the given capacity with the source inserted at index.
template <typename T, typename I>
bool VectorMoveInsert(RuxVectorT<T, I>* x, size_t capacity, size_t index,
                      const InsertSource<T>& source)
{
    const size_t size = static_cast<size_t>(x->end - x->begin);
    T* storage = AllocateElements<T>(x->allocator, capacity);
    if (!storage)
        return false;
    bool ok = CopyConstructRange(storage, x->begin, x->begin + index);
    size_t made = ok ? index : 0;
    for (size_t i = 0; ok && i < source.n; ++i)
    {
        ok = RuxValueOps<T>::ConstructCopy(storage + made, source.at(i)) != nullptr;
        if (ok)
            ++made;
    }
    if (ok)
    {
        ok = CopyConstructRange(storage + made, x->begin + index, x->end);
        if (ok)
            made = size + source.n;
    }
    if (!ok)
    {
        DestructBackwards(storage, storage + made);
        RuxAllocatorDeallocate(x->allocator, storage, BytesOf<T>(capacity));
        return false;
    }
    VectorInstall(x, storage, size + source.n, capacity);
    return true;
}

// Inserts into free room: copies go behind the end first, then rotate into place.
template <typename T, typename I>
bool VectorInsertInPlace(RuxVectorT<T, I>* x, size_t index, const InsertSource<T>& source)
{
    if constexpr (SwapMayFail<T>)
        return VectorMoveInsert(x, static_cast<size_t>(x->limit - x->begin), index, source);
    T* end = x->end;
    for (size_t i = 0; i < source.n; ++i)
    {
        if (!RuxValueOps<T>::ConstructCopy(end + i, source.at(i)))
        {
            DestructBackwards(end, end + i);
            return false;
        }
    }
    x->end = end + source.n;
    SwapRotate(x->begin + index, end, x->end);
    return true;
}

// Moves the vector to new storage of the same capacity without [first, last).
template <typename T, typename I>
bool VectorMoveErase(RuxVectorT<T, I>* x, T* first, T* last)
{
    const size_t capacity = static_cast<size_t>(x->limit - x->begin);
    const size_t before = static_cast<size_t>(first - x->begin);
    const size_t after = static_cast<size_t>(x->end - last);
    T* storage = AllocateElements<T>(x->allocator, capacity);
    if (!storage)
        return false;
    if (!CopyConstructRange(storage, x->begin, first))
    {
        RuxAllocatorDeallocate(x->allocator, storage, BytesOf<T>(capacity));
        return false;
    }
    if (!CopyConstructRange(storage + before, last, x->end))
    {
        DestructBackwards(storage, storage + before);
        RuxAllocatorDeallocate(x->allocator, storage, BytesOf<T>(capacity));
        return false;
    }
    VectorInstall(x, storage, before + after, capacity);
    return true;
}
}  // namespace rux::detail

template <typename T, typename I>
RuxVectorT<T, I>* RuxVectorConstructDefault(RuxVectorT<T, I>* x, RuxAllocator* allocator)
{
    x->allocator = allocator;
    x->begin = x->end = x->limit = nullptr;
    return x;
}

template <typename T, typename I>
RuxVectorT<T, I>* RuxVectorConstructN(RuxVectorT<T, I>* x, size_t n,
                                      const rux::detail::Exactly<T>* element,
                                      RuxAllocator* allocator)
{
    RuxVectorConstructDefault(x, allocator);
    if (n == 0)
        return x;
    T* storage = rux::detail::AllocateElements<T>(allocator, n);
    if (!storage)
        return nullptr;
    if (!rux::detail::FillConstruct(storage, n, element))
    {
        RuxAllocatorDeallocate(allocator, storage, rux::detail::BytesOf<T>(n));
        return nullptr;
    }
    x->begin = storage;
    x->end = x->limit = storage + n;
    return x;
}

template <typename T, typename I>
RuxVectorT<T, I>* RuxVectorConstructRange(RuxVectorT<T, I>* x, const rux::detail::Exactly<T>* first,
                                          const rux::detail::Exactly<T>* last,
                                          RuxAllocator* allocator)
{
    RUX_CONTAINER_CHECK(I, "ConstructRange", first <= last, "first <= last");
    RuxVectorConstructDefault(x, allocator);
    const size_t n = static_cast<size_t>(last - first);
    if (n == 0)
        return x;
    T* storage = rux::detail::AllocateElements<T>(allocator, n);
    if (!storage)
        return nullptr;
    if (!rux::detail::CopyConstructRange(storage, first, last))
    {
        RuxAllocatorDeallocate(allocator, storage, rux::detail::BytesOf<T>(n));
        return nullptr;
    }
    x->begin = storage;
    x->end = x->limit = storage + n;
    return x;
}

template <typename T, typename I>
RuxVectorT<T, I>* RuxVectorConstructCopy(RuxVectorT<T, I>* x, const RuxVectorT<T, I>* other)
{
    return RuxVectorConstructRange(x, other->begin, other->end, other->allocator);
}

template <typename T, typename I>
void RuxVectorDestruct(RuxVectorT<T, I>* x)
{
    rux::detail::VectorInstall<T, I>(x, nullptr, 0, 0);
}

template <typename T, typename I>
size_t RuxVectorSize(const RuxVectorT<T, I>* x)
{
    return static_cast<size_t>(x->end - x->begin);
}
template <typename T, typename I>
size_t RuxVectorCapacity(const RuxVectorT<T, I>* x)
{
    return static_cast<size_t>(x->limit - x->begin);
}
// Reported for callers; nothing enforces it.
template <typename T, typename I>
size_t RuxVectorMaxSize(const RuxVectorT<T, I>*)
{
    return 4294967295u / sizeof(T);
}
template <typename T, typename I>
bool RuxVectorEmpty(const RuxVectorT<T, I>* x)
{
    return x->end == x->begin;
}
template <typename T, typename I>
RuxAllocator* RuxVectorGetAllocator(const RuxVectorT<T, I>* x)
{
    return x->allocator;
}
template <typename T, typename I>
T* RuxVectorAt(RuxVectorT<T, I>* x, size_t index)
{
    return x->begin + index;
}
template <typename T, typename I>
const T* RuxVectorAtConst(const RuxVectorT<T, I>* x, size_t index)
{
    return x->begin + index;
}
template <typename T, typename I>
T* RuxVectorFront(RuxVectorT<T, I>* x)
{
    return x->begin;
}
template <typename T, typename I>
const T* RuxVectorFrontConst(const RuxVectorT<T, I>* x)
{
    return x->begin;
}
template <typename T, typename I>
T* RuxVectorBack(RuxVectorT<T, I>* x)
{
    return x->end - 1;
}
template <typename T, typename I>
const T* RuxVectorBackConst(const RuxVectorT<T, I>* x)
{
    return x->end - 1;
}
template <typename T, typename I>
T* RuxVectorBegin(RuxVectorT<T, I>* x)
{
    return x->begin;
}
template <typename T, typename I>
T* RuxVectorEnd(RuxVectorT<T, I>* x)
{
    return x->end;
}
template <typename T, typename I>
const T* RuxVectorBeginConst(const RuxVectorT<T, I>* x)
{
    return x->begin;
}
template <typename T, typename I>
const T* RuxVectorEndConst(const RuxVectorT<T, I>* x)
{
    return x->end;
}
template <typename T, typename I>
RuxReverseIteratorT<T> RuxVectorReverseBegin(RuxVectorT<T, I>* x)
{
    return {x->end};
}
template <typename T, typename I>
RuxReverseIteratorT<T> RuxVectorReverseEnd(RuxVectorT<T, I>* x)
{
    return {x->begin};
}
template <typename T, typename I>
RuxReverseIteratorT<const T> RuxVectorReverseBeginConst(const RuxVectorT<T, I>* x)
{
    return {x->end};
}
template <typename T, typename I>
RuxReverseIteratorT<const T> RuxVectorReverseEndConst(const RuxVectorT<T, I>* x)
{
    return {x->begin};
}

template <typename T, typename I>
bool RuxVectorReserve(RuxVectorT<T, I>* x, size_t n)
{
    if (RuxVectorCapacity(x) >= n)
        return true;
    return rux::detail::VectorMoveInsert(x, n, RuxVectorSize(x),
                                         rux::detail::InsertSource<T>{nullptr, 0, false});
}

template <typename T, typename I>
bool RuxVectorPushBack(RuxVectorT<T, I>* x, const rux::detail::Exactly<T>* element)
{
    if (x->end == x->limit)
    {
        const size_t size = RuxVectorSize(x);
        return rux::detail::VectorMoveInsert(x, x->begin ? 2 * size : 2, size,
                                             rux::detail::InsertSource<T>{element, 1, true});
    }
    if (!RuxValueOps<T>::ConstructCopy(x->end, element))
        return false;
    ++x->end;
    return true;
}

template <typename T, typename I>
void RuxVectorPopBack(RuxVectorT<T, I>* x)
{
    RuxValueOps<T>::Destruct(--x->end);
}

template <typename T, typename I>
T* RuxVectorInsert(RuxVectorT<T, I>* x, T* pos, const rux::detail::Exactly<T>* element)
{
    RUX_CONTAINER_CHECK(I, "Insert", (pos >= x->begin) && (pos <= x->end),
                        "(pos >= x->begin) && (pos <= x->end)");
    const size_t index = static_cast<size_t>(pos - x->begin);
    const rux::detail::InsertSource<T> source{element, 1, true};
    if (x->end == x->limit)
    {
        const size_t size = RuxVectorSize(x);
        if (!rux::detail::VectorMoveInsert(x, x->begin ? 2 * size : 2, index, source))
            return nullptr;
    }
    else if (!rux::detail::VectorInsertInPlace(x, index, source))
    {
        return nullptr;
    }
    return x->begin + index;
}

namespace rux::detail
{
template <typename T, typename I>
bool VectorInsertMany(RuxVectorT<T, I>* x, size_t index, const InsertSource<T>& source)
{
    const size_t size = RuxVectorSize(x);
    const size_t capacity = RuxVectorCapacity(x);
    if (source.n > capacity - size)
    {
        const size_t doubled = x->begin ? 2 * capacity : 2 * source.n;
        const size_t needed = size + source.n;
        return VectorMoveInsert(x, doubled > needed ? doubled : needed, index, source);
    }
    return VectorInsertInPlace(x, index, source);
}
}  // namespace rux::detail

template <typename T, typename I>
bool RuxVectorInsertN(RuxVectorT<T, I>* x, T* pos, size_t n, const rux::detail::Exactly<T>* element)
{
    RUX_CONTAINER_CHECK(I, "InsertN", (pos >= x->begin) && (pos <= x->end),
                        "(pos >= x->begin) && (pos <= x->end)");
    if (n == 0)
        return true;
    return rux::detail::VectorInsertMany(x, static_cast<size_t>(pos - x->begin),
                                         rux::detail::InsertSource<T>{element, n, true});
}

template <typename T, typename I>
bool RuxVectorInsertRange(RuxVectorT<T, I>* x, T* pos, const rux::detail::Exactly<T>* first,
                          const rux::detail::Exactly<T>* last)
{
    RUX_CONTAINER_CHECK(I, "InsertRange", first <= last, "first <= last");
    if (first == last)
        return true;
    RUX_CONTAINER_CHECK(I, "InsertRange", (pos >= x->begin) && (pos <= x->end),
                        "(pos >= x->begin) && (pos <= x->end)");
    return rux::detail::VectorInsertMany(
        x, static_cast<size_t>(pos - x->begin),
        rux::detail::InsertSource<T>{first, static_cast<size_t>(last - first), false});
}

template <typename T, typename I>
T* RuxVectorErase(RuxVectorT<T, I>* x, T* pos)
{
    RUX_CONTAINER_CHECK(I, "Erase", (pos >= x->begin) && (pos < x->end),
                        "(pos >= x->begin) && (pos < x->end)");
    if constexpr (rux::detail::SwapMayFail<T>)
    {
        const size_t index = static_cast<size_t>(pos - x->begin);
        return rux::detail::VectorMoveErase(x, pos, pos + 1) ? x->begin + index : nullptr;
    }
    rux::detail::SwapRotate(pos, pos + 1, x->end);
    RuxValueOps<T>::Destruct(--x->end);
    return pos;
}

template <typename T, typename I>
T* RuxVectorEraseRange(RuxVectorT<T, I>* x, T* first, T* last)
{
    RUX_CONTAINER_CHECK(I, "EraseRange", first <= last, "first <= last");
    RUX_CONTAINER_CHECK(
        I, "EraseRange",
        (first >= x->begin) && (first <= x->end) && (last >= x->begin) && (last <= x->end),
        "(first >= x->begin) && (first <= x->end) && (last >= x->begin) && (last <= x->end)");
    if (first == last)
        return first;
    if constexpr (rux::detail::SwapMayFail<T>)
    {
        const size_t index = static_cast<size_t>(first - x->begin);
        return rux::detail::VectorMoveErase(x, first, last) ? x->begin + index : nullptr;
    }
    rux::detail::SwapRotate(first, last, x->end);
    T* newEnd = x->end - (last - first);
    rux::detail::DestructBackwards(newEnd, x->end);
    x->end = newEnd;
    return first;
}

template <typename T, typename I>
void RuxVectorClear(RuxVectorT<T, I>* x)
{
    rux::detail::DestructBackwards(x->begin, x->end);
    x->end = x->begin;
}

template <typename T, typename I>
bool RuxVectorResize(RuxVectorT<T, I>* x, size_t n, const rux::detail::Exactly<T>* element)
{
    const size_t size = RuxVectorSize(x);
    if (n <= size)
    {
        rux::detail::DestructBackwards(x->begin + n, x->end);
        x->end = x->begin + n;
        return true;
    }
    const rux::detail::InsertSource<T> copies{element, n - size, true};
    // The element may be one of the vector's own: a move copies it before the old storage goes.
    if (RuxVectorCapacity(x) < n + size)
        return rux::detail::VectorMoveInsert(x, n + size, size, copies);
    if (!rux::detail::FillConstruct(x->end, n - size, element))
        return false;
    x->end = x->begin + n;
    return true;
}

template <typename T, typename I>
bool RuxVectorEqual(const RuxVectorT<T, I>* x, const RuxVectorT<T, I>* other)
{
    if (RuxVectorSize(x) != RuxVectorSize(other))
        return false;
    for (const T *a = x->begin, *b = other->begin; a != x->end; ++a, ++b)
        if (!RuxValueOps<T>::Equal(a, b))
            return false;
    return true;
}

// Lexicographic by the element Less; a proper prefix is less.
template <typename T, typename I>
bool RuxVectorLess(const RuxVectorT<T, I>* x, const RuxVectorT<T, I>* other)
{
    const T* a = x->begin;
    const T* b = other->begin;
    for (; a != x->end && b != other->end; ++a, ++b)
    {
        if (RuxValueOps<T>::Less(a, b))
            return true;
        if (RuxValueOps<T>::Less(b, a))
            return false;
    }
    return a == x->end && b != other->end;
}

template <typename T, typename I>
RuxVectorT<T, I>* RuxVectorAssign(RuxVectorT<T, I>* x, const RuxVectorT<T, I>* other)
{
    if (x == other)
        return x;
    const size_t otherSize = RuxVectorSize(other);
    if (RuxVectorCapacity(x) < otherSize)
    {
        rux::detail::VectorInstall<T, I>(x, nullptr, 0, 0);
        T* storage = rux::detail::AllocateElements<T>(x->allocator, otherSize);
        if (!storage)
            return nullptr;
        x->begin = x->end = storage;
        x->limit = storage + otherSize;
        for (const T* in = other->begin; in != other->end; ++in, ++x->end)
            if (!RuxValueOps<T>::ConstructCopy(x->end, in))
                return nullptr;
        return x;
    }
    const size_t size = RuxVectorSize(x);
    const size_t common = size < otherSize ? size : otherSize;
    for (size_t i = 0; i < common; ++i)
        if (!RuxValueOps<T>::Assign(x->begin + i, other->begin + i))
            return nullptr;
    rux::detail::DestructBackwards(x->begin + common, x->end);
    x->end = x->begin + common;
    for (const T* in = other->begin + common; in != other->end; ++in, ++x->end)
        if (!RuxValueOps<T>::ConstructCopy(x->end, in))
            return nullptr;
    return x;
}

// Same allocator: the storages change owners. Otherwise each vector keeps its allocator and the
// contents are exchanged by copying; a failed copy answers false with both vectors unchanged.
template <typename T, typename I>
bool RuxVectorSwap(RuxVectorT<T, I>* x, RuxVectorT<T, I>* other)
{
    if (x == other || (RuxVectorEmpty(x) && RuxVectorEmpty(other)))
        return true;
    if (x->allocator == other->allocator)
    {
        RuxVectorT<T, I> t = *x;
        x->begin = other->begin;
        x->end = other->end;
        x->limit = other->limit;
        other->begin = t.begin;
        other->end = t.end;
        other->limit = t.limit;
        return true;
    }
    // small receives new storage holding copies of large's elements; large keeps its storage
    // and takes small's elements by Swap, so nothing can fail after the copies are made.
    RuxVectorT<T, I>* small = RuxVectorSize(x) < RuxVectorSize(other) ? x : other;
    RuxVectorT<T, I>* large = small == x ? other : x;
    const size_t largeSize = RuxVectorSize(large);
    const size_t smallSize = RuxVectorSize(small);
    T* storage = rux::detail::AllocateElements<T>(small->allocator, largeSize);
    if (!storage)
        return false;
    if (!rux::detail::CopyConstructRange(storage, large->begin, large->end))
    {
        RuxAllocatorDeallocate(small->allocator, storage, rux::detail::BytesOf<T>(largeSize));
        return false;
    }
    if constexpr (rux::detail::SwapMayFail<T>)
    {
        // Large gets fresh storage too, holding copies of small's elements.
        const size_t largeCapacity = RuxVectorCapacity(large);
        T* second = rux::detail::AllocateElements<T>(large->allocator, largeCapacity);
        if (!second || !rux::detail::CopyConstructRange(second, small->begin, small->end))
        {
            if (second)
                RuxAllocatorDeallocate(large->allocator, second,
                                       rux::detail::BytesOf<T>(largeCapacity));
            rux::detail::DestructBackwards(storage, storage + largeSize);
            RuxAllocatorDeallocate(small->allocator, storage, rux::detail::BytesOf<T>(largeSize));
            return false;
        }
        rux::detail::VectorInstall(large, second, smallSize, largeCapacity);
    }
    else
    {
        for (size_t i = 0; i < smallSize; ++i)
            RuxValueOps<T>::Swap(large->begin + i, small->begin + i);
        rux::detail::DestructBackwards(large->begin + smallSize, large->end);
        large->end = large->begin + smallSize;
    }
    rux::detail::VectorInstall(small, storage, largeSize, largeSize);
    return true;
}

// Quicksort of [first, last) by the element Less: the middle element is swapped to the end and
// serves as pivot (Lomuto partition). Recursion goes into the smaller part, so depth stays
// logarithmic. Not offered for elements whose Swap may fail: a sort cannot undo its swaps.
template <typename T>
requires(!rux::detail::SwapMayFail<T>) void RuxVectorSort(T* first, T* last)
{
    while (last - first >= 2)
    {
        const ptrdiff_t count = last - first;
        if (count > 2)
            RuxValueOps<T>::Swap(first + count / 2, last - 1);
        T* pivot = last - 1;
        T* store = first;
        for (T* it = first; it != pivot; ++it)
        {
            if (RuxValueOps<T>::Less(it, pivot))
            {
                if (it != store)
                    RuxValueOps<T>::Swap(it, store);
                ++store;
            }
        }
        if (store != pivot)
            RuxValueOps<T>::Swap(store, pivot);
        if (store - first < last - (store + 1))
        {
            RuxVectorSort(first, store);
            first = store + 1;
        }
        else
        {
            RuxVectorSort(store + 1, last);
            last = store;
        }
    }
}

// A vector is itself a storable value.
template <typename T, typename I>
struct RuxValueOps<RuxVectorT<T, I>>
{
    typedef RuxVectorT<T, I> V;
    static V* ConstructCopy(V* d, const V* s) { return RuxVectorConstructCopy(d, s); }
    static V* Assign(V* d, const V* s) { return RuxVectorAssign(d, s); }
    static void Destruct(V* e) { RuxVectorDestruct(e); }
    static bool Equal(const V* a, const V* b) { return RuxVectorEqual(a, b); }
    static bool Less(const V* a, const V* b) { return RuxVectorLess(a, b); }
    static bool Swap(V* a, V* b) { return RuxVectorSwap(a, b); }
    static constexpr bool swapMayFail = true;  // across allocators the contents are copied
};

namespace rux::detail
{
// The instance's Sort: absent (null) for elements whose Swap may fail.
template <typename T>
constexpr auto VectorSortFor()
{
    if constexpr (SwapMayFail<T>)
        return nullptr;
    else
        return &RuxVectorSort<T>;
}
}  // namespace rux::detail

#define RUX_VECTOR_OPERATION_(V, T, I, name) inline constexpr auto V##name = &RuxVector##name<T, I>

// Declares RuxVector_<T> and its named operations. Use once per element type, in the header of
// the module that declares T.
#define RUX_VECTOR_INSTANCE(T)                                                            \
    RUX_CONTAINER_INSTANCE_TAG(RuxVector_##T##_Instance, "RuxVector_" #T);                \
    typedef RuxVectorT<T, RuxVector_##T##_Instance> RuxVector_##T;                        \
    typedef T* RuxVector_##T##Iterator;                                                   \
    typedef const T* RuxVector_##T##ConstIterator;                                        \
    typedef RuxReverseIteratorT<T> RuxVector_##T##ReverseIterator;                        \
    typedef RuxReverseIteratorT<const T> RuxVector_##T##ConstReverseIterator;             \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, ConstructDefault);  \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, ConstructN);        \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, ConstructRange);    \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, ConstructCopy);     \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, Destruct);          \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, Assign);            \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, Swap);              \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, Equal);             \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, Less);              \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, Size);              \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, Capacity);          \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, MaxSize);           \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, Empty);             \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, At);                \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, AtConst);           \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, Front);             \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, FrontConst);        \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, Back);              \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, BackConst);         \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, GetAllocator);      \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, PushBack);          \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, PopBack);           \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, Insert);            \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, InsertN);           \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, InsertRange);       \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, Erase);             \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, EraseRange);        \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, Clear);             \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, Resize);            \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, Reserve);           \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, Begin);             \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, End);               \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, BeginConst);        \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, EndConst);          \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, ReverseBegin);      \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, ReverseEnd);        \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, ReverseBeginConst); \
    RUX_VECTOR_OPERATION_(RuxVector_##T, T, RuxVector_##T##_Instance, ReverseEndConst);   \
    inline constexpr auto RuxVector_##T##Sort = ::rux::detail::VectorSortFor<T>()
