// The portal exchange: context bounds, URL and security, the request properties on the wire
// against the portal stand-in (directly, over TLS with the test CA and through tinyproxy), the
// answers by status, the reading of answers and fault texts, the template helpers and the logged
// copies.
#include "AppNcsoapClient.h"

#include <atomic>
#include <cstring>
#include <set>
#include <sstream>

#include "AppNcsoapTesting.h"
#include "PortalSecretNames.h"
#include "RuxLogCapture.h"
#include "RuxTestFreePort.h"
#include "RuxTestPath.h"

namespace
{
RuxAllocator* A()
{
    return RuxAllocatorGetDefault();
}

std::string Str(const RuxString& s)
{
    return std::string(RuxStringCStr(&s), RuxStringLength(&s));
}

size_t CountAnyLevel(const LogCapture& capture, const std::string& text)
{
    size_t n = 0;
    for (uint32_t level = 0; level < RUX_LOG_NUM_LEVELS; ++level)
        n += capture.CountContaining(level, text);
    return n;
}

// One exchange through DoSoapRequest with texts of its own.
struct Exchange
{
    uint32_t result = 0;
    uint32_t status = 0;
    std::string body;
    std::string redirect;

    void Run(AppNcsoapContext* context, const char* action, const std::string& request,
             bool wantRedirect = false)
    {
        RuxString req, resp, redir;
        RuxStringConstructCStr(&req, request.c_str(), A());
        RuxStringConstructDefault(&resp, A());
        RuxStringConstructDefault(&redir, A());
        result =
            DoSoapRequest(context, action, &req, &resp, &status, wantRedirect ? &redir : nullptr);
        body = Str(resp);
        redirect = Str(redir);
        RuxStringDestruct(&redir);
        RuxStringDestruct(&resp);
        RuxStringDestruct(&req);
    }
};

const char kRequest[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<soapenv:Envelope "
    "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:user=\"http://portal.nabro.example/user\">\n<soapenv:Body>\n<user:LogInRequest>\n"
    "<user:password>hunter2-secret</user:password>\n</user:LogInRequest>\n</soapenv:Body>\n"
    "</soapenv:Envelope>\n";

class AppNcsoapExchangeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(UseCurlModule());
        ASSERT_TRUE(standin_.Ready()) << "the portal stand-in fixture did not run";
        prefix_ = TestPathPrefix();
    }
    // "<scheme>127.0.0.1:<port><prefix>/services/" of a listener.
    std::string Address(const char* listener, const char* scheme = nullptr) const
    {
        const std::string s =
            scheme ? scheme : (std::strcmp(listener, "http") ? "https://" : "http://");
        return s + "127.0.0.1:" + std::to_string(standin_.Port(listener)) + prefix_ + "/services/";
    }
    std::string ServicePath(const char* service) const { return prefix_ + "/services/" + service; }

    PortalStandin standin_{kStandinDir};
    std::string prefix_;
};
}  // namespace

