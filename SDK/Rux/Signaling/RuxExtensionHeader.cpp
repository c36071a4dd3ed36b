/*
 * Implements the value operations of a header extension and the step that turns a received list
 * into an answer. The URI is the only member that can fail to be copied, so constructing, copying
 * and assigning deal with it first and write the id and direction only once it has succeeded. The
 * list functions match elements by URI alone.
 */
#include "RuxExtensionHeader.h"

RuxExtensionHeader* RuxExtensionHeaderConstruct(RuxExtensionHeader* h, const char* uri, uint32_t id,
                                                RuxAllocator* allocator)
{
    if (!RuxStringConstructCStr(&h->uri, uri, allocator))
        return nullptr;
    h->id = id;
    h->direction = RUX_EXTENSIONHEADERDIRECTION_INACTIVE;
    return h;
}

RuxExtensionHeader* RuxExtensionHeaderConstructCopy(RuxExtensionHeader* h,
                                                    const RuxExtensionHeader* other)
{
    if (!RuxStringConstructCopy(&h->uri, &other->uri))
        return nullptr;
    h->id = other->id;
    h->direction = other->direction;
    return h;
}

RuxExtensionHeader* RuxExtensionHeaderAssign(RuxExtensionHeader* h, const RuxExtensionHeader* other)
{
    // If the URI cannot be assigned, id and direction keep their earlier values.
    if (!RuxStringAssign(&h->uri, &other->uri))
        return nullptr;
    h->id = other->id;
    h->direction = other->direction;
    return h;
}

void RuxExtensionHeaderDestruct(RuxExtensionHeader* h)
{
    RuxStringDestruct(&h->uri);
}

bool RuxExtensionHeaderSwap(RuxExtensionHeader* a, RuxExtensionHeader* b)
{
    // Plain struct copies exchange the two URI strings along with their ownership. Nothing is
    // allocated, so the swap cannot fail and the result is always true.
    const RuxExtensionHeader t = *a;
    *a = *b;
    *b = t;
    return true;
}

bool RuxExtensionHeaderEqual(const RuxExtensionHeader* a, const RuxExtensionHeader* b)
{
    return a->id == b->id && a->direction == b->direction && RuxStringEqual(&a->uri, &b->uri);
}

bool RuxExtensionHeaderLess(const RuxExtensionHeader*, const RuxExtensionHeader*)
{
    return false;
}

const RuxString* RuxExtensionHeaderGetUri(const RuxExtensionHeader* h)
{
    return &h->uri;
}
const char* RuxExtensionHeaderGetUriCStr(const RuxExtensionHeader* h)
{
    return RuxStringCStr(&h->uri);
}
uint32_t RuxExtensionHeaderGetId(const RuxExtensionHeader* h)
{
    return h->id;
}
uint32_t RuxExtensionHeaderGetDirection(const RuxExtensionHeader* h)
{
    return h->direction;
}
bool RuxExtensionHeaderSetDirection(RuxExtensionHeader* h, uint32_t direction)
{
    h->direction = direction;
    return true;
}

// Ignores id and direction, so the two sides may number the same extension differently. An empty
// list gives false.
bool RuxExtensionHeaderListContainsUri(const RuxVector_RuxExtensionHeader* list,
                                       const RuxExtensionHeader* header)
{
    for (const RuxExtensionHeader* it = list->begin; it != list->end; ++it)
        if (RuxStringEqual(&it->uri, &header->uri))
            return true;
    return false;
}

void RuxExtensionHeaderListIntersect(RuxVector_RuxExtensionHeader* list,
                                     const RuxVector_RuxExtensionHeader* other)
{
    // The surviving elements keep their own id, and the other list's directions are not consulted.
    // Send-receive and inactive pass through unchanged, being their own mirror image.
    RuxExtensionHeader* it = list->begin;
    while (it != list->end)
    {
        if (!RuxExtensionHeaderListContainsUri(other, it))
        {
            // Erasing moves the following elements down, so the returned position is examined next
            // without advancing. With A, B, C against C, A, erasing B puts C in its place; a step
            // forward here would skip C. The loop rereads list->end for the same reason.
            it = RuxVector_RuxExtensionHeaderErase(list, it);
            continue;
        }
        // Our answer mirrors the offer's direction.
        if (it->direction == RUX_EXTENSIONHEADERDIRECTION_RECVONLY)
            it->direction = RUX_EXTENSIONHEADERDIRECTION_SENDONLY;
        else if (it->direction == RUX_EXTENSIONHEADERDIRECTION_SENDONLY)
            it->direction = RUX_EXTENSIONHEADERDIRECTION_RECVONLY;
        ++it;
    }
}
