#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuxCsWebProxy.h"
#include "RuxCsWebProxyInternal.h"
#include "RuxLogCapture.h"

namespace
{
// A 407 as squid 5.7 sends it: a long body with Content-Length, keep-alive.
std::string Squid407(const std::string& authenticate)
{
    const std::string body(3012, 'b');
    return "HTTP/1.1 407 Proxy Authentication Required\r\nServer: squid/5.7\r\n"
           "Mime-Version: 1.0\r\nContent-Type: text/html;charset=utf-8\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n" + authenticate +
           "X-Squid-Error: ERR_CACHE_ACCESS_DENIED 0\r\nConnection: keep-alive\r\n\r\n" + body;
}

struct Feed
{
    bool ok = true;
    std::vector<std::string> replies;
    std::vector<size_t> consumedAt;  // offset in the whole input where each reply ended
};

// Feeds the input in chunks of the given sizes (the rest in one chunk).
Feed FeedAll(RuxCsWebProxyReplyCollector* c, const std::string& input, std::vector<size_t> cuts)
{
    Feed feed;
    size_t pos = 0;
    cuts.push_back(input.size());
    for (size_t cut : cuts)
    {
        size_t end = std::min(cut, input.size());
        while (pos < end)
        {
            bool complete = false;
            size_t consumed = 0;
            std::string reply;
            if (!RuxCsWebProxyTransportRecvConnectResponse(
                    c, reinterpret_cast<const uint8_t*>(input.data()) + pos, end - pos, &complete,
                    &consumed, &reply))
            {
                feed.ok = false;
                return feed;
            }
            pos += consumed;
            if (complete)
            {
                feed.replies.push_back(reply);
                feed.consumedAt.push_back(pos);
                // What a 407 says about its body is applied before the next bytes.
                RuxCsWebProxyParsedReply parsed;
                RuxCsWebProxySchemesAllowed all{true, true, false};
                RuxCsWebProxyTransportParseConnectResponse(reply, all, &parsed);
                RuxCsWebProxyReplyCollectorReset(c);
                c->skip = parsed.open ? 0 : parsed.contentLength;
                if (parsed.open)
                    return feed;
            }
        }
    }
    return feed;
}

std::string HeaderOf(const std::string& reply)
{
    return reply.substr(0, reply.find("\r\n\r\n") + 4);
}

class RuxCsWebProxyConnectTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(RuxCsWebProxyInitialize()); }
    static void TearDownTestSuite() { RuxCsWebProxyUninitialize(); }
};

TEST_F(RuxCsWebProxyConnectTest, ReplySplitAtEveryByteAssemblesAsUnsplit)
{
    // The 407's body holds "HTTP" and an empty line: only its Content-Length keeps it out of the
    // next reply.
    std::string first = Squid407("Proxy-Authenticate: NTLM TlRMTVNTUAACAAAA\r\n");
    const std::string fake = "HTTP/1.0 200 OK\r\n\r\nfake body";
    first.replace(first.size() - 40, fake.size(), fake);
    const std::string input = first + "HTTP/1.1 200 Connection established\r\n\r\n";
    RuxCsWebProxyReplyCollector whole;
    const Feed expected = FeedAll(&whole, input, {});
    ASSERT_TRUE(expected.ok);
    ASSERT_EQ(expected.replies.size(), 2u);
    EXPECT_EQ(expected.replies[0], HeaderOf(first));
    EXPECT_EQ(expected.replies[1], "HTTP/1.1 200 Connection established\r\n\r\n");
    for (size_t cut = 1; cut < input.size(); ++cut)
    {
        RuxCsWebProxyReplyCollector c;
        const Feed split = FeedAll(&c, input, {cut});
        ASSERT_TRUE(split.ok) << cut;
        ASSERT_EQ(split.replies, expected.replies) << "split at " << cut;
        EXPECT_EQ(split.consumedAt, expected.consumedAt) << "split at " << cut;
    }
}

