#pragma once
// RuxAppRenderer: the receive side of the application framework. It owns the main video window
// ("Conference") and one conference scene drawn into it by the scene's render thread ("Scene"),
// keeps the decode limits that divide the machine's decode capacity among the shown streams, and
// plays the remote participants' audio on the chosen speaker through one playback stream per
// remote audio source, with the mixed buffer passing its gain, level and echo-reference step.
//
// Ownership: the caller provides the renderer's storage and destroys it with
// RuxAppRendererDestruct; the renderer owns its window, scene and records. The speaker, the
// resource monitor and the application participant are borrowed.
//
// Threads and locks (each lock is a recursive RuxMutex guarding only its own fields):
// - The client core's threads call the settings and the notices. RuxAppRendererSetSpeakers runs
//   whole under speakerChangeLock.
// - Media-client threads call the participant events; they take participantDataLock (participant
//   records), participantNamesLock (name overrides) and speakerLock (audio players and the
//   playback-stream count).
// - The scene's render thread runs the frame callback under the scene's own lock and calls the
//   stream-parameter callback from inside it; that callback takes windowsLock.
// - The speaker's playback thread runs the mixed-data callback; it takes no renderer lock and
//   allocates nothing unless the frame format changes.
// - cpuLock is held for a whole decode-limit recomputation, including the onDecodeLimit callback,
//   which therefore must not call back into the decode-limit setters of another thread.
// Callbacks receive the renderer and the userData given at construction; a null one is skipped.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "RuxAllocator.h"
#include "RuxAppParticipant.h"
#include "RuxAudioPlaybackDevice.h"
#include "RuxConferenceScene.h"
#include "RuxLocalParticipant.h"
#include "RuxRect.h"
#include "RuxResourceMonitor.h"
#include "RuxUri.h"
#include "RuxWindow.h"

struct RuxAppRenderer;

// Handed to the constructor and given on to the tile layout maker in this order.
struct RuxAppRenderer2dLayoutOptions
{
    int32_t aspectWidth;
    int32_t aspectHeight;
    int32_t firstPercent;
    int32_t secondPercent;
    bool optionFlag1;
    bool optionFlag2;
    bool optionFlag3;  // a top-level main window takes the size of its layout
};

// Reasons of a limit.
enum
{
    RUX_APP_RENDERER_LIMIT_USER = 0,
    RUX_APP_RENDERER_LIMIT_CPU = 1,
    RUX_APP_RENDERER_LIMIT_BANDWIDTH = 2,
};

// Kinds of onDecodeLimit.
enum
{
    RUX_APP_RENDERER_PARTICIPANT_LIMIT = 0,
    RUX_APP_RENDERER_DECODE_STREAM_LIMIT = 1,
};

struct RuxAppRendererDecodeLimit
{
    uint32_t limit;
    uint32_t reason;
};
uint32_t RuxAppRendererDecodeLimitGetLimit(const RuxAppRendererDecodeLimit* record);
uint32_t RuxAppRendererDecodeLimitGetReason(const RuxAppRendererDecodeLimit* record);

typedef void (*RuxAppRendererWindowResizedCallback)(RuxAppRenderer* renderer, uint32_t width,
                                                    uint32_t height, void* userData);
typedef void (*RuxAppRendererParticipantCallback)(RuxAppRenderer* renderer,
                                                  RuxRemoteParticipant* participant,
                                                  void* userData);
typedef int32_t (*RuxAppRendererShareAddedCallback)(RuxAppRenderer* renderer,
                                                    RuxRemoteSource* source, void* userData);
typedef void (*RuxAppRendererShareRemovedCallback)(RuxAppRenderer* renderer,
                                                   RuxRemoteSource* source, void* userData);
typedef void (*RuxAppRendererWindowEventCallback)(RuxAppRenderer* renderer, uint32_t event,
                                                  void* eventData, void* windowEvent,
                                                  void* userData);
