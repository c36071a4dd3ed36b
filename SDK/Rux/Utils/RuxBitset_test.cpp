#include "RuxBitset.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// A heap allocator that counts its live blocks and can be told to fail.
struct CountingAllocator
{
    RuxAllocator base;
    int live = 0;
    int allocations = 0;
    bool fail = false;

    CountingAllocator()
    {
        RuxAllocatorConstruct(&base, &CountingAllocator::allocate, &CountingAllocator::deallocate,
                              RUX_ALLOCATOR_NO_LIMIT, this);
    }
    static void* allocate(RuxAllocator* a, size_t size)
    {
        auto* self = static_cast<CountingAllocator*>(RuxAllocatorGetState(a));
        if (self->fail)
            return nullptr;
        ++self->live;
        ++self->allocations;
        return std::malloc(size);
    }
    static void deallocate(RuxAllocator* a, void* block, size_t)
    {
        --static_cast<CountingAllocator*>(RuxAllocatorGetState(a))->live;
        std::free(block);
    }
};

class BitsetTest : public ::testing::Test
{
protected:
    CountingAllocator alloc;
    RuxBitset set{};
    void SetUp() override { RuxBitsetConstruct(&set, &alloc.base); }
    void TearDown() override
    {
        RuxBitsetDestruct(&set);
        EXPECT_EQ(alloc.live, 0);
    }
};

TEST_F(BitsetTest, EmptySetReadsZeroEverywhere)
{
    EXPECT_TRUE(RuxBitsetIsEmpty(&set));
    EXPECT_EQ(RuxBitsetGetNumWords(&set), 0u);
    EXPECT_FALSE(RuxBitsetTest(&set, 0));
    EXPECT_EQ(RuxBitsetGetWord(&set, 7), 0u);
    EXPECT_EQ(RuxBitsetGetAllocator(&set), &alloc.base);
    EXPECT_EQ(alloc.allocations, 0);
}

TEST_F(BitsetTest, Bit130GivesThreeWordsAndFarBitsDoNotGrow)
{
    ASSERT_TRUE(RuxBitsetSet(&set, 130));
    EXPECT_EQ(RuxBitsetGetNumWords(&set), 3u);
    EXPECT_EQ(RuxBitsetGetWord(&set, 2), uint64_t{1} << 2);
    EXPECT_TRUE(RuxBitsetTest(&set, 130));
    EXPECT_FALSE(RuxBitsetTest(&set, 5000));
    EXPECT_TRUE(RuxBitsetClear(&set, 5000));
    EXPECT_EQ(RuxBitsetGetNumWords(&set), 3u);
    EXPECT_TRUE(RuxBitsetClear(&set, 130));
    EXPECT_FALSE(RuxBitsetTest(&set, 130));
    EXPECT_TRUE(RuxBitsetIsEmpty(&set));
    EXPECT_EQ(RuxBitsetGetNumWords(&set), 3u);
}

TEST_F(BitsetTest, BitZeroIsTheLeastSignificantBitOfWordZero)
{
    ASSERT_TRUE(RuxBitsetSet(&set, 0));
    ASSERT_TRUE(RuxBitsetSet(&set, 63));
    ASSERT_TRUE(RuxBitsetSet(&set, 64));
    EXPECT_EQ(RuxBitsetGetWord(&set, 0), 0x8000000000000001ull);
    EXPECT_EQ(RuxBitsetGetWord(&set, 1), 1u);
}

TEST_F(BitsetTest, ResizeReservesWithoutChangingTheSize)
{
    EXPECT_TRUE(RuxBitsetResize(&set, 0));
    EXPECT_EQ(alloc.allocations, 0);
    ASSERT_TRUE(RuxBitsetResize(&set, 512));
    EXPECT_EQ(RuxBitsetGetNumWords(&set), 0u);
    EXPECT_EQ(alloc.allocations, 1);
    ASSERT_TRUE(RuxBitsetSet(&set, 511));
    ASSERT_TRUE(RuxBitsetSet(&set, 3));
    EXPECT_EQ(alloc.allocations, 1);  // reserved room: no further allocation
    EXPECT_EQ(RuxBitsetGetNumWords(&set), 8u);
}

