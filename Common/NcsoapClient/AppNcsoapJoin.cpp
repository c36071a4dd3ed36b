/*
 * Builds the XML requests of four portal operations, reads their answers and turns faults into
 * result codes. Each operation keeps a static table with its action name, a generate callback, a
 * parse callback and flags; Run adds the addresses of the record's result fields and passes all of
 * it to AppNcsoapRunOperation. The callbacks receive the record as an untyped pointer and cast it
 * back, so the table and the record type have to match. Generators escape record texts before
 * formatting them, and parsers finish with the parsed envelope before they delete it.
 */
#include "AppNcsoapJoin.h"

#include <cstring>

#include "RuxStdCLib.h"

namespace
{
// A record text escaped for a template; ok is false when the copy could not be made.
class Escaped
{
public:
    // Keeps two facts apart: constructed_ says that text_ exists and must be destructed, ok_ says
    // that the escaped copy is complete. When the construct succeeds and the append fails,
    // constructed_ is true and ok_ is false.
    Escaped(const char* value, RuxAllocator* allocator)
    {
        ok_ = RuxStringConstructDefault(&text_, allocator) != nullptr;
        constructed_ = ok_;
        ok_ = ok_ && AppNcsoapEscapeAppend(&text_, value);
    }
    ~Escaped()
    {
        // Tests constructed_ rather than ok_: a text whose escaping failed still needs its
        // destruct, while one that was never constructed must not get it.
        if (constructed_)
            RuxStringDestruct(&text_);
    }
    // A copy would destruct the same string storage a second time.
    Escaped(const Escaped&) = delete;
    Escaped& operator=(const Escaped&) = delete;
    bool ok() const { return ok_; }
    // Call this only after ok() returned true, since a failed construct leaves no string behind
    // text_. The generators rely on the short circuit of || and && for that order. The pointer
    // lasts as long as this object.
    const char* c() const { return RuxStringCStr(&text_); }

private:
    RuxString text_;
    bool constructed_ = false;
    bool ok_ = false;
};

// The opener of a service prefix, with the version added when the template takes one.
void Opener(const char* prefix, const char* serviceVersion, char* buffer)
{
    // The plain opener has to be complete first, because the version is added while it is carried
    // over into buffer. No size is passed along, so buffer must have room for the opener and the
    // version; the callers here give 512 bytes. The version "v1_1" turns a namespace ending in
    // /user into one ending in /user/v1_1.
    char plain[512];
    AppNcsoapEnvelopeOpener(prefix, plain);
    AddServiceVersionToEnvelope(serviceVersion, plain, buffer);
}

// The PIN and reference-number lines shared by the two join templates.
bool AppendPinAndReference(RuxString* output, const char* pin, const char* referenceNumber,
                           const char* serviceVersion, uint32_t featureLevel,
                           RuxAllocator* allocator)
{
    // An empty PIN writes no element at all, not an empty one.
    if (pin[0])
    {
        Escaped value(pin, allocator);
        // The element's spelling follows the service version: "v1_1" gives user:PIN, a null or
        // empty version gives user:pin. One flag picks both the opening and the closing tag, so
        // the two cannot disagree.
        const bool versioned = serviceVersion && serviceVersion[0];
        if (!value.ok() ||
            !RuxStringAppendFormatted(output, "%s%s%s\n", versioned ? "<user:PIN>" : "<user:pin>",
                                      value.c(), versioned ? "</user:PIN>" : "</user:pin>"))
            return false;
    }
    // The reference number goes out at feature level 2 exactly. Level 1 drops it without an error,
    // and so would a level 3.
    if (referenceNumber[0] && featureLevel == 2)
    {
        Escaped value(referenceNumber, allocator);
        if (!value.ok() || !RuxStringAppendFormatted(output, "%s%s%s\n", "<user:referenceNumber>",
                                                     value.c(), "</user:referenceNumber>"))
            return false;
    }
    return true;
}

// The parsers use the result only until they delete the envelope it was taken from.
const NcsoapResponses* BodyOf(const NcsoapResponseBody* envelope)
{
    return NcsoapResponseBodyGetBody(envelope);
}

// The bound N is deduced from the array, so it follows the field when its size changes, and a
// pointer is refused at compile time. A null value leaves the field as it was instead of emptying
// it. A longer text is cut: 200 characters in a 128-byte field leave 127 and the terminator.
template <size_t N>
void CopyText(char (&field)[N], const char* value)
{
    if (value)
        RuxStrLCpy(field, value, N);
}

// Absent or true: 1; present and false: 0.
uint8_t FlagDefaultTrue(const RuxBool* value)
{
    // The conditional binds last, so this reads as (absent or true) ? 1 : 0. The null test must
    // stand first, as it guards the dereference.
    return !value || *value ? 1 : 0;
}

// Present and true: 1; else 0.
uint8_t FlagDefaultFalse(const RuxBool* value)
{
    // Here the null test turns an absent flag into 0 before the value would be read.
    return value && *value ? 1 : 0;
}

// One row of a text mapping; the text is compared with its exact case.
struct TextNumber
{
    const char* text;
    int32_t number;
};

// Returns the number of the first row whose text is equal, or other when no row matches or the
// text is null. With the entity types and other = 3, "Room" gives 2 while "room" gives 3.
template <size_t N>
int32_t Lookup(const TextNumber (&table)[N], const char* text, int32_t other)
{
    for (const TextNumber& row : table)
        if (text && std::strcmp(row.text, text) == 0)
            return row.number;
    return other;
}

// Collects where the outcome is to be written: two fields in the request head and the result code
// and fault type of the record. A null faultType is passed by the operation that reports none. The
// collection is a local, so its address is good only for the length of this call.
uint32_t Run(AppNcsoapContext* context, const AppNcsoapOperation& operation, void* record,
             AppNcsoapRequestHead* head, int32_t* resultCode, int32_t* faultType)
{
    const AppNcsoapResultFields fields = {&head->pluginResult, &head->httpStatus, resultCode,
                                          faultType};
    return AppNcsoapRunOperation(context, &operation, record, &fields, nullptr);
}
}  // namespace

