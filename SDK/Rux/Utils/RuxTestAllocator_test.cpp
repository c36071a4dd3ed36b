// The test allocator's own behaviour that other modules' allocation checks rely on.
#include "RuxTestAllocator.h"

#include <gtest/gtest.h>

// The cap is inclusive: a block of exactly the cap is granted and one byte more is refused. With
// cap 0 a request for 0 bytes still gets a block.
TEST(RuxTestAllocatorTest, RefuseAboveCapAnswersNullOnlyForLargerBlocks)
{
    struct Case
    {
        size_t cap;
        size_t size;
        bool granted;
    };
    const Case cases[] = {
        {100, 99, true}, {100, 100, true}, {100, 101, false},
        {0, 0, true},    {0, 1, false},    {RUX_ALLOCATOR_NO_LIMIT, size_t{1} << 20, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "cap " << c.cap << " size " << c.size);
        RuxTestAllocator heap;
        // Each case has its own allocator, so neither the cap nor the block count carries over.
        heap.refuseAbove(c.cap);
        void* block = RuxAllocatorAllocate(heap.get(), c.size);
        EXPECT_EQ(block != nullptr, c.granted);
        EXPECT_EQ(heap.liveBlocks(), c.granted ? 1u : 0u);
        if (block)
            RuxAllocatorDeallocate(heap.get(), block, c.size);
        EXPECT_EQ(heap.liveBlocks(), 0u);
        EXPECT_EQ(heap.badFrees(), 0u);
    }
}

TEST(RuxTestAllocatorTest, RefusedBlocksDoNotCountTowardsFailAfterAndCapCanBeLifted)
{
    RuxTestAllocator heap;
    heap.refuseAbove(64);
    heap.failAfter(1);
    // The cap refuses this request, and the single success that failAfter(1) allows is still there
    // for the next one.
    EXPECT_EQ(RuxAllocatorAllocate(heap.get(), 65), nullptr);
    void* small = RuxAllocatorAllocate(heap.get(), 64);  // the one success failAfter allows
    ASSERT_NE(small, nullptr);
    // 8 bytes are below the cap, but the allowed success has been used.
    EXPECT_EQ(RuxAllocatorAllocate(heap.get(), 8), nullptr);
    heap.failAfter(-1);
    heap.refuseAbove(RUX_ALLOCATOR_NO_LIMIT);
    void* large = RuxAllocatorAllocate(heap.get(), 4096);
    EXPECT_NE(large, nullptr);
    // The record lists requests, not grants: the refused 65 and 8 appear too.
    EXPECT_EQ(heap.sizes(), (std::vector<size_t>{65, 64, 8, 4096}));
    RuxAllocatorDeallocate(heap.get(), small, 64);
    RuxAllocatorDeallocate(heap.get(), large, 4096);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}
