// Fuzzes the ICE agent (a session with one or two streams, one or two components, one or two
// interfaces) with the STUN traffic that reaches it once the parser has accepted it:
// connectivity-check requests from signalled and unknown addresses with right, wrong or missing
// USERNAME, MESSAGE-INTEGRITY and FINGERPRINT, role attributes whose tie-breakers sit around the
// agent's own, USE-CANDIDATE and PRIORITY; answers to the agent's own checks and nominations
// (success with a mapped address that may make a peer-reflexive candidate, error responses such as
// 487, wrong transaction ids, wrong sources); replays and raw datagrams (media among them); all
// interleaved with the test clock moving the pacing, retransmission, nomination, keepalive and
// close-unselected timers, and with the operations an application calls while checking runs. The
// peer is a full, a lite, or no ICE agent; optionally a second real agent checks against the first
// over the same in-memory network, so that the fuzzer also alters a real exchange. Everything runs
// on the fuzzer's thread: an in-memory UDP transport pumped by hand and a timer manager executed by
// hand on a virtual clock.
//
// Aborts on a failed RUX_ASSERT, on a check list whose state counters disagree with its pairs'
// states, a selected pair that is not a Selected pair of its own check list, a pair whose valid
// pair is not in the valid list or not based on it, a checking phase that goes back, a
// checking-done report that comes twice for one start, is missing at completion or claims success
// without a selected pair on every component, and a check or nomination still under way after
// five quiet minutes.
//   build/fuzz/fuzz/RuxIceAgent_fuzz -max_total_time=60 <corpus>
// The corpus reaches some 48 000 coverage features; libFuzzer's entropic schedule looks each one up
// in its list of rare features until it has been seen 255 times, which slows the first minutes on
// a fresh or much changed corpus (-entropic=0 avoids that).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "RuxFuzzHandRun.h"
#include "RuxFuzzStunMessage.h"
#include "RuxIceChecks.h"
#include "RuxIceConfiguration.h"
#include "RuxIceMediaStream.h"
#include "RuxMemoryTransport.h"
#include "RuxStunMessage.h"
#include "RuxTestClock.h"
#include "RuxTimer.h"

namespace
{
using Bytes = std::string;

RuxAllocator* Alloc()
{
    return RuxAllocatorGetDefault();
}

[[noreturn]] void Violation(const char* what)
{
    std::fprintf(stderr, "ICE agent invariant violated: %s\n", what);
    std::abort();
}

// ---- The in-memory UDP transport, with socket pairs on neighbouring ports ----

// The memory transport binds both sockets of a pair to the one address it is given; the agent's
// RTP/RTCP pairs need two ports, as the real UDP transport gives them.
const RuxTransportPlugIn* g_memoryTable = nullptr;
RuxTransportPlugIn g_pairTable;

bool CreatePairOnNeighbouringPorts(RuxTransport* transport, const RuxTransportAddress* local1,
                                   const RuxTransportAddress*, RuxTransportSocket** socket1,
                                   RuxTransportSocket** socket2)
{
    *socket1 = g_memoryTable->createSocket(transport, local1);
    if (!*socket1)
        return false;
    RuxTransportAddress second;
    RuxTransportAddressConstructCopy(&second, local1);
    RuxSocketAddress address = *RuxTransportAddressGetAddress(local1);
    RuxSocketAddressSetPort(&address, static_cast<uint16_t>(RuxSocketAddressGetPort(&address) + 1));
    RuxTransportAddressSetAddress(&second, &address);
    *socket2 = g_memoryTable->createSocket(transport, &second);
    RuxTransportAddressDestruct(&second);
    if (!*socket2)
    {
        g_memoryTable->destroySocket(transport, *socket1);
        *socket1 = nullptr;
        return false;
    }
    return true;
}

RuxTransportAddress MakeAddress(RuxTransport* transport, const std::string& text)
{
    RuxSocketAddress s;
    RuxSocketAddressConstructFromCStr(&s, text.c_str());
    RuxTransportAddress a;
    RuxTransportAddressConstructFromSocketAddress(&a, transport, &s);
    RuxSocketAddressDestruct(&s);
    return a;
}

// ---- STUN messages of the fuzzer's own making ----

using Fingerprint = RuxFuzzFingerprint;
using Message = RuxFuzzStunMessage;

// ---- One agent: a session with one stream ----

// One stream of a session and what the checker follows of it.
struct Stream
{
    RuxIceMediaStream stream;
    RuxIceMultimediaSession* owner = nullptr;
    bool streamLive = false;
    uint64_t components = 1;
    std::vector<std::string> hosts;  // host socket addresses, "ip:port"
    RuxIceMediaStreamPhase lastPhase = RUX_ICE_MEDIA_STREAM_PHASE_Startup;
    int starts = 0;
    int reports = 0;

