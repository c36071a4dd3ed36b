// End to end with the real decoder: libx264 streams sent by ffmpeg's RTP muxer, paced at real
// time, into an "H264" decoder plug-in. Every delivered picture must equal ffmpeg's own decode of
// the same frame; a lost FU-A fragment makes the plug-in ask for intra and recover at the next IDR.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "RuxChildProcess.h"
#include "RuxH264PlugIn.h"
#include "RuxH264SvcDecoderPlugIn.h"
#include "RuxSvcDecoderTesting.h"
#include "RuxTestUdpPeer.h"
#include "RuxVideoFrame.h"
#include "RuxYuv420Image.h"

using namespace svctest;

namespace
{
constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kFrames = 36;
constexpr uint32_t kTicksPerFrame = 90000 / 25;

// Delivered pictures by RTP timestamp, as packed I420 bytes.
std::map<uint32_t, Bytes> g_pictures;
std::mutex g_picturesMutex;
// The last delivered frame, kept as a receiver that queues frames would keep it.
RuxVideoFrame g_kept;
bool g_keeping = false;

Bytes Packed(const RuxYuv420Image* image)
{
    Bytes out;
    const uint64_t w = RuxYuv420ImageGetWidth(image);
    const uint64_t h = RuxYuv420ImageGetHeight(image);
    const struct
    {
        const uint8_t* start;
        uint64_t pitch, width, height;
    } planes[] = {
        {RuxYuv420ImageGetStartPixelY(image), RuxYuv420ImageGetPitchY(image), w, h},
        {RuxYuv420ImageGetStartPixelU(image), RuxYuv420ImageGetPitchU(image), w / 2, h / 2},
        {RuxYuv420ImageGetStartPixelV(image), RuxYuv420ImageGetPitchV(image), w / 2, h / 2},
    };
    for (const auto& p : planes)
        for (uint64_t row = 0; row < p.height; ++row)
            out.insert(out.end(), p.start + row * p.pitch, p.start + row * p.pitch + p.width);
    return out;
}

class SvcDecoderPlugInFfmpeg : public ::testing::Test
{
protected:
    SvcDecoderPlugInFfmpeg()
    {
        dir_ = testing::TempDir() + "rux_h264_plugin_" + std::to_string(getpid());
        mkdir(dir_.c_str(), 0700);
        services_ = *receiver_.base.services;
        services_.processMedia = Capture;
        receiver_.base.services = &services_;
        g_pictures.clear();
        // The display rules read monotonic time: on a loaded machine a stalled decode thread
        // catches up in a burst that they rightly drop. They have their own tests on the test
        // clock; here they are off, so every frame must come out.
        RuxH264PlugInSetClockRateCheck(false);
        RuxH264PlugInSetMaxDisplayLag(RUX_SOURCETYPE_VIDEO, RUX_TIME_INFINITE);
    }
    ~SvcDecoderPlugInFfmpeg() override
    {
        if (decoder_)
            RuxH264SvcDecoderPlugInGetOps()->destroy(decoder_);
        if (built_)
        {
            RuxMediaDestruct(&codec_);
            RuxSourceDestruct(&source_);
        }
        std::filesystem::remove_all(dir_);
        RuxH264PlugInSetClockRateCheck(true);
        RuxH264PlugInSetMaxDisplayLag(RUX_SOURCETYPE_VIDEO, kVideoLag);
    }
    static constexpr RuxTime kVideoLag = 350000000;
    static bool Capture(RuxClientReceiver* r, RuxFrameBase* base)
    {
        auto* frame = reinterpret_cast<RuxVideoFrame*>(base);
        if (!RuxVideoFrameGetInterpolated(frame))
        {
            std::lock_guard<std::mutex> lock(g_picturesMutex);
            // The elapsed time the recording receiver answers is the RTP timestamp itself.
            g_pictures[static_cast<uint32_t>(RuxVideoFrameGetCaptureTime(frame))] =
                Packed(static_cast<const RuxYuv420Image*>(RuxVideoFrameGetData(frame)));
            if (g_keeping)
            {
                RuxVideoFrameDestruct(&g_kept);
                RuxVideoFrameConstructCopy(&g_kept, frame);
            }
        }
        return RuxRecordingReceiver::ProcessMedia(r, base);
    }
    static RuxTime ElapsedIsTimestamp(RuxClientReceiver*, uint32_t ts, uint32_t) { return ts; }

