// Repair end to end: session A sends "H264-SVC" from our encoder plug-in to session B over the
// in-memory network, which loses 5 % of the datagrams, reorders 2 % (seeded) and delays each by
// 10 ms, under the test clock. B's decoder asks for what is missing (NACK), A retransmits from its
// packet cache as RTX on the secondary SSRC, and every picture B shows must be the encoder's own
// reconstruction of it. B's intra request and receiver reports reach A's sender. Two more runs
// take A's RTP to B by the test's hand instead, so that exactly the packets chosen go missing: one
// media packet of each FEC group (FEC on, RFC 5109 on the secondary SSRC), or three packets that
// only come back as A's retransmissions. Each run is made once for its suite; each test checks
// one part of it.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "RuxClient.h"
#include "RuxClientFarEnd.h"
#include "RuxClientFrameSinks.h"
#include "RuxClientMediaSession.h"
#include "RuxClientReceiver.h"
#include "RuxClientSender.h"
#include "RuxClientSessionTesting.h"
#include "RuxH264CodecCommonFns_.h"
#include "RuxH264PlugIn.h"
#include "RuxH264SvcDecoderPlugIn.h"
#include "RuxH264SvcEncoderPlugIn.h"
#include "RuxMediaPayloadTesting.h"
#include "RuxMemoryTransport.h"
#include "RuxRtpHeader.h"
#include "RuxTestClock.h"
#include "RuxTimerLoop.h"
#include "RuxVideoFrame.h"
#include "RuxYuv420Image.h"

using cltest::Description;

namespace
{
class Environment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(RuxClientInitialize());
        ASSERT_TRUE(RuxH264PlugInInitialize());
        // The display rules have their own tests; here every decoded picture is to come out.
        RuxH264PlugInSetClockRateCheck(false);
        RuxH264PlugInSetMaxDisplayLag(RUX_SOURCETYPE_VIDEO, RUX_TIME_INFINITE);
    }
    void TearDown() override
    {
        RuxH264PlugInUninitialize();
        RuxClientUninitialize();
    }
};
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new Environment);

constexpr uint32_t kWidth = 176;
constexpr uint32_t kHeight = 144;
constexpr uint32_t kFrames = 40;
constexpr uint64_t kFramePeriodMs = 40;  // a camera at 25 frames per second
constexpr uint32_t kSource = 1;
constexpr uint32_t kSecondary = 11;
constexpr uint8_t kVideoPt = 96;
constexpr uint8_t kRtxPt = 97;
constexpr uint8_t kFecPt = 120;
constexpr uint16_t kPortA = 7000;
constexpr uint16_t kPortB = 7100;
constexpr uint16_t kNowhere = 7200;  // where A's RTP goes when the test carries it: nobody listens

// The visible planes of an encoder picture, packed as the sinks pack a decoded one.
std::string PictureMd5(const RuxH264Picture* picture)
{
    std::vector<uint8_t> bytes;
    for (uint32_t y = 0; y < kHeight; ++y)
        bytes.insert(bytes.end(), picture->lumaStart + y * picture->lumaPitch,
                     picture->lumaStart + y * picture->lumaPitch + kWidth);
    for (uint8_t* chroma : picture->chromaStart)
        for (uint32_t y = 0; y < kHeight / 2; ++y)
            bytes.insert(bytes.end(), chroma + y * picture->chromaPitch,
                         chroma + y * picture->chromaPitch + kWidth / 2);
    return cltest::Md5Hex(bytes);
}

// A moving picture: a luma gradient shifted by the frame index over banded chroma.
void Paint(RuxYuv420Image* image, uint32_t frame)
{
    RuxPlane* planes[3] = {&image->y, &image->u, &image->v};
    for (uint32_t p = 0; p < 3; ++p)
    {
        const uint32_t w = p ? kWidth / 2 : kWidth;
        const uint32_t h = p ? kHeight / 2 : kHeight;
        const uint64_t pitch = RuxPlaneGetPitch(planes[p]);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                planes[p]->startPixel[y * pitch + x] =
                    static_cast<uint8_t>(p == 0 ? (x + 2 * y + 3 * frame) : (128 + p * 20 + x / 8));
    }
}

