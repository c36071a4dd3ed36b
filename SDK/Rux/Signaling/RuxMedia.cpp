#include "RuxMedia.h"

namespace
{
constexpr const char* kUlpFec = "ulpfec";
constexpr const char* kRtx = "rtx";

// The members after the name, as construction leaves them.
void ConstructLists(RuxMedia* m, RuxAllocator* allocator)
{
    m->associatedPayloadType = 0;
    m->associatedPayloadTypePresent = false;
    m->clockRate = 0;
    m->channels = 1;
    RuxVector_RuxUintConstructDefault(&m->bindings, allocator);
    m->bindingsPresent = false;
    RuxVector_RuxFeedbackMessageConstructDefault(&m->feedbackMessages, allocator);
    RuxVector_RuxPropertyConstructDefault(&m->properties, allocator);
    m->allocator = allocator;
}

template <typename Test>
void EraseWhere(RuxVector_RuxMedia* list, Test test)
{
    RuxMedia* it = list->begin;
    while (it != list->end)
    {
        if (test(it))
            it = RuxVector_RuxMediaErase(list, it);
        else
            ++it;
    }
}

bool ContainsEqual(const RuxVector_RuxMedia* list, const RuxMedia* media)
{
    return RuxMediaListContains(list, media, &RuxMediaEqual);
}
}  // namespace

RuxMedia* RuxMediaConstruct(RuxMedia* m, int32_t payloadType, const char* name,
                            RuxAllocator* allocator)
{
    if (!RuxStringConstructCStr(&m->name, name, allocator))
        return nullptr;
    m->payloadType = payloadType;
    ConstructLists(m, allocator);
    return m;
}

RuxMedia* RuxMediaConstructUlpFec(RuxMedia* m, int32_t payloadType, uint32_t clockRate,
                                  RuxAllocator* allocator)
{
    if (!RuxMediaConstruct(m, payloadType, kUlpFec, allocator))
        return nullptr;
    m->clockRate = clockRate;
    return m;
}

RuxMedia* RuxMediaConstructRtx(RuxMedia* m, int32_t payloadType, uint32_t clockRate,
                               int32_t associatedPayloadType, RuxAllocator* allocator)
{
    if (!RuxMediaConstruct(m, payloadType, kRtx, allocator))
        return nullptr;
    m->clockRate = clockRate;
    RuxMediaSetAssociatedPayloadType(m, associatedPayloadType);
    return m;
}

RuxMedia* RuxMediaConstructCopyBasic(RuxMedia* m, const RuxMedia* other)
{
    if (!RuxStringConstructCopy(&m->name, &other->name))
        return nullptr;
    ConstructLists(m, other->allocator);
    m->payloadType = other->payloadType;
    m->clockRate = other->clockRate;
    m->channels = other->channels;
    m->associatedPayloadType = other->associatedPayloadType;
    m->associatedPayloadTypePresent = other->associatedPayloadTypePresent;
    return m;
}

RuxMedia* RuxMediaConstructCopy(RuxMedia* m, const RuxMedia* other)
{
    if (!RuxMediaConstructCopyBasic(m, other))
        return nullptr;
    if (!RuxVector_RuxUintAssign(&m->bindings, &other->bindings) ||
        !RuxVector_RuxFeedbackMessageAssign(&m->feedbackMessages, &other->feedbackMessages) ||
        !RuxVector_RuxPropertyAssign(&m->properties, &other->properties))
    {
        RuxMediaDestruct(m);
        return nullptr;
    }
    m->bindingsPresent = other->bindingsPresent;
    return m;
}

