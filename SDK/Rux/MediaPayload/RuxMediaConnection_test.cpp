/*
 * Exercises the media connection from negotiation to feedback on an in-memory network under a test
 * clock, without sockets or real waiting. A test builds a local description, hands it to an owner,
 * which creates the connection, and lets two sides apply each other's description. A stream then
 * sends RTP; the recorded datagrams are parsed byte by byte, while pumping the network delivers
 * them to the other owner. Time moves only when a test advances it, so rates, delays and
 * timestamps can be checked against worked figures. The clock must exist before the timer loop,
 * and the loop must outlive the owners.
 */
#include "RuxMediaConnection.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RuxLogCapture.h"
#include "RuxMediaConnectionOwner.h"
#include "RuxMediaPayloadTesting.h"
#include "RuxMemoryTransport.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxTimerLoop.h"
#include "RuxTsharkDissect.h"
#include "SrtpPlugIn.h"

using namespace mptest;

namespace
{
// The variable exists for its initializer, which registers the environment before main runs, as
// GoogleTest needs it ahead of RUN_ALL_TESTS. GoogleTest takes ownership of the object, so nothing
// deletes it here.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new MediaPayloadEnvironment);

// Each description also takes the next port for RTCP, so ports within a test have to be at least 2
// apart; most tests step by 10.
constexpr uint16_t kPortA = 5000;
constexpr uint16_t kPortB = 6000;

std::string At(uint16_t port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// A local description on the in-memory network: RTP at port, RTCP at port + 1, AVPF unless told
// otherwise, with the own extension headers offered.
class Local
{
public:
    Local(RuxMemoryTransport* transport, uint16_t port, RuxSourceType type, int32_t profile = 2,
          bool offerExtensions = true)
    {
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        RuxConnectionConstruct(&c_, 1, type, profile, allocator);
        for (int32_t component : {0, 1})
        {
            RuxComponent k;
            RuxComponentConstruct(&k, component, nullptr, allocator);
            RuxTransportAddress a;
            EXPECT_TRUE(transport->MakeAddress(At(port + component).c_str(), &a));
            RuxComponentAddAddress(&k, &a);
            RuxTransportAddressDestruct(&a);
            RuxConnectionAddComponent(&c_, &k);
            RuxComponentDestruct(&k);
        }
        if (offerExtensions)
        {
            EXPECT_TRUE(RuxMediaConnectionAddOwnExtensionHeaders(&c_, allocator));
        }
    }
    ~Local() { RuxConnectionDestruct(&c_); }
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;
    RuxConnection* get() { return &c_; }
    // Replaces the extension list with one entry.
    void SetExtensions(std::initializer_list<std::pair<const char*, uint32_t>> entries)
    {
        RuxVector_RuxExtensionHeader list;
        RuxVector_RuxExtensionHeaderConstructDefault(&list, RuxAllocatorGetDefault());
        // Entries go in as listed, with no check for repeats or bad IDs, so a test can offer the
        // same URI twice or an ID of 0 on purpose.
        for (const auto& [uri, id] : entries)
        {
            RuxExtensionHeader h;
            RuxExtensionHeaderConstruct(&h, uri, id, RuxAllocatorGetDefault());
            RuxVector_RuxExtensionHeaderPushBack(&list, &h);
            RuxExtensionHeaderDestruct(&h);
        }
        EXPECT_TRUE(RuxConnectionSetExtensionHeaders(&c_, &list));
        RuxVector_RuxExtensionHeaderDestruct(&list);
    }
    // Has to be called before the owner adds the description. Both components get the same
    // settings, so RTP and RTCP are protected alike. With encrypt false only HMAC-SHA-1 is set,
    // with a 160-bit key and an 80-bit tag, and no cipher is named.
    void AddSrtp(bool encrypt)
    {
        for (size_t i = 0; i < RuxVector_RuxComponentSize(&c_.components); ++i)
        {
            RuxComponent* k = RuxVector_RuxComponentAt(&c_.components, i);
            if (encrypt)
                RuxComponentSetEncryptionCStr(k, "AES", "CM", 128);
            RuxComponentSetAuthenticationCStr(k, "SHA-1", "HMAC", 160, 80);
        }
    }

private:
    RuxConnection c_;
};

// One RTP packet as it went on the wire, with its RFC 5285 elements.
struct WirePacket
{
    Bytes bytes;
    size_t headerLength = 0;
    bool extension = false;
    uint16_t profile = 0;
    Bytes block;  // extension body
    struct Element
    {
        uint8_t id;
        Bytes data;
    };
    std::vector<Element> elements;

    // Expects a complete, well-formed RTP packet, since offsets and lengths are taken from the
    // packet itself.
    explicit WirePacket(const std::string& wire) : bytes(wire.begin(), wire.end())
    {
        // The low four bits of the first byte count the CSRC entries of 4 bytes each, and bit 0x10
        // tells whether an extension follows. Without either, the header is 12 bytes long.
        const size_t cc = bytes[0] & 0x0F;
        headerLength = 12 + 4 * cc;
        extension = (bytes[0] & 0x10) != 0;
        if (!extension)
            return;
        profile = static_cast<uint16_t>(bytes[headerLength] << 8 | bytes[headerLength + 1]);
        // The length field counts 32-bit words and leaves out the extension's own 4-byte header. A
        // value of 3 means a 12-byte body, so a header without CSRCs grows from 12 to 28 bytes.
        const size_t words = bytes[headerLength + 2] << 8 | bytes[headerLength + 3];
        block.assign(bytes.begin() + headerLength + 4,
                     bytes.begin() + headerLength + 4 + 4 * words);
        headerLength += 4 + 4 * words;
        for (size_t i = 0; i < block.size();)
        {
            const uint8_t id = block[i] >> 4;
            // ID 0 is a single padding byte without a length, so the walk moves on by one byte
            // only.
            if (id == 0)
            {
                ++i;
                continue;
            }
            // The low four bits hold the data length minus one. The byte 0x66 announces ID 6 with
            // 7 bytes of data, and the next element starts 8 bytes further on.
            const size_t length = (block[i] & 0x0F) + 1u;
            elements.push_back({id, Bytes(block.begin() + i + 1, block.begin() + i + 1 + length)});
            i += 1 + length;
        }
    }
    // Answers the first element with that ID, or null. The pointer refers into this packet's
    // vector and is good only as long as the packet lives.
    const Element* Find(uint8_t id) const
    {
        for (const Element& e : elements)
            if (e.id == id)
                return &e;
        return nullptr;
    }
};

// Reads the 3-byte session sequence in network byte order.
uint32_t Uint24(const Bytes& b)
{
    return static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
}

// The casts come before the shifts because a byte is promoted to int, where shifting a value of
// 128 or more by 24 would leave the range. For TFRC data the offset is 3, behind the 3-byte RTT.
uint32_t Uint32(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// Two owners on an in-memory network under the test clock; the RTCP timers run on a timer loop.
class MediaConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(
            RuxTimerLoopConstruct(&loop_, "MediaConnectionTest", 0, 1, RuxAllocatorGetDefault()),
            nullptr);
        // Set only once the loop exists, so that TearDown, which runs after a failed SetUp too,
        // does not destruct a loop that was never constructed.
        loopOk_ = true;
        // The plug-in pointer is read here, so a derived fixture that wants SRTP has to set it
        // before calling this SetUp.
        a = std::make_unique<MediaOwner>("A", Timers(), crypto);
        b = std::make_unique<MediaOwner>("B", Timers(), crypto);
    }
    void TearDown() override
    {
        // The owners go first because their timers belong to the timer manager inside the loop.
        a.reset();
        b.reset();
        if (loopOk_)
            RuxTimerLoopDestruct(&loop_);
    }
    RuxTimerManager* Timers() { return RuxTimerLoopGetTimerManager(&loop_); }

    // Each side applies the other's local description.
    void Connect(RuxMediaConnection* x, RuxMediaConnection* y)
    {
        RuxConnection cx;
        RuxConnection cy;
        // Both descriptions are fetched before either side is changed, so each side is given what
        // the other offered and not something already altered by the exchange.
        ASSERT_TRUE(RuxMediaConnectionGetLocalConnection(x, &cx));
        ASSERT_TRUE(RuxMediaConnectionGetLocalConnection(y, &cy));
        EXPECT_TRUE(RuxMediaConnectionSetRemoteConnection(x, &cy, true));
        EXPECT_TRUE(RuxMediaConnectionSetRemoteConnection(y, &cx, true));
        RuxConnectionDestruct(&cx);
        RuxConnectionDestruct(&cy);
    }

    // Moves time in 1 ms steps, letting the timer loop run and the network deliver; every
    // `sendEvery` ms `send` runs first.
    void Run(uint32_t ms, uint32_t sendEvery, const std::function<void()>& send)
    {
        for (uint32_t t = 0; t < ms; ++t)
        {
            // The send comes before the clock moves, so the first one is at t = 0. Run(300, 20,
            // ...) sends at 0, 20 and so on up to 280, which makes 15 calls. With sendEvery 0 the
            // function is not called and may be empty.
            if (sendEvery && t % sendEvery == 0)
                send();
            clock.AdvanceMilliseconds(1);
            // The timers due in this millisecond have to finish before the network is pumped, or
            // what they send could slip into a later step and make the figures depend on thread
            // timing.
            ASSERT_TRUE(clock.WaitForIdle(1));
            network.Pump();
        }
    }

    // Selects by destination in the order of sending. Datagrams are recorded when sent, so this
    // works before the network has been pumped, and since RTCP has its own port the result for an
    // RTP port holds RTP alone.
    std::vector<Bytes> SentTo(uint16_t port)
    {
        std::vector<Bytes> out;
        for (const auto& s : network.SentMessages())
            if (s.to == At(port))
                out.emplace_back(s.bytes.begin(), s.bytes.end());
        return out;
    }

    // Declared first and therefore destroyed last, after everything that reads the time.
    RuxTestClock clock;  // before the timer loop starts
    // Null means plain RTP; the SRTP fixture fills it in.
    RuxCryptoPlugIn* crypto = nullptr;
    RuxMemoryNetwork network{7};
    RuxMemoryTransport udp{&network, "UDP", false};
    RuxTimerLoop loop_;
    bool loopOk_ = false;
    std::unique_ptr<MediaOwner> a;
    std::unique_ptr<MediaOwner> b;
};

// A sender of one stream: header fields advance per packet.
class Stream
{
public:
    // The connection and the ABA object are borrowed, so the stream has to go before the owner
    // that holds them.
    Stream(RuxMediaConnection* mc, RuxAba* aba, uint32_t ssrc) : mc_(mc), aba_(aba)
    {
        RuxRtpHeaderConstruct(&header_, RuxAllocatorGetDefault());
        header_.ssrc = ssrc;
        header_.payloadType = 96;
        header_.sequenceNumber = 100;
    }
    ~Stream() { RuxRtpHeaderDestruct(&header_); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    size_t Send(size_t payloadBytes, const RuxDataBuffer* extension = nullptr)
    {
        // The low byte of the sequence number seeds the pattern, so consecutive packets of equal
        // size differ in content.
        rtptest::Buffer payload(
            Pattern(payloadBytes, static_cast<uint8_t>(header_.sequenceNumber)));
        const size_t n = RuxMediaConnectionSendRtp(mc_, &header_, extension, payload.get(),
                                                   RUX_TIME_INFINITE, -1, aba_, nullptr);
        // The header moves on even when the send answered 0, so a refused packet leaves a gap in
        // the stream's sequence numbers.
        ++header_.sequenceNumber;
        header_.timestamp += 1800;
        return n;
    }
    RuxRtpHeader* header() { return &header_; }

private:
    RuxMediaConnection* mc_;
    RuxAba* aba_;
    RuxRtpHeader header_;
};

// ---- Construction and negotiation ----

TEST_F(MediaConnectionTest, ConstructionRegistersHandlersForKnownUrisAndRefusesIdsZeroAndFifteen)
{
    struct Case
    {
        const char* uri;
        uint32_t id;
        bool constructs;
        RuxRtpExtensionHeaderHandler handler;  // registered at id when constructed
    };
    // Letter case does not matter.
    std::string upperEnergy = RuxEnergyExtensionGetUri();
    for (char& ch : upperEnergy) ch = static_cast<char>(toupper(ch));
    // IDs 1 to 14 are usable in the one-byte form: 0 marks padding and 15 is reserved. A known URI
    // with either of these makes the construction fail, while an unknown URI is not looked at
    // further, so its ID 0 does no harm.
    const Case cases[] = {
        {RuxTfrcExtensionGetUri(), 3, true, RuxTfrcExtensionHeaderReceive},
        {RuxSessionSequenceExtensionGetUri(), 14, true, RuxSessionSequenceExtensionHeaderReceive},
        {upperEnergy.c_str(), 1, true, RuxEnergyExtensionReceive},
        {RuxTfrcExtensionGetUri(), 0, false, nullptr},
        {RuxSessionSequenceExtensionGetUri(), 15, false, nullptr},
        {"urn:ietf:params:rtp-hdrext:toffset", 0, true, nullptr},  // unknown URIs are skipped
    };
    uint16_t port = 7000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.uri) + " " + std::to_string(c.id));
        // The port moves on before it is used, so the cases run on 7002, 7004 and so on up to
        // 7012.
        Local local(&udp, port += 2, RUX_SOURCETYPE_AUDIO);
        local.SetExtensions({{c.uri, c.id}});
        RuxMediaConnection* mc = a->Add(local.get());
        ASSERT_EQ(c.constructs, mc != nullptr);
        if (!mc)
            continue;
        // Walks the whole table, not just the expected slot, so a handler registered in a wrong
        // place shows up too. The slot for ID n is n - 1.
        for (uint8_t id = 1; id <= 14; ++id)
        {
            const bool here = id == c.id && c.id != 0;
            EXPECT_EQ(here ? c.handler : nullptr, mc->extensionHandlers.entries[id - 1].handler)
                << int(id);
        }
        // The own IDs come from the remote side only.
        for (uint32_t p = 0; p < 3; ++p) EXPECT_FALSE(RuxMediaConnectionHasExtensionHeader(mc, p));
    }
    // A refused construction left nothing open: the same ports construct again.
    Local again(&udp, 7008, RUX_SOURCETYPE_AUDIO);
    // Port 7008 belonged to the fourth case, TFRC with ID 0, which was refused. Constructing there
    // again works only if the refused attempt gave up its transports.
    EXPECT_NE(a->Add(again.get()), nullptr);
}

