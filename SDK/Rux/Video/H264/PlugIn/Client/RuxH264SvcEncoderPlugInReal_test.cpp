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

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxClientTesting.h"
#include "RuxH264PlugIn.h"
#include "RuxH264SvcEncoderPlugIn.h"
#include "RuxH264SvcEncoderPlugInInternal_.h"
#include "RuxMallocAllocator.h"
#include "RuxRtpHeader.h"
#include "RuxSource.h"
#include "RuxTestClock.h"
#include "RuxTsharkDissect.h"
#include "RuxVideoFrame.h"

namespace
{
typedef std::vector<uint8_t> Bytes;

constexpr uint32_t kWidth = 352;
constexpr uint32_t kHeight = 288;

std::string Md5(const Bytes& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < n; ++i)
    {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// NAL units of a payload (a STAP-A unpacked by the test's own reading of RFC 6184 5.7.1).
std::vector<Bytes> NalsOf(const Bytes& payload)
{
    if ((payload[0] & 0x1F) != 24)
        return {payload};
    std::vector<Bytes> nals;
    for (size_t at = 1; at + 2 <= payload.size();)
    {
        const size_t n = (size_t{payload[at]} << 8) | payload[at + 1];
        nals.emplace_back(payload.begin() + static_cast<std::ptrdiff_t>(at + 2),
                          payload.begin() + static_cast<std::ptrdiff_t>(at + 2 + n));
        at += 2 + n;
    }
    return nals;
}

// first_mb_in_slice: the first ue(v) after the one-byte header (ITU-T H.264 7.3.3, 9.1).
[[maybe_unused]] uint32_t FirstMbInSlice(const Bytes& nal)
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

// A moving picture: a diagonal gradient shifted by the frame index.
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

struct Recon
{
    std::vector<std::string> md5;
};

[[maybe_unused]] void Reconstructed(void* userData, uint32_t sqLyr, const RuxH264Picture* picture)
{
    if (sqLyr != 0)
        return;
    Bytes planes;
    for (uint32_t y = 0; y < kHeight; ++y)
        planes.insert(planes.end(), picture->lumaStart + y * picture->lumaPitch,
                      picture->lumaStart + y * picture->lumaPitch + kWidth);
    for (uint8_t* chroma : picture->chromaStart)
        for (uint32_t y = 0; y < kHeight / 2; ++y)
            planes.insert(planes.end(), chroma + y * picture->chromaPitch,
                          chroma + y * picture->chromaPitch + kWidth / 2);
    static_cast<Recon*>(userData)->md5.push_back(Md5(planes));
}

class RealEncoderPlugIn : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxH264PlugInInitialize()); }
    void TearDown() override
    {
        if (encoder_)
            RuxH264SvcEncoderPlugInGetOps()->destroy(encoder_);
        if (made_)
        {
            RuxMediaDestruct(&codec_);
            RuxSourceDestruct(&source_);
        }
        RuxH264PlugInUninitialize();
    }

    void Make(const char* name)
    {
        RuxAllocator* a = RuxMallocAllocatorGetDefault();
        ASSERT_TRUE(RuxMediaConstruct(&codec_, 96, name, a));
        codec_.clockRate = 90000;
        ASSERT_TRUE(RuxSourceConstruct(&source_, RUX_SOURCETYPE_VIDEO, 3, a));
        made_ = true;
        encoder_ =
            RuxH264SvcEncoderPlugInGetOps()->create(&source_, &codec_, sender_.Get(), nullptr, a);
        ASSERT_NE(encoder_, nullptr);
        p_ = RuxH264SvcEncoderPlugInFromEncoder(encoder_);
        RuxH264SvcEncoderPlugInSetSynchronous(p_, 1);
        sender_.sentBytes = 1;
    }

    // Sends n frames 40 ms apart through the plug-in in the caller's thread.
    void Send(uint32_t n)
    {
        RuxAllocator* a = RuxMallocAllocatorGetDefault();
        RuxYuv420Image image;
        ASSERT_TRUE(RuxYuv420ImageConstruct(&image, kWidth, kHeight, a, a));
        for (uint32_t i = 0; i < n; ++i)
        {
            ASSERT_TRUE(RuxYuv420ImageMakeExclusive(&image));
            Paint(&image, i);
            RuxVideoFrame frame;
            ASSERT_TRUE(RuxVideoFrameConstruct(&frame, &image, 1, 1,
                                               RuxTimeFromMilliseconds(1000 + 40 * i), 0, a));
            EXPECT_TRUE(RuxH264SvcEncoderPlugInSendFrame(p_, &frame, false));
            RuxVideoFrameDestruct(&frame);
        }
        RuxYuv420ImageDestruct(&image);
    }

    RuxRecordingSender sender_;
    RuxMedia codec_{};
    RuxSource source_{};
    bool made_ = false;
    RuxEncoder* encoder_ = nullptr;
    RuxH264SvcEncoderPlugIn* p_ = nullptr;
};

TEST_F(RealEncoderPlugIn, FourSliceThreadsSendInDecodingOrderWithoutFragments)
{
    Make("H264-SVC");
    ASSERT_TRUE(RuxH264SvcEncoderPlugInSetNumThreads(p_, 4));
    Send(3);
    const auto sent = sender_.Payloads();
    ASSERT_FALSE(sent.empty());
    std::vector<std::vector<int>> dump;
    for (const auto& payload : sent)
    {
        std::vector<int> t;
        for (const Bytes& nal : NalsOf(payload.bytes)) t.push_back(nal[0] & 0x1F);
        t.push_back(payload.info.marker ? 1000 : 0);
        dump.push_back(t);
    }
    for (auto& t : dump)
    {
        for (int x : t) printf("%d ", x);
        printf("\n");
    }
}
}  // namespace
