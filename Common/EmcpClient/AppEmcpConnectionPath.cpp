// The START handling: the start parameters become the connect request, the connection ladder
// chooses the path towards the manager, and the endpoint client is built, addressed and started.

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AppEmcpInternal.h"

namespace
{
constexpr uint16_t kDefaultPort = 443;
constexpr uint32_t kDefaultHeartbeatTimeout = 40;
constexpr size_t kReverseProxyAddressMax = 127;
constexpr size_t kWebProxyHostMax = 256;
const RuxTime kConnectFailedDelay = RuxTimeFromSeconds(1);

RuxLogCategory Category()
{
    return AppEmcpGetLogCategory();
}

bool Given(const char* text)
{
    return text && *text;
}

// The decimal port of a text; no text, 0 or a text that is no port gives 443.
uint16_t PortOrDefault(const char* text)
{
    if (!Given(text))
        return kDefaultPort;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value == 0 || value > 65535)
        return kDefaultPort;
    return static_cast<uint16_t>(value);
}

uint32_t CompatibilityMode(const char* portalVersion)
{
    if (!Given(portalVersion))
        return 214;
    if (std::strstr(portalVersion, "2.0."))
        return 204;
    if (std::strstr(portalVersion, "2.1.") || std::strstr(portalVersion, "2.2."))
        return 214;
    return 0;
}

// Only a leading scheme goes: a host that merely contains the text keeps it.
const char* WithoutScheme(const char* address)
{
    if (strncasecmp(address, "https://", 8) == 0)
        return address + 8;
    if (strncasecmp(address, "http://", 7) == 0)
        return address + 7;
    return address;
}

// Every string of the request starts constructed (empty), so a release is always safe.
RuxString* AllStrings(AppEmcpConnectRequest* r, size_t index)
{
    RuxString* strings[] = {&r->managerAddress,  &r->nabroProxyAddress,   &r->reverseProxyAddress,
                            &r->webProxyAddress, &r->webProxyCredentials, &r->caList,
                            &r->managerId,       &r->locationTag,         &r->scriptUrl,
                            &r->destUrl,         &r->systemVersion,       &r->externalAddress,
                            &r->serverException};
    return index < sizeof strings / sizeof strings[0] ? strings[index] : nullptr;
}

bool Assign(RuxString* string, const char* text, const char* what)
{
    if (RuxStringAssignCStr(string, text))
        return true;
    RUX_LOG(RUX_LOG_ERROR, Category(),
            "AppEmcpClientStart: RuxStringConstructCStr() returned error for %s", what);
    return false;
}

// Copies a text that may be absent.
bool Optional(RuxString* string, bool* present, const char* text, const char* what)
{
    *present = Given(text);
    return !*present || Assign(string, text, what);
}

const char* Text(const RuxString* string, bool present)
{
    return present ? RuxStringCStr(string) : nullptr;
}

const RuxString* StringOrNull(const RuxString* string, bool present)
{
    return present && !RuxStringEmpty(string) ? string : nullptr;
}

// Discovery for one destination: true when a web proxy was found (host and port written).
bool Discover(const AppEmcpConnectRequest* request, const char* destination, int32_t flags,
              AppEmcpPathDecision* decision)
{
    const bool script = request->serverDiscoveryFlags != 0 || request->proxyDiscoveryFlags != 0;
    const AppEmcpWebProxySearch search{
        destination ? destination : "",
        script && request->hasScriptUrl ? RuxStringCStr(&request->scriptUrl) : "", flags,
        RuxStringCStr(&request->webProxyAddress), request->webProxyPort};
    char host[kWebProxyHostMax + 1] = {};
    const uint16_t port = request->lookup(request->lookupData, &search, host, sizeof host);
    if (port == 0)
        return false;
    std::snprintf(decision->webProxyHost, sizeof decision->webProxyHost, "%s", host);
    decision->webProxyPort = port;
    return true;
}

