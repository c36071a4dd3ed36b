#pragma once
// RuxMediaConnection: one kind of media (video, audio or application sharing, as the local
// connection's source type tells) between this endpoint and one peer. It embeds the stream's RTP
// session, keeps a copy of the local signaling connection and, once applied, of the remote one,
// and turns the negotiated description into transport state: destinations, payload-type numbering
// of the receive media, the one-byte header-extension IDs of its own elements, ICE credentials and
// SRTP master keys. The send path adds the own extension elements (TFRC, session sequence) to
// every packet it sends; the receive side is driven by the owner through the extension handler
// table, CountReceivedPacket and UpdateRecvBitRate.
//
// Ownership: the owner (the media client session) provides the record and destructs it; the
// callback record's timer manager and crypto plug-in, the rate tracker and the ICE session must
// outlive it. userData is the owner and is required.
//
// Threads: the negotiation operations (construction, remote side, receive-media update, reset,
// stop) are called by the owner one at a time. The send path runs on the owner's sending threads,
// the receive-side operations on the thread that delivers packets; forwarders may be called from
// any thread since the RTP and RTCP sessions lock themselves. The statistics counters, round-trip
// time, enabled flag and own extension IDs are atomics (relaxed: each is a value of its own, read
// for reports); the remote-address text is guarded by its own mutex.
//
// Log category "RuxMediaConnection". Precondition violations go to the assertion handler.

#include <atomic>

#include "RuxAba.h"
#include "RuxConnection.h"
#include "RuxMediaConnectionDescription.h"
#include "RuxMutex.h"
#include "RuxRateTracker.h"
#include "RuxRtpExtensionHeader.h"
#include "RuxRtpSession.h"
#include "RuxUlpFecRtp.h"

// Own extension positions.
#define RUX_MEDIA_CONNECTION_EXTENSION_TFRC 0
#define RUX_MEDIA_CONNECTION_EXTENSION_SESSION_SEQUENCE 1
#define RUX_MEDIA_CONNECTION_EXTENSION_ENERGY 2
#define RUX_MEDIA_CONNECTION_EXTENSION_POSITIONS 3
// An own extension ID that was not negotiated.
#define RUX_MEDIA_CONNECTION_NO_EXTENSION_ID 15

// ---- Statistics (a value type) ----
struct RuxMediaConnectionStats
{
    uint32_t packetsReceived;
    uint32_t packetsSent;
    uint64_t receiveBitRate;     // filled only in a copy from RuxMediaConnectionGetStats
    uint64_t sendBitRate;        // likewise
    uint32_t rtt;                // µs
    int64_t averageSendLatency;  // ns, only in a returned copy
    int64_t maxSendLatency;      // ns, only in a returned copy
};

// Defaults: counters 0, round-trip time 100000 µs.
RuxMediaConnectionStats* RuxMediaConnectionStatsConstruct(RuxMediaConnectionStats* s);
RuxMediaConnectionStats* RuxMediaConnectionStatsConstructCopy(RuxMediaConnectionStats* s,
                                                              const RuxMediaConnectionStats* other);
RuxMediaConnectionStats* RuxMediaConnectionStatsAssign(RuxMediaConnectionStats* s,
                                                       const RuxMediaConnectionStats* other);
// All fields 0.
void RuxMediaConnectionStatsDestruct(RuxMediaConnectionStats* s);
bool RuxMediaConnectionStatsSwap(RuxMediaConnectionStats* a, RuxMediaConnectionStats* b);
// Statistics have no order and no equality: both answer false.
bool RuxMediaConnectionStatsEqual(const RuxMediaConnectionStats* a,
                                  const RuxMediaConnectionStats* b);
bool RuxMediaConnectionStatsLess(const RuxMediaConnectionStats* a,
                                 const RuxMediaConnectionStats* b);