    ~Stream() { Destroy(); }
    void Destroy()
    {
        if (streamLive)
            RuxIceMediaStreamDestruct(&stream);
        streamLive = false;
    }

    bool ConstructStream(RuxIceMultimediaSession* session, RuxTransport* udp, uint64_t n,
                         const std::vector<std::string>& interfaces)
    {
        owner = session;
        components = n;
        RuxVector_RuxTransportAddress locals;
        RuxVector_RuxTransportAddressConstructDefault(&locals, Alloc());
        for (size_t i = 0; i < interfaces.size(); ++i)
        {
            RuxTransportAddress a = MakeAddress(udp, interfaces[i]);
            RuxTransportAddressSetDefault(&a, i == 0 ? RUX_TRUE : RUX_FALSE);
            RuxVectorPushBack(&locals, &a);
            RuxTransportAddressDestruct(&a);
            const size_t colon = interfaces[i].find(':');
            const int port = std::atoi(interfaces[i].c_str() + colon + 1);
            for (uint64_t c = 0; c < n; ++c)
                hosts.push_back(interfaces[i].substr(0, colon + 1) + std::to_string(port + c));
        }
        streamLive = RuxIceMediaStreamConstruct(&stream, n, session, &locals, &OnPacket, &OnClosed,
                                                this, Alloc()) != nullptr;
        RuxVector_RuxTransportAddressDestruct(&locals);
        return streamLive && RuxIceMediaStreamStartAddressGathering(&stream, nullptr, nullptr);
    }

    bool StartChecking()
    {
        // Counted first: checking may complete inside the call.
        ++starts;
        if (RuxIceMediaStreamStartConnectivityChecking(&stream, &OnChecked, this))
            return true;
        --starts;
        return false;
    }

    static void OnPacket(RuxIceMediaStream*, uint64_t, const uint8_t*, size_t,
                         const RuxTransportPacketInfo*)
    {
    }
    static void OnClosed(RuxIceMediaStream*, uint64_t) {}
    static void OnChecked(RuxIceMediaStream* s, bool success, void* user)
    {
        Stream* self = static_cast<Stream*>(user);
        if (++self->reports > self->starts)
            Violation("checking reported done more often than it was started");
        RuxMutexLock(&s->session->mutex);
        if (s->connectivityCheckingState != RUX_ICE_MEDIA_STREAM_PHASE_Complete)
            Violation("checking reported done while not complete");
        for (uint64_t c = 1; success && c <= self->components; ++c)
            if (!RuxIceMediaStreamGetSelectedPair(s, c))
                Violation("checking reported success without a selected pair");
        RuxMutexUnlock(&s->session->mutex);
    }

    // No check or nomination still under way.
    void Quiet()
    {
        if (!streamLive)
            return;
        RuxMutexLock(&owner->mutex);
        for (uint64_t c = 1; c <= components; ++c)
        {
            RuxIceComponent* component = RuxIceMediaStreamGetComponent(&stream, c);
            if (component->checkList.numChecksInProgress != 0 ||
                component->validList.numChecksSelecting != 0)
                Violation("a check or nomination never ended");
        }
        RuxMutexUnlock(&owner->mutex);
    }

