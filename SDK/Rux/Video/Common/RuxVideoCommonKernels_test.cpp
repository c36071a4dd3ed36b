// Every processor-level form of a kernel against its portable form, and the portable block metrics
// and copies against values derived by hand and against libyuv.
#include <gtest/gtest.h>
#include <libyuv/compare.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "RuxVideoCommonBlockCopy.h"
#include "RuxVideoCommonBlockMetrics.h"
#include "RuxVideoCommonConvertSweep.h"
#include "RuxVideoCommonFilterChecks.h"
#include "RuxVideoCommonKernelPaths.h"
#include "RuxVideoCommonPixelChecks.h"

namespace
{
template <typename T>
std::vector<T> Random(std::mt19937& rng, size_t n, int low, int high)
{
    std::uniform_int_distribution<int> value(low, high);
    std::vector<T> out(n);
    for (T& v : out) v = static_cast<T>(value(rng));
    return out;
}

// Start offsets (alignments) and pitches every check walks; pitches below the width are used
// where rows may overlap (inputs only).
constexpr uint32_t kOffsets[] = {0, 1, 3, 8, 15};
std::vector<uint32_t> InputPitches(uint32_t width)
{
    return {1, width - 1, width, width + 3, 64};
}
std::vector<uint32_t> OutputPitches(uint32_t width)
{
    return {width, width + 5, 64};
}
constexpr size_t kArea = 64 * 40;

using Check = std::function<void(RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)>;

Check MetricCheck(uint32_t w, uint32_t h)
{
    return [w, h](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoBlockMetricKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoBlockMetricKernel>(form);
        const auto a = Random<uint8_t>(rng, kArea, 0, 255);
        const auto b = Random<uint8_t>(rng, kArea, 0, 255);
        for (uint32_t offset : kOffsets)
            for (uint32_t ap : InputPitches(w))
                for (uint32_t bp : InputPitches(w))
                    ASSERT_EQ(f(a.data() + offset, ap, b.data() + 2 * offset, bp),
                              p(a.data() + offset, ap, b.data() + 2 * offset, bp))
                        << w << "x" << h << " offset " << offset << " pitches " << ap << " " << bp;
    };
}

template <typename Src, typename Kernel>
Check CopyCheck(uint32_t w, uint32_t h)
{
    return [w, h](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<Kernel>(plain);
        const auto f = reinterpret_cast<Kernel>(form);
        const auto src = Random<Src>(rng, kArea, -32768, 32767);
        for (uint32_t offset : kOffsets)
            for (uint32_t sp : InputPitches(w))
                for (uint32_t dp : OutputPitches(w))
                {
                    std::vector<Src> expected(kArea, 7), actual(kArea, 7);
                    p(src.data() + offset, sp, expected.data() + offset, dp);
                    f(src.data() + offset, sp, actual.data() + offset, dp);
                    ASSERT_EQ(actual, expected)
                        << w << "x" << h << " offset " << offset << " pitches " << sp << " " << dp;
                }
    };
}

Check SubtractCheck(uint32_t n)
{
    return [n](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoSubtractKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoSubtractKernel>(form);
        const auto a = Random<uint8_t>(rng, kArea, 0, 255);
        const auto b = Random<uint8_t>(rng, kArea, 0, 255);
        for (uint32_t offset : kOffsets)
            for (uint32_t ip : InputPitches(n))
                for (uint32_t op : OutputPitches(n))
                {
                    std::vector<int16_t> expected(kArea, 7), actual(kArea, 7);
                    p(a.data() + offset, ip, b.data() + offset, ip + 1, expected.data() + offset,
                      op);
                    f(a.data() + offset, ip, b.data() + offset, ip + 1, actual.data() + offset, op);
                    ASSERT_EQ(actual, expected) << n << " offset " << offset << " pitch " << ip;
                }
    };
}

Check SubtractWithResidualCheck(uint32_t n)
{
    return [n](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoSubtractWithResidualKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoSubtractWithResidualKernel>(form);
        const auto a = Random<uint8_t>(rng, kArea, 0, 255);
        const auto b = Random<uint8_t>(rng, kArea, 0, 255);
        const auto r = Random<int16_t>(rng, kArea, -32768, 32767);
        for (uint32_t offset : kOffsets)
            for (uint32_t ip : InputPitches(n))
                for (uint32_t op : OutputPitches(n))
                {
                    std::vector<int16_t> expected(kArea, 7), actual(kArea, 7);
                    p(a.data() + offset, ip, b.data(), op, r.data() + offset, ip,
                      expected.data() + offset, op);
                    f(a.data() + offset, ip, b.data(), op, r.data() + offset, ip,
                      actual.data() + offset, op);
                    ASSERT_EQ(actual, expected) << n << " offset " << offset << " pitch " << ip;
                }
    };
}

Check ReconstructCheck(uint32_t n)
{
    return [n](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoReconstructKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoReconstructKernel>(form);
        const auto prediction = Random<uint8_t>(rng, kArea, 0, 255);
        // Mostly residuals that leave 0..255, plus the extremes of 16 bits.
        auto residual = Random<int16_t>(rng, kArea, -600, 600);
        residual[5] = 32767;
        residual[6] = -32768;
        for (uint32_t offset : kOffsets)
            for (uint32_t ip : InputPitches(n))
                for (uint32_t op : OutputPitches(n))
                {
                    std::vector<uint8_t> expected(kArea, 7), actual(kArea, 7);
                    p(prediction.data() + offset, ip, residual.data(), op, expected.data() + offset,
                      op);
                    f(prediction.data() + offset, ip, residual.data(), op, actual.data() + offset,
                      op);
                    ASSERT_EQ(actual, expected) << n << " offset " << offset << " pitch " << ip;
                }
    };
}

Check AddResidualCheck(uint32_t n)
{
    return [n](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
    {
        const auto p = reinterpret_cast<RuxVideoAddResidualKernel>(plain);
        const auto f = reinterpret_cast<RuxVideoAddResidualKernel>(form);
        const auto a = Random<int16_t>(rng, kArea, -32768, 32767);
        const auto b = Random<int16_t>(rng, kArea, -32768, 32767);
        for (uint32_t offset : kOffsets)
            for (uint32_t ip : InputPitches(n))
                for (uint32_t op : OutputPitches(n))
                {
                    std::vector<int16_t> expected(kArea, 7), actual(kArea, 7);
                    p(a.data() + offset, ip, b.data(), op, expected.data() + offset, op);
                    f(a.data() + offset, ip, b.data(), op, actual.data() + offset, op);
                    ASSERT_EQ(actual, expected) << n << " offset " << offset << " pitch " << ip;
                }
    };
}

// How each slot with a processor-level form is checked.
std::map<uint32_t, Check> AllChecks()
{
    std::map<uint32_t, Check> checks = rux_video_pixel_checks::PixelKernelChecks();
    // The kernels into YUV 4:2:0 also run the wide sweep: every width to 70, every height to
    // +-10, pitches and offsets drawn, guard bands around every destination.
    for (auto& [slot, sweep] : rux_video_convert_sweep::ConvertSweeps())
    {
        Check small = checks.at(slot);
        checks[slot] = [small, sweep](RuxVideoKernel plain, RuxVideoKernel form, std::mt19937& rng)
        {
            small(plain, form, rng);
            if (!::testing::Test::HasFatalFailure())
                sweep(plain, form, rng);
        };
    }
    for (auto& [slot, check] : rux_video_filter_checks::FilterKernelChecks())
        checks.insert({slot, check});
    checks.insert({
        {28, MetricCheck(4, 4)},
        {29, MetricCheck(8, 4)},
        {30, MetricCheck(4, 8)},
        {31, MetricCheck(8, 8)},
        {32, MetricCheck(8, 16)},
        {33, MetricCheck(16, 8)},
        {34, MetricCheck(16, 16)},
        {36, MetricCheck(4, 4)},
        {37, MetricCheck(8, 8)},
        {38, MetricCheck(16, 16)},
        {39, CopyCheck<uint8_t, RuxVideoCopyBlockKernel>(4, 4)},
        {40, CopyCheck<uint8_t, RuxVideoCopyBlockKernel>(8, 4)},
        {41, CopyCheck<uint8_t, RuxVideoCopyBlockKernel>(4, 8)},
        {42, CopyCheck<uint8_t, RuxVideoCopyBlockKernel>(8, 8)},
        {43, CopyCheck<uint8_t, RuxVideoCopyBlockKernel>(16, 8)},
        {44, CopyCheck<uint8_t, RuxVideoCopyBlockKernel>(8, 16)},
        {45, CopyCheck<uint8_t, RuxVideoCopyBlockKernel>(16, 16)},
        {46, CopyCheck<int16_t, RuxVideoCopyCoefBlockKernel>(4, 4)},
        {47, CopyCheck<int16_t, RuxVideoCopyCoefBlockKernel>(8, 8)},
        {48, CopyCheck<int16_t, RuxVideoCopyCoefBlockKernel>(16, 16)},
        {49, SubtractCheck(4)},
        {50, SubtractCheck(8)},
        {51, SubtractWithResidualCheck(4)},
        {52, ReconstructCheck(4)},
        {53, ReconstructCheck(8)},
        {54, ReconstructCheck(16)},
        {55, AddResidualCheck(4)},
        {56, AddResidualCheck(8)},
        {57, AddResidualCheck(16)},
    });
    return checks;
}

const std::map<uint32_t, Check>& Checks()
{
    static const std::map<uint32_t, Check> checks = AllChecks();
    return checks;
}

TEST_P(RuxVideoKernelLevelTest, EveryFormMatchesThePortableForm)
{
    const RuxVideoKernelRow* registry = RuxVideoCommonGetRegistry();
    for (uint32_t s = 0; s < RUX_VIDEO_COMMON_KERNEL_SLOTS; ++s)
    {
        const RuxVideoKernel form = FormOf(registry[s]);
        if (!form)
            continue;
        SCOPED_TRACE(registry[s].name);
        ASSERT_NE(registry[s].plain, nullptr) << "a processor form needs its portable form";
        const auto check = Checks().find(s);
        ASSERT_NE(check, Checks().end()) << "no check for slot " << s;
        for (uint32_t seed = 1; seed <= 3; ++seed)
        {
            std::mt19937 rng(seed);
            check->second(registry[s].plain, form, rng);
        }
        // The slot's public operation now reaches this form.
        EXPECT_EQ(RuxVideoCommonGetSlotForTest(s), form);
    }
}

// The checks of the pixel kernels run on the portable forms alone until other forms exist: they
// stay inside their buffers, and every slot with a portable form among 0-27 and 62-73 has one.
TEST(RuxVideoKernelChecks, PixelChecksRunOnThePortableForms)
{
    const RuxVideoKernelRow* registry = RuxVideoCommonGetRegistry();
    std::vector<uint32_t> slots;
    for (uint32_t s = 0; s <= 27; ++s) slots.push_back(s);
    for (uint32_t s = 62; s <= 73; ++s) slots.push_back(s);
    for (uint32_t s : slots)
    {
        SCOPED_TRACE(registry[s].name);
        ASSERT_NE(registry[s].plain, nullptr);
        const auto check = Checks().find(s);
        ASSERT_NE(check, Checks().end()) << "no check for slot " << s;
        std::mt19937 rng(s);
        check->second(registry[s].plain, registry[s].plain, rng);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, RuxVideoKernelLevelTest,
                         ::testing::ValuesIn(kRuxVideoKernelLevels), RuxVideoKernelLevelName);

// ---- Block metrics ----
struct Blocks
{
    std::vector<uint8_t> a, b;
};
Blocks Uniform(uint8_t a, uint8_t b)
{
    return {std::vector<uint8_t>(256, a), std::vector<uint8_t>(256, b)};
}
Blocks Identical()
{
    std::mt19937 rng(7);
    auto a = Random<uint8_t>(rng, 256, 0, 255);
    return {a, a};
}
Blocks Offset(int c)
{
    std::mt19937 rng(11);
    // a - c stays within 0..255.
    auto a = Random<uint8_t>(rng, 256, std::max(0, c), std::min(255, 255 + c));
    std::vector<uint8_t> b(256);
    for (size_t i = 0; i < 256; ++i) b[i] = static_cast<uint8_t>(a[i] - c);
    return {a, b};
}

TEST(RuxVideoCommonBlockMetrics, KnownValues)
{
    using Metric = std::function<uint32_t(const Blocks&)>;
    auto sized = [](RuxVideoBlockMetricKernel kernel) {
        return Metric([kernel](const Blocks& x) { return kernel(x.a.data(), 16, x.b.data(), 16); });
    };
    const std::vector<std::pair<const char*, Metric>> all = {
        {"Sad4x4", sized(RuxVideoCommonSad4x4)},
        {"Sad8x4", sized(RuxVideoCommonSad8x4)},
        {"Sad4x8", sized(RuxVideoCommonSad4x8)},
        {"Sad8x8", sized(RuxVideoCommonSad8x8)},
        {"Sad8x16", sized(RuxVideoCommonSad8x16)},
        {"Sad16x8", sized(RuxVideoCommonSad16x8)},
        {"Sad16x16", sized(RuxVideoCommonSad16x16)},
        {"Ssd4x4", sized(RuxVideoCommonSsd4x4)},
        {"Ssd8x4", sized(RuxVideoCommonSsd8x4)},
        {"Ssd4x8", sized(RuxVideoCommonSsd4x8)},
        {"Ssd8x8", sized(RuxVideoCommonSsd8x8)},
        {"Ssd8x16", sized(RuxVideoCommonSsd8x16)},
        {"Ssd16x8", sized(RuxVideoCommonSsd16x8)},
        {"Ssd16x16", sized(RuxVideoCommonSsd16x16)},
        {"Satd16x16", sized(RuxVideoCommonSatd16x16)},
        {"SumDifference",
         Metric(
             [](const Blocks& x)
             { return RuxVideoCommonBlockSumDifference(x.a.data(), 16, x.b.data(), 16, 16, 16); })},
    };
    auto metric = [&](const char* name)
    {
        for (auto& [n, m] : all)
            if (std::string(n) == name)
                return m;
        ADD_FAILURE() << name;
        return Metric([](const Blocks&) { return 0u; });
    };

    const Blocks same = Identical();
    for (auto& [name, m] : all) EXPECT_EQ(m(same), 0u) << name << " of identical blocks";

    struct Case
    {
        const char* metric;
        Blocks blocks;
        uint32_t expected;
    } cases[] = {
        {"Sad16x16", Uniform(255, 0), 65280},
        {"Ssd16x16", Uniform(255, 0), 16646400},
        {"Sad4x4", Uniform(0, 255), 16 * 255},
        {"Ssd8x8", Uniform(10, 13), 64 * 9},
        {"SumDifference", Uniform(3, 1), 512},
        // A uniform difference c leaves only DC terms: sixteen 16c, then 64c: 32 |c|.
        {"Satd16x16", Offset(1), 32},
        {"Satd16x16", Offset(-1), 32},
        {"Satd16x16", Offset(5), 160},
        {"Satd16x16", Offset(-7), 224},
        {"Satd16x16", Uniform(255, 0), 32 * 255},
    };
    for (const Case& c : cases) EXPECT_EQ(metric(c.metric)(c.blocks), c.expected) << c.metric;
    EXPECT_EQ(RuxVideoCommonBlockSumDifference(same.a.data(), 16, same.b.data(), 16, 16, 0), 0u);
}

TEST(RuxVideoCommonBlockMetrics, SadWithResidualCountsTheUnclampedValue)
{
    struct Case
    {
        uint8_t source, prediction;
        int16_t residual;
        uint32_t perSample;
    } cases[] = {
        {0, 10, -300, 290},    // clamped it would be 0
        {255, 250, 300, 295},  // clamped it would be 0
        {7, 7, 0, 0},
        {100, 20, 30, 50},
    };
    for (const Case& c : cases)
    {
        const std::vector<uint8_t> source(256, c.source), prediction(256, c.prediction);
        const std::vector<int16_t> residual(256, c.residual);
        EXPECT_EQ(RuxVideoCommonSadWithResidual16x16(source.data(), 16, prediction.data(), 16,
                                                     residual.data(), 16),
                  256 * c.perSample)
            << c.residual;
    }
}

// The sum of squared errors libyuv computes on the same blocks of random planes.
TEST(RuxVideoCommonBlockMetrics, SsdEqualsLibyuv)
{
    std::mt19937 rng(2024);
    constexpr int kWidth = 80, kHeight = 48, kPitchA = 96, kPitchB = 83;
    const auto a = Random<uint8_t>(rng, kPitchA * kHeight, 0, 255);
    const auto b = Random<uint8_t>(rng, kPitchB * kHeight, 0, 255);
    for (auto [size, kernel] :
         {std::pair<int, RuxVideoBlockMetricKernel>{16, RuxVideoCommonSsd16x16},
          {8, RuxVideoCommonSsd8x8}})
        for (int y = 0; y + size <= kHeight; y += size / 2)
            for (int x = 0; x + size <= kWidth; x += 3)
            {
                const uint8_t* pa = a.data() + y * kPitchA + x;
                const uint8_t* pb = b.data() + y * kPitchB + x;
                ASSERT_EQ(kernel(pa, kPitchA, pb, kPitchB),
                          libyuv::ComputeSumSquareErrorPlane(pa, kPitchA, pb, kPitchB, size, size))
                    << size << " at " << x << "," << y;
            }
}

// ---- Block copies, residuals, reconstruction ----
TEST(RuxVideoCommonBlockCopy, ReconstructClampsSubtractAndAddWrap)
{
    struct Case
    {
        const char* what;
        int n;
        uint8_t prediction;
        int16_t residual;
        uint8_t expected;
    } reconstruct[] = {
        {"4x4 below", 4, 10, -300, 0},    {"4x4 above", 4, 10, 300, 255},
        {"8x8 below", 8, 10, -300, 0},    {"8x8 above", 8, 10, 300, 255},
        {"16x16 below", 16, 10, -300, 0}, {"16x16 above", 16, 10, 300, 255},
        {"inside", 4, 10, 20, 30},
    };
    for (const Case& c : reconstruct)
    {
        const std::vector<uint8_t> prediction(256, c.prediction);
        const std::vector<int16_t> residual(256, c.residual);
        std::vector<uint8_t> out(256, 1);
        auto kernel = c.n == 4   ? RuxVideoCommonReconstruct4x4
                      : c.n == 8 ? RuxVideoCommonReconstruct8x8
                                 : RuxVideoCommonReconstruct16x16;
        kernel(prediction.data(), 16, residual.data(), 16, out.data(), 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(out[y * 16 + x], x < c.n && y < c.n ? c.expected : 1) << c.what;
    }

    const std::vector<uint8_t> zeros(16, 0), full(16, 255);
    std::vector<int16_t> difference(16);
    RuxVideoCommonSubtract4x4(zeros.data(), 4, full.data(), 4, difference.data(), 4);
    EXPECT_EQ(difference, std::vector<int16_t>(16, -255));
    RuxVideoCommonSubtract4x4(full.data(), 4, zeros.data(), 4, difference.data(), 4);
    EXPECT_EQ(difference, std::vector<int16_t>(16, 255));

    const std::vector<int16_t> big(16, 32767), one(16, 1);
    std::vector<int16_t> sum(16);
    RuxVideoCommonAddResidual4x4(big.data(), 4, one.data(), 4, sum.data(), 4);
    EXPECT_EQ(sum, std::vector<int16_t>(16, -32768));
    RuxVideoCommonSubtractWithResidual4x4(zeros.data(), 4, full.data(), 4, big.data(), 4,
                                          sum.data(), 4);
    EXPECT_EQ(sum, std::vector<int16_t>(16, static_cast<int16_t>(-255 - 32767)));
    // Each row of four 32767 wraps to -4 before the rows are added.
    EXPECT_EQ(RuxVideoCommonSumCoef4x4(big.data(), 4), -16);
}

TEST(RuxVideoCommonBlockCopy, WeightedCopy)
{
    std::mt19937 rng(5);
    const auto src = Random<uint8_t>(rng, 16 * 16, 0, 255);
    struct Case
    {
        const char* what;
        uint8_t lower, upper, offset, scale;
        std::function<uint8_t(uint8_t)> expected;
    } cases[] = {
        {"scale 0 copies whatever the bounds", 200, 100, 50, 0, [](uint8_t s) { return s; }},
        {"unit scale clamps", 16, 235, 0, 128,
         [](uint8_t s) { return static_cast<uint8_t>(std::clamp<int>(s, 16, 235)); }},
        {"lower above upper wins", 200, 100, 0, 128, [](uint8_t) { return uint8_t{200}; }},
        {"half scale then offset", 0, 255, 10, 64,
         [](uint8_t s) { return static_cast<uint8_t>(10 + s / 2); }},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> dst(20 * 16, 3);
        RuxVideoCommonWeightBlock16x16(src.data(), 16, dst.data(), 20, c.lower, c.upper, c.offset,
                                       c.scale);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(dst[y * 20 + x], x < 16 ? c.expected(src[y * 16 + x]) : 3)
                    << c.what << " at " << x << "," << y;
    }
}

TEST(RuxVideoCommonBlockCopy, SizedCopyCopiesExactlyTheBlock)
{
    std::mt19937 rng(9);
    const auto src = Random<uint8_t>(rng, 24 * 24, 0, 255);
    const std::pair<uint32_t, uint32_t> sizes[] = {{2, 4},  {4, 4},  {8, 4},   {4, 8}, {8, 8},
                                                   {16, 8}, {8, 16}, {16, 16}, {3, 5}, {16, 4}};
    for (auto [w, h] : sizes)
    {
        std::vector<uint8_t> dst(24 * 24, 0xEE);
        RuxVideoCommonCopyBlockSized(src.data(), 24, dst.data(), 24, w, h);
        for (uint32_t y = 0; y < 24; ++y)
            for (uint32_t x = 0; x < 24; ++x)
                ASSERT_EQ(dst[y * 24 + x], x < w && y < h ? src[y * 24 + x] : 0xEE)
                    << w << "x" << h << " at " << x << "," << y;
    }
}

TEST(RuxVideoCommonBlockCopy, ClampAndMedian)
{
    struct Median
    {
        int32_t x, y, z, expected;
    } medians[] = {{5, 1, 3, 3}, {2, 2, 7, 2}, {7, 2, 2, 2}, {-1, -5, 9, -1}, {4, 4, 4, 4}};
    for (const Median& m : medians) EXPECT_EQ(RuxVideoCommonMedian3(m.x, m.y, m.z), m.expected);
    EXPECT_EQ(RuxVideoCommonClamp(16, 235, 300), 235);
    EXPECT_EQ(RuxVideoCommonClamp(16, 235, -3), 16);
    EXPECT_EQ(RuxVideoCommonClamp(200, 100, 150), 200);
    for (int v = -320; v < 576; ++v)
        ASSERT_EQ(RuxVideoCommonClampByTable(v), std::clamp(v, 0, 255)) << v;
}
}  // namespace
