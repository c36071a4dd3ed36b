// The enhancement-layer inter decision on hand-made layers: random source and reference pictures
// in which exact matches are planted at chosen whole-sample vectors, so the vector each quadrant
// search must find is known by construction (a planted match has SAD 0, anything else on random
// samples costs far more). Discontinuity marks are checked against the rule itself (the sum of
// the component differences reaching ten quarter samples), computed here.
#include "RuxH264MotionDecisionEl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "RuxH264EncTestLayer.h"

namespace
{
constexpr uint8_t kP16x16 = 0;
constexpr uint8_t kP16x8 = 1;
constexpr uint8_t kP8x16 = 2;
constexpr uint8_t kP8x8 = 3;
constexpr uint8_t kPSkip = 9;
constexpr uint32_t kCostSentinel = 0x12345;
constexpr int16_t kSlotSentinel = 999;
constexpr int32_t kQp = 26;

// The 4x4 block index (ITU-T H.264 6.4.3) of block (x, y) in 4-sample units.
constexpr uint32_t Blk(uint32_t x, uint32_t y)
{
    return 8 * (y / 2) + 4 * (x / 2) + 2 * (y % 2) + x % 2;
}

struct Mv
{
    int16_t x;
    int16_t y;
    Mv operator+(Mv d) const
    {
        return {static_cast<int16_t>(x + d.x), static_cast<int16_t>(y + d.y)};
    }
    bool operator==(const Mv&) const = default;
};

Mv MvOf(const int16_t v[2])
{
    return {v[0], v[1]};
}

// The inherited vector of the tests' macroblocks, and a planted alternative (whole samples both).
constexpr Mv kV{8, 4};
constexpr Mv kW{20, 12};

// An enhancement layer of w x h macroblocks over one reference picture with its half-sample
// planes, with a layer below whose macroblocks are all inter, the bound tables of a layer of that
// size, the neighbour template, and the copy of the inherited vectors.
class ElLayer : public RuxH264EncTestRefLayer
{
public:
    ElLayer(uint32_t w, uint32_t h)
        : RuxH264EncTestRefLayer(w, h),
          template_(w * h),
          lowerMbs_(((w + 1) / 2) * ((h + 1) / 2)),
          copy_(new int16_t[w * h][16][2])
    {
        RuxH264BuildMbAvailabilityMap(w, h, template_.data());
        RuxH264InitMbRecords(mbs_.data(), w * h);
        layer.availability = template_.data();
        layer.meMethod = 0;
        layer.meSearch.meMethod = 0;
        layer.meSearch.meAccuracy = 2;
        layer.meSearch.searchRangeX = 8;
        layer.meSearch.searchRangeY = 8;
        layer.refineInherited = 1;
        layer.refLayer = &lower_;
        layer.inheritedMv = copy_.get();
        lower_.mbWidth = static_cast<uint16_t>((w + 1) / 2);
        lower_.mbHeight = static_cast<uint16_t>((h + 1) / 2);
        lower_.mbs = lowerMbs_.data();
        for (RuxH264MbInfo& mb : lowerMbs_) mb.mbType = RUX_H264_MB_INTER;
        for (uint32_t m = 0; m < w * h; ++m) Inherit(m, kP16x16, kV);
        FillRandom(7);
        slice->firstMb = 0;
        slice->lastMb = w * h - 1;
    }
    // Macroblock m as the layer below hands it over: one vector everywhere, reference 0, all
    // motion predicted from below.
    void Inherit(uint32_t m, uint8_t type, Mv v)
    {
        RuxH264MbInfo& mb = mbs_[m];
        mb.mbType = type == kPSkip ? RUX_H264_MB_P_SKIP : RUX_H264_MB_INTER;
        mb.partition = type;
        for (auto& block : mb.mv)
        {
            block[0] = v.x;
            block[1] = v.y;
        }
        std::memset(mb.refIdx, 0, sizeof mb.refIdx);
        std::memset(mb.sub_mb_type, 0, sizeof mb.sub_mb_type);
        std::memset(mb.motionPredictionFlags, 1, sizeof mb.motionPredictionFlags);
        mb.base_mode_flag = 1;
    }
    void SetBlock(uint32_t m, uint32_t block, Mv v)
    {
        mbs_[m].mv[block][0] = v.x;
        mbs_[m].mv[block][1] = v.y;
    }