    // The bookkeeping the agent's own code relies on, read under the session's mutex.
    void Check()
    {
        if (!streamLive)
            return;
        RuxMutexLock(&owner->mutex);
        if (stream.connectivityCheckingState < lastPhase)
            Violation("checking phase went back");
        lastPhase = stream.connectivityCheckingState;
        // Completion and its report happen in one go.
        if (lastPhase == RUX_ICE_MEDIA_STREAM_PHASE_Complete && reports != starts)
            Violation("checking completed without reporting it");
        for (uint64_t c = 1; c <= components; ++c)
        {
            RuxIceComponent* component = RuxIceMediaStreamGetComponent(&stream, c);
            RuxIceCheckList* list = &component->checkList;
            RuxIceValidList* valid = &component->validList;
            uint64_t frozen = 0, waiting = 0, inProgress = 0, confirmed = 0, selecting = 0,
                     selected = 0, confirmedOnly = 0;
            bool selectedFound = false;
            auto count = [&](RuxIceCandidatePair* p)
            {
                switch (p->state)
                {
                    case RUX_ICE_CHECK_Frozen:
                        ++frozen;
                        break;
                    case RUX_ICE_CHECK_Waiting:
                        ++waiting;
                        break;
                    case RUX_ICE_CHECK_InProgress:
                        ++inProgress;
                        break;
                    case RUX_ICE_CHECK_Confirmed:
                        ++confirmed;
                        ++confirmedOnly;
                        break;
                    case RUX_ICE_CHECK_Selecting:
                        ++confirmed;
                        ++selecting;
                        break;
                    case RUX_ICE_CHECK_Selected:
                        ++confirmed;
                        ++selected;
                        break;
                    default:
                        break;
                }
                if (p == component->selected)
                    selectedFound = true;
                if (p->validPair)
                {
                    if (p->validPair->basePair != p)
                        Violation("a valid pair is not based on the pair that points to it");
                    if (!rux::ice::FindIn(&valid->checks,
                                          [&](RuxIceValidPair* v) { return v == p->validPair; }))
                        Violation("a pair's valid pair is not in the valid list");
                }
                else if (p->state == RUX_ICE_CHECK_Confirmed ||
                         p->state == RUX_ICE_CHECK_Selecting || p->state == RUX_ICE_CHECK_Selected)
                {
                    Violation("a confirmed pair without a valid pair");
                }
            };
            rux::ice::ForEachIn(&list->checks, count);
            const bool selectedInChecks = selectedFound;
            rux::ice::ForEachIn(&list->removedChecks, count);
            if (frozen != list->numChecksFrozen || waiting != list->numChecksWaiting ||
                inProgress != list->numChecksInProgress || confirmed != list->numChecksConfirmed)
                Violation("check list counters disagree with the pairs' states");
            if (confirmedOnly != valid->numChecksConfirmed ||
                selecting != valid->numChecksSelecting || selected != valid->numChecksSelected)
                Violation("valid list counters disagree with the pairs' states");
            if (selected > 1)
                Violation("more than one selected pair");
            if (component->selected)
            {
                if (!selectedInChecks)
                    Violation("the selected pair is not in its check list");
                if (component->selected->state != RUX_ICE_CHECK_Selected)
                    Violation("the selected pair is not in state Selected");
            }
            else if (selected != 0)
            {
                Violation("a Selected pair but no selection");
            }
        }
        RuxMutexUnlock(&owner->mutex);
    }
};

// An agent: a session with its first stream and, optionally, a second one of one component.
struct Agent : Stream
{
    RuxIceMultimediaSession session;
    bool sessionLive = false;
    std::unique_ptr<Stream> second;

    ~Agent()
    {
        second.reset();
        Destroy();
        if (sessionLive)
            RuxIceMultimediaSessionDestruct(&session);
    }

    bool Construct(RuxTimerManager* timers, RuxTransport* udp, bool offerer, uint64_t n,
                   const std::vector<std::string>& interfaces)
    {
        sessionLive = RuxIceMultimediaSessionConstruct(&session, timers, Alloc()) != nullptr;
        if (!sessionLive)
            return false;
        RuxIceMultimediaSessionSetOfferer(&session, offerer);
        return ConstructStream(&session, udp, n, interfaces);
    }
    bool AddSecondStream(RuxTransport* udp, const std::string& interface)
    {
        second = std::make_unique<Stream>();
        return second->ConstructStream(&session, udp, 1, {interface});
    }

    std::string Ufrag() { return RuxStringCStr(&session.localUfrag); }
    std::string Password() { return RuxStringCStr(&session.localPassword); }

