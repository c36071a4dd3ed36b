// SOAP and download exchanges against the portal stand-in; curl, the command, is the reference
// client whose requests ours must equal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "RuxChildProcess.h"
#include "RuxCurlHttpTestExchange.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"

namespace
{
class RuxCurlSoapTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(CurlTestStack(), nullptr);
        ASSERT_TRUE(standin_.Ready()) << "the portal stand-in fixture did not run";
        prefix_ = std::string("/") + testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    std::string Path(const std::string& name) const { return prefix_ + "/" + name; }
    static CurlExchange Soap(const std::string& body)
    {
        CurlExchange x;
        x.body = body;
        x.Set("User-Agent", "NabroDesktop")
            .Set("SoapAction", "SOAPAction: \"StartVideoRequest\"")
            .Set("Connection", "NonSecure");
        return x;
    }

    PortalStandin standin_{kStandinDir};
    std::string prefix_;
};

// Our POST and curl's, with the same body and options, reach the portal alike.
TEST_F(RuxCurlSoapTest, PostEqualsCurlsPost)
{
    ASSERT_TRUE(HaveProgram("curl")) << "curl is missing (tools/install-deps.sh)";
    // A body over a megabyte: both clients send "Expect: 100-continue" and wait for the 100.
    std::string body = "<soapenv:Envelope><soapenv:Body><v1:StartVideoRequest>";
    while (body.size() < (1u << 20) + 5000) body += "<v1:x>\xc3\xa9&amp;\t\r\n</v1:x>";
    body += "</v1:StartVideoRequest></soapenv:Body></soapenv:Envelope>";
    // One path for both clients: ours asks first, curl second.
    ASSERT_TRUE(standin_.Script(Path("post"), {StandinAnswer().Body("<ok/>")}));

    CurlExchange x = Soap(body);
    x.Set("UserPass", "Aladdin:open sesame");
    EXPECT_TRUE(x.Run(standin_.Url("http", Path("post"))));
    EXPECT_EQ(x.status, 200);
    EXPECT_EQ(x.result, 0);
    EXPECT_EQ(x.responseBody, "<ok/>");

    const std::string file = ::testing::TempDir() + "/curl-post-body";
    {
        FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
    }
    ASSERT_EQ(RunProgram({"curl", "-s", "-o", "/dev/null", "--data-binary", "@" + file, "-H",
                          "User-Agent: NabroDesktop", "-H", "SOAPAction: \"StartVideoRequest\"",
                          "-H", "Content-Type: text/xml;charset=UTF-8", "-u", "Aladdin:open sesame",
                          standin_.Url("http", Path("post"))},
                         ::testing::TempDir() + "/curl-post.out"),
              0);
    const auto both = standin_.Requests(Path("post"));
    ASSERT_EQ(both.size(), 2u);
    const StandinRequest& o = both[0];
    const StandinRequest& t = both[1];
    EXPECT_EQ(o.method, "POST");
    EXPECT_EQ(o.method, t.method);
    EXPECT_EQ(o.path, Path("post"));
    EXPECT_EQ(o.path, t.path);
    EXPECT_EQ(o.Header("User-Agent"), "NabroDesktop");
    EXPECT_EQ(o.Header("SOAPAction"), "\"StartVideoRequest\"");
    EXPECT_EQ(o.Header("Content-Type"), "text/xml;charset=UTF-8");
    // RFC 7617 section 2.
    EXPECT_EQ(o.Header("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    for (const char* h :
         {"User-Agent", "SOAPAction", "Content-Type", "Authorization", "Expect", "Content-Length"})
        EXPECT_EQ(o.Header(h), t.Header(h)) << h;
    EXPECT_TRUE(o.body == body) << "our body differs (" << o.body.size() << " bytes)";
    EXPECT_TRUE(t.body == body) << "curl's body differs (" << t.body.size() << " bytes)";

    // Without a password, or with an empty one, no server authentication is sent.
    CurlExchange plain = Soap("<e/>");
    plain.Set("UserPass", "");
    EXPECT_TRUE(plain.Run(standin_.Url("http", Path("post"))));
    CurlExchange none = Soap("<e/>");
    EXPECT_TRUE(none.Run(standin_.Url("http", Path("post"))));
    const auto later = standin_.Requests(Path("post"));
    ASSERT_EQ(later.size(), 4u);
    EXPECT_FALSE(later[2].HasHeader("Authorization"));
    EXPECT_FALSE(later[3].HasHeader("Authorization"));
}

// The portal's Basic check passes only with the credentials sent.
TEST_F(RuxCurlSoapTest, BasicCredentialsAreChecked)
{
    ASSERT_TRUE(
        standin_.Script(Path("a"), {StandinAnswer().Body("<in/>").Basic("Aladdin:open sesame")}));
    CurlExchange right = Soap("<e/>");
    right.Set("UserPass", "Aladdin:open sesame");
    EXPECT_TRUE(right.Run(standin_.Url("http", Path("a"))));
    EXPECT_EQ(right.responseBody, "<in/>");
    CurlExchange wrong = Soap("<e/>");
    wrong.Set("UserPass", "Aladdin:closed");
    EXPECT_FALSE(wrong.Run(standin_.Url("http", Path("a"))));
    EXPECT_EQ(wrong.status, 401);
}

// The answers by status: 200 with a 3 MiB body, 302 with its target, 500 with its two ERROR lines.
TEST_F(RuxCurlSoapTest, AnswersByStatus)
{
    std::string chunk;
    for (int i = 0; i < 256; ++i) chunk.push_back(static_cast<char>(i));
    ASSERT_TRUE(standin_.Script(Path("big"), {StandinAnswer().Body(chunk).Repeat(3 * 4096)}));
    CurlExchange big = Soap("<e/>");
    EXPECT_TRUE(big.Run(standin_.Url("http", Path("big"))));
    ASSERT_EQ(big.responseBody.size(), 3u << 20);
    bool same = true;
    for (size_t i = 0; i < big.responseBody.size(); ++i)
        same = same && big.responseBody[i] == static_cast<char>(i & 255);
    EXPECT_TRUE(same);

    ASSERT_TRUE(standin_.Script(Path("moved"), {StandinAnswer().Status(302).Header(
                                                   "Location", "https://other.test/login")}));
    CurlExchange moved = Soap("<e/>");
    EXPECT_FALSE(moved.Run(standin_.Url("http", Path("moved"))));
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(moved.redirectUrl, "https://other.test/login");
    // Only the Location of the 302 is followed by the caller: one request.
    EXPECT_EQ(standin_.Requests(Path("moved")).size(), 1u);

    // Every portal secret, each with a value of its own, in the request and in the fault.
    const std::vector<std::string> names = {"password",
                                            "PIN",
                                            "pin",
                                            "moderatorPIN",
                                            "roomPIN",
                                            "webCastPIN",
                                            "authToken",
                                            "pak",
                                            "pak2",
                                            "moderatorURL",
                                            "changePasswordHtmlUrlWithToken",
                                            "roomKey"};
    std::string request = "<v1:Request><v1:roomName>Open Room</v1:roomName>";
    std::string redactedRequest = request;
    std::vector<std::string> secrets;
    for (size_t i = 0; i < names.size(); ++i)
    {
        secrets.push_back("S3cr3t" + std::to_string(i) + "x");
        request += "<v1:" + names[i] + ">" + secrets.back() + "</v1:" + names[i] + ">";
        redactedRequest += "<v1:" + names[i] + ">***</v1:" + names[i] + ">";
    }
    request += "</v1:Request>";
    redactedRequest += "</v1:Request>";
    secrets.push_back("R00mP1N");
    const std::string fault =
        "<Fault><faultstring>bad</faultstring><detail><RoomAccessOption><accessOption>PIN"
        "</accessOption><value>R00mP1N</value></RoomAccessOption><RoomAccessOption>"
        "<accessOption>extension</accessOption><value>42</value></RoomAccessOption></detail>"
        "</Fault>";
    const std::string redactedFault =
        "<Fault><faultstring>bad</faultstring><detail><RoomAccessOption><accessOption>PIN"
        "</accessOption><value>***</value></RoomAccessOption><RoomAccessOption>"
        "<accessOption>extension</accessOption><value>42</value></RoomAccessOption></detail>"
        "</Fault>";
    ASSERT_TRUE(standin_.Script(Path("fault"), {StandinAnswer().Status(500).Body(fault)}));
    CurlExchange failed = Soap(request);
    failed.Set("UserPass", "portaluser:S3cr3tUserPass");
    secrets.push_back("S3cr3tUserPass");
    LogCapture capture("all");
    EXPECT_FALSE(failed.Run(standin_.Url("http", Path("fault"))));
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.result, 0);
    EXPECT_EQ(failed.responseBody, fault);
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "on request: " + redactedRequest + " "), 1u);
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "server returned: " + redactedFault + " "), 1u);
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
        for (const std::string& secret : secrets)
            EXPECT_EQ(capture.CountContaining(level, secret), 0u) << level << " " << secret;
    EXPECT_EQ(capture.CountContaining(
                  RUX_LOG_DEBUG, "sent request with URL=" + standin_.Url("http", Path("fault")) +
                                     " custom HTTP header = SOAPAction: "
                                     "\"StartVideoRequest\" response code = "
                                     "500"),
              1u);
}

