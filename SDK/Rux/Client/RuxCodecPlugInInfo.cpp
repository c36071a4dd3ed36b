#include "RuxCodecPlugInInfo.h"

#include <utility>

RuxCodecPlugInInfo* RuxCodecPlugInInfoConstruct(RuxCodecPlugInInfo* info, const char* name,
                                                RuxAllocator* allocator)
{
    if (!RuxStringConstructCStr(&info->name, name, allocator))
        return nullptr;
    info->encoderOps = nullptr;
    info->encoderData = nullptr;
    info->decoderOps = nullptr;
    info->decoderData = nullptr;
    return info;
}

RuxCodecPlugInInfo* RuxCodecPlugInInfoConstructCopy(RuxCodecPlugInInfo* info,
                                                    const RuxCodecPlugInInfo* other)
{
    if (!RuxStringConstructCopy(&info->name, &other->name))
        return nullptr;
    info->encoderOps = other->encoderOps;
    info->encoderData = other->encoderData;
    info->decoderOps = other->decoderOps;
    info->decoderData = other->decoderData;
    return info;
}

RuxCodecPlugInInfo* RuxCodecPlugInInfoAssign(RuxCodecPlugInInfo* info,
                                             const RuxCodecPlugInInfo* other)
{
    if (info == other)
        return info;
    if (!RuxStringAssign(&info->name, &other->name))
        return nullptr;
    info->encoderOps = other->encoderOps;
    info->encoderData = other->encoderData;
    info->decoderOps = other->decoderOps;
    info->decoderData = other->decoderData;
    return info;
}

void RuxCodecPlugInInfoDestruct(RuxCodecPlugInInfo* info)
{
    RuxStringDestruct(&info->name);
}

bool RuxCodecPlugInInfoSwap(RuxCodecPlugInInfo* a, RuxCodecPlugInInfo* b)
{
    if (!RuxStringSwap(&a->name, &b->name))
        return false;
    std::swap(a->encoderOps, b->encoderOps);
    std::swap(a->encoderData, b->encoderData);
    std::swap(a->decoderOps, b->decoderOps);
    std::swap(a->decoderData, b->decoderData);
    return true;
}

bool RuxCodecPlugInInfoEqual(const RuxCodecPlugInInfo* a, const RuxCodecPlugInInfo* b)
{
    return RuxStringEqual(&a->name, &b->name) && a->encoderOps == b->encoderOps &&
           a->encoderData == b->encoderData && a->decoderOps == b->decoderOps &&
           a->decoderData == b->decoderData;
}

bool RuxCodecPlugInInfoLess(const RuxCodecPlugInInfo* a, const RuxCodecPlugInInfo* b)
{
    return RuxStringLess(&a->name, &b->name);
}

bool RuxCodecPlugInInfoHasName(const RuxCodecPlugInInfo* info, const char* name)
{
    return RuxStringEqualCStr(&info->name, name);
}

void RuxCodecPlugInInfoSetEncoder(RuxCodecPlugInInfo* info, const RuxEncoderPlugInOps* ops,
                                  void* data)
{
    info->encoderOps = ops;
    info->encoderData = data;
}

void RuxCodecPlugInInfoSetDecoder(RuxCodecPlugInInfo* info, const RuxDecoderPlugInOps* ops,
                                  void* data)
{
    info->decoderOps = ops;
    info->decoderData = data;
}

RuxCodecPlugInInfo* RuxCodecPlugInInfoFind(RuxVector_RuxCodecPlugInInfo* registry, const char* name)
{
    for (RuxCodecPlugInInfo* entry = RuxVectorBegin(registry); entry != RuxVectorEnd(registry);
         ++entry)
    {
        if (RuxCodecPlugInInfoHasName(entry, name))
            return entry;
    }
    return nullptr;
}

namespace
{
// The name's entry, added with four nulls when the name is new; null when memory runs out.
RuxCodecPlugInInfo* FindOrAdd(RuxVector_RuxCodecPlugInInfo* registry, const char* name)
{
    if (RuxCodecPlugInInfo* entry = RuxCodecPlugInInfoFind(registry, name))
        return entry;
    RuxCodecPlugInInfo fresh;
    if (!RuxCodecPlugInInfoConstruct(&fresh, name, registry->allocator))
        return nullptr;
    const bool added = RuxVectorPushBack(registry, &fresh);
    RuxCodecPlugInInfoDestruct(&fresh);
    return added ? RuxVectorEnd(registry) - 1 : nullptr;
}
}  // namespace

bool RuxCodecPlugInInfoRegisterEncoder(RuxVector_RuxCodecPlugInInfo* registry, const char* name,
                                       const RuxEncoderPlugInOps* ops, void* data)
{
    RuxCodecPlugInInfo* entry = FindOrAdd(registry, name);
    if (!entry)
        return false;
    RuxCodecPlugInInfoSetEncoder(entry, ops, data);
    return true;
}

bool RuxCodecPlugInInfoRegisterDecoder(RuxVector_RuxCodecPlugInInfo* registry, const char* name,
                                       const RuxDecoderPlugInOps* ops, void* data)
{
    RuxCodecPlugInInfo* entry = FindOrAdd(registry, name);
    if (!entry)
        return false;
    RuxCodecPlugInInfoSetDecoder(entry, ops, data);
    return true;
}