// Counts the allocations of one successful construction, then repeats it once for each of them
// with just that one failing.
TEST_F(MediaConnectionTest, ConstructionUndoesItsStepsWhenAnAllocationFails)
{
    RuxTestAllocator allocator;
    Local local(&udp, kPortA, RUX_SOURCETYPE_AUDIO);
    RuxRtpSessionCallbacks cb;
    RuxRtpSessionCallbacksConstruct(&cb, 1, nullptr, nullptr, nullptr, nullptr, nullptr, Timers(),
                                    RuxTimeFromMilliseconds(100), 8000, nullptr, allocator.get());
    int owner = 0;
    RuxMediaConnection mc;
    auto construct = [&]
    {
        return RuxMediaConnectionConstruct(&mc, &cb, local.get(), "c", "n", 1, nullptr, nullptr,
                                           &owner, allocator.get()) != nullptr;
    };
    // Drops what the callbacks allocated, so the count covers the construction alone.
    allocator.clearRecord();
    ASSERT_TRUE(construct());
    const size_t allocations = allocator.sizes().size();
    RuxMediaConnectionDestruct(&mc);
    ASSERT_GT(allocations, 0u);
    size_t refused = 0;
    for (size_t k = 1; k <= allocations; ++k)
    {
        SCOPED_TRACE(k);
        allocator.failOnce(static_cast<long>(k));
        // Either outcome is accepted, because a failed allocation may be one that the construction
        // can do without. What counts is that nothing stays allocated and nothing is freed wrongly
        // afterwards.
        if (construct())
            RuxMediaConnectionDestruct(&mc);
        else
            ++refused;
        EXPECT_EQ(0u, allocator.liveBlocks());
        EXPECT_EQ(0u, allocator.badFrees());
    }
    // Without a single refusal the loop would have proved nothing about undoing steps.
    EXPECT_GT(refused, 0u);
}

