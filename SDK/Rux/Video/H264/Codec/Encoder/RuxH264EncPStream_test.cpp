// A short IDR + P stream of a textured picture panned by whole and half samples, made by the whole
// encoder and decoded by ffmpeg (the oracle; a missing ffmpeg fails the test): every decoded
// picture has the MD5 of the encoder's reconstruction, which the picture driver hands to the test
// hook, so the P pictures' decisions, vectors, compensation and residuals decode as the encoder
// reconstructed them; and the P pictures are really inter-coded, mostly with moving vectors,
// at a fraction of the IDR picture's bytes.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "RuxH264EncStreamSupport.h"
#include "RuxH264EncTestImage.h"
#include "RuxH264Encoder.h"
#include "RuxH264EncoderModule.h"
#include "RuxMallocAllocator.h"
#include "RuxTestAllocator.h"

namespace
{
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWidth = 176;
constexpr uint32_t kHeight = 144;
constexpr uint32_t kFrames = 5;
constexpr uint32_t kBufferSize = 60000;

struct Capture
{
    Bytes stream;
    std::vector<std::string> md5s;
    std::vector<uint32_t> interMbs;   // per picture
    std::vector<uint32_t> movingMbs;  // inter macroblocks with a non-zero first vector
    std::vector<size_t> bytes;        // per picture
    const RuxH264Encoder* encoder = nullptr;
    RuxDataBuffer buffer{};
};

RuxDataBuffer* OutputBuffer(uint32_t, uint32_t* size, void* userData)
{
    auto* c = static_cast<Capture*>(userData);
    *size = kBufferSize;
    return &c->buffer;
}

void Deliver(uint32_t, RuxDataBuffer* buffer, void* userData)
{
    auto* c = static_cast<Capture*>(userData);
    c->stream.insert(c->stream.end(), buffer->data, buffer->data + buffer->length);
    c->bytes.back() += buffer->length;
}

void Reconstructed(void* userData, uint32_t sqLyr, const RuxH264Picture* picture)
{
    auto* c = static_cast<Capture*>(userData);
    c->md5s.push_back(rux::h264stream::PictureDigest(EVP_md5(), picture, kWidth, kHeight));
    const sqLyrData* layer = c->encoder->sqLyr[sqLyr];
    uint32_t inter = 0, moving = 0;
    for (uint32_t i = 0; i < layer->numMbs; ++i)
    {
        const RuxH264MbInfo& mb = layer->mbs[i];
        if (mb.mbType < RUX_H264_MB_FIRST_INTER)
            continue;
        ++inter;
        moving += mb.mv[0][0] != 0 || mb.mv[0][1] != 0;
    }
    c->interMbs.push_back(inter);
    c->movingMbs.push_back(moving);
}

struct Entropy
{
    const char* name;
    uint32_t mode;
};

class H264EncPStream : public ::testing::TestWithParam<Entropy>
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxH264EncoderInitialize()); }
    void TearDown() override { RuxH264EncoderUninitialize(); }
};

TEST_P(H264EncPStream, PannedTextureDecodesToTheReconstructionWithInterMacroblocks)
{
    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    RuxH264EncCfgSetResolution(&cfg, kWidth, kHeight);
    cfg.numThreads = 1;
    cfg.startCodes = 1;
    cfg.gd.enable = 0;
    RuxH264EncSLyrCfg layer;
    RuxH264EncSLyrCfgConstructDefault(&layer);
    layer.tMode = 0;
    for (RuxH264EncTLyrCfg& t : layer.tLyr)
    {
        t.intraSkipMode = 0;
        t.me.search.meMethod = 1;
        t.me.search.meAccuracy = 2;
        t.me.search.searchRangeX = 16;
        t.me.search.searchRangeY = 16;
        t.me.search.nonSqBlockMode = 2;
        t.me.me4x4 = 1;
    }
    RuxH264EncQLyrCfg& q = layer.qLyr[0];
    q.entropyCodingMode = GetParam().mode;
    q.subjective.enable = 0;
    q.rc.rcMethod = 0;
    q.rc.minQp = 10;
    q.rc.maxQp = 51;
    q.rc.initQp = 28;
    RuxH264EncSLyrCfg* layers[] = {&layer, nullptr};

    RuxTestAllocator heap;
    Capture capture;
    ASSERT_NE(RuxDataBufferConstruct(&capture.buffer, kBufferSize, RuxMallocAllocatorGetDefault()),
              nullptr);
    RuxH264Encoder storage;
    RuxH264Encoder* x = RuxH264EncoderConstruct(&storage, &cfg, layers, heap.get());
    ASSERT_NE(x, nullptr) << storage.lastStatus;
    capture.encoder = x;
    RuxH264EncoderSetReconstructionHook_(x, Reconstructed, &capture);
    for (uint32_t i = 0; i < x->numParamSets[0]; ++i)
    {
        const RuxDataBuffer& nal = x->paramSetNal[0][i];
        capture.stream.insert(capture.stream.end(), nal.data, nal.data + nal.length);
    }
    for (uint32_t f = 0; f < kFrames; ++f)
    {
        // The pan moves by (2.5, 1) samples a picture, so half-sample vectors are needed.
        const double dx = 2.5 * f, dy = 1.0 * f;
        RuxH264EncPannedTexture image(kWidth, kHeight, dx, dy);
        capture.bytes.push_back(0);
        ASSERT_EQ(RuxH264EncoderEncodeFromYuv420Image(x, nullptr, &image.image, OutputBuffer,
                                                      Deliver, &capture, 0, nullptr, 0),
                  0u)
            << "picture " << f;
    }
    RuxH264EncoderDestruct(x);
    RuxDataBufferDestruct(&capture.buffer);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    ASSERT_EQ(capture.md5s.size(), kFrames);

    const std::string name = std::string("h264_p_stream_") + GetParam().name;
    const rux::h264stream::FfmpegView view =
        rux::h264stream::RunFfmpeg(name, capture.stream, true, kWidth / 16, kHeight / 16, false);
    ASSERT_EQ(view.status, 0) << view.log;
    EXPECT_EQ(view.md5s, capture.md5s);

    const uint32_t mbs = (kWidth / 16) * (kHeight / 16);
    EXPECT_EQ(capture.interMbs[0], 0u);
    for (uint32_t f = 1; f < kFrames; ++f)
    {
        SCOPED_TRACE(f);
        EXPECT_GE(capture.interMbs[f], mbs * 3 / 4);
        EXPECT_GE(capture.movingMbs[f], mbs / 2);
        EXPECT_LT(capture.bytes[f], capture.bytes[0] / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Entropy, H264EncPStream,
                         ::testing::Values(Entropy{"cavlc", 0}, Entropy{"cabac", 1}),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
