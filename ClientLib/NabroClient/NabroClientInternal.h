#pragma once
// Entries of the client library that its tests call directly.

#include "NabroClient.h"
#include "RuxAllocator.h"

struct AppLogic;
struct AppConfiguration;
struct AppHelperServer;

// The processor facts the start checks (the RuxProcessorHas* answers).
struct NabroClientProcessorFacts
{
    bool hasSse2;
};

// NabroClientStart with the processor facts and the allocator of every part the start builds.
bool NabroClientStartWith_(NabroClientOutEventCallback callback, void* userData,
                           const NabroClientLogParams* logParams, void* videoWindow,
                           const NabroClientVideoRect* videoRect,
                           NabroClientStringFiles* stringFiles,
                           const NabroClientStartInfo* startInfo, bool roomSystemMode,
                           const NabroClientProcessorFacts* facts, RuxAllocator* allocator);

// The library's singletons (null while not built) and its endpoint identifier ("" before a start).
AppLogic* NabroClientGetLogic_(void);
AppConfiguration* NabroClientGetConfiguration_(void);
AppHelperServer* NabroClientGetHelperServer_(void);
void NabroClientGetEndpointIdentifier_(char* buffer, size_t size);