// A 408 is tried once more (no proxy needed) and the answer holds only the second attempt's bytes;
// a refused connection without a proxy is not retried and keeps its libcurl error.
TEST_F(RuxCurlSoapTest, RetryAndKeptErrors)
{
    ASSERT_TRUE(
        standin_.Script(Path("slow"), {StandinAnswer().Status(408).Body("first attempt's page"),
                                       StandinAnswer().Body("<second/>")}));
    LogCapture capture("all");
    CurlExchange x = Soap("<e/>");
    EXPECT_TRUE(x.Run(standin_.Url("http", Path("slow"))));
    EXPECT_EQ(x.status, 200);
    EXPECT_EQ(x.responseBody, "<second/>");
    EXPECT_EQ(standin_.Requests(Path("slow")).size(), 2u);
    EXPECT_EQ(capture.CountContaining(RUX_LOG_INFO, ".... Retrying proxy with  = "), 1u);

    const int closed = RuxTestFreePort();
    CurlExchange refused = Soap("<e/>");
    EXPECT_FALSE(refused.Run("http://127.0.0.1:" + std::to_string(closed) + "/x"));
    EXPECT_EQ(refused.result, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(capture.CountContaining(RUX_LOG_INFO, ".... Retrying proxy with  = "), 1u);
    EXPECT_EQ(capture.CountContaining(RUX_LOG_WARNING, "Wont retry for error = 0"), 1u);

    // A portal that closes without answering: libcurl's "empty reply", no status.
    ASSERT_TRUE(standin_.Script(Path("hangup"), {StandinAnswer().Delay(0.05).Close()}));
    CurlExchange hangup = Soap("<e/>");
    EXPECT_FALSE(hangup.Run(standin_.Url("http", Path("hangup"))));
    EXPECT_EQ(hangup.result, CURLE_GOT_NOTHING);
    EXPECT_EQ(hangup.status, 0);
}

// A listener that accepts and never answers: the total limit ends the attempt with 28.
TEST_F(RuxCurlSoapTest, TotalLimitEndsASilentExchange)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    LogCapture capture("all");
    CurlExchange x = Soap("<e/>");
    const RuxCurlHttpLimits limits{7000, 1000, 60};
    EXPECT_FALSE(x.Run("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/silent",
                       CURLAUTH_BASIC, limits));
    ::close(fd);
    EXPECT_EQ(x.result, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(x.status, 0);
    EXPECT_FALSE(x.retry);
    EXPECT_EQ(capture.Count(RUX_LOG_WARNING, "Overriding not found error"), 1u);
}

// A peer that answers 200 and then streams body bytes for ever (chunked, or under an announced
// length of 1 GiB), until the client goes; it counts what it sent.
class EndlessAnswer
{
public:
    explicit EndlessAnswer(bool announced) : announced_(announced)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                 ::listen(listener_, 4) == 0 &&
                 ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~EndlessAnswer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    bool Bound() const { return bound_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/endless"; }
    // Body bytes sent to the last client before it went.
    uint64_t Sent() const { return sent_.load(); }
    bool ClientWent() const { return went_.load(); }

private:
    void Serve()
    {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos)
        {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
        }
        const std::string head =
            announced_
                ? "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 1073741824\r\n\r\n"
                : "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: "
                  "chunked\r\n\r\n";
        bool ok =
            ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
        const std::string piece(65536, 'x');
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        while (ok)
        {
            const std::string chunk = announced_ ? piece : size + piece + "\r\n";
            ok = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(chunk.size());
            if (ok)
                sent_ += piece.size();
        }
        went_ = true;
        ::close(fd);
    }

    bool announced_;
    int listener_ = -1;
    bool bound_ = false;
    int port_ = 0;
    std::thread thread_;
    std::atomic<uint64_t> sent_{0};
    std::atomic<bool> went_{false};
};

// An answer that grows past the limit ends the exchange with CURLE_FILESIZE_EXCEEDED and an empty
// body: with the public exchange's 16 MiB against a peer that streams for ever, with a lowered
// limit, and at once when the announced length is already over it. No retry follows.
TEST_F(RuxCurlSoapTest, AnswerOverTheLimitEndsTheExchange)
{
    struct Row
    {
        const char* what;
        bool announced;
        bool publicEntry;
        size_t limit;
    } rows[] = {
        {"streamed for ever, the public limit", false, true,
         kRuxCurlHttpDefaultLimits.maxAnswerBytes},
        {"streamed for ever, a lowered limit", false, false, 1u << 20},
        {"an announced gigabyte", true, false, 1u << 20},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        EndlessAnswer peer(row.announced);
        ASSERT_TRUE(peer.Bound());
        LogCapture capture("all");
        CurlExchange x = Soap("<e/>");
        RuxCurlHttpLimits limits = kRuxCurlHttpDefaultLimits;
        limits.maxAnswerBytes = row.limit;
        EXPECT_FALSE(row.publicEntry ? x.Run(peer.Url())
                                     : x.Run(peer.Url(), CURLAUTH_BASIC, limits));
        EXPECT_EQ(x.result, CURLE_FILESIZE_EXCEEDED);
        EXPECT_EQ(x.status, 200);
        EXPECT_TRUE(x.responseBody.empty());
        EXPECT_FALSE(x.retry);
        EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "Answer from " + peer.Url() + " is larger than " +
                                                   std::to_string(row.limit) +
                                                   " bytes: exchange ended, answer dropped"),
                  1u);
        EXPECT_EQ(capture.CountContaining(RUX_LOG_INFO, ".... Retrying proxy with  = "), 0u);
        ASSERT_TRUE(RuxTestWaitFor([&] { return peer.ClientWent(); }, 30000));
        // The peer got as far as the limit (plus what the sockets buffer), never without end.
        if (!row.announced)
        {
            EXPECT_GE(peer.Sent(), row.limit - 65536);
        }
    }
}

