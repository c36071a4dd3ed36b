#include "RuxCsTls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxCsUtils.h"
#include "RuxLogCapture.h"
#include "RuxTcpTransport.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"
#include "RuxTestPath.h"
#include "RuxTransportReceiverTesting.h"

// TLS over the plain TCP transport against openssl s_server and s_client on 127.0.0.1, and the
// server-name checks against "openssl x509 -checkhost/-checkip" on the same certificates.
namespace
{
const std::string kPki = RuxTestPath(RUX_CS_TLS_PKI_DIR);
const char* kPassword = "pki-Secret-7731";

std::string Pki(const std::string& name)
{
    return kPki + "/" + name;
}

// Whether a program is on PATH, without starting a shell: every test program checks it.
bool OnPath(const std::string& program)
{
    const char* path = getenv("PATH");
    std::string rest = path != nullptr ? path : "";
    while (!rest.empty())
    {
        const size_t end = rest.find(':');
        const std::string dir = rest.substr(0, end);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
    }
    return false;
}

class TlsEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(OnPath("openssl")) << "the openssl program is needed (install-deps.sh)";
        // Under ctest the PKI fixture made it already; the script serves a program run alone.
        if (access((kPki + "/.done").c_str(), F_OK) != 0)
        {
            ASSERT_EQ(RunProgram({"sh", RuxTestPath(RUX_CS_TLS_PKI_SCRIPT), kPki}, "/dev/null"), 0);
        }
        ASSERT_TRUE(RuxCsTlsInitialize());
    }
    void TearDown() override { RuxCsTlsUninitialize(); }
};
const auto* const g_environment = testing::AddGlobalTestEnvironment(new TlsEnvironment);

struct String
{
    RuxString s;
    explicit String(const std::string& text)
    {
        RuxStringConstructCStr(&s, text.c_str(), RuxAllocatorGetDefault());
    }
    ~String() { RuxStringDestruct(&s); }
    const RuxString* operator&() const { return &s; }
};

// Every captured line up to DEBUG, for failure messages.
std::string Dump(const LogCapture& log)
{
    std::string all;
    for (uint32_t level = RUX_LOG_FATAL; level <= RUX_LOG_DEBUG; ++level)
        for (const std::string& line : log.Messages(level, "")) all += line + "\n";
    return all;
}

X509* LoadCertificate(const std::string& name)
{
    FILE* f = fopen(Pki(name + ".pem").c_str(), "r");
    if (f == nullptr)
        return nullptr;
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    return x;
}

// An openssl peer whose output goes to a file the test reads.
struct OpenSslPeer
{
    std::string output;
    std::unique_ptr<ChildProcess> process;

    OpenSslPeer(std::vector<std::string> argv, const std::string& tag)
        : output(testing::TempDir() + "rux-tls-" + tag + "-" + std::to_string(getpid()) + "-" +
                 std::to_string(sequence++) + ".out")
    {
        argv.insert(argv.begin(), "openssl");
        process = std::make_unique<ChildProcess>(argv, output);
    }
    ~OpenSslPeer()
    {
        process.reset();
        unlink(output.c_str());
    }
    std::string Text() const { return ReadFileText(output); }
    static inline std::atomic<int> sequence{0};  // several peers may run at once
    bool WaitFor(const std::string& text, int ms = 5000) const
    {
        return RuxTestWaitFor([&] { return Text().find(text) != std::string::npos; }, ms);
    }
};

// The port s_server reports once it listens ("ACCEPT 127.0.0.1:<port>"), 0 before. It binds
// port 0 itself: a port picked here and bound there could be taken in between, by another
// server of the same table or another test.
uint16_t ListeningPort(const std::string& text)
{
    const std::string mark = "ACCEPT 127.0.0.1:";
    const size_t at = text.find(mark);
    if (at == std::string::npos)
        return 0;
    return static_cast<uint16_t>(std::strtoul(text.c_str() + at + mark.size(), nullptr, 10));
}

// What "openssl s_client <arguments>" printed (both streams) with an empty input, then
// "[s_client exit N]". The read ends at the client's end: a deadline stops a client still waiting
// on a silent server (exit 124), so that a hang shows as a failure with its output.
std::string OpenSslClientOutput(const std::string& arguments)
{
    return CommandOutput("echo | timeout 60 openssl s_client " + arguments +
                         " 2>&1; echo \"[s_client exit $?]\"");
}
const char* const kClientTimedOut = "[s_client exit 124]";

