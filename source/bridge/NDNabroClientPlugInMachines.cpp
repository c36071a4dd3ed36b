// The bridge's side of the camera-control and lecture-mode machines: pins, layout reads and
// writes, preview and lecture notifications, and the hand-overs to a machine that prepares.
// Everything here runs on the bridge thread.
#include <cstring>

#include "NDFeccFsm.h"
#include "NDLectureModeState.h"
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDPendingRequests.h"
#include "NDRequestResponseConferenceLayout.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseLecture.h"
#include "NDRequestResponsePin.h"
#include "NDRequestResponsePreviewMode.h"
#include "NDStateTexts.h"

namespace
{
// In-event 1401: origin, participant URI (257 bytes, 8-bit), video mode.
struct NDBridgeMachinesVideoModeRecord
{
    int32_t origin;
    char uri[257];
    int32_t videoMode;
};
// The 257 bytes of uri end at offset 261, and three bytes of padding bring videoMode to 264, so
// the record takes 268 bytes.
static_assert(sizeof(NDBridgeMachinesVideoModeRecord) == 268);
static_assert(offsetof(NDBridgeMachinesVideoModeRecord, videoMode) == 264);

// Private request 300400 and private in-event 200100.
struct NDBridgeMachinesLayoutRecord
{
    int32_t displayPreferred;
    int32_t participantLimit;
    int32_t mode;
    int32_t maximumParticipants;
    // SetConferenceLayout sends 1 here, and the layout read ignores what comes back in it.
    int32_t fifth;
};
static_assert(sizeof(NDBridgeMachinesLayoutRecord) == 20);

// In-event 400: preview mode, then a value sent as 0.
struct NDBridgeMachinesPreviewRecord
{
    int32_t previewMode;
    int32_t second;
};
}  // namespace

bool NDNabroClientPlugIn::IsFeccInTransition() const
{
    // Without a machine the answer is false, so the layout calls below take their ordinary path
    // when feccMachine is null.
    return feccMachine && feccMachine->IsBusy();
}

bool NDNabroClientPlugIn::IsLectureModeActive() const
{
    return lectureMachine && lectureMachine->IsBusy();
}

bool NDNabroClientPlugIn::SendVideoModeEvent(const QString& uri, int pinAction)
{
    // origin is not written afterwards, so it goes out with the value the zeroed record gives it.
    NDBridgeMachinesVideoModeRecord record = NDZeroedRecord<NDBridgeMachinesVideoModeRecord>();
    NDPutText(record.uri, uri, NDTextEncoding::Latin1);
    record.videoMode = NDClientVideoModeFromPinAction(pinAction);
    return api.sendEvent(NABRO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE, &record, sizeof record);
}

// Keeps at most one attendee remembered as pinned. By the code, action 0 pins and action 1
// releases. With A remembered, a pin of B first sends a release for A and then remembers B; the
// pin of B itself is sent by HandleAttendeePinInternal.
void NDNabroClientPlugIn::ClearLastAttendeePin(NDRequestResponse* request)
{
    auto* pin = dynamic_cast<NDRequestResponsePin*>(request);
    if (pin == nullptr)
        return;
    const QString uri = pin->GetAttendeeUri();
    if (pin->GetPinAction() == 1)
    {
        // Releasing an attendee other than the remembered one leaves the memory alone, so the next
        // pin still releases the right one.
        if (uri == lastPinnedAttendee)
            lastPinnedAttendee.clear();
        return;
    }
    // A repeated pin of the same attendee stops here; going on would send a release for the very
    // attendee about to be pinned.
    if (pin->GetPinAction() != 0 || uri == lastPinnedAttendee)
        return;
    if (!lastPinnedAttendee.isEmpty())
    {
        if (SendVideoModeEvent(lastPinnedAttendee, 1))
        {
            ND_LOG(ND_LOG_INFO, QStringLiteral("Sending event for video pin"));
            pin->SetStatus(1);
        }
        else
        {
            ND_LOG(ND_LOG_INFO, QStringLiteral("Failed sending event for pin"));
            pin->SetStatus(2);
        }
    }
    lastPinnedAttendee = uri;
}

