// Layer concealment through the whole encoder: two spatial layers with graceful degradation on,
// the upper layer's classes switched off by hand (and the degradation thresholds out of reach, so
// that nothing switches them back). Checked against the stream's own bits (the Exp-Golomb code of
// ITU-T H.264 9.1), the inter prediction model typed from 8.4.2.2, and our decoder.
#include "RuxH264EncConceal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "RuxH264Deblock.h"
#include "RuxH264Decoder.h"
#include "RuxH264EncStreamSupport.h"
#include "RuxH264EncTestImage.h"
#include "RuxH264EncTestSink.h"
#include "RuxH264EncoderModule.h"
#include "RuxH264InterPredModel.h"
#include "RuxTestAllocator.h"

namespace
{
using rux::h264stream::Bytes;
using rux::h264stream::PictureBytes;

// A smooth pattern whose left half moves two samples right per frame (one in the lower layer)
// while its right half stands still: the lower layer finds motion and codes much of it without
// residual, and the edges between the halves are ones a deblocking filter would work on.
struct MovingPicture : RuxH264EncTestImage
{
    MovingPicture(uint32_t width, uint32_t height, uint32_t frame)
        : RuxH264EncTestImage(
              width, height,
              [width, frame](uint32_t p, uint32_t r, uint32_t c)
              {
                  const double scale = p ? 2.0 : 1.0;
                  const bool moving = scale * c < width / 2;
                  const double x = scale * c + (moving ? 2.0 * frame : 0.0);
                  const double y = scale * r;
                  const double v = 128 + 70 * std::sin(x / 11.0) * std::cos(y / 9.0 + 0.3 * p);
                  // On odd frames a patch of another texture that nothing
                  // predicts: the lower layer codes it intra.
                  const bool patch =
                      frame % 2 == 1 && y >= 96 && y < 160 && scale * c >= 64 && scale * c < 128;
                  if (patch)
                      return static_cast<uint8_t>(128 + 50 * std::cos((scale * c + 3.0 * y) / 4.0));
                  return static_cast<uint8_t>(v);
              })
    {
    }
};

// The Exp-Golomb code ue(v) of value, as a string of bits (ITU-T H.264 9.1).
std::string UeBits(uint32_t value)
{
    std::string bits;
    for (uint32_t v = value + 1; v; v >>= 1) bits.insert(bits.begin(), (v & 1) ? '1' : '0');
    return std::string(bits.size() - 1, '0') + bits;
}

// The bits of an RBSP (emulation prevention removed) before its stop bit.
std::string BitsBeforeStopBit(const Bytes& unit)
{
    Bytes rbsp;
    for (size_t i = 0; i < unit.size(); ++i)
    {
        if (i >= 2 && unit[i] == 3 && unit[i - 1] == 0 && unit[i - 2] == 0)
            continue;
        rbsp.push_back(unit[i]);
    }
    std::string bits;
    for (uint8_t byte : rbsp)
        for (int b = 7; b >= 0; --b) bits.push_back(((byte >> b) & 1) ? '1' : '0');
    const size_t stop = bits.find_last_of('1');
    return stop == std::string::npos ? std::string() : bits.substr(0, stop);
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

uint8_t UnitType(const Bytes& unit)
{
    return unit.empty() ? 0 : unit[0] & 0x1F;
}

uint32_t DependencyId(const Bytes& unit)
{
    return UnitType(unit) == 20 && unit.size() > 2 ? (unit[2] >> 4) & 7 : 0;
}

// Our decoder with two layers, fed bare NAL units; its pictures as the visible planes.
class Decoder
{
public:
    Decoder(uint32_t loopMode, uint32_t threads, uint32_t layers)
    {
        RuxH264DecCfg cfg;
        RuxH264DecCfgConstruct(&cfg);
        cfg.maxThreads = threads;
        cfg.maxSLyrs = layers;
        cfg.decLoopMode = loopMode;
        cfg.annexB = 0;
        decoder_ = RuxH264DecoderConstruct(storage_.get(), &cfg, heap_.get());
    }
    ~Decoder()
    {
        if (decoder_)
            RuxH264DecoderDestruct(decoder_);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    bool Built() const { return decoder_ != nullptr; }
    uint32_t lastStatus = 0;

    uint32_t Feed(const Bytes& unit, uint8_t refPath, uint32_t timestamp)
    {
        uint32_t layerOut = 0;
        return RuxH264DecoderDecode(decoder_, unit.data(), unit.size(), refPath, timestamp,
                                    &layerOut);
    }
    // The layer's picture, or nothing when the decoder has none.
    Bytes Take(uint32_t layer)
    {
        RuxYuv420Image image;
        RuxYuv420ImageConstructDefault(&image, heap_.get());
        RuxH264DecodedImageInfo info;
        RuxH264DecodedImageInfoConstructDefault(&info);
        uint8_t interpolated = 0;
        Bytes planes;
        lastStatus = RuxH264DecoderGetYuv420Image(decoder_, layer, &image, &info, &interpolated);
        if (lastStatus == 0)
            for (const RuxPlane* plane : {&image.y, &image.u, &image.v})
            {
                const auto width = static_cast<size_t>(RuxPlaneGetWidth(plane));
                const uint8_t* row = RuxPlaneGetStartPixel(plane);
                for (uint64_t y = 0; y < RuxPlaneGetHeight(plane); ++y)
                    planes.insert(planes.end(), row + y * RuxPlaneGetPitch(plane),
                                  row + y * RuxPlaneGetPitch(plane) + width);
            }
        RuxYuv420ImageDestruct(&image);
        return planes;
    }

private:
    RuxTestAllocator heap_;
    std::unique_ptr<RuxH264Decoder> storage_{new RuxH264Decoder};
    RuxH264Decoder* decoder_ = nullptr;
};

// What the reconstruction hook saw of one layer picture.
struct Seen
{
    Bytes planes;
    bool reference = false;
};

class H264EncConceal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxH264EncoderInitialize());
        ASSERT_TRUE(RuxH264DecoderInitialize());
    }
    void TearDown() override
    {
        if (x_)
            RuxH264EncoderDestruct(x_);
        EXPECT_EQ(heap_.liveBlocks(), 0u);
        EXPECT_EQ(heap_.badFrees(), 0u);
        RuxH264DecoderUninitialize();
        RuxH264EncoderUninitialize();
    }

