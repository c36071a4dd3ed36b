/*
 * Checks the module's initialisation, build name, OpenSSL set-up, FIPS switch, timer records and
 * engine threads. The fixture holds one initialisation per test and gives it back, while the
 * OpenSSL test runs outside the fixture because it needs to start from a use count of 0. That
 * count is process-wide, so a test that left an initialisation open would make it fail.
 */
#include "RuxCsUtils.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstring>
#include <string>

#include "RuxCsSocketEngineThread.h"
#include "RuxCsTimer.h"
#include "RuxCsUtilsInternal.h"
#include "RuxMallocAllocator.h"
#include "RuxTestClock.h"
#include "RuxThread.h"
#include "RuxTimerLoop.h"

namespace
{
class RuxCsUtilsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(RuxCsUtilsInitialize()); }
    void TearDown() override { RuxCsUtilsUninitialize(); }
};

TEST_F(RuxCsUtilsTest, BuildNameIsTheBuildTagWithoutItsKeywordFrame)
{
    EXPECT_STREQ(RuxStringCStr(RuxCsUtilsGetBuildName()), "BUILD_SDK_2_1_5_340_17");
    EXPECT_NE(RuxCsUtilsGetLogCategory(), -1);
    struct Row
    {
        const char* tag;
        const char* name;
    } rows[] = {
        {"", ""},
        {"$Name: $", ""},       // 8 characters
        {"$Name: X$", ""},      // 9 characters: too short
        {"$Name: XY $", "XY"},  // 11 characters
        {"$Name: X $", "X"},    // 10 characters: the shortest that names something
        {"$Name: BUILD_SDK_2_1_5_340_17 $", "BUILD_SDK_2_1_5_340_17"},
    };
    for (const Row& row : rows)
    {
        RuxString name;
        // Starts with text in it so that the rows expecting an empty name prove that the old
        // content is cleared.
        ASSERT_TRUE(RuxStringConstructCStr(&name, "stale", RuxAllocatorGetDefault()));
        EXPECT_TRUE(RuxCsUtilsBuildNameFromTag(&name, row.tag)) << row.tag;
        EXPECT_STREQ(RuxStringCStr(&name), row.name) << row.tag;
        RuxStringDestruct(&name);
    }
}

// Runs on its own thread and hands the RAND_bytes result back through the argument, which the test
// reads after the join.
intptr_t UseOpenSsl(RuxThread*, void* argument)
{
    unsigned char bytes[16];
    *static_cast<int*>(argument) = RAND_bytes(bytes, sizeof bytes);
    ERR_put_error(ERR_LIB_SYS, 0, 1, __FILE__, __LINE__);  // leaves per-thread error state
    return 0;
}

TEST(RuxCsUtilsOpenSsl, SetUpOnceTornDownByTheLastUninitialisationThreadsCleanedUp)
{
    const int32_t before = RuxCsOpenSslUseCount();
    ASSERT_EQ(before, 0) << "another test left the module initialised";
    // A baseline, because the counter is never reset and fixture tests run earlier may have raised
    // it.
    const uint64_t runs = RuxCsOpenSslSetUpRuns();
    ASSERT_TRUE(RuxCsUtilsInitialize());
    ASSERT_TRUE(RuxCsUtilsInitialize());
    // Two initialisations, one set-up: the second is absorbed by the module's own count and does
    // not reach the table's OpenSSL entry, so the use count stays 1.
    EXPECT_EQ(RuxCsOpenSslSetUpRuns(), runs + 1);
    EXPECT_EQ(RuxCsOpenSslUseCount(), 1);
    RuxCsUtilsUninitialize();
    EXPECT_EQ(RuxCsOpenSslUseCount(), 1);
    RuxCsUtilsUninitialize();
    EXPECT_EQ(RuxCsOpenSslUseCount(), 0);
    // A new set-up after the teardown works: OpenSSL itself was never cleaned up.
    ASSERT_TRUE(RuxCsUtilsInitialize());
    EXPECT_EQ(RuxCsOpenSslSetUpRuns(), runs + 2);
    unsigned char bytes[16];
    EXPECT_EQ(RAND_bytes(bytes, sizeof bytes), 1);
    // A thread that used OpenSSL frees its OpenSSL state as it ends.
    const uint64_t exits = RuxCsOpenSslThreadExitRuns();
    int result = 0;
    RuxThread thread;
    ASSERT_TRUE(RuxThreadConstruct(&thread, "OpenSSL user", 0, 0, UseOpenSsl, &result));
    ASSERT_TRUE(RuxThreadStart(&thread));
    RuxThreadJoin(&thread);
    RuxThreadDestruct(&thread);
    EXPECT_EQ(result, 1);
    // Read after the join, so the exit callback of the ended thread must have run by then.
    EXPECT_EQ(RuxCsOpenSslThreadExitRuns(), exits + 1);
    RuxCsUtilsUninitialize();
}

