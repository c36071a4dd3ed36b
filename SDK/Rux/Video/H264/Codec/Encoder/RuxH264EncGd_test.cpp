// Graceful degradation on its record: the ladder and its hysteresis, the input-size signal and its
// average, the drop patterns, the reduced frame rate, the picture kind, the coded-frame count and
// the buffer credits; then once through the encoder, whose dropped input frames write nothing.

#include "RuxH264EncGd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "RuxH264EncTestImage.h"
#include "RuxH264Encoder.h"
#include "RuxH264EncoderFixture.h"
#include "RuxLogCapture.h"

namespace
{
const char* const kMaxDrop = "*********Dropping the max. number of frames**********";

// A record as a two-layer encoder's reconfiguration leaves it: the top layer may reach spatial
// level 1, the base layer none.
RuxGd TwoLayers()
{
    RuxGd gd;
    RuxGdConstruct(&gd, 2);
    RuxGdSetLowestSpatialLevel(&gd, 0, 0);
    return gd;
}

std::string Rung(const RuxGd& gd)
{
    return std::to_string(gd.spatialLevel[1]) + "/" + std::to_string(gd.tLevel);
}

// Rate control as the ladder decision reads it.
struct RawQp
{
    RuxRC rc{};
    explicit RawQp(int32_t q)
    {
        rc.rcMethod = 1;
        rc.rawQp = q;
    }
};

class GdModule : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxH264EncoderInitialize()); }
    void TearDown() override { RuxH264EncoderUninitialize(); }
};

void ConstructionValues()
{
    RuxGd gd;
    gd.tLevel = 2;
    gd.qpAvg = 7;
    RuxGdConstruct(&gd, 6);
    EXPECT_EQ(gd.numLayers, 6u);
    EXPECT_EQ(gd.tLevel, 0u);
    EXPECT_EQ(gd.lowestTLevel, 3u);
    EXPECT_EQ(gd.stepCounter, 3);
    EXPECT_EQ(gd.effTMode, 4u);
    EXPECT_EQ(gd.qpAvg, 50000u);
    EXPECT_EQ(gd.firstSignal, 1);
    EXPECT_EQ(gd.active, 0);
    const uint32_t degrade[4] = {37, 37, 39, 40};
    const uint32_t fast[4] = {44, 44, 46, 48};
    for (uint32_t t = 0; t < 4; ++t)
    {
        EXPECT_EQ(gd.degradeQp[t], degrade[t]);
        EXPECT_EQ(gd.fastDegradeQp[t], fast[t]);
        EXPECT_EQ(gd.upgradeQp[t], 30u);
    }
    for (uint32_t i = 0; i < RUX_GD_MAX_LAYERS; ++i)
    {
        EXPECT_EQ(gd.lowestSpatialLevel[i], 1u);
        EXPECT_EQ(gd.highestSpatialLevel[i], 0u);
        for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(gd.classCoded[i][t], 1);
    }
    for (uint8_t h : gd.ring.history) EXPECT_EQ(h, 1);
}

void TwoLayerLadderDownAndBack()
{
    RuxGd gd = TwoLayers();
    std::vector<std::string> down = {Rung(gd)};
    for (int i = 0; i < 8; ++i)
    {
        RuxGdLevelDown(&gd);
        down.push_back(Rung(gd));
        // The upper layer leaves out its temporal-id-3 pictures at spatial level 1 only; the base
        // layer codes everything.
        EXPECT_EQ(gd.classCoded[1][3], gd.spatialLevel[1] == 0 ? 1 : 0);
        EXPECT_EQ(gd.classCoded[1][2], 1);
        for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(gd.classCoded[0][t], 1);
    }
    const std::vector<std::string> ladder = {"0/0", "1/0", "0/1", "1/1", "0/2",
                                             "1/2", "0/3", "1/3", "1/3"};
    EXPECT_EQ(down, ladder);
    std::vector<std::string> up = {Rung(gd)};
    for (int i = 0; i < 8; ++i)
    {
        RuxGdLevelUp(&gd);
        up.push_back(Rung(gd));
    }
    const std::vector<std::string> back = {"1/3", "0/3", "1/2", "0/2", "1/1",
                                           "0/1", "1/0", "0/0", "0/0"};
    EXPECT_EQ(up, back);

    // Spatial level 2 leaves out temporal ids 2 and 3 as well.
    RuxGdSetLowestSpatialLevel(&gd, 1, 2);
    RuxGdLevelDown(&gd);
    RuxGdLevelDown(&gd);
    EXPECT_EQ(Rung(gd), "2/0");
    EXPECT_EQ(gd.classCoded[1][2], 0);
    EXPECT_EQ(gd.classCoded[1][3], 0);
    EXPECT_EQ(gd.classCoded[1][1], 1);
}

