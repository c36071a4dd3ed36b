#pragma once
// RuxLatencyStats: a fixed-capacity ring of the most recent latency samples with a running maximum
// and an average computed on demand. The RTP session keeps one of 60 samples for the time from a
// packet's stamp to its send.
//
// Ownership: the caller provides the record; the sample buffer comes from the allocator given at
// construction (after an assign, the other's allocator). Threads: none of its own; the owner
// serialises access.

#include "RuxAllocator.h"
#include "RuxTime.h"
#include "RuxTypes.h"

struct RuxLatencyStats
{
    RuxAllocator* allocator;
    size_t capacity;  // never 0
    size_t size;      // slots holding a sample, 0..capacity
    size_t end;       // slot of the next sample, below capacity
    RuxTime* samples;
    RuxTime maximum;  // largest sample since construction or the last clear; 0 initially
};

// Null for capacity 0 or when the buffer cannot be allocated.
RuxLatencyStats* RuxLatencyStatsConstruct(RuxLatencyStats* stats, size_t capacity,
                                          RuxAllocator* allocator);
RuxLatencyStats* RuxLatencyStatsConstructCopy(RuxLatencyStats* stats, const RuxLatencyStats* other);
// Null, the stats unchanged, when the new buffer cannot be allocated.
RuxLatencyStats* RuxLatencyStatsAssign(RuxLatencyStats* stats, const RuxLatencyStats* other);
void RuxLatencyStatsDestruct(RuxLatencyStats* stats);
// Once full, the oldest sample is overwritten; the maximum still counts it.
bool RuxLatencyStatsPushBack(RuxLatencyStats* stats, RuxTime sample);
size_t RuxLatencyStatsSize(const RuxLatencyStats* stats);
size_t RuxLatencyStatsCapacity(const RuxLatencyStats* stats);
// The sample in a slot (slot order, not age order); the slot must be below the size.
const RuxTime* RuxLatencyStatsAt(const RuxLatencyStats* stats, size_t slot);
// Truncated average of the held samples; 0 when empty.
RuxTime RuxLatencyStatsGetAvg(const RuxLatencyStats* stats);
RuxTime RuxLatencyStatsGetMax(const RuxLatencyStats* stats);
// Empties the ring and the maximum, keeping the buffer.
bool RuxLatencyStatsClear(RuxLatencyStats* stats);