    // Random samples in both pictures, borders extended, the reference's half-sample planes.
    void FillRandom(uint32_t seed)
    {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> sample(20, 235);
        for (RuxH264Picture* p : {&src_, &ref_})
            for (uint32_t y = 0; y < 16 * h_; ++y)
                for (uint32_t x = 0; x < 16 * w_; ++x)
                    p->lumaStart[y * p->lumaPitch + x] = static_cast<uint8_t>(sample(rng));
        RuxH264PictureExtendBorders(&src_);
        RuxH264PictureExtendBorders(&ref_);
        Interpolate();
    }
    // Over the picture and 24 samples around it, so that every search stays on computed planes.
    void Interpolate() { RuxH264EncTestInterpolate(ref_, 16 * w_, 16 * h_, 24); }
    // Makes the reference block at whole-sample vector v of the w x h block at (x, y) of
    // macroblock m equal the source block.
    void Plant(uint32_t m, uint32_t x, uint32_t y, uint32_t w, uint32_t h, Mv v)
    {
        const RuxH264MbInfo& mb = mbs_[m];
        const uint8_t* from = src_.lumaStart + mb.srcOffsetY + x + y * src_.lumaPitch;
        uint8_t* to = ref_.lumaStart + mb.lumaOffset + (x + v.x / 4) +
                      (static_cast<ptrdiff_t>(y) + v.y / 4) * ref_.lumaPitch;
        for (uint32_t r = 0; r < h; ++r)
            std::memcpy(to + r * ref_.lumaPitch, from + r * src_.lumaPitch, w);
        Interpolate();
    }

    // The picture set-up of the slice's context, and the copy the layer picture encoder takes.
    void StartPicture(RuxH264EncSlice* s)
    {
        RuxMESetupSlice_(&layer, &s->me);
        RuxMECopyInheritedMotion_(&layer);
    }
    // The decision on macroblock m in slice s; answers what it answers, *cost what it left.
    uint32_t Decide(RuxH264EncSlice* s, uint32_t m, uint32_t* cost)
    {
        s->context.mbX = m % w_;
        s->context.mbY = m / w_;
        *cost = kCostSentinel;
        return RuxMEInterDecisionEl_(&s->me, &layer, s, &mbs_[m], &analysis_[m],
                                     RuxMELambdaTable[kQp], template_[m], cost);
    }

    RuxH264MbInfo& Mb(uint32_t m) { return mbs_[m]; }
    RuxH264MbAnalysis& Analysis(uint32_t m) { return analysis_[m]; }
    int16_t (*Copy())[16][2] { return copy_.get(); }
    sqLyrData& Lower() { return lower_; }
    uint32_t Width() const { return w_; }
    uint32_t Count() const { return w_ * h_; }

private:
    std::vector<uint8_t> template_;
    std::vector<RuxH264MbInfo> lowerMbs_;
    sqLyrData lower_{};
    std::unique_ptr<int16_t[][16][2]> copy_;
};

// The rule the marks follow, computed independently of the code under test.
bool Breaks(Mv a, Mv b)
{
    return std::abs(a.x - b.x) + std::abs(a.y - b.y) >= 10;
}

// The context's whole-sample search, counted: the re-search runs it once per quadrant, the
// enhancement-layer prediction never.
RuxMEIntSearchFn g_search;
uint32_t g_searches;
uint32_t CountedSearch(RuxMEContext* context, const int16_t pmv[2], int16_t result[2],
                       uint32_t kernel, int32_t lambda, const int16_t start[2], uint32_t startCost,
                       int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax)
{
    ++g_searches;
    return g_search(context, pmv, result, kernel, lambda, start, startCost, xmin, xmax, ymin, ymax);
}

class H264MotionDecisionEl : public ::testing::Test
{
protected:
    // The centre macroblock of a 3x3 layer has all four neighbours.
    static constexpr uint32_t kCentre = 4;