// What the run saw, written from the sessions' threads.
struct Record
{
    std::mutex m;
    std::vector<std::string> reconstructions;  // in coding order, one per frame
    std::map<size_t, std::string> shown;       // B's pictures by frame index
    struct Sent
    {
        uint32_t ssrc;
        uint8_t payloadType;
        uint32_t timestamp;
        bool intra;
        bool intraStart;
    };
    std::vector<Sent> sent;  // A's packets, as its RTP-sent callback saw them
};
Record g_record;

void Reconstructed(void*, uint32_t sqLyr, const RuxH264Picture* picture)
{
    if (sqLyr != 0)
        return;
    std::lock_guard<std::mutex> l(g_record.m);
    g_record.reconstructions.push_back(PictureMd5(picture));
}

bool Shown(RuxClientMediaSession*, uint32_t, void*, void*, uint32_t, RuxFrameBase* frame)
{
    RuxVideoFrame* video = RuxFrameBaseGetVideoFrame(frame);
    if (!video || RuxVideoFrameGetInterpolated(video))
        return true;
    const size_t k = static_cast<size_t>(std::llround(
        static_cast<double>(RuxVideoFrameGetCaptureTime(video)) / 1e6 / kFramePeriodMs));
    const std::string md5 = cltest::Md5Hex(
        cltest::Packed(static_cast<const RuxYuv420Image*>(RuxVideoFrameGetData(video))));
    std::lock_guard<std::mutex> l(g_record.m);
    g_record.shown[k] = md5;
    return true;
}

void Sent(RuxClientMediaSession*, RuxSourceType, const RuxRtpHeader* h, const RuxDataBuffer*,
          const RuxDataBuffer*, RuxTime, uint8_t, uint8_t intra, uint8_t intraStart, uint8_t)
{
    std::lock_guard<std::mutex> l(g_record.m);
    g_record.sent.push_back({h->ssrc, h->payloadType, h->timestamp, intra != 0, intraStart != 0});
}

// How A's RTP reaches B: over the lossy network, or carried by the test (A's RTCP still takes the
// network) with one media packet of each FEC group withheld, or with three packets withheld that
// only A's retransmissions bring.
enum class Link
{
    Lossy,
    FecGroups,
    Retransmissions,
};

// Both sessions, the network and the clock for the whole suite.
struct CallRun
{
    explicit CallRun(Link l) : link(l) {}
    const Link link;
    std::string failure;
    RuxTestClock clock;
    RuxMemoryNetwork network{20260417};
    RuxMemoryTransport udp{&network, "UDP", false};
    RuxTimerLoop loop{};
    bool loopOk = false;
    RuxClientMediaSession a{};
    RuxClientMediaSession b{};
    bool aOk = false;
    bool bOk = false;
    RuxMediaConnection* aVideo = nullptr;
    RuxMediaConnection* bVideo = nullptr;
    RuxClientSender* sender = nullptr;
    size_t framesSent = 0;
    uint32_t firTimestamp = 0;  // the RTP timestamp of the frame after B's intra request
    RuxClientSenderStatistics afterReports{};
    uint32_t rttAfterReports = 0;
    // The test's carriage of A's RTP.
    size_t seen = 0;                      // A's sends looked at so far
    std::vector<mptest::Bytes> group;     // media packets of the FEC group in progress
    size_t fecGroups = 0;                 // groups closed by their FEC packet
    std::set<uint16_t> withheld;          // sequence numbers B never got from A's first send
    std::vector<uint16_t> retransmitted;  // original sequence numbers of the RTX packets carried
    uint32_t picture = 0;                 // the picture whose packets are being carried
    std::set<uint32_t> picturesWithheld;  // retransmission run: these lose their first packet

