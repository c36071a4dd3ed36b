/*
 * Tests the module's start-up: the order of its table, the one-time registration of log
 * categories, the choice of kernels and the arithmetic of both averaging forms. The categories,
 * kernel pointers and initialisation count are globals shared by all tests in the process, so the
 * tests allow for state that an earlier one left behind.
 */
#include "RuxH264EncoderModule.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "RuxH264CodecFnTable.h"
#include "RuxH264EncMotionComp.h"
#include "RuxOs.h"
#include "RuxProcessor.h"
#include "RuxUtils.h"
#include "RuxVideoCommon.h"

namespace
{

TEST(H264EncoderModule, TableListsTheLowerModulesInOrder)
{
    size_t count = 0;
    const RuxInitTable* table = RuxH264EncoderGetInitTableForTest(&count);
    ASSERT_EQ(count, 6u);
    EXPECT_EQ(table[0].initialize, RuxUtilsInitialize);
    EXPECT_EQ(table[1].initialize, RuxLogInitialize);
    EXPECT_EQ(table[2].initialize, RuxOsInitialize);
    EXPECT_EQ(table[3].initialize, RuxVideoCommonModuleInitialize);
    EXPECT_EQ(table[3].uninitialize, RuxVideoCommonModuleUninitialize);
    EXPECT_EQ(table[4].initialize, RuxH264CodecCommonModuleInitialize);
    EXPECT_EQ(table[4].uninitialize, RuxH264CodecCommonModuleUninitialize);
    // The own step has internal linkage in the module and cannot be named here, so only its
    // presence and its missing counterpart are checked.
    EXPECT_NE(table[count - 1].initialize, nullptr);
    EXPECT_EQ(table[count - 1].uninitialize, nullptr);
}

TEST(H264EncoderModule, RegistersFourCategoriesOnceAndRunsTheTableOncePerCount)
{
    // Has to be read before the first initialisation below. Names are compared only if that call
    // did the registering, because identifiers outlive a log that was torn down and rebuilt in
    // between.
    const bool firstInProcess = g_ruxH264EncoderStsLogCategory == -1;
    ASSERT_TRUE(RuxH264EncoderInitialize());
    const RuxLogCategory categories[] = {
        g_ruxH264S0RateControlLogCategory, g_ruxH264EncoderStsLogCategory,
        g_ruxH264EncoderSettingsLogCategory, g_ruxH264EncoderAppSharingLogCategory};
    const char* names[] = {"RuxH264S0RateControl", "RuxH264EncoderSts", "RuxH264EncoderSettings",
                           "RuxH264EncoderAppSharing"};
    for (size_t i = 0; i < 4; ++i)
    {
        ASSERT_NE(categories[i], -1) << names[i];
        if (firstInProcess)
        {
            EXPECT_STREQ(RuxLogGetCategoryName(categories[i]), names[i]);
        }
    }
    if (firstInProcess)
    {
        EXPECT_STREQ(RuxLogGetCategoryDescription(g_ruxH264EncoderSettingsLogCategory),
                     "Encoder settings related log");
    }

    // While the module is up, a second initialisation only counts: the kernel a test put in
    // place stays, and so do the categories.
    const RuxH264EncoderCpu plain{false};
    RuxH264EncoderInitializeSelf_(&plain);
    ASSERT_TRUE(RuxH264EncoderInitialize());
    EXPECT_EQ(g_ruxH264MeAverage, RuxH264MeAveragePlain);
    EXPECT_EQ(g_ruxH264EncoderStsLogCategory, categories[1]);
    // Two calls match the two initialisations above; only the second brings the count back to
    // zero.
    RuxH264EncoderUninitialize();
    RuxH264EncoderUninitialize();

    // Initialised again from zero, the table runs and the real processor facts choose.
    ASSERT_TRUE(RuxH264EncoderInitialize());
    EXPECT_EQ(g_ruxH264MeAverage,
              RuxProcessorHasSse2() ? RuxH264MeAverageSse2 : RuxH264MeAveragePlain);
    EXPECT_EQ(g_ruxH264S0RateControlLogCategory, categories[0]);
    RuxH264EncoderUninitialize();
}

TEST(H264EncoderModule, ProcessorFactsPickTheAverageKernel)
{
    // Made-up processor facts let both choices be tested on one machine. The pointers are compared
    // and not called, so the SSE2 case needs no SSE2 processor.
    const RuxH264EncoderCpu sse2{true};
    const RuxH264EncoderCpu none{false};
    RuxH264EncoderInitializeSelf_(&none);
    EXPECT_EQ(g_ruxH264MeAverage, RuxH264MeAveragePlain);
    EXPECT_EQ(g_ruxMEChromaPredict, RuxMEChromaPredictPlain_);
    RuxH264EncoderInitializeSelf_(&sse2);
    EXPECT_EQ(g_ruxH264MeAverage, RuxH264MeAverageSse2);
    EXPECT_EQ(g_ruxMEChromaPredict, RuxMEChromaPredictSse2_);
}

// Both forms against the rounding rule written out, over lengths that cover the vector body and
// its tail, at odd offsets.
TEST(H264EncoderModule, AverageFormsRoundHalfUp)
{
    if (!RuxProcessorHasSse2())
        GTEST_SKIP() << "no SSE2 on this processor";
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(54);
    std::vector<uint8_t> a(96), b(96), want(96), got(96);
    for (size_t i = 0; i < a.size(); ++i)
    {
        a[i] = static_cast<uint8_t>(rng());
        b[i] = static_cast<uint8_t>(rng());
    }
    a[1] = 255;
    b[1] = 254;  // 254.5 rounds up to 255
    // An SSE2 register holds 16 bytes: 15 stays just below it, 16 fills it, 17 and 33 leave one
    // byte over and 79 leaves 15. The largest output ends at index 79, and the guard byte at 80
    // still lies within the 96.
    for (uint32_t count : {0u, 1u, 15u, 16u, 17u, 33u, 79u})
    {
        SCOPED_TRACE(count);
        for (uint32_t i = 0; i < count; ++i)
            want[i] = static_cast<uint8_t>((unsigned{a[i]} + b[i] + 1) / 2);
        for (auto form : {RuxH264MeAveragePlain, RuxH264MeAverageSse2})
        {
            // The fill value makes a write past the end visible: the byte after the last output
            // must still hold it.
            std::fill(got.begin(), got.end(), 0xA5);
            form(got.data() + 1, a.data(), b.data(), count);
            for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(got[1 + i], want[i]) << i;
            EXPECT_EQ(got[1 + count], 0xA5);
        }
    }
}

}  // namespace