// s_server as a reversing echo (without -rev it would read the test's standard input and end at
// its end); ready once it printed where it listens. A table of cases starts all its servers first
// and waits for each when its row runs (a start costs more than a row).
struct Server : OpenSslPeer
{
    mutable uint16_t port = 0;
    Server(const std::string& cert, std::vector<std::string> extra, bool wait = true)
        : OpenSslPeer(Args(cert, std::move(extra)), "server")
    {
        if (wait)
        {
            EXPECT_TRUE(Ready()) << Text();
        }
    }
    bool Ready() const
    {
        return RuxTestWaitFor([&] { return (port = ListeningPort(Text())) != 0; });
    }
    static std::vector<std::string> Args(const std::string& cert, std::vector<std::string> extra)
    {
        std::vector<std::string> a = {
            "s_server", "-accept",          "127.0.0.1:0", "-cert", Pki(cert + ".pem"),
            "-key",     Pki(cert + ".key"), "-naccept",    "1",     "-rev"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
};

// s_server without -rev on a free port, fed through a FIFO: it sends what the test writes to its
// standard input and reads its interactive commands there ("r" alone asks for a renegotiation);
// the end of that input makes it close the connection with an alert. What it receives goes to
// its standard output (unbuffered), its diagnostics to a file of their own.
struct InteractiveServer
{
    const std::string base;
    const std::string fifo;
    const std::string output;
    const std::string errors;
    uint16_t port = 0;
    std::unique_ptr<ChildProcess> process;
    int input = -1;

    explicit InteractiveServer(const std::string& tag)
        : base(testing::TempDir() + "rux-tls-" + tag + "-" + std::to_string(getpid())),
          fifo(base + ".fifo"),
          output(base + ".out"),
          errors(base + ".err")
    {
    }
    ~InteractiveServer()
    {
        CloseInput();
        process.reset();
        for (const std::string& path : {fifo, output, errors}) unlink(path.c_str());
    }
    // Starts s_server with the options; true once it listens.
    bool Start(const std::string& options)
    {
        unlink(fifo.c_str());
        if (mkfifo(fifo.c_str(), 0600) != 0)
            return false;
        process = std::make_unique<ChildProcess>(
            std::vector<std::string>{"sh", "-c",
                                     "exec stdbuf -o0 openssl s_server -accept 127.0.0.1:0 -cert " +
                                         Pki("server.pem") + " -key " + Pki("server.key") +
                                         " -naccept 1 " + options + " < " + fifo + " > " + output +
                                         " 2> " + errors},
            "/dev/null");
        // The FIFO opens once the shell opened its end (no reader yet: ENXIO).
        if (!RuxTestWaitFor([&]
                            { return (input = open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }))
            return false;
        return fcntl(input, F_SETFL, 0) == 0 &&
               RuxTestWaitFor([&] { return (port = ListeningPort(Output())) != 0; });
    }
    bool Write(const std::string& text) const
    {
        return write(input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    void CloseInput()
    {
        if (input >= 0)
            close(input);
        input = -1;
    }
    std::string Output() const { return ReadFileText(output); }
    std::string Errors() const { return ReadFileText(errors); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
};

// TLS client settings of a local address.
struct ClientConfig
{
    std::string caList = "ca";  // "" for the platform's authorities
    std::string certificate;    // "" for none
    std::string key;
    std::string password;
    std::string cipherList;
    bool verifyServer = true;
    std::string serverException;  // SHA-256 of the certificate a stored exception admits
};

// A TLS transport over TCP on a running loop, with one socket.
struct TlsSetup
{
    TestLoop loop;
    RuxTcpTransport tcp;
    RuxCsTlsTransport tls;
    RuxTransport* transport = nullptr;
    RuxTransportSocket* socket = nullptr;
    RecordingReceiver receiver;
    std::vector<RuxTransportConnection*> connections;

    explicit TlsSetup(bool timers = false)
    {
        EXPECT_TRUE(loop.ok);
        EXPECT_NE(RuxTcpTransportConstruct(&tcp, loop.Engine(), RuxAllocatorGetDefault()), nullptr);
        EXPECT_NE(
            RuxCsTlsTransportConstruct(&tls, nullptr, RuxTcpTransportGetTransport(&tcp),
                                       timers ? loop.Timers() : nullptr, RuxAllocatorGetDefault()),
            nullptr);
        transport = RuxCsTlsTransportGetTransport(&tls);
    }
    ~TlsSetup()
    {
        for (RuxTransportConnection* c : connections)
            RuxTransportSocketDestroyConnection(socket, c);
        if (socket != nullptr)
        {
            RuxTransportSocketStop(socket);
            RuxTransportDestroySocket(transport, socket);
        }
        // A connection destroyed from inside its own callback (a refused one) leaves that
        // callback still running on the loop thread, and the TCP transport's read path touches
        // the transport's engine records after it returns: stop the loop before the transports
        // go.
        RuxSocketTimerLoopStop(&loop.loop);
        RuxCsTlsTransportDestruct(&tls);
        RuxTcpTransportDestruct(&tcp);
    }
    static bool Configure(RuxTransportAddress* a, const ClientConfig& config, bool requirePeer)
    {
        const String cert(config.certificate.empty() ? "" : Pki(config.certificate + ".pem"));
        const String key(config.key.empty() ? "" : Pki(config.key + ".key"));
        const String password(config.password);
        const String ca(config.caList.empty() ? "" : Pki(config.caList + ".pem"));
        const String ciphers(config.cipherList);
        const String exception(config.serverException);
        return RuxCsTlsTransportAddressSetTlsInfo(
                   a, config.certificate.empty() ? nullptr : &cert, &key,
                   config.password.empty() ? nullptr : &password,
                   config.caList.empty() ? nullptr : &ca, requirePeer, config.verifyServer) &&
               RuxCsTlsTransportAddressSetTlsCipherList(a, &ciphers) &&
               RuxCsTlsTransportAddressSetServerException(
                   a, config.serverException.empty() ? nullptr : &exception);
    }
    // A client socket (no local address); null when creation fails.
    RuxTransportSocket* MakeClient(const ClientConfig& config = {})
    {
        RuxTransportAddress local;
        EXPECT_NE(RuxTransportAddressConstructDefault(&local, transport), nullptr);
        EXPECT_TRUE(Configure(&local, config, false));
        socket = RuxTransportCreateSocket(transport, &local);
        RuxTransportAddressDestruct(&local);
        if (socket != nullptr)
        {
            EXPECT_TRUE(RuxTransportSocketStart(socket, receiver.Get()));
        }
        return socket;
    }
    // A listening socket on a free port of 127.0.0.1.
    RuxTransportSocket* MakeListener(const ClientConfig& config, bool requirePeer, uint16_t* port)
    {
        *port = RuxTestFreePort();
        const std::string text = "127.0.0.1:" + std::to_string(*port);
        RuxTransportAddress local;
        EXPECT_NE(
            RuxTransportAddressConstructFromString(&local, transport, text.c_str(), text.size()),
            nullptr);
        EXPECT_TRUE(Configure(&local, config, requirePeer));
        socket = RuxTransportCreateSocket(transport, &local);
        RuxTransportAddressDestruct(&local);
        if (socket != nullptr)
        {
            EXPECT_TRUE(RuxTransportSocketStart(socket, receiver.Get()));
        }
        return socket;
    }
    // A listener with the test PKI's server certificate and key.
    RuxTransportSocket* MakeServerListener(bool requirePeer, uint16_t* port)
    {
        ClientConfig config;
        config.certificate = "server";
        config.key = "server";
        return MakeListener(config, requirePeer, port);
    }
    // Connects to "127.0.0.1:port"; hostName, when given, is set and verified.
    RuxTransportConnection* Connect(const std::string& address, const std::string& hostName = "")
    {
        RuxTransportAddress remote;
        EXPECT_NE(RuxTransportAddressConstructFromString(&remote, transport, address.c_str(),
                                                         address.size()),
                  nullptr);
        if (!hostName.empty())
        {
            const String host(hostName);
            RuxCsTlsTransportAddressSetHostName(&remote, &host);
            RuxCsTlsTransportAddressSetVerifyHostName(&remote);
        }
        int32_t state = -1;
        RuxTransportConnection* c =
            RuxTransportSocketCreateConnection(socket, &remote, this, &state);
        RuxTransportAddressDestruct(&remote);
        if (c != nullptr)
            connections.push_back(c);
        return c;
    }
    bool Completed() const
    {
        return RuxTestWaitFor([&] { return receiver.CompleteCount() > 0; });
    }
    bool CompletedWith(bool value) const
    {
        return Completed() && receiver.With([&] { return receiver.completes[0]; }) == value;
    }
};

// ---- Name checks ----

struct NameCase
{
    const char* certificate;
    const char* host;
    bool matches;
};

TEST(TlsCertNames, AgreeWithOpenSslChecks)
{
    const NameCase cases[] = {
        {"server", "mgr.example.test", true},
        {"server", "a.b.test", true},
        {"server", "A.B.TEST", true},
        {"server", "b.test", false},
        {"server", "x.a.b.test", false},
        {"server", "127.0.0.1", true},
        {"server", "127.0.0.2", false},
        {"server", "other.example.test", false},
        {"mgstar", "mgr.example.test", true},
        {"mgstar", "mg.example.test", true},
        {"mgstar", "xmg.example.test", false},
        {"astar", "a.b.test", false},
        {"astar", "a.x.test", false},
        {"starstar", "a.b.test", false},
        {"cnonly", "mgr.example.test", true},  // no DNS name: the common name counts
        {"cnonly", "MGR.example.test", true},
        {"cnonly", "127.0.0.1", false},
        {"ipuri", "mgr.example.test", true},  // IP and URI entries only: the common name
        {"ipuri", "127.0.0.1", true},
        {"server", "server", false},  // DNS names present: the common name does not
        {"server", "mgr.example.test.", false},
    };
    // OpenSSL's answers: one openssl run per row, all started together by one shell, each line
    // of output tagged with its row.
    std::string script;
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const NameCase& c = cases[i];
        const bool ip = std::string(c.host).find_first_not_of("0123456789.") == std::string::npos;
        script += "openssl x509 -noout -in '" + Pki(std::string(c.certificate) + ".pem") + "'" +
                  (ip ? " -checkip '" : " -checkhost '") + c.host + "' 2>&1 | sed 's/^/" +
                  std::to_string(i) + ": /' & ";
    }
    const std::string answers = "\n" + CommandOutput(script + "wait");
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const NameCase& c = cases[i];
        SCOPED_TRACE(std::string(c.certificate) + " / " + c.host);
        X509* x = LoadCertificate(c.certificate);
        ASSERT_NE(x, nullptr);
        const String host(c.host);
        EXPECT_EQ(RuxCsTlsCertVerifyHostName(x, &host), c.matches);
        const std::string tag = "\n" + std::to_string(i) + ": ";
        const size_t at = answers.find(tag);
        ASSERT_NE(at, std::string::npos) << answers;
        const std::string out = answers.substr(at + 1, answers.find('\n', at + 1) - at - 1);
        EXPECT_NE(out.find(c.host), std::string::npos) << out;
        EXPECT_EQ(out.find("does match") != std::string::npos, c.matches) << out;
        RuxCsTlsCertRelease(x);
    }
}

TEST(TlsCertNames, EmptyOrNullHostFailsBeforeAnyNameIsRead)
{
    LogCapture log;
    X509* x = LoadCertificate("server");
    const String empty("");
    EXPECT_FALSE(RuxCsTlsCertVerifyHostName(x, &empty));
    EXPECT_FALSE(RuxCsTlsCertVerifyHostName(x, nullptr));
    const String host("mgr.example.test");
    EXPECT_FALSE(RuxCsTlsCertVerifyHostName(nullptr, &host));
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "TlsCert"), 0u);
    RuxCsTlsCertRelease(x);
    RuxCsTlsCertRelease(nullptr);
}

// ---- Client against s_server ----

struct ProtocolCase
{
    const char* option;
    const char* version;
};

TEST(TlsClient, DataSentBeforeTheHandshakeGoesFirstAndEchoesInOrder)
{
    const ProtocolCase cases[] = {{"-tls1_2", "TLSv1.2"}, {"-tls1_3", "TLSv1.3"}};
    std::vector<std::unique_ptr<Server>> servers;
    for (const ProtocolCase& p : cases)
        servers.push_back(
            std::make_unique<Server>("server", std::vector<std::string>{p.option}, false));
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const ProtocolCase& p = cases[i];
        SCOPED_TRACE(p.version);
        Server& server = *servers[i];
        ASSERT_TRUE(server.Ready()) << server.Text();
        TlsSetup t;
        ASSERT_NE(t.MakeClient(), nullptr);
        RuxTransportConnection* c = t.Connect(server.Address());
        ASSERT_NE(c, nullptr);
        // Before the handshake ends: queued, and sent first.
        ASSERT_TRUE(RuxTransportConnectionSend(c, "first\n", 6));
        ASSERT_TRUE(t.CompletedWith(true));
        const RuxTransportBuffer buffers[] = {{const_cast<char*>("sec"), 3},
                                              {const_cast<char*>("ond\n"), 4}};
        ASSERT_TRUE(RuxTransportConnectionSendMsg(c, buffers, 2));
        EXPECT_TRUE(RuxTestWaitFor([&] { return t.receiver.Data() == "tsrif\ndnoces\n"; }))
            << t.receiver.Data();
        EXPECT_TRUE(server.WaitFor(std::string("Protocol version: ") + p.version)) << server.Text();
        EXPECT_EQ(RuxTransportConnectionGetState(c), RUX_TRANSPORT_CONNECTION_OPEN);

        long result = -1;
        X509* peer = RuxCsTlsTransportConnectionGetPeerCertificate(c, &result);
        ASSERT_NE(peer, nullptr);
        EXPECT_EQ(result, 0);
        const String host("mgr.example.test");
        EXPECT_TRUE(RuxCsTlsCertVerifyHostName(peer, &host));
        RuxCsTlsCertRelease(peer);
    }
}

TEST(TlsClient, ServerNameIsSentForHostNamesOnly)
{
    std::vector<std::unique_ptr<Server>> servers;
    for (int i = 0; i < 2; ++i)
        servers.push_back(std::make_unique<Server>(
            "server",
            std::vector<std::string>{"-tlsextdebug", "-servername", "mgr.example.test", "-cert2",
                                     Pki("server.pem"), "-key2", Pki("server.key")},
            false));
    for (const bool named : {true, false})
    {
        SCOPED_TRACE(named);
        Server& server = *servers[named ? 0 : 1];
        ASSERT_TRUE(server.Ready()) << server.Text();
        TlsSetup t;
        ASSERT_NE(t.MakeClient(), nullptr);
        ASSERT_NE(t.Connect(server.Address(), named ? "mgr.example.test" : "127.0.0.1"), nullptr);
        ASSERT_TRUE(t.CompletedWith(true));
        EXPECT_TRUE(server.WaitFor("CONNECTION ESTABLISHED"));
        EXPECT_EQ(server.Text().find("\"server name\"") != std::string::npos, named)
            << server.Text();
    }
}

struct RefusalCase
{
    const char* name;
    const char* certificate;
    std::string caList;  // "" for the platform's authorities
    const char* hostName;
    std::vector<std::string> serverOptions;
};

TEST(TlsClient, UntrustedOrMisnamedServersFailTheConnect)
{
    const RefusalCase cases[] = {
        {"no CA list: platform authorities", "server", "", "", {}},
        {"another name", "server", "ca", "other.example.test", {}},
        {"expired", "expired", "ca", "", {}},
        {"unknown CA", "unknown", "ca", "", {}},
        {"TLS 1.1 server", "server", "ca", "", {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}},
        {"IP literal against DNS-only certificate", "mgstar", "ca", "127.0.0.1", {}},
    };
    std::vector<std::unique_ptr<Server>> servers;
    for (const RefusalCase& r : cases)
        servers.push_back(std::make_unique<Server>(r.certificate, r.serverOptions, false));
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const RefusalCase& r = cases[i];
        SCOPED_TRACE(r.name);
        LogCapture log;
        Server& server = *servers[i];
        ASSERT_TRUE(server.Ready()) << server.Text();
        TlsSetup t;
        ClientConfig config;
        config.caList = r.caList;
        ASSERT_NE(t.MakeClient(config), nullptr);
        RuxTransportConnection* c = t.Connect(server.Address(), r.hostName);
        ASSERT_NE(c, nullptr);
        // The refusal may close the connection before this send: then it fails, and the
        // refusal is all that is checked.
        RuxTransportConnectionSend(c, "secret\n", 7);
        ASSERT_TRUE(t.CompletedWith(false));
        EXPECT_EQ(RuxTransportConnectionGetState(c), RUX_TRANSPORT_CONNECTION_CLOSED);
        EXPECT_EQ(t.receiver.CompleteCount(), 1u);
        EXPECT_EQ(t.receiver.Data(), "");
        if (std::string(r.hostName).size() > 0)
        {
            EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING,
                                          std::string("failed because destination host name (") +
                                              r.hostName +
                                              ") did not verify against server's certificate."),
                      1u)
                << Dump(log);
        }
    }
}

