/*
 * Takes an in-event, picks the table row for its request code, copies what the request needs into
 * an allocated record and hands that record to a worker thread of its own. Copying happens on the
 * caller's thread, so the event need not outlive the call. A request that is refused is answered
 * at once through the sender with a failed response instead of a thread. Once its thread has
 * started, a request copy stays in the live list until it is reaped, which destructs the thread
 * and frees the memory. To stop a core, cancel its requests first and join them afterwards;
 * opening it again lets new requests in.
 */
#include "NabroClientSoapDispatch.h"

#include <openssl/crypto.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "AppMachine.h"
#include "AppNcsoapRecords.h"
#include "NabroClientCodes.h"
#include "NabroClientSoapResponse.h"
#include "NabroClientSoapResults.h"
#include "NabroClientSoapWorker.h"
#include "NabroClientValues.h"
#include "RuxAllocator.h"
#include "RuxLog.h"

namespace
{
// The category is registered on first use. C++ initialises a local static once even if several
// threads log at the same moment.
RuxLogCategory AppCategory()
{
    static const RuxLogCategory category = RuxLogRegisterCategory("App", "Main Application");
    return category;
}

// The application state that lets the conference-only codes through; in any other state they are
// refused.
constexpr uint32_t kAppStateJoined = 6;
// Upper bound for the page size of searches and participant lists.
constexpr int32_t kSearchLimitMax = 10;

// Taken by every request that gets a record, from more than one thread.
std::atomic<uint32_t> g_sequence{0};

// Hands each copy from the door to its worker: process-wide, so that neither side touches a
// synchronisation object inside a copy the other may free.
std::mutex g_startedLock;
// Shared by all copies, so a wake-up says only that some copy has started; each waiter checks its
// own flag again.
std::condition_variable g_startedChanged;

// Started workers until their reaping, and the cores that take no further requests (stopping).
std::mutex g_liveLock;
// Guarded by g_liveLock, as is the list below. The pointers stay valid because a copy is taken out
// of here before it is freed.
std::vector<NabroClientSoapRequestCopy*> g_live;
// Cores are compared by address and are not dereferenced through this list.
std::vector<AppLogic*> g_closedCores;
// The request the running thread works for, or null on a thread that has set none. It lets deep
// code ask about cancellation without being passed the copy.
thread_local NabroClientSoapRequestCopy* t_currentRequest = nullptr;

// Call with g_liveLock held. It takes no lock itself, because its callers already own the mutex
// and std::mutex cannot be locked twice by one thread.
bool IsClosed(AppLogic* core)
{
    return std::find(g_closedCores.begin(), g_closedCores.end(), core) != g_closedCores.end();
}

// Adds the copy unless its core is stopping.
bool AddLive(NabroClientSoapRequestCopy* copy)
{
    // The check and the insertion share one lock, so a cancel cannot slip in between: either the
    // copy is listed in time to be marked, or the core is already closed and the copy is turned
    // away. On false the caller still owns the copy.
    std::lock_guard<std::mutex> lock(g_liveLock);
    if (IsClosed(copy->core))
        return false;
    g_live.push_back(copy);
    return true;
}

// Does nothing if the copy is not listed. It takes g_liveLock, so it must not be called with that
// lock held.
void RemoveLive(NabroClientSoapRequestCopy* copy)
{
    std::lock_guard<std::mutex> lock(g_liveLock);
    g_live.erase(std::remove(g_live.begin(), g_live.end(), copy), g_live.end());
}

// The table may be absent: the request door checks for null before any copier uses it.
const NabroClientSoapCoreServices* Services()
{
    return NabroClientSoapInterfaceCoreServices();
}

// The in-event's layout, zero-filled past what the requester sent.
template <typename T>
T ReadInEvent(const void* inEvent, size_t size)
{
    // Copying into a local avoids any demand on the alignment of the caller's buffer. If 8 bytes
    // arrive for a 100-byte layout, the other 92 stay zero and read as empty texts and cleared
    // flags; if 120 arrive, the last 20 are ignored. T must be a plain structure that can be
    // copied byte by byte.
    T out;
    memset(&out, 0, sizeof out);
    memcpy(&out, inEvent, std::min(size, sizeof out));
    return out;
}

// Copies at most `bound` characters of a text that may fill its whole width unterminated.
void CopyText(char* destination, size_t bound, const char* source, size_t sourceWidth)
{
    // A null source counts as an empty text. The destination needs bound + 1 bytes: with bound 16
    // and a 17-byte source that has no terminator, strnlen gives 17, the copy is cut to 16 and the
    // terminator goes to index 16.
    size_t length = source ? strnlen(source, sourceWidth) : 0;
    length = std::min(length, bound);
    if (length)
        memcpy(destination, source, length);
    destination[length] = '\0';
}

// Both widths come from the array types, so a plain pointer does not compile here. The N - 1 keeps
// room for the terminator even if the bound is too generous: bound 128 on a 128-byte field copies
// at most 127 characters.
template <size_t N, size_t M>
void CopyField(char (&destination)[N], size_t bound, const char (&source)[M])
{
    CopyText(destination, std::min(bound, N - 1), source, M);
}

// Cuts from above and leaves the rest alone: 25 becomes 10, 4 stays 4, and zero or a negative
// number passes unchanged.
int32_t BoundLimit(int32_t limit)
{
    return std::min(limit, kSearchLimitMax);
}

// What a copier may look at. The pointers are borrowed for the length of the call; the copy is
// there so that a copier can read the request's own portal address and code, and in one case
// change the code.
struct Build
{
    AppLogic* core;
    const void* inEvent;
    size_t inEventSize;
    NabroClientSoapRequestCopy* copy;
};

// A copier gets a zeroed record whose head and initial result code are already filled in, so
// fields it leaves alone mean empty or zero. Returning false refuses the request and frees the
// copy with its record.
typedef bool (*Copier)(const Build& build, void* record);

// For codes whose record needs nothing from the event beyond the common head.
bool CopyNothing(const Build&, void*)
{
    return true;
}

bool CopyStartMyConference(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventStartMyConference>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapStartMyConferenceRecord*>(record);
    CopyField(r->referenceNumber, 63, in.referenceNumber);
    return true;
}

bool CopyLogIn(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventLogIn>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapLogInRecord*>(record);
    CopyField(r->portalAddress, 256, in.portal);
    CopyField(r->userName, 127, in.userName);
    CopyField(r->password, 256, in.password);
    // A client type above 10 is replaced by the default, so the record holds no out-of-range value
    // from the event.
    r->clientType = static_cast<int32_t>(NabroClientPrivateSoapMapClientType(in.clientType));
    return true;
}

// The log-out keeps the credentials it was asked with, whatever a later sign-in stores.
bool CopyLogOut(const Build& b, void* record)
{
    auto* r = static_cast<AppNcsoapLogOutRecord*>(record);
    Services()->GetAuthToken(b.core, r->authToken, 257);
    Services()->GetUserName(b.core, r->userName, 128);
    return true;
}

bool CopySearch(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventSearch>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapSearchRecord*>(record);
    r->start = in.start;
    r->limit = BoundLimit(in.limit);
    // Any non-zero flag is stored as 1, so the record holds plain 0 or 1 whatever the requester
    // sent.
    r->sortByExtension = in.sortByExtension != 0;
    r->descending = in.descending != 0;
    CopyField(r->query, 127, in.query);
    return true;
}

// The part that search by entity and search by own entity share. Call it when the event's filter
// is 1; the entity ID is left to the caller, because the two take it from different places.
void CopyEntityFilter(const NabroClientPrivateSoapInEventEntitySearch& in,
                      AppNcsoapEntitySearchRecord* r)
{
    r->filterPresent = in.filter;
    r->start = in.start;
    r->limit = BoundLimit(in.limit);
    r->sortByExtension = in.sortByExtension != 0;
    r->descending = in.descending != 0;
    CopyField(r->query, 127, in.query);
}

bool CopyEntitySearch(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventEntitySearch>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapEntitySearchRecord*>(record);
    CopyField(r->entityID, 128, in.entityID);
    // Exactly 1 means that the filter fields count. With any other value, 0 or 2 for instance, the
    // value itself is kept but start, query and sort flags stay zero, and the page size is the
    // maximum of 10.
    if (in.filter == 1)
    {
        CopyEntityFilter(in, r);
        return true;
    }
    r->filterPresent = in.filter;
    r->limit = kSearchLimitMax;
    return true;
}

// Code 14 runs as 13 over the signed-in user's own entity.
bool CopySearchByMyEntityId(const Build& b, void* record)
{
    // The entity ID in the event is ignored here; just the filter fields are used. The ID comes
    // from the account data of the core.
    auto in = ReadInEvent<NabroClientPrivateSoapInEventEntitySearch>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapEntitySearchRecord*>(record);
    NabroClientPortalEntity self;
    // Cleared first, so that the ID reads as empty if the service fills nothing in.
    memset(&self, 0, sizeof self);
    Services()->GetSelfAccountData(b.core, &self);
    CopyField(r->entityID, 128, self.entityID);
    // An empty ID is logged but does not refuse the request; it goes on to the worker as it is.
    if (!r->entityID[0])
        RUX_LOG(RUX_LOG_INFO, AppCategory(),
                "SearchByMyEntityId is not valid when entityID is null");
    if (in.filter == 1)
    {
        CopyEntityFilter(in, r);
    }
    else
    {
        r->filterPresent = in.filter;
        r->sortByExtension = 1;
    }
    // The head was stamped with 14 before this copier ran, so both places that carry the code have
    // to change together. The record's size and result offset were chosen from row 14, which works
    // because rows 13 and 14 use the same record type.
    r->head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_SEARCH_BY_ENTITY_ID;
    b.copy->requestCode = NABRO_CLIENT_PRIVATE_SOAP_SEARCH_BY_ENTITY_ID;
    return true;
}

bool CopyGetEntity(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventEntityId>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapGetEntityRecord*>(record);
    CopyField(r->entityID, 128, in.entityID);
    // As with the search above, this is a note in the log and not a refusal.
    if (!r->entityID[0])
        RUX_LOG(RUX_LOG_INFO, AppCategory(),
                "GetEntityByEntityId is not valid when entityID is null");
    return true;
}

bool CopyEntityId(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventEntityId>(b.inEvent, b.inEventSize);
    CopyField(static_cast<AppNcsoapEntityIdRecord*>(record)->entityID, 128, in.entityID);
    return true;
}

bool CopyRoomPin(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventRoomPin>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapRoomPinRecord*>(record);
    CopyField(r->roomID, 128, in.roomID);
    CopyField(r->PIN, 16, in.PIN);
    return true;
}

// The current room's lock and unlock name no room: the worker asks for the conference first.
bool CopyPinOnly(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventRoomPin>(b.inEvent, b.inEventSize);
    CopyField(static_cast<AppNcsoapRoomPinRecord*>(record)->PIN, 16, in.PIN);
    return true;
}

bool CopyPortalFeatures(const Build& b, void* record)
{
    // One copier serves both feature codes; the code alone decides whether the portal is asked as
    // a guest.
    static_cast<AppNcsoapPortalFeaturesRecord*>(record)->guest =
        b.copy->requestCode == NABRO_CLIENT_PRIVATE_SOAP_GET_PORTALFEATURES_ANONYMOUS;
    return true;
}

bool CopyClientVersion(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventClientVersion>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapClientVersionRecord*>(record);
    r->clientType = static_cast<int32_t>(NabroClientPrivateSoapMapClientType(in.clientType));
    r->echoFlag = in.echoFlag != 0;
    // The portal in the event counts for the guest code, and there only if it is not empty. In the
    // other cases the address passed along with the request is used.
    if (b.copy->requestCode == NABRO_CLIENT_PRIVATE_SOAP_GUEST_CLIENT_VERSION && in.portal[0])
        CopyField(r->portalAddress, 256, in.portal);
    else
        CopyField(r->portalAddress, 256, b.copy->portalAddress);
    return true;
}

bool CopyFileDownload(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventFileDownload>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapFileDownloadRecord*>(record);
    CopyField(r->url, 935, in.url);
    r->file = in.file;
    // Keeps the raw copy below within both arrays: if one path field changed its size alone, the
    // build would stop here.
    static_assert(sizeof r->targetPath == sizeof in.targetPath);
    memcpy(r->targetPath, in.targetPath, sizeof r->targetPath);
    // The path may fill its whole width without a terminator, so the last element is overwritten.
    // This must come before the path is used to open a file below.
    r->targetPath[sizeof r->targetPath / sizeof(wchar_t) - 1] = L'\0';
    r->progressPercent = 0;
    // Action 1 writes into the file the caller supplied and leaves it the caller's; action 6 opens
    // the target path here and marks the file as owned by the request; action 4 just sets state 4.
    // Any other action refuses the request.
    switch (in.action)
    {
        case 1:
            r->downloadState = 1;
            r->ownsFile = 0;
            return true;
        case 6:
            r->downloadState = 1;
            r->ownsFile = 1;
            r->file = NabroClientPrivateOpenFileWide(r->targetPath, "wb");
            if (r->file)
            {
                RUX_LOG(RUX_LOG_INFO, AppCategory(), "create for download file succeeded");
            }
            else
            {
                // Answered as failed without a transfer: there is nothing to write into.
                RUX_LOG(RUX_LOG_ERROR, AppCategory(), "create for download file failed");
                // The copier still returns true, so the worker gets a record in state 5, the same
                // state a refused download reports.
                r->downloadState = 5;
            }
            return true;
        case 4:
            r->downloadState = 4;
            return true;
        default:
            return false;
    }
}

bool CopyJoin(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventJoin>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapJoinConferenceRecord*>(record);
    // The two join codes share a record. A join by name fills the display name and leaves
    // conference ID and extension empty; the other code does the reverse. PIN and reference number
    // are copied for both.
    if (b.copy->requestCode == NABRO_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE_BY_NAME)
    {
        CopyField(r->displayName, 127, in.displayName);
    }
    else
    {
        CopyField(r->conferenceID, 128, in.conferenceID);
        CopyField(r->extension, 63, in.extension);
    }
    CopyField(r->PIN, 16, in.PIN);
    CopyField(r->referenceNumber, 63, in.referenceNumber);
    return true;
}

bool CopyJoinIpc(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventJoinIpc>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapJoinIpcConferenceRecord*>(record);
    CopyField(r->localPart, 259, in.localPart);
    CopyField(r->domain, 259, in.domain);
    CopyField(r->PIN, 16, in.PIN);
    CopyField(r->referenceNumber, 63, in.referenceNumber);
    return true;
}

// What endpoint links and endpoint details tell the portal about this program and machine.
template <typename Record>
void CopyApplication(Record* r)
{
    // The texts are first fetched into local buffers and then shortened to the bound of the record
    // field. An operating system name of 40 characters, for example, is cut to 23.
    char buildTag[32] = {};
    NabroClientGetBuildTag(buildTag);
    CopyField(r->applicationVersion, 31, buildTag);
    char name[24] = {};
    NabroClientGetApplicationName(name);
    CopyField(r->applicationName, 23, name);
    char os[128] = {};
    NabroClientPrivateGetOsName(os);
    CopyField(r->applicationOs, 23, os);
    char model[24] = {};
    // A failed lookup and an empty model are treated alike, so the record does not go out with a
    // blank device name.
    if (!AppGetMachineModel(model, sizeof model) || !model[0])
        snprintf(model, sizeof model, "%s", "Unknown Device");
    CopyField(r->deviceModel, 23, model);
}

bool CopyLinkEndpoint(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventLinkEndpoint>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapLinkEndpointRecord*>(record);
    CopyField(r->EID, 255, in.EID);
    CopyApplication(r);
    // Client type and the flag below come from the core, not from the event; the requester
    // supplies the EID alone.
    r->clientType = static_cast<int32_t>(
        NabroClientPrivateSoapMapClientType(Services()->GetClientType(b.core)));
    r->pak2Used = Services()->GetPak2Used(b.core);
    return true;
}

bool CopyBrowserLink(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventBrowserLink>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapBrowserLinkRecord*>(record);
    // The client type is the core's, while portal, cookie and EID are the event's. The portal
    // address passed with the request is not used for this record.
    r->clientType = static_cast<int32_t>(
        NabroClientPrivateSoapMapClientType(Services()->GetClientType(b.core)));
    CopyField(r->EID, 255, in.EID);
    char buildTag[32] = {};
    NabroClientGetBuildTag(buildTag);
    CopyField(r->applicationVersion, 31, buildTag);
    CopyField(r->portalAddress, 256, in.portal);
    CopyField(r->cookie, 511, in.cookie);
    return true;
}

bool CopyEndpointDetails(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventEndpointDetails>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapEndpointDetailsRecord*>(record);
    // This event has its request ID as a direct member instead of in a common head. It is
    // therefore read again through its own layout and replaces the value the door stored before
    // calling the copier.
    r->head.requestId = in.requestId;
    CopyField(r->EID, 255, in.EID);
    CopyApplication(r);
    r->guestID = static_cast<int32_t>(Services()->GetGuestId(b.core));
    return true;
}

bool CopyDirectCall(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventDirectCall>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapDirectCallRecord*>(record);
    // For a call by name the kind in the event is not looked at: the type is 1 and the display
    // name is the target.
    if (b.copy->requestCode == NABRO_CLIENT_PRIVATE_SOAP_DIRECT_CALL_BY_NAME)
    {
        CopyField(r->displayName, 127, in.displayName);
        r->inviteType = 1;
        return true;
    }
    switch (in.kind)
    {
        case 1:
            r->inviteType = 1;
            CopyField(r->entityID, 128, in.entityID);
            break;
        case 3:
            r->inviteType = 3;
            // For kind 3 the entity ID wins, and the invite text is used when that ID is empty.
            // One of the two is copied, not both.
            if (in.entityID[0])
                CopyField(r->entityID, 128, in.entityID);
            else
                CopyField(r->invite, 128, in.invite);
            break;
        default:
            // Kinds other than 1 and 3, including 0, become type 2 with neither an entity ID nor
            // an invite text in the record.
            r->inviteType = 2;
            break;
    }
    return true;
}

bool CopyInvite(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventInvite>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapInviteRecord*>(record);
    CopyField(r->conferenceID, 128, in.conferenceID);
    // Like the direct call, but the conference ID is copied for every kind, and kind 3 takes the
    // invite text without looking at the entity ID.
    switch (in.kind)
    {
        case 1:
            r->inviteType = 1;
            CopyField(r->entityID, 128, in.entityID);
            break;
        case 3:
            r->inviteType = 3;
            CopyField(r->invite, 128, in.invite);
            break;
        default:
            r->inviteType = 2;
            break;
    }
    return true;
}

bool CopyParticipants(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventParticipants>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapParticipantsRecord*>(record);
    CopyField(r->conferenceID, 128, in.conferenceID);
    // The recording ID is looked up through a participant list of one entry. Start, sort flags and
    // query stay zero for it, whatever the event holds.
    if (b.copy->requestCode == NABRO_CLIENT_PRIVATE_SOAP_GET_RECORDING_ID)
    {
        r->limit = 1;
        return true;
    }
    r->start = in.start;
    r->limit = BoundLimit(in.limit);
    r->sortByExtension = in.sortByExtension != 0;
    r->descending = in.descending != 0;
    CopyField(r->query, 127, in.query);
    return true;
}

bool CopyCreateRoom(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventCreateRoom>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapCreateRoomRecord*>(record);
    CopyField(r->name, 127, in.name);
    CopyField(r->extension, 63, in.extension);
    return true;
}

// A template because the participant and video records lay out their fields differently. The same
// source text then finds the two IDs in either type.
template <typename Record>
bool CopyParticipant(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventParticipant>(b.inEvent, b.inEventSize);
    auto* r = static_cast<Record*>(record);
    CopyField(r->conferenceID, 128, in.conferenceID);
    CopyField(r->participantID, 128, in.participantID);
    return true;
}

// The room ID travels in the event's entity ID field, since these codes share the small entity-ID
// event. Any record type with a roomID field can use this.
template <typename Record>
bool CopyRoomId(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventEntityId>(b.inEvent, b.inEventSize);
    CopyField(static_cast<Record*>(record)->roomID, 128, in.entityID);
    return true;
}

bool CopyPassword(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventPassword>(b.inEvent, b.inEventSize);
    CopyField(static_cast<AppNcsoapPasswordRecord*>(record)->newPassword, 256, in.newPassword);
    // Wipes the password from the stack. A plain memset just before the return could be optimised
    // away, as the local is not read again.
    OPENSSL_cleanse(&in, sizeof in);
    return true;
}

bool CopyScheduledRoom(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventConferenceControl>(b.inEvent, b.inEventSize);
    // The general flag of the conference-control event carries the PIN choice here; other codes
    // use the same field to raise a hand or to mute.
    static_cast<AppNcsoapScheduledRoomRecord*>(record)->setPIN = in.flag;
    return true;
}

// The user's own room needs no ID: the portal takes the caller's.
bool CopyInviteContent(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventEntityId>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapInviteContentRecord*>(record);
    NabroClientPortalEntity self;
    memset(&self, 0, sizeof self);
    Services()->GetSelfAccountData(b.core, &self);
    // The event's text may lack a terminator, so it is first brought into a terminated local that
    // can be compared. One byte more than the bound of 128 leaves room for the zero.
    char id[129];
    CopyField(id, 128, in.entityID);
    // An empty ID, or one equal to the user's own entity ID, leaves roomID empty. With own ID 55,
    // for example, a request for 55 sends no room ID, and a request for 77 sends 77.
    if (id[0] && strncmp(id, self.entityID, sizeof id) != 0)
        CopyField(r->roomID, 128, id);
    return true;
}

bool CopyAuthToken(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventAuthToken>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapAuthTokenRecord*>(record);
    r->validityTime = in.value;
    // The endpoint ID is taken from the event's user name field, which
    // NabroClientPrivateSoapGenerateAuthToken fills from the core.
    CopyField(r->endpointID, 128, in.userName);
    return true;
}

bool CopyGuestLink(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventRoomKey>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapGuestLogInRecord*>(record);
    // An empty portal in the event falls back to the address passed along with the request.
    if (in.portal[0])
        CopyField(r->portalAddress, 256, in.portal);
    else
        CopyField(r->portalAddress, 256, b.copy->portalAddress);
    CopyField(r->roomKey, 127, in.roomKey);
    CopyField(r->guestName, 127, in.guestName);
    CopyField(r->PIN, 16, in.PIN);
    CopyField(r->referenceNumber, 63, in.referenceNumber);
    CopyField(r->requestLocationTag, 39, in.requestLocationTag);
    r->clientType = static_cast<int32_t>(NabroClientPrivateSoapMapClientType(in.clientType));
    return true;
}

bool CopyRoomKeyJoin(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventRoomKey>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapRoomKeyRecord*>(record);
    CopyField(r->portalAddress, 256, in.portal);
    CopyField(r->roomKey, 127, in.roomKey);
    CopyField(r->PIN, 16, in.PIN);
    CopyField(r->referenceNumber, 63, in.referenceNumber);
    r->clientType = static_cast<int32_t>(NabroClientPrivateSoapMapClientType(in.clientType));
    return true;
}

bool CopyRoomKey(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventRoomKey>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapRoomKeyRecord*>(record);
    CopyField(r->roomKey, 127, in.roomKey);
    // The empty key is logged and the request still goes on.
    if (!r->roomKey[0])
        RUX_LOG(RUX_LOG_INFO, AppCategory(),
                "GetEntityByRoomKey is not valid when roomKey is null");
    return true;
}

bool CopyStartRecording(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventRecording>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapStartRecordingRecord*>(record);
    CopyField(r->conferenceID, 128, in.conferenceID);
    CopyField(r->recorderPrefix, 63, in.recorderPrefix);
    r->webcast = in.webcast;
    CopyField(r->moderatorPIN, 16, in.moderatorPIN);
    return true;
}

bool CopyRecordingControl(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventRecording>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapRecordingControlRecord*>(record);
    CopyField(r->conferenceID, 128, in.conferenceID);
    r->recorderID = in.recorderID;
    CopyField(r->moderatorPIN, 16, in.moderatorPIN);
    return true;
}

bool CopyHand(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventConferenceControl>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapHandRecord*>(record);
    r->raise = in.flag;
    // Who raises the hand is taken from the core, both guest ID and name; the event says just
    // whether the hand goes up or down.
    r->guestID = static_cast<int32_t>(Services()->GetGuestId(b.core));
    Services()->GetGuestUserName(b.core, r->userName, 128);
    return true;
}

// Written as a template so that the mute record, which has the same two fields plus a state, can
// share it.
template <typename Record>
bool CopyConferenceControl(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventConferenceControl>(b.inEvent, b.inEventSize);
    auto* r = static_cast<Record*>(record);
    CopyField(r->moderatorPIN, 16, in.moderatorPIN);
    CopyField(r->conferenceID, 128, in.conferenceID);
    return true;
}

bool CopyConferenceMute(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventConferenceControl>(b.inEvent, b.inEventSize);
    // Sets the one field the shared copier does not know and leaves the rest to it. The order of
    // the two does not matter, as they write different fields.
    static_cast<AppNcsoapConferenceMuteRecord*>(record)->muteState = in.flag;
    return CopyConferenceControl<AppNcsoapConferenceMuteRecord>(b, record);
}

bool CopyLoginType(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventLoginType>(b.inEvent, b.inEventSize);
    CopyField(static_cast<AppNcsoapLoginTypeRecord*>(record)->portalAddress, 256, in.portal);
    return true;
}

// Marks a row without a preset result code. A negative number is used because 0 could be the
// offset of a real field.
constexpr ptrdiff_t kNoResultCode = -1;

// Describes how to build the record for one request code: how much to allocate, where the result
// lies, and who fills the rest. The untyped offset lets the door and the refusal path write the
// result without knowing the record type.
struct DispatchRow
{
    size_t recordSize;  // 0: no row
    ptrdiff_t resultCodeOffset;
    Copier copier;
    bool requestIdFirst;  // the media-control records keep requestId before the results
};

// Works out size and result offset from the record type, so they follow when the structure
// changes. The record needs a member named resultCode; one without it has to use the variant
// below.
template <typename Record>
constexpr DispatchRow Row(Copier copier)
{
    return {sizeof(Record), static_cast<ptrdiff_t>(offsetof(Record, resultCode)), copier, false};
}

// The operations of these codes set their results themselves.
template <typename Record>
constexpr DispatchRow RowWithoutResultCode(Copier copier)
{
    return {sizeof(Record), kNoResultCode, copier, false};
}

// Sets the length of the table. When a higher code is added, this must move with it: the table is
// evaluated at compile time, so an index past its end does not compile.
constexpr uint32_t kLastCode = NABRO_CLIENT_PRIVATE_SOAP_GET_LOGIN_TYPE;

struct DispatchTable
{
    // The empty braces zero all rows, and a record size of zero is what marks a code as unhandled.
    DispatchRow rows[kLastCode + 1]{};
};

// Indexes are the request codes themselves. Codes not assigned here, such as 0, 3, 34 and 39, keep
// an empty row and are refused. The record type given to Row must be the one its copier casts to,
// because the copier receives an untyped pointer and nothing else checks the match.
constexpr DispatchTable MakeDispatchTable()
{
    DispatchTable t{};
    // Code 7 and code 8 set their own results.
    t.rows[7] = RowWithoutResultCode<AppNcsoapStartMyConferenceRecord>(CopyStartMyConference);
    t.rows[8] = RowWithoutResultCode<AppNcsoapLogInRecord>(CopyLogIn);
    t.rows[9] = Row<AppNcsoapLogOutRecord>(CopyLogOut);
    t.rows[12] = Row<AppNcsoapSearchRecord>(CopySearch);
    t.rows[13] = Row<AppNcsoapEntitySearchRecord>(CopyEntitySearch);
    // Must use the same record type as row 13, since its copier turns the request into code 13
    // after the record has been allocated.
    t.rows[14] = Row<AppNcsoapEntitySearchRecord>(CopySearchByMyEntityId);
    t.rows[15] = Row<AppNcsoapGetEntityRecord>(CopyGetEntity);
    t.rows[16] = Row<AppNcsoapSearchRecord>(CopySearch);
    t.rows[17] = Row<AppNcsoapSearchRecord>(CopySearch);
    t.rows[20] = Row<AppNcsoapMyAccountRecord>(CopyNothing);
    for (uint32_t code : {21u, 22u, 26u, 28u})
        t.rows[code] = Row<AppNcsoapEntityIdRecord>(CopyEntityId);
    for (uint32_t code : {27u, 30u, 32u}) t.rows[code] = Row<AppNcsoapRoomPinRecord>(CopyRoomPin);
    // These two get the copier that leaves the room ID empty, while 27, 30 and 32 above carry a
    // room ID in the same record type.
    for (uint32_t code : {29u, 31u}) t.rows[code] = Row<AppNcsoapRoomPinRecord>(CopyPinOnly);
    t.rows[54] = Row<AppNcsoapPortalFeaturesRecord>(CopyPortalFeatures);
    t.rows[55] = Row<AppNcsoapPortalFeaturesRecord>(CopyPortalFeatures);
    t.rows[70] = Row<AppNcsoapPortalPrefixRecord>(CopyNothing);

    t.rows[1] = RowWithoutResultCode<AppNcsoapClientVersionRecord>(CopyClientVersion);
    t.rows[60] = RowWithoutResultCode<AppNcsoapClientVersionRecord>(CopyClientVersion);
    t.rows[2] = RowWithoutResultCode<AppNcsoapFileDownloadRecord>(CopyFileDownload);
    t.rows[4] = RowWithoutResultCode<AppNcsoapBrowserAccessKeyRecord>(CopyNothing);
    t.rows[5] = Row<AppNcsoapJoinConferenceRecord>(CopyJoin);
    t.rows[6] = Row<AppNcsoapJoinConferenceRecord>(CopyJoin);
    t.rows[56] = Row<AppNcsoapJoinIpcConferenceRecord>(CopyJoinIpc);
    t.rows[10] = Row<AppNcsoapLinkEndpointRecord>(CopyLinkEndpoint);
    t.rows[11] = Row<AppNcsoapBrowserLinkRecord>(CopyBrowserLink);
    t.rows[18] = Row<AppNcsoapDirectCallRecord>(CopyDirectCall);
    t.rows[19] = Row<AppNcsoapDirectCallRecord>(CopyDirectCall);
    t.rows[23] = Row<AppNcsoapInviteRecord>(CopyInvite);
    for (uint32_t code : {24u, 68u, 74u})
        t.rows[code] = Row<AppNcsoapParticipantsRecord>(CopyParticipants);
    t.rows[25] = Row<AppNcsoapCreateRoomRecord>(CopyCreateRoom);
    t.rows[33] = Row<AppNcsoapParticipantRecord>(CopyParticipant<AppNcsoapParticipantRecord>);
    for (uint32_t code : {35u, 36u, 37u, 38u})
    {
        t.rows[code] = Row<AppNcsoapVideoRecord>(CopyParticipant<AppNcsoapVideoRecord>);
        // Set after the row is assigned, because Row fills this flag with false. Without it the
        // request ID and initial status would be written at the places of the common head.
        t.rows[code].requestIdFirst = true;
    }
    for (uint32_t code : {40u, 41u, 43u, 44u, 47u, 49u})
        t.rows[code] = Row<AppNcsoapRoomRecord>(CopyRoomId<AppNcsoapRoomRecord>);
    t.rows[45] = Row<AppNcsoapWebcastUrlRecord>(CopyRoomId<AppNcsoapWebcastUrlRecord>);
    t.rows[62] =
        RowWithoutResultCode<AppNcsoapModeratorUrlRecord>(CopyRoomId<AppNcsoapModeratorUrlRecord>);
    t.rows[63] = RowWithoutResultCode<AppNcsoapRoomAccessOptionsRecord>(
        CopyRoomId<AppNcsoapRoomAccessOptionsRecord>);
    for (uint32_t code : {46u, 48u}) t.rows[code] = Row<AppNcsoapRoomPinRecord>(CopyRoomPin);
    t.rows[42] = Row<AppNcsoapPasswordRecord>(CopyPassword);
    t.rows[50] = Row<AppNcsoapScheduledRoomRecord>(CopyScheduledRoom);
    t.rows[51] = Row<AppNcsoapInviteContentRecord>(CopyInviteContent);
    t.rows[52] = Row<AppNcsoapConferenceIdRecord>(CopyNothing);
    t.rows[53] = Row<AppNcsoapAuthTokenRecord>(CopyAuthToken);
    t.rows[57] = RowWithoutResultCode<AppNcsoapGuestLogInRecord>(CopyGuestLink);
    t.rows[58] = RowWithoutResultCode<AppNcsoapRoomKeyRecord>(CopyRoomKeyJoin);
    t.rows[59] = Row<AppNcsoapRoomKeyRecord>(CopyRoomKey);
    t.rows[61] = RowWithoutResultCode<AppNcsoapBannerRecord>(CopyNothing);
    t.rows[64] = RowWithoutResultCode<AppNcsoapStartRecordingRecord>(CopyStartRecording);
    for (uint32_t code : {65u, 66u, 67u})
        t.rows[code] = Row<AppNcsoapRecordingControlRecord>(CopyRecordingControl);
    t.rows[69] = Row<AppNcsoapRecordingProfilesRecord>(CopyNothing);
    t.rows[71] = Row<AppNcsoapHandRecord>(CopyHand);
    t.rows[72] = Row<AppNcsoapEndpointDetailsRecord>(CopyEndpointDetails);
    t.rows[73] = Row<AppNcsoapResultOnlyRecord>(CopyNothing);
    t.rows[75] = Row<AppNcsoapChangePasswordRecord>(CopyNothing);
    for (uint32_t code : {76u, 78u})
        t.rows[code] = Row<AppNcsoapConferenceControlRecord>(
            CopyConferenceControl<AppNcsoapConferenceControlRecord>);
    // Shares the mute record with 77 and 79 but uses the plain copier, so muteState stays 0
    // whatever flag the event carries.
    t.rows[80] =
        Row<AppNcsoapConferenceMuteRecord>(CopyConferenceControl<AppNcsoapConferenceMuteRecord>);
    for (uint32_t code : {77u, 79u})
        t.rows[code] = Row<AppNcsoapConferenceMuteRecord>(CopyConferenceMute);
    t.rows[81] = Row<AppNcsoapLoginTypeRecord>(CopyLoginType);
    return t;
}

// Built at compile time and constant, so it is ready before any code runs and threads may read it
// without a lock.
constexpr DispatchTable kDispatch = MakeDispatchTable();

// The range test has to come first, as the code is taken from the event and would otherwise index
// past the table. The returned row lives as long as the program, so callers may keep the pointer.
const DispatchRow* FindRow(uint32_t code)
{
    if (code > kLastCode || kDispatch.rows[code].recordSize == 0)
        return nullptr;
    return &kDispatch.rows[code];
}

// The codes that make sense only inside a joined conference. The list is separate from the
// dispatch table: a new code of this kind needs an entry here as well as a row, or it is let
// through in every state.
bool IsConferenceOnly(uint32_t code)
{
    static constexpr uint32_t kCodes[] = {33, 35, 36, 37, 38, 52, 64, 65, 66,
                                          67, 68, 71, 76, 77, 78, 79, 80};
    return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

void FreeRequest(NabroClientSoapRequestCopy* copy)
{
    // Read out first, because the pointer lies inside the copy that the last line frees. The copy
    // must be off the live list by now, and its thread, if one was constructed, destructed.
    RuxAllocator* allocator = copy->allocator;
    // The password is overwritten before the memory goes back to the allocator, where it may be
    // handed out again.
    OPENSSL_cleanse(copy->password, sizeof copy->password);
    // The record is still null if its own allocation failed. The size is needed again, as the
    // allocator takes it on release too.
    if (copy->record)
        RuxAllocatorDeallocate(allocator, copy->record, copy->recordSize);
    RuxAllocatorDeallocate(allocator, copy, sizeof *copy);
}

// The helpers further down go through the public door, so they meet the same checks and refusals
// as events from elsewhere. Their events may live on the stack, since the door copies what it
// needs before it returns.
void Queue(AppLogic* core, const void* inEvent, size_t size, const char* portalAddress,
           const char* userName, const char* password, NabroClientSoapSender sender)
{
    NabroClientSoapInterfaceMakeSoapRequest(core, inEvent, size, portalAddress, userName, password,
                                            sender);
}

void QueueRoomPin(AppLogic* core, uint32_t code, uint32_t requestId, const char* roomID,
                  const char* PIN, const char* portalAddress, const char* userName,
                  const char* password, NabroClientSoapSender sender)
{
    // Cleared first, so a null room ID or PIN ends up as an empty field. The current-room calls
    // rely on this and pass null for the room.
    NabroClientPrivateSoapInEventRoomPin in;
    memset(&in, 0, sizeof in);
    in.head.requestCode = code;
    in.head.requestId = requestId;
    CopyText(in.roomID, 128, roomID, sizeof in.roomID);
    CopyText(in.PIN, 16, PIN, sizeof in.PIN);
    Queue(core, &in, sizeof in, portalAddress, userName, password, sender);
}

void QueueCodeOnly(AppLogic* core, uint32_t code, const char* portalAddress, const char* userName,
                   const char* password, NabroClientSoapSender sender)
{
    // The second member is the request ID: requests queued this way carry 0.
    NabroClientPrivateSoapInEvent in{code, 0};
    Queue(core, &in, sizeof in, portalAddress, userName, password, sender);
}
}  // namespace

uint32_t NabroClientPrivateSoapRecordRequestId(uint32_t requestCode, const void* record)
{
    // Finds the request ID for either head layout. A code without a row is read through the common
    // head, and a null record gives 0.
    const DispatchRow* row = FindRow(requestCode);
    if (!record)
        return 0;
    if (row && row->requestIdFirst)
        return static_cast<const AppNcsoapVideoRecord*>(record)->requestId;
    return static_cast<const AppNcsoapRequestHead*>(record)->requestId;
}

// Answers a request that will not run. It makes a record that looks like a failed one and turns it
// into the same kind of payload a finished request sends, so the receiver needs no second format.
// It runs on the calling thread, and the sender is called before it returns.
void NabroClientPrivateSoapReplyRefused(AppLogic* core, uint32_t requestCode, uint32_t requestId,
                                        NabroClientSoapSender sender)
{
    // Without a sender there is nobody to answer, so no work is done.
    if (!sender)
        return;
    // The portal data cache asks by its own code 14 and reads the search-by-entity payload.
    const uint32_t code = requestCode == NABRO_CLIENT_PRIVATE_SOAP_SEARCH_BY_MY_ENTITY_ID
                              ? NABRO_CLIENT_PRIVATE_SOAP_SEARCH_BY_ENTITY_ID
                              : requestCode;
    const DispatchRow* row = FindRow(code);
    const size_t payloadSize = NabroClientPrivateSoapResponseSize(code);
    RuxAllocator* allocator = Services()->GetAllocator(core);
    // Each allocation depends on the one before. One test of the payload below therefore covers an
    // unknown code, a code without a payload size, and either allocation failing.
    void* record = row && payloadSize ? RuxAllocatorAllocate(allocator, row->recordSize) : nullptr;
    void* payload = record ? RuxAllocatorAllocate(allocator, payloadSize) : nullptr;
    if (!payload)
    {
        // Reached with a record when the second allocation failed; the record must be given back
        // before the short answer goes out.
        if (record)
            RuxAllocatorDeallocate(allocator, record, row->recordSize);
        // The short answer needs no heap memory. It still carries the code, the request ID and
        // 2000, the same number the full answer puts into pluginResult.
        const NabroClientPrivateSoapOutEvent bare{code, 2000, 0, requestId};
        sender(core, NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP, &bare, sizeof bare);
        return;
    }
    memset(record, 0, row->recordSize);
    memset(payload, 0, payloadSize);
    // The two head layouts keep their fields in different places, so the cast has to match the
    // row. The record was zeroed, and what is not set here stays zero.
    if (row->requestIdFirst)
    {
        auto* video = static_cast<AppNcsoapVideoRecord*>(record);
        video->requestCode = code;
        video->requestId = requestId;
        video->pluginResult = 2000;
    }
    else
    {
        auto* head = static_cast<AppNcsoapRequestHead*>(record);
        head->requestCode = code;
        head->requestId = requestId;
        head->pluginResult = 2000;
    }
    const int32_t failed = 1001;
    // Copied as bytes because just the offset is known at this point, not the record type. Rows
    // without an offset are skipped, as -1 would point in front of the record.
    if (row->resultCodeOffset != kNoResultCode)
        memcpy(static_cast<uint8_t*>(record) + row->resultCodeOffset, &failed, sizeof failed);
    if (code == NABRO_CLIENT_PRIVATE_SOAP_FILE_DOWNLOAD)
        static_cast<AppNcsoapFileDownloadRecord*>(record)->downloadState = 5;
    // The response is built from the record, so all fields have to be set before this call. The
    // payload is freed right after the sender returns: a receiver that wants to keep the data must
    // copy it.
    NabroClientPrivateMakeSoapResponse(record, payload);
    sender(core, NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP, payload, payloadSize);
    RuxAllocatorDeallocate(allocator, payload, payloadSize);
    RuxAllocatorDeallocate(allocator, record, row->recordSize);
}

uint32_t NabroClientPrivateSoapMapClientType(uint32_t clientType)
{
    // Values 0 to 10 pass unchanged; 11 and above become the default, 6.
    return clientType <= 10 ? clientType : NabroClientPrivateSoapDefaultClientType();
}

uint32_t NabroClientPrivateSoapDefaultClientType(void)
{
    return 6;
}

uint32_t NabroClientPrivateSoapLastSequenceNumber(void)
{
    // Zero until the first request takes a number. Other threads may take further numbers at any
    // time, so the value can be outdated as soon as it is returned.
    return g_sequence.load();
}

// True means that the request must be refused. Codes that are not tied to a conference pass
// without a look at the state.
bool IsPortalInterfaceInvalidInCurrentState(AppLogic* core, uint32_t requestCode)
{
    if (!IsConferenceOnly(requestCode))
        return false;
    const uint32_t state = Services()->GetApplicationState(core);
    if (state == kAppStateJoined)
        return false;
    RUX_LOG(RUX_LOG_WARNING, AppCategory(),
            "Soap request %d is allowed only in connected state. Current state is %d",
            static_cast<int>(requestCode), static_cast<int>(state));
    return true;
}

void NabroClientSoapInterfaceMakeSoapRequest(AppLogic* core, const void* inEvent,
                                             size_t inEventSize, const char* portalAddress,
                                             const char* userName, const char* password,
                                             NabroClientSoapSender sender)
{
    const NabroClientSoapCoreServices* services = Services();
    // These cases end without an answer: without services there is no allocator for one, and an
    // event shorter than the common head has no full code and request ID to reply to.
    if (!services || !inEvent || inEventSize < sizeof(NabroClientPrivateSoapInEvent))
        return;
    // Just the common head is read here; the copier reads the event again in its full layout.
    const auto head = ReadInEvent<NabroClientPrivateSoapInEvent>(inEvent, inEventSize);
    const uint32_t code = head.requestCode;
    // Uses the code and head held in locals, not the copy, so it may be called after the copy has
    // been freed. The code stays the one the requester sent, even if a copier changed the copy's.
    const auto refuse = [&]
    { NabroClientPrivateSoapReplyRefused(core, code, head.requestId, sender); };
    if (services->IsSoapInterfaceDisabled(core))
    {
        RUX_LOG(RUX_LOG_WARNING, AppCategory(),
                "SOAP interface to NabroPortal is disabled. Ignoring SOAP request %d",
                static_cast<int>(code));
        return refuse();
    }
    if (IsPortalInterfaceInvalidInCurrentState(core, code))
        return refuse();

    const DispatchRow* row = FindRow(code);
    if (!row)
    {
        RUX_LOG(RUX_LOG_INFO, AppCategory(), "Make Soap request for %d is not handled",
                static_cast<int>(code));
        return refuse();
    }

    RuxAllocator* allocator = services->GetAllocator(core);
    auto* copy = static_cast<NabroClientSoapRequestCopy*>(
        RuxAllocatorAllocate(allocator, sizeof(NabroClientSoapRequestCopy)));
    if (!copy)
        return refuse();
    // The later steps rely on these zeros: started and cancelled begin as false, and the null
    // record lets FreeRequest run before a record exists.
    memset(copy, 0, sizeof *copy);
    copy->allocator = allocator;
    copy->sender = sender;
    // The texts are copied because the caller's strings may be gone when the worker runs. A null
    // pointer becomes an empty text, and longer texts are cut at the bound.
    CopyText(copy->portalAddress, 384, portalAddress, 384);
    CopyText(copy->userName, 127, userName, 127);
    CopyText(copy->password, 256, password, 256);
    copy->requestCode = code;

    void* record = RuxAllocatorAllocate(allocator, row->recordSize);
    if (!record)
    {
        FreeRequest(copy);
        return refuse();
    }
    memset(record, 0, row->recordSize);
    copy->record = record;
    copy->recordSize = row->recordSize;
    auto* recordHead = static_cast<AppNcsoapRequestHead*>(record);
    // The code sits at the same place in both head layouts, so it can be written before the layout
    // is known. The fields after it cannot.
    recordHead->requestCode = code;
    if (row->requestIdFirst)
    {
        auto* video = static_cast<AppNcsoapVideoRecord*>(record);
        video->requestId = head.requestId;
        video->pluginResult = 0;
        video->httpStatus = 200;
    }
    else
    {
        recordHead->requestId = head.requestId;
        recordHead->pluginResult = 0;
        recordHead->httpStatus = 200;
    }
    if (row->resultCodeOffset != kNoResultCode)
    {
        // The result starts as 1001, the value a refusal reports, so a request that ends before it
        // sets a result does not read as a success.
        const int32_t initial = 1001;
        memcpy(static_cast<uint8_t*>(record) + row->resultCodeOffset, &initial, sizeof initial);
    }
    const Build build{core, inEvent, inEventSize, copy};
    // Runs after the head and the result have been preset, because some copiers replace those
    // values: one changes the request code, another the request ID.
    if (!row->copier(build, record))
    {
        FreeRequest(copy);
        return refuse();
    }

    // fetch_add returns the old value, so the first request gets 1. The number is taken after the
    // copier has agreed; a request refused before this uses none, while one that fails later
    // leaves a gap.
    const uint32_t sequenceNumber = g_sequence.fetch_add(1) + 1;
    recordHead->sequenceNumber = sequenceNumber;  // the second word in every layout
    // Must be set before the copy is listed: the closed-core check, counting, cancelling and
    // joining all match on it.
    copy->core = core;

    // Listed before the thread exists, so a cancel that arrives from here on marks this request
    // too.
    if (!AddLive(copy))
    {
        RUX_LOG(RUX_LOG_WARNING, AppCategory(), "Soap request %d refused: the client is stopping",
                static_cast<int>(code));
        FreeRequest(copy);
        return refuse();
    }
    // Gives names such as NabroClientNcsoapThread_7; snprintf cuts a name that does not fit the
    // buffer.
    char name[RUX_THREAD_NAME_SIZE];
    snprintf(name, sizeof name, "%s_%i", "NabroClientNcsoapThread",
             static_cast<int>(sequenceNumber));
    // The middle of the platform's range in whole numbers: 1 and 99 would give 50.
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    // On failure there is no thread to destruct, so the copy is just taken off the list and freed.
    // The list comes first, so that no other thread can find a freed copy.
    if (!RuxThreadConstruct(&copy->thread, name, priority, 0, NcSoapRequestThreadEntry, copy))
    {
        RUX_LOG(RUX_LOG_ERROR, AppCategory(), "RuxThreadConstruct() returned error!");
        RemoveLive(copy);
        FreeRequest(copy);
        return refuse();
    }
    if (!RuxThreadStart(&copy->thread))
    {
        // The thread object was constructed this time and lies inside the copy, so it is
        // destructed before the copy is freed.
        RuxThreadDestruct(&copy->thread);
        RUX_LOG(RUX_LOG_ERROR, AppCategory(), "RuxThreadStart() returned error!");
        RemoveLive(copy);
        FreeRequest(copy);
        refuse();
        return;
    }
    {
        // The last use of the copy on this thread. A worker that waits for the flag cannot go on
        // and have the copy freed while thread start is still being finished here; once the lock
        // is released, the copy may disappear at any moment.
        std::lock_guard<std::mutex> lock(g_startedLock);
        copy->started = true;
    }
    // Wakes all waiters because the condition is shared: waking a single one could pick the worker
    // of another copy and leave this one asleep. It touches no member of the copy.
    g_startedChanged.notify_all();
}

void NabroClientPrivateSoapWaitUntilStarted(NabroClientSoapRequestCopy* copy)
{
    std::unique_lock<std::mutex> lock(g_startedLock);
    // The condition is tested before sleeping, so a flag set earlier is not missed, and again
    // after each wake-up, since that may have been meant for another copy.
    g_startedChanged.wait(lock, [copy] { return copy->started; });
}

// Ends the life of a copy: the pointer is invalid afterwards, and a copy must be reaped once. Null
// is accepted and ignored.
void NabroClientSoapInterfaceReapRequestThread(NabroClientSoapRequestCopy* copy)
{
    if (!copy)
        return;
    // Unlisting comes first, so that counting and cancelling no longer meet the copy while it is
    // taken apart. The thread object is part of the copy and has to go before the memory does.
    RemoveLive(copy);
    RuxThreadDestruct(&copy->thread);
    FreeRequest(copy);
}

// Counts requests that have not been reaped, so one whose worker has finished its job may still be
// included.
size_t NabroClientSoapInterfaceLiveRequests(AppLogic* core)
{
    std::lock_guard<std::mutex> lock(g_liveLock);
    return static_cast<size_t>(std::count_if(g_live.begin(), g_live.end(),
                                             [core](auto* copy) { return copy->core == core; }));
}

size_t NabroClientSoapInterfaceCancelRequests(AppLogic* core)
{
    std::lock_guard<std::mutex> lock(g_liveLock);
    // The core is closed even if it has no requests at the moment, and is entered once however
    // often this is called. Closing and marking happen under one lock, so no new request can get
    // in between.
    if (!IsClosed(core))
        g_closedCores.push_back(core);
    size_t cancelled = 0;
    // Counts just the newly marked requests: with three live ones the first call returns 3 and a
    // second call 0.
    for (NabroClientSoapRequestCopy* copy : g_live)
        if (copy->core == core && !copy->cancelled)
        {
            // This sets a flag and stops nothing by itself. The worker has to ask for it through
            // NabroClientSoapInterfaceCurrentRequestCancelled.
            copy->cancelled = true;
            ++cancelled;
        }
    return cancelled;
}

// Reaps the core's requests one after another and returns how many there were. Cancel first: that
// closes the core, whereas an open core could keep adding requests and keep this loop going.
size_t NabroClientSoapInterfaceJoinRequests(AppLogic* core)
{
    size_t joined = 0;
    for (;;)
    {
        NabroClientSoapRequestCopy* found = nullptr;
        {
            // The lock covers the search alone. Reaping takes the same mutex to unlist the copy,
            // so holding it across that call would block this thread on itself.
            std::lock_guard<std::mutex> lock(g_liveLock);
            // The search starts from the front in every round, because reaping changes the list
            // and would make a kept iterator invalid.
            auto it = std::find_if(g_live.begin(), g_live.end(),
                                   [core](auto* copy) { return copy->core == core; });
            if (it == g_live.end())
                return joined;
            found = *it;
        }
        NabroClientSoapInterfaceReapRequestThread(found);
        ++joined;
    }
}

void NabroClientSoapInterfaceOpenRequests(AppLogic* core)
{
    // Undoes the closing done by a cancel; a core that is not closed is left as it is. Requests
    // already marked as cancelled stay marked.
    std::lock_guard<std::mutex> lock(g_liveLock);
    g_closedCores.erase(std::remove(g_closedCores.begin(), g_closedCores.end(), core),
                        g_closedCores.end());
}

bool NabroClientSoapInterfaceCurrentRequestCancelled(void)
{
    // A thread that works for no request is told that nothing was cancelled, so shared code can
    // ask from anywhere.
    if (!t_currentRequest)
        return false;
    // The flag is read under the lock it is written under, so a cancel from another thread is seen
    // properly.
    std::lock_guard<std::mutex> lock(g_liveLock);
    return t_currentRequest->cancelled;
}

void NabroClientPrivateSoapSetCurrentRequest(NabroClientSoapRequestCopy* copy)
{
    // Affects the calling thread alone. Freeing a copy does not reset this pointer, so a thread
    // that lives on must set null before its copy is freed.
    t_currentRequest = copy;
}

void NabroClientPrivateSoapStartMyConference(
    AppLogic* core, const NabroClientPrivateSoapInEventStartMyConference* startRequest,
    const char* portalAddress, const char* userName, const char* password,
    NabroClientSoapSender sender)
{
    NabroClientPrivateSoapInEventStartMyConference in;
    memset(&in, 0, sizeof in);
    // The code is set here, whatever the passed event holds in its head; just its request ID and
    // reference number are taken over. Without an event the ID is 0 and the reference number
    // empty.
    in.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_START_MY_CONFERENCE;
    if (startRequest)
    {
        in.head.requestId = startRequest->head.requestId;
        CopyField(in.referenceNumber, 63, startRequest->referenceNumber);
    }
    Queue(core, &in, sizeof in, portalAddress, userName, password, sender);
}

void NabroClientPrivateSoapMyAccount(AppLogic* core, const char* portalAddress,
                                     const char* userName, const char* password,
                                     NabroClientSoapSender sender)
{
    // Needs no more than the code, because its row uses the copier that copies nothing.
    QueueCodeOnly(core, NABRO_CLIENT_PRIVATE_SOAP_MY_ACCOUNT, portalAddress, userName, password,
                  sender);
}

void NabroClientPrivateSoapGenerateAuthToken(AppLogic* core, const char* portalAddress,
                                             const char* userName, const char* password,
                                             NabroClientSoapSender sender)
{
    NabroClientPrivateSoapInEventAuthToken in;
    memset(&in, 0, sizeof in);
    in.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_GENERATE_AUTHTOKEN;
    // The name goes into the event, and CopyAuthToken moves it on into the record's endpoint ID.
    // The validity time stays 0 from the cleared event.
    Services()->GetUserName(core, in.userName, 129);
    Queue(core, &in, sizeof in, portalAddress, userName, password, sender);
}

void NabroClientPrivateSoapLinkEndpoint(AppLogic* core, const char* portalAddress,
                                        const char* userName, const char* password,
                                        NabroClientSoapSender sender)
{
    NabroClientPrivateSoapInEventLinkEndpoint in;
    memset(&in, 0, sizeof in);
    in.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_LINK_ENDPOINT;
    // The EID is the one thing the event has to bring; application, device and client type are
    // added by the copier.
    Services()->GetEndpointIdentifier(core, in.EID, 129);
    Queue(core, &in, sizeof in, portalAddress, userName, password, sender);
}

void NabroClientPrivateSoapSetEndpointDetails(AppLogic* core, const char* portalAddress,
                                              const char* userName, const char* password,
                                              NabroClientSoapSender sender)
{
    NabroClientPrivateSoapInEventEndpointDetails in;
    memset(&in, 0, sizeof in);
    // This layout has the code as a direct member, not under a head. It still has to sit where the
    // common head keeps it, as the door reads the code through that head.
    in.requestCode = NABRO_CLIENT_PRIVATE_SOAP_SET_ENDPOINT_DETAILS;
    Services()->GetEndpointIdentifier(core, in.EID, 129);
    Queue(core, &in, sizeof in, portalAddress, userName, password, sender);
}

void NabroClientPrivateSoapGetPortalPrefix(AppLogic* core, const char* portalAddress,
                                           const char* userName, const char* password,
                                           NabroClientSoapSender sender)
{
    QueueCodeOnly(core, NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_PREFIX, portalAddress, userName,
                  password, sender);
}

void NabroClientPrivateSoapGetPortalFeatures(AppLogic* core, const char* portalAddress,
                                             const char* userName, const char* password,
                                             NabroClientSoapSender sender)
{
    // Uses the code for a signed-in user, so the copier leaves the guest mark off.
    QueueCodeOnly(core, NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_FEATURES, portalAddress, userName,
                  password, sender);
}

void NabroClientPrivateSoapLockRoom(AppLogic* core, uint32_t requestId, const char* roomID,
                                    const char* PIN, const char* portalAddress,
                                    const char* userName, const char* password,
                                    NabroClientSoapSender sender)
{
    // The request ID comes from the caller and is returned in the answer, so several lock requests
    // can be told apart.
    QueueRoomPin(core, NABRO_CLIENT_PRIVATE_SOAP_LOCK_ROOM, requestId, roomID, PIN, portalAddress,
                 userName, password, sender);
}

void NabroClientPrivateSoapUnlockRoom(AppLogic* core, uint32_t requestId, const char* roomID,
                                      const char* PIN, const char* portalAddress,
                                      const char* userName, const char* password,
                                      NabroClientSoapSender sender)
{
    QueueRoomPin(core, NABRO_CLIENT_PRIVATE_SOAP_UNLOCK_ROOM, requestId, roomID, PIN, portalAddress,
                 userName, password, sender);
}

void NabroClientPrivateSoapLockCurrentRoom(AppLogic* core, uint32_t requestId, const char* PIN,
                                           const char* portalAddress, const char* userName,
                                           const char* password, NabroClientSoapSender sender)
{
    // The null room ID becomes an empty field, and this code's copier takes just the PIN.
    QueueRoomPin(core, NABRO_CLIENT_PRIVATE_SOAP_LOCK_CURRENT_ROOM, requestId, nullptr, PIN,
                 portalAddress, userName, password, sender);
}

void NabroClientPrivateSoapUnlockCurrentRoom(AppLogic* core, uint32_t requestId, const char* PIN,
                                             const char* portalAddress, const char* userName,
                                             const char* password, NabroClientSoapSender sender)
{
    // As with locking, no room is named; the code alone tells the two requests apart.
    QueueRoomPin(core, NABRO_CLIENT_PRIVATE_SOAP_UNLOCK_CURRENT_ROOM, requestId, nullptr, PIN,
                 portalAddress, userName, password, sender);
}