void BoundsTheWrongWayRoundStillEnd()
{
    // Highest above lowest: every spatial step moves straight to the bound it is compared with.
    RuxGd gd = TwoLayers();
    RuxGdSetHighestSpatialLevel(&gd, 1, 2);
    RuxGdSetLowestSpatialLevel(&gd, 1, 1);
    EXPECT_EQ(Rung(gd), "2/0");
    std::vector<std::string> seen;
    for (int i = 0; i < 12; ++i)
    {
        RuxGdLevelDown(&gd);
        seen.push_back(Rung(gd));
    }
    EXPECT_EQ(seen.back(), "1/3");
    for (int i = 0; i < 12; ++i) RuxGdLevelUp(&gd);
    EXPECT_EQ(Rung(gd), "2/0");
}

void HysteresisOfTheDecision()
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int32_t, uint32_t>> pictures;  // (rawQp, temporal id)
        std::string rung;
    };
    const Case cases[] = {
        {"one above the degrade threshold", {{38, 0}}, "0/0"},
        // The counter starts at 3 and a slow step takes 1 off.
        {"two above the degrade threshold", {{38, 0}, {38, 0}}, "0/0"},
        {"three above the degrade threshold", {{38, 0}, {38, 0}, {38, 0}}, "1/0"},
        {"one above the fast threshold", {{45, 0}}, "0/0"},
        {"fast, then one above the degrade threshold", {{45, 0}, {38, 0}}, "1/0"},
        {"at the thresholds nothing moves", {{37, 0}, {37, 0}, {30, 0}, {30, 0}, {30, 0}}, "0/0"},
        {"temporal id 3 moves the counter only", {{41, 3}, {41, 3}, {41, 3}}, "0/0"},
        {"then temporal id 0 acts at once", {{41, 3}, {41, 3}, {41, 3}, {38, 0}}, "1/0"},
        {"three below the upgrade threshold improve",
         {{45, 0}, {45, 0}, {29, 0}, {29, 0}, {29, 0}},
         "0/0"},
        {"two below do not", {{45, 0}, {45, 0}, {29, 0}, {29, 0}}, "1/0"},
        {"a later layer decides nothing", {}, "0/0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RuxGd gd = TwoLayers();
        for (const auto& [q, t] : c.pictures)
        {
            const RawQp picture(q);
            EXPECT_EQ(RuxGdCalculateNextLevel_(&gd, 0, t, &picture.rc), 0u);
        }
        const RawQp high(51);
        RuxGdCalculateNextLevel_(&gd, 1, 0, &high.rc);
        EXPECT_EQ(Rung(gd), c.rung);
    }

    // After a dropped input frame the decision waits.
    RuxGd gd = TwoLayers();
    RuxGdHistoryPush(&gd.ring, 0);
    const RawQp high(51);
    RuxGdCalculateNextLevel_(&gd, 0, 0, &high.rc);
    RuxGdCalculateNextLevel_(&gd, 0, 0, &high.rc);
    EXPECT_EQ(gd.stepCounter, 3);
    EXPECT_EQ(Rung(gd), "0/0");
}

