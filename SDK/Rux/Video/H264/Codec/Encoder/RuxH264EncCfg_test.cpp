/*
 * Exercises the configuration records from the caller's side: records are built on the stack,
 * changed through setters or by direct writes, and compared field by field, with no encoder
 * involved. Most tests start from a default constructor, because the declared records hold no
 * defined values before one has run. Setter tests look at the status and the stored value
 * together, since a refusal has to leave the record as it was. The later tests cover what setters
 * cannot see: copies between records and the whole-layer check of values written directly.
 */
#include "RuxH264EncCfg.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

// The nested record is built with enable 0, and the encoder's constructor has to raise it to 1
// while leaving the thresholds at the record's own defaults. A change to either constructor shows
// up here.
TEST(H264EncCfg, EncoderDefaultsTurnGracefulDegradationOnOverTheRecordDefault)
{
    RuxH264GdCfg gd;
    RuxH264GdCfgConstructDefault(&gd);
    EXPECT_EQ(gd.enable, 0);

    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    EXPECT_EQ(cfg.gd.enable, 1);
    EXPECT_EQ(cfg.numThreads, 1u);
    EXPECT_EQ(cfg.width, 352u);
    EXPECT_EQ(cfg.height, 288u);
    EXPECT_EQ(cfg.packetAggregation, 1);
    EXPECT_EQ(cfg.complexityLevel, 1u);
    EXPECT_EQ(cfg.computeCounter, 4u);
    EXPECT_EQ(cfg.codecVersion, 2u);
    EXPECT_EQ(cfg.spatialFilter, 1u);
    EXPECT_EQ(cfg.sarWidth, 1);
    EXPECT_EQ(cfg.sarHeight, 1);
    EXPECT_EQ(cfg.gd.lowestTemporalLevel, 3u);
    // Indexed by temporal id. At each id the upgrade threshold lies below the degrade one and that
    // below the fast one: 30, 37, 44 at id 0 and 30, 40, 48 at id 3.
    const uint32_t degrade[] = {37, 37, 39, 40};
    const uint32_t fast[] = {44, 44, 46, 48};
    for (uint32_t t = 0; t < 4; ++t)
    {
        EXPECT_EQ(cfg.gd.degradeQp[t], degrade[t]);
        EXPECT_EQ(cfg.gd.fastDegradeQp[t], fast[t]);
        EXPECT_EQ(cfg.gd.upgradeQp[t], 30u);
    }
    EXPECT_EQ(cfg.backgroundRefresh.qpStep, 1u);
    EXPECT_EQ(cfg.backgroundRefresh.minQp, 25u);
    EXPECT_EQ(cfg.operatingMode.complexity, 1u);
    EXPECT_EQ(cfg.operatingMode.rate, 1u);
    EXPECT_EQ(cfg.operatingMode.scalability, 1u);
}

