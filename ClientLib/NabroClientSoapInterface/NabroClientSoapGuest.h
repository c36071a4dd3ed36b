#pragma once
// The guest's road from a room link into its room's conference (request code 57): portal version
// over the guest service, guest sign-in, features, link and signed-in record, the wait for the
// conference manager, the endpoint details and the join, each stage reported with ROOM_LINK. It
// runs on its request's worker thread after the worker's steps 1 to 5 and shares the linking,
// waiting and reporting pieces of the user's road.

#include <stdint.h>

#include "AppNcsoapClient.h"
#include "AppNcsoapRecords.h"
#include "NabroClientSoapCore.h"
#include "NabroClientSoapWebProxy.h"

// Size of the NCSOAP reply a refused guest join sends.
constexpr size_t NABRO_CLIENT_SOAP_GUEST_JOIN_REPLY_SIZE = 5636;

// Code 57 after the worker's steps 1 to 5: the context (guest service, no credentials), the
// request's own guest record, the web proxy found and the request's guest proxy state (1 through
// the proxy, 2 direct). Returns the road's result.
uint32_t NabroClientPrivateSoapRunGuestLinkRoad(AppLogic* core, AppNcsoapContext* context,
                                                AppNcsoapGuestLogInRecord* record,
                                                const NabroClientPrivateWebProxyInfo* webProxy,
                                                int32_t guestProxyState);

// The endpoint details (guestId 0 for a user): the exchange's result, or 2004 when the portal
// does not support them. While the portal says the endpoint is not bound yet (1019) and the core
// has it active, up to five more tries a second apart.
uint32_t NabroClientSetEndpointDetails(AppLogic* core, AppNcsoapContext* context, uint32_t guestId);
