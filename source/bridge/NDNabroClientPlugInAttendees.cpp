// The bridge's participant lists: the conference the user is in (read from the client library at
// once) and the participants of a portal room (asked from the portal and answered with its
// reply). Around the in-call list: the far-end camera list, whether the user owns or moderates
// the conference, the participant under camera control leaving, the visible streams and the
// portal's id of the current conference. Everything runs on the bridge thread.

#include <QTimer>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "NDAttendee.h"
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"
#include "NDPendingRequests.h"
#include "NDRequestResponseFecc.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseVisibleStreams.h"
#include "NDSettings.h"
#include "NabroClientPortalRecords.h"
#include "NabroClientPortalRequestRecords.h"

namespace
{
// The client library's record of GET_PARTICIPANT_DETAILS_AT (101614): packed, as the library
// lays it out.
struct NDAttendeesDetailsRecord
{
    // The caller sets the index before the request; it selects the participant whose details the
    // library fills in.
    uint32_t index;
    char uri[257];
    char displayName[128];
    char participantId[129];
    char secondId[129];
    uint32_t kind;  // 1 guest
    uint32_t role;  // non-zero: owner or moderator
    uint8_t flags[3];
} __attribute__((packed));
// The fields add up to 4 + 257 + 128 + 129 + 129 + 4 + 4 + 3 = 658. Without the packing, kind
// would move from offset 647 to 648 and every later field would be read from the wrong place.
static_assert(sizeof(NDAttendeesDetailsRecord) == 658);

// GET_VISIBLE_PARTICIPANTS (101509): the participants the renderer shows, then their count.
constexpr size_t kNDVisibleRecordSize = 7712;
// The count lies behind the participant area, so the buffer must have the full record size even
// though the count is the one value read from it.
constexpr size_t kNDVisibleCountOffset = 7680;

}  // namespace

// Returns an empty string on failure. The attendee list builds the prefix of the user's own URI
// from this value.
QString NDNabroClientPlugIn::GetScipId()
{
    char buffer[129] = {};
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_PID, buffer, sizeof buffer) != 0)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("error getting pid"));
        return QString();
    }
    return NDGetText(buffer, NDTextEncoding::Latin1);
}

// Fills the caller's object in place and neither sends nor deletes it, which lets the attendee
// lists pass a local one. A null request or one of another type is left alone without a message.
void NDNabroClientPlugIn::HandleFecc(NDRequestResponse* request)
{
    auto* fecc = dynamic_cast<NDRequestResponseFecc*>(request);
    if (fecc == nullptr)
        return;
    std::vector<std::byte> record(NDRequestResponseFecc::kRecordSize);
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_FECC_LIST, record.data(),
                        static_cast<NabroUint>(record.size())) != 0)
    {
        // No entries are loaded on failure. The attendee lists do not check this status; they go
        // on with the list as it stands, so a new object's attendees are marked as unable to do
        // far-end control.
        fecc->SetStatus(2);
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Can't obtain Fecc settings"));
        return;
    }
    fecc->LoadFeccList(record);
    fecc->SetStatus(1);
}

void NDNabroClientPlugIn::HandleGetAttendeesListRequest(NDRequestResponseGetAttendeesList* request)
{
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("NULL parameter"));
        return;
    }
    if (request->GetListSource() == 0)
        HandleGetAttendeesListFromRouter(request);
    else
        HandleGetAttendeesListFromPortal(request);
}

