#pragma once
// RuxRtcpSession: RTCP for one RTP session. Keeps the local and remote member tables, schedules
// regular compound packets under the AVP or AVPF profile, builds them (SR or RR with report
// blocks, SDES, outstanding FIR and NACK requests, queued feedback), cuts them into network
// packets of at most 1300 octets with the transport overhead, reads received compound packets
// (SR, RR, SDES, BYE) and hands every subpacket to its owner, measures round-trip times, sends BYE
// for leaving local sources, and under AVPF sends early feedback (FIR, NACK, the own bandwidth
// feedback and any subpacket the owner queues) on a feedback timer.
//
// Remote members: at most maxRemoteMembers (RUX_RTCP_SESSION_DEFAULT_MAX_REMOTE_MEMBERS unless
// set); a source past the bound is not added (once logged at WARNING) until a member leaves. A
// member heard from neither by RTP nor by RTCP for five report intervals (the larger of the
// regular and the feedback interval) is timed out before the next regular packet is built (RFC
// 3550 6.3.5), and the remoteMemberRemoved callback is told. The reports and SDES of a regular
// packet stay within one network packet and within what the session bandwidth allows for one
// regular interval (RFC 3550 6.2, 6.4): when more sources were heard than report blocks fit, the
// most recently heard are reported, and the others keep their interval for a later report.
//
// Ownership: the owner (the RTP session) provides the record, the recursive mutex, the timer
// manager, the allocator and the callbacks, and destructs the session after a BYE for all local
// sources. Buffers, packets and the pending feedback are kept for the session's life and reused.
//
// Threads: every public operation takes the mutex for its whole duration except where noted. The
// two timers run on the timer manager's threads and take the mutex. Timers are started under the
// mutex only when they are not pending (a start waits for a running callback, which may wait for
// the mutex), and stopped outside it. RuxRtcpSessionDestruct must be called without the mutex.
//
// Callbacks:
//   send                  with the mutex held, once per network packet; the result is ignored.
//                         It must not call back into this session from another thread and wait.
//   subpacket             after the mutex is released, once per subpacket of a received
//                         compound packet, in packet order (SR, RR, SDES and BYE included).
//                         The subpacket is the call's own copy, valid during the call.
//   localMemberRemoved    with the mutex held, when a local member left by BYE.
//   remoteMemberRemoved   with the mutex held, when a remote member left (BYE or removal).
//   abandonedFeedback     after the mutex is released, once per remote source whose FIR or NACK
//                         requests were dropped because it fell silent for a report interval.
//
// Log categories "RuxRtcp", "RuxRtcpFeedback" and "RuxRtpNack".

#include "RuxBasicContainers.h"
#include "RuxDataBuffer.h"
#include "RuxMutex.h"
#include "RuxRandomEngine.h"
#include "RuxRtcpMemberData.h"
#include "RuxRtcpPacket.h"
#include "RuxTimer.h"

#define RUX_RTCP_SESSION_AVP 1
#define RUX_RTCP_SESSION_AVPF 2
#define RUX_RTCP_SESSION_DEFAULT_MAX_REMOTE_MEMBERS 64

struct RuxRtcpSession;

typedef void (*RuxRtcpSessionSendCallback)(RuxRtcpSession* session, const RuxString* packet);
typedef void (*RuxRtcpSessionSubpacketCallback)(RuxRtcpSession* session,
                                                const RuxRtcpSubpacket* subpacket);
typedef void (*RuxRtcpSessionSourceCallback)(RuxRtcpSession* session, RuxRtpSourceId source);

struct RuxRtcpSessionCallbacks
{
    RuxRtcpSessionSendCallback send;
    RuxRtcpSessionSubpacketCallback subpacket;
    RuxRtcpSessionSourceCallback localMemberRemoved;
    RuxRtcpSessionSourceCallback remoteMemberRemoved;
};

struct RuxRtcpSession
{
    RuxMutex* mutex;
    RuxRtcpSessionCallbacks callbacks;
    RuxRtcpSessionSourceCallback abandonedFeedback;
    RuxTimerManager* timerManager;
    uint32_t defaultSampleRate;
    void* userData;
    RuxAllocator* allocator;
    uint32_t localReceiverSsrc;
    RuxTimer regularTimer;
    RuxTimer feedbackTimer;
    uint64_t sessionBandwidth;  // bit/s; RTCP runs only while it is not 0
    uint64_t averageRtcpSize;   // 16 x octets per transmission; 0 before the first
    RuxTime regularInterval;
    RuxLcgRandom random;
    RuxTime previousRegularRtcp;
    RuxTime nextRegularTime;
    RuxTime previousSlot;
    RuxTime nextFeedbackTime;
    RuxRtcpPacket outgoing;
    RuxRtcpPacket incoming;
    RuxString networkBuffer;
    uint32_t overhead;
    RuxVector_RuxRtcpSubpacket pendingFeedback;
    RuxVector_RuxRtpSourceId reportSenders;  // local members that get an SR in the packet built
    RuxVector_RuxInt64 heardTimes;           // scratch: when the sources to report were heard
    RuxUnordered_RuxRtpSourceId__RuxRtcpLocalMember localMembers;
    RuxUnordered_RuxRtpSourceId__RuxRtcpRemoteMember remoteMembers;
    uint32_t profile;
    uint32_t mode;
    bool started;
    bool localReceiverChosen;
    bool regularRearm;
    size_t outstandingFir;
    size_t outstandingNacks;
    size_t maxRemoteMembers;
    bool memberBoundLogged;  // a source was refused since the table was last below the bound
};