void SharedBufferDecidesByTheBuffer()
{
    RuxRC rc{};
    rc.rcMethod = 3;
    rc.gopTargetB = 1000;
    rc.bufferBand = 300;
    struct Case
    {
        int32_t bufferB;
        std::string rung;
    };
    // Down above gop + 2 band (1600), up below 2 band - gop (-400).
    const Case cases[] = {
        {1601, "1/1"}, {1600, "0/1"}, {-399, "0/1"}, {-400, "0/1"}, {-401, "1/0"}};
    RuxGd gd = TwoLayers();
    RuxGdLevelDown(&gd);
    RuxGdLevelDown(&gd);
    ASSERT_EQ(Rung(gd), "0/1");
    for (const Case& c : cases)
    {
        RuxGd copy = gd;
        rc.bufferB = c.bufferB;
        RuxGdCalculateNextLevel_(&copy, 0, 0, &rc);
        EXPECT_EQ(Rung(copy), c.rung) << c.bufferB;
        EXPECT_EQ(copy.prevTLevel, 1u);
    }
}

void LowestTemporalLevelZeroStopsAfterTheSpatialSteps()
{
    RuxGd gd = TwoLayers();
    RuxGdSetLowestTemporalLevel(&gd, 0);
    LogCapture log;
    const RawQp high(50);
    std::vector<std::string> rungs;
    for (int i = 0; i < 8; ++i)
    {
        RuxGdCalculateNextLevel_(&gd, 0, 0, &high.rc);
        rungs.push_back(Rung(gd));
    }
    EXPECT_EQ(rungs.back(), "1/0");
    for (const std::string& r : rungs) EXPECT_EQ(r.substr(1), "/0");
    // Every decision is at the deepest temporal level.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, kMaxDrop), rungs.size());
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "GD - decreasing level = 1/0(Spatial/Temporal)"), 1u);

    // Lowering the deepest level below the current one takes the current one along.
    RuxGd deep = TwoLayers();
    for (int i = 0; i < 5; ++i) RuxGdLevelDown(&deep);
    ASSERT_EQ(deep.tLevel, 2u);
    RuxGdSetLowestTemporalLevel(&deep, 1);
    EXPECT_EQ(deep.tLevel, 1u);
    RuxGdSetLowestTemporalLevel(&deep, 3);
    EXPECT_EQ(deep.tLevel, 1u);
}

// The normalised average, computed apart: a fraction kept exactly, truncated to an integer only
// where the encoder stores it.
uint32_t NextAverage(uint32_t average, uint32_t x, uint32_t n)
{
    return static_cast<uint32_t>(std::floor((static_cast<long double>(x) + (n - 1.0L) * average) /
                                            static_cast<long double>(n)));
}

// What the callback was given, read from its arguments alone.
struct Signals
{
    std::vector<RuxGdSignal> seen;
    static void Record(const RuxGdSignal* signal, void* userData)
    {
        static_cast<Signals*>(userData)->seen.push_back(*signal);
    }
};

void InputSizeSignalFollowsTheLongAverage()
{
    // At 30 frames per second N = (211 x 30 + 38) / 39 = 163.
    constexpr uint32_t kN = 163;
    RuxGd gd;
    RuxGdConstruct(&gd, 1);
    Signals signals;
    gd.callback = Signals::Record;
    gd.userData = &signals;
    uint32_t expected = 50000;
    uint32_t firstAbove = 0;
    for (uint32_t update = 1; update <= 140; ++update)
    {
        RuxGdSizeSignalUpdate(&gd, 0, 48, 20, 48, 30, 640, 360);
        expected = NextAverage(expected, 100000, kN);
        ASSERT_EQ(gd.qpAvg, expected) << update;
        if (!firstAbove && gd.qpAvg > 77272)
            firstAbove = update;
        if (update == 129)
        {
            EXPECT_EQ(gd.qpAvg, 77353u);
        }
    }
    EXPECT_EQ(firstAbove, 129u);
    // The first maintain goes out at once; the downsample once, each with the input size.
    ASSERT_EQ(signals.seen.size(), 2u);
    EXPECT_EQ(signals.seen[0].kind, RUX_GD_SIGNAL_MAINTAIN);
    EXPECT_EQ(signals.seen[0].width, 640u);
    EXPECT_EQ(signals.seen[0].height, 360u);
    EXPECT_EQ(signals.seen[1].kind, RUX_GD_SIGNAL_DOWNSAMPLE);
    EXPECT_EQ(signals.seen[1].width, 640u);
    EXPECT_EQ(signals.seen[1].height, 360u);

    // A QP settling mid-range brings one maintain, and no further signal while it stays; it
    // carries the size of its own update.
    for (int update = 0; update < 400; ++update)
        RuxGdSizeSignalUpdate(&gd, 0, 34, 20, 48, 30, 1280, 720);
    ASSERT_EQ(signals.seen.size(), 3u);
    EXPECT_EQ(signals.seen[2].kind, RUX_GD_SIGNAL_MAINTAIN);
    EXPECT_EQ(signals.seen[2].width, 1280u);
    EXPECT_EQ(signals.seen[2].height, 720u);
    for (size_t i = 1; i < signals.seen.size(); ++i)
        EXPECT_NE(signals.seen[i].kind, signals.seen[i - 1].kind);

    // Pictures of other temporal ids leave the average alone; so does a range without width.
    const uint32_t held = gd.qpAvg;
    RuxGdSizeSignalUpdate(&gd, 2, 48, 20, 48, 30, 640, 360);
    RuxGdSizeSignalUpdate(&gd, 0, 48, 30, 30, 30, 640, 360);
    EXPECT_EQ(gd.qpAvg, held);
    // A dropped frame counts as the top of the range, even then.
    gd.droppedNow = 1;
    RuxGdSizeSignalUpdate(&gd, 2, 48, 30, 30, 30, 640, 360);
    EXPECT_EQ(gd.qpAvg, NextAverage(held, 100000, kN));
}

