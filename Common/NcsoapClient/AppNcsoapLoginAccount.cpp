#include "AppNcsoapLoginAccount.h"

#include "AppNcsoapLines.h"
#include "AppNcsoapShapes.h"

namespace
{
bool LoginTypeText(RuxString* out, const AppNcsoapLoginTypeRecord* r, const AppNcsoapContext*,
                   RuxAllocator* a)
{
    return GenerateGetLoginTypeRequestHCAnonymous(out, r, a);
}

bool UserNameText(RuxString* out, const AppNcsoapUserNameRecord* r, const AppNcsoapContext* c,
                  RuxAllocator* a)
{
    return GenerateGetUserNameRequestHC(out, r, c->serviceVersion, a);
}

bool PasswordText(RuxString* out, const AppNcsoapPasswordRecord* r, const AppNcsoapContext*,
                  RuxAllocator* a)
{
    return GenerateUpdatePasswordRequestHC(out, r, a);
}

bool LogoutOthersText(RuxString* out, const AppNcsoapResultOnlyRecord* r, const AppNcsoapContext*,
                      RuxAllocator* a)
{
    return GenerateLogoutAllOtherSessionsRequestHC(out, r, a);
}

bool ChangePasswordText(RuxString* out, const AppNcsoapChangePasswordRecord* r,
                        const AppNcsoapContext*, RuxAllocator* a)
{
    return GenerateGetChangePasswordHtmlUrlWithTokenRequestHC(out, r, a);
}

bool PrefixText(RuxString* out, const AppNcsoapPortalPrefixRecord* r, const AppNcsoapContext*,
                RuxAllocator* a)
{
    return GenerateGetPortalPrefixRequestHC(out, r, a);
}

constexpr AppNcsoapOperation kLoginType =
    AppNcsoapRow<AppNcsoapLoginTypeRecord, LoginTypeText, ParseGetLoginTypeResponse>(
        "LogInTypeRequest", "GenerateGetLoginTypeRequestHCAnonymous", "ParseGetLoginTypeResponse",
        APP_NCSOAP_CODE_ALL);
constexpr AppNcsoapOperation kUserName =
    AppNcsoapRow<AppNcsoapUserNameRecord, UserNameText, ParseGetUserNameResponse>(
        "GetUserNameRequest", "GenerateGetUserNameRequestHC", "ParseGetUserNameResponse",
        APP_NCSOAP_CODE_ALL);
// The new password travels in clear inside the envelope.
constexpr AppNcsoapOperation kUpdatePassword =
    AppNcsoapRow<AppNcsoapPasswordRecord, PasswordText, ParseUpdatePasswordResponse>(
        "UpdatePasswordRequest", "GenerateUpdatePasswordRequestHC", "ParseUpdatePasswordResponse",
        APP_NCSOAP_CODE_ALL | APP_NCSOAP_SECRET_REQUEST);
constexpr AppNcsoapOperation kLogoutOthers =
    AppNcsoapRow<AppNcsoapResultOnlyRecord, LogoutOthersText, ParseLogoutAllOtherSessionsResponse>(
        "LogoutAllOtherSessionsRequest", "GenerateLogoutAllOtherSessionsRequestHC",
        "ParseLogoutAllOtherSessionsResponse", APP_NCSOAP_CODE_ALL);
constexpr AppNcsoapOperation kChangePassword =
    AppNcsoapRow<AppNcsoapChangePasswordRecord, ChangePasswordText,
                 ParseGetChangePasswordHtmlUrlWithTokenResponse>(
        "GetChangePasswordHtmlUrlWithTokenRequest",
        "GenerateGetChangePasswordHtmlUrlWithTokenRequestHC",
        "ParseGetChangePasswordHtmlUrlWithTokenResponse",
        APP_NCSOAP_CODE_ALL | APP_NCSOAP_SECRET_RESPONSE);
// The element is PortalPrefixRequest, the action names it with "Get".
constexpr AppNcsoapOperation kPortalPrefix =
    AppNcsoapRow<AppNcsoapPortalPrefixRecord, PrefixText, ParseGetPortalPrefixResponse>(
        "GetPortalPrefixRequest", "GenerateGetPortalPrefixRequestHC",
        "ParseGetPortalPrefixResponse", APP_NCSOAP_CODE_ALL | APP_NCSOAP_FAULT_DETAIL);

// An envelope of a fixed request element without parameters.
bool FixedText(RuxString* request, const char* prefix, bool header,
               std::initializer_list<const char*> pieces)
{
    char opener[512];
    AppNcsoapEnvelopeOpener(prefix, opener);
    return AppNcsoapWriteLines(request, opener, header, pieces);
}
}  // namespace

