/*
 * Checks how the manager stacks its proxy transports, once by sending a message and its answer
 * through a running squid and once by looking at the layers it built. The fixture owns the timer
 * loop, while each test constructs the manager from its own proxy information and must destruct it
 * before TearDown removes the loop. Callbacks collect messages in a Recorder that the test thread
 * polls. The squid test needs the peers fixture, whose ports are read from a file; the layer test
 * opens no connection.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxCsConnMgr.h"
#include "RuxCsFramedPeer.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"
#include "RuxTestPath.h"
#include "RuxTimerLoop.h"

// The web-proxy layers of the manager's stack: through the squid with Basic that the web-proxy
// module's CTest fixture (RuxCsWebProxyPeers) runs, to the framed test peer.
namespace
{
constexpr RuxTime kSecond = 1000000000;
const std::string kPeers = RuxTestPath(RUX_CS_WEB_PROXY_PEERS_DIR);

int PortOf(const std::string& name)
{
    // The file holds name=port pairs. For "squid-basic=3128" the name has 11 characters, so the
    // number starts 12 after the match, and stoi stops at the first character that is no digit. A
    // name that is not found gives 0.
    const std::string ports = ReadFileText(kPeers + "/ports");
    const size_t at = ports.find(name + "=");
    return at == std::string::npos ? 0 : std::stoi(ports.substr(at + name.size() + 1));
}

// The manager is built with framing here, so each entry in messages is one whole message. The
// mutex guards the vector, which the callback grows while the test waits.
struct Recorder
{
    std::mutex mutex;
    std::atomic<int> established{0};
    std::vector<std::string> messages;
};

void OnEstablished(RuxCsConnMgrConn*, void* userData)
{
    static_cast<Recorder*>(userData)->established++;
}
void OnClosed(RuxCsConnMgrConn*, void*) {}
void OnMessage(RuxCsConnMgrConn*, void* userData, const uint8_t* bytes, size_t length)
{
    auto* r = static_cast<Recorder*>(userData);
    std::lock_guard lock(r->mutex);
    r->messages.emplace_back(reinterpret_cast<const char*>(bytes), length);
}
// Nothing is accepted in these tests, but the manager refuses construction without this callback.
void OnNewConnection(RuxCsConnMgr*, void*, RuxCsConnMgrConn*) {}
const RuxCsConnMgrConnCallbacks kCallbacks = {OnEstablished, OnClosed, OnMessage};

// Keeps a RuxString alive for its scope and passes it as a pointer through operator&.
// RuxCsProxyInfo stores such pointers, so a Text has to outlive the information that names it.
struct Text
{
    RuxString s;
    explicit Text(const std::string& text)
    {
        RuxStringConstructCStr(&s, text.c_str(), RuxAllocatorGetDefault());
    }
    ~Text() { RuxStringDestruct(&s); }
    const RuxString* operator&() const { return &s; }
};

class RuxCsConnMgrWebProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxCsConnMgrInitialize());
        ASSERT_TRUE(RuxTimerLoopConstruct(&loop, "ConnMgrTimers", 0, 1, RuxAllocatorGetDefault()));
    }
    void TearDown() override
    {
        RuxTimerLoopDestruct(&loop);
        RuxCsConnMgrUninitialize();
    }
    // Hands back the constructor's result unchecked, since one test accepts a refusal: the result
    // is &manager on success and null otherwise.
    RuxCsConnMgr* Construct(const RuxCsProxyInfo* info)
    {
        return RuxCsConnMgrConstruct(&manager, RuxTimerLoopGetTimerManager(&loop), 1, 0, info, -1,
                                     false, true, 20 * kSecond, &kCallbacks, OnNewConnection,
                                     &recorder);
    }

    RuxTimerLoop loop;
    RuxCsConnMgr manager;
    Recorder recorder;
};

// A request through squid with Basic reaches the framed peer, and its answer comes back.
TEST_F(RuxCsConnMgrWebProxyTest, RequestThroughSquidWithBasic)
{
    // Port 0 means the peers' file has no such entry, so the test stops here with the reason
    // instead of failing later on a connect.
    ASSERT_NE(PortOf("squid-basic"), 0) << "the RuxCsWebProxyPeers fixture is not running";
    RuxCsFramedPeer peer;
    ASSERT_TRUE(peer.Listen());
    const Text host("127.0.0.1");
    // The second colon is deliberate input: Basic credentials split at the first one, so the user
    // is "user" and the password "pa:ss".
    const Text credentials("user:pa:ss");
    // The braces set every other field to zero, so no reverse or media proxy is asked for.
    RuxCsProxyInfo info{};
    info.webProxyHost = &host;
    info.webProxyPort = static_cast<uint16_t>(PortOf("squid-basic"));
    info.webProxyCredentials = &credentials;
    ASSERT_EQ(Construct(&info), &manager);
    EXPECT_TRUE(manager.webProxyConstructed);
    // The web proxy is the only proxy layer here, so its transport is what the rest of the stack
    // is built on.
    EXPECT_EQ(manager.baseTransport, RuxCsWebProxyTransportGetTransport(&manager.webProxy));
    RuxCsConnMgrStart(&manager);
    RuxCsConnMgrConn* c = RuxCsConnMgrNewConn(&manager, false, &recorder);
    ASSERT_NE(c, nullptr);
    const Text address(peer.Address());
    bool established = false;
    ASSERT_TRUE(RuxCsConnMgrEstablishConn(&manager, c, &address, 20 * kSecond, 0, &established));
    // The peer sees squid's connection, which says nothing yet about our side. The state is
    // therefore awaited as well before anything is sent.
    ASSERT_TRUE(peer.WaitForConnections(1, 10000));
    ASSERT_TRUE(
        RuxTestWaitFor([&] { return RuxCsConnMgrConnGetState(c) == RUX_CS_CONN_STATE_OPEN; }));
    const std::string request = "<EmcpMessage>request</EmcpMessage>";
    ASSERT_TRUE(RuxCsConnMgrConnSendMsg(c, reinterpret_cast<const uint8_t*>(request.data()),
                                        request.size()));
    ASSERT_TRUE(peer.WaitForMessages(0, 1, 10000));
    // Comparing the whole list also shows that the request arrived once and without proxy text in
    // front of it.
    EXPECT_EQ(peer.Messages(0), std::vector<std::string>{request});
    ASSERT_TRUE(peer.SendFrame(0, "<EmcpMessage>answer</EmcpMessage>"));
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            std::lock_guard lock(recorder.mutex);
            return recorder.messages.size() == 1;
        },
        10000));
    EXPECT_EQ(recorder.messages[0], "<EmcpMessage>answer</EmcpMessage>");
    // Deleting takes the connection from the manager, and the release then gives up the test's own
    // reference. Both come before the manager itself goes.
    RuxCsConnMgrDeleteConn(&manager, c);
    RuxCsConnMgrConnRelease(c);
    RuxCsConnMgrStop(&manager);
    RuxCsConnMgrDestruct(&manager);
}

// Reverse-proxy information with a CA list builds the reverse proxy over the base (here the web
// proxy); with a media-proxy host no reverse proxy is built.
TEST_F(RuxCsConnMgrWebProxyTest, ReverseProxyLayer)
{
    const Text web("127.0.0.1");
    const Text reverse("127.0.0.1");
    // The manager is not started in this test, so the file is not needed; only the path that
    // reaches the layer is checked.
    const Text caList("/nonexistent/ca.pem");
    {
        LogCapture log("info");
        RuxCsProxyInfo info{};
        info.webProxyHost = &web;
        info.webProxyPort = 3128;
        info.reverseProxyHost = &reverse;
        info.reverseProxyPort = 8443;
        info.reverseProxyUseTls = true;
        info.reverseProxyCaList = &caList;
        ASSERT_EQ(Construct(&info), &manager);
        EXPECT_TRUE(manager.webProxyConstructed);
        ASSERT_TRUE(manager.reverseProxyConstructed);
        // The two checks on transports fix the order of the stack: the reverse proxy sits on the
        // web proxy, and the manager's base is the upper of the two.
        EXPECT_EQ(manager.reverseProxy.givenLower,
                  RuxCsWebProxyTransportGetTransport(&manager.webProxy));
        EXPECT_TRUE(manager.reverseProxy.caListGiven);
        EXPECT_EQ(manager.reverseProxy.caList, "/nonexistent/ca.pem");
        EXPECT_EQ(manager.reverseProxy.proxyText, "127.0.0.1:8443");
        EXPECT_EQ(manager.baseTransport, RuxCsWebProxyTransportGetTransport(&manager.reverseProxy));
        RuxCsConnMgrDestruct(&manager);
        // One line from each layer's destruct shows that the manager took down both, and neither
        // twice.
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "ReverseProxyDestruct"), 1u);
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "WebProxyDestruct"), 1u);
    }
    {
        // A fresh capture, so that the count of zero below is not disturbed by the first block's
        // lines.
        LogCapture log("info");
        RuxCsProxyInfo info{};
        info.mediaProxyHost = &web;
        info.mediaProxyPort = 443;
        info.reverseProxyHost = &reverse;
        info.reverseProxyPort = 8443;
        info.reverseProxyCaList = &caList;
        // Either outcome is accepted, because the point is only that no reverse proxy appears. The
        // log is searched for its address, which covers the case where there is no manager to
        // inspect.
        const bool built = Construct(&info) != nullptr;
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "proxyaddress:127.0.0.1:8443"), 0u);
        if (built)
        {
            EXPECT_FALSE(manager.reverseProxyConstructed);
            RuxCsConnMgrDestruct(&manager);
        }
    }
}
}  // namespace
