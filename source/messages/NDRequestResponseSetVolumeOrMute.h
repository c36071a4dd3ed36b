#pragma once
// The volume or mute of one device: a command from a window to the bridge, or the bridge's
// notification of a mute reported by the client library. Commands are never answered.

#include <cstdint>

#include "NDRequestResponse.h"

enum NDRequestResponseSetVolumeOrMuteType
{
    ND_VOLUME_OR_MUTE_NONE = 0,
    ND_VOLUME_OR_MUTE_SPEAKER_VOLUME = 1,
    ND_VOLUME_OR_MUTE_MICROPHONE_VOLUME = 2,
    ND_VOLUME_OR_MUTE_SPEAKER_MUTE = 3,
    ND_VOLUME_OR_MUTE_MICROPHONE_MUTE = 4,
    ND_VOLUME_OR_MUTE_CAMERA_MUTE = 5,
    ND_VOLUME_OR_MUTE_SERVER_MICROPHONE_MUTE = 6,
    ND_VOLUME_OR_MUTE_SERVER_CAMERA_MUTE = 7,
    ND_VOLUME_OR_MUTE_RESTART_SPEAKER_MANAGER = 8,
};

class NDRequestResponseSetVolumeOrMute : public NDRequestResponse
{
public:
    NDRequestResponseSetVolumeOrMute();

    // The notification of a mute report: status 1, value 1 when the client's byte is 1, else 0.
    static NDRequestResponseSetVolumeOrMute* FromMuteReport(
        NDRequestResponseSetVolumeOrMuteType type, uint8_t reportByte);

    NDRequestResponseSetVolumeOrMuteType GetDeviceType() const { return deviceType; }
    void SetDeviceType(NDRequestResponseSetVolumeOrMuteType value) { deviceType = value; }
    // The volume for types 1 and 2; 1 muted, 0 unmuted for types 3 to 7.
    int GetValue() const { return value; }
    void SetValue(int newValue) { value = newValue; }

private:
    NDRequestResponseSetVolumeOrMuteType deviceType = ND_VOLUME_OR_MUTE_NONE;
    int value = -1;
};
