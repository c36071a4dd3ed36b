#pragma once
// The renderer record and its scene implementation, shared by the renderer's source files and
// their tests. Fields are grouped by the lock that guards them (RuxAppRenderer.h); fields without
// a lock are single values read and written whole.

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "RuxAppRenderer.h"
#include "RuxAudioAES.h"
#include "RuxAudioLimiter.h"
#include "RuxAudioVad.h"
#include "RuxClientConference.h"
#include "RuxColor.h"
#include "RuxLayoutMaker.h"
#include "RuxMutex.h"
#include "RuxScene.h"
#include "RuxSceneText.h"
#include "RuxSceneVideo.h"
#include "RuxShowParameters.h"
#include "RuxString.h"
#include "RuxText.h"
#include "RuxTime.h"

#define RUX_APP_RENDERER_MAX_PARTICIPANTS 16
#define RUX_APP_RENDERER_SCENE_MAX_TILES 32
#define RUX_APP_RENDERER_NO_TILE 9999u
// Most layout windows over all screens.
#define RUX_APP_RENDERER_LAYOUT_WINDOWS 32

// ---- Scene implementation ----
struct RuxAppRendererSceneImpl;

struct RuxAppRendererSceneParticipant
{
    RuxConferenceSceneParticipant base;
    bool flag;
    RuxText name;  // in the name text colour
    uint32_t orderGeneration;
    uint32_t orderIndex;
    RuxAppRendererSceneImpl* scene;
};

struct RuxAppRendererSceneStream
{
    RuxConferenceSceneStream base;  // kind, shown (tiled), keepsParameters (dynamic), userData
    uint32_t state;                 // last reported: 0 off, 1 own size, 2 dynamic
    RuxConferenceSceneStreamParameters size;
    RuxAppRendererSceneParticipant* participant;
    uint32_t tileIndex;  // RUX_APP_RENDERER_NO_TILE without a tile
    // The tile of the last frame's decisions, -1 for none: read without the scene's lock (the
    // main window's hit test holds sourcesLock, which the frame's own callback takes under the
    // scene's lock).
    std::atomic<int32_t> shownTile;
};

struct RuxAppRendererSceneTile
{
    RuxSceneVideo video;
    RuxSceneText label;
    // The stream whose pictures the tile was last given (null for none); compared only, never
    // followed.
    const void* stream;
};

struct RuxAppRendererSceneSlotSize
{
    uint32_t width;
    uint32_t height;
    uint32_t fps;
};

struct RuxAppRendererSceneImpl
{
    // The interface: operation table, the stream-parameter callback and its data (the renderer).
    RuxConferenceScene scene;
    RuxMutex sceneLock;
    RuxScene glScene;
    std::vector<RuxAppRendererSceneStream*> streams;  // creation order
    std::vector<RuxAppRendererSceneTile*> tiles;
    RuxLayoutMaker layoutMaker;
    uint32_t width;
    uint32_t height;
    uint32_t aspectWidth;
    uint32_t aspectHeight;
    RuxAppRendererSceneSlotSize reportedSlotSizes[RUX_APP_RENDERER_SCENE_MAX_TILES];
    bool slotReported[RUX_APP_RENDERER_SCENE_MAX_TILES];
    std::vector<RuxConferenceSceneStreamChange> sourceEntries;
    std::vector<RuxConferenceSceneSlotChange> slotEntries;
    // Scratch lists of the frame callback; they keep their capacity.
    std::vector<RuxAppRendererSceneStream*> shareList;
    std::vector<RuxAppRendererSceneStream*> tiledList;
    std::vector<RuxAppRendererSceneStream*> untiledList;
    uint32_t numStreams;
    int32_t numPreferred;  // -1 automatic
    uint32_t nextOrderGeneration;
    uint32_t maxTiles;
    uint32_t appliedMaxTiles;
    bool dirty;
    bool showNames;
    bool namesShown;
    uint32_t previewPip;
    uint32_t previewCorner;  // 0 top left, 1 top right, 2 bottom left, 3 bottom right
    bool noOwnThread;
    // The renderer update asked for by the frame's report, run once sceneLock is released.
    bool updateAfterReport;
    RuxColor tileColor;
    RuxColor nameColor;
    RuxColor labelColor;
    RuxSceneCamera camera;
    RuxSceneGroup tileGroup;
    RuxAllocator* allocator;
    uint32_t built;  // construction progress
};