void NDNabroClientPlugIn::HandleAttendeePinInternal(NDRequestResponse* request)
{
    auto* pin = dynamic_cast<NDRequestResponsePin*>(request);
    if (pin == nullptr)
        return;
    // This comes before the send below, so the release of the previous attendee is queued ahead of
    // the new pin. The request is not deleted here, so it stays with the caller.
    ClearLastAttendeePin(pin);
    if (SendVideoModeEvent(pin->GetAttendeeUri(), pin->GetPinAction()))
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Sending event for video pin"));
        pin->SetStatus(1);
    }
    else
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Failed sending event for pin"));
        pin->SetStatus(2);
    }
}

// Reads the layout into the request and reports through its status: 1 when the library answered, 2
// when it did not. After a failure the limit and the display preference keep the values the
// request came with.
void NDNabroClientPlugIn::GetConferenceLayoutInternal(NDRequestResponseConferenceLayout* request)
{
    NDBridgeMachinesLayoutRecord record = NDZeroedRecord<NDBridgeMachinesLayoutRecord>();
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, &record, sizeof record) != 0)
    {
        request->SetStatus(2);
        return;
    }
    // Read at every layout change of a call, mostly with the same answer: a new answer at INFO,
    // the same again at DEBUG.
    const int64_t layout = (int64_t(record.participantLimit) << 32) | record.displayPreferred;
    // The packed value holds the limit in the upper 32 bits and the preference in the lower ones,
    // so a change in either of them counts as a new answer. It is built from the library's raw
    // numbers, before 32 becomes 9.
    ND_LOG(layout == loggedLayout ? ND_LOG_DEBUG : ND_LOG_INFO,
           QStringLiteral("participants_limit_manual = %1, displaypreferred = %2")
               .arg(record.participantLimit)
               .arg(record.displayPreferred));
    loggedLayout = layout;
    // The library reads back a maximum of nine as 32; the windows' layout table knows it as 9.
    request->SetParticipantLimit(record.participantLimit == 32 ? 9 : record.participantLimit);
    request->SetDisplayPreferred(record.displayPreferred == 1);
    request->SetStatus(1);
}

// Takes over the request. During a camera-control transition the machine gets a copy and no window
// is answered; otherwise the request itself goes to SendResponse, after a busy lecture machine has
// received its own copy.
void NDNabroClientPlugIn::GetConferenceLayout(NDRequestResponseConferenceLayout* request)
{
    if (request == nullptr)
        return;
    GetConferenceLayoutInternal(request);
    if (IsFeccInTransition())
    {
        // The machine keeps a copy of its own as its layout request; this read ends here.
        auto* copy = new NDRequestResponseConferenceLayout(request);
        copy->SetStatus(request->GetStatus());
        // Stored before FeccGotLayout is emitted, so a slot that runs directly on the signal
        // already finds the response.
        feccMachine->SetBridgeResponse(copy);
        delete request;
        Q_EMIT FeccGotLayout();
        return;
    }
    if (IsLectureModeActive())
        lectureMachine->NotifyGotLayout(new NDRequestResponseConferenceLayout(request));
    SendResponse(request);
}

