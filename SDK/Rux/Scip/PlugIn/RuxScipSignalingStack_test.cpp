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
#include "RuxProtocolStack.h"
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
    std::vector<RuxSignalingPeer*> later;  // peers admitted while incoming was set, one each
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
        (self->incoming ? self->later.emplace_back(peer) : self->incoming) = peer;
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
        for (RuxSignalingPeer* peer : later) RuxSignalingPeerRemoveReference(peer);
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

// A bare protocol stack that sends hand-written documents to B and keeps each response body ("-"
// for a request that ended without one).
struct RawPeer
{
    RuxProtocolStack stack;
    RuxRemoteEntity* toB = nullptr;
    std::mutex mutex;
    std::vector<std::string> responses;

    static void Completed(RuxTransaction*, const RuxResponse* response, void* data)
    {
        auto* self = static_cast<RawPeer*>(data);
        std::lock_guard lock(self->mutex);
        self->responses.push_back(response ? RuxResponseGetUnparsed(response) : "-");
    }
    static void Ignore(RuxProtocolStack*, RuxRemoteEntity* entity, RuxTransaction* transaction,
                       const RuxRequest*, void*)
    {
        RuxRemoteEntitySendResponse(entity, nullptr, transaction);
    }
    bool Send(const std::string& body)
    {
        RuxRequest request;
        RuxRequestConstruct(&request, body.c_str(), 0, RuxAllocatorGetDefault());
        RuxTransaction* t = RuxRemoteEntitySendRequest(toB, &request, Completed, this);
        RuxRequestDestruct(&request);
        return t != nullptr;
    }
    size_t Count()
    {
        std::lock_guard lock(mutex);
        return responses.size();
    }
    std::string Last()
    {
        std::lock_guard lock(mutex);
        return responses.empty() ? "" : responses.back();
    }
};

