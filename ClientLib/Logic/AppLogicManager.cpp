// The manager connection: the EMCP client's start parameters, the connection-path cycle, the
// manager state the desktop program sees, and the web-proxy configuration for a destination.

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <mutex>

#include "AppCertificateStore.h"
#include "AppConfiguration.h"
#include "AppEmcpClient.h"
#include "AppLogic.h"
#include "AppLogicAppObj.h"
#include "AppLogicCall.h"
#include "AppLogicInternal.h"
#include "AppLogicNcap.h"
#include "AppLogicSession.h"
#include "AppWpad.h"
#include "NabroClientCodes.h"
#include "NabroClientValues.h"
#include "RuxAppRenderer.h"
#include "RuxMutex.h"
#include "RuxString.h"

namespace
{
constexpr size_t kManagerAddressLimit = 135;

const char* ManagerStateName(uint32_t state)
{
    switch (state)
    {
        case MANAGER_STATE_INACTIVE:
            return "Inactive";
        case MANAGER_STATE_REGISTERED:
            return "Registered";
        case MANAGER_STATE_ACTIVE:
            return "Active";
        default:
            return "<Unknown>";
    }
}

void CopyManagerText(char* out, size_t size, const char* text)
{
    strncpy(out, text ? text : "", size - 1);
    out[size - 1] = '\0';
}

// The host of a portal address: scheme, user part, port and path dropped.
void HostOf(const char* address, char* out, size_t size)
{
    const char* begin = strstr(address, "://");
    begin = begin ? begin + 3 : address;
    if (const char* at = strchr(begin, '@'); at && at < begin + strcspn(begin, "/"))
        begin = at + 1;
    size_t length = strcspn(begin, ":/;?#");
    if (length > size - 1)
        length = size - 1;
    memcpy(out, begin, length);
    out[length] = '\0';
}
}  // namespace

uint8_t AppLogicGetPortalFeature(AppLogic* logic, uint32_t feature, uint8_t fallback)
{
    constexpr uint32_t kTlsTunneling = 6, kCdrVersion21 = 11;
    const bool strict = feature == kTlsTunneling || feature == kCdrVersion21;
    const bool guest = AppLogicIsGuestSession(logic);
    const bool valid =
        guest ? logic->guestPortalFeaturesValid.load() : logic->userPortalFeaturesValid.load();
    if (!valid)
    {
        if (guest)
            return strict ? 0 : fallback;
        if (feature == kTlsTunneling)
            return logic->configuration &&
                           AppConfigurationIsNabroProxyTlsEnabled(logic->configuration)
                       ? 1
                       : 0;
        return fallback;
    }
    std::lock_guard<std::mutex> guard(logic->textLock);
    const NabroClientPortalFeatureList& list =
        guest ? logic->guestPortalFeatures : logic->userPortalFeatures;
    const uint32_t count = list.count < 16 ? list.count : 16;
    for (uint32_t i = 0; i < count; ++i)
        if (list.features[i].feature == feature)
            return list.features[i].enabled;
    return strict ? 0 : fallback;
}

bool IsNabroProxyTlsEnabled(AppLogic* logic)
{
    const bool enabled = AppLogicGetPortalFeature(logic, 6, 0) != 0;
    RUX_LOG_TEXT(
        RUX_LOG_DEBUG, AppLogicCategory(),
        enabled ? "... Tls debug: Tls is enabled..." : "... Tls debug: Tls is disabled...");
    return enabled;
}

void SubscribeEvent(AppLogic* logic, uint32_t state)
{
    logic->managerState = state;
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "NabroManager connection status is %s",
            ManagerStateName(state));
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_SUBSCRIBING, &state, sizeof state);
}

void SetNextEmcpConnectionPath(AppLogic* logic)
{
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "In state: %i",
            static_cast<int>(logic->emcpPathState));
    switch (logic->emcpPathState)
    {
        case 0:
        case 3:
            logic->emcpPathState = 1;
            break;
        case 1:
            logic->emcpPathState = 2;
            break;
        case 2:
            logic->emcpPathState = 3;
            break;
        default:
            logic->emcpPathState = 0;
            break;
    }
    if (logic->emcpPathState != 0)
        logic->emcpPathChosen = true;
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Out state: %i",
            static_cast<int>(logic->emcpPathState));
}

