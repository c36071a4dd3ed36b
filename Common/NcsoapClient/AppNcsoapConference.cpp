#include "AppNcsoapConference.h"

#include "AppNcsoapShapes.h"
#include "NcsoapServices.h"

namespace
{
// Leave, mute and unmute: the v1 envelope with its empty header, the request element, the
// conference and participant lines after one blank, the closing tag after closeIndent.
bool GenerateParticipantText(RuxString* output, const char* conferenceID, const char* participantID,
                             const char* element, const char* closeIndent, RuxAllocator* allocator)
{
    char opener[512];
    AppNcsoapEnvelopeOpener("v1", opener);
    AppNcsoapEscaped conference(conferenceID, allocator);
    AppNcsoapEscaped participant(participantID, allocator);
    return opener[0] && conference.ok() && participant.ok() &&
           RuxStringAssignFormatted(
               output,
               "%s\n%s\n%s\n%s\n<v1:%s>\n <v1:conferenceID>%s</v1:conferenceID>\n "
               "<v1:participantID>%s</v1:participantID>\n%s</v1:%s>\n%s\n%s\n",
               NCSOAP_XML_DECLARATION, opener, "<soapenv:Header/>", "<soapenv:Body>", element,
               conference.c(), participant.c(), closeIndent, element, "</soapenv:Body>",
               "</soapenv:Envelope>") != nullptr;
}

// The skeleton over a record with the usual head; its lines name the operation function.
template <typename Record>
uint32_t RunNamed(AppNcsoapContext* context, const AppNcsoapOperation& operation, Record* record,
                  const char* function)
{
    const AppNcsoapResultFields fields = {&record->head.pluginResult, &record->head.httpStatus,
                                          &record->resultCode, nullptr};
    return AppNcsoapRunNamedOperation(context, &operation, record, &fields, nullptr, function);
}

// The media-control record keeps its result fields after the request id.
uint32_t RunMediaControl(AppNcsoapContext* context, const AppNcsoapOperation& operation,
                         AppNcsoapMediaControlRecord* record, const char* function)
{
    const AppNcsoapResultFields fields = {&record->pluginResult, &record->httpStatus,
                                          &record->resultCode, nullptr};
    return AppNcsoapRunNamedOperation(context, &operation, record, &fields, nullptr, function);
}

bool InviteText(RuxString* out, const void* r, const AppNcsoapContext* c, RuxAllocator* a)
{
    return GenerateInviteToConferenceRequestHC(out, static_cast<const AppNcsoapInviteRecord*>(r),
                                               c->serviceVersion, a);
}

bool ParticipantsText(RuxString* out, const void* r, const AppNcsoapContext*, RuxAllocator* a)
{
    const auto* record = static_cast<const AppNcsoapParticipantsRecord*>(r);
    return GenerateGetParticipantsRequestHC(out, record, record->descending ? "DESC" : "ASC", a);
}

template <typename Record, bool (*Generate)(RuxString*, const Record*, RuxAllocator*)>
bool GenerateAny(RuxString* out, const void* r, const AppNcsoapContext*, RuxAllocator* a)
{
    return Generate(out, static_cast<const Record*>(r), a);
}

template <typename Record, bool (*Parse)(const char*, Record*, RuxAllocator*)>
bool ParseAny(const char* text, void* r, RuxAllocator* a)
{
    return Parse(text, static_cast<Record*>(r), a);
}
}  // namespace

