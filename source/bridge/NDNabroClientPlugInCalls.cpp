// The bridge's call handlers: direct calls and their abort, joins, invitations, the user's own
// conference, leaving, and the answer to an incoming call. Everything here runs on the bridge
// thread. The library copies every in-event record as it queues it, so the records are locals.
#include <cstring>
#include <memory>

#include "NDContact.h"
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDPendingRequests.h"
#include "NDRequestResponseAcceptOrDeclineCall.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseLeaveConference.h"
#include "NDRequestResponseStartMyConference.h"
#include "NDSettings.h"
#include "NabroClientPortalRequestRecords.h"

namespace
{
// The portal requests go in the portal library's own records (the direct call of in-event 4000
// is its record of code 18); the texts keep the widths the bridge gives them.
using NDBridgeCallsPortalServiceRecord = NabroClientPrivateSoapInEventDirectCall;
using NDBridgeCallsJoinRecord = NabroClientPrivateSoapInEventJoin;
using NDBridgeCallsOtherPortalJoinRecord = NabroClientPrivateSoapInEventJoinIpc;
using NDBridgeCallsInviteRecord = NabroClientPrivateSoapInEventInvite;

// Private request 302105's answer.
struct NDBridgeCallsEntityInfoRecord
{
    // Both fields are char arrays, so the record has no padding and is 257 bytes long. A change of
    // either width changes the size given to the library.
    char entityId[129];
    char name[128];
};

// Works for any record with an options member of this shape; the direct call and both kinds of
// join use it. The camera's mute goes into the field named privacy.
template <typename Record>
void NDBridgeCallsPutMutes(Record& record, const NDRequestResponseCallJoinInvite& request)
{
    record.options.privacy = request.GetMuteCamera() ? 1 : 0;
    record.options.micMuted = request.GetMuteMicrophone() ? 1 : 0;
    record.options.speakerMuted = request.GetMuteSpeaker() ? 1 : 0;
    ND_LOG(ND_LOG_INFO, QStringLiteral("muteCamera =%1").arg(record.options.privacy));
    ND_LOG(ND_LOG_INFO, QStringLiteral("muteMicrophone =%1").arg(record.options.micMuted));
    ND_LOG(ND_LOG_INFO, QStringLiteral("muteSpeaker =%1").arg(record.options.speakerMuted));
}

}  // namespace

// Returns an empty string if the library refuses. CallJoinOrInvite takes an empty ID to mean that
// nobody is signed in.
QString NDNabroClientPlugIn::GetLoggedEntityID()
{
    NDBridgeCallsEntityInfoRecord record = NDZeroedRecord<NDBridgeCallsEntityInfoRecord>();
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, &record, sizeof record) !=
        0)
        return QString();
    return NDGetText(record.entityId, NDTextEncoding::Utf8);
}

// Must run before a new request is stored as pending: it answers whatever the two slots hold, and
// would otherwise report the new attempt as failed.
void NDNabroClientPlugIn::AnswerReplacedAttempts()
{
    // A window waits for the answer of every attempt it started; one that a newer attempt
    // replaces will never see its outcome, so it is told now that it failed.
    if (pendingCallJoinInvite != nullptr)
    {
        NDRequestResponseCallJoinInvite* replaced = pendingCallJoinInvite;
        // The slot is emptied before the answer goes out, so that nothing reached from
        // SendResponse can find the request there and answer it a second time.
        pendingCallJoinInvite = nullptr;
        // A direct call without an outcome gets 4, the value an abort also sets. An outcome that
        // is already there is kept, and a join's outcome is not touched.
        if (replaced->GetCallType() == 1 && replaced->GetOutcomeType() == 0)
            replaced->SetOutcomeType(4);
        replaced->SetStatus(2);
        SendResponse(replaced);
    }
    if (pendingStartMyConference != nullptr)
    {
        NDRequestResponseStartMyConference* replaced = pendingStartMyConference;
        pendingStartMyConference = nullptr;
        replaced->SetStatus(2);
        SendResponse(replaced);
    }
}

