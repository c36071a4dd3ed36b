// Sign-in, endpoint link and the browser link GET: request texts typed from the operation tables,
// the percent encoding against Python's, answers against the portal stand-in, and the GET's
// cookie, redirect and TLS rules over its listeners.
#include "AppNcsoapSignIn.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "AppNcsoapUserTesting.h"
#include "RuxTestFreePort.h"

using namespace usertest;

namespace
{
// Envelope opening for loginType 4, where the prefix and the namespace are cac instead of user.
// The service version appears only at the end of the namespace, so this text goes with an empty
// version and the next one with "v1_1".
const std::string kCac =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:cac=\"http://ws.nabro.example/cac\">\n";
const std::string kCacV11 =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:cac=\"http://ws.nabro.example/cac/v1_1\">\n";

// Python's encoding of the bytes: RFC 3986 unreserved characters and the blank kept.
std::string PythonQuote(const std::string& bytes)
{
    // The bytes travel as hex digits because an argument could not carry each of the values from 1
    // to 255 unharmed through Python's decoding of its command line. An empty input gives an empty
    // argument, which fromhex turns into no bytes.
    std::string hex;
    for (unsigned char c : bytes)
    {
        // Two digits and the closing NUL.
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    // The process id keeps test processes that run side by side from writing to the same file;
    // calls within one process share the name.
    const std::string out = testing::TempDir() + "/quote-" + std::to_string(getpid()) + ".txt";
    const int rc = RunProgram({"python3", "-c",
                               "import sys, urllib.parse; sys.stdout.write(urllib.parse."
                               "quote_from_bytes(bytes.fromhex(sys.argv[1]), safe='~-._ '))",
                               hex},
                              out);
    // The failure text contains parentheses, which an encoded text never does, so a failed Python
    // run cannot pass as a match.
    return rc == 0 ? ReadFileText(out) : "(python3 failed)";
}

// Makes one TCP connection to a loopback port and closes it at once, without sending anything. The
// TLS floor test polls with it until its server listens.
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

class AppNcsoapSignInTest : public StandinTest
{
};
}  // namespace

// Compares whole request texts, so a change of a blank, a line break or the element order fails
// here. The rows are built first and compared in one loop at the end.
TEST(AppNcsoapSignInTextTest, GoldenRequestTexts)
{
    ASSERT_TRUE(UseCurlModule());
    struct Row
    {
        std::string name;
        std::string text;
        std::string expected;
    };
    std::vector<Row> rows;
    // One record serves all the sign-in rows. Each text is generated while its row is pushed, so
    // changing the record afterwards does not touch earlier rows.
    auto in = Cleared<AppNcsoapLogInRecord>();
    std::strcpy(in.userName, "ann");
    // Set so that the search for the password in each finished text has something to find if a
    // generator ever wrote it into the body.
    std::strcpy(in.password, "secret-password");
    in.clientType = 6;
    for (const char* version : {"", "v1_1"})
    {
        const bool v = version[0] != '\0';
        // Has to be set on each pass, because the pass before ends with loginType 4.
        in.loginType = 1;
        // clientType is 6 here too, yet the element is absent: the flag decides, not the record's
        // value.
        rows.push_back({std::string("no client type ") + version,
                        Generated([&](RuxString* o)
                                  { return GenerateLogInRequestHC(o, &in, false, version, A()); }),
                        kDeclaration + (v ? kUserV11 : kUser) + kBody +
                            "<user:LogInRequest>\n </user:LogInRequest>\n" + kClose});
        rows.push_back({std::string("client type U ") + version,
                        Generated([&](RuxString* o)
                                  { return GenerateLogInRequestHC(o, &in, true, version, A()); }),
                        kDeclaration + (v ? kUserV11 : kUser) + kBody +
                            "<user:LogInRequest>\n <user:ClientType>U</user:ClientType>\n"
                            " </user:LogInRequest>\n" +
                            kClose});
        // Changes prefix and namespace together, in the envelope as well as in the body; the
        // client type letter stays the same.
        in.loginType = 4;
        rows.push_back({std::string("CAC ") + version,
                        Generated([&](RuxString* o)
                                  { return GenerateLogInRequestHC(o, &in, true, version, A()); }),
                        kDeclaration + (v ? kCacV11 : kCac) + kBody +
                            "<cac:LogInRequest>\n <cac:ClientType>U</cac:ClientType>\n"
                            " </cac:LogInRequest>\n" +
                            kClose});
    }
    in.loginType = 1;
    // One past the last letter. The text is still generated, with ERROR! as the element's value,
    // so the generator does not reject the number.
    in.clientType = 11;
    rows.push_back(
        {"client type out of range",
         Generated([&](RuxString* o) { return GenerateLogInRequestHC(o, &in, true, "", A()); }),
         kDeclaration + kUser + kBody +
             "<user:LogInRequest>\n <user:ClientType>ERROR!</user:ClientType>\n"
             " </user:LogInRequest>\n" +
             kClose});

    auto link = Cleared<AppNcsoapLinkEndpointRecord>();
    link.clientType = 0;
    link.loginType = 1;
    // The identifier is escaped as XML, so "EID&1" becomes "EID&amp;1". The device model below is
    // percent-encoded instead: "Box (v2)/x" becomes "Box %28v2%29%2Fx", with its blank kept.
    std::strcpy(link.EID, "EID&1");
    std::strcpy(link.applicationName, "Nabro Desktop");
    std::strcpy(link.applicationVersion, "TAG_1_2");
    std::strcpy(link.deviceModel, "Box (v2)/x");
    // Shared by both rows with the user prefix. The element is clientType with a small c here,
    // while the sign-in request writes ClientType.
    const std::string linkHead =
        "<user:LinkEndpointRequest>\n <user:EID>EID&amp;1</user:EID>\n"
        " <user:clientType>M</user:clientType>\n";
    // The application name, version and device model are already filled in, but at level 1 with
    // loginType 1 none of them is written.
    rows.push_back(
        {"link, level 1",
         Generated([&](RuxString* o)
                   { return GenerateLinkEndpointRequestHC(o, &link, "", 1, A()); }),
         kDeclaration + kUser + kBody + linkHead + "</user:LinkEndpointRequest>\n" + kClose});
    // Level 2 adds the application elements and, with this flag, pak2. applicationOs is still
    // empty, and an empty field gives no element at all rather than an empty one.
    link.pak2Used = 1;
    rows.push_back({"link, level 2, pak2, no OS",
                    Generated([&](RuxString* o)
                              { return GenerateLinkEndpointRequestHC(o, &link, "v1_1", 2, A()); }),
                    kDeclaration + kUserV11 + kBody + linkHead +
                        "<user:applicationName>Nabro Desktop</user:applicationName>\n"
                        "<user:applicationVersion>TAG_1_2</user:applicationVersion>\n"
                        "<user:deviceModel>Box %28v2%29%2Fx</user:deviceModel>\n"
                        "<user:pak2>true</user:pak2>\n</user:LinkEndpointRequest>\n" +
                        kClose});
    link.pak2Used = 0;
    // With loginType 4 the application elements appear even at level 1. The emptied name now drops
    // out and the operating system comes in, between version and device model.
    link.loginType = 4;
    link.applicationName[0] = '\0';
    std::strcpy(link.applicationOs, "Linux");
    rows.push_back({"link, CAC at level 1",
                    Generated([&](RuxString* o)
                              { return GenerateLinkEndpointRequestHC(o, &link, "", 1, A()); }),
                    kDeclaration + kCac + kBody +
                        "<cac:LinkEndpointRequest>\n <cac:EID>EID&amp;1</cac:EID>\n"
                        " <cac:clientType>M</cac:clientType>\n"
                        "<cac:applicationVersion>TAG_1_2</cac:applicationVersion>\n"
                        "<cac:applicationOs>Linux</cac:applicationOs>\n"
                        "<cac:deviceModel>Box %28v2%29%2Fx</cac:deviceModel>\n"
                        "</cac:LinkEndpointRequest>\n" +
                        kClose});
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text, row.expected);
        EXPECT_EQ(row.text.find("secret-password"), std::string::npos);
        // xmllint parses the text on its own, so an expected text that was typed as malformed XML
        // fails even when the generator agrees with it.
        std::string lint;
        EXPECT_EQ(Xmllint({"--noout"}, row.text, &lint), 0) << lint;
    }

    const char* letters[] = {"M", "V", "W", "R", "L", "S", "U", "T", "X", "A", "I"};
    for (int i = 0; i < 11; ++i) EXPECT_STREQ(GetClientTypeLetter(i), letters[i]) << i;
    // Together with -1 this covers both sides of the valid range 0 to 10.
    EXPECT_STREQ(GetClientTypeLetter(11), "ERROR!");
    EXPECT_STREQ(GetClientTypeLetter(-1), "ERROR!");
}

