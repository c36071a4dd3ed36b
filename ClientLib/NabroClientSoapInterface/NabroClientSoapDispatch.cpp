#include "NabroClientSoapDispatch.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "AppNcsoapRecords.h"
#include "NabroClientSoapWorker.h"
#include "RuxAllocator.h"
#include "RuxLog.h"

namespace
{
RuxLogCategory AppCategory()
{
    static const RuxLogCategory category = RuxLogRegisterCategory("App", "Main Application");
    return category;
}

constexpr uint32_t kAppStateJoined = 6;
constexpr int32_t kSearchLimitMax = 10;

// Taken by every request that gets a record, from more than one thread.
std::atomic<uint32_t> g_sequence{0};

const NabroClientSoapCoreServices* Services()
{
    return NabroClientSoapInterfaceCoreServices();
}

// The in-event's layout, zero-filled past what the requester sent.
template <typename T>
T ReadInEvent(const void* inEvent, size_t size)
{
    T out;
    memset(&out, 0, sizeof out);
    memcpy(&out, inEvent, std::min(size, sizeof out));
    return out;
}

// Copies at most `bound` characters of a text that may fill its whole width unterminated.
void CopyText(char* destination, size_t bound, const char* source, size_t sourceWidth)
{
    size_t length = source ? strnlen(source, sourceWidth) : 0;
    length = std::min(length, bound);
    if (length)
        memcpy(destination, source, length);
    destination[length] = '\0';
}

template <size_t N, size_t M>
void CopyField(char (&destination)[N], size_t bound, const char (&source)[M])
{
    CopyText(destination, std::min(bound, N - 1), source, M);
}

int32_t BoundLimit(int32_t limit)
{
    return std::min(limit, kSearchLimitMax);
}

struct Build
{
    AppLogic* core;
    const void* inEvent;
    size_t inEventSize;
    NabroClientSoapRequestCopy* copy;
};

typedef bool (*Copier)(const Build& build, void* record);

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
    r->sortByExtension = in.sortByExtension != 0;
    r->descending = in.descending != 0;
    CopyField(r->query, 127, in.query);
    return true;
}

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
    auto in = ReadInEvent<NabroClientPrivateSoapInEventEntitySearch>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapEntitySearchRecord*>(record);
    NabroClientPortalEntity self;
    memset(&self, 0, sizeof self);
    Services()->GetSelfAccountData(b.core, &self);
    CopyField(r->entityID, 128, self.entityID);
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
    r->head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_SEARCH_BY_ENTITY_ID;
    b.copy->requestCode = NABRO_CLIENT_PRIVATE_SOAP_SEARCH_BY_ENTITY_ID;
    return true;
}

bool CopyGetEntity(const Build& b, void* record)
{
    auto in = ReadInEvent<NabroClientPrivateSoapInEventEntityId>(b.inEvent, b.inEventSize);
    auto* r = static_cast<AppNcsoapGetEntityRecord*>(record);
    CopyField(r->entityID, 128, in.entityID);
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
    static_cast<AppNcsoapPortalFeaturesRecord*>(record)->guest =
        b.copy->requestCode == NABRO_CLIENT_PRIVATE_SOAP_GET_PORTALFEATURES_ANONYMOUS;
    return true;
}

constexpr ptrdiff_t kNoResultCode = -1;

struct DispatchRow
{
    size_t recordSize;  // 0: no row
    ptrdiff_t resultCodeOffset;
    Copier copier;
};

template <typename Record>
constexpr DispatchRow Row(Copier copier)
{
    return {sizeof(Record), static_cast<ptrdiff_t>(offsetof(Record, resultCode)), copier};
}

template <typename Record>
constexpr DispatchRow RowWithoutResultCode(Copier copier)
{
    return {sizeof(Record), kNoResultCode, copier};
}

constexpr uint32_t kLastCode = NABRO_CLIENT_PRIVATE_SOAP_GET_LOGIN_TYPE;

struct DispatchTable
{
    DispatchRow rows[kLastCode + 1]{};
};

