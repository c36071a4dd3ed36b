// TLS of the plug-in against the stand-in's listeners (test PKI) and openssl s_server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "RuxChildProcess.h"
#include "RuxCurlHttpTestExchange.h"
#include "RuxLogCapture.h"
#include "RuxTestFreePort.h"

namespace
{
bool Connectable(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// openssl's own SHA-256 of a certificate file, as 64 lowercase hex digits.
std::string OpensslFingerprint(const std::string& pem)
{
    std::string out =
        CommandOutput("openssl x509 -noout -fingerprint -sha256 -in " + pem + " 2>/dev/null");
    out = out.substr(out.find('=') + 1);
    std::string hex;
    for (char c : out)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return hex;
}

class RuxCurlTlsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(CurlTestStack(), nullptr);
        ASSERT_TRUE(standin_.Ready()) << "the portal stand-in fixture did not run";
        ASSERT_TRUE(HaveProgram("openssl"));
        path_ = std::string("/") + testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(standin_.Script(path_, {StandinAnswer().Body("<secure/>")}));
    }
    static CurlExchange Secure(const char* verifyPeer)
    {
        CurlExchange x;
        x.body = "<e/>";
        x.Set("Connection", "Secure")
            .Set("Certificate", kPki + "/ca.pem")
            .Set("VerifyPeer", verifyPeer);
        return x;
    }

    PortalStandin standin_{kStandinDir};
    std::string path_;
};

// The chain and the host name are verified; a refused chain keeps the certificate's fingerprint.
TEST_F(RuxCurlTlsTest, ChainAndNameVerified)
{
    CurlExchange good = Secure("True");
    EXPECT_TRUE(good.Run(standin_.Url("https", path_)));
    EXPECT_EQ(good.responseBody, "<secure/>");

    CurlExchange wrongName = Secure("True");
    EXPECT_FALSE(wrongName.Run(standin_.Url("https-wrongname", path_)));
    EXPECT_EQ(wrongName.result, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(wrongName.status, 0);

    CurlExchange unknownCa = Secure("True");
    EXPECT_FALSE(unknownCa.Run(standin_.Url("https-unknown", path_)));
    EXPECT_EQ(unknownCa.result, CURLE_PEER_FAILED_VERIFICATION);
    char kept[65] = "";
    ASSERT_TRUE(RuxCurlHttpGetRejectedFingerprint("127.0.0.1", kept, sizeof kept));
    EXPECT_EQ(std::string(kept), OpensslFingerprint(kPki + "/unknown.pem"));
    EXPECT_FALSE(RuxCurlHttpGetRejectedFingerprint("mgr.example.test", kept, sizeof kept));
    // Only the accepted listeners saw a request.
    const auto requests = standin_.Requests(path_);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].listener, "https");
}

// "VerifyPeer" off admits only the certificate the exception names, and never a wrong name.
TEST_F(RuxCurlTlsTest, StoredExceptionAdmitsOnlyItsCertificate)
{
    const std::string unknown = OpensslFingerprint(kPki + "/unknown.pem");
    ASSERT_EQ(unknown.size(), 64u);
    struct Row
    {
        const char* listener;
        std::string fingerprint;  // "" : none given
        bool accepted;
    } rows[] = {
        {"https-unknown", unknown, true},
        // Upper case with colons, as certificate viewers show it.
        {"https-unknown",
         [&]
         {
             std::string s;
             for (size_t i = 0; i < unknown.size(); i += 2)
                 s += (i ? ":" : "") + unknown.substr(i, 2);
             std::transform(s.begin(), s.end(), s.begin(), ::toupper);
             return s;
         }(),
         true},
        {"https-unknown", OpensslFingerprint(kPki + "/server.pem"), false},
        {"https-unknown", "", false},
        {"https-wrongname", OpensslFingerprint(kPki + "/cnonly.pem"), false},
    };
    for (const Row& r : rows)
    {
        LogCapture capture("all");
        CurlExchange x = Secure("False");
        if (!r.fingerprint.empty())
            x.Set("VerifyPeerFingerprint", r.fingerprint);
        EXPECT_EQ(x.Run(standin_.Url(r.listener, path_)), r.accepted)
            << r.listener << " " << r.fingerprint;
        if (!r.accepted)
        {
            EXPECT_EQ(x.result, CURLE_PEER_FAILED_VERIFICATION)
                << r.listener << " " << r.fingerprint;
        }
        EXPECT_EQ(capture.CountContaining(RUX_LOG_WARNING, "host 127.0.0.1"), 1u);
    }
}

// TLS 1.2 with a forward-secret suite and TLS 1.3 are accepted; TLS 1.1 is refused.
TEST_F(RuxCurlTlsTest, VersionFloor)
{
    struct Row
    {
        std::vector<std::string> options;
        bool accepted;
    } rows[] = {
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, true},
        {{}, true},
        {{"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, false},
    };
    for (const Row& r : rows)
    {
        const int port = RuxTestFreePort();
        std::vector<std::string> argv = {
            "openssl", "s_server",        "-accept", "127.0.0.1:" + std::to_string(port),
            "-cert",   kPki + "/rsa.pem", "-key",    kPki + "/rsa.key",
            "-www",    "-quiet"};
        argv.insert(argv.end(), r.options.begin(), r.options.end());
        ChildProcess server(argv, ::testing::TempDir() + "/s_server.log");
        bool up = false;
        for (int i = 0; i < 100 && !(up = Connectable(port)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(up) << "s_server did not start";
        if (!r.accepted)
        {
            // The server itself does speak that version: only our floor refuses it.
            EXPECT_EQ(std::system(("openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                                   " -tls1_1 -cipher 'DEFAULT:@SECLEVEL=0' </dev/null "
                                   ">/dev/null 2>&1")
                                      .c_str()),
                      0);
        }
        FILE* f = std::tmpfile();
        CurlExchange x = Secure("True");
        x.Set("FileDownload", "True");
        x.downloadFile = f;
        EXPECT_EQ(x.Run("https://127.0.0.1:" + std::to_string(port) + "/"), r.accepted)
            << argv.back();
        if (!r.accepted)
        {
            EXPECT_EQ(x.result, CURLE_SSL_CONNECT_ERROR);
        }
        std::fclose(f);
    }
}
}  // namespace