// Null when a step fails, with the steps before it undone.
RuxAppRendererSceneImpl* RuxAppRendererSceneConstruct(RuxAppRendererSceneImpl* impl,
                                                      const RuxWindowId* window, uint32_t width,
                                                      uint32_t height, void* renderer,
                                                      RuxAllocator* allocator);
void RuxAppRendererSceneDestruct(RuxAppRendererSceneImpl* impl);
void RuxAppRendererSceneSetShowNames(RuxAppRendererSceneImpl* impl, bool on);
void RuxAppRendererSceneSetNoOwnThread(RuxAppRendererSceneImpl* impl, bool on);
void RuxAppRendererSceneSetPreviewPip(RuxAppRendererSceneImpl* impl, uint32_t on);
void RuxAppRendererSceneSetPreviewCorner(RuxAppRendererSceneImpl* impl, uint32_t corner);
// The window was uncovered, mapped or reparented: the next tick draws the scene again. Any thread.
void RuxAppRendererSceneExposed(RuxAppRendererSceneImpl* impl);
// Frames the scene drew (ticks without a change draw nothing). Any thread.
uint64_t RuxAppRendererSceneGetFramesDrawn(RuxAppRendererSceneImpl* impl);
// The render thread's frame callback; public so that tests can run a frame's decisions.
void RuxAppRendererSceneOnFrame(RuxScene* scene, uint32_t frameNumber, void* impl);
// The stream's tile index, -1 without a tile.
int32_t RuxAppRendererSceneStreamGetTileIndex(RuxConferenceSceneStream* stream);
void RuxAppRendererSceneStreamSetLetterBox(RuxConferenceSceneStream* stream, bool on);
// Called by the report's receiver: true when the calling thread is the frame's own report, which
// runs under sceneLock; the update is then noted and left to the frame after the lock. An update
// there may hide sources, and a hidden source's decoder waits for its pictures, which wait for
// sceneLock.
bool RuxAppRendererSceneDeferUpdate_(RuxConferenceScene* scene);

// ---- Window group (the main window alone until full screen exists) ----
struct RuxAppWindowGroup
{
    uint32_t refs;  // under windowGroupLock
    RuxAppRenderer* renderer;
    uint32_t numWindows;
    RuxWindow* windows;
};

// The five values of a window's show parameters as last accepted for the router.
struct RuxAppRendererSentShowParams
{
    uint32_t width;
    uint32_t height;
    uint32_t fps;
    uint32_t pixelRate;
    uint32_t bandwidth;
};

// ---- Self-view preview record (none while the self view is docked) ----
struct RuxAppPreview
{
    uint32_t refs;  // under previewLock
    RuxAppRenderer* renderer;
    RuxAppWindowGroup* windowGroup;  // holding a reference; null in mode 3
    RuxWindow* targetWindow;         // first or last window of windowGroup
};
// Under previewLock.
void RuxAppPreviewAddReference(RuxAppPreview* preview);
// The last release releases the record's window group and frees it; nothing for null.
void RuxAppPreviewRelease(RuxAppPreview* preview);

// ---- The renderer record ----
struct RuxFloatingWindow;

