#include "NabroClientSoapWorker.h"

#include <openssl/crypto.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "AppNcsoapAccount.h"
#include "AppNcsoapClient.h"
#include "AppNcsoapConference.h"
#include "AppNcsoapConferenceAll.h"
#include "AppNcsoapInvitation.h"
#include "AppNcsoapJoin.h"
#include "AppNcsoapLoginAccount.h"
#include "AppNcsoapPortalFeatures.h"
#include "AppNcsoapRecording.h"
#include "AppNcsoapRecords.h"
#include "AppNcsoapRoomAccess.h"
#include "AppNcsoapRooms.h"
#include "AppNcsoapSearch.h"
#include "AppNcsoapVideoPin.h"
#include "NabroClientCodes.h"
#include "NabroClientSoapGuest.h"
#include "NabroClientSoapResponse.h"
#include "NabroClientSoapSignIn.h"
#include "NabroClientSoapWebProxy.h"
#include "RuxAllocator.h"
#include "RuxLog.h"

namespace
{
RuxLogCategory AppCategory()
{
    static const RuxLogCategory category = RuxLogRegisterCategory("App", "Main Application");
    return category;
}

constexpr uint32_t kLoginTypeCac = 4;

const NabroClientSoapCoreServices* Services()
{
    return NabroClientSoapInterfaceCoreServices();
}

RuxLogCategory WebProxyCategory()
{
    static const RuxLogCategory category =
        RuxLogRegisterCategory("AppWebProxy", "Web proxy of the application");
    return category;
}

// 0 not yet known, 1 through a web proxy, 2 directly; shared by every worker.
std::atomic<int32_t> g_usingWebProxy{0};

// ---- The cached portal password ----
std::mutex g_passwordLock;
char g_password[257];

// ---- Service rules ----
enum ServiceRule : uint8_t
{
    RULE_NONE = 0,       // the worker does not handle the code
    RULE_DESKTOP,        // "NabroDesktopService" with the SAK
    RULE_LICENSE,        // "NabroLicenseService" with the password for the version check
    RULE_TOKEN,          // the code's service name, token rule
    RULE_TOKEN_V1_1,     // "v1_1/NabroPortalUserService", token rule
    RULE_USER_OR_GUEST,  // as RULE_TOKEN_V1_1, or the guest service while a guest is signed in
    RULE_GUEST,          // "NabroPortalGuestService" without credentials
    RULE_LOGIN,          // the code's service name; the sign-in road sets the credential
    RULE_AUTH_TOKEN,     // the code's service name with the SAK
    RULE_GENERAL,        // "NabroPortalGeneralService" without credentials
};

constexpr uint32_t kLastCode = NABRO_CLIENT_PRIVATE_SOAP_GET_LOGIN_TYPE;

struct RuleTable
{
    ServiceRule rules[kLastCode + 1]{};
};

constexpr void SetRange(RuleTable& t, uint32_t first, uint32_t last, ServiceRule rule)
{
    for (uint32_t code = first; code <= last; ++code) t.rules[code] = rule;
}

constexpr RuleTable MakeRuleTable()
{
    RuleTable t{};
    for (uint32_t code : {2u, 4u, 7u}) t.rules[code] = RULE_DESKTOP;
    t.rules[1] = RULE_LICENSE;
    for (uint32_t code : {5u, 6u, 9u, 10u, 12u, 13u}) t.rules[code] = RULE_TOKEN;
    SetRange(t, 15, 23, RULE_TOKEN);
    SetRange(t, 25, 28, RULE_TOKEN);
    for (uint32_t code : {30u, 32u, 56u, 58u, 59u, 73u}) t.rules[code] = RULE_TOKEN;
    SetRange(t, 40, 42, RULE_TOKEN);
    for (uint32_t code : {24u, 29u, 31u, 33u}) t.rules[code] = RULE_TOKEN_V1_1;
    SetRange(t, 35, 38, RULE_TOKEN_V1_1);
    SetRange(t, 43, 52, RULE_TOKEN_V1_1);
    SetRange(t, 61, 70, RULE_TOKEN_V1_1);
    SetRange(t, 74, 80, RULE_TOKEN_V1_1);
    for (uint32_t code : {54u, 71u, 72u}) t.rules[code] = RULE_USER_OR_GUEST;
    for (uint32_t code : {11u, 55u, 57u, 60u}) t.rules[code] = RULE_GUEST;
    t.rules[8] = RULE_LOGIN;
    t.rules[53] = RULE_AUTH_TOKEN;
    t.rules[81] = RULE_GENERAL;
    return t;
}

constexpr RuleTable kRules = MakeRuleTable();

ServiceRule RuleOf(uint32_t code)
{
    return code <= kLastCode ? kRules.rules[code] : RULE_NONE;
}

void CopyText(char* destination, size_t size, const char* source)
{
    const size_t length = strnlen(source, size - 1);
    memcpy(destination, source, length);
    destination[length] = '\0';
}

// The stored token with the signed-in user's name; a log-out keeps the pair it was asked with;
// without a token the cached password with the requester's name.
void ApplyTokenRule(AppLogic* core, const NabroClientSoapRequestCopy* copy,
                    NabroClientSoapServiceSelection* s)
{
    const NabroClientSoapCoreServices* services = Services();
    if (copy->requestCode == NABRO_CLIENT_PRIVATE_SOAP_LOGOUT && copy->record &&
        copy->recordSize >= sizeof(AppNcsoapLogOutRecord))
    {
        const auto* logOut = static_cast<const AppNcsoapLogOutRecord*>(copy->record);
        if (logOut->authToken[0])
        {
            CopyText(s->credential, sizeof s->credential, logOut->authToken);
            CopyText(s->userName, sizeof s->userName, logOut->userName);
            return;
        }
    }
    services->GetAuthToken(core, s->credential, sizeof s->credential);
    if (s->credential[0])
    {
        services->GetUserName(core, s->userName, sizeof s->userName);
        return;
    }
    NabroClientPrivateGetCachedPassword(s->credential, sizeof s->credential);
}

void LogOutcome(NabroClientSoapServiceOutcome outcome, uint32_t code)
{
    switch (outcome)
    {
        case NABRO_CLIENT_SOAP_SERVICE_NOT_HANDLED:
            RUX_LOG(RUX_LOG_INFO, AppCategory(), "Soap request %d is not handled",
                    static_cast<int>(code));
            break;
        case NABRO_CLIENT_SOAP_SERVICE_MISSING_CREDENTIALS:
            RUX_LOG(RUX_LOG_ERROR, AppCategory(),
                    "Invalid authentication credentials. SOAP request %d is rejected",
                    static_cast<int>(code));
            break;
        case NABRO_CLIENT_SOAP_SERVICE_GUEST_REJECTED:
            RUX_LOG(RUX_LOG_ERROR, AppCategory(),
                    "Rejecting SOAP request %d received when Guest is loggedin",
                    static_cast<int>(code));
            break;
        case NABRO_CLIENT_SOAP_SERVICE_OK:
            break;
    }
}

// ---- Operations ----
typedef uint32_t (*Operation)(AppNcsoapContext* context, void* record);

template <typename Record, uint32_t (*Run)(AppNcsoapContext*, Record*)>
uint32_t Call(AppNcsoapContext* context, void* record)
{
    return Run(context, static_cast<Record*>(record));
}

struct OperationTable
{
    Operation operations[kLastCode + 1]{};
    bool version[kLastCode + 1]{};  // the version rule runs first
};

// The rows whose work is the operation and its reply alone.
constexpr OperationTable MakeOperationTable()
{
    OperationTable t{};
    t.operations[7] = Call<AppNcsoapStartMyConferenceRecord, AppNcsoapStartMyConference>;
    t.operations[9] = Call<AppNcsoapLogOutRecord, AppNcsoapLogoutRequest>;
    t.operations[12] = Call<AppNcsoapSearchRecord, AppNcsoapSearchRequest>;
    t.operations[13] = Call<AppNcsoapEntitySearchRecord, AppNcsoapSearchByEntityIdRequest>;
    t.operations[15] = Call<AppNcsoapGetEntityRecord, AppNcsoapGetEntityByEntityIdRequest>;
    t.operations[16] = Call<AppNcsoapSearchRecord, AppNcsoapSearchMyContactsRequest>;
    t.operations[17] = Call<AppNcsoapSearchRecord, AppNcsoapSearchMyContactsRequest>;
    t.operations[18] = Call<AppNcsoapDirectCallRecord, AppNcsoapDirectCallRequest>;
    t.operations[20] = Call<AppNcsoapMyAccountRecord, AppNcsoapMyAccountRequest>;
    t.operations[23] = Call<AppNcsoapInviteRecord, AppNcsoapInviteToConferenceRequest>;
    t.operations[24] = Call<AppNcsoapParticipantsRecord, AppNcsoapGetParticipantsRequest>;
    t.operations[74] = Call<AppNcsoapParticipantsRecord, AppNcsoapGetParticipantsRequest>;
    t.operations[25] = Call<AppNcsoapCreateRoomRecord, AppNcsoapCreateRoomRequest>;
    t.operations[26] = Call<AppNcsoapEntityIdRecord, AppNcsoapDeleteRoomRequest>;
    t.operations[27] = Call<AppNcsoapRoomPinRecord, AppNcsoapCreateRoomPinRequest>;
    t.operations[28] = Call<AppNcsoapEntityIdRecord, AppNcsoapRemoveRoomPinRequest>;
    t.operations[30] = Call<AppNcsoapRoomPinRecord, AppNcsoapLockRoomRequest>;
    t.operations[32] = Call<AppNcsoapRoomPinRecord, AppNcsoapUnlockRoomRequest>;
    t.operations[33] = Call<AppNcsoapParticipantRecord, AppNcsoapDropParticipantRequest>;
    t.operations[35] = Call<AppNcsoapMediaControlRecord, AppNcsoapMuteAudioRequest>;
    t.operations[36] = Call<AppNcsoapMediaControlRecord, AppNcsoapUnmuteAudioRequest>;
    t.operations[37] = Call<AppNcsoapVideoRecord, AppNcsoapStartVideoRequest>;
    t.operations[38] = Call<AppNcsoapVideoRecord, AppNcsoapStopVideoRequest>;
    t.operations[40] = Call<AppNcsoapRoomRecord, AppNcsoapCreateRoomUrlRequest>;
    t.operations[41] = Call<AppNcsoapRoomRecord, AppNcsoapRemoveRoomUrlRequest>;
    t.operations[42] = Call<AppNcsoapPasswordRecord, AppNcsoapUpdatePasswordRequest>;
    t.operations[43] = Call<AppNcsoapRoomRecord, AppNcsoapCreateWebcastUrlRequest>;
    t.operations[44] = Call<AppNcsoapRoomRecord, AppNcsoapRemoveWebcastUrlRequest>;
    t.operations[46] = Call<AppNcsoapRoomPinRecord, AppNcsoapCreateWebcastPinRequest>;
    t.operations[47] = Call<AppNcsoapRoomRecord, AppNcsoapRemoveWebcastPinRequest>;
    t.operations[48] = Call<AppNcsoapRoomPinRecord, AppNcsoapCreateModeratorPinRequest>;
    t.operations[49] = Call<AppNcsoapRoomRecord, AppNcsoapRemoveModeratorPinRequest>;
    t.operations[50] = Call<AppNcsoapScheduledRoomRecord, AppNcsoapCreateScheduledRoomRequest>;
    t.operations[51] = Call<AppNcsoapInviteContentRecord, AppNcsoapGetInviteContentRequest>;
    t.operations[52] = Call<AppNcsoapConferenceIdRecord, AppNcsoapGetConferenceIdRequest>;
    t.operations[61] = Call<AppNcsoapBannerRecord, AppNcsoapLoginWelcomeBannerRequest>;
    t.operations[62] = Call<AppNcsoapModeratorUrlRecord, AppNcsoapGetModeratorURLRequest>;
    t.operations[63] = Call<AppNcsoapRoomAccessOptionsRecord, AppNcsoapGetRoomAccessOptionsRequest>;
    t.operations[69] = Call<AppNcsoapRecordingProfilesRecord, AppNcsoapGetRecordingProfilesRequest>;
    t.operations[73] = Call<AppNcsoapResultOnlyRecord, AppNcsoapLogoutAllOtherSessionsRequest>;
    for (uint32_t code : {5u, 6u, 10u, 11u, 12u, 13u, 15u, 16u, 17u, 20u, 23u, 73u})
        t.version[code] = true;
    return t;
}

constexpr OperationTable kOperations = MakeOperationTable();

// Feature 11 lifts the level of the request texts; feature 12 lets endpoint details go out.
void SetFeatureSupport(AppLogic* core, AppNcsoapContext* context, uint32_t kind)
{
    NabroClientPortalFeatureList list;
    memset(&list, 0, sizeof list);
    const bool stored = kind == NABRO_CLIENT_SOAP_REQUEST_KIND_GUEST
                            ? Services()->GetGuestPortalFeatureList(core, &list)
                            : Services()->GetPortalFeatureList(core, &list);
    bool level2 = false, details = false;
    const uint32_t count = stored ? std::min<uint32_t>(list.count, 16) : 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        level2 |= list.features[i].feature == 11 && list.features[i].enabled;
        details |= list.features[i].feature == 12 && list.features[i].enabled;
    }
    AppNcsoapContextSetFeatureLevel(context, level2 ? 2 : 1);
    AppNcsoapContextSetEndpointDetailsSupported(context, details ? 1 : 0);
}

