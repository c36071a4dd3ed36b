#pragma once
// PACE: the server-driven choice of the sending operating point of one encoder plug-in.
//
// Three parties feed it. The conference server sends limits for the stream (slot 24 of the encoder
// plug-in: RuxPaceSetServerParams); the application gives the capture maximum
// (RuxPaceSetMaxInputParams), which builds a ladder of three resolutions (full, three quarters,
// half) with two frame-rate points each (full and half rate); the plug-in gives the encoder's
// size, frame rate, spatial layer count, operating mode and target bitrate, and calls RuxPaceUpdate
// after every encoded frame. Per ladder point PACE keeps nine thresholds and turns the inputs into
// nine hysteresis flags over a 20 s window; at most once every 5 s (strictly more than 5 s apart)
// it searches the ladder for the point the flags allow and records a recommendation (resolution,
// frame rate, operating mode, bitrate) in its RuxPaceInfo. PACE never reconfigures the encoder:
// the application's callback receives the recommendation and applies it.
//
// Memory: a RuxPace lives in storage its owner provides (the encoder plug-in record embeds it) and
// owns nothing but its lock; RuxPaceConstruct makes it, RuxPaceDestruct ends it. No allocation
// after construction.
//
// Threads and locks: `lock` (recursive) guards every field; every operation below takes it, except
// RuxPaceHasCallback (an atomic read) and the pure functions at the end. Lock order: the encoder
// plug-in's lock may be held when a PACE operation is called (slot 24 and the application's setters
// run under it), never the reverse: PACE never calls into the plug-in except through the
// application's callback, and RuxPaceUpdate must be called WITHOUT the plug-in lock.
//
// The callback: RuxPaceUpdate calls it on the thread that encoded the frame, holding only `lock`,
// whenever a change flag of the recommendation is set; the flags it saw are cleared when it
// returns. Without a callback the flags accumulate and are all reported at the first frame after
// one is set. While it runs the callback:
//   - reads the recommendation through the RuxPaceInfoGet* accessors (valid during the call only);
//   - may call any PACE operation (the lock is recursive) and plug-in operations that do not take
//     the plug-in lock, such as RuxH264SvcEncoderPlugInSetOperatingMode (which re-enters
//     RuxPaceSetEncoderParams);
//   - must NOT call plug-in operations that take the plug-in lock (slot 24, the plug-in's PACE
//     setters other than the frame-rate-point and low-rate HD ones), which would invert the lock
//     order, and must not destroy the plug-in or PACE.
//
// Log category "RuxH264SvcPace" (registered by the H.264 plug-in module).

#include <atomic>

#include "RuxAllocator.h"
#include "RuxH264EncCfg.h"  // RuxH264OperatingMode
#include "RuxMutex.h"
#include "RuxShowParameters.h"  // RuxSize
#include "RuxTime.h"
#include "RuxTypes.h"

#define RUX_PACE_MAX_RESOLUTIONS 3
#define RUX_PACE_MAX_FRAME_RATES 2
#define RUX_PACE_NUM_HIST 9
#define RUX_PACE_MAX_LAYER_RATES 3
// Server limits equal to 0 or to this value are absent.
#define RUX_PACE_INVALID_LIMIT 4294967295u

// Threshold kinds (index into thresh, histFlag, timeOver, lastUpdateTime, prevTime).
enum RuxPaceHistIdx : uint32_t
{
    RUX_PACE_PR_MIN_TO_ALLOW_1SL = 0,
    RUX_PACE_PR_MIN_TO_FORCE_3SL = 1,
    RUX_PACE_BW_MIN_TO_FORCE_AT_LEAST_2SL = 2,
    RUX_PACE_BW_MIN_TO_FORCE_3SL = 3,
    RUX_PACE_BW_MIN_TO_ALLOW_LOW_BITRATE_MODE = 4,
    RUX_PACE_TARGET_MAX_FOR_RESOLUTION_CHANGE = 5,
    RUX_PACE_TARGET_MAX_FOR_LOW_BITRATE_MODE = 6,
    RUX_PACE_TARGET_MIN_TO_ALLOW_2SL = 7,
    RUX_PACE_TARGET_MIN_TO_ALLOW_3SL = 8,
};

