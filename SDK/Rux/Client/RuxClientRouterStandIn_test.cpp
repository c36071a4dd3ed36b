// The router stand-in's packets as two or three endpoints receive them on a clean network: each
// is a plain UDP socket (no SDK code) that reads what the stand-in's connections of its pair, and
// a share connection of its session, send it. The session sequence number every packet carries
// (the one-byte extension element, read from the datagram by this file) must run 1, 2, 3, ...
// per endpoint across all its connections, whatever the stand-in sends the other endpoints
// meanwhile: the endpoint's loss-event tracker would count each number it never got as lost.

#include <gtest/gtest.h>

#ifdef RUX_CLIENT_NO_OPENH264
TEST(RouterStandInTest, NeedsLibopenh264)
{
    FAIL() << "libopenh264-dev builds the router stand-in";
}
#else
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "RuxClient.h"
#include "RuxClientRouterStandIn.h"
#include "RuxLossEventTracker.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTestUdpPeer.h"
#include "RuxTransportManager.h"
#include "RuxUdpTransport.h"

namespace
{
// The one-byte element id the endpoints' descriptions give the session sequence number.
constexpr uint8_t kSessionSequenceId = 7;
constexpr int kReceivers = 3;
constexpr uint32_t kRounds = 50;

// What one endpoint read from an RTP datagram: whether it carried the session sequence element,
// and its 24-bit value.
struct WireNumber
{
    bool present = false;
    uint32_t value = 0;
};

// The session sequence element of an RTP packet: the fixed header, the CSRCs, then the 0xBEDE
// one-byte-header extension block (RFC 8285): elements of id and length - 1 in one byte, zero
// bytes as padding, id 15 ending the block. Nothing of the SDK reads it.
WireNumber SessionSequenceOf(const std::vector<uint8_t>& d)
{
    WireNumber out;
    if (d.size() < 12 || (d[0] >> 6) != 2 || !(d[0] & 0x10))
        return out;
    size_t at = 12 + 4 * static_cast<size_t>(d[0] & 0x0F);
    if (d.size() < at + 4 || d[at] != 0xBE || d[at + 1] != 0xDE)
        return out;
    const size_t end = at + 4 + 4 * static_cast<size_t>(d[at + 2] << 8 | d[at + 3]);
    if (d.size() < end)
        return out;
    for (at += 4; at < end;)
    {
        if (d[at] == 0)
        {
            ++at;
            continue;
        }
        const uint8_t id = d[at] >> 4;
        const size_t length = (d[at] & 0x0F) + 1u;
        if (id == 15 || at + 1 + length > end)
            break;
        if (id == kSessionSequenceId && length == 3)
        {
            out.present = true;
            out.value = static_cast<uint32_t>(d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3]);
        }
        at += 1 + length;
    }
    return out;
}

// The SSRC and the sequence number of an RTP datagram, from its fixed header.
struct RtpId
{
    uint32_t ssrc = 0;
    uint16_t seq = 0;
};
RtpId RtpIdOf(const std::vector<uint8_t>& d)
{
    if (d.size() < 12)
        return {};
    return {static_cast<uint32_t>(d[8] << 24 | d[9] << 16 | d[10] << 8 | d[11]),
            static_cast<uint16_t>(d[2] << 8 | d[3])};
}

// An endpoint of the router: one socket for the RTP of all its connections, one for their RTCP.
struct Endpoint
{
    RuxTestUdpPeer rtp;
    RuxTestUdpPeer rtcp;
    std::vector<WireNumber> numbers;  // of the RTP packets read, in arrival order
    std::vector<RtpId> ids;           // the same packets' SSRCs and sequence numbers
};

class RouterStandInTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(RuxClientInitialize()); }
    static void TearDownTestSuite() { RuxClientUninitialize(); }
    void SetUp() override
    {
        ASSERT_NE(RuxSocketTimerLoopConstruct(&loop_, "router", 0, RuxAllocatorGetDefault()),
                  nullptr);
        loopBuilt_ = true;
        ASSERT_NE(RuxUdpTransportConstruct(&udp_, RuxSocketTimerLoopGetSocketEngine(&loop_),
                                           RuxAllocatorGetDefault()),
                  nullptr);
        udpBuilt_ = true;
    }
    void TearDown() override
    {
        router_.reset();
        if (loopBuilt_)
            RuxSocketTimerLoopStop(&loop_);
        if (udpBuilt_)
            RuxUdpTransportDestruct(&udp_);
        if (loopBuilt_)
            RuxSocketTimerLoopDestruct(&loop_);
    }
    RuxTransport* Transport() { return RuxUdpTransportGetTransport(&udp_); }

    // The endpoint's description of one connection: RTP and RTCP to its sockets, the own
    // extension elements offered.
    std::unique_ptr<cltest::Description> DescriptionFor(const Endpoint& e, RuxSourceType type)
    {
        RuxTransportAddress rtp, rtcp;
        const std::string rtpText = "127.0.0.1:" + std::to_string(e.rtp.port());
        const std::string rtcpText = "127.0.0.1:" + std::to_string(e.rtcp.port());
        RuxTransportAddressConstructFromString(&rtp, Transport(), rtpText.c_str(), rtpText.size());
        RuxTransportAddressConstructFromString(&rtcp, Transport(), rtcpText.c_str(),
                                               rtcpText.size());
        auto d = std::make_unique<cltest::Description>(
            type, &rtp, &rtcp,
            std::vector<cltest::Description::Codec>{
                type == RUX_SOURCETYPE_AUDIO
                    ? cltest::Description::Codec{0, "PCMU", 8000}
                    : cltest::Description::Codec{cltest::RouterStandIn::kVideoPayloadType, "H264",
                                                 90000}});
        RuxTransportAddressDestruct(&rtp);
        RuxTransportAddressDestruct(&rtcp);
        return d;
    }

    // A new stand-in with a pair for each of the first `endpoints`, connected to it, and a share
    // connection in each pair's session aimed at the endpoint.
    void StartRouter(int endpoints)
    {
        endpointsInUse_ = endpoints;
        router_ = std::make_unique<cltest::RouterStandIn>(RuxSocketTimerLoopGetTimerManager(&loop_),
                                                          Transport(), 176, 144, 25, false);
        ASSERT_TRUE(router_->ok());
        shares_.clear();
        for (int r = 0; r < endpoints; ++r)
        {
            Endpoint& e = endpoints_[r];
            e.numbers.clear();
            e.ids.clear();
            if (r > 0)
            {
                ASSERT_EQ(router_->AddPair(), r);
            }
            auto video = DescriptionFor(e, RUX_SOURCETYPE_VIDEO);
            auto audio = DescriptionFor(e, RUX_SOURCETYPE_AUDIO);
            RuxVector_RuxConnection remote;
            RuxVector_RuxConnectionConstructDefault(&remote, RuxAllocatorGetDefault());
            RuxVector_RuxConnectionPushBack(&remote, video->get());
            RuxVector_RuxConnectionPushBack(&remote, audio->get());
            const bool connected = router_->Connect(&remote, r);
            RuxVector_RuxConnectionDestruct(&remote);
            ASSERT_TRUE(connected);
            RuxTransportAddress any;
            RuxTransportAddressConstructFromString(&any, Transport(), "127.0.0.1:0", 11);
            cltest::Description local(RUX_SOURCETYPE_APPLICATION, &any, &any,
                                      {{cltest::RouterStandIn::kVideoPayloadType, "H264", 90000}});
            RuxTransportAddressDestruct(&any);
            RuxMediaConnection* share = router_->AddToPair(r, local.get(), 90000);
            ASSERT_NE(share, nullptr);
            auto theirs = DescriptionFor(e, RUX_SOURCETYPE_APPLICATION);
            ASSERT_TRUE(RuxMediaConnectionSetRemoteConnection(share, theirs->get(), false));
            shares_.push_back(share);
        }
    }

    // Reads what each endpoint was sent until it holds `expected` RTP packets (or nothing more
    // comes for a long while), then anything more that is already there.
    void ReadAll(size_t expected)
    {
        for (int r = 0; r < endpointsInUse_; ++r)
        {
            Endpoint& e = endpoints_[r];
            std::vector<uint8_t> d;
            while (e.numbers.size() < expected && e.rtp.Receive(&d, nullptr, 30000))
            {
                e.numbers.push_back(SessionSequenceOf(d));
                e.ids.push_back(RtpIdOf(d));
            }
            while (e.rtp.Receive(&d, nullptr, 0))
            {
                e.numbers.push_back(SessionSequenceOf(d));
                e.ids.push_back(RtpIdOf(d));
            }
        }
    }

    RuxSocketTimerLoop loop_;
    bool loopBuilt_ = false;
    RuxUdpTransport udp_;
    bool udpBuilt_ = false;
    Endpoint endpoints_[kReceivers];
    int endpointsInUse_ = 0;
    std::unique_ptr<cltest::RouterStandIn> router_;
    std::vector<RuxMediaConnection*> shares_;
};

