#include "RuxH264EncOperatingMode.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "RuxH264EncoderFixture.h"
#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"

namespace
{
constexpr uint32_t L = 0, M = 1, H = 2;  // the levels
constexpr unsigned kX86_64 = 2;

std::string Name(const RuxH264OperatingMode& m)
{
    return "(" + std::to_string(m.complexity) + ", " + std::to_string(m.rate) + ", " +
           std::to_string(m.scalability) + ")";
}

// Configuration records as an owner holds them: three default layers, two quality layers each so
// that a second quality layer's entropy mode shows.
struct Records
{
    RuxH264EncCfg cfg;
    std::array<RuxH264EncSLyrCfg, 3> layers;
    std::array<RuxH264EncSLyrCfg*, 4> pointers{};

    // Zeroed first, so that records compare byte for byte, padding included.
    Records()
    {
        std::memset(static_cast<void*>(this), 0, sizeof *this);
        RuxH264EncCfgConstructDefault(&cfg);
        for (size_t s = 0; s < layers.size(); ++s)
        {
            RuxH264EncSLyrCfgConstructDefault(&layers[s]);
            layers[s].numQLyr = 2;
            pointers[s] = &layers[s];
        }
    }
};

// ---- The mode table ----

struct ModeRow
{
    RuxH264OperatingMode mode;
    uint32_t numSLyrs;
    uint32_t profile;
    uint32_t tMode;
    uint32_t minQp;
    uint32_t maxQp;
    std::array<uint32_t, 3> entropy;  // quality layer 0, by layer (the first numSLyrs count)
    uint32_t secondQLyrEntropy;       // quality layer 1 of layer 0: the profile's
    std::array<uint32_t, 3> transform8x8;
    uint32_t ppsMode;
    uint32_t spatialFilter;
    bool lowRate;  // background refresh off, low-rate GD thresholds, bounds and steps, no
                   // subjective improvement
    uint32_t lowestTemporalLevel;
    bool lowRateHighComplexity;  // searchStatic on, earlySkip off, avcFilterIdc3 on
    std::array<uint8_t, 4> coeffCostRule;
};

// clang-format off
const ModeRow kModes[] = {
    // mode       n  prof tMode QP      entropy    2nd t8x8      pps filter lowRate lowestTL lrhc  coeffCostRule
    {{M, L, H},   2, 2,   4,    20, 43, {0, 0, 0}, 1,  {0, 1, 0}, 2,  2,     true,   2,       false, {0, 0, 1, 1}},
    {{L, L, L},   1, 1,   2,    20, 44, {0, 0, 0}, 0,  {1, 0, 0}, 2,  2,     true,   2,       false, {1, 1, 1, 1}},
    {{H, H, H},   3, 2,   4,    15, 37, {0, 1, 1}, 1,  {0, 0, 1}, 1,  1,     false,  2,       false, {0, 0, 1, 1}},
    {{H, M, L},   1, 2,   4,    15, 37, {0, 0, 0}, 1,  {0, 0, 0}, 2,  1,     false,  3,       false, {0, 0, 1, 1}},
    {{H, L, L},   1, 2,   2,    20, 42, {1, 0, 0}, 1,  {1, 0, 0}, 2,  2,     true,   2,       true,  {1, 1, 1, 1}},
    {{M, M, M},   2, 1,   4,    15, 37, {0, 0, 0}, 0,  {0, 1, 0}, 1,  1,     false,  3,       false, {0, 0, 1, 1}},
};
// clang-format on

TEST(H264OperatingMode, ModesGiveTheirConfiguration)
{
    ASSERT_TRUE(RuxH264EncoderInitialize());
    for (const ModeRow& row : kModes)
    {
        SCOPED_TRACE(Name(row.mode));
        Records r;
        const uint32_t initQp = r.layers[0].qLyr[0].rc.initQp;
        LogCapture log("info");
        ASSERT_TRUE(RuxH264EncCfgSetOperatingModeForArchitecture_(&r.cfg, r.pointers.data(),
                                                                  &row.mode, kX86_64));
        const char* names[] = {"Low", "Med", "High"};
        EXPECT_EQ(log.Count(RUX_LOG_INFO, std::string("Changing the operating mode to : ") +
                                              names[row.mode.complexity] + " complexity " +
                                              names[row.mode.rate] + " rate " +
                                              names[row.mode.scalability] + " scalability"),
                  1u);
        EXPECT_EQ(RuxH264OperatingModeGetNumSLyrs(&row.mode), row.numSLyrs);
        EXPECT_EQ(RuxH264OperatingModeGetTMode(&row.mode), row.tMode);
        EXPECT_EQ(r.cfg.complexityLevel, row.profile);
        for (uint32_t s = 0; s < 3; ++s)
        {
            SCOPED_TRACE("layer " + std::to_string(s));
            const RuxH264EncSLyrCfg& l = r.layers[s];
            if (s >= row.numSLyrs)
            {
                RuxH264EncSLyrCfg untouched;
                std::memset(static_cast<void*>(&untouched), 0, sizeof untouched);
                RuxH264EncSLyrCfgConstructDefault(&untouched);
                untouched.numQLyr = 2;
                EXPECT_EQ(std::memcmp(&l, &untouched, sizeof l), 0) << "a layer beyond the mode's";
                continue;
            }
            EXPECT_EQ(l.sMode, 1u);
            EXPECT_EQ(l.tMode, row.tMode);
            EXPECT_EQ(l.transform8x8, row.transform8x8[s]);
            EXPECT_EQ(l.qLyr[0].entropyCodingMode, row.entropy[s]);
            if (s == 0)
            {
                EXPECT_EQ(l.qLyr[1].entropyCodingMode, row.secondQLyrEntropy);
            }
            EXPECT_EQ(l.qLyr[0].rc.initQp, initQp);
            EXPECT_EQ(l.qLyr[0].rc.minQp, row.minQp);
            EXPECT_EQ(l.qLyr[0].rc.maxQp, row.maxQp);
            const RuxH264SubjectiveCfg& subjective = l.qLyr[0].subjective;
            EXPECT_EQ(subjective.enable, row.lowRate ? 0 : 1);
            EXPECT_EQ(subjective.deltaQp, row.lowRate ? 0u : 100u);
            EXPECT_EQ(subjective.threshold, row.lowRate ? 0u : 16u);
            for (uint32_t t = 0; t < 4; ++t)
            {
                const RuxH264MeSearchCfg& search = l.tLyr[t].me.search;
                EXPECT_EQ(search.searchStatic, row.lowRateHighComplexity ? 1 : 0) << "t " << t;
                EXPECT_EQ(search.earlySkip, row.lowRateHighComplexity ? 0 : 1) << "t " << t;
                EXPECT_EQ(search.coeffCostRule, row.coeffCostRule[t]) << "t " << t;
            }
        }
        const RuxH264EncCfg& c = r.cfg;
        EXPECT_EQ(c.ppsMode, row.ppsMode);
        EXPECT_EQ(c.spatialFilter, row.spatialFilter);
        EXPECT_EQ(c.backgroundRefresh.enable, row.lowRate ? 0 : 1);
        EXPECT_EQ(c.backgroundRefresh.qpStep, row.lowRate ? 0u : 1u);
        EXPECT_EQ(c.backgroundRefresh.minQp, 25u);
        const std::array<uint8_t, 4> bounds = row.lowRate ? std::array<uint8_t, 4>{0, 115, 0, 255}
                                                          : std::array<uint8_t, 4>{0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(c.preprocessingBounds, bounds.data(), 4), 0);
        EXPECT_EQ(c.preprocessing.stepFirst, row.lowRate ? 5 : 2);
        EXPECT_EQ(c.preprocessing.stepSecond, row.lowRate ? 5 : 2);
        EXPECT_EQ(c.avcFilterIdc3, row.lowRateHighComplexity ? 1 : 0);
        EXPECT_EQ(c.gd.lowestTemporalLevel, row.lowestTemporalLevel);
        EXPECT_EQ(c.gd.enable, 1) << "left as it was";
        using Four = std::array<uint32_t, 4>;
        const Four degrade = row.lowRate ? Four{42, 42, 43, 44} : Four{37, 37, 39, 40};
        const Four fast = row.lowRate ? Four{45, 45, 47, 49} : Four{44, 44, 46, 48};
        const Four upgrade = row.lowRate ? Four{34, 34, 34, 34} : Four{30, 30, 30, 30};
        for (uint32_t t = 0; t < 4; ++t)
        {
            EXPECT_EQ(c.gd.degradeQp[t], degrade[t]) << "t " << t;
            EXPECT_EQ(c.gd.fastDegradeQp[t], fast[t]) << "t " << t;
            EXPECT_EQ(c.gd.upgradeQp[t], upgrade[t]) << "t " << t;
        }
        EXPECT_EQ(c.operatingMode.complexity, row.mode.complexity);
        EXPECT_EQ(c.operatingMode.rate, row.mode.rate);
        EXPECT_EQ(c.operatingMode.scalability, row.mode.scalability);
    }
    RuxH264EncoderUninitialize();
}

// The ARM builds never get the 8x8 transform, whatever the levels ask for.
TEST(H264OperatingMode, ArchitectureDecidesTheTransformSize)
{
    const struct
    {
        unsigned architecture;
        std::array<uint32_t, 2> transform8x8;
    } rows[] = {{1, {0, 1}}, {2, {0, 1}}, {4, {0, 0}}, {5, {0, 0}}};
    const RuxH264OperatingMode lowRateHighScalability{M, L, H};
    const RuxH264OperatingMode allLow{L, L, L};
    for (const auto& row : rows)
    {
        SCOPED_TRACE("architecture " + std::to_string(row.architecture));
        Records r;
        ASSERT_TRUE(RuxH264EncCfgSetOperatingModeForArchitecture_(
            &r.cfg, r.pointers.data(), &lowRateHighScalability, row.architecture));
        EXPECT_EQ(r.layers[0].transform8x8, row.transform8x8[0]);
        EXPECT_EQ(r.layers[1].transform8x8, row.transform8x8[1]);
        Records low;
        ASSERT_TRUE(RuxH264EncCfgSetOperatingModeForArchitecture_(&low.cfg, low.pointers.data(),
                                                                  &allLow, row.architecture));
        EXPECT_EQ(low.layers[0].transform8x8, row.architecture >= 4 ? 0u : 1u);
    }
    // This build is x86-64.
    Records r;
    ASSERT_TRUE(RuxH264EncCfgSetOperatingMode(&r.cfg, r.pointers.data(), &lowRateHighScalability));
    EXPECT_EQ(r.layers[1].transform8x8, 1u);
}

TEST(H264OperatingMode, LevelAboveHighChangesAndLogsNothing)
{
    ASSERT_TRUE(RuxH264EncoderInitialize());
    for (const RuxH264OperatingMode mode :
         {RuxH264OperatingMode{3, 0, 0}, RuxH264OperatingMode{0, 3, 0},
          RuxH264OperatingMode{0, 0, 3}})
    {
        SCOPED_TRACE(Name(mode));
        Records r;
        const Records before;
        LogCapture log("debug");
        EXPECT_FALSE(RuxH264EncCfgSetOperatingMode(&r.cfg, r.pointers.data(), &mode));
        EXPECT_EQ(log.CountLevel(RUX_LOG_INFO), 0u);
        EXPECT_EQ(std::memcmp(&r.cfg, &before.cfg, sizeof r.cfg), 0);
        for (size_t s = 0; s < r.layers.size(); ++s)
            EXPECT_EQ(std::memcmp(&r.layers[s], &before.layers[s], sizeof r.layers[s]), 0);
        EXPECT_EQ(RuxH264OperatingModeGetNumSLyrs(&mode), 0u);
    }
    RuxH264EncoderUninitialize();
}

TEST(H264OperatingMode, ComplexityAndRateChooseTheProfile)
{
    // Rows by complexity, columns by rate.
    const uint32_t expected[3][3] = {{1, 0, 0}, {2, 1, 1}, {2, 2, 2}};
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t r = 0; r < 3; ++r)
        {
            const RuxH264OperatingMode mode{c, r, 1};
            EXPECT_EQ(RuxH264OperatingModeGetProfile(&mode), expected[c][r]) << Name(mode);
        }
}

