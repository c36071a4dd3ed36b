// Volume, mute and level requests of the call window: commands go to the client library and are
// not answered (the window learns the new state from the library's out-events); queries are
// answered with the value read.

#include <cstring>

#include "NDClientRecord.h"
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponseActiveUserAudio.h"
#include "NDRequestResponseQueryMicVolumeGain.h"
#include "NDRequestResponseSetVolumeOrMute.h"

namespace
{
// The energy record: playback first, then the microphone.
struct NDAudioEnergyRecord
{
    // The order of the two fields decides which device is reported: ReadAudioEnergy picks one of
    // them by query type.
    int32_t speakerEnergy;
    int32_t microphoneEnergy;
};
static_assert(sizeof(NDAudioEnergyRecord) == 8);

// The active-talker record: three {name, activity} entries; a name holds at most 256 characters.
struct NDAudioActiveTalker
{
    // The 260 bytes leave room for a terminator after 256 characters and put activity on a
    // four-byte boundary, which makes an entry 264 bytes without padding.
    char name[260];
    int32_t activity;
};
struct NDAudioActiveTalkers
{
    NDAudioActiveTalker entries[3];
};
static_assert(sizeof(NDAudioActiveTalkers) == 3 * 264);

}  // namespace

// Owns the request and deletes it on every path where it is not null. Failures are logged and not
// reported to the window.
void NDNabroClientPlugIn::SetVolumeOrMute(NDRequestResponseSetVolumeOrMute* request)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Plug-in: Set Volume or Mute request received"));
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL request passed"));
        return;
    }
    int32_t volume = request->GetValue();
    // The mute commands take one byte, so just the low eight bits of the value count: 1 stays 1,
    // and 256 becomes 0. The volume commands use the full 32-bit value.
    uint8_t flag = static_cast<uint8_t>(request->GetValue());
    switch (request->GetDeviceType())
    {
        case ND_VOLUME_OR_MUTE_SPEAKER_VOLUME:
        case ND_VOLUME_OR_MUTE_MICROPHONE_VOLUME:
        {
            const uint32_t number = request->GetDeviceType() == ND_VOLUME_OR_MUTE_SPEAKER_VOLUME
                                        ? NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT
                                        : NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN;
            // Volumes go through sendRequest, where 0 means success. The mutes below go through
            // sendEvent, where true means success, hence the opposite tests.
            if (api.sendRequest(number, &volume, sizeof volume) != 0)
                ND_LOG(ND_LOG_ERROR,
                       QStringLiteral("NABRO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT/IN failed"));
            break;
        }
        case ND_VOLUME_OR_MUTE_SPEAKER_MUTE:
        case ND_VOLUME_OR_MUTE_MICROPHONE_MUTE:
        {
            const uint32_t number = request->GetDeviceType() == ND_VOLUME_OR_MUTE_SPEAKER_MUTE
                                        ? NABRO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT
                                        : NABRO_CLIENT_IN_EVENT_MUTE_AUDIO_IN;
            if (!api.sendEvent(number, &flag, sizeof flag))
                ND_LOG(ND_LOG_ERROR,
                       QStringLiteral("NABRO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT/IN failed"));
            break;
        }
        case ND_VOLUME_OR_MUTE_CAMERA_MUTE:
            if (!api.sendEvent(NABRO_CLIENT_IN_EVENT_MUTE_VIDEO, &flag, sizeof flag))
                ND_LOG(ND_LOG_ERROR, QStringLiteral("NABRO_CLIENT_IN_EVENT_MUTE_VIDEO failed"));
            break;
        case ND_VOLUME_OR_MUTE_RESTART_SPEAKER_MANAGER:
            // The restart carries no data, so the request's value is ignored here.
            if (api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER, nullptr,
                              0))
                ND_LOG(
                    ND_LOG_INFO,
                    QStringLiteral("NABRO_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER"));
            else
                ND_LOG(ND_LOG_ERROR,
                       QStringLiteral(
                           "NABRO_CLIENT_PRIVATE_IN_EVENT_RESTART_DEVICE_MANAGER_SPEAKER failed"));
            break;
        // An unknown device type sends nothing and leaves no message, but the request is still
        // deleted below.
        default:
            break;
    }
    delete request;
}