bool LogicResetEmcp(AppLogic* logic)
{
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "NabroManager connection path reset");
    logic->networkChanged = false;
    logic->emcpConnectionKind = 0;
    logic->emcpPathChosen = false;
    logic->emcpPathState = 0;
    logic->emcpRetryCount = 0;
    SetNextEmcpConnectionPath(logic);
    SubscribeEvent(logic, logic->managerState.load() == MANAGER_STATE_ACTIVE
                              ? MANAGER_STATE_REGISTERED
                              : MANAGER_STATE_INACTIVE);
    return LogicRestartEmcp(logic);
}

void GetConfiguredProxyAddresses(AppLogic* logic, char* proxyHost, char* proxyPort,
                                 char* reverseHost, char* reversePort, uint32_t* type)
{
    proxyHost[0] = proxyPort[0] = reverseHost[0] = reversePort[0] = '\0';
    *type = 0;
    {
        RuxMutexGuard guard(&logic->sessionMutex);
        const NabroClientSignedInRecord& s = logic->currentSignIn;
        if (s.guestLogin)
        {
            if (s.proxyEntryCount > 7)
                return;
            *type = s.proxyKind;
            if (s.proxyKind == 1)
            {
                CopyManagerText(proxyHost, 128, s.proxyHosts[0]);
                CopyManagerText(proxyPort, 8, s.proxyPorts[0]);
            }
            else if (s.proxyKind == 2)
            {
                CopyManagerText(reverseHost, 128, s.reverseProxyHosts[0]);
                CopyManagerText(reversePort, 8, s.reverseProxyPorts[0]);
            }
            return;
        }
    }
    AppConfiguration* configuration = logic->configuration;
    if (!configuration)
        return;
    if (uint32_t count = AppConfigurationGetNumNabroProxies(configuration))
    {
        // An index outside the list selects the first entry.
        uint32_t index = AppConfigurationGetCurrentNabroProxy(configuration);
        if (index >= count)
            index = 0;
        char entry[256];
        CopyManagerText(entry, sizeof entry, AppConfigurationGetNabroProxyAt(configuration, index));
        if (char* colon = strchr(entry, ':'))
        {
            *colon = '\0';
            CopyManagerText(proxyHost, 128, entry);
            CopyManagerText(proxyPort, 8, colon + 1);
        }
        else
        {
            CopyManagerText(proxyHost, 128, entry);
            CopyManagerText(proxyPort, 8, "443");
        }
        *type = 1;
        return;
    }
    if (AppConfigurationGetNumReverseProxies(configuration))
    {
        char entry[256];
        CopyManagerText(entry, sizeof entry, AppConfigurationGetReverseProxyAt(configuration, 0));
        size_t scheme = 0;
        if (strstr(entry, "https") || strstr(entry, "HTTPS"))
            scheme = 8;
        else if (strstr(entry, "http") || strstr(entry, "HTTP"))
            scheme = 7;
        if (scheme > strlen(entry))
            scheme = strlen(entry);
        if (char* colon = strchr(entry + scheme, ':'))
        {
            *colon = '\0';
            CopyManagerText(reverseHost, 128, entry);
            CopyManagerText(reversePort, 8, colon + 1);
        }
        else
        {
            CopyManagerText(reverseHost, 128, entry);
            CopyManagerText(reversePort, 8, "443");
        }
        *type = 2;
    }
}