TEST_F(MediaConnectionTest, OwnIdsBandwidthFloorAndEnableLogging)
{
    Local local(&udp, kPortA, RUX_SOURCETYPE_VIDEO);
    RuxMediaConnection* mc = a->Add(local.get());
    ASSERT_TRUE(mc);

    ASSERT_TRUE(RuxMediaConnectionSetExtensionHeaderId(mc, 0, 9));
    struct IdCase
    {
        uint32_t position;
        uint32_t id;
    };
    // Position 3 lies outside the three own elements, and the IDs 0, 15 and 200 lie outside 1 to
    // 14. Each refusal has to leave the 9 set before as it was. The value 15 is what an unset or
    // unknown position answers.
    for (const IdCase& c : {IdCase{3, 5}, IdCase{0, 0}, IdCase{0, 15}, IdCase{0, 200}})
    {
        EXPECT_FALSE(RuxMediaConnectionSetExtensionHeaderId(mc, c.position, c.id));
        EXPECT_EQ(9u, RuxMediaConnectionGetExtensionHeaderId(mc, 0));
        EXPECT_EQ(15u, RuxMediaConnectionGetExtensionHeaderId(mc, 1));
        EXPECT_EQ(15u, RuxMediaConnectionGetExtensionHeaderId(mc, 2));
        EXPECT_EQ(15u, RuxMediaConnectionGetExtensionHeaderId(mc, 3));
    }
    EXPECT_TRUE(RuxMediaConnectionHasExtensionHeader(mc, 0));
    EXPECT_FALSE(RuxMediaConnectionHasExtensionHeader(mc, 3));

    RuxRtpSession* s = RuxMediaConnectionGetRtpSession(mc);
    EXPECT_EQ(25000u, RuxRtpSessionGetSessionBandwidth(s));
    // Values below 10000 are raised to that floor instead of being refused: 9999 becomes 10000,
    // while 10001 passes unchanged.
    for (auto [given, set] : {std::pair<uint64_t, uint64_t>{0, 10000},
                              {9999, 10000},
                              {10001, 10001},
                              {2000000, 2000000}})
    {
        EXPECT_TRUE(RuxMediaConnectionSetSessionBandwidth(mc, given));
        EXPECT_EQ(set, RuxRtpSessionGetSessionBandwidth(s)) << given;
    }

    LogCapture log("debug");
    const std::string enabled = "video connection to unknown has been enabled";
    const std::string disabled = "video connection to unknown has been disabled";
    // A new connection starts out disabled, so this changes nothing and must not log. The doubled
    // calls below check the same thing: only a real change of state writes a line.
    RuxMediaConnectionDisable(mc);
    EXPECT_EQ(0u, log.Count(RUX_LOG_DEBUG, disabled));
    RuxMediaConnectionEnable(mc);
    RuxMediaConnectionEnable(mc);
    EXPECT_TRUE(RuxMediaConnectionIsEnabled(mc));
    EXPECT_EQ(1u, log.Count(RUX_LOG_DEBUG, enabled));
    RuxMediaConnectionDisable(mc);
    RuxMediaConnectionDisable(mc);
    EXPECT_FALSE(RuxMediaConnectionIsEnabled(mc));
    EXPECT_EQ(1u, log.Count(RUX_LOG_DEBUG, disabled));

    // Once destinations are known the log names the peer.
    Local remote(&udp, kPortB, RUX_SOURCETYPE_VIDEO);
    ASSERT_TRUE(RuxMediaConnectionSetRemoteConnection(mc, remote.get(), false));
    EXPECT_TRUE(mc->destinationsSet.load());
    RuxMediaConnectionEnable(mc);
    EXPECT_EQ(1u, log.Count(RUX_LOG_DEBUG, "video connection to 127.0.0.1:6000 has been enabled"));
    // Stopping an enabled connection disables it as well, but the log says stopped and not
    // disabled.
    RuxMediaConnectionStop(mc);
    EXPECT_FALSE(RuxMediaConnectionIsEnabled(mc));
    EXPECT_EQ(1u, log.Count(RUX_LOG_DEBUG, "video connection to 127.0.0.1:6000 has been stopped"));
}

TEST_F(MediaConnectionTest, RemoteSideSetsOwnIdsUnderAvpfOnly)
{
    struct Case
    {
        int32_t remoteProfile;
        uint32_t expected[3];
    };
    // The remote's energy entry sets position 2 even for video.
    const Case cases[] = {{2, {3, 4, 9}}, {1, {15, 15, 15}}};
    uint16_t port = kPortA;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.remoteProfile);
        Local local(&udp, port += 10, RUX_SOURCETYPE_VIDEO);
        RuxMediaConnection* mc = a->Add(local.get());
        ASSERT_TRUE(mc);
        Local remote(&udp, kPortB, RUX_SOURCETYPE_VIDEO, c.remoteProfile);
        remote.SetExtensions({{RuxEnergyExtensionGetUri(), 9},
                              {"urn:ietf:params:rtp-hdrext:toffset", 2},
                              {RuxTfrcExtensionGetUri(), 3},
                              {RuxSessionSequenceExtensionGetUri(), 4},
                              {RuxSessionSequenceExtensionGetUri(), 0}});  // ignored
        ASSERT_TRUE(RuxMediaConnectionSetRemoteConnection(mc, remote.get(), true));
        for (uint32_t p = 0; p < 3; ++p)
            EXPECT_EQ(c.expected[p], RuxMediaConnectionGetExtensionHeaderId(mc, p)) << p;
        // The description is kept as it came, the unknown URI and the ignored entry included; only
        // the own IDs are drawn from it.
        RuxConnection copy;
        ASSERT_TRUE(RuxMediaConnectionGetRemoteConnection(mc, &copy));
        EXPECT_TRUE(RuxConnectionEqual(&copy, remote.get()));
        RuxConnectionDestruct(&copy);
    }
}

TEST_F(MediaConnectionTest, RemoteWithoutAComponentIsRefusedWithoutTouchingDestinations)
{
    Local local(&udp, kPortA, RUX_SOURCETYPE_AUDIO);
    RuxMediaConnection* mc = a->Add(local.get());
    ASSERT_TRUE(mc);
    RuxConnection remote;
    // Has the right type and profile but no components, hence no address to send to.
    RuxConnectionConstruct(&remote, 1, RUX_SOURCETYPE_AUDIO, 2, RuxAllocatorGetDefault());
    EXPECT_FALSE(RuxMediaConnectionSetRemoteConnection(mc, &remote, true));
    EXPECT_FALSE(mc->destinationsSet.load());
    RuxConnection out;
    // Null also means that out was not constructed, so it is not destructed below.
    EXPECT_EQ(nullptr, RuxMediaConnectionGetRemoteConnection(mc, &out));
    RuxConnectionDestruct(&remote);
}

// ---- Answers to a remote offer ----

TEST_F(MediaConnectionTest, AnswerKeepsTheOwnExtensionUrisWithTheRemoteIdsAndMirroredDirections)
{
    struct Entry
    {
        std::string uri;
        uint32_t id;
        uint32_t direction;
    };
    // An upper-case URI shows two things at once: the match ignores letter case, and the answer
    // repeats the spelling of the offer.
    std::string upperTfrc = RuxTfrcExtensionGetUri();
    for (char& ch : upperTfrc) ch = static_cast<char>(toupper(ch));
    const std::vector<Entry> offer = {
        {RuxEnergyExtensionGetUri(), 9, RUX_EXTENSIONHEADERDIRECTION_RECVONLY},
        {"urn:ietf:params:rtp-hdrext:toffset", 2, RUX_EXTENSIONHEADERDIRECTION_SENDRECV},
        {upperTfrc, 3, RUX_EXTENSIONHEADERDIRECTION_SENDONLY},
        {RuxSessionSequenceExtensionGetUri(), 4, RUX_EXTENSIONHEADERDIRECTION_SENDRECV}};
    struct Case
    {
        RuxSourceType type;
        std::vector<Entry> answer;
    };
    // Video leaves out the energy element, audio keeps it, and the unknown URI is dropped for
    // both. Directions are turned to this side's view: SENDONLY becomes RECVONLY and the reverse,
    // while SENDRECV stays.
    const Case cases[] = {
        {RUX_SOURCETYPE_VIDEO,
         {{upperTfrc, 3, RUX_EXTENSIONHEADERDIRECTION_RECVONLY},
          {RuxSessionSequenceExtensionGetUri(), 4, RUX_EXTENSIONHEADERDIRECTION_SENDRECV}}},
        {RUX_SOURCETYPE_AUDIO,
         {{RuxEnergyExtensionGetUri(), 9, RUX_EXTENSIONHEADERDIRECTION_SENDONLY},
          {upperTfrc, 3, RUX_EXTENSIONHEADERDIRECTION_RECVONLY},
          {RuxSessionSequenceExtensionGetUri(), 4, RUX_EXTENSIONHEADERDIRECTION_SENDRECV}}}};
    uint16_t port = kPortA;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        Local local(&udp, port += 10, c.type);
        RuxMediaConnection* mc = a->Add(local.get());
        ASSERT_TRUE(mc);
        Local remote(&udp, kPortB, c.type, 2, false);
        RuxVector_RuxExtensionHeader list;
        RuxVector_RuxExtensionHeaderConstructDefault(&list, RuxAllocatorGetDefault());
        for (const Entry& e : offer)
        {
            RuxExtensionHeader h;
            RuxExtensionHeaderConstruct(&h, e.uri.c_str(), e.id, RuxAllocatorGetDefault());
            RuxExtensionHeaderSetDirection(&h, e.direction);
            RuxVector_RuxExtensionHeaderPushBack(&list, &h);
            RuxExtensionHeaderDestruct(&h);
        }
        RuxConnectionSetExtensionHeaders(remote.get(), &list);
        RuxVector_RuxExtensionHeaderDestruct(&list);
        ASSERT_TRUE(RuxMediaConnectionAnswerExtensionHeaders(mc, remote.get()));
        // The answer is written into the connection's local description, and this pointer refers
        // to the list inside it. It is fetched anew after the second answer below for that reason.
        const RuxVector_RuxExtensionHeader* answer =
            RuxConnectionGetExtensionHeaders(&mc->localConnection);
        ASSERT_TRUE(answer);
        ASSERT_EQ(c.answer.size(), RuxVector_RuxExtensionHeaderSize(answer));
        for (size_t i = 0; i < c.answer.size(); ++i)
        {
            const RuxExtensionHeader* h = RuxVector_RuxExtensionHeaderAtConst(answer, i);
            EXPECT_EQ(c.answer[i].uri, RuxExtensionHeaderGetUriCStr(h));
            EXPECT_EQ(c.answer[i].id, RuxExtensionHeaderGetId(h));
            EXPECT_EQ(c.answer[i].direction, RuxExtensionHeaderGetDirection(h));
        }
        // An offer without extension headers is answered with none.
        Local bare(&udp, kPortB, c.type, 2, false);
        ASSERT_TRUE(RuxMediaConnectionAnswerExtensionHeaders(mc, bare.get()));
        answer = RuxConnectionGetExtensionHeaders(&mc->localConnection);
        ASSERT_TRUE(answer);
        // Applied to the same connection as before, so this also shows that a new answer replaces
        // the earlier list instead of adding to it.
        EXPECT_EQ(0u, RuxVector_RuxExtensionHeaderSize(answer));
    }
}

