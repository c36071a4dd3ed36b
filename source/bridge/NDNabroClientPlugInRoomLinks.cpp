// The bridge's roads for joining by a room link: as a guest (the library signs in as guest and
// joins) or as a registered user (the room is looked up by its key, the windows learn whether the
// user owns it, and the join follows after a short delay). Also the guest portal's client-version
// check, the switches that let room links reach the desktop, and the word to a controller that
// started after an automatic sign-in. The outcome of a join reaches the windows through the
// room-link out-event. Everything runs on the bridge thread.
//
// Portal addresses, room keys and PINs travel as 8-bit text; the guest's name as UTF-8. The room
// key and the PIN open the room: they stay out of the log.

#include <QSharedPointer>
#include <algorithm>
#include <cstring>

#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponsePluginMessage.h"
#include "NDRequestResponsePromptForRoomLink.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRequestResponseUpdateConferenceInfo.h"
#include "NabroClientPortalRecords.h"
#include "NabroClientPortalRequestRecords.h"

namespace
{
// The record of NABRO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER.
struct NDRoomLinksVersionRecord
{
    char portal[257];
    uint32_t clientType;
    uint8_t flag;
};
static_assert(sizeof(NDRoomLinksVersionRecord) == 268);

// The library's answer to a failed guest join: the head, then zeros, and at its end the portal's
// result and the kind of its fault. The kind is the guest join's own error: its numbers are the
// join results the windows know (4 room locked, 6 PIN needed, 7 and 8 room disabled), where the
// portal's result (1004 for a wrong PIN) would reach them as a general error.
constexpr NabroUint kGuestJoinReplySize = 5636;
constexpr NabroUint kGuestJoinErrorOffset = kGuestJoinReplySize - 4;

void NDRoomLinksLogMutes(bool camera, bool microphone, bool speaker)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("muteCamera =%1").arg(camera ? 1 : 0));
    ND_LOG(ND_LOG_INFO, QStringLiteral("muteMicrophone =%1").arg(microphone ? 1 : 0));
    ND_LOG(ND_LOG_INFO, QStringLiteral("muteSpeaker =%1").arg(speaker ? 1 : 0));
}

// The room-key record of a join (57 as guest, 58 as user).
NabroClientPrivateSoapInEventRoomKey NDRoomLinksJoinRecord(uint32_t code, int clientType,
                                                           const QString& portal,
                                                           const QString& roomKey,
                                                           const QString& pin, bool muteCamera,
                                                           bool muteMicrophone, bool muteSpeaker)
{
    auto record = NDZeroedRecord<NabroClientPrivateSoapInEventRoomKey>();
    record.head.requestCode = code;
    record.clientType = static_cast<uint32_t>(clientType);
    NDPutText(record.portal, 257, portal, NDTextEncoding::Latin1);
    NDPutText(record.roomKey, 128, roomKey, NDTextEncoding::Latin1);
    NDPutText(record.PIN, 17, pin, NDTextEncoding::Latin1);
    record.options.privacy = muteCamera ? 1 : 0;
    record.options.micMuted = muteMicrophone ? 1 : 0;
    record.options.speakerMuted = muteSpeaker ? 1 : 0;
    return record;
}
}  // namespace

// ---- Guest join ----

void NDNabroClientPlugIn::HandleJoinLinkAsGuest(NDRequestResponseJoinLinkAsGuest* request)
{
    if (request == nullptr)
        return;
    ResetCallAttemptFlags();
    // Join state 1 comes from the PIN window and from the end of an outside call: nothing starts.
    if (request->GetJoinState() != 1)
        HandleDoJoinLinkAsGuest(request);
    delete request;
}