TEST(AppNcsoapSignInTextTest, PercentEncodingMatchesPython)
{
    // Covers punctuation, a two-byte UTF-8 character and the empty text. Encoding works byte by
    // byte, so the accented letter becomes "%C3%A9".
    std::vector<std::string> texts = {"Model 7/X (rev. B)", "Caf\xc3\xa9", ""};
    std::string all;
    // Starts at 1 because a zero byte would end the C string.
    for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
    // Pieces of 40 bytes need at most 3 * 40 + 1 = 121 bytes, which fits the buffer of 128 even if
    // every byte is escaped. The 255 bytes give six full pieces and one of 15.
    for (size_t at = 0; at < all.size(); at += 40) texts.push_back(all.substr(at, 40));
    for (const std::string& text : texts)
    {
        SCOPED_TRACE(text);
        char out[128];
        EXPECT_TRUE(PercentEncodeText(text.c_str(), out, sizeof out));
        EXPECT_EQ(std::string(out), PythonQuote(text));
    }
    char out[128];
    // Filled with a visible character so that a forgotten NUL would show up as extra text in the
    // comparison.
    std::memset(out, 'z', sizeof out);
    // 100 slashes would need 300 bytes plus the NUL. 42 escapes take 126 and the NUL one more; a
    // 43rd would not fit in 128, so the last byte stays unused instead of holding part of an
    // escape.
    EXPECT_FALSE(PercentEncodeText(std::string(100, '/').c_str(), out, sizeof out));
    std::string expected;
    for (int i = 0; i < 42; ++i) expected += "%2F";
    EXPECT_EQ(std::string(out), expected);
    char model[24];
    std::memset(model, '(', 23);
    model[23] = '\0';
    // 23 characters that all need escaping give 23 * 3 = 69 characters, so nothing is cut.
    EXPECT_TRUE(PercentEncodeText(model, out, sizeof out));
    EXPECT_EQ(std::strlen(out), 69u);
}

