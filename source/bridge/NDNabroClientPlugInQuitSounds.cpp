// The bridge's small requests: the quit sequence, sounds, the camera set-up, echo information,
// the mute states that a window opened while a conference formed has missed, and the self-view
// label with its font. Everything here runs on the bridge thread, except a synchronous quit,
// which runs on its caller's thread.
#include <QCoreApplication>
#include <QTimer>
#include <cstring>

#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponseConferenceStartStatus.h"
#include "NDRequestResponseDeviceSetup.h"
#include "NDRequestResponseGetEchoAndGainInfo.h"
#include "NDRequestResponsePlaySound.h"
#include "NDRequestResponseQuit.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "NDSettings.h"
#include "NabroClientRequestRecords.h"

namespace
{
// Private request 302510: a 32-bit value, then twelve flags.
struct NDBridgeQuitSoundsEchoRecord
{
    int32_t value;
    uint8_t flags[12];
};
static_assert(sizeof(NDBridgeQuitSoundsEchoRecord) == 16);

// In-event 1705.
struct NDBridgeQuitSoundsFontRecord
{
    char path[256];
};
}  // namespace

void NDNabroClientPlugIn::HandleQuitMessage(NDRequestResponseQuit* request)
{
    if (request == nullptr)
        return;
    const int kind = request->GetQuitType();
    const bool inCall = request->IsInCall();
    const int requestId = request->GetRequestId();
    delete request;
    shutdownState = 1;
    if (kind == NDRequestResponseQuitDefs::IDontWantAnyEvents)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("NDRequestResponseQuitDefs::IDontWantAnyEvents"));
        return;
    }
    ND_LOG(ND_LOG_INFO, QStringLiteral("Received quit message from UI"));
    if (inCall)
    {
        ND_LOG(ND_LOG_DEBUG,
               QStringLiteral("Since we are in call, and shutting down - a mandatory timout"));
        api.sendEvent(NABRO_CLIENT_IN_EVENT_LEAVE, nullptr, 0);
        // Precise: a coarse timer may fire up to 5 % early, and nothing may shorten this wait.
        QTimer::singleShot(options.timings.quitAnswerMs, Qt::PreciseTimer, this,
                           &NDNabroClientPlugIn::OnShutdownProceed);
    }
    else
    {
        registry->Add(1100, 0, 1100, QString(), requestId);
        // A synchronous quit runs on its caller's thread; the timer belongs to the bridge's.
        if (QThread::currentThread() == this)
            shutdownTimer->start();
        else
            QMetaObject::invokeMethod(shutdownTimer, qOverload<>(&QTimer::start),
                                      Qt::QueuedConnection);
    }
    api.sendEvent(NABRO_CLIENT_IN_EVENT_LEAVE, nullptr, 0);
    api.sendEvent(NABRO_CLIENT_IN_EVENT_DECLINE, nullptr, 0);
    api.sendEvent(NABRO_CLIENT_IN_EVENT_CANCEL, nullptr, 0);
    ND_LOG(ND_LOG_INFO, QStringLiteral("Pre quit sent cancel messages"));
}

void NDNabroClientPlugIn::HandlePlaySound(NDRequestResponsePlaySound* request)
{
    if (request == nullptr)
        return;
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("We will attempt to play sound for req = %1, id=%2 and file=%3")
               .arg(reinterpret_cast<quintptr>(request))
               .arg(request->GetRequestId())
               .arg(request->GetSoundFile()));
    uint32_t event = 0;
    switch (request->GetCommand())
    {
        case 0:
            event = NABRO_CLIENT_IN_EVENT_PLAY_SOUND;
            break;
        case 1:
            event = NABRO_CLIENT_IN_EVENT_PLAY_RINGTONE;
            break;
        case 2:
            event = NABRO_CLIENT_IN_EVENT_PLAY_CALLING_TONE;
            break;
        default:
            break;
    }
    if (event != 0)
    {
        // The library keeps the address, not the bytes: the sound cache holds them for the
        // process's life.
        uint64_t address = reinterpret_cast<uint64_t>(request->GetSoundData());
        api.sendEvent(event, &address, sizeof address);
    }
    delete request;
}