// The SHA-256 of a test certificate as "openssl x509 -fingerprint" writes it ("AB:CD:…").
std::string OpenSslFingerprint(const std::string& certificate)
{
    const std::string out = CommandOutput("openssl x509 -noout -fingerprint -sha256 -in '" +
                                          Pki(certificate + ".pem") + "'");
    const size_t at = out.find('=');
    if (at == std::string::npos)
        return "";
    std::string hex = out.substr(at + 1);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    return hex;
}

// Without "verify server" a stored exception lets exactly its certificate through a failed chain
// check, on a host that certificate names; everything else is refused as with the check on.
TEST(TlsClient, ACertificateExceptionAdmitsOnlyItsCertificateOnItsHost)
{
    const std::string unknown = OpenSslFingerprint("unknown");  // issued by the other CA
    const std::string mgstar = OpenSslFingerprint("mgstar");    // names mg*.example.test only
    const std::string server = OpenSslFingerprint("server");
    ASSERT_EQ(unknown.size(), 95u) << unknown;
    ASSERT_EQ(mgstar.size(), 95u) << mgstar;
    std::string bare;  // the same digits in lower case without colons
    for (char ch : unknown)
        if (ch != ':')
            bare += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const struct
    {
        const char* name;
        const char* certificate;
        bool verifyServer;
        std::string exception;
        const char* hostName;  // "" checks the address's own host, 127.0.0.1
        bool connects;
        bool warns;
    } cases[] = {
        {"exception for the other CA's certificate", "unknown", false, unknown, "", true, true},
        {"fingerprint in lower case", "unknown", false, bare, "", true, true},
        {"another certificate's fingerprint", "unknown", false, server, "", false, false},
        {"no fingerprint", "unknown", false, "", "", false, false},
        {"certificate naming another host", "unknown", false, unknown, "other.example.test", false,
         false},
        {"excepted certificate not naming 127.0.0.1", "mgstar", false, mgstar, "", false, false},
        {"verify server on, other CA", "unknown", true, unknown, "", false, false},
        {"verify server on, other host", "mgstar", true, mgstar, "127.0.0.1", false, false},
        {"a verified chain needs no exception", "server", false, unknown, "", true, false},
    };
    std::vector<std::unique_ptr<Server>> servers;
    for (const auto& r : cases)
        servers.push_back(
            std::make_unique<Server>(r.certificate, std::vector<std::string>{}, false));
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        const auto& r = cases[i];
        SCOPED_TRACE(r.name);
        LogCapture log;
        Server& peer = *servers[i];
        ASSERT_TRUE(peer.Ready()) << peer.Text();
        TlsSetup t;
        ClientConfig config;
        config.verifyServer = r.verifyServer;
        config.serverException = r.exception;
        ASSERT_NE(t.MakeClient(config), nullptr);
        RuxTransportConnection* c = t.Connect(peer.Address(), r.hostName);
        ASSERT_NE(c, nullptr);
        RuxTransportConnectionSend(c, "secret\n", 7);
        ASSERT_TRUE(t.CompletedWith(r.connects)) << Dump(log);
        if (r.connects)
        {
            EXPECT_TRUE(RuxTestWaitFor([&] { return t.receiver.Data() == "terces\n"; }))
                << t.receiver.Data();
        }
        else
        {
            EXPECT_EQ(RuxTransportConnectionGetState(c), RUX_TRANSPORT_CONNECTION_CLOSED);
            EXPECT_EQ(t.receiver.Data(), "");
        }
        EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING,
                                      "certificate chain of host 127.0.0.1 not verified"),
                  r.warns ? 1u : 0u)
            << Dump(log);
    }
}