    void CountSearches()
    {
        g_search = slice_->me.kernels.intSearch;
        g_searches = 0;
        slice_->me.kernels.intSearch = CountedSearch;
    }

    ElLayer el_{3, 3};
    RuxH264EncSlice* slice_ = el_.slice.get();
};

// Which edge half a broken neighbour block marks, and the threshold of the rule: (5, 5) breaks,
// (5, 4) does not. The upper (left) half is compared first; when it breaks, the other half is not
// looked at. A corner macroblock compares only the neighbours inside the picture.
TEST_F(H264MotionDecisionEl, MarksTheBrokenEdgeHalvesOrTakesThemFromAnEarlierNeighbour)
{
    struct Row
    {
        uint32_t target;
        uint32_t neighbour;
        uint32_t blocks[2];  // 16: none
        Mv delta;
        uint32_t marks;
    };
    const Row rows[] = {
        {kCentre, 3, {Blk(3, 0), 16}, {5, 5}, 0x01},  // |5| + |5| = 10
        {kCentre, 3, {Blk(3, 0), 16}, {5, 4}, 0},
        {kCentre, 3, {Blk(3, 0), 16}, {-5, -5}, 0x01},
        {kCentre, 3, {Blk(3, 0), 16}, {0, -10}, 0x01},
        {kCentre, 3, {Blk(3, 2), 16}, {5, 5}, 0x02},
        {kCentre, 3, {Blk(3, 0), Blk(3, 2)}, {5, 5}, 0x01},
        {kCentre, 5, {Blk(0, 0), 16}, {5, 5}, 0x04},
        {kCentre, 5, {Blk(0, 2), 16}, {-9, 1}, 0x08},
        {kCentre, 5, {Blk(0, 2), 16}, {-8, 1}, 0},
        {kCentre, 1, {Blk(0, 3), 16}, {5, 5}, 0x10},
        {kCentre, 1, {Blk(2, 3), 16}, {5, 5}, 0x20},
        {kCentre, 7, {Blk(0, 0), 16}, {5, 5}, 0x40},
        {kCentre, 7, {Blk(2, 0), Blk(0, 0)}, {5, 5}, 0x40},
        {kCentre, 7, {Blk(2, 0), 16}, {5, 5}, 0x80},
        {0, 1, {Blk(0, 0), 16}, {5, 5}, 0x04},
        {0, 3, {Blk(2, 0), 16}, {5, 5}, 0x80},
        {8, 5, {Blk(0, 3), 16}, {5, 5}, 0x10},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "target " << row.target << " neighbour " << row.neighbour
                                        << " delta (" << row.delta.x << ", " << row.delta.y << ")");
        for (uint32_t m = 0; m < el_.Count(); ++m) el_.Inherit(m, kP16x16, kV);
        for (uint32_t block : row.blocks)
            if (block < 16)
                el_.SetBlock(row.neighbour, block, kV + row.delta);
        ASSERT_EQ(Breaks(kV, kV + row.delta), row.marks != 0);
        el_.StartPicture(slice_);
        CountSearches();
        uint32_t cost = 0;
        el_.Decide(slice_, row.target, &cost);
        EXPECT_EQ(el_.Analysis(row.target).discontinuity, row.marks);
        // Marks send the macroblock to the re-search, no marks hand it over.
        EXPECT_EQ(g_searches, row.marks != 0 ? 4u : 0u);
    }