const char* ProxyAddress(const AppEmcpConnectRequest* request)
{
    return request->proxyType == APP_EMCP_PROXY_NABRO
               ? Text(&request->nabroProxyAddress, request->hasNabroProxyAddress)
               : Text(&request->reverseProxyAddress, request->hasReverseProxyAddress);
}

// Use WP for the proxy address: discovery with the proxy flags when they are set.
bool WebProxyForProxy(const AppEmcpConnectRequest* request, AppEmcpPathDecision* decision)
{
    if (request->proxyDiscoveryFlags == 0)
        return false;
    const char* address = ProxyAddress(request);
    if (!Discover(request, address, request->proxyDiscoveryFlags, decision))
        return false;
    RUX_LOG(RUX_LOG_DEBUG, Category(), "WP used for VP: %s", address ? address : "");
    return true;
}
}  // namespace

bool AppEmcpConnectRequestBuild(AppEmcpConnectRequest* r, const AppEmcpClientStartParams* p,
                                RuxAllocator* allocator)
{
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    size_t built = 0;
    for (RuxString* s; (s = AllStrings(r, built)) != nullptr; ++built)
        if (!RuxStringConstructDefault(s, allocator))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "AppEmcpClientStart: RuxStringConstructDefault() returned error");
            for (size_t i = 0; i < built; ++i) RuxStringDestruct(AllStrings(r, i));
            return false;
        }
    const auto fail = [&]()
    {
        AppEmcpConnectRequestRelease(r);
        return false;
    };
    if (!Given(p->managerAddress))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "NULL parameter error!");
        return fail();
    }
    if (!Assign(&r->managerAddress, p->managerAddress, "manager address"))
        return fail();
    r->proxyType = p->proxyType;
    if (!Optional(&r->nabroProxyAddress, &r->hasNabroProxyAddress, p->nabroProxyAddress,
                  "NabroProxy address"))
        return fail();
    r->nabroProxyPort = PortOrDefault(p->nabroProxyPort);
    r->nabroProxyTls = p->nabroProxyTls;
    if (Given(p->reverseProxyAddress))
    {
        char kept[kReverseProxyAddressMax + 1];
        std::snprintf(kept, sizeof kept, "%s", p->reverseProxyAddress);
        r->hasReverseProxyAddress = true;
        if (!Assign(&r->reverseProxyAddress, WithoutScheme(kept), "reverse proxy address"))
            return fail();
    }
    r->reverseProxyPort = PortOrDefault(p->reverseProxyPort);
    r->reverseProxyTls = p->reverseProxyTls;
    const bool webProxy = Given(p->webProxyAddress);
    if (webProxy && !Assign(&r->webProxyAddress, p->webProxyAddress, "web proxy address"))
        return fail();
    r->webProxyPort = webProxy ? PortOrDefault(p->webProxyPort) : 0;
    if (Given(p->webProxyUserName) || Given(p->webProxyPassword))
    {
        if (!RuxStringAssignFormatted(&r->webProxyCredentials, "%s:%s",
                                      p->webProxyUserName ? p->webProxyUserName : "",
                                      p->webProxyPassword ? p->webProxyPassword : ""))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                         "AppEmcpClientStart: RuxStringAssignFormatted() returned error");
            return fail();
        }
    }
    if (webProxy && r->webProxyPort == 443)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Enabled TLS for WebProxy");
        r->webProxyTls = true;
    }
    else
    {
        r->webProxyTls = p->webProxyTls;
    }
    if (!Optional(&r->caList, &r->hasCaList, p->caList, "CA list"))
        return fail();
    if (!Optional(&r->managerId, &r->hasManagerId, p->managerId, "NM ID"))
        return fail();
    if (r->hasManagerId)
        RUX_LOG(RUX_LOG_DEBUG, Category(), "App EMCP Client Start with NM ID = %s", p->managerId);
    if (!Optional(&r->locationTag, &r->hasLocationTag, p->locationTag, "location tag"))
        return fail();
    if (r->hasLocationTag)
        RUX_LOG(RUX_LOG_DEBUG, Category(), "App EMCP Client Start with location tag = %s",
                p->locationTag);
    r->verifyServer = p->verifyServer;
    if (!p->verifyServer && Given(p->serverCertificateFingerprint) &&
        !Assign(&r->serverException, p->serverCertificateFingerprint, "certificate exception"))
        return fail();
    r->forceProxy = (Given(p->nabroProxyAddress) || Given(p->reverseProxyAddress)) && p->forceProxy;
    r->serverDiscoveryFlags = p->serverDiscovery ? p->serverDiscovery->discoveryMethods : 0;
    r->proxyDiscoveryFlags = p->proxyDiscovery ? p->proxyDiscovery->discoveryMethods : 0;
    const AppWpadWebProxyQuery* discovery = p->serverDiscovery;
    if (r->proxyDiscoveryFlags != 0 && r->serverDiscoveryFlags == 0)
        discovery = p->proxyDiscovery;
    if (discovery)
    {
        if (!Optional(&r->scriptUrl, &r->hasScriptUrl, discovery->scriptUrl, "scriptUrl") ||
            !Optional(&r->destUrl, &r->hasDestUrl, discovery->destination, "destURL"))
            return fail();
    }
    r->preferredPath = p->preferredPath;
    if (!Optional(&r->systemVersion, &r->hasSystemVersion, p->systemVersion, "system version"))
        return fail();
    r->heartbeatTimeout = p->heartbeatTimeout == 0 ? kDefaultHeartbeatTimeout : p->heartbeatTimeout;
    r->compatibilityMode = CompatibilityMode(p->portalVersion);
    if (!Optional(&r->externalAddress, &r->hasExternalAddress, p->externalAddress,
                  "external address"))
        return fail();
    r->precedence = p->precedence;
    r->lookup = EmcpClientFindWebProxy;
    r->lookupData = nullptr;
    return true;
}