// Debian has no FIPS provider: while FIPS is on every fetch fails, so only the switch is checked.
TEST_F(RuxCsUtilsTest, VersionTextAndFipsSwitch)
{
    EXPECT_EQ(std::strncmp(RuxCsUtilsGetOpenSslVersion(), "OpenSSL 3.", 10), 0)
        << RuxCsUtilsGetOpenSslVersion();
    EXPECT_FALSE(RuxCsUtilsFipsModeEnabled());
    EXPECT_TRUE(RuxCsUtilsSetFipsMode(true));
    EXPECT_TRUE(RuxCsUtilsFipsModeEnabled());
    // Switched back because the default properties belong to the whole process and would make
    // fetches fail in later tests.
    EXPECT_TRUE(RuxCsUtilsSetFipsMode(false));
    EXPECT_FALSE(RuxCsUtilsFipsModeEnabled());
}

void CountExpiry(RuxTimer*, void* userData)
{
    static_cast<std::atomic<int>*>(userData)->fetch_add(1);
}

TEST_F(RuxCsUtilsTest, TimerRecordsRunOnceAndEngineThreadsStopOnce)
{
    RuxTestClock clock;
    RuxTimerLoop loop;
    ASSERT_TRUE(RuxTimerLoopConstruct(&loop, "CsTimer", 0, 1, RuxAllocatorGetDefault()));
    RuxTimerManager* manager = RuxTimerLoopGetTimerManager(&loop);
    std::atomic<int> fired{0};
    // Each of these calls leaves out one required argument: callback, manager, then allocator.
    EXPECT_EQ(RuxCsTimerCreate(nullptr, &fired, manager, RuxAllocatorGetDefault()), nullptr);
    EXPECT_EQ(RuxCsTimerCreate(CountExpiry, &fired, nullptr, RuxAllocatorGetDefault()), nullptr);
    EXPECT_EQ(RuxCsTimerCreate(CountExpiry, &fired, manager, nullptr), nullptr);
    RuxCsTimer* record = RuxCsTimerCreate(CountExpiry, &fired, manager, RuxAllocatorGetDefault());
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(RuxTimerStart(&record->timer, RuxTimeFromSeconds(2)));
    // Half of the 2 seconds, so the timer must not have fired yet; the second advance completes
    // them.
    clock.AdvanceSeconds(1);
    ASSERT_TRUE(clock.WaitForIdle(1));
    EXPECT_EQ(fired.load(), 0);
    clock.AdvanceSeconds(1);
    EXPECT_TRUE(RuxTestWaitFor([&] { return fired.load() == 1; }));
    // Destroyed before the loop, whose timer manager the timer was constructed on.
    RuxCsTimerDestroy(record);
    RuxCsTimerDestroy(nullptr);
    RuxTimerLoopDestruct(&loop);

    RuxCsSocketEngineThread slot;
    ASSERT_TRUE(RuxCsSocketEngineThreadConstruct(&slot, "Socket Engine", 0));
    EXPECT_NE(RuxCsSocketEngineThreadGetEngine(&slot), nullptr);
    RuxCsSocketEngineThreadStop(&slot);
    // The second stop returns at the stopped flag instead of joining again, and so does the stop
    // inside the destruct.
    RuxCsSocketEngineThreadStop(&slot);
    RuxCsSocketEngineThreadDestruct(&slot);
}
}  // namespace