// ---- Recommendation ----
// Read only through the accessors below.
struct RuxPaceInfo
{
    uint8_t resolutionChanged;
    uint8_t frameRateChanged;
    uint8_t bitRateChanged;
    uint8_t operatingModeChanged;
    RuxSize size;  // recommended
    uint32_t frameRate;
    RuxH264OperatingMode operatingMode;
    uint32_t bitRate;
    uint32_t maxBitRate;  // 0: no upper limit
    RuxSize prevSize;     // what PACE believes is being encoded
};

// Zero-fill a record.
RuxPaceInfo* RuxPaceInfoConstruct(RuxPaceInfo* info);
void RuxPaceInfoDestruct(RuxPaceInfo* info);
uint8_t RuxPaceInfoGetResolutionChanged(const RuxPaceInfo* info);
uint8_t RuxPaceInfoGetFrameRateChanged(const RuxPaceInfo* info);
uint8_t RuxPaceInfoGetBitRateChanged(const RuxPaceInfo* info);
uint8_t RuxPaceInfoGetOperatingModeChanged(const RuxPaceInfo* info);
uint32_t RuxPaceInfoGetWidth(const RuxPaceInfo* info);
uint32_t RuxPaceInfoGetHeight(const RuxPaceInfo* info);
uint32_t RuxPaceInfoGetPrevWidth(const RuxPaceInfo* info);
uint32_t RuxPaceInfoGetPrevHeight(const RuxPaceInfo* info);
uint32_t RuxPaceInfoGetFrameRate(const RuxPaceInfo* info);
uint32_t RuxPaceInfoGetBitRate(const RuxPaceInfo* info);
uint32_t RuxPaceInfoGetMaxBitRate(const RuxPaceInfo* info);
const RuxH264OperatingMode* RuxPaceInfoGetOperatingMode(const RuxPaceInfo* info);

// The application's handler (see the callback rules above).
typedef void (*RuxPaceCallback)(void* callbackData, const RuxPaceInfo* info);

// ---- State ----
struct RuxPaceServerParams
{
    RuxSize RESmin;
    bool RESminValid;
    RuxSize RESmax;
    bool RESmaxValid;
    uint32_t FRmin;
    bool FRminValid;
    uint32_t FRmax;
    bool FRmaxValid;
    uint32_t PRmin;
    bool PRminValid;
    uint32_t PRmax;
    bool PRmaxValid;
    uint32_t BWmin;
    bool BWminValid;
    uint32_t BWmax;
    bool BWmaxValid;
    bool serverParamsReceived;
};

// One resolution of the ladder with its frame-rate points (index 0 the full frame rate).
struct RuxPaceOperatingPoint
{
    RuxSize size;
    uint32_t frameRate[RUX_PACE_MAX_FRAME_RATES];
    uint32_t allowedSLyrs[RUX_PACE_MAX_FRAME_RATES];  // last allowed layer count; 0 not evaluated
    uint32_t maxSLyrs[RUX_PACE_MAX_FRAME_RATES];      // layer cap by picture area
    uint32_t thresh[RUX_PACE_MAX_FRAME_RATES][RUX_PACE_NUM_HIST];
    uint8_t histFlag[RUX_PACE_MAX_FRAME_RATES][RUX_PACE_NUM_HIST];
    int64_t timeOver[RUX_PACE_MAX_FRAME_RATES][RUX_PACE_NUM_HIST];  // ns above, current window
    uint32_t currentFrameRateIdx;
};

struct RuxPaceEncoderParams
{
    RuxPaceOperatingPoint ops[RUX_PACE_MAX_RESOLUTIONS];  // index 0 the largest resolution
    uint32_t numResolutions;  // points the search and the hysteresis use: 3, or 1 (full only)
    uint32_t numFrameRates;   // 2 or 1
    uint32_t currentResolution;
    uint32_t currentFrameRate;
    uint32_t numSLyrs;
    uint32_t ThreshLevel;
    uint32_t targetBitrate;
    uint32_t bwMinInUse;
    uint32_t minOpIdx;
    RuxH264OperatingMode currentOperatingMode;
    RuxTime lastUpdateTime[RUX_PACE_NUM_HIST];  // start of the hysteresis window; 0 none yet
    RuxTime prevTime[RUX_PACE_NUM_HIST];        // last hysteresis run
    bool encoderParamsSet;
};

