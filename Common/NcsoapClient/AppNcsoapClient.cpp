#include "AppNcsoapClient.h"

#include <cstdarg>
#include <cstring>

#include "AppNcsoapJoin.h"
#include "RuxCurlHttp.h"
#include "RuxStdCLib.h"

namespace
{
struct Module
{
    RuxLogCategory category = -1;
    RuxAllocator* allocator = nullptr;
    RuxCurlHttpStack* curlStack = nullptr;           // owned
    HttpStack* stack = nullptr;                      // the base every session comes from
    void (*releaseSession)(HttpSession*) = nullptr;  // the plug-in's release of a session
};
Module g_module;
// The abort check of the requests made on this thread (see AppNcsoapClientSetThreadAbortCheck).
thread_local HttpProgressCallback t_abortCheck = nullptr;
thread_local void* t_abortData = nullptr;

template <size_t N>
void CopyField(char (&field)[N], const char* text)
{
    RuxStrLCpy(field, text ? text : "", N);
}

bool RegisterCategory()
{
    g_module.category = RuxLogRegisterCategory("AppNcsoapClient", "NCSOAP Protocol Client");
    return g_module.category >= 0;
}

// The logged copy of a text as a C text owned by the caller's string ("" when it cannot be made).
const char* Logged(const char* text, RuxString* copy)
{
    if (!AppNcsoapLoggedCopy(text, copy))
        RuxStringAssignCStr(copy, "");
    return RuxStringCStr(copy);
}

// Length of the scheme "http://" or "https://" at the start of the address (letter case
// ignored), 0 for another or none.
size_t SchemeLength(const char* address, bool* secure)
{
    *secure = false;
    if (RuxStrNCaseCmp(address, "https://", 8) == 0)
        return *secure = true, 8;
    if (RuxStrNCaseCmp(address, "http://", 7) == 0)
        return 7;
    return 0;
}

// One ERROR line of the skeleton, named after the operation function that runs it.
__attribute__((format(printf, 3, 4))) void SkeletonError(const char* function, int32_t line,
                                                         const char* format, ...)
{
    if (!RuxLogIsEnabled(RUX_LOG_ERROR, g_module.category))
        return;
    va_list arguments;
    va_start(arguments, format);
    RuxLogDoFormattedV_(RUX_LOG_ERROR, g_module.category, RUX_SOURCE_PATH, line, function, format,
                        arguments);
    va_end(arguments);
}
}  // namespace

// ---- Module ----
bool AppNcsoapClientInitialize(void)
{
    if (!RegisterCategory())
        return false;
    if (g_module.curlStack)
        return true;  // the process keeps its one stack
    g_module.allocator = RuxAllocatorGetDefault();
    g_module.curlStack = RuxCurlHttpStackCreate(g_module.allocator);
    if (!g_module.curlStack)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, g_module.category,
                     "RuxAllocatorAllocate failed for httpStack!");
        return false;
    }
    g_module.stack = HttpStackGetBase(g_module.curlStack);
    g_module.releaseSession = RuxCurlHttpSessionDelete;
    return true;
}

bool AppNcsoapClientInitializeWithStack_(HttpStack* stack, void (*releaseSession)(HttpSession*))
{
    if (!RegisterCategory())
        return false;
    AppNcsoapClientUninitialize();
    g_module.allocator = RuxAllocatorGetDefault();
    g_module.stack = stack;
    g_module.releaseSession = releaseSession;
    return stack != nullptr && releaseSession != nullptr;
}

void AppNcsoapClientUninitialize(void)
{
    if (g_module.curlStack)
        RuxCurlHttpStackDelete(g_module.curlStack);
    g_module.curlStack = nullptr;
    g_module.stack = nullptr;
    g_module.releaseSession = nullptr;
}

RuxLogCategory AppNcsoapClientCategory(void)
{
    return g_module.category;
}

HttpStack* AppNcsoapClientStackBase(void)
{
    return g_module.stack;
}

void AppNcsoapClientSetThreadAbortCheck(HttpProgressCallback check, void* data)
{
    t_abortCheck = check;
    t_abortData = data;
}

