/*
 * Checks the settings record by turning it into a tuple and comparing all fields at once. Changed
 * supplies a record that differs from the defaults everywhere, so a field that a reset or an
 * assignment misses shows up as a mismatch.
 */
#include "RuxH264EncImageProcessCfg.h"

#include <gtest/gtest.h>

#include <tuple>

namespace
{
// The order matters: kDefaults lists its values in the same order, and the reset test picks fields
// by index, 0 for enabled and 15 for scale.
auto Fields(const RuxH264EncImageProcessCfg& r)
{
    return std::make_tuple(r.enabled, r.flagA, r.flagB, r.flagC, r.limitFirst, r.limitSecond,
                           r.thresholdFirst, r.thresholdSecond, r.stepFirst, r.stepSecond,
                           r.blockLimit, r.valueE, r.valueF, r.valueG, r.valueH, r.scale);
}

// The defaults, field by field in record order.
const auto kDefaults =
    std::make_tuple<uint8_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t, uint8_t, uint8_t,
                    uint8_t, uint8_t, uint32_t, uint32_t, uint32_t, uint8_t, uint8_t, uint16_t>(
        1, 1, 1, 1, 256, 64, 10, 10, 2, 2, 1024, 20, 64, 10, 2, 128);

// Every field away from its default.
RuxH264EncImageProcessCfg Changed()
{
    RuxH264EncImageProcessCfg r;
    RuxH264EncImageProcessCfgConstructDefault(&r);
    EXPECT_EQ(RuxH264EncImageProcessCfgSetEnabled(&r, 0), 0);
    // Each pair gets two different values, here 1000 and 9, so swapped arguments or outputs can be
    // noticed.
    EXPECT_EQ(RuxH264EncImageProcessCfgSetLimits(&r, 1000, 9), 0);
    EXPECT_EQ(RuxH264EncImageProcessCfgSetThresholds(&r, 3, 4), 0);
    EXPECT_EQ(RuxH264EncImageProcessCfgSetSteps(&r, 5, 6), 0);
    EXPECT_EQ(RuxH264EncImageProcessCfgSetBlockLimit(&r, 77, 0, 0, 0), 0);
    // These five fields have no setter, so they are written directly.
    r.valueE = 1;
    r.valueF = 2;
    r.valueG = 3;
    r.valueH = 4;
    r.scale = 7;
    return r;
}

TEST(RuxH264EncImageProcessCfg, DefaultsAndAccessors)
{
    RuxH264EncImageProcessCfg r;
    RuxH264EncImageProcessCfgConstructDefault(&r);
    EXPECT_EQ(Fields(r), kDefaults);
    r = Changed();
    uint8_t first = 0, second = 0;
    RuxH264EncImageProcessCfgGetThresholds(&r, &first, &second);
    // The braces give uint8_t pairs, matching the type of first and second; plain 3 and 4 would
    // make a pair of int.
    EXPECT_EQ(std::make_pair(first, second), std::make_pair(uint8_t{3}, uint8_t{4}));
    RuxH264EncImageProcessCfgGetSteps(&r, &first, &second);
    EXPECT_EQ(std::make_pair(first, second), std::make_pair(uint8_t{5}, uint8_t{6}));
    EXPECT_EQ(RuxH264EncImageProcessCfgGetEnabled(&r), 0);
    EXPECT_EQ(r.limitFirst, 1000);
    EXPECT_EQ(r.blockLimit, 77u);
}

TEST(RuxH264EncImageProcessCfg, ResetKeepsEnabledAndScale)
{
    RuxH264EncImageProcessCfg r = Changed();
    RuxH264EncImageProcessCfgSetDefaults(&r);
    auto expected = kDefaults;
    // Only the two fields a reset must keep hold Changed's values, 0 and 7; the other fourteen are
    // expected at their defaults.
    std::get<0>(expected) = 0;
    std::get<15>(expected) = 7;
    EXPECT_EQ(Fields(r), expected);
}

TEST(RuxH264EncImageProcessCfg, AssignCopiesEveryField)
{
    const RuxH264EncImageProcessCfg source = Changed();
    RuxH264EncImageProcessCfg destination;
    // Starting from the defaults makes the destination differ from the source in every field
    // before the copy.
    RuxH264EncImageProcessCfgConstructDefault(&destination);
    EXPECT_EQ(RuxH264EncImageProcessCfgAssign(&destination, &source), &destination);
    EXPECT_EQ(Fields(destination), Fields(source));
}
}  // namespace
