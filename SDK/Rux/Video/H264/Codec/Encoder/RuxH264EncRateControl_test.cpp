// Rate control as arithmetic: tables against their defining formulas, budgets, the picture-QP
// rules and limits, the update after a picture, the macroblock QP and the setters.

#include "RuxH264EncRateControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RuxH264Encoder.h"
#include "RuxH264EncoderModule.h"
#include "RuxLogCapture.h"

namespace
{
constexpr int64_t kOne = 1 << 20;

// round(x x 2^20 / 2^20) as the budgets round Q20 products.
int32_t Share(int64_t bits, uint32_t q20)
{
    return static_cast<int32_t>((bits * q20 + (kOne / 2)) >> 20);
}

// One layer of 4 x 3 macroblocks at 1000 kbps and 30 fps, temporal mode 4, normal rate control,
// initial QP 30; its rate control constructed as layer construction does.
class RateControl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxH264EncoderInitialize());
        mbs_.resize(kMbs);
        analysis_.resize(kMbs);
        availability_.resize(kMbs);
        map_.resize(kMbs);
        RuxH264InitMbRecords(mbs_.data(), kMbs);
        RuxH264BuildMbAvailabilityMap(kWidth, kMbs / kWidth, availability_.data());
        layer_.mbs = mbs_.data();
        layer_.mbAnalysis = analysis_.data();
        layer_.mbAvailable = availability_.data();
        layer_.boundaryMap = map_.data();
        layer_.mbWidth = kWidth;
        layer_.mbHeight = kMbs / kWidth;
        layer_.numMbs = kMbs;
        layer_.tMode = 4;
        layer_.rcMethod = 1;
        layer_.initQp = layer_.pQp = 30;
        layer_.bitrate = 1000;
        layer_.rc = &rc_;
        RuxRCConstruct(&rc_, &layer_, 1, 1);
        rc_.frameRate = rc_.frameRateIn = 30;
        rc_.minQp = 0;
        rc_.maxQp = 51;
        for (auto& a : analysis_) a.cost = a.bestCost = 1000;
    }
    void TearDown() override { RuxH264EncoderUninitialize(); }

    // A picture after the first (framesCoded past the complexity start) of temporal id t at group
    // position p whose complexity equals that of the last picture of t.
    void SteadyPicture(uint32_t t, uint32_t p)
    {
        layer_.temporal_id = static_cast<uint8_t>(t);
        layer_.pictureKind = 0;
        rc_.framesCoded = 5;
        rc_.prevMbCost[t] = 1000;
        rc_.frameIdx = p;
    }

    static constexpr uint32_t kWidth = 4;
    static constexpr uint32_t kMbs = 12;
    sqLyrData layer_{};
    RuxRC rc_{};
    RuxGd gd_{};
    std::vector<RuxH264MbInfo> mbs_;
    std::vector<RuxH264MbAnalysis> analysis_;
    std::vector<uint8_t> availability_;
    std::vector<uint8_t> map_;
};

TEST(RateControlTables, EqualTheirDefiningFormulas)
{
    for (int q = 0; q < 52; ++q)
        EXPECT_EQ(g_ruxRCQstep[q], std::llround(16384.0L * std::exp2(q / 6.0L))) << q;
    for (int j = 0; j < 19; ++j)
        EXPECT_EQ(g_ruxRCLog[j], static_cast<uint64_t>(std::llround(
                                     std::log2(1.0L + std::exp2(-(j + 1.0L))) * 4294967296.0L)))
            << j;
    // Refresh level to QP steps, written out as runs: (value, repeats).
    const std::vector<std::pair<int, int>> runs = {
        {0, 1},  {1, 2},  {2, 2},  {3, 2},  {4, 2},  {5, 2},  {6, 3},  {7, 3},  {8, 3},
        {9, 3},  {10, 3}, {11, 3}, {12, 4}, {13, 4}, {14, 4}, {15, 4}, {16, 4}, {17, 4},
        {18, 4}, {19, 4}, {20, 5}, {21, 5}, {22, 5}, {23, 6}, {24, 5}, {25, 5}, {26, 5},
        {27, 5}, {28, 5}, {29, 5}, {30, 5}, {31, 5}, {32, 5}, {33, 5}, {34, 5}, {35, 5},
        {36, 5}, {37, 4}, {38, 5}, {39, 5}, {40, 5}, {41, 5}, {42, 5}, {43, 5}, {44, 5},
        {45, 5}, {46, 5}, {47, 5}, {48, 5}, {49, 5}, {50, 5}, {51, 5}};
    std::vector<int> steps;
    for (const auto& [value, repeats] : runs) steps.insert(steps.end(), repeats, value);
    ASSERT_EQ(steps.size(), g_ruxRCRefreshSteps.size());
    for (size_t n = 0; n < steps.size(); ++n) EXPECT_EQ(g_ruxRCRefreshSteps[n], steps[n]) << n;
    // And back: the smallest level whose step count reaches k.
    for (int k = 0; k < 52; ++k)
    {
        const auto first = std::find_if(steps.begin(), steps.end(), [k](int v) { return v >= k; });
        EXPECT_EQ(g_ruxRCRefreshLevel[k], first - steps.begin()) << k;
    }
    // The boundary QP follows the picture QP up to 15 and never exceeds it.
    for (int q = 0; q < 52; ++q)
    {
        EXPECT_LE(g_ruxRCBoundaryQp[q], q);
        if (q <= 15)
        {
            EXPECT_EQ(g_ruxRCBoundaryQp[q], q);
        }
        if (q > 0)
        {
            EXPECT_GE(g_ruxRCBoundaryQp[q], g_ruxRCBoundaryQp[q - 1]);
        }
    }
}

