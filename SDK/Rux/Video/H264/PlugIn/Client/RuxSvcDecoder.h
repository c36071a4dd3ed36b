#pragma once
// RuxSvcDecoder: the receive cache and decode dispatcher of one received H.264 (AVC) or H.264 SVC
// video source. Every received RTP packet is copied into a record and queued to a dispatcher,
// which validates it, keeps it in a cache of 1024 entries indexed by sequence number and then
// scans the cache for packets that can be decoded now. Decodable packets go to the embedded
// H.264 decoder, on the decoding pool the owning receiver's client shares or on the dispatcher
// thread itself. When the stream cannot go on the decoder asks the sender for an intra frame.
//
// Ownership: the record lives in the caller's storage (the decoder plug-in embeds it first, so
// the RuxDecoder base at its start is also the plug-in's handle); everything it allocates comes
// from the allocator given at construction. Cache entries share the received payload blocks.
//
// Threads: RuxSvcDecoderProcessPacket runs on the thread that delivers the source's packets and
// only copies and queues. Dispatcher actions and decode tasks run on pool threads. One recursive
// `lock` guards all state; it is released, completely, around the call into the H.264 decoder and
// around the hand-over of displayed frames to the receiver: its media callback reaches the
// renderer's scene lock, and the scene's thread, holding that lock, may hide a source, which
// destroys its decoder under this lock. It is taken before the owning receiver's lock (intra and
// retransmission requests run under it), never after. Destruct waits until no dispatch and no
// decode is outstanding.
//
// Stream content never reaches an assertion: a timestamp jump resets the decoder and raises
// `generation`, and a decode that began before the reset has its result dropped; a cached entry
// whose timestamp looks newer than the newest received one is dropped as stale.
//
// Messages go to the plug-in module's "RuxH264SvcDecoderPlugIn" category.

#include <atomic>
#include <cstddef>

#include "RuxDataBuffer.h"
#include "RuxDecoder.h"
#include "RuxH264Decoder.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxRateTracker.h"
#include "RuxThreadPool.h"
#include "RuxTime.h"
#include "RuxValueOps.h"
#include "RuxVector.h"

struct RuxMediaPayload;
struct RuxRtpHeader;
struct RuxSource;
struct RuxSvcDecoder;

#define RUX_SVC_DECODER_CACHE_SIZE 1024
#define RUX_SVC_DECODER_MAX_TIDS 8
#define RUX_SVC_DECODER_MAX_SLAYERS_PER_TID 128
// tLayerNeeded beyond the temporal levels: an intra frame is needed / nothing is needed.
#define RUX_SVC_DECODER_NEED_INTRA 8
#define RUX_SVC_DECODER_NEED_NOTHING 9

// One received RTP packet in the cache.
struct RuxSvcDecoderCacheEntry
{
    RuxDataBuffer payload;  // shares the received block; emptied once decoded or dropped
    RuxTime receiveTime;    // monotonic
    uint32_t packetType;    // RuxH264RtpPacketType: 1, 2, 24 or 28
    uint32_t rtpTimestamp;
    uint16_t rtpSeq;
    bool isValid;        // the entry holds packet rtpSeq
    bool decodeStarted;  // handed to the decoder, not yet marked decoded
    bool isIntraPart;    // an IDR slice or a parameter set
    uint16_t idrPicId;   // PACSI IDRPICID, 0xFFFF when absent
    uint8_t tl0PicIdx;   // PACSI TL0PICIDX, 255 when absent
    bool haveIdrIdAndTl0PicIdx;
    uint8_t tLevel;
    uint8_t dLevel;
    uint8_t qLevel;
    bool haveLevelInfo;  // otherwise the three levels are 0
    bool layerStart;     // PACSI S
    bool layerEnd;       // PACSI E
    bool haveStartEndFlags;
    bool fuStartBit;
    bool fuEndBit;
};

// Empty payload, not valid.
RuxSvcDecoderCacheEntry* RuxSvcDecoderCacheEntryConstruct(RuxSvcDecoderCacheEntry* entry);
RuxSvcDecoderCacheEntry* RuxSvcDecoderCacheEntryConstructCopy(
    RuxSvcDecoderCacheEntry* entry, const RuxSvcDecoderCacheEntry* source);
