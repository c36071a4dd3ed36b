// The account session: sign-in records, the session getters, the stored proxy lists, the
// certificate exception and the sign-out. A guest session lives only in `currentSignIn`; every
// other session is the configuration store's.

#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <mutex>
#include <new>

#include "AppConfiguration.h"
#include "AppEmcpClient.h"
#include "AppLogic.h"
#include "AppLogicCall.h"
#include "AppLogicInternal.h"
#include "AppLogicLogin.h"
#include "AppLogicNcap.h"
#include "AppLogicPortal.h"
#include "AppLogicSession.h"
#include "NabroClientCodes.h"
#include "NabroClientPortalRequestRecords.h"
#include "NabroClientSoapDispatch.h"
#include "NabroClientSoapWebProxy.h"
#include "NabroClientSoapWorker.h"
#include "RuxAllocator.h"
#include "RuxMutex.h"

namespace
{
constexpr size_t kProxyEntries = 8;

void CopySessionText(char* out, size_t size, const char* text)
{
    if (!out || size == 0)
        return;
    strncpy(out, text ? text : "", size - 1);
    out[size - 1] = '\0';
}

template <size_t N>
void CopyField(char (&field)[N], const char* text)
{
    CopySessionText(field, N, text);
}

// The field's text bounded by its width (a record from outside need not end its texts).
template <size_t N>
void CopyFieldOf(char* out, size_t size, const char (&field)[N])
{
    if (!out || size == 0)
        return;
    size_t length = strnlen(field, N);
    if (length > size - 1)
        length = size - 1;
    memcpy(out, field, length);
    out[length] = '\0';
}

const char* CallStateName(uint32_t state)
{
    static const char* const kNames[] = {
        "APP_STATE_IDLE",    "APP_STATE_ANSWERING",     "APP_STATE_WAIT_CALLING",
        "APP_STATE_CALLING", "APP_STATE_ACCEPTED",      "APP_STATE_JOINING",
        "APP_STATE_JOINED",  "APP_STATE_LEAVING",       "APP_STATE_LEAVING_RETRY",
        "APP_STATE_CLEANUP", "APP_STATE_CLEANUP_RETRY",
    };
    return state < sizeof kNames / sizeof kNames[0] ? kNames[state] : "<Unknown>";
}

const char* Stored(const char* text)
{
    return text ? text : "";
}

// One session getter: the guest record's field under the session mutex, else the stored key.
template <size_t N>
char* SessionText(AppLogic* logic, const char (NabroClientSignedInRecord::*field)[N],
                  const char* (*stored)(AppConfiguration*), char* out, size_t size)
{
    if (!out || size == 0)
        return out;
    out[0] = '\0';
    if (!logic)
        return out;
    {
        RuxMutexGuard guard(&logic->sessionMutex);
        if (logic->currentSignIn.guestLogin)
        {
            CopyFieldOf(out, size, logic->currentSignIn.*field);
            return out;
        }
    }
    if (logic->configuration)
        CopySessionText(out, size, Stored(stored(logic->configuration)));
    return out;
}

AppConfiguration* Configuration(AppLogic* logic)
{
    return logic->configuration;
}

bool Differs(const char* a, const char* b)
{
    return strcmp(Stored(a), Stored(b)) != 0;
}

void ClearPortalDataCaches(AppLogic* logic)
{
    for (uint32_t id = 0; id < APP_LOGIC_PORTAL_DATA_CACHE_COUNT; ++id)
        PortalDataCacheSendRequest(logic, APP_LOGIC_PORTAL_DATA_CACHE_STOP, id);
}

void ForgetSelfAccountData(AppLogic* logic)
{
    logic->hasSelfAccountData = false;
    std::lock_guard<std::mutex> guard(logic->textLock);
    memset(&logic->selfAccountData, 0, sizeof logic->selfAccountData);
}

void ClearSessionAccessKey(AppLogic* logic)
{
    std::lock_guard<std::mutex> guard(logic->textLock);
    logic->sessionAccessKey[0] = '\0';
}

// Drops the scheme of a portal address.
const char* WithoutScheme(const char* text)
{
    if (strncasecmp(text, "https://", 8) == 0)
        return text + 8;
    if (strncasecmp(text, "http://", 7) == 0)
        return text + 7;
    return text;
}

void StoreText(AppLogic* logic, bool (*setter)(AppConfiguration*, const char*), const char* text,
               const char* failure)
{
    AppConfiguration* configuration = Configuration(logic);
    if (configuration && !setter(configuration, text) && failure)
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), failure);
}

void SendSignedOut(AppLogic* logic, uint32_t cause)
{
    NabroClientOutEventSignedOut out{cause, 0, 0};
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_SIGNED_OUT, &out, sizeof out);
}