    ~CallRun()
    {
        if (aOk)
            RuxClientMediaSessionDestruct(&a);
        if (bOk)
            RuxClientMediaSessionDestruct(&b);
        if (loopOk)
            RuxTimerLoopDestruct(&loop);
    }
    RuxTimerManager* Timers() { return RuxTimerLoopGetTimerManager(&loop); }
    std::unique_ptr<Description> DescriptionAt(uint16_t port, uint16_t rtcpPort = 0)
    {
        RuxTransportAddress rtp;
        RuxTransportAddress rtcp;
        udp.MakeAddress(("127.0.0.1:" + std::to_string(port)).c_str(), &rtp);
        udp.MakeAddress(("127.0.0.1:" + std::to_string(rtcpPort ? rtcpPort : port + 1)).c_str(),
                        &rtcp);
        auto d = std::make_unique<Description>(
            RUX_SOURCETYPE_VIDEO, &rtp, &rtcp,
            std::vector<Description::Codec>{{kVideoPt, "H264-SVC", 90000}});
        d->AddRtx(kRtxPt, 90000, kVideoPt);
        RuxTransportAddressDestruct(&rtp);
        RuxTransportAddressDestruct(&rtcp);
        return d;
    }
    static void ApplyRemote(RuxClientMediaSession* s, Description* remote)
    {
        RuxVector_RuxConnection remotes;
        RuxVector_RuxConnectionConstructDefault(&remotes, RuxAllocatorGetDefault());
        RuxVector_RuxConnectionPushBack(&remotes, remote->get());
        RuxClientMediaSessionApplyRemoteConnections(s, &remotes, false);
        RuxVector_RuxConnectionDestruct(&remotes);
    }
    // Moves time in 1 ms steps with the timer loop run and the network delivering (and the test
    // carrying A's RTP). Before each step the timer loop's thread has done what the last
    // deliveries or the test's own calls woke it for: it sends the video packets fed to the
    // shaper and B's feedback, stamping them with the time it reads, so a step taken while it is
    // still at work (a loaded machine) would date a packet's send time a step before it reached
    // the network.
    bool Advance(uint64_t ms)
    {
        for (uint64_t t = 0; t < ms; ++t)
        {
            if (!clock.WaitForIdle(1))
                return false;
            clock.AdvanceMilliseconds(1);
            if (!clock.WaitForIdle(1))
                return false;
            network.Pump();
            if (link != Link::Lossy && !Carry())
                return false;
        }
        return true;
    }
    // Hands one of A's datagrams to B as B's RTP session would.
    bool DeliverToB(const mptest::Bytes& bytes)
    {
        mptest::Buffer wire(bytes);
        RuxRtpHeader h;
        RuxRtpHeaderConstruct(&h, RuxAllocatorGetDefault());
        RuxDataBuffer payload;
        RuxDataBufferConstruct(&payload, 0, RuxAllocatorGetDefault());
        const bool parsed = RuxRtpHeaderParse(&h, wire.get(), &payload);
        if (parsed)
            RuxClientMediaSessionOnRtpReceived(RuxMediaConnectionGetRtpSession(bVideo), &h,
                                               &payload, false, nullptr);
        RuxDataBufferDestruct(&payload);
        RuxRtpHeaderDestruct(&h);
        return parsed;
    }
    // The delay (microseconds) B's ABA feedback gave for the packet it echoed, in the feedback A
    // had taken when B's last receiver report reached it: B's compound RTCP puts the report
    // first, so the round trip A recorded with that report came from an earlier datagram.
    bool DelayBehindLastReport(uint32_t* delay) const
    {
        const std::vector<mptest::Bytes> rtcp =
            cltest::FarEnd::SentOn(network, "127.0.0.1:" + std::to_string(kPortB + 1),
                                   "127.0.0.1:" + std::to_string(kPortA + 1));
        auto word = [](const mptest::Bytes& d, size_t i) {
            return uint32_t{d[i]} << 24 | uint32_t{d[i + 1]} << 16 | uint32_t{d[i + 2]} << 8 |
                   d[i + 3];
        };
        bool taken = false;  // a feedback reached A before the datagram in hand
        uint32_t taking = 0;
        bool found = false;
        for (const mptest::Bytes& d : rtcp)
        {
            const bool takenBefore = taken;
            const uint32_t before = taking;
            bool report = false;
            for (size_t i = 0; i + 4 <= d.size(); i += 4 * (1 + (d[i + 2] << 8 | d[i + 3])))
            {
                const uint8_t type = d[i + 1];
                const uint8_t count = d[i] & 0x1F;
                if ((type == 200 || type == 201) && count > 0)
                    report = true;
                // PSFB application layer feedback marked "Nb", type 1: timestamp, then delay.
                if (type == 206 && count == 15 && i + 24 <= d.size() &&
                    word(d, i + 12) == 0x4E620001)
                {
                    taking = word(d, i + 20);
                    taken = true;
                }
            }
            if (report && takenBefore)
            {
                *delay = before;
                found = true;
            }
        }
        return found;
    }
    // The sequence number an RTX packet (RFC 4588) carries in its first two payload bytes.
    static uint16_t OriginalSeqOf(const mptest::Bytes& bytes)
    {
        mptest::Buffer wire(bytes);
        RuxRtpHeader h;
        RuxRtpHeaderConstruct(&h, RuxAllocatorGetDefault());
        RuxDataBuffer payload;
        RuxDataBufferConstruct(&payload, 0, RuxAllocatorGetDefault());
        uint16_t seq = 0;
        if (RuxRtpHeaderParse(&h, wire.get(), &payload) && RuxDataBufferGetLength(&payload) >= 2)
        {
            const uint8_t* p = static_cast<const uint8_t*>(RuxDataBufferGetData(&payload));
            seq = static_cast<uint16_t>(p[0] << 8 | p[1]);
        }
        RuxDataBufferDestruct(&payload);
        RuxRtpHeaderDestruct(&h);
        return seq;
    }
    static uint16_t SeqOf(const mptest::Bytes& d)
    {
        return static_cast<uint16_t>(d[2] << 8 | d[3]);
    }
    static uint32_t SsrcOf(const mptest::Bytes& d)
    {
        return uint32_t{d[8]} << 24 | uint32_t{d[9]} << 16 | uint32_t{d[10]} << 8 | d[11];
    }
    // A's new RTP datagrams to B, less those the run withholds.
    bool Carry()
    {
        const std::vector<mptest::Bytes> sent =
            cltest::FarEnd::SentOn(network, "127.0.0.1:" + std::to_string(kPortA),
                                   "127.0.0.1:" + std::to_string(kNowhere));
        bool ok = true;
        for (; seen < sent.size(); ++seen)
        {
            const mptest::Bytes& d = sent[seen];
            if (d.size() < 12)
                return false;
            const bool media = SsrcOf(d) == kSource;
            if (link == Link::FecGroups)
            {
                if (media)
                {
                    group.push_back(d);
                    continue;
                }
                // The FEC packet closes its group: a different member of each goes missing,
                // except in the first group (secondary packets before any primary one are
                // dropped).
                if (fecGroups == 0)
                {
                    for (const mptest::Bytes& m : group) ok = DeliverToB(m) && ok;
                }
                else if (!group.empty())
                {
                    const size_t lost = fecGroups % group.size();
                    withheld.insert(SeqOf(group[lost]));
                    for (size_t i = 0; i < group.size(); ++i)
                        if (i != lost)
                            ok = DeliverToB(group[i]) && ok;
                }
                group.clear();
                ++fecGroups;
                ok = DeliverToB(d) && ok;
                continue;
            }
            // The first packet of each chosen picture goes missing.
            if (media && picturesWithheld.erase(picture) == 1)
            {
                withheld.insert(SeqOf(d));
                continue;
            }
            if (!media)
                retransmitted.push_back(OriginalSeqOf(d));
            ok = DeliverToB(d) && ok;
        }
        return ok;
    }
    bool SendPicture(uint32_t index)
    {
        picture = index;
        RuxAllocator* alloc = RuxAllocatorGetDefault();
        RuxYuv420Image image;
        if (!RuxYuv420ImageConstruct(&image, kWidth, kHeight, alloc, alloc))
            return false;
        RuxYuv420ImageMakeExclusive(&image);
        Paint(&image, index);
        RuxVideoFrame frame;
        RuxVideoFrameConstruct(&frame, &image, 1, 1, clock.Now(), 0, alloc);
        const int32_t result = RuxClientMediaSessionSendFrame(&a, kSource, &frame.base);
        RuxVideoFrameDestruct(&frame);
        RuxYuv420ImageDestruct(&image);
        ++framesSent;
        return result == 0;
    }

