/*
 * Carries out one portal SOAP request per worker thread, from the copied request to its reply.
 * NcSoapRequestThreadEntry picks the service path and credentials by the code's rule, RunRequest
 * builds a context with proxy and certificate settings, and the work is done either by a plain
 * operation from a table or by a handler with steps of its own. The payload must be sent before
 * the record's texts are released, and the copy is handed over for destruction last. Workers share
 * two pieces of state: the atomic proxy knowledge and the cached password behind its mutex.
 */
#include "NabroClientSoapWorker.h"

#include <ctype.h>
#include <openssl/crypto.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "AppNcsoapAccount.h"
#include "AppNcsoapClient.h"
#include "AppNcsoapClientVersion.h"
#include "AppNcsoapConference.h"
#include "AppNcsoapConferenceAll.h"
#include "AppNcsoapInvitation.h"
#include "AppNcsoapJoin.h"
#include "AppNcsoapLecture.h"
#include "AppNcsoapLoginAccount.h"
#include "AppNcsoapPortalFeatures.h"
#include "AppNcsoapRecording.h"
#include "AppNcsoapRecords.h"
#include "AppNcsoapRoomAccess.h"
#include "AppNcsoapRooms.h"
#include "AppNcsoapSearch.h"
#include "AppNcsoapSignIn.h"
#include "AppNcsoapVideoPin.h"
#include "NabroClientCodes.h"
#include "NabroClientSoapGuest.h"
#include "NabroClientSoapResponse.h"
#include "NabroClientSoapResults.h"
#include "NabroClientSoapSignIn.h"
#include "NabroClientSoapWebProxy.h"
#include "RuxAllocator.h"
#include "RuxCurlHttp.h"
#include "RuxLog.h"
#include "RuxStdCLib.h"

namespace
{
RuxLogCategory AppCategory()
{
    // The function-local static registers the category once, on first use, even when several
    // worker threads arrive here together.
    static const RuxLogCategory category = RuxLogRegisterCategory("App", "Main Application");
    return category;
}

// The login type that switches the service name to the CAC service in
// NabroClientPrivateGetServiceName and that RunLinkEndpoint passes on as 4.
constexpr uint32_t kLoginTypeCac = 4;

// The way to everything the core owns: tokens, names, events, flags. The table is asked for anew
// at each call and is not kept here.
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
// Guarded by g_passwordLock. It holds up to 256 characters and a terminator; CopyText cuts a
// longer password. An empty text means that no password is cached.
char g_password[257];

// ---- Service rules ----
enum ServiceRule : uint8_t
{
    // Must stay zero: the table is value-initialised, so a code that MakeRuleTable does not
    // mention gets this rule. At present these are 0, 3, 14, 34 and 39.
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

// Sizes the rule and operation tables and bounds the lookups in both. A new code above it needs
// this constant moved, or it is looked up as RULE_NONE and finds no operation.
constexpr uint32_t kLastCode = NABRO_CLIENT_PRIVATE_SOAP_GET_LOGIN_TYPE;

// A struct around the array, because a constexpr function cannot return a bare array.
struct RuleTable
{
    ServiceRule rules[kLastCode + 1]{};
};

// Both ends belong to the range: 15 to 23 writes nine entries. A later write to the same code
// would replace an earlier one, so the ranges and lists below are kept free of overlaps.
constexpr void SetRange(RuleTable& t, uint32_t first, uint32_t last, ServiceRule rule)
{
    for (uint32_t code = first; code <= last; ++code) t.rules[code] = rule;
}

// Evaluated while compiling, since kRules is constexpr. An index beyond kLastCode is therefore a
// build error and not a stray write at run time.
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
    // These three are resolved per request in NabroClientPrivateSoapSelectService: they run as
    // RULE_GUEST while a guest is signed in and as RULE_TOKEN_V1_1 otherwise.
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
    // The bound is needed because the code comes with the request; a number past the table is
    // treated like an unlisted one.
    return code <= kLastCode ? kRules.rules[code] : RULE_NONE;
}

// Copies at most size - 1 characters and then terminates, so "abcdef" into a buffer of 4 becomes
// "abc". The size must be at least 1, as size - 1 would wrap for 0, and the two buffers must not
// overlap. Bytes behind the terminator keep their old content.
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
    // The record's size is checked before the cast, so that a shorter record is not read as a
    // log-out record. The pair in the record matters because the core may already have dropped its
    // own token by the time the log-out runs.
    if (copy->requestCode == NABRO_CLIENT_PRIVATE_SOAP_LOGOUT && copy->record &&
        copy->recordSize >= sizeof(AppNcsoapLogOutRecord))
    {
        const auto* logOut = static_cast<const AppNcsoapLogOutRecord*>(copy->record);
        // A log-out that brings no token falls through to the ordinary lookup below.
        if (logOut->authToken[0])
        {
            CopyText(s->credential, sizeof s->credential, logOut->authToken);
            CopyText(s->userName, sizeof s->userName, logOut->userName);
            return;
        }
    }
    // The caller has zeroed the selection, so an empty credential after this call means that there
    // is no token.
    services->GetAuthToken(core, s->credential, sizeof s->credential);
    if (s->credential[0])
    {
        // Replaces the requester's name, which the caller put there before: a stored token has to
        // travel with the name of the signed-in user.
        services->GetUserName(core, s->userName, sizeof s->userName);
        return;
    }
    // The name stays the requester's. If no password is cached either, the credential stays empty
    // and the selection ends as missing credentials.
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

// Gives a typed operation the common Operation signature. The function is a template argument, so
// each row gets its own small wrapper. The cast is unchecked: a row has to pair its code with the
// record type that requests of this code carry.
template <typename Record, uint32_t (*Run)(AppNcsoapContext*, Record*)>
uint32_t Call(AppNcsoapContext* context, void* record)
{
    return Run(context, static_cast<Record*>(record));
}

// For operations that hand out the HTTP status through a separate pointer. It is aimed at the
// record's head, where the reply and the failure logs read it.
template <typename Record, uint32_t (*Run)(AppNcsoapContext*, Record*, uint32_t*)>
uint32_t CallWithStatus(AppNcsoapContext* context, void* record)
{
    auto* r = static_cast<Record*>(record);
    return Run(context, r, &r->head.httpStatus);
}

// The link through the browser reports the GET's outcome in the head.
uint32_t BrowserBasedLink(AppNcsoapContext* context, AppNcsoapBrowserLinkRecord* record,
                          uint32_t* httpStatus)
{
    const uint32_t result = AppNcsoapBrowserBasedLinkEndpoint(context, record, httpStatus);
    // The head keeps the transfer's own result, while the return value also counts a bad status as
    // failure. A transfer that succeeds with status 404 leaves pluginResult 0 and returns 404;
    // with status 200 it returns 0.
    record->head.pluginResult = result;
    if (result == 0 && *httpStatus != 200)
        return *httpStatus;
    return result;
}

// Indexed by request code like RuleTable. The two arrays are independent, so the version flag also
// works for codes that have a handler and no operation.
struct OperationTable
{
    // A null entry sends RunRequest on to HandlerOf; a filled entry wins over a handler.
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
    // Codes 16 and 17 run the same operation on the same record type; they differ in the code that
    // the reply carries.
    t.operations[17] = Call<AppNcsoapSearchRecord, AppNcsoapSearchMyContactsRequest>;
    t.operations[18] = Call<AppNcsoapDirectCallRecord, AppNcsoapDirectCallRequest>;
    t.operations[20] = Call<AppNcsoapMyAccountRecord, AppNcsoapMyAccountRequest>;
    t.operations[23] = Call<AppNcsoapInviteRecord, AppNcsoapInviteToConferenceRequest>;
    t.operations[24] = Call<AppNcsoapParticipantsRecord, AppNcsoapGetParticipantsRequest>;
    // Shares operation and record type with code 24 above.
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
    t.operations[4] = CallWithStatus<AppNcsoapBrowserAccessKeyRecord, AppNcsoapGetBrowserAccessKey>;
    t.operations[11] = CallWithStatus<AppNcsoapBrowserLinkRecord, BrowserBasedLink>;
    t.operations[45] = Call<AppNcsoapWebcastUrlRecord, AppNcsoapGetWebcastUrlRequest>;
    t.operations[56] = Call<AppNcsoapJoinIpcConferenceRecord, AppNcsoapJoinIpcConference>;
    t.operations[59] = Call<AppNcsoapRoomKeyRecord, AppNcsoapGetEntityByRoomKey>;
    t.operations[71] = Call<AppNcsoapHandRecord, AppNcsoapLectureHandRequest>;
    t.operations[75] =
        Call<AppNcsoapChangePasswordRecord, AppNcsoapGetChangePasswordHtmlUrlWithTokenRequest>;
    // NabroClientPrivateSelectServiceVersion puts "v1_1/" in front of whatever path it finds. No
    // code listed here has RULE_TOKEN_V1_1, whose path starts with that prefix already; adding
    // such a code would prefix it twice. Codes 5, 6, 10 and 58 run through handlers, and the flag
    // applies to them too.
    for (uint32_t code : {5u, 6u, 10u, 11u, 12u, 13u, 15u, 16u, 17u, 20u, 23u, 56u, 58u, 59u, 73u})
        t.version[code] = true;
    return t;
}

constexpr OperationTable kOperations = MakeOperationTable();

// The first conference ID the portal names for this conference is the one the core keeps.
void KeepConferenceId(AppLogic* core, const AppNcsoapConferenceIdRecord* record)
{
    char current[129] = {};
    Services()->GetConferenceId(core, current, sizeof current);
    // Two cases leave the core as it is: it holds an ID already, or the portal answered with an
    // empty one.
    if (current[0] || !record->conferenceID[0])
        return;
    Services()->SetConferenceId(core, record->conferenceID);
    RUX_LOG(RUX_LOG_INFO, AppCategory(), "Conference ID of this conference = %s",
            record->conferenceID);
}

// Turns the finished record into the out-event payload and sends it to the request's own sender,
// or to the core when it has none. Without a layout for the code, or without memory, nothing is
// sent.
void Reply(NabroClientSoapRequestCopy* copy)
{
    const auto* head = static_cast<const AppNcsoapRequestHead*>(copy->record);
    // The layout follows the code in the record's head, not the one in the copy. RunByDisplayName
    // relies on this: it rewrites the head so that a request by name is answered like the plain
    // call or join.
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
    // The payload ends with this function, so the pointer given to the receiver is valid during
    // the send call alone.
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
    // A record that has the field but left it empty counts like a record without one.
    return own && own[0] ? own : copy->portalAddress;
}

// Fills the proxy the request goes through (an empty address: none).
void FindWebProxy(const NabroClientSoapRequestCopy* copy, uint32_t kind,
                  NabroClientPrivateWebProxyInfo* info, int32_t* guestProxy)
{
    // Zeroed first, so that an early return hands back an empty address, which stands for a direct
    // connection.
    memset(info, 0, sizeof *info);
    const char* destination = Destination(copy);
    const uint32_t code = copy->requestCode;
    const bool user = kind == NABRO_CLIENT_SOAP_REQUEST_KIND_USER;
    // Read once, so that the test and the log line below speak of the same value even if another
    // worker changes it meanwhile.
    const int32_t state = g_usingWebProxy.load();
    // The short way out: a user's request skips the discovery once the portal is known to be
    // reached directly. States 0 and 1 still search, the latter because the proxy's address is not
    // kept here. A sign-in and each guest request search whatever the state is, since they may go
    // to another portal.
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
    // The call is given both the configuration and the result structure. A false return means that
    // there is nothing to discover, which is taken as a direct connection.
    if (!Services()->CollectWebProxyConfiguration(copy->core, &configuration, info, destination))
    {
        if (user)
            g_usingWebProxy.store(2);
        // Cleared again because the failed step had the structure in its hands and may have left
        // parts of an answer in it. For a guest, guestProxy stays at the 2 that RunRequest put
        // there.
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
        // The same clean slate as above: a failed discovery must not leak half an address into the
        // context.
        memset(info, 0, sizeof *info);
        RUX_LOG(RUX_LOG_INFO, WebProxyCategory(),
                "WebProxy is not required for destination %s. UsingWebproxy = %d Request = %d "
                "Feature Type = %d",
                destination, static_cast<int>(g_usingWebProxy.load()), static_cast<int>(code),
                static_cast<int>(kind));
        return;
    }
    RUX_LOG(RUX_LOG_DEBUG, WebProxyCategory(), "Discover WebProxy for %s success", destination);
    // Any access method other than a proxy is recorded as direct, so the knowledge ends as 1 or 2
    // and not as 0.
    const int32_t found = info->accessMethod == APP_WPAD_ACCESS_PROXY ? 1 : 2;
    // A guest's answer is its own: it does not decide for the user's requests.
    if (user)
        g_usingWebProxy.store(found);
    else
        *guestProxy = found;
    if (found == 2)
    {
        // The discovery succeeded but named no proxy; clearing the structure keeps the rule that
        // an empty address means none.
        memset(info, 0, sizeof *info);
        RUX_LOG(RUX_LOG_INFO, WebProxyCategory(),
                user ? "WebProxy is not required for destination %s and user request %d"
                     : "WebProxy is not required for destination %s and guest request %d",
                destination, static_cast<int>(code));
        return;
    }
    // Both texts take the same four arguments in the same order; a change to one format has to be
    // made to the other as well.
    RUX_LOG(RUX_LOG_INFO, WebProxyCategory(),
            user ? "Using WebProxy %s:%s for destination %s and user request %d"
                 : "Using WebProxy %s:%s for destination %s and guest request %d",
            info->address, info->port, destination, static_cast<int>(code));
}

// The first text is printed as it stands. The second is a format that must contain exactly two %d,
// for the plugin error and then the HTTP status.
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
    static const RetryTexts kAccessKey = {
        "Browser Access Key Request failed using web proxy and successful without web-proxy",
        "Browser Access Key Request failed without web proxy with plugin error = %d and HTTP "
        "status code = %d"};
    static const RetryTexts kAccount = {
        "My account Request failed using web proxy and successful without web-proxy",
        "My account Request failed with no web proxy plugin error = %d and HTTP status code = %d"};
    // The result also is the decision to retry: RunRequest repeats an operation without the proxy
    // for just the codes that have texts here. Handlers that retry carry their own messages.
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
        case NABRO_CLIENT_PRIVATE_SOAP_BROWSER_ACCESS_KEY:
            return &kAccessKey;
        // Null means that a failure over the proxy is final for this code.
        default:
            return nullptr;
    }
}

