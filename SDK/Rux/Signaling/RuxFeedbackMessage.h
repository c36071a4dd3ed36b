#pragma once
// An RTCP feedback message type ("nack", "ccm fir", ...) with its attributes as name/value pairs
// in order. Plain value, not locked; it keeps the allocator it was built with.

#include "RuxProperty.h"

struct RuxFeedbackMessage
{
    RuxString name;
    RuxVector_RuxProperty params;
    RuxAllocator* allocator;
};

// No attributes; null (nothing left allocated) when the name cannot be copied.
RuxFeedbackMessage* RuxFeedbackMessageConstruct(RuxFeedbackMessage* f, const char* name,
                                                RuxAllocator* allocator);
// Uses the source's allocator; null (nothing left allocated) on failure.
RuxFeedbackMessage* RuxFeedbackMessageConstructCopy(RuxFeedbackMessage* f,
                                                    const RuxFeedbackMessage* other);
RuxFeedbackMessage* RuxFeedbackMessageAssign(RuxFeedbackMessage* f,
                                             const RuxFeedbackMessage* other);
void RuxFeedbackMessageDestruct(RuxFeedbackMessage* f);
bool RuxFeedbackMessageSwap(RuxFeedbackMessage* a, RuxFeedbackMessage* b);
// Names (case-sensitive) and attributes in order all equal.
bool RuxFeedbackMessageEqual(const RuxFeedbackMessage* a, const RuxFeedbackMessage* b);
// Messages have no order: never less.
bool RuxFeedbackMessageLess(const RuxFeedbackMessage* a, const RuxFeedbackMessage* b);

const char* RuxFeedbackMessageGetNameCStr(const RuxFeedbackMessage* f);
// Never null.
RuxVector_RuxProperty* RuxFeedbackMessageGetParams(RuxFeedbackMessage* f);
// Asserts "f"; false when a copy fails.
bool RuxFeedbackMessageSetParams(RuxFeedbackMessage* f, const RuxVector_RuxProperty* params);

RUX_VALUE_OPS(RuxFeedbackMessage);
RUX_VECTOR_INSTANCE(RuxFeedbackMessage);

bool RuxFeedbackMessageListContainsName(const RuxVector_RuxFeedbackMessage* list,
                                        const RuxFeedbackMessage* message);
// Keeps, in order and unchanged, the elements whose name the other list holds; erases the rest.
void RuxFeedbackMessageListIntersect(RuxVector_RuxFeedbackMessage* list,
                                     const RuxVector_RuxFeedbackMessage* other);