void MinimumQpAndBelowReachUpsample()
{
    constexpr uint32_t kN = 163;
    // Held at the minimum, and below it (counted as 0): the same road to upsampling.
    for (uint32_t q : {20u, 12u})
    {
        SCOPED_TRACE(q);
        RuxGd gd;
        RuxGdConstruct(&gd, 1);
        uint32_t expected = 50000;
        uint32_t firstUpsample = 0;
        for (uint32_t update = 1; update <= 130; ++update)
        {
            RuxGdSizeSignalUpdate(&gd, 0, q, 20, 48, 30, 640, 360);
            expected = NextAverage(expected, 0, kN);
            ASSERT_EQ(gd.qpAvg, expected);
            if (!firstUpsample && gd.sizeSignal == RUX_GD_SIGNAL_UPSAMPLE)
                firstUpsample = update;
            if (update == 128)
            {
                EXPECT_EQ(gd.qpAvg, 22703u);
            }
        }
        // Without a callback the choice is still made and kept.
        EXPECT_EQ(firstUpsample, 128u);
        EXPECT_EQ(gd.signal.kind, RUX_GD_SIGNAL_UPSAMPLE);
    }
    // At 15 frames per second the average spans N = 82 frames.
    RuxGd gd;
    RuxGdConstruct(&gd, 1);
    RuxGdSizeSignalUpdate(&gd, 0, 48, 20, 48, 15, 640, 360);
    EXPECT_EQ(gd.qpAvg, NextAverage(50000, 100000, 82));
}

// Input frames through the drop rule as the picture entry runs it: the decision of each frame is
// taken before the frame enters the history. 1 coded, 0 dropped.
std::string Pattern(RuxGd* gd, int frames)
{
    std::string pattern;
    for (int i = 0; i < frames; ++i)
    {
        const bool drop = RuxGdDropFrame(gd);
        RuxGdHistoryPush(&gd->ring, drop ? 0 : 1);
        pattern += drop ? '0' : '1';
    }
    return pattern;
}

