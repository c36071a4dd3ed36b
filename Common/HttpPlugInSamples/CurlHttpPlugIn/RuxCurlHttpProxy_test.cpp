// The proxy retry over the web-proxy fixture's squids and tinyproxy. The default proxy method is
// process-wide and never reset, so each suite that may move it is its own CTest entry and process
// and starts at CURLAUTH_BASIC.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "RuxChildProcess.h"
#include "RuxCurlHttpTestExchange.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"

namespace
{
class ProxyTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(CurlTestStack(), nullptr);
        ASSERT_TRUE(standin_.Ready()) << "the portal stand-in fixture did not run";
        ports_ = PortalReadPorts(kProxiesDir + "/ports");
        ASSERT_FALSE(ReadFileText(kProxiesDir + "/ready").empty())
            << "the web-proxy fixture did not run (squid, tinyproxy)";
        path_ = std::string("/") + testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(standin_.Script(path_, {StandinAnswer().Body("<through-proxy/>")}));
    }
    CurlExchange Through(const std::string& proxy, const std::string& auth)
    {
        CurlExchange x;
        x.body = "<e/>";
        x.Set("User-Agent", "NabroDesktop")
            .Set("SoapAction", "SOAPAction: \"StartVideoRequest\"")
            .Set("WebProxyAddress", "127.0.0.1")
            .Set("WebProxyPort", std::to_string(ports_[proxy]));
        if (!auth.empty())
            x.Set("WebProxyAuthInfo", auth);
        return x;
    }

    PortalStandin standin_{kStandinDir};
    std::map<std::string, int> ports_;
    std::string path_;
};

// The port rule: 443 unless "WebProxyPort" is a non-zero number.
TEST(RuxCurlProxyPortTest, PortRule)
{
    struct Row
    {
        const char* text;
        long port;
    } rows[] = {{nullptr, 443}, {"0", 443}, {"x", 443}, {"", 443}, {"3128", 3128}, {"8080", 8080}};
    for (const Row& r : rows)
        EXPECT_EQ(RuxCurlHttpProxyPort(r.text), r.port) << (r.text ? r.text : "(absent)");
}

class RuxCurlProxyNoneTest : public ProxyTest
{
};

// A proxy without authentication answers the first attempt; the default stays Basic.
TEST_F(RuxCurlProxyNoneTest, FirstAttemptAnswers)
{
    LogCapture capture("all");
    CurlExchange x = Through("squid-none", "user:pa:ss");
    EXPECT_TRUE(x.Run(standin_.Url("http", path_)));
    EXPECT_EQ(x.responseBody, "<through-proxy/>");
    EXPECT_EQ(capture.Count(RUX_LOG_INFO, ".... Trying proxy with  = 1"), 1u);
    EXPECT_EQ(capture.CountContaining(RUX_LOG_INFO, "Retrying"), 0u);
    EXPECT_EQ(GetAuthenticationMethod(true), static_cast<unsigned long>(CURLAUTH_BASIC));
    EXPECT_EQ(standin_.Requests(path_).size(), 1u);
}

class RuxCurlProxyBasicTest : public ProxyTest
{
};

// Basic proxies take the password on the first attempt once they offer Basic; a wrong password
// fails both attempts and leaves the default alone.
TEST_F(RuxCurlProxyBasicTest, BasicProxies)
{
    struct Row
    {
        const char* proxy;
        const char* auth;
    } good[] = {
        {"squid-basic", "user:pa:ss"}, {"squid-both", "user:pa:ss"}, {"tinyproxy", "user:secret"}};
    for (const Row& r : good)
    {
        LogCapture capture("all");
        CurlExchange x = Through(r.proxy, r.auth);
        EXPECT_TRUE(x.Run(standin_.Url("http", path_))) << r.proxy << " " << x.status;
        EXPECT_EQ(x.responseBody, "<through-proxy/>") << r.proxy;
        EXPECT_EQ(capture.CountContaining(RUX_LOG_INFO, "Retrying"), 0u) << r.proxy;
    }

    LogCapture capture("all");
    CurlExchange wrong = Through("squid-basic", "user:wrong");
    EXPECT_FALSE(wrong.Run(standin_.Url("http", path_)));
    EXPECT_EQ(wrong.status, 407);
    EXPECT_EQ(capture.Count(RUX_LOG_INFO, ".... Retrying proxy with  = 8"), 1u);
    EXPECT_EQ(capture.Count(RUX_LOG_INFO, ".... Second method also failed"), 1u);
    EXPECT_EQ(capture.CountContaining(RUX_LOG_INFO, "Default authentication method changed"), 0u);
    EXPECT_EQ(GetAuthenticationMethod(true), static_cast<unsigned long>(CURLAUTH_BASIC));
    EXPECT_EQ(standin_.Requests(path_).size(), 3u);
}

class RuxCurlProxyNtlmTest : public ProxyTest
{
};

