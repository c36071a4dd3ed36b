#pragma once
// RuxH264SvcEncoderPlugIn: the H.264 / H.264 SVC encoder plug-in of one sending source.
//
// The media client makes one instance per sending source through the 26-slot table
// (RuxH264SvcEncoderPlugInGetOps, registered for "H264-SVC" and "H264"); the application framework
// and the client logic call the public operations below on the same instance. The codec name fixes
// the mode at construction: "H264" in any case is AVC mode (one spatial layer, no SVC NAL units),
// any other name SVC mode (up to three spatial layers).
//
// Road of a frame: slot 2 (capture thread) copies the frame into a two-frame queue (blocking while
// two wait); the "H264 Encoder" thread drops frames whose average queueing age passed 40 ms,
// reconfigures the encoder for a new size or pixel aspect ratio, derives the RTP timestamp
// increment from capture times and calls the encoder. The encoder's slice threads hand every slice
// to the packetiser, which sends RTP payloads (single NAL units or STAP-A, in SVC mode each opened
// by a PACSI) with a RuxEncodedPacketInfo each through RuxEncoderSendEncodedFrame, in decoding
// order. After every frame PACE (RuxPace.h) is updated.
//
// Memory: slot 0 allocates the record from the allocator it is given and slot 1 frees it there;
// RuxH264SvcEncoderPlugInConstruct / Destruct work in storage the caller provides.
//
// Threads and locks: `lock` (recursive) guards the per-frame and packetisation state, the intra
// request, the trackers and every call the plug-in makes into PACE under it. The encoder has its
// own lock, which it holds while its slice threads call the packetiser (which takes the plug-in
// lock), so the plug-in never calls into the encoder while holding its own lock: the frame path
// reconfigures the encoder before taking it, and configuration operations (SetParams,
// SetOperatingMode, SetNumThreads, SetFrameDimensions, SetFrameRate) take only the encoder's;
// SetTargetBitRate takes none. A slice thread takes its slice buffer under a lock of the buffers'
// own (lentLock), so it waits for the plug-in lock only at the first packet of an intra frame,
// never behind a packet being sent. PACE has its own lock, always taken after the plug-in lock and
// never before it. PACE's per-frame update runs after the frame without the plug-in lock and calls
// the application's PACE callback holding the PACE lock only; the callback may therefore call the
// configuration operations above and the PACE setters marked "PACE lock only" below, but none
// that takes the plug-in lock (slot 24, FIR, NACK and forced intra, the flag setters, the other
// PACE setters), which would take the two locks in the opposite order. Fields that slots 18, 21,
// 22 and the frame-callback and app-data setters store without the lock are atomics.
//
// Log categories: "RuxH264SvcEncoderPlugIn" (plug-in and packetiser),
// "RuxH264SvcEncoderPlugInFrameDrop" (frames not encoded), "RuxH264SvcPace" (PACE), registered by
// RuxH264PlugInInitialize, which must have run.

#include <atomic>
#include <cstdint>

#include "RuxEncoder.h"
#include "RuxH264EncCfg.h"
#include "RuxH264EncSliceTasks.h"
#include "RuxH264Encoder.h"
#include "RuxH264Rtp.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxPace.h"
#include "RuxQueue.h"
#include "RuxRateTracker.h"
#include "RuxThread.h"
#include "RuxVector.h"
#include "RuxYuv420Image.h"

struct RuxVideoFrame;
struct RuxH264SvcEncoderPlugIn;
struct RuxH264SvcEncoderPlugInLentSlice;

#define RUX_H264_SVC_PLUGIN_MAX_SLYRS 3
#define RUX_H264_SVC_PLUGIN_MAX_NON_ASO_THREADS 32
#define RUX_H264_SVC_PLUGIN_PACKET_BUDGET 1200
#define RUX_H264_SVC_PLUGIN_MODE_SVC 0
#define RUX_H264_SVC_PLUGIN_MODE_AVC 2
#define RUX_H264_SVC_PLUGIN_INTRA_REQUESTED 3
// previousCaptureTime before the first frame.
#define RUX_H264_SVC_PLUGIN_NO_CAPTURE_TIME INT64_MAX