// Serves four call types: 1 is a direct call, 2 aborts one, 3 joins a room and 6 invites contacts.
// Types 1 and 3 leave the request pending once the library has taken the event; an abort is
// answered at once, and invitations are deleted without an answer.
void NDNabroClientPlugIn::CallJoinOrInvite(NDRequestResponseCallJoinInvite* request)
{
    // The timer stops before the null check, so even a null request ends a running countdown.
    StopCallAttemptTimer(false);
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL request passed"));
        return;
    }
    const int callType = request->GetCallType();
    if (callType != 0 && callType != 6)
        ResetCallAttemptFlags();
    // An invitation goes to the conference the user is in and falls back on this ID below, so it
    // must survive type 6. Every other type forgets the old conference here, even if the request
    // is then rejected.
    if (callType != 6)
        conferenceEntityId.clear();
    pendingJoinAsUser.reset();
    pendingJoinAsGuest.reset();

    NDContact* contact = request->GetContactCount() > 0 ? request->GetContact(0) : nullptr;
    // Just these two types need a first contact. An abort needs none, and invitations go through
    // the contacts one by one.
    const bool startsAttempt = callType == 1 || callType == 3;
    if ((startsAttempt && contact == nullptr) ||
        (callType != 1 && callType != 2 && callType != 3 && callType != 6))
    {
        // Nothing to call, or a call type served elsewhere: the window still gets its answer.
        request->SetStatus(2);
        SendResponse(request);
        return;
    }

    bool queued = false;
    if (callType == 1)
    {
        NDBridgeCallsPortalServiceRecord record =
            NDZeroedRecord<NDBridgeCallsPortalServiceRecord>();
        record.head.requestCode = 0;  // the direct-call service
        // Non-zero special attributes dial by the display name, cut to 128 characters so that a
        // terminator fits into the 129 bytes. Otherwise the contact's entity ID is the target.
        if (contact->GetSpecialAttributes() != 0)
        {
            record.kind = 3;
            NDPutText(record.invite, 129, contact->GetDisplayName().left(128),
                      NDTextEncoding::Latin1);
        }
        else
        {
            record.kind = 1;
            NDPutText(record.entityID, 129, contact->GetEntityID(), NDTextEncoding::Latin1);
        }
        NDBridgeCallsPutMutes(record, *request);
        queued = api.sendEvent(NABRO_CLIENT_IN_EVENT_PORTAL_SERVICE, &record, sizeof record);
        ND_LOG(ND_LOG_INFO,
               (queued ? QStringLiteral("Calling ") : QStringLiteral("Failed calling ")) +
                   contact->GetDisplayName());
    }
    else if (callType == 2)
    {
        queued = api.sendEvent(NABRO_CLIENT_IN_EVENT_CANCEL, nullptr, 0);
        ND_LOG(ND_LOG_INFO, queued ? QStringLiteral("Aborted direct calling")
                                   : QStringLiteral("FAILED aborting direct call"));
        request->SetStatus(queued ? 1 : 2);
        // The aborted call is marked but not answered here, and it stays in its slot. The abort
        // request itself is answered below with its own status.
        if (pendingCallJoinInvite != nullptr)
            pendingCallJoinInvite->SetOutcomeType(4);
        PostToController(request);
        return;
    }
    else if (callType == 3)
    {
        const QString loggedEntity = GetLoggedEntityID();
        signedInJoinFlag = !loggedEntity.isEmpty();
        const QString name = contact->GetDisplayName();
        const QString pin = request->GetRoomPin();
        switch (contact->GetSpecialAttributes())
        {
            case 2:
            {
                // Set back to false for a room on another portal, even if the user is signed in on
                // this one.
                signedInJoinFlag = false;
                // The heap record can be freed at the end of this case, because the library has
                // its own copy once sendEvent returns.
                auto record = std::make_unique<NDBridgeCallsOtherPortalJoinRecord>(
                    NDZeroedRecord<NDBridgeCallsOtherPortalJoinRecord>());
                record->head.requestCode = 56;
                record->head.requestId = static_cast<uint32_t>(NDNextRequestId());
                // The name is split at the first "@": "room@domain" gives "room" and "domain". A
                // name without one leaves both fields empty, and the event is still sent.
                const qsizetype at = name.indexOf(QLatin1Char('@'));
                if (at >= 0)
                {
                    NDPutText(record->localPart, name.left(at), NDTextEncoding::Latin1);
                    NDPutText(record->domain, name.mid(at + 1), NDTextEncoding::Latin1);
                }
                if (!pin.isEmpty())
                    NDPutText(record->PIN, 17, pin, NDTextEncoding::Utf8);
                NDBridgeCallsPutMutes(*record, *request);
                queued = api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, record.get(),
                                       sizeof *record);
                ND_LOG(ND_LOG_INFO, (queued ? QStringLiteral("Joining IPC room: ")
                                            : QStringLiteral("Failed Joining IPC Room: ")) +
                                        name);
                break;
            }
            case 3:
            case 0:
            {
                const bool byExtension = contact->GetSpecialAttributes() == 3;
                NDBridgeCallsJoinRecord record = NDZeroedRecord<NDBridgeCallsJoinRecord>();
                record.head.requestCode = 5;
                record.head.requestId = static_cast<uint32_t>(NDNextRequestId());
                if (byExtension)
                {
                    ND_LOG(ND_LOG_INFO, QStringLiteral("Joining Room by extension"));
                    // A join by extension gives the library no conference ID, so this flag records
                    // that one is still wanted. A join by entity ID does not set it.
                    conferenceIdWanted = true;
                    NDPutText(record.extension, 64, name, NDTextEncoding::Latin1);
                }
                else
                {
                    NDPutText(record.conferenceID, 129, contact->GetEntityID(),
                              NDTextEncoding::Latin1);
                }
                NDPutText(record.PIN, 17, pin, NDTextEncoding::Utf8);
                NDBridgeCallsPutMutes(record, *request);
                queued =
                    api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record);
                if (byExtension)
                    ND_LOG(ND_LOG_INFO, (queued ? QStringLiteral("Joining Room by ext: ")
                                                : QStringLiteral("Failed Joining Room by ext: ")) +
                                            name);
                else
                    ND_LOG(ND_LOG_INFO, (queued ? QStringLiteral("Joining Room: ")
                                                : QStringLiteral("Failed Joining Room: ")) +
                                            name);
                break;
            }
            default:
                ND_LOG(ND_LOG_ERROR,
                       QStringLiteral("special attributes are wrong (GW) for joining"));
                delete request;
                return;
        }
        request->SetStatus(queued ? 1 : 2);
    }
    else
    {
        bool roomWarned = false;
        // Sends one event for each contact and skips null ones. A refused event is logged and does
        // not stop the remaining invitations.
        for (int i = 0; i < request->GetContactCount() && !roomWarned; ++i)
        {
            NDContact* invitee = request->GetContact(i);
            if (invitee == nullptr)
                continue;
            NDBridgeCallsInviteRecord record = NDZeroedRecord<NDBridgeCallsInviteRecord>();
            record.head.requestCode = 23;
            record.head.requestId = static_cast<uint32_t>(NDNextRequestId());
            const int type = invitee->GetEntityType();
            const bool typedEntry = type == 3 || type == 4 || type == 5;
            // Contacts of type 3, 4 or 5 without an entity ID are invited by the text in their
            // display name. All others go by their ID, even if it is empty.
            if (typedEntry && invitee->GetEntityID().isEmpty())
            {
                record.kind = 3;
                NDPutText(record.invite, 129, invitee->GetDisplayName(), NDTextEncoding::Latin1);
            }
            else
            {
                record.kind = 1;
                NDPutText(record.entityID, 129, invitee->GetEntityID(), NDTextEncoding::Latin1);
            }
            // The room named in the request takes precedence over the current conference.
            const QString room = !request->GetInviteRoomId().isEmpty() ? request->GetInviteRoomId()
                                                                       : conferenceEntityId;
            if (room.isEmpty())
            {
                ND_LOG(ND_LOG_WARNING,
                       QStringLiteral("Failed Inviting as current room info not available"));
                // The room is the same for all contacts, so without one the remaining invitations
                // could not be sent either, and the loop ends after one warning.
                roomWarned = true;
                break;
            }
            NDPutText(record.conferenceID, 129, room, NDTextEncoding::Latin1);
            const bool sent =
                api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record);
            ND_LOG(ND_LOG_INFO, (sent ? QStringLiteral("Inviting Contact: ")
                                      : QStringLiteral("Failed To Invite Contact: ")) +
                                    invitee->GetDisplayName());
        }
        delete request;
        return;
    }

    // A direct call or a join.
    AnswerReplacedAttempts();
    // The contact was obtained from the request, so it is read here, before the request may be
    // handed to SendResponse.
    SetConferenceEntity(contact->GetEntityID(), contact->GetPriorDisplayName());
    if (!queued)
    {
        // No outcome will ever come for an attempt the library did not take: answer it now
        // rather than leave the window waiting for its join time-out.
        request->SetStatus(2);
        SendResponse(request);
        return;
    }
    // The request now waits in the slot. For a direct call, OnOutEventPortalService answers it if
    // the service reports a result other than 1000.
    pendingCallJoinInvite = request;
}