// The first conference ID the portal names for this conference is the one the core keeps.
void KeepConferenceId(AppLogic* core, const AppNcsoapConferenceIdRecord* record)
{
    char current[129] = {};
    Services()->GetConferenceId(core, current, sizeof current);
    if (current[0] || !record->conferenceID[0])
        return;
    Services()->SetConferenceId(core, record->conferenceID);
    RUX_LOG(RUX_LOG_INFO, AppCategory(), "Conference ID of this conference = %s",
            record->conferenceID);
}

void Reply(NabroClientSoapRequestCopy* copy)
{
    const auto* head = static_cast<const AppNcsoapRequestHead*>(copy->record);
    const size_t size = NabroClientPrivateSoapResponseSize(head->requestCode);
    if (!size)
        return;
    void* payload = RuxAllocatorAllocate(copy->allocator, size);
    if (!payload)
        return;
    memset(payload, 0, size);
    NabroClientPrivateMakeSoapResponse(copy->record, payload);
    if (copy->sender)
        copy->sender(copy->core, NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP, payload, size);
    else
        Services()->SendOutEvent(copy->core, NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP, payload, size);
    RuxAllocatorDeallocate(copy->allocator, payload, size);
}

// Where the request goes, for the proxy decision: the portal it names itself, else the copy's.
const char* Destination(const NabroClientSoapRequestCopy* copy)
{
    const char* own = nullptr;
    if (copy->requestCode == NABRO_CLIENT_PRIVATE_SOAP_LOGIN)
        own = static_cast<const AppNcsoapLogInRecord*>(copy->record)->portalAddress;
    else if (copy->requestCode == NABRO_CLIENT_PRIVATE_SOAP_GUEST_LINK)
        own = static_cast<const AppNcsoapGuestLogInRecord*>(copy->record)->portalAddress;
    else if (copy->requestCode == NABRO_CLIENT_PRIVATE_SOAP_GUEST_CLIENT_VERSION)
        own = static_cast<const AppNcsoapClientVersionRecord*>(copy->record)->portalAddress;
    return own && own[0] ? own : copy->portalAddress;
}