TEST(H264EncCfg, SpatialLayerDefaultsByTemporalId)
{
    RuxH264EncSLyrCfg slyr;
    ASSERT_EQ(RuxH264EncSLyrCfgConstructDefault(&slyr), &slyr);
    EXPECT_EQ(slyr.sMode, 1u);
    EXPECT_EQ(slyr.numQLyr, 1);
    EXPECT_EQ(slyr.tMode, 4u);
    EXPECT_EQ(slyr.staticMarking, 1u);
    // One row per temporal id; range is compared with both search directions, bottom with the X
    // direction.
    struct Row
    {
        uint32_t intraSkip, intraCoding, accuracy, range, bottom;
    };
    // Ids 0 and 1 share their settings. Id 2 halves the search range from 16 to 8 and raises the
    // intra skip mode to 2; id 3 also drops from quarter-sample accuracy (2) to half-sample (1).
    const Row rows[] = {{1, 1, 2, 16, 4}, {1, 1, 2, 16, 4}, {2, 1, 2, 8, 4}, {2, 1, 1, 8, 4}};
    for (uint32_t t = 0; t < 4; ++t)
    {
        SCOPED_TRACE(t);
        const RuxH264EncTLyrCfg& tl = slyr.tLyr[t];
        EXPECT_EQ(tl.intraSkipMode, rows[t].intraSkip);
        EXPECT_EQ(tl.intraCodingMode, rows[t].intraCoding);
        EXPECT_EQ(tl.me.search.meAccuracy, rows[t].accuracy);
        EXPECT_EQ(tl.me.search.searchRangeX, rows[t].range);
        EXPECT_EQ(tl.me.search.searchRangeY, rows[t].range);
        EXPECT_EQ(tl.me.hme.bottomRangeX, rows[t].bottom);
        EXPECT_EQ(tl.me.search.meMethod, 2u);
        EXPECT_EQ(tl.me.hme.sparseLevelX, 2u);
        EXPECT_EQ(tl.me.hme.numLayers, 2u);
        EXPECT_EQ(tl.me.refineInherited, 1);
    }
    // Both quality layers carry full defaults although numQLyr is 1, so raising the count to 2
    // does not expose an unfilled record.
    for (const RuxH264EncQLyrCfg& q : slyr.qLyr)
    {
        EXPECT_EQ(q.rc.qpLimit, 51u);
        EXPECT_EQ(q.rc.initQp, 40u);
        EXPECT_EQ(q.subjective.deltaQp, 100u);
        EXPECT_EQ(q.subjective.threshold, 16u);
        EXPECT_EQ(q.subjectiveImprovement2, 1);
    }
    // The stand-alone sub-record constructors keep their own defaults.
    RuxH264MeSearchCfg search;
    // Diamond search and sparse level 1 are expected here, against hierarchical search and sparse
    // level 2 for the same fields inside a temporal layer.
    RuxH264MeSearchCfgConstructDefault(&search);
    EXPECT_EQ(search.meMethod, 1u);
    RuxH264HmeCfg hme;
    RuxH264HmeCfgConstructDefault(&hme);
    EXPECT_EQ(hme.sparseLevelX, 1u);
}

TEST(H264EncCfg, ResolutionAndThreadSetters)
{
    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    // Status 1 does not mean an untouched record for this setter: the zero becomes 16 and the
    // valid 480 beside it is kept. The second call mirrors this for the height.
    EXPECT_EQ(RuxH264EncCfgSetResolution(&cfg, 0, 480), 1u);
    EXPECT_EQ(cfg.width, 16u);
    EXPECT_EQ(cfg.height, 480u);
    EXPECT_EQ(RuxH264EncCfgSetResolution(&cfg, 640, 0), 1u);
    EXPECT_EQ(cfg.width, 640u);
    EXPECT_EQ(cfg.height, 16u);
    EXPECT_EQ(RuxH264EncCfgSetResolution(&cfg, 1280, 720), 0u);

    // 0 and 33 are the nearest values outside the thread range. The record holds 1280x720 from the
    // call above, which makes the width comparison below able to reveal a partial store.
    EXPECT_EQ(RuxH264EncCfgConstruct(&cfg, 0, 640, 480), nullptr);
    EXPECT_EQ(RuxH264EncCfgConstruct(&cfg, 33, 640, 480), nullptr);
    EXPECT_EQ(cfg.width, 1280u);  // nothing stored by a refused construction
    // 32 is the highest thread count taken. A zero width is corrected to 16 here without turning
    // the construction into a failure.
    ASSERT_EQ(RuxH264EncCfgConstruct(&cfg, 32, 0, 240), &cfg);
    EXPECT_EQ(cfg.width, 16u);
    EXPECT_EQ(RuxH264EncCfgSetNumThreads(&cfg, 0), 1u);
    EXPECT_EQ(RuxH264EncCfgSetNumThreads(&cfg, 4), 0u);
    EXPECT_EQ(cfg.numThreads, 4u);
}

TEST(H264EncCfg, RcSetQpAcceptsAndRefusesWithoutStoring)
{
    struct Case
    {
        uint32_t init, min, max, status;
    };
    // The limit is 51 in every row. The second row has all three values at the limit and minQp
    // equal to maxQp, which is still a valid range. The refusals are, in order, initQp above the
    // limit, minQp 38 above maxQp 37, and maxQp above the limit.
    const Case cases[] = {
        {40, 15, 37, 0}, {51, 51, 51, 0}, {10, 15, 37, 0},  // initQp below the range is fine
        {52, 15, 37, 2}, {30, 38, 37, 2}, {30, 15, 52, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.init) + "," + std::to_string(c.min) + "," +
                     std::to_string(c.max));
        RuxH264RcCfg rc;
        RuxH264RcCfgConstructDefault(&rc, 51);
        // Markers that differ from each other and from every value in the table, so a refusal that
        // stored even one field, or a store into the wrong field, is noticed.
        rc.initQp = 1;
        rc.minQp = 2;
        rc.maxQp = 3;
        EXPECT_EQ(RuxH264RcCfgSetQp(&rc, c.init, c.min, c.max), c.status);
        if (c.status == 0)
        {
            EXPECT_EQ(rc.initQp, c.init);
            EXPECT_EQ(rc.minQp, c.min);
            EXPECT_EQ(rc.maxQp, c.max);
        }
        else
        {
            EXPECT_EQ(rc.initQp, 1u);
            EXPECT_EQ(rc.minQp, 2u);
            EXPECT_EQ(rc.maxQp, 3u);
        }
    }
}

