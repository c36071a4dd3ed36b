#pragma once
// The signed-in user's searches (the directory and the user's own contacts) and the direct call.
// Each operation runs on the request's own thread and keeps no state.

#include <cstdint>

#include "AppNcsoapClient.h"
#include "AppNcsoapRecords.h"
#include "AppNcsoapShapes.h"

// Operations: 0 or the failure of the skeleton (2000, 2001, an HTTP status, a plug-in code).
uint32_t AppNcsoapSearchRequest(AppNcsoapContext* context, AppNcsoapSearchRecord* record);
uint32_t AppNcsoapSearchMyContactsRequest(AppNcsoapContext* context, AppNcsoapSearchRecord* record);
uint32_t AppNcsoapDirectCallRequest(AppNcsoapContext* context, AppNcsoapDirectCallRecord* record);

// Request texts; sortBy is "name" or "extension", dir "ASC" or "DESC".
bool GenerateSearchRequestHC(RuxString* output, const AppNcsoapSearchRecord* record,
                             const char* sortBy, const char* dir, const char* serviceVersion,
                             RuxAllocator* allocator);
bool GenerateSearchMyContactsRequestHC(RuxString* output, const AppNcsoapSearchRecord* record,
                                       const char* sortBy, const char* dir,
                                       const char* serviceVersion, RuxAllocator* allocator);
// Never versioned.
bool GenerateDirectCallRequestHC(RuxString* output, const AppNcsoapDirectCallRecord* record,
                                 RuxAllocator* allocator);

// Answers: true when the member was there. The searches fill total, count and entities.
bool ParseSearchResponse(const char* response, AppNcsoapSearchRecord* record,
                         RuxAllocator* allocator);
bool ParseSearchMyContactsResponse(const char* response, AppNcsoapSearchRecord* record,
                                   RuxAllocator* allocator);
bool ParseDirectCallResponse(const char* response, AppNcsoapDirectCallRecord* record,
                             RuxAllocator* allocator);
