#pragma once
// The media session's bandwidth machinery as its own sources and tests see it: the life of the
// reallocation state and timer, and the reallocation's arithmetic on figures gathered from the
// session, kept apart from the gathering so that each of its cases can be checked on exact
// inputs.
//
// All products are formed in 64 bits and every division truncates; results that leave as 32-bit
// bit rates saturate at UINT32_MAX.

#include <cstdint>

#include "RuxBandwidthReallocation.h"
#include "RuxTimer.h"

// ---- Life of the state (RuxClientMediaSession's hooks) ----
// The run lock and the timer (on the session's timer manager); false, nothing left built, when
// the lock cannot be built.
bool RuxClientBandwidthConstruct(RuxClientMediaSession* session, RuxTimerManager* timerManager);
// The timer must have been stopped (RuxClientBandwidthStopTimer).
void RuxClientBandwidthDestruct(RuxClientMediaSession* session);
// Arms the 100 ms reallocation timer unless the session is stopping.
void RuxClientBandwidthStartTimer(RuxClientMediaSession* session);
// Stops the timer, waiting for a run of it in progress on another thread.
void RuxClientBandwidthStopTimer(RuxClientMediaSession* session);
// The timer's callback: one run, then the timer re-armed with 100 ms unless the session stops.
void RuxClientMediaSessionOnReallocationTimer(RuxTimer* timer, void* session);

// ---- The reallocation's arithmetic ----
#define RUX_CLIENT_BANDWIDTH_VIDEO 0
#define RUX_CLIENT_BANDWIDTH_AUDIO 1
#define RUX_CLIENT_BANDWIDTH_DATA 2

// What one run reads of the session. A type counts as started only with a media connection and
// at least one started source.
struct RuxClientBandwidthFigures
{
    bool hasConnection[RUX_BANDWIDTH_REALLOCATION_TYPES];
    uint64_t started[RUX_BANDWIDTH_REALLOCATION_TYPES];
    uint64_t maxSum[RUX_BANDWIDTH_REALLOCATION_TYPES];  // maxima of started primary senders
    uint64_t rangeMin[RUX_BANDWIDTH_REALLOCATION_TYPES];
    uint64_t rangeMax[RUX_BANDWIDTH_REALLOCATION_TYPES];
    uint64_t receiveRate[RUX_BANDWIDTH_REALLOCATION_TYPES];
    uint32_t videoDelay;        // current queue delay of the video slot, ms
    uint32_t dataDelay;         // current queue delay of the data slot, ms
    uint32_t dataAverageDelay;  // average queue delay of the data slot, ms
    uint32_t dataQuality;       // largest encoder quality level among data senders
    uint32_t videoFrameRate;    // encoded frame rate of the first started video sender
    uint32_t maxBw;
    uint32_t availBw;  // UINT32_MAX when there is no estimate
    uint32_t remoteBw;
};

// What one run decided.
struct RuxClientBandwidthPlan
{
    bool apply;  // false: the run stopped early and changes nothing
    bool noBandwidth;
    uint64_t alloc[RUX_BANDWIDTH_REALLOCATION_TYPES];
    uint64_t target[RUX_BANDWIDTH_REALLOCATION_TYPES];
    uint64_t totalAlloc;
    uint32_t videoDelay;
    uint32_t delayThresh;  // ms; 0 when the video slot's thresholds are left alone
    uint32_t fps;
    uint32_t dataDelay;  // the average data delay the data share was computed with
};

// The delay curve: a percentage 5..100 rising with the delay (ms).
uint32_t RuxClientBandwidthDelayCurve(uint64_t delayMs);
// Steps 1-7 of a run; lastDataDelay is read and replaced when video and data share the rest.
void RuxClientBandwidthPlanRun(const RuxClientBandwidthFigures* figures, uint64_t* lastDataDelay,
                               RuxClientBandwidthPlan* plan);
// The RTCP bandwidth of a type: max(alloc, receive rate) / 20, at most alloc / 5 when alloc is
// not 0.
uint64_t RuxClientBandwidthRtcpShare(uint64_t alloc, uint64_t receiveRate);