struct RuxAppRenderer
{
    RuxWindow window;  // first, so the renderer stands for its main window
    uint32_t layoutRanks[RUX_APP_RENDERER_LAYOUT_WINDOWS];
    RuxRect layoutRects[RUX_APP_RENDERER_LAYOUT_WINDOWS];
    // Written under sourcesLock (the layout list, a conference's reset); the update cycle's steps
    // read it without that lock, while a leave may reset it on another thread.
    std::atomic<uint32_t> numLayoutWindows;
    uint32_t numWindows;
    // The scene's window slots, under windowsLock.
    RuxShowParameters windowShowParams[RUX_APP_RENDERER_MAX_PARTICIPANTS];
    bool windowSlotUsed[RUX_APP_RENDERER_MAX_PARTICIPANTS];
    RuxMutex windowsLock;
    // What is asked of the router per dynamic window, under cpuLock.
    RuxShowParameters showParams[RUX_APP_RENDERER_MAX_PARTICIPANTS];
    RuxAppRendererSentShowParams sentShowParams[RUX_APP_RENDERER_MAX_PARTICIPANTS];
    uint32_t firstDynamicWindow;
    uint32_t endDynamicWindow;
    uint32_t numRequested;
    std::atomic<uint32_t> cpuPixelRatePerStream;
    std::atomic<uint32_t> numDockedShares;
    // Under sourcesLock: the sources pinned first (video mode 2), those the router selects and the
    // docked shares, the fixed ones (video mode 3), and all of them in display order.
    RuxVector_RuxRemoteSource pinnedList;
    RuxVector_RuxRemoteSource dynamicList;
    RuxVector_RuxRemoteSource fixedList;
    RuxVector_RuxRemoteSource layoutList;
    uint32_t endFixedWindows;
    uint32_t numLayoutSources;
    bool selfViewDocked;
    RuxMutex sourcesLock;
    uint32_t updateMask;
    bool updating;
    RuxMutex updateLock;
    RuxMutex participantDataLock;
    std::atomic<uint32_t> avgReceiveBandwidth;
    std::atomic<uint32_t> userMaxReceiveBandwidth;
    RuxTime lastResourceCheckTime;
    RuxTime lastBandwidthSampleTime;
    std::atomic<uint32_t> audioReceiveBitRate;
    bool bandwidthSampled;
    bool showParamsSent;
    std::atomic<bool> floatingShareOpen;
    // Every floating window whose native window still exists, and the floating-window event
    // callbacks running now: both under the floating windows' process-wide lock, so that the
    // destruction can close the windows and wait for their callbacks.
    RuxFloatingWindow* floatingWindows;
    uint32_t floatingCallbacks;
    uint32_t showParamsBandwidth;
    uint32_t dualCoreHighPercent;
    uint32_t quadCoreHighPercent;
    uint32_t minQuadCoreScore;
    uint32_t checkIntervalSeconds;
    uint32_t checksToAct;
    uint32_t numProcessors;
    uint32_t cpuScore;
    uint32_t cpuUtilization;
    uint32_t highPercent;
    uint32_t lowPercent;
    uint32_t cpuState;
    uint32_t highCount;
    uint32_t lowCount;
    uint32_t veryLowIncreased;
    uint32_t ladderStep;
    uint32_t cutStreamsTo4;
    uint32_t cutStreamsTo1;
    // The ladder's other counters (streams cut per step; the encode steps 0 or 1), under cpuLock.
    uint32_t cutFps30;
    uint32_t cutFps15;
    uint32_t cutFps7;
    uint32_t cutRes34;
    uint32_t cutResHalf;
    uint32_t encodeFpsHalved;
    uint32_t encodeRes34;
    uint32_t encodeResHalf;
    // The earliest instant at which the resource check has work (written under cpuLock); a frame
    // before it takes no lock.
    std::atomic<RuxTime> resourceCheckDue;
    RuxMutex cpuLock;
    std::atomic<uint32_t> userMaxDecodeRate;
    std::atomic<uint32_t> cpuMaxDecodeRate;
    std::atomic<uint32_t> bandwidthDecodeRate;
    std::atomic<uint32_t> decodeRateLimit;
    std::atomic<uint32_t> userMaxParticipants;
    std::atomic<uint32_t> maxDecodeStreams;
    std::atomic<uint32_t> participantLimit;
    std::atomic<uint32_t> maxTiles;
    std::atomic<int32_t> minSourceBandwidth;
    std::atomic<bool> autoPreferred;
    uint8_t preferredPixelMode;
    std::atomic<uint32_t> numPreferred;
    std::atomic<bool> safeMode;  // read by the floating windows' event thread
    std::atomic<bool> manualSourceSelection;
    RuxAppRenderer2dLayoutOptions layoutOptions;
    RuxLayoutMaker layoutMaker;
    uint32_t clientWidth;
    uint32_t clientHeight;
    // The main window's size as its event thread last saw it (a top-level window) or its host last
    // set it (a window inside a host), for readers on other threads.
    std::atomic<uint32_t> mainWindowWidth;
    std::atomic<uint32_t> mainWindowHeight;
    RuxAppWindowGroup* defaultWindowGroup;
    RuxAppWindowGroup* windowGroup;
    RuxAppWindowGroup* layoutWindowGroup;
    RuxMutex windowGroupLock;
    // What the windows show where no video is drawn, and how (0 to 3).
    RuxYuv420Image placeholderImage;
    uint32_t placeholderMode;
    RuxMutex placeholderLock;
    bool fitWindowToLayout;
    std::atomic<bool> previewEnabled;
    uint32_t previewMode;
    bool previewOnFirstWindow;
    RuxMutex previewLock;
    RuxAppPreview* preview;  // under previewLock; none while docked (mode 2)
    // Held across handing a preview frame to previewStream and across its removal, so that a
    // frame never reaches a removed stream; never taken under the scene's lock.
    RuxMutex previewStreamLock;
    RuxString selfViewLabel;  // under previewLock
    RuxColor selfViewLabelColors[2];
    RuxMutex speakerLock;
    uint32_t numPlaybackStreams;  // under speakerLock
    RuxMutex speakerChangeLock;
    std::atomic<RuxAudioPlaybackDevice*> speaker;
    // The speaker is stopped for the user's mute (mode 2 of RuxAppRendererSetSpeakers) and keeps
    // its place: a remote source's player made meanwhile waits without a stream for the unmute's
    // start, which is no fault of the device.
    std::atomic<bool> speakerMuted;
    std::atomic<RuxAppRendererWindowResizedCallback> onWindowResized;
    std::atomic<RuxAppRendererParticipantCallback> onParticipantAdded;
    std::atomic<RuxAppRendererParticipantCallback> onParticipantRemoved;
    std::atomic<RuxAppRendererShareAddedCallback> onShareAdded;
    std::atomic<RuxAppRendererShareRemovedCallback> onShareRemoved;
    std::atomic<RuxAppRendererWindowEventCallback> onWindowEvent;
    std::atomic<RuxAppRendererDecodeLimitCallback> onDecodeLimit;
    std::atomic<RuxAppRendererRemoteSourceCallback> onRemoteSourceRemoved;
    std::atomic<RuxAppRendererRemoteSourceCallback> onRemoteSourceAdded;
    std::atomic<RuxAppRendererCpuUsageImpactCallback> onCpuUsageImpact;
    std::atomic<RuxLocalParticipant*> localParticipant;
    std::atomic<RuxAudioAES*> echoSuppressor;
    // The playback thread's alone once the speaker runs.
    RuxAudioVad playbackVad;
    // The detector hands its samples back a frame late: it runs on this copy, not on what plays.
    int16_t playbackVadScratch[RUX_AUDIO_VAD_RING_SAMPLES];
    RuxAudioLimiter playbackLimiter;
    RuxMutex runLock;
    uint32_t runState;
    // The size of the last received application-share frame (a floating share window takes it).
    std::atomic<uint32_t> shareFrameWidth;
    std::atomic<uint32_t> shareFrameHeight;
    std::atomic<int32_t> playbackLevel;
    std::atomic<uint32_t> playbackGainPercent;
    std::atomic<int32_t> playbackPeak;
    std::atomic<bool> highEndMachine;
    std::atomic<bool> unlimitedPixelRate;
    std::atomic<bool> scalingPreferenceChanged;
    std::atomic<uint32_t> temporalPreferred;
    void* userData;
    std::map<std::string, std::string>* participantNames;  // under participantNamesLock
    RuxMutex participantNamesLock;
    RuxAllocator* allocator;
    RuxMutex selectionLock;
    // The router's selection in order, under selectionLock; handles without a record are empty.
    RuxRemoteParticipant selectedParticipants[RUX_APP_RENDERER_MAX_PARTICIPANTS];
    uint64_t numSelected;
    std::atomic<uint32_t> renderMode;
    RuxAppRendererSceneImpl sceneImpl;
    RuxConferenceScene* scene;
    RuxConferenceSceneParticipant* selfViewParticipant;
    RuxConferenceSceneStream* previewStream;
    void** impl;
    std::atomic<bool> cpuMonitoringDisabled;
    std::atomic<bool> rxBandwidthMonitoringDisabled;
    std::atomic<bool> letterBoxAllowed;
    uint32_t built;  // construction progress
    // The main window's event handler reaches the scene only while this is set.
    std::atomic<bool> sceneReady;
};

