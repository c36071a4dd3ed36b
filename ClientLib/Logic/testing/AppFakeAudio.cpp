#include "AppFakeAudio.h"

#include "RuxAppCapturer.h"
#include "RuxAppParticipant.h"
#include "RuxAppRenderer.h"
#include "RuxAudioCapturer.h"
#include "RuxAudioNS.h"
#include "RuxAudioOldAgc.h"

namespace
{
// Objects nobody reads through: the stand-in's gain control and noise suppressor.
alignas(8) uint8_t g_fakeAudioAgc[8];
alignas(8) uint8_t g_fakeAudioNoise[8];

AppFakeAudioState& S()
{
    return AppFakeAudio::Get().state_;
}

std::mutex& L()
{
    return AppFakeAudio::Get().mutex_;
}

void Note(AppFakeAudioState& s, const std::string& line)
{
    s.log.push_back(line);
}
}  // namespace

AppFakeAudio& AppFakeAudio::Get()
{
    static AppFakeAudio audio;
    return audio;
}

void AppFakeAudio::Reset()
{
    std::lock_guard<std::mutex> guard(mutex_);
    state_ = AppFakeAudioState();
}

AppFakeAudioState AppFakeAudio::State()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return state_;
}

std::vector<std::string> AppFakeAudio::TakeLog()
{
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> log;
    log.swap(state_.log);
    return log;
}

// ---- Framework ----

bool RuxAppCapturerStartAudio(RuxAppCapturer*)
{
    std::lock_guard<std::mutex> guard(L());
    Note(S(), "start audio");
    return !S().captureStartFails;
}

bool RuxAppCapturerMuteMicrophone(RuxAppCapturer*)
{
    std::lock_guard<std::mutex> guard(L());
    S().captureMuted = true;
    Note(S(), "mute");
    return true;
}

bool RuxAppCapturerUnmuteMicrophone(RuxAppCapturer*)
{
    std::lock_guard<std::mutex> guard(L());
    S().captureMuted = false;
    Note(S(), "unmute");
    return true;
}

RuxAudioOldAgc* RuxAppCapturerGetAgc(RuxAppCapturer*)
{
    std::lock_guard<std::mutex> guard(L());
    return S().withAgc ? reinterpret_cast<RuxAudioOldAgc*>(g_fakeAudioAgc) : nullptr;
}

RuxAudioNoiseSuppressor* RuxAppCapturerGetNoiseSuppressor(RuxAppCapturer*)
{
    std::lock_guard<std::mutex> guard(L());
    return S().withNoiseSuppressor ? reinterpret_cast<RuxAudioNoiseSuppressor*>(g_fakeAudioNoise)
                                   : nullptr;
}

bool RuxAppGetMicrophoneMasterVolume(RuxAudioCapturer* microphone, uint32_t* volume)
{
    std::lock_guard<std::mutex> guard(L());
    if (S().masterReadFails)
        return false;
    auto found = S().masterVolume.find(microphone);
    *volume = found == S().masterVolume.end() ? 50 : found->second;
    return true;
}

bool RuxAppSetMicrophoneMasterVolume(RuxAudioCapturer* microphone, uint32_t volume)
{
    std::lock_guard<std::mutex> guard(L());
    Note(S(), "master " + std::to_string(volume));
    if (S().masterWriteFails)
        return false;
    S().masterVolume[microphone] = volume;
    return true;
}

void RuxAppRendererSetPlaybackGain(RuxAppRenderer*, uint32_t percent)
{
    std::lock_guard<std::mutex> guard(L());
    S().playbackGain = percent;
    Note(S(), "gain " + std::to_string(percent));
}

uint32_t RuxAppRendererGetPlaybackGain(RuxAppRenderer*)
{
    std::lock_guard<std::mutex> guard(L());
    return S().playbackGain;
}

bool RuxAppParticipantEnableEchoSuppressor(RuxAppParticipant** handle)
{
    if (!handle || !*handle)
        return false;
    std::lock_guard<std::mutex> guard(L());
    S().aecOn = true;
    Note(S(), "aec on");
    return true;
}

bool RuxAppParticipantDisableEchoSuppressor(RuxAppParticipant** handle)
{
    if (!handle || !*handle)
        return false;
    std::lock_guard<std::mutex> guard(L());
    S().aecOn = false;
    Note(S(), "aec off");
    return true;
}

bool RuxAppParticipantIsEchoSuppressorOn(RuxAppParticipant** handle)
{
    if (!handle || !*handle)
        return false;
    std::lock_guard<std::mutex> guard(L());
    return S().aecOn;
}

void RuxAppParticipantResetEchoSuppressor(RuxAppParticipant** handle, uint32_t value)
{
    if (!handle || !*handle)
        return;
    std::lock_guard<std::mutex> guard(L());
    Note(S(), "aec reset " + std::to_string(value));
}

