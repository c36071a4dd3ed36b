/*
 * Tests an RTP session without ICE over UDP on loopback, over an in-memory stream network and over
 * real TCP. An Endpoint owns one session and hands it its own address as media connection; the
 * callbacks use that to find the Endpoint and append what arrived to lists guarded by one mutex,
 * on which the tests wait. Plain UDP peers play the remote side where a test needs exact bytes or
 * a foreign source, and a fake crypto plug-in records the calls it gets. Endpoints must be
 * destroyed before the transport and loop they run on.
 */
#include "RuxRtpSession.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RuxLogCapture.h"
#include "RuxMemoryTransport.h"
#include "RuxRtcpTesting.h"
#include "RuxRtpTesting.h"
#include "RuxTcpTransport.h"
#include "RuxTestAllocator.h"
#include "RuxTestUdpPeer.h"
#include "RuxTransportReceiverTesting.h"
#include "RuxTsharkDissect.h"
#include "RuxUdpTransport.h"

namespace
{
using rtptest::Bytes;

// A namespace-scope initializer registers the environment before any test runs. GoogleTest takes
// ownership of it, so nothing here deletes it, and the pointer itself is never read.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new rtptest::RtpEnvironment);

// RTCP packet types of RFC 3550: sender report, receiver report, source description and BYE.
constexpr uint32_t kRtcpSr = 200;
constexpr uint32_t kRtcpRr = 201;
constexpr uint32_t kRtcpSdes = 202;
constexpr uint32_t kRtcpBye = 203;

// A transport address list of one address of the transport.
struct AddressList
{
    RuxVector_RuxTransportAddress list;
    // Takes any number of texts. With none the list is empty, which serves both as an output
    // argument for getters and as "no RTCP addresses given".
    AddressList(RuxTransport* transport, std::initializer_list<const char*> texts)
    {
        RuxVector_RuxTransportAddressConstructDefault(&list, RuxAllocatorGetDefault());
        for (const char* text : texts)
        {
            RuxSocketAddress s = Address(text);
            RuxTransportAddress t;
            RuxTransportAddressConstructFromSocketAddress(&t, transport, &s);
            RuxVector_RuxTransportAddressPushBack(&list, &t);
            // The list is used long after this loop, so the temporary address is released on each
            // pass and only the list's entry remains.
            RuxTransportAddressDestruct(&t);
        }
    }
    ~AddressList() { RuxVector_RuxTransportAddressDestruct(&list); }
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;
    RuxVector_RuxTransportAddress* get() { return &list; }
};

std::string At(uint16_t port, const char* ip = "127.0.0.1")
{
    return std::string(ip) + ":" + std::to_string(port);
}

// A local connection, optionally describing SRTP on its RTP component.
struct Connection
{
    RuxConnection c;
    explicit Connection(bool srtp = false, uint32_t tagBits = 80)
    {
        RuxConnectionConstruct(&c, 1, RuxSourceType{}, 2, RuxAllocatorGetDefault());
        // Without SRTP no component is added, so the session finds no crypto description and runs
        // plain even when a plug-in is set.
        if (!srtp)
            return;
        RuxComponent component;
        RuxComponentConstruct(&component, 0, nullptr, RuxAllocatorGetDefault());
        RuxComponentSetEncryptionCStr(&component, "AES_CM", nullptr, 128);
        // The tag length is in bits. The default of 80 is the amount the decryption test subtracts
        // from the octets it expects to be counted.
        RuxComponentSetAuthenticationCStr(&component, "HMAC_SHA1", nullptr, 160, tagBits);
        RuxConnectionAddComponent(&c, &component);
        RuxComponentDestruct(&component);
    }
    ~Connection() { RuxConnectionDestruct(&c); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

// A crypto plug-in that records every call; "protection" appends a 4-byte tag that decryption
// checks and strips.
class FakeCrypto
{
public:
    FakeCrypto()
    {
        // The operations are static functions in two tables, one for the plug-in and one for its
        // sessions. Each function finds its FakeCrypto through the self pointer stored behind the
        // base struct.
        RuxCryptoPlugInOperationsInit(&pluginOps_, Destruct, Create, Destroy);
        RuxCryptoSessionOperationsInit(&sessionOps_, SetLocal, SetRemote, AddLocal, RemoveLocal,
                                       RemoveRemote, EncryptRtp, EncryptRtcp, DecryptRtp,
                                       DecryptRtcp);
        RuxCryptoPlugInConstruct(&plugIn_.base, &pluginOps_);
        plugIn_.self = this;
    }
    RuxCryptoPlugIn* get() { return &plugIn_.base; }
    // Returns a copy under the lock, since sessions may record calls from other threads while a
    // test compares the list.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> l(m_);
        return calls_;
    }
    // Counts exact matches only, so "removeRemote:111" does not match an entry for SSRC 1111.
    size_t CountOf(const std::string& call)
    {
        size_t n = 0;
        for (const std::string& c : Calls()) n += c == call;
        return n;
    }
    // The failure switches are read when the call happens, so a test sets them before it
    // constructs the session that should be refused.
    bool createFails = false;
    bool setLocalFails = false;
    bool decryptFails = false;
    // Sessions created minus sessions destroyed. Zero after a refused construction shows that
    // nothing was left behind.
    int live = 0;

private:
    // The base must stay the first member. Callbacks receive a pointer to it and cast that back to
    // the whole struct to reach self.
    struct PlugIn
    {
        RuxCryptoPlugIn base;
        FakeCrypto* self;
    };
    struct Session
    {
        RuxCryptoSession base;
        FakeCrypto* self;
    };
    static FakeCrypto* Of(RuxCryptoSession* s) { return reinterpret_cast<Session*>(s)->self; }
    void Record(const std::string& call)
    {
        std::lock_guard<std::mutex> l(m_);
        calls_.push_back(call);
    }
    // Nothing to release: the plug-in struct is a member of FakeCrypto and goes with it.
    static void Destruct(RuxCryptoPlugIn*) {}
    static RuxCryptoSession* Create(RuxCryptoPlugIn* p)
    {
        FakeCrypto* f = reinterpret_cast<PlugIn*>(p)->self;
        // Recorded before the refusal, so a failed attempt still shows in the call list.
        f->Record("create");
        if (f->createFails)
            return nullptr;
        Session* s = new Session;
        RuxCryptoSessionConstruct(&s->base, &f->sessionOps_);
        s->self = f;
        ++f->live;
        return &s->base;
    }
    static void Destroy(RuxCryptoPlugIn*, RuxCryptoSession* s)
    {
        FakeCrypto* f = Of(s);
        f->Record("destroy");
        --f->live;
        delete reinterpret_cast<Session*>(s);
    }
    static bool SetLocal(RuxCryptoSession* s, const RuxSrtpKeys*, const RuxEncryption* e,
                         const RuxAuthentication*, const RuxEncryption*, const RuxAuthentication*)
    {
        // The entry names the cipher, "local:AES_CM" for the connection built above, so a test can
        // see that the described method reached the plug-in.
        Of(s)->Record(e ? "local:" + std::string(RuxEncryptionGetMethodCStr(e)) : "local");
        return !Of(s)->setLocalFails;
    }
    static bool SetRemote(RuxCryptoSession* s, const RuxSrtpKeys*, const RuxEncryption*,
                          const RuxAuthentication*, const RuxEncryption*, const RuxAuthentication*)
    {
        Of(s)->Record("remote");
        return true;
    }
    static bool AddLocal(RuxCryptoSession* s, uint32_t ssrc)
    {
        Of(s)->Record("add:" + std::to_string(ssrc));
        return true;
    }
    static void RemoveLocal(RuxCryptoSession* s, uint32_t ssrc)
    {
        Of(s)->Record("removeLocal:" + std::to_string(ssrc));
    }
    static void RemoveRemote(RuxCryptoSession* s, uint32_t ssrc)
    {
        Of(s)->Record("removeRemote:" + std::to_string(ssrc));
    }
    // Appends the four tag octets. The result is built in a buffer of its own and then swapped
    // into out, so a failed allocation leaves out untouched and the swap hands out's old contents
    // to b for release. A packet of 15 octets becomes 19.
    static bool Protect(const std::vector<uint8_t>& plain, RuxDataBuffer* out, RuxAllocator* a)
    {
        RuxDataBuffer b;
        if (!RuxDataBufferConstruct(&b, plain.size() + 4, a))
            return false;
        RuxDataBufferWriteBytes(&b, plain.data(), plain.size());
        RuxDataBufferWriteBytes(&b, "TAG!", 4);
        RuxDataBufferSwap(&b, out);
        RuxDataBufferDestruct(&b);
        return true;
    }
    static bool EncryptRtp(RuxCryptoSession* s, const RuxTransportBuffer* buffers, size_t count,
                           RuxDataBuffer* out, RuxAllocator* a)
    {
        // The packet arrives as several pieces, so they are joined first to give one contiguous
        // run of octets.
        std::vector<uint8_t> plain;
        for (size_t i = 0; i < count; ++i)
        {
            const uint8_t* d = static_cast<const uint8_t*>(buffers[i].data);
            plain.insert(plain.end(), d, d + buffers[i].length);
        }
        // The SSRC is at octets 8 to 11 of an RTP header, so the joined packet must hold at least
        // the 12 octets of the fixed header.
        const uint32_t ssrc = RuxReadUint32BigEndian(plain.data() + 8);
        Of(s)->Record("encrypt:" + std::to_string(ssrc));
        return Protect(plain, out, a);
    }
    // Records nothing, so reports sent by the timer never appear in the call lists that tests
    // compare.
    static bool EncryptRtcp(RuxCryptoSession*, const void* data, size_t length, RuxDataBuffer* out,
                            RuxAllocator* a)
    {
        const uint8_t* d = static_cast<const uint8_t*>(data);
        return Protect(std::vector<uint8_t>(d, d + length), out, a);
    }
    static bool Unprotect(RuxCryptoSession* s, const RuxDataBuffer* in, RuxDataBuffer* out,
                          RuxAllocator* a)
    {
        // The length is tested before the tag is read, because n - 4 would wrap around for a
        // datagram shorter than the tag.
        const size_t n = RuxDataBufferGetLength(in);
        const uint8_t* d = RuxDataBufferGetDataConst(in);
        if (Of(s)->decryptFails || n < 4 || std::memcmp(d + n - 4, "TAG!", 4) != 0)
            return false;
        RuxDataBuffer b;
        RuxDataBufferConstruct(&b, n - 4, a);
        RuxDataBufferWriteBytes(&b, d, n - 4);
        // Writing left the position at the end of the buffer. It is set back so that reading
        // starts at the first octet.
        RuxDataBufferSetBitPosition(&b, 0);
        RuxDataBufferSwap(&b, out);
        RuxDataBufferDestruct(&b);
        return true;
    }
    static bool DecryptRtp(RuxCryptoSession* s, const RuxDataBuffer* in, RuxDataBuffer* out,
                           RuxAllocator* a)
    {
        return Unprotect(s, in, out, a);
    }
    static bool DecryptRtcp(RuxCryptoSession* s, const RuxDataBuffer* in, RuxDataBuffer* out,
                            RuxAllocator* a)
    {
        return Unprotect(s, in, out, a);
    }

    // The tables are members because the plug-in and its sessions are constructed with pointers to
    // them, so this object must outlive both.
    RuxCryptoPlugInOperations pluginOps_;
    RuxCryptoSessionOperations sessionOps_;
    PlugIn plugIn_;
    std::mutex m_;
    std::vector<std::string> calls_;
};

// A copy of the header fields and payload of one OnRtp call, valid after the callback's own
// arguments are gone.
struct ReceivedRtp
{
    uint32_t ssrc;
    uint16_t seq;
    uint8_t payloadType;
    Bytes payload;
};

// One RTP session and what its callbacks saw. Callbacks run on the loop and timer threads.
class Endpoint
{
public:
    struct Options
    {
        const char* local = "127.0.0.1:0";
        // Separates "no list", where the session gets a null pointer, from "an empty list", where
        // it gets a list without entries. The two lead to different RTCP ports.
        bool rtcpList = false;  // give a local RTCP list
        std::vector<const char*> rtcpEntries;
        RuxCryptoPlugIn* crypto = nullptr;
        bool srtp = false;
        // Not owned. It must outlive the session's use of it, so a test with a tracker on its
        // stack stops the session before destructing it.
        RuxRateTracker* rateTracker = nullptr;
        uint64_t bandwidth = 64000;
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        bool keepPayloads = false;  // the owner holds on to every payload it is given
    };
    // The transport is kept as well as used here, because SetDestinations builds its addresses on
    // it later.
    Endpoint(RuxTransport* transport, RuxTimerManager* timers, const Options& o)
        : transport_(transport), connection_(o.srtp), keepPayloads_(o.keepPayloads)
    {
        RuxRtpSessionCallbacks cb;
        // The 100 ms given here is the report interval behind the flood test's size limit. The two
        // gathering and connectivity handlers are null because these sessions have no ICE agent.
        RuxRtpSessionCallbacksConstruct(&cb, 1, OnRtp, OnSubpacket, OnSendError, nullptr, nullptr,
                                        timers, RuxTimeFromMilliseconds(100), 90000, o.crypto,
                                        o.allocator);
        AddressList rtp(transport, {o.local});
        AddressList rtcp(transport, {});
        // Each entry is parsed through a list of one, whose only element is then pushed to the
        // RTCP list.
        for (const char* e : o.rtcpEntries)
        {
            AddressList one(transport, {e});
            RuxVector_RuxTransportAddressPushBack(rtcp.get(),
                                                  RuxVector_RuxTransportAddressAt(one.get(), 0));
        }
        // The session receives this Endpoint as its media connection, which is what Of casts back
        // in the callbacks. A failed construction leaves ok false, and the destructor then leaves
        // the session alone.
        ok = RuxRtpSessionConstruct(&session, RUX_RTCP_SESSION_AVPF, &cb, o.bandwidth, rtp.get(),
                                    o.rtcpList ? rtcp.get() : nullptr, nullptr, &connection_.c,
                                    o.rateTracker, this) != nullptr;
    }
    ~Endpoint()
    {
        if (ok)
            RuxRtpSessionDestruct(&session);
        // Released only after the session is destructed, when no callback can add to the list. The
        // kept payloads hold blocks of the session's allocator, so they must be gone before a test
        // counts live blocks.
        for (RuxDataBuffer& b : kept_) RuxDataBufferDestruct(&b);
    }
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    uint16_t Port(bool rtcp = false)
    {
        RuxTransportAddress a;
        const bool got = rtcp ? RuxRtpSessionGetLocalRtcpAddress(&session, &a)
                              : RuxRtpSessionGetLocalRtpAddress(&session, &a);
        // Port 0 stands for "no local address". No bound socket reports that port, so tests can
        // check for it.
        if (!got)
            return 0;
        const uint16_t port = RuxSocketAddressGetPort(RuxTransportAddressGetAddress(&a));
        RuxTransportAddressDestruct(&a);
        return port;
    }
    // With no RTCP addresses given, the list passed on is empty and the session takes the RTP port
    // plus one: destination 6000 gives 6001 for RTCP.
    bool SetDestinations(const std::string& rtp, std::vector<std::string> rtcp = {},
                         bool* connected = nullptr)
    {
        AddressList r(transport_, {rtp.c_str()});
        AddressList c(transport_, {});
        for (const std::string& e : rtcp)
        {
            AddressList one(transport_, {e.c_str()});
            RuxVector_RuxTransportAddressPushBack(c.get(),
                                                  RuxVector_RuxTransportAddressAt(one.get(), 0));
        }
        return RuxRtpSessionSetDestinations(&session, r.get(), c.get(), nullptr, connected);
    }
    bool Send(uint32_t ssrc, uint16_t seq, const Bytes& payload)
    {
        RuxRtpHeader header;
        RuxRtpHeaderConstruct(&header, RuxAllocatorGetDefault());
        header.ssrc = ssrc;
        header.sequenceNumber = seq;
        // The unsigned factor keeps the product in 32-bit unsigned arithmetic. Even sequence
        // number 65535 gives 196605000, which fits.
        header.timestamp = seq * 3000u;
        header.payloadType = 96;
        header.receiveTime = RUX_TIME_INFINITE;
        rtptest::Buffer b(payload);
        const bool ok =
            RuxRtpSessionSendRtp(&session, &header, b.get(), payload.size(), RUX_TIME_INFINITE);
        RuxRtpHeaderDestruct(&header);
        return ok;
    }
    // Runs done with m_ held. The condition may read the recorded lists directly, but it must not
    // call Rtp, Kept or another method that takes m_, because std::mutex is not recursive.
    bool WaitFor(const std::function<bool()>& done, int ms = 5000)
    {
        // Some conditions (filter counts, log lines) change without a callback: look again
        // every few milliseconds.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::unique_lock<std::mutex> l(m_);
        // The condition is tested before the deadline, so it is checked at least once even when ms
        // is 0.
        while (!done())
        {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            // Waiting gives up the lock, which is what lets a callback append and notify.
            cv_.wait_for(l, std::chrono::milliseconds(5));
        }
        return true;
    }
    // Counts from the construction of the Endpoint, not from the call. After two packets have been
    // seen, waiting for three more means WaitRtp(5).
    bool WaitRtp(size_t n, int ms = 5000)
    {
        return WaitFor([&] { return rtp_.size() >= n; }, ms);
    }
    // The types are never cleared, so a report received before the call satisfies it at once.
    bool WaitSubpacket(uint32_t type)
    {
        return WaitFor(
            [&]
            {
                for (uint32_t t : subpackets_)
                    if (t == type)
                        return true;
                return false;
            });
    }
    std::vector<ReceivedRtp> Rtp()
    {
        std::lock_guard<std::mutex> l(m_);
        return rtp_;
    }
    // The payloads kept (keepPayloads), as they read now.
    std::vector<Bytes> Kept()
    {
        std::lock_guard<std::mutex> l(m_);
        std::vector<Bytes> out;
        for (const RuxDataBuffer& b : kept_)
        {
            const uint8_t* d = RuxDataBufferGetDataConst(&b);
            out.emplace_back(d, d + RuxDataBufferGetLength(&b));
        }
        return out;
    }
    // Takes the session's mutex and not m_, since the member table belongs to the RTCP session and
    // changes on its threads.
    size_t RemoteMembers()
    {
        RuxMutexGuard g(&session.mutex);
        return RuxUnordered_RuxRtpSourceId__RuxRtcpRemoteMemberSize(
            &session.rtcpSession.remoteMembers);
    }

