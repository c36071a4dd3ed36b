#include "AppNcsoapRecording.h"

#include "AppNcsoapOperationShapes.h"
#include "NcsoapServices.h"

namespace
{
// The v1 start tag of line 2; false when the service table lacks it.
bool Opener(char* buffer /* 512 */)
{
    AppNcsoapEnvelopeOpener("v1", buffer);
    return buffer[0] != 0;
}

// Lines 1 to 4 of every recording envelope: declaration, start tag, empty header, body.
#define APP_NCSOAP_RECORDING_HEAD "%s\n%s\n<soapenv:Header/>\n<soapenv:Body>\n"

// The optional PIN line, without a leading blank; nothing for an empty PIN.
bool AppendModeratorPin(RuxString* output, const char* pin, RuxAllocator* allocator)
{
    if (!pin[0])
        return true;
    AppNcsoapCharacterData value(pin, allocator);
    return value.ok() && RuxStringAppendFormatted(output, "<v1:moderatorPIN>%s</v1:moderatorPIN>\n",
                                                  value.c()) != nullptr;
}

// Pause, resume and stop in three appends: the lines up to recorderID, the PIN line, the close.
bool GenerateControlText(RuxString* output, const AppNcsoapRecordingControlRecord* record,
                         const char* element, RuxAllocator* allocator)
{
    char opener[512];
    AppNcsoapCharacterData conference(record->conferenceID, allocator);
    if (!Opener(opener) || !conference.ok() ||
        !RuxStringAssignFormatted(output,
                                  APP_NCSOAP_RECORDING_HEAD
                                  "<v1:%s>\n <v1:conferenceID>%s</v1:conferenceID>\n"
                                  " <v1:recorderID>%d</v1:recorderID>\n",
                                  NCSOAP_XML_DECLARATION, opener, element, conference.c(),
                                  static_cast<int>(record->recorderID)))
        return false;
    if (!AppendModeratorPin(output, record->moderatorPIN, allocator))
        return false;
    return RuxStringAppendFormatted(output, "</v1:%s>\n%s\n%s\n", element, "</soapenv:Body>",
                                    "</soapenv:Envelope>") != nullptr;
}
}  // namespace

