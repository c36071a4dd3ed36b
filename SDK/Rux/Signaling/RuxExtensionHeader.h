#pragma once
// An RTP header extension offered or answered for a connection: its URI, the identifier under
// which it travels in RTP packets and the direction. Plain value, not locked; the URI keeps the
// allocator it was built with.

#include "RuxString.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

enum
{
    RUX_EXTENSIONHEADERDIRECTION_SENDRECV = 0,  // "sendrecv"
    RUX_EXTENSIONHEADERDIRECTION_INACTIVE = 1,  // "inactive"
    RUX_EXTENSIONHEADERDIRECTION_RECVONLY = 2,  // "recvonly"
    RUX_EXTENSIONHEADERDIRECTION_SENDONLY = 3,  // "sendonly"
};

struct RuxExtensionHeader
{
    RuxString uri;
    uint32_t id;
    uint32_t direction;
};

// Direction inactive; null when the URI cannot be copied.
RuxExtensionHeader* RuxExtensionHeaderConstruct(RuxExtensionHeader* h, const char* uri, uint32_t id,
                                                RuxAllocator* allocator);
RuxExtensionHeader* RuxExtensionHeaderConstructCopy(RuxExtensionHeader* h,
                                                    const RuxExtensionHeader* other);
RuxExtensionHeader* RuxExtensionHeaderAssign(RuxExtensionHeader* h,
                                             const RuxExtensionHeader* other);
void RuxExtensionHeaderDestruct(RuxExtensionHeader* h);
bool RuxExtensionHeaderSwap(RuxExtensionHeader* a, RuxExtensionHeader* b);
// URI, id and direction all equal, so that a connection compares equal to its copy.
bool RuxExtensionHeaderEqual(const RuxExtensionHeader* a, const RuxExtensionHeader* b);
// Headers have no order: never less.
bool RuxExtensionHeaderLess(const RuxExtensionHeader* a, const RuxExtensionHeader* b);

const RuxString* RuxExtensionHeaderGetUri(const RuxExtensionHeader* h);
const char* RuxExtensionHeaderGetUriCStr(const RuxExtensionHeader* h);
uint32_t RuxExtensionHeaderGetId(const RuxExtensionHeader* h);
uint32_t RuxExtensionHeaderGetDirection(const RuxExtensionHeader* h);
bool RuxExtensionHeaderSetDirection(RuxExtensionHeader* h, uint32_t direction);

RUX_VALUE_OPS(RuxExtensionHeader);
RUX_VECTOR_INSTANCE(RuxExtensionHeader);

// Whether some element has the same URI (byte for byte).
bool RuxExtensionHeaderListContainsUri(const RuxVector_RuxExtensionHeader* list,
                                       const RuxExtensionHeader* header);
// Turns a received list into the answer in place: keeps the elements whose URI the other list
// holds, in order, with receive-only and send-only exchanged; erases the rest.
void RuxExtensionHeaderListIntersect(RuxVector_RuxExtensionHeader* list,
                                     const RuxVector_RuxExtensionHeader* other);