// ---- Gain control and noise suppressor ----

void RuxAudioOldAgcEnable(RuxAudioOldAgc*)
{
    std::lock_guard<std::mutex> guard(L());
    S().agcOn = true;
    Note(S(), "agc on");
}

void RuxAudioOldAgcDisable(RuxAudioOldAgc*)
{
    std::lock_guard<std::mutex> guard(L());
    S().agcOn = false;
    Note(S(), "agc off");
}

bool RuxAudioOldAgcIsEnabled(RuxAudioOldAgc*)
{
    std::lock_guard<std::mutex> guard(L());
    return S().agcOn;
}

void RuxAudioOldAgcSetHold(RuxAudioOldAgc*)
{
    std::lock_guard<std::mutex> guard(L());
    S().agcHeld = true;
    Note(S(), "agc hold");
}

void RuxAudioOldAgcClearHold(RuxAudioOldAgc*)
{
    std::lock_guard<std::mutex> guard(L());
    S().agcHeld = false;
    Note(S(), "agc release");
}

bool RuxAudioNoiseSuppressorIsEnabled(RuxAudioNoiseSuppressor*)
{
    std::lock_guard<std::mutex> guard(L());
    return S().noiseSuppressorEnabled;
}

void RuxAudioNoiseSuppressorReset(RuxAudioNoiseSuppressor*)
{
    std::lock_guard<std::mutex> guard(L());
    Note(S(), "ns reset");
}

// ---- Microphone device ----

uint32_t RuxAudioCapturerGetVolume(RuxAudioCapturer*)
{
    std::lock_guard<std::mutex> guard(L());
    return S().microphoneVolume;
}

void RuxAudioCapturerSetVolume(RuxAudioCapturer*, uint32_t percent)
{
    std::lock_guard<std::mutex> guard(L());
    S().microphoneVolume = percent > 100 ? 100 : percent;
    Note(S(), "mic volume " + std::to_string(S().microphoneVolume));
}

void RuxAudioCapturerUnmute(RuxAudioCapturer*)
{
    std::lock_guard<std::mutex> guard(L());
    Note(S(), "mic unmute");
}

bool RuxAudioCapturerIsRunning(RuxAudioCapturer*)
{
    std::lock_guard<std::mutex> guard(L());
    return S().microphoneRunning;
}

namespace
{
bool FakeAudioHas(uint32_t capability, bool* yes)
{
    *yes = capability != 0;
    return true;
}

bool FakeAudioChangeable(uint32_t capability, bool* yes)
{
    *yes = capability == 2;
    return true;
}

bool FakeAudioGet(bool value, bool* on)
{
    if (S().osStateReadFails)
        return false;
    *on = value;
    return true;
}

bool FakeAudioSet(bool* value, bool on, const char* label)
{
    Note(S(), std::string(label) + (on ? " on" : " off"));
    if (S().osSwitchFails)
        return false;
    *value = on;
    return true;
}
}  // namespace

bool RuxAudioCapturerHasAutoGain(RuxAudioCapturer*, bool* yes)
{
    std::lock_guard<std::mutex> guard(L());
    return FakeAudioHas(S().osAgcCapability, yes);
}

bool RuxAudioCapturerIsAutoGainChangeable(RuxAudioCapturer*, bool* yes)
{
    std::lock_guard<std::mutex> guard(L());
    return FakeAudioChangeable(S().osAgcCapability, yes);
}

bool RuxAudioCapturerHasVoiceProcessing(RuxAudioCapturer*, bool* yes)
{
    std::lock_guard<std::mutex> guard(L());
    return FakeAudioHas(S().osAecCapability, yes);
}

bool RuxAudioCapturerIsVoiceProcessingChangeable(RuxAudioCapturer*, bool* yes)
{
    std::lock_guard<std::mutex> guard(L());
    return FakeAudioChangeable(S().osAecCapability, yes);
}

bool RuxAudioCapturerGetAutoGain(RuxAudioCapturer*, bool* on)
{
    std::lock_guard<std::mutex> guard(L());
    return FakeAudioGet(S().osAgcOn, on);
}

bool RuxAudioCapturerSetAutoGain(RuxAudioCapturer*, bool on)
{
    std::lock_guard<std::mutex> guard(L());
    return FakeAudioSet(&S().osAgcOn, on, "os agc");
}

bool RuxAudioCapturerGetVoiceProcessing(RuxAudioCapturer*, bool* on)
{
    std::lock_guard<std::mutex> guard(L());
    return FakeAudioGet(S().osAecOn, on);
}

bool RuxAudioCapturerSetVoiceProcessing(RuxAudioCapturer*, bool on)
{
    std::lock_guard<std::mutex> guard(L());
    return FakeAudioSet(&S().osAecOn, on, "os aec");
}
