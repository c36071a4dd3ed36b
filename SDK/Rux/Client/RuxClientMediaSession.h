#pragma once
// RuxClientMediaSession: the media engine of one call. It owns up to five media connections (one
// per source type, each with its RTP session), the receiver of every registered remote source,
// the codec plug-in registry, the decoder cache, the shaper set, one ABA object shared by the
// connections, the receive rate tracker, two energy rankers and, when ICE is used, the ICE
// multimedia session. It reports to its owner through a table of 15 callbacks.
//
// Ownership: the owner provides the record, constructs it, fills its callback table, hands it the
// negotiated connections, registers sources, and stops and destructs it. The socket/timer loop's
// timer manager and the media-encryption plug-in must outlive the session.
//
// Threads: RTP and RTCP arrive on the socket/timer loop thread; registration, plug-in
// registration, statistics and negotiation come from the owner's threads; decoders call back from
// their own threads. The receivers lock guards the receivers map, the decoder LRU list and its
// count; the codec lock guards the plug-in registry and every read or change of a connection's
// local media list made here. Looked-up receivers are used outside the locks through counted
// references. No lock of the session is held while a callback into the owner runs; every callback
// passes the callback gate, which Stop closes (waiting for callbacks running on other threads).
//
// Log categories "RuxClient" and, for the receivers, "RuxClientReceiver".

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <unordered_map>

#include "RuxAba.h"
#include "RuxBandwidthReallocation.h"
#include "RuxCallbackGuard.h"
#include "RuxCodecPlugInInfo.h"
#include "RuxCryptoPlugIn.h"
#include "RuxEnergyRanker.h"
#include "RuxIceMultimediaSession.h"
#include "RuxLog.h"
#include "RuxMediaConnection.h"
#include "RuxMutex.h"
#include "RuxRateShaperSet.h"
#include "RuxRateTracker.h"
#include "RuxSource.h"
#include "RuxStdAllocator.h"

struct RuxClientMediaSession;
struct RuxClientReceiverStatistics;
struct RuxFrameBase;
struct RuxSize;
struct RuxThreadPool;

#define RUX_CLIENT_MEDIA_SESSION_TYPES 5
// Source type "all types" of the statistics operations and "unknown" of callback slot 14.
#define RUX_CLIENT_MEDIA_SESSION_ALL_TYPES 5

// ---- The callback table (slot order) ----
typedef void (*RuxClientMediaSessionEncoderCallback)(RuxClientMediaSession* session,
                                                     uint32_t sourceId, RuxEncoder* encoder,
                                                     void* userData, void* localSourceHandle);
typedef void (*RuxClientMediaSessionDecoderCallback)(RuxClientMediaSession* session,
                                                     uint32_t sourceId, RuxDecoder* decoder,
                                                     void* userData, void* remoteSourceHandle);
// True consumes the frame.
typedef bool (*RuxClientMediaSessionMediaReceivedCallback)(RuxClientMediaSession* session,
                                                           uint32_t sourceId, void* userData,
                                                           void* remoteSourceHandle,
                                                           uint32_t payloadType,
                                                           RuxFrameBase* frame);
typedef void (*RuxClientMediaSessionSocketErrorCallback)(RuxClientMediaSession* session,
                                                         const char* status, bool isRtcp, bool flag,
                                                         void* userData);
// True consumes the packet: the session does not dispatch it.
typedef bool (*RuxClientMediaSessionRtpReceivedCallback)(RuxClientMediaSession* session,
                                                         const RuxRtpHeader* header,
                                                         const RuxDataBuffer* payload,
                                                         bool packetFlag, void* userData);
typedef bool (*RuxClientMediaSessionNackReceivedCallback)(RuxClientMediaSession* session,
                                                          uint32_t mediaSourceId,
                                                          uint16_t sequenceNumber, void* userData);
typedef bool (*RuxClientMediaSessionFirReceivedCallback)(RuxClientMediaSession* session,
                                                         uint32_t sourceId, void* userData);
typedef void (*RuxClientMediaSessionSourceReleasedCallback)(RuxClientMediaSession* session,
                                                            void* sourceHandle, void* userData);
typedef void (*RuxClientMediaSessionRtpSentCallback)(RuxClientMediaSession* session,
                                                     RuxSourceType type, const RuxRtpHeader* header,
                                                     const RuxDataBuffer* extension,
                                                     const RuxDataBuffer* payload, RuxTime sendTime,
                                                     uint8_t cache, uint8_t intra,
                                                     uint8_t intraStart, uint8_t priority);
// True when the intra request was sent.
typedef bool (*RuxClientMediaSessionSendFirCallback)(RuxClientMediaSession* session,
                                                     uint32_t sourceId);
// True when a receiver for the source now exists.
typedef bool (*RuxClientMediaSessionUnknownSourceCallback)(RuxClientMediaSession* session,
                                                           uint32_t sourceId,
                                                           RuxSourceType connectionType,
                                                           uint32_t payloadType, void* userData);
// The landed RTP session reports no values with its connectivity result.
typedef void (*RuxClientMediaSessionConnectivityFailedCallback)(RuxClientMediaSession* session,
                                                                uint32_t sourceType,
                                                                void* userData);

