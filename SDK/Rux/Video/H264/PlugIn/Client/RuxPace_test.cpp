#include "RuxPace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RuxH264PlugIn.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"

namespace
{
class PaceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxH264PlugInInitialize()); }
    void TearDown() override { RuxH264PlugInUninitialize(); }
};
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new PaceEnvironment);

constexpr uint32_t kAbsent = 0;  // a server limit of 0 is no limit
constexpr uint8_t kDefaultFlags[RUX_PACE_NUM_HIST] = {1, 0, 1, 1, 0, 1, 1, 1, 1};

class PaceTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(RuxPaceConstruct(&pace, RuxAllocatorGetDefault()), &pace); }
    void TearDown() override { RuxPaceDestruct(&pace); }

    RuxPaceOperatingPoint& Op(uint32_t r) { return pace.encoderParams.ops[r]; }
    void Frame()
    {
        const uint32_t rates[] = {500000, 1000000};
        RuxPaceUpdate(&pace, rates, 2);
    }
    void Limits(uint32_t PRmin, uint32_t BWmin, uint32_t BWmax = kAbsent)
    {
        const RuxSize none{0, 0};
        RuxPaceSetServerParams(&pace, &none, &none, kAbsent, kAbsent, PRmin, kAbsent, BWmin, BWmax);
    }
    // Sets flag kind k of every point of the ladder.
    void SetFlag(uint32_t k, uint8_t value)
    {
        for (auto& op : pace.encoderParams.ops)
            for (auto& flags : op.histFlag) flags[k] = value;
    }
    // A capture of 1280x720 at 30 fps, PACE on, the encoder at the given size with n layers.
    void Hd(uint32_t width = 1280, uint32_t height = 720, uint32_t numSLyrs = 3,
            RuxH264OperatingMode mode = {2, 2, 2})
    {
        RuxPaceEnable(&pace, true);
        RuxPaceSetMaxInputParams(&pace, 1280, 720, 30);
        RuxPaceSetEncoderParams(&pace, width, height, 30, numSLyrs, &mode, true);
    }

    RuxTestClock clock;
    RuxPace pace;
};

// Ladder sizes are (4 - i)/4 of the capture with the lowest bit cleared; the second frame-rate
// point is the full rate halved, rounded up.
TEST_F(PaceTest, LadderFromCaptureMaximum)
{
    struct Row
    {
        uint32_t w, h, fps;
        RuxSize sizes[3];
        uint32_t rates[2];
    } rows[] = {
        {1280, 720, 30, {{1280, 720}, {960, 540}, {640, 360}}, {30, 15}},
        {1280, 720, 25, {{1280, 720}, {960, 540}, {640, 360}}, {25, 13}},
        {1366, 768, 30, {{1366, 768}, {1024, 576}, {682, 384}}, {30, 15}},  // 1024.5, 683 -> even
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h) + "@" +
                     std::to_string(row.fps));
        RuxPaceSetMaxInputParams(&pace, row.w, row.h, row.fps);
        EXPECT_EQ(pace.maxInputSize.width, row.w);
        EXPECT_EQ(pace.maxInputFrameRate, row.fps);
        for (uint32_t r = 0; r < 3; ++r)
        {
            EXPECT_EQ(Op(r).size.width, row.sizes[r].width) << r;
            EXPECT_EQ(Op(r).size.height, row.sizes[r].height) << r;
            EXPECT_EQ(Op(r).frameRate[0], row.rates[0]) << r;
            EXPECT_EQ(Op(r).frameRate[1], row.rates[1]) << r;
            for (uint32_t j = 0; j < 2; ++j)
                EXPECT_EQ(0, std::memcmp(Op(r).histFlag[j], kDefaultFlags, sizeof kDefaultFlags));
        }
    }
}

TEST_F(PaceTest, LayerCapByPictureArea)
{
    struct Row
    {
        uint32_t w, h, layers;
    } rows[] = {{319, 180, 1}, {320, 180, 2}, {639, 360, 2}, {640, 360, 3}};
    for (const Row& row : rows)
        EXPECT_EQ(RuxPaceMaxSLyrsForSize(row.w, row.h), row.layers) << row.w << "x" << row.h;

    // In the ladder of a 640x360 capture: 640x360, 480x270 and 320x180.
    RuxPaceSetMaxInputParams(&pace, 640, 360, 30);
    const uint32_t expected[] = {3, 2, 2};
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t j = 0; j < 2; ++j) EXPECT_EQ(Op(r).maxSLyrs[j], expected[r]) << r;
}