uint32_t RuxMediaConnectionStatsGetPacketsReceived(const RuxMediaConnectionStats* s);
uint32_t RuxMediaConnectionStatsGetPacketsSent(const RuxMediaConnectionStats* s);
uint64_t RuxMediaConnectionStatsGetReceiveBitRate(const RuxMediaConnectionStats* s);
uint64_t RuxMediaConnectionStatsGetSendBitRate(const RuxMediaConnectionStats* s);
uint32_t RuxMediaConnectionStatsGetRtt(const RuxMediaConnectionStats* s);
int64_t RuxMediaConnectionStatsGetAverageSendLatency(const RuxMediaConnectionStats* s);
int64_t RuxMediaConnectionStatsGetMaxSendLatency(const RuxMediaConnectionStats* s);

RUX_VALUE_OPS(RuxMediaConnectionStats);
RUX_VECTOR_INSTANCE(RuxMediaConnectionStats);

// ---- The connection ----
struct RuxMediaConnection
{
    RuxConnection localConnection;
    RuxConnection* remoteConnection;  // owned, null until a remote side was applied
    RuxRtpSession rtpSession;         // its media-connection back pointer is this record
    RuxRtpExtensionHeaderParser extensionHandlers;  // entry n serves ID n + 1
    RuxRateTracker sendBitRate;                     // bits incl. 28 bytes of IP and UDP per packet
    RuxRateTracker receiveBitRate;
    std::atomic<uint64_t> minReceiveBufferSize;
    // Read directly by the owner; the owner also sets it when ICE connectivity completes.
    std::atomic<bool> destinationsSet;
    RuxAllocator* allocator;
    RuxString cname;
    RuxString name;
    void* userData;
    std::atomic<bool> enabled;
    std::atomic<uint8_t> ownExtensionIds[RUX_MEDIA_CONNECTION_EXTENSION_POSITIONS];
    RuxPlainMutex remoteAddressMutex;
    RuxString remoteAddressText;  // cache for log lines; guarded by remoteAddressMutex
    std::atomic<uint32_t> packetsReceived;
    std::atomic<uint32_t> packetsSent;
    std::atomic<uint32_t> rtt;  // µs
};

// ---- Lifecycle and negotiation ----
// callbacks: the RTP session's callback record. properties: the local connection, whose
// components of type 0 (RTP) and 1 (RTCP) give the addresses to open. localMember: the RTCP local
// receiver (the owner passes 1). iceSession may be null (plain sockets); rateTracker is the
// owner's session-wide tracker. Registers a receive handler for every own element URI of the
// local extension-header list. Null, everything undone, on failure; a known URI with an ID
// outside 1..14 fails construction.
RuxMediaConnection* RuxMediaConnectionConstruct(RuxMediaConnection* mc,
                                                const RuxRtpSessionCallbacks* callbacks,
                                                const RuxConnection* properties, const char* cname,
                                                const char* name, RuxRtpSourceId localMember,
                                                RuxIceMultimediaSession* iceSession,
                                                RuxRateTracker* rateTracker, void* userData,
                                                RuxAllocator* allocator);
// Stops the session, says BYE for every local member ("Session closed") and frees everything.
void RuxMediaConnectionDestruct(RuxMediaConnection* mc);
// Applies the remote side: ICE credentials, own extension IDs (under AVPF), destinations, the
// remote copy and, with updateMedia, the receive-media numbering. False without touching the
// destinations when credentials are refused or a component or address list is missing.
bool RuxMediaConnectionSetRemoteConnection(RuxMediaConnection* mc, const RuxConnection* remote,
                                           bool updateMedia);
// Destinations without a remote connection; answers the session's result.
bool RuxMediaConnectionSetDestinations(RuxMediaConnection* mc,
                                       RuxVector_RuxTransportAddress* rtpAddresses,
                                       RuxVector_RuxTransportAddress* rtcpAddresses);
