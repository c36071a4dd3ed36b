#include "AppNcsoapGuest.h"

#include <cstring>

#include "AppNcsoapShapes.h"
#include "AppNcsoapSignIn.h"
#include "NcsoapServices.h"

namespace
{
RuxLogCategory Category()
{
    return AppNcsoapClientCategory();
}

template <size_t N>
void CopyText(char (&field)[N], const char* value)
{
    if (value)
        RuxStrLCpy(field, value, N);
}

// The element with its value escaped, on a line of its own; false when a step fails.
bool AppendElement(RuxString* output, const char* name, const char* value, RuxAllocator* allocator)
{
    AppNcsoapEscaped text(value, allocator);
    return text.ok() && RuxStringAppendFormatted(output, "<gues:%s>%s</gues:%s>\n", name, text.c(),
                                                 name) != nullptr;
}

bool Close(RuxString* output, const char* element)
{
    return RuxStringAppendFormatted(output, "</gues:%s>\n%s\n%s\n", element, "</soapenv:Body>",
                                    "</soapenv:Envelope>") != nullptr;
}

// An OK of exactly "OK" sets the flag; any other text, or none, clears it.
template <typename Member>
bool ParseOkFlag(const char* response, RuxAllocator* allocator,
                 Member* (*getter)(const NcsoapResponses*), const char* (*okGetter)(const Member*),
                 const char* missingMessage, uint8_t* flag)
{
    NcsoapResponseBody* envelope = nullptr;
    const Member* member =
        appncsoap::ReadMember(response, allocator, &envelope, getter, missingMessage);
    if (member)
    {
        const char* ok = okGetter(member);
        *flag = ok && std::strcmp(ok, "OK") == 0 ? 1 : 0;
    }
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return member != nullptr;
}

// The guest operations leave resultCode to the fault answer alone.
template <typename Record>
uint32_t RunGuest(AppNcsoapContext* context, const AppNcsoapOperation& operation, Record* record,
                  const char* function)
{
    const AppNcsoapResultFields fields = {&record->head.pluginResult, &record->head.httpStatus,
                                          &record->resultCode, &record->faultType};
    return AppNcsoapRunNamedOperation(context, &operation, record, &fields, nullptr, function);
}

bool LogInText(RuxString* out, const void* r, const AppNcsoapContext* c, RuxAllocator* a)
{
    return GenerateLogInAsGuestRequestHC(out, static_cast<const AppNcsoapGuestLogInRecord*>(r),
                                         c->serviceVersion, a);
}

bool LinkText(RuxString* out, const void* r, const AppNcsoapContext* c, RuxAllocator* a)
{
    return GenerateLinkEndpointGuestRequestHC(out, static_cast<const AppNcsoapGuestLinkRecord*>(r),
                                              c->serviceVersion, c->featureLevel, a);
}

bool JoinText(RuxString* out, const void* r, const AppNcsoapContext* c, RuxAllocator* a)
{
    return GenerateJoinConferenceGuestRequestHC(out,
                                                static_cast<const AppNcsoapGuestJoinRecord*>(r),
                                                c->serviceVersion, c->featureLevel, a);
}
}  // namespace

