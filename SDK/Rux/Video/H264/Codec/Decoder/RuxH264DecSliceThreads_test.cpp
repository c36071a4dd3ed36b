// Skipped slices of enhancement layers decoded on several threads give the pictures that one
// thread gives: layered streams (a base layer of intra and inter pictures written with the test
// encoder, enhancement layers of skipped slices) decoded in single-loop mode with the slices cut
// three ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <thread>

#include "RuxH264DecoderTestLayers.h"
#include "RuxH264LayeredStreams.h"
#include "RuxH264MiniEncoder.h"
#include "RuxTestAllocator.h"

namespace
{
using rux::h264layers::Bytes;
using rux::h264layers::LayerShape;
using rux::h264layers::LayerWriter;

enum class Cut
{
    OneSlice,          // each picture of a layer in one skipped slice (its halves on two threads)
    TwoCallers,        // two skipped slices, decoded by two callers at once
    OneMacroblockEach  // one skipped slice per macroblock, one after the other: one thread
};

constexpr uint32_t kW = rux::h264mini::kWidthMbs;
constexpr uint32_t kH = rux::h264mini::kHeightMbs;

// The base layer's pictures: an IDR picture of the intra kinds, then P pictures of every
// partition, skips and intra macroblocks (the test encoder's own plans).
const rux::h264mini::StreamPlan& BasePlan()
{
    static const rux::h264mini::StreamPlan plan = rux::h264mini::MiniStreamPlans()[0];
    return plan;
}

class H264DecSliceThreads : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxH264DecoderInitialize()); }
    void TearDown() override { RuxH264DecoderUninitialize(); }

    // The top layer's picture after each access unit; chain lists the enhancement layers from
    // the lowest up.
    std::vector<Bytes> DecodeChain(const std::vector<LayerShape>& chain, Cut cut)
    {
        RuxTestAllocator allocator;
        RuxH264TestDecoder test;
        const uint32_t layers = static_cast<uint32_t>(chain.size()) + 1;
        RuxH264Decoder* d = test.Construct(4, layers, 1, allocator.get());
        EXPECT_NE(d, nullptr);
        if (!d)
            return {};
        EXPECT_EQ(RuxH264DecoderSetNumSLyrsToDecode(d, layers, 0), 0u);

        rux::h264mini::MiniEncoder encoder(BasePlan());
        std::vector<Bytes> base = rux::h264layers::SplitAnnexB(encoder.Encode());
        // Constrained intra prediction in the base layer: its inter macroblocks are then only
        // parsed, and single-loop decoding is in force.
        RuxH264Pps pps{};
        pps.constrained_intra_pred_flag = 1;
        base[1] = rux::h264layers::PpsUnit(pps);
        EXPECT_EQ(Decode(d, base[0], 0), 0u);
        EXPECT_EQ(Decode(d, base[1], 0), 0u);
        std::vector<std::unique_ptr<LayerWriter>> writers;
        for (size_t k = 0; k < chain.size(); ++k)
        {
            writers.push_back(
                std::make_unique<LayerWriter>(chain[k], static_cast<uint8_t>(k + 1), true));
            EXPECT_EQ(Decode(d, writers.back()->Sps(), 0), 0u);
            EXPECT_EQ(Decode(d, writers.back()->Pps(), 0), 0u);
        }

        std::vector<Bytes> pictures;
        size_t next = 2;
        uint32_t timestamp = 3000;
        for (size_t p = 0; p < BasePlan().pictures.size(); ++p, timestamp += 3000)
        {
            SCOPED_TRACE(p);
            for (size_t s = 0; s < BasePlan().pictures[p].slices.size(); ++s)
                EXPECT_EQ(Decode(d, base[next++], timestamp), 0u);
            const bool idr = p == 0;
            const uint8_t type = idr ? RUX_CODEC_SLICE_EI : RUX_CODEC_SLICE_EP;
            for (size_t k = 0; k < chain.size(); ++k)
            {
                const uint16_t mbs = static_cast<uint16_t>(chain[k].widthMbs * chain[k].heightMbs);
                DecodeLayer(d, *writers[k], mbs, cut, idr, static_cast<uint16_t>(p), type,
                            timestamp);
            }
            pictures.push_back(TopPicture(d, layers - 1, allocator));
        }
        return pictures;
    }

    static uint32_t Decode(RuxH264Decoder* d, const Bytes& unit, uint32_t timestamp)
    {
        uint32_t layerOut = 0;
        return RuxH264DecoderDecode(d, unit.data(), unit.size(), 1, timestamp, &layerOut);
    }

    static void DecodeLayer(RuxH264Decoder* d, LayerWriter& layer, uint16_t mbs, Cut cut, bool idr,
                            uint16_t frameNum, uint8_t type, uint32_t timestamp)
    {
        if (cut == Cut::OneSlice)
        {
            EXPECT_EQ(Decode(d, layer.SkippedSlice(idr, frameNum, type, 0, mbs - 1, 28), timestamp),
                      0u);
            return;
        }
        if (cut == Cut::OneMacroblockEach)
        {
            for (uint16_t i = 0; i < mbs; ++i)
                EXPECT_EQ(Decode(d, layer.SkippedSlice(idr, frameNum, type, i, 0, 28), timestamp),
                          0u);
            return;
        }
        const uint16_t half = mbs / 2;
        const Bytes lower = layer.SkippedSlice(idr, frameNum, type, 0, half - 1, 28);
        const Bytes upper = layer.SkippedSlice(idr, frameNum, type, half, mbs - half - 1, 28);
        std::array<uint32_t, 2> status = {~0u, ~0u};
        std::thread first([&] { status[0] = Decode(d, lower, timestamp); });
        std::thread second([&] { status[1] = Decode(d, upper, timestamp); });
        first.join();
        second.join();
        EXPECT_EQ(status[0], 0u);
        EXPECT_EQ(status[1], 0u);
    }

    static Bytes TopPicture(RuxH264Decoder* d, uint32_t top, RuxTestAllocator& allocator)
    {
        RuxYuv420Image image;
        EXPECT_NE(RuxYuv420ImageConstructDefault(&image, allocator.get()), nullptr);
        RuxH264DecodedImageInfo info;
        uint8_t interpolated = 0;
        Bytes samples;
        EXPECT_EQ(RuxH264DecoderGetYuv420Image(d, top, &image, &info, &interpolated), 0u);
        const uint32_t width = static_cast<uint32_t>(RuxYuv420ImageGetWidth(&image));
        const uint32_t height = static_cast<uint32_t>(RuxYuv420ImageGetHeight(&image));
        auto copy = [&](const uint8_t* start, uint64_t pitch, uint32_t w, uint32_t h)
        {
            for (uint32_t y = 0; y < h; ++y)
                samples.insert(samples.end(), start + y * pitch, start + y * pitch + w);
        };
        if (width != 0)
        {
            copy(RuxYuv420ImageGetStartPixelY(&image), RuxYuv420ImageGetPitchY(&image), width,
                 height);
            copy(RuxYuv420ImageGetStartPixelU(&image), RuxYuv420ImageGetPitchU(&image), width / 2,
                 height / 2);
            copy(RuxYuv420ImageGetStartPixelV(&image), RuxYuv420ImageGetPitchV(&image), width / 2,
                 height / 2);
        }
        RuxYuv420ImageDestruct(&image);
        return samples;
    }
};

