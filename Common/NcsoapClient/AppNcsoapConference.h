#pragma once
// Conference control through the portal: invite someone, drop a participant, list the
// participants and mute or unmute a participant's audio. Each runs the skeleton of
// AppNcsoapClient.h on the request's own thread and keeps no state.

#include <cstdint>

#include "AppNcsoapClient.h"
#include "AppNcsoapRecords.h"

// Operations: 0 or the failure of the skeleton (2000, 2001, an HTTP status, a plug-in code).
uint32_t AppNcsoapInviteToConferenceRequest(AppNcsoapContext* context,
                                            AppNcsoapInviteRecord* record);
uint32_t AppNcsoapDropParticipantRequest(AppNcsoapContext* context,
                                         AppNcsoapParticipantRecord* record);
uint32_t AppNcsoapGetParticipantsRequest(AppNcsoapContext* context,
                                         AppNcsoapParticipantsRecord* record);
uint32_t AppNcsoapMuteAudioRequest(AppNcsoapContext* context, AppNcsoapMediaControlRecord* record);
uint32_t AppNcsoapUnmuteAudioRequest(AppNcsoapContext* context,
                                     AppNcsoapMediaControlRecord* record);

// Request texts. A non-empty serviceVersion sends the invitation to the version-1.1 namespace
// (prefix v1), whatever it names; dir is "ASC" or "DESC".
bool GenerateInviteToConferenceRequestHC(RuxString* output, const AppNcsoapInviteRecord* record,
                                         const char* serviceVersion, RuxAllocator* allocator);
bool GenerateLeaveConferenceRequestHC(RuxString* output, const AppNcsoapParticipantRecord* record,
                                      RuxAllocator* allocator);
bool GenerateGetParticipantsRequestHC(RuxString* output, const AppNcsoapParticipantsRecord* record,
                                      const char* dir, RuxAllocator* allocator);
bool GenerateMuteAudioRequestHC(RuxString* output, const AppNcsoapMediaControlRecord* record,
                                RuxAllocator* allocator);
bool GenerateUnmuteAudioRequestHC(RuxString* output, const AppNcsoapMediaControlRecord* record,
                                  RuxAllocator* allocator);

// Answers: true for the member with an OK of "OK" (get participants: for the member, which fills
// total, count, entities and recorderID).
bool ParseInviteToConferenceResponse(const char* response, AppNcsoapInviteRecord* record,
                                     RuxAllocator* allocator);
bool ParseLeaveConferenceResponse(const char* response, AppNcsoapParticipantRecord* record,
                                  RuxAllocator* allocator);
bool ParseGetParticipantsResponse(const char* response, AppNcsoapParticipantsRecord* record,
                                  RuxAllocator* allocator);
bool ParseMuteAudioResponse(const char* response, AppNcsoapMediaControlRecord* record,
                            RuxAllocator* allocator);
bool ParseUnmuteAudioResponse(const char* response, AppNcsoapMediaControlRecord* record,
                              RuxAllocator* allocator);
