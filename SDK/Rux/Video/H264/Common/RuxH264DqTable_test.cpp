/*
 * Checks the DQ table through its public functions. The first test runs a list of cases, each
 * turning layer triples into a scalability record, building a table from it and comparing lists,
 * id counts and positions. The second covers a fresh table, arguments just outside the valid
 * ranges, a build that stops early and a copy.
 */
#include "RuxH264DqTable.h"

#include <gtest/gtest.h>

#include <vector>

#include "RuxTestAllocator.h"

namespace
{
// One layer's temporal, dependency and quality id, in that order.
struct Tdq
{
    uint8_t t, d, q;
};

// Reads through the getters, so it sees just the counted entries; a level out of range has count 0
// and gives an empty vector.
std::vector<int32_t> listOf(const RuxH264DqTable& table, int8_t t)
{
    std::vector<int32_t> out;
    for (int8_t k = 0; k < RuxH264DqTableGetNumDq(&table, t); ++k)
        out.push_back(RuxH264DqTableGetDq(&table, t, k));
    return out;
}

TEST(H264DqTable, BuildsOneSortedListPerTemporalLevel)
{
    struct Level
    {
        int8_t t;
        std::vector<int32_t> dqs;
        int32_t dependencyIds;
        int32_t qualityIds;
    };
    struct Case
    {
        const char* what;
        std::vector<Tdq> layers;
        std::vector<uint16_t> notPresent;  // layer ids
        int32_t levels;
        std::vector<Level> expected;
    };
    // In "quality ids 2 and 3" the quality count steps 1, 2, 3 although id 1 is absent. In
    // "temporal levels 0 and 2 only" level 1 was never filled and keeps the constructed list of DQ
    // 0. In the descending case 33 is 16 * 2 + 1, and the dependency count stays at 2 because ids
    // 1 and 0 no longer raise it.
    const std::vector<Case> cases = {
        {"two dependency ids at level 0",
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
         {},
         2,
         {{0, {0, 16}, 2, 1}, {1, {0}, 1, 1}}},
        {"quality ids 2 and 3", {{0, 0, 0}, {0, 0, 2}, {0, 0, 3}}, {}, 1, {{0, {0, 2, 3}, 1, 3}}},
        {"a layer named not present is left out", {{0, 0, 0}, {0, 1, 0}}, {1}, 1, {{0, {0}, 1, 1}}},
        {"temporal levels 0 and 2 only", {{0, 0, 0}, {2, 0, 0}}, {}, 2, {{1, {0}, 1, 1}}},
        {"a level without DQ 0", {{1, 1, 0}}, {}, 2, {{1, {0, 16}, 2, 1}}},
        {"layers in descending DQ order",
         {{0, 2, 1}, {0, 1, 0}, {0, 0, 0}},
         {},
         1,
         {{0, {0, 16, 33}, 2, 2}}},
    };
    for (const Case& c : cases)
    {
        // A fresh allocator per case ties any block still live at the end to that case.
        RuxTestAllocator heap;
        RuxH264ScalabilityInfo info;
        // Must end the test on failure, since the loop below dereferences info.layers.
        ASSERT_TRUE(RuxH264ScalabilityInfoConstruct(&info, static_cast<uint16_t>(c.layers.size()),
                                                    heap.get()));
        // layer_id is not set here; the not-present case expects id 1 to mean the second layer.
        for (size_t i = 0; i < c.layers.size(); ++i)
        {
            info.layers[i]->temporal_id = c.layers[i].t;
            info.layers[i]->dependency_id = c.layers[i].d;
            info.layers[i]->quality_id = c.layers[i].q;
        }
        RuxH264LayersNotPresent lnp;
        RuxH264LayersNotPresentConstruct(&lnp, static_cast<uint16_t>(c.notPresent.size()),
                                         c.notPresent.data());
        RuxH264DqTable table;
        RuxH264DqTableConstruct(&table);
        // Cases without absent layers pass null, which covers the optional argument as well.
        RuxH264DqTableBuild(&table, &info, c.notPresent.empty() ? nullptr : &lnp);
        EXPECT_EQ(RuxH264DqTableGetNumTemporalLevels(&table), c.levels) << c.what;
        for (const Level& l : c.expected)
        {
            EXPECT_EQ(listOf(table, l.t), l.dqs) << c.what << " level " << int(l.t);
            EXPECT_EQ(RuxH264DqLevelGetNumDependencyIds(&table.levels[l.t]), l.dependencyIds)
                << c.what;
            EXPECT_EQ(RuxH264DqLevelGetNumQualityIds(&table.levels[l.t]), l.qualityIds) << c.what;
            // The position of each DQ is the decoder's layer index.
            for (size_t k = 0; k < l.dqs.size(); ++k)
                EXPECT_EQ(RuxH264DqTableFindDq(&table, l.t, static_cast<uint8_t>(l.dqs[k])),
                          static_cast<int32_t>(k));
        }
        // The first level past the count reads as empty although the array has storage for it.
        EXPECT_EQ(RuxH264DqTableGetNumDq(&table, static_cast<int8_t>(c.levels)), 0) << c.what;
        // The record has to release its blocks before they are counted.
        RuxH264ScalabilityInfoDestruct(&info);
        EXPECT_EQ(heap.liveBlocks(), 0u);
    }
}

TEST(H264DqTable, NewTableAndOutOfRangeArguments)
{
    RuxH264DqTable table;
    ASSERT_EQ(RuxH264DqTableConstruct(&table), &table);
    EXPECT_EQ(RuxH264DqTableGetNumTemporalLevels(&table), 8);
    for (int8_t t = 0; t < 8; ++t)
    {
        EXPECT_EQ(listOf(table, t), std::vector<int32_t>{0});
        EXPECT_EQ(RuxH264DqLevelGetNumDependencyIds(&table.levels[t]), 1);
        EXPECT_EQ(RuxH264DqLevelGetNumQualityIds(&table.levels[t]), 1);
    }
    // Level 8 and position 1 are the first values past the end of a new table.
    EXPECT_EQ(RuxH264DqTableGetNumDq(&table, 8), 0);
    EXPECT_EQ(RuxH264DqTableGetDq(&table, 0, 1), -1);
    EXPECT_EQ(RuxH264DqTableGetDq(&table, -1, 0), -1);
    EXPECT_EQ(RuxH264DqTableFindDq(&table, 0, 16), -1);
    EXPECT_EQ(RuxH264DqTableFindDq(&table, 9, 0), -1);
    EXPECT_EQ(RuxH264DqTableGetNumTemporalLevels(nullptr), 0);
    EXPECT_EQ(RuxH264DqTableConstruct(nullptr), nullptr);

    // A build stops at a layer whose identifiers leave the table, keeping what it had.
    RuxTestAllocator heap;
    RuxH264ScalabilityInfo info;
    ASSERT_TRUE(RuxH264ScalabilityInfoConstruct(&info, 2, heap.get()));
    // 8 equals RUX_H264_MAX_TEMPORAL_LYRS, the lowest temporal id that stops a build.
    info.layers[1]->temporal_id = 8;
    RuxH264DqTableBuild(&table, &info, nullptr);
    // 1 instead of the earlier 8 shows that the build reset the table before it stopped.
    EXPECT_EQ(RuxH264DqTableGetNumTemporalLevels(&table), 1);
    RuxH264DqTable copy;
    // The target needs no construction first, because the assignment overwrites all of it.
    RuxH264DqTableAssign(&copy, &table);
    EXPECT_EQ(RuxH264DqTableGetNumTemporalLevels(&copy), 1);
    RuxH264ScalabilityInfoDestruct(&info);
}
}  // namespace
