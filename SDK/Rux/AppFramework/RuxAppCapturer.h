#pragma once
// RuxAppCapturer: the part of the application object that turns the local camera into the local
// participant's video source and feeds the renderer's self view. It chooses the camera mode under
// the CPU and aspect-ratio limits, crops every camera picture to the aspect, converts it to 4:2:0
// and scales it by the downsampling ratio, and runs the video and preview state machines, which
// share the camera: it starts with whichever starts first and stops with whichever stops last.
//
// Ownership: the caller provides the storage; the capturer owns its camera source record (built
// from its allocator) and borrows the camera, the participant, the resource monitor and the
// preview renderer, which must outlive it (or be cleared first).
//
// Threads: the client core calls from its threads; camera frames arrive on the camera's capture
// thread. `lock` guards the states and the source pointer and is held only briefly; `sendLock` is
// taken before `lock` by video stop, so a frame being handed on finishes before the source goes;
// `cameraLock` is taken after releasing `lock` and serialises camera changes. States and fields
// that the capture thread reads are atomics.
//
// States: 0 idle, 1 starting, 2 running, 3 stopping. Every start answers true when it succeeded or
// the thing was already running, and false with its state back at 0 when a step failed.
//
// Log category "RuxAppFramework" (RuxAppFramework.h).

#include <atomic>

#include "RuxAllocator.h"
#include "RuxDesktopCapturer.h"
#include "RuxDtmfGenerator.h"
#include "RuxH264EncCfg.h"
#include "RuxH264SvcEncoderPlugIn.h"
#include "RuxLocalSource.h"
#include "RuxMediaFormat.h"
#include "RuxMediaFrame.h"
#include "RuxMutex.h"
#include "RuxQueue.h"
#include "RuxRateTracker.h"
#include "RuxThread.h"
#include "RuxTime.h"
#include "RuxTypes.h"
#include "RuxVideoCapturer.h"
#include "RuxVideoCapturerCapability.h"
#include "RuxVideoFrame.h"
#include "RuxVideoTemporalFilter.h"
#include "RuxWindowCapturer.h"
#include "RuxYuv420Image.h"

struct RuxAppCapturer;
struct RuxAppParticipant;
struct RuxEncoder;
struct RuxAppRenderer;
struct RuxAudioAES;
struct RuxAudioCapturer;
struct RuxAudioVad;
struct RuxAudioOldAgc;
struct RuxAudioNoiseSuppressor;
struct RuxAudioNoiseAttenuator;
struct RuxLocalParticipant;
struct RuxResourceMonitor;

// Information events (kind, record).
enum
{
    RUX_APP_CAPTURER_EVENT_CAMERA_INFO = 0,  // RuxAppCapturerCameraInfo
    RUX_APP_CAPTURER_EVENT_ENCODE_INFO = 1,  // RuxAppCapturerEncodeInfo
    RUX_APP_CAPTURER_EVENT_WINDOW_GONE = 2,  // no record
};

// Bits of `flags`.
enum
{
    RUX_APP_CAPTURER_FLAG_BANDWIDTH_DOWNSAMPLING = 0x2,
    RUX_APP_CAPTURER_FLAG_BANDWIDTH_HALF_RATE = 0x8,
    RUX_APP_CAPTURER_FLAG_PACE_MINIMUM_DOWNSAMPLING = 0x10,
    RUX_APP_CAPTURER_FLAG_USER_DOWNSAMPLING = 0x20,
};

struct RuxAppCapturerCameraInfo
{
    uint32_t captureWidth;
    uint32_t captureHeight;
    uint32_t captureRate;
    uint32_t format;  // media format code
};

struct RuxAppCapturerEncodeInfo
{
    uint32_t encodeWidth;
    uint32_t encodeHeight;
    uint32_t encodeRate;        // halved when a half-rate flag is set
    uint32_t scaleNumerator;    // (dsNum x userDsNum) squared
    uint32_t scaleDenominator;  // (dsDen x userDsDen) squared
    uint32_t spatialLayers;     // 0 without encoder
    bool cpuHalfRate;
    bool bwHalfRate;
};