// Every setter keeps its field's bound and turns null into an empty field; four nulls clear the
// proxy.
TEST(AppNcsoapContextTest, SettersBoundAndClear)
{
    ASSERT_TRUE(UseCurlModule());
    AppNcsoapContext c;
    const std::string longText(300, 'a');
    AppNcsoapContextConstruct(&c, A(), longText.c_str(), longText.c_str(), longText.c_str(),
                              longText.c_str(), longText.c_str(), longText.c_str(),
                              longText.c_str(), longText.c_str(), 1);
    EXPECT_EQ(std::strlen(c.portalAddress), 255u);
    EXPECT_EQ(std::strlen(c.servicePath), 255u);
    EXPECT_EQ(std::strlen(c.userName), 126u);
    EXPECT_EQ(std::strlen(c.password), 255u);
    EXPECT_EQ(std::strlen(c.webProxyAddress), 255u);
    EXPECT_EQ(std::strlen(c.webProxyPort), 255u);
    EXPECT_EQ(std::strlen(c.webProxyUserName), 126u);
    EXPECT_EQ(std::strlen(c.webProxyPassword), 255u);
    AppNcsoapContextSetServiceVersion(&c, longText.c_str());
    AppNcsoapContextSetPortalVersion(&c, longText.c_str());
    AppNcsoapContextSetCaFile(&c, longText.c_str());
    EXPECT_EQ(std::strlen(c.serviceVersion), 6u);
    EXPECT_EQ(std::strlen(c.portalVersion), 254u);
    EXPECT_EQ(std::strlen(c.caFile), 258u);

    AppNcsoapContextSetWebProxy(&c, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(c.webProxyAddress, "");
    EXPECT_STREQ(c.webProxyPort, "");
    EXPECT_STREQ(c.webProxyUserName, "");
    EXPECT_STREQ(c.webProxyPassword, "");
    AppNcsoapContextSetPortal(&c, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(c.portalAddress, "");
    EXPECT_STREQ(c.servicePath, "");
    EXPECT_STREQ(c.userName, "");
    EXPECT_STREQ(c.password, "");
    AppNcsoapContextSetServiceVersion(&c, nullptr);
    EXPECT_STREQ(c.serviceVersion, "");
}

// URL and security: schemes compare without case, a scheme-less address goes over TLS, the
// trailing "/" is added once.
TEST(AppNcsoapUrlTest, SchemeSecurityAndSlash)
{
    ASSERT_TRUE(UseCurlModule());
    struct Row
    {
        const char* address;
        const char* url;
        bool secure;
    } rows[] = {
        {"h/services/", "https://h/services/NabroPortalUserService", true},
        {"https://h/services/", "https://h/services/NabroPortalUserService", true},
        {"HTTPS://h/services/", "HTTPS://h/services/NabroPortalUserService", true},
        {"Https://h/services/", "Https://h/services/NabroPortalUserService", true},
        {"http://h/services/", "http://h/services/NabroPortalUserService", false},
        {"HTTP://h/services", "HTTP://h/services/NabroPortalUserService", false},
        {"https://h/services", "https://h/services/NabroPortalUserService", true},
        {"httpshost/services/", "https://httpshost/services/NabroPortalUserService", true},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.address);
        AppNcsoapContext c;
        AppNcsoapContextConstruct(&c, A(), r.address, "NabroPortalUserService", nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, 1);
        RuxString url;
        RuxStringConstructDefault(&url, A());
        bool secure = !r.secure;
        ASSERT_TRUE(AppNcsoapMakeUrl(&c, &url, &secure));
        EXPECT_EQ(Str(url), r.url);
        EXPECT_EQ(secure, r.secure);
        // A second exchange on the same context appends no other "/".
        ASSERT_TRUE(AppNcsoapMakeUrl(&c, &url, &secure));
        EXPECT_EQ(Str(url), r.url);
        RuxStringDestruct(&url);
    }
}

// The properties: credentials only when both are set, CAC only for the CAC service path, the proxy
// entries only when set, TLS entries only when secure.
TEST(AppNcsoapUrlTest, PropertiesTable)
{
    ASSERT_TRUE(UseCurlModule());
    struct Row
    {
        const char* servicePath;
        bool secure;
        bool cac;
    } rows[] = {{"NabroPortalCACService", true, true},
                {"NabroPortalCACServiceX", false, true},
                {"v1_1/NabroPortalCACService", true, false},
                {"NabroPortalUserService", false, false}};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.servicePath);
        AppNcsoapContext c;
        AppNcsoapContextConstruct(&c, A(), "https://h/services/", r.servicePath, "u", "p",
                                  "127.0.0.1", "3128", "pu", "pp", 0);
        AppNcsoapContextSetCaFile(&c, "/ca.pem");
        AppNcsoapContextSetCacCertificate(&c, "CERT");
        HttpProperties p;
        ASSERT_NE(HttpPropertiesConstruct(&p, A()), nullptr);
        RuxString credentials;
        RuxStringConstructCStr(&credentials, "u:p", A());
        ASSERT_TRUE(SetSoapRequestProperties(A(), &p, &c, "act", &credentials, r.secure));
        EXPECT_STREQ(HttpPropertiesGet(&p, "UserName"), "u");
        EXPECT_STREQ(HttpPropertiesGet(&p, "Password"), "p");
        EXPECT_STREQ(HttpPropertiesGet(&p, "UserPass"), "u:p");
        EXPECT_STREQ(HttpPropertiesGet(&p, "SoapAction"), "SOAPAction: \"act\"");
        EXPECT_STREQ(HttpPropertiesGet(&p, "User-Agent"), "NabroDesktop");
        EXPECT_EQ(HttpPropertiesGet(&p, "Cac") != nullptr, r.cac);
        EXPECT_EQ(HttpPropertiesGet(&p, "CacCertificate") != nullptr, r.cac);
        EXPECT_STREQ(HttpPropertiesGet(&p, "WebProxyAddress"), "127.0.0.1");
        EXPECT_STREQ(HttpPropertiesGet(&p, "WebProxyPort"), "3128");
        EXPECT_STREQ(HttpPropertiesGet(&p, "WebProxyAuthInfo"), "pu:pp");
        EXPECT_STREQ(HttpPropertiesGet(&p, "Connection"), r.secure ? "Secure" : "NonSecure");
        if (r.secure)
        {
            EXPECT_STREQ(HttpPropertiesGet(&p, "VerifyPeer"), "False");
            EXPECT_STREQ(HttpPropertiesGet(&p, "Certificate"), "/ca.pem");
        }
        else
        {
            EXPECT_EQ(HttpPropertiesGet(&p, "VerifyPeer"), nullptr);
            EXPECT_EQ(HttpPropertiesGet(&p, "Certificate"), nullptr);
        }
        RuxStringDestruct(&credentials);
        HttpPropertiesDestruct(&p);
    }
    // No proxy user: no proxy credentials; no proxy at all: no proxy entries.
    AppNcsoapContext c;
    AppNcsoapContextConstruct(&c, A(), "https://h/", "NabroPortalUserService", "", "", "", "", "",
                              "", 1);
    HttpProperties p;
    ASSERT_NE(HttpPropertiesConstruct(&p, A()), nullptr);
    RuxString empty;
    RuxStringConstructDefault(&empty, A());
    ASSERT_TRUE(SetSoapRequestProperties(A(), &p, &c, "a", &empty, true));
    EXPECT_EQ(HttpPropertiesGet(&p, "WebProxyAddress"), nullptr);
    EXPECT_EQ(HttpPropertiesGet(&p, "WebProxyPort"), nullptr);
    EXPECT_EQ(HttpPropertiesGet(&p, "WebProxyAuthInfo"), nullptr);
    EXPECT_STREQ(HttpPropertiesGet(&p, "VerifyPeer"), "True");
    RuxStringDestruct(&empty);
    HttpPropertiesDestruct(&p);
}

