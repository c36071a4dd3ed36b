#pragma once
// The client-version family: the check of the portal's current client build (user and guest
// variants), the desktop service's browser access key and the download of a file (normally the
// installer the version check named) over the process's HTTP stack, without SOAP. Each runs on
// its request's thread and keeps no state. The version check and the key read no SOAP fault: a
// non-200 answer reports only its status.
//
// A download carries the account's credentials only to the portal itself: an https URL whose
// scheme, host and port are the portal address's. Any other URL, plain http included, is fetched
// without them.

#include <cstdint>
#include <cstdio>

#include "AppNcsoapClient.h"
#include "AppNcsoapRecords.h"

// Operations: 0, 2000 (nothing went out), 2001 (an unreadable 200 answer), the status of a
// non-200 answer, or the plug-in's code of a failed transfer.
uint32_t AppNcsoapGetClientVersion(AppNcsoapContext* context, AppNcsoapClientVersionRecord* record,
                                   uint32_t* httpStatus);
uint32_t AppNcsoapGetClientVersionAsGuest(AppNcsoapContext* context,
                                          AppNcsoapClientVersionRecord* record,
                                          uint32_t* httpStatus);
uint32_t AppNcsoapGetBrowserAccessKey(AppNcsoapContext* context,
                                      AppNcsoapBrowserAccessKeyRecord* record,
                                      uint32_t* httpStatus);
// The plug-in's code (42: stopped by the progress callback) or the status of a non-200 answer.
uint32_t AppNcsoapGetFileDownload(AppNcsoapContext* context, AppNcsoapFileDownloadRecord* record,
                                  uint32_t* httpStatus);

// Request texts; false for a client type outside 0 to 10 or when the text cannot be made.
bool GenerateClientVersionRequestHC(RuxString* request, int32_t clientType, bool guest,
                                    RuxAllocator* allocator);
bool GenerateBrowserAccessKeyRequestHC(RuxString* request,
                                       const AppNcsoapBrowserAccessKeyRecord* record,
                                       RuxAllocator* allocator);
// The client-version request built from the request binding's records instead of the template
// (no operation sends it); false for a client type outside 0 to 10 or when a step fails.
bool GenerateClientVersionRequest(RuxString* request, int32_t clientType, RuxAllocator* allocator);
// The envelope around one request of the binding's Requests choice, in the license namespace.
bool GenerateRequest(RuxString* request, const RuxXsdChoiceNcsoapRequests* choice,
                     RuxAllocator* allocator);

// Answers. The version answer is read only with both texts (a CurrentTag before a missing
// InstallerURI stays copied); a missing or empty key reads as an empty key.
bool ParseClientVersionResponse(const char* response, AppNcsoapClientVersionRecord* record,
                                RuxAllocator* allocator);
bool ParseBrowserAccessKeyResponse(const char* response, AppNcsoapBrowserAccessKeyRecord* record,
                                   RuxAllocator* allocator);

// ---- Download ----
// True when the URL is https and names the scheme, host and port of the portal address (an
// address without a scheme is https); schemes and hosts compare without case, an absent port is
// the scheme's.
bool AppNcsoapDownloadGoesToPortal(const char* url, const char* portalAddress);
// Fills the properties of one download of url: the account's credentials when the URL goes to the
// portal (AppNcsoapDownloadGoesToPortal), the agent, download mode with the file and callback,
// the web proxy and the TLS settings when secure. False when an entry cannot be stored.
bool SetFileDownloadProperties(RuxAllocator* allocator, HttpProperties* properties,
                               const AppNcsoapContext* context, const char* url, bool secure,
                               HttpProgressCallback progressCallback, void* progressData,
                               FILE* file);
// One GET of url into file: the plug-in's code, the status into httpStatus (0 without an answer).
uint32_t DoHttpPluginSoapFileDownloadRequest(AppNcsoapContext* context, const char* url,
                                             uint32_t* httpStatus,
                                             HttpProgressCallback progressCallback,
                                             void* progressData, FILE* file);
