#pragma once
// The RTCP session's records of the sources on either side, and the arithmetic that fills reports
// from them.
//
// RuxRtcpLocalMember: a source this endpoint sends. Counts RTP packets and payload octets sent,
// keeps the association between an RTP timestamp and an NTP wall-clock time, carries the source's
// SDES items, a pending BYE and pending profile-specific extension octets, fills SR, RR and SDES
// chunks, and computes the round-trip time from a report block a peer sent about this source.
//
// RuxRtcpRemoteMember: a source heard from the far end. Keeps the RFC 3550 reception statistics
// (sequence tracking with wrap and restart detection, cumulative and interval loss, interarrival
// jitter), the last SR's time and NTP timestamp, the smoothed round-trip time, the CNAME, the FIR
// request state and an optional NACK tracker, and fills report blocks. Unlike RFC 3550 A.1 there
// is no probation: tracking starts with the first packet. Jitter follows RFC 3550 6.4.1 and A.8
// from the second packet on: the first only gives the transit time the next one is compared with,
// since the sender's timestamps start at a random base.
//
// Ownership: records live in storage the caller provides (the session's member tables); their
// strings, vectors and NACK tracker come from the allocator given at construction. Threads: none
// of their own; every call is made with the RTCP session's mutex held. Times are monotonic
// RuxTime nanoseconds, "now" RuxTimeGetCurrentMonotonicTime.

#include "RuxDataBuffer.h"
#include "RuxNackTracker.h"
#include "RuxRtcpPacket.h"
#include "RuxRtp.h"
#include "RuxRtpHeader.h"
#include "RuxString.h"
#include "RuxTime.h"
#include "RuxUnorderedMap.h"

struct RuxRtcpLocalMember
{
    uint32_t ssrc;
    uint32_t sampleRate;
    uint32_t packetCount;  // wraps
    uint32_t octetCount;   // payload octets; wraps
    uint64_t associatedNtp;
    uint32_t associatedRtp;
    RuxTime associationTime;  // RUX_TIME_INFINITE when never associated
    RuxVector_RuxRtcpSdesItem sdesItems;
    RuxString byeReason;
    RuxString pendingExtension;  // a multiple of 4 octets, emptied when sent
    bool sentSinceLastReport;
    bool byePending;
};

struct RuxRtcpRemoteMember
{
    uint32_t ssrc;
    uint32_t sampleRate;
    uint64_t lastSrNtp;
    RuxTime lastSrArrival;      // RUX_TIME_INFINITE until the first SR
    RuxTime referenceTime;      // construction; jitter arrival times count from it
    RuxTime lastHeard;          // the last RTP packet, SR, RR or SDES chunk of the source
    RuxTime roundTripEstimate;  // 8 x the smoothed round-trip time; RUX_TIME_INFINITE until known
    uint32_t cycles;            // wraps x 65536
    uint32_t baseSeq;
    uint32_t badSeq;  // 65537: no restart candidate
    uint32_t received;
    uint32_t expectedPrior;
    uint32_t receivedPrior;
    int32_t transit;  // of the last packet; the first packet only sets it
    uint32_t jitter;  // x 16
    uint16_t highestSeq;
    RuxString cname;
    RuxNackTracker* nackTracker;  // from the CNAME's allocator; null when no size is configured
    // A number a whole NACK window or more ahead of the tracker's newest, not yet followed by its
    // successor: kept from the tracker until it is (see RuxRtcpRemoteMemberUpdateFromRtp).
    uint16_t nackHeldSeq;
    bool nackHeld;
    bool receivedSinceLastReport;
    bool firOutstanding;
    uint8_t firSeqNr;       // 255 after construction, so the first FIR carries 0
    uint32_t fractionLost;  // last report interval, units of 2^-32
};

// ---- Local member ----
RuxRtcpLocalMember* RuxRtcpLocalMemberConstruct(RuxRtcpLocalMember* member, uint32_t ssrc,
                                                uint32_t sampleRate, RuxAllocator* allocator);
RuxRtcpLocalMember* RuxRtcpLocalMemberConstructCopy(RuxRtcpLocalMember* member,
                                                    const RuxRtcpLocalMember* other);
RuxRtcpLocalMember* RuxRtcpLocalMemberAssign(RuxRtcpLocalMember* member,
                                             const RuxRtcpLocalMember* other);