// ---- The rows with steps of their own ----
// One running request: its copy, context and what step 4 found.
struct Job
{
    // Borrowed, like the core and the context: the worker thread hands the copy on when the
    // request is done, and RunRequest frees the context.
    NabroClientSoapRequestCopy* copy;
    AppLogic* core;
    AppNcsoapContext* context;
    uint32_t kind;
    int32_t guestProxy;  // a guest request's own proxy knowledge: 1 proxy, 2 direct
    bool reply;          // the row's reply still goes out through Reply
    // Points to a local of RunRequest, so it is valid as long as the handler runs.
    const NabroClientPrivateWebProxyInfo* proxy = nullptr;  // the request's proxy, if any
};

template <typename Record>
Record* RecordOf(Job& job)
{
    // The cast is unchecked. The caller names the type that belongs to the request code, and a
    // wrong one would read the record's bytes under another layout.
    return static_cast<Record*>(job.copy->record);
}

// Works for any record type because each begins with the head, which therefore has to remain the
// first member.
AppNcsoapRequestHead* HeadOf(Job& job)
{
    return static_cast<AppNcsoapRequestHead*>(job.copy->record);
}

void ClearWebProxy(AppNcsoapContext* context)
{
    // Four nulls remove the address, port, user and password. It lasts for the rest of the
    // request: later attempts over this context go directly to the portal too.
    AppNcsoapContextSetWebProxy(context, nullptr, nullptr, nullptr, nullptr);
}

// Gives the context another credential, keeping its portal, path and user.
void SetContextCredential(AppNcsoapContext* context, const char* credential)
{
    // The three texts are copied out first because the setter writes the very fields they would be
    // read from.
    char address[sizeof context->portalAddress];
    char path[sizeof context->servicePath];
    char user[sizeof context->userName];
    CopyText(address, sizeof address, context->portalAddress);
    CopyText(path, sizeof path, context->servicePath);
    CopyText(user, sizeof user, context->userName);
    AppNcsoapContextSetPortal(context, address, path, user, credential);
}

// The payload of the record's code, built but not sent; null without a layout or memory.
void* BuildPayload(NabroClientSoapRequestCopy* copy, size_t* size)
{
    const auto* head = static_cast<const AppNcsoapRequestHead*>(copy->record);
    *size = NabroClientPrivateSoapResponseSize(head->requestCode);
    // The size must be tested before the allocation: a code without a layout has 0 here. On
    // success the caller owns the payload and returns it to the same allocator with the size
    // written here.
    if (!*size)
        return nullptr;
    void* payload = RuxAllocatorAllocate(copy->allocator, *size);
    if (!payload)
        return nullptr;
    // Zeroed so that fields the conversion leaves alone, and the padding between them, do not
    // carry old heap content to the receiver.
    memset(payload, 0, *size);
    NabroClientPrivateMakeSoapResponse(copy->record, payload);
    return payload;
}

// Sends without freeing; the payload stays with the caller, which can use it for an event of its
// own before or after.
void SendPayload(NabroClientSoapRequestCopy* copy, const void* payload, size_t size)
{
    if (copy->sender)
        copy->sender(copy->core, NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP, payload, size);
    else
        Services()->SendOutEvent(copy->core, NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP, payload, size);
}

// Takes both numbers from the head, so it has to run before a retry overwrites them.
void LogFailure(const char* request, const AppNcsoapRequestHead* head)
{
    RUX_LOG(RUX_LOG_ERROR, AppCategory(),
            "%s Request failed with plugin error = %d and HTTP status code = %d", request,
            static_cast<int>(head->pluginResult), static_cast<int>(head->httpStatus));
}

// Note 1: the client-version check, of the user (1) or of a guest (60).
uint32_t RunClientVersion(Job& job)
{
    auto* r = RecordOf<AppNcsoapClientVersionRecord>(job);
    // The two codes share the record type, and this flag chooses everything that differs:
    // operation, texts, proxy knowledge and the way the answer goes out.
    const bool guest = job.copy->requestCode == NABRO_CLIENT_PRIVATE_SOAP_GUEST_CLIENT_VERSION;
    // One place for the call, so that the first attempt and the one without the proxy cannot drift
    // apart.
    auto run = [&]
    {
        return guest ? AppNcsoapGetClientVersionAsGuest(job.context, r, &r->head.httpStatus)
                     : AppNcsoapGetClientVersion(job.context, r, &r->head.httpStatus);
    };
    uint32_t result = 0;
    if (!job.copy->portalAddress[0])
    {
        RUX_LOG(RUX_LOG_WARNING, AppCategory(),
                guest ? "No portal address. Client guest version request not sent"
                      : "No portal address. Client version request not sent");
        // No request went out, so the error is written to the head by hand as well; the answer is
        // built from there and not from the return value.
        r->head.pluginResult = NABRO_CLIENT_SOAP_ERROR_NO_PORTAL_ADDRESS;
        result = NABRO_CLIENT_SOAP_ERROR_NO_PORTAL_ADDRESS;
    }
    else
    {
        RUX_LOG(RUX_LOG_INFO, AppCategory(),
                guest ? "Sending guestclient version request (Client type %d)"
                      : "Sending client version request (Client type %d)",
                static_cast<int>(r->clientType));
        result = run();
        if (result != 0)
        {
            RUX_LOG(RUX_LOG_ERROR, AppCategory(),
                    guest ? "Client guestclient version request failed with plugin error %d, HTTP "
                            "response code %d"
                          : "Client version request failed with plugin error %d, HTTP response "
                            "code %d",
                    static_cast<int>(r->head.pluginResult), static_cast<int>(r->head.httpStatus));
            // A guest is judged by the proxy found for this very request, a user by the knowledge
            // all workers share. Without a proxy a second attempt would repeat the first, so there
            // is none.
            if (guest ? job.guestProxy == 1 : g_usingWebProxy.load() == 1)
            {
                ClearWebProxy(job.context);
                result = run();
                if (result == 0)
                {
                    // Only a success without the proxy proves that the portal can be reached
                    // directly. The cast gives both branches of the conditional the type void,
                    // which the store returns.
                    guest ? void(job.guestProxy = 2) : g_usingWebProxy.store(2);
                    RUX_LOG(RUX_LOG_INFO, AppCategory(),
                            guest ? "Request guest version failed using web proxy and successful "
                                    "without web-proxy"
                                  : "Request version failed using web proxy and successful "
                                    "without web-proxy");
                }
                else
                {
                    RUX_LOG(RUX_LOG_INFO, AppCategory(),
                            guest
                                ? "Request guest version failed using web proxy and with no web "
                                  "proxy."
                                : "Request version failed using web proxy and with no web proxy.");
                }
            }
        }
        else
        {
            RUX_LOG(RUX_LOG_INFO, AppCategory(),
                    guest ? "Client guest version response with version %s"
                          : "Client version response with version %s",
                    r->currentTag);
        }
        // Reached after the first or the second attempt alike. A failed check leaves the core's
        // client type untouched.
        if (result == 0)
            Services()->SetClientType(job.core, static_cast<uint32_t>(r->clientType));
    }
    if (guest)
    {
        // A guest's check is answered as its own out-event, never as a portal reply.
        size_t size = 0;
        void* payload = BuildPayload(job.copy, &size);
        if (payload)
            RuxAllocatorDeallocate(job.copy->allocator, payload, size);
        // Sent on failure too, with the error from the head, so the guest's requester learns the
        // outcome either way.
        NabroClientPrivateSendClientVersionEvent(job.core, r->currentTag, r->installerUri,
                                                 r->head.pluginResult);
        job.reply = false;
    }
    return result;
}

