// The macroblock quantiser, every case through the portable and the SSE2 form: the worked cases,
// random macroblocks against a model built from the multipliers and rounding offsets as the
// standard's tables give them, and (in the video kernel-check fixture) the SSE2 form against the
// portable one over every QP, both rounding rows and both transform sizes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "RuxH264EncKernelForms.h"
#include "RuxVideoCommonKernelPaths.h"

namespace
{
using QuantMbFn = decltype(&RuxQuantMb_);

// One implementation under test; the name labels the test instance and its failure messages.
struct Form
{
    const char* name;
    QuantMbFn quantMb;
};

const Form kForms[] = {
    {"portable", RuxQuantMb_},
    {"sse2", RuxQuantMbSse2_},
};

// GoogleTest finds this overload by argument lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Form& form, std::ostream* os)
{
    *os << form.name;
}

// The caller owns a context with every byte zero. Tests that set a single coefficient rely on
// this, since any other non-zero value could set a pattern bit.
std::unique_ptr<RuxH264SliceContext> NewSlice()
{
    auto slice = std::make_unique<RuxH264SliceContext>();
    std::memset(slice.get(), 0, sizeof *slice);
    return slice;
}

// ---- Model, typed from the standard's quantisation tables ----

// 4x4 multipliers by QP % 6: both even, both odd, the rest.
const int kMf4[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                        {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
// 8x8 multipliers by QP % 6 and the six classes of normAdjust8x8.
const int kMf8[6][6] = {
    {13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
    {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
    {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640}};

int Mf4(int qp, int i, int j)
{
    // Examples: (0, 2) is class 0, (1, 3) is class 1 and (0, 1) is class 2, matching the column
    // order of kMf4.
    const int cls = (i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 == 1 && j % 2 == 1) ? 1 : 2;
    return kMf4[qp % 6][cls];
}

int Mf8(int qp, int i, int j)
{
    // The tests run from the most specific position to the rest. Examples: (0, 4) is class 0, (1,
    // 3) class 1, (2, 6) class 2, (0, 1) class 3 and (0, 2) class 4. Class 5 is what remains: one
    // odd coordinate with the other at 2 or 6, such as (1, 2).
    int cls;
    if (i % 4 == 0 && j % 4 == 0)
        cls = 0;
    else if (i % 2 == 1 && j % 2 == 1)
        cls = 1;
    else if (i % 4 == 2 && j % 4 == 2)
        cls = 2;
    else if ((i % 4 == 0 && j % 2 == 1) || (j % 4 == 0 && i % 2 == 1))
        cls = 3;
    else if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0))
        cls = 4;
    else
        cls = 5;
    return kMf8[qp % 6][cls];
}

// Rounding offset as a fraction of one level step: a third for row 1, a sixth for row 0,
// truncated. With qbits 15 that is 32768 / 3 = 10922 or 32768 / 6 = 5461.
int64_t Offset(int qbits, int rounding)
{
    return (int64_t{1} << qbits) / (rounding ? 3 : 6);
}

int16_t Quant(int c, int mf, int64_t f, int qbits)
{
    // Works on the magnitude and puts the sign back at the end, so c and -c give opposite levels.
    // Shifting a negative sum would round down instead: (-3 * 13107 + 5461) >> 15 is -2, where the
    // wanted level is -1.
    const int64_t a = c < 0 ? -int64_t{c} : c;
    int64_t q = (a * mf + f) >> qbits;
    if (q > 32767)
        q = 32767;
    return static_cast<int16_t>(c < 0 ? -q : q);
}

// The parts of a slice context that the quantiser writes, held by value so a result can be kept
// and compared after the context changes.
struct Levels
{
    int16_t y[4][64];
    int16_t u[4][16], v[4][16];
    int16_t dcU[4], dcV[4];
    uint8_t cbpY, cbpC;
};

// The copy sizes come from the arrays in Levels, so these must keep the same layout as the
// context's arrays.
Levels Capture(const RuxH264SliceContext& s)
{
    Levels l;
    std::memcpy(l.y, s.coefY, sizeof l.y);
    std::memcpy(l.u, s.coefU, sizeof l.u);
    std::memcpy(l.v, s.coefV, sizeof l.v);
    std::memcpy(l.dcU, s.dcU, sizeof l.dcU);
    std::memcpy(l.dcV, s.dcV, sizeof l.dcV);
    l.cbpY = s.cbpY;
    l.cbpC = s.cbpC;
    return l;
}

// Expected result for the coefficients in `in`, which is a copy and is overwritten with levels.
// The steps keep the order the kernels use: luma, chroma blocks, chroma DC, then the clearing of
// weak DC levels.
Levels Model(Levels in, int qp, int qpc, int rounding, bool t8)
{
    Levels& l = in;
    l.cbpY = 0;
    for (int b = 0; b < 4; ++b)
    {
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j)
            {
                int16_t& c = l.y[b][i * 8 + j];
                // The 8x8 transform shifts by one bit more than the 4x4 one. For the 4x4 case i %
                // 4 and j % 4 turn a quadrant position into a position inside its block, so (5, 6)
                // becomes (1, 2).
                c = t8 ? Quant(c, Mf8(qp, i, j), Offset(16 + qp / 6, rounding), 16 + qp / 6)
                       : Quant(c, Mf4(qp, i % 4, j % 4), Offset(15 + qp / 6, rounding),
                               15 + qp / 6);
                if (c)
                    l.cbpY = static_cast<uint8_t>(l.cbpY | (1 << b));
            }
    }
    l.cbpC = 0;
    for (auto* comp : {l.u, l.v})
        for (int b = 0; b < 4; ++b)
            for (int p = 0; p < 16; ++p)
            {
                int16_t& c = comp[b][p];
                c = Quant(c, Mf4(qpc, p / 4, p % 4), Offset(15 + qpc / 6, rounding), 15 + qpc / 6);
                // Position 0 is still quantised, but a level there does not count as AC.
                if (c && p)
                    l.cbpC = 2;
            }
    for (auto* dc : {l.dcU, l.dcV})
        for (int k = 0; k < 4; ++k)
        {
            // Chroma DC uses the origin multiplier for all four values, with one more shift bit
            // and twice the 4x4 offset. The offset is doubled after truncation, which can differ
            // by one from a fresh division: at qbits 15 and row 1 it is 2 * 10922 = 21844, while
            // 65536 / 3 is 21845.
            dc[k] =
                Quant(dc[k], kMf4[qpc % 6][0], 2 * Offset(15 + qpc / 6, rounding), 16 + qpc / 6);
            if (dc[k] && l.cbpC == 0)
                l.cbpC = 1;
        }
    // The limit is on the luma QP, not qpc, and a pattern of 2 skips the rule, so lone DC levels
    // survive beside AC levels.
    if (qp <= 17 && l.cbpC == 1)
    {
        int cleared = 0;
        for (auto* dc : {l.dcU, l.dcV})
        {
            int sum = 0;
            for (int k = 0; k < 4; ++k) sum += dc[k] < 0 ? -dc[k] : dc[k];
            // A component whose levels are already all zero also counts as cleared. The pattern
            // therefore drops to 0 when neither component has a magnitude sum above 1.
            if (sum <= 1)
            {
                std::memset(dc, 0, 4 * sizeof *dc);
                ++cleared;
            }
        }
        if (cleared == 2)
            l.cbpC = 0;
    }
    return l;
}

bool operator==(const Levels& a, const Levels& b)
{
    return std::memcmp(a.y, b.y, sizeof a.y) == 0 && std::memcmp(a.u, b.u, sizeof a.u) == 0 &&
           std::memcmp(a.v, b.v, sizeof a.v) == 0 && std::memcmp(a.dcU, b.dcU, sizeof a.dcU) == 0 &&
           std::memcmp(a.dcV, b.dcV, sizeof a.dcV) == 0 && a.cbpY == b.cbpY && a.cbpC == b.cbpC;
}

// Coefficients of one macroblock: each value in -32767..32767 scaled down by a random shift, so
// that every QP sees blocks of large, small and no levels.
void FillRandom(std::mt19937& rng, RuxH264SliceContext* s)
{
    // The lower bound is -32767 because the quantisers do not take -32768. The shift rounds down,
    // so at 15 a positive value becomes 0 and a negative one becomes -1.
    std::uniform_int_distribution<int> value(-32767, 32767), shift(0, 15);
    auto next = [&] { return static_cast<int16_t>(value(rng) >> shift(rng)); };
    for (auto& block : s->coefY)
        for (auto& c : block) c = next();
    for (auto* comp : {s->coefU, s->coefV})
        for (int b = 0; b < 4; ++b)
            for (auto& c : comp[b]) c = next();
    for (auto& c : s->dcU) c = next();
    for (auto& c : s->dcV) c = next();
}

// Instantiated with kForms, so each TEST_P on this fixture runs once for the portable form and
// once for the SSE2 form.
class H264QuantMb : public ::testing::TestWithParam<Form>
{
protected:
    void Run(RuxH264SliceContext* s, uint32_t qp, uint32_t qpc, uint32_t rounding, uint8_t t8)
    {
        GetParam().quantMb(s, qp, qpc, rounding, t8);
    }
};

TEST_P(H264QuantMb, AllZeroInputGivesNoLevelsAndEmptyPatterns)
{
    auto s = NewSlice();
    for (uint32_t qp : {0u, 17u, 51u})
        for (uint8_t t8 : {0, 1})
        {
            // Starting from full patterns shows that the quantiser resets them; one that merely
            // ORed bits in would leave 0xff.
            s->cbpY = 0xff;
            s->cbpC = 0xff;
            Run(s.get(), qp, qp, 1, t8);
            const Levels l = Capture(*s);
            Levels zero{};
            EXPECT_TRUE(l == zero) << "qp " << qp << " t8 " << int(t8);
        }
}

// The formula's examples and extremes, per position kind: levels as the arithmetic by hand gives.
TEST_P(H264QuantMb, SingleCoefficientsGiveTheWorkedLevels)
{
    // coef is placed at the origin of a quadrant and level is what must stand there afterwards.
    struct Row
    {
        const char* what;
        uint32_t qp, rounding;
        uint8_t t8;
        int16_t coef;
        int16_t level;
    };
    const Row rows[] = {
        // (2 * 13107 + 5461) >> 15 = 0, (3 * 13107 + 5461) >> 15 = 1.
        {"4x4 DC 2 at QP 0 row 0", 0, 0, 0, 2, 0},
        {"4x4 DC 3 at QP 0 row 0", 0, 0, 0, 3, 1},
        {"4x4 DC -3 at QP 0 row 0", 0, 0, 0, -3, -1},
        // (2 * 13107 + 10922) >> 15 = 1 with the other row.
        {"4x4 DC 2 at QP 0 row 1", 0, 1, 0, 2, 1},
        // Largest magnitude: (32767 * 13107 + 10922) >> 15 = 13106.
        {"4x4 DC 32767 at QP 0 row 1", 0, 1, 0, 32767, 13106},
        {"4x4 DC -32767 at QP 0 row 1", 0, 1, 0, -32767, -13106},
        // 8x8 (0, 0): (32767 * 13107 + 21845) >> 16 = 6553.
        {"8x8 DC 32767 at QP 0 row 1", 0, 1, 1, 32767, 6553},
        // QP 51 (QP % 6 = 3): (32767 * 9362 + 2796202) >> 23 = 36.
        {"4x4 DC 32767 at QP 51 row 1", 51, 1, 0, 32767, 36},
    };
    for (const Row& row : rows)
    {
        auto s = NewSlice();
        s->coefY[1][0] = row.coef;
        Run(s.get(), row.qp, row.qp, row.rounding, row.t8);
        EXPECT_EQ(row.level, s->coefY[1][0]) << row.what;
        // The coefficient sits in quadrant 1, so its bit is 1 << 1 = 2. For luma an origin level
        // counts towards the pattern, unlike in the chroma blocks.
        EXPECT_EQ(row.level ? 2 : 0, s->cbpY) << row.what;
    }
}

TEST_P(H264QuantMb, ChromaLevelOnlyAtOriginLeavesThePatternAlone)
{
    for (int comp = 0; comp < 2; ++comp)
        for (int b = 0; b < 4; ++b)
        {
            auto s = NewSlice();
            (comp ? s->coefV : s->coefU)[b][0] = 900;
            // At QP 20 and row 0 the origin gives (900 * 10082 + 43690) >> 18 = 34.
            Run(s.get(), 20, 20, 0, 0);
            EXPECT_NE(0, (comp ? s->coefV : s->coefU)[b][0]) << "quantised, not dropped";
            EXPECT_EQ(0, s->cbpC) << "component " << comp << " block " << b;
            // One level off the origin makes it AC.
            (comp ? s->coefV : s->coefU)[b][5] = 900;
            // This run takes the first run's output as input: the 34 at the origin quantises again
            // to 1. The new value at position 5, which is (1, 1), gives (900 * 4194 + 43690) >> 18
            // = 14 and sets the pattern.
            Run(s.get(), 20, 20, 0, 0);
            EXPECT_EQ(2, s->cbpC) << "component " << comp << " block " << b;
        }
}

// Lone chroma DC levels at low QPs, with the chroma QP equal to the luma QP and DC inputs chosen
// to quantise to the levels of each row.
TEST_P(H264QuantMb, LoneChromaDcLevelsAreClearedOnlyAtLowQps)
{
    // cb and cr are the levels wanted before the clearing rule; cbAfter, crAfter and cbpC are what
    // must remain after it.
    struct Row
    {
        uint32_t qp;
        std::array<int16_t, 4> cb, cr;
        std::array<int16_t, 4> cbAfter, crAfter;
        uint8_t cbpC;
    };
    // QP 17 is the last one with clearing and 18 the first without. The second row shows that
    // components are judged apart: Cb sums to 1 and is cleared, Cr sums to 2 and stays, so the
    // pattern remains 1.
    const Row rows[] = {
        {17, {1, 0, 0, 0}, {0, 0, 0, -1}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
        {17, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 0, 0, 0}, {1, 1, 0, 0}, 1},
        {18, {1, 0, 0, 0}, {0, 0, 0, -1}, {1, 0, 0, 0}, {0, 0, 0, -1}, 1},
        {18, {1, 0, 0, 0}, {1, 1, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, 1},
    };
    for (const Row& row : rows)
    {
        // An input that quantises to level L for the chroma QP of the row: L * 2^qbits / MF.
        const uint32_t qpc = row.qp;
        const int qbits = 16 + int(qpc) / 6;
        const int mf = kMf4[qpc % 6][0];
        // The extra step away from zero makes up for the truncated division. For level 1 at QP 17:
        // 262144 / 7282 = 35, plus 1 is 36, and (36 * 7282 + 43690) >> 18 = 1. For level -1 the
        // input is -36.
        auto input = [&](int16_t level)
        { return static_cast<int16_t>((int64_t{level} << qbits) / mf + (level < 0 ? -1 : 1)); };
        auto s = NewSlice();
        for (int k = 0; k < 4; ++k)
        {
            // Zero bypasses the formula, which would return 1 for it.
            s->dcU[k] = row.cb[k] ? input(row.cb[k]) : 0;
            s->dcV[k] = row.cr[k] ? input(row.cr[k]) : 0;
        }
        Run(s.get(), row.qp, qpc, 0, 0);
        const std::string what = "qp " + std::to_string(row.qp) + " Cr " +
                                 std::to_string(row.cr[0]) + std::to_string(row.cr[3]);
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ(row.cbAfter[k], s->dcU[k]) << what << " Cb " << k;
            EXPECT_EQ(row.crAfter[k], s->dcV[k]) << what << " Cr " << k;
        }
        EXPECT_EQ(row.cbpC, s->cbpC) << what;
    }
}

TEST_P(H264QuantMb, OneLevelSetsOnlyItsQuadrantsBit)
{
    // Every position of every quadrant, both transform sizes; the first case is the bottom-right
    // 4x4 block of quadrant 2 under the 4x4 transform.
    for (uint8_t t8 : {0, 1})
        for (int b = 0; b < 4; ++b)
            for (int p = 0; p < 64; ++p)
            {
                auto s = NewSlice();
                // Large enough to give a level at any position: the smallest multipliers at QP 12
                // still yield 160 with the 4x4 transform and 174 with the 8x8 one.
                s->coefY[b][p] = 4000;
                Run(s.get(), 12, 12, 0, t8);
                ASSERT_EQ(1 << b, s->cbpY) << "t8 " << int(t8) << " quadrant " << b << " at " << p;
                ASSERT_EQ(0, s->cbpC);
            }
    auto s = NewSlice();
    // 4 * 8 + 4 is the origin of the bottom-right block and 3 * 8 + 3 its last position, together
    // index 63. The level is -((700 * 4194 + 87381) >> 19) = -5.
    s->coefY[2][4 * 8 + 4 + 3 * 8 + 3] = -700;
    Run(s.get(), 26, 26, 0, 0);
    EXPECT_EQ(4, s->cbpY);
    EXPECT_NE(0, s->coefY[2][63]);
}

TEST_P(H264QuantMb, RandomMacroblocksMatchTheModelAtEveryQp)
{
    // A fixed seed gives the same macroblocks on each run, so a failure can be repeated.
    std::mt19937 rng(212);
    auto s = NewSlice();
    for (uint32_t qp = 0; qp < 52; ++qp)
        for (uint32_t rounding : {0u, 1u})
            for (uint8_t t8 : {0, 1})
                for (int n = 0; n < 3; ++n)
                {
                    FillRandom(rng, s.get());
                    // Chroma offsets of -4, 0 and 4 let the two QPs differ, which exposes a form
                    // that uses one in place of the other.
                    const uint32_t qpc = RuxH264ChromaQpOf(int32_t(qp), int32_t(n) * 4 - 4);
                    // The model must be computed before Run, which overwrites the coefficients it
                    // starts from.
                    const Levels expected =
                        Model(Capture(*s), int(qp), int(qpc), int(rounding), t8);
                    Run(s.get(), qp, qpc, rounding, t8);
                    ASSERT_TRUE(Capture(*s) == expected)
                        << "qp " << qp << " qpc " << qpc << " rounding " << rounding << " t8 "
                        << int(t8);
                }
}

INSTANTIATE_TEST_SUITE_P(Forms, H264QuantMb, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The kernel-check fixture: each level's form against the portable one ----

class H264QuantMbKernels : public RuxVideoKernelLevelTest
{
};

TEST_P(H264QuantMbKernels, VectorFormMatchesPortable)
{
    const RuxVideoKernelRow& row = kRuxH264EncKernels[RUX_H264_ENC_KERNEL_QUANT_MB];
    // Guards the indexing: a kernel table whose rows are out of step with the slot numbers fails
    // here, before a pointer of another type is called.
    ASSERT_EQ(uint32_t{RUX_H264_ENC_KERNEL_QUANT_MB}, row.slot);
    // The table stores untyped forms, so the cast is valid only while this slot's functions keep
    // the signature of QuantMbFn. A null form means the level has none, and the test is skipped.
    const auto form = reinterpret_cast<QuantMbFn>(FormOf(row));
    if (!form)
        GTEST_SKIP() << "no form at this level";
    const auto plain = reinterpret_cast<QuantMbFn>(row.plain);
    std::mt19937 rng(1212);
    auto a = NewSlice(), b = NewSlice();
    for (uint32_t qp = 0; qp < 52; ++qp)
        for (uint32_t rounding : {0u, 1u})
            for (uint8_t t8 : {0, 1})
                for (int n = 0; n < 4; ++n)
                {
                    FillRandom(rng, a.get());
                    // Copies the whole context, so fields neither form touches start out equal.
                    std::memcpy(b.get(), a.get(), sizeof *a);
                    // Because 7 and 52 share no factor, the chroma QP takes every value in 0..51
                    // as qp runs, mostly far from the luma QP.
                    const uint32_t qpc = (qp * 7 + uint32_t(n)) % 52;
                    plain(a.get(), qp, qpc, rounding, t8);
                    form(b.get(), qp, qpc, rounding, t8);
                    // Comparing whole contexts covers the levels and patterns and also catches a
                    // stray write to any other field.
                    ASSERT_EQ(0, std::memcmp(a.get(), b.get(), sizeof *a))
                        << "qp " << qp << " qpc " << qpc << " rounding " << rounding << " t8 "
                        << int(t8);
                }
}

INSTANTIATE_TEST_SUITE_P(Levels, H264QuantMbKernels, ::testing::ValuesIn(kRuxVideoKernelLevels),
                         RuxVideoKernelLevelName);
}  // namespace