int32_t AppNcsoapClientLoginType(int32_t portalLogInType)
{
    switch (portalLogInType)
    {
        case NCSOAPLOGINTYPE_FACEBOOK_OAUTH2_CLIENT:
            return 2;
        case NCSOAPLOGINTYPE_SAML_BROWSER:
            return 3;
        case NCSOAPLOGINTYPE_CAC:
            return 4;
        default:
            return 1;
    }
}

// ---- Request texts ----
bool GenerateGetLoginTypeRequestHCAnonymous(RuxString* request, const AppNcsoapLoginTypeRecord*,
                                            RuxAllocator*)
{
    return FixedText(request, "gen", false,
                     {"<gen:LogInTypeRequest>\n", " </gen:LogInTypeRequest>\n"});
}

bool GenerateGetUserNameRequestHC(RuxString* request, const AppNcsoapUserNameRecord* record,
                                  const char* serviceVersion, RuxAllocator*)
{
    const bool cac = record->loginType == 4;
    char opener[512];
    AppNcsoapVersionedOpener(cac ? "cac" : "user", serviceVersion, opener);
    return cac ? AppNcsoapWriteLines(
                     request, opener, false,
                     {"<cac:GetUserNameRequest>\n", "  </cac:GetUserNameRequest>\n"})
               : AppNcsoapWriteLines(
                     request, opener, false,
                     {"<user:GetUserNameRequest>\n", "  </user:GetUserNameRequest>\n"});
}

bool GenerateUpdatePasswordRequestHC(RuxString* request, const AppNcsoapPasswordRecord* record,
                                     RuxAllocator* allocator)
{
    AppNcsoapCharacterData password(record->newPassword, allocator);
    return password.ok() &&
           FixedText(request, "user", true,
                     {"<user:UpdatePasswordRequest>\n", " <user:password>", password.c(),
                      "</user:password>\n", " </user:UpdatePasswordRequest>\n"});
}

bool GenerateLogoutAllOtherSessionsRequestHC(RuxString* request, const AppNcsoapResultOnlyRecord*,
                                             RuxAllocator*)
{
    return FixedText(
        request, "v1", false,
        {"<v1:LogoutAllOtherSessionsRequest>\n", "  </v1:LogoutAllOtherSessionsRequest>\n"});
}

bool GenerateGetChangePasswordHtmlUrlWithTokenRequestHC(RuxString* request,
                                                        const AppNcsoapChangePasswordRecord*,
                                                        RuxAllocator*)
{
    return FixedText(request, "v1", true,
                     {"<v1:GetChangePasswordHtmlUrlWithTokenRequest>\n",
                      "</v1:GetChangePasswordHtmlUrlWithTokenRequest>\n"});
}

bool GenerateGetPortalPrefixRequestHC(RuxString* request, const AppNcsoapPortalPrefixRecord*,
                                      RuxAllocator*)
{
    return FixedText(request, "v1", false,
                     {"<v1:PortalPrefixRequest>\n", "  </v1:PortalPrefixRequest>\n"});
}

// ---- Answers ----
bool ParseGetLoginTypeResponse(const char* response, AppNcsoapLoginTypeRecord* record,
                               RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const NcsoapLogInTypeResponseParam* member =
        appncsoap::ReadMember(response, allocator, &envelope, NcsoapResponsesGetLogInTypeResponse,
                              "NcsoapResponsesGetLogInTypeResponse() returned error!");
    if (member)
    {
        const NcsoapLogInType* type = NcsoapLogInTypeResponseParamGetLogInType(member);
        record->loginType = AppNcsoapClientLoginType(type ? static_cast<int32_t>(*type) : -1);
        if (const char* url = NcsoapLogInTypeResponseParamGetUrl(member))
            AppNcsoapCopyField(record->loginUrl, url);
    }
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return member != nullptr;
}

bool ParseGetUserNameResponse(const char* response, AppNcsoapUserNameRecord* record,
                              RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const NcsoapGetUserNameResponseParam* member =
        appncsoap::ReadMember(response, allocator, &envelope, NcsoapResponsesGetGetUserNameResponse,
                              "NcsoapResponsesGetGetUserNameResponse() returned error!");
    // A realUserName the answer lacks reads as empty (the element is required); an empty name
    // could sign nobody in, so it is no name either.
    const char* name = member ? NcsoapGetUserNameResponseParamGetRealUserName(member) : nullptr;
    const bool ok = name && *name;
    if (ok)
        AppNcsoapCopyField(record->realUserName, name);
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return ok;
}