// The three Read methods share one contract: on success they set the value and return true; on
// failure they leave the request untouched and return false, and QueryMicVolumeGain fills in the
// error.
bool NDNabroClientPlugIn::ReadMicrophoneVolume(NDRequestResponseQueryMicVolumeGain* request)
{
    int32_t value = 0;
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_VOLUME_AUDIO_IN, &value, sizeof value) != 0)
        return false;
    request->SetValue(value);
    return true;
}

bool NDNabroClientPlugIn::ReadSpeakerVolume(NDRequestResponseQueryMicVolumeGain* request)
{
    int32_t value = 0;
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_VOLUME_AUDIO_OUT, &value, sizeof value) != 0)
        return false;
    request->SetValue(value);
    return true;
}

bool NDNabroClientPlugIn::ReadAudioEnergy(NDRequestResponseQueryMicVolumeGain* request)
{
    NDAudioEnergyRecord energy{};
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO, &energy,
                           sizeof energy) != 0)
        return false;
    // One record holds both energies, so query types 3 and 4 share this method. Type 3 takes the
    // microphone's value and any other type the speaker's.
    request->SetValue(request->GetQueryType() == 3 ? energy.microphoneEnergy
                                                   : energy.speakerEnergy);
    return true;
}

// Reads the value at once and posts the same request object back as the answer, on success and on
// failure alike. A null request is the one case without an answer.
void NDNabroClientPlugIn::QueryMicVolumeGain(NDRequestResponseQueryMicVolumeGain* request)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Plug-in: Query Mic or Volume Gain request received"));
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL request passed"));
        return;
    }
    // The type is kept in a local because the error message at the end needs it after the request
    // has been handed to PostToController.
    const int queryType = request->GetQueryType();
    bool read = false;
    switch (queryType)
    {
        case 1:
            read = ReadMicrophoneVolume(request);
            break;
        case 2:
            read = ReadSpeakerVolume(request);
            break;
        case 3:
        case 4:
            read = ReadAudioEnergy(request);
            break;
        // An unknown type leaves read false and so gets the same error answer as a failed read.
        default:
            break;
    }
    if (read)
    {
        // No status is set on this path; the request goes back with the value that the Read method
        // stored.
        PostToController(request);
        return;
    }
    request->SetStatus(2);
    request->SetErrorCode(10);
    PostToController(request);
    ND_LOG(
        ND_LOG_ERROR,
        QStringLiteral("NABRO_CLIENT_PRIVATE_REQUEST_GET_AUDIO_ENERGY_INFO returned error for  %1")
            .arg(queryType));
}

// The request must not be null, as it is used without a check. It is sent back in both cases, with
// status 2 and no users added if the library refuses.
void NDNabroClientPlugIn::HandleGetActiveUserAudio(NDRequestResponseActiveUserAudio* request)
{
    NDAudioActiveTalkers talkers = NDZeroedRecord<NDAudioActiveTalkers>();
    const NabroUint result =
        api.sendRequest(NABRO_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS, &talkers, sizeof talkers);
    if (result != 0)
    {
        request->SetStatus(2);
        ND_LOG(ND_LOG_ERROR,
               QStringLiteral("NABRO_CLIENT_REQUEST_GET_AUDIO_ACTIVE_USERS error  %1").arg(result));
    }
    else
    {
        request->SetStatus(1);
        // All three entries are passed on, including unused ones, which arrive as an empty name
        // with activity 0 where the library left the zeroed record alone.
        for (const NDAudioActiveTalker& entry : talkers.entries)
            request->AddActiveUser(NDGetText(entry.name, NDTextEncoding::Utf8), entry.activity);
    }
    SendResponse(request);
}