struct RuxClientMediaSessionCallbackTable
{
    std::atomic<RuxClientMediaSessionEncoderCallback> encoderCreated;                 // 0
    std::atomic<RuxClientMediaSessionEncoderCallback> encoderDestroyed;               // 1
    std::atomic<RuxClientMediaSessionDecoderCallback> decoderCreated;                 // 2
    std::atomic<RuxClientMediaSessionDecoderCallback> decoderDestroyed;               // 3
    std::atomic<RuxClientMediaSessionMediaReceivedCallback> mediaReceived;            // 4
    std::atomic<RuxClientMediaSessionSocketErrorCallback> socketError;                // 5
    std::atomic<RuxClientMediaSessionRtpReceivedCallback> rtpReceived;                // 6
    std::atomic<RuxClientMediaSessionNackReceivedCallback> nackReceived;              // 7
    std::atomic<RuxClientMediaSessionFirReceivedCallback> firReceived;                // 8
    std::atomic<RuxClientMediaSessionSourceReleasedCallback> localSourceReleased;     // 9
    std::atomic<RuxClientMediaSessionSourceReleasedCallback> remoteSourceReleased;    // 10
    std::atomic<RuxClientMediaSessionRtpSentCallback> rtpSent;                        // 11
    std::atomic<RuxClientMediaSessionSendFirCallback> sendFir;                        // 12
    std::atomic<RuxClientMediaSessionUnknownSourceCallback> unknownSource;            // 13
    std::atomic<RuxClientMediaSessionConnectivityFailedCallback> connectivityFailed;  // 14
};

// Four DSCP precedences of one source type, one per transport class; -1 = not set.
struct RuxClientMediaSessionPrecedences
{
    int32_t byClass[4];
};

typedef std::unordered_map<uint32_t, RuxClientReceiver*, std::hash<uint32_t>,
                           std::equal_to<uint32_t>,
                           RuxStdAllocator<std::pair<const uint32_t, RuxClientReceiver*>>>
    RuxClientMediaSessionReceiverMap;
typedef std::unordered_map<uint32_t, RuxClientSender*, std::hash<uint32_t>, std::equal_to<uint32_t>,
                           RuxStdAllocator<std::pair<const uint32_t, RuxClientSender*>>>
    RuxClientMediaSessionSenderMap;

struct RuxClientMediaSession
{
    RuxAllocator* allocator;
    bool useIce;
    RuxIceMultimediaSession iceSession;      // only with useIce
    RuxRtpSessionCallbacks rtpCallbacks[2];  // 90000 Hz, and 32000 Hz for audio
    RuxMediaConnection* connections[RUX_CLIENT_MEDIA_SESSION_TYPES];
    std::atomic<uint32_t> typeToSlot[RUX_CLIENT_MEDIA_SESSION_TYPES];
    uint64_t startedCounts[RUX_CLIENT_MEDIA_SESSION_TYPES];  // under sendersLock
    RuxClientMediaSessionPrecedences precedences[RUX_CLIENT_MEDIA_SESSION_TYPES];
    RuxRateShaperSet shaperSet;
    // A peer may send any number of packets for sources nobody announced: logged once a second.
    RuxLogRateLimit unknownSourceLog;
    // Likewise what else a peer picks in every packet: a payload type not in the local
    // description, a header extension missing, of another profile or that does not parse, feedback
    // (FIR, NACK) for a secondary source or one we do not send.
    RuxLogRateLimit payloadTypeLog;
    RuxLogRateLimit noExtensionLog;
    RuxLogRateLimit otherExtensionLog;
    RuxLogRateLimit badExtensionLog;
    RuxLogRateLimit firSecondaryLog;
    RuxLogRateLimit firUnknownLog;
    RuxLogRateLimit nackSecondaryLog;
    RuxLogRateLimit nackUnknownLog;
    RuxRateShaperConfig shaperConfigs[RUX_RATE_SHAPER_SET_SLOTS];
    RuxMedia* media[RUX_CLIENT_MEDIA_SESSION_TYPES];  // owned, null until stored
    // Set by the owner, read by the reallocation on whichever thread runs it.
    std::atomic<uint32_t> maxSendBandwidth;
    std::atomic<uint32_t> maxReceiveBandwidth;
    std::atomic<uint32_t> receiveBandwidthLimit;
    RuxBandwidthReallocationState bandwidth;
    RuxMutex sendersLock;
    RuxMutex receiversLock;
    RuxRawStorage<RuxClientMediaSessionSenderMap> senders;      // under sendersLock
    RuxRawStorage<RuxClientMediaSessionReceiverMap> receivers;  // under receiversLock
    // Decoder LRU, oldest first, linked through the receivers; under receiversLock.
    RuxClientReceiver* lruOldest;
    RuxClientReceiver* lruNewest;
    std::atomic<uint64_t> lruLimit;  // 0: no limit
    uint64_t lruCount;
    // Also the lock of the media connections' local and remote descriptions: copied, set and
    // reset under it.
    RuxMutex codecLock;
    RuxVector_RuxCodecPlugInInfo registry;  // under codecLock
    std::atomic<RuxThreadPool*> decoderThreadPool;
    RuxString canonicalName;
    RuxString sessionName;
    RuxEnergyRanker sendEnergyRanker;
    RuxEnergyRanker receiveEnergyRanker;
    std::atomic<uint64_t> minReceiveBufferSize;
    RuxAba aba;
    RuxRateTracker receiveRateTracker;
    RuxCallbackGate gate;
    RuxClientMediaSessionCallbackTable callbacks;
    RuxCryptoPlugIn* cryptoPlugIn;
    std::atomic<bool> closing;
    std::atomic<bool> stopped;
    std::atomic<std::thread::id> stopThread;  // the thread running Stop, while it runs
    void* userData;
};