// ---- The coding profiles ----

// A temporal layer's profile values in this order: intraSkipMode, intraCodingMode;
// meMethod, meAccuracy, range x, y, meEarlyExit, nonSqBlockMode, earlySkip, searchStatic,
// coeffCostRule; sparse level x, y, bottom range x, y, numLayers; refineInherited, me4x4.
using TLyrValues = std::array<uint32_t, 18>;

TLyrValues ValuesOf(const RuxH264EncTLyrCfg& t)
{
    const RuxH264MeSearchCfg& m = t.me.search;
    const RuxH264HmeCfg& h = t.me.hme;
    return {t.intraSkipMode, t.intraCodingMode,    m.meMethod,       m.meAccuracy,   m.searchRangeX,
            m.searchRangeY,  m.meEarlyExit,        m.nonSqBlockMode, m.earlySkip,    m.searchStatic,
            m.coeffCostRule, h.sparseLevelX,       h.sparseLevelY,   h.bottomRangeX, h.bottomRangeY,
            h.numLayers,     t.me.refineInherited, t.me.me4x4};
}

struct ProfileTRow
{
    uint32_t profile;
    uint32_t t;
    TLyrValues values;
};

// clang-format off
const ProfileTRow kProfileRows[] = {
    // p t  isk icm me acc rx ry ee nsq es ss ccr spx spy bx by lyr ref 4x4
    {0, 0, {2, 1, 2, 2, 16, 16, 0, 0, 1, 0, 0, 2, 2, 4, 4, 2, 1, 0}},
    {0, 1, {2, 1, 2, 2, 16, 16, 0, 0, 1, 0, 0, 2, 2, 4, 4, 2, 1, 0}},
    {0, 2, {3, 1, 2, 0, 1, 1, 0, 0, 1, 0, 1, 2, 2, 4, 4, 2, 0, 0}},
    {0, 3, {3, 1, 2, 0, 1, 1, 0, 0, 1, 0, 1, 2, 2, 4, 4, 2, 0, 0}},
    {1, 0, {0, 1, 2, 2, 16, 16, 0, 0, 1, 0, 0, 2, 2, 4, 4, 2, 1, 0}},
    {1, 1, {0, 1, 2, 2, 16, 16, 0, 0, 1, 0, 0, 2, 2, 4, 4, 2, 1, 0}},
    {1, 2, {2, 1, 2, 2, 8, 8, 0, 0, 1, 0, 1, 2, 2, 4, 4, 2, 1, 0}},
    {1, 3, {2, 1, 2, 1, 8, 8, 0, 0, 1, 0, 1, 2, 2, 4, 4, 2, 1, 0}},
    {2, 0, {0, 0, 2, 2, 16, 16, 0, 0, 0, 0, 0, 2, 2, 8, 8, 2, 1, 1}},
    {2, 1, {0, 0, 2, 2, 16, 16, 0, 0, 0, 0, 0, 2, 2, 8, 8, 2, 1, 1}},
    {2, 2, {0, 0, 2, 2, 8, 8, 0, 0, 0, 0, 1, 2, 2, 8, 8, 2, 1, 1}},
    {2, 3, {0, 0, 2, 2, 8, 8, 0, 0, 0, 0, 1, 2, 2, 8, 8, 2, 1, 1}},
    {3, 0, {0, 0, 2, 2, 16, 16, 0, 0, 0, 0, 0, 2, 2, 8, 8, 2, 1, 1}},
    {3, 1, {0, 0, 2, 2, 16, 16, 0, 0, 0, 0, 0, 2, 2, 8, 8, 2, 1, 1}},
    {3, 2, {0, 0, 2, 2, 8, 8, 0, 0, 0, 0, 1, 2, 2, 8, 8, 2, 1, 1}},
    {3, 3, {0, 0, 2, 2, 8, 8, 0, 0, 0, 0, 1, 2, 2, 8, 8, 2, 1, 1}},
};
// clang-format on

