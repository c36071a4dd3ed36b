#include "RuxVideoDeinterlacer.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "RuxTestAllocator.h"
#include "RuxVideoCommon.h"

namespace
{
class RuxVideoDeinterlacerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(RuxVideoCommonModuleInitialize()); }
    static void TearDownTestSuite() { RuxVideoCommonModuleUninitialize(); }
    void SetUp() override { ASSERT_TRUE(RuxVideoDeinterlacerConstruct(&d_, allocator_.get())); }
    void TearDown() override
    {
        RuxVideoDeinterlacerDestruct(&d_);
        for (auto& image : images_) RuxYuv420ImageDestruct(&image);
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
    }

    // A picture filled by f(plane, row, column); plane 0 is Y.
    template <typename F>
    RuxYuv420Image* Picture(uint64_t width, uint64_t height, F f)
    {
        images_.emplace_back();
        RuxYuv420Image* image = &images_.back();
        EXPECT_TRUE(RuxYuv420ImageConstruct(image, width, height, nullptr, allocator_.get()));
        for (int plane = 0; plane < 3; ++plane)
        {
            const uint64_t w = plane ? width / 2 : width, h = plane ? height / 2 : height;
            for (uint64_t r = 0; r < h; ++r)
                for (uint64_t c = 0; c < w; ++c) At(image, plane, r, c) = f(plane, r, c);
        }
        return image;
    }
    static uint8_t& At(RuxYuv420Image* image, int plane, uint64_t r, uint64_t c)
    {
        uint8_t* start = plane == 0   ? RuxYuv420ImageGetStartPixelY(image)
                         : plane == 1 ? RuxYuv420ImageGetStartPixelU(image)
                                      : RuxYuv420ImageGetStartPixelV(image);
        const uint64_t pitch = plane == 0   ? RuxYuv420ImageGetPitchY(image)
                               : plane == 1 ? RuxYuv420ImageGetPitchU(image)
                                            : RuxYuv420ImageGetPitchV(image);
        return start[r * pitch + c];
    }
    // Every sample of the three planes, row by row.
    static std::vector<uint8_t> Samples(RuxYuv420Image* image)
    {
        std::vector<uint8_t> out;
        const uint64_t width = RuxYuv420ImageGetWidth(image);
        const uint64_t height = RuxYuv420ImageGetHeight(image);
        for (int plane = 0; plane < 3; ++plane)
            for (uint64_t r = 0; r < (plane ? height / 2 : height); ++r)
                for (uint64_t c = 0; c < (plane ? width / 2 : width); ++c)
                    out.push_back(At(image, plane, r, c));
        return out;
    }
    static uint8_t Noise(int plane, uint64_t r, uint64_t c)
    {
        return static_cast<uint8_t>((r * 37 + c * 11 + plane * 5 + (r * c) % 7) * 13 % 200 + 20);
    }
    // Processes picture and answers whether it changed.
    bool Changes(RuxYuv420Image* picture)
    {
        const std::vector<uint8_t> before = Samples(picture);
        EXPECT_TRUE(RuxVideoDeinterlacerProcess(&d_, picture));
        return Samples(picture) != before;
    }

    RuxTestAllocator allocator_;
    std::deque<RuxYuv420Image> images_;
    RuxVideoDeinterlacer d_;
};

TEST_F(RuxVideoDeinterlacerTest, FirstPictureAndFirstAfterASizeChangeAreOnlyRemembered)
{
    EXPECT_EQ(d_.previousIndex, -1);
    EXPECT_FALSE(Changes(Picture(48, 32, Noise)));
    // A comb against a flat reference of another size: every block would have moved.
    auto comb = [](int plane, uint64_t r, uint64_t) { return uint8_t(plane ? 128 : r % 2 * 200); };
    EXPECT_FALSE(Changes(Picture(64, 32, comb)));
    EXPECT_FALSE(Changes(Picture(64, 48, comb)));
    // Same size as the last one: now it is processed.
    EXPECT_TRUE(Changes(Picture(64, 48, Noise)));
}

TEST_F(RuxVideoDeinterlacerTest, IdenticalPicturesPassUnchangedAndBecomeTheReference)
{
    EXPECT_FALSE(Changes(Picture(48, 48, Noise)));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(Changes(Picture(48, 48, Noise))) << i;
}