void QueueLogOut(AppLogic* logic)
{
    char portal[sizeof logic->currentSignIn.portalAddress + 64];
    char user[sizeof logic->currentSignIn.userName];
    char password[sizeof logic->currentSignIn.pak];
    AppLogicGetCurrentPortalAddress(logic, portal, sizeof portal);
    if (!portal[0])
        return;
    AppLogicGetCurrentUserId(logic, user, sizeof user);
    AppLogicGetCurrentPassword(logic, password, sizeof password);
    NabroClientPrivateSoapInEvent logOut{NABRO_CLIENT_PRIVATE_SOAP_LOGOUT, 0};
    NabroClientSoapInterfaceMakeSoapRequest(logic, &logOut, sizeof logOut, portal, user, password,
                                            nullptr);
    memset(password, 0, sizeof password);
}

void LogicSignOffCleanup(AppLogic* logic, bool keep, bool unbound)
{
    if (logic->emcpClient && !AppEmcpClientStop(logic->emcpClient))
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "AppEmcpClientStop() returns error");
    if (!unbound)
        QueueLogOut(logic);
    {
        RuxMutexGuard guard(&logic->sessionMutex);
        memset(&logic->currentSignIn, 0, sizeof logic->currentSignIn);
    }
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        logic->portalPrefix[0] = '\0';
    }
    NabroClientSoapInterfaceClearUsingWebProxy();
    if (!keep)
        AppLogicClearCertificateExceptionIfOtherAccount(logic, "", "");
    // A monitor left sleeping would outlive the session and, timing out during the next one's
    // wait, sign that one off early: the sign-off ends it as a BindUser does.
    NcapEndBindWait(logic);
    AppConfiguration* configuration = Configuration(logic);
    // Each saving writer rewrites config.xml: only what holds something is emptied.
    auto empty = [configuration](const char* (*getter)(AppConfiguration*),
                                 bool (*setter)(AppConfiguration*, const char*))
    {
        const char* text = getter(configuration);
        if (text && text[0])
            setter(configuration, "");
    };
    if (configuration)
    {
        if (AppConfigurationGetNumNabroProxies(configuration))
            AppConfigurationClearNabroProxies(configuration);
        if (AppConfigurationGetNumReverseProxies(configuration))
            AppConfigurationClearReverseProxies(configuration);
        if (AppConfigurationGetEmcpSecured(configuration) != 0)
            AppConfigurationSetEmcpSecured(configuration, 0);
        empty(AppConfigurationGetPortalAddress, AppConfigurationSetPortalAddress);
    }
    ClearPortalDataCaches(logic);
    ForgetSelfAccountData(logic);
    if (configuration)
    {
        empty(AppConfigurationGetClientExternalIPAddress,
              AppConfigurationSetClientExternalIPAddress);
        empty(AppConfigurationGetAuthToken, AppConfigurationSetAuthToken);
        empty(AppConfigurationGetExternalAccessToken, AppConfigurationSetExternalAccessToken);
        empty(AppConfigurationGetPassphrase, AppConfigurationSetPassphrase);
        empty(AppConfigurationGetServerAddress, AppConfigurationSetServerAddress);
        empty(AppConfigurationGetServerPort, AppConfigurationSetServerPort);
        empty(AppConfigurationGetUserID, AppConfigurationSetUserID);
        empty(AppConfigurationGetNabroManagerId, AppConfigurationSetNabroManagerId);
        empty(AppConfigurationGetEndPointLocationTag, AppConfigurationSetEndPointLocationTag);
        empty(AppConfigurationGetPassword, AppConfigurationSetPassword);
    }
    if (keep)
        NabroClientPrivateClearCachedPassword();
    logic->managerState = MANAGER_STATE_INACTIVE;
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        memset(&logic->userPortalFeatures, 0, sizeof logic->userPortalFeatures);
        memset(&logic->guestPortalFeatures, 0, sizeof logic->guestPortalFeatures);
    }
    logic->userPortalFeaturesValid = false;
    logic->guestPortalFeaturesValid = false;
}

// Sign-in step 3 for a record that is not a guest's: what it stores, and what changed.
struct SignInChanges
{
    bool portal = false;
    bool external = false;
};

