/*
 * Builds the SOAP request texts of three portal operations (authentication token, portal features,
 * banners) and copies their answers into fixed-size records. Each public operation hands a
 * constant row to AppNcsoapRunRow; the row ties a text adapter to a parser, the SOAPAction name
 * and the names used in error lines. An adapter picks the form of the text, and the Generate
 * function behind it writes the envelope. A parser has ReadMember find the operation's member,
 * copies what fits into the record and then deletes the envelope. Data passes through the caller's
 * record and context, and the file keeps no variable state.
 */
#include "AppNcsoapPortalFeatures.h"

#include <cstdio>
#include <cstring>

#include "AppNcsoapLines.h"
#include "AppNcsoapShapes.h"

namespace
{
// The token request of one service prefix; the desktop and cac forms differ only in it.
bool AuthTokenText(RuxString* request, const AppNcsoapAuthTokenRecord* record, const char* prefix,
                   RuxAllocator* allocator)
{
    // The local buffers fit the three-letter prefixes with room to spare: the validity line with
    // "des" and the longest int (11 characters) takes 50 characters of 96. snprintf would cut a
    // longer prefix's line without any error here, so check the sizes before passing one.
    char opener[512];
    AppNcsoapEnvelopeOpener(prefix, opener);
    // The endpoint id is free text, so it goes out as escaped character data: "ep&1" must not put
    // a bare ampersand into the XML. The tags around it are built from the prefix and need no
    // escaping.
    AppNcsoapCharacterData endpoint(record->endpointID, allocator);
    char open[64];
    char validity[96];
    char endpointOpen[32];
    char endpointClose[48];
    std::snprintf(open, sizeof open, "<%s:GenerateAuthTokenRequest>\n", prefix);
    // The number is written as it stands, with no range check: a validityTime of -1 gives
    // <des:validityTime>-1</des:validityTime>.
    std::snprintf(validity, sizeof validity, " <%s:validityTime>%d</%s:validityTime>\n", prefix,
                  static_cast<int>(record->validityTime), prefix);
    std::snprintf(endpointOpen, sizeof endpointOpen, " <%s:endpointId>", prefix);
    std::snprintf(endpointClose, sizeof endpointClose, "</%s:endpointId>\n", prefix);
    char close[64];
    std::snprintf(close, sizeof close, " </%s:GenerateAuthTokenRequest>\n", prefix);
    // The escaped text needs memory, so ok() is tested first; the short circuit keeps c() from
    // being used after a failed conversion, and the operation then fails before anything is sent.
    return endpoint.ok() &&
           AppNcsoapWriteLines(request, opener, false,
                               {open, validity, endpointOpen, endpoint.c(), endpointClose, close});
}

bool TokenText(RuxString* out, const AppNcsoapAuthTokenRecord* r, const AppNcsoapContext*,
               RuxAllocator* a)
{
    // The login type picks the text alone: 4 gives the cac form, every other value the desktop
    // form. The target service comes from the context, which is not looked at here, so the caller
    // has to pair type 4 with the cac service.
    return r->clientLoginType == 4 ? GenerateGenerateAuthTokenRequestCacHC(out, r, a)
                                   : GenerateGenerateAuthTokenRequestDesktopHC(out, r, a);
}

bool FeaturesText(RuxString* out, const AppNcsoapPortalFeaturesRecord* r, const AppNcsoapContext* c,
                  RuxAllocator* a)
{
    // A substring test, because the path may carry a version in front:
    // "v1_1/NabroPortalGuestService" is still the guest service.
    return GenerateGetPortalFeaturesRequestHC(
        out, r, std::strstr(c->servicePath, "NabroPortalGuestService") != nullptr, a);
}

bool BannerText(RuxString* out, const AppNcsoapBannerRecord* r, const AppNcsoapContext*,
                RuxAllocator* a)
{
    return GenerateLoginAndWelcomeBannerRequestHC(out, r, a);
}

// Both token forms fail under the desktop form's name.
constexpr AppNcsoapOperation kAuthToken =
    AppNcsoapRow<AppNcsoapAuthTokenRecord, TokenText, ParseGenerateAuthTokenResponse>(
        "GenerateAuthTokenRequest", "GenerateGenerateAuthTokenRequestDesktopHC",
        "ParseGenerateAuthTokenResponse",
        APP_NCSOAP_CODE_ALL | APP_NCSOAP_FAULT_DETAIL | APP_NCSOAP_SECRET_RESPONSE);
// Unlike the token row, this one does not ask for the fault detail, and its operation passes no
// place for a fault type.
constexpr AppNcsoapOperation kPortalFeatures =
    AppNcsoapRow<AppNcsoapPortalFeaturesRecord, FeaturesText, ParseGetPortalFeaturesResponse>(
        "GetPortalFeaturesRequest", "GenerateGetPortalFeaturesRequestHC",
        "ParseGetPortalFeaturesResponse", APP_NCSOAP_CODE_ALL);
// The action name starts with a small letter, as does the element in the request text. Keep the
// case: it goes out as the SOAPAction.
constexpr AppNcsoapOperation kBanner =
    AppNcsoapRow<AppNcsoapBannerRecord, BannerText, ParseGetLoginAndWelcomeBannerResponse>(
        "getLoginAndWelcomeBannerRequest", "GenerateLoginAndWelcomeBannerRequestHC",
        "ParseGetLoginAndWelcomeBannerResponse", APP_NCSOAP_CODE_ALL);
}  // namespace

