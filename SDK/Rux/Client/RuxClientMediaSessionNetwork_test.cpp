// The media session's connections on the wire: real loopback sockets for socket options, and a
// far end on the in-memory network for the feedback the session sends.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RuxClient.h"
#include "RuxClientMediaSession.h"
#include "RuxClientSessionTesting.h"
#include "RuxH264SvcDecoderPlugIn.h"
#include "RuxLogCapture.h"
#include "RuxMediaConnectionOwner.h"
#include "RuxMediaPayloadTesting.h"
#include "RuxMemoryTransport.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxTimerLoop.h"
#include "RuxTransportReceiverTesting.h"
#include "RuxTsharkDissect.h"
#include "RuxUdpTransport.h"

using cltest::Description;
using mptest::Bytes;

namespace
{
// GoogleTest runs SetUp once before the first test and TearDown once after the last, so the client
// library is initialized for the whole run and not per test. A fatal failure in SetUp keeps the
// tests from running.
class ClientEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxClientInitialize()); }
    void TearDown() override { RuxClientUninitialize(); }
};
// Registration happens during static initialization, before the tests are run. GoogleTest takes
// ownership of the environment and deletes it, so nothing here may delete it; the variable exists
// just to have the call made.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new ClientEnvironment);

// ---- Real loopback sockets ----

struct UdpAddress
{
    // Owned by this wrapper for its whole scope. Callers hand out &a, so the wrapper has to stay
    // alive while a description is being built from it.
    RuxTransportAddress a;
    UdpAddress(RuxTransport* udp, const char* text)
    {
        EXPECT_NE(RuxTransportAddressConstructFromString(&a, udp, text, strlen(text)), nullptr);
    }
    ~UdpAddress() { RuxTransportAddressDestruct(&a); }
};

// The cast holds only for sockets made by a RuxUdpTransport. A socket of the in-memory transport
// has no kernel handle, so the getsockopt helpers below must not be used with it.
int Fd(RuxTransportSocket* socket)
{
    return reinterpret_cast<RuxUdpSocket*>(socket)->socket.handle;
}

// What the kernel reports for the socket, read with getsockopt.
int SocketOption(RuxTransportSocket* socket, int level, int name)
{
    // Starts at -1 so that a failed getsockopt cannot pass for a real answer: 0 is a value the
    // tests do expect, for example for the default TOS byte.
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(Fd(socket), level, name, &value, &length), 0);
    return value;
}

// Filled by the connectivity-failed callback, which gets at it through the session's userData. It
// is declared before the session and must outlive it.
struct FailureSeen
{
    int calls = 0;
    uint32_t type = 99;
};

// Walks connections through connectivity done on real sockets. Video starts with a small receive
// buffer and application with a large one, both succeed, and then an audio connection fails twice:
// first with a callback set, then without one. The kernel's own values, read before and after,
// show what the session did.
TEST(MediaSessionUdp, ConnectivityDoneRaisesSmallReceiveBuffersAppliesPrecedenceAndConnects)
{
    TestLoop loop;
    ASSERT_TRUE(loop.ok);
    RuxUdpTransport udp;
    ASSERT_NE(RuxUdpTransportConstruct(&udp, loop.Engine(), RuxAllocatorGetDefault()), nullptr);
    RuxTestAllocator allocator;
    FailureSeen failure;
    RuxClientMediaSession session;
    ASSERT_NE(RuxClientMediaSessionConstruct(&session, "me@example.net", "Udp", false, nullptr,
                                             loop.Timers(), allocator.get(), &failure),
              nullptr);
    // Class 3 of video set before the connection exists reaches its sockets on connectivity done.
    ASSERT_TRUE(
        RuxClientMediaSessionSetTransportSettings(&session, RUX_SOURCETYPE_VIDEO, 10, 18, 26, 46));
    // Port 0 lets the kernel pick a free port at bind time, so this one address can serve the RTP
    // and RTCP sockets of every connection in the test without a clash.
    UdpAddress any(RuxUdpTransportGetTransport(&udp), "127.0.0.1:0");
    struct Case
    {
        RuxSourceType type;
        size_t initial;  // set before connectivity is done
        bool raised;
    };
    // The two sizes lie on either side of the 65536 threshold. A request of 4096 reads back as
    // 8192, which is below it and must be raised; 262144 reads back well above it, even when a
    // usual system maximum trims it, and must stay as it is.
    const Case cases[] = {{RUX_SOURCETYPE_VIDEO, 4096, true},
                          {RUX_SOURCETYPE_APPLICATION, 262144, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.initial);
        Description d(c.type, &any.a, &any.a, {{96, "H264", 90000}});
        RuxMediaConnection* mc = RuxClientMediaSessionAddMediaConnection(&session, d.get());
        ASSERT_NE(mc, nullptr);
        RuxRtpSession* rtp = RuxMediaConnectionGetRtpSession(mc);
        ASSERT_TRUE(RuxRtpSessionSetReceiveBufferSize(rtp, c.initial));
        // The kernel reports twice what was set (its bookkeeping share), up to its maximum.
        const int before = SocketOption(rtp->rtpSocket, SOL_SOCKET, SO_RCVBUF);
        // Checked just before the call so that the later true can be put down to connectivity done
        // and not to adding the connection.
        EXPECT_FALSE(mc->destinationsSet.load());
        RuxClientMediaSessionOnConnectivityDone(rtp, true);
        const int after = SocketOption(rtp->rtpSocket, SOL_SOCKET, SO_RCVBUF);
        if (c.raised)
        {
            EXPECT_LT(before, 65536);
            EXPECT_GE(after, 65536);
        }
        else
        {
            EXPECT_GE(before, 65536);
            // Equality, not just a lower bound: connectivity done must leave a buffer that is
            // already large enough untouched and must not shrink it to the threshold.
            EXPECT_EQ(after, before);
        }
        EXPECT_TRUE(mc->destinationsSet.load());
    }
    // DSCP 46 in the upper six bits of the TOS byte of both video sockets; the application
    // connection has no class 3 value and keeps the default.
    RuxRtpSession* video =
        RuxMediaConnectionGetRtpSession(RuxClientMediaSessionGetMediaConnection(&session, 0));
    // The TOS byte holds DSCP in its upper six bits, so 46 reads back as 46 << 2 = 184. RTP and
    // RTCP have separate sockets and both have to be marked.
    EXPECT_EQ(SocketOption(video->rtpSocket, IPPROTO_IP, IP_TOS), 46 << 2);
    EXPECT_EQ(SocketOption(video->rtcpSocket, IPPROTO_IP, IP_TOS), 46 << 2);
    // The index is a slot and not the order of adding: the application connection was the second
    // one added, yet it is read from slot 2.
    RuxRtpSession* data =
        RuxMediaConnectionGetRtpSession(RuxClientMediaSessionGetMediaConnection(&session, 2));
    EXPECT_EQ(SocketOption(data->rtpSocket, IPPROTO_IP, IP_TOS), 0);

    // A failure with slot 14 set goes to the owner and nothing else happens.
    RuxClientMediaSessionSetConnectivityFailedCallback(
        &session,
        [](RuxClientMediaSession* s, uint32_t type, void*)
        {
            // The lambda captures nothing, which lets it convert to the plain function pointer the
            // session takes. Its state therefore has to come from userData, the last argument
            // given to the session's constructor.
            auto* seen = static_cast<FailureSeen*>(s->userData);
            ++seen->calls;
            seen->type = type;
        });
    Description d(RUX_SOURCETYPE_AUDIO, &any.a, &any.a, {{0, "PCMU", 8000}});
    RuxMediaConnection* audio = RuxClientMediaSessionAddMediaConnection(&session, d.get());
    ASSERT_NE(audio, nullptr);
    RuxRtpSession* rtp = RuxMediaConnectionGetRtpSession(audio);
    // A small buffer makes the outcome visible. Had the failure been handled as a success, the
    // size read back would have grown from 8192 to 65536 or more.
    ASSERT_TRUE(RuxRtpSessionSetReceiveBufferSize(rtp, 4096));
    const int before = SocketOption(rtp->rtpSocket, SOL_SOCKET, SO_RCVBUF);
    RuxClientMediaSessionOnConnectivityDone(rtp, false);
    int after = SocketOption(rtp->rtpSocket, SOL_SOCKET, SO_RCVBUF);
    EXPECT_EQ(failure.calls, 1);
    EXPECT_EQ(failure.type, RUX_SOURCETYPE_AUDIO);
    EXPECT_EQ(after, before);
    EXPECT_FALSE(audio->destinationsSet.load());
    // Without slot 14 a failure proceeds as a success.
    RuxClientMediaSessionSetConnectivityFailedCallback(&session, nullptr);
    // Uses the same connection again. The first failure left its buffer small and its destinations
    // unset, so both changes seen below come from this second call.
    RuxClientMediaSessionOnConnectivityDone(rtp, false);
    after = SocketOption(rtp->rtpSocket, SOL_SOCKET, SO_RCVBUF);
    EXPECT_GE(after, 65536);
    EXPECT_TRUE(audio->destinationsSet.load());

    // The session goes first: its block count means something only once it has released
    // everything, and the sockets it holds belong to the transport, which is therefore destructed
    // last.
    RuxClientMediaSessionDestruct(&session);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
    RuxUdpTransportDestruct(&udp);
}