TEST_F(RuxCsWebProxyConnectTest, FramingCases)
{
    const struct
    {
        const char* what;
        std::string input;
        bool ok;
        std::vector<std::string> replies;
        size_t consumed;  // of the first reply
    } rows[] = {
        {"bytes before HTTP are ignored",
         "garbage\r\nHHTTP/1.0 200 OK\r\n\r\n",
         true,
         {"HTTP/1.0 200 OK\r\n\r\n"},
         29},
        {"trailing tunnel bytes are not part of the reply",
         "HTTP/1.0 200 OK\r\n\r\nhello",
         true,
         {"HTTP/1.0 200 OK\r\n\r\n"},
         19},
        {"terminator after a lone CR",
         "HTTP/1.0 200 OK\r\n\r\r\n\r\n",
         true,
         {"HTTP/1.0 200 OK\r\n\r\r\n\r\n"},
         22},
        {"over 65536 bytes without a header", std::string(65537, 'x'), false, {}, 0},
        {"an endless header", "HTTP/1.0 200 OK\r\n" + std::string(65536, 'h'), false, {}, 0},
    };
    for (const auto& row : rows)
    {
        LogCapture log("warning");
        RuxCsWebProxyReplyCollector c;
        const Feed feed = FeedAll(&c, row.input, {});
        EXPECT_EQ(feed.ok, row.ok) << row.what;
        EXPECT_EQ(feed.replies, row.replies) << row.what;
        if (!row.replies.empty())
        {
            EXPECT_EQ(feed.consumedAt[0], row.consumed) << row.what;
        }
        EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                            "WebProxyTransportRecvConnectResponse: Too much data, saftey limit "
                            "reached. Aborting response wait."),
                  row.ok ? 0u : 1u)
            << row.what;
    }
}

TEST_F(RuxCsWebProxyConnectTest, ParseCases)
{
    const RuxCsWebProxySchemesAllowed all{true, true, false};
    const RuxCsWebProxySchemesAllowed fips{true, false, false};
    const RuxCsWebProxySchemesAllowed ntlmOnly{false, true, false};
    const std::string notFound =
        "WebProxyTransportParseConnectResponse: Supported Proxy-Authenticate field not found in "
        "407 response.";
    const struct
    {
        const char* what;
        std::string reply;
        RuxCsWebProxySchemesAllowed allowed;
        bool ok;
        bool open;
        uint32_t scheme;
        std::string challenge;
        std::string warning;
    } rows[] = {
        {"HTTP/1.0 200", "HTTP/1.0 200 OK\r\n\r\n", all, true, true, 0, "", ""},
        {"HTTP/1.1 200 any reason", "HTTP/1.1 200 Connection established\r\n\r\n", all, true, true,
         0, "", ""},
        {"502 naming 2001 fails", "HTTP/1.1 502 Bad Gateway (upstream 2001)\r\n\r\n", all, false,
         false, 0, "",
         "WebProxyTransportParseConnectResponse: Unexpected response: HTTP/1.1 502 Bad Gateway "
         "(upstream 2001)"},
        {"Negotiate then NTLM gives NTLM",
         "HTTP/1.1 407 x\r\nProxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n\r\n", all,
         true, false, kRuxCsWebProxySchemeNtlm, "", ""},
        {"Basic first still gives NTLM",
         "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"r\"\r\nProxy-Authenticate: "
         "NTLM\r\n\r\n",
         all, true, false, kRuxCsWebProxySchemeNtlm, "", ""},
        {"Basic alone", "HTTP/1.0 407 x\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n", all,
         true, false, kRuxCsWebProxySchemeBasic, "", ""},
        {"NTLM challenge decoded", "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM aGVsbG8=\r\n\r\n",
         all, true, false, kRuxCsWebProxySchemeNtlm, "hello", ""},
        {"only Negotiate", "HTTP/1.1 407 x\r\nProxy-Authenticate: Negotiate\r\n\r\n", all, false,
         false, 0, "", notFound},
        {"only NTLM in FIPS mode", "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\n\r\n", fips,
         false, false, 0, "", notFound},
        {"Basic not allowed", "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic\r\n\r\n", ntlmOnly,
         false, false, 0, "", notFound},
        {"NTLMX is not NTLM", "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLMX\r\n\r\n", all, false,
         false, 0, "", notFound},
        {"no colon", "HTTP/1.1 407 x\r\nProxy-Authenticate NTLM\r\n\r\n", all, false, false, 0, "",
         "WebProxyTransportParseConnectResponse: Proxy-Authenticate parameter did not have proper "
         "delimeter."},
        {"no value", "HTTP/1.1 407 x\r\nProxy-Authenticate:  \r\n\r\n", all, false, false, 0, "",
         "WebProxyTransportParseConnectResponse: Proxy-Authenticate parameter did not have any "
         "data."},
        {"a reason phrase holding 200 opens nothing", "HTTP/1.1 403 Forbidden 200\r\n\r\n", all,
         false, false, 0, "",
         "WebProxyTransportParseConnectResponse: Unexpected response: HTTP/1.1 403 Forbidden 200"},
        {"no status line end", "HTTP/1.0 200 OK", all, false, false, 0, "", ""},
    };
    for (const auto& row : rows)
    {
        LogCapture log("warning");
        RuxCsWebProxyParsedReply parsed;
        EXPECT_EQ(RuxCsWebProxyTransportParseConnectResponse(row.reply, row.allowed, &parsed),
                  row.ok)
            << row.what;
        EXPECT_EQ(parsed.open, row.open) << row.what;
        if (row.ok)
        {
            EXPECT_EQ(parsed.scheme, row.scheme) << row.what;
            EXPECT_EQ(std::string(parsed.challenge.begin(), parsed.challenge.end()), row.challenge)
                << row.what;
        }
        if (!row.warning.empty())
            EXPECT_EQ(log.Count(RUX_LOG_WARNING, row.warning), 1u) << row.what;
        else
            EXPECT_EQ(log.CountLevel(RUX_LOG_WARNING), 0u) << row.what;
    }
}

