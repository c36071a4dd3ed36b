#include "RuxVideoCommonMacroblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "RuxVideoCommon.h"
#include "RuxVideoCommonBlockCopy.h"

namespace
{
constexpr size_t kYPitch = 24;   // wider than a macroblock, so pitches are honoured
constexpr size_t kUvPitch = 13;  // odd on purpose
constexpr uint8_t kUnwritten = 0xEE;

// One macroblock's three planes inside larger buffers.
struct Macroblock
{
    std::vector<uint8_t> y = std::vector<uint8_t>(16 * kYPitch, kUnwritten);
    std::vector<uint8_t> u = std::vector<uint8_t>(8 * kUvPitch, kUnwritten);
    std::vector<uint8_t> v = std::vector<uint8_t>(8 * kUvPitch, kUnwritten);

    static Macroblock Flat(uint8_t value)
    {
        Macroblock mb;
        mb.ForEach([&](uint8_t& s) { s = value; });
        return mb;
    }
    static Macroblock Random(uint32_t seed)
    {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> value(0, 255);
        Macroblock mb;
        mb.ForEach([&](uint8_t& s) { s = static_cast<uint8_t>(value(rng)); });
        return mb;
    }
    template <typename F>
    void ForEach(F f)
    {
        for (size_t r = 0; r < 16; ++r)
            for (size_t c = 0; c < 16; ++c) f(Y(r, c));
        for (size_t r = 0; r < 8; ++r)
            for (size_t c = 0; c < 8; ++c)
            {
                f(U(r, c));
                f(V(r, c));
            }
    }
    uint8_t& Y(size_t r, size_t c) { return y[r * kYPitch + c]; }
    uint8_t& U(size_t r, size_t c) { return u[r * kUvPitch + c]; }
    uint8_t& V(size_t r, size_t c) { return v[r * kUvPitch + c]; }
    bool operator==(const Macroblock&) const = default;
};

// Every threshold generous, so a test changes only what it is about.
RuxVideoCommonNoiseFilterParams Lenient()
{
    RuxVideoCommonNoiseFilterParams p{};
    p.reserved0 = 0xAB;
    p.lumaChangedLimit = 255;
    p.uChangedLimit = 255;
    p.vChangedLimit = 255;
    p.lumaSumDiffThreshold = 65535;
    p.chromaSumDiffThreshold = 65535;
    p.lumaSadLimit = 0xFFFFFFFFu;
    p.reserved1 = 0xDEADBEEFu;
    return p;
}

struct Outcome
{
    Macroblock out;
    uint32_t flags = 0;
    uint32_t sumDifference = 0;
};

Outcome RunKernel(RuxVideoMacroblockKernel kernel, const RuxVideoCommonNoiseFilterParams& p,
                  Macroblock cur, Macroblock prev, uint8_t lower = 0, uint8_t upper = 255,
                  uint8_t offset = 0, uint8_t scale = 0)
{
    Outcome o;
    std::array<uint8_t, 256> scratch{};
    o.sumDifference = 0xFFFFFFFFu;
    o.flags = kernel(&p, cur.y.data(), cur.u.data(), cur.v.data(), kYPitch, kUvPitch, prev.y.data(),
                     prev.u.data(), prev.v.data(), kYPitch, kUvPitch, o.out.y.data(),
                     o.out.u.data(), o.out.v.data(), kYPitch, kUvPitch, &o.sumDifference, lower,
                     upper, offset, scale, scratch.data());
    return o;
}

uint32_t HorizontalActivity(Macroblock& mb)
{
    uint32_t a = 0;
    for (size_t r = 0; r < 16; ++r)
        for (size_t k = 0; k < 16; k += 2)
            a += static_cast<uint32_t>(std::abs(mb.Y(r, k) - mb.Y(r, k + 1)));
    return a;
}

class RuxMacroblockKernelTest : public ::testing::TestWithParam<bool>
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(RuxVideoCommonModuleInitialize()); }
    static void TearDownTestSuite() { RuxVideoCommonModuleUninitialize(); }
    bool Denoising() const { return GetParam(); }
    RuxVideoMacroblockKernel Kernel() const
    {
        return Denoising() ? RuxVideoCommonDenoiseMacroblock : RuxVideoCommonCompareMacroblock;
    }
};

TEST_P(RuxMacroblockKernelTest, IdenticalMacroblocksAreStaticAndUnchanged)
{
    Macroblock mb = Macroblock::Random(3);
    const uint32_t activity = HorizontalActivity(mb);
    ASSERT_GT(activity, 0u);
    for (uint32_t threshold : {0u, activity, activity + 1})
    {
        RuxVideoCommonNoiseFilterParams p = Lenient();
        p.lumaChangedLimit = p.uChangedLimit = p.vChangedLimit = 0;
        p.lumaSadLimit = 0;
        p.lumaBlendLow = p.chromaBlendLow = 126;
        p.activityThreshold = threshold;
        Outcome o = RunKernel(Kernel(), p, mb, mb);
        EXPECT_EQ(o.sumDifference, 0u);
        EXPECT_EQ(o.flags, threshold > activity ? 1u | 2u | 4u | 16u : 1u | 2u | 4u) << threshold;
        Outcome expected;
        expected.out = mb;
        EXPECT_TRUE(o.out == expected.out) << "the output is the input; nothing outside is written";
    }
}

