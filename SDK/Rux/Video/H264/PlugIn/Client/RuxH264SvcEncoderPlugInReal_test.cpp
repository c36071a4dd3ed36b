// The encoder plug-in with the real encoder: order of what it sends, and outside checks of it.
// ffmpeg receives the payloads as RTP over UDP on 127.0.0.1 and decodes them (its framemd5 against
// MD5s of the encoder's own reconstructions, made with OpenSSL); tshark dissects them from a pcap
// that text2pcap makes of the recorded payloads. Both oracles fail the test when missing.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxClientTesting.h"
#include "RuxEncoder.h"
#include "RuxH264DecCfg.h"
#include "RuxH264Decoder.h"
#include "RuxH264EncGd.h"
#include "RuxH264EncStreamSupport.h"
#include "RuxH264FfmpegOutput.h"
#include "RuxH264MovingPicture.h"
#include "RuxH264PlugIn.h"
#include "RuxH264PlugInTesting.h"
#include "RuxH264SvcEncoderPlugIn.h"
#include "RuxH264SvcEncoderPlugInInternal_.h"
#include "RuxMallocAllocator.h"
#include "RuxMutex.h"
#include "RuxRtpHeader.h"
#include "RuxSource.h"
#include "RuxTestClock.h"
#include "RuxTsharkDissect.h"
#include "RuxVideoFrame.h"

namespace
{
using plugintest::Bytes;
using plugintest::NalsOf;

constexpr uint32_t kWidth = 352;
constexpr uint32_t kHeight = 288;

// first_mb_in_slice: the first ue(v) after the one-byte header (ITU-T H.264 7.3.3, 9.1).
uint32_t FirstMbInSlice(const Bytes& nal)
{
    size_t bit = 8;
    auto readBit = [&]
    {
        const uint32_t b = (nal[bit / 8] >> (7 - bit % 8)) & 1;
        ++bit;
        return b;
    };
    uint32_t zeros = 0;
    while (readBit() == 0) ++zeros;
    uint32_t value = 0;
    for (uint32_t i = 0; i < zeros; ++i) value = (value << 1) | readBit();
    return (1u << zeros) - 1 + value;
}

struct Recon
{
    std::vector<std::string> md5;
};

[[maybe_unused]] void Reconstructed(void* userData, uint32_t sqLyr, const RuxH264Picture* picture)
{
    if (sqLyr != 0)
        return;
    static_cast<Recon*>(userData)->md5.push_back(rux::h264stream::Digest(
        EVP_md5(), rux::h264stream::PictureBytes(picture, kWidth, kHeight)));
}

// MD5s of every reconstructed picture of each layer of a two-layer run.
struct LayerRecon
{
    std::vector<std::string> md5[2];
};

void ReconstructedLayer(void* userData, uint32_t sqLyr, const RuxH264Picture* picture)
{
    if (sqLyr > 1)
        return;
    const uint32_t shift = sqLyr == 0 ? 1 : 0;
    static_cast<LayerRecon*>(userData)->md5[sqLyr].push_back(rux::h264stream::Digest(
        EVP_md5(), rux::h264stream::PictureBytes(picture, kWidth >> shift, kHeight >> shift)));
}

// Our decoder (multi-loop) over the access units' NAL units without the PACSI: the MD5 of the
// layer's picture after each access unit, empty where it gave none.
std::vector<std::string> DecodeLayer(const std::vector<std::vector<RuxRecordedPayload>>& units,
                                     uint32_t layer)
{
    RuxAllocator* a = RuxMallocAllocatorGetDefault();
    RuxH264DecCfg cfg;
    RuxH264DecCfgConstruct(&cfg);
    cfg.maxSLyrs = 2;
    cfg.decLoopMode = 2;
    cfg.annexB = 0;
    auto storage = std::make_unique<RuxH264Decoder>();
    RuxH264Decoder* decoder = RuxH264DecoderConstruct(storage.get(), &cfg, a);
    EXPECT_NE(decoder, nullptr);
    std::vector<std::string> out;
    if (!decoder)
        return out;
    uint32_t timestamp = 90000;
    for (const auto& unit : units)
    {
        timestamp += 3600;
        bool completed = false;
        for (const auto& payload : unit)
            for (const Bytes& nal : NalsOf(payload.bytes))
            {
                if ((nal[0] & 0x1F) == 30)
                    continue;
                uint32_t layerOut = 0;
                const uint32_t status =
                    RuxH264DecoderDecode(decoder, nal.data(), nal.size(), 1, timestamp, &layerOut);
                EXPECT_EQ(status, 0u) << "unit type " << (nal[0] & 0x1F);
                completed = completed || (status == 0 && layerOut == layer + 1);
            }
        std::string md5;
        RuxYuv420Image image;
        RuxYuv420ImageConstructDefault(&image, a);
        RuxH264DecodedImageInfo info;
        RuxH264DecodedImageInfoConstructDefault(&info);
        uint8_t interpolated = 0;
        if (completed &&
            RuxH264DecoderGetYuv420Image(decoder, layer, &image, &info, &interpolated) == 0)
        {
            Bytes planes;
            for (const RuxPlane* plane : {&image.y, &image.u, &image.v})
            {
                const uint64_t w = RuxPlaneGetWidth(plane);
                const uint64_t h = RuxPlaneGetHeight(plane);
                const uint64_t pitch = RuxPlaneGetPitch(plane);
                const uint8_t* start = RuxPlaneGetStartPixel(plane);
                for (uint64_t y = 0; y < h; ++y)
                    planes.insert(planes.end(), start + y * pitch, start + y * pitch + w);
            }
            md5 = rux::h264stream::Digest(EVP_md5(), planes);
        }
        out.push_back(md5);
        RuxYuv420ImageDestruct(&image);
    }
    RuxH264DecoderDestruct(decoder);
    return out;
}

class RealEncoderPlugIn : public plugintest::PlugInFixture
{
protected:
    RealEncoderPlugIn() { allocator_ = RuxMallocAllocatorGetDefault(); }

