// Two SCIP stacks on real loopback sockets with the test clock: session set-up, termination,
// keep-alive, refusals, and what the stack answers to commands it cannot place.

#include "RuxScipSignalingStack.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RuxLogCapture.h"
#include "RuxScipPlugIn.h"
#include "RuxScipSessionDialog.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTcpTransport.h"
#include "RuxTestClock.h"
#include "RuxTransport.h"
#include "RuxTransportManager.h"
#include "RuxUdpTransport.h"

namespace
{
class ScipEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(RuxTransportInitialize());
        ASSERT_TRUE(RuxScipPlugInInitialize());
    }
    void TearDown() override
    {
        RuxScipPlugInUninitialize();
        RuxTransportUninitialize();
    }
};
const bool g_registered = (::testing::AddGlobalTestEnvironment(new ScipEnvironment), true);

// A port nobody listens on at the moment of asking.
uint16_t FreePort(int type)
{
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Everything a peer listener heard, in order.
struct Recorder
{
    RuxSignalingPeerListener listener;
    std::mutex mutex;
    std::vector<std::string> events;
    RuxSignalingPeer* incoming = nullptr;  // one reference while set
    int32_t admission = 0;

    static Recorder* Of(RuxSignalingPeerListener* l)
    {
        return reinterpret_cast<Recorder*>(reinterpret_cast<char*>(l) -
                                           offsetof(Recorder, listener));
    }
    void Add(std::string event)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    bool Has(const std::string& event)
    {
        std::lock_guard lock(mutex);
        for (const auto& e : events)
            if (e == event)
                return true;
        return false;
    }
    RuxSignalingPeer* Incoming()
    {
        std::lock_guard lock(mutex);
        return incoming;
    }
    static int32_t Initiated(RuxSignalingPeerListener* l, RuxSignalingPeer* peer, uint8_t,
                             const RuxStringVector*)
    {
        Recorder* self = Of(l);
        RuxSignalingPeerAddReference(peer);
        std::lock_guard lock(self->mutex);
        self->incoming = peer;
        self->events.push_back("initiated");
        return self->admission;
    }
    static void Accepted(RuxSignalingPeerListener* l, RuxSignalingPeer*) { Of(l)->Add("accepted"); }
    static void Ended(RuxSignalingPeerListener* l, RuxSignalingPeer*, RuxSignalingPeerEndReason r)
    {
        Of(l)->Add(std::string("ended:") + RuxSignalingPeerEndReasonGetCStr(r));
    }
    static void TerminateCompleted(RuxSignalingPeerListener* l, RuxSignalingPeer*)
    {
        Of(l)->Add("terminateCompleted");
    }
    static void RemoteUpdated(RuxSignalingPeerListener* l, RuxSignalingPeer*, bool offer)
    {
        Of(l)->Add(offer ? "remoteUpdated:offer" : "remoteUpdated");
    }
    static bool UpdateResult(RuxSignalingPeerListener* l, RuxSignalingPeer*, bool accepted)
    {
        Of(l)->Add(accepted ? "updateResult:true" : "updateResult:false");
        return true;
    }
    static void ShowSource(RuxSignalingPeerListener*, RuxSignalingPeer*, uint32_t,
                           const RuxShowParameters*)
    {
    }
    static void HideSource(RuxSignalingPeerListener*, RuxSignalingPeer*, uint32_t) {}
    static bool Generic(RuxSignalingPeerListener* l, RuxSignalingPeer*, const char* protocol,
                        const char* content, uint32_t)
    {
        Of(l)->Add(std::string("generic:") + protocol + ":" + content);
        return true;
    }

    RuxSignalingPeerListenerOps ops;
    Recorder()
    {
        RuxSignalingPeerListenerOpsConstruct(&ops, Initiated, Accepted, Ended, TerminateCompleted,
                                             RemoteUpdated, UpdateResult, ShowSource, HideSource,
                                             Generic);
        RuxSignalingPeerListenerConstruct(&listener, &ops);
    }
    ~Recorder()
    {
        if (incoming)
            RuxSignalingPeerRemoveReference(incoming);
    }
};

// The INFO lines "---> Request N <sessionInitiate>" of both stacks.
size_t SentInitiates(const LogCapture& log)
{
    size_t count = 0;
    for (const std::string& line : log.Messages(RUX_LOG_INFO, "<sessionInitiate>"))
        if (line.rfind("---> Request ", 0) == 0 &&
            line.find(" <sessionInitiate>") != std::string::npos)
            ++count;
    return count;
}

RuxScipSession* SessionOf(RuxSignalingPeer* peer)
{
    return reinterpret_cast<RuxScipSession*>(reinterpret_cast<char*>(peer) -
                                             offsetof(RuxScipSession, peer));
}

// Whether the peer's dialog is in the stack's registry.
bool Registered(RuxScipSignalingStack* stack, RuxSignalingPeer* peer)
{
    RuxScipDialog* dialog =
        RuxScipSignalingStackFindDialog(stack, SessionOf(peer)->dialog.localNumber);
    if (dialog)
        RuxScipDialogRemoveReference(dialog);
    return dialog != nullptr;
}

// Stacks A and B on one socket/timer loop, each listening on 127.0.0.1 with the URI that names it,
// and time standing still until the test moves it.
class ScipStacks : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        tcp_ = GetParam();
        clock_.emplace();
        ASSERT_NE(nullptr,
                  RuxSocketTimerLoopConstruct(&loop_, "scip", 0, RuxAllocatorGetDefault()));
        RuxSocketEngine* engine = RuxSocketTimerLoopGetSocketEngine(&loop_);
        if (tcp_)
        {
            ASSERT_NE(nullptr,
                      RuxTcpTransportConstruct(&tcpTransport_, engine, RuxAllocatorGetDefault()));
            transport_ = RuxTcpTransportGetTransport(&tcpTransport_);
        }
        else
        {
            ASSERT_NE(nullptr, RuxUdpTransportConstruct(&udp_, engine, RuxAllocatorGetDefault()));
            transport_ = RuxUdpTransportGetTransport(&udp_);
        }
        ASSERT_TRUE(
            RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(), transport_));
        RuxTimerManager* timers = RuxSocketTimerLoopGetTimerManager(&loop_);
        ASSERT_NE(nullptr, RuxScipSignalingStackConstruct(&a_, timers, RuxAllocatorGetDefault()));
        ASSERT_NE(nullptr, RuxScipSignalingStackConstruct(&b_, timers, RuxAllocatorGetDefault()));
        built_ = true;
        aPort_ = Listen(&a_);
        bPort_ = Listen(&b_);
        ASSERT_TRUE(RuxScipSignalingStackStart(&a_));
        ASSERT_TRUE(RuxScipSignalingStackStart(&b_));
        RuxSignalingStackSetPeerListener(RuxScipSignalingStackGetSignalingStack(&b_),
                                         &bListener_.listener, nullptr);
    }
    void TearDown() override
    {
        for (RuxSignalingPeer* peer : peers_) RuxSignalingPeerRemoveReference(peer);
        if (bListener_.incoming)
        {
            RuxSignalingPeerStop(bListener_.incoming);
            RuxSignalingPeerRemoveReference(bListener_.incoming);
            bListener_.incoming = nullptr;
        }
        if (built_)
        {
            RuxScipSignalingStackDestruct(&a_);
            RuxScipSignalingStackDestruct(&b_);
        }
        RuxSocketTimerLoopStop(&loop_);
        RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(), transport_);
        if (tcp_)
            RuxTcpTransportDestruct(&tcpTransport_);
        else
            RuxUdpTransportDestruct(&udp_);
        RuxSocketTimerLoopDestruct(&loop_);
    }

    const char* Name() const { return tcp_ ? "TCP" : "UDP"; }
    std::string UriText(const char* user, uint16_t port) const
    {
        return std::string("scip:") + user + "127.0.0.1:" + std::to_string(port) +
               ";transport=" + Name();
    }

    uint16_t Listen(RuxScipSignalingStack* stack)
    {
        const uint16_t port = FreePort(tcp_ ? SOCK_STREAM : SOCK_DGRAM);
        const std::string host = "127.0.0.1:" + std::to_string(port);
        RuxTransportAddress address;
        EXPECT_NE(nullptr, RuxTransportAddressConstructFromString(&address, transport_,
                                                                  host.c_str(), host.size()));
        RuxUri uri;
        EXPECT_NE(nullptr,
                  RuxUriConstructCStr(&uri, UriText("", port).c_str(), RuxAllocatorGetDefault()));
        EXPECT_TRUE(RuxScipSignalingStackAddListener(stack, &uri, &address));
        RuxUriDestruct(&uri);
        RuxTransportAddressDestruct(&address);
        return port;
    }

    // A's new peer towards the URI, or null.
    RuxSignalingPeer* CreatePeer(const std::string& text)
    {
        RuxUri uri;
        EXPECT_NE(nullptr, RuxUriConstructCStr(&uri, text.c_str(), RuxAllocatorGetDefault()));
        RuxSignalingPeer* peer = RuxSignalingStackCreatePeer(
            RuxScipSignalingStackGetSignalingStack(&a_), &uri, nullptr, &aListener_.listener);
        RuxUriDestruct(&uri);
        if (peer)
            peers_.push_back(peer);
        return peer;
    }

    static bool SetCapabilities(RuxSignalingPeer* peer)
    {
        RuxCapabilities capabilities;
        RuxCapabilitiesConstruct(&capabilities, RuxAllocatorGetDefault());
        RuxCapabilitiesSetBandwidth(&capabilities, 512000);
        const bool ok = RuxSignalingPeerSetLocalCapabilities(peer, &capabilities);
        RuxCapabilitiesDestruct(&capabilities);
        return ok;
    }

    // A initiates towards B, B admits, answers and accepts; A's peer, or null.
    RuxSignalingPeer* Establish()
    {
        RuxSignalingPeer* peer = CreatePeer(UriText("b@", bPort_));
        if (!peer)
            return nullptr;
        EXPECT_TRUE(SetCapabilities(peer) == false);  // nothing to send while idle
        EXPECT_TRUE(RuxSignalingPeerInitiate(peer, nullptr));
        EXPECT_TRUE(RuxTestWaitFor([&] { return bListener_.Incoming() != nullptr; }));
        RuxSignalingPeer* incoming = bListener_.Incoming();
        if (!incoming)
            return nullptr;
        EXPECT_TRUE(RuxTestWaitFor(
            [&] { return SessionOf(incoming)->state == RUX_SCIP_SESSION_WAIT_LOCAL_ANSWER; }));
        EXPECT_TRUE(SetCapabilities(incoming));
        EXPECT_TRUE(RuxSignalingPeerAccept(incoming));
        EXPECT_TRUE(RuxTestWaitFor([&] { return aListener_.Has("accepted"); }));
        return peer;
    }

    // Moves the clock in steps, giving the loop a moment after each, until the predicate holds or
    // the time is spent; whether it holds.
    template <typename Predicate>
    bool AdvanceUntil(Predicate predicate, uint64_t totalMilliseconds, uint64_t stepMilliseconds)
    {
        for (uint64_t spent = 0; spent < totalMilliseconds; spent += stepMilliseconds)
        {
            clock_->AdvanceMilliseconds(stepMilliseconds);
            if (RuxTestWaitFor(predicate, 20))
                return true;
        }
        return predicate();
    }

    bool tcp_ = false;
    bool built_ = false;
    std::optional<RuxTestClock> clock_;
    RuxSocketTimerLoop loop_;
    RuxUdpTransport udp_;
    RuxTcpTransport tcpTransport_;
    RuxTransport* transport_ = nullptr;
    RuxScipSignalingStack a_;
    RuxScipSignalingStack b_;
    uint16_t aPort_ = 0;
    uint16_t bPort_ = 0;
    Recorder aListener_;
    Recorder bListener_;
    std::vector<RuxSignalingPeer*> peers_;
};

