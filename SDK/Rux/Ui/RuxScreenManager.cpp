#include "RuxScreenManager.h"

#include <new>

#include "RuxScreenManagerTesting.h"

RuxLogCategory g_ruxScreenManagerLogCategory = -1;

namespace
{
RuxScreenManagerEnumerateFunction g_enumerateForTest = nullptr;

bool Enumerate(RuxScreenManager* manager, RuxVector_RuxScreen* screens)
{
    if (g_enumerateForTest)
        return g_enumerateForTest(manager, screens);
    return RuxScreenManagerEnumerate_(manager, screens);
}

size_t ListSize(const RuxScreenManager* m)
{
    return RuxVector_RuxVoidPtrSize(&m->screens);
}

RuxScreen* ListAt(RuxScreenManager* m, size_t i)
{
    return static_cast<RuxScreen*>(*RuxVector_RuxVoidPtrAt(&m->screens, i));
}

RuxScreen* FindIn(RuxScreenManager* m, const RuxString* id)
{
    for (size_t i = 0; i < ListSize(m); ++i)
    {
        RuxScreen* s = ListAt(m, i);
        if (RuxStringEqual(&s->id, id))
            return s;
    }
    return nullptr;
}

const RuxScreen* FindInVector(const RuxVector_RuxScreen* v, const RuxString* id)
{
    for (size_t i = 0; i < RuxVector_RuxScreenSize(v); ++i)
    {
        const RuxScreen* s = RuxVector_RuxScreenAtConst(v, i);
        if (RuxStringEqual(&s->id, id))
            return s;
    }
    return nullptr;
}

uint32_t Width(const RuxRect& r)
{
    return static_cast<uint32_t>(r.right - r.left);
}

uint32_t Height(const RuxRect& r)
{
    return static_cast<uint32_t>(r.bottom - r.top);
}

void LogScreen(const char* verb, const RuxScreen* s)
{
    const RuxRect& r = s->rect;
    const RuxRect& w = s->workArea;
    RUX_LOG(RUX_LOG_INFO, g_ruxScreenManagerLogCategory,
            "Screen %s: %s (%s) - position:(%d,%d), resolution: %ux%u, work area: (%d, %d) %u x "
            "%u DPI: %u x %u primary: %s rotation: %u",
            verb, RuxStringCStr(&s->name), RuxStringCStr(&s->id), r.left, r.top, Width(r),
            Height(r), w.left, w.top, Width(w), Height(w), s->dpiX, s->dpiY,
            s->primary ? "yes" : "no", s->rotation);
}

void FireOwnCallback(RuxScreen* screen, uint32_t flags)
{
    RuxScreenCallback callback;
    void* userData;
    {
        RuxMutexGuard guard(&screen->lock);
        callback = screen->callback;
        userData = screen->callbackUserData;
    }
    if (callback)
        callback(screen, flags, userData);
}

void FreeScreen(RuxScreenManager* m, RuxScreen* screen)
{
    RuxScreenDestruct(screen);
    RuxAllocatorDeallocate(m->allocator, screen, sizeof(RuxScreen));
}

bool ProcessAddedScreens(RuxScreenManager* m, const RuxVector_RuxScreen* enumeration)
{
    bool added = false;
    for (size_t i = 0; i < RuxVector_RuxScreenSize(enumeration); ++i)
    {
        const RuxScreen* e = RuxVector_RuxScreenAtConst(enumeration, i);
        if (FindIn(m, &e->id))
            continue;
        void* block = RuxAllocatorAllocate(m->allocator, sizeof(RuxScreen));
        if (!block)
            continue;
        RuxScreen* copy = RuxScreenConstructCopy(static_cast<RuxScreen*>(block), e);
        void* element = copy;
        if (!copy || !RuxVector_RuxVoidPtrPushBack(&m->screens, &element))
        {
            if (copy)
                RuxScreenDestruct(copy);
            RuxAllocatorDeallocate(m->allocator, block, sizeof(RuxScreen));
            continue;
        }
        LogScreen("added", copy);
        added = true;
        if (m->screenAdded)
            m->screenAdded(m, copy, m->userData);
    }
    return added;
}

bool ProcessRemovedScreens(RuxScreenManager* m, const RuxVector_RuxScreen* enumeration)
{
    bool removed = false;
    size_t i = 0;
    while (i < ListSize(m))
    {
        RuxScreen* s = ListAt(m, i);
        if (FindInVector(enumeration, &s->id))
        {
            ++i;
            continue;
        }
        LogScreen("removed", s);
        if (m->screenRemoved)
            m->screenRemoved(m, s, m->userData);
        FireOwnCallback(s, RUX_SCREEN_REMOVED);
        RuxVector_RuxVoidPtrErase(&m->screens, RuxVector_RuxVoidPtrAt(&m->screens, i));
        FreeScreen(m, s);
        removed = true;
    }
    return removed;
}

uint32_t ChangeFlags(const RuxScreen* old, const RuxScreen* now)
{
    uint32_t flags = 0;
    if (old->rect.left != now->rect.left || old->rect.top != now->rect.top)
        flags |= RUX_SCREEN_CHANGED_POSITION;
    if (Width(old->rect) != Width(now->rect) || Height(old->rect) != Height(now->rect))
        flags |= RUX_SCREEN_CHANGED_RESOLUTION;
    if (!RuxRectEqual(&old->workArea, &now->workArea))
        flags |= RUX_SCREEN_CHANGED_WORK_AREA;
    if (old->dpiX != now->dpiX || old->dpiY != now->dpiY)
        flags |= RUX_SCREEN_CHANGED_DPI;
    if (old->primary != now->primary)
        flags |= RUX_SCREEN_CHANGED_PRIMARY;
    if (old->rotation != now->rotation)
        flags |= RUX_SCREEN_CHANGED_ROTATION;
    return flags;
}

void LogChange(const RuxScreen* o, const RuxScreen* n)
{
    RUX_LOG(RUX_LOG_INFO, g_ruxScreenManagerLogCategory,
            "Screen %s (%s) changed - position: (%d,%d) -> (%d,%d), resolution: %ux%u -> %ux%u, "
            "work area: (%d, %d) %ux%u -> (%d, %d) %ux%u, DPI: %ux%u -> %ux%u, primary status: %s "
            "-> %s, rotation: %u -> %u",
            RuxStringCStr(&o->name), RuxStringCStr(&o->id), o->rect.left, o->rect.top, n->rect.left,
            n->rect.top, Width(o->rect), Height(o->rect), Width(n->rect), Height(n->rect),
            o->workArea.left, o->workArea.top, Width(o->workArea), Height(o->workArea),
            n->workArea.left, n->workArea.top, Width(n->workArea), Height(n->workArea), o->dpiX,
            o->dpiY, n->dpiX, n->dpiY, o->primary ? "primary" : "secondary",
            n->primary ? "primary" : "secondary", o->rotation, n->rotation);
}

bool ProcessChangedScreens(RuxScreenManager* m, const RuxVector_RuxScreen* enumeration)
{
    bool changed = false;
    for (size_t i = 0; i < ListSize(m); ++i)
    {
        RuxScreen* s = ListAt(m, i);
        const RuxScreen* e = FindInVector(enumeration, &s->id);
        if (!e)
            continue;
        const uint32_t flags = ChangeFlags(s, e);
        if (flags == 0)
            continue;
        LogChange(s, e);
        // The list screen keeps its own callback: RuxScreenAssign would take the enumeration's.
        RuxScreenCallback callback;
        void* userData;
        {
            RuxMutexGuard guard(&s->lock);
            callback = s->callback;
            userData = s->callbackUserData;
        }
        if (!RuxScreenAssign(s, e))
            continue;
        RuxScreenSetCallback(s, callback, userData);
        changed = true;
        FireOwnCallback(s, flags);
        if (m->screenChanged)
            m->screenChanged(m, s, flags, m->userData);
    }
    return changed;
}
}  // namespace

