#pragma once
// Deque scheme: a ring buffer that always keeps one slot free (empty when head == tail, full when
// advancing tail would reach head). The first insertion allocates 32 slots; an insertion into a
// full ring moves it to twice its slots, copying head..tail to the start of the new storage.
//
//   RUX_DEQUE_INSTANCE(RuxVoidPtr);  // RuxDeque_RuxVoidPtr, RuxDeque_RuxVoidPtrPushBack, ...

#include "RuxContainer.h"

template <typename T, typename Instance>
struct RuxDequeT
{
    typedef T Value;
    typedef Instance InstanceTag;

    T* storageBegin;  // null without storage
    T* storageEnd;
    T* head;  // first element
    T* tail;  // one past the last element
    RuxAllocator* allocator;
};

namespace rux::detail
{
template <typename T, typename I>
size_t DequeSlots(const RuxDequeT<T, I>* x)
{
    return static_cast<size_t>(x->storageEnd - x->storageBegin);
}

template <typename T, typename I>
T* DequeNext(const RuxDequeT<T, I>* x, T* p)
{
    return ++p == x->storageEnd ? x->storageBegin : p;
}

template <typename T, typename I>
T* DequePrev(const RuxDequeT<T, I>* x, T* p)
{
    return (p == x->storageBegin ? x->storageEnd : p) - 1;
}

// Moves the elements to new storage of the given slot count; unchanged on failure.
template <typename T, typename I>
bool DequeMove(RuxDequeT<T, I>* x, size_t slots)
{
    T* storage = AllocateElements<T>(x->allocator, slots);
    if (!storage)
        return false;
    T* out = storage;
    for (T* in = x->head; in != x->tail; in = DequeNext(x, in), ++out)
    {
        if (!RuxValueOps<T>::ConstructCopy(out, in))
        {
            while (out != storage) RuxValueOps<T>::Destruct(--out);
            RuxAllocatorDeallocate(x->allocator, storage, BytesOf<T>(slots));
            return false;
        }
    }
    if (x->storageBegin)
    {
        for (T* in = x->head; in != x->tail; in = DequeNext(x, in)) RuxValueOps<T>::Destruct(in);
        RuxAllocatorDeallocate(x->allocator, x->storageBegin, BytesOf<T>(DequeSlots(x)));
    }
    x->storageBegin = storage;
    x->storageEnd = storage + slots;
    x->head = storage;
    x->tail = out;
    return true;
}

// Grows before an insertion. The element to insert may be one of the deque's own; it is followed
// to its new place.
template <typename T, typename I>
bool DequeMakeRoom(RuxDequeT<T, I>* x, const T** element)
{
    if (!x->storageBegin)
        return DequeMove(x, 32);
    if (DequeNext(x, x->tail) != x->head)
        return true;
    const auto p = reinterpret_cast<uintptr_t>(*element);
    const bool inside = p >= reinterpret_cast<uintptr_t>(x->storageBegin) &&
                        p < reinterpret_cast<uintptr_t>(x->storageEnd);
    const size_t index =
        inside ? static_cast<size_t>(*element >= x->head
                                         ? *element - x->head
                                         : (x->storageEnd - x->head) + (*element - x->storageBegin))
               : 0;
    if (!DequeMove(x, 2 * DequeSlots(x)))
        return false;
    if (inside)
        *element = x->storageBegin + index;
    return true;
}
}  // namespace rux::detail

template <typename T, typename I>
RuxDequeT<T, I>* RuxDequeConstruct(RuxDequeT<T, I>* x, RuxAllocator* allocator)
{
    x->storageBegin = x->storageEnd = x->head = x->tail = nullptr;
    x->allocator = allocator;
    return x;
}

template <typename T, typename I>
size_t RuxDequeSize(const RuxDequeT<T, I>* x)
{
    if (x->tail >= x->head)
        return static_cast<size_t>(x->tail - x->head);
    return rux::detail::DequeSlots(x) - static_cast<size_t>(x->head - x->tail);
}

template <typename T, typename I>
bool RuxDequeEmpty(const RuxDequeT<T, I>* x)
{
    return x->head == x->tail;
}

template <typename T, typename I>
void RuxDequeClear(RuxDequeT<T, I>* x)
{
    for (T* p = x->head; p != x->tail; p = rux::detail::DequeNext(x, p))
        RuxValueOps<T>::Destruct(p);
    x->head = x->tail = x->storageBegin;
}