// ---- Construction and life ----
// stunServer may be null (no STUN server); it is used only with useIce. Null, everything undone,
// on failure; a STUN server that cannot be set logs ERROR "Bad stun server name".
RuxClientMediaSession* RuxClientMediaSessionConstruct_(
    RuxClientMediaSession* session, const char* canonicalName, const char* sessionName, bool useIce,
    const char* stunServer, RuxTimerManager* timerManager, RuxCryptoPlugIn* cryptoPlugIn,
    RuxAllocator* allocator, void* userData);
RuxClientMediaSession* RuxClientMediaSessionConstruct(
    RuxClientMediaSession* session, const char* canonicalName, const char* sessionName, bool useIce,
    const char* stunServer, RuxTimerManager* timerManager, RuxAllocator* allocator, void* userData);
RuxClientMediaSession* RuxClientMediaSessionConstructWithCrypto(
    RuxClientMediaSession* session, const char* canonicalName, const char* sessionName, bool useIce,
    const char* stunServer, RuxTimerManager* timerManager, RuxCryptoPlugIn* cryptoPlugIn,
    RuxAllocator* allocator, void* userData);
// Closes the gate (waiting for callbacks on other threads), stops every media connection,
// unregisters every remote source and stops every shaper slot. Not from inside a callback of the
// session's RTP sessions. Idempotent.
void RuxClientMediaSessionStop(RuxClientMediaSession* session);
void RuxClientMediaSessionDestruct(RuxClientMediaSession* session);
// For a new call: every media connection stopped, ICE credentials regenerated, then
// RuxClientMediaSessionRestartConnections.
bool RuxClientMediaSessionReset(RuxClientMediaSession* session);
// Restarts every connection's RTP session in slot order (false at the first failure), then
// resets ABA.
bool RuxClientMediaSessionRestartConnections(RuxClientMediaSession* session);
// 1 controlling, 0 controlled; nothing without ICE.
void RuxClientMediaSessionSetIceControlling(RuxClientMediaSession* session, uint32_t role);
RuxIceMultimediaSession* RuxClientMediaSessionGetIceSession(RuxClientMediaSession* session);

// ---- Callback setters (slots 0..14) ----
void RuxClientMediaSessionSetEncoderCreatedCallback(RuxClientMediaSession* session,
                                                    RuxClientMediaSessionEncoderCallback cb);
void RuxClientMediaSessionSetEncoderDestroyedCallback(RuxClientMediaSession* session,
                                                      RuxClientMediaSessionEncoderCallback cb);
void RuxClientMediaSessionSetDecoderCreatedCallback(RuxClientMediaSession* session,
                                                    RuxClientMediaSessionDecoderCallback cb);
void RuxClientMediaSessionSetDecoderDestroyedCallback(RuxClientMediaSession* session,
                                                      RuxClientMediaSessionDecoderCallback cb);
void RuxClientMediaSessionSetMediaReceivedCallback(RuxClientMediaSession* session,
                                                   RuxClientMediaSessionMediaReceivedCallback cb);
void RuxClientMediaSessionSetSocketErrorCallback(RuxClientMediaSession* session,
                                                 RuxClientMediaSessionSocketErrorCallback cb);
void RuxClientMediaSessionSetRtpReceivedCallback(RuxClientMediaSession* session,
                                                 RuxClientMediaSessionRtpReceivedCallback cb);
void RuxClientMediaSessionSetNackReceivedCallback(RuxClientMediaSession* session,
                                                  RuxClientMediaSessionNackReceivedCallback cb);
void RuxClientMediaSessionSetFirReceivedCallback(RuxClientMediaSession* session,
                                                 RuxClientMediaSessionFirReceivedCallback cb);
void RuxClientMediaSessionSetLocalSourceReleasedCallback(
    RuxClientMediaSession* session, RuxClientMediaSessionSourceReleasedCallback cb);
void RuxClientMediaSessionSetRemoteSourceReleasedCallback(
    RuxClientMediaSession* session, RuxClientMediaSessionSourceReleasedCallback cb);
void RuxClientMediaSessionSetRtpSentCallback(RuxClientMediaSession* session,
                                             RuxClientMediaSessionRtpSentCallback cb);
void RuxClientMediaSessionSetSendFirCallback(RuxClientMediaSession* session,
                                             RuxClientMediaSessionSendFirCallback cb);
void RuxClientMediaSessionSetUnknownSourceCallback(RuxClientMediaSession* session,
                                                   RuxClientMediaSessionUnknownSourceCallback cb);
void RuxClientMediaSessionSetConnectivityFailedCallback(
    RuxClientMediaSession* session, RuxClientMediaSessionConnectivityFailedCallback cb);

