#pragma once
// The receive side of one remote source inside a media session. The session hands it every RTP
// packet whose SSRC is the source's id or its secondary id and every sender report of the source.
// The receiver picks or creates the decoder of the packet's payload type, unwraps retransmissions
// (RFC 4588) sent on the secondary SSRC, feeds ULP FEC packets and media packets to its FEC
// receiver and decodes what it recovers, asks the session for FIR and NACK requests on behalf of
// its decoder, maps RTP timestamps to running media time and to the sender's wall-clock time,
// keeps the receive statistics, follows the audio-energy header extension and passes every
// decoded frame to the session's media-received callback.
//
// The record begins with the codec owner's head (RuxClientReceiver, a pointer to the services
// table the decoders call), which the receiver fills with its own functions; the public functions
// take that head.
//
// Ownership: reference counted (1 after construction); the last release destructs the record
// and gives its memory back to the allocator. The session's maps hold one reference per key.
//
// Threads: packets, sender reports and request clearing come on the session's receive thread,
// decoders call back from their own threads, statistics are read from the owner's. The mutex
// guards the decoder slot, the payload types, the statistics, the trackers and the two time
// pairs; session callbacks and decoder slots are called without it. Only one thread installs a
// decoder at a time (decoderSwitching). The LRU links belong to the session's receivers lock.
//
// Log category "RuxClientReceiver".

#include <atomic>

#include "RuxCodecOwner.h"
#include "RuxDecoder.h"
#include "RuxEnergyRanker.h"
#include "RuxLog.h"
#include "RuxMediaPayload.h"
#include "RuxMediaTools.h"
#include "RuxMutex.h"
#include "RuxRateTracker.h"
#include "RuxRtcpPacket.h"
#include "RuxRtpHeader.h"
#include "RuxSource.h"
#include "RuxUlpFecReceiver.h"

struct RuxClientMediaSession;

// Payload type not known yet.
#define RUX_CLIENT_RECEIVER_NO_PAYLOAD_TYPE 257u

struct RuxClientReceiverStatistics
{
    uint64_t bytesReceived;
    uint64_t payloadBytesReceived;
    uint64_t packetsReceived;
    uint64_t classBytes[3];
    uint64_t firRequests;
    uint64_t nackRequests;
    uint64_t newNackRequests;
    uint64_t firstNacksSent;
    uint64_t receivedFrameRate;
    uint64_t decodedFrameRate;
    uint64_t intactDecodedFrameRate;
    uint64_t displayedFrameRate;
    uint64_t intactDisplayedFrameRate;
    uint64_t packetRate;
    uint64_t bitRate;
    uint64_t width;
    uint64_t height;
    uint64_t lostPackets;
    uint64_t concealedFrames;
    uint64_t fecRecovered;
    uint32_t lossFraction;  // units of 2^-32
};

RuxClientReceiverStatistics* RuxClientReceiverStatisticsConstruct(RuxClientReceiverStatistics* s);
RuxClientReceiverStatistics* RuxClientReceiverStatisticsConstructCopy(
    RuxClientReceiverStatistics* s, const RuxClientReceiverStatistics* other);
RuxClientReceiverStatistics* RuxClientReceiverStatisticsAssign(
    RuxClientReceiverStatistics* s, const RuxClientReceiverStatistics* other);
void RuxClientReceiverStatisticsDestruct(RuxClientReceiverStatistics* s);
// Class 0..2; 0 for another index.
uint64_t RuxClientReceiverStatisticsGetClassBytes(const RuxClientReceiverStatistics* s,
                                                  uint32_t index);
// First NACK requests withdrawn before they went out: newNackRequests - firstNacksSent when
// newNackRequests is the larger, else 0.
uint64_t RuxClientReceiverStatisticsGetReorderedCount(const RuxClientReceiverStatistics* s);