int32_t AppNcsoapClientFeatureNumber(int32_t portalFeature)
{
    switch (portalFeature)
    {
        case NCSOAPPORTALFEATURENAMEENUM_ScheduledRoom2:
            return 1;
        case NCSOAPPORTALFEATURENAMEENUM_Guest:
            return 2;
        case NCSOAPPORTALFEATURENAMEENUM_IPCoutbound:
            return 3;
        case NCSOAPPORTALFEATURENAMEENUM_IPCinbound:
            return 4;
        case NCSOAPPORTALFEATURENAMEENUM_ModeratorURL:
            return 5;
        case NCSOAPPORTALFEATURENAMEENUM_TlsTunneling:
            return 6;
        case NCSOAPPORTALFEATURENAMEENUM_LoginBanner:
            return 7;
        case NCSOAPPORTALFEATURENAMEENUM_WelcomeBanner:
            return 8;
        case NCSOAPPORTALFEATURENAMEENUM_EndpointPrivateChat:
            return 9;
        case NCSOAPPORTALFEATURENAMEENUM_EndpointPublicChat:
            return 10;
        case NCSOAPPORTALFEATURENAMEENUM_CDR2_1:
            return 11;
        case NCSOAPPORTALFEATURENAMEENUM_EndpointDetails:
            return 12;
        case NCSOAPPORTALFEATURENAMEENUM_16TILES:
            return 13;
        case NCSOAPPORTALFEATURENAMEENUM_HTMLChangePswd:
            return 14;
        case NCSOAPPORTALFEATURENAMEENUM_RouterParticipantInformation:
            return 15;
        // ScheduledRoom and everything unlisted share 16, including the -1 the parser passes for
        // an entry without a name. A feature added to the schema looks like ScheduledRoom to the
        // client until it gets its own case.
        default:
            return 16;
    }
}

// ---- Request texts ----
bool GenerateGenerateAuthTokenRequestDesktopHC(RuxString* request,
                                               const AppNcsoapAuthTokenRecord* record,
                                               RuxAllocator* allocator)
{
    return AuthTokenText(request, record, "des", allocator);
}

bool GenerateGenerateAuthTokenRequestCacHC(RuxString* request,
                                           const AppNcsoapAuthTokenRecord* record,
                                           RuxAllocator* allocator)
{
    return AuthTokenText(request, record, "cac", allocator);
}