TEST(H264OperatingMode, ProfilesCarryTheirLayerValues)
{
    // staticMarking and the entropy modes (layer s, quality layer q) by profile.
    const uint32_t staticMarking[4] = {0, 1, 1, 1};
    const uint32_t entropy[4][3][2] = {{{0, 0}, {0, 0}, {0, 0}},
                                       {{0, 0}, {0, 0}, {0, 0}},
                                       {{0, 1}, {1, 1}, {1, 1}},
                                       {{0, 0}, {0, 0}, {0, 0}}};
    for (uint32_t p = 0; p < 4; ++p)
        for (uint32_t s = 0; s < 3; ++s)
        {
            SCOPED_TRACE("profile " + std::to_string(p) + " layer " + std::to_string(s));
            RuxH264EncSLyrCfg l;
            RuxH264EncSLyrCfgConstructDefault(&l);
            l.numQLyr = 2;
            for (RuxH264EncTLyrCfg& t : l.tLyr) t.deltaQp = 7;
            RuxH264EncSLyrCfgApplyProfile_(&l, s, p);
            EXPECT_EQ(l.staticMarking, staticMarking[p]);
            EXPECT_EQ(l.qLyr[0].entropyCodingMode, entropy[p][s][0]);
            EXPECT_EQ(l.qLyr[1].entropyCodingMode, entropy[p][s][1]);
            for (const ProfileTRow& row : kProfileRows)
            {
                if (row.profile != p)
                    continue;
                SCOPED_TRACE("t " + std::to_string(row.t));
                EXPECT_EQ(l.tLyr[row.t].deltaQp, 7u) << "not a profile value";
                EXPECT_EQ(ValuesOf(l.tLyr[row.t]), row.values);
            }
        }
}

