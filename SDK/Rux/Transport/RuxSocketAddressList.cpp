/*
 * Keeps socket addresses in one contiguous block that is replaced by a larger one when it is full.
 * Three pointers, begin, end and limit, give both size and capacity. Appending and copying get
 * their storage from the same helper, which changes the pointers only after the new block has been
 * obtained, so a failed allocation leaves the list as it was. Any append may move the elements, so
 * element pointers do not survive it.
 */
#include "RuxSocketAddressList.h"

#include <cstring>

namespace
{
size_t Capacity(const RuxSocketAddressList* list)
{
    return static_cast<size_t>(list->limit - list->begin);
}

bool MoveToStorage(RuxSocketAddressList* list, size_t capacity)
{
    auto* storage = static_cast<RuxSocketAddress*>(
        RuxAllocatorAllocate(list->allocator, capacity * sizeof(RuxSocketAddress)));
    if (!storage)
        return false;
    const size_t size = RuxSocketAddressListGetSize(list);
    // An empty list may have a null begin, which memcpy must not be given even for zero bytes.
    if (size > 0)
        std::memcpy(storage, list->begin, size * sizeof(RuxSocketAddress));
    // The block's size comes from the old pointers, so it is given back before they are
    // overwritten.
    if (list->begin)
        RuxAllocatorDeallocate(list->allocator, list->begin,
                               Capacity(list) * sizeof(RuxSocketAddress));
    list->begin = storage;
    list->end = storage + size;
    list->limit = storage + capacity;
    return true;
}
}  // namespace

RuxSocketAddressList* RuxSocketAddressListConstruct(RuxSocketAddressList* list,
                                                    RuxAllocator* allocator)
{
    *list = RuxSocketAddressList{allocator, nullptr, nullptr, nullptr};
    return list;
}

RuxSocketAddressList* RuxSocketAddressListConstructCopy(RuxSocketAddressList* list,
                                                        const RuxSocketAddressList* other)
{
    RuxSocketAddressListConstruct(list, other->allocator);
    const size_t size = RuxSocketAddressListGetSize(other);
    if (size == 0)
        return list;
    if (!MoveToStorage(list, size))
        return nullptr;
    // The list was empty when it got its storage, so the elements and end are still to be set.
    std::memcpy(list->begin, other->begin, size * sizeof(RuxSocketAddress));
    list->end = list->begin + size;
    return list;
}

void RuxSocketAddressListDestruct(RuxSocketAddressList* list)
{
    if (list->begin)
        RuxAllocatorDeallocate(list->allocator, list->begin,
                               Capacity(list) * sizeof(RuxSocketAddress));
    list->begin = list->end = list->limit = nullptr;
}

void RuxSocketAddressListClear(RuxSocketAddressList* list)
{
    list->end = list->begin;
}

bool RuxSocketAddressListAppend(RuxSocketAddressList* list, const RuxSocketAddress* address)
{
    const RuxSocketAddress copy = *address;  // the source may lie in the storage being replaced
    if (list->end == list->limit)
    {
        const size_t size = RuxSocketAddressListGetSize(list);
        // The capacity grows 0, 2, 4, 8; a copy made with 3 elements grows to 6.
        if (!MoveToStorage(list, size == 0 ? 2 : 2 * size))
            return false;
    }
    RuxSocketAddressConstructCopy(list->end, &copy);
    ++list->end;
    return true;
}

size_t RuxSocketAddressListGetSize(const RuxSocketAddressList* list)
{
    return static_cast<size_t>(list->end - list->begin);
}

RuxSocketAddress* RuxSocketAddressListAt(RuxSocketAddressList* list, size_t index)
{
    return list->begin + index;
}

const RuxSocketAddress* RuxSocketAddressListAtConst(const RuxSocketAddressList* list, size_t index)
{
    return list->begin + index;
}