// Each endpoint's session sequence numbers, across all its connections, are 1 .. n for the n
// packets it was sent, and its loss-event tracker, given them as they came, starts no loss event;
// so for the stand-in's own media to every endpoint, and for each endpoint's audio, video and
// share passed on to the others alone (as the two-party router does) with two and with three
// endpoints.
TEST_F(RouterStandInTest, EachEndpointsSessionSequenceRunsWithoutGaps)
{
    const std::vector<uint8_t> audio(160, 0xFF);
    const std::vector<uint8_t> video(300, 0x41);
    const auto relayVideo = [](int sender) { return 301u + 10u * static_cast<uint32_t>(sender); };
    // Each endpoint's audio, video and share to the others (the first `endpoints`).
    const auto relayAll = [&](int endpoints, uint32_t round)
    {
        for (int s = 0; s < endpoints; ++s)
        {
            router_->SendAudio(relayVideo(s) + 1, audio.data(), s);
            router_->ForwardVideo(relayVideo(s), static_cast<uint16_t>(round), round * 3600, true,
                                  video, s);
            for (int r = 0; r < endpoints; ++r)
                if (r != s)
                    router_->ForwardOn(shares_[static_cast<size_t>(r)], relayVideo(s) + 2,
                                       static_cast<uint16_t>(round), round * 3600, true, video);
        }
    };
    struct Case
    {
        const char* name;
        int endpoints;
        size_t perRound;  // packets each endpoint is sent a round
        std::function<void(uint32_t round)> send;
    };
    const std::vector<Case> cases = {
        {"the stand-in's own audio and video to every endpoint", kReceivers, 2,
         [&](uint32_t round)
         {
             router_->SendAudio(102, audio.data());
             router_->ForwardVideo(101, static_cast<uint16_t>(round), round * 3600, true, video);
         }},
        {"a two-party call: each endpoint's audio, video and share to the other", 2, 3,
         [&](uint32_t round) { relayAll(2, round); }},
        {"each endpoint's audio, video and share to the others", kReceivers, 3 * (kReceivers - 1),
         [&](uint32_t round) { relayAll(kReceivers, round); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StartRouter(c.endpoints);
        if (HasFatalFailure())
            return;
        // Read round by round: a socket's buffer holds only so many datagrams.
        for (uint32_t round = 1; round <= kRounds; ++round)
        {
            c.send(round);
            ReadAll(round * c.perRound);
        }
        const size_t expected = kRounds * c.perRound;
        for (int r = 0; r < c.endpoints; ++r)
        {
            SCOPED_TRACE("endpoint " + std::to_string(r));
            const std::vector<WireNumber>& got = endpoints_[r].numbers;
            ASSERT_EQ(got.size(), expected);
            EXPECT_TRUE(
                std::all_of(got.begin(), got.end(), [](const WireNumber& n) { return n.present; }));
            std::vector<uint32_t> sorted;
            for (const WireNumber& n : got) sorted.push_back(n.value);
            std::sort(sorted.begin(), sorted.end());
            std::vector<uint32_t> run(expected);
            std::iota(run.begin(), run.end(), 1u);
            EXPECT_EQ(sorted, run);

            RuxLossEventTracker tracker;
            ASSERT_NE(RuxLossEventTrackerConstruct(&tracker), nullptr);
            size_t lossEvents = 0;
            RuxTime at = RuxTimeFromSeconds(1);
            for (const WireNumber& n : got)
            {
                bool newLossEvent = false;
                RuxLossEventTrackerUpdate(&tracker, n.value, 20000, at, &newLossEvent);
                lossEvents += newLossEvent;
                at += RuxTimeFromMilliseconds(5);
            }
            EXPECT_EQ(lossEvents, 0u);
            EXPECT_EQ(RuxLossEventTrackerGetExpected(&tracker),
                      RuxLossEventTrackerGetReceived(&tracker));
            RuxLossEventTrackerDestruct(&tracker);
        }
    }
}

// A receiver's request for packets again (an RTCP generic NACK: a number and a bitmask of the 16
// after it) is passed on to the sender only for the numbers the stand-in sent that receiver under
// the source: a receiver whose first packet was no key picture's start asks for the whole window
// before it, and a sender asked for numbers it never sent, or sent before that receiver's stream
// began, turns them away or codes a key picture for them. Each endpoint here gets one relay
// source from the middle of its sender's stream, as a receiver that joins a call already running
// does; what it was sent is what its socket read.
TEST_F(RouterStandInTest, ARequestAgainIsPassedOnOnlyForTheNumbersSentThatReceiver)
{
    StartRouter(2);
    if (HasFatalFailure())
        return;
    const std::vector<uint8_t> video(300, 0x41);
    // Source 301 to endpoint 1 from 500 on, 311 to endpoint 0 from 65530 on (over the wrap).
    struct Stream
    {
        uint32_t ssrc;
        int receiver;
        uint16_t first;
    };
    const Stream streams[] = {{301, 1, 500}, {311, 0, 65530}};
    constexpr uint16_t kPackets = 10;
    for (uint16_t i = 0; i < kPackets; ++i)
        for (const Stream& s : streams)
            ASSERT_TRUE(router_->ForwardVideo(s.ssrc, static_cast<uint16_t>(s.first + i), 3600u * i,
                                              true, video, 1 - s.receiver));
    ReadAll(kPackets);
    for (const Stream& s : streams)
    {
        const std::vector<RtpId>& ids = endpoints_[s.receiver].ids;
        ASSERT_EQ(ids.size(), kPackets);
        for (uint16_t i = 0; i < kPackets; ++i)
        {
            EXPECT_EQ(ids[i].ssrc, s.ssrc);
            EXPECT_EQ(ids[i].seq, static_cast<uint16_t>(s.first + i));
        }
    }
    // The numbers the receiver's socket read of the source, and the numbers a request names.
    const auto read = [&](int receiver, uint32_t ssrc)
    {
        std::vector<uint16_t> out;
        for (const RtpId& id : endpoints_[receiver].ids)
            if (id.ssrc == ssrc)
                out.push_back(id.seq);
        return out;
    };
    const auto named = [](uint16_t pid, uint16_t blp)
    {
        std::vector<uint16_t> out = {pid};
        for (int i = 1; i <= 16; ++i)
            if (blp & (1u << (i - 1)))
                out.push_back(static_cast<uint16_t>(pid + i));
        return out;
    };
    struct Case
    {
        const char* name;
        int receiver;  // whose connection the request came on
        uint32_t ssrc;
        uint16_t pid;
        uint16_t blp;
    };
    const Case cases[] = {
        {"the window before the receiver's first packet", 1, 301, 483, 0xFFFF},
        {"the window's end and the receiver's first packets", 1, 301, 490, 0xFFFF},
        {"packets within what was sent", 1, 301, 502, 0x0005},
        {"the last packet sent and numbers after it", 1, 301, 509, 0x0003},
        {"a source never sent that receiver", 0, 301, 502, 0x0001},
        {"before and after the wrap of the numbering", 0, 311, 65520, 0xFFFF},
        {"after the wrap of the numbering", 0, 311, 1, 0x0001},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<uint16_t> got = read(c.receiver, c.ssrc);
        std::vector<uint16_t> expected;
        for (const uint16_t seq : named(c.pid, c.blp))
            if (std::find(got.begin(), got.end(), seq) != got.end())
                expected.push_back(seq);
        // A number before the first one the receiver read asks for what it never had: the start
        // of the stream.
        bool expectedBeforeStart = false;
        for (const uint16_t seq : named(c.pid, c.blp))
            expectedBeforeStart =
                expectedBeforeStart ||
                (!got.empty() &&
                 static_cast<int16_t>(static_cast<uint16_t>(seq - got.front())) < 0);
        bool beforeStart = !expectedBeforeStart;
        const auto passed = router_->SentOf(router_->videoConnectionOf(c.receiver), c.ssrc, c.pid,
                                            c.blp, &beforeStart);
        EXPECT_EQ(beforeStart, expectedBeforeStart);
        if (expected.empty())
        {
            EXPECT_FALSE(passed.has_value());
            continue;
        }
        ASSERT_TRUE(passed.has_value());
        EXPECT_EQ(named(passed->pid, passed->blp), expected);
    }
}

// What a sender's endpoint reads of a compound RTCP packet the stand-in sends it, parsed from the
// datagram by this file (RFC 3550 headers and report blocks, RFC 5104 FCI entries of eight
// bytes): whether it reports on the source (a report block of a sender or receiver report), and
// whether it asks for a key picture of it (an FIR: payload-specific feedback 206, format 4).
struct ReportOn
{
    bool reports = false;
    bool asksForKeyPicture = false;
};
ReportOn ReportOnSource(const std::vector<uint8_t>& d, uint32_t ssrc)
{
    const auto word = [&](size_t at)
    { return static_cast<uint32_t>(d[at] << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3]); };
    ReportOn out;
    for (size_t at = 0; at + 4 <= d.size();)
    {
        const size_t length = 4 * (static_cast<size_t>(d[at + 2] << 8 | d[at + 3]) + 1);
        if ((d[at] >> 6) != 2 || at + length > d.size())
            break;
        const uint8_t type = d[at + 1];
        const size_t count = d[at] & 0x1F;
        if (type == 200 || type == 201)  // SR, RR: blocks of 24 bytes after the sender's part
            for (size_t i = 0, block = at + (type == 200 ? 28 : 8); i < count; ++i, block += 24)
                out.reports = out.reports || (block + 24 <= at + length && word(block) == ssrc);
        if (type == 206 && count == 4)
            for (size_t entry = at + 12; entry + 8 <= at + length; entry += 8)
                out.asksForKeyPicture = out.asksForKeyPicture || word(entry) == ssrc;
        at += length;
    }
    return out;
}

// A receiver that starts in the middle of a sender's stream has nothing to decode until a key
// picture comes: the router asks the sender for one (an RTCP FIR) and its RTP session repeats
// the request in every report until a packet of a key picture comes from the sender. A sender
// turns away a request that comes within a second of its last key picture and sends on pictures
// that are no key picture (however well they decode): the request stays outstanding through
// them, and ends with the sender's next key picture. Only the wire tells: the sender here is a
// plain socket that sends RTP (each picture one NAL unit packet) and reads the router's RTCP.
TEST_F(RouterStandInTest, ARequestForAKeyPictureStaysOutstandingUntilAKeyPictureComes)
{
    StartRouter(2);
    if (HasFatalFailure())
        return;
    constexpr uint32_t kCamera = 0x5A5A0001;  // the sender's camera source
    RuxMediaConnection* fromSender = router_->videoConnectionOf(0);
    std::atomic<int> picturesRead{0};
    router_->owner()->onReceived = [&](RuxMediaConnection* mc, const RuxRtpHeader* header,
                                       const RuxDataBuffer* payload,
                                       const mptest::MediaOwner::Received&)
    {
        router_->ReadSenderVideo(mc, header->ssrc, header->sequenceNumber,
                                 RuxDataBufferGetDataConst(payload),
                                 RuxDataBufferGetLength(payload));
        ++picturesRead;
    };
    // The router's video port, as the sender learns it: where the router's packets come from.
    ASSERT_TRUE(router_->ForwardVideo(311, 1, 0, true, std::vector<uint8_t>(100, 0x41), 1));
    std::vector<uint8_t> d;
    uint16_t routerPort = 0;
    ASSERT_TRUE(endpoints_[0].rtp.Receive(&d, &routerPort, 30000));

    // The sender's pictures, one every 20 ms: NAL unit type 1 (a slice of a picture that is no
    // key picture) or, once asked, one of type 5 (an IDR slice), then type 1 again.
    std::atomic<bool> sendKey{false};
    std::atomic<bool> sending{true};
    std::thread sender(
        [&]
        {
            for (uint32_t n = 0; sending; ++n)
            {
                const uint16_t seq = static_cast<uint16_t>(4000 + n);
                const uint32_t timestamp = 1800 * n;
                std::vector<uint8_t> packet = {
                    0x80, static_cast<uint8_t>(0x80 | cltest::RouterStandIn::kVideoPayloadType)};
                for (const uint32_t field : {uint32_t{seq} << 16, timestamp, kCamera})
                    for (int shift = 24; shift >= 0; shift -= 8)
                        packet.push_back(static_cast<uint8_t>(field >> shift));
                packet.erase(packet.begin() + 4, packet.begin() + 6);  // the number is 16 bits
                packet.push_back(sendKey.exchange(false) ? 0x65 : 0x41);
                packet.insert(packet.end(), 200, 0x9A);
                endpoints_[0].rtp.SendTo(routerPort, packet);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    const auto stop = [&]
    {
        sending = false;
        sender.join();
    };
    // The next `reports` compound RTCP packets on the sender's camera, after those already
    // waiting (its other connections' reports come to the same socket): whether each asks for a
    // key picture of it.
    const auto nextReports = [&](size_t reports)
    {
        std::vector<bool> asked;
        while (endpoints_[0].rtcp.Receive(&d, nullptr, 0))
        {
        }
        while (asked.size() < reports && endpoints_[0].rtcp.Receive(&d, nullptr, 30000))
            if (const ReportOn r = ReportOnSource(d, kCamera); r.reports || r.asksForKeyPicture)
                asked.push_back(r.asksForKeyPicture);
        return asked;
    };
    const auto waitFor = [](const std::function<bool()>& condition)
    {
        for (int i = 0; i < 3000 && !condition(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    };
    if (!waitFor([&] { return picturesRead > 0; }))
    {
        stop();
        FAIL() << "the router read nothing of the sender";
    }

    // A receiver starts: the router asks the sender, which turns it away and sends on.
    EXPECT_TRUE(RuxMediaConnectionSendFir(fromSender, kCamera));
    const int before = picturesRead;
    EXPECT_TRUE(waitFor([&] { return picturesRead >= before + 5; }));
    EXPECT_EQ(nextReports(3), std::vector<bool>(3, true)) << "through pictures that are no key";

    // The sender's key picture ends the request: the reports after it ask for none.
    sendKey = true;
    EXPECT_TRUE(waitFor([&] { return !RuxMediaConnectionIsFirOutstanding(fromSender, kCamera); }));
    EXPECT_EQ(nextReports(2), std::vector<bool>(2, false)) << "after the key picture";
    stop();
}
}  // namespace
#endif