// The full-size 30-fps point of a 1280x720 capture, worked out by hand from the nominal bitrate
// formula: 108000 macroblocks/s at 30 fps give 9e + 28000 = 1000000 bps, less 13 % at rate level
// 1: 870 kbps. At half size e = 27000: 4e + 176000 = 284000, less 36920: 247 kbps. The pixel rate
// is 1280 x 720 x 30 = 27648000.
TEST_F(PaceTest, ThresholdsOfFullHdPointAndTheirLevels)
{
    RuxPaceSetMaxInputParams(&pace, 1280, 720, 30);
    const uint32_t levelIndependent[RUX_PACE_NUM_HIST] = {
        13824000,  // 0: PR / 2
        0,         // 1: depends on the level, below
        870000,    // 2: M x 1000
        247000,    // 3: M(half) x 1000
        247000,    // 4: as 3
        522000,    // 5: M x 600
        870000,    // 6: M x 1000
        783000,    // 7: M x 900
        939600,    // 8: (783000 x 120 + 50) / 100
    };
    const uint32_t kind1[3] = {27648000 >> 4, 27648000 >> 3, 27648000 >> 2};
    SetFlag(3, 0);  // flags survive a level change
    for (uint32_t level : {0u, 1u, 2u, 0u})
    {
        SCOPED_TRACE(level);
        RuxPaceSetMinPixelRateThreshold(&pace, level);
        EXPECT_EQ(pace.encoderParams.ThreshLevel, level);
        for (uint32_t k = 0; k < RUX_PACE_NUM_HIST; ++k)
        {
            const uint32_t want = k == 1 ? kind1[level] : levelIndependent[k];
            EXPECT_EQ(Op(0).thresh[0][k], want) << RuxPaceHistIdxGetName(k);
        }
        EXPECT_EQ(Op(0).histFlag[0][3], 0);
    }
    EXPECT_STREQ(RuxPaceHistIdxGetName(8), "TargetbitrateMinInBpsToAllow3SL");
    EXPECT_STREQ(RuxPaceHistIdxGetName(9), "error");
}

// The encoder may run up to 4 fps below a frame-rate point, never above it.
TEST_F(PaceTest, FrameRateMatching)
{
    Hd();
    struct Row
    {
        uint32_t fps;
        int32_t idx;  // -1: no point matches, the index stays
    } rows[] = {{30, 0}, {26, 0}, {13, 1}, {25, -1}, {31, -1}, {15, 1}, {11, 1}, {10, -1}, {28, 0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.fps);
        LogCapture log;
        const uint32_t before = Op(0).currentFrameRateIdx;
        EXPECT_TRUE(RuxPaceSetEncoderParams(&pace, 1280, 720, row.fps, 3, nullptr, false));
        EXPECT_EQ(pace.encoderParams.currentResolution, 0u);
        const std::string mismatch = "Frame rate mismatch, measured = " + std::to_string(row.fps) +
                                     "fps, and input configuration @[0] = 30fps";
        if (row.idx < 0)
        {
            EXPECT_EQ(Op(0).currentFrameRateIdx, before);
            EXPECT_EQ(log.Count(RUX_LOG_DEBUG, mismatch), 1u);
        }
        else
        {
            EXPECT_EQ(Op(0).currentFrameRateIdx, static_cast<uint32_t>(row.idx));
            EXPECT_EQ(log.Count(RUX_LOG_DEBUG, mismatch), 0u);
        }
    }
}

TEST_F(PaceTest, EncoderSizeOutsideLadderTakesClosestSmallerOnceAFrameWasProduced)
{
    Hd();
    RuxPaceSetEncoderParams(&pace, 800, 450, 30, 2, nullptr, false);
    EXPECT_EQ(pace.encoderParams.currentResolution, 2u);  // no match: the scan ends at the last
    RuxPaceSetEncoderProducedFrame(&pace, true);
    LogCapture log;
    RuxPaceSetEncoderParams(&pace, 1000, 600, 20, 2, nullptr, false);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "resolution not in the list of supported resolutions. resolution = "
                        "1000x600"),
              1u);
    EXPECT_EQ(pace.encoderParams.currentResolution, 1u);  // 960x540 is the first not larger
    EXPECT_EQ(Op(1).currentFrameRateIdx, 1u);             // 15 is the first point not above 20
    LogCapture mismatch;
    RuxPaceSetEncoderParams(&pace, 1000, 600, 14, 2, nullptr, false);  // both points above 14
    EXPECT_EQ(Op(1).currentFrameRateIdx, 0u);
    EXPECT_EQ(mismatch.CountContaining(RUX_LOG_DEBUG, "Frame rate mismatch, measured = 14fps"), 1u);
}

