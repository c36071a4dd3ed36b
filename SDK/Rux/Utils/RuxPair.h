/*
 * Builds the value operations of a two-field struct from the RuxValueOps of its field types. The
 * function templates do the work, and the RuxValueOps specialisation offers them under the same
 * interface they consume, so a pair can be a field of another pair. Failure travels up as a null
 * pointer or false. The macros give one instantiation plain C-style names.
 */
#pragma once
// Pair scheme: {first, second}. Ordered by first, then second.
//
//   RUX_PAIR_INSTANCE(RuxString, RuxVoidPtr);  // RuxPair_RuxString__RuxVoidPtr and its operations
//
// A map instance (RUX_UNORDERED_MAP_INSTANCE) declares its pair itself.

#include "RuxContainer.h"

template <typename K, typename V>
struct RuxPairT
{
    typedef K First;
    typedef V Second;
    K first;
    V second;
};

// Copies first, then second into raw storage. If second fails, first is destructed again, so after
// a null result there is nothing for the caller to destruct.
template <typename K, typename V>
RuxPairT<K, V>* RuxPairConstruct(RuxPairT<K, V>* pair, const rux::detail::Exactly<K>* first,
                                 const rux::detail::Exactly<V>* second)
{
    if (!RuxValueOps<K>::ConstructCopy(&pair->first, first))
        return nullptr;
    if (!RuxValueOps<V>::ConstructCopy(&pair->second, second))
    {
        RuxValueOps<K>::Destruct(&pair->first);
        return nullptr;
    }
    return pair;
}

template <typename K, typename V>
RuxPairT<K, V>* RuxPairConstructCopy(RuxPairT<K, V>* pair, const RuxPairT<K, V>* other)
{
    return RuxPairConstruct(pair, &other->first, &other->second);
}

// Null does not mean unchanged: when assigning second fails, first already holds the new value.
template <typename K, typename V>
RuxPairT<K, V>* RuxPairAssign(RuxPairT<K, V>* pair, const RuxPairT<K, V>* other)
{
    if (!RuxValueOps<K>::Assign(&pair->first, &other->first) ||
        !RuxValueOps<V>::Assign(&pair->second, &other->second))
        return nullptr;
    return pair;
}

// Fields go in the reverse of their construction order.
template <typename K, typename V>
void RuxPairDestruct(RuxPairT<K, V>* pair)
{
    RuxValueOps<V>::Destruct(&pair->second);
    RuxValueOps<K>::Destruct(&pair->first);
}

// Stops at the first failure; false from the second swap leaves the first fields already
// exchanged.
template <typename K, typename V>
bool RuxPairSwap(RuxPairT<K, V>* a, RuxPairT<K, V>* b)
{
    return RuxValueOps<K>::Swap(&a->first, &b->first) &&
           RuxValueOps<V>::Swap(&a->second, &b->second);
}

template <typename K, typename V>
bool RuxPairEqual(const RuxPairT<K, V>* a, const RuxPairT<K, V>* b)
{
    return RuxValueOps<K>::Equal(&a->first, &b->first) &&
           RuxValueOps<V>::Equal(&a->second, &b->second);
}

// {1, 9} sorts before {2, 0} on first alone, and {1, 2} before {1, 3} on second. Less and Equal of
// K must agree, or the order becomes inconsistent.
template <typename K, typename V>
bool RuxPairLess(const RuxPairT<K, V>* a, const RuxPairT<K, V>* b)
{
    if (RuxValueOps<K>::Less(&a->first, &b->first))
        return true;
    return RuxValueOps<K>::Equal(&a->first, &b->first) &&
           RuxValueOps<V>::Less(&a->second, &b->second);
}

template <typename K, typename V>
struct RuxValueOps<RuxPairT<K, V>>
{
    typedef RuxPairT<K, V> P;
    static P* ConstructCopy(P* d, const P* s) { return RuxPairConstructCopy(d, s); }
    static P* Assign(P* d, const P* s) { return RuxPairAssign(d, s); }
    static void Destruct(P* e) { RuxPairDestruct(e); }
    static bool Equal(const P* a, const P* b) { return RuxPairEqual(a, b); }
    static bool Less(const P* a, const P* b) { return RuxPairLess(a, b); }
    static bool Swap(P* a, P* b) { return RuxPairSwap(a, b); }
    // Swapping a pair can fail as soon as one of its fields' swaps can.
    static constexpr bool swapMayFail = rux::detail::SwapMayFail<K> || rux::detail::SwapMayFail<V>;
};

// Defines a constant function pointer named P followed by the operation; inline lets several
// source files include the same instance.
#define RUX_PAIR_OPERATION_(P, K, V, name) inline constexpr auto P##name = &RuxPair##name<K, V>

// K and V are pasted into the type name, so each must be a single identifier: a typedef such as
// RuxVoidPtr, not a spelled-out pointer type. Repeating an instance in one scope redefines its
// constants.
#define RUX_PAIR_INSTANCE(K, V)                                   \
    typedef RuxPairT<K, V> RuxPair_##K##__##V;                    \
    RUX_PAIR_OPERATION_(RuxPair_##K##__##V, K, V, Construct);     \
    RUX_PAIR_OPERATION_(RuxPair_##K##__##V, K, V, ConstructCopy); \
    RUX_PAIR_OPERATION_(RuxPair_##K##__##V, K, V, Assign);        \
    RUX_PAIR_OPERATION_(RuxPair_##K##__##V, K, V, Destruct);      \
    RUX_PAIR_OPERATION_(RuxPair_##K##__##V, K, V, Swap);          \
    RUX_PAIR_OPERATION_(RuxPair_##K##__##V, K, V, Equal);         \
    RUX_PAIR_OPERATION_(RuxPair_##K##__##V, K, V, Less)