// Note 2: one download, or the cancellation of the one that runs.
uint32_t RunFileDownload(Job& job)
{
    auto* r = RecordOf<AppNcsoapFileDownloadRecord>(job);
    // The state doubles as order and outcome. A requester sends 1 to start, 4 to cancel or 5 for a
    // target that failed to open; the transfer itself reports 2 for progress, then 3 for done, 4
    // for cancelled or 5 for failed.
    if (r->downloadState == 4)
    {
        // This request transfers nothing itself. It raises the core's flag, which the progress
        // callback of the running download checks on its next call; that download then answers
        // with state 4, so this one stays silent.
        Services()->SetDownloadCancel(job.core, 1);
        job.reply = false;
        return 0;
    }
    if (r->downloadState == 5)  // the target could not be opened: answered without a transfer
        return NABRO_CLIENT_SOAP_ERROR_NO_TRANSFER;
    // States that are reports and not orders, such as 2 or 3, end here without a transfer or an
    // answer.
    if (r->downloadState != 1)
    {
        job.reply = false;
        return 0;
    }
    // Lowered before the transfer starts; a flag left from an earlier cancellation would stop this
    // download at its first progress call.
    Services()->SetDownloadCancel(job.core, 0);
    r->progressCallback = NabroClientPrivateDownloadProgress;
    // The callback gets the core as a void pointer and casts it back to AppLogic, so nothing else
    // may be stored here.
    r->progressData = job.core;
    RUX_LOG(RUX_LOG_INFO, AppCategory(), "Starting download of %s", r->url);
    const uint32_t result = AppNcsoapGetFileDownload(job.context, r, &r->head.httpStatus);
    if (result == 0)
    {
        r->downloadState = 3;
        RUX_LOG(RUX_LOG_INFO, AppCategory(), "Sucessfully downloaded %s", r->url);
    }
    else if (result == 42 && Services()->GetDownloadCancel(job.core))
    {
        // Result 42 needs the core's flag beside it to count as cancelled. A 42 that comes without
        // the flag, for instance because the request itself was called off, ends as state 5.
        r->downloadState = 4;
        RUX_LOG(RUX_LOG_INFO, AppCategory(), "Downloading cancelled");
    }
    else
    {
        r->downloadState = 5;
        RUX_LOG(RUX_LOG_ERROR, AppCategory(), "Download of %s failed", r->url);
    }
    return result;
}

// Note 3: a join by extension that the portal did not know asks for the prefix again after the
// reply.
uint32_t RunJoin(Job& job)
{
    auto* r = RecordOf<AppNcsoapJoinConferenceRecord>(job);
    RUX_LOG(RUX_LOG_INFO, AppCategory(), "Sending SOAP Join Conference request");
    const uint32_t result = AppNcsoapJoinConference(job.context, r);
    if (result != 0)
        LogFailure("Join Conference", &r->head);
    // Sent here and not by RunRequest, so that the requester has the answer before the prefix
    // request starts. The flag below keeps it from going out twice.
    Reply(job.copy);
    job.reply = false;
    // All three must hold: no conference ID was given, an extension was, and the portal answered
    // 1024. Joins by ID never refresh the prefix.
    if (!r->conferenceID[0] && r->extension[0] && r->resultCode == 1024)
    {
        char prefix[17] = {};
        Services()->GetPortalPrefix(job.core, prefix, sizeof prefix);
        // Asks again if no prefix is known or if the extension starts with the known one. With the
        // prefix "12", extension "1234" triggers the request and "934" does not, since it was
        // dialled without the prefix.
        if (!prefix[0] || strncmp(r->extension, prefix, strlen(prefix)) == 0)
            Services()->RequestPortalPrefix(job.core);
    }
    return result;
}

// Note 4: pages through the portal's search for the entity of a display name.
uint32_t RunByDisplayName(Job& job)
{
    // Both by-name codes share the search and differ in the record type and in the operation that
    // follows it.
    const bool call = job.copy->requestCode == NABRO_CLIENT_PRIVATE_SOAP_DIRECT_CALL_BY_NAME;
    AppNcsoapRequestHead* head = HeadOf(job);
    char name[128] = {};
    // Points into whichever record the request carries, so the search can write its result without
    // knowing the type.
    int32_t* resultCode;
    if (call)
    {
        auto* r = RecordOf<AppNcsoapDirectCallRecord>(job);
        CopyText(name, sizeof name, r->displayName);
        resultCode = &r->resultCode;
    }
    else
    {
        auto* r = RecordOf<AppNcsoapJoinConferenceRecord>(job);
        CopyText(name, sizeof name, r->displayName);
        resultCode = &r->resultCode;
    }
    auto* entity = static_cast<AppNcsoapEntityRecord*>(
        RuxAllocatorAllocate(job.copy->allocator, sizeof(AppNcsoapEntityRecord)));
    bool found = false;
    uint32_t result = 0;
    if (entity)
    {
        int32_t start = 0;
        // Fetches page after page until the name is found, the portal has no more, or a page
        // fails. With 25 entries and no match it asks from 0, 10 and 20; the last page brings 5,
        // and 20 + 5 is not below 25, so it stops.
        for (;;)
        {
            // Reset for each page, because the search writes some of its outputs only in certain
            // cases; plugin, for example, is set on failure alone.
            uint32_t plugin = 0, status = 0;
            bool more = false;
            int32_t next = 0;
            const int32_t page = NabroClientPrivateSoapSearchByDisplayName(
                job.context, name, start, &plugin, &status, &more, &found, &next, entity);
            *resultCode = page;
            // 1000 is the one result that lets the search go on. Anything else becomes the outcome
            // of the whole request, and its numbers are copied to the head for the reply.
            if (page != 1000)
            {
                found = false;
                head->pluginResult = plugin;
                head->httpStatus = status;
                // The plugin error goes first; if it is 0, the transfer worked and the HTTP status
                // is what there is to report.
                result = plugin ? plugin : status;
                RUX_LOG(RUX_LOG_ERROR, AppCategory(),
                        call ? "Search Request sent as part of direct call by name failed with "
                               "plugin error = %d HTTP status code = %d result = %d"
                             : "Search Request sent as part of join conference by name failed "
                               "with plugin error = %d HTTP response code = %d result = %d",
                        static_cast<int>(plugin), static_cast<int>(status), static_cast<int>(page));
                break;
            }
            if (found || !more)
                break;
            start = next;
            *resultCode = 1001;
            // A short rest between two pages, so that a long search does not send its requests
            // back to back.
            Services()->Pause(job.core, 100);
        }
    }
    // From here on the record poses as the plain request. Reply and BuildPayload choose the layout
    // by this field, so the requester gets the answer of a direct call or a join. The copy keeps
    // the by-name code.
    head->requestCode =
        call ? NABRO_CLIENT_PRIVATE_SOAP_DIRECT_CALL : NABRO_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE;
    if (found)
    {
        *resultCode = 1001;
        // The search is over, and its traces are wiped from the head before the actual call or
        // join writes its own outcome there.
        head->pluginResult = 0;
        head->httpStatus = 200;
        if (call)
        {
            auto* r = RecordOf<AppNcsoapDirectCallRecord>(job);
            // The entity found takes the place of the name: its ID becomes the target of the call,
            // as it becomes the conference ID of the join below.
            CopyText(r->entityID, sizeof r->entityID, entity->entityID);
            r->inviteType = 1;
            RUX_LOG(RUX_LOG_INFO, AppCategory(),
                    "Sending SOAP direct call request with entity ID corresponding to display "
                    "name");
            result = AppNcsoapDirectCallRequest(job.context, r);
        }
        else
        {
            auto* r = RecordOf<AppNcsoapJoinConferenceRecord>(job);
            CopyText(r->conferenceID, sizeof r->conferenceID, entity->entityID);
            RUX_LOG(RUX_LOG_INFO, AppCategory(),
                    "Sending SOAP Join Conference request with entity ID corresponding to "
                    "display name");
            result = AppNcsoapJoinConference(job.context, r);
        }
    }
    else if (*resultCode == 1000)
    {
        *resultCode = 1011;  // nobody of that name
        // The pages all succeeded, so there is no error yet; without this the request would return
        // 0 although nobody was called.
        if (!result)
            result = 1011;
    }
    if (entity)
        RuxAllocatorDeallocate(job.copy->allocator, entity, sizeof *entity);
    // Covers a name that was not found as well as a call that failed. RunRequest sends this report
    // for the plain direct call only, so the by-name row has to send its own.
    if (call && (!found || result != 0))
        Services()->SendEventDirectCallFailedReport(job.core);
    return result;
}

// Note 5: the link posts the signed-in user's account whatever the outcome.
uint32_t RunLinkEndpoint(Job& job)
{
    auto* r = RecordOf<AppNcsoapLinkEndpointRecord>(job);
    r->loginType = Services()->GetLoginType(job.core) == kLoginTypeCac ? 4 : 1;
    // Has to come before the request: it sets the certificate for the CAC service and clears it
    // for any other path.
    NabroClientPrivateSetCacCertificate(job.core, job.context);
    RUX_LOG(RUX_LOG_INFO, AppCategory(), "Sending SOAP Link Endpoint request");
    const uint32_t result = AppNcsoapLinkEndpoint(job.context, r);
    if (result != 0)
        LogFailure("Link Endpoint", &r->head);
    // Reached after a failure as well. The payload then carries the error, and its entity is still
    // posted to the core.
    size_t size = 0;
    auto* payload =
        static_cast<NabroClientPrivateSoapOutEventEntity*>(BuildPayload(job.copy, &size));
    // The payload is sent below by this row; leaving the flag set would send a second one.
    job.reply = false;
    if (!payload)
        return result;
    // Posted before the reply. A failure is logged and does not hold the reply back.
    if (!Services()->SendEventSelfAccountDataNabroClientThread(job.core, &payload->entity,
                                                               sizeof payload->entity))
        RUX_LOG(RUX_LOG_WARNING, AppCategory(),
                "AppNcsoapLinkEndpoint for regular user: "
                "AppLogicSendEventSelfAccountDataNabroClientThread() returned error!");
    RUX_LOG(RUX_LOG_DEBUG, AppCategory(), "EntityID of linked user is %s",
            payload->entity.entityID);
    SendPayload(job.copy, payload, size);
    RuxAllocatorDeallocate(job.copy->allocator, payload, size);
    return result;
}

// Note 6: the contacts list of the portal data cache follows a successful change.
uint32_t RunContactChange(Job& job)
{
    auto* r = RecordOf<AppNcsoapEntityIdRecord>(job);
    const bool add = job.copy->requestCode == NABRO_CLIENT_PRIVATE_SOAP_ADD_TO_MY_CONTACTS;
    const uint32_t result = add ? AppNcsoapAddToMyContactsRequest(job.context, r)
                                : AppNcsoapRemoveFromMyContactsRequest(job.context, r);
    // The portal's own result decides here, not the return value: 1000 says that the contact
    // really was added or removed.
    if (r->resultCode == 1000)
    {
        NabroClientSoapManageCacheRequest request;
        memset(&request, 0, sizeof request);
        // 1 adds the entity to the cached list and 2 removes it.
        request.operation = add ? 1 : 2;
        request.cacheId = 3;
        CopyText(request.entityID, sizeof request.entityID, r->entityID);
        Services()->PortalDataCacheManageCacheRequest(job.core, &request, sizeof request);
    }
    return result;
}

