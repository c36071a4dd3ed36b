/*
 * Signs a user in to the portal over SOAP and supplies the link, wait, report and event steps.
 * NabroClientPrivateSoapRunLogInRoad drives one sign-in: it normalises the address, asks the
 * portal version, logs in, asks the user name, links the endpoint and waits for the manager to
 * register and bind it. LogInRoad carries what these steps share: the context the exchanges run
 * on, the log-in record whose address and user name they may rewrite, and the version reply. The
 * sign-in state in the core is also the cancel signal, so code tests it after a blocking exchange
 * and before writing a new state. A finished road passes through End, which turns result, link and
 * cancel into the reported events; a client stop leaves without it.
 */
#include "NabroClientSoapSignIn.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "AppConfiguration.h"
#include "AppMachine.h"
#include "AppNcsoapGuest.h"
#include "AppNcsoapLoginAccount.h"
#include "AppNcsoapRooms.h"
#include "AppNcsoapSignIn.h"
#include "NabroClientCodes.h"
#include "NabroClientSoapResponse.h"
#include "NabroClientSoapResults.h"
#include "NabroClientSoapWorker.h"
#include "NabroClientValues.h"
#include "RuxAllocator.h"
#include "RuxLog.h"
#include "RuxStdCLib.h"
#include "RuxTextHelpers.h"
#include "RuxTime.h"

namespace
{
RuxLogCategory AppCategory()
{
    static const RuxLogCategory category = RuxLogRegisterCategory("App", "Main Application");
    return category;
}

// The table of functions through which this code reaches the core: state, login type, events,
// allocator and the linking sleeper.
const NabroClientSoapCoreServices* S()
{
    return NabroClientSoapInterfaceCoreServices();
}

// The login type that gets its own version exchange and keeps the plain service path. The same 4
// goes into the log-in and link records; other types are sent as 1.
constexpr uint32_t kLoginTypeCac = 4;
// Limits the wait for the registration, and also the wait for the bind when no registration wait
// came before it.
constexpr uint32_t kFirstWaitSeconds = 60;
// 256 characters and the terminator. Address buffers handed to the normaliser and to the redirect
// check must be at least this large, since both write up to this size without being told the real
// one.
constexpr size_t kAddressSize = 257;
// Used for the manager when its address names no port, or when the portal's own host stands in for
// it.
constexpr const char kDefaultManagerPort[] = "17992";
constexpr const char kDefaultProxyPort[] = "443";

// A null text matches nothing, while prefix must be a real string because its length is taken.
bool StartsWithNoCase(const char* text, const char* prefix)
{
    return text && RuxStrNCaseCmp(text, prefix, strlen(prefix)) == 0;
}

// A case-blind search, for "/services/" in a redirect.
const char* FindNoCase(const char* text, const char* needle)
{
    const size_t n = strlen(needle);
    for (const char* p = text; *p; ++p)
        if (RuxStrNCaseCmp(p, needle, n) == 0)
            return p;
    return nullptr;
}

// Copies at most count characters of source and terminates within size.
void CopyCut(char* destination, size_t size, const char* source, size_t count)
{
    // strnlen lets source be unterminated as long as count characters can be read. The size must
    // be at least 1, or size - 1 would wrap. With size 8 and count 20, "17992" gives length 5; a
    // ten-character text would be cut to 7.
    const size_t length = std::min(strnlen(source, count), size - 1);
    memcpy(destination, source, length);
    destination[length] = '\0';
}

// A null source becomes an empty string, so callers can pass optional texts straight on.
void Copy(char* destination, size_t size, const char* source)
{
    RuxStrLCpy(destination, source ? source : "", size);
}

// Read from the core at each use and not kept, because a cancel can arrive while an exchange or a
// wait blocks.
uint32_t State(AppLogic* core)
{
    return S()->GetSignInState(core);
}

// Writes without looking at the old value, so it would wipe out a cancel. Callers test for a
// cancel before they move the state on.
void SetState(AppLogic* core, uint32_t state)
{
    S()->SetSignInState(core, state);
}

// The core's store; a core without the slot has none.
AppConfiguration* Configuration(AppLogic* core)
{
    return S()->GetConfiguration ? S()->GetConfiguration(core) : nullptr;
}

// Value 1 means the web proxy is in use. The 2 stored after a successful direct retry reads as
// "Direct", like any other value.
const char* PathText()
{
    return NabroClientPrivateSoapGetUsingWebProxy() == 1 ? "Web Proxy" : "Direct";
}

// The flags and values of one user road.
struct LogInRoad
{
    AppLogic* core;
    AppNcsoapContext* context;
    AppNcsoapLogInRecord* record;
    const NabroClientPrivateWebProxyInfo* webProxy;
    uint8_t verifyPeer;
    // Set by the address normaliser when the address came with a scheme other than https. The
    // first version request then carries an empty password, and a 401 brings the real one.
    bool withoutPasswordFirst = false;
    // Allows one change from http to https for the whole road. Whichever of AskVersion and SignIn
    // makes the change clears it.
    bool mayUpgrade = false;
    // Set when a reply names a version or when the direct retry succeeds. The signed-in record
    // takes over the version text only if this is set.
    bool versionKnown = false;
    // Whether the endpoint reached the bound status. A result of 0 without it is still reported as
    // a sign-in that did not become active.
    bool linked = false;
    // The client is stopping. The road then returns without End and without its reports.
    bool stopping = false;
    bool ended = false;  // the core's cancel seen after an exchange
    AppNcsoapPortalVersionRecord version{};
    char servicePath[sizeof(AppNcsoapContext::servicePath)] = {};

    // Points the context at an address while keeping the service path and user name of this road.
    // A withheld password is passed as an empty string, which replaces one set earlier.
    void Point(const char* address, bool withPassword)
    {
        AppNcsoapContextSetPortal(context, address, servicePath, record->userName,
                                  withPassword ? record->password : "");
    }

    // Makes one version exchange between two cancel tests. The first must come before SetState,
    // which would overwrite the cancel; it returns the cancelled error without sending anything.
    uint32_t TryVersion()
    {
        if (State(core) == NABRO_CLIENT_SOAP_SIGN_IN_CANCELLED)
            return ended = true, NABRO_CLIENT_SOAP_ERROR_CANCELLED;
        SetState(core, NABRO_CLIENT_SOAP_SIGN_IN_VERSION);
        const uint32_t result = NabroClientPrivateSoapGetPortalVersion(core, context, &version, "",
                                                                       webProxy, verifyPeer);
        // A cancel that came during the exchange does not change the result; it only marks the
        // road as ended, so callers must test ended before they look at the result.
        if (State(core) == NABRO_CLIENT_SOAP_SIGN_IN_CANCELLED)
            ended = true;
        return result;
    }

    // Leaves setting the state to its callers, unlike TryVersion. The version text chooses the
    // form of the log-in request, so AskVersion has to run first; an empty text selects the older
    // form.
    uint32_t TryLogIn()
    {
        const uint32_t result =
            NabroClientPrivateSoapLogIn(core, context, record, version.portalVersion);
        if (State(core) == NABRO_CLIENT_SOAP_SIGN_IN_CANCELLED)
            ended = true;
        return result;
    }