void StoreAccountRecord(AppLogic* logic, const NabroClientSignedInRecord& r, uint32_t kind,
                        SignInChanges& changes)
{
    AppConfiguration* configuration = Configuration(logic);
    AppLogicClearCertificateExceptionIfOtherAccount(logic, r.userName, r.portalAddress);
    if (configuration)
        AppConfigurationSetEmcpSecured(configuration, r.tlsTransport ? 1 : 0);
    char current[512];
    AppLogicGetCurrentPortalAddress(logic, current, sizeof current);
    if (r.portalAddress[0])
    {
        char portal[sizeof r.portalAddress];
        if (AppLogicCompletePortalAddress(r.portalAddress, portal, sizeof portal))
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                    kind == SIGN_IN_KIND_PORTAL
                        ? "Incomplete portal address %s received in Sign-in from portal is "
                          "corrected to %s"
                        : "Incomplete portal address %s received in internal Sign-in is "
                          "corrected to %s",
                    r.portalAddress, portal);
        if (Differs(portal, current))
        {
            StoreText(logic, AppConfigurationSetPortalAddress, portal, nullptr);
            changes.portal = true;
        }
    }
    else if (current[0])
    {
        StoreText(logic, AppConfigurationSetPortalAddress, "", nullptr);
        changes.portal = true;
    }
    UpdateProxyList(logic, &r);
    StoreText(logic, AppConfigurationSetPortalVersion, r.portalVersion, nullptr);
    if (configuration)
    {
        if (Differs(r.clientIpAddress, AppConfigurationGetClientExternalIPAddress(configuration)))
        {
            AppConfigurationSetClientExternalIPAddress(configuration, r.clientIpAddress);
            changes.external = true;
        }
        AppConfigurationSetAuthToken(configuration, "");
        if (Differs(r.token, AppConfigurationGetExternalAccessToken(configuration)))
        {
            AppConfigurationSetExternalAccessToken(configuration, r.token);
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "External access token received");
        }
        if (Differs(r.passphrase, AppConfigurationGetPassphrase(configuration)))
        {
            AppConfigurationSetPassphrase(configuration, r.passphrase);
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "Passphrase received");
        }
    }
}

// The record with every text ended within its width, so that nothing reads past a field.
NabroClientSignedInRecord Terminated(const NabroClientSignedInRecord& in)
{
    NabroClientSignedInRecord r = in;
    auto end = [](auto& field) { field[sizeof field - 1] = '\0'; };
    end(r.nmHost);
    end(r.nmPort);
    end(r.userName);
    end(r.pak);
    end(r.portalAddress);
    end(r.portalVersion);
    end(r.nmIdentity);
    end(r.locationTag);
    end(r.clientIpAddress);
    for (size_t i = 0; i < kProxyEntries; ++i)
    {
        end(r.proxyHosts[i]);
        end(r.proxyPorts[i]);
        end(r.reverseProxyHosts[i]);
        end(r.reverseProxyPorts[i]);
    }
    end(r.passphrase);
    end(r.token);
    return r;
}
}  // namespace

uint32_t AppLogicSignOffCauseOf(uint32_t reason)
{
    switch (reason)
    {
        case SIGN_OFF_REASON_USER:
            return 1;
        case SIGN_OFF_REASON_UNAUTHORIZED:
            return 4;
        case SIGN_OFF_REASON_UNBOUND:
            return 2;
        case SIGN_OFF_REASON_BIND_TIMEOUT:
            return 3;
        case SIGN_OFF_REASON_MANAGER_RETRIES:
            return 5;
        default:
            return 0;
    }
}

// ---- Session getters ----

char* AppLogicGetCurrentServerAddress(AppLogic* logic, char* out, size_t size)
{
    return SessionText(logic, &NabroClientSignedInRecord::nmHost, AppConfigurationGetServerAddress,
                       out, size);
}

char* AppLogicGetCurrentServerPort(AppLogic* logic, char* out, size_t size)
{
    return SessionText(logic, &NabroClientSignedInRecord::nmPort, AppConfigurationGetServerPort,
                       out, size);
}

char* AppLogicGetCurrentUserId(AppLogic* logic, char* out, size_t size)
{
    return SessionText(logic, &NabroClientSignedInRecord::userName, AppConfigurationGetUserID, out,
                       size);
}

char* AppLogicGetCurrentPassword(AppLogic* logic, char* out, size_t size)
{
    return SessionText(logic, &NabroClientSignedInRecord::pak, AppConfigurationGetPassword, out,
                       size);
}

char* AppLogicGetCurrentPortalAddress(AppLogic* logic, char* out, size_t size)
{
    return SessionText(logic, &NabroClientSignedInRecord::portalAddress,
                       AppConfigurationGetPortalAddress, out, size);
}

char* AppLogicGetCurrentPortalVersion(AppLogic* logic, char* out, size_t size)
{
    return SessionText(logic, &NabroClientSignedInRecord::portalVersion,
                       AppConfigurationGetPortalVersion, out, size);
}