void AppNcsoapClientReleaseSession(HttpSession* session)
{
    if (session && g_module.releaseSession)
        g_module.releaseSession(session);
}

// ---- Context ----
AppNcsoapContext* AppNcsoapContextConstruct(AppNcsoapContext* context, RuxAllocator* allocator,
                                            const char* portalAddress, const char* servicePath,
                                            const char* userName, const char* password,
                                            const char* webProxyAddress, const char* webProxyPort,
                                            const char* webProxyUserName,
                                            const char* webProxyPassword, uint8_t verifyPeer)
{
    if (!context)
        return nullptr;
    std::memset(context, 0, sizeof *context);
    context->allocator = allocator ? allocator : RuxAllocatorGetDefault();
    AppNcsoapContextSetPortal(context, portalAddress, servicePath, userName, password);
    AppNcsoapContextSetWebProxy(context, webProxyAddress, webProxyPort, webProxyUserName,
                                webProxyPassword);
    context->verifyPeer = verifyPeer;
    context->featureLevel = 1;
    return context;
}

void AppNcsoapContextSetPortal(AppNcsoapContext* context, const char* portalAddress,
                               const char* servicePath, const char* userName, const char* password)
{
    CopyField(context->portalAddress, portalAddress);
    CopyField(context->servicePath, servicePath);
    CopyField(context->userName, userName);
    CopyField(context->password, password);
}

void AppNcsoapContextSetWebProxy(AppNcsoapContext* context, const char* address, const char* port,
                                 const char* userName, const char* password)
{
    CopyField(context->webProxyAddress, address);
    CopyField(context->webProxyPort, port);
    CopyField(context->webProxyUserName, userName);
    CopyField(context->webProxyPassword, password);
}

void AppNcsoapContextSetServicePath(AppNcsoapContext* context, const char* servicePath)
{
    CopyField(context->servicePath, servicePath);
}

void AppNcsoapContextSetServiceVersion(AppNcsoapContext* context, const char* serviceVersion)
{
    CopyField(context->serviceVersion, serviceVersion);
}

void AppNcsoapContextSetPortalVersion(AppNcsoapContext* context, const char* portalVersion)
{
    CopyField(context->portalVersion, portalVersion);
}

void AppNcsoapContextSetCaFile(AppNcsoapContext* context, const char* caFile)
{
    CopyField(context->caFile, caFile);
}

void AppNcsoapContextSetCacCertificate(AppNcsoapContext* context, const char* cacCertificate)
{
    CopyField(context->cacCertificate, cacCertificate);
}

void AppNcsoapContextSetVerifyPeerFingerprint(AppNcsoapContext* context, const char* fingerprint)
{
    CopyField(context->verifyPeerFingerprint, fingerprint);
}

void AppNcsoapContextSetFeatureLevel(AppNcsoapContext* context, uint32_t featureLevel)
{
    context->featureLevel = featureLevel;
}

void AppNcsoapContextSetEndpointDetailsSupported(AppNcsoapContext* context, uint8_t supported)
{
    context->endpointDetailsSupported = supported;
}

// ---- URL and properties ----
bool AppNcsoapMakeUrl(AppNcsoapContext* context, RuxString* url, bool* secure)
{
    const size_t length = std::strlen(context->portalAddress);
    if (length == 0 || context->portalAddress[length - 1] != '/')
        RuxStrLCat(context->portalAddress, "/", sizeof context->portalAddress);
    // An address the user typed without a scheme goes over TLS: its credentials must not travel
    // in the clear because a scheme was left out.
    const size_t scheme = SchemeLength(context->portalAddress, secure);
    if (scheme == 0)
        *secure = true;
    return RuxStringAssignFormatted(url, "%s%s%s", scheme ? "" : "https://", context->portalAddress,
                                    context->servicePath) != nullptr;
}