void NDNabroClientPlugIn::HandleDoJoinLinkAsGuest(NDRequestResponseJoinLinkAsGuest* request)
{
    guestPortalAddress = request->GetPortal();
    ApplyRememberedGuestFeatures(guestPortalAddress);
    StopCallAttemptTimer(true);
    // The guest join replaces any sign-in under way; one nobody was answered on is the bridge's.
    if (!loginFacts.answered)
        delete currentLoginRequest.data();
    SetCurrentLoginRequest(nullptr);
    auto record = NDRoomLinksJoinRecord(
        57, GetClientType(), request->GetPortal(), request->GetRoomKey(), request->GetRoomPin(),
        request->GetMuteCamera(), request->GetMuteMicrophone(), request->GetMuteSpeaker());
    NDPutText(record.guestName, 128, request->GetGuestName(), NDTextEncoding::Utf8);
    NDRoomLinksLogMutes(request->GetMuteCamera(), request->GetMuteMicrophone(),
                        request->GetMuteSpeaker());
    pendingJoinAsGuest.reset(new NDRequestResponseJoinLinkAsGuest(*request));
    pendingJoinAsUser.reset();
    if (api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record))
        ND_LOG(ND_LOG_INFO, QStringLiteral("HandleDoJoinLinkAsGuest"));
    else
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Error in HandleDoJoinLinkAsGuest"));
}

// ---- User join ----

void NDNabroClientPlugIn::HandleJoinLinkAsUser(NDRequestResponseJoinLinkAsUser* request)
{
    if (request == nullptr)
        return;
    StopCallAttemptTimer(true);
    ResetCallAttemptFlags();
    pendingJoinAsUser.reset(new NDRequestResponseJoinLinkAsUser(*request));
    pendingJoinAsGuest.reset();
    if (!request->IsLoggedIn())
        HandleRoomEntityFromKey(pendingJoinAsUser.data());
    else
        ND_LOG(ND_LOG_INFO, QStringLiteral("joining the link as a reg user of a SAML portal.wait "
                                           "for user to be logged in then join the call"));
    delete request;
}

void NDNabroClientPlugIn::HandleRoomEntityFromKey(NDRequestResponseJoinLinkAsUser* request)
{
    if (request == nullptr)
        return;
    auto record = NDZeroedRecord<NabroClientPrivateSoapInEventRoomKey>();
    record.head.requestCode = 59;
    NDPutText(record.roomKey, 128, request->GetRoomKey(), NDTextEncoding::Latin1);
    if (api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record))
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("entity from room key"));
        return;
    }
    // The join goes on without knowing the room.
    ND_LOG(ND_LOG_WARNING, QStringLiteral("Error sending entity from room key"));
    SwitchToUi(NDPendingRequestsDefs::DoDelayedJoinAsUser, nullptr, 0);
}

void NDNabroClientPlugIn::OnDelayedReqJoinAsUser()
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("OnDelayedReqJoinAsUser"));
    if (!pendingJoinAsUser)
        return;
    const NDRequestResponseJoinLinkAsUser& join = *pendingJoinAsUser;
    const auto record = NDRoomLinksJoinRecord(
        58, GetClientType(), join.GetPortal(), join.GetRoomKey(), join.GetRoomPin(),
        join.GetMuteCamera(), join.GetMuteMicrophone(), join.GetMuteSpeaker());
    NDRoomLinksLogMutes(join.GetMuteCamera(), join.GetMuteMicrophone(), join.GetMuteSpeaker());
    if (api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record))
        ND_LOG(ND_LOG_INFO, QStringLiteral("HandleJoinLinkAsUser"));
    else
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Error in HandleJoinLinkAsUser"));
}

// ---- The portal's answers ----

