// The bridge's side of lecture mode and meeting control: raising and clearing the hand, the
// lecture stages and presenter changes the client reports, cancelling a conference attempt, and
// muting, unmuting or dropping another participant through the portal. Everything here runs on
// the bridge thread.
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDPendingRequests.h"
#include "NDRequestResponseCancelConference.h"
#include "NDRequestResponseControlMeeting.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseLecture.h"
#include "NDSettings.h"
#include "NDTmpRequestHandler.h"
#include "NabroClientPortalRequestRecords.h"

namespace
{
// Whether the presenter is this user: the participant URI equals the own id or carries it
// before its parameters. A prefix alone would take "57" for "5", and an unknown (empty) id for
// everyone.
bool NDLectureIsOwnPresenter(const QString& presenter, const QString& ownId)
{
    if (ownId.isEmpty())
        return false;
    // Both comparisons are case-sensitive. With the own id "5", the presenters "5" and "5;x=1"
    // match, while "57;x=1" doesn't because the character after the id has to be the semicolon.
    return presenter == ownId || presenter.startsWith(ownId + QLatin1Char(';'));
}
}  // namespace

// The bridge owns the request and deletes it here. No answer goes back to the window, so a failed
// send shows only in the log.
void NDNabroClientPlugIn::HandleLectureMode(NDRequestResponseLecture* request)
{
    if (request == nullptr)
        return;
    const int operation = request->GetOperation();
    if (operation == 0)
        ND_LOG(ND_LOG_INFO, QStringLiteral("request to raise hand"));
    else if (operation == 1)
        ND_LOG(ND_LOG_INFO, QStringLiteral("request to clear hand"));
    if (operation == 0 || operation == 1)
    {
        // One event serves both directions and its single byte tells them apart: operation 0 sends
        // 1 to raise the hand, operation 1 sends 0 to clear it.
        const uint8_t raise = operation == 0 ? 1 : 0;
        if (SendClientEvent(NABRO_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND, &raise, 1))
            ND_LOG(ND_LOG_INFO, QStringLiteral("Sending raise / clear hand event"));
        else
            ND_LOG(ND_LOG_INFO, QStringLiteral("Failed sending raise / clear hand"));
    }
    delete request;
}

// The request is only a trigger. Nothing is read from it, the event has no payload, and a null
// request still cancels.
void NDNabroClientPlugIn::HandleCancelConference(NDRequestResponseCancelConference* request)
{
    SendClientEvent(NABRO_CLIENT_IN_EVENT_CANCEL, nullptr, 0);
    delete request;
}

// The participant and the conference id are checked first, since the portal record needs both. A
// missing one gives status 2 without anything being sent. Either way the window gets its answer
// and then the attendee list is asked for again.
void NDNabroClientPlugIn::HandleControlMeetingRequest(NDRequestResponseControlMeeting* request)
{
    if (request == nullptr)
        return;
    auto* refresh = new NDRequestResponseGetAttendeesList();
    if (request->GetParticipantId().isEmpty())
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Failed request - participantId is empty"));
        request->SetStatus(2);
    }
    else if (conferenceEntityId.isEmpty())
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Failed request - conferenceEntityId empty"));
        request->SetStatus(2);
    }
    else
    {
        // The helpers' return values aren't needed here, because SendControlMeetingRecord stores
        // the outcome in the request's status, and that is what the window receives.
        switch (request->GetOperation())
        {
            case 0:
            case 1:
                HandleControlMeetingMuteParticipant(request);
                break;
            case 2:
            case 3:
                HandleControlMeetingMuteVideoParticipant(request);
                break;
            case 4:
                HandleControlMeetingDisconnectParticipant(request);
                break;
            default:
                break;
        }
    }
    // The answer goes out before the list is refreshed, and the request isn't used after this
    // call.
    SendResponse(request);
    HandleGetAttendeesListRequest(refresh);
}

// All three kinds of control use the same record and differ only in the code. The record is zeroed
// first, so bytes that no field sets don't carry leftovers from the stack to the library.
bool NDNabroClientPlugIn::SendControlMeetingRecord(NDRequestResponseControlMeeting* request,
                                                   uint32_t code)
{
    auto record = NDZeroedRecord<NabroClientPrivateSoapInEventParticipant>();
    record.head.requestCode = code;
    record.head.requestId = static_cast<uint32_t>(NDNextRequestId());
    // The portal takes at most 128 bytes of either id.
    NDPutText(record.conferenceID, 129, conferenceEntityId, NDTextEncoding::Latin1);
    NDPutText(record.participantID, 129, request->GetParticipantId(), NDTextEncoding::Latin1);
    const bool sent = SendClientEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record);
    // Status 1 means that the library took the event. It doesn't say that the portal has muted or
    // dropped anyone.
    request->SetStatus(sent ? 1 : 2);
    return sent;
}

