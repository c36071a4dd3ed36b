/*
 * Tests the encoder's motion search: tables and kernel slots, whole-sample searches, sub-sample
 * refinement, partition merging and the skip decision. Two kinds of evidence are used. Replacement
 * SAD kernels write into one global recorder, which shows the points a search visits and in which
 * order, while an independent model of the standard's interpolation gives the samples and costs to
 * expect. The fixture resets the recorder and installs the kernels of method 0 before each test. A
 * test then usually positions the context on a block, swaps in a recording or checking kernel,
 * runs one search and compares visits, vector and cost. Kernels index the block shapes in kShapes,
 * from 0 for 16x16 to 6 for 4x4.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "RuxH264EncoderModule.h"
#include "RuxH264InterPredModel.h"
#include "RuxH264MotionEstimation.h"
#include "RuxH264MotionEstimationFixture.h"
#include "RuxVideoCommonBlockMetrics.h"

using namespace RuxH264MeTesting;

namespace
{

using Mv = std::pair<int32_t, int32_t>;

// One call of a recording SAD kernel: the quarter vector of a plane read, or the averaging
// buffer's content.
struct Visit
{
    // In quarter samples, relative to the context's block. It stays (0, 0) when the read went to
    // the averaging buffer, which has no position of its own.
    Mv mv;
    bool averaged;
    // Filled for averaged reads only, and then with all 256 bytes whatever the block shape. The
    // copy is needed because the search reuses the one averaging buffer for its next candidate.
    std::array<uint8_t, 256> buffer;
};

// The kernels take no user data, so the recorder is the test program's one global; each test
// sets it up before use.
struct Recorder
{
    // Not owned. It points at the running fixture's context and is set again in each SetUp, so it
    // must not be used between tests.
    const RuxMEContext* context = nullptr;
    std::vector<Visit> visits;
    // Cost to report for a plane read, by quarter vector. It has to be set before RecordingSad
    // sees a plane read, since calling an empty std::function throws; Record does that.
    std::function<uint32_t(Mv)> planeCost;
    // One cost for all averaged reads, because the buffer does not tell which quarter position it
    // holds.
    uint32_t averagedCost = 1000;
    // Bounds check of every plane read: the padded area of a W x H picture.
    int32_t width = 0;
    int32_t height = 0;
    // Sample (0, 0) of the whole-sample plane and then of the three half-sample planes, in the
    // order of the context's refBlock.
    const uint8_t* planeStarts[4] = {};
    // Shape index of the kernel being checked. A SAD kernel is not told its shape, so CheckedSad
    // takes it from here.
    uint32_t kernel = 0;
    // Number of plane reads that left the padded area; the range test expects it to stay 0.
    uint32_t outside = 0;
};
Recorder g_recorder;

// The plane read `reference` falls into and its displacement from the context's block there.
Visit Locate(const uint8_t* reference, uint32_t pitch)
{
    // The four block pointers are the origins from which displacements are measured, so the
    // context must still be positioned on the block being searched.
    const RuxMEContext* c = g_recorder.context;
    Visit visit{};
    if (reference == c->averageBuffer)
    {
        visit.averaged = true;
        std::memcpy(visit.buffer.data(), reference, 256);
        return visit;
    }
    uint32_t plane = 0;
    intptr_t offset = 0;
    // The planes are separate areas of memory, so the origin nearest to the pointer names the
    // plane. This holds as long as displacements stay small against the distance between planes.
    for (uint32_t p = 0; p < 4; ++p)
    {
        const intptr_t d =
            reinterpret_cast<intptr_t>(reference) - reinterpret_cast<intptr_t>(c->refBlock[p]);
        if (p == 0 || std::llabs(d) < std::llabs(offset))
        {
            plane = p;
            offset = d;
        }
    }
    const intptr_t step = pitch;
    // Rounds to the nearest row. The bias of 1000 rows keeps the dividend positive, because C++
    // division truncates towards zero. With a pitch of 96, an offset of -97 gives 95951 / 96 -
    // 1000 = -1, which leaves dx = -1; without the bias the row would come out as 0.
    const intptr_t dy = (offset + step / 2 + 1000 * step) / step - 1000;
    const intptr_t dx = offset - dy * step;
    // Bit 0 of the plane index means half a sample to the right, bit 1 half a sample down. Plane 1
    // at dx = 2, dy = 0 is therefore the quarter vector (10, 0).
    visit.mv = {static_cast<int32_t>(4 * dx + 2 * (plane & 1)),
                static_cast<int32_t>(4 * dy + 2 * (plane >> 1))};
    return visit;
}

// Ignores the source block and computes no real SAD. The returned cost is scripted by the test, so
// the path a search takes depends on the script and not on the picture.
uint32_t RecordingSad(const uint8_t*, uint32_t, const uint8_t* reference, uint32_t pitch)
{
    Visit visit = Locate(reference, pitch);
    g_recorder.visits.push_back(visit);
    return visit.averaged ? g_recorder.averagedCost : g_recorder.planeCost(visit.mv);
}

// Averaged reads are not filtered out and would appear as (0, 0), so this suits runs in which no
// quarter position is evaluated.
std::vector<Mv> PlaneVisits()
{
    std::vector<Mv> out;
    for (const Visit& v : g_recorder.visits) out.push_back(v.mv);
    return out;
}

// Exact only for whole-sample reads, whose components are multiples of 4: (0, -8) becomes (0, -2).
// A half-sample read such as (6, -8) would lose its fraction and become (1, -2).
std::vector<Mv> Whole(const std::vector<Mv>& quarter)
{
    std::vector<Mv> out;
    for (const Mv& v : quarter) out.push_back({v.first / 4, v.second / 4});
    return out;
}

std::vector<Mv> Joined(std::initializer_list<std::vector<Mv>> parts)
{
    std::vector<Mv> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Adds the expected side of the comparisons to the shared fixture: model predictions, planted
// matches, flat sources and the switch to a recording kernel.
class H264MotionSearch : public H264MotionEstimationFixture
{
protected:
    void SetUp() override
    {
        H264MotionEstimationFixture::SetUp();
        // The recorder is global and outlives a fixture, so it is cleared here. The context
        // pointer has to be set after this, since the assignment wipes it too.
        g_recorder = Recorder{};
        g_recorder.context = &context_;
        RuxMEInstallKernels_(&context_, 0);
    }

    // The standard's prediction of block (x, y) of macroblock mb at quarter vector mv, rows of 16.
    void Model(uint32_t mb, uint32_t x, uint32_t y, uint32_t kernel, Mv mv, uint8_t out[256]) const
    {
        // Taken at displacement (0, 0); the whole vector goes to the model, which splits it into
        // whole and fractional parts itself.
        const uint8_t* at = ReferenceBlock(mb, x, y, 0, 0);
        const ptrdiff_t pitch = reference_.lumaPitch;
        for (uint32_t r = 0; r < kShapes[kernel][1]; ++r)
            for (uint32_t c = 0; c < kShapes[kernel][0]; ++c)
                out[16 * r + c] =
                    rux_h264_model::LumaAt(at, pitch, static_cast<int32_t>(c),
                                           static_cast<int32_t>(r), mv.first, mv.second);
    }
    // Uses neither the encoder's planes of half samples nor its SAD kernels, so an error in those
    // cannot cancel out of the comparison.
    uint32_t ModelSad(uint32_t mb, uint32_t x, uint32_t y, uint32_t kernel, Mv mv) const
    {
        uint8_t expected[256];
        Model(mb, x, y, kernel, mv, expected);
        return PlainSad(SourceBlock(mb, x, y), source_.lumaPitch, expected, 16, kShapes[kernel][0],
                        kShapes[kernel][1]);
    }
    // Copies the standard's prediction at mv into the source block, so that mv matches exactly.
    void PlantQuarterMatch(uint32_t mb, uint32_t x, uint32_t y, uint32_t kernel, Mv mv)
    {
        uint8_t block[256];
        Model(mb, x, y, kernel, mv, block);
        // Writes only the block's own samples; the rest of the source picture keeps its content.
        // It has to run after the pictures are filled, because filling would overwrite the planted
        // block.
        uint8_t* source = source_.lumaStart + mbs_[mb].srcOffsetY + x + y * source_.lumaPitch;
        for (uint32_t r = 0; r < kShapes[kernel][1]; ++r)
            std::memcpy(source + r * source_.lumaPitch, block + 16 * r, kShapes[kernel][0]);
    }
    void FillSource(uint8_t value)
    {
        for (uint32_t y = 0; y < source_.height; ++y)
            std::memset(source_.lumaStart + y * source_.lumaPitch, value, source_.width);
    }
    void Record(uint32_t kernel, std::function<uint32_t(Mv)> cost)
    {
        // Replaces the slot of one shape; the other shapes keep their real kernels. The slot stays
        // replaced for the following calls, and averagedCost keeps its last value.
        context_.kernels.sad[kernel] = RecordingSad;
        g_recorder.planeCost = std::move(cost);
        // Starts an empty log, so a test can call this once per table row and compare complete
        // visit lists.
        g_recorder.visits.clear();
    }
    // Both refinement stages on or off, as the slice set-up would leave them.
    void Refinement(uint32_t half, uint32_t quarter)
    {
        context_.halfPelEnabled = half;
        context_.quarterPelEnabled = quarter;
    }
};

// Takes the difference between a vector and its prediction, not the vector itself. The two
// components are coded separately, so their lengths add up.
uint32_t Bits(Mv d)
{
    return RuxMEBits(d.first) + RuxMEBits(d.second);
}

TEST_F(H264MotionSearch, TablesAndKernelSlots)
{
    // Skip thresholds rise with the QP through the named points.
    {
        // The points the static and early-skip decisions are pinned by.
        EXPECT_EQ(RuxMESkipThresholdTable[0], 1u);
        EXPECT_EQ(RuxMESkipThresholdTable[13], 16u);
        EXPECT_EQ(RuxMESkipThresholdTable[14], 19u);
        EXPECT_EQ(RuxMESkipThresholdTable[26], 116u);
        EXPECT_EQ(RuxMESkipThresholdTable[51], 8800u);
        // Neighbouring QPs may share a threshold; only a drop is an error.
        for (uint32_t qp = 1; qp < 52; ++qp)
            EXPECT_GE(RuxMESkipThresholdTable[qp], RuxMESkipThresholdTable[qp - 1]) << qp;
    }
    // Vector bits beyond the table follow the se(v) code length.
    {
        // A vector far from its prediction (a search range of 64 at a picture edge) needs lengths
        // past the table; they must come from the code, not from memory after it.
        for (int32_t d : {1536, 1537, 2047, 2048, 4095, 4096, 10000, 32767})
        {
            // 2047 and 2048 lie on either side of a length step: code numbers 4093 and 4095 take
            // 23 and 25 bits. 4095 and 4096 do the same for 25 and 27.
            EXPECT_EQ(RuxMEBits(d), WrittenSeBits(d)) << d;
            EXPECT_EQ(RuxMEBits(-d), WrittenSeBits(-d)) << -d;
        }
        EXPECT_EQ(RuxMEBits(1536), 23u);   // code number 3071: 2 * 11 + 1
        EXPECT_EQ(RuxMEBits(-2048), 25u);  // code number 4096: 2 * 12 + 1
        // 65535 is the largest difference two 16-bit components can have, 32767 minus -32768.
        EXPECT_EQ(RuxMEBits(65535), 33u);  // code number 131069: 2 * 16 + 1
    }
    // Each method installs its searches in slots 7 to 9.
    {
        // Methods 1 and 2 share the diamond and the cross; method 0 uses the two full patterns.
        // The quarter refinement is the same for all three.
        const struct
        {
            uint32_t method;
            RuxMEIntSearchFn intSearch;
            RuxMESubPelSearchFn subPel;
        } rows[] = {{0, RuxMEFullSearch_, RuxMESubPelFullSearch_},
                    {1, RuxMEDiamondSearch_, RuxMESubPelCrossSearch_},
                    {2, RuxMEDiamondSearch_, RuxMESubPelCrossSearch_}};
        for (const auto& row : rows)
        {
            RuxMEInstallKernels_(&context_, row.method);
            EXPECT_EQ(context_.kernels.intSearch, row.intSearch) << row.method;
            EXPECT_EQ(context_.kernels.subPelSearch, row.subPel) << row.method;
            EXPECT_EQ(context_.kernels.qpelRefine, RuxMEQPelDiamondRefine_) << row.method;
        }
    }
}

// The order of visits matters because it settles ties: a later point replaces the best only when
// it is strictly cheaper.
TEST_F(H264MotionSearch, FullSearchVisitsTheWindowColumnByColumnAndKeepsTheFirstOfEqualCosts)
{
    Position(4, 0, 0);
    const int16_t pmv[2] = {0, 0};
    const int16_t start[2] = {0, 0};
    // Starts off the expected answer, so a search that forgot to write its result would be
    // noticed.
    int16_t result[2] = {9, 9};
    // Flat costs: nothing is strictly cheaper than the start.
    Record(0, [](Mv) { return 100u; });
    // Lambda is 0, so vector bits add nothing and the scripted cost is the complete cost of a
    // point. The start's cost is passed in as 100, and the flat 100 of the window cannot beat it.
    EXPECT_EQ(RuxMEFullSearch_(&context_, pmv, result, 0, 0, start, 100, -1, 1, -1, 1), 100u);
    // The centre is visited again as the fifth point although its cost was handed in.
    const std::vector<Mv> nine = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 0},
                                  {0, 1},   {1, -1}, {1, 0},  {1, 1}};
    EXPECT_EQ(Whole(PlaneVisits()), nine);
    EXPECT_EQ(result[0], 0);
    EXPECT_EQ(result[1], 0);

    // Two equally cheap points: the one visited first wins.
    Record(0, [](Mv v) { return v == Mv{4, 4} || v == Mv{-4, 0} ? 50u : 100u; });
    EXPECT_EQ(RuxMEFullSearch_(&context_, pmv, result, 0, 0, start, 100, -1, 1, -1, 1), 50u);
    // The cheap points are (1, 1) and (-1, 0). The second lies in the first column and is visited
    // second of nine; (1, 1) comes last with the same 50 and is refused.
    EXPECT_EQ(result[0], -1);
    EXPECT_EQ(result[1], 0);

    // The window is relative to the start; an empty one gives the start back untouched.
    const int16_t moved[2] = {3, -2};
    Record(0, [](Mv) { return 100u; });
    RuxMEFullSearch_(&context_, pmv, result, 0, 0, moved, 100, 0, 1, 0, 0);
    EXPECT_EQ(Whole(PlaneVisits()), (std::vector<Mv>{{3, -2}, {4, -2}}));
    // A cost of 0 would win at once if a point were evaluated. The x range from 1 to 0 is empty,
    // so nothing is read even though the y range is not empty.
    Record(0, [](Mv) { return 0u; });
    EXPECT_EQ(RuxMEFullSearch_(&context_, pmv, result, 0, 0, moved, 77, 1, 0, -1, 1), 77u);
    EXPECT_TRUE(g_recorder.visits.empty());
    EXPECT_EQ(result[0], 3);
    EXPECT_EQ(result[1], -2);
}

// The large diamond has eight points at a distance of two steps. A second round evaluates only
// those that the last move opens, and the four direct neighbours of the best point close the
// search.
TEST_F(H264MotionSearch, DiamondRoundsFollowTheOpenedDirectionsAndEndWithTheSmallDiamond)
{
    // Rounds follow the last move and end with the small diamond.
    {
        Position(4, 0, 0);
        const int16_t pmv[2] = {0, 0};
        const int16_t start[2] = {0, 0};
        int16_t result[2] = {};
        // In evaluation order. The points are numbered 1 to 8 from here, and the direction table
        // uses the same numbering.
        const std::vector<Mv> largeRound = {{0, -2}, {-1, -1}, {1, -1}, {-2, 0},
                                            {2, 0},  {-1, 1},  {1, 1},  {0, 2}};
        // The small diamond around the point two samples up.
        const std::vector<Mv> aroundUp = {{-1, -2}, {1, -2}, {0, -3}, {0, -1}};
        // The only cheaper point is two samples up.
        auto up = [](Mv v) { return v == Mv{0, -8} ? 500u : 1000u; };
        // The start's cost of 900 lies between the 500 of the upper point and the 1000 of all
        // others, so exactly one move is possible. In the last row the centre is then (0, -2), and
        // point 1 around it is (0, -4).
        const struct
        {
            const char* name;
            uint32_t rounds;
            std::vector<Mv> visits;
            uint32_t cost;
            Mv result;
        } rows[] = {
            {"R = 0: nothing evaluated", 0, {}, 900, {0, 0}},
            {"R = 1: one large round, then the small diamond around the best",
             1,
             Joined({largeRound, aroundUp}),
             500,
             {0, -2}},
            {"R = 2: after the move up only points 1 to 5, around the new centre",
             2,
             Joined({largeRound, {{0, -4}, {-1, -3}, {1, -3}, {-2, -2}, {2, -2}}, aroundUp}),
             500,
             {0, -2}},
        };
        for (const auto& row : rows)
        {
            context_.maxDiamondRounds = row.rounds;
            Record(0, up);
            // The range arguments do not limit the diamond: -1 to 1 is passed here, yet the visits
            // expected for two rounds reach (0, -4).
            EXPECT_EQ(RuxMEDiamondSearch_(&context_, pmv, result, 0, 0, start, 900, -1, 1, -1, 1),
                      row.cost)
                << row.name;
            EXPECT_EQ(Whole(PlaneVisits()), row.visits) << row.name;
            EXPECT_EQ(Mv(result[0], result[1]), row.result) << row.name;
        }
        // Without any cheaper point the first round already ends the large diamond.
        context_.maxDiamondRounds = 5;
        // All points cost more than the start's 900. Five rounds are allowed, but the search stops
        // after one: 8 large points and 4 small ones, 12 visits.
        Record(0, [](Mv) { return 1000u; });
        RuxMEDiamondSearch_(&context_, pmv, result, 0, 0, start, 900, 0, 0, 0, 0);
        std::vector<Mv> flat = largeRound;
        flat.insert(flat.end(), {{-1, 0}, {1, 0}, {0, -1}, {0, 1}});
        EXPECT_EQ(Whole(PlaneVisits()), flat);
    }
    // Each move opens only the points the direction table names.
    {
        // Entry i belongs to point i, and its bit `first` says whether that point is evaluated
        // after a move to point `first`. A row of the table thus lists moves, not points.
        const uint8_t opens[8] = {0x1f, 0x0b, 0x15, 0xab, 0xd5, 0xa8, 0xd0, 0xf8};
        const Mv points[8] = {{0, -2}, {-1, -1}, {1, -1}, {-2, 0}, {2, 0}, {-1, 1}, {1, 1}, {0, 2}};
        Position(4, 0, 0);
        const int16_t pmv[2] = {0, 0};
        const int16_t start[2] = {0, 0};
        int16_t result[2] = {};
        // The first round makes the move and the second shows which points it opened. A third
        // would add nothing, as no point beats the target.
        context_.maxDiamondRounds = 2;
        for (uint32_t first = 0; first < 8; ++first)
        {
            const Mv target = points[first];
            Record(0,
                   [target](Mv v) {
                       return v == Mv{4 * target.first, 4 * target.second} ? 1u : 9u;
                   });
            // The start costs 5, the target 1 and everything else 9, so the target is the one move
            // that can happen.
            RuxMEDiamondSearch_(&context_, pmv, result, 0, 0, start, 5, 0, 0, 0, 0);
            // The expected list has three parts: the full first round around the start, the opened
            // points around the target in table order, and the small diamond around the target.
            std::vector<Mv> expected(points, points + 8);
            for (uint32_t i = 0; i < 8; ++i)
                if (opens[i] & (1u << first))
                    expected.push_back(
                        {target.first + points[i].first, target.second + points[i].second});
            for (Mv d : {Mv{-1, 0}, Mv{1, 0}, Mv{0, -1}, Mv{0, 1}})
                expected.push_back({target.first + d.first, target.second + d.second});
            EXPECT_EQ(Whole(PlaneVisits()), expected) << "first move to point " << first + 1;
        }
    }
}

// Both searches first refine on the half-sample grid and then on the quarter grid around the
// half-sample winner. They differ in the points they try: a full 3x3 square, or a cross with two
// more corners.
TEST_F(H264MotionSearch, SubSampleSearchesVisitTheirPatterns)
{
    // The full pattern: the half-sample square, then the quarter square.
    {
        // Random content makes neighbouring predictions differ, so an averaging buffer filled for
        // the wrong position would not match the model.
        FillRandom(7);
        Position(4, 0, 0);
        Refinement(1, 1);
        // In quarter samples, so (8, 4) is the whole-sample vector (2, 1).
        const int16_t start[2] = {8, 4};
        int16_t result[2] = {};
        // (10, 2) is the cheapest half position; no quarter position beats it.
        Record(0, [](Mv v) { return v == Mv{10, 2} ? 100u : 1000u; });
        // Above the 100 of the half-sample winner, so the quarter stage visits its square without
        // moving.
        g_recorder.averagedCost = 1000;
        EXPECT_EQ(RuxMESubPelFullSearch_(&context_, start, result, 900, 8, 4, 0, 0), 100u);
        EXPECT_EQ(result[0], 10);
        EXPECT_EQ(result[1], 2);
        // Steps of 2 around (8, 4), column by column. The start itself is the fifth point, so it
        // is evaluated again.
        const std::vector<Mv> half = {{6, 2}, {6, 4},  {6, 6},  {8, 2}, {8, 4},
                                      {8, 6}, {10, 2}, {10, 4}, {10, 6}};
        // Steps of 1 around the winner (10, 2), not around the start. The centre is included here
        // too, which makes 9 + 9 = 18 visits.
        const std::vector<Mv> quarter = {{9, 1},  {9, 2},  {9, 3},  {10, 1}, {10, 2},
                                         {10, 3}, {11, 1}, {11, 2}, {11, 3}};
        ASSERT_EQ(g_recorder.visits.size(), 18u);
        for (uint32_t i = 0; i < 9; ++i)
        {
            EXPECT_FALSE(g_recorder.visits[i].averaged) << i;
            EXPECT_EQ(g_recorder.visits[i].mv, half[i]) << i;
        }
        // Quarter positions are read through the averaging buffer, which must hold the standard's
        // prediction at each; the whole-grid centre straight from its plane.
        for (uint32_t i = 0; i < 9; ++i)
        {
            const Visit& visit = g_recorder.visits[9 + i];
            const Mv mv = quarter[i];
            // A position with both components even exists ready-made in one of the four planes. Of
            // these nine that is (10, 2) alone; the other eight have an odd component and must be
            // averaged.
            if (!(mv.first & 1) && !(mv.second & 1))
            {
                EXPECT_FALSE(visit.averaged) << i;
                EXPECT_EQ(visit.mv, mv) << i;
                continue;
            }
            ASSERT_TRUE(visit.averaged) << i;
            uint8_t expected[256];
            Model(4, 0, 0, 0, mv, expected);
            EXPECT_EQ(std::memcmp(visit.buffer.data(), expected, 256), 0)
                << mv.first << "," << mv.second;
        }
    }
    // The cross pattern adds the corners beside the winning arm.
    {
        Position(4, 0, 0);
        const int16_t start[2] = {8, 4};
        int16_t result[2] = {};
        const struct
        {
            const char* name;
            // For "none" this is (0, 0), a point the cross around (8, 4) does not touch. All its
            // points then cost 1000 against the start's 900.
            Mv winner;  // the one cheaper cross point, or none
            std::vector<Mv> corners;
        } rows[] = {
            {"left", {6, 4}, {{6, 6}, {6, 2}}},
            {"right", {10, 4}, {{10, 6}, {10, 2}}},
            {"up", {8, 2}, {{6, 2}, {10, 2}}},
            {"down", {8, 6}, {{6, 6}, {10, 6}}},
            {"none", {0, 0}, {}},
        };
        // Without the quarter stage every read comes from a plane, so the visit list can be
        // compared as vectors.
        Refinement(1, 0);
        for (const auto& row : rows)
        {
            const Mv winner = row.winner;
            Record(0, [winner](Mv v) { return v == winner ? 100u : 1000u; });
            const uint32_t cost =
                RuxMESubPelCrossSearch_(&context_, start, result, 900, 8, 4, 0, 0);
            // Left, right, up, down. In contrast to the full pattern, the centre is not read
            // again. The two corners touching the winning arm follow, so a row has six visits, or
            // four without a winner.
            std::vector<Mv> expected = {{6, 4}, {10, 4}, {8, 2}, {8, 6}};
            expected.insert(expected.end(), row.corners.begin(), row.corners.end());
            EXPECT_EQ(PlaneVisits(), expected) << row.name;
            EXPECT_EQ(cost, row.corners.empty() ? 900u : 100u) << row.name;
        }
        // With both stages the quarter cross (and its corners) follows around the half-sample best.
        Refinement(1, 1);
        Record(0, [](Mv v) { return v == Mv{10, 4} ? 100u : 1000u; });
        g_recorder.averagedCost = 1000;
        RuxMESubPelCrossSearch_(&context_, start, result, 900, 8, 4, 0, 0);
        // Four arms and two corners on the half grid, then four arms on the quarter grid. No
        // quarter corners follow, because the averaged cost of 1000 does not beat the 100 at (10,
        // 4).
        ASSERT_EQ(g_recorder.visits.size(), 10u);
        const Mv quarter[4] = {{9, 4}, {11, 4}, {10, 3}, {10, 5}};
        for (uint32_t i = 0; i < 4; ++i)
        {
            uint8_t expected[256];
            Model(4, 0, 0, 0, quarter[i], expected);
            ASSERT_TRUE(g_recorder.visits[6 + i].averaged) << i;
            EXPECT_EQ(std::memcmp(g_recorder.visits[6 + i].buffer.data(), expected, 256), 0) << i;
        }
    }
    // Disabled refinement gives the start back.
    {
        RuxMEInstallKernels_(&context_, 0);
        FillRandom(3);
        Position(4, 0, 0);
        Refinement(0, 0);
        const int16_t start[2] = {-4, 8};
        // Lambda is 1 here, yet the cost comes back as exactly 12345: with both stages off, no
        // vector bits are added to the cost that was passed in.
        for (RuxMESubPelSearchFn search : {RuxMESubPelFullSearch_, RuxMESubPelCrossSearch_})
        {
            int16_t result[2] = {};
            EXPECT_EQ(search(&context_, start, result, 12345, 0, 0, 0, 1), 12345u);
            EXPECT_EQ(result[0], -4);
            EXPECT_EQ(result[1], 8);
        }
    }
}

TEST_F(H264MotionSearch, FetchGivesTheStandardsPrediction)
{
    // Every fraction and shape.
    {
        FillRandom(11);
        const uint8_t* planes[4] = {};
        for (int32_t fy = 0; fy < 4; ++fy)
            for (int32_t fx = 0; fx < 4; ++fx)
                for (Mv whole : {Mv{0, 0}, Mv{-1, -2}, Mv{2, 1}, Mv{-3, 3}})
                    for (uint32_t kernel = 0; kernel < 7; ++kernel)
                    {
                        // Narrow or low shapes are moved off the macroblock's corner as far as
                        // they still fit: an 8x8 block at (4, 8) ends at (12, 16).
                        const uint32_t x = kShapes[kernel][0] == 16 ? 0 : 4;
                        const uint32_t y = kShapes[kernel][1] == 16 ? 0 : 8;
                        Position(4, x, y);
                        // Copied after Position, since the block pointers belong to the block just
                        // selected.
                        for (uint32_t p = 0; p < 4; ++p) planes[p] = context_.refBlock[p];
                        // The fraction is added to the whole part, so negative vectors are covered
                        // with all fractions: whole (-1, -2) with fraction (3, 1) is (-1, -7).
                        const Mv mv = {4 * whole.first + fx, 4 * whole.second + fy};
                        const int16_t vector[2] = {static_cast<int16_t>(mv.first),
                                                   static_cast<int16_t>(mv.second)};
                        // A pitch of 20 leaves four marked bytes after the widest row, and a fetch
                        // that took 16 for the pitch would misplace its rows.
                        uint8_t fetched[16 * 20];
                        std::memset(fetched, 0xee, sizeof fetched);
                        RuxMEFetchPartition_(planes, context_.refPitch, vector, fetched, 20,
                                             kernel);
                        uint8_t expected[256];
                        Model(4, x, y, kernel, mv, expected);
                        for (uint32_t r = 0; r < kShapes[kernel][1]; ++r)
                        {
                            ASSERT_EQ(std::memcmp(fetched + 20 * r, expected + 16 * r,
                                                  kShapes[kernel][0]),
                                      0)
                                << "kernel " << kernel << " mv " << mv.first << "," << mv.second
                                << " row " << r;
                            // Nothing past the block's width is written.
                            EXPECT_EQ(fetched[20 * r + kShapes[kernel][0]], 0xee) << kernel;
                        }
                    }
    }
    // Quarter positions (1, 1) and (3, 3) average the named half samples.
    {
        FillRandom(5);
        Position(4, 0, 0);
        // This part does not use the luma model. It builds the two diagonal positions from single
        // half samples, which pins down the pair of neighbours to average.
        const ptrdiff_t pitch = reference_.lumaPitch;
        const uint8_t* g = ReferenceBlock(4, 0, 0, 0, 0);
        const int16_t e[2] = {1, 1};
        const int16_t r[2] = {3, 3};
        uint8_t fetched[2][256];
        RuxMEFetchPartition_(context_.refBlock, context_.refPitch, e, fetched[0], 16, 0);
        RuxMEFetchPartition_(context_.refBlock, context_.refPitch, r, fetched[1], 16, 0);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x)
            {
                const uint8_t* at = g + x + y * pitch;
                // In half-sample units: b right of G, h below G, s the b one row down, m the h one
                // column right.
                const int32_t b = HalfSample(at, pitch, 1, 0);
                const int32_t h = HalfSample(at, pitch, 0, 1);
                const int32_t s = HalfSample(at, pitch, 1, 2);
                const int32_t m = HalfSample(at, pitch, 2, 1);
                // The average rounds halves up: 10 and 13 give 12.
                ASSERT_EQ(fetched[0][16 * y + x], (b + h + 1) >> 1) << x << "," << y;
                ASSERT_EQ(fetched[1][16 * y + x], (s + m + 1) >> 1) << x << "," << y;
            }
    }
}

// The cost functions return the bare SAD and report the SAD plus lambda times the vector bits
// through a pointer. The one-block search uses the full cost to decide whether a candidate
// replaces the best.
TEST_F(H264MotionSearch, SubSampleCandidatesCostTheStandardsPredictionPlusVectorBits)
{
    FillRandom(13);
    const int32_t lambda = 4;
    const Mv pmv = {3, -5};
    const Mv vectors[] = {{0, 0}, {2, 0}, {6, -2}, {1, 0}, {-3, 5}, {5, 7}, {-1, -1}, {2, 3}};
    for (uint32_t kernel : {0u, 4u, 6u})
        for (const Mv& mv : vectors)
        {
            Position(4, 4, 8);
            // Vector (0, 0) against the prediction (3, -5) codes the differences -3 and 5. With
            // se(v) lengths of 5 and 7 bits and a lambda of 4, that adds 48 to the SAD.
            const uint32_t sad = ModelSad(4, 4, 8, kernel, mv);
            const uint32_t cost =
                sad + lambda * Bits({mv.first - pmv.first, mv.second - pmv.second});
            uint32_t reported = 0;
            EXPECT_EQ(RuxMECalculateQPelCost_(&context_, mv.first, mv.second, pmv.first, pmv.second,
                                              &reported, kernel, lambda),
                      sad);
            EXPECT_EQ(reported, cost) << mv.first << "," << mv.second;
            // A marker that shows whether a refused candidate left the best vector alone.
            int16_t best[2] = {99, 99};
            uint32_t bestCost = cost;  // equal: kept out
            EXPECT_EQ(RuxMEQPelSearchOneBlk_(&context_, &bestCost, kernel, lambda, pmv.first,
                                             pmv.second, mv.first, mv.second, best),
                      0u);
            EXPECT_EQ(best[0], 99);
            // One above the candidate's cost is the smallest bound that lets it through. The
            // return value 1 then tells the caller that cost and vector were replaced.
            bestCost = cost + 1;
            EXPECT_EQ(RuxMEQPelSearchOneBlk_(&context_, &bestCost, kernel, lambda, pmv.first,
                                             pmv.second, mv.first, mv.second, best),
                      1u);
            EXPECT_EQ(bestCost, cost);
            EXPECT_EQ(Mv(best[0], best[1]), mv);
            // The half-grid function asserts on two odd components, so (-3, 5), (5, 7) and (-1,
            // -1) stop here.
            if ((mv.first & 1) && (mv.second & 1))
                continue;
            // A single odd component is allowed and is rounded down to the half grid: (2, 3) is
            // measured at (2, 2).
            EXPECT_EQ(RuxMECalculateHPelCost_(&context_, mv.first, mv.second, pmv.first, pmv.second,
                                              &reported, kernel, lambda),
                      ModelSad(4, 4, 8, kernel, {mv.first & ~1, mv.second & ~1}));
        }
}

// EXPECT_DEATH runs its statement in a child process, so the test goes on with its own state
// unchanged. The messages are regular expressions, hence the escaped brackets.
TEST_F(H264MotionSearch, ProgrammingErrorsReachTheAssertionHandler)
{
    // Half-grid calls with two odd components.
    {
        Position(4, 0, 0);
        uint32_t cost = UINT32_MAX;
        int16_t best[2] = {};
        // Negative odd values count as odd as well: -3 has its lowest bit set.
        EXPECT_DEATH(RuxMEHPelSearchOneBlk_(&context_, &cost, 0, 1, 0, 0, 1, -3, best),
                     "!\\(\\(nTempMVx\\)&1 && \\(nTempMVy\\)&1\\)");
        EXPECT_DEATH(RuxMECalculateHPelCost_(&context_, 3, 1, 0, 0, &cost, 0, 1),
                     "!\\(\\(mvx\\)&1 && \\(mvy\\)&1\\)");
    }
    // Unsupported partition and sub-partition types.
    {
        RuxH264MbInfo& mb = mbs_[4];
        uint32_t best = 0;
        mb.partition = 5;
        EXPECT_DEATH(RuxMESubPelSearchAllPartition_(&context_, &layer_, slice_.get(), &mb, refList_,
                                                    1, &best, 0),
                     "\\(0\\), function RuxMESubPelSearchAllPartition_");
        mb.partition = 3;
        // The first quadrant has a supported type, so the assertion has to come from the second
        // one, after the first was handled.
        const uint8_t subTypes[4] = {0, 4, 0, 0};
        std::memcpy(mb.sub_mb_type, subTypes, 4);
        RuxMEInstallKernels_(&context_, 1);
        Refinement(0, 0);
        EXPECT_DEATH(RuxMESubPelSearchAllPartition_(&context_, &layer_, slice_.get(), &mb, refList_,
                                                    1, &best, 0),
                     "\\(0\\), function RuxMESubPelSearchAllPartition_");
    }
}

// The refinement moves to the best of the four neighbouring quarter positions and repeats from
// there. The slope built below would reward more than eight steps, so only the round limit ends
// the search.
TEST_F(H264MotionSearch, QuarterDiamondFollowsAMovingBestForEightRoundsAtMost)
{
    // Planes made so that every quarter step to the left lowers the SAD of a black block by more
    // than the vector bits rise: G = 8x, b = 8x + 4, h = G, j = b, around the block.
    FillFlat(0, 0);
    const ptrdiff_t pitch = reference_.lumaPitch;
    uint8_t* planes[4] = {reference_.lumaStart, reference_.halfPelStart[0],
                          reference_.halfPelStart[1], reference_.halfPelStart[2]};
    // The highest sample is 8 * 27 + 4 = 220, so the ramp fits a byte without wrapping. The block
    // starts at x = 20, where G is 96; one quarter step left gives 94. Over 16 samples that saves
    // 32, while the vector code grows by at most 2 bits.
    for (int32_t y = 8; y < 40; ++y)
        for (int32_t x = 8; x < 36; ++x)
            for (uint32_t p = 0; p < 4; ++p)
                planes[p][x + y * pitch] = static_cast<uint8_t>(8 * (x - 8) + ((p & 1) ? 4 : 0));
    // Static because a lambda that converts to a plain function pointer cannot capture a local
    // variable.
    static uint32_t calls;
    context_.kernels.sad[6] = [](const uint8_t* a, uint32_t ap, const uint8_t* b, uint32_t bp)
    {
        ++calls;
        return RuxVideoCommonSad4x4Sse(a, ap, b, bp);
    };
    Position(4, 4, 4);
    int16_t mv[2] = {0, 0};
    uint32_t startCost = 0;
    RuxMECalculateQPelCost_(&context_, 0, 0, 0, 0, &startCost, 6, 1);
    // Computing the start's cost used the counting kernel as well, so the count restarts here.
    calls = 0;
    const uint32_t cost = RuxMEQPelDiamondRefine_(&context_, mv, startCost, 6, 1);
    // Eight rounds, each one quarter sample further left: four points, then three a round.
    EXPECT_EQ(mv[0], -8);
    EXPECT_EQ(mv[1], 0);
    // From the second round on, three points suffice, because the fourth neighbour is the position
    // just left: 4 + 21 = 25 calls.
    EXPECT_EQ(calls, 4u + 7u * 3u);
    uint32_t expected = 0;
    RuxMECalculateQPelCost_(&context_, -8, 0, 0, 0, &expected, 6, 1);
    EXPECT_EQ(cost, expected);
    // A search that cannot improve stops after its first round.
    calls = 0;
    mv[0] = mv[1] = 0;
    // A start cost of 0 cannot be undercut, so the four neighbours of the first round are all that
    // is measured.
    EXPECT_EQ(RuxMEQPelDiamondRefine_(&context_, mv, 0, 6, 1), 0u);
    EXPECT_EQ(calls, 4u);
}

// Runs the whole path with the real kernels for all 16 fractions: the start is a whole-sample
// vector, the match is planted in the source, and the refinement has to arrive at it exactly.
TEST_F(H264MotionSearch, RefinementFindsAQuarterSampleMatchOfTheWholeMacroblock)
{
    const int32_t lambda = 2;
    for (int32_t fy = 0; fy < 4; ++fy)
        for (int32_t fx = 0; fx < 4; ++fx)
        {
            FillRandom(100 + 4 * fy + fx);
            // The prediction set below is (4, -4), so the match has a nonzero vector cost for each
            // fraction.
            const Mv truth = {4 + fx, -8 + fy};
            PlantQuarterMatch(4, 0, 0, 0, truth);
            RuxMEInstallKernels_(&context_, 0);
            Refinement(1, 1);
            Position(4, 0, 0);
            RuxH264MbInfo& mb = mbs_[4];
            mb.partition = 0;
            // The whole-sample result nearest the match, as the integer search leaves it.
            const int16_t whole[2] = {static_cast<int16_t>(4 * ((truth.first + 2) >> 2)),
                                      static_cast<int16_t>(4 * ((truth.second + 2) >> 2))};
            // All entries of the 16x16 record hold the same vector, and the refinement must later
            // replace all of them.
            for (auto& slot : context_.mv16x16) std::memcpy(slot, whole, sizeof whole);
            context_.pmv16x16[0] = 4;
            context_.pmv16x16[1] = -4;
            // The start's cost has to be real, as the refinement compares its candidates with it.
            // The shifts above put the start at most two quarter samples from the match: x = 7
            // starts at 8, x = 5 at 4.
            context_.cost16x16 = ModelSad(4, 0, 0, 0, {whole[0], whole[1]}) +
                                 lambda * Bits({whole[0] - 4, whole[1] + 4});
            uint32_t best = context_.cost16x16 + lambda;
            // UINT32_MAX as the skip cost keeps the skip decision out of this test, since no cost
            // lies above it.
            const uint32_t refined = RuxMESubPelSearchAllPartition_(
                &context_, &layer_, slice_.get(), &mb, refList_, lambda, &best, UINT32_MAX);
            // The planted block matches without error, so the bits are the whole cost. For
            // fraction (1, 2) the differences are 1 and -2, which take 3 + 5 bits, times lambda 2
            // is 16.
            const uint32_t exact = lambda * Bits({truth.first - 4, truth.second + 4});
            EXPECT_EQ(refined, exact) << fx << "," << fy;
            EXPECT_EQ(best, exact);
            for (const auto& slot : context_.mv16x16)
                EXPECT_EQ(Mv(slot[0], slot[1]), truth) << fx << "," << fy;
            EXPECT_EQ(mb.partition, 0);
        }
}

// A quadrant split into 4x4 blocks becomes 8x4 when each row shares a vector, 4x8 when each column
// does, and 8x8 when all four agree. Equal vectors on the diagonal alone do not merge.
TEST_F(H264MotionSearch, FourByFourQuadrantsMergeWhenTheirRefinedVectorsAllow)
{
    FillRandom(21);
    RuxMEInstallKernels_(&context_, 1);
    Refinement(0, 0);  // the refinement keeps every start, so the merge sees the given vectors
    const int32_t lambda = 3;
    const struct
    {
        const char* name;
        Mv m[4];
        uint8_t subType;
        Mv slots[4];  // the quadrant's vectors in the record of the merged shape
    } rows[] = {
        {"8x4", {{4, 0}, {4, 0}, {8, 0}, {8, 0}}, 1, {{4, 0}, {4, 0}, {8, 0}, {8, 0}}},
        {"4x8", {{4, 0}, {8, 0}, {4, 0}, {8, 0}}, 2, {{4, 0}, {8, 0}, {4, 0}, {8, 0}}},
        {"8x8", {{4, 4}, {4, 4}, {4, 4}, {4, 4}}, 0, {{4, 4}, {4, 4}, {4, 4}, {4, 4}}},
        {"none", {{4, 0}, {8, 0}, {8, 0}, {4, 0}}, 3, {{4, 0}, {8, 0}, {8, 0}, {4, 0}}},
    };
    // Four different predictions, so taking the bits of the wrong block would change the expected
    // cost.
    const Mv p[4] = {{1, 0}, {0, -2}, {5, 1}, {-3, 0}};
    for (const auto& row : rows)
    {
        RuxH264MbInfo& mb = mbs_[4];
        mb.partition = 3;
        // Only the first quadrant is split; the other three are 8x8 and add fixed costs to the
        // sum.
        const uint8_t subTypes[4] = {3, 0, 0, 0};
        std::memcpy(mb.sub_mb_type, subTypes, 4);
        uint32_t sum = 0;
        for (uint32_t b = 0; b < 4; ++b)
        {
            context_.mv4x4[b][0] = static_cast<int16_t>(row.m[b].first);
            context_.mv4x4[b][1] = static_cast<int16_t>(row.m[b].second);
            context_.pmv4x4[b][0] = static_cast<int16_t>(p[b].first);
            context_.pmv4x4[b][1] = static_cast<int16_t>(p[b].second);
            // 200 to 230 for the four blocks and 501 to 503 for the other quadrants make a sum of
            // 2366 in each row.
            context_.cost4x4[b] = 200 + 10 * b;
            sum += context_.cost4x4[b];
        }
        for (uint32_t q = 1; q < 4; ++q)
        {
            for (auto& slot : context_.mv8x8[q])
            {
                slot[0] = static_cast<int16_t>(4 * q);
                slot[1] = 0;
            }
            context_.cost8x8[q] = 500 + q;
            sum += context_.cost8x8[q];
        }
        // The merged shape no longer codes the bits of its first and third (8x4) or first and
        // second (4x8) vectors against their 4x4 predictions.
        uint32_t saved = 0;
        // For the 8x4 row the differences are (3, 0) and (3, -1), which take 6 and 8 bits. With a
        // lambda of 3 the result is 2366 - 42 = 2324. The 8x8 and unmerged rows save nothing.
        if (row.subType == 1)
            saved = Bits({row.m[0].first - p[0].first, row.m[0].second - p[0].second}) +
                    Bits({row.m[2].first - p[2].first, row.m[2].second - p[2].second});
        if (row.subType == 2)
            saved = Bits({row.m[0].first - p[0].first, row.m[0].second - p[0].second}) +
                    Bits({row.m[1].first - p[1].first, row.m[1].second - p[1].second});
        uint32_t best = 100000;
        const uint32_t refined = RuxMESubPelSearchAllPartition_(
            &context_, &layer_, slice_.get(), &mb, refList_, lambda, &best, UINT32_MAX);
        EXPECT_EQ(refined, sum - lambda * saved) << row.name;
        EXPECT_EQ(best, refined) << row.name;
        EXPECT_EQ(mb.sub_mb_type[0], row.subType) << row.name;
        EXPECT_EQ(mb.partition, 3) << row.name;
        // Each shape has its own vector record, so the one to check depends on the merged type. An
        // 8x4 or 4x8 vector is stored at both 4x4 positions it covers.
        const int16_t(*slots)[2] = row.subType == 1   ? context_.mv8x4[0]
                                   : row.subType == 2 ? context_.mv4x8[0]
                                   : row.subType == 0 ? context_.mv8x8[0]
                                                      : context_.mv4x4;
        for (uint32_t b = 0; b < 4; ++b)
            EXPECT_EQ(Mv(slots[b][0], slots[b][1]), row.slots[b]) << row.name << " " << b;
        // Every 4x4 vector went into the prediction cache at its place.
        for (uint32_t b = 0; b < 4; ++b)
            EXPECT_EQ(Mv(context_.mvCache[1 + (b >> 1)][1 + (b & 1)][0],
                         context_.mvCache[1 + (b >> 1)][1 + (b & 1)][1]),
                      row.m[b])
                << row.name;
    }
}

// The skip cost is compared with the refined cost of the chosen partition, and only a strictly
// lower one wins. The macroblock then becomes 16x16 and takes the skip vector.
TEST_F(H264MotionSearch, ACheaperSkipTurnsTheMacroblockIntoSixteenBySixteenWithTheSkipVector)
{
    FillRandom(31);
    RuxMEInstallKernels_(&context_, 1);
    Refinement(0, 0);
    RuxH264MbInfo& mb = mbs_[4];
    // The costs below add up to 400 for each partition type, so one threshold serves all rows: 399
    // turns the macroblock and 400 does not.
    const struct
    {
        uint8_t type;
        uint32_t skipCost;
        bool turned;
    } rows[] = {{1, 399, true}, {1, 400, false}, {2, 50, true}, {3, 10, true}, {0, 401, false}};
    for (const auto& row : rows)
    {
        // Has to be set again in each row, because a row that was turned leaves 16x16 behind.
        mb.partition = row.type;
        std::memset(mb.sub_mb_type, 0, 4);
        context_.cost16x16 = 400;
        context_.cost16x8[0] = context_.cost16x8[1] = 200;
        context_.cost8x16[0] = context_.cost8x16[1] = 200;
        for (auto& c : context_.cost8x8) c = 100;
        // Cleared for the same reason: a turned row leaves the skip vector here, and the unturned
        // rows check for (0, 0).
        for (auto& slot : context_.mv16x16) slot[0] = slot[1] = 0;
        context_.mvPSkip[0][0] = -400;
        context_.mvPSkip[0][1] = 12;
        uint32_t best = 1000;
        const uint32_t refined = RuxMESubPelSearchAllPartition_(
            &context_, &layer_, slice_.get(), &mb, refList_, 1, &best, row.skipCost);
        // The return value is the cost of the refined partition even when the skip wins; the lower
        // skip cost appears in best alone.
        EXPECT_EQ(refined, 400u) << int(row.type);
        if (row.turned)
        {
            EXPECT_EQ(best, row.skipCost);
            EXPECT_EQ(mb.partition, 0);
            EXPECT_EQ(Mv(context_.mv16x16[0][0], context_.mv16x16[0][1]), Mv(-400, 12));
        }
        else
        {
            EXPECT_EQ(best, 400u) << "equal skip cost: the partition stays";
            EXPECT_EQ(mb.partition, row.type);
            EXPECT_EQ(Mv(context_.mv16x16[0][0], context_.mv16x16[0][1]), Mv(0, 0));
        }
    }
}

// The skip vector is clamped for the prediction only. The stored skip vector keeps its predicted
// value, and the bounded one goes into a separate field.
TEST_F(H264MotionSearch, SkipCostPredictsAtTheBoundedSkipVector)
{
    FillRandom(41);
    // Chroma of both pictures, the reference's with its border.
    std::mt19937 random(42);
    for (uint32_t c = 0; c < 2; ++c)
    {
        // The picture is 48x48 in luma, so chroma has 24x24 samples; the border of 16 around it
        // gives vectors that leave the picture defined samples to read.
        const ptrdiff_t pitch = reference_.chromaPitch;
        for (int32_t y = -16; y < 24 + 16; ++y)
            for (int32_t x = -16; x < 24 + 16; ++x)
                reference_.chromaStart[c][x + y * pitch] = static_cast<uint8_t>(random());
        for (uint32_t y = 0; y < 24; ++y)
            for (uint32_t x = 0; x < 24; ++x)
                source_.chromaStart[c][x + y * source_.chromaPitch] =
                    static_cast<uint8_t>(random());
    }
    RuxH264MbInfo& mb = mbs_[4];
    mb.chromaOffset = 8 + 8 * reference_.chromaPitch;
    mb.srcOffsetC = 8 + 8 * source_.chromaPitch;
    slice_->context.mbX = 1;
    slice_->context.mbY = 1;
    // Quarter-sample bounds of macroblock column 1 and row 1, matching the position set in the
    // slice. Both ends are allowed values.
    limitX_[1][0] = -40;
    limitX_[1][1] = 40;
    limitY_[1][0] = -24;
    limitY_[1][1] = 44;
    // The components are bounded independently: in the first row x is clamped while y keeps its
    // quarter fraction.
    const struct
    {
        Mv predicted;
        Mv bounded;
    } rows[] = {
        {{-400, 13}, {-40, 13}},  // far outside: clamped, whatever the fraction
        {{5, -3}, {5, -3}},       // inside: used as it is
        {{41, 45}, {40, 44}},
        {{-1, -25}, {-1, -24}},
    };
    for (const auto& row : rows)
    {
        Position(4, 0, 0);
        // Only the first entry is set. The call has to copy it to the others, which the loop over
        // mvPSkip checks.
        context_.mvPSkip[0][0] = static_cast<int16_t>(row.predicted.first);
        context_.mvPSkip[0][1] = static_cast<int16_t>(row.predicted.second);
        uint32_t chromaCost = 12345;
        const uint32_t sad =
            RuxMEPSkipCost_(&context_, &layer_, slice_.get(), &mb, refList_, 1, &chromaCost);
        EXPECT_EQ(Mv(context_.clampedPSkipMv[0], context_.clampedPSkipMv[1]), row.bounded);
        for (const auto& slot : context_.mvPSkip)
            EXPECT_EQ(Mv(slot[0], slot[1]), row.predicted) << "replicated";
        // The return value covers luma only; the chroma cost comes back through the pointer.
        EXPECT_EQ(sad, ModelSad(4, 0, 0, 0, row.bounded)) << row.predicted.first;
        uint8_t luma[256];
        Model(4, 0, 0, 0, row.bounded, luma);
        EXPECT_EQ(std::memcmp(context_.averageBuffer, luma, 256), 0) << "the luma prediction";
        // The luma vector in eighth chroma samples.
        uint32_t expectedChroma = 0;
        // The costs of both chroma planes are summed. Chroma has half the resolution, so the same
        // number counts eighths: a component of 13 is one sample and 5/8.
        for (uint32_t c = 0; c < 2; ++c)
        {
            const uint8_t* ref = reference_.chromaStart[c] + mb.chromaOffset;
            const uint8_t* src = source_.chromaStart[c] + mb.srcOffsetC;
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 8; ++x)
                    expectedChroma += static_cast<uint32_t>(
                        std::abs(src[x + y * source_.chromaPitch] -
                                 rux_h264_model::ChromaAt(ref, reference_.chromaPitch, x, y,
                                                          row.bounded.first, row.bounded.second)));
        }
        EXPECT_EQ(chromaCost, expectedChroma) << row.predicted.first;
        // The flag before the pointer asks for chroma. Without it the cost must be written as 0,
        // not left at the value of the first call.
        RuxMEPSkipCost_(&context_, &layer_, slice_.get(), &mb, refList_, 0, &chromaCost);
        EXPECT_EQ(chromaCost, 0u) << "no chroma asked";
    }
}

// Counts block reads of the real kernels that leave the padded planes of the recorder's picture.
uint32_t CheckedSad(const uint8_t* block, uint32_t blockPitch, const uint8_t* reference,
                    uint32_t pitch)
{
    const uint32_t kernel = g_recorder.kernel;
    const RuxMEContext* c = g_recorder.context;
    // The averaging buffer is not part of a plane, so the bounds do not apply to it and the real
    // kernel runs at once.
    if (reference != c->averageBuffer)
    {
        uint32_t plane = 0;
        intptr_t offset = 0;
        for (uint32_t p = 0; p < 4; ++p)
        {
            // Measured from the picture's origin and not from the block, so x and y below are
            // picture coordinates that can be compared with the padded area.
            const intptr_t d = reinterpret_cast<intptr_t>(reference) -
                               reinterpret_cast<intptr_t>(g_recorder.planeStarts[p]);
            if (p == 0 || std::llabs(d) < std::llabs(offset))
            {
                plane = p;
                offset = d;
            }
        }
        (void)plane;
        const intptr_t step = pitch;
        const intptr_t y = (offset + step / 2 + 1000 * step) / step - 1000;
        const intptr_t x = offset - y * step;
        // The whole block has to lie inside: its top left corner at -kBorder or later, and its far
        // edges at most kBorder past the picture.
        if (x < -kBorder || y < -kBorder || x + kShapes[kernel][0] > g_recorder.width + kBorder ||
            y + kShapes[kernel][1] > g_recorder.height + kBorder)
        {
            ++g_recorder.outside;
            return 0;  // as cheap as can be, to lure the search further out
        }
    }
    // In the order of the shape indices, so the forwarded call compares exactly the block that was
    // checked above.
    static constexpr RuxMESadFn kReal[7] = {RuxVideoCommonSad16x16Sse2, RuxVideoCommonSad16x8Sse2,
                                            RuxVideoCommonSad8x16Sse2,  RuxVideoCommonSad8x8Sse,
                                            RuxVideoCommonSad8x4Sse,    RuxVideoCommonSad4x8Sse,
                                            RuxVideoCommonSad4x4Sse};
    return kReal[kernel](block, blockPitch, reference, pitch);
}

TEST_F(H264MotionSearch, DiamondWithRangeSixtyFourKeepsEveryReadInsideThePaddedPlanes)
{
    // The layer's whole-sample bounds as the layer set-up makes them.
    const int32_t width = 16 * kWidthMbs;
    const int32_t height = 16 * kHeightMbs;
    int16_t fullX[kWidthMbs][2];
    int16_t fullY[kHeightMbs][2];
    for (int32_t c = 0; c < static_cast<int32_t>(kWidthMbs); ++c)
    {
        // For the macroblock's own corner: column 0 gets -8 to 56 and column 2 gets -40 to 24. The
        // upper end still contains the block, so the search has to take off the block's offset and
        // width.
        fullX[c][0] = static_cast<int16_t>(-16 * c - 8);
        fullX[c][1] = static_cast<int16_t>(width + 8 - 16 * c);
    }
    for (int32_t r = 0; r < static_cast<int32_t>(kHeightMbs); ++r)
    {
        fullY[r][0] = static_cast<int16_t>(-16 * r - 8);
        fullY[r][1] = static_cast<int16_t>(height + 8 - 16 * r);
    }
    // The layer keeps pointers to these local arrays and to the frame list, so they must stay in
    // scope for the slice set-up and the searches below.
    layer_.mvLimitXFull = fullX;
    layer_.mvLimitYFull = fullY;
    RuxFrameList frames{};
    frames.refPicList0[0] = &reference_;
    frames.numRefPicList0 = 1;
    layer_.frameList = &frames;
    layer_.meMethod = 1;
    layer_.meSearch.meAccuracy = 2;
    layer_.meSearch.searchRangeX = 64;
    layer_.meSearch.searchRangeY = 64;
    RuxMESetupSlice_(&layer_, &context_);
    // The search range becomes the number of diamond rounds, which is enough to walk well past the
    // bounds if nothing held the search back.
    ASSERT_EQ(context_.maxDiamondRounds, 64u);

    // A reference rising to the bottom right over the whole padded plane: a black source block
    // is drawn to the top left, a white one to the bottom right, as far as the search may go.
    const ptrdiff_t pitch = reference_.lumaPitch;
    // Adding 2 * kBorder makes the top left corner of the padded plane 0. Each step right or down
    // then raises a sample by 1, so there is no local minimum for the search to stop in.
    for (int32_t y = -kBorder; y < height + kBorder; ++y)
        for (int32_t x = -kBorder; x < width + kBorder; ++x)
            reference_.lumaStart[x + y * pitch] = static_cast<uint8_t>(x + y + 2 * kBorder);
    g_recorder.width = width;
    g_recorder.height = height;
    g_recorder.planeStarts[0] = reference_.lumaStart;
    // Same order as in refBlock, so the nearest origin found in CheckedSad is the plane that was
    // read.
    for (uint32_t p = 0; p < 3; ++p) g_recorder.planeStarts[p + 1] = reference_.halfPelStart[p];

    const struct
    {
        uint32_t mb, x, y, kernel;
        uint8_t source;
        int16_t start[2];
        Mv result;  // the bound in the direction of the pull
    } rows[] = {
        {0, 0, 0, 0, 0, {0, 0}, {-8, -8}},
        {0, 8, 8, 3, 0, {0, 0}, {-8, -8}},
        // A start the bounded prediction gave, out of bounds with every point around it: the
        // search keeps it rather than read further out.
        {0, 0, 0, 0, 0, {-18, -18}, {-18, -18}},
        {8, 0, 0, 0, 255, {0, 0}, {8, 8}},  // 48 + 8 - 32 - 16
        {8, 8, 8, 3, 255, {2, 2}, {8, 8}},  // 48 + 8 - 32 - 8 - 8
    };
    const int16_t pmv[2] = {0, 0};
    for (const auto& row : rows)
    {
        FillSource(row.source);
        g_recorder.kernel = row.kernel;
        // Wraps the real kernel of this shape: reads inside get their true SAD, and reads outside
        // are counted and reported as 0.
        context_.kernels.sad[row.kernel] = CheckedSad;
        g_recorder.outside = 0;
        Position(row.mb, row.x, row.y);
        int16_t result[2] = {};
        // Far above any real SAD, whose maximum is 256 * 255 = 65280, so the first point that may
        // be evaluated replaces the start. A result equal to the start, as for (-18, -18),
        // therefore means that no point was accepted.
        const uint32_t startCost = 1u << 30;
        RuxMEDiamondSearch_(&context_, pmv, result, row.kernel, 1, row.start, startCost, -64, 64,
                            -64, 64);
        EXPECT_EQ(g_recorder.outside, 0u) << "mb " << row.mb << " kernel " << row.kernel;
        EXPECT_EQ(Mv(result[0], result[1]), row.result)
            << "mb " << row.mb << " kernel " << row.kernel;
        // Both refinements around the bound stay inside too.
        const int16_t quarter[2] = {static_cast<int16_t>(4 * result[0]),
                                    static_cast<int16_t>(4 * result[1])};
        int16_t refined[2] = {};
        RuxMESubPelFullSearch_(&context_, quarter, refined, startCost, 0, 0, row.kernel, 1);
        RuxMESubPelCrossSearch_(&context_, quarter, refined, startCost, 0, 0, row.kernel, 1);
        EXPECT_EQ(g_recorder.outside, 0u) << "refinement, mb " << row.mb;
    }
}

}  // namespace
