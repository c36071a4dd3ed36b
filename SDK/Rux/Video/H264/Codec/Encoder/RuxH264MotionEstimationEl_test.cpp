// The hierarchical-vector check, the cost pass over inherited motion and the enhancement-layer
// inter prediction on a hand-made 3x3-macroblock layer with random samples. Expected SADs come
// from the fixture's own models (plain SAD, the 6-tap half-sample filter of ITU-T H.264
// 8.4.2.2.1); the SAD kernels installed here compute the plain SAD and record what they were asked
// to compare, and a scripted quarter-sample refinement tells whether and from where a refinement
// ran.
#include "RuxH264MotionEstimationEl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "RuxH264InterLayerPred.h"
#include "RuxH264MotionEstimationFixture.h"
#include "RuxH264MvPred.h"

namespace
{
using namespace RuxH264MeTesting;

// One call of a recording kernel. The pointers show which source and reference samples were
// compared, so a test can check the position by address. The pitches are not kept.
struct SadCall
{
    uint32_t shape;
    const uint8_t* block;
    const uint8_t* reference;
};
// Global because a SAD kernel receives no context or user pointer through which it could reach the
// fixture. Entries pile up in call order until a test or InstallRecording clears them.
std::vector<SadCall> g_sadCalls;

// The kernel signature carries no shape, so each shape needs its own instantiation. The template
// argument is both the recorded shape and the index into kShapes that gives the block's width and
// height.
template <uint32_t Shape>
uint32_t RecordingSad(const uint8_t* block, uint32_t blockPitch, const uint8_t* reference,
                      uint32_t referencePitch)
{
    g_sadCalls.push_back({Shape, block, reference});
    return PlainSad(block, blockPitch, reference, referencePitch, kShapes[Shape][0],
                    kShapes[Shape][1]);
}

// The quarter-sample refinement as a script: it records its arguments, moves the vector by
// g_refineMove on the calls whose bit is set in g_refineMoveMask, and answers startCost - 1.
struct RefineCall
{
    // The vector as it was on entry, copied before the script moves it. This is what shows that
    // the refinement started from the bounded vector and not from the inherited one.
    int16_t start[2];
    uint32_t startCost;
    uint32_t kernel;
    int32_t lambda;
};
std::vector<RefineCall> g_refineCalls;
// Bit n belongs to the n-th refinement since g_refineCalls was last cleared, counted from 0: mask
// 2 moves the second call's vector, mask 8 the fourth's.
uint32_t g_refineMoveMask;
// Both components are non-zero and differ, so a move that is lost, swapped or applied to one
// component alone shows up in the result slots.
constexpr int16_t kRefineMove[2] = {1, -2};

// Answering one less than the start cost makes each refinement visible in the macroblock's sum:
// start costs 500 and 700 come back as 499 and 699, together 1198.
uint32_t ScriptedRefine(RuxMEContext*, int16_t mv[2], uint32_t startCost, uint32_t kernel,
                        int32_t lambda)
{
    // Read before the push below, so that the first call has number 0 and matches bit 0 of the
    // mask.
    const uint32_t call = static_cast<uint32_t>(g_refineCalls.size());
    g_refineCalls.push_back({{mv[0], mv[1]}, startCost, kernel, lambda});
    if (g_refineMoveMask & (1u << call))
    {
        mv[0] = static_cast<int16_t>(mv[0] + kRefineMove[0]);
        mv[1] = static_cast<int16_t>(mv[1] + kRefineMove[1]);
    }
    return startCost - 1;
}

// The regular kernels go in first, so every slot other than the SADs stays usable; then the seven
// shapes' SAD slots are replaced. A filled sad[0] also keeps InstallKernelsIfMissing from putting
// the regular kernels back when a tested function borrows this context.
void InstallRecording(RuxMEContext* context)
{
    RuxMEInstallKernels_(context, 1);
    context->kernels.sad[0] = RecordingSad<0>;
    context->kernels.sad[1] = RecordingSad<1>;
    context->kernels.sad[2] = RecordingSad<2>;
    context->kernels.sad[3] = RecordingSad<3>;
    context->kernels.sad[4] = RecordingSad<4>;
    context->kernels.sad[5] = RecordingSad<5>;
    context->kernels.sad[6] = RecordingSad<6>;
    g_sadCalls.clear();
}

// A vector as a value, so that it can stand in tables and be returned or copied in one step, which
// the code's int16_t[2] arrays cannot. The units are quarter samples except where a table says
// whole samples.
struct Mv
{
    int16_t x;
    int16_t y;
};

bool Equal(const int16_t mv[2], Mv expected)
{
    return mv[0] == expected.x && mv[1] == expected.y;
}

// The enhancement layer: the fixture's layer over a 2x2-macroblock layer below, with one
// reference picture, analysis records, and rate control and accuracy settings per test.
class H264MotionEstimationEl : public H264MotionEstimationFixture
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the lines below hang its reference picture and
        // layer together.
        H264MotionEstimationFixture::SetUp();
        frames_.refPicList0[0] = &reference_;
        frames_.numRefPicList0 = 1;
        layer_.frameList = &frames_;
        layer_.mbAnalysis = analysis_;
        // RuxMECheckHmeVectors_ stops at this count even if its last macroblock lies beyond it.
        layer_.numMbs = kWidthMbs * kHeightMbs;
    }

    // The half-sample planes again after samples of the reference were planted.
    void Reinterpolate()
    {
        // A signed pitch, since the start pointers below step eight rows up and eight samples left
        // of the picture's first sample.
        const ptrdiff_t pitch = reference_.lumaPitch;
        // The interpolator gets a pointer four entries into this buffer, so four entries lie
        // before that pointer and 2 * pitch + 4 from it onwards.
        std::vector<int16_t> temp(2 * reference_.lumaPitch + 8);
        RuxH264InterpolateHalfPel(
            reference_.lumaStart - 8 * pitch - 8, reference_.halfPelStart[0] - 8 * pitch - 8,
            reference_.halfPelStart[1] - 8 * pitch - 8, reference_.halfPelStart[2] - 8 * pitch - 8,
            reference_.lumaPitch, reference_.width + 16, reference_.height + 16, temp.data() + 4);
    }

    // The SAD of the block (x, y, shape) of macroblock mb at quarter-sample vector mv read on the
    // half-sample grid, from the 6-tap model: the quarter bits are dropped.
    uint32_t HalfGridSad(uint32_t mb, uint32_t x, uint32_t y, uint32_t shape, Mv mv) const
    {
        // The macroblock at the same place in the reference. The loops below add the partition's
        // offset and the vector to it.
        const uint8_t* luma = reference_.lumaStart + mbs_[mb].lumaOffset;
        uint32_t sum = 0;
        for (uint32_t r = 0; r < kShapes[shape][1]; ++r)
            for (uint32_t c = 0; c < kShapes[shape][0]; ++c)
            {
                // Positions count half samples: a whole sample is 2 and the vector contributes its
                // quarter-sample value shifted right by one. The shift rounds towards minus
                // infinity: -3 gives -2, one whole sample to the left, while 3 gives 1, half a
                // sample to the right.
                const int32_t xh = 2 * static_cast<int32_t>(x + c) + (mv.x >> 1);
                const int32_t yh = 2 * static_cast<int32_t>(y + r) + (mv.y >> 1);
                const int32_t s = SourceBlock(mb, x, y)[r * source_.lumaPitch + c];
                sum += static_cast<uint32_t>(
                    std::abs(s - HalfSample(luma, reference_.lumaPitch, xh, yh)));
            }
        return sum;
    }

    // Inherited motion of macroblock mb: partition type, sub-types and every 4x4 block's vector.
    void Inherit(uint32_t mb, uint8_t type, const uint8_t (&subTypes)[4], const Mv (&mvs)[16])
    {
        // All 16 vectors are stored although the code reads just the one at each partition's first
        // block. Tests can thus give the other blocks different values and notice a read from the
        // wrong one.
        RuxH264MbInfo& r = mbs_[mb];
        r.mbType = RUX_H264_MB_INFERRED_INTER;
        r.partition = type;
        std::memcpy(r.sub_mb_type, subTypes, 4);
        for (uint32_t b = 0; b < 16; ++b)
        {
            r.mv[b][0] = mvs[b].x;
            r.mv[b][1] = mvs[b].y;
        }
        // Starts set, because the prediction can clear this flag but does not set it. A test that
        // predicts twice has to inherit again in between.
        r.base_mode_flag = 1;
    }
    void InheritOne(uint32_t mb, uint8_t type, Mv mv)
    {
        Mv mvs[16];
        for (Mv& m : mvs) m = mv;
        Inherit(mb, type, {0, 0, 0, 0}, mvs);
    }

    // Runs the prediction on one macroblock and answers its cost. The motion has to be inherited
    // beforehand, and the analysis record filled if the rate control method is 2 or 3.
    uint32_t Predict(uint32_t mb, int32_t lambda = 4)
    {
        Position(mb, 0, 0);
        // The prediction raises this mark and leaves it alone otherwise, so without the reset a
        // change from an earlier call would be taken for one of this call.
        slice_->mvChanged = 0;
        uint32_t cost = 0;
        EXPECT_EQ(RuxMEInterPredictionEl_(&context_, &layer_, slice_.get(), &mbs_[mb],
                                          &analysis_[mb], lambda, &cost),
                  0u);
        return cost;
    }

    // Every case starts from the same layer: random samples, wide bounds, no motion, rate control
    // method 1 over a dyadic layer below of quarter-sample accuracy.
    void Reset()
    {
        FillRandom(1);
        WideLimits();
        for (RuxH264MbInfo& mb : mbs_)
        {
            // The two plane offsets say where the macroblock lies and are not motion, so they
            // survive the clearing of the record. HalfGridSad finds the reference block through
            // lumaOffset.
            const uint32_t srcOffsetY = mb.srcOffsetY;
            const uint32_t lumaOffset = mb.lumaOffset;
            mb = RuxH264MbInfo{};
            mb.srcOffsetY = srcOffsetY;
            mb.lumaOffset = lumaOffset;
        }
        // Zeroed records have no static bits, so every macroblock counts as moving until a case
        // marks it.
        for (RuxH264MbAnalysis& a : analysis_) a = RuxH264MbAnalysis{};
        // The slice-pass case empties the list to imitate an intra picture; the cases after it
        // need the reference back.
        frames_.numRefPicList0 = 1;
        // This pointer, the one-to-two mode and the lower accuracy below are the three conditions
        // of RefinesInherited. With all of them met a case refines by default and has to switch
        // one off to avoid it.
        layer_.refLayer = &lower_;
        layer_.sMode = RUX_H264_SMODE_OneToTwo;
        layer_.rcMethod = 1;
        lower_.meSearch.meAccuracy = 2;
        // Has to come before a case installs ScriptedRefine, as it also reinstalls the regular
        // kernels. That is how a script left by the previous case goes away.
        InstallRecording(&context_);
        g_refineCalls.clear();
        g_refineMoveMask = 0;
    }

    // The cases, grouped below into a few tests: each test is a process of its own.
    void HierarchicalVectorsAreCheckedAtTheirWholeSamplePosition();
    void CostPassBoundsEachPartitionByItsOffsetBeforeCostingIt();
    void SlicePassCostsFourMacroblocksPerLowerMacroblockInOrder();
    void PartitionCostsComeFromTheAnalysisWithRcMethodTwoOrThree();
    void RefinementRunsFromTheBoundedVectorWhenTheLayersAllowIt();
    void OnlyAMovedVectorClearsBaseModeFlag();
    void TheQuarterSampleRefinementFindsThePlantedMatch();
    void WholeMacroblockTypesAndStaticMacroblocks();
    void KindOneHundredTakesTheMedianPredictionAndLeavesBaseMode();
    void UnknownTypesReachTheAssertionHandler();

    RuxFrameList frames_{};
    RuxH264MbAnalysis analysis_[kWidthMbs * kHeightMbs] = {};
    // The code under test asks of the layer below whether it exists and what its search accuracy
    // is, so nothing else in it is filled.
    sqLyrData lower_{};
};