RuxMedia* RuxMediaAssign(RuxMedia* m, const RuxMedia* other)
{
    if (m == other)
        return m;
    if (!RuxStringAssign(&m->name, &other->name) ||
        !RuxVector_RuxUintAssign(&m->bindings, &other->bindings) ||
        !RuxVector_RuxFeedbackMessageAssign(&m->feedbackMessages, &other->feedbackMessages) ||
        !RuxVector_RuxPropertyAssign(&m->properties, &other->properties))
        return nullptr;
    m->payloadType = other->payloadType;
    m->clockRate = other->clockRate;
    m->channels = other->channels;
    m->bindingsPresent = other->bindingsPresent;
    m->associatedPayloadType = other->associatedPayloadType;
    m->associatedPayloadTypePresent = other->associatedPayloadTypePresent;
    return m;
}

void RuxMediaDestruct(RuxMedia* m)
{
    RuxVector_RuxPropertyDestruct(&m->properties);
    RuxVector_RuxFeedbackMessageDestruct(&m->feedbackMessages);
    RuxVector_RuxUintDestruct(&m->bindings);
    RuxStringDestruct(&m->name);
}

bool RuxMediaSwap(RuxMedia* a, RuxMedia* b)
{
    const RuxMedia t = *a;
    *a = *b;
    *b = t;
    return true;
}

bool RuxMediaEqual(const RuxMedia* a, const RuxMedia* b)
{
    return a->clockRate == b->clockRate && a->channels == b->channels &&
           RuxStringEqual(&a->name, &b->name);
}

bool RuxMediaLess(const RuxMedia* a, const RuxMedia* b)
{
    const int32_t order = RuxStringCompare(&a->name, &b->name);
    if (order != 0)
        return order < 0;
    return a->clockRate < b->clockRate;
}

uint64_t RuxMediaHash(const RuxMedia* m)
{
    return static_cast<uint64_t>(RuxStringHash(&m->name)) + m->clockRate + m->channels;
}

int32_t RuxMediaGetPayloadType(const RuxMedia* m)
{
    return m->payloadType;
}
bool RuxMediaSetPayloadType(RuxMedia* m, int32_t payloadType)
{
    m->payloadType = payloadType;
    return true;
}
const RuxString* RuxMediaGetName(const RuxMedia* m)
{
    return &m->name;
}
const char* RuxMediaGetNameCStr(const RuxMedia* m)
{
    return RuxStringCStr(&m->name);
}
bool RuxMediaSetName(RuxMedia* m, const RuxString* name)
{
    return RuxStringAssign(&m->name, name) != nullptr;
}
bool RuxMediaSetNameCStr(RuxMedia* m, const char* name)
{
    return RuxStringAssignCStr(&m->name, name) != nullptr;
}
uint32_t RuxMediaGetClockRate(const RuxMedia* m)
{
    return m->clockRate;
}
bool RuxMediaSetClockRate(RuxMedia* m, uint32_t clockRate)
{
    m->clockRate = clockRate;
    return true;
}
uint32_t RuxMediaGetChannels(const RuxMedia* m)
{
    return m->channels;
}
bool RuxMediaSetChannels(RuxMedia* m, uint32_t channels)
{
    m->channels = channels;
    return true;
}

const RuxUintVector* RuxMediaGetBindings(const RuxMedia* m)
{
    return m->bindingsPresent ? &m->bindings : nullptr;
}

bool RuxMediaSetBindings(RuxMedia* m, const RuxUintVector* bindings)
{
    if (!RuxVector_RuxUintAssign(&m->bindings, bindings))
        return false;
    m->bindingsPresent = true;
    return true;
}

bool RuxMediaAddBinding(RuxMedia* m, uint32_t payloadType)
{
    if (!RuxUintVectorAdd(&m->bindings, payloadType, false))
        return false;
    m->bindingsPresent = true;
    return true;
}

void RuxMediaClearBindings(RuxMedia* m)
{
    RuxVector_RuxUintClear(&m->bindings);
    m->bindingsPresent = false;
}

bool RuxMediaHasBinding(const RuxMedia* m, uint32_t payloadType)
{
    return m->bindingsPresent && RuxUintVectorContains(&m->bindings, payloadType);
}