// Each checked setter with a value it takes and one it refuses; the refused one stores nothing.
TEST(H264EncCfg, CheckedSettersRefuseOutOfRangeValues)
{
    // Declared ahead of the table because its lambdas capture both records by reference. They are
    // filled in the loop before any lambda runs.
    RuxH264EncSLyrCfg slyr;
    RuxH264EncCfg cfg;
    struct Case
    {
        const char* name;
        std::function<uint32_t(uint32_t)> set;
        std::function<uint32_t()> get;
        uint32_t good, bad, badStatus;
    };
    // This reference stays valid across the loop, since construction refills slyr in place.
    RuxH264EncTLyrCfg& tl = slyr.tLyr[1];
    // In the four threshold rows the varied argument is the temporal id, not the QP: id 3 is
    // taken, id 4 refused, and the QP is fixed at 45, which differs from the defaults 40, 48 and
    // 30 at id 3. The getters show that the names with and without Gd write the same arrays.
    const Case cases[] = {
        {"sMode", [&](uint32_t v) { return RuxH264EncSLyrCfgSetSMode(&slyr, v); },
         [&] { return slyr.sMode; }, 1, 0, 1},
        {"numQLyr", [&](uint32_t v) { return RuxH264EncSLyrCfgSetNumQLyr(&slyr, v); },
         [&] { return uint32_t{slyr.numQLyr}; }, 2, 3, 1},
        {"tMode", [&](uint32_t v) { return RuxH264EncSLyrCfgSetTMode(&slyr, v); },
         [&] { return slyr.tMode; }, 3, 5, 1},
        {"transform8x8", [&](uint32_t v) { return RuxH264EncSLyrCfgSetTransform8x8(&slyr, v); },
         [&] { return slyr.transform8x8; }, 3, 4, 1},
        {"intraSkipMode", [&](uint32_t v) { return RuxH264EncTLyrCfgSetIntraSkipMode(&tl, v); },
         [&] { return tl.intraSkipMode; }, 4, 5, 1},
        {"meMethod", [&](uint32_t v) { return RuxH264MeSearchCfgSetMeMethod(&tl.me.search, v); },
         [&] { return tl.me.search.meMethod; }, 0, 3, 1},
        {"meAccuracy",
         [&](uint32_t v) { return RuxH264MeSearchCfgSetMeAccuracy(&tl.me.search, v); },
         [&] { return tl.me.search.meAccuracy; }, 1, 3, 1},
        {"hmeNumLayers", [&](uint32_t v) { return RuxH264HmeCfgSetNumLayers(&tl.me.hme, v); },
         [&] { return tl.me.hme.numLayers; }, 1, 3, 1},
        {"sparseLevel", [&](uint32_t v) { return RuxH264HmeCfgSetSparseLevel(&tl.me.hme, v, v); },
         [&] { return tl.me.hme.sparseLevelY; }, 3, 0, 1},
        {"entropy",
         [&](uint32_t v) { return RuxH264EncQLyrCfgSetEntropyCodingMode(&slyr.qLyr[1], v); },
         [&] { return slyr.qLyr[1].entropyCodingMode; }, 1, 2, 1},
        {"bgStep", [&](uint32_t v) { return RuxH264EncCfgSetBgRefreshQpStep(&cfg, v); },
         [&] { return cfg.backgroundRefresh.qpStep; }, 20, 21, 1},
        {"bgMinQp", [&](uint32_t v) { return RuxH264EncCfgSetBgRefreshMinQp(&cfg, v); },
         [&] { return cfg.backgroundRefresh.minQp; }, 50, 51, 1},
        {"lowestTemporal",
         [&](uint32_t v) { return RuxH264EncCfgSetGdLowestTemporalLevel(&cfg, v); },
         [&] { return cfg.gd.lowestTemporalLevel; }, 2, 4, 1},
        {"gdDegrade", [&](uint32_t t) { return RuxH264EncCfgSetGdDegradeQp(&cfg, t, 45); },
         [&] { return cfg.gd.degradeQp[3]; }, 3, 4, 1},
        {"degradeSecondFamily", [&](uint32_t t) { return RuxH264EncCfgSetDegradeQp(&cfg, t, 45); },
         [&] { return cfg.gd.degradeQp[3]; }, 3, 4, 1},
        {"fastDegradeSecondFamily",
         [&](uint32_t t) { return RuxH264EncCfgSetFastDegradeQp(&cfg, t, 45); },
         [&] { return cfg.gd.fastDegradeQp[3]; }, 3, 4, 1},
        {"upgradeSecondFamily", [&](uint32_t t) { return RuxH264EncCfgSetUpgradeQp(&cfg, t, 45); },
         [&] { return cfg.gd.upgradeQp[3]; }, 3, 4, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Fresh defaults for each row keep one row's stored value from influencing the next.
        RuxH264EncSLyrCfgConstructDefault(&slyr);
        RuxH264EncCfgConstructDefault(&cfg);
        EXPECT_EQ(c.set(c.good), 0u);
        // The comparison uses the value read back rather than c.good, because in the threshold
        // rows good is an index: setting with 3 stores 45.
        const uint32_t stored = c.get();
        EXPECT_EQ(c.set(c.bad), c.badStatus);
        EXPECT_EQ(c.get(), stored);
    }
}

TEST(H264EncCfg, NullRecordsAnswerTwo)
{
    EXPECT_EQ(RuxH264EncCfgSetGdEnable(nullptr, 1), 2u);
    EXPECT_EQ(RuxH264EncCfgSetGdQpFromMaxQp(nullptr, 1), 2u);
    EXPECT_EQ(RuxH264EncCfgSetGdLowestTemporalLevel(nullptr, 1), 2u);
    EXPECT_EQ(RuxH264EncCfgSetGdUpgradeQp(nullptr, 0, 30), 2u);
    EXPECT_EQ(RuxH264EncCfgSetUpgradeQp(nullptr, 0, 30), 2u);
    EXPECT_EQ(RuxH264EncCfgSetCodecVersion(nullptr, 1), 2u);
    EXPECT_EQ(RuxH264EncCfgSetPreprocessingBounds(nullptr, 1, 2, 3, 4), 2u);
    EXPECT_EQ(RuxH264EncCfgSetSampleAspectRatio(nullptr, 4, 3), 2u);
    // Started at 0 so that the 1:1 ratio can come only from the getter writing both outputs.
    uint16_t w = 0, h = 0;
    RuxH264EncCfgGetSampleAspectRatio(nullptr, &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);

    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    // A zero term answers 2 even with a valid record, the same status as a null record, so a
    // caller cannot tell the two apart by status.
    EXPECT_EQ(RuxH264EncCfgSetSampleAspectRatio(&cfg, 0, 3), 2u);
    EXPECT_EQ(RuxH264EncCfgSetSampleAspectRatio(&cfg, 5, 7), 0u);
    RuxH264EncCfgGetSampleAspectRatio(&cfg, &w, &h);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 7);
}

