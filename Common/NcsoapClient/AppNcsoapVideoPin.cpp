#include "AppNcsoapVideoPin.h"

#include <cstring>

#include "NcsoapServices.h"

namespace
{
// Appends the value as XML character data: "&", "<" and ">" become entities; quotes stay, as
// these services have always received them.
bool AppendCharacterData(RuxString* output, const char* value)
{
    const char* run = value;
    for (const char* p = value; *p; ++p)
    {
        const char* entity = *p == '&'   ? "&amp;"
                             : *p == '<' ? "&lt;"
                             : *p == '>' ? "&gt;"
                                         : nullptr;
        if (!entity)
            continue;
        if (!RuxStringAppendCStrLen(output, run, static_cast<size_t>(p - run)) ||
            !RuxStringAppendCStr(output, entity))
            return false;
        run = p + 1;
    }
    return RuxStringAppendCStr(output, run) != nullptr;
}

struct Parameter
{
    const char* name;   // local name in the v1 namespace
    const char* value;  // the record's text
};

// One envelope of these operations: declaration, envelope start tag, the empty header, the body
// with the request element, one line per parameter after one blank, and the closing tag after
// the given blanks.
template <size_t N>
bool WriteEnvelope(RuxString* output, const char* element, const Parameter (&parameters)[N],
                   const char* closingIndent, RuxAllocator* allocator)
{
    char opener[512];
    AppNcsoapEnvelopeOpener("v1", opener);
    if (!opener[0] ||
        !RuxStringAssignFormatted(output, "%s\n%s\n%s\n%s\n<v1:%s>\n", NCSOAP_XML_DECLARATION,
                                  opener, "<soapenv:Header/>", "<soapenv:Body>", element))
        return false;
    for (const Parameter& parameter : parameters)
    {
        RuxString value;
        if (!RuxStringConstructDefault(&value, allocator))
            return false;
        const bool ok = AppendCharacterData(&value, parameter.value) &&
                        RuxStringAppendFormatted(output, " <v1:%s>%s</v1:%s>\n", parameter.name,
                                                 RuxStringCStr(&value), parameter.name);
        RuxStringDestruct(&value);
        if (!ok)
            return false;
    }
    return RuxStringAppendFormatted(output, "%s</v1:%s>\n%s\n%s\n", closingIndent, element,
                                    "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

// The envelope of a parse step; null after logging when the text is no portal envelope.
NcsoapResponseBody* Envelope(const char* response, RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    if (!ParseResponse(response, &envelope, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppNcsoapClientCategory(), "ParseResponse() returned error!");
        return nullptr;
    }
    return envelope;
}

// The parse step of the operations whose answer is a member with OK: success only for "OK".
template <typename Member>
bool ParseOk(const char* response, RuxAllocator* allocator,
             Member* (*getMember)(const NcsoapResponses*), const char* (*getOk)(const Member*),
             const char* memberMissing)
{
    NcsoapResponseBody* envelope = Envelope(response, allocator);
    if (!envelope)
        return false;
    const Member* member = getMember(NcsoapResponseBodyGetBody(envelope));
    bool ok = false;
    if (!member)
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppNcsoapClientCategory(), memberMissing);
    else if (const char* text = getOk(member))
        ok = std::strcmp(text, "OK") == 0;
    NcsoapResponseBodyDelete(envelope);
    return ok;
}

// The skeleton's view of an operation's typed functions.
template <typename Record, bool (*Generate)(RuxString*, const Record*, RuxAllocator*)>
bool GenerateAny(RuxString* output, const void* record, const AppNcsoapContext*,
                 RuxAllocator* allocator)
{
    return Generate(output, static_cast<const Record*>(record), allocator);
}

template <typename Record, bool (*Parse)(const char*, Record*, RuxAllocator*)>
bool ParseAny(const char* response, void* record, RuxAllocator* allocator)
{
    return Parse(response, static_cast<Record*>(record), allocator);
}

template <typename Record>
uint32_t RunWithHead(AppNcsoapContext* context, const AppNcsoapOperation& operation, Record* record)
{
    const AppNcsoapResultFields fields = {&record->head.pluginResult, &record->head.httpStatus,
                                          &record->resultCode, nullptr};
    return AppNcsoapRunOperation(context, &operation, record, &fields, nullptr);
}

uint32_t RunVideo(AppNcsoapContext* context, const AppNcsoapOperation& operation,
                  AppNcsoapVideoRecord* record)
{
    const AppNcsoapResultFields fields = {&record->pluginResult, &record->httpStatus,
                                          &record->resultCode, nullptr};
    return AppNcsoapRunOperation(context, &operation, record, &fields, nullptr);
}
}  // namespace

// ---- Request texts ----
bool GenerateStartVideoRequestHC(RuxString* request, const AppNcsoapVideoRecord* record,
                                 RuxAllocator* allocator)
{
    const Parameter parameters[] = {{"conferenceID", record->conferenceID},
                                    {"participantID", record->participantID}};
    return WriteEnvelope(request, "StartVideoRequest", parameters, "  ", allocator);
}

bool GenerateStopVideoRequestHC(RuxString* request, const AppNcsoapVideoRecord* record,
                                RuxAllocator* allocator)
{
    const Parameter parameters[] = {{"conferenceID", record->conferenceID},
                                    {"participantID", record->participantID}};
    return WriteEnvelope(request, "StopVideoRequest", parameters, "  ", allocator);
}

bool GenerateCreateWebcastUrlRequestHC(RuxString* request, const AppNcsoapRoomRecord* record,
                                       RuxAllocator* allocator)
{
    const Parameter parameters[] = {{"roomID", record->roomID}};
    return WriteEnvelope(request, "CreateWebcastURLRequest", parameters, " ", allocator);
}

bool GenerateRemoveWebcastUrlRequestHC(RuxString* request, const AppNcsoapRoomRecord* record,
                                       RuxAllocator* allocator)
{
    const Parameter parameters[] = {{"roomID", record->roomID}};
    return WriteEnvelope(request, "RemoveWebcastURLRequest", parameters, " ", allocator);
}

bool GenerateGetWebcastUrlRequestHC(RuxString* request, const AppNcsoapWebcastUrlRecord* record,
                                    RuxAllocator* allocator)
{
    const Parameter parameters[] = {{"roomID", record->roomID}};
    return WriteEnvelope(request, "GetWebcastURLRequest", parameters, " ", allocator);
}

bool GenerateCreateWebcastPinRequestHC(RuxString* request, const AppNcsoapRoomPinRecord* record,
                                       RuxAllocator* allocator)
{
    const Parameter parameters[] = {{"roomID", record->roomID}, {"PIN", record->PIN}};
    return WriteEnvelope(request, "CreateWebcastPINRequest", parameters, " ", allocator);
}

bool GenerateRemoveWebcastPinRequestHC(RuxString* request, const AppNcsoapRoomRecord* record,
                                       RuxAllocator* allocator)
{
    const Parameter parameters[] = {{"roomID", record->roomID}};
    return WriteEnvelope(request, "RemoveWebcastPINRequest", parameters, " ", allocator);
}

bool GenerateCreateModeratorPinRequestHC(RuxString* request, const AppNcsoapRoomPinRecord* record,
                                         RuxAllocator* allocator)
{
    const Parameter parameters[] = {{"roomID", record->roomID}, {"PIN", record->PIN}};
    return WriteEnvelope(request, "CreateModeratorPINRequest", parameters, " ", allocator);
}

bool GenerateRemoveModeratorPinRequestHC(RuxString* request, const AppNcsoapRoomRecord* record,
                                         RuxAllocator* allocator)
{
    const Parameter parameters[] = {{"roomID", record->roomID}};
    return WriteEnvelope(request, "RemoveModeratorPINRequest", parameters, " ", allocator);
}

// ---- Answers ----
bool ParseStartVideoResponse(const char* response, AppNcsoapVideoRecord*, RuxAllocator* allocator)
{
    return ParseOk(response, allocator, NcsoapResponsesGetStartVideoResponse,
                   NcsoapStartVideoResponseParamGetOK,
                   "NcsoapResponsesGetStartVideoResponse() returned error!");
}

bool ParseStopVideoResponse(const char* response, AppNcsoapVideoRecord*, RuxAllocator* allocator)
{
    return ParseOk(response, allocator, NcsoapResponsesGetStopVideoResponse,
                   NcsoapStopVideoResponseParamGetOK,
                   "NcsoapResponsesGetStopVideoResponse() returned error!");
}

bool ParseCreateWebcastUrlResponse(const char* response, AppNcsoapRoomRecord*,
                                   RuxAllocator* allocator)
{
    return ParseOk(response, allocator, NcsoapResponsesGetCreateWebcastURLResponse,
                   NcsoapCreateWebcastURLResponseParamGetOK,
                   "NcsoapResponsesGetCreateWebcastURLResponse() returned error!");
}

bool ParseRemoveWebcastUrlResponse(const char* response, AppNcsoapRoomRecord*,
                                   RuxAllocator* allocator)
{
    return ParseOk(response, allocator, NcsoapResponsesGetRemoveWebcastURLResponse,
                   NcsoapRemoveWebcastURLResponseParamGetOK,
                   "NcsoapResponsesGetRemoveWebcastURLResponse() returned error!");
}

bool ParseGetWebcastUrlResponse(const char* response, AppNcsoapWebcastUrlRecord* record,
                                RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = Envelope(response, allocator);
    if (!envelope)
        return false;
    const NcsoapGetWebcastURLResponseParam* member =
        NcsoapResponsesGetGetWebcastURLResponse(NcsoapResponseBodyGetBody(envelope));
    bool ok = false;
    if (!member)
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppNcsoapClientCategory(),
                     "NcsoapResponsesGetGetWebcastURLResponse() returned error!");
    else if (const char* url = NcsoapGetWebcastURLResponseParamGetWebCastURL(member))
    {
        // A record read twice keeps one string: the second answer replaces the first.
        ok = record->webcastURL.allocator
                 ? RuxStringAssignCStr(&record->webcastURL, url) != nullptr
                 : RuxStringConstructCStr(&record->webcastURL, url, allocator) != nullptr;
        if (ok)
        {
            const RuxBool* hasPin = NcsoapGetWebcastURLResponseParamGetHasWebCastPIN(member);
            record->hasWebcastPIN = hasPin && *hasPin ? 1 : 0;
        }
        else
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppNcsoapClientCategory(),
                         "RuxStringConstructCStr() returned error!");
    }
    NcsoapResponseBodyDelete(envelope);
    return ok;
}

