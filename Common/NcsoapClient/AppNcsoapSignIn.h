#pragma once
// The user's sign-in, the endpoint link that follows it, and the link of an endpoint to a sign-in
// that happened in a web browser (a plain GET of the portal's link page with the browser's
// session cookie). Each runs on the request's own thread and keeps no state.

#include <cstddef>
#include <cstdint>

#include "AppNcsoapClient.h"
#include "AppNcsoapRecords.h"
#include "AppNcsoapShapes.h"

// Result of a GET whose transfer handle could not be made.
constexpr uint32_t APP_NCSOAP_RESULT_NO_HANDLE = 2005;

// withClientType: the request names the client type (portals that know the element).
uint32_t AppNcsoapLogIn(AppNcsoapContext* context, AppNcsoapLogInRecord* record,
                        bool withClientType);
uint32_t AppNcsoapLinkEndpoint(AppNcsoapContext* context, AppNcsoapLinkEndpointRecord* record);
// 0 when the GET was carried out (its status in httpStatus), 2000 when the URL could not be made,
// 2005 without a transfer handle, else libcurl's code. The record is not written.
uint32_t AppNcsoapBrowserBasedLinkEndpoint(AppNcsoapContext* context,
                                           const AppNcsoapBrowserLinkRecord* record,
                                           uint32_t* httpStatus);

// One GET; the body is discarded. cookie may be null or empty and never reaches the log.
// Redirects are followed only within the URL's own scheme, host and port.
uint32_t DoCurlHttpGet(AppNcsoapContext* context, const char* url, uint32_t* httpStatus,
                       const char* cookie);

// "M", "V", "W", "R", "L", "S", "U", "T", "X", "A", "I" for 0 to 10, else "ERROR!".
const char* GetClientTypeLetter(int32_t clientType);
// Letters, digits, "~-._" and the blank stay, every other byte becomes "%XX" (upper case).
// Writes only whole escapes and always ends with a NUL inside size; false when the text was cut.
bool PercentEncodeText(const char* text, char* output, size_t size);

bool GenerateLogInRequestHC(RuxString* output, const AppNcsoapLogInRecord* record,
                            bool withClientType, const char* serviceVersion,
                            RuxAllocator* allocator);
bool GenerateLinkEndpointRequestHC(RuxString* output, const AppNcsoapLinkEndpointRecord* record,
                                   const char* serviceVersion, uint32_t featureLevel,
                                   RuxAllocator* allocator);
// True when the answer carried the member and pak or pak2.
bool ParseLogInResponse(const char* response, AppNcsoapLogInRecord* record,
                        RuxAllocator* allocator);
bool ParseLinkEndpointResponse(const char* response, AppNcsoapLinkEndpointRecord* record,
                               RuxAllocator* allocator);