// Budgets of a group at 1000 kbps and 30 fps with the construction's shares 0.6 / 0.2 / 0.1.
TEST_F(RateControl, BudgetsByTemporalMode)
{
    const int64_t rate = 1000000;
    const uint32_t r0 = 629145, r1 = 209715, r2 = 104857;
    struct Case
    {
        uint32_t mode;
        uint8_t thin;
        bool belowTop;
        int32_t gop;
        int32_t budget[4];
    };
    const Case cases[] = {
        {1, 0, 0, static_cast<int32_t>(rate / 30), {static_cast<int32_t>(rate / 30), 0, 0, 0}},
        {2, 0, 0, 66666, {Share(66666, r0 + r2), Share(66666, r0 + r2), Share(66666, r2 + r1), 0}},
        {3,
         0,
         0,
         133333,
         {Share(133333, r0), Share(133333, r1), Share(133333, r2), Share(133333, r2)}},
        // The figures of the group of four.
        {4, 0, 0, 133333, {80000, 80000, 26667, 13333}},
        // Thin top layer: the top layer's temporal-id-3 pictures are skipped pictures of 144 bits.
        {4, 1, 0, 133045, {95706, 79827, 37195, 144}},
        // A layer below the top is budgeted as usual in thin top-layer mode.
        {4, 1, 1, 133333, {80000, 80000, 26667, 13333}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " thin " << int{c.thin});
        rc_.targetB[0] = rc_.targetB[1] = rc_.targetB[2] = rc_.targetB[3] = 0;
        gd_.effTMode = c.mode;
        rc_.thinTopLayer = c.thin;
        rc_.numLayers = c.belowTop ? 3 : 1;
        ASSERT_EQ(RuxRCCalculateTargetFrameBits_(&rc_, &gd_, 0), 0u);
        EXPECT_EQ(rc_.gopTargetB, c.gop);
        for (int t = 0; t < 4; ++t) EXPECT_EQ(rc_.targetB[t], c.budget[t]) << t;
        // Before the first coded picture the history starts at the budgets.
        for (int t = 0; t < 4; ++t) EXPECT_EQ(rc_.lastB[t], c.budget[t]) << t;
    }
    // 5 % of the rate (0.05 in Q20), rounded, is the buffer band.
    EXPECT_EQ(rc_.bufferBand, Share(rate, 52428));
    EXPECT_EQ(rc_.bufferFloor, -Share(rate, 52428));
}

TEST_F(RateControl, FirstPictureAndIdrRules)
{
    struct Case
    {
        const char* name;
        uint32_t framesCoded;
        uint32_t kind;
        int32_t initQp, lastQp;
        uint32_t minKbps;
        int32_t expected;
    };
    const Case cases[] = {
        {"first picture", 0, 3, 30, 30, 0, 30},
        {"first picture, minimum rate not below the bitrate", 0, 3, 30, 30, 1000, 34},
        {"first picture above the QP range", 0, 0, 45, 30, 0, 45},
        {"first picture never beyond 51", 0, 3, 49, 30, 1000, 51},
        {"IDR after 30", 3, 3, 30, 30, 0, 32},
        {"IDR after 30, minimum rate not below the bitrate", 3, 3, 30, 30, 1000, 34},
        {"IDR after 20", 3, 3, 30, 20, 0, 26},
        {"IDR never beyond 51", 3, 3, 30, 50, 0, 51},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        rc_.framesCoded = c.framesCoded;
        rc_.initQp = c.initQp;
        rc_.lastQp[0] = c.lastQp;
        rc_.minQp = 15;
        rc_.maxQp = 37;
        rc_.rawQp = 17;
        layer_.pictureKind = c.kind;
        layer_.temporal_id = 0;
        layer_.minNominalRate = c.minKbps;
        ASSERT_EQ(RuxRCFrameQp_(&rc_, &layer_, &gd_, 0, 0), 0u);
        EXPECT_EQ(rc_.qp, c.expected);
        // Graceful degradation still sees the model QP of the picture before.
        EXPECT_EQ(rc_.rawQp, 17);
    }
}