TEST(H264OperatingMode, QualityLevelOfQp)
{
    const struct
    {
        uint32_t qp;
        uint32_t level;
    } rows[] = {{0, 4}, {17, 4}, {18, 3}, {22, 3}, {23, 2}, {32, 2}, {33, 1}, {51, 1}};
    for (const auto& row : rows) EXPECT_EQ(RuxVideoQualityFromQp(row.qp), row.level) << row.qp;
}

// ---- On a running encoder ----

class H264EncoderModes : public RuxH264EncoderFixture
{
protected:
    // A two-layer encoder of 320x240 from default records (profile 1).
    void Build()
    {
        Records r;
        r.pointers[2] = nullptr;
        for (RuxH264EncSLyrCfg& l : r.layers) l.numQLyr = 1;
        RuxH264EncCfgSetResolution(&r.cfg, 320, 240);
        built_ = RuxH264EncoderConstruct(&encoder_, &r.cfg, r.pointers.data(), allocator_.get()) !=
                 nullptr;
        ASSERT_TRUE(built_);
    }
    // Codes one grey picture; the IDR flag of every layer.
    std::vector<uint8_t> Encode()
    {
        RuxYuv420Image image;
        EXPECT_NE(RuxYuv420ImageConstruct(&image, encoder_.cfg.width, encoder_.cfg.height, nullptr,
                                          RuxMallocAllocatorGetDefault()),
                  nullptr);
        const uint64_t w = encoder_.cfg.width, h = encoder_.cfg.height;
        for (uint64_t y = 0; y < h; ++y)
            std::memset(RuxYuv420ImageGetStartPixelY(&image) + y * RuxYuv420ImageGetPitchY(&image),
                        128, w);
        for (uint64_t y = 0; y < h / 2; ++y)
        {
            std::memset(RuxYuv420ImageGetStartPixelU(&image) + y * RuxYuv420ImageGetPitchU(&image),
                        128, w / 2);
            std::memset(RuxYuv420ImageGetStartPixelV(&image) + y * RuxYuv420ImageGetPitchV(&image),
                        128, w / 2);
        }
        sink_.units.clear();
        EXPECT_EQ(RuxH264EncoderEncodeFromYuv420Image(
                      &encoder_, nullptr, &image, RuxH264EncTestSink::Lend,
                      RuxH264EncTestSink::Deliver, &sink_, 0, nullptr, 0),
                  0u);
        RuxYuv420ImageDestruct(&image);
        std::vector<uint8_t> idr;
        for (uint32_t k = 0; k < encoder_.numSQLyrs; ++k)
            idr.push_back(encoder_.sqLyr[k]->idr_flag);
        return idr;
    }
};