void DropPatterns()
{
    struct Case
    {
        uint32_t tLevel;
        uint32_t prevTLevel;
        const char* pattern;
    };
    // From a history of coded frames.
    const Case cases[] = {
        {0, 0, "111111111111"}, {1, 1, "010101010101"}, {1, 0, "010101010101"},
        {2, 2, "001001001001"}, {2, 1, "001001001001"}, {3, 3, "000100010001"},
    };
    for (const Case& c : cases)
    {
        RuxGd gd = TwoLayers();
        gd.tLevel = c.tLevel;
        gd.prevTLevel = c.prevTLevel;
        EXPECT_EQ(Pattern(&gd, 12), c.pattern) << c.tLevel << "/" << c.prevTLevel;
    }

    // Stepping up from level 3 to 2 on a coded frame finishes one more group of four; the next
    // decision then settles on one in three.
    RuxGd gd = TwoLayers();
    for (int i = 0; i < 6; ++i) RuxGdLevelDown(&gd);
    ASSERT_EQ(Rung(gd), "0/3");
    gd.prevTLevel = 3;
    std::string pattern = Pattern(&gd, 8);
    EXPECT_EQ(pattern, "00010001");
    gd.stepCounter = 5;
    const RawQp low(20);
    const RawQp mid(33);
    RuxGdCalculateNextLevel_(&gd, 0, 0, &low.rc);
    ASSERT_EQ(gd.tLevel, 2u);
    ASSERT_EQ(gd.prevTLevel, 3u);
    EXPECT_EQ(RuxGdFrameRateDivisor(&gd), 3u);
    pattern = Pattern(&gd, 4);
    EXPECT_EQ(pattern, "0001");
    RuxGdCalculateNextLevel_(&gd, 0, 0, &mid.rc);
    EXPECT_EQ(Pattern(&gd, 6), "001001");
}

void ReducedFrameRateRoundsToTheNearest()
{
    RuxGd gd;
    RuxGdConstruct(&gd, 1);
    for (uint32_t level = 0; level < 4; ++level)
    {
        gd.tLevel = level;
        for (uint32_t f = 0; f <= 122; ++f)
        {
            const long double exact = static_cast<long double>(f) / (level + 1);
            const uint32_t nearest = static_cast<uint32_t>(std::floor(exact + 0.5L));
            EXPECT_EQ(RuxGdFrameRate(&gd, f), level == 0 ? f : std::max(nearest, 1u))
                << level << " " << f;
        }
        if (level > 0)
        {
            EXPECT_EQ(RuxGdFrameRate(&gd, 1), 1u);
        }
    }
    // The divisor counts the sparser of the two patterns in force.
    const uint32_t divisors[4][4] = {{1, 1, 1, 1}, {1, 2, 2, 2}, {1, 2, 3, 3}, {1, 2, 3, 4}};
    for (uint32_t t = 0; t < 4; ++t)
        for (uint32_t p = 0; p < 4; ++p)
        {
            gd.tLevel = t;
            gd.prevTLevel = p;
            EXPECT_EQ(RuxGdFrameRateDivisor(&gd), divisors[t][p]) << t << " " << p;
        }
}