// Fills the proxy the request goes through (an empty address: none).
void FindWebProxy(const NabroClientSoapRequestCopy* copy, uint32_t kind,
                  NabroClientPrivateWebProxyInfo* info)
{
    memset(info, 0, sizeof *info);
    const char* destination = Destination(copy);
    const uint32_t code = copy->requestCode;
    const bool user = kind == NABRO_CLIENT_SOAP_REQUEST_KIND_USER;
    const int32_t state = g_usingWebProxy.load();
    if (state != 0 && state != 1 && code != NABRO_CLIENT_PRIVATE_SOAP_LOGIN && user)
    {
        RUX_LOG(
            RUX_LOG_DEBUG, WebProxyCategory(),
            "WebProxy is not required for %s. UsingWebproxy = %d Request = %d Feature Type = %d",
            destination, static_cast<int>(state), static_cast<int>(code), static_cast<int>(kind));
        return;
    }
    RUX_LOG(RUX_LOG_DEBUG, WebProxyCategory(), "WebProxy might be required for %s", destination);
    AppWebProxyConfiguration configuration;
    memset(&configuration, 0, sizeof configuration);
    if (!Services()->CollectWebProxyConfiguration(copy->core, &configuration, info, destination))
    {
        if (user)
            g_usingWebProxy.store(2);
        memset(info, 0, sizeof *info);
        RUX_LOG(RUX_LOG_INFO, WebProxyCategory(),
                "WebProxy is not required for destination %s. UsingWebproxy = %d Request = %d "
                "Feature Type = %d",
                destination, static_cast<int>(g_usingWebProxy.load()), static_cast<int>(code),
                static_cast<int>(kind));
        return;
    }
    RUX_LOG(RUX_LOG_DEBUG, WebProxyCategory(), "Starting to Discover WebProxy for %s", destination);
    if (!AppWpadGetWebProxy(&configuration, info))
    {
        if (user)
            g_usingWebProxy.store(2);
        memset(info, 0, sizeof *info);
        RUX_LOG(RUX_LOG_INFO, WebProxyCategory(),
                "WebProxy is not required for destination %s. UsingWebproxy = %d Request = %d "
                "Feature Type = %d",
                destination, static_cast<int>(g_usingWebProxy.load()), static_cast<int>(code),
                static_cast<int>(kind));
        return;
    }
    RUX_LOG(RUX_LOG_DEBUG, WebProxyCategory(), "Discover WebProxy for %s success", destination);
    const int32_t found = info->accessMethod == APP_WPAD_ACCESS_PROXY ? 1 : 2;
    // A guest's answer is its own: it does not decide for the user's requests.
    if (user)
        g_usingWebProxy.store(found);
    if (found == 2)
    {
        memset(info, 0, sizeof *info);
        RUX_LOG(RUX_LOG_INFO, WebProxyCategory(),
                user ? "WebProxy is not required for destination %s and user request %d"
                     : "WebProxy is not required for destination %s and guest request %d",
                destination, static_cast<int>(code));
        return;
    }
    RUX_LOG(RUX_LOG_INFO, WebProxyCategory(),
            user ? "Using WebProxy %s:%s for destination %s and user request %d"
                 : "Using WebProxy %s:%s for destination %s and guest request %d",
            info->address, info->port, destination, static_cast<int>(code));
}

