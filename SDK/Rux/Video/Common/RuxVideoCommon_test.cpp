/*
 * Checks which processor form of a kernel ends up in which slot, and that start-up leaves the
 * choice alone. Selection is first run over a registry of marker functions, where the stored
 * address reveals the chosen level, and then over the real registry and the live table. The
 * registry tests compare the real rows with the slot sets typed below, once for forms that must
 * not exist and once for forms that must. The start-up tests cover a selection made before main
 * and repeated module initialisation. The live table is shared by the tests, so one that changes
 * the selection has to leave the full one behind.
 */
#include "RuxVideoCommon.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "RuxLog.h"
#include "RuxOs.h"
#include "RuxUtils.h"
#include "RuxVideoCommonTesting.h"

namespace
{
// Which forms exist for each slot, typed from the slot table of the kernel contracts.
std::set<uint32_t> Range(uint32_t first, uint32_t last)
{
    // Both ends are included, so Range(0, 77) gives 78 slots; a first above last gives an empty
    // set.
    std::set<uint32_t> slots;
    for (uint32_t s = first; s <= last; ++s) slots.insert(s);
    return slots;
}
// These slots have an SSE form and no SSE2 form, so SSE stays their best level even when all
// features are on.
const std::set<uint32_t> kSseSlots = {28, 29, 30, 31, 36, 39, 40, 41, 42, 44, 46, 49, 51, 52, 55};
// These four also belong to Sse2Slots(), so here an SSSE3 form replaces an SSE2 one; the same
// holds for slot 59 and AVX2.
const std::set<uint32_t> kSsse3Slots = {2, 19, 21, 24};
const std::set<uint32_t> kAvx2Slots = {59};
const uint32_t kAllLevels =
    RUX_VIDEO_CPU_SSE | RUX_VIDEO_CPU_SSE2 | RUX_VIDEO_CPU_SSSE3 | RUX_VIDEO_CPU_AVX2;
std::set<uint32_t> Sse2Slots()
{
    // Built by exclusion: 78 slots, less 3 and 4, less the 15 SSE slots, leaves 61. A slot added
    // to kSseSlots therefore drops out of this set by itself.
    std::set<uint32_t> slots = Range(0, 77);
    slots.erase(3);
    slots.erase(4);
    for (uint32_t s : kSseSlots) slots.erase(s);
    return slots;
}

// The order runs from the weakest to the strongest form and indexes both kMarkers and
// g_markerCalls. kLevels is the array size and also LevelOf's answer for an unknown pointer.
enum Level
{
    kPlain,
    kSse,
    kSse2,
    kSsse3,
    kAvx2,
    kLevels
};

// One distinct marker per level; a slot's selected marker tells which form was stored.
int g_markerCalls[kLevels];
void PlainMarker()
{
    // Each marker bumps a different counter, so no two bodies are identical and a linker that
    // merges identical functions cannot give two markers one address. LevelOf depends on the
    // addresses being distinct.
    ++g_markerCalls[kPlain];
}
void SseMarker()
{
    ++g_markerCalls[kSse];
}
void Sse2Marker()
{
    ++g_markerCalls[kSse2];
}
void Ssse3Marker()
{
    ++g_markerCalls[kSsse3];
}
void Avx2Marker()
{
    ++g_markerCalls[kAvx2];
}
// Must stay in the order of Level, because LevelOf turns the index of a match straight into a
// level.
const RuxVideoKernel kMarkers[kLevels] = {PlainMarker, SseMarker, Sse2Marker, Ssse3Marker,
                                          Avx2Marker};

std::vector<RuxVideoKernelRow> MarkerRegistry()
{
    // Each row has a plain marker and null wherever the sets list no form. Slot 2 gets plain, SSE2
    // and SSSE3; slot 28 plain and SSE; slot 59 plain, SSE2 and AVX2; slot 3 plain alone.
    std::vector<RuxVideoKernelRow> registry;
    const std::set<uint32_t> sse2 = Sse2Slots();
    for (uint32_t s = 0; s < RUX_VIDEO_COMMON_KERNEL_SLOTS; ++s)
        registry.push_back({s, "", PlainMarker, kSseSlots.count(s) ? SseMarker : nullptr,
                            sse2.count(s) ? Sse2Marker : nullptr,
                            kSsse3Slots.count(s) ? Ssse3Marker : nullptr,
                            kAvx2Slots.count(s) ? Avx2Marker : nullptr});
    return registry;
}

Level LevelOf(RuxVideoKernel kernel)
{
    for (int level = 0; level < kLevels; ++level)
        if (kernel == kMarkers[level])
            return static_cast<Level>(level);
    // The failure is recorded without stopping the test, so the caller still receives kLevels and
    // must check it before using it as an index.
    ADD_FAILURE() << "slot holds no marker";
    return kLevels;
}

Level Expected(uint32_t slot, uint32_t features)
{
    // A restatement of the selection rule to test against: later checks overwrite earlier ones, so
    // the strongest form that is both enabled and present wins. With all features, slot 59 ends at
    // AVX2 and slot 28 at SSE; without AVX2, slot 59 falls back to SSE2.
    Level level = kPlain;
    if ((features & RUX_VIDEO_CPU_SSE) && kSseSlots.count(slot))
        level = kSse;
    if ((features & RUX_VIDEO_CPU_SSE2) && Sse2Slots().count(slot))
        level = kSse2;
    if ((features & RUX_VIDEO_CPU_SSSE3) && kSsse3Slots.count(slot))
        level = kSsse3;
    if ((features & RUX_VIDEO_CPU_AVX2) && kAvx2Slots.count(slot))
        level = kAvx2;
    return level;
}

TEST(RuxVideoCommonSelection, MarkerRegistryFollowsTheProcessorLevels)
{
    const std::vector<RuxVideoKernelRow> registry = MarkerRegistry();
    struct Case
    {
        // The counts are of final choices, so a stronger level takes slots away from SSE2: 61 at
        // first, 57 once the four SSSE3 slots move up, 56 once slot 59 moves to AVX2. The 15 SSE
        // slots never move.
        uint32_t features;
        size_t sse, sse2, ssse3, avx2;  // slots expected at each level
    } cases[] = {
        {0, 0, 0, 0, 0},
        {RUX_VIDEO_CPU_SSE, 15, 0, 0, 0},
        {RUX_VIDEO_CPU_SSE | RUX_VIDEO_CPU_SSE2, 15, 61, 0, 0},
        {RUX_VIDEO_CPU_SSE | RUX_VIDEO_CPU_SSE2 | RUX_VIDEO_CPU_SSSE3, 15, 57, 4, 0},
        {kAllLevels, 15, 56, 4, 1},
    };
    for (const Case& c : cases)
    {
        // Starts out all null, so a slot that selection failed to write would be reported by
        // LevelOf.
        std::array<RuxVideoKernel, RUX_VIDEO_COMMON_KERNEL_SLOTS> table{};
        RuxVideoCommonSelect(registry.data(), c.features, table.data());
        size_t counts[kLevels] = {};
        for (uint32_t s = 0; s < RUX_VIDEO_COMMON_KERNEL_SLOTS; ++s)
        {
            const Level level = LevelOf(table[s]);
            EXPECT_EQ(level, Expected(s, c.features)) << "slot " << s << " features " << c.features;
            // Keeps the kLevels answer for an unknown pointer from indexing past the end of
            // counts.
            if (level < kLevels)
                ++counts[level];
        }
        EXPECT_EQ(counts[kSse], c.sse) << c.features;
        EXPECT_EQ(counts[kSse2], c.sse2) << c.features;
        EXPECT_EQ(counts[kSsse3], c.ssse3) << c.features;
        EXPECT_EQ(counts[kAvx2], c.avx2) << c.features;
    }
    // Slots 3 and 4 have no processor form at any level.
    std::array<RuxVideoKernel, RUX_VIDEO_COMMON_KERNEL_SLOTS> all{};
    RuxVideoCommonSelect(registry.data(), kAllLevels, all.data());
    EXPECT_EQ(all[3], PlainMarker);
    EXPECT_EQ(all[4], PlainMarker);
}

TEST(RuxVideoCommonSelection, AddingSsse3ChangesOnlyItsFourSlotsAndAvx2OnlyItsOwn)
{
    const std::vector<RuxVideoKernelRow> registry = MarkerRegistry();
    const struct
    {
        uint32_t without, with;
        const std::set<uint32_t>& changed;
    } steps[] = {
        {RUX_VIDEO_CPU_SSE | RUX_VIDEO_CPU_SSE2, 7, kSsse3Slots},
        {7, kAllLevels, kAvx2Slots},
    };
    for (const auto& step : steps)
    {
        // Both tables come from the same registry, so any slot that differs does so because of the
        // added feature bits alone.
        std::array<RuxVideoKernel, RUX_VIDEO_COMMON_KERNEL_SLOTS> without{}, with{};
        RuxVideoCommonSelect(registry.data(), step.without, without.data());
        RuxVideoCommonSelect(registry.data(), step.with, with.data());
        std::set<uint32_t> changed;
        for (uint32_t s = 0; s < RUX_VIDEO_COMMON_KERNEL_SLOTS; ++s)
            if (without[s] != with[s])
                changed.insert(s);
        EXPECT_EQ(changed, step.changed) << step.with;
    }
}

TEST(RuxVideoCommonSelection, NullEntryKeepsTheEarlierForm)
{
    std::vector<RuxVideoKernelRow> registry(RUX_VIDEO_COMMON_KERNEL_SLOTS);
    for (uint32_t s = 0; s < RUX_VIDEO_COMMON_KERNEL_SLOTS; ++s)
        registry[s] = {s, "", nullptr, nullptr, nullptr, nullptr};
    registry[10].sse2 = Sse2Marker;
    registry[11].avx2 = Avx2Marker;
    std::array<RuxVideoKernel, RUX_VIDEO_COMMON_KERNEL_SLOTS> table;
    // The prefilled marker plays the earlier form. Since nearly all entries are null, even the
    // plain ones, selection must leave those slots as they were instead of storing null; only
    // slots 10 and 11 may change.
    table.fill(SseMarker);
    RuxVideoCommonSelect(registry.data(), kAllLevels, table.data());
    for (uint32_t s = 0; s < RUX_VIDEO_COMMON_KERNEL_SLOTS; ++s)
        EXPECT_EQ(table[s], s == 10 ? Sse2Marker : s == 11 ? Avx2Marker : SseMarker) << s;
}

TEST(RuxVideoCommonSelection, RealRegistryKeepsEarlierFormsAndPlainFormsForNone)
{
    const RuxVideoKernelRow* registry = RuxVideoCommonGetRegistry();
    const uint32_t cpu = RuxVideoCommonGetCpuFeaturesForTest();
    // This rewrites the live table, not a local one. The selection with kAllLevels further down
    // puts the full choice back, which SelectionFromAStaticConstructorIsKept needs if it runs
    // later in the same process.
    RuxVideoCommonSelectForTest(0);
    for (uint32_t s = 0; s < RUX_VIDEO_COMMON_KERNEL_SLOTS; ++s)
        EXPECT_EQ(RuxVideoCommonGetSlotForTest(s), registry[s].plain) << s;
    const uint32_t used = RuxVideoCommonSelectForTest(kAllLevels);
    // All levels were asked for, but the answer must be what this processor supports; the
    // expectations below therefore use the returned mask and not the requested one.
    EXPECT_EQ(used, cpu);
    for (uint32_t s = 0; s < RUX_VIDEO_COMMON_KERNEL_SLOTS; ++s)
    {
        const RuxVideoKernelRow& row = registry[s];
        RuxVideoKernel expected = row.plain;
        if ((used & RUX_VIDEO_CPU_SSE) && row.sse)
            expected = row.sse;
        if ((used & RUX_VIDEO_CPU_SSE2) && row.sse2)
            expected = row.sse2;
        if ((used & RUX_VIDEO_CPU_SSSE3) && row.ssse3)
            expected = row.ssse3;
        if ((used & RUX_VIDEO_CPU_AVX2) && row.avx2)
            expected = row.avx2;
        EXPECT_EQ(RuxVideoCommonGetSlotForTest(s), expected) << s;
    }
    if ((used & RUX_VIDEO_CPU_SSE) && (used & RUX_VIDEO_CPU_SSE2))
    {
        // Slot 28 has no SSE2 form: it keeps the SSE one.
        EXPECT_EQ(RuxVideoCommonGetSlotForTest(28), registry[28].sse);
        // Slot 32 is in none of the SSE, SSSE3 and AVX2 sets, so SSE2 is its final form whatever
        // else the processor offers.
        EXPECT_EQ(RuxVideoCommonGetSlotForTest(32), registry[32].sse2);
    }
}

TEST(RuxVideoCommonRegistry, RowsAreInSlotOrderAndOnlySpecifiedFormsExist)
{
    const RuxVideoKernelRow* registry = RuxVideoCommonGetRegistry();
    const std::set<uint32_t> sse2 = Sse2Slots();
    for (uint32_t s = 0; s < RUX_VIDEO_COMMON_KERNEL_SLOTS; ++s)
    {
        // The other tests look rows up as registry[s], which is right only while row s describes
        // slot s.
        EXPECT_EQ(registry[s].slot, s);
        // These checks run one way: a form that is present must be listed. A listed form that is
        // absent passes here and is caught by NoSpecifiedFormIsMissing.
        EXPECT_TRUE(registry[s].sse == nullptr || kSseSlots.count(s)) << s;
        EXPECT_TRUE(registry[s].sse2 == nullptr || sse2.count(s)) << s;
        EXPECT_TRUE(registry[s].ssse3 == nullptr || kSsse3Slots.count(s)) << s;
        EXPECT_TRUE(registry[s].avx2 == nullptr || kAvx2Slots.count(s)) << s;
    }
}

// Every form the kernel table specifies is written: no slot's level is left null.
TEST(RuxVideoCommonRegistry, NoSpecifiedFormIsMissing)
{
    const RuxVideoKernelRow* registry = RuxVideoCommonGetRegistry();
    const std::set<uint32_t> sse2 = Sse2Slots();
    // Gathering the slots in sets lets one failure print all the missing slots of a level, where a
    // check per slot would scatter them.
    std::set<uint32_t> nullPlain, nullSse, nullSse2, nullSsse3, nullAvx2;
    for (uint32_t s = 0; s < RUX_VIDEO_COMMON_KERNEL_SLOTS; ++s)
    {
        if (!registry[s].plain)
            nullPlain.insert(s);
        if (kSseSlots.count(s) && !registry[s].sse)
            nullSse.insert(s);
        if (sse2.count(s) && !registry[s].sse2)
            nullSse2.insert(s);
        if (kSsse3Slots.count(s) && !registry[s].ssse3)
            nullSsse3.insert(s);
        if (kAvx2Slots.count(s) && !registry[s].avx2)
            nullAvx2.insert(s);
    }
    EXPECT_EQ(nullPlain, std::set<uint32_t>{});
    EXPECT_EQ(nullSse, std::set<uint32_t>{});
    EXPECT_EQ(nullSse2, std::set<uint32_t>{});
    EXPECT_EQ(nullSsse3, std::set<uint32_t>{});
    EXPECT_EQ(nullAvx2, std::set<uint32_t>{});
}

// A program may switch the module on from a static constructor of its own (a benchmark registering
// its cases does): the table's start-up must not then put the portable forms back over the chosen
// ones. This object file's constructors run before those of the library it is linked with.
const uint32_t g_selectedBeforeMain = RuxVideoCommonSelectForTest(kAllLevels);

TEST(RuxVideoCommonStartUp, SelectionFromAStaticConstructorIsKept)
{
    const RuxVideoKernelRow* registry = RuxVideoCommonGetRegistry();
    // The value was returned before main ran, so this also shows that processor detection already
    // worked at that time.
    ASSERT_EQ(g_selectedBeforeMain, RuxVideoCommonGetCpuFeaturesForTest());
    // The expected table is computed separately from the real registry, then compared with the
    // live one.
    std::vector<RuxVideoKernel> expected(RUX_VIDEO_COMMON_KERNEL_SLOTS);
    RuxVideoCommonSelect(registry, g_selectedBeforeMain, expected.data());
    for (uint32_t s = 0; s < RUX_VIDEO_COMMON_KERNEL_SLOTS; ++s)
        EXPECT_EQ(RuxVideoCommonGetSlotForTest(s), expected[s]) << s;
    // Slot 59 has both an SSE2 and an AVX2 form, so its content shows a lost selection on either
    // kind of processor; with neither feature there is nothing more to tell apart.
    if (g_selectedBeforeMain & RUX_VIDEO_CPU_AVX2)
    {
        EXPECT_EQ(RuxVideoCommonGetSlotForTest(59), registry[59].avx2);
    }
    else if (g_selectedBeforeMain & RUX_VIDEO_CPU_SSE2)
    {
        EXPECT_EQ(RuxVideoCommonGetSlotForTest(59), registry[59].sse2);
    }
}

TEST(RuxVideoCommonStartUp, InitialisesOnceAndNeverRegistersAgain)
{
    // The module's own entry comes last, after the utilities, log and operating system layers. It
    // has no uninitialize function, in line with the identifiers and kernel choice that must
    // outlive an uninitialise below.
    size_t count = 0;
    const RuxInitTable* table = RuxVideoCommonGetInitTableForTest(&count);
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(table[0].initialize, RuxUtilsInitialize);
    EXPECT_EQ(table[0].uninitialize, RuxUtilsUninitialize);
    EXPECT_EQ(table[1].initialize, RuxLogInitialize);
    EXPECT_EQ(table[1].uninitialize, RuxLogUninitialize);
    EXPECT_EQ(table[2].initialize, RuxOsInitialize);
    EXPECT_EQ(table[2].uninitialize, RuxOsUninitialize);
    EXPECT_EQ(table[3].initialize, RuxVideoCommonInitialize);
    EXPECT_EQ(table[3].uninitialize, nullptr);

    // Registration happens once per process: only a test that runs first in its process (as
    // under ctest) sees it.
    const bool firstInProcess = g_ruxVideoCommonLogCategory == -1;
    ASSERT_TRUE(RuxVideoCommonModuleInitialize());
    const RuxLogCategory common = g_ruxVideoCommonLogCategory;
    const RuxLogCategory buffer = g_ruxVideoBufferLogCategory;
    ASSERT_NE(common, -1);
    ASSERT_NE(buffer, -1);
    if (firstInProcess)
    {
        EXPECT_STREQ(RuxLogGetCategoryName(common), "RuxVideoCommon");
        EXPECT_STREQ(RuxLogGetCategoryDescription(common), "VideoCommon related log");
        EXPECT_STREQ(RuxLogGetCategoryName(buffer), "RuxVideoBuffer");
        EXPECT_STREQ(RuxLogGetCategoryDescription(buffer), "Video Buffer logging");
    }
    // A snapshot of the live table, against which the second and third initialisations are
    // compared.
    std::vector<RuxVideoKernel> first;
    for (uint32_t s = 0; s < RUX_VIDEO_COMMON_KERNEL_SLOTS; ++s)
        first.push_back(RuxVideoCommonGetSlotForTest(s));

    ASSERT_TRUE(RuxVideoCommonModuleInitialize());
    EXPECT_EQ(g_ruxVideoCommonLogCategory, common);
    EXPECT_EQ(g_ruxVideoBufferLogCategory, buffer);
    for (uint32_t s = 0; s < RUX_VIDEO_COMMON_KERNEL_SLOTS; ++s)
        EXPECT_EQ(RuxVideoCommonGetSlotForTest(s), first[s]) << s;

    // One call for each of the two initialisations above; with a single call the next step would
    // not start from a module that is fully shut down.
    RuxVideoCommonModuleUninitialize();
    RuxVideoCommonModuleUninitialize();
    // A rebuilt log knows no video categories; the module keeps its identifiers and does not
    // register them again.
    ASSERT_TRUE(RuxVideoCommonModuleInitialize());
    EXPECT_EQ(g_ruxVideoCommonLogCategory, common);
    EXPECT_EQ(g_ruxVideoBufferLogCategory, buffer);
    const char* name = RuxLogGetCategoryName(common);
    // The kept identifier may now name nothing or some other category, so both are accepted. The
    // null test must come first, since a std::string cannot be built from a null pointer.
    EXPECT_TRUE(name == nullptr || std::string(name) != "RuxVideoCommon");
    for (uint32_t s = 0; s < RUX_VIDEO_COMMON_KERNEL_SLOTS; ++s)
        EXPECT_EQ(RuxVideoCommonGetSlotForTest(s), first[s]) << s;
    RuxVideoCommonModuleUninitialize();
}
}  // namespace