// ---- Life cycle and configuration ----
// Null for a profile other than AVP or AVPF, a mode other than 1 or a default sample rate of 0,
// and on allocation failure. Under AVP the regular interval is 5 s whatever is given.
RuxRtcpSession* RuxRtcpSessionConstruct(RuxRtcpSession* session, uint32_t profile, uint32_t mode,
                                        const RuxRtcpSessionCallbacks* callbacks,
                                        RuxTimerManager* timerManager, RuxTime regularInterval,
                                        uint32_t defaultSampleRate, uint64_t sessionBandwidth,
                                        void* userData, RuxMutex* mutex, RuxAllocator* allocator);
void RuxRtcpSessionDestruct(RuxRtcpSession* session);
// False (with a DEBUG line) while the bandwidth is 0; the first regular packet is due at once.
bool RuxRtcpSessionStartRtcp(RuxRtcpSession* session);
// Drops every remote member and the schedule; keeps local members and pending feedback.
bool RuxRtcpSessionStopRtcp(RuxRtcpSession* session);
// 0 stops RTCP; a change from 0 starts it.
bool RuxRtcpSessionSetSessionBandwidth(RuxRtcpSession* session, uint64_t bitsPerSecond);
uint64_t RuxRtcpSessionGetSessionBandwidth(RuxRtcpSession* session);
uint32_t RuxRtcpSessionGetOverhead(RuxRtcpSession* session);
bool RuxRtcpSessionSetOverhead(RuxRtcpSession* session, uint32_t octets);
uint32_t RuxRtcpSessionGetDefaultSampleRate(RuxRtcpSession* session);
bool RuxRtcpSessionSetDefaultSampleRate(RuxRtcpSession* session, uint32_t rate);
void* RuxRtcpSessionGetUserData(RuxRtcpSession* session);           // without locking
RuxAllocator* RuxRtcpSessionGetAllocator(RuxRtcpSession* session);  // without locking
bool RuxRtcpSessionSetAbandonedFeedbackCallback(RuxRtcpSession* session,
                                                RuxRtcpSessionSourceCallback callback);
// Refuses 0. A lower bound than the members kept removes none; new sources wait for room.
bool RuxRtcpSessionSetMaxRemoteMembers(RuxRtcpSession* session, size_t count);

// ---- Members (Find and GetOrAdd: the caller holds the mutex) ----
RuxRtcpLocalMember* RuxRtcpSessionFindLocalMember(RuxRtcpSession* session, RuxRtpSourceId source);
RuxRtcpRemoteMember* RuxRtcpSessionFindRemoteMember(RuxRtcpSession* session, RuxRtpSourceId source);
RuxRtcpLocalMember* RuxRtcpSessionGetOrAddLocalMember(RuxRtcpSession* session,
                                                      RuxRtpSourceId source);
// Null for a new source while the remote table holds maxRemoteMembers.
RuxRtcpRemoteMember* RuxRtcpSessionGetOrAddRemoteMember(RuxRtcpSession* session,
                                                        RuxRtpSourceId source);
size_t RuxRtcpSessionGetNumLocalMembers(RuxRtcpSession* session);
bool RuxRtcpSessionSetLocalReceiver(RuxRtcpSession* session, RuxRtpSourceId source);
bool RuxRtcpSessionGetLocalReceiver(RuxRtcpSession* session, RuxRtpSourceId* source);
uint32_t RuxRtcpSessionGetLocalMemberSampleRate(RuxRtcpSession* session, RuxRtpSourceId source);
uint32_t RuxRtcpSessionGetRemoteMemberSampleRate(RuxRtcpSession* session, RuxRtpSourceId source);
bool RuxRtcpSessionSetLocalMemberSampleRate(RuxRtcpSession* session, RuxRtpSourceId source,
                                            uint32_t rate);
bool RuxRtcpSessionSetRemoteMemberSampleRate(RuxRtcpSession* session, RuxRtpSourceId source,
                                             uint32_t rate);
