#include "RuxAudioDevice.h"

RuxAudioDeviceInfo* RuxAudioDeviceInfoConstruct(RuxAudioDeviceInfo* info, const char* name,
                                                const char* manufacturer, const char* id,
                                                RuxAllocator* allocator)
{
    if (!RuxStringConstructCStr(&info->name, name, allocator))
        return nullptr;
    if (!RuxStringConstructCStr(&info->manufacturer, manufacturer, allocator))
    {
        RuxStringDestruct(&info->name);
        return nullptr;
    }
    if (!RuxStringConstructCStr(&info->id, id, allocator))
    {
        RuxStringDestruct(&info->manufacturer);
        RuxStringDestruct(&info->name);
        return nullptr;
    }
    return info;
}

RuxAudioDeviceInfo* RuxAudioDeviceInfoConstructCopy(RuxAudioDeviceInfo* info,
                                                    const RuxAudioDeviceInfo* other)
{
    if (!RuxStringConstructCopy(&info->name, &other->name))
        return nullptr;
    if (!RuxStringConstructCopy(&info->manufacturer, &other->manufacturer))
    {
        RuxStringDestruct(&info->name);
        return nullptr;
    }
    if (!RuxStringConstructCopy(&info->id, &other->id))
    {
        RuxStringDestruct(&info->manufacturer);
        RuxStringDestruct(&info->name);
        return nullptr;
    }
    return info;
}

RuxAudioDeviceInfo* RuxAudioDeviceInfoAssign(RuxAudioDeviceInfo* info,
                                             const RuxAudioDeviceInfo* other)
{
    if (!RuxStringAssign(&info->name, &other->name) ||
        !RuxStringAssign(&info->manufacturer, &other->manufacturer) ||
        !RuxStringAssign(&info->id, &other->id))
        return nullptr;
    return info;
}

void RuxAudioDeviceInfoDestruct(RuxAudioDeviceInfo* info)
{
    RuxStringDestruct(&info->id);
    RuxStringDestruct(&info->manufacturer);
    RuxStringDestruct(&info->name);
}

bool RuxAudioDeviceInfoEqual(const RuxAudioDeviceInfo* a, const RuxAudioDeviceInfo* b)
{
    return RuxStringEqual(&a->name, &b->name) &&
           RuxStringEqual(&a->manufacturer, &b->manufacturer) && RuxStringEqual(&a->id, &b->id);
}

bool RuxAudioDeviceInfoLess(const RuxAudioDeviceInfo* a, const RuxAudioDeviceInfo* b)
{
    int order = RuxStringCompare(&a->id, &b->id);
    if (order == 0)
        order = RuxStringCompare(&a->name, &b->name);
    if (order == 0)
        order = RuxStringCompare(&a->manufacturer, &b->manufacturer);
    return order < 0;
}