// The renderer's participant handlers, installed on the local participant.
void RuxAppRendererHookUpLocalParticipant_(RuxAppRenderer* renderer, RuxLocalParticipant* lp);
// The speaker's start and stop with the streams of every remote audio source. The start answers
// whether the device started.
bool RuxAppRendererStartAudioPlaybackDevice_(RuxAppRenderer* renderer,
                                             RuxAudioPlaybackDevice* speaker);
void RuxAppRendererStopAudioPlaybackDevice_(RuxAppRenderer* renderer,
                                            RuxAudioPlaybackDevice* speaker, bool wait,
                                            bool keepRunning);
// "Machine is declared ..." thresholds for the processor facts; initial words the construction's
// log lines.
void RuxAppRendererClassifyMachine_(RuxAppRenderer* renderer, bool initial = true);
// The smoothing of the played level: S towards L.
int32_t RuxAppRendererSmoothLevel(int32_t level, int32_t smoothed);

// ---- Participant data and audio players ----
// Under participantDataLock; the layout reads the selection fields under sourcesLock as well.
struct RuxAppParticipantData
{
    uint32_t selectionPosition;  // 24: not selected by the router
    RuxTime lastLoudestTime;     // when it last left selection position 0
    RuxRemoteSource videoSource;
    bool hasVideoSource;
    RuxConferenceSceneParticipant* sceneParticipant;
    RuxTime lastLipSyncTime;
    uint32_t refs;
};
struct RuxAppAudioPlayer;
RuxAppParticipantData* CreateRuxAppParticipantData(RuxAppRenderer* renderer,
                                                   RuxRemoteParticipant* participant);