struct RuxClientReceiverRecord
{
    RuxClientReceiver head;  // first: the codec side sees only this
    RuxMutex mutex;
    RuxSource source;
    RuxClientReceiverStatistics statistics;
    RuxFrameRateTracker receivedFrameRate;
    RuxRateTracker decodedRate;
    RuxRateTracker intactDecodedRate;
    RuxRateTracker displayedRate;
    RuxRateTracker intactDisplayedRate;
    RuxRateTracker packetRate;
    RuxRateTracker bitRate;
    RuxEnergyRankerCandidate energyCandidate;
    RuxUlpFecReceiver fecReceiver;
    RuxMutex fecMutex;  // guards fecReceiver; its recovered-packet callback runs under it
    RuxString name;
    std::atomic<uint8_t> speech;
    std::atomic<bool> hasEnergyExtension;
    RuxDecoder* decoder;  // one reference, or null
    bool decoderSwitching;
    uint32_t decoderPayloadType;
    uint32_t rtxPayloadType;
    uint32_t fecPayloadType;
    // The two repair payload types are looked up once per decoder, not per packet.
    bool repairTypesKnown;
    std::atomic<uint32_t> nackWindow;  // the last NACK window set for the decoder
    RuxTime senderReportTime;          // RUX_TIME_INFINITE: none
    uint32_t senderReportRtp;
    RuxTime elapsedTime;  // RUX_TIME_INFINITE: not started
    uint32_t elapsedRtp;
    int32_t referenceCount;
    RuxClientMediaSession* session;
    void* remoteSourceHandle;
    // Set when a registration accepted the receiver: only then is the handle given back through
    // the session's remote-source-released callback.
    std::atomic<bool> handleAccepted;
    RuxAllocator* allocator;
    // Decoder LRU links, under the session's receivers lock.
    RuxClientReceiver* lruPrevious;
    RuxClientReceiver* lruNext;
    bool inLru;
    // A sender may repeat these in every packet: logged once a second with the count.
    RuxLogRateLimit payloadTypeLog;     // a payload type no decoder plug-in takes
    RuxLogRateLimit secondaryFirstLog;  // secondary-source packets before any primary one
    RuxLogRateLimit rtxParseLog;        // an RTX packet that does not parse
    RuxLogRateLimit secondaryTypeLog;   // a secondary-source packet of another payload type
};

// ---- Life ----
// Builds every member; null, nothing left built, on failure. The energy candidate joins the
// session's receive energy ranker.
RuxClientReceiver* RuxClientReceiverConstruct(RuxClientReceiver* receiver, const RuxSource* source,
                                              RuxClientMediaSession* session,
                                              void* remoteSourceHandle, RuxAllocator* allocator);
// Allocates and constructs; null on failure.
RuxClientReceiver* RuxClientReceiverCreate(const RuxSource* source, RuxClientMediaSession* session,
                                           void* remoteSourceHandle, RuxAllocator* allocator);
void RuxClientReceiverAcquire(RuxClientReceiver* receiver);
// True when this release destructed and freed the receiver.
bool RuxClientReceiverRelease(RuxClientReceiver* receiver);
// With a current decoder: the session's decoder-destroyed callback and its release; then, when a
// registration accepted the receiver, the remote-source-released callback with the handle.
void RuxClientReceiverDestruct(RuxClientReceiver* receiver);
void RuxClientReceiverAcceptHandle(RuxClientReceiver* receiver);
RuxClientReceiverRecord* RuxClientReceiverGetRecord(RuxClientReceiver* receiver);

// ---- Packets and reports ----
void RuxClientReceiverReceivePacket(RuxClientReceiver* receiver, const RuxRtpHeader* header,
                                    RuxMediaPayload* payload);
void RuxClientReceiverProcessSenderReport(RuxClientReceiver* receiver, const RuxRtcpSr* report);
void RuxClientReceiverReleaseDecoder(RuxClientReceiver* receiver);
void RuxClientReceiverGetStatistics(RuxClientReceiver* receiver, RuxClientReceiverStatistics* out);
bool RuxClientReceiverGetDecoderCodec(RuxClientReceiver* receiver, RuxMedia* codec);
uint32_t RuxClientReceiverGetDecoderClockRate(RuxClientReceiver* receiver);
bool RuxClientReceiverDecoderControl(RuxClientReceiver* receiver, uint64_t value);
const RuxDecoderPlugInOps* RuxClientReceiverGetDecoderPlugIn(RuxClientReceiver* receiver,
                                                             uint32_t payloadType, RuxMedia* codec,
                                                             void** pluginData);