TEST(TlsClient, TheOldProtocolPeerWorksWithALikeConfiguredOpenSslClient)
{
    Server server("server", {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"});
    const std::string out =
        OpenSslClientOutput("-connect " + server.Address() +
                            " -tls1_1 -cipher 'DEFAULT:@SECLEVEL=0' -CAfile " + Pki("ca.pem"));
    EXPECT_NE(out.find("Protocol  : TLSv1.1"), std::string::npos) << out;
}

TEST(TlsClient, AChainOfElevenFailsWithErrorTwentyTwo)
{
    LogCapture log;
    Server server("chainleaf", {"-cert_chain", Pki("chain-intermediates.pem")});
    TlsSetup t;
    ClientConfig config;
    config.caList = "chain0";
    ASSERT_NE(t.MakeClient(config), nullptr);
    ASSERT_NE(t.Connect(server.Address()), nullptr);
    ASSERT_TRUE(t.CompletedWith(false));
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "depth=10, err=22)"), 1u)
        << server.Text() << Dump(log);
}

TEST(TlsClient, AServerCloseAfterDataDeliversTheDataThenClosed)
{
    InteractiveServer server("close");
    ASSERT_TRUE(server.Start("")) << server.Output() << server.Errors();
    TlsSetup t;
    ASSERT_NE(t.MakeClient(), nullptr);
    ASSERT_NE(t.Connect(server.Address()), nullptr);
    ASSERT_TRUE(t.CompletedWith(true));
    // The line and the end of input together: the data, then the alert.
    ASSERT_TRUE(server.Write("bye\n"));
    server.CloseInput();
    EXPECT_TRUE(RuxTestWaitFor([&] { return t.receiver.ClosedCount() == 1; })) << server.Output();
    EXPECT_EQ(t.receiver.Data(), "bye\n");
}

TEST(TlsClient, DataInTheChunkOfTheServersLastFlightIsDeliveredInTheSameRun)
{
    // The python3 server writes its last TLS 1.2 flight and a first record in one TCP write and
    // then waits for the client: the record arrives only if it is taken out of that one chunk.
    ASSERT_TRUE(HaveProgram("python3")) << "python3 is needed";
    const std::string output =
        testing::TempDir() + "rux-tls-lastflight-" + std::to_string(getpid()) + ".out";
    // Debian's interpreter itself where it is: a version manager's shim first on PATH costs a
    // second or more per start.
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    ChildProcess server(
        {python, RuxTestPath(RUX_CS_TLS_LAST_FLIGHT_SERVER), Pki("server.pem"), Pki("server.key")},
        output);
    std::string port;
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            const std::string text = ReadFileText(output);
            const size_t end = text.find('\n');
            if (text.rfind("PORT ", 0) != 0 || end == std::string::npos)
                return false;
            port = text.substr(5, end - 5);
            return true;
        },
        15000))
        << ReadFileText(output);
    TlsSetup t;
    std::atomic<uint64_t> completeStep{0};
    std::atomic<uint64_t> firstDataStep{0};
    t.receiver.onConnectComplete = [&](RuxTransportConnection*, bool)
    { completeStep = RuxSocketTimerLoopGetEngineStepCount(&t.loop.loop) + 1; };
    t.receiver.onData = [&](RuxTransportConnection*, const uint8_t*, size_t)
    {
        if (firstDataStep == 0)
            firstDataStep = RuxSocketTimerLoopGetEngineStepCount(&t.loop.loop) + 1;
    };
    ASSERT_NE(t.MakeClient(), nullptr);
    RuxTransportConnection* c = t.Connect("127.0.0.1:" + port);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(t.CompletedWith(true));
    EXPECT_TRUE(RuxTestWaitFor([&] { return t.receiver.Data() == "first-record\n"; }))
        << t.receiver.Data() << ReadFileText(output);
    // Both in one engine round: the record did not wait for more bytes. (The hook runs after the
    // receiver recorded the bytes.)
    ASSERT_TRUE(RuxTestWaitFor([&] { return firstDataStep.load() != 0; }));
    EXPECT_EQ(firstDataStep.load(), completeStep.load());
    // The server reports its write after making it: the bytes can arrive before the report.
    // The whole line: with PYTHONUNBUFFERED set, print() writes each of its pieces on its own,
    // so a read in between finds the line begun.
    std::string sent;
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            const std::string text = ReadFileText(output);
            const size_t start = text.find("SENT ");
            const size_t end = text.find('\n', start);
            if (start == std::string::npos || end == std::string::npos)
                return false;
            sent = text.substr(start, end - start);
            return true;
        }))
        << ReadFileText(output);
    EXPECT_NE(sent.find(" TLSv1.2"), std::string::npos) << sent;
    EXPECT_EQ(sent.rfind("SENT 0 ", 0), std::string::npos) << sent;  // a last flight was written
    ASSERT_TRUE(RuxTransportConnectionSend(c, "ping\n", 5));
    EXPECT_TRUE(RuxTestWaitFor([&] { return t.receiver.Data() == "first-record\necho:ping\n"; }))
        << t.receiver.Data();
    EXPECT_EQ(server.Wait(), 0) << ReadFileText(output);
    unlink(output.c_str());
}

