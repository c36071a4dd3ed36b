/*
 * Compares the fixed-point helpers with hand-picked values and with double-precision results. The
 * logarithm is checked for each input from 1 to 32768, the power by a sweep over 15 octaves and
 * the multiply by random operands. Tolerances are in units of the last Q15 bit.
 */
#include "RuxAudioFixed.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

namespace
{
TEST(RuxAudioFixed, Log2Values)
{
    const struct
    {
        // 32767 exercises the last table interval, whose upper entry is stored wrapped; 32768
        // takes the path with no mantissa.
        uint16_t x;
        int32_t log2;
    } cases[] = {{1, -491520},    {2, -458752}, {3, -439584}, {1000, -164961},
                 {2048, -131072}, {32767, -1},  {32768, 0}};
    for (const auto& c : cases) EXPECT_EQ(RuxAudioFixedLog2(c.x), c.log2) << c.x;
}

TEST(RuxAudioFixed, Log2FollowsTheLogarithm)
{
    for (uint32_t x = 1; x <= 32768; ++x)
    {
        const double exact = (std::log2(static_cast<double>(x)) - 15.0) * 32768.0;
        ASSERT_NEAR(RuxAudioFixedLog2(static_cast<uint16_t>(x)), exact, 2.0) << x;
    }
}

TEST(RuxAudioFixed, CeilingOfLog2)
{
    for (uint32_t x = 1; x <= 4096; ++x)
    {
        // Adding 524287, which is 16 * 32768 - 1, cancels the -15 offset and rounds up. For x = 3,
        // -439584 + 524287 = 84703, and the shift gives 2. Powers of two must be exact: one unit
        // too high would tip them into the next integer.
        const int32_t ceiling = static_cast<int32_t>(std::bit_width(x - 1));
        ASSERT_EQ((RuxAudioFixedLog2(static_cast<uint16_t>(x)) + 524287) >> 15, ceiling) << x;
    }
}

TEST(RuxAudioFixed, Exp2)
{
    const struct
    {
        int32_t e;
        int32_t value;
    } cases[] = {{0, 32768}, {-16384, 23171}, {-32768, 16384}, {-65536, 8192}};
    for (const auto& c : cases) EXPECT_EQ(RuxAudioFixedExp2(c.e), c.value) << c.e;
    // 97 is odd, so the sweep reaches every offset within the 128-wide table intervals.
    for (int32_t e = 0; e >= -15 * 32768; e -= 97)
    {
        const double exact = std::exp2(e / 32768.0) * 32768.0;
        ASSERT_NEAR(RuxAudioFixedExp2(e), exact, 2.0) << e;
    }
}

TEST(RuxAudioFixed, LinearForms)
{
    // log2(1 + f) taken as f, 2^-f as 1 - f/2: exact at powers of two, linear between them.
    for (int k = 0; k <= 14; ++k)
        EXPECT_EQ(RuxAudioFixedLog2Linear(static_cast<uint16_t>(1u << k)), (k - 15) * 32768) << k;
    // The linear mantissa gives -442368 here, against -439584 from the table form.
    EXPECT_EQ(RuxAudioFixedLog2Linear(3), (1 - 15) * 32768 + 16384);
    EXPECT_EQ(RuxAudioFixedLog2Linear(3 << 12), (13 - 15) * 32768 + 16384);
    EXPECT_EQ(RuxAudioFixedExp2Linear(0), 32768);
    EXPECT_EQ(RuxAudioFixedExp2Linear(-16384), 32768 - 8192);
    EXPECT_EQ(RuxAudioFixedExp2Linear(-32768), 16384);
    EXPECT_EQ(RuxAudioFixedExp2Linear(-32768 - 16384), 12288);
}

TEST(RuxAudioFixed, SmallHelpers)
{
    EXPECT_EQ(RuxAudioFixedAbs16(-32768), 32767);
    EXPECT_EQ(RuxAudioFixedAbs16(-5), 5);
    EXPECT_EQ(RuxAudioFixedAbs16(7), 7);
    const struct
    {
        int16_t x;
        int32_t shift;
    } shifts[] = {{1, 14}, {16384, 0}, {0, 15}, {-1, 15}, {-2, 14}, {-16385, 0}, {255, 7}};
    for (const auto& s : shifts) EXPECT_EQ(RuxAudioFixedNormShift16(s.x), s.shift) << s.x;

    // The fixed seed makes a failure repeatable.
    std::mt19937 random(7);
    for (int n = 0; n < 100000; ++n)
    {
        const auto a = static_cast<int32_t>(random());
        const auto b = static_cast<int16_t>(random());
        const double exact = static_cast<double>(a) * b / 2147483648.0;
        // The product is rounded down, so it lies less than 1 below the exact value.
        ASSERT_NEAR(RuxAudioFixedMul32x16(a, b), exact, 1.0) << a << " " << b;
    }
}
}  // namespace