    RuxH264Encoder* Build(uint32_t width, uint32_t height, uint32_t threads, uint32_t entropy,
                          uint32_t tMode = 4, uint32_t numLayers = 2)
    {
        RuxH264EncCfgConstructDefault(&cfg_);
        RuxH264EncCfgSetResolution(&cfg_, width, height);
        cfg_.numThreads = threads;
        cfg_.startCodes = 0;
        cfg_.gd.enable = 1;
        cfg_.reconstructAll = 1;
        RuxH264EncSLyrCfg* layers[3] = {};
        for (uint32_t i = 0; i < numLayers; ++i)
        {
            RuxH264EncSLyrCfgConstructDefault(&layers_[i]);
            layers_[i].qLyr[0].entropyCodingMode = entropy;
            layers_[i].tMode = tMode;
            // Fixed QPs: the lowest layer's set per picture below. A layer left out keeps its
            // QP, which must let the layer above it be left out too.
            layers_[i].qLyr[0].rc.rcMethod = 0;
            layers_[i].qLyr[0].rc.initQp = 30;
            for (RuxH264EncTLyrCfg& t : layers_[i].tLyr) t.deltaQp = 0;
            layers[i] = &layers_[i];
        }
        x_ = RuxH264EncoderConstruct(&storage_, &cfg_, layers, heap_.get());
        if (!x_)
            return nullptr;
        // Degradation never decides on its own here: the tests switch the classes.
        for (uint32_t t = 0; t < 4; ++t)
        {
            RuxH264EncoderSetGdDegradeQp(x_, t, 52);
            RuxH264EncoderSetGdFastDegradeQp(x_, t, 52);
        }
        RuxH264EncoderSetReconstructionHook_(x_, Hook, this);
        return x_;
    }