class RuxCurlDownloadTest : public RuxCurlSoapTest
{
protected:
    struct Progress
    {
        std::vector<double> now;
        double abortAbove = -1;
    };
    static int OnProgress(void* data, double, double downloadNow, double, double)
    {
        auto* p = static_cast<Progress*>(data);
        if (p->now.empty() || p->now.back() != downloadNow)
            p->now.push_back(downloadNow);
        return p->abortAbove >= 0 && downloadNow > p->abortAbove ? 1 : 0;
    }
    static std::string FileText(FILE* f)
    {
        std::fflush(f);
        std::rewind(f);
        std::string s;
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        return s;
    }
};

// A GET of the file into the caller's stream, without the SOAP headers and credentials.
TEST_F(RuxCurlDownloadTest, FileArrivesWithProgress)
{
    std::string chunk(4096, 'i');
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(standin_.Script(Path("setup.bin"), {StandinAnswer().Body(chunk).Repeat(512)}));
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Progress progress;
    CurlExchange x = Soap("<must-not-be-sent/>");
    x.Set("FileDownload", "True").Set("UserPass", "Aladdin:open sesame");
    x.progress = &OnProgress;
    x.progressData = &progress;
    x.downloadFile = f;
    EXPECT_TRUE(x.Run(standin_.Url("http", Path("setup.bin"))));
    EXPECT_EQ(x.status, 200);
    const std::string got = FileText(f);
    std::fclose(f);
    EXPECT_EQ(got.size(), chunk.size() * 512);
    EXPECT_TRUE(got.substr(0, chunk.size()) == chunk &&
                got.substr(got.size() - chunk.size()) == chunk);
    ASSERT_GE(progress.now.size(), 2u);
    EXPECT_EQ(progress.now.back(), static_cast<double>(chunk.size() * 512));
    for (size_t i = 1; i < progress.now.size(); ++i)
        EXPECT_GT(progress.now[i], progress.now[i - 1]);

    const auto requests = standin_.Requests(Path("setup.bin"));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_TRUE(requests[0].body.empty());
    for (const char* h : {"Content-Type", "User-Agent", "SOAPAction", "Authorization"})
        EXPECT_FALSE(requests[0].HasHeader(h)) << h;
}

