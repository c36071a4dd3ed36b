#pragma once
// Stand-in of the audio side of the framework and the microphone device for the core's unit
// program: capture start and mute, the master volume, the renderer's playback gain, the
// participant's echo suppressor, the capturer's gain control and noise suppressor, and the
// microphone's software gain and system processing (capabilities 0, 1 or 2). Every change is
// appended to one ordered log ("aec on", "aec off", "aec reset 2", "agc on", "agc off",
// "agc hold", "agc release", "ns reset", "start audio", "mute", "unmute", "gain 80",
// "master 40", "mic volume 30", "mic unmute", "os agc on", "os aec off") that a test compares.

#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct RuxAudioCapturer;

struct AppFakeAudioState
{
    // Scripted answers.
    bool captureStartFails = false;
    bool withAgc = true;              // the capturer has a gain control
    bool withNoiseSuppressor = true;  // and a noise suppressor
    bool noiseSuppressorEnabled = true;
    bool masterReadFails = false;
    bool masterWriteFails = false;
    uint32_t osAgcCapability = 0;  // 0 none, 1 fixed, 2 switchable
    uint32_t osAecCapability = 0;
    bool osStateReadFails = false;
    bool osSwitchFails = false;
    bool microphoneRunning = true;
    // The state the core changes.
    bool aecOn = false;
    bool agcOn = false;
    bool agcHeld = false;
    bool captureMuted = false;
    bool osAgcOn = false;
    bool osAecOn = false;
    uint32_t playbackGain = 100;
    uint32_t microphoneVolume = 100;
    std::map<const RuxAudioCapturer*, uint32_t> masterVolume;  // percent; absent: 50
    std::vector<std::string> log;
};

class AppFakeAudio
{
public:
    static AppFakeAudio& Get();
    void Reset();
    // A copy of the state under the stand-in's lock, and a change made under it.
    AppFakeAudioState State();
    template <typename Edit>
    void Change(Edit change)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        change(state_);
    }
    std::vector<std::string> TakeLog();

    std::mutex mutex_;
    AppFakeAudioState state_;
};
