#include "AppNcsoapSignIn.h"

#include <curl/curl.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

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

// The CAC sign-in names its elements with "cac:", every other one with "user:".
const char* Prefix(int32_t loginType)
{
    return loginType == 4 ? "cac" : "user";
}

size_t CountBody(char*, size_t size, size_t count, void* total)
{
    *static_cast<size_t*>(total) += size * count;
    return size * count;
}

// Scheme, host and port of a URL as libcurl reads them (the port with the scheme's default).
struct Origin
{
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    bool ok = false;

    explicit Origin(const char* url)
    {
        CURLU* handle = curl_url();
        if (!handle)
            return;
        ok = curl_url_set(handle, CURLUPART_URL, url, 0) == CURLUE_OK &&
             curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
             curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
             curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK;
        curl_url_cleanup(handle);
    }
    ~Origin()
    {
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    Origin(const Origin&) = delete;
    Origin& operator=(const Origin&) = delete;
    bool Same(const Origin& other) const
    {
        return ok && other.ok && strcasecmp(scheme, other.scheme) == 0 &&
               strcasecmp(host, other.host) == 0 && std::strcmp(port, other.port) == 0;
    }
};

constexpr int kMaxRedirects = 5;

bool LogInText(RuxString* out, const AppNcsoapLogInRecord* r, bool withClientType,
               const AppNcsoapContext* c, RuxAllocator* a)
{
    return GenerateLogInRequestHC(out, r, withClientType, c->serviceVersion, a);
}
}  // namespace

// ---- Small pieces ----
const char* GetClientTypeLetter(int32_t clientType)
{
    static const char* const kLetters[] = {"M", "V", "W", "R", "L", "S", "U", "T", "X", "A", "I"};
    return clientType >= 0 && clientType < 11 ? kLetters[clientType] : "ERROR!";
}

bool PercentEncodeText(const char* text, char* output, size_t size)
{
    if (size == 0)
        return false;
    static const char kHex[] = "0123456789ABCDEF";
    size_t at = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p)
    {
        const unsigned char c = *p;
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '~' || c == '-' || c == '.' || c == '_' ||
                           c == ' ';
        const size_t need = plain ? 1 : 3;
        if (at + need > size - 1)
        {
            output[at] = '\0';
            return false;
        }
        if (plain)
            output[at++] = static_cast<char>(c);
        else
        {
            output[at++] = '%';
            output[at++] = kHex[c >> 4];
            output[at++] = kHex[c & 15];
        }
    }
    output[at] = '\0';
    return true;
}