// ---- What the plug-in asks of its encoder ----
// The real encoder's table (RuxH264SvcEncoderPlugInRealEncoder) is the default; tests put a
// scripted encoder in its place. `encoder` is the context given with the table. encode runs the
// slice callbacks on the encoder's threads before it returns; the per-picture queries are asked
// from those callbacks and must take no lock the encode call holds.
struct RuxH264SvcEncoderBackend
{
    uint32_t (*encode)(void* encoder, const uint32_t* requestedKinds, const RuxYuv420Image* image,
                       RuxH264EncOutputBufferCallback outputBuffer,
                       RuxH264EncDeliveryCallback deliver, void* userData, int32_t sendRate,
                       uint64_t frameAgeNs);
    uint32_t (*getNumSLyrs)(void* encoder);
    uint32_t (*getNumSQLyrs)(void* encoder);
    uint32_t (*getNumSliceThreads)(void* encoder);
    uint32_t (*isSliceThreadDone)(void* encoder, uint32_t thread);
    uint32_t (*getSliceThreadSLyr)(void* encoder, uint32_t thread);
    uint32_t (*getSQLyrDependencyId)(void* encoder, uint32_t layer);
    uint32_t (*getSQLyrQualityId)(void* encoder, uint32_t layer);
    uint32_t (*getSQLyrTemporalId)(void* encoder, uint32_t layer);
    uint32_t (*isSQLyrIdr)(void* encoder, uint32_t layer);
    uint32_t (*getSQLyrTl0PicIdx)(void* encoder, uint32_t layer);
    uint32_t (*getSQLyrIdrPicId)(void* encoder, uint32_t layer);
    uint32_t (*getSQLyrQp)(void* encoder, uint32_t layer);
    // Status; the NAL unit written into the buffer's bytes.
    uint32_t (*getPrefixNal)(void* encoder, RuxDataBuffer* buffer);
    uint32_t (*getSei)(void* encoder, uint32_t payloadType, RuxDataBuffer* buffer);
    // Parameter sets of spatial layer s: how many (0 when absent), then the SPS (i = 0) and PPSs.
    uint32_t (*getNumParamSets)(void* encoder, uint32_t sLyr);
    const RuxDataBuffer* (*getParamSet)(void* encoder, uint32_t sLyr, uint32_t i);
    uint32_t (*setPacketOverhead)(void* encoder, uint32_t sqLyr, uint32_t tLyr, uint32_t bits);
};
extern const RuxH264SvcEncoderBackend RuxH264SvcEncoderPlugInRealEncoder;

// ---- Records ----
struct RuxH264SvcEncoderPlugInQueuedFrame
{
    RuxYuv420Image image;
    RuxTime wallClock;
    RuxTime captureTime;
    RuxTime pushTime;  // monotonic
    uint32_t parNum;
    uint32_t parDen;
};

struct RuxH264SvcEncoderFrameInfo
{
    uint8_t qp[2];
    int32_t temporalId;
    uint8_t gdDropped;
    uint8_t gdDropped2;
    int32_t temporalLayeringMode;
    int32_t numSLyrs;
};
uint8_t RuxH264SvcEncoderFrameInfoGetQp(const RuxH264SvcEncoderFrameInfo* info, uint32_t sLyr);
int32_t RuxH264SvcEncoderFrameInfoGetTemporalId(const RuxH264SvcEncoderFrameInfo* info);
uint8_t RuxH264SvcEncoderFrameInfoGetGdDropped(const RuxH264SvcEncoderFrameInfo* info);
int32_t RuxH264SvcEncoderFrameInfoGetTemporalLayeringMode(const RuxH264SvcEncoderFrameInfo* info);
int32_t RuxH264SvcEncoderFrameInfoGetNumSLyrs(const RuxH264SvcEncoderFrameInfo* info);