    uint32_t AskVersion();
    uint32_t SignIn();
    void AskUserName();
    void End(uint32_t result);
};

// Zeroing first makes the version text empty until a reply fills it, which AskVersion and the
// log-in exchange both read as no version given.
void ClearVersionRecord(AppNcsoapPortalVersionRecord* r)
{
    memset(r, 0, sizeof *r);
    r->head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_VERSION;
    r->head.httpStatus = 200;
    r->resultCode = 1001;
}

// Runs the version exchange and its fallbacks in a fixed order: the password after a 401, https
// after a 408, the redirect, then the direct path. Each runs at most once and passes its result on
// to the next test. When ended is set on return, the caller must go to End with the result and
// make no further exchange.
uint32_t LogInRoad::AskVersion()
{
    uint32_t result = TryVersion();
    if (ended)
        return result;
    // The portal wants credentials and the first request had none, so it is repeated with the
    // password. If the password was already sent, the 401 stands and passes through the remaining
    // tests unchanged.
    if (result == 401 && withoutPasswordFirst)
    {
        RUX_LOG(RUX_LOG_DEBUG, AppCategory(),
                "Sending login request from User %s to Portal %s using path = %s with password",
                record->userName, record->portalAddress, PathText());
        Point(record->portalAddress, true);
        result = TryVersion();
        if (ended)
            return result;
    }
    // The comma expression marks the road as ended and returns 60 in place of the result. A 500 is
    // exempt and goes on to the fallbacks.
    if (result != 500 && version.head.pluginResult == 60)
        return ended = true, 60;
    // The order of the tests matters: the upgrade works on the record's address buffer, so it must
    // not be called unless the result is 408 and the one upgrade is still unused.
    if (result == 408 && mayUpgrade &&
        NabroClientPrivateUpgradeToHttps(record->portalAddress, sizeof record->portalAddress))
    {
        mayUpgrade = false;
        NabroClientPrivateSendLoginRetryEvent(core, 0);
        Point(record->portalAddress, true);
        result = TryVersion();
        if (ended)
            return result;
        if (result == 0)
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppCategory(),
                         "Login - http timeout and https is successful");
    }
    // A first request that succeeded without the password leaves the context without one. Pointing
    // it again gives the later exchanges on this context the password.
    Point(record->portalAddress, true);
    if (result == 301 || result == 302)
    {
        // Zeroed because the redirect check measures target even when it copied nothing into it.
        char target[kAddressSize] = {};
        if (!NabroClientPrivateIsSecureRedirect(record->portalAddress, version.redirectUrl, target))
            return ended = true, NABRO_CLIENT_SOAP_REDIRECT_REFUSED;
        Point(target, true);
        RUX_LOG(RUX_LOG_DEBUG, AppCategory(), "Redirecting portal version request from %s to %s",
                record->portalAddress, target);
        NabroClientPrivateSendLoginRetryEvent(core, 1);
        result = TryVersion();
        if (ended)
            return result;
        if (result == 0)
        {
            SetState(core, NABRO_CLIENT_SOAP_SIGN_IN_VERSION_RETRIED);
            // The record takes the new address only after the target has answered. Until then logs
            // and events go on naming the address that sent the redirect.
            Copy(record->portalAddress, sizeof record->portalAddress, target);
        }
    }
    bool direct = false;
    // Redirects and 401 are left out because they are answers about the address or the
    // credentials, not about the path the request took.
    if (result != 0 && result != 301 && result != 302 && result != 401)
    {
        RUX_LOG(RUX_LOG_ERROR, AppCategory(),
                "Portal Version request failed with plugin error = %d and HTTP status code =%d "
                "using path = %s",
                static_cast<int>(version.head.pluginResult),
                static_cast<int>(version.head.httpStatus), PathText());
        if (NabroClientPrivateSoapGetUsingWebProxy() == 1)
        {
            // If the direct attempt fails too, the first error is the one returned. For example, a
            // 407 through the proxy followed by a 28 on the direct path returns 407, and as the
            // proxy value is still 1, the log-in event names the proxy's address.
            const uint32_t first = result;
            AppNcsoapContextSetWebProxy(context, nullptr, nullptr, nullptr, nullptr);
            result = TryVersion();
            if (ended)
                return result;
            SetState(core, NABRO_CLIENT_SOAP_SIGN_IN_VERSION_RETRIED);
            if (result != 0)
            {
                RUX_LOG(RUX_LOG_ERROR, AppCategory(),
                        "Portal Version request failed again with plugin error = %d and HTTP "
                        "status code = %d using direct path",
                        static_cast<int>(version.head.pluginResult),
                        static_cast<int>(version.head.httpStatus));
                result = first;
            }
            else
            {
                // Records that the direct path works. Since SignIn tests for 1, it will not make a
                // direct retry of its own, and the log-in event names the portal rather than the
                // proxy.
                NabroClientPrivateSoapSetUsingWebProxy(2);
                RUX_LOG_TEXT(RUX_LOG_INFO, AppCategory(),
                             "Portal Version response received on attempt using direct path");
                versionKnown = true;
                direct = true;
            }
        }
    }
    if (result == 0 && !direct)
    {
        if (version.portalVersion[0])
        {
            RUX_LOG(RUX_LOG_INFO, AppCategory(), "Portal Version is %s", version.portalVersion);
            versionKnown = true;
            if (!strstr(version.portalVersion, "2.1.") && !strstr(version.portalVersion, "2.0.") &&
                S()->GetLoginType(core) != kLoginTypeCac)
            {
                // The prefix "v1_1/" takes five characters, so the eight extra bytes hold it even
                // before the longest service path.
                char path[sizeof servicePath + 8];
                snprintf(path, sizeof path, "v1_1/%s", servicePath);
                AppNcsoapContextSetServicePath(context, path);
                AppNcsoapContextSetServiceVersion(context, "v1_1");
            }
        }
        else
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppCategory(),
                         "Portal Version response received in no version information");
        }
    }
    return result;
}