// An NTLM-only proxy: the Basic attempt only probes (the password never goes out as Basic), its
// 407 makes the NTLM attempt, which then becomes the default.
TEST_F(RuxCurlProxyNtlmTest, RetryWithNtlmBecomesTheDefault)
{
    ASSERT_TRUE(HaveProgram("tshark") && HaveProgram("dumpcap")) << "tshark is missing";
    const int port = ports_["squid-ntlm"];
    const std::string pcap =
        ::testing::TempDir() + "/squid-ntlm-" + std::to_string(getpid()) + ".pcap";
    const std::string log = pcap + ".log";
    ChildProcess dumpcap({"dumpcap", "-q", "-i", "lo", "-f", "tcp dst port " + std::to_string(port),
                          "-P", "-w", pcap},
                         log);
    ASSERT_TRUE(RuxTestWaitFor(
        [&] { return ReadFileText(log).find("File:") != std::string::npos || !dumpcap.Running(); },
        10000));
    ASSERT_TRUE(dumpcap.Running()) << "cannot capture on lo: " << ReadFileText(log);

    LogCapture capture("all");
    CurlExchange x = Through("squid-ntlm", "DOM\\user:pa:ss");
    EXPECT_TRUE(x.Run(standin_.Url("http", path_)));
    EXPECT_EQ(x.status, 200);
    // Only the second attempt's bytes: the proxy's 407 page is gone.
    EXPECT_EQ(x.responseBody, "<through-proxy/>");
    EXPECT_EQ(capture.Count(RUX_LOG_INFO, ".... Trying proxy with  = 1"), 1u);
    EXPECT_EQ(capture.Count(RUX_LOG_INFO, ".... Retrying proxy with  = 8"), 1u);
    EXPECT_EQ(capture.Count(RUX_LOG_INFO, "Default authentication method changed: CURLAUTH_NTLM"),
              1u);
    EXPECT_EQ(GetAuthenticationMethod(true), static_cast<unsigned long>(CURLAUTH_NTLM));

    CurlExchange next = Through("squid-ntlm", "DOM\\user:pa:ss");
    EXPECT_TRUE(next.Run(standin_.Url("http", path_)));
    EXPECT_EQ(capture.Count(RUX_LOG_INFO, ".... Trying proxy with  = 8"), 1u);
    EXPECT_EQ(capture.Count(RUX_LOG_INFO, ".... Retrying proxy with  = 1"), 0u);
    EXPECT_EQ(standin_.Requests(path_).size(), 2u);

    // Every Proxy-Authorization sent. The capture writes its file about every half second, later
    // on a busy machine: it is read again until the NTLM answers, sent last, are in it (the
    // attempts before them are then too), then once more after the capture stopped.
    const auto authorizations = [&]
    {
        return CommandOutput("tshark -r " + pcap + " -d tcp.port==" + std::to_string(port) +
                             ",http -T fields -e http.proxy_authorization 2>/dev/null");
    };
    RuxTestWaitFor([&] { return authorizations().find("NTLM ") != std::string::npos; }, 60000);
    dumpcap.Stop(SIGINT);
    const std::string fields = authorizations();
    unlink(pcap.c_str());
    unlink(log.c_str());
    EXPECT_EQ(fields.find("Basic"), std::string::npos) << fields;
    EXPECT_NE(fields.find("NTLM "), std::string::npos) << fields;
}

// HTTPS through the NTLM proxy with Basic: the CONNECT's 407 comes back as libcurl's receive
// error, which the attempt turns into a 407 to retry.
TEST_F(RuxCurlProxyNtlmTest, ConnectRefusalCountsAs407)
{
    LogCapture capture("all");
    CurlExchange x = Through("squid-ntlm", "DOM\\user:pa:ss");
    x.Set("Connection", "Secure").Set("Certificate", kPki + "/ca.pem").Set("VerifyPeer", "True");
    EXPECT_FALSE(x.Run(standin_.Url("https", path_), CURLAUTH_BASIC));
    EXPECT_TRUE(x.retry);
    EXPECT_EQ(x.status, 407);
    EXPECT_EQ(capture.CountContaining(RUX_LOG_WARNING, "Changing error code from "), 1u);
    EXPECT_EQ(capture.CountContaining(RUX_LOG_WARNING, "rc2 = 56"), 1u);

    // The whole exchange then gets through with NTLM.
    CurlExchange full = Through("squid-ntlm", "DOM\\user:pa:ss");
    full.Set("Connection", "Secure").Set("Certificate", kPki + "/ca.pem").Set("VerifyPeer", "True");
    EXPECT_TRUE(full.Run(standin_.Url("https", path_)));
    EXPECT_EQ(full.responseBody, "<through-proxy/>");
}
}  // namespace

namespace
{
class RuxCurlProxyThreadsTest : public ProxyTest
{
};

// Eight threads exchange through the NTLM proxy and the open one while the default method swaps:
// every exchange gets through, with at most its one retry.
TEST_F(RuxCurlProxyThreadsTest, ExchangesWhileTheDefaultSwaps)
{
    const std::string url = standin_.Url("http", path_);
    std::atomic<int> succeeded{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 6; ++i)
                {
                    CurlExchange x =
                        Through((t + i) % 2 ? "squid-ntlm" : "squid-none", "DOM\\user:pa:ss");
                    if (x.Run(url) && x.responseBody == "<through-proxy/>")
                        ++succeeded;
                }
            });
    std::thread swapper(
        [&stop]
        {
            while (!stop.load())
            {
                ChangeAuthenticationMethod();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    for (auto& t : threads) t.join();
    stop = true;
    swapper.join();
    EXPECT_EQ(succeeded.load(), 8 * 6);
}
}  // namespace