// Note 7: the authentication token, waiting for the endpoint to be bound.
uint32_t RunAuthToken(Job& job)
{
    auto* r = RecordOf<AppNcsoapAuthTokenRecord>(job);
    AppLogic* core = job.core;
    // Run before every attempt and not just once, because the core's login type can change while
    // the row waits for the binding.
    const auto loginType = [&]
    { r->clientLoginType = static_cast<int32_t>(Services()->GetLoginType(core)); };
    loginType();
    NabroClientPrivateSetCacCertificate(core, job.context);
    RUX_LOG(RUX_LOG_INFO, AppCategory(), "Sending SOAP Generate Authentication Token request");
    uint32_t result = AppNcsoapGenerateAuthTokenRequest(job.context, r);
    if (result == 0)
    {
        RUX_LOG(RUX_LOG_INFO, AppCategory(), "Response received for GenerateAuthToken Request");
    }
    else
    {
        RUX_LOG(RUX_LOG_WARNING, AppCategory(),
                "Generate Authentication Token Request failed with plugin error = %d and HTTP "
                "status code = %d",
                static_cast<int>(r->head.pluginResult), static_cast<int>(r->head.httpStatus));
        // Result 1019 together with endpoint status 2 is the case worth waiting for. Either one
        // alone is an ordinary failure.
        if (r->resultCode == 1019 && Services()->GetEndpointStatus(core) == 2)
        {
            // At most five more attempts, each after a pause, so an endpoint that is never bound
            // cannot hold the worker thread for good.
            for (int attempt = 0; attempt < 5; ++attempt)
            {
                Services()->Pause(core, 1000);
                char sak[257] = {};
                Services()->GetSak(core, sak, sizeof sak);
                // The binding can bring a new SAK. The context still holds the one chosen when the
                // request started, and repeating that one would fail again, so it is exchanged if
                // the two differ.
                if (strncmp(job.context->password, sak, sizeof sak) != 0)
                {
                    RUX_LOG(RUX_LOG_WARNING, AppCategory(),
                            "The SAK changed while waiting for the user to be bound");
                    SetContextCredential(job.context, sak);
                }
                OPENSSL_cleanse(sak, sizeof sak);
                loginType();
                result = AppNcsoapGenerateAuthTokenRequest(job.context, r);
                // Ends the wait on success and also on any other error: as soon as one of the two
                // conditions is gone, further attempts would not be about the binding.
                if (r->resultCode != 1019 || Services()->GetEndpointStatus(core) != 2)
                    break;
            }
            if (result == 0)
                RUX_LOG(RUX_LOG_INFO, AppCategory(),
                        "Response received for GenerateAuthToken Request");
        }
        else if (result != 401 && g_usingWebProxy.load() == 1)
        {
            // Tried only outside the binding case. A 401 is excluded because it is an answer about
            // the credentials, which another route to the portal would not change.
            ClearWebProxy(job.context);
            loginType();
            result = AppNcsoapGenerateAuthTokenRequest(job.context, r);
            if (result == 0)
            {
                // Shared with the other workers: from now on user requests other than a sign-in
                // skip the discovery.
                g_usingWebProxy.store(2);
                RUX_LOG(RUX_LOG_INFO, AppCategory(),
                        "GenerateAuthToken Request failed using web proxy and successful without "
                        "web-proxy");
            }
            else
            {
                RUX_LOG(RUX_LOG_WARNING, AppCategory(),
                        "GenerateAuthToken Request failed with no web proxy plugin error = %d and "
                        "HTTP status code = %d",
                        static_cast<int>(r->head.pluginResult),
                        static_cast<int>(r->head.httpStatus));
            }
        }
        // Judges the last attempt, whichever branch made it.
        if (result == 401)
        {
            char endpoint[257] = {};
            Services()->GetEndpointIdentifier(core, endpoint, sizeof endpoint);
            RUX_LOG(RUX_LOG_WARNING, AppCategory(),
                    "GenerateAuthToken Request unauthorised (error = %d) for user %s and endpoint "
                    "%s",
                    static_cast<int>(result), job.context->userName, endpoint);
        }
    }
    // Success with an empty token changes nothing: no token is stored and the cached password is
    // kept.
    if (result == 0 && r->authToken[0])
    {
        // The token is stored before the password is dropped, so ApplyTokenRule finds at least one
        // of them at any moment.
        Services()->SetAuthToken(core, r->authToken);
        NabroClientPrivateClearCachedPassword();
    }
    else if (result != 0)
    {
        char cached[257] = {};
        NabroClientPrivateGetCachedPassword(cached, sizeof cached);
        // With a cached password the user can still work, since ApplyTokenRule falls back to it.
        // The reply therefore reports 1000, while the return value keeps the error for RunRequest.
        if (cached[0])
        {
            RUX_LOG(RUX_LOG_INFO, AppCategory(),
                    "GenerateAuthToken Request failed, but has password");
            r->resultCode = 1000;
        }
        OPENSSL_cleanse(cached, sizeof cached);
    }
    return result;
}

// Note 8: the portal's features, stored as the user's or the guest's.
uint32_t RunPortalFeatures(Job& job)
{
    auto* r = RecordOf<AppNcsoapPortalFeaturesRecord>(job);
    RUX_LOG(RUX_LOG_INFO, AppCategory(), "Sending SOAP GetPortalFeatures request");
    uint32_t result = AppNcsoapGetPortalFeaturesRequest(job.context, r);
    if (result != 0)
    {
        // A guest request looks at the proxy found for itself; the shared knowledge counts for
        // either kind.
        if ((job.kind == NABRO_CLIENT_SOAP_REQUEST_KIND_GUEST && job.guestProxy == 1) ||
            g_usingWebProxy.load() == 1)
        {
            ClearWebProxy(job.context);
            result = AppNcsoapGetPortalFeaturesRequest(job.context, r);
            if (result == 0)
                RUX_LOG(RUX_LOG_INFO, AppCategory(),
                        "GetPortalFeatures request faied using WebProxy and successful without "
                        "webProxy");
        }
        if (result != 0)
            LogFailure("GetPortalFeatures", &r->head);
    }
    // The anonymous variant shares the request and its retry, but its features go to the requester
    // only and are not stored in the core.
    if (result == 0 && job.copy->requestCode == NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_FEATURES)
    {
        NabroClientPortalFeatureList list;
        memset(&list, 0, sizeof list);
        // The count comes from the portal's answer and is forced into the list's 16 places: -1
        // becomes 0, and 20 is logged and becomes 16. The loop below relies on it.
        int32_t count = r->featureCount < 0 ? 0 : r->featureCount;
        if (count > 16)
        {
            RUX_LOG(RUX_LOG_ERROR, AppCategory(), "GetPortalFeatures has too many features %d",
                    static_cast<int>(count));
            count = 16;
        }
        list.count = static_cast<uint32_t>(count);
        for (int32_t i = 0; i < count; ++i)
        {
            list.features[i].feature = static_cast<uint32_t>(r->features[i].feature);
            list.features[i].enabled = r->features[i].enabled;
        }
        // Searched for inside the path, because the name can have "v1_1/" in front of it.
        if (strstr(job.context->servicePath, "NabroPortalGuestService"))
            Services()->SetGuestPortalFeatures(job.core, &list);
        else
            Services()->SetPortalFeatures(job.core, &list);
    }
    return result;
}

// Builds the join reply by hand, since the room key row has a record of another type than the
// join. It bears the room key code and the request's own ID, by which the requester can match it.
void SendJoinReply(Job& job, uint32_t pluginResult, uint32_t httpStatus, int32_t resultCode,
                   int32_t faultType)
{
    NabroClientPrivateSoapOutEventJoin reply;
    memset(&reply, 0, sizeof reply);
    reply.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY;
    reply.head.pluginResult = pluginResult;
    reply.head.httpStatus = httpStatus;
    reply.head.requestId = HeadOf(job)->requestId;
    reply.result = static_cast<uint32_t>(resultCode);
    reply.faultType = static_cast<uint32_t>(faultType);
    Services()->SendOutEvent(job.core, NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP, &reply, sizeof reply);
}

// Note 9: the room of a key, then the join.
uint32_t RunRoomKeyJoin(Job& job)
{
    auto* r = RecordOf<AppNcsoapRoomKeyRecord>(job);
    AppLogic* core = job.core;
    // Every way out of this function sends its own events, so the general reply is off from the
    // start.
    job.reply = false;
    RUX_LOG(RUX_LOG_DEBUG, AppCategory(), "Sending GetEntityByRoomKey request");
    const uint32_t result = AppNcsoapGetEntityByRoomKey(job.context, r);
    // Asked after the network call, during which the user may have signed out. In that case only
    // the room link event goes out, and there is no join.
    if (Services()->GetSignInState(core) == 0)
    {
        NabroClientPrivateSendRoomLinkEvent(core, 5, "", 0);
        return result;
    }
    // The key led to no room. Both the requester and the room link are told, the latter with one
    // number made out of the three results.
    if (result != 0)
    {
        SendJoinReply(job, result, r->head.httpStatus, r->resultCode, r->faultType);
        NabroClientPrivateSendRoomLinkEvent(
            core, 4, "",
            NabroClientPrivateMapHttpResult(static_cast<int32_t>(result), r->head.httpStatus,
                                            r->resultCode));
        return result;
    }
    NabroClientPortalEntity self;
    memset(&self, 0, sizeof self);
    Services()->GetSelfAccountData(core, &self);
    // Answers locally, without troubling the portal, if the room has a PIN, none was given and the
    // user does not own the room. An owner goes on to the join without a PIN.
    if (r->entity.hasPin && !r->PIN[0] && strcmp(r->entity.ownerID, self.entityID) != 0)
    {
        // The 500s are made up for the reply alone; this function still returns the 0 of the
        // lookup, so RunRequest does not see a failure.
        SendJoinReply(job, 500, 500, 0, 6);
        NabroClientPrivateSendRoomLinkEvent(core, 4, "", 1004);
        return result;
    }
    // A second record, because the join needs another type. It takes over the IDs of the request,
    // and the room's entity ID serves as the conference ID.
    AppNcsoapJoinConferenceRecord join;
    memset(&join, 0, sizeof join);
    join.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE;
    join.head.sequenceNumber = r->head.sequenceNumber;
    join.head.httpStatus = 200;
    join.head.requestId = r->head.requestId;
    join.resultCode = 1001;
    CopyText(join.conferenceID, sizeof join.conferenceID, r->entity.entityID);
    CopyText(join.PIN, sizeof join.PIN, r->PIN);
    CopyText(join.referenceNumber, sizeof join.referenceNumber, r->referenceNumber);
    RUX_LOG(RUX_LOG_INFO, AppCategory(), "Sending SOAP Join Conference request");
    const uint32_t joined = AppNcsoapJoinConference(job.context, &join);
    SendJoinReply(job, joined, join.head.httpStatus, join.resultCode, join.faultType);
    NabroClientPrivateSendRoomLinkEvent(
        core, 6, "",
        NabroClientPrivateMapHttpResult(static_cast<int32_t>(joined), join.head.httpStatus,
                                        join.resultCode));
    // The copy of the PIN on this stack frame is wiped; the one in the request's record is not
    // touched here.
    OPENSSL_cleanse(join.PIN, sizeof join.PIN);
    return joined;
}