// Sends the log-in with the same chain of fallbacks as AskVersion, but without the password retry.
// A failure after a redirect ends the road at once, with no direct attempt. Success on the first
// path also fetches the portal's features; if that fails, the result stays 0.
uint32_t LogInRoad::SignIn()
{
    SetState(core, NABRO_CLIENT_SOAP_SIGN_IN_SIGNING_IN);
    uint32_t result = TryLogIn();
    if (ended)
        return result;
    // Written only after the test of ended, because it would replace the cancelled state that End
    // reads to choose its status.
    SetState(core, NABRO_CLIENT_SOAP_SIGN_IN_ANSWERED);
    if (result != 500 && record->head.pluginResult == 60)
        return ended = true, 60;
    if (result == 408 && mayUpgrade &&
        NabroClientPrivateUpgradeToHttps(record->portalAddress, sizeof record->portalAddress))
    {
        mayUpgrade = false;
        NabroClientPrivateSendLoginRetryEvent(core, 0);
        Point(record->portalAddress, true);
        result = TryLogIn();
        if (ended)
            return result;
        if (result == 0)
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppCategory(),
                         "Login - http timeout and https is successful");
    }
    if (result == 301 || result == 302)
    {
        char target[kAddressSize] = {};
        if (!NabroClientPrivateIsSecureRedirect(record->portalAddress, record->redirectUrl, target))
            return ended = true, NABRO_CLIENT_SOAP_REDIRECT_REFUSED;
        Point(target, true);
        RUX_LOG(RUX_LOG_DEBUG, AppCategory(),
                "Redirecting login request from User %s to Portal %s using path = %s",
                record->userName, target, PathText());
        NabroClientPrivateSendLoginRetryEvent(core, 1);
        SetState(core, NABRO_CLIENT_SOAP_SIGN_IN_SIGNING_IN);
        result = TryLogIn();
        // A failed redirect ends the road with its own result, so the direct path below is not
        // tried and the caller goes straight to End without sending the log-in event.
        if (ended || result != 0)
            return ended = true, result;
        SetState(core, NABRO_CLIENT_SOAP_SIGN_IN_ANSWERED);
        Copy(record->portalAddress, sizeof record->portalAddress, target);
    }
    bool direct = false;
    if (result != 0 && result != 301 && result != 302 && result != 401)
    {
        RUX_LOG(RUX_LOG_ERROR, AppCategory(),
                "LogIn request failed with plugin error = %d and HTTP status code = %d using path "
                "= %s",
                static_cast<int>(record->head.pluginResult),
                static_cast<int>(record->head.httpStatus), PathText());
        if (NabroClientPrivateSoapGetUsingWebProxy() == 1)
        {
            // Kept so that a failed direct retry still returns the error of the proxy path.
            const uint32_t first = result;
            AppNcsoapContextSetWebProxy(context, nullptr, nullptr, nullptr, nullptr);
            SetState(core, NABRO_CLIENT_SOAP_SIGN_IN_SIGNING_IN);
            result = TryLogIn();
            if (ended)
                return result;
            SetState(core, NABRO_CLIENT_SOAP_SIGN_IN_ANSWERED);
            if (result != 0)
            {
                RUX_LOG(RUX_LOG_ERROR, AppCategory(),
                        "LogIn request failed again with plugin error = %d and HTTP status code "
                        "=%d using direct path",
                        static_cast<int>(record->head.pluginResult),
                        static_cast<int>(record->head.httpStatus));
                result = first;
            }
            else
            {
                NabroClientPrivateSoapSetUsingWebProxy(2);
                RUX_LOG_TEXT(RUX_LOG_INFO, AppCategory(),
                             "LogIn response received on attempt using direct path");
                direct = true;
            }
        }
    }
    if (result == 0 && !direct)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppCategory(), "LogIn response received");
        // The version text from AskVersion goes into this request. When it succeeds, the stored
        // user list is applied to the context before the user-name and link exchanges use it.
        if (NabroClientPrivateGetPortalFeaturesForLogIn(
                core, context, version.portalVersion, webProxy->address, webProxy->port,
                webProxy->userName, webProxy->password, verifyPeer) == 0)
            NabroClientPrivateSoapApplyFeatures(core, context, NABRO_CLIENT_SOAP_REQUEST_KIND_USER);
        // A cancel during the features ends the road before the user-name exchange.
        if (State(core) == NABRO_CLIENT_SOAP_SIGN_IN_CANCELLED)
            ended = true;
    }
    return result;
}

// Replaces the name the user typed with the one the portal knows. Nothing is returned: if the
// request fails or the reply holds no name, the typed name stays and the sign-in goes on.
void LogInRoad::AskUserName()
{
    NabroClientPrivateSetCachedPassword(record->password);
    AppNcsoapUserNameRecord name;
    memset(&name, 0, sizeof name);
    name.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_GET_USER_NAME;
    name.head.httpStatus = 200;
    name.resultCode = 1001;
    name.loginType = static_cast<int32_t>(S()->GetLoginType(core));
    const uint32_t result = AppNcsoapGetUserNameRequest(context, &name);
    // Tested before the state is written, so that a cancel during the exchange stays visible to
    // End.
    if (State(core) == NABRO_CLIENT_SOAP_SIGN_IN_CANCELLED)
    {
        ended = true;
        return;
    }
    SetState(core, NABRO_CLIENT_SOAP_SIGN_IN_USER_NAME);
    if (result == 0 && name.realUserName[0])
    {
        CopyCut(record->userName, sizeof record->userName, name.realUserName, 127);
        // Record and context must carry the same name: the link exchange runs on the context,
        // while the signed-in record and the reports read the name from the record.
        NabroClientPrivateSoapSetContextUserName(context, record->userName);
    }
}

// Closes the road. The status is what the events report, while result is what the exchanges
// returned: result 28 gives status 28, result 0 without a link gives the not-active error, and a
// cancelled state overrides both.
void LogInRoad::End(uint32_t result)
{
    // Read once at the start because LoginReportSignInResult sets the state to idle.
    const uint32_t state = State(core);
    uint32_t status = result;
    if (result == 0 && !linked)
        status = NABRO_CLIENT_SOAP_ERROR_SIGNED_IN_NOT_ACTIVE;
    if (state == NABRO_CLIENT_SOAP_SIGN_IN_CANCELLED)
        status = NABRO_CLIENT_SOAP_ERROR_CANCELLED;
    if (result == 0 && linked && state != NABRO_CLIENT_SOAP_SIGN_IN_CANCELLED)
    {
        S()->SetClientType(core, static_cast<uint32_t>(record->clientType));
    }
    else
    {
        RUX_LOG(RUX_LOG_WARNING, AppCategory(),
                "Login failed error = %u, linked = %u and logninState = %u", result,
                static_cast<unsigned>(linked), state);
        // A road that did not end signed in asks the core, with an event that has no payload, to
        // stop what the sign-in may have started.
        S()->PostInEvent(core, NABRO_CLIENT_PRIVATE_IN_EVENT_STOP_EMCP, nullptr, 0);
    }
    // Both values are treated as a timeout here, 408 being the HTTP one.
    if (result == 28 || result == 408)
        RUX_LOG(RUX_LOG_ERROR, AppCategory(), "Attempt to sign-in to portal %s timedout",
                record->portalAddress);
    // The result event goes out first; the portal account follows and is sent only for a linked
    // sign-in.
    LoginReportSignInResult(core, result, status, linked, false);
    LoginReportSignedInPortalAccount(core, record->portalAddress, record->userName, result, linked);
}

// The link record's application elements, the same for a user and a guest.
template <typename Link>
void FillApplication(Link* link)
{
    NabroClientPrivateSoapApplicationFacts(link->applicationVersion, link->applicationName,
                                           link->deviceModel, link->applicationOs);
}

// Splits "host[:port]" at separator (null: none); the port cut to 7 characters, fallback when
// none is given.
void SplitHostPort(const char* text, const char* separator, char* host, size_t hostSize,
                   size_t hostCount, char* port, size_t portSize, const char* fallback)
{
    if (!separator)
    {
        CopyCut(host, hostSize, text, hostCount);
        Copy(port, portSize, fallback);
        return;
    }
    // separator must point into text, because its distance from the start is taken as the host's
    // length.
    CopyCut(host, hostSize, text, std::min<size_t>(hostCount, separator - text));
    CopyCut(port, portSize, separator + 1, 7);
    // A separator with nothing after it counts as no port: "nm.test:" gives host "nm.test" and the
    // fallback.
    if (!port[0])
        Copy(port, portSize, fallback);
}
}  // namespace

// ---- Address rules ----

bool NabroClientPrivateIsIpv6Address(const char* text)
{
    if (!text || !text[0])
        return false;
    if (const char* slashes = strstr(text, "//"))
        text = slashes + 2;
    const size_t length = strcspn(text, "/");
    // INET6_ADDRSTRLEN already counts the terminator, so the longest textual address fits;
    // anything that would not fit is refused before the copy.
    char host[INET6_ADDRSTRLEN + 1];
    if (length == 0 || length >= sizeof host)
        return false;
    memcpy(host, text, length);
    host[length] = '\0';
    in6_addr address;
    return inet_pton(AF_INET6, host, &address) == 1;
}