    // Public because many tests look at the session's own state, such as its sockets, connections
    // and RTCP session.
    RuxRtpSession session;
    bool ok = false;
    int sendErrors = 0;

private:
    static Endpoint* Of(RuxRtpSession* s)
    {
        return static_cast<Endpoint*>(RuxRtpSessionGetMediaConnection(s));
    }
    static void OnRtp(RuxRtpSession* s, const RuxRtpHeader* h, const RuxDataBuffer* payload, bool,
                      const RuxTransportPacketInfo*)
    {
        Endpoint* e = Of(s);
        const uint8_t* d = RuxDataBufferGetDataConst(payload);
        std::lock_guard<std::mutex> l(e->m_);
        e->rtp_.push_back({h->ssrc, h->sequenceNumber, h->payloadType,
                           Bytes(d, d + RuxDataBufferGetLength(payload))});
        if (e->keepPayloads_)
        {
            // The buffer is a C struct, so an element is added first and the copy is then
            // constructed in place. The copy refers to the received block, which is why the
            // session must not write there again.
            e->kept_.emplace_back();
            RuxDataBufferConstructCopy(&e->kept_.back(), payload);
        }
        e->cv_.notify_all();
    }
    static void OnSubpacket(RuxRtpSession* s, const RuxRtcpSubpacket* sp)
    {
        Endpoint* e = Of(s);
        std::lock_guard<std::mutex> l(e->m_);
        e->subpackets_.push_back(sp->type);
        e->cv_.notify_all();
    }
    static void OnSendError(RuxRtpSession* s, int32_t, bool, bool) { ++Of(s)->sendErrors; }

