#include "AppNcsoapRoomAccess.h"

#include "AppNcsoapOperationShapes.h"
#include "NcsoapServices.h"

namespace
{
// Create and remove: one roomID line, the close after one blank.
bool GenerateRoomUrlText(RuxString* output, const AppNcsoapRoomRecord* record, const char* element,
                         RuxAllocator* allocator)
{
    char opener[512];
    AppNcsoapEnvelopeOpener("user", opener);
    AppNcsoapCharacterData room(record->roomID, allocator);
    return opener[0] && room.ok() &&
           RuxStringAssignFormatted(output,
                                    "%s\n%s\n%s\n%s\n<user:%s>\n <user:roomID>%s</user:roomID>\n"
                                    " </user:%s>\n%s\n%s\n",
                                    NCSOAP_XML_DECLARATION, opener, "<soapenv:Header/>",
                                    "<soapenv:Body>", element, room.c(), element, "</soapenv:Body>",
                                    "</soapenv:Envelope>") != nullptr;
}

}  // namespace

int32_t AppNcsoapRoomAccessKindOf(NcsoapAccessOptionName name)
{
    switch (name)
    {
        case NCSOAPACCESSOPTIONNAME_roomURL:
            return APP_NCSOAP_ACCESS_ROOM_URL;
        case NCSOAPACCESSOPTIONNAME_extension:
            return APP_NCSOAP_ACCESS_EXTENSION;
        case NCSOAPACCESSOPTIONNAME_PIN:
            return APP_NCSOAP_ACCESS_PIN;
        case NCSOAPACCESSOPTIONNAME_dial_in_Number:
            return APP_NCSOAP_ACCESS_DIAL_IN_NUMBER;
        default:
            return APP_NCSOAP_ACCESS_OTHER;
    }
}

// ---- Request texts ----
bool GenerateCreateRoomUrlRequestHC(RuxString* request, const AppNcsoapRoomRecord* record,
                                    RuxAllocator* allocator)
{
    return GenerateRoomUrlText(request, record, "CreateRoomURLRequest", allocator);
}

bool GenerateRemoveRoomUrlRequestHC(RuxString* request, const AppNcsoapRoomRecord* record,
                                    RuxAllocator* allocator)
{
    return GenerateRoomUrlText(request, record, "RemoveRoomURLRequest", allocator);
}

bool GenerateGetRoomAccessOptionsRequestHC(RuxString* request,
                                           const AppNcsoapRoomAccessOptionsRecord* record,
                                           RuxAllocator* allocator)
{
    char opener[512];
    AppNcsoapEnvelopeOpener("v1", opener);
    if (!opener[0] || !RuxStringAssignFormatted(request, "%s\n%s\n%s\n%s\n%s\n",
                                                NCSOAP_XML_DECLARATION, opener, "<soapenv:Header/>",
                                                "<soapenv:Body>", "<v1:RoomAccessOptionsRequest>"))
        return false;
    const char* closeIndent = "";
    if (record->roomID[0])
    {
        AppNcsoapCharacterData room(record->roomID, allocator);
        if (!room.ok() ||
            !RuxStringAppendFormatted(request, " <v1:roomID>%s</v1:roomID>\n", room.c()))
            return false;
        closeIndent = " ";
    }
    return RuxStringAppendFormatted(request, "%s</v1:RoomAccessOptionsRequest>\n%s\n%s\n",
                                    closeIndent, "</soapenv:Body>",
                                    "</soapenv:Envelope>") != nullptr;
}

// ---- Answers ----
bool ParseCreateRoomUrlResponse(const char* response, AppNcsoapRoomRecord*, RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(response, allocator, NcsoapResponsesGetCreateRoomURLResponse,
                                 NcsoapCreateRoomURLResponseParamGetOK,
                                 "NcsoapResponsesGetCreateRoomURLResponse() returned error!");
}

bool ParseRemoveRoomUrlResponse(const char* response, AppNcsoapRoomRecord*, RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(response, allocator, NcsoapResponsesGetRemoveRoomURLResponse,
                                 NcsoapRemoveRoomURLResponseParamGetOK,
                                 "NcsoapResponsesGetRemoveRoomURLResponse() returned error!");
}

bool ParseGetRoomAccessOptionsResponse(const char* response,
                                       AppNcsoapRoomAccessOptionsRecord* record,
                                       RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const NcsoapRoomAccessOptionsResponseParam* member = appncsoap::ReadMember(
        response, allocator, &envelope, NcsoapResponsesGetRoomAccessOptionsResponse,
        "NcsoapResponsesGetRoomAccessOptionsResponse() returned error!");
    if (member)
    {
        const RuxVector_NcsoapRoomAccessOptionsParam* list =
            NcsoapRoomAccessOptionsResponseParamGetRoomAccessOption(member);
        const size_t size = list ? RuxVectorSize(list) : 0;
        const size_t n = size < 4 ? size : 4;
        for (size_t i = 0; i < n; ++i)
        {
            const NcsoapRoomAccessOptionsParam* option = RuxVectorAtConst(list, i);
            AppNcsoapRoomAccessOption& entry = record->options[i];
            const NcsoapAccessOptionName* name =
                NcsoapRoomAccessOptionsParamGetAccessOption(option);
            entry.kind = name ? AppNcsoapRoomAccessKindOf(*name) : APP_NCSOAP_ACCESS_OTHER;
            const char* value = NcsoapRoomAccessOptionsParamGetValue(option);
            RuxStrLCpy(entry.value, value ? value : "", sizeof entry.value);
        }
        record->optionCount = static_cast<int32_t>(n);
    }
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return member != nullptr;
}

// ---- Operations ----
uint32_t AppNcsoapCreateRoomUrlRequest(AppNcsoapContext* context, AppNcsoapRoomRecord* record)
{
    return AppNcsoapRunRecordOperation<
        AppNcsoapRoomRecord,
        AppNcsoapWithoutContext<AppNcsoapRoomRecord, GenerateCreateRoomUrlRequestHC>,
        ParseCreateRoomUrlResponse>(context, record, "CreateRoomURLRequest",
                                    "GenerateCreateRoomUrlRequestHC", "ParseCreateRoomUrlResponse");
}

uint32_t AppNcsoapRemoveRoomUrlRequest(AppNcsoapContext* context, AppNcsoapRoomRecord* record)
{
    return AppNcsoapRunRecordOperation<
        AppNcsoapRoomRecord,
        AppNcsoapWithoutContext<AppNcsoapRoomRecord, GenerateRemoveRoomUrlRequestHC>,
        ParseRemoveRoomUrlResponse>(context, record, "RemoveRoomURLRequest",
                                    "GenerateRemoveRoomUrlRequestHC", "ParseRemoveRoomUrlResponse");
}

uint32_t AppNcsoapGetRoomAccessOptionsRequest(AppNcsoapContext* context,
                                              AppNcsoapRoomAccessOptionsRecord* record)
{
    // The request element is RoomAccessOptionsRequest, the action keeps its "Get".
    return AppNcsoapRunRecordOperation<
        AppNcsoapRoomAccessOptionsRecord,
        AppNcsoapWithoutContext<AppNcsoapRoomAccessOptionsRecord,
                                GenerateGetRoomAccessOptionsRequestHC>,
        ParseGetRoomAccessOptionsResponse>(context, record, "GetRoomAccessOptionsRequest",
                                           "GenerateGetRoomAccessOptionsRequestHC",
                                           "ParseGetRoomAccessOptionsResponse");
}
