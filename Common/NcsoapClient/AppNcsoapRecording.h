#pragma once
// The recording operations of the portal's user service (version 1.1 namespace): start a recording
// with a chosen recorder, pause, resume and stop it, and list the recorders the portal offers.
// Each runs the skeleton on its request's own thread and keeps no state. A moderator PIN goes out
// only when it is not empty; the HTTP layer writes it "***" wherever the request is logged.

#include <cstdint>

#include "AppNcsoapClient.h"
#include "AppNcsoapRecords.h"

// Operations: 0 or the skeleton's failure (2000, 2001, an HTTP status, a plug-in code).
uint32_t AppNcsoapStartRecordingRequest(AppNcsoapContext* context,
                                        AppNcsoapStartRecordingRecord* record);
uint32_t AppNcsoapPauseRecordingRequest(AppNcsoapContext* context,
                                        AppNcsoapRecordingControlRecord* record);
uint32_t AppNcsoapResumeRecordingRequest(AppNcsoapContext* context,
                                         AppNcsoapRecordingControlRecord* record);
uint32_t AppNcsoapStopRecordingRequest(AppNcsoapContext* context,
                                       AppNcsoapRecordingControlRecord* record);
// The request thread's choice by the request code: 67 stop, 65 pause, any other resume.
uint32_t AppNcsoapRecordingControlRequest(AppNcsoapContext* context,
                                          AppNcsoapRecordingControlRecord* record);
uint32_t AppNcsoapGetRecordingProfilesRequest(AppNcsoapContext* context,
                                              AppNcsoapRecordingProfilesRecord* record);

// Request texts: replace the text with the operation's envelope; false when it cannot be built
// (a failed append stops the later ones).
bool GenerateStartRecordingRequestHC(RuxString* request,
                                     const AppNcsoapStartRecordingRecord* record,
                                     RuxAllocator* allocator);
bool GeneratePauseRecordingRequestHC(RuxString* request,
                                     const AppNcsoapRecordingControlRecord* record,
                                     RuxAllocator* allocator);
bool GenerateResumeRecordingRequestHC(RuxString* request,
                                      const AppNcsoapRecordingControlRecord* record,
                                      RuxAllocator* allocator);
bool GenerateStopRecordingRequestHC(RuxString* request,
                                    const AppNcsoapRecordingControlRecord* record,
                                    RuxAllocator* allocator);
bool GenerateGetRecordingProfilesRequestHC(RuxString* request,
                                           const AppNcsoapRecordingProfilesRecord* record,
                                           RuxAllocator* allocator);

// Answers: start, pause, resume and stop succeed on their member, whatever its OK says. The
// profiles answer succeeds on its member: count 0 when total is 0 (the list unread) or without a
// recorder list, else the first 16 recorders in list order, each text cut to 63 characters.
bool ParseStartRecordingResponse(const char* response, AppNcsoapStartRecordingRecord* record,
                                 RuxAllocator* allocator);
bool ParsePauseRecordingResponse(const char* response, AppNcsoapRecordingControlRecord* record,
                                 RuxAllocator* allocator);
bool ParseResumeRecordingResponse(const char* response, AppNcsoapRecordingControlRecord* record,
                                  RuxAllocator* allocator);
bool ParseStopRecordingResponse(const char* response, AppNcsoapRecordingControlRecord* record,
                                RuxAllocator* allocator);
bool ParseGetRecordingProfilesResponse(const char* response,
                                       AppNcsoapRecordingProfilesRecord* record,
                                       RuxAllocator* allocator);