void NDNabroClientPlugIn::OnRoomLinkResult(uint32_t code, const char* param, NabroUint size)
{
    NabroClientPrivateSoapOutEvent head;
    std::memcpy(&head, param, sizeof head);
    switch (code)
    {
        case 57:
        {
            uint32_t error = 0;
            if (size >= kGuestJoinReplySize)
                std::memcpy(&error, param + kGuestJoinErrorOffset, sizeof error);
            if (error == 0 || !pendingJoinAsGuest)
                return;
            ND_LOG(
                ND_LOG_WARNING,
                QStringLiteral("NABRO_CLIENT_PRIVATE_SOAP_GUEST_LINK with error :(%1)").arg(error));
            pendingJoinAsGuest->SetResult(static_cast<int>(error));
            StopCallAttemptTimer(false);
            return;
        }
        case 58:
        {
            NabroClientPrivateSoapOutEventJoin answer;
            std::memcpy(&answer, param, sizeof answer);
            if (!pendingJoinAsUser)
            {
                ND_LOG(ND_LOG_WARNING, QStringLiteral("NABRO_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY "
                                                      "without a request:(%1) error: (%2) "
                                                      "status(%3)")
                                           .arg(code)
                                           .arg(head.pluginResult)
                                           .arg(head.httpStatus));
                return;
            }
            // The join's result follows the portal's.
            const auto joinResult = static_cast<int>(answer.faultType);
            if (joinResult != 0)
                StopCallAttemptTimer(false);
            ND_LOG(ND_LOG_INFO, QStringLiteral("NABRO_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY for "
                                               "user with error :(%1)")
                                    .arg(joinResult));
            pendingJoinAsUser->SetResult(joinResult);
            return;
        }
        case 59:
        {
            using Record = NabroClientPrivateSoapOutEventEntity;
            auto answer = NDZeroedRecord<Record>();
            std::memcpy(&answer, param, std::min<size_t>(size, sizeof answer));
            if (head.pluginResult != 0 || size < sizeof answer)
            {
                ND_LOG(ND_LOG_WARNING,
                       QStringLiteral(
                           "ND <- NABRO_CLIENT_PRIVATE_SOAP_GET_ENTITY_BY_ROOMKEY : Error"));
            }
            else
            {
                ND_LOG(ND_LOG_INFO,
                       QStringLiteral("ND <- NABRO_CLIENT_PRIVATE_SOAP_GET_ENTITY_BY_ROOMKEY"));
                auto* info = new NDRequestResponseUpdateConferenceInfo();
                info->SetInfoKind(3);
                info->SetText(NDGetText(answer.entity.entityID, NDTextEncoding::Latin1));
                const QString self = GetLoggedEntityID();
                info->SetFlag(!self.isEmpty() &&
                              self == NDGetText(answer.entity.ownerID, NDTextEncoding::Latin1));
                SendResponse(info);
            }
            SwitchToUi(NDPendingRequestsDefs::DoDelayedJoinAsUser, nullptr, 0);
            return;
        }
        default:
            return;
    }
}

// ---- Version check, switches and the controller's start ----

void NDNabroClientPlugIn::HandleGuestGetVersion(NDRequestResponseSoftwareUpdate* request)
{
    if (request == nullptr)
        return;
    auto record = NDZeroedRecord<NDRoomLinksVersionRecord>();
    NDPutText(record.portal, request->GetServer(), NDTextEncoding::Latin1);
    record.clientType = static_cast<uint32_t>(GetClientType());
    if (api.sendEvent(NABRO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER, &record, sizeof record))
        ND_LOG(ND_LOG_INFO, QStringLiteral("HandleGuestGetVersion"));
    else
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Error in HandleGuestGetVersion"));
}

void NDNabroClientPlugIn::HandleRoomLinkNotification(NDRequestResponsePromptForRoomLink* request)
{
    if (request == nullptr)
        return;
    uint8_t handToDesktop = request->IsAtStartUp() ? 1 : 0;
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK, &handToDesktop,
                           sizeof handToDesktop) != 0)
        ND_LOG(ND_LOG_ERROR,
               QStringLiteral("NABRO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK return error"));
    else
        ND_LOG(ND_LOG_INFO, QStringLiteral("Set the option for Room link noitification"));
    uint8_t helperPort = NDCustomizationManager::IsSamlAuthentication() ? 1 : 0;
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_HELPER_PORT_ROOM_LINK,
                           &helperPort, sizeof helperPort) != 0)
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Error to Set the option for helper port"));
    else
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Set the option for helper port"));
    delete request;
}

void NDNabroClientPlugIn::HandlePluginMessage(NDRequestResponsePluginMessage* request)
{
    if (request == nullptr)
        return;
    const int message = request->GetMessage();
    delete request;
    if (message != 0)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("unknown message"));
        return;
    }
    if (autoLoginOutcome == 1)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("We never received auto login. So nothing to inform"));
        return;
    }
    ND_LOG(ND_LOG_INFO, QStringLiteral("Controller woke up after autologin. So let us inform it"));
    const int outcome = autoLoginOutcome;
    autoLoginOutcome = 1;
    SwitchToUi(outcome == 2 ? NDPendingRequestsDefs::DoFullLogin
                            : NDPendingRequestsDefs::DoGetPortalFeatures,
               nullptr, 0);
}