void PictureKind()
{
    struct Case
    {
        const char* name;
        uint32_t requested;
        uint32_t tMode;
        uint32_t pictureCount;
        uint32_t frameRate;
        uint32_t tLevel;
        int32_t position;
        uint32_t kind;
        int32_t positionAfter;
        uint32_t effTMode;
    };
    const Case cases[] = {
        {"first picture", 0, 4, 0, 30, 0, 3, 3, 3, 4},
        {"IDR requested", 3, 2, 9, 30, 0, 3, 3, 3, 2},
        {"mode 2 drops the request", 2, 2, 9, 30, 0, 1, 0, 1, 2},
        {"mode 4 passes it", 2, 4, 9, 30, 0, 2, 2, 2, 4},
        {"key position", 0, 4, 9, 30, 0, 4, 1, 4, 4},
        {"odd position at full rate", 0, 4, 9, 30, 0, 3, 0, 3, 4},
        {"10 fps skips the odd position", 0, 4, 9, 10, 0, 3, 1, 4, 2},
        {"10 fps skips position 1", 0, 4, 9, 10, 0, 1, 0, 2, 2},
        {"even position at 10 fps", 0, 4, 9, 10, 0, 2, 0, 2, 4},
        {"30 fps divided by four is 8", 0, 4, 9, 30, 3, 5, 0, 6, 2},
        {"20 fps halved is 10", 0, 4, 9, 20, 1, 1, 0, 2, 2},
        {"22 fps halved is 11", 0, 4, 9, 22, 1, 1, 0, 1, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RuxGd gd;
        RuxGdConstruct(&gd, 1);
        gd.tLevel = c.tLevel;
        RuxFrameList fl{};
        fl.gopPosition = c.position;
        EXPECT_EQ(RuxGdPictureKind(&gd, c.requested, c.tMode, 4, c.pictureCount, c.frameRate, &fl),
                  c.kind);
        EXPECT_EQ(fl.gopPosition, c.positionAfter);
        EXPECT_EQ(gd.effTMode, c.effTMode);
    }
}

void HistoryAndCodedFrameCount()
{
    RuxGdHistory ring;
    EXPECT_EQ(RuxGdCountCodedFramesInRing(&ring, 0), 0u);
    EXPECT_EQ(RuxGdCountCodedFramesInRing(&ring, 1), 1u);  // more than the ring holds
    // 1 coded, 0 dropped, in order; kept apart to count.
    std::vector<uint8_t> pushed;
    for (int i = 0; i < 200; ++i)
    {
        const uint8_t value = (i % 3 == 0 || i % 7 == 0) ? 1 : 0;
        RuxGdHistoryPush(&ring, value);
        pushed.push_back(value);
        const int32_t held = (ring.historyWrite - ring.historyRead + 96) % 96;
        EXPECT_EQ(held, std::min(i + 1, 94));
    }
    for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(RuxGdHistoryAt(&ring, k), pushed[199 - k]);
    for (uint32_t n : {1u, 30u, 60u, 92u})
    {
        // The n frames before the two newest.
        uint32_t coded = 0;
        for (uint32_t j = 0; j < n; ++j) coded += pushed[197 - j];
        EXPECT_EQ(RuxGdCountCodedFramesInRing(&ring, n), coded) << n;
    }
    EXPECT_EQ(RuxGdCountCodedFramesInRing(&ring, 95), 95u);
    RuxGd gd;
    RuxGdConstruct(&gd, 1);
    gd.ring = ring;
    EXPECT_EQ(RuxGdCountCodedFrames(&gd, 30), RuxGdCountCodedFramesInRing(&ring, 30));
}

void Settings()
{
    RuxGd gd;
    RuxGdConstruct(&gd, 3);
    struct Threshold
    {
        uint32_t (*set)(RuxGd*, uint32_t, uint32_t);
        uint32_t* table;
        uint32_t highest;
    };
    const Threshold thresholds[] = {{RuxGdSetDegradeQp, gd.degradeQp, 50},
                                    {RuxGdSetFastDegradeQp, gd.fastDegradeQp, 50},
                                    {RuxGdSetUpgradeQp, gd.upgradeQp, 49}};
    for (const Threshold& th : thresholds)
    {
        for (uint32_t qp : {0u, 1u, 33u, 49u, 50u, 51u})
        {
            EXPECT_EQ(th.set(&gd, 2, qp), 0u);
            EXPECT_EQ(th.table[2], std::min(std::max(qp, 1u), th.highest)) << qp;
        }
        EXPECT_EQ(th.set(&gd, 4, 30), 1u);
    }
    // The highest level takes the current level and its class flags with it, once.
    EXPECT_EQ(RuxGdSetHighestSpatialLevel(&gd, 2, 1), 0u);
    EXPECT_EQ(gd.spatialLevel[2], 1u);
    EXPECT_EQ(gd.classCoded[2][3], 0);
    gd.spatialLevel[2] = 0;
    EXPECT_EQ(RuxGdSetHighestSpatialLevel(&gd, 2, 1), 0u);
    EXPECT_EQ(gd.spatialLevel[2], 0u);
    EXPECT_EQ(RuxGdSetHighestSpatialLevel(&gd, 6, 1), 1u);
    EXPECT_EQ(RuxGdSetLowestSpatialLevel(&gd, 1, 3), 1u);
    EXPECT_EQ(RuxGdSetLowestTemporalLevel(&gd, 4), 1u);
    // Reset keeps the levels.
    gd.stepCounter = -1;
    RuxGdResetClassFlags(&gd);
    EXPECT_EQ(gd.classCoded[2][3], 1);
    EXPECT_EQ(gd.highestSpatialLevel[2], 1u);
    EXPECT_EQ(gd.stepCounter, 3);
    gd.qpAvg = 90000;
    gd.sizeSignal = RUX_GD_SIGNAL_DOWNSAMPLE;
    gd.firstSignal = 0;
    RuxGdResetSizeSignal(&gd);
    EXPECT_EQ(gd.qpAvg, 50000u);
    EXPECT_EQ(gd.sizeSignal, RUX_GD_SIGNAL_MAINTAIN);
    EXPECT_EQ(gd.firstSignal, 1);
    gd.callback = Signals::Record;
    RuxGdClearCallback(&gd);
    EXPECT_EQ(gd.callback, nullptr);
}

// Two layers at 300 and 600 kbps with their buffers half full.
struct GdCredits
{
    GdCredits() { SetUp(); }
    void SetUp()
    {
        for (uint32_t i = 0; i < 2; ++i)
        {
            layers_[i].rc = &rc_[i];
            layers_[i].dependency_id = static_cast<uint8_t>(i);
            rc_[i].bufferFloor = -50000;
            rc_[i].bufferB = 20000;
            pointers_[i] = &layers_[i];
        }
        rc_[1].targetB[2] = 9001;
    }
    sqLyrData layers_[2]{};
    RuxRC rc_[2]{};
    sqLyrData* pointers_[2];
    const uint32_t kbps_[3][2] = {{300, 0}, {600, 0}, {0, 0}};
    void DroppedFramePaysTheFrameBudgetDownToTheFloor();
    void SkippedPictureSharesItsBudget();
};

void GdCredits::DroppedFramePaysTheFrameBudgetDownToTheFloor()
{
    struct Case
    {
        uint32_t tLevel;
        uint32_t prevTLevel;
        uint8_t h1;
        uint8_t h2;
        bool credited;
    };
    const Case cases[] = {
        {0, 0, 1, 1, false}, {1, 0, 1, 1, true},  {1, 1, 0, 0, false}, {2, 0, 1, 1, true},
        {2, 1, 0, 1, true},  {2, 1, 1, 1, false}, {2, 2, 0, 0, false}, {3, 0, 1, 1, true},
        {3, 1, 0, 1, true},  {3, 1, 1, 0, false}, {3, 2, 0, 0, true},  {3, 2, 0, 1, false},
        {3, 3, 0, 0, false},
    };
    for (const Case& c : cases)
    {
        SetUp();
        RuxGd gd;
        RuxGdConstruct(&gd, 2);
        gd.tLevel = c.tLevel;
        gd.prevTLevel = c.prevTLevel;
        RuxGdHistoryPush(&gd.ring, c.h2);
        RuxGdHistoryPush(&gd.ring, c.h1);
        RuxGdHistoryPush(&gd.ring, 0);
        RuxGdCreditOnDrop(&gd, pointers_, 2, kbps_, 30);
        // 300 and 600 kbps at 30 frames per second: 10000 and 20000 bits a frame.
        EXPECT_EQ(rc_[0].bufferB, c.credited ? 10000 : 20000) << c.tLevel << c.prevTLevel;
        EXPECT_EQ(rc_[1].bufferB, c.credited ? 0 : 20000) << c.tLevel << c.prevTLevel;
    }
    // The floor is the layer's own less one percent: -50000 - 500.
    rc_[0].bufferB = -49000;
    RuxGdCreditDroppedFrame(pointers_, 2, kbps_, 30);
    EXPECT_EQ(rc_[0].bufferB, -50500);
}

void GdCredits::SkippedPictureSharesItsBudget()
{
    RuxGd gd;
    RuxGdConstruct(&gd, 2);
    EXPECT_EQ(RuxGdCreditSkippedPicture(&gd, pointers_, 2, 1, 2), 0u);
    // 9001 / 2 = 4500 from every layer.
    EXPECT_EQ(rc_[0].bufferB, 15500);
    EXPECT_EQ(rc_[1].bufferB, 15500);
    rc_[0].bufferB = -50400;
    RuxGdCreditSkippedPicture(&gd, pointers_, 2, 1, 2);
    EXPECT_EQ(rc_[0].bufferB, -50500);
    // A thin top layer's pictures are not paid for.
    rc_[1].thinTopLayer = 1;
    RuxGdCreditSkippedPicture(&gd, pointers_, 2, 1, 2);
    EXPECT_EQ(rc_[1].bufferB, 11000);
}

// The record's parts, grouped so that the test program starts a few times only.
TEST_F(GdModule, LadderAndDecisions)
{
    ConstructionValues();
    TwoLayerLadderDownAndBack();
    BoundsTheWrongWayRoundStillEnd();
    HysteresisOfTheDecision();
    SharedBufferDecidesByTheBuffer();
    LowestTemporalLevelZeroStopsAfterTheSpatialSteps();
}

TEST_F(GdModule, InputSizeSignal)
{
    InputSizeSignalFollowsTheLongAverage();
    MinimumQpAndBelowReachUpsample();
}

TEST_F(GdModule, FramesKindsAndHistory)
{
    DropPatterns();
    ReducedFrameRateRoundsToTheNearest();
    PictureKind();
    HistoryAndCodedFrameCount();
}

TEST_F(GdModule, SettingsAndCredits)
{
    Settings();
    GdCredits().DroppedFramePaysTheFrameBudgetDownToTheFloor();
    GdCredits().SkippedPictureSharesItsBudget();
}

class GdEncoder : public RuxH264EncoderFixture
{
};

// One layer at a fixed QP of 45, above the fast threshold 44 of temporal id 0: the ladder goes
// down every second coded frame. With one layer its lowest-layer spatial step comes first, then
// temporal levels 1, 2, 3: coded frames 0, 1, 2, 3 (to level 1), 5, 7 (to 2), 10, 13 (to 3),
// then one in four.
TEST_F(GdEncoder, HighFixedQpDropsInputFramesWithoutOutput)
{
    RuxH264EncCfg cfg;
    RuxH264EncCfgConstructDefault(&cfg);
    RuxH264EncCfgSetResolution(&cfg, 64, 48);
    cfg.numThreads = 1;
    RuxH264EncSLyrCfg layer;
    RuxH264EncSLyrCfgConstructDefault(&layer);
    layer.tMode = 0;
    layer.qLyr[0].rc.rcMethod = 0;
    ASSERT_EQ(RuxH264RcCfgSetQp(&layer.qLyr[0].rc, 45, 20, 45), 0u);
    RuxH264EncSLyrCfg* layers[2] = {&layer, nullptr};
    ASSERT_NE(RuxH264EncoderConstruct(&encoder_, &cfg, layers, allocator_.get()), nullptr);
    built_ = true;
    RuxH264EncTestImage picture(64, 48,
                                [](uint32_t p, uint32_t r, uint32_t c)
                                { return static_cast<uint8_t>(40 * p + 3 * r + 5 * c); });
    // One input frame: '1' coded, '0' dropped; a dropped frame must write nothing.
    auto encode = [&]
    {
        const size_t before = sink_.units.size();
        const uint32_t status = RuxH264EncoderEncodeFromYuv420Image(
            &encoder_, nullptr, &picture.image, RuxH264EncTestSink::Lend,
            RuxH264EncTestSink::Deliver, &sink_, 0, nullptr, 0);
        EXPECT_EQ(status, 0u);
        const bool dropped = RuxH264EncoderIsFrameDroppedByGd(&encoder_) != 0;
        EXPECT_EQ(sink_.units.size() == before, dropped);
        return dropped ? '0' : '1';
    };
    LogCapture log;
    std::string pattern;
    for (int i = 0; i < 26; ++i) pattern += encode();
    EXPECT_EQ(pattern, "11110101001001000100010001");
    EXPECT_EQ(encoder_.gd->tLevel, 3u);
    EXPECT_EQ(RuxGdCountCodedFrames(encoder_.gd, 8), 2u);
    // Rate control budgets the reduced rate.
    EXPECT_EQ(encoder_.rc[0]->frameRate, 8u);
    EXPECT_GE(log.Count(RUX_LOG_DEBUG, kMaxDrop), 3u);

    // Switched off, graceful degradation stops dropping at once and budgets the full rate.
    ASSERT_EQ(RuxH264EncoderSetGdEnable(&encoder_, 0), 0u);
    pattern.clear();
    for (int i = 0; i < 4; ++i) pattern += encode();
    EXPECT_EQ(pattern, "1111");
    EXPECT_EQ(encoder_.gd->tLevel, 0u);
    EXPECT_EQ(encoder_.rc[0]->frameRate, 30u);
}
}  // namespace
