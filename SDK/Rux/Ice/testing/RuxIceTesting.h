/*
 * Runs ICE over real loopback sockets for the connectivity-check tests. An Env is made first and
 * must outlive the agents built on it, since they use its timer manager and transports. Two agents
 * are brought together by gathering, learning each other's credentials and candidates, and then
 * checking; the outcome arrives in callbacks, which leave it in atomics or behind a mutex for the
 * test to poll. For one-sided tests a PeerSocket takes the place of the remote agent, turning a
 * RequestShape into request bytes and an answer into a StunSeen.
 */
#pragma once
// Test support of the connectivity-check tests: one socket/timer loop with the real UDP and TCP
// transports on loopback, ICE agents (a session with one stream) that record their callbacks, and a
// plain UDP socket that plays a peer of our own making, building and reading STUN messages itself.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "RuxIceChecks.h"
#include "RuxSocketTimerLoop.h"
#include "RuxStunTesting.h"
#include "RuxTcpTransport.h"
#include "RuxTestClock.h"
#include "RuxTestUdpPeer.h"
#include "RuxThread.h"
#include "RuxUdpTransport.h"

namespace checktest
{
using stuntest::Bytes;

inline RuxAllocator* Alloc()
{
    return RuxAllocatorGetDefault();
}

// The loop and the transports every agent of a test shares.
class Env
{
public:
    explicit Env(RuxAllocator* allocator = Alloc())
    {
        EXPECT_TRUE(RuxIceInitialize());
        // The chain stops at the first failure and leaves ok_ false, so a test checks ok() before
        // it uses anything else. The transports come second because both are built on the loop's
        // socket engine.
        ok_ =
            RuxSocketTimerLoopConstruct(&loop_, "IceTest", RuxThreadGetPriorityMin(), allocator) &&
            RuxUdpTransportConstruct(&udp_, RuxSocketTimerLoopGetSocketEngine(&loop_), allocator) &&
            RuxTcpTransportConstruct(&tcp_, RuxSocketTimerLoopGetSocketEngine(&loop_), allocator);
    }
    ~Env()
    {
        // The loop is stopped first so that it no longer runs while the transports are taken
        // apart. It is destructed after them, because they were built on its socket engine.
        RuxSocketTimerLoopStop(&loop_);
        RuxTcpTransportDestruct(&tcp_);
        RuxUdpTransportDestruct(&udp_);
        RuxSocketTimerLoopDestruct(&loop_);
        RuxIceUninitialize();
    }
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;
    bool ok() const { return ok_; }
    RuxTransport* Udp() { return RuxUdpTransportGetTransport(&udp_); }
    RuxTransport* Tcp() { return RuxTcpTransportGetTransport(&tcp_); }
    RuxTimerManager* Timers() { return RuxSocketTimerLoopGetTimerManager(&loop_); }
    uint64_t Steps() { return RuxSocketTimerLoopGetEngineStepCount(&loop_); }
    // After a test-clock advance: the loop has gone round (running what fell due) and waits again.
    bool Settled(uint64_t stepsBefore)
    {
        // Take stepsBefore from Steps() before advancing the clock. With stepsBefore 7, a count of
        // 7 means the loop has not moved yet, even though it is waiting; only from 8 on does its
        // state decide. Without the count, the wait from before the advance would already pass as
        // settled.
        return RuxTestWaitFor(
            [&]
            {
                if (Steps() <= stepsBefore)
                    return false;
                // The loop's own thread changes this state, so it is read under the engine's
                // mutex.
                RuxPlainMutexLock(&loop_.engine.mutex);
                const bool waiting = loop_.engine.state == RUX_SOCKET_ENGINE_WAITING_;
                RuxPlainMutexUnlock(&loop_.engine.mutex);
                return waiting;
            });
    }

private:
    RuxSocketTimerLoop loop_;
    RuxUdpTransport udp_;
    RuxTcpTransport tcp_;
    bool ok_ = false;
};

// A transport address "a.b.c.d:port" on the transport, optionally with ICE attributes.
class Address
{
public:
    // Sets only the transport and the socket address. Foundation, priority and host type come from
    // Candidate() and the default flag from Default(); both return *this so that calls can be
    // chained. The pointer from get() is good only as long as this object lives.
    Address(RuxTransport* transport, const std::string& text)
    {
        RuxSocketAddress s;
        RuxSocketAddressConstructFromCStr(&s, text.c_str());
        RuxTransportAddressConstructFromSocketAddress(&address_, transport, &s);
        RuxSocketAddressDestruct(&s);
    }
    ~Address() { RuxTransportAddressDestruct(&address_); }
    Address(const Address&) = delete;
    Address& operator=(const Address&) = delete;
    Address& Candidate(const char* foundation, uint32_t priority)
    {
        RuxTransportAddressSetFoundationCStr(&address_, foundation, Alloc());
        RuxTransportAddressSetPriority(&address_, priority);
        RuxTransportAddressSetType(&address_, RUX_TRANSPORT_ADDRESS_TYPE_Host);
        return *this;
    }
    Address& Default()
    {
        RuxTransportAddressSetDefault(&address_, RUX_TRUE);
        return *this;
    }
    RuxTransportAddress* get() { return &address_; }

private:
    RuxTransportAddress address_;
};

// Owns the native vector that the stream functions take or fill: the Agent constructor passes its
// local addresses in one, and LearnFrom has the peer's stream fill one and hands it to its own.
class AddressVector
{
public:
    AddressVector() { RuxVector_RuxTransportAddressConstructDefault(&v_, Alloc()); }
    ~AddressVector() { RuxVector_RuxTransportAddressDestruct(&v_); }
    AddressVector(const AddressVector&) = delete;
    AddressVector& operator=(const AddressVector&) = delete;
    AddressVector& Add(RuxTransportAddress* a)
    {
        EXPECT_TRUE(RuxVectorPushBack(&v_, a));
        return *this;
    }
    RuxVector_RuxTransportAddress* get() { return &v_; }
    size_t size() const { return RuxVectorSize(&v_); }
    RuxTransportAddress* at(size_t i) { return RuxVectorAt(&v_, i); }

private:
    RuxVector_RuxTransportAddress v_;
};

// One session with one stream that records its callbacks.
class Agent
{
public:
    // locals: "UDP 127.0.0.1:0" or "TCP 127.0.0.1:0"; the first carries the default flag.
    Agent(Env& env, bool offerer, uint64_t components, const std::vector<std::string>& locals,
          RuxAllocator* allocator = Alloc())
        : env_(env)
    {
        sessionLive_ =
            RuxIceMultimediaSessionConstruct(&session_, env.Timers(), allocator) != nullptr;
        // Without a session no stream can be built. streamLive_ stays false, so ok() answers for
        // both steps.
        if (!sessionLive_)
            return;
        RuxIceMultimediaSessionSetOfferer(&session_, offerer);
        AddressVector addresses;
        for (size_t i = 0; i < locals.size(); ++i)
        {
            const std::string& l = locals[i];
            Address a(l.rfind("TCP", 0) == 0 ? env.Tcp() : env.Udp(), l.substr(4));
            if (i == 0)
                a.Default();
            addresses.Add(a.get());
        }
        // The stream keeps this as its user data, and OnPacket and OnClosed turn it back into the
        // Agent. The object must therefore stay at its address, which the deleted copy operations
        // ensure.
        streamLive_ = RuxIceMediaStreamConstruct(&stream_, components, &session_, addresses.get(),
                                                 &Agent::OnPacket, &Agent::OnClosed, this,
                                                 allocator) != nullptr;
    }
    ~Agent()
    {
        // The stream was built on the session, so it has to go first.
        DestructStream();
        if (sessionLive_)
            RuxIceMultimediaSessionDestruct(&session_);
    }
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    bool ok() const { return streamLive_; }
    RuxIceMediaStream* s() { return &stream_; }
    RuxIceMultimediaSession* session() { return &session_; }
    RuxMutex* mutex() { return &session_.mutex; }
    // Lets a test take the stream down early. Clearing the flag turns a second call, such as the
    // one from the destructor, into a no-op.
    void DestructStream()
    {
        if (streamLive_)
            RuxIceMediaStreamDestruct(&stream_);
        streamLive_ = false;
    }