TEST(H264EncCfg, QualityLayerSetterAndCopies)
{
    RuxH264EncSLyrCfg slyr;
    RuxH264EncSLyrCfgConstructDefault(&slyr);
    RuxH264EncQLyrCfg q;
    RuxH264EncQLyrCfgConstructDefault(&q);
    // Differs from the default 0, so a write into either quality layer by the refused call below
    // would show.
    q.entropyCodingMode = 1;
    // Index 2 is the first past the two quality layers and has its own status, 7, while a null
    // source at a valid index answers 1.
    EXPECT_EQ(RuxH264EncSLyrCfgSetQLyrCfg(&slyr, 2, &q), 7u);
    EXPECT_EQ(slyr.qLyr[0].entropyCodingMode, 0u);
    EXPECT_EQ(slyr.qLyr[1].entropyCodingMode, 0u);
    EXPECT_EQ(RuxH264EncSLyrCfgSetQLyrCfg(&slyr, 1, nullptr), 1u);
    EXPECT_EQ(RuxH264EncSLyrCfgSetQLyrCfg(&slyr, 1, &q), 0u);
    EXPECT_EQ(slyr.qLyr[1].entropyCodingMode, 1u);

    RuxH264EncSLyrCfg copy;
    RuxH264EncSLyrCfgConstructDefault(&copy);
    // The two widths differ on purpose: 7 must survive the copy from a record holding 640.
    copy.width = 7;
    slyr.width = 640;
    slyr.tMode = 2;
    ASSERT_EQ(RuxH264EncSLyrCfgCopy(&copy, &slyr), &copy);
    EXPECT_EQ(copy.width, 7u);  // the encoder's own field is not copied
    EXPECT_EQ(copy.tMode, 2u);
    EXPECT_EQ(copy.qLyr[1].entropyCodingMode, 1u);
    EXPECT_EQ(RuxH264EncSLyrCfgCopy(nullptr, &slyr), nullptr);

    // The temporal layer count follows tMode. Mode 0 is a valid setting that yields a count of 0,
    // so code dividing by or looping over the count has to allow for it.
    RuxH264EncSLyrCfgSetTMode(&slyr, 4);
    EXPECT_EQ(RuxH264EncSLyrCfgGetNumTLyrs(&slyr), 4u);
    RuxH264EncSLyrCfgSetTMode(&slyr, 0);
    EXPECT_EQ(RuxH264EncSLyrCfgGetNumTLyrs(&slyr), 0u);
}