    RuxTransport* transport_;
    // Destructed after the destructor's body, and so after the session, which was constructed with
    // its address.
    Connection connection_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<ReceivedRtp> rtp_;
    std::vector<uint32_t> subpackets_;
    bool keepPayloads_;
    std::vector<RuxDataBuffer> kept_;
};

class RtpSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(loop.ok);
        ASSERT_NE(RuxUdpTransportConstruct(&udp, loop.Engine(), RuxAllocatorGetDefault()), nullptr);
        transport = RuxUdpTransportGetTransport(&udp);
    }
    void TearDown() override
    {
        // The endpoints go before the transport because their sessions still hold its sockets.
        endpoints.clear();
        RuxUdpTransportDestruct(&udp);
    }
    // Returns null if the session could not be constructed, which lets tests assert a refusal. The
    // failed Endpoint stays in the vector until it is cleared.
    Endpoint* Make(const Endpoint::Options& o = {})
    {
        endpoints.push_back(std::make_unique<Endpoint>(transport, loop.Timers(), o));
        Endpoint* e = endpoints.back().get();
        return e->ok ? e : nullptr;
    }
    static int Fd(RuxTransportSocket* socket)
    {
        // The cast is valid only because each socket in this fixture comes from the UDP transport.
        return reinterpret_cast<RuxUdpSocket*>(socket)->socket.handle;
    }

    TestLoop loop;
    FakeCrypto crypto;  // outlives the endpoints, which TearDown destructs
    RuxUdpTransport udp;
    RuxTransport* transport = nullptr;
    std::vector<std::unique_ptr<Endpoint>> endpoints;
};

// Builds a packet with the 12-octet fixed header, multi-octet fields in network order, so sequence
// number 100 becomes 0x00 0x64. The timestamp is always 0x1000 and there are no CSRCs, extension
// or padding.
Bytes RtpPacket(uint32_t ssrc, uint16_t seq, const Bytes& payload)
{
    Bytes p = {0x80,
               96,
               uint8_t(seq >> 8),
               uint8_t(seq),
               0,
               0,
               0x10,
               0,
               uint8_t(ssrc >> 24),
               uint8_t(ssrc >> 16),
               uint8_t(ssrc >> 8),
               uint8_t(ssrc)};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// An SR without report blocks, as RFC 3550 section 6.4.1 lays it out.
Bytes SenderReport(uint32_t ssrc)
{
    // The length field counts 32-bit words minus one: 28 octets are 7 words, hence 6. The RTP
    // timestamp is 0x1000, the same as in RtpPacket, so the two fit together as one source.
    return {0x80,
            200,
            0x00,
            0x06,
            uint8_t(ssrc >> 24),
            uint8_t(ssrc >> 16),
            uint8_t(ssrc >> 8),
            uint8_t(ssrc),
            0xE0,
            0x00,
            0x00,
            0x00,
            0x80,
            0x00,
            0x00,
            0x00,
            0x00,
            0x00,
            0x10,
            0x00,
            0x00,
            0x00,
            0x00,
            0x01,
            0x00,
            0x00,
            0x00,
            0x64};
}

TEST_F(RtpSessionTest, TwoSessionsExchangeRtpAndReportsAndStopSendsBye)
{
    Endpoint* a = Make();
    Endpoint* b = Make();
    ASSERT_TRUE(a && b);
    // Given no RTCP list, the session binds RTCP to the port after the RTP one.
    EXPECT_EQ(a->Port(true), a->Port() + 1);
    bool connected = false;
    ASSERT_TRUE(a->SetDestinations(At(b->Port()), {}, &connected));
    // UDP has no handshake, so the session reports itself connected as soon as destinations are
    // set.
    EXPECT_TRUE(connected);
    ASSERT_TRUE(b->SetDestinations(At(b->Port() == 0 ? 0 : a->Port())));

    ASSERT_TRUE(a->Send(0x11111111, 7, {1, 2, 3}));
    ASSERT_TRUE(b->Send(0x22222222, 9, {4, 5}));
    ASSERT_TRUE(b->WaitRtp(1));
    ASSERT_TRUE(a->WaitRtp(1));
    const ReceivedRtp atB = b->Rtp()[0];
    EXPECT_EQ(0x11111111u, atB.ssrc);
    EXPECT_EQ(7, atB.seq);
    EXPECT_EQ(96, atB.payloadType);
    EXPECT_EQ((Bytes{1, 2, 3}), atB.payload);
    EXPECT_EQ((Bytes{4, 5}), a->Rtp()[0].payload);

    EXPECT_TRUE(b->WaitSubpacket(kRtcpSr));
    // Either kind of report proves that RTCP came from b. If no sender report arrives within the
    // first wait's five seconds, the second wait still finds a receiver report recorded in the
    // meantime.
    EXPECT_TRUE(a->WaitSubpacket(kRtcpSr) || a->WaitSubpacket(kRtcpRr));

    RuxRtpSessionStop(&a->session, "done");
    EXPECT_TRUE(b->WaitSubpacket(kRtcpBye));
}

TEST_F(RtpSessionTest, SetDestinationsOnAStoppedSessionAnswersFalse)
{
    Endpoint* a = Make();
    ASSERT_TRUE(a);
    RuxRtpSessionStop(&a->session, nullptr);
    LogCapture log("error");
    EXPECT_FALSE(a->SetDestinations(At(4000)));
    char text[96];
    // The expected line contains the session's address, so the count of one covers this session
    // and no other.
    snprintf(text, sizeof text, "SetDestinations called for stopped RTP session %p",
             static_cast<void*>(&a->session));
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, text));
}

// No destinations are set, so there is no one to send a BYE to. The log must show neither a sent
// report nor an error from trying.
TEST_F(RtpSessionTest, StopWithoutAnRtcpConnectionSendsNoBye)
{
    RuxTestUdpPeer peer;
    Endpoint* a = Make();
    ASSERT_TRUE(a);
    LogCapture log("all");
    RuxRtpSessionStop(&a->session, "bye");
    EXPECT_EQ(0u, log.CountContaining(RUX_LOG_SENT, "RTCP sent"));
    EXPECT_EQ(0u, log.CountContaining(RUX_LOG_ERROR, "SendRtcp invoked"));
}

// The socket a datagram arrives on decides how it is handled, not its contents.
TEST_F(RtpSessionTest, ADatagramOnTheRtcpSocketTakesTheRtcpPath)
{
    RuxTestUdpPeer peer;
    Endpoint* a = Make();
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->SetDestinations(At(peer.port())));
    LogCapture log("all");
    // 40 bytes that are an RTP packet by their contents.
    peer.SendTo(a->Port(true), RtpPacket(0x01020304, 1, Bytes(28, 0xAB)));
    EXPECT_TRUE(
        a->WaitFor([&] { return log.CountContaining(RUX_LOG_RECEIVED, "RTCP arrived") > 0; }));
    // The 12-octet header and 28 octets of payload make the 40 that are logged.
    EXPECT_EQ(1u, log.CountContaining(RUX_LOG_RECEIVED, "{length=40}"));
    EXPECT_TRUE(a->Rtp().empty());
}

TEST_F(RtpSessionTest, LocalRtcpAddressFollowsTheRtcpList)
{
    // A non-empty RTCP list still puts RTCP on the RTP port + 1; its entries are not used.
    Endpoint::Options listed;
    listed.rtcpList = true;
    // The entry's port 9 must not appear anywhere. Only the presence of an entry matters.
    listed.rtcpEntries = {"127.0.0.1:9"};
    Endpoint* a = Make(listed);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Port(true), a->Port() + 1);

    // An empty list asks for both sockets at the RTP address: port 0 twice, two ports chosen.
    Endpoint::Options empty;
    empty.rtcpList = true;
    Endpoint* b = Make(empty);
    ASSERT_TRUE(b);
    EXPECT_NE(0, b->Port());
    EXPECT_NE(0, b->Port(true));
    EXPECT_NE(b->Port(), b->Port(true));
}

