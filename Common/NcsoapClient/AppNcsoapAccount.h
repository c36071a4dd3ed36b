#pragma once
// The signed-in user's account operations: my account, add to and remove from my contacts,
// search by entity ID and get entity by entity ID. Each runs on the request's own thread and
// keeps no state; the answers are read with the shapes of AppNcsoapShapes.h.

#include <cstdint>

#include "AppNcsoapClient.h"
#include "AppNcsoapRecords.h"
#include "AppNcsoapShapes.h"

// Operations: 0 or the failure of the skeleton (2000, 2001, an HTTP status, a plug-in code).
uint32_t AppNcsoapMyAccountRequest(AppNcsoapContext* context, AppNcsoapMyAccountRecord* record);
uint32_t AppNcsoapAddToMyContactsRequest(AppNcsoapContext* context,
                                         AppNcsoapEntityIdRecord* record);
uint32_t AppNcsoapRemoveFromMyContactsRequest(AppNcsoapContext* context,
                                              AppNcsoapEntityIdRecord* record);
uint32_t AppNcsoapSearchByEntityIdRequest(AppNcsoapContext* context,
                                          AppNcsoapEntitySearchRecord* record);
uint32_t AppNcsoapGetEntityByEntityIdRequest(AppNcsoapContext* context,
                                             AppNcsoapGetEntityRecord* record);

// Request texts. Add to and remove from my contacts are never versioned.
bool GenerateMyAccountRequestHC(RuxString* output, const AppNcsoapMyAccountRecord* record,
                                const char* serviceVersion, RuxAllocator* allocator);
bool GenerateAddToMyContactsRequestHC(RuxString* output, const AppNcsoapEntityIdRecord* record,
                                      RuxAllocator* allocator);
bool GenerateRemoveFromMyContactsRequestHC(RuxString* output, const AppNcsoapEntityIdRecord* record,
                                           RuxAllocator* allocator);
bool GenerateSearchByEntityIDRequestHC(RuxString* output, const AppNcsoapEntitySearchRecord* record,
                                       const char* serviceVersion, RuxAllocator* allocator);
bool GenerateGetEntityByEntityIDRequestHC(RuxString* output, const AppNcsoapGetEntityRecord* record,
                                          const char* serviceVersion, RuxAllocator* allocator);

// Answers: true when the member was there (add and remove: with an OK of "OK").
bool ParseMyAccountResponse(const char* response, AppNcsoapMyAccountRecord* record,
                            RuxAllocator* allocator);
bool ParseAddToMyContactsResponse(const char* response, AppNcsoapEntityIdRecord* record,
                                  RuxAllocator* allocator);
bool ParseRemoveFromMyContactsResponse(const char* response, AppNcsoapEntityIdRecord* record,
                                       RuxAllocator* allocator);
bool ParseSearchByEntityIdResponse(const char* response, AppNcsoapEntitySearchRecord* record,
                                   RuxAllocator* allocator);
bool ParseGetEntityByEntityIdResponse(const char* response, AppNcsoapGetEntityRecord* record,
                                      RuxAllocator* allocator);