TEST_F(RuxCsWebProxyConnectTest, RequestBytes)
{
    std::string request, logText;
    ASSERT_TRUE(
        RuxCsWebProxyBuildConnectRequest("127.0.0.1:7777", nullptr, nullptr, &request, &logText));
    EXPECT_EQ(request, "CONNECT 127.0.0.1:7777 HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n");
    EXPECT_EQ(logText, request);

    const std::string auth = "DOM\\user:pa:ss";
    const std::vector<uint8_t> credentials(auth.begin(), auth.end());
    ASSERT_TRUE(RuxCsWebProxyBuildConnectRequest("127.0.0.1:7777", "Basic", &credentials, &request,
                                                 &logText));
    EXPECT_EQ(request,
              "CONNECT 127.0.0.1:7777 HTTP/1.0\r\nProxy-Connection: keep-alive\r\n"
              "Proxy-Authorization: Basic RE9NXHVzZXI6cGE6c3M=\r\n\r\n");
    EXPECT_EQ(logText.find("RE9NXHVzZXI6cGE6c3M="), std::string::npos);
    EXPECT_NE(logText.find("Proxy-Authorization: Basic ***"), std::string::npos);

    // Header injection through the destination is refused before a request exists.
    for (const char* bad : {"127.0.0.1:7777\r\nX-Evil: 1", "127.0.0.1:7777 HTTP/1.1",
                            "127.0.0.1:7777\n", "a\tb", "a\x7f", ""})
    {
        request.clear();
        EXPECT_FALSE(RuxCsWebProxyBuildConnectRequest(bad, nullptr, nullptr, &request, nullptr))
            << bad;
        EXPECT_TRUE(request.empty());
    }
}

TEST_F(RuxCsWebProxyConnectTest, AuthenticationTexts)
{
    const struct
    {
        std::string text;
        bool ok;
        std::string domain, user, password;
    } rows[] = {
        {"user:pass", true, "", "user", "pass"},
        {"user:pa:ss", true, "", "user", "pa:ss"},
        {"DOM\\user:pass", true, "DOM", "user", "pass"},
        {"user:pa\\ss", true, "", "user", "pa\\ss"},
        {"user", false, "", "", ""},
        {":", true, "", "", ""},
    };
    for (const auto& row : rows)
    {
        RuxCsWebProxyAuthParts parts;
        EXPECT_EQ(RuxCsWebProxySplitAuthInfo(row.text, &parts), row.ok) << row.text;
        if (!row.ok)
            continue;
        EXPECT_EQ(parts.domain, row.domain) << row.text;
        EXPECT_EQ(parts.user, row.user) << row.text;
        EXPECT_EQ(parts.password, row.password) << row.text;
    }
}
}  // namespace
