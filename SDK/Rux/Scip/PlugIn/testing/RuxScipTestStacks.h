#pragma once
// Two SCIP stacks on one socket/timer loop with the test clock, a raw peer that sends hand-written
// documents, and recorders of what peer listeners hear; shared by the SCIP plug-in tests.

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
#include "RuxScipSignalingStack.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTcpTransport.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"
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
    static void ShowSource(RuxSignalingPeerListener* l, RuxSignalingPeer*, uint32_t id,
                           const RuxShowParameters* parameters)
    {
        std::string event = "show:" + std::to_string(id);
        if (RuxShowParametersHasWindowSize(parameters))
            event += ":" + std::to_string(parameters->windowWidth) + "x" +
                     std::to_string(parameters->windowHeight);
        if (RuxShowParametersHasFramesPerSec(parameters))
            event += "@" + std::to_string(parameters->framesPerSec);
        Of(l)->Add(event);
    }
    static void HideSource(RuxSignalingPeerListener* l, RuxSignalingPeer*, uint32_t id)
    {
        Of(l)->Add("hide:" + std::to_string(id));
    }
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
inline size_t SentInitiates(const LogCapture& log)
{
    size_t count = 0;
    for (const std::string& line : log.Messages(RUX_LOG_INFO, "<sessionInitiate>"))
        if (line.rfind("---> Request ", 0) == 0 &&
            line.find(" <sessionInitiate>") != std::string::npos)
            ++count;
    return count;
}

inline RuxScipSession* SessionOf(RuxSignalingPeer* peer)
{
    return reinterpret_cast<RuxScipSession*>(reinterpret_cast<char*>(peer) -
                                             offsetof(RuxScipSession, peer));
}

// The session's state, read under its lock.
inline uint32_t StateOf(RuxSignalingPeer* peer)
{
    RuxScipSession* session = SessionOf(peer);
    RuxMutexGuard guard(&session->lock);
    return session->state;
}

// Whether the session's keep-alive has armed both its timers. The refresher is marked started
// before it arms them, and arms the watchdog last.
inline bool KeepAliveArmed(RuxSignalingPeer* peer)
{
    RuxScipDialogRefresher* refresher = &SessionOf(peer)->dialog.refresher;
    {
        RuxMutexGuard guard(&refresher->lock);
        if (!refresher->started)
            return false;
    }
    return RuxTimerPending(&refresher->watchdogTimer);
}

// Whether the peer's dialog is in the stack's registry.
inline bool Registered(RuxScipSignalingStack* stack, RuxSignalingPeer* peer)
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

inline std::string Commands(const std::string& dialogId, const std::string& body,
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
        const uint16_t port = RuxTestFreePort();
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
            [&] { return StateOf(incoming) == RUX_SCIP_SESSION_WAIT_LOCAL_ANSWER; }));
        EXPECT_TRUE(SetCapabilities(incoming));
        EXPECT_TRUE(RuxSignalingPeerAccept(incoming));
        EXPECT_TRUE(RuxTestWaitFor([&] { return aListener_.Has("accepted"); }));
        // B's accept, sent from this thread, can overtake B's answer to A's initiate, sent from the
        // loop thread; A arms its keep-alive on that answer, so the clock stands until it has.
        EXPECT_TRUE(RuxTestWaitFor([&] { return KeepAliveArmed(peer); }));
        return peer;
    }

    // Whether the loop thread has run every timer due at the clock's present reading. Until it
    // has, moving the clock again would let a timer that re-arms itself read a later time than its
    // expiry and shift every later expiry of that timer.
    bool LoopCaughtUp()
    {
        RuxMutexGuard guard(&loop_.mutex);
        return loop_.nextDeadline > clock_->Now();
    }

    // Moves the clock and waits until the loop has run what fell due, so timers fire at their
    // expiries however late the loop thread gets the processor.
    void Step(uint64_t milliseconds)
    {
        clock_->AdvanceMilliseconds(milliseconds);
        EXPECT_TRUE(RuxTestWaitFor([&] { return LoopCaughtUp(); }));
    }

    // Moves the clock in steps, each run by the loop before the next, until the predicate holds or
    // the time is spent; whether it holds. Socket traffic a step caused gets graceMilliseconds of
    // real time to arrive; a predicate on what the timers themselves do needs none.
    template <typename Predicate>
    bool AdvanceUntil(Predicate predicate, uint64_t totalMilliseconds, uint64_t stepMilliseconds,
                      int32_t graceMilliseconds = 20)
    {
        for (uint64_t spent = 0; spent < totalMilliseconds; spent += stepMilliseconds)
        {
            Step(stepMilliseconds);
            if (RuxTestWaitFor(predicate, graceMilliseconds))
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
        const uint16_t port = RuxTestFreePort();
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
}  // namespace