// After an encoder was configured (isApplication: a share's encoder).
typedef void (*RuxAppCapturerEncoderConfiguredCallback)(RuxAppCapturer* capturer,
                                                        RuxEncoder* encoder, bool isApplication,
                                                        void* userData);
// Video statistics of the running camera or external video.
struct RuxAppCapturerVideoStatistics
{
    uint32_t sendRate;          // bps, of the video local source
    uint32_t captureRate;       // captured frames per second
    uint32_t currentFrameRate;  // of the encoder plug-in (0 without encoder)
    uint32_t encodedFrameRate;
    uint32_t intraFrames;
};

typedef void (*RuxAppCapturerEventCallback)(RuxAppCapturer* capturer, uint32_t kind,
                                            const void* record, void* userData);
// Decodes one MJPEG picture into the three planes of a width x height 4:2:0 image.
typedef bool (*RuxAppCapturerMjpegDecoder)(uint8_t* y, size_t yPitch, uint8_t* u, size_t uPitch,
                                           uint8_t* v, size_t vPitch, const void* data,
                                           uint64_t size, uint32_t width, uint32_t height);

// One per camera (or for the application's external video).
struct RuxAppCapturerVideoSource
{
    RuxAppCapturer* capturer;
    RuxLocalSource localSource;
    bool localSourceValid;
    std::atomic<RuxEncoder*> encoder;  // while the media session has one for the source
    RuxVideoCapturerCapability cameraMode;
    bool cameraModeValid;
    uint32_t captureWidth, captureHeight;
    uint32_t modeFrameRate;
    RuxMediaFormat format;
    uint32_t cropWidth, cropHeight;
    uint32_t captureRate;   // frame rate the camera runs at
    uint32_t cpuFrameRate;  // frame rate the CPU limit allows at the crop size
    // Read on the capture thread, written by PACE, CPU actions and the user's settings.
    std::atomic<uint32_t> encodeRate;
    std::atomic<uint32_t> configuredEncodeRate;
    std::atomic<bool> cpuHalfRate, bwHalfRate;
    std::atomic<uint32_t> encodePeriod;     // every n-th captured frame is processed
    std::atomic<uint32_t> previewPeriod;    // every n-th processed frame is shown
    uint32_t frameCount;                    // capture thread only
    RuxRateTracker captureRateTracker;      // window 1 s
    RuxVideoTemporalFilter temporalFilter;  // capture thread only
    RuxYuv420Image lastImage;               // capture thread only
    std::atomic<bool> holdImage;            // keep sending lastImage
    RuxString name;
    bool parCropAdjusted;  // capture thread only: the crop follows the first frame's PAR
};

// One running window share (the window capturer's user data).
struct RuxAppCapturerShare
{
    RuxAppCapturer* capturer;
    RuxLocalSource localSource;  // type application
    std::atomic<RuxEncoder*> encoder;
    uint32_t lastWidth, lastHeight;  // capture thread only
};

// One per microphone, or for the application's external audio (the microphone's callback data).
struct RuxAppCapturerAudioSource
{
    RuxAppCapturer* capturer;
    RuxLocalSource localSource;  // type audio, named after the microphone
    bool localSourceValid;
    uint32_t sampleRate;
    uint32_t channels;
    uint32_t bitsPerSample;
    uint32_t packetInterval;  // ms
};

// The thread "AudioEncoderThread" that hands processed frames to the audio local source.
struct RuxAppCapturerAudioEncodeThread
{
    RuxAllocator* allocator;
    RuxString name;
    RuxThread thread;
    RuxQueue queue;  // 10 events
    RuxLocalSource localSource;
};

// A queued frame (type 1: audio frame).
struct RuxAppCapturerAudioEvent
{
    uint32_t type;
    bool frameValid;
    RuxMediaFrame frame;
};

#define RUX_APP_CAPTURER_AUDIO_QUEUE 10
#define RUX_APP_CAPTURER_DTMF_SCRATCH 3840  // 40 ms of two channels at 48000 Hz