struct RuxPace
{
    RuxPaceServerParams serverParams;
    RuxPaceEncoderParams encoderParams;
    RuxSize maxInputSize;
    uint32_t maxInputFrameRate;
    RuxPaceInfo info;
    std::atomic<RuxPaceCallback> callback;  // read without the lock by RuxPaceHasCallback
    void* callbackData;
    RuxMutex lock;
    bool enabled;
    uint32_t minPixelRateThreshold;  // 0 low, 1 medium, 2 high
    uint32_t layerRates[RUX_PACE_MAX_LAYER_RATES];
    uint32_t numLayerRates;
    bool fullResolutionOnly;
    RuxTime lastServerResponseTime;
    bool encoderProducedFrame;
    RuxSize encoderSize;
    bool lowRateHd;
    RuxAllocator* allocator;
};

// ---- Life ----
// Zero-fills the storage and sets the construction values (off, no limits, targetBitrate
// 4294967295, 3 resolutions, 2 frame-rate points); null when the lock cannot be made.
RuxPace* RuxPaceConstruct(RuxPace* pace, RuxAllocator* allocator);
// Destroys the lock. No thread may be inside a PACE operation.
void RuxPaceDestruct(RuxPace* pace);

// ---- Application settings (reached through the plug-in's public operations) ----
// Switching from off to on resets every hysteresis flag and timer.
void RuxPaceEnable(RuxPace* pace, bool on);
bool RuxPaceIsEnabled(RuxPace* pace);
void RuxPaceSetCallback(RuxPace* pace, RuxPaceCallback callback);
void RuxPaceSetCallbackData(RuxPace* pace, void* callbackData);
void* RuxPaceGetCallbackData(RuxPace* pace);
bool RuxPaceHasCallback(RuxPace* pace);
// Threshold level 0 low, 1 medium, 2 high (others act as 0); recomputes the thresholds, keeps the
// flags.
void RuxPaceSetMinPixelRateThreshold(RuxPace* pace, uint32_t level);
// 1 or 2 (0 is taken as 1, above 2 as 2). The ladder is not rebuilt.
void RuxPaceSetMaxNumberOfFrameRatePoints(RuxPace* pace, uint32_t n);
uint32_t RuxPaceGetMaxNumberOfFrameRatePoints(RuxPace* pace);
// Limits the search to the full size, or lifts that limit. The ladder always holds all three
// resolutions, so this may come before or after the capture maximum.
void RuxPaceSetFullResolutionOnly(RuxPace* pace, bool flag);
bool RuxPaceGetFullResolutionOnly(RuxPace* pace);
// 1..3 resolutions searched (above 3 taken as 3, 0 as 1).
void RuxPaceSetNumResolutionPoints(RuxPace* pace, uint32_t n);
void RuxPaceSetLowRateHdMode(RuxPace* pace, bool flag);
// Builds the ladder from the capture maximum (also while off) and resets flags and timers.
void RuxPaceSetMaxInputParams(RuxPace* pace, uint32_t width, uint32_t height, uint32_t fps);

// ---- Plug-in inputs ----
// Whenever the encoder configuration or operating mode changes (mode may be null; rebuilt: the
// encoder rebuilt its layers). Matches the encoder to the ladder; answers whether PACE is on.
bool RuxPaceSetEncoderParams(RuxPace* pace, uint32_t width, uint32_t height, uint32_t fps,
                             uint32_t numSLyrs, const RuxH264OperatingMode* mode, bool rebuilt);