TEST_F(BitsetTest, SetRangeSetsPartialAndWholeWords)
{
    ASSERT_TRUE(RuxBitsetSetRange(&set, 3, 200));
    EXPECT_EQ(RuxBitsetGetNumWords(&set), 4u);
    EXPECT_EQ(RuxBitsetGetWord(&set, 0), ~uint64_t{0} << 3);
    EXPECT_EQ(RuxBitsetGetWord(&set, 1), ~uint64_t{0});
    EXPECT_EQ(RuxBitsetGetWord(&set, 2), ~uint64_t{0});
    EXPECT_EQ(RuxBitsetGetWord(&set, 3), (uint64_t{1} << 8) - 1);
    for (uint32_t b = 0; b < 260; ++b) EXPECT_EQ(RuxBitsetTest(&set, b), b >= 3 && b < 200) << b;

    RuxBitsetClearAll(&set);
    EXPECT_EQ(RuxBitsetGetNumWords(&set), 0u);
    ASSERT_TRUE(RuxBitsetSetRange(&set, 0, 512));
    EXPECT_EQ(RuxBitsetGetNumWords(&set), 8u);
    ASSERT_TRUE(RuxBitsetSetRange(&set, 10, 10));  // empty range
    RuxBitsetClearAll(&set);
    ASSERT_TRUE(RuxBitsetSetRange(&set, 65, 70));
    EXPECT_EQ(RuxBitsetGetWord(&set, 1), uint64_t{0x1F} << 1);
}

TEST_F(BitsetTest, UnionSubtractIntersectContains)
{
    RuxBitset other;
    RuxBitsetConstruct(&other, &alloc.base);
    ASSERT_TRUE(RuxBitsetSet(&set, 1));
    ASSERT_TRUE(RuxBitsetSet(&other, 200));
    ASSERT_TRUE(RuxBitsetSet(&other, 1));
    ASSERT_TRUE(RuxBitsetSet(&other, 2));
    EXPECT_FALSE(RuxBitsetContains(&set, &other));
    EXPECT_TRUE(RuxBitsetContains(&other, &set));

    ASSERT_TRUE(RuxBitsetUnion(&set, &other));
    EXPECT_EQ(RuxBitsetGetNumWords(&set), 4u);
    EXPECT_TRUE(RuxBitsetContains(&set, &other));
    EXPECT_TRUE(RuxBitsetTest(&set, 200));

    ASSERT_TRUE(RuxBitsetClear(&other, 200));
    EXPECT_TRUE(RuxBitsetSubtract(&set, &other));
    EXPECT_FALSE(RuxBitsetTest(&set, 1));
    EXPECT_FALSE(RuxBitsetTest(&set, 2));
    EXPECT_TRUE(RuxBitsetTest(&set, 200));

    RuxBitsetClearAll(&other);
    ASSERT_TRUE(RuxBitsetSet(&other, 5));
    ASSERT_TRUE(RuxBitsetSet(&set, 5));
    EXPECT_TRUE(RuxBitsetIntersect(&set, &other));  // word 3 of other is 0: bit 200 goes
    EXPECT_TRUE(RuxBitsetTest(&set, 5));
    EXPECT_FALSE(RuxBitsetTest(&set, 200));

    // Union with trailing zero words of other does not grow the set.
    RuxBitsetClearAll(&set);
    RuxBitsetClearAll(&other);
    ASSERT_TRUE(RuxBitsetSet(&other, 300));
    ASSERT_TRUE(RuxBitsetClear(&other, 300));
    ASSERT_TRUE(RuxBitsetSet(&other, 7));
    ASSERT_TRUE(RuxBitsetUnion(&set, &other));
    EXPECT_EQ(RuxBitsetGetNumWords(&set), 1u);
    RuxBitsetDestruct(&other);
}