TEST_F(PaceTest, SameServerLimitsTwiceChangeAndLogNothing)
{
    Hd();
    const RuxSize lo{320, 180}, hi{1280, 720};
    const auto send = [&]
    { RuxPaceSetServerParams(&pace, &lo, &hi, 5, 30, 2000000, 30000000, 300000, 2000000); };
    {
        LogCapture log;
        send();
        EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "PACE PARAM:"), 1u);
    }
    EXPECT_TRUE(pace.serverParams.serverParamsReceived);
    EXPECT_TRUE(pace.serverParams.BWminValid);
    EXPECT_EQ(pace.serverParams.BWmin, 300000u);
    EXPECT_EQ(pace.serverParams.PRmin, 2000000u);
    EXPECT_EQ(pace.encoderParams.bwMinInUse, 300000u);
    EXPECT_EQ(pace.info.bitRateChanged, 1);

    pace.info.bitRateChanged = 0;
    RuxPaceServerParams server = pace.serverParams;
    RuxPaceEncoderParams encoder = pace.encoderParams;
    RuxPaceInfo info = pace.info;
    clock.AdvanceSeconds(30);  // long enough for the hysteresis to run if it were asked to
    LogCapture log;
    send();
    EXPECT_EQ(log.CountLevel(RUX_LOG_DEBUG) + log.CountLevel(RUX_LOG_INFO), 0u);
    EXPECT_EQ(0, std::memcmp(&server, &pace.serverParams, sizeof server));
    EXPECT_EQ(0, std::memcmp(&encoder, &pace.encoderParams, sizeof encoder));
    EXPECT_EQ(0, std::memcmp(&info, &pace.info, sizeof info));
}

// A pixel-rate limit and a target bitrate received while PACE is off are there when it is turned
// on; turning it on resets the flags and windows once.
TEST_F(PaceTest, InputsWhileOffAreKeptAndEnablingResets)
{
    Limits(2000000, kAbsent);
    RuxPaceSetTargetBitrate(&pace, 700000);
    RuxPaceSetMaxInputParams(&pace, 1280, 720, 30);
    SetFlag(0, 0);
    SetFlag(4, 1);
    pace.encoderParams.lastUpdateTime[2] = clock.Now();
    Op(1).timeOver[1][2] = 5;
    LogCapture log;
    RuxPaceEnable(&pace, true);
    RuxPaceEnable(&pace, true);  // already on: nothing
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "PACE histeresis being reset"), 1u);
    EXPECT_TRUE(RuxPaceIsEnabled(&pace));
    EXPECT_TRUE(pace.serverParams.PRminValid);
    EXPECT_EQ(pace.serverParams.PRmin, 2000000u);
    EXPECT_EQ(pace.encoderParams.targetBitrate, 700000u);
    EXPECT_EQ(pace.encoderParams.lastUpdateTime[2], 0);
    EXPECT_EQ(Op(1).timeOver[1][2], 0);
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t j = 0; j < 2; ++j)
            EXPECT_EQ(0, std::memcmp(Op(r).histFlag[j], kDefaultFlags, sizeof kDefaultFlags));
}