    // A libx264 stream of the options, and ffmpeg's decode of it as packed I420 frames.
    void MakeStream(const std::string& params)
    {
        ASSERT_TRUE(HaveProgram("ffmpeg")) << "ffmpeg is the outside check of this test";
        stream_ = dir_ + "/s.264";
        ASSERT_EQ(RunProgram({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-f",
                              "lavfi", "-i",
                              "testsrc=size=" + std::to_string(kWidth) + "x" +
                                  std::to_string(kHeight) + ":rate=25",
                              "-frames:v", std::to_string(kFrames), "-pix_fmt", "yuv420p", "-c:v",
                              "libx264", "-x264-params", params, stream_},
                             dir_ + "/enc.log"),
                  0)
            << ReadFileText(dir_ + "/enc.log");
        const std::string raw = dir_ + "/s.yuv";
        ASSERT_EQ(RunProgram({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-i",
                              stream_, "-f", "rawvideo", "-pix_fmt", "yuv420p", raw},
                             dir_ + "/dec.log"),
                  0)
            << ReadFileText(dir_ + "/dec.log");
        std::ifstream file(raw, std::ios::binary);
        const Bytes all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const size_t frameSize = kWidth * kHeight * 3 / 2;
        ASSERT_EQ(all.size(), frameSize * kFrames);
        for (size_t k = 0; k < kFrames; ++k)
            expected_.emplace_back(all.begin() + k * frameSize, all.begin() + (k + 1) * frameSize);
    }

    // Sends the stream through ffmpeg's RTP muxer at real time into an "H264" plug-in; drop
    // decides on the payload of each packet whether it is lost. Answers the first RTP timestamp.
    uint32_t Run(const std::function<bool(const Bytes&)>& drop, const std::string& urlOptions = "")
    {
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        RuxSourceConstruct(&source_, RUX_SOURCETYPE_VIDEO, 3, allocator);
        RuxMediaConstruct(&codec_, 96, "H264", allocator);
        RuxMediaSetClockRate(&codec_, 90000);
        built_ = true;
        services_.getElapsedTime = ElapsedIsTimestamp;
        receiver_.source = &source_;
        decoder_ = RuxH264SvcDecoderPlugInGetOps()->create(&source_, &codec_, receiver_.Get(),
                                                           nullptr, allocator);
        EXPECT_NE(decoder_, nullptr);
        if (!decoder_)
            return 0;
        RuxTestUdpPeer peer;
        const std::string url = "rtp://127.0.0.1:" + std::to_string(peer.port()) + urlOptions;
        ChildProcess muxer({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-readrate", "1",
                            "-i", stream_, "-c", "copy", "-f", "rtp", url},
                           dir_ + "/mux.log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool first = true;
        uint32_t firstTs = 0;
        Bytes bytes;
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (!peer.Receive(&bytes, nullptr, 200))
            {
                if (!muxer.Running())
                    break;
                continue;
            }
            RuxDataBuffer packet, payload;
            RuxDataBufferConstruct(&packet, bytes.size(), allocator);
            RuxDataBufferWriteBytes(&packet, bytes.data(), bytes.size());
            RuxDataBufferConstruct(&payload, 0, allocator);
            RuxRtpHeader header;
            RuxRtpHeaderConstruct(&header, allocator);
            EXPECT_TRUE(RuxRtpHeaderParse(&header, &packet, &payload));
            const Bytes body(
                RuxDataBufferGetDataConst(&payload),
                RuxDataBufferGetDataConst(&payload) + RuxDataBufferGetLength(&payload));
            const uint16_t seq = RuxRtpHeaderGetSequenceNumber(&header);
            const uint32_t ts = RuxRtpHeaderGetTimestamp(&header);
            RuxRtpHeaderDestruct(&header);
            RuxDataBufferDestruct(&payload);
            RuxDataBufferDestruct(&packet);
            if (first)
                firstTs = ts;
            first = false;
            if (drop(body))
                continue;
            TestPacket test(seq, ts, body);
            EXPECT_TRUE(RuxH264SvcDecoderPlugInGetOps()->receivePacket(decoder_, &test.header,
                                                                       &test.payload));
        }
        muxer.Stop(SIGKILL);
        EXPECT_TRUE(WaitDecoderIdle(&RuxH264SvcDecoderPlugInFromDecoder(decoder_)->baseSvcDecoder));
        return firstTs;
    }
    // Frame index of a picture's timestamp.
    static size_t Index(uint32_t ts, uint32_t firstTs) { return (ts - firstTs) / kTicksPerFrame; }