bool AppLogicCollectWebProxyConfiguration(AppLogic* logic, AppWpadWebProxyQuery* query,
                                          AppWpadWebProxy* settings, const char* destination)
{
    if (!logic || !query || !settings || !destination || !destination[0])
        return false;
    memset(query, 0, sizeof *query);
    memset(settings, 0, sizeof *settings);
    AppConfiguration* configuration = logic->configuration;
    if (!configuration)
        return false;
    const uint32_t bits = AppConfigurationGetProxySettings(configuration);
    int32_t methods = 0;
    char script[sizeof query->scriptUrl] = "";
    if (bits & 0x20)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                     "Webproxy configuration is to follow manually configured setting");
        if (bits & 0x200)
            methods |= APP_WPAD_METHOD_AUTO_DETECT;
        if (bits & 0x400)
        {
            methods |= APP_WPAD_METHOD_SCRIPT_URL;
            CopyManagerText(script, sizeof script,
                            AppConfigurationGetWebProxyScriptUrl(configuration));
        }
        if (bits & 0x800)
        {
            methods |= APP_WPAD_METHOD_CONFIGURED;
            CopyManagerText(settings->address, sizeof settings->address,
                            AppConfigurationGetWebProxyAddress(configuration));
            CopyManagerText(settings->port, sizeof settings->port,
                            AppConfigurationGetWebProxyPort(configuration));
        }
    }
    else
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                     "Webproxy configuration is to follow OS or IE setting");
        if (bits & 0x40)
            methods |= APP_WPAD_METHOD_AUTO_DETECT;
        if (bits & 0x80)
        {
            methods |= APP_WPAD_METHOD_SCRIPT_URL;
            CopyManagerText(script, sizeof script,
                            AppConfigurationGetOsWebProxyScriptUrl(configuration));
        }
        // No exception list is configured here, so the explicit server applies to every host.
        if (bits & 0x100)
        {
            methods |= APP_WPAD_METHOD_CONFIGURED;
            CopyManagerText(settings->address, sizeof settings->address,
                            AppConfigurationGetOsWebProxyAddress(configuration));
            CopyManagerText(settings->port, sizeof settings->port,
                            AppConfigurationGetOsWebProxyPort(configuration));
        }
    }
    if (!AppWpadGetWebProxyUsernamePassword(settings))
    {
        CopyManagerText(settings->userName, sizeof settings->userName,
                        AppConfigurationGetWebProxyUsername(configuration));
        CopyManagerText(settings->password, sizeof settings->password,
                        AppConfigurationGetWebProxyPassword(configuration));
    }
    AppWpadInitWebProxyQuery(query, destination, script, methods);
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(),
            "Web proxy for %s: user %s, script %s, methods %d, proxy settings 0x%x, proxy %s:%s",
            destination, settings->userName, script, static_cast<int>(methods), bits,
            settings->address, settings->port);
    return methods != 0;
}

bool AppLogicIsWebProxyConfigured(AppLogic* logic)
{
    AppConfiguration* configuration = logic ? logic->configuration : nullptr;
    if (!configuration)
        return false;
    const uint32_t bits = AppConfigurationGetProxySettings(configuration);
    if (!(bits & 0x8))
        return false;
    auto filled = [](const char* text) { return text && text[0]; };
    bool method;
    if (bits & 0x10)
        method = (bits & 0x40) ||
                 ((bits & 0x80) && filled(AppConfigurationGetOsWebProxyScriptUrl(configuration))) ||
                 ((bits & 0x100) && filled(AppConfigurationGetOsWebProxyAddress(configuration)) &&
                  filled(AppConfigurationGetOsWebProxyPort(configuration)));
    else
        method = (bits & 0x200) ||
                 ((bits & 0x400) && filled(AppConfigurationGetWebProxyScriptUrl(configuration))) ||
                 ((bits & 0x800) && filled(AppConfigurationGetWebProxyAddress(configuration)) &&
                  filled(AppConfigurationGetWebProxyPort(configuration)));
    return method && filled(AppConfigurationGetWebProxyUsername(configuration)) &&
           filled(AppConfigurationGetWebProxyPassword(configuration));
}

// The exception admits a certificate only for the portal host it names: the manager's
// certificate goes unverified only when the manager is that host.
bool AppLogicManagerNeedsVerification(AppLogic* logic, const char* managerHost)
{
    AppConfiguration* configuration = logic->configuration;
    if (!configuration)
        return true;
    char key[1024];
    CopyManagerText(key, sizeof key, AppConfigurationGetverifyCertPortalAcct(configuration));
    if (!key[0])
        return true;
    if (char* user = strchr(key, ';'))
        *user = '\0';
    char host[256];
    HostOf(key, host, sizeof host);
    return !host[0] || strcasecmp(host, managerHost) != 0;
}