TEST_F(RtpSessionTest, Ipv6LocalAddressSetsTheRtcpOverheadTo48)
{
    Endpoint* v4 = Make();
    ASSERT_TRUE(v4);
    // 28 octets are an IPv4 header of 20 and a UDP header of 8. With an IPv6 header of 40 the sum
    // is 48.
    EXPECT_EQ(28u, RuxRtcpSessionGetOverhead(&v4->session.rtcpSession));
    // The skip comes after the IPv4 check, so that half runs even on a machine without IPv6.
    if (!HaveIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback";
    Endpoint::Options o;
    o.local = "[::1]:0";
    Endpoint* v6 = Make(o);
    ASSERT_TRUE(v6);
    EXPECT_EQ(48u, RuxRtcpSessionGetOverhead(&v6->session.rtcpSession));
}

TEST_F(RtpSessionTest, AnIndependentPeersRtpAndSenderReportAreDelivered)
{
    RuxTestUdpPeer rtpPeer;
    Endpoint* a = Make();
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->SetDestinations(At(rtpPeer.port())));
    rtpPeer.SendTo(a->Port(), RtpPacket(0xCAFEF00D, 100, {9, 8, 7, 6}));
    // The report goes out from the peer's only socket, whose port is not the RTCP destination
    // port. It is delivered because the filter looks at the IP address alone.
    rtpPeer.SendTo(a->Port(true), SenderReport(0xCAFEF00D));
    ASSERT_TRUE(a->WaitRtp(1));
    EXPECT_EQ(0xCAFEF00Du, a->Rtp()[0].ssrc);
    EXPECT_EQ(100, a->Rtp()[0].seq);
    EXPECT_EQ((Bytes{9, 8, 7, 6}), a->Rtp()[0].payload);
    EXPECT_TRUE(a->WaitSubpacket(kRtcpSr));
}

TEST_F(RtpSessionTest, WhatTheSessionSendsDecodesInTshark)
{
    RuxTestUdpPeer rtpPeer;
    RuxTestUdpPeer rtcpPeer;
    Endpoint* a = Make();
    ASSERT_TRUE(a);
    // RTP and RTCP go to two sockets, so each datagram can be labelled correctly for the dissector
    // without looking inside.
    ASSERT_TRUE(a->SetDestinations(At(rtpPeer.port()), {At(rtcpPeer.port())}));
    // A sequence number close to the 16-bit maximum would show up wrong if it were written or read
    // as signed.
    ASSERT_TRUE(a->Send(0x01234567, 65534, Bytes(20, 0x5A)));
    std::vector<TsharkDatagram> datagrams(2);
    ASSERT_TRUE(rtpPeer.Receive(&datagrams[0].bytes));
    ASSERT_TRUE(rtcpPeer.Receive(&datagrams[1].bytes));
    // Marks the second datagram as RTCP for the dissection, since the octets alone don't say which
    // protocol to decode.
    datagrams[1].rtcp = true;
    std::vector<TsharkDissection> d;
    // If tshark can't run here the test is skipped with its message, so the suite does not depend
    // on the tool being installed.
    std::string error;
    if (!RuxTsharkDissect(datagrams, {"rtp.version", "rtp.seq", "rtp.ssrc", "rtcp.pt"}, 20000,
                          testing::TempDir(), &d, &error))
        GTEST_SKIP() << error;
    ASSERT_EQ(2u, d.size());
    for (const TsharkDissection& one : d)
    {
        EXPECT_FALSE(one.malformed);
        EXPECT_FALSE(one.expertError);
    }
    EXPECT_EQ(std::vector<std::string>{"65534"}, d[0]["rtp.seq"]);
    EXPECT_EQ(std::vector<std::string>{"0x01234567"}, d[0]["rtp.ssrc"]);
    ASSERT_FALSE(d[1]["rtcp.pt"].empty());
    // The first packet of the compound is a sender report, because the session has already sent
    // RTP.
    EXPECT_EQ("200", d[1]["rtcp.pt"][0]);
}

// ---- Source filter ----

TEST_F(RtpSessionTest, SourceFilterDropsDatagramsFromElsewhereAndBeforeDestinations)
{
    RuxTestUdpPeer peer;
    Endpoint* a = Make();
    ASSERT_TRUE(a);
    LogCapture log("debug");
    // Before destinations: dropped and counted, even from the later destination.
    peer.SendTo(a->Port(), RtpPacket(0xAAAA0001, 1, {1}));
    peer.SendTo(a->Port(true), SenderReport(0xAAAA0001));
    // The filter count grows over the whole test: 2 here, 3 after the next drop, and still 3 once
    // a packet is delivered.
    ASSERT_TRUE(a->WaitFor([&] { return RuxRtpSessionGetFilteredPacketCount(&a->session) >= 2; }));
    EXPECT_TRUE(a->Rtp().empty());
    // The sender report must leave no trace either. A member created from a filtered datagram
    // would let any sender fill the table.
    EXPECT_EQ(0u, a->RemoteMembers());
    EXPECT_EQ(2u, log.CountContaining(RUX_LOG_DEBUG, "which is not the signalled destination"));

    // A signalled destination on another IP: media from 127.0.0.1 is still dropped.
    ASSERT_TRUE(a->SetDestinations("127.0.0.2:5004"));
    peer.SendTo(a->Port(), RtpPacket(0xAAAA0002, 2, {2}));
    ASSERT_TRUE(a->WaitFor([&] { return RuxRtpSessionGetFilteredPacketCount(&a->session) >= 3; }));
    EXPECT_TRUE(a->Rtp().empty());
    EXPECT_EQ(0u, a->RemoteMembers());

    // The destination's IP on another port than signalled is delivered.
    ASSERT_TRUE(a->SetDestinations(At(static_cast<uint16_t>(peer.port() + 100))));
    // Sent from a port 100 below the signalled one. Media may come from another port of the same
    // host, as it does behind some address translators.
    peer.SendTo(a->Port(), RtpPacket(0xAAAA0003, 3, {3}));
    ASSERT_TRUE(a->WaitRtp(1));
    EXPECT_EQ(0xAAAA0003u, a->Rtp()[0].ssrc);
    // Still 3: a delivered packet must not be counted as filtered.
    EXPECT_EQ(3u, RuxRtpSessionGetFilteredPacketCount(&a->session));
}

TEST_F(RtpSessionTest, SourceFilterDropsMediaFromLoopbackForAPrivateDestination)
{
    RuxTestUdpPeer peer;
    Endpoint* a = Make();
    ASSERT_TRUE(a);
    // Traffic from the local machine gets no exception. With a destination on a private network, a
    // loopback source is still a foreign one.
    ASSERT_TRUE(a->SetDestinations("10.0.0.5:5004"));
    peer.SendTo(a->Port(), RtpPacket(0xBBBB0001, 1, {1}));
    peer.SendTo(a->Port(true), SenderReport(0xBBBB0001));
    ASSERT_TRUE(a->WaitFor([&] { return RuxRtpSessionGetFilteredPacketCount(&a->session) >= 2; }));
    EXPECT_TRUE(a->Rtp().empty());
    EXPECT_EQ(0u, a->RemoteMembers());
}

// ---- Receive path ----

// Each datagram is copied into one buffer the session keeps; a payload the owner holds on to is a
// view of that buffer's block, which is then left to the owner and never written again.
TEST_F(RtpSessionTest, TheReceiveBufferIsReusedAndAPayloadTheOwnerKeepsIsNeverOverwritten)
{
    constexpr size_t kDatagram = 1111;  // a size nothing else here allocates
    // Counts allocations from 1111 to 1174 octets, which leaves some room for a block slightly
    // larger than the datagram itself.
    const auto datagramBlocks = [](RuxTestAllocator& a)
    {
        size_t n = 0;
        for (size_t size : a.sizes()) n += size >= kDatagram && size < kDatagram + 64;
        return n;
    };
    // The same traffic runs twice, first with an owner that drops each payload and then with one
    // that keeps them all.
    for (const bool keep : {false, true})
    {
        RuxTestAllocator allocator;
        RuxTestUdpPeer peer;
        Endpoint::Options o;
        o.allocator = allocator.get();
        o.keepPayloads = keep;
        Endpoint* a = Make(o);
        ASSERT_TRUE(a);
        ASSERT_TRUE(a->SetDestinations(At(peer.port())));
        // With no bandwidth for RTCP no reports are built, so their allocations can't mix with
        // those of the receive path.
        ASSERT_TRUE(RuxRtpSessionSetSessionBandwidth(&a->session, 0));  // no RTCP beside
        // Setup allocations are forgotten here, so the count covers the 40 datagrams alone.
        allocator.clearRecord();
        std::vector<Bytes> sent;
        for (uint16_t i = 0; i < 40; ++i)
        {
            // 1099 octets of payload and 12 of header make 1111. Each payload is filled with its
            // own index, so a block written twice shows the wrong value.
            sent.push_back(Bytes(kDatagram - 12, uint8_t(i)));
            peer.SendTo(a->Port(), RtpPacket(0x5eed0001, i, sent.back()));
            ASSERT_TRUE(a->WaitRtp(i + 1u));  // one at a time: each reads what the last left
        }
        // Zero is expected in both passes: even when every payload is kept, no block sized to a
        // single datagram is allocated.
        EXPECT_EQ(0u, datagramBlocks(allocator)) << keep;
        std::vector<Bytes> got;
        for (const ReceivedRtp& r : a->Rtp()) got.push_back(r.payload);
        EXPECT_TRUE(sent == got) << keep;  // the bytes are long: no dump
        if (keep)
        {
            // Kept is read after all 40 packets have arrived, when an early payload would already
            // have been overwritten if its block had been reused.
            EXPECT_TRUE(sent == a->Kept()) << "a kept payload was overwritten";
        }
        // The allocator is local to this pass, so the endpoints must be gone before it is. Only
        // then can no live blocks be expected.
        endpoints.clear();
        EXPECT_EQ(0u, allocator.liveBlocks()) << keep;
        EXPECT_EQ(0u, allocator.badFrees()) << keep;
    }
}