    // The result only says whether gathering was started. Its end is reported through OnGathered,
    // so a test waits for gathered to rise.
    bool Gather()
    {
        return RuxIceMediaStreamStartAddressGathering(&stream_, &Agent::OnGathered, this);
    }
    std::string Ufrag() { return RuxStringCStr(&session_.localUfrag); }
    std::string Password() { return RuxStringCStr(&session_.localPassword); }

    // The peer's ICE state and its valid candidates of every component.
    void LearnFrom(Agent& peer)
    {
        // Information flows one way, from peer to this agent; a test with two agents calls
        // LearnFrom on both.
        EXPECT_TRUE(RuxIceMediaStreamSetRemoteIceState(&stream_, peer.Ufrag().c_str(),
                                                       peer.Password().c_str(), false));
        // Components are numbered from 1. The count is taken from this agent's stream, so the peer
        // should have been built with the same number.
        for (uint64_t c = 1; c <= RuxIceMediaStreamGetComponents(&stream_); ++c)
        {
            AddressVector addresses;
            EXPECT_TRUE(RuxIceMediaStreamGetLocalAddresses(peer.s(), c, addresses.get(), true));
            EXPECT_TRUE(RuxIceMediaStreamSetRemoteAddresses(&stream_, c, addresses.get()));
        }
    }
    bool StartChecking()
    {
        return RuxIceMediaStreamStartConnectivityChecking(&stream_, &Agent::OnChecked, this);
    }