    // Codes frame `frame` with the lowest layer's QP held at qp and the classes of layer k off
    // where bit k of concealed is set (every layer above the lowest when it is ~0).
    uint32_t Encode(uint32_t frame, uint32_t qp, uint32_t concealed)
    {
        x_->sLyrCfg[0].qLyr[0].rc.initQp = qp;
        for (uint32_t k = 1; k < x_->numSQLyrs; ++k)
            for (uint8_t& coded : x_->gd->classCoded[k]) coded = (concealed >> k) & 1 ? 0 : 1;
        for (Seen& seen : seen_) seen = Seen();
        sink_.units.clear();
        MovingPicture picture(cfg_.width, cfg_.height, frame);
        return RuxH264EncoderEncodeFromYuv420Image(
            x_, nullptr, &picture.image, RuxH264EncTestSink::Lend, RuxH264EncTestSink::Deliver,
            &sink_, 0, nullptr, 0);
    }

    std::vector<Bytes> UnitsOfLayer(uint32_t dependencyId) const
    {
        std::vector<Bytes> units;
        for (const auto& unit : sink_.units)
            if (UnitType(unit.second) == 20 && DependencyId(unit.second) == dependencyId)
                units.push_back(unit.second);
        return units;
    }

    static void Hook(void* userData, uint32_t k, const RuxH264Picture* picture)
    {
        auto* self = static_cast<H264EncConceal*>(userData);
        const sqLyrData* layer = self->x_->sqLyr[k];
        self->seen_[k].planes = PictureBytes(picture, layer->widthPx, layer->heightPx);
        self->seen_[k].reference = layer->isReference != 0;
        if (k == 0 && self->onLower_)
            self->onLower_();
    }

    RuxTestAllocator heap_;
    RuxH264EncCfg cfg_;
    RuxH264EncSLyrCfg layers_[3];
    RuxH264Encoder storage_;
    RuxH264Encoder* x_ = nullptr;
    RuxH264EncTestSink sink_{1200};
    Seen seen_[3];
    std::function<void()> onLower_;
};