    // A neighbour decided earlier in the same task that marked the shared edge gives its marks,
    // moved to this side, without a comparison (the vectors here are all equal). Marks of its
    // other edges are not taken, and a neighbour in another task's range is compared instead,
    // since that task may be writing its marks at this moment.
    struct EarlierRow
    {
        uint32_t neighbour;
        uint32_t neighbourMarks;
        uint32_t firstMb;
        uint32_t marks;
    };
    const EarlierRow earlierRows[] = {
        {3, 0x04, 0, 0x01}, {3, 0x08, 0, 0x02}, {3, 0x0C, 0, 0x03}, {3, 0x01 | 0x10 | 0x40, 0, 0},
        {1, 0x40, 0, 0x10}, {1, 0x80, 0, 0x20}, {1, 0xC0, 0, 0x30}, {1, 0x04, 0, 0},
        {1, 0x40, 3, 0},
    };
    for (const EarlierRow& row : earlierRows)
    {
        SCOPED_TRACE(testing::Message() << "neighbour " << row.neighbour << " marks "
                                        << row.neighbourMarks << " range from " << row.firstMb);
        for (uint32_t m = 0; m < el_.Count(); ++m) el_.Inherit(m, kP16x16, kV);
        el_.StartPicture(slice_);
        el_.Analysis(row.neighbour).discontinuity = row.neighbourMarks;
        slice_->firstMb = row.firstMb;
        uint32_t cost = 0;
        el_.Decide(slice_, kCentre, &cost);
        EXPECT_EQ(el_.Analysis(kCentre).discontinuity, row.marks);
    }
}

