#pragma once
// The video, webcast and PIN operations of the portal's user service (version 1.1 namespace):
// start and stop a participant's video, create, remove and read a room's webcast URL, create and
// remove its webcast PIN and its moderator PIN. Each runs the skeleton of AppNcsoapClient.h on its
// request's own thread and keeps no state. Their templates write "&", "<" and ">" as entities
// and leave quotes as they are; the two PIN-creating requests reach no log line.

#include <cstdint>

#include "AppNcsoapClient.h"
#include "AppNcsoapRecords.h"

// Operations: 0 or the skeleton's failure (2000, 2001, an HTTP status, a plug-in code).
uint32_t AppNcsoapStartVideoRequest(AppNcsoapContext* context, AppNcsoapVideoRecord* record);
uint32_t AppNcsoapStopVideoRequest(AppNcsoapContext* context, AppNcsoapVideoRecord* record);
uint32_t AppNcsoapCreateWebcastUrlRequest(AppNcsoapContext* context, AppNcsoapRoomRecord* record);
uint32_t AppNcsoapRemoveWebcastUrlRequest(AppNcsoapContext* context, AppNcsoapRoomRecord* record);
uint32_t AppNcsoapGetWebcastUrlRequest(AppNcsoapContext* context,
                                       AppNcsoapWebcastUrlRecord* record);
uint32_t AppNcsoapCreateWebcastPinRequest(AppNcsoapContext* context,
                                          AppNcsoapRoomPinRecord* record);
uint32_t AppNcsoapRemoveWebcastPinRequest(AppNcsoapContext* context, AppNcsoapRoomRecord* record);
uint32_t AppNcsoapCreateModeratorPinRequest(AppNcsoapContext* context,
                                            AppNcsoapRoomPinRecord* record);
uint32_t AppNcsoapRemoveModeratorPinRequest(AppNcsoapContext* context, AppNcsoapRoomRecord* record);

// Frees what the record owns (the webcast URL); safe on a record whose URL was never made.
void AppNcsoapWebcastUrlRecordRelease(AppNcsoapWebcastUrlRecord* record);

// Request texts: replace the text with the operation's envelope; false when it cannot be built.
bool GenerateStartVideoRequestHC(RuxString* request, const AppNcsoapVideoRecord* record,
                                 RuxAllocator* allocator);
bool GenerateStopVideoRequestHC(RuxString* request, const AppNcsoapVideoRecord* record,
                                RuxAllocator* allocator);
bool GenerateCreateWebcastUrlRequestHC(RuxString* request, const AppNcsoapRoomRecord* record,
                                       RuxAllocator* allocator);
bool GenerateRemoveWebcastUrlRequestHC(RuxString* request, const AppNcsoapRoomRecord* record,
                                       RuxAllocator* allocator);
bool GenerateGetWebcastUrlRequestHC(RuxString* request, const AppNcsoapWebcastUrlRecord* record,
                                    RuxAllocator* allocator);
bool GenerateCreateWebcastPinRequestHC(RuxString* request, const AppNcsoapRoomPinRecord* record,
                                       RuxAllocator* allocator);
bool GenerateRemoveWebcastPinRequestHC(RuxString* request, const AppNcsoapRoomRecord* record,
                                       RuxAllocator* allocator);
bool GenerateCreateModeratorPinRequestHC(RuxString* request, const AppNcsoapRoomPinRecord* record,
                                         RuxAllocator* allocator);
bool GenerateRemoveModeratorPinRequestHC(RuxString* request, const AppNcsoapRoomRecord* record,
                                         RuxAllocator* allocator);

// Answers: true for the operation's member with OK exactly "OK" (get webcast URL: a member with a
// webCastURL, which is then stored with hasWebCastPIN, false when absent).
bool ParseStartVideoResponse(const char* response, AppNcsoapVideoRecord* record,
                             RuxAllocator* allocator);
bool ParseStopVideoResponse(const char* response, AppNcsoapVideoRecord* record,
                            RuxAllocator* allocator);
bool ParseCreateWebcastUrlResponse(const char* response, AppNcsoapRoomRecord* record,
                                   RuxAllocator* allocator);
bool ParseRemoveWebcastUrlResponse(const char* response, AppNcsoapRoomRecord* record,
                                   RuxAllocator* allocator);
bool ParseGetWebcastUrlResponse(const char* response, AppNcsoapWebcastUrlRecord* record,
                                RuxAllocator* allocator);
bool ParseCreateWebcastPinResponse(const char* response, AppNcsoapRoomPinRecord* record,
                                   RuxAllocator* allocator);
bool ParseRemoveWebcastPinResponse(const char* response, AppNcsoapRoomRecord* record,
                                   RuxAllocator* allocator);
bool ParseCreateModeratorPinResponse(const char* response, AppNcsoapRoomPinRecord* record,
                                     RuxAllocator* allocator);
bool ParseRemoveModeratorPinResponse(const char* response, AppNcsoapRoomRecord* record,
                                     RuxAllocator* allocator);