TEST_F(H264EncConceal, LeftOutLayerIsOneSkippedSliceAtQp37AndCodedAt38)
{
    struct Case
    {
        uint32_t threads;
        uint32_t entropy;
        uint32_t tasks;
    };
    // 352 x 288 over 176 x 144: the lower layer's 9 rows make four tasks, the upper layer's
    // 22 x 18 macroblocks go out as one slice.
    const Case cases[] = {{4, 0, 4}, {1, 1, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, entropy " << c.entropy);
        ASSERT_NE(Build(352, 288, c.threads, c.entropy), nullptr);
        ASSERT_EQ(x_->numSlices, c.tasks);
        const sqLyrData* upper = x_->sqLyr[1];
        ASSERT_EQ(upper->numMbs, 396u);
        struct Step
        {
            uint32_t qp;
            bool concealed;
        };
        // An IDR picture and a predicted one concealed, then the threshold.
        const Step steps[] = {{37, true}, {37, true}, {38, false}, {30, true}};
        for (uint32_t frame = 0; frame < 4; ++frame)
        {
            SCOPED_TRACE(frame);
            ASSERT_EQ(Encode(frame, steps[frame].qp, ~0u), 0u);
            ASSERT_EQ(x_->sqLyr[0]->frameQp, steps[frame].qp);
            const std::vector<Bytes> units = UnitsOfLayer(1);
            const RuxH264EncSlice& first = upper->sliceList[0];
            if (!steps[frame].concealed)
            {
                // Coded: macroblock bits were written, by every task.
                EXPECT_GT(first.bitCount, 0u);
                EXPECT_EQ(x_->slicesInUse, c.tasks);
                EXPECT_GE(units.size(), c.tasks);
                continue;
            }
            ASSERT_EQ(units.size(), 1u);
            // slice_skip_flag 1 and num_mbs_in_slice_minus1 close the header, the stop bit follows.
            EXPECT_TRUE(EndsWith(BitsBeforeStopBit(units[0]), "1" + UeBits(395)));
            EXPECT_EQ(first.numMbsDone, 396u);
            EXPECT_EQ(first.byteCount, units[0].size());
            EXPECT_EQ(first.bitCount, 0u);
            EXPECT_EQ(first.context.sliceHeader.num_mbs_in_slice_minus1, 395u);
            EXPECT_EQ(x_->slicesInUse, 1u);
            for (uint32_t i = 1; i < x_->numSlices; ++i)
            {
                EXPECT_EQ(upper->sliceList[i].byteCount, 0u);
                EXPECT_EQ(upper->sliceList[i].numMbsDone, 0u);
            }
        }
        RuxH264EncoderDestruct(x_);
        x_ = nullptr;
    }
}
TEST_F(H264EncConceal, DecoderInfersWhatTheEncoderReconstructs)
{
    struct Case
    {
        uint32_t layers;
        uint32_t threads;
        uint32_t entropy;
        uint32_t loopMode;
        // Per picture: bit k set conceals layer k. Concealed and coded pictures mixed, the IDR
        // picture concealed; with three layers also a coded top layer over a concealed middle one.
        std::vector<uint32_t> concealed;
    };
    const Case cases[] = {
        {2, 4, 0, 2, {2, 2, 0, 2, 2, 2, 0, 2, 2}},
        {2, 1, 1, 0, {2, 2, 0, 2, 2, 2, 0, 2, 2}},
        {3, 4, 1, 2, {6, 2, 4, 6, 0, 2, 6}},
    };
    // QPs move the lowest layer between pictures with much residual and pictures with little.
    const uint32_t qps[] = {30, 34, 30, 37, 26, 30, 34, 22, 30};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.layers << " layers, " << c.threads << " threads, entropy " << c.entropy
                     << ", loop mode " << c.loopMode);
        // 384 x 320 keeps three layers whole macroblocks.
        ASSERT_NE(Build(384, 320, c.threads, c.entropy, 1, c.layers), nullptr);
        Decoder decoder(c.loopMode, c.threads, c.layers);
        ASSERT_TRUE(decoder.Built());
        for (uint32_t k = 0; k < c.layers; ++k)
            for (uint32_t i = 0; i < x_->numParamSets[k]; ++i)
            {
                const RuxDataBuffer& nal = x_->paramSetNal[k][i];
                ASSERT_EQ(decoder.Feed(Bytes(nal.data, nal.data + nal.length), 1, 0), 0u);
            }
        const uint32_t top = c.layers - 1;
        uint32_t comparedConcealed = 0;
        for (uint32_t frame = 0; frame < c.concealed.size(); ++frame)
        {
            SCOPED_TRACE(frame);
            ASSERT_EQ(Encode(frame, qps[frame], c.concealed[frame]), 0u);
            for (uint32_t k = 1; k < c.layers; ++k)
                ASSERT_EQ(x_->sqLyr[k]->sliceList[0].bitCount == 0,
                          ((c.concealed[frame] >> k) & 1) != 0);
            const uint8_t refPath = x_->sqLyr[0]->temporal_id == 0 ? 1 : 0;
            for (const auto& unit : sink_.units)
                ASSERT_EQ(decoder.Feed(unit.second, refPath, 3000 * frame), 0u);
            // The decoder hands out one layer per picture: the top one, which the lower ones'
            // reconstructions reach through the inference. A picture the encoder left unfiltered
            // (neither a reference nor read by a layer above) is not compared.
            const Bytes decoded = decoder.Take(top);
            if (!seen_[top].reference)
                continue;
            ASSERT_EQ(decoded.size(), seen_[top].planes.size()) << decoder.lastStatus;
            EXPECT_TRUE(decoded == seen_[top].planes);
            comparedConcealed += c.concealed[frame] != 0;
        }
        EXPECT_GE(comparedConcealed, 5u);
        RuxH264EncoderDestruct(x_);
        x_ = nullptr;
    }
}