// ---- A far end on the in-memory network ----

constexpr uint16_t kOurVideo = 5000;
// These are RTP ports; RTCP uses the next one up, as in 5010 and 5011. Ports of different
// connections therefore need a gap of at least two.
constexpr uint16_t kOurAudio = 5010;
constexpr uint16_t kFarVideo = 6000;
constexpr uint16_t kFarAudio = 6010;

// The same text is used to create addresses and to match the from and to fields of recorded
// datagrams, so a change of form here has to suit both uses.
std::string At(uint16_t port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// Joins a full media session on the near side to bare media connections on the far side, over an
// in-memory network. Time moves just when a test advances the test clock, so a second of traffic
// takes no real second and the packet timing does not depend on the machine.
class MediaSessionFarEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // GoogleTest calls TearDown even after a fatal failure in SetUp. The loopOk_ and
        // sessionOk_ flags are set right after each construction succeeds, so TearDown destructs
        // just what was built.
        ASSERT_NE(RuxTimerLoopConstruct(&loop_, "FarEnd", 0, 1, RuxAllocatorGetDefault()), nullptr);
        loopOk_ = true;
        ASSERT_NE(RuxClientMediaSessionConstruct(&session, "me@example.net", "Near", false, nullptr,
                                                 Timers(), RuxAllocatorGetDefault(), nullptr),
                  nullptr);
        sessionOk_ = true;
        far = std::make_unique<mptest::MediaOwner>("Far", Timers());
        ourVideo = Connection(kOurVideo, RUX_SOURCETYPE_VIDEO, true);
        ourAudio = Connection(kOurAudio, RUX_SOURCETYPE_AUDIO, true);
        farVideo = Connection(kFarVideo, RUX_SOURCETYPE_VIDEO, false);
        farAudio = Connection(kFarAudio, RUX_SOURCETYPE_AUDIO, false);
        ASSERT_TRUE(ourVideo && ourAudio && farVideo && farAudio);
        // Each side applies the other's descriptions.
        RuxVector_RuxConnection remotes;
        RuxVector_RuxConnectionConstructDefault(&remotes, RuxAllocatorGetDefault());
        for (RuxMediaConnection* mc : {farVideo, farAudio})
        {
            RuxConnection c;
            ASSERT_TRUE(RuxMediaConnectionGetLocalConnection(mc, &c));
            RuxVector_RuxConnectionPushBack(&remotes, &c);
            RuxConnectionDestruct(&c);
        }
        // The session takes the descriptions of all its connections in one list. The far side has
        // no session, so the loop below gives each of its connections the description of its
        // counterpart one at a time.
        RuxClientMediaSessionApplyRemoteConnections(&session, &remotes, true);
        RuxVector_RuxConnectionDestruct(&remotes);
        for (auto [theirs, ours] : {std::pair{farVideo, ourVideo}, std::pair{farAudio, ourAudio}})
        {
            RuxConnection c;
            ASSERT_TRUE(RuxMediaConnectionGetLocalConnection(ours, &c));
            EXPECT_TRUE(RuxMediaConnectionSetRemoteConnection(theirs, &c, true));
            RuxConnectionDestruct(&c);
        }
    }
    void TearDown() override
    {
        // The far connections and the session both use the loop's timer manager, so the loop is
        // destructed after them. The clock, network and transport are members and outlive all
        // three.
        far.reset();
        if (sessionOk_)
            RuxClientMediaSessionDestruct(&session);
        if (loopOk_)
            RuxTimerLoopDestruct(&loop_);
    }
    RuxTimerManager* Timers() { return RuxTimerLoopGetTimerManager(&loop_); }

    // Builds a connection with RTP on the given port and RTCP on the next. The flag picks the
    // owner: the session under test, or the far side's MediaOwner, which is also told the clock
    // rate that goes with the codec, 8000 for audio and 90000 for video.
    RuxMediaConnection* Connection(uint16_t port, RuxSourceType type, bool ours)
    {
        RuxTransportAddress rtp;
        RuxTransportAddress rtcp;
        EXPECT_TRUE(udp.MakeAddress(At(port).c_str(), &rtp));
        EXPECT_TRUE(udp.MakeAddress(At(port + 1).c_str(), &rtcp));
        Description d(type, &rtp, &rtcp,
                      {type == RUX_SOURCETYPE_AUDIO ? Description::Codec{0, "PCMU", 8000}
                                                    : Description::Codec{96, "H264", 90000}});
        RuxTransportAddressDestruct(&rtp);
        RuxTransportAddressDestruct(&rtcp);
        return ours ? RuxClientMediaSessionAddMediaConnection(&session, d.get())
                    : far->Add(d.get(), type == RUX_SOURCETYPE_AUDIO ? 8000 : 90000);
    }

    // The far end sends 50 audio packets a second of 160 bytes for `ms` with 10 ms of delay.
    void SendAudio(uint32_t ms)
    {
        RuxMemoryFaults faults;
        faults.delay = RuxTimeFromMilliseconds(10);
        network.SetFaults(faults);
        // One pass is one millisecond of test time, and every twentieth sends a packet. With ms =
        // 200 packets leave at t = 0, 20, up to 180, ten in all.
        for (uint32_t t = 0; t < ms; ++t)
        {
            if (t % 20 == 0)
            {
                // The timestamp follows from the sequence number: 160 samples at 8000 Hz are the
                // 20 ms between packets. Because audioSeq is kept across calls, a later SendAudio
                // continues the same stream without a jump in either field.
                mptest::Packet p(mptest::PacketFields{.seq = audioSeq,
                                                      .payloadType = 0,
                                                      .timestamp = audioSeq * 160u,
                                                      .ssrc = 0xA0D1,
                                                      .marker = false,
                                                      .padding = false,
                                                      .csrcs = {},
                                                      .extension = false,
                                                      .profile = 0,
                                                      .extensionBody = {},
                                                      .payload = Bytes(160, 0xFF)});
                ++audioSeq;
                ASSERT_NE(RuxMediaConnectionSendRtp(farAudio, p.header(), nullptr, p.payload(),
                                                    RUX_TIME_INFINITE, -1, far->aba(), nullptr),
                          0u);
            }
            // The order matters. The clock moves first, then the timers that came due get to
            // finish, and after that the network delivers what is due at the new time, including
            // any feedback those timers sent.
            clock.AdvanceMilliseconds(1);
            ASSERT_TRUE(clock.WaitForIdle(1));
            network.Pump();
        }
    }
    // Returns everything recorded between the two ports since the fixture was set up, oldest
    // first. The list is not cleared between calls, so a caller interested in one period notes the
    // size beforehand and starts from that index.
    std::vector<Bytes> Sent(uint16_t from, uint16_t to)
    {
        std::vector<Bytes> out;
        for (const auto& s : network.SentMessages())
            if (s.from == At(from) && s.to == At(to))
                out.emplace_back(s.bytes.begin(), s.bytes.end());
        return out;
    }

    RuxTestClock clock;
    // Declared before udp, which keeps a pointer to it. Members are destroyed in reverse order, so
    // the transport goes before the network it points to.
    RuxMemoryNetwork network{5};
    RuxMemoryTransport udp{&network, "UDP", false};
    RuxTimerLoop loop_;
    bool loopOk_ = false;
    RuxClientMediaSession session;
    bool sessionOk_ = false;
    std::unique_ptr<mptest::MediaOwner> far;
    RuxMediaConnection* ourVideo = nullptr;
    RuxMediaConnection* ourAudio = nullptr;
    RuxMediaConnection* farVideo = nullptr;
    RuxMediaConnection* farAudio = nullptr;
    uint16_t audioSeq = 1;
};