// Builds the whole list in this one call. It owns the request: a failed count deletes it without a
// response, and otherwise it goes to SendResponse after the loop.
void NDNabroClientPlugIn::HandleGetAttendeesListFromRouter(
    NDRequestResponseGetAttendeesList* request)
{
    SwitchToUi(NDPendingRequestsDefs::DoGetVisibleAttendees, nullptr, 0);
    request->SetStatus(1);
    // The library writes this count as a 64-bit value and leaves a smaller record as it was,
    // answering success all the same: a 32-bit record would read every conference as empty.
    uint64_t reported = 0;
    if (SendPrivateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_NUM_PARTICIPANTS, &reported,
                           sizeof reported) != 0)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("No participant count for the attendee list"));
        request->SetStatus(2);
        delete request;
        return;
    }
    // The clamp comes before the narrowing. A plain cast would turn 4294967296 into 0 and make the
    // conference look empty, while here it becomes 4294967295.
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(reported, UINT32_MAX));
    // Out of a call (its end, before its join) the count is 0 and the library refuses the camera
    // control list: with no attendee to pair it with, it is not asked for.
    NDRequestResponseFecc fecc;
    if (count > 0)
        HandleFecc(&fecc);
    const bool controlled = !lastPinnedAttendee.isEmpty();
    bool controlledAvailable = false;
    // The closing semicolon ends the ID, so that an own ID of "12" does not match a participant
    // whose URI begins with "scip:123;".
    const QString selfPrefix = QStringLiteral("scip:") + GetScipId() + QStringLiteral(";");
    request->SetSearchUri(selfPrefix);
    bool ownershipCheck = false;
    // The check waits until there are participants: an empty list leaves ownershipCheckPending set
    // for a later request. Once a list has entries the flag is spent, whether or not the user is
    // found in it.
    if (count > 0 && ownershipCheckPending)
    {
        ownershipCheckPending = false;
        ND_LOG(ND_LOG_INFO, QStringLiteral("We are going to verify if I am the owner"));
        ownershipCheck = true;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        // The record is zeroed anew for each participant, so that no text from the previous one
        // can remain in it.
        auto record = NDZeroedRecord<NDAttendeesDetailsRecord>();
        record.index = i;
        if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT, &record,
                            sizeof record) != 0 ||
            record.displayName[0] == '\0')
        {
            // One entry that cannot be read or has no name marks the whole answer with status 2,
            // yet the loop goes on. A status of 2 can therefore come with a partly filled list.
            request->SetStatus(2);
            continue;
        }
        NDAttendee attendee;
        attendee.SetDisplayName(NDGetText(record.displayName, NDTextEncoding::Utf8));
        attendee.SetParticipantId(NDGetText(record.participantId, NDTextEncoding::Utf8));
        attendee.SetUri(NDGetText(record.uri, NDTextEncoding::Utf8));
        const auto& list = fecc.GetFeccList();
        // The camera list identifies its entries by URI, so the attendee's URI must be set before
        // this comparison.
        const bool canDoFecc = std::any_of(list.begin(), list.end(),
                                           [&](const std::shared_ptr<NDFeccListEntry>& entry)
                                           { return entry->GetIdentifier() == attendee.GetUri(); });
        attendee.SetCanDoFecc(canDoFecc);
        attendee.SetGuest(record.kind == 1);
        // The participant under control counts as available when present and still in the camera
        // list. If its details could not be read, the loop skipped it and it counts as gone.
        if (controlled && attendee.GetUri() == lastPinnedAttendee && canDoFecc)
            controlledAvailable = true;
        if (ownershipCheck && attendee.GetUri().startsWith(selfPrefix, Qt::CaseSensitive))
        {
            // The first URI with the user's prefix decides, and further matches are not examined.
            // Ownership is announced for a non-zero role; for a zero role there is just the log
            // line.
            ownershipCheck = false;
            if (record.role != 0)
            {
                ND_LOG(ND_LOG_INFO, QStringLiteral("I discovered I am the owner or moderator"));
                InformIAmOwner(true);
            }
            else
            {
                ND_LOG(ND_LOG_INFO, QStringLiteral("I discovered I am not the owner or moderator"));
            }
        }
        request->GetAttendees().append(attendee);
    }
    // This also covers an empty conference: with a count of 0 the loop never runs,
    // controlledAvailable stays false and the control is cleared.
    if (controlled && !controlledAvailable)
    {
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("The user with uri %1 was being fecced but is no more available for "
                              "that")
                   .arg(lastPinnedAttendee));
        Q_EMIT FrontendRequestedClearFecc();
    }
    SendResponse(request);
}

// Accepts one portal list at a time. The request waits in the pipeline slot until its answer or a
// failure empties the slot; a second one arriving meanwhile is deleted without a response.
void NDNabroClientPlugIn::HandleGetAttendeesListFromPortal(
    NDRequestResponseGetAttendeesList* request)
{
    if (GetAttendeeListInPipeline() != nullptr)
    {
        // Counts refusals since the last accepted request: the first refusal gives 1, the next 2,
        // and an accepted request sets it back to 0.
        abortedAttendeeListCount = abortedAttendeeListCount.value_or(0) + 1;
        ND_LOG(ND_LOG_WARNING, QStringLiteral("There is already a participant list in the "
                                              "pipeline. So aborting this one - count = %1%")
                                   .arg(*abortedAttendeeListCount));
        request->SetStatus(2);
        delete request;
        return;
    }
    abortedAttendeeListCount = 0;
    // The slot is filled before the switch, which carries no payload: the delayed step finds its
    // request through the slot alone.
    SetAttendeeListInPipeline(request);
    SwitchToUi(NDPendingRequestsDefs::DoGetAttendeesFromPortal, nullptr, 0);
}

