#include "NabroClientSoapResponse.h"

#include <cstring>

#include "NabroClientCodes.h"
#include "NabroClientSoapResults.h"
#include "RuxLog.h"
#include "RuxStdCLib.h"

namespace
{
RuxLogCategory AppCategory()
{
    static const RuxLogCategory category = RuxLogRegisterCategory("App", "Main Application");
    return category;
}

template <size_t N>
void CopyText(char (&to)[N], const char* from)
{
    RuxStrLCpy(to, from ? from : "", N);
}

void CopyRuxString(char* to, size_t size, const RuxString& from)
{
    // An answer that carried no text leaves the string all zero, never constructed.
    if (from.buffer)
        RuxStrLCpy(to, from.buffer, size);
}

uint32_t Clamp(int64_t value, uint32_t high)
{
    return value < 0 ? 0 : value > high ? high : static_cast<uint32_t>(value);
}

uint32_t UpToThree(int32_t value)
{
    return value == 1 || value == 2 ? static_cast<uint32_t>(value) : 3;
}

void Head(NabroClientPrivateSoapOutEvent* head, const AppNcsoapRequestHead& record)
{
    head->requestCode = record.requestCode;
    head->pluginResult = record.pluginResult;
    head->httpStatus = record.httpStatus;
    head->requestId = record.requestId;
}

// Payloads whose only field after the head is the mapped result.
template <typename Record>
void ResultOnly(const void* record, void* payload)
{
    const auto* r = static_cast<const Record*>(record);
    auto* p = static_cast<NabroClientPrivateSoapOutEventResult*>(payload);
    Head(&p->head, r->head);
    p->result = NabroClientPrivateMapResultCode(r->resultCode);
}

template <typename Record>
void EntityPayload(const void* record, void* payload)
{
    const auto* r = static_cast<const Record*>(record);
    auto* p = static_cast<NabroClientPrivateSoapOutEventEntity*>(payload);
    Head(&p->head, r->head);
    p->result = NabroClientPrivateMapResultCode(r->resultCode);
    NabroClientPrivateMapEntity(&r->entity, &p->entity);
}

template <typename Record>
void SearchPayload(const void* record, void* payload, int32_t start)
{
    const auto* r = static_cast<const Record*>(record);
    auto* p = static_cast<NabroClientPrivateSoapOutEventSearch*>(payload);
    Head(&p->head, r->head);
    p->total = static_cast<uint32_t>(r->total);
    p->start = static_cast<uint32_t>(start);
    p->count = Clamp(r->count, 10);
    p->result = NabroClientPrivateMapResultCode(r->resultCode);
    NabroClientPrivateMapEntityList(p->count, r->entities, p->entities);
}

void FileDownload(AppNcsoapFileDownloadRecord* r, NabroClientPrivateSoapOutEventFileDownload* p)
{
    Head(&p->head, r->head);
    const int32_t state = r->downloadState;
    if (state < 2 || state > 5)
    {
        RUX_LOG(RUX_LOG_ERROR, AppCategory(), "File download response has unexpected state = %d",
                state);
        return;
    }
    p->downloadState = static_cast<uint32_t>(state);
    p->progressPercent = r->progressPercent;
    if (state == 2)
        return;
    p->fileHandle = reinterpret_cast<uintptr_t>(r->file);
    static_assert(sizeof r->targetPath <= sizeof p->targetPath);
    std::memcpy(p->targetPath, r->targetPath, sizeof r->targetPath);
    if (r->ownsFile && r->file)
    {
        std::fclose(r->file);
        // The record no longer owns it: a second reply must not close it again.
        r->file = nullptr;
        r->ownsFile = 0;
    }
}
}  // namespace

uint32_t NabroClientPrivateMapMemberStatus(int32_t status)
{
    return status == 1 || (status >= 3 && status <= 10) ? static_cast<uint32_t>(status) : 2;
}