bool RuxRtcpSessionSetLocalMemberSdesItem(RuxRtcpSession* session, RuxRtpSourceId source,
                                          uint32_t type, const char* text);
bool RuxRtcpSessionGetLocalMemberSdesItem(RuxRtcpSession* session, RuxRtpSourceId source,
                                          uint32_t type, RuxString* value);
bool RuxRtcpSessionGetRemoteMemberCname(RuxRtcpSession* session, RuxRtpSourceId source,
                                        RuxString* cname);
bool RuxRtcpSessionSetLocalMemberExtension(RuxRtcpSession* session, RuxRtpSourceId source,
                                           const RuxString* octets, bool append);
bool RuxRtcpSessionSetLocalMemberExtensionBytes(RuxRtcpSession* session, RuxRtpSourceId source,
                                                const void* octets, size_t length, bool append);
void RuxRtcpSessionAssociateTimestamps(RuxRtcpSession* session, RuxRtpSourceId source,
                                       uint32_t rtpTimestamp, uint64_t ntpTimestamp);
// RUX_TIME_INFINITE for an unknown source or before the first sample.
RuxTime RuxRtcpSessionGetRoundTripTime(RuxRtcpSession* session, RuxRtpSourceId source);

// ---- Traffic ----
void RuxRtcpSessionRtpSent(RuxRtcpSession* session, const RuxRtpHeader* header,
                           const RuxDataBuffer* packet, size_t payloadLength, RuxTime captureTime);
bool RuxRtcpSessionRtpReceived(RuxRtcpSession* session, const RuxRtpHeader* header,
                               const RuxDataBuffer* packet);
// A datagram that does not parse is dropped whole.
void RuxRtcpSessionRtcpReceived(RuxRtcpSession* session, const RuxDataBuffer* datagram);
bool RuxRtcpSessionSendByeForMember(RuxRtcpSession* session, RuxRtpSourceId source,
                                    const char* reason);
bool RuxRtcpSessionSendBye(RuxRtcpSession* session, const char* reason);

// ---- Feedback (those marked AVPF answer false under AVP) ----
bool RuxRtcpSessionSendFir(RuxRtcpSession* session, RuxRtpSourceId source);  // AVPF
bool RuxRtcpSessionClearFir(RuxRtcpSession* session, RuxRtpSourceId source);
bool RuxRtcpSessionIsFirOutstanding(RuxRtcpSession* session, RuxRtpSourceId source);
bool RuxRtcpSessionSetNackTrackerSize(RuxRtcpSession* session, RuxRtpSourceId source,
                                      size_t size);  // AVPF
// The request leaves in the next early feedback slot (with the regular packet when none is left
// before it) and repeats with later packets until the packet arrives or the request is cleared.
bool RuxRtcpSessionSendNack(RuxRtcpSession* session, RuxRtpSourceId source, uint16_t seq);
bool RuxRtcpSessionIsNacking(RuxRtcpSession* session, RuxRtpSourceId source, uint16_t seq);
bool RuxRtcpSessionClearNack(RuxRtcpSession* session, RuxRtpSourceId source, uint16_t seq);
bool RuxRtcpSessionClearNacks(RuxRtcpSession* session, RuxRtpSourceId source, uint16_t first,
                              uint16_t end);
bool RuxRtcpSessionClearNacksBefore(RuxRtcpSession* session, RuxRtpSourceId source, uint16_t end);
size_t RuxRtcpSessionGetNackCount(RuxRtcpSession* session, RuxRtpSourceId source);
uint32_t RuxRtcpSessionGetLossFraction(RuxRtcpSession* session, RuxRtpSourceId source);
bool RuxRtcpSessionRemoveRemoteMember(RuxRtcpSession* session, RuxRtpSourceId source);
bool RuxRtcpSessionSendFeedbackPacket(RuxRtcpSession* session,
                                      const RuxRtcpSubpacket* subpacket);  // AVPF
// AVPF. A pending ABAFB is overwritten in its queue place.
bool RuxRtcpSessionSendAbaFeedback(RuxRtcpSession* session, uint32_t timestamp, uint32_t delay,
                                   uint32_t rate, uint32_t loss, uint32_t abaRate,
                                   int32_t averageDelayDifference,
                                   uint32_t averageArrivalDifference);
// AVPF. Always queued.
bool RuxRtcpSessionSendOldAbaFeedback(RuxRtcpSession* session, uint32_t timestamp, uint32_t delay,
                                      uint32_t rate, uint32_t loss, uint32_t bandwidth);
// AVPF. A pending ALBR is overwritten in its queue place.
bool RuxRtcpSessionSendAvailableLinkBitrate(RuxRtcpSession* session, uint32_t bitrate);
