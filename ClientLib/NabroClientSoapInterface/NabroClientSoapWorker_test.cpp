// The worker's choice of portal service and credentials, and the cached portal password.
#include "NabroClientSoapWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AppNcsoapRecords.h"
#include "RecordingSoapCore.h"
#include "RuxAllocator.h"

namespace
{
struct ServiceRow
{
    const char* name;
    uint32_t code;
    uint8_t guest;
    uint32_t loginType;
    const char* token;
    const char* cachedPassword;
    NabroClientSoapServiceOutcome outcome;
    const char* servicePath;
    const char* userName;
    const char* credential;
    uint32_t kind;
};

constexpr auto OK = NABRO_CLIENT_SOAP_SERVICE_OK;
constexpr auto USER = NABRO_CLIENT_SOAP_REQUEST_KIND_USER;
constexpr auto GUEST = NABRO_CLIENT_SOAP_REQUEST_KIND_GUEST;

TEST(NabroClientSoapWorkerService, ServiceAndCredentialsByCode)
{
    RecordingSoapCore core;
    core.Install();
    core.Fields().sak = "the-sak";
    core.Fields().userName = "core-user";
    core.Fields().passwordForSoap = "license-password";

    const ServiceRow rows[] = {
        {"desktop 2", 2, 0, 1, "", "", OK, "NabroDesktopService", "copy-user", "the-sak", USER},
        {"desktop 4", 4, 0, 1, "", "", OK, "NabroDesktopService", "copy-user", "the-sak", USER},
        {"desktop 7", 7, 0, 1, "", "", OK, "NabroDesktopService", "copy-user", "the-sak", USER},
        {"license", 1, 0, 1, "", "", OK, "NabroLicenseService", "copy-user", "license-password",
         USER},
        {"token", 12, 0, 1, "tok", "cached", OK, "NabroPortalUserService", "core-user", "tok",
         USER},
        {"cached password", 12, 0, 1, "", "cached", OK, "NabroPortalUserService", "copy-user",
         "cached", USER},
        {"v1_1 row", 24, 0, 1, "tok", "", OK, "v1_1/NabroPortalUserService", "core-user", "tok",
         USER},
        {"v1_1 row 80", 80, 0, 1, "tok", "", OK, "v1_1/NabroPortalUserService", "core-user", "tok",
         USER},
        {"features of a user", 54, 0, 1, "tok", "", OK, "v1_1/NabroPortalUserService", "core-user",
         "tok", USER},
        {"features of a guest", 54, 1, 1, "tok", "", OK, "NabroPortalGuestService", "copy-user", "",
         GUEST},
        {"hand of a guest", 71, 1, 1, "", "", OK, "NabroPortalGuestService", "copy-user", "",
         GUEST},
        {"details of a guest", 72, 1, 1, "", "", OK, "NabroPortalGuestService", "copy-user", "",
         GUEST},
        {"anonymous features", 55, 0, 1, "tok", "", OK, "NabroPortalGuestService", "copy-user", "",
         GUEST},
        {"browser link", 11, 0, 1, "tok", "", OK, "NabroPortalGuestService", "copy-user", "",
         GUEST},
        {"guest link", 57, 0, 1, "", "", OK, "NabroPortalGuestService", "copy-user", "", GUEST},
        {"guest version", 60, 0, 1, "", "", OK, "NabroPortalGuestService", "copy-user", "", GUEST},
        {"login type", 81, 0, 1, "tok", "", OK, "NabroPortalGeneralService", "copy-user", "", USER},
        {"sign-in", 8, 0, 1, "tok", "", OK, "NabroPortalUserService", "copy-user", "", USER},
        {"CAC sign-in", 8, 0, 4, "tok", "", OK, "NabroPortalCACService", "copy-user", "", USER},
        {"CAC link", 10, 0, 4, "tok", "", OK, "NabroPortalCACService", "core-user", "tok", USER},
        {"token request", 53, 0, 1, "", "", OK, "NabroDesktopService", "copy-user", "the-sak",
         USER},
        {"CAC token request", 53, 0, 4, "", "", OK, "NabroPortalCACService", "copy-user", "the-sak",
         USER},
        {"no credentials", 12, 0, 1, "", "", NABRO_CLIENT_SOAP_SERVICE_MISSING_CREDENTIALS,
         "NabroPortalUserService", "copy-user", "", USER},
        {"no credentials, features", 54, 0, 1, "", "",
         NABRO_CLIENT_SOAP_SERVICE_MISSING_CREDENTIALS, "v1_1/NabroPortalUserService", "copy-user",
         "", USER},
        {"guest searching", 12, 1, 1, "tok", "", NABRO_CLIENT_SOAP_SERVICE_GUEST_REJECTED,
         "NabroPortalUserService", "core-user", "tok", USER},
        {"guest without token", 24, 1, 1, "", "", NABRO_CLIENT_SOAP_SERVICE_GUEST_REJECTED,
         "v1_1/NabroPortalUserService", "copy-user", "", USER},
        {"guest version check", 1, 1, 1, "", "", NABRO_CLIENT_SOAP_SERVICE_GUEST_REJECTED,
         "NabroLicenseService", "copy-user", "license-password", USER},
    };
    for (const ServiceRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        core.Update(
            [&](RecordingSoapCoreFields& f)
            {
                f.guest = row.guest;
                f.loginType = row.loginType;
                f.authToken = row.token;
            });
        NabroClientPrivateSetCachedPassword(row.cachedPassword);
        NabroClientSoapRequestCopy copy{};
        copy.requestCode = row.code;
        strcpy(copy.userName, "copy-user");
        copy.core = core.Core();
        NabroClientSoapServiceSelection selection;
        EXPECT_EQ(NabroClientPrivateSoapSelectService(core.Core(), &copy, &selection), row.outcome);
        EXPECT_STREQ(selection.servicePath, row.servicePath);
        EXPECT_STREQ(selection.userName, row.userName);
        EXPECT_STREQ(selection.credential, row.credential);
        EXPECT_EQ(selection.kind, row.kind);
        NabroClientPrivateSoapClearSelection(&selection);
        EXPECT_STREQ(selection.credential, "");
    }

    // A log-out goes with the pair it took when it was asked, not with a later sign-in's.
    core.Update([](RecordingSoapCoreFields& f) { f = RecordingSoapCoreFields{}; });
    core.Update([](RecordingSoapCoreFields& f) { f.authToken = "new-token"; });
    AppNcsoapLogOutRecord logOut{};
    strcpy(logOut.authToken, "old-token");
    strcpy(logOut.userName, "old-user");
    NabroClientSoapRequestCopy copy{};
    copy.requestCode = NABRO_CLIENT_PRIVATE_SOAP_LOGOUT;
    copy.record = &logOut;
    copy.recordSize = sizeof logOut;
    NabroClientSoapServiceSelection selection;
    EXPECT_EQ(NabroClientPrivateSoapSelectService(core.Core(), &copy, &selection), OK);
    EXPECT_STREQ(selection.credential, "old-token");
    EXPECT_STREQ(selection.userName, "old-user");

    for (uint32_t code : {0u, 3u, 14u, 34u, 39u, 82u})
    {
        copy = NabroClientSoapRequestCopy{};
        copy.requestCode = code;
        EXPECT_EQ(NabroClientPrivateSoapSelectService(core.Core(), &copy, &selection),
                  NABRO_CLIENT_SOAP_SERVICE_NOT_HANDLED)
            << code;
    }
    NabroClientPrivateClearCachedPassword();
}

// Portals of 2.0 and 2.1 know no "v1_1" services; every other version, or none, does.
TEST(NabroClientSoapWorkerService, VersionRule)
{
    RecordingSoapCore core;
    core.Install();
    for (const char* version : {"", "3.0.2", "2.5", "2.1.4", "2.0.9"})
    {
        core.Update([&](RecordingSoapCoreFields& f) { f.portalVersion = version; });
        AppNcsoapContext context;
        AppNcsoapContextConstruct(&context, RuxAllocatorGetDefault(), "http://127.0.0.1/services/",
                                  "NabroPortalUserService", "", "", nullptr, nullptr, nullptr,
                                  nullptr, 1);
        NabroClientPrivateSelectServiceVersion(core.Core(), &context);
        const bool v11 = std::string(version).rfind("2.1.", 0) != 0 &&
                         std::string(version).rfind("2.0.", 0) != 0;
        EXPECT_STREQ(context.serviceVersion, v11 ? "v1_1" : "") << version;
        EXPECT_STREQ(context.servicePath,
                     v11 ? "v1_1/NabroPortalUserService" : "NabroPortalUserService")
            << version;
    }
}

// Readers see the old or the new password whole while another thread replaces it.
TEST(NabroClientSoapWorkerService, CachedPasswordIsReplacedWhole)
{
    const std::string a(256, 'a'), b(100, 'b');
    std::atomic<bool> stop{false};
    std::thread writer(
        [&]
        {
            for (int i = 0; i < 2000; ++i)
                NabroClientPrivateSetCachedPassword(i % 2 ? a.c_str() : b.c_str());
            stop = true;
        });
    size_t torn = 0;
    while (!stop)
    {
        char out[257];
        NabroClientPrivateGetCachedPassword(out, sizeof out);
        const std::string seen(out);
        torn += !seen.empty() && seen != a && seen != b;
    }
    writer.join();
    EXPECT_EQ(torn, 0u);
    char out[8];
    NabroClientPrivateGetCachedPassword(out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(7, 'a'));  // cut to the caller's buffer
    NabroClientPrivateClearCachedPassword();
    NabroClientPrivateGetCachedPassword(out, sizeof out);
    EXPECT_STREQ(out, "");
}
}  // namespace