char* AppLogicGetCurrentNabroManagerId(AppLogic* logic, char* out, size_t size)
{
    return SessionText(logic, &NabroClientSignedInRecord::nmIdentity,
                       AppConfigurationGetNabroManagerId, out, size);
}

char* AppLogicGetCurrentLocationTag(AppLogic* logic, char* out, size_t size)
{
    return SessionText(logic, &NabroClientSignedInRecord::locationTag,
                       AppConfigurationGetEndPointLocationTag, out, size);
}

char* AppLogicGetCurrentExternalAddress(AppLogic* logic, char* out, size_t size)
{
    return SessionText(logic, &NabroClientSignedInRecord::clientIpAddress,
                       AppConfigurationGetClientExternalIPAddress, out, size);
}

bool AppLogicIsGuestSession(AppLogic* logic)
{
    RuxMutexGuard guard(&logic->sessionMutex);
    return logic->currentSignIn.guestLogin != 0;
}

bool AppLogicIsCurrentConnectionSecured(AppLogic* logic)
{
    {
        RuxMutexGuard guard(&logic->sessionMutex);
        if (logic->currentSignIn.guestLogin)
            return logic->currentSignIn.tlsTransport != 0;
    }
    return logic->configuration && AppConfigurationGetEmcpSecured(logic->configuration) != 0;
}

// ---- Proxy lists and the certificate exception ----

void UpdateProxyList(AppLogic* logic, const NabroClientSignedInRecord* record)
{
    AppConfiguration* configuration = Configuration(logic);
    if (!configuration || !record)
        return;
    AppConfigurationClearNabroProxies(configuration);
    AppConfigurationClearReverseProxies(configuration);
    auto add = [&](const char(&hosts)[8][128], const char(&ports)[8][8],
                   bool (*adder)(AppConfiguration*, const char*), const char* failure)
    {
        for (size_t i = 0; i < kProxyEntries && i < record->proxyEntryCount; ++i)
        {
            char host[sizeof hosts[i]];
            char port[sizeof ports[i]];
            CopyFieldOf(host, sizeof host, hosts[i]);
            if (!host[0])
                break;
            CopyFieldOf(port, sizeof port, ports[i]);
            char entry[sizeof host + sizeof port + 1];
            snprintf(entry, sizeof entry, "%s:%s", host, port);
            if (!adder(configuration, entry))
                RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), failure);
        }
    };
    switch (record->proxyKind)
    {
        case 0:
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                         "No proxy information in sign-in message.");
            break;
        case 1:
            add(record->proxyHosts, record->proxyPorts, AppConfigurationAddNabroProxy,
                "AppConfigurationAddNabroProxy returned error");
            break;
        case 2:
            add(record->reverseProxyHosts, record->reverseProxyPorts,
                AppConfigurationAddReverseProxy, "AppConfigurationAddReverseProxy returned error");
            break;
        default:
            RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "Unknown proxy type in sign-in message = %d",
                    static_cast<int>(record->proxyKind));
            break;
    }
}

// The key is "<portal>;<user>", to which the portal client may have added ";<fingerprint>" of the
// certificate it admits; only the first two fields name the account.
void AppLogicClearCertificateExceptionIfOtherAccount(AppLogic* logic, const char* userName,
                                                     const char* portalAddress)
{
    AppConfiguration* configuration = logic ? Configuration(logic) : nullptr;
    if (!configuration || !userName || !portalAddress)
        return;
    char key[1024];
    CopySessionText(key, sizeof key,
                    Stored(AppConfigurationGetverifyCertPortalAcct(configuration)));
    char* user = strchr(key, ';');
    if (!key[0] || !user)
        return;
    *user++ = '\0';
    if (char* fingerprint = strchr(user, ';'))
        *fingerprint = '\0';
    bool other = strcmp(user, userName) != 0;
    if (!other)
    {
        char given[512];
        const char* bare = WithoutScheme(portalAddress);
        snprintf(given, sizeof given, "%s%s", bare, strstr(bare, "/services/") ? "" : "/services/");
        other = strcmp(WithoutScheme(key), given) != 0;
    }
    if (other)
        AppConfigurationSetverifyCertPortalAcct(configuration, "");
}

bool AppLogicCompletePortalAddress(const char* portal, char* out, size_t size)
{
    if (!out || size == 0)
        return false;
    CopySessionText(out, size, portal);
    const size_t original = strlen(out);
    size_t length = original;
    if (length > 0 && out[length - 1] != '/' && length + 1 < size)
    {
        out[length++] = '/';
        out[length] = '\0';
    }
    if (!strstr(out, "services/"))
    {
        strncat(out, "services/", size - 1 - length);
        length = strlen(out);
    }
    return length != original;
}