// ---- Media connections ----
// Null when the signaling connection's type already has a connection (the first stays) or the
// connection cannot be built. Assigns retransmission payload types on every connection.
RuxMediaConnection* RuxClientMediaSessionAddMediaConnection(RuxClientMediaSession* session,
                                                            const RuxConnection* connection);
bool RuxClientMediaSessionRemoveMediaConnection(RuxClientMediaSession* session, RuxSourceType type);
// The connection of the slot the type maps to; null for none or a type above 4.
RuxMediaConnection* RuxClientMediaSessionGetMediaConnection(RuxClientMediaSession* session,
                                                            RuxSourceType type);
uint32_t RuxClientMediaSessionGetConnectionIndex(RuxClientMediaSession* session,
                                                 RuxSourceType type);
// False for a type or slot above 4.
bool RuxClientMediaSessionSetConnectionIndex(RuxClientMediaSession* session, RuxSourceType type,
                                             uint32_t slot);
void RuxClientMediaSessionApplyRemoteConnections(RuxClientMediaSession* session,
                                                 const RuxVector_RuxConnection* remotes,
                                                 bool updateMedia);
bool RuxClientMediaSessionUpdateConnection(RuxClientMediaSession* session, RuxSourceType type,
                                           const RuxConnection* connection);
size_t RuxClientMediaSessionGetMediaConnectionCount(RuxClientMediaSession* session);
// Appends a copy of each connection's local signaling connection, in slot order.
bool RuxClientMediaSessionGetLocalConnections(RuxClientMediaSession* session,
                                              RuxVector_RuxConnection* out);
bool RuxClientMediaSessionSetMedia(RuxClientMediaSession* session, RuxSourceType type,
                                   const RuxMedia* media);
// The stored media of the type, or null.
const RuxMedia* RuxClientMediaSessionGetMedia(RuxClientMediaSession* session, RuxSourceType type);
bool RuxClientMediaSessionSetTransportSettings(RuxClientMediaSession* session, RuxSourceType type,
                                               int32_t class0, int32_t class1, int32_t class2,
                                               int32_t class3);
// -1 for an unset value, a type above 4 or a class above 3.
int32_t RuxClientMediaSessionGetTransportSetting(RuxClientMediaSession* session, RuxSourceType type,
                                                 uint32_t transportClass);
void RuxClientMediaSessionSetMinReceiveBufferSize(RuxClientMediaSession* session, uint64_t bytes);
uint64_t RuxClientMediaSessionGetMinReceiveBufferSize(RuxClientMediaSession* session);
RuxRtpSession* RuxClientMediaSessionGetVideoRtpSession(RuxClientMediaSession* session);
// The own header extensions (position 0 TFRC, 1 session sequence, 2 audio energy) of the type's
// connection: whether one is negotiated and its ID (15 when not, or without a connection).
bool RuxClientMediaSessionHasExtensionHeader(RuxClientMediaSession* session, RuxSourceType type,
                                             uint32_t position);
uint32_t RuxClientMediaSessionGetExtensionHeaderId(RuxClientMediaSession* session,
                                                   RuxSourceType type, uint32_t position);
// Gives header the placeholder block the type's connection will send with extension, so FEC
// protects the packet as it goes out; false without a connection.
bool RuxClientMediaSessionAddDummyExtensionHeaders(RuxClientMediaSession* session,
                                                   RuxSourceType type, RuxRtpHeader* header,
                                                   const RuxDataBuffer* extension);

// ---- Requests for a remote source (0 or false when the type has no connection) ----
bool RuxClientMediaSessionSendFir(RuxClientMediaSession* session, RuxSourceType type,
                                  uint32_t sourceId);
bool RuxClientMediaSessionIsFirPending(RuxClientMediaSession* session, RuxSourceType type,
                                       uint32_t sourceId);
bool RuxClientMediaSessionClearFir(RuxClientMediaSession* session, RuxSourceType type,
                                   uint32_t sourceId);
bool RuxClientMediaSessionSetNackWindow(RuxClientMediaSession* session, RuxSourceType type,
                                        uint32_t sourceId, uint32_t packets);
bool RuxClientMediaSessionSendNack(RuxClientMediaSession* session, RuxSourceType type,
                                   uint32_t sourceId, uint16_t sequenceNumber);
bool RuxClientMediaSessionIsNackPending(RuxClientMediaSession* session, RuxSourceType type,
                                        uint32_t sourceId, uint16_t sequenceNumber);
bool RuxClientMediaSessionClearNack(RuxClientMediaSession* session, RuxSourceType type,
                                    uint32_t sourceId, uint16_t sequenceNumber);
bool RuxClientMediaSessionClearNacks(RuxClientMediaSession* session, RuxSourceType type,
                                     uint32_t sourceId, uint16_t first, uint16_t last);
bool RuxClientMediaSessionClearNacksBefore(RuxClientMediaSession* session, RuxSourceType type,
                                           uint32_t sourceId, uint16_t sequenceNumber);
uint64_t RuxClientMediaSessionGetNackedPacketCount(RuxClientMediaSession* session,
                                                   RuxSourceType type, uint32_t sourceId);
uint32_t RuxClientMediaSessionGetLossFraction(RuxClientMediaSession* session, RuxSourceType type,
                                              uint32_t sourceId);

