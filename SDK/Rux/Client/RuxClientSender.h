#pragma once
// The send side of one local source inside a media session. The sender owns the source's encoder
// and replaces it when another codec is selected, takes captured frames to it, passes the stored
// resolution, frame rate and target bit rate on, keeps the sent-packet cache and the bookkeeping
// the session's shaper reports back, answers the peers' FIR requests and receiver reports, and
// keeps the send statistics.
//
// The record begins with the codec owner's head (RuxClientSender, a pointer to the services table
// the encoders call); the public functions take that head.
//
// Ownership: reference counted (1 after construction); the last release destructs the record and
// gives its memory back to the allocator. The sender holds one reference to its encoder.
//
// Threads: frames come from capture and encoder threads, FIRs and report blocks from the session's
// RTCP thread, shaper bookkeeping from the shaper's thread, settings from the owner. The mutex
// (recursive) guards every changing field. Encoder slots and the session's callbacks are called
// without it, since an encoder's threads hold the encoder's locks while they hand payloads to the
// sender (sendEncodedFrame takes the mutex); a newly created encoder is given the stored settings
// before it is installed, and again if they changed meanwhile. The encoder pointer is read
// under the mutex and used through a counted reference, so a codec switch on another thread never
// frees an encoder in use; one thread installs encoders at a time, and encoders created meanwhile
// wait in pendingEncoder.
//
// Log category "RuxClientSender".

#include <atomic>

#include "RuxCodecOwner.h"
#include "RuxEncoder.h"
#include "RuxEnergyRanker.h"
#include "RuxLog.h"
#include "RuxMediaTools.h"
#include "RuxMutex.h"
#include "RuxRateTracker.h"
#include "RuxRtcpPacket.h"
#include "RuxRtpPacketCache.h"
#include "RuxShowParameters.h"
#include "RuxSource.h"
#include "RuxUlpFecInOrderSender.h"
#include "RuxUlpFecRtp.h"

struct RuxClientMediaSession;
struct RuxFrameBase;

// Payload type before a codec is selected.
#define RUX_CLIENT_SENDER_NO_PAYLOAD_TYPE 255u

// Answers of RuxClientSenderSendFrame.
#define RUX_CLIENT_SENDER_FRAME_ACCEPTED 0
#define RUX_CLIENT_SENDER_FRAME_NOT_ENABLED 3
#define RUX_CLIENT_SENDER_FRAME_PAUSED 4
#define RUX_CLIENT_SENDER_FRAME_NO_ENCODER 5
#define RUX_CLIENT_SENDER_FRAME_REFUSED 6

struct RuxClientSenderStatistics
{
    uint32_t sampledFrameRate;
    uint32_t encodedFrameRate;
    uint32_t packetsSent;
    uint32_t cumulativeLost;
    uint32_t packetsCached;
    uint32_t payloadBytesSent;
    uint32_t rtpBytesSent;
    uint32_t sendBitRate;
    uint32_t firCount;
    uint32_t nackCount;
    uint32_t nackedPackets;
    uint32_t retransmittedPackets;
    uint32_t intraFrames;
    RuxTime roundTripTime;
    uint64_t width;
    uint64_t height;
    uint8_t fractionLost;
};

// Zeroes the record; roundTripTime infinite.
void RuxClientSenderStatisticsReset(RuxClientSenderStatistics* s);
RuxClientSenderStatistics* RuxClientSenderStatisticsConstruct(RuxClientSenderStatistics* s);
RuxClientSenderStatistics* RuxClientSenderStatisticsConstructCopy(
    RuxClientSenderStatistics* s, const RuxClientSenderStatistics* other);
RuxClientSenderStatistics* RuxClientSenderStatisticsAssign(RuxClientSenderStatistics* s,
                                                           const RuxClientSenderStatistics* other);
void RuxClientSenderStatisticsDestruct(RuxClientSenderStatistics* s);

