// The temporal filter over the macroblock kernel: still noise settles, motion passes, edges pass.

#include "RuxVideoTemporalFilter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "RuxTestAllocator.h"
#include "RuxVideoCommon.h"

namespace
{
// Runs each test on a fresh filter whose memory comes from a counting allocator. SetUp and
// TearDown bracket the kernel module's lifetime, and TearDown fails the test when any block is
// still live or was freed wrongly, so every picture a test builds must be destructed before the
// test ends.
class VideoTemporalFilterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The kernel module comes up before the filter is built; ASSERT ends the setup here if it
        // cannot.
        ASSERT_TRUE(RuxVideoCommonModuleInitialize());
        ASSERT_TRUE(RuxVideoTemporalFilterConstruct(&filter_, allocator_.get()));
    }
    void TearDown() override
    {
        // The filter still holds its previous picture, so it has to be destructed before live
        // blocks are counted.
        RuxVideoTemporalFilterDestruct(&filter_);
        RuxVideoCommonModuleUninitialize();
        EXPECT_EQ(0u, allocator_.liveBlocks());
        EXPECT_EQ(0u, allocator_.badFrees());
    }
    // A picture whose luma comes from f(x, y); chroma flat 128.
    template <typename F>
    RuxYuv420Image Picture(uint32_t width, uint32_t height, F luma)
    {
        RuxYuv420Image image;
        EXPECT_TRUE(
            RuxYuv420ImageConstruct(&image, width, height, allocator_.get(), allocator_.get()));
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                RuxYuv420ImageGetStartPixelY(&image)[y * RuxYuv420ImageGetPitchY(&image) + x] =
                    uint8_t(luma(x, y));
        // Chroma sizes round up, so an odd luma size still has every chroma sample set.
        for (uint32_t y = 0; y < (height + 1) / 2; ++y)
            for (uint32_t x = 0; x < (width + 1) / 2; ++x)
            {
                RuxYuv420ImageGetStartPixelU(&image)[y * RuxYuv420ImageGetPitchU(&image) + x] = 128;
                RuxYuv420ImageGetStartPixelV(&image)[y * RuxYuv420ImageGetPitchV(&image) + x] = 128;
            }
        // Ownership passes to the caller, who must destruct the picture.
        return image;
    }
    static int Luma(const RuxYuv420Image& image, uint32_t x, uint32_t y)
    {
        return RuxYuv420ImageGetStartPixelY(&image)[y * RuxYuv420ImageGetPitchY(&image) + x];
    }

    RuxTestAllocator allocator_;
    RuxVideoTemporalFilter filter_;
};

TEST_F(VideoTemporalFilterTest, KeepsTheGivenParameters)
{
    EXPECT_EQ(4u, filter_.blendThreshold);
    EXPECT_EQ(256u, filter_.sumDiffThreshold);
    EXPECT_EQ(10u, filter_.changeThreshold);
    EXPECT_EQ(2u, filter_.shiftedBlendThreshold);
    EXPECT_EQ(1024u, filter_.sadLimit);
    EXPECT_EQ(0u, RuxYuv420ImageGetWidth(&filter_.previous));
    EXPECT_EQ(0u, RuxYuv420ImageGetWidth(&filter_.output));
}