struct RetryTexts
{
    const char* succeeded;
    const char* failed;
};

// Rule R's lines for the rows that retry without the proxy.
const RetryTexts* RetryTextsOf(uint32_t code)
{
    static const RetryTexts kStart = {
        "start My Conference Request failed using web proxy and successful without web-proxy",
        "start My Conference Request failed without web proxy with plugin error = %d and HTTP "
        "status code = %d"};
    static const RetryTexts kSearch = {
        "Search Request failed using web proxy and successful without web-proxy",
        "Search Request failed without web proxy with plugin error = %d and HTTP status code = %d"};
    static const RetryTexts kContacts = {
        "Search my contacts failed using web proxy and successful without web-proxy",
        "Search My Contacts Request failed with no web proxy plugin error = %d and HTTP status "
        "code = %d"};
    static const RetryTexts kAccount = {
        "My account Request failed using web proxy and successful without web-proxy",
        "My account Request failed with no web proxy plugin error = %d and HTTP status code = %d"};
    switch (code)
    {
        case NABRO_CLIENT_PRIVATE_SOAP_START_MY_CONFERENCE:
            return &kStart;
        case NABRO_CLIENT_PRIVATE_SOAP_SEARCH:
            return &kSearch;
        case NABRO_CLIENT_PRIVATE_SOAP_SEARCH_MY_CONTACTS:
        case NABRO_CLIENT_PRIVATE_SOAP_SEARCH_MY_CONTACTS_SYNC:
            return &kContacts;
        case NABRO_CLIENT_PRIVATE_SOAP_MY_ACCOUNT:
            return &kAccount;
        default:
            return nullptr;
    }
}