// Replaces the local media list and renumbers it.
bool RuxMediaConnectionUpdateConnection(RuxMediaConnection* mc, const RuxVector_RuxMedia* media);
// Payload-type numbering of the local media list against the remote copy.
void RuxMediaConnectionUpdateReceiveMedia_(RuxMediaConnection* mc);
// For a new call: local receiver 1 with CNAME and NAME again, fresh SRTP keys, the session
// started again with the local connection. Answers the session's start.
bool RuxMediaConnectionReset(RuxMediaConnection* mc);
// Copies the session's receive addresses (and ICE credentials) into the local connection.
void RuxMediaConnectionFillLocalAddresses(RuxMediaConnection* mc);
// The same two for an owner whose other threads copy the local connection under its
// `descriptionLock`: the local connection is read and changed under it, and the RTP session is
// asked and started without it (its own locks are taken under the owner's elsewhere).
bool RuxMediaConnectionResetUnder(RuxMediaConnection* mc, RuxMutex* descriptionLock);
void RuxMediaConnectionFillLocalAddressesUnder(RuxMediaConnection* mc, RuxMutex* descriptionLock);
// The ICE part alone; false without ICE.
bool RuxMediaConnectionCopyIceCredentials(RuxMediaConnection* mc);
// The answer to a remote offer: the remote's extension headers whose URI this side offers for
// that media kind, IDs kept, receive-only and send-only exchanged.
bool RuxMediaConnectionAnswerExtensionHeaders(RuxMediaConnection* mc, const RuxConnection* remote);
// The answer's feedback: each local medium equal to a remote one gets the remote's messages this
// side offers for it; under AVPF the connection gets the own set restricted to the remote's list.
bool RuxMediaConnectionAnswerFeedbackMessages(RuxMediaConnection* mc, const RuxConnection* remote);
// Enable and Disable log at DEBUG only when the flag changes.
void RuxMediaConnectionEnable(RuxMediaConnection* mc);
void RuxMediaConnectionDisable(RuxMediaConnection* mc);
bool RuxMediaConnectionIsEnabled(const RuxMediaConnection* mc);
// Clears enabled and stops the session without BYE; Reset can start it again.
void RuxMediaConnectionStop(RuxMediaConnection* mc);
// False (nothing changed) for a position above 2, an ID of 0 or an ID of 15 and above.
bool RuxMediaConnectionSetExtensionHeaderId(RuxMediaConnection* mc, uint32_t position, uint32_t id);
bool RuxMediaConnectionHasExtensionHeader(const RuxMediaConnection* mc, uint32_t position);
// 15 for a position above 2 or one not negotiated.
uint32_t RuxMediaConnectionGetExtensionHeaderId(const RuxMediaConnection* mc, uint32_t position);
void RuxMediaConnectionSetMinReceiveBufferSize(RuxMediaConnection* mc, uint64_t bytes);
uint64_t RuxMediaConnectionGetMinReceiveBufferSize(const RuxMediaConnection* mc);
// At least 10000 bit/s, so RTCP is never stopped through this call.
bool RuxMediaConnectionSetSessionBandwidth(RuxMediaConnection* mc, uint64_t bitsPerSecond);
// DSCP precedence of the RTCP path.
bool RuxMediaConnectionSetPrecedence(RuxMediaConnection* mc, int32_t precedence);
// The remote RTP address as text for log lines ("unknown" when there is none).
void RuxMediaConnectionGetRemoteAddressText(RuxMediaConnection* mc, RuxString* out);

// ---- Accessors and forwarders ----
RuxRtpSession* RuxMediaConnectionGetRtpSession(RuxMediaConnection* mc);
const RuxRtpSession* RuxMediaConnectionGetRtpSessionConst(const RuxMediaConnection* mc);
RuxAllocator* RuxMediaConnectionGetAllocator(const RuxMediaConnection* mc);
void* RuxMediaConnectionGetUserData(const RuxMediaConnection* mc);
RuxSourceType RuxMediaConnectionGetSourceType(const RuxMediaConnection* mc);
const char* RuxMediaConnectionGetSourceTypeCStr(const RuxMediaConnection* mc);
// Copy-constructs into out.
RuxConnection* RuxMediaConnectionGetLocalConnection(const RuxMediaConnection* mc,
                                                    RuxConnection* out);
// Null when no remote side was applied.
RuxConnection* RuxMediaConnectionGetRemoteConnection(const RuxMediaConnection* mc,
                                                     RuxConnection* out);
RuxCryptoSession* RuxMediaConnectionGetCryptoSession(RuxMediaConnection* mc);
bool RuxMediaConnectionGetLocalUsername(RuxMediaConnection* mc, const char** user,
                                        const char** password, bool* lite);
bool RuxMediaConnectionGetRtpReceiveAddresses(RuxMediaConnection* mc,
                                              RuxVector_RuxTransportAddress* list);
