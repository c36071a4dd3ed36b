/*
 * Checks that the first initialisation registers the log categories in table order and that later
 * calls add none. The test takes the category count after one initialisation, then compares it
 * after a nested initialise and uninitialise pair and after a direct registration call. Between
 * these it looks each category up by name and by handle.
 */
#include "RuxAudioCommon.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(RuxAudioCommon, CategoriesRegisterOnceInOrder)
{
    const struct
    {
        const RuxLogCategory* handle;
        const char* name;
        const char* description;
    } expected[] = {
        {&g_ruxAudioLogCategory, "RuxAudio", "Common Audio logging"},
        {&g_ruxAudioBufferLogCategory, "RuxAudioBuffer", "Audio Buffer logging"},
        {&g_ruxAudioAecLogCategory, "RuxAudioAec", "Acoustic Echo Cancellation Audio logging"},
        {&g_ruxAudioOldAgcLogCategory, "RuxAudioOldAgc", "Audio auto gain control logging"},
        {&g_ruxAudioAutoGainLogCategory, "RuxAudioAutoGain",
         "System audio auto gain control logging"},
        {&g_ruxAudioRecordingLogCategory, "RuxAudioRecording", "Audio Recording logging"},
        {&g_ruxAudioUtilsLogCategory, "RuxAudioUtils", "Audio utility functions logging."},
        {&g_ruxAudioBgnTrackerLogCategory, "RuxAudioBgnTracker",
         "Audio background noise tracker logging."},
        {&g_ruxAudioRfftLogCategory, "RuxAudioRfft", "Real fast fourier transform module logging."},
    };
    // Nothing sets a handle back to -1, so this holds just in a process where the module has not
    // been initialised before.
    for (const auto& e : expected) EXPECT_EQ(*e.handle, -1) << e.name;

    ASSERT_TRUE(RuxAudioCommonInitialize());
    const int32_t registered = RuxLogGetNumCategories();
    ASSERT_TRUE(RuxAudioCommonInitialize());
    // Undoes the second initialisation only; the first stays in force until the end of the test.
    RuxAudioCommonUninitialize();
    EXPECT_EQ(RuxLogGetNumCategories(), registered);

    // Starting from -1 also makes the first handle prove itself non-negative.
    RuxLogCategory previous = -1;
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.name);
        ASSERT_NE(*e.handle, -1);
        EXPECT_GT(*e.handle, previous);  // registered in the table's order
        previous = *e.handle;
        EXPECT_EQ(RuxLogGetCategoryByName(e.name), *e.handle);
        EXPECT_STREQ(RuxLogGetCategoryName(*e.handle), e.name);
        EXPECT_STREQ(RuxLogGetCategoryDescription(*e.handle), e.description);
    }
    // Registering again finds every handle set and adds nothing.
    EXPECT_TRUE(RuxAudioCommonRegisterLogCategories());
    EXPECT_EQ(RuxLogGetNumCategories(), registered);
    RuxAudioCommonUninitialize();
}
}  // namespace