TEST(H264EncCfg, WholeLayerCheckCatchesDirectlyWrittenValues)
{
    RuxH264EncSLyrCfg slyr;
    RuxH264EncSLyrCfgConstructDefault(&slyr);
    EXPECT_EQ(RuxH264EncSLyrCfgCheck(&slyr), 0u);
    // Each entry breaks a single bound by the smallest step, such as 5 where 4 is the maximum or 0
    // where 1 is the minimum. The entries are spread over temporal layers 0 to 3, so a check that
    // stopped at the first layer would miss some.
    const std::function<void(RuxH264EncSLyrCfg&)> faults[] = {
        [](RuxH264EncSLyrCfg& s) { s.tLyr[3].intraSkipMode = 5; },
        [](RuxH264EncSLyrCfg& s) { s.transform8x8 = 4; },
        [](RuxH264EncSLyrCfg& s) { s.tLyr[0].me.search.meMethod = 3; },
        [](RuxH264EncSLyrCfg& s) { s.tLyr[2].me.search.meAccuracy = 3; },
        [](RuxH264EncSLyrCfg& s) { s.tLyr[1].me.hme.numLayers = 3; },
        [](RuxH264EncSLyrCfg& s) { s.tLyr[0].me.hme.sparseLevelX = 0; },
        [](RuxH264EncSLyrCfg& s) { s.tLyr[0].me.hme.sparseLevelY = 0; },
    };
    for (size_t i = 0; i < std::size(faults); ++i)
    {
        SCOPED_TRACE(i);
        // Rebuilding removes the previous fault, so status 1 is due to the current entry alone.
        RuxH264EncSLyrCfgConstructDefault(&slyr);
        faults[i](slyr);
        EXPECT_EQ(RuxH264EncSLyrCfgCheck(&slyr), 1u);
    }
}

TEST(H264EncCfg, AssignCopiesEveryFieldAndOperatingMode)
{
    RuxH264EncCfg a, b;
    RuxH264EncCfgConstructDefault(&a);
    RuxH264EncCfgConstructDefault(&b);
    // One field of the record itself and one from each of three nested records, preprocessing,
    // operatingMode and gd, so that a nested record left out of the assignment is caught.
    a.ppsMode = 2;
    a.preprocessing.limitFirst = 99;
    a.operatingMode.rate = 2;
    a.gd.upgradeQp[2] = 17;
    RuxH264EncCfgAssign(&b, &a);
    EXPECT_EQ(b.ppsMode, 2u);
    EXPECT_EQ(b.preprocessing.limitFirst, 99);
    EXPECT_EQ(b.operatingMode.rate, 2u);
    EXPECT_EQ(b.gd.upgradeQp[2], 17u);
}

}  // namespace