typedef void (*RuxAppRendererDecodeLimitCallback)(RuxAppRenderer* renderer, uint32_t kind,
                                                  const RuxAppRendererDecodeLimit* limit,
                                                  void* userData);
typedef void (*RuxAppRendererRemoteSourceCallback)(RuxAppRenderer* renderer, uint32_t sourceType,
                                                   RuxRemoteSource* source, void* userData);
typedef uint32_t (*RuxAppRendererCpuUsageImpactCallback)(RuxAppRenderer* renderer,
                                                         const void* impact, void* userData);

// ---- Construction ----
// A top-level window titled "Conference" of width x height. maxParticipants above 16 is stored as
// 16; numPreferred -1 means automatic. appParticipant may be null and bound later; selfViewLabel
// and ignoredInteger are not read. Null, with nothing left behind, when a step fails.
RuxAppRenderer* RuxAppRendererConstruct(
    RuxAppRenderer* renderer, uint32_t width, uint32_t height, uint32_t renderMode,
    const RuxAppRenderer2dLayoutOptions* layoutOptions, uint32_t maxParticipants,
    int32_t numPreferred, const RuxResourceMonitor* resourceMonitor, const char* selfViewLabel,
    RuxAppRendererDecodeLimitCallback onDecodeLimit, RuxAppParticipant** appParticipant,
    void* userData, int32_t ignoredInteger, RuxAllocator* allocator);
// The main window a child of the host window parentWindowId.
RuxAppRenderer* RuxAppRendererConstructChild(
    RuxAppRenderer* renderer, const RuxWindowId* parentWindowId, const RuxRect* layoutRect,
    uint32_t windowFlags, uint32_t renderMode, const RuxAppRenderer2dLayoutOptions* layoutOptions,
    uint32_t maxParticipants, int32_t numPreferred, const RuxResourceMonitor* resourceMonitor,
    const char* selfViewLabel, RuxAppRendererDecodeLimitCallback onDecodeLimit,
    RuxAppParticipant** appParticipant, void* userData, int32_t ignoredInteger,
    RuxAllocator* allocator);
// Bytes a caller must provide for a renderer whose record it cannot see (maximum alignment).
size_t RuxAppRendererStorageSize(void);
// Stops the scene's thread and destroys the main window before the scene and the locks, so that
// no window event reaches a destroyed scene. First it destroys the floating windows still open
// and waits until no callback of theirs runs, so it must not be called from inside one (nor from
// the application's window-event callback for a floating window).
void RuxAppRendererDestruct(RuxAppRenderer* renderer);

// ---- Binding and speakers ----
// False when a participant is bound already.
bool RuxAppRendererSetParticipant(RuxAppRenderer* renderer, RuxAppParticipant** appParticipant);
// False when none is bound; nothing is unregistered.
bool RuxAppRendererClearParticipant(RuxAppRenderer* renderer);
RuxAudioPlaybackDevice* RuxAppRendererGetSpeakers(RuxAppRenderer* renderer);
// Mode 0 switches the remote audio to speaker (null: none), true; mode 1 starts the current one
// again, true once it is started (false without one, or when its start fails); mode 2 stops it
// without waiting, true; other modes false.
bool RuxAppRendererSetSpeakers(RuxAppRenderer* renderer, RuxAudioPlaybackDevice* speaker,
                               bool keepRunning, uint32_t mode);
uint32_t RuxAppRendererGetNumPlaybackStreams(RuxAppRenderer* renderer);
void RuxAppRendererAddPlaybackStream(RuxAppRenderer* renderer);

// ---- Window and layout ----
// Moves the main window inside its host, lays the windows out again and resizes the scene.
void RuxAppRendererSetVideoWindowPosition(RuxAppRenderer* renderer, const RuxRect* rect);
// Moves *width x *height to a size the current layout fills, within the limits; fitMode 0 keeps
// the width, 1 the height, other values neither. Nothing while the layout has no windows.
void RuxAppRendererAdjustLayoutSize(RuxAppRenderer* renderer, int32_t* width, int32_t* height,
                                    int32_t currentWidth, int32_t currentHeight, int32_t minWidth,
                                    int32_t minHeight, int32_t maxWidth, int32_t maxHeight,
                                    uint32_t fitMode);