    std::string dir_;
    std::string stream_;
    std::vector<Bytes> expected_;
    RuxRecordingReceiver receiver_;
    RuxClientReceiverServices services_;
    RuxSource source_;
    RuxMedia codec_;
    bool built_ = false;
    RuxDecoder* decoder_ = nullptr;
};

TEST_F(SvcDecoderPlugInFfmpeg, EveryFrameMatchesFfmpegsDecode)
{
    // Four slices, four references, CAVLC with the 8x8 transform, weighted prediction and a
    // shifted deblocking filter.
    MakeStream("keyint=12:bframes=0:cabac=0:8x8dct=1:weightp=2:deblock=-2,1:slices=4:ref=4");
    const uint32_t firstTs = Run([](const Bytes&) { return false; });
    std::lock_guard<std::mutex> lock(g_picturesMutex);
    // P frames show at completion, so the last frame is not left waiting for a next one.
    std::string missing;
    for (size_t k = 0; k < kFrames; ++k)
        if (!g_pictures.count(firstTs + static_cast<uint32_t>(k) * kTicksPerFrame))
            missing += " " + std::to_string(k);
    EXPECT_EQ(g_pictures.size(), static_cast<size_t>(kFrames)) << "missing:" << missing;
    for (const auto& [ts, picture] : g_pictures)
    {
        const size_t k = Index(ts, firstTs);
        SCOPED_TRACE(k);
        ASSERT_LT(k, expected_.size());
        EXPECT_TRUE(picture == expected_[k]);
    }
}

// A frame the receiver keeps stays whole after the decoder is gone, and giving it back then
// touches nothing of the decoder (an address sanitizer run reports a use after free otherwise).
TEST_F(SvcDecoderPlugInFfmpeg, AKeptFrameOutlivesTheDecoder)
{
    MakeStream("keyint=12:bframes=0:slices=1");
    {
        std::lock_guard<std::mutex> lock(g_picturesMutex);
        RuxVideoFrameConstructDefault(&g_kept, RuxAllocatorGetDefault());
        g_keeping = true;
    }
    const uint32_t firstTs = Run([](const Bytes&) { return false; });
    RuxH264SvcDecoderPlugInGetOps()->destroy(decoder_);
    decoder_ = nullptr;
    std::lock_guard<std::mutex> lock(g_picturesMutex);
    g_keeping = false;
    const auto* image = static_cast<const RuxYuv420Image*>(RuxVideoFrameGetData(&g_kept));
    ASSERT_NE(image, nullptr);
    const size_t k = Index(static_cast<uint32_t>(RuxVideoFrameGetCaptureTime(&g_kept)), firstTs);
    ASSERT_LT(k, expected_.size());
    EXPECT_TRUE(Packed(image) == expected_[k]) << k;
    RuxVideoFrameDestruct(&g_kept);
}

TEST_F(SvcDecoderPlugInFfmpeg, LostFragmentAsksForIntraAndRecoversAtNextIdr)
{
    MakeStream("keyint=12:bframes=0:slices=1");
    // The second fragment of the first fragmented non-IDR slice is lost.
    int fragmentsOfP = 0;
    bool dropped = false;
    const uint32_t firstTs = Run(
        [&](const Bytes& b)
        {
            const bool fuA = b.size() > 2 && (b[0] & 0x1F) == 28;
            if (!fuA || (b[1] & 0x1F) != 1)
                return false;
            if (b[1] & 0x80)
                ++fragmentsOfP;
            return fragmentsOfP == 1 && !(b[1] & 0x80) && !dropped && (dropped = true);
        },
        // Small packets, so P slices are fragmented.
        "?pkt_size=200");
    ASSERT_TRUE(dropped) << "the stream needs fragmented P slices";
    size_t firs = 0;
    for (const auto& call : receiver_.record.Calls())
        firs += call.service == RuxReceiverService::SendFir;
    EXPECT_GE(firs, 1u);
    std::lock_guard<std::mutex> lock(g_picturesMutex);
    // Every frame from the next IDR (frame 12) on is delivered and exact.
    for (size_t k = 12; k < kFrames; ++k)
    {
        SCOPED_TRACE(k);
        const auto it = g_pictures.find(firstTs + static_cast<uint32_t>(k) * kTicksPerFrame);
        ASSERT_NE(it, g_pictures.end());
        EXPECT_TRUE(it->second == expected_[k]);
    }
}
}  // namespace