void NabroClientPrivateNormaliseLogInAddress(char* address, bool* withoutPasswordFirst,
                                             bool* mayUpgrade)
{
    char work[kAddressSize];
    // The original is kept apart because address is rewritten from its own content, and source and
    // target must not overlap.
    Copy(work, sizeof work, address);
    if (!strstr(work, "//"))
    {
        // The password must not go over plain HTTP to an address nobody wrote "http://" for.
        Copy(address, kAddressSize, "https://");
        RuxStrLCat(address, work, kAddressSize);
    }
    else if (!StartsWithNoCase(work, "https"))
    {
        *withoutPasswordFirst = true;
        *mayUpgrade = true;
    }
    const char* slashes = strstr(address, "//");
    // An IPv6 address needs brackets in a URL, or its colons could not be told from the one before
    // a port. A bracketed address does not pass the test and stays as written.
    if (slashes && NabroClientPrivateIsIpv6Address(slashes + 2) && slashes[2] != '[')
    {
        Copy(work, sizeof work, address);
        const size_t schemeLength = static_cast<size_t>(slashes + 2 - address);
        const char* host = work + schemeLength;
        const size_t hostLength = strcspn(host, "/");
        snprintf(address, kAddressSize, "%.*s[%.*s]%s", static_cast<int>(schemeLength), work,
                 static_cast<int>(hostLength), host, host + hostLength);
        RUX_LOG(RUX_LOG_DEBUG, AppCategory(),
                "Sign-in to portal - IP V6 address is corrected from %s to %s", work, address);
    }
    size_t length = strlen(address);
    // Room is needed for both the slash and the terminator, so an address that fills the buffer is
    // left without a slash.
    if (length && address[length - 1] != '/' && length + 1 < kAddressSize)
    {
        address[length++] = '/';
        address[length] = '\0';
    }
    if (!strstr(address, "services/"))
        RuxStrLCat(address, "services/", kAddressSize);
}

// Accepts a redirect only if it changes http to https and leaves host and path as they are. On
// success target holds the redirect cut right after "/services/". The caller must pass a zeroed
// buffer of kAddressSize bytes, and must not use target after a false, since it may already be
// filled.
bool NabroClientPrivateIsSecureRedirect(const char* address, const char* redirect, char* target)
{
    if (!address || !address[0] || !redirect || !redirect[0] || !target)
        return false;
    if (!StartsWithNoCase(address, "http://") || !StartsWithNoCase(redirect, "https://"))
        return false;
    if (const char* services = FindNoCase(redirect, "/services/"))
        CopyCut(target, kAddressSize, redirect,
                std::min<size_t>(256, services + strlen("/services/") - redirect));
    // The comparison below starts eight characters in, which would lie beyond the end of a shorter
    // or empty target.
    if (strlen(target) < 8)
        return false;
    return RuxStrCaseCmp(address + 7, target + 8) == 0;
}

// ---- Exchanges ----

uint32_t NabroClientPrivateSoapGetPortalVersion(AppLogic* core, AppNcsoapContext* context,
                                                AppNcsoapPortalVersionRecord* record,
                                                const char* serviceName,
                                                const NabroClientPrivateWebProxyInfo* webProxy,
                                                uint8_t verifyPeer)
{
    // Other login types ask on the caller's context. This type asks the guest service on a
    // temporary context with an empty user name and password, and serviceName goes unused;
    // webProxy must then not be null, because its fields are read.
    if (S()->GetLoginType(core) != kLoginTypeCac)
        return AppNcsoapGetPortalVersionRequest(context, record, serviceName);
    RuxAllocator* allocator = S()->GetAllocator(core);
    auto* own =
        static_cast<AppNcsoapContext*>(RuxAllocatorAllocate(allocator, sizeof(AppNcsoapContext)));
    if (!own)
        return NABRO_CLIENT_SOAP_ERROR_NO_TRANSFER;
    AppNcsoapContextConstruct(own, allocator, context->portalAddress, context->servicePath, "", "",
                              webProxy->address, webProxy->port, webProxy->userName,
                              webProxy->password, verifyPeer);
    // An account's certificate exception holds for every exchange of its sign-in.
    AppNcsoapContextSetVerifyPeerFingerprint(own, context->verifyPeerFingerprint);
    AppNcsoapContextSetCaFile(own, context->caFile);
    AppNcsoapContextSetServiceVersion(own, "");
    AppNcsoapContextSetPortalVersion(own, "");
    AppNcsoapContextSetPortal(own, context->portalAddress, "NabroPortalGuestService", "", "");
    const uint32_t result =
        AppNcsoapGetPortalVersionRequest(own, record, "NabroPortalGuestService");
    // The temporary context holds the web proxy's password. OPENSSL_cleanse is used because a
    // plain memset before freeing could be optimised away.
    OPENSSL_cleanse(own, sizeof *own);
    RuxAllocatorDeallocate(allocator, own, sizeof *own);
    return result;
}

// Sends the log-in in the form the portal's version calls for. The certificate call comes first
// because it prepares the same context the request runs on.
uint32_t NabroClientPrivateSoapLogIn(AppLogic* core, AppNcsoapContext* context,
                                     AppNcsoapLogInRecord* record, const char* portalVersion)
{
    NabroClientPrivateSetCacCertificate(core, context);
    const bool old = !portalVersion || !portalVersion[0] || strstr(portalVersion, "2.1.") ||
                     strstr(portalVersion, "2.2.") || strstr(portalVersion, "2.3.") ||
                     strstr(portalVersion, "3.0.");
    return AppNcsoapLogIn(context, record, !old);
}

// ---- The signed-in record ----

