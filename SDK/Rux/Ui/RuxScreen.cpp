#include "RuxScreen.h"

#include <cstdio>
#include <utility>

#include "RuxScreenManager.h"

namespace
{
RuxMutex* LockOf(const RuxScreen* screen)
{
    return const_cast<RuxMutex*>(&screen->lock);
}

// The value fields of other into screen (strings first, so a failed copy changes nothing).
bool AssignValues(RuxScreen* screen, const RuxScreen* other)
{
    RuxString id, name, description;
    if (!RuxStringConstructCopy(&id, &other->id))
        return false;
    if (!RuxStringConstructCopy(&name, &other->name))
    {
        RuxStringDestruct(&id);
        return false;
    }
    if (!RuxStringConstructCopy(&description, &other->description))
    {
        RuxStringDestruct(&name);
        RuxStringDestruct(&id);
        return false;
    }
    {
        RuxMutexGuard guard(&screen->lock);
        RuxStringSwap(&screen->id, &id);
        RuxStringSwap(&screen->name, &name);
        RuxStringSwap(&screen->description, &description);
        screen->rect = other->rect;
        screen->workArea = other->workArea;
        screen->dpiX = other->dpiX;
        screen->dpiY = other->dpiY;
        screen->primary = other->primary;
        screen->rotation = other->rotation;
    }
    RuxStringDestruct(&description);
    RuxStringDestruct(&name);
    RuxStringDestruct(&id);
    return true;
}
}  // namespace

RuxScreen* RuxScreenConstructDefault(RuxScreen* screen, RuxAllocator* allocator)
{
    const RuxRect empty = {0, 0, 0, 0};
    return RuxScreenConstruct(screen, "", "", "", &empty, &empty, 0, 0, 0, 0, allocator);
}

RuxScreen* RuxScreenConstruct(RuxScreen* screen, const char* id, const char* name,
                              const char* description, const RuxRect* rect, const RuxRect* workArea,
                              uint32_t dpiX, uint32_t dpiY, uint8_t primary, uint32_t rotation,
                              RuxAllocator* allocator)
{
    if (!RuxMutexConstruct(&screen->lock))
        return nullptr;
    if (!RuxStringConstructCStr(&screen->id, id, allocator))
    {
        RuxMutexDestruct(&screen->lock);
        return nullptr;
    }
    if (!RuxStringConstructCStr(&screen->name, name, allocator))
    {
        RuxStringDestruct(&screen->id);
        RuxMutexDestruct(&screen->lock);
        return nullptr;
    }
    if (!RuxStringConstructCStr(&screen->description, description, allocator))
    {
        RuxStringDestruct(&screen->name);
        RuxStringDestruct(&screen->id);
        RuxMutexDestruct(&screen->lock);
        return nullptr;
    }
    screen->rect = *rect;
    screen->workArea = *workArea;
    screen->dpiX = dpiX;
    screen->dpiY = dpiY;
    screen->primary = primary;
    screen->rotation = rotation;
    screen->allocator = allocator;
    screen->callbackUserData = nullptr;
    screen->callback = nullptr;
    return screen;
}

RuxScreen* RuxScreenConstructCopy(RuxScreen* screen, const RuxScreen* other)
{
    RuxMutexGuard guard(LockOf(other));
    if (!RuxScreenConstruct(screen, RuxStringCStr(&other->id), RuxStringCStr(&other->name),
                            RuxStringCStr(&other->description), &other->rect, &other->workArea,
                            other->dpiX, other->dpiY, other->primary, other->rotation,
                            other->allocator))
        return nullptr;
    screen->callback = other->callback;
    screen->callbackUserData = other->callbackUserData;
    return screen;
}

RuxScreen* RuxScreenAssign(RuxScreen* screen, const RuxScreen* other)
{
    if (screen == other)
        return screen;
    if (!AssignValues(screen, other))
        return nullptr;
    RuxScreenCallback callback;
    void* userData;
    {
        RuxMutexGuard guard(LockOf(other));
        callback = other->callback;
        userData = other->callbackUserData;
    }
    RuxScreenSetCallback(screen, callback, userData);
    return screen;
}

