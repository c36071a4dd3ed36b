#pragma once
// Random-access iterators of strings and vectors. A forward iterator is a plain element pointer;
// a reverse iterator holds the position one past the element it designates, so reverse begin is
// the container's end and reverse end its beginning.

#include <cstddef>

template <typename T>
struct RuxReverseIteratorT
{
    T* position;
};

template <typename T>
inline RuxReverseIteratorT<T> RuxReverseIteratorMake(T* position)
{
    return RuxReverseIteratorT<T>{position};
}
template <typename T>
inline T* RuxReverseIteratorDeref(RuxReverseIteratorT<T> it)
{
    return it.position - 1;
}
template <typename T>
inline void RuxReverseIteratorIncrement(RuxReverseIteratorT<T>* it)
{
    --it->position;
}
template <typename T>
inline void RuxReverseIteratorDecrement(RuxReverseIteratorT<T>* it)
{
    ++it->position;
}
template <typename T>
inline void RuxReverseIteratorAdvance(RuxReverseIteratorT<T>* it, ptrdiff_t n)
{
    it->position -= n;
}
template <typename T>
inline void RuxReverseIteratorRetreat(RuxReverseIteratorT<T>* it, ptrdiff_t n)
{
    it->position += n;
}
template <typename T>
inline RuxReverseIteratorT<T> RuxReverseIteratorNext(RuxReverseIteratorT<T> it, ptrdiff_t n)
{
    return RuxReverseIteratorT<T>{it.position - n};
}
// How many steps lead from b to a.
template <typename T>
inline ptrdiff_t RuxReverseIteratorDifference(RuxReverseIteratorT<T> a, RuxReverseIteratorT<T> b)
{
    return b.position - a.position;
}
template <typename T>
inline bool RuxReverseIteratorEqual(RuxReverseIteratorT<T> a, RuxReverseIteratorT<T> b)
{
    return a.position == b.position;
}
// a comes before b in reverse order.
template <typename T>
inline bool RuxReverseIteratorLess(RuxReverseIteratorT<T> a, RuxReverseIteratorT<T> b)
{
    return a.position > b.position;
}
template <typename T>
inline bool RuxReverseIteratorIsNull(RuxReverseIteratorT<T> it)
{
    return it.position == nullptr;
}