TEST_P(RuxMacroblockKernelTest, BlendAndChangeThresholdsAreInclusiveAndExclusive)
{
    struct Case
    {
        uint8_t cur, prev, blend, change;
        uint8_t denoised;
        bool lumaStatic;  // with a changed-limit of 0
    };
    const Case cases[] = {
        {100, 90, 15, 126, 94, true},    // (9 * 90 + 7 * 100 + 8) >> 4
        {100, 90, 5, 126, 100, true},    // outside the blend threshold
        {100, 90, 10, 126, 94, true},    // equal to the blend threshold: blended
        {100, 110, 20, 126, 106, true},  // (7 * 100 + 9 * 110 + 8) >> 4
        {100, 90, 0, 10, 100, true},     // equal to the change threshold: not changed
        {100, 90, 0, 9, 100, false},     // one above it: changed
    };
    for (const Case& c : cases)
    {
        Macroblock prev = Macroblock::Flat(50), cur = prev;
        cur.Y(5, 7) = c.cur;
        prev.Y(5, 7) = c.prev;
        RuxVideoCommonNoiseFilterParams p = Lenient();
        p.lumaChangedLimit = 0;
        p.lumaBlendLow = c.blend;
        p.changeThresholdLow = c.change;
        Outcome o = RunKernel(Kernel(), p, cur, prev);
        EXPECT_EQ(o.out.Y(5, 7), Denoising() ? c.denoised : c.cur)
            << int(c.cur) << "/" << int(c.prev);
        EXPECT_EQ((o.flags & 1u) != 0, c.lumaStatic) << int(c.change);
        EXPECT_EQ(o.out.Y(5, 6), 50);
    }
}

TEST_P(RuxMacroblockKernelTest, ChromaChangesClearOnlyTheirOwnFlag)
{
    const Macroblock prev = Macroblock::Flat(80);
    for (int plane = 0; plane < 2; ++plane)
    {
        Macroblock cur = prev;
        (plane == 0 ? cur.U(3, 4) : cur.V(3, 4)) = 120;
        RuxVideoCommonNoiseFilterParams p = Lenient();
        p.uChangedLimit = 0;
        p.vChangedLimit = 0;
        p.lumaChangedLimit = 0;
        p.activityThreshold = 1;
        Outcome o = RunKernel(Kernel(), p, cur, prev);
        EXPECT_EQ(o.flags, plane == 0 ? 1u | 4u | 16u : 1u | 2u | 16u);
        // 40 is beyond the low chroma blend threshold of 0, so the sample passes through.
        EXPECT_EQ(plane == 0 ? o.out.U(3, 4) : o.out.V(3, 4), 120);
    }
}

// A block-sum difference above the plane's threshold switches to the high thresholds.
TEST_P(RuxMacroblockKernelTest, ShiftedSumsUseTheHighThresholds)
{
    const Macroblock prev = Macroblock::Flat(60);
    const Macroblock cur = Macroblock::Flat(66);  // every sample 6 brighter
    for (uint16_t sumThreshold : {uint16_t(256 * 6), uint16_t(256 * 6 - 1)})
    {
        const bool high = sumThreshold < 256 * 6;
        RuxVideoCommonNoiseFilterParams p = Lenient();
        p.lumaSumDiffThreshold = sumThreshold;
        p.chromaSumDiffThreshold = high ? 64 * 6 - 1 : 64 * 6;
        p.lumaBlendLow = p.chromaBlendLow = 0;
        p.lumaBlendHigh = p.chromaBlendHigh = 6;
        p.changeThresholdLow = 5;
        p.changeThresholdHigh = 6;
        p.lumaChangedLimit = p.uChangedLimit = p.vChangedLimit = 0;
        Outcome o = RunKernel(Kernel(), p, cur, prev);
        EXPECT_EQ(o.sumDifference, 256u * 6);
        EXPECT_EQ(o.flags & 7u, high ? 7u : 0u);
        const uint8_t blended = (9 * 60 + 7 * 66 + 8) >> 4;
        EXPECT_EQ(o.out.Y(0, 0), Denoising() && high ? blended : 66);
        EXPECT_EQ(o.out.V(7, 7), Denoising() && high ? blended : 66);
    }
}

TEST_P(RuxMacroblockKernelTest, SadLimitDecidesLumaAlone)
{
    const Macroblock prev = Macroblock::Flat(30);
    Macroblock cur = prev;
    cur.Y(0, 0) = 33;
    cur.Y(15, 15) = 28;  // sad 5, sums differ by 1
    for (uint32_t limit : {4u, 5u})
    {
        RuxVideoCommonNoiseFilterParams p = Lenient();
        p.lumaSadLimit = limit;
        Outcome o = RunKernel(Kernel(), p, cur, prev);
        EXPECT_EQ(o.sumDifference, 1u);
        EXPECT_EQ(o.flags & 7u, limit >= 5 ? 7u : 6u);
    }
}

