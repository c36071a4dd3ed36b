#pragma once
// RuxResourceMonitor: what the machine's processor can do, as budgets for the capturer and the
// renderer: a CPU rating in MHz, an adjusted CPU score, the largest encode and decode pixel rates
// (pixels per second), and the processor load on request.
//
// The rating weighs the processor generation: Core 2 class processors count at their clock, AMD
// processors at 81 %, others at 60 %; Core i processors with hyper-threading get 80 % more. The
// budgets are computed in 64 bits and saturate at their caps. No lock: the percentages are set
// during set-up, the getters read single words.

#include "RuxProcessor.h"
#include "RuxTypes.h"

// The processor's clock in MHz, read again for every rating (the system may change it).
typedef unsigned (*RuxResourceMonitorFrequencyFunction)(const void* context);

struct RuxResourceMonitor
{
    uint32_t numCores;  // physical cores
    uint32_t ratingNumerator;
    float ratingDenominator;
    uint32_t encodeCpuPercent;  // 1..100; 50 after construction
    uint32_t decodeCpuPercent;  // 1..100; 50 after construction
    RuxProcessorLoadSample loadSample;
    bool coreIxHyperThreading;  // Core i generation with hyper-threading
    RuxResourceMonitorFrequencyFunction maxFrequency;
    const void* maxFrequencyContext;
};

// Pixel-rate caps before the percentage scaling.
#define RUX_RESOURCE_MONITOR_ENCODE_CAP 514252800u
#define RUX_RESOURCE_MONITOR_DECODE_CAP 943718400u

// Reads the running processor's facts; never fails.
RuxResourceMonitor* RuxResourceMonitorConstruct(RuxResourceMonitor* monitor);
void RuxResourceMonitorDestruct(RuxResourceMonitor* monitor);

uint32_t RuxResourceMonitorGetCpuRating(const RuxResourceMonitor* monitor);
uint32_t RuxResourceMonitorGetAdjustedCpuScore(const RuxResourceMonitor* monitor);
uint32_t RuxResourceMonitorGetMaxEncodePixelRate(const RuxResourceMonitor* monitor);
uint32_t RuxResourceMonitorGetMaxDecodePixelRate(const RuxResourceMonitor* monitor);
uint32_t RuxResourceMonitorGetNumCores(const RuxResourceMonitor* monitor);
uint32_t RuxResourceMonitorGetEncodeCpuPercent(const RuxResourceMonitor* monitor);
uint32_t RuxResourceMonitorGetDecodeCpuPercent(const RuxResourceMonitor* monitor);
bool RuxResourceMonitorIsCoreIxHyperThreading(const RuxResourceMonitor* monitor);
// Accept 1..100 and ignore anything else; nothing is recomputed.
void RuxResourceMonitorSetEncodeCpuPercent(RuxResourceMonitor* monitor, uint32_t percent);
void RuxResourceMonitorSetDecodeCpuPercent(RuxResourceMonitor* monitor, uint32_t percent);
// Load in percent (0..100) since the previous call (since construction for the first), whose
// sample the new one then replaces.
uint32_t RuxResourceMonitorGetCpuLoad(RuxResourceMonitor* monitor);
// The running processor's maximum clock in MHz.
uint32_t RuxResourceMonitorGetProcessorSpeed(void);

// True when text begins with prefix.
bool RuxTextHasPrefix(const char* text, const char* prefix);