// The sign-in answers, one table: keys, addresses, proxies, the redirect and a fault.
TEST_F(AppNcsoapSignInTest, LogInAnswers)
{
    auto answer = [](const std::string& members)
    { return PortalEnvelope("<ns:LogInResponse>" + members + "</ns:LogInResponse>"); };
    // Put into each successful answer except the one that tests its absence.
    const std::string nm = "<ns:nmaddress>nm.example:17992</ns:nmaddress>";
    // returned is 0 on success, 2001 when the answer has no usable key, and the HTTP status for a
    // fault. proxyKind is 0 without a proxy, 1 with proxyaddress alone and 2 when ReverseProxy
    // comes with it. The "no pak" row shows that the proxy fields are filled even though the
    // sign-in fails.
    struct Row
    {
        const char* name;
        int status;
        std::string body;
        uint32_t returned;
        const char* pak;
        const char* pak2;
        int32_t proxyKind;
        const char* proxy;
        const char* reverse;
    } rows[] = {
        {"pak2, empty pak", 200, answer("<ns:pak></ns:pak>" + nm + "<ns:pak2>P2</ns:pak2>"), 0, "",
         "P2", 0, "", ""},
        {"pak alone", 200,
         answer("<ns:pak>P1</ns:pak>" + nm + "<ns:proxyaddress>px:443</ns:proxyaddress>"), 0, "P1",
         "", 1, "px:443", ""},
        {"no pak", 200,
         answer("<ns:pak></ns:pak>" + nm +
                "<ns:proxyaddress>px:443</ns:proxyaddress>"
                "<ns:ReverseProxy>rp:443</ns:ReverseProxy>"),
         2001, "", "", 2, "px:443", "rp:443"},
        {"no nmaddress", 200, answer("<ns:pak>P1</ns:pak>"), 0, "P1", "", 0, "", ""},
        {"fault 500", 500, PortalFault("Room is full", "GeneralFault"), 500, "", "pre", 0, "", ""},
    };
    // Starts before the loop, because the counts after it are sums over all five rows.
    LogCapture capture("all");
    int index = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        AppNcsoapContext c;
        // Each row gets a service path of its own, so the list of requests for that path holds
        // exactly this row's one request.
        const std::string service = "row" + std::to_string(index++);
        Prepare(&c, service, "logIn", row.status, row.body);
        auto r = Cleared<AppNcsoapLogInRecord>();
        r.loginType = 1;
        // Shows whether the call writes the field: the "pak alone" answer empties it, while the
        // fault leaves "pre" in place.
        std::strcpy(r.pak2, "pre");
        EXPECT_EQ(AppNcsoapLogIn(&c, &r, true), row.returned);
        EXPECT_STREQ(r.pak, row.pak);
        EXPECT_STREQ(r.pak2, row.pak2);
        EXPECT_EQ(r.proxyKind, row.proxyKind);
        EXPECT_STREQ(r.proxyAddress, row.proxy);
        EXPECT_STREQ(r.reverseProxyAddress, row.reverse);
        const auto requests = standin_.Requests(Path(service));
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].Header("SOAPAction"), "\"logIn\"");
    }
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "Paks are empty - login can not procceed!"), 1u);
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "ParseLogInResponse() returned error!"), 1u);
    // Logged by the row without an nmaddress. That row still returns 0, so a lacking address is
    // reported but does not fail the sign-in.
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "RuxStringAssignCStr() returned error for NM address!"),
              1u);
    // From the "pak2, empty pak" and "no nmaddress" rows. The reverse proxy message below comes
    // once more, from "pak alone". The fault row logs neither, as its body is not read as a
    // sign-in answer.
    EXPECT_EQ(capture.Count(RUX_LOG_INFO, "No Nabro proxy address in login response!"), 2u);
    EXPECT_EQ(capture.Count(RUX_LOG_INFO, "No reverse proxy address in login response!"), 3u);

    AppNcsoapContext c;
    // An address of 300 characters is cut to 256 and the sign-in still succeeds.
    Prepare(&c, "long", "logIn", 200,
            answer("<ns:pak>P</ns:pak><ns:nmaddress>" + std::string(300, 'n') + "</ns:nmaddress>"));
    auto r = Cleared<AppNcsoapLogInRecord>();
    EXPECT_EQ(AppNcsoapLogIn(&c, &r, false), 0u);
    EXPECT_EQ(std::string(r.nmAddress), std::string(256, 'n'));

    // The redirect is not followed: the call returns 302, sets pluginResult and hands the target
    // to the caller in redirectUrl.
    ASSERT_TRUE(standin_.Script(
        Path("moved"), "logIn",
        {StandinAnswer().Status(302).Header("Location", "https://other.example/services/")}));
    StandinContext(&c, address_, "moved");
    // Cleared again so that nothing from the sign-in before can satisfy the checks below.
    r = Cleared<AppNcsoapLogInRecord>();
    EXPECT_EQ(AppNcsoapLogIn(&c, &r, false), 302u);
    EXPECT_EQ(r.head.pluginResult, 65535u);
    EXPECT_STREQ(r.redirectUrl, "https://other.example/services/");
}

