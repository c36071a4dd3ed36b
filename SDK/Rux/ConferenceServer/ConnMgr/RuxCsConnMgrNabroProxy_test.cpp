/*
 * Runs a whole connection manager whose outgoing connections pass through a scripted media proxy
 * to a framed peer on this machine. A test starts the proxy, describes it in a RuxCsProxyInfo and
 * hands that to Construct; Establish then opens a connection, and its callbacks land in the shared
 * recorder. The callbacks come from the manager's threads, so the tests poll for their effects.
 * Both tests call TearDown themselves and must initialize the module again afterwards, because the
 * fixture tears down once more at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxCsConnMgr.h"
#include "RuxCsFramedPeer.h"
#include "RuxCsNabroScriptedProxy.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"
#include "RuxTestPath.h"
#include "RuxTimerLoop.h"

// The manager's media-proxy layer: connections reach the framed peer through the scripted media
// proxy, plain and over TLS with the test PKI.
namespace
{
constexpr RuxTime kSecond = 1000000000;
const std::string kPki = RuxTestPath(RUX_CS_TLS_PKI_DIR);

struct Recorder
{
    std::atomic<int> established{0};
    std::atomic<int> closed{0};
    std::mutex mutex;
    std::vector<std::string> messages;
    // Answers a copy made under the lock, so a test can compare it while further messages arrive.
    std::vector<std::string> Messages()
    {
        std::lock_guard lock(mutex);
        return messages;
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
void OnMessage(RuxCsConnMgrConn*, void* u, const uint8_t* bytes, size_t length)
{
    auto* r = static_cast<Recorder*>(u);
    std::lock_guard lock(r->mutex);
    r->messages.emplace_back(reinterpret_cast<const char*>(bytes), length);
}
// The tests make outgoing connections only, so there is nothing to do for an accepted one.
void OnNewConnection(RuxCsConnMgr*, void*, RuxCsConnMgrConn*) {}
const RuxCsConnMgrConnCallbacks kCallbacks = {OnEstablished, OnClosed, OnMessage};

struct String
{
    RuxString s;
    explicit String(const std::string& t)
    {
        RuxStringConstructCStr(&s, t.c_str(), RuxAllocatorGetDefault());
    }
    ~String() { RuxStringDestruct(&s); }
    // Lets &host stand directly where a const RuxString* is wanted, as in the proxy info. It also
    // means that & never gives the address of the String itself.
    const RuxString* operator&() const { return &s; }
};

class RuxCsConnMgrNabroProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The keys and certificates are generated by the script when the marker file is missing,
        // and reused by later runs.
        if (access((kPki + "/.done").c_str(), F_OK) != 0)
        {
            ASSERT_EQ(RunProgram({"sh", RuxTestPath(RUX_CS_TLS_PKI_SCRIPT), kPki}, "/dev/null"), 0);
        }
        ASSERT_TRUE(RuxCsConnMgrInitialize());
        ASSERT_TRUE(peer.Listen());
    }
    void TearDown() override
    {
        // TearDown may run twice in a test. The flag limits this part to a manager that was
        // constructed, and the manager goes before the loop whose timer manager it uses.
        if (constructed)
        {
            RuxCsConnMgrStop(&manager);
            RuxCsConnMgrDestruct(&manager);
            RuxTimerLoopDestruct(&loop);
            constructed = false;
        }
        RuxCsConnMgrUninitialize();
    }
    // On failure the loop is destructed here and the flag stays false, so TearDown touches
    // neither. After a TearDown it can be called again on the same members.
    bool Construct(const RuxCsProxyInfo& info)
    {
        EXPECT_TRUE(RuxTimerLoopConstruct(&loop, "ConnMgrTimers", 0, 1, RuxAllocatorGetDefault()));
        if (!RuxCsConnMgrConstruct(&manager, RuxTimerLoopGetTimerManager(&loop), 1, 0, &info, -1,
                                   false, true, 20 * kSecond, &kCallbacks, OnNewConnection,
                                   &recorder))
        {
            RuxTimerLoopDestruct(&loop);
            return false;
        }
        constructed = true;
        RuxCsConnMgrStart(&manager);
        return true;
    }
    RuxCsConnMgrConn* Establish()
    {
        RuxCsConnMgrConn* c = RuxCsConnMgrNewConn(&manager, false, &recorder);
        const String address(peer.Address());
        // Not looked at afterwards: the tests wait for the established or closed count instead.
        bool established = false;
        EXPECT_TRUE(
            RuxCsConnMgrEstablishConn(&manager, c, &address, 10 * kSecond, 0, &established));
        return c;
    }
    void Drop(RuxCsConnMgrConn* c)
    {
        RuxCsConnMgrDeleteConn(&manager, c);
        // Deleting through the manager leaves the reference that RuxCsConnMgrNewConn gave the
        // caller, which is released here.
        RuxCsConnMgrConnRelease(c);
    }
    // A request out through the proxy to the peer, and the peer's answer back.
    void RequestAndAnswer(RuxCsNabroScriptedProxy* proxy)
    {
        RuxCsConnMgrConn* c = Establish();
        // Waits for exactly 1, so the recorder's counters must be 0 on entry. A failure prints the
        // proxy's output.
        ASSERT_TRUE(RuxTestWaitFor([&] { return recorder.established == 1; })) << proxy->Output();
        const std::string request = "<Request id='1'/>";
        ASSERT_TRUE(RuxCsConnMgrConnSendMsg(c, reinterpret_cast<const uint8_t*>(request.data()),
                                            request.size()));
        ASSERT_TRUE(peer.WaitForMessages(0, 1));
        EXPECT_EQ(peer.Messages(0), std::vector<std::string>{request});
        ASSERT_TRUE(peer.SendFrame(0, "<Response id='1'/>"));
        ASSERT_TRUE(RuxTestWaitFor([&] { return recorder.Messages().size() == 1; }));
        EXPECT_EQ(recorder.Messages(), std::vector<std::string>{"<Response id='1'/>"});
        // The peer cannot tell which way the request came. The proxy's first message, with the
        // peer's address as its payload, shows that the proxy was asked to reach it.
        const std::vector<RuxCsNabroScriptedProxy::Message> received = proxy->Received();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.front().command, 2001u);
        EXPECT_EQ(received.front().payload, peer.Address());
        Drop(c);
    }

    RuxCsFramedPeer peer;
    RuxTimerLoop loop;
    RuxCsConnMgr manager;
    bool constructed = false;
    Recorder recorder;
};

TEST_F(RuxCsConnMgrNabroProxyTest, RequestAndAnswerTravelThroughTheMediaProxy)
{
    RuxCsNabroScriptedProxy proxy;
    ASSERT_TRUE(proxy.Ready());
    const String host("127.0.0.1");
    // A reverse proxy is not built under a media proxy.
    const RuxCsProxyInfo info = {&host,   proxy.Port(), false, nullptr, nullptr, 0,      false,
                                 nullptr, &host,        443,   true,    nullptr, nullptr};
    LogCapture log("info");
    ASSERT_TRUE(Construct(info));
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Nabro Proxy TCP Client transport"), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "ReverseProxy"), 0u);
    RequestAndAnswer(&proxy);
    // Called early so that the manager is destructed while the log is still being captured.
    TearDown();
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "NabroProxyDestruct"), 1u);
    // Balances the RuxCsConnMgrUninitialize of the fixture's own TearDown, which still follows.
    ASSERT_TRUE(RuxCsConnMgrInitialize());
}

TEST_F(RuxCsConnMgrNabroProxyTest, TlsToTheProxyVerifiesItAgainstTheGivenCaList)
{
    // The rounds differ only in the CA list. Each has its own proxy and manager, while the peer
    // and the recorder carry over.
    for (const bool withCa : {true, false})
    {
        SCOPED_TRACE(withCa);
        RuxCsNabroScriptedProxy proxy(kPki + "/server.pem", kPki + "/server.key");
        ASSERT_TRUE(proxy.Ready());
        const String host("127.0.0.1");
        const String ca(kPki + "/ca.pem");
        const RuxCsProxyInfo info = {&host,   proxy.Port(),
                                     true,    withCa ? &ca : nullptr,
                                     nullptr, 0,
                                     false,   nullptr,
                                     nullptr, 0,
                                     false,   nullptr,
                                     nullptr};
        ASSERT_TRUE(Construct(info));
        if (withCa)
        {
            RequestAndAnswer(&proxy);
        }
        else
        {
            // The test CA is no platform authority: the handshake fails, nothing reaches the
            // proxy's message layer and the connection ends without opening.
            const size_t peerConnections = peer.Connections();
            RuxCsConnMgrConn* c = Establish();
            ASSERT_TRUE(RuxTestWaitFor([&] { return recorder.closed == 1; }));
            EXPECT_EQ(recorder.established, 0);
            EXPECT_TRUE(proxy.Received().empty());
            EXPECT_EQ(peer.Connections(), peerConnections);
            Drop(c);
        }
        TearDown();
        // Both rounds wait for a count of exactly 1, so the counters start again from 0. The
        // messages can stay, as only the first round receives one.
        recorder.established = 0;
        recorder.closed = 0;
        ASSERT_TRUE(RuxCsConnMgrInitialize());
    }
}
}  // namespace