TEST_F(H264DecSliceThreads, SkippedSlicesOnSeveralThreadsGiveTheOneThreadPictures)
{
    const struct
    {
        const char* what;
        std::vector<LayerShape> chain;
    } chains[] = {
        {"a same-resolution layer over a layer of twice the size over the base",
         {{2 * kW, 2 * kH, 1, 0, 0}, {2 * kW, 2 * kH, 1, 1, 16}}},
        // The target folds the coefficients of the quality layer below it into that layer's.
        {"two same-resolution layers over the base", {{kW, kH, 0, 1, 0}, {kW, kH, 0, 2, 1}}},
    };
    for (const auto& c : chains)
    {
        SCOPED_TRACE(c.what);
        const std::vector<Bytes> oneThread = DecodeChain(c.chain, Cut::OneMacroblockEach);
        ASSERT_EQ(oneThread.size(), BasePlan().pictures.size());
        const LayerShape& top = c.chain.back();
        for (const Bytes& picture : oneThread)
        {
            ASSERT_EQ(picture.size(), 384u * top.widthMbs * top.heightMbs);
            // Not flat: the base's content reaches the top layer.
            EXPECT_NE(std::count(picture.begin(), picture.end(), picture[0]),
                      static_cast<std::ptrdiff_t>(picture.size()));
        }
        for (Cut cut : {Cut::OneSlice, Cut::TwoCallers})
        {
            SCOPED_TRACE(static_cast<int>(cut));
            const std::vector<Bytes> pictures = DecodeChain(c.chain, cut);
            ASSERT_EQ(pictures.size(), oneThread.size());
            for (size_t p = 0; p < pictures.size(); ++p)
                EXPECT_TRUE(pictures[p] == oneThread[p]) << p;
        }
    }
}
}  // namespace