void RuxPaceSetCurrentOperatingMode(RuxPace* pace, const RuxH264OperatingMode* mode);
// Each new measured input frame rate.
void RuxPaceSetMeasuredFrameRate(RuxPace* pace, uint32_t fps);
// Before RuxPaceUpdate, once the encoder produced a frame.
void RuxPaceSetEncoderProducedFrame(RuxPace* pace, bool flag);
bool RuxPaceGetEncoderProducedFrame(RuxPace* pace);
// Slot 7 (bits per second). Needs no plug-in lock.
void RuxPaceSetTargetBitrate(RuxPace* pace, uint32_t bps);
// Slot 24, under the plug-in lock. The same eight values again change and log nothing.
void RuxPaceSetServerParams(RuxPace* pace, const RuxSize* RESmin, const RuxSize* RESmax,
                            uint32_t FRmin, uint32_t FRmax, uint32_t PRmin, uint32_t PRmax,
                            uint32_t BWmin, uint32_t BWmax);
// After every encoded frame, on the encoding thread, WITHOUT the plug-in lock: the bitrate of each
// spatial layer (bps; at most 3 are kept). Runs the decision when more than 5 s passed since the
// last one and calls the callback when a change flag is set. Nothing while off.
void RuxPaceUpdate(RuxPace* pace, const uint32_t* layerBitRates, uint32_t count);
// The encoder's graceful-degradation event (kind 1 downsample, 2 upsample; the other values are
// accepted and unused), under the plug-in lock: moves the largest resolution the search may pick.
void RuxPaceSetGdParams(RuxPace* pace, uint32_t value0, uint32_t value1, int32_t kind,
                        const uint32_t* layerValues0, const uint32_t* layerValues1);
// When the plug-in restarts its frame-rate measurement: clears the windows and time counts.
void RuxPaceEncodeParamsResetHisteresis(RuxPace* pace);
// RuxPaceEncodeParamsResetHisteresis, then every flag to its default (1,0,1,1,0,1,1,1,1).
void RuxPaceEncoderParamsResetHistFlags(RuxPace* pace);

// ---- Recommendation getters (under the lock) ----
bool RuxPaceGetResolutionChanged(RuxPace* pace);
bool RuxPaceGetOperatingModeChanged(RuxPace* pace);
void RuxPaceGetOperatingMode(RuxPace* pace, RuxH264OperatingMode* mode);
uint32_t RuxPaceGetWidth(RuxPace* pace);
uint32_t RuxPaceGetHeight(RuxPace* pace);
uint32_t RuxPaceGetPrevWidth(RuxPace* pace);
uint32_t RuxPaceGetPrevHeight(RuxPace* pace);

// ---- Decision steps (under the lock; public for tests) ----
// Allowed layers of each frame-rate point of resolution r (stored in op->allowedSLyrs); answers
// whether a point is usable and its index in *frameRateIdx. *lowRate is only ever set.
bool RuxPaceFindAllowedSLsForResolution(RuxPace* pace, uint32_t numResolutions, uint32_t r,
                                        RuxPaceOperatingPoint* op, uint32_t PRmin,
                                        uint32_t* frameRateIdx, bool* lowRate);
// The search over the ladder: the largest usable resolution, or with preferHigherFrameRate the one
// that gives up resolution for a higher frame rate. Answers whether any point was usable.
bool RuxPaceFindAllowedSLsBasedOnEncoderParams(RuxPace* pace, bool preferHigherFrameRate,
                                               bool* changed, uint32_t* resolution,
                                               uint32_t* frameRateIdx, bool* lowRate);

// ---- Pure functions ----
// bps to recommend for a minimum bandwidth at a threshold level; at least 50000.
uint32_t RuxPaceBitRateFromBWmin(uint32_t bw, uint32_t level);
void RuxPaceOperatingModeFromLayers(RuxH264OperatingMode* mode, uint32_t allowedSLyrs,
                                    bool lowRate);
// Equal rate and scalability levels (complexity is not compared).
bool RuxPaceOperatingModeEqual(const RuxH264OperatingMode* a, const RuxH264OperatingMode* b);
// The log name of a threshold kind; "error" for any other index.
const char* RuxPaceHistIdxGetName(uint32_t histIdx);
// The threshold of one kind for a point (even width and height, frame rate) at a threshold level.
uint32_t RuxPaceThreshold(uint32_t histIdx, uint32_t width, uint32_t height, uint32_t fps,
                          uint32_t level);
// Spatial layer cap of a picture area: 1 below 57600, 2 below 230400, else 3.
uint32_t RuxPaceMaxSLyrsForSize(uint32_t width, uint32_t height);