char* AppLogicSignedInCookie(NabroClientSignedInRecord* record)
{
    static_assert(sizeof record->reserved >= kAppLogicSignedInCookieSize);
    return reinterpret_cast<char*>(record->reserved);
}

const char* AppLogicSignedInCookie(const NabroClientSignedInRecord* record)
{
    return reinterpret_cast<const char*>(record->reserved);
}

namespace
{
// Keeps the cookie sign-in until the portal answers the browser-based link; one at a time.
void LogicSendBrowserLinkEndpointRequest(AppLogic* logic, const NabroClientSignedInRecord& r)
{
    void* block = RuxAllocatorAllocate(logic->allocator, sizeof(NabroClientSignedInRecord));
    if (!block)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxAllocatorAllocate() returned error!");
        return;
    }
    auto* saved = new (block) NabroClientSignedInRecord(r);
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        if (!logic->pendingBrowserSignIn)
        {
            logic->pendingBrowserSignIn = saved;
            saved = nullptr;
        }
    }
    if (saved)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Browser sign-in refused: another browser sign-in waits for the portal");
        memset(saved, 0, sizeof *saved);
        RuxAllocatorDeallocate(logic->allocator, saved, sizeof *saved);
        return;
    }
    NabroClientPrivateSoapInEventBrowserLink request{};
    request.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_BROWSER_BASED_LINK_ENDPOINT;
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        CopySessionText(request.EID, sizeof request.EID, logic->endpointId);
    }
    const char* services = strstr(r.portalAddress, "/services");
    const size_t portalLength =
        services ? static_cast<size_t>(services - r.portalAddress) : strlen(r.portalAddress);
    memcpy(request.portal, r.portalAddress, std::min(portalLength, sizeof request.portal - 1));
    const char* cookie = AppLogicSignedInCookie(&r);
    memcpy(request.cookie, cookie, strnlen(cookie, kAppLogicSignedInCookieSize - 1));
    char portal[512], user[256], password[300];
    AppLogicGetCurrentPortalAddress(logic, portal, sizeof portal);
    AppLogicGetCurrentUserId(logic, user, sizeof user);
    AppLogicGetCurrentPassword(logic, password, sizeof password);
    NabroClientSoapInterfaceMakeSoapRequest(logic, &request, sizeof request, portal, user, password,
                                            AppLogicBrowserBasedLinkEndpointResponse);
    memset(password, 0, sizeof password);
    memset(request.cookie, 0, sizeof request.cookie);
}
}  // namespace

// ---- Sign-in and sign-out ----