// The target bitrate drives kinds 5..8. Every run judges the value that held since the previous
// run; a window decides at the first run 20 s or more after it started: more than 18 s above sets
// the flag, 10 s or less clears it, anything between keeps it.
TEST_F(PaceTest, HysteresisWindowFlags)
{
    constexpr uint32_t kHigh = 100000000;  // above every threshold of the ladder
    constexpr uint32_t kLow = 20000;       // below every one
    struct Step
    {
        uint32_t atSecond;
        uint32_t bps;
    };
    struct Row
    {
        const char* what;
        uint8_t start;
        std::vector<Step> steps;  // the first opens the window
        uint8_t atEnd;
    } rows[] = {
        {"above for the whole window", 0, {{0, kHigh}, {10, kHigh + 1}, {20, kHigh + 2}}, 1},
        {"above until a late run", 0, {{0, kHigh}, {19, kHigh + 1}, {25, kLow}}, 1},
        {"above 15 of 20 s keeps a clear flag", 0, {{0, kHigh}, {15, kLow}, {20, kLow + 1}}, 0},
        {"above 15 of 20 s keeps a set flag", 1, {{0, kHigh}, {15, kLow}, {20, kLow + 1}}, 1},
        {"above 10 s clears", 1, {{0, kHigh}, {10, kLow}, {20, kLow + 1}}, 0},
        {"never above clears", 1, {{0, kLow}, {20, kLow + 1}}, 0},
        {"above 19 s sets", 0, {{0, kLow}, {1, kHigh}, {20, kHigh + 1}}, 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        RuxPaceDestruct(&pace);
        ASSERT_EQ(RuxPaceConstruct(&pace, RuxAllocatorGetDefault()), &pace);
        Hd();
        for (uint32_t k = 5; k <= 8; ++k) SetFlag(k, row.start);
        const RuxTime start = clock.Now();
        for (size_t i = 0; i < row.steps.size(); ++i)
        {
            clock.Set(start + RuxTimeFromSeconds(row.steps[i].atSecond));
            RuxPaceSetTargetBitrate(&pace, row.steps[i].bps);
            const bool last = i + 1 == row.steps.size();
            for (uint32_t r = 0; r < 3; ++r)
                for (uint32_t j = 0; j < 2; ++j)
                    for (uint32_t k = 5; k <= 8; ++k)
                        ASSERT_EQ(Op(r).histFlag[j][k], last ? row.atEnd : row.start)
                            << "step " << i << " op " << r << "@" << j << " kind " << k;
        }
    }
}

TEST_F(PaceTest, DecisionNeedsStrictlyMoreThanFiveSeconds)
{
    Hd();
    Limits(2000000, 500000);
    Frame();
    const RuxTime first = pace.lastServerResponseTime;
    EXPECT_EQ(first, clock.Now());
    clock.AdvanceSeconds(5);
    Frame();
    EXPECT_EQ(pace.lastServerResponseTime, first);
    clock.Advance(1);
    Frame();
    EXPECT_EQ(pace.lastServerResponseTime, clock.Now());
}

TEST_F(PaceTest, NoDecisionWithoutLimitsOrEncoderParameters)
{
    RuxPaceEnable(&pace, true);
    RuxPaceSetMaxInputParams(&pace, 1280, 720, 30);
    LogCapture log;
    Frame();
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "Not processing PACE; PACE info has not yet been received "
                        "from the server"),
              1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "Not processing PACE; PACE input parameters have not yet "
                        "been set from the application"),
              1u);
    Limits(2000000, kAbsent);
    Frame();  // the next frame tries again
    EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "Not processing PACE"), 3u);
    EXPECT_EQ(pace.lastServerResponseTime, 0);
}

// Layers allowed by pixel-rate class c, rate class q and bandwidth class b, each class made by
// the flags and limits that define it, on the smallest resolution (always open) whose cap is 3.
TEST_F(PaceTest, AllowedLayersTable)
{
    const uint32_t T[3][3][3] = {
        // b = 0, 1, 2
        {{1, 0, 0}, {2, 2, 0}, {2, 2, 3}},  // c 0: q 0, 1, 2
        {{0, 0, 0}, {2, 2, 0}, {2, 2, 3}},  // c 1
        {{0, 0, 0}, {0, 0, 0}, {3, 3, 3}},  // c 2
    };
    Hd();
    RuxPaceSetMaxNumberOfFrameRatePoints(&pace, 1);
    Limits(2000000, 500000);
    pace.encoderParams.targetBitrate = 4000000000u;  // above 7 x t[3] and 3 x t[2]
    RuxPaceOperatingPoint* op = &Op(2);
    ASSERT_EQ(op->maxSLyrs[0], 3u);
    uint8_t* h = op->histFlag[0];
    for (uint32_t c = 0; c < 3; ++c)
        for (uint32_t q = 0; q < 3; ++q)
            for (uint32_t b = 0; b < 3; ++b)
            {
                SCOPED_TRACE("c " + std::to_string(c) + " q " + std::to_string(q) + " b " +
                             std::to_string(b));
                // c: 2 below t[1]; else 0 or 1 by h[0]. h[1] = 1 so a previous 3 forces nothing.
                const uint32_t PRmin = c == 2 ? op->thresh[0][1] - 1 : op->thresh[0][1];
                h[0] = c == 0;
                h[1] = 1;
                h[6] = 1;  // not the low-rate mode
                h[7] = q == 1;
                h[8] = q == 2;
                h[3] = b != 2;
                h[2] = b == 0;
                op->allowedSLyrs[0] = 0;
                uint32_t idx = 7;
                bool lowRate = false;
                const bool found =
                    RuxPaceFindAllowedSLsForResolution(&pace, 3, 2, op, PRmin, &idx, &lowRate);
                EXPECT_EQ(found, T[c][q][b] != 0);
                EXPECT_EQ(op->allowedSLyrs[0], T[c][q][b] != 0 ? T[c][q][b] : 2);
                EXPECT_EQ(idx, found ? 0u : 7u);
                EXPECT_FALSE(lowRate);
            }
}

