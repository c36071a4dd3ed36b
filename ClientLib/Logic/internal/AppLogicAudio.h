#pragma once
// Audio settings of the client core: volumes on the interface's 16-bit scale and their device
// percentages, the microphone's master-volume floor, user mute of microphone and speaker, the
// microphone's capture start, echo cancellation and gain control (own or the system's), the
// device database's recommendations and the audio re-selection after device events.

#include <stddef.h>
#include <stdint.h>

#include "AppLogic.h"

struct RuxAudioCapturer;

// The master volume the client keeps a microphone at while it is in a call (percent).
#define APP_LOGIC_MIC_MASTER_VOLUME_FLOOR 40u
// At or below this level a microphone the client may not change is reported as too quiet.
#define APP_LOGIC_MIC_MASTER_VOLUME_LOW 9u
// The result of SET_VOLUME_AUDIO_IN while gain control owns the microphone's level.
#define APP_LOGIC_MIC_VOLUME_AGC_REFUSED 0x800000u

// Volume value (0..65535) to the speaker's play-out percentage and back; the boost limit is 150
// for a speaker whose name holds "Chat 50", else 200 (also without a name).
uint32_t SpeakerVolumeToPercent(uint32_t value, const char* speakerName);
uint32_t SpeakerPercentToVolume(uint32_t percent, const char* speakerName);

bool LogicIsMicrophoneActive(AppLogic* logic);
bool LogicIsMicrophoneInCall(AppLogic* logic);
// The client's own echo suppressor and gain control of the call's microphone.
bool LogicIsOwnEchoSuppressorOn(AppLogic* logic);
bool LogicIsOwnAgcOn(AppLogic* logic);

// ---- Requests (caller's thread; record and size as the interface gives them) ----
uint32_t GetMicrophoneVolume(AppLogic* logic, void* record, size_t size);
uint32_t SetMicrophoneVolume(AppLogic* logic, void* record, size_t size);
uint32_t GetSpeakerVolume(AppLogic* logic, void* record, size_t size);
uint32_t SetSpeakerVolume(AppLogic* logic, void* record, size_t size);
uint32_t GetSpeakerMute(AppLogic* logic, void* record, size_t size);
uint32_t GetEchoRecommendation(AppLogic* logic, void* record, size_t size);
uint32_t CheckDeviceRecommendation(AppLogic* logic, void* record, size_t size);

// {speaker index, microphone index, answer}
struct AppEchoRecommendationRecord
{
    uint32_t speakerIndex;
    uint32_t microphoneIndex;
    uint8_t notRecommended;
};
static_assert(sizeof(AppEchoRecommendationRecord) == 12);

// {device type, index in the current list, answer}
struct AppDeviceRecommendationRecord
{
    uint32_t type;
    uint32_t index;
    uint8_t recommended;
};
static_assert(sizeof(AppDeviceRecommendationRecord) == 12);

// {2, master volume percent, microphone name}
struct AppLowMasterVolumeRecord
{
    uint32_t type;
    uint32_t volume;
    char name[128];
};
static_assert(sizeof(AppLowMasterVolumeRecord) == 136);

// ---- Operations of the media start and stop and of the device selection ----
bool StartAudioCapt(AppLogic* logic);
void ApplySpeakerVolumeToDevice(AppLogic* logic);
void ApplyAecAndAgc(AppLogic* logic);
void ApplyEchoCancellation(AppLogic* logic, bool enable);
void ApplyAgcSettingToDevice(AppLogic* logic, bool enable);
void ApplyMicrophoneStreamVolume(AppLogic* logic);
void ApplyMicrophoneVolume(AppLogic* logic, bool remember);
void SaveMicMasterVolume(AppLogic* logic);
void LogicUpdateMicrophoneMasterVolume(AppLogic* logic, bool remember);
void LogicRestoreMicMasterVolume(AppLogic* logic);
void CheckMicrophoneMasterVolume(AppLogic* logic);

// ---- Mute ----
void MicrophoneMute(AppLogic* logic);
void MicrophoneUnmute(AppLogic* logic);
void SetMicrophoneMute(AppLogic* logic, bool mute);
void SetSpeakerMute(AppLogic* logic, bool mute);

// ---- In-events (event thread) ----
void OnGuiChangeAecAgcMethod(AppLogic* logic, uint32_t method);
void OnGuiSetAudioSetting(AppLogic* logic, bool echoCancellation, bool gainControl);
void OnGuiRestartDeviceManagerSpeaker(AppLogic* logic);
void OnEventSelectSpeaker(AppLogic* logic, const void* record, size_t size);

// ---- Re-selection after device events (type 1 speaker, 2 microphone) ----
void ReselectAudioDevicesAfterDeviceEvent(AppLogic* logic, uint32_t type);
void ReselectAudioDeviceAfterDefaultChange(AppLogic* logic, uint32_t type);

// The system's own gain control or echo cancellation of a microphone: 0 none, 1 present but
// fixed, 2 present and switchable.
uint32_t GetOsAgcCapability(RuxAudioCapturer* microphone);
uint32_t GetOsAecCapability(RuxAudioCapturer* microphone);