TEST_F(H264EncoderModes, ModeChangesRebuildOnlyWhenTheLayersChange)
{
    ASSERT_NO_FATAL_FAILURE(Build());
    Encode();
    using Idr = std::vector<uint8_t>;
    ASSERT_EQ(Encode(), (Idr{0, 0}));
    const struct
    {
        RuxH264OperatingMode mode;
        bool rebuilt;
        Idr idr;  // of the next picture
    } steps[] = {
        // ppsMode 0 -> 1 rebuilds.
        {{M, M, M}, true, {1, 1}},
        {{M, M, M}, false, {0, 0}},
        // Three layers.
        {{H, H, H}, true, {1, 1, 1}},
        {{H, H, H}, false, {0, 0, 0}},
        // Low complexity: CAVLC again on the layers above the base.
        {{L, H, H}, true, {1, 1, 1}},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(Name(step.mode));
        LogCapture log("info");
        sqLyrData* before = encoder_.sqLyr[0];
        ASSERT_TRUE(RuxH264EncoderSetOperatingMode(&encoder_, &step.mode));
        const std::string intra = "Intra frame generated due to new operating mode. OP = " +
                                  std::to_string(step.mode.complexity) + " " +
                                  std::to_string(step.mode.rate) + " " +
                                  std::to_string(step.mode.scalability);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, intra), step.rebuilt ? 1u : 0u);
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Intra frame generated"),
                  step.rebuilt ? 1u : 0u);
        if (!step.rebuilt)
        {
            EXPECT_EQ(encoder_.sqLyr[0], before);
        }
        EXPECT_EQ(encoder_.numSLyrs, RuxH264OperatingModeGetNumSLyrs(&step.mode));
        EXPECT_EQ(RuxH264EncoderGetComplexityLevel(&encoder_),
                  RuxH264OperatingModeGetProfile(&step.mode));
        EXPECT_EQ(encoder_.cfg.operatingMode.scalability, step.mode.scalability);
        EXPECT_EQ(Encode(), step.idr);
    }
}