// The shared-buffer variant starts an IDR picture from a QP chosen by the buffer's room, 2 bands
// less the fullness, in the bands of a small picture (up to 400 macroblocks).
TEST_F(RateControl, SharedBufferIdrBase)
{
    layer_.rcMethod = rc_.rcMethod = 3;
    rc_.framesCoded = 3;
    layer_.pictureKind = 3;
    layer_.temporal_id = 0;
    const int32_t band = Share(1000000, 131072);  // 0.125 of the rate
    ASSERT_EQ(band, 125000);
    struct Case
    {
        int32_t fullness, lastQp, expected;
    };
    const Case cases[] = {
        {0, 10, 20},                 // room 250000: the finest start
        {2 * band - 10000, 10, 32},  // room 10000
        {2 * band - 5000, 10, 36},   // room 5000: the coarsest
        {0, 30, 32},                 // the last QP + 2 when that is coarser
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fullness);
        rc_.bufferB = c.fullness;
        rc_.lastQp[0] = c.lastQp;
        ASSERT_EQ(RuxRCFrameQp_(&rc_, &layer_, &gd_, 0, 0), 0u);
        EXPECT_EQ(rc_.qp, c.expected);
    }
    // A layer with a reference layer starts 2 above that layer's QP.
    sqLyrData lower{};
    RuxRC lowerRc{};
    lower.rc = &lowerRc;
    lowerRc.qp = 27;
    layer_.refLayer = &lower;
    rc_.lastQp[0] = 10;
    ASSERT_EQ(RuxRCFrameQp_(&rc_, &layer_, &gd_, 0, 0), 0u);
    EXPECT_EQ(rc_.qp, 29);
}

TEST_F(RateControl, FixedQp)
{
    layer_.rcMethod = rc_.rcMethod = 0;
    rc_.initQp = 28;
    rc_.tl2DeltaQp = 2;
    rc_.tl3DeltaQp = 5;
    // The first slice's type decides between the initial QP and the P QP.
    auto slice = std::make_unique<RuxH264EncSlice>();
    layer_.sliceList = slice.get();
    layer_.sliceListCount = 1;
    struct Case
    {
        uint8_t sliceType, t, pQp;
        int32_t expected;
    };
    const Case cases[] = {
        {2, 0, 33, 28},   // an I slice takes the initial QP
        {12, 0, 33, 28},  // and so does an EI slice
        {0, 0, 33, 33},   // P slices the fixed P QP
        {10, 0, 33, 33},  // EP slices too
        {0, 2, 33, 35},   // plus the delta of temporal id 2
        {0, 3, 33, 38},   // or of temporal id 3
        {0, 3, 48, 51},   // clipped to 51
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "slice type " << int{c.sliceType} << " t " << int{c.t});
        slice->context.sliceHeader.slice_type = c.sliceType;
        layer_.temporal_id = c.t;
        layer_.pQp = c.pQp;
        ASSERT_EQ(RuxRCFrameQp_(&rc_, &layer_, &gd_, 0, c.t == 0 ? 0 : 1), 0u);
        EXPECT_EQ(rc_.qp, c.expected);
    }
}

