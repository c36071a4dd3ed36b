#pragma once
// Inline helpers of RuxIpAddress kept in a file of their own so that their assertion reports name
// this path.

#include "RuxAssert.h"
#include "RuxTypes.h"

#define RUX_IPADDRESSFAMILY_IPV4 2
#define RUX_IPADDRESSFAMILY_IPV6 10

// Bytes of an address of that family: 4 or 16. Any other family ends the program.
inline size_t RuxIpAddressGetAddrLen_(int32_t af)
{
    RUX_ASSERT(af == RUX_IPADDRESSFAMILY_IPV4 || af == RUX_IPADDRESSFAMILY_IPV6);
    return af == RUX_IPADDRESSFAMILY_IPV4 ? 4 : 16;
}