std::string Commands(const std::string& dialogId, const std::string& body,
                     const std::string& version = "1")
{
    return "<commands version=\"" + version + "\"><from>scip:raw</from><command><dialogId>" +
           dialogId + "</dialogId>" + body + "</command></commands>";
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
        StopRaw();
        for (RuxSignalingPeer* peer : bListener_.later)
        {
            RuxSignalingPeerStop(peer);
            RuxSignalingPeerRemoveReference(peer);
        }
        bListener_.later.clear();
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

    static bool SetCapabilities(RuxSignalingPeer* peer, uint32_t bandwidth = 512000)
    {
        RuxCapabilities capabilities;
        RuxCapabilitiesConstruct(&capabilities, RuxAllocatorGetDefault());
        RuxCapabilitiesSetBandwidth(&capabilities, bandwidth);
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

    // A raw peer on its own UDP listener, talking to B.
    void StartRaw()
    {
        raw_.emplace();
        ASSERT_NE(nullptr,
                  RuxProtocolStackConstruct(&raw_->stack, RuxSocketTimerLoopGetTimerManager(&loop_),
                                            &*raw_, RuxAllocatorGetDefault()));
        RuxProtocolStackSetRequestHandler(&raw_->stack, RawPeer::Ignore);
        RuxProtocolStackParameters parameters;
        RuxProtocolStackParametersConstructUnreliable(&parameters);
        RuxProtocolStackParametersSetSendDelay(&parameters, 0);
        ASSERT_TRUE(RuxProtocolStackAddTransport(&raw_->stack, transport_, &parameters));
        const uint16_t port = FreePort(tcp_ ? SOCK_STREAM : SOCK_DGRAM);
        const std::string host = "127.0.0.1:" + std::to_string(port);
        RuxTransportAddress address;
        ASSERT_NE(nullptr, RuxTransportAddressConstructFromString(&address, transport_,
                                                                  host.c_str(), host.size()));
        ASSERT_NE(nullptr, RuxProtocolStackAddListener(&raw_->stack, UriText("", port).c_str(),
                                                       transport_, &address));
        RuxTransportAddressDestruct(&address);
        ASSERT_TRUE(RuxProtocolStackStart(&raw_->stack));
        const std::string bHost = "127.0.0.1:" + std::to_string(bPort_);
        RuxTransportAddress bAddress;
        ASSERT_NE(nullptr, RuxTransportAddressConstructFromString(&bAddress, transport_,
                                                                  bHost.c_str(), bHost.size()));
        raw_->toB = RuxProtocolStackGetOrCreateRemote(&raw_->stack, UriText("", bPort_).c_str(),
                                                      transport_, &bAddress);
        RuxTransportAddressDestruct(&bAddress);
        ASSERT_NE(nullptr, raw_->toB);
    }
    void StopRaw()
    {
        if (!raw_)
            return;
        if (raw_->toB)
            RuxRemoteEntityRemoveReference(raw_->toB);
        RuxProtocolStackDestruct(&raw_->stack);
        raw_.reset();
    }
    // The raw peer's next response body.
    std::string Exchange(const std::string& body)
    {
        const size_t before = raw_->Count();
        EXPECT_TRUE(raw_->Send(body));
        EXPECT_TRUE(RuxTestWaitFor([&] { return raw_->Count() > before; }));
        return raw_->Last();
    }

    std::optional<RawPeer> raw_;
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

// The cases whose raw peer waits for requests to give up, which only datagrams bound in time.
class ScipUdpStacks : public ScipStacks
{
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
// refresh gets one every 7.5 seconds and the session stays up. When the first refresh falls depends
// on when the loop thread last saw set-up traffic, which a loaded machine shifts, so the test
// checks the spacing of the refreshes, each seen within one clock step of its arrival.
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
    constexpr uint64_t kStep = 250;
    uint64_t now = 30000;
    std::vector<uint64_t> seenAt;
    for (size_t i = 1; i <= 4; ++i)
    {
        for (uint64_t spent = 0; refreshes() < i && spent < 10000; spent += kStep, now += kStep)
        {
            clock_->AdvanceMilliseconds(kStep);
            RuxTestWaitFor([&] { return refreshes() >= i; }, 100);
        }
        ASSERT_EQ(i, refreshes());
        seenAt.push_back(now);
    }
    for (size_t i = 1; i < seenAt.size(); ++i)
    {
        EXPECT_GE(seenAt[i] - seenAt[i - 1], 7500 - kStep) << i;
        EXPECT_LE(seenAt[i] - seenAt[i - 1], 7500 + kStep) << i;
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

TEST_P(ScipUdpStacks, CommandsThatFindNoPlaceAreRefused)
{
    LogCapture log("all");
    StartRaw();
    // A dialog number nobody gave out.
    EXPECT_NE(std::string::npos,
              Exchange(Commands("<local>5</local><remote>999</remote>", "<sTerm></sTerm>"))
                  .find("result=\"404\""));
    // A body that opens no dialog.
    EXPECT_NE(std::string::npos,
              Exchange(Commands("<local>5</local>", "<sAcc></sAcc>")).find("result=\"404\""));
    // Subscriptions and publications without listeners.
    EXPECT_NE(
        std::string::npos,
        Exchange(Commands("<local>6</local>", "<sub><rsrc>r</rsrc><pkg>p</pkg><dur>60</dur></sub>"))
            .find("result=\"501\""));
    // Another protocol version: no response at all, and the error names the sender.
    EXPECT_TRUE(raw_->Send(Commands("<local>7</local>", "<sInit><dt></dt></sInit>", "2")));
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return log.CountContaining(RUX_LOG_ERROR, "Invalid SCIP version used by ") == 1; }));
    const size_t before = raw_->Count();
    EXPECT_TRUE(AdvanceUntil([&] { return raw_->Count() > before; }, 120000, 1000));
    EXPECT_EQ("-", raw_->Last());
}

// Long element names and namespace prefixes are read like the compact form.
TEST_P(ScipUdpStacks, LongAndPrefixedCommandsAreReadLikeCompactOnes)
{
    StartRaw();
    const std::string ns = "https://schemas.nabro.invalid/ns/RuxScip.xsd";
    const struct
    {
        const char* name;
        std::string document;
    } cases[] = {
        {"compact",
         Commands("<local>11</local>", "<sInit><dt>c</dt><caps><bw>1</bw></caps></sInit>")},
        {"long",
         "<commands version=\"1\"><from>scip:raw</from><command><dialogId><local>12"
         "</local></dialogId><sessionInitiate><displayText>l</displayText><capabilities>"
         "<bandwidth>1</bandwidth></capabilities></sessionInitiate></command></commands>"},
        {"prefixed", "<s:commands xmlns:s=\"" + ns +
                         "\" version=\"1\"><s:from>scip:raw</s:from><s:command><s:dialogId>"
                         "<s:local>13</s:local></s:dialogId><s:sessionInitiate><s:displayText>p"
                         "</s:displayText><s:capabilities><s:bandwidth>1</s:bandwidth>"
                         "</s:capabilities></s:sessionInitiate></s:command></s:commands>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string reply = Exchange(c.document);
        EXPECT_NE(std::string::npos, reply.find("result=\"200\"")) << reply;
        EXPECT_TRUE(RuxTestWaitFor([&] { return bListener_.Incoming() != nullptr; }));
        RuxSignalingPeer* incoming = bListener_.Incoming();
        ASSERT_NE(nullptr, incoming);
        RuxString text;
        RuxStringConstructDefault(&text, RuxAllocatorGetDefault());
        EXPECT_TRUE(RuxSignalingPeerGetRemoteDisplayText(incoming, &text));
        EXPECT_EQ(std::string(c.name, 1), RuxStringCStr(&text));
        RuxStringDestruct(&text);
        RuxSignalingPeerStop(incoming);
        RuxSignalingPeerRemoveReference(incoming);
        std::lock_guard lock(bListener_.mutex);
        bListener_.incoming = nullptr;
    }
}

TEST_P(ScipStacks, InitiateWithoutListenerIsRefusedAndLeavesTheRegistry)
{
    RuxSignalingStackSetPeerListener(RuxScipSignalingStackGetSignalingStack(&b_), nullptr, nullptr);
    RuxSignalingPeer* peer = CreatePeer(UriText("b@", bPort_));
    ASSERT_NE(nullptr, peer);
    ASSERT_TRUE(RuxSignalingPeerInitiate(peer, nullptr));
    EXPECT_TRUE(RuxTestWaitFor([&] { return aListener_.Has("ended:misc local error"); }));
    // The refused session is the first dialog B made.
    RuxScipDialog* dialog = RuxScipSignalingStackFindDialog(&b_, 1);
    EXPECT_EQ(nullptr, dialog);
    if (dialog)
        RuxScipDialogRemoveReference(dialog);
}

// A command naming B's dialog of the session with A, sent by someone else, does not reach it.
TEST_P(ScipStacks, DialogAnswersOnlyItsOwnPeer)
{
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    StartRaw();
    RuxScipSession* incoming = SessionOf(bListener_.Incoming());
    const std::string id = "<local>" + std::to_string(SessionOf(peer)->dialog.localNumber) +
                           "</local><remote>" + std::to_string(incoming->dialog.localNumber) +
                           "</remote>";
    EXPECT_NE(std::string::npos, Exchange(Commands(id, "<sTerm></sTerm>")).find("result=\"404\""));
    EXPECT_EQ(RUX_SCIP_SESSION_ACTIVE, incoming->state);
    EXPECT_FALSE(bListener_.Has("ended:remote terminated"));
}

// Generic commands "CMCP" go to the CMCP stack whether their packet is escaped text or nested
// markup; any other protocol goes to the listener.
TEST_P(ScipStacks, GenericCommandsReachCmcpOrTheListener)
{
    LogCapture log("all");
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    EXPECT_TRUE(RuxSignalingPeerSendGenericData(peer, "chat", "hello", 5));
    EXPECT_TRUE(RuxTestWaitFor([&] { return bListener_.Has("generic:chat:hello"); }));

    StartRaw();
    RuxScipSession* incoming = SessionOf(bListener_.Incoming());
    // The raw peer may speak for the dialog only as A; it names A's number towards a dialog of
    // its own instead: an initiate opens one.
    const std::string reply =
        Exchange(Commands("<local>40</local>", "<sInit><dt>r</dt><caps><bw>1</bw></caps></sInit>"));
    ASSERT_NE(std::string::npos, reply.find("result=\"200\""));
    (void)incoming;
    const size_t pos = reply.find("<remote>");
    ASSERT_NE(std::string::npos, pos);
    const std::string number = reply.substr(pos + 8, reply.find("</remote>") - pos - 8);
    const std::string id = "<local>40</local><remote>" + number + "</remote>";
    const std::string packet =
        "<packet srcUri=\"cmcp:x\" dstUri=\"cmcp:y\" version=\"2\"></packet>";
    const std::string escaped =
        "&lt;packet srcUri=&quot;cmcp:x&quot; dstUri=&quot;cmcp:y&quot; "
        "version=&quot;2&quot;&gt;&lt;/packet&gt;";
    for (const std::string& content : {escaped, packet})
    {
        SCOPED_TRACE(content);
        EXPECT_NE(std::string::npos, Exchange(Commands(id, "<genCmd protocol=\"CMCP\"><cnt>" +
                                                               content + "</cnt></genCmd>"))
                                         .find("result=\"200\""));
    }
    // Neither reached the listener as generic data.
    EXPECT_FALSE(bListener_.Has("generic:CMCP:" + packet));
}

uint32_t RemoteBandwidth(RuxSignalingPeer* peer)
{
    RuxCapabilities remote;
    RuxCapabilitiesConstruct(&remote, RuxAllocatorGetDefault());
    EXPECT_TRUE(RuxSignalingPeerGetRemoteCapabilities(peer, &remote));
    const uint32_t bandwidth = RuxCapabilitiesGetBandwidth(&remote);
    RuxCapabilitiesDestruct(&remote);
    return bandwidth;
}

// A re-initiate that arrives while another is still open is refused with 421 and leaves what the
// peer offered before in place.
TEST_P(ScipStacks, RefusedReinitiateKeepsTheRemoteCapabilities)
{
    LogCapture log("all");
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    RuxSignalingPeer* incoming = bListener_.Incoming();
    EXPECT_TRUE(SetCapabilities(peer, 1000));
    EXPECT_TRUE(RuxTestWaitFor([&] { return bListener_.Has("remoteUpdated:offer"); }));
    EXPECT_EQ(1000u, RemoteBandwidth(incoming));
    {
        // A second re-initiate from A, as if its first had been settled.
        RuxMutexGuard guard(&SessionOf(peer)->lock);
        SessionOf(peer)->outgoingUpdatePending = false;
        SessionOf(peer)->outgoingUpdateState = RUX_SCIP_UPDATE_IDLE;
    }
    EXPECT_TRUE(SetCapabilities(peer, 2000));
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        { return log.CountContaining(RUX_LOG_INFO, "Received an re-initiate-ack from") == 1; }));
    EXPECT_EQ(1u, log.CountContaining(RUX_LOG_ERROR, "Received an re-initiate in an invalid"));
    EXPECT_EQ(1000u, RemoteBandwidth(incoming));
}

