#include <gtest/gtest.h>

#include "RuxH264Encoder.h"
#include "RuxH264MotionEstimationHme_.h"
#include "RuxTestAllocator.h"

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

}  // namespace
