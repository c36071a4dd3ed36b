// The P macroblock decision and the P path of the base-layer macroblock coder on hand-made
// layers: pictures whose SADs are known by construction (a reference plus counted unit
// differences), or block-matching kernels that answer chosen constant SADs so that the costs of
// 16x16 and of the four quadrants can be set equal; counting kernels tell whether a search ran.
// Expected values come from the cost rules themselves (se(v) code lengths computed here, the
// skip-threshold and lambda values by QP, the mb_type numbering of ITU-T H.264 Table 7-11).
#include "RuxH264MotionDecision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "RuxH264EncLayerPicture.h"
#include "RuxH264EncMbCoder.h"
#include "RuxH264EncSyntax.h"
#include "RuxH264EncTestLayer.h"
#include "RuxH264TransQuant.h"
#include "RuxTestAllocator.h"

namespace
{
constexpr uint8_t kLeft = RUX_H264_AVAIL_LEFT;
constexpr uint8_t kTop = RUX_H264_AVAIL_TOP;
constexpr uint8_t kTopLeft = RUX_H264_AVAIL_TOP_LEFT;

// Length of the se(v) code of v (ITU-T H.264 9.1.1): 2 floor(log2(k + 1)) + 1.
uint32_t SeBits(int32_t v)
{
    const uint32_t k = v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v);
    uint32_t log = 0;
    while ((k + 1) >> (log + 1)) ++log;
    return 2 * log + 1;
}

// Kernels that answer a chosen SAD per shape and count their calls.
std::array<uint32_t, kRuxMENumShapes> g_sad;
std::array<uint32_t, kRuxMENumShapes> g_calls;

template <uint32_t Shape>
uint32_t FixedSad(const uint8_t*, uint32_t, const uint8_t*, uint32_t)
{
    ++g_calls[Shape];
    return g_sad[Shape];
}

void InstallFixedKernels(RuxMEContext* me, std::array<uint32_t, kRuxMENumShapes> sads)
{
    g_sad = sads;
    g_calls = {};
    me->kernels.sad[0] = FixedSad<0>;
    me->kernels.sad[1] = FixedSad<1>;
    me->kernels.sad[2] = FixedSad<2>;
    me->kernels.sad[3] = FixedSad<3>;
    me->kernels.sad[4] = FixedSad<4>;
    me->kernels.sad[5] = FixedSad<5>;
    me->kernels.sad[6] = FixedSad<6>;
}

// The shared test layer with one reference picture (with its half-sample planes), the bound
// tables, maps and settings a P picture of the lowest layer has.
class PLayer : public RuxH264EncTestRefLayer
{
public:
    PLayer(uint32_t w, uint32_t h) : RuxH264EncTestRefLayer(w, h)
    {
        boundary_.assign(w * h, 0);
        rc_.rcMethod = 0;
        layer.rc = &rc_;
        layer.boundaryMap = boundary_.data();
        layer.isLowest = 1;
        layer.reconstruct = 1;
        layer.temporal_id = 0;
        layer.intraSkipMode = 4;
        layer.intraCodingMode = 2;
        layer.meMethod = 1;
        layer.meSearch.meMethod = 1;
        layer.meSearch.meAccuracy = 0;
        layer.meSearch.searchRangeX = 8;
        layer.meSearch.searchRangeY = 8;
        SetQp(26);
        RuxH264InitMbRecords(mbs_.data(), w * h);
        RuxH264BuildMbAvailabilityMap(w, h, avail_.data());
    }
    void SetQp(uint32_t qp)
    {
        rc_.qp = static_cast<int32_t>(qp);
        for (RuxH264MbInfo& mb : mbs_) mb.qpY = static_cast<uint8_t>(qp);
    }

