/*
 * Checks the driver arithmetic against literal expected values, most of them placed at band edges,
 * thresholds or truncation points. The rate and QP functions are called with plain numbers and
 * hand-built layer records, so no encoder is constructed. The compute-level test instead drives
 * one configuration through a sequence in which each step depends on the counter and level left by
 * the step before. Log lines are matched by their full text, so rewording a message in the driver
 * breaks the counts here.
 */
#include "RuxH264EncDriver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuxH264EncoderModule.h"
#include "RuxLogCapture.h"

namespace
{

// A failed ASSERT in SetUp makes gtest skip the test body but still run TearDown, so the
// uninitialize call also follows a failed initialization.
class H264EncDriver : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxH264EncoderInitialize()); }
    void TearDown() override { RuxH264EncoderUninitialize(); }
};

TEST_F(H264EncDriver, NominalRatesAtThirtyFramesPerSecond)
{
    struct Row
    {
        uint32_t width, height, nominal, nominalMax;
    };
    // 30 fps and level 2 apply no correction, so the band formulas show directly. The first five
    // sizes give 2250, 9000, 11880, 36000 and 108000 macroblocks per second, each the inclusive
    // upper edge of its range; 1920x1080 gives 243000 and lands in the open last band, 6 x 243000
    // + 442000 = 1900000.
    const Row rows[] = {{160, 120, 50, 230},  {320, 240, 100, 500},    {352, 288, 200, 670},
                        {640, 480, 320, 950}, {1280, 720, 1000, 2000}, {1920, 1080, 1900, 4000}};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
        EXPECT_EQ(RuxH264EncoderNominalBitRate(r.width, r.height, 30, 2), r.nominal);
        EXPECT_EQ(RuxH264EncoderNominalMaxBitRate(r.width, r.height, 30, 2), r.nominalMax);
    }
}

TEST_F(H264EncDriver, NominalRateCorrectionsAndFloors)
{
    struct Row
    {
        uint32_t width, height, fps, level, nominal, nominalMax;
    };
    // For 16x16 the base rates are 10000 and 190000 bit/s. Level 0 leaves 165300 of the second,
    // above its floor of 110000. At 1 fps it drops to 79800 and then to 69426, so the floor
    // decides. The first is below its floor of 50000 in both rows.
    const Row rows[] = {
        {352, 288, 30, 1, 174, 582},  // 200000 - 26000; 670000 - 87100
        {352, 288, 15, 2, 140, 469},  // 200000 - (15 x 200000 + 25) / 50
        {352, 288, 60, 2, 300, 1005}, {352, 288, 30, 3, 230, 770},
        {16, 16, 30, 0, 50, 165},  // floors: the lowest band stays above them
        {16, 16, 1, 0, 50, 110},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(std::to_string(r.fps) + " fps level " + std::to_string(r.level));
        EXPECT_EQ(RuxH264EncoderNominalBitRate(r.width, r.height, r.fps, r.level), r.nominal);
        EXPECT_EQ(RuxH264EncoderNominalMaxBitRate(r.width, r.height, r.fps, r.level), r.nominalMax);
    }
}

std::vector<RuxH264EncBitrateLayer> Layers(std::vector<std::pair<uint32_t, uint32_t>> sizes)
{
    std::vector<RuxH264EncBitrateLayer> layers;
    // Positional initialisation: the values follow the field order of RuxH264EncBitrateLayer, so
    // reordering that struct silently changes what is set. Weight and limit start at 0, and
    // dependencyId is the index that the log line prints.
    for (uint32_t k = 0; k < sizes.size(); ++k)
        layers.push_back({sizes[k].first, sizes[k].second, 0, 0, k, 0, 0, 0});
    return layers;
}

TEST_F(H264EncDriver, ZeroWeightsSplitByHundredAndTwoHundred)
{
    struct Case
    {
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        std::vector<uint32_t> want;
    };
    // Three layers weigh 100, 200 and 400 of 700, so 600 kbps give 85.7, 171.4 and 342.8. The
    // fractions are dropped and the shares add up to 598, not 600.
    const Case cases[] = {
        {{{320, 240}, {640, 480}}, {200, 400}},
        {{{320, 192}, {640, 384}, {1280, 768}}, {85, 171, 342}},
    };
    for (const Case& c : cases)
    {
        auto layers = Layers(c.sizes);
        RuxH264EncoderCalculateBitrate_(layers.data(), static_cast<uint32_t>(layers.size()), 600,
                                        30, 0);
        for (size_t k = 0; k < layers.size(); ++k)
        {
            EXPECT_EQ(layers[k].nextBitrate, c.want[k]) << k;
            // The defaults must appear in the records themselves, not just in the resulting split.
            EXPECT_EQ(layers[k].weight, k == 0 ? 100u : 200u);
        }
    }
}