// ---- Request texts ----
bool GenerateStartRecordingRequestHC(RuxString* request,
                                     const AppNcsoapStartRecordingRecord* record,
                                     RuxAllocator* allocator)
{
    char opener[512];
    AppNcsoapCharacterData conference(record->conferenceID, allocator);
    AppNcsoapCharacterData prefix(record->recorderPrefix, allocator);
    if (!Opener(opener) || !conference.ok() || !prefix.ok() ||
        !RuxStringAssignFormatted(request,
                                  APP_NCSOAP_RECORDING_HEAD
                                  "<v1:StartRecordingRequest>\n"
                                  " <v1:conferenceID>%s</v1:conferenceID>\n"
                                  " <v1:recorderPrefix>%s</v1:recorderPrefix>\n"
                                  " <v1:webcast>%s</v1:webcast>\n",
                                  NCSOAP_XML_DECLARATION, opener, conference.c(), prefix.c(),
                                  record->webcast == 1 ? "true" : "false"))
        return false;
    // A moderator who does not own the room needs the PIN to start a recording.
    if (!AppendModeratorPin(request, record->moderatorPIN, allocator))
        return false;
    return RuxStringAppendFormatted(request, " </v1:StartRecordingRequest>\n%s\n%s\n",
                                    "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

bool GeneratePauseRecordingRequestHC(RuxString* request,
                                     const AppNcsoapRecordingControlRecord* record,
                                     RuxAllocator* allocator)
{
    return GenerateControlText(request, record, "PauseRecordingRequest", allocator);
}

bool GenerateResumeRecordingRequestHC(RuxString* request,
                                      const AppNcsoapRecordingControlRecord* record,
                                      RuxAllocator* allocator)
{
    return GenerateControlText(request, record, "ResumeRecordingRequest", allocator);
}

bool GenerateStopRecordingRequestHC(RuxString* request,
                                    const AppNcsoapRecordingControlRecord* record,
                                    RuxAllocator* allocator)
{
    return GenerateControlText(request, record, "StopRecordingRequest", allocator);
}

bool GenerateGetRecordingProfilesRequestHC(RuxString* request,
                                           const AppNcsoapRecordingProfilesRecord*, RuxAllocator*)
{
    char opener[512];
    return Opener(opener) &&
           RuxStringAssignFormatted(request,
                                    APP_NCSOAP_RECORDING_HEAD
                                    "<v1:GetRecordingProfilesRequest>\n"
                                    "</v1:GetRecordingProfilesRequest>\n%s\n%s\n",
                                    NCSOAP_XML_DECLARATION, opener, "</soapenv:Body>",
                                    "</soapenv:Envelope>") != nullptr;
}

// ---- Answers ----
bool ParseStartRecordingResponse(const char* response, AppNcsoapStartRecordingRecord*,
                                 RuxAllocator* allocator)
{
    return AppNcsoapParseMemberShape(response, allocator, NcsoapResponsesGetStartRecordingResponse,
                                     "NcsoapResponsesGetStartRecordingResponse() returned error!");
}

bool ParsePauseRecordingResponse(const char* response, AppNcsoapRecordingControlRecord*,
                                 RuxAllocator* allocator)
{
    return AppNcsoapParseMemberShape(response, allocator, NcsoapResponsesGetPauseRecordingResponse,
                                     "NcsoapResponsesGetPauseRecordingResponse() returned error!");
}

bool ParseResumeRecordingResponse(const char* response, AppNcsoapRecordingControlRecord*,
                                  RuxAllocator* allocator)
{
    return AppNcsoapParseMemberShape(response, allocator, NcsoapResponsesGetResumeRecordingResponse,
                                     "NcsoapResponsesGetResumeRecordingResponse() returned error!");
}

bool ParseStopRecordingResponse(const char* response, AppNcsoapRecordingControlRecord*,
                                RuxAllocator* allocator)
{
    return AppNcsoapParseMemberShape(response, allocator, NcsoapResponsesGetStopRecordingResponse,
                                     "NcsoapResponsesGetStopRecordingResponse() returned error!");
}

bool ParseGetRecordingProfilesResponse(const char* response,
                                       AppNcsoapRecordingProfilesRecord* record,
                                       RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const NcsoapGetRecordingProfilesResponseParam* member = appncsoap::ReadMember(
        response, allocator, &envelope, NcsoapResponsesGetGetRecordingProfilesResponse,
        "NcsoapResponsesGetGetRecordingProfilesResponse() returned error!");
    if (member)
    {
        const RuxInt* total = NcsoapGetRecordingProfilesResponseParamGetTotal(member);
        uint32_t count = total ? static_cast<uint32_t>(*total) : 0;
        if (count != 0)
        {
            // The list decides the count, whatever total says; the table holds 16.
            const RuxVector_NcsoaprecorderParam* list =
                NcsoapGetRecordingProfilesResponseParamGetRecorder(member);
            const size_t size = list ? RuxVectorSize(list) : 0;
            const size_t n = size < 16 ? size : 16;
            for (size_t i = 0; i < n; ++i)
            {
                const NcsoaprecorderParam* recorder = RuxVectorAtConst(list, i);
                AppNcsoapRecordingProfile& entry = record->profiles[i];
                if (const char* prefix = NcsoaprecorderParamGetRecorderPrefix(recorder))
                    RuxStrLCpy(entry.recorderPrefix, prefix, sizeof entry.recorderPrefix);
                if (const char* description = NcsoaprecorderParamGetDescription(recorder))
                    RuxStrLCpy(entry.description, description, sizeof entry.description);
            }
            count = static_cast<uint32_t>(n);
        }
        record->profileCount = count;
    }
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return member != nullptr;
}

// ---- Operations ----
uint32_t AppNcsoapStartRecordingRequest(AppNcsoapContext* context,
                                        AppNcsoapStartRecordingRecord* record)
{
    return AppNcsoapRunRecordOperation<
        AppNcsoapStartRecordingRecord,
        AppNcsoapWithoutContext<AppNcsoapStartRecordingRecord, GenerateStartRecordingRequestHC>,
        ParseStartRecordingResponse>(context, record, "StartRecordingRequest",
                                     "GenerateStartRecordingRequestHC",
                                     "ParseStartRecordingResponse");
}

uint32_t AppNcsoapPauseRecordingRequest(AppNcsoapContext* context,
                                        AppNcsoapRecordingControlRecord* record)
{
    return AppNcsoapRunRecordOperation<
        AppNcsoapRecordingControlRecord,
        AppNcsoapWithoutContext<AppNcsoapRecordingControlRecord, GeneratePauseRecordingRequestHC>,
        ParsePauseRecordingResponse>(context, record, "PauseRecordingRequest",
                                     "GeneratePauseRecordingRequestHC",
                                     "ParsePauseRecordingResponse");
}

uint32_t AppNcsoapResumeRecordingRequest(AppNcsoapContext* context,
                                         AppNcsoapRecordingControlRecord* record)
{
    return AppNcsoapRunRecordOperation<
        AppNcsoapRecordingControlRecord,
        AppNcsoapWithoutContext<AppNcsoapRecordingControlRecord, GenerateResumeRecordingRequestHC>,
        ParseResumeRecordingResponse>(context, record, "ResumeRecordingRequest",
                                      "GenerateResumeRecordingRequestHC",
                                      "ParseResumeRecordingResponse");
}

uint32_t AppNcsoapStopRecordingRequest(AppNcsoapContext* context,
                                       AppNcsoapRecordingControlRecord* record)
{
    return AppNcsoapRunRecordOperation<
        AppNcsoapRecordingControlRecord,
        AppNcsoapWithoutContext<AppNcsoapRecordingControlRecord, GenerateStopRecordingRequestHC>,
        ParseStopRecordingResponse>(context, record, "StopRecordingRequest",
                                    "GenerateStopRecordingRequestHC", "ParseStopRecordingResponse");
}

uint32_t AppNcsoapRecordingControlRequest(AppNcsoapContext* context,
                                          AppNcsoapRecordingControlRecord* record)
{
    switch (record->head.requestCode)
    {
        case 67:
            return AppNcsoapStopRecordingRequest(context, record);
        case 65:
            return AppNcsoapPauseRecordingRequest(context, record);
        default:
            return AppNcsoapResumeRecordingRequest(context, record);
    }
}

uint32_t AppNcsoapGetRecordingProfilesRequest(AppNcsoapContext* context,
                                              AppNcsoapRecordingProfilesRecord* record)
{
    return AppNcsoapRunRecordOperation<
        AppNcsoapRecordingProfilesRecord,
        AppNcsoapWithoutContext<AppNcsoapRecordingProfilesRecord,
                                GenerateGetRecordingProfilesRequestHC>,
        ParseGetRecordingProfilesResponse>(context, record, "GetRecordingProfilesRequest",
                                           "GenerateGetRecordingProfilesRequestHC",
                                           "ParseGetRecordingProfilesResponse");
}
