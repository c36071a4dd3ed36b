#pragma once
// Lecture-mode hands and endpoint details, each with a user text and a guest text: raise and lower
// a hand, and tell the portal the endpoint's id, its endpoint features and what application, OS and
// device it runs. The guest text goes out when the context's service path names the guest
// service. Each runs the skeleton on its request's own thread; the endpoint feature flags are
// read from the client library's table, written once when the client starts.

#include <cstdint>

#include "AppNcsoapClient.h"
#include "AppNcsoapRecords.h"

// Operations: 0 or the skeleton's failure (2000, 2001, an HTTP status, a plug-in code).
uint32_t AppNcsoapLectureRaiseHand(AppNcsoapContext* context, AppNcsoapHandRecord* record);
uint32_t AppNcsoapLectureUnraiseHand(AppNcsoapContext* context, AppNcsoapHandRecord* record);
// The request thread's choice: raise for a raise byte of 1, lower for any other.
uint32_t AppNcsoapLectureHandRequest(AppNcsoapContext* context, AppNcsoapHandRecord* record);
// A fault answer's code comes from its detail (faultType written), never 1000.
uint32_t AppNcsoapSetEndpointDetails(AppNcsoapContext* context,
                                     AppNcsoapEndpointDetailsRecord* record);

// True when the service path names the guest service (a substring test).
bool AppNcsoapIsGuestService(const char* servicePath);

// Request texts: replace the text with the operation's envelope for the service path; false when
// it cannot be built.
bool GenerateRaiseHandRequestHC(RuxString* request, const AppNcsoapHandRecord* record,
                                const char* servicePath, RuxAllocator* allocator);
bool GenerateUnraiseHandRequestHC(RuxString* request, const AppNcsoapHandRecord* record,
                                  const char* servicePath, RuxAllocator* allocator);
// Reads the context's service path, service version, feature level (2: the application lines)
// and endpoint-details flag (the feature lines). The user text percent-encodes the device model.
bool GenerateSetEndpointDetailsRequestHC(RuxString* request,
                                         const AppNcsoapEndpointDetailsRecord* record,
                                         const AppNcsoapContext* context, RuxAllocator* allocator);

// Answers: the hands succeed on their member whatever its OK says; the details need OK "OK".
bool ParseRaiseHandResponse(const char* response, AppNcsoapHandRecord* record,
                            RuxAllocator* allocator);
bool ParseUnraiseHandResponse(const char* response, AppNcsoapHandRecord* record,
                              RuxAllocator* allocator);
bool ParseSetEndpointDetailsResponse(const char* response, AppNcsoapEndpointDetailsRecord* record,
                                     RuxAllocator* allocator);