void NDNabroClientPlugIn::HandleDeviceSetup(NDRequestResponseDeviceSetup* request)
{
    if (request == nullptr)
        return;
    if (request->GetDevice() != 0)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Error - unknown device "));
    }
    else
    {
        // The library takes no record, only its size.
        uint32_t unused = 0;
        if (api.sendRequest(NABRO_CLIENT_REQUEST_SETUP_CAMERA, &unused, 4) != 0)
            ND_LOG(ND_LOG_WARNING, QStringLiteral("Error NABRO_CLIENT_REQUEST_SETUP_CAMERA  "));
        else
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("Sent NABRO_CLIENT_REQUEST_SETUP_CAMERA  "));
    }
    delete request;
}

void NDNabroClientPlugIn::HandleGetEchoGainInfo(NDRequestResponseGetEchoAndGainInfo* request)
{
    if (request == nullptr)
        return;
    NDBridgeQuitSoundsEchoRecord record = NDZeroedRecord<NDBridgeQuitSoundsEchoRecord>();
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_AEC_AGC_INFORMATION, &record,
                           sizeof record) == 0)
    {
        request->SetOsAecActive(record.flags[8] != 0);
        request->SetAecActive(record.flags[10] != 0);
        request->SetStatus(1);
    }
    else
    {
        request->SetStatus(2);
    }
    SendResponse(request);
}

void NDNabroClientPlugIn::HandleConferenceStartStatusRequest(
    NDRequestResponseConferenceStartStatus* request)
{
    const QSharedPointer<NDRequestResponseConferenceStartStatus> store = GetConferenceStartStatus();
    if (store.isNull())
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("There is no status store"));
        delete request;
        return;
    }
    const std::pair<bool, int> replays[] = {
        {store->IsMutedKind4(), ND_VOLUME_OR_MUTE_MICROPHONE_MUTE},
        {store->IsMutedKind3(), ND_VOLUME_OR_MUTE_SPEAKER_MUTE},
        {store->IsMutedKind5(), ND_VOLUME_OR_MUTE_CAMERA_MUTE},
        {store->IsMutedKind6(), ND_VOLUME_OR_MUTE_SERVER_MICROPHONE_MUTE},
        {store->IsMutedKind7(), ND_VOLUME_OR_MUTE_SERVER_CAMERA_MUTE},
    };
    for (const auto& [muted, type] : replays)
        if (muted)
            SendEarlyMuteStatus(type);
    SetConferenceStartStatus({});
    delete request;
}

void NDNabroClientPlugIn::SendEarlyMuteStatus(int deviceType)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Sending delayed status =%1").arg(deviceType));
    if (deviceType == ND_VOLUME_OR_MUTE_NONE)
        return;
    auto* mute = new NDRequestResponseSetVolumeOrMute();
    mute->SetValue(1);
    mute->SetDeviceType(static_cast<NDRequestResponseSetVolumeOrMuteType>(deviceType));
    mute->SetStatus(1);
    PostToController(mute);
}

bool NDNabroClientPlugIn::SetPreviewLabelAndFont()
{
    auto label = NDZeroedRecord<NabroClientRequestSetLabel>();
    label.labelId = 0;
    // 32 bytes of text and its NUL, cut at a character boundary.
    NDPutText(label.text, 33, QCoreApplication::translate("QTND", "APP_STRINGS_MWBT_PREVIEW"),
              NDTextEncoding::Utf8);
    if (api.sendRequest(NABRO_CLIENT_REQUEST_SET_LABEL, &label, sizeof label) != 0)
        return false;
    NDBridgeQuitSoundsFontRecord font = NDZeroedRecord<NDBridgeQuitSoundsFontRecord>();
    NDPutText(font.path, NDResourcesPath() + QStringLiteral("/System.nbf"), NDTextEncoding::Utf8);
    return api.sendEvent(NABRO_CLIENT_IN_EVENT_SET_FONT_FILE, &font, sizeof font);
}
