#include "AppNcsoapClientVersion.h"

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

// One operation of the family: the skeleton without the fault step. parseFailed logs the
// parser's failure with the response text.
struct LicenseOperation
{
    const char* action;
    const char* generatorName;
    bool (*generate)(RuxString* request, const void* record, RuxAllocator* allocator);
    bool (*parse)(const char* response, void* record, RuxAllocator* allocator);
    void (*parseFailed)(const char* response);
    const char* statusFormat;  // the ERROR line of a non-200 answer
};

uint32_t RunLicense(AppNcsoapContext* context, const LicenseOperation& operation, void* record,
                    AppNcsoapRequestHead* head, uint32_t* httpStatus)
{
    RuxAllocator* allocator = context->allocator;
    uint32_t status = 0;
    RuxString request;
    RuxString response;
    const bool haveRequest = RuxStringConstructDefault(&request, allocator) != nullptr;
    const bool haveResponse = RuxStringConstructDefault(&response, allocator) != nullptr;
    uint32_t result = 0;
    if (!haveRequest || !haveResponse)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxStringConstructDefault() returned error!");
        result = APP_NCSOAP_RESULT_LOCAL_FAILURE;
    }
    else if (!operation.generate(&request, record, allocator))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "%s() returned error!", operation.generatorName);
        result = APP_NCSOAP_RESULT_LOCAL_FAILURE;
    }
    else
    {
        const uint32_t plugin =
            DoSoapRequest(context, operation.action, &request, &response, &status, nullptr);
        head->pluginResult = plugin;
        head->httpStatus = status;
        if (plugin != 0)
            result = status != 0 ? status : plugin;
        else if (status == 200)
        {
            if (!operation.parse(RuxStringCStr(&response), record, allocator))
            {
                operation.parseFailed(RuxStringCStr(&response));
                result = APP_NCSOAP_RESULT_UNREADABLE;
            }
        }
        else
        {
            head->pluginResult = APP_NCSOAP_RESULT_HTTP_NOT_OK;
            RUX_LOG(RUX_LOG_ERROR, Category(), operation.statusFormat, static_cast<int>(status));
            result = status;
        }
    }
    if (haveRequest)
        RuxStringDestruct(&request);
    if (haveResponse)
        RuxStringDestruct(&response);
    if (httpStatus)
        *httpStatus = status;
    return result;
}

void ClientVersionParseFailed(const char* response)
{
    if (!RuxLogIsEnabled(RUX_LOG_ERROR, Category()))
        return;
    RuxString copy;
    if (!RuxStringConstructDefault(&copy, RuxAllocatorGetDefault()))
        return;
    if (!AppNcsoapLoggedCopy(response, &copy))
        RuxStringAssignCStr(&copy, "");
    RUX_LOG(RUX_LOG_ERROR, Category(), "ParseClientVersionResponse() cannot parse response: \n%s",
            RuxStringCStr(&copy));
    RuxStringDestruct(&copy);
}

void BrowserAccessKeyParseFailed(const char*)
{
    RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "ParseBrowserAccessKeyResponse() returned error!");
}

bool UserVersionText(RuxString* out, const void* r, RuxAllocator* a)
{
    return GenerateClientVersionRequestHC(
        out, static_cast<const AppNcsoapClientVersionRecord*>(r)->clientType, false, a);
}

bool GuestVersionText(RuxString* out, const void* r, RuxAllocator* a)
{
    return GenerateClientVersionRequestHC(
        out, static_cast<const AppNcsoapClientVersionRecord*>(r)->clientType, true, a);
}

bool ParseVersion(const char* text, void* r, RuxAllocator* a)
{
    return ParseClientVersionResponse(text, static_cast<AppNcsoapClientVersionRecord*>(r), a);
}