bool RuxScreenManagerInitialize(void)
{
    if (g_ruxScreenManagerLogCategory == -1)
        g_ruxScreenManagerLogCategory =
            RuxLogRegisterCategory("RuxScreenManager", "Screen Manager");
    if (g_ruxScreenManagerLogCategory == -1)
        return false;
    return RuxScreenManagerPlatformInitialize();
}

void RuxScreenManagerUninitialize(void)
{
    RuxScreenManagerPlatformUninitialize();
    g_ruxScreenManagerLogCategory = -1;
}

RuxScreenManager* RuxScreenManagerConstruct(RuxScreenManager* manager, void* userData,
                                            RuxAllocator* allocator)
{
    if (!RuxMutexConstruct(&manager->mutex))
        return nullptr;
    if (!RuxVector_RuxVoidPtrConstructDefault(&manager->screens, allocator))
    {
        RuxMutexDestruct(&manager->mutex);
        return nullptr;
    }
    manager->platform = RuxScreenManagerPlatformConstruct(allocator);
    if (!manager->platform)
    {
        RuxVector_RuxVoidPtrDestruct(&manager->screens);
        RuxMutexDestruct(&manager->mutex);
        return nullptr;
    }
    manager->screenAdded = nullptr;
    manager->screenRemoved = nullptr;
    manager->screenChanged = nullptr;
    manager->userData = userData;
    manager->allocator = allocator;
    return manager;
}