void AppEmcpConnectRequestRelease(AppEmcpConnectRequest* request)
{
    for (size_t i = 0; AllStrings(request, i); ++i) RuxStringDestruct(AllStrings(request, i));
}

bool AppEmcpChoosePath(AppEmcpConnectRequest* request, AppEmcpPathDecision* decision)
{
    std::memset(decision, 0, sizeof *decision);
    bool useWebProxy = false;
    for (;;)
    {
        if (request->forceProxy)
        {
            RUX_LOG(RUX_LOG_DEBUG, Category(), "Connection state: %i, force proxy",
                    static_cast<int>(request->preferredPath));
            if (request->preferredPath == 3)
            {
                RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(),
                             "state 3 is not used for force proxy - back to step 1");
                request->preferredPath = 1;
            }
            useWebProxy = WebProxyForProxy(request, decision);
            if (request->preferredPath != 2)
                break;
            if (useWebProxy)
            {
                useWebProxy = false;
                break;
            }
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "No WP, falling back to beginning");
            request->preferredPath = 1;
            continue;
        }
        const uint32_t path = request->preferredPath;
        if (path == 1 || path == 2)
        {
            RUX_LOG(RUX_LOG_DEBUG, Category(), "Connection state: %i", static_cast<int>(path));
            bool found = false;
            if (request->serverDiscoveryFlags != 0)
            {
                const char* dest = Text(&request->destUrl, request->hasDestUrl);
                found = Discover(request, dest, request->serverDiscoveryFlags, decision);
                if (found)
                    RUX_LOG(RUX_LOG_DEBUG, Category(), "WP used for server: %s", dest ? dest : "");
            }
            useWebProxy = found;
            if ((found && path == 1) || (!found && path == 2))
            {
                if (request->proxyType != APP_EMCP_PROXY_NONE)
                {
                    useWebProxy = WebProxyForProxy(request, decision);
                    break;
                }
                if (path == 2)
                {
                    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "No VP, falling back to beginning");
                    request->preferredPath = 1;
                    continue;
                }
                break;  // the web proxy straight to the manager
            }
            useWebProxy = false;
            request->proxyType = APP_EMCP_PROXY_NONE;
            break;
        }
        if (path == 3)
        {
            RUX_LOG(RUX_LOG_DEBUG, Category(), "Connection state: %i", static_cast<int>(path));
            if (request->proxyType != APP_EMCP_PROXY_NONE && request->proxyDiscoveryFlags != 0)
            {
                const char* address = ProxyAddress(request);
                if (Discover(request, address, request->proxyDiscoveryFlags, decision))
                {
                    RUX_LOG(RUX_LOG_DEBUG, Category(), "WP required but not used for VP: %s",
                            address ? address : "");
                    useWebProxy = false;
                    break;
                }
            }
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Third attempt falling back to beginning");
            request->preferredPath = 1;
            continue;
        }
        RUX_LOG(RUX_LOG_ERROR, Category(), "Bad preferredPath: %i", static_cast<int>(path));
        return false;
    }
    decision->proxyType = request->proxyType;
    decision->useWebProxy = useWebProxy;
    if (!useWebProxy)
    {
        decision->webProxyHost[0] = '\0';
        decision->webProxyPort = 0;
    }
    decision->connectionType =
        useWebProxy ? APP_EMCP_CONNECTION_WEB_PROXY : APP_EMCP_CONNECTION_DIRECT;
    const bool nabro = request->proxyType == APP_EMCP_PROXY_NABRO && request->hasNabroProxyAddress;
    const bool reverse =
        request->proxyType == APP_EMCP_PROXY_REVERSE && request->hasReverseProxyAddress;
    if (nabro || reverse)
        decision->connectionType =
            useWebProxy ? APP_EMCP_CONNECTION_WEB_PROXY_AND_PROXY : APP_EMCP_CONNECTION_PROXY;
    return true;
}

