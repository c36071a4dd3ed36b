// The YUV 4:2:0 resampler: which path each pair of sizes takes (seen in its output and in the
// scratch memory it asks for), the exact paths against the fixed-ratio kernels on every plane,
// the bilinear arithmetic on hand-picked rows, and sizes near the limits of the exact paths on
// planes allocated to the byte, so AddressSanitizer sees any access past them.
#include "RuxYuv420Resample.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "RuxTestAllocator.h"
#include "RuxVideoCommonDownscale.h"

namespace
{
constexpr uint8_t kSentinel = 0xA5;

// Three planes allocated to the byte: luma width x height, chroma half of each, rounded down.
struct Picture
{
    int32_t width, height;
    std::vector<uint8_t> planes[3];

    Picture(int32_t w, int32_t h, uint8_t fill = kSentinel) : width(w), height(h)
    {
        for (int i = 0; i < 3; ++i)
            planes[i].assign(static_cast<size_t>(Width(i) * Height(i)), fill);
    }
    int32_t Width(int i) const { return i ? width / 2 : width; }
    int32_t Height(int i) const { return i ? height / 2 : height; }
    uint8_t* Data(int i) { return planes[i].data(); }
    size_t Pitch(int i) const { return static_cast<size_t>(Width(i)); }
};

Picture RandomPicture(std::mt19937& rng, int32_t w, int32_t h)
{
    Picture p(w, h);
    std::uniform_int_distribution<int> value(0, 255);
    for (auto& plane : p.planes)
        for (uint8_t& v : plane) v = static_cast<uint8_t>(value(rng));
    return p;
}

bool g_resampled = false;  // the answer of the last resample

Picture Resample(Picture& src, int32_t w, int32_t h, RuxAllocator* allocator,
                 uint8_t fill = kSentinel)
{
    Picture dst(w, h, fill);
    g_resampled = RuxYuv420ResamplePlanes(
        src.Data(0), src.Pitch(0), src.Data(1), src.Pitch(1), src.Data(2), src.Pitch(2), src.width,
        static_cast<uint32_t>(src.height), dst.Data(0), dst.Pitch(0), dst.Data(1), dst.Pitch(1),
        dst.Data(2), dst.Pitch(2), w, h, allocator);
    return dst;
}

TEST(RuxYuv420Resample, PathsBySize)
{
    struct Case
    {
        int32_t W, H, w, h;
        RuxYuv420ResamplePath path;
    } cases[] = {
        {640, 480, 320, 240, RUX_YUV420_RESAMPLE_HALF},
        {640, 480, 160, 120, RUX_YUV420_RESAMPLE_QUARTER},
        {640, 480, 480, 360, RUX_YUV420_RESAMPLE_THREE_QUARTERS},
        {640, 480, 320, 480, RUX_YUV420_RESAMPLE_BILINEAR},
        {640, 480, 640, 480, RUX_YUV420_RESAMPLE_BILINEAR},
        {60, 60, 60, 100, RUX_YUV420_RESAMPLE_BILINEAR},
        // The exact paths only where the chroma planes reduce exactly too.
        {8, 8, 4, 4, RUX_YUV420_RESAMPLE_HALF},
        {6, 6, 3, 3, RUX_YUV420_RESAMPLE_BILINEAR},
        {10, 12, 5, 6, RUX_YUV420_RESAMPLE_BILINEAR},
        {16, 16, 12, 12, RUX_YUV420_RESAMPLE_THREE_QUARTERS},
        {12, 12, 9, 9, RUX_YUV420_RESAMPLE_BILINEAR},
        {16, 12, 12, 9, RUX_YUV420_RESAMPLE_BILINEAR},
        {20, 20, 5, 5, RUX_YUV420_RESAMPLE_QUARTER},
        {0, 480, 320, 240, RUX_YUV420_RESAMPLE_NONE},
        {640, 480, 0, 240, RUX_YUV420_RESAMPLE_NONE},
        {640, 480, 320, -240, RUX_YUV420_RESAMPLE_NONE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RuxYuv420ResampleChoosePath(c.W, static_cast<uint32_t>(c.H), c.w, c.h), c.path)
            << c.W << "x" << c.H << " to " << c.w << "x" << c.h;
    // 4:2 is not 4:1.
    EXPECT_EQ(RuxYuv420ResampleChoosePath(4, 4, 2, 2), RUX_YUV420_RESAMPLE_BILINEAR);
}

TEST(RuxYuv420Resample, ExactPathsFilterEveryPlaneWithTheirKernels)
{
    std::mt19937 rng(1);
    Picture src = RandomPicture(rng, 640, 480);
    struct Case
    {
        int32_t w, h;
        size_t scratch;  // bytes the path asks for
    } cases[] = {{320, 240, 0}, {160, 120, 640u * 120u}, {480, 360, 0}};
    for (const Case& c : cases)
    {
        RuxTestAllocator allocator;
        const Picture dst = Resample(src, c.w, c.h, allocator.get());
        EXPECT_TRUE(g_resampled);
        EXPECT_EQ(allocator.sizes(),
                  c.scratch ? std::vector<size_t>{c.scratch} : std::vector<size_t>{});
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
        for (int i = 0; i < 3; ++i)
        {
            Picture expected(c.w, c.h);
            const auto w = static_cast<uint32_t>(expected.Width(i));
            const auto h = static_cast<uint32_t>(expected.Height(i));
            std::vector<uint8_t> scratch(static_cast<size_t>(src.Width(i)) * h);
            if (c.w == 320)
                RuxVideoCommonDownscaleHalf(src.Data(i), src.Pitch(i), expected.Data(i),
                                            expected.Pitch(i), w, h, false, false);
            else if (c.w == 160)
                RuxVideoCommonDownscaleQuarter(src.Data(i), src.Pitch(i), expected.Data(i),
                                               expected.Pitch(i), scratch.data(), w, h);
            else
                RuxVideoCommonDownscaleThreeQuarters(src.Data(i), src.Pitch(i), expected.Data(i),
                                                     expected.Pitch(i), w, h);
            EXPECT_EQ(dst.planes[i], expected.planes[i]) << c.w << "x" << c.h << " plane " << i;
        }
    }
}

TEST(RuxYuv420Resample, HalfKeepsAFlatPlaneFlatAndQuarterKeepsAStepEdge)
{
    RuxTestAllocator allocator;
    Picture flat(640, 480, 140);
    const Picture half = Resample(flat, 320, 240, allocator.get());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(half.planes[i], std::vector<uint8_t>(half.planes[i].size(), 140)) << i;

    // A vertical edge between source columns 3 and 4: output columns 0 and 1 take the plain
    // values.
    Picture edge(640, 480, 200);
    for (int32_t r = 0; r < 480; ++r)
        for (int32_t c = 0; c < 4; ++c) edge.planes[0][static_cast<size_t>(r * 640 + c)] = 30;
    const Picture quarter = Resample(edge, 160, 120, allocator.get());
    for (int32_t r = 0; r < 120; ++r)
    {
        EXPECT_EQ(quarter.planes[0][static_cast<size_t>(r * 160)], 30) << r;
        EXPECT_EQ(quarter.planes[0][static_cast<size_t>(r * 160 + 1)], 200) << r;
    }
}

TEST(RuxYuv420Resample, BilinearRowsAndColumns)
{
    std::mt19937 rng(2);
    RuxTestAllocator allocator;
    Picture src = RandomPicture(rng, 40, 60);
    EXPECT_EQ(Resample(src, 40, 60, allocator.get()).planes[0], src.planes[0]) << "equal sizes";
    EXPECT_EQ(Resample(src, 40, 60, allocator.get()).planes[1], src.planes[1]);

    // 60 rows to 100: step 153/256. Row j samples source row (153 j) >> 8 with fraction
    // (153 j) & 255; the columns are unchanged (fraction 0).
    const Picture up = Resample(src, 40, 100, allocator.get());
    auto s = [&](int32_t r, int32_t c) { return src.planes[0][static_cast<size_t>(r * 40 + c)]; };
    for (int32_t c = 0; c < 40; ++c)
    {
        // Row 99: rows 59 and 60 with fraction 43; row 60 is past the source and reads row 59.
        EXPECT_EQ(up.planes[0][static_cast<size_t>(99 * 40 + c)], s(59, c)) << c;
        // Row 98: 14994 = 58 * 256 + 146.
        EXPECT_EQ(up.planes[0][static_cast<size_t>(98 * 40 + c)],
                  ((256 - 146) * s(58, c) + 146 * s(59, c) + 128) >> 8)
            << c;
    }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);

    // Both directions: 4 x 2 to 3 x 3, worked by hand. stepX = 341, stepY = 170.
    Picture small(4, 2, 0);
    small.planes[0] = {0, 100, 200, 250, 50, 60, 70, 80};
    const Picture out = Resample(small, 3, 3, allocator.get());
    // Output (1, 1): x = 341 -> 1 + 85/256, y = 170 -> 0 + 170/256.
    const int32_t upper = ((256 - 85) * 100 + 85 * 200 + 128) >> 8;
    const int32_t lower = ((256 - 85) * 60 + 85 * 70 + 128) >> 8;
    EXPECT_EQ(out.planes[0][4], (upper * (256 - 170) + lower * 170 + 128) >> 8);
    EXPECT_EQ(out.planes[0][0], 0);
}

TEST(RuxYuv420Resample, WithoutScratchNothingIsWritten)
{
    std::mt19937 rng(3);
    Picture src = RandomPicture(rng, 64, 48);
    for (auto [w, h] : {std::pair<int32_t, int32_t>{16, 12}, {50, 30}})
    {
        RuxTestAllocator allocator;
        allocator.failOnce(1);
        const Picture dst = Resample(src, w, h, allocator.get());
        EXPECT_FALSE(g_resampled);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(dst.planes[i], std::vector<uint8_t>(dst.planes[i].size(), kSentinel))
                << w << "x" << h;
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
}

TEST(RuxYuv420Resample, SmallAndOddSizesStayInsideThePlanes)
{
    std::mt19937 rng(4);
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4},   {5, 5},
                                                 {6, 6}, {8, 8}, {9, 9}, {12, 12}, {16, 16}};
    for (auto [W, H] : sizes)
        for (auto [w, h] : sizes)
        {
            Picture src = RandomPicture(rng, W, H);
            RuxTestAllocator allocator;
            // A sample left unwritten keeps the fill, which differs between the two runs.
            const Picture zeros = Resample(src, w, h, allocator.get(), 0x00);
            const Picture ones = Resample(src, w, h, allocator.get(), 0xFF);
            for (int i = 0; i < 3; ++i)
            {
                if (src.planes[i].empty())
                    continue;
                EXPECT_EQ(zeros.planes[i], ones.planes[i])
                    << W << "x" << H << " to " << w << "x" << h << " plane " << i;
            }
            EXPECT_EQ(allocator.liveBlocks(), 0u);
        }
}
}  // namespace
