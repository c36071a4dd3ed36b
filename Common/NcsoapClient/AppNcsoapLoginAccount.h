#pragma once
// The sign-in and account operations: the portal's login type (general service, before any
// sign-in), the real user name (user service, or cac for the smart-card sign-in), the password
// change, the log-out of every other session, the change-password page with its one-time token
// and the portal's prefix. Each runs the skeleton of AppNcsoapClient.h on its request's own
// thread and keeps no state. The password request and the change-password answer reach no log
// line.

#include <cstdint>

#include "AppNcsoapClient.h"
#include "AppNcsoapRecords.h"

// Operations: 0 or the skeleton's failure (2000, 2001, an HTTP status, a plug-in code).
// The login type stores the redirect address of a 302 answer.
uint32_t AppNcsoapLoginTypeRequest(AppNcsoapContext* context, AppNcsoapLoginTypeRecord* record);
uint32_t AppNcsoapGetUserNameRequest(AppNcsoapContext* context, AppNcsoapUserNameRecord* record);
uint32_t AppNcsoapUpdatePasswordRequest(AppNcsoapContext* context, AppNcsoapPasswordRecord* record);
uint32_t AppNcsoapLogoutAllOtherSessionsRequest(AppNcsoapContext* context,
                                                AppNcsoapResultOnlyRecord* record);
uint32_t AppNcsoapGetChangePasswordHtmlUrlWithTokenRequest(AppNcsoapContext* context,
                                                           AppNcsoapChangePasswordRecord* record);
// A fault is mapped by its detail: faultType and resultCode are the mapping's.
uint32_t AppNcsoapGetPortalPrefixRequest(AppNcsoapContext* context,
                                         AppNcsoapPortalPrefixRecord* record);

// Frees what the record owns (the change-password address); safe when it was never made.
void AppNcsoapChangePasswordRecordRelease(AppNcsoapChangePasswordRecord* record);

// The client's login type of the portal's value: 2 "FACEBOOK_OAUTH2_CLIENT", 3 "SAML_BROWSER",
// 4 "CAC", 1 "PORTAL" and every other value. The schema's enumeration orders them differently.
int32_t AppNcsoapClientLoginType(int32_t portalLogInType /* NcsoapLogInType */);

// Request texts: replace the text with the operation's envelope; false when it cannot be built.
bool GenerateGetLoginTypeRequestHCAnonymous(RuxString* request,
                                            const AppNcsoapLoginTypeRecord* record,
                                            RuxAllocator* allocator);
// serviceVersion: the context's, added to the service namespace when it is not empty.
bool GenerateGetUserNameRequestHC(RuxString* request, const AppNcsoapUserNameRecord* record,
                                  const char* serviceVersion, RuxAllocator* allocator);
bool GenerateUpdatePasswordRequestHC(RuxString* request, const AppNcsoapPasswordRecord* record,
                                     RuxAllocator* allocator);
bool GenerateLogoutAllOtherSessionsRequestHC(RuxString* request,
                                             const AppNcsoapResultOnlyRecord* record,
                                             RuxAllocator* allocator);
bool GenerateGetChangePasswordHtmlUrlWithTokenRequestHC(RuxString* request,
                                                        const AppNcsoapChangePasswordRecord* record,
                                                        RuxAllocator* allocator);
bool GenerateGetPortalPrefixRequestHC(RuxString* request, const AppNcsoapPortalPrefixRecord* record,
                                      RuxAllocator* allocator);

// Answers. The user name (not empty) and the change-password address must be there; the prefix
// may be absent; password and log-out want an OK of exactly "OK".
bool ParseGetLoginTypeResponse(const char* response, AppNcsoapLoginTypeRecord* record,
                               RuxAllocator* allocator);
bool ParseGetUserNameResponse(const char* response, AppNcsoapUserNameRecord* record,
                              RuxAllocator* allocator);
bool ParseUpdatePasswordResponse(const char* response, AppNcsoapPasswordRecord* record,
                                 RuxAllocator* allocator);
bool ParseLogoutAllOtherSessionsResponse(const char* response, AppNcsoapResultOnlyRecord* record,
                                         RuxAllocator* allocator);
bool ParseGetChangePasswordHtmlUrlWithTokenResponse(const char* response,
                                                    AppNcsoapChangePasswordRecord* record,
                                                    RuxAllocator* allocator);
bool ParseGetPortalPrefixResponse(const char* response, AppNcsoapPortalPrefixRecord* record,
                                  RuxAllocator* allocator);