// ---- ABA and bandwidth ----
// -1 (UINT32_MAX) when ABA has no estimate.
uint32_t RuxClientMediaSessionGetAvailableSendBandwidth(RuxClientMediaSession* session);
uint32_t RuxClientMediaSessionGetAvailableReceiveBandwidth(RuxClientMediaSession* session);
RuxTime RuxClientMediaSessionGetRtt(RuxClientMediaSession* session);
bool RuxClientMediaSessionSetSendBandwidthIfNoEstimate(RuxClientMediaSession* session,
                                                       uint32_t bitsPerSecond);
RuxAba* RuxClientMediaSessionGetAba(RuxClientMediaSession* session);
void RuxClientMediaSessionSetDecoderThreadPool(RuxClientMediaSession* session, RuxThreadPool* pool);
RuxThreadPool* RuxClientMediaSessionGetDecoderThreadPool(RuxClientMediaSession* session);
RuxEnergyRanker* RuxClientMediaSessionGetSendEnergyRanker(RuxClientMediaSession* session);
RuxEnergyRanker* RuxClientMediaSessionGetReceiveEnergyRanker(RuxClientMediaSession* session);
RuxRateShaperSet* RuxClientMediaSessionGetShaperSet(RuxClientMediaSession* session);

// ---- Send bandwidth (RuxClientBandwidth.cpp) ----
// Divides a source type's target among its started primary senders in proportion to their
// maxima weighted by how much of their last target they used, none above its maximum; a sender
// that cannot reach its minimum gets 0 and is paused (unless audio or it has not sent media), and
// one that reaches it again is resumed. A target of 0 sets 0 on every started sender of the type
// and pauses those that may be paused. The rounds log at DEBUG on "RuxClientBitRateDebug".
void RuxClientMediaSessionSetTargetEncodeBitRate(RuxClientMediaSession* session, RuxSourceType type,
                                                 uint32_t target);
// The last target given for the type (0 at first).
uint32_t RuxClientMediaSessionGetTargetBitRateOfType(RuxClientMediaSession* session,
                                                     RuxSourceType type);
// A new value reallocates the bandwidth at once; the same value does nothing. 100,000,000 at
// first, as are the maximum receive bandwidth and the receive-bandwidth limit (the far end's,
// which the reallocation respects).
void RuxClientMediaSessionSetMaxSendBandwidth(RuxClientMediaSession* session,
                                              uint32_t bitsPerSecond);
uint32_t RuxClientMediaSessionGetMaxSendBandwidth(RuxClientMediaSession* session);
void RuxClientMediaSessionSetMaxReceiveBandwidth(RuxClientMediaSession* session,
                                                 uint32_t bitsPerSecond);
uint32_t RuxClientMediaSessionGetMaxReceiveBandwidth(RuxClientMediaSession* session);
void RuxClientMediaSessionSetReceiveBandwidthLimit(RuxClientMediaSession* session,
                                                   uint32_t bitsPerSecond);
uint32_t RuxClientMediaSessionGetReceiveBandwidthLimit(RuxClientMediaSession* session);
// The sender's configured maximum, used from the next allocation on.
void RuxClientMediaSessionSetMaxEncodeBitRateSource(RuxClientMediaSession* session, uint32_t id,
                                                    uint32_t bitsPerSecond);
// The delay thresholds of ABA's two estimators by the level (0, 2, and any other value each
// select a set); the delay-difference tracker follows levels 0..2, any other logs WARNING and
// takes 0.
void RuxClientMediaSessionSetAbaThreshold(RuxClientMediaSession* session, uint32_t level);
// " Your available bandwidth is %u." (kbps) while ABA's estimate is below the maximum send
// bandwidth, else " Good uplink channel: Increase your Tx Bandwidth to %u." (the maximum in kbps
// plus ten per cent).
void RuxClientMediaSessionGetUplinkAdvice(RuxClientMediaSession* session, RuxString* out);
// Figures of the primary senders of a type, each under the senders lock; sums saturate at
// UINT32_MAX, and a started sender without an encoder counts 0.
// 0 without a started source; else the maxima of the started senders.
uint32_t RuxClientMediaSessionGetSumOfMaxBitRates(RuxClientMediaSession* session,
                                                  RuxSourceType type);
// The encoder minima of the senders that have sent media.
uint32_t RuxClientMediaSessionGetSumOfMinBitRates(RuxClientMediaSession* session,
                                                  RuxSourceType type);
// Adds every sender's encoder range to *minimum and *maximum.
void RuxClientMediaSessionGetBitRateRange(RuxClientMediaSession* session, RuxSourceType type,
                                          uint32_t* minimum, uint32_t* maximum);
// The encoded frame rate now of the started sender of the type with the lowest id; 0 without.
uint32_t RuxClientMediaSessionGetEncodedFrameRate(RuxClientMediaSession* session,
                                                  RuxSourceType type);
uint32_t RuxClientMediaSessionGetVideoEncodedFrameRate(RuxClientMediaSession* session);
// The largest encoder quality level among the type's senders, 0 without.
uint32_t RuxClientMediaSessionGetMaxQualityLevel(RuxClientMediaSession* session,
                                                 RuxSourceType type);