bool GenerateGetPortalFeaturesRequestHC(RuxString* request, const AppNcsoapPortalFeaturesRecord*,
                                        bool guest, RuxAllocator*)
{
    char opener[512];
    // The prefix given to the opener has to be the one written in the literal tags below, so both
    // change together. The record is not read: the request has no fields.
    AppNcsoapEnvelopeOpener(guest ? "gues" : "v1", opener);
    return guest ? AppNcsoapWriteLines(
                       request, opener, false,
                       {"<gues:GetPortalFeaturesRequest>\n", " </gues:GetPortalFeaturesRequest>\n"})
                 : AppNcsoapWriteLines(
                       request, opener, true,
                       {"<v1:GetPortalFeaturesRequest>\n", " </v1:GetPortalFeaturesRequest>\n"});
}

bool GenerateLoginAndWelcomeBannerRequestHC(RuxString* request, const AppNcsoapBannerRecord*,
                                            RuxAllocator*)
{
    char opener[512];
    AppNcsoapEnvelopeOpener("v1", opener);
    // The request is one self-closed element, so a line holding a single blank stands where the
    // other forms have their closing tag.
    return AppNcsoapWriteLines(request, opener, true,
                               {"<v1:getLoginAndWelcomeBannerRequest/>\n", " \n"});
}

// ---- Answers ----
bool ParseGenerateAuthTokenResponse(const char* response, AppNcsoapAuthTokenRecord* record,
                                    RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const NcsoapGenerateAuthTokenResponseParam* member = appncsoap::ReadMember(
        response, allocator, &envelope, NcsoapResponsesGetGenerateAuthTokenResponse,
        "NcsoapResponsesGetGenerateAuthTokenResponse() returned error!");
    if (member)
        AppNcsoapCopyField(record->authToken,
                           NcsoapGenerateAuthTokenResponseParamGetAuthToken(member));
    // The envelope is tested apart from the member, since an answer can be read and still lack the
    // member. It is deleted after the copying; from then on the member pointer serves for the null
    // test alone. An answer without authToken still returns true.
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return member != nullptr;
}

bool ParseGetPortalFeaturesResponse(const char* response, AppNcsoapPortalFeaturesRecord* record,
                                    RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const NcsoapGetPortalFeaturesResponseParam* member = appncsoap::ReadMember(
        response, allocator, &envelope, NcsoapResponsesGetGetPortalFeaturesResponse,
        "NcsoapResponsesGetGetPortalFeaturesResponse() returned error!");
    if (member)
    {
        const RuxVector_NcsoapPortalFeatureParam* list =
            NcsoapGetPortalFeaturesResponseParamGetPortalFeature(member);
        constexpr size_t kSlots = sizeof record->features / sizeof record->features[0];
        const size_t size = list ? RuxVectorSize(list) : 0;
        // Entries beyond the record's slots are dropped without an error: 20 entries give n = 16.
        // A missing list counts as size 0 and leaves featureCount 0.
        const size_t n = size < kSlots ? size : kSlots;
        for (size_t i = 0; i < n; ++i)
        {
            const NcsoapPortalFeatureParam* item = RuxVectorAtConst(list, i);
            const NcsoapPortalFeatureNameEnum* name = NcsoapPortalFeatureParamGetFeature(item);
            const RuxBool* enable = NcsoapPortalFeatureParamGetEnable(item);
            record->features[i].feature =
                AppNcsoapClientFeatureNumber(name ? static_cast<int32_t>(*name) : -1);
            // A missing enable element counts as off, so the pointer is tested before its value.
            record->features[i].enabled = enable && *enable ? 1 : 0;
        }
        record->featureCount = static_cast<int32_t>(n);
    }
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return member != nullptr;
}