// Action 0 answers the call and any other action declines it. The request is deleted without a
// response in both cases.
void NDNabroClientPlugIn::AcceptOrDeclineIncomingCall(NDRequestResponseAcceptOrDeclineCall* request)
{
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Null request passed"));
        return;
    }
    if (request->GetAction() == 0)
    {
        api.sendEvent(NABRO_CLIENT_IN_EVENT_ANSWER, nullptr, 0);
        // Accepting restarts the countdown: the old timer is stopped first, so that the stop
        // cannot hit the one being started through the UI switch.
        StopCallAttemptTimer(true);
        SwitchToUi(NDPendingRequestsDefs::DoStartCallAttemptTimer, nullptr, 0);
    }
    else
    {
        api.sendEvent(NABRO_CLIENT_IN_EVENT_DECLINE, nullptr, 0);
    }
    delete request;
}

void NDNabroClientPlugIn::StartMyConferenceRequest(NDRequestResponseStartMyConference* request)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Plug-in: Starting to process: Start My Conference"));
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Plug-in: NULL request: Start My Conference"));
    }
    else
    {
        ResetCallAttemptFlags();
        // Set after the reset, so that this value stands whatever the reset does to the flags.
        signedInJoinFlag = true;
        api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING, nullptr, 0);
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("in event: NABRO_CLIENT_PRIVATE_IN_EVENT_START_MY_MEETING"));
        // The order matters: assigning the new request first would make AnswerReplacedAttempts
        // report it as failed straight away, and the one it replaces would be lost.
        AnswerReplacedAttempts();
        pendingStartMyConference = request;
        // Joins that were waiting belong to an earlier attempt and are dropped, as in
        // CallJoinOrInvite.
        pendingJoinAsUser.reset();
        pendingJoinAsGuest.reset();
    }
    // Runs for a null request too, so the countdown stops in either case.
    StopCallAttemptTimer(false);
}