void NabroClientPrivateSoapFillManager(const char* nmAddress, const char* portalAddress,
                                       NabroClientSignedInRecord* signedIn)
{
    char host[sizeof signedIn->nmHost] = {};
    char port[sizeof signedIn->nmPort] = {};
    if (!nmAddress || !nmAddress[0])
    {
        // The portal's own host: after "//", up to the path, without a port.
        const char* text = portalAddress ? portalAddress : "";
        if (strncmp(text, "http", 4) == 0)
            if (const char* slashes = strstr(text, "//"))
                text = slashes + 2;
        size_t length = strcspn(text, "/");
        if (text[0] == '[')
        {
            const char* close = static_cast<const char*>(memchr(text, ']', length));
            if (close)
                length = static_cast<size_t>(close - text + 1);
        }
        else if (const char* colon = static_cast<const char*>(memchr(text, ':', length)))
        {
            length = static_cast<size_t>(colon - text);
        }
        CopyCut(signedIn->nmHost, sizeof signedIn->nmHost, text, length);
        Copy(signedIn->nmPort, sizeof signedIn->nmPort, kDefaultManagerPort);
        return;
    }
    char address[260];
    const char* at = strchr(nmAddress, '@');
    if (at)
    {
        CopyCut(signedIn->nmIdentity, sizeof signedIn->nmIdentity, nmAddress,
                static_cast<size_t>(at - nmAddress));
        const char* rest = at + 1;
        // A second "@" ends the address, and whatever follows it is dropped.
        CopyCut(address, sizeof address, rest, strcspn(rest, "@"));
    }
    else
    {
        // The portal's text reaches the log escaped: its bytes could forge lines or the terminal.
        const size_t length = strlen(nmAddress);
        std::string escaped(length * 4 + 1, '\0');  // an escape takes at most four per byte
        escaped.resize(RuxTextEscapeForLog(reinterpret_cast<const uint8_t*>(nmAddress), length,
                                           escaped.data(), escaped.size()));
        RUX_LOG(RUX_LOG_ERROR, AppCategory(), "Sign In Response: NM ID is unknown:<%s>",
                escaped.c_str());
        Copy(address, sizeof address, nmAddress);
    }
    // Tokens at "=", "&", ";", "?" and blanks: host[:port], then parameter names and values.
    const char* kSeparators = "=&;? ";
    const char* tokens[3] = {};
    size_t lengths[3] = {};
    const char* p = address;
    for (int i = 0; i < 3; ++i)
    {
        // Skipping a whole run of separators means tokens are not empty: "nm.test;;transport=tls"
        // splits like the form with one ";". Tokens that are missing stay null.
        p += strspn(p, kSeparators);
        if (!*p)
            break;
        tokens[i] = p;
        lengths[i] = strcspn(p, kSeparators);
        p += lengths[i];
    }
    // The tokens point into address and are not terminated, so their lengths are compared along
    // with the text. The pair counts only directly after the host, as the second and third token.
    signedIn->tlsTransport = tokens[1] && tokens[2] && lengths[1] == 9 &&
                                     RuxStrNCaseCmp(tokens[1], "transport", 9) == 0 &&
                                     lengths[2] == 3 && RuxStrNCaseCmp(tokens[2], "tls", 3) == 0
                                 ? 1
                                 : 0;
    char first[260] = {};
    if (tokens[0])
        CopyCut(first, sizeof first, tokens[0], lengths[0]);
    // The search for the port starts at the closing bracket if there is one: "[::1]:5000" gives
    // host "[::1]" and port "5000".
    const char* close = strchr(first, ']');
    const char* separator = strchr(close ? close : first, ':');
    SplitHostPort(first, separator, host, sizeof host, sizeof host - 1, port, sizeof port,
                  kDefaultManagerPort);
    if (host[0])
        Copy(signedIn->nmHost, sizeof signedIn->nmHost, host);
    Copy(signedIn->nmPort, sizeof signedIn->nmPort, port);
}

void NabroClientPrivateSoapFillProxy(int32_t proxyKind, const char* proxyAddress,
                                     const char* reverseProxyAddress,
                                     NabroClientSignedInRecord* signedIn)
{
    // Stays 0 when the kind is neither 1 nor 2, or when the address belonging to the kind is null
    // or empty. The kind is raised only once host and port are filled.
    signedIn->proxyKind = 0;
    if (proxyKind == 1 && proxyAddress && proxyAddress[0])
    {
        const char* colon = strchr(proxyAddress, ':');
        char port[sizeof signedIn->proxyPorts[0]] = {};
        CopyCut(signedIn->proxyHosts[0], sizeof signedIn->proxyHosts[0], proxyAddress,
                colon ? static_cast<size_t>(colon - proxyAddress) : 127);
        // The port ends at a second colon and is cut to seven characters: "px.test:8443:9" gives
        // "8443". With no colon, or nothing after it, the default port is used.
        if (colon)
            CopyCut(port, sizeof port, colon + 1, std::min<size_t>(7, strcspn(colon + 1, ":")));
        Copy(signedIn->proxyPorts[0], sizeof signedIn->proxyPorts[0],
             port[0] ? port : kDefaultProxyPort);
        signedIn->proxyKind = 1;
        signedIn->proxyEntryCount = 1;
    }
    else if (proxyKind == 2 && reverseProxyAddress && reverseProxyAddress[0])
    {
        // Only a leading scheme is skipped when looking for the port's ":"; the host keeps it.
        size_t skip = 0;
        if (StartsWithNoCase(reverseProxyAddress, "https://"))
            skip = 8;
        else if (StartsWithNoCase(reverseProxyAddress, "http://"))
            skip = 7;
        const char* colon = strchr(reverseProxyAddress + skip, ':');
        SplitHostPort(reverseProxyAddress, colon, signedIn->reverseProxyHosts[0],
                      sizeof signedIn->reverseProxyHosts[0], 127, signedIn->reverseProxyPorts[0],
                      sizeof signedIn->reverseProxyPorts[0], kDefaultProxyPort);
        signedIn->proxyKind = 2;
        signedIn->proxyEntryCount = 1;
    }
}