// A media list of (name, feedback message names) at 90 kHz, one channel.
void SetMedia(RuxConnection* c, std::vector<std::pair<const char*, std::vector<const char*>>> media)
{
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxVector_RuxMedia list;
    RuxVector_RuxMediaConstructDefault(&list, allocator);
    // Payload types are handed out from 96 upwards in list order, so the same name can have
    // different numbers on the two sides.
    int32_t pt = 96;
    for (const auto& [name, messages] : media)
    {
        RuxMedia m;
        RuxMediaConstruct(&m, pt++, name, allocator);
        RuxMediaSetClockRate(&m, 90000);
        RuxMediaSetChannels(&m, 1);
        RuxVector_RuxFeedbackMessage fb;
        RuxVector_RuxFeedbackMessageConstructDefault(&fb, allocator);
        for (const char* n : messages)
        {
            RuxFeedbackMessage f;
            RuxFeedbackMessageConstruct(&f, n, allocator);
            RuxVector_RuxFeedbackMessagePushBack(&fb, &f);
            RuxFeedbackMessageDestruct(&f);
        }
        RuxMediaSetFeedbackMessages(&m, &fb);
        RuxVector_RuxFeedbackMessageDestruct(&fb);
        RuxVector_RuxMediaPushBack(&list, &m);
        RuxMediaDestruct(&m);
    }
    RuxConnectionSetMediaList(c, &list);
    RuxVector_RuxMediaDestruct(&list);
}

std::vector<std::string> Names(const RuxVector_RuxFeedbackMessage* list)
{
    std::vector<std::string> out;
    // A null list gives an empty result, so a missing list and an empty one compare alike.
    for (size_t i = 0; list && i < RuxVector_RuxFeedbackMessageSize(list); ++i)
        out.push_back(RuxFeedbackMessageGetNameCStr(RuxVector_RuxFeedbackMessageAtConst(list, i)));
    return out;
}

TEST_F(MediaConnectionTest, AnswerRestrictsTheRemoteFeedbackToWhatThisSideOffers)
{
    typedef std::vector<std::string> V;
    for (int32_t remoteProfile : {2, 1})
    {
        SCOPED_TRACE(remoteProfile);
        // The profile spreads the ports: 5020 for profile 2 and 5010 for profile 1, as both
        // connections stay with the same owner.
        Local local(&udp, kPortA + remoteProfile * 10, RUX_SOURCETYPE_VIDEO);
        SetMedia(local.get(), {{"H264", {}}, {"VP8", {}}, {"H264-SVC", {}}});
        RuxMediaConnection* mc = a->Add(local.get());
        ASSERT_TRUE(mc);
        Local remote(&udp, kPortB, RUX_SOURCETYPE_VIDEO, remoteProfile);
        // The order differs from the local list, so a match by position would give wrong results.
        // The entry goog-remb is not in the expected answer, and neither is the nack offered for
        // VP8.
        SetMedia(
            remote.get(),
            {{"VP8", {"nack"}}, {"h264", {"ccm fir"}}, {"H264", {"goog-remb", "ccm fir", "nack"}}});
        RuxVector_RuxFeedbackMessage connectionLevel;
        RuxVector_RuxFeedbackMessageConstructDefault(&connectionLevel, RuxAllocatorGetDefault());
        RuxFeedbackMessage albr;
        RuxFeedbackMessageConstruct(&albr, "albr", RuxAllocatorGetDefault());
        RuxVector_RuxFeedbackMessagePushBack(&connectionLevel, &albr);
        RuxFeedbackMessageDestruct(&albr);
        RuxConnectionSetFeedbackMessages(remote.get(), &connectionLevel);
        RuxVector_RuxFeedbackMessageDestruct(&connectionLevel);

        ASSERT_TRUE(RuxMediaConnectionAnswerFeedbackMessages(mc, remote.get()));
        const RuxVector_RuxMedia* media = RuxConnectionGetMediaListConst(&mc->localConnection);
        // Media match by exact name: "h264" is no H264, and H264-SVC was not offered.
        EXPECT_EQ((V{"ccm fir", "nack"}),
                  Names(RuxMediaGetFeedbackMessagesConst(RuxVector_RuxMediaAtConst(media, 0))));
        EXPECT_EQ(V{},
                  Names(RuxMediaGetFeedbackMessagesConst(RuxVector_RuxMediaAtConst(media, 1))));
        EXPECT_EQ(V{},
                  Names(RuxMediaGetFeedbackMessagesConst(RuxVector_RuxMediaAtConst(media, 2))));
        const RuxVector_RuxFeedbackMessage* own =
            RuxConnectionGetFeedbackMessages(&mc->localConnection);
        // The media entries come out the same for both profiles; only the connection-level albr
        // depends on profile 2.
        if (remoteProfile == 2)
        {
            ASSERT_EQ(V{"albr"}, Names(own));
            const RuxFeedbackMessage* m = RuxVector_RuxFeedbackMessageAtConst(own, 0);
            // The cast is needed only because the getter takes a non-const message; nothing is
            // changed through it.
            const RuxVector_RuxProperty* params =
                RuxFeedbackMessageGetParams(const_cast<RuxFeedbackMessage*>(m));
            ASSERT_EQ(1u, RuxVector_RuxPropertySize(params));
        }
        else
        {
            EXPECT_EQ(V{}, Names(own));
        }
    }
}

// ---- Send path ----