TEST_P(ScipStacks, SessionIsSetUpAndTerminated)
{
    LogCapture log("all");
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    RuxSignalingPeer* incoming = bListener_.Incoming();
    EXPECT_EQ(RUX_SCIP_SESSION_ACTIVE, SessionOf(peer)->state);
    EXPECT_TRUE(
        RuxTestWaitFor([&] { return SessionOf(incoming)->state == RUX_SCIP_SESSION_ACTIVE; }));
    EXPECT_EQ(1u, SentInitiates(log));
    // Both sides know what the other offered.
    RuxCapabilities remote;
    RuxCapabilitiesConstruct(&remote, RuxAllocatorGetDefault());
    EXPECT_TRUE(RuxSignalingPeerGetRemoteCapabilities(peer, &remote));
    EXPECT_EQ(512000u, RuxCapabilitiesGetBandwidth(&remote));
    RuxCapabilitiesDestruct(&remote);

    EXPECT_TRUE(RuxSignalingPeerTerminate(peer));
    EXPECT_TRUE(RuxTestWaitFor([&] { return aListener_.Has("terminateCompleted"); }));
    EXPECT_TRUE(RuxTestWaitFor([&] { return bListener_.Has("ended:remote terminated"); }));
    // Both dialogs left their registries.
    EXPECT_TRUE(
        RuxTestWaitFor([&] { return !Registered(&a_, peer) && !Registered(&b_, incoming); }));
}

