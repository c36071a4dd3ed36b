#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxCsContactMgr.h"
#include "RuxCsFramedPeer.h"
#include "RuxCsNabroScriptedProxy.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"
#include "RuxTestPath.h"
#include "RuxTimerLoop.h"

// A contact's request through the media-proxy layer of the embedded connection manager: the
// scripted media proxy opens the tunnel to the framed peer on 127.0.0.1, plain or over TLS with the
// test PKI; request time-outs run on the test clock.
namespace
{
constexpr RuxTime kSecond = 1000000000;
const std::string kPki = RuxTestPath(RUX_CS_TLS_PKI_DIR);
using Contact = RuxCsContactMgrContact;

// The user side of the contact: an answer completes request 1 from inside the message callback.
struct Recorder
{
    std::mutex mutex;
    std::vector<std::string> messages;
    std::atomic<int> completed{0};
    std::atomic<int> timedOut{0};
    int32_t completedType = 0;
    void* completedData = nullptr;

    std::vector<std::string> Messages()
    {
        std::lock_guard lock(mutex);
        return messages;
    }
};

void OnMessage(Contact* contact, void* userData, RuxCsConnMgrConn*, const uint8_t* bytes,
               size_t length)
{
    auto* r = static_cast<Recorder*>(userData);
    std::lock_guard lock(r->mutex);
    r->messages.emplace_back(reinterpret_cast<const char*>(bytes), length);
    if (RuxCsContactMgrContactRequestComplete(contact, 1, &r->completedType, &r->completedData))
        r->completed++;
}
void OnTimeout(Contact*, void* userData, uint32_t, int32_t, void*)
{
    static_cast<Recorder*>(userData)->timedOut++;
}
void OnUnbound(RuxCsContactMgr*, void*, RuxCsConnMgrConn*, const uint8_t*, size_t) {}
const RuxCsContactMgrCallbacks kCallbacks = {OnMessage, OnTimeout};

struct String
{
    RuxString s;
    explicit String(const std::string& t)
    {
        RuxStringConstructCStr(&s, t.c_str(), RuxAllocatorGetDefault());
    }
    ~String() { RuxStringDestruct(&s); }
    const RuxString* get() const { return &s; }
};

class RuxCsContactMgrNabroProxyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (access((kPki + "/.done").c_str(), F_OK) != 0)
        {
            ASSERT_EQ(RunProgram({"sh", RuxTestPath(RUX_CS_TLS_PKI_SCRIPT), kPki}, "/dev/null"), 0);
        }
        ASSERT_TRUE(RuxCsContactMgrInitialize());
    }
    void TearDown() override
    {
        Destroy();
        RuxCsContactMgrUninitialize();
    }
    bool Build(const RuxCsProxyInfo& info)
    {
        clock.emplace();
        if (!RuxTimerLoopConstruct(&loop, "ContactTimers", 0, 1, RuxAllocatorGetDefault()))
            return false;
        if (!RuxCsContactMgrConstruct(&manager, RuxTimerLoopGetTimerManager(&loop), 1, 0, &info, -1,
                                      false, &kCallbacks, OnUnbound, &recorder))
        {
            RuxTimerLoopDestruct(&loop);
            return false;
        }
        built = true;
        RuxCsContactMgrStart(&manager);
        return true;
    }
    void Destroy()
    {
        if (contact)
            RuxCsContactMgrContactRelease(contact);
        contact = nullptr;
        if (built)
        {
            RuxCsContactMgrDestruct(&manager);
            RuxTimerLoopDestruct(&loop);
        }
        built = false;
        clock.reset();
    }
    // A contact told to connect to the peer; reconnects only on demand.
    bool Connect(const RuxCsFramedPeer& peer)
    {
        const String id("manager");
        contact = RuxCsContactMgrNewContact(&manager, id.get(), false, &recorder);
        const String address(peer.Address());
        return contact && RuxCsContactMgrConnectToContact(&manager, contact, address.get(),
                                                          5 * kSecond, true, 10, nullptr);
    }
    bool Opened()
    {
        return RuxTestWaitFor(
            [&]
            {
                RuxMutexGuard lock(&contact->mutex);
                return contact->connection && contact->connectedSinceConnect &&
                       RuxCsConnMgrConnGetState(contact->connection) == RUX_CS_CONN_STATE_OPEN;
            });
    }
    bool ConnectionGone()
    {
        return RuxTestWaitFor(
            [&]
            {
                RuxMutexGuard lock(&contact->mutex);
                return contact->connection == nullptr;
            });
    }
    bool Request(const std::string& message)
    {
        return RuxCsContactMgrContactSendRequest(contact, 1, 77, &recorder, 8 * kSecond,
                                                 reinterpret_cast<const uint8_t*>(message.data()),
                                                 message.size());
    }

    std::optional<RuxTestClock> clock;
    RuxTimerLoop loop;
    RuxCsContactMgr manager;
    bool built = false;
    Contact* contact = nullptr;
    Recorder recorder;
};