// The other routes through one point: the layer cap, the resolution rule, the low-rate modes and
// a pixel-rate class forced up after three layers were allowed.
TEST_F(PaceTest, AllowedLayersRoutes)
{
    Hd();
    RuxPaceSetMaxNumberOfFrameRatePoints(&pace, 1);
    const uint32_t big = 4000000000u;
    struct Row
    {
        const char* what;
        uint32_t r;         // resolution index (2 is the last)
        bool bwValid;       // BWmin valid
        uint8_t h[9];       // flags
        bool lowRateHd;     // application setting
        uint32_t previous;  // allowedSLyrs before
        uint32_t maxSLyrs;  // cap
        uint32_t allowed;   // 0: not usable
        bool lowRate;
    } rows[] = {
        {"cap", 2, true, {1, 1, 0, 0, 0, 1, 1, 1, 1}, false, 0, 2, 2, false},  // T[0][2][2] = 3
        {"upper resolution closed", 1, true, {1, 1, 0, 0, 0, 0, 1, 1, 1}, false, 0, 3, 0, false},
        {"upper resolution open", 1, true, {1, 1, 0, 0, 0, 1, 1, 1, 1}, false, 0, 3, 3, false},
        {"low rate by bandwidth flag", 1, true, {1, 1, 1, 1, 1, 0, 0, 1, 1}, false, 0, 3, 0, true},
        {"low rate on last", 2, true, {1, 1, 1, 1, 1, 0, 0, 1, 1}, false, 0, 3, 1, true},
        {"low rate, no bandwidth limit",
         2,
         false,
         {1, 1, 1, 1, 0, 0, 0, 1, 1},
         false,
         0,
         3,
         1,
         true},
        {"low-rate HD, one layer", 0, true, {1, 1, 1, 1, 1, 0, 0, 0, 0}, true, 0, 1, 1, true},
        {"low-rate HD, two layers", 0, true, {0, 1, 1, 1, 1, 0, 0, 0, 0}, true, 0, 1, 2, true},
        {"three before, h1 clear", 2, true, {1, 0, 1, 1, 0, 1, 1, 0, 0}, false, 3, 3, 0, false},
        {"three before, h1 set", 2, true, {1, 1, 1, 1, 0, 1, 1, 0, 0}, false, 3, 3, 1, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Limits(3000000000u, row.bwValid ? 500000 : kAbsent);
        RuxPaceSetLowRateHdMode(&pace, row.lowRateHd);
        pace.encoderParams.targetBitrate = big;
        RuxPaceOperatingPoint* op = &Op(row.r);
        std::memcpy(op->histFlag[0], row.h, sizeof row.h);
        op->allowedSLyrs[0] = row.previous;
        op->maxSLyrs[0] = row.maxSLyrs;
        uint32_t idx = 0;
        bool lowRate = false;
        const bool found = RuxPaceFindAllowedSLsForResolution(
            &pace, 3, row.r, op, pace.serverParams.PRmin, &idx, &lowRate);
        EXPECT_EQ(found, row.allowed != 0);
        EXPECT_EQ(op->allowedSLyrs[0], row.allowed != 0 ? row.allowed : 2);
        EXPECT_EQ(lowRate, row.lowRate);
    }
}

TEST_F(PaceTest, BitRateFromMinimumBandwidth)
{
    struct Row
    {
        uint32_t bw, level, bps;
    } rows[] = {
        {1000000, 0, 1250000},
        {1000000, 1, 1111111},
        {1000000, 2, 1000000},
        {30000, 0, 50000},
        {30000, 1, 50000},
        {30000, 2, 50000},
        {1000000, 7, 1250000},  // any other level as 0
        // bw x 100 beyond 32 bits: 100 Mbps gives 125 Mbps, not the wrapped 32-bit product.
        {100000000, 0, 125000000},
        {100000000, 1, 111111111},
        {4294967294u, 0, 4294967295u},
    };
    for (const Row& row : rows)
    {
        // The formulas in 64 bits, on their own, for the rows inside the 32-bit range.
        const uint64_t bw = row.bw;
        const uint64_t direct = row.level == 1   ? ((bw * 100 + 40) >> 1) / 45
                                : row.level == 2 ? bw
                                                 : (bw * 100 + 30) / 80;
        if (direct >= 50000 && direct <= UINT32_MAX)
        {
            EXPECT_EQ(direct, row.bps) << row.bw << " level " << row.level;
        }
        EXPECT_EQ(RuxPaceBitRateFromBWmin(row.bw, row.level), row.bps)
            << row.bw << " level " << row.level;
    }
}

TEST_F(PaceTest, OperatingModeFromLayers)
{
    struct Row
    {
        uint32_t layers;
        bool lowRate;
        RuxH264OperatingMode mode;
    } rows[] = {
        {1, false, {2, 1, 0}}, {1, true, {2, 0, 0}}, {3, false, {2, 2, 2}}, {3, true, {2, 0, 2}},
        {2, false, {2, 2, 1}}, {2, true, {2, 0, 2}}, {0, false, {2, 2, 1}},
    };
    for (const Row& row : rows)
    {
        RuxH264OperatingMode mode{9, 9, 9};
        RuxPaceOperatingModeFromLayers(&mode, row.layers, row.lowRate);
        EXPECT_EQ(mode.complexity, row.mode.complexity) << row.layers << row.lowRate;
        EXPECT_EQ(mode.rate, row.mode.rate) << row.layers << row.lowRate;
        EXPECT_EQ(mode.scalability, row.mode.scalability) << row.layers << row.lowRate;
    }
    const RuxH264OperatingMode a{0, 2, 1}, b{2, 2, 1}, c{2, 1, 1}, d{2, 2, 2};
    EXPECT_TRUE(RuxPaceOperatingModeEqual(&a, &b));  // complexity is not compared
    EXPECT_FALSE(RuxPaceOperatingModeEqual(&b, &c));
    EXPECT_FALSE(RuxPaceOperatingModeEqual(&b, &d));
}

// With no usable point the last frame-rate point of the smallest resolution is recommended with
// two layers: mode (2, 2, 1), unless two layers already run in a mode equal to it.
TEST_F(PaceTest, BestEffortRecommendsTwoLayers)
{
    struct Row
    {
        uint32_t numSLyrs;
        RuxH264OperatingMode current;
        bool changed;
    } rows[] = {
        {1, {2, 1, 0}, true},  {3, {2, 2, 2}, true},
        {2, {2, 2, 1}, false}, {2, {0, 2, 1}, false},  // complexity differs only
        {2, {2, 1, 1}, true},  {2, {2, 2, 2}, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.numSLyrs) + " layers");
        RuxPaceDestruct(&pace);
        ASSERT_EQ(RuxPaceConstruct(&pace, RuxAllocatorGetDefault()), &pace);
        Hd(1280, 720, row.numSLyrs, row.current);
        Limits(kAbsent, kAbsent);  // c = 1
        SetFlag(7, 0);             // q = 0: T[1][0][b] = 0 everywhere
        SetFlag(8, 0);
        LogCapture log;
        clock.AdvanceSeconds(10);
        Frame();
        EXPECT_EQ(log.Count(RUX_LOG_INFO,
                            "No suitable mode has been found that satisfies all "
                            "conditions decision is made to use the best-effort "
                            "mode"),
                  1u);
        EXPECT_EQ(pace.info.size.width, 640u);
        EXPECT_EQ(pace.info.size.height, 360u);
        EXPECT_EQ(pace.info.frameRate, 15u);
        EXPECT_EQ(pace.info.frameRateChanged, 1);  // 30 -> 15
        EXPECT_EQ(pace.info.resolutionChanged, 1);
        EXPECT_EQ(pace.info.operatingModeChanged, row.changed ? 1 : 0);
        if (row.changed)
        {
            EXPECT_EQ(pace.info.operatingMode.complexity, 2u);
            EXPECT_EQ(pace.info.operatingMode.rate, 2u);
            EXPECT_EQ(pace.info.operatingMode.scalability, 1u);
            EXPECT_EQ(log.Count(RUX_LOG_INFO, "Operating mode being changed to 221"), 1u);
        }
    }
}

