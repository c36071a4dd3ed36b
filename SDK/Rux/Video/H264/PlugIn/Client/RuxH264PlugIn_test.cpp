/*
 * Checks the module's counted initialisation, the defaults and ranges of the decoder settings, and
 * the bounds of the per-frame layer report. The tests share process-wide state with the rest of
 * the program, so the ones that change the count or a setting put it back before they end. An
 * assertion that stops a test early skips that restoring step.
 */
#include "RuxH264PlugIn.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "RuxLog.h"

namespace
{
constexpr RuxTime kNoLimit = std::numeric_limits<RuxTime>::max();

// Points at the module's global, because the identifier is known only after initialisation; it has
// to be read through the pointer at the time of the check.
struct CategoryRow
{
    const RuxLogCategory* id;
    const char* name;
    const char* description;
};

// The names and descriptions are compared character by character, so a changed string in the
// module's table has to be changed here too.
const CategoryRow kCategories[] = {
    {&g_ruxH264SvcPaceLogCategory, "RuxH264SvcPace", "PACE for H264 SVC encoder"},
    {&g_ruxH264SvcEncoderPlugInLogCategory, "RuxH264SvcEncoderPlugIn",
     "Plug-in for encoding H.264 SVC Video"},
    {&g_ruxH264SvcMatcherStatsLogCategory, "RuxH264SvcMatcherStats",
     "Overall statistics for H.264 Matcher"},
    {&g_ruxH264SvcMatcherDropLogCategory, "RuxH264SvcMatcherDrop",
     "Statistics on packets dropped by H.264 Matcher"},
    {&g_ruxH264SvcBitRateLogCategory, "RuxH264SvcBitRate", "Average encoded bit rate"},
    {&g_ruxH264SvcDecoderPlugInLogCategory, "RuxH264SvcDecoderPlugIn",
     "Plug-in for decoding H.264 SVC Video"},
    {&g_ruxH264SvcDecoderPlugInNackLogCategory, "RuxH264SvcDecoderPlugInNack",
     "NACK messages send by the plug-in for decoding H.264 SVC Video"},
    {&g_ruxH264SvcEncoderPlugInFrameDropLogCategory, "RuxH264SvcEncoderPlugInFrameDrop",
     "Monitoring frame dropped in the H.264 SVC Video"},
};

TEST(H264PlugInModule, SecondInitialiseOnlyCountsAndTheLastUninitialiseUndoesTheTable)
{
    // The program's other tests may hold the module already (a global environment); the test
    // counts from there and gives every count back at the end.
    const int32_t held = RuxH264PlugInGetInitCountForTest();
    // Traced with held = 1: the count goes to 2 here, to 3 with the second call, back to 2 with
    // the first uninitialise, then to 0 in the loop, and the last loop brings it back to 1.
    ASSERT_TRUE(RuxH264PlugInInitialize());
    EXPECT_EQ(RuxH264PlugInGetInitCountForTest(), held + 1);
    for (const CategoryRow& row : kCategories)
    {
        ASSERT_NE(*row.id, -1) << row.name;
        EXPECT_STREQ(RuxLogGetCategoryName(*row.id), row.name);
        EXPECT_STREQ(RuxLogGetCategoryDescription(*row.id), row.description);
    }
    // Taken after the first call, so that an unchanged number later shows that the second call
    // registered nothing.
    const int32_t categories = RuxLogGetNumCategories();
    // Same order as kCategories, so ids[0] is the identifier of "RuxH264SvcPace" used further
    // down.
    RuxLogCategory ids[8];
    for (size_t i = 0; i < 8; ++i) ids[i] = *kCategories[i].id;

    ASSERT_TRUE(RuxH264PlugInInitialize());
    EXPECT_EQ(RuxH264PlugInGetInitCountForTest(), held + 2);
    EXPECT_EQ(RuxLogGetNumCategories(), categories);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(*kCategories[i].id, ids[i]);

    RuxH264PlugInUninitialize();
    EXPECT_EQ(RuxH264PlugInGetInitCountForTest(), held + 1);
    // Still up: the log and the categories are there.
    EXPECT_EQ(RuxLogGetCategoryByName("RuxH264SvcPace"), ids[0]);

    // Runs held + 1 times: one for this test's remaining initialise and one for each count held
    // before it.
    for (int32_t i = 0; i <= held; ++i) RuxH264PlugInUninitialize();
    EXPECT_EQ(RuxH264PlugInGetInitCountForTest(), 0);
    // The table's Utils and Os steps are undone with it, and with them the log.
    EXPECT_EQ(RuxLogGetCategoryByName("RuxH264SvcPace"), -1);
    // Gives earlier holders their counts back; with held = 0 the module stays down.
    for (int32_t i = 0; i < held; ++i) ASSERT_TRUE(RuxH264PlugInInitialize());
}

// Needs no initialise call, since the settings have static initial values.
TEST(H264PlugInModule, SettingsAnswerTheirDefaultsAndNoLimitOutsideTheirRange)
{
    struct AgeRow
    {
        uint32_t level;
        RuxTime age;
    };
    // Levels 0 and 4 lie just outside the limited range 1..3, and 100 lies far outside it.
    const AgeRow ages[] = {{0, kNoLimit}, {1, 70000000}, {2, 50000000},
                           {3, 30000000}, {4, kNoLimit}, {100, kNoLimit}};
    for (const AgeRow& row : ages) EXPECT_EQ(RuxH264PlugInGetMaxPacketAge(row.level), row.age);
    struct LagRow
    {
        uint32_t type;
        RuxTime lag;
    };
    const LagRow lags[] = {
        {0, 350000000}, {1, kNoLimit}, {2, 1000000000}, {3, kNoLimit}, {4, kNoLimit}};
    for (const LagRow& row : lags) EXPECT_EQ(RuxH264PlugInGetMaxDisplayLag(row.type), row.lag);
    EXPECT_TRUE(RuxH264PlugInGetClockRateCheck());
    EXPECT_EQ(RuxH264PlugInGetMaxDisplayClockRate(), 180000u);
    EXPECT_EQ(RuxH264PlugInGetClockRateCutoff(), 3u);
    EXPECT_FALSE(RuxH264PlugInGetMultipleConcealment());
    EXPECT_FALSE(RuxH264PlugInDropAllPackets_());

    // Setters reach only their own range: level 0 and type 1 stay unlimited.
    RuxH264PlugInSetMaxPacketAge(0, 5);
    // The one in-range write, which shows that the setter does store; it is undone at the end.
    RuxH264PlugInSetMaxPacketAge(2, 7);
    RuxH264PlugInSetMaxDisplayLag(1, 9);
    EXPECT_EQ(RuxH264PlugInGetMaxPacketAge(0), kNoLimit);
    EXPECT_EQ(RuxH264PlugInGetMaxPacketAge(2), 7);
    EXPECT_EQ(RuxH264PlugInGetMaxDisplayLag(1), kNoLimit);
    // The settings are process-wide: later tests of this program expect the default back.
    RuxH264PlugInSetMaxPacketAge(2, 50000000);
}

TEST(H264PlugInModule, FrameLayerInfoStartsClearedAndRefusesSlotsPastSeven)
{
    RuxH264SvcFrameLayerInfo info;
    ASSERT_TRUE(RuxH264SvcFrameLayerInfoConstruct(&info, 2, 1, true, RuxAllocatorGetDefault()));
    EXPECT_EQ(RuxH264SvcFrameLayerInfoGetNumActiveLayers(&info), 2);
    EXPECT_EQ(RuxH264SvcFrameLayerInfoGetTLevel(&info), 1);
    EXPECT_TRUE(RuxH264SvcFrameLayerInfoGetConcealed(&info));
    EXPECT_EQ(RuxH264SvcFrameLayerInfoGetNumLayers(&info), 0);
    for (uint32_t i = 0; i < 8; ++i)
    {
        // Construction has to leave a zero size in every slot, not a null pointer, which is the
        // answer for an index above 7.
        EXPECT_TRUE(RuxSizeIsZero(RuxH264SvcFrameLayerInfoGetLayerSize(&info, i)));
        EXPECT_EQ(RuxH264SvcFrameLayerInfoGetLayerQp(&info, i), 0);
    }
    RuxSize size;
    RuxSizeConstruct(&size, 640, 360, RuxAllocatorGetDefault());
    // Index 7 is the last of the eight slots and 8 the first one refused, so the two calls sit on
    // either side of the limit.
    EXPECT_TRUE(RuxH264SvcFrameLayerInfoSetLayerSize(&info, 7, &size, true));
    EXPECT_FALSE(RuxH264SvcFrameLayerInfoSetLayerSize(&info, 8, &size, true));
    EXPECT_TRUE(RuxH264SvcFrameLayerInfoSetLayerQp(&info, 3, 31));
    EXPECT_FALSE(RuxH264SvcFrameLayerInfoSetLayerBitRate(&info, 8, 1));
    // The slots written before the refused calls must still hold their values: 640 x 360 in slot 7
    // and qp 31 in slot 3.
    EXPECT_TRUE(RuxSizeEqual(RuxH264SvcFrameLayerInfoGetLayerSize(&info, 7), &size));
    EXPECT_TRUE(RuxH264SvcFrameLayerInfoGetLayerSizeIsDecoded(&info, 7));
    EXPECT_EQ(RuxH264SvcFrameLayerInfoGetLayerQp(&info, 3), 31);
    RuxSizeDestruct(&size);
    RuxH264SvcFrameLayerInfoDestruct(&info);
}
}  // namespace
