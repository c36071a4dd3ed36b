#include "AppFakePortal.h"

#include <string.h>

#include "AppLogic.h"
#include "NabroClientSoapCore.h"
#include "NabroClientSoapDispatch.h"
#include "NabroClientSoapWebProxy.h"
#include "NabroClientSoapWorker.h"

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

// The stand-in starts no worker threads: nothing to wait for, cancel or join.
size_t NabroClientSoapInterfaceLiveRequests(AppLogic*)
{
    return 0;
}

size_t NabroClientSoapInterfaceCancelRequests(AppLogic*)
{
    return 0;
}

size_t NabroClientSoapInterfaceJoinRequests(AppLogic*)
{
    return 0;
}

void NabroClientSoapInterfaceOpenRequests(AppLogic*) {}

bool NabroClientSoapInterfaceCurrentRequestCancelled(void)
{
    return false;
}

void NabroClientPrivateSoapSetCurrentRequest(NabroClientSoapRequestCopy*) {}

void NabroClientSoapInterfaceMakeSoapRequest(AppLogic* core, const void* inEvent,
                                             size_t inEventSize, const char* portalAddress,
                                             const char* userName, const char* password,
                                             NabroClientSoapSender)
{
    NabroClientPrivateSoapInEvent head{};
    memcpy(&head, inEvent, inEventSize < sizeof head ? inEventSize : sizeof head);
    AppFakePortal().recorder.Record("NabroClientSoapInterfaceMakeSoapRequest", core,
                                    head.requestCode);
    AppFakePortal().NoteQueued({head.requestCode, portalAddress ? portalAddress : "",
                                userName ? userName : "", password ? password : ""});
}

void NabroClientPrivateClearCachedPassword(void)
{
    AppFakePortal().recorder.Record("NabroClientPrivateClearCachedPassword", nullptr);
}

void NabroClientSoapInterfaceClearUsingWebProxy(void)
{
    AppFakePortal().recorder.Record("NabroClientSoapInterfaceClearUsingWebProxy", nullptr);
}