// ---- Layout settings ----
// With a participant bound, the router is asked for the new selected count.
void RuxAppRendererSetMaxParticipants(RuxAppRenderer* renderer, uint32_t n);
// -1 automatic; 0 tells the scene -1.
void RuxAppRendererSetNumPreferredParticipants(RuxAppRenderer* renderer, int32_t n);
// Switches the scene to its layout named "Conference": its tiles over the main window, which is
// the only layout this scene has, are laid out anew at the next frame for the limits in force.
// Nothing before construction ends or after destruction began.
void RuxAppRendererSelectConferenceLayout(RuxAppRenderer* renderer);

// ---- Decode limits ----
// Each answers true when the new limits were taken.
bool RuxAppRendererRecalcDecodeLimit(RuxAppRenderer* renderer, bool force);
bool RuxAppRendererUpdateDecodeStreamCount(RuxAppRenderer* renderer, uint32_t limit,
                                           uint32_t streamRate, uint32_t conservativeRate,
                                           uint32_t reason, const char* reasonName, bool force);
void RuxAppRendererUpdateParticipantLimit(RuxAppRenderer* renderer);
void RuxAppRendererRecalculateMaxTiles(RuxAppRenderer* renderer);
void RuxAppRendererReportDecodeLimit(RuxAppRenderer* renderer);
void RuxAppRendererSetDecodeRate_(RuxAppRenderer* renderer, uint32_t pixelsPerSecond);
void RuxAppRendererSetDecodeRateFromResourceMonitor(RuxAppRenderer* renderer,
                                                    const RuxResourceMonitor* resourceMonitor);
void RuxAppRendererSetMaxDecodeRate(RuxAppRenderer* renderer, uint32_t pixelsPerSecond);
// The user's receive limit in bit/s: passed to the bound participant, and a new value also
// becomes the user's decode limit (10 pixels per bit).
void RuxAppRendererResetReceiveBandwidth(RuxAppRenderer* renderer, uint32_t bitsPerSecond);
// A high-end machine may ask 60 frames per second and more than 1080p30's pixel rate per window.
void RuxAppRendererSetHighEndMachine(RuxAppRenderer* renderer, bool on);
// The bandwidth decode limit from the averaged receive bandwidth; true when new limits were
// applied.
bool RuxAppRendererOnReceiveBandwidthChange(RuxAppRenderer* renderer, bool force);
// Recomputes the decode limits and, when taken (and, with onlyIfChanged, the stream count moved),
// asks the router for the selected count and the video again; true when applied.
bool RuxAppRendererUpdateDecodeLimitsAndApply(RuxAppRenderer* renderer, bool onlyIfChanged,
                                              bool force);

// ---- CPU resource configuration ----
struct RuxAppRendererCpuResourceConfiguration
{
    uint32_t dualCoreHighPercent;
    uint32_t quadCoreHighPercent;
    uint32_t minQuadCoreScore;  // MHz
    uint32_t checkIntervalSeconds;
    uint32_t checksToAct;
};
// Takes the values and classifies the machine again; the high threshold in force.
uint32_t RuxAppRendererSetCpuResourceManagerConfiguration(
    RuxAppRenderer* renderer, const RuxAppRendererCpuResourceConfiguration* configuration);
void RuxAppRendererControlResourceMonitoring(RuxAppRenderer* renderer, bool disableCpu,
                                             bool disableRxBandwidth);