// ---- Request texts ----
bool GenerateInviteToConferenceRequestHC(RuxString* output, const AppNcsoapInviteRecord* record,
                                         const char* serviceVersion, RuxAllocator* allocator)
{
    // A versioned portal takes the invitation in the 1.1 namespace whatever version it named;
    // only an unversioned one gets the plain user namespace.
    const bool versioned = serviceVersion && serviceVersion[0];
    const char* p = versioned ? "v1" : "user";
    char opener[512];
    if (versioned)
        AppNcsoapEnvelopeOpener("v1", opener);
    else
        AppNcsoapVersionedOpener("user", serviceVersion, opener);
    const bool byAddress = record->inviteType == 3;
    const char* element = byAddress ? "invite" : "entityID";
    AppNcsoapEscaped conference(record->conferenceID, allocator);
    AppNcsoapEscaped invitee(byAddress ? record->invite : record->entityID, allocator);
    return opener[0] && conference.ok() && invitee.ok() &&
           RuxStringAssignFormatted(output,
                                    "%s\n%s\n%s\n<%s:InviteToConferenceRequest>\n "
                                    "<%s:conferenceID>%s</%s:conferenceID>\n <%s:%s>%s</%s:%s>\n "
                                    "</%s:InviteToConferenceRequest>\n%s\n%s\n",
                                    NCSOAP_XML_DECLARATION, opener, "<soapenv:Body>", p, p,
                                    conference.c(), p, p, element, invitee.c(), p, element, p,
                                    "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

bool GenerateLeaveConferenceRequestHC(RuxString* output, const AppNcsoapParticipantRecord* record,
                                      RuxAllocator* allocator)
{
    return GenerateParticipantText(output, record->conferenceID, record->participantID,
                                   "LeaveConferenceRequest", " ", allocator);
}

bool GenerateGetParticipantsRequestHC(RuxString* output, const AppNcsoapParticipantsRecord* record,
                                      const char* dir, RuxAllocator* allocator)
{
    char opener[512];
    AppNcsoapEnvelopeOpener("v1", opener);
    AppNcsoapEscaped conference(record->conferenceID, allocator);
    return opener[0] && conference.ok() &&
           RuxStringAssignFormatted(
               output,
               "%s\n%s\n%s\n%s\n%s\n  %s%s%s\n  %s\n  %s%d%s\n  %s%d%s\n  %s%s%s\n  %s\n  %s\n%s\n"
               "%s\n",
               NCSOAP_XML_DECLARATION, opener, "<soapenv:Header/>", "<soapenv:Body>",
               "<v1:GetParticipantsRequest>", "<v1:conferenceID>", conference.c(),
               "</v1:conferenceID>", "<v1:Filter>", "<v1:start>", record->start, "</v1:start>",
               "<v1:limit>", record->limit, "</v1:limit>", "<v1:dir>", dir ? dir : "ASC",
               "</v1:dir>", "</v1:Filter>", "</v1:GetParticipantsRequest>", "</soapenv:Body>",
               "</soapenv:Envelope>") != nullptr;
}

bool GenerateMuteAudioRequestHC(RuxString* output, const AppNcsoapMediaControlRecord* record,
                                RuxAllocator* allocator)
{
    return GenerateParticipantText(output, record->conferenceID, record->participantID,
                                   "MuteAudioRequest", "  ", allocator);
}

bool GenerateUnmuteAudioRequestHC(RuxString* output, const AppNcsoapMediaControlRecord* record,
                                  RuxAllocator* allocator)
{
    return GenerateParticipantText(output, record->conferenceID, record->participantID,
                                   "UnmuteAudioRequest", "  ", allocator);
}

// ---- Answers ----
bool ParseInviteToConferenceResponse(const char* response, AppNcsoapInviteRecord*,
                                     RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(response, allocator, NcsoapResponsesGetInviteToConferenceResponse,
                                 NcsoapInviteToConferenceResponseParamGetOK,
                                 "NcsoapResponsesGetInviteToConferenceResponse() returned error!");
}

bool ParseLeaveConferenceResponse(const char* response, AppNcsoapParticipantRecord*,
                                  RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(response, allocator, NcsoapResponsesGetLeaveConferenceResponse,
                                 NcsoapLeaveConferenceResponseParamGetOK,
                                 "NcsoapResponsesGetLeaveConferenceResponse() returned error!");
}

bool ParseGetParticipantsResponse(const char* response, AppNcsoapParticipantsRecord* record,
                                  RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const NcsoapGetParticipantsResponseParam* member = appncsoap::ReadMember(
        response, allocator, &envelope, NcsoapResponsesGetGetParticipantsResponse,
        "NcsoapResponsesGetGetParticipantsResponse() returned error!");
    if (member)
    {
        const RuxInt* total = NcsoapGetParticipantsResponseParamGetTotal(member);
        record->total = total ? *total : 0;
        int32_t count = record->total < record->limit ? record->total : record->limit;
        // The list decides what is copied: every listed participant up to the ten slots, even
        // past the limit the request named.
        if (count != 0)
        {
            const RuxVector_NcsoapEntityParam* list =
                NcsoapGetParticipantsResponseParamGetEntity(member);
            count = list ? AppNcsoapCopyEntityList(list, record->entities) : 0;
        }
        record->count = count;
        const auto* recorder = NcsoapGetParticipantsResponseParamGetRecorderID(member);
        record->recorderID = recorder ? static_cast<int32_t>(*recorder) : 0;
    }
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return member != nullptr;
}

bool ParseMuteAudioResponse(const char* response, AppNcsoapMediaControlRecord*,
                            RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(response, allocator, NcsoapResponsesGetMuteAudioResponse,
                                 NcsoapMuteAudioResponseParamGetOK,
                                 "NcsoapResponsesGetMuteAudioResponse() returned error!");
}

bool ParseUnmuteAudioResponse(const char* response, AppNcsoapMediaControlRecord*,
                              RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(response, allocator, NcsoapResponsesGetUnmuteAudioResponse,
                                 NcsoapUnmuteAudioResponseParamGetOK,
                                 "NcsoapResponsesGetUnmuteAudioResponse() returned error!");
}

// ---- Operations ----
uint32_t AppNcsoapInviteToConferenceRequest(AppNcsoapContext* context,
                                            AppNcsoapInviteRecord* record)
{
    static constexpr AppNcsoapOperation kOperation = {
        "InviteToConferenceInput",
        "GenerateInviteToConferenceRequestHC",
        &InviteText,
        "ParseInviteToConferenceResponse",
        &ParseAny<AppNcsoapInviteRecord, ParseInviteToConferenceResponse>,
        APP_NCSOAP_CODE_ALL,
    };
    return RunNamed(context, kOperation, record, __func__);
}

uint32_t AppNcsoapDropParticipantRequest(AppNcsoapContext* context,
                                         AppNcsoapParticipantRecord* record)
{
    static constexpr AppNcsoapOperation kOperation = {
        "LeaveConferenceInput",
        "GenerateLeaveConferenceRequestHC",
        &GenerateAny<AppNcsoapParticipantRecord, GenerateLeaveConferenceRequestHC>,
        "ParseLeaveConferenceResponse",
        &ParseAny<AppNcsoapParticipantRecord, ParseLeaveConferenceResponse>,
        APP_NCSOAP_CODE_ALL,
    };
    return RunNamed(context, kOperation, record, __func__);
}

uint32_t AppNcsoapGetParticipantsRequest(AppNcsoapContext* context,
                                         AppNcsoapParticipantsRecord* record)
{
    static constexpr AppNcsoapOperation kOperation = {
        "GetParticipantsRequest",
        "GenerateGetParticipantsRequestHC",
        &ParticipantsText,
        "ParseGetParticipantsResponse",
        &ParseAny<AppNcsoapParticipantsRecord, ParseGetParticipantsResponse>,
        APP_NCSOAP_CODE_ALL,
    };
    return RunNamed(context, kOperation, record, __func__);
}

uint32_t AppNcsoapMuteAudioRequest(AppNcsoapContext* context, AppNcsoapMediaControlRecord* record)
{
    static constexpr AppNcsoapOperation kOperation = {
        "MuteAudioRequest",
        "GenerateMuteAudioRequestHC",
        &GenerateAny<AppNcsoapMediaControlRecord, GenerateMuteAudioRequestHC>,
        "ParseMuteAudioResponse",
        &ParseAny<AppNcsoapMediaControlRecord, ParseMuteAudioResponse>,
        APP_NCSOAP_CODE_ALL,
    };
    return RunMediaControl(context, kOperation, record, __func__);
}

uint32_t AppNcsoapUnmuteAudioRequest(AppNcsoapContext* context, AppNcsoapMediaControlRecord* record)
{
    static constexpr AppNcsoapOperation kOperation = {
        "UnmuteAudioRequest",
        "GenerateUnmuteAudioRequestHC",
        &GenerateAny<AppNcsoapMediaControlRecord, GenerateUnmuteAudioRequestHC>,
        "ParseUnmuteAudioResponse",
        &ParseAny<AppNcsoapMediaControlRecord, ParseUnmuteAudioResponse>,
        APP_NCSOAP_CODE_ALL,
    };
    return RunMediaControl(context, kOperation, record, __func__);
}
