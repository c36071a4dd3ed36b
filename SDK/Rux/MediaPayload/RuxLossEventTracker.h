#pragma once
// Receiver-side loss-event rate of TCP-friendly rate control over the 24-bit session sequence
// numbers every packet of a media client session carries: loss intervals weighted 1, 1, 1, 1, 0.8,
// 0.6, 0.4, 0.2; a packet counts as lost once three later packets have arrived; losses within one
// round-trip time of an event's start belong to that event. Also keeps the extended-sequence
// counters (received, expected) with a maximum dropout of 3000 and a maximum misorder of 100.
//
// Not locked: the owner (the ABA object) calls it under its own lock. The sequence numbers come
// from the peer, so every value below 2^24 is taken without harm. A number beyond the counters'
// window (more than the dropout ahead, more than the misorder behind) is held back: it moves the
// loss window only when the next packet to arrive follows it (any packet within the window
// between them ends the probation), so that stray or forged numbers, even copies moved ahead
// among the genuine packets, cannot leave every later packet of the stream looking stale.

#include "RuxLog.h"
#include "RuxTime.h"
#include "RuxTypes.h"

#define RUX_LOSS_EVENT_TRACKER_NDUPACK 3
#define RUX_LOSS_EVENT_TRACKER_NINTERVALS 9
#define RUX_LOSS_EVENT_TRACKER_SEQ_MODULUS (1u << 24)

struct RuxLossEventTrackerPacket
{
    uint32_t seq;
    RuxTime time;
    uint32_t rtt;  // µs
    bool recvd;
};

struct RuxLossEventTrackerInterval
{
    uint32_t seqStart;
    uint32_t seqEnd;
    RuxTime startTime;
};

struct RuxLossEventTracker
{
    RuxLossEventTrackerPacket recent[RUX_LOSS_EVENT_TRACKER_NDUPACK];
    uint64_t numRecent;  // 0, 2 or 3 between updates
    uint64_t latestRecent;
    RuxLossEventTrackerPacket beforeRecent;  // recvd doubles as its valid flag
    RuxLossEventTrackerInterval intervals[RUX_LOSS_EVENT_TRACKER_NINTERVALS];
    uint64_t numIntervals;
    uint64_t latestInterval;
    uint32_t intervalRtt;  // µs
    uint64_t cycles;
    uint32_t baseSeq;
    uint64_t received;
    uint64_t badSeq;  // 2^24 + 1 when none
    uint32_t maxSeq;
    // The packet beyond the window that badSeq follows; recvd doubles as its valid flag.
    RuxLossEventTrackerPacket held;
    bool lastHeld;  // the last update was held back
    // A peer picks the numbers, so the gap and the stale packets it can cause are logged once a
    // second with the count.
    RuxLogRateLimit gapLog;
    RuxLogRateLimit ignoredLog;
};

RuxLossEventTracker* RuxLossEventTrackerConstruct(RuxLossEventTracker* t);
void RuxLossEventTrackerReset(RuxLossEventTracker* t);
void RuxLossEventTrackerDestruct(RuxLossEventTracker* t);
// One received packet; seq below 2^24, rtt in µs. newLossEvent becomes true when this packet made
// a new loss event begin.
void RuxLossEventTrackerUpdate(RuxLossEventTracker* t, uint32_t seq, uint32_t rtt, RuxTime time,
                               bool* newLossEvent);
// Whether the last update held its packet back (a jump beyond the window that no packet has
// followed yet): the owner then takes nothing else of that packet either.
bool RuxLossEventTrackerLastHeld(const RuxLossEventTracker* t);
// p × 2^32; 0 before the second interval.
uint32_t RuxLossEventTrackerGetLossEventRate(const RuxLossEventTracker* t);
uint64_t RuxLossEventTrackerGetReceived(const RuxLossEventTracker* t);
// 0 before the first packet.
uint64_t RuxLossEventTrackerGetExpected(const RuxLossEventTracker* t);
// Length of interval k (0 = the open one); k below numIntervals.
uint32_t RuxLossEventTrackerIntervalLength(const RuxLossEventTracker* t, uint64_t k);