// The request on the wire: POST with the SOAP headers, Basic only with both credentials (RFC 7617
// section 2's example), the warning once for credentials over plain HTTP, the logged copies.
TEST_F(AppNcsoapExchangeTest, RequestOnTheWire)
{
    const std::string path = ServicePath("NabroPortalUserService");
    ASSERT_TRUE(standin_.Script(
        path, {StandinAnswer().Body(PortalEnvelope("<ns:LogInResponse><ns:pak>pak-secret</ns:pak>"
                                                   "</ns:LogInResponse>"))}));
    LogCapture capture("all");
    AppNcsoapContext c;
    StandinContext(&c, Address("http"), "NabroPortalUserService", "Aladdin", "open sesame");
    Exchange x;
    x.Run(&c, "logInInput", kRequest);
    EXPECT_EQ(x.result, 0u);
    EXPECT_EQ(x.status, 200u);
    EXPECT_NE(x.body.find("pak-secret"), std::string::npos);
    // Once per context.
    x.Run(&c, "logInInput", kRequest);
    // A user name with an empty password sends no credentials.
    AppNcsoapContext noPassword;
    StandinContext(&noPassword, Address("http"), "NabroPortalUserService", "Aladdin", "");
    x.Run(&noPassword, "logInInput", kRequest);
    EXPECT_EQ(x.status, 200u);

    const auto requests = standin_.Requests(path);
    ASSERT_EQ(requests.size(), 3u);
    const StandinRequest& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.Header("SOAPAction"), "\"logInInput\"");
    EXPECT_EQ(r.Header("Content-Type"), "text/xml;charset=UTF-8");
    EXPECT_EQ(r.Header("User-Agent"), "NabroDesktop");
    EXPECT_EQ(r.Header("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(r.body, kRequest);
    EXPECT_EQ(requests[1].Header("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_FALSE(requests[2].HasHeader("Authorization"));
    EXPECT_EQ(
        capture.Count(RUX_LOG_WARNING, "Sending credentials over unencrypted HTTP to 127.0.0.1:" +
                                           std::to_string(standin_.Port("http"))),
        1u);

    // The logged copies: the URL, the texts, the secrets masked.
    const std::string url = Address("http") + "NabroPortalUserService";
    const auto sent = capture.Messages(RUX_LOG_SENT, "URL = " + url + " data to send:\n");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_NE(sent[0].find("<user:password>***</user:password>"), std::string::npos) << sent[0];
    const auto received = capture.Messages(RUX_LOG_RECEIVED, "URL = " + url + " data received:\n");
    ASSERT_EQ(received.size(), 3u);
    EXPECT_NE(received[0].find("<ns:pak>***</ns:pak>"), std::string::npos) << received[0];
    EXPECT_EQ(capture.Count(RUX_LOG_DEBUG,
                            "sent request with URL = " + url +
                                " custom HTTP header = logInInput HTTP response code = 200 Plugin "
                                "response code = 0"),
              3u);
    for (const char* secret : {"hunter2-secret", "pak-secret", "open sesame", "QWxhZGRpbjpv"})
        EXPECT_EQ(CountAnyLevel(capture, secret), 0u) << secret;
}

// "Cac" and "CacCertificate" reach the plug-in only for the CAC service path: the plug-in then
// presents the certificate text, which the stand-in cannot see, so the properties are checked
// through what DoSoapRequest hands on (the table above) and here only that both paths exchange.
// The answers by status: 302 fills the redirect text, 500 logs both copies, a refused connection
// gives the plug-in's code and status 0.
TEST_F(AppNcsoapExchangeTest, AnswersByStatus)
{
    const std::string moved = ServicePath("moved");
    ASSERT_TRUE(standin_.Script(
        moved, {StandinAnswer().Status(302).Header("Location", "https://elsewhere.example/p")}));
    const std::string broken = ServicePath("broken");
    ASSERT_TRUE(standin_.Script(
        broken, {StandinAnswer().Status(500).Body(PortalFault("pin 4321 GeneralFault", ""))}));
    LogCapture capture("all");
    AppNcsoapContext c;
    StandinContext(&c, Address("http"), "moved");
    Exchange x;
    x.Run(&c, "a", kRequest, true);
    EXPECT_EQ(x.status, 302u);
    EXPECT_EQ(x.redirect, "https://elsewhere.example/p");
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "Soap Request a failed, result code 302"), 1u);

    AppNcsoapContextSetServicePath(&c, "broken");
    x.Run(&c, "b", kRequest);
    EXPECT_EQ(x.status, 500u);
    EXPECT_EQ(x.result, 0u);
    // Ours and the plug-in's own pair, masked alike.
    const auto onRequest = capture.Messages(RUX_LOG_ERROR, "on request: <?xml");
    ASSERT_EQ(onRequest.size(), 2u);
    for (const std::string& line : onRequest)
    {
        EXPECT_NE(line.find("<user:password>***</user:password>"), std::string::npos) << line;
        EXPECT_EQ(line.back(), ' ');
    }
    const auto returned = capture.Messages(RUX_LOG_ERROR, "server returned: <?xml");
    ASSERT_EQ(returned.size(), 2u);
    EXPECT_NE(returned[0].find("GeneralFault"), std::string::npos);

    // Nobody listens on a port that was free a moment ago.
    AppNcsoapContext refused;
    StandinContext(&refused, "http://127.0.0.1:" + std::to_string(RuxTestFreePort()) + "/services/",
                   "NabroPortalUserService");
    x.Run(&refused, "c", kRequest);
    EXPECT_EQ(x.result, 7u);  // CURLE_COULDNT_CONNECT
    EXPECT_EQ(x.status, 0u);
    EXPECT_EQ(CountAnyLevel(capture, "hunter2-secret"), 0u);
}

// Over HTTPS the test CA verifies the stand-in; an untrusted certificate fails with the plug-in's
// code 60; a scheme-less address reaches the HTTPS listener; "HTTPS://" in capitals is TLS too.
TEST_F(AppNcsoapExchangeTest, TlsAndSchemes)
{
    const std::string path = ServicePath("NabroPortalUserService");
    ASSERT_TRUE(standin_.Script(path, {StandinAnswer().Body("<tls/>")}));
    Exchange x;
    for (const char* scheme : {"https://", "HTTPS://", ""})
    {
        SCOPED_TRACE(scheme);
        AppNcsoapContext c;
        StandinContext(&c, Address("https", scheme), "NabroPortalUserService", "u", "p");
        x.Run(&c, "a", kRequest);
        EXPECT_EQ(x.result, 0u);
        EXPECT_EQ(x.status, 200u);
        EXPECT_EQ(x.body, "<tls/>");
    }
    const auto requests = standin_.Requests(path);
    ASSERT_GE(requests.size(), 3u);
    for (const StandinRequest& r : requests)
    {
        EXPECT_EQ(r.listener, "https");
        EXPECT_EQ(r.Header("Authorization"), "Basic dTpw");
    }

    // Verify-peer 0 reaches the plug-in as "VerifyPeer" "False"; without a stored exception
    // naming the host's certificate the plug-in lets nothing through, not even a chain the CA
    // file would have verified.
    AppNcsoapContext unverified;
    StandinContext(&unverified, Address("https"), "NabroPortalUserService");
    unverified.verifyPeer = 0;
    x.Run(&unverified, "a", kRequest);
    EXPECT_EQ(x.result, 60u);

    const std::string unknownPath = ServicePath("NabroPortalGuestService");
    ASSERT_TRUE(standin_.Script(unknownPath, {StandinAnswer().Body("<never/>")}));
    AppNcsoapContext unknown;
    StandinContext(&unknown, Address("https-unknown"), "NabroPortalGuestService");
    x.Run(&unknown, "a", kRequest);
    EXPECT_EQ(x.result, 60u);  // CURLE_PEER_FAILED_VERIFICATION
    EXPECT_EQ(x.status, 0u);
    EXPECT_TRUE(standin_.Requests(unknownPath).empty());
}

// Through tinyproxy with Basic proxy credentials: the stand-in is reached, and for HTTPS the
// proxy's log shows the CONNECT.
TEST_F(AppNcsoapExchangeTest, ThroughTinyproxy)
{
    const auto ports = PortalReadPorts(kProxiesDir + "/ports");
    ASSERT_FALSE(ReadFileText(kProxiesDir + "/ready").empty())
        << "the web-proxy fixture did not run";
    ASSERT_TRUE(ports.count("tinyproxy"));
    const std::string path = ServicePath("NabroPortalUserService");
    ASSERT_TRUE(standin_.Script(path, {StandinAnswer().Body("<proxied/>")}));
    const std::string port = std::to_string(ports.at("tinyproxy"));
    Exchange x;
    for (const char* listener : {"http", "https"})
    {
        SCOPED_TRACE(listener);
        AppNcsoapContext c;
        StandinContext(&c, Address(listener), "NabroPortalUserService");
        AppNcsoapContextSetWebProxy(&c, "127.0.0.1", port.c_str(), "user", "secret");
        LogCapture capture("all");
        x.Run(&c, "a", kRequest);
        EXPECT_EQ(x.result, 0u);
        EXPECT_EQ(x.status, 200u);
        EXPECT_EQ(x.body, "<proxied/>");
        EXPECT_EQ(CountAnyLevel(capture, "secret"), 0u);
    }
    EXPECT_EQ(standin_.Requests(path).size(), 2u);
    const std::string log = ReadFileText(kProxiesDir + "/tinyproxy/tinyproxy.log");
    EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(standin_.Port("https"))),
              std::string::npos);
}

