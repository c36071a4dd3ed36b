#include "RuxSequenceRing.h"

#include <gtest/gtest.h>

#include <set>

#include "RuxTestAllocator.h"

namespace
{
TEST(RuxSequenceRing, CapacityIsThePowerOfTwoCoveringTheWindow)
{
    const struct
    {
        uint32_t window;
        uint32_t capacity;
    } cases[] = {{0, 0},         {1, 1},         {2, 2},         {3, 4},        {10, 16},
                 {64, 64},       {65, 128},      {100, 128},     {1000, 1024},  {32767, 32768},
                 {32768, 32768}, {40000, 65536}, {65536, 65536}, {70000, 65536}};
    for (const auto& c : cases)
        EXPECT_EQ(RuxSequenceRing<int>::CapacityFor(c.window), c.capacity) << c.window;
}

// The reason the ring exists: with "seq mod window" a window of 10 or 100 that spans the wrap puts
// two of its numbers into one slot.
TEST(RuxSequenceRing, EveryNumberOfAWindowAcrossTheWrapHasItsOwnSlot)
{
    for (uint32_t window : {10u, 100u, 1000u, 64u, 32767u})
    {
        RuxTestAllocator allocator;
        RuxSequenceRing<uint32_t> ring;
        ASSERT_TRUE(ring.Construct(allocator.get(), window));
        for (uint16_t start : {uint16_t(65530), uint16_t(65535 - window / 2), uint16_t(0)})
        {
            std::set<uint32_t> slots;
            for (uint32_t i = 0; i < window; ++i)
                slots.insert(ring.SlotOf(static_cast<uint16_t>(start + i)));
            EXPECT_EQ(slots.size(), window) << window << " from " << start;
        }
        // Values stored by number read back by number across the wrap.
        for (uint32_t i = 0; i < window; ++i) ring[static_cast<uint16_t>(65530 + i)] = 65530 + i;
        for (uint32_t i = 0; i < window; ++i)
            EXPECT_EQ(ring[static_cast<uint16_t>(65530 + i)], 65530 + i);
    }
}

TEST(RuxSequenceRing, ResizeKeepsTheNewestNumbers)
{
    RuxTestAllocator allocator;
    RuxSequenceRing<int> ring;
    ASSERT_TRUE(ring.Construct(allocator.get(), 100));
    // Numbers 65500 .. 65535, 0 .. 63 (100 of them), each holding its own number + 1.
    for (int i = 0; i < 100; ++i)
        ring[static_cast<uint16_t>(65500 + i)] = ((65500 + i) & 0xFFFF) + 1;
    const uint16_t newest = 63;

    ASSERT_TRUE(ring.Resize(10, newest, 10));
    EXPECT_EQ(ring.Capacity(), 16u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ring[static_cast<uint16_t>(newest - i)], newest - i + 1) << i;
    // Slots not kept are fresh.
    int nonZero = 0;
    ring.ForEach([&](int& v) { nonZero += v != 0; });
    EXPECT_EQ(nonZero, 10);

    // Growing keeps what there is, and no more than the old ring held.
    ASSERT_TRUE(ring.Resize(1000, newest, 1000));
    EXPECT_EQ(ring.Capacity(), 1024u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ring[static_cast<uint16_t>(newest - i)], newest - i + 1) << i;

    ASSERT_TRUE(ring.Resize(0, newest, 5));
    EXPECT_TRUE(ring.Empty());
    ring.Destruct();
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

TEST(RuxSequenceRing, FailedAllocationChangesNothing)
{
    RuxTestAllocator allocator;
    RuxSequenceRing<int> ring;
    allocator.failOnce(1);
    EXPECT_FALSE(ring.Construct(allocator.get(), 8));
    EXPECT_TRUE(ring.Empty());

    ASSERT_TRUE(ring.Construct(allocator.get(), 8));
    ring[7] = 70;
    allocator.failOnce(1);
    EXPECT_FALSE(ring.Resize(64, 7, 8));
    EXPECT_EQ(ring.Capacity(), 8u);
    EXPECT_EQ(ring[7], 70);
    ring.Destruct();
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}
}  // namespace