// The (packet type, FMT, length in words) of each feedback packet of a compound datagram.
std::vector<std::vector<uint32_t>> FeedbackPackets(const Bytes& d)
{
    // Types 205 and 206 are the RTCP transport-layer and payload-specific feedback packets. The
    // low five bits of the first octet hold the FMT; for other packet types those bits are a
    // count, which is why such packets are stepped over.
    std::vector<std::vector<uint32_t>> out;
    // The length field counts 32-bit words without the first one, so a length of 7 moves the index
    // by 4 * (1 + 7) = 32 bytes. A step is at least 4 bytes, so the loop ends even on a zero
    // length, and the condition keeps the header read inside the datagram.
    for (size_t i = 0; i + 4 <= d.size(); i += 4 * (1 + (d[i + 2] << 8 | d[i + 3])))
        if (d[i + 1] == 205 || d[i + 1] == 206)
            out.push_back(
                {d[i + 1], d[i] & 0x1Fu, static_cast<uint32_t>(d[i + 2] << 8 | d[i + 3])});
    return out;
}

// The far end sends audio alone, yet the bandwidth feedback it causes has to leave from the video
// connection's RTCP port. For each feedback mode the test gathers those datagrams and lets tshark,
// an independent parser, confirm the packet type, FMT and length.
TEST_F(MediaSessionFarEndTest, FeedbackOnAudioLeavesOnTheVideoConnectionInTheFormAbaAsksFor)
{
    struct Case
    {
        uint32_t mode;
        const char* what;
        std::string type;  // as tshark shows them
        std::string fmt;
        std::string length;
    };
    // Lengths are RTCP length fields, in words less one: 7 stands for a packet of 32 bytes, 10 for
    // 44 and 4 for 20. The second and third modes share type 206 and FMT 15, so just the length
    // tells them apart.
    const Case cases[] = {
        {0, "old form", "205", "30", "7"},
        {1, "ABAFB", "206", "15", "10"},
        {2, "ALBR", "206", "15", "4"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The session is shared by all three cases, so the reset keeps the state of the previous
        // mode from deciding what this one sends.
        ASSERT_TRUE(RuxAbaReset(&session.aba));
        ASSERT_TRUE(RuxAbaSetFeedbackMode(&session.aba, c.mode));
        // Feedback asked for before the change may still be on its way out.
        SendAudio(200);
        // Marks where this case begins in the growing record. Datagrams before these indexes
        // belong to earlier cases or to the 200 ms of settling above.
        const size_t onVideo = Sent(kOurVideo + 1, kFarVideo + 1).size();
        const size_t onAudio = Sent(kOurAudio + 1, kFarAudio + 1).size();
        SendAudio(1300);
        std::vector<Bytes> video = Sent(kOurVideo + 1, kFarVideo + 1);
        std::vector<Bytes> audio = Sent(kOurAudio + 1, kFarAudio + 1);
        std::vector<TsharkDatagram> datagrams;
        // The video RTCP port also carries ordinary reports. Those are left out, as the check
        // further down wants exactly one feedback packet in each datagram it is given.
        for (size_t i = onVideo; i < video.size(); ++i)
            if (!FeedbackPackets(video[i]).empty())
                datagrams.push_back({video[i], true});
        for (size_t i = onAudio; i < audio.size(); ++i)
            EXPECT_TRUE(FeedbackPackets(audio[i]).empty());
        // Without this the loop over the dissections would pass even if no feedback had been sent
        // at all.
        ASSERT_FALSE(datagrams.empty());
        std::vector<TsharkDissection> d;
        std::string error;
        ASSERT_TRUE(RuxTsharkDissect(datagrams,
                                     {"rtcp.pt", "rtcp.rtpfb.fmt", "rtcp.psfb.fmt", "rtcp.length"},
                                     40300, ::testing::TempDir(), &d, &error))
            << error;
        for (const TsharkDissection& one : d)
        {
            EXPECT_FALSE(one.malformed);
            // A compound datagram yields one rtcp.pt and one rtcp.length per packet inside it, so
            // equal positions in the two lists describe the same packet. The size check guards
            // that pairing before it is used as an index.
            const auto& types = one["rtcp.pt"];
            const auto& lengths = one["rtcp.length"];
            ASSERT_EQ(types.size(), lengths.size());
            size_t feedback = 0;
            for (size_t i = 0; i < types.size(); ++i)
            {
                if (types[i] != "205" && types[i] != "206")
                    continue;
                ++feedback;
                EXPECT_EQ(types[i], c.type);
                EXPECT_EQ(lengths[i], c.length);
            }
            EXPECT_EQ(feedback, 1u);
            // The FMT field has a different name for 205 and 206 and appears just for feedback
            // packets, so its list holds a single entry and is compared whole, not by the index
            // used for types and lengths.
            const auto& fmts = c.type == "205" ? one["rtcp.rtpfb.fmt"] : one["rtcp.psfb.fmt"];
            EXPECT_EQ(fmts, std::vector<std::string>{c.fmt});
        }
    }
}
}  // namespace