struct RuxAppCapturer
{
    RuxMutex lock;      // states and source pointers
    RuxMutex sendLock;  // a frame on its way out, video stop
    uint32_t aspectWidth, aspectHeight;
    uint32_t maxPixelRate;
    uint32_t cpuPixelRate;
    bool useCpuLimit;
    bool downsamplingEnabled;
    std::atomic<uint32_t> maxSendBitRate;  // user limit of the video send bit rate
    std::atomic<bool> bitRateMode;
    uint32_t maxEncodeRate;
    std::atomic<uint32_t> previewRate;
    uint32_t minEncodeRate;
    std::atomic<RuxTime> lastBandwidthSample;
    std::atomic<uint32_t> userDsNum, userDsDen;
    std::atomic<uint32_t> bwDsNum, bwDsDen;
    std::atomic<uint32_t> dsNum, dsDen;
    std::atomic<uint32_t> avgSendBandwidth;
    std::atomic<uint32_t> cpuDsNum, cpuDsDen;     // CPU downsampling ratio
    std::atomic<uint32_t> cpuFrameRateDivisor;    // 1 or 2
    std::atomic<uint32_t> lastCpuAction;          // 9: none
    std::atomic<uint32_t> baseLayerBitRateLimit;  // lower bound of the base layer's limit, bps
    std::atomic<bool> lowRateHdMode;
    bool paceDisabled;
    RuxH264OperatingMode paceOperatingMode;
    uint32_t minPixelRateThreshold;  // 0..2
    uint32_t gdFrameRatePreference;  // 0, 1
    RuxAppCapturerEncoderConfiguredCallback encoderConfiguredCallback;
    RuxH264SvcEncoderFrameInfo encodedFrameInfo;  // the last encoded frame's; under lock
    uint32_t maxEncodeThreads;
    RuxAppCapturerEventCallback eventCallback;
    RuxAppCapturerMjpegDecoder mjpegDecoder;
    RuxVideoCapturer* camera;
    RuxMutex cameraLock;  // camera changes
    std::atomic<uint32_t> videoState, previewState;
    bool cameraChanging;
    std::atomic<bool> temporalFilterEnabled;  // camera pictures pass the temporal filter
    RuxAppRenderer* previewRenderer;          // under lock
    RuxResourceMonitor* resourceMonitor;
    RuxAppParticipant** participant;
    RuxLocalParticipant* localParticipant;
    RuxAudioAES* echoSuppressor;
    void* userData;
    RuxAllocator* allocator;
    uint32_t rotation;
    std::atomic<uint32_t> flags;
    RuxAppCapturerVideoSource* videoSource;    // the camera's; under lock
    RuxAppCapturerVideoSource* externalVideo;  // the application's; under lock
    RuxWindowCapturer* windowCapturer;         // built at the first window share
    RuxAppCapturerShare* windowShare;          // under lock
    std::atomic<uint32_t> windowShareState;
    std::atomic<bool> windowShareGone;  // the window went away; the record waits for a stop
    std::atomic<uint32_t> windowShareFps;
    std::atomic<bool> shareActive;
    RuxDesktopCapturer* desktopCapturer;  // built at the first screen share
    RuxAppCapturerShare* desktopShare;    // under lock
    std::atomic<uint32_t> desktopShareState;
    std::atomic<uint32_t> desktopShareFps;
    // ---- Microphone chain (RuxAppCapturerMicrophone.cpp) ----
    RuxMutex microphoneLock;  // microphone changes; taken after releasing lock
    RuxMutex audioSendLock;   // a frame on its way to the queue, encode-thread stop
    RuxAudioCapturer* microphone;
    RuxAppCapturerAudioSource* audioSource;  // the microphone's; under lock
    RuxAppCapturerAudioSource* externalAudio;
    std::atomic<uint32_t> audioState, audioSendState;
    std::atomic<bool> audioMuted;
    std::atomic<bool> forceCaptureEnergy;
    std::atomic<int32_t> micLevelDb;
    RuxAppCapturerAudioEncodeThread* audioEncodeThread;  // under audioSendLock
    // The chain objects, from microphone selection to microphone change; the frame thread's.
    RuxAudioVad* vad;
    uint32_t vadRate, vadChannels;
    RuxAudioOldAgc* agc;
    uint32_t agcRate, agcChannels, agcFrame;
    RuxAudioNoiseSuppressor* noiseSuppressor;
    uint32_t noiseSuppressorSkippedLength;  // the frame length last passed unsuppressed, 0: none
    RuxAudioNoiseAttenuator* noiseAttenuator;
    RuxDtmfGenerator dtmf;
    RuxMutex dtmfLock;
    int16_t dtmfScratch[RUX_APP_CAPTURER_DTMF_SCRATCH];
    RuxTime externalAudioTime;  // ns
};