bool RuxMediaConnectionGetRtcpReceiveAddresses(RuxMediaConnection* mc,
                                               RuxVector_RuxTransportAddress* list);
bool RuxMediaConnectionGetRemoteRtpAddresses(RuxMediaConnection* mc,
                                             RuxVector_RuxTransportAddress* list);
bool RuxMediaConnectionGetLocalRtpAddress(RuxMediaConnection* mc, RuxTransportAddress* address);
bool RuxMediaConnectionGetLocalRtcpAddress(RuxMediaConnection* mc, RuxTransportAddress* address);
bool RuxMediaConnectionGetRemoteRtpAddress(RuxMediaConnection* mc, RuxTransportAddress* address);
bool RuxMediaConnectionGetRemoteRtcpAddress(RuxMediaConnection* mc, RuxTransportAddress* address);
uint32_t RuxMediaConnectionGetDefaultSampleRate(RuxMediaConnection* mc);
bool RuxMediaConnectionSetDefaultSampleRate(RuxMediaConnection* mc, uint32_t rate);
uint32_t RuxMediaConnectionGetLocalMemberSampleRate(RuxMediaConnection* mc, RuxRtpSourceId member);
uint32_t RuxMediaConnectionGetRemoteMemberSampleRate(RuxMediaConnection* mc, RuxRtpSourceId member);
bool RuxMediaConnectionSetLocalMemberSampleRate(RuxMediaConnection* mc, RuxRtpSourceId member,
                                                uint32_t rate);
bool RuxMediaConnectionSetRemoteMemberSampleRate(RuxMediaConnection* mc, RuxRtpSourceId member,
                                                 uint32_t rate);
bool RuxMediaConnectionSetLocalMemberSdesItem(RuxMediaConnection* mc, RuxRtpSourceId member,
                                              uint32_t item, const char* text);
bool RuxMediaConnectionGetLocalMemberSdesItem(RuxMediaConnection* mc, RuxRtpSourceId member,
                                              uint32_t item, RuxString* out);
bool RuxMediaConnectionGetRemoteMemberCname(RuxMediaConnection* mc, RuxRtpSourceId member,
                                            RuxString* out);
void RuxMediaConnectionAssociateTimestamp(RuxMediaConnection* mc, RuxRtpSourceId member,
                                          uint32_t rtpTimestamp, uint64_t time);
uint32_t RuxMediaConnectionGetRtt(const RuxMediaConnection* mc);
bool RuxMediaConnectionSetRtt(RuxMediaConnection* mc, uint32_t microseconds);

// ---- Send path ----
// Sends one packet: the caller's extension elements (may be null), then TFRC and session
// sequence when negotiated, padded to a multiple of 4 under profile 0xBEDE. header is not
// changed; aba supplies the round-trip time and the session sequence numbers; fecPackets (may be
// null) get their protected media header updated. Answers payload + header + 28 bytes, or 0.
size_t RuxMediaConnectionSendRtp(RuxMediaConnection* mc, const RuxRtpHeader* header,
                                 const RuxDataBuffer* extension, const RuxDataBuffer* payload,
                                 RuxTime sampleTime, int32_t precedence, RuxAba* aba,
                                 RuxList_RuxSharedPtr_RuxUlpFecPacket* fecPackets);
// Gives header the extension block (zero-valued TFRC and session sequence) that SendRtp will
// produce for the same extension, so the caller can packetize against the final size.
bool RuxMediaConnectionAddDummyExtensionHeaders(RuxMediaConnection* mc, RuxRtpHeader* header,
                                                const RuxDataBuffer* extension);
// payload length + header length + 28.
size_t RuxMediaConnectionGetPacketSize(const RuxMediaConnection* mc, const RuxDataBuffer* payload,
                                       const RuxRtpHeader* header);