void AppEmcpFillProxyInfo(AppEmcpConnectRequest* request, const AppEmcpPathDecision* decision,
                          RuxCsProxyInfo* info, RuxString* webProxyHost)
{
    std::memset(info, 0, sizeof *info);
    const RuxString* caList = StringOrNull(&request->caList, request->hasCaList);
    if (decision->useWebProxy)
    {
        (void)RuxStringAssignCStr(webProxyHost, decision->webProxyHost);
        info->webProxyHost = webProxyHost;
        info->webProxyPort = decision->webProxyPort;
        info->webProxyCredentials =
            RuxStringEmpty(&request->webProxyCredentials) ? nullptr : &request->webProxyCredentials;
        info->webProxyUseTls = decision->webProxyPort == 443;
    }
    if (decision->proxyType == APP_EMCP_PROXY_NABRO && request->hasNabroProxyAddress)
    {
        info->mediaProxyHost = &request->nabroProxyAddress;
        info->mediaProxyPort = request->nabroProxyPort;
        info->mediaProxyUseTls = request->nabroProxyTls;
        info->mediaProxyCaList = request->nabroProxyTls ? caList : nullptr;
    }
    else if (decision->proxyType == APP_EMCP_PROXY_REVERSE && request->hasReverseProxyAddress)
    {
        info->reverseProxyHost = &request->reverseProxyAddress;
        info->reverseProxyPort = request->reverseProxyPort;
        info->reverseProxyUseTls = request->reverseProxyTls;
        info->reverseProxyCaList = request->reverseProxyTls ? caList : nullptr;
    }
}

uint16_t EmcpClientFindWebProxy(void*, const AppEmcpWebProxySearch* search, char* host,
                                size_t hostSize)
{
    AppWpadWebProxy answer;
    std::memset(&answer, 0, sizeof answer);
    std::snprintf(answer.address, kWebProxyHostMax + 1, "%s",
                  search->configuredHost ? search->configuredHost : "");
    if (search->configuredPort != 0)
        std::snprintf(answer.port, sizeof answer.port, "%u",
                      static_cast<unsigned>(search->configuredPort));
    AppWpadWebProxyQuery query;
    AppWpadInitWebProxyQuery(&query, search->destination, search->scriptUrl,
                             search->discoveryMethods);
    if (!AppWpadGetWebProxy(&query, &answer))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "EmcpClientStart:AppWpadGetWebProxy() returned error!");
        return 0;
    }
    if (answer.accessMethod != APP_WPAD_ACCESS_PROXY)
        return 0;
    answer.address[sizeof answer.address - 1] = '\0';
    std::snprintf(host, hostSize, "%s", answer.address);
    answer.port[sizeof answer.port - 1] = '\0';
    const unsigned long port = std::strtoul(answer.port, nullptr, 10);
    return port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