    std::string Build()
    {
        {
            std::lock_guard<std::mutex> l(g_record.m);
            g_record.reconstructions.clear();
            g_record.shown.clear();
            g_record.sent.clear();
        }
        loopOk = RuxTimerLoopConstruct(&loop, "RepairCall", 0, 1, RuxAllocatorGetDefault());
        if (!loopOk)
            return "no timer loop";
        aOk = RuxClientMediaSessionConstruct(&a, "a@example.net", "A", false, nullptr, Timers(),
                                             RuxAllocatorGetDefault(), nullptr);
        bOk = RuxClientMediaSessionConstruct(&b, "b@example.net", "B", false, nullptr, Timers(),
                                             RuxAllocatorGetDefault(), nullptr);
        if (!aOk || !bOk)
            return "no sessions";
        std::unique_ptr<Description> atA = DescriptionAt(kPortA);
        std::unique_ptr<Description> atB = DescriptionAt(kPortB);
        aVideo = RuxClientMediaSessionAddMediaConnection(&a, atA->get());
        bVideo = RuxClientMediaSessionAddMediaConnection(&b, atB->get());
        if (!aVideo || !bVideo)
            return "no connections";
        std::unique_ptr<Description> bForA =
            link == Link::Lossy ? DescriptionAt(kPortB) : DescriptionAt(kNowhere, kPortB + 1);
        ApplyRemote(&a, bForA.get());
        ApplyRemote(&b, atA.get());
        if (link == Link::FecGroups)
        {
            RuxMedia fec;
            RuxMediaConstructUlpFec(&fec, kFecPt, 90000, RuxAllocatorGetDefault());
            const bool set = RuxClientMediaSessionSetMedia(&a, RUX_SOURCETYPE_VIDEO, &fec) &&
                             RuxClientMediaSessionSetMedia(&b, RUX_SOURCETYPE_VIDEO, &fec);
            RuxMediaDestruct(&fec);
            if (!set)
                return "no FEC media";
        }
        RuxClientMediaSessionOnConnectivityDone(RuxMediaConnectionGetRtpSession(aVideo), true);
        RuxClientMediaSessionOnConnectivityDone(RuxMediaConnectionGetRtpSession(bVideo), true);
        if (!RuxClientMediaSessionRegisterEncoderPlugIn(&a, "H264-SVC",
                                                        RuxH264SvcEncoderPlugInGetOps(), nullptr) ||
            !RuxClientMediaSessionRegisterDecoderPlugIn(&b, "H264-SVC",
                                                        RuxH264SvcDecoderPlugInGetOps(), nullptr))
            return "no plug-ins";
        // The estimate starts high: seeded from the encoder's minimum, it would pace the video
        // slot below what the pictures need (the allocation follows it).
        RuxClientMediaSessionSetSendBandwidthIfNoEstimate(&a, 100000000);
        RuxClientMediaSessionSetMediaReceivedCallback(&b, Shown);
        RuxClientMediaSessionSetRtpSentCallback(&a, Sent);
        RuxSource source;
        RuxSourceConstruct(&source, RUX_SOURCETYPE_VIDEO, kSource, RuxAllocatorGetDefault());
        RuxSourceSetSecondaryId(&source, kSecondary);
        uint32_t status = 99;
        sender = RuxClientMediaSessionRegisterLocalSource(&a, &source, nullptr, &status);
        RuxClientReceiver* receiver =
            RuxClientMediaSessionRegisterRemoteSource(&b, &source, nullptr);
        RuxSourceDestruct(&source);
        if (!sender || !receiver)
            return "sources not registered";
        RuxClientSenderSetFecEnabled(sender, link == Link::FecGroups);
        RuxMedia codec;
        RuxMediaConstruct(&codec, kVideoPt, "H264-SVC", RuxAllocatorGetDefault());
        RuxMediaSetClockRate(&codec, 90000);
        const bool selected = RuxClientMediaSessionSelectCodec(&a, kSource, &codec);
        RuxMediaDestruct(&codec);
        if (!selected)
            return "codec not selected";
        const RuxSize size{kWidth, kHeight};
        const uint32_t fps = 1000 / kFramePeriodMs;
        RuxClientMediaSessionStartLocalSource(&a, kSource, &size, &fps);
        RuxEncoder* encoder = RuxClientSenderGetEncoder(sender);
        if (!encoder)
            return "no encoder";
        RuxH264SvcEncoderPlugIn* p = RuxH264SvcEncoderPlugInFromEncoder(encoder);
        RuxClientSenderPutEncoder(sender, encoder);
        RuxH264SvcEncoderPlugInSetSynchronous(p, 1);
        // One spatial layer coded by one slice task, every picture a reference.
        RuxH264EncCfg cfg;
        RuxH264EncCfgConstructDefault(&cfg);
        RuxH264SvcEncoderPlugInGetEncCfg(p, &cfg);
        RuxH264EncCfgSetResolution(&cfg, kWidth, kHeight);
        RuxH264EncCfgSetNumThreads(&cfg, 1);
        cfg.gd.enable = 0;
        RuxH264EncSLyrCfg layer;
        RuxH264EncSLyrCfgConstructDefault(&layer);
        RuxH264EncSLyrCfg* layers[RUX_H264_MAX_SLYRS + 1] = {&layer, nullptr};
        RuxH264SvcEncoderPlugInGetSLyrCfg(p, layers);
        layers[1] = nullptr;
        RuxH264EncSLyrCfgSetTMode(&layer, 1);
        const bool set = RuxH264SvcEncoderPlugInSetParams(p, &cfg, layers);
        RuxH264EncSLyrCfgDestruct(&layer);
        RuxH264EncCfgDestruct(&cfg);
        if (!set)
            return "encoder not configured";
        RuxH264EncoderSetReconstructionHook_(&p->encoder, Reconstructed, nullptr);
        return "";
    }