void RuxRtcpLocalMemberDestruct(RuxRtcpLocalMember* member);
// Member tables are never compared: both are assertion failures.
bool RuxRtcpLocalMemberEqual(const RuxRtcpLocalMember* a, const RuxRtcpLocalMember* b);
bool RuxRtcpLocalMemberLess(const RuxRtcpLocalMember* a, const RuxRtcpLocalMember* b);
bool RuxRtcpLocalMemberSwap(RuxRtcpLocalMember* a, RuxRtcpLocalMember* b);
RUX_VALUE_OPS(RuxRtcpLocalMember);

uint32_t RuxRtcpLocalMemberGetSampleRate(const RuxRtcpLocalMember* member);
// Refuses 0.
bool RuxRtcpLocalMemberSetSampleRate(RuxRtcpLocalMember* member, uint32_t sampleRate);
// Counts a sent packet; a capture time (wall clock, or RUX_TIME_INFINITE) re-associates.
void RuxRtcpLocalMemberUpdateFromRtp(RuxRtcpLocalMember* member, const RuxRtpHeader* header,
                                     const RuxDataBuffer* packet, size_t payloadLength,
                                     RuxTime captureTime);
void RuxRtcpLocalMemberAssociateTimestamps(RuxRtcpLocalMember* member, uint32_t rtpTimestamp,
                                           uint64_t ntpTimestamp);
bool RuxRtcpLocalMemberIsSender(const RuxRtcpLocalMember* member);
// False when nothing was sent since the last report. Report blocks are left to the caller.
bool RuxRtcpLocalMemberPopulateSr(RuxRtcpLocalMember* member, RuxRtcpSr* sr);
bool RuxRtcpLocalMemberPopulateRr(RuxRtcpLocalMember* member, RuxRtcpRr* rr);
const char* RuxRtcpLocalMemberGetSdesItem(const RuxRtcpLocalMember* member, uint32_t type);
// Null or empty text removes the item.
bool RuxRtcpLocalMemberSetSdesItem(RuxRtcpLocalMember* member, uint32_t type, const char* text,
                                   bool* changed);
bool RuxRtcpLocalMemberHasSdesItems(const RuxRtcpLocalMember* member);
bool RuxRtcpLocalMemberHasCname(const RuxRtcpLocalMember* member);
bool RuxRtcpLocalMemberPopulateSdesChunk(const RuxRtcpLocalMember* member, RuxRtcpSdesChunk* chunk);
bool RuxRtcpLocalMemberPopulateCnameChunk(const RuxRtcpLocalMember* member,
                                          RuxRtcpSdesChunk* chunk);
// Refuses a length that is not a multiple of 4.
bool RuxRtcpLocalMemberSetExtension(RuxRtcpLocalMember* member, const RuxString* octets,
                                    bool append);
bool RuxRtcpLocalMemberSetExtensionBytes(RuxRtcpLocalMember* member, const void* octets,
                                         size_t length, bool append);
bool RuxRtcpLocalMemberHasExtension(const RuxRtcpLocalMember* member);
bool RuxRtcpLocalMemberSetBye(RuxRtcpLocalMember* member, const char* reason);
bool RuxRtcpLocalMemberGetBye(const RuxRtcpLocalMember* member, const RuxString** reason);
// From a report block about this source; RUX_TIME_INFINITE when it cannot be computed. May be
// negative.
RuxTime RuxRtcpLocalMemberCalculateRoundTripTime(const RuxRtcpLocalMember* member, uint32_t lsr,
                                                 uint32_t dlsr);

// ---- Remote member ----
RuxRtcpRemoteMember* RuxRtcpRemoteMemberConstruct(RuxRtcpRemoteMember* member, uint32_t ssrc,
                                                  uint32_t sampleRate, RuxAllocator* allocator);
RuxRtcpRemoteMember* RuxRtcpRemoteMemberConstructCopy(RuxRtcpRemoteMember* member,
                                                      const RuxRtcpRemoteMember* other);
RuxRtcpRemoteMember* RuxRtcpRemoteMemberAssign(RuxRtcpRemoteMember* member,
                                               const RuxRtcpRemoteMember* other);
