// The client-version family: the version and key templates typed from the operation tables, the
// typed request from the binding, the answers and failures against the portal stand-in, and the
// download of a 5 MiB file (with and without Content-Length) with progress, cancellation and the
// credentials that only the portal itself receives.
#include "AppNcsoapClientVersion.h"

#include <random>

#include "AppNcsoapUserTesting.h"
#include "RuxStdCLib.h"
#include "RuxTestAllocator.h"
#include "RuxTestFreePort.h"

using namespace usertest;

namespace
{
const std::string kLic =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:lic=\"http://ws.nabro.example/license\">";
const std::string kDes =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:des=\"http://ws.nabro.example/desktop\">\n";
constexpr size_t kFileSize = 5u << 20;

AppNcsoapClientVersionRecord Version(int32_t clientType)
{
    auto r = Cleared<AppNcsoapClientVersionRecord>();
    r.clientType = clientType;
    return r;
}

std::string VersionAnswer(const std::string& inner)
{
    return PortalEnvelope("<ns:ClientVersionResponse>" + inner + "</ns:ClientVersionResponse>");
}

// The served file: the same pseudo-random bytes in every run.
const std::string& ServedFile()
{
    static const std::string bytes = []
    {
        std::string b(kFileSize, '\0');
        std::mt19937 random(131);
        for (char& c : b) c = static_cast<char>(random() & 0xff);
        return b;
    }();
    return bytes;
}

std::string WriteFile(const std::string& name, const std::string& bytes)
{
    const std::string path = testing::TempDir() + "/" + name + "-" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f)
    {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

// The callback of the tests: every (total, received) pair, and 1 from call stopFrom on.
struct Progress
{
    std::vector<std::pair<double, double>> calls;
    size_t stopFrom = 0;  // 0: never
    static int Callback(void* data, double total, double now, double, double)
    {
        auto* self = static_cast<Progress*>(data);
        self->calls.emplace_back(total, now);
        return self->stopFrom && self->calls.size() >= self->stopFrom ? 1 : 0;
    }
};

class AppNcsoapClientVersionTest : public StandinTest
{
protected:
    // A download record writing into a fresh file of its own.
    AppNcsoapFileDownloadRecord Download(const std::string& url, Progress* progress,
                                         const std::string& name)
    {
        auto r = Cleared<AppNcsoapFileDownloadRecord>();
        RuxStrLCpy(r.url, url.c_str(), sizeof r.url);
        target_ = testing::TempDir() + "/" + name + "-" + std::to_string(getpid());
        r.file = std::fopen(target_.c_str(), "wb");
        r.progressCallback = &Progress::Callback;
        r.progressData = progress;
        return r;
    }
    std::string target_;
};
}  // namespace

TEST(AppNcsoapClientVersionTextTest, GoldenRequestTexts)
{
    ASSERT_TRUE(UseCurlModule());
    const std::string userText =
        Generated([](RuxString* o) { return GenerateClientVersionRequestHC(o, 4, false, A()); });
    EXPECT_EQ(userText, kDeclaration + kLic + "\n" + kBody +
                            "<lic:ClientVersionRequest><lic:ClientType>L</lic:ClientType>"
                            "</lic:ClientVersionRequest>\n" +
                            kClose);
    const std::string guestText =
        Generated([](RuxString* o) { return GenerateClientVersionRequestHC(o, 0, true, A()); });
    EXPECT_EQ(guestText, kDeclaration + kGuest + kBody +
                             "<gues:ClientVersionRequest><gues:ClientType>M</gues:ClientType>"
                             "</gues:ClientVersionRequest>\n" +
                             kClose);
    auto key = Cleared<AppNcsoapBrowserAccessKeyRecord>();
    const std::string keyText =
        Generated([&](RuxString* o) { return GenerateBrowserAccessKeyRequestHC(o, &key, A()); });
    EXPECT_EQ(keyText, kDeclaration + kDes + kBody +
                           "<des:BrowserAccessKeyRequest>\n </des:BrowserAccessKeyRequest>\n" +
                           kClose);
    for (const std::string* text : {&userText, &guestText, &keyText})
    {
        std::string lint;
        EXPECT_EQ(Xmllint({"--noout"}, *text, &lint), 0) << lint;
    }
    for (int32_t type : {-1, 11})
    {
        RuxString out;
        RuxStringConstructDefault(&out, A());
        EXPECT_FALSE(GenerateClientVersionRequestHC(&out, type, false, A())) << type;
        EXPECT_FALSE(GenerateClientVersionRequest(&out, type, A())) << type;
        RuxStringDestruct(&out);
    }
}

// The typed request: the binding's Body between the envelope tags, every allocation failing in
// turn without a leak.
TEST(AppNcsoapClientVersionTextTest, TypedRequestFromTheBinding)
{
    ASSERT_TRUE(UseCurlModule());
    const std::string text =
        Generated([](RuxString* o) { return GenerateClientVersionRequest(o, 4, A()); });
    EXPECT_EQ(text, kDeclaration + kLic + "\n" +
                        "<soapenv:Body><ClientVersionRequest><ClientType>L</ClientType>"
                        "</ClientVersionRequest></soapenv:Body></soapenv:Envelope>");
    std::string lint;
    EXPECT_EQ(Xmllint({"--noout"}, text, &lint), 0) << lint;
    EXPECT_EQ(Generated([](RuxString* o) { return GenerateClientVersionRequest(o, 10, A()); })
                  .find("<ClientType>I</ClientType>"),
              kDeclaration.size() + kLic.size() + 1 +
                  std::strlen("<soapenv:Body><ClientVersionRequest>"));

    bool completed = false;
    for (long k = 1; k <= 200 && !completed; ++k)
    {
        SCOPED_TRACE(k);
        RuxTestAllocator allocator;
        RuxString out;
        RuxStringConstructDefault(&out, allocator.get());
        allocator.clearRecord();
        allocator.failOnce(k);
        const bool ok = GenerateClientVersionRequest(&out, 4, allocator.get());
        const bool failed = allocator.sizes().size() >= static_cast<size_t>(k);
        if (failed)
        {
            EXPECT_FALSE(ok);
        }
        else
        {
            EXPECT_TRUE(ok);
            EXPECT_EQ(std::string(RuxStringCStr(&out)), text);
            completed = true;
        }
        RuxStringDestruct(&out);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
    EXPECT_TRUE(completed);
}

// The version answers and failures, one row each; the key answers after them.
TEST_F(AppNcsoapClientVersionTest, VersionAndKeyAnswers)
{
    const std::string longTag(300, 't');
    const std::string longUri = "https://dl.example/" + std::string(990, 'u');
    struct Row
    {
        const char* name;
        int32_t clientType;
        int status;
        std::string body;
        uint32_t result;
        uint32_t pluginResult;
        std::string currentTag;
        std::string installerUri;
        std::string line;  // logged at ERROR
    };
    const Row rows[] = {
        {"both fields, cut", 4, 200,
         VersionAnswer("<ns:CurrentTag>" + longTag + "</ns:CurrentTag><ns:InstallerURI>" + longUri +
                       "</ns:InstallerURI>"),
         0, 0, std::string(256, 't'), longUri.substr(0, 935), ""},
        {"no installer", 4, 200, VersionAnswer("<ns:CurrentTag>5.2.0</ns:CurrentTag>"), 2001, 0,
         "5.2.0", "", "ParseClientVersionResponse() cannot parse response: \n<?xml"},
        {"another member", 4, 200,
         PortalEnvelope("<ns:BrowserAccessKeyResponse><ns:BrowserAccessKey>k"
                        "</ns:BrowserAccessKey></ns:BrowserAccessKeyResponse>"),
         2001, 0, "", "", "NcsoapResponsesGetClientVersionResponse() returned error!"},
        {"404 with a fault body", 4, 404,
         PortalFault("Status of invited member is not Online", "GeneralFault"), 404, 65535, "", "",
         "DoSoapRequest() returned HTTP code 404 "},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        LogCapture capture;
        AppNcsoapContext c;
        Prepare(&c, "license", "getClientVersion", row.status, row.body);
        auto r = Version(row.clientType);
        r.echoFlag = 7;
        uint32_t status = 1;
        EXPECT_EQ(AppNcsoapGetClientVersion(&c, &r, &status), row.result);
        EXPECT_EQ(status, static_cast<uint32_t>(row.status));
        EXPECT_EQ(r.head.httpStatus, static_cast<uint32_t>(row.status));
        EXPECT_EQ(r.head.pluginResult, row.pluginResult);
        EXPECT_EQ(std::string(r.currentTag), row.currentTag);
        EXPECT_EQ(std::string(r.installerUri), row.installerUri);
        EXPECT_EQ(r.echoFlag, 7);
        if (!row.line.empty())
        {
            EXPECT_EQ(capture.CountContaining(RUX_LOG_ERROR, row.line), 1u);
        }
        // No fault is read from a version answer.
        EXPECT_EQ(capture.CountContaining(RUX_LOG_ERROR, "Cannot parse fault string"), 0u);
        EXPECT_EQ(capture.CountContaining(RUX_LOG_ERROR, "HTTP code 404 !"), 0u);
    }

    // Out-of-range client types send nothing.
    AppNcsoapContext c;
    Prepare(&c, "nothing", "getClientVersion", 200, VersionAnswer(""));
    for (int32_t type : {11, -1})
    {
        auto r = Version(type);
        uint32_t status = 0;
        EXPECT_EQ(AppNcsoapGetClientVersion(&c, &r, &status), 2000u);
        EXPECT_EQ(AppNcsoapGetClientVersionAsGuest(&c, &r, &status), 2000u);
    }
    EXPECT_TRUE(standin_.Requests(Path("nothing")).empty());

    // The guest variant goes out with its own template and action.
    Prepare(&c, "guest", "getClientVersion", 200,
            VersionAnswer("<ns:CurrentTag>6</ns:CurrentTag><ns:InstallerURI>u</ns:InstallerURI>"));
    auto guest = Version(6);
    uint32_t status = 0;
    EXPECT_EQ(AppNcsoapGetClientVersionAsGuest(&c, &guest, &status), 0u);
    auto requests = standin_.Requests(Path("guest"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("SOAPAction"), "\"getClientVersion\"");
    EXPECT_NE(requests[0].body.find("<gues:ClientType>U</gues:ClientType>"), std::string::npos);

    const struct
    {
        const char* name;
        std::string member;
        uint32_t result;
        std::string key;
    } keys[] = {
        {"a key", "<ns:BrowserAccessKey>bak-1</ns:BrowserAccessKey>", 0, "bak-1"},
        {"empty", "<ns:BrowserAccessKey></ns:BrowserAccessKey>", 0, ""},
        {"absent", "", 0, ""},
        {"300 characters",
         "<ns:BrowserAccessKey>" + std::string(300, 'k') + "</ns:BrowserAccessKey>", 0,
         std::string(256, 'k')},
    };
    for (const auto& row : keys)
    {
        SCOPED_TRACE(row.name);
        Prepare(&c, "desktop", "getBrowserAccessKey", 200,
                PortalEnvelope("<ns:BrowserAccessKeyResponse>" + row.member +
                               "</ns:BrowserAccessKeyResponse>"));
        auto r = Cleared<AppNcsoapBrowserAccessKeyRecord>();
        EXPECT_EQ(AppNcsoapGetBrowserAccessKey(&c, &r, &status), row.result);
        EXPECT_EQ(std::string(r.browserAccessKey), row.key);
    }
    requests = standin_.Requests(Path("desktop"));
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].Header("SOAPAction"), "\"getBrowserAccessKey\"");
    LogCapture capture;
    Prepare(&c, "desktop", "getBrowserAccessKey", 403, "");
    auto r = Cleared<AppNcsoapBrowserAccessKeyRecord>();
    EXPECT_EQ(AppNcsoapGetBrowserAccessKey(&c, &r, &status), 403u);
    EXPECT_EQ(r.head.pluginResult, 65535u);
    EXPECT_EQ(capture.CountContaining(RUX_LOG_ERROR, "DoSoapRequest() returned HTTP code 403 !"),
              1u);
}

// A refused connection is the plug-in's code, not a success.
TEST_F(AppNcsoapClientVersionTest, RefusedConnection)
{
    AppNcsoapContext c;
    StandinContext(&c, "http://127.0.0.1:" + std::to_string(RuxTestFreePort()) + "/services/",
                   "license");
    auto r = Version(4);
    uint32_t status = 1;
    EXPECT_EQ(AppNcsoapGetClientVersion(&c, &r, &status), 7u);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(r.head.pluginResult, 7u);
    auto key = Cleared<AppNcsoapBrowserAccessKeyRecord>();
    EXPECT_EQ(AppNcsoapGetBrowserAccessKey(&c, &key, &status), 7u);
    auto download = Cleared<AppNcsoapFileDownloadRecord>();
    RuxStrLCpy(download.url, (std::string(c.portalAddress) + "setup.bin").c_str(),
               sizeof download.url);
    download.file = std::tmpfile();
    EXPECT_EQ(AppNcsoapGetFileDownload(&c, &download, &status), 7u);
    EXPECT_EQ(download.head.pluginResult, 7u);
    std::fclose(download.file);
}

// The 5 MiB file with Content-Length and chunked, over http and https, byte for byte; the
// progress reports; a callback that stops the transfer; a 404 and a 500.
TEST_F(AppNcsoapClientVersionTest, DownloadsWithProgress)
{
    const std::string& file = ServedFile();
    const std::string served = WriteFile("served.bin", file);
    ASSERT_TRUE(standin_.Script(TestPathPrefix() + "/sized.bin", {StandinAnswer().Body(file)}));
    ASSERT_TRUE(
        standin_.Script(TestPathPrefix() + "/chunked.bin", {StandinAnswer().Body(file).Chunked()}));
    ASSERT_TRUE(standin_.Script(TestPathPrefix() + "/missing.bin",
                                {StandinAnswer().Status(404).Body("not here")}));
    ASSERT_TRUE(standin_.Script(TestPathPrefix() + "/broken.bin",
                                {StandinAnswer().Status(500).Body("broken")}));
    struct Row
    {
        const char* listener;
        const char* path;
        double total;
    };
    const Row rows[] = {
        {"http", "/sized.bin", static_cast<double>(kFileSize)},
        {"http", "/chunked.bin", 0},
        {"https", "/sized.bin", static_cast<double>(kFileSize)},
        {"https", "/chunked.bin", 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.listener) + row.path);
        // An http portal address: the https URL alone makes the transfer secure, with the CA.
        AppNcsoapContext c;
        StandinContext(&c, address_, "license");
        Progress progress;
        auto r = Download(standin_.Url(row.listener, TestPathPrefix() + row.path), &progress,
                          "download.bin");
        ASSERT_NE(r.file, nullptr);
        uint32_t status = 0;
        EXPECT_EQ(AppNcsoapGetFileDownload(&c, &r, &status), 0u);
        std::fclose(r.file);
        EXPECT_EQ(status, 200u);
        EXPECT_EQ(r.head.pluginResult, 0u);
        std::string out;
        EXPECT_EQ(RunProgram({"cmp", served, target_}, target_ + ".cmp"), 0)
            << ReadFileText(target_ + ".cmp");
        ASSERT_FALSE(progress.calls.empty());
        EXPECT_EQ(progress.calls.back().second, static_cast<double>(kFileSize));
        double seenTotal = 0;
        for (size_t i = 0; i < progress.calls.size(); ++i)
        {
            seenTotal = std::max(seenTotal, progress.calls[i].first);
            if (i)
            {
                EXPECT_GE(progress.calls[i].second, progress.calls[i - 1].second);
            }
        }
        EXPECT_EQ(seenTotal, row.total);
    }