// ---- Life cycle ----
// Binds the participant when one is given (its local participant and echo suppressor). Null,
// with everything undone, on failure.
// paceOperatingMode null: the default operating mode, and paceDisabled is not taken.
RuxAppCapturer* RuxAppCapturerConstruct(RuxAppCapturer* capturer, uint32_t aspectWidth,
                                        uint32_t aspectHeight, uint32_t maxPixelRate,
                                        const RuxH264OperatingMode* paceOperatingMode,
                                        bool paceDisabled, RuxResourceMonitor* resourceMonitor,
                                        RuxAppCapturerEventCallback eventCallback,
                                        RuxAppParticipant** participant, void* userData,
                                        RuxAllocator* allocator);
// Stops video and preview, drops the camera and the external video.
void RuxAppCapturerDestruct(RuxAppCapturer* capturer);
// Binds a participant: its local participant carries the capturer's sources from now on. False
// when one is bound already.
bool RuxAppCapturerSetParticipant(RuxAppCapturer* capturer, RuxAppParticipant** participant);
// Stops sending (the camera keeps running for a preview), drops the local sources and forgets the
// participant; the downsampling and half-rate state start afresh. False when none is bound.
bool RuxAppCapturerClearParticipant(RuxAppCapturer* capturer);

// ---- Camera ----
// Chooses the camera's mode from capabilities (null or empty: the camera's own list) and selects
// it; the camera stays idle. A camera change stops video and preview and starts again what ran.
// Null drops the camera. False when no mode is usable ("%s not supported") or a restart failed
// (then no camera is selected).
bool RuxAppCapturerSetCamera(RuxAppCapturer* capturer, RuxVideoCapturer* camera,
                             const RuxVector_RuxVideoCapturerCapability* capabilities,
                             bool skipSlowModes);
RuxVideoCapturer* RuxAppCapturerGetCamera(RuxAppCapturer* capturer);

// ---- Video and preview ----
// Video needs a bound participant (the camera's local source is added to it).
bool RuxAppCapturerStartVideo(RuxAppCapturer* capturer);
void RuxAppCapturerStopVideo(RuxAppCapturer* capturer);
bool RuxAppCapturerStartPreview(RuxAppCapturer* capturer, RuxAppRenderer* renderer);
void RuxAppCapturerStopPreview(RuxAppCapturer* capturer);

// ---- External video ----
// Drops the camera and sends the application's frames instead, as a source
// "Application-External-Video" of that size and rate. A rate of 0 is refused (the encode and
// preview periods divide by it); so is a start without a bound participant.
bool RuxAppCapturerStartExternalVideo(RuxAppCapturer* capturer, const RuxMediaFormat* format,
                                      uint32_t width, uint32_t height, uint32_t frameRate);
// Runs the frame path on the frame while external video runs; answers whether it did.
bool RuxAppCapturerSendExternalVideoFrame(RuxAppCapturer* capturer, const RuxVideoFrame* frame);
void RuxAppCapturerStopExternalVideo(RuxAppCapturer* capturer);

// ---- Window share ----
// Shares the window as an application source named `name`, one frame per 1 / windowShareFps s.
bool RuxAppCapturerStartWindowShare(RuxAppCapturer* capturer, const RuxWindowId* window,
                                    const char* name);
void RuxAppCapturerStopWindowShare(RuxAppCapturer* capturer);
// 1..30, when different; used at the next share start.
void RuxAppCapturerSetWindowShareFps(RuxAppCapturer* capturer, uint32_t fps);
// Shares a whole screen as the source "Desktop", one frame per 1 / desktopShareFps s. The second
// argument is not read.
bool RuxAppCapturerStartScreenShare(RuxAppCapturer* capturer, const void* unused,
                                    RuxScreen* screen);
void RuxAppCapturerStopScreenShare(RuxAppCapturer* capturer);
void RuxAppCapturerSetDesktopShareFps(RuxAppCapturer* capturer, uint32_t fps);
// While a window share runs: the video statistics of its local source and encoder, capture rate 0.
bool RuxAppCapturerGetWindowShareStatistics(RuxAppCapturer* capturer,
                                            RuxAppCapturerVideoStatistics* out);
