#pragma once
// Whether echo cancellation is usable with one microphone and speaker pair (their rows in the
// device lists), and the microphone's operating-system echo cancellation flag.

#include <QtGlobal>

#include "NDRequestResponse.h"

class NDRequestResponseEchoCancellation : public NDRequestResponse
{
public:
    NDRequestResponseEchoCancellation();

    uint GetMicrophoneIndex() const { return microphoneIndex; }
    void SetMicrophoneIndex(uint value) { microphoneIndex = value; }
    int GetSpeakerIndex() const { return speakerIndex; }
    void SetSpeakerIndex(int value) { speakerIndex = value; }
    bool GetAecEnabled() const { return aecEnabled; }
    void SetAecEnabled(bool value) { aecEnabled = value; }
    bool GetOsAecEnabled() const { return osAecEnabled; }
    void SetOsAecEnabled(bool value) { osAecEnabled = value; }

private:
    uint microphoneIndex = 0;
    int speakerIndex = 0;
    bool aecEnabled = false;
    bool osAecEnabled = false;
};