// ---- Resource check and CPU adaptation ladder ----
// The argument of the CPU-usage-impact callback, built anew for each report (the receiver copies
// it). The callback answers the action when it took the record, anything else (9) when not; an
// encode step counts as done only when its action comes back.
struct RuxAppRendererCpuUsageImpact
{
    uint32_t cpuState;  // 1 normal, 2 high, 3 low, 4 optimal
    uint32_t ladderStep;
    uint32_t reserved[2];
    uint32_t cutFps30;
    uint32_t cutFps15;
    uint32_t cutFps7;
    uint32_t cutRes34;
    uint32_t cutResHalf;
    uint32_t cutStreamsTo4;
    uint32_t encodeFpsHalved;
    uint32_t cutStreamsTo1;
    uint32_t encodeRes34;
    uint32_t encodeResHalf;
    uint32_t action;
};
// Actions of the impact report.
enum
{
    RUX_APP_RENDERER_CPU_ENCODE_FPS_HALF = 1,
    RUX_APP_RENDERER_CPU_ENCODE_RES_3_4 = 2,
    RUX_APP_RENDERER_CPU_ENCODE_RES_HALF = 3,
    RUX_APP_RENDERER_CPU_ENCODE_FPS_FULL = 4,
    RUX_APP_RENDERER_CPU_ENCODE_RES_FULL = 5,
    RUX_APP_RENDERER_CPU_ENCODE_RES_3_4_AGAIN = 6,
    RUX_APP_RENDERER_CPU_DECODE_STREAMS = 7,
    RUX_APP_RENDERER_CPU_DECODE_QUALITY = 8,
    RUX_APP_RENDERER_CPU_NOT_TAKEN = 9,
};
// The machine's utilisation in percent, averaged (3 x old + new) / 4 after the first value; the
// ladder reads the average at its full checks only.
void RuxAppRendererSetCpuUtilization(RuxAppRenderer* renderer, uint32_t percent);
// Run for every received frame: samples the receive bandwidth once a second and, every
// checkIntervalSeconds, recomputes the bandwidth limit and takes at most one ladder step, sending
// changed show parameters to the router. Between those it only compares two times.
void RuxAppRendererCheckResources(RuxAppRenderer* renderer);
// One ladder decision on the averaged utilisation; true when a step changed something.
bool RuxAppRendererApplyCpuUsage(RuxAppRenderer* renderer);
// The ladder's cuts applied to the show parameters just allocated; false without decoded windows.
bool RuxAppRendererApplyCpuCutsToShowParameters(RuxAppRenderer* renderer);
// The pixel rate each decoded stream may use for the client's own encode load; a change applies
// the decode limits again.
void RuxAppRendererRecalculateCpuPixelRatePerStream(RuxAppRenderer* renderer,
                                                    uint32_t encodePixelRate, bool limitedBandwidth,
                                                    bool screenShare, bool appShare);

// Writes "W.DD 360p@30 = W.DD 540p@30 = W.DD 720p@30 = W.DD 1080p@30" for a pixel rate (the
// decimals truncated) into buffer; the text's length.
int RuxAppRendererFormatPixelRate(uint32_t pixelsPerSecond, char* buffer, size_t size);

// ---- Callbacks ----
void RuxAppRendererSetWindowResizedCallback(RuxAppRenderer* renderer,
                                            RuxAppRendererWindowResizedCallback callback);
void RuxAppRendererSetParticipantAddedCallback(RuxAppRenderer* renderer,
                                               RuxAppRendererParticipantCallback callback);
void RuxAppRendererSetParticipantRemovedCallback(RuxAppRenderer* renderer,
                                                 RuxAppRendererParticipantCallback callback);
void RuxAppRendererSetShareAddedCallback(RuxAppRenderer* renderer,
                                         RuxAppRendererShareAddedCallback callback);
void RuxAppRendererSetShareRemovedCallback(RuxAppRenderer* renderer,
                                           RuxAppRendererShareRemovedCallback callback);
void RuxAppRendererSetWindowEventCallback(RuxAppRenderer* renderer,
                                          RuxAppRendererWindowEventCallback callback);