uint32_t RunClientVersion(AppNcsoapContext* context, AppNcsoapClientVersionRecord* record,
                          uint32_t* httpStatus, bool guest)
{
    const LicenseOperation operation = {
        "getClientVersion",
        "GenerateClientVersionRequestHC",
        guest ? &GuestVersionText : &UserVersionText,
        &ParseVersion,
        &ClientVersionParseFailed,
        "DoSoapRequest() returned HTTP code %i ",
    };
    return RunLicense(context, operation, record, &record->head, httpStatus);
}

// ---- Origins ----
struct Origin
{
    bool secure = false;
    const char* host = nullptr;
    size_t hostLength = 0;
    unsigned long port = 0;
};

// Scheme, host and port of an absolute http or https address; false for anything else. An
// address without "://" takes defaultScheme ("" for none: then false).
bool ParseOrigin(const char* address, const char* defaultScheme, Origin* origin)
{
    const char* rest = address;
    const char* separator = std::strstr(address, "://");
    const char* scheme = defaultScheme;
    size_t schemeLength = std::strlen(defaultScheme);
    if (separator)
    {
        scheme = address;
        schemeLength = static_cast<size_t>(separator - address);
        rest = separator + 3;
    }
    if (schemeLength == 5 && RuxStrNCaseCmp(scheme, "https", 5) == 0)
        origin->secure = true;
    else if (!(schemeLength == 4 && RuxStrNCaseCmp(scheme, "http", 4) == 0))
        return false;
    const size_t authorityLength = std::strcspn(rest, "/?#");
    const char* end = rest + authorityLength;
    // Credentials written into the address are no part of its origin.
    const char* host = rest;
    for (const char* p = rest; p < end; ++p)
        if (*p == '@')
            host = p + 1;
    const char* hostEnd = end;
    const char* portText = nullptr;
    if (*host == '[')
    {
        const char* close = static_cast<const char*>(std::memchr(host, ']', end - host));
        if (!close)
            return false;
        hostEnd = close + 1;
        if (hostEnd < end)
        {
            if (*hostEnd != ':')
                return false;
            portText = hostEnd + 1;
        }
    }
    else if (const char* colon = static_cast<const char*>(std::memchr(host, ':', end - host)))
    {
        hostEnd = colon;
        portText = colon + 1;
    }
    if (hostEnd == host)
        return false;
    origin->host = host;
    origin->hostLength = static_cast<size_t>(hostEnd - host);
    origin->port = origin->secure ? 443 : 80;
    if (portText && portText < end)
    {
        unsigned long port = 0;
        for (const char* p = portText; p < end; ++p)
        {
            if (*p < '0' || *p > '9' || port > 65535)
                return false;
            port = port * 10 + static_cast<unsigned long>(*p - '0');
        }
        if (port == 0 || port > 65535)
            return false;
        origin->port = port;
    }
    return true;
}
}  // namespace