// Second step of the portal list. It keeps the request in the slot, where OnGetAttendeesList looks
// for it when the portal has answered.
void NDNabroClientPlugIn::OnGetAttendeesListFromPortalDelayed()
{
    NDRequestResponseGetAttendeesList* request = GetAttendeeListInPipeline();
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("no PendingGetAttendeeList"));
        return;
    }
    ND_LOG(ND_LOG_INFO, QStringLiteral("OnGetAttendeesListFromPortalDelayed outcall"));
    request->SetMaxResults(100);
    HandleGetAttendeesListNext(request);
}

// Asks the portal for one page of up to 100 participants, beginning at the request's start index.
// On success the request stays in the pipeline; on failure it is deleted here, so the caller must
// not use it after this call.
void NDNabroClientPlugIn::HandleGetAttendeesListNext(NDRequestResponseGetAttendeesList* request)
{
    auto record = NDZeroedRecord<NabroClientPrivateSoapInEventParticipants>();
    record.head.requestCode = 74;
    record.head.requestId = static_cast<uint32_t>(request->GetRequestId());
    NDPutText(record.conferenceID, 129, request->GetRoomEntityId(), NDTextEncoding::Latin1);
    record.start = request->GetStartIndex();
    record.limit = 100;
    // The entry is registered before the event goes out, so it is there when the answer comes. It
    // carries the room's ID as its key, which OnGetAttendeesList writes back into the request.
    registry->Add(74, 1, request->GetRequestId(), request->GetRoomEntityId(),
                  request->GetRequestId());
    if (api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record))
    {
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("get attendees search for offset %1").arg(request->GetStartIndex()));
        return;
    }
    ND_LOG(
        ND_LOG_WARNING,
        QStringLiteral("error for attendees search for offset %1").arg(request->GetStartIndex()));
    // Emptying the slot before the delete keeps it from pointing at freed memory, and lets the
    // next portal request in.
    SetAttendeeListInPipeline(nullptr);
    delete request;
}