TEST_F(MediaConnectionTest, SendPathBuildsTheExtensionBlockAndAnswersTheWireSize)
{
    struct Case
    {
        const char* name;
        bool negotiate;
        bool energy;          // the caller's energy element in front
        size_t blockBytes;    // 0: no extension at all
        size_t elementBytes;  // before padding
        std::vector<uint8_t> ids;
    };
    // TFRC takes 1 + 7 bytes and the session sequence 1 + 3, so both fill 12 bytes exactly. The
    // energy element takes 1 + 1: alone it is padded from 2 to 4 bytes, and in front of the others
    // the 14 bytes are padded to 16.
    const Case cases[] = {
        {"nothing negotiated", false, false, 0, 0, {}},
        {"caller element only", false, true, 4, 2, {8}},
        {"TFRC and session sequence", true, false, 12, 12, {6, 7}},
        {"energy in front", true, true, 16, 14, {8, 6, 7}},
    };
    uint16_t port = kPortA;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Local local(&udp, port += 10, RUX_SOURCETYPE_AUDIO);
        // A remote without extension headers leaves the own IDs unset, which is how a case turns
        // the own elements off.
        Local remote(&udp, kPortB, RUX_SOURCETYPE_AUDIO, 2, c.negotiate);
        RuxMediaConnection* mc = a->Add(local.get());
        ASSERT_TRUE(mc);
        ASSERT_TRUE(RuxMediaConnectionSetRemoteConnection(mc, remote.get(), false));

        RuxRtpExtensionHeader caller;
        RuxRtpExtensionHeaderConstruct(&caller, 0, RuxAllocatorGetDefault());
        if (c.energy)
        {
            RuxEnergyExtension energy;
            RuxEnergyExtensionConstruct(&energy);
            RuxEnergyExtensionSet(&energy, -20, 1);
            // The energy ID 8 is picked by the test, apart from the 6 and 7 that the own elements
            // use here.
            ASSERT_TRUE(RuxEnergyExtensionAdd(&energy, &caller, 8));
        }
        const RuxDataBuffer* extension = c.energy ? &caller.buffer : nullptr;
        Stream stream(mc, a->aba(), 0x01020304);

        // The dummy layout first, on a copy of the header the stream will send.
        RuxRtpHeader dummy;
        // Copied before the send, because the stream moves its header on afterwards.
        RuxRtpHeaderConstructCopy(&dummy, stream.header());
        ASSERT_TRUE(RuxMediaConnectionAddDummyExtensionHeaders(mc, &dummy, extension));

        // RTCP may be sent meanwhile from the timer thread: look at RTP alone.
        const size_t before = SentTo(kPortB).size();
        const size_t sent = stream.Send(100, extension);
        const auto rtp = SentTo(kPortB);
        ASSERT_EQ(before + 1, rtp.size());
        const WirePacket wire(std::string(rtp.back().begin(), rtp.back().end()));
        // Payload, fixed header, extension with its 4-byte header, and 28 bytes for IP and UDP.
        // With the energy element in front this is 100 + 12 + 20 + 28 = 160.
        EXPECT_EQ(100 + 12 + (c.blockBytes ? 4 + c.blockBytes : 0) + 28, sent);
        EXPECT_EQ(wire.bytes.size() + 28, sent);
        EXPECT_EQ(c.blockBytes != 0, wire.extension);
        EXPECT_EQ(c.blockBytes, wire.block.size());
        std::vector<uint8_t> ids;
        for (const auto& e : wire.elements) ids.push_back(e.id);
        EXPECT_EQ(c.ids, ids);
        // Padding only at the end, in zero bytes.
        for (size_t i = c.elementBytes; i < wire.block.size(); ++i) EXPECT_EQ(0, wire.block[i]);
        if (const auto* tfrc = wire.Find(6))
        {
            EXPECT_EQ(7u, tfrc->data.size());
            // Can be compared exactly because the test clock stands still between the send and
            // this check. The timestamp follows the 3-byte RTT.
            EXPECT_EQ(static_cast<uint32_t>(clock.Now() / 1000), Uint32(tfrc->data, 3));
        }
        if (const auto* ssq = wire.Find(7))
        {
            EXPECT_EQ(3u, ssq->data.size());
        }

        // The dummy header has the same size and element layout, with zero values.
        EXPECT_EQ(wire.headerLength, RuxRtpHeaderGetLength(&dummy));
        Bytes dummyWire(RuxRtpHeaderGetLength(&dummy));
        RuxRtpHeaderWrite(&dummy, dummyWire.data());
        const WirePacket dummyPacket(std::string(dummyWire.begin(), dummyWire.end()));
        // Has to stop the test on a mismatch, since the loop below uses one index for both lists.
        ASSERT_EQ(wire.elements.size(), dummyPacket.elements.size());
        for (size_t i = 0; i < wire.elements.size(); ++i)
        {
            EXPECT_EQ(wire.elements[i].id, dummyPacket.elements[i].id);
            EXPECT_EQ(wire.elements[i].data.size(), dummyPacket.elements[i].data.size());
            // ID 8 came from the caller and is copied with its value, so only the own elements
            // have to be zero in the dummy header.
            if (wire.elements[i].id != 8)
            {
                EXPECT_EQ(Bytes(wire.elements[i].data.size(), 0), dummyPacket.elements[i].data);
            }
        }
        // The caller's header is not changed by a send.
        EXPECT_FALSE(stream.header()->extension);
        RuxRtpHeaderDestruct(&dummy);
        RuxRtpExtensionHeaderDestruct(&caller);

        RuxMediaConnectionStats stats;
        RuxMediaConnectionStatsConstruct(&stats);
        RuxMediaConnectionGetStats(mc, &stats);
        // The dummy call is not a send and must not show up in the counter.
        EXPECT_EQ(1u, stats.packetsSent);
        // A single packet reads as its own size in bits, for example 1280 for 160 bytes.
        EXPECT_EQ(8 * sent, stats.sendBitRate);
        EXPECT_EQ(100000u, stats.rtt);
        RuxMediaConnectionStatsDestruct(&stats);
    }
}

// The session sequence belongs to the owner's ABA object and not to a connection, so video and
// audio draw from one series.
TEST_F(MediaConnectionTest, ConnectionsOfOneOwnerSendingAlternatelyTakeConsecutiveSequenceNumbers)
{
    Local videoA(&udp, kPortA, RUX_SOURCETYPE_VIDEO);
    Local audioA(&udp, kPortA + 10, RUX_SOURCETYPE_AUDIO);
    Local videoB(&udp, kPortB, RUX_SOURCETYPE_VIDEO);
    Local audioB(&udp, kPortB + 10, RUX_SOURCETYPE_AUDIO);
    RuxMediaConnection* va = a->Add(videoA.get());
    RuxMediaConnection* aa = a->Add(audioA.get());
    RuxMediaConnection* vb = b->Add(videoB.get());
    RuxMediaConnection* ab = b->Add(audioB.get());
    ASSERT_TRUE(va && aa && vb && ab);
    Connect(va, vb);
    Connect(aa, ab);
    Stream video(va, a->aba(), 0x1111);
    Stream audio(aa, a->aba(), 0x2222);
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_NE(0u, video.Send(50));
        ASSERT_NE(0u, audio.Send(20));
    }
    std::vector<uint32_t> sequence;
    for (const auto& s : network.SentMessages())
    {
        // Only RTP to B is kept. RTCP goes to the odd ports next to these and carries no such
        // element.
        if (s.to != At(kPortB) && s.to != At(kPortB + 10))
            continue;
        const WirePacket wire(s.bytes);
        const auto* ssq = wire.Find(7);
        ASSERT_TRUE(ssq);
        sequence.push_back(Uint24(ssq->data));
    }
    // The first number is 1, and neither connecting nor the RTCP timers use any up.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5, 6}), sequence);

    // The receiving owner parses what arrived through the connections' handler tables.
    network.Pump();
    std::vector<uint32_t> received;
    for (const auto& r : b->ReceivedPackets())
    {
        EXPECT_TRUE(r.hasTfrc);
        received.push_back(r.sessionSequence);
    }
    EXPECT_EQ(sequence, received);
    RuxMediaConnectionStats stats;
    RuxMediaConnectionStatsConstruct(&stats);
    RuxMediaConnectionGetStats(vb, &stats);
    // Only the three video packets; the audio packets were counted by the other connection of B.
    EXPECT_EQ(3u, stats.packetsReceived);
    RuxMediaConnectionStatsDestruct(&stats);
}

TEST_F(MediaConnectionTest, FirIsStartedOnceAndBitRatesCountBytes)
{
    Local la(&udp, kPortA, RUX_SOURCETYPE_VIDEO);
    Local lb(&udp, kPortB, RUX_SOURCETYPE_VIDEO);
    RuxMediaConnection* ma = a->Add(la.get());
    RuxMediaConnection* mb = b->Add(lb.get());
    ASSERT_TRUE(ma && mb);
    Connect(ma, mb);
    Stream stream(ma, a->aba(), 0xCAFE);
    // One packet is delivered first, so B has received from this source before a FIR is asked for,
    // and the receive rate below has exactly one packet to show.
    ASSERT_NE(0u, stream.Send(10));
    network.Pump();

    LogCapture log("debug");
    EXPECT_TRUE(RuxMediaConnectionSendFir(mb, 0xCAFE));
    EXPECT_TRUE(RuxMediaConnectionIsFirOutstanding(mb, 0xCAFE));
    // The second request answers true although nothing new is started. The log tells the two
    // apart: one line about sending and one about a request already under way.
    EXPECT_TRUE(RuxMediaConnectionSendFir(mb, 0xCAFE));
    char text[96];
    snprintf(text, sizeof text, "mc=%p: Already sending FIR for source %lu", static_cast<void*>(mb),
             0xCAFEul);
    EXPECT_EQ(1u, log.Count(RUX_LOG_DEBUG, text));
    snprintf(text, sizeof text, "mc=%p: Sending FIR for source %lu", static_cast<void*>(mb),
             0xCAFEul);
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, text));
    EXPECT_TRUE(RuxMediaConnectionClearFir(mb, 0xCAFE));
    EXPECT_FALSE(RuxMediaConnectionIsFirOutstanding(mb, 0xCAFE));

    // The owner stand-in counted the packet: payload, header with its 16 bytes of extension, 28.
    EXPECT_EQ(8u * (10 + 12 + 16 + 28), RuxRateTrackerGetTotal(&mb->receiveBitRate));
    const uint64_t before = RuxRateTrackerGetTotal(&mb->receiveBitRate);
    RuxMediaConnectionUpdateRecvBitRate(mb, 100, clock.Now());
    EXPECT_EQ(before + 800, RuxRateTrackerGetTotal(&mb->receiveBitRate));
    RuxMediaConnectionUpdateSendBitRate(mb, 64, clock.Now());
    // This side has sent no RTP, so its send tracker holds just these 64 bits. The receive call
    // above took 100 bytes and recorded 800 bits, while this one takes bits as they are.
    EXPECT_EQ(64u, RuxRateTrackerGetTotal(&mb->sendBitRate));

    // The only local member says no BYE of its own.
    EXPECT_TRUE(RuxMediaConnectionSendByeForMember(mb, 1, "gone"));
}