// ParseResponse: no text, a text that is no envelope, an envelope.
TEST(AppNcsoapParseTest, ParseResponse)
{
    ASSERT_TRUE(UseCurlModule());
    LogCapture capture("all");
    NcsoapResponseBody* envelope = reinterpret_cast<NcsoapResponseBody*>(1);
    EXPECT_FALSE(ParseResponse(nullptr, &envelope, A()));
    EXPECT_EQ(envelope, nullptr);
    EXPECT_FALSE(ParseResponse("", &envelope, A()));
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "no data to parse!"), 2u);
    EXPECT_FALSE(ParseResponse("<html><body>Not Found</body></html>", &envelope, A()));
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "NcsoapResponseBodyCreateFromXml() returned error!"),
              1u);
    ASSERT_TRUE(ParseResponse(PortalFault("Room is full", "GeneralFault").c_str(), &envelope, A()));
    EXPECT_STREQ(AppNcsoapFaultString(envelope), "Room is full");
    NcsoapResponseBodyDelete(envelope);
}

// Every rule of the fault-text table, the first rule winning, and a text of no rule.
TEST(AppNcsoapParseTest, FaultStringTable)
{
    ASSERT_TRUE(UseCurlModule());
    struct Row
    {
        const char* text;
        int32_t result;
    } rows[] = {
        {"x WrongPinFault", 1004},
        {"Wrong PIN given", 1004},
        {"ConferenceLockedFault", 1005},
        {"GeneralFault", 1007},
        {"Operation not found", 500},
        {"InvalidArgumentFault", 1008},
        {"Extension is invalid", 1024},
        {"Status of invited member is not Online", 1009},
        {"You are not an owner of room", 1010},
        {"Unexpected subelement x", 1012},
        {"RoomDisabledFault", 1006},
        {"The endpoint reference (EPR) for the operation not found", 1013},
        {"Failed to place Direct Call", 1014},
        {"UserNotFoundFaultException", 1011},
        {"User not found", 1011},
        {"Federation not allowed for this tenant", 1015},
        {"All Lines in use", 1016},
        {"All Ports in use, please try later", 1016},
        {"EndpointNotBoundFault", 1019},
        {"Endpoint not bound to the user requesting the operation", 1019},
        {"Room is full", 1021},
        {"invalid.room", 1026},
        {"an invalid room", 1026},
        {"Invalid room", 1026},
        {"GeneralFault: Room is full", 1007},
        {"room is full", 1001},
    };
    LogCapture capture("all");
    for (const Row& r : rows)
    {
        int32_t result = 1001;
        GetResultFromFaultString(r.text, &result);
        EXPECT_EQ(result, r.result) << r.text;
    }
    EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "Cannot parse fault string 'room is full' !!"), 1u);
    EXPECT_EQ(capture.CountContaining(RUX_LOG_ERROR, "Cannot parse fault string"), 1u);
}

