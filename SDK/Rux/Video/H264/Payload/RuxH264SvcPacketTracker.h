#pragma once
// RuxH264SvcPacketTracker: follows the RTP sequence numbers of one received SVC video stream over
// a ring of the last maxEntries packets and decides which missing packets are worth a
// retransmission. Each tracked packet brings its PACSI (layer, TL0PICIDX, IDRPICID, S and E) and
// the scalability-information and layers-not-present SEI records it carried; from them the
// tracker knows the DQ bounds of every TL0 frame. A missing packet is needed until the packets
// around it prove it can only belong to a higher temporal layer of a frame whose TL0 frame is
// complete, or until an intra TL0 frame makes it useless.
//
// Callbacks (copied at construction, called synchronously inside a tracking call or the
// destruction, on the caller's thread):
//   needed(tracker, seq)              ask for a retransmission of seq; the result is ignored.
//   notNeeded(tracker, seq, reason)   withdraw an earlier needed report; every needed report is
//                                     answered by at most one notNeeded report. The reason is a
//                                     state value: RECEIVED, NOT_NEEDED, PURGED, TENTATIVE_PURGED
//                                     or DESTRUCTED.
// A callback must not call back into the tracker.
//
// Threads: no lock of its own; the owner serialises every call (the decoder plug-in holds its
// decoder lock). Memory: the ring is allocated once at construction from the allocator, which
// also supplies the copy of a new scalability-information record; nothing else is allocated per
// packet. Messages go to the "RuxH264SvcPacketTracker" category.
//
// The sequence numbers come from the network: a number a whole ring or more ahead of the newest is
// held back (nothing changes) until the next number follows it as the next arrival, the shape of
// a sender that started again; only then the window starts afresh there (a packet within the
// window between them ends the probation). A number a whole ring or more behind is held the same
// way (and reads as a retransmission while held), so that the genuine stream takes the window
// back from a forged run that took it. Stray or forged numbers, even copies moved ahead among
// the genuine packets, therefore neither purge the window nor leave every later packet of the
// stream looking like a retransmission.

#include "RuxAllocator.h"
#include "RuxH264Sei.h"
#include "RuxH264SvcRtp.h"

enum RuxH264SvcPacketTrackerState : uint32_t
{
    RUX_H264_SVC_PACKET_TRACKER_UNMENTIONED = 0,  // slot never filled since construction/reset
    RUX_H264_SVC_PACKET_TRACKER_MISSING = 1,      // inside the window, not received
    RUX_H264_SVC_PACKET_TRACKER_TENTATIVE_MISSING = 2,  // before the first tracked packet; never
                                                        // asked for
    RUX_H264_SVC_PACKET_TRACKER_RECEIVED = 3,
    RUX_H264_SVC_PACKET_TRACKER_NOT_NEEDED = 4,
    RUX_H264_SVC_PACKET_TRACKER_PURGED = 5,            // a missing packet left the window
    RUX_H264_SVC_PACKET_TRACKER_TENTATIVE_PURGED = 6,  // a tentative-missing one left it
    RUX_H264_SVC_PACKET_TRACKER_DESTRUCTED = 7,
};

struct RuxH264SvcPacketTracker;

typedef bool (*RuxH264SvcPacketTrackerNeededCallback)(RuxH264SvcPacketTracker* tracker,
                                                      uint16_t seq);
typedef void (*RuxH264SvcPacketTrackerNotNeededCallback)(RuxH264SvcPacketTracker* tracker,
                                                         uint16_t seq,
                                                         RuxH264SvcPacketTrackerState reason);

struct RuxH264SvcPacketTrackerEntry
{
    RuxH264SvcPacketTrackerState state;
    uint16_t rtpSeq;     // valid for received slots
    bool neededPending;  // became missing; the needed report is still to be made
    bool calledNeeded;   // reported needed and not yet answered
    RuxH264LayersNotPresent lnpSei;
    bool haveLnpSei;
    uint8_t startDq;
    uint8_t endDq;
    bool haveBoundingDq;
    uint16_t idrPicId;
    uint8_t tl0PicIdx;
    bool layerStart;  // PACSI S
    bool layerEnd;    // PACSI E
    uint8_t tLayer;
    uint8_t dLayer;
    uint8_t qLayer;
    bool isIntra;
};

struct RuxH264SvcPacketTracker
{
    RuxH264SvcPacketTrackerEntry* packetEntries;
    RuxH264SvcPacketTrackerNeededCallback neededCallback;
    RuxH264SvcPacketTrackerNotNeededCallback notNeededCallback;
    RuxH264ScalabilityInfo ssei;
    uint16_t sseiSeq;
    bool sseiInWindow;
    bool haveSsei;
    bool haveCompleted;
    size_t lastEntryIdx;
    size_t lastCompletedIdx;
    size_t maxEntries;
    uint16_t heldSeq;  // the number a whole ring or more ahead that waits for its successor
    bool haveHeld;
    void* userData;
    RuxAllocator* allocator;
};

// Null when maxEntries is 0 or 32768 or more, or when the ring cannot be allocated.
RuxH264SvcPacketTracker* RuxH264SvcPacketTrackerConstruct(
    RuxH264SvcPacketTracker* tracker, size_t maxEntries,
    RuxH264SvcPacketTrackerNeededCallback neededCallback,
    RuxH264SvcPacketTrackerNotNeededCallback notNeededCallback, void* userData,
    RuxAllocator* allocator);
// Reports DESTRUCTED for every outstanding request, then frees the ring.
void RuxH264SvcPacketTrackerDestruct(RuxH264SvcPacketTracker* tracker);
// Records one received packet: seq, its PACSI (Y = 1) and the SEI records it carried (or null).
// *isRetransmission is set for a duplicate or a packet older than the window (nothing changes
// then). A packet held back (a whole ring or more away, its predecessor not the one held before)
// changes nothing either; it is a retransmission when it lies behind, none when ahead. False when
// the packet contradicts what the tracker knows, and for the first packet of the window (after
// construction or a jump) when it is no intra TL0 start: nothing before it is asked for, so only
// an intra frame can start the picture. The owner then asks for one. The packet stays recorded
// either way.
bool RuxH264SvcPacketTrackerTrackPacket(RuxH264SvcPacketTracker* tracker, uint16_t seq,
                                        const RuxH264Pacsi* pacsi,
                                        const RuxH264ScalabilityInfo* ssei,
                                        const RuxH264LayersNotPresent* lnp, bool* isRetransmission);
void* RuxH264SvcPacketTrackerGetUserData(const RuxH264SvcPacketTracker* tracker);
// UNMENTIONED before any packet and for a number newer than the newest, PURGED for one older than
// the window, else the state of its slot.
RuxH264SvcPacketTrackerState RuxH264SvcPacketTrackerGetPacketState(
    const RuxH264SvcPacketTracker* tracker, uint16_t seq);