// A slice of an in-order layer held until the slice threads before its own are done; shares the
// encoder's storage.
struct RuxH264SvcEncoderPlugInNonAsoSliceData
{
    RuxDataBuffer slice;
    uint32_t sLyr;
    uint8_t lastSliceForThread;
};
RuxH264SvcEncoderPlugInNonAsoSliceData* RuxH264SvcEncoderPlugInNonAsoSliceDataConstruct(
    RuxH264SvcEncoderPlugInNonAsoSliceData* d, const RuxDataBuffer* slice, uint32_t sLyr,
    uint8_t lastSliceForThread);
RuxH264SvcEncoderPlugInNonAsoSliceData* RuxH264SvcEncoderPlugInNonAsoSliceDataConstructCopy(
    RuxH264SvcEncoderPlugInNonAsoSliceData* d, const RuxH264SvcEncoderPlugInNonAsoSliceData* s);
RuxH264SvcEncoderPlugInNonAsoSliceData* RuxH264SvcEncoderPlugInNonAsoSliceDataAssign(
    RuxH264SvcEncoderPlugInNonAsoSliceData* d, const RuxH264SvcEncoderPlugInNonAsoSliceData* s);
void RuxH264SvcEncoderPlugInNonAsoSliceDataDestruct(RuxH264SvcEncoderPlugInNonAsoSliceData* d);
bool RuxH264SvcEncoderPlugInNonAsoSliceDataSwap(RuxH264SvcEncoderPlugInNonAsoSliceData* a,
                                                RuxH264SvcEncoderPlugInNonAsoSliceData* b);
// Exist for the generic vector only: held slices are never compared, so a call stops the program.
bool RuxH264SvcEncoderPlugInNonAsoSliceDataEqual(const RuxH264SvcEncoderPlugInNonAsoSliceData* a,
                                                 const RuxH264SvcEncoderPlugInNonAsoSliceData* b);
bool RuxH264SvcEncoderPlugInNonAsoSliceDataLess(const RuxH264SvcEncoderPlugInNonAsoSliceData* a,
                                                const RuxH264SvcEncoderPlugInNonAsoSliceData* b);
RUX_VALUE_OPS(RuxH264SvcEncoderPlugInNonAsoSliceData);
RUX_VECTOR_INSTANCE(RuxH264SvcEncoderPlugInNonAsoSliceData);

// The slices of one slice thread held back, and whether its last slice of the layer picture is
// among them. The plug-in keeps one per slice thread, 32 at most.
struct RuxH264SvcEncoderPlugInNonAsoThreadData
{
    RuxVector_RuxH264SvcEncoderPlugInNonAsoSliceData packets;
    uint8_t lastSliceSeen;
};
RuxH264SvcEncoderPlugInNonAsoThreadData* RuxH264SvcEncoderPlugInNonAsoThreadDataConstruct(
    RuxH264SvcEncoderPlugInNonAsoThreadData* d, RuxAllocator* allocator);
void RuxH264SvcEncoderPlugInNonAsoThreadDataDestruct(RuxH264SvcEncoderPlugInNonAsoThreadData* d);

// Called after every successfully encoded frame on the encoder thread, without the plug-in lock.
typedef void (*RuxH264SvcEncoderFrameCallback)(RuxH264SvcEncoderPlugIn* plugIn,
                                               const RuxH264SvcEncoderFrameInfo* info);
// Graceful-degradation signal of the encoder (kind, the input's width and height; valid for the
// call only) when no PACE callback is set, on the encoder thread during the encode call.
typedef void (*RuxH264SvcEncoderGdCallback)(RuxH264SvcEncoderPlugIn* plugIn,
                                            const RuxGdSignal* signal);
// Writes the PACSI of a packet whose first NAL unit is `first` and appends it to out.
typedef bool (*RuxH264SvcEncoderPacsiWriter)(RuxH264SvcEncoderPlugIn* plugIn,
                                             RuxVector_RuxDataBuffer* out,
                                             const RuxDataBuffer* first, bool isIntra,
                                             bool firstPacketOfLayer, bool lastPacketOfLayer,
                                             uint32_t tl0PicIdx, uint32_t idrPicId);

