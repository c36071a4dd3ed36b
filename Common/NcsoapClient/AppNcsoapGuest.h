#pragma once
// The guest's three portal operations on the road from a room link into its conference: the
// guest sign-in under a room key, the link of this endpoint to the guest ID it gave, and the
// guest's join. They run one after another on the sign-in request's thread, each touching only
// its record and the context; the context carries no account. Unlike the user operations, the
// record's resultCode is written only from a fault answer (1001, then the fault's mapping).

#include <cstdint>

#include "AppNcsoapClient.h"
#include "AppNcsoapRecords.h"

// Operations: 0 or the failure of the skeleton (2000, 2001, an HTTP status, a plug-in code).
uint32_t AppNcsoapLogInGuest(AppNcsoapContext* context, AppNcsoapGuestLogInRecord* record);
uint32_t AppNcsoapLinkEndpointGuest(AppNcsoapContext* context, AppNcsoapGuestLinkRecord* record);
uint32_t AppNcsoapJoinConferenceGuest(AppNcsoapContext* context, AppNcsoapGuestJoinRecord* record);

// Request texts in the guest namespace with the version added; false when a step fails.
bool GenerateLogInAsGuestRequestHC(RuxString* output, const AppNcsoapGuestLogInRecord* record,
                                   const char* serviceVersion, RuxAllocator* allocator);
// featureLevel 2 adds the application elements that are not empty.
bool GenerateLinkEndpointGuestRequestHC(RuxString* output, const AppNcsoapGuestLinkRecord* record,
                                        const char* serviceVersion, uint32_t featureLevel,
                                        RuxAllocator* allocator);
// featureLevel 2 adds a non-empty reference number.
bool GenerateJoinConferenceGuestRequestHC(RuxString* output, const AppNcsoapGuestJoinRecord* record,
                                          const char* serviceVersion, uint32_t featureLevel,
                                          RuxAllocator* allocator);

// Answers: true when the member was there (sign-in: with pak or pak2). Link and join set linked
// or joined to 1 only for an OK of exactly "OK".
bool ParseLogInGuestResponse(const char* response, AppNcsoapGuestLogInRecord* record,
                             RuxAllocator* allocator);
bool ParseLinkEndpointGuestResponse(const char* response, AppNcsoapGuestLinkRecord* record,
                                    RuxAllocator* allocator);
bool ParseJoinConferenceGuestResponse(const char* response, AppNcsoapGuestJoinRecord* record,
                                      RuxAllocator* allocator);