// ---- Request texts ----
bool GenerateClientVersionRequestHC(RuxString* request, int32_t clientType, bool guest,
                                    RuxAllocator*)
{
    if (clientType < 0 || clientType > 10)
        return false;
    char opener[512];
    AppNcsoapEnvelopeOpener(guest ? "gues" : "lic", opener);
    return opener[0] &&
           RuxStringAssignFormatted(request, "%s\n%s\n%s\n%s%s%s\n%s\n%s\n", NCSOAP_XML_DECLARATION,
                                    opener, "<soapenv:Body>",
                                    guest ? "<gues:ClientVersionRequest><gues:ClientType>"
                                          : "<lic:ClientVersionRequest><lic:ClientType>",
                                    GetClientTypeLetter(clientType),
                                    guest ? "</gues:ClientType></gues:ClientVersionRequest>"
                                          : "</lic:ClientType></lic:ClientVersionRequest>",
                                    "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

bool GenerateBrowserAccessKeyRequestHC(RuxString* request, const AppNcsoapBrowserAccessKeyRecord*,
                                       RuxAllocator*)
{
    char opener[512];
    AppNcsoapEnvelopeOpener("des", opener);
    return opener[0] &&
           RuxStringAssignFormatted(
               request, "%s\n%s\n%s\n%s\n %s\n%s\n%s\n", NCSOAP_XML_DECLARATION, opener,
               "<soapenv:Body>", "<des:BrowserAccessKeyRequest>", "</des:BrowserAccessKeyRequest>",
               "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

bool GenerateRequest(RuxString* request, const RuxXsdChoiceNcsoapRequests* choice,
                     RuxAllocator* allocator)
{
    if (!RuxStringAssignCStr(request, NCSOAP_XML_DECLARATION "\n"))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxStringAssignCStr() returned error!");
        return false;
    }
    if (!NcsoapAppendEnvelopeStartLine(request, "lic", NcsoapServiceNamespace("lic")))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "NcsoapAppendEnvelopeStartLine() returned error!");
        return false;
    }
    NcsoapRequests body;
    if (!NcsoapRequestsConstruct(&body, choice, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "NcsoapRequestsConstruct() returned error!");
        return false;
    }
    bool ok = NcsoapRequestsEncode(&body, "Body", "soapenv", nullptr, false, request);
    if (!ok)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "NcsoapRequestsEncode() returned error!");
    else if (!(ok = RuxStringAppendCStr(request, "</soapenv:Envelope>") != nullptr))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxStringAppendCStr() returned error!");
    NcsoapRequestsDestruct(&body);
    return ok;
}

bool GenerateClientVersionRequest(RuxString* request, int32_t clientType, RuxAllocator* allocator)
{
    if (clientType < 0 || clientType > 10)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "GetClientTypeLetter() returned error!");
        return false;
    }
    // The binding numbers its letters in its own order: the letter names the value.
    const char* letter = GetClientTypeLetter(clientType);
    NcsoapClientTypeEnum type = NCSOAPCLIENTTYPEENUM_U;
    for (uint32_t value = NCSOAPCLIENTTYPEENUM_M; value <= NCSOAPCLIENTTYPEENUM_L; ++value)
    {
        const char* text = NcsoapClientTypeEnumToCStr(static_cast<NcsoapClientTypeEnum>(value));
        if (text && std::strcmp(text, letter) == 0)
            type = static_cast<NcsoapClientTypeEnum>(value);
    }
    NcsoapClientVersionRequestParam version;
    if (!NcsoapClientVersionRequestParamConstruct(&version, type, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "NcsoapClientVersionRequestParamConstruct() returned error!");
        return false;
    }
    RuxXsdChoiceNcsoapRequests choice;
    bool ok = RuxXsdChoiceNcsoapRequestsConstructClientVersionRequest(&choice, &version,
                                                                      allocator) != nullptr;
    if (!ok)
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "RuxXsdChoiceNcsoapRequestsConstructClientVersionRequest() returned error!");
    else
    {
        ok = GenerateRequest(request, &choice, allocator);
        if (!ok)
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "GenerateRequest() returned error!");
        RuxXsdChoiceNcsoapRequestsDestruct(&choice);
    }
    NcsoapClientVersionRequestParamDestruct(&version);
    return ok;
}

// ---- Answers ----
bool ParseClientVersionResponse(const char* response, AppNcsoapClientVersionRecord* record,
                                RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const NcsoapClientVersionResponseParam* member = appncsoap::ReadMember(
        response, allocator, &envelope, NcsoapResponsesGetClientVersionResponse,
        "NcsoapResponsesGetClientVersionResponse() returned error!");
    bool ok = false;
    if (member)
    {
        // The binding keeps both required texts by value: a missing element reads as an empty
        // text, and neither is of use empty.
        const char* tag = NcsoapClientVersionResponseParamGetCurrentTag(member);
        if (!tag || !tag[0])
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "NcsoapClientVersionResponseParamGetCurrentTag() returned error!");
        else
        {
            CopyText(record->currentTag, tag);
            const char* uri = NcsoapClientVersionResponseParamGetInstallerURI(member);
            if (!uri || !uri[0])
                RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                             "NcsoapClientVersionResponseParamGetInstallerURI() returned error!");
            else
            {
                CopyText(record->installerUri, uri);
                ok = true;
            }
        }
    }
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return ok;
}

