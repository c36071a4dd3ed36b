/*
 * Runs the mask operations on small binary values whose results can be read bit by bit. One mask
 * is carried through the set operations, so each step there depends on the one before; the queries
 * use separate values.
 */
#include "RuxUint64.h"

#include <gtest/gtest.h>

namespace
{
TEST(RuxUint64, SetOperations)
{
    RuxUint64 mask;
    RuxUint64Construct(&mask);
    EXPECT_TRUE(RuxUint64IsZero(&mask));
    RuxUint64AddBits(&mask, 0b1011);
    RuxUint64RemoveBits(&mask, 0b0010);
    // 1011 without 0010 leaves 1001, the mask that the four queries below look at.
    EXPECT_EQ(mask, 0b1001u);
    EXPECT_TRUE(RuxUint64HasAnyBits(&mask, 0b1100));
    EXPECT_FALSE(RuxUint64HasAnyBits(&mask, 0b0110));
    EXPECT_TRUE(RuxUint64HasAllBits(&mask, 0b1001));
    // Bit 2 of 1101 is missing from 1001, so having the other two bits is not enough.
    EXPECT_FALSE(RuxUint64HasAllBits(&mask, 0b1101));
    RuxUint64IntersectBits(&mask, 0b1100);
    EXPECT_EQ(mask, 0b1000u);
    RuxUint64Invert(&mask);
    EXPECT_EQ(mask, ~static_cast<RuxUint64>(0b1000));
    RuxUint64SetAll(&mask);
    EXPECT_EQ(mask, ~static_cast<RuxUint64>(0));
    RuxUint64Clear(&mask);
    EXPECT_TRUE(RuxUint64IsZero(&mask));
}

TEST(RuxUint64, BitQueries)
{
    struct Row
    {
        RuxUint64 value;
        int32_t lowest;
        bool powerOf2;
    };
    // Covers the empty mask, both ends of the 64-bit range and masks with several bits.
    const Row rows[] = {
        {0, -1, false},
        {1, 0, true},
        {0b1100, 2, false},
        {static_cast<RuxUint64>(1) << 63, 63, true},
        {~static_cast<RuxUint64>(0), 0, false},
    };
    for (const Row& row : rows)
    {
        RuxUint64 mask;
        RuxUint64ConstructValue(&mask, row.value);
        EXPECT_EQ(RuxUint64LowestBit(&mask), row.lowest) << row.value;
        EXPECT_EQ(RuxUint64IsPowerOf2(&mask), row.powerOf2) << row.value;
    }
    EXPECT_TRUE(RuxUint64IsValidBit(0));
    EXPECT_TRUE(RuxUint64IsValidBit(63));
    EXPECT_FALSE(RuxUint64IsValidBit(64));
    EXPECT_FALSE(RuxUint64IsValidBit(-1));
}

TEST(RuxUint64, UniformOutsideMask)
{
    const RuxUint64 mask = 0xFF;
    const RuxUint64 allZero = 0x5A;
    const RuxUint64 allOne = ~static_cast<RuxUint64>(0xFF) | 0x12;
    // Bit 8 is set and bits 9 to 63 are clear, so the part outside the low byte is neither all 0
    // nor all 1.
    const RuxUint64 mixed = 0x100 | 0x12;
    EXPECT_TRUE(RuxUint64IsUniformOutside(&allZero, mask));
    EXPECT_TRUE(RuxUint64IsUniformOutside(&allOne, mask));
    EXPECT_FALSE(RuxUint64IsUniformOutside(&mixed, mask));
}
}  // namespace