// Runs the request's operation over a context of its own and replies; true when a row ran.
bool RunRequest(NabroClientSoapRequestCopy* copy, const NabroClientSoapServiceSelection& s)
{
    const uint32_t code = copy->requestCode;
    const Operation operation = code <= kLastCode ? kOperations.operations[code] : nullptr;
    const bool road =
        code == NABRO_CLIENT_PRIVATE_SOAP_LOGIN || code == NABRO_CLIENT_PRIVATE_SOAP_GUEST_LINK;
    if (!operation && !road)
        return false;
    AppLogic* core = copy->core;
    auto* context = static_cast<AppNcsoapContext*>(
        RuxAllocatorAllocate(copy->allocator, sizeof(AppNcsoapContext)));
    if (!context)
        return false;
    NabroClientPrivateWebProxyInfo proxy;
    FindWebProxy(copy, s.kind, &proxy);
    AppNcsoapContextConstruct(context, copy->allocator, copy->portalAddress, s.servicePath,
                              s.userName, s.credential, proxy.address, proxy.port, proxy.userName,
                              proxy.password, 1);
    char caFile[260] = {};
    Services()->GetTrustedCaFile(core, caFile, sizeof caFile);
    AppNcsoapContextSetCaFile(context, caFile);
    AppNcsoapContextSetServiceVersion(context, "");
    AppNcsoapContextSetPortalVersion(context, "");
    SetFeatureSupport(core, context, s.kind);
    if (kOperations.version[code])
        NabroClientPrivateSelectServiceVersion(core, context);
    if (road)  // the sign-in roads send their own reports and no reply
    {
        if (code == NABRO_CLIENT_PRIVATE_SOAP_LOGIN)
            NabroClientPrivateSoapRunLogInRoad(
                core, context, static_cast<AppNcsoapLogInRecord*>(copy->record), &proxy, 1);
        else
            NabroClientPrivateSoapRunGuestLinkRoad(
                core, context, static_cast<AppNcsoapGuestLogInRecord*>(copy->record), &proxy,
                proxy.address[0] ? 1 : 2);
    }
    OPENSSL_cleanse(proxy.password, sizeof proxy.password);
    if (road)
    {
        OPENSSL_cleanse(context->password, sizeof context->password);
        RuxAllocatorDeallocate(copy->allocator, context, sizeof *context);
        return true;
    }

    uint32_t result = operation(context, copy->record);
    const RetryTexts* retry = RetryTextsOf(code);
    if (result != 0 && retry && g_usingWebProxy.load() == 1)
    {
        // The proxy may be what failed: once more straight to the portal.
        AppNcsoapContextSetWebProxy(context, nullptr, nullptr, nullptr, nullptr);
        result = operation(context, copy->record);
        const auto* head = static_cast<const AppNcsoapRequestHead*>(copy->record);
        if (result == 0)
        {
            g_usingWebProxy.store(2);
            RUX_LOG(RUX_LOG_INFO, AppCategory(), "%s", retry->succeeded);
        }
        else
        {
            RUX_LOG(RUX_LOG_ERROR, AppCategory(), retry->failed,
                    static_cast<int>(head->pluginResult), static_cast<int>(head->httpStatus));
        }
    }
    // The core gives up the call it was placing.
    if (code == NABRO_CLIENT_PRIVATE_SOAP_DIRECT_CALL && result != 0)
        Services()->SendEventDirectCallFailedReport(core);
    if (code == NABRO_CLIENT_PRIVATE_SOAP_GET_CONFERENCE_ID && result == 0)
        KeepConferenceId(core, static_cast<const AppNcsoapConferenceIdRecord*>(copy->record));
    Reply(copy);
    // The portal refused the stored credentials of the signed-in user: sign out.
    if (result == 401 && code != NABRO_CLIENT_PRIVATE_SOAP_LOGIN &&
        code != NABRO_CLIENT_PRIVATE_SOAP_LOGOUT &&
        !strstr(context->servicePath, "NabroPortalGuestService") && !Services()->GetGuest(core))
        Services()->SendEventSignedOutNabroClientThread(core, 3);

    OPENSSL_cleanse(context->password, sizeof context->password);
    RuxAllocatorDeallocate(copy->allocator, context, sizeof *context);
    return true;
}

