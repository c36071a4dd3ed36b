#pragma once
// The user's room operations (create and delete a room, create and remove its PIN, lock and
// unlock it), the log-out and the query of the portal's version. Each runs on the calling
// request's thread and keeps no state. The room PIN and the moderator PIN reach the log only as
// "***" (the logged copies of the exchange).

#include <cstdint>

#include "AppNcsoapClient.h"
#include "AppNcsoapRecords.h"
#include "AppNcsoapShapes.h"

// Operations: 0 or the failure of the skeleton (2000, 2001, an HTTP status, a plug-in code).
uint32_t AppNcsoapCreateRoomRequest(AppNcsoapContext* context, AppNcsoapCreateRoomRecord* record);
// Succeeds only with an OK of "OK", as every other operation with an OK does.
uint32_t AppNcsoapDeleteRoomRequest(AppNcsoapContext* context, AppNcsoapEntityIdRecord* record);
uint32_t AppNcsoapCreateRoomPinRequest(AppNcsoapContext* context, AppNcsoapRoomPinRecord* record);
uint32_t AppNcsoapRemoveRoomPinRequest(AppNcsoapContext* context, AppNcsoapEntityIdRecord* record);
uint32_t AppNcsoapLockRoomRequest(AppNcsoapContext* context, AppNcsoapRoomPinRecord* record);
uint32_t AppNcsoapUnlockRoomRequest(AppNcsoapContext* context, AppNcsoapRoomPinRecord* record);
uint32_t AppNcsoapLogoutRequest(AppNcsoapContext* context, AppNcsoapLogOutRecord* record);
// A service name beginning with "NabroPortalGuestService" asks the guest service. A 302 leaves
// its location in redirectUrl; a version read goes into the context too.
uint32_t AppNcsoapGetPortalVersionRequest(AppNcsoapContext* context,
                                          AppNcsoapPortalVersionRecord* record,
                                          const char* serviceName);

// Request texts.
bool GenerateCreateRoomRequestHC(RuxString* output, const AppNcsoapCreateRoomRecord* record,
                                 RuxAllocator* allocator);
bool GenerateDeleteRoomRequestHC(RuxString* output, const AppNcsoapEntityIdRecord* record,
                                 RuxAllocator* allocator);
bool GenerateCreateRoomPINRequestHC(RuxString* output, const AppNcsoapRoomPinRecord* record,
                                    RuxAllocator* allocator);
bool GenerateRemoveRoomPINRequestHC(RuxString* output, const AppNcsoapEntityIdRecord* record,
                                    RuxAllocator* allocator);
bool GenerateLockRoomRequestHC(RuxString* output, const AppNcsoapRoomPinRecord* record,
                               const char* serviceVersion, RuxAllocator* allocator);
bool GenerateUnlockRoomRequestHC(RuxString* output, const AppNcsoapRoomPinRecord* record,
                                 const char* serviceVersion, RuxAllocator* allocator);
bool GenerateLogoutRequestHC(RuxString* output, const AppNcsoapLogOutRecord* record,
                             RuxAllocator* allocator);
bool GenerateGetPortalVersionRequestHC(RuxString* output,
                                       const AppNcsoapPortalVersionRecord* record,
                                       const char* serviceName, const char* serviceVersion,
                                       RuxAllocator* allocator);

// Answers: true when the member was there (with an OK of "OK" where the member has one; get
// portal version: with its version text).
bool ParseCreateRoomResponse(const char* response, AppNcsoapCreateRoomRecord* record,
                             RuxAllocator* allocator);
bool ParseDeleteRoomResponse(const char* response, AppNcsoapEntityIdRecord* record,
                             RuxAllocator* allocator);
bool ParseCreateRoomPINResponse(const char* response, AppNcsoapRoomPinRecord* record,
                                RuxAllocator* allocator);
bool ParseRemoveRoomPINResponse(const char* response, AppNcsoapEntityIdRecord* record,
                                RuxAllocator* allocator);
bool ParseLockRoomResponse(const char* response, AppNcsoapRoomPinRecord* record,
                           RuxAllocator* allocator);
bool ParseUnlockRoomResponse(const char* response, AppNcsoapRoomPinRecord* record,
                             RuxAllocator* allocator);
bool ParseLogoutResponse(const char* response, AppNcsoapLogOutRecord* record,
                         RuxAllocator* allocator);
bool ParseGetPortalVersionResponse(const char* response, AppNcsoapPortalVersionRecord* record,
                                   RuxAllocator* allocator);