struct RuxH264SvcEncoderPlugIn
{
    RuxEncoder baseClass;
    uint8_t fecEnabled[RUX_H264_SVC_PLUGIN_MAX_SLYRS];
    uint8_t sliceAggregation;
    uint8_t codecVersionSei;
    uint8_t scalabilitySeiSent;
    uint8_t asoAllowed[RUX_H264_SVC_PLUGIN_MAX_SLYRS];
    int32_t mode;
    int32_t packetizationMode;  // -1 automatic, 0 single NAL unit, 1 non-interleaved
    int32_t sourceType;
    RuxH264Encoder encoder;
    const RuxH264SvcEncoderBackend* backend;
    void* backendEncoder;
    RuxQueue inputQueue;
    RuxThread encoderThread;
    RuxMutex lock;
    // Packetisation state of the current frame.
    uint8_t firstPacketSent[RUX_H264_SVC_PLUGIN_MAX_SLYRS];
    uint32_t threadsCompleted[RUX_H264_SVC_PLUGIN_MAX_SLYRS];
    uint32_t lastBaseQp[RUX_H264_SVC_PLUGIN_MAX_SLYRS];
    uint8_t lastTl0;
    uint32_t lastSizeWidth;
    uint32_t lastSizeHeight;
    uint32_t lastFlag;
    int32_t packetBudget;
    int32_t clockRate;
    RuxTime frameWallClock;
    RuxTime previousCaptureTime;
    int32_t intraRequest;
    std::atomic<RuxH264SvcEncoderFrameCallback> frameCallback;
    RuxH264SvcEncoderGdCallback gdCallback;
    RuxH264SvcEncoderPacsiWriter pacsiWriter;
    RuxVector_RuxDataBuffer pendingSlices;
    uint64_t pendingSliceSize;
    // Slice buffers lent to the encoder and not handed back yet. The encoder keeps the one of a
    // slice that fails, so those still here when the encode call returns are freed then.
    RuxH264SvcEncoderPlugInLentSlice* lentSlices;
    // Slice buffers are made once and lent again: spare ones hold bytes nobody else shares (a
    // bounded number is kept); parked ones were still shared (a held slice, the sender) when the
    // packetiser was done with them and are looked at again after the frame. The three lists are
    // guarded by lentLock, under which the plug-in lock is never taken.
    RuxH264SvcEncoderPlugInLentSlice* spareSlices;
    RuxH264SvcEncoderPlugInLentSlice* parkedSlices;
    uint32_t spareSliceCount;
    RuxPlainMutex lentLock;
    // The NAL units of the packet being built (plug-in lock); kept, so that it stops allocating.
    RuxVector_RuxDataBuffer packetNals;
    RuxH264SvcEncoderPlugInNonAsoThreadData
        nonAsoThreadData[RUX_H264_SVC_PLUGIN_MAX_NON_ASO_THREADS];
    uint32_t activeNonAsoThread;
    int32_t currentFrameType;  // 3 IDR, 1 non-IDR with temporal_id 0, 0 otherwise
    int32_t currentFrameMode;
    uint8_t currentFrameStapA;
    uint8_t currentFrameSliceAggregation;
    uint8_t currentFrameAso[RUX_H264_SVC_PLUGIN_MAX_SLYRS];
    RuxDataBuffer scalabilitySei;
    RuxDataBuffer codecVersionSeiBuf;
    uint64_t bytesEncoded;
    uint64_t bytesSent;
    uint32_t rtpTimestampIncrement;
    uint32_t sourceId;
    RuxClientSender* sender;
    RuxAllocator* allocator;
    std::atomic<uint8_t> suspended;
    RuxRateTracker inputRate;
    RuxRateTracker encodedRate;
    RuxRateTracker intraRate;
    // A receiver may send FIRs at any rate: the ignored ones are logged once a second.
    RuxLogRateLimit firIgnoredLog;
    uint32_t intraFrameCount;
    std::atomic<RuxTime> lastFrameRateUpdate;  // 0 restarts the frame-rate measurement
    int32_t avgFrameAgeMs;
    std::atomic<void*> appData;
    // A new target in kbit/s (0: none), stored by RuxH264SvcEncoderPlugInSetTargetBitRate and
    // taken by the encoding thread at its next picture: the bandwidth allocation runs on the
    // network thread, which must never wait for a picture being encoded under the encoder lock.
    std::atomic<uint32_t> pendingTargetKbps;
    void* plugInData;
    RuxPace pace;
    int32_t ageThresholdMs;
    uint8_t resolutionChanged;
    uint8_t synchronous;
    RuxTime constructionTime;      // monotonic
    RuxTime constructionWallTime;  // wall clock
};
RUX_ENCODER_CHECK_BASE_FIRST(RuxH264SvcEncoderPlugIn);