bool ParseBrowserAccessKeyResponse(const char* response, AppNcsoapBrowserAccessKeyRecord* record,
                                   RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const NcsoapBrowserAccessKeyResponseParam* member = appncsoap::ReadMember(
        response, allocator, &envelope, NcsoapResponsesGetBrowserAccessKeyResponse,
        "NcsoapResponsesGetBrowserAccessKeyResponse() returned error!");
    if (member)
        CopyText(record->browserAccessKey,
                 NcsoapBrowserAccessKeyResponseParamGetBrowserAccessKey(member));
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return member != nullptr;
}

// ---- Operations ----
uint32_t AppNcsoapGetClientVersion(AppNcsoapContext* context, AppNcsoapClientVersionRecord* record,
                                   uint32_t* httpStatus)
{
    return RunClientVersion(context, record, httpStatus, false);
}

uint32_t AppNcsoapGetClientVersionAsGuest(AppNcsoapContext* context,
                                          AppNcsoapClientVersionRecord* record,
                                          uint32_t* httpStatus)
{
    return RunClientVersion(context, record, httpStatus, true);
}

uint32_t AppNcsoapGetBrowserAccessKey(AppNcsoapContext* context,
                                      AppNcsoapBrowserAccessKeyRecord* record, uint32_t* httpStatus)
{
    static constexpr LicenseOperation kOperation = {
        "getBrowserAccessKey",
        "GenerateBrowserAccessKeyRequestHC",
        [](RuxString* out, const void* r, RuxAllocator* a)
        {
            return GenerateBrowserAccessKeyRequestHC(
                out, static_cast<const AppNcsoapBrowserAccessKeyRecord*>(r), a);
        },
        [](const char* text, void* r, RuxAllocator* a)
        {
            return ParseBrowserAccessKeyResponse(
                text, static_cast<AppNcsoapBrowserAccessKeyRecord*>(r), a);
        },
        &BrowserAccessKeyParseFailed,
        "DoSoapRequest() returned HTTP code %i !",
    };
    return RunLicense(context, kOperation, record, &record->head, httpStatus);
}

// ---- Download ----
bool AppNcsoapDownloadGoesToPortal(const char* url, const char* portalAddress)
{
    Origin target;
    Origin portal;
    return url && portalAddress && ParseOrigin(url, "", &target) && target.secure &&
           ParseOrigin(portalAddress, "https", &portal) && portal.secure &&
           target.port == portal.port && target.hostLength == portal.hostLength &&
           RuxStrNCaseCmp(target.host, portal.host, target.hostLength) == 0;
}

bool SetFileDownloadProperties(RuxAllocator* allocator, HttpProperties* properties,
                               const AppNcsoapContext* context, const char* url, bool secure,
                               HttpProgressCallback progressCallback, void* progressData,
                               FILE* file)
{
    // The installer's address comes from the portal's answer and may name any host: the
    // account's credentials go only to the portal itself, and only over TLS.
    if (AppNcsoapDownloadGoesToPortal(url, context->portalAddress))
    {
        RuxString userPass;
        if (!RuxStringConstructFormatted(&userPass, allocator,
                                         context->password[0] ? "%s:%s" : "%s", context->userName,
                                         context->password))
            return false;
        const bool ok =
            HttpPropertiesSet(properties, HTTP_PROPERTY_USER_NAME, context->userName) &&
            HttpPropertiesSet(properties, HTTP_PROPERTY_PASSWORD, context->password) &&
            HttpPropertiesSet(properties, HTTP_PROPERTY_USER_PASS, RuxStringCStr(&userPass));
        RuxStringDestruct(&userPass);
        if (!ok)
            return false;
    }
    if (!HttpPropertiesSet(properties, HTTP_PROPERTY_USER_AGENT, "NabroDesktop") ||
        !HttpPropertiesSet(properties, HTTP_PROPERTY_FILE_DOWNLOAD, "True"))
        return false;
    properties->downloadFile = file;
    properties->progressCallback = progressCallback;
    properties->progressData = progressData;
    return AppNcsoapSetProxyAndConnectionProperties(allocator, properties, context, secure);
}