// The second picture of temporal layering mode 4 is of class 3: nothing references it and it is
// the top layer. Concealed, each macroblock over an inter one of the lower layer without residual
// is the motion-compensated prediction from the upper layer's reference with the lower layer's
// vectors doubled, sample for sample: no filter touched it, and its borders stay as they were.
TEST_F(H264EncConceal, UnreferencedTopLayerIsThePredictionUnfilteredAndUnpadded)
{
    ASSERT_NE(Build(352, 288, 1, 0, 4), nullptr);
    ASSERT_EQ(Encode(0, 30, ~0u), 0u);
    const sqLyrData* lower = x_->sqLyr[0];
    const sqLyrData* upper = x_->sqLyr[1];
    std::vector<RuxH264MbInfo> lowerMbs;
    const RuxH264Picture* reference = nullptr;
    constexpr uint8_t kMark = 0xA5;
    // After the lower layer is coded, before the upper one: its motion, the upper reference, and
    // a mark over the upper picture's top border rows.
    onLower_ = [&]
    {
        lowerMbs.assign(lower->mbs, lower->mbs + lower->numMbs);
        reference = upper->frameList->refPicList0[0];
        RuxH264Picture* picture = upper->recPicture;
        std::memset(picture->lumaStart - RUX_H264_LUMA_BORDER * ptrdiff_t{picture->lumaPitch},
                    kMark, RUX_H264_LUMA_BORDER * size_t{picture->lumaPitch});
    };
    ASSERT_EQ(Encode(1, 36, ~0u), 0u);
    onLower_ = nullptr;
    ASSERT_EQ(upper->temporal_id, 3);
    ASSERT_FALSE(upper->isReference);
    ASSERT_NE(reference, nullptr);
    const RuxH264Picture* picture = upper->recPicture;
    const uint8_t* border =
        picture->lumaStart - RUX_H264_LUMA_BORDER * ptrdiff_t{picture->lumaPitch};
    const size_t marked = RUX_H264_LUMA_BORDER * size_t{picture->lumaPitch};
    EXPECT_EQ(std::count(border, border + marked, kMark), static_cast<ptrdiff_t>(marked));

    const int32_t width = static_cast<int32_t>(upper->widthPx);
    const int32_t height = static_cast<int32_t>(upper->heightPx);
    std::vector<uint32_t> compared;
    for (uint32_t m = 0; m < upper->numMbs; ++m)
    {
        const int32_t mbX = static_cast<int32_t>(m % upper->mbWidth);
        const int32_t mbY = static_cast<int32_t>(m / upper->mbWidth);
        const RuxH264MbInfo& base = lowerMbs[(mbY / 2) * lower->mbWidth + mbX / 2];
        if (base.mbType < RUX_H264_MB_FIRST_INTER || base.cbp != 0)
            continue;
        // The vector of the lower layer's 4x4 block under each upper sample, doubled (ITU-T
        // H.264 G.8.6.1 for dyadic layers); 6.4.3 gives the block's index.
        const auto vectorAt = [&](int32_t x, int32_t y, int32_t component)
        {
            const int32_t rx = ((x / 2) % 16) / 4;
            const int32_t ry = ((y / 2) % 16) / 4;
            const int32_t block = 8 * (ry / 2) + 4 * (rx / 2) + 2 * (ry % 2) + rx % 2;
            return 2 * base.mv[block][component];
        };
        // Vectors that reach far past the picture are bounded by the encoder, where the model
        // would read outside the reference's border: such macroblocks are left out.
        bool inside = true;
        for (int32_t y = 16 * mbY; y < 16 * mbY + 16; y += 4)
            for (int32_t x = 16 * mbX; x < 16 * mbX + 16; x += 4)
            {
                const int32_t dx = x + (vectorAt(x, y, 0) >> 2);
                const int32_t dy = y + (vectorAt(x, y, 1) >> 2);
                inside = inside && dx >= -16 && dy >= -16 && dx + 4 <= width + 16 &&
                         dy + 4 <= height + 16;
            }
        if (!inside)
            continue;
        compared.push_back(m);
        for (int32_t y = 16 * mbY; y < 16 * mbY + 16; ++y)
            for (int32_t x = 16 * mbX; x < 16 * mbX + 16; ++x)
            {
                const uint8_t expected =
                    rux_h264_model::LumaAt(reference->lumaStart, reference->lumaPitch, x, y,
                                           vectorAt(x, y, 0), vectorAt(x, y, 1));
                ASSERT_EQ(picture->lumaStart[y * ptrdiff_t{picture->lumaPitch} + x], expected)
                    << "luma " << x << ", " << y;
            }
        for (uint32_t c = 0; c < 2; ++c)
            for (int32_t y = 8 * mbY; y < 8 * mbY + 8; ++y)
                for (int32_t x = 8 * mbX; x < 8 * mbX + 8; ++x)
                {
                    const uint8_t expected = rux_h264_model::ChromaAt(
                        reference->chromaStart[c], reference->chromaPitch, x, y,
                        vectorAt(2 * x, 2 * y, 0), vectorAt(2 * x, 2 * y, 1));
                    ASSERT_EQ(picture->chromaStart[c][y * ptrdiff_t{picture->chromaPitch} + x],
                              expected)
                        << "chroma " << c << " " << x << ", " << y;
                }
    }
    // Most of a slowly moving picture goes without residual.
    EXPECT_GE(compared.size(), upper->numMbs / 4);
    // The comparison would have seen a filter: run over the picture now, the in-loop filter
    // changes compared samples (where the halves' vectors differ).
    const Bytes unfiltered = PictureBytes(picture, upper->widthPx, upper->heightPx);
    RuxH264DeblockMbRange(upper->recPicture, upper->mbs, upper->mbAvailable, upper->mbWidth, 0,
                          upper->numMbs - 1, static_cast<int32_t>(upper->sMode));
    const Bytes filtered = PictureBytes(picture, upper->widthPx, upper->heightPx);
    uint32_t changed = 0;
    for (uint32_t m : compared)
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
            {
                const size_t at = (16 * (m / upper->mbWidth) + y) * upper->widthPx +
                                  16 * (m % upper->mbWidth) + x;
                changed += unfiltered[at] != filtered[at];
            }
    EXPECT_GT(changed, 0u);
}