TEST_F(AppNcsoapSignInTest, LinkAnswers)
{
    // resultCode is a second outcome beside the return value: 1000 when the link succeeded and
    // 1001 for both kinds of failure. An answer whose body holds another operation's element gives
    // 2001 although its HTTP status is 200.
    struct Row
    {
        const char* name;
        int status;
        std::string body;
        uint32_t returned;
        int32_t resultCode;
    } rows[] = {
        {"entity", 200,
         PortalEnvelope("<ns:LinkEndpointResponse>" + Entity("me") + "</ns:LinkEndpointResponse>"),
         0, 1000},
        {"missing member", 200,
         PortalEnvelope("<ns:LogOutResponse><ns:OK>OK</ns:OK></ns:LogOutResponse>"), 2001, 1001},
        {"room is full, 500", 500, PortalFault("Room is full", "GeneralFault"), 500, 1001},
    };
    LogCapture capture("all");
    int index = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        AppNcsoapContext c;
        Prepare(&c, "row" + std::to_string(index++), "linkEndpoint", row.status, row.body);
        auto r = Cleared<AppNcsoapLinkEndpointRecord>();
        // A value that no row expects, so each row proves that the call itself wrote resultCode,
        // also when it fails.
        r.resultCode = 4242;
        std::strcpy(r.EID, "E");
        EXPECT_EQ(AppNcsoapLinkEndpoint(&c, &r), row.returned);
        EXPECT_EQ(r.resultCode, row.resultCode);
        if (row.returned == 0)
        {
            EXPECT_STREQ(r.entity.entityID, "me");
            EXPECT_STREQ(r.entity.roomURL, "");
        }
    }
    // Only the 200 answer with the wrong element gets as far as this message; the 500 does not.
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "NcsoapResponsesLinkEndpointResponse() returned error!"),
              1u);
}