bool NDNabroClientPlugIn::HandleControlMeetingMuteParticipant(
    NDRequestResponseControlMeeting* request)
{
    const bool mute = request->GetOperation() == 0;
    const QString word = mute ? QStringLiteral("mute") : QStringLiteral("unmute");
    if (SendControlMeetingRecord(request, mute ? 35 : 36))
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("request made = ") + word);
        return true;
    }
    ND_LOG(ND_LOG_WARNING,
           word + QStringLiteral(" : Failed -  participant = ") + request->GetParticipantId());
    return false;
}

bool NDNabroClientPlugIn::HandleControlMeetingMuteVideoParticipant(
    NDRequestResponseControlMeeting* request)
{
    const bool stop = request->GetOperation() == 2;
    const QString word = stop ? QStringLiteral("mute") : QStringLiteral("unmute");
    // The codes run the other way round than for audio: stopping takes the higher one, 38, and
    // resuming 37, while above mute is 35 and unmute 36.
    if (SendControlMeetingRecord(request, stop ? 38 : 37))
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("request made = ") + word);
        return true;
    }
    ND_LOG(ND_LOG_WARNING,
           word + QStringLiteral(" : Failed -  participant = ") + request->GetParticipantId());
    return false;
}

bool NDNabroClientPlugIn::HandleControlMeetingDisconnectParticipant(
    NDRequestResponseControlMeeting* request)
{
    if (SendControlMeetingRecord(request, 33))
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("request made = drop participant"));
        return true;
    }
    ND_LOG(ND_LOG_WARNING, QStringLiteral("Drop aprticipant : Failed -  participant = ") +
                               request->GetParticipantId());
    return false;
}

// A presenter who is this user is only logged; anyone else is reported to the window. The name is
// decoded twice, as Latin-1 to compare it with the own id and as UTF-8 for the message, so text
// beyond ASCII can differ between the two.
void NDNabroClientPlugIn::LectureModePresenterChanged(
    const NabroClientOutEventLectureModePresenter* record)
{
    if (record == nullptr)
        return;
    const QString ownId = GetScipId();
    const QString presenter = NDGetText(record->presenter, NDTextEncoding::Latin1);
    // An empty presenter is never taken for this user. It falls through to the message below, and
    // the window receives the change with an empty name.
    if (!presenter.isEmpty() && NDLectureIsOwnPresenter(presenter, ownId))
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Lecture mode :  I am the  presenter"));
        return;
    }
    SendResponse(new NDRequestResponseLecture(NDRequestResponseLectureDefs::PresenterChanged,
                                              NDGetText(record->presenter, NDTextEncoding::Utf8)));
}

// Each known stage becomes one lecture response for the window. Stages 1 and 10 also queue a
// layout read after it, while an unknown stage is only logged.
void NDNabroClientPlugIn::OnLectureStage(uint32_t stage)
{
    switch (stage)
    {
        case 0:
        case 3:
            ND_LOG(ND_LOG_INFO, QStringLiteral("..... NABRO_CLIENT_LECTURE_MODE_LISTEN "));
            // Camera control is cleared before the window hears that the user is now listening.
            // Stages 0 and 3 are handled alike, so this may be raised more than once in a lecture.
            Q_EMIT FrontendRequestedClearFecc();
            LectureModeResponse(NDRequestResponseLectureDefs::Listen);
            break;
        case 1:
            ND_LOG(ND_LOG_INFO, QStringLiteral("..... NABRO_CLIENT_LECTURE_MODE_PRESENT "));
            LectureModeResponse(NDRequestResponseLectureDefs::Present);
            SwitchToUi(NDPendingRequestsDefs::DoGetLayout, nullptr, 0);
            break;
        case 2:
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral("..... NABRO_CLIENT_LECTURE_MODE_ALLOWED_TO_SPEAK "));
            LectureModeResponse(NDRequestResponseLectureDefs::AllowedToSpeak);
            break;
        case 10:
            ND_LOG(ND_LOG_INFO, QStringLiteral("..... NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_STOP "));
            LectureModeResponse(NDRequestResponseLectureDefs::Stop);
            SwitchToUi(NDPendingRequestsDefs::DoGetLayout, nullptr, 0);
            break;
        default:
            ND_LOG(ND_LOG_INFO, QStringLiteral("Unknown lecture stage %1").arg(stage));
            break;
    }
}