// ---- Request texts ----
bool GenerateLogInRequestHC(RuxString* output, const AppNcsoapLogInRecord* record,
                            bool withClientType, const char* serviceVersion, RuxAllocator*)
{
    const bool cac = record->loginType == 4;
    char opener[512];
    AppNcsoapVersionedOpener(Prefix(record->loginType), serviceVersion, opener);
    const char* open = cac ? "<cac:LogInRequest>" : "<user:LogInRequest>";
    const char* close = cac ? "</cac:LogInRequest>" : "</user:LogInRequest>";
    if (!withClientType)
        return RuxStringAssignFormatted(output, "%s\n%s\n%s\n%s\n %s\n%s\n%s\n",
                                        NCSOAP_XML_DECLARATION, opener, "<soapenv:Body>", open,
                                        close, "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
    return RuxStringAssignFormatted(output, "%s\n%s\n%s\n%s\n %s%s%s\n %s\n%s\n%s\n",
                                    NCSOAP_XML_DECLARATION, opener, "<soapenv:Body>", open,
                                    cac ? "<cac:ClientType>" : "<user:ClientType>",
                                    GetClientTypeLetter(record->clientType),
                                    cac ? "</cac:ClientType>" : "</user:ClientType>", close,
                                    "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

bool GenerateLinkEndpointRequestHC(RuxString* output, const AppNcsoapLinkEndpointRecord* record,
                                   const char* serviceVersion, uint32_t featureLevel,
                                   RuxAllocator* allocator)
{
    const char* p = Prefix(record->loginType);
    char opener[512];
    AppNcsoapVersionedOpener(p, serviceVersion, opener);
    AppNcsoapEscaped eid(record->EID, allocator);
    if (!eid.ok() ||
        !RuxStringAssignFormatted(output,
                                  "%s\n%s\n%s\n<%s:LinkEndpointRequest>\n <%s:EID>%s</%s:EID>\n "
                                  "<%s:clientType>%s</%s:clientType>\n",
                                  NCSOAP_XML_DECLARATION, opener, "<soapenv:Body>", p, p, eid.c(),
                                  p, p, GetClientTypeLetter(record->clientType), p))
        return false;
    if (featureLevel == 2 || record->loginType == 4)
    {
        char model[128];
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
            AppNcsoapEscaped value(element.value, allocator);
            if (!value.ok() || !RuxStringAppendFormatted(output, "<%s:%s>%s</%s:%s>\n", p,
                                                         element.name, value.c(), p, element.name))
                return false;
        }
    }
    if (record->pak2Used == 1 &&
        !RuxStringAppendFormatted(output, "<%s:pak2>%s</%s:pak2>\n", p, "true", p))
        return false;
    return RuxStringAppendFormatted(output, "</%s:LinkEndpointRequest>\n%s\n%s\n", p,
                                    "</soapenv:Body>", "</soapenv:Envelope>") != nullptr;
}

// ---- Answers ----
bool ParseLogInResponse(const char* response, AppNcsoapLogInRecord* record, RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const NcsoapLogInResponseParam* member =
        appncsoap::ReadMember(response, allocator, &envelope, NcsoapResponsesGetLogInResponse,
                              "NcsoapResponsesGetLogInResponse() returned error!");
    bool ok = false;
    if (member)
    {
        CopyText(record->pak, NcsoapLogInResponseParamGetPak(member));
        if (const char* nm = NcsoapLogInResponseParamGetNmaddress(member))
            CopyText(record->nmAddress, nm);
        else
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "RuxStringAssignCStr() returned error for NM address!");
        if (const char* proxy = NcsoapLogInResponseParamGetProxyaddress(member))
        {
            CopyText(record->proxyAddress, proxy);
            record->proxyKind = 1;
        }
        else
            RUX_LOG_TEXT(RUX_LOG_INFO, Category(), "No Nabro proxy address in login response!");
        if (const char* reverse = NcsoapLogInResponseParamGetReverseProxy(member))
        {
            CopyText(record->reverseProxyAddress, reverse);
            record->proxyKind = 2;
        }
        else
            RUX_LOG_TEXT(RUX_LOG_INFO, Category(), "No reverse proxy address in login response!");
        if (const char* ip = NcsoapLogInResponseParamGetClientIPAddress(member))
            CopyText(record->clientIpAddress, ip);
        else
            RUX_LOG_TEXT(RUX_LOG_INFO, Category(),
                         "No client external IP address in login response!");
        if (const char* tag = NcsoapLogInResponseParamGetLoctag(member))
            CopyText(record->locationTag, tag);
        else
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                         "RuxStringAssignCStr() returned error for end point location tag!");
        if (const char* pak2 = NcsoapLogInResponseParamGetPak2(member))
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

bool ParseLinkEndpointResponse(const char* response, AppNcsoapLinkEndpointRecord* record,
                               RuxAllocator* allocator)
{
    return AppNcsoapParseEntityShape(response, allocator, NcsoapResponsesGetLinkEndpointResponse,
                                     NcsoapLinkEndpointResponseParamGetEntity,
                                     "NcsoapResponsesLinkEndpointResponse() returned error!",
                                     &record->entity);
}

// ---- Operations ----
uint32_t AppNcsoapLogIn(AppNcsoapContext* context, AppNcsoapLogInRecord* record,
                        bool withClientType)
{
    RuxString redirect;
    if (!RuxStringConstructDefault(&redirect, context->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxStringConstructDefault() returned error!");
        return APP_NCSOAP_RESULT_LOCAL_FAILURE;
    }
    struct Call
    {
        AppNcsoapLogInRecord* record;
        bool withClientType;
    } call = {record, withClientType};
    const AppNcsoapOperation operation = {
        "logIn",
        "GenerateLogInRequestHC",
        [](RuxString* out, const void* r, const AppNcsoapContext* c, RuxAllocator* a)
        {
            const auto* call = static_cast<const Call*>(r);
            return LogInText(out, call->record, call->withClientType, c, a);
        },
        "ParseLogInResponse",
        [](const char* text, void* r, RuxAllocator* a)
        { return ParseLogInResponse(text, static_cast<Call*>(r)->record, a); },
        0,
    };
    // The record has no result code: nothing maps a fault.
    const AppNcsoapResultFields fields = {&record->head.pluginResult, &record->head.httpStatus,
                                          nullptr, nullptr};
    const uint32_t result = AppNcsoapRunOperation(context, &operation, &call, &fields, &redirect);
    if (record->head.httpStatus == 302)
        RuxStrLCpy(record->redirectUrl, RuxStringCStr(&redirect), sizeof record->redirectUrl);
    RuxStringDestruct(&redirect);
    return result;
}

uint32_t AppNcsoapLinkEndpoint(AppNcsoapContext* context, AppNcsoapLinkEndpointRecord* record)
{
    const AppNcsoapOperation operation = {
        "linkEndpoint",
        "GenerateLinkEndpointRequestHC",
        [](RuxString* out, const void* r, const AppNcsoapContext* c, RuxAllocator* a)
        {
            return GenerateLinkEndpointRequestHC(out,
                                                 static_cast<const AppNcsoapLinkEndpointRecord*>(r),
                                                 c->serviceVersion, c->featureLevel, a);
        },
        "ParseLinkEndpointResponse",
        [](const char* text, void* r, RuxAllocator* a) {
            return ParseLinkEndpointResponse(text, static_cast<AppNcsoapLinkEndpointRecord*>(r), a);
        },
        0,
    };
    // The result code follows the answer alone: a fault of a failed link maps to nothing.
    const AppNcsoapResultFields fields = {&record->head.pluginResult, &record->head.httpStatus,
                                          nullptr, nullptr};
    const uint32_t result = AppNcsoapRunOperation(context, &operation, record, &fields, nullptr);
    if (result == 0)
        record->resultCode = APP_NCSOAP_RESULT_READ;
    else if (result == APP_NCSOAP_RESULT_UNREADABLE ||
             record->head.pluginResult == APP_NCSOAP_RESULT_HTTP_NOT_OK)
        record->resultCode = APP_NCSOAP_RESULT_FAILED;
    return result;
}

uint32_t DoCurlHttpGet(AppNcsoapContext* context, const char* url, uint32_t* httpStatus,
                       const char* cookie)
{
    RUX_LOG(RUX_LOG_SENT, Category(), "Getting URL = %s ", url);
    // Any letter case names the secure scheme.
    const bool secure = strncasecmp(url, "https", 5) == 0;
    CURL* curl = curl_easy_init();
    if (!curl)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "curl_easy_init() returned error!");
        return APP_NCSOAP_RESULT_NO_HANDLE;
    }
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "NabroDesktop");
    // Redirects are followed below, only within the portal's origin, so that the browser's
    // session cookie goes nowhere else.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    if (secure)
    {
        // TLS 1.2 at least with the library's ciphers; the host name is checked in every case.
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
        curl_easy_setopt(curl, CURLOPT_CAINFO, context->caFile[0] ? context->caFile : nullptr);
        curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, context->verifyPeer == 1 ? 1L : 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, url);
    size_t received = 0;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CountBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    if (context->webProxyAddress[0])
    {
        curl_easy_setopt(curl, CURLOPT_PROXY, context->webProxyAddress);
        if (context->webProxyPort[0])
            curl_easy_setopt(curl, CURLOPT_PROXYPORT,
                             std::strtol(context->webProxyPort, nullptr, 10));
        if (context->webProxyUserName[0])
        {
            char userPass[sizeof context->webProxyUserName + sizeof context->webProxyPassword];
            RuxStrLCpy(userPass, context->webProxyUserName, sizeof userPass);
            RuxStrLCat(userPass, ":", sizeof userPass);
            RuxStrLCat(userPass, context->webProxyPassword, sizeof userPass);
            // libcurl asks the proxy first: Basic goes only to a proxy that offers it.
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH,
                             static_cast<unsigned long>(CURLAUTH_NTLM | CURLAUTH_BASIC));
            curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, userPass);
            std::memset(userPass, 0, sizeof userPass);
        }
    }
    if (cookie && cookie[0])
        curl_easy_setopt(curl, CURLOPT_COOKIE, cookie);
    else
        RUX_LOG_TEXT(RUX_LOG_INFO, Category(), "cookie is not set");

    const Origin origin(url);
    uint32_t result = 0;
    for (int hop = 0;; ++hop)
    {
        char* current = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &current);
        RUX_LOG(RUX_LOG_SENT, Category(), "URL = %s", hop == 0 || !current ? url : current);
        const CURLcode performed = curl_easy_perform(curl);
        if (performed != CURLE_OK)
        {
            if (context->webProxyAddress[0])
                RUX_LOG(RUX_LOG_WARNING, Category(),
                        "Got result code \"%s\" for url = %s, while using Web Proxy %s",
                        curl_easy_strerror(performed), url, context->webProxyAddress);
            else
                RUX_LOG(RUX_LOG_WARNING, Category(), "Got result code \"%s\" for url = %s",
                        curl_easy_strerror(performed), url);
            result = performed;
            break;
        }
        long status = 0;
        const CURLcode info = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (info != CURLE_OK)
        {
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "curl_easy_getinfo(...CURLINFO_RESPONSE_CODE...) returned %s and %d!",
                    curl_easy_strerror(info), 0);
            *httpStatus = 1;
            result = info;
            break;
        }
        *httpStatus = static_cast<uint32_t>(status);
        char* location = nullptr;
        if (status < 300 || status > 399 || hop >= kMaxRedirects ||
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location)
            break;
        const Origin target(location);
        if (!origin.Same(target))
        {
            RUX_LOG(RUX_LOG_WARNING, Category(),
                    "Redirect to %s not followed: it leaves the portal's origin", location);
            break;
        }
        curl_easy_setopt(curl, CURLOPT_URL, location);
    }
    curl_easy_cleanup(curl);
    return result;
}

uint32_t AppNcsoapBrowserBasedLinkEndpoint(AppNcsoapContext* context,
                                           const AppNcsoapBrowserLinkRecord* record,
                                           uint32_t* httpStatus)
{
    // The query values are encoded: the build tag holds spaces and "$", and the identifier comes
    // from a web page.
    char* id = curl_easy_escape(nullptr, record->EID, 0);
    char* version = curl_easy_escape(nullptr, record->applicationVersion, 0);
    RuxString url;
    const bool made =
        id && version &&
        RuxStringConstructFormatted(
            &url, context->allocator, "%s/linkendpoint.ajax?id=%s&version=%s&clientType=%s",
            record->portalAddress, id, version, GetClientTypeLetter(record->clientType));
    curl_free(id);
    curl_free(version);
    if (!made)
        return APP_NCSOAP_RESULT_LOCAL_FAILURE;
    const uint32_t result = DoCurlHttpGet(context, RuxStringCStr(&url), httpStatus, record->cookie);
    RuxStringDestruct(&url);
    if (*httpStatus != 200)
        RUX_LOG(RUX_LOG_ERROR, Category(), "Browser link answered HTTP status %u",
                static_cast<unsigned>(*httpStatus));
    return result;
}
