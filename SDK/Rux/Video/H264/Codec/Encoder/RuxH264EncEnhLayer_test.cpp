// Two spatial layers (320x180 over 160x90), and three (320x192 / 160x96 / 80x48), coded end to end,
// IDR then P pictures of a panned texture, with one slice task and with four, CAVLC and CABAC,
// buffers small enough that every task writes several NAL units per layer. Checked against
// independent references:
// - our decoder (multi-loop) gives, per layer and per picture, exactly the encoder's
//   reconstruction, and single-loop decoding of the top layer gives the same top pictures;
// - the enhancement-layer coder finds in every macroblock record it is called for the motion the
//   standard's inter-layer motion prediction derives from the co-located macroblock below
//   (ITU-T H.264 G.8.6.1, dyadic case), written out here from the standard rather than taken
//   from the code, also for macroblocks that begin a NAL unit after the previous one gave them
//   back.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "RuxH264DecCfg.h"
#include "RuxH264Decoder.h"
#include "RuxH264EncMbCoderEl.h"
#include "RuxH264EncTestImage.h"
#include "RuxH264EncTestSink.h"
#include "RuxH264Encoder.h"
#include "RuxH264EncoderFixture.h"
#include "RuxH264InterLayerPred.h"
#include "RuxTestAllocator.h"