void RuxScreenManagerDestruct(RuxScreenManager* manager)
{
    RuxScreenManagerStop(manager);
    RuxScreenManagerPlatformDestruct(manager->platform, manager->allocator);
    manager->platform = nullptr;
    for (size_t i = 0; i < ListSize(manager); ++i) FreeScreen(manager, ListAt(manager, i));
    RuxVector_RuxVoidPtrDestruct(&manager->screens);
    RuxMutexDestruct(&manager->mutex);
}

void RuxScreenManagerSetScreenAddedCallback(RuxScreenManager* manager,
                                            RuxScreenManagerScreenCallback callback)
{
    manager->screenAdded = callback;
}

void RuxScreenManagerSetScreenRemovedCallback(RuxScreenManager* manager,
                                              RuxScreenManagerScreenCallback callback)
{
    manager->screenRemoved = callback;
}

void RuxScreenManagerSetScreenChangedCallback(RuxScreenManager* manager,
                                              RuxScreenManagerScreenChangedCallback callback)
{
    manager->screenChanged = callback;
}

void* RuxScreenManagerGetUserData(const RuxScreenManager* manager)
{
    return manager->userData;
}

bool RuxScreenManagerStart(RuxScreenManager* manager)
{
    return RuxScreenManagerStart_(manager);
}

void RuxScreenManagerStop(RuxScreenManager* manager)
{
    RuxScreenManagerPlatformStop_(manager);
    RuxMutexGuard guard(&manager->mutex);
    // The screens stay listed until destruction, but each is reported removed only once.
    for (size_t i = 0; i < ListSize(manager); ++i)
    {
        RuxScreen* s = ListAt(manager, i);
        if (manager->screenRemoved)
            manager->screenRemoved(manager, s, manager->userData);
        FireOwnCallback(s, RUX_SCREEN_REMOVED);
    }
    for (size_t i = 0; i < ListSize(manager); ++i) FreeScreen(manager, ListAt(manager, i));
    RuxVector_RuxVoidPtrClear(&manager->screens);
}

void RuxScreenManagerRefresh_(RuxScreenManager* manager)
{
    RuxVector_RuxScreen enumeration;
    if (!RuxVector_RuxScreenConstructDefault(&enumeration, manager->allocator))
        return;
    {
        RuxMutexGuard guard(&manager->mutex);
        Enumerate(manager, &enumeration);
        if (!RuxVector_RuxScreenEmpty(&enumeration))
        {
            const bool applied = ProcessAddedScreens(manager, &enumeration) ||
                                 ProcessRemovedScreens(manager, &enumeration) ||
                                 ProcessChangedScreens(manager, &enumeration);
            if (applied)
                for (size_t i = 0; i < ListSize(manager); ++i) RuxScreenDump(ListAt(manager, i));
        }
    }
    RuxVector_RuxScreenDestruct(&enumeration);
}

size_t RuxScreenManagerGetNumScreens(RuxScreenManager* manager)
{
    RuxScreenManagerRefresh_(manager);
    RuxMutexGuard guard(&manager->mutex);
    return ListSize(manager);
}

bool RuxScreenManagerGetScreens(RuxScreenManager* manager, RuxVector_RuxScreen* screens)
{
    return Enumerate(manager, screens);
}

const RuxScreen* RuxScreenManagerFindScreen(RuxScreenManager* manager, const RuxString* id)
{
    RuxMutexGuard guard(&manager->mutex);
    return FindIn(manager, id);
}

RuxScreen* RuxScreenManagerGetScreen(RuxScreenManager* manager, const RuxString* id)
{
    RuxMutexGuard guard(&manager->mutex);
    return FindIn(manager, id);
}

uint32_t RuxScreenManagerComputeDpi_(uint32_t pixels, uint32_t millimetres)
{
    if (pixels == 0 || millimetres == 0)
        return 0;
    const uint64_t tenths = 10ULL * millimetres;
    return static_cast<uint32_t>((tenths + 254ULL * pixels - 1) / tenths);
}

void RuxScreenManagerSetEnumerateForTest(RuxScreenManagerEnumerateFunction function)
{
    g_enumerateForTest = function;
}
