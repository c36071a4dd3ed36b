#include "AppNcsoapConferenceAll.h"

#include "AppNcsoapOperationShapes.h"
#include "NcsoapServices.h"

namespace
{
// muteState: "true"/"false" for requests 77 and 79, null for those that send none.
bool GenerateText(RuxString* output, const char* element, const char* conferenceID,
                  const char* muteState, const char* moderatorPIN, RuxAllocator* allocator)
{
    char opener[512];
    AppNcsoapEnvelopeOpener("v1", opener);
    AppNcsoapCharacterData conference(conferenceID, allocator);
    if (!opener[0] || !conference.ok() ||
        !RuxStringAssignFormatted(output,
                                  "%s\n%s\n%s\n%s\n<v1:%s>\n"
                                  " <v1:conferenceID>%s</v1:conferenceID>\n%s%s%s",
                                  NCSOAP_XML_DECLARATION, opener, "<soapenv:Header/>",
                                  "<soapenv:Body>", element, conference.c(),
                                  muteState ? " <v1:muteState>" : "", muteState ? muteState : "",
                                  muteState ? "</v1:muteState>\n" : ""))
        return false;
    if (moderatorPIN[0])
    {
        AppNcsoapCharacterData pin(moderatorPIN, allocator);
        if (!pin.ok() ||
            !RuxStringAppendFormatted(output, "<v1:moderatorPIN>%s</v1:moderatorPIN>\n", pin.c()))
            return false;
    }
    return RuxStringAppendFormatted(output, "</v1:%s>\n%s\n%s\n", element, "</soapenv:Body>",
                                    "</soapenv:Envelope>") != nullptr;
}

const char* MuteText(const AppNcsoapConferenceMuteRecord* record)
{
    return record->muteState == 1 ? "true" : "false";
}

}  // namespace

// ---- Request texts ----
bool GenerateDropAllRequestHC(RuxString* request, const AppNcsoapConferenceControlRecord* record,
                              RuxAllocator* allocator)
{
    return GenerateText(request, "disconnectConferenceAllRequest", record->conferenceID, nullptr,
                        record->moderatorPIN, allocator);
}

bool GenerateControlAudioServerAllRequestHC(RuxString* request,
                                            const AppNcsoapConferenceMuteRecord* record,
                                            RuxAllocator* allocator)
{
    return GenerateText(request, "muteAudioServerAllRequest", record->conferenceID,
                        MuteText(record), record->moderatorPIN, allocator);
}

bool GenerateMuteAudioClientAllRequestHC(RuxString* request,
                                         const AppNcsoapConferenceControlRecord* record,
                                         RuxAllocator* allocator)
{
    return GenerateText(request, "muteAudioClientAllRequest", record->conferenceID, nullptr,
                        record->moderatorPIN, allocator);
}

bool GenerateControlPrivacyServerAllRequestHC(RuxString* request,
                                              const AppNcsoapConferenceMuteRecord* record,
                                              RuxAllocator* allocator)
{
    return GenerateText(request, "muteVideoServerAllRequest", record->conferenceID,
                        MuteText(record), record->moderatorPIN, allocator);
}

bool GeneratePrivacyOnClientAllRequestHC(RuxString* request,
                                         const AppNcsoapConferenceMuteRecord* record,
                                         RuxAllocator* allocator)
{
    return GenerateText(request, "muteVideoClientAllRequest", record->conferenceID, nullptr,
                        record->moderatorPIN, allocator);
}

// ---- Answers ----
bool ParseDropAllResponse(const char* response, AppNcsoapConferenceControlRecord*,
                          RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(
        response, allocator, NcsoapResponsesGetDisconnectConferenceAllResponse,
        NcsoapdisconnectConferenceAllResponseParamGetOK,
        "NcsoapResponsesGetDisconnectConferenceAllResponse() returned error!");
}

bool ParseControlAudioServerAllResponse(const char* response, AppNcsoapConferenceMuteRecord*,
                                        RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(response, allocator, NcsoapResponsesGetMuteAudioServerAllResponse,
                                 NcsoapmuteAudioServerAllResponseParamGetOK,
                                 "NcsoapResponsesGetMuteAudioServerAllResponse() returned error!");
}