void RuxAppRendererSetRemoteSourceRemovedCallback(RuxAppRenderer* renderer,
                                                  RuxAppRendererRemoteSourceCallback callback);
void RuxAppRendererSetRemoteSourceAddedCallback(RuxAppRenderer* renderer,
                                                RuxAppRendererRemoteSourceCallback callback);
void RuxAppRendererSetCpuUsageImpactCallback(RuxAppRenderer* renderer,
                                             RuxAppRendererCpuUsageImpactCallback callback);

// ---- Simple settings and queries ----
// Ignored when any argument is null; the colours are three bytes each.
void RuxAppRendererSetSelfViewLabel(RuxAppRenderer* renderer, const char* text,
                                    const uint8_t* colorA, const uint8_t* colorB);
void RuxAppRendererShowParticipantNames(RuxAppRenderer* renderer, bool on);
void RuxAppRendererSetTemporalSpatialPreference(RuxAppRenderer* renderer, uint32_t temporal);
void RuxAppRendererSetMinimumRemoteSourceBw(RuxAppRenderer* renderer, int32_t bitsPerSecond);
void RuxAppRendererAllowLetterBoxScaling_(RuxAppRenderer* renderer, bool allowed);
void RuxAppRendererSetUnlimitedPixelRate(RuxAppRenderer* renderer, bool on);
// At most 200.
void RuxAppRendererSetPlaybackGain(RuxAppRenderer* renderer, uint32_t percent);
uint32_t RuxAppRendererGetPlaybackGain(RuxAppRenderer* renderer);
int32_t RuxAppRendererGetAudioLevel(RuxAppRenderer* renderer);
bool RuxAppRendererHasDockedShare(RuxAppRenderer* renderer);
// The application shares docked in the layout's windows.
uint32_t RuxAppRendererGetNumDockedWindows(RuxAppRenderer* renderer);
bool RuxAppRendererIsShareFloating(RuxAppRenderer* renderer);
// Replaces any name for the URI's text; true.
bool RuxAppRendererSetParticipantName(RuxAppRenderer* renderer, const RuxUri* uri,
                                      const char* name);
// True when there was one.
bool RuxAppRendererRemoveParticipantName(RuxAppRenderer* renderer, const RuxUri* uri);
// Each empties out first. The router's selection in order.
void RuxAppRendererGetSelectedParticipants(RuxAppRenderer* renderer,
                                           RuxVector_RuxRemoteParticipant* out);
// The conference's remote participants (nothing without a bound participant).
void RuxAppRendererGetRemoteParticipants(RuxAppRenderer* renderer,
                                         RuxVector_RuxRemoteParticipant* out);
// Every application-share source of the remote participants, participant by participant.
void RuxAppRendererGetWindowShares(RuxAppRenderer* renderer, RuxVector_RuxRemoteSource* out);
bool RuxAppRendererQueryPinMode(RuxAppRenderer* renderer, RuxRemoteSource* source);
void RuxAppRendererSetRenderMode(RuxAppRenderer* renderer, uint32_t renderMode);
RuxConferenceScene* RuxAppRendererGetScene(RuxAppRenderer* renderer);
void RuxAppRendererRenderNow(RuxAppRenderer* renderer);

// ---- Self-view preview ----
struct RuxVideoCapturer;
// The capturer's preview starts (on) or stops; the self view's stream is named after the camera.
void RuxAppRendererEnablePreview(RuxAppRenderer* renderer, bool on, RuxVideoCapturer* camera);
// 0 not in the layout, 1 picture in picture (bottom right), 2 docked in a layout window, 3 not in
// the layout and bound to no window group; other values are ignored.
void RuxAppRendererSetPreviewMode(RuxAppRenderer* renderer, uint32_t mode);
// The self view goes to the first (true) or last window of a group; applies to the next mode or
// window-group change.
void RuxAppRendererSetPreviewOnFirstWindow(RuxAppRenderer* renderer, bool first);
// One captured frame for the self view, from the capture thread. Safe against a concurrent
// RuxAppRendererEnablePreview(false): the frame reaches the stream or nothing.
void RuxAppRendererRenderPreviewFrame(RuxAppRenderer* renderer, const RuxVideoFrame* frame);