struct Reported
{
    int calls = 0;
    int underLock = 0;  // calls made while PACE's lock was held
    RuxPaceInfo seen{};
    RuxPace* pace = nullptr;
};

void RecordReport(void* data, const RuxPaceInfo* info)
{
    auto* reported = static_cast<Reported*>(data);
    ++reported->calls;
    // The application reconfigures its encoder from here, whose own lock the encoder's picture
    // step holds while it tells PACE of a resolution change: PACE's lock must be free.
    std::thread probe(
        [reported]
        {
            if (pthread_mutex_trylock(&reported->pace->lock.mutex) != 0)
                ++reported->underLock;
            else
                pthread_mutex_unlock(&reported->pace->lock.mutex);
        });
    probe.join();
    reported->seen = *info;
    // What the application does with a recommendation: reconfigure, which comes back here.
    RuxPaceSetEncoderParams(reported->pace, RuxPaceInfoGetWidth(info), RuxPaceInfoGetHeight(info),
                            RuxPaceInfoGetFrameRate(info), 2, RuxPaceInfoGetOperatingMode(info),
                            false);
}

TEST_F(PaceTest, ChangeFlagsAccumulateUntilACallbackIsSet)
{
    Hd(640, 360, 1, {2, 1, 0});
    Limits(3000000000u, 1000000);  // c = 0 by the default flags; 2 layers on the full size
    Frame();
    EXPECT_EQ(pace.info.resolutionChanged, 1);
    EXPECT_EQ(pace.info.operatingModeChanged, 1);
    EXPECT_EQ(pace.info.bitRateChanged, 1);
    clock.AdvanceSeconds(6);
    Frame();  // a second decision: nothing is reported or cleared without a callback
    EXPECT_TRUE(RuxPaceGetResolutionChanged(&pace));
    EXPECT_TRUE(RuxPaceGetOperatingModeChanged(&pace));
    EXPECT_EQ(pace.info.bitRateChanged, 1);

    Reported reported;
    reported.pace = &pace;
    RuxPaceSetCallbackData(&pace, &reported);
    RuxPaceSetCallback(&pace, &RecordReport);
    EXPECT_TRUE(RuxPaceHasCallback(&pace));
    LogCapture log;
    clock.AdvanceSeconds(1);
    Frame();  // no decision, but the flags go out
    ASSERT_EQ(reported.calls, 1);
    EXPECT_EQ(reported.underLock, 0);
    EXPECT_EQ(RuxPaceInfoGetResolutionChanged(&reported.seen), 1);
    EXPECT_EQ(RuxPaceInfoGetOperatingModeChanged(&reported.seen), 1);
    EXPECT_EQ(RuxPaceInfoGetBitRateChanged(&reported.seen), 1);
    EXPECT_EQ(RuxPaceInfoGetFrameRateChanged(&reported.seen), 0);
    EXPECT_EQ(RuxPaceInfoGetWidth(&reported.seen), 1280u);
    EXPECT_EQ(RuxPaceInfoGetHeight(&reported.seen), 720u);
    EXPECT_EQ(RuxPaceInfoGetPrevWidth(&reported.seen), 640u);
    EXPECT_EQ(RuxPaceInfoGetPrevHeight(&reported.seen), 360u);
    EXPECT_EQ(RuxPaceInfoGetFrameRate(&reported.seen), 30u);
    EXPECT_EQ(RuxPaceInfoGetBitRate(&reported.seen), 1250000u);
    EXPECT_EQ(RuxPaceInfoGetMaxBitRate(&reported.seen), 0u);
    EXPECT_EQ(RuxPaceInfoGetOperatingMode(&reported.seen)->scalability, 1u);
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "\nPACE UPDATE: Resolution change to 1280 x 720 recommended."), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "\nPACE UPDATE: Number of Layers change to 2 recommended."),
              1u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "\nPACE UPDATE: bitrate range has changed to be between 1250000 bps and "
                        "4294967295 bps.\nInput minBw = 1000000 bps, maxBw = 0"),
              1u);
    EXPECT_FALSE(RuxPaceGetResolutionChanged(&pace));
    EXPECT_EQ(pace.info.bitRateChanged, 0);
    clock.AdvanceSeconds(1);
    Frame();
    EXPECT_EQ(reported.calls, 1);
}