TEST_F(H264EncoderModes, RefusedModeLeavesTheEncoder)
{
    ASSERT_NO_FATAL_FAILURE(Build());
    const RuxH264OperatingMode mode{0, 0, 3};
    RuxH264EncCfg before;
    std::memcpy(static_cast<void*>(&before), &encoder_.cfg, sizeof before);
    LogCapture log("debug");
    EXPECT_FALSE(RuxH264EncoderSetOperatingMode(&encoder_, &mode));
    EXPECT_FALSE(RuxH264EncoderSetOperatingMode(nullptr, &mode));
    EXPECT_EQ(log.CountLevel(RUX_LOG_INFO), 0u);
    EXPECT_EQ(std::memcmp(&encoder_.cfg, &before, sizeof before), 0);
}

TEST_F(H264EncoderModes, ProfileSwitchKeepsOrRebuildsTheLayers)
{
    ASSERT_NO_FATAL_FAILURE(Build());
    Encode();
    using Idr = std::vector<uint8_t>;
    const struct
    {
        uint32_t profile;
        uint32_t status;
        bool rebuilt;
        uint32_t inUse;  // the profile in use afterwards
    } steps[] = {
        {1, 0, false, 1},                   // the profile in use
        {0, 0, false, 0},                   // only motion and intra settings change
        {4, 2, false, 0},                   // no profile
        {7, 2, false, 0},                   // beyond the table
        {1, 0, false, 1}, {2, 0, true, 2},  // CABAC on the upper layer's quality layer 0
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE("profile " + std::to_string(step.profile));
        sqLyrData* before = encoder_.sqLyr[1];
        RuxTestAllocator records;
        EXPECT_EQ(RuxH264EncoderSetComplexityLevel(&encoder_, 0, step.profile, records.get()),
                  step.status);
        EXPECT_EQ(records.liveBlocks(), 0u);
        EXPECT_EQ(RuxH264EncoderGetComplexityLevel(&encoder_), step.inUse);
        if (!step.rebuilt)
        {
            EXPECT_EQ(encoder_.sqLyr[1], before);
        }
        EXPECT_EQ(Encode(), step.rebuilt ? (Idr{1, 1}) : (Idr{0, 0}));
    }
    // Profile 2's values reached the encoder's layers.
    EXPECT_EQ(encoder_.sLyrCfg[1].qLyr[0].entropyCodingMode, 1u);
    EXPECT_EQ(encoder_.sLyrCfg[0].tLyr[3].me.me4x4, 1);
    EXPECT_EQ(encoder_.sLyrCfg[1].tLyr[0].intraCodingMode, 0u);
}

