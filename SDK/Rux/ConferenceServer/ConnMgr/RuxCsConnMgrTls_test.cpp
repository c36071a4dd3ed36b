/*
 * Runs the connection manager with its TLS layer against real openssl programs in both directions:
 * outgoing connections meet s_server, and a secure listener is called by s_client. The manager's
 * callbacks write to one Recorder, whose counters and bytes the tests poll until the expected
 * state shows. The fixture prepares the certificates and initializes the module; each test then
 * calls Construct, which builds the timer loop before the manager that uses its timers. Tests that
 * go through two configurations take the fixture down between them and initialize again, so that
 * the last TearDown finds the state it expects.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "RuxChildProcess.h"
#include "RuxCsConnMgr.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"
#include "RuxTestPath.h"
#include "RuxTimerLoop.h"

// The manager's TLS stack against openssl s_server and s_client on 127.0.0.1.
namespace
{
constexpr RuxTime kSecond = 1000000000;
const std::string kPki = RuxTestPath(RUX_CS_TLS_PKI_DIR);

std::string Pki(const std::string& name)
{
    return kPki + "/" + name;
}

// Whether a program is on PATH, without starting a shell: every test checks it.
bool OnPath(const std::string& program)
{
    // An unset PATH becomes an empty string, so the loop is skipped and the answer is false.
    const char* path = getenv("PATH");
    std::string rest = path != nullptr ? path : "";
    while (!rest.empty())
    {
        // With "/usr/bin:/bin" the first round finds the colon at 8, tries "/usr/bin" and keeps
        // "/bin". The second finds no colon, so substr takes the whole rest, and the empty
        // remainder ends the loop.
        const size_t end = rest.find(':');
        const std::string dir = rest.substr(0, end);
        // Empty entries, as in "a::b", are passed over; otherwise the path tried would be
        // "/openssl" in the root directory.
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
    }
    return false;
}

// The callbacks write here while the test thread reads: the counters are atomic, and the string
// needs the mutex.
struct Recorder
{
    std::atomic<int> established{0};
    std::atomic<int> closed{0};
    std::atomic<int> accepted{0};
    std::mutex mutex;
    std::string data;
    // Returns a copy made under the lock, so the caller can compare or print it while more bytes
    // arrive.
    std::string Data()
    {
        std::lock_guard lock(mutex);
        return data;
    }
};

void OnEstablished(RuxCsConnMgrConn*, void* u)
{
    static_cast<Recorder*>(u)->established++;
}
void OnClosed(RuxCsConnMgrConn*, void* u)
{
    static_cast<Recorder*>(u)->closed++;
}
// Received bytes are appended without marking where a chunk ended. The manager runs unframed in
// these tests, so the chunk borders carry no meaning and only the joined text can be compared.
void OnMessage(RuxCsConnMgrConn*, void* u, const uint8_t* bytes, size_t length)
{
    auto* r = static_cast<Recorder*>(u);
    std::lock_guard lock(r->mutex);
    r->data.append(reinterpret_cast<const char*>(bytes), length);
}
void OnNewConnection(RuxCsConnMgr*, void* u, RuxCsConnMgrConn* c)
{
    // The user data must be in place before any other callback of this connection, because those
    // cast it to a Recorder without a null check. Counting comes second, so a test that sees the
    // count knows the recorder is attached.
    RuxCsConnMgrConnSetUserData(c, u);
    static_cast<Recorder*>(u)->accepted++;
}
const RuxCsConnMgrConnCallbacks kCallbacks = {OnEstablished, OnClosed, OnMessage};

// Holds a RuxString for the length of a scope. The overloaded operator& yields the inner string,
// so "&address" can be passed straight to the manager's functions.
struct String
{
    RuxString s;
    explicit String(const std::string& t)
    {
        RuxStringConstructCStr(&s, t.c_str(), RuxAllocatorGetDefault());
    }
    ~String() { RuxStringDestruct(&s); }
    const RuxString* operator&() const { return &s; }
};

class RuxCsConnMgrTlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here is fatal to the set-up, and googletest then does not run the
        // test body.
        ASSERT_TRUE(OnPath("openssl")) << "the openssl program is needed (install-deps.sh)";
        // Under ctest the PKI fixture made it already; the script serves a program run alone.
        if (access((kPki + "/.done").c_str(), F_OK) != 0)
        {
            ASSERT_EQ(RunProgram({"sh", RuxTestPath(RUX_CS_TLS_PKI_SCRIPT), kPki}, "/dev/null"), 0);
        }
        ASSERT_TRUE(RuxCsConnMgrInitialize());
    }
    void TearDown() override
    {
        // Set only when both the loop and the manager were built, so nothing half made is
        // destructed. The loop goes last because the manager was constructed with its timer
        // manager.
        if (constructed)
        {
            RuxCsConnMgrStop(&manager);
            RuxCsConnMgrDestruct(&manager);
            RuxTimerLoopDestruct(&loop);
        }
        RuxCsConnMgrUninitialize();
    }
    void Construct(bool tls)
    {
        ASSERT_TRUE(RuxTimerLoopConstruct(&loop, "ConnMgrTimers", 0, 1, RuxAllocatorGetDefault()));
        // One socket engine, no proxy, no precedence (-1) and no framing: openssl's programs know
        // nothing of the manager's frame header, so the bytes have to pass as they are.
        ASSERT_EQ(RuxCsConnMgrConstruct(&manager, RuxTimerLoopGetTimerManager(&loop), 1, 0, nullptr,
                                        -1, tls, false, 20 * kSecond, &kCallbacks, OnNewConnection,
                                        &recorder),
                  &manager);
        constructed = true;
    }
    // A secure connection to 127.0.0.1:port with the test CA.
    RuxCsConnMgrConn* EstablishSecure(uint16_t port, bool* result)
    {
        // The caller gets a reference of its own and has to give it back with
        // RuxCsConnMgrConnRelease after deleting the connection. The manager must have been
        // started, or there is no connection to establish.
        RuxCsConnMgrConn* c = RuxCsConnMgrNewConn(&manager, true, &recorder);
        const String address("127.0.0.1:" + std::to_string(port));
        const String ca(Pki("ca.pem"));
        bool established = false;
        *result = RuxCsConnMgrEstablishConnSecure(&manager, c, &address, 10 * kSecond, 0, &ca,
                                                  nullptr, nullptr, nullptr, &established);
        return c;
    }
    // The certificate name selects both the .pem and the .key file. Standard output and errors go
    // to the same file, because the test follows the server's progress by searching that text.
    std::string ServerCommand(const std::string& cert, uint16_t port, const std::string& output)
    {
        // Without -rev s_server prints what it receives (unbuffered here) and reads its input,
        // which stays open for a few seconds; it ends after its one connection.
        return "sleep 4 | stdbuf -o0 -e0 openssl s_server -accept 127.0.0.1:" +
               std::to_string(port) + " -cert " + Pki(cert + ".pem") + " -key " +
               Pki(cert + ".key") + " -naccept 1 > " + output + " 2>&1";
    }

    RuxTimerLoop loop;
    RuxCsConnMgr manager;
    Recorder recorder;
    // Tells TearDown whether there is a manager to stop; a test that calls TearDown itself must
    // set it back.
    bool constructed = false;
};

TEST_F(RuxCsConnMgrTlsTest, SecureConnectionVerifiesChainAndHostNameBeforeAnyQueuedByte)
{
    for (const bool named : {true, false})
    {
        SCOPED_TRACE(named);
        Construct(true);
        RuxCsConnMgrStart(&manager);
        const uint16_t port = RuxTestFreePort();
        const std::string output = testing::TempDir() + "rux-connmgr-tls.out";
        ChildProcess server({"sh", "-c", ServerCommand(named ? "server" : "mgstar", port, output)},
                            "/dev/null");
        // openssl's start takes its time on a loaded machine.
        ASSERT_TRUE(RuxTestWaitFor(
            [&] { return ReadFileText(output).find("ACCEPT") != std::string::npos; }, 20000));
        bool ok = false;
        // The server printed ACCEPT before this, so a refused TCP connection cannot be mistaken
        // for a failed certificate check.
        RuxCsConnMgrConn* c = EstablishSecure(port, &ok);
        ASSERT_TRUE(ok);
        const char request[] = "queued-request-7319\n";
        // Sent without waiting for the established callback, so that the bytes can be queued while
        // the handshake is still running. The size leaves out the terminating zero.
        const bool queued = RuxCsConnMgrConnSendMsg(c, reinterpret_cast<const uint8_t*>(request),
                                                    sizeof request - 1);
        if (named)
        {
            EXPECT_TRUE(queued);
            ASSERT_TRUE(RuxTestWaitFor([&] { return recorder.established == 1; }));
            EXPECT_TRUE(RuxTestWaitFor(
                [&] { return ReadFileText(output).find(request) != std::string::npos; }));
            // Starts at -1 so that the 0 expected below, OpenSSL's value for a verified chain, can
            // only come from the call.
            long result = -1;
            X509* peer = RuxCsConnMgrConnGetPeerCertificate(c, &result);
            ASSERT_NE(peer, nullptr);
            EXPECT_EQ(result, 0);
            // The certificate handed out is the caller's to release.
            RuxCsTlsCertRelease(peer);
        }
        else
        {
            // On a loaded machine the handshake and its failed check may be over before the send:
            // the closed connection then refuses it, else the byte stays queued and never leaves.
            (void)queued;
            // The refused connection reports closed without having reported established, which the
            // next check confirms.
            ASSERT_TRUE(RuxTestWaitFor([&] { return recorder.closed == 1; }));
            EXPECT_EQ(recorder.established, 0);
            EXPECT_EQ(RuxCsConnMgrConnGetPeerCertificate(c, nullptr), nullptr);
            // Our side closed after the failed check; by the time s_server reports the close,
            // anything it received has been printed.
            EXPECT_TRUE(RuxTestWaitFor(
                [&]
                { return ReadFileText(output).find("CONNECTION CLOSED") != std::string::npos; }))
                << ReadFileText(output);
            // Searches for the beginning of the request only, so even a partly received line would
            // be found.
            EXPECT_EQ(ReadFileText(output).find("queued-request"), std::string::npos);
        }
        RuxCsConnMgrDeleteConn(&manager, c);
        RuxCsConnMgrConnRelease(c);
        // Both rounds use the same file name. If the file stayed, the second wait for ACCEPT could
        // be met by the first server's text before the new server is listening.
        unlink(output.c_str());
        TearDown();
        // TearDown leaves the flag as it is. Without this line a failure before the next
        // Construct, or the end of the test, would destruct the same manager twice.
        constructed = false;
        // The waits compare with exactly 1, so the second round has to count from zero.
        recorder.established = 0;
        recorder.closed = 0;
        // Balances the uninitialize in the TearDown that follows, whether that is the next round's
        // or the fixture's own.
        ASSERT_TRUE(RuxCsConnMgrInitialize());
    }
}

TEST_F(RuxCsConnMgrTlsTest, SecureCallsAnswerFalseWithoutTlsOrOnPlainConnections)
{
    for (const bool tls : {false, true})
    {
        SCOPED_TRACE(tls);
        Construct(tls);
        RuxCsConnMgrStart(&manager);
        // The flags are crossed: a manager without TLS gets a secure connection, and a manager
        // with TLS gets a plain one. Each round therefore lacks exactly one of the two things a
        // secure connect needs.
        RuxCsConnMgrConn* c = RuxCsConnMgrNewConn(&manager, !tls, &recorder);
        const String address("127.0.0.1:9");
        // Preset to true so that a refused call that still wrote its result would be noticed.
        bool established = true;
        // Without TLS; or TLS on a plain connection.
        EXPECT_FALSE(RuxCsConnMgrEstablishConnSecure(&manager, c, &address, kSecond, 0, nullptr,
                                                     nullptr, nullptr, nullptr, &established));
        EXPECT_TRUE(established);  // untouched
        EXPECT_EQ(RuxCsConnMgrConnGetPeerCertificate(c, nullptr), nullptr);
        const String cert(Pki("server.pem"));
        const String key(Pki("server.key"));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(RuxTestFreePort());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        RuxSocketAddress listen;
        RuxSocketAddressConstructFromSockaddr(&listen, reinterpret_cast<sockaddr*>(&a));
        // A key without a certificate is refused in both rounds, with TLS or without.
        EXPECT_FALSE(
            RuxCsConnMgrAddSecureListenAddr(&manager, &listen, nullptr, &key, nullptr, nullptr));
        // The complete pair is tried only where TLS is off; a manager with TLS accepts it, as the
        // next test shows.
        if (!tls)
        {
            EXPECT_FALSE(
                RuxCsConnMgrAddSecureListenAddr(&manager, &listen, &cert, &key, nullptr, nullptr));
        }
        RuxSocketAddressDestruct(&listen);
        RuxCsConnMgrDeleteConn(&manager, c);
        RuxCsConnMgrConnRelease(c);
        TearDown();
        constructed = false;
        ASSERT_TRUE(RuxCsConnMgrInitialize());
    }
}

TEST_F(RuxCsConnMgrTlsTest, SecureListenerAddedBeforeStartServesClients)
{
    Construct(true);
    const uint16_t port = RuxTestFreePort();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    RuxSocketAddress listen;
    RuxSocketAddressConstructFromSockaddr(&listen, reinterpret_cast<sockaddr*>(&a));
    const String cert(Pki("server.pem"));
    const String key(Pki("server.key"));
    ASSERT_TRUE(RuxCsConnMgrAddSecureListenAddr(&manager, &listen, &cert, &key, nullptr, nullptr));
    // The address is released before the start, so the listener has to come up without the
    // caller's object.
    RuxSocketAddressDestruct(&listen);
    RuxCsConnMgrStart(&manager);
    // The doubled backslash leaves \n for the shell's printf, which turns it into the newline
    // expected below. The errors are merged in, so a failed connection shows in the message of the
    // next check.
    const std::string out = CommandOutput(
        "printf 'hello\\n' | openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
        " -CAfile " + Pki("ca.pem") + " 2>&1");
    EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
    EXPECT_TRUE(RuxTestWaitFor([&] { return recorder.accepted == 1; }));
    // TLS may hand the text over in several pieces, so the check waits for the joined bytes and
    // not for a number of callbacks.
    EXPECT_TRUE(RuxTestWaitFor([&] { return recorder.Data() == "hello\n"; })) << recorder.Data();
}
}  // namespace
