#pragma once
// The authentication-token, portal-feature and banner operations. The token goes to the desktop
// service, or to the cac service for the smart-card sign-in, and maps a fault by its detail; the
// features ask the user service, or the guest service while the context names it. Each runs the
// skeleton of AppNcsoapClient.h on its request's own thread and keeps no state; the token answer
// reaches no log line.

#include <cstdint>

#include "AppNcsoapClient.h"
#include "AppNcsoapRecords.h"

// Operations: 0 or the skeleton's failure (2000, 2001, an HTTP status, a plug-in code).
uint32_t AppNcsoapGenerateAuthTokenRequest(AppNcsoapContext* context,
                                           AppNcsoapAuthTokenRecord* record);
uint32_t AppNcsoapGetPortalFeaturesRequest(AppNcsoapContext* context,
                                           AppNcsoapPortalFeaturesRecord* record);
uint32_t AppNcsoapLoginWelcomeBannerRequest(AppNcsoapContext* context,
                                            AppNcsoapBannerRecord* record);

// The client's number of a portal feature: 1 "ScheduledRoom2", 2 "Guest", 3 "IPCoutbound",
// 4 "IPCinbound", 5 "ModeratorURL", 6 "TlsTunneling", 7 "LoginBanner", 8 "WelcomeBanner",
// 9 "EndpointPrivateChat", 10 "EndpointPublicChat", 11 "CDR2_1", 12 "EndpointDetails",
// 13 "16TILES", 14 "HTMLChangePswd", 15 "RouterParticipantInformation", 16 "ScheduledRoom" and
// every other value. The schema's enumeration orders them differently.
int32_t AppNcsoapClientFeatureNumber(int32_t portalFeature /* NcsoapPortalFeatureNameEnum */);

// Request texts: replace the text with the operation's envelope; false when it cannot be built.
bool GenerateGenerateAuthTokenRequestDesktopHC(RuxString* request,
                                               const AppNcsoapAuthTokenRecord* record,
                                               RuxAllocator* allocator);
bool GenerateGenerateAuthTokenRequestCacHC(RuxString* request,
                                           const AppNcsoapAuthTokenRecord* record,
                                           RuxAllocator* allocator);
// guest: the guest service's form.
bool GenerateGetPortalFeaturesRequestHC(RuxString* request,
                                        const AppNcsoapPortalFeaturesRecord* record, bool guest,
                                        RuxAllocator* allocator);
bool GenerateLoginAndWelcomeBannerRequestHC(RuxString* request, const AppNcsoapBannerRecord* record,
                                            RuxAllocator* allocator);

// Answers: true whenever the operation's member is there. The features keep the first 16 entries
// in document order, the banner the first 5 login attempts.
bool ParseGenerateAuthTokenResponse(const char* response, AppNcsoapAuthTokenRecord* record,
                                    RuxAllocator* allocator);
bool ParseGetPortalFeaturesResponse(const char* response, AppNcsoapPortalFeaturesRecord* record,
                                    RuxAllocator* allocator);
bool ParseGetLoginAndWelcomeBannerResponse(const char* response, AppNcsoapBannerRecord* record,
                                           RuxAllocator* allocator);