    // The slice header of a P slice over the picture and the motion context of the picture.
    void StartSlice()
    {
        std::fill(starts_.begin(), starts_.end(), 0);
        RuxH264MarkSliceStart(avail_.data(), starts_.data(), 0, w_, w_ * h_);
        RuxH264SliceHeader& header = slice->context.sliceHeader;
        header = {};
        RuxSetSliceHeaderDefaults(&layer, &header);
        header.slice_type = RUX_CODEC_SLICE_P;
        header.disable_deblocking_filter_idc = 1;
        RuxMESetupSlice_(&layer, &slice->me);
    }
    // What the slice loop does before a macroblock is coded, and the caches the decision reads.
    void StartMb(uint32_t m)
    {
        RuxH264EncTestLayer::StartMb(m);
        RuxH264LoadMbNeighboursL0(&mbs_[m], avail_[m], w_, slice->me.mvCache,
                                  slice->me.refIdxCache);
    }

    // Runs the decision on macroblock m; answers its best cost.
    uint32_t Decide(uint32_t m)
    {
        uint32_t cost = 0;
        RuxMEInterPrediction_(&slice->me, &layer, slice.get(), &mbs_[m], &analysis_[m],
                              RuxMELambdaTable[mbs_[m].qpY], avail_[m], &cost);
        return cost;
    }

    void FillRandom(RuxH264Picture& p, uint32_t seed)
    {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> sample(20, 235);
        for (uint32_t y = 0; y < 16 * h_; ++y)
            for (uint32_t x = 0; x < 16 * w_; ++x)
                p.lumaStart[y * p.lumaPitch + x] = static_cast<uint8_t>(sample(rng));
        for (uint8_t* c : p.chromaStart)
            for (uint32_t y = 0; y < 8 * h_; ++y)
                for (uint32_t x = 0; x < 8 * w_; ++x)
                    c[y * p.chromaPitch + x] = static_cast<uint8_t>(sample(rng));
        RuxH264PictureExtendBorders(&p);
    }
    // The source as a copy of the reference.
    void CopyReferenceToSource()
    {
        for (uint32_t y = 0; y < 16 * h_; ++y)
            for (uint32_t x = 0; x < 16 * w_; ++x)
                src_.lumaStart[y * src_.lumaPitch + x] = ref_.lumaStart[y * ref_.lumaPitch + x];
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t y = 0; y < 8 * h_; ++y)
                for (uint32_t x = 0; x < 8 * w_; ++x)
                    src_.chromaStart[c][y * src_.chromaPitch + x] =
                        ref_.chromaStart[c][y * ref_.chromaPitch + x];
        RuxH264PictureExtendBorders(&src_);
    }
    // The half-sample planes of the reference over the picture and 16 samples around it.
    void InterpolateReference() { RuxH264EncTestInterpolate(ref_, 16 * w_, 16 * h_, 16); }

    RuxH264Picture& Src() { return src_; }
    RuxH264Picture& Ref() { return ref_; }
    RuxH264Picture& Rec() { return rec_; }
    RuxH264MbInfo& Mb(uint32_t m) { return mbs_[m]; }
    RuxH264MbAnalysis& Analysis(uint32_t m) { return analysis_[m]; }
    std::vector<uint8_t>& Boundary() { return boundary_; }

private:
    RuxRC rc_{};
    std::vector<uint8_t> boundary_;
};

