// Logins that the desktop asks for, room links and the local helper's events.

#include <string.h>

#include <mutex>

#include "AppConfiguration.h"
#include "AppLogic.h"
#include "AppLogicInternal.h"
#include "AppLogicNcap.h"
#include "AppLogicSession.h"
#include "NabroClientSoapDispatch.h"
#include "RuxLog.h"

bool LogicReconnectSignedInUser(AppLogic* logic)
{
    char portal[512], user[256], password[300];
    AppLogicGetCurrentPortalAddress(logic, portal, sizeof portal);
    AppLogicGetCurrentUserId(logic, user, sizeof user);
    AppLogicGetCurrentPassword(logic, password, sizeof password);
    const char* storedPortal =
        logic->configuration ? AppConfigurationGetPortalAddress(logic->configuration) : nullptr;
    const char* storedUser =
        logic->configuration ? AppConfigurationGetUserID(logic->configuration) : nullptr;
    if (!storedPortal || !*storedPortal || !storedUser || !*storedUser || password[0] == '\0')
    {
        memset(password, 0, sizeof password);
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "No user signedin information after guest disconnected - will remain in "
                     "logedout state");
        return false;
    }
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                 "Initiating request for link end point after Guest user is disconnected");
    NabroClientPrivateSoapInEventLinkEndpoint request{};
    request.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_LINK_ENDPOINT;
    {
        std::lock_guard<std::mutex> lock(logic->textLock);
        strncpy(request.EID, logic->endpointId, sizeof request.EID - 1);
    }
    NabroClientSoapInterfaceMakeSoapRequest(logic, &request, sizeof request, portal, user, password,
                                            nullptr);
    memset(password, 0, sizeof password);
    return true;
}