// Builds the signed-in record, links the endpoint and, if that succeeds without a cancel, sends
// the record to the client thread. guestId 0 means a user; any other value takes the guest
// exchange. The context must already be pointed at the portal with working credentials.
uint32_t LoginLinkEndPointAndReportSuccess(AppLogic* core, AppNcsoapContext* context,
                                           const AppNcsoapLogInRecord* record, bool versionKnown,
                                           uint32_t guestId,
                                           const AppNcsoapPortalVersionRecord* version,
                                           bool* linkRan)
{
    // Cleared before anything can fail, so an early return tells the caller that no link was
    // attempted and there is none to undo.
    if (linkRan)
        *linkRan = false;
    RuxAllocator* allocator = S()->GetAllocator(core);
    auto* signedIn = static_cast<NabroClientSignedInRecord*>(
        RuxAllocatorAllocate(allocator, sizeof(NabroClientSignedInRecord)));
    if (!signedIn)
        return NABRO_CLIENT_SOAP_ERROR_NO_TRANSFER;
    // The fill functions below leave fields unwritten when their source is empty, so those must
    // start as zero.
    memset(signedIn, 0, sizeof *signedIn);
    NabroClientPrivateSoapFillManager(record->nmAddress, record->portalAddress, signedIn);
    NabroClientPrivateSoapFillProxy(record->proxyKind, record->proxyAddress,
                                    record->reverseProxyAddress, signedIn);
    if (record->clientIpAddress[0])
        Copy(signedIn->clientIpAddress, sizeof signedIn->clientIpAddress, record->clientIpAddress);
    Copy(signedIn->portalAddress, sizeof signedIn->portalAddress, record->portalAddress);
    Copy(signedIn->userName, sizeof signedIn->userName, record->userName);
    // A non-empty pak2 takes the place of pak, and the same flag goes into the link request so
    // that the portal is told which one is in use.
    const uint8_t pak2Used = record->pak2[0] ? 1 : 0;
    Copy(signedIn->pak, sizeof signedIn->pak, pak2Used ? record->pak2 : record->pak);
    // A guest's sign-in leaves the core's flag and the stored setting of the user's portal
    // untouched.
    if (guestId == 0)
    {
        S()->SetPak2Used(core, pak2Used);
        if (AppConfiguration* configuration = Configuration(core))
            AppConfigurationSetPortalIsCac2(configuration, pak2Used != 0);
    }
    Copy(signedIn->locationTag, sizeof signedIn->locationTag, record->locationTag);
    signedIn->showDialPad = 1;
    signedIn->showStartMeeting = 1;
    signedIn->guestID = guestId;
    // version is read only in this case, so it matters only when versionKnown is true.
    if (versionKnown)
        Copy(signedIn->portalVersion, sizeof signedIn->portalVersion, version->portalVersion);
    char endpoint[129] = {};
    S()->GetEndpointIdentifier(core, endpoint, sizeof endpoint);

    uint32_t result = 0;
    // Tested before the linking state is written over a cancel. linkRan stays false here, since
    // nothing has been sent to the portal.
    if (State(core) == NABRO_CLIENT_SOAP_SIGN_IN_CANCELLED)
    {
        result = NABRO_CLIENT_SOAP_ERROR_CANCELLED;
    }
    else
    {
        SetState(core, NABRO_CLIENT_SOAP_SIGN_IN_LINKING);
        if (guestId == 0)
        {
            auto* link = static_cast<AppNcsoapLinkEndpointRecord*>(
                RuxAllocatorAllocate(allocator, sizeof(AppNcsoapLinkEndpointRecord)));
            if (!link)
            {
                RuxAllocatorDeallocate(allocator, signedIn, sizeof *signedIn);
                return NABRO_CLIENT_SOAP_ERROR_NO_TRANSFER;
            }
            memset(link, 0, sizeof *link);
            link->head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_LINK_ENDPOINT;
            link->head.httpStatus = 200;
            link->resultCode = 1001;
            Copy(link->EID, sizeof link->EID, endpoint);
            FillApplication(link);
            link->clientType = record->clientType;
            link->pak2Used = pak2Used;
            link->loginType = S()->GetLoginType(core) == kLoginTypeCac ? 4 : 1;
            NabroClientPrivateSetCacCertificate(core, context);
            result = AppNcsoapLinkEndpoint(context, link);
            // The link reply also holds the user's own account data, which is converted and sent
            // on while the record still exists. If sending fails, that is only logged and the
            // sign-in goes on with result 0.
            if (result == 0)
            {
                NabroClientPrivateSoapOutEventEntity payload;
                memset(&payload, 0, sizeof payload);
                NabroClientPrivateMakeSoapResponse(link, &payload);
                if (!S()->SendEventSelfAccountDataNabroClientThread(core, &payload.entity,
                                                                    sizeof payload.entity))
                    RUX_LOG_TEXT(RUX_LOG_WARNING, AppCategory(),
                                 "AppNcsoapLinkEndpoint for regular user: "
                                 "AppLogicSendEventSelfAccountDataNabroClientThread() returned "
                                 "error!");
                RUX_LOG(RUX_LOG_DEBUG, AppCategory(), "EntityID of linked user is %s",
                        link->entity.entityID);
            }
            RuxAllocatorDeallocate(allocator, link, sizeof *link);
        }
        else
        {
            AppNcsoapGuestLinkRecord link;
            memset(&link, 0, sizeof link);
            link.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_GUEST_LINK;
            link.head.httpStatus = 200;
            link.guestID = guestId;
            Copy(link.EID, sizeof link.EID, endpoint);
            FillApplication(&link);
            link.pak2Used = pak2Used;
            link.clientType = record->clientType;
            const uint32_t returned = AppNcsoapLinkEndpointGuest(context, &link);
            // The guest exchange reports failure in three places: its return value, the HTTP
            // status and the result code. They are mapped to one result; the user's branch takes
            // its return value as it is.
            result = NabroClientPrivateMapHttpResult(static_cast<int32_t>(returned),
                                                     link.head.httpStatus, link.resultCode);
            signedIn->guestLogin = 1;
        }
        // Set whatever the exchange returned, so the caller can tell a cancel during the link from
        // one before it.
        if (linkRan)
            *linkRan = true;
        if (result == 0)
        {
            // The portal has linked the endpoint, but the user cancelled meanwhile: the signed-in
            // event is withheld and the cancelled error returned. Together with linkRan, this
            // makes the road post the signed-out event that undoes the link.
            if (State(core) != NABRO_CLIENT_SOAP_SIGN_IN_CANCELLED)
                S()->SendEventSignedInNabroClientThread(core, signedIn, sizeof *signedIn);
            else
                result = NABRO_CLIENT_SOAP_ERROR_CANCELLED;
        }
    }
    // The record is about to go back to the allocator, and pak is a credential that should not
    // remain in freed memory.
    OPENSSL_cleanse(signedIn->pak, sizeof signedIn->pak);
    RuxAllocatorDeallocate(allocator, signedIn, sizeof *signedIn);
    return result;
}

namespace
{
// Whether the endpoint status is what a wait waits for: registered (or already bound) for the
// first, bound for the second.
bool Reached(uint32_t state, uint32_t status)
{
    if (state == NABRO_CLIENT_SOAP_SIGN_IN_WAIT_REGISTERED)
        return status == 1 || status == 2;
    return status == 2;
}

// One wait on the linking sleeper. It ends when a wake finds the status it waits for, or finds the
// wait no longer its own: the user's cancel, the client's stop (flag 2), or another road of the
// core that ended meanwhile (flag down, state idle); or when its seconds run out. Any other wake
// sleeps on to the same deadline: the manager wakes the sleeper on every registration, also one a
// wait for the bind does not wait for, and the sleeper keeps a wake that came while nobody slept
// (the second of two wakes that landed together on an earlier wait), which would otherwise end
// the next sign-in's wait at once. The manager wakes the sleeper only while the flag is up, so a
// registration or bind that landed before shows only in the status: one the wait waits for where
// the road saw none (`before`, the status the road went by) ends the wait before it sleeps. The
// core, when it stops, waits for the flag to go back to 0, so that is the first thing after the
// wait. False when the client stops.
bool SleepForLinking(AppLogic* core, uint32_t state, uint32_t seconds, uint32_t before,
                     bool* stopping, bool* signedOutPosted)
{
    SetState(core, state);
    // Raised before the status is read: a registration that lands between the two either shows in
    // the status or finds the flag up and wakes the sleeper. In the opposite order it could be
    // missed.
    S()->SetLinkingWait(core, 1);
    // With status 0 before and 1 now, a registration wait is over without sleeping. With 2 both
    // before and now, nothing new has happened and the wait sleeps.
    const bool landed = !Reached(state, before) && Reached(state, S()->GetEndpointStatus(core));
    const RuxTime deadline = RuxTimeGetCurrentMonotonicTime() + RuxTimeFromSeconds(seconds);
    uint32_t sleep = seconds;
    // A stop that came before the flag was up found no wait to wake (it wakes only a flag that is
    // up) and would then wait for this request's thread for as long as the wait lasts; it cancels
    // the request first, which this wait reads once the flag is up, so it cannot be missed.
    bool stopped = false;
    // A cancel before the flag was up found nobody to wake: it ends the wait before it starts.
    while (!landed && State(core) != NABRO_CLIENT_SOAP_SIGN_IN_CANCELLED)
    {
        if (NabroClientSoapInterfaceCurrentRequestCancelled())
        {
            stopped = true;
            break;
        }
        S()->SleepOnLinkingSleeper(core, sleep);
        if (S()->GetLinkingWait(core) != 1 || State(core) != state ||
            Reached(state, S()->GetEndpointStatus(core)))
            break;
        const RuxTime now = RuxTimeGetCurrentMonotonicTime();
        if (now >= deadline)
            break;
        // Whole seconds, rounded up: the wait never ends before its deadline.
        const RuxTime second = RuxTimeFromSeconds(1);
        // With 1.2 seconds left this gives 2, and with exactly 3 left it gives 3. Rounding down
        // could give a sleep of 0 just before the deadline.
        sleep = static_cast<uint32_t>((deadline - now + second - 1) / second);
    }
    // The flag is read before it is cleared, because the 2 that marks a stop would be lost
    // otherwise. A cancelled request counts as the same stop.
    const uint32_t flag = stopped ? 2 : S()->GetLinkingWait(core);
    S()->SetLinkingWait(core, 0);
    if (flag == 2)
        *stopping = true;
    if (State(core) == NABRO_CLIENT_SOAP_SIGN_IN_CANCELLED)
    {
        // The caller is told that the signed-out event is posted, so that it does not post a
        // second one for the same cancel.
        S()->SendEventSignedOutNabroClientThread(core, 2);
        *signedOutPosted = true;
    }
    // True does not mean the status was reached: a timeout and a cancel return it too. Callers
    // read the endpoint status or signedOutPosted afterwards.
    return flag != 2;
}
}  // namespace