// Block (1, 1) of a 48x48 picture differs from the reference in n samples by delta (or in all,
// alternately by +5 and -5); it moved when the block is rebuilt.
TEST_F(RuxVideoDeinterlacerTest, MovementDecision)
{
    struct Case
    {
        const char* what;
        int samples, delta;
        bool alternate, moved;
    };
    const Case cases[] = {
        {"4 samples off by 11 (sad 44)", 4, 11, false, false},
        {"5 samples off by 11", 5, 11, false, true},
        {"+-5 alternately: sad 1280, equal sums", 256, 5, true, true},
        {"100 samples brighter by 3: sums differ by 300", 100, 3, false, true},
        {"80 samples brighter by 3: sums differ by 240", 80, 3, false, false},
        {"no difference at all", 256, 0, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RuxVideoDeinterlacer d;
        ASSERT_TRUE(RuxVideoDeinterlacerConstruct(&d, allocator_.get()));
        // A comb so that any rebuild shows; 100 and 140 leave room for the deltas.
        auto base = [](int plane, uint64_t r, uint64_t c)
        { return uint8_t(plane ? 128 : (r % 2 ? 140 : 100) + c % 3); };
        RuxYuv420Image* reference = Picture(48, 48, base);
        ASSERT_TRUE(RuxVideoDeinterlacerProcess(&d, reference));
        RuxYuv420Image* current = Picture(48, 48, base);
        for (int k = 0; k < c.samples; ++k)
        {
            const int sign = c.alternate && k % 2 ? -1 : 1;
            At(current, 0, 16 + k / 16, 16 + k % 16) += static_cast<uint8_t>(sign * c.delta);
        }
        const std::vector<uint8_t> before = Samples(current);
        ASSERT_TRUE(RuxVideoDeinterlacerProcess(&d, current));
        const std::vector<uint8_t> after = Samples(current);
        size_t changed = 0, outside = 0;
        for (uint64_t r = 0; r < 48; ++r)
            for (uint64_t col = 0; col < 48; ++col)
            {
                const bool differs = before[r * 48 + col] != after[r * 48 + col];
                const bool inBlock = r / 16 == 1 && col / 16 == 1;
                (inBlock ? changed : outside) += differs;
            }
        EXPECT_EQ(changed > 0, c.moved);
        EXPECT_EQ(outside, 0u);
        RuxVideoDeinterlacerDestruct(&d);
    }
}

// A comb (even rows 0, odd rows 200) over a flat reference of 100 moves every block. Worked by
// hand from the rules: row 0 copies row 1; odd rows (above + below + 6 x own + 4) >> 3 with the
// row above already rebuilt; even rows (above + below + 1) >> 1; the last row of the last block
// row stays.
TEST_F(RuxVideoDeinterlacerTest, MovedBlocksRebuildEvenRowsAndSmoothOddRows)
{
    auto flat = [](int plane, uint64_t, uint64_t) { return uint8_t(plane ? 90 : 100); };
    auto comb = [](int plane, uint64_t r, uint64_t) { return uint8_t(plane ? 30 : r % 2 * 200); };
    ASSERT_FALSE(Changes(Picture(32, 32, flat)));
    RuxYuv420Image* picture = Picture(32, 32, comb);
    ASSERT_TRUE(RuxVideoDeinterlacerProcess(&d_, picture));
    // 200; (200 + 0 + 1200 + 4) >> 3 = 175; (175 + 200 + 1) >> 1 = 188; (188 + 0 + 1200 + 4) >> 3
    // = 174; (174 + 200 + 1) >> 1 = 187; then (187 + 0 + 1200 + 4) >> 3 = 173 and
    // (173 + 200 + 1) >> 1 = 187 repeating
    const uint8_t expectedTop[] = {200, 175, 188, 174, 187, 173, 187, 173, 187};
    for (uint64_t r = 0; r < sizeof expectedTop; ++r)
        for (uint64_t c = 0; c < 32; ++c)
            ASSERT_EQ(At(picture, 0, r, c), expectedTop[r]) << r << "," << c;
    // Block row 1 starts after an odd row of block row 0 and reads the captured row below.
    EXPECT_EQ(At(picture, 0, 31, 5), 200) << "the last row of the last block row stays";
    // Row 16 (even): (row 15 rebuilt + row 17 captured (200) + 1) >> 1.
    EXPECT_EQ(At(picture, 0, 16, 5), (At(picture, 0, 15, 5) + 200 + 1) >> 1);
    for (uint64_t r = 0; r < 16; ++r)
        for (uint64_t c = 0; c < 16; ++c)
        {
            ASSERT_EQ(At(picture, 1, r, c), 30);
            ASSERT_EQ(At(picture, 2, r, c), 30);
        }
}

TEST_F(RuxVideoDeinterlacerTest, PartialBlocksAndChromaAreNeverTouched)
{
    auto comb = [](int plane, uint64_t r, uint64_t c)
    { return uint8_t(plane ? (r * 8 + c) % 256 : r % 2 * 200); };
    auto flat = [](int plane, uint64_t, uint64_t) { return uint8_t(plane ? 7 : 100); };
    // 8x8 has no whole block.
    ASSERT_FALSE(Changes(Picture(8, 8, flat)));
    EXPECT_FALSE(Changes(Picture(8, 8, comb)));
    // 24x20: one whole block; columns 16-23 and rows 16-19 stay.
    ASSERT_FALSE(Changes(Picture(24, 20, flat)));
    RuxYuv420Image* picture = Picture(24, 20, comb);
    ASSERT_TRUE(RuxVideoDeinterlacerProcess(&d_, picture));
    EXPECT_EQ(At(picture, 0, 0, 0), 200);
    for (uint64_t r = 0; r < 20; ++r)
        for (uint64_t c = 0; c < 24; ++c)
            if (r >= 16 || c >= 16)
            {
                ASSERT_EQ(At(picture, 0, r, c), comb(0, r, c)) << r << "," << c;
            }
    for (uint64_t r = 0; r < 10; ++r)
        for (uint64_t c = 0; c < 12; ++c)
        {
            ASSERT_EQ(At(picture, 1, r, c), comb(1, r, c));
            ASSERT_EQ(At(picture, 2, r, c), comb(2, r, c));
        }
}

// The rebuilt picture, not the captured one, is the next reference.
TEST_F(RuxVideoDeinterlacerTest, TheRebuiltPictureIsTheNextReference)
{
    auto flat = [](int plane, uint64_t, uint64_t) { return uint8_t(plane ? 90 : 100); };
    auto comb = [](int plane, uint64_t r, uint64_t) { return uint8_t(plane ? 90 : r % 2 * 200); };
    ASSERT_FALSE(Changes(Picture(16, 32, flat)));
    RuxYuv420Image* rebuilt = Picture(16, 32, comb);
    ASSERT_TRUE(Changes(rebuilt));
    // The same rebuilt samples again: identical to the reference, so nothing moves.
    const std::vector<uint8_t> samples = Samples(rebuilt);
    size_t i = 0;
    RuxYuv420Image* again = Picture(16, 32, [&](int, uint64_t, uint64_t) { return samples[i++]; });
    EXPECT_FALSE(Changes(again));
}

// Without memory for the private copies nothing is remembered, so the next picture is only
// remembered too instead of being compared with (or copied into) planes the caller owns.
TEST_F(RuxVideoDeinterlacerTest, FailedRememberKeepsNoReference)
{
    auto flat = [](int plane, uint64_t, uint64_t) { return uint8_t(plane ? 90 : 100); };
    auto comb = [](int plane, uint64_t r, uint64_t) { return uint8_t(plane ? 90 : r % 2 * 200); };
    RuxYuv420Image* first = Picture(32, 32, flat);
    RuxYuv420Image* second = Picture(32, 32, comb);
    allocator_.failAfter(0);
    EXPECT_FALSE(Changes(first));
    EXPECT_EQ(d_.previousIndex, -1);
    allocator_.failAfter(-1);
    EXPECT_FALSE(Changes(second));
    EXPECT_EQ(d_.previousIndex, 0);
}

TEST_F(RuxVideoDeinterlacerTest, CopyAndAssignShareTheReference)
{
    auto flat = [](int plane, uint64_t, uint64_t) { return uint8_t(plane ? 90 : 100); };
    auto comb = [](int plane, uint64_t r, uint64_t) { return uint8_t(plane ? 90 : r % 2 * 200); };
    ASSERT_FALSE(Changes(Picture(32, 32, flat)));
    RuxVideoDeinterlacer copy, assigned;
    ASSERT_TRUE(RuxVideoDeinterlacerConstructCopy(&copy, &d_));
    ASSERT_TRUE(RuxVideoDeinterlacerConstruct(&assigned, allocator_.get()));
    ASSERT_TRUE(RuxVideoDeinterlacerAssign(&assigned, &d_));
    for (RuxVideoDeinterlacer* x : {&copy, &assigned})
    {
        EXPECT_EQ(x->previousIndex, 0);
        EXPECT_EQ(x->blockSadLimit, 1024u);
        RuxYuv420Image* picture = Picture(32, 32, comb);
        EXPECT_TRUE(RuxVideoDeinterlacerProcess(x, picture));
        EXPECT_EQ(At(picture, 0, 0, 0), 200) << "processed against the shared reference";
    }
    RuxVideoDeinterlacerDestruct(&copy);
    RuxVideoDeinterlacerDestruct(&assigned);
}
}  // namespace