TEST_F(H264EncDriver, LimitsCapTheirGroupAndTheLayersAboveShareTheRest)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> limits;
        std::vector<uint32_t> weights;
        uint32_t total;
        std::vector<uint32_t> want;
        size_t infoLines;
    };
    // Layer 0 is 160x120: nominal 50 kbps at level 1, 65 with the 30 % margin.
    const Case cases[] = {
        {"limit on layer 0 below its share", {150, 0}, {0, 0}, 600, {150, 450}, 0},
        {"three layers, weights restarted at 1", {100, 0, 0}, {0, 0, 0}, 700, {100, 200, 400}, 0},
        {"weights of the layers above", {150, 0, 0}, {0, 100, 300}, 1000, {150, 212, 637}, 0},
        {"limit above the share changes nothing", {500, 0}, {0, 0}, 600, {200, 400}, 0},
        {"limit below the nominal rate is raised", {40, 0}, {0, 0}, 600, {65, 535}, 1},
        {"top limit caps the total", {0, 300}, {0, 0}, 600, {100, 200}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<uint32_t, uint32_t>> sizes = {{160, 120}, {320, 240}, {640, 480}};
        // The number of limits decides how many layers a case has; the weights and expected rates
        // must have the same length.
        sizes.resize(c.limits.size());
        auto layers = Layers(sizes);
        for (size_t k = 0; k < layers.size(); ++k)
        {
            layers[k].bitrateLimit = c.limits[k];
            layers[k].weight = c.weights[k];
        }
        // Created inside the loop so that each case counts only its own lines.
        LogCapture log("info");
        RuxH264EncoderCalculateBitrate_(layers.data(), static_cast<uint32_t>(layers.size()),
                                        c.total, 30, 0);
        for (size_t k = 0; k < layers.size(); ++k) EXPECT_EQ(layers[k].nextBitrate, c.want[k]) << k;
        // The rate in the text is 65, not 50, because preference 0 adds the margin before the
        // limit is compared.
        EXPECT_EQ(log.Count(RUX_LOG_INFO,
                            "Target layer (sLyr 0) rate being limited to a bitrate value (40kbps) "
                            "lower than the nominal rate (65kbps), limit being increased to the "
                            "nominal rate"),
                  c.infoLines);
    }
}

TEST_F(H264EncDriver, NominalRatesOfTheSplitFollowFrameRatePreference)
{
    auto layers = Layers({{352, 288}});
    // A single layer without a limit is enough, as the nominal rates are filled in whatever the
    // split does. The margin touches the minimum only, so the maximum stays at 582.
    RuxH264EncoderCalculateBitrate_(layers.data(), 1, 600, 30, 0);
    EXPECT_EQ(layers[0].minNominalRate, 174u + (3 * 174 + 5) / 10);
    EXPECT_EQ(layers[0].maxNominalRate, 582u);
    // Runs on the same records on purpose: the rates are computed afresh, so the earlier 226 must
    // not carry over.
    RuxH264EncoderCalculateBitrate_(layers.data(), 1, 600, 30, 1);
    EXPECT_EQ(layers[0].minNominalRate, 174u);
}

TEST_F(H264EncDriver, AutoQpRange)
{
    // 352x288 at 30 fps: n1 = 226 with the margin (174 without), n2 = 582; the reference c is
    // 2260 / 13 = 173, or n1 itself with frame-rate preference.
    struct Case
    {
        uint32_t bitrate, preference, maxQp;
    };
    // The expected values cover each return path except the one for an empty range. With the
    // preference, 350 gives p = 17600 / 408 = 43 and leaves before the table is consulted.
    const Case cases[] = {
        {100, 0, 48},  // below c
        {173, 0, 41},  // p = 0: v = -12
        {300, 0, 40},  // p = 31: v = 65
        {330, 0, 38},  // p = 38: v = 83
        {350, 0, 37},  // p = 43: beyond 40 %
        {160, 1, 48},  // below n1 (170 truncates to p = 0)
        {174, 1, 45},  // v = -12 passes no table entry
        {280, 1, 42},  // p = 25: v = 50 > 46, the sixth entry
        {300, 1, 40},  // p = 30: v = 63 > 60, the fourth entry
        {350, 1, 37},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.bitrate) + " pref " + std::to_string(c.preference));
        // Must match the preference of the case, since the function removes the margin only when
        // the preference is not 1.
        const uint32_t n1 = c.preference ? 174 : 226;
        EXPECT_EQ(RuxH264EncoderAutoMaxQp_(c.bitrate, n1, 582, c.preference), c.maxQp);
    }
}