// The model moves the last QP by 6 log2(u sqrt(lastB / target)), rounded up: the expected moves
// come from that formula in floating point, clamped to the step limits and the ratio bounds.
TEST_F(RateControl, ModelQpAndItsLimits)
{
    struct Case
    {
        const char* name;
        uint32_t t;
        int32_t lastQp;
        double ratio;       // lastB / budget
        double complexity;  // mbCost / prevMbCost
        uint32_t tLevel;
        uint8_t sharing;
        int32_t buffer;  // in bands
        int32_t expected;
    };
    auto model = [](int32_t l, double r, double u)
    { return l + static_cast<int32_t>(std::ceil(6.0 * std::log2(u * std::sqrt(r)) - 1e-6)); };
    const Case cases[] = {
        {"steady", 0, 30, 1.0, 1.0, 0, 0, 0, 30},
        {"twice the budget", 0, 30, 2.0, 1.0, 0, 0, 0, 33},
        {"twice the budget below 28", 0, 26, 2.0, 1.0, 0, 0, 0, model(26, 2.0, 1.0)},
        {"half the budget", 0, 30, 0.5, 1.0, 0, 0, 0, 27},
        {"ratio capped at 3 at full rate", 0, 30, 10.0, 1.0, 0, 0, 0, model(30, 3.0, 1.0)},
        {"ratio capped at 5 when frames drop", 0, 30, 10.0, 1.0, 1, 0, 0, model(30, 5.0, 1.0)},
        {"step up at most 10", 0, 26, 10.0, 4.0, 0, 0, 0, 36},
        {"step up at most 6 at temporal id 3", 3, 26, 10.0, 4.0, 0, 0, 0, 32},
        {"window sharing keeps no upper limit", 0, 26, 10.0, 4.0, 0, 1, 0, model(26, 3.0, 4.0)},
        {"step down at most 2 up to 27", 0, 27, 0.01, 0.1, 0, 0, 0, 25},
        {"step down at most 5 above 27", 0, 30, 0.01, 0.1, 0, 0, 0, 25},
        {"step down at most 3 above 27 at temporal id 3", 3, 30, 0.01, 0.1, 0, 0, 0, 27},
        {"step down at most 2 in window sharing too", 0, 27, 0.01, 0.1, 0, 1, 0, 25},
        {"buffer above the band adds 3", 0, 30, 1.0, 1.0, 0, 0, 1, 33},
        {"buffer below the floor takes 1", 0, 30, 1.0, 1.0, 0, 0, -1, 29},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SteadyPicture(c.t, 0);
        rc_.lastQp[0] = c.t == 0 ? c.lastQp : 0;
        rc_.lastQp[c.t] = c.lastQp;
        rc_.qpResidual[c.t] = 0;
        rc_.atbaState = 1;
        rc_.sharingMode = c.sharing;
        gd_.tLevel = c.tLevel;
        RuxRCCalculateTargetFrameBits_(&rc_, &gd_, 0);
        // The buffer is kept just outside the band, where its correction of the budget is
        // 0.6 of it at most; the budget's ratio is set after that correction.
        rc_.bufferB = c.buffer * (rc_.bufferBand + 1);
        const double budget = rc_.targetB[c.t];
        const double corrected =
            budget - (c.buffer > 0   ? std::min<double>(rc_.bufferB, std::round(budget * 0.6))
                      : c.buffer < 0 ? std::max<double>(rc_.bufferB, -std::round(budget * 0.6))
                                     : 0.0);
        rc_.lastB[c.t] = static_cast<int32_t>(std::llround(corrected * c.ratio));
        rc_.prevMbCost[c.t] = static_cast<int32_t>(1000 / c.complexity);
        ASSERT_EQ(RuxRCFrameQp_(&rc_, &layer_, &gd_, 0, c.t == 0 ? 0 : 1), 0u);
        EXPECT_EQ(rc_.qp, c.expected);
    }
}

TEST_F(RateControl, QpRangeAndLowestTemporalId)
{
    SteadyPicture(2, 2);
    rc_.atbaState = 1;
    rc_.lastQp[2] = 30;
    rc_.lastQp[0] = 34;
    rc_.minQp = 15;
    rc_.maxQp = 37;
    RuxRCCalculateTargetFrameBits_(&rc_, &gd_, 0);
    rc_.lastB[2] = rc_.targetB[2];
    ASSERT_EQ(RuxRCFrameQp_(&rc_, &layer_, &gd_, 0, 2), 0u);
    EXPECT_EQ(rc_.rawQp, 30);
    EXPECT_EQ(rc_.qp, 34);  // never finer than the last temporal-id-0 picture
    rc_.lastQp[2] = 36;
    rc_.lastQp[0] = 20;
    rc_.maxQp = 33;
    rc_.lastB[2] = rc_.targetB[2];
    ASSERT_EQ(RuxRCFrameQp_(&rc_, &layer_, &gd_, 0, 2), 0u);
    EXPECT_EQ(rc_.rawQp, 36);
    EXPECT_EQ(rc_.qp, 33);  // maxQp
}