// 30,000 SSRCs from the peer's own address: the RTCP session keeps at most its bound of members
// and every report still goes out as one datagram within the bandwidth of one regular interval.
TEST_F(RtpSessionTest, AFloodOfSourcesStaysWithinTheMemberBoundAndOneDatagramReports)
{
    RuxTestUdpPeer rtpPeer;
    RuxTestUdpPeer rtcpPeer;
    Endpoint* a = Make();
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->SetDestinations(At(rtpPeer.port()), {At(rtcpPeer.port())}));
    // The local source the reports speak for.
    ASSERT_TRUE(RuxRtpSessionSetLocalMemberSdesItem(&a->session, 0x0A0A0A0A, 1, "me@127.0.0.1"));
    // Sending makes this SSRC a local member, so there are sender reports to inspect later.
    ASSERT_TRUE(a->Send(0x0A0A0A0A, 1, {1}));
    LogCapture log("warning");
    constexpr uint32_t kSources = 30000;
    constexpr uint32_t kWindow = 100;  // well within what a socket buffer holds
    size_t most = 0;
    for (uint32_t i = 0; i < kSources; ++i)
    {
        // Each packet has an SSRC of its own and comes from the signalled address, so the source
        // filter lets all of them through and only the member bound can limit the table.
        rtpPeer.SendTo(a->Port(), RtpPacket(0x40000000 + i, 1, {0}));
        // The sender pauses after every 100 packets, first at i = 99, until all of them have been
        // delivered. Without the pause the socket buffer could overflow and the wait would never
        // reach its count.
        if (i % kWindow != kWindow - 1)
            continue;
        ASSERT_TRUE(a->WaitRtp(i + 1));
        // Sampled 300 times during the flood, because a table that grew too large and shrank again
        // would look fine at the end.
        most = std::max(most, a->RemoteMembers());
    }
    EXPECT_LE(most, size_t{RUX_RTCP_SESSION_DEFAULT_MAX_REMOTE_MEMBERS});
    EXPECT_EQ(0u, log.CountLevel(RUX_LOG_ERROR));

    // 64 kbit/s for 100 ms is 800 octets, 772 without the overhead.
    constexpr size_t kLimit = 772;
    std::vector<Bytes> reports;
    // The loop below uses a timeout of 0 and so takes only the reports already queued. The two
    // receives after it wait for reports made once the flood is over.
    Bytes d;
    while (rtcpPeer.Receive(&d, nullptr, 0)) reports.push_back(d);
    ASSERT_TRUE(rtcpPeer.Receive(&d));  // the next report after the flood
    reports.push_back(d);
    ASSERT_TRUE(rtcpPeer.Receive(&d));
    reports.push_back(d);
    for (size_t i = 0; i < reports.size(); ++i)
    {
        rtptest::Packet p;
        ASSERT_TRUE(p.Read(reports[i])) << i;
        EXPECT_LE(reports[i].size(), kLimit) << i;
        ASSERT_GE(p.Size(), 2u) << i;
        EXPECT_TRUE(p.At(0)->type == kRtcpSr || p.At(0)->type == kRtcpRr) << i;
        // A compound report ends with its source description. Another type in last place would
        // mean the description had been cut off or sent separately.
        EXPECT_EQ(kRtcpSdes, p.At(p.Size() - 1)->type) << "a report cut in two: " << i;
    }
    EXPECT_LE(a->RemoteMembers(), size_t{RUX_RTCP_SESSION_DEFAULT_MAX_REMOTE_MEMBERS});
}

// ---- Accessors ----

TEST_F(RtpSessionTest, SocketOptionsReachTheRightSocket)
{
    Endpoint* a = Make();
    ASSERT_TRUE(a);
    RuxRtpSession* s = &a->session;
    // The descriptors are taken straight from the sockets, so the kernel's values are read without
    // going through the accessors under test.
    const int rtpFd = Fd(s->rtpSocket);
    const int rtcpFd = Fd(s->rtcpSocket);
    auto option = [](int fd, int name)
    {
        int v = 0;
        socklen_t n = sizeof v;
        getsockopt(fd, SOL_SOCKET, name, &v, &n);
        return v;
    };
    auto tos = [](int fd)
    {
        int v = 0;
        socklen_t n = sizeof v;
        getsockopt(fd, IPPROTO_IP, IP_TOS, &v, &n);
        return v;
    };
    // The value before any change, used to show that the RTP setter leaves the RTCP socket alone.
    const int rtcpSendBefore = option(rtcpFd, SO_SNDBUF);
    ASSERT_TRUE(RuxRtpSessionSetRtpSendBufferSize(s, 40000));
    EXPECT_EQ(80000, option(rtpFd, SO_SNDBUF));  // the kernel doubles what it is given
    EXPECT_EQ(rtcpSendBefore, option(rtcpFd, SO_SNDBUF));
    ASSERT_TRUE(RuxRtpSessionSetRtcpSendBufferSize(s, 30000));
    // Doubled in the same way: 30000 reads back as 60000. Each of the four setters gets a
    // different size, so a value on the wrong socket would be noticed.
    EXPECT_EQ(60000, option(rtcpFd, SO_SNDBUF));
    ASSERT_TRUE(RuxRtpSessionSetReceiveBufferSize(s, 50000));
    EXPECT_EQ(100000, option(rtpFd, SO_RCVBUF));
    ASSERT_TRUE(RuxRtpSessionSetRtcpReceiveBufferSize(s, 20000));
    EXPECT_EQ(40000, option(rtcpFd, SO_RCVBUF));
    size_t size = 0;
    ASSERT_TRUE(RuxRtpSessionGetRtpSendBufferSize(s, &size));
    // The getter reports what the kernel holds, 80000, and not the 40000 that was asked for.
    EXPECT_EQ(size_t(option(rtpFd, SO_SNDBUF)), size);
    ASSERT_TRUE(RuxRtpSessionGetRtcpReceiveBufferSize(s, &size));
    EXPECT_EQ(size_t(option(rtcpFd, SO_RCVBUF)), size);

    ASSERT_TRUE(RuxRtpSessionSetRtpPrecedence(s, 46));
    // The precedence fills the upper six bits of the TOS byte, so 46 is read as 184 and 10 as 40.
    EXPECT_EQ(46 << 2, tos(rtpFd));
    EXPECT_EQ(0, tos(rtcpFd));
    ASSERT_TRUE(RuxRtpSessionSetPrecedence(s, 10));
    EXPECT_EQ(10 << 2, tos(rtcpFd));
    // SetPrecedence acts on the RTCP socket here, and the RTP socket must keep its 184.
    EXPECT_EQ(46 << 2, tos(rtpFd));
    // -1 changes nothing.
    EXPECT_TRUE(RuxRtpSessionSetRtpPrecedence(s, -1));
    EXPECT_TRUE(RuxRtpSessionSetPrecedence(s, -1));
    EXPECT_EQ(46 << 2, tos(rtpFd));
    EXPECT_EQ(10 << 2, tos(rtcpFd));
    uint32_t precedence = 0;
    ASSERT_TRUE(RuxRtpSessionGetRtpPrecedence(s, &precedence));
    // The transport answers what the socket holds, read here independently.
    EXPECT_EQ(static_cast<uint32_t>(tos(rtpFd)), precedence);
}

TEST_F(RtpSessionTest, AddressAndStateAccessors)
{
    Endpoint* a = Make();
    ASSERT_TRUE(a);
    RuxRtpSession* s = &a->session;
    AddressList list(transport, {});
    // Before destinations are set there is no remote address, and the getters say so by returning
    // false.
    EXPECT_FALSE(RuxRtpSessionGetRemoteRtpAddresses(s, list.get()));
    EXPECT_FALSE(RuxRtpSessionGetRemoteRtcpAddresses(s, list.get()));
    ASSERT_TRUE(a->SetDestinations(At(6000)));
    ASSERT_TRUE(RuxRtpSessionGetRemoteRtcpAddresses(s, list.get()));
    ASSERT_EQ(1u, RuxVector_RuxTransportAddressSize(list.get()));
    // No RTCP destination was given, so it is derived from the RTP one: 6000 + 1.
    EXPECT_EQ(6001, RuxSocketAddressGetPort(RuxTransportAddressGetAddress(
                        RuxVector_RuxTransportAddressAt(list.get(), 0))));

    ASSERT_TRUE(RuxRtpSessionGetLocalRtpAddresses(s, list.get(), false));
    ASSERT_EQ(1u, RuxVector_RuxTransportAddressSize(list.get()));
    RuxTransportAddress local;
    ASSERT_TRUE(RuxRtpSessionGetLocalRtpAddress(s, &local));
    // The expected answer comes from the address's own state. The call restricted to valid
    // addresses must succeed exactly when this single address is valid.
    const bool valid = RuxTransportAddressGetState(&local) == RUX_TRANSPORT_ADDRESS_STATE_VALID;
    RuxTransportAddressDestruct(&local);
    EXPECT_EQ(valid, RuxRtpSessionGetLocalRtpAddresses(s, list.get(), true));

    // An SSRC never heard from has no round-trip time, which is reported as infinite and not as
    // zero.
    EXPECT_EQ(RUX_TIME_INFINITE, RuxRtpSessionGetRoundTripTime(s, 0x12345678));
    const char* ufrag = nullptr;
    const char* password = nullptr;
    bool lite = false;
    // Without an agent there are no credentials to hand out, so the call must fail.
    EXPECT_FALSE(RuxRtpSessionGetLocalIceState(s, &ufrag, &password, &lite));
    EXPECT_FALSE(RuxRtpSessionUsesIce(s));
    EXPECT_EQ(static_cast<void*>(a), RuxRtpSessionGetMediaConnection(s));
}