// Matches the answer to the request in the pipeline slot, fills in one page of attendees and sends
// it. A portal error deletes the request without a response.
void NDNabroClientPlugIn::OnGetAttendeesList(const char* param, NabroUint size)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("on response - attendee list"));
    NabroClientPrivateSoapOutEventParticipants answer;
    std::memset(&answer, 0, sizeof answer);
    // A short payload leaves the rest of the zeroed record at 0, so missing fields read as zero or
    // empty text. A longer payload is cut at the record's size.
    std::memcpy(&answer, param, std::min<size_t>(size, sizeof answer));
    NDRequestResponseGetAttendeesList* request = GetAttendeeListInPipeline();
    if (answer.head.pluginResult != 0)
    {
        ND_LOG(ND_LOG_WARNING,
               QStringLiteral("Error get attendees search %1").arg(answer.head.pluginResult));
        // This runs before the null check below. With an empty slot both statements do nothing,
        // since deleting a null pointer is allowed.
        SetAttendeeListInPipeline(nullptr);
        delete request;
        return;
    }
    if (request == nullptr)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Unmatched pending attendee list"));
        return;
    }
    request->SetStatus(1);
    // Take uses the request's own ID, the one it was registered under. Without an entry the
    // request keeps the room ID it already has, and the list is still sent.
    const QSharedPointer<NDPendingRequest> entry = registry->Take(request->GetRequestId());
    if (entry)
        request->SetRoomEntityId(entry->GetKey());
    else
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Unmatched response"));
    NDRequestResponseFecc fecc;
    HandleFecc(&fecc);
    // As many entries as the answer says and as the payload holds, one page at most.
    constexpr size_t kFirst = offsetof(NabroClientPrivateSoapOutEventParticipants, participants);
    // An answer that claims 100 entries with bytes for 40 yields 40. The test against kFirst comes
    // first because the subtraction is unsigned and would wrap to a huge number for a shorter
    // payload.
    const uint32_t count = std::min<uint32_t>(
        {answer.count, static_cast<uint32_t>(std::size(answer.participants)),
         static_cast<uint32_t>(
             size > kFirst ? (size - kFirst) / sizeof(NabroClientPortalParticipant) : 0)});
    const auto& list = fecc.GetFeccList();
    for (uint32_t i = 0; i < count; ++i)
    {
        const NabroClientPortalParticipant& participant = answer.participants[i];
        NDAttendee attendee;
        attendee.SetDisplayName(NDGetText(participant.entity.displayName, NDTextEncoding::Utf8));
        attendee.SetParticipantId(
            NDGetText(participant.entity.participantID, NDTextEncoding::Utf8));
        // The URI arrives in the field named reserved. The camera match below depends on it, so an
        // empty one can pair just with an empty identifier.
        attendee.SetUri(NDGetText(participant.reserved, NDTextEncoding::Utf8));
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Participant: %1, URI %2")
                                 .arg(attendee.GetDisplayName(), attendee.GetUri()));
        const bool canDoFecc = std::any_of(list.begin(), list.end(),
                                           [&](const std::shared_ptr<NDFeccListEntry>& entry)
                                           { return entry->GetIdentifier() == attendee.GetUri(); });
        attendee.SetCanDoFecc(canDoFecc);
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Participant: %1, CanDoFecc returns %2")
                                 .arg(attendee.GetDisplayName())
                                 .arg(canDoFecc ? 1 : 0));
        attendee.SetGuest(participant.isGuest == 1);
        request->GetAttendees().append(attendee);
    }
    // The slot is emptied before the request is handed over, so it does not keep a pointer to
    // something this method has given away.
    SetAttendeeListInPipeline(nullptr);
    SendResponse(request);
}

// Sends the number of visible participants, not their names. If the library refuses the request,
// no response goes out.
void NDNabroClientPlugIn::OnGetVisibleAtendees()
{
    std::vector<char> record(kNDVisibleRecordSize);
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_VISIBLE_PARTICIPANTS, record.data(),
                        static_cast<NabroUint>(record.size())) != 0)
        return;
    uint32_t count = 0;
    std::memcpy(&count, record.data() + kNDVisibleCountOffset, sizeof count);
    auto* streams = new NDRequestResponseVisibleStreams(static_cast<int>(count));
    streams->SetStatus(1);
    SendResponse(streams);
}

// Asks for the current conference's ID when the call state is 4 and does nothing in any other
// state. The ID arrives later and is stored by OnConferenceIdResult.
void NDNabroClientPlugIn::OnGetConferenceId()
{
    uint32_t state = 0;
    if (api.sendRequest(NABRO_CLIENT_REQUEST_GET_CALL_STATE, &state, sizeof state) != 0 ||
        state != 4)
        return;
    auto record = NDZeroedRecord<NabroClientPrivateSoapInEvent>();
    record.requestCode = 52;
    record.requestId = static_cast<uint32_t>(NDNextRequestId());
    if (api.sendEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, &record, sizeof record))
        ND_LOG(ND_LOG_INFO, QStringLiteral("Get Current Conference ID "));
    else
        ND_LOG(ND_LOG_INFO, QStringLiteral("Failed Getting Current Conference ID"));
}

// Stores the ID that invitations without a room of their own and the search for the conference's
// entity rely on.
void NDNabroClientPlugIn::OnConferenceIdResult(const char* param, NabroUint size)
{
    NabroClientPrivateSoapOutEventConferenceId answer;
    std::memset(&answer, 0, sizeof answer);
    std::memcpy(&answer, param, std::min<size_t>(size, sizeof answer));
    // An incomplete record counts as a failure as well, so a truncated ID is not stored. The old
    // conferenceEntityId stays, and DoGetConferenceId is scheduled again.
    if (answer.head.pluginResult != 0 || size < sizeof answer)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Get current conference id failed"));
        SwitchToUi(NDPendingRequestsDefs::DoGetConferenceId, nullptr, 0);
        return;
    }
    conferenceEntityId = NDGetText(answer.conferenceID, NDTextEncoding::Latin1);
}