// Q20 ratios of pictures above 2^23 bits: (x << 40) would overflow 64 bits.
TEST_F(RateControl, LargePicturesKeepTheirRatios)
{
    SteadyPicture(0, 0);
    rc_.atbaState = 1;
    // 116.508 Mbit/s: a group of 15534400 bits and a temporal-id-0 budget of 0.6 of it, and a
    // last picture of 2^24 bits, 1.8 times that: the QP rises by 6 log2 sqrt 1.8 = 2.54, rounded
    // up.
    layer_.bitrate = 116508;
    rc_.lastQp[0] = 30;
    rc_.lastB[0] = 1 << 24;
    rc_.bufferB = 0;
    ASSERT_EQ(RuxRCFrameQp_(&rc_, &layer_, &gd_, 0, 0), 0u);
    EXPECT_EQ(rc_.currentTargetB, Share(15534400, 629145));
    const double ratio = double(1 << 24) / rc_.currentTargetB;
    EXPECT_EQ(rc_.qp, 30 + static_cast<int32_t>(std::ceil(3.0 * std::log2(ratio))));
    EXPECT_EQ(rc_.qp, 33);

    // The realised share of temporal id 0 at the end of a group: 2^24 of 2^24 / 0.6 is the
    // configured share and keeps the allocation decision; a third of that share drops it.
    struct Case
    {
        int32_t others;
        uint32_t state;
    };
    const int32_t big = 1 << 24;
    const Case cases[] = {
        {static_cast<int32_t>(big / 0.6) - big, 2},
        {3 * big, 1},
    };
    for (const Case& c : cases)
    {
        rc_.atbaState = 2;
        rc_.lastB[0] = big;
        rc_.lastB[2] = c.others / 2;
        rc_.lastB[3] = 0;
        layer_.temporal_id = 3;
        rc_.qpSum = 30 * kMbs;
        ASSERT_EQ(RuxRCUpdateFrame_(&rc_, &layer_, &gd_, 0, 3, c.others - c.others / 2, 1000, 0),
                  0u);
        EXPECT_EQ(rc_.atbaState, c.state) << c.others;
    }
}

TEST_F(RateControl, AllocationMovesOnTemporalIdZero)
{
    struct Case
    {
        const char* name;
        uint32_t state;
        uint32_t r0, maxR0;
        uint32_t expected[4];
    };
    const uint32_t r1 = 209715, r2 = 104857;
    const Case cases[] = {
        {"defaults", 0, 400000, 629145, {629145, 629145, r1, r2}},
        {"raise by 0.05", 2, 524288, 838860, {576716, 576716, r1 - 17476, r2 - 17476}},
        {"raise up to the bound", 2, 600000, 629145, {629145, 629145, r1 - 9715, r2 - 9715}},
        {"lower by 0.05", 3, 629145, 629145, {576717, 576717, r1 + 17476, r2 + 17476}},
        {"lower to 0.2", 3, 230000, 629145, {209715, 209715, r1 + 6762, r2 + 6762}},
        {"flat", 4, 629145, 629145, {262144, 262144, 262144, 262144}},
        // A configured share under 0.05 is not moved below nothing.
        {"lower a small share", 3, 31457, 629145, {0, 0, r1 + 17476, r2 + 17476}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SteadyPicture(0, 0);
        rc_.atbaOn = 1;
        rc_.atbaState = c.state;
        rc_.atbaMaxR0 = c.maxR0;
        const uint32_t defaults[4] = {629145, 629145, r1, r2};
        std::copy(std::begin(defaults), std::end(defaults), rc_.defaultRatio);
        const uint32_t start[4] = {c.r0, c.r0, r1, r2};
        std::copy(std::begin(start), std::end(start), rc_.ratio);
        ASSERT_EQ(RuxRCFrameQp_(&rc_, &layer_, &gd_, 0, 0), 0u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(rc_.ratio[i], c.expected[i]) << i;
        EXPECT_EQ(rc_.atbaState, 1u);
        EXPECT_EQ(rc_.targetB[0], Share(rc_.gopTargetB, c.expected[0]));
    }
}

TEST_F(RateControl, AverageQpLineEverySixtyPictures)
{
    LogCapture log("info");
    // Temporal ids 0, 3, 2, 3 in turn; temporal id 0 alternates 30 and 31 over 15 pictures,
    // temporal id 2 is 40 throughout, temporal id 3 alternates 20 and 21 over 30 pictures (20.5
    // rounds to 21).
    const uint32_t ids[4] = {0, 3, 2, 3};
    for (int i = 0; i < 60; ++i)
    {
        const uint32_t t = ids[i % 4];
        rc_.qp = t == 0 ? 30 + (i / 4) % 2 : t == 2 ? 40 : 20 + (i / 2) % 2;
        ASSERT_EQ(RuxRCGetFrameQP(&rc_, 1, t), 0u);
        if (i == 58)
        {
            EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Average QP"), 0u);
        }
    }
    // 15 pictures of temporal id 0: 8 x 30 + 7 x 31 = 457, (457 + 7) / 15 = 30.
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "SL[1] Average QP for interval of 60 frames TL[0] = 30, TL[1] = 0, TL[2] = "
                        "40, TL[3] = 21"),
              1u);
    EXPECT_EQ(rc_.qpStatFrames, 0);
    rc_.tMode = 0;
    for (int i = 0; i < 60; ++i)
    {
        rc_.qp = 25;
        RuxRCGetFrameQP(&rc_, 0, 0);
    }
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "SL[0] Average QP for interval of 60 frames = 25"), 1u);
}

