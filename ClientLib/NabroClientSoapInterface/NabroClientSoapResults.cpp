#include "NabroClientSoapResults.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AppConfiguration.h"
#include "AppNcsoapPortalFeatures.h"
#include "AppNcsoapRooms.h"
#include "NabroClientSoapResponse.h"
#include "RuxLog.h"
#include "RuxStdCLib.h"

namespace
{
RuxLogCategory AppCategory()
{
    static const RuxLogCategory category = RuxLogRegisterCategory("App", "Main Application");
    return category;
}

bool InRange(int64_t value, int64_t low, int64_t high)
{
    return value >= low && value <= high;
}

bool VersionTooOldForFeatures(const char* version)
{
    return !version || version[0] == '\0' || std::strstr(version, "2.1.") ||
           std::strstr(version, "2.2.");
}

bool IsGuestService(const AppNcsoapContext* context)
{
    return std::strstr(context->servicePath, "NabroPortalGuestService") != nullptr;
}
}  // namespace

uint32_t NabroClientPrivateMapHttpResult(int32_t result, uint32_t httpStatus, int32_t resultCode)
{
    if (InRange(result, 1, 99))
        return static_cast<uint32_t>(result);
    // A client error number is the outcome even though the record still holds its initial status
    // 200: the request failed before or after the exchange, and must not read as success.
    if (InRange(result, 2000, 2999))
        return static_cast<uint32_t>(result);
    const bool aHttp = InRange(result, 100, 599);
    const bool bHttp = InRange(httpStatus, 100, 599);
    if (aHttp || bHttp)
    {
        const auto either = [&](int64_t s) { return result == s || httpStatus == s; };
        if (either(200))
            return 0;
        if (either(301))
            return 302;
        if (either(500))
            return resultCode != 1000 ? static_cast<uint32_t>(resultCode) : 500;
        // The status that was seen; a status only in the result is not lost to an empty one.
        return bHttp ? httpStatus : static_cast<uint32_t>(result);
    }
    return NABRO_CLIENT_SOAP_NO_ANSWER;
}

uint32_t NabroClientPrivateMapResultCode(int32_t resultCode)
{
    if (resultCode == 500 || resultCode == 1000 || resultCode == 1001 ||
        InRange(resultCode, 1004, 1019) || InRange(resultCode, 1021, 1024) || resultCode == 1026)
        return static_cast<uint32_t>(resultCode);
    RUX_LOG(RUX_LOG_ERROR, AppCategory(), "SOAP response has unexpected result = %d", resultCode);
    return 1001;
}

uint32_t NabroClientPrivateMapPortalFeaturesNames(int32_t feature)
{
    if (InRange(feature, 1, 15))
        return static_cast<uint32_t>(feature);
    RUX_LOG(RUX_LOG_ERROR, AppCategory(), "SOAP response has unexpected portal feature name = %d",
            feature);
    return 16;
}

void NabroClientPrivateMapRoomAccessOptionNames(
    const AppNcsoapRoomAccessOptionsRecord* record,
    NabroClientPrivateSoapOutEventRoomAccessOptions* payload)
{
    if (!record || !payload)
        return;
    const int32_t count = record->optionCount < 0   ? 0
                          : record->optionCount > 4 ? 4
                                                    : record->optionCount;
    for (int32_t i = 0; i < count; ++i)
    {
        const AppNcsoapRoomAccessOption& option = record->options[i];
        switch (option.kind)
        {
            case APP_NCSOAP_ACCESS_ROOM_URL:
                RuxStrLCpy(payload->roomURL, option.value, sizeof payload->roomURL);
                break;
            case APP_NCSOAP_ACCESS_EXTENSION:
                RuxStrLCpy(payload->extension, option.value, sizeof payload->extension);
                break;
            case APP_NCSOAP_ACCESS_PIN:
                RuxStrLCpy(payload->PIN, option.value, sizeof payload->PIN);
                break;
            case APP_NCSOAP_ACCESS_DIAL_IN_NUMBER:
                RuxStrLCpy(payload->dialInNumber, option.value, sizeof payload->dialInNumber);
                break;
            default:
                RUX_LOG(RUX_LOG_ERROR, AppCategory(),
                        "SOAP response has unexpected room access option name = %d", option.kind);
                break;
        }
    }
}

uint32_t AppGetOsKind(void)
{
    return 9;
}

void NabroClientPrivateGetOsNameForKind_(uint32_t kind, bool (*osName)(char*, size_t), char* out)
{
    static const char* const kNames[] = {
        nullptr,         "Windows XP",   "Windows 7",    "Windows 8", "Windows 8.1",
        "Windows Vista", "Windows 2003", "Windows 2000", "Mac OS",    nullptr,
        "iOS",           "Android",      "Windows 10",
    };
    if (!out)
        return;
    if (kind == 9)
    {
        char name[24] = {};
        if ((osName ? osName : AppConfigurationGetOsName)(name, sizeof name))
            RuxStrLCpy(out, name, 24);
        else
            RuxStrLCpy(out, "Linux", 24);
        return;
    }
    const char* text =
        kind < sizeof kNames / sizeof kNames[0] && kNames[kind] ? kNames[kind] : "Unknown OS";
    RuxStrLCpy(out, text, 24);
}