void PostReap(NabroClientSoapRequestCopy* copy)
{
    if (!Services()->SendEventSoapDestructThread(copy->core, copy, sizeof *copy))
        RUX_LOG(RUX_LOG_ERROR, AppCategory(),
                "AppLogicSendEventSoapDestructThread() returned error!");
}
}  // namespace

void NabroClientSoapInterfaceClearUsingWebProxy(void)
{
    g_usingWebProxy.store(0);
}

int32_t NabroClientPrivateSoapGetUsingWebProxy(void)
{
    return g_usingWebProxy.load();
}

void NabroClientPrivateSoapSetUsingWebProxy(int32_t state)
{
    g_usingWebProxy.store(state);
}

void NabroClientPrivateSelectServiceVersion(AppLogic* core, AppNcsoapContext* context)
{
    char version[256] = {};
    Services()->GetPortalVersion(core, version, sizeof version);
    if (strstr(version, "2.1.") || strstr(version, "2.0."))
        return;
    char path[sizeof context->servicePath + 8];  // the setter cuts it to the field
    snprintf(path, sizeof path, "v1_1/%s", context->servicePath);
    AppNcsoapContextSetServiceVersion(context, "v1_1");
    AppNcsoapContextSetServicePath(context, path);
}

void NabroClientPrivateSetCachedPassword(const char* password)
{
    std::lock_guard<std::mutex> lock(g_passwordLock);
    OPENSSL_cleanse(g_password, sizeof g_password);
    if (password)
        CopyText(g_password, sizeof g_password, password);
}