void RuxRtcpRemoteMemberDestruct(RuxRtcpRemoteMember* member);
bool RuxRtcpRemoteMemberEqual(const RuxRtcpRemoteMember* a, const RuxRtcpRemoteMember* b);
bool RuxRtcpRemoteMemberLess(const RuxRtcpRemoteMember* a, const RuxRtcpRemoteMember* b);
bool RuxRtcpRemoteMemberSwap(RuxRtcpRemoteMember* a, RuxRtcpRemoteMember* b);
RUX_VALUE_OPS(RuxRtcpRemoteMember);

uint32_t RuxRtcpRemoteMemberGetSampleRate(const RuxRtcpRemoteMember* member);
bool RuxRtcpRemoteMemberSetSampleRate(RuxRtcpRemoteMember* member, uint32_t sampleRate);
void RuxRtcpRemoteMemberInitSeq(RuxRtcpRemoteMember* member, uint16_t seq);
bool RuxRtcpRemoteMemberUpdateFromRtp(RuxRtcpRemoteMember* member, const RuxRtpHeader* header,
                                      const RuxDataBuffer* packet);
bool RuxRtcpRemoteMemberHasReceivedSinceReport(const RuxRtcpRemoteMember* member);
// False, touching nothing, when no packet arrived since the last block.
bool RuxRtcpRemoteMemberPopulateReportBlock(RuxRtcpRemoteMember* member, RuxRtcpReportBlock* block);
void RuxRtcpRemoteMemberSrReceived(RuxRtcpRemoteMember* member, const RuxRtcpSr* sr);
void RuxRtcpRemoteMemberUpdateRoundTripTime(RuxRtcpRemoteMember* member, RuxTime rtt);
RuxTime RuxRtcpRemoteMemberGetRoundTripTime(const RuxRtcpRemoteMember* member);
const RuxString* RuxRtcpRemoteMemberGetCname(const RuxRtcpRemoteMember* member);
// `previous` receives the old CNAME when both out values are given and it changes.
bool RuxRtcpRemoteMemberSetCname(RuxRtcpRemoteMember* member, const RuxString* text, bool* changed,
                                 RuxString* previous);
bool RuxRtcpRemoteMemberIsFirOutstanding(const RuxRtcpRemoteMember* member);
uint8_t RuxRtcpRemoteMemberGetFirSeqNr(const RuxRtcpRemoteMember* member);
uint8_t RuxRtcpRemoteMemberStartFir(RuxRtcpRemoteMember* member);
void RuxRtcpRemoteMemberStopFir(RuxRtcpRemoteMember* member);
// 0 destroys the tracker; another size creates or resizes it.
bool RuxRtcpRemoteMemberSetNackTrackerSize(RuxRtcpRemoteMember* member, size_t size);
bool RuxRtcpRemoteMemberHasOutstandingNacks(const RuxRtcpRemoteMember* member);
void RuxRtcpRemoteMemberResetNacks(RuxRtcpRemoteMember* member);
bool RuxRtcpRemoteMemberSendNack(RuxRtcpRemoteMember* member, uint16_t seq);
bool RuxRtcpRemoteMemberIsNacking(const RuxRtcpRemoteMember* member, uint16_t seq);
bool RuxRtcpRemoteMemberClearNack(RuxRtcpRemoteMember* member, uint16_t seq);
bool RuxRtcpRemoteMemberClearNacks(RuxRtcpRemoteMember* member, uint16_t first, uint16_t end);
bool RuxRtcpRemoteMemberClearNacksBefore(RuxRtcpRemoteMember* member, uint16_t end);
bool RuxRtcpRemoteMemberAppendNackPackets(RuxRtcpRemoteMember* member, uint32_t senderSsrc,
                                          RuxVector_RuxRtcpSubpacket* output);
size_t RuxRtcpRemoteMemberGetNackCount(const RuxRtcpRemoteMember* member);
uint32_t RuxRtcpRemoteMemberGetLossFraction(const RuxRtcpRemoteMember* member);

// ---- Member tables, keyed by SSRC with the SSRC as hash ----
RUX_UNORDERED_MAP_INSTANCE(RuxRtpSourceId, RuxRtcpLocalMember);
RUX_UNORDERED_MAP_INSTANCE(RuxRtpSourceId, RuxRtcpRemoteMember);