bool SetSoapRequestProperties(RuxAllocator* allocator, HttpProperties* properties,
                              const AppNcsoapContext* context, const char* action,
                              const RuxString* credentials, bool secure)
{
    RuxString header;
    if (!RuxStringConstructFormatted(&header, allocator, "SOAPAction: \"%s\"",
                                     action ? action : ""))
        return false;
    bool ok = HttpPropertiesSet(properties, HTTP_PROPERTY_USER_NAME, context->userName) &&
              HttpPropertiesSet(properties, HTTP_PROPERTY_PASSWORD, context->password) &&
              HttpPropertiesSet(properties, HTTP_PROPERTY_USER_PASS, RuxStringCStr(credentials)) &&
              HttpPropertiesSet(properties, HTTP_PROPERTY_SOAP_ACTION, RuxStringCStr(&header)) &&
              HttpPropertiesSet(properties, HTTP_PROPERTY_USER_AGENT, "NabroDesktop");
    RuxStringDestruct(&header);
    if (ok && std::strncmp(context->servicePath, "NabroPortalCACService", 21) == 0)
        ok = HttpPropertiesSet(properties, HTTP_PROPERTY_CAC, "True") &&
             HttpPropertiesSet(properties, HTTP_PROPERTY_CAC_CERTIFICATE, context->cacCertificate);
    return ok && AppNcsoapSetProxyAndConnectionProperties(allocator, properties, context, secure);
}

bool AppNcsoapSetProxyAndConnectionProperties(RuxAllocator* allocator, HttpProperties* properties,
                                              const AppNcsoapContext* context, bool secure)
{
    bool ok = true;
    if (context->webProxyAddress[0])
        ok = HttpPropertiesSet(properties, HTTP_PROPERTY_WEB_PROXY_ADDRESS,
                               context->webProxyAddress);
    if (ok && context->webProxyPort[0])
        ok = HttpPropertiesSet(properties, HTTP_PROPERTY_WEB_PROXY_PORT, context->webProxyPort);
    if (ok && context->webProxyUserName[0])
    {
        RuxString auth;
        if (!RuxStringConstructFormatted(&auth, allocator, "%s:%s", context->webProxyUserName,
                                         context->webProxyPassword))
            return false;
        ok = HttpPropertiesSet(properties, HTTP_PROPERTY_WEB_PROXY_AUTH_INFO, RuxStringCStr(&auth));
        RuxStringDestruct(&auth);
    }
    if (!ok)
        return false;
    if (!secure)
        return HttpPropertiesSet(properties, HTTP_PROPERTY_CONNECTION, "NonSecure");
    if (context->verifyPeer != 1 && context->verifyPeerFingerprint[0] &&
        !HttpPropertiesSet(properties, HTTP_PROPERTY_VERIFY_PEER_FINGERPRINT,
                           context->verifyPeerFingerprint))
        return false;
    return HttpPropertiesSet(properties, HTTP_PROPERTY_CONNECTION, "Secure") &&
           HttpPropertiesSet(properties, HTTP_PROPERTY_VERIFY_PEER,
                             context->verifyPeer == 1 ? "True" : "False") &&
           HttpPropertiesSet(properties, HTTP_PROPERTY_CERTIFICATE, context->caFile);
}

// ---- Exchange ----
uint32_t DoSoapRequest(AppNcsoapContext* context, const char* action, const RuxString* request,
                       RuxString* response, uint32_t* httpStatus, RuxString* redirectUrl)
{
    return AppNcsoapDoSoapRequest(context, action, request, response, httpStatus, redirectUrl,
                                  true);
}