// Templates: the five entities, the versioned namespace, the openers of the service table.
TEST(AppNcsoapTemplateTest, EscapeAndEnvelope)
{
    ASSERT_TRUE(UseCurlModule());
    RuxString out;
    RuxStringConstructDefault(&out, A());
    ASSERT_TRUE(AppNcsoapEscapeAppend(&out, "a&<>\"'b"));
    EXPECT_EQ(Str(out), "a&amp;&lt;&gt;&quot;&apos;b");
    RuxStringDestruct(&out);

    char opener[512];
    AppNcsoapEnvelopeOpener("user", opener);
    EXPECT_STREQ(opener,
                 "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                 "xmlns:user=\"http://portal.nabro.example/user\">");
    char buffer[512];
    AddServiceVersionToEnvelope("", opener, buffer);
    EXPECT_STREQ(buffer, opener);
    AddServiceVersionToEnvelope(nullptr, opener, buffer);
    EXPECT_STREQ(buffer, opener);
    AddServiceVersionToEnvelope("v1_1", opener, buffer);
    EXPECT_STREQ(buffer,
                 "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                 "xmlns:user=\"http://portal.nabro.example/user/v1_1\">");
    AppNcsoapEnvelopeOpener("des", opener);
    EXPECT_NE(std::strstr(opener, "xmlns:des=\"http://ws.nabro.example/desktop\">"), nullptr);
    AppNcsoapEnvelopeOpener("nothing", opener);
    EXPECT_STREQ(opener, "");
}

