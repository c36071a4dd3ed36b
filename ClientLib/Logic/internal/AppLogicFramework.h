#pragma once
// The media framework object's side of the client core: the alarm table and the view counts the
// renderer is built with. Alarms are raised and cleared from the SDK's callback threads and the
// event thread alike, so every change of the table and its out-events happens under
// `alarmLock`.

#include <stdint.h>

#include <functional>

#include "AppLogic.h"
#include "RuxAppCapturer.h"
#include "RuxAppRenderer.h"
#include "RuxH264EncCfg.h"

// The name of an alarm as the table gives it ("" outside the 14).
const char* AppLogicAlarmName(uint32_t alarm);
// Nothing when already raised; else WARNING "%s alarm raised", flag and value stored, out-events
// 2700 and 200300.
void RaiseAlarm(AppLogic* logic, uint32_t alarm, uint32_t value);
// Nothing when not raised; else WARNING "%s alarm cleared", flag and value cleared, and when no
// alarm is raised any more out-events 2701 and 200301.
void ClearAlarm(AppLogic* logic, uint32_t alarm);
bool AppLogicIsAlarmRaised(AppLogic* logic, uint32_t alarm);
// The log lines of both: while the statistics thread ticks (AppLogicSetAlarmLogTicking), a raise
// within a minute of the same alarm's clear continues its episode at DEBUG, and a clear is logged
// at DEBUG until AppLogicAlarmLogTick finds the alarm clear for that minute, or the ticking ends,
// and writes the episode's "%s alarm cleared" WARNING with its raises and length. Without the
// ticks each clear closes its episode at once.
void AppLogicAlarmLogTick(AppLogic* logic);
// Under alarmLock, as the call's end clears the whole table without a line: writes the clear of
// each episode whose alarm is already clear and forgets the others.
void AppLogicEndAlarmEpisodes(AppLogic* logic);
// Ticking on, or off: off closes the episode of every alarm that is clear.
void AppLogicSetAlarmLogTicking(AppLogic* logic, bool ticking);

// 16 when the portal has feature 13 ("16_TILES"), else 9.
uint32_t LogicGetMaxViewCount(AppLogic* logic);
// min(viewCount, LogicGetMaxViewCount).
uint32_t LogicGetViewCount(AppLogic* logic);

// Whether the conference goes through the media proxy (GET_USING_PROXY) or a web proxy
// (GET_WEB_PROXY_STATE): the participant's chains while one exists, else the manager
// connection's path (kinds 2 and 4, and 3 and 4).
bool AppLogicIsUsingProxy(AppLogic* logic);
bool AppLogicIsUsingWebProxy(AppLogic* logic);

// The capturer's events (SDK threads; the user data is the core): 0 stores the camera
// information, 1 stores the encode configuration and raises or clears the encode alarms 0 to 4,
// 2 (the shared window went away) sends out-event 2850 and ends the window share.
void LogicOnCapturerEvent(RuxAppCapturer* capturer, uint32_t kind, const void* record, void* logic);
// In-events 1300 and 1301: the key on the speakers' and the capturer's DTMF generators for the
// duration; nothing without both a microphone and speakers.
void LogicPlayDtmfTone(AppLogic* logic, char key, uint32_t durationMs);
constexpr uint32_t kAppLogicContinuousDialToneMs = 120;

// The renderer's share callbacks: out-events 200200/1600 (added) and 200201/1601 (removed) with
// the offering participant's URI. The NoAction variants, installed while share events are
// disabled, report only shares whose URI does not contain the client's participant id. The added
// callbacks answer the renderer's video mode for the share (0 for the client's own).
int32_t ShareAddEvent(RuxAppRenderer* renderer, RuxRemoteSource* source, void* logic);
void ShareRemEvent(RuxAppRenderer* renderer, RuxRemoteSource* source, void* logic);
int32_t ShareAddEventNoAction(RuxAppRenderer* renderer, RuxRemoteSource* source, void* logic);
void ShareRemEventNoAction(RuxAppRenderer* renderer, RuxRemoteSource* source, void* logic);

// The capturer's encoder-configured callback (encoder thread; the user data is the core): sets
// the camera encoder's threads in room-system mode, and switches the encoder's parameter-set
// mode on, reading at most 2 layers back outside room-system mode.
void EncoderCallback(RuxAppCapturer* capturer, RuxEncoder* encoder, bool isWindowShare,
                     void* logic);
// 0 for no reduction, 1 down to half, 2 beyond (from the scale's numerator and denominator).
uint32_t LogicGetEncodeReductionLevel(uint32_t numerator, uint32_t denominator);