TEST_F(VideoTemporalFilterTest, StillNoiseSettlesAndSmallChangesBlend)
{
    // Noise of at most +-2 on a textured still scene, a new draw every frame.
    std::mt19937 random(5);
    // Two draws differ by at most 4, which is exactly the blend limit, so the noise stays within
    // what the filter blends.
    std::uniform_int_distribution<int> noise(-2, 2);
    // The texture spans 60 to 179; with the noise it stays within 58 to 181, so the cast to a byte
    // never wraps.
    const auto scene = [](uint32_t x, uint32_t y) { return 60 + int((x * 7 + y * 3) % 120); };
    long rawDifference = 0, filteredDifference = 0;
    std::vector<int> lastRaw, lastFiltered;
    for (int frame = 0; frame < 12; ++frame)
    {
        RuxYuv420Image image =
            Picture(64, 48, [&](uint32_t x, uint32_t y) { return scene(x, y) + noise(random); });
        std::vector<int> raw, filtered;
        // The raw samples must be read before Apply, because afterwards the image holds the
        // filtered picture.
        for (uint32_t y = 0; y < 48; ++y)
            for (uint32_t x = 0; x < 64; ++x) raw.push_back(Luma(image, x, y));
        ASSERT_TRUE(RuxVideoTemporalFilterApply(&filter_, &image));
        for (uint32_t y = 0; y < 48; ++y)
            for (uint32_t x = 0; x < 64; ++x) filtered.push_back(Luma(image, x, y));
        if (frame >= 4)  // after the filter settled
            for (size_t i = 0; i < raw.size(); ++i)
            {
                rawDifference += std::abs(raw[i] - lastRaw[i]);
                filteredDifference += std::abs(filtered[i] - lastFiltered[i]);
            }
        lastRaw = raw;
        lastFiltered = filtered;
        RuxYuv420ImageDestruct(&image);
    }
    // Frame-to-frame change after filtering must be less than half of what the raw frames show.
    EXPECT_LT(filteredDifference * 2, rawDifference)
        << "filtered " << filteredDifference << " raw " << rawDifference;

    // One sample by hand: previous 100, current 103 -> (9 x 100 + 7 x 103 + 8) >> 4 = 101; a
    // change of 5 (above the blend limit 4) passes.
    RuxVideoTemporalFilterReset(&filter_);
    RuxYuv420Image first = Picture(32, 32, [](uint32_t, uint32_t) { return 100; });
    ASSERT_TRUE(RuxVideoTemporalFilterApply(&filter_, &first));
    // Each macroblock in the left column changes by 16 x 3 + 16 x 5 = 128 in sum, below 256, so it
    // does not count as shifted and the limit stays 4 rather than 2.
    RuxYuv420Image second =
        Picture(32, 32, [](uint32_t x, uint32_t) { return x == 0   ? 103
                                                          : x == 1 ? 105
                                                                   : 100; });
    ASSERT_TRUE(RuxVideoTemporalFilterApply(&filter_, &second));
    EXPECT_EQ(101, Luma(second, 0, 5));
    EXPECT_EQ(105, Luma(second, 1, 5));
    EXPECT_EQ(100, Luma(second, 2, 5));
    RuxYuv420ImageDestruct(&second);
    RuxYuv420ImageDestruct(&first);
}

TEST_F(VideoTemporalFilterTest, MotionAndPartialEdgeBlocksPassUnchanged)
{
    // A bright block moving over a dark background, in a picture whose right and bottom edges do
    // not hold whole macroblocks.
    for (int frame = 0; frame < 4; ++frame)
    {
        const uint32_t left = 8 * uint32_t(frame);
        const auto luma = [&](uint32_t x, uint32_t y)
        { return (x >= left && x < left + 16 && y >= 8 && y < 24) ? 220 : 30; };
        // Whole macroblocks cover only 48 x 32 of the 56 x 40 samples. The moving edge changes
        // samples by 190, far beyond either limit.
        RuxYuv420Image image = Picture(56, 40, luma);
        ASSERT_TRUE(RuxVideoTemporalFilterApply(&filter_, &image));
        for (uint32_t y = 0; y < 40; ++y)
            for (uint32_t x = 0; x < 56; ++x)
                ASSERT_EQ(luma(x, y), Luma(image, x, y)) << frame << ": " << x << "," << y;
        RuxYuv420ImageDestruct(&image);
    }
    // Noise in the partial column (x >= 48) is left as it is.
    RuxYuv420Image image = Picture(56, 40, [](uint32_t x, uint32_t) { return x >= 48 ? 33 : 30; });
    ASSERT_TRUE(RuxVideoTemporalFilterApply(&filter_, &image));
    // Blending 33 with the previous 30 would give (270 + 231 + 8) >> 4 = 31, so 33 shows the
    // column was not filtered.
    EXPECT_EQ(33, Luma(image, 50, 3));
    EXPECT_EQ(30, Luma(image, 47, 3));
    RuxYuv420ImageDestruct(&image);
}

TEST_F(VideoTemporalFilterTest, AllocationFailuresLeaveThePictureAsItWas)
{
    RuxYuv420Image first = Picture(32, 32, [](uint32_t, uint32_t) { return 100; });
    ASSERT_TRUE(RuxVideoTemporalFilterApply(&filter_, &first));
    // Moves the failure to a later allocation each round until a call succeeds.
    for (int k = 1;; ++k)
    {
        RuxYuv420Image image = Picture(32, 32, [](uint32_t, uint32_t) { return 102; });
        allocator_.failOnce(k);
        const bool ok = RuxVideoTemporalFilterApply(&filter_, &image);
        // All 256 samples change by 2, a sum of 512, so the tighter limit 2 applies and still lets
        // the change blend: (900 + 714 + 8) >> 4 = 101. A failed call must leave 102.
        EXPECT_EQ(ok ? 101 : 102, Luma(image, 3, 3)) << k;
        RuxYuv420ImageDestruct(&image);
        if (ok)
            break;
    }
    RuxYuv420ImageDestruct(&first);
}
}  // namespace