// Rule C: the conference acted on is the record's, else the core's, else the portal's answer.
// False (the record holding the failure) when none is known.
bool ConferenceIdFirst(Job& job, char* conferenceId, size_t size, int32_t* resultCode,
                       uint32_t* result)
{
    // The buffer lies inside the request's record, so what is filled in here is what the operation
    // sends afterwards.
    if (!conferenceId[0])
        Services()->GetConferenceId(job.core, conferenceId, size);
    if (conferenceId[0])
        return true;
    AppNcsoapRequestHead* head = HeadOf(job);
    // A record of its own for the question, so that the request's record changes only on a
    // definite outcome.
    AppNcsoapConferenceIdRecord query;
    memset(&query, 0, sizeof query);
    query.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_GET_CONFERENCE_ID;
    query.head.sequenceNumber = head->sequenceNumber;
    query.head.httpStatus = 200;
    query.head.requestId = head->requestId;
    query.resultCode = 1001;
    RUX_LOG(RUX_LOG_INFO, AppCategory(), "Sending SOAP request to Get ConferenceID");
    *result = AppNcsoapGetConferenceIdRequest(job.context, &query);
    // An answer without an ID counts as failure too. Then *result is 0 although false is returned,
    // and the copied result code is what tells the requester.
    if (*result != 0 || !query.conferenceID[0])
    {
        LogFailure("Get Conference ID", &query.head);
        head->pluginResult = query.head.pluginResult;
        head->httpStatus = query.head.httpStatus;
        *resultCode = query.resultCode;
        return false;
    }
    // Kept in the core so that the next row on this conference finds the ID in the second step and
    // spares the portal the question.
    Services()->SetConferenceId(job.core, query.conferenceID);
    RUX_LOG(RUX_LOG_INFO, AppCategory(), "Conference ID of this conference = %s",
            query.conferenceID);
    CopyText(conferenceId, size, query.conferenceID);
    return true;
}

// The rows that act on a conference: rule C, the service path of "as 29" where it applies, the
// recorder of note 10, then the operation.
uint32_t RunConferenceRow(Job& job)
{
    const uint32_t code = job.copy->requestCode;
    uint32_t result = 0;
    // These pointers aim at the fields of the concrete record, so that rule C can run once below
    // for all record types.
    char* conferenceId = nullptr;
    size_t size = 0;
    int32_t* resultCode = nullptr;
    bool as29 = false;
    switch (code)
    {
        case NABRO_CLIENT_PRIVATE_SOAP_LOCK_CURRENT_ROOM:
        case NABRO_CLIENT_PRIVATE_SOAP_UNLOCK_CURRENT_ROOM:
        {
            auto* r = RecordOf<AppNcsoapRoomPinRecord>(job);
            r->roomID[0] = '\0';  // the current room is the conference
            conferenceId = r->roomID, size = sizeof r->roomID, resultCode = &r->resultCode;
            // Marks the rows whose service path is chosen afresh after rule C; the recording rows
            // keep the path from the service selection.
            as29 = true;
            break;
        }
        case NABRO_CLIENT_PRIVATE_SOAP_START_RECORDING:
        {
            auto* r = RecordOf<AppNcsoapStartRecordingRecord>(job);
            RUX_LOG(RUX_LOG_INFO, AppCategory(), "Sending SOAP start recording");
            conferenceId = r->conferenceID, size = sizeof r->conferenceID,
            resultCode = &r->resultCode;
            break;
        }
        case NABRO_CLIENT_PRIVATE_SOAP_PAUSE_RECORDING:
        case NABRO_CLIENT_PRIVATE_SOAP_RESUME_RECORDING:
        case NABRO_CLIENT_PRIVATE_SOAP_STOP_RECORDING:
        {
            auto* r = RecordOf<AppNcsoapRecordingControlRecord>(job);
            RUX_LOG(RUX_LOG_INFO, AppCategory(), "Sending SOAP control (%d) recording",
                    static_cast<int>(code));
            conferenceId = r->conferenceID, size = sizeof r->conferenceID,
            resultCode = &r->resultCode;
            break;
        }
        case NABRO_CLIENT_PRIVATE_SOAP_GET_RECORDING_ID:
        {
            auto* r = RecordOf<AppNcsoapParticipantsRecord>(job);
            conferenceId = r->conferenceID, size = sizeof r->conferenceID,
            resultCode = &r->resultCode;
            break;
        }
        case NABRO_CLIENT_PRIVATE_SOAP_DROP_ALL:
        case NABRO_CLIENT_PRIVATE_SOAP_MUTE_AUDIO_CLIENT_ALL:
        {
            auto* r = RecordOf<AppNcsoapConferenceControlRecord>(job);
            conferenceId = r->conferenceID, size = sizeof r->conferenceID,
            resultCode = &r->resultCode;
            as29 = true;
            break;
        }
        default:  // 77, 79, 80
        {
            auto* r = RecordOf<AppNcsoapConferenceMuteRecord>(job);
            conferenceId = r->conferenceID, size = sizeof r->conferenceID,
            resultCode = &r->resultCode;
            as29 = true;
            break;
        }
    }
    // Comes before the path is changed, so a question for the conference ID still goes to the
    // service that was selected for the row.
    if (!ConferenceIdFirst(job, conferenceId, size, resultCode, &result))
        return result;
    if (as29)
    {
        // The path is set back to the bare name first. The selected one may start with "v1_1/"
        // already, and the next call adds that prefix for the portal versions that take it.
        AppNcsoapContextSetServicePath(job.context, "NabroPortalUserService");
        NabroClientPrivateSelectServiceVersion(job.core, job.context);
    }
    switch (code)
    {
        case NABRO_CLIENT_PRIVATE_SOAP_LOCK_CURRENT_ROOM:
            return AppNcsoapLockRoomRequest(job.context, RecordOf<AppNcsoapRoomPinRecord>(job));
        case NABRO_CLIENT_PRIVATE_SOAP_UNLOCK_CURRENT_ROOM:
            return AppNcsoapUnlockRoomRequest(job.context, RecordOf<AppNcsoapRoomPinRecord>(job));
        case NABRO_CLIENT_PRIVATE_SOAP_START_RECORDING:
            return AppNcsoapStartRecordingRequest(job.context,
                                                  RecordOf<AppNcsoapStartRecordingRecord>(job));
        case NABRO_CLIENT_PRIVATE_SOAP_GET_RECORDING_ID:
            return AppNcsoapGetParticipantsRequest(job.context,
                                                   RecordOf<AppNcsoapParticipantsRecord>(job));
        case NABRO_CLIENT_PRIVATE_SOAP_DROP_ALL:
            return AppNcsoapDropAllRequest(job.context,
                                           RecordOf<AppNcsoapConferenceControlRecord>(job));
        case NABRO_CLIENT_PRIVATE_SOAP_MUTE_AUDIO_CLIENT_ALL:
            return AppNcsoapMuteAudioClientAllRequest(
                job.context, RecordOf<AppNcsoapConferenceControlRecord>(job));
        case NABRO_CLIENT_PRIVATE_SOAP_CONTROL_AUDIO_SERVER_ALL:
            return AppNcsoapControlAudioServerAllRequest(
                job.context, RecordOf<AppNcsoapConferenceMuteRecord>(job));
        case NABRO_CLIENT_PRIVATE_SOAP_CONTROL_PRIVACY_SERVER_ALL:
            return AppNcsoapControlPrivacyServerAllRequest(
                job.context, RecordOf<AppNcsoapConferenceMuteRecord>(job));
        case NABRO_CLIENT_PRIVATE_SOAP_PRIVACY_ON_CLIENT_ALL:
            return AppNcsoapPrivacyOnClientAllRequest(job.context,
                                                      RecordOf<AppNcsoapConferenceMuteRecord>(job));
        // Pause, resume and stop leave the switch here, as they need the recorder's ID before
        // their operation.
        default:
            break;
    }
    // Note 10: pause, resume and stop name the recorder, which the participants list gives.
    auto* r = RecordOf<AppNcsoapRecordingControlRecord>(job);
    // 0 stands for an unknown recorder; a requester that knows the ID saves this extra request.
    if (r->recorderID == 0)
    {
        auto* participants = static_cast<AppNcsoapParticipantsRecord*>(
            RuxAllocatorAllocate(job.copy->allocator, sizeof(AppNcsoapParticipantsRecord)));
        if (!participants)
            return APP_NCSOAP_RESULT_LOCAL_FAILURE;
        memset(participants, 0, sizeof *participants);
        participants->head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_GET_RECORDING_ID;
        participants->head.sequenceNumber = r->head.sequenceNumber;
        participants->head.httpStatus = 200;
        participants->head.requestId = r->head.requestId;
        participants->resultCode = 1001;
        // One participant is enough: the recorder's ID is a field of the answer itself, and the
        // list is not used.
        participants->limit = 1;
        CopyText(participants->conferenceID, sizeof participants->conferenceID, r->conferenceID);
        RUX_LOG(RUX_LOG_INFO, AppCategory(), "Sending SOAP request to Get recorder ID");
        result = AppNcsoapGetParticipantsRequest(job.context, participants);
        if (result != 0)
        {
            LogFailure("Get recorder ID", &participants->head);
            // The failure happened in the helper's record, but the reply is built from the
            // request's, so the numbers have to be carried over.
            r->head.pluginResult = participants->head.pluginResult;
            r->head.httpStatus = participants->head.httpStatus;
            r->resultCode = participants->resultCode;
        }
        else
        {
            r->recorderID = participants->recorderID;
            RUX_LOG(RUX_LOG_INFO, AppCategory(), "Recorder ID of this conference = %d",
                    static_cast<int>(r->recorderID));
        }
        RuxAllocatorDeallocate(job.copy->allocator, participants, sizeof *participants);
    }
    // Without an ID there is nothing to control, and no recording request is sent. If the question
    // itself succeeded, the return value here is 0.
    if (r->recorderID == 0)
        return result;
    switch (code)
    {
        case NABRO_CLIENT_PRIVATE_SOAP_PAUSE_RECORDING:
            return AppNcsoapPauseRecordingRequest(job.context, r);
        case NABRO_CLIENT_PRIVATE_SOAP_RESUME_RECORDING:
            return AppNcsoapResumeRecordingRequest(job.context, r);
        default:
            return AppNcsoapStopRecordingRequest(job.context, r);
    }
}

// Note 11: the portal prefix, as a reply to a requester or as the core's own out-event.
uint32_t RunPortalPrefix(Job& job)
{
    auto* r = RecordOf<AppNcsoapPortalPrefixRecord>(job);
    RUX_LOG(RUX_LOG_INFO, AppCategory(), "Sending SOAP Get portal prefix request");
    const uint32_t result = AppNcsoapGetPortalPrefixRequest(job.context, r);
    if (result != 0)
    {
        LogFailure("Get portal prefix", &r->head);
        // Must run before either form of the answer is built, because both are made from this
        // record.
        NabroClientPrivateSoapFoldPortalPrefixFailure(r);
    }
    // With a sender, a requester is waiting and the general reply serves it. Without one the core
    // asked for itself and gets the event below.
    if (job.copy->sender)
        return result;
    job.reply = false;
    size_t size = 0;
    auto* payload =
        static_cast<NabroClientPrivateSoapOutEventPortalPrefix*>(BuildPayload(job.copy, &size));
    if (!payload)
        return result;
    // The result and the prefix text are packed one behind the other without a gap and have to fit
    // into 24 bytes together; what they leave over stays zero.
    uint8_t event[24] = {};
    memcpy(event, &payload->result, sizeof payload->result);
    memcpy(event + sizeof payload->result, payload->portalPrefix, sizeof payload->portalPrefix);
    Services()->CallOutEventCallback(job.core, NABRO_CLIENT_OUT_EVENT_PORTAL_PREFIX, event,
                                     sizeof event);
    RuxAllocatorDeallocate(job.copy->allocator, payload, size);
    return result;
}

