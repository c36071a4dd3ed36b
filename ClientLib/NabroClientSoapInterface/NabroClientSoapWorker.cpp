#include "NabroClientSoapWorker.h"

#include <openssl/crypto.h>
#include <string.h>

#include <mutex>

#include "AppNcsoapRecords.h"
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

void PostReap(NabroClientSoapRequestCopy* copy)
{
    if (!Services()->SendEventSoapDestructThread(copy->core, copy, sizeof *copy))
        RUX_LOG(RUX_LOG_ERROR, AppCategory(),
                "AppLogicSendEventSoapDestructThread() returned error!");
}
}  // namespace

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
    // No portal operation runs from this worker yet: every admitted request ends unhandled.
    if (outcome == NABRO_CLIENT_SOAP_SERVICE_OK)
        outcome = NABRO_CLIENT_SOAP_SERVICE_NOT_HANDLED;
    LogOutcome(outcome, copy->requestCode);
    NabroClientPrivateSoapClearSelection(&selection);
    PostReap(copy);
    return 0;
}