// A TCP relay between the client and a server on 127.0.0.1 that reads the TLS record headers of
// the server's stream: once armed, it forwards the server's next handshake record and then holds
// every later server byte until released, so that the client stays inside the handshake that
// record began.
class HoldingRelay
{
public:
    explicit HoldingRelay(uint16_t serverPort) : serverPort_(serverPort)
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener_, 1);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~HoldingRelay()
    {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    void Arm() { armed_ = true; }
    bool Holding() const { return holding_; }
    void Release() { released_ = true; }

    uint16_t port = 0;

private:
    static bool Connected(int fd, uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    static void WriteAll(int fd, const char* data, size_t length)
    {
        while (length > 0)
        {
            const ssize_t n = write(fd, data, length);
            if (n <= 0)
                return;
            data += n;
            length -= static_cast<size_t>(n);
        }
    }
    // Forwards what may pass of the server's bytes; the rest stays in serverBytes_.
    void ForwardServerBytes(int client)
    {
        size_t pass = 0;
        while (!holding_ && pass + 5 <= serverBytes_.size())
        {
            const size_t length = (static_cast<uint8_t>(serverBytes_[pass + 3]) << 8) |
                                  static_cast<uint8_t>(serverBytes_[pass + 4]);
            if (pass + 5 + length > serverBytes_.size())
                break;
            const bool handshake = serverBytes_[pass] == 22;
            pass += 5 + length;
            if (armed_ && handshake)
                holding_ = true;
        }
        if (holding_ && released_)
        {
            holding_ = false;
            armed_ = false;
            pass = serverBytes_.size();
        }
        WriteAll(client, serverBytes_.data(), pass);
        serverBytes_.erase(0, pass);
    }
    void Run()
    {
        pollfd accept{listener_, POLLIN, 0};
        while (!stop_ && poll(&accept, 1, 10) == 0)
        {
        }
        if (stop_)
            return;
        const int client = ::accept(listener_, nullptr, nullptr);
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        if (client < 0 || !Connected(server, serverPort_))
            stop_ = true;
        char buffer[65536];
        while (!stop_)
        {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(fds, 2, 5) < 0)
                break;
            if (fds[0].revents != 0)
            {
                const ssize_t n = read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                WriteAll(server, buffer, static_cast<size_t>(n));
            }
            if (fds[1].revents != 0)
            {
                const ssize_t n = read(server, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                serverBytes_.append(buffer, static_cast<size_t>(n));
            }
            ForwardServerBytes(client);
        }
        ForwardServerBytes(client);
        close(server);
        close(client);
    }

    uint16_t serverPort_;
    int listener_ = -1;
    std::string serverBytes_;
    std::atomic<bool> armed_{false};
    std::atomic<bool> holding_{false};
    std::atomic<bool> released_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(TlsClient, RenegotiationWhileTheSendQueueHoldsDataStallsNothing)
{
    // s_server's handshake states (-state) go to its diagnostics.
    LogCapture log;
    InteractiveServer server("reneg");
    ASSERT_TRUE(server.Start("-tls1_2 -state")) << server.Output() << server.Errors();
    auto command = [&](const std::string& text) { return server.Write(text); };
    const std::string& output = server.output;
    const std::string& states = server.errors;

    HoldingRelay relay(server.port);
    TlsSetup t;
    ASSERT_NE(t.MakeClient(), nullptr);
    RuxTransportConnection* c = t.Connect("127.0.0.1:" + std::to_string(relay.port));
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(t.CompletedWith(true));
    auto count = [&](const std::string& text)
    {
        const std::string all = ReadFileText(states);
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    };
    ASSERT_TRUE(RuxTestWaitFor([&] { return count("SSL_accept:SSLv3/TLS read finished") == 1; }));

    std::string sent;  // by the client
    int next = 0;
    auto sendLines = [&](int lines)
    {
        std::string chunk;
        for (int i = 0; i < lines; ++i) chunk += "c" + std::to_string(1000000 + next++) + "\n";
        sent += chunk;
        return RuxTransportConnectionSend(c, chunk.data(), chunk.size());
    };
    std::string expected;  // by the server
    ASSERT_TRUE(command("s-before\n"));
    expected += "s-before\n";
    ASSERT_TRUE(RuxTestWaitFor([&] { return t.receiver.Data() == expected; }));
    ASSERT_TRUE(sendLines(100));
    // The relay lets the server's HelloRequest through and holds its answer to the client's new
    // ClientHello: the client is inside the new handshake and every send now queues.
    relay.Arm();
    const size_t queuedBefore = log.CountContaining(RUX_LOG_DEBUG, "queuing");
    ASSERT_TRUE(command("r\n"));
    ASSERT_TRUE(RuxTestWaitFor([&] { return relay.Holding(); }));
    ASSERT_TRUE(
        RuxTestWaitFor([&] { return count("SSL_accept:SSLv3/TLS read client hello") == 2; }))
        << ReadFileText(states);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(sendLines(200));
    EXPECT_GE(log.CountContaining(RUX_LOG_DEBUG, "queuing"), queuedBefore + 5);
    relay.Release();
    ASSERT_TRUE(RuxTestWaitFor([&] { return count("SSL_accept:SSLv3/TLS read finished") == 2; }))
        << ReadFileText(states);
    EXPECT_EQ(count("SSL_accept:SSLv3/TLS write hello request"), 1u);
    ASSERT_TRUE(sendLines(100));
    ASSERT_TRUE(command("s-after\n"));
    expected += "s-after\n";
    EXPECT_TRUE(RuxTestWaitFor([&] { return t.receiver.Data() == expected; })) << t.receiver.Data();
    // s_server's own lines ("Read BLOCK", the renegotiation's result) fall between the chunks it
    // received: take them out, and the rest holds every byte the client sent, in order.
    auto received = [&]
    {
        std::string text = ReadFileText(output);
        for (const char* noise : {"Read BLOCK\n", "Write BLOCK\n", "SSL_do_handshake -> 1\n"})
            for (size_t at = text.find(noise); at != std::string::npos; at = text.find(noise))
                text.erase(at, strlen(noise));
        return text;
    };
    EXPECT_TRUE(RuxTestWaitFor([&] { return received().find(sent) != std::string::npos; }, 10000))
        << sent.size() << " bytes sent";
    EXPECT_EQ(RuxTransportConnectionGetState(c), RUX_TRANSPORT_CONNECTION_OPEN);
    server.CloseInput();  // the end of its input closes the connection
    EXPECT_TRUE(RuxTestWaitFor([&] { return t.receiver.ClosedCount() == 1; }));
}

TEST(TlsClient, SendsFromTwoThreadsWhileDataArrivesAndThePeerCloses)
{
    Server server("server", {"-tls1_3"});
    TlsSetup t;
    ASSERT_NE(t.MakeClient(), nullptr);
    RuxTransportConnection* c = t.Connect(server.Address());
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(t.CompletedWith(true));
    // Each line comes back reversed; lines of one thread stay in their order.
    auto sender = [c](char tag)
    {
        for (int i = 0; i < 200; ++i)
        {
            const std::string line = std::string(1, tag) + std::to_string(1000 + i) + "\n";
            if (!RuxTransportConnectionSend(c, line.data(), line.size()))
                return;
        }
    };
    std::thread a(sender, 'a');
    std::thread b(sender, 'b');
    a.join();
    b.join();
    EXPECT_TRUE(RuxTestWaitFor([&] { return t.receiver.Data().size() == 2u * 200u * 6u; }))
        << t.receiver.Data().size();
    const std::string data = t.receiver.Data();
    size_t nextA = 0;
    size_t nextB = 0;
    for (size_t at = 0; at + 6 <= data.size(); at += 6)
    {
        const std::string line = data.substr(at, 6);  // e.g. "0001a\n" reversed
        ASSERT_EQ(line.back(), '\n') << at;
        const char tag = line[4];
        const int number = std::stoi(std::string(line.rbegin() + 2, line.rend()));
        size_t& next = tag == 'a' ? nextA : nextB;
        EXPECT_EQ(number, static_cast<int>(1000 + next)) << tag;
        ++next;
    }
    server.process->Stop(SIGTERM);  // the peer goes while the sockets are live
    EXPECT_TRUE(RuxTestWaitFor([&] { return t.receiver.ClosedCount() == 1; }));
    EXPECT_FALSE(RuxTransportConnectionSend(c, "late\n", 5));
}

// ---- Certificates and configuration ----

TEST(TlsConfig, PeerCertificateIsNullForOtherTransportsAndBeforeTheConnect)
{
    TlsSetup t;
    ASSERT_NE(t.MakeClient(), nullptr);
    const uint16_t port = RuxTestFreePort();  // nobody listens: the lower connect stays or fails
    RuxTransportConnection* c = t.Connect("127.0.0.1:" + std::to_string(port));
    if (c != nullptr && RuxTransportConnectionGetState(c) == RUX_TRANSPORT_CONNECTION_CONNECTING)
    {
        long result = 77;
        EXPECT_EQ(RuxCsTlsTransportConnectionGetPeerCertificate(c, &result), nullptr);
        EXPECT_EQ(result, 77);
    }
    // A failed lower connect reports once and leaves the connection closed.
    ASSERT_TRUE(t.CompletedWith(false));
    EXPECT_EQ(RuxTransportConnectionGetState(c), RUX_TRANSPORT_CONNECTION_CLOSED);
    long result = 77;
    EXPECT_EQ(RuxCsTlsTransportConnectionGetPeerCertificate(nullptr, &result), nullptr);
    EXPECT_EQ(result, 77);
    EXPECT_EQ(t.receiver.CompleteCount(), 1u);
}

TEST(TlsConfig, ACertificateNeedsItsKey)
{
    TlsSetup t;
    RuxTransportAddress a;
    ASSERT_NE(RuxTransportAddressConstructDefault(&a, t.transport), nullptr);
    LogCapture log;
    const String cert(Pki("server.pem"));
    EXPECT_FALSE(
        RuxCsTlsTransportAddressSetTlsInfo(&a, &cert, nullptr, nullptr, nullptr, false, true));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "TlsTransportAddressSetTlsInfo: Failed - private key "
                        "required with certificate."),
              1u);
    RuxTransportAddressDestruct(&a);
}