struct RuxClientSenderRecord
{
    RuxClientSender head;  // first: the codec side sees only this
    RuxMutex mutex;
    RuxSource source;
    RuxRtpSenderHeader primaryHeader;    // random start, SSRC = source id
    RuxRtpSenderHeader secondaryHeader;  // random start, SSRC = secondary id when there is one
    RuxClientSenderStatistics statistics;
    RuxRateTracker sampledRate;
    RuxFrameRateTracker encodedFrameRate;
    RuxRateTracker sendBitRate;
    RuxRtpPacketCache packetCache;
    RuxEnergyRankerCandidate energyCandidate;
    RuxUlpFecInOrderSender fecSender;  // groups the FEC-protected primary packets
    uint8_t speech;
    RuxEncoder* encoder;         // one reference, or null
    RuxEncoder* pendingEncoder;  // one reference, or null
    bool codecSwitching;
    bool enabled;
    bool paused;
    bool fecEnabled;
    RuxSize resolution;
    RuxSize installResolution;  // the copy given to an encoder being installed (its thread only)
    uint32_t frameRate;
    uint32_t targetBitRate;
    int32_t maxBitRateOverride;  // -1: none
    bool hasSent;
    bool abaSeeded;
    uint32_t payloadType;
    // Payloads that come while no encoder is installed (those still in flight after a release,
    // a whole burst of them): once a second with the count.
    RuxLogRateLimit noPayloadTypeLog;
    bool firSeen;
    uint8_t lastFirSequence;
    RuxTime lastIntraTime;
    uint64_t queuedIntraCount;
    RuxMedia* fecMedia;   // owned, or null
    RuxMedia* rtxMedia;   // owned, or null
    RuxTime lastFecTime;  // when the last FEC header was taken; only with fecTimeKnown
    bool fecTimeKnown;
    int32_t referenceCount;
    RuxClientMediaSession* session;
    void* localSourceHandle;
    // Cleared when a registration refused the sender: the handle then stays the caller's and is
    // not given back through the local-source-released callback.
    std::atomic<bool> handleAccepted;
    RuxAllocator* allocator;
};

// ---- Life ----
// Null, everything undone, on failure. fecMedia is a copy of the session's media of the source
// type when that is "ulpfec".
RuxClientSender* RuxClientSenderConstruct(RuxClientSenderRecord* record, const RuxSource* source,
                                          RuxClientMediaSession* session, void* localSourceHandle,
                                          RuxAllocator* allocator);
// Allocates the record from allocator and constructs it; null on failure.
RuxClientSender* RuxClientSenderCreate(const RuxSource* source, RuxClientMediaSession* session,
                                       void* localSourceHandle, RuxAllocator* allocator);
void RuxClientSenderAcquire(RuxClientSender* sender);
// True when this release destroyed the sender.
bool RuxClientSenderRelease(RuxClientSender* sender);
// Stops and gives back the encoder (encoder-destroyed callback), then hands the local-source
// handle back (local-source-released callback).
void RuxClientSenderDestruct(RuxClientSender* sender);
RuxClientSenderRecord* RuxClientSenderGetRecord(RuxClientSender* sender);
void RuxClientSenderRefuseHandle(RuxClientSender* sender);

// ---- Codec and encoder ----
// True when an encoder for the codec is installed (already or now); a failure keeps the old one.
bool RuxClientSenderSelectCodec(RuxClientSender* sender, const RuxMedia* codec);
// Drops the encoder unless a switch is in progress.
void RuxClientSenderReleaseEncoder(RuxClientSender* sender);
// A counted reference to the current encoder (RuxClientSenderPutEncoder gives it back), or null.
RuxEncoder* RuxClientSenderGetEncoder(RuxClientSender* sender);
void RuxClientSenderPutEncoder(RuxClientSender* sender, RuxEncoder* encoder);
// The current encoder's codec constructed into codec; false without encoder.
bool RuxClientSenderGetEncoderCodec(RuxClientSender* sender, RuxMedia* codec);
// 0 without encoder.
uint32_t RuxClientSenderGetEncoderClockRate(RuxClientSender* sender);
const RuxEncoderPlugInOps* RuxClientSenderGetEncoderPlugIn(RuxClientSender* sender,
                                                           uint32_t payloadType, RuxMedia* codec,
                                                           void** pluginData);
