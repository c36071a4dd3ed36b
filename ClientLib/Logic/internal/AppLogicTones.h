#pragma once
// Sounds the desktop program hands the client core (a conference sound, the ring and calling
// tones, the speaker test's sound), the pre-call device tests and the unsupported media-watch
// in-events.
//
// Sound images stay the desktop program's: the core reads them in place and hands their address
// back with SOUND_PLAYED when the player ends. One player thread at a time; `soundThreadBusy` is
// set and cleared only on the event thread. Players read the call state and the stop flag without
// a lock before every 40 ms frame.

#include <stddef.h>
#include <stdint.h>

#include "AppLogic.h"

// Results of ParseWaveSound.
enum : uint32_t
{
    APP_WAVE_PARSED = 0,
    APP_WAVE_NO_RIFF = 1,
    APP_WAVE_NO_WAVE = 2,
    APP_WAVE_SHORT_FORMAT = 4,
    APP_WAVE_NO_CLIP = 8,
};

// Playback of every sound: 16-bit mono PCM at 16000 Hz in frames of 40 ms.
constexpr uint32_t kAppSoundSampleRate = 16000;
constexpr uint32_t kAppSoundFrameSamples = 640;
constexpr uint32_t kAppSoundFrameBytes = kAppSoundFrameSamples * 2;
constexpr uint64_t kAppSoundFrameNs = 40'000'000;

// Reads the RIFF/WAVE image at clip->image in place: samples and remaining become the "data"
// chunk's body and size, format the "fmt " chunk's body. The RIFF size at offset 4 is the one
// length trusted: a chunk whose body passes the RIFF end is refused (APP_WAVE_NO_CLIP), so the
// caller must hold at least 8 + that size bytes (12 at the least for the two tags).
uint32_t ParseWaveSound(AppSoundClip* clip);

// ---- In-event handlers (event thread) ----
void OnGuiPlaySound(AppLogic* logic, const void* image);
void OnGuiPlayRingtone(AppLogic* logic, const void* image);
void OnGuiPlayCallingtone(AppLogic* logic, const void* image);
void OnGuiPrecallTestCamera(AppLogic* logic, uint32_t action);
void OnGuiPrecallTestMicrophone(AppLogic* logic, uint32_t action);
void OnGuiPrecallTestSpeakerStart(AppLogic* logic, const void* image);
void OnGuiPrecallTestSpeakerStop(AppLogic* logic);

// Joins and destructs the player thread when one was built (the end event's handler, and stop
// for an end the stopped queue refused).
void AppLogicReleaseSoundThread(AppLogic* logic);

// ---- Pre-call tests (event thread, join thread, stop) ----
// Each answers true when it stopped something; false without the media framework object.
bool LogicStopCameraTest(AppLogic* logic);
bool LogicStopMicrophoneTest(AppLogic* logic);
bool LogicStopSpeakerTest(AppLogic* logic);
// The join thread's step before it joins: every running test stopped (camera, speaker,
// microphone), each reported {type, 2, 1}; the flags end clear in any case.
void AppLogicStopTestsForJoin(AppLogic* logic);
// Stop's step: the same without reports.
void AppLogicStopTestsForStop(AppLogic* logic);

// The record of PRECALL_TEST_RESULT (2830).
struct AppPrecallTestRecord
{
    uint32_t deviceType;  // 1 speaker, 2 microphone, 3 camera
    uint32_t action;      // 1 start, 2 stop, or the unknown value received
    uint32_t result;      // 1 done, 2 failed
};
static_assert(sizeof(AppPrecallTestRecord) == 12);

// ---- Media watch ----
// The in-events 3210-3215, 3225-3227 and 3230-3232: ERROR "Unsupported function" under the
// handler's own name, nothing else.
void OnGuiStartWatch(AppLogic* logic);
void OnGuiStopWatch(AppLogic* logic);
void OnGuiSetDynamicWatch(AppLogic* logic);
void OnGuiStartWatchSelfView(AppLogic* logic);
void OnGuiStopWatchSelfView(AppLogic* logic);
void OnGuiSetVisible(AppLogic* logic);
void OnGuiSendVideoStart(AppLogic* logic);
void OnGuiSendVideoStop(AppLogic* logic);
void OnGuiSendVideoFrame(AppLogic* logic);
void OnGuiSendAudioStart(AppLogic* logic);
void OnGuiSendAudioStop(AppLogic* logic);
void OnGuiSendAudioFrame(AppLogic* logic);
// The watched entry of a participant URI, copied into out under `sourceWatchDataMutex`; false when
// none (always, as nothing adds one). Any thread.
bool LogicFindWatchedSource(AppLogic* logic, const char* participantUri, WatchedSourceEntry* out);
// The renderer's video source-added step (renderer thread): a source whose participant is watched
// is logged and queued as internal event 36 with its entry.
struct RuxRemoteSource;
void AppLogicWatchRemoteSourceAdded(AppLogic* logic, RuxRemoteSource* source);