RuxAppParticipantData* GetRuxAppParticipantData(RuxAppRenderer* renderer,
                                                RuxRemoteParticipant* participant);
void ReleaseRuxAppParticipantData(RuxAppRenderer* renderer, RuxAppParticipantData* data);
void DestroyRuxAppParticipantData(RuxAppRenderer* renderer, RuxRemoteParticipant* participant);
RuxConferenceSceneParticipant* RuxAppRendererGetSceneParticipant_(
    RuxAppRenderer* renderer, RuxRemoteParticipant* participant);
RuxAppAudioPlayer* RuxAppAudioPlayerCreate(RuxAppRenderer* renderer, RuxRemoteSource* source,
                                           RuxLocalParticipant* localParticipant);
RuxAppAudioPlayer* RuxAppAudioPlayerGet(RuxAppRenderer* renderer, RuxRemoteSource* source);
void ReleaseAudioPlayerSourceData(RuxAppRenderer* renderer, RuxAppAudioPlayer* player);
void AddAudioPlayerToRemoteSource(RuxAppRenderer* renderer, RuxRemoteSource* source,
                                  RuxLocalParticipant* localParticipant,
                                  RuxRemoteParticipant* participant);
void RemoveAudioPlayerFromRemoteSource(RuxAppRenderer* renderer, RuxRemoteSource* source,
                                       RuxAudioPlaybackDevice* speaker);
// A player held by its creator (as the received-media path holds one), with a stream on the
// current speaker when there is one.
RuxAppAudioPlayer* RuxAppRendererCreateHeldPlayer_(RuxAppRenderer* renderer,
                                                   RuxRemoteSource* source,
                                                   RuxLocalParticipant* localParticipant,
                                                   const char* name);

// ---- Video source data (the user data of a remote video or application-share source) ----
#define RUX_APP_RENDERER_NO_WINDOW 32u
struct RuxAppVideoSourceData
{
    RuxMutex lock;  // the frame and stream sizes
    uint32_t mode;  // 0 off, 1 dynamic, 2 pinned, 3 fixed, 4 floating
    bool selected;
    uint32_t layoutWindow;   // under sourcesLock; RUX_APP_RENDERER_NO_WINDOW without one
    uint32_t dynamicWindow;  // under sourcesLock
    void* floatingWindow;
    RuxConferenceSceneStream* layoutStream;
    RuxConferenceSceneStream* dynamicStream;
    uint32_t refs;  // under sourcesLock
    uint32_t frameHeight;
    uint32_t frameWidth;
    uint32_t streamHeight;
    uint32_t streamWidth;
    uint32_t streamFps;
    RuxRemoteSource source;  // set with the first dynamic window
    bool hasSource;
    // Whether the received-media path switched each stream to letter-box scaling (under lock).
    bool layoutLetterBox;
    bool dynamicLetterBox;
    // Frames being drawn on the streams outside the lock, and the streams taken out meanwhile,
    // destroyed by the last of those frames (under lock).
    uint32_t rendering;
    RuxConferenceSceneStream* retired[8];
    uint32_t numRetired;
};
void RuxAppVideoSourceDataConstruct(RuxAppVideoSourceData* data);
// Allocated, constructed and attached to source, holding the source's own reference; null when it
// cannot be allocated.
RuxAppVideoSourceData* RuxAppVideoSourceDataAttach_(RuxAppRenderer* renderer,
                                                    RuxRemoteSource* source);
// Detaches the data and drops the source's own reference.
void RuxAppVideoSourceDataDetach_(RuxAppRenderer* renderer, RuxRemoteSource* source);
RuxAppVideoSourceData* RuxAppVideoSourceDataGet(RuxAppRenderer* renderer,
                                                const RuxRemoteSource* source);