// The window capturer's handlers (public for tests).
bool RuxAppCapturerOnWindowCapturerSample_(RuxWindowCapturer* windowCapturer,
                                           const RuxVideoFrame* frame, void* share);
void RuxAppCapturerOnWindowClosed_(RuxWindowCapturer* windowCapturer, int32_t event, int32_t width,
                                   int32_t height, void* share);

// ---- Send bit rate ----
// The limit for a w x h picture before the user limit: above 2000000 pixels p/2 + 2000000, above
// 570000 p/3 + 1200000, above 200000 2p + 250000, else 9p/4 + 200000.
uint32_t RuxAppCapturerSendBitRateFor(uint32_t width, uint32_t height);
// Both re-apply the limit to running video when the value changes.
void RuxAppCapturerSetMaxVideoSendBitRate_(RuxAppCapturer* capturer, uint32_t bitsPerSecond);
void RuxAppCapturerSetBitRateMode(RuxAppCapturer* capturer, bool mode);

// ---- Setters (taking effect at the next use) ----
void RuxAppCapturerSetMinEncodeRate(RuxAppCapturer* capturer, uint32_t rate);
void RuxAppCapturerSetUseCpuLimit(RuxAppCapturer* capturer, bool use);
void RuxAppCapturerSetDownsamplingEnabled(RuxAppCapturer* capturer, bool enabled);
void RuxAppCapturerSetTemporalFilter(RuxAppCapturer* capturer, bool enabled);
void RuxAppCapturerSetRotation(RuxAppCapturer* capturer, uint32_t rotation);
void RuxAppCapturerSetMjpegDecoder(RuxAppCapturer* capturer, RuxAppCapturerMjpegDecoder decoder);
// 0 is refused (false): the preview period divides by the rate. Recomputes the preview period of
// running video.
bool RuxAppCapturerSetPreviewRate(RuxAppCapturer* capturer, uint32_t rate);
// Sets flag 0x20 when num != den and clears it otherwise; reports event 1 while video runs. A zero
// term is refused (false).
bool RuxAppCapturerSetUserDownsampling(RuxAppCapturer* capturer, uint32_t num, uint32_t den);
// Stored in the camera source's holdImage while video runs.
void RuxAppCapturerSetVideoHold(RuxAppCapturer* capturer, bool hold);
uint32_t RuxAppCapturerGetFlags(const RuxAppCapturer* capturer);
// Computes the CPU pixel-rate limit again from the resource monitor (after its percentages
// changed) and logs it.
void RuxAppCapturerUpdateResources_(RuxAppCapturer* capturer);
void RuxAppCapturerSetEncoderConfiguredCallback(RuxAppCapturer* capturer,
                                                RuxAppCapturerEncoderConfiguredCallback callback);

// ---- Encoder side ----
// Configures a camera or external-video encoder (the H.264 SVC plug-in): threads, frame rate,
// operating mode and PACE, and for pictures above 50000 pixels the PACE callback and the largest
// input. pixels is the crop's pixel count.
void RuxAppCapturerConfigureVideoEncoder_(RuxAppCapturer* capturer, RuxEncoder* encoder,
                                          uint32_t sourceType, uint32_t pixels);
// The encoder's PACE callback (callbackData: the capturer).
struct RuxPaceInfo;
void RuxAppCapturerOnPaceInfo_(void* capturer, const RuxPaceInfo* info);
// Applies the smaller of the bandwidth and CPU ratios (ties go to the CPU).
void RuxAppCapturerSetDownsamplingLevel_(RuxAppCapturer* capturer);
// Keeps the encode period in step with the measured capture rate (after every captured frame).
void RuxAppCapturerRateShape_(RuxAppCapturerVideoSource* source);
// CPU adaptation actions 1..6 (halve the rate, 3/4 and 1/2 resolution, full rate, full and 3/4
// resolution).
bool RuxAppCapturerSetCpuChangeEncodeRecommendation(RuxAppCapturer* capturer, uint32_t action);
bool RuxAppCapturerUpdateEncoderParamaters(RuxAppCapturer* capturer);
// The encode information of the running camera (false without camera or source).
bool RuxAppCapturerGetCpuPixelRatePerStream(RuxAppCapturer* capturer,
                                            RuxAppCapturerEncodeInfo* out);
