// The shared entropy tables: every CAVLC code table must be a prefix code whose lengths fill the
// code space as the tables promise (a mistyped length or value breaks one or the other), and the
// arithmetic coder's tables are spot-checked against entries typed from ITU-T H.264.
#include "RuxH264EntropyTables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Unpacks a table entry, which holds a length and a value, into text with the most significant bit
// first. The length sets how many characters come out, so leading zeros survive: value 1 with
// length 3 gives "001".
std::string AsBits(uint16_t code)
{
    std::string s;
    for (int i = static_cast<int>(RuxH264CodeLength(code)) - 1; i >= 0; --i)
        s += ((RuxH264CodeValue(code) >> i) & 1) ? '1' : '0';
    return s;
}

// Prefix-free, and the sum of 2^-length (scaled by 2^16).
uint32_t CheckPrefixCode(const std::vector<uint16_t>& codes, const std::string& name)
{
    // A code of length n claims 2^(16-n) of the 65536 sixteen-bit patterns: one bit claims 32768,
    // sixteen bits claim 1. The shift needs lengths of at most 16.
    uint32_t kraft = 0;
    for (size_t i = 0; i < codes.size(); ++i)
    {
        kraft += 1u << (16 - RuxH264CodeLength(codes[i]));
        for (size_t j = 0; j < codes.size(); ++j)
        {
            const std::string a = AsBits(codes[i]), b = AsBits(codes[j]);
            // Two entries with the same bits also clash here, since a string is a prefix of its
            // equal; i != j keeps an entry from being matched with itself.
            if (i != j && b.compare(0, a.size(), a) == 0)
                ADD_FAILURE() << name << ": " << a << " is a prefix of " << b;
        }
    }
    return kraft;
}

TEST(H264EntropyTables, CavlcTablesArePrefixCodesFillingTheirSpace)
{
    // coeff_token: classes 0-2 leave only the all-zero pattern of their longest code unused;
    // chroma DC fills its space; the fixed-length class leaves 000010 and 000111 unused.
    const uint32_t expectedKraft[5] = {65536 - 2, 65536 - 8, 65536 - 64, 62 * 1024, 65536};
    // The shortfalls are the unused patterns: class 0 leaves fifteen zero bits, worth 2^1 = 2, and
    // two unused six-bit codes cost 2 * 1024. Index 3 is the fixed-length class, index 4 chroma
    // DC.
    for (uint32_t cls = 0; cls < 5; ++cls)
    {
        std::vector<uint16_t> codes;
        // A zero entry marks a combination without a code. Chroma DC's 0000000 still packs to a
        // nonzero entry, because its length is stored with it.
        for (uint32_t total = 0; total < 17; ++total)
            for (uint32_t ones = 0; ones < 4; ++ones)
                if (RuxH264CoeffTokenCode[cls][total][ones] != 0)
                    codes.push_back(RuxH264CoeffTokenCode[cls][total][ones]);
        // The trailing ones cannot outnumber the coefficients, so totals 0 to 2 give 1 + 2 + 3
        // codes and totals 3 to 16 give 4 each, 62 in all. Chroma DC stops at total 4: 1 + 2 + 3 +
        // 4 + 4 = 14.
        EXPECT_EQ(codes.size(), cls == 4 ? 14u : 62u) << "class " << cls;
        EXPECT_EQ(CheckPrefixCode(codes, "coeff_token class " + std::to_string(cls)),
                  expectedKraft[cls])
            << "class " << cls;
    }
    for (uint32_t total = 1; total <= 15; ++total)
    {
        // With total coefficients out of 16, 0 to 16 - total zeros are possible, hence 17 - total
        // codes. Total 1 leaves nine zero bits unused, worth 2^7 = 128.
        std::vector<uint16_t> codes(RuxH264TotalZerosCode[total - 1].begin(),
                                    RuxH264TotalZerosCode[total - 1].begin() + (17 - total));
        EXPECT_EQ(CheckPrefixCode(codes, "total_zeros " + std::to_string(total)),
                  total == 1 ? 65536u - 128 : 65536u)
            << total;
    }
    for (uint32_t total = 1; total <= 3; ++total)
    {
        std::vector<uint16_t> codes(RuxH264TotalZerosChromaDcCode[total - 1].begin(),
                                    RuxH264TotalZerosChromaDcCode[total - 1].begin() + (5 - total));
        EXPECT_EQ(CheckPrefixCode(codes, "chroma DC total_zeros"), 65536u) << total;
    }
    for (uint32_t zerosLeft = 1; zerosLeft <= 6; ++zerosLeft)
    {
        // A run takes 0 to zerosLeft zeros, hence zerosLeft + 1 codes.
        std::vector<uint16_t> codes(RuxH264RunBeforeCode[zerosLeft - 1].begin(),
                                    RuxH264RunBeforeCode[zerosLeft - 1].begin() + zerosLeft + 1);
        EXPECT_EQ(CheckPrefixCode(codes, "run_before"), 65536u) << zerosLeft;
    }
    std::vector<uint16_t> many(RuxH264RunBeforeManyCode.begin(), RuxH264RunBeforeManyCode.end());
    EXPECT_EQ(CheckPrefixCode(many, "run_before above 6"), 65536u - 32);
}

