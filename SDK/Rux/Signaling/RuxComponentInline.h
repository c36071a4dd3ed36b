#pragma once
// The component operations that check their object. Kept in a file of their own so that their
// assertion reports name it; included by RuxConnection.h only.

#include "RuxAssert.h"

// Checked entry points forward to these.
RuxComponent* RuxComponentConstructCopy_(RuxComponent* c, const RuxComponent* other);
RuxComponent* RuxComponentAssign_(RuxComponent* c, const RuxComponent* other);
void RuxComponentDestruct_(RuxComponent* c);
bool RuxComponentEqual_(const RuxComponent* c, const RuxComponent* other);

// Deep copy with the source's allocator; null (nothing left allocated) on failure.
inline RuxComponent* RuxComponentConstructCopy(RuxComponent* c, const RuxComponent* other)
{
    RUX_ASSERT(c);
    return RuxComponentConstructCopy_(c, other);
}
// Makes c equal to other, with other's allocator; null, c unchanged, on failure.
inline RuxComponent* RuxComponentAssign(RuxComponent* c, const RuxComponent* other)
{
    RUX_ASSERT(c);
    return RuxComponentAssign_(c, other);
}
inline void RuxComponentDestruct(RuxComponent* c)
{
    RUX_ASSERT(c);
    RuxComponentDestruct_(c);
}
// Same type and pairwise equal addresses (RuxComponentAddressEqual); descriptions take no part.
inline bool RuxComponentEqual(const RuxComponent* c, const RuxComponent* other)
{
    RUX_ASSERT(c);
    return RuxComponentEqual_(c, other);
}
// Components have no order.
inline bool RuxComponentLess(const RuxComponent* c, const RuxComponent*)
{
    RUX_ASSERT(c);
    return false;
}
inline bool RuxComponentSwap(RuxComponent* a, RuxComponent* b)
{
    const RuxComponent t = *a;
    *a = *b;
    *b = t;
    return true;
}
// Never null.
inline RuxVector_RuxTransportAddress* RuxComponentGetAddressList(RuxComponent* c)
{
    RUX_ASSERT(c);
    return &c->addresses;
}
// Null for an empty list.
inline RuxTransportAddress* RuxComponentGetFirstAddress(RuxComponent* c)
{
    RUX_ASSERT(c);
    return c->addresses.begin == c->addresses.end ? nullptr : c->addresses.begin;
}