// Weighting replaces the current luma before everything else; the chroma is never weighted.
TEST_P(RuxMacroblockKernelTest, WeightingFeedsTheLumaPath)
{
    Macroblock cur = Macroblock::Random(9), prev = Macroblock::Random(10);
    RuxVideoCommonNoiseFilterParams p = Lenient();
    p.activityThreshold = 0xFFFFFFFFu;
    Outcome o = RunKernel(Kernel(), p, cur, prev, 16, 235, 16, 64);
    std::array<uint8_t, 256> weighted{};
    const uint32_t d = RuxVideoCommonWeightBlockWithSumDifference(
        cur.y.data(), kYPitch, prev.y.data(), kYPitch, weighted.data(), 16, 16, 235, 16, 64);
    EXPECT_EQ(o.sumDifference, d);
    for (size_t r = 0; r < 16; ++r)
        for (size_t c = 0; c < 16; ++c)
        {
            const int w = weighted[r * 16 + c];
            EXPECT_EQ(w, std::max(16, std::min(235, 16 + cur.Y(r, c) / 2)));
            if (!Denoising())
            {
                EXPECT_EQ(o.out.Y(r, c), w);
            }
        }
    for (size_t r = 0; r < 8; ++r)
        for (size_t c = 0; c < 8; ++c) EXPECT_EQ(o.out.U(r, c), cur.U(r, c));
}

INSTANTIATE_TEST_SUITE_P(Kernels, RuxMacroblockKernelTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Denoise" : "Compare"; });

TEST(RuxWeightBlockWithSumDifference, WeightsClampsAndReportsTheSumDifference)
{
    struct Case
    {
        uint8_t lower, upper, offset, scale, in, out;
    };
    const Case cases[] = {
        {0, 255, 0, 128, 0, 0},       {0, 255, 0, 128, 255, 255}, {0, 255, 0, 128, 77, 77},
        {0, 255, 16, 64, 200, 116},   {16, 235, 0, 128, 0, 16},   {16, 235, 0, 128, 255, 235},
        {200, 100, 0, 128, 150, 200},  // the lower bound wins over the upper one
        {0, 255, 255, 255, 255, 255},  // 255 + 254 saturates at the upper bound
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> src(16 * 20, c.in), ref(16 * 17, 3), dst(16 * 18, kUnwritten);
        const uint32_t d = RuxVideoCommonWeightBlockWithSumDifference(
            src.data(), 20, ref.data(), 17, dst.data(), 18, c.lower, c.upper, c.offset, c.scale);
        EXPECT_EQ(d, static_cast<uint32_t>(std::abs(256 * 3 - 256 * c.out))) << int(c.in);
        for (size_t i = 0; i < dst.size(); ++i)
            EXPECT_EQ(dst[i], i % 18 < 16 ? c.out : kUnwritten) << i;
        // The slot's weighted copy agrees sample for sample.
        std::vector<uint8_t> copy(16 * 18, kUnwritten);
        RuxVideoCommonWeightBlock16x16(src.data(), 20, copy.data(), 18, c.lower, c.upper, c.offset,
                                       c.scale);
        EXPECT_EQ(copy, dst);
    }
}

TEST(RuxSelectMacroblock, MaskPicksPlanesAndThresholdPicksSamples)
{
    ASSERT_TRUE(RuxVideoCommonModuleInitialize());
    const Macroblock first = Macroblock::Random(21), second = Macroblock::Random(22);
    for (uint8_t mask = 0; mask < 8; ++mask)
        for (uint32_t threshold : {0u, 40u, 126u})
        {
            Macroblock a = first, b = second, out;
            RuxVideoCommonSelectMacroblock(threshold, a.y.data(), a.u.data(), a.v.data(), kYPitch,
                                           kUvPitch, b.y.data(), b.u.data(), b.v.data(), kYPitch,
                                           kUvPitch, out.y.data(), out.u.data(), out.v.data(),
                                           kYPitch, kUvPitch, mask);
            auto pick = [&](uint8_t x, uint8_t y)
            { return static_cast<uint32_t>(std::abs(x - y)) > threshold ? x : y; };
            for (size_t r = 0; r < 16; ++r)
                for (size_t c = 0; c < 16; ++c)
                    ASSERT_EQ(out.Y(r, c), mask & 1 ? pick(a.Y(r, c), b.Y(r, c)) : kUnwritten);
            for (size_t r = 0; r < 8; ++r)
                for (size_t c = 0; c < 8; ++c)
                {
                    ASSERT_EQ(out.U(r, c), mask & 2 ? pick(a.U(r, c), b.U(r, c)) : kUnwritten);
                    ASSERT_EQ(out.V(r, c), mask & 4 ? pick(a.V(r, c), b.V(r, c)) : kUnwritten);
                }
            Macroblock untouched;
            EXPECT_EQ(mask == 0, out == untouched);
        }
    RuxVideoCommonModuleUninitialize();
}
}  // namespace