TEST_F(H264EncDriver, ComputeLevelFollowsTheAgeOfTheFrames)
{
    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    RuxH264EncSLyrCfg slyr;
    RuxH264EncSLyrCfgConstructDefault(&slyr);
    cfg.computeAdaptation = 1;
    cfg.complexityLevel = 2;
    // The two ages differ by one nanosecond and sit on either side of the threshold, 10 ms itself
    // counting as late.
    const uint64_t late = 10000000;  // 10 ms
    const uint64_t timely = 9999999;
    LogCapture log("debug");

    // The counter starts at 4 by default. The fourth late frame takes it to 8, past 7, which
    // raises the level and puts it back to 4.
    const uint32_t counters[] = {5, 6, 7, 4};
    for (uint32_t i = 0; i < 4; ++i)
    {
        RuxH264EncoderSetComputeMode_(&cfg, &slyr, late);
        EXPECT_EQ(cfg.computeCounter, counters[i]) << i;
    }
    EXPECT_EQ(cfg.computeLevel, 1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Encoder Compute level: 1"), 1u);
    // The level 1 rows of the driver's tables, by temporal layer.
    const uint32_t skip1[] = {1, 1, 2, 2};
    const uint32_t coding1[] = {0, 0, 1, 1};
    for (uint32_t t = 0; t < 4; ++t)
    {
        EXPECT_EQ(slyr.tLyr[t].intraSkipMode, skip1[t]);
        EXPECT_EQ(slyr.tLyr[t].intraCodingMode, coding1[t]);
        EXPECT_EQ(slyr.tLyr[t].me.hme.bottomRangeX, 4u);
        EXPECT_EQ(slyr.tLyr[t].me.me4x4, 0);
    }

    // Three timely frames bring the counter to 1. The fourth finds it there, lowers the level and
    // resets it instead of counting on to 0.
    const uint32_t down[] = {3, 2, 1, 4};
    for (uint32_t i = 0; i < 4; ++i)
    {
        RuxH264EncoderSetComputeMode_(&cfg, &slyr, timely);
        EXPECT_EQ(cfg.computeCounter, down[i]) << i;
    }
    EXPECT_EQ(cfg.computeLevel, 0u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Encoder Compute level: 0"), 1u);
    // Going back to level 0 must restore the wider range and the 4x4 search, not just stop
    // reducing them.
    EXPECT_EQ(slyr.tLyr[0].me.hme.bottomRangeX, 8u);
    EXPECT_EQ(slyr.tLyr[0].me.me4x4, 1);

    // At the top the level stays, and the line is still written.
    cfg.computeLevel = 3;
    // The counter is 4 again here, so exactly four late frames reach the reset and write one line.
    for (int i = 0; i < 4; ++i) RuxH264EncoderSetComputeMode_(&cfg, &slyr, late);
    EXPECT_EQ(cfg.computeLevel, 3u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Encoder Compute level: 3"), 1u);

    // An unknown age, or adaptation off, changes nothing.
    RuxH264EncoderSetComputeMode_(&cfg, &slyr, 0);
    cfg.computeAdaptation = 0;
    RuxH264EncoderSetComputeMode_(&cfg, &slyr, late);
    // Still the 4 left by the last reset: the age of 0 and the disabled adaptation both return
    // before the counter is touched.
    EXPECT_EQ(cfg.computeCounter, 4u);

    // Below complexity 2 the temporal settings are left alone.
    cfg.computeAdaptation = 1;
    cfg.complexityLevel = 1;
    // 4 occurs nowhere in the driver's intra skip table, so any rewrite of this field would show.
    slyr.tLyr[0].intraSkipMode = 4;
    for (int i = 0; i < 4; ++i) RuxH264EncoderSetComputeMode_(&cfg, &slyr, late);
    EXPECT_EQ(slyr.tLyr[0].intraSkipMode, 4u);
}

}  // namespace