// The last reference removes the data's streams from the scene and frees it.
void RuxAppVideoSourceDataRelease(RuxAppRenderer* renderer, RuxAppVideoSourceData* data);
// Takes the stream out of *slot (layoutStream or dynamicStream) under the data's lock and
// destroys it, or leaves that to the last frame still being drawn on it.
// Ends one use of the data's streams outside its lock (a frame drawn, delays set), begun with
// `rendering` raised under the lock; the last use destroys the streams retired meanwhile.
void RuxAppVideoSourceDataEndStreamUse_(RuxAppVideoSourceData* data);
void RuxAppVideoSourceDataRemoveStream_(RuxAppVideoSourceData* data,
                                        RuxConferenceSceneStream** slot);
// The update step that gives each laid-out source a window, keeping its old one where it can.
void RuxAppRendererAssignWindows(RuxAppRenderer* renderer);

// ---- Resource check (the CPU ladder's entry points are in RuxAppRenderer.h) ----
// The once-a-second bandwidth sample and the full check with the inputs read by
// RuxAppRendererCheckResources; each takes cpuLock.
void RuxAppRendererSampleReceiveBandwidth_(RuxAppRenderer* renderer, RuxTime now,
                                           uint32_t estimate);
// False, nothing done, while another thread runs the update cycle (the next frame tries again).
bool RuxAppRendererFullResourceCheck_(RuxAppRenderer* renderer, RuxTime now, uint32_t audioBitRate);

// ---- Received media and lip sync ----
// The local participant's received-media callback (its renderer data is the renderer).
void RuxAppRendererOnReceivedMedia_(RuxLocalParticipant* participant, RuxRemoteSource* source,
                                    RuxFrameBase* frame, void* userData);
// Registers the received-media and decoder-created callbacks.
void RuxAppRendererHookUpReceivedMedia_(RuxAppRenderer* renderer, RuxLocalParticipant* lp);
// The video delay bounds (milliseconds) for an average audio delay of the participant.
void RuxAppRendererLipSyncBounds_(uint32_t averageAudioMs, uint32_t* minimumMs,
                                  uint32_t* maximumMs);
// Sets the bounds for averageAudioMs on count streams and logs them for the participant name; the
// computation's entry behind RuxAppRendererSynchronizeAudioVideo_.
void RuxAppRendererApplyLipSync_(const char* name, uint32_t averageAudioMs,
                                 RuxConferenceSceneStream* const* streams, size_t count);
// The participant's video delay from its started audio streams; rateLimited waits 3 s between
// two. False when the source, its participant or the participant's data is missing.
bool RuxAppRendererSynchronizeAudioVideo_(RuxAppRenderer* renderer, RuxRemoteSource* source,
                                          bool rateLimited);
// Queues a media frame on the player's stream under speakerLock; false without a stream.
bool RuxAppAudioPlayerPlay_(RuxAppRenderer* renderer, RuxAppAudioPlayer* player,
                            RuxMediaFrame* frame);
// Whether the player has a started stream, and the audio it buffers.
bool RuxAppAudioPlayerGetDelay_(RuxAppRenderer* renderer, RuxAppAudioPlayer* player,
                                RuxTime* buffered);

// ---- Floating windows (a source in video mode 4) ----
// The native window goes either with the record's last reference or, when the renderer is
// destroyed first, with the renderer; the record then lives on (without a window) until its last
// reference goes.
enum RuxFloatingWindowState : uint8_t
{
    RUX_FLOATING_WINDOW_OPEN = 0,
    RUX_FLOATING_WINDOW_CLOSED_BY_RELEASE = 1,   // the last release destroys the window
    RUX_FLOATING_WINDOW_CLOSED_BY_RENDERER = 2,  // the renderer's destruction destroys it
    RUX_FLOATING_WINDOW_CLOSED = 3,              // no window, no renderer
};

struct RuxFloatingWindow
{
    RuxWindow window;  // first: the record stands for its window
    RuxRemoteSource source;
    uint32_t refs;  // under the source's video source data lock
    RuxAppRenderer* renderer;
    RuxAllocator* allocator;  // the renderer's, kept for a record that outlives it
    // Under the floating windows' lock: the state, the renderer's list links and whether the last
    // reference went while the renderer's destruction was closing the window.
    RuxFloatingWindowState state;
    bool released;
    RuxFloatingWindow* next;
    RuxFloatingWindow* previous;
};
// A shown top-level window of width x height titled with the participant's name, entered into
// the renderer's list; null when it cannot be built.
RuxFloatingWindow* RuxFloatingWindowConstruct(RuxFloatingWindow* floatingWindow,
                                              RuxRemoteSource* source, uint32_t width,
                                              uint32_t height, RuxAppRenderer* renderer);