    void Make(const char* name)
    {
        PlugInFixture::Make(name);
        if (!p_)
            return;
        RuxH264SvcEncoderPlugInSetSynchronous(p_, 1);
        sender_.sentBytes = 1;
    }

    // One spatial layer of 352 x 288 coded by `threads` slice threads.
    void Configure(uint32_t threads) { ConfigureOneLayer(kWidth, kHeight, threads); }

    // Sends n frames 40 ms apart through the plug-in in the caller's thread.
    void Send(uint32_t n)
    {
        RuxAllocator* a = RuxMallocAllocatorGetDefault();
        RuxYuv420Image image;
        ASSERT_TRUE(RuxYuv420ImageConstruct(&image, kWidth, kHeight, a, a));
        for (uint32_t i = 0; i < n; ++i)
        {
            ASSERT_TRUE(RuxYuv420ImageMakeExclusive(&image));
            RuxH264PaintMovingPicture(&image, kWidth, kHeight, i);
            SendImage(&image, i);
        }
        RuxYuv420ImageDestruct(&image);
    }
};

struct ModeRow
{
    const char* codec;
    bool svc;
};
const ModeRow kModes[] = {{"H264", false}, {"H264-SVC", true}};

// Payloads split into access units at the marker.
std::vector<std::vector<RuxRecordedPayload>> AccessUnits(
    const std::vector<RuxRecordedPayload>& sent)
{
    std::vector<std::vector<RuxRecordedPayload>> units(1);
    for (const auto& payload : sent)
    {
        units.back().push_back(payload);
        if (payload.info.marker)
            units.emplace_back();
    }
    if (units.back().empty())
        units.pop_back();
    return units;
}

// Whether an access unit is a reference one: the nal_ref_idc of its base-layer slices.
bool IsReference(const std::vector<RuxRecordedPayload>& unit)
{
    bool reference = false;
    for (const auto& payload : unit)
        for (const Bytes& nal : NalsOf(payload.bytes))
            if ((nal[0] & 0x1F) == 1 || (nal[0] & 0x1F) == 5)
                reference = (nal[0] & 0x60) != 0;
    return reference;
}

TEST_F(RealEncoderPlugIn, FourSliceThreadsSendInDecodingOrderWithoutFragments)
{
    for (const ModeRow& mode : kModes)
    {
        Make(mode.codec);
        Configure(4);
        Send(3);
        const auto units = AccessUnits(sender_.Payloads());
        ASSERT_EQ(units.size(), 3u) << mode.codec;
        for (const auto& unit : units)
        {
            std::vector<uint32_t> firstMbs;
            for (const auto& payload : unit)
            {
                EXPECT_NE(payload.bytes[0] & 0x1F, 28) << "no FU-A";
                EXPECT_LE(payload.bytes.size(), 1200u);
                for (const Bytes& nal : NalsOf(payload.bytes))
                {
                    const int type = nal[0] & 0x1F;
                    EXPECT_TRUE(mode.svc || (type != 30 && type != 14 && type != 6)) << type;
                    if (type == 1 || type == 5)
                        firstMbs.push_back(FirstMbInSlice(nal));
                }
            }
            // Base-layer slices in slice order: the picture's macroblocks from 0 upwards.
            ASSERT_GE(firstMbs.size(), 4u) << mode.codec;
            EXPECT_EQ(firstMbs[0], 0u);
            for (size_t i = 1; i < firstMbs.size(); ++i)
                EXPECT_LT(firstMbs[i - 1], firstMbs[i]) << mode.codec;
            EXPECT_TRUE(unit.back().info.marker);
        }
        EXPECT_TRUE(units[0][0].info.intraStart);
        Unmake();
    }
}

// The bandwidth allocation sets the target from the network thread, which receives RTCP and paces
// every media packet: it must return while a picture is being encoded (the encoder's lock held,
// and PACE's, which the PACE callback may hold while it waits for the encoder), and the encoder
// and PACE take the target at the next picture.
TEST_F(RealEncoderPlugIn, TargetBitRateReturnsWhileTheEncoderIsBusyAndIsTakenAtTheNextPicture)
{
    Make("H264-SVC");
    Configure(1);
    Send(1);
    const uint32_t before = RuxH264EncoderGetBitRate(&p_->encoder);
    constexpr uint32_t kTargetKbps = 432;
    ASSERT_NE(before, kTargetKbps);
    std::atomic<bool> returned{false};
    std::thread network;
    bool returnedWhileHeld = false;
    {
        RuxMutexGuard encoderBusy(&p_->encoder.lock);
        RuxMutexGuard paceBusy(&p_->pace.lock);
        network = std::thread(
            [&]
            {
                RuxEncoderSetBitRate(encoder_, kTargetKbps * 1000);
                returned = true;
            });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!returned && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        returnedWhileHeld = returned;
    }
    network.join();
    ASSERT_TRUE(returnedWhileHeld) << "the network thread waited for the encoder";
    EXPECT_EQ(RuxH264EncoderGetBitRate(&p_->encoder), before) << "taken only at a picture";
    Send(1);
    EXPECT_EQ(RuxH264EncoderGetBitRate(&p_->encoder), kTargetKbps);
    EXPECT_EQ(p_->pace.encoderParams.targetBitrate, kTargetKbps * 1000);
    // A refused target stores nothing: the next picture keeps the rate it had.
    EXPECT_FALSE(RuxH264SvcEncoderPlugInSetTargetBitRate(p_, 0));
    Send(1);
    EXPECT_EQ(RuxH264EncoderGetBitRate(&p_->encoder), kTargetKbps);
}

// Graceful degradation's input-size signal reaches the plug-in's callback through the encoder with
// its kind and the encoder's input size, read from the callback's arguments: the first signal, a
// maintain, goes out with the first coded frame, and nothing more while the size is kept.
TEST_F(RealEncoderPlugIn, GdSignalCarriesItsKindAndTheInputSize)
{
    struct Seen
    {
        std::vector<RuxGdSignal> signals;
        std::vector<RuxH264SvcEncoderPlugIn*> plugIns;
    };
    for (const ModeRow& mode : kModes)
    {
        SCOPED_TRACE(mode.codec);
        Seen seen;
        Make(mode.codec);
        Configure(1);
        RuxH264SvcEncoderPlugInSetAppData(p_, &seen);
        RuxH264SvcEncoderPlugInSetGdCallback(
            p_,
            [](RuxH264SvcEncoderPlugIn* plugIn, const RuxGdSignal* signal)
            {
                auto* record = static_cast<Seen*>(RuxH264SvcEncoderPlugInGetAppData(plugIn));
                record->signals.push_back(*signal);
                record->plugIns.push_back(plugIn);
            });
        Send(3);
        ASSERT_EQ(seen.signals.size(), 1u);
        EXPECT_EQ(seen.signals[0].kind, RUX_GD_SIGNAL_MAINTAIN);
        EXPECT_EQ(seen.signals[0].width, kWidth);
        EXPECT_EQ(seen.signals[0].height, kHeight);
        EXPECT_EQ(seen.plugIns[0], p_);
        Unmake();
    }
}

// Two spatial layers, 176x144 under 352x288, in SVC mode with four slice threads: every access unit
// carries both layers, the base layer's NAL units (each slice after its prefix) before the upper
// layer's, the base slices in slice order, and nothing is fragmented.
TEST_F(RealEncoderPlugIn, TwoSpatialLayersSendBaseBeforeUpperInSliceOrder)
{
    constexpr uint32_t kFrames = 8;
    Make("H264-SVC");
    {
        RuxH264EncCfg cfg;
        RuxH264EncCfgConstructDefault(&cfg);
        RuxH264SvcEncoderPlugInGetEncCfg(p_, &cfg);
        RuxH264EncCfgSetResolution(&cfg, kWidth, kHeight);
        RuxH264EncCfgSetNumThreads(&cfg, 4);
        cfg.gd.enable = 0;
        RuxH264EncSLyrCfg base;
        RuxH264EncSLyrCfgConstructDefault(&base);
        RuxH264EncSLyrCfg* layers[RUX_H264_MAX_SLYRS + 1] = {&base, nullptr};
        RuxH264SvcEncoderPlugInGetSLyrCfg(p_, layers);
        RuxH264EncSLyrCfg upper;
        RuxH264EncSLyrCfgConstructDefault(&upper);
        RuxH264EncSLyrCfgCopy(&upper, &base);
        layers[1] = &upper;
        ASSERT_TRUE(RuxH264SvcEncoderPlugInSetParams(p_, &cfg, layers));
        RuxH264EncSLyrCfgDestruct(&upper);
        RuxH264EncSLyrCfgDestruct(&base);
        RuxH264EncCfgDestruct(&cfg);
    }
    ASSERT_EQ(RuxH264SvcEncoderPlugInGetNumSLyrs(p_), 2u);
    LayerRecon recon;
    RuxH264EncoderSetReconstructionHook_(&p_->encoder, ReconstructedLayer, &recon);
    Send(kFrames);
    const auto units = AccessUnits(sender_.Payloads());
    ASSERT_EQ(units.size(), kFrames);
    for (size_t u = 0; u < units.size(); ++u)
    {
        std::vector<uint32_t> baseFirstMbs;
        std::vector<uint32_t> upperFirstMbs;
        bool afterPrefix = false;
        for (const auto& payload : units[u])
        {
            EXPECT_NE(payload.bytes[0] & 0x1F, 28) << "no FU-A, access unit " << u;
            for (const Bytes& nal : NalsOf(payload.bytes))
            {
                const int type = nal[0] & 0x1F;
                const bool baseSlice = type == 1 || type == 5;
                // A slice of the base layer follows its prefix at once, and nothing else does.
                EXPECT_EQ(baseSlice, afterPrefix) << "type " << type << ", access unit " << u;
                afterPrefix = type == 14;
                if (baseSlice)
                {
                    EXPECT_TRUE(upperFirstMbs.empty()) << "base slice after the upper layer " << u;
                    baseFirstMbs.push_back(FirstMbInSlice(nal));
                }
                if (type == 20)
                {
                    // dependency_id in the extension's second byte (ITU-T H.264 G.7.3.1.1).
                    ASSERT_GE(nal.size(), 4u);
                    EXPECT_EQ((nal[2] >> 4) & 7, 1) << "access unit " << u;
                    upperFirstMbs.push_back(FirstMbInSlice(Bytes(nal.begin() + 3, nal.end())));
                }
            }
        }
        EXPECT_FALSE(afterPrefix) << "a prefix ends access unit " << u;
        // Both layers, each covering its picture from macroblock 0; the base in slice order.
        ASSERT_GE(baseFirstMbs.size(), 4u) << "access unit " << u;
        ASSERT_FALSE(upperFirstMbs.empty()) << "access unit " << u;
        EXPECT_EQ(baseFirstMbs[0], 0u) << "access unit " << u;
        for (size_t i = 1; i < baseFirstMbs.size(); ++i)
            EXPECT_LT(baseFirstMbs[i - 1], baseFirstMbs[i]) << "access unit " << u;
        EXPECT_NE(std::find(upperFirstMbs.begin(), upperFirstMbs.end(), 0u), upperFirstMbs.end())
            << "access unit " << u;
        EXPECT_TRUE(units[u].back().info.marker);
    }
    EXPECT_TRUE(units[0][0].info.intraStart);
    // What was sent decodes, layer by layer, to the encoder's own pictures; compared where the
    // access unit is a reference one (nal_ref_idc of its base slices), which the encoder
    // reconstructs whole.
    for (uint32_t layer = 0; layer < 2; ++layer)
    {
        ASSERT_EQ(recon.md5[layer].size(), kFrames) << "layer " << layer;
        const std::vector<std::string> decoded = DecodeLayer(units, layer);
        ASSERT_EQ(decoded.size(), kFrames) << "layer " << layer;
        uint32_t compared = 0;
        for (uint32_t u = 0; u < kFrames; ++u)
        {
            if (!IsReference(units[u]))
                continue;
            EXPECT_EQ(decoded[u], recon.md5[layer][u]) << "layer " << layer << ", picture " << u;
            ++compared;
        }
        EXPECT_GE(compared, kFrames / 2) << "layer " << layer;
    }
}

// An RTP packet of payload type 96 around a payload.
Bytes InRtp(const RuxRecordedPayload& payload, uint16_t seq, uint32_t timestamp)
{
    RuxRtpHeader h;
    RuxRtpHeaderConstruct(&h, RuxMallocAllocatorGetDefault());
    RuxRtpHeaderSetPayloadType(&h, 96);
    RuxRtpHeaderSetSequenceNumber(&h, seq);
    RuxRtpHeaderSetTimestamp(&h, timestamp);
    RuxRtpHeaderSetSsrc(&h, 0x5A5A0001);
    RuxRtpHeaderSetMarker(&h, payload.info.marker);
    Bytes packet(RuxRtpHeaderGetLength(&h));
    RuxRtpHeaderWrite(&h, packet.data());
    RuxRtpHeaderDestruct(&h);
    packet.insert(packet.end(), payload.bytes.begin(), payload.bytes.end());
    return packet;
}

// The payloads as RTP packets, timestamps advanced by each payload's increment.
std::vector<Bytes> RtpPackets(const std::vector<RuxRecordedPayload>& sent)
{
    std::vector<Bytes> packets;
    uint32_t timestamp = 1000;
    uint16_t seq = 100;
    for (const auto& payload : sent)
    {
        timestamp += payload.info.timestampIncrement;
        packets.push_back(InRtp(payload, seq++, timestamp));
    }
    return packets;
}

// True once a UDP socket is bound to the port (/proc/net/udp lists it in hex after the address).
bool UdpPortBound(uint16_t port)
{
    char needle[8];
    std::snprintf(needle, sizeof needle, ":%04X ", port);
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"})
        if (ReadFileText(table).find(needle) != std::string::npos)
            return true;
    return false;
}

// True when nobody holds the UDP port on any address.
bool UdpPortFree(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return free;
}

// An even port free with its odd neighbour (RTP and RTCP), from 20000 to 29998 (below the
// ephemeral ports), the search starting where `seed` says; 0 when none is.
uint16_t FreeUdpPortPair(uint32_t seed)
{
    for (uint32_t i = 0; i < 5000; ++i)
    {
        const auto port = static_cast<uint16_t>(20000 + ((seed + i) % 5000) * 2);
        if (UdpPortFree(port) && UdpPortFree(static_cast<uint16_t>(port + 1)))
            return port;
    }
    return 0;
}

std::string WorkDir(const char* name)
{
    const std::string dir =
        std::string(::testing::TempDir()) + "h264plugin_" + name + "_" + std::to_string(getpid());
    RunProgram({"mkdir", "-p", dir}, "/dev/null");
    return dir;
}

TEST_F(RealEncoderPlugIn, FfmpegDecodesTheRtpStreamToTheEncodersReconstructions)
{
    ASSERT_TRUE(HaveProgram("ffmpeg")) << "ffmpeg is the oracle of this test";
    constexpr uint32_t kFrames = 5;
    for (const ModeRow& mode : kModes)
    {
        Make(mode.codec);
        Configure(1);
        Recon recon;
        RuxH264EncoderSetReconstructionHook_(&p_->encoder, Reconstructed, &recon);
        Send(kFrames + 1);  // one more, so that the decoder surely hands out the last compared
        ASSERT_EQ(recon.md5.size(), kFrames + 1);
        const std::vector<Bytes> packets = RtpPackets(sender_.Payloads());

        const std::string dir = WorkDir(mode.svc ? "svc" : "avc");
        const std::string sdp = dir + "/s.sdp";
        const std::string md5Path = dir + "/out.md5";
        // The port pair is one nobody holds just now, below the ephemeral range; another process
        // may still take it before ffmpeg binds it, and then ffmpeg ends at once: another pair.
        std::unique_ptr<ChildProcess> ffmpeg;
        uint16_t port = 0;
        for (int attempt = 0; attempt < 5 && !ffmpeg; ++attempt)
        {
            port = FreeUdpPortPair(static_cast<uint32_t>(getpid()) * 8 + attempt * 2 +
                                   (mode.svc ? 1 : 0));
            ASSERT_NE(port, 0) << "no free pair of UDP ports";
            std::ofstream(sdp)
                << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=plugin\nc=IN IP4 127.0.0.1\nt=0 0\n"
                << "m=video " << port << " RTP/AVP 96\n"
                << "a=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=1\n";
            // Probing stops at the first packets and nothing waits for reordering: the whole stream
            // arrives at once and nothing follows it.
            ffmpeg =
                std::make_unique<ChildProcess>(std::vector<std::string>{"ffmpeg",
                                                                        "-nostdin",
                                                                        "-v",
                                                                        "error",
                                                                        "-protocol_whitelist",
                                                                        "file,udp,rtp",
                                                                        "-analyzeduration",
                                                                        "0",
                                                                        "-probesize",
                                                                        "32",
                                                                        "-max_delay",
                                                                        "0",
                                                                        "-reorder_queue_size",
                                                                        "0",
                                                                        "-threads",
                                                                        "1",
                                                                        "-i",
                                                                        sdp,
                                                                        "-frames:v",
                                                                        std::to_string(kFrames),
                                                                        "-f",
                                                                        "framemd5",
                                                                        "-y",
                                                                        md5Path},
                                               dir + "/ffmpeg.log");
            const bool listening =
                RuxTestWaitFor([&] { return !ffmpeg->Running() || UdpPortBound(port); }, 20000);
            if (!listening || !ffmpeg->Running() ||
                ReadFileText(dir + "/ffmpeg.log").find("bind failed") != std::string::npos)
                ffmpeg.reset();
        }
        ASSERT_TRUE(ffmpeg) << ReadFileText(dir + "/ffmpeg.log");
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (const Bytes& packet : packets)
            ASSERT_EQ(sendto(fd, packet.data(), packet.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(packet.size()));
        close(fd);
        // Our own kill timer: ffmpeg ends by itself after kFrames pictures.
        const bool ended = RuxTestWaitFor([&] { return !ffmpeg->Running(); }, 15000);
        if (!ended)
            ffmpeg->Stop(SIGKILL);
        EXPECT_TRUE(ended) << ReadFileText(dir + "/ffmpeg.log");
        const std::vector<std::string> decoded =
            rux::h264ffmpeg::ParseFrameMd5(ReadFileText(md5Path));
        // The encoder reconstructs (deblocks) reference pictures completely; compare those, told
        // by the nal_ref_idc of their slices.
        const auto units = AccessUnits(sender_.Payloads());
        ASSERT_EQ(decoded.size(), kFrames) << ReadFileText(dir + "/ffmpeg.log");
        size_t compared = 0;
        for (uint32_t i = 0; i < kFrames; ++i)
        {
            if (!IsReference(units[i]))
                continue;
            EXPECT_EQ(decoded[i], recon.md5[i]) << mode.codec << " frame " << i;
            ++compared;
        }
        EXPECT_GE(compared, 3u) << mode.codec;
        RunProgram({"rm", "-rf", dir}, "/dev/null");
        Unmake();
    }
}

TEST_F(RealEncoderPlugIn, TsharkShowsTheNalUnitsSizesAndPacsiFieldsWeSent)
{
    typedef std::vector<std::string> V;
    Make("H264-SVC");
    Configure(2);
    Send(2);
    const auto sent = sender_.Payloads();
    const std::vector<Bytes> packets = RtpPackets(sent);
    std::vector<TsharkDatagram> datagrams;
    for (const Bytes& packet : packets) datagrams.push_back({packet, false});
    const std::vector<std::string> fields = {
        "h264.nal_unit_hdr", "h264.nalu_size",       "h264.pacsi.x",        "h264.pacsi.y",
        "h264.pacsi.a",      "h264.pacsi.p",         "h264.pacsi.c",        "h264.pacsi.s",
        "h264.pacsi.e",      "h264.pacsi.tl0picidx", "h264.pacsi.idrpicid", "h264.nal_hdr_ext.did"};
    std::vector<TsharkDissection> d;
    std::string error;
    const auto port = static_cast<uint16_t>(30000 + (getpid() % 5000) * 4);
    const std::string dir = WorkDir("tshark");
    ASSERT_TRUE(RuxTsharkDissect(datagrams, fields, port, dir, &d, &error, {"rtp.pt==96,h264"}))
        << error;
    RunProgram({"rm", "-rf", dir}, "/dev/null");
    ASSERT_EQ(d.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
    {
        EXPECT_FALSE(d[i].malformed) << i;
        EXPECT_FALSE(d[i].expertError) << i;
        // What we sent, read by the test: the aggregate's header, then every unit and its size.
        const Bytes& payload = sent[i].bytes;
        V types;
        V sizes;
        if ((payload[0] & 0x1F) == 24)
            types.push_back("24");
        const std::vector<Bytes> nals = NalsOf(payload);
        for (const Bytes& nal : nals)
        {
            types.push_back(std::to_string(nal[0] & 0x1F));
            if (nals.size() > 1 || (payload[0] & 0x1F) == 24)
                sizes.push_back(std::to_string(nal.size()));
        }
        EXPECT_EQ(d[i]["h264.nal_unit_hdr"], types) << i;
        EXPECT_EQ(d[i]["h264.nalu_size"], sizes) << i;
        // Every payload opens with a PACSI (RFC 6190 4.9): X, Y, A, P, C, S, E, TL0PICIDX,
        // IDRPICID as its bytes hold them.
        ASSERT_EQ(nals[0][0] & 0x1F, 30) << i;
        const Bytes& pacsi = nals[0];
        const std::pair<const char*, int> expected[] = {
            {"h264.pacsi.x", pacsi[4] >> 7},
            {"h264.pacsi.y", (pacsi[4] >> 6) & 1},
            {"h264.pacsi.a", (pacsi[4] >> 4) & 1},
            {"h264.pacsi.p", (pacsi[4] >> 3) & 1},
            {"h264.pacsi.c", (pacsi[4] >> 2) & 1},
            {"h264.pacsi.s", (pacsi[4] >> 1) & 1},
            {"h264.pacsi.e", pacsi[4] & 1},
            {"h264.pacsi.tl0picidx", pacsi[5]},
            {"h264.pacsi.idrpicid", (pacsi[6] << 8) | pacsi[7]},
        };
        for (const auto& [field, value] : expected)
            EXPECT_EQ(d[i][field], V{std::to_string(value)}) << i << " " << field;
        // And what the plug-in meant to put there: X = Y = 1, A = C = intra.
        EXPECT_EQ(d[i]["h264.pacsi.x"], V{"1"});
        EXPECT_EQ(d[i]["h264.pacsi.y"], V{"1"});
        EXPECT_EQ(d[i]["h264.pacsi.a"], V{sent[i].info.isIntra ? "1" : "0"}) << i;
        EXPECT_EQ(d[i]["h264.pacsi.c"], V{sent[i].info.isIntra ? "1" : "0"}) << i;
    }
    // The first packet of the IDR access unit: a STAP-A of the PACSI, then the SPS.
    ASSERT_GE(d[0]["h264.nal_unit_hdr"].size(), 3u);
    EXPECT_EQ(d[0]["h264.nal_unit_hdr"][1], "30");
    EXPECT_EQ(d[0]["h264.nal_unit_hdr"][2], "7");
    EXPECT_EQ(d[0]["h264.pacsi.s"], V{"1"});
}

// Two slice threads, two spatial layers, the input resized from 640 x 360 to 480 x 270 and back
// as a far end's window asks, and graceful degradation leaving the upper layer out of every other
// picture: the left-out layer is one skipped slice, and each frame still closes with the marker
// and leaves no tail slice held for aggregation.
TEST_F(RealEncoderPlugIn, LeftOutUpperLayerClosesTheFrameWithTwoSliceThreadsAcrossResizes)
{
    Make("H264-SVC");
    {
        RuxH264EncCfg cfg;
        RuxH264EncCfgConstructDefault(&cfg);
        RuxH264SvcEncoderPlugInGetEncCfg(p_, &cfg);
        RuxH264EncCfgSetResolution(&cfg, 640, 360);
        RuxH264EncCfgSetNumThreads(&cfg, 2);
        cfg.gd.enable = 1;
        RuxH264EncSLyrCfg base;
        RuxH264EncSLyrCfgConstructDefault(&base);
        RuxH264EncSLyrCfg* layers[RUX_H264_MAX_SLYRS + 1] = {&base, nullptr};
        RuxH264SvcEncoderPlugInGetSLyrCfg(p_, layers);
        // Fixed QPs keep the lower layer at or below 37, where a left-out upper layer is allowed.
        base.qLyr[0].rc.rcMethod = 0;
        base.qLyr[0].rc.initQp = 30;
        RuxH264EncSLyrCfg upper;
        RuxH264EncSLyrCfgConstructDefault(&upper);
        RuxH264EncSLyrCfgCopy(&upper, &base);
        layers[1] = &upper;
        ASSERT_TRUE(RuxH264SvcEncoderPlugInSetParams(p_, &cfg, layers));
        RuxH264EncSLyrCfgDestruct(&upper);
        RuxH264EncSLyrCfgDestruct(&base);
        RuxH264EncCfgDestruct(&cfg);
    }
    ASSERT_EQ(RuxH264SvcEncoderPlugInGetNumSLyrs(p_), 2u);
    ASSERT_EQ(RuxH264EncoderGetNumSliceThreads(&p_->encoder), 2u);
    struct Step
    {
        uint32_t width;
        uint32_t height;
    };
    const Step steps[] = {{640, 360}, {640, 360}, {480, 270}, {480, 270},
                          {480, 270}, {480, 270}, {640, 360}, {640, 360}};
    RuxAllocator* a = RuxMallocAllocatorGetDefault();
    std::vector<size_t> upperSlices;
    for (uint32_t i = 0; i < std::size(steps); ++i)
    {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        const bool leaveOut = i % 2 == 1;
        // Degradation never decides on its own here; the test switches the upper layer's classes.
        for (uint32_t t = 0; t < 4; ++t)
        {
            RuxH264EncoderSetGdDegradeQp(&p_->encoder, t, 52);
            RuxH264EncoderSetGdFastDegradeQp(&p_->encoder, t, 52);
        }
        for (uint8_t& coded : p_->encoder.gd->classCoded[1]) coded = leaveOut ? 0 : 1;
        sender_.ClearPayloads();
        RuxYuv420Image image;
        ASSERT_TRUE(RuxYuv420ImageConstruct(&image, steps[i].width, steps[i].height, a, a));
        RuxH264PaintMovingPicture(&image, steps[i].width, steps[i].height, i);
        SendImage(&image, i);
        RuxYuv420ImageDestruct(&image);
        EXPECT_TRUE(RuxVectorEmpty(&p_->pendingSlices));
        const auto sent = sender_.Payloads();
        ASSERT_FALSE(sent.empty());
        EXPECT_TRUE(sent.back().info.marker);
        size_t upper = 0;
        for (const auto& payload : sent)
            for (const Bytes& nal : NalsOf(payload.bytes)) upper += (nal[0] & 0x1F) == 20 ? 1 : 0;
        if (leaveOut)
            EXPECT_EQ(upper, 1u);
        else
            EXPECT_GE(upper, 2u);
    }
}

}  // namespace