uint32_t DoHttpPluginSoapFileDownloadRequest(AppNcsoapContext* context, const char* url,
                                             uint32_t* httpStatus,
                                             HttpProgressCallback progressCallback,
                                             void* progressData, FILE* file)
{
    RuxAllocator* allocator = context->allocator;
    *httpStatus = 0;
    HttpStack* base = AppNcsoapClientStackBase();
    const char* target = url ? url : "";
    const bool secure = RuxStrNCaseCmp(target, "https", 5) == 0;
    HttpProperties properties;
    if (!HttpPropertiesConstruct(&properties, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "HttpPropertiesConstruct returned error!");
        return APP_NCSOAP_RESULT_LOCAL_FAILURE;
    }
    uint32_t result = 0;
    HttpResponse response;
    bool haveResponse = false;
    RuxString address;
    bool haveAddress = false;
    HttpSession* session = nullptr;
    if (!SetFileDownloadProperties(allocator, &properties, context, target, secure,
                                   progressCallback, progressData, file))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "SetFileDownloadProperties returned error!");
        result = APP_NCSOAP_RESULT_LOCAL_FAILURE;
    }
    else if (!base)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxCurlHttpStackGetBase failed!");
        result = APP_NCSOAP_RESULT_LOCAL_FAILURE;
    }
    else if (!(haveResponse = HttpResponseConstruct(&response, allocator) != nullptr))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "HttpResponseConstruct returned error!");
        result = APP_NCSOAP_RESULT_LOCAL_FAILURE;
    }
    else if (!(haveAddress = RuxStringConstructCStr(&address, target, allocator) != nullptr) ||
             !(session = HttpStackCreateSession(base, &address, allocator)))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Could not construct the http session %s", target);
        result = APP_NCSOAP_RESULT_LOCAL_FAILURE;
    }
    else
    {
        if (!HttpSessionSendRequest(session, nullptr, &properties, &response))
            RUX_LOG(RUX_LOG_ERROR, Category(), "File Download request failed with result code %d",
                    static_cast<int>(HttpResponseGetStatusCode(&response)));
        *httpStatus = static_cast<uint32_t>(HttpResponseGetStatusCode(&response));
        result = static_cast<uint32_t>(HttpResponseGetResult(&response));
    }
    if (session)
        AppNcsoapClientReleaseSession(session);
    if (haveAddress)
        RuxStringDestruct(&address);
    if (haveResponse)
        HttpResponseDestruct(&response);
    HttpPropertiesDestruct(&properties);
    return result;
}

uint32_t AppNcsoapGetFileDownload(AppNcsoapContext* context, AppNcsoapFileDownloadRecord* record,
                                  uint32_t* httpStatus)
{
    uint32_t status = 0;
    const uint32_t result =
        DoHttpPluginSoapFileDownloadRequest(context, record->url, &status, record->progressCallback,
                                            record->progressData, record->file);
    record->head.pluginResult = result;
    record->head.httpStatus = status;
    if (httpStatus)
        *httpStatus = status;
    if (status == 200)
        return result;
    // Without an answer the transfer's own code is the outcome: status 0 must not read as a
    // finished download.
    if (status == 0)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "File download got no answer, plug-in code %u", result);
        return result != 0 ? result : APP_NCSOAP_RESULT_LOCAL_FAILURE;
    }
    record->head.pluginResult = APP_NCSOAP_RESULT_HTTP_NOT_OK;
    RUX_LOG(RUX_LOG_ERROR, Category(), "File download returned HTTP code %u", status);
    return status;
}
