// Skipped slices of enhancement layers decoded on several threads give the pictures that one
// thread gives: a three-layer stream (a same-resolution layer over a layer of twice the size over
// a base layer of intra and inter pictures written with the test encoder) whose enhancement
// layers are skipped slices, decoded in single-loop mode with the slices cut three ways.
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "RuxH264DecoderTestLayers.h"
#include "RuxH264LayeredStreams.h"
#include "RuxH264MiniEncoder.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"

namespace
{
using rux::h264layers::Bytes;
using rux::h264layers::LayerWriter;

enum class Cut
{
    OneSlice,          // each picture of a layer in one skipped slice (its halves on two threads)
    TwoCallers,        // two skipped slices, decoded by two callers at once
    OneMacroblockEach  // one skipped slice per macroblock, one after the other: one thread
};

constexpr uint32_t kUpperWidthMbs = 2 * rux::h264mini::kWidthMbs;
constexpr uint32_t kUpperHeightMbs = 2 * rux::h264mini::kHeightMbs;
constexpr uint16_t kUpperMbs = kUpperWidthMbs * kUpperHeightMbs;

// The base layer's pictures: an IDR picture of the intra kinds, then P pictures of every
// partition, skips and intra macroblocks (the test encoder's own plans).
const rux::h264mini::StreamPlan& BasePlan()
{
    static const rux::h264mini::StreamPlan plan = []
    {
        const auto plans = rux::h264mini::MiniStreamPlans();
        rux::h264mini::StreamPlan cavlc = plans[0];
        cavlc.name = "chain base";
        return cavlc;
    }();
    return plan;
}

class H264DecSliceThreads : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxH264DecoderInitialize()); }
    void TearDown() override { RuxH264DecoderUninitialize(); }

    // The top layer's picture after each access unit.
    std::vector<Bytes> DecodeChain(Cut cut)
    {
        RuxTestAllocator allocator;
        RuxH264TestDecoder test;
        RuxH264Decoder* d = test.Construct(4, 3, 1, allocator.get());
        EXPECT_NE(d, nullptr);
        if (!d)
            return {};
        EXPECT_EQ(RuxH264DecoderSetNumSLyrsToDecode(d, 3, 0), 0u);

        rux::h264mini::MiniEncoder encoder(BasePlan());
        std::vector<Bytes> base = rux::h264layers::SplitAnnexB(encoder.Encode());
        // Constrained intra prediction in the base layer: its inter macroblocks are then only
        // parsed, and single-loop decoding is in force.
        RuxH264Pps pps{};
        pps.constrained_intra_pred_flag = 1;
        base[1] = rux::h264layers::PpsUnit(pps);
        LayerWriter middle({kUpperWidthMbs, kUpperHeightMbs, 1, 0, 0}, 1, true);
        LayerWriter top({kUpperWidthMbs, kUpperHeightMbs, 1, 1, 16}, 2, true);
        const Bytes sets[] = {base[0], base[1], middle.Sps(), middle.Pps(), top.Sps(), top.Pps()};
        for (const Bytes& unit : sets) EXPECT_EQ(Decode(d, unit, 0), 0u);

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
            const uint16_t frameNum = static_cast<uint16_t>(p);
            for (LayerWriter* layer : {&middle, &top})
                DecodeLayer(d, *layer, cut, idr, frameNum, type, timestamp);
            pictures.push_back(TopPicture(d, allocator));
        }
        return pictures;
    }

    static uint32_t Decode(RuxH264Decoder* d, const Bytes& unit, uint32_t timestamp)
    {
        uint32_t layerOut = 0;
        return RuxH264DecoderDecode(d, unit.data(), unit.size(), 1, timestamp, &layerOut);
    }

    static void DecodeLayer(RuxH264Decoder* d, LayerWriter& layer, Cut cut, bool idr,
                            uint16_t frameNum, uint8_t type, uint32_t timestamp)
    {
        if (cut == Cut::OneSlice)
        {
            EXPECT_EQ(
                Decode(d, layer.SkippedSlice(idr, frameNum, type, 0, kUpperMbs - 1, 28), timestamp),
                0u);
            return;
        }
        if (cut == Cut::OneMacroblockEach)
        {
            for (uint16_t i = 0; i < kUpperMbs; ++i)
                EXPECT_EQ(Decode(d, layer.SkippedSlice(idr, frameNum, type, i, 0, 28), timestamp),
                          0u);
            return;
        }
        const uint16_t half = kUpperMbs / 2;
        const Bytes lower = layer.SkippedSlice(idr, frameNum, type, 0, half - 1, 28);
        const Bytes upper = layer.SkippedSlice(idr, frameNum, type, half, kUpperMbs - half - 1, 28);
        std::array<uint32_t, 2> status = {~0u, ~0u};
        std::thread first([&] { status[0] = Decode(d, lower, timestamp); });
        std::thread second([&] { status[1] = Decode(d, upper, timestamp); });
        first.join();
        second.join();
        EXPECT_EQ(status[0], 0u);
        EXPECT_EQ(status[1], 0u);
    }

    static Bytes TopPicture(RuxH264Decoder* d, RuxTestAllocator& allocator)
    {
        RuxYuv420Image image;
        EXPECT_NE(RuxYuv420ImageConstructDefault(&image, allocator.get()), nullptr);
        RuxH264DecodedImageInfo info;
        uint8_t interpolated = 0;
        Bytes samples;
        EXPECT_EQ(RuxH264DecoderGetYuv420Image(d, 2, &image, &info, &interpolated), 0u);
        const uint32_t width = static_cast<uint32_t>(RuxYuv420ImageGetWidth(&image));
        const uint32_t height = static_cast<uint32_t>(RuxYuv420ImageGetHeight(&image));
        EXPECT_EQ(width, 16 * kUpperWidthMbs);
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
    const std::vector<Bytes> oneThread = DecodeChain(Cut::OneMacroblockEach);
    ASSERT_EQ(oneThread.size(), BasePlan().pictures.size());
    // The pictures are not flat: the base's content reaches the top layer.
    for (const Bytes& picture : oneThread)
    {
        ASSERT_FALSE(picture.empty());
        EXPECT_NE(std::count(picture.begin(), picture.end(), picture[0]),
                  static_cast<std::ptrdiff_t>(picture.size()));
    }
    for (Cut cut : {Cut::OneSlice, Cut::TwoCallers})
    {
        SCOPED_TRACE(static_cast<int>(cut));
        const std::vector<Bytes> pictures = DecodeChain(cut);
        ASSERT_EQ(pictures.size(), oneThread.size());
        for (size_t p = 0; p < pictures.size(); ++p) EXPECT_TRUE(pictures[p] == oneThread[p]) << p;
    }
}
}  // namespace