void NabroClientPrivateGetCachedPassword(char* out, size_t size)
{
    if (!out || !size)
        return;
    std::lock_guard<std::mutex> lock(g_passwordLock);
    CopyText(out, size, g_password);
}

void NabroClientPrivateClearCachedPassword(void)
{
    NabroClientPrivateSetCachedPassword(nullptr);
}

const char* NabroClientPrivateGetServiceName(AppLogic* core, uint32_t requestCode)
{
    const bool cac = Services()->GetLoginType(core) == kLoginTypeCac;
    switch (requestCode)
    {
        case NABRO_CLIENT_PRIVATE_SOAP_LOGIN:
        case NABRO_CLIENT_PRIVATE_SOAP_LINK_ENDPOINT:
        case NABRO_CLIENT_PRIVATE_SOAP_GET_USER_NAME:
            return cac ? "NabroPortalCACService" : "NabroPortalUserService";
        case NABRO_CLIENT_PRIVATE_SOAP_GENERATE_AUTHTOKEN:
            return cac ? "NabroPortalCACService" : "NabroDesktopService";
        default:
            return "NabroPortalUserService";
    }
}

void NabroClientPrivateSoapClearSelection(NabroClientSoapServiceSelection* selection)
{
    if (selection)
        OPENSSL_cleanse(selection->credential, sizeof selection->credential);
}

