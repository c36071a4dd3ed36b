#include "AppNcsoapLecture.h"

#include <cstring>

#include "AppNcsoapOperationShapes.h"
#include "AppNcsoapSignIn.h"
#include "NabroClientValues.h"
#include "NcsoapServices.h"

namespace
{
bool GenerateHandText(RuxString* output, const AppNcsoapHandRecord* record, const char* element,
                      const char* servicePath, RuxAllocator* allocator)
{
    char opener[512];
    if (!AppNcsoapIsGuestService(servicePath))
    {
        AppNcsoapEnvelopeOpener("v1", opener);
        return opener[0] && RuxStringAssignFormatted(
                                output, "%s\n%s\n%s\n<v1:%s>\n  </v1:%s>\n%s\n%s\n",
                                NCSOAP_XML_DECLARATION, opener, "<soapenv:Body>", element, element,
                                "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
    }
    AppNcsoapEnvelopeOpener("gues", opener);
    AppNcsoapCharacterData name(record->userName, allocator);
    return opener[0] && name.ok() &&
           RuxStringAssignFormatted(output,
                                    "%s\n%s\n%s\n<gues:%s>\n <gues:guestID>%d</gues:guestID>\n"
                                    " <gues:username>%s</gues:username>\n </gues:%s>\n%s\n%s\n",
                                    NCSOAP_XML_DECLARATION, opener, "<soapenv:Body>", element,
                                    static_cast<int>(record->guestID), name.c(), element,
                                    "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

bool RaiseText(RuxString* out, const AppNcsoapHandRecord* r, const AppNcsoapContext* c,
               RuxAllocator* a)
{
    return GenerateRaiseHandRequestHC(out, r, c->servicePath, a);
}

bool UnraiseText(RuxString* out, const AppNcsoapHandRecord* r, const AppNcsoapContext* c,
                 RuxAllocator* a)
{
    return GenerateUnraiseHandRequestHC(out, r, c->servicePath, a);
}
}  // namespace

bool AppNcsoapIsGuestService(const char* servicePath)
{
    return servicePath && std::strstr(servicePath, "NabroPortalGuestService") != nullptr;
}

// ---- Request texts ----
bool GenerateRaiseHandRequestHC(RuxString* request, const AppNcsoapHandRecord* record,
                                const char* servicePath, RuxAllocator* allocator)
{
    return GenerateHandText(request, record, "RaiseHandRequest", servicePath, allocator);
}

bool GenerateUnraiseHandRequestHC(RuxString* request, const AppNcsoapHandRecord* record,
                                  const char* servicePath, RuxAllocator* allocator)
{
    return GenerateHandText(request, record, "UnraiseHandRequest", servicePath, allocator);
}

bool GenerateSetEndpointDetailsRequestHC(RuxString* request,
                                         const AppNcsoapEndpointDetailsRecord* record,
                                         const AppNcsoapContext* context, RuxAllocator* allocator)
{
    const bool guest = AppNcsoapIsGuestService(context->servicePath);
    const char* p = guest ? "gues" : "user";
    char opener[512];
    if (guest)
        AppNcsoapEnvelopeOpener(p, opener);
    else
        AppNcsoapVersionedOpener(p, context->serviceVersion, opener);
    AppNcsoapCharacterData eid(record->EID, allocator);
    if (!opener[0] || !eid.ok() ||
        !RuxStringAssignFormatted(request, "%s\n%s\n%s\n<%s:SetEndpointDetailsRequest>\n",
                                  NCSOAP_XML_DECLARATION, opener, "<soapenv:Body>", p))
        return false;
    if (guest && !RuxStringAppendFormatted(request, " <gues:guestID>%d</gues:guestID>\n",
                                           static_cast<int>(record->guestID)))
        return false;
    if (!RuxStringAppendFormatted(request, " <%s:EID>%s</%s:EID>\n", p, eid.c(), p))
        return false;
    if (context->endpointDetailsSupported)
        for (uint32_t index = 0; index < APP_ENDPOINT_FEATURE_COUNT; ++index)
        {
            AppNcsoapCharacterData name(AppEndpointFeatureGetName(index), allocator);
            if (!name.ok() || !RuxStringAppendFormatted(
                                  request,
                                  "<%s:EndpointFeature>\n<%s:feature>%s</%s:feature>\n"
                                  "<%s:enable>%s</%s:enable>\n</%s:EndpointFeature>\n",
                                  p, p, name.c(), p, p,
                                  AppEndpointFeatureIsEnabled(index) ? "true" : "false", p, p))
                return false;
        }
    if (context->featureLevel == 2)
    {
        // The user service takes the device model percent-encoded, the guest service as it is.
        char model[3 * sizeof record->deviceModel + 1];
        if (guest)
            RuxStrLCpy(model, record->deviceModel, sizeof model);
        else
            PercentEncodeText(record->deviceModel, model, sizeof model);
        const struct
        {
            const char* name;
            const char* value;
        } elements[] = {
            {"applicationName", record->applicationName},
            {"applicationVersion", record->applicationVersion},
            {"applicationOs", record->applicationOs},
            {"deviceModel", model},
        };
        for (const auto& element : elements)
        {
            if (!element.value[0])
                continue;
            AppNcsoapCharacterData value(element.value, allocator);
            if (!value.ok() || !RuxStringAppendFormatted(request, "<%s:%s>%s</%s:%s>\n", p,
                                                         element.name, value.c(), p, element.name))
                return false;
        }
    }
    return RuxStringAppendFormatted(request, "</%s:SetEndpointDetailsRequest>\n%s\n%s\n", p,
                                    "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

// ---- Answers ----
bool ParseRaiseHandResponse(const char* response, AppNcsoapHandRecord*, RuxAllocator* allocator)
{
    return AppNcsoapParseMemberShape(response, allocator, NcsoapResponsesGetRaiseHandResponse,
                                     "NcsoapResponsesGetRaiseHandResponse() returned error!");
}

bool ParseUnraiseHandResponse(const char* response, AppNcsoapHandRecord*, RuxAllocator* allocator)
{
    return AppNcsoapParseMemberShape(response, allocator, NcsoapResponsesGetUnraiseHandResponse,
                                     "NcsoapResponsesGetUnraiseHandResponse() returned error!");
}

bool ParseSetEndpointDetailsResponse(const char* response, AppNcsoapEndpointDetailsRecord*,
                                     RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(response, allocator, NcsoapResponsesGetSetEndpointDetailsResponse,
                                 NcsoapSetEndpointDetailsResponseParamGetOK,
                                 "NcsoapResponsesGetSetEndpointDetailsResponse() returned error!");
}

// ---- Operations ----
uint32_t AppNcsoapLectureRaiseHand(AppNcsoapContext* context, AppNcsoapHandRecord* record)
{
    return AppNcsoapRunRecordOperation<AppNcsoapHandRecord, RaiseText, ParseRaiseHandResponse>(
        context, record, "RaiseHandRequest", "GenerateRaiseHandRequestHC",
        "ParseRaiseHandResponse");
}

uint32_t AppNcsoapLectureUnraiseHand(AppNcsoapContext* context, AppNcsoapHandRecord* record)
{
    return AppNcsoapRunRecordOperation<AppNcsoapHandRecord, UnraiseText, ParseUnraiseHandResponse>(
        context, record, "UnraiseHandRequest", "GenerateUnraiseHandRequestHC",
        "ParseUnraiseHandResponse");
}

uint32_t AppNcsoapLectureHandRequest(AppNcsoapContext* context, AppNcsoapHandRecord* record)
{
    return record->raise == 1 ? AppNcsoapLectureRaiseHand(context, record)
                              : AppNcsoapLectureUnraiseHand(context, record);
}

uint32_t AppNcsoapSetEndpointDetails(AppNcsoapContext* context,
                                     AppNcsoapEndpointDetailsRecord* record)
{
    static constexpr AppNcsoapOperation kOperation = {
        "SetEndpointDetails",
        "GenerateSetEndpointDetailsRequestHC",
        [](RuxString* out, const void* r, const AppNcsoapContext* c, RuxAllocator* a)
        {
            return GenerateSetEndpointDetailsRequestHC(
                out, static_cast<const AppNcsoapEndpointDetailsRecord*>(r), c, a);
        },
        "ParseSetEndpointDetailsResponse",
        [](const char* text, void* r, RuxAllocator* a)
        {
            return ParseSetEndpointDetailsResponse(
                text, static_cast<AppNcsoapEndpointDetailsRecord*>(r), a);
        },
        APP_NCSOAP_CODE_ALL | APP_NCSOAP_FAULT_DETAIL,
    };
    const AppNcsoapResultFields fields = {&record->head.pluginResult, &record->head.httpStatus,
                                          &record->resultCode, &record->faultType};
    const uint32_t result = AppNcsoapRunOperation(context, &kOperation, record, &fields, nullptr);
    // A detail the mapper does not know must not read as success.
    if (result != 0 && record->resultCode == APP_NCSOAP_RESULT_READ)
        record->resultCode = APP_NCSOAP_RESULT_FAILED;
    return result;
}