// ---- Construction (slots 0 and 1) ----
// Null, nothing left built, when any step fails.
RuxH264SvcEncoderPlugIn* RuxH264SvcEncoderPlugInConstruct(RuxH264SvcEncoderPlugIn* p,
                                                          const RuxSource* source,
                                                          const RuxMedia* codec,
                                                          RuxClientSender* sender, void* plugInData,
                                                          RuxAllocator* allocator);
void RuxH264SvcEncoderPlugInDestruct(RuxH264SvcEncoderPlugIn* p);
RuxEncoder* RuxH264SvcEncoderPlugInNew(const RuxSource* source, const RuxMedia* codec,
                                       RuxClientSender* sender, void* plugInData,
                                       RuxAllocator* allocator);
void RuxH264SvcEncoderPlugInDelete(RuxEncoder* encoder);
const RuxEncoderPlugInOps* RuxH264SvcEncoderPlugInGetOps(void);
RuxH264SvcEncoderPlugIn* RuxH264SvcEncoderPlugInFromEncoder(RuxEncoder* encoder);

// Puts a scripted encoder in place of the real one (before the first frame).
void RuxH264SvcEncoderPlugInSetBackendForTest(RuxH264SvcEncoderPlugIn* p,
                                              const RuxH264SvcEncoderBackend* backend,
                                              void* encoder);

// ---- Frames ----
// True when the frame was queued, encoded, or dropped by the suspend rule of a sharing source.
bool RuxH264SvcEncoderPlugInSendFrame(RuxH264SvcEncoderPlugIn* p, const RuxVideoFrame* frame,
                                      bool nonBlocking);
// Stops the queue and joins the encoder thread; frames still queued are discarded. Idempotent.
void RuxH264SvcEncoderPlugInStop(RuxH264SvcEncoderPlugIn* p);

// ---- Operation slots reached through the table ----
bool RuxH264SvcEncoderPlugInProcessFrame(RuxEncoder* encoder, const RuxFrameBase* frame);
bool RuxH264SvcEncoderPlugInGetPreferredFormats(RuxEncoder* encoder,
                                                RuxVector_RuxMediaFormat* formats);
bool RuxH264SvcEncoderPlugInGetSupportedFormats(RuxEncoder* encoder,
                                                RuxVector_RuxMediaFormat* formats);
void RuxH264SvcEncoderPlugInSetBitRate(RuxEncoder* encoder, uint32_t bps);
uint32_t RuxH264SvcEncoderPlugInGetFrameRate(RuxEncoder* encoder);
uint32_t RuxH264SvcEncoderPlugInGetMinBitRate(RuxEncoder* encoder);
uint32_t RuxH264SvcEncoderPlugInGetMaxBitRate(RuxEncoder* encoder);
void RuxH264SvcEncoderPlugInGetBitRateRange(RuxEncoder* encoder, uint32_t* minimum,
                                            uint32_t* maximum);