NabroClientSoapServiceOutcome NabroClientPrivateSoapSelectService(
    AppLogic* core, const NabroClientSoapRequestCopy* copy, NabroClientSoapServiceSelection* s)
{
    const NabroClientSoapCoreServices* services = Services();
    memset(s, 0, sizeof *s);
    s->kind = NABRO_CLIENT_SOAP_REQUEST_KIND_USER;
    const uint32_t code = copy->requestCode;
    const bool guest = services->GetGuest(core) != 0;
    ServiceRule rule = RuleOf(code);
    if (rule == RULE_USER_OR_GUEST)
        rule = guest ? RULE_GUEST : RULE_TOKEN_V1_1;

    bool validated = false;
    bool guestRejected = false;
    switch (rule)
    {
        case RULE_NONE:
            return NABRO_CLIENT_SOAP_SERVICE_NOT_HANDLED;
        case RULE_DESKTOP:
            CopyText(s->servicePath, sizeof s->servicePath, "NabroDesktopService");
            CopyText(s->userName, sizeof s->userName, copy->userName);
            services->GetSak(core, s->credential, sizeof s->credential);
            break;
        case RULE_LICENSE:
            CopyText(s->servicePath, sizeof s->servicePath, "NabroLicenseService");
            CopyText(s->userName, sizeof s->userName, copy->userName);
            services->GetCurrentPasswordForSoap(core, s->credential, sizeof s->credential);
            guestRejected = true;
            break;
        case RULE_TOKEN:
        case RULE_TOKEN_V1_1:
            CopyText(s->servicePath, sizeof s->servicePath,
                     rule == RULE_TOKEN ? NabroClientPrivateGetServiceName(core, code)
                                        : "v1_1/NabroPortalUserService");
            CopyText(s->userName, sizeof s->userName, copy->userName);
            ApplyTokenRule(core, copy, s);
            validated = true;
            // The three codes a guest may send are only validated for a signed-in user.
            guestRejected = RuleOf(code) != RULE_USER_OR_GUEST;
            break;
        case RULE_USER_OR_GUEST:  // resolved above
        case RULE_GUEST:
            CopyText(s->servicePath, sizeof s->servicePath, "NabroPortalGuestService");
            CopyText(s->userName, sizeof s->userName, copy->userName);
            s->kind = NABRO_CLIENT_SOAP_REQUEST_KIND_GUEST;
            break;
        case RULE_LOGIN:
            CopyText(s->servicePath, sizeof s->servicePath,
                     NabroClientPrivateGetServiceName(core, code));
            CopyText(s->userName, sizeof s->userName, copy->userName);
            break;
        case RULE_AUTH_TOKEN:
            CopyText(s->servicePath, sizeof s->servicePath,
                     NabroClientPrivateGetServiceName(core, code));
            CopyText(s->userName, sizeof s->userName, copy->userName);
            services->GetSak(core, s->credential, sizeof s->credential);
            break;
        case RULE_GENERAL:
            CopyText(s->servicePath, sizeof s->servicePath, "NabroPortalGeneralService");
            CopyText(s->userName, sizeof s->userName, copy->userName);
            break;
    }
    // A signed-in guest is refused before its missing user credentials are looked at.
    if (guestRejected && guest)
        return NABRO_CLIENT_SOAP_SERVICE_GUEST_REJECTED;
    if (validated && (!s->userName[0] || !s->credential[0]))
        return NABRO_CLIENT_SOAP_SERVICE_MISSING_CREDENTIALS;
    return NABRO_CLIENT_SOAP_SERVICE_OK;
}

intptr_t NcSoapRequestThreadEntry(RuxThread*, void* argument)
{
    auto* copy = static_cast<NabroClientSoapRequestCopy*>(argument);
    NabroClientSoapServiceSelection selection;
    NabroClientSoapServiceOutcome outcome =
        NabroClientPrivateSoapSelectService(copy->core, copy, &selection);
    // Rows with steps of their own before or after the operation are not run here yet.
    if (outcome == NABRO_CLIENT_SOAP_SERVICE_OK && !RunRequest(copy, selection))
        outcome = NABRO_CLIENT_SOAP_SERVICE_NOT_HANDLED;
    LogOutcome(outcome, copy->requestCode);
    if (outcome != NABRO_CLIENT_SOAP_SERVICE_OK)
        NabroClientPrivateSoapReplyRefused(
            copy->core, copy->requestCode,
            NabroClientPrivateSoapRecordRequestId(copy->requestCode, copy->record), copy->sender);
    NabroClientPrivateSoapClearSelection(&selection);
    PostReap(copy);
    return 0;
}