// No buffer for the skipped slice: the picture fails with 4 and the layer stays as it was, its
// counters unchanged and no bytes reported.
TEST_F(H264EncConceal, RefusedBufferLeavesTheLayerAsItWas)
{
    ASSERT_NE(Build(352, 288, 1, 0, 1), nullptr);
    ASSERT_EQ(Encode(0, 30, ~0u), 0u);
    const sqLyrData* upper = x_->sqLyr[1];
    const uint32_t pictures = upper->pictureCount;
    const uint16_t frameNum = upper->frame_num;
    ASSERT_GT(upper->sliceList[0].byteCount, 0u);
    // The lower layer has its buffers; the next request of task 0 is the concealment's.
    onLower_ = [&] { sink_.refuseTask = 0; };
    EXPECT_EQ(Encode(1, 30, ~0u), 4u);
    onLower_ = nullptr;
    EXPECT_TRUE(UnitsOfLayer(1).empty());
    EXPECT_EQ(upper->pictureCount, pictures);
    EXPECT_EQ(upper->frame_num, frameNum);
    EXPECT_EQ(upper->sliceList[0].byteCount, 0u);
    EXPECT_EQ(upper->sliceList[0].numMbsDone, 0u);
    EXPECT_FALSE(seen_[1].reference || !seen_[1].planes.empty());
}

// What a packetiser sees of each layer picture on the tasks' threads: the task count the encoder
// reports while delivering, and the slices that close a task's range. The two must agree or the
// packetiser keeps the layer open and holds back its tail slice for good.
struct H264EncConcealTaskCount
{
    RuxH264Encoder* x = nullptr;
    RuxH264EncTestSink* sink = nullptr;
    std::mutex mutex;
    uint32_t reported[3] = {};  // the largest count reported during the layer's delivery
    uint32_t closed[3] = {};
    uint32_t slices[3] = {};