void EmcpClientStart(AppEmcpClient* client, AppEmcpConnectRequest* request)
{
    RuxAllocator* allocator = client->allocator;
    const auto release = [&]()
    {
        AppEmcpConnectRequestRelease(request);
        RuxAllocatorDeallocate(allocator, request, sizeof *request);
    };
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "EMCP Client Start event");
    if (client->endpointClient.load())
    {
        release();
        return;
    }
    AppEmcpUpdateState(client, APP_EMCP_STATE_CONNECTING);
    if (request->hasManagerId)
        RUX_LOG(RUX_LOG_INFO, Category(), "Connecting to NabroManager %s with NM ID %s",
                RuxStringCStr(&request->managerAddress), RuxStringCStr(&request->managerId));
    else
        RUX_LOG(RUX_LOG_INFO, Category(),
                "Connecting to NabroManager %s with a null NM ID (2.0.4 NM)",
                RuxStringCStr(&request->managerAddress));
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Using endpoint ID: %s", RuxStringCStr(&client->endpointId));
    client->connectionType.store(APP_EMCP_CONNECTION_DIRECT);

    AppEmcpPathDecision decision;
    if (!AppEmcpChoosePath(request, &decision))
    {
        AppEmcpUpdateState(client, APP_EMCP_STATE_IDLE);
        release();
        return;
    }
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Trying VP: %i, UseWP: %i",
            static_cast<int>(decision.proxyType), decision.useWebProxy ? 1 : 0);
    RuxString webProxyHost;
    if (!RuxStringConstructDefault(&webProxyHost, allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxStringConstructDefault() returned error");
        AppEmcpUpdateState(client, APP_EMCP_STATE_IDLE);
        release();
        return;
    }
    RuxCsProxyInfo info;
    AppEmcpFillProxyInfo(request, &decision, &info, &webProxyHost);
    const int webTls = request->webProxyTls ? 1 : 0;
    const char* proxyHost = info.mediaProxyHost     ? RuxStringCStr(info.mediaProxyHost)
                            : info.reverseProxyHost ? RuxStringCStr(info.reverseProxyHost)
                                                    : "";
    switch (decision.connectionType)
    {
        case APP_EMCP_CONNECTION_WEB_PROXY_AND_PROXY:
            if (info.mediaProxyHost)
                RUX_LOG(RUX_LOG_INFO, Category(),
                        "Connecting to NM through Web proxy %s:%d and NabroProxy %s:%d. TLS for "
                        "WebProxy = %d and NabroProxy = %d",
                        decision.webProxyHost, decision.webProxyPort, proxyHost,
                        info.mediaProxyPort, webTls, info.mediaProxyUseTls ? 1 : 0);
            else
                RUX_LOG(RUX_LOG_INFO, Category(),
                        "Connecting to NM through Web proxy %s:%d and ReverseProxy %s:%d. TLS for "
                        "WebProxy = %d and ReverseProxy = %d",
                        decision.webProxyHost, decision.webProxyPort, proxyHost,
                        info.reverseProxyPort, webTls, info.reverseProxyUseTls ? 1 : 0);
            break;
        case APP_EMCP_CONNECTION_WEB_PROXY:
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "Connecting to NM using WebProxy %s:%d. TLS for WebProxy = %d",
                    decision.webProxyHost, decision.webProxyPort, webTls);
            break;
        case APP_EMCP_CONNECTION_PROXY:
            if (info.mediaProxyHost)
                RUX_LOG(RUX_LOG_INFO, Category(),
                        "Connecting to NM using NabroProxy %s:%d. TLS for NabroProxy = %d",
                        proxyHost, info.mediaProxyPort, info.mediaProxyUseTls ? 1 : 0);
            else
                RUX_LOG(RUX_LOG_INFO, Category(),
                        "Connecting to NM using ReverseProxy %s:%d. TLS for ReverseProxy = %d",
                        proxyHost, info.reverseProxyPort, info.reverseProxyUseTls ? 1 : 0);
            break;
        default:
            RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Connecting to NM using direct path");
            break;
    }
    client->connectionType.store(decision.connectionType);

    auto* epClient =
        static_cast<RuxCsEpClient*>(RuxAllocatorAllocate(allocator, sizeof(RuxCsEpClient)));
    if (!epClient)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "RuxAllocatorAllocate() returned error!");
        RuxStringDestruct(&webProxyHost);
        client->connectionType.store(APP_EMCP_CONNECTION_NONE);
        AppEmcpUpdateState(client, APP_EMCP_STATE_IDLE);
        release();
        return;
    }
    RUX_LOG_TEXT(RUX_LOG_DEBUG, Category(), "Calling RuxCsEpClientConstruct()");
    (void)RuxCsEmcpSetCompatibilityMode(request->compatibilityMode);
    RUX_LOG(RUX_LOG_INFO, Category(), "... Tls debug: nabroProxyUseTls:%d",
            info.mediaProxyUseTls ? 1 : 0);
    const bool tls = request->hasCaList;
    const RuxCsEpClientSettings settings{
        StringOrNull(&request->systemVersion, request->hasSystemVersion),
        &client->endpointId,
        nullptr,
        StringOrNull(&request->locationTag, request->hasLocationTag),
        StringOrNull(&request->externalAddress, request->hasExternalAddress),
        nullptr,
        request->heartbeatTimeout,
        &info,
        request->precedence,
        tls};
    bool constructed = false;
    bool started = false;
    if (!RuxCsEpClientConstruct(epClient, &settings, AppEmcpClientCallbacks(), client))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                     "EP Client could not be started - RuxCsEpClientConstruct failed");
    }
    else
    {
        constructed = true;
        // The first accepted join changes no status (it starts as OK): registration is told
        // through statusChanged only with this on.
        RuxCsEpClientReportAcceptedJoins(epClient, true);
        client->endpointClient.store(epClient);
        const RuxString* nmId = StringOrNull(&request->managerId, request->hasManagerId);
        if (tls)
        {
            // The manager's host name is always checked, and its chain unless a stored exception
            // names the certificate: the access key goes only to that manager.
            const bool excepted = RuxStringLength(&request->serverException) > 0;
            if (!RuxCsEpClientSetNmServerException(epClient,
                                                   excepted ? &request->serverException : nullptr))
                RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                             "Could not set secured NabroManager address");
            else if (!RuxCsEpClientChangeNmAddressSecure(epClient, nmId, &request->managerAddress,
                                                         &request->caList, nullptr, nullptr,
                                                         nullptr))
                RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                             "Could not set secured NabroManager address");
            else
                started = true;
        }
        else if (!RuxCsEpClientChangeNmAddress(epClient, nmId, &request->managerAddress))
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Could not set NabroManager address");
        }
        else
        {
            started = true;
        }
    }
    if (started)
    {
        client->startTime.store(RuxTimeGetCurrentWallTime());
        (void)RuxCsEpClientStart(epClient);
    }
    else
    {
        {
            RuxMutexGuard guard(&client->endpointClientLock);
            client->endpointClient.store(nullptr);
        }
        if (constructed)
            RuxCsEpClientDestruct(epClient);
        RuxAllocatorDeallocate(allocator, epClient, sizeof *epClient);
        client->connectionType.store(APP_EMCP_CONNECTION_NONE);
        AppEmcpUpdateState(client, APP_EMCP_STATE_IDLE);
    }
    RuxStringDestruct(&webProxyHost);
    release();
    if (!started)
    {
        RuxThreadSleep(kConnectFailedDelay);
        AppEmcpReportEvent(client, APP_EMCP_EVENT_CONNECT_FAILED, nullptr, 0);
    }
}
