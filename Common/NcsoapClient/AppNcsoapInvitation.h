#pragma once
// The scheduled-room, invitation, conference-id and moderator-URL operations of the portal's user
// service (version 1.1 namespace). Each runs the skeleton of AppNcsoapClient.h on its request's
// own thread and keeps no state. The scheduled-room and moderator-URL answers carry a PIN and a
// tokenised URL: their texts reach no log line.

#include <cstdint>

#include "AppNcsoapClient.h"
#include "AppNcsoapRecords.h"

// Operations: 0 or the skeleton's failure (2000, 2001, an HTTP status, a plug-in code).
uint32_t AppNcsoapCreateScheduledRoomRequest(AppNcsoapContext* context,
                                             AppNcsoapScheduledRoomRecord* record);
uint32_t AppNcsoapGetInviteContentRequest(AppNcsoapContext* context,
                                          AppNcsoapInviteContentRecord* record);
uint32_t AppNcsoapGetConferenceIdRequest(AppNcsoapContext* context,
                                         AppNcsoapConferenceIdRecord* record);
uint32_t AppNcsoapGetModeratorURLRequest(AppNcsoapContext* context,
                                         AppNcsoapModeratorUrlRecord* record);

// Request texts: replace the text with the operation's envelope; false when it cannot be built.
bool GenerateCreateScheduledRoomRequestHC(RuxString* request,
                                          const AppNcsoapScheduledRoomRecord* record,
                                          RuxAllocator* allocator);
bool GenerateGetInviteContentRequestHC(RuxString* request,
                                       const AppNcsoapInviteContentRecord* record,
                                       RuxAllocator* allocator);
bool GenerateGetConferenceIDRequestHC(RuxString* request, const AppNcsoapConferenceIdRecord* record,
                                      RuxAllocator* allocator);
bool GenerateGetModeratorURLWithTokenRequestHC(RuxString* request,
                                               const AppNcsoapModeratorUrlRecord* record,
                                               RuxAllocator* allocator);

// Answers: true whenever the operation's member is there; its texts are stored cut to their
// fields, an absent optional one left empty.
bool ParseCreateScheduledRoomResponse(const char* response, AppNcsoapScheduledRoomRecord* record,
                                      RuxAllocator* allocator);
bool ParseGetInviteContentResponse(const char* response, AppNcsoapInviteContentRecord* record,
                                   RuxAllocator* allocator);
bool ParseGetConferenceIDResponse(const char* response, AppNcsoapConferenceIdRecord* record,
                                  RuxAllocator* allocator);
bool ParseGetModeratorURLWithTokenResponse(const char* response,
                                           AppNcsoapModeratorUrlRecord* record,
                                           RuxAllocator* allocator);