// Copies every field; the payload block is shared.
RuxSvcDecoderCacheEntry* RuxSvcDecoderCacheEntryAssign(RuxSvcDecoderCacheEntry* entry,
                                                       const RuxSvcDecoderCacheEntry* source);
void RuxSvcDecoderCacheEntryDestruct(RuxSvcDecoderCacheEntry* entry);
// Member-wise; cannot fail.
bool RuxSvcDecoderCacheEntrySwap(RuxSvcDecoderCacheEntry* a, RuxSvcDecoderCacheEntry* b);
// Entries are never compared: both stop with "RUX_FALSE".
bool RuxSvcDecoderCacheEntryEqual(const RuxSvcDecoderCacheEntry* a,
                                  const RuxSvcDecoderCacheEntry* b);
bool RuxSvcDecoderCacheEntryLess(const RuxSvcDecoderCacheEntry* a,
                                 const RuxSvcDecoderCacheEntry* b);
RUX_VALUE_OPS(RuxSvcDecoderCacheEntry);
RUX_VECTOR_INSTANCE(RuxSvcDecoderCacheEntry);

// Reads a PACSI NAL unit: false when it does not parse. The outputs after haveYFlag are written
// only when the Y flag is set.
typedef bool (*RuxSvcDecoderPacsiParser)(RuxSvcDecoder* d, const RuxDataBuffer* pacsi,
                                         bool* haveYFlag, bool* layerStart, bool* layerEnd,
                                         uint16_t* idrPicId, uint8_t* tl0PicIdx);
// Sink of event records in a byte format; nothing installs one.
typedef void (*RuxSvcDecoderEventCallback)(uint64_t context, const uint8_t* record, size_t size);

// The calls the SVC decoder makes into the H.264 decoder. The default table calls the embedded
// decoder; a test puts a scripted one into the record's codecCalls. `context` is handed to
// every call. Statuses are the decoder's (0 success).
struct RuxSvcDecoderCodecCalls
{
    void* context;
    // layersComplete: spatial layers of the picture completed so far.
    uint32_t (*decode)(void* context, RuxH264Decoder* decoder, const uint8_t* nal, size_t size,
                       uint8_t refPath, uint32_t timestamp, uint32_t* layersComplete);
    // Closes the picture in progress (51 while a slice is decoded; callers ignore the status).
    uint32_t (*abandonPicture)(void* context, RuxH264Decoder* decoder);
    uint32_t (*setNumSLyrsToDecode)(void* context, RuxH264Decoder* decoder, uint32_t count,
                                    uint32_t mode);
    uint32_t (*getYuv420Image)(void* context, RuxH264Decoder* decoder, uint32_t layer,
                               RuxYuv420Image* image, RuxH264DecodedImageInfo* info, uint8_t* more);
    uint32_t (*getSLyrCropOffsets)(void* context, RuxH264Decoder* decoder, uint32_t layer,
                                   uint16_t* left, uint16_t* right, uint16_t* top,
                                   uint16_t* bottom);
    uint32_t (*getSLyrWidth)(void* context, RuxH264Decoder* decoder, uint32_t layer);
    uint32_t (*getSLyrHeight)(void* context, RuxH264Decoder* decoder, uint32_t layer);
    uint32_t (*getSampleAspectRatio)(void* context, RuxH264Decoder* decoder, uint32_t layer,
                                     uint16_t* width, uint16_t* height);
    // The latest scalability-information and layers-not-present SEI the decoder parsed.
    const RuxH264ScalabilityInfo* (*getScalabilityInfo)(void* context, RuxH264Decoder* decoder);
    const RuxH264LayersNotPresent* (*getLayersNotPresent)(void* context, RuxH264Decoder* decoder);
};

// The calls into the embedded decoder.
const RuxSvcDecoderCodecCalls* RuxSvcDecoderGetDefaultCodecCalls(void);