// The generated secret names are exactly the element names of the two portal vocabularies, as
// python's xml.etree reads them, that contain one of the six texts in any case.
TEST(AppNcsoapSecretNamesTest, GeneratedListMatchesSchemas)
{
    const std::string out = testing::TempDir() + "/secret-names.txt";
    const char* script =
        "import sys, xml.etree.ElementTree as E\n"
        "ns = '{http://www.w3.org/2001/XMLSchema}element'\n"
        "names = set()\n"
        "for f in sys.argv[1:]:\n"
        "    for e in E.parse(f).iter(ns):\n"
        "        n = e.get('name')\n"
        "        if n and any(t in n.lower() for t in "
        "('pin','password','token','key','pak','url')):\n"
        "            names.add(n)\n"
        "print('\\n'.join(sorted(names)))\n";
    ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c", script,
                          RuxTestPath(NCSOAP_SCHEMA_DIR "/NcsoapRequests.xsd"),
                          RuxTestPath(NCSOAP_SCHEMA_DIR "/NcsoapResponses.xsd")},
                         out),
              0);
    std::set<std::string> expected;
    std::istringstream lines(ReadFileText(out));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            expected.insert(line);
    std::set<std::string> generated;
    for (const char* const* n = kPortalSecretElementNames; *n; ++n) generated.insert(*n);
    EXPECT_GT(expected.size(), 20u);
    EXPECT_EQ(generated, expected);
    EXPECT_TRUE(generated.count("roomURL") && generated.count("moderatorURL") &&
                generated.count("authToken") && generated.count("pak2"));
}