TEST(H264EntropyTables, CodesTypedFromTheStandard)
{
    struct Row
    {
        uint32_t cls, total, ones;
        const char* bits;
    } tokens[] = {
        {0, 0, 0, "1"},
        {0, 1, 1, "01"},
        {0, 2, 2, "001"},
        {0, 3, 3, "00011"},
        {0, 1, 0, "000101"},
        {0, 16, 3, "0000000000001000"},
        {0, 13, 1, "000000000000001"},
        {1, 0, 0, "11"},
        {1, 16, 0, "00000000000111"},
        {2, 0, 0, "1111"},
        {2, 16, 3, "0000000010"},
        {3, 0, 0, "000011"},
        {3, 16, 3, "111111"},
        {4, 0, 0, "01"},
        {4, 4, 3, "0000000"},
    };
    for (const Row& r : tokens)
        EXPECT_EQ(AsBits(RuxH264CoeffTokenCode[r.cls][r.total][r.ones]), r.bits)
            << r.cls << " " << r.total << " " << r.ones;
    EXPECT_EQ(AsBits(RuxH264TotalZerosCode[0][15]), "000000001");
    EXPECT_EQ(AsBits(RuxH264TotalZerosCode[14][1]), "1");
    EXPECT_EQ(AsBits(RuxH264TotalZerosChromaDcCode[0][3]), "000");
    EXPECT_EQ(AsBits(RuxH264RunBeforeCode[5][1]), "000");
    EXPECT_EQ(AsBits(RuxH264RunBeforeManyCode[14]), "00000000001");
}

TEST(H264EntropyTables, ArithmeticCoderTablesTypedFromTheStandard)
{
    const uint8_t rows[][5] = {
        {0, 128, 176, 208, 240}, {1, 128, 167, 197, 227}, {12, 77, 94, 111, 128},
        {31, 29, 35, 41, 48},    {62, 6, 7, 8, 9},        {63, 2, 2, 2, 2},
    };
    // The first column is the state index, the other four its ranges for q = 0 to 3. The int cast
    // prints the state as a number, not as a character.
    for (const auto& r : rows)
        for (int q = 0; q < 4; ++q)
            EXPECT_EQ(RuxH264RangeTabLps[r[0]][q], r[q + 1]) << int(r[0]) << " " << q;
    const uint8_t transLps[64] = {0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12,
                                  13, 13, 15, 15, 16, 16, 18, 18, 19, 19, 21, 21, 22, 22, 23, 24,
                                  24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30, 31, 32, 32, 33,
                                  33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63};
    for (int s = 0; s < 64; ++s)
    {
        EXPECT_EQ(RuxH264TransIdxLps[s], transLps[s]) << s;
        // A most probable symbol raises the state by one; 62 and 63 map to themselves.
        EXPECT_EQ(RuxH264TransIdxMps[s], s < 62 ? s + 1 : s) << s;
    }
    EXPECT_EQ(RuxH264Sig8x8CtxInc[62], 12);
    EXPECT_EQ(RuxH264Last8x8CtxInc[62], 8);
    EXPECT_EQ(RuxH264Sig8x8CtxInc[34], 11);
}
}  // namespace

TEST(H264EntropyTables, CbpCodeNumColumnsArePermutationsWithTheStandardsShortCodes)
{
    for (int column = 0; column < 2; ++column)
    {
        bool seen[48] = {};
        for (int k = 0; k < 48; ++k)
        {
            const uint8_t cbp = RuxH264CbpOfCodeNum[k][column];
            // This must stop the test before an out-of-range value could index seen. Forty-eight
            // distinct values below 48 use each value once, which makes the column a permutation.
            ASSERT_LT(cbp, 48);
            EXPECT_FALSE(seen[cbp]) << "column " << column << " repeats " << int{cbp};
            seen[cbp] = true;
        }
    }
    // The shortest codes of each column: an intra macroblock with everything coded, an inter one
    // with nothing (ue lengths 1 and 3).
    EXPECT_EQ(RuxH264CbpOfCodeNum[0][0], 47);
    EXPECT_EQ(RuxH264CbpOfCodeNum[0][1], 0);
    EXPECT_EQ(RuxH264CbpOfCodeNum[1][1], 16);
    EXPECT_EQ(RuxH264CbpOfCodeNum[2][1], 1);
}