// A callback that answers non-zero ends the transfer with 42; a server that stalls mid-body ends
// it with 28 after the low-speed window.
TEST_F(RuxCurlDownloadTest, AbortAndStall)
{
    ASSERT_TRUE(standin_.Script(Path("big.bin"),
                                {StandinAnswer().Body(std::string(65536, 'x')).Repeat(64)}));
    FILE* f = std::tmpfile();
    Progress progress;
    progress.abortAbove = 0;
    CurlExchange x;
    x.Set("FileDownload", "True");
    x.progress = &OnProgress;
    x.progressData = &progress;
    x.downloadFile = f;
    EXPECT_FALSE(x.Run(standin_.Url("http", Path("big.bin"))));
    EXPECT_EQ(x.result, CURLE_ABORTED_BY_CALLBACK);
    EXPECT_LT(FileText(f).size(), 65536u * 64);
    std::fclose(f);

    ASSERT_TRUE(standin_.Script(Path("stall.bin"),
                                {StandinAnswer().Body(std::string(100000, 's')).StallAfter(1)}));
    f = std::tmpfile();
    CurlExchange s;
    s.Set("FileDownload", "True");
    s.downloadFile = f;
    const RuxCurlHttpLimits limits{7000, 60000, 1};
    EXPECT_FALSE(s.Run(standin_.Url("http", Path("stall.bin")), CURLAUTH_BASIC, limits));
    EXPECT_EQ(s.result, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(FileText(f).size(), 1u);
    std::fclose(f);
}
}  // namespace