    void CheckAll()
    {
        Check();
        if (second)
            second->Check();
    }
    void QuietAll()
    {
        Quiet();
        if (second)
            second->Quiet();
    }
};

// ---- The run of one input ----

const char* const kPeerUfrag = "fzpr";
const char* const kPeerPassword = "fuzzpeerpasswordfuzzpe";
constexpr int kPeerAddresses = 4;  // addresses of the fuzzer's own peer: 10.0.0.9 + k
const char* const kSecondStreamHost = "10.0.2.1:5200";
constexpr uint64_t kSecondStreamComponent = 3;  // its peer ports follow the first stream's

struct Sent
{
    std::string from;
    std::string to;
    Bytes bytes;
};

class Run
{
public:
    explicit Run(FuzzedDataProvider& in) : in_(in)
    {
        RuxTransport* udp = transport_.get();
        g_memoryTable = udp->plugIn;
        g_pairTable = *udp->plugIn;
        g_pairTable.createSocketPair = &CreatePairOnNeighbouringPorts;
        udp->plugIn = &g_pairTable;
        timersLive_ = RuxTimerManagerConstruct(&timers_, 64, 1, Alloc()) != nullptr;
    }
    ~Run()
    {
        b_.reset();
        a_.reset();
        network_.Pump();
        if (timersLive_)
            RuxTimerManagerDestruct(&timers_);
    }

    void Go()
    {
        if (!timersLive_ || !SetUp())
            return;
        int steps = 0;
        while (in_.remaining_bytes() > 0 && ++steps < 48)
        {
            Step();
            if (tearDown_)
            {
                // Torn down in the middle: transactions, timers and deliveries still pending.
                if (b_ && in_.ConsumeBool())
                    b_.reset();
                a_.reset();
                b_.reset();
                Advance(RuxTimeFromSeconds(60));
                return;
            }
            a_->CheckAll();
            if (b_)
                b_->CheckAll();
        }
        // Left alone on a clean network, every check and nomination ends: answered, or timed out
        // after its retransmissions.
        network_.SetFaults({});
        Advance(RuxTimeFromSeconds(300));
        a_->CheckAll();
        a_->QuietAll();
        if (b_)
        {
            b_->CheckAll();
            b_->QuietAll();
        }
    }

private:
    bool SetUp()
    {
        const uint8_t flags = in_.ConsumeIntegral<uint8_t>();
        const bool offerer = flags & 1;
        const uint64_t components = (flags & 2) ? 2 : 1;
        const bool secondInterface = flags & 4;
        const bool withPeerAgent = flags & 8;
        const bool startAtOnce = flags & 16;
        const int signalledPeers = (flags >> 5) & 3;
        const uint8_t more = in_.ConsumeIntegral<uint8_t>();
        const bool lite = more & 1;
        // Only against the fuzzer's own peer: the peer agent always checks.
        const bool peerWithoutIce = (more & 2) && !withPeerAgent;
        // A second stream of the agent's session, checked against the fuzzer's peer only: its
        // checks share foundations with the first stream's.
        const bool secondStream = (more & 4) && !peerWithoutIce;
        RuxTransport* udp = transport_.get();

        a_ = std::make_unique<Agent>();
        std::vector<std::string> interfaces = {"10.0.0.1:5000"};
        if (secondInterface)
            interfaces.push_back("10.0.1.1:5100");
        if (!a_->Construct(&timers_, udp, offerer, components, interfaces))
            return false;
        if (secondStream && !a_->AddSecondStream(udp, kSecondStreamHost))
            return false;
        if (withPeerAgent)
        {
            b_ = std::make_unique<Agent>();
            if (!b_->Construct(&timers_, udp, !offerer, components, {"10.0.0.2:6000"}))
                return false;
        }
        Settle();
        remoteUfrag_ = b_ ? b_->Ufrag() : kPeerUfrag;
        remotePassword_ = b_ ? b_->Password() : kPeerPassword;
        if (!RuxIceMediaStreamSetRemoteIceState(
                &a_->stream, peerWithoutIce ? nullptr : remoteUfrag_.c_str(),
                peerWithoutIce ? nullptr : remotePassword_.c_str(), lite && !b_))
            return false;
        for (uint64_t c = 1; c <= components; ++c)
        {
            RuxVector_RuxTransportAddress remotes;
            RuxVector_RuxTransportAddressConstructDefault(&remotes, Alloc());
            if (b_)
                RuxIceMediaStreamGetLocalAddresses(&b_->stream, c, &remotes, true);
            for (int k = 0; k < signalledPeers; ++k)
            {
                RuxTransportAddress a = PeerCandidate(k, c, in_.ConsumeIntegral<uint32_t>());
                if (peerWithoutIce)
                {
                    // A peer without ICE signals its one address, without foundation.
                    RuxTransportAddressDestruct(&a);
                    a = MakeAddress(transport_.get(), PeerText(k, c));
                    RuxTransportAddressSetDefault(&a, k == 0 ? RUX_TRUE : RUX_FALSE);
                }
                RuxVectorPushBack(&remotes, &a);
                RuxTransportAddressDestruct(&a);
            }
            RuxIceMediaStreamSetRemoteAddresses(&a_->stream, c, &remotes);
            RuxVector_RuxTransportAddressDestruct(&remotes);
        }
        if (b_)
        {
            if (!RuxIceMediaStreamSetRemoteIceState(&b_->stream, a_->Ufrag().c_str(),
                                                    a_->Password().c_str(), false))
                return false;
            for (uint64_t c = 1; c <= components; ++c)
            {
                RuxVector_RuxTransportAddress remotes;
                RuxVector_RuxTransportAddressConstructDefault(&remotes, Alloc());
                RuxIceMediaStreamGetLocalAddresses(&a_->stream, c, &remotes, true);
                RuxIceMediaStreamSetRemoteAddresses(&b_->stream, c, &remotes);
                RuxVector_RuxTransportAddressDestruct(&remotes);
            }
            b_->StartChecking();
        }
        if (a_->second)
        {
            Stream* second = a_->second.get();
            if (!RuxIceMediaStreamSetRemoteIceState(&second->stream, remoteUfrag_.c_str(),
                                                    remotePassword_.c_str(), lite && !b_))
                return false;
            RuxVector_RuxTransportAddress remotes;
            RuxVector_RuxTransportAddressConstructDefault(&remotes, Alloc());
            for (int k = 0; k < kPeerAddresses; ++k)
            {
                RuxTransportAddress a = PeerCandidate(k, kSecondStreamComponent, 1000u + k);
                RuxVectorPushBack(&remotes, &a);
                RuxTransportAddressDestruct(&a);
            }
            RuxIceMediaStreamSetRemoteAddresses(&second->stream, 1, &remotes);
            RuxVector_RuxTransportAddressDestruct(&remotes);
            if (startAtOnce)
                second->StartChecking();
        }
        if (startAtOnce)
            a_->StartChecking();
        Settle();
        return true;
    }