    AppNcsoapContext c;
    StandinContext(&c, address_, "license");
    {
        // Stopped from the third report on, once bytes have arrived.
        Progress progress;
        progress.stopFrom = 3;
        auto r = Download(standin_.Url("http", TestPathPrefix() + "/chunked.bin"), &progress,
                          "stopped.bin");
        uint32_t status = 0;
        EXPECT_EQ(AppNcsoapGetFileDownload(&c, &r, &status), 42u);
        EXPECT_EQ(r.head.pluginResult, 42u);
        std::fclose(r.file);
        EXPECT_EQ(progress.calls.size(), 3u);
        EXPECT_LT(ReadFileText(target_).size(), kFileSize);
    }
    for (const char* listener : {"http", "https"})
        for (const auto& [path, code] : {std::pair{"/missing.bin", 404u}, {"/broken.bin", 500u}})
        {
            SCOPED_TRACE(std::string(listener) + path);
            Progress progress;
            auto r =
                Download(standin_.Url(listener, TestPathPrefix() + path), &progress, "missing.bin");
            uint32_t status = 0;
            EXPECT_EQ(AppNcsoapGetFileDownload(&c, &r, &status), code);
            EXPECT_EQ(status, code);
            EXPECT_EQ(r.head.pluginResult, 65535u);
            std::fclose(r.file);
        }
    const auto requests = standin_.Requests(TestPathPrefix() + "/sized.bin");
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests)
    {
        EXPECT_EQ(request.method, "GET");
        EXPECT_TRUE(request.body.empty());
    }
}