// Bits received per second now on the type's slot (0 without a media connection); for
// RUX_CLIENT_MEDIA_SESSION_ALL_TYPES the sum over the types that have one.
uint32_t RuxClientMediaSessionGetReceiveBitRate(RuxClientMediaSession* session, RuxSourceType type);

// ---- Codec plug-in registry ----
// False, registry unchanged, when the entry cannot be made.
bool RuxClientMediaSessionRegisterEncoderPlugIn(RuxClientMediaSession* session, const char* name,
                                                const RuxEncoderPlugInOps* ops, void* data);
bool RuxClientMediaSessionRegisterDecoderPlugIn(RuxClientMediaSession* session, const char* name,
                                                const RuxDecoderPlugInOps* ops, void* data);
// A copy of the entry of that exact name constructed into out; false when none (or, with
// create, when it cannot be made).
bool RuxClientMediaSessionFindCodecPlugIn(RuxClientMediaSession* session, const char* name,
                                          bool create, RuxCodecPlugInInfo* out);
bool RuxClientMediaSessionHasDecoderPlugIn(RuxClientMediaSession* session, const char* name);
const RuxEncoderPlugInOps* RuxClientMediaSessionGetEncoderPlugInByMimeType(
    RuxClientMediaSession* session, const char* name, void** encoderData);
// The plug-in for a payload type of the remote description (encoders) or of the local one
// (decoders); on success the media is constructed into media. Null, media unconstructed,
// otherwise.
const RuxEncoderPlugInOps* RuxClientMediaSessionGetEncoderPlugIn(RuxClientMediaSession* session,
                                                                 RuxSourceType type,
                                                                 uint32_t payloadType,
                                                                 RuxMedia* media,
                                                                 void** encoderData);
const RuxDecoderPlugInOps* RuxClientMediaSessionGetDecoderPlugIn(RuxClientMediaSession* session,
                                                                 RuxSourceType type,
                                                                 uint32_t payloadType,
                                                                 RuxMedia* media,
                                                                 void** decoderData);
// The "rtx" media retransmitting payloadType in the local (remote) media list, constructed into
// media when given.
bool RuxClientMediaSessionFindRtxMedia(RuxClientMediaSession* session, RuxSourceType type,
                                       uint32_t payloadType, RuxMedia* media);
bool RuxClientMediaSessionFindRemoteRtxMedia(RuxClientMediaSession* session, RuxSourceType type,
                                             uint32_t payloadType, RuxMedia* media);
void RuxClientMediaSessionAssignRtxPayloadTypes(RuxClientMediaSession* session,
                                                RuxMediaConnection* connection);
void RuxClientMediaSessionAssignAllRtxPayloadTypes(RuxClientMediaSession* session);

// ---- Remote sources ----
// The receiver stored in the map (the caller owns no reference), or null: when the receiver cannot
// be built, when the id or the secondary id is already registered (nothing stays registered and
// the handle stays the caller's: callback slot 10 is not called for it).
RuxClientReceiver* RuxClientMediaSessionRegisterRemoteSource(RuxClientMediaSession* session,
                                                             const RuxSource* source,
                                                             void* remoteSourceHandle);
void RuxClientMediaSessionUnregisterRemoteSource(RuxClientMediaSession* session, uint32_t id);
void RuxClientMediaSessionUnregisterAllRemoteSources(RuxClientMediaSession* session);
// Counted references the caller releases (RuxClientReceiverRelease).
RuxClientReceiver* RuxClientMediaSessionGetReceiver(RuxClientMediaSession* session, uint32_t id);
// Null for a secondary id (*secondary true) or an unknown one (*secondary false); *secondary is
// written only when null is returned.
RuxClientReceiver* RuxClientMediaSessionGetPrimaryReceiver(RuxClientMediaSession* session,
                                                           uint32_t id, bool* secondary);
size_t RuxClientMediaSessionGetReceiverCount(RuxClientMediaSession* session);
void RuxClientMediaSessionSetDecoderCacheSize(RuxClientMediaSession* session, uint64_t limit);
uint64_t RuxClientMediaSessionGetDecoderCacheCount(RuxClientMediaSession* session);
// Moves the receiver to the newest end of the decoder LRU, evicting the oldest decoder when the
// limit is reached (video and application receivers only).
void RuxClientMediaSessionUpdateDecoderLruCache(RuxClientMediaSession* session,
                                                RuxClientReceiver* receiver);
void RuxClientMediaSessionReleaseDecoder(RuxClientMediaSession* session, uint32_t id);
bool RuxClientMediaSessionGetReceiverStatistics(RuxClientMediaSession* session, uint32_t id,
                                                RuxClientReceiverStatistics* out);
// The media of the receiver's current decoder, constructed into media; false without one.
bool RuxClientMediaSessionGetReceiveMedia(RuxClientMediaSession* session, uint32_t id,
                                          RuxMedia* media);
bool RuxClientMediaSessionDecoderControl(RuxClientMediaSession* session, uint32_t id,
                                         uint64_t value);