void NabroClientPrivateMapEntity(const AppNcsoapEntityRecord* portal,
                                 NabroClientPortalEntity* client)
{
    if (!portal || !client)
        return;
    std::memset(client, 0, sizeof *client);
    CopyText(client->entityID, portal->entityID);
    CopyText(client->participantID, portal->participantID);
    client->entityType = UpToThree(portal->entityType);
    CopyText(client->ownerID, portal->ownerID);
    CopyText(client->displayName, portal->displayName);
    CopyText(client->extension, portal->extension);
    CopyText(client->emailAddress, portal->emailAddress);
    CopyText(client->tenant, portal->tenant);
    CopyText(client->language, portal->language);
    client->memberStatus = NabroClientPrivateMapMemberStatus(portal->memberStatus);
    client->memberMode = UpToThree(portal->memberMode);
    client->canCallDirect = portal->canCallDirect;
    client->canJoinMeeting = portal->canJoinMeeting;
    client->roomStatus = UpToThree(portal->roomStatus);
    CopyText(client->roomURL, portal->roomURL);
    client->isLocked = portal->isLocked;
    client->hasPIN = portal->hasPin;
    CopyText(client->roomPIN, portal->roomPIN);
    client->hasModeratorPIN = portal->hasModeratorPIN;
    CopyText(client->moderatorPIN, portal->moderatorPIN);
    client->canControl = portal->canControl;
    client->isInMyContacts = 0;
    client->audio = portal->audio;
    client->video = portal->video;
    client->appshare = portal->appshare;
}

void NabroClientPrivateMapEntityList(uint32_t count, const AppNcsoapEntityRecord* portal,
                                     NabroClientPortalEntity* client)
{
    for (uint32_t i = 0; i < count && i < 10; ++i)
        NabroClientPrivateMapEntity(&portal[i], &client[i]);
}

void NabroClientPrivateMapParticipantList(uint32_t count, const AppNcsoapEntityRecord* portal,
                                          NabroClientPortalParticipant* participants)
{
    for (uint32_t i = 0; i < count && i < 10; ++i)
    {
        std::memset(&participants[i], 0, sizeof participants[i]);
        NabroClientPrivateMapEntity(&portal[i], &participants[i].entity);
        participants[i].isGuest = std::strstr(participants[i].entity.extension, "Guest") ? 1 : 0;
    }
}

size_t NabroClientPrivateSoapResponseSize(uint32_t code)
{
    switch (code)
    {
        case 1:
        case 60:
            return sizeof(NabroClientPrivateSoapOutEventClientVersion);
        case 2:
            return sizeof(NabroClientPrivateSoapOutEventFileDownload);
        case 4:
            return sizeof(NabroClientPrivateSoapOutEventBrowserAccessKey);
        case 5:
        case 56:
            return sizeof(NabroClientPrivateSoapOutEventJoin);
        case 7:
        case 9:
        case 11:
        case 18:
        case 21:
        case 22:
        case 23:
        case 26:
        case 27:
        case 28:
        case 29:
        case 30:
        case 31:
        case 32:
        case 33:
        case 35:
        case 36:
        case 37:
        case 38:
        case 40:
        case 41:
        case 42:
        case 43:
        case 44:
        case 46:
        case 47:
        case 48:
        case 49:
        case 64:
        case 65:
        case 66:
        case 67:
        case 72:
        case 73:
        case 76:
        case 78:
        case 80:
            return sizeof(NabroClientPrivateSoapOutEventResult);
        case 10:
        case 20:
        case 25:
        case 59:
            return sizeof(NabroClientPrivateSoapOutEventEntity);
        case 12:
        case 13:
        case 15:
        case 16:
        case 17:
            return sizeof(NabroClientPrivateSoapOutEventSearch);
        case 24:
        case 74:
            return sizeof(NabroClientPrivateSoapOutEventParticipants);
        case 45:
            return sizeof(NabroClientPrivateSoapOutEventWebcastUrl);
        case 50:
            return sizeof(NabroClientPrivateSoapOutEventScheduledRoom);
        case 51:
            return sizeof(NabroClientPrivateSoapOutEventInviteContent);
        case 52:
            return sizeof(NabroClientPrivateSoapOutEventConferenceId);
        case 53:
            return sizeof(NabroClientPrivateSoapOutEventAuthToken);
        case 54:
        case 55:
            return sizeof(NabroClientPrivateSoapOutEventGetPortalFeatures);
        case 61:
            return sizeof(NabroClientPrivateSoapOutEventLoginWelcomeBanner);
        case 62:
            return sizeof(NabroClientPrivateSoapOutEventModeratorUrl);
        case 63:
            return sizeof(NabroClientPrivateSoapOutEventRoomAccessOptions);
        case 68:
            return sizeof(NabroClientPrivateSoapOutEventRecorderId);
        case 69:
            return sizeof(NabroClientPrivateSoapOutEventRecordingProfiles);
        case 70:
            return sizeof(NabroClientPrivateSoapOutEventPortalPrefix);
        case 71:
            return sizeof(NabroClientPrivateSoapOutEvent);
        case 75:
            return sizeof(NabroClientPrivateSoapOutEventChangePasswordUrl);
        case 77:
        case 79:
            return sizeof(NabroClientPrivateSoapOutEventMute);
        case 81:
            return sizeof(NabroClientPrivateSoapOutEventGetLoginType);
        default:
            return 0;
    }
}

