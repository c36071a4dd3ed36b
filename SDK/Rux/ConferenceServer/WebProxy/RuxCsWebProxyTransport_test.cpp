/*
 * Drives a web-proxy transport stacked on a TCP transport and checks what reaches the receiver,
 * the log and the wire. ProxySetup builds that stack on a running loop, and the tests go through
 * it: connect, send while the exchange is under way, wait for the completion, then compare the
 * bytes received. The far side is either an external proxy whose port is looked up in g_ports, or
 * one of two small proxies that run on a thread of their own on loopback. RuxCsWebProxyInitialize
 * has to come before all of this, so a global test environment calls it ahead of the first test. A
 * log capture counts from its construction, so each test opens one before the step whose lines it
 * counts.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxCsUtils.h"
#include "RuxCsWebProxy.h"
#include "RuxCsWebProxyInternal.h"
#include "RuxLogCapture.h"
#include "RuxTcpTransport.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"
#include "RuxTestPath.h"
#include "RuxTextHelpers.h"
#include "RuxTransportReceiverTesting.h"

// The tunnel end to end over the TCP transport: through squid, tinyproxy, stunnel and the
// verifying NTLM proxy (started once for the program by the CTest fixture RuxCsWebProxyPeers), and
// through a scripted proxy inside the test for the exact bytes on the wire.
namespace
{
const std::string kPeers = RuxTestPath(RUX_CS_WEB_PROXY_PEERS_DIR);
const std::string kPki = RuxTestPath(RUX_CS_TLS_PKI_DIR);

// Filled once by SetUpTestSuite from "name=port" lines. Reading a name that is not there through
// operator[] yields port 0, not an error.
std::map<std::string, int> g_ports;

// Wraps the whole run, not one suite: the authentication-rounds test at the end uses no fixture
// and still needs the library initialised.
class WebProxyEnvironment : public testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxCsWebProxyInitialize()); }
    void TearDown() override { RuxCsWebProxyUninitialize(); }
};
// The initialiser runs before main, so the environment is registered before any test starts.
// GoogleTest takes ownership of the object; it must not be deleted here.
const auto* const g_environment = testing::AddGlobalTestEnvironment(new WebProxyEnvironment);

// The peers' ports, read once; their absence fails every test of the suite.
class RuxCsWebProxyTransportTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A repeated run of the suite in one process keeps the ports already read.
        if (!g_ports.empty())
            return;
        const std::string ports = ReadFileText(kPeers + "/ports");
        size_t pos = 0;
        while (pos < ports.size())
        {
            // With "echo=7001\nx=5", the first pass finds end = 9 and eq = 4, stores "echo" ->
            // 7001 and continues at position 10.
            const size_t end = ports.find('\n', pos);
            // Without a final newline end is npos; the count is then huge and substr cuts it at
            // the end of the text.
            const std::string line = ports.substr(pos, end - pos);
            const size_t eq = line.find('=');
            // Lines without '=' are skipped. Text after '=' that is no number makes std::stoi
            // throw.
            if (eq != std::string::npos)
                g_ports[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
            // npos + 1 would wrap to 0 and start the file again, so the last line without a
            // newline ends the loop explicitly.
            pos = end == std::string::npos ? ports.size() : end + 1;
        }
    }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test tries to reach a
        // proxy that is not up.
        ASSERT_FALSE(ReadFileText(kPeers + "/ready").empty() || g_ports.size() < 10)
            << "the peers are started by the CTest fixture RuxCsWebProxyPeers (webproxy-peers.sh)";
    }
};

std::string Proxy(const std::string& name)
{
    return "127.0.0.1:" + std::to_string(g_ports[name]);
}

// Owns a RuxString for the length of a scope, so that calls taking const RuxString* can be given
// text from a std::string.
struct String
{
    RuxString s;
    explicit String(const std::string& text)
    {
        RuxStringConstructCStrLen(&s, text.data(), text.size(), RuxAllocatorGetDefault());
    }
    ~String() { RuxStringDestruct(&s); }
    // Makes &address an argument of type const RuxString* directly. The address of the wrapper
    // itself would need std::addressof.
    const RuxString* operator&() const { return &s; }
};

// Lines come out grouped by level, not in the order they were logged; use it to search or to
// explain a failure, not to check a sequence.
std::string Dump(const LogCapture& log)
{
    std::string all;
    for (uint32_t level = RUX_LOG_FATAL; level <= RUX_LOG_DEBUG; ++level)
        for (const std::string& line : log.Messages(level, "")) all += line + "\n";
    return all;
}

// The constructor's defaults let table rows name only address and credentials, which means no TLS
// and no CA list.
struct ProxyConfig
{
    ProxyConfig(std::string p, std::string a, bool t = false, std::string ca = "")
        : proxy(std::move(p)), auth(std::move(a)), tls(t), caList(std::move(ca))
    {
    }
    std::string proxy;  // "host:port"
    std::string auth;   // "" for none
    bool tls;
    std::string caList;  // PKI name, "" for none
};

// A web-proxy transport over TCP on a running loop, with one client or listening socket.
struct ProxySetup
{
    // Declared first so that it is destroyed last, after everything that runs on its engine.
    TestLoop loop;
    RuxTcpTransport tcp;
    RuxCsWebProxyTransport proxy;
    // False after a refused construction, which one test expects. The destructor then leaves the
    // proxy alone, and transport must not be used.
    bool constructed = false;
    RuxTransport* transport = nullptr;
    RuxTransportSocket* socket = nullptr;
    RecordingReceiver receiver;
    // The destructor destroys what is listed here. A test that destroys a connection itself has to
    // take it out of the list, or it would be destroyed twice.
    std::vector<RuxTransportConnection*> connections;

    // Uses EXPECT because fatal assertions cannot be used in a constructor. A failed proxy
    // construction is only recorded in constructed, for the test to judge.
    explicit ProxySetup(const ProxyConfig& config)
    {
        EXPECT_TRUE(loop.ok);
        EXPECT_NE(RuxTcpTransportConstruct(&tcp, loop.Engine(), RuxAllocatorGetDefault()), nullptr);
        const String address(config.proxy);
        const String auth(config.auth);
        // "ca" becomes kPki + "/ca.pem". With an empty name the path is not used: the call below
        // gets a null pointer, and likewise for empty credentials.
        const String ca(config.caList.empty() ? "" : kPki + "/" + config.caList + ".pem");
        constructed =
            RuxCsWebProxyTransportConstruct(&proxy, nullptr, RuxTcpTransportGetTransport(&tcp),
                                            config.tls, config.caList.empty() ? nullptr : &ca,
                                            &address, config.auth.empty() ? nullptr : &auth,
                                            RuxAllocatorGetDefault()) != nullptr;
        transport = RuxCsWebProxyTransportGetTransport(&proxy);
    }
    // Tears down from the top: connections, their socket, the loop, then the proxy transport
    // before the TCP transport it was built on.
    ~ProxySetup()
    {
        for (RuxTransportConnection* c : connections)
            RuxTransportSocketDestroyConnection(socket, c);
        if (socket != nullptr)
        {
            RuxTransportSocketStop(socket);
            RuxTransportDestroySocket(transport, socket);
        }
        // Stopped before the transports go, so that no callback from the loop can run into a
        // destructed one.
        RuxSocketTimerLoopStop(&loop.loop);
        if (constructed)
            RuxCsWebProxyTransportDestruct(&proxy);
        RuxTcpTransportDestruct(&tcp);
    }
    // Without an address the socket gets the transport's default one, which is enough for outgoing
    // connections; a listening socket needs "host:port". Returns null when creation fails, while a
    // failed start is recorded as a test failure and the socket is still kept.
    RuxTransportSocket* MakeSocket(const std::string& local = "")
    {
        RuxTransportAddress address;
        if (local.empty())
            EXPECT_NE(RuxTransportAddressConstructDefault(&address, transport), nullptr);
        else
            EXPECT_NE(RuxTransportAddressConstructFromString(&address, transport, local.c_str(),
                                                             local.size()),
                      nullptr);
        socket = RuxTransportCreateSocket(transport, &address);
        RuxTransportAddressDestruct(&address);
        if (socket != nullptr)
        {
            EXPECT_TRUE(RuxTransportSocketStart(socket, receiver.Get()));
        }
        return socket;
    }
    // Returns as soon as the attempt has begun; the outcome comes later through the receiver, so
    // follow it with WaitCompletes. Null means that the destination was refused at once, and
    // nothing is added to connections then.
    RuxTransportConnection* Connect(const std::string& destination)
    {
        // The first call creates the socket and later calls reuse it, so that all connections of a
        // setup share one transport and what it has remembered.
        if (socket == nullptr && MakeSocket() == nullptr)
            return nullptr;
        RuxTransportAddress remote;
        EXPECT_NE(RuxTransportAddressConstructFromString(&remote, transport, destination.c_str(),
                                                         destination.size()),
                  nullptr);
        int32_t status = -1;
        RuxTransportConnection* c =
            RuxTransportSocketCreateConnection(socket, &remote, nullptr, &status);
        RuxTransportAddressDestruct(&remote);
        if (c != nullptr)
        {
            EXPECT_EQ(status, RUX_TRANSPORT_CONNECTION_CONNECTING);
            connections.push_back(c);
        }
        return c;
    }
    // Counts completions since the setup was made, failed ones included: a test waits for 1 after
    // its first connection and for 2 after its second.
    bool WaitCompletes(size_t n)
    {
        return RuxTestWaitFor([&] { return receiver.CompleteCount() >= n; }, 10000);
    }
    // Gives false both for a failed connection and for one that has not completed yet, so it means
    // something only after WaitCompletes(i + 1).
    bool Completed(size_t i) const
    {
        return receiver.With([&]
                             { return receiver.completes.size() > i && receiver.completes[i]; });
    }
    // Compares everything received so far, so a surplus or repeated byte keeps it from succeeding
    // just as a missing one does.
    bool WaitData(const std::string& expected)
    {
        return RuxTestWaitFor([&] { return receiver.Data() == expected; }, 10000);
    }
};

// True means that the transport took the bytes, not that they have arrived; before the tunnel
// opens they are queued.
bool Send(RuxTransportConnection* c, const std::string& text)
{
    return RuxTransportConnectionSend(c, text.data(), text.size());
}

std::string Base64(const std::string& text)
{
    std::string out(RUX_BASE64_ENCODED_SIZE(text.size()), '\0');
    RuxBase64Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out.data());
    // The buffer is sized by the macro and may be longer than the text, so it is cut at the first
    // NUL. Base64 text holds none itself, and a std::string always ends in one, which bounds
    // strlen.
    out.resize(strlen(out.c_str()));
    return out;
}

// A TCP listener on 127.0.0.1 played by the test: answers the first request's header with a
// scripted reply in one write, then keeps everything else it reads.
struct ScriptedProxy
{
    int listener = -1;
    int port = 0;
    std::string reply;
    mutable std::mutex mutex;  // request and after: written by the server thread
    std::string request;       // the header up to its empty line
    std::string after;         // everything read after it
    // Set after the client's connection has been closed; from then on after no longer changes. It
    // stays false if no client ever came.
    std::atomic<bool> done{false};
    // While held, the reply waits (at most 10 s) until it is released: what the client does
    // during the exchange then comes before the reply whatever the machine's load.
    std::atomic<bool> held{false};
    std::thread thread;

    explicit ScriptedProxy(std::string scripted, bool hold = false)
        : reply(std::move(scripted)), held(hold)
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, so the system picks a free one and getsockname
        // reads it back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        listen(listener, 4);
        // Started after listen, so a client can connect as soon as the constructor returns, even
        // before the thread runs.
        thread = std::thread([this] { Serve(); });
    }
    ~ScriptedProxy()
    {
        // Wakes a thread still waiting for its first client, so that join need not sit out the 10
        // s. With a client connected, join waits until that client closes or stays silent for 2 s.
        shutdown(listener, SHUT_RDWR);
        close(listener);
        thread.join();
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    std::string Request() const
    {
        std::lock_guard lock(mutex);
        return request;
    }
    std::string After() const
    {
        std::lock_guard lock(mutex);
        return after;
    }
    // Serves a single connection from start to end, on the server thread. Later clients stay in
    // the listen queue and get no answer.
    void Serve()
    {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            return;
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            return;
        std::string in;
        char buffer[4096];
        bool answered = false;
        for (;;)
        {
            // Two seconds without input or end of stream count as the end of the conversation.
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, 2000) != 1)
                break;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            in.append(buffer, static_cast<size_t>(n));
            // Searches all input gathered so far, so a header split over several reads is still
            // found.
            if (!answered && in.find("\r\n\r\n") != std::string::npos)
            {
                // The 4 takes in the empty line. From "CONNECT a:1 HTTP/1.0\r\n\r\nearly", request
                // gets everything up to the empty line and in keeps "early", which goes to after
                // below.
                const size_t end = in.find("\r\n\r\n") + 4;
                std::lock_guard lock(mutex);
                request = in.substr(0, end);
                in.erase(0, end);
                answered = true;
                // The mutex stays locked through this wait and the write, so Request() and After()
                // block until the reply is out.
                for (int waited = 0; held.load() && waited < 10000; ++waited)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (write(fd, reply.data(), reply.size()) < 0)
                    break;
            }
            // Also runs in the pass that answered, so bytes that arrived together with the header
            // are kept.
            if (answered)
            {
                std::lock_guard lock(mutex);
                after += in;
                in.clear();
            }
        }
        close(fd);
        done = true;
    }
};

// The password, authentication text, its Base64 and NTLM messages must be nowhere in the log.
void ExpectNoSecrets(const LogCapture& log, const std::vector<std::string>& secrets)
{
    const std::string all = Dump(log);
    // An empty entry would be found in any text and fail the check, so callers list non-empty
    // secrets.
    for (const std::string& s : secrets)
        EXPECT_EQ(all.find(s), std::string::npos) << "secret in the log: " << s;
    // Any NTLM message in Base64 starts so; NTOWFv1 of "Password" in hex.
    EXPECT_EQ(all.find("TlRMTVNT"), std::string::npos);
    EXPECT_EQ(all.find("a4f49c406510bdca"), std::string::npos);
}

struct EndToEnd
{
    const char* what;
    ProxyConfig config;
    // The value expected from connect-complete: true for an open tunnel, false for a refusal.
    bool opens;
    const char* error;  // a line (ERROR, WARNING or INFO) the row must log once, or ""
};

// Through the real proxies; data sent before the tunnel opens reaches the echo first.
TEST_F(RuxCsWebProxyTransportTest, ThroughRealProxies)
{
    const EndToEnd rows[] = {
        {"squid without authentication", {Proxy("squid-none"), ""}, true, ""},
        {"squid Basic, password holding a colon", {Proxy("squid-basic"), "user:pa:ss"}, true, ""},
        {"squid Basic, domain and backslash sent as given",
         {Proxy("squid-basic"), "DOM\\user:pa:ss"},
         true,
         ""},
        {"tinyproxy Basic, closes after its 407", {Proxy("tinyproxy"), "user:secret"}, true, ""},
        {"squid NTLM", {Proxy("squid-ntlm"), "DOM\\user:Password"}, true, ""},
        {"squid offering Basic first gets NTLM",
         {Proxy("squid-both"), "user:pa:ss"},
         true,
         "trying authentication scheme 3"},
        {"verifying proxy, right password", {Proxy("verify-ess"), "DOM\\user:Password"}, true, ""},
        {"verifying proxy, wrong password",
         {Proxy("verify-ess"), "DOM\\user:Wrong"},
         false,
         "ProxyReceiverProcessData: Authentication attempted caused unexpected authentication "
         "request for same scheme, aborting."},
        {"verifying proxy without extended session security",
         {Proxy("verify-noess"), "DOM\\user:Password"},
         false,
         "NTLM challenge without extended session security refused: LMv1 and NTv1 responses are "
         "not sent"},
        {"squid Basic refused twice",
         {Proxy("squid-basic"), "user:wrong"},
         false,
         "ProxyReceiverProcessData: Authentication attempted caused unexpected authentication "
         "request for same scheme, aborting."},
        {"TLS to squid with the test CA", {Proxy("stunnel"), "user:pa:ss", true, "ca"}, true, ""},
        {"TLS to squid without a CA list", {Proxy("stunnel"), "user:pa:ss", true, ""}, false, ""},
        {"TLS to a certificate not naming 127.0.0.1",
         {Proxy("stunnel-wrongname"), "user:pa:ss", true, "ca"},
         false,
         ""},
    };
    // The echo peer returns what it gets, so received data shows that both directions of the
    // tunnel work.
    const std::string echo = "127.0.0.1:" + std::to_string(g_ports["echo"]);
    // Spans all rows for the search for secrets at the end, while rowLog starts afresh in each row
    // so that its count of 1 concerns that row alone.
    LogCapture log("debug");
    for (const EndToEnd& row : rows)
    {
        LogCapture rowLog("debug");
        ProxySetup setup(row.config);
        ASSERT_TRUE(setup.constructed) << row.what;
        RuxTransportConnection* c = setup.Connect(echo);
        ASSERT_NE(c, nullptr) << row.what;
        // Queued while the tunnel is being set up; a row whose set-up fails may have failed
        // already (a quick refusal against a slow sender) and refuses the data then.
        const bool queued = Send(c, "queued-first|");
        EXPECT_TRUE(queued || !row.opens) << row.what;
        ASSERT_TRUE(setup.WaitCompletes(1)) << row.what << "\n" << Dump(rowLog);
        EXPECT_EQ(setup.Completed(0), row.opens) << row.what << "\n" << Dump(rowLog);
        if (row.error[0] != '\0')
        {
            // Adds up three levels: the line must appear once in total, whichever of them it was
            // logged at.
            EXPECT_EQ(rowLog.CountContaining(RUX_LOG_ERROR, row.error) +
                          rowLog.CountContaining(RUX_LOG_WARNING, row.error) +
                          rowLog.CountContaining(RUX_LOG_INFO, row.error),
                      1u)
                << row.what << "\n"
                << Dump(rowLog);
        }
        if (!row.opens)
            continue;
        EXPECT_TRUE(Send(c, "after-open")) << row.what;
        // The bytes queued during the exchange must come out ahead of those sent after it, with
        // nothing lost between them.
        EXPECT_TRUE(setup.WaitData("queued-first|after-open")) << row.what << setup.receiver.Data();
    }
    // The NTLM rows: NEGOTIATE and AUTHENTICATE on one proxy connection after the first 407.
    const std::string events = ReadFileText(kPeers + "/verify-ess.events");
    // Searched as one string, so the two events must follow each other directly with no further
    // request between them.
    EXPECT_NE(events.find("NEGOTIATE\nAUTHENTICATE ok\n"), std::string::npos) << events;
    EXPECT_NE(events.find("AUTHENTICATE nt response"), std::string::npos) << events;
    const std::string noess = ReadFileText(kPeers + "/verify-noess.events");
    EXPECT_NE(noess.find("NEGOTIATE"), std::string::npos) << noess;
    // The client must stop at the challenge: its first message arrived, but no response computed
    // from the password may follow.
    EXPECT_EQ(noess.find("AUTHENTICATE"), std::string::npos) << noess;
    ExpectNoSecrets(log,
                    {"pa:ss", "Password", "secret", "Wrong", "user:wrong", Base64("user:pa:ss"),
                     Base64("DOM\\user:pa:ss"), Base64("user:secret"), Base64("user:wrong")});
}

// squid's NTLM: after the plain CONNECT's 407 one new proxy connection carries NEGOTIATE and,
// after the 407 with the CHALLENGE and its body, AUTHENTICATE.
TEST_F(RuxCsWebProxyTransportTest, NtlmOnOneProxyConnection)
{
    LogCapture log("info");
    ProxySetup setup({Proxy("squid-ntlm"), "DOM\\user:Password"});
    ASSERT_TRUE(setup.constructed);
    RuxTransportConnection* c = setup.Connect("127.0.0.1:" + std::to_string(g_ports["echo"]));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(setup.WaitCompletes(1));
    EXPECT_TRUE(setup.Completed(0)) << Dump(log);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "trying authentication scheme 3"), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "responding to NTLM or Negotiate challenge"), 1u);
    // Three requests: the plain CONNECT, the one with NEGOTIATE and the one with AUTHENTICATE.
    // Only the last two carry the authorization header, hence 2 below.
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Sending connect request to proxy server"), 3u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Proxy-Authorization: NTLM ***"), 2u);
}

// A second connection of a transport starts with the scheme that opened the first: squid logs no
// 407 for its destination.
TEST_F(RuxCsWebProxyTransportTest, RememberedScheme)
{
    // Declared before setup and so destroyed after it: the tunnel to it is torn down before its
    // thread is joined.
    ScriptedProxy destination("");  // squid connects here; only its address matters
    ProxySetup setup({Proxy("squid-basic"), "user:pa:ss"});
    ASSERT_TRUE(setup.constructed);
    ASSERT_NE(setup.Connect("127.0.0.1:" + std::to_string(g_ports["echo"])), nullptr);
    ASSERT_TRUE(setup.WaitCompletes(1));
    ASSERT_TRUE(setup.Completed(0));
    EXPECT_EQ(setup.proxy.rememberedScheme.load(), uint32_t{kRuxCsWebProxySchemeBasic});
    // Opened after the first connection has completed, so the count below covers the second one
    // only.
    LogCapture log("info");
    RuxTransportConnection* second = setup.Connect(destination.Address());
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(setup.WaitCompletes(2));
    EXPECT_TRUE(setup.Completed(1));
    // A plain attempt followed by one with credentials would also give 1, so it takes the search
    // of squid's access log below to rule out a 407.
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Proxy-Authorization: Basic ***"), 1u);
    // squid writes a tunnel's log line when the tunnel ends, so the connection is closed here
    // before the log is awaited. pop_back then keeps the destructor from destroying it again.
    RuxTransportSocketDestroyConnection(setup.socket, second);
    setup.connections.pop_back();
    const std::string access = kPeers + "/squid-basic/access.log";
    const std::string target = "CONNECT " + destination.Address();
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return ReadFileText(access).find(target) != std::string::npos; }, 10000));
    const std::string lines = ReadFileText(access);
    size_t pos = 0;
    while ((pos = lines.find(target, pos)) != std::string::npos)
    {
        // On the first line of the file rfind gives npos, and adding 1 wraps to 0, the start of
        // the text.
        const size_t start = lines.rfind('\n', pos) + 1;
        // The status stands ahead of the request in a log line, so only the part from the line's
        // start up to the match is searched.
        EXPECT_EQ(lines.substr(start, pos - start).find("/407"), std::string::npos)
            << lines.substr(start, pos - start);
        pos += target.size();
    }
}

// The bytes on the wire, a 200 and tunnel bytes in one write, and replies that must fail.
TEST_F(RuxCsWebProxyTransportTest, ScriptedReplies)
{
    // The 502 row has "2001" in its reason text: a parser that looked for "200" anywhere in the
    // line would open the tunnel. The 70000 bytes hold no empty line and pass the 65536 limit, so
    // waiting for more must end there.
    const struct
    {
        const char* what;
        std::string reply;
        bool opens;
        std::string tunnelBytes;
        const char* log;
    } rows[] = {
        {"200 and data in one write", "HTTP/1.0 200 OK\r\n\r\nhello", true, "hello", ""},
        {"HTTP/1.1 200 Connection established", "HTTP/1.1 200 Connection established\r\n\r\n", true,
         "", ""},
        {"502 naming 2001", "HTTP/1.1 502 Bad Gateway (upstream 2001)\r\n\r\n", false, "",
         "WebProxyTransportParseConnectResponse: Unexpected response: HTTP/1.1 502 Bad Gateway "
         "(upstream 2001)"},
        {"no header within 65536 bytes", std::string(70000, 'x'), false, "",
         "WebProxyTransportRecvConnectResponse: Too much data, saftey limit reached. Aborting "
         "response wait."},
        {"only Negotiate", "HTTP/1.1 407 x\r\nProxy-Authenticate: Negotiate\r\n\r\n", false, "",
         "WebProxyTransportParseConnectResponse: Supported Proxy-Authenticate field not found in "
         "407 response."},
    };
    for (const auto& row : rows)
    {
        LogCapture log("info");
        // Holds the reply until "early" has been sent, so that the send always falls within the
        // exchange and is not refused by rows that fail.
        ScriptedProxy proxy(row.reply, true);
        ProxySetup setup({proxy.Address(), ""});
        ASSERT_TRUE(setup.constructed);
        // Connect-complete(true) must come before the tunnel's first bytes.
        std::atomic<bool> dataBeforeComplete{false};
        // Set before Connect, because it is called from the loop thread; the flag is atomic for
        // the same reason.
        setup.receiver.onData = [&](RuxTransportConnection*, const uint8_t*, size_t)
        {
            if (setup.receiver.CompleteCount() == 0)
                dataBeforeComplete = true;
        };
        RuxTransportConnection* c = setup.Connect("127.0.0.1:7777");
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(Send(c, "early")) << row.what;
        proxy.held = false;
        ASSERT_TRUE(setup.WaitCompletes(1)) << row.what;
        EXPECT_EQ(setup.Completed(0), row.opens) << row.what << Dump(log);
        // Without credentials there is no authorization header. "early" must not show up in the
        // request; it belongs to the tunnel and is checked through After().
        EXPECT_EQ(proxy.Request(),
                  "CONNECT 127.0.0.1:7777 HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n");
        if (row.opens)
        {
            EXPECT_TRUE(setup.WaitData(row.tunnelBytes)) << row.what;
            EXPECT_FALSE(dataBeforeComplete.load()) << row.what;
            EXPECT_TRUE(Send(c, "late"));
            // The proxy may already have ended after its 2 s of silence, so done is accepted here
            // and the exact bytes are compared once it is set.
            EXPECT_TRUE(RuxTestWaitFor([&] { return proxy.After() == "earlylate"; }) || proxy.done)
                << row.what;
        }
        else
        {
            EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, row.log), 1u) << row.what << Dump(log);
            EXPECT_FALSE(Send(c, "late"));
        }
        // Closing the connections now lets the proxy read the end of the stream and set done,
        // which the check below waits for.
        for (RuxTransportConnection* conn : setup.connections)
            RuxTransportSocketDestroyConnection(setup.socket, conn);
        setup.connections.clear();
        if (row.opens)
        {
            EXPECT_TRUE(RuxTestWaitFor([&] { return proxy.done.load(); }));
            EXPECT_EQ(proxy.After(), "earlylate") << row.what;
        }
    }
}

// Nothing has to listen on port 3128 here: the blocks only construct, or try destinations that are
// refused before any request.
TEST_F(RuxCsWebProxyTransportTest, ConstructionAndRefusedDestinations)
{
    {
        LogCapture log("error");
        // Credentials without a colon cannot be split into user and password, so construction
        // itself fails.
        ProxySetup setup({"127.0.0.1:3128", "user"});
        EXPECT_FALSE(setup.constructed);
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "ProxyTransportConstruct: Bad authInfo format"), 1u);
    }
    {
        ProxySetup setup({"127.0.0.1:3128", ""});
        ASSERT_TRUE(setup.constructed);
        EXPECT_EQ(setup.proxy.rememberedScheme.load(), uint32_t{kRuxCsWebProxySchemeNone});
        EXPECT_FALSE(setup.proxy.basicAllowed);
        // A destination that would smuggle a header line is refused before any request.
        LogCapture log("error");
        EXPECT_EQ(setup.Connect("127.0.0.1:7777\r\nX-Injected: 1"), nullptr);
        // A space would end the destination within the request line and let the rest pass for the
        // HTTP version.
        EXPECT_EQ(setup.Connect("127.0.0.1:7777 HTTP/1.1"), nullptr);
        EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "destination not usable"), 2u);
    }
    {
        // Split at the first backslash and then at the first colon: "DOM", "user", and everything
        // after that, "p\w:x", is the password with its own backslash and colon intact.
        ProxySetup setup({"127.0.0.1:3128", "DOM\\user:p\\w:x"});
        ASSERT_TRUE(setup.constructed);
        EXPECT_EQ(setup.proxy.authDomain, "DOM");
        EXPECT_EQ(setup.proxy.authUser, "user");
        EXPECT_EQ(setup.proxy.authPassword, "p\\w:x");
        // With credentials the scheme starts as unset, to be learned from the proxy's answers,
        // whereas without them it starts as none.
        EXPECT_EQ(setup.proxy.rememberedScheme.load(), uint32_t{kRuxCsWebProxySchemeUnset});
        EXPECT_TRUE(setup.proxy.ntlmAllowed);
    }
}

// In FIPS mode NTLM is never offered: a proxy that takes only NTLM fails without any NTLM
// cryptography running.
TEST_F(RuxCsWebProxyTransportTest, FipsModeRefusesNtlm)
{
    if (!RuxCsUtilsSetFipsMode(true))
        GTEST_SKIP() << "OpenSSL refuses FIPS mode here";
    LogCapture log("debug");
    ProxySetup setup({Proxy("squid-ntlm"), "DOM\\user:Password"});
    // Switched back right after construction, which is when ntlmAllowed is decided, and before the
    // first assertion, so that an early return cannot leave the mode on for later tests.
    RuxCsUtilsSetFipsMode(false);
    ASSERT_TRUE(setup.constructed);
    EXPECT_FALSE(setup.proxy.ntlmAllowed);
    ASSERT_NE(setup.Connect("127.0.0.1:" + std::to_string(g_ports["echo"])), nullptr);
    ASSERT_TRUE(setup.WaitCompletes(1));
    EXPECT_FALSE(setup.Completed(0));
    // With NTLM ruled out, a 407 that offers nothing else counts as holding no supported field.
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "WebProxyTransportParseConnectResponse: Supported Proxy-Authenticate field "
                        "not found in 407 response."),
              1u);
    // This line is looked for at debug level, which is why the capture above is opened with
    // "debug"; at a higher level the count of 0 would prove nothing.
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "bytes ntResp"), 0u);
}

// An incoming connection is open at once and passes bytes through unchanged.
TEST_F(RuxCsWebProxyTransportTest, IncomingConnectionPassesBytes)
{
    ProxySetup setup({"127.0.0.1:3128", "user:pass"});
    ASSERT_TRUE(setup.constructed);
    // Picked in advance because the client below needs a known port to connect to; 0 means that
    // none was found.
    const uint16_t port = RuxTestFreePort();
    ASSERT_NE(port, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string local = "127.0.0.1:" + std::to_string(port);
    ASSERT_NE(setup.MakeSocket(local), nullptr);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Looks like a proxy request and ends in control bytes, so any parsing of incoming data would
    // show up as a difference.
    const std::string raw = "CONNECT x HTTP/1.0\r\n\r\n\x01\x02";
    ASSERT_EQ(write(fd, raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
    ASSERT_TRUE(setup.WaitData(raw));
    // Data has arrived by now, so the connection has been accepted and accepted[0] exists.
    ASSERT_EQ(setup.receiver.AcceptedCount(), 1u);
    RuxTransportConnection* in = setup.receiver.With([&] { return setup.receiver.accepted[0]; });
    EXPECT_EQ(RuxTransportConnectionGetState(in), RUX_TRANSPORT_CONNECTION_OPEN);
    EXPECT_TRUE(Send(in, "back"));
    // Zeroed and longer than the reply, so the 4 bytes read are followed by a terminator for the
    // string comparison.
    char buffer[16] = {};
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(read(fd, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "back");
    // Handed to the setup, whose destructor destroys it before stopping the socket.
    setup.connections.push_back(in);
    close(fd);
}

// Sends from the application thread while the proxy's replies arrive on the loop thread: every
// byte arrives once and in order.
TEST_F(RuxCsWebProxyTransportTest, SendsDuringTheExchange)
{
    ProxySetup setup({Proxy("squid-basic"), "user:pa:ss"});
    ASSERT_TRUE(setup.constructed);
    RuxTransportConnection* c = setup.Connect("127.0.0.1:" + std::to_string(g_ports["echo"]));
    ASSERT_NE(c, nullptr);
    // The pieces form "0,1,2,..." up to "199,", so a lost, repeated or swapped piece changes the
    // text.
    std::string expected;
    for (int i = 0; i < 200; ++i)
    {
        const std::string piece = std::to_string(i) + ",";
        EXPECT_TRUE(Send(c, piece));
        expected += piece;
        // Gives the loop thread a chance to run between sends, so that they mix with the arriving
        // replies.
        if (i % 20 == 0)
            std::this_thread::yield();
    }
    ASSERT_TRUE(setup.WaitCompletes(1));
    ASSERT_TRUE(setup.Completed(0));
    EXPECT_TRUE(setup.WaitData(expected)) << setup.receiver.Data();
}

// A proxy played by the test that answers every request, on any of its connections, with the next
// reply of a script (the last one again once the script is used up), and counts the connections
// and the requests.
struct ChallengingProxy
{
    int listener = -1;
    int port = 0;
    // Must hold at least one reply: for an empty script size() - 1 wraps round and the index
    // leaves the vector.
    std::vector<std::string> replies;
    // Counts over all connections and is also the position in the script, so the script goes on
    // when the client changes to a new connection.
    std::atomic<size_t> requests{0};
    std::atomic<size_t> connections{0};
    std::atomic<bool> stop{false};
    std::thread thread;

    explicit ChallengingProxy(std::vector<std::string> script) : replies(std::move(script))
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        listen(listener, 8);
        thread = std::thread([this] { Serve(); });
    }
    ~ChallengingProxy()
    {
        stop = true;
        // Joined before the listener is closed, because the thread still polls it; it notices stop
        // within about 50 ms when idle.
        thread.join();
        close(listener);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    void Serve()
    {
        // fds and in run in parallel: entry i of both belongs to the same connection. Entry 0 is
        // the listener, with an empty string to keep the indexes equal.
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        std::vector<std::string> in{""};
        while (!stop)
        {
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            // Goes from the last entry down to 1, so erasing entry i moves only entries already
            // handled. With three entries it visits 2, then 1, and leaves the listener out.
            for (size_t i = fds.size(); i-- > 1;)
            {
                if (fds[i].revents == 0)
                    continue;
                char buffer[4096];
                const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                if (n <= 0)
                {
                    close(fds[i].fd);
                    fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
                    in.erase(in.begin() + static_cast<std::ptrdiff_t>(i));
                    continue;
                }
                in[i].append(buffer, static_cast<size_t>(n));
                // Answers each complete header in the buffer, even several from one read, and
                // leaves an unfinished one for the next read.
                for (size_t end; (end = in[i].find("\r\n\r\n")) != std::string::npos;)
                {
                    in[i].erase(0, end + 4);
                    const size_t k = requests++;
                    // With three replies, requests 0, 1 and 2 get their own and request 3 gets the
                    // third again. With one reply they all get that one.
                    const std::string& reply = replies[std::min(k, replies.size() - 1)];
                    if (write(fds[i].fd, reply.data(), reply.size()) < 0)
                        break;
                }
            }
            // New clients are added after the loop above, so it never sees an entry that this poll
            // did not cover.
            if (fds[0].revents & POLLIN)
            {
                const int fd = accept(listener, nullptr, nullptr);
                if (fd >= 0)
                {
                    ++connections;
                    fds.push_back({fd, POLLIN, 0});
                    in.emplace_back();
                }
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
    }
};

// The Base64 of a CHALLENGE message: signature, type 2, no target name, flags, server challenge.
std::string NtlmChallengeBase64()
{
    // Fields not written below stay zero, among them the target name's at bytes 12 to 19, which
    // makes it empty.
    std::string b(48, '\0');
    // Copies 8 bytes, the seven letters and the literal's NUL, which is part of the signature.
    std::memcpy(b.data(), "NTLMSSP", 8);
    b[8] = 2;
    const uint32_t flags = 0x00088205;
    // Written with the lowest byte first whatever the machine's byte order: bytes 20 to 23 become
    // 05 82 08 00.
    for (int i = 0; i < 4; ++i) b[20 + i] = static_cast<char>(flags >> (8 * i));
    const char server[] = "\x01\x23\x45\x67\x89\xab\xcd\xef";
    // The array has a ninth byte, the literal's terminator, which is left out.
    std::memcpy(b.data() + 24, server, 8);
    return Base64(b);
}

// A proxy that keeps answering 407 ends the connection at its third 407, however it asks: with a
// fresh NTLM challenge on the same proxy connection each time, or by offering Basic and NTLM in
// turn on new proxy connections. The user gets connect-complete(false) once, as for refused
// credentials. The longest exchange that can succeed, NTLM's two 407s and then 200, still opens.
TEST(RuxCsWebProxyAuthenticationRounds, ThirdRequestForCredentialsEndsTheConnection)
{
    const std::string ntlm =
        "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM " + NtlmChallengeBase64() + "\r\n\r\n";
    const std::string ntlmOffer = "HTTP/1.1 407 x\r\nProxy-Authenticate: NTLM\r\n\r\n";
    const std::string basic = "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n";
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    // In the first row the plain CONNECT uses one connection, and both NTLM messages share a
    // second: 3 requests, 2 connections. In the second each change of scheme takes a new
    // connection: plain, Basic, NTLM, so 3 and 3, and the script's fourth reply is never sent. The
    // third row matches the first in its counts but ends in 200.
    const struct
    {
        const char* what;
        std::vector<std::string> script;
        bool opens;
        size_t requests;
        size_t connections;
    } rows[] = {
        {"NTLM challenges without end", {ntlm}, false, 3, 2},
        {"Basic and NTLM in turn", {basic, ntlmOffer, basic, ntlmOffer}, false, 3, 3},
        {"NTLM offer, challenge, then 200", {ntlmOffer, ntlm, ok}, true, 3, 2},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        LogCapture log("info");
        ChallengingProxy proxy(row.script);
        ProxySetup setup({proxy.Address(), "DOM\\user:Password"});
        ASSERT_TRUE(setup.constructed);
        RuxTransportConnection* c = setup.Connect("127.0.0.1:7777");
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(setup.WaitCompletes(1)) << Dump(log);
        EXPECT_EQ(setup.Completed(0), row.opens) << Dump(log);
        // The proxy counts a request before it answers, so once the completion has arrived the
        // requests that led to it are all counted.
        EXPECT_EQ(proxy.requests.load(), row.requests);
        EXPECT_EQ(proxy.connections.load(), row.connections);
        EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                            "ProxyReceiverProcessData: Too many authentication "
                            "requests on one connection, aborting."),
                  row.opens ? 0u : 1u);
        EXPECT_EQ(RuxTransportConnectionGetState(c),
                  row.opens ? RUX_TRANSPORT_CONNECTION_OPEN : RUX_TRANSPORT_CONNECTION_CLOSED);
        // Checked again at the end, because waiting for one completion does not rule out a second.
        EXPECT_EQ(setup.receiver.CompleteCount(), 1u);
    }
}
}  // namespace