// ---- Local sources ----
// Status of RuxClientMediaSessionRegisterLocalSource.
#define RUX_CLIENT_LOCAL_SOURCE_REGISTERED 0
#define RUX_CLIENT_LOCAL_SOURCE_NO_CONNECTION 1
#define RUX_CLIENT_LOCAL_SOURCE_DUPLICATE 2
#define RUX_CLIENT_LOCAL_SOURCE_NOT_CREATED 3
// The sender stored in the map (the caller owns no reference), or null with the status saying
// why. As for remote sources, a refused registration (the id or the secondary id taken) leaves
// nothing registered and the handle the caller's: callback slot 9 is not called for it.
RuxClientSender* RuxClientMediaSessionRegisterLocalSource(RuxClientMediaSession* session,
                                                          const RuxSource* source,
                                                          void* localSourceHandle,
                                                          uint32_t* status);
// RTCP BYE for the secondary id and the id, queued packets dropped, a started source stopped.
void RuxClientMediaSessionUnregisterLocalSource(RuxClientMediaSession* session, uint32_t id);
void RuxClientMediaSessionUnregisterAllLocalSources(RuxClientMediaSession* session);
// Counted references the caller releases (RuxClientSenderRelease).
RuxClientSender* RuxClientMediaSessionGetSender(RuxClientMediaSession* session, uint32_t id);
// As RuxClientMediaSessionGetPrimaryReceiver.
RuxClientSender* RuxClientMediaSessionGetPrimarySender(RuxClientMediaSession* session, uint32_t id,
                                                       bool* secondary);
size_t RuxClientMediaSessionGetSenderCount(RuxClientMediaSession* session);
// A video source gets the resolution and, when given, the frame rate first. Starting a source
// that is not started forces an intra frame and counts the start.
void RuxClientMediaSessionStartLocalSource(RuxClientMediaSession* session, uint32_t id,
                                           const RuxSize* resolution, const uint32_t* frameRate);
void RuxClientMediaSessionStopLocalSource(RuxClientMediaSession* session, uint32_t id);
void RuxClientMediaSessionStopAllLocalSources(RuxClientMediaSession* session);
// The first start of a type enables its connection and restarts its shaper slot; the last stop
// pauses the slot, and disables the connection when no type sharing it has a started source.
void RuxClientMediaSessionOnSourceStarted(RuxClientMediaSession* session, RuxSourceType type);
void RuxClientMediaSessionOnSourceStopped(RuxClientMediaSession* session, RuxSourceType type);
void RuxClientMediaSessionStopSourceType(RuxClientMediaSession* session, RuxSourceType type);
uint64_t RuxClientMediaSessionGetStartedCount(RuxClientMediaSession* session, RuxSourceType type);
// Summed over every type mapped to the type's connection slot.
uint64_t RuxClientMediaSessionGetStartedCountOfConnection(RuxClientMediaSession* session,
                                                          RuxSourceType type);

// ---- Sender forwarders ("not found" answers in brackets) ----
// (false)
bool RuxClientMediaSessionSelectCodec(RuxClientMediaSession* session, uint32_t id,
                                      const RuxMedia* codec);
void RuxClientMediaSessionReleaseEncoder(RuxClientMediaSession* session, uint32_t id);
// Answers of RuxClientMediaSessionSendFrame besides the sender's own (0, 3..6).
#define RUX_CLIENT_SEND_FRAME_NO_SENDER 1
#define RUX_CLIENT_SEND_FRAME_NOT_CONNECTED 2
#define RUX_CLIENT_SEND_FRAME_NO_CONNECTION 7
int32_t RuxClientMediaSessionSendFrame(RuxClientMediaSession* session, uint32_t id,
                                       RuxFrameBase* frame);
bool RuxClientMediaSessionTrySendFrame(RuxClientMediaSession* session, uint32_t id,
                                       RuxFrameBase* frame);
// (UINT32_MAX)
uint32_t RuxClientMediaSessionGetMaxEncodeBitRateSource(RuxClientMediaSession* session,
                                                        uint32_t id);
// (0)
uint32_t RuxClientMediaSessionGetEncoderFrameRate(RuxClientMediaSession* session, uint32_t id);
// (false)
bool RuxClientMediaSessionIsSenderActive(RuxClientMediaSession* session, uint32_t id);
// A video sender looked up under its own id only.
void RuxClientMediaSessionSetServerParams(RuxClientMediaSession* session, uint32_t id,
                                          const RuxSize* minResolution,
                                          const RuxSize* maxResolution, uint32_t minFrameRate,
                                          uint32_t maxFrameRate, uint32_t minPixelRate,
                                          uint32_t maxPixelRate, uint32_t minBandwidth,
                                          uint32_t maxBandwidth);
// The RTCP CNAME item of a primary local source on its connection; secondary ids are ignored.
void RuxClientMediaSessionSetSourceName(RuxClientMediaSession* session, uint32_t id,
                                        const char* name);

