// The participant builders against the real framework and transports: a real participant of each
// builder listens nowhere, and the secure signaling address takes the router's certificate only
// when it names the router, checked against openssl s_server with the test PKI.

#include <arpa/inet.h>
#include <ctype.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AppCertificateStore.h"
#include "AppConfiguration.h"
#include "AppLogicAppObj.h"
#include "AppLogicTestCore.h"
#include "AppLogicTransports.h"
#include "RuxAppFramework.h"
#include "RuxChildProcess.h"
#include "RuxCsNabroProxy.h"
#include "RuxCsNabroScriptedProxy.h"
#include "RuxCsTls.h"
#include "RuxCsWebProxy.h"
#include "RuxLogCapture.h"
#include "RuxNetworkInterface.h"
#include "RuxTestClock.h"
#include "RuxTestPath.h"
#include "RuxTransportManager.h"
#include "RuxTransportReceiverTesting.h"
#include "SrtpPlugIn.h"

namespace
{
// Certificates and keys are read from this directory as "<name>.pem" and "<name>.key"; the suite's
// set-up runs the generating script when its ".done" marker is missing.
const std::string kTransportsPki = RuxTestPath(RUX_CS_TLS_PKI_DIR);

std::string TransportsPki(const std::string& name)
{
    return kTransportsPki + "/" + name;
}

// One wired interface on 127.0.0.1: the media sockets stay on this machine.
bool TransportsLoopbackEnumerator(RuxVector_RuxNetworkInterface* interfaces,
                                  RuxAllocator* allocator)
{
    // Port 0 leaves the choice of port to whoever binds the address. The entry is destructed
    // whether or not the push succeeded, and a failed push is returned so that the enumeration
    // fails too.
    RuxSocketAddress address;
    RuxSocketAddressConstructFromCStr(&address, "127.0.0.1:0");
    RuxNetworkInterface entry;
    RuxNetworkInterfaceConstruct(&entry, "eth0", &address, RUX_NETWORK_INTERFACE_KIND_ETHERNET,
                                 nullptr, 0, allocator);
    const bool pushed = RuxVector_RuxNetworkInterfacePushBack(interfaces, &entry);
    RuxNetworkInterfaceDestruct(&entry);
    return pushed;
}

// Ports of this process's listening TCP sockets (IPv4 and IPv6).
std::set<uint16_t> TransportsListeningPorts()
{
    // Two passes: the first collects the inodes of the sockets this process holds, the second
    // looks them up in the kernel's TCP tables. Those tables list the sockets of every process in
    // the network namespace, so without the inode filter a listener opened elsewhere on the
    // machine would disturb a before-and-after comparison.
    std::set<std::string> inodes;
    if (DIR* fds = opendir("/proc/self/fd"))
    {
        while (dirent* entry = readdir(fds))
        {
            char target[64] = "";
            const std::string path = std::string("/proc/self/fd/") + entry->d_name;
            // readlink does not terminate the text, so the string is built from the returned
            // length; a failed call gives an empty string, which the prefix test below drops.
            const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            const std::string text(target, n > 0 ? static_cast<size_t>(n) : 0);
            // A socket's link reads like "socket:[12345]", 14 characters: from offset 8, a length
            // of 14 - 9 = 5 gives "12345", without the prefix and the closing bracket.
            if (text.rfind("socket:[", 0) == 0)
                inodes.insert(text.substr(8, text.size() - 9));
        }
        closedir(fds);
    }
    std::set<uint16_t> ports;
    for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        std::ifstream table(file);
        std::string line;
        // The first line holds the column titles.
        std::getline(table, line);
        while (std::getline(table, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // The inode is the tenth column, so the ones before it have to be read even though
            // just the local address and the state are used.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            // State 0A is a listening socket. The local address is hexadecimal with the port after
            // the colon: "0100007F:13CE" gives 0x13CE = 5070. The IPv6 table writes its address
            // without inner colons, so the same split serves both.
            if (state == "0A" && inodes.count(inode))
                ports.insert(static_cast<uint16_t>(
                    std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
        }
    }
    return ports;
}

std::string ToLowerTransports(std::string text)
{
    // tolower is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// The SHA-256 of a test certificate as `openssl x509 -fingerprint` prints it ("AB:CD:...").
std::string TransportsFingerprint(const std::string& cert)
{
    // The process id and the certificate's name keep the output files of parallel test processes
    // and of different certificates apart.
    const std::string out =
        ::testing::TempDir() + "applogic-fp-" + std::to_string(getpid()) + "-" + cert + ".txt";
    RunProgram({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in",
                TransportsPki(cert + ".pem")},
               out);
    const std::string text = ReadFileText(out);
    unlink(out.c_str());
    // openssl prints a label, "=", then the digits. Output without "=" (openssl failed or wrote
    // nothing) gives an empty string, which the test's length check turns into a failure.
    const size_t at = text.find('=');
    if (at == std::string::npos)
        return std::string();
    std::string fingerprint = text.substr(at + 1);
    // The line end has to go: the result is appended to an exception string and compared as a
    // fingerprint there.
    while (!fingerprint.empty() && (fingerprint.back() == '\n' || fingerprint.back() == '\r'))
        fingerprint.pop_back();
    return fingerprint;
}

// openssl s_server on a port it picks, ready once it printed it.
struct TransportsTlsServer
{
    std::string output;
    std::unique_ptr<ChildProcess> process;
    // Stays 0 when the server never announced its address, for instance because its certificate
    // files are missing; a test must check it before connecting.
    uint16_t port = 0;

    explicit TransportsTlsServer(const std::string& cert)
        : output(::testing::TempDir() + "applogic-tls-" + std::to_string(getpid()) + "-" + cert +
                 ".out")
    {
        // Port 0 lets the system choose, so parallel runs do not collide. With -rev the server
        // answers by itself and needs no terminal input.
        process = std::make_unique<ChildProcess>(
            std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                     TransportsPki(cert + ".pem"), "-key",
                                     TransportsPki(cert + ".key"), "-rev"},
            output);
        RuxTestWaitFor(
            [&]
            {
                const std::string text = ReadFileText(output);
                const size_t at = text.find("ACCEPT 127.0.0.1:");
                if (at != std::string::npos)
                    port = static_cast<uint16_t>(strtoul(text.c_str() + at + 17, nullptr, 10));
                return port != 0;
            });
    }
    ~TransportsTlsServer()
    {
        process.reset();
        unlink(output.c_str());
    }
};

class AppLogicTransportsIntegrationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The certificates are generated when the marker is absent and reused otherwise, so the
        // servers' files and the authority loaded in SetUp come from the same directory.
        if (access((kTransportsPki + "/.done").c_str(), F_OK) != 0)
        {
            ASSERT_EQ(
                RunProgram({"sh", RuxTestPath(RUX_CS_TLS_PKI_SCRIPT), kTransportsPki}, "/dev/null"),
                0);
        }
    }

    void SetUp() override
    {
        ASSERT_TRUE(RuxAppFrameworkInitialize());
        ASSERT_TRUE(RuxCsTlsInitialize());
        ASSERT_TRUE(RuxCsWebProxyInitialize());
        ASSERT_TRUE(RuxCsNabroProxyInitialize());
        ASSERT_TRUE(SrtpPlugInInitialize());
        // The store lives in the test core's own directory, and the test authority is the single
        // bundle handed over. The server certificate "unknown" is signed by a different authority
        // and so depends on an exception.
        const std::string store = core_.directory() + "/";
        const char* bundles[] = {caFile_.c_str()};
        ASSERT_TRUE(AppCertificateStoreInitialize_(store.c_str(), nullptr, bundles, 1));
        // Value-initialised, so that the flags and pointers the builders and the tear-down look at
        // start out defined. The fixture owns the object and deletes it in TearDown.
        app_ = new RuxAppObj{};
        logic()->appFramework = app_;
        strcpy(logic()->participantId, "pid-7");
        // The host is what a router's certificate has to name. The port matters less here: the
        // connection tests give the remote address themselves, with the port their server or
        // listener was given.
        strcpy(logic()->routerAddress, "scip:127.0.0.1:5070;transport=TLS");
        ASSERT_TRUE(RefreshStoredValidIpAddressFrom(logic(), TransportsLoopbackEnumerator));
    }

    void TearDown() override
    {
        // The participant and the transports go first, while the layers they were built on still
        // run; those are then shut down in the reverse order of SetUp. The logic's pointer is
        // cleared before the delete because core_ outlives this function and would otherwise hold
        // a dangling one.
        LogicDestroyParticipantAndTransports(app_);
        logic()->appFramework = nullptr;
        delete app_;
        SrtpPlugInUninitialize();
        RuxCsNabroProxyUninitialize();
        RuxCsWebProxyUninitialize();
        RuxCsTlsUninitialize();
        RuxAppFrameworkUninitialize();
    }

    AppLogic* logic() { return core_.logic(); }

    const std::string caFile_ = TransportsPki("ca.pem");
    AppLogicTestCore core_;
    RuxAppObj* app_ = nullptr;
};

TEST_F(AppLogicTransportsIntegrationTest, RealParticipantsListenNowhere)
{
    struct Row
    {
        const char* what;
        bool secure;
        bool proxied;
    };
    const Row rows[] = {
        {"direct", false, false},
        {"direct secure", true, false},
        {"proxied", false, true},
        {"proxied secure", true, true},
    };
    // Created ahead of the loop: a port it listens on in this process is then in the set taken
    // before the build as well as in the one taken after, and cannot be mistaken for the
    // participant's.
    RuxCsNabroScriptedProxy proxy;
    ASSERT_TRUE(proxy.Ready());
    const std::string proxyPort = std::to_string(proxy.Port());
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // The flag is set to match the builder that the row calls, since the one app_ serves all
        // four rows.
        app_->secure = row.secure;
        const std::set<uint16_t> before = TransportsListeningPorts();
        LogCapture log;
        bool built = false;
        if (!row.proxied)
            built = row.secure ? CreateSecureLocalParticipant(logic(), "pid-7", "Alice", 0, 65535)
                               : CreateLocalParticipant(logic(), "pid-7", "Alice", 0, 65535);
        else if (row.secure)
            built = CreateSecureProxiedLocalParticipant(logic(), "Alice", "127.0.0.1",
                                                        proxyPort.c_str(), "", "", "", "");
        else
            built = CreateLocalParticipantProxied(logic(), "pid-7", "Alice", 0, 65535, "127.0.0.1",
                                                  proxyPort.c_str(), "", "", "", "");
        // A failed build returns just false, so the captured error lines are joined to show the
        // reason in the assertion.
        std::string errors;
        for (const std::string& line : log.Messages(RUX_LOG_ERROR, "")) errors += line + "\n";
        ASSERT_TRUE(built) << errors;
        ASSERT_NE(app_->appParticipant, nullptr);
        // Equality with the earlier set means that the live participant has opened no listening
        // TCP port. The check has to come before the participant is destroyed, or it would prove
        // nothing.
        EXPECT_EQ(TransportsListeningPorts(), before);
        LogicDestroyParticipantAndTransports(app_);
        // Cleared by hand so that the next row does not start with the proxy flags of this one.
        app_->viaNabroProxy = app_->viaWebProxy = false;
        EXPECT_EQ(app_->appParticipant, nullptr);
        // A proxied chain is registered under the plain name "TCP". After the destruction the
        // default manager must hand out the framework's own transports again, or later users would
        // get a transport that is gone.
        EXPECT_EQ(RuxTransportManagerGetTransport(RuxTransportManagerGetDefault(), "TCP"),
                  RuxAppFrameworkGetTcpTransport());
        EXPECT_EQ(RuxTransportManagerGetTransport(RuxTransportManagerGetDefault(), "UDP"),
                  RuxAppFrameworkGetUdpTransport());
    }
}