// The browser link GET against the stand-in's listeners.
TEST_F(AppNcsoapSignInTest, BrowserLinkGet)
{
    const std::string base = TestPathPrefix();
    // The code under test appends the page name to portalAddress, so the records below hold the
    // address without it.
    const std::string page = base + "/linkendpoint.ajax";
    // Matches by prefix because a recorded path includes the query. The result is a fresh copy
    // that covers the whole test so far, which is why the expected sizes grow from 1 to 3 and got
    // is fetched again after each call.
    auto requestsTo = [&](const std::string& listener)
    {
        std::vector<StandinRequest> out;
        for (const StandinRequest& r : standin_.Requests())
            if (r.path.rfind(page, 0) == 0 && r.listener == listener)
                out.push_back(r);
        return out;
    };
    LogCapture capture("all");
    ASSERT_TRUE(standin_.Script(page, {StandinAnswer().Body("linked")}));
    AppNcsoapContext c;
    // The context names no service here; the GET goes to the record's portalAddress.
    StandinContext(&c, address_, "");
    auto r = Cleared<AppNcsoapBrowserLinkRecord>();
    r.clientType = 6;
    std::strcpy(r.EID, "EID42");
    std::strcpy(r.applicationVersion, "TAG_9");
    std::strcpy(r.cookie, "JSESSIONID=cookie-value-77");
    const std::string http = "http://127.0.0.1:" + std::to_string(standin_.Port("http")) + base;
    std::strcpy(r.portalAddress, http.c_str());
    uint32_t status = 0;
    EXPECT_EQ(AppNcsoapBrowserBasedLinkEndpoint(&c, &r, &status), 0u);
    EXPECT_EQ(status, 200u);
    auto got = requestsTo("http");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "GET");
    // Fixes the order of the parameters as well as their values; clientType 6 is sent as its
    // letter U.
    EXPECT_EQ(got[0].path, page + "?id=EID42&version=TAG_9&clientType=U");
    EXPECT_EQ(got[0].Header("User-Agent"), "NabroDesktop");
    EXPECT_EQ(got[0].Header("Cookie"), "JSESSIONID=cookie-value-77");

    // A build tag with spaces and an identifier with query characters go encoded.
    std::strcpy(r.EID, "E&x=1 2");
    // In this URL blanks become %20 too, unlike in PercentEncodeText, which keeps them.
    std::strcpy(r.applicationVersion, "$Name: TAG_9 $");
    EXPECT_EQ(AppNcsoapBrowserBasedLinkEndpoint(&c, &r, &status), 0u);
    got = requestsTo("http");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].path,
              page + "?id=E%26x%3D1%202&version=%24Name%3A%20TAG_9%20%24&clientType=U");

    // An empty cookie does not stop the GET. It goes out without a Cookie header, and an
    // information line says so.
    r.cookie[0] = '\0';
    EXPECT_EQ(AppNcsoapBrowserBasedLinkEndpoint(&c, &r, &status), 0u);
    got = requestsTo("http");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(got[2].HasHeader("Cookie"));
    EXPECT_EQ(capture.Count(RUX_LOG_INFO, "cookie is not set"), 1u);
    // Counted after two GETs that sent this cookie, and over all log levels.
    EXPECT_EQ(CountAnyLevel(capture, "cookie-value-77"), 0u);

    const std::string missing = http + "/nowhere";
    std::strcpy(r.portalAddress, missing.c_str());
    // A 404 still counts as a GET that was carried out, so the return value is 0 and only status
    // tells the difference. It also leaves the one error line counted below.
    EXPECT_EQ(AppNcsoapBrowserBasedLinkEndpoint(&c, &r, &status), 0u);
    EXPECT_EQ(status, 404u);
    EXPECT_EQ(capture.CountLevel(RUX_LOG_ERROR), 1u);

    // Nothing listens on this port, so libcurl reports 7, could not connect. That is logged as a
    // warning, not as an error.
    const std::string refused = "http://127.0.0.1:" + std::to_string(RuxTestFreePort());
    std::strcpy(r.portalAddress, refused.c_str());
    EXPECT_EQ(AppNcsoapBrowserBasedLinkEndpoint(&c, &r, &status), 7u);
    EXPECT_EQ(capture.CountContaining(RUX_LOG_WARNING, "Got result code \""), 1u);
    // The proxy port has no listener either, so the code is again 7, but the warning now names the
    // proxy. This comes last because the setting stays in the context and would apply to any later
    // GET.
    AppNcsoapContextSetWebProxy(&c, "127.0.0.1", std::to_string(RuxTestFreePort()).c_str(), nullptr,
                                nullptr);
    EXPECT_EQ(AppNcsoapBrowserBasedLinkEndpoint(&c, &r, &status), 7u);
    EXPECT_EQ(capture.CountContaining(RUX_LOG_WARNING, ", while using Web Proxy 127.0.0.1"), 1u);
}