// The account's credentials go only to the portal itself over TLS: the property list for each
// address pair, and on the wire no Authorization to any other origin.
TEST_F(AppNcsoapClientVersionTest, DownloadCredentials)
{
    const int https = standin_.Port("https");
    const int http = standin_.Port("http");
    const std::string secureUrl = standin_.Url("https", TestPathPrefix() + "/small.bin");
    const std::string plainUrl = standin_.Url("http", TestPathPrefix() + "/small.bin");
    ASSERT_TRUE(standin_.Script(TestPathPrefix() + "/small.bin", {StandinAnswer().Body("bytes")}));
    const std::string local = "127.0.0.1:";
    struct Row
    {
        const char* name;
        std::string portal;
        std::string url;
        const char* password;
        const char* userPass;  // null: no credentials
    };
    const Row rows[] = {
        {"portal's own origin", "https://" + local + std::to_string(https) + "/services/",
         secureUrl, "password", "user:password"},
        {"portal's origin, host and scheme in capitals",
         "HTTPS://127.0.0.1:" + std::to_string(https) + "/services/",
         "HTTPS://" + local + std::to_string(https) + TestPathPrefix() + "/small.bin", "password",
         "user:password"},
        {"empty password", "https://" + local + std::to_string(https) + "/services/", secureUrl, "",
         "user"},
        {"portal address without a scheme", local + std::to_string(https) + "/services/", secureUrl,
         "password", "user:password"},
        {"plain http on the portal's origin", "http://" + local + std::to_string(http) + "/",
         plainUrl, "password", nullptr},
        {"http portal, https download", "http://" + local + std::to_string(https) + "/", secureUrl,
         "password", nullptr},
        {"another port", "https://" + local + std::to_string(http) + "/services/", secureUrl,
         "password", nullptr},
        {"another host", "https://portal.example:" + std::to_string(https) + "/services/",
         secureUrl, "password", nullptr},
        {"user name in the URL", "https://" + local + std::to_string(https) + "/",
         "https://127.0.0.1:" + std::to_string(https) + "@198.51.100.1:" + std::to_string(https) +
             "/x",
         "password", nullptr},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        AppNcsoapContext c;
        StandinContext(&c, row.portal, "license", "user", row.password);
        HttpProperties properties;
        ASSERT_NE(HttpPropertiesConstruct(&properties, A()), nullptr);
        int marker = 0;
        const bool secure = RuxStrNCaseCmp(row.url.c_str(), "https", 5) == 0;
        ASSERT_TRUE(SetFileDownloadProperties(A(), &properties, &c, row.url.c_str(), secure,
                                              &Progress::Callback, &marker, stdout));
        auto get = [&](const char* name)
        {
            const char* value = HttpPropertiesGet(&properties, name);
            return value ? std::string(value) : std::string("(absent)");
        };
        if (row.userPass)
        {
            EXPECT_EQ(get("UserPass"), row.userPass);
            EXPECT_EQ(get("UserName"), "user");
            EXPECT_EQ(get("Password"), row.password);
        }
        else
        {
            for (const char* name : {"UserPass", "UserName", "Password"})
                EXPECT_EQ(get(name), "(absent)") << name;
        }
        EXPECT_EQ(get("User-Agent"), "NabroDesktop");
        EXPECT_EQ(get("FileDownload"), "True");
        EXPECT_EQ(get("Connection"), secure ? "Secure" : "NonSecure");
        if (secure)
        {
            EXPECT_EQ(get("Certificate"), kPki + "/ca.pem");
        }
        EXPECT_EQ(properties.progressData, &marker);
        EXPECT_EQ(properties.downloadFile, stdout);
        HttpPropertiesDestruct(&properties);

        // On the wire: Basic to the portal's origin (curl writes a user name alone as
        // "user:"), nothing anywhere else.
        if (row.url.find('@') != std::string::npos)
            continue;
        const size_t before = standin_.Requests(TestPathPrefix() + "/small.bin").size();
        auto r = Cleared<AppNcsoapFileDownloadRecord>();
        RuxStrLCpy(r.url, row.url.c_str(), sizeof r.url);
        r.file = std::tmpfile();
        uint32_t status = 0;
        EXPECT_EQ(AppNcsoapGetFileDownload(&c, &r, &status), 0u);
        std::fclose(r.file);
        const auto requests = standin_.Requests(TestPathPrefix() + "/small.bin");
        ASSERT_EQ(requests.size(), before + 1);
        const StandinRequest& request = requests.back();
        if (row.userPass)
        {
            const std::string sent =
                row.password[0] ? row.userPass : std::string(row.userPass) + ":";
            EXPECT_EQ(request.Header("Authorization"), "Basic " + PortalBase64Encode(sent));
        }
        else
        {
            EXPECT_FALSE(request.HasHeader("Authorization"));
        }
    }
}