// One row of the layer table: the (dependency id, quality id) pairs of one temporal id, in order;
// a pair's position is its spatial-layer index for that temporal id.
struct RuxSvcDecoderSLayerRow
{
    uint64_t count;
    uint8_t dLevel[RUX_SVC_DECODER_MAX_SLAYERS_PER_TID];
    uint8_t qLevel[RUX_SVC_DECODER_MAX_SLAYERS_PER_TID];
};

struct RuxSvcDecoderTl0LayerInfo
{
    uint32_t width;
    uint32_t height;
    uint32_t bitRate;
};

#define RUX_SVC_DECODER_SPARE_RECEIVED 4

struct RuxSvcDecoder
{
    RuxDecoder baseClass;
    RuxMutex lock;
    bool isAvc;
    uint32_t maxSLayers;
    uint32_t sourceType;
    uint32_t sourceId;
    RuxThreadPool dispatcherPool;
    uint64_t pendingDispatches;
    uint64_t pendingIntraPackets;
    bool haveLatestReceived;
    uint16_t latestReceivedSeq;
    uint32_t latestReceivedTimestamp;
    RuxVector_RuxSvcDecoderCacheEntry cache;
    bool haveDecoded;
    bool haveLateSeq;
    bool haveIntraStartSeq;
    uint16_t lastDecodedSeq;
    uint16_t lateSeq;
    uint16_t intraStartSeq;
    uint32_t tLayerNeeded;
    // Decode failures repeat per lost packet: logged once a second, the ERROR and the INFO form
    // (a missing reference above temporal level 0) each on their own.
    RuxLogRateLimit decodeFailureLog[2];
    // Packets without layer information, taken as L0: a sender may send every packet so, so the
    // first is logged at INFO and the count once more when the decoder goes. Relaxed: a figure for
    // the log only, read after the receive path stopped.
    std::atomic<uint64_t> packetsWithoutLayerInfo;
    // A packet whose timestamp jumps from the latest received one is held back (dropped) until
    // the next packet follows it; only then the decoder resets, at most once a second (and once
    // more to return), so that forged timestamps cannot make it reset again and again. Both are
    // logged once a second.
    bool haveJumpHeld;
    uint16_t jumpHeldSeq;
    uint32_t jumpHeldTimestamp;
    RuxTime lastJumpReset;  // INT64_MIN before the first
    // When the decoder last asked for an intra picture or was reset: one that waits for an intra
    // picture asks again once a second after that (see CheckTLayer).
    RuxTime lastIntraRequest;
    // The latest received timestamp before the last jump's reset: a run of packets back there
    // (the stream the jump took the decoder from) resets it at once, the once-a-second bound
    // notwithstanding, so that a forged run costs the genuine pictures only its own length.
    bool haveJumpReturn;
    uint32_t jumpReturnTimestamp;
    RuxLogRateLimit jumpLog;
    RuxLogRateLimit jumpHeldLog;
    // A number a whole cache or more ahead of the latest received one is held back (dropped) until
    // the next number follows it as the next arrival, so that one forged number cannot make every
    // genuine packet too old for the cache. A number a whole cache or more behind is refused as
    // too old unless it follows the one refused before it: the genuine stream coming back after a
    // forged run that took the cache starts it again there. The held and the too-old packets are
    // logged once a second with the count.
    bool haveSeqHeld;
    uint16_t seqHeld;
    RuxLogRateLimit seqHeldLog;
    RuxLogRateLimit tooOldLog;
    RuxLogRateLimit discardedLog;  // a packet refused by validation, with its intra request
    // A packet whose shape the decoder cannot take (no payload, an FU-A or STAP-A that does not
    // parse or carries a type it does not decode, a temporal level out of place): a sender may
    // send every packet so, so each such line is logged once a second with the count.
    RuxLogRateLimit payloadDiscardLog[10];
    bool haveUndisplayedFrame;
    uint64_t packetsDecoding;
    uint32_t decodingTimestamp;
    uint8_t decodingDLevel;
    uint8_t decodingQLevel;
    bool decodingIdrStart;
    bool stopping;
    RuxSemaphore idleSemaphore;
    uint32_t curFrameTimestamp;
    int32_t curFrameLayers;
    int32_t curFrameLayersCompleted;
    bool curFrameIsIntra;
    uint8_t curFrameTLevel;
    uint32_t tl0Timestamp;
    int32_t tl0LayersCompleted;
    uint16_t latestIdrPicId[RUX_SVC_DECODER_MAX_SLAYERS_PER_TID];
    uint8_t latestTl0PicIdx[RUX_SVC_DECODER_MAX_SLAYERS_PER_TID];
    bool haveLatestTl0PicIdx[RUX_SVC_DECODER_MAX_SLAYERS_PER_TID];
    int8_t activeLayers;
    int8_t targetLayers;
    RuxSvcDecoderSLayerRow sLayerTable[RUX_SVC_DECODER_MAX_TIDS];
    uint64_t numTIds;
    RuxSvcDecoderTl0LayerInfo tl0LayerInfo[RUX_SVC_DECODER_MAX_SLAYERS_PER_TID];
    uint64_t numTl0Layers;
    RuxSvcDecoderPacsiParser parsePacsi;
    RuxH264Decoder decoder;
    RuxClockRateTracker clockRateTracker;
    uint64_t overRateFrames;
    RuxClientReceiver* receiver;
    uint32_t clockRate;
    RuxSvcDecoderEventCallback eventCallback;
    uint64_t eventContext;
    void* userData;
    RuxAllocator* allocator;

