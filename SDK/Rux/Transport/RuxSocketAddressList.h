#pragma once
// A growable list of socket addresses (the results of a name lookup), stored contiguously in memory
// from the list's allocator. Not locked: its owner serialises access.

#include "RuxAllocator.h"
#include "RuxSocketAddress.h"

struct RuxSocketAddressList
{
    RuxAllocator* allocator;
    RuxSocketAddress* begin;  // null while there is no storage
    RuxSocketAddress* end;    // one past the last element
    RuxSocketAddress* limit;  // one past the end of the storage
};

RuxSocketAddressList* RuxSocketAddressListConstruct(RuxSocketAddressList* list,
                                                    RuxAllocator* allocator);
// Takes other's allocator; null when storage for the copy cannot be had.
RuxSocketAddressList* RuxSocketAddressListConstructCopy(RuxSocketAddressList* list,
                                                        const RuxSocketAddressList* other);
void RuxSocketAddressListDestruct(RuxSocketAddressList* list);
// Keeps the storage.
void RuxSocketAddressListClear(RuxSocketAddressList* list);
// Appends a copy; false when the storage cannot grow (the list is unchanged then).
bool RuxSocketAddressListAppend(RuxSocketAddressList* list, const RuxSocketAddress* address);
size_t RuxSocketAddressListGetSize(const RuxSocketAddressList* list);
// No bounds check: index must be below the size.
RuxSocketAddress* RuxSocketAddressListAt(RuxSocketAddressList* list, size_t index);
const RuxSocketAddress* RuxSocketAddressListAtConst(const RuxSocketAddressList* list, size_t index);
