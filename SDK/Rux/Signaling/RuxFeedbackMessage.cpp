/*
 * Implements feedback messages, each a name with a list of attributes, and the in-place
 * intersection of two message lists. Both members own memory, so constructing and assigning handle
 * the name first and the attributes second, stopping at the first failure. Equality looks at both
 * members, whereas the list functions match by name alone.
 */
#include "RuxFeedbackMessage.h"

#include "RuxAssert.h"

RuxFeedbackMessage* RuxFeedbackMessageConstruct(RuxFeedbackMessage* f, const char* name,
                                                RuxAllocator* allocator)
{
    if (!RuxStringConstructCStr(&f->name, name, allocator))
        return nullptr;
    RuxVector_RuxPropertyConstructDefault(&f->params, allocator);
    f->allocator = allocator;
    return f;
}

RuxFeedbackMessage* RuxFeedbackMessageConstructCopy(RuxFeedbackMessage* f,
                                                    const RuxFeedbackMessage* other)
{
    if (!RuxStringConstructCopy(&f->name, &other->name))
        return nullptr;
    if (!RuxVector_RuxPropertyConstructCopy(&f->params, &other->params))
    {
        // The name was already copied when the attributes failed, so it is released here. The
        // caller gets null and has nothing to destruct.
        RuxStringDestruct(&f->name);
        return nullptr;
    }
    f->allocator = other->allocator;
    return f;
}

RuxFeedbackMessage* RuxFeedbackMessageAssign(RuxFeedbackMessage* f, const RuxFeedbackMessage* other)
{
    // The attributes are attempted only if the name was assigned. The allocator field is left as
    // it was.
    if (!RuxStringAssign(&f->name, &other->name) ||
        !RuxVector_RuxPropertyAssign(&f->params, &other->params))
        return nullptr;
    return f;
}

void RuxFeedbackMessageDestruct(RuxFeedbackMessage* f)
{
    RuxVector_RuxPropertyDestruct(&f->params);
    RuxStringDestruct(&f->name);
}

bool RuxFeedbackMessageSwap(RuxFeedbackMessage* a, RuxFeedbackMessage* b)
{
    // Strings, attribute lists and allocator pointers change places together, so each member stays
    // with the allocator it belongs to. Nothing is allocated.
    const RuxFeedbackMessage t = *a;
    *a = *b;
    *b = t;
    return true;
}

bool RuxFeedbackMessageEqual(const RuxFeedbackMessage* a, const RuxFeedbackMessage* b)
{
    return RuxStringEqual(&a->name, &b->name) && RuxVector_RuxPropertyEqual(&a->params, &b->params);
}

bool RuxFeedbackMessageLess(const RuxFeedbackMessage*, const RuxFeedbackMessage*)
{
    return false;
}

const char* RuxFeedbackMessageGetNameCStr(const RuxFeedbackMessage* f)
{
    return RuxStringCStr(&f->name);
}

RuxVector_RuxProperty* RuxFeedbackMessageGetParams(RuxFeedbackMessage* f)
{
    // Points into the message, so edits take effect at once and the pointer is good only while the
    // message lives.
    return &f->params;
}

bool RuxFeedbackMessageSetParams(RuxFeedbackMessage* f, const RuxVector_RuxProperty* params)
{
    RUX_ASSERT(f);
    return RuxVector_RuxPropertyAssign(&f->params, params) != nullptr;
}

bool RuxFeedbackMessageListContainsName(const RuxVector_RuxFeedbackMessage* list,
                                        const RuxFeedbackMessage* message)
{
    // Attributes are not compared: two messages with equal names match even when their attributes
    // differ.
    for (const RuxFeedbackMessage* it = list->begin; it != list->end; ++it)
        if (RuxStringEqual(&it->name, &message->name))
            return true;
    return false;
}

void RuxFeedbackMessageListIntersect(RuxVector_RuxFeedbackMessage* list,
                                     const RuxVector_RuxFeedbackMessage* other)
{
    // A kept element retains its own attributes and its place in the order. The position moves on
    // only after a match; after an erase, the returned position already refers to the next
    // element. An empty other list therefore erases everything.
    RuxFeedbackMessage* it = list->begin;
    while (it != list->end)
    {
        if (RuxFeedbackMessageListContainsName(other, it))
            ++it;
        else
            it = RuxVector_RuxFeedbackMessageErase(list, it);
    }
}