void RuxScreenDestruct(RuxScreen* screen)
{
    RuxStringDestruct(&screen->description);
    RuxStringDestruct(&screen->name);
    RuxStringDestruct(&screen->id);
    RuxMutexDestruct(&screen->lock);
}

bool RuxScreenSwap(RuxScreen* a, RuxScreen* b)
{
    if (a == b)
        return true;
    RuxMutexGuard ga(&a->lock);
    RuxMutexGuard gb(&b->lock);
    RuxStringSwap(&a->id, &b->id);
    RuxStringSwap(&a->name, &b->name);
    RuxStringSwap(&a->description, &b->description);
    std::swap(a->rect, b->rect);
    std::swap(a->workArea, b->workArea);
    std::swap(a->dpiX, b->dpiX);
    std::swap(a->dpiY, b->dpiY);
    std::swap(a->primary, b->primary);
    std::swap(a->rotation, b->rotation);
    std::swap(a->allocator, b->allocator);
    std::swap(a->callbackUserData, b->callbackUserData);
    std::swap(a->callback, b->callback);
    return true;
}

bool RuxScreenEqual(const RuxScreen* a, const RuxScreen* b)
{
    return RuxStringEqual(&a->id, &b->id);
}

bool RuxScreenLess(const RuxScreen* a, const RuxScreen* b)
{
    return RuxStringCompareCStr(&a->id, RuxStringCStr(&b->id)) < 0;
}

const RuxString* RuxScreenGetId(const RuxScreen* screen)
{
    return &screen->id;
}

const RuxString* RuxScreenGetName(const RuxScreen* screen)
{
    return &screen->name;
}

const RuxString* RuxScreenGetDescription(const RuxScreen* screen)
{
    return &screen->description;
}

const RuxRect* RuxScreenGetRect(const RuxScreen* screen)
{
    return &screen->rect;
}

const RuxRect* RuxScreenGetWorkArea(const RuxScreen* screen)
{
    return &screen->workArea;
}

uint32_t RuxScreenGetDpiX(const RuxScreen* screen)
{
    return screen->dpiX;
}

uint32_t RuxScreenGetDpiY(const RuxScreen* screen)
{
    return screen->dpiY;
}

uint8_t RuxScreenIsPrimary(const RuxScreen* screen)
{
    return screen->primary;
}

uint32_t RuxScreenGetRotation(const RuxScreen* screen)
{
    return screen->rotation;
}

void RuxScreenSetCallback(RuxScreen* screen, RuxScreenCallback callback, void* userData)
{
    RuxMutexGuard guard(&screen->lock);
    screen->callback = callback;
    screen->callbackUserData = userData;
}

void RuxScreenDump(const RuxScreen* screen)
{
    RuxMutexGuard guard(LockOf(screen));
    const RuxRect& r = screen->rect;
    const RuxRect& w = screen->workArea;
    RUX_LOG(RUX_LOG_DEBUG, g_ruxScreenManagerLogCategory,
            "Screen %s (%s) - position:(%d,%d), resolution: %u x %u, work area: (%d, %d) %ux%u "
            "DPI: %u x %u primary: %s rotation: %u",
            RuxStringCStr(&screen->name), RuxStringCStr(&screen->id), r.left, r.top,
            static_cast<unsigned>(r.right - r.left), static_cast<unsigned>(r.bottom - r.top),
            w.left, w.top, static_cast<unsigned>(w.right - w.left),
            static_cast<unsigned>(w.bottom - w.top), screen->dpiX, screen->dpiY,
            screen->primary ? "yes" : "no", screen->rotation);
}

void RuxScreenCopyRect(const RuxScreen* screen, RuxRect* rect)
{
    RuxMutexGuard guard(LockOf(screen));
    *rect = screen->rect;
}

void RuxScreenCopyText(const RuxScreen* screen, char* buffer, size_t size)
{
    RuxMutexGuard guard(LockOf(screen));
    snprintf(buffer, size, "%s (%s)", RuxStringCStr(&screen->name), RuxStringCStr(&screen->id));
}
