#pragma once
// The transmit shaping of one media client session: five slots, one per media kind, each a
// RuxRateShaper with nine 1 s bit-rate trackers indexed by a category of the owner's choosing,
// plus one total tracker. Only slots 0..2 are ever built; a slot whose configuration has capacity
// 0 holds a disabled shaper. Operations on an unbuilt slot do nothing and answer 0 (null).
//
// Pausing or stopping with slot 5 stops the trackers for good: updates are ignored and queries
// answer 0 (null) until the set is built again.
//
// Threads: as RuxRateShaper; the trackers lock themselves. The stopped flag is read across
// threads without a lock.

#include <atomic>

#include "RuxRateShaper.h"

#define RUX_RATE_SHAPER_SET_SLOTS 5
#define RUX_RATE_SHAPER_SET_TRACKERS 9
#define RUX_RATE_SHAPER_SET_ALL 5

struct RuxRateShaperSetSlot
{
    RuxRateShaper shaper;
    RuxRateTracker trackers[RUX_RATE_SHAPER_SET_TRACKERS];
    uint32_t slotIndex;
    bool constructed;
};

struct RuxRateShaperSet
{
    RuxRateShaperSetSlot slots[RUX_RATE_SHAPER_SET_SLOTS];
    uint64_t ownerValue;
    RuxRateTracker totalTracker;
    std::atomic<bool> trackersStopped;
};

// Null when a slot cannot be built; the slots built before it are undone.
RuxRateShaperSet* RuxRateShaperSetConstruct(
    RuxRateShaperSet* set, RuxAllocator* allocator, RuxTimerManager* timerManager, void* userData,
    RuxRateShaperSendCallback sendCallback, RuxRateShaperDropCallback dropCallback,
    const RuxRateShaperConfig configs[RUX_RATE_SHAPER_SET_SLOTS]);
void RuxRateShaperSetDestruct(RuxRateShaperSet* set);
// slot or RUX_RATE_SHAPER_SET_ALL.
void RuxRateShaperSetPause(RuxRateShaperSet* set, uint32_t slot);
void RuxRateShaperSetStop(RuxRateShaperSet* set, uint32_t slot);
void RuxRateShaperSetResetStats(RuxRateShaperSet* set, uint32_t slot);
uint32_t RuxRateShaperSetGetAvailableBandwidth(RuxRateShaperSet* set, uint32_t slot);
void RuxRateShaperSetSetAvailableBandwidth(RuxRateShaperSet* set, uint32_t slot,
                                           uint32_t bitsPerSecond);
bool RuxRateShaperSetFeed(RuxRateShaperSet* set, uint32_t slot, void* packet, uint64_t nBytes,
                          uint32_t rtpTs, uint16_t seqNum, uint32_t queueIndex,
                          uint8_t dropCategory, uint32_t srcId);
RuxRateShaper* RuxRateShaperSetGetSlot(RuxRateShaperSet* set, uint32_t slot);
void RuxRateShaperSetSetName(RuxRateShaperSet* set, const char* name, uint32_t slot);
const char* RuxRateShaperSetGetName(RuxRateShaperSet* set, uint32_t slot);
bool RuxRateShaperSetIsNamed(RuxRateShaperSet* set, uint32_t slot);
uint32_t RuxRateShaperSetGetQueueFill(RuxRateShaperSet* set, uint32_t slot, uint32_t queueIndex,
                                      uint32_t* perMille, uint32_t* packets, uint64_t* bytes);
uint32_t RuxRateShaperSetGetQueueDelay(RuxRateShaperSet* set, uint32_t slot, uint32_t queueIndex,
                                       uint32_t which, uint32_t kind, RuxTime time);
void RuxRateShaperSetGetQueueStats(RuxRateShaperSet* set, uint32_t slot, uint32_t queueIndex,
                                   uint32_t which, uint32_t kind, uint32_t* delay,
                                   uint32_t* packets, uint32_t* droppedCount, int32_t* dropLevel);
// Every queue, protected category 0.
uint32_t RuxRateShaperSetRemoveSource(RuxRateShaperSet* set, uint32_t slot, uint32_t srcId,
                                      uint32_t protectedRtpTs, uint16_t protectedSeqNum);
void RuxRateShaperSetRegisterThreshold(RuxRateShaperSet* set, uint32_t slot, uint32_t type,
                                       uint64_t value, RuxRateShaperThresholdCallback callback,
                                       void* userData);
void RuxRateShaperSetResetThreshold(RuxRateShaperSet* set, uint32_t slot, uint32_t type);
// The slot's tracker of that category, or the total tracker when slot > 4 or category > 8.
void RuxRateShaperSetTrackerUpdate(RuxRateShaperSet* set, uint32_t slot, uint32_t category,
                                   uint64_t amount, RuxTime time);
uint64_t RuxRateShaperSetTrackerGetRate(RuxRateShaperSet* set, uint32_t slot, uint32_t category,
                                        RuxTime time);
uint64_t RuxRateShaperSetTrackerGetMax(RuxRateShaperSet* set, uint32_t slot, uint32_t category,
                                       RuxTime time);
RuxRateTracker* RuxRateShaperSetGetTracker(RuxRateShaperSet* set, uint32_t slot, uint32_t category);
uint64_t RuxRateShaperSetGetOwnerValue(RuxRateShaperSet* set);
void RuxRateShaperSetSetOwnerValue(RuxRateShaperSet* set, uint64_t value);