    // The port of the component's first host candidate of the transport type and mode (0: none).
    uint16_t HostPort(uint64_t component, const char* type = "UDP", int32_t mode = 0)
    {
        // The candidate lists are shared with the callbacks and timers of the session, so they are
        // walked under its mutex. The same holds for the check lists read by the helpers below.
        RuxMutexLock(mutex());
        uint16_t port = 0;
        rux::ice::FindIn(
            &RuxIceMediaStreamGetLocalCandidateList(&stream_, component)->candidates,
            [&](RuxIceLocalCandidate* c)
            {
                const int32_t* m = RuxTransportAddressGetConnectionMode(&c->address);
                // A candidate without a connection mode counts as mode 0, which is what the
                // default argument asks for. For a TCP candidate with a mode, the caller passes
                // that mode.
                if (RuxIceLocalCandidateGetType(c) != RUX_TRANSPORT_ADDRESS_TYPE_Host ||
                    std::string(RuxTransportGetType(
                        RuxTransportAddressGetTransport(&c->address))) != type ||
                    (m ? *m : 0) != mode)
                    return false;
                port = RuxSocketAddressGetPort(RuxTransportAddressGetAddress(&c->address));
                return true;
            });
        RuxMutexUnlock(mutex());
        return port;
    }
    // No check of this agent still waits or runs: every transaction it started has
    // been answered and handled, so nothing more of the checking phase can touch its allocator.
    bool Quiet()
    {
        RuxMutexLock(mutex());
        // Can only turn from true to false in the loop, so a single busy component or pair settles
        // the answer.
        bool quiet = true;
        for (uint64_t c = 1; c <= RuxIceMediaStreamGetComponents(&stream_); ++c)
        {
            RuxIceCheckList* list = RuxIceMediaStreamGetCheckList(&stream_, c);
            quiet = quiet && list->numChecksWaiting == 0 && list->numChecksInProgress == 0;
            // The two counters tell about the state of the checks, not about transactions. Whether
            // a pair still has a request attached is seen only in its requestInfo, so the pairs
            // are looked at as well.
            rux::ice::ForEachIn(
                &list->checks, [&](RuxIceCandidatePair* p)
                { quiet = quiet && p->requestInfo.type == RUX_ICE_STUN_NoRequest; });
        }
        RuxMutexUnlock(mutex());
        return quiet;
    }
    RuxIceCheckState PairState(uint64_t component, size_t index)
    {
        RuxMutexLock(mutex());
        // Index counts from 0 in the order of the check list: 2 means the third pair. Past the end
        // nothing matches and InvalidState is returned.
        size_t i = 0;
        RuxIceCheckState state = RUX_ICE_CHECK_InvalidState;
        rux::ice::ForEachIn(&RuxIceMediaStreamGetCheckList(&stream_, component)->checks,
                            [&](RuxIceCandidatePair* p)
                            {
                                if (i++ == index)
                                    state = p->state;
                            });
        RuxMutexUnlock(mutex());
        return state;
    }
    size_t PairCount(uint64_t component)
    {
        RuxMutexLock(mutex());
        const size_t n = RuxListSize(&RuxIceMediaStreamGetCheckList(&stream_, component)->checks);
        RuxMutexUnlock(mutex());
        return n;
    }
    bool Selected(uint64_t component)
    {
        RuxMutexLock(mutex());
        const bool selected = RuxIceMediaStreamGetSelectedPair(&stream_, component) != nullptr;
        RuxMutexUnlock(mutex());
        return selected;
    }
    std::string SelectedRemote(uint64_t component)
    {
        // The address is a placeholder for the getter to overwrite. An empty result means that the
        // component has no selected remote address to report.
        Address out(env_.Udp(), "0.0.0.0:0");
        if (!RuxIceMediaStreamGetSelectedRemoteAddress(&stream_, component, out.get()))
            return "";
        char text[RUX_SOCKET_ADDRESS_STRING_SIZE];
        RuxSocketAddressAsStr(RuxTransportAddressGetAddress(out.get()), text, sizeof text);
        return text;
    }