// The re-search of the four quadrants and the merge, with exact matches planted per quadrant at
// the inherited vector V or at W: equal quadrants merge back into the largest partitioning.
// base_mode_flag stays only for an inherited 16x16 that comes back 16x16 with its vector; an
// inherited P_Skip never stays P_Skip. The best cost is left as it came.
TEST_F(H264MotionDecisionEl, ReSearchesQuadrantsAndMergesBack)
{
    struct Row
    {
        uint8_t inherited;
        Mv plants[4];
        uint8_t lowerAccuracy;  // 0: whole samples only
        uint8_t partition;
        uint8_t baseMode;
        uint8_t changed;
    };
    const Row rows[] = {
        {kP16x16, {kV, kV, kV, kV}, 0, kP16x16, 1, 0},
        {kP16x16, {kV, kV, kV, kV}, 2, kP16x16, 1, 0},
        {kPSkip, {kV, kV, kV, kV}, 0, kP16x16, 0, 0},
        {kP16x16, {kV, kV, kW, kW}, 0, kP16x8, 0, 1},
        {kP16x16, {kV, kW, kV, kW}, 2, kP8x16, 0, 1},
        {kP16x16, {kV, kV, kV, kW}, 0, kP8x8, 0, 1},
        {kPSkip, {kW, kW, kW, kW}, 0, kP16x16, 0, 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message()
                     << "inherited " << int{row.inherited} << " expected " << int{row.partition});
        el_.FillRandom(11);
        for (uint32_t m = 0; m < el_.Count(); ++m) el_.Inherit(m, kP16x16, kV);
        el_.Inherit(kCentre, row.inherited, kV);
        // Upper 16x8 prediction kept from below, lower one recomputed later.
        el_.Mb(kCentre).motionPredictionFlags[2] = 0;
        el_.SetBlock(3, Blk(3, 0), kV + Mv{40, 0});
        for (uint32_t q = 0; q < 4; ++q)
            el_.Plant(kCentre, 8 * (q % 2), 8 * (q / 2), 8, 8, row.plants[q]);
        el_.Lower().meSearch.meAccuracy = row.lowerAccuracy;
        el_.StartPicture(slice_);
        RuxMEContext& me = slice_->me;
        for (auto* slot :
             {&me.pmv16x16, &me.pmv16x8[0], &me.pmv16x8[1], &me.pmv8x16[0], &me.pmv8x16[1]})
            (*slot)[0] = (*slot)[1] = kSlotSentinel;
        slice_->mvChanged = 1;

        uint32_t cost = 0;
        EXPECT_EQ(el_.Decide(slice_, kCentre, &cost), 0u);
        const RuxH264MbInfo& mb = el_.Mb(kCentre);
        EXPECT_EQ(cost, kCostSentinel);
        EXPECT_EQ(el_.Analysis(kCentre).discontinuity, 0x01u);
        EXPECT_EQ(mb.partition, row.partition);
        EXPECT_EQ(mb.base_mode_flag, row.baseMode);
        EXPECT_EQ(slice_->mvChanged, row.changed);
        for (uint32_t q = 0; q < 4; ++q)
        {
            EXPECT_EQ(MvOf(me.pmv8x8[q]), kV) << "quadrant " << q;
            EXPECT_EQ(MvOf(me.mv8x8[q][0]), row.plants[q]) << "quadrant " << q;
            EXPECT_EQ(mb.sub_mb_type[q], 0) << "quadrant " << q;
        }
        // The record still holds the inherited motion: the record update writes the result.
        EXPECT_EQ(MvOf(mb.mv[15]), kV);
        const Mv unset{kSlotSentinel, kSlotSentinel};
        switch (row.partition)
        {
            case kP16x16:
                EXPECT_EQ(MvOf(me.mv16x16[0]), row.plants[0]);
                EXPECT_EQ(MvOf(me.mv16x16[3]), row.plants[0]);
                EXPECT_EQ(MvOf(me.pmv16x16), kV);
                break;
            case kP16x8:
                EXPECT_EQ(MvOf(me.mv16x8[0]), row.plants[0]);
                EXPECT_EQ(MvOf(me.mv16x8[2]), row.plants[2]);
                EXPECT_EQ(MvOf(me.pmv16x8[0]), kV);
                EXPECT_EQ(MvOf(me.pmv16x8[1]), unset);
                break;
            case kP8x16:
                EXPECT_EQ(MvOf(me.mv8x16[0]), row.plants[0]);
                EXPECT_EQ(MvOf(me.mv8x16[1]), row.plants[1]);
                EXPECT_EQ(MvOf(me.pmv8x16[0]), kV);
                EXPECT_EQ(MvOf(me.pmv8x16[1]), kV);
                break;
            default:
                EXPECT_EQ(MvOf(me.pmv16x16), unset);
                break;
        }
    }
}

