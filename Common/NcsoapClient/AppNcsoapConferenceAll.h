#pragma once
// Conference-wide moderation of the portal's user service (version 1.1 namespace): disconnect
// every participant, mute or unmute everybody's audio or video at the server, ask every client to
// mute its microphone or switch its video privacy on. Each runs the skeleton on its request's own
// thread and keeps no state. A moderator PIN goes out only when it is not empty; the HTTP layer
// writes it "***" wherever the request is logged.

#include <cstdint>

#include "AppNcsoapClient.h"
#include "AppNcsoapRecords.h"

// Operations: 0 or the skeleton's failure (2000, 2001, an HTTP status, a plug-in code).
uint32_t AppNcsoapDropAllRequest(AppNcsoapContext* context,
                                 AppNcsoapConferenceControlRecord* record);  // 76
uint32_t AppNcsoapControlAudioServerAllRequest(AppNcsoapContext* context,
                                               AppNcsoapConferenceMuteRecord* record);  // 77
uint32_t AppNcsoapMuteAudioClientAllRequest(AppNcsoapContext* context,
                                            AppNcsoapConferenceControlRecord* record);  // 78
uint32_t AppNcsoapControlPrivacyServerAllRequest(AppNcsoapContext* context,
                                                 AppNcsoapConferenceMuteRecord* record);  // 79
uint32_t AppNcsoapPrivacyOnClientAllRequest(AppNcsoapContext* context,
                                            AppNcsoapConferenceMuteRecord* record);  // 80

// Request texts in three appends (up to the mute state, the PIN line, the close); false when one
// fails, the later ones then not made. Request 80 sends no mute state.
bool GenerateDropAllRequestHC(RuxString* request, const AppNcsoapConferenceControlRecord* record,
                              RuxAllocator* allocator);
bool GenerateControlAudioServerAllRequestHC(RuxString* request,
                                            const AppNcsoapConferenceMuteRecord* record,
                                            RuxAllocator* allocator);
bool GenerateMuteAudioClientAllRequestHC(RuxString* request,
                                         const AppNcsoapConferenceControlRecord* record,
                                         RuxAllocator* allocator);
bool GenerateControlPrivacyServerAllRequestHC(RuxString* request,
                                              const AppNcsoapConferenceMuteRecord* record,
                                              RuxAllocator* allocator);
bool GeneratePrivacyOnClientAllRequestHC(RuxString* request,
                                         const AppNcsoapConferenceMuteRecord* record,
                                         RuxAllocator* allocator);

// Answers: the operation's member with OK exactly "OK".
bool ParseDropAllResponse(const char* response, AppNcsoapConferenceControlRecord* record,
                          RuxAllocator* allocator);
bool ParseControlAudioServerAllResponse(const char* response, AppNcsoapConferenceMuteRecord* record,
                                        RuxAllocator* allocator);
bool ParseMuteAudioClientAllResponse(const char* response, AppNcsoapConferenceControlRecord* record,
                                     RuxAllocator* allocator);
bool ParseControlPrivacyServerAllResponse(const char* response,
                                          AppNcsoapConferenceMuteRecord* record,
                                          RuxAllocator* allocator);
bool ParsePrivacyOnClientAllResponse(const char* response, AppNcsoapConferenceMuteRecord* record,
                                     RuxAllocator* allocator);
