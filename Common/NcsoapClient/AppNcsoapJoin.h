#pragma once
// The joining operations (join conference, join IPC conference, start my conference, get entity by
// room key), the portal entity record's copy from a schema Entity with its four text mappings, and
// the mapping of a fault's detail to a result code and fault type. Each operation runs the
// skeleton of AppNcsoapClient.h on the request's own thread and keeps no state.

#include <cstdint>

#include "AppNcsoapClient.h"
#include "AppNcsoapRecords.h"

// Operations: 0 or the failure of the skeleton (2000, 2001, an HTTP status, a plug-in code).
uint32_t AppNcsoapJoinConference(AppNcsoapContext* context, AppNcsoapJoinConferenceRecord* record);
uint32_t AppNcsoapJoinIpcConference(AppNcsoapContext* context,
                                    AppNcsoapJoinIpcConferenceRecord* record);
uint32_t AppNcsoapStartMyConference(AppNcsoapContext* context,
                                    AppNcsoapStartMyConferenceRecord* record);
uint32_t AppNcsoapGetEntityByRoomKey(AppNcsoapContext* context, AppNcsoapRoomKeyRecord* record);

// Request texts; false as soon as one formatting step fails.
bool GenerateJoinConferenceRequestHC(RuxString* output, const AppNcsoapJoinConferenceRecord* record,
                                     const char* serviceVersion, uint32_t featureLevel,
                                     RuxAllocator* allocator);
bool GenerateJoinIpcConferenceRequestHC(RuxString* output,
                                        const AppNcsoapJoinIpcConferenceRecord* record,
                                        const char* serviceVersion, uint32_t featureLevel,
                                        RuxAllocator* allocator);
bool GenerateStartMyConferenceRequestHC(RuxString* output,
                                        const AppNcsoapStartMyConferenceRecord* record,
                                        uint32_t featureLevel, RuxAllocator* allocator);
bool GenerateGetEntityByRoomKeyRequestHC(RuxString* output, const AppNcsoapRoomKeyRecord* record,
                                         const char* serviceVersion, RuxAllocator* allocator);

// Answers: true when the operation's member was there (start my conference: and a usable Status).
bool ParseJoinConferenceResponse(const char* response, AppNcsoapJoinConferenceRecord* record,
                                 RuxAllocator* allocator);
bool ParseJoinIpcConferenceResponse(const char* response, AppNcsoapJoinIpcConferenceRecord* record,
                                    RuxAllocator* allocator);
bool ParseStartMyConferenceResponse(const char* response, AppNcsoapStartMyConferenceRecord* record,
                                    RuxAllocator* allocator);
bool ParseGetEntityByRoomKeyResponse(const char* response, AppNcsoapRoomKeyRecord* record,
                                     RuxAllocator* allocator);

// Copies what the Entity carries into the record; a null entity copies nothing.
void AppNcsoapCopyEntity(const NcsoapEntityParam* entity, AppNcsoapEntityRecord* record);
int32_t EntityTypeFromText(const char* text);    // 1 member, 2 room, 3 legacy and any other
int32_t MemberStatusFromText(const char* text);  // 2 for a text outside the list
int32_t MemberModeFromText(const char* text);    // 1 for a text outside the list
int32_t RoomStatusFromText(const char* text);    // 1 for a text outside the list

// Sets faultType (0 when no listed member is there) and resultCode from a parsed fault envelope;
// an invalid-argument, general or unrecognised detail then tries the fault string. A fault that
// names nothing known stays a failure (1001).
void GetResultFromFaultDetail(const NcsoapResponseBody* envelope, int32_t* resultCode,
                              int32_t* faultType);