// Nobody listens where A initiates: Terminate waits for the initiate's outcome, then completes
// without a sessionTerminate.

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

namespace
{
// SENT and RECEIVED lines never show SRTP keys and salts or ICE passwords, in compact or long
// names, with or without a namespace prefix.
TEST(ScipLoggedDocuments, HideKeysSaltsAndPasswords)
{
    const struct
    {
        const char* name;
        const char* document;
    } cases[] = {
        {"compact key", "<sInit><caps><con><crypto><k>SECRET1</k></crypto></con></caps></sInit>"},
        {"long key", "<capabilities><key>SECRET1</key></capabilities>"},
        {"salt", "<crypto><salt>SECRET1</salt></crypto>"},
        {"compact password", "<ice><pw>SECRET1</pw></ice>"},
        {"long password", "<ice><password>SECRET1</password></ice>"},
        {"prefixed", "<s:ice xmlns:s=\"u\"><s:password>SECRET1</s:password></s:ice>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log("all");
        const std::string text = c.document;
        RuxScipSignalingStackLogText_(RUX_LOG_SENT, text.c_str(), text.size());
        RuxScipSignalingStackLogText_(RUX_LOG_RECEIVED, text.c_str(), text.size());
        EXPECT_EQ(1u, log.CountContaining(RUX_LOG_SENT, "***"));
        EXPECT_EQ(1u, log.CountContaining(RUX_LOG_RECEIVED, "***"));
        EXPECT_EQ(0u, log.CountContaining(RUX_LOG_SENT, "SECRET1"));
        EXPECT_EQ(0u, log.CountContaining(RUX_LOG_RECEIVED, "SECRET1"));
    }
}
}  // namespace