namespace
{
// A video and an audio connection of the session on one local UDP address, their local
// descriptions filled as a call's offer fills them.
void AddVideoAndAudio(RuxClientMediaSession* session, RuxUdpTransport* udp)
{
    // The assertions in this function return from it alone. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE so that a connection that could not be added ends the test too.
    UdpAddress any(RuxUdpTransportGetTransport(udp), "127.0.0.1:0");
    for (RuxSourceType type : {RUX_SOURCETYPE_VIDEO, RUX_SOURCETYPE_AUDIO})
    {
        Description d(type, &any.a, &any.a, {{96, "H264", 90000}});
        ASSERT_NE(RuxClientMediaSessionAddMediaConnection(session, d.get()), nullptr);
    }
    // Slots of the session without a connection are null and have to be skipped.
    for (RuxMediaConnection* mc : session->connections)
        if (mc)
            RuxMediaConnectionFillLocalAddresses(mc);
}

// Reads the ICE username through the session's own copy of its local connections. The result is
// empty if the copy fails, the index is past the end or no username is present, so callers that
// need credentials check for an empty string first.
std::string LocalUfrag(RuxClientMediaSession* session, size_t index)
{
    RuxVector_RuxConnection list;
    RuxVector_RuxConnectionConstructDefault(&list, RuxAllocatorGetDefault());
    std::string ufrag;
    if (RuxClientMediaSessionGetLocalConnections(session, &list) &&
        index < RuxVector_RuxConnectionSize(&list))
    {
        const RuxConnection* c = RuxVector_RuxConnectionAtConst(&list, index);
        if (c->usernamePresent)
            ufrag = RuxStringCStr(&c->username);
    }
    RuxVector_RuxConnectionDestruct(&list);
    return ufrag;
}

// Notes the credentials and sets a bandwidth, resets the session, and compares. Both connections
// must share one new username, the bandwidth must be back to unknown, and every RTP session must
// be running again.
TEST(MediaSessionUdp, ResetRestartsEveryRtpSessionWithNewIceCredentialsAndNoEstimate)
{
    TestLoop loop;
    ASSERT_TRUE(loop.ok);
    RuxUdpTransport udp;
    ASSERT_NE(RuxUdpTransportConstruct(&udp, loop.Engine(), RuxAllocatorGetDefault()), nullptr);
    RuxTestAllocator allocator;
    RuxClientMediaSession session;
    ASSERT_NE(RuxClientMediaSessionConstruct(&session, "me@example.net", "Reset", true, nullptr,
                                             loop.Timers(), allocator.get(), nullptr),
              nullptr);
    ASSERT_NO_FATAL_FAILURE(AddVideoAndAudio(&session, &udp));
    const std::string before = LocalUfrag(&session, 0);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(LocalUfrag(&session, 1), before);  // one ICE session for the call
    // Gives the reset something to clear. Afterwards the available bandwidth reads UINT32_MAX,
    // which here stands for having no estimate.
    RuxAbaSetBandwidth(&session.aba, 500000);
    ASSERT_EQ(RuxClientMediaSessionGetAvailableSendBandwidth(&session), 500000u);

    ASSERT_TRUE(RuxClientMediaSessionReset(&session));
    const std::string after = LocalUfrag(&session, 0);
    EXPECT_FALSE(after.empty());
    EXPECT_NE(after, before);
    EXPECT_EQ(LocalUfrag(&session, 1), after);
    EXPECT_EQ(RuxClientMediaSessionGetAvailableSendBandwidth(&session), UINT32_MAX);
    for (RuxMediaConnection* mc : session.connections)
    {
        if (mc)
        {
            EXPECT_TRUE(mc->rtpSession.started);
        }
    }

    RuxClientMediaSessionDestruct(&session);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    RuxUdpTransportDestruct(&udp);
}

// A call's end resets the session on the signalling thread while the event thread copies the
// local connections for the capabilities a removed source sends (a share stopped as the call
// ends): each copy is a whole description, the credentials of one call, never a half-written one.
TEST(MediaSessionUdp, LocalConnectionsCopiedDuringResetsAreEachOfOneCall)
{
    TestLoop loop;
    ASSERT_TRUE(loop.ok);
    RuxUdpTransport udp;
    ASSERT_NE(RuxUdpTransportConstruct(&udp, loop.Engine(), RuxAllocatorGetDefault()), nullptr);
    RuxClientMediaSession session;
    ASSERT_NE(RuxClientMediaSessionConstruct(&session, "me@example.net", "Reset", true, nullptr,
                                             loop.Timers(), RuxAllocatorGetDefault(), nullptr),
              nullptr);
    ASSERT_NO_FATAL_FAILURE(AddVideoAndAudio(&session, &udp));
    // Holds the username of every call, beginning with the one before any reset. Just the main
    // thread touches it, so it needs no lock.
    std::set<std::string> calls{LocalUfrag(&session, 0)};

    // The two atomics are all the threads share outside the session while both run: done stops the
    // copier, and copies lets the main thread see that a round has finished.
    std::atomic<bool> done{false};
    std::atomic<int> copies{0};
    std::vector<std::string> seen;  // the copier's alone until it is joined
    std::thread copier(
        [&]
        {
            while (!done.load())
            {
                for (size_t index = 0; index < 2; ++index)
                    seen.push_back(LocalUfrag(&session, index));
                // Counted after both indexes were read, so a higher count means a whole round over
                // the two connections is complete.
                copies.fetch_add(1);
            }
        });
    constexpr int kResets = 20;
    for (int i = 0; i < kResets; ++i)
    {
        // Each reset overlaps a copy: the next starts once the copier made one more.
        const int before = copies.load();
        // Kept in a variable and followed by a break instead of an ASSERT. An ASSERT would return
        // while the copier is still joinable, and the destructor of a joinable std::thread
        // terminates the process.
        const bool reset = RuxClientMediaSessionReset(&session);
        EXPECT_TRUE(reset);
        if (!reset)
            break;
        calls.insert(LocalUfrag(&session, 0));
        while (copies.load() <= before) std::this_thread::yield();
    }
    done.store(true);
    // The join makes the copier's writes to seen visible here, so the vector can be read below
    // without a lock.
    copier.join();

    // Twenty resets and the first call give 21 usernames. A set drops duplicates, so a reset that
    // kept or repeated a username would leave it smaller.
    EXPECT_EQ(calls.size(), static_cast<size_t>(kResets + 1));
    ASSERT_FALSE(seen.empty());
    // Compared just now because the copier may see a new username before the main thread has
    // inserted it. A mixed or empty username would not be in the set and would fail here.
    for (const std::string& ufrag : seen) EXPECT_EQ(calls.count(ufrag), 1u) << ufrag;

    RuxClientMediaSessionDestruct(&session);
    RuxUdpTransportDestruct(&udp);
}
}  // namespace