void LogicSignIn(AppLogic* logic, const NabroClientSignedInRecord* in, uint32_t kind)
{
    if (!in && kind != SIGN_IN_KIND_REPEAT)
        return;
    NabroClientSignedInRecord r{};
    if (in)
        r = Terminated(*in);
    const bool guest = in && r.guestLogin;
    AppConfiguration* configuration = Configuration(logic);
    char user[sizeof r.userName];
    char password[sizeof r.pak];
    bool serverChanged = false, identityChanged = false, tagChanged = false, userChanged = false;
    bool passwordChanged = false;
    SignInChanges changes;
    if (in)
    {
        RUX_LOG(
            RUX_LOG_DEBUG, AppLogicCategory(),
            "About to signin with user %s, NabroManager address %s:%s%s, Portal address %s (%s)",
            r.userName, r.nmHost, r.nmPort, r.tlsTransport ? " (secured)" : "", r.portalAddress,
            r.portalVersion[0] ? r.portalVersion : "none");
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(),
                ".... and  nmIdentity=%s, locationTag=%s, xternalAddress=%s, proxy=%d,%d,%s,%s, "
                "guestLogin=%d",
                r.nmIdentity, r.locationTag, r.clientIpAddress, static_cast<int>(r.proxyKind),
                static_cast<int>(r.proxyEntryCount), r.proxyHosts[0], r.proxyPorts[0],
                static_cast<int>(r.guestLogin));
        if (AppLogicSignedInCookie(&r)[0])
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Sign in has cookie set!");
            LogicSendBrowserLinkEndpointRequest(logic, r);
            memset(&r, 0, sizeof r);
            return;
        }
        logic->signInThroughClient = kind != SIGN_IN_KIND_PORTAL;
        char stored[512];
        if (guest)
            changes.external = Differs(
                r.clientIpAddress,
                configuration ? AppConfigurationGetClientExternalIPAddress(configuration) : "");
        else
            StoreAccountRecord(logic, r, kind, changes);
        CopyField(user, r.userName);
        CopyField(password, r.pak);
        if (r.nmHost[0])
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                    "Signin with user %s, NabroManager address %s:%s%s, Portal address %s (%s)",
                    r.userName, r.nmHost, r.nmPort, r.tlsTransport ? " (secured)" : "",
                    r.portalAddress, r.portalVersion[0] ? r.portalVersion : "none");
            for (size_t i = 0; i < kProxyEntries && r.proxyHosts[i][0]; ++i)
                RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                        "Sign-in provided NabroProxy address %s:%s", r.proxyHosts[i],
                        r.proxyPorts[i]);
        }
        else
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "No server address for sign-in. Will sign out");
            if (!r.userName[0])
            {
                ClearPortalDataCaches(logic);
                ForgetSelfAccountData(logic);
            }
        }
        AppLogicGetCurrentUserId(logic, stored, sizeof stored);
        userChanged = Differs(r.userName, stored);
        if (!guest && kind == SIGN_IN_KIND_PORTAL && (changes.portal || userChanged))
        {
            ClearPortalDataCaches(logic);
            ForgetSelfAccountData(logic);
        }
        AppLogicGetCurrentServerAddress(logic, stored, sizeof stored);
        serverChanged = Differs(r.nmHost, stored);
        AppLogicGetCurrentServerPort(logic, stored, sizeof stored);
        serverChanged = serverChanged || Differs(r.nmPort, stored);
        AppLogicGetCurrentNabroManagerId(logic, stored, sizeof stored);
        identityChanged = Differs(r.nmIdentity, stored);
        AppLogicGetCurrentLocationTag(logic, stored, sizeof stored);
        tagChanged = Differs(r.locationTag, stored);
        if (!guest)
        {
            if (serverChanged)
            {
                StoreText(logic, AppConfigurationSetServerAddress, r.nmHost,
                          "AppConfigurationSetServerAddress() returned error!");
                StoreText(logic, AppConfigurationSetServerPort, r.nmPort,
                          "AppConfigurationSetServerPort() returned error!");
            }
            if (identityChanged)
                StoreText(logic, AppConfigurationSetNabroManagerId, r.nmIdentity,
                          "AppConfigurationSetNabroManagerId() returned error!");
            if (tagChanged)
                StoreText(logic, AppConfigurationSetEndPointLocationTag, r.locationTag,
                          "AppConfigurationSetEndPointLocationTag() returned error!");
        }
        // The old password is what a registered session compares the new one with.
        char previous[sizeof password];
        AppLogicGetCurrentPassword(logic, previous, sizeof previous);
        passwordChanged = Differs(previous, password);
        memset(previous, 0, sizeof previous);
        {
            RuxMutexGuard guard(&logic->sessionMutex);
            logic->currentSignIn = r;
        }
    }
    else
    {
        AppLogicGetCurrentUserId(logic, user, sizeof user);
        AppLogicGetCurrentPassword(logic, password, sizeof password);
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "Trying to sign-in with previous sign-in parameters");
        if (!user[0] || !password[0])
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                         "Re-sign-in ignored with empty username or password");
            memset(password, 0, sizeof password);
            return;
        }
    }

    // The manager connection. A changed password alone only re-announces the registration.
    const bool accountChanged = serverChanged || identityChanged || tagChanged;
    const bool clearCall =
        (accountChanged || userChanged) && logic->callState.load() != APP_STATE_IDLE;
    if (clearCall && guest)
        logic->keepGuestSessionAfterCall = true;
    if (!guest && kind == SIGN_IN_KIND_PORTAL && (serverChanged || userChanged))
        NabroClientPrivateClearCachedPassword();
    if (accountChanged || changes.external)
    {
        if (clearCall)
        {
            logic->emcpPathChosen = false;
            logic->emcpPathState = 0;
        }
        else
            LogicResetEmcp(logic);
    }
    else
    {
        AppEmcpClient* client = logic->emcpClient;
        if (kind == SIGN_IN_KIND_REPEAT && !(client && AppEmcpClientIsRegistered(client)))
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Internal Signin received with same information and restarting the "
                         "connection to NM");
            LogicResetEmcp(logic);
        }
        else if (client && AppEmcpClientIsRegistered(client))
        {
            if (userChanged || passwordChanged)
            {
                ClearSessionAccessKey(logic);
                SubscribeEvent(logic, MANAGER_STATE_REGISTERED);
            }
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                         "Signin received. No reconnection required");
        }
        else if (client && AppEmcpClientIsConnecting(client))
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Signin received with same information and connection to NM is ongoing.");
        else
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Signin received with same information and connection to NM is idle. "
                         "Start connection.");
            LogicResetEmcp(logic);
        }
    }
    if (clearCall)
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                "Sign-in received when client is in %s state. Clearing the ongoing call.",
                CallStateName(logic->callState.load()));
    if (clearCall)
        Logout(logic);

    if (in && !guest)
    {
        StoreText(logic, AppConfigurationSetUserID, user,
                  "AppConfigurationSetUserID() returned error!");
        StoreText(logic, AppConfigurationSetPassword, password,
                  "AppConfigurationSetPassword() returned error!");
    }
    memset(password, 0, sizeof password);

    if (!in || r.nmHost[0])
    {
        NabroClientSignedInRecord session{};
        if (in)
            session = r;
        else
        {
            RuxMutexGuard guard(&logic->sessionMutex);
            session = logic->currentSignIn;
        }
        if (in && !guest && configuration)
        {
            AppConfigurationSetShowDialpad(configuration, r.showDialPad != 0);
            AppConfigurationSetShowStartmeeting(configuration, r.showStartMeeting != 0);
        }
        NabroClientOutEventSignIn out{};
        out.signedIn = 1;
        out.guest = session.guestLogin;
        out.showDialPad = session.showDialPad;
        out.showStartMeeting = session.showStartMeeting;
        out.kind = kind;
        out.secured = session.tlsTransport ? 1 : 0;
        memset(&session, 0, sizeof session);
        AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_SIGN_IN, &out, sizeof out);
    }
    if (in && kind == SIGN_IN_KIND_PORTAL)
        SendLoginStartEvent(logic, APP_LOGIN_START_EXTERNAL, r.portalAddress, r.userName,
                            r.guestLogin);
    memset(&r, 0, sizeof r);
}

