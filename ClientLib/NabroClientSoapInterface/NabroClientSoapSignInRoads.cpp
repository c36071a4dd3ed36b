// The sign-in roads of the user (code 8) and of a guest from a room link (code 57). Until the
// roads are built a sign-in is answered as a request the worker does not handle, as before: the
// requester that waits for a reply gets the refusal, and nothing reaches the portal.
#include "NabroClientSoapDispatch.h"
#include "NabroClientSoapResults.h"
#include "NabroClientSoapWorker.h"
#include "RuxLog.h"

namespace
{
uint32_t NotBuilt(AppLogic* core, const AppNcsoapRequestHead* head)
{
    static const RuxLogCategory category = RuxLogRegisterCategory("App", "Main Application");
    RUX_LOG(RUX_LOG_INFO, category, "Soap request %d is not handled",
            static_cast<int>(head->requestCode));
    NabroClientPrivateSoapReplyRefused(core, head->requestCode, head->requestId, nullptr);
    return NABRO_CLIENT_SOAP_ERROR_NOT_SUPPORTED;
}
}  // namespace

uint32_t NabroClientPrivateSoapRunSignInRoad(AppLogic* core, AppNcsoapContext*,
                                             AppNcsoapLogInRecord* record)
{
    return NotBuilt(core, &record->head);
}

uint32_t NabroClientPrivateSoapRunGuestSignInRoad(AppLogic* core, AppNcsoapContext*,
                                                  AppNcsoapGuestLogInRecord* record)
{
    return NotBuilt(core, &record->head);
}
