#pragma once
// Test support: a direct call as the desktop program asks for one, through the account's portal
// (user "alice" with a credential, at the address given: a silent portal of the test's).

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "AppConfiguration.h"
#include "AppLogicTestCore.h"
#include "NabroClientCodes.h"
#include "NabroClientPortalRecords.h"
#include "NabroClientSoapCore.h"
#include "NabroClientSoapDispatch.h"

// Sets the account's portal, then posts the portal request of a direct call to `entity`.
inline void AppLogicTestPostDirectCall(AppLogicTestCore& core, const std::string& portalAddress,
                                       const char* entity)
{
    ASSERT_TRUE(AppConfigurationSetPortalAddress(core.configuration(), portalAddress.c_str()));
    ASSERT_TRUE(AppConfigurationSetUserID(core.configuration(), "alice"));
    ASSERT_TRUE(AppConfigurationSetAuthToken(core.configuration(), "portal-token"));
    NabroClientSoapInterfaceCoreServices()->SetUserName(core.logic(), "alice");
    NabroClientPrivateSoapInEventDirectCall call{};
    call.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_DIRECT_CALL;
    call.head.requestId = 5;
    call.kind = 1;
    snprintf(call.entityID, sizeof call.entityID, "%s", entity);
    core.PostGuiEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &call, sizeof call);
}