    // Written by the callbacks and polled by the test, hence atomic. Counting the calls, instead
    // of setting a flag, lets a test tell one call from two.
    std::atomic<int> gathered{0};
    std::atomic<int> checked{0};
    std::atomic<bool> checkSuccess{false};
    std::atomic<int> closedCalls{0};
    std::atomic<uint64_t> closedComponent{0};
    // Runs first in every packet callback, on the receiving thread; set it before media flows.
    std::function<void(uint64_t component, const uint8_t* data, size_t length)> onPacket;
    // Guards packets. A test that looks into the vector directly must hold it too, because
    // OnPacket may be appending at that moment.
    std::mutex packetsMutex;
    std::vector<std::pair<uint64_t, Bytes>> packets;
    size_t PacketCount()
    {
        std::lock_guard lock(packetsMutex);
        return packets.size();
    }

private:
    static void OnPacket(RuxIceMediaStream* s, uint64_t component, const uint8_t* data,
                         size_t length, const RuxTransportPacketInfo*)
    {
        Agent* self = static_cast<Agent*>(RuxIceMediaStreamGetUserData(s));
        // Called before the lock is taken, so the hook may itself call PacketCount() without a
        // deadlock. The packet at hand is not in the count yet.
        if (self->onPacket)
            self->onPacket(component, data, length);
        std::lock_guard lock(self->packetsMutex);
        // The bytes are copied, so the record does not depend on how long the caller's buffer
        // lives.
        self->packets.emplace_back(component, Bytes(data, data + length));
    }
    static void OnClosed(RuxIceMediaStream* s, uint64_t component)
    {
        Agent* self = static_cast<Agent*>(RuxIceMediaStreamGetUserData(s));
        // Stored before the counter goes up, so a test that has seen closedCalls change finds the
        // component that belongs to it.
        self->closedComponent = component;
        self->closedCalls++;
    }
    static void OnGathered(RuxIceMediaStream*, bool complete, bool, void* user)
    {
        // Only a call that reports completion counts; earlier ones with complete false leave
        // gathered alone.
        if (complete)
            static_cast<Agent*>(user)->gathered++;
    }
    static void OnChecked(RuxIceMediaStream*, bool success, void* user)
    {
        Agent* self = static_cast<Agent*>(user);
        // Result first, counter second, for the same reason as in OnClosed: whoever waits for
        // checked to reach 1 then reads the matching checkSuccess.
        self->checkSuccess = success;
        self->checked++;
    }