// Checks which server names are accepted and which redirects are followed, both by the call's
// result and by what reached each listener.
TEST_F(AppNcsoapSignInTest, BrowserLinkTlsAndRedirects)
{
    const std::string base = TestPathPrefix();
    const std::string https = "https://127.0.0.1:" + std::to_string(standin_.Port("https"));
    const std::string wrongName =
        "https://127.0.0.1:" + std::to_string(standin_.Port("https-wrongname"));
    const std::string http = "http://127.0.0.1:" + std::to_string(standin_.Port("http"));
    // Counts requests by listener, since the same path can arrive at several of them. The
    // comparison is added as 0 or 1.
    auto count = [&](const std::string& listener, const std::string& path)
    {
        size_t n = 0;
        for (const StandinRequest& q : standin_.Requests())
            n += q.listener == listener && q.path.rfind(path, 0) == 0;
        return n;
    };
    ASSERT_TRUE(standin_.Script(base + "/a/linkendpoint.ajax", {StandinAnswer()}));
    // Answers 204 so that a followed redirect can be told from a plain 200 and from the 302
    // itself.
    ASSERT_TRUE(standin_.Script(base + "/final", {StandinAnswer().Status(204)}));
    // The Location is a path without a host, so it stays on the same origin and is followed.
    ASSERT_TRUE(standin_.Script(base + "/same/linkendpoint.ajax",
                                {StandinAnswer().Status(302).Header("Location", base + "/final")}));
    ASSERT_TRUE(standin_.Script(
        base + "/other/linkendpoint.ajax",
        {StandinAnswer().Status(302).Header("Location", wrongName + base + "/final")}));
    ASSERT_TRUE(
        standin_.Script(base + "/plain/linkendpoint.ajax",
                        {StandinAnswer().Status(302).Header("Location", http + base + "/final")}));
    // Code 60 is libcurl's failed verification of the peer; no HTTP answer exists then, so status
    // is 0. Setting verifyPeer to 0 does not lift the check of the host name, which still gives
    // 60. A redirect that is not followed is no failure: the result is 0 and status is 302.
    struct Row
    {
        const char* name;
        std::string portal;
        uint8_t verifyPeer;
        uint32_t returned;
        uint32_t status;
    } rows[] = {
        {"test CA", https + base + "/a", 1, 0, 200},
        {"upper-case scheme",
         "HTTPS://127.0.0.1:" + std::to_string(standin_.Port("https")) + base + "/a", 1, 0, 200},
        {"wrong name", wrongName + base + "/a", 1, 60, 0},
        {"wrong name, peer unverified", wrongName + base + "/a", 0, 60, 0},
        {"same-origin redirect", https + base + "/same", 1, 0, 204},
        {"other-origin redirect", https + base + "/other", 1, 0, 302},
        {"redirect to plain http", https + base + "/plain", 1, 0, 302},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        AppNcsoapContext c;
        StandinContext(&c, address_, "");
        c.verifyPeer = row.verifyPeer;
        auto r = Cleared<AppNcsoapBrowserLinkRecord>();
        std::strcpy(r.EID, "E");
        std::strcpy(r.cookie, "S=1");
        std::strcpy(r.portalAddress, row.portal.c_str());
        // Begins at 0 in each row, so a status from the row before cannot leak into the check.
        uint32_t status = 0;
        EXPECT_EQ(AppNcsoapBrowserBasedLinkEndpoint(&c, &r, &status), row.returned);
        EXPECT_EQ(status, row.status);
    }
    // Only the same-origin row may reach the final page. The zeros below show that the other two
    // redirects sent nothing to their targets, and that the wrong-name connections ended before
    // any request.
    EXPECT_EQ(count("https", base + "/final"), 1u);
    EXPECT_EQ(count("https-wrongname", base), 0u);
    EXPECT_EQ(count("http", base), 0u);
}