TEST_F(RuxCsContactMgrNabroProxyTest, AContactsRequestAndItsAnswerTravelThroughTheMediaProxy)
{
    const struct
    {
        const char* name;
        bool tls;
        bool caList;
    } rows[] = {
        {"plain TCP to the proxy", false, false},
        {"TLS to the proxy, verified with the test CA", true, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        RuxCsFramedPeer peer;
        ASSERT_TRUE(peer.Listen());
        std::optional<RuxCsNabroScriptedProxy> proxy;
        if (row.tls)
            proxy.emplace(kPki + "/server.pem", kPki + "/server.key");
        else
            proxy.emplace();
        ASSERT_TRUE(proxy->Ready()) << proxy->Output();
        const String host("127.0.0.1");
        const String ca(kPki + "/ca.pem");
        const RuxCsProxyInfo info = {host.get(), proxy->Port(),
                                     row.tls,    row.caList ? ca.get() : nullptr,
                                     nullptr,    0,
                                     false,      nullptr,
                                     nullptr,    0,
                                     false,      nullptr,
                                     nullptr};
        ASSERT_TRUE(Build(info));
        ASSERT_TRUE(Connect(peer));
        ASSERT_TRUE(Opened()) << proxy->Output();

        const std::string request = "<Request id='1'/>";
        ASSERT_TRUE(Request(request));
        ASSERT_TRUE(peer.WaitForMessages(0, 1)) << proxy->Output();
        EXPECT_EQ(peer.Messages(0), std::vector<std::string>{request});
        // The proxy opened the tunnel to the peer's address: its first message is that 2001.
        const std::vector<RuxCsNabroScriptedProxy::Message> received = proxy->Received();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.front().command, 2001u);
        EXPECT_EQ(received.front().payload, peer.Address());

        ASSERT_TRUE(peer.SendFrame(0, "<Response id='1'/>"));
        ASSERT_TRUE(RuxTestWaitFor([&] { return recorder.completed == 1; }));
        EXPECT_EQ(recorder.Messages(), std::vector<std::string>{"<Response id='1'/>"});
        EXPECT_EQ(recorder.completedType, 77);
        EXPECT_EQ(recorder.completedData, &recorder);
        // Completed, so its timer reports nothing.
        clock->Advance(10 * kSecond);
        ASSERT_TRUE(clock->WaitForIdle(1));
        EXPECT_EQ(recorder.timedOut, 0);

        Destroy();
        recorder.messages.clear();
        recorder.completed = 0;
    }
}

TEST_F(RuxCsContactMgrNabroProxyTest, WithoutACaListTheTlsLinkToTheProxyFails)
{
    // The test CA is no platform authority: the proxy's chain does not verify and the tunnel never
    // opens.
    RuxCsFramedPeer peer;
    ASSERT_TRUE(peer.Listen());
    RuxCsNabroScriptedProxy proxy(kPki + "/server.pem", kPki + "/server.key");
    ASSERT_TRUE(proxy.Ready()) << proxy.Output();
    const String host("127.0.0.1");
    const RuxCsProxyInfo info = {host.get(), proxy.Port(), true, nullptr, nullptr, 0,      false,
                                 nullptr,    nullptr,      0,    false,   nullptr, nullptr};
    LogCapture log("info");
    ASSERT_TRUE(Build(info));
    ASSERT_TRUE(Connect(peer));
    ASSERT_TRUE(ConnectionGone());
    // A new attempt on demand fails as well: at once when the transport refuses it on the spot or
    // the new connection has already failed when the request is written to it, else through the
    // transport, and the request then ends by its time-out.
    if (Request("<Request id='1'/>"))
    {
        ASSERT_TRUE(ConnectionGone());
        clock->Advance(8 * kSecond);
        ASSERT_TRUE(RuxTestWaitFor([&] { return recorder.timedOut == 1; }));
    }
    else
    {
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "failed, connection attempt failed.") +
                      log.CountContaining(RUX_LOG_ERROR, "failed, Send or QueueMsg failed."),
                  1u);
        EXPECT_EQ(recorder.timedOut, 0);
    }
    EXPECT_EQ(recorder.completed, 0);
    EXPECT_TRUE(recorder.Messages().empty());
    EXPECT_TRUE(proxy.Received().empty()) << proxy.Output();
    EXPECT_EQ(peer.Connections(), 0u);
    EXPECT_GE(log.CountContaining(RUX_LOG_INFO, "ContactConnClosed"), 1u);
    EXPECT_GE(log.CountContaining(RUX_LOG_ERROR, "TLS handshake failed"), 1u);
}
}  // namespace