    // The carried runs: every picture carried by the test, then a second for the repairs.
    std::string Carried()
    {
        picturesWithheld = {12, 13, 27};
        for (uint32_t i = 0; i < kFrames; ++i)
            if (!SendPicture(i) || !Advance(kFramePeriodMs))
                return "picture " + std::to_string(i) + " was not sent";
        if (!Advance(1000))
            return "the repairs did not run";
        for (const mptest::Bytes& d : group)  // a group still open at the end goes unharmed
            if (!DeliverToB(d))
                return "a datagram of A did not parse";
        group.clear();
        return Advance(10) ? "" : "the last packets were not delivered";
    }

    std::string Go()
    {
        if (link != Link::Lossy)
            return Carried();
        // The first picture (intra, whose packets the encoder does not ask to cache) goes over
        // a clean link; the rest over the lossy one.
        if (!SendPicture(0) || !Advance(kFramePeriodMs))
            return "the first picture was not sent";
        RuxMemoryFaults faults;
        faults.lossPercent = 5;
        faults.reorderPercent = 2;
        faults.delay = RuxTimeFromMilliseconds(10);
        network.SetFaults(faults);
        for (uint32_t i = 1; i < kFrames; ++i)
            if (!SendPicture(i) || !Advance(kFramePeriodMs))
                return "picture " + std::to_string(i) + " was not sent";
        RuxMemoryFaults delayOnly;
        delayOnly.delay = faults.delay;
        network.SetFaults(delayOnly);
        if (!Advance(1000))
            return "the repairs did not run";
        // More than a second after the only intra frame, B asks for one: A's next frame is.
        if (!RuxClientMediaSessionSendFir(&b, RUX_SOURCETYPE_VIDEO, kSource) || !Advance(100))
            return "no intra request";
        {
            std::lock_guard<std::mutex> l(g_record.m);
            firTimestamp = g_record.sent.empty() ? 0 : g_record.sent.back().timestamp;
        }
        if (!SendPicture(kFrames) || !Advance(kFramePeriodMs))
            return "the picture after the request was not sent";
        // Receiver reports (every 5 s) reach A's sender.
        if (!Advance(6000))
            return "no reports";
        RuxClientSenderGetStatistics(sender, &afterReports);
        return "";
    }
};

