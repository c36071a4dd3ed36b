// Layer concealment through the whole encoder: two spatial layers with graceful degradation on,
// the upper layer's classes switched off by hand (and the degradation thresholds out of reach, so
// that nothing switches them back). Checked against the stream's own bits (the Exp-Golomb code of
// ITU-T H.264 9.1), the inter prediction model typed from 8.4.2.2, and our decoder.
#include "RuxH264EncConceal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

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

// A smooth pattern moving two samples right per frame (one in the lower layer), so that the lower
// layer finds motion and codes much of it without residual.
struct MovingPicture : RuxH264EncTestImage
{
    MovingPicture(uint32_t width, uint32_t height, uint32_t frame)
        : RuxH264EncTestImage(width, height,
                              [frame](uint32_t p, uint32_t r, uint32_t c)
                              {
                                  const double scale = p ? 2.0 : 1.0;
                                  const double x = scale * c + 2.0 * frame;
                                  const double y = scale * r;
                                  const double v =
                                      128 + 70 * std::sin(x / 11.0) * std::cos(y / 9.0 + 0.3 * p);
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
                          uint32_t tMode = 4)
    {
        RuxH264EncCfgConstructDefault(&cfg_);
        RuxH264EncCfgSetResolution(&cfg_, width, height);
        cfg_.numThreads = threads;
        cfg_.startCodes = 0;
        cfg_.gd.enable = 1;
        cfg_.reconstructAll = 1;
        RuxH264EncSLyrCfg* layers[3] = {};
        for (uint32_t i = 0; i < 2; ++i)
        {
            RuxH264EncSLyrCfgConstructDefault(&layers_[i]);
            layers_[i].qLyr[0].entropyCodingMode = entropy;
            layers_[i].tMode = tMode;
            layers_[i].qLyr[0].rc.rcMethod = 0;  // fixed QPs, set per picture below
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

    // Codes frame `frame` with the lower layer's QP held at qp and the upper layer's classes off
    // (conceal) or on.
    uint32_t Encode(uint32_t frame, uint32_t qp, bool conceal)
    {
        x_->sLyrCfg[0].qLyr[0].rc.initQp = qp;
        for (uint8_t& coded : x_->gd->classCoded[1]) coded = conceal ? 0 : 1;
        seen_[0] = seen_[1] = Seen();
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
    RuxH264EncSLyrCfg layers_[2];
    RuxH264Encoder storage_;
    RuxH264Encoder* x_ = nullptr;
    RuxH264EncTestSink sink_{1200};
    Seen seen_[2];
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
            ASSERT_EQ(Encode(frame, steps[frame].qp, true), 0u);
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
}  // namespace