// Full-resolution-only before the capture maximum is known, cleared after: the other two
// resolutions are real sizes, and a decision that needs the smallest offers it.
TEST_F(PaceTest, FullResolutionOnlyBeforeLadderThenCleared)
{
    RuxPaceEnable(&pace, true);
    RuxPaceSetFullResolutionOnly(&pace, true);
    EXPECT_TRUE(RuxPaceGetFullResolutionOnly(&pace));
    RuxPaceSetMaxInputParams(&pace, 1280, 720, 30);
    RuxPaceSetEncoderParams(&pace, 1280, 720, 30, 2, nullptr, false);
    Limits(3000000000u, 1000000);
    SetFlag(5, 0);  // only the last searched resolution is open
    Frame();
    EXPECT_EQ(pace.info.size.width, 1280u);  // the only one searched
    EXPECT_EQ(pace.info.resolutionChanged, 0);

    RuxPaceSetFullResolutionOnly(&pace, false);
    EXPECT_EQ(Op(1).size.width, 960u);
    EXPECT_EQ(Op(1).size.height, 540u);
    EXPECT_EQ(Op(2).size.width, 640u);
    EXPECT_EQ(Op(2).size.height, 360u);
    EXPECT_NE(Op(2).thresh[0][5], 0u);
    clock.AdvanceSeconds(6);
    Frame();
    EXPECT_EQ(pace.info.size.width, 640u);
    EXPECT_EQ(pace.info.size.height, 360u);
    EXPECT_EQ(pace.info.resolutionChanged, 1);
}