uint32_t RuxH264SvcEncoderPlugInGetPacketCacheSize(RuxEncoder* encoder);
bool RuxH264SvcEncoderPlugInProcessNack(RuxEncoder* encoder, uint16_t sequenceNumber);
void RuxH264SvcEncoderPlugInProcessFir(RuxEncoder* encoder);
void RuxH264SvcEncoderPlugInForceIntra(RuxEncoder* encoder);
void RuxH264SvcEncoderPlugInSetSuspended(RuxEncoder* encoder, uint8_t suspended);
uint32_t RuxH264SvcEncoderPlugInGetMaxNumSLyrs(RuxEncoder* encoder);
void RuxH264SvcEncoderPlugInPause(RuxEncoder* encoder);
void RuxH264SvcEncoderPlugInResume(RuxEncoder* encoder);
bool RuxH264SvcEncoderPlugInUsesRtx(const RuxMedia* codec);
void RuxH264SvcEncoderPlugInSetServerParams(RuxEncoder* encoder, const RuxSize* minResolution,
                                            const RuxSize* maxResolution, uint32_t minFrameRate,
                                            uint32_t maxFrameRate, uint32_t minPixelRate,
                                            uint32_t maxPixelRate, uint32_t minBandwidth,
                                            uint32_t maxBandwidth);
uint32_t RuxH264SvcEncoderPlugInGetVideoQuality(RuxEncoder* encoder);

// ---- Public operations (plug-in first) ----
uint32_t RuxH264SvcEncoderPlugInGetNumThreads(RuxH264SvcEncoderPlugIn* p);
// The result of applying the configuration.
bool RuxH264SvcEncoderPlugInSetNumThreads(RuxH264SvcEncoderPlugIn* p, uint32_t n);
uint32_t RuxH264SvcEncoderPlugInGetNumSLyrs(RuxH264SvcEncoderPlugIn* p);
bool RuxH264SvcEncoderPlugInGetEncCfg(RuxH264SvcEncoderPlugIn* p, RuxH264EncCfg* out);
// out holds up to 8 constructed copies, null after the last; the caller destructs and frees them.
bool RuxH264SvcEncoderPlugInGetSLyrCfg(RuxH264SvcEncoderPlugIn* p, RuxH264EncSLyrCfg** out);
bool RuxH264SvcEncoderPlugInSetParams(RuxH264SvcEncoderPlugIn* p, const RuxH264EncCfg* cfg,
                                      RuxH264EncSLyrCfg* const* sLyrCfgs);
bool RuxH264SvcEncoderPlugInSetOperatingMode(RuxH264SvcEncoderPlugIn* p,
                                             const RuxH264OperatingMode* mode);
bool RuxH264SvcEncoderPlugInSetFrameDimensions(RuxH264SvcEncoderPlugIn* p, uint32_t width,
                                               uint32_t height, uint32_t parNum, uint32_t parDen);
void RuxH264SvcEncoderPlugInGetResolution(RuxH264SvcEncoderPlugIn* p, uint32_t* width,
                                          uint32_t* height);
bool RuxH264SvcEncoderPlugInSetFrameRate(RuxH264SvcEncoderPlugIn* p, uint32_t fps);
uint32_t RuxH264SvcEncoderPlugInGetEncoderFrameRate(RuxH264SvcEncoderPlugIn* p);
uint32_t RuxH264SvcEncoderPlugInGetCurrentFrameRate(RuxH264SvcEncoderPlugIn* p);
uint32_t RuxH264SvcEncoderPlugInGetEncodedFrameRate(RuxH264SvcEncoderPlugIn* p);
uint32_t RuxH264SvcEncoderPlugInGetNumIntraFrames(RuxH264SvcEncoderPlugIn* p);
// Refuses 0. Takes no lock: the target reaches the encoder and PACE before the next picture
// is encoded, so the network thread may call it while a picture is being encoded.
bool RuxH264SvcEncoderPlugInSetTargetBitRate(RuxH264SvcEncoderPlugIn* p, uint32_t kbps);
void RuxH264SvcEncoderPlugInSetFrameCallback(RuxH264SvcEncoderPlugIn* p,
                                             RuxH264SvcEncoderFrameCallback callback);