uint32_t AppNcsoapDoSoapRequest(AppNcsoapContext* context, const char* action,
                                const RuxString* request, RuxString* response, uint32_t* httpStatus,
                                RuxString* redirectUrl, bool logRequest, bool logResponse)
{
    // Stands in the log for a request text that must not be written, not even redacted.
    static constexpr const char* kWithheld = "(withheld: the request carries a secret)";
    const RuxLogCategory category = g_module.category;
    RuxAllocator* allocator = context->allocator;
    uint32_t result = 0;
    *httpStatus = 0;
    RuxString copy;
    RuxStringConstructDefault(&copy, allocator);
    RuxString url;
    bool secure = false;
    if (!RuxStringConstructDefault(&url, allocator) || !AppNcsoapMakeUrl(context, &url, &secure))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, category, "RuxStringConstructFormatted() returned error!");
        RuxStringDestruct(&url);
        result = APP_NCSOAP_RESULT_LOCAL_FAILURE;
    }
    else
    {
        if (RuxLogIsEnabled(RUX_LOG_SENT, category))
            RUX_LOG(RUX_LOG_SENT, category, "URL = %s data to send:\n%s", RuxStringCStr(&url),
                    logRequest ? Logged(RuxStringCStr(request), &copy) : kWithheld);
        RuxString credentials;
        const bool both = context->userName[0] && context->password[0];
        if (!RuxStringConstructFormatted(&credentials, allocator, both ? "%s:%s" : "",
                                         both ? context->userName : "",
                                         both ? context->password : ""))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, category, "RuxStringConstructFormatted() returned error!");
            RuxStringDestruct(&url);
            result = APP_NCSOAP_RESULT_LOCAL_FAILURE;
        }
        else
        {
            if (both && !secure && !context->plainCredentialsWarned)
            {
                // The host, between the scheme and the first "/" after it.
                const char* host = context->portalAddress + 7;
                const char* slash = std::strchr(host, '/');
                RUX_LOG(RUX_LOG_WARNING, category,
                        "Sending credentials over unencrypted HTTP to %.*s",
                        static_cast<int>(slash ? slash - host : std::strlen(host)), host);
                context->plainCredentialsWarned = 1;
            }
            HttpProperties properties;
            if (!HttpPropertiesConstruct(&properties, allocator))
                result = APP_NCSOAP_RESULT_LOCAL_FAILURE;
            else
            {
                properties.progressCallback = t_abortCheck;
                properties.progressData = t_abortData;
                if (!SetSoapRequestProperties(allocator, &properties, context, action, &credentials,
                                              secure) ||
                    (!logRequest &&
                     !HttpPropertiesSet(&properties, HTTP_PROPERTY_SECRET_REQUEST, "True")))
                    result = APP_NCSOAP_RESULT_LOCAL_FAILURE;
                else
                    result = DoHttpPluginSoapRequest(context, action, request, response, httpStatus,
                                                     &url, &properties, redirectUrl);
                HttpPropertiesDestruct(&properties);
            }
            RUX_LOG(RUX_LOG_DEBUG, category,
                    "sent request with URL = %s custom HTTP header = %s HTTP response code = %u "
                    "Plugin response code = %u",
                    RuxStringCStr(&url), action && *action ? action : "<>", *httpStatus, result);
            if (RuxLogIsEnabled(RUX_LOG_RECEIVED, category))
            {
                RuxStringAssignCStr(&copy, "");
                RUX_LOG(
                    RUX_LOG_RECEIVED, category, "URL = %s data received:\n%s", RuxStringCStr(&url),
                    logResponse || *httpStatus != 200 ? Logged(RuxStringCStr(response), &copy)
                                                      : "(withheld: the answer carries a secret)");
            }
            RuxStringDestruct(&credentials);
            RuxStringDestruct(&url);
        }
    }
    if (*httpStatus == 500 && RuxLogIsEnabled(RUX_LOG_ERROR, category))
    {
        RuxStringAssignCStr(&copy, "");
        RUX_LOG(RUX_LOG_ERROR, category, "on request: %s ",
                logRequest ? Logged(RuxStringCStr(request), &copy) : kWithheld);
        RuxStringAssignCStr(&copy, "");
        RUX_LOG(RUX_LOG_ERROR, category, "server returned: %s ",
                Logged(RuxStringCStr(response), &copy));
    }
    RuxStringDestruct(&copy);
    return result;
}