// The first secure signaling address, as the participant would use it, connecting through the
// registered "TLS" transport: the certificate must name the router whether or not an exception
// for the router's host stands.
TEST_F(AppLogicTransportsIntegrationTest, SecureAddressTakesOnlyACertificateNamingTheRouter)
{
    // Checked before the servers are started, as each of them would otherwise wait in vain for an
    // announcement.
    if (access("/usr/bin/openssl", X_OK) != 0)
        GTEST_SKIP() << "openssl is not installed";
    TransportsTlsServer naming("server");    // names 127.0.0.1
    TransportsTlsServer other("cnonly");     // names mgr.example.test only
    TransportsTlsServer foreign("unknown");  // names 127.0.0.1, signed by another authority
    ASSERT_NE(naming.port, 0);
    ASSERT_NE(other.port, 0);
    ASSERT_NE(foreign.port, 0);
    const std::string foreignPrint = TransportsFingerprint("unknown");
    const std::string otherPrint = TransportsFingerprint("cnonly");
    const std::string namingPrint = TransportsFingerprint("server");
    // A SHA-256 has 32 bytes: 64 hex digits and 31 colons make 95 characters. An empty or cut
    // fingerprint would let the refusal rows pass for the wrong reason.
    ASSERT_EQ(foreignPrint.size(), 95u) << foreignPrint;
    ASSERT_EQ(otherPrint.size(), 95u);
    // An exception is a portal address, a user and a fingerprint, separated by semicolons. The
    // variants below change one part at a time: the fingerprint in wrongException, the host in
    // elsewhereException.
    const std::string routerException = "https://127.0.0.1/services/;alice;";
    const std::string foreignException = routerException + foreignPrint;
    const std::string otherException = routerException + otherPrint;
    const std::string wrongException = routerException + namingPrint;
    const std::string elsewhereException = "https://10.9.9.9/services/;alice;" + foreignPrint;
    app_->secure = true;
    ASSERT_TRUE(
        CreateCsTransports(logic(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, false));
    // The transport is looked up by name, as a participant would find it, and must be the one that
    // the application object holds. It is built once and serves every row, so a changed exception
    // has to take effect without rebuilding it.
    RuxTransport* tls = RuxTransportManagerGetTransport(RuxTransportManagerGetDefault(), "TLS");
    ASSERT_EQ(tls, app_->tlsTransport);
    const struct
    {
        std::string exception;
        TransportsTlsServer* server;
        bool connects;
    } rows[] = {
        {"", &naming, true},
        {"", &other, false},
        {"https://127.0.0.1/services/;alice", &other, false},
        // The other authority's certificate: refused without the exception, with an exception
        // for another host or for another certificate, or with one carrying no fingerprint.
        {"", &foreign, false},
        {"https://127.0.0.1/services/;alice", &foreign, false},
        {wrongException, &foreign, false},
        {elsewhereException, &foreign, false},
        // Its own fingerprint on the router's host admits it, in either case of hex digits.
        {foreignException, &foreign, true},
        {routerException + ToLowerTransports(foreignPrint), &foreign, true},
        // The exception never lifts the name check: a certificate that does not name the
        // router stays refused even with its own fingerprint.
        {otherException, &other, false},
        // The exception names one certificate; the router's proper one still passes.
        {foreignException, &naming, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.exception + " " + std::to_string(row.server->port));
        // The exception is stored before the addresses are created, so no row runs with addresses
        // made under the previous row's exception.
        ASSERT_TRUE(
            AppConfigurationSetverifyCertPortalAcct(logic()->configuration, row.exception.c_str()));
        RuxUri uri;
        RuxVector_RuxTransportAddress addresses;
        ASSERT_TRUE(
            LogicCreateSecureSignalingTransportAddresses(logic(), "pid-7", &uri, &addresses));
        RecordingReceiver receiver;
        RuxTransportSocket* socket =
            RuxTransportCreateSocket(tls, RuxVector_RuxTransportAddressAt(&addresses, 0));
        ASSERT_NE(socket, nullptr);
        ASSERT_TRUE(RuxTransportSocketStart(socket, receiver.Get()));
        // The remote end is the row's own server; the port 5070 in the router's address is not
        // used for the connection.
        const std::string text = "127.0.0.1:" + std::to_string(row.server->port);
        RuxTransportAddress remote;
        ASSERT_NE(RuxTransportAddressConstructFromString(&remote, tls, text.c_str(), text.size()),
                  nullptr);
        int32_t state = -1;
        RuxTransportConnection* connection =
            RuxTransportSocketCreateConnection(socket, &remote, &receiver, &state);
        // Released before the next assertion, which may leave the test.
        RuxTransportAddressDestruct(&remote);
        ASSERT_NE(connection, nullptr);
        // A refusal has to be reported as well: a completion is awaited in both cases and its
        // value compared, so a connection that merely hangs fails here and does not count as
        // refused.
        ASSERT_TRUE(RuxTestWaitFor([&] { return receiver.CompleteCount() > 0; }));
        EXPECT_EQ(receiver.With([&] { return static_cast<bool>(receiver.completes[0]); }),
                  row.connects);
        // The connection goes before its socket, and the addresses last, since the socket was
        // created from the first of them.
        RuxTransportSocketDestroyConnection(socket, connection);
        RuxTransportSocketStop(socket);
        RuxTransportDestroySocket(tls, socket);
        RuxVector_RuxTransportAddressDestruct(&addresses);
        RuxUriDestruct(&uri);
    }
}

// A plain TCP listener on 127.0.0.1 standing for the router: counts the connections it accepts.
struct TransportsPlainListener
{
    int fd = -1;
    uint16_t port = 0;
    // The zeroed sin_port lets the system pick a port, which getsockname reads back. If any step
    // fails the port stays 0, and the tests check for that.
    TransportsPlainListener()
    {
        // Non-blocking, so that accept returns at once when nothing is pending and the polling in
        // Accept can reach its time limit.
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~TransportsPlainListener()
    {
        for (int c : accepted) close(c);
        if (fd >= 0)
            close(fd);
    }
    // May be called after the peer has connected: the kernel completes the connection and queues
    // it on the listening socket. An accepted connection stays open until the destructor, and once
    // there is one, later calls succeed without a new one.
    bool Accept()
    {
        return RuxTestWaitFor(
            [&]
            {
                const int c = accept(fd, nullptr, nullptr);
                if (c >= 0)
                    accepted.push_back(c);
                return !accepted.empty();
            });
    }
    std::vector<int> accepted;
};

// A connection through the registered signaling transport, from the first proxied signaling
// address to the listener: true once it completed.
bool TransportsConnectThroughTcp(AppLogic* logic, uint16_t port)
{
    // The name "TCP" leads to the proxied chain only after CreateCsTransports has registered it,
    // so a caller must do that first.
    RuxTransport* tcp = RuxTransportManagerGetTransport(RuxTransportManagerGetDefault(), "TCP");
    RuxUri uri;
    RuxVector_RuxTransportAddress addresses;
    if (!tcp || !LogicCreateSignalingTransportAddresses(logic, "pid-7", &uri, &addresses))
        return false;
    RecordingReceiver receiver;
    RuxTransportSocket* socket =
        RuxTransportCreateSocket(tcp, RuxVector_RuxTransportAddressAt(&addresses, 0));
    // Stays false when the socket, its start, the connection or the completion fails, and the code
    // below releases just what was created.
    bool connected = false;
    if (socket && RuxTransportSocketStart(socket, receiver.Get()))
    {
        const std::string text = "127.0.0.1:" + std::to_string(port);
        RuxTransportAddress remote;
        RuxTransportAddressConstructFromString(&remote, tcp, text.c_str(), text.size());
        int32_t state = -1;
        RuxTransportConnection* connection =
            RuxTransportSocketCreateConnection(socket, &remote, &receiver, &state);
        RuxTransportAddressDestruct(&remote);
        if (connection)
        {
            // Two different failures end in false here: no completion within the wait, and a
            // completion that reports a refused connection.
            if (RuxTestWaitFor([&] { return receiver.CompleteCount() > 0; }))
                connected = receiver.With([&] { return static_cast<bool>(receiver.completes[0]); });
            RuxTransportSocketDestroyConnection(socket, connection);
        }
        RuxTransportSocketStop(socket);
    }
    if (socket)
        RuxTransportDestroySocket(tcp, socket);
    RuxVector_RuxTransportAddressDestruct(&addresses);
    RuxUriDestruct(&uri);
    return connected;
}

// The proxied chain's signaling connection goes to the media proxy, which opens it to the router.
TEST_F(AppLogicTransportsIntegrationTest, TheProxiedChainConnectsThroughTheMediaProxy)
{
    RuxCsNabroScriptedProxy proxy;
    ASSERT_TRUE(proxy.Ready());
    TransportsPlainListener router;
    ASSERT_NE(router.port, 0);
    const std::string proxyPort = std::to_string(proxy.Port());
    // The four null arguments are the web proxy's host, port, user and password: the chain has the
    // media proxy alone, as the two flags then confirm.
    ASSERT_TRUE(CreateCsTransports(logic(), "127.0.0.1", proxyPort.c_str(), nullptr, nullptr,
                                   nullptr, nullptr, false));
    EXPECT_TRUE(app_->viaNabroProxy);
    EXPECT_FALSE(app_->viaWebProxy);
    EXPECT_TRUE(TransportsConnectThroughTcp(logic(), router.port));
    const std::string target = "127.0.0.1:" + std::to_string(router.port);
    // The scripted proxy's output shows the payload in lower-case hex, so the expected address is
    // converted the same way: "127" becomes "313237". The unsigned char keeps both indexes between
    // 0 and 15.
    std::string hex;
    for (unsigned char c : target)
    {
        static const char kDigits[] = "0123456789abcdef";
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    // The proxy accepted the chain's connection and was asked to open the router's address.
    EXPECT_TRUE(proxy.WaitFor([&](const RuxCsNabroScriptedProxy::Message& m)
                              { return m.connection == 0 && m.command == 2001; }));
    // The output is read once, without polling, which is why the wait for the message comes first.
    EXPECT_NE(proxy.Output().find("RECV 0 2001 0 " + hex), std::string::npos) << proxy.Output();
    EXPECT_TRUE(router.Accept());
}

// squid with Basic in front of the media proxy: the chain's tunnel is in squid's access log with
// the user, and the connection still reaches the router.
class AppLogicTransportsWebProxyTest : public AppLogicTransportsIntegrationTest
{
};

int TransportsProxyPort(const std::string& name)
{
    // Each peer has a line "name=port". Comparing with the "=" included keeps one name from
    // matching a longer one that starts with it: for "squid-basic" 12 characters are compared and
    // the number starts at offset 12. A missing file or name gives 0, which the caller takes as
    // "not running"; a matching line must carry a number, as stoi throws otherwise.
    std::ifstream ports(RuxTestPath(PORTAL_WEB_PROXY_PEERS_DIR) + "/ports");
    std::string line;
    while (std::getline(ports, line))
        if (line.compare(0, name.size() + 1, name + "=") == 0)
            return std::stoi(line.substr(name.size() + 1));
    return 0;
}

TEST_F(AppLogicTransportsWebProxyTest, TheChainTunnelsThroughSquidWithBasic)
{
    const int squid = TransportsProxyPort("squid-basic");
    if (squid == 0)
        GTEST_SKIP() << "the web-proxy peers are not running (run through ctest)";
    RuxCsNabroScriptedProxy proxy;
    ASSERT_TRUE(proxy.Ready());
    TransportsPlainListener router;
    ASSERT_NE(router.port, 0);
    const std::string proxyPort = std::to_string(proxy.Port());
    const std::string squidPort = std::to_string(squid);
    // Started before the transports exist, so the capture spans the whole use of the credentials.
    LogCapture log;
    // The password holds a colon on purpose of the check: Basic joins user and password with one,
    // and "user:pa:ss" must be split at the first, giving "user" and "pa:ss".
    ASSERT_TRUE(CreateCsTransports(logic(), "127.0.0.1", proxyPort.c_str(), "127.0.0.1",
                                   squidPort.c_str(), "user", "pa:ss", false));
    EXPECT_TRUE(app_->viaNabroProxy);
    EXPECT_TRUE(app_->viaWebProxy);
    EXPECT_TRUE(TransportsConnectThroughTcp(logic(), router.port));
    EXPECT_TRUE(router.Accept());
    // The tunnel that squid sees leads to the media proxy's port, not to the router's, which is
    // asked for inside the tunnel. The space after the user keeps a longer name from matching.
    const std::string connect = "CONNECT 127.0.0.1:" + proxyPort + " user ";
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        {
            // The log is opened again at each poll, because squid writes a tunnel's line when the
            // tunnel ends, which may be a moment after the connection was destroyed above.
            std::ifstream access(RuxTestPath(PORTAL_WEB_PROXY_PEERS_DIR) +
                                 "/squid-basic/access.log");
            std::string line;
            while (std::getline(access, line))
                if (line.find("TCP_TUNNEL/") != std::string::npos &&
                    line.find(connect) != std::string::npos)
                    return true;
            return false;
        }));
    // The credentials never reach a log line.
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "pa:ss"), 0u);
    for (uint32_t level : {RUX_LOG_INFO, RUX_LOG_WARNING, RUX_LOG_ERROR})
        EXPECT_EQ(log.CountContaining(level, "pa:ss"), 0u);
}
}  // namespace