TEST_F(PaceTest, GracefulDegradationMovesTheLargestSearchedResolution)
{
    Hd();
    LogCapture log;
    RuxPaceSetGdParams(&pace, 0, 0, 2, nullptr, nullptr);  // upsample at 0: nothing
    EXPECT_EQ(pace.encoderParams.minOpIdx, 0u);
    RuxPaceSetGdParams(&pace, 0, 0, 1, nullptr, nullptr);
    EXPECT_EQ(pace.encoderParams.minOpIdx, 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "GD (Downsample)- increasing the minOpIdx to 1"), 1u);
    RuxPaceSetEncoderParams(&pace, 640, 360, 30, 2, nullptr, false);
    RuxPaceSetGdParams(&pace, 0, 0, 1, nullptr, nullptr);  // at the smallest: no log
    EXPECT_EQ(pace.encoderParams.minOpIdx, 2u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "GD (Downsample)"), 1u);
    RuxPaceSetGdParams(&pace, 0, 0, 3, nullptr, nullptr);  // other kinds: nothing
    EXPECT_EQ(pace.encoderParams.minOpIdx, 2u);
    RuxPaceSetGdParams(&pace, 0, 0, 2, nullptr, nullptr);
    EXPECT_EQ(pace.encoderParams.minOpIdx, 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "GD (Upsample)- decreasing the minOpIdx to 1"), 1u);

    // The search skips what lies above minOpIdx.
    Limits(3000000000u, 1000000);
    clock.AdvanceSeconds(6);
    Frame();
    EXPECT_EQ(Op(0).allowedSLyrs[0], 0u);
    EXPECT_EQ(pace.info.size.width, 960u);
}

void ApplyRecommendation(void* data, const RuxPaceInfo* info)
{
    RuxPaceSetEncoderParams(static_cast<RuxPace*>(data), RuxPaceInfoGetWidth(info),
                            RuxPaceInfoGetHeight(info), RuxPaceInfoGetFrameRate(info), 2,
                            RuxPaceInfoGetOperatingMode(info), false);
}

// Rate control (slot 7) sets the target bitrate, the server's limits arrive under the plug-in's
// lock (slot 24) and graceful degradation moves the ladder while frames are encoded and the
// callback applies recommendations: all through PACE's lock, taken after the plug-in's (checked
// for races and lock-order inversions under the tsan preset).
TEST_F(PaceTest, InputsFromOtherThreadsWhileFramesFlow)
{
    Hd();
    Limits(3000000000u, 1000000);
    RuxPaceSetCallbackData(&pace, &pace);
    RuxPaceSetCallback(&pace, &ApplyRecommendation);
    RuxMutex plugInLock;
    ASSERT_NE(RuxMutexConstruct(&plugInLock), nullptr);
    std::thread rateControl(
        [this]
        {
            for (uint32_t i = 0; i < 2000; ++i)
                RuxPaceSetTargetBitrate(&pace, 500000 + (i % 7) * 1000);
        });
    std::thread server(
        [this, &plugInLock]
        {
            const RuxSize none{0, 0};
            for (uint32_t i = 0; i < 500; ++i)
            {
                RuxMutexGuard guard(&plugInLock);
                RuxPaceSetServerParams(&pace, &none, &none, 0, 0, 3000000000u, 0, 900000 + i % 3,
                                       0);
                RuxPaceSetGdParams(&pace, 0, 0, 1 + i % 2, nullptr, nullptr);
            }
        });
    for (int i = 0; i < 2000; ++i)
    {
        Frame();
        if (i % 100 == 0)
            clock.AdvanceSeconds(3);
    }
    rateControl.join();
    server.join();
    RuxMutexDestruct(&plugInLock);
    EXPECT_EQ(pace.encoderParams.targetBitrate, 500000u + (1999 % 7) * 1000);
    EXPECT_EQ(pace.serverParams.BWmin, 900000u + 499 % 3);
}
}  // namespace