constexpr DispatchTable MakeDispatchTable()
{
    DispatchTable t{};
    // Code 7 and code 8 set their own results.
    t.rows[7] = RowWithoutResultCode<AppNcsoapStartMyConferenceRecord>(CopyStartMyConference);
    t.rows[8] = RowWithoutResultCode<AppNcsoapLogInRecord>(CopyLogIn);
    t.rows[9] = Row<AppNcsoapLogOutRecord>(CopyLogOut);
    t.rows[12] = Row<AppNcsoapSearchRecord>(CopySearch);
    t.rows[13] = Row<AppNcsoapEntitySearchRecord>(CopyEntitySearch);
    t.rows[14] = Row<AppNcsoapEntitySearchRecord>(CopySearchByMyEntityId);
    t.rows[15] = Row<AppNcsoapGetEntityRecord>(CopyGetEntity);
    t.rows[16] = Row<AppNcsoapSearchRecord>(CopySearch);
    t.rows[17] = Row<AppNcsoapSearchRecord>(CopySearch);
    t.rows[20] = Row<AppNcsoapMyAccountRecord>(CopyNothing);
    for (uint32_t code : {21u, 22u, 26u, 28u})
        t.rows[code] = Row<AppNcsoapEntityIdRecord>(CopyEntityId);
    for (uint32_t code : {27u, 30u, 32u}) t.rows[code] = Row<AppNcsoapRoomPinRecord>(CopyRoomPin);
    for (uint32_t code : {29u, 31u}) t.rows[code] = Row<AppNcsoapRoomPinRecord>(CopyPinOnly);
    t.rows[54] = Row<AppNcsoapPortalFeaturesRecord>(CopyPortalFeatures);
    t.rows[55] = Row<AppNcsoapPortalFeaturesRecord>(CopyPortalFeatures);
    t.rows[70] = Row<AppNcsoapPortalPrefixRecord>(CopyNothing);
    return t;
}

constexpr DispatchTable kDispatch = MakeDispatchTable();

const DispatchRow* FindRow(uint32_t code)
{
    if (code > kLastCode || kDispatch.rows[code].recordSize == 0)
        return nullptr;
    return &kDispatch.rows[code];
}

bool IsConferenceOnly(uint32_t code)
{
    static constexpr uint32_t kCodes[] = {33, 35, 36, 37, 38, 52, 64, 65, 66,
                                          67, 68, 71, 76, 77, 78, 79, 80};
    return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

void FreeRequest(NabroClientSoapRequestCopy* copy)
{
    RuxAllocator* allocator = copy->allocator;
    if (copy->record)
        RuxAllocatorDeallocate(allocator, copy->record, copy->recordSize);
    RuxAllocatorDeallocate(allocator, copy, sizeof *copy);
}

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
    NabroClientPrivateSoapInEvent in{code, 0};
    Queue(core, &in, sizeof in, portalAddress, userName, password, sender);
}
}  // namespace

uint32_t NabroClientPrivateSoapMapClientType(uint32_t clientType)
{
    return clientType <= 10 ? clientType : NabroClientPrivateSoapDefaultClientType();
}

uint32_t NabroClientPrivateSoapDefaultClientType(void)
{
    return 6;
}