// A counted reference to the decoder for that payload type (creating it when needed), or null.
RuxDecoder* RuxClientReceiverGetDecoder(RuxClientReceiver* receiver, uint32_t payloadType,
                                        bool secondary);
// The current decoder with a reference the caller releases, or null.
RuxDecoder* RuxClientReceiverAcquireDecoder(RuxClientReceiver* receiver);
uint32_t RuxClientReceiverGetRtxPayloadType(RuxClientReceiver* receiver);
uint32_t RuxClientReceiverGetFecPayloadType(RuxClientReceiver* receiver);

// ---- Accessors ----
bool RuxClientReceiverSetName(RuxClientReceiver* receiver, const char* name);
// A copy into out (constructed).
bool RuxClientReceiverGetName(RuxClientReceiver* receiver, RuxString* out);
const RuxSource* RuxClientReceiverGetSource(RuxClientReceiver* receiver);
uint32_t RuxClientReceiverGetSourceId(RuxClientReceiver* receiver);
RuxSourceType RuxClientReceiverGetSourceType(RuxClientReceiver* receiver);
int32_t RuxClientReceiverGetEnergyRank(RuxClientReceiver* receiver);
uint64_t RuxClientReceiverGetEnergy(RuxClientReceiver* receiver);
uint8_t RuxClientReceiverGetSpeech(RuxClientReceiver* receiver);
RuxThreadPool* RuxClientReceiverGetDecoderThreadPool(RuxClientReceiver* receiver);
bool RuxClientReceiverIsSecondaryId(RuxClientReceiver* receiver, uint32_t id);

// ---- Requests (through the session, for the source's type and id) ----
void RuxClientReceiverSendFir(RuxClientReceiver* receiver);
void RuxClientReceiverClearFir(RuxClientReceiver* receiver);
bool RuxClientReceiverSendNack(RuxClientReceiver* receiver, uint16_t sequenceNumber);
bool RuxClientReceiverIsSendingNack(RuxClientReceiver* receiver, uint16_t sequenceNumber);
bool RuxClientReceiverClearNack(RuxClientReceiver* receiver, uint16_t sequenceNumber);
bool RuxClientReceiverClearNacks(RuxClientReceiver* receiver, uint16_t first, uint16_t last);
bool RuxClientReceiverClearNacksBefore(RuxClientReceiver* receiver, uint16_t sequenceNumber);
bool RuxClientReceiverSetNackWindow(RuxClientReceiver* receiver, uint32_t packets);

// ---- Decoder bookkeeping ----
bool RuxClientReceiverProcessMedia(RuxClientReceiver* receiver, RuxFrameBase* frame);
void RuxClientReceiverCountDecodedFrame(RuxClientReceiver* receiver, uint8_t concealed);
void RuxClientReceiverAddClassBytes(RuxClientReceiver* receiver, uint32_t index, uint32_t bytes);
void RuxClientReceiverAddLostPackets(RuxClientReceiver* receiver, uint32_t count);
void RuxClientReceiverAddConcealedFrames(RuxClientReceiver* receiver, uint32_t count);
// RUX_TIME_INFINITE without a sender report or a decoder clock rate.
RuxTime RuxClientReceiverGetCaptureTime(RuxClientReceiver* receiver, uint32_t rtpTimestamp);
RuxTime RuxClientReceiverGetElapsedTime(RuxClientReceiver* receiver, uint32_t rtpTimestamp,
                                        uint32_t clockRate);
void RuxClientReceiverSetEnergy(RuxClientReceiver* receiver, int8_t level, uint8_t speech);