void RuxH264SvcEncoderPlugInSetAppData(RuxH264SvcEncoderPlugIn* p, void* appData);
void* RuxH264SvcEncoderPlugInGetAppData(RuxH264SvcEncoderPlugIn* p);
bool RuxH264SvcEncoderPlugInSetPreProcessing(RuxH264SvcEncoderPlugIn* p, uint8_t on);
uint32_t RuxH264SvcEncoderPlugInGetActiveCodecVersion(RuxH264SvcEncoderPlugIn* p);
// Own flags (nothing in the system changes them from their construction values).
void RuxH264SvcEncoderPlugInSetPacketizationMode(RuxH264SvcEncoderPlugIn* p, int32_t mode);
void RuxH264SvcEncoderPlugInSetSliceAggregation(RuxH264SvcEncoderPlugIn* p, uint8_t on);
void RuxH264SvcEncoderPlugInSetAsoAllowed(RuxH264SvcEncoderPlugIn* p, uint32_t sLyr, uint8_t on);
void RuxH264SvcEncoderPlugInSetFecEnabled(RuxH264SvcEncoderPlugIn* p, uint32_t sLyr, uint8_t on);
void RuxH264SvcEncoderPlugInSetSynchronous(RuxH264SvcEncoderPlugIn* p, uint8_t on);
void RuxH264SvcEncoderPlugInSetAgeThresholdMs(RuxH264SvcEncoderPlugIn* p, int32_t ms);
void RuxH264SvcEncoderPlugInSetGdCallback(RuxH264SvcEncoderPlugIn* p,
                                          RuxH264SvcEncoderGdCallback callback);
void RuxH264SvcEncoderPlugInSetPacsiWriter(RuxH264SvcEncoderPlugIn* p,
                                           RuxH264SvcEncoderPacsiWriter writer);

// ---- PACE (RuxPace.h) ----
// These take the plug-in lock, then PACE's: a PACE callback must not call them.
void RuxH264SvcEncoderPlugInEnablePace(RuxH264SvcEncoderPlugIn* p);
void RuxH264SvcEncoderPlugInDisablePace(RuxH264SvcEncoderPlugIn* p);
void RuxH264SvcEncoderPlugInSetPaceCallback(RuxH264SvcEncoderPlugIn* p, RuxPaceCallback callback);
void RuxH264SvcEncoderPlugInSetPaceCallbackData(RuxH264SvcEncoderPlugIn* p, void* callbackData);
void RuxH264SvcEncoderPlugInSetPaceMinPixelRateThreshold(RuxH264SvcEncoderPlugIn* p,
                                                         uint32_t level);
void RuxH264SvcEncoderPlugInSetMaxInputParams(RuxH264SvcEncoderPlugIn* p, uint32_t width,
                                              uint32_t height, uint32_t fps);
void RuxH264SvcEncoderPlugInSetPaceFullResolutionOnly(RuxH264SvcEncoderPlugIn* p, bool flag);
// PACE lock only: a PACE callback may call them.
void RuxH264SvcEncoderPlugInSetPaceMaxNumberOfFrameRatePoints(RuxH264SvcEncoderPlugIn* p,
                                                              uint32_t n);
void RuxH264SvcEncoderPlugInSetPaceLowRateHdMode(RuxH264SvcEncoderPlugIn* p, bool flag);

// ---- Packetisation (slice callbacks of the encoder) ----
RuxDataBuffer* RuxH264SvcEncoderPlugInAllocSliceBuffer(uint32_t thread, uint32_t* budget,
                                                       void* plugIn);
void RuxH264SvcEncoderPlugInProcessEncodedBuffer(uint32_t thread, RuxDataBuffer* slice,
                                                 void* plugIn);
// The default pacsiWriter: X 1, Y 1, A = C = isIntra, S, E, TL0PICIDX, IDRPICID, 8 bytes.
bool RuxH264SvcEncoderPlugInWritePacsi(RuxH264SvcEncoderPlugIn* p, RuxVector_RuxDataBuffer* out,
                                       const RuxDataBuffer* first, bool isIntra,
                                       bool firstPacketOfLayer, bool lastPacketOfLayer,
                                       uint32_t tl0PicIdx, uint32_t idrPicId);
// Tells the encoder the nominal overhead per packet of every SQ and temporal layer.
bool RuxH264SvcEncoderPlugInUpdatePacketOverhead(RuxH264SvcEncoderPlugIn* p);