struct UnreadableCase
{
    ClientConfig config;
    const char* text;
};

TEST(TlsConfig, UnreadableFilesFailSocketCreationWithOpenSslsText)
{
    const UnreadableCase cases[] = {
        {{"missing-ca", "", "", "", "", true, ""},
         "could not load specified certificate authority list from"},
        {{"ca", "missing-cert", "server", "", "", true, ""},
         "could not load specified certificate from"},
        {{"ca", "server", "missing-key", "", "", true, ""},
         "could not load specified private key from"},
        {{"ca", "server", "server-encrypted", "wrong", "", true, ""},
         "could not load specified private key from"},
    };
    for (const UnreadableCase& u : cases)
    {
        SCOPED_TRACE(u.text);
        LogCapture log;
        TlsSetup t;
        EXPECT_EQ(t.MakeClient(u.config), nullptr);
        const auto lines = log.Messages(RUX_LOG_ERROR, "");
        bool found = false;
        for (const std::string& line : lines)
            found |= line.find(u.text) != std::string::npos &&
                     line.find("(err:") != std::string::npos &&
                     line.find("(err:)") == std::string::npos;
        EXPECT_TRUE(found);
    }
}

TEST(TlsConfig, EncryptedKeyOpensThroughTheCallbackAndThePasswordIsNeverLogged)
{
    LogCapture log;
    uint16_t port = 0;
    {
        TlsSetup t;
        ClientConfig config;
        config.certificate = "server";
        config.key = "server-encrypted";
        config.password = kPassword;
        ASSERT_NE(t.MakeListener(config, false, &port), nullptr);
        const std::string out = OpenSslClientOutput("-connect 127.0.0.1:" + std::to_string(port) +
                                                    " -CAfile " + Pki("ca.pem"));
        EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
        ASSERT_TRUE(RuxTestWaitFor([&] { return t.receiver.AcceptedCount() == 1; }));
        t.connections.push_back(t.receiver.With([&] { return t.receiver.accepted[0]; }));
    }
    for (const std::string& line : log.Messages(RUX_LOG_DEBUG, ""))
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

TEST(TlsConfig, UnusableCipherListFailsConnectionCreation)
{
    LogCapture log;
    TlsSetup t;
    ClientConfig config;
    config.cipherList = "NO-SUCH-CIPHER";
    ASSERT_NE(t.MakeClient(config), nullptr);
    EXPECT_EQ(t.Connect("127.0.0.1:9"), nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "SSL_set_cipher_list of NO-SUCH-CIPHER resulted in no available ciphers"),
              1u);
}

TEST(TlsConfig, FipsModeChoosesTheFipsCipherList)
{
    EXPECT_STREQ(RuxCsTlsTransportChooseCipherList(""), "HIGH+AES:!aNULL");
    EXPECT_STREQ(RuxCsTlsTransportChooseCipherList("AES128-SHA"), "AES128-SHA");
    ASSERT_TRUE(RuxCsUtilsSetFipsMode(true));
    EXPECT_STREQ(RuxCsTlsTransportChooseCipherList(""), "FIPS+AES:!aNULL");
    EXPECT_STREQ(RuxCsTlsTransportChooseCipherList(nullptr), "FIPS+AES:!aNULL");
    ASSERT_TRUE(RuxCsUtilsSetFipsMode(false));
}

TEST(TlsConfig, AddressFromTextKeepsTheHostNameAndSettingsCopy)
{
    TlsSetup t;
    RuxTransportAddress a;
    const std::string text = "[::1]:5061";
    ASSERT_NE(RuxTransportAddressConstructFromString(&a, t.transport, text.c_str(), text.size()),
              nullptr);
    EXPECT_STREQ(RuxCsTlsTransportAddressGetHostName(&a), "[::1]");
    RuxTransportAddress copy;
    ASSERT_NE(RuxTransportAddressConstructCopy(&copy, &a), nullptr);
    EXPECT_STREQ(RuxCsTlsTransportAddressGetHostName(&copy), "[::1]");
    char buffer[64];
    RuxTransportAddressToString(&copy, buffer, sizeof buffer);
    EXPECT_NE(std::string(buffer).find("::1"), std::string::npos) << buffer;
    RuxTransportAddressDestruct(&copy);
    RuxTransportAddressDestruct(&a);
}

// ---- Server side against s_client ----