// A write sends the whole record, so the current layout is read first and the operation changes
// one value in it. For example, with a limit of 32 read back as 9, operation 0 writes
// displayPreferred 1 and keeps the limit at 9.
void NDNabroClientPlugIn::SetConferenceLayout(NDRequestResponseConferenceLayout* request)
{
    if (request == nullptr)
        return;
    NDRequestResponseConferenceLayout current;
    GetConferenceLayoutInternal(&current);
    NDBridgeMachinesLayoutRecord record{};
    record.displayPreferred = current.GetDisplayPreferred() ? 1 : 0;
    record.participantLimit = current.GetParticipantLimit();
    record.mode = 16;
    record.maximumParticipants = 16;
    record.fifth = 1;
    // Operations 0 and 1 switch the display preference and keep the limit; 3 and the default set a
    // limit and keep the preference.
    switch (request->GetLayoutOperation())
    {
        case 0:
            record.displayPreferred = 1;
            break;
        case 1:
            record.displayPreferred = 0;
            break;
        case 3:
            record.participantLimit = 9;
            break;
        default:
            record.participantLimit = request->GetParticipantLimit();
            break;
    }
    ND_LOG(ND_LOG_INFO,
           QStringLiteral("Setting layout participants_limit_manual = %1, displaypreferred = %2")
               .arg(record.participantLimit)
               .arg(record.displayPreferred));
    // Status 1 means that the event was queued, not that the layout is already in effect; the
    // DoGetLayout at the end of the method follows up on that.
    const bool queued = api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_LAYOUT, &record, sizeof record);
    request->SetStatus(queued ? 1 : 2);
    // The request stays the caller's: a machine that prepares gets a copy of its own, so that a
    // write that reaches both machines is still deleted once by each owner.
    if (IsFeccInTransition())
    {
        feccMachine->SetBridgeResponse(new NDRequestResponseConferenceLayout(request));
        Q_EMIT FeccSetLayout();
    }
    if (IsLectureModeActive())
        lectureMachine->NotifyLayoutSet(new NDRequestResponseConferenceLayout(request));
    SwitchToUi(NDPendingRequestsDefs::DoGetLayout, nullptr, 0);
}

void NDNabroClientPlugIn::HandleConferenceLayout(NDRequestResponseConferenceLayout* request)
{
    if (request == nullptr)
        return;
    const int operation = request->GetLayoutOperation();
    ND_LOG(ND_LOG_INFO, QStringLiteral("layout subfunction = %1").arg(operation));
    if (operation == 4)
    {
        // GetConferenceLayout owns the request from here on and may have deleted it by the time it
        // returns, so nothing below may touch it.
        GetConferenceLayout(request);
        SwitchToUi(NDPendingRequestsDefs::DoGetLayoutLater, nullptr, 0);
        return;
    }
    // Operations other than 0 and 1 leave layoutState as it was.
    if (operation == 1)
        layoutState = 1;
    else if (operation == 0)
        layoutState = 2;
    SetConferenceLayout(request);
    // SetConferenceLayout hands out copies and leaves the request to its caller, so this is the
    // one place on the write path that deletes it.
    delete request;
}

void NDNabroClientPlugIn::SetPreviewMode(NDRequestResponsePreviewMode* request)
{
    // The request's dispatch line names it already.
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Plug-in: Set Preview Mode request received"));
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL request passed"));
    }
    else
    {
        NDBridgeMachinesPreviewRecord record{};
        record.previewMode = request->GetPreviewMode();
        if (!api.sendEvent(NABRO_CLIENT_IN_EVENT_PREVIEW, &record, sizeof record))
            ND_LOG(ND_LOG_ERROR, QStringLiteral("Error setting Preview Mode"));
        delete request;
    }
    // Reached for a null request and after a failed send as well, so the self view is asked for in
    // those cases too.
    SwitchToUi(NDPendingRequestsDefs::DoGetSelfView, nullptr, 0);
}

void NDNabroClientPlugIn::LectureModeResponse(NDRequestResponseLectureDefs::Notification value)
{
    auto* notification = new NDRequestResponseLecture(value);
    if (value == NDRequestResponseLectureDefs::HandRaised)
        ND_LOG(ND_LOG_INFO, QStringLiteral("..... HandRaised notification "));
    else if (value == NDRequestResponseLectureDefs::HandCleared)
        ND_LOG(ND_LOG_INFO, QStringLiteral("..... HandCleared notification "));
    SendResponse(notification);
    // The test relies on the numeric order of the enumerators: values outside Listen to
    // PresenterChanged are passed on as a notification and change no state. A new enumerator
    // placed between the two would also refresh the attendee list.
    if (value < NDRequestResponseLectureDefs::Listen ||
        value > NDRequestResponseLectureDefs::PresenterChanged)
        return;
    HandleGetAttendeesListRequest(new NDRequestResponseGetAttendeesList());
    lectureState = value;
    // Of the values that get this far, Stop is the one that clears the flag.
    lectureFlag = value != NDRequestResponseLectureDefs::Stop;
}
