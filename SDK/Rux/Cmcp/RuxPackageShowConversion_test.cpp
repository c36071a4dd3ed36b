// View policies and generations of a show-selected video member into the signaling model.

#include "RuxPackageShowConversion.h"

#include <gtest/gtest.h>

#include "RuxTestAllocator.h"

namespace
{
// The values 7 and 5 lie beyond those the conversions name, so they reach the fallbacks: 0 for the
// self view, true for the dynamic view.
TEST(RuxPackageShowConversionTest, ViewPolicies)
{
    const struct
    {
        uint32_t value;
        uint32_t model;
    } selfView[] = {{0, 0}, {1, 1}, {2, 2}, {7, 0}};
    for (const auto& c : selfView)
        EXPECT_EQ(c.model,
                  RuxCmcpSelfViewPolicyToModel(static_cast<RuxCmcpSelfViewPolicy>(c.value)))
            << c.value;
    const struct
    {
        uint32_t value;
        bool model;
    } dynamicView[] = {{0, false}, {1, true}, {5, true}};
    for (const auto& c : dynamicView)
        EXPECT_EQ(c.model,
                  RuxCmcpDynamicViewPolicyToModel(static_cast<RuxCmcpDynamicViewPolicy>(c.value)))
            << c.value;
}

// The tests allocate through heap_, and TearDown requires that no block is left and no bad free
// happened. A test must therefore destruct what it constructs before its body ends.
class GenerationConversion : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(0u, heap_.liveBlocks());
        EXPECT_EQ(0u, heap_.badFrees());
    }
    RuxTestAllocator heap_;
};

TEST_F(GenerationConversion, OffWithOnlyFramesPerSecond)
{
    RuxCmcpGeneration generation;
    ASSERT_NE(nullptr,
              RuxCmcpGenerationConstruct(&generation, 3, RUXCMCPGENERATIONSTATE_off, heap_.get()));
    RuxProtocolShowParameters params;
    RuxProtocolShowParametersConstructDefault(&params, heap_.get());
    RuxProtocolShowParametersSetFramesPerSec(&params, 15);
    RuxCmcpGenerationSetParams(&generation, &params);
    // Released before the conversion, so the 15 read below must come from what the generation
    // itself holds.
    RuxProtocolShowParametersDestruct(&params);

    RuxGenerationParameters model;
    ASSERT_NE(nullptr, RuxGenerationParametersConstructFromCmcp(&model, &generation, heap_.get()));
    EXPECT_EQ(3u, RuxGenerationParametersGetId(&model));
    EXPECT_FALSE(RuxGenerationParametersGetOn(&model));
    EXPECT_EQ(heap_.get(), RuxGenerationParametersGetAllocator(&model));
    // show belongs to model and is not destructed on its own.
    RuxShowParameters* show = RuxGenerationParametersGetShowParameters(&model);
    EXPECT_TRUE(RuxShowParametersHasFramesPerSec(show));
    EXPECT_EQ(15u, RuxShowParametersGetFramesPerSec(show));
    // One present member must not bring the others with it: the conversion carries presence, not
    // just values.
    EXPECT_FALSE(RuxShowParametersHasWindowSize(show));
    EXPECT_FALSE(RuxShowParametersHasBandwidth(show));
    EXPECT_FALSE(RuxShowParametersHasPixelRate(show));
    EXPECT_FALSE(RuxShowParametersHasPreference(show));
    RuxGenerationParametersDestruct(&model);
    RuxCmcpGenerationDestruct(&generation);
}

TEST_F(GenerationConversion, OnWithoutParams)
{
    // Besides on, the loop passes 9, which is not on and so must give off: the conversion compares
    // for equality.
    for (uint32_t state : {uint32_t{RUXCMCPGENERATIONSTATE_on}, uint32_t{9}})
    {
        RuxCmcpGeneration generation;
        ASSERT_NE(nullptr,
                  RuxCmcpGenerationConstruct(
                      &generation, 95, static_cast<RuxCmcpGenerationState>(state), heap_.get()));
        RuxGenerationParameters model;
        ASSERT_NE(nullptr,
                  RuxGenerationParametersConstructFromCmcp(&model, &generation, heap_.get()));
        EXPECT_EQ(95u, RuxGenerationParametersGetId(&model));
        EXPECT_EQ(state == RUXCMCPGENERATIONSTATE_on, RuxGenerationParametersGetOn(&model));
        // Without params the show parameters are still constructed, just with no member present,
        // so model can be destructed as usual.
        EXPECT_TRUE(RuxShowParametersIsEmpty(RuxGenerationParametersGetShowParameters(&model)));
        RuxGenerationParametersDestruct(&model);
        RuxCmcpGenerationDestruct(&generation);
    }
}
}  // namespace