TEST_F(MediaConnectionTest, OutgoingPacketRecordKeepsWhatItWasGiven)
{
    RuxTestAllocator allocator;
    RuxRtpHeader header;
    RuxRtpHeaderConstruct(&header, RuxAllocatorGetDefault());
    header.sequenceNumber = 42;
    rtptest::Buffer payload(Bytes{1, 2, 3});
    rtptest::Buffer extension(Bytes{0x80, 0x55});
    RuxMedia media;
    RuxMediaConstruct(&media, 96, "H264", RuxAllocatorGetDefault());
    // The first round gives no optional part and the second gives all but the FEC list, so
    // destruction is exercised with parts both absent and present.
    for (bool optional : {false, true})
    {
        RuxMediaConnectionOutgoingPacket* p = RuxMediaConnectionOutgoingPacketConstruct(
            nullptr, RUX_SOURCETYPE_VIDEO, &header, optional ? extension.get() : nullptr,
            payload.get(), optional ? payload.get() : nullptr, optional ? &media : nullptr, 7,
            RUX_TIME_INFINITE, 3, true, false, nullptr, -5, allocator.get());
        ASSERT_TRUE(p);
        EXPECT_EQ(42, p->header.sequenceNumber);
        EXPECT_EQ(optional, p->hasExtension);
        EXPECT_EQ(optional, p->hasSecondPayload);
        EXPECT_EQ(optional, p->hasMedia);
        EXPECT_FALSE(p->hasFecList);
        EXPECT_EQ(payload.bytes(), BytesOf(&p->payload));
        if (optional)
        {
            EXPECT_EQ(extension.bytes(), BytesOf(&p->extension));
        }
        EXPECT_EQ(-5, p->callerValue);
        EXPECT_EQ(7u, p->ssrc);
        EXPECT_TRUE(p->keyFrame);
        RuxMediaConnectionOutgoingPacketDestruct(p);
    }
    // The first allocation is the storage of the record itself, so the call ends before any part
    // has been copied. The live-block check afterwards also covers the two records destructed in
    // the loop.
    allocator.failOnce(1);
    EXPECT_EQ(nullptr,
              RuxMediaConnectionOutgoingPacketConstruct(
                  nullptr, RUX_SOURCETYPE_VIDEO, &header, nullptr, payload.get(), nullptr, nullptr,
                  7, RUX_TIME_INFINITE, 3, false, false, nullptr, 0, allocator.get()));
    EXPECT_EQ(0u, allocator.liveBlocks());
    EXPECT_EQ(0u, allocator.badFrees());
    RuxMediaDestruct(&media);
    RuxRtpHeaderDestruct(&header);
}
// ---- End to end: two owners exchanging extension-bearing RTP ----

// The sender's new bandwidth for one received ABAFB under congestion (c and d in ns).
uint32_t CongestionRate(uint64_t m, uint64_t b, int64_t c, int64_t d)
{
    // The cut in percent follows the ratio of delay growth to arrival spacing, kept between 5 and
    // 25. With c = 40 ms and d = 500 ms it is 110 * 40 / 500 = 8. The caller has to make sure that
    // d is not zero.
    const int64_t r = std::clamp<int64_t>(110 * c / d, 5, 25);
    if (d <= 749999999)
        m = m * 1000000000ull / static_cast<uint64_t>(d);
    // Continuing that example, d is below 750 ms, so a measured 1,000,000 is scaled to one second
    // and becomes 2,000,000. Against a current rate of 100,000,000 the smaller one counts, and
    // less 8 percent it gives 1,840,000. The result does not fall below 50,000.
    const uint64_t o = std::min(m, b);
    return static_cast<uint32_t>(std::max<uint64_t>(o - o * r / 100, 50000));
}

class MediaConnectionCallTest : public MediaConnectionTest
{
protected:
    // Leaves a connected video pair with one stream from A to B, so media flows one way and the
    // feedback comes back from B.
    void SetUp() override
    {
        MediaConnectionTest::SetUp();
        la = std::make_unique<Local>(&udp, kPortA, RUX_SOURCETYPE_VIDEO);
        lb = std::make_unique<Local>(&udp, kPortB, RUX_SOURCETYPE_VIDEO);
        ma = a->Add(la->get());
        mb = b->Add(lb->get());
        ASSERT_TRUE(ma && mb);
        Connect(ma, mb);
        stream = std::make_unique<Stream>(ma, a->aba(), 0x5EED);
    }
    void TearDown() override
    {
        // The stream holds bare pointers to A's connection and ABA object, so it goes before the
        // base class releases the owners.
        stream.reset();
        MediaConnectionTest::TearDown();
    }
    // 50 packets a second of 1000 payload bytes for `ms`; delayAt gives the one-way delay of the
    // packet sent at that millisecond.
    void Call(uint32_t ms, const std::function<RuxTime(uint32_t)>& delayAt)
    {
        // Counts along with Run, which does not tell the callback the time. It has to advance by
        // the same 20 ms as the interval given there.
        uint32_t now = 0;
        Run(ms, 20,
            [&]
            {
                // Set before the send so that the delay applies to this packet. It stays in force
                // for the whole network until the next send, so feedback travelling back is
                // delayed as well.
                RuxMemoryFaults faults;
                faults.delay = delayAt(now);
                network.SetFaults(faults);
                ASSERT_NE(0u, stream->Send(1000));
                now += 20;
            });
    }

    std::unique_ptr<Local> la;
    std::unique_ptr<Local> lb;
    RuxMediaConnection* ma = nullptr;
    RuxMediaConnection* mb = nullptr;
    std::unique_ptr<Stream> stream;
};

TEST_F(MediaConnectionCallTest, GrowingDelayMakesTheSenderLowerItsRateByTheCongestionRule)
{
    // 20 ms more delay with every packet sent 20 ms apart: the queue grows without bound.
    Call(2500, [](uint32_t t) { return RuxTimeFromMilliseconds(20 + t / 20 * 2); });
    const auto feedback = a->FeedbackReceived();
    ASSERT_FALSE(feedback.empty());
    EXPECT_GT(b->FeedbackRequested(), 0u);
    // Only the first feedback meets a sender without any earlier rate, which makes its result
    // computable from the message alone.
    const MediaOwner::Feedback& first = feedback.front();
    const RuxRtcpPsfbAfbAbafb& fb = first.abafb;
    // Mode 0 calls more than 20 ms of delay difference congestion.
    ASSERT_GT(fb.averageDelayDifference, 20000);
    // Also protects the division by this value in CongestionRate.
    ASSERT_GT(fb.averageArrivalDifference, 0u);
    EXPECT_EQ(UINT32_MAX, first.bandwidthBefore);  // nothing known: the sender starts at 100 Mbit/s
    // The message carries microseconds and the rule works in nanoseconds, hence the factor of
    // 1000. The 100000000 stands in for the current rate that is not yet known.
    const uint32_t expected =
        CongestionRate(fb.rate, 100000000, int64_t{fb.averageDelayDifference} * 1000,
                       int64_t{fb.averageArrivalDifference} * 1000);
    EXPECT_EQ(expected, first.bandwidthAfter);
    EXPECT_LT(first.bandwidthAfter, 100000000u);
    // Feedback within 500 ms of that change is again congestion and changes nothing.
    for (size_t i = 1; i < feedback.size(); ++i)
    {
        // Later feedback is left out of the check, since the rate is allowed to change again by
        // then.
        if (feedback[i].arrival - first.arrival <= RuxTimeFromMilliseconds(500))
        {
            EXPECT_EQ(first.bandwidthAfter, feedback[i].bandwidthAfter);
        }
    }
}

TEST_F(MediaConnectionCallTest, FlatDelayProbesTenPercentUpAndTheRoundTripComesFromTheEcho)
{
    // 50 packets/s of 1000 + 12 + 16 + 28 bytes.
    const uint32_t sending = 50 * (1000 + 12 + 16 + 28) * 8;
    // Set before the call, so the sender starts from the rate it really uses instead of the high
    // starting value for an unknown one.
    RuxAbaSetBandwidth(a->aba(), sending);
    Call(2500, [](uint32_t) { return RuxTimeFromMilliseconds(30); });
    const auto feedback = a->FeedbackReceived();
    ASSERT_FALSE(feedback.empty());
    const MediaOwner::Feedback& first = feedback.front();
    const RuxRtcpPsfbAfbAbafb& fb = first.abafb;
    EXPECT_LT(std::abs(fb.averageDelayDifference), 10000);
    EXPECT_EQ(sending, first.bandwidthBefore);
    // Probing: the smaller of the measured and the current rate grows by 10 %, as long as that
    // clears the larger by 10 kbit/s.
    const uint64_t m = fb.rate;
    const uint64_t smaller = std::min<uint64_t>(m, sending);
    // Makes sure the probing case applies before its result is checked. If the measured rate were
    // also 422400, a tenth more would be 464640, which clears the required 432400.
    ASSERT_GE(smaller * 110 / 100, std::max<uint64_t>(m, sending) + 10000) << m;
    EXPECT_EQ(smaller * 110 / 100, first.bandwidthAfter) << "measured " << m;

    // The echoed TFRC timestamp less the time the feedback waited: both one-way delays, to the
    // millisecond the network is pumped at.
    for (const auto& f : feedback)
    {
        // 30 ms in each direction gives 60000 microseconds, and the 1 ms steps of the network can
        // add up to another 1000.
        EXPECT_GE(f.rttAfter, 60000u);
        EXPECT_LE(f.rttAfter, 61000u);
    }
    // The owner passes the value on to the connection, from where it reaches the statistics.
    EXPECT_EQ(feedback.back().rttAfter, RuxMediaConnectionGetRtt(ma));
    // Later packets carry it in their TFRC element.
    const auto received = b->ReceivedPackets();
    ASSERT_FALSE(received.empty());
    // Closes the circle: A measured the round trip from B's feedback, and B now reads it from the
    // packets of A.
    EXPECT_GE(received.back().tfrcRtt, 60000u);
    EXPECT_LE(received.back().tfrcRtt, 61000u);
}