namespace
{
// One side of a call over ICE on loopback: a session with one video connection.
struct IceSide
{
    RuxClientMediaSession session;
    RuxMediaConnection* mc = nullptr;
    bool ok = false;

    // Leaves ok false if the session or its connection could not be made, so the test has to check
    // ok before it uses mc. The role is set before the connection is added.
    IceSide(RuxTransport* udp, RuxTimerManager* timers, bool controlling)
    {
        ok = RuxClientMediaSessionConstruct(&session, "me@example.net",
                                            controlling ? "Caller" : "Callee", true, nullptr,
                                            timers, RuxAllocatorGetDefault(), nullptr) != nullptr;
        if (!ok)
            return;
        RuxClientMediaSessionSetIceControlling(&session, controlling ? 1 : 0);
        RuxTransportAddress any;
        // The last argument is the length of the text: nine characters of address and two for ":0"
        // make 11.
        RuxTransportAddressConstructFromString(&any, udp, "127.0.0.1:0", 11);
        RuxTransportAddressSetDefault(&any, RUX_TRUE);
        Description d(RUX_SOURCETYPE_VIDEO, &any, &any, {{96, "H264", 90000}});
        RuxTransportAddressDestruct(&any);
        mc = RuxClientMediaSessionAddMediaConnection(&session, d.get());
        ok = mc != nullptr;
    }
    ~IceSide()
    {
        if (ok || mc)
            RuxClientMediaSessionDestruct(&session);
    }
    // The gathered candidates in the local description (none are there before gathering ends).
    bool Gathered()
    {
        {
            // The session reports no gathering to its owner; the stream's phase tells it.
            RuxMutexGuard guard(&mc->rtpSession.mutex);
            if (mc->rtpSession.iceStream.addressGatheringState !=
                RUX_ICE_MEDIA_STREAM_PHASE_Complete)
                return false;
        }
        // Reached without the RTP session's mutex, whose guard ended with the block above. The
        // call brings the gathered addresses into the local description, which is then searched
        // for a port other than 0; port 0 is what the connection was created with.
        RuxMediaConnectionFillLocalAddresses(mc);
        RuxConnection c;
        if (!RuxMediaConnectionGetLocalConnection(mc, &c))
            return false;
        bool any = false;
        for (size_t i = 0; i < RuxVector_RuxComponentSize(&c.components); ++i)
        {
            RuxComponent* k = RuxVector_RuxComponentAt(&c.components, i);
            const RuxVector_RuxTransportAddress* list = RuxComponentGetAddressList(k);
            for (size_t j = 0; j < RuxVector_RuxTransportAddressSize(list); ++j)
                any = any || RuxSocketAddressGetPort(RuxTransportAddressGetAddress(
                                 RuxVector_RuxTransportAddressAtConst(list, j))) != 0;
        }
        RuxConnectionDestruct(&c);
        return any;
    }
    // Plays the part of signalling: the other side's current local connections become this side's
    // remote ones. Run it after both sides have gathered, or the candidates it carries are
    // incomplete.
    void Apply(IceSide& other)
    {
        RuxVector_RuxConnection remotes;
        RuxVector_RuxConnectionConstructDefault(&remotes, RuxAllocatorGetDefault());
        RuxClientMediaSessionGetLocalConnections(&other.session, &remotes);
        RuxClientMediaSessionApplyRemoteConnections(&session, &remotes, true);
        RuxVector_RuxConnectionDestruct(&remotes);
    }
};

// Runs two calls in a row between the same two sessions, with a reset between them. The second has
// to gather again, offer a different username and complete its connectivity checks on both sides.
TEST(MediaSessionUdp, ASecondCallOverIceAfterResetCompletesWithTheNewCredentials)
{
    TestLoop loop;
    ASSERT_TRUE(loop.ok);
    RuxUdpTransport udp;
    ASSERT_NE(RuxUdpTransportConstruct(&udp, loop.Engine(), RuxAllocatorGetDefault()), nullptr);
    {
        // The inner block makes both sides destruct their sessions, and with them their sockets,
        // before the transport is destructed below.
        RuxTransport* t = RuxUdpTransportGetTransport(&udp);
        IceSide caller(t, loop.Timers(), true);
        IceSide callee(t, loop.Timers(), false);
        ASSERT_TRUE(caller.ok && callee.ok);
        // The completion line is written at debug level, so a capture at a higher level would
        // leave the waits below without anything to count.
        LogCapture log("debug");
        const std::string done = "connectivity checking complete, success=true";
        std::string firstUfrag;
        for (int call = 1; call <= 2; ++call)
        {
            SCOPED_TRACE(call);
            if (call == 2)
            {
                // Both sides are reset before either is polled for gathering, so the wait that
                // follows is about the second call's candidates and not the first's.
                ASSERT_TRUE(RuxClientMediaSessionReset(&caller.session));
                ASSERT_TRUE(RuxClientMediaSessionReset(&callee.session));
                // The roles are the new call's, set as the participant sets them per call.
                RuxClientMediaSessionSetIceControlling(&caller.session, 1);
                RuxClientMediaSessionSetIceControlling(&callee.session, 0);
            }
            ASSERT_TRUE(RuxTestWaitFor([&] { return caller.Gathered() && callee.Gathered(); }));
            const std::string ufrag = LocalUfrag(&callee.session, 0);
            ASSERT_FALSE(ufrag.empty());
            if (call == 1)
                firstUfrag = ufrag;
            else
                EXPECT_NE(ufrag, firstUfrag);  // the caller checks against the new credentials
            // Offer and answer: the callee takes the caller's description (and its role) before
            // the caller, who starts the checks, takes the callee's.
            callee.Apply(caller);
            caller.Apply(callee);
            // The log keeps the lines of both calls and each side writes one per call, so the
            // threshold grows: 2 lines after the first call, 4 after the second.
            EXPECT_TRUE(RuxTestWaitFor(
                [&] { return log.CountContaining(RUX_LOG_DEBUG, done) >= 2u * call; }, 20000));
        }
        // The session's own connectivity-done handling ran for the second call on both sides
        // (it follows the RTP session's line, outside its lock).
        EXPECT_TRUE(RuxTestWaitFor(
            [&]
            { return caller.mc->destinationsSet.load() && callee.mc->destinationsSet.load(); }));
    }
    RuxUdpTransportDestruct(&udp);
}
}  // namespace