    Env& env_;
    RuxIceMultimediaSession session_;
    RuxIceMediaStream stream_;
    bool sessionLive_ = false;
    bool streamLive_ = false;
};

// What the tests read out of a STUN message.
struct StunSeen
{
    // False when no answer came or the bytes did not parse; the other fields then keep their
    // defaults. When it is true, a default means that the attribute was absent, for instance
    // errorCode 0 for an answer without ERROR-CODE.
    bool parsed = false;
    uint16_t messageClass = 0;
    uint16_t errorCode = 0;
    std::string reason;
    std::vector<uint16_t> unknown;
    bool useCandidate = false;
    std::string xorMapped;
};

// What a test request carries.
struct RequestShape
{
    std::string username;  // empty: no USERNAME
    bool priority = true;
    uint32_t priorityValue = 0x6e0001ff;
    bool useCandidate = false;
    int role = 0;  // 0 none, 1 ICE-CONTROLLING, 2 ICE-CONTROLLED
    uint64_t tieBreaker = 0;
    std::vector<uint16_t> extraTypes;  // raw attributes of these types, 4 zero bytes each
    std::string integrityKey;          // empty: no MESSAGE-INTEGRITY
};

// A plain UDP socket on 127.0.0.1 that plays the peer.
class PeerSocket : public RuxTestUdpPeer
{
public:
    std::string text() const { return "127.0.0.1:" + std::to_string(port()); }

    bool Receive(Bytes* bytes, int timeoutMs = 5000)
    {
        return RuxTestUdpPeer::Receive(bytes, nullptr, timeoutMs);
    }
    // Sends the request and reads the answer (parsed false when none came).
    StunSeen Ask(uint16_t port, const RequestShape& shape)
    {
        // Whatever datagram arrives next is taken as the answer, without comparing transaction
        // IDs. Use this while nothing else is being sent to the socket; otherwise read with
        // Receive and sort the messages in the test.
        SendTo(port, BuildRequest(shape));
        Bytes answer;
        if (!Receive(&answer))
            return {};
        return Read(answer);
    }

    static Bytes BuildRequest(const RequestShape& shape)
    {
        stuntest::Message m;
        EXPECT_TRUE(m.Set(RuxStunMessageConstruct(m.raw(), RUX_STUN_METHOD_Binding,
                                                  RUX_STUN_MESSAGE_CLASS_Request, Alloc())));
        // One attribute object serves for all of them. The construct call is an argument of add,
        // so it fills this object before add runs; add then destructs it, which frees it for the
        // next attribute.
        RuxStunAttribute a;
        auto add = [&](RuxStunAttribute* made)
        {
            // A fatal assertion returns from the enclosing function, which must be void. Inside
            // the lambda it therefore skips this one attribute, marks the test as failed and lets
            // the rest of the request be built.
            ASSERT_NE(made, nullptr);
            EXPECT_TRUE(RuxStunMessageAddAttribute(m.get(), &a));
            RuxStunAttributeDestruct(&a);
        };
        if (!shape.username.empty())
            add(RuxStunAttributeConstructUsername(
                &a, reinterpret_cast<const uint8_t*>(shape.username.data()), shape.username.size(),
                Alloc()));
        if (shape.priority)
            add(RuxStunAttributeConstructPriority(&a, shape.priorityValue, Alloc()));
        if (shape.useCandidate)
            add(RuxStunAttributeConstructUseCandidate(&a, Alloc()));
        if (shape.role == 1)
            add(RuxStunAttributeConstructIceControlling(&a, shape.tieBreaker, Alloc()));
        if (shape.role == 2)
            add(RuxStunAttributeConstructIceControlled(&a, shape.tieBreaker, Alloc()));
        // Four bytes are exactly one STUN padding unit, so no padding follows the value.
        const uint8_t zeros[4] = {};
        for (uint16_t type : shape.extraTypes)
            add(RuxStunAttributeConstructRaw_(&a, type, zeros, sizeof zeros, Alloc()));
        if (!shape.integrityKey.empty())
        {
            // Has to be added last, because the HMAC covers only what stands before it in the
            // message.
            EXPECT_TRUE(RuxStunMessageAddMessageIntegrity(
                m.get(), reinterpret_cast<const uint8_t*>(shape.integrityKey.data()),
                shape.integrityKey.size(), false, Alloc()));
        }
        return m.Encode();
    }