// Copies of the FEC and RTX media into media; false when the sender has none.
bool RuxClientSenderGetFecMedia(RuxClientSender* sender, RuxMedia* media);
bool RuxClientSenderGetRtxMedia(RuxClientSender* sender, RuxMedia* media);

// ---- Frames ----
// RUX_CLIENT_SENDER_FRAME_*. Every offered frame counts in the sampled frame rate.
int32_t RuxClientSenderSendFrame(RuxClientSender* sender, RuxFrameBase* frame);
// An audio frame without volume in "*PCM" format gets the volume of its samples and speech; the
// volume and speech then rank the source. Other frames are left alone.
void RuxClientSenderSetFrameEnergy(RuxClientSender* sender, RuxFrameBase* frame);

// ---- Settings (without encoder only the stored value changes) ----
// A target other than 0 is clamped to the encoder's range before it reaches the encoder.
void RuxClientSenderSetTargetBitRate(RuxClientSender* sender, uint32_t bitRate);
void RuxClientSenderSetResolution(RuxClientSender* sender, const RuxSize* resolution);
void RuxClientSenderSetFrameRate(RuxClientSender* sender, uint32_t frameRate);
void RuxClientSenderSetServerParams(RuxClientSender* sender, const RuxSize* minResolution,
                                    const RuxSize* maxResolution, uint32_t minFrameRate,
                                    uint32_t maxFrameRate, uint32_t minPixelRate,
                                    uint32_t maxPixelRate, uint32_t minBandwidth,
                                    uint32_t maxBandwidth);
void RuxClientSenderSetSuspended(RuxClientSender* sender, uint8_t suspended);
void RuxClientSenderRequestIntra(RuxClientSender* sender);
// The encoder's forceIntra; hasSent is cleared.
void RuxClientSenderForceIntra(RuxClientSender* sender);
void RuxClientSenderPause(RuxClientSender* sender);
void RuxClientSenderResume(RuxClientSender* sender);

// ---- Queries ----
uint32_t RuxClientSenderGetTargetBitRate(RuxClientSender* sender);
// The override when set, else the encoder's maximum; UINT32_MAX (-1) without encoder.
uint32_t RuxClientSenderGetMaxBitRate(RuxClientSender* sender);
void RuxClientSenderSetMaxBitRate(RuxClientSender* sender, int32_t bitRate);
// 0 without encoder.
uint32_t RuxClientSenderGetMinBitRate(RuxClientSender* sender);
// False, both 0, without encoder.
bool RuxClientSenderGetBitRateRange(RuxClientSender* sender, uint32_t* minimum, uint32_t* maximum);
uint32_t RuxClientSenderGetEncoderFrameRate(RuxClientSender* sender);
uint32_t RuxClientSenderGetEncodedFrameRate(RuxClientSender* sender, RuxTime now);
uint32_t RuxClientSenderGetSendBitRate(RuxClientSender* sender);
uint32_t RuxClientSenderGetQualityLevel(RuxClientSender* sender);
// Enabled, not paused, and a packet sent since the last forced intra.
bool RuxClientSenderIsActive(RuxClientSender* sender);
void RuxClientSenderSetEnabled(RuxClientSender* sender, bool enabled);
bool RuxClientSenderIsEnabled(RuxClientSender* sender);
bool RuxClientSenderIsPaused(RuxClientSender* sender);
bool RuxClientSenderHasSent(RuxClientSender* sender);
void RuxClientSenderSetFecEnabled(RuxClientSender* sender, bool enabled);
uint32_t RuxClientSenderGetPayloadType(RuxClientSender* sender);
const RuxSource* RuxClientSenderGetSource(RuxClientSender* sender);
uint32_t RuxClientSenderGetSourceId(RuxClientSender* sender);
RuxSourceType RuxClientSenderGetSourceType(RuxClientSender* sender);
bool RuxClientSenderIsSecondaryId(RuxClientSender* sender, uint32_t id);
RuxEnergyRankerCandidate* RuxClientSenderGetEnergyCandidate(RuxClientSender* sender);
uint8_t RuxClientSenderGetSpeech(RuxClientSender* sender);
void* RuxClientSenderGetLocalSourceHandle(RuxClientSender* sender);