    std::string PeerText(int k, uint64_t component)
    {
        return "10.0.0." + std::to_string(9 + k) + ":" + std::to_string(7000 + component - 1);
    }

    RuxTransportAddress PeerCandidate(int k, uint64_t component, uint32_t priority)
    {
        RuxTransportAddress a = MakeAddress(transport_.get(), PeerText(k, component));
        const std::string foundation = "P" + std::to_string(k);
        RuxTransportAddressSetFoundationCStr(&a, foundation.c_str(), Alloc());
        RuxTransportAddressSetPriority(&a, priority);
        RuxTransportAddressSetType(&a, RUX_TRANSPORT_ADDRESS_TYPE_Host);
        return a;
    }

    void Settle() { RuxFuzzSettle(&network_, &timers_, clock_); }
    void Advance(RuxTime delta) { RuxFuzzAdvance(&network_, &timers_, &clock_, delta); }

    // What the agents sent since the last look: the agent's requests (the fuzzer answers them)
    // and everything (the fuzzer replays it).
    void Collect()
    {
        const std::vector<RuxMemoryNetwork::Sent> all = network_.SentMessages();
        for (; seen_ < all.size(); ++seen_)
        {
            const RuxMemoryNetwork::Sent& s = all[seen_];
            Remember(&sentAny_, {s.from, s.to, s.bytes});
            bool fromA = false;
            for (const std::string& h : a_->hosts) fromA = fromA || h == s.from;
            fromA = fromA || (a_->second && s.from == kSecondStreamHost);
            if (fromA && s.bytes.size() >= 20 && (s.bytes[0] & 0xC0) == 0 && s.bytes[0] == 0 &&
                s.bytes[1] == 1)
                Remember(&requestsOfA_, {s.from, s.to, s.bytes});
        }
    }
    static void Remember(std::deque<Sent>* ring, Sent sent)
    {
        ring->push_back(std::move(sent));
        if (ring->size() > 16)
            ring->pop_front();
    }