bool ParseMuteAudioClientAllResponse(const char* response, AppNcsoapConferenceControlRecord*,
                                     RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(response, allocator, NcsoapResponsesGetMuteAudioClientAllResponse,
                                 NcsoapmuteAudioClientAllResponseParamGetOK,
                                 "NcsoapResponsesGetMuteAudioClientAllResponse() returned error!");
}

bool ParseControlPrivacyServerAllResponse(const char* response, AppNcsoapConferenceMuteRecord*,
                                          RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(response, allocator, NcsoapResponsesGetMuteVideoServerAllResponse,
                                 NcsoapmuteVideoServerAllResponseParamGetOK,
                                 "NcsoapResponsesGetMuteVideoServerAllResponse() returned error!");
}

bool ParsePrivacyOnClientAllResponse(const char* response, AppNcsoapConferenceMuteRecord*,
                                     RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(response, allocator, NcsoapResponsesGetMuteVideoClientAllResponse,
                                 NcsoapmuteVideoClientAllResponseParamGetOK,
                                 "NcsoapResponsesGetMuteVideoClientAllResponse() returned error!");
}

// ---- Operations ----
uint32_t AppNcsoapDropAllRequest(AppNcsoapContext* context,
                                 AppNcsoapConferenceControlRecord* record)
{
    return AppNcsoapRunRecordOperation<
        AppNcsoapConferenceControlRecord,
        AppNcsoapWithoutContext<AppNcsoapConferenceControlRecord, GenerateDropAllRequestHC>,
        ParseDropAllResponse>(context, record, "disconnectConferenceAllRequest",
                              "GenerateDropAllRequestHC", "ParseDropAllResponse");
}

uint32_t AppNcsoapControlAudioServerAllRequest(AppNcsoapContext* context,
                                               AppNcsoapConferenceMuteRecord* record)
{
    return AppNcsoapRunRecordOperation<
        AppNcsoapConferenceMuteRecord,
        AppNcsoapWithoutContext<AppNcsoapConferenceMuteRecord,
                                GenerateControlAudioServerAllRequestHC>,
        ParseControlAudioServerAllResponse>(context, record, "muteAudioServerAllRequest",
                                            "GenerateControlAudioServerAllRequestHC",
                                            "ParseControlAudioServerAllResponse");
}

uint32_t AppNcsoapMuteAudioClientAllRequest(AppNcsoapContext* context,
                                            AppNcsoapConferenceControlRecord* record)
{
    return AppNcsoapRunRecordOperation<AppNcsoapConferenceControlRecord,
                                       AppNcsoapWithoutContext<AppNcsoapConferenceControlRecord,
                                                               GenerateMuteAudioClientAllRequestHC>,
                                       ParseMuteAudioClientAllResponse>(
        context, record, "muteAudioClientAllRequest", "GenerateMuteAudioClientAllRequestHC",
        "ParseMuteAudioClientAllResponse");
}

uint32_t AppNcsoapControlPrivacyServerAllRequest(AppNcsoapContext* context,
                                                 AppNcsoapConferenceMuteRecord* record)
{
    return AppNcsoapRunRecordOperation<
        AppNcsoapConferenceMuteRecord,
        AppNcsoapWithoutContext<AppNcsoapConferenceMuteRecord,
                                GenerateControlPrivacyServerAllRequestHC>,
        ParseControlPrivacyServerAllResponse>(context, record, "muteVideoServerAllRequest",
                                              "GenerateControlPrivacyServerAllRequestHC",
                                              "ParseControlPrivacyServerAllResponse");
}

uint32_t AppNcsoapPrivacyOnClientAllRequest(AppNcsoapContext* context,
                                            AppNcsoapConferenceMuteRecord* record)
{
    return AppNcsoapRunRecordOperation<
        AppNcsoapConferenceMuteRecord,
        AppNcsoapWithoutContext<AppNcsoapConferenceMuteRecord, GeneratePrivacyOnClientAllRequestHC>,
        ParsePrivacyOnClientAllResponse>(context, record, "muteVideoClientAllRequest",
                                         "GeneratePrivacyOnClientAllRequestHC",
                                         "ParsePrivacyOnClientAllResponse");
}