// ---- Request texts ----
bool GenerateLogInAsGuestRequestHC(RuxString* output, const AppNcsoapGuestLogInRecord* record,
                                   const char* serviceVersion, RuxAllocator* allocator)
{
    char opener[512];
    AppNcsoapVersionedOpener("gues", serviceVersion, opener);
    AppNcsoapEscaped roomKey(record->roomKey, allocator);
    AppNcsoapEscaped guestName(record->guestName, allocator);
    return opener[0] && roomKey.ok() && guestName.ok() &&
           RuxStringAssignFormatted(output, "%s\n%s\n%s\n%s\n %s%s%s\n %s%s%s\n %s\n%s\n%s\n",
                                    NCSOAP_XML_DECLARATION, opener, "<soapenv:Body>",
                                    "<gues:LogInAsGuestRequest>", "<gues:roomKey>", roomKey.c(),
                                    "</gues:roomKey>", "<gues:guestName>", guestName.c(),
                                    "</gues:guestName>", "</gues:LogInAsGuestRequest>",
                                    "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

bool GenerateLinkEndpointGuestRequestHC(RuxString* output, const AppNcsoapGuestLinkRecord* record,
                                        const char* serviceVersion, uint32_t featureLevel,
                                        RuxAllocator* allocator)
{
    char opener[512];
    AppNcsoapVersionedOpener("gues", serviceVersion, opener);
    AppNcsoapEscaped eid(record->EID, allocator);
    AppNcsoapEscaped vrIP(record->vrIP, allocator);
    if (!opener[0] || !eid.ok() || !vrIP.ok() ||
        !RuxStringAssignFormatted(
            output, "%s\n%s\n%s\n%s\n %s%u%s\n %s%s%s\n %s%s%s\n %s%s%s\n", NCSOAP_XML_DECLARATION,
            opener, "<soapenv:Body>", "<gues:LinkEndpointToGuestRequest>", "<gues:guestID>",
            static_cast<unsigned>(record->guestID), "</gues:guestID>", "<gues:EID>", eid.c(),
            "</gues:EID>", "<gues:vrIP>", vrIP.c(), "</gues:vrIP>", "<gues:clientType>",
            GetClientTypeLetter(record->clientType), "</gues:clientType>"))
        return false;
    if (featureLevel == 2)
    {
        char model[sizeof record->deviceModel * 3];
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
            if (element.value[0] && !AppendElement(output, element.name, element.value, allocator))
                return false;
    }
    if (record->pak2Used == 1 && !AppendElement(output, "pak2", "true", allocator))
        return false;
    return Close(output, "LinkEndpointToGuestRequest");
}

bool GenerateJoinConferenceGuestRequestHC(RuxString* output, const AppNcsoapGuestJoinRecord* record,
                                          const char* serviceVersion, uint32_t featureLevel,
                                          RuxAllocator* allocator)
{
    char opener[512];
    AppNcsoapVersionedOpener("gues", serviceVersion, opener);
    if (!opener[0] || !RuxStringAssignFormatted(
                          output, "%s\n%s\n%s\n%s\n %s%u%s\n", NCSOAP_XML_DECLARATION, opener,
                          "<soapenv:Body>", "<gues:GuestJoinConferenceRequest>", "<gues:guestID>",
                          static_cast<unsigned>(record->guestID), "</gues:guestID>"))
        return false;
    // The guest service names the PIN element in lower case whatever its version.
    if (record->PIN[0] && !AppendElement(output, "pin", record->PIN, allocator))
        return false;
    if (record->referenceNumber[0] && featureLevel == 2 &&
        !AppendElement(output, "referenceNumber", record->referenceNumber, allocator))
        return false;
    return Close(output, "GuestJoinConferenceRequest");
}

// ---- Answers ----
bool ParseLogInGuestResponse(const char* response, AppNcsoapGuestLogInRecord* record,
                             RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const NcsoapLogInGuestResponseParam* member = appncsoap::ReadMember(
        response, allocator, &envelope, NcsoapResponsesGetLogInAsGuestResponse,
        "NcsoapResponsesGetLogInAsGuestResponse() returned error!");
    bool ok = false;
    if (member)
    {
        // The three values are required members: a present answer always holds them.
        if (const RuxInt* guestID = NcsoapLogInGuestResponseParamGetGuestID(member))
            record->guestID = static_cast<uint32_t>(*guestID);
        if (const RuxBool* locked = NcsoapLogInGuestResponseParamGetIsLocked(member))
            record->isLocked = *locked ? 1 : 0;
        if (const RuxBool* hasPin = NcsoapLogInGuestResponseParamGetHasPin(member))
            record->hasPin = *hasPin ? 1 : 0;
        CopyText(record->pak, NcsoapLogInGuestResponseParamGetPak(member));
        if (const char* nm = NcsoapLogInGuestResponseParamGetNmaddress(member))
            CopyText(record->nmAddress, nm);
        else
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "RuxStringAssignCStr() returned error for NM address!");
        if (const char* proxy = NcsoapLogInGuestResponseParamGetProxyaddress(member))
        {
            CopyText(record->proxyAddress, proxy);
            record->proxyKind = 1;
        }
        else
            RUX_LOG_TEXT(RUX_LOG_INFO, Category(),
                         "No Nabro proxy address in logInGuest response!");
        if (const char* reverse = NcsoapLogInGuestResponseParamGetReverseProxy(member))
        {
            CopyText(record->reverseProxyAddress, reverse);
            record->proxyKind = 2;
        }
        else
            RUX_LOG_TEXT(RUX_LOG_INFO, Category(),
                         "No reverse proxy address in logInGuest response!");
        if (const char* ip = NcsoapLogInGuestResponseParamGetClientIPAddress(member))
            CopyText(record->clientIpAddress, ip);
        else
            RUX_LOG_TEXT(RUX_LOG_INFO, Category(),
                         "No client external IP address in logInGuest response!");
        if (const char* tag = NcsoapLogInGuestResponseParamGetLoctag(member))
            CopyText(record->locationTag, tag);
        else
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                         "RuxStringAssignCStr() returned error for end point location tag!");
        if (const char* un = NcsoapLogInGuestResponseParamGetUn(member))
            CopyText(record->guestUserName, un);
        else
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "RuxStringAssignCStr() returned error for un!");
        if (const char* pak2 = NcsoapLogInGuestResponseParamGetPak2(member))
            CopyText(record->pak2, pak2);
        else
            record->pak2[0] = '\0';
        ok = record->pak2[0] || record->pak[0];
        if (!ok)
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Paks are empty - login can not procceed!");
    }
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return ok;
}