TEST_F(BitsetTest, UniformOutsideMask)
{
    RuxBitset mask;
    RuxBitsetConstruct(&mask, &alloc.base);
    ASSERT_TRUE(RuxBitsetSetRange(&mask, 0, 10));

    ASSERT_TRUE(RuxBitsetSetRange(&set, 0, 10));
    EXPECT_TRUE(RuxBitsetIsUniformOutside(&set, &mask, 512));
    RuxBitsetClearAll(&set);
    ASSERT_TRUE(RuxBitsetSetRange(&set, 10, 512));
    EXPECT_TRUE(RuxBitsetIsUniformOutside(&set, &mask, 512));
    RuxBitsetClearAll(&set);
    ASSERT_TRUE(RuxBitsetSet(&set, 3));
    ASSERT_TRUE(RuxBitsetSet(&set, 20));
    EXPECT_FALSE(RuxBitsetIsUniformOutside(&set, &mask, 512));
    // Bits at or beyond n do not count.
    RuxBitsetClearAll(&set);
    ASSERT_TRUE(RuxBitsetSetRange(&set, 10, 100));
    ASSERT_TRUE(RuxBitsetSet(&set, 100));
    EXPECT_TRUE(RuxBitsetIsUniformOutside(&set, &mask, 100));
    EXPECT_FALSE(RuxBitsetIsUniformOutside(&set, &mask, 102));
    RuxBitsetDestruct(&mask);
}

TEST_F(BitsetTest, CopyAndAssign)
{
    ASSERT_TRUE(RuxBitsetSet(&set, 70));
    RuxBitset copy;
    ASSERT_NE(RuxBitsetConstructCopy(&copy, &set), nullptr);
    EXPECT_EQ(RuxBitsetGetNumWords(&copy), 2u);
    EXPECT_TRUE(RuxBitsetTest(&copy, 70));

    RuxBitset target;
    ASSERT_NE(RuxBitsetConstructWithBit(&target, 1000, &alloc.base), nullptr);
    ASSERT_NE(RuxBitsetAssign(&target, &set), nullptr);
    EXPECT_EQ(RuxBitsetGetNumWords(&target), 2u);
    EXPECT_FALSE(RuxBitsetTest(&target, 1000));
    EXPECT_TRUE(RuxBitsetTest(&target, 70));
    EXPECT_EQ(RuxBitsetAssign(&target, &target), &target);
    RuxBitsetDestruct(&copy);
    RuxBitsetDestruct(&target);
}

TEST_F(BitsetTest, AllocationFailureAnswersFalseAndKeepsTheSet)
{
    ASSERT_TRUE(RuxBitsetSet(&set, 1));
    alloc.fail = true;
    EXPECT_FALSE(RuxBitsetSet(&set, 1000));
    EXPECT_TRUE(RuxBitsetTest(&set, 1));
    EXPECT_FALSE(RuxBitsetSetRange(&set, 0, 1000));
    RuxBitset other;
    EXPECT_EQ(RuxBitsetConstructWithBit(&other, 5000, &alloc.base), nullptr);
    EXPECT_EQ(RuxBitsetConstructCopy(&other, &set), nullptr);
    alloc.fail = false;
}

TEST(BitsetItem, ValueOperations)
{
    RuxBitsetItem a, b = 7;
    RuxBitsetItemConstruct(&a);
    EXPECT_EQ(a, 0u);
    EXPECT_TRUE(RuxBitsetItemLess(&a, &b));
    EXPECT_TRUE(RuxBitsetItemSwap(&a, &b));
    EXPECT_EQ(a, 7u);
    RuxBitsetItemAssign(&b, &a);
    EXPECT_TRUE(RuxBitsetItemEqual(&a, &b));
}
}  // namespace