// Drops one reference under lock; the last destroys the window (unless the renderer's destruction
// did or does) and frees the record.
void RuxFloatingWindowRelease(RuxFloatingWindow* floatingWindow, RuxMutex* lock);
// For the renderer's destruction, before anything else goes: destroys the native window of every
// floating window still open and returns when no floating-window callback of the renderer runs
// and none can start. The records stay with their sources' data.
void RuxAppRendererCloseFloatingWindows_(RuxAppRenderer* renderer);
// Takes a reference under lock.
void RuxFloatingWindowAddReference_(RuxFloatingWindow* floatingWindow, RuxMutex* lock);
void RuxAppRendererOnFloatingWindowEvent_(RuxWindow* window, uint32_t event, void* data,
                                          void* floatingWindow);
// A floating window of 1280 x 720 for the source, with one reference, for the video-mode setter
// (mode 4); sets floatingShareOpen. Null when it cannot be built.
RuxFloatingWindow* RuxAppRendererBuildFloatingWindow_(RuxAppRenderer* renderer,
                                                      RuxRemoteSource* source);
// The main window's event handler.
void RuxAppRendererOnWindowEvent(RuxWindow* window, uint32_t event, void* data, void* renderer);
// The application share under a point of the main window, as a handle copy in out; false when
// there is none.
bool RuxAppRendererFindAppRemoteSource_(RuxAppRenderer* renderer, int32_t x, int32_t y,
                                        RuxRemoteSource* out);

// ---- Router selection ----
// The router's selection changed: changed participants with their old and new positions (24: not
// selected) and the new number of selected participants.
void RuxAppRendererSelectionChanged_(RuxAppRenderer* renderer,
                                     const RuxClientConferenceSelectionEntry* entries,
                                     const uint32_t* oldPositions, const uint32_t* newPositions,
                                     uint32_t count, uint32_t selectedCount);
// The local participant's selection callback (its renderer data is the renderer).
void RuxAppRendererOnSelectionChange_(RuxLocalParticipant* participant,
                                      const RuxClientConferenceSelectionEntry* entries,
                                      const uint32_t* oldPositions, const uint32_t* newPositions,
                                      uint32_t count, uint32_t selectedCount, void* userData);

// ---- Remote sources added and removed ----
// The local participant's source callbacks, installed with the other participant handlers.
void RuxAppRendererHookUpSources_(RuxLocalParticipant* lp);
void RuxAppRendererSourceAdded_(RuxAppRenderer* renderer, RuxRemoteParticipant* participant,
                                RuxRemoteSource* source);
void RuxAppRendererSourceRemoved_(RuxAppRenderer* renderer, RuxRemoteParticipant* participant,
                                  RuxRemoteSource* source);
// A new video source while the bandwidth limit holds the streams down: the average is raised by
// one stream's worth for the next check to measure. remoteParticipants: the conference's count.
void RuxAppRendererProbeBandwidth_(RuxAppRenderer* renderer, uint32_t remoteParticipants);

// ---- Source lists and the layout list ----
// A copy of the handle appended to list (one of the renderer's three source lists) unless the list
// holds the source already; a share in dynamicList counts as docked.
void RuxAppRendererAddSourceToList(RuxAppRenderer* renderer, RuxRemoteSource* source,
                                   RuxVector_RuxRemoteSource* list);
// The first entry naming the same source goes; nothing when there is none.
void RuxAppRendererRemoveSourceFromList(RuxAppRenderer* renderer, RuxRemoteSource* source,
                                        RuxVector_RuxRemoteSource* list);
// The update step that lays out the three lists into layoutList with its window bounds.
void RuxAppRendererUpdateLayoutList(RuxAppRenderer* renderer);
// Layout index i draws through the source's own stream (pinned, docked share or fixed).
bool RuxAppRendererIsDirectWindow(RuxAppRenderer* renderer, uint32_t layoutIndex);
// The automatic number of preferred participants; true when it changed.
bool RuxAppRendererCalcNumPreferred(RuxAppRenderer* renderer);