// Note 12: endpoint details, waiting for the endpoint to be bound.
uint32_t RunEndpointDetails(Job& job)
{
    auto* r = RecordOf<AppNcsoapEndpointDetailsRecord>(job);
    AppLogic* core = job.core;
    RUX_LOG(RUX_LOG_INFO, AppCategory(), "Sending SOAP Set Endpoint details request");
    // Sets the version alone; the service path remains as the selection made it.
    AppNcsoapContextSetServiceVersion(job.context, "v1_1");
    uint32_t result = AppNcsoapSetEndpointDetails(job.context, r);
    if (result == 0)
        return result;
    RUX_LOG(RUX_LOG_ERROR, AppCategory(),
            "Set endpoint details Request failed with plugin error = %d and HTTP status code = %d",
            static_cast<int>(r->head.pluginResult), static_cast<int>(r->head.httpStatus));
    // Only an endpoint that is still waiting to be bound is worth another try: result code 1019
    // together with endpoint status 2, and no 401.
    if (result == 401 || r->resultCode != 1019 || Services()->GetEndpointStatus(core) != 2)
        return result;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        Services()->Pause(core, 1000);
        if (job.kind == NABRO_CLIENT_SOAP_REQUEST_KIND_USER)
        {
            char user[128] = {};
            Services()->GetUserName(core, user, sizeof user);
            // The token is refreshed only while the same user is signed in. After a change of user
            // the request goes on with its old credential and does not take the new user's token
            // along with the old name.
            if (strncmp(job.context->userName, user, sizeof user) == 0)
            {
                char token[257] = {};
                Services()->GetAuthToken(core, token, sizeof token);
                // A sign-in that finished during the pause can have brought a new token; the
                // context is rewritten only if it really differs.
                if (strncmp(job.context->password, token, sizeof token) != 0)
                {
                    RUX_LOG(RUX_LOG_WARNING, AppCategory(),
                            "The authentication token changed while waiting for the user to be "
                            "bound");
                    SetContextCredential(job.context, token);
                }
                OPENSSL_cleanse(token, sizeof token);
            }
        }
        result = AppNcsoapSetEndpointDetails(job.context, r);
        // Leaves the loop on success or on a different error. After five attempts that still find
        // the endpoint unbound, the last result is returned.
        if (r->resultCode != 1019 || Services()->GetEndpointStatus(core) != 2)
        {
            if (result == 0)
                RUX_LOG(RUX_LOG_INFO, AppCategory(),
                        "Response received for SetEndPointDetailsRequest Request after %d retry",
                        attempt);
            break;
        }
    }
    return result;
}

// Note 13: the portal's sign-in kind, asked without credentials.
uint32_t RunLoginType(Job& job)
{
    auto* r = RecordOf<AppNcsoapLoginTypeRecord>(job);
    RUX_LOG(RUX_LOG_INFO, AppCategory(), "Sending SOAP get Login type request");
    // Works on a copy, so the address in the record stays as the requester wrote it.
    char address[257];
    CopyText(address, sizeof address, r->portalAddress);
    // Remembers whether the scheme was put there by this function or came with the address; some
    // failures are retried only in the first case.
    const bool added = NabroClientPrivateAddHttpScheme(address, sizeof address);
    AppNcsoapContextSetPortal(job.context, address, "NabroPortalGeneralService", "", "");
    // Set before the request as the value that stands if the answer names no type, and set again
    // before the second attempt so that the first cannot leave a trace.
    r->loginType = 1;
    uint32_t result = AppNcsoapLoginTypeRequest(job.context, r);
    if (result != 0)
    {
        RUX_LOG(RUX_LOG_ERROR, AppCategory(),
                "Login type request failed with plugin error = %d and HTTP status code = %d",
                static_cast<int>(r->head.pluginResult), static_cast<int>(r->head.httpStatus));
        bool again = false;
        if (result == 301 || result == 302)
        {
            char target[257] = {};
            // A redirect is not followed by itself. The check decides whether the new address is
            // acceptable and writes it to target; otherwise the redirect remains the outcome.
            if (NabroClientPrivateIsSecureRedirect(address, r->redirectUrl, target))
            {
                CopyText(address, sizeof address, target);
                again = true;
            }
        }
        else if (result == 408)
        {
            again = added && NabroClientPrivateUpgradeToHttps(address, sizeof address);
        }
        else
        {
            again = added;
        }
        // There is one second attempt at most, and its result replaces the first.
        if (again)
        {
            RUX_LOG(RUX_LOG_INFO, AppCategory(), "Sending secure SOAP get Login type request");
            AppNcsoapContextSetPortal(job.context, address, "NabroPortalGeneralService", "", "");
            r->loginType = 1;
            result = AppNcsoapLoginTypeRequest(job.context, r);
        }
    }
    size_t size = 0;
    auto* payload =
        static_cast<NabroClientPrivateSoapOutEventGetLoginType*>(BuildPayload(job.copy, &size));
    job.reply = false;
    if (!payload)
        return result;
    // Stored before the requester hears of it, so that a sign-in it starts in response already
    // finds the right type when the service name is chosen.
    Services()->SetLoginType(job.core, payload->loginType);
    SendPayload(job.copy, payload, size);
    RuxAllocatorDeallocate(job.copy->allocator, payload, size);
    return result;
}

// ---- The certificate exception ----
// The host (lower case, brackets kept around IPv6) and port an address names; an address without
// a scheme is https. False for an address without a host.
bool PortalOrigin(const char* address, char* host, size_t hostSize, int* port)
{
    // Reduces an address to what ExceptionFingerprint compares. "Host:8443/x" gives the host
    // "host" and port 8443; without a port it is 443, or 80 if the scheme is http.
    const char* p = address;
    bool secure = true;
    if (const char* scheme = strstr(p, "://"))
    {
        // Just the four letters "http" count as plain, in upper or lower case; any other scheme is
        // treated like https.
        secure = !(scheme - p == 4 && strncasecmp(p, "http", 4) == 0);
        p = scheme + 3;
    }
    // Path, query and fragment are cut off first, so a ':' or '@' inside them cannot be taken for
    // part of the host.
    const char* end = p + strcspn(p, "/?#");
    // Skips user information in front of the host. The loop runs on to the last '@', so everything
    // before that one is dropped.
    for (const char* at = p; at < end; ++at)
        if (*at == '@')
            p = at + 1;
    const char* hostEnd = end;
    const char* colon = nullptr;
    // An IPv6 address contains colons of its own; the port can only follow the closing bracket,
    // and an address without that bracket is refused.
    if (*p == '[')
    {
        const char* close = static_cast<const char*>(memchr(p, ']', static_cast<size_t>(end - p)));
        if (!close)
            return false;
        hostEnd = close + 1;
        colon = hostEnd < end && *hostEnd == ':' ? hostEnd : nullptr;
    }
    else
    {
        colon = static_cast<const char*>(memchr(p, ':', static_cast<size_t>(end - p)));
        if (colon)
            hostEnd = colon;
    }
    const size_t length = static_cast<size_t>(hostEnd - p);
    // A host that does not fit is refused and not cut, since a shortened name could match another
    // host.
    if (length == 0 || length >= hostSize)
        return false;
    // Host names do not depend on case, so lower case lets the caller compare them with strcmp.
    // The detour over unsigned char is what tolower requires.
    for (size_t i = 0; i < length; ++i)
        host[i] = static_cast<char>(tolower(static_cast<unsigned char>(p[i])));
    host[length] = '\0';
    *port = secure ? 443 : 80;
    // A colon with nothing behind it keeps the default port.
    if (colon && colon + 1 < end)
    {
        *port = 0;
        for (const char* d = colon + 1; d < end; ++d)
        {
            // The bound is tested before each multiplication, which keeps the sum far below the
            // range of an int however many digits follow.
            if (!isdigit(static_cast<unsigned char>(*d)) || *port > 65535)
                return false;
            *port = *port * 10 + (*d - '0');
        }
    }
    return true;
}

// The certificate a stored exception admits for this request, or "" when it verifies as usual:
// only a user's request to the portal and under the user name the exception names. An exception
// stored without the certificate gains the one this host presented at its last refused check.
void ExceptionFingerprint(const NabroClientSoapRequestCopy* copy,
                          const NabroClientSoapServiceSelection& s, char* fingerprint, size_t size)
{
    // Emptied before anything else, so that each early return below means the usual verification.
    fingerprint[0] = '\0';
    // The sign-in carries its user in its record: the exception the user granted for this very
    // sign-in applies to it.
    const char* userName = copy->requestCode == NABRO_CLIENT_PRIVATE_SOAP_LOGIN
                               ? static_cast<const AppNcsoapLogInRecord*>(copy->record)->userName
                               : s.userName;
    // Guests and requests without a user name have no exception that could belong to them.
    if (s.kind != NABRO_CLIENT_SOAP_REQUEST_KIND_USER || !userName[0])
        return;
    // The stored text has the form address;user;certificate, and the last part may be missing. It
    // is cut up in place by writing terminators over the semicolons.
    char key[1024] = {};
    Services()->GetCertificateException(copy->core, key, sizeof key);
    char* user = strchr(key, ';');
    if (!key[0] || !user)
        return;
    *user++ = '\0';
    char* stored = strchr(user, ';');
    if (stored)
        *stored++ = '\0';
    // Compared letter by letter, case included; an exception of one user does not serve another on
    // the same portal.
    if (strcmp(user, userName) != 0)
        return;
    char keyHost[257], requestHost[257];
    int keyPort = 0, requestPort = 0;
    // Both addresses go through the same reduction, so differences in case, path or a written
    // default port do not matter, while another host or port ends the search.
    if (!PortalOrigin(key, keyHost, sizeof keyHost, &keyPort) ||
        !PortalOrigin(Destination(copy), requestHost, sizeof requestHost, &requestPort) ||
        strcmp(keyHost, requestHost) != 0 || keyPort != requestPort)
        return;
    if (stored && stored[0])
    {
        CopyText(fingerprint, size, stored);
        return;
    }
    char kept[65] = {};
    // Looked up by the host of this request. If no refused certificate is on record for it, the
    // exception stays without effect.
    if (!RuxCurlHttpGetRejectedFingerprint(requestHost, kept, sizeof kept))
        return;
    // Room for the whole stored text, a further semicolon and the 64 characters of a fingerprint.
    char full[1024 + 66];
    // Put together again from its pieces, because the separators in key were overwritten above.
    snprintf(full, sizeof full, "%s;%s;%s", key, user, kept);
    // From now on the exception is tied to this certificate: the next request takes the stored
    // branch above.
    Services()->SetCertificateException(copy->core, full);
    CopyText(fingerprint, size, kept);
}

typedef uint32_t (*Handler)(Job& job);

