// The codec-common module's start-up and kernel selection, and the worked values of the scaling
// and edge-filter entries, checked against the standard's tables and the deblocking line filters.
#include "RuxH264CodecFnTable.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "RuxH264DeblockFilters.h"
#include "RuxInitTable.h"
#include "RuxOs.h"
#include "RuxUtils.h"
#include "RuxVideoCommon.h"

namespace
{
using Entries = std::array<uintptr_t, RUX_H264_CODEC_FN_TABLE_ENTRIES>;
// EntriesOf copies the table byte for byte, so a kernel added without raising the entry count has
// to stop the build here instead of leaving the copy short.
static_assert(sizeof(RuxH264CodecFnTable) == sizeof(Entries), "27 pointers, nothing else");

// Turns the table into integers so that two tables compare with one == whatever the pointer types
// are. Entry k is the k-th pointer in declaration order, so reordering the table's members also
// means reordering both kernel lists below.
Entries EntriesOf(const RuxH264CodecFnTable& table)
{
    Entries entries;
    std::memcpy(entries.data(), &table, sizeof entries);
    return entries;
}

// The kernels have different signatures, so their addresses fit one array only as integers. F is
// deduced from each kernel's own type.
template <typename F>
uintptr_t Address(F f)
{
    return reinterpret_cast<uintptr_t>(f);
}

// Every entry's vector kernel, by entry number, written out from the kernels' names.
Entries VectorKernels()
{
    // The order is the table's declaration order. Entries 3 and 8 carry the Sse suffix and the
    // other 25 Sse2, the same split the selection cases expect.
    return {Address(RuxH264NonZeroMap16x16Sse2),
            Address(RuxH264InterpolateHalfPelSse2),
            Address(RuxH264WeightLuma8x8Sse2),
            Address(RuxH264WeightChroma4x4Sse),
            Address(RuxH264ExpandMvDyadicSse2),
            Address(RuxH264UpsampleResidual4x4Sse2),
            Address(RuxH264UpsampleResidual8x8Sse2),
            Address(RuxH264UpsampleIntraFilterSse2),
            Address(RuxH264ForwardCore4x4Sse),
            Address(RuxH264CodecQuant4x4Sse2),
            Address(RuxH264CodecForward8x8Sse2),
            Address(RuxH264CodecQuant8x8Sse2),
            Address(RuxH264CodecQuantLumaDcSse2),
            Address(RuxH264CodecQuantChromaDcSse2),
            Address(RuxH264Dequant4x4Sse2),
            Address(RuxH264Idct8x8Sse2),
            Address(RuxH264Scale8x8Sse2),
            Address(RuxH264DeblockInternalBsSse2),
            Address(RuxH264DeblockLumaEdgesVSse2),
            Address(RuxH264DeblockChromaEdgesVSse2),
            Address(RuxH264DeblockLumaEdgesHSse2),
            Address(RuxH264DeblockChromaEdgesHSse2),
            Address(RuxH264CodecInterpLumaSse2),
            Address(RuxH264CodecInterpChromaSse2),
            Address(RuxH264CodecTransQuantLuma16x16Sse2),
            Address(RuxH264CodecTransQuantChromaSse2),
            Address(RuxH264CodecRemoveSmallCoefsSse2)};
}

// Must stay index for index in step with VectorKernels, because the selection test replaces single
// entries of this list by number. A list that is too short still compiles and leaves zeros at its
// end.
Entries PortableKernels()
{
    return {Address(RuxH264NonZeroMap16x16),
            Address(RuxH264InterpolateHalfPel),
            Address(RuxH264WeightLuma8x8),
            Address(RuxH264WeightChroma4x4),
            Address(RuxH264ExpandMvDyadic),
            Address(RuxH264UpsampleResidual4x4),
            Address(RuxH264UpsampleResidual8x8),
            Address(RuxH264UpsampleIntraFilter),
            Address(RuxH264ForwardCore4x4),
            Address(RuxH264CodecQuant4x4),
            Address(RuxH264CodecForward8x8),
            Address(RuxH264CodecQuant8x8),
            Address(RuxH264CodecQuantLumaDc),
            Address(RuxH264CodecQuantChromaDc),
            Address(RuxH264Dequant4x4),
            Address(RuxH264Idct8x8),
            Address(RuxH264Scale8x8),
            Address(RuxH264DeblockInternalBs),
            Address(RuxH264DeblockLumaEdgesV),
            Address(RuxH264DeblockChromaEdgesV),
            Address(RuxH264DeblockLumaEdgesH),
            Address(RuxH264DeblockChromaEdgesH),
            Address(RuxH264CodecInterpLuma),
            Address(RuxH264CodecInterpChroma),
            Address(RuxH264CodecTransQuantLuma16x16),
            Address(RuxH264CodecTransQuantChroma),
            Address(RuxH264CodecRemoveSmallCoefs)};
}

TEST(H264CodecFnTable, StartsWithEveryPortableKernel)
{
    EXPECT_EQ(EntriesOf(RuxH264CodecFnTablePortable()), PortableKernels());
}

TEST(H264CodecFnTable, SelectionInstallsWhatEachFactAllows)
{
    // The two facts act independently: sse alone decides entries 3 and 8, sse2 alone decides the
    // rest. The case with sse2 but no sse pins this down, since 3 and 8 stay portable there.
    const struct
    {
        bool sse, sse2;
        std::vector<int> vectorEntries;
    } cases[] = {
        {false, false, {}},
        {true, false, {3, 8}},
        {false, true, {0,  1,  2,  4,  5,  6,  7,  9,  10, 11, 12, 13, 14,
                       15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}},
        {true, true, {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                      14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}},
    };
    const Entries portable = PortableKernels(), vector = VectorKernels();
    for (const auto& c : cases)
    {
        // Starting from the portable list means an entry that a case doesn't name must be left
        // untouched. With sse only, entries 3 and 8 change and 25 keep their portable kernel.
        Entries expected = portable;
        for (int e : c.vectorEntries) expected[e] = vector[e];
        RuxH264CodecFnTable table = RuxH264CodecFnTablePortable();
        // The facts are made by hand, so all four cases run on any processor. The kernels'
        // addresses are only compared here, the kernels themselves aren't called.
        const RuxH264CodecProcessorFacts facts{c.sse, c.sse2};
        RuxH264CodecSelectKernels(&facts, &table);
        EXPECT_EQ(EntriesOf(table), expected) << "sse " << c.sse << " sse2 " << c.sse2;
        // Running it again makes the same choices.
        RuxH264CodecSelectKernels(&facts, &table);
        EXPECT_EQ(EntriesOf(table), expected) << "sse " << c.sse << " sse2 " << c.sse2;
    }
}

// What the module's own step would install on this processor; the start-up tests need it to
// differ from the portable table to see whether the step ran.
Entries SelectedHere()
{
    // Works on a local table, so the answer doesn't depend on what g_ruxH264CodecFnTable holds at
    // the time.
    RuxH264CodecFnTable table = RuxH264CodecFnTablePortable();
    const RuxH264CodecProcessorFacts facts = RuxH264CodecProcessorFactsOfThisProcessor();
    RuxH264CodecSelectKernels(&facts, &table);
    return EntriesOf(table);
}

TEST(H264CodecCommonStartUp, TableListsTheDependenciesThenTheOwnStep)
{
    size_t count = 0;
    const RuxInitTable* table = RuxH264CodecCommonGetInitTableForTest(&count);
    // Has to stop the test on a mismatch, because the loop below indexes the five expected rows by
    // this count.
    ASSERT_EQ(count, 5u);
    const RuxInitTable expected[5] = {
        {RuxUtilsInitialize, RuxUtilsUninitialize},
        {RuxLogInitialize, RuxLogUninitialize},
        {RuxOsInitialize, RuxOsUninitialize},
        {RuxVideoCommonModuleInitialize, RuxVideoCommonModuleUninitialize},
        {RuxH264CodecCommonInitialize, nullptr},
    };
    // The position matters as much as the content: the own step comes last, so it runs only once
    // the four dependencies are up. Its null uninitialize means it has nothing to undo.
    for (size_t i = 0; i < count; ++i)
    {
        EXPECT_EQ(table[i].initialize, expected[i].initialize) << i;
        EXPECT_EQ(table[i].uninitialize, expected[i].uninitialize) << i;
    }
}

TEST(H264CodecCommonStartUp, OwnStepRunsOncePerCompleteInitialisation)
{
    // If selection gave back the portable table, the comparisons below couldn't tell a step that
    // ran from one that didn't, so the test stops here.
    ASSERT_NE(SelectedHere(), PortableKernels()) << "this processor has no vector kernel";
    ASSERT_TRUE(RuxH264CodecCommonModuleInitialize());
    // Kept to show further down that a complete shutdown and restart doesn't hand out a new
    // category.
    const RuxLogCategory category = g_ruxH264CodecCommonLogCategory;
    ASSERT_NE(category, -1);
    EXPECT_STREQ(RuxLogGetCategoryName(category), "RuxH264CodecCommon");
    EXPECT_STREQ(RuxLogGetCategoryDescription(category), "H264CodecCommon related log");
    EXPECT_EQ(EntriesOf(g_ruxH264CodecFnTable), SelectedHere());

    // A second initialisation only counts: the portable table put back stays.
    g_ruxH264CodecFnTable = RuxH264CodecFnTablePortable();
    // The count goes from 1 to 2. Had the step run again, the table would equal SelectedHere() and
    // not the portable one just put back.
    ASSERT_TRUE(RuxH264CodecCommonModuleInitialize());
    EXPECT_EQ(EntriesOf(g_ruxH264CodecFnTable), PortableKernels());
    // Takes the count from 2 to 1, so the module is still up and nothing is torn down yet.
    RuxH264CodecCommonModuleUninitialize();
    EXPECT_EQ(EntriesOf(g_ruxH264CodecFnTable), PortableKernels()) << "uninit leaves the table";

    // After the last uninitialisation the next one runs the step again, with the same category.
    RuxH264CodecCommonModuleUninitialize();
    EXPECT_EQ(g_ruxH264CodecCommonLogCategory, category);
    ASSERT_TRUE(RuxH264CodecCommonModuleInitialize());
    EXPECT_EQ(EntriesOf(g_ruxH264CodecFnTable), SelectedHere());
    EXPECT_EQ(g_ruxH264CodecCommonLogCategory, category);
    // Balances the third initialisation. A count left above zero would keep the own step from
    // running in later tests that need a fresh start-up.
    RuxH264CodecCommonModuleUninitialize();
}

// Takes the place of a dependency's initialiser and reports failure without doing anything.
bool Fail()
{
    return false;
}

TEST(H264CodecCommonStartUp, FailingDependencyLeavesTheTableAsItWas)
{
    ASSERT_NE(SelectedHere(), PortableKernels()) << "this processor has no vector kernel";
    size_t count = 0;
    const RuxInitTable* real = RuxH264CodecCommonGetInitTableForTest(&count);
    ASSERT_EQ(count, 5u);
    // The module's own table with one dependency's initialiser made to fail.
    for (size_t failing = 0; failing + 1 < count; ++failing)
    {
        // A fresh copy for each round keeps the module's real table intact and makes only one
        // dependency fail at a time. The loop bound leaves out the last row, so failing runs from
        // 0 to 3 and never hits the own step.
        std::vector<RuxInitTable> table(real, real + count);
        table[failing].initialize = Fail;
        g_ruxH264CodecFnTable = RuxH264CodecFnTablePortable();
        // A count of its own keeps these attempts apart from the module's count. It must still be
        // 0 afterwards, so that a failed attempt doesn't pass for an initialised module.
        int32_t initCount = 0;
        EXPECT_FALSE(RuxInitTableInitializeEx(table.data(), table.size(), &initCount)) << failing;
        EXPECT_EQ(initCount, 0) << failing;
        EXPECT_EQ(EntriesOf(g_ruxH264CodecFnTable), PortableKernels()) << failing;
    }
    // The dependencies that did start were undone: a normal start-up still runs the own step.
    ASSERT_TRUE(RuxH264CodecCommonModuleInitialize());
    // The last round of the loop left the portable table in place, so this equality holds only if
    // the own step really ran.
    EXPECT_EQ(EntriesOf(g_ruxH264CodecFnTable), SelectedHere());
    RuxH264CodecCommonModuleUninitialize();
}

// ---- Worked values ----

struct ScaleForm
{
    const char* name;
    RuxH264ScaleFn f;
};

TEST(H264CodecScaling, WorkedValues)
{
    // For qp 51 the scale of the first coefficient is 14 << (51 / 6) = 14 << 8 = 3584. Level 10
    // gives 35840, which is above 32767 and wraps to 35840 - 65536 = -29696, so a form that
    // saturates would fail.
    const struct
    {
        bool eight;
        uint32_t qp;
        int16_t level;
        int16_t expected;
    } cases[] = {
        {false, 51, 7, 25088},    // 3584 * 7
        {false, 51, 10, -29696},  // 35840 keeps its low 16 bits
        {true, 0, 1, 5},          // (20 + 2) >> 2
    };
    // Both arrays need the same length: the loop picks one with ?:, which yields an array to
    // iterate over only when the two types match.
    const ScaleForm four[] = {{"portable", RuxH264Dequant4x4}, {"sse2", RuxH264Dequant4x4Sse2}};
    const ScaleForm eight[] = {{"portable", RuxH264Scale8x8}, {"sse2", RuxH264Scale8x8Sse2}};
    for (const auto& c : cases)
        for (const ScaleForm& form : c.eight ? eight : four)
        {
            // Sized for the 8x8 case, the 4x4 case uses the first 16 elements. The stride equals
            // n, so the block is packed and out[1] to out[n * n - 1] are all its other positions.
            // out has no initial values, so the kernel must write the zeros itself.
            int16_t in[64] = {}, out[64];
            in[0] = c.level;
            const uint32_t n = c.eight ? 8 : 4;
            form.f(in, n, out, n, c.qp);
            EXPECT_EQ(out[0], c.expected) << form.name << " qp " << c.qp << " level " << c.level;
            for (uint32_t i = 1; i < n * n; ++i) EXPECT_EQ(out[i], 0) << form.name << " " << i;
        }
}

// ---- Macroblock edge filters ----

// A 16x16 luma macroblock with 4 samples of its neighbour before it, in a picture of pitch 32:
// a smooth step (p side 100, q side 110), where the strong and the normal filter give different
// samples.
struct EdgePicture
{
    static constexpr uint32_t kPitch = 32;
    std::vector<uint8_t> samples = std::vector<uint8_t>(kPitch * 24, 0);
    EdgePicture(bool vertical)
    {
        for (uint32_t y = 0; y < 24; ++y)
            for (uint32_t x = 0; x < kPitch; ++x)
            {
                // The step lies across the edge under test: between columns 7 and 8 for a vertical
                // edge, between rows 7 and 8 for a horizontal one.
                const uint32_t across = vertical ? x : y;
                samples[y * kPitch + x] = static_cast<uint8_t>(across < 8 ? 100 : 110);
            }
    }
    // The block covers rows and columns 8 to 23, which ends exactly at the last of the 24 rows.
    // The 8 samples before it let a filter read and write the p side at negative offsets.
    uint8_t* Block() { return samples.data() + 8 * kPitch + 8; }
};

TEST(H264CodecDeblockEdges, MixedMacroblockEdgeTakesTheNormalFilterInTheVectorForm)
{
    // One strength for each group of four lines. The first four belong to the macroblock edge, and
    // the twelve left at zero switch the internal edges off. The single 3 among the 4s is what
    // makes the edge mixed.
    const uint8_t bS[16] = {4, 4, 3, 4};  // internal edges 0
    const int indexA = 40;
    const uint8_t alpha[2] = {kRuxH264DeblockAlpha[indexA], kRuxH264DeblockAlpha[indexA]};
    const uint8_t beta[2] = {kRuxH264DeblockBeta[indexA], kRuxH264DeblockBeta[indexA]};
    uint8_t tc0[16];
    // Filled for every group, also those of strength 4, because the vector form runs the normal
    // filter there too and that filter limits its change by tc0.
    std::memset(tc0, kRuxH264DeblockTc0[indexA][2], sizeof tc0);
    const struct
    {
        bool vertical;
        RuxH264DeblockEdgesFn portable, vector;
    } directions[] = {
        {true, RuxH264DeblockLumaEdgesV, RuxH264DeblockLumaEdgesVSse2},
        {false, RuxH264DeblockLumaEdgesH, RuxH264DeblockLumaEdgesHSse2},
    };
    for (const auto& d : directions)
    {
        // The models: the line filters with the strengths each form is stated to apply.
        EdgePicture strongModel(d.vertical), normalModel(d.vertical);
        // For a vertical edge, across is 1 and along is 32. For a horizontal edge they swap.
        const ptrdiff_t across = d.vertical ? 1 : EdgePicture::kPitch;
        const ptrdiff_t along = d.vertical ? EdgePicture::kPitch : 1;
        for (int line = 0; line < 16; ++line)
        {
            const uint32_t strength = bS[line / 4];
            RuxH264FilterLumaLine(strongModel.Block() + line * along, across, strength, alpha[0],
                                  beta[0], tc0[line / 4]);
            RuxH264FilterLumaLine(normalModel.Block() + line * along, across, 3, alpha[0], beta[0],
                                  tc0[line / 4]);
        }
        // The filters work in place, so each form gets its own untouched picture.
        EdgePicture portable(d.vertical), vector(d.vertical);
        d.portable(portable.Block(), EdgePicture::kPitch, alpha, beta, tc0, bS);
        d.vector(vector.Block(), EdgePicture::kPitch, alpha, beta, tc0, bS);
        // Compares the whole picture, so a sample changed outside the edge, or at an internal edge
        // of strength 0, fails as well.
        EXPECT_EQ(portable.samples, strongModel.samples) << "vertical " << d.vertical;
        EXPECT_EQ(vector.samples, normalModel.samples) << "vertical " << d.vertical;
        // The two filters differ on this picture in every strong group, agree in the normal one.
        for (int line = 0; line < 16; ++line)
        {
            const size_t p2 =
                (8 + (d.vertical ? line : -3)) * EdgePicture::kPitch + 8 + (d.vertical ? -3 : line);
            EXPECT_EQ(portable.samples[p2] != vector.samples[p2], bS[line / 4] == 4)
                << "vertical " << d.vertical << " line " << line;
        }
    }
}
}  // namespace