bool ParseGetLoginAndWelcomeBannerResponse(const char* response, AppNcsoapBannerRecord* record,
                                           RuxAllocator* allocator)
{
    NcsoapResponseBody* envelope = nullptr;
    const NcsoapGetLoginAndWelcomeBannerResponseParam* member = appncsoap::ReadMember(
        response, allocator, &envelope, NcsoapResponsesGetGetLoginAndWelcomeBannerResponse,
        "NcsoapResponsesGetGetLoginAndWelcomeBannerResponse() returned error!");
    if (member)
    {
        AppNcsoapCopyField(record->loginBanner,
                           NcsoapGetLoginAndWelcomeBannerResponseParamGetLoginBannerText(member));
        // The welcome part is optional. Without it the welcome text, the expiry date, the attempts
        // and their count keep what the caller put there, so the record should be zeroed before
        // the call.
        if (const NcsoapWelcomeBannerContentParam* welcome =
                NcsoapGetLoginAndWelcomeBannerResponseParamGetWelcomeBannerContent(member))
        {
            AppNcsoapCopyField(record->welcomeBanner,
                               NcsoapWelcomeBannerContentParamGetWelcomeBannerText(welcome));
            AppNcsoapCopyField(
                record->passwordExpiryDate,
                NcsoapWelcomeBannerContentParamGetWelcomeBannerPasswordExpiryDate(welcome));
            const RuxVector_NcsoapLoginAttemptParam* list =
                NcsoapWelcomeBannerContentParamGetLoginAttempt(welcome);
            constexpr size_t kSlots =
                sizeof record->loginAttempts / sizeof record->loginAttempts[0];
            const size_t size = list ? RuxVectorSize(list) : 0;
            const size_t n = size < kSlots ? size : kSlots;
            for (size_t i = 0; i < n; ++i)
            {
                const NcsoapLoginAttemptParam* item = RuxVectorAtConst(list, i);
                AppNcsoapLoginAttemptEntry& slot = record->loginAttempts[i];
                AppNcsoapCopyField(slot.result, NcsoapLoginAttemptParamGetResult(item));
                AppNcsoapCopyField(slot.sourceIPAddress,
                                   NcsoapLoginAttemptParamGetSourceIPAddress(item));
                AppNcsoapCopyField(slot.attemptTime, NcsoapLoginAttemptParamGetAttemptTime(item));
            }
            // The count is the number of slots filled, not of attempts sent: 7 attempts give 5.
            // Slots past it are not cleared.
            record->loginAttemptCount = static_cast<int32_t>(n);
        }
    }
    if (envelope)
        NcsoapResponseBodyDelete(envelope);
    return member != nullptr;
}

// ---- Operations ----
uint32_t AppNcsoapGenerateAuthTokenRequest(AppNcsoapContext* context,
                                           AppNcsoapAuthTokenRecord* record)
{
    // The row asks for the fault detail, so the record's faultType is passed for it. The
    // correction that follows touches resultCode alone.
    const uint32_t result = AppNcsoapRunRow(context, kAuthToken, record, &record->faultType);
    // A fault that maps to nothing known is still a failure.
    if (record->head.pluginResult == APP_NCSOAP_RESULT_HTTP_NOT_OK &&
        record->resultCode == APP_NCSOAP_RESULT_READ)
        record->resultCode = APP_NCSOAP_RESULT_FAILED;
    // The skeleton's value is returned unchanged: an unmatched fault with HTTP status 500 still
    // returns 500.
    return result;
}

uint32_t AppNcsoapGetPortalFeaturesRequest(AppNcsoapContext* context,
                                           AppNcsoapPortalFeaturesRecord* record)
{
    return AppNcsoapRunRow(context, kPortalFeatures, record);
}

uint32_t AppNcsoapLoginWelcomeBannerRequest(AppNcsoapContext* context,
                                            AppNcsoapBannerRecord* record)
{
    return AppNcsoapRunRow(context, kBanner, record);
}
