#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <span>
#include <vector>

#include "RuxH264Encoder.h"
#include "RuxH264MotionEstimation.h"
#include "RuxH264MotionEstimationHme_.h"
#include "RuxTestAllocator.h"
#include "testing/RuxH264EncTestLayer.h"
#include "testing/RuxH264MotionEstimationFixture.h"

namespace
{

// The grid written out: 1 where column and row are multiples of the steps.
void ExpectGrid(const RuxMEHmeLyr* l, uint32_t stepX, uint32_t stepY)
{
    for (uint32_t r = 0; r < l->height; ++r)
        for (uint32_t c = 0; c < l->width; ++c)
            ASSERT_EQ(l->gridMask[c + r * l->width], c % stepX == 0 && r % stepY == 0 ? 1 : 0)
                << c << "," << r;
}

TEST(H264HmeLevels, TwoLevelsOver640x480HalveAndLayTheCoarsestGrid)
{
    RuxTestAllocator allocator;
    RuxMEHmeLyr finest{};
    // 640x480 is 40x30 macroblocks: level 0 has 80x60 blocks.
    ASSERT_EQ(RuxMEHmeLyrsConstruct_(&finest, 80, 60, 2, 3, 4, 5, 2, allocator.get()), 0u);
    ASSERT_NE(finest.coarser, nullptr);
    const RuxMEHmeLyr* coarse = finest.coarser;
    EXPECT_EQ(coarse->coarser, nullptr);
    EXPECT_EQ(coarse->finer, &finest);
    EXPECT_EQ(finest.numBlocks, 4800u);
    EXPECT_EQ(coarse->width, 40u);
    EXPECT_EQ(coarse->height, 30u);
    EXPECT_EQ(finest.scale, 2u);
    EXPECT_EQ(coarse->scale, 4u);
    EXPECT_EQ(coarse->levelIndex, 1u);
    EXPECT_EQ(finest.stepX, 1u);
    EXPECT_EQ(finest.rangeX, 0);
    EXPECT_EQ(coarse->stepX, 2u);
    EXPECT_EQ(coarse->stepY, 3u);
    EXPECT_EQ(coarse->rangeX, 4);
    EXPECT_EQ(coarse->rangeY, 5);
    ExpectGrid(&finest, 1, 1);
    ExpectGrid(coarse, 2, 3);
    // Bounds of block (3, 2) of the coarse level.
    const uint32_t g = 3 + 2 * 40;
    EXPECT_EQ(coarse->minX[g], -28);
    EXPECT_EQ(coarse->maxX[g], 4 * 37 + 16);
    EXPECT_EQ(coarse->minY[g], -24);
    EXPECT_EQ(coarse->maxY[g], 4 * 28 + 16);
    RuxMEHmeLyrsDestruct_(&finest);
    EXPECT_EQ(finest.coarser, nullptr);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

TEST(H264HmeLevels, NoLevelsAndZeroStepsDoNothing)
{
    RuxTestAllocator allocator;
    RuxMEHmeLyr finest{};
    finest.width = 7;
    EXPECT_EQ(RuxMEHmeLyrsConstruct_(&finest, 80, 60, 2, 2, 4, 4, 0, allocator.get()), 0u);
    EXPECT_EQ(finest.width, 7u);
    EXPECT_EQ(RuxMEHmeLyrsReconfigure_(&finest, 2, 2, 4, 4, 0), 0u);
    EXPECT_EQ(allocator.sizes().size(), 0u);
    // A sparse step of 0 would never advance the grid walk.
    EXPECT_EQ(RuxMEHmeLyrsConstruct_(&finest, 80, 60, 0, 2, 4, 4, 2, allocator.get()), 1u);
    EXPECT_EQ(allocator.sizes().size(), 0u);
}

TEST(H264HmeLevels, ReconfigureMovesTheCoarsestLevelAndReleasesTheSurplus)
{
    RuxTestAllocator allocator;
    RuxMEHmeLyr finest{};
    ASSERT_EQ(RuxMEHmeLyrsConstruct_(&finest, 40, 30, 2, 2, 4, 4, 2, allocator.get()), 0u);
    const size_t twoLevels = allocator.liveBlocks();
    ASSERT_EQ(RuxMEHmeLyrsReconfigure_(&finest, 3, 1, 8, 8, 1), 0u);
    EXPECT_EQ(finest.coarser, nullptr);
    EXPECT_EQ(finest.stepX, 3u);
    EXPECT_EQ(finest.rangeX, 8);
    ExpectGrid(&finest, 3, 1);
    EXPECT_EQ(allocator.liveBlocks(), 7u);  // the finest's seven arrays
    ASSERT_EQ(RuxMEHmeLyrsReconfigure_(&finest, 2, 2, 4, 4, 2), 0u);
    EXPECT_EQ(allocator.liveBlocks(), twoLevels);
    ExpectGrid(&finest, 1, 1);
    ExpectGrid(finest.coarser, 2, 2);

    // Out of memory while the coarse level is taken: left incomplete, then completed.
    ASSERT_EQ(RuxMEHmeLyrsReconfigure_(&finest, 2, 2, 4, 4, 1), 0u);
    for (long k = 1;; ++k)
    {
        allocator.failOnce(k);
        const uint32_t status = RuxMEHmeLyrsReconfigure_(&finest, 2, 2, 4, 4, 2);
        if (status == 0)
        {
            EXPECT_TRUE(RuxMEHmeLyrsComplete(&finest));
            break;
        }
        EXPECT_EQ(status, 3u);
        // Either the coarse record itself was refused, or it stays linked without arrays.
        if (finest.coarser)
        {
            EXPECT_FALSE(RuxMEHmeLyrsComplete(&finest)) << k;
        }
        allocator.failOnce(0);
        ASSERT_EQ(RuxMEHmeLyrsReconfigure_(&finest, 2, 2, 4, 4, 1), 0u);
    }
    RuxMEHmeLyrsDestruct_(&finest);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

TEST(H264HmeLevels, ConstructionFailuresLeaveNothing)
{
    for (long k = 1;; ++k)
    {
        RuxTestAllocator allocator;
        allocator.failOnce(k);
        RuxMEHmeLyr finest{};
        const uint32_t status =
            RuxMEHmeLyrsConstruct_(&finest, 20, 16, 2, 2, 4, 4, 2, allocator.get());
        if (status == 0)
        {
            RuxMEHmeLyrsDestruct_(&finest);
            EXPECT_EQ(allocator.liveBlocks(), 0u);
            EXPECT_GT(k, 14);
            break;
        }
        EXPECT_EQ(status, 3u);
        EXPECT_EQ(allocator.liveBlocks(), 0u) << k;
        EXPECT_EQ(allocator.badFrees(), 0u) << k;
    }
}

// Every level gets the QP of rate control's last picture of the class's temporal id and the motion
// lambda of that QP (values typed from the motion lambda table).
TEST(H264HmeLevels, LambdaByTemporalClass)
{
    RuxTestAllocator allocator;
    RuxMEHmeLyr finest{};
    ASSERT_EQ(RuxMEHmeLyrsConstruct_(&finest, 8, 8, 1, 1, 2, 2, 2, allocator.get()), 0u);
    RuxRC rc{};
    const uint32_t lastQp[4] = {20, 30, 40, 51};
    std::copy(std::begin(lastQp), std::end(lastQp), rc.lastQp);
    struct Case
    {
        uint32_t temporalClass, t, qp;
        int32_t lambda;
    };
    const Case cases[] = {
        {0, 0, 20, 2},  {1, 3, 51, 58},  // a class of exactly 1 reads temporal id 3
        {2, 2, 40, 20}, {3, 3, 51, 58}, {5, 1, 30, 7}, {6, 2, 40, 20},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.temporalClass);
        RuxMEHmeSetLambda_(&finest, &rc, c.temporalClass);
        for (const RuxMEHmeLyr* l = &finest; l; l = l->coarser)
        {
            EXPECT_EQ(l->temporalClass, c.t);
            EXPECT_EQ(l->qp, c.qp);
            EXPECT_EQ(l->lambda, c.lambda);
        }
    }
    RuxMEHmeLyrsDestruct_(&finest);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST(H264HmeLevels, SourcePyramidHalvesAndGivesBackOnFailure)
{
    RuxTestAllocator allocator;
    RuxH264Picture* first = RuxMEHmePyramidConstruct_(3, 90, 61, allocator.get());
    ASSERT_NE(first, nullptr);
    const uint32_t widths[] = {90, 45, 22};
    const uint32_t heights[] = {61, 30, 15};
    const RuxH264Picture* p = first;
    const RuxH264Picture* previous = nullptr;
    for (uint32_t i = 0; i < 3; ++i, previous = p, p = p->pyramidNext)
    {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->width, widths[i]);
        EXPECT_EQ(p->height, heights[i]);
        EXPECT_EQ(p->halfPelBuffers[0], nullptr);
        // Unbordered: the first sample is the first of the buffer.
        EXPECT_EQ(p->lumaStart, p->lumaBuffer);
        EXPECT_EQ(p->pyramidParent, previous);
    }
    EXPECT_EQ(p, nullptr);
    // Any picture of the chain releases all of it.
    RuxMEHmePyramidDestruct_(first->pyramidNext);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(RuxMEHmePyramidConstruct_(0, 90, 61, allocator.get()), nullptr);
    for (long k = 1;; ++k)
    {
        RuxTestAllocator heap;
        heap.failOnce(k);
        RuxH264Picture* built = RuxMEHmePyramidConstruct_(2, 64, 48, heap.get());
        if (built)
        {
            RuxMEHmePyramidDestruct_(built);
            EXPECT_EQ(heap.liveBlocks(), 0u);
            break;
        }
        EXPECT_EQ(heap.liveBlocks(), 0u) << k;
        EXPECT_EQ(heap.badFrees(), 0u) << k;
    }
}

// ---- The search ----

using RuxH264MeTesting::PlainSad;
using RuxH264MeTesting::WrittenSeBits;
using Mv = std::array<int16_t, 2>;
// A luma value at every integer position, inside a picture and beyond its edges.
using Field = std::function<uint8_t(int32_t, int32_t)>;

uint8_t Noise(int32_t x, int32_t y, uint32_t seed)
{
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u ^
                 seed * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<uint8_t>(h);
}

// The next pyramid level of a field: every sample the rounded mean of a 2x2 group.
Field Halved(Field f)
{
    return [f](int32_t x, int32_t y)
    {
        return static_cast<uint8_t>((f(2 * x, 2 * y) + f(2 * x + 1, 2 * y) + f(2 * x, 2 * y + 1) +
                                     f(2 * x + 1, 2 * y + 1) + 2) >>
                                    2);
    };
}

// A lowest layer of w x h macroblocks with me method 2: its level records, its source pyramid and
// the pyramid of copies under reference picture 0 (bordered like the encoder's), all filled by the
// test itself, and every level at QP 26 with lambda 4.
class HmeScene : public RuxH264EncTestRefLayer
{
public:
    HmeScene(uint32_t w, uint32_t h, uint32_t levels, uint32_t stepX, uint32_t stepY, int32_t range)
        : RuxH264EncTestRefLayer(w, h), levels_(levels)
    {
        RuxAllocator* a = allocator_.get();
        layer.meMethod = 2;
        layer.hmeNumLyrs = levels;
        EXPECT_EQ(RuxMEHmeLyrsConstruct_(&layer.hmeLyr, 2 * w, 2 * h, stepX, stepY, range, range,
                                         levels, a),
                  0u);
        for (RuxMEHmeLyr* l = &layer.hmeLyr; l; l = l->coarser)
        {
            l->qp = 26;
            l->lambda = kLambda;
        }
        layer.inputPyramid = RuxMEHmePyramidConstruct_(levels, 8 * w, 8 * h, a);
        EXPECT_NE(layer.inputPyramid, nullptr);
        RuxH264Picture* parent = &ref_;
        for (uint32_t k = 0; k < levels; ++k)
        {
            EXPECT_NE(
                RuxH264PictureConstruct(&refLevels_[k], (8 * w) >> k, (8 * h) >> k, false, true, a),
                nullptr);
            parent->pyramidNext = &refLevels_[k];
            refLevels_[k].pyramidParent = parent;
            parent = &refLevels_[k];
        }
    }
    ~HmeScene()
    {
        RuxMEHmeLyrsDestruct_(&layer.hmeLyr);
        RuxMEHmePyramidDestruct_(layer.inputPyramid);
        for (RuxH264Picture& p : refLevels_) RuxH264PictureDestruct(&p);
        ref_.pyramidNext = nullptr;
    }

    static constexpr int32_t kLambda = 4;

    RuxMEHmeLyr* Coarsest() { return RuxMEHmeCoarsest(&layer.hmeLyr); }
    RuxH264Picture* Source(uint32_t k)
    {
        RuxH264Picture* p = layer.inputPyramid;
        for (uint32_t i = 0; i < k; ++i) p = p->pyramidNext;
        return p;
    }

    // Level k of both pyramids from fields in that level's coordinates; the reference also over its
    // 32-sample border.
    void FillLevel(uint32_t k, const Field& source, const Field& reference)
    {
        RuxH264Picture* s = Source(k);
        for (uint32_t y = 0; y < s->height; ++y)
            for (uint32_t x = 0; x < s->width; ++x)
                s->lumaStart[x + y * s->lumaPitch] =
                    source(static_cast<int32_t>(x), static_cast<int32_t>(y));
        RuxH264Picture& r = refLevels_[k];
        const int32_t b = RuxH264MeTesting::kBorder;
        const ptrdiff_t pitch = r.lumaPitch;
        for (int32_t y = -b; y < static_cast<int32_t>(r.height) + b; ++y)
            for (int32_t x = -b; x < static_cast<int32_t>(r.width) + b; ++x)
                r.lumaStart[x + y * pitch] = reference(x, y);
    }
    // Every level from full-size fields, by repeated 2x2 averaging.
    void FillFromFullSize(Field source, Field reference)
    {
        for (uint32_t k = 0; k < levels_; ++k)
        {
            source = Halved(source);
            reference = Halved(reference);
            FillLevel(k, source, reference);
        }
    }

    // SAD of block (c, r) of level k displaced by mv, read from the test's own pictures.
    uint32_t Sad(uint32_t k, uint32_t c, uint32_t r, Mv mv)
    {
        const RuxH264Picture* s = Source(k);
        const RuxH264Picture& ref = refLevels_[k];
        const ptrdiff_t x = 4 * static_cast<ptrdiff_t>(c), y = 4 * static_cast<ptrdiff_t>(r);
        return PlainSad(s->lumaStart + x + y * s->lumaPitch, s->lumaPitch,
                        ref.lumaStart + x + mv[0] + (y + mv[1]) * ref.lumaPitch, ref.lumaPitch, 4,
                        4);
    }
    // Cost of mv against predictor p at level k: the SAD scaled to full size, the difference to
    // full-size quarter samples.
    uint32_t Cost(uint32_t k, uint32_t c, uint32_t r, Mv mv, Mv p)
    {
        const int32_t toQuarter = 1 << (k + 3);
        return (Sad(k, c, r, mv) << (2 * k + 2)) +
               kLambda * (WrittenSeBits((mv[0] - p[0]) * toQuarter) +
                          WrittenSeBits((mv[1] - p[1]) * toQuarter));
    }
    // The exhaustive search around start within range and the block's reach (16 samples beyond the
    // level's picture), the first of equal costs staying.
    Mv Exhaustive(uint32_t k, uint32_t c, uint32_t r, Mv start, Mv p, int32_t range)
    {
        const RuxMEHmeLyr* l = Level(k);
        const int32_t ci = static_cast<int32_t>(c), ri = static_cast<int32_t>(r);
        const int32_t w = static_cast<int32_t>(l->width), h = static_cast<int32_t>(l->height);
        Mv best = start;
        uint32_t bestCost = Cost(k, c, r, start, p);
        for (int32_t x = start[0] - range; x <= start[0] + range; ++x)
            for (int32_t y = start[1] - range; y <= start[1] + range; ++y)
            {
                if (x < -4 * ci - 16 || x > 4 * (w - ci) + 16 || y < -4 * ri - 16 ||
                    y > 4 * (h - ri) + 16)
                    continue;
                const Mv mv{static_cast<int16_t>(x), static_cast<int16_t>(y)};
                if (const uint32_t cost = Cost(k, c, r, mv, p); cost < bestCost)
                {
                    best = mv;
                    bestCost = cost;
                }
            }
        return best;
    }
    // The finishing rule for off-grid block (c, r) of level k: the surrounding grid vectors in
    // order, a later one only when its SAD is strictly lower, zero when lower still.
    Mv Finished(uint32_t k, uint32_t c, uint32_t r, const std::vector<Mv>& vectors)
    {
        const RuxMEHmeLyr* l = Level(k);
        const uint32_t c0 = c - c % l->stepX, r0 = r - r % l->stepY;
        std::vector<std::pair<uint32_t, uint32_t>> around{{c0, r0}};
        if (c0 + l->stepX < l->width)
            around.push_back({c0 + l->stepX, r0});
        if (r0 + l->stepY < l->height)
            around.push_back({c0, r0 + l->stepY});
        if (c0 + l->stepX < l->width && r0 + l->stepY < l->height)
            around.push_back({c0 + l->stepX, r0 + l->stepY});
        Mv best{};
        uint32_t bestSad = UINT32_MAX;
        for (const auto& [x, y] : around)
        {
            const Mv v = vectors[x + y * l->width];
            if (const uint32_t sad = Sad(k, c, r, v); sad < bestSad)
            {
                best = v;
                bestSad = sad;
            }
        }
        return Sad(k, c, r, Mv{0, 0}) < bestSad ? Mv{0, 0} : best;
    }
    const RuxMEHmeLyr* Level(uint32_t k)
    {
        const RuxMEHmeLyr* l = &layer.hmeLyr;
        for (uint32_t i = 0; i < k; ++i) l = l->coarser;
        return l;
    }
    std::vector<Mv> Vectors(uint32_t k)
    {
        const RuxMEHmeLyr* l = Level(k);
        std::vector<Mv> out(l->numBlocks);
        for (uint32_t g = 0; g < l->numBlocks; ++g) out[g] = {l->mv[g][0], l->mv[g][1]};
        return out;
    }
    void SetVector(uint32_t k, uint32_t c, uint32_t r, Mv v)
    {
        RuxMEHmeLyr* l = const_cast<RuxMEHmeLyr*>(Level(k));
        l->mv[c + r * l->width][0] = v[0];
        l->mv[c + r * l->width][1] = v[1];
    }
    void MarkStatic(uint32_t m)
    {
        layer.mbAnalysis[m].staticMark = 7;
        RuxMEHmeLyr* c = Coarsest();
        const uint32_t n = levels_ == 2 ? 1 : 2;
        const uint32_t i = m % layer.mbWidth, j = m / layer.mbWidth;
        for (uint32_t q = 0; q < n * n; ++q)
            c->staticMarks[n * i + (q & 1) + (n * j + (q >> 1)) * c->width] = 1;
    }
    void RunPasses(uint32_t first, uint32_t last)
    {
        RuxMEHmeSparseSearchLowestLyr_(Coarsest(), &layer, first, last);
        RuxMEHmeFinishSearch_(Coarsest(), &layer, first, last);
    }

private:
    uint32_t levels_;
    RuxH264Picture refLevels_[2]{};
};

// Full-size motion by macroblock, the reference made by moving each listed macroblock's content
// by its vector, later ones over earlier ones, over a second noise elsewhere.
Field MovedReference(std::vector<std::pair<std::array<int32_t, 2>, std::array<int32_t, 2>>> moves)
{
    return [moves](int32_t x, int32_t y)
    {
        for (auto it = moves.rbegin(); it != moves.rend(); ++it)
        {
            const auto& [mb, mv] = *it;
            const int32_t sx = x - mv[0], sy = y - mv[1];
            if (sx >= 16 * mb[0] && sx < 16 * mb[0] + 16 && sy >= 16 * mb[1] &&
                sy < 16 * mb[1] + 16)
                return Noise(sx, sy, 1);
        }
        return Noise(x, y, 2);
    };
}

uint8_t FullSource(int32_t x, int32_t y)
{
    return Noise(x, y, 1);
}

// Two levels, sparse level (2, 2), 4x4 macroblocks: the grid macroblocks (0, 0), (2, 0), (0, 2),
// (2, 2) are searched at quarter size, macroblock (1, 1) moves as (2, 2) does and takes its
// vector, x 16 in every quadrant; a static macroblock ends P_L0_16x16 with zero vectors.
TEST(H264HmeSearch, TwoLevelsFinishFromTheSurroundingGridVectors)
{
    HmeScene scene(4, 4, 2, 2, 2, 4);
    // Quarter-size vectors (0, 1), (-1, 0), (1, 1), (2, -1) and (2, -1) again for (1, 1).
    scene.FillFromFullSize(FullSource, MovedReference({{{0, 0}, {0, 4}},
                                                       {{2, 0}, {-4, 0}},
                                                       {{0, 2}, {4, 4}},
                                                       {{2, 2}, {8, -4}},
                                                       {{1, 1}, {8, -4}}}));
    sqLyrData& layer = scene.layer;
    for (RuxH264MbInfo& mb : std::span(layer.mbs, layer.numMbs))
        for (auto& mv : mb.mv) mv[0] = mv[1] = 99;
    scene.MarkStatic(3);  // macroblock (3, 0)

    RuxMEHmeSparseSearchLowestLyr_(scene.Coarsest(), &layer, 0, 15);
    const std::vector<Mv> sparse = scene.Vectors(1);
    const Mv planted[4] = {{0, 1}, {-1, 0}, {1, 1}, {2, -1}};
    const uint32_t grid[4] = {0, 2, 8, 10};
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(sparse[grid[k]], planted[k]) << grid[k];
    RuxMEHmeFinishSearch_(scene.Coarsest(), &layer, 0, 15);

    const Mv expected = scene.Finished(1, 1, 1, sparse);
    EXPECT_EQ(expected, (Mv{2, -1}));  // the last candidate, strictly better than the first
    const RuxH264MbInfo& mb = layer.mbs[5];
    EXPECT_EQ(mb.partition, 3);
    for (uint32_t q = 0; q < 4; ++q)
    {
        EXPECT_EQ(mb.mv[4 * q][0], 16 * expected[0]) << q;
        EXPECT_EQ(mb.mv[4 * q][1], 16 * expected[1]) << q;
        // The quarter-size vector reaches the half-size level doubled.
        const Mv half = scene.Vectors(0)[2 + (q & 1) + (2 + (q >> 1)) * 8];
        EXPECT_EQ(half, (Mv{static_cast<int16_t>(2 * expected[0]),
                            static_cast<int16_t>(2 * expected[1])}));
    }
    // Every other off-grid, non-static macroblock by the same rule.
    for (uint32_t m : {1u, 4u, 6u, 7u, 9u, 11u, 12u, 13u, 14u, 15u})
    {
        const Mv v = scene.Finished(1, m % 4, m / 4, sparse);
        EXPECT_EQ(layer.mbs[m].mv[0][0], 16 * v[0]) << m;
        EXPECT_EQ(layer.mbs[m].mv[0][1], 16 * v[1]) << m;
    }
    const RuxH264MbInfo& still = layer.mbs[3];
    EXPECT_EQ(still.partition, 0);
    for (const auto& mv : still.mv) EXPECT_EQ(mv[0] | mv[1], 0);
    EXPECT_EQ(sparse[3], (Mv{0, 0}));
}

// With every macroblock its own stripe no grid neighbour counts, so each grid block is the
// exhaustive search around the zero vector, by the full-size cost.
TEST(H264HmeSearch, GridBlocksWithoutNeighboursSearchTheWholeWindow)
{
    HmeScene scene(4, 4, 2, 2, 2, 3);
    scene.FillFromFullSize(FullSource, MovedReference({{{0, 0}, {4, 0}},
                                                       {{2, 0}, {-8, 8}},
                                                       {{0, 2}, {16, 4}},  // beyond the range
                                                       {{2, 2}, {0, -12}}}));
    for (uint32_t m = 0; m < 16; ++m)
        RuxMEHmeSparseSearchLowestLyr_(scene.Coarsest(), &scene.layer, m, m);
    const std::vector<Mv> vectors = scene.Vectors(1);
    for (uint32_t g : {0u, 2u, 8u, 10u})
        EXPECT_EQ(vectors[g], scene.Exhaustive(1, g % 4, g / 4, {0, 0}, {0, 0}, 3)) << g;
}

// One level, sparse level (3, 3): macroblocks whose first quadrant is on the grid search all four
// quadrants at half size, the others finish every quadrant; quadrant vectors x 8.
TEST(H264HmeSearch, OneLevelSearchesAndFinishesWholeMacroblocks)
{
    HmeScene scene(4, 3, 1, 3, 3, 2);
    scene.FillFromFullSize(FullSource, MovedReference({{{0, 0}, {2, 2}},
                                                       {{3, 0}, {-4, 2}},
                                                       {{0, 2}, {0, -2}},
                                                       {{3, 2}, {2, 0}},
                                                       {{1, 1}, {-2, 0}}}));
    sqLyrData& layer = scene.layer;
    RuxMEHmeSparseSearchLowestLyr_(scene.Coarsest(), &layer, 0, 11);
    const std::vector<Mv> sparse = scene.Vectors(0);
    RuxMEHmeFinishSearch_(scene.Coarsest(), &layer, 0, 11);
    const std::vector<Mv> finished = scene.Vectors(0);
    for (uint32_t m = 0; m < 12; ++m)
    {
        const uint32_t i = m % 4, j = m / 4;
        const bool onGrid = (2 * i) % 3 == 0 && (2 * j) % 3 == 0;
        for (uint32_t q = 0; q < 4; ++q)
        {
            const uint32_t c = 2 * i + (q & 1), r = 2 * j + (q >> 1);
            SCOPED_TRACE(testing::Message() << "mb " << m << " quadrant " << q);
            const Mv v = finished[c + r * 8];
            if (onGrid)
                EXPECT_EQ(v, sparse[c + r * 8]);
            else
                EXPECT_EQ(v, scene.Finished(0, c, r, sparse));
            EXPECT_EQ(layer.mbs[m].mv[4 * q][0], 8 * v[0]);
            EXPECT_EQ(layer.mbs[m].mv[4 * q][1], 8 * v[1]);
        }
        EXPECT_EQ(layer.mbs[m].partition, 3);
    }
    // Macroblock (0, 0)'s first quadrant, alone in its stripe, moves as planted.
    EXPECT_EQ(sparse[0], (Mv{1, 1}));
}

// The predictor of grid block (2, 2) of a half-size level from its left, top and top-left
// neighbours, and the start it gives: taken only when cheaper than the zero vector and below twice
// the skip threshold. The reference is the source moved by (6, 0) plus a +-8 ripple, so the
// predicted vector has a known, non-zero SAD; a range of 1 shows where the search started.
TEST(H264HmeSearch, PredictedStartNeedsACostBelowTwiceTheSkipThreshold)
{
    HmeScene scene(4, 4, 1, 1, 1, 1);
    const Field source = [](int32_t x, int32_t y) { return Noise(x, y, 3); };
    const Field reference = [](int32_t x, int32_t y)
    { return RuxH264MeTesting::Clip1(Noise(x - 6, y, 3) + ((x + y) & 1 ? 8 : -8)); };
    scene.FillLevel(0, source, reference);
    const Mv moved{6, 0}, a{-3, 2}, b{0, 5};
    const uint32_t predictedCost = (scene.Sad(0, 2, 2, moved) << 2) + 2 * HmeScene::kLambda;
    ASSERT_LT(predictedCost, scene.Cost(0, 2, 2, {0, 0}, moved));
    // The lowest QP whose doubled skip threshold exceeds that cost, and the one below it.
    uint32_t used = 1;
    while (used < 52 && 2 * RuxMESkipThresholdTable[used] <= predictedCost) ++used;
    ASSERT_LT(used, 52u);
    ASSERT_LE(2 * RuxMESkipThresholdTable[used - 1], predictedCost);

    struct Case
    {
        const char* what;
        Mv left, top, topLeft;
        uint32_t firstMb;
        Mv predictor;
    };
    const Case cases[] = {
        {"all three equal", moved, moved, moved, 0, moved},
        {"top cheapest", a, moved, b, 0, moved},
        {"top-left cheapest", b, a, moved, 0, moved},
        {"neighbours before the stripe", moved, moved, moved, 5, {0, 0}},
    };
    for (const Case& c : cases)
        for (uint32_t qp : {used - 1, used})
        {
            SCOPED_TRACE(testing::Message() << c.what << ", QP " << qp);
            RuxMEHmeLyr* level = scene.Coarsest();
            level->qp = qp;
            scene.SetVector(0, 1, 2, c.left);
            scene.SetVector(0, 2, 1, c.top);
            scene.SetVector(0, 1, 1, c.topLeft);
            const RuxH264Picture* s = scene.Source(0);
            const RuxH264Picture* r = scene.layer.frameList->refPicList0[0]->pyramidNext;
            const RuxMEHmePlanes planes{s->lumaStart, s->lumaPitch, r->lumaStart, r->lumaPitch};
            RuxMEHmeSearchBlock_(level, planes, 2, 2, c.firstMb);
            const bool startsThere = c.predictor != Mv{0, 0} && qp == used;
            const Mv start = startsThere ? c.predictor : Mv{0, 0};
            EXPECT_EQ(scene.Vectors(0)[2 + 2 * 8],
                      scene.Exhaustive(0, 2, 2, start, c.predictor, 1));
            EXPECT_EQ(scene.Vectors(0)[2 + 2 * 8] == moved, startsThere);
        }
}

// Search range (0, 0) on the coarsest level: neither pass touches the levels or the records.
TEST(H264HmeSearch, RangeZeroRunsNeitherPass)
{
    HmeScene scene(4, 4, 2, 2, 2, 0);
    scene.FillFromFullSize(FullSource, MovedReference({{{1, 1}, {4, 4}}}));
    sqLyrData& layer = scene.layer;
    for (uint32_t m = 0; m < 16; ++m)
    {
        layer.mbs[m].partition = 1;
        layer.mbs[m].mv[0][0] = static_cast<int16_t>(m + 1);
        layer.mbs[m].mv[4][1] = -3;
    }
    for (uint32_t k = 0; k < 2; ++k)
        for (uint32_t g = 0; g < scene.Level(k)->numBlocks; ++g)
            scene.SetVector(k, g % scene.Level(k)->width, g / scene.Level(k)->width, {7, -7});
    scene.RunPasses(0, 15);
    for (uint32_t m = 0; m < 16; ++m)
    {
        EXPECT_EQ(layer.mbs[m].partition, 1);
        EXPECT_EQ(layer.mbs[m].mv[0][0], static_cast<int16_t>(m + 1));
        EXPECT_EQ(layer.mbs[m].mv[4][1], -3);
    }
    for (uint32_t k = 0; k < 2; ++k)
        for (const Mv& v : scene.Vectors(k)) EXPECT_EQ(v, (Mv{7, -7}));
}

// Vectors taken over from other blocks stay within the taking block's reach, however far a wide
// sparse step lets the neighbour point: nothing is read past the reference's border (ASan).
TEST(H264HmeSearch, BorrowedVectorsStayWithinTheBlocksReach)
{
    const Mv far[] = {{300, 300}, {-300, -300}, {300, -300}};
    for (const Mv& v : far)
    {
        SCOPED_TRACE(testing::Message() << v[0] << "," << v[1]);
        // Block (7, 7) of a half-size level, predicted from neighbours pointing far out.
        HmeScene one(4, 4, 1, 1, 1, 2);
        one.FillFromFullSize(FullSource, FullSource);
        one.SetVector(0, 6, 7, v);
        one.SetVector(0, 7, 6, v);
        one.SetVector(0, 6, 6, v);
        const RuxH264Picture* s = one.Source(0);
        const RuxH264Picture* r = one.layer.frameList->refPicList0[0]->pyramidNext;
        RuxMEHmeSearchBlock_(one.Coarsest(),
                             {s->lumaStart, s->lumaPitch, r->lumaStart, r->lumaPitch}, 7, 7, 0);
        const Mv got = one.Vectors(0)[7 + 7 * 8];
        EXPECT_GE(got[0], -4 * 7 - 16);
        EXPECT_LE(got[0], 4 * 1 + 16);
        EXPECT_GE(got[1], -4 * 7 - 16);
        EXPECT_LE(got[1], 4 * 1 + 16);

        // Off-grid blocks of a quarter-size level with sparse level (8, 8) finishing from grid
        // vectors that point far out.
        HmeScene two(16, 16, 2, 8, 8, 1);
        two.FillFromFullSize(FullSource, FullSource);
        for (uint32_t g : {0u, 8u, 128u, 136u}) two.SetVector(1, g % 16, g / 16, v);
        RuxMEHmeFinishSearch_(two.Coarsest(), &two.layer, 0, 255);
        const std::vector<Mv> vectors = two.Vectors(1);
        for (uint32_t g = 0; g < 256; ++g)
        {
            const int32_t c = static_cast<int32_t>(g % 16), rr = static_cast<int32_t>(g / 16);
            if (c % 8 == 0 && rr % 8 == 0)
                continue;
            ASSERT_GE(vectors[g][0], -4 * c - 16) << g;
            ASSERT_LE(vectors[g][0], 4 * (16 - c) + 16) << g;
            ASSERT_GE(vectors[g][1], -4 * rr - 16) << g;
            ASSERT_LE(vectors[g][1], 4 * (16 - rr) + 16) << g;
        }
    }
}

}  // namespace
