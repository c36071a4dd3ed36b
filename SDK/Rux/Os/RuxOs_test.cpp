#include "RuxOs.h"

#include <gtest/gtest.h>

#include "RuxAllocator.h"
#include "RuxCryptoTesting.h"
#include "RuxFile.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxQueue.h"
#include "RuxRandomBytes.h"
#include "RuxTimer.h"

namespace
{
// Two initialisations and one uninitialisation leave every module running; the last
// uninitialisation tears down the random service and its crypto reference.
TEST(RuxOs, InitialisationIsCountedAndRunsTheWholeTable)
{
    const int32_t cryptoBefore = RuxCryptoGetInitCountForTest();
    ASSERT_TRUE(RuxOsInitialize());
    EXPECT_EQ(RuxCryptoGetInitCountForTest(), cryptoBefore + 1) << "random bytes initialise crypto";
    ASSERT_TRUE(RuxOsInitialize());
    EXPECT_EQ(RuxCryptoGetInitCountForTest(), cryptoBefore + 1)
        << "only the first init runs the table";
    RuxOsUninitialize();

    uint8_t bytes[32] = {};
    EXPECT_TRUE(RuxRandomGetBytes(bytes, sizeof bytes));
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    ASSERT_NE(allocator->allocate, nullptr);
    void* block = RuxAllocatorAllocate(allocator, 64);
    EXPECT_NE(block, nullptr);
    RuxAllocatorDeallocate(allocator, block, 64);
    for (const char* category : {"RuxMemory", "RuxMutex", "RuxTimer", "RuxQueue"})
        EXPECT_NE(RuxLogGetCategoryByName(category), -1) << category;

    RuxOsUninitialize();
    EXPECT_EQ(RuxCryptoGetInitCountForTest(), cryptoBefore);
    EXPECT_FALSE(RuxRandomGetBytes(bytes, sizeof bytes)) << "the service is down";
}

// A module whose log category cannot be registered (the log is down) reports the failure.
TEST(RuxOs, ModulesFailWhenTheirLogCategoryCannotBeRegistered)
{
    ASSERT_EQ(RuxLogRegisterCategoryName("probe"), -1) << "the log must be down for this test";
    const struct
    {
        const char* name;
        bool (*initialize)(void);
    } modules[] = {
        {"RuxMutex", RuxMutexInitialize},
        {"RuxFile", RuxFileInitialize},
        {"RuxTimer", RuxTimerInitialize},
        {"RuxQueue", RuxQueueInitialize},
    };
    for (const auto& module : modules) EXPECT_FALSE(module.initialize()) << module.name;
}
}  // namespace