// The GET's TLS floor against openssl s_server: TLS 1.2 with a forward-secret suite and TLS 1.3
// are accepted, TLS 1.1 is refused.
TEST_F(AppNcsoapSignInTest, BrowserLinkTlsFloor)
{
    // options are added to the common s_server arguments; an empty list leaves the protocol choice
    // to both sides. The TLS 1.1 row lowers the security level so that the server itself still
    // offers that version and the refusal comes from the client.
    struct Row
    {
        std::vector<std::string> options;
        bool accepted;
    } rows[] = {
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, true},
        {{}, true},
        {{"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.options.empty() ? "default" : row.options[0]);
        // A new port for each row, so a row cannot reach the server of the row before.
        const int port = RuxTestFreePort();
        // -www makes s_server answer a GET with a status page, which is where the 200 comes from.
        std::vector<std::string> argv = {
            "openssl", "s_server",        "-accept", "127.0.0.1:" + std::to_string(port),
            "-cert",   kPki + "/rsa.pem", "-key",    kPki + "/rsa.key",
            "-www",    "-quiet"};
        argv.insert(argv.end(), row.options.begin(), row.options.end());
        ChildProcess server(argv, testing::TempDir() + "/s_server-link.log");
        bool up = false;
        // Tries up to 100 times with 20 ms between, about two seconds, and stops at the first
        // success because the connection is tried before each sleep. Without the wait the GET
        // could run before the server listens and fail with 7.
        for (int i = 0; i < 100 && !(up = Connectable(port)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(up) << "s_server did not start";
        AppNcsoapContext c;
        StandinContext(&c, address_, "");
        uint32_t status = 0;
        // Calls the GET directly, as s_server has no link page and only the handshake matters
        // here.
        const uint32_t result = DoCurlHttpGet(
            &c, ("https://127.0.0.1:" + std::to_string(port) + "/").c_str(), &status, "S=1");
        // The refusal has to be the handshake error, 35. A certificate problem would give 60 and
        // fail the row.
        EXPECT_EQ(result, row.accepted ? 0u : static_cast<uint32_t>(CURLE_SSL_CONNECT_ERROR));
        EXPECT_EQ(status, row.accepted ? 200u : 0u);
    }
}

// Through tinyproxy with Basic proxy credentials: the stand-in records the GET, the proxy
// password stays out of the log.
TEST_F(AppNcsoapSignInTest, BrowserLinkThroughTinyproxy)
{
    const auto ports = PortalReadPorts(kProxiesDir + "/ports");
    ASSERT_FALSE(ReadFileText(kProxiesDir + "/ready").empty())
        << "the web-proxy fixture did not run";
    // Guards the at() call below, which would throw if the name were absent.
    ASSERT_TRUE(ports.count("tinyproxy"));
    const std::string page = TestPathPrefix() + "/linkendpoint.ajax";
    ASSERT_TRUE(standin_.Script(page, {StandinAnswer()}));
    LogCapture capture("all");
    AppNcsoapContext c;
    StandinContext(&c, address_, "");
    AppNcsoapContextSetWebProxy(&c, "127.0.0.1", std::to_string(ports.at("tinyproxy")).c_str(),
                                "user", "secret");
    auto r = Cleared<AppNcsoapBrowserLinkRecord>();
    std::strcpy(r.EID, "E5");
    std::strcpy(r.cookie, "S=1");
    // Plain http on purpose: the proxy then gets a GET with the full URL and can log it, whereas
    // https would pass through a CONNECT tunnel that hides the path.
    const std::string portal =
        "http://127.0.0.1:" + std::to_string(standin_.Port("http")) + TestPathPrefix();
    std::strcpy(r.portalAddress, portal.c_str());
    uint32_t status = 0;
    EXPECT_EQ(AppNcsoapBrowserBasedLinkEndpoint(&c, &r, &status), 0u);
    EXPECT_EQ(status, 200u);
    // The version was left empty and is still sent, as an empty parameter. The cleared record's
    // client type 0 gives M.
    const auto got = standin_.Requests(page + "?id=E5&version=&clientType=M");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Header("Cookie"), "S=1");
    EXPECT_EQ(CountAnyLevel(capture, "secret"), 0u);
    const std::string log = ReadFileText(kProxiesDir + "/tinyproxy/tinyproxy.log");
    EXPECT_NE(log.find("GET " + portal + "/linkendpoint.ajax?id=E5"), std::string::npos);
}