// True and filled only while video runs and no camera change is under way.
bool RuxAppCapturerGetVideoStatistics(RuxAppCapturer* capturer, RuxAppCapturerVideoStatistics* out);
// From the last encoded frame's information: the level 1, 2, or 3 (for 3 and 4), else 0, and the
// number of spatial layers. A null capturer answers 0.
uint32_t RuxAppCapturerGetEncodeLevel(RuxAppCapturer* capturer);
uint32_t RuxAppCapturerGetNumEncodedLayers(RuxAppCapturer* capturer);
// The encoder's encoded-frame callback (the plug-in's application data is the capturer).
void RuxAppCapturerOnEncodedFrame_(RuxH264SvcEncoderPlugIn* plugIn,
                                   const RuxH264SvcEncoderFrameInfo* info);
void RuxAppCapturerSetMaxEncodeRate_(RuxAppCapturer* capturer, uint32_t fps);
void RuxAppCapturerSetLowRateHDMode(RuxAppCapturer* capturer, bool on);
void RuxAppCapturerSetEncoderBaseBaseLayerBwLimit(RuxAppCapturer* capturer, uint32_t bps);
void RuxAppCapturerSetMinPixelRateThreshold(RuxAppCapturer* capturer, uint32_t level);
void RuxAppCapturerSetGdFrameRatePreference(RuxAppCapturer* capturer, uint32_t preference);

// ---- Pieces with their own tests ----
// ((dimension / 2) / down) x up x 2; a zero term logs an ERROR and answers dimension.
uint32_t RuxAppCapturerGetCroppedDimention(uint32_t dimension, uint32_t up, uint32_t down);
// Chooses the best mode of capabilities for source (the capturer's limits, logging every option)
// and stores it there; false ("%s not supported") when none is usable.
bool RuxAppCapturerConfigureCamera_(RuxAppCapturer* capturer, RuxAppCapturerVideoSource* source,
                                    const char* cameraName,
                                    const RuxVector_RuxVideoCapturerCapability* capabilities,
                                    bool skipSlowModes);
// The frame interval the camera is started with for a mode (ns).
RuxTime RuxAppCapturerFrameIntervalFor_(uint32_t height, uint32_t modeFrameRate,
                                        uint32_t captureRate);
// Pieces shared by the capturer's files.
void RuxAppCapturerReportEncodeInfo_(RuxAppCapturer* capturer, RuxAppCapturerVideoSource* source);
uint32_t RuxAppCapturerPeriod_(uint32_t rate, uint32_t limit);
uint32_t RuxAppCapturerPreviewPeriod_(uint32_t captureRate, uint32_t encodePeriod,
                                      uint32_t previewRate);
// The camera frame handler (public so tests can feed frames without a capture thread).
bool RuxAppCapturerProcessVideoSample_(RuxVideoCapturer* camera, const RuxVideoFrame* frame,
                                       void* sourceRecord);
// The other camera frame handler (not installed by the capturer): the crop is narrowed once to the
// first frame's pixel aspect ratio w:h (below 1 the crop height is multiplied by w/h, above 1 the
// crop width by h/w, both rounded down to even), the centre crop is scaled to the target
// size, then turned by the capturer's rotation (1: 180, 2: 270, 3: 90 degrees clockwise; a
// mirrored frame turns 2 and 3 the other way), and every processed frame reaches the preview.
bool RuxAppCapturerProcessVideoSampleWithScaleAndRotate_(RuxVideoCapturer* camera,
                                                         const RuxVideoFrame* frame, void* record);
// Sets the source's crop size; with an encoder its maximum input follows (w, h, encode rate).
void RuxAppCapturerUpdateVideoCropInfo(RuxAppCapturerVideoSource* source, uint32_t width,
                                       uint32_t height);