// Works on macroblock 4, the middle one of the 3x3 layer (column 1, row 1), so that macroblocks 3
// and 5 can witness that the inclusive range 4..4 is respected.
void H264MotionEstimationEl::HierarchicalVectorsAreCheckedAtTheirWholeSamplePosition()
{
    Reset();
    struct Row
    {
        const char* what;
        Mv hme;
        int16_t maxX;     // horizontal bounds of the middle column: -maxX .. maxX
        uint8_t static_;  // static flags
        uint32_t cost;    // first cost of the macroblock
        bool plant;       // the reference matches the source at the checked position
        // Whether a SAD is expected at all. A static macroblock and a vector whose whole-sample
        // position is (0, 0) are both passed over without one.
        bool checked;
        Mv kept;      // the record's first vector afterwards
        Mv position;  // whole samples, when checked
        bool taken;
    };
    // The shift by 2 rounds down: -3 gives -1 and -5 gives -2, but 2 and 3 give 0. In the bounded
    // row -41 is first raised to -16, which gives -4, and the record keeps -16. In the dearer row
    // the first cost of 3 lies below the SAD of random samples, so the vector is checked but not
    // chosen.
    const Row rows[] = {
        {"(-3, 2) checks (-1, 0)", {-3, 2}, 1024, 0, 60000, true, true, {-3, 2}, {-1, 0}, true},
        {"(2, 3) gives (0, 0)", {2, 3}, 1024, 0, 60000, true, false, {2, 3}, {}, false},
        {"(4, -5) checks (1, -2)", {4, -5}, 1024, 0, 60000, true, true, {4, -5}, {1, -2}, true},
        {"a dearer position is not taken",
         {-8, 0},
         1024,
         0,
         3,
         false,
         true,
         {-8, 0},
         {-2, 0},
         false},
        {"bounded first", {-41, 6}, 16, 0, 60000, true, true, {-16, 6}, {-4, 1}, true},
        {"static: nothing", {-8, 0}, 1024, 7, 60000, true, false, {-8, 0}, {}, false},
        {"six static bits are not static",
         {-8, 0},
         1024,
         6,
         60000,
         true,
         true,
         {-8, 0},
         {-2, 0},
         true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // New samples for each row, so that a match planted for the previous row cannot make a
        // wrong position look cheap.
        FillRandom(7);
        limitX_[1][0] = static_cast<int16_t>(-row.maxX);
        limitX_[1][1] = row.maxX;
        for (RuxH264MbAnalysis& a : analysis_)
        {
            // A marker value in every record: the neighbours must still hold it afterwards, while
            // macroblock 4 gets its own first cost below.
            a.cost = 0xABCD;
            a.bestCost = 0xABCD;
            a.hmeMv = nullptr;
        }
        RuxH264MbAnalysis& a = analysis_[4];
        a.cost = row.cost;
        a.staticMark = row.static_;
        // The pass has to reset this pointer to null even where it chooses nothing, which starting
        // from null could not show.
        a.hmeMv = mbs_[0].mv[0];  // stale from an earlier picture
        mbs_[4].mv[0][0] = row.hme.x;
        mbs_[4].mv[0][1] = row.hme.y;
        if (row.plant)
            PlantMatch(4, 0, 0, 0, row.position.x, row.position.y);
        // The check uses the motion-estimation context of the task it is given, not the fixture's
        // context_, so the recording kernels have to go there.
        InstallRecording(&slice_->me);

        RuxMECheckHmeVectors_(&layer_, slice_.get(), 4, 4);

        EXPECT_TRUE(Equal(mbs_[4].mv[0], row.kept));
        if (row.checked)
        {
            ASSERT_EQ(g_sadCalls.size(), 1u);
            EXPECT_EQ(g_sadCalls[0].shape, 0u);
            EXPECT_EQ(g_sadCalls[0].block, SourceBlock(4, 0, 0));
            EXPECT_EQ(g_sadCalls[0].reference,
                      ReferenceBlock(4, 0, 0, row.position.x, row.position.y));
        }
        else
            EXPECT_TRUE(g_sadCalls.empty());
        const uint32_t sad = row.plant ? 0 : SadAt(4, 0, 0, 0, row.position.x, row.position.y);
        EXPECT_EQ(a.bestCost, row.taken ? sad : row.cost);
        // Compares addresses, not components: hmeMv points into the macroblock's record, so a
        // later write to that record's first vector changes what it shows.
        EXPECT_EQ(a.hmeMv, row.taken ? mbs_[4].mv[0] : nullptr);
        // Outside the range nothing changes.
        EXPECT_EQ(analysis_[3].bestCost, 0xABCDu);
        EXPECT_EQ(analysis_[5].bestCost, 0xABCDu);
    }
}

// Each row examines one partition of macroblock 4 closely and then checks that exactly the first
// blocks of all partitions received a SAD.
void H264MotionEstimationEl::CostPassBoundsEachPartitionByItsOffsetBeforeCostingIt()
{
    Reset();
    struct Row
    {
        const char* what;
        uint8_t type;
        uint8_t subTypes[4];
        // The index of the 4x4 block the partition starts at. For (4, 12) it is 8 for the lower
        // half, 0 for the left half, 2 for the lower row and 1 for the right column of the
        // quadrant, together 11.
        uint32_t block;  // the partition under test
        uint32_t x, y, shape;
        Mv inherited;
        int16_t boundsX[2];  // of the middle column
        int16_t boundsY[2];  // of the middle row
        Mv clamped;
        std::vector<uint32_t> starts;  // every partition's first block
    };
    // The bounds drop by four times the partition's offset. At (0, 8) the maximum 40 becomes 8, so
    // 50 is cut to 8 and 6 stays. At (8, 0) the minimum -40 becomes -72, which stops -80. At (4,
    // 12) the maxima 40 and 60 become 24 and 12. At (8, 4) the minimum -50 becomes -66, and at
    // (12, 8) the maximum 80 becomes 32.
    const Row rows[] = {
        {"16x8 lower: vertical maximum lowered by 32",
         1,
         {},
         8,
         0,
         8,
         1,
         {3, 50},
         {-1024, 1024},
         {-1024, 40},
         {3, 8},
         {0, 8}},
        {"16x8 lower within its bound",
         1,
         {},
         8,
         0,
         8,
         1,
         {3, 6},
         {-1024, 1024},
         {-1024, 40},
         {3, 6},
         {0, 8}},
        {"8x16 right: both horizontal bounds lowered by 32",
         2,
         {},
         4,
         8,
         0,
         2,
         {-80, 5},
         {-40, 40},
         {-1024, 1024},
         {-72, 5},
         {0, 4}},
        {"4x4 at (4, 12): lowered by 16 and 48",
         3,
         {0, 0, 3, 0},
         11,
         4,
         12,
         6,
         {30, 30},
         {-1024, 40},
         {-1024, 60},
         {24, 12},
         {0, 4, 8, 9, 10, 11, 12}},
        {"8x4 lower of quadrant 1",
         4,
         {0, 1, 0, 0},
         6,
         8,
         4,
         4,
         {-5, -70},
         {-1024, 1024},
         {-50, 1024},
         {-5, -66},
         {0, 4, 6, 8, 12}},
        {"4x8 right of quadrant 3",
         3,
         {0, 0, 0, 2},
         13,
         12,
         8,
         5,
         {99, -7},
         {-1024, 80},
         {-1024, 1024},
         {32, -7},
         {0, 4, 8, 12, 13}},
        {"P_Skip: one 16x16 at the first vector",
         9,
         {},
         0,
         0,
         0,
         0,
         {-2, 70},
         {-1024, 1024},
         {-1024, 40},
         {-2, 40},
         {0}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        limitX_[1][0] = row.boundsX[0];
        limitX_[1][1] = row.boundsX[1];
        limitY_[1][0] = row.boundsY[0];
        limitY_[1][1] = row.boundsY[1];
        Mv mvs[16];
        // Each block gets a different horizontal component, so a partition that read its
        // neighbour's vector would be costed at another position.
        for (uint32_t b = 0; b < 16; ++b) mvs[b] = {static_cast<int16_t>(b), 2};
        mvs[row.block] = row.inherited;
        Inherit(4, row.type, row.subTypes, mvs);
        // Fills the slots with a pattern the loop below looks for: a slot that is no partition's
        // first block must keep 0xEEEEEEEE.
        std::memset(analysis_[4].partitionSad, 0xEE, sizeof analysis_[4].partitionSad);
        // Clears the bounded vectors of the previous row, which could otherwise satisfy the check
        // without having been written.
        std::memset(context_.clampedMv, 0, sizeof context_.clampedMv);
        g_sadCalls.clear();
        uint32_t total = 0;

        // Unlike the slice pass, this function installs no kernels itself; it relies on those that
        // Reset put into context_.
        RuxMECalculateSadOfHmeMvEnhLyr_(&context_, &layer_, 1, 1, &mbs_[4], &analysis_[4], &total);

        EXPECT_TRUE(Equal(context_.clampedMv[row.block], row.clamped));
        EXPECT_EQ(analysis_[4].partitionSad[row.block],
                  HalfGridSad(4, row.x, row.y, row.shape, row.clamped));
        uint32_t sum = 0;
        for (uint32_t b = 0; b < 16; ++b)
        {
            const bool start =
                std::find(row.starts.begin(), row.starts.end(), b) != row.starts.end();
            if (start)
                sum += analysis_[4].partitionSad[b];
            else
                EXPECT_EQ(analysis_[4].partitionSad[b], 0xEEEEEEEEu) << "block " << b;
        }
        EXPECT_EQ(total, sum);
        ASSERT_EQ(g_sadCalls.size(), row.starts.size());
        // Block-index order is the decoding order of the partitions.
        const auto at = std::find(row.starts.begin(), row.starts.end(), row.block);
        // The position of the block in the list is the number of its call: in the 4x4 row, block
        // 11 stands sixth in the list and is therefore call 5.
        const SadCall& call = g_sadCalls[static_cast<size_t>(at - row.starts.begin())];
        EXPECT_EQ(call.shape, row.shape);
        EXPECT_EQ(call.block, SourceBlock(4, row.x, row.y));
    }
}

void H264MotionEstimationEl::SlicePassCostsFourMacroblocksPerLowerMacroblockInOrder()
{
    Reset();
    // Lower macroblocks 1 and 2 of a 2-wide grid: (1, 0) and (0, 1), standing for upper (2, 0),
    // (3, 0), (2, 1), (3, 1) and (0, 2), (1, 2), (0, 3), (1, 3); this layer has no column 3 and
    // no row 3, as a layer of odd cropped size may lack them.
    for (uint32_t m = 0; m < kWidthMbs * kHeightMbs; ++m)
    {
        // A different vector per macroblock, so a cost computed with another macroblock's motion
        // does not match. Under the wide limits these small vectors stay unclamped, which lets the
        // checks below use the stored ones.
        InheritOne(m, 0, {static_cast<int16_t>(m - 4), static_cast<int16_t>(2 * m - 6)});
        analysis_[m].cost = 0xDEAD;
    }
    InstallRecording(&slice_->me);
    // The slice's range counts macroblocks of the lower layer here, not of the layer being costed.
    slice_->firstMb = 1;
    slice_->lastMb = 2;

    RuxMECalculateSadOfHmeMvEnhLyrSlice_(&layer_, slice_.get(), 2);

    // Raster indices in the 3-wide layer: lower (1, 0) leaves (2, 0) = 2 and (2, 1) = 5, lower (0,
    // 1) leaves (0, 2) = 6 and (1, 2) = 7. The other four positions fall outside the layer and are
    // skipped.
    const uint32_t costed[] = {2, 5, 6, 7};
    ASSERT_EQ(g_sadCalls.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i)
    {
        const uint32_t m = costed[i];
        EXPECT_EQ(g_sadCalls[i].block, SourceBlock(m, 0, 0));
        const Mv mv{mbs_[m].mv[0][0], mbs_[m].mv[0][1]};
        EXPECT_EQ(analysis_[m].cost, HalfGridSad(m, 0, 0, 0, mv)) << m;
        // A 16x16 macroblock has one partition, so the total written to the first cost equals the
        // SAD in slot 0.
        EXPECT_EQ(analysis_[m].partitionSad[0], analysis_[m].cost);
    }
    for (uint32_t m : {0u, 1u, 3u, 4u, 8u}) EXPECT_EQ(analysis_[m].cost, 0xDEADu) << m;

    // Without a reference picture (an IDR picture) there is nothing to compare with.
    frames_.numRefPicList0 = 0;
    // The earlier calls have to go first, or the emptiness check would see them.
    g_sadCalls.clear();
    RuxMECalculateSadOfHmeMvEnhLyrSlice_(&layer_, slice_.get(), 2);
    EXPECT_TRUE(g_sadCalls.empty());
}

void H264MotionEstimationEl::PartitionCostsComeFromTheAnalysisWithRcMethodTwoOrThree()
{
    Reset();
    // A refinement would change the sums and might move the vectors, hiding where the costs came
    // from.
    lower_.meSearch.meAccuracy = 0;  // no refinement
    const Mv upper{-6, 9};
    const Mv lower{5, -3};
    for (uint32_t rcMethod : {0u, 1u, 2u, 3u})
    {
        SCOPED_TRACE(rcMethod);
        layer_.rcMethod = rcMethod;
        Mv mvs[16];
        // Blocks 0 to 7 form the upper half of the macroblock and 8 to 15 the lower, matching the
        // two 16x8 partitions that start at blocks 0 and 8.
        for (uint32_t b = 0; b < 16; ++b) mvs[b] = b < 8 ? upper : lower;
        Inherit(4, 1, {0, 0, 0, 0}, mvs);
        // Made-up costs that the samples would hardly produce: the sum 3333 can then come from the
        // record alone, and the empty call list confirms that no SAD ran.
        analysis_[4].partitionSad[0] = 1111;
        analysis_[4].partitionSad[8] = 2222;
        g_sadCalls.clear();

        const uint32_t cost = Predict(4);

        if (rcMethod >= 2)
        {
            EXPECT_EQ(cost, 3333u);
            EXPECT_TRUE(g_sadCalls.empty());
        }
        else
            EXPECT_EQ(cost, HalfGridSad(4, 0, 0, 1, upper) + HalfGridSad(4, 0, 8, 1, lower));
        // Each 16x8 vector is written to two result slots, one per 8x8 quadrant it covers: 0 and 1
        // for the upper, 2 and 3 for the lower.
        EXPECT_TRUE(Equal(context_.mv16x8[0], upper) && Equal(context_.mv16x8[1], upper));
        EXPECT_TRUE(Equal(context_.mv16x8[2], lower) && Equal(context_.mv16x8[3], lower));
        EXPECT_TRUE(Equal(context_.pmv16x8[0], upper) && Equal(context_.pmv16x8[1], lower));
        EXPECT_EQ(mbs_[4].base_mode_flag, 1);
        EXPECT_EQ(slice_->mvChanged, 0);
    }
}

void H264MotionEstimationEl::RefinementRunsFromTheBoundedVectorWhenTheLayersAllowIt()
{
    Reset();
    // Set after Reset, which would overwrite it with the regular refinement.
    context_.kernels.qpelRefine = ScriptedRefine;
    struct Row
    {
        const char* what;
        uint32_t sMode;
        bool refLayer;
        uint32_t lowerAccuracy;
        uint8_t static_;
        bool refines;
    };
    const Row rows[] = {
        {"dyadic, lower quarter accuracy", RUX_H264_SMODE_OneToTwo, true, 2, 0, true},
        {"dyadic, lower half accuracy", RUX_H264_SMODE_OneToTwo, true, 1, 0, true},
        {"lower whole-sample accuracy", RUX_H264_SMODE_OneToTwo, true, 0, 0, false},
        {"same resolution", RUX_H264_SMODE_OneToOne, true, 2, 0, false},
        {"no layer below", RUX_H264_SMODE_OneToTwo, false, 2, 0, false},
        {"static", RUX_H264_SMODE_OneToTwo, true, 2, 7, false},
    };
    // Takes the start costs from the analysis record, so the refinement's input is known exactly
    // and does not depend on samples.
    layer_.rcMethod = 2;
    // The right partition lies 8 samples in, so its maximum is 40 - 32 = 8 and its inherited 12
    // becomes 8. The left one keeps the maximum 40, which leaves -4 alone.
    limitX_[1][1] = 40;  // the right 8x16 is bounded to 8
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        layer_.sMode = row.sMode;
        layer_.refLayer = row.refLayer ? &lower_ : nullptr;
        lower_.meSearch.meAccuracy = row.lowerAccuracy;
        analysis_[4].staticMark = row.static_;
        analysis_[4].partitionSad[0] = 500;
        analysis_[4].partitionSad[4] = 700;
        Mv mvs[16];
        // Bit 2 of the block index tells the right half from the left: blocks 4 to 7 and 12 to 15
        // get the vector that will be bounded.
        for (uint32_t b = 0; b < 16; ++b) mvs[b] = (b & 4) ? Mv{12, 3} : Mv{-4, 1};
        Inherit(4, 2, {0, 0, 0, 0}, mvs);
        g_refineCalls.clear();

        const uint32_t cost = Predict(4, 9);

        if (!row.refines)
        {
            EXPECT_TRUE(g_refineCalls.empty());
            // Without refinement the two recorded costs are added unchanged, 500 + 700.
            EXPECT_EQ(cost, 1200u);
            continue;
        }
        ASSERT_EQ(g_refineCalls.size(), 2u);
        EXPECT_TRUE(Equal(g_refineCalls[0].start, {-4, 1}));
        EXPECT_TRUE(Equal(g_refineCalls[1].start, {8, 3}));
        EXPECT_EQ(g_refineCalls[0].startCost, 500u);
        EXPECT_EQ(g_refineCalls[1].startCost, 700u);
        for (const RefineCall& call : g_refineCalls)
        {
            // The refinement is told the shape of the partition, here 2 for 8x16, and gets the
            // caller's lambda unaltered.
            EXPECT_EQ(call.kernel, 2u);
            EXPECT_EQ(call.lambda, 9);
        }
        EXPECT_EQ(cost, 1198u);
        // The right half was bounded, so its refined vector differs from the inherited one.
        EXPECT_EQ(mbs_[4].base_mode_flag, 0);
        EXPECT_EQ(slice_->mvChanged, 1);
    }
}

void H264MotionEstimationEl::OnlyAMovedVectorClearsBaseModeFlag()
{
    Reset();
    context_.kernels.qpelRefine = ScriptedRefine;
    layer_.rcMethod = 2;
    struct Row
    {
        const char* what;
        uint32_t moveMask;
        bool moved;
    };
    // The masks 2 and 8 pick quadrants 1 and 3. With mask 2 the two quadrants after the moved one
    // stay put, which shows that an unmoved vector does not set the flag again.
    const Row rows[] = {
        {"every vector kept", 0, false},
        {"the second quadrant's vector moves", 2, true},
        {"the last quadrant's vector moves", 8, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        Mv mvs[16];
        // Quadrants 0 to 3 inherit the horizontal components 0, 4, 8 and 12, so a result written
        // to the wrong quadrant is noticed.
        for (uint32_t b = 0; b < 16; ++b) mvs[b] = {static_cast<int16_t>(4 * (b / 4)), -2};
        Inherit(4, 3, {0, 0, 0, 0}, mvs);
        g_refineCalls.clear();
        g_refineMoveMask = row.moveMask;

        Predict(4);

        ASSERT_EQ(g_refineCalls.size(), 4u);
        EXPECT_EQ(mbs_[4].base_mode_flag, row.moved ? 0 : 1);
        EXPECT_EQ(slice_->mvChanged, row.moved ? 1 : 0);
        for (uint32_t q = 0; q < 4; ++q)
        {
            const bool moves = (row.moveMask >> q) & 1;
            const Mv expected{static_cast<int16_t>(4 * q + (moves ? kRefineMove[0] : 0)),
                              static_cast<int16_t>(-2 + (moves ? kRefineMove[1] : 0))};
            for (uint32_t b = 0; b < 4; ++b) EXPECT_TRUE(Equal(context_.mv8x8[q][b], expected));
            // The predicted vector stays the inherited one even where the refinement moved the
            // result, because it is copied before bounding and refining.
            EXPECT_TRUE(Equal(context_.pmv8x8[q], {static_cast<int16_t>(4 * q), -2}));
        }
    }
}

void H264MotionEstimationEl::TheQuarterSampleRefinementFindsThePlantedMatch()
{
    Reset();
    // The reference holds the source's macroblock one sample right and one up: an inherited
    // vector there is kept, one half a sample off is refined onto it.
    PlantMatch(4, 0, 0, 0, 1, -1);
    // The half-sample planes still belong to the samples from before the match was planted, and
    // both the start cost and the refinement may read them.
    Reinterpolate();
    const int32_t lambda = 5;
    // In quarter samples (4, -4) is one sample right and one up, exactly the planted position, so
    // the SAD is 0 and there is nothing to gain by moving.
    InheritOne(4, 0, {4, -4});
    EXPECT_EQ(Predict(4, lambda), 0u);
    EXPECT_TRUE(Equal(context_.mv16x16[0], {4, -4}));
    EXPECT_EQ(mbs_[4].base_mode_flag, 1);
    EXPECT_EQ(slice_->mvChanged, 0);

    // Starts at one and a half samples right. Moving to the match brings the SAD to 0 and leaves
    // just the vector cost, 6 bits times lambda 5 = 30.
    InheritOne(4, 0, {6, -4});
    // Charged against the start: b(4 - 6) + b(0) = 5 + 1 bits.
    EXPECT_EQ(Predict(4, lambda), static_cast<uint32_t>(lambda) * (WrittenSeBits(-2) + 1));
    for (const auto& mv : context_.mv16x16) EXPECT_TRUE(Equal(mv, {4, -4}));
    EXPECT_EQ(mbs_[4].base_mode_flag, 0);
    EXPECT_EQ(slice_->mvChanged, 1);
}

void H264MotionEstimationEl::WholeMacroblockTypesAndStaticMacroblocks()
{
    Reset();
    context_.kernels.qpelRefine = ScriptedRefine;
    struct Row
    {
        const char* what;
        uint8_t type;
        uint8_t mode;
        Mv inherited;
        uint8_t static_;
        Mv result;
        bool refined;
        uint8_t baseMode;
    };
    // In the first row the zero vector replaces an inherited (8, 4), and that difference alone
    // clears the flag, as no refinement runs. In the second row the inherited vector is already
    // zero, so the flag survives. Type 6 is listed as one 16x16 partition and refined like the
    // others.
    const Row rows[] = {
        {"static P_L0_16x16 takes the zero vector",
         0,
         RUX_H264_MB_INFERRED_INTER,
         {8, 4},
         7,
         {0, 0},
         false,
         0},
        {"static P_Skip with a zero vector keeps base mode",
         9,
         RUX_H264_MB_INFERRED_INTER,
         {0, 0},
         7,
         {0, 0},
         false,
         1},
        {"P_Skip refined in place", 9, RUX_H264_MB_INFERRED_INTER, {-6, 2}, 0, {-6, 2}, true, 1},
        {"a type other than a split counts as 16x16",
         6,
         RUX_H264_MB_INFERRED_INTER,
         {-6, 2},
         0,
         {-6, 2},
         true,
         1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        InheritOne(4, row.type, row.inherited);
        // Comes after InheritOne, which writes this field too.
        mbs_[4].mbType = row.mode;
        analysis_[4].staticMark = row.static_;
        g_refineCalls.clear();

        const uint32_t cost = Predict(4);

        EXPECT_EQ(g_refineCalls.size(), row.refined ? 1u : 0u);
        // The vector's SAD is computed here because Reset leaves rate control method 1; a refined
        // row is one cheaper through the script's answer.
        EXPECT_EQ(cost, HalfGridSad(4, 0, 0, 0, row.result) - (row.refined ? 1 : 0));
        for (const auto& mv : context_.mv16x16) EXPECT_TRUE(Equal(mv, row.result));
        // Holds for the static rows as well: zeroing the result does not touch the predicted
        // vector.
        EXPECT_TRUE(Equal(context_.pmv16x16, row.inherited));
        EXPECT_EQ(mbs_[4].base_mode_flag, row.baseMode);
        EXPECT_EQ(slice_->mvChanged, row.baseMode ? 0 : 1);
    }
}

void H264MotionEstimationEl::KindOneHundredTakesTheMedianPredictionAndLeavesBaseMode()
{
    Reset();
    // Neighbours A (left), B (top) and C (top-right), all of reference 0: the predicted vector is
    // their component-wise median (ITU-T H.264 8.4.1.3.1).
    const Mv a{4, 8}, b{-12, 2}, c{6, -20};
    // Clears every cached vector, so that the three neighbours set below are the ones that give
    // the median its values.
    std::memset(context_.mvCache, 0, sizeof context_.mvCache);
    for (auto& row : context_.refIdxCache)
        for (auto& r : row) r = 0;
    context_.refIdxCache[1][3] = context_.refIdxCache[2][3] = RUX_H264_REF_UNAVAILABLE;
    // Left, top and top-right have the horizontal components 4, -12 and 6, whose median is 4, and
    // the vertical components 8, 2 and -20, whose median is 2. No single neighbour equals (4, 2),
    // so copying one of them would fail.
    context_.mvCache[1][0][0] = a.x;
    context_.mvCache[1][0][1] = a.y;
    context_.mvCache[0][1][0] = b.x;
    context_.mvCache[0][1][1] = b.y;
    context_.mvCache[0][5][0] = c.x;
    context_.mvCache[0][5][1] = c.y;
    InheritOne(4, 0, {0, 0});
    // Replaces the kind written by InheritOne and selects the branch that marks a change
    // unconditionally, even though the vector here stays at the inherited zero.
    mbs_[4].mbType = RUX_H264_MB_FIRST_INTER;
    // Set beforehand so that the clearing can be seen.
    mbs_[4].motionPredictionFlags[0] = 1;
    // With refinement off, a cleared base_mode_flag can come only from the kind of the macroblock
    // and not from a moved vector.
    lower_.meSearch.meAccuracy = 0;

    Predict(4);

    EXPECT_TRUE(Equal(context_.pmv16x16, {4, 2}));
    EXPECT_EQ(mbs_[4].motionPredictionFlags[0], 0);
    EXPECT_EQ(mbs_[4].base_mode_flag, 0);
    EXPECT_EQ(slice_->mvChanged, 1);
}

void H264MotionEstimationEl::UnknownTypesReachTheAssertionHandler()
{
    // Also restores the reference picture. Without one the cost pass returns before it lists the
    // partitions and would not reach the unknown sub-type.
    Reset();
    // Type 10 is one above the highest accepted type, and the prediction rejects it before it
    // looks at any motion. The death test runs the call in a child process, so this one goes on
    // with its state unchanged.
    InheritOne(4, 10, {0, 0});
    uint32_t cost = 0;
    EXPECT_DEATH(RuxMEInterPredictionEl_(&context_, &layer_, slice_.get(), &mbs_[4], &analysis_[4],
                                         1, &cost),
                 "\\(0\\), function RuxMEInterPredictionEl_");
    // Sub-type 4 in quadrant 2 is found while the partitions are listed. The message still names
    // the cost pass, because the listing function reports under the name its caller hands in.
    Inherit(4, 3, {0, 0, 4, 0}, {});
    EXPECT_DEATH(
        RuxMECalculateSadOfHmeMvEnhLyr_(&context_, &layer_, 1, 1, &mbs_[4], &analysis_[4], &cost),
        "\\(0\\), function RuxMECalculateSadOfHmeMvEnhLyr_");
}
TEST_F(H264MotionEstimationEl, HierarchicalVectorCheck)
{
    HierarchicalVectorsAreCheckedAtTheirWholeSamplePosition();
}

// The cases share one fixture object, and each begins with Reset to shed what the one before left.
// A failed ASSERT leaves just its own case, so the following ones still run.
TEST_F(H264MotionEstimationEl, CostPassOverInheritedMotion)
{
    CostPassBoundsEachPartitionByItsOffsetBeforeCostingIt();
    SlicePassCostsFourMacroblocksPerLowerMacroblockInOrder();
}

TEST_F(H264MotionEstimationEl, InheritedPartitionsAreCostedAndRefined)
{
    PartitionCostsComeFromTheAnalysisWithRcMethodTwoOrThree();
    RefinementRunsFromTheBoundedVectorWhenTheLayersAllowIt();
    OnlyAMovedVectorClearsBaseModeFlag();
    TheQuarterSampleRefinementFindsThePlantedMatch();
}

TEST_F(H264MotionEstimationEl, WholeMacroblockTypesStaticAndUnknownTypes)
{
    WholeMacroblockTypesAndStaticMacroblocks();
    KindOneHundredTakesTheMedianPredictionAndLeavesBaseMode();
    UnknownTypesReachTheAssertionHandler();
}
}  // namespace
