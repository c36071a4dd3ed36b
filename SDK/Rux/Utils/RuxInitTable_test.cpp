#include "RuxInitTable.h"

#include <gtest/gtest.h>

#include <string>

#include "RuxOs.h"
#include "RuxVersion.h"

namespace
{
std::string g_trace;
bool g_thirdFails = true;

bool init1()
{
    return g_trace += "i1 ", true;
}
bool init2()
{
    return g_trace += "i2 ", true;
}
bool init3()
{
    return g_trace += "i3 ", !g_thirdFails;
}
void uninit1()
{
    g_trace += "u1 ";
}
void uninit3()
{
    g_trace += "u3 ";
}
void uninit2()
{
    g_trace += "u2 ";
}

const RuxInitTable kTable[] = {{init1, uninit1}, {init2, uninit2}, {init3, uninit3}};
const RuxInitTable kWithNulls[] = {{init1, nullptr}, {nullptr, uninit2}, {init3, uninit3}};
}  // namespace

TEST(RuxInitTable, FailureUndoesEarlierEntriesInReverseAndCountsNothing)
{
    int32_t count = 0;
    g_trace.clear();
    g_thirdFails = true;
    EXPECT_FALSE(RuxInitTableInitializeEx(kTable, &count));
    EXPECT_EQ(g_trace, "i1 i2 i3 u2 u1 ");
    EXPECT_EQ(count, 0);

    g_trace.clear();
    g_thirdFails = false;
    EXPECT_TRUE(RuxInitTableInitializeEx(kTable, &count));
    EXPECT_EQ(g_trace, "i1 i2 i3 ");
    EXPECT_TRUE(RuxInitTableInitializeEx(kTable, &count));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(g_trace, "i1 i2 i3 ");

    RuxInitTableUninitializeEx(kTable, &count);
    EXPECT_EQ(g_trace, "i1 i2 i3 ");
    RuxInitTableUninitializeEx(kTable, &count);
    EXPECT_EQ(g_trace, "i1 i2 i3 u3 u2 u1 ");
    EXPECT_EQ(count, 0);
}

TEST(RuxInitTable, NullEntriesAreSkippedBothWays)
{
    g_trace.clear();
    g_thirdFails = true;
    EXPECT_FALSE(RuxInitTableInitialize(kWithNulls, 3));
    EXPECT_EQ(g_trace, "i1 i3 u2 ");
    g_trace.clear();
    RuxInitTableUninitialize(kWithNulls, 3);
    EXPECT_EQ(g_trace, "u3 u2 ");
}

TEST(RuxInitTableDeathTest, OneUninitialisationTooManyAsserts)
{
    int32_t count = 0;
    EXPECT_DEATH(RuxInitTableUninitializeEx(kTable, &count),
                 "Assertion failed: \\(\\*initCount >= 0\\), function RuxInitTableUninitializeEx, "
                 "file SDK/Rux/Utils/RuxInitTable, line");
}

TEST(RuxVersion, SdkVersionComesFromTheBuildTag)
{
    ASSERT_TRUE(RuxOsInitialize());
    EXPECT_EQ(RuxGetSdkVersion().value, 0x00020105u);
    RuxOsUninitialize();

    struct Case
    {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"no underscore", 0},        {"$Name: BUILD_SDK_2_1_5_340_17 $", 0x00020105},
        {"X_1_2", 0x01020000},       {"X_1__3_4", 0x01000304},  // an empty token reads 0
        {"X_300_1_1_1", 0x2C010101},                            // major keeps its low 8 bits
    };
    for (const Case& c : cases)
    {
        RuxVersion v;
        RuxVersionConstructFromCStr(&v, c.text);
        EXPECT_EQ(v.value, c.value) << c.text;
    }
}
