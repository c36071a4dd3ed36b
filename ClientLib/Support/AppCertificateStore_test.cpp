// The certificate store over certificates that openssl makes: the store path and its log line, a
// file already present is kept, a missing one becomes a link to the first system bundle that
// opens (OpenSSL reads as many certificates through it), no bundle and a stale link fail; the real
// run over Debian's bundle; the base64 writer against RFC 4648 and coreutils.

#include "AppCertificateStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "AppSupportTestFiles.h"
#include "RuxChildProcess.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"

namespace
{
using appsupport::ReadAll;
using appsupport::TempDir;
using appsupport::WriteAll;

// Certificates listed by OpenSSL in a PEM file.
int OpenSslCertificateCount(const std::string& path)
{
    const std::string out = CommandOutput("openssl crl2pkcs7 -nocrl -certfile '" + path +
                                          "' 2>/dev/null | openssl pkcs7 -print_certs -noout");
    int count = 0;
    for (size_t at = out.find("subject="); at != std::string::npos;
         at = out.find("subject=", at + 1))
        ++count;
    return count;
}

bool IsLink(const std::string& path, std::string* target)
{
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof(buffer));
    if (n < 0)
        return false;
    target->assign(buffer, static_cast<size_t>(n));
    return true;
}

class AppCertificateStoreTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Three self-signed certificates in one bundle, made once for the suite.
        bundleDir_ = new TempDir();
        std::string bundle;
        for (int i = 0; i < 3; ++i)
        {
            const std::string base = bundleDir_->Path() + "ca" + std::to_string(i);
            const int status = RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1", "-nodes", "-days", "30",
                                           "-subj", "/CN=Test CA " + std::to_string(i), "-keyout",
                                           base + ".key", "-out", base + ".pem"},
                                          base + ".out");
            ASSERT_EQ(0, status) << ReadAll(base + ".out");
            bundle += ReadAll(base + ".pem");
        }
        WriteAll(bundleDir_->Path() + "bundle.pem", bundle);
        WriteAll(bundleDir_->Path() + "second.pem", ReadAll(bundleDir_->Path() + "ca0.pem"));
    }
    static void TearDownTestSuite()
    {
        delete bundleDir_;
        bundleDir_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(RuxOsInitialize());
        ASSERT_FALSE(dir_.Path().empty());
    }
    void TearDown() override { RuxOsUninitialize(); }

    static std::string Bundle(const char* name) { return bundleDir_->Path() + name; }
    std::string Store() const { return dir_.Path() + "ca-certificates.crt"; }

    static inline TempDir* bundleDir_ = nullptr;
    TempDir dir_;
};

TEST_F(AppCertificateStoreTest, MissingStoreLinksTheFirstBundleThatOpens)
{
    const std::string missing = Bundle("none.pem");
    const std::string first = Bundle("bundle.pem");
    const std::string second = Bundle("second.pem");
    const char* bundles[] = {missing.c_str(), first.c_str(), second.c_str()};
    LogCapture capture("info");
    ASSERT_TRUE(AppCertificateStoreInitialize_(dir_.Path().c_str(), "", bundles, 3));
    EXPECT_EQ(1u, capture.Count(RUX_LOG_INFO, "trusted certificate store file path is " + Store()));
    char path[APP_CERTIFICATE_STORE_PATH_SIZE];
    AppCertificateStoreGetPath(path, sizeof(path));
    EXPECT_EQ(Store(), path);
    std::string target;
    ASSERT_TRUE(IsLink(Store(), &target));
    EXPECT_EQ(first, target);
    EXPECT_EQ(3, OpenSslCertificateCount(first));
    EXPECT_EQ(3, OpenSslCertificateCount(Store()));
    // A second start keeps the link as it is.
    ASSERT_TRUE(AppCertificateStoreInitialize_(dir_.Path().c_str(), nullptr, bundles + 2, 1));
    ASSERT_TRUE(IsLink(Store(), &target));
    EXPECT_EQ(first, target);
}

