#pragma once
// Small trackers of media frames.
//
// RuxFrameRateTracker counts the distinct frame numbers recorded during the last second (at most
// 120): a frame number recorded again within the second counts once, one that comes back after
// it expired counts again. Senders and receivers record the RTP timestamp of every packet.
//
// RuxFrameHistoryTracker remembers, per source, which frames it has seen, with 24 bytes of caller
// data per frame, and forgets frames 2.5 s after they were added (its clean-up runs at most once
// per second, at an add or a lookup).
//
// Ownership: the owner provides the storage; the frame-rate ring (120 entries) is allocated at
// construction, history entries at each add, both from the allocator given at construction.
// Threads: every tracker locks itself; construct, copy and destruct of frame-rate trackers run
// under one module-wide mutex.
//
// Log categories "RuxFrameRateTracker" ("Frame rate tracker and calculator") and
// "RuxFrameTracker" ("Tracker of relayed/dropped frames").

#include <unordered_map>

#include "RuxAllocator.h"
#include "RuxMutex.h"
#include "RuxStdAllocator.h"
#include "RuxTime.h"
#include "RuxTypes.h"

#define RUX_FRAME_RATE_TRACKER_CAPACITY 120
#define RUX_MEDIA_FRAME_DATA_SIZE 24

struct RuxFrameRateTrackerEntry
{
    uint32_t frameNumber;
    RuxTime time;
};

struct RuxFrameRateTracker
{
    RuxFrameRateTrackerEntry* buffer;  // RUX_FRAME_RATE_TRACKER_CAPACITY entries, or null
    uint64_t headIdx;                  // oldest entry
    uint64_t tailIdx;                  // newest entry
    uint64_t count;                    // entries in use
    RuxMutex mutex;
    RuxAllocator* allocator;
};

// Builds the mutex and the zeroed ring; null when either fails.
RuxFrameRateTracker* RuxFrameRateTrackerConstruct(RuxFrameRateTracker* tracker,
                                                  RuxAllocator* allocator);
RuxFrameRateTracker* RuxFrameRateTrackerConstructCopy(RuxFrameRateTracker* tracker,
                                                      RuxFrameRateTracker* other);
void RuxFrameRateTrackerDestruct(RuxFrameRateTracker* tracker);
// Records the frame at that time; false without a ring or when the insertion fails.
bool RuxFrameRateTrackerUpdateWithTime(RuxFrameRateTracker* tracker, uint32_t frameNumber,
                                       RuxTime time);
bool RuxFrameRateTrackerUpdate(RuxFrameRateTracker* tracker, uint32_t frameNumber);
// Drops the entries more than 1 s older than that time and answers how many remain.
uint64_t RuxFrameRateTrackerGetRateWithTime(RuxFrameRateTracker* tracker, RuxTime time);
uint64_t RuxFrameRateTrackerGetRate(RuxFrameRateTracker* tracker);
// Allocate the ring when there is none (false otherwise) / free it.
bool RuxFrameRateTrackerAllocate(RuxFrameRateTracker* tracker);
void RuxFrameRateTrackerFree(RuxFrameRateTracker* tracker);

struct RuxMediaFrameInfo
{
    uint32_t source;
    RuxTime time;  // when the frame was recorded
    uint64_t frameNumber;
    uint8_t data[RUX_MEDIA_FRAME_DATA_SIZE];  // the caller's, copied in and out unchanged
};

using RuxFrameHistoryMap =
    std::unordered_multimap<uint32_t, RuxMediaFrameInfo, std::hash<uint32_t>,
                            std::equal_to<uint32_t>,
                            RuxStdAllocator<std::pair<const uint32_t, RuxMediaFrameInfo>>>;

struct RuxFrameHistoryTracker
{
    RuxRawStorage<RuxFrameHistoryMap> map;
    RuxTime lastCleanUp;  // 0 before the first
    RuxTime oldestTime;   // oldest frame found by the last clean-up
    RuxAllocator* allocator;
    RuxMutex mutex;
};

RuxFrameHistoryTracker* RuxFrameHistoryTrackerConstruct(RuxFrameHistoryTracker* tracker,
                                                        RuxAllocator* allocator);
RuxFrameHistoryTracker* RuxFrameHistoryTrackerConstructCopy(RuxFrameHistoryTracker* tracker,
                                                            RuxFrameHistoryTracker* other);
RuxFrameHistoryTracker* RuxFrameHistoryTrackerAssign(RuxFrameHistoryTracker* tracker,
                                                     RuxFrameHistoryTracker* other);
void RuxFrameHistoryTrackerDestruct(RuxFrameHistoryTracker* tracker);
// Adds the frame (a frame already known is kept as it is and answers true); false when it cannot
// be stored.
bool RuxFrameHistoryTrackerAddFrame(RuxFrameHistoryTracker* tracker, uint32_t source,
                                    uint64_t frameNumber,
                                    const uint8_t data[RUX_MEDIA_FRAME_DATA_SIZE], RuxTime time);
// True, with the frame's data copied out, when the source's frame is known at that time.
bool RuxFrameHistoryTrackerHasFrame(RuxFrameHistoryTracker* tracker, uint32_t source,
                                    uint64_t frameNumber, uint8_t data[RUX_MEDIA_FRAME_DATA_SIZE],
                                    RuxTime time);

// Module initialisation: the two log categories and the module mutex.
bool RuxMediaToolsInitialize(void);
void RuxMediaToolsUninitialize(void);