bool ParseCreateWebcastPinResponse(const char* response, AppNcsoapRoomPinRecord*,
                                   RuxAllocator* allocator)
{
    return ParseOk(response, allocator, NcsoapResponsesGetCreateWebcastPINResponse,
                   NcsoapCreateWebcastPINResponseParamGetOK,
                   "NcsoapResponsesGetCreateWebcastPINResponse() returned error!");
}

bool ParseRemoveWebcastPinResponse(const char* response, AppNcsoapRoomRecord*,
                                   RuxAllocator* allocator)
{
    return ParseOk(response, allocator, NcsoapResponsesGetRemoveWebcastPINResponse,
                   NcsoapRemoveWebcastPINResponseParamGetOK,
                   "NcsoapResponsesGetRemoveWebcastPINResponse() returned error!");
}

bool ParseCreateModeratorPinResponse(const char* response, AppNcsoapRoomPinRecord*,
                                     RuxAllocator* allocator)
{
    return ParseOk(response, allocator, NcsoapResponsesGetCreateModeratorPINResponse,
                   NcsoapCreateModeratorPINResponseParamGetOK,
                   "NcsoapResponsesGetCreateModeratorPINResponse() returned error!");
}

bool ParseRemoveModeratorPinResponse(const char* response, AppNcsoapRoomRecord*,
                                     RuxAllocator* allocator)
{
    return ParseOk(response, allocator, NcsoapResponsesGetRemoveModeratorPINResponse,
                   NcsoapRemoveModeratorPINResponseParamGetOK,
                   "NcsoapResponsesGetRemoveModeratorPINResponse() returned error!");
}