    void Deliver(const std::string& from, const std::string& to, const Bytes& bytes)
    {
        RuxMemoryNetwork::Delivery d{};
        d.kind = RuxMemoryNetwork::Delivery::DATAGRAM;
        d.to = "packet/" + to;
        RuxSocketAddressConstructFromCStr(&d.from, from.c_str());
        d.bytes = bytes;
        network_.Enqueue(std::move(d), true);
        Settle();
    }

    // A source the fuzzer sends from: its own addresses, the peer agent's, or the agent's own.
    std::string PickSource(uint64_t component)
    {
        const uint8_t which = in_.ConsumeIntegral<uint8_t>() % (kPeerAddresses + 3);
        if (which < kPeerAddresses)
            return PeerText(which, component);
        if (which == kPeerAddresses && b_)
            return b_->hosts[(component - 1) % b_->hosts.size()];
        if (which == kPeerAddresses + 1)
            return a_->hosts[0];
        return "10.0.0.77:" + std::to_string(9000 + in_.ConsumeIntegral<uint8_t>());
    }
    std::string PickHost()
    {
        const size_t n = a_->hosts.size() + (a_->second ? 1 : 0);
        const size_t i = in_.ConsumeIntegral<uint8_t>() % n;
        return i < a_->hosts.size() ? a_->hosts[i] : kSecondStreamHost;
    }
    uint64_t ComponentOfHost(const std::string& host)
    {
        for (size_t i = 0; i < a_->hosts.size(); ++i)
            if (a_->hosts[i] == host)
                return i % a_->components + 1;
        return host == kSecondStreamHost ? kSecondStreamComponent : 1;
    }

    uint64_t PickTieBreaker()
    {
        const uint64_t own = a_->session.tieBreaker;
        switch (in_.ConsumeIntegral<uint8_t>() % 5)
        {
            case 0:
                return own;
            case 1:
                return own + 1;
            case 2:
                return own - 1;
            case 3:
                return b_ ? b_->session.tieBreaker : 0;
            default:
                return in_.ConsumeIntegral<uint64_t>();
        }
    }

    std::string PickKey(const std::string& right)
    {
        switch (in_.ConsumeIntegral<uint8_t>() % 4)
        {
            case 0:
            case 1:
                return right;
            case 2:
                return "";  // none
            default:
                return right + "x";
        }
    }

    Fingerprint PickFingerprint()
    {
        return static_cast<Fingerprint>(in_.ConsumeIntegral<uint8_t>() % 3);
    }

    // A connectivity check towards the agent, built from fields.
    void SendRequest()
    {
        const std::string to = PickHost();
        const uint64_t component = ComponentOfHost(to);
        const std::string from = PickSource(component);
        const uint8_t fields = in_.ConsumeIntegral<uint8_t>();
        Message m;
        if (!m.Request())
            return;
        RuxStunAttribute a;
        std::string username;
        switch (in_.ConsumeIntegral<uint8_t>() % 6)
        {
            case 0:
            case 1:
                username = a_->Ufrag() + ":" + remoteUfrag_;
                break;
            case 2:
                username = a_->Ufrag() + ":" + in_.ConsumeRandomLengthString(8);
                break;
            case 3:
                username = in_.ConsumeRandomLengthString(12);
                break;
            case 4:
                username = a_->Ufrag();
                break;
            default:
                break;  // none
        }
        if (!username.empty())
            m.Add(RuxStunAttributeConstructUsername(
                &a, reinterpret_cast<const uint8_t*>(username.data()), username.size(), Alloc()));
        if (fields & 1)
            m.Add(RuxStunAttributeConstructPriority(&a, in_.ConsumeIntegral<uint32_t>(), Alloc()));
        if (fields & 2)
            m.Add(RuxStunAttributeConstructUseCandidate(&a, Alloc()));
        if (fields & 4)
            m.Add(RuxStunAttributeConstructIceControlling(&a, PickTieBreaker(), Alloc()));
        if (fields & 8)
            m.Add(RuxStunAttributeConstructIceControlled(&a, PickTieBreaker(), Alloc()));
        if (fields & 16)
        {
            const uint8_t zeros[4] = {};
            const uint16_t type = (fields & 32) ? 0x0030 : 0x8050;  // required / optional
            m.Add(RuxStunAttributeConstructRaw_(&a, type, zeros, sizeof zeros, Alloc()));
        }
        const std::string key = PickKey(a_->Password());
        const Fingerprint fingerprint = PickFingerprint();
        if (!key.empty())
            m.Integrity(key, fingerprint != Fingerprint::kNone);
        Deliver(from, to, m.Encode(fingerprint));
    }