// After the first watchdog tick has cleared the set-up traffic, a silent peer that answers every
// refresh gets one every 7.5 seconds and the session stays up.
TEST_P(ScipStacks, SilentPeerIsRefreshedEveryHalfTimeOut)
{
    LogCapture log("all");
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    RuxSignalingPeer* incoming = bListener_.Incoming();
    RuxScipDialogRefresherStop(&SessionOf(incoming)->dialog.refresher);
    const std::string refresh = "Received a refresh initiate from";
    auto refreshes = [&] { return log.CountContaining(RUX_LOG_INFO, refresh); };
    EXPECT_FALSE(AdvanceUntil([&] { return refreshes() > 0; }, 30000, 500));
    for (size_t i = 1; i <= 4; ++i)
    {
        EXPECT_FALSE(AdvanceUntil([&] { return refreshes() >= i; }, 7000, 500));
        EXPECT_TRUE(AdvanceUntil([&] { return refreshes() >= i; }, 500, 500));
        EXPECT_EQ(i, refreshes());
    }
    EXPECT_EQ(RUX_SCIP_SESSION_ACTIVE, SessionOf(peer)->state);
    EXPECT_FALSE(aListener_.Has("ended:session expired"));
}

TEST_P(ScipStacks, DeadPeerEndsOnWatchdogExpiry)
{
    LogCapture log("all");
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    RuxScipDialogRefresherStop(&SessionOf(bListener_.Incoming())->dialog.refresher);
    RuxScipSignalingStackStop(&b_);
    // Alive from the set-up at the first tick, silent ever since at the second.
    EXPECT_FALSE(
        AdvanceUntil([&] { return aListener_.Has("ended:session expired"); }, 59000, 1000));
    EXPECT_TRUE(AdvanceUntil([&] { return aListener_.Has("ended:session expired"); }, 1000, 1000));
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "Terminating session on watchdog expiry"));
    EXPECT_FALSE(Registered(&a_, peer));
}