template <typename T, typename I>
void RuxDequeDestruct(RuxDequeT<T, I>* x)
{
    RuxDequeClear(x);
    if (x->storageBegin)
        RuxAllocatorDeallocate(x->allocator, x->storageBegin,
                               rux::detail::BytesOf<T>(rux::detail::DequeSlots(x)));
    x->storageBegin = x->storageEnd = x->head = x->tail = nullptr;
}

template <typename T, typename I>
bool RuxDequePushBack(RuxDequeT<T, I>* x, const rux::detail::Exactly<T>* element)
{
    if (!rux::detail::DequeMakeRoom(x, &element))
        return false;
    if (!RuxValueOps<T>::ConstructCopy(x->tail, element))
        return false;
    x->tail = rux::detail::DequeNext(x, x->tail);
    return true;
}

template <typename T, typename I>
bool RuxDequePushFront(RuxDequeT<T, I>* x, const rux::detail::Exactly<T>* element)
{
    if (!rux::detail::DequeMakeRoom(x, &element))
        return false;
    T* slot = rux::detail::DequePrev(x, x->head);
    if (!RuxValueOps<T>::ConstructCopy(slot, element))
        return false;
    x->head = slot;
    return true;
}

template <typename T, typename I>
void RuxDequePopFront(RuxDequeT<T, I>* x)
{
    RuxValueOps<T>::Destruct(x->head);
    x->head = rux::detail::DequeNext(x, x->head);
}

template <typename T, typename I>
void RuxDequePopBack(RuxDequeT<T, I>* x)
{
    x->tail = rux::detail::DequePrev(x, x->tail);
    RuxValueOps<T>::Destruct(x->tail);
}

template <typename T, typename I>
T* RuxDequeFront(RuxDequeT<T, I>* x)
{
    return x->head;
}

template <typename T, typename I>
T* RuxDequeBack(RuxDequeT<T, I>* x)
{
    return rux::detail::DequePrev(x, x->tail);
}

// Counts from the head across the wrap.
template <typename T, typename I>
T* RuxDequeAt(RuxDequeT<T, I>* x, size_t index)
{
    const size_t ahead = static_cast<size_t>(x->storageEnd - x->head);
    return index < ahead ? x->head + index : x->storageBegin + (index - ahead);
}

// Makes room for n slots (n - 1 elements); nothing when there are that many already.
template <typename T, typename I>
bool RuxDequeReserve(RuxDequeT<T, I>* x, size_t n)
{
    if (n <= rux::detail::DequeSlots(x))
        return true;
    return rux::detail::DequeMove(x, n);
}

#define RUX_DEQUE_OPERATION_(D, T, I, name) inline constexpr auto D##name = &RuxDeque##name<T, I>

#define RUX_DEQUE_INSTANCE(T)                                                  \
    RUX_CONTAINER_INSTANCE_TAG(RuxDeque_##T##_Instance, "RuxDeque_" #T);       \
    typedef RuxDequeT<T, RuxDeque_##T##_Instance> RuxDeque_##T;                \
    RUX_DEQUE_OPERATION_(RuxDeque_##T, T, RuxDeque_##T##_Instance, Construct); \
    RUX_DEQUE_OPERATION_(RuxDeque_##T, T, RuxDeque_##T##_Instance, Destruct);  \
    RUX_DEQUE_OPERATION_(RuxDeque_##T, T, RuxDeque_##T##_Instance, PushBack);  \
    RUX_DEQUE_OPERATION_(RuxDeque_##T, T, RuxDeque_##T##_Instance, PushFront); \
    RUX_DEQUE_OPERATION_(RuxDeque_##T, T, RuxDeque_##T##_Instance, PopFront);  \
    RUX_DEQUE_OPERATION_(RuxDeque_##T, T, RuxDeque_##T##_Instance, PopBack);   \
    RUX_DEQUE_OPERATION_(RuxDeque_##T, T, RuxDeque_##T##_Instance, Front);     \
    RUX_DEQUE_OPERATION_(RuxDeque_##T, T, RuxDeque_##T##_Instance, Back);      \
    RUX_DEQUE_OPERATION_(RuxDeque_##T, T, RuxDeque_##T##_Instance, At);        \
    RUX_DEQUE_OPERATION_(RuxDeque_##T, T, RuxDeque_##T##_Instance, Size);      \
    RUX_DEQUE_OPERATION_(RuxDeque_##T, T, RuxDeque_##T##_Instance, Empty);     \
    RUX_DEQUE_OPERATION_(RuxDeque_##T, T, RuxDeque_##T##_Instance, Reserve);   \
    RUX_DEQUE_OPERATION_(RuxDeque_##T, T, RuxDeque_##T##_Instance, Clear)
