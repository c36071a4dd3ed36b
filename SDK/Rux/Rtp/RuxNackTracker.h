#pragma once
// RuxNackTracker: the receiver's record of one remote RTP source's recent sequence numbers: which
// packets arrived, which are missing and to be requested with a generic NACK (RFC 4585), and which
// requests went out. It turns the requested packets into generic NACK subpackets (one PID and BLP
// each) and gives a loss fraction over the numbers it has seen.
//
// The window holds the tracker size sequence numbers ending at the newest one seen. Its entries
// live in a RuxSequenceRing, so the numbers of one window keep their own slots across 65535 -> 0
// whatever the size.
//
// Ownership: the caller provides the record; the slots come from the allocator given at
// construction. Threads: none of its own; the RTCP session's mutex covers every call. Log category
// "RuxRtpNack".

#include "RuxAllocator.h"
#include "RuxRtcpPacket.h"
#include "RuxSequenceRing.h"
#include "RuxTypes.h"

enum RuxNackTrackerState : uint32_t
{
    RUX_NACK_TRACKER_NOT_NEEDED = 0,
    RUX_NACK_TRACKER_RECEIVED = 1,
    RUX_NACK_TRACKER_NEEDED = 2,
    RUX_NACK_TRACKER_NACKED = 3,  // requested at least once; still requested
};

struct RuxNackTracker
{
    RuxSequenceRing<RuxNackTrackerState> state;
    RuxAllocator* allocator;
    size_t size;  // window length, never 0
    size_t packetsNeeded;
    size_t packetsReceived;
    size_t nackCount;  // entries that went from needed to NACKed
    uint16_t earliestSeqReceived;
    uint16_t latestSeqSeen;
    bool sawSomething;       // latestSeqSeen valid
    bool receivedSomething;  // earliestSeqReceived valid
};

// Null for size 0, a size above 32768 (serial comparison orders only half the sequence space) or
// when the slots cannot be allocated.
RuxNackTracker* RuxNackTrackerConstruct(RuxNackTracker* tracker, size_t size,
                                        RuxAllocator* allocator);
RuxNackTracker* RuxNackTrackerConstructCopy(RuxNackTracker* tracker, const RuxNackTracker* other);
// Null, the tracker unchanged, on allocation failure.
RuxNackTracker* RuxNackTrackerAssign(RuxNackTracker* tracker, const RuxNackTracker* other);
void RuxNackTrackerDestruct(RuxNackTracker* tracker);
// Forgets every entry, the flags, the counters and the NACK count.
void RuxNackTrackerReset(RuxNackTracker* tracker);
// Keeps the entries of the min(old, new) newest numbers; false, unchanged, on allocation failure
// or a size above 32768.
bool RuxNackTrackerResize(RuxNackTracker* tracker, size_t newSize);
// False when seq is older than the window.
bool RuxNackTrackerPacketReceived(RuxNackTracker* tracker, uint16_t seq);
// Requests a packet; false when seq is older than the window. A request newer than the window
// moves it.
bool RuxNackTrackerSendNack(RuxNackTracker* tracker, uint16_t seq);
bool RuxNackTrackerIsNacking(const RuxNackTracker* tracker, uint16_t seq);
bool RuxNackTrackerClearNack(RuxNackTracker* tracker, uint16_t seq);
// Stops requesting [first, end), the range clamped to the window (end to the newest number, which
// therefore stays untouched).
bool RuxNackTrackerClearNacks(RuxNackTracker* tracker, uint16_t first, uint16_t end);
bool RuxNackTrackerClearNacksBefore(RuxNackTracker* tracker, uint16_t end);
bool RuxNackTrackerHasOutstandingNacks(const RuxNackTracker* tracker);
size_t RuxNackTrackerGetNackCount(const RuxNackTracker* tracker);
// Appends one generic NACK per run of requested numbers within 17 of its PID, oldest first, and
// marks them NACKed.
bool RuxNackTrackerAppendNackPackets(RuxNackTracker* tracker, uint32_t senderSsrc,
                                     uint32_t mediaSsrc, RuxVector_RuxRtcpSubpacket* output);
// Share of the numbers from the earliest received to the newest seen that did not arrive, in
// units of 2^-32; 0 before anything arrived.
uint32_t RuxNackTrackerGetLossFraction(const RuxNackTracker* tracker);