// Waits until the endpoint is bound, in two stages: first for status 1 (registered), then for
// status 2 (bound). A user whose status is 0 goes through both; one already at 1 skips the first,
// and one at 2 returns true at once. It returns false on a timeout or a stop, and stopping tells
// the caller about the stop.
bool LoginWaitForLinking(AppLogic* core, bool* stopping, bool guest, bool* signedOutPosted,
                         const uint32_t* statusBeforeSignIn)
{
    bool posted = false;
    // Callers may pass null for signedOutPosted; the reference then goes to a local, so the code
    // below need not test it.
    bool& out = signedOutPosted ? *signedOutPosted : posted;
    out = false;
    *stopping = false;
    // Called right before a wait, which begins by writing its own state and would hide a cancel
    // that had already come.
    const auto cancelled = [&]
    {
        if (State(core) != NABRO_CLIENT_SOAP_SIGN_IN_CANCELLED)
            return false;
        S()->SendEventSignedOutNabroClientThread(core, 2);
        out = true;
        return true;
    };
    const uint32_t status = S()->GetEndpointStatus(core);
    const bool firstWait = guest || (status != 1 && status != 2);
    if (firstWait)
    {
        if (cancelled())
            return false;
        // A guest's wait does not go by the status it finds, which may still be the last
        // session's; the one before its sign-in reached the core tells a registration since.
        const uint32_t before = guest && statusBeforeSignIn ? *statusBeforeSignIn : status;
        // A cancel the wait reported ends the road, also when the manager's registration came
        // with it.
        if (!SleepForLinking(core, NABRO_CLIENT_SOAP_SIGN_IN_WAIT_REGISTERED, kFirstWaitSeconds,
                             before, stopping, &out) ||
            out)
            return false;
    }
    else
    {
        RUX_LOG(RUX_LOG_INFO, AppCategory(),
                "Login Wait For Linking did not wait because end point status is %d",
                static_cast<int>(status));
    }
    // Read again because the first wait also returns when its time runs out; a status that is
    // neither 1 nor 2 then means no registration came.
    uint32_t now = S()->GetEndpointStatus(core);
    if (now != 1 && now != 2)
        return false;
    if (now == 1)
    {
        if (cancelled())
            return false;
        uint32_t seconds = kFirstWaitSeconds;
        // After a registration wait, the bind gets the configured time, or 90 seconds if the core
        // has no store. An endpoint that was registered from the start gets 60.
        if (firstWait)
        {
            AppConfiguration* configuration = Configuration(core);
            seconds = configuration ? AppConfigurationGetBindUserWaitTimeout(configuration) : 90;
        }
        if (!SleepForLinking(core, NABRO_CLIENT_SOAP_SIGN_IN_WAIT_ACTIVE, seconds, now, stopping,
                             &out))
            return false;
        now = S()->GetEndpointStatus(core);
    }
    if (now != 2)
        return false;
    RUX_LOG_TEXT(RUX_LOG_DEBUG, AppCategory(), "NCSOAP_LOGIN:  LoginWaitForLinking got  _ACTIVE");
    return true;
}

// ---- Reports ----

void LoginReportSignInResult(AppLogic* core, uint32_t result, uint32_t status, bool linked,
                             bool guest)
{
    // Set to idle before the callbacks, so a handler that reads the state finds the sign-in over.
    // The linked event goes out in every case, followed by either signed-out or signed-in.
    SetState(core, NABRO_CLIENT_SOAP_SIGN_IN_IDLE);
    NabroClientOutEventLinked event{status};
    S()->CallOutEventCallback(core, NABRO_CLIENT_OUT_EVENT_LINKED, &event, sizeof event);
    // A result of 0 is not enough: without a link, the signed-out event follows and carries the
    // same status as the linked event.
    if (result != 0 || !linked)
    {
        NabroClientOutEventSignedOut out{0, status, guest ? 1u : 0u};
        S()->CallOutEventCallback(core, NABRO_CLIENT_OUT_EVENT_SIGNED_OUT, &out, sizeof out);
    }
    else
    {
        S()->CallOutEventCallback(core, NABRO_CLIENT_OUT_EVENT_SIGNED_IN, nullptr, 0);
    }
}

void LoginReportSignedInPortalAccount(AppLogic* core, const char* portalAddress,
                                      const char* userName, uint32_t result, bool linked)
{
    // A failed or unlinked sign-in must not add its portal to the history.
    if (result != 0 || !linked)
        return;
    struct
    {
        char portalAddress[257];
        char userName[128];
    } account;
    // The event is sent as raw bytes, so the layout must stay at 257 + 128 = 385. Both members are
    // char arrays, so there is no padding.
    static_assert(sizeof account == 385);
    memset(&account, 0, sizeof account);
    Copy(account.portalAddress, sizeof account.portalAddress, portalAddress);
    Copy(account.userName, sizeof account.userName, userName);
    if (!S()->SendEventUpdatePortalHistory(core, &account, sizeof account))
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppCategory(), "Failed to send portal account!");
}

void NabroClientPrivateSendRoomLinkEvent(AppLogic* core, uint32_t stage, const char* text,
                                         uint32_t result)
{
    NabroClientOutEventRoomLink event;
    // The whole structure is handed over by size, so zeroing it keeps stack bytes behind a short
    // text out of the event.
    memset(&event, 0, sizeof event);
    event.result = result;
    event.stage = stage;
    CopyCut(event.text, sizeof event.text, text ? text : "", 256);
    S()->CallOutEventCallback(core, NABRO_CLIENT_OUT_EVENT_ROOM_LINK, &event, sizeof event);
}

// Tells the client that a request is being repeated at another address: this road sends 0 for the
// change from http to https and 1 for a redirect.
void NabroClientPrivateSendLoginRetryEvent(AppLogic* core, uint32_t value)
{
    S()->SendOutEvent(core, NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_202000, &value, sizeof value);
}

// Reports how the log-in exchange ended, before any linking. The address is the one the result
// concerns, which can be the web proxy's instead of the portal's. A null address or user name is
// sent as an empty text.
void NabroClientPrivateSoapSendLogInEvent(AppLogic* core, uint32_t result, const char* address,
                                          const char* userName)
{
    NabroClientOutEventLogIn event;
    memset(&event, 0, sizeof event);
    event.result = result;
    CopyCut(event.portalAddress, sizeof event.portalAddress, address ? address : "", 256);
    Copy(event.userName, sizeof event.userName, userName);
    S()->CallOutEventCallback(core, NABRO_CLIENT_OUT_EVENT_LOGIN, &event, sizeof event);
}