uint32_t DoHttpPluginSoapRequest(AppNcsoapContext* context, const char* action,
                                 const RuxString* request, RuxString* response,
                                 uint32_t* httpStatus, const RuxString* url,
                                 HttpProperties* properties, RuxString* redirectUrl)
{
    const RuxLogCategory category = g_module.category;
    RuxAllocator* allocator = context->allocator;
    HttpStack* base = g_module.stack;
    if (!base)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, category, "HttpStackGetBase failed!");
        return APP_NCSOAP_RESULT_LOCAL_FAILURE;
    }
    HttpRequest httpRequest;
    if (!HttpRequestConstruct(&httpRequest, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, category, "HttpRequestConstruct for request returned error!");
        return APP_NCSOAP_RESULT_LOCAL_FAILURE;
    }
    HttpResponse httpResponse;
    if (!HttpResponseConstruct(&httpResponse, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, category, "HttpResponseConstruct for response returned error!");
        HttpRequestDestruct(&httpRequest);
        return APP_NCSOAP_RESULT_LOCAL_FAILURE;
    }
    uint32_t result = 0;
    HttpSession* session = nullptr;
    if (!HttpRequestSetBody(&httpRequest, request))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, category, "HttpRequestSetBody returned error!");
        result = APP_NCSOAP_RESULT_LOCAL_FAILURE;
    }
    else if (!(session = HttpStackCreateSession(base, url, allocator)))
    {
        RUX_LOG(RUX_LOG_ERROR, category, "Could not create http session %s", RuxStringCStr(url));
        result = APP_NCSOAP_RESULT_LOCAL_FAILURE;
    }
    else
    {
        if (!HttpSessionSendRequest(session, &httpRequest, properties, &httpResponse))
        {
            const int32_t status = HttpResponseGetStatusCode(&httpResponse);
            RUX_LOG(RUX_LOG_ERROR, category, "Soap Request %s failed, result code %d",
                    action ? action : "", status);
            if (status == 302 && redirectUrl &&
                !RuxStringAssign(redirectUrl, HttpResponseGetRedirectUrl(&httpResponse)))
                RUX_LOG_TEXT(RUX_LOG_ERROR, category, "RuxStringAssign failed for redirect URL");
        }
        result = static_cast<uint32_t>(HttpResponseGetResult(&httpResponse));
        *httpStatus = static_cast<uint32_t>(HttpResponseGetStatusCode(&httpResponse));
        if (!RuxStringAssign(response, HttpResponseGetBody(&httpResponse)))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, category, "RuxStringAssign failed for HTTP response");
            result = APP_NCSOAP_RESULT_LOCAL_FAILURE;
        }
        g_module.releaseSession(session);
    }
    HttpResponseDestruct(&httpResponse);
    HttpRequestDestruct(&httpRequest);
    return result;
}

// ---- Answers ----
bool ParseResponse(const char* text, NcsoapResponseBody** envelope, RuxAllocator* allocator)
{
    const RuxLogCategory category = g_module.category;
    *envelope = nullptr;
    if (!text || !*text)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, category, "no data to parse!");
        return false;
    }
    RuxString copy;
    if (!RuxStringConstructCStr(&copy, text, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, category, "RuxStringConstructCStr() returned error!");
        return false;
    }
    *envelope = NcsoapResponseBodyCreateFromXml(RuxStringCStr(&copy), allocator);
    RuxStringDestruct(&copy);
    if (!*envelope)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, category, "NcsoapResponseBodyCreateFromXml() returned error!");
        return false;
    }
    return true;
}