void AppNcsoapWebcastUrlRecordRelease(AppNcsoapWebcastUrlRecord* record)
{
    if (record && record->webcastURL.allocator)
        RuxStringDestruct(&record->webcastURL);
}

// ---- Operations ----
namespace
{
// One row per operation: its SOAPAction, template and parse step, and any skeleton flags beyond
// the four result-code ones.
template <typename Record, bool (*Generate)(RuxString*, const Record*, RuxAllocator*),
          bool (*Parse)(const char*, Record*, RuxAllocator*)>
constexpr AppNcsoapOperation Row(const char* action, const char* generatorName,
                                 const char* parserName, uint32_t extra = 0)
{
    return {action,
            generatorName,
            &GenerateAny<Record, Generate>,
            parserName,
            &ParseAny<Record, Parse>,
            APP_NCSOAP_CODE_ALL | extra};
}

constexpr AppNcsoapOperation kStartVideo =
    Row<AppNcsoapVideoRecord, GenerateStartVideoRequestHC, ParseStartVideoResponse>(
        "StartVideoRequest", "GenerateStartVideoRequestHC", "ParseStartVideoResponse");
constexpr AppNcsoapOperation kStopVideo =
    Row<AppNcsoapVideoRecord, GenerateStopVideoRequestHC, ParseStopVideoResponse>(
        "StopVideoRequest", "GenerateStopVideoRequestHC", "ParseStopVideoResponse");
constexpr AppNcsoapOperation kCreateWebcastUrl =
    Row<AppNcsoapRoomRecord, GenerateCreateWebcastUrlRequestHC, ParseCreateWebcastUrlResponse>(
        "CreateWebcastURLRequest", "GenerateCreateWebcastUrlRequestHC",
        "ParseCreateWebcastUrlResponse");
constexpr AppNcsoapOperation kRemoveWebcastUrl =
    Row<AppNcsoapRoomRecord, GenerateRemoveWebcastUrlRequestHC, ParseRemoveWebcastUrlResponse>(
        "RemoveWebcastURLRequest", "GenerateRemoveWebcastUrlRequestHC",
        "ParseRemoveWebcastUrlResponse");
constexpr AppNcsoapOperation kGetWebcastUrl =
    Row<AppNcsoapWebcastUrlRecord, GenerateGetWebcastUrlRequestHC, ParseGetWebcastUrlResponse>(
        "GetWebcastURLRequest", "GenerateGetWebcastUrlRequestHC", "ParseGetWebcastUrlResponse");
// The PIN travels in clear inside the envelope: the request text stays out of the log.
constexpr AppNcsoapOperation kCreateWebcastPin =
    Row<AppNcsoapRoomPinRecord, GenerateCreateWebcastPinRequestHC, ParseCreateWebcastPinResponse>(
        "CreateWebcastPINRequest", "GenerateCreateWebcastPinRequestHC",
        "ParseCreateWebcastPinResponse", APP_NCSOAP_SECRET_REQUEST);
constexpr AppNcsoapOperation kRemoveWebcastPin =
    Row<AppNcsoapRoomRecord, GenerateRemoveWebcastPinRequestHC, ParseRemoveWebcastPinResponse>(
        "RemoveWebcastPINRequest", "GenerateRemoveWebcastPinRequestHC",
        "ParseRemoveWebcastPinResponse");
constexpr AppNcsoapOperation kCreateModeratorPin =
    Row<AppNcsoapRoomPinRecord, GenerateCreateModeratorPinRequestHC,
        ParseCreateModeratorPinResponse>(
        "CreateModeratorPINRequest", "GenerateCreateModeratorPinRequestHC",
        "ParseCreateModeratorPinResponse", APP_NCSOAP_SECRET_REQUEST);
constexpr AppNcsoapOperation kRemoveModeratorPin =
    Row<AppNcsoapRoomRecord, GenerateRemoveModeratorPinRequestHC, ParseRemoveModeratorPinResponse>(
        "RemoveModeratorPINRequest", "GenerateRemoveModeratorPinRequestHC",
        "ParseRemoveModeratorPinResponse");
}  // namespace