TEST_F(MediaConnectionCallTest, WhatTheCallSendsDecodesInTshark)
{
    Call(1500, [](uint32_t) { return RuxTimeFromMilliseconds(10); });
    ASSERT_FALSE(a->FeedbackReceived().empty());
    std::vector<TsharkDatagram> datagrams;
    const auto rtp = SentTo(kPortB);
    ASSERT_FALSE(rtp.empty());
    // The last packet is taken because by then feedback has arrived. The flag tells the dissector
    // whether the datagram is RTCP.
    datagrams.push_back({rtp.back(), false});
    // The first RTCP datagram from B that carries a PSFB with FMT 15.
    Bytes feedback;
    for (const Bytes& d : SentTo(kPortA + 1))
    {
        // Steps through the packets of a compound datagram. The length field counts 32-bit words
        // minus one, so a value of 4 means 20 bytes.
        for (size_t i = 0; i + 16 <= d.size();)
        {
            const size_t length = 4 * (1 + (d[i + 2] << 8 | d[i + 3]));
            // 0x8F is RTP version 2 without padding and with FMT 15; 206 is the payload-specific
            // feedback type. The whole datagram is kept, as the dissector needs the compound from
            // its start.
            if (d[i] == 0x8F && d[i + 1] == 206)
                feedback = d;
            i += length;
        }
        if (!feedback.empty())
            break;
    }
    ASSERT_FALSE(feedback.empty());
    datagrams.push_back({feedback, true});

    std::vector<TsharkDissection> d;
    std::string error;
    ASSERT_TRUE(RuxTsharkDissect(datagrams,
                                 {"rtp.ext.profile", "rtp.ext.rfc5285.id", "rtp.ext.rfc5285.len",
                                  "rtcp.pt", "rtcp.psfb.fmt", "rtcp.psfb.ms.afb_type"},
                                 40200, testing::TempDir(), &d, &error))
        << error;
    ASSERT_EQ(2u, d.size());
    typedef std::vector<std::string> V;
    EXPECT_FALSE(d[0].malformed);
    EXPECT_FALSE(d[0].expertError);
    EXPECT_EQ(V{"0xbede"}, d[0]["rtp.ext.profile"]);
    EXPECT_EQ((V{"6", "7"}), d[0]["rtp.ext.rfc5285.id"]);
    // The dissector reports real data lengths, 7 and 3, although the wire holds each length minus
    // one.
    EXPECT_EQ((V{"7", "3"}), d[0]["rtp.ext.rfc5285.len"]);
    // tshark reads the application-layer feedback in another layout whose 16-bit type is our
    // "Nb" marker (0x4e62).
    EXPECT_EQ(V{"15"}, d[1]["rtcp.psfb.fmt"]);
    EXPECT_EQ(V{"20066"}, d[1]["rtcp.psfb.ms.afb_type"]);
    EXPECT_FALSE(d[1].expertError);
}

// The kinds of RTCP feedback packets in a compound datagram, as (packet type, FMT).
std::vector<std::pair<uint8_t, uint8_t>> FeedbackKinds(const Bytes& d)
{
    std::vector<std::pair<uint8_t, uint8_t>> out;
    // The length field again counts words minus one, so each step is at least 4 bytes and the loop
    // ends. Types 205 and 206 are the transport and payload-specific feedback; reports and other
    // packets are passed over. FMT sits in the low five bits: 0x8F gives 15.
    for (size_t i = 0; i + 4 <= d.size(); i += 4 * (1 + (d[i + 2] << 8 | d[i + 3])))
        if (d[i + 1] == 205 || d[i + 1] == 206)
            out.emplace_back(d[i + 1], d[i] & 0x1F);
    return out;
}

TEST_F(MediaConnectionCallTest, TheFeedbackModeChoosesTheMessageThatCarriesTheRate)
{
    struct Case
    {
        uint32_t mode;
        std::pair<uint8_t, uint8_t> kind;  // packet type, FMT
    };
    for (const Case& c : {Case{2, {206, 15}}, Case{0, {205, 30}}})
    {
        SCOPED_TRACE(c.mode);
        // Both sides forget the rates of the previous round, or the second case could pass on
        // values left over from the first. The mode is set after the reset, and only on B, which
        // is the side that writes the feedback.
        ASSERT_TRUE(RuxAbaReset(a->aba()));
        ASSERT_TRUE(RuxAbaReset(b->aba()));
        ASSERT_TRUE(RuxAbaSetFeedbackMode(b->aba(), c.mode));
        // Marks where this round begins, because the network keeps the datagrams of the earlier
        // one, which used another message kind.
        const size_t before = SentTo(kPortA + 1).size();
        Call(1500, [](uint32_t) { return RuxTimeFromMilliseconds(10); });
        // Nothing is sent for 300 ms, far longer than the 10 ms delay, so the last feedback has
        // arrived before the two rates are compared.
        Run(300, 0, {});                             // what is under way arrives
        EXPECT_TRUE(a->FeedbackReceived().empty());  // no ABAFB in these forms
        ASSERT_GT(b->FeedbackRequested(), 0u);
        // The sender took the receiver's last rate as its own.
        EXPECT_NE(UINT32_MAX, RuxAbaGetBandwidth(a->aba()));
        EXPECT_EQ(RuxAbaGetRemoteBandwidth(b->aba()), RuxAbaGetBandwidth(a->aba()));
        size_t seen = 0;
        const auto rtcp = SentTo(kPortA + 1);
        for (size_t i = before; i < rtcp.size(); ++i)
        {
            for (const auto& kind : FeedbackKinds(rtcp[i]))
            {
                EXPECT_EQ(c.kind, kind);
                ++seen;
            }
        }
        // Without this the loop would pass when no feedback was sent at all.
        EXPECT_GT(seen, 0u);
    }
}