// Sends the leave first, even for a null request, and then keeps the request pending until the
// conference is cleared. If that has already happened, the request is answered at once.
void NDNabroClientPlugIn::LeaveConference(NDRequestResponseLeaveConference* request)
{
    api.sendEvent(NABRO_CLIENT_IN_EVENT_LEAVE, nullptr, 0);
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL request passed"));
        return;
    }
    // A second leave before the first was answered: the first is answered now, so that neither
    // is lost.
    if (pendingLeaveRequest != nullptr && pendingLeaveRequest != request)
    {
        NDRequestResponseLeaveConference* earlier = pendingLeaveRequest;
        earlier->SetStatus(1);
        SendResponse(earlier);
    }
    pendingLeaveRequest = request;
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Retaining pendingLeaveConferenceRequest "
                                        "!-------------------------------------------------"));
    if (conferenceCleared)
    {
        // The other party's end of the call came first and was told as its end: the call this
        // leave was for is over, and the next conference's clear is that conference's end.
        ND_LOG(ND_LOG_INFO, QStringLiteral("The conference was cleared before the leave"));
        // The slot is emptied before the answer is posted. If it still held this request, the end
        // of the next conference would find it and answer it again.
        pendingLeaveRequest = nullptr;
        request->SetStatus(1);
        PostToController(request);
    }
}
