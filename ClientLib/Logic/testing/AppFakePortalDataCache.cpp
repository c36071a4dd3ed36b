// Stand-in of the portal data cache's two entries that the core calls (an object of its own, so
// that a program with the real portal client can take it until it has the real cache).

#include "AppFakePortal.h"
#include "AppLogic.h"
#include "AppLogicPortal.h"

struct PortalDataCacheThread
{
    int dummy;
};

namespace
{
PortalDataCacheThread g_thread;
}

AppFakePortalState& AppFakePortal()
{
    static AppFakePortalState state;
    return state;
}

void AppFakePortalState::Reset()
{
    recorder.Reset();
    stopEndsThread = false;
}

void AppFakePortalState::StartCacheThread(AppLogic* logic)
{
    RuxMutexGuard guard(&logic->portalDataCacheMutex);
    logic->portalDataCacheThread = &g_thread;
}

void AppFakePortalState::EndCacheThread(AppLogic* logic)
{
    RuxMutexGuard guard(&logic->portalDataCacheMutex);
    logic->portalDataCacheThread = nullptr;
}

void PortalDataCacheSendRequest(AppLogic* logic, uint32_t request, uint32_t cacheId)
{
    AppFakePortal().recorder.Record("PortalDataCacheSendRequest", logic, request * 10 + cacheId);
    if (request == 7 && cacheId == 3 && AppFakePortal().stopEndsThread.load())
        AppFakePortal().EndCacheThread(logic);
}

void PortalDataCacheDestroyAll(AppLogic* logic)
{
    AppFakePortal().recorder.Record("PortalDataCacheDestroyAll", logic);
    AppFakePortal().EndCacheThread(logic);
}