void NabroClientPrivateGetOsName(char* out)
{
    NabroClientPrivateGetOsNameForKind_(AppGetOsKind(), nullptr, out);
}

FILE* NabroClientPrivateOpenFileWide(const wchar_t* path, const char* mode)
{
    if (!path || !mode)
        return nullptr;
    // Each wide character needs at most MB_CUR_MAX bytes; wcsrtombs with a state of its own keeps
    // the conversion safe on any thread.
    const size_t length = std::wcslen(path);
    std::vector<char> converted(length * MB_CUR_MAX + 1);
    std::mbstate_t state{};
    const wchar_t* source = path;
    const size_t n = std::wcsrtombs(converted.data(), &source, converted.size(), &state);
    if (n == static_cast<size_t>(-1) || source != nullptr)
        return nullptr;
    return std::fopen(converted.data(), mode);
}

uint32_t _NabroClientGetPortalFeatures(AppLogic* core, AppNcsoapContext* context,
                                       const char* version)
{
    if (VersionTooOldForFeatures(version))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppCategory(), "Portal version is very old");
        return NABRO_CLIENT_SOAP_ERROR_NOT_SUPPORTED;
    }
    AppNcsoapPortalFeaturesRecord record;
    std::memset(&record, 0, sizeof record);
    record.head.requestCode = 54;
    record.head.httpStatus = 200;
    record.resultCode = 1001;
    RUX_LOG_TEXT(RUX_LOG_INFO, AppCategory(), "Sending SOAP GetPortalFeatures request");
    const uint32_t result = AppNcsoapGetPortalFeaturesRequest(context, &record);
    if (result != 0)
        RUX_LOG(RUX_LOG_ERROR, AppCategory(),
                "GetPortalFeatures Request failed with plugin error = %d and HTTP status code = %d",
                record.head.pluginResult, record.head.httpStatus);
    if (record.featureCount > 16)
    {
        RUX_LOG(RUX_LOG_ERROR, AppCategory(), "GetPortalFeatures has too many features %d",
                record.featureCount);
        record.featureCount = 16;
    }
    NabroClientPrivateSoapOutEventGetPortalFeatures payload;
    NabroClientPrivateMakeSoapResponse(&record, &payload);
    if (result != 0)
        return result;
    NabroClientPortalFeatureList list;
    std::memset(&list, 0, sizeof list);
    list.count = payload.featureList.count;
    std::memcpy(list.features, payload.featureList.features, sizeof list.features);
    const NabroClientSoapCoreServices* services = NabroClientSoapInterfaceCoreServices();
    if (services)
    {
        if (IsGuestService(context))
            services->SetGuestPortalFeatures(core, &list);
        else
            services->SetPortalFeatures(core, &list);
    }
    return 0;
}

uint32_t NabroClientGetPortalFeatures(AppLogic* core, AppNcsoapContext* context, char* version)
{
    if (version && version[0] == '\0')
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppCategory(), "We still don't have portal version");
        AppNcsoapPortalVersionRecord record;
        std::memset(&record, 0, sizeof record);
        record.head.requestCode = 34;
        record.head.httpStatus = 200;
        record.resultCode = 1001;
        const uint32_t result =
            AppNcsoapGetPortalVersionRequest(context, &record, "NabroPortalGuestService");
        if (result != 0)
            RUX_LOG(RUX_LOG_ERROR, AppCategory(),
                    "Portal Version request failed again with plugin error = %d and HTTP status "
                    "code = %d using direct path",
                    record.head.pluginResult, record.head.httpStatus);
        else
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppCategory(), "Portal Version succeeded this time");
            if (record.portalVersion[0] != '\0')
                RuxStrLCpy(version, record.portalVersion, 256);
        }
    }
    return _NabroClientGetPortalFeatures(core, context, version);
}

uint32_t NabroClientPrivateGetPortalFeaturesForLogIn(AppLogic* core, AppNcsoapContext* context,
                                                     char* version, const char* webProxyHost,
                                                     const char* webProxyPort,
                                                     const char* webProxyUser,
                                                     const char* webProxyPassword,
                                                     uint8_t verifyPeer)
{
    const NabroClientSoapCoreServices* services = NabroClientSoapInterfaceCoreServices();
    if (!services || services->GetLoginType(core) != 4)
        return NabroClientGetPortalFeatures(core, context, version);
    // The smart-card portal answers its features over the guest service, without the
    // certificate and without the account.
    AppNcsoapContext guest;
    AppNcsoapContextConstruct(&guest, context->allocator, context->portalAddress,
                              "NabroPortalGuestService", "", "", webProxyHost, webProxyPort,
                              webProxyUser, webProxyPassword, verifyPeer);
    AppNcsoapContextSetVerifyPeerFingerprint(&guest, context->verifyPeerFingerprint);
    AppNcsoapContextSetCaFile(&guest, context->caFile);
    AppNcsoapContextSetServiceVersion(&guest, "");
    AppNcsoapContextSetPortalVersion(&guest, "");
    AppNcsoapContextSetPortal(&guest, context->portalAddress, "NabroPortalGuestService", "", "");
    return NabroClientGetPortalFeatures(core, &guest, version);
}