bool ParseUpdatePasswordResponse(const char* response, AppNcsoapPasswordRecord*,
                                 RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(response, allocator, NcsoapResponsesGetUpdatePasswordResponse,
                                 NcsoapUpdatePasswordResponseParamGetOK,
                                 "NcsoapResponsesGetUpdatePasswordResponse() returned error!");
}

bool ParseLogoutAllOtherSessionsResponse(const char* response, AppNcsoapResultOnlyRecord*,
                                         RuxAllocator* allocator)
{
    return AppNcsoapParseOkShape(
        response, allocator, NcsoapResponsesGetLogoutAllOtherSessionsResponse,
        NcsoapLogoutAllOtherSessionsResponseParamGetOK,
        "NcsoapResponsesGetLogoutAllOtherSessionsResponse() returned error!");
}

bool ParseGetChangePasswordHtmlUrlWithTokenResponse(const char* response,
                                                    AppNcsoapChangePasswordRecord* record,
                                                    RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const NcsoapGetChangePasswordHtmlUrlWithTokenResponseParam* member = appncsoap::ReadMember(
        response, allocator, &envelope, NcsoapResponsesGetGetChangePasswordHtmlUrlWithTokenResponse,
        "NcsoapResponsesGetGetChangePasswordHtmlUrlWithTokenResponse() returned error!");
    const char* url =
        member
            ? NcsoapGetChangePasswordHtmlUrlWithTokenResponseParamGetChangePasswordHtmlUrlWithToken(
                  member)
            : nullptr;
    bool ok = false;
    if (url)
    {
        // A record read twice keeps one string: the second answer replaces the first.
        ok = record->changePasswordUrl.allocator
                 ? RuxStringAssignCStr(&record->changePasswordUrl, url) != nullptr
                 : RuxStringConstructCStr(&record->changePasswordUrl, url, allocator) != nullptr;
        if (!ok)
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppNcsoapClientCategory(),
                         "RuxStringConstructCStr() returned error!");
    }
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return ok;
}

bool ParseGetPortalPrefixResponse(const char* response, AppNcsoapPortalPrefixRecord* record,
                                  RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const NcsoapPortalPrefixResponseParam* member = appncsoap::ReadMember(
        response, allocator, &envelope, NcsoapResponsesGetPortalPrefixResponse,
        "NcsoapResponsesGetPortalPrefixResponse() returned error!");
    if (member)
        if (const char* prefix = NcsoapPortalPrefixResponseParamGetPortalPrefix(member))
            AppNcsoapCopyField(record->portalPrefix, prefix);
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return member != nullptr;
}

void AppNcsoapChangePasswordRecordRelease(AppNcsoapChangePasswordRecord* record)
{
    if (record && record->changePasswordUrl.allocator)
        RuxStringDestruct(&record->changePasswordUrl);
}

// ---- Operations ----
uint32_t AppNcsoapLoginTypeRequest(AppNcsoapContext* context, AppNcsoapLoginTypeRecord* record)
{
    RuxString redirect;
    if (!RuxStringConstructDefault(&redirect, context->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppNcsoapClientCategory(),
                     "RuxStringConstructDefault() returned error!");
        return APP_NCSOAP_RESULT_LOCAL_FAILURE;
    }
    const uint32_t result = AppNcsoapRunRow(context, kLoginType, record, nullptr, &redirect);
    if (record->head.httpStatus == 302)
        AppNcsoapCopyField(record->redirectUrl, RuxStringCStr(&redirect));
    RuxStringDestruct(&redirect);
    return result;
}

uint32_t AppNcsoapGetUserNameRequest(AppNcsoapContext* context, AppNcsoapUserNameRecord* record)
{
    return AppNcsoapRunRow(context, kUserName, record);
}

uint32_t AppNcsoapUpdatePasswordRequest(AppNcsoapContext* context, AppNcsoapPasswordRecord* record)
{
    return AppNcsoapRunRow(context, kUpdatePassword, record);
}

uint32_t AppNcsoapLogoutAllOtherSessionsRequest(AppNcsoapContext* context,
                                                AppNcsoapResultOnlyRecord* record)
{
    return AppNcsoapRunRow(context, kLogoutOthers, record);
}

uint32_t AppNcsoapGetChangePasswordHtmlUrlWithTokenRequest(AppNcsoapContext* context,
                                                           AppNcsoapChangePasswordRecord* record)
{
    return AppNcsoapRunRow(context, kChangePassword, record);
}

uint32_t AppNcsoapGetPortalPrefixRequest(AppNcsoapContext* context,
                                         AppNcsoapPortalPrefixRecord* record)
{
    return AppNcsoapRunRow(context, kPortalPrefix, record, &record->faultType);
}