// ---- Shaped sending ----
// Audio goes out at once and answers the bytes sent. Other types are queued in the type's shaper
// slot (an application packet without its own connection takes the video connection) and answer
// payload + header + 28; a packet the shaper refuses answers 0, so that the sender neither
// counts nor reports it as sent. 0 without connection or sender, or when the record cannot be
// built. sendTime RUX_TIME_INFINITE marks a retransmission. The transport class picks the
// connection's precedence and the shaper queue (0..2, a higher class leaving first); the
// priority is the encoder's view of the packet and is not used here.
uint32_t RuxClientMediaSessionSend(RuxClientMediaSession* session, RuxSourceType type,
                                   const RuxRtpHeader* header, const RuxDataBuffer* extension,
                                   const RuxDataBuffer* payload,
                                   const RuxList_RuxSharedPtr_RuxUlpFecPacket* fecPackets,
                                   RuxTime sendTime, bool isIntra, uint32_t transportClass,
                                   uint8_t priority, uint16_t sequenceNumber);
// The shaper's callbacks: each destroys the record exactly once. A packet whose connection was
// disabled while it waited is not sent (false).
bool RuxClientMediaSessionSendShaped(RuxClientMediaSession* session,
                                     RuxMediaConnectionOutgoingPacket* packet);
void RuxClientMediaSessionDropShaped(RuxClientMediaSession* session,
                                     RuxMediaConnectionOutgoingPacket* packet);
// Bits sent: category 2 of the type's slot (and 1 for a retransmission, drop category 2) and
// category 9 of the total tracker.
void RuxClientMediaSessionTrackSentPacket(RuxClientMediaSession* session, uint64_t bits,
                                          RuxSourceType type, uint32_t dropCategory, RuxTime time);
// Category 2 of the type's slot, now.
uint32_t RuxClientMediaSessionGetSendBitRate(RuxClientMediaSession* session, RuxSourceType type);

// Congestion of a share: an application sender's encoder is suspended while the "Data" slot's
// NORM queue holds two frames or more, and resumed when it holds fewer (or empties). Register
// arms the slot's frame threshold for an application sender (other types: nothing) with the
// sender as the callback's user data, replacing an earlier sender's; Unregister disarms every
// threshold of the sender's type's slot, after which the callback no longer runs for it, so the
// sender may go. The callback runs on the thread that changes the queue (an encoder thread
// feeding, the timer loop releasing) under the shaper's NORM queue mutex, and only sets the
// encoder's suspended flag.
void RuxClientMediaSessionRegisterSenderThreshold(RuxClientMediaSession* session,
                                                  RuxClientSender* sender);
void RuxClientMediaSessionUnregisterSenderThreshold(RuxClientMediaSession* session,
                                                    RuxClientSender* sender);
void RuxClientMediaSessionOnShaperThreshold(void* sender, uint32_t threshold, bool crossed);

// The type's shaper slot: its available bandwidth, the type's last target, the rates now of the
// bits offered to the shaper, retransmitted and sent, and the delay the slot's NORM queue reports
// when asked with which (0 predicted, 1 actual) and kind (0 current, 1 average, 2 maximum,
// 3 peak). Every figure 0 for RUX_CLIENT_MEDIA_SESSION_ALL_TYPES and above.
void RuxClientMediaSessionGetSendStatistics(RuxClientMediaSession* session, RuxSourceType type,
                                            uint32_t which, uint32_t kind, uint32_t* available,
                                            uint32_t* target, uint32_t* offered,
                                            uint32_t* retransmitted, uint32_t* sent,
                                            uint32_t* queueFigure);
// Answers of RuxClientMediaSessionGetQueueStats.
#define RUX_CLIENT_QUEUE_STATS_READ 0
#define RUX_CLIENT_QUEUE_STATS_NO_SHAPER 1  // the type's slot does not shape, or no such type
#define RUX_CLIENT_QUEUE_STATS_BAD_QUERY 2  // a queue above 2 or which above 1
// The statistics query of one queue (0..2) of the type's shaper slot, which and kind as above:
// the delay, the queued packets, the slot's dropped count and its drop level. Every output is
// written, 0 where the shaper reports nothing (its drop level only while the queue holds
// packets), all 0 unless the answer is RUX_CLIENT_QUEUE_STATS_READ.
uint32_t RuxClientMediaSessionGetQueueStats(RuxClientMediaSession* session, RuxSourceType type,
                                            uint32_t queueIndex, uint32_t which, uint32_t kind,
                                            uint32_t* delay, uint32_t* packets,
                                            uint32_t* droppedCount, int32_t* dropLevel);

// ---- RTP-session callbacks (installed at construction; public for the tests) ----
void RuxClientMediaSessionOnRtpReceived(RuxRtpSession* rtpSession, const RuxRtpHeader* header,
                                        const RuxDataBuffer* payload, bool packetFlag,
                                        const RuxTransportPacketInfo* packetInfo);
void RuxClientMediaSessionOnRtcpReceived(RuxRtpSession* rtpSession,
                                         const RuxRtcpSubpacket* subpacket);
void RuxClientMediaSessionOnSocketError(RuxRtpSession* rtpSession, int32_t socketStatus,
                                        bool isRtcp, bool flag);
void RuxClientMediaSessionOnConnectivityDone(RuxRtpSession* rtpSession, bool success);
// ABA's feedback request: sent on the video connection when it exists, else on the first one.
void RuxClientMediaSessionOnAbaFeedback(void* userData, uint32_t echoedTimestamp, uint32_t delay,
                                        uint32_t receiveRate, uint32_t lossEventRate,
                                        uint32_t abaRate, int32_t averageDelayDifference,
                                        uint32_t averageArrivalDifference, uint32_t kind);
