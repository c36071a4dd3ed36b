#include "RuxLatencyStats.h"

#include <gtest/gtest.h>

#include <vector>

#include "RuxTestAllocator.h"

namespace
{
std::vector<RuxTime> Slots(const RuxLatencyStats* s)
{
    std::vector<RuxTime> out;
    for (size_t i = 0; i < RuxLatencyStatsSize(s); ++i) out.push_back(*RuxLatencyStatsAt(s, i));
    return out;
}

TEST(LatencyStats, FullRingOverwritesTheOldestAndKeepsItsMaximum)
{
    RuxTestAllocator heap;
    RuxLatencyStats s;
    ASSERT_TRUE(RuxLatencyStatsConstruct(&s, 3, heap.get()));
    EXPECT_EQ(0, RuxLatencyStatsGetAvg(&s));
    EXPECT_EQ(0, RuxLatencyStatsGetMax(&s));
    for (RuxTime t : {10, 20, 30, 40}) ASSERT_TRUE(RuxLatencyStatsPushBack(&s, t));
    EXPECT_EQ((std::vector<RuxTime>{40, 20, 30}), Slots(&s));
    EXPECT_EQ(30, RuxLatencyStatsGetAvg(&s));
    EXPECT_EQ(40, RuxLatencyStatsGetMax(&s));
    EXPECT_EQ(3u, RuxLatencyStatsCapacity(&s));

    // The maximum covers a sample the ring no longer holds.
    for (RuxTime t : {1, 2, 3}) ASSERT_TRUE(RuxLatencyStatsPushBack(&s, t));
    EXPECT_EQ((std::vector<RuxTime>{3, 1, 2}), Slots(&s));
    EXPECT_EQ(40, RuxLatencyStatsGetMax(&s));

    ASSERT_TRUE(RuxLatencyStatsClear(&s));
    EXPECT_EQ(0u, RuxLatencyStatsSize(&s));
    EXPECT_EQ(0, RuxLatencyStatsGetAvg(&s));
    EXPECT_EQ(0, RuxLatencyStatsGetMax(&s));
    ASSERT_TRUE(RuxLatencyStatsPushBack(&s, 7));
    EXPECT_EQ((std::vector<RuxTime>{7}), Slots(&s));
    RuxLatencyStatsDestruct(&s);
    EXPECT_EQ(0u, heap.liveBlocks());
    EXPECT_EQ(0u, heap.badFrees());
}

TEST(LatencyStats, AverageTruncatesAndCapacityZeroIsRefused)
{
    RuxLatencyStats s;
    EXPECT_EQ(nullptr, RuxLatencyStatsConstruct(&s, 0, RuxAllocatorGetDefault()));
    ASSERT_TRUE(RuxLatencyStatsConstruct(&s, 60, RuxAllocatorGetDefault()));
    RuxLatencyStatsPushBack(&s, 1);
    RuxLatencyStatsPushBack(&s, 2);
    EXPECT_EQ(1, RuxLatencyStatsGetAvg(&s));
    RuxLatencyStatsDestruct(&s);
}

TEST(LatencyStats, CopiesAreIndependentAndFailedAllocationsChangeNothing)
{
    RuxTestAllocator heapA;
    RuxTestAllocator heapB;
    RuxLatencyStats a;
    RuxLatencyStats b;
    ASSERT_TRUE(RuxLatencyStatsConstruct(&a, 4, heapA.get()));
    ASSERT_TRUE(RuxLatencyStatsConstruct(&b, 2, heapB.get()));
    for (RuxTime t : {5, 9, 1}) RuxLatencyStatsPushBack(&a, t);
    RuxLatencyStatsPushBack(&b, 100);

    heapA.failOnce(1);
    EXPECT_EQ(nullptr, RuxLatencyStatsAssign(&b, &a));
    EXPECT_EQ((std::vector<RuxTime>{100}), Slots(&b));

    ASSERT_TRUE(RuxLatencyStatsAssign(&b, &a));
    EXPECT_EQ(0u, heapB.liveBlocks());  // the old buffer went back to its own allocator
    EXPECT_EQ(4u, RuxLatencyStatsCapacity(&b));
    RuxLatencyStatsPushBack(&a, 50);
    EXPECT_EQ((std::vector<RuxTime>{5, 9, 1}), Slots(&b));
    EXPECT_EQ(9, RuxLatencyStatsGetMax(&b));

    RuxLatencyStats c;
    heapA.failOnce(1);
    EXPECT_EQ(nullptr, RuxLatencyStatsConstructCopy(&c, &a));
    ASSERT_TRUE(RuxLatencyStatsConstructCopy(&c, &a));
    EXPECT_EQ((std::vector<RuxTime>{5, 9, 1, 50}), Slots(&c));
    EXPECT_EQ(50, RuxLatencyStatsGetMax(&c));

    RuxLatencyStatsDestruct(&a);
    RuxLatencyStatsDestruct(&b);
    RuxLatencyStatsDestruct(&c);
    EXPECT_EQ(0u, heapA.liveBlocks());
    EXPECT_EQ(0u, heapA.badFrees());
    EXPECT_EQ(0u, heapB.badFrees());
}
}  // namespace