bool ParseLinkEndpointGuestResponse(const char* response, AppNcsoapGuestLinkRecord* record,
                                    RuxAllocator* allocator)
{
    return ParseOkFlag(response, allocator, NcsoapResponsesGetLinkEndpointToGuestResponse,
                       NcsoapLinkEndpointGuesResponseParamGetOK,
                       "NcsoapResponsesGetLinkEndpointToGuestResponse() returned error!",
                       &record->linked);
}

bool ParseJoinConferenceGuestResponse(const char* response, AppNcsoapGuestJoinRecord* record,
                                      RuxAllocator* allocator)
{
    return ParseOkFlag(response, allocator, NcsoapResponsesGetGuestJoinConferenceResponse,
                       NcsoapJoinConferenceGuestResponseParamGetOK,
                       "NcsoapResponsesGetGuestJoinConferenceResponse() returned error!",
                       &record->joined);
}

// ---- Operations ----
uint32_t AppNcsoapLogInGuest(AppNcsoapContext* context, AppNcsoapGuestLogInRecord* record)
{
    static constexpr AppNcsoapOperation kOperation = {
        "logInGuest",
        "GenerateLogInAsGuestRequestHC",
        &LogInText,
        "ParseLogInGuestResponse",
        [](const char* text, void* r, RuxAllocator* a)
        { return ParseLogInGuestResponse(text, static_cast<AppNcsoapGuestLogInRecord*>(r), a); },
        APP_NCSOAP_FAULT_DETAIL,
    };
    return RunGuest(context, kOperation, record, __func__);
}

uint32_t AppNcsoapLinkEndpointGuest(AppNcsoapContext* context, AppNcsoapGuestLinkRecord* record)
{
    static constexpr AppNcsoapOperation kOperation = {
        "linkEndpointGuest",
        "GenerateLinkEndpointGuestRequestHC",
        &LinkText,
        "ParseLinkEndpointGuestResponse",
        [](const char* text, void* r, RuxAllocator* a) {
            return ParseLinkEndpointGuestResponse(text, static_cast<AppNcsoapGuestLinkRecord*>(r),
                                                  a);
        },
        APP_NCSOAP_FAULT_DETAIL,
    };
    return RunGuest(context, kOperation, record, __func__);
}

uint32_t AppNcsoapJoinConferenceGuest(AppNcsoapContext* context, AppNcsoapGuestJoinRecord* record)
{
    static constexpr AppNcsoapOperation kOperation = {
        "joinConferenceGuest",
        "GenerateJoinConferenceGuestRequestHC",
        &JoinText,
        "ParseJoinConferenceGuestResponse",
        [](const char* text, void* r, RuxAllocator* a) {
            return ParseJoinConferenceGuestResponse(text, static_cast<AppNcsoapGuestJoinRecord*>(r),
                                                    a);
        },
        APP_NCSOAP_FAULT_DETAIL,
    };
    return RunGuest(context, kOperation, record, __func__);
}