// Macroblocks that the decision hands over without a re-search, whatever their marks: static
// background, an inherited partitioning other than 16x16 or P_Skip, and a temporal layer that does
// not refine inherited motion. Only static background is marked at all.
TEST_F(H264MotionDecisionEl, NeverReSearchesStaticOrOtherMacroblocks)
{
    struct Row
    {
        const char* what;
        uint8_t partition;
        uint8_t staticMark;
        uint8_t refine;
        uint32_t marks;
    };
    const Row rows[] = {
        {"static 16x16", kP16x16, 7, 1, 0x01}, {"static P_Skip", kPSkip, 7, 1, 0x01},
        {"inherited 16x8", kP16x8, 0, 1, 0},   {"inherited 8x8", kP8x8, 0, 1, 0},
        {"refinement off", kP16x16, 0, 0, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        for (uint32_t m = 0; m < el_.Count(); ++m) el_.Inherit(m, kP16x16, kV);
        el_.Inherit(kCentre, row.partition, kV);
        el_.SetBlock(3, Blk(3, 0), kV + Mv{40, 0});
        el_.Analysis(kCentre).staticMark = row.staticMark;
        el_.layer.refineInherited = row.refine;
        el_.StartPicture(slice_);
        el_.Analysis(kCentre).discontinuity = 0xFF;
        CountSearches();

        uint32_t cost = 0;
        el_.Decide(slice_, kCentre, &cost);
        EXPECT_EQ(el_.Analysis(kCentre).discontinuity, row.marks);
        EXPECT_EQ(el_.Mb(kCentre).partition, row.partition);
        EXPECT_EQ(g_searches, 0u);
    }
}

// A neighbour in another task's range is read from the copy taken before the tasks started, never
// from its record, which that task may be refining; one in the task's own range is read from its
// record as it stands. Both for the marks and for the candidates of the re-search.
TEST_F(H264MotionDecisionEl, ReadsOtherTasksNeighboursFromTheCopy)
{
    struct Row
    {
        const char* what;
        uint32_t neighbour;
        uint32_t block;
        Mv record;
        Mv copy;
        uint32_t marks;
    };
    const Mv broken = kV + Mv{40, 0};
    const Row rows[] = {
        {"below, other task, refined there", 7, Blk(0, 0), broken, kV, 0},
        {"below, other task, broken before", 7, Blk(0, 0), kV, broken, 0x40},
        {"above, other task, refined there", 1, Blk(0, 3), broken, kV, 0},
        {"above, other task, broken before", 1, Blk(0, 3), kV, broken, 0x10},
        {"right, own task, refined", 5, Blk(0, 0), broken, kV, 0x04},
        {"right, own task, copy differs", 5, Blk(0, 0), kV, broken, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        for (uint32_t m = 0; m < el_.Count(); ++m) el_.Inherit(m, kP16x16, kV);
        el_.StartPicture(slice_);
        slice_->firstMb = 3;
        slice_->lastMb = 5;
        el_.SetBlock(row.neighbour, row.block, row.record);
        el_.Copy()[row.neighbour][row.block][0] = row.copy.x;
        el_.Copy()[row.neighbour][row.block][1] = row.copy.y;
        uint32_t cost = 0;
        el_.Decide(slice_, kCentre, &cost);
        EXPECT_EQ(el_.Analysis(kCentre).discontinuity, row.marks);
    }

    // Quadrant 3's candidates: the lower neighbour's block (2, 0) as the copy holds it.
    for (uint32_t m = 0; m < el_.Count(); ++m) el_.Inherit(m, kP16x16, kV);
    el_.StartPicture(slice_);
    slice_->firstMb = 3;
    slice_->lastMb = 5;
    el_.Copy()[7][Blk(2, 0)][0] = broken.x;
    el_.Copy()[7][Blk(2, 0)][1] = broken.y;
    el_.SetBlock(7, Blk(2, 0), kV + Mv{0, 80});
    uint32_t cost = 0;
    el_.Decide(slice_, kCentre, &cost);
    ASSERT_EQ(el_.Analysis(kCentre).discontinuity, 0x80u);
    const RuxMEContext& me = slice_->me;
    std::vector<Mv> candidates;
    for (int32_t i = 0; i < me.numCandidates; ++i) candidates.push_back(MvOf(me.candidates[i]));
    EXPECT_EQ(candidates, (std::vector<Mv>{{static_cast<int16_t>(broken.x / 4),
                                            static_cast<int16_t>(broken.y / 4)}}));
}

// Four slice tasks over two macroblock rows each decide a layer whose inherited motion breaks
// everywhere, writing the refined vectors back into their records as the record update does. With
// the copy, what each task decides cannot depend on how far the others are: the tasks run one
// after another in both orders and all at once, and every run must give the same records. Run by
// hand under the tsan preset, the concurrent run also shows that no task reads what another
// writes.
TEST(H264MotionDecisionElTasks, FourTasksDecideAsInAnyOrder)
{
    constexpr uint32_t kW = 4, kH = 8, kTasks = 4;
    ElLayer el(kW, kH);
    el.Lower().meSearch.meAccuracy = 2;
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> component(-6, 6);
    std::vector<RuxH264MbInfo> start(el.Count());
    for (uint32_t m = 0; m < el.Count(); ++m)
    {
        const uint8_t type = m % 5 == 0 ? kPSkip : m % 7 == 3 ? kP16x8 : kP16x16;
        el.Inherit(
            m, type,
            {static_cast<int16_t>(4 * component(rng)), static_cast<int16_t>(4 * component(rng))});
        start[m] = el.Mb(m);
    }
    std::vector<std::unique_ptr<RuxH264EncSlice>> slices;
    for (uint32_t t = 0; t < kTasks; ++t)
    {
        slices.push_back(std::make_unique<RuxH264EncSlice>());
        slices[t]->firstMb = 2 * kW * t;
        slices[t]->lastMb = 2 * kW * (t + 1) - 1;
    }

    // One task's range: decide, then the refined quadrant vectors into the record.
    const auto runTask = [&](uint32_t t)
    {
        RuxH264EncSlice* s = slices[t].get();
        for (uint32_t m = s->firstMb; m <= s->lastMb; ++m)
        {
            const uint8_t inherited = el.Mb(m).partition;
            uint32_t cost = 0;
            el.Decide(s, m, &cost);
            const bool searched = inherited == kP16x16 || inherited == kPSkip;
            if (!searched || el.Analysis(m).discontinuity == 0)
                continue;
            for (uint32_t q = 0; q < 4; ++q)
                for (uint32_t k = 0; k < 4; ++k)
                    std::memcpy(el.Mb(m).mv[4 * q + k], s->me.mv8x8[q][k], sizeof(int16_t[2]));
        }
    };
    struct Outcome
    {
        uint8_t partition;
        uint8_t baseMode;
        uint32_t marks;
        int16_t mv[16][2];
        bool operator==(const Outcome& o) const
        {
            return partition == o.partition && baseMode == o.baseMode && marks == o.marks &&
                   std::memcmp(mv, o.mv, sizeof mv) == 0;
        }
    };
    const auto run = [&](auto&& order)
    {
        for (uint32_t m = 0; m < el.Count(); ++m) el.Mb(m) = start[m];
        for (auto& s : slices) el.StartPicture(s.get());
        order();
        std::vector<Outcome> outcome(el.Count());
        for (uint32_t m = 0; m < el.Count(); ++m)
        {
            outcome[m] = {
                el.Mb(m).partition, el.Mb(m).base_mode_flag, el.Analysis(m).discontinuity, {}};
            std::memcpy(outcome[m].mv, el.Mb(m).mv, sizeof outcome[m].mv);
        }
        return outcome;
    };

    const std::vector<Outcome> forward = run(
        [&]
        {
            for (uint32_t t = 0; t < kTasks; ++t) runTask(t);
        });
    const std::vector<Outcome> backward = run(
        [&]
        {
            for (uint32_t t = kTasks; t-- > 0;) runTask(t);
        });
    const std::vector<Outcome> together = run(
        [&]
        {
            std::vector<std::thread> threads;
            for (uint32_t t = 0; t < kTasks; ++t) threads.emplace_back(runTask, t);
            for (std::thread& thread : threads) thread.join();
        });
    EXPECT_TRUE(forward == backward);
    EXPECT_TRUE(forward == together);

    // The case the copy exists for must occur: a macroblock on a range border whose neighbour
    // across it was refined to other vectors than it inherited.
    uint32_t refinedAcross = 0;
    for (uint32_t t = 1; t < kTasks; ++t)
        for (uint32_t column = 0; column < kW; ++column)
        {
            const uint32_t above = 2 * kW * t - kW + column;
            const uint32_t below = above + kW;
            for (uint32_t m : {above, below})
                if (std::memcmp(forward[m].mv, start[m].mv, sizeof start[m].mv) != 0)
                    ++refinedAcross;
        }
    EXPECT_GT(refinedAcross, 0u);
}
}  // namespace