TEST(MediaConnectionOwner, ModesMapOntoBothStatesAndTheDelayTrackerLevel)
{
    constexpr int64_t kMs = 1000000;
    struct Case
    {
        uint32_t mode;
        int64_t congestion;  // both algorithm states
        int64_t high;        // delay-difference tracker
        int64_t low;
        bool warned;
    };
    // Thresholds are in nanoseconds, and the low one is half the high one. Mode 7 is unknown and
    // falls back in two different ways: the algorithm states get the 50 ms of mode 1, the tracker
    // gets the 20 and 10 ms of mode 0, and a warning is logged.
    const Case cases[] = {{0, 20 * kMs, 20 * kMs, 10 * kMs, false},
                          {1, 50 * kMs, 50 * kMs, 25 * kMs, false},
                          {2, 80 * kMs, 80 * kMs, 40 * kMs, false},
                          {7, 50 * kMs, 20 * kMs, 10 * kMs, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        RuxAba aba;
        ASSERT_TRUE(RuxAbaConstruct(&aba, nullptr, "owner", nullptr, RuxAllocatorGetDefault()));
        LogCapture log("warning");
        ApplyAbaMode(&aba, c.mode);
        EXPECT_EQ(c.congestion, aba.senderState.congestionThreshold);
        EXPECT_EQ(c.congestion, aba.receiverState.congestionThreshold);
        EXPECT_EQ(c.high, aba.delayDiffTracker.highThreshold);
        EXPECT_EQ(c.low, aba.delayDiffTracker.lowThreshold);
        EXPECT_EQ(c.warned ? 1u : 0u, log.Count(RUX_LOG_WARNING, "Invalid ABA algorithm DDT leve " +
                                                                     std::to_string(c.mode)));
        RuxAbaDestruct(&aba);
    }
}

TEST_F(MediaConnectionCallTest, StopThenResetStartsTheSessionAgainWithItsIds)
{
    ASSERT_NE(0u, stream->Send(100));
    RuxMediaConnectionStop(ma);
    // A stopped connection refuses the packet with 0 instead of failing harder, and the attempt
    // still counts in the statistics below.
    EXPECT_EQ(0u, stream->Send(100));
    ASSERT_TRUE(RuxMediaConnectionReset(ma));
    // The IDs negotiated before the stop survive the reset. The destinations are set anew below
    // before the next send.
    EXPECT_EQ(6u, RuxMediaConnectionGetExtensionHeaderId(ma, 0));
    EXPECT_EQ(7u, RuxMediaConnectionGetExtensionHeaderId(ma, 1));
    RuxConnection remote;
    ASSERT_TRUE(RuxMediaConnectionGetLocalConnection(mb, &remote));
    EXPECT_TRUE(RuxMediaConnectionSetRemoteConnection(ma, &remote, false));
    RuxConnectionDestruct(&remote);
    // Comes to 156 bytes: the 16 bytes of extension show that the own elements are written again
    // after the reset.
    EXPECT_EQ(100 + 12 + 16 + 28u, stream->Send(100));
    RuxMediaConnectionStats stats;
    RuxMediaConnectionStatsConstruct(&stats);
    RuxMediaConnectionGetStats(ma, &stats);
    // The counter runs on across stop and reset: one packet before, one refused, one after. Only
    // RuxMediaConnectionResetStats clears it.
    EXPECT_EQ(3u, stats.packetsSent);  // a failed send counts too
    RuxMediaConnectionResetStats(ma);
    RuxMediaConnectionGetStats(ma, &stats);
    EXPECT_EQ(0u, stats.packetsSent);
    RuxMediaConnectionStatsDestruct(&stats);
}

TEST_F(MediaConnectionTest, UpdateConnectionNumbersTheNewMediaList)
{
    Local local(&udp, kPortA, RUX_SOURCETYPE_AUDIO);
    RuxMediaConnection* mc = a->Add(local.get());
    ASSERT_TRUE(mc);
    RuxVector_RuxMedia list;
    RuxVector_RuxMediaConstructDefault(&list, RuxAllocatorGetDefault());
    for (auto [name, rate] : {std::pair<const char*, uint32_t>{"PCMU", 8000}, {"X-OWN", 16000}})
    {
        RuxMedia m;
        // The 255 is no valid payload type, which has 7 bits, so a correct number in the result
        // must have been assigned by the update.
        RuxMediaConstruct(&m, 255, name, RuxAllocatorGetDefault());
        RuxMediaSetClockRate(&m, rate);
        RuxMediaSetChannels(&m, 1);
        RuxVector_RuxMediaPushBack(&list, &m);
        RuxMediaDestruct(&m);
    }
    ASSERT_TRUE(RuxMediaConnectionUpdateConnection(mc, &list));
    const RuxVector_RuxMedia* numbered = RuxConnectionGetMediaListConst(&mc->localConnection);
    ASSERT_EQ(2u, RuxVector_RuxMediaSize(numbered));
    // PCMU at 8000 Hz has the fixed payload type 0 in the RTP audio and video profile. The unknown
    // name gets 96, the first of the dynamic range.
    EXPECT_EQ(0, RuxMediaGetPayloadType(RuxVector_RuxMediaAtConst(numbered, 0)));
    EXPECT_EQ(96, RuxMediaGetPayloadType(RuxVector_RuxMediaAtConst(numbered, 1)));
    RuxVector_RuxMediaDestruct(&list);
}

class SrtpMediaConnectionTest : public MediaConnectionTest
{
protected:
    void SetUp() override
    {
        // The plug-in is initialized, then the factory is built, then the pointer is taken, and
        // only then does the base class create the owners, which receive the pointer at
        // construction.
        ASSERT_TRUE(SrtpPlugInInitialize());
        ASSERT_NE(SrtpFactoryConstruct(&factory_, RuxAllocatorGetDefault()), nullptr);
        crypto = SrtpFactoryGetCryptoPlugIn(&factory_);
        MediaConnectionTest::SetUp();
    }
    void TearDown() override
    {
        // Runs the other way round: the owners with their crypto sessions go before the factory,
        // and the factory goes before the plug-in is shut down.
        MediaConnectionTest::TearDown();
        // The pointer is set only after the factory was constructed, so it also tells whether
        // there is a factory to destruct.
        if (crypto)
            SrtpFactoryDestruct(&factory_);
        SrtpPlugInUninitialize();
    }
    SrtpFactory factory_;
};

// Every way a log line could spell some of the bytes: hex in either case, with or without
// separators, for every 4-byte window.
std::vector<std::string> Spellings(const RuxMasterKey* k)
{
    std::vector<std::string> out;
    std::vector<Bytes> secrets = {
        Bytes(RuxMasterKeyGetKey(k), RuxMasterKeyGetKey(k) + RuxMasterKeyGetKeyLength(k)),
        Bytes(RuxMasterKeyGetSalt(k), RuxMasterKeyGetSalt(k) + RuxMasterKeyGetSaltLength(k))};
    // A logged run of four or more neighbouring bytes contains at least one of these windows. A
    // 16-byte key gives 13 windows and a 14-byte salt 11; shorter runs are not looked for, as they
    // would match by chance.
    for (const Bytes& secret : secrets)
        for (size_t i = 0; i + 4 <= secret.size(); ++i)
            for (const char* format : {"%02x", "%02X", "%02x ", "%02X ", "%02x:", "%02X:"})
            {
                std::string text;
                for (size_t j = i; j < i + 4; ++j)
                {
                    char piece[8];
                    snprintf(piece, sizeof piece, format, secret[j]);
                    text += piece;
                }
                // Without separators the text has exactly 8 characters. With them it has 12, and
                // the last one is dropped so that a key ending the log line is found too.
                if (text.size() > 8)
                    text.pop_back();  // no separator after the last byte
                out.push_back(text);
                // The raw bytes are looked for as well, in case a buffer was logged as text. They
                // are added once per format, and the repeats do no harm.
                out.emplace_back(secret.begin() + i, secret.begin() + i + 4);
            }
    return out;
}

TEST_F(SrtpMediaConnectionTest, ACallWithGeneratedKeysLogsNoKeyOrSaltByte)
{
    for (bool encrypt : {true, false})
    {
        SCOPED_TRACE(encrypt ? "encryption and authentication" : "authentication only");
        // The connections of the first round stay with the owners, so the second needs ports of
        // its own.
        const uint16_t offset = encrypt ? 0 : 100;
        // Starts before the connections exist, so it covers key generation and negotiation as well
        // as the packets.
        LogCapture log("all");
        Local la(&udp, kPortA + offset, RUX_SOURCETYPE_AUDIO);
        Local lb(&udp, kPortB + offset, RUX_SOURCETYPE_AUDIO);
        la.AddSrtp(encrypt);
        lb.AddSrtp(encrypt);
        RuxMediaConnection* ma = a->Add(la.get());
        RuxMediaConnection* mb = b->Add(lb.get());
        ASSERT_TRUE(ma && mb);
        Connect(ma, mb);
        std::vector<std::string> spellings;
        // Both sides are collected because each generates a key of its own, and either log output
        // could show one. The lengths are the same with and without encryption: 16 bytes of key
        // and 14 of salt.
        for (RuxMediaConnection* mc : {ma, mb})
        {
            const RuxSrtpKeys* keys = RuxConnectionGetSrtpKeys(&mc->localConnection);
            ASSERT_TRUE(keys);
            ASSERT_EQ(1u, RuxSrtpKeysGetCount(keys));
            const RuxMasterKey* k = RuxSrtpKeysGetMasterKey(keys, 0);
            EXPECT_EQ(14u, RuxMasterKeyGetSaltLength(k));
            EXPECT_EQ(16u, RuxMasterKeyGetKeyLength(k));
            for (std::string& s : Spellings(k)) spellings.push_back(std::move(s));
        }
        ASSERT_NE(nullptr, RuxMediaConnectionGetCryptoSession(ma));
        Stream fromA(ma, a->aba(), 0xA0 + offset);
        Stream fromB(mb, b->aba(), 0xB0 + offset);
        // B keeps its packets over both rounds, so the count has to be taken as a difference.
        const size_t receivedBefore = b->ReceivedPackets().size();
        Run(300, 20,
            [&]
            {
                ASSERT_NE(0u, fromA.Send(80));
                ASSERT_NE(0u, fromB.Send(80));
            });
        // The keys worked: protected packets were accepted on the other side.
        EXPECT_EQ(receivedBefore + 15, b->ReceivedPackets().size());
        size_t lines = 0;
        for (uint32_t level = RUX_LOG_FATAL; level <= RUX_LOG_LEAVE; ++level)
            for (const std::string& message : log.Messages(level, ""))
            {
                ++lines;
                for (const std::string& s : spellings)
                    ASSERT_EQ(std::string::npos, message.find(s)) << message;
            }
        // An empty capture would pass the search above without having checked anything.
        EXPECT_GT(lines, 0u);
    }
}
}  // namespace