// Every allocation failure answers 2 and changes nothing; the records taken go back.
TEST_F(H264EncoderModes, ProfileSwitchSurvivesAllocationFailures)
{
    ASSERT_NO_FATAL_FAILURE(Build());
    for (uint32_t k = 1;; ++k)
    {
        SCOPED_TRACE("failure " + std::to_string(k));
        RuxTestAllocator records;
        records.failOnce(k);
        const uint32_t status = RuxH264EncoderSetComplexityLevel(&encoder_, 0, 0, records.get());
        EXPECT_EQ(records.liveBlocks(), 0u);
        EXPECT_EQ(records.badFrees(), 0u);
        if (status == 0)
            break;
        EXPECT_EQ(status, 2u);
        EXPECT_EQ(RuxH264EncoderGetComplexityLevel(&encoder_), 1u);
        ASSERT_LT(k, 3u) << "two layer records at most";
    }
    EXPECT_EQ(RuxH264EncoderGetComplexityLevel(&encoder_), 0u);
    EXPECT_EQ(encoder_.sLyrCfg[0].tLyr[2].intraSkipMode, 3u);
}

// The switch reads the layer records while the owner's other threads change them through the
// locked setters; both hold the encoder lock, so the tsan preset finds no race here.
TEST_F(H264EncoderModes, ProfileSwitchCopiesTheLayersUnderTheLock)
{
    ASSERT_NO_FATAL_FAILURE(Build());
    std::atomic<bool> done{false};
    std::thread setter(
        [&]
        {
            for (uint32_t i = 0; !done.load(); ++i)
                RuxH264EncoderSetTLyrDeltaQp(&encoder_, i % 2, i % 4, i % 3);
        });
    for (uint32_t i = 0; i < 200; ++i)
        EXPECT_EQ(
            RuxH264EncoderSetComplexityLevel(&encoder_, 0, i % 2, RuxMallocAllocatorGetDefault()),
            0u);
    done = true;
    setter.join();
    EXPECT_EQ(RuxH264EncoderGetComplexityLevel(&encoder_), 1u);
    EXPECT_EQ(encoder_.sLyrCfg[1].tLyr[3].me.search.meAccuracy, 1u);
}

}  // namespace
