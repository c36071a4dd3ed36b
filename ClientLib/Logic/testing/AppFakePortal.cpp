#include "AppFakePortal.h"

#include "AppLogic.h"
#include "NabroClientSoapCore.h"
#include "NabroClientSoapDispatch.h"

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