RuxVector_RuxFeedbackMessage* RuxMediaGetFeedbackMessages(RuxMedia* m)
{
    return &m->feedbackMessages;
}
const RuxVector_RuxFeedbackMessage* RuxMediaGetFeedbackMessagesConst(const RuxMedia* m)
{
    return &m->feedbackMessages;
}
bool RuxMediaSetFeedbackMessages(RuxMedia* m, const RuxVector_RuxFeedbackMessage* messages)
{
    return RuxVector_RuxFeedbackMessageAssign(&m->feedbackMessages, messages) != nullptr;
}
bool RuxMediaGetProperties(const RuxMedia* m, RuxVector_RuxProperty* properties)
{
    return RuxVector_RuxPropertyAssign(properties, &m->properties) != nullptr;
}
bool RuxMediaSetProperties(RuxMedia* m, const RuxVector_RuxProperty* properties)
{
    return RuxVector_RuxPropertyAssign(&m->properties, properties) != nullptr;
}
bool RuxMediaAddProperty(RuxMedia* m, const RuxProperty* property)
{
    return RuxVector_RuxPropertyPushBack(&m->properties, property);
}

bool RuxMediaIsUlpFec(const RuxMedia* m)
{
    return RuxStringEqualCStr(&m->name, kUlpFec);
}
bool RuxMediaIsRtx(const RuxMedia* m)
{
    return RuxStringEqualCStr(&m->name, kRtx);
}
int32_t RuxMediaGetAssociatedPayloadType(const RuxMedia* m)
{
    return m->associatedPayloadType;
}
bool RuxMediaSetAssociatedPayloadType(RuxMedia* m, int32_t payloadType)
{
    m->associatedPayloadType = payloadType;
    m->associatedPayloadTypePresent = true;
    return true;
}
bool RuxMediaHasAssociatedPayloadType(const RuxMedia* m)
{
    return m->associatedPayloadTypePresent;
}

bool RuxMediaListContains(const RuxVector_RuxMedia* list, const RuxMedia* media,
                          RuxMediaPredicate predicate)
{
    for (const RuxMedia* it = list->begin; it != list->end; ++it)
        if (predicate(it, media))
            return true;
    return false;
}

bool RuxMediaListDiff(const RuxVector_RuxMedia* first, const RuxVector_RuxMedia* second,
                      RuxVector_RuxMedia* added, RuxVector_RuxMedia* removed,
                      RuxVector_RuxMedia* common)
{
    if (removed || common)
    {
        for (const RuxMedia* it = first->begin; it != first->end; ++it)
        {
            RuxVector_RuxMedia* out = ContainsEqual(second, it) ? common : removed;
            if (out && !RuxVector_RuxMediaPushBack(out, it))
                return false;
        }
    }
    if (added)
    {
        for (const RuxMedia* it = second->begin; it != second->end; ++it)
            if (!ContainsEqual(first, it) && !RuxVector_RuxMediaPushBack(added, it))
                return false;
    }
    return true;
}

bool RuxMediaListFindUlpFec(const RuxVector_RuxMedia* list, RuxMedia* out)
{
    for (const RuxMedia* it = list->begin; it != list->end; ++it)
        if (RuxMediaIsUlpFec(it))
            return !out || RuxMediaConstructCopy(out, it);
    return false;
}

bool RuxMediaListFindRtx(const RuxVector_RuxMedia* list, int32_t associatedPayloadType,
                         RuxMedia* out)
{
    for (const RuxMedia* it = list->begin; it != list->end; ++it)
    {
        if (RuxMediaIsRtx(it) && it->associatedPayloadTypePresent &&
            it->associatedPayloadType == associatedPayloadType)
            return !out || RuxMediaConstructCopy(out, it);
    }
    return false;
}

void RuxMediaListRemoveFecAndRtx(RuxVector_RuxMedia* list)
{
    EraseWhere(list, [](const RuxMedia* m) { return RuxMediaIsUlpFec(m) || RuxMediaIsRtx(m); });
}

void RuxMediaListRemoveRtx(RuxVector_RuxMedia* list)
{
    EraseWhere(list, &RuxMediaIsRtx);
}