// ---- Video modes of remote video and share sources ----
// 0 off (stopped at the router), 1 with the router's selection (a share docked in the layout),
// 2 pinned first in the layout, 3 fixed after the router's selection. The floating window this
// call created, else null; modes above 3 are refused.
void* RuxAppRendererSetVideoMode(RuxAppRenderer* renderer, RuxRemoteSource* source, uint32_t mode);
// 0 for a source without a video record.
uint32_t RuxAppRendererGetVideoMode(RuxAppRenderer* renderer, RuxRemoteSource* source);

// ---- Window groups, safe mode and the placeholder image ----
struct RuxAppWindowGroup;
// Moves the layout to group at the next layout step and shows its windows; consumes one reference
// of group that the caller passes. Leaving the default group hides the main window.
void RuxAppRendererChangeWindowGroup(RuxAppRenderer* renderer, RuxAppWindowGroup* group);
// One full-screen window titled "Nabro" per entry of screens (count 0: one per screen, screens
// null: screens 0 to count - 1), and the layout moved to them. When one cannot be built, none is
// kept and the layout stays where it is.
void RuxAppRendererCreateFullScreenWindows(RuxAppRenderer* renderer, uint32_t count,
                                           const uint32_t* screens);
// The layout back in the main window.
void RuxAppRendererRestoreDefaultWindowGroup(RuxAppRenderer* renderer);
// Halves the video sizes asked of the router.
void RuxAppRendererEnableSafeMode_(RuxAppRenderer* renderer, bool on);
// The image the windows show where no video is drawn: mode 0 fills and crops, 1 fits, 2 draws it
// at its size, 3 tiles it to the window first. image null keeps the current one.
void RuxAppRendererSetPlaceholderImage(RuxAppRenderer* renderer, const RuxYuv420Image* image,
                                       uint32_t mode);

// ---- Conference notices (from the application participant and the client core) ----
void RuxAppRendererOnCallStarted(RuxAppRenderer* renderer, bool isConference);
void RuxAppRendererOnConferenceJoined(RuxAppRenderer* renderer);
void RuxAppRendererOnConferenceEnded(RuxAppRenderer* renderer);

// ---- Window events ----
// The record given to onWindowEvent with each window event (its windowEvent argument).
struct RuxAppRendererWindowEvent
{
    uint8_t inRendererWindow;  // 1 for the main and the full-screen windows, 0 for a floating one
    uint8_t fullScreen;
    uint32_t screenIndex;  // of a full-screen window in its group
    uint32_t target;       // 2 when source names a remote source, else 0
    RuxRemoteSource* source;
};

// ---- Received media ----
// Media is drawn and played only while the renderer runs. Start and Stop also start and stop the
// scene's thread (unless render mode 2); MarkStopped only gates the media.
void RuxAppRendererStart(RuxAppRenderer* renderer);
void RuxAppRendererStop(RuxAppRenderer* renderer);
void RuxAppRendererMarkStopped(RuxAppRenderer* renderer);
bool RuxAppRendererIsRunning(RuxAppRenderer* renderer);

// ---- Remote audio ----
// The speaker's mixed-data callback: gain through the limiter, level smoothing and the echo
// suppressor's far-end reference. Runs on the playback thread; takes no renderer lock.
void RuxAppRendererMixedDataCallback(RuxAudioPlaybackDevice* speaker, RuxPcmFrame* frame,
                                     void* renderer);
// The level change in whole dB of an effective gain in percent (0 gives -60).
int32_t RuxAppRendererGainToLevel(uint32_t gainPercent);