// Asked only for codes without an entry in kOperations. A code in neither place gives null, and
// the request is answered as not handled.
Handler HandlerOf(uint32_t code)
{
    switch (code)
    {
        case NABRO_CLIENT_PRIVATE_SOAP_CLIENT_VERSION:
        case NABRO_CLIENT_PRIVATE_SOAP_GUEST_CLIENT_VERSION:
            return RunClientVersion;
        case NABRO_CLIENT_PRIVATE_SOAP_FILE_DOWNLOAD:
            return RunFileDownload;
        case NABRO_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE:
            return RunJoin;
        case NABRO_CLIENT_PRIVATE_SOAP_JOIN_CONFERENCE_BY_NAME:
        case NABRO_CLIENT_PRIVATE_SOAP_DIRECT_CALL_BY_NAME:
            return RunByDisplayName;
        case NABRO_CLIENT_PRIVATE_SOAP_LINK_ENDPOINT:
            return RunLinkEndpoint;
        case NABRO_CLIENT_PRIVATE_SOAP_ADD_TO_MY_CONTACTS:
        case NABRO_CLIENT_PRIVATE_SOAP_REMOVE_FROM_MY_CONTACTS:
            return RunContactChange;
        case NABRO_CLIENT_PRIVATE_SOAP_GENERATE_AUTHTOKEN:
            return RunAuthToken;
        case NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_FEATURES:
        case NABRO_CLIENT_PRIVATE_SOAP_GET_PORTALFEATURES_ANONYMOUS:
            return RunPortalFeatures;
        case NABRO_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY:
            return RunRoomKeyJoin;
        case NABRO_CLIENT_PRIVATE_SOAP_LOCK_CURRENT_ROOM:
        case NABRO_CLIENT_PRIVATE_SOAP_UNLOCK_CURRENT_ROOM:
        case NABRO_CLIENT_PRIVATE_SOAP_START_RECORDING:
        case NABRO_CLIENT_PRIVATE_SOAP_PAUSE_RECORDING:
        case NABRO_CLIENT_PRIVATE_SOAP_RESUME_RECORDING:
        case NABRO_CLIENT_PRIVATE_SOAP_STOP_RECORDING:
        case NABRO_CLIENT_PRIVATE_SOAP_GET_RECORDING_ID:
        case NABRO_CLIENT_PRIVATE_SOAP_DROP_ALL:
        case NABRO_CLIENT_PRIVATE_SOAP_CONTROL_AUDIO_SERVER_ALL:
        case NABRO_CLIENT_PRIVATE_SOAP_MUTE_AUDIO_CLIENT_ALL:
        case NABRO_CLIENT_PRIVATE_SOAP_CONTROL_PRIVACY_SERVER_ALL:
        case NABRO_CLIENT_PRIVATE_SOAP_PRIVACY_ON_CLIENT_ALL:
            return RunConferenceRow;
        case NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_PREFIX:
            return RunPortalPrefix;
        case NABRO_CLIENT_PRIVATE_SOAP_SET_ENDPOINT_DETAILS:
            return RunEndpointDetails;
        case NABRO_CLIENT_PRIVATE_SOAP_GET_LOGIN_TYPE:
            return RunLoginType;
        case NABRO_CLIENT_PRIVATE_SOAP_LOGIN:
            // A lambda without captures converts to the plain Handler pointer. It passes on the
            // proxy and the verification flag because the road builds contexts of its own.
            return [](Job& job)
            {
                // The road sends its own reports and no reply.
                job.reply = false;
                return NabroClientPrivateSoapRunLogInRoad(job.core, job.context,
                                                          RecordOf<AppNcsoapLogInRecord>(job),
                                                          job.proxy, job.context->verifyPeer);
            };
        case NABRO_CLIENT_PRIVATE_SOAP_GUEST_LINK:
            return [](Job& job)
            {
                job.reply = false;
                // The road gets the guest's own proxy knowledge beside the proxy, as the shared
                // one says nothing about a guest's portal.
                return NabroClientPrivateSoapRunGuestLinkRoad(
                    job.core, job.context, RecordOf<AppNcsoapGuestLogInRecord>(job), job.proxy,
                    job.guestProxy);
            };
        default:
            return nullptr;
    }
}

