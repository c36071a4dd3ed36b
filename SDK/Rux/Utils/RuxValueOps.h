#pragma once
// The element-type contract of the containers: every stored type T has a RuxValueOps<T> with
//   ConstructCopy(destination, source) -> destination, or null when a copy could not allocate
//   Assign(destination, source)        -> destination, or null
//   Destruct(element)
//   Equal(a, b), Less(a, b)            -> bool (Less is a strict order)
//   Swap(a, b)                         -> bool
// Basic types (integers, characters, enumerations, pointers) get the trivial contract. A type
// with C-style functions named TypeConstructCopy, TypeAssign, TypeDestruct, TypeEqual, TypeLess
// and TypeSwap declares its contract with one line: RUX_VALUE_OPS(Type); a type without Swap uses
// RUX_VALUE_OPS_COPY_SWAP(Type), which swaps through a temporary copy. A contract whose Swap can
// fail says so with `static constexpr bool swapMayFail = true`; the containers then never
// rearrange such elements by Swap inside their storage (see rux::detail::SwapMayFail).

#include <type_traits>

#include "RuxTypes.h"

typedef int RuxInt;
typedef int16_t RuxInt16;
typedef int32_t RuxInt32;
typedef int64_t RuxInt64;
typedef uint32_t RuxUint;
typedef uint8_t RuxUint8;
typedef uint16_t RuxUint16;
typedef uint64_t RuxUint64;
typedef size_t RuxSizeT;
typedef wchar_t RuxWideChar;
typedef void* RuxVoidPtr;

template <typename T>
struct RuxValueOps;

// Values copied bit for bit; pointers and sizes order as unsigned, the rest in their own
// signedness.
template <typename T>
requires(std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_pointer_v<T>) struct RuxValueOps<T>
{
    static T* ConstructCopy(T* d, const T* s)
    {
        *d = *s;
        return d;
    }
    static T* Assign(T* d, const T* s)
    {
        *d = *s;
        return d;
    }
    static void Destruct(T*) {}
    static bool Equal(const T* a, const T* b) { return *a == *b; }
    static bool Less(const T* a, const T* b)
    {
        if constexpr (std::is_pointer_v<T>)
            return reinterpret_cast<uintptr_t>(*a) < reinterpret_cast<uintptr_t>(*b);
        else
            return *a < *b;
    }
    static bool Swap(T* a, T* b)
    {
        const T t = *a;
        *a = *b;
        *b = t;
        return true;
    }
};

namespace rux::detail
{
// Swap for types that only know copy and assign. Fails, changing nothing, when the temporary
// copy cannot be made; a failed assignment half way leaves both values destructible.
template <typename T>
bool CopySwap(T* a, T* b)
{
    alignas(T) unsigned char storage[sizeof(T)];
    T* t = reinterpret_cast<T*>(storage);
    if (!RuxValueOps<T>::ConstructCopy(t, a))
        return false;
    const bool done = RuxValueOps<T>::Assign(a, b) && RuxValueOps<T>::Assign(b, t);
    RuxValueOps<T>::Destruct(t);
    return done;
}

// A failed Swap half way through a rotation would leave a container scrambled, so containers
// rebuild in fresh storage instead when this is true.
template <typename T>
inline constexpr bool SwapMayFail = requires
{
    requires RuxValueOps<T>::swapMayFail;
};
}  // namespace rux::detail

#define RUX_VALUE_OPS_BODY_(T, swapExpression, mayFail)                              \
    template <>                                                                      \
    struct RuxValueOps<T>                                                            \
    {                                                                                \
        static T* ConstructCopy(T* d, const T* s) { return T##ConstructCopy(d, s); } \
        static T* Assign(T* d, const T* s) { return T##Assign(d, s); }               \
        static void Destruct(T* e) { T##Destruct(e); }                               \
        static bool Equal(const T* a, const T* b) { return T##Equal(a, b); }         \
        static bool Less(const T* a, const T* b) { return T##Less(a, b); }           \
        static bool Swap(T* a, T* b) { return swapExpression; }                      \
        static constexpr bool swapMayFail = mayFail;                                 \
    }

#define RUX_VALUE_OPS(T) RUX_VALUE_OPS_BODY_(T, T##Swap(a, b), false)
#define RUX_VALUE_OPS_COPY_SWAP(T) RUX_VALUE_OPS_BODY_(T, ::rux::detail::CopySwap<T>(a, b), true)