void GetResultFromFaultString(const char* faultText, int32_t* result)
{
    struct Rule
    {
        const char* texts[3];
        int32_t result;
    };
    static constexpr Rule kRules[] = {
        {{"WrongPinFault", "Wrong PIN"}, 1004},
        {{"ConferenceLockedFault"}, 1005},
        {{"GeneralFault"}, 1007},
        {{"Operation not found"}, 500},
        {{"InvalidArgumentFault"}, 1008},
        {{"Extension is invalid"}, 1024},
        {{"Status of invited member is not Online"}, 1009},
        {{"You are not an owner of room"}, 1010},
        {{"Unexpected subelement"}, 1012},
        {{"RoomDisabledFault"}, 1006},
        {{"The endpoint reference (EPR) for the operation not found"}, 1013},
        {{"Failed to place Direct Call"}, 1014},
        {{"UserNotFoundFaultException"}, 1011},
        {{"User not found"}, 1011},
        {{"Federation not allowed for this tenant"}, 1015},
        {{"All Lines in use", "All Ports in use, please try later"}, 1016},
        {{"EndpointNotBoundFault", "Endpoint not bound to the user requesting the operation"},
         1019},
        {{"Room is full"}, 1021},
        {{"invalid.room", "invalid room", "Invalid room"}, 1026},
    };
    const char* text = faultText ? faultText : "";
    for (const Rule& rule : kRules)
        for (const char* part : rule.texts)
            if (part && std::strstr(text, part))
            {
                *result = rule.result;
                return;
            }
    RUX_LOG(RUX_LOG_ERROR, g_module.category, "Cannot parse fault string '%s' !!", text);
}

const char* AppNcsoapFaultString(const NcsoapResponseBody* envelope)
{
    const NcsoapResponses* body = envelope ? NcsoapResponseBodyGetBody(envelope) : nullptr;
    const NcsoapFaultResponseParam* fault = body ? NcsoapResponsesGetFault(body) : nullptr;
    return fault ? NcsoapFaultResponseParamGetFaultstring(fault) : nullptr;
}

// ---- Templates ----
void AddServiceVersionToEnvelope(const char* serviceVersion, const char* envelopeTag, char* buffer)
{
    constexpr size_t kSize = 512;
    const char* tag = envelopeTag ? envelopeTag : "";
    const size_t length = std::strlen(tag);
    if (!serviceVersion || !*serviceVersion || length < 2)
    {
        RuxStrLCpy(buffer, tag, kSize);
        return;
    }
    // The tag ends with the namespace's closing quote and ">": the version goes before them.
    const size_t keep = length - 2 < kSize - 1 ? length - 2 : kSize - 1;
    std::memcpy(buffer, tag, keep);
    buffer[keep] = '\0';
    RuxStrLCat(buffer, "/", kSize);
    RuxStrLCat(buffer, serviceVersion, kSize);
    RuxStrLCat(buffer, tag + length - 2, kSize);
}

void AppNcsoapEnvelopeOpener(const char* prefix, char* buffer)
{
    buffer[0] = '\0';
    const char* uri = NcsoapServiceNamespace(prefix);
    if (!uri)
        return;
    RuxString line;
    RuxStringConstructDefault(&line, RuxAllocatorGetDefault());
    if (NcsoapAppendEnvelopeStartLine(&line, prefix, uri))
    {
        // Without the line feed: the templates end each line themselves.
        const size_t length = RuxStringLength(&line);
        RuxStrLCpy(buffer, RuxStringCStr(&line), length < 512 ? length : 512);
    }
    RuxStringDestruct(&line);
}

bool AppNcsoapEscapeAppend(RuxString* output, const char* value)
{
    if (!value)
        return true;
    const char* run = value;
    for (const char* p = value; *p; ++p)
    {
        const char* entity = nullptr;
        switch (*p)
        {
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            case '"':
                entity = "&quot;";
                break;
            case '\'':
                entity = "&apos;";
                break;
            default:
                continue;
        }
        if (!RuxStringAppendCStrLen(output, run, static_cast<size_t>(p - run)) ||
            !RuxStringAppendCStr(output, entity))
            return false;
        run = p + 1;
    }
    return RuxStringAppendCStr(output, run) != nullptr;
}

// ---- Logged copies ----
bool AppNcsoapLoggedCopy(const char* text, RuxString* output)
{
    return HttpStackRedactSecrets(text, output);
}

// ---- The operation skeleton ----
uint32_t AppNcsoapRunOperation(AppNcsoapContext* context, const AppNcsoapOperation* operation,
                               void* record, const AppNcsoapResultFields* fields,
                               RuxString* redirectUrl)
{
    return AppNcsoapRunNamedOperation(context, operation, record, fields, redirectUrl, __func__);
}