// Early skip at QP 26 (skip threshold 116, so a chroma SAD of at most 116 >> 2 = 29): macroblock
// 0 of a random reference, its source the reference with `lumaOnes` luma and `chromaOnes` Cb
// samples one higher, so the P_Skip SADs are exactly those counts. Without the early skip the
// search runs and, finding nothing better than the skip cost, turns the macroblock into
// P_L0_16x16 with the skip vector.
TEST(H264MotionDecision, EarlySkipNeedsLumaAndChromaBelowTheThresholdAndNoBoundary)
{
    struct Case
    {
        const char* name;
        uint8_t earlySkip;
        uint32_t chromaOnes;
        uint8_t boundary;
        uint8_t partition;
    };
    const Case cases[] = {
        {"skip cost 115, chroma 29", 1, 29, 0, 9},
        {"skip cost 115, chroma 30", 1, 30, 0, 0},
        {"skip cost 115, chroma 29, boundary macroblock", 1, 29, 1, 0},
        {"skip cost 115, chroma 29, early skip off", 0, 29, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PLayer l(2, 2);
        l.FillRandom(l.Ref(), 7);
        l.CopyReferenceToSource();
        RuxH264Picture& src = l.Src();
        for (uint32_t i = 0; i < 115; ++i)
        {
            uint8_t& s = src.lumaStart[(i / 16) * src.lumaPitch + i % 16];
            s = static_cast<uint8_t>(s + 1);
        }
        for (uint32_t i = 0; i < c.chromaOnes; ++i)
        {
            uint8_t& s = src.chromaStart[0][(i / 8) * src.chromaPitch + i % 8];
            s = static_cast<uint8_t>(s + 1);
        }
        l.layer.meSearch.earlySkip = c.earlySkip;
        l.Boundary()[0] = c.boundary;
        l.SetQp(26);
        l.StartSlice();
        l.StartMb(0);
        const uint32_t cost = l.Decide(0);
        EXPECT_EQ(l.Mb(0).partition, c.partition);
        EXPECT_EQ(cost, 115u);
        EXPECT_EQ(l.slice->me.mvPSkip[0][0], 0);
        EXPECT_EQ(l.slice->me.mvPSkip[0][1], 0);
    }
}

// The 16x16 cost I = A + 3 lambda (SAD A, one bit per zero component, one lambda of mode cost)
// against R = 4 (B + 3 lambda) + 5 lambda for four quadrants of SAD B: with A = 4B + 14 lambda the
// two are equal, and the sub-8x8 and rectangular searches run although 16x16 stays; one less
// and they do not.
TEST(H264MotionDecision, EqualSixteenAndQuadrantCostsKeepSixteenButRunTheQuadrantBranch)
{
    const uint32_t lambda = static_cast<uint32_t>(RuxMELambdaTable[26]);
    const uint32_t b = 100;
    struct Case
    {
        const char* name;
        uint32_t a;
        bool branchRuns;
    };
    const Case cases[] = {{"I = R", 4 * b + 14 * lambda, true},
                          {"I = R - 1", 4 * b + 14 * lambda - 1, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PLayer l(2, 2);
        l.FillRandom(l.Ref(), 3);
        l.CopyReferenceToSource();
        l.layer.me4x4 = 1;
        l.layer.meSearch.nonSqBlockMode = 1;
        l.SetQp(26);
        l.StartSlice();
        // 16x8, 8x16 and the sub-blocks are far dearer than 16x16.
        InstallFixedKernels(&l.slice->me, {c.a, 5000, 5000, b, 5000, 5000, 5000});
        l.StartMb(0);
        l.Decide(0);
        EXPECT_EQ(l.Mb(0).partition, 0);
        EXPECT_EQ(g_calls[6] > 0, c.branchRuns);
        EXPECT_EQ(g_calls[1] > 0, c.branchRuns);
        EXPECT_EQ(g_calls[2] > 0, c.branchRuns);
    }
}

// A macroblock the pre-analysis marked static with a zero-vector SAD of 15 and boundary entry 0:
// below the skip threshold of its QP (19 at QP 14, 16 at QP 13) and with a P_Skip prediction of
// (0, 0) it is P_Skip; at QP 11 (threshold 12) or with the neighbours' vectors (4, 0) making
// the P_Skip and 16x16 predictions (4, 0) it is P_L0_16x16 with the zero vector at 15 plus the
// bits of (0, 0) - (4, 0). Neither evaluates a single block match.
TEST(H264MotionDecision, StaticShortcutSettlesWithoutSearching)
{
    struct Case
    {
        const char* name;
        uint32_t qp;
        bool movingNeighbours;
        uint8_t partition;
    };
    const Case cases[] = {
        {"QP 14", 14, false, 9},
        {"QP 13", 13, false, 9},
        {"QP 11", 11, false, 0},
        {"QP 14, P_Skip prediction (4, 0)", 14, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PLayer l(2, 2);
        l.FillRandom(l.Ref(), 5);
        l.CopyReferenceToSource();
        // Macroblock 3 has its left, upper and upper-left neighbours; 0 has none.
        const uint32_t m = c.movingNeighbours ? 3 : 0;
        for (uint32_t n = 0; n < 3; ++n)
        {
            RuxH264MbInfo& neighbour = l.Mb(n);
            neighbour.mbType = RUX_H264_MB_INTER;
            for (auto& mv : neighbour.mv)
            {
                mv[0] = 4;
                mv[1] = 0;
            }
        }
        l.Analysis(m).cost = 15;
        l.Analysis(m).staticMark = 7;
        l.SetQp(c.qp);
        l.StartSlice();
        InstallFixedKernels(&l.slice->me, {1, 1, 1, 1, 1, 1, 1});
        l.StartMb(m);
        const uint32_t cost = l.Decide(m);
        EXPECT_EQ(l.Mb(m).partition, c.partition);
        for (uint32_t calls : g_calls) EXPECT_EQ(calls, 0u);
        for (int8_t ref : l.Mb(m).refIdx) EXPECT_EQ(ref, 0);
        const RuxMEContext& me = l.slice->me;
        if (c.partition == 9)
        {
            EXPECT_EQ(cost, 15u);
            EXPECT_EQ(me.clampedPSkipMv[0], 0);
            EXPECT_EQ(me.clampedPSkipMv[1], 0);
            continue;
        }
        const int32_t pmv = c.movingNeighbours ? 4 : 0;
        EXPECT_EQ(me.pmv16x16[0], pmv);
        EXPECT_EQ(me.mv16x16[0][0], 0);
        EXPECT_EQ(me.mv16x16[0][1], 0);
        EXPECT_EQ(cost, 15 + static_cast<uint32_t>(RuxMELambdaTable[c.qp]) *
                                 (SeBits(0 - pmv) + SeBits(0)));
    }
}

// The same static macroblock when the temporal layer searches static blocks: the shortcut gives
// its 16x16 answer but the search goes on.
TEST(H264MotionDecision, StaticSearchOnLetsTheSearchRun)
{
    PLayer l(2, 2);
    l.FillRandom(l.Ref(), 5);
    l.CopyReferenceToSource();
    l.Analysis(0).cost = 15;
    l.Analysis(0).staticMark = 7;
    l.Boundary()[0] = 1;  // no P_Skip from the shortcut
    l.layer.meSearch.searchStatic = 1;
    l.SetQp(14);
    l.StartSlice();
    InstallFixedKernels(&l.slice->me, {1, 1, 1, 1, 1, 1, 1});
    l.StartMb(0);
    l.Decide(0);
    EXPECT_GT(g_calls[0], 0u);
    EXPECT_GT(g_calls[3], 0u);
}

// Kernels that check every reference block they are shown lies inside the padded reference
// picture and answer a SAD that varies with the position, so that the searches wander.
const RuxH264Picture* g_padded = nullptr;
uint32_t g_outside = 0;

template <uint32_t Shape>
uint32_t BoundedSad(const uint8_t*, uint32_t, const uint8_t* reference, uint32_t pitch)
{
    static constexpr int32_t kWidth[kRuxMENumShapes] = {16, 16, 8, 8, 8, 4, 4};
    static constexpr int32_t kHeight[kRuxMENumShapes] = {16, 8, 16, 8, 4, 8, 4};
    ++g_calls[Shape];
    // Blocks of the context's own buffers (the P_Skip prediction) lie elsewhere.
    const ptrdiff_t p = static_cast<ptrdiff_t>(pitch);
    const ptrdiff_t border = RUX_H264_LUMA_BORDER;
    const ptrdiff_t shifted = reinterpret_cast<intptr_t>(reference) -
                              reinterpret_cast<intptr_t>(g_padded->lumaStart) + border + 64 * p;
    if (shifted < 0 || shifted >= (g_padded->height + 128) * p)
        return 0;
    const ptrdiff_t row = shifted / p - 64;
    const ptrdiff_t column = shifted % p - border;
    if (column + kWidth[Shape] > g_padded->width + border || row < -border ||
        row + kHeight[Shape] > g_padded->height + border)
        ++g_outside;
    return static_cast<uint32_t>((column * 37 + row * 11) & 1023);
}

// The exhaustive search with a range far beyond the padding at the top-left macroblock: every
// partition shape searches a window around its own start that keeps the block within the
// layer's vector bounds, so no block it matches leaves the padded reference.
TEST(H264MotionDecision, ExhaustiveSearchWindowsStayInsideThePaddedReference)
{
    PLayer l(3, 3);
    l.FillRandom(l.Ref(), 41);
    l.FillRandom(l.Src(), 42);
    l.layer.meMethod = 0;
    l.layer.meSearch.meMethod = 0;
    l.layer.meSearch.searchRangeX = 48;
    l.layer.meSearch.searchRangeY = 48;
    l.layer.me4x4 = 1;
    l.layer.meSearch.nonSqBlockMode = 1;
    l.SetQp(30);
    l.StartSlice();
    RuxMEContext* me = &l.slice->me;
    g_padded = &l.Ref();
    g_outside = 0;
    g_calls = {};
    me->kernels.sad[0] = BoundedSad<0>;
    me->kernels.sad[1] = BoundedSad<1>;
    me->kernels.sad[2] = BoundedSad<2>;
    me->kernels.sad[3] = BoundedSad<3>;
    me->kernels.sad[4] = BoundedSad<4>;
    me->kernels.sad[5] = BoundedSad<5>;
    me->kernels.sad[6] = BoundedSad<6>;
    for (uint32_t m : {0u, 8u})
    {
        l.StartMb(m);
        l.Decide(m);
    }
    EXPECT_GT(g_calls[0], 0u);
    EXPECT_GT(g_calls[3], 0u);
    EXPECT_EQ(g_outside, 0u);
}

// An 8x8 kernel that matches perfectly at one whole-sample displacement per quadrant of the
// centre macroblock of a 3 x 3 layer and nowhere else, and a 16x16 kernel that matches nowhere.
const RuxH264Picture* g_source = nullptr;
const RuxH264Picture* g_reference = nullptr;
int g_targets[4][2];

uint32_t QuadrantTargetSad(const uint8_t* block, uint32_t, const uint8_t* reference, uint32_t)
{
    const uint32_t pitch = g_source->lumaPitch;
    const ptrdiff_t at = block - g_source->lumaStart;
    const ptrdiff_t to =
        reinterpret_cast<intptr_t>(reference) - reinterpret_cast<intptr_t>(g_reference->lumaStart);
    const ptrdiff_t row = at / pitch, column = at % pitch;
    const uint32_t q = (row >= 24 ? 2 : 0) + (column >= 24 ? 1 : 0);
    return to - at == g_targets[q][1] * static_cast<ptrdiff_t>(pitch) + g_targets[q][0] ? 0 : 500;
}

uint32_t NoMatchSad(const uint8_t*, uint32_t, const uint8_t*, uint32_t)
{
    return 300;
}

// A P slice of a 3 x 3 layer at QP 24 searched with the me method and range, whose 8x8 kernel
// matches only at the quadrant targets (whole samples) and whose other shapes answer `others`.
void StartTargetSearch(PLayer& l, uint32_t meMethod, uint32_t range, const int (&targets)[4][2],
                       RuxMESadFn others)
{
    l.FillRandom(l.Ref(), 51);
    l.FillRandom(l.Src(), 52);
    l.layer.meMethod = meMethod;
    l.layer.meSearch.meMethod = meMethod;
    l.layer.meSearch.searchRangeX = range;
    l.layer.meSearch.searchRangeY = range;
    l.SetQp(24);
    l.StartSlice();
    g_source = &l.Src();
    g_reference = &l.Ref();
    std::memcpy(g_targets, targets, sizeof g_targets);
    for (RuxMESadFn& sad : l.slice->me.kernels.sad) sad = others;
    l.slice->me.kernels.sad[3] = QuadrantTargetSad;
}

// With me method 2 (and a rate control that does not read the pre-analysis costs) the quadrant
// vectors that the hierarchical search left in the macroblock record, mv[0], mv[4], mv[8] and
// mv[12], are start candidates of the 16x16 search: a match at (6, -5), beyond what a diamond
// search of range 2 reaches from the zero vector, is found from any of them, from nowhere else.
TEST(H264MotionDecision, HierarchicalQuadrantVectorsStartTheSearch)
{
    struct Case
    {
        const char* name;
        uint32_t meMethod;
        uint32_t block;  // where the record holds the vector
        bool found;
    };
    const Case cases[] = {
        {"quadrant 0", 2, 0, true},
        {"quadrant 3", 2, 12, true},
        {"not a quadrant's first", 2, 5, false},
        {"me method 1", 1, 4, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PLayer l(3, 3);
        l.layer.rcMethod = 1;
        const int targets[4][2] = {{6, -5}, {6, -5}, {6, -5}, {6, -5}};
        StartTargetSearch(l, c.meMethod, 2, targets, QuadrantTargetSad);
        RuxMEContext* me = &l.slice->me;
        l.StartMb(4);
        l.Mb(4).mv[c.block][0] = 24;
        l.Mb(4).mv[c.block][1] = -20;
        l.Decide(4);
        EXPECT_EQ(me->mv16x16[0][0] == 24 && me->mv16x16[0][1] == -20, c.found)
            << me->mv16x16[0][0] << "," << me->mv16x16[0][1];
    }
}

// Quadrants whose searched vectors pair up by rows, by columns or all four are sent as the
// 16x8, 8x16 or 16x16 partition with those vectors, a cheaper form of the same prediction.
TEST(H264MotionDecision, EqualQuadrantVectorsMergeIntoHalvesOrTheWhole)
{
    struct Case
    {
        const char* name;
        int targets[4][2];  // whole samples
        uint8_t partition;
        int16_t first[2];   // quarter samples: upper or left half, or the whole
        int16_t second[2];  // lower or right half
    };
    const Case cases[] = {
        {"rows", {{2, 0}, {2, 0}, {-1, 0}, {-1, 0}}, 1, {8, 0}, {-4, 0}},
        {"columns", {{2, 0}, {0, -1}, {2, 0}, {0, -1}}, 2, {8, 0}, {0, -4}},
        {"all four", {{2, 1}, {2, 1}, {2, 1}, {2, 1}}, 0, {8, 4}, {8, 4}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PLayer l(3, 3);
        StartTargetSearch(l, 0, 4, c.targets, NoMatchSad);
        RuxMEContext* me = &l.slice->me;
        l.StartMb(4);
        l.Decide(4);
        EXPECT_EQ(l.Mb(4).partition, c.partition);
        const int16_t(*slots)[2] = c.partition == 1   ? me->mv16x8
                                   : c.partition == 2 ? me->mv8x16
                                                      : me->mv16x16;
        const uint32_t secondSlot = c.partition == 1 ? 2 : 1;
        EXPECT_EQ(slots[0][0], c.first[0]);
        EXPECT_EQ(slots[0][1], c.first[1]);
        EXPECT_EQ(slots[secondSlot][0], c.second[0]);
        EXPECT_EQ(slots[secondSlot][1], c.second[1]);
    }
}

// ---- The P path of the base-layer macroblock coder ----

// Codes macroblock m of a P slice with the base-layer coder.
void CodeMb(PLayer& l, uint32_t m, bool refresh = false)
{
    l.StartMb(m);
    RuxTransQuantReconBaseLyr(&l.layer, l.slice.get(), m, refresh);
}

// Intra is tried only when the intra skip mode's threshold lies below the inter cost (mode 0:
// always, mode 4: never); a source unlike anything in the reference has an inter cost above the
// give-up threshold, so a tried intra wins.
TEST(H264MotionDecision, IntraTrialFollowsTheIntraSkipMode)
{
    struct Case
    {
        const char* name;
        uint32_t intraSkipMode;
        bool intra;
    };
    const Case cases[] = {{"mode 0", 0, true}, {"mode 4", 4, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PLayer l(2, 2);
        l.FillRandom(l.Ref(), 11);
        l.FillRandom(l.Src(), 12);
        l.layer.intraSkipMode = c.intraSkipMode;
        l.SetQp(30);
        l.StartSlice();
        CodeMb(l, 0);
        EXPECT_EQ(l.Mb(0).mbType < RUX_H264_MB_FIRST_INTER, c.intra) << int(l.Mb(0).mbType);
        if (c.intra)
            EXPECT_GE(l.Mb(0).partition, 5);
        else
            EXPECT_LT(l.Mb(0).partition, 5);
    }
}

// A macroblock the search leaves as P_L0_16x16 with the P_Skip vector (the source is the
// reference plus a little noise, so the skip cost beats every searched vector) becomes P_Skip
// when its residual quantises to nothing, and stays P_L0_16x16 when levels remain.
TEST(H264MotionDecision, SixteenWithSkipVectorAndNoLevelsBecomesSkip)
{
    struct Case
    {
        const char* name;
        int step;
        bool skip;
    };
    const Case cases[] = {{"noise 1", 1, true}, {"noise 40", 40, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PLayer l(2, 2);
        l.FillRandom(l.Ref(), 21);
        l.CopyReferenceToSource();
        RuxH264Picture& src = l.Src();
        for (uint32_t y = 0; y < 16; ++y)
            for (uint32_t x = 0; x < 16; ++x)
            {
                uint8_t& s = src.lumaStart[y * src.lumaPitch + x];
                s = static_cast<uint8_t>(std::min(255, s + ((x + y) % 3 == 0 ? c.step : 0)));
            }
        l.SetQp(30);
        l.StartSlice();
        CodeMb(l, 0);
        const RuxH264MbInfo& mb = l.Mb(0);
        EXPECT_EQ(mb.mbType, c.skip ? RUX_H264_MB_P_SKIP : RUX_H264_MB_INTER);
        EXPECT_EQ(mb.partition, c.skip ? 9 : 0);
        EXPECT_EQ(mb.cbp == 0, c.skip);
    }
}

// Transform-size switch 2: a macroblock is coded with 8x8 transforms and coded again with 4x4 ones
// when the levels past the 16th zig-zag position of its 8x8 blocks add up to more than 1. The
// source is a flat reference plus the residual a decoder makes of one or two levels of 1 at such
// positions of the first 8x8 block, so the search keeps the zero vector and the 8x8 coding finds
// exactly those levels again (checked first).
TEST(H264MotionDecision, SwitchTwoKeepsEightByEightForOneLateLevelOnly)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> scanPositions;
        uint8_t transform8x8;
    };
    const Case cases[] = {{"one level at scan 20", {20}, 1},
                          {"levels at scan 20 and 30", {20, 30}, 0}};
    constexpr uint32_t kQp = 36;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PLayer l(2, 2);
        for (RuxH264Picture* p : {&l.Ref(), &l.Src()})
        {
            for (uint32_t y = 0; y < 32; ++y)
                for (uint32_t x = 0; x < 32; ++x) p->lumaStart[y * p->lumaPitch + x] = 128;
            for (uint8_t* chroma : p->chromaStart)
                for (uint32_t y = 0; y < 16; ++y)
                    for (uint32_t x = 0; x < 16; ++x) chroma[y * p->chromaPitch + x] = 128;
            RuxH264PictureExtendBorders(p);
        }
        l.InterpolateReference();
        int16_t levels[64] = {};
        for (uint32_t i : c.scanPositions)
            levels[8 * RuxH264Scan8x8[i].row + RuxH264Scan8x8[i].column] = 1;
        int16_t residual[64];
        RuxH264Dequant8x8(levels, 8, residual, 8, kQp);
        RuxH264Inverse8x8(residual, 8, residual, 8);
        RuxH264Picture& src = l.Src();
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                src.lumaStart[y * src.lumaPitch + x] =
                    static_cast<uint8_t>(128 + residual[8 * y + x]);

        // The 8x8 coding of that source against the flat prediction finds the same levels.
        auto check = std::make_unique<RuxH264SliceContext>();
        check->invTransform4x4 = RuxH264SelectIdct4x4(true);
        std::memset(check->predY, 128, sizeof check->predY);
        std::memset(check->predU, 128, sizeof check->predU);
        std::memset(check->predV, 128, sizeof check->predV);
        uint8_t eightByEight = 1;
        const RuxH264EncMbPlanes<const uint8_t> source = {
            src.lumaStart, src.chromaStart[0], src.chromaStart[1], src.lumaPitch, src.chromaPitch};
        RuxH264EncMbPlanes<int16_t> none = {};
        RuxH264EncMbPlanes<uint8_t> noRecon = {};
        RuxTransQuantReconMbSse2_(source, none, none, noRecon, check.get(), kQp,
                                  RuxH264ChromaQpOf(kQp, 0), 0, &eightByEight, 0, 0);
        for (uint32_t q = 0; q < 4; ++q)
            for (uint32_t i = 0; i < 64; ++i)
                ASSERT_EQ(check->coefY[q][i], q == 0 ? levels[i] : 0) << q << " " << i;

        l.layer.transform8x8 = 2;
        l.SetQp(kQp);
        l.StartSlice();
        CodeMb(l, 0);
        const RuxH264MbInfo& mb = l.Mb(0);
        EXPECT_EQ(mb.mv[0][0], 0);
        EXPECT_EQ(mb.mv[0][1], 0);
        EXPECT_EQ(mb.transform8x8, c.transform8x8);
        // Kept 8x8 codings carry their level; what the 4x4 coding of the other keeps is its own.
        if (c.transform8x8)
        {
            EXPECT_EQ(mb.mbType, RUX_H264_MB_INTER);
            EXPECT_EQ(mb.cbp & 15, 1);
        }
    }
}

// An intra 16x16 macroblock of a P slice (the refresh mark forces intra) with luma AC and chroma
// AC levels: mb_type 5 + I_16x16_<mode>_2_1, that is 5 + 1 + mode + 4 x 2 + 12.
TEST(H264MotionDecision, IntraSixteenInAPSliceNumbersItsTypeFromFive)
{
    PLayer l(2, 2);
    l.FillRandom(l.Ref(), 31);
    l.FillRandom(l.Src(), 32);
    l.layer.intraCodingMode = 2;  // intra 16x16 only
    l.SetQp(20);
    l.StartSlice();
    CodeMb(l, 0, true);
    const RuxH264MbInfo& mb = l.Mb(0);
    ASSERT_EQ(mb.mbType, RUX_H264_MB_I_16X16);
    EXPECT_EQ(mb.cbp, 0x2F);
    EXPECT_EQ(mb.partition, 5 + 1 + mb.intraPredModes[0] + 8 + 12);
}

// Intra refresh with period 10 over 99 macroblocks: the first mark moves on by 99 mod 10 = 9 each
// picture, every tenth macroblock after it is marked, and macroblocks just coded intra are not.
TEST(H264MotionDecision, IntraRefreshMovesByTheRemainderAndSkipsIntraMacroblocks)
{
    sqLyrData layer{};
    std::vector<RuxH264MbInfo> mbs(99);
    std::vector<uint8_t> flags(99);
    layer.mbs = mbs.data();
    layer.numMbs = 99;
    layer.intraRefreshPeriod = 10;
    layer.intraRefreshFlags = flags.data();
    for (uint32_t i = 0; i < 99; ++i)
        mbs[i].mbType = i % 7 == 0 ? RUX_H264_MB_I_16X16 : RUX_H264_MB_INTER;
    uint32_t first = 0;
    for (uint32_t picture = 0; picture < 4; ++picture)
    {
        SCOPED_TRACE(picture);
        first = (first + 9) % 10;
        RuxH264EncScheduleIntraRefresh_(&layer);
        for (uint32_t i = 0; i < 99; ++i)
        {
            const bool due = i % 10 == first && i % 7 != 0;
            EXPECT_EQ(flags[i] != 0, due) << i;
        }
    }
}
}  // namespace