// The session passes many calls on to the RTCP session inside it. Each row calls the forwarder on
// s and confirms the effect on r, or compares the answers of both. The rows share one session and
// run in order, so those that remove the local member come last.
TEST_F(RtpSessionTest, EveryRtcpForwarderReachesItsRtcpOperation)
{
    Endpoint* a = Make();
    ASSERT_TRUE(a);
    RuxRtpSession* s = &a->session;
    RuxRtcpSession* r = &s->rtcpSession;
    constexpr uint32_t kLocal = 0x0A0A0A0A;
    RuxTestUdpPeer rtpPeer;
    RuxTestUdpPeer rtcpPeer;
    ASSERT_TRUE(a->SetDestinations(At(rtpPeer.port()), {At(rtcpPeer.port())}));
    // Makes kLocal a local member, which the rows on sample rate, SDES, extension and BYE rely on.
    ASSERT_TRUE(a->Send(kLocal, 1, {1}));
    // A remote source heard from: the session's next report keeps its outstanding feedback, which
    // it abandons for a silent one, and that report may come at any moment of the test.
    auto hear = [&](uint32_t remote)
    {
        RuxRtpHeader h;
        RuxRtpHeaderConstruct(&h, RuxAllocatorGetDefault());
        h.ssrc = remote;
        h.sequenceNumber = 1;
        rtptest::Buffer packet(RtpPacket(remote, 1, {0}));
        // Passes the header directly to the RTCP session, so the source is known when the call
        // returns and no wait for the network is needed.
        RuxRtcpSessionRtpReceived(r, &h, packet.get());
        RuxRtpHeaderDestruct(&h);
    };
    struct Row
    {
        const char* name;
        std::function<bool()> check;  // runs the forwarder, then reads back through RTCP
    };
    const std::vector<Row> rows = {
        {"SessionBandwidth",
         [&]
         {
             // The value is checked twice, on the RTCP session for the setter and through the
             // forwarder for the getter. A pair of forwarders that agreed only with each other
             // would fail.
             return RuxRtpSessionSetSessionBandwidth(s, 77000) &&
                    RuxRtcpSessionGetSessionBandwidth(r) == 77000 &&
                    RuxRtpSessionGetSessionBandwidth(s) == 77000;
         }},
        {"LocalReceiver",
         [&]
         {
             RuxRtpSourceId id = 0;
             return RuxRtpSessionSetLocalReceiver(s, 0x0B0B0B0B) &&
                    RuxRtcpSessionGetLocalReceiver(r, &id) && id == 0x0B0B0B0B &&
                    RuxRtpSessionGetLocalReceiver(s, &id) && id == 0x0B0B0B0B;
         }},
        {"NumLocalMembers",
         [&] { return RuxRtpSessionGetNumLocalMembers(s) == RuxRtcpSessionGetNumLocalMembers(r); }},
        {"DefaultSampleRate",
         [&]
         {
             return RuxRtpSessionSetDefaultSampleRate(s, 48000) &&
                    RuxRtcpSessionGetDefaultSampleRate(r) == 48000 &&
                    RuxRtpSessionGetDefaultSampleRate(s) == 48000;
         }},
        {"LocalMemberSampleRate",
         [&]
         {
             return RuxRtpSessionSetLocalMemberSampleRate(s, kLocal, 16000) &&
                    RuxRtcpSessionGetLocalMemberSampleRate(r, kLocal) == 16000 &&
                    RuxRtpSessionGetLocalMemberSampleRate(s, kLocal) == 16000;
         }},
        {"RemoteMemberSampleRate",
         [&]
         {
             // No source with this SSRC has been heard, so the row does not say what the answer
             // should be, only that both ways of asking give the same one.
             return RuxRtpSessionSetRemoteMemberSampleRate(s, 0x0C0C0C0C, 8000) ==
                        RuxRtcpSessionSetRemoteMemberSampleRate(r, 0x0C0C0C0C, 8000) &&
                    RuxRtpSessionGetRemoteMemberSampleRate(s, 0x0C0C0C0C) ==
                        RuxRtcpSessionGetRemoteMemberSampleRate(r, 0x0C0C0C0C);
         }},
        {"SdesItem",
         [&]
         {
             RuxString v;
             // The string is destructed on a single path after the checks, whatever their result,
             // which is why the row stores ok and does not return early.
             RuxStringConstructDefault(&v, RuxAllocatorGetDefault());
             const bool ok = RuxRtpSessionSetLocalMemberSdesItem(s, kLocal, 2, "Name") &&
                             RuxRtcpSessionGetLocalMemberSdesItem(r, kLocal, 2, &v) &&
                             RuxStringEqualCStr(&v, "Name") &&
                             RuxRtpSessionGetLocalMemberSdesItem(s, kLocal, 2, &v);
             RuxStringDestruct(&v);
             return ok;
         }},
        {"RemoteMemberCname",
         [&]
         {
             RuxString v;
             RuxStringConstructDefault(&v, RuxAllocatorGetDefault());
             const bool same = RuxRtpSessionGetRemoteMemberCname(s, 0x0D0D0D0D, &v) ==
                               RuxRtcpSessionGetRemoteMemberCname(r, 0x0D0D0D0D, &v);
             RuxStringDestruct(&v);
             return same;
         }},
        {"Extension",
         [&]
         {
             RuxString octets;
             RuxStringConstructDefault(&octets, RuxAllocatorGetDefault());
             RuxStringAssignCStr(&octets, "efgh");
             const bool ok =
                 RuxRtpSessionSetLocalMemberExtensionBytes(s, kLocal, "abcd", 4, false) &&
                 RuxRtpSessionSetLocalMemberExtension(s, kLocal, &octets, true) ==
                     RuxRtcpSessionSetLocalMemberExtension(r, kLocal, &octets, true);
             RuxStringDestruct(&octets);
             return ok;
         }},
        {"Fir",
         [&]
         {
             // The source must be heard first, or the next timed report could drop the request
             // before it is checked.
             hear(0x0E0E0E0E);
             return RuxRtpSessionSendFir(s, 0x0E0E0E0E) &&
                    RuxRtcpSessionIsFirOutstanding(r, 0x0E0E0E0E) &&
                    RuxRtpSessionIsFirOutstanding(s, 0x0E0E0E0E) &&
                    RuxRtpSessionClearFir(s, 0x0E0E0E0E) &&
                    !RuxRtcpSessionIsFirOutstanding(r, 0x0E0E0E0E);
         }},
        {"Nack",
         [&]
         {
             constexpr uint32_t kRemote = 0x0F0F0F0F;
             hear(kRemote);
             // Each forwarder, and the RTCP operation itself on a twin sequence number, answer
             // alike and leave the tracker alike.
             const std::vector<bool> steps = {
                 RuxRtpSessionSetNackTrackerSize(s, kRemote, 64),
                 RuxRtpSessionSendNack(s, kRemote, 5),
                 RuxRtcpSessionSendNack(r, kRemote, 6),
                 RuxRtpSessionIsNacking(s, kRemote, 5) == RuxRtcpSessionIsNacking(r, kRemote, 6),
                 RuxRtpSessionGetNackCount(s, kRemote) == RuxRtcpSessionGetNackCount(r, kRemote),
                 RuxRtpSessionClearNack(s, kRemote, 5) == RuxRtcpSessionClearNack(r, kRemote, 6),
                 RuxRtpSessionIsNacking(s, kRemote, 5) == RuxRtcpSessionIsNacking(r, kRemote, 6),
                 RuxRtpSessionSendNack(s, kRemote, 7),
                 RuxRtpSessionSendNack(s, kRemote, 9),  // the newest stays out of the ranges
                 RuxRtcpSessionIsNacking(r, kRemote, 7),
                 RuxRtpSessionClearNacks(s, kRemote, 7, 8),
                 !RuxRtcpSessionIsNacking(r, kRemote, 7),
                 RuxRtpSessionSendNack(s, kRemote, 8),
                 RuxRtpSessionClearNacksBefore(s, kRemote, 100),
                 !RuxRtcpSessionIsNacking(r, kRemote, 8),
                 RuxRtpSessionGetLossFraction(s, kRemote) ==
                     RuxRtcpSessionGetLossFraction(r, kRemote)};
             // Reports the index of the first failing step, counted from 0, since a single false
             // for the whole row would not say where it went wrong.
             for (size_t k = 0; k < steps.size(); ++k)
                 if (!steps[k])
                 {
                     ADD_FAILURE() << "NACK step " << k;
                     return false;
                 }
             return true;
         }},
        {"OwnFeedback",
         [&]
         {
             if (!RuxRtpSessionSendAvailableLinkBitrate(s, 500000) ||
                 !RuxRtpSessionSendAbaFeedback(s, 1, 2, 3, 4, 5, 6, 7) ||
                 !RuxRtpSessionSendOldAbaFeedback(s, 1, 2, 3, 4, 5))
                 return false;
             {
                 // The pending list belongs to the RTCP session and the feedback timer empties it,
                 // so its mutex is held while the size is read.
                 RuxMutexGuard guard(r->mutex);
                 if (RuxVector_RuxRtcpSubpacketSize(&r->pendingFeedback) > 0)
                     return true;
             }
             // The feedback timer runs in real time and may have sent them already: then
             // application-layer feedback (payload-specific, format 15) is on the wire.
             std::vector<uint8_t> d;
             // Walks each compound packet by its headers. The length field counts words minus one,
             // so a value of 6 moves on by 4 * 6 + 4 = 28 octets. The loop condition makes sure a
             // whole 4-octet header is left before it is read.
             while (rtcpPeer.Receive(&d))
                 for (size_t i = 0; i + 4 <= d.size();
                      i += 4 * (size_t{d[i + 2]} << 8 | d[i + 3]) + 4)
                     if (d[i + 1] == 206 && (d[i] & 0x1f) == 15)
                         return true;
             return false;
         }},
        {"RemoveRemoteMember",
         [&]
         {
             return RuxRtpSessionRemoveRemoteMember(s, 0x12121212) ==
                    RuxRtcpSessionRemoveRemoteMember(r, 0x12121212);
         }},
        {"ByeForMember",
         [&]
         {
             // The count is read first, because the row expects exactly one member fewer. Adding 1
             // to the new count avoids subtracting from an unsigned value that could be 0.
             const size_t before = RuxRtcpSessionGetNumLocalMembers(r);
             return RuxRtpSessionSendByeForMember(s, kLocal, "x") &&
                    RuxRtcpSessionGetNumLocalMembers(r) + 1 == before;
         }},
        {"Bye", [&]
         { return RuxRtpSessionSendBye(s, "all") && RuxRtcpSessionGetNumLocalMembers(r) == 0; }},
    };
    // EXPECT and not ASSERT, so one failing forwarder does not hide the results of the rows after
    // it.
    for (const Row& row : rows) EXPECT_TRUE(row.check()) << row.name;
}