class RepairCall : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        run_ = std::make_unique<CallRun>(Link::Lossy);
        run_->failure = run_->Build();
        if (run_->failure.empty())
            run_->failure = run_->Go();
    }
    static void TearDownTestSuite() { run_.reset(); }
    void SetUp() override { ASSERT_EQ(run_->failure, "") << run_->failure; }

    static std::unique_ptr<CallRun> run_;
};
std::unique_ptr<CallRun> RepairCall::run_;

// Every picture B showed is the encoder's reconstruction of it (each is a reference picture here).
void ExpectEveryPictureEqualsItsReconstruction()
{
    ASSERT_GE(g_record.reconstructions.size(), static_cast<size_t>(kFrames));
    for (size_t k = 0; k < kFrames; ++k)
    {
        ASSERT_EQ(g_record.shown.count(k), 1u) << "picture " << k;
        EXPECT_EQ(g_record.shown[k], g_record.reconstructions[k]) << "picture " << k;
    }
}

TEST_F(RepairCall, EveryPictureReachesTheReceiverEqualToTheEncodersReconstruction)
{
    std::lock_guard<std::mutex> l(g_record.m);
    ExpectEveryPictureEqualsItsReconstruction();
    // Repairs came as RTX on the secondary SSRC.
    size_t rtx = 0;
    for (const Record::Sent& s : g_record.sent)
        if (s.ssrc == kSecondary)
        {
            EXPECT_EQ(s.payloadType, kRtxPt);
            ++rtx;
        }
    EXPECT_GT(rtx, 0u);
    RuxClientSenderStatistics stats;
    RuxClientSenderGetStatistics(run_->sender, &stats);
    EXPECT_GT(stats.nackCount, 0u);
    EXPECT_GT(stats.retransmittedPackets, 0u);
}

