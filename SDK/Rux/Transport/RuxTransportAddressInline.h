#pragma once
// Comparisons of transport addresses are not defined: containers of transport addresses must not
// use comparing operations. Kept in a file of their own so that their assertion reports name it.

#include "RuxAssert.h"

struct RuxTransportAddress;

inline bool RuxTransportAddressEqual(const RuxTransportAddress*, const RuxTransportAddress*)
{
    RUX_ASSERT(RUX_FALSE);
}
inline bool RuxTransportAddressLess(const RuxTransportAddress*, const RuxTransportAddress*)
{
    RUX_ASSERT(RUX_FALSE);
}