// ---- Holding the object on another thread ----
// The desktop program's requests run on its own thread while the event and join threads build
// and destroy the object. The object is published and withdrawn under the exclusive side of
// `appFrameworkLock`; a hold takes the shared side, so `appFramework` read inside a hold stays the
// same living object until the hold ends. Holds nest on one thread. A thread inside a hold must
// not build or destroy the object (it would wait for itself).
class AppFrameworkHold
{
public:
    explicit AppFrameworkHold(AppLogic* logic);
    ~AppFrameworkHold();
    AppFrameworkHold(const AppFrameworkHold&) = delete;
    AppFrameworkHold& operator=(const AppFrameworkHold&) = delete;
    RuxAppObj* Get() const { return logic_->appFramework; }

private:
    AppLogic* logic_;
    const AppLogic* outer_ = nullptr;  // the core this thread held before, if another
    bool nested_ = false;
};

// ---- The framework object's life and media ----
// The capturer's PACE preferences.
RuxH264OperatingMode* AppEncodePreferencesInit(RuxH264OperatingMode* preferences,
                                               uint32_t complexity, uint32_t rate,
                                               uint32_t scalability);
// Destroys any object first; builds the resource monitor, the capturer (16:9, 82944000, PACE
// (2, 1, 1)), the renderer (a child of `guiWindow` at `videoRect`, else a top-level "Conference"
// window of its size) in its stopped state and the audio debug dialog (optional). A failure sends
// user message 33 (42 for the renderer) and leaves no object.
bool CreateRuxAppObj(AppLogic* logic);
// Withdraws the object (it waits for every hold to end), then tears down the participant and its
// transports, the capturer, the renderer and the monitor. Two threads destroying at once free it
// once.
void DestroyRuxAppObj(AppLogic* logic);
void StartMedia(AppLogic* logic);
void StopMedia(AppLogic* logic);
void LogicStartRenderer(AppLogic* logic);
// Releases the font SET_FONT_FILE loaded.
void LogicReleaseSystemFont(AppLogic* logic);
// The renderer's participant limits (the user data is the core).
void LogicOnRendererEvent(RuxAppRenderer* renderer, uint32_t kind,
                          const RuxAppRendererDecodeLimit* record, void* logic);
// Only label 0, at most 32 characters; applied at once while the object exists.
void LogicSetSelfViewLabelText(AppLogic* logic, uint32_t labelNumber, const char* text);
void LogicApplySelfViewLabel(AppLogic* logic, const char* text);
// The label set last, copied under textLock (a request sets it while the join thread builds the
// renderer with it); false, and "" in out, when none was set.
bool LogicCopySelfViewLabel(AppLogic* logic, char (&out)[APP_LOGIC_SELF_VIEW_LABEL_SIZE]);

// Payload of out-events 1210 and 1211 (texts NUL-terminated, cut to their fields).
struct AppRemoteSourceRecord
{
    uint32_t mediaKind;  // 0 video, 2 audio
    char uri[257];
    char displayName[128];
    char sourceName[128];
};
// Payload of out-events 2002, 2003 and 2004: the pointer event's values after its action.
struct AppWindowPointerRecord
{
    int32_t button;
    uint32_t clicks;
    int32_t x;
    int32_t y;
    uint8_t shift;
    uint8_t control;
    uint8_t alt;
    uint8_t mod2;
    int32_t wheelUp;
    int32_t wheelDown;
    int32_t extra;
};
// The renderer's window input (renderer and window threads): keys 2000/2001, pointer
// 2002/2003/2004, the auxiliary event 2006, and 2007 for a share's floating window.
void LogicOnVideoWindowEvent(RuxAppRenderer* renderer, uint32_t kind, void* event, void* tile,
                             void* logic);
// The renderer's callbacks installed at creation (the user data is the core; SDK threads).
void LogicInstallRendererCallbacks(AppLogic* logic, RuxAppRenderer* renderer);
// A non-zero rectangle takes the new size; out-event 1700 {width, height}.
void LogicOnRendererWindowResized(RuxAppRenderer* renderer, uint32_t width, uint32_t height,
                                  void* logic);
// The renderer's remote participants counted: 200600 and 1202.
void LogicReportParticipantsChanged(AppLogic* logic);
// 9 (not taken) for action 9 or when the copy could not be queued (internal event 25), else the
// action.
uint32_t LogicOnCpuUsageImpact(RuxAppRenderer* renderer, const void* impact, void* logic);
static_assert(sizeof(AppRemoteSourceRecord) == 520, "the record the desktop program reads");