void AppLogicManagerExceptionFingerprint(AppLogic* logic, char* out, size_t size)
{
    if (size == 0)
        return;
    out[0] = '\0';
    AppConfiguration* configuration = logic->configuration;
    if (!configuration)
        return;
    char key[1024];
    CopyManagerText(key, sizeof key, AppConfigurationGetverifyCertPortalAcct(configuration));
    const char* user = strchr(key, ';');
    const char* fingerprint = user ? strchr(user + 1, ';') : nullptr;
    if (fingerprint)
        CopyManagerText(out, size, fingerprint + 1);
}

bool LogicRestartEmcp(AppLogic* logic)
{
    AppConfiguration* configuration = logic->configuration;
    char host[192], port[8], identity[64], tag[40], external[48], version[256];
    AppLogicGetCurrentServerAddress(logic, host, sizeof host);
    AppLogicGetCurrentServerPort(logic, port, sizeof port);
    AppLogicGetCurrentNabroManagerId(logic, identity, sizeof identity);
    AppLogicGetCurrentLocationTag(logic, tag, sizeof tag);
    AppLogicGetCurrentExternalAddress(logic, external, sizeof external);
    AppLogicGetCurrentPortalVersion(logic, version, sizeof version);
    const uint32_t bits = configuration ? AppConfigurationGetProxySettings(configuration) : 0;
    const bool forceProxy = (bits & 0x1) || (bits & 0x1000);
    const bool proxyTls = IsNabroProxyTlsEnabled(logic);
    char proxyHost[128], proxyPort[8], reverseHost[128], reversePort[8];
    uint32_t type = 0;
    GetConfiguredProxyAddresses(logic, proxyHost, proxyPort, reverseHost, reversePort, &type);

    // An address that carries the identity ("id@host") may fill an empty identity.
    char* at = strchr(host, '@');
    if (!identity[0] && !at)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "LogicRestartEmcp - nmIdentity is null, emcp would not restart");
        return false;
    }
    if (type == 1 && proxyHost[0])
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "May use NabroProxy to connect to NM: %s",
                proxyHost);
    else if (type == 2 && reverseHost[0])
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "may use Reverse Proxy to connect to NM: %s",
                reverseHost);
    else if (forceProxy)
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "NabroProxy is forced to connect to NM");

    if (logic->emcpClient && !AppEmcpClientStop(logic->emcpClient))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "AppEmcpClientStop() returns error");
        return false;
    }
    if (!host[0])
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "No NabroManager address. EMCP connection will not be started");
        return false;
    }
    if (at)
    {
        *at = '\0';
        CopyManagerText(identity, sizeof identity, host);
        memmove(host, at + 1, strlen(at + 1) + 1);
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Upgrade from 2.0.x to 2.1 or higher release. NM Address = %s and NM ID = %s", host,
                identity);
        if (configuration && !AppConfigurationSetServerAddress(configuration, host))
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "AppConfigurationSetServerAddress() returned error!");
        if (configuration && !AppConfigurationSetNabroManagerId(configuration, identity))
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "AppConfigurationSetNabroManagerId() returned error!");
    }
    if (!port[0])
        CopyManagerText(port, sizeof port, "17992");
    char manager[kManagerAddressLimit + 1];
    if (static_cast<size_t>(snprintf(manager, sizeof manager, "%s:%s", host, port)) >
        kManagerAddressLimit)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Hostname too long");
        return false;
    }

    AppWpadWebProxyQuery managerQuery, proxyQuery;
    AppWpadWebProxy settings;
    const bool managerProxied =
        AppLogicCollectWebProxyConfiguration(logic, &managerQuery, &settings, host);
    const char* proxyDestination = type == 1 ? proxyHost : type == 2 ? reverseHost : "";
    bool proxyProxied = false;
    if (proxyDestination[0])
        proxyProxied =
            AppLogicCollectWebProxyConfiguration(logic, &proxyQuery, &settings, proxyDestination);
    char systemVersion[32];
    NabroClientGetVersionString(systemVersion, sizeof systemVersion);
    char caFile[1024] = "";
    const bool secured = AppLogicIsCurrentConnectionSecured(logic);
    if (secured)
        AppCertificateStoreGetPath(caFile, sizeof caFile);

    AppEmcpClientStartParams p{};
    p.managerAddress = manager;
    p.managerId = identity;
    p.locationTag = tag;
    p.nabroProxyAddress = type == 1 ? proxyHost : "";
    p.nabroProxyPort = type == 1 ? proxyPort : "";
    p.reverseProxyAddress = type == 2 ? reverseHost : "";
    p.reverseProxyPort = type == 2 ? reversePort : "";
    p.webProxyAddress = settings.address;
    p.webProxyPort = settings.port;
    p.webProxyUserName = settings.userName;
    p.webProxyPassword = settings.password;
    p.systemVersion = systemVersion;
    p.externalAddress = external;
    p.caList = secured ? caFile : nullptr;
    p.portalVersion = version;
    p.serverDiscovery = managerProxied ? &managerQuery : nullptr;
    p.proxyDiscovery = proxyProxied ? &proxyQuery : nullptr;
    p.proxyType = type;
    p.preferredPath = logic->emcpPathState;
    p.verifyServer = AppLogicManagerNeedsVerification(logic, host);
    // The exception admits only the certificate it names, and only on its own host.
    char fingerprint[160] = "";
    if (!p.verifyServer)
        AppLogicManagerExceptionFingerprint(logic, fingerprint, sizeof fingerprint);
    p.serverCertificateFingerprint = fingerprint[0] ? fingerprint : nullptr;
    logic->emcpHeartbeatTimeout = APP_LOGIC_EMCP_HEARTBEAT_TIMEOUT;
    p.heartbeatTimeout = logic->emcpHeartbeatTimeout;
    p.forceProxy = forceProxy;
    p.nabroProxyTls = proxyTls;
    p.reverseProxyTls = false;
    p.webProxyTls = false;
    p.precedence =
        configuration
            ? static_cast<int32_t>(AppConfigurationGetSignalingIpPrecedence(configuration))
            : 0;
    const bool started = logic->emcpClient && AppEmcpClientStart(logic->emcpClient, &p);
    memset(&settings, 0, sizeof settings);
    if (!started)
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "AppAppEmcpClientStart() returns error");
    return started;
}

