#include "NDRequestResponseSetVolumeOrMute.h"

NDRequestResponseSetVolumeOrMute::NDRequestResponseSetVolumeOrMute()
    : NDRequestResponse(ND_REQUEST_TYPE_SET_VOLUME_OR_MUTE)
{
}

NDRequestResponseSetVolumeOrMute* NDRequestResponseSetVolumeOrMute::FromMuteReport(
    NDRequestResponseSetVolumeOrMuteType type, uint8_t reportByte)
{
    auto* message = new NDRequestResponseSetVolumeOrMute;
    message->SetDeviceType(type);
    message->SetValue(reportByte == 1 ? 1 : 0);
    message->SetStatus(1);
    return message;
}