    // A success response to the request with XOR-MAPPED-ADDRESS, keyed with key.
    static Bytes BuildSuccess(const Bytes& requestBytes, const std::string& mapped,
                              const std::string& key)
    {
        stuntest::Buffer received(requestBytes);
        stuntest::Message request;
        int32_t error = 0;
        // The request is parsed so that the response can take over its transaction ID, by which
        // the asking agent matches an answer to its check.
        EXPECT_TRUE(request.Set(RuxStunMessageConstructFromBuffer(request.raw(), received.get(),
                                                                  true, &error, Alloc())));
        stuntest::Message m;
        EXPECT_TRUE(m.Set(RuxStunMessageConstructResponse(
            m.raw(), RUX_STUN_MESSAGE_CLASS_SuccessResponse, request.get(), Alloc())));
        RuxSocketAddress address;
        RuxSocketAddressConstructFromCStr(&address, mapped.c_str());
        RuxStunAttribute a;
        // For an IPv6 address the XOR mask includes the transaction ID, so the ID is taken from
        // the response that will carry the attribute.
        EXPECT_NE(RuxStunAttributeConstructXorMappedAddress(
                      &a, &address, RuxStunMessageGetTransactionId(m.get()), Alloc()),
                  nullptr);
        EXPECT_TRUE(RuxStunMessageAddAttribute(m.get(), &a));
        RuxStunAttributeDestruct(&a);
        RuxSocketAddressDestruct(&address);
        // In ICE a response is keyed with the same password as its request, which is the password
        // of the answering side.
        EXPECT_TRUE(RuxStunMessageAddMessageIntegrity(
            m.get(), reinterpret_cast<const uint8_t*>(key.data()), key.size(), false, Alloc()));
        return m.Encode();
    }

    // Takes no key, so it reports what the message says without verifying MESSAGE-INTEGRITY. If an
    // attribute occurs twice, the later one wins, except that the types of UNKNOWN-ATTRIBUTES add
    // up.
    static StunSeen Read(const Bytes& bytes)
    {
        StunSeen seen;
        stuntest::Buffer received(bytes);
        stuntest::Message m;
        int32_t error = 0;
        if (!m.Set(
                RuxStunMessageConstructFromBuffer(m.raw(), received.get(), true, &error, Alloc())))
            return seen;
        seen.parsed = true;
        seen.messageClass = RuxStunMessageGetClass(m.get());
        for (size_t i = 0; i < m.AttributeCount(); ++i)
        {
            const RuxStunAttribute* a = m.Attribute(i);
            switch (RuxStunAttributeGetType(a))
            {
                case RUX_STUN_ATTRIBUTE_TYPE_ErrorCode:
                {
                    const RuxStunErrorCode* e = RuxStunAttributeGetErrorCode(a);
                    seen.errorCode = RuxStunErrorCodeGetCode(e);
                    seen.reason = stuntest::TextOf(RuxStunErrorCodeGetReason(e));
                    break;
                }
                case RUX_STUN_ATTRIBUTE_TYPE_UnknownAttributes:
                {
                    const RuxVector_RuxStunAttributeType* types =
                        RuxStunAttributeGetUnknownAttributes(a);
                    for (size_t k = 0; k < RuxVectorSize(types); ++k)
                        seen.unknown.push_back(*RuxVectorAtConst(types, k));
                    break;
                }
                case RUX_STUN_ATTRIBUTE_TYPE_UseCandidate:
                    seen.useCandidate = true;
                    break;
                case RUX_STUN_ATTRIBUTE_TYPE_XorMappedAddress:
                {
                    char text[RUX_SOCKET_ADDRESS_STRING_SIZE];
                    RuxSocketAddressAsStr(RuxStunAttributeGetSocketAddress(a), text, sizeof text);
                    seen.xorMapped = text;
                    break;
                }
                default:
                    break;
            }
        }
        return seen;
    }
};
}  // namespace checktest