    // Bookkeeping beyond the decode state.
    const RuxSvcDecoderCodecCalls* codecCalls;
    // Depth of `lock` held by its owner, so the decode call can release it completely.
    uint32_t lockDepth;
    // Raised by every reset; a decode result of an older generation is dropped.
    uint64_t generation;
    // Entries the last scan and the last forward purge walked (both at most the cache size).
    uint32_t lastScanWalk;
    uint32_t lastPurgeWalk;
    // Storage of dispatched packet records kept for the next packets, each slot taken and given
    // back by one atomic exchange (the receive thread and the workers share them without lock).
    void* spareReceived[RUX_SVC_DECODER_SPARE_RECEIVED];
};
RUX_DECODER_CHECK_BASE_FIRST(RuxSvcDecoder);

// ---- Lifecycle ----

// Null when the codec's clock rate is not 90000 (ERROR "Unsupported clock rate %u for H.264
// decoder, should be 90000") or any member cannot be built; nothing is left behind then. A codec
// named "H264" gives single-layer (AVC) mode. plugInOps goes to the RuxDecoder base.
RuxSvcDecoder* RuxSvcDecoderConstruct(RuxSvcDecoder* d, const RuxSource* source,
                                      const RuxMedia* codec, RuxClientReceiver* receiver,
                                      const RuxDecoderPlugInOps* plugInOps, void* userData,
                                      RuxAllocator* allocator);
// Waits for every queued dispatch and decode, then destructs the members.
void RuxSvcDecoderDestruct(RuxSvcDecoder* d);

// ---- Receiving ----

// One received packet: the header and the payload with its bytes under "#PKT". True when it was
// queued to the dispatcher; false (ERROR logged) when it has no bytes or could not be copied or
// queued.
bool RuxSvcDecoderProcessPacket(RuxSvcDecoder* d, const RuxRtpHeader* rtpHeader,
                                RuxMediaPayload* media);
// Queues a scan of the cache from the last decoded packet (after a frame was displayed).
void RuxSvcDecoderWakeupDispatcher(RuxSvcDecoder* d);

// ---- Settings for embedders ----

void RuxSvcDecoderSetInterpolationType_(RuxSvcDecoder* d, uint32_t type);
uint32_t RuxSvcDecoderGetInterpolationType_(RuxSvcDecoder* d);
void RuxSvcDecoderSetInterpolationType(RuxSvcDecoder* d, uint32_t type);
uint32_t RuxSvcDecoderGetInterpolationType(RuxSvcDecoder* d);
void RuxSvcDecoderSetPacsiParser(RuxSvcDecoder* d, RuxSvcDecoderPacsiParser parser);
void RuxSvcDecoderSetEventCallback(RuxSvcDecoder* d, RuxSvcDecoderEventCallback callback);
void RuxSvcDecoderSetEventContext(RuxSvcDecoder* d, uint64_t value);
uint64_t RuxSvcDecoderGetEventContext(RuxSvcDecoder* d);
