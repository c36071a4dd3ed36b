// The residual arithmetic and its tables: the scans and the chroma QP mapping against copies typed
// from ITU-T H.264 (Tables 8-13, 8-14, 8-15), the quantiser's telling entries, the quantisation
// bounds and the coefficient-cost rule case by case.
#include "RuxH264TransQuant.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace
{
void ZigZagScansAreThoseOfTheStandard()
{
    // Table 8-13, frame column: the raster index (4 * row + column) of each scan position.
    const uint8_t zigzag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
    // Comparing raster indices checks row and column at once and would catch a transposed table,
    // where position 1 would read 4 instead of 1.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(RuxH264Scan4x4[i].row * 4 + RuxH264Scan4x4[i].column, zigzag4x4[i]) << i;
    // Table 8-14, frame column, as (column, row) pairs of the standard's c[i][j] = c[x][y].
    const uint8_t zigzag8x8[64][2] = {
        {0, 0}, {1, 0}, {0, 1}, {0, 2}, {1, 1}, {2, 0}, {3, 0}, {2, 1}, {1, 2}, {0, 3}, {0, 4},
        {1, 3}, {2, 2}, {3, 1}, {4, 0}, {5, 0}, {4, 1}, {3, 2}, {2, 3}, {1, 4}, {0, 5}, {0, 6},
        {1, 5}, {2, 4}, {3, 3}, {4, 2}, {5, 1}, {6, 0}, {7, 0}, {6, 1}, {5, 2}, {4, 3}, {3, 4},
        {2, 5}, {1, 6}, {0, 7}, {1, 7}, {2, 6}, {3, 5}, {4, 4}, {5, 3}, {6, 2}, {7, 1}, {7, 2},
        {6, 3}, {5, 4}, {4, 5}, {3, 6}, {2, 7}, {3, 7}, {4, 6}, {5, 5}, {6, 4}, {7, 3}, {7, 4},
        {6, 5}, {5, 6}, {4, 7}, {5, 7}, {6, 6}, {7, 5}, {7, 6}, {6, 7}, {7, 7}};
    for (int i = 0; i < 64; ++i)
    {
        EXPECT_EQ(RuxH264Scan8x8[i].column, zigzag8x8[i][0]) << i;
        EXPECT_EQ(RuxH264Scan8x8[i].row, zigzag8x8[i][1]) << i;
    }
    const uint8_t chromaDc[4] = {0, 1, 2, 3};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(RuxH264ScanChromaDc[i].row * 2 + RuxH264ScanChromaDc[i].column, chromaDc[i]);
}

void ChromaQpIsTable815WithClippedIndex()
{
    // Table 8-15: QPc for qPI 30..51; below 30 QPc = qPI.
    const uint8_t high[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                              36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
    for (int32_t qpi = 0; qpi < 52; ++qpi)
        EXPECT_EQ(RuxH264ChromaQpOf(qpi, 0), qpi < 30 ? uint32_t(qpi) : high[qpi - 30]) << qpi;
    // These cases exercise the offset and the clip: 0 - 12 clips to 0, 51 + 12 clips to 51 and
    // gives 39, while 24 + 12 = 36 stays inside the range and maps to 34.
    const struct
    {
        int32_t qp, offset;
        uint32_t expected;
    } cases[] = {{51, 0, 39},  {0, -12, 0},  {5, -6, 0},   {3, -12, 0},
                 {51, 12, 39}, {40, 11, 39}, {30, -1, 29}, {24, 12, 34}};
    for (const auto& c : cases)
        EXPECT_EQ(RuxH264ChromaQpOf(c.qp, c.offset), c.expected) << c.qp << " " << c.offset;
}

void QuantiserParametersHoldTheirTellingEntries()
{
    // The offsets are the rounding base divided by 6 and by 3, truncated. For 4x4 at QP 0 that is
    // 32768 / 6 = 5461 and 32768 / 3 = 10922. The 8x8 and DC rows at QP 6 share their shift and
    // differ only in the inter offset. DC at QP 18 is 2 * (262144 / 6) = 87380.
    const struct
    {
        int kind;
        int qp;
        int32_t qbits, inter, intra;
    } cases[] = {
        {RUX_H264_QUANT_4X4, 0, 15, 5461, 10922},   {RUX_H264_QUANT_4X4, 51, 23, 1398101, 2796202},
        {RUX_H264_QUANT_8X8, 6, 17, 21845, 43690},  {RUX_H264_QUANT_DC, 6, 17, 21844, 43690},
        {RUX_H264_QUANT_DC, 18, 19, 87380, 174762},
    };
    for (const auto& c : cases)
    {
        const auto& p = kRuxH264QuantParams[c.kind];
        EXPECT_EQ(p[RUX_H264_QUANT_ROW_QBITS][c.qp], c.qbits) << c.kind << " " << c.qp;
        EXPECT_EQ(p[RUX_H264_QUANT_ROW_M][c.qp], c.qp % 6);
        EXPECT_EQ(p[RUX_H264_QUANT_ROW_INTER][c.qp], c.inter) << c.kind << " " << c.qp;
        EXPECT_EQ(p[RUX_H264_QUANT_ROW_INTRA][c.qp], c.intra) << c.kind << " " << c.qp;
    }
    // The 4x4 multipliers by position class; the 8x8 ones at a position of each class.
    EXPECT_EQ(kRuxH264Mf4[0][0], 13107);
    // Index 5 is (1, 1), both odd; index 1 is (0, 1), mixed; 15 is (3, 3) and 14 is (3, 2).
    EXPECT_EQ(kRuxH264Mf4[0][5], 5243);
    EXPECT_EQ(kRuxH264Mf4[0][1], 8066);
    EXPECT_EQ(kRuxH264Mf4[5][15], 2893);
    EXPECT_EQ(kRuxH264Mf4[3][14], 5825);
    // Several positions lie outside the first 4x4 corner to show that the classes repeat every
    // four rows and columns: (2, 6) acts as (2, 2), (0, 5) as (0, 1) and (4, 2) as (0, 2).
    const int16_t classes8[6] = {kRuxH264Mf8[4][0],         kRuxH264Mf8[4][1 * 8 + 3],
                                 kRuxH264Mf8[4][2 * 8 + 6], kRuxH264Mf8[4][0 * 8 + 5],
                                 kRuxH264Mf8[4][4 * 8 + 2], kRuxH264Mf8[4][1 * 8 + 2]};
    const int16_t expected8[6] = {8192, 7346, 13159, 7740, 10486, 9777};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(classes8[c], expected8[c]) << c;
}

void DequantisationScalesAreNormAdjustShifted()
{
    // The rows repeat with period 2, so two rows describe the whole 4x4 table; QP 6 must be
    // exactly twice QP 0.
    const int16_t qp0[2][4] = {{10, 13, 10, 13}, {13, 16, 13, 16}};
    const int16_t qp6[2][4] = {{20, 26, 20, 26}, {26, 32, 26, 32}};
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j)
        {
            EXPECT_EQ(RuxH264D4(0, i, j), qp0[i % 2][j]) << i << j;
            EXPECT_EQ(RuxH264D4(6, i, j), qp6[i % 2][j]) << i << j;
        }
    // Two doublings from 10 at QP 0. The 8x8 value at (1, 1) below is 18 doubled once.
    EXPECT_EQ(RuxH264D4(12, 0, 0), 40);
    EXPECT_EQ(RuxH264D8(0, 0, 0), 20);
    EXPECT_EQ(RuxH264D8(6, 1, 1), 36);
}

void QuantisationBoundsAndIntraRounding()
{
    for (uint32_t intra : {0u, 1u})
    {
        std::array<int16_t, 16> b4;
        b4.fill(32767);
        RuxH264Quant4x4(b4.data(), 4, 0, intra);
        // 32767 * 13107 >> 15 is 13106 with a remainder of 19661, and neither offset (5461 or
        // 10922) carries it to the next integer, so both roundings agree.
        EXPECT_EQ(b4[0], 13106) << intra;
        std::array<int16_t, 64> b8;
        b8.fill(32767);
        RuxH264Quant8x8(b8.data(), 8, 0, intra);
        // The largest 8x8 multiplier at QP 0 is 20972. It yields 10485 with inter rounding and
        // 10486 with intra rounding, so the test checks the common upper bound.
        for (int16_t level : b8) EXPECT_LE(level, 10486);
        int16_t dc[4] = {32767, -32767, 0, 0};
        RuxH264QuantDc(dc, 4, 0, intra);
        EXPECT_EQ(dc[0], 6553);
        // The magnitude is quantised and the sign put back afterwards, so opposite inputs must
        // give opposite levels.
        EXPECT_EQ(dc[1], -6553);
    }
    // At QP 0, intra rounding: (13107 + 10922) >> 15 = 0, (26214 + 10922) >> 15 = 1.
    for (int16_t x : {1, 2, -2})
    {
        std::array<int16_t, 16> b{};
        b[0] = x;
        const uint32_t d = RuxH264Quant4x4(b.data(), 4, 0, 1);
        EXPECT_EQ(b[0], x == 1 ? 0 : (x > 0 ? 1 : -1)) << x;
        // 0x81 is one non-zero level plus the flag for position (0, 0); the descriptor must be 0
        // when the only coefficient quantises away.
        EXPECT_EQ(d, x == 1 ? 0u : 0x81u) << x;
    }
}

// A luma quadrant layout with levels placed by (quadrant, 4x4 block, zig-zag position).
struct LumaLevels
{
    // The layout matches what RuxH264EliminateLuma expects: four quadrants of 64 levels with row
    // stride 8.
    int16_t coef[4][64] = {};
    uint8_t cbp = 0;
    void Put(int q, int block, int scan, int16_t level)
    {
        // Block 3 at scan position 2 (column 0, row 1) lands in row 5, column 4, index 44. Putting
        // a level also sets the quadrant's bit, so the pattern agrees with the levels before the
        // rule runs.
        const RuxH264ScanPos p = RuxH264Scan4x4[scan];
        coef[q][((block >> 1) * 4 + p.row) * 8 + (block & 1) * 4 + p.column] = level;
        cbp = static_cast<uint8_t>(cbp | (1 << q));
    }
    bool QuadrantEmpty(int q) const
    {
        for (int16_t l : coef[q])
            if (l)
                return false;
        return true;
    }
};

void CoefficientCostRuleForLuma()
{
    struct Level
    {
        int q, block, scan;
        int16_t value;
    };
    // In the case with a 2, quadrant 0 costs 255 and stays. Quadrant 1 costs 3, and quadrant 3
    // costs 3 + 1 = 4, which is still within the limit, so both are dropped although the total is
    // far above 5.
    const struct
    {
        const char* name;
        std::vector<Level> levels;
        uint8_t cbpAfter;
    } cases[] = {
        {"a single 1 first costs 3, dropped", {{0, 0, 0, 1}}, 0},
        {"1s at the first two positions cost 6, kept", {{0, 0, 0, 1}, {0, 0, 1, 1}}, 1},
        // 3 (run 0) + 2 (run 1) = 5: survives the quadrant rule, dropped by the total.
        {"one quadrant of cost 5", {{2, 1, 0, 1}, {2, 1, 2, -1}}, 0},
        {"two quadrants of cost 3", {{1, 0, 0, 1}, {3, 3, 0, -1}}, 0},
        {"a 2 keeps its quadrant, cheap ones still drop",
         {{0, 2, 5, 2}, {1, 0, 0, 1}, {3, 0, 0, 1}, {3, 1, 3, 1}},
         1},
        // Blocks of a quadrant each restart the run: 3 + 3 = 6 keeps it, though the second level
        // follows 15 zeros of the first block.
        {"run restarts per 4x4 block", {{0, 0, 0, 1}, {0, 1, 0, -1}}, 1},
        {"cheap quadrants beside a kept one stay dropped",
         {{0, 0, 0, 1}, {0, 0, 1, 1}, {1, 0, 0, 1}},
         1},
    };
    for (const auto& c : cases)
    {
        LumaLevels l;
        for (const auto& lv : c.levels) l.Put(lv.q, lv.block, lv.scan, lv.value);
        // The copy lets a kept quadrant be compared in full, because the rule may only clear whole
        // quadrants and must not touch single levels.
        LumaLevels before = l;
        RuxH264EliminateLuma(l.coef, &l.cbp);
        EXPECT_EQ(l.cbp, c.cbpAfter) << c.name;
        for (int q = 0; q < 4; ++q)
        {
            const bool kept = (c.cbpAfter >> q) & 1;
            if (kept)
                EXPECT_EQ(0, std::memcmp(l.coef[q], before.coef[q], sizeof l.coef[q])) << c.name;
            else
                EXPECT_TRUE(l.QuadrantEmpty(q)) << c.name << " quadrant " << q;
        }
    }
    // A block is scanned in 4x4 zig-zag order: a 1 at raster (1, 0) comes third (run 2, cost 2).
    int16_t block[16] = {};
    block[4] = 1;
    EXPECT_EQ(RuxH264BlockCost(block, 4, 0), 2u);
    // The last scan position follows a run of 12 zeros after the 1 at position 2, and such a run
    // costs nothing, so the sum stays 2.
    block[15] = -1;
    EXPECT_EQ(RuxH264BlockCost(block, 4, 0), 2u);
    // Raster index 3 is scan position 6, and its magnitude of 2 overrides the cost gathered before
    // it.
    block[3] = 2;
    EXPECT_EQ(RuxH264BlockCost(block, 4, 0), 255u);
}

void CoefficientCostRuleForChroma()
{
    // Cost 3 (a 1 at zig-zag 1 of block 0) clears all four blocks, (0, 0) levels included.
    int16_t coef[4][16] = {};
    coef[0][1] = 1;
    // Levels at (0, 0) are above 1 in magnitude here on purpose: if the scan began at position 0
    // the cost would be 255 and nothing would be cleared.
    coef[0][0] = 5;
    coef[3][0] = -2;
    EXPECT_TRUE(RuxH264EliminateChromaAc(coef));
    for (const auto& b : coef)
        for (int16_t l : b) EXPECT_EQ(l, 0);
    // Cost 3 + 2 = 5 keeps them; a 2 anywhere off (0, 0) costs 255.
    int16_t kept[4][16] = {};
    kept[0][1] = 1;
    kept[2][4] = 1;  // zig-zag 2 of block 2: run 1 from position 1
    EXPECT_FALSE(RuxH264EliminateChromaAc(kept));
    EXPECT_EQ(kept[2][4], 1);
    int16_t big[4][16] = {};
    // The 2 sits at the last scan position of the second block, so the scan has to run to the end
    // and past the first block to find it.
    big[1][15] = -2;
    EXPECT_FALSE(RuxH264EliminateChromaAc(big));
}

void ChromaDcRuleActsUpToQp17()
{
    // QP 18 and cbpC 2 must leave everything alone. With U = 1 and V = 1, 1 only U is cleared and
    // cbpC stays 1, because both components have to go. With U = 2 the empty V counts as cleared,
    // but U keeps cbpC at 1.
    const struct
    {
        uint32_t qp;
        int16_t u0, v0, v1;
        uint8_t cbpBefore, cbpAfter;
        bool uCleared, vCleared;
    } cases[] = {
        {17, 1, 0, 0, 1, 0, true, true},  {18, 1, 0, 0, 1, 1, false, false},
        {17, -1, 1, 0, 1, 0, true, true}, {17, 1, 1, 1, 1, 1, true, false},
        {17, 2, 0, 0, 1, 1, false, true}, {17, 1, 0, 0, 2, 2, false, false},
        {0, 0, -1, 0, 1, 0, true, true},
    };
    for (const auto& c : cases)
    {
        int16_t u[4] = {c.u0, 0, 0, 0}, v[4] = {c.v0, 0, c.v1, 0};
        uint8_t cbp = c.cbpBefore;
        RuxH264ChromaDcRule(c.qp, u, v, &cbp);
        EXPECT_EQ(cbp, c.cbpAfter) << c.qp << " " << c.u0 << " " << c.v0;
        // A component that started at zero reads as zero whether or not the rule acted, hence the
        // second half of the condition.
        EXPECT_EQ(u[0] == 0, c.uCleared || c.u0 == 0) << c.qp;
        EXPECT_EQ(v[0] == 0 && v[2] == 0, c.vCleared || (c.v0 == 0 && c.v1 == 0)) << c.qp;
    }
}

// The checks are plain functions using EXPECT macros, which do not abort, so a failure in one
// still lets the later ones run.
TEST(H264TransQuantTables, FromTheStandard)
{
    ZigZagScansAreThoseOfTheStandard();
    ChromaQpIsTable815WithClippedIndex();
    QuantiserParametersHoldTheirTellingEntries();
    DequantisationScalesAreNormAdjustShifted();
}

// These checks run the quantisers and the level-dropping rules on small hand-computed blocks,
// separately from the table checks above.
TEST(H264TransQuantArithmetic, RulesCaseByCase)
{
    QuantisationBoundsAndIntraRounding();
    CoefficientCostRuleForLuma();
    CoefficientCostRuleForChroma();
    ChromaDcRuleActsUpToQp17();
}
}  // namespace