struct ClientRun
{
    std::string output;
    std::unique_ptr<ChildProcess> process;
    ClientRun(uint16_t port, std::vector<std::string> extra, const std::string& tag)
        // The pid and a count in the name: two runs of this program on one machine share the
        // temporary directory.
        : output(testing::TempDir() + "rux-tls-client-" + tag + "-" + std::to_string(getpid()) +
                 "-" + std::to_string(OpenSslPeer::sequence++) + ".out")
    {
        std::vector<std::string> argv = {"openssl",  "s_client",
                                         "-connect", "127.0.0.1:" + std::to_string(port),
                                         "-CAfile",  Pki("ca.pem")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        process = std::make_unique<ChildProcess>(argv, output);
    }
    ~ClientRun()
    {
        process.reset();
        unlink(output.c_str());
    }
    std::string Text() const { return ReadFileText(output); }
};

TEST(TlsServer, RequiredClientCertificates)
{
    TlsSetup t;
    uint16_t port = 0;
    ASSERT_NE(t.MakeServerListener(true, &port), nullptr);
    {
        // TLS 1.2, so that the refusal ends the client's own handshake.
        ClientRun refused(port, {"-tls1_2"}, "nocert");
        // A client still waiting after the deadline is stopped (its destructor) and fails here,
        // rather than holding the run until CTest's limit.
        ASSERT_TRUE(RuxTestWaitFor([&] { return !refused.process->Running(); }, 60000))
            << refused.Text();
        EXPECT_EQ(refused.process->Wait(), 1) << refused.Text();
    }
    EXPECT_EQ(t.receiver.AcceptedCount(), 0u);
    ClientRun accepted(port, {"-cert", Pki("client.pem"), "-key", Pki("client.key")}, "cert");
    ASSERT_TRUE(RuxTestWaitFor([&] { return t.receiver.AcceptedCount() == 1; }));
    RuxTransportConnection* c = t.receiver.With([&] { return t.receiver.accepted[0]; });
    long result = -1;
    X509* peer = RuxCsTlsTransportConnectionGetPeerCertificate(c, &result);
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(result, 0);
    RuxCsTlsCertRelease(peer);
    t.connections.push_back(c);
}

TEST(TlsServer, ANullAnswerDestroysTheConnectionAtOnce)
{
    LogCapture log;
    TlsSetup t;
    t.receiver.onNewConnection = [](RuxTransportSocket*, RuxTransportConnection*) -> void*
    { return nullptr; };
    uint16_t port = 0;
    ASSERT_NE(t.MakeServerListener(false, &port), nullptr);
    ClientRun client(port, {}, "null");
    ASSERT_TRUE(RuxTestWaitFor([&] { return t.receiver.AcceptedCount() == 1; }));
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return log.CountContaining(RUX_LOG_INFO, "Destroying TLS connection") == 1; }));
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING,
                                  "TransportReceiverNewConnection rejected new TLS "
                                  "connection"),
              1u);
}

// The application destroys the listening socket on its own thread while the loop thread is still
// offering it a connection, which the application then refuses: the refusal destroys the
// connection through the socket, so the socket's destruction must wait for it.
TEST(TlsServer, DestroyingTheSocketWaitsForARefusalInProgress)
{
    LogCapture log;
    TlsSetup t;
    std::atomic<bool> offered{false};
    t.receiver.onNewConnection = [&](RuxTransportSocket*, RuxTransportConnection*) -> void*
    {
        offered.store(true);
        // Long enough for the test thread to be inside the socket's destruction.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return nullptr;
    };
    uint16_t port = 0;
    ASSERT_NE(t.MakeServerListener(false, &port), nullptr);
    ClientRun client(port, {}, "destroy-while-offered");
    ASSERT_TRUE(RuxTestWaitFor([&] { return offered.load(); }));
    RuxTransportSocketStop(t.socket);
    RuxTransportDestroySocket(t.transport, t.socket);
    t.socket = nullptr;
    // Returning after the refusal's destruction, not before it.
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Destroying TLS connection"), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING,
                                  "TransportReceiverNewConnection rejected new TLS "
                                  "connection"),
              1u);
}

// The application takes an offered connection and destroys it on its own thread before the offer
// has returned on the loop thread: the offer, still inside the lower connection's data callback,
// must end, since the destruction of the lower connection waits for that callback to leave.
TEST(TlsServer, AConnectionDestroyedOnAnotherThreadWhileItsOfferReturnsGoesWithoutADeadlock)
{
    LogCapture log;
    TlsSetup t;
    auto destroying = [&]
    { return log.CountContaining(RUX_LOG_INFO, "Destroying TLS connection"); };
    std::atomic<RuxTransportConnection*> offered{nullptr};
    t.receiver.onNewConnection = [&](RuxTransportSocket*, RuxTransportConnection* c) -> void*
    {
        offered.store(c);
        // The answer returns only once the test thread has claimed the connection.
        RuxTestWaitFor([&] { return destroying() == 1; });
        return &t;
    };
    uint16_t port = 0;
    ASSERT_NE(t.MakeServerListener(false, &port), nullptr);
    ClientRun client(port, {"-quiet", "-ign_eof"}, "destroy-on-offer");
    ASSERT_TRUE(RuxTestWaitFor([&] { return offered.load() != nullptr; })) << client.Text();
    std::atomic<bool> returned{false};
    std::thread destroyer(
        [&]
        {
            RuxTransportSocketDestroyConnection(t.socket, offered.load());
            returned.store(true);
        });
    if (!RuxTestWaitFor([&] { return returned.load(); }))
    {
        // Both threads wait for each other: neither this test nor the process can end.
        ADD_FAILURE() << "the destruction did not return\n" << Dump(log);
        std::fflush(stdout);
        std::_Exit(1);
    }
    destroyer.join();
    EXPECT_EQ(destroying(), 1u);
    // The offer ended and the loop thread goes on: the next client is offered and taken.
    ClientRun second(port, {"-quiet", "-ign_eof"}, "after-destroy-on-offer");
    ASSERT_TRUE(RuxTestWaitFor([&] { return t.receiver.AcceptedCount() == 2; })) << second.Text();
    t.connections.push_back(t.receiver.With([&] { return t.receiver.accepted[1]; }));
}

struct OldClientCase
{
    const char* name;
    std::vector<std::string> options;
    const char* expect;  // in s_client's output
    bool accepted;
};

// Some OpenSSL builds leave out finite-field Diffie-Hellman key exchange altogether; the group
// size can only be read off a handshake where the library offers it.
static bool TlsFiniteFieldDheAvailable()
{
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    const bool available = ctx && SSL_CTX_set_cipher_list(ctx, "DHE-RSA-AES128-GCM-SHA256") == 1;
    SSL_CTX_free(ctx);
    ERR_clear_error();
    return available;
}

