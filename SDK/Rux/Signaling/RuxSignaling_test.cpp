#include "RuxSignaling.h"

#include <gtest/gtest.h>

#include "RuxLog.h"
#include "RuxOs.h"
#include "RuxXml.h"

namespace
{
TEST(SignalingModule, InitialisationIsCountedAndSwitchesOnTheXmlModuleOnce)
{
    // The test's own reference keeps the lower modules up, so their state can be read throughout.
    ASSERT_TRUE(RuxXmlInitialize());
    const int32_t before = RuxSignalingGetInitializeCount();

    ASSERT_TRUE(RuxSignalingInitialize());
    ASSERT_TRUE(RuxSignalingInitialize());
    EXPECT_EQ(RuxSignalingGetInitializeCount(), before + 2);
    EXPECT_NE(RuxXmlGetLogCategory(), -1);
    EXPECT_EQ(RuxLogGetCategoryByName("RuxXmlParser"), RuxXmlGetLogCategory());
    // The module registers no category of its own.
    EXPECT_EQ(RuxLogGetCategoryByName("RuxSignaling"), -1);

    RuxSignalingUninitialize();
    EXPECT_EQ(RuxSignalingGetInitializeCount(), before + 1);
    RuxSignalingUninitialize();
    EXPECT_EQ(RuxSignalingGetInitializeCount(), before);

    // The table was undone exactly once: the test's own Xml reference is still the one to drop
    // (a second undo would have taken the Xml count below zero and asserted here).
    EXPECT_NE(RuxLogGetCategoryByName("RuxXmlParser"), -1);
    RuxXmlUninitialize();
}

TEST(SignalingModule, AFreshStartAfterTheLastUninitialisationRunsTheTableAgain)
{
    ASSERT_TRUE(RuxSignalingInitialize());
    RuxSignalingUninitialize();
    ASSERT_TRUE(RuxSignalingInitialize());
    EXPECT_EQ(RuxSignalingGetInitializeCount(), 1);
    EXPECT_NE(RuxXmlGetLogCategory(), -1);
    RuxSignalingUninitialize();
    EXPECT_EQ(RuxSignalingGetInitializeCount(), 0);
}
}  // namespace