// ---- Sending ----
// One encoded payload (the encoders' sendEncodedFrame service): the primary header advanced with
// the packet info, the audio energy element when the connection has it, then the packet; with FEC
// on, a secondary id and fecProtect set, the packet joins the FEC group and every FEC packet the
// group closes follows on the secondary SSRC (encoded now for audio, by the session when the
// shaper releases it otherwise). Answers the bytes the session took for all of them.
uint32_t RuxClientSenderSendEncodedFrame(RuxClientSender* sender, RuxDataBuffer* payload,
                                         const RuxEncodedPacketInfo* packetInfo, void* context,
                                         bool operatingPointChanged);
// Under the mutex: the next FEC header on the secondary stream, its timestamp advanced by the
// time since the previous one at the FEC clock rate (0 for the first); false without FEC media.
bool RuxClientSenderNextFecRtpHeader(RuxClientSender* sender, RuxTime now, RuxRtpHeader* out);
// One RTP packet to the session's send: the RTP-sent callback first, then (first packet, or the
// first after an operating-point change) the session's estimate raised to this encoder's minimum
// plus the other senders' minimums; a primary packet is then cached (with payload when cache is
// set, header only otherwise, so a NACK for it is told apart from an unknown packet). Answers the
// bytes the session took; 0 counts nothing.
uint32_t RuxClientSenderSend(RuxClientSender* sender, const RuxRtpHeader* header,
                             const RuxDataBuffer* extension, const RuxDataBuffer* payload,
                             const RuxList_RuxSharedPtr_RuxUlpFecPacket* fecPackets,
                             RuxTime sendTime, bool cache, bool isIntra, bool intraStart,
                             uint32_t transportClass, uint8_t priority, uint16_t sequenceNumber,
                             bool operatingPointChanged);

// ---- Packet cache and shaper bookkeeping ----
bool RuxClientSenderSetPacketCacheSize(RuxClientSender* sender, uint32_t size);
uint32_t RuxClientSenderGetPacketCacheSize(RuxClientSender* sender);
// Counts retransmittedPackets the first time an entry's retransmission time is set; false
// without an entry for the sequence number.
bool RuxClientSenderSetPacketRetransmitTime(RuxClientSender* sender, uint16_t sequenceNumber,
                                            RuxTime time);
bool RuxClientSenderSetPacketQueued(RuxClientSender* sender, uint16_t sequenceNumber, bool queued);
void RuxClientSenderSetLastIntraTime(RuxClientSender* sender, RuxTime time);
uint64_t RuxClientSenderGetQueuedIntraCount(RuxClientSender* sender);
void RuxClientSenderIncrementQueuedIntraCount(RuxClientSender* sender);
// Decrementing at 0 is a broken precondition (fatal assertion).
void RuxClientSenderDecrementQueuedIntraCount(RuxClientSender* sender);
void RuxClientSenderAddRtpBytes(RuxClientSender* sender, uint32_t bytes);
// A copy of the statistics with the three rates measured now.
void RuxClientSenderGetStatistics(RuxClientSender* sender, RuxClientSenderStatistics* out);

// ---- Repair requests ----
// Retransmits a cached packet (as RTX on the secondary SSRC when the peer offers it), at most once
// per round-trip time (50..1000 ms); a packet too old for the cache (5 s) or unknown after the
// most recent stream start asks the encoder for intra instead.
void RuxClientSenderProcessNack(RuxClientSender* sender, uint16_t sequenceNumber);
// Answered by the encoder unless the source is not started, intra packets are queued, or the same
// FIR sequence number comes within twice the round-trip time (50..1000 ms) of the last intra.
void RuxClientSenderProcessFir(RuxClientSender* sender, uint8_t sequenceNumber);
// Stores round-trip time, fraction lost and cumulative lost, then passes the block to the encoder.
void RuxClientSenderProcessReceiverReport(RuxClientSender* sender, uint32_t reporterSsrc,
                                          const RuxRtcpReportBlock* block);