    static RuxDataBuffer* Lend(uint32_t task, uint32_t* size, void* userData)
    {
        return RuxH264EncTestSink::Lend(task, size,
                                        static_cast<H264EncConcealTaskCount*>(userData)->sink);
    }
    static void Deliver(uint32_t task, RuxDataBuffer* buffer, void* userData)
    {
        auto* self = static_cast<H264EncConcealTaskCount*>(userData);
        const uint32_t n = RuxH264EncoderGetNumSliceThreads(self->x);
        const uint32_t k = RuxH264EncoderGetSliceThreadSLyr(self->x, task);
        const bool last = RuxH264EncoderIsSliceThreadDone(self->x, task) != 0;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            if (k < 3)
            {
                self->reported[k] = std::max(self->reported[k], n);
                self->closed[k] += last ? 1 : 0;
                ++self->slices[k];
            }
        }
        RuxH264EncTestSink::Deliver(task, buffer, self->sink);
    }
};

// Two tasks, the capturer's resize from 640 x 360 to 480 x 270 between pictures, and the upper
// layer left out on some pictures of each size: every layer picture closes exactly as many task
// ranges as the encoder reports tasks while it delivers.
TEST_F(H264EncConceal, ReportedTaskCountMatchesTheRangesEachLayerCloses)
{
    ASSERT_NE(Build(640, 360, 2, 0), nullptr);
    ASSERT_EQ(x_->numSlices, 2u);
    RuxH264EncSLyrCfg* layers[3] = {&layers_[0], &layers_[1], nullptr};
    struct Step
    {
        uint32_t width;
        uint32_t height;
        uint32_t concealed;
    };
    const Step steps[] = {{640, 360, 0}, {640, 360, ~0u}, {640, 360, 0},   {480, 270, ~0u},
                          {480, 270, 0}, {480, 270, ~0u}, {640, 360, ~0u}, {640, 360, 0}};
    uint32_t concealedPictures = 0;
    for (uint32_t frame = 0; frame < std::size(steps); ++frame)
    {
        const Step& step = steps[frame];
        SCOPED_TRACE(testing::Message()
                     << "frame " << frame << ", " << step.width << "x" << step.height);
        if (step.width != cfg_.width)
        {
            RuxH264EncCfgSetResolution(&cfg_, step.width, step.height);
            bool rebuilt = false;
            ASSERT_EQ(RuxH264EncoderSetEncCfgs(x_, &cfg_, layers, &rebuilt), 0u);
            ASSERT_TRUE(rebuilt);
            ASSERT_EQ(x_->numSlices, 2u);
            for (uint32_t t = 0; t < 4; ++t)
            {
                RuxH264EncoderSetGdDegradeQp(x_, t, 52);
                RuxH264EncoderSetGdFastDegradeQp(x_, t, 52);
            }
        }
        x_->sLyrCfg[0].qLyr[0].rc.initQp = 30;
        for (uint8_t& coded : x_->gd->classCoded[1]) coded = step.concealed ? 0 : 1;
        H264EncConcealTaskCount count;
        count.x = x_;
        count.sink = &sink_;
        sink_.units.clear();
        MovingPicture picture(cfg_.width, cfg_.height, frame);
        ASSERT_EQ(RuxH264EncoderEncodeFromYuv420Image(
                      x_, nullptr, &picture.image, H264EncConcealTaskCount::Lend,
                      H264EncConcealTaskCount::Deliver, &count, 0, nullptr, 0),
                  0u);
        const bool concealed = x_->slicesInUse == 1;
        EXPECT_EQ(concealed, step.concealed != 0);
        concealedPictures += concealed;
        for (uint32_t k = 0; k < 2; ++k)
        {
            SCOPED_TRACE(testing::Message() << "layer " << k);
            EXPECT_GE(count.slices[k], count.closed[k]);
            EXPECT_EQ(count.closed[k], count.reported[k]);
            EXPECT_EQ(count.closed[k], k == 1 && concealed ? 1u : 2u);
        }
    }
    EXPECT_EQ(concealedPictures, 4u);
}

}  // namespace