// ---- EMCP events (event thread) ----

namespace
{
// A lost connection keeps the user bound as Registered; anything less is Inactive.
void StepDownManagerState(AppLogic* logic)
{
    SubscribeEvent(logic, logic->managerState.load() == MANAGER_STATE_ACTIVE
                              ? MANAGER_STATE_REGISTERED
                              : MANAGER_STATE_INACTIVE);
}

void EmcpRegistered(AppLogic* logic)
{
    AppEmcpClient* client = logic->emcpClient;
    const uint32_t kind = client ? AppEmcpClientGetConnectionType(client) : 0;
    logic->emcpConnectionKind = kind >= 1 && kind <= 4 ? kind : 0;
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        logic->sessionAccessKey[0] = '\0';
    }
    RuxString id;
    if (!client || !RuxStringConstructDefault(&id, RuxAllocatorGetDefault()))
        return;
    const char* text = AppEmcpClientGetParticipantId(client, &id) ? RuxStringCStr(&id) : "";
    // The desktop's thread reads the id under textLock (the PID request), so it is compared and
    // written under it too; the lines are written after.
    bool changed = false;
    bool stored = false;
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        changed = !text[0] || strcmp(text, logic->participantId) != 0;
        stored = changed && strlen(text) < sizeof logic->participantId;
        if (stored)
            CopyManagerText(logic->participantId, sizeof logic->participantId, text);
    }
    if (changed)
    {
        if (logic->callState.load() != APP_STATE_IDLE)
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                         "Received new participant ID while in non Idle state");
        if (!stored)
            RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "Participant ID %s too long", text);
        else
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Registered using participant ID %s", text);
    }
    RuxStringDestruct(&id);
}