namespace
{
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFrames = 4;

uint8_t TextureAt(double x, double y)
{
    const double v = 128 + 50 * std::sin(x * 0.19) * std::cos(y * 0.13) +
                     30 * std::sin((x + 2 * y) * 0.07) + 20 * std::cos(x * 0.45 + y * 0.31);
    return static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
}

// The cropped planes of a picture, Y then U then V.
Bytes PlanesOf(const uint8_t* const starts[3], const uint64_t pitches[3], uint32_t width,
               uint32_t height)
{
    Bytes bytes;
    for (uint32_t p = 0; p < 3; ++p)
    {
        const uint32_t w = p ? width / 2 : width;
        const uint32_t h = p ? height / 2 : height;
        for (uint32_t y = 0; y < h; ++y)
            bytes.insert(bytes.end(), starts[p] + y * pitches[p], starts[p] + y * pitches[p] + w);
    }
    return bytes;
}

// The motion an enhancement macroblock over quadrant q of an inter base macroblock inherits:
// reference index of the base 8x8 block q, the vectors of that block's four 4x4 blocks doubled,
// each spread over one 8x8 quadrant; the base 8x8 block's sub-partitioning becomes the
// macroblock's partitioning, a 4x4 split being taken as four 8x8.
struct Inherited
{
    uint8_t mbType;
    uint8_t partition;
    int8_t refIdx;
    int16_t mv[16][2];
};

Inherited InheritFrom(const RuxH264MbInfo& base, uint32_t q)
{
    Inherited h{};
    if (base.mbType < RUX_H264_MB_FIRST_INTER)
    {
        h.mbType = RUX_H264_MB_I_BL;
        return h;
    }
    h.mbType = RUX_H264_MB_INFERRED_INTER;
    h.refIdx = base.refIdx[q];
    const bool split = base.mbType != RUX_H264_MB_P_SKIP && base.partition >= 3;
    h.partition = split ? (base.sub_mb_type[q] <= 2 ? base.sub_mb_type[q] : 3) : 0;
    for (uint32_t k = 0; k < 4; ++k)
        for (uint32_t b = 0; b < 4; ++b)
            for (uint32_t c = 0; c < 2; ++c)
                h.mv[4 * k + b][c] = static_cast<int16_t>(2 * base.mv[4 * q + k][c]);
    return h;
}

struct Capture
{
    std::vector<std::vector<Bytes>> recon[3];  // per layer, per picture
    const RuxH264Encoder* encoder = nullptr;
};

// What the enhancement-layer coder found in the records it was called for; its calls run on
// the slice tasks.
struct InheritedCount
{
    std::atomic<uint32_t> checked{0};
    std::atomic<uint32_t> wrong{0};
    std::atomic<uint32_t> moving{0};  // inferred inter macroblocks with a non-zero first vector
};
InheritedCount g_inherited;

// Sits in the slice records' coder slot of the layers above the lowest: checks the record of the
// macroblock about to be coded against the standard's inheritance from the layer below, then
// codes it with the enhancement-layer coder. A macroblock that a NAL unit gave back is checked
// again when the next one begins with it.
void CheckingCoder(sqLyrData* layer, RuxH264EncSlice* slice, uint32_t m, bool refresh)
{
    const sqLyrData* base = layer->refLayer;
    const uint32_t x = m % layer->mbWidth, y = m / layer->mbWidth;
    const RuxH264MbInfo& b = base->mbs[(y / 2) * base->mbWidth + x / 2];
    const Inherited want = InheritFrom(b, 2 * (y % 2) + x % 2);
    const RuxH264MbInfo& got = layer->mbs[m];
    bool same = got.mbType == want.mbType;
    if (same && want.mbType == RUX_H264_MB_INFERRED_INTER)
    {
        same = got.partition == want.partition && std::memcmp(got.mv, want.mv, sizeof want.mv) == 0;
        for (uint32_t q = 0; q < 4; ++q) same = same && got.refIdx[q] == want.refIdx;
    }
    if (want.mbType == RUX_H264_MB_INFERRED_INTER && (want.mv[0][0] != 0 || want.mv[0][1] != 0))
        ++g_inherited.moving;
    ++g_inherited.checked;
    g_inherited.wrong += same ? 0 : 1;
    RuxTransQuantReconEnhLyr(layer, slice, m, refresh);
}

void Reconstructed(void* userData, uint32_t sqLyr, const RuxH264Picture* picture)
{
    auto* run = static_cast<Capture*>(userData);
    const uint32_t w = run->encoder->sLyrCfg[sqLyr].width;
    const uint32_t h = run->encoder->sLyrCfg[sqLyr].height;
    const uint8_t* starts[3] = {picture->lumaStart, picture->chromaStart[0],
                                picture->chromaStart[1]};
    const uint64_t pitches[3] = {picture->lumaPitch, picture->chromaPitch, picture->chromaPitch};
    run->recon[sqLyr].back().push_back(PlanesOf(starts, pitches, w, h));
}

// Our decoder over one stream, the pictures of `layer` in decoding order.
std::vector<Bytes> Decode(const std::vector<std::vector<Bytes>>& pictures, uint32_t layers,
                          uint32_t layer, uint32_t loopMode)
{
    RuxTestAllocator heap;
    RuxH264DecCfg cfg;
    RuxH264DecCfgConstruct(&cfg);
    cfg.maxThreads = 2;
    cfg.maxSLyrs = layers;
    cfg.decLoopMode = loopMode;
    cfg.annexB = 0;
    auto storage = std::make_unique<RuxH264Decoder>();
    RuxH264Decoder* decoder = RuxH264DecoderConstruct(storage.get(), &cfg, heap.get());
    EXPECT_NE(decoder, nullptr);
    std::vector<Bytes> out;
    if (!decoder)
        return out;
    uint32_t timestamp = 90000;
    for (const std::vector<Bytes>& units : pictures)
    {
        timestamp += 3000;
        bool completed = false;
        for (const Bytes& unit : units)
        {
            uint32_t layerOut = 0;
            const uint32_t status =
                RuxH264DecoderDecode(decoder, unit.data(), unit.size(), 1, timestamp, &layerOut);
            EXPECT_EQ(status, 0u) << "unit type " << (unit[0] & 0x1F) << ", picture " << out.size();
            completed = completed || (status == 0 && layerOut == layer + 1);
        }
        if (!completed)
        {
            out.emplace_back();
            continue;
        }
        RuxYuv420Image image;
        RuxYuv420ImageConstructDefault(&image, heap.get());
        RuxH264DecodedImageInfo info;
        RuxH264DecodedImageInfoConstructDefault(&info);
        uint8_t interpolated = 0;
        const uint32_t status =
            RuxH264DecoderGetYuv420Image(decoder, layer, &image, &info, &interpolated);
        EXPECT_EQ(status, 0u);
        Bytes planes;
        if (status == 0)
        {
            const uint8_t* starts[3] = {RuxPlaneGetStartPixel(&image.y),
                                        RuxPlaneGetStartPixel(&image.u),
                                        RuxPlaneGetStartPixel(&image.v)};
            const uint64_t pitches[3] = {RuxPlaneGetPitch(&image.y), RuxPlaneGetPitch(&image.u),
                                         RuxPlaneGetPitch(&image.v)};
            planes = PlanesOf(starts, pitches, static_cast<uint32_t>(RuxPlaneGetWidth(&image.y)),
                              static_cast<uint32_t>(RuxPlaneGetHeight(&image.y)));
        }
        out.push_back(planes);
        RuxYuv420ImageDestruct(&image);
    }
    RuxH264DecoderDestruct(decoder);
    return out;
}

struct Shape
{
    const char* name;
    uint32_t entropy;
    uint32_t threads;
    uint32_t layers;
    uint32_t width;  // of the top layer
    uint32_t height;
};

// One process for all shapes: they share the module's set-up and the fixture's allocator check.
class H264EncEnhLayer : public RuxH264EncoderFixture
{
protected:
    void Check(const Shape& shape);
};

void H264EncEnhLayer::Check(const Shape& shape)
{
    const uint32_t n = shape.layers;
    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    RuxH264EncCfgSetResolution(&cfg, shape.width, shape.height);
    cfg.numThreads = shape.threads;
    cfg.startCodes = 0;
    cfg.gd.enable = 0;
    cfg.reconstructAll = 1;
    RuxH264EncSLyrCfg layerCfgs[3];
    RuxH264EncSLyrCfg* layers[4] = {};
    for (uint32_t k = 0; k < n; ++k)
    {
        RuxH264EncSLyrCfg& l = layerCfgs[k];
        layers[k] = &l;
        RuxH264EncSLyrCfgConstructDefault(&l);
        l.tMode = 0;
        RuxH264EncQLyrCfg& q = l.qLyr[0];
        q.entropyCodingMode = shape.entropy;
        q.subjective.enable = 0;
        q.rc.rcMethod = 0;
        q.rc.minQp = 10;
        q.rc.maxQp = 51;
        q.rc.initQp = 30;
    }

    Capture run;
    std::vector<std::vector<Bytes>> pictures;
    uint32_t unitsPerLayer[3] = {0, 0, 0};
    uint32_t upperMbs = 0;  // macroblocks of the layers above the lowest, per picture
    {
        RuxH264Encoder* x = RuxH264EncoderConstruct(&encoder_, &cfg, layers, allocator_.get());
        ASSERT_NE(x, nullptr) << encoder_.lastStatus;
        built_ = true;
        ASSERT_EQ(x->numSQLyrs, n);
        for (uint32_t k = 1; k < n; ++k)
        {
            upperMbs += x->sqLyr[k]->numMbs;
            for (uint32_t i = 0; i < x->sqLyr[k]->sliceListCount; ++i)
                x->sqLyr[k]->sliceList[i].mbCoder = CheckingCoder;
        }
        g_inherited.checked = g_inherited.wrong = g_inherited.moving = 0;
        ASSERT_EQ(RuxH264EncoderGetNumSliceThreads(x), shape.threads);
        run.encoder = x;
        RuxH264EncoderSetReconstructionHook_(x, Reconstructed, &run);
        // Small buffers: every task writes several NAL units in each layer.
        RuxH264EncTestSink sink(300);
        for (uint32_t f = 0; f < kFrames; ++f)
        {
            const double dx = 1.5 * f, dy = 0.5 * f;
            RuxH264EncTestImage image(shape.width, shape.height,
                                      [&](uint32_t plane, uint32_t r, uint32_t c) -> uint8_t
                                      {
                                          if (plane == 1)
                                              return TextureAt(2 * c + dx + 40, 2 * r + dy);
                                          if (plane == 2)
                                              return TextureAt(2 * c + dx, 2 * r + dy + 60);
                                          return TextureAt(c + dx, r + dy);
                                      });
            for (std::vector<std::vector<Bytes>>& r : run.recon) r.emplace_back();
            sink.units.clear();
            // Picture 2 asks for an IDR picture of the top layer alone; the layers below it
            // become IDR pictures too, so that its intra prediction from them stays valid.
            uint32_t kinds[3] = {0, 0, 0};
            kinds[n - 1] = f == 2 ? 3 : 0;
            ASSERT_EQ(RuxH264EncoderEncodeFromYuv420Image(
                          x, kinds, &image.image, RuxH264EncTestSink::Lend,
                          RuxH264EncTestSink::Deliver, &sink, 0, nullptr, 0),
                      0u)
                << "picture " << f;
            std::vector<Bytes> units;
            if (f == 0)
                for (uint32_t k = 0; k < x->numSQLyrs; ++k)
                    for (uint32_t i = 0; i < x->numParamSets[k]; ++i)
                        units.emplace_back(x->paramSetNal[k][i].data,
                                           x->paramSetNal[k][i].data + x->paramSetNal[k][i].length);
            // Tasks deliver concurrently: each layer's units go to the decoder in address order,
            // which is task order, each task's own in the order it delivered them.
            for (uint32_t k = 0; k < n; ++k)
                for (uint32_t t = 0; t < shape.threads; ++t)
                    for (const auto& unit : sink.units)
                    {
                        const uint8_t type = unit.second[0] & 0x1F;
                        EXPECT_TRUE(type == 20 || type == 1 || type == 5) << int{type};
                        // idr_flag of the scalable header extension, or an IDR slice.
                        const bool idr = type == 20 ? (unit.second[1] & 0x40) != 0 : type == 5;
                        EXPECT_EQ(idr, f == 0 || f == 2) << "picture " << f;
                        // dependency_id from the scalable header extension.
                        const uint32_t d = type == 20 ? (unit.second[2] >> 4) & 7 : 0;
                        if (unit.first != t || d != k)
                            continue;
                        ++unitsPerLayer[k];
                        units.push_back(unit.second);
                    }
            pictures.push_back(units);
        }
        RuxH264EncoderDestruct(x);
        built_ = false;
    }
    for (uint32_t k = 0; k < n; ++k) EXPECT_GT(unitsPerLayer[k], kFrames * shape.threads) << k;
    // The P pictures' upper layers really take moving motion over from the layer below.
    EXPECT_GT(g_inherited.moving, upperMbs);
    // Every macroblock once, and those given back again.
    EXPECT_GE(g_inherited.checked, kFrames * upperMbs);
    EXPECT_EQ(g_inherited.wrong, 0u);

    // Every layer by multi-loop decoding, the top one also by single-loop decoding.
    for (uint32_t pass = 0; pass <= n; ++pass)
    {
        const uint32_t k = pass < n ? pass : n - 1;
        SCOPED_TRACE(testing::Message() << "layer " << k << (pass < n ? "" : ", single loop"));
        const std::vector<Bytes> decoded = Decode(pictures, n, k, pass < n ? 2 : 0);
        ASSERT_EQ(decoded.size(), kFrames);
        for (uint32_t f = 0; f < kFrames; ++f)
        {
            SCOPED_TRACE(testing::Message() << "picture " << f);
            ASSERT_EQ(run.recon[k][f].size(), 1u);
            EXPECT_TRUE(decoded[f] == run.recon[k][f][0]);
        }
    }
}

TEST_F(H264EncEnhLayer, EveryLayerDecodesToTheReconstructionWithInheritedMotion)
{
    const Shape shapes[] = {
        {"CAVLC, one task", 0, 1, 2, 320, 180},
        {"CABAC, one task", 1, 1, 2, 320, 180},
        {"CAVLC, four tasks", 0, 4, 2, 320, 180},
        {"CABAC, four tasks", 1, 4, 2, 320, 180},
        {"three layers, CABAC, two tasks", 1, 2, 3, 320, 192},
    };
    for (const Shape& shape : shapes)
    {
        SCOPED_TRACE(shape.name);
        Check(shape);
        // A shape that stopped early leaves its encoder built.
        if (built_)
            RuxH264EncoderDestruct(&encoder_);
        built_ = false;
    }
}
}  // namespace