// ---- Microphone ----
// Builds and tears down the microphone chain's fields (called by construct and destruct).
bool RuxAppCapturerAudioConstruct_(RuxAppCapturer* capturer);
void RuxAppCapturerAudioDestruct_(RuxAppCapturer* capturer);
// A bound participant gives the selected microphone its local source; clearing it stops audio
// and external audio and drops that source.
void RuxAppCapturerAudioSetParticipant_(RuxAppCapturer* capturer);
void RuxAppCapturerAudioClearParticipant_(RuxAppCapturer* capturer);
// The media session made an encoder for an audio source: a microphone whose rate or channels
// differ from the encoder's restarts with the encoder's (media thread).
void RuxAppCapturerOnAudioEncoderCreated_(RuxAppCapturer* capturer, RuxLocalSource* source,
                                          RuxEncoder* encoder);
// Selects the microphone (null drops it) with its chain: voice detector, AGC, noise suppressor,
// noise attenuator; restarts audio when it ran. The same microphone answers true.
bool RuxAppCapturerSetMicrophone(RuxAppCapturer* capturer, RuxAudioCapturer* microphone,
                                 bool keepCapturing);
RuxAudioCapturer* RuxAppCapturerGetMicrophone(RuxAppCapturer* capturer);
// The selected microphone's gain control and noise suppressor (null without a microphone); they
// live until the microphone changes, which the caller's thread must not race.
RuxAudioOldAgc* RuxAppCapturerGetAgc(RuxAppCapturer* capturer);
RuxAudioNoiseSuppressor* RuxAppCapturerGetNoiseSuppressor(RuxAppCapturer* capturer);
// Adds the microphone's local source, starts the encode thread and the microphone.
bool RuxAppCapturerStartAudio(RuxAppCapturer* capturer);
// Only the microphone (no local source, no encode thread): the level follows, nothing is sent.
bool RuxAppCapturerStartMicrophoneTest(RuxAppCapturer* capturer);
void RuxAppCapturerStopAudio(RuxAppCapturer* capturer, bool keepCapturing);
bool RuxAppCapturerUnshareAudio_(RuxAppCapturer* capturer);
bool RuxAppCapturerShareAudio(RuxAppCapturer* capturer);
bool RuxAppCapturerMuteMicrophone(RuxAppCapturer* capturer);
bool RuxAppCapturerUnmuteMicrophone(RuxAppCapturer* capturer);
int32_t RuxAppCapturerGetMicrophoneLevel(RuxAppCapturer* capturer);
bool RuxAppCapturerSetForceCaptureEnergy(RuxAppCapturer* capturer, bool force);
// The microphone's frame handler (public so tests can feed frames without a capture thread); the
// samples are processed in place.
bool RuxAppCapturerProcessAudioFrame_(RuxAudioCapturer* microphone, const RuxMediaFrame* frame,
                                      void* audioSource);
// Queues a copy of the frame for the encode thread; a full queue is tried once more after 10 ms.
bool RuxAppSendAudioFrame(RuxAppCapturer* capturer, const RuxMediaFrame* frame);
bool RuxAudioEncodeThreadStart(RuxAppCapturer* capturer, RuxLocalSource* localSource);
void RuxAudioEncodeThreadStop(RuxAppCapturer* capturer);
bool RuxAppGetMicrophoneMasterVolume(RuxAudioCapturer* microphone, uint32_t* volume);
bool RuxAppSetMicrophoneMasterVolume(RuxAudioCapturer* microphone, uint32_t volume);
// DTMF tones mixed into the microphone's frames at its rate.
void RuxAppCapturerPlayDtmfTone(RuxAppCapturer* capturer, char key, uint32_t durationMs);
void RuxAppCapturerStartDtmfTone(RuxAppCapturer* capturer, char key);
void RuxAppCapturerStopDtmfTone(RuxAppCapturer* capturer);
// External audio: the application's samples instead of a microphone, as the source
// "Application-External-Audio" (one channel). packetInterval is the samples per frame; the capture
// time advances by samples x 10^9 / sampleRate per frame.
bool RuxAppCapturerStartExternalAudio(RuxAppCapturer* capturer, uint32_t sampleRate,
                                      uint32_t bitsPerSample, uint32_t packetInterval);
bool RuxAppCapturerSendExternalAudioFrame(RuxAppCapturer* capturer, const int16_t* samples);
void RuxAppCapturerStopExternalAudio(RuxAppCapturer* capturer);