// ---- Request texts ----
bool GenerateJoinConferenceRequestHC(RuxString* output, const AppNcsoapJoinConferenceRecord* record,
                                     const char* serviceVersion, uint32_t featureLevel,
                                     RuxAllocator* allocator)
{
    char opener[512];
    Opener("user", serviceVersion, opener);
    // Assigning drops whatever output held before; every later step appends, so this one has to
    // come first. A failure further down leaves a partial envelope in output, and the caller must
    // go by the returned false.
    if (!RuxStringAssignFormatted(output, "%s\n%s\n%s\n%s\n", NCSOAP_XML_DECLARATION, opener,
                                  "<soapenv:Body>", "<user:JoinConferenceRequest>"))
        return false;
    // The entity ID names the room when there is one; an extension only without it.
    const bool byExtension = !record->conferenceID[0] && record->extension[0];
    // With neither an ID nor an extension, byExtension is false and an empty conferenceID element
    // is written, so the request has one room element in every case. The ID "C1" beside the
    // extension "77" sends C1 alone.
    Escaped room(byExtension ? record->extension : record->conferenceID, allocator);
    if (!room.ok() ||
        !RuxStringAppendFormatted(
            output, "%s%s%s\n", byExtension ? "<user:extension>" : "<user:conferenceID>", room.c(),
            byExtension ? "</user:extension>" : "</user:conferenceID>"))
        return false;
    // A return from here on still releases the escaped room text through its destructor.
    if (!AppendPinAndReference(output, record->PIN, record->referenceNumber, serviceVersion,
                               featureLevel, allocator))
        return false;
    // Closes the elements in the reverse of the order in which they were opened. The comparison
    // turns the append's pointer into the bool the callers expect.
    return RuxStringAppendFormatted(output, "%s\n%s\n%s\n", "</user:JoinConferenceRequest>",
                                    "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

// Unlike the plain join there is no choice of room element: local part and domain are both
// written, even when empty.
bool GenerateJoinIpcConferenceRequestHC(RuxString* output,
                                        const AppNcsoapJoinIpcConferenceRecord* record,
                                        const char* serviceVersion, uint32_t featureLevel,
                                        RuxAllocator* allocator)
{
    char opener[512];
    Opener("user", serviceVersion, opener);
    // Both texts are escaped before output is touched, so a failed copy leaves output as it was.
    Escaped localPart(record->localPart, allocator);
    Escaped domain(record->domain, allocator);
    // The template ends in a line feed and a space, so whatever comes next is indented by one: the
    // PIN element if there is one, else the reference number, else the closing tag. The expected
    // request texts compare this space too.
    if (!localPart.ok() || !domain.ok() ||
        !RuxStringAssignFormatted(
            output, "%s\n%s\n%s\n%s\n %s%s%s\n %s%s%s\n ", NCSOAP_XML_DECLARATION, opener,
            "<soapenv:Body>", "<user:JoinIPCConferenceRequest>", "<user:local-part>", localPart.c(),
            "</user:local-part>", "<user:domain>", domain.c(), "</user:domain>"))
        return false;
    if (!AppendPinAndReference(output, record->PIN, record->referenceNumber, serviceVersion,
                               featureLevel, allocator))
        return false;
    return RuxStringAppendFormatted(output, "%s\n%s\n%s\n", "</user:JoinIPCConferenceRequest>",
                                    "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

// Takes no service version, as this envelope never names one, whatever the context holds.
bool GenerateStartMyConferenceRequestHC(RuxString* output,
                                        const AppNcsoapStartMyConferenceRecord* record,
                                        uint32_t featureLevel, RuxAllocator* allocator)
{
    char opener[512];
    // Calls the opener directly with the "des" prefix and bypasses Opener, which would add a
    // version.
    AppNcsoapEnvelopeOpener("des", opener);
    if (!RuxStringAssignFormatted(output, "%s\n%s\n%s\n%s\n", NCSOAP_XML_DECLARATION, opener,
                                  "<soapenv:Body>", "<des:StartMyConferenceRequest>"))
        return false;
    // The same rule as in AppendPinAndReference, spelled out again because that helper writes its
    // elements with the user prefix.
    if (record->referenceNumber[0] && featureLevel == 2)
    {
        Escaped value(record->referenceNumber, allocator);
        if (!value.ok() || !RuxStringAppendFormatted(output, "%s%s%s\n", "<des:referenceNumber>",
                                                     value.c(), "</des:referenceNumber>"))
            return false;
    }
    return RuxStringAppendFormatted(output, "%s\n%s\n%s\n", "</des:StartMyConferenceRequest>",
                                    "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

bool GenerateGetEntityByRoomKeyRequestHC(RuxString* output, const AppNcsoapRoomKeyRecord* record,
                                         const char* serviceVersion, RuxAllocator* allocator)
{
    char opener[512];
    Opener("user", serviceVersion, opener);
    // The request has no optional element, so a single formatting step writes it whole once the
    // key is escaped.
    Escaped roomKey(record->roomKey, allocator);
    return roomKey.ok() &&
           RuxStringAssignFormatted(
               output, "%s\n%s\n%s\n%s\n %s%s%s\n %s\n%s\n%s\n", NCSOAP_XML_DECLARATION, opener,
               "<soapenv:Body>", "<user:GetEntityByRoomKeyRequest>", "<user:roomKey>", roomKey.c(),
               "</user:roomKey>", "</user:GetEntityByRoomKeyRequest>", "</soapenv:Body>",
               "</soapenv:Envelope>") != nullptr;
}

// ---- Answers ----
bool ParseJoinConferenceResponse(const char* response, AppNcsoapJoinConferenceRecord*,
                                 RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    if (!ParseResponse(response, &envelope, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppNcsoapClientCategory(), "ParseResponse() returned error!");
        return false;
    }
    // Only the presence of the member decides; the text inside it is not read. A fault envelope
    // that arrives with status 200 parses well but lacks this member, so it ends as false.
    const bool ok = NcsoapResponsesGetJoinConferenceResponse(BodyOf(envelope)) != nullptr;
    if (!ok)
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppNcsoapClientCategory(),
                     "NcsoapResponsesGetJoinConferenceResponse() returned error!");
    // Reached with and without the member, so a parsed envelope is deleted on both paths.
    NcsoapResponseBodyDelete(envelope);
    return ok;
}

// Follows ParseJoinConferenceResponse with the IPC member. The record parameter has no name
// because this answer leaves nothing to store.
bool ParseJoinIpcConferenceResponse(const char* response, AppNcsoapJoinIpcConferenceRecord*,
                                    RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    if (!ParseResponse(response, &envelope, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppNcsoapClientCategory(), "ParseResponse() returned error!");
        return false;
    }
    const bool ok = NcsoapResponsesGetJoinIPCConferenceResponse(BodyOf(envelope)) != nullptr;
    if (!ok)
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppNcsoapClientCategory(),
                     "NcsoapResponsesGetJoinIpcConferenceResponse() returned error!");
    NcsoapResponseBodyDelete(envelope);
    return ok;
}

// There are four outcomes after a good parse: no member gives false, a member without Status gives
// true, an empty Status gives false, and any other Status is copied and gives true. The record's
// status changes only in the last case.
bool ParseStartMyConferenceResponse(const char* response, AppNcsoapStartMyConferenceRecord* record,
                                    RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    if (!ParseResponse(response, &envelope, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppNcsoapClientCategory(), "ParseResponse() returned error!");
        return false;
    }
    bool ok = false;
    const NcsoapStartMyConferenceResponseParam* member =
        NcsoapResponsesGetStartMyConferenceResponse(BodyOf(envelope));
    if (!member)
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppNcsoapClientCategory(),
                     "NcsoapResponsesGetStartMyConferenceResponse() returned error!");
    else if (const char* status = NcsoapStartMyConferenceResponseParamGetStatus(member))
    {
        // An empty Status makes the operation fail although the member is there, and the record
        // keeps the status it had.
        ok = status[0] != '\0';
        if (ok)
            RuxStrLCpy(record->status, status, sizeof record->status);
        else
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppNcsoapClientCategory(),
                         "RuxStringAssignCStr() returned error!");
    }
    else
        ok = true;
    // Has to follow the copy, since the status text was read from this envelope.
    NcsoapResponseBodyDelete(envelope);
    return ok;
}

bool ParseGetEntityByRoomKeyResponse(const char* response, AppNcsoapRoomKeyRecord* record,
                                     RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    if (!ParseResponse(response, &envelope, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppNcsoapClientCategory(), "ParseResponse() returned error!");
        return false;
    }
    const NcsoapGetEntityByRoomKeyResponseParam* member =
        NcsoapResponsesGetGetEntityByRoomKeyResponse(BodyOf(envelope));
    // A member without an Entity still counts as success: AppNcsoapCopyEntity then gets null and
    // leaves the record's entity unchanged.
    if (member)
        AppNcsoapCopyEntity(NcsoapGetEntityByRoomKeyResponseParamGetEntity(member),
                            &record->entity);
    else
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppNcsoapClientCategory(),
                     "NcsoapResponsesGetGetEntityByRoomKeyResponse() returned error!");
    NcsoapResponseBodyDelete(envelope);
    return member != nullptr;
}

// ---- Entity ----
int32_t EntityTypeFromText(const char* text)
{
    // A text outside the table shares number 3 with "Legacy", so "Robot" and "Legacy" look alike
    // afterwards.
    static constexpr TextNumber kTable[] = {{"Member", 1}, {"Room", 2}, {"Legacy", 3}};
    return Lookup(kTable, text, 3);
}

int32_t MemberStatusFromText(const char* text)
{
    // The fallback 2 is also the number of "Offline", so an unknown status such as "Dancing" reads
    // as offline.
    static constexpr TextNumber kTable[] = {
        {"Offline", 2},  {"Online", 1},          {"Busy", 3},         {"BusyInOwnRoom", 4},
        {"Ringing", 5},  {"RingAccepted", 6},    {"RingRejected", 7}, {"RingNoAnswer", 8},
        {"Alerting", 9}, {"AlertCancelled", 10},
    };
    return Lookup(kTable, text, 2);
}

int32_t MemberModeFromText(const char* text)
{
    // An unknown mode falls back to 1, the number of "Available".
    static constexpr TextNumber kTable[] = {{"Available", 1}, {"Away", 2}, {"DoNotDisturb", 3}};
    return Lookup(kTable, text, 1);
}

int32_t RoomStatusFromText(const char* text)
{
    // An unknown room status falls back to 1, the number of "Empty".
    static constexpr TextNumber kTable[] = {{"Empty", 1}, {"Full", 2}, {"Occupied", 3}};
    return Lookup(kTable, text, 1);
}

// Absent elements are treated in two ways: texts and mapped numbers keep what the record held,
// while the flags outside the room mode are written each time. A record used twice without
// clearing can therefore mix an old text with new flags.
void AppNcsoapCopyEntity(const NcsoapEntityParam* entity, AppNcsoapEntityRecord* record)
{
    if (!entity)
        return;
    CopyText(record->entityID, NcsoapEntityParamGetEntityID(entity));
    CopyText(record->participantID, NcsoapEntityParamGetParticipantID(entity));
    // The check here keeps an absent type apart from an unknown one: absent leaves the number
    // alone, unknown becomes 3. Calling the mapping with null would also give 3.
    if (const char* type = NcsoapEntityParamGetEntityType(entity))
        record->entityType = EntityTypeFromText(type);
    CopyText(record->ownerID, NcsoapEntityParamGetOwnerID(entity));
    CopyText(record->displayName, NcsoapEntityParamGetDisplayName(entity));
    CopyText(record->extension, NcsoapEntityParamGetExtension(entity));
    CopyText(record->emailAddress, NcsoapEntityParamGetEmailAddress(entity));
    CopyText(record->tenant, NcsoapEntityParamGetTenant(entity));
    CopyText(record->language, NcsoapEntityParamGetLanguage(entity));
    if (const char* status = NcsoapEntityParamGetMemberStatus(entity))
        record->memberStatus = MemberStatusFromText(status);
    if (const char* mode = NcsoapEntityParamGetMemberMode(entity))
        record->memberMode = MemberModeFromText(mode);
    // A permission the portal leaves out counts as granted; only an explicit false gives 0.
    record->canCallDirect = FlagDefaultTrue(NcsoapEntityParamGetCanCallDirect(entity));
    record->canJoinMeeting = FlagDefaultTrue(NcsoapEntityParamGetCanJoinMeeting(entity));
    if (const char* status = NcsoapEntityParamGetRoomStatus(entity))
        record->roomStatus = RoomStatusFromText(status);
    // Without a room mode none of these fields is touched, so the lock and PIN flags keep their
    // former values rather than dropping to 0.
    if (const NcsoapRoomModeParam* mode = NcsoapEntityParamGetRoomMode(entity))
    {
        CopyText(record->roomURL, NcsoapRoomModeParamGetRoomURL(mode));
        record->isLocked = FlagDefaultFalse(NcsoapRoomModeParamGetIsLocked(mode));
        // Two spellings of the element are accepted and hasPIN wins whenever it is present, even
        // when false: hasPIN false beside hasPin true gives 0. Only an absent hasPIN lets hasPin
        // decide.
        const RuxBool* hasPin = NcsoapRoomModeParamGetHasPIN(mode);
        record->hasPin = FlagDefaultFalse(hasPin ? hasPin : NcsoapRoomModeParamGetHasPin(mode));
        CopyText(record->roomPIN, NcsoapRoomModeParamGetRoomPIN(mode));
        record->hasModeratorPIN = FlagDefaultFalse(NcsoapRoomModeParamGetHasModeratorPIN(mode));
        CopyText(record->moderatorPIN, NcsoapRoomModeParamGetModeratorPIN(mode));
    }
    record->canControl = FlagDefaultTrue(NcsoapEntityParamGetCanControl(entity));
    // Set to 0 whatever the entity says; an isInMyContacts of true in the answer does not get
    // through.
    record->isInMyContacts = 0;
    record->audio = FlagDefaultTrue(NcsoapEntityParamGetAudio(entity));
    record->video = FlagDefaultTrue(NcsoapEntityParamGetVideo(entity));
    record->appshare = FlagDefaultTrue(NcsoapEntityParamGetAppshare(entity));
}

// ---- Faults ----
void GetResultFromFaultDetail(const NcsoapResponseBody* envelope, int32_t* resultCode,
                              int32_t* faultType)
{
    *faultType = 0;
    *resultCode = APP_NCSOAP_RESULT_FAILED;
    // The failure values are already in place at this point, so a null envelope, a missing body or
    // a body without a fault returns with type 0 and a failed result.
    const NcsoapResponses* body = envelope ? NcsoapResponseBodyGetBody(envelope) : nullptr;
    const NcsoapFaultResponseParam* fault = body ? NcsoapResponsesGetFault(body) : nullptr;
    if (!fault)
        return;
    // Ties one kind of fault detail to the pair of numbers reported for it.
    struct Row
    {
        uint32_t kind;
        int32_t faultType;
        int32_t resultCode;
    };
    // A prefix that is not configured gets 1022, the fault number the client core knows and no
    // other fault uses.
    static constexpr Row kRows[] = {
        {RUXXSDCHOICENCSOAPDETAILPARAM_invalidArgumentFault, 1, 1008},
        {RUXXSDCHOICENCSOAPDETAILPARAM_generalFault, 3, 1007},
        {RUXXSDCHOICENCSOAPDETAILPARAM_conferenceLockedFault, 4, 1005},
        {RUXXSDCHOICENCSOAPDETAILPARAM_wrongPinFault, 6, 1004},
        {RUXXSDCHOICENCSOAPDETAILPARAM_wrongPINFault, 6, 1004},
        {RUXXSDCHOICENCSOAPDETAILPARAM_resourceNotAvailableFault, 7, 1017},
        {RUXXSDCHOICENCSOAPDETAILPARAM_accessRestrictedFault, 8, 1018},
        {RUXXSDCHOICENCSOAPDETAILPARAM_endpointNotBoundFault, 9, 1019},
        {RUXXSDCHOICENCSOAPDETAILPARAM_roomIsFullFault, 10, 1021},
        {RUXXSDCHOICENCSOAPDETAILPARAM_prefixNotConfiguredFault, 11, 1022},
        {RUXXSDCHOICENCSOAPDETAILPARAM_controlMeetingFault, 12, 1023},
    };
    const NcsoapDetailParam* detail = NcsoapFaultResponseParamGetDetail(fault);
    const uint32_t kind = detail ? RuxXsdChoiceNcsoapDetailParamGetType(&detail->choice) : 0;
    // Two kinds, spelled wrongPin and wrongPIN, lead to the same pair 6 and 1004. No match leaves
    // the failure values standing.
    for (const Row& row : kRows)
        if (row.kind == kind)
        {
            *faultType = row.faultType;
            *resultCode = row.resultCode;
            break;
        }
    const char* text = NcsoapFaultResponseParamGetFaultstring(fault);
    // Types 1, 3 and 0 say little, so the fault string may replace their result code: a general
    // fault saying "Room is full" goes from 1007 to 1021 and keeps type 3. The other types ignore
    // the string, so a locked conference stays 1005 whatever its text says.
    if (text && (*faultType == 1 || *faultType == 3 || *faultType == 0))
        GetResultFromFaultString(text, resultCode);
}

// ---- Operations ----
uint32_t AppNcsoapJoinConference(AppNcsoapContext* context, AppNcsoapJoinConferenceRecord* record)
{
    // Built once and then only read, so concurrent calls can share it. The lambdas capture
    // nothing, which lets them serve as plain callbacks; everything that varies comes in through
    // the record and the context.
    static const AppNcsoapOperation kOperation = {
        "joinConferenceInput",
        "GenerateJoinConferenceRequestHC",
        [](RuxString* out, const void* r, const AppNcsoapContext* c, RuxAllocator* a)
        {
            return GenerateJoinConferenceRequestHC(
                out, static_cast<const AppNcsoapJoinConferenceRecord*>(r), c->serviceVersion,
                c->featureLevel, a);
        },
        "ParseJoinConferenceResponse",
        [](const char* text, void* r, RuxAllocator* a) {
            return ParseJoinConferenceResponse(text, static_cast<AppNcsoapJoinConferenceRecord*>(r),
                                               a);
        },
        APP_NCSOAP_CODE_ALL | APP_NCSOAP_FAULT_DETAIL,
    };
    // The address given as record is the one the callbacks cast back, so it must be of the type
    // named in the table.
    return Run(context, kOperation, record, &record->head, &record->resultCode, &record->faultType);
}

// Differs from AppNcsoapJoinConference in the record, the texts and the member looked for; flags
// and result fields are the same.
uint32_t AppNcsoapJoinIpcConference(AppNcsoapContext* context,
                                    AppNcsoapJoinIpcConferenceRecord* record)
{
    static const AppNcsoapOperation kOperation = {
        "joinIpcConferenceInput",
        "GenerateJoinIpcConferenceRequestHC",
        [](RuxString* out, const void* r, const AppNcsoapContext* c, RuxAllocator* a)
        {
            return GenerateJoinIpcConferenceRequestHC(
                out, static_cast<const AppNcsoapJoinIpcConferenceRecord*>(r), c->serviceVersion,
                c->featureLevel, a);
        },
        "ParseJoinIpcConferenceResponse",
        [](const char* text, void* r, RuxAllocator* a)
        {
            return ParseJoinIpcConferenceResponse(
                text, static_cast<AppNcsoapJoinIpcConferenceRecord*>(r), a);
        },
        APP_NCSOAP_CODE_ALL | APP_NCSOAP_FAULT_DETAIL,
    };
    return Run(context, kOperation, record, &record->head, &record->resultCode, &record->faultType);
}

uint32_t AppNcsoapStartMyConference(AppNcsoapContext* context,
                                    AppNcsoapStartMyConferenceRecord* record)
{
    // A failure anywhere before the answer is read must not look like success: the result code
    // starts as a failure and only a read answer makes it 1000.
    static const AppNcsoapOperation kOperation = {
        "startMyConferenceInput",
        "GenerateStartMyConferenceRequestHC",
        [](RuxString* out, const void* r, const AppNcsoapContext* c, RuxAllocator* a)
        {
            return GenerateStartMyConferenceRequestHC(
                out, static_cast<const AppNcsoapStartMyConferenceRecord*>(r), c->featureLevel, a);
        },
        "ParseStartMyConferenceResponse",
        [](const char* text, void* r, RuxAllocator* a)
        {
            return ParseStartMyConferenceResponse(
                text, static_cast<AppNcsoapStartMyConferenceRecord*>(r), a);
        },
        APP_NCSOAP_CODE_FAILED_FIRST | APP_NCSOAP_CODE_ON_READ,
    };
    // No fault type is passed and the table lacks the fault detail flag, so callers of this
    // operation get a result code alone.
    return Run(context, kOperation, record, &record->head, &record->resultCode, nullptr);
}

// The table has neither the flag that covers all codes nor the one that starts with a failure. A
// fault sent with status 200 therefore returns 2001 and leaves the record's result code as the
// caller set it, so callers have to look at the returned value first.
uint32_t AppNcsoapGetEntityByRoomKey(AppNcsoapContext* context, AppNcsoapRoomKeyRecord* record)
{
    static const AppNcsoapOperation kOperation = {
        "getEntityByRoomKey",
        "GenerateGetEntityByRoomKeyRequestHC",
        [](RuxString* out, const void* r, const AppNcsoapContext* c, RuxAllocator* a)
        {
            // Passes the service version but no feature level, as this request has no part that
            // depends on it.
            return GenerateGetEntityByRoomKeyRequestHC(
                out, static_cast<const AppNcsoapRoomKeyRecord*>(r), c->serviceVersion, a);
        },
        "ParseGetEntityByRoomKeyResponse",
        [](const char* text, void* r, RuxAllocator* a) {
            return ParseGetEntityByRoomKeyResponse(text, static_cast<AppNcsoapRoomKeyRecord*>(r),
                                                   a);
        },
        APP_NCSOAP_CODE_ON_READ | APP_NCSOAP_FAULT_DETAIL,
    };
    return Run(context, kOperation, record, &record->head, &record->resultCode, &record->faultType);
}