    // An answer to one of the agent's recent requests, built from fields.
    void SendResponse()
    {
        Collect();
        if (requestsOfA_.empty())
            return;
        const Sent& request = requestsOfA_[in_.ConsumeIntegral<uint8_t>() % requestsOfA_.size()];
        Message parsed;
        if (!parsed.Parse(request.bytes))
            return;
        const uint8_t fields = in_.ConsumeIntegral<uint8_t>();
        const bool error = fields & 1;
        Message m;
        if (!m.Response(error ? RUX_STUN_MESSAGE_CLASS_ErrorResponse
                              : RUX_STUN_MESSAGE_CLASS_SuccessResponse,
                        parsed.get()))
            return;
        if (fields & 2)  // a transaction id of no request
            RuxDataBufferGetData(
                &m.get()->transactionId)[4 + in_.ConsumeIntegral<uint8_t>() % 12] ^=
                static_cast<uint8_t>(1 + in_.ConsumeIntegral<uint8_t>() % 255);
        RuxStunAttribute a;
        if (error)
        {
            static const uint16_t kCodes[] = {487, 487, 400, 401, 420, 500, 300};
            uint16_t code = kCodes[in_.ConsumeIntegral<uint8_t>() % 7];
            if (code == 300)
                code = in_.ConsumeIntegralInRange<uint16_t>(300, 699);
            m.Add(RuxStunAttributeConstructErrorCode(&a, code, nullptr, 0, Alloc()));
        }
        else if (!(fields & 4))
        {
            // The mapped address: the request's own source, another host of the agent, or an
            // address nobody knows (a peer-reflexive candidate of the agent).
            std::string mapped = request.from;
            switch (in_.ConsumeIntegral<uint8_t>() % 3)
            {
                case 0:
                    break;
                case 1:
                    mapped = PickHost();
                    break;
                default:
                    mapped = "192.0.2." + std::to_string(1 + in_.ConsumeIntegral<uint8_t>() % 4) +
                             ":" + std::to_string(4000 + in_.ConsumeIntegral<uint8_t>() % 4);
                    break;
            }
            RuxSocketAddress address;
            RuxSocketAddressConstructFromCStr(&address, mapped.c_str());
            m.Add(RuxStunAttributeConstructXorMappedAddress(
                &a, &address, RuxStunMessageGetTransactionId(m.get()), Alloc()));
            RuxSocketAddressDestruct(&address);
        }
        const std::string key = PickKey(remotePassword_);
        const Fingerprint fingerprint = PickFingerprint();
        if (!key.empty())
            m.Integrity(key, fingerprint != Fingerprint::kNone);
        // Usually from where the request went, else from elsewhere.
        const std::string from =
            (fields & 8) ? PickSource(ComponentOfHost(request.from)) : request.to;
        Deliver(from, request.from, m.Encode(fingerprint));
    }