uint32_t AppNcsoapRunNamedOperation(AppNcsoapContext* context, const AppNcsoapOperation* operation,
                                    void* record, const AppNcsoapResultFields* fields,
                                    RuxString* redirectUrl, const char* function)
{
    RuxAllocator* allocator = context->allocator;
    const uint32_t flags = operation->flags;
    auto setCode = [&](uint32_t flag, int32_t value)
    {
        if (fields->resultCode && (flags & flag))
            *fields->resultCode = value;
    };
    setCode(APP_NCSOAP_CODE_FAILED_FIRST, APP_NCSOAP_RESULT_FAILED);

    RuxString request;
    RuxString response;
    const bool haveRequest = RuxStringConstructDefault(&request, allocator) != nullptr;
    const bool haveResponse = RuxStringConstructDefault(&response, allocator) != nullptr;
    uint32_t result = 0;
    if (!haveRequest || !haveResponse)
    {
        SkeletonError(function, __LINE__, "RuxStringConstructDefault() returned error!");
        setCode(APP_NCSOAP_CODE_ON_LOCAL_FAILURE, APP_NCSOAP_RESULT_FAILED);
        result = APP_NCSOAP_RESULT_LOCAL_FAILURE;
    }
    else if (!operation->generate(&request, record, context, allocator))
    {
        SkeletonError(function, __LINE__, "%s() returned error!", operation->generatorName);
        setCode(APP_NCSOAP_CODE_ON_LOCAL_FAILURE, APP_NCSOAP_RESULT_FAILED);
        result = APP_NCSOAP_RESULT_LOCAL_FAILURE;
    }
    else
    {
        uint32_t status = 0;
        const uint32_t plugin = AppNcsoapDoSoapRequest(
            context, operation->action, &request, &response, &status, redirectUrl,
            !(flags & APP_NCSOAP_SECRET_REQUEST), !(flags & APP_NCSOAP_SECRET_RESPONSE));
        *fields->pluginResult = plugin;
        *fields->httpStatus = status;
        if (plugin != 0)
        {
            result = status != 0 ? status : plugin;
            setCode(APP_NCSOAP_CODE_ON_TRANSPORT_FAILURE, APP_NCSOAP_RESULT_FAILED);
        }
        else if (status == 200)
        {
            if (operation->parse(RuxStringCStr(&response), record, allocator))
                setCode(APP_NCSOAP_CODE_ON_READ, APP_NCSOAP_RESULT_READ);
            else
            {
                SkeletonError(function, __LINE__, "%s() returned error!", operation->parserName);
                setCode(APP_NCSOAP_CODE_ON_UNREADABLE, APP_NCSOAP_RESULT_FAILED);
                result = APP_NCSOAP_RESULT_UNREADABLE;
            }
        }
        else
        {
            *fields->pluginResult = APP_NCSOAP_RESULT_HTTP_NOT_OK;
            SkeletonError(function, __LINE__, "DoSoapRequest() returned HTTP code %i !",
                          static_cast<int>(status));
            result = status;
            if (fields->resultCode)
                *fields->resultCode = APP_NCSOAP_RESULT_FAILED;
            NcsoapResponseBody* envelope = nullptr;
            if (!ParseResponse(RuxStringCStr(&response), &envelope, allocator))
                SkeletonError(function, __LINE__, "ParseResponse() returned error!");
            else if (fields->resultCode)
            {
                if (flags & APP_NCSOAP_FAULT_DETAIL)
                {
                    int32_t ignored = 0;
                    GetResultFromFaultDetail(envelope, fields->resultCode,
                                             fields->faultType ? fields->faultType : &ignored);
                }
                else if (const char* text = AppNcsoapFaultString(envelope))
                    GetResultFromFaultString(text, fields->resultCode);
            }
            if (envelope)
                NcsoapResponseBodyDelete(envelope);
        }
    }
    if (haveRequest)
        RuxStringDestruct(&request);
    if (haveResponse)
        RuxStringDestruct(&response);
    return result;
}