TEST_P(ScipStacks, RefreshAnswered404EndsAtOnce)
{
    LogCapture log("all");
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    RuxSignalingPeerStop(bListener_.Incoming());
    // The first refresh goes out 37.5 s after set-up, once the first watchdog tick has cleared the
    // set-up traffic.
    EXPECT_FALSE(AdvanceUntil([&] { return aListener_.Has("ended:session expired"); }, 37000, 500));
    EXPECT_TRUE(AdvanceUntil([&] { return aListener_.Has("ended:session expired"); }, 500, 500));
    EXPECT_EQ(1u, log.CountContaining(RUX_LOG_ERROR, "Terminating session on Refresh NACK ("));
    EXPECT_EQ(0u, log.Count(RUX_LOG_ERROR, "Terminating session on watchdog expiry"));
}

TEST_P(ScipStacks, CreatePeerNeedsScipAndAKnownTransport)
{
    const std::string port = std::to_string(bPort_);
    for (const std::string& text :
         {"scip:b@127.0.0.1:" + port, "sip:b@127.0.0.1:" + port + ";transport=UDP",
          "scip:b@127.0.0.1:" + port + ";transport=SCTP"})
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(nullptr, CreatePeer(text));
    }
}

// Nobody listens where A initiates: Terminate waits for the initiate's outcome, then completes
// without a sessionTerminate.
class ScipUdpStacks : public ScipStacks
{
};

TEST_P(ScipUdpStacks, TerminateWhileInitiatingIsDeferred)
{
    LogCapture log("all");
    RuxSignalingPeer* peer = CreatePeer(UriText("c@", FreePort(SOCK_DGRAM)));
    ASSERT_NE(nullptr, peer);
    ASSERT_TRUE(RuxSignalingPeerInitiate(peer, nullptr));
    EXPECT_TRUE(RuxSignalingPeerTerminate(peer));
    EXPECT_EQ(RUX_SCIP_SESSION_TERMINATING, SessionOf(peer)->state);
    EXPECT_FALSE(RuxSignalingPeerTerminate(peer));
    EXPECT_TRUE(AdvanceUntil([&] { return aListener_.Has("terminateCompleted"); }, 120000, 1000));
    EXPECT_EQ(0u, log.CountContaining(RUX_LOG_INFO, "<sessionTerminate>"));
    EXPECT_EQ(RUX_SCIP_SESSION_TERMINATED, SessionOf(peer)->state);
    EXPECT_FALSE(Registered(&a_, peer));
}

INSTANTIATE_TEST_SUITE_P(Udp, ScipUdpStacks, ::testing::Values(false),
                         [](const auto&) { return "UDP"; });

INSTANTIATE_TEST_SUITE_P(Transports, ScipStacks, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TCP" : "UDP"; });
}  // namespace