TEST_F(AppCertificateStoreTest, PresentFileIsKeptAndPathsChosen)
{
    const std::string first = Bundle("bundle.pem");
    const char* bundles[] = {first.c_str()};
    // An empty file is kept: no link.
    WriteAll(Store(), "");
    EXPECT_TRUE(AppCertificateStoreInitialize_(dir_.Path().c_str(), nullptr, bundles, 1));
    std::string target;
    EXPECT_FALSE(IsLink(Store(), &target));
    EXPECT_EQ("", ReadAll(Store()));

    // A first certificate path of two characters or more replaces the data directory; one of a
    // single character does not.
    TempDir other;
    EXPECT_TRUE(
        AppCertificateStoreInitialize_(dir_.Path().c_str(), other.Path().c_str(), bundles, 1));
    char path[APP_CERTIFICATE_STORE_PATH_SIZE];
    AppCertificateStoreGetPath(path, sizeof(path));
    EXPECT_EQ(other.Path() + "ca-certificates.crt", path);
    EXPECT_TRUE(IsLink(path, &target));
    EXPECT_TRUE(AppCertificateStoreInitialize_(dir_.Path().c_str(), "/", bundles, 1));
    AppCertificateStoreGetPath(path, sizeof(path));
    EXPECT_EQ(Store(), path);

    // A path that does not fit is refused, not cut.
    const std::string longDir = "/" + std::string(4100, 'd') + "/";
    LogCapture capture("error");
    EXPECT_FALSE(AppCertificateStoreInitialize_(longDir.c_str(), nullptr, bundles, 1));
    AppCertificateStoreGetPath(path, sizeof(path));
    EXPECT_STREQ("", path);
}

TEST_F(AppCertificateStoreTest, NoBundleAndStaleLinkFail)
{
    const std::string missing = Bundle("none.pem");
    const char* none[] = {missing.c_str()};
    LogCapture capture("error");
    EXPECT_FALSE(AppCertificateStoreInitialize_(dir_.Path().c_str(), nullptr, none, 1));
    EXPECT_EQ(1u, capture.Count(RUX_LOG_ERROR, "no ca-certificates.crt in system!"));
    EXPECT_NE(0, access(Store().c_str(), F_OK));

    // A link whose target is gone: the store cannot be opened and the name is taken.
    ASSERT_EQ(0, symlink(missing.c_str(), Store().c_str()));
    const std::string first = Bundle("bundle.pem");
    const char* bundles[] = {first.c_str()};
    EXPECT_FALSE(AppCertificateStoreInitialize_(dir_.Path().c_str(), nullptr, bundles, 1));
    EXPECT_EQ(1u, capture.Count(RUX_LOG_ERROR, "symlink() returned error: File exists!"));
    std::string target;
    ASSERT_TRUE(IsLink(Store(), &target));
    EXPECT_EQ(missing, target);
}

TEST_F(AppCertificateStoreTest, RealRunOverTheSystemBundle)
{
    const char* debian = "/etc/ssl/certs/ca-certificates.crt";
    if (access(debian, R_OK) != 0)
        GTEST_SKIP() << "no system CA bundle at " << debian;
    ASSERT_TRUE(AppCertificateStoreInitialize(dir_.Path().c_str(), nullptr, nullptr));
    std::string target;
    ASSERT_TRUE(IsLink(Store(), &target));
    EXPECT_EQ(debian, target);
    const int count = OpenSslCertificateCount(debian);
    EXPECT_GT(count, 0);
    EXPECT_EQ(count, OpenSslCertificateCount(Store()));
}

TEST_F(AppCertificateStoreTest, Base64Writer)
{
    auto encode = [](const std::string& bytes, uint32_t line)
    {
        char* text = nullptr;
        size_t size = 0;
        FILE* stream = open_memstream(&text, &size);
        EXPECT_TRUE(AppCertificateStoreWriteBase64(
            stream, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), line));
        fclose(stream);
        std::string out(text, size);
        free(text);
        return out;
    };
    // RFC 4648, section 10.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, out] : vectors) EXPECT_EQ(out, encode(in, 0)) << in;

    // Lines of 76 against coreutils on the same bytes.
    std::string bytes;
    for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    WriteAll(dir_.Path() + "bytes.bin", bytes);
    EXPECT_EQ(CommandOutput("base64 -w 76 '" + dir_.Path() + "bytes.bin'"), encode(bytes, 76));
    EXPECT_EQ(CommandOutput("base64 -w 64 '" + dir_.Path() + "bytes.bin'"), encode(bytes, 64));
}
}  // namespace
