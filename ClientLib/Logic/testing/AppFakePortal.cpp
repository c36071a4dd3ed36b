#include "AppFakePortal.h"

#include "AppLogic.h"
#include "AppLogicPortal.h"
#include "NabroClientSoapCore.h"
#include "NabroClientSoapDispatch.h"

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
    RuxMutexLock(&logic->portalDataCacheMutex);
    logic->portalDataCacheThread = &g_thread;
    RuxMutexUnlock(&logic->portalDataCacheMutex);
}

void AppFakePortalState::EndCacheThread(AppLogic* logic)
{
    RuxMutexLock(&logic->portalDataCacheMutex);
    logic->portalDataCacheThread = nullptr;
    RuxMutexUnlock(&logic->portalDataCacheMutex);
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

void NabroClientSoapInterfaceSetCoreServices(const NabroClientSoapCoreServices* services)
{
    AppFakePortal().recorder.Record("NabroClientSoapInterfaceSetCoreServices", services);
    AppFakePortal().services = services;
}

const NabroClientSoapCoreServices* NabroClientSoapInterfaceCoreServices(void)
{
    return AppFakePortal().services.load();
}

void NabroClientSoapInterfaceReapRequestThread(NabroClientSoapRequestCopy* copy)
{
    AppFakePortal().recorder.Record("NabroClientSoapInterfaceReapRequestThread", copy,
                                    copy ? copy->requestCode : 0);
    if (copy && copy->thread.state == RUX_THREAD_STATE_STARTED)
    {
        RuxThreadJoin(&copy->thread);
        RuxThreadDestruct(&copy->thread);
    }
}