void LogicSignOff(AppLogic* logic, bool keepCertificateException, uint32_t reason)
{
    Logout(logic);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Sending request to sign-out");
    LogicSignOffCleanup(logic, keepCertificateException, reason == SIGN_OFF_REASON_UNBOUND);
    const uint32_t cause = AppLogicSignOffCauseOf(reason);
    if (cause != 0)
        SendSignedOut(logic, cause);
}

// ---- The session's portal requests ----

namespace
{
// Appends text unless the address already ends so, never past size - 1 characters.
void AppendBounded(char* address, size_t size, const char* text)
{
    const size_t length = strlen(address);
    if (length + 1 < size)
        strncat(address, text, size - 1 - length);
}

// The services folder of a portal address in each form a user may type it: "host", "host:port"
// or "scheme://host:port", with nothing, "/", "/services" or "/services/" after it. What the
// address holds from its path's "/services" folder on, and trailing slashes, are dropped and the
// folder ("/services" or "/services/") is put back, so that a service's name follows it once.
void PortalServicesFolder(const char* given, const char* folder, char* out, size_t size)
{
    snprintf(out, size, "%s", given);
    char* authority = strstr(out, "//");
    char* path = strchr(authority != nullptr ? authority + 2 : out, '/');
    for (char* at = path != nullptr ? strstr(path, "/services") : nullptr; at != nullptr;
         at = strstr(at + 1, "/services"))
    {
        if (at[9] == '\0' || at[9] == '/')
        {
            *at = '\0';
            break;
        }
    }
    size_t length = strlen(out);
    const size_t kept = path != nullptr ? static_cast<size_t>(path - out) : length;
    while (length > kept && out[length - 1] == '/') out[--length] = '\0';
    AppendBounded(out, size, folder);
}

// The origin of a portal address as "host:port": the port its scheme implies when none is
// written (an address without a scheme is reached over https), path and query dropped. Another
// port on the same host is another portal.
void PortalOriginOf(const char* address, char* out, size_t size)
{
    const bool plain = strncasecmp(address, "http://", 7) == 0;
    const char* begin = WithoutScheme(address);
    size_t length = begin[0] == '[' ? strcspn(begin, "]/?#") : strcspn(begin, ":/?#");
    if (begin[0] == '[' && begin[length] == ']')
        ++length;
    const char* port = plain ? "80" : "443";
    char written[8] = "";
    if (begin[length] == ':')
    {
        const size_t digits = strcspn(begin + length + 1, "/?#");
        if (digits > 0 && digits < sizeof written)
        {
            memcpy(written, begin + length + 1, digits);
            written[digits] = '\0';
            port = written;
        }
    }
    snprintf(out, size, "%.*s:%s", static_cast<int>(length), begin, port);
}
}  // namespace