TEST_F(RateControl, UpdateAfterAPicture)
{
    SteadyPicture(0, 0);
    rc_.framesCoded = 7;
    RuxRCCalculateTargetFrameBits_(&rc_, &gd_, 0);
    rc_.qpSum = 12 * 30 + 6;  // average 30.5 rounds to 31
    rc_.mbCost = 900;
    ASSERT_EQ(RuxRCUpdateFrame_(&rc_, &layer_, &gd_, 0, 0, 90000, 80000, 1000), 0u);
    EXPECT_EQ(rc_.lastQp[0], 31);
    EXPECT_EQ(rc_.lastB[0], 91000);
    EXPECT_EQ(rc_.prevMbCost[0], 900);
    EXPECT_EQ(rc_.bufferB, 91000 - 80000);
    EXPECT_EQ(rc_.framesCoded, 8u);
    ASSERT_EQ(RuxRCUpdateFrame_(&rc_, &layer_, &gd_, 0, 0, 90000, 80000, 1000), 0u);
    EXPECT_EQ(rc_.framesCoded, 8u);  // held at 8
    // The buffer stays within the floor (less 1 %) and twice the band.
    ASSERT_EQ(RuxRCUpdateFrame_(&rc_, &layer_, &gd_, 0, 0, 10000000, 80000, 0), 0u);
    EXPECT_EQ(rc_.bufferB, 2 * rc_.bufferBand);
    ASSERT_EQ(RuxRCUpdateFrame_(&rc_, &layer_, &gd_, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(rc_.lastB[0], 10);  // an empty picture counts 10 bits
    for (int i = 0; i < 10; ++i) RuxRCUpdateFrame_(&rc_, &layer_, &gd_, 0, 0, 0, 1, 0);
    EXPECT_EQ(rc_.bufferB, rc_.bufferFloor + rc_.bufferFloor / 100);
    // An unsupported method changes nothing.
    rc_.rcMethod = 4;
    const int32_t buffer = rc_.bufferB;
    EXPECT_EQ(RuxRCUpdateFrame_(&rc_, &layer_, &gd_, 0, 1, 5000, 5000, 0), 38u);
    EXPECT_EQ(rc_.bufferB, buffer);
    EXPECT_EQ(rc_.frameIdx, 0u);
    rc_.tMode = 5;
    rc_.qp = 33;
    EXPECT_EQ(RuxRCFrameQp_(&rc_, &layer_, &gd_, 0, 0), 37u);
    EXPECT_EQ(rc_.qp, 33);
}

// The long-term QP of the top layer's temporal-id-0 pictures moves the pre-filter level, one step
// at a time; a fixed-QP layer moves neither it, the buffer nor the picture count.
TEST_F(RateControl, PreFilterLevelAndFixedQpLayers)
{
    LogCapture log("info");
    SteadyPicture(0, 0);
    rc_.framesCoded = 1;
    rc_.spatialFilterMode = 1;
    rc_.rawQp = 51;
    rc_.qpSum = 51 * kMbs;
    int pictures = 0;
    while (rc_.spatialFilterLevel == 0 && pictures < 100)
    {
        RuxRCUpdateFrame_(&rc_, &layer_, &gd_, 0, 0, 50000, 40000, 0);
        ++pictures;
    }
    // The average climbs from 27 by (51 - q) / 256 per picture: past 32 after about 52 pictures.
    double q = 27.0;
    int expected = 0;
    while (std::floor(q) <= 32.0)
    {
        q = (q * 255 + 51) / 256;
        ++expected;
    }
    EXPECT_NEAR(pictures, expected, 1);
    EXPECT_EQ(rc_.spatialFilterLevel, 1u);
    EXPECT_EQ(rc_.longTermQp, 31744);
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO,
                  "Long-term average QP = 31, increasing spatial filtering filtering level 1"),
        1u);

    rc_.rcMethod = 0;
    rc_.longTermQp = 50 << 10;
    const int32_t buffer = rc_.bufferB;
    const uint32_t frames = rc_.framesCoded;
    for (int i = 0; i < 5; ++i) RuxRCUpdateFrame_(&rc_, &layer_, &gd_, 0, 0, 900000, 1, 0);
    EXPECT_EQ(rc_.spatialFilterLevel, 1u);
    EXPECT_EQ(rc_.bufferB, buffer);
    EXPECT_EQ(rc_.framesCoded, frames);
}