namespace
{
// ---- A sender cannot fill the log ----

// Datagrams a remote sender may send at any rate, each kind a few thousand times.
Bytes Rtp(uint32_t ssrc, uint8_t pt, uint16_t seq, uint32_t ts, const Bytes& payload,
          const Bytes& extension = {})
{
    // Builds the 12-byte RTP header by hand: 0x80 is version 2 and 0x10 the extension bit. The
    // extension argument must bring its own four-byte profile and length header, since it is
    // copied in unchanged; this is how a test can make one that is wrong.
    const bool x = !extension.empty();
    Bytes d = {static_cast<uint8_t>(0x80 | (x ? 0x10 : 0)),
               pt,
               static_cast<uint8_t>(seq >> 8),
               static_cast<uint8_t>(seq),
               static_cast<uint8_t>(ts >> 24),
               static_cast<uint8_t>(ts >> 16),
               static_cast<uint8_t>(ts >> 8),
               static_cast<uint8_t>(ts),
               static_cast<uint8_t>(ssrc >> 24),
               static_cast<uint8_t>(ssrc >> 16),
               static_cast<uint8_t>(ssrc >> 8),
               static_cast<uint8_t>(ssrc)};
    d.insert(d.end(), extension.begin(), extension.end());
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// An RTCP packet of the type with the count field and body, its length field as the body gives.
Bytes Rtcp(uint8_t type, uint8_t count, const Bytes& body)
{
    Bytes d = {static_cast<uint8_t>(0x80 | count), type, 0, 0};
    d.insert(d.end(), body.begin(), body.end());
    while (d.size() % 4) d.push_back(0);
    // The length field is the packet's size in words less one, padding included. A body of 7 bytes
    // makes 11 with the header, is padded to 12, and gives 3 words and a length of 2.
    const size_t words = d.size() / 4 - 1;
    d[2] = static_cast<uint8_t>(words >> 8);
    d[3] = static_cast<uint8_t>(words);
    return d;
}

Bytes Be32(uint32_t v)
{
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Adds a video decoder and a registered remote source to the near session, so that datagrams with
// a known source id get past the first lookup and reach the deeper parsing code. Raw datagrams are
// then sent at one per millisecond of test time.
class ReceiveFloodTest : public MediaSessionFarEndTest
{
protected:
    // In decimal this is 81, the member number the final check looks for in the log.
    static constexpr uint32_t kSource = 0x51;
    static constexpr uint32_t kSecondary = 0x52;

    void SetUp() override
    {
        MediaSessionFarEndTest::SetUp();
        ASSERT_TRUE(RuxClientMediaSessionRegisterDecoderPlugIn(
            &session, "H264", RuxH264SvcDecoderPlugInGetOps(), nullptr));
        RuxSource source;
        RuxSourceConstruct(&source, RUX_SOURCETYPE_VIDEO, kSource, RuxAllocatorGetDefault());
        RuxSourceSetSecondaryId(&source, kSecondary);
        ASSERT_NE(RuxClientMediaSessionRegisterRemoteSource(&session, &source, nullptr), nullptr);
        RuxSourceDestruct(&source);
    }
    // The datagram leaves the far end's RTP (or RTCP) connection for ours; 1 ms of the test clock
    // passes with each.
    void Send(bool rtcp, const Bytes& d)
    {
        // Goes straight to the transport connection beneath the far end's RTP session. The RTP
        // layer would build valid packets itself, while these bytes must arrive exactly as given.
        RuxRtpSession* s = RuxMediaConnectionGetRtpSession(farVideo);
        RuxTransportConnection* c = rtcp ? s->rtcpConnection : s->rtpConnection;
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(RuxTransportConnectionSend(c, d.data(), d.size()));
        network.Pump();
        clock.AdvanceMilliseconds(1);
        ASSERT_TRUE(clock.WaitForIdle(1));
        ++sent_;
    }
    // Test time spent so far, as each datagram sent costs one millisecond. The division rounds
    // down, so 22999 datagrams count as 22 seconds.
    uint64_t Seconds() const { return sent_ / 1000; }

    uint64_t sent_ = 0;
};

// Each kind of malformed or unwanted datagram a sender may repeat at any rate: every line it causes
// at INFO and above comes at most once a second at its call site (with the count of those folded).
TEST_F(ReceiveFloodTest, AFloodOfMalformedDatagramsWritesEachLineAtMostOnceASecond)
{
    LogCapture log("info");
    // At one millisecond each, a kind lasts two seconds of test time. A line written per datagram
    // would appear about 2000 times, far beyond what the final bound allows.
    constexpr int kEach = 2000;
    struct Kind
    {
        const char* what;
        bool rtcp;
        std::function<Bytes(int)> make;
    };
    // An SDES CNAME item: type 1, length 14, fourteen octets and a closing zero. It contains
    // invalid UTF-8 and a newline followed by text that would look like a log line of its own if
    // written out unescaped.
    const Bytes sdesCname = {1,   14,  0xff, 0xfe, '\n', 'E', 'R', 'R', 'O',
                             'R', ' ', 'f',  'o',  'r',  'g', 'e', 0};
    const Kind kinds[] = {
        {"an unexpected payload type", false,
         [](int i) { return Rtp(kSource, 97, static_cast<uint16_t>(i), 90u * i, Bytes(20, 1)); }},
        {"NAL unit types H.264 does not carry here", false,
         [](int i)
         {
             // The NAL unit type is the low five bits of the first payload octet. 25 to 27 are
             // aggregation forms for interleaved mode, while 0 and 31 are not assigned to a packet
             // form.
             const uint8_t types[] = {0, 25, 26, 27, 31};
             // Each kind that sends on the primary source begins at its own offset, such as 3000
             // to 4999 here. The sequence numbers thus keep rising from kind to kind, and these
             // packets are not taken for old or repeated ones.
             return Rtp(kSource, 96, static_cast<uint16_t>(3000 + i), 90u * i,
                        {types[i % 5], 0x00, 0x00, 0x00});
         }},
        {"FU-A and STAP-A that do not parse", false,
         [](int i)
         {
             // 0x1c is type 28, an FU-A with no FU header after it. 0x18 is type 24, a STAP-A
             // whose first unit claims 0xffff = 65535 bytes while a single one follows.
             return Rtp(kSource, 96, static_cast<uint16_t>(6000 + i), 90u * i,
                        i % 2 ? Bytes{0x1c} : Bytes{0x18, 0xff, 0xff, 0x65});
         }},
        {"header extensions of other forms", false,
         [](int i)
         {
             // The last form uses the one-byte header profile 0xBEDE with a block of one word. Its
             // element octet 0x6F means id 6 and 15 + 1 = 16 bytes of data, but just 3 bytes of
             // the block remain.
             const Bytes forms[] = {
                 {},                                                 // none
                 {0x10, 0x00, 0x00, 0x01, 1, 2, 3, 4},               // another profile
                 {0xBE, 0xDE, 0x00, 0x01, 0x6F, 0x01, 0x02, 0x03}};  // element past the block
             return Rtp(kSource, 96, static_cast<uint16_t>(9000 + i), 90u * i, {0x41, 0x9a},
                        forms[i % 3]);
         }},
        {"packets of the secondary source in another payload type", false,
         [](int i)
         {
             return i % 2 ? Rtp(kSecondary, 97, static_cast<uint16_t>(i), 90u * i, Bytes(20, 2))
                          : Rtp(kSource, 96, static_cast<uint16_t>(12000 + i), 90u * i,
                                {0x41, 0x9a, 0x00});
         }},
        {"a sequence number that skips two of every three", false,
         [](int i) {
             // i = 0 gives 20000 and i = 1 gives 20003, so 20001 and 20002 look lost. The highest
             // value is 20000 + 3 * 1999 = 25997, so the 16-bit number does not wrap.
             return Rtp(kSource, 96, static_cast<uint16_t>(20000 + 3 * i), 90u * i,
                        {0x41, 0x9a, 0x00});
         }},
        {"RTP shorter than its header", false,
         [](int i) { return Bytes(static_cast<size_t>(1 + i % 11), 0x80); }},
        {"RTCP whose lengths or fields are wrong", true,
         [&](int i)
         {
             // The remainder runs from 0 to 10, so the cases rotate and each comes at least 181
             // times in 2000 datagrams; the default branch is remainder 10.
             switch (i % 11)
             {
                 case 0:
                     // The length field of 6 announces 4 * (6 + 1) = 28 bytes, but the datagram
                     // has 8.
                     return Bytes{0x80, 200, 0x00, 0x06, 0, 0, 0, 1};  // SR cut short
                 case 1:
                     return Bytes{0x40, 201, 0x00, 0x01, 0, 0, 0, 1};  // version 1
                 case 2:
                     return Rtcp(210, 0, Cat({Be32(kSource), Bytes(4, 0)}));  // unknown type
                 case 3:
                     // The reason text of the BYE claims 200 characters, with two present and a
                     // zero added as padding.
                     return Rtcp(203, 1, Cat({Be32(kSource), Bytes{200, 'a', 'b'}}));  // BYE
                 case 4:
                     return Rtcp(204, 1, Cat({Be32(kSource), Bytes{'a', 'b', 'c', 'd'}}));
                 case 5:
                     return Rtcp(205, 1, Cat({Be32(1), Be32(kSource)}));  // NACK, no item
                 case 6:
                     return Rtcp(206, 15, Cat({Be32(1), Be32(kSource), Bytes(4, 0xee)}));
                 case 7:  // TMMBR naming a media source, which must be zero
                     return Rtcp(205, 2, Cat({Be32(1), Be32(kSource), Be32(kSource), Be32(0)}));
                 case 8:  // TSTR likewise
                     return Rtcp(206, 5, Cat({Be32(1), Be32(kSource), Be32(kSource), Be32(0)}));
                 case 9:  // APP whose padding leaves data of 3 octets
                 {
                     // The packet is 20 bytes long: 12 for header, source and name, then 8. Its
                     // last octet declares 5 bytes of padding, which leaves 8 - 5 = 3 of data, not
                     // a whole word. The padding bit is set afterwards because Rtcp() does not set
                     // it.
                     Bytes app = Rtcp(204, 1,
                                      Cat({Be32(kSource), Bytes{'t', 'e', 's', 't'},
                                           Bytes{1, 2, 3, 4, 0, 0, 0, 5}}));
                     app[0] |= 0x20;
                     return app;
                 }
                 default:
                     return Rtcp(202, 1, Cat({Be32(kSource), sdesCname}));
             }
         }},
        {"feedback for sources we do not send", true,
         [](int i)
         {
             // The source asked about changes with every datagram, so a log limit kept per source
             // would not hold the line count down. The NACK names it in the media source field;
             // the FIR leaves that field zero and names it in its own entry.
             return i % 2
                        ? Rtcp(205, 1, Cat({Be32(kSource), Be32(0x7000u + i), Be32(0x00050001)}))
                        : Rtcp(206, 4,
                               Cat({Be32(kSource), Be32(0), Be32(0x7000u + i), Be32(0x01000000)}));
         }},
        {"a CNAME that changes with every report", true,
         [](int i)
         {
             // Alternates between "aaa" and "bbb" for the same source, so each report differs from
             // the one before it.
             const uint8_t c = static_cast<uint8_t>('a' + i % 2);
             return Rtcp(202, 1, Cat({Be32(kSource), Bytes{1, 3, c, c, c, 0}}));
         }},
        {"reports from a new source each time", true,
         [](int i) { return Rtcp(201, 0, Be32(0x10000u + static_cast<uint32_t>(i))); }},
    };
    for (const Kind& k : kinds)
    {
        SCOPED_TRACE(k.what);
        for (int i = 0; i < kEach; ++i) Send(k.rtcp, k.make(i));
    }
    // Every site may report once when its condition first comes and once in each second after.
    const size_t bound = Seconds() + 1;
    // Counts the lines of the sites that were checked, leaving out those of the timer manager.
    size_t total = 0;
    for (const auto& [site, count] : log.CountBySite())
    {
        // The timer manager tells of the test clock's steps, which no sender causes.
        if (site.find("Os/RuxTimer:") != std::string::npos)
            continue;
        total += count;
        // The bound applies to a call site and not to a message text. Eleven kinds of 2000
        // datagrams make 22 seconds, so a site may have written at most 23 lines.
        EXPECT_LE(count, bound) << site << ": " << log.FirstAt(site);
    }
    // If nothing had been logged, the loop above would have had nothing to check and would have
    // passed, so some output is required.
    EXPECT_GT(total, 0u);
    // The reports reached the RTCP session, and a CNAME reads escaped, on the line it belongs to.
    const std::vector<std::string> changed =
        log.Messages(RUX_LOG_WARNING, "Remote member 81 changed CNAMEs");
    ASSERT_FALSE(changed.empty());
    // The doubled backslashes look for the escapes as literal text, with the newline shown as
    // \x0a. This CNAME was sent by an earlier kind than the alternating ones, so the first change
    // is away from it and its line has to show it.
    EXPECT_NE(changed.front().find("\\xff\\xfe\\x0aERROR forge"), std::string::npos)
        << changed.front();
}
}  // namespace