// ---- Helpers ----

void NabroClientPrivateSoapSetContextUserName(AppNcsoapContext* context, const char* userName)
{
    // The setter takes all four texts; copies keep its source and target apart.
    char address[sizeof context->portalAddress];
    char path[sizeof context->servicePath];
    char password[sizeof context->password];
    Copy(address, sizeof address, context->portalAddress);
    Copy(path, sizeof path, context->servicePath);
    Copy(password, sizeof password, context->password);
    AppNcsoapContextSetPortal(context, address, path, userName, password);
    // The copy on the stack must not outlive the call. Address and path are no secrets and are
    // left alone.
    OPENSSL_cleanse(password, sizeof password);
}

// Changes the password and keeps the other three texts. The password goes straight from the caller
// to the setter, so no local copy has to be wiped.
void NabroClientPrivateSoapSetContextPassword(AppNcsoapContext* context, const char* password)
{
    char address[sizeof context->portalAddress];
    char path[sizeof context->servicePath];
    char userName[sizeof context->userName];
    Copy(address, sizeof address, context->portalAddress);
    Copy(path, sizeof path, context->servicePath);
    Copy(userName, sizeof userName, context->userName);
    AppNcsoapContextSetPortal(context, address, path, userName, password);
}

// Turns the stored feature list, the guest's or the user's by kind, into two context settings. It
// must run after the features were fetched and before the exchanges that depend on them. With no
// stored list, or without the features, the level is 1 and endpoint details are off.
void NabroClientPrivateSoapApplyFeatures(AppLogic* core, AppNcsoapContext* context, uint32_t kind)
{
    NabroClientPortalFeatureList list;
    memset(&list, 0, sizeof list);
    const bool stored = kind == NABRO_CLIENT_SOAP_REQUEST_KIND_GUEST
                            ? S()->GetGuestPortalFeatureList(core, &list)
                            : S()->GetPortalFeatureList(core, &list);
    bool level2 = false, details = false;
    // Limits the loop to 16 entries whatever the list's count says; a count of 40 is read as 16.
    const uint32_t count = stored ? std::min<uint32_t>(list.count, 16) : 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        // An enabled entry is enough, wherever it stands in the list. With 11 enabled and 12
        // disabled, the context gets level 2 and no endpoint details.
        level2 |= list.features[i].feature == 11 && list.features[i].enabled;
        details |= list.features[i].feature == 12 && list.features[i].enabled;
    }
    AppNcsoapContextSetFeatureLevel(context, level2 ? 2 : 1);
    AppNcsoapContextSetEndpointDetailsSupported(context, details ? 1 : 0);
}

// Fills the application fields shared by the user's and the guest's link records. No buffer sizes
// are passed, so the callers' fields must be large enough, with 24 bytes for deviceModel.
void NabroClientPrivateSoapApplicationFacts(char* buildTag, char* applicationName,
                                            char* deviceModel, char* osName)
{
    NabroClientGetBuildTag(buildTag);
    NabroClientGetApplicationName(applicationName);
    // An empty model counts as a failure too, so the portal does not get a blank device name.
    if (!AppGetMachineModel(deviceModel, 24) || !deviceModel[0])
        Copy(deviceModel, 24, "Unknown Device");
    NabroClientPrivateGetOsName(osName);
}

// ---- The road ----

uint32_t NabroClientPrivateSoapRunLogInRoad(AppLogic* core, AppNcsoapContext* context,
                                            AppNcsoapLogInRecord* record,
                                            const NabroClientPrivateWebProxyInfo* webProxy,
                                            uint8_t verifyPeer)
{
    // webProxy must point to a record even when no proxy is in use, because SignIn reads its
    // fields after a successful log-in.
    LogInRoad road{core, context, record, webProxy, verifyPeer};
    ClearVersionRecord(&road.version);
    // Copied before the context is first pointed, since Point passes the path to the setter again
    // along with each address.
    Copy(road.servicePath, sizeof road.servicePath, context->servicePath);

    RUX_LOG_TEXT(RUX_LOG_DEBUG, AppCategory(), "Sending LogIn request");
    record->loginType = S()->GetLoginType(core) == kLoginTypeCac ? 4 : 1;
    NabroClientPrivateNormaliseLogInAddress(record->portalAddress, &road.withoutPasswordFirst,
                                            &road.mayUpgrade);
    RUX_LOG(RUX_LOG_DEBUG, AppCategory(),
            road.withoutPasswordFirst
                ? "Sending login request from User %s to Portal %s using path = %s without "
                  "password"
                : "Sending login request from User %s to Portal %s using path = %s with password",
            record->userName, record->portalAddress, PathText());
    road.Point(record->portalAddress, !road.withoutPasswordFirst);

    uint32_t result = road.AskVersion();
    // The comma expression runs End for its reports and the return to idle, then returns the same
    // result to the caller.
    if (road.ended)
        return road.End(result), result;
    // Failed credentials and timeouts stop the road here. Other version failures do not: the
    // log-in is still tried, and with no version text it uses the older form.
    if (result == 401 || result == 28 || result == 408 || result == 407)
    {
        // A 407 asks for proxy credentials, so the event names the proxy if one is in use. A 401
        // or a timeout names the portal.
        const bool proxyHost = NabroClientPrivateSoapGetUsingWebProxy() == 1 && result == 407;
        NabroClientPrivateSoapSendLogInEvent(
            core, result, proxyHost ? webProxy->address : record->portalAddress, record->userName);
        return road.End(result), result;
    }
    result = road.SignIn();
    if (road.ended)
        return road.End(result), result;
    if (result == 0)
    {
        road.AskUserName();
        if (road.ended)
            return road.End(result), result;
    }
    NabroClientPrivateSoapSendLogInEvent(
        core, result,
        NabroClientPrivateSoapGetUsingWebProxy() == 1 ? webProxy->address : record->portalAddress,
        record->userName);
    bool linkRan = false;
    if (result == 0)
        result = LoginLinkEndPointAndReportSuccess(core, context, record, road.versionKnown, 0,
                                                   &road.version, &linkRan);
    // A cancel must survive this step, because the signed-out event and End below still depend on
    // seeing it.
    if (State(core) != NABRO_CLIENT_SOAP_SIGN_IN_CANCELLED)
        SetState(core, NABRO_CLIENT_SOAP_SIGN_IN_LINKED);
    bool signedOutPosted = false;
    if (result != 0)
    {
        RUX_LOG(RUX_LOG_ERROR, AppCategory(), "LinkEndpoint request failed with error %d",
                static_cast<int>(result));
    }
    else
    {
        road.linked = LoginWaitForLinking(core, &road.stopping, false, &signedOutPosted);
        // A stopping client gets no End: no events are sent and the state is not touched, so the
        // request's thread can finish at once.
        if (road.stopping)
            return result;
    }
    // The user cancelled once the portal had linked the endpoint: the core undoes the link.
    if (State(core) == NABRO_CLIENT_SOAP_SIGN_IN_CANCELLED && !signedOutPosted &&
        (result == 0 || (result == NABRO_CLIENT_SOAP_ERROR_CANCELLED && linkRan)))
        S()->SendEventSignedOutNabroClientThread(core, 2);
    // Comes after the cancel test above, because End sets the state to idle and the cancel could
    // no longer be seen.
    road.End(result);
    return result;
}