// SET_GUI_WINDOW: without the object the handle is only stored; else it may change only before a
// call is accepted, and a new one destroys the object so that the next creation uses it. The
// event thread and the threads it starts use the object without a hold, so the destroy is left
// to the event thread (internal event 38); without an event thread it happens at once. A handle
// given while the call's object stands in a later state is kept for the next call.
void SetGuiWindow(AppLogic* logic, uint64_t windowHandle);
// Internal event 38 (event thread): destroys the object unless the call has been accepted since
// (WARNING, the object stays); while the framework thread builds one, at that thread's end.
void LogicOnGuiWindowChanged(AppLogic* logic);
// At the end of a call whose object goes with it: the call's window closes too, so the next call
// uses only a window given for it (one kept by SetGuiWindow, else none yet). The first is called
// before the object's destruction, the second after it.
void ReleaseEndedCallWindow(AppLogic* logic);
void TakeNextCallWindow(AppLogic* logic);
// Before a call builds its object: when the host gives every call a window of its own and this
// call's has not come yet, waits for it (polling `stopped`; false when it is true). Without one
// after half a minute the call goes on with a window of its own.
bool WaitForCallWindow(AppLogic* logic, const std::function<bool()>& stopped);
void UseUpdatedGuiWindowHandle(AppLogic* logic);
// RESIZE: a rectangle with both sizes replaces `videoRect`; while joined the window moves.
void ResizeChildWindow(AppLogic* logic, int32_t x, int32_t y, uint32_t width, uint32_t height);
// SET_FONT_FILE: loads the renderer font file (the previous one released first).
void OnGuiSetFontFile(AppLogic* logic, const char* path);
// SET_FREEZE_IMAGE: the capturer holds (or releases) the sent picture.
void LogicSetFreezeImage(AppLogic* logic, bool freeze);
// GET_VIDEO_ENCODER_LAYERS: the capturer's level (4 counts as 3) and its encoded-layer count,
// each 1..3 or 0; both 0 without the object.
void AppLogicGetVideoEncoderLayers(AppLogic* logic, uint32_t* level, uint32_t* layers);
// SHOW_AUDIO_DEBUG_WINDOW: shows the object's audio debug window.
void AppLogicShowAudioDebugWindow(AppLogic* logic);

// ---- Room-system monitors ----
// What SetMonitors is asked for: mode 1 one full-screen window on screen 0, mode 2 two on the
// first and second screen; a set report flag answers with private out-event 250003 {1}.
struct AppLogicMonitorRequest
{
    uint32_t mode;
    uint32_t firstScreen;
    uint32_t secondScreen;
    uint8_t report;
};
// The public in-event's record {mode, first screen, second screen} as the request it stands for:
// mode 2 only for 2 (with the screens 0 and 1 unless they are 0/1 or 1/0), else 1; no report.
AppLogicMonitorRequest LogicMonitorRequestFromPublic(uint32_t mode, uint32_t firstScreen,
                                                     uint32_t secondScreen);
// Nothing unless the object is ready and the client runs as a room system. Without a request the
// last mode is repeated (1: one window; else two, on screens 1 and 0).
void SetMonitors(AppLogic* logic, const AppLogicMonitorRequest* request);
// The last mode asked for (one value for the process, 1 at start).
uint32_t LogicGetLastMonitorMode(void);

// ---- Conference background ----
// Private in-event 200600: refused with a WARNING while "AppLogicSetBackgroundThread" runs, else
// the record is kept and the thread applies it (up to 10 times 200 ms apart while a conference
// is joined or joining) and ends through internal event 31.
void SetBackgroundImage(AppLogic* logic, const AppLogicBackgroundImage* record);
// With a record, the process-wide image is rebuilt from its pixels ("24BG": 24-bit B G R, else
// 32-bit B G R A); then a present image goes to a ready object's renderer (layer 2). The pixels
// stay the desktop program's: releasing them only forgets the core's pointer to them.
void LogicApplyBackgroundImage(AppLogic* logic, AppLogicBackgroundImage* record,
                               bool releasePixels);
// Internal event 31: joins the thread and clears `backgroundThreadRunning`.
void LogicOnBackgroundThreadEnd(AppLogic* logic);
// The core's destruction: a thread whose end event never arrived is joined here.
void LogicEndBackgroundThread(AppLogic* logic);

// ---- Requests on the object ----
// SNAP_RESIZE (100800) and SNAP_WINDOW_RESIZE (300102): the renderer fits the proposed size to
// its layout; the sizing values go in the renderer's order (current width, current height,
// minimum width, minimum height, maximum width, maximum height). False without the object.
bool LogicSnapWindowSize(AppLogic* logic, int32_t* width, int32_t* height, const int32_t sizing[6],
                         uint32_t mode);
// SETUP_CAMERA (100801): shows the joined call's camera settings dialog when the camera offers
// one; never two at once.
void LogicSetupCamera(AppLogic* logic);
// GET_AUDIO_STATS: the echo suppressor's echo level in dB, -99 without a participant, a
// microphone or echo cancellation.
int32_t LogicGetAudioStatsEchoLevel(AppLogic* logic);
// GET_NUM_DOCKED_WINDOWS: the renderer's docked windows, 1 without the object.
uint32_t LogicGetNumDockedWindows(AppLogic* logic);
// GET_AUDIO_ENERGY_INFO: speaker and microphone levels in dB; -100 (silence) without the object,
// for a muted side and outside a joined call (the microphone also during its test).
void LogicGetAudioEnergyInfo(AppLogic* logic, int32_t* speaker, int32_t* microphone);