TEST_F(RepairCall, AnIntraRequestMakesTheNextFrameIntra)
{
    std::lock_guard<std::mutex> l(g_record.m);
    std::vector<uint32_t> intraStarts;  // timestamps of the frames that start intra
    for (const Record::Sent& s : g_record.sent)
        if (s.ssrc == kSource && s.intraStart &&
            (intraStarts.empty() || intraStarts.back() != s.timestamp))
            intraStarts.push_back(s.timestamp);
    // The first picture and the one after the request, nothing between.
    ASSERT_EQ(intraStarts.size(), 2u);
    EXPECT_GT(static_cast<int32_t>(intraStarts[1] - run_->firTimestamp), 0);
    EXPECT_TRUE(g_record.sent.back().intra);
}

TEST_F(RepairCall, ReceiverReportsReachTheSendersStatistics)
{
    // The link lost packets of the source; B reported them, and the round trip is the link's 10
    // ms each way on the test clock, exactly: every packet goes out at the time it is stamped
    // with. B held the packet its feedback echoes before it answered, and said for how long, so
    // a round trip that kept B's hold in it, or took it off twice, is another figure.
    const RuxClientSenderStatistics& stats = run_->afterReports;
    EXPECT_GT(stats.cumulativeLost, 0u);
    EXPECT_GT(stats.fractionLost, 0u);
    EXPECT_EQ(stats.roundTripTime, RuxTimeFromMilliseconds(20));
    uint32_t held = 0;
    ASSERT_TRUE(run_->DelayBehindLastReport(&held));
    EXPECT_GT(held, 0u);
}
// The carried runs, one per suite.
template <Link kLink>
class CarriedCall : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        run_ = std::make_unique<CallRun>(kLink);
        run_->failure = run_->Build();
        if (run_->failure.empty())
            run_->failure = run_->Go();
    }
    static void TearDownTestSuite() { run_.reset(); }
    void SetUp() override { ASSERT_EQ(run_->failure, "") << run_->failure; }
    // What B's RTCP asked A for with NACKs.
    static size_t NacksFromB()
    {
        return cltest::FarEnd::WithFeedback(
                   cltest::FarEnd::SentOn(run_->network, "127.0.0.1:" + std::to_string(kPortB + 1),
                                          "127.0.0.1:" + std::to_string(kPortA + 1)),
                   205, 1)
            .size();
    }

    static inline std::unique_ptr<CallRun> run_;
};
using FecGroupCall = CarriedCall<Link::FecGroups>;
using RetransmissionCall = CarriedCall<Link::Retransmissions>;