// ---- Crypto ----

TEST_F(RtpSessionTest, CryptoAddsEachNewLocalSourceBeforeProtectingItsFirstPacket)
{
    Endpoint::Options o;
    o.crypto = crypto.get();
    o.srtp = true;
    Endpoint* a = Make(o);
    Endpoint* b = Make(o);
    ASSERT_TRUE(a && b);
    // Construction alone creates the crypto session and sets the local keys, once for each
    // endpoint and in that order. No source is added before something is sent.
    EXPECT_EQ((std::vector<std::string>{"create", "local:AES_CM", "create", "local:AES_CM"}),
              crypto.Calls());
    ASSERT_TRUE(a->SetDestinations(At(b->Port())));
    ASSERT_TRUE(b->SetDestinations(At(a->Port())));
    // Two packets from one source and one from another: the second packet of 111 must not add the
    // source again.
    ASSERT_TRUE(a->Send(111, 1, {1}));
    ASSERT_TRUE(a->Send(111, 2, {2}));
    ASSERT_TRUE(a->Send(222, 1, {3}));
    std::vector<std::string> sends;
    // Keeps only the entries that start with "add:" or "encrypt:", so the calls from construction
    // don't disturb the comparison.
    for (const std::string& c : crypto.Calls())
        if (c.rfind("add:", 0) == 0 || c.rfind("encrypt:", 0) == 0)
            sends.push_back(c);
    EXPECT_EQ((std::vector<std::string>{"add:111", "encrypt:111", "encrypt:111", "add:222",
                                        "encrypt:222"}),
              sends);
    ASSERT_TRUE(b->WaitRtp(3));
    // The payload arrives without the tag, which shows that encryption and decryption both took
    // place on the way.
    EXPECT_EQ((Bytes{3}), b->Rtp()[2].payload);

    // A member the RTCP session removes reaches the crypto session.
    EXPECT_TRUE(RuxRtpSessionRemoveRemoteMember(&b->session, 111));
    EXPECT_EQ(1u, crypto.CountOf("removeRemote:111"));
    EXPECT_TRUE(RuxRtpSessionSendByeForMember(&a->session, 222, "gone"));
    // Saying BYE for a local member removes it from the crypto session too, just as removing a
    // remote one does on the other side.
    EXPECT_EQ(1u, crypto.CountOf("removeLocal:222"));
}

TEST_F(RtpSessionTest, CryptoRefusalsFailStartAndSoConstruction)
{
    // Pass 0 refuses to create the crypto session, pass 1 creates it but refuses the local keys.
    for (int refusal = 0; refusal < 2; ++refusal)
    {
        FakeCrypto crypto;
        crypto.createFails = refusal == 0;
        crypto.setLocalFails = refusal == 1;
        Endpoint::Options o;
        o.crypto = crypto.get();
        o.srtp = true;
        EXPECT_EQ(nullptr, Make(o)) << refusal;
        // In the second pass a crypto session already exists when the keys are refused, so the
        // failed start has to destroy it.
        EXPECT_EQ(0, crypto.live) << refusal;
    }
    // Without crypto descriptions the plug-in is not asked.
    FakeCrypto crypto;
    // Any call to the plug-in would now fail, so a successful construction already shows that it
    // was not used. The empty call list confirms it.
    crypto.createFails = true;
    Endpoint::Options o;
    o.crypto = crypto.get();
    EXPECT_NE(nullptr, Make(o));
    EXPECT_TRUE(crypto.Calls().empty());
}

TEST_F(RtpSessionTest, NoPlugInRefusesADescribedConnectionAndRunsPlainOtherwise)
{
    LogCapture log("error");
    Endpoint::Options srtp;
    srtp.srtp = true;
    // The connection describes SRTP but nothing can provide it. Construction must fail, because
    // going ahead would send the media in the clear.
    EXPECT_EQ(nullptr, Make(srtp));
    EXPECT_EQ(1u, log.CountContaining(RUX_LOG_ERROR, "no crypto plug-in is set"));

    Endpoint* a = Make();
    Endpoint* b = Make();
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->SetDestinations(At(b->Port())));
    ASSERT_TRUE(b->SetDestinations(At(a->Port())));
    ASSERT_TRUE(a->Send(5, 1, {0x42}));
    ASSERT_TRUE(b->WaitRtp(1));
    EXPECT_EQ((Bytes{0x42}), b->Rtp()[0].payload);
}

TEST_F(RtpSessionTest, APacketThatFailsDecryptionIsCountedWithoutItsTagAndDropped)
{
    RuxRateTracker tracker;
    RuxRateTrackerConstruct(&tracker, RuxTimeFromSeconds(10), RuxAllocatorGetDefault());
    Endpoint::Options o;
    o.crypto = crypto.get();
    o.srtp = true;
    // The tracker is what makes the dropped packet visible: its total is checked although nothing
    // is delivered.
    o.rateTracker = &tracker;
    Endpoint* a = Make(o);
    ASSERT_TRUE(a);
    RuxTestUdpPeer peer;
    ASSERT_TRUE(a->SetDestinations(At(peer.port())));
    LogCapture log("debug");
    // A header of 12 octets and a payload of 48. The last four octets are not the fake tag, so
    // Unprotect refuses the packet.
    const Bytes bad = RtpPacket(7, 1, Bytes(48, 1));  // 60 bytes, no tag
    peer.SendTo(a->Port(), bad);
    ASSERT_TRUE(a->WaitFor(
        [&] { return log.Count(RUX_LOG_DEBUG, "Failure decrypting received RTP") == 1; }));
    // The loop thread logs the failure before it counts the packet.
    const uint64_t expected = (60u + 28u) * 8u - 80u;
    // 60 octets and 28 of IP and UDP headers are 704 bits. Less the 80-bit authentication tag, 624
    // are expected.
    EXPECT_TRUE(a->WaitFor([&] { return RuxRateTrackerGetTotal(&tracker) == expected; }));
    EXPECT_EQ(expected, RuxRateTrackerGetTotal(&tracker));
    EXPECT_TRUE(a->Rtp().empty());
    // The endpoint lives until TearDown but the tracker is local, so the session is stopped before
    // the tracker is destructed.
    RuxRtpSessionStop(&a->session, nullptr);
    RuxRateTrackerDestruct(&tracker);
}
// ---- Stream transports ----

