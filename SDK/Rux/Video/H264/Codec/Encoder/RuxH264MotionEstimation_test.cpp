/*
 * Checks the helpers of the motion estimation one at a time: bit counts and lambda, slice setup,
 * SAD kernels, block pointers, candidate costs, the candidate list and the choice of the start
 * point. The tests are largely table driven: a row holds the inputs and the outcome, and costs are
 * worked out from SadAt, PlainSad or WrittenSeBits rather than from the code under test. They
 * share the fixture's pictures, macroblocks, limits and context, so kernels are installed and a
 * block is positioned before anything is measured. Flat, random or planted picture content is used
 * where the winner has to be known beforehand.
 */
#include "RuxH264MotionEstimation.h"

#include "RuxH264MotionEstimationFixture.h"
#include "RuxVideoCommonBlockMetrics.h"

using namespace RuxH264MeTesting;

namespace
{

class H264MotionEstimation : public H264MotionEstimationFixture
{
};

TEST(H264MotionCostTables, BitsAreSeCodeLengthsAndLambdaFollowsQp)
{
    // Covers both signs up to the largest difference, so a wrong sign rule or a wrong value at
    // either end shows up here.
    for (int32_t d = -kRuxMEMaxMvd; d <= kRuxMEMaxMvd; ++d)
        ASSERT_EQ(RuxMEBits(d), WrittenSeBits(d)) << d;
    // Fixed values that do not depend on WrittenSeBits. The code maps d > 0 to 2d - 1 and the rest
    // to -2d, and spends 2 * floor(log2(code + 1)) + 1 bits: 4 maps to 7, and 8 = 2^3 gives 7
    // bits; 1535 maps to 3069, and 3070 lies between 2^11 and 2^12, which gives 23.
    const struct
    {
        int32_t d;
        uint32_t bits;
    } named[] = {{0, 1}, {1, 3}, {-1, 3}, {2, 5}, {3, 5}, {4, 7}, {1535, 23}, {-1535, 23}};
    for (const auto& row : named) EXPECT_EQ(RuxMEBits(row.d), row.bits) << row.d;

    // QP ranges and their lambda.
    const struct
    {
        uint32_t firstQp, lastQp;
        int32_t lambda;
    } ranges[] = {{0, 17, 1},   {18, 21, 2},  {22, 23, 3},  {24, 25, 4},  {26, 27, 5},
                  {28, 29, 6},  {30, 30, 7},  {31, 32, 8},  {33, 33, 9},  {34, 34, 10},
                  {35, 35, 12}, {36, 36, 14}, {37, 37, 15}, {38, 38, 16}, {39, 39, 17},
                  {40, 40, 20}, {41, 41, 23}, {42, 42, 27}, {43, 43, 30}, {44, 44, 33},
                  {45, 45, 36}, {46, 46, 39}, {47, 47, 43}, {48, 48, 47}, {49, 49, 50},
                  {50, 50, 54}, {51, 51, 58}};
    // Counts the QPs visited, so that a gap in the ranges cannot go unnoticed: QP 0 to 51 makes
    // 52.
    uint32_t covered = 0;
    for (const auto& range : ranges)
        for (uint32_t qp = range.firstQp; qp <= range.lastQp; ++qp, ++covered)
            EXPECT_EQ(RuxMELambdaTable[qp], range.lambda) << qp;
    EXPECT_EQ(covered, 52u);
}

TEST_F(H264MotionEstimation, SetupFollowsAccuracyRangeAndPictures)
{
    // The round limit is half the sum of both ranges, rounded up: (0 + 1 + 1) >> 1 = 1 and (3 + 0
    // + 1) >> 1 = 2. Accuracy 2 enables half and quarter samples, 1 half samples only, 0 neither,
    // and two zero ranges switch both off whatever the accuracy.
    const struct
    {
        uint32_t accuracy, rangeX, rangeY;
        uint32_t half, quarter, rounds;
    } rows[] = {
        {2, 0, 0, 0, 0, 0},    // no range: no refinement at all
        {2, 16, 8, 1, 1, 12},  // (16 + 8 + 1) >> 1
        {1, 16, 8, 1, 0, 12}, {0, 4, 4, 0, 0, 4}, {2, 0, 1, 1, 1, 1}, {1, 3, 0, 1, 0, 2},
    };
    for (const auto& row : rows)
    {
        layer_.meMethod = 1;
        layer_.meSearch.meAccuracy = row.accuracy;
        layer_.meSearch.searchRangeX = row.rangeX;
        layer_.meSearch.searchRangeY = row.rangeY;
        // The same context is set up again for each row, so a flag left over from the row before
        // fails the next one: the third row needs quarter samples off after the second had them
        // on.
        RuxMESetupSlice_(&layer_, &context_);
        EXPECT_EQ(context_.halfPelEnabled, row.half) << row.accuracy << " " << row.rangeX;
        EXPECT_EQ(context_.quarterPelEnabled, row.quarter) << row.accuracy << " " << row.rangeX;
        EXPECT_EQ(context_.maxDiamondRounds, row.rounds) << row.rangeX << "," << row.rangeY;
        EXPECT_EQ(context_.searchRangeX, static_cast<int32_t>(row.rangeX));
        EXPECT_EQ(context_.searchRangeY, static_cast<int32_t>(row.rangeY));
    }
    EXPECT_EQ(context_.curPitch, source_.lumaPitch);
    // Without a frame list (an intra picture) the reference pitch stays unset.
    EXPECT_EQ(context_.refPitch, 0u);

    RuxFrameList frames{};
    frames.refPicList0[0] = &reference_;
    frames.numRefPicList0 = 1;
    layer_.frameList = &frames;
    RuxMESetupSlice_(&layer_, &context_);
    EXPECT_EQ(context_.refPitch, reference_.lumaPitch);
    // The list entry still points to a picture; the count of zero alone must bring the pitch back
    // to 0 from the value the previous setup left.
    frames.numRefPicList0 = 0;
    RuxMESetupSlice_(&layer_, &context_);
    EXPECT_EQ(context_.refPitch, 0u);
}

TEST_F(H264MotionEstimation, KernelTableBindsTheVideoSadFormsForEveryMethod)
{
    // The slot order is the kernel index used throughout these tests: 0 is 16x16, 3 is 8x8, 6 is
    // 4x4.
    const RuxMESadFn expected[7] = {RuxVideoCommonSad16x16Sse2, RuxVideoCommonSad16x8Sse2,
                                    RuxVideoCommonSad8x16Sse2,  RuxVideoCommonSad8x8Sse,
                                    RuxVideoCommonSad8x4Sse,    RuxVideoCommonSad4x8Sse,
                                    RuxVideoCommonSad4x4Sse};
    for (uint32_t method = 0; method <= 2; ++method)
    {
        RuxMEInstallKernels_(&context_, method);
        for (uint32_t k = 0; k < 7; ++k)
            EXPECT_EQ(context_.kernels.sad[k], expected[k]) << method << " " << k;
    }
    // Each slot measures its own shape: compared with a plain SAD at several blocks.
    for (uint32_t k = 0; k < 7; ++k)
        for (uint32_t offset : {0u, 4u, 8u})
        {
            // An offset at which the shape would leave the macroblock falls back to 0: a 16 wide
            // block stays at 0 throughout, while an 8 wide one is measured at 0, 4 and 8, since 8
            // + 8 still fits.
            const uint32_t x = offset + kShapes[k][0] > 16 ? 0 : offset;
            const uint32_t y = offset + kShapes[k][1] > 16 ? 0 : offset;
            Position(4, x, y);
            EXPECT_EQ(context_.kernels.sad[k](context_.curBlock, context_.curPitch,
                                              context_.refBlock[0], context_.refPitch),
                      SadAt(4, x, y, k, 0, 0))
                << k;
        }
}

TEST_F(H264MotionEstimation, BlockPointersPointIntoEveryPlaneAtTheBlock)
{
    // Macroblock 5 is column 2 of row 1 in a picture three macroblocks wide, which puts 32 columns
    // and 16 rows before the block's own (12, 4).
    RuxMESetCurrentBlock_(&context_, &layer_, &mbs_[5], 12, 4);
    EXPECT_EQ(context_.curBlock, source_.lumaStart + 16 * 2 + 12 + (16 + 4) * source_.lumaPitch);
    EXPECT_EQ(context_.curPitch, source_.lumaPitch);
    RuxMESetReferenceBlock_(&context_, refList_, &mbs_[5], 0, 12, 4);
    // Worked out with the reference pitch, apart from the source address above, because the two
    // pictures need not share one. The same offset has to hold for the full-sample plane and the
    // three half-sample planes.
    const size_t offset = 16 * 2 + 12 + (16 + 4) * reference_.lumaPitch;
    EXPECT_EQ(context_.refPitch, reference_.lumaPitch);
    EXPECT_EQ(context_.refBlock[0], reference_.lumaStart + offset);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(context_.refBlock[i + 1], reference_.halfPelStart[i] + offset);
}

TEST_F(H264MotionEstimation, IntegerCandidateCostsSadPlusLambdaBitsAndKeepsTheFirstOfEqual)
{
    RuxMEInstallKernels_(&context_, 1);
    const int16_t pmv[2] = {-6, 9};
    const int32_t lambda = 7;
    const struct
    {
        uint32_t kernel, x, y;
        int32_t ix, iy;
    } rows[] = {{0, 0, 0, 2, -3}, {1, 0, 8, -1, 0},  {2, 8, 0, 0, 5}, {3, 8, 8, -4, -4},
                {4, 0, 12, 3, 1}, {5, 12, 0, 1, -2}, {6, 4, 4, -7, 6}};
    for (const auto& row : rows)
    {
        Position(4, row.x, row.y);
        // Candidates are in whole samples and the predictor in quarter samples, hence the factor
        // 4. In the first row (8, -12) differs from (-6, 9) by (14, -21), which takes 9 + 11 bits,
        // so lambda 7 adds 140 to the SAD.
        const uint32_t expected =
            SadAt(4, row.x, row.y, row.kernel, row.ix, row.iy) +
            lambda * (WrittenSeBits(4 * row.ix - pmv[0]) + WrittenSeBits(4 * row.iy - pmv[1]));
        // The largest value lets the first candidate pass both comparisons, the one on the vector
        // bits alone and the one on the full cost.
        uint32_t best = UINT32_MAX;
        int16_t mv[2] = {99, 99};
        EXPECT_EQ(RuxMEEvaluateIntCandidate_(&context_, &best, row.kernel, pmv, row.ix, row.iy, mv,
                                             lambda),
                  1u);
        EXPECT_EQ(best, expected) << row.kernel;
        EXPECT_EQ(mv[0], row.ix);
        EXPECT_EQ(mv[1], row.iy);
        // The same cost again does not replace it.
        mv[0] = 99;
        // mv[0] now holds a value no row uses, so an accepted tie would show in the vector as well
        // as in the return value.
        EXPECT_EQ(RuxMEEvaluateIntCandidate_(&context_, &best, row.kernel, pmv, row.ix, row.iy, mv,
                                             lambda),
                  0u);
        EXPECT_EQ(best, expected);
        EXPECT_EQ(mv[0], 99);
    }
    // Flat pictures: (1, 0) and (-1, 0) cost the same against pmv (0, 0); the first stays.
    FillFlat(100, 90);
    Position(4, 0, 0);
    const int16_t zero[2] = {0, 0};
    uint32_t best = UINT32_MAX;
    int16_t mv[2] = {};
    EXPECT_EQ(RuxMEEvaluateIntCandidate_(&context_, &best, 0, zero, 1, 0, mv, 3), 1u);
    // 256 samples that differ by 10 give 2560. A difference of 4 quarter samples takes 7 bits, as
    // does -4, and the zero vertical one takes 1.
    EXPECT_EQ(best, 2560u + 3 * (7 + 1));
    EXPECT_EQ(RuxMEEvaluateIntCandidate_(&context_, &best, 0, zero, -1, 0, mv, 3), 0u);
    EXPECT_EQ(mv[0], 1);
    EXPECT_EQ(mv[1], 0);
}

TEST_F(H264MotionEstimation, HalfGridCostReadsThePlaneOfTheHalfBits)
{
    RuxMEInstallKernels_(&context_, 1);
    const ptrdiff_t pitch = reference_.lumaPitch;
    // The last four vectors carry quarter bits that must be ignored. (5, -3) reads the full-sample
    // plane at (1, -1), because 5 >> 1 = 2 and -3 >> 1 = -2 are both even; (-7, -5) reads the
    // vertical half samples at whole offset (-2, -2).
    const int32_t vectors[][2] = {{0, 0},   {2, 0},  {0, 2},  {2, 2}, {-2, 0},  {0, -2},
                                  {-2, -2}, {6, 10}, {5, -3}, {7, 7}, {-7, -5}, {-9, 14}};
    for (uint32_t kernel : {0u, 3u, 6u})
        for (const auto& v : vectors)
        {
            Position(4, 4, 4);
            // The standard's samples at the vector with its quarter bits dropped.
            uint8_t expected[256];
            const uint8_t* at = ReferenceBlock(4, 4, 4, 0, 0);
            // Rows of the expected block are 16 apart whatever the shape, to match the pitch
            // handed to PlainSad below.
            for (uint32_t r = 0; r < kShapes[kernel][1]; ++r)
                for (uint32_t c = 0; c < kShapes[kernel][0]; ++c)
                    expected[r * 16 + c] =
                        HalfSample(at + c + r * pitch, pitch, v[0] >> 1, v[1] >> 1);
            EXPECT_EQ(RuxMEHalfGridCost_(&context_, v[0], v[1], kernel),
                      PlainSad(SourceBlock(4, 4, 4), source_.lumaPitch, expected, 16,
                               kShapes[kernel][0], kShapes[kernel][1]))
                << kernel << ": " << v[0] << "," << v[1];
        }
}

TEST_F(H264MotionEstimation, CandidatesAreClampedRoundedDownAndListedOnce)
{
    // These limits belong to column 1 and row 2, the position every call below passes; exchanging
    // the two indices would miss them.
    limitX_[1][0] = -8;
    limitX_[1][1] = 12;
    limitY_[2][0] = -20;
    limitY_[2][1] = 20;
    const int16_t pmv[2] = {5, -7};
    // The list is not cleared between rows, so their order matters: (-3, -2) is refused because
    // the first row stored (-1, -1), and (7, 1) because (6, 3) stored (1, 0).
    const struct
    {
        int16_t candidate[2];
        bool added;
        int16_t whole[2];
    } rows[] = {
        {{-1, -1}, true, {-1, -1}},  // rounds towards minus infinity
        {{0, 0}, false, {}},         // the zero vector is always tried
        {{5, -7}, false, {}},        // so is the predicted vector
        {{40, -40}, true, {3, -5}},  // clamped to the column's and the row's bounds
        {{-3, -2}, false, {}},       // (-1, -1) again
        {{6, 3}, true, {1, 0}},      //
        {{7, 1}, false, {}},         // (1, 0) again
        {{-9, 20}, true, {-2, 5}},   // -9 clamped to -8
    };
    RuxMEClearCandidates_(&context_);
    int32_t expectedCount = 0;
    for (const auto& row : rows)
    {
        RuxMEAddCandidate_(&context_, &layer_, pmv, row.candidate, 1, 2);
        if (row.added)
        {
            // Ends the test before the next two lines read an entry that was not added.
            ASSERT_EQ(context_.numCandidates, expectedCount + 1)
                << row.candidate[0] << "," << row.candidate[1];
            EXPECT_EQ(context_.candidates[expectedCount][0], row.whole[0]);
            EXPECT_EQ(context_.candidates[expectedCount][1], row.whole[1]);
            ++expectedCount;
        }
        EXPECT_EQ(context_.numCandidates, expectedCount)
            << row.candidate[0] << "," << row.candidate[1];
    }
    RuxMEClearCandidates_(&context_);
    EXPECT_EQ(context_.numCandidates, 0);
}

TEST_F(H264MotionEstimation, AFullCandidateListTakesNoEleventhEntry)
{
    const int16_t pmv[2] = {0, 0};
    RuxMEClearCandidates_(&context_);
    for (int16_t i = 1; i <= 12; ++i)
    {
        // In whole samples these are (i, -i): twelve different vectors, none of them zero or equal
        // to pmv, so only the length of the list can turn one away.
        const int16_t candidate[2] = {static_cast<int16_t>(4 * i), static_cast<int16_t>(-4 * i)};
        RuxMEAddCandidate_(&context_, &layer_, pmv, candidate, 1, 1);
    }
    ASSERT_EQ(context_.numCandidates, 10);
    // The first ten stay in order of arrival; the two late ones replace nothing.
    for (int16_t i = 0; i < 10; ++i)
    {
        EXPECT_EQ(context_.candidates[i][0], i + 1);
        EXPECT_EQ(context_.candidates[i][1], -(i + 1));
    }
}

TEST_F(H264MotionEstimation, NeighbourCandidateTakesTheFirstUsableMaskBit)
{
    // Every block of every neighbour a vector of its own: (4 * (10 m + b), -4 b) quarter samples.
    for (uint32_t m = 0; m < kWidthMbs * kHeightMbs; ++m)
        for (uint32_t b = 0; b < 16; ++b)
        {
            // The vertical part gives b and the horizontal part then gives m, so a candidate
            // identifies its source: block 5 of macroblock 3 becomes (35, -5) in whole samples.
            // The horizontal part alone would not do, as 10 * 3 + 10 and 10 * 4 + 0 are both 40.
            mbs_[m].mv[b][0] = static_cast<int16_t>(4 * (10 * m + b));
            mbs_[m].mv[b][1] = static_cast<int16_t>(-4 * static_cast<int32_t>(b));
        }
    // A layer below of 2x2 macroblocks: macroblock (1, 1) here sits on its macroblock 0.
    RuxH264MbInfo lowerMbs[4] = {};
    sqLyrData lower{};
    lower.mbs = lowerMbs;
    lower.mbWidth = 2;
    lower.mbHeight = 2;

    enum Lower
    {
        kNone,
        kIntra,
        kInter
    };
    // Bits 0 and 1 stand for the left macroblock 3, bits 2 and 3 for the right one 5, bits 4 and 5
    // for the upper one 1, bits 6 and 7 for the lower one 7, and the lowest usable bit wins. Over
    // an intra macroblock of the layer below, the right and lower neighbours are not usable: 0x14
    // then passes over bit 2 and takes bit 4, and 0xcc finds nothing.
    const struct
    {
        uint32_t mask;
        Lower below;
        uint32_t mb, block;  // the neighbour chosen; mb 99: none
    } rows[] = {
        {0x01, kNone, 3, 5},  {0x02, kNone, 3, 13},  {0x03, kNone, 3, 5},   {0x04, kNone, 5, 0},
        {0x08, kNone, 5, 8},  {0x10, kNone, 1, 10},  {0x20, kNone, 1, 14},  {0x40, kNone, 7, 0},
        {0x80, kNone, 7, 4},  {0x04, kIntra, 99, 0}, {0x14, kIntra, 1, 10}, {0xcc, kIntra, 99, 0},
        {0x04, kInter, 5, 0}, {0xc0, kInter, 7, 0},  {0x30, kInter, 1, 10}, {0x00, kNone, 99, 0},
    };
    for (const auto& row : rows)
    {
        // Without a layer below there is no co-located type to ask, and the rows expect the right
        // and lower neighbours to be usable.
        layer_.refLayer = row.below == kNone ? nullptr : &lower;
        // Only the co-located macroblock decides; the others say the opposite.
        for (uint32_t i = 0; i < 4; ++i)
            lowerMbs[i].mbType = (row.below == kInter) == (i == 0) ? RUX_H264_MB_INTER : 2;
        slice_->context.mbX = 1;
        slice_->context.mbY = 1;
        // The planted vectors are multiples of 4, so (1, 1) equals none of them and no row loses
        // its candidate to the check against the predictor.
        context_.pmv16x16[0] = 1;
        context_.pmv16x16[1] = 1;
        RuxMEClearCandidates_(&context_);
        const uint32_t chosen =
            RuxMEAddNeighbourCandidate_(&context_, &layer_, slice_.get(), &mbs_[4], row.mask);
        if (row.mb == 99)
        {
            EXPECT_EQ(chosen, 0u) << std::hex << row.mask;
            EXPECT_EQ(context_.numCandidates, 0);
            continue;
        }
        EXPECT_EQ(chosen, 1u) << std::hex << row.mask;
        ASSERT_EQ(context_.numCandidates, 1) << std::hex << row.mask;
        EXPECT_EQ(context_.candidates[0][0], static_cast<int16_t>(10 * row.mb + row.block))
            << std::hex << row.mask;
        EXPECT_EQ(context_.candidates[0][1], -static_cast<int16_t>(row.block));
    }
    // A neighbour whose vector is the 16x16 prediction is chosen but adds nothing.
    layer_.refLayer = nullptr;
    // The return value tells that a neighbour was chosen, not that the list grew: (140, -20) now
    // equals the predictor, so the answer is 1 with no entry.
    context_.pmv16x16[0] = mbs_[3].mv[5][0];
    context_.pmv16x16[1] = mbs_[3].mv[5][1];
    RuxMEClearCandidates_(&context_);
    EXPECT_EQ(RuxMEAddNeighbourCandidate_(&context_, &layer_, slice_.get(), &mbs_[4], 0x01), 1u);
    EXPECT_EQ(context_.numCandidates, 0);
}

TEST_F(H264MotionEstimation, StartPointTriesZeroPredictedAndListedVectors)
{
    RuxMEInstallKernels_(&context_, 1);
    const int32_t lambda = 5;
    // In the first row the match lies at (1, -1), where (3, -3) would round to, so trying the
    // predicted vector would win there with a SAD of 0. The low-bit charge is not the true
    // distance: from (-5, 6) to the start (-1, 2) it is (1, 2) quarter samples, 3 + 5 bits, yet
    // the row expects 5 + 5, from -5 & 3 = 3 and 6 & 3 = 2.
    const struct
    {
        int16_t pmv[2];
        int16_t limitX[2];
        int16_t candidate[2];  // (0, 0): none listed
        uint32_t kernel, x, y;
        int32_t matchX, matchY;  // the reference equals the block there
        int16_t start[2];
        uint32_t bits;  // the charge of the winner; the zero vector pays its SAD too
    } rows[] = {
        // Below one whole sample the predicted vector is not tried.
        {{3, -3}, {-256, 256}, {0, 0}, 0, 0, 0, 1, -1, {0, 0}, 5 + 5},
        {{4, 0}, {-256, 256}, {0, 0}, 0, 0, 0, 1, 0, {1, 0}, 1 + 1},
        // Rounded as (c + 2) >> 2 and charged by the low two bits: b(3) + b(2).
        {{-5, 6}, {-256, 256}, {0, 0}, 0, 0, 0, -1, 2, {-1, 2}, 5 + 5},
        {{0, -4}, {-256, 256}, {0, 0}, 3, 8, 8, 0, -1, {0, -1}, 1 + 1},
        // Clamped to the column's bounds before rounding: 40 -> 12 -> 3.
        {{40, 1}, {-8, 12}, {0, 0}, 0, 0, 0, 3, 0, {3, 0}, 1 + 3},
        // A listed candidate pays for its exact difference: b(8 - 0) + b(4 - 0).
        {{0, 0}, {-256, 256}, {2, 1}, 6, 4, 12, 2, 1, {2, 1}, 9 + 7},
        {{-3, 2}, {-256, 256}, {-2, 3}, 5, 12, 8, -2, 3, {-2, 3}, 7 + 9},  // b(-5) + b(10)
    };
    for (const auto& row : rows)
    {
        // New content for each row, so that the match planted for the row before cannot attract
        // this one.
        FillRandom(7);
        limitX_[1][0] = row.limitX[0];
        limitX_[1][1] = row.limitX[1];
        PlantMatch(4, row.x, row.y, row.kernel, row.matchX, row.matchY);
        Position(4, row.x, row.y);
        RuxMEClearCandidates_(&context_);
        if (row.candidate[0] || row.candidate[1])
        {
            // The entry goes straight into the list in whole samples, without the clamping and the
            // duplicate check of RuxMEAddCandidate_.
            context_.candidates[0][0] = row.candidate[0];
            context_.candidates[0][1] = row.candidate[1];
            context_.numCandidates = 1;
        }
        int16_t start[2] = {99, 99};
        const uint32_t cost = RuxMESelectStartPoint_(&context_, &layer_, slice_.get(), row.pmv,
                                                     start, row.kernel, lambda);
        // Measured at the start point that came back, so the cost is checked against the winner's
        // own SAD.
        const uint32_t sad = SadAt(4, row.x, row.y, row.kernel, start[0], start[1]);
        EXPECT_EQ(start[0], row.start[0]) << row.pmv[0] << "," << row.pmv[1];
        EXPECT_EQ(start[1], row.start[1]) << row.pmv[0] << "," << row.pmv[1];
        EXPECT_EQ(cost, sad + lambda * row.bits) << row.pmv[0] << "," << row.pmv[1];
        if (row.start[0] == 0 && row.start[1] == 0)
        {
            EXPECT_GT(sad, 0u);  // the zero vector won on cost, not on a planted match
        }
    }

    // Flat pictures: the zero vector against pmv (2, 0) costs b(2) + b(0) = 6, the candidate
    // (1, 0) b(4 - 2) + b(0) = 6 too; the zero vector came first and stays.
    FillFlat(50, 51);
    Position(4, 0, 0);
    RuxMEClearCandidates_(&context_);
    context_.candidates[0][0] = 1;
    context_.candidates[0][1] = 0;
    context_.numCandidates = 1;
    const int16_t pmv[2] = {2, 0};
    int16_t start[2] = {99, 99};
    EXPECT_EQ(RuxMESelectStartPoint_(&context_, &layer_, slice_.get(), pmv, start, 0, lambda),
              256u + lambda * 6);
    EXPECT_EQ(start[0], 0);
    EXPECT_EQ(start[1], 0);
}

TEST_F(H264MotionEstimation, HmeStartPointReusesThePreAnalysisCosts)
{
    RuxMEInstallKernels_(&context_, 2);
    const int32_t lambda = 4;
    const int16_t hme[2] = {8, -4};
    const int16_t hmeNegative[2] = {-6, 5};
    // The expected costs contain zeroSad or bestSad unchanged, so neither point is measured again.
    // In the first row 164 beats the 508 of the zero vector; in the second 564 does not. In the
    // last row (-6, 5) becomes the start (-2, 1), but the bits are those of the vector itself, 7 +
    // 7, where the rounded (-8, 4) would take 9 + 7.
    const struct
    {
        uint32_t zeroSad, bestSad;
        const int16_t* h;
        int16_t start[2];
        uint32_t cost;
    } rows[] = {
        {500, 100, hme, {2, -1}, 100 + 4 * (9 + 7)},        // the hierarchical vector is cheaper
        {500, 500, hme, {0, 0}, 500 + 4 * (1 + 1)},         // it is not: the zero vector stays
        {500, 100, nullptr, {0, 0}, 500 + 4 * (1 + 1)},     // no hierarchical vector
        {300, 10, hmeNegative, {-2, 1}, 10 + 4 * (7 + 7)},  // b(6) + b(-5)
    };
    const int16_t pmv[2] = {0, 0};
    for (const auto& row : rows)
    {
        Position(4, 0, 0);
        RuxMEClearCandidates_(&context_);
        RuxH264MbAnalysis analysis{};
        analysis.cost = row.zeroSad;
        analysis.bestCost = row.bestSad;
        analysis.hmeMv = row.h;
        int16_t start[2] = {99, 99};
        EXPECT_EQ(RuxMESelectStartPointHme_(&context_, &layer_, slice_.get(), &analysis, pmv, start,
                                            lambda),
                  row.cost)
            << row.zeroSad << " " << row.bestSad;
        EXPECT_EQ(start[0], row.start[0]);
        EXPECT_EQ(start[1], row.start[1]);
    }

    // Then the predicted vector and the list, always with the 16x16 SAD.
    PlantMatch(4, 0, 0, 0, -1, 1);
    RuxMEClearCandidates_(&context_);
    const int16_t predicted[2] = {-4, 5};
    RuxH264MbAnalysis analysis{};
    // Both analysis costs lie far above the cost of the planted match, so the predicted vector
    // must win. (-4, 5) rounds to (-1, 1), where the SAD is 0, and its low two bits, 0 and 1,
    // charge 1 + 3.
    analysis.cost = 5000;
    analysis.bestCost = 5000;
    int16_t start[2] = {};
    EXPECT_EQ(RuxMESelectStartPointHme_(&context_, &layer_, slice_.get(), &analysis, predicted,
                                        start, lambda),
              static_cast<uint32_t>(lambda) * (1 + 3));
    EXPECT_EQ(start[0], -1);
    EXPECT_EQ(start[1], 1);
}

}  // namespace