TEST_F(FecGroupCall, OnePacketOfEachGroupWithheldRecoversEveryPictureWithoutANack)
{
    // Read before the record's lock: the receiver's lock comes before it on the decoding path.
    RuxClientReceiverStatistics stats;
    ASSERT_TRUE(RuxClientMediaSessionGetReceiverStatistics(&run_->b, kSource, &stats));
    std::lock_guard<std::mutex> l(g_record.m);
    ExpectEveryPictureEqualsItsReconstruction();
    // One group per picture, each but the first missing one packet, each recovered.
    EXPECT_GE(run_->fecGroups, static_cast<size_t>(kFrames));
    EXPECT_EQ(run_->withheld.size(), run_->fecGroups - 1);
    EXPECT_EQ(stats.fecRecovered, run_->withheld.size());
    EXPECT_EQ(NacksFromB(), 0u);
    for (const Record::Sent& s : g_record.sent)
    {
        if (s.ssrc == kSecondary)
        {
            EXPECT_EQ(s.payloadType, kFecPt);
        }
    }
}

TEST_F(RetransmissionCall, ThreeWithheldPacketsComeBackAsRetransmissionsAndEveryPictureIsIntact)
{
    std::lock_guard<std::mutex> l(g_record.m);
    ExpectEveryPictureEqualsItsReconstruction();
    ASSERT_EQ(run_->withheld.size(), 3u);
    // A resent exactly those, as RTX on the secondary SSRC, after B asked.
    const std::set<uint16_t> resent(run_->retransmitted.begin(), run_->retransmitted.end());
    EXPECT_EQ(resent, run_->withheld);
    for (const Record::Sent& s : g_record.sent)
    {
        if (s.ssrc == kSecondary)
        {
            EXPECT_EQ(s.payloadType, kRtxPt);
        }
    }
    EXPECT_GT(NacksFromB(), 0u);
}
}  // namespace