// Runs the request's row over a context of its own and replies; true when a row ran.
bool RunRequest(NabroClientSoapRequestCopy* copy, const NabroClientSoapServiceSelection& s)
{
    const uint32_t code = copy->requestCode;
    const Operation operation = code <= kLastCode ? kOperations.operations[code] : nullptr;
    // The table comes first; the handler is looked up only if it has no entry.
    const Handler handler = operation ? nullptr : HandlerOf(code);
    if (!operation && !handler)
        return false;
    AppLogic* core = copy->core;
    auto* context = static_cast<AppNcsoapContext*>(
        RuxAllocatorAllocate(copy->allocator, sizeof(AppNcsoapContext)));
    // Returning false makes the thread answer the request as not handled, so a lack of memory does
    // not leave the requester without any reply.
    if (!context)
        return false;
    // The sign-in drops an exception kept for another account before the flag is read.
    if (code == NABRO_CLIENT_PRIVATE_SOAP_LOGIN)
    {
        const auto* logIn = static_cast<const AppNcsoapLogInRecord*>(copy->record);
        Services()->ClearCertificateExceptionIfOtherAccount(core, logIn->userName,
                                                            logIn->portalAddress);
    }
    // Starts with the guest's proxy knowledge at direct and the reply switched on; the proxy
    // search and the handler change these where needed.
    Job job{copy, core, context, s.kind, 2, true};
    NabroClientPrivateWebProxyInfo proxy;
    // Must come before the context is constructed, which takes the proxy's address, port, user and
    // password from this structure.
    FindWebProxy(copy, s.kind, &proxy, &job.guestProxy);
    char fingerprint[sizeof context->verifyPeerFingerprint];
    ExceptionFingerprint(copy, s, fingerprint, sizeof fingerprint);
    // The last argument is the verification flag: 1 for the usual check, and 0 when a fingerprint
    // was found, which the next call then hands to the context.
    AppNcsoapContextConstruct(context, copy->allocator, copy->portalAddress, s.servicePath,
                              s.userName, s.credential, proxy.address, proxy.port, proxy.userName,
                              proxy.password, fingerprint[0] ? 0 : 1);
    AppNcsoapContextSetVerifyPeerFingerprint(context, fingerprint);
    // The sign-in roads make contexts of their own through the same proxy.
    job.proxy = &proxy;
    char caFile[260] = {};
    Services()->GetTrustedCaFile(core, caFile, sizeof caFile);
    AppNcsoapContextSetCaFile(context, caFile);
    // Both versions start empty, and the two steps below fill in what the portal's features and
    // the version rule ask for. Clearing them later would undo that.
    AppNcsoapContextSetServiceVersion(context, "");
    AppNcsoapContextSetPortalVersion(context, "");
    NabroClientPrivateSoapApplyFeatures(core, context, s.kind);
    // Comes after the service path is in the context, because the rule puts its prefix in front of
    // that path.
    if (code <= kLastCode && kOperations.version[code])
        NabroClientPrivateSelectServiceVersion(core, context);

    uint32_t result = 0;
    if (handler)
    {
        result = handler(job);
    }
    else
    {
        result = operation(context, copy->record);
        const RetryTexts* retry = RetryTextsOf(code);
        // Repeated only for codes with retry texts, and only if a proxy is known to be in use. The
        // second run works on the same record and overwrites the first outcome.
        if (result != 0 && retry && g_usingWebProxy.load() == 1)
        {
            // The proxy may be what failed: once more straight to the portal.
            ClearWebProxy(context);
            result = operation(context, copy->record);
            const auto* head = static_cast<const AppNcsoapRequestHead*>(copy->record);
            if (result == 0)
            {
                // The direct way has just been proved, so later user requests can skip the proxy
                // search.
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
    }
    // Wiped after the last use and not earlier, because the sign-in roads read the password
    // through job.proxy while the handler runs.
    OPENSSL_cleanse(proxy.password, sizeof proxy.password);
    // Sent before the releases below, since the payload is made from the texts that they give
    // back.
    if (job.reply)
        Reply(copy);
    // The two records whose answer the operation keeps in a text of its own.
    if (code == NABRO_CLIENT_PRIVATE_SOAP_GET_WEBCAST_URL)
        AppNcsoapWebcastUrlRecordRelease(static_cast<AppNcsoapWebcastUrlRecord*>(copy->record));
    if (code == NABRO_CLIENT_PRIVATE_SOAP_GET_CHANGE_PASSWORD_HTML_URL_WITH_TOKEN)
        AppNcsoapChangePasswordRecordRelease(
            static_cast<AppNcsoapChangePasswordRecord*>(copy->record));
    // The portal refused the stored credentials of the signed-in user: sign out.
    if (result == 401 && code != NABRO_CLIENT_PRIVATE_SOAP_LOGIN &&
        code != NABRO_CLIENT_PRIVATE_SOAP_LOGOUT &&
        !strstr(context->servicePath, "NabroPortalGuestService") && !Services()->GetGuest(core))
        Services()->SendEventSignedOutNabroClientThread(core, 3);

    // The context had to live until here, as the test above reads its service path. The password
    // is wiped before the block returns to the allocator.
    OPENSSL_cleanse(context->password, sizeof context->password);
    RuxAllocatorDeallocate(copy->allocator, context, sizeof *context);
    return true;
}
// The thread's last act. Once the event is posted the copy belongs to the core, and this thread
// must not touch it again.
void PostReap(NabroClientSoapRequestCopy* copy)
{
    NabroClientPrivateSoapWaitUntilStarted(copy);
    // A failure is logged and nothing more; the copy is not freed on this side.
    if (!Services()->SendEventSoapDestructThread(copy->core, copy, sizeof *copy))
        RUX_LOG(RUX_LOG_ERROR, AppCategory(),
                "AppLogicSendEventSoapDestructThread() returned error!");
}
}  // namespace

// Makes sure that a failed request does not read as a success. Result 1000, fault 0 and status 500
// become 1001, then 500, with fault 3; with status 404 the result stays at 1001.
void NabroClientPrivateSoapFoldPortalPrefixFailure(AppNcsoapPortalPrefixRecord* record)
{
    if (record->resultCode == 1000)
        record->resultCode = 1001;
    if (record->faultType == 0)
        record->faultType = 3;
    // Comes last because the first step can produce the 1001 it looks for. A more specific result
    // code from the portal is left alone.
    if (record->head.httpStatus == 500 && record->resultCode == 1001)
        record->resultCode = 500;
}

void NabroClientSoapInterfaceClearUsingWebProxy(void)
{
    // The next request of a user then goes through the proxy search again and decides anew.
    g_usingWebProxy.store(0);
}

int32_t NabroClientPrivateSoapGetUsingWebProxy(void)
{
    return g_usingWebProxy.load();
}

void NabroClientPrivateSoapSetUsingWebProxy(int32_t state)
{
    // Stored as given. FindWebProxy takes any value other than 0 and 1 as a direct connection.
    g_usingWebProxy.store(state);
}

// Moves the context to the "v1_1" services unless the portal's version contains "2.0." or "2.1.";
// an unknown, empty version is moved too. "NabroPortalUserService" becomes
// "v1_1/NabroPortalUserService". The prefix is added at each call, so it may run once per path.
void NabroClientPrivateSelectServiceVersion(AppLogic* core, AppNcsoapContext* context)
{
    char version[256] = {};
    Services()->GetPortalVersion(core, version, sizeof version);
    if (strstr(version, "2.1.") || strstr(version, "2.0."))
        return;
    // Eight extra bytes take the five characters of the prefix, so nothing is lost before the
    // setter applies its own limit.
    char path[sizeof context->servicePath + 8];  // the setter cuts it to the field
    snprintf(path, sizeof path, "v1_1/%s", context->servicePath);
    AppNcsoapContextSetServiceVersion(context, "v1_1");
    AppNcsoapContextSetServicePath(context, path);
}

void NabroClientPrivateSetCachedPassword(const char* password)
{
    std::lock_guard<std::mutex> lock(g_passwordLock);
    // The whole buffer is wiped first; otherwise a shorter password would leave the end of a
    // longer one behind its terminator. With null it stays empty.
    OPENSSL_cleanse(g_password, sizeof g_password);
    if (password)
        CopyText(g_password, sizeof g_password, password);
}

void NabroClientPrivateGetCachedPassword(char* out, size_t size)
{
    if (!out || !size)
        return;
    std::lock_guard<std::mutex> lock(g_passwordLock);
    // Copied out under the lock, because another thread may replace the password at the same time.
    // The caller owns its copy and should wipe it after use, as the callers here do.
    CopyText(out, size, g_password);
}

void NabroClientPrivateClearCachedPassword(void)
{
    NabroClientPrivateSetCachedPassword(nullptr);
}

const char* NabroClientPrivateGetServiceName(AppLogic* core, uint32_t requestCode)
{
    // Read at each call, so the answer follows a change of login type at once, for example after
    // RunLoginType has stored a new one.
    const bool cac = Services()->GetLoginType(core) == kLoginTypeCac;
    switch (requestCode)
    {
        case NABRO_CLIENT_PRIVATE_SOAP_LOGIN:
        case NABRO_CLIENT_PRIVATE_SOAP_LINK_ENDPOINT:
        case NABRO_CLIENT_PRIVATE_SOAP_GET_USER_NAME:
            return cac ? "NabroPortalCACService" : "NabroPortalUserService";
        // The token request alone goes to the desktop service when the user does not sign in by
        // CAC.
        case NABRO_CLIENT_PRIVATE_SOAP_GENERATE_AUTHTOKEN:
            return cac ? "NabroPortalCACService" : "NabroDesktopService";
        default:
            return "NabroPortalUserService";
    }
}

void NabroClientPrivateSoapClearSelection(NabroClientSoapServiceSelection* selection)
{
    // Only the credential is secret; path and name are left as they are. Null is accepted.
    if (selection)
        OPENSSL_cleanse(selection->credential, sizeof selection->credential);
}

// Decides where a request goes, under which name and with which credential, and whether it may go
// at all. The selection is filled even when the request is refused, so the caller has to clear it
// after any outcome.
NabroClientSoapServiceOutcome NabroClientPrivateSoapSelectService(
    AppLogic* core, const NabroClientSoapRequestCopy* copy, NabroClientSoapServiceSelection* s)
{
    const NabroClientSoapCoreServices* services = Services();
    // Makes the credential empty for the rules that set none, and lets ApplyTokenRule see whether
    // a token was found.
    memset(s, 0, sizeof *s);
    s->kind = NABRO_CLIENT_SOAP_REQUEST_KIND_USER;
    const uint32_t code = copy->requestCode;
    const bool guest = services->GetGuest(core) != 0;
    ServiceRule rule = RuleOf(code);
    // Resolved before the switch, which then sees one of the two concrete rules.
    if (rule == RULE_USER_OR_GUEST)
        rule = guest ? RULE_GUEST : RULE_TOKEN_V1_1;

    // Marks the token rules, which need both a name and a credential. The other rules go ahead
    // even if the core had nothing to offer.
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
            // The requester's name first; ApplyTokenRule replaces it if a stored token is used.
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
    // A request with half a pair is stopped here, as the portal could only refuse it.
    if (validated && (!s->userName[0] || !s->credential[0]))
        return NABRO_CLIENT_SOAP_SERVICE_MISSING_CREDENTIALS;
    return NABRO_CLIENT_SOAP_SERVICE_OK;
}

// libcurl asks this while a request of the worker's thread is on the network.
int AbortIfCancelled(void*, double, double, double, double)
{
    // A result other than 0 makes libcurl abort the transfer, so a cancelled request does not have
    // to wait for its timeout.
    return NabroClientSoapInterfaceCurrentRequestCancelled() ? 1 : 0;
}

intptr_t NcSoapRequestThreadEntry(RuxThread*, void* argument)
{
    auto* copy = static_cast<NabroClientSoapRequestCopy*>(argument);
    // Registered before any network call, because the abort check asks for the request of the
    // current thread.
    NabroClientPrivateSoapSetCurrentRequest(copy);
    AppNcsoapClientSetThreadAbortCheck(&AbortIfCancelled, nullptr);
    NabroClientSoapServiceSelection selection;
    NabroClientSoapServiceOutcome outcome =
        NabroClientPrivateSoapSelectService(copy->core, copy, &selection);
    // Rows with steps of their own before or after the operation are not run here yet.
    if (outcome == NABRO_CLIENT_SOAP_SERVICE_OK && !RunRequest(copy, selection))
        outcome = NABRO_CLIENT_SOAP_SERVICE_NOT_HANDLED;
    LogOutcome(outcome, copy->requestCode);
    // A refused request is answered as well, with the ID taken from its record, so that the
    // requester does not wait for a reply that never comes.
    if (outcome != NABRO_CLIENT_SOAP_SERVICE_OK)
        NabroClientPrivateSoapReplyRefused(
            copy->core, copy->requestCode,
            NabroClientPrivateSoapRecordRequestId(copy->requestCode, copy->record), copy->sender);
    // Wiped here because RunRequest reads the credential when it builds the context.
    NabroClientPrivateSoapClearSelection(&selection);
    // The abort check and the current request are withdrawn before the copy is handed over;
    // afterwards neither may lead to memory that is about to go.
    AppNcsoapClientSetThreadAbortCheck(nullptr, nullptr);
    NabroClientPrivateSoapSetCurrentRequest(nullptr);
    PostReap(copy);
    return 0;
}

int NabroClientPrivateDownloadProgress(void* core, double downloadTotal, double downloadNow, double,
                                       double)
{
    auto* logic = static_cast<AppLogic*>(core);
    // Returning 1 aborts the transfer. RunFileDownload then tells a cancelled download from a
    // failed one by the core's flag.
    if (!logic || Services()->GetDownloadCancel(logic) ||
        NabroClientSoapInterfaceCurrentRequestCancelled())
        return 1;
    // A record made up for this report and passed through the same conversion as a real one, so
    // progress and final answer have the same layout. State 2 marks it as progress.
    AppNcsoapFileDownloadRecord record;
    memset(&record, 0, sizeof record);
    record.head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_FILE_DOWNLOAD;
    record.head.httpStatus = 200;
    record.downloadState = 2;
    // libcurl reports a total of 0 until the length is known, and for every chunked body.
    record.progressPercent = downloadTotal > 0 ? 100.0 * downloadNow / downloadTotal : 0.0;
    // The percentage above is 25 for 50 bytes out of 200, and 0 as long as the total is unknown,
    // which also avoids a division by zero.
    NabroClientPrivateSoapOutEventFileDownload payload;
    // Stops the build if the layout of the payload changes, since its receivers depend on the
    // size.
    static_assert(sizeof payload == 2088);
    memset(&payload, 0, sizeof payload);
    NabroClientPrivateMakeSoapResponse(&record, &payload);
    Services()->SendOutEvent(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP, &payload,
                             sizeof payload);
    return 0;
}

int32_t NabroClientPrivateSoapSearchByDisplayName(AppNcsoapContext* context,
                                                  const char* displayName, int32_t start,
                                                  uint32_t* pluginResult, uint32_t* httpStatus,
                                                  bool* more, bool* found, int32_t* next,
                                                  AppNcsoapEntityRecord* entity)
{
    *more = false;
    *found = false;
    // The caller must prepare the outputs: pluginResult is written only on failure, next only if
    // more is set, and entity only if found is set.
    auto* r = static_cast<AppNcsoapSearchRecord*>(
        RuxAllocatorAllocate(context->allocator, sizeof(AppNcsoapSearchRecord)));
    if (!r)
    {
        *pluginResult = APP_NCSOAP_RESULT_LOCAL_FAILURE;
        return APP_NCSOAP_RESULT_FAILED;
    }
    memset(r, 0, sizeof *r);
    r->head.requestCode = NABRO_CLIENT_PRIVATE_SOAP_SEARCH;
    r->head.httpStatus = 200;
    r->start = start;
    // The page size. It has to agree with the upper limit of the clamp below.
    r->limit = 10;
    // Preset to failure, so that a search which writes no result of its own is not taken for the
    // 1000 the caller looks for.
    r->resultCode = APP_NCSOAP_RESULT_FAILED;
    CopyText(r->query, sizeof r->query, displayName);
    RUX_LOG(RUX_LOG_INFO, AppCategory(),
            "Sending SOAP Search request to get account data from display name");
    const uint32_t result = AppNcsoapSearchRequest(context, r);
    *httpStatus = r->head.httpStatus;
    // Taken out of the record, which is freed before the function returns.
    int32_t resultCode = r->resultCode;
    if (result != 0)
    {
        *pluginResult = result;
        RUX_LOG(RUX_LOG_ERROR, AppCategory(),
                "Search Request to get account data from display name failed with error = %d",
                static_cast<int>(result));
    }
    else
    {
        // The count comes from the answer; the clamp keeps the loop within the ten entries of a
        // page.
        const int32_t count = std::clamp<int32_t>(r->count, 0, 10);
        // From start 10 with 10 entries out of 25, the next page begins at 20.
        if (start + count < r->total)
        {
            *more = true;
            *next = start + count;
        }
        for (int32_t i = 0; i < count; ++i)
        {
            // The whole name has to agree, apart from case. The portal's search may return similar
            // names, which are passed over; the first exact one wins.
            if (RuxStrCaseCmp(r->entities[i].displayName, displayName) == 0)
            {
                *entity = r->entities[i];
                *found = true;
                break;
            }
        }
    }
    RuxAllocatorDeallocate(context->allocator, r, sizeof *r);
    return resultCode;
}

void NabroClientPrivateSetCacCertificate(AppLogic* core, AppNcsoapContext* context)
{
    // 21 is the length of the service name, so this asks whether the path begins with it.
    if (strncmp(context->servicePath, "NabroPortalCACService", 21) != 0)
    {
        // Cleared explicitly, so that a certificate from an earlier use of the context is not
        // presented to another service.
        AppNcsoapContextSetCacCertificate(context, "");
        return;
    }
    char certificate[sizeof context->cacCertificate] = {};
    Services()->GetCacCertificate(core, certificate, sizeof certificate);
    AppNcsoapContextSetCacCertificate(context, certificate);
}

bool NabroClientPrivateAddHttpScheme(char* address, size_t size)
{
    // An address with "//" anywhere in it is taken to have a scheme already. The false return
    // tells the caller that nothing was added.
    if (!address || !size || strstr(address, "//"))
        return false;
    // Built in a second buffer because the text grows to the front; 256 characters are kept, and
    // the copy back also respects the caller's size.
    char text[257];
    snprintf(text, sizeof text, "https://%s", address);
    RuxStrLCpy(address, text, std::min(size, sizeof text));
    return true;
}

bool NabroClientPrivateUpgradeToHttps(char* address, size_t size)
{
    // Applies to an address that begins with the plain scheme, whatever its case, and leaves
    // anything else unchanged.
    if (!address || !size || strncasecmp(address, "http://", 7) != 0)
        return false;
    char text[257];
    // Drops the seven characters of the old scheme and puts the new one in front. The text becomes
    // one character longer, so an address that fills the buffer loses its last one.
    snprintf(text, sizeof text, "https://%s", strlen(address) > 7 ? address + 7 : "");
    RuxStrLCpy(address, text, std::min(size, sizeof text));
    return true;
}