void NabroClientPrivateMakeSoapResponse(void* record, void* payload)
{
    if (!record || !payload)
        return;
    uint32_t code;
    std::memcpy(&code, record, sizeof code);
    const size_t size = NabroClientPrivateSoapResponseSize(code);
    if (size == 0)
    {
        RUX_LOG(RUX_LOG_INFO, AppCategory(), "Make Soap response for %d is not handled",
                static_cast<int>(code));
        return;
    }
    std::memset(payload, 0, size);
    switch (code)
    {
        case 1:
        case 60:
        {
            const auto* r = static_cast<const AppNcsoapClientVersionRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventClientVersion*>(payload);
            Head(&p->head, r->head);
            p->flag = r->echoFlag ? 1 : 0;
            CopyText(p->currentTag, r->currentTag);
            CopyText(p->installerUri, r->installerUri);
            break;
        }
        case 2:
            FileDownload(static_cast<AppNcsoapFileDownloadRecord*>(record),
                         static_cast<NabroClientPrivateSoapOutEventFileDownload*>(payload));
            break;
        case 4:
        {
            const auto* r = static_cast<const AppNcsoapBrowserAccessKeyRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventBrowserAccessKey*>(payload);
            Head(&p->head, r->head);
            CopyText(p->browserAccessKey, r->browserAccessKey);
            break;
        }
        case 5:
        case 56:
        {
            auto* p = static_cast<NabroClientPrivateSoapOutEventJoin*>(payload);
            int32_t resultCode, faultType;
            if (code == 5)
            {
                const auto* r = static_cast<const AppNcsoapJoinConferenceRecord*>(record);
                Head(&p->head, r->head);
                resultCode = r->resultCode, faultType = r->faultType;
            }
            else
            {
                const auto* r = static_cast<const AppNcsoapJoinIpcConferenceRecord*>(record);
                Head(&p->head, r->head);
                resultCode = r->resultCode, faultType = r->faultType;
            }
            p->result = NabroClientPrivateMapResultCode(resultCode);
            p->faultType = static_cast<uint32_t>(faultType);
            break;
        }
        case 7:
            ResultOnly<AppNcsoapStartMyConferenceRecord>(record, payload);
            break;
        case 9:
            ResultOnly<AppNcsoapLogOutRecord>(record, payload);
            break;
        case 11:
            ResultOnly<AppNcsoapBrowserLinkRecord>(record, payload);
            break;
        case 18:
            ResultOnly<AppNcsoapDirectCallRecord>(record, payload);
            break;
        case 21:
        case 22:
        case 26:
        case 28:
            ResultOnly<AppNcsoapEntityIdRecord>(record, payload);
            break;
        case 23:
            ResultOnly<AppNcsoapInviteRecord>(record, payload);
            break;
        case 27:
        case 46:
        case 48:
            ResultOnly<AppNcsoapRoomPinRecord>(record, payload);
            break;
        case 29:
        case 30:
        case 31:
        case 32:
        {
            // Lock and unlock report a transport or HTTP failure as such.
            const auto* r = static_cast<const AppNcsoapRoomPinRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventResult*>(payload);
            Head(&p->head, r->head);
            p->result = NabroClientPrivateMapHttpResult(static_cast<int32_t>(r->head.pluginResult),
                                                        r->head.httpStatus, r->resultCode);
            break;
        }
        case 33:
            ResultOnly<AppNcsoapParticipantRecord>(record, payload);
            break;
        case 35:
        case 36:
        case 37:
        case 38:
        {
            const auto* r = static_cast<const AppNcsoapVideoRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventResult*>(payload);
            p->head.requestCode = r->requestCode;
            p->head.pluginResult = r->pluginResult;
            p->head.httpStatus = r->httpStatus;
            p->head.requestId = r->requestId;
            p->result = NabroClientPrivateMapResultCode(r->resultCode);
            break;
        }
        case 40:
        case 41:
        case 43:
        case 44:
        case 47:
        case 49:
            ResultOnly<AppNcsoapRoomRecord>(record, payload);
            break;
        case 42:
            ResultOnly<AppNcsoapPasswordRecord>(record, payload);
            break;
        case 64:
            ResultOnly<AppNcsoapStartRecordingRecord>(record, payload);
            break;
        case 65:
        case 66:
        case 67:
            ResultOnly<AppNcsoapRecordingControlRecord>(record, payload);
            break;
        case 72:
            ResultOnly<AppNcsoapEndpointDetailsRecord>(record, payload);
            break;
        case 73:
            ResultOnly<AppNcsoapResultOnlyRecord>(record, payload);
            break;
        case 76:
        case 78:
            ResultOnly<AppNcsoapConferenceControlRecord>(record, payload);
            break;
        case 80:
            ResultOnly<AppNcsoapConferenceMuteRecord>(record, payload);
            break;
        case 10:
            EntityPayload<AppNcsoapLinkEndpointRecord>(record, payload);
            break;
        case 20:
            EntityPayload<AppNcsoapMyAccountRecord>(record, payload);
            break;
        case 25:
            EntityPayload<AppNcsoapCreateRoomRecord>(record, payload);
            break;
        case 59:
            EntityPayload<AppNcsoapRoomKeyRecord>(record, payload);
            break;
        case 12:
        case 16:
        case 17:
            SearchPayload<AppNcsoapSearchRecord>(
                record, payload, static_cast<const AppNcsoapSearchRecord*>(record)->start);
            break;
        case 13:
            SearchPayload<AppNcsoapEntitySearchRecord>(
                record, payload, static_cast<const AppNcsoapEntitySearchRecord*>(record)->start);
            break;
        case 15:
            SearchPayload<AppNcsoapGetEntityRecord>(record, payload, 0);
            break;
        case 24:
        case 74:
        {
            const auto* r = static_cast<const AppNcsoapParticipantsRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventParticipants*>(payload);
            Head(&p->head, r->head);
            p->total = static_cast<uint32_t>(r->total);
            p->start = static_cast<uint32_t>(r->start);
            p->result = NabroClientPrivateMapResultCode(r->resultCode);
            p->count = Clamp(r->count, 10);
            NabroClientPrivateMapParticipantList(p->count, r->entities, p->participants);
            break;
        }
        case 45:
        {
            const auto* r = static_cast<const AppNcsoapWebcastUrlRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventWebcastUrl*>(payload);
            Head(&p->head, r->head);
            p->result = NabroClientPrivateMapResultCode(r->resultCode);
            if (p->result == 1000)
            {
                CopyRuxString(p->webcastURL, sizeof p->webcastURL, r->webcastURL);
                p->hasWebcastPIN = r->hasWebcastPIN;
            }
            break;
        }
        case 50:
        {
            const auto* r = static_cast<const AppNcsoapScheduledRoomRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventScheduledRoom*>(payload);
            Head(&p->head, r->head);
            p->result = NabroClientPrivateMapResultCode(r->resultCode);
            if (p->result == 1000)
            {
                CopyText(p->extension, r->extension);
                CopyText(p->PIN, r->PIN);
                CopyText(p->inviteContent, r->inviteContent);
                CopyText(p->inviteSubject, r->inviteSubject);
                CopyText(p->roomURL, r->roomURL);
            }
            break;
        }
        case 51:
        {
            const auto* r = static_cast<const AppNcsoapInviteContentRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventInviteContent*>(payload);
            Head(&p->head, r->head);
            p->result = NabroClientPrivateMapResultCode(r->resultCode);
            if (p->result == 1000)
            {
                CopyText(p->content, r->content);
                CopyText(p->subject, r->subject);
            }
            break;
        }
        case 52:
        {
            const auto* r = static_cast<const AppNcsoapConferenceIdRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventConferenceId*>(payload);
            Head(&p->head, r->head);
            p->result = NabroClientPrivateMapResultCode(r->resultCode);
            if (p->result == 1000)
                CopyText(p->conferenceID, r->conferenceID);
            break;
        }
        case 53:
        {
            const auto* r = static_cast<const AppNcsoapAuthTokenRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventAuthToken*>(payload);
            Head(&p->head, r->head);
            p->result = NabroClientPrivateMapResultCode(r->resultCode);
            if (p->result == 1000)
                CopyText(p->authToken, r->authToken);
            break;
        }
        case 54:
        case 55:
        {
            const auto* r = static_cast<const AppNcsoapPortalFeaturesRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventGetPortalFeatures*>(payload);
            Head(&p->head, r->head);
            p->head.requestCode = r->guest ? 55 : 54;
            p->result = NabroClientPrivateMapResultCode(r->resultCode);
            if (p->result == 1000)
            {
                p->featureList.count = Clamp(r->featureCount, 16);
                for (uint32_t i = 0; i < p->featureList.count; ++i)
                {
                    p->featureList.features[i].feature =
                        NabroClientPrivateMapPortalFeaturesNames(r->features[i].feature);
                    p->featureList.features[i].enabled = r->features[i].enabled;
                }
            }
            break;
        }
        case 61:
        {
            const auto* r = static_cast<const AppNcsoapBannerRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventLoginWelcomeBanner*>(payload);
            Head(&p->head, r->head);
            p->result = NabroClientPrivateMapResultCode(r->resultCode);
            if (p->result == 1000)
            {
                CopyText(p->loginBanner, r->loginBanner);
                CopyText(p->welcomeBanner, r->welcomeBanner);
                CopyText(p->passwordExpiryDate, r->passwordExpiryDate);
                p->loginAttemptCount = Clamp(r->loginAttemptCount, 5);
                for (uint32_t i = 0; i < p->loginAttemptCount; ++i)
                {
                    CopyText(p->loginAttempts[i].result, r->loginAttempts[i].result);
                    CopyText(p->loginAttempts[i].sourceIPAddress,
                             r->loginAttempts[i].sourceIPAddress);
                    CopyText(p->loginAttempts[i].attemptTime, r->loginAttempts[i].attemptTime);
                }
            }
            break;
        }
        case 62:
        {
            const auto* r = static_cast<const AppNcsoapModeratorUrlRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventModeratorUrl*>(payload);
            Head(&p->head, r->head);
            p->result = NabroClientPrivateMapResultCode(r->resultCode);
            CopyText(p->moderatorURL, r->moderatorURL);
            p->hasModeratorPIN = r->hasModeratorPIN;
            break;
        }
        case 63:
        {
            const auto* r = static_cast<const AppNcsoapRoomAccessOptionsRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventRoomAccessOptions*>(payload);
            Head(&p->head, r->head);
            p->result = NabroClientPrivateMapResultCode(r->resultCode);
            if (p->result == 1000)
                NabroClientPrivateMapRoomAccessOptionNames(r, p);
            break;
        }
        case 68:
        {
            const auto* r = static_cast<const AppNcsoapParticipantsRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventRecorderId*>(payload);
            Head(&p->head, r->head);
            p->result = NabroClientPrivateMapResultCode(r->resultCode);
            if (r->resultCode == 1000)
                p->recorderID = static_cast<uint32_t>(r->recorderID);
            break;
        }
        case 69:
        {
            const auto* r = static_cast<const AppNcsoapRecordingProfilesRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventRecordingProfiles*>(payload);
            Head(&p->head, r->head);
            p->result = NabroClientPrivateMapResultCode(r->resultCode);
            if (r->resultCode == 1000)
            {
                p->profileCount = Clamp(r->profileCount, 16);
                for (uint32_t i = 0; i < p->profileCount; ++i)
                {
                    CopyText(p->profiles[i].recorderPrefix, r->profiles[i].recorderPrefix);
                    CopyText(p->profiles[i].description, r->profiles[i].description);
                }
            }
            break;
        }
        case 70:
        {
            const auto* r = static_cast<const AppNcsoapPortalPrefixRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventPortalPrefix*>(payload);
            Head(&p->head, r->head);
            p->result = NabroClientPrivateMapResultCode(r->resultCode);
            CopyText(p->portalPrefix, r->portalPrefix);
            break;
        }
        case 71:
            Head(static_cast<NabroClientPrivateSoapOutEvent*>(payload),
                 static_cast<const AppNcsoapHandRecord*>(record)->head);
            break;
        case 75:
        {
            const auto* r = static_cast<const AppNcsoapChangePasswordRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventChangePasswordUrl*>(payload);
            Head(&p->head, r->head);
            p->result = NabroClientPrivateMapResultCode(r->resultCode);
            if (p->result == 1000)
                CopyRuxString(p->changePasswordURL, sizeof p->changePasswordURL,
                              r->changePasswordUrl);
            break;
        }
        case 77:
        case 79:
        {
            const auto* r = static_cast<const AppNcsoapConferenceMuteRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventMute*>(payload);
            Head(&p->head, r->head);
            p->muteState = r->muteState;
            p->result = NabroClientPrivateMapResultCode(r->resultCode);
            break;
        }
        case 81:
        {
            const auto* r = static_cast<const AppNcsoapLoginTypeRecord*>(record);
            auto* p = static_cast<NabroClientPrivateSoapOutEventGetLoginType*>(payload);
            Head(&p->head, r->head);
            p->result = NabroClientPrivateMapResultCode(r->resultCode);
            CopyText(p->loginURL, r->loginUrl);
            p->loginType = static_cast<uint32_t>(r->loginType);
            break;
        }
        default:
            break;
    }
}

void NabroClientPrivateSendClientVersionEvent(AppLogic* core, const char* versionTag,
                                              const char* installerUri, uint32_t value)
{
    NabroClientOutEventClientVersionOnServer event;
    std::memset(&event, 0, sizeof event);
    event.value = value;
    CopyText(event.currentTag, versionTag);
    CopyText(event.installerUri, installerUri);
    const NabroClientSoapCoreServices* services = NabroClientSoapInterfaceCoreServices();
    if (services && services->CallOutEventCallback)
        services->CallOutEventCallback(core, NABRO_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER,
                                       &event, sizeof event);
}
