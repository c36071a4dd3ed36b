#pragma once
// The ways into a room: create and remove its guest link (room URL, user service) and read its
// access options (room URL, extension, PIN, dial-in number; user service, version 1.1 namespace).
// Each runs the skeleton on its request's own thread and keeps no state. The PIN option of an
// answer is written "***" wherever the HTTP layer logs the answer.

#include <cstdint>

#include "AppNcsoapClient.h"
#include "AppNcsoapRecords.h"

// Operations: 0 or the skeleton's failure (2000, 2001, an HTTP status, a plug-in code).
uint32_t AppNcsoapCreateRoomUrlRequest(AppNcsoapContext* context, AppNcsoapRoomRecord* record);
uint32_t AppNcsoapRemoveRoomUrlRequest(AppNcsoapContext* context, AppNcsoapRoomRecord* record);
uint32_t AppNcsoapGetRoomAccessOptionsRequest(AppNcsoapContext* context,
                                              AppNcsoapRoomAccessOptionsRecord* record);

// Request texts: replace the text with the operation's envelope; false when it cannot be built.
// An empty room id leaves the access-options request element without a child.
bool GenerateCreateRoomUrlRequestHC(RuxString* request, const AppNcsoapRoomRecord* record,
                                    RuxAllocator* allocator);
bool GenerateRemoveRoomUrlRequestHC(RuxString* request, const AppNcsoapRoomRecord* record,
                                    RuxAllocator* allocator);
bool GenerateGetRoomAccessOptionsRequestHC(RuxString* request,
                                           const AppNcsoapRoomAccessOptionsRecord* record,
                                           RuxAllocator* allocator);

// Answers: the room-URL ones succeed on their member with OK exactly "OK"; the access options on
// their member, storing the first 4 options in list order (values cut to 127 characters).
bool ParseCreateRoomUrlResponse(const char* response, AppNcsoapRoomRecord* record,
                                RuxAllocator* allocator);
bool ParseRemoveRoomUrlResponse(const char* response, AppNcsoapRoomRecord* record,
                                RuxAllocator* allocator);
bool ParseGetRoomAccessOptionsResponse(const char* response,
                                       AppNcsoapRoomAccessOptionsRecord* record,
                                       RuxAllocator* allocator);

// The client's kind of a portal access-option name; APP_NCSOAP_ACCESS_OTHER for a value outside
// the portal's enumeration.
int32_t AppNcsoapRoomAccessKindOf(NcsoapAccessOptionName name);
