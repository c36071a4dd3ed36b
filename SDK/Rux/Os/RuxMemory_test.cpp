#include "RuxMemory.h"

#include <gtest/gtest.h>

#include "RuxMallocAllocator.h"
#include "RuxOs.h"

namespace
{
int g_handlerCalls = 0;
bool refuseAfterOneRetry(size_t)
{
    return ++g_handlerCalls < 2;
}
}  // namespace

TEST(RuxMemory, DefaultAllocatorLivesBetweenFirstInitAndLastUninit)
{
    RuxAllocator* a = RuxAllocatorGetDefault();
    ASSERT_TRUE(RuxOsInitialize());
    ASSERT_TRUE(RuxOsInitialize());
    ASSERT_NE(a->allocate, nullptr);
    RuxOsUninitialize();
    void* block = RuxAllocatorAllocate(a, 100);
    ASSERT_NE(block, nullptr);
    RuxAllocatorDeallocate(a, block, 100);
    RuxOsUninitialize();
    EXPECT_EQ(a->allocate, nullptr);
}

TEST(RuxMemory, OutOfMemoryHandlerIsAskedUntilItGivesUp)
{
    ASSERT_TRUE(RuxOsInitialize());
    g_handlerCalls = 0;
    RuxMemorySetOutOfMemoryHandler(refuseAfterOneRetry);
    // Larger than any address space, so malloc fails without touching memory.
    EXPECT_EQ(RuxMemoryAllocate(~static_cast<size_t>(0) / 2), nullptr);
    EXPECT_EQ(g_handlerCalls, 2);
    RuxMemorySetOutOfMemoryHandler(nullptr);
    RuxOsUninitialize();
}

TEST(RuxMemoryDeathTest, UnbalancedUninitialiseAsserts)
{
    EXPECT_DEATH(
        RuxMemoryUninitialize(),
        "Assertion failed: \\(memoryInitCount > 0\\), function RuxMemoryUninitialize, file "
        "SDK/Rux/Os/RuxMemory, line");
}

// The out-of-memory test asks for more than any address space; under AddressSanitizer that must
// come back as null rather than abort, also when the test program is run by hand.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
extern "C" const char* __tsan_default_options()
{
    return "allocator_may_return_null=1";
}