uint32_t AppNcsoapStartVideoRequest(AppNcsoapContext* context, AppNcsoapVideoRecord* record)
{
    return RunVideo(context, kStartVideo, record);
}

uint32_t AppNcsoapStopVideoRequest(AppNcsoapContext* context, AppNcsoapVideoRecord* record)
{
    return RunVideo(context, kStopVideo, record);
}

uint32_t AppNcsoapCreateWebcastUrlRequest(AppNcsoapContext* context, AppNcsoapRoomRecord* record)
{
    return RunWithHead(context, kCreateWebcastUrl, record);
}

uint32_t AppNcsoapRemoveWebcastUrlRequest(AppNcsoapContext* context, AppNcsoapRoomRecord* record)
{
    return RunWithHead(context, kRemoveWebcastUrl, record);
}

uint32_t AppNcsoapGetWebcastUrlRequest(AppNcsoapContext* context, AppNcsoapWebcastUrlRecord* record)
{
    return RunWithHead(context, kGetWebcastUrl, record);
}

uint32_t AppNcsoapCreateWebcastPinRequest(AppNcsoapContext* context, AppNcsoapRoomPinRecord* record)
{
    return RunWithHead(context, kCreateWebcastPin, record);
}

uint32_t AppNcsoapRemoveWebcastPinRequest(AppNcsoapContext* context, AppNcsoapRoomRecord* record)
{
    return RunWithHead(context, kRemoveWebcastPin, record);
}

uint32_t AppNcsoapCreateModeratorPinRequest(AppNcsoapContext* context,
                                            AppNcsoapRoomPinRecord* record)
{
    return RunWithHead(context, kCreateModeratorPin, record);
}

uint32_t AppNcsoapRemoveModeratorPinRequest(AppNcsoapContext* context, AppNcsoapRoomRecord* record)
{
    return RunWithHead(context, kRemoveModeratorPin, record);
}