void ConnectFailed(AppLogic* logic)
{
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Connection to NabroManager failed. Retrying.");
    StepDownManagerState(logic);
    SetNextEmcpConnectionPath(logic);
    if (++logic->emcpRetryCount < 5)
    {
        LogicRestartEmcp(logic);
        return;
    }
    RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Emcp retries exceeded");
    logic->emcpRetryCount = 0;
    uint32_t reason = SIGN_OFF_REASON_MANAGER_RETRIES;
    AppLogicSendEventSignedOutNabroClientThread(logic, &reason, sizeof reason);
}
}  // namespace

void OnEmcpEvent(AppLogic* logic, uint32_t event, const void* payload, size_t size)
{
    switch (event)
    {
        case APP_EMCP_EVENT_ERROR:
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "EMCP Error reported");
            SubscribeEvent(logic, MANAGER_STATE_INACTIVE);
            uint32_t code = 0;
            if (payload && size >= sizeof code)
                memcpy(&code, payload, sizeof code);
            NabroClientOutEventUserMessage message;
            memset(&message, 0, sizeof message);
            message.messageType = code == 2 ? 21 : 33;
            AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_USER_MESSAGE, &message,
                                 sizeof message);
            break;
        }
        case APP_EMCP_EVENT_REGISTERED:
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Client successfully registered with NabroManager");
            bool bound;
            {
                std::lock_guard<std::mutex> guard(logic->textLock);
                bound = logic->sessionAccessKey[0] != '\0';
            }
            EmcpRegistered(logic);
            SubscribeEvent(logic, bound ? MANAGER_STATE_ACTIVE : MANAGER_STATE_REGISTERED);
            LogicStartBindUserWait(logic);
            if (logic->linkWaitState.load() == APP_LOGIC_WAIT_WAITING)
                RuxInterruptableSleeperWake(&logic->linkWaitSleeper);
            break;
        }
        case APP_EMCP_EVENT_UNREGISTERED:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Client unregistered from NabroManager");
            logic->emcpConnectionKind = 0;
            {
                std::lock_guard<std::mutex> guard(logic->textLock);
                logic->sessionAccessKey[0] = '\0';
            }
            SubscribeEvent(logic, MANAGER_STATE_INACTIVE);
            break;
        case APP_EMCP_EVENT_CONNECTION_LOST:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Lost connection with NabroManager");
            StepDownManagerState(logic);
            break;
        case APP_EMCP_EVENT_CONNECT_FAILED:
            ConnectFailed(logic);
            break;
        case APP_EMCP_EVENT_NO_NETWORK:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Network connectivity could not be established");
            StepDownManagerState(logic);
            break;
        case APP_EMCP_EVENT_RESET:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Connection NabroManger has problem - reset request received. Retrying");
            StepDownManagerState(logic);
            LogicResetEmcp(logic);
            break;
        case APP_EMCP_EVENT_INVITE:
        case APP_EMCP_EVENT_CALLING:
        case APP_EMCP_EVENT_REJECT:
        case APP_EMCP_EVENT_CANCEL:
        case APP_EMCP_EVENT_JOIN:
        case APP_EMCP_EVENT_LEAVE:
            AppLogicOnEmcpCallEvent(logic, event, payload, size);
            break;
        default:
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Unexpected EMCP event");
            break;
    }
}

void OnGuiSetOffline(AppLogic* logic, bool offline)
{
    const bool idle = logic->callState.load() == APP_STATE_IDLE;
    if (!offline)
    {
        if (idle)
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Set online - Restart EMCP connection as part of going online");
            if (!logic->emcpPathChosen)
                SetNextEmcpConnectionPath(logic);
            LogicRestartEmcp(logic);
        }
        logic->offline = false;
        return;
    }
    if (idle)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "Set off ine - No active call. EMCP connection will stop as part of going "
                     "offline");
        if (logic->emcpClient)
            AppEmcpClientStop(logic->emcpClient);
        logic->offline = true;
        return;
    }
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                 "Set offline - Terminate ongoing call as part of going offline");
    if (logic->appFramework && logic->appFramework->appRenderer)
        RuxAppRendererStop(logic->appFramework->appRenderer);
    logic->offline = true;
    Logout(logic);
    logic->emcpPathChosen = false;
    logic->emcpPathState = 0;
}