void AppLogicRequestClientVersionOnServer(AppLogic* logic,
                                          const AppLogicInEventClientVersionOnServer* record)
{
    char portal[257];
    CopyFieldOf(portal, sizeof portal, record->portalAddress);
    const size_t length = strlen(portal);
    if (length == 0 || portal[length - 1] != '/')
        AppendBounded(portal, sizeof portal, "/");
    if (!strstr(portal, "services/"))
        AppendBounded(portal, sizeof portal, "services/");
    NabroClientPrivateSoapInEventClientVersion request{};
    request.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_GUEST_CLIENT_VERSION;
    request.echoFlag = record->flag;
    request.clientType = record->value;
    CopySessionText(request.portal, sizeof request.portal, portal);
    NabroClientSoapInterfaceMakeSoapRequest(logic, &request, sizeof request, portal, nullptr,
                                            nullptr, nullptr);
}

void AppLogicRequestClearRaiseHand(AppLogic* logic, uint8_t flag)
{
    char portal[512], user[256], password[300];
    AppLogicGetCurrentPortalAddress(logic, portal, sizeof portal);
    AppLogicGetCurrentUserId(logic, user, sizeof user);
    AppLogicGetCurrentPassword(logic, password, sizeof password);
    NabroClientPrivateSoapInEventConferenceControl request{};
    request.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_LECTURE_CLEAR_RAISE_HAND;
    request.flag = flag;
    NabroClientSoapInterfaceMakeSoapRequest(logic, &request, sizeof request, portal, user, password,
                                            nullptr);
    memset(password, 0, sizeof password);
}

// Codes 55 and 81 name a portal of their own: the session's credentials go along only when it
// is the session's portal (same host and port).
void AppLogicRequestPortal(AppLogic* logic, const void* record, size_t size)
{
    NabroClientPrivateSoapInEvent head{};
    if (!record || size < sizeof head)
        return;
    memcpy(&head, record, sizeof head);
    char portal[512], user[256], password[300];
    AppLogicGetCurrentPortalAddress(logic, portal, sizeof portal);
    AppLogicGetCurrentUserId(logic, user, sizeof user);
    AppLogicGetCurrentPassword(logic, password, sizeof password);
    const char* given = static_cast<const char*>(record) + sizeof head;
    const size_t givenSpace = size - sizeof head;
    // The login type's request reads the address from the record itself: a copy carries the
    // services folder.
    NabroClientPrivateSoapInEventLoginType loginType{};
    if (head.requestCode == NABRO_CLIENT_PRIVATE_SOAP_GET_PORTALFEATURES_ANONYMOUS ||
        head.requestCode == NABRO_CLIENT_PRIVATE_SOAP_GET_LOGIN_TYPE)
    {
        char typed[257];
        const size_t length = strnlen(given, std::min(givenSpace, sizeof typed - 1));
        memcpy(typed, given, length);
        typed[length] = '\0';
        char address[257];
        PortalServicesFolder(typed,
                             head.requestCode == NABRO_CLIENT_PRIVATE_SOAP_GET_LOGIN_TYPE
                                 ? "/services/"
                                 : "/services",
                             address, sizeof address);
        if (head.requestCode == NABRO_CLIENT_PRIVATE_SOAP_GET_LOGIN_TYPE)
        {
            memcpy(&loginType, record, std::min(size, sizeof loginType));
            snprintf(loginType.portal, sizeof loginType.portal, "%s", address);
            record = &loginType;
            size = std::max(size, offsetof(NabroClientPrivateSoapInEventLoginType, portal) +
                                      strlen(address) + 1);
            size = std::min(size, sizeof loginType);
        }
        char sessionOrigin[600], requestOrigin[300];
        PortalOriginOf(portal, sessionOrigin, sizeof sessionOrigin);
        PortalOriginOf(address, requestOrigin, sizeof requestOrigin);
        if (!portal[0] || strcasecmp(sessionOrigin, requestOrigin) != 0)
        {
            user[0] = '\0';
            memset(password, 0, sizeof password);
        }
        CopySessionText(portal, sizeof portal, address);
    }
    else if (!portal[0] && head.requestCode == NABRO_CLIENT_PRIVATE_SOAP_GUEST_LINK)
    {
        const size_t length = strnlen(given, std::min(givenSpace, sizeof portal - 1));
        memcpy(portal, given, length);
        portal[length] = '\0';
    }
    NabroClientSoapInterfaceMakeSoapRequest(logic, record, size, portal, user, password,
                                            AppLogicSendOutEvent);
    memset(password, 0, sizeof password);
}

void AppLogicGetShownUser(AppLogic* logic, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    out[0] = '\0';
    if (logic->managerState.load() != MANAGER_STATE_ACTIVE)
        return;
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        if (logic->displayName[0])
        {
            CopyFieldOf(out, size, logic->displayName);
            return;
        }
    }
    AppLogicGetCurrentUserId(logic, out, size);
}