TEST(TlsServer, ProtocolFloorAndDiffieHellmanGroup)
{
    const OldClientCase cases[] = {
        {"TLS 1.1 client", {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, "", false},
        {"DHE only",
         {"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"},
         "Server Temp Key: DH, ",
         true},
    };
    for (const OldClientCase& o : cases)
    {
        SCOPED_TRACE(o.name);
        if (o.accepted && !TlsFiniteFieldDheAvailable())
        {
            std::printf("[ SKIPPED  ] %s: this OpenSSL offers no DHE cipher suite\n", o.name);
            continue;
        }
        TlsSetup t;
        uint16_t port = 0;
        ClientConfig config;
        config.certificate = "rsa";
        config.key = "rsa";
        config.cipherList = o.accepted ? "DHE-RSA-AES128-GCM-SHA256" : "";
        ASSERT_NE(t.MakeListener(config, false, &port), nullptr);
        const std::string out =
            OpenSslClientOutput("-connect 127.0.0.1:" + std::to_string(port) + " " +
                                [&]
                                {
                                    std::string s;
                                    for (const std::string& a : o.options) s += "'" + a + "' ";
                                    return s;
                                }());
        if (!o.accepted)
        {
            // Refused, not left waiting.
            EXPECT_EQ(out.find(kClientTimedOut), std::string::npos) << out;
            EXPECT_EQ(out.find("Server Temp Key"), std::string::npos) << out;
            EXPECT_EQ(t.receiver.AcceptedCount(), 0u);
            continue;
        }
        const size_t at = out.find(o.expect);
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_GE(std::stoi(out.substr(at + std::string(o.expect).size())), 2048) << out;
        ASSERT_TRUE(RuxTestWaitFor([&] { return t.receiver.AcceptedCount() == 1; }));
        t.connections.push_back(t.receiver.With([&] { return t.receiver.accepted[0]; }));
    }
}

TEST(TlsServer, SilentIncomingConnectionsExpireOnlyWithATimerManager)
{
    for (const bool timers : {true, false})
    {
        SCOPED_TRACE(timers);
        LogCapture log;
        RuxTestClock clock;
        TlsSetup t(timers);
        uint16_t port = 0;
        ASSERT_NE(t.MakeServerListener(false, &port), nullptr);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_TRUE(RuxTestWaitFor(
            [&] { return log.CountContaining(RUX_LOG_INFO, "created, incoming=1") == 1; }));
        auto destroyed = [&]
        { return log.CountContaining(RUX_LOG_INFO, "Destroying TLS connection"); };
        auto checks = [&]
        { return log.CountContaining(RUX_LOG_DEBUG, "AcceptListCheck: checking"); };
        clock.AdvanceSeconds(5);
        if (timers)
        {
            ASSERT_TRUE(RuxTestWaitFor([&] { return checks() == 1; }));
            EXPECT_EQ(destroyed(), 0u);  // 5 s old
            // The check restarts its timer after its log line, on the loop thread: when this
            // thread's next step comes first, the next check falls at 15 s, not 10 s.
            clock.AdvanceSeconds(5);
            if (!RuxTestWaitFor([&] { return checks() == 2; }, 1000))
            {
                clock.AdvanceSeconds(5);
                ASSERT_TRUE(RuxTestWaitFor([&] { return checks() == 2; }));
            }
            EXPECT_TRUE(RuxTestWaitFor([&] { return destroyed() == 1; }));
        }
        else
        {
            const uint64_t steps = RuxSocketTimerLoopGetEngineStepCount(&t.loop.loop);
            clock.AdvanceSeconds(30);
            ASSERT_TRUE(RuxTestWaitFor(
                [&] { return RuxSocketTimerLoopGetEngineStepCount(&t.loop.loop) > steps; }));
            EXPECT_EQ(checks(), 0u);
            EXPECT_EQ(destroyed(), 0u);
        }
        close(fd);
        if (!timers)
        {
            // Without expiry it goes only when the peer closes.
            EXPECT_TRUE(RuxTestWaitFor([&] { return destroyed() == 1; }));
            // The destruction runs inside the loop's close callback: let that round end.
            const uint64_t steps = RuxSocketTimerLoopGetEngineStepCount(&t.loop.loop);
            clock.AdvanceMilliseconds(1);
            ASSERT_TRUE(RuxTestWaitFor(
                [&] { return RuxSocketTimerLoopGetEngineStepCount(&t.loop.loop) > steps; }));
        }
    }
}
// The accept list's mutex and the connections' mutexes taken from every side at once: two threads
// send on an accepted connection while silent connections expire from the accept list (the
// check takes the list's mutex, then each connection's), more arrive, and the client goes away.
// Under the tsan preset the deadlock detector checks the order.
TEST(TlsServer, SendsFromTwoThreadsWhileTheAcceptListExpiresAndThePeerCloses)
{
    LogCapture log;
    RuxTestClock clock;
    TlsSetup t(true);
    uint16_t port = 0;
    ASSERT_NE(t.MakeServerListener(false, &port), nullptr);
    ClientRun client(port, {"-quiet", "-ign_eof"}, "threads");
    ASSERT_TRUE(RuxTestWaitFor([&] { return t.receiver.AcceptedCount() == 1; }));
    RuxTransportConnection* c = t.receiver.With([&] { return t.receiver.accepted[0]; });
    t.connections.push_back(c);

    auto silent = [port]
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    };
    std::vector<int> silentFds;
    auto created = [&] { return log.CountContaining(RUX_LOG_INFO, "created, incoming=1"); };
    auto destroyed = [&] { return log.CountContaining(RUX_LOG_INFO, "Destroying TLS connection"); };
    for (int i = 0; i < 4; ++i) silentFds.push_back(silent());
    ASSERT_TRUE(RuxTestWaitFor([&] { return created() == 5u; }));

    std::atomic<bool> stop{false};
    auto sender = [&](char tag)
    {
        for (int i = 0; i < 9000 && !stop.load(); ++i)
        {
            const std::string line = std::string(1, tag) + std::to_string(1000 + i) + "\n";
            if (!RuxTransportConnectionSend(c, line.data(), line.size()))
                return;
        }
    };
    std::thread a(sender, 'a');
    std::thread b(sender, 'b');
    // Meanwhile the silent ones expire on the test clock (the check restarts its own timer, so a
    // step may find it not yet restarted: step on until they are gone) while more arrive; then the
    // client goes.
    auto checks = [&] { return log.CountContaining(RUX_LOG_DEBUG, "AcceptListCheck: checking"); };
    for (int round = 0; round < 8 && destroyed() < 4u; ++round)
    {
        const size_t before = checks();
        clock.AdvanceSeconds(5);
        RuxTestWaitFor([&] { return checks() > before; }, 1000);
        silentFds.push_back(silent());
    }
    EXPECT_GE(destroyed(), 4u) << Dump(log);
    // The expiry rounds can end before the client has printed a line: let the first one land
    // before the client goes, so that the order check below has something to check.
    RuxTestWaitFor(
        [&]
        {
            const std::string s = client.Text();
            return s.find("a1000\n") != std::string::npos || s.find("b1000\n") != std::string::npos;
        });
    client.process->Stop(SIGTERM);
    EXPECT_TRUE(RuxTestWaitFor([&] { return t.receiver.ClosedCount() == 1; }));
    stop = true;
    a.join();
    b.join();
    EXPECT_FALSE(RuxTransportConnectionSend(c, "late\n", 5));
    // What reached the client came in each sender's order.
    const std::string text = client.Text();
    int next[2] = {1000, 1000};
    for (size_t at = 0; (at = text.find_first_of("ab", at)) != std::string::npos; ++at)
    {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos || end - at != 5)
            continue;
        int& expected = next[text[at] == 'a' ? 0 : 1];
        EXPECT_EQ(std::stoi(text.substr(at + 1, 4)), expected) << text.substr(at, 5);
        expected = std::stoi(text.substr(at + 1, 4)) + 1;
    }
    EXPECT_GT(next[0] + next[1], 2000) << text;  // some lines arrived
    // Every silent one goes, expired or closed; the accepted one stays until the test ends.
    EXPECT_TRUE(RuxTestWaitFor([&] { return created() == 1 + silentFds.size(); }));
    for (int fd : silentFds) close(fd);
    EXPECT_TRUE(RuxTestWaitFor([&] { return destroyed() + 1 == created(); })) << Dump(log);
}
}  // namespace