// ---- Update cycle ----
// Mask bits of the update steps, run in this order.
#define RUX_APP_RENDERER_UPDATE_LAYOUT_LIST 1u
#define RUX_APP_RENDERER_UPDATE_FIT_WINDOW 2u
#define RUX_APP_RENDERER_UPDATE_RECALC_LAYOUT 4u
#define RUX_APP_RENDERER_UPDATE_ASSIGN_WINDOWS 8u
#define RUX_APP_RENDERER_UPDATE_REQUEST_VIDEO 16u
// Runs the steps of mask; a request made while a cycle runs is merged and run by that cycle, on
// its thread.
void RuxAppRendererUpdate(RuxAppRenderer* renderer, uint32_t mask);
// The layout shows in the main window and the main window has no area.
bool RuxAppRendererIsVideoHidden(RuxAppRenderer* renderer);
void RuxAppRendererRequestVideo(RuxAppRenderer* renderer);
// The CPU ladder's cut of the viewable streams at its current step.
uint32_t RuxAppRendererCpuBasedCut_(RuxAppRenderer* renderer);
// Asks the router for as many selected participants as the limits leave windows for.
void RuxAppRendererSetSelectedParticipantListSize(RuxAppRenderer* renderer);
// The per-conference state back to its start, so the next conference starts afresh.
void RuxAppRendererResetConference(RuxAppRenderer* renderer);
// The scene's stream-parameter callback (its user data is the renderer).
void RuxAppRendererSetStreamParameters_(RuxConferenceScene* scene,
                                        const RuxConferenceSceneStreamChange* sources,
                                        size_t sourceCount,
                                        const RuxConferenceSceneSlotChange* slots, size_t slotCount,
                                        void* renderer);

// The update a frame's report asked for, run by the frame after sceneLock.
void RuxAppRendererRunSceneUpdate_(void* renderer);

// The source part of the scene's report: the sizes of the streams drawn for video records.
void RuxAppRendererTakeStreamSizes_(const RuxConferenceSceneStreamChange* sources, size_t count);

// ---- Layout over the screens and window-group references ----
// The main window sized for the layout, or the application told the size (onWindowResized).
void RuxAppRendererFitWindowToLayout(RuxAppRenderer* renderer);
void RuxAppRendererRecalcLayout(RuxAppRenderer* renderer);
// Windows and preferred windows per screen for numWindows windows over numScreens screens.
void RuxAppRendererSplitWindowsOverScreens(uint32_t numWindows, uint32_t numPreferred,
                                           uint32_t numScreens, bool optionFlag1, uint32_t* windows,
                                           uint32_t* preferred);
void RuxAppWindowGroupAddReference(RuxAppWindowGroup* group);
// For callers that hold windowGroupLock.
void RuxAppWindowGroupAddReferenceLocked_(RuxAppWindowGroup* group);
// The last release destroys the group's windows and frees the group.
void RuxAppWindowGroupRelease(RuxAppWindowGroup* group);
RuxWindow* RuxAppWindowGroupGetEdgeWindow(RuxAppWindowGroup* group, bool first);

// A placeholder smaller than width x height in either direction replaced by copies of itself side
// by side and row by row covering it (no padding between lines); false when nothing changed.
bool RuxAppRendererTilePlaceholder(RuxYuv420Image* image, uint32_t width, uint32_t height,
                                   RuxAllocator* allocator);

// ---- Video request: decode capacity and bandwidth over the dynamic windows ----
// n dynamic windows: their sizes from the scene's slots and the layout's rank groups.
void RuxAppRendererAllocateResourceToVideoWindows(RuxAppRenderer* renderer, uint32_t n);
void RuxAppRendererCalcPixelRate(RuxAppRenderer* renderer);
void RuxAppRendererCalcBandwidthForEachWindow(RuxAppRenderer* renderer);
void RuxAppRendererApplyScalingPreference(RuxAppRenderer* renderer);
void RuxAppRendererSetUnlimitedPixelRates(RuxAppRenderer* renderer);
// True when the first count show parameters are to be sent; stores what is accepted and sets
// back changes too small to send.
bool RuxAppRendererIsShowParamModified(RuxAppRenderer* renderer, uint32_t count, bool force);
uint32_t RuxAppRendererAbsoluteDifference(uint32_t a, uint32_t b);
// |a - b| in percent of the truncated mean; a pair that differs around a zero mean, such as
// (1, 0), counts as entirely different (UINT64_MAX).
uint64_t RuxAppRendererRelativeDifference(uint64_t a, uint64_t b);