uint32_t NabroClientPrivateSoapLastSequenceNumber(void)
{
    return g_sequence.load();
}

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
    if (!services || !inEvent || inEventSize < sizeof(NabroClientPrivateSoapInEvent))
        return;
    const auto head = ReadInEvent<NabroClientPrivateSoapInEvent>(inEvent, inEventSize);
    const uint32_t code = head.requestCode;
    if (services->IsSoapInterfaceDisabled(core))
    {
        RUX_LOG(RUX_LOG_WARNING, AppCategory(),
                "SOAP interface to NabroPortal is disabled. Ignoring SOAP request %d",
                static_cast<int>(code));
        return;
    }
    if (IsPortalInterfaceInvalidInCurrentState(core, code))
        return;

    const DispatchRow* row = FindRow(code);
    if (!row)
    {
        RUX_LOG(RUX_LOG_INFO, AppCategory(), "Make Soap request for %d is not handled",
                static_cast<int>(code));
        return;
    }

    RuxAllocator* allocator = services->GetAllocator(core);
    auto* copy = static_cast<NabroClientSoapRequestCopy*>(
        RuxAllocatorAllocate(allocator, sizeof(NabroClientSoapRequestCopy)));
    if (!copy)
        return;
    memset(copy, 0, sizeof *copy);
    copy->allocator = allocator;
    copy->sender = sender;
    CopyText(copy->portalAddress, 384, portalAddress, 384);
    CopyText(copy->userName, 127, userName, 127);
    CopyText(copy->password, 256, password, 256);
    copy->requestCode = code;

    void* record = RuxAllocatorAllocate(allocator, row->recordSize);
    if (!record)
    {
        FreeRequest(copy);
        return;
    }
    memset(record, 0, row->recordSize);
    copy->record = record;
    copy->recordSize = row->recordSize;
    auto* recordHead = static_cast<AppNcsoapRequestHead*>(record);
    recordHead->requestCode = code;
    recordHead->requestId = head.requestId;
    recordHead->pluginResult = 0;
    recordHead->httpStatus = 200;
    if (row->resultCodeOffset != kNoResultCode)
    {
        const int32_t initial = 1001;
        memcpy(static_cast<uint8_t*>(record) + row->resultCodeOffset, &initial, sizeof initial);
    }
    const Build build{core, inEvent, inEventSize, copy};
    if (!row->copier(build, record))
    {
        FreeRequest(copy);
        return;
    }

    recordHead->sequenceNumber = g_sequence.fetch_add(1) + 1;
    copy->core = core;

    char name[RUX_THREAD_NAME_SIZE];
    snprintf(name, sizeof name, "%s_%i", "NabroClientNcsoapThread",
             static_cast<int>(recordHead->sequenceNumber));
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!RuxThreadConstruct(&copy->thread, name, priority, 0, NcSoapRequestThreadEntry, copy))
    {
        RUX_LOG(RUX_LOG_ERROR, AppCategory(), "RuxThreadConstruct() returned error!");
        FreeRequest(copy);
        return;
    }
    if (!RuxThreadStart(&copy->thread))
    {
        RuxThreadDestruct(&copy->thread);
        RUX_LOG(RUX_LOG_ERROR, AppCategory(), "RuxThreadStart() returned error!");
        FreeRequest(copy);
    }
}

void NabroClientSoapInterfaceReapRequestThread(NabroClientSoapRequestCopy* copy)
{
    if (!copy)
        return;
    RuxThreadDestruct(&copy->thread);
    FreeRequest(copy);
}

void NabroClientPrivateSoapStartMyConference(
    AppLogic* core, const NabroClientPrivateSoapInEventStartMyConference* startRequest,
    const char* portalAddress, const char* userName, const char* password,
    NabroClientSoapSender sender)
{
    NabroClientPrivateSoapInEventStartMyConference in;
    memset(&in, 0, sizeof in);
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
    QueueCodeOnly(core, NABRO_CLIENT_PRIVATE_SOAP_MY_ACCOUNT, portalAddress, userName, password,
                  sender);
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
    QueueCodeOnly(core, NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_FEATURES, portalAddress, userName,
                  password, sender);
}

void NabroClientPrivateSoapLockRoom(AppLogic* core, uint32_t requestId, const char* roomID,
                                    const char* PIN, const char* portalAddress,
                                    const char* userName, const char* password,
                                    NabroClientSoapSender sender)
{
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
    QueueRoomPin(core, NABRO_CLIENT_PRIVATE_SOAP_LOCK_CURRENT_ROOM, requestId, nullptr, PIN,
                 portalAddress, userName, password, sender);
}

void NabroClientPrivateSoapUnlockCurrentRoom(AppLogic* core, uint32_t requestId, const char* PIN,
                                             const char* portalAddress, const char* userName,
                                             const char* password, NabroClientSoapSender sender)
{
    QueueRoomPin(core, NABRO_CLIENT_PRIVATE_SOAP_UNLOCK_CURRENT_ROOM, requestId, nullptr, PIN,
                 portalAddress, userName, password, sender);
}