// One shaped outgoing packet (heap record from its allocator).
struct RuxMediaConnectionOutgoingPacket
{
    RuxMediaConnection* mediaConnection;
    RuxSourceType sourceType;
    RuxRtpHeader header;
    RuxDataBuffer extension;  // only with hasExtension
    RuxDataBuffer payload;
    RuxDataBuffer secondPayload;                      // only with hasSecondPayload
    RuxList_RuxSharedPtr_RuxUlpFecPacket fecPackets;  // only with hasFecList
    RuxMedia media;                                   // only with hasMedia
    bool hasExtension;
    bool hasSecondPayload;
    bool hasMedia;
    bool hasFecList;
    int32_t callerValue;
    RuxTime sampleTime;  // RUX_TIME_INFINITE: unknown
    int32_t precedence;
    uint32_t ssrc;
    bool keyFrame;
    bool callerFlag;
    RuxAllocator* allocator;
};

// Null only when the record cannot be allocated. extension, secondPayload, media and fecPackets
// may be null.
RuxMediaConnectionOutgoingPacket* RuxMediaConnectionOutgoingPacketConstruct(
    RuxMediaConnection* mc, RuxSourceType sourceType, const RuxRtpHeader* header,
    const RuxDataBuffer* extension, const RuxDataBuffer* payload,
    const RuxDataBuffer* secondPayload, const RuxMedia* media, uint32_t ssrc, RuxTime sampleTime,
    int32_t precedence, bool keyFrame, bool callerFlag,
    const RuxList_RuxSharedPtr_RuxUlpFecPacket* fecPackets, int32_t callerValue,
    RuxAllocator* allocator);
void RuxMediaConnectionOutgoingPacketDestruct(RuxMediaConnectionOutgoingPacket* packet);

// ---- Feedback requests ----
// A FIR already outstanding for the source is not started again (DEBUG line, true).
bool RuxMediaConnectionSendFir(RuxMediaConnection* mc, RuxRtpSourceId source);
bool RuxMediaConnectionClearFir(RuxMediaConnection* mc, RuxRtpSourceId source);
bool RuxMediaConnectionIsFirOutstanding(RuxMediaConnection* mc, RuxRtpSourceId source);
// The only local member (the receiver) says no BYE here: true without sending.
bool RuxMediaConnectionSendByeForMember(RuxMediaConnection* mc, RuxRtpSourceId member,
                                        const char* reason);
bool RuxMediaConnectionSetNackTrackerSize(RuxMediaConnection* mc, RuxRtpSourceId source,
                                          size_t size);
bool RuxMediaConnectionSendNack(RuxMediaConnection* mc, RuxRtpSourceId source, uint16_t seq);
bool RuxMediaConnectionIsNacking(RuxMediaConnection* mc, RuxRtpSourceId source, uint16_t seq);
bool RuxMediaConnectionClearNack(RuxMediaConnection* mc, RuxRtpSourceId source, uint16_t seq);
bool RuxMediaConnectionClearNacks(RuxMediaConnection* mc, RuxRtpSourceId source, uint16_t first,
                                  uint16_t last);
bool RuxMediaConnectionClearNacksBefore(RuxMediaConnection* mc, RuxRtpSourceId source,
                                        uint16_t seq);
size_t RuxMediaConnectionGetNackCount(RuxMediaConnection* mc, RuxRtpSourceId source);
uint32_t RuxMediaConnectionGetLossFraction(RuxMediaConnection* mc, RuxRtpSourceId source);
bool RuxMediaConnectionRemoveRemoteMember(RuxMediaConnection* mc, RuxRtpSourceId source);

// ---- Receive side and statistics ----
void RuxMediaConnectionUpdateSendBitRate(RuxMediaConnection* mc, uint64_t bits, RuxTime time);
// Adds bytes × 8.
void RuxMediaConnectionUpdateRecvBitRate(RuxMediaConnection* mc, uint64_t bytes, RuxTime time);
uint64_t RuxMediaConnectionGetSendBitRate(RuxMediaConnection* mc);
uint64_t RuxMediaConnectionGetRecvBitRate(RuxMediaConnection* mc);
void RuxMediaConnectionCountReceivedPacket(RuxMediaConnection* mc, const RuxRtpHeader* header);
// The statistics with bit rates and send latencies filled in.
void RuxMediaConnectionGetStats(RuxMediaConnection* mc, RuxMediaConnectionStats* out);
void RuxMediaConnectionResetStats(RuxMediaConnection* mc);