    // Something an agent sent, back to the agent, possibly altered.
    void Replay()
    {
        Collect();
        if (sentAny_.empty())
            return;
        const Sent& s = sentAny_[in_.ConsumeIntegral<uint8_t>() % sentAny_.size()];
        Bytes bytes = s.bytes;
        const uint8_t how = in_.ConsumeIntegral<uint8_t>();
        if ((how & 1) && !bytes.empty())
            bytes[in_.ConsumeIntegral<uint16_t>() % bytes.size()] ^=
                static_cast<char>(1 + in_.ConsumeIntegral<uint8_t>() % 255);
        if ((how & 2) && bytes.size() > 4)
            bytes.resize(in_.ConsumeIntegral<uint16_t>() % bytes.size());
        const std::string to = (how & 4) ? PickHost() : s.to;
        const std::string from = (how & 8) ? PickSource(ComponentOfHost(to)) : s.from;
        Deliver(from, to, bytes);
    }

    // Bytes as they come; with a first byte of 0x80 they take the media path.
    void SendRaw()
    {
        const std::string to = PickHost();
        const std::string from = PickSource(ComponentOfHost(to));
        const bool media = in_.ConsumeBool();
        Bytes bytes = in_.ConsumeRandomLengthString(600);
        if (media)
            bytes.insert(bytes.begin(), '\x80');
        Deliver(from, to, bytes);
    }

    void AddRemoteCandidate()
    {
        const uint64_t component = 1 + in_.ConsumeIntegral<uint8_t>() % a_->components;
        RuxVector_RuxTransportAddress remotes;
        RuxVector_RuxTransportAddressConstructDefault(&remotes, Alloc());
        RuxTransportAddress a = PeerCandidate(in_.ConsumeIntegral<uint8_t>() % kPeerAddresses,
                                              component, in_.ConsumeIntegral<uint32_t>());
        RuxVectorPushBack(&remotes, &a);
        RuxTransportAddressDestruct(&a);
        RuxIceMediaStreamSetRemoteAddresses(&a_->stream, component, &remotes);
        RuxVector_RuxTransportAddressDestruct(&remotes);
        Settle();
    }

    void Step()
    {
        static const uint32_t kMilliseconds[] = {1,   5,    10,   20,   50,    100,   200,
                                                 400, 1000, 1600, 4000, 10000, 15000, 40000};
        switch (in_.ConsumeIntegral<uint8_t>() % 12)
        {
            case 0:
            case 1:
                Advance(RuxTimeFromMilliseconds(
                    kMilliseconds[in_.ConsumeIntegral<uint8_t>() % std::size(kMilliseconds)]));
                break;
            case 2:
            case 3:
            case 4:
                SendRequest();
                break;
            case 5:
            case 6:
            case 7:
                SendResponse();
                break;
            case 8:
                Replay();
                break;
            case 9:
                SendRaw();
                break;
            case 10:
                AddRemoteCandidate();
                break;
            default:
                switch (in_.ConsumeIntegral<uint8_t>() % 7)
                {
                    case 6:
                        tearDown_ = true;
                        return;
                    case 0:
                        a_->StartChecking();
                        break;
                    case 5:
                        if (a_->second)
                            a_->second->StartChecking();
                        break;
                    case 1:
                        RuxIceMediaStreamForceNomination(&a_->stream);
                        break;
                    case 2:
                        RuxIceMediaStreamStopConnectivityChecking(&a_->stream);
                        break;
                    case 3:
                    {
                        RuxMemoryFaults faults;
                        faults.lossPercent = in_.ConsumeIntegral<uint8_t>() % 101;
                        network_.SetFaults(faults);
                        break;
                    }
                    default:
                        if (RuxIceMediaStreamGetSelectedPair(&a_->stream, 1))
                        {
                            const char media[] = "\x80\x60media";
                            RuxIceMediaStreamSend(&a_->stream, 1, media, sizeof media);
                        }
                        break;
                }
                Settle();
                break;
        }
    }

    FuzzedDataProvider& in_;
    RuxTestClock clock_;
    RuxMemoryNetwork network_{7};
    RuxMemoryTransport transport_{&network_, "UDP", false};
    RuxTimerManager timers_;
    bool timersLive_ = false;
    bool tearDown_ = false;
    std::unique_ptr<Agent> a_;
    std::unique_ptr<Agent> b_;
    std::string remoteUfrag_;
    std::string remotePassword_;
    size_t seen_ = 0;
    std::deque<Sent> requestsOfA_;
    std::deque<Sent> sentAny_;
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!RuxIceInitialize())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    Run run(in);
    run.Go();
    return 0;
}