// Sessions over the in-memory stream transport; the test pumps deliveries on its own thread.
class StreamSessionTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(loop.ok); }
    void TearDown() override
    {
        endpoints.clear();
        // Runs after the sessions are gone, so that what their closing left queued in the network
        // is worked off before the network itself is destroyed.
        Pump();
    }
    Endpoint* Make(const char* local)
    {
        Endpoint::Options o;
        o.local = local;
        endpoints.push_back(std::make_unique<Endpoint>(stream.get(), loop.Timers(), o));
        Endpoint* e = endpoints.back().get();
        return e->ok ? e : nullptr;
    }
    void Pump()
    {
        // Delivering one event may queue others, so this repeats until nothing is pending. The
        // limit of 100 rounds keeps an exchange that never settles from hanging the test.
        for (int i = 0; i < 100 && network.Pending() > 0; ++i) network.Pump();
    }
    // Puts a 16-bit length in network order before the packet, the framing of RFC 4571 for RTP on
    // a stream. A packet of 16 octets gets the prefix 0x00 0x10, which does not count itself.
    static Bytes Framed(const Bytes& packet)
    {
        Bytes out = {uint8_t(packet.size() >> 8), uint8_t(packet.size())};
        out.insert(out.end(), packet.begin(), packet.end());
        return out;
    }
    // Hands octets to the session's receive function as if they had been read from c, so a test
    // decides exactly where one read ends and the next begins.
    static void Feed(Endpoint* e, RuxTransportConnection* c, const Bytes& bytes)
    {
        RuxRtpSessionProcessData(&e->session.receiver.base, c, nullptr, bytes.data(), bytes.size(),
                                 false, nullptr);
    }

    // The members are destroyed in reverse order, so the network outlives the transport that
    // points to it, and the loop outlives both.
    TestLoop loop;
    RuxMemoryNetwork network{3};
    RuxMemoryTransport stream{&network, "MEMTCP", true};
    std::vector<std::unique_ptr<Endpoint>> endpoints;
};

TEST_F(StreamSessionTest, PacketsSplitAcrossReadsAndMergedInOneReadArriveWhole)
{
    Endpoint* a = Make("127.0.0.1:5000");
    Endpoint* b = Make("127.0.0.1:6000");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->session.useFramer);
    RuxMemoryFaults faults;
    // Deliveries are cut into pieces of at most 5. The first packet below is 44 octets with
    // framing (2 + 12 + 30), so it needs at least nine reads.
    faults.maxPiece = 5;
    network.SetFaults(faults);
    ASSERT_TRUE(a->SetDestinations("127.0.0.1:6000"));
    // Nothing moves until the test pumps, so the connection has to be completed here before the
    // first packet is sent.
    Pump();
    ASSERT_TRUE(a->Send(0x5151, 1, Bytes(30, 0x11)));
    ASSERT_TRUE(a->Send(0x5151, 2, Bytes(3, 0x22)));
    Pump();
    ASSERT_TRUE(b->WaitRtp(2));
    EXPECT_EQ(Bytes(30, 0x11), b->Rtp()[0].payload);
    EXPECT_EQ(Bytes(3, 0x22), b->Rtp()[1].payload);

    // Two framed packets and the first half of a third in one read, the rest in the next.
    RuxTransportConnection* c = b->session.rtpConnection;
    ASSERT_NE(nullptr, c);
    // 18 octets with the framing: 2 + 12 + 4. The first 7 hold the length and part of the RTP
    // header, so the cut falls inside the header.
    const Bytes third = Framed(RtpPacket(0x5151, 5, {5, 5, 5, 5}));
    Bytes merged =
        rtptest::Concat({Framed(RtpPacket(0x5151, 3, {3})), Framed(RtpPacket(0x5151, 4, {4, 4}))});
    merged.insert(merged.end(), third.begin(), third.begin() + 7);
    Feed(b, c, merged);
    // The remaining 11 octets complete the third packet. The framer must have kept the first 7
    // from the read before.
    Feed(b, c, Bytes(third.begin() + 7, third.end()));
    // The count includes the two packets received earlier, so five means that all three of these
    // arrived.
    ASSERT_TRUE(b->WaitRtp(5));
    EXPECT_EQ((Bytes{3}), b->Rtp()[2].payload);
    EXPECT_EQ((Bytes{4, 4}), b->Rtp()[3].payload);
    EXPECT_EQ((Bytes{5, 5, 5, 5}), b->Rtp()[4].payload);
}

TEST_F(StreamSessionTest, AConnectionAcceptedBeforeDestinationsMakesSetDestinationsANoOp)
{
    Endpoint* a = Make("127.0.0.1:5000");
    Endpoint* b = Make("127.0.0.1:6000");
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->SetDestinations("127.0.0.1:6000"));
    Pump();
    // b has accepted a connection before being told where its peer is.
    ASSERT_TRUE(b->session.connected);
    RuxTransportConnection* accepted = b->session.rtpConnection;
    const int live = network.LiveConnections();
    bool connected = false;
    EXPECT_TRUE(b->SetDestinations("127.0.0.1:5000", {}, &connected));
    EXPECT_TRUE(connected);
    // The accepted connection comes from the signalled IP, so it is kept. The unchanged pointer
    // and connection count show that no second one was opened.
    EXPECT_EQ(accepted, b->session.rtpConnection);
    EXPECT_EQ(live, network.LiveConnections());
}

TEST_F(StreamSessionTest, DataOnAnUnknownConnectionIsDroppedWithAWarning)
{
    Endpoint* b = Make("127.0.0.1:6000");
    ASSERT_TRUE(b);
    LogCapture log("warning");
    // Any address that is not one of the session's connections will do. The same value is expected
    // back in the log line.
    RuxTransportConnection* stranger = reinterpret_cast<RuxTransportConnection*>(&log);
    Feed(b, stranger, Framed(RtpPacket(1, 1, {1})));
    char text[200];
    snprintf(text, sizeof text,
             "Data received for RTP session %p on transport connection %p that is neither RTP "
             "connection %p nor RTCP connection %p",
             static_cast<void*>(&b->session), static_cast<void*>(stranger), nullptr, nullptr);
    EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING, text));
    EXPECT_TRUE(b->Rtp().empty());
}

TEST_F(StreamSessionTest, AConnectionFromAnotherIpIsClosedAtSetDestinationsWhichConnectsOut)
{
    Endpoint* stranger = Make("127.0.0.9:5000");
    Endpoint* b = Make("127.0.0.1:6000");
    Endpoint* peer = Make("127.0.0.1:7000");
    ASSERT_TRUE(stranger && b && peer);
    ASSERT_TRUE(stranger->SetDestinations("127.0.0.1:6000"));
    Pump();
    ASSERT_TRUE(b->session.connected);
    RuxTransportConnection* accepted = b->session.rtpConnection;
    ASSERT_TRUE(b->SetDestinations("127.0.0.1:7000"));
    // The stranger's connection has been given up and the new one is still being set up, since
    // nothing has been pumped since the call.
    EXPECT_FALSE(b->session.connected);
    EXPECT_NE(accepted, b->session.rtpConnection);
    // The accepted connection that was closed counts as one filtered item.
    EXPECT_EQ(1u, RuxRtpSessionGetFilteredPacketCount(&b->session));
    AddressList remote(stream.get(), {});
    ASSERT_TRUE(RuxRtpSessionGetRemoteRtpAddresses(&b->session, remote.get()));
    EXPECT_EQ(7000, RuxSocketAddressGetPort(RuxTransportAddressGetAddress(
                        RuxVector_RuxTransportAddressAt(remote.get(), 0))));
    Pump();
    // Once destinations are set, another connection from the stranger is refused.
    ASSERT_TRUE(stranger->SetDestinations("127.0.0.1:6000"));
    Pump();
    // The refused second attempt takes the count from 1 to 3.
    EXPECT_EQ(3u, RuxRtpSessionGetFilteredPacketCount(&b->session));
    ASSERT_TRUE(b->Send(0x77, 1, {7}));
    Pump();
    ASSERT_TRUE(peer->WaitRtp(1));
    // The media reaches the signalled peer, so the stranger's attempts did not take over or
    // disturb the outgoing connection.
    EXPECT_EQ((Bytes{7}), peer->Rtp()[0].payload);
}
TEST(TcpSessionTest, APairRunsOverRealTcpOnLoopback)
{
    TestLoop loop;
    ASSERT_TRUE(loop.ok);
    RuxTcpTransport tcp;
    ASSERT_NE(RuxTcpTransportConstruct(&tcp, loop.Engine(), RuxAllocatorGetDefault()), nullptr);
    RuxTransport* transport = RuxTcpTransportGetTransport(&tcp);
    {
        // The inner scope destroys both endpoints before the transport is destructed below it.
        Endpoint a(transport, loop.Timers(), Endpoint::Options{});
        Endpoint b(transport, loop.Timers(), Endpoint::Options{});
        ASSERT_TRUE(a.ok && b.ok);
        // Only a is given destinations. b learns of its peer by accepting the connection, and
        // sends its answer over that.
        ASSERT_TRUE(a.SetDestinations(At(b.Port()), {At(b.Port(true))}));
        bool delivered = false;
        // The connection is set up in the background and an early packet may be refused, so the
        // result of Send is ignored and another is tried. At most 99 attempts of 50 ms each give
        // about 5 seconds.
        for (uint16_t seq = 1; seq < 100 && !delivered; ++seq)
        {
            a.Send(0x7C7C, seq, {1, 2, 3});
            delivered = b.WaitRtp(1, 50);
        }
        ASSERT_TRUE(delivered);
        EXPECT_EQ((Bytes{1, 2, 3}), b.Rtp()[0].payload);
        // The accepted connection carries the answer.
        ASSERT_TRUE(b.Send(0x8D8D, 1, {9}));
        ASSERT_TRUE(a.WaitRtp(1));
        EXPECT_EQ((Bytes{9}), a.Rtp()[0].payload);
    }
    RuxTcpTransportDestruct(&tcp);
}
}  // namespace