TEST_F(RateControl, AtbaBoundSetter)
{
    struct Case
    {
        uint32_t percent, status, stored;
    };
    const Case cases[] = {
        {60, 0, 629145},  // the construction's value
        {80, 0, 838860},
        {81, 1, 838860},  // refused: the bound of 80 stays
        {0, 0, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(RuxRCSetAtbaMaxR0_(&rc_, c.percent), c.status) << c.percent;
        EXPECT_EQ(rc_.atbaMaxR0, c.stored) << c.percent;
        if (c.status == 0)
        {
            EXPECT_EQ(c.stored, (uint64_t{c.percent} << 20) / 100);
        }
    }
    RuxRCSetThinTopLayer_(&rc_, 1);
    EXPECT_EQ(rc_.thinTopLayer, 1);
}

// Macroblock QPs of the base layer: the background refresh and the boundary rule, the finer wins.
TEST_F(RateControl, MacroblockQp)
{
    layer_.backgroundRefresh = {1, 25, 1};
    layer_.subjective = {100, 16, 1};
    layer_.temporal_id = 0;
    layer_.pictureCount = 4;
    rc_.qp = 36;
    rc_.maxQp = 37;
    rc_.bufferB = 0;
    rc_.currentTargetB = 50000;
    struct Case
    {
        const char* name;
        uint32_t p;
        uint8_t kind;
        int32_t counter;
        uint8_t boundary;
        uint32_t delta;
        uint32_t expected;
        int32_t counterAfter;
    };
    const Case cases[] = {
        {"nothing applies", 0, 0, 0, 0, 100, 36, 0},
        // Level 10 decays to 9 (5 QP steps below maxQp 37 either way): QP 32, and the level of
        // 5 steps is 9.
        {"static background", 0, 0, 10, 0, 100, 32, 9},
        {"static background, negative count", 0, 0, -10, 0, 100, 32, -9},
        {"refresh only at a group start", 1, 0, 10, 0, 100, 36, 10},
        {"boundary by the table", 0, 0, 0, 1, 100, 32, 0},
        {"boundary by a delta", 0, 0, 0, 1, 6, 30, 0},
        {"the finer of the two", 0, 0, 10, 1, 6, 30, 9},
        {"an IDR picture clears the count and has no boundary", 0, 3, 10, 1, 6, 32, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        rc_.frameIdx = c.p;
        layer_.pictureKind = c.kind;
        layer_.subjective.deltaQp = c.delta;
        analysis_[5].refreshCounter = c.counter;
        map_[5] = c.boundary;
        EXPECT_EQ(RuxRCMbQp_(&rc_, &layer_, 5, &mbs_[5], &analysis_[5]), c.expected);
        EXPECT_EQ(analysis_[5].refreshCounter, c.counterAfter);
    }
    rc_.rcMethod = 0;
    analysis_[5].refreshCounter = 10;
    EXPECT_EQ(RuxRCMbQp_(&rc_, &layer_, 5, &mbs_[5], &analysis_[5]), 36u);
}

// Neighbours facing each other across an edge (ITU-T H.264 6.4.3 block order).
TEST_F(RateControl, BoundaryFlags)
{
    auto setMv = [this](uint32_t m, int16_t x, int16_t y, uint8_t type = RUX_H264_MB_INTER)
    {
        mbs_[m].mbType = type;
        for (auto& v : mbs_[m].mv)
        {
            v[0] = x;
            v[1] = y;
        }
    };
    layer_.subjective = {100, 16, 1};
    struct Case
    {
        const char* name;
        int16_t leftX;
        uint8_t leftType;
        uint8_t expected;
    };
    const Case cases[] = {
        {"a still neighbour far apart", 0, RUX_H264_MB_INTER, 1},
        {"neighbours moving together", 64, RUX_H264_MB_INTER, 0},
        {"an intra neighbour is not present", 0, RUX_H264_MB_I_16X16, 0},
    };
    // Macroblock 5 (row 1, column 1) moves by (64, 0); everything else is intra unless set.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RuxH264InitMbRecords(mbs_.data(), kMbs);
        setMv(5, 64, 0);
        setMv(4, c.leftX, 0, c.leftType);
        EXPECT_EQ(RuxRCBoundaryFlag_(&layer_, 5), c.expected);
    }
    // Directional rule: a macroblock whose own left half moves right of its right half converges.
    RuxH264InitMbRecords(mbs_.data(), kMbs);
    setMv(5, 0, 0);
    mbs_[5].mv[1][0] = 40;
    layer_.intraRefreshOn = 1;
    layer_.subjective.threshold = 8;
    EXPECT_EQ(RuxRCBoundaryFlag_(&layer_, 5), 1);
    mbs_[5].mv[1][0] = 8;
    EXPECT_EQ(RuxRCBoundaryFlag_(&layer_, 5), 0);

    // The map of the base layer is rebuilt at group starts, all zeros for the first picture or
    // without the delta.
    layer_.intraRefreshOn = 0;
    layer_.subjective.threshold = 16;
    RuxH264InitMbRecords(mbs_.data(), kMbs);
    setMv(5, 64, 0);
    setMv(4, 0, 0);
    struct MapCase
    {
        uint32_t pictureCount, delta;
        uint8_t expected;
    };
    for (const MapCase& c : {MapCase{0, 100, 0}, MapCase{3, 0, 0}, MapCase{3, 100, 1}})
    {
        layer_.pictureCount = c.pictureCount;
        layer_.subjective.deltaQp = c.delta;
        map_[5] = 7;
        layer_.temporal_id = 0;
        rc_.qpSum = 30 * kMbs;
        ASSERT_EQ(RuxRCUpdateFrame_(&rc_, &layer_, &gd_, 0, 0, 1000, 1000, 0), 0u);
        EXPECT_EQ(map_[5], c.expected) << c.pictureCount << " " << c.delta;
    }
}

// A slice task reads no neighbour outside its own macroblock range: another task may be writing
// it at that moment, so it counts as absent, like an intra neighbour.
TEST_F(RateControl, BoundaryFlagsReadOnlyTheTasksRange)
{
    auto setMv = [this](uint32_t m, int16_t x)
    {
        mbs_[m].mbType = RUX_H264_MB_INTER;
        for (auto& v : mbs_[m].mv)
        {
            v[0] = x;
            v[1] = 0;
        }
    };
    layer_.subjective = {100, 16, 1};
    struct Case
    {
        const char* name;
        uint32_t stillNeighbour;  // of macroblock 5 (row 1, column 1), which moves by (64, 0)
        RuxRCMbRange range;
        uint8_t expected;
    };
    const Case cases[] = {
        {"right, whole picture", 6, {}, 1},
        {"right, the task ends at 5", 6, {0, 5}, 0},
        {"right, the task ends at the row's end", 6, {4, 7}, 1},
        {"below, the task ends with the row", 9, {4, 7}, 0},
        {"below, inside", 9, {4, 11}, 1},
        {"left, inside", 4, {4, 11}, 1},
        {"top, the task starts at row 1", 1, {4, 11}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RuxH264InitMbRecords(mbs_.data(), kMbs);
        setMv(5, 64);
        setMv(c.stillNeighbour, 0);
        EXPECT_EQ(RuxRCBoundaryFlag_(&layer_, 5, c.range), c.expected);
    }

    // The directional rule: pushed together from the left and the right.
    RuxH264InitMbRecords(mbs_.data(), kMbs);
    setMv(5, 0);
    setMv(4, 40);
    setMv(6, -40);
    layer_.intraRefreshOn = 1;
    layer_.subjective.threshold = 8;
    EXPECT_EQ(RuxRCBoundaryFlag_(&layer_, 5, {0, 11}), 1);
    EXPECT_EQ(RuxRCBoundaryFlag_(&layer_, 5, {0, 5}), 0);

    // Through the macroblock QP of an enhancement layer: the boundary QP of the table (36 -> 32)
    // only when the still neighbour is the task's own.
    layer_.intraRefreshOn = 0;
    layer_.subjective.threshold = 16;
    layer_.refLayer = &layer_;
    layer_.pictureKind = 0;
    rc_.qp = 36;
    rc_.frameIdx = 0;
    RuxH264InitMbRecords(mbs_.data(), kMbs);
    setMv(5, 64);
    setMv(6, 0);
    EXPECT_EQ(RuxRCMbQp_(&rc_, &layer_, 5, &mbs_[5], &analysis_[5], {0, 11}), 32u);
    EXPECT_EQ(map_[5], 1);
    EXPECT_EQ(RuxRCMbQp_(&rc_, &layer_, 5, &mbs_[5], &analysis_[5], {0, 5}), 36u);
    EXPECT_EQ(map_[5], 0);
}

// The slice tasks advance the shared refresh phase at once: each advance is atomic and wraps after
// the period, so every count of advances leaves it at that count modulo period + 1.
TEST_F(RateControl, RefreshPhaseAdvancesAtomicallyWithinItsPeriod)
{
    layer_.backgroundRefresh = {1, 25, 1};
    layer_.subjective.enable = 0;
    rc_.frameIdx = 0;
    rc_.qp = 30;
    constexpr int kThreads = 4;
    constexpr int kCalls = 1000;
    std::vector<std::thread> threads;
    std::vector<RuxH264MbAnalysis> records(kThreads);
    std::atomic<bool> outside{false};
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(
            [&, i]
            {
                for (int n = 0; n < kCalls; ++n)
                {
                    RuxRCMbQp_(&rc_, &layer_, 0, &mbs_[0], &records[i]);
                    const int32_t phase = rc_.refreshPhase.load();
                    if (phase < 0 || phase > rc_.refreshPeriod)
                        outside = true;
                }
            });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(outside);
    EXPECT_EQ(rc_.refreshPhase.load(), kThreads * kCalls % (rc_.refreshPeriod + 1));
}
}  // namespace
