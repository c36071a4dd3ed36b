/*
 * Drives the layout maker through its public functions with fixed tables of expected rectangles
 * and sizes, and with sweeps that check properties which must hold for whatever layout is picked.
 * A shared fixture builds one maker on an allocator that records each block. Setup therefore
 * constructs the allocator first, and teardown destructs the maker before it looks for blocks that
 * were not given back. The sweeps stop at four tiles, while the refusal tests use 0 and 33, the
 * counts just outside the supported range.
 */
#include "RuxLayoutMaker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

namespace
{
// Malloc-backed allocator that checks every block comes back with the size it was given.
struct CountingAllocator
{
    // Must stay the first member: the callbacks receive a pointer to this base and cast it back to
    // the whole struct, which needs both to share one address.
    RuxAllocator base;
    // Outstanding blocks with their requested sizes. A block leaves the map only when it is
    // returned with that same size.
    std::map<void*, size_t> live;
    bool sizeMismatch = false;
};

void* CountingAllocate(RuxAllocator* allocator, size_t size)
{
    auto* self = reinterpret_cast<CountingAllocator*>(allocator);
    void* block = std::malloc(size);
    self->live[block] = size;
    return block;
}

void CountingDeallocate(RuxAllocator* allocator, void* block, size_t size)
{
    auto* self = reinterpret_cast<CountingAllocator*>(allocator);
    auto it = self->live.find(block);
    // A block that is unknown, or known with another size, only sets the flag here, because a
    // callback has no result to report through. With a wrong size the entry also stays in the map,
    // so both checks in TearDown fail.
    if (it == self->live.end() || it->second != size)
        self->sizeMismatch = true;
    else
        self->live.erase(it);
    std::free(block);
}

class RuxLayoutMakerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The allocator comes first because the maker is given its address and uses it for the
        // interval lists it builds later.
        RuxAllocatorConstruct(&allocator.base, CountingAllocate, CountingDeallocate,
                              RUX_ALLOCATOR_NO_LIMIT, nullptr);
        // The application renderer's options: 16:9 tiles, squeeze 30 %, no stretch, all filters.
        RuxLayoutMakerConstruct(&maker, 16, 9, 30, 0, true, true, true, &allocator.base);
    }
    void TearDown() override
    {
        // Destruct has to run before the two checks, since the cached interval lists are still
        // live until then. Every test of this fixture thereby also checks for leaks.
        RuxLayoutMakerDestruct(&maker);
        EXPECT_TRUE(allocator.live.empty());
        EXPECT_FALSE(allocator.sizeMismatch);
    }

    CountingAllocator allocator;
    RuxLayoutMaker maker;
};

// One GetLayout call with the exact rectangles and group numbers it has to answer, in tile order.
struct Placement
{
    const char* name;
    uint32_t tiles;
    uint32_t preferred;
    int32_t width;
    int32_t height;
    std::vector<RuxRect> rects;
    std::vector<int32_t> groups;
};

TEST_F(RuxLayoutMakerTest, Placements)
{
    // The expected numbers follow from the narrowest tile, 70 % of 16:9, or 1120:900. In 720 x
    // 1280 a tile 720 wide can be at most 720 * 900 / 1120 = 578 high, and centring leaves (1280 -
    // 578) / 2 = 351 above it, so it spans 351 to 929. Two tiles of width 640 are 514 high in the
    // same way and start at (720 - 514) / 2 = 103. With one preferred tile of four, the big one is
    // 960 x 720 and the others 320 x 240, all 4:3 and so within the tolerance.
    const Placement rows[] = {
        {"one tile fills 16:9", 1, 0, 1280, 720, {{0, 0, 1280, 720}}, {0}},
        {"one tile within the squeeze tolerance", 1, 0, 1280, 1024, {{0, 0, 1280, 1024}}, {0}},
        {"one tile letterboxed in portrait", 1, 0, 720, 1280, {{0, 351, 720, 929}}, {0}},
        {"two tiles side by side",
         2,
         0,
         1280,
         720,
         {{0, 103, 640, 617}, {640, 103, 1280, 617}},
         {0, 0}},
        {"four tiles, one preferred",
         4,
         1,
         1280,
         720,
         {{0, 0, 960, 720}, {960, 0, 1280, 240}, {960, 240, 1280, 480}, {960, 480, 1280, 720}},
         {0, 1, 1, 1}},
        {"four tiles, all preferred",
         4,
         0,
         1280,
         720,
         {{0, 0, 640, 360}, {640, 0, 1280, 360}, {0, 360, 640, 720}, {640, 360, 1280, 720}},
         {0, 0, 0, 0}},
        {"preferred count above N means all",
         4,
         5,
         1280,
         720,
         {{0, 0, 640, 360}, {640, 0, 1280, 360}, {0, 360, 640, 720}, {640, 360, 1280, 720}},
         {0, 0, 0, 0}},
    };
    for (const Placement& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::vector<RuxRect> rects(row.tiles);
        // Filled with -1, which is no valid group number, so an entry that was never written shows
        // up in the comparison.
        std::vector<int32_t> groups(row.tiles, -1);
        ASSERT_TRUE(RuxLayoutMakerGetLayout(&maker, row.tiles, row.preferred, row.width, row.height,
                                            rects.data(), groups.data()));
        for (uint32_t i = 0; i < row.tiles; ++i)
        {
            EXPECT_TRUE(RuxRectEqual(&rects[i], &row.rects[i]))
                << "tile " << i << ": (" << rects[i].left << ", " << rects[i].top << ")-("
                << rects[i].right << ", " << rects[i].bottom << ")";
        }
        EXPECT_EQ(groups, row.groups);
    }
}

TEST_F(RuxLayoutMakerTest, NoLayoutLeavesOutputsUntouched)
{
    for (uint32_t tiles : {0u, 33u})
    {
        // Sized for the larger of the two counts. The full array is checked for 0 tiles as well,
        // so a stray write at any index is noticed.
        RuxRect rects[33];
        int32_t groups[33];
        for (int i = 0; i < 33; ++i)
        {
            RuxRectConstruct(&rects[i], 7, 7, 7, 7);
            groups[i] = 7;
        }
        EXPECT_FALSE(RuxLayoutMakerGetLayout(&maker, tiles, 0, 1280, 720, rects, groups));
        for (int i = 0; i < 33; ++i)
        {
            EXPECT_EQ(rects[i].left, 7);
            EXPECT_EQ(groups[i], 7);
        }
    }
}

// Whatever the area, the tiles lie inside it and do not overlap, group numbers start at 0 and rise
// by at most 1, and with the shape filter the preferred tiles are the largest (only a combination
// that no layout offers, such as two big tiles of three, gives no layout).
TEST_F(RuxLayoutMakerTest, TilesAreDisjointInsideTheAreaAndPreferredAreLargest)
{
    const int32_t areas[][2] = {{1280, 720}, {720, 1280}, {1000, 1000}, {3000, 400}, {333, 999}};
    for (bool filters : {true, false})
    {
        // A separate maker, because the filters vary here while the fixture's maker has them fixed
        // on. It shares the fixture's allocator and so must be destructed before TearDown counts
        // the live blocks.
        RuxLayoutMaker m;
        RuxLayoutMakerConstruct(&m, 16, 9, 30, 0, filters, filters, filters, &allocator.base);
        for (uint32_t n = 1; n <= 4; ++n)
        {
            for (uint32_t preferred = 0; preferred <= n; ++preferred)
            {
                for (const auto& area : areas)
                {
                    SCOPED_TRACE(::testing::Message()
                                 << "filters " << filters << " n " << n << " preferred "
                                 << preferred << " area " << area[0] << "x" << area[1]);
                    RuxRect r[4];
                    int32_t g[4];
                    if (!RuxLayoutMakerGetLayout(&m, n, preferred, area[0], area[1], r, g))
                    {
                        // Only the shape filter can rule out every layout, never for "all".
                        EXPECT_TRUE(filters && preferred != 0);
                        continue;
                    }
                    EXPECT_EQ(g[0], 0);
                    for (uint32_t i = 0; i < n; ++i)
                    {
                        EXPECT_GE(r[i].left, 0);
                        EXPECT_GE(r[i].top, 0);
                        EXPECT_LE(r[i].right, area[0]);
                        EXPECT_LE(r[i].bottom, area[1]);
                        EXPECT_GT(RuxRectGetWidth(&r[i]), 0);
                        if (i > 0)
                        {
                            EXPECT_TRUE(g[i] == g[i - 1] || g[i] == g[i - 1] + 1);
                        }
                        for (uint32_t j = 0; j < i; ++j)
                        {
                            RuxRect overlap;
                            RuxRectIntersect(&r[i], &r[j], &overlap);
                            // Tiles that merely share an edge have an overlap of zero width or
                            // height, so the product accepts neighbours and rejects a common area.
                            EXPECT_EQ(RuxRectGetWidth(&overlap) * RuxRectGetHeight(&overlap), 0)
                                << i << " overlaps " << j;
                        }
                    }
                    if (!filters)
                        continue;
                    // Index of the last preferred tile, where 0 means all: for n = 4, preferred =
                    // 0 gives 3 and preferred = 1 gives 0. Groups never fall, as checked above, so
                    // group 0 at this index implies group 0 for all the tiles before it.
                    const uint32_t a = preferred == 0 ? n - 1 : preferred - 1;
                    EXPECT_EQ(g[a], 0) << "preferred tiles form the first group";
                    // Equal tiles may differ by one pixel row or column from rounding.
                    const int32_t bigWidth = RuxRectGetWidth(&r[0]);
                    for (uint32_t i = 1; i < n; ++i)
                    {
                        const int32_t w = RuxRectGetWidth(&r[i]);
                        if (i <= a)
                        {
                            EXPECT_LE(std::abs(w - bigWidth), 1) << "preferred tile " << i;
                        }
                        else if (n > 2)
                        {
                            EXPECT_LT(w, bigWidth - 1) << "tile " << i;
                        }
                    }
                }
            }
        }
        RuxLayoutMakerDestruct(&m);
    }
}

// One AdjustSize call: the size passed in, its limits and keep flags, and the size wanted back.
struct Adjustment
{
    const char* name;
    int32_t width, height;
    int32_t minWidth, minHeight, maxWidth, maxHeight;
    bool keepWidth, keepHeight;
    int32_t wantWidth, wantHeight;
};

TEST_F(RuxLayoutMakerTest, AdjustSizeOneTile)
{
    // One tile: a single aspect range from 1120:900 (70 % of 16:9) to 1600:900.
    const Adjustment rows[] = {
        {"free: below the range snaps to the lower ray", 1000, 1000, 125, 0, 10000, 10000, false,
         false, 1097, 881},
        {"free: above the range snaps to the upper ray", 3000, 1000, 125, 0, 10000, 10000, false,
         false, 2707, 1523},
        {"free: inside stays", 1600, 1000, 125, 0, 10000, 10000, false, false, 1600, 1000},
        {"keep width, too narrow", 1000, 1000, 125, 0, 10000, 10000, true, false, 1000, 803},
        {"keep width, too wide", 2000, 500, 125, 0, 10000, 10000, true, false, 2000, 1125},
        {"keep width, height capped", 2000, 500, 125, 0, 10000, 1000, true, false, 1777, 1000},
        {"keep width wins over keep height", 2000, 500, 125, 0, 10000, 10000, true, true, 2000,
         1125},
        {"keep height, too narrow", 1000, 1000, 125, 0, 10000, 10000, false, true, 1245, 1000},
        {"keep height, width raised to the minimum", 100, 100, 200, 0, 10000, 10000, false, true,
         200, 113},
        {"keep height, width capped", 3000, 3000, 125, 0, 2000, 10000, false, true, 2000, 1607},
    };
    for (const Adjustment& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The call adjusts both values in place, so it works on copies and the row stays intact
        // for the comparison.
        int32_t w = row.width;
        int32_t h = row.height;
        RuxLayoutMakerAdjustSize(&maker, 1, 0, &w, &h, 1280, 720, row.minWidth, row.minHeight,
                                 row.maxWidth, row.maxHeight, row.keepWidth, row.keepHeight);
        EXPECT_EQ(w, row.wantWidth);
        EXPECT_EQ(h, row.wantHeight);
    }
}

TEST_F(RuxLayoutMakerTest, AdjustSizeWithoutLayoutsChangesNothing)
{
    for (uint32_t tiles : {0u, 33u})
    {
        int32_t w = 1000;
        int32_t h = 1000;
        RuxLayoutMakerAdjustSize(&maker, tiles, 0, &w, &h, 1280, 720, 125, 0, 10000, 10000, false,
                                 false);
        EXPECT_EQ(w, 1000);
        EXPECT_EQ(h, 1000);
    }
}

// A free-mode result must itself lie in an aspect range: adjusting it again changes nothing.
TEST_F(RuxLayoutMakerTest, AdjustedSizesAreFixedPoints)
{
    for (uint32_t n = 1; n <= 4; ++n)
    {
        for (uint32_t preferred = 0; preferred <= n; ++preferred)
        {
            RuxRect probe[4];
            // Combinations without a layout are skipped, since AdjustSize would leave their sizes
            // alone and the fill check below could not hold. The null argument also exercises the
            // optional groups output.
            if (!RuxLayoutMakerGetLayout(&maker, n, preferred, 1280, 720, probe, nullptr))
                continue;
            // Nine widths by seven heights, from very wide to very tall, so that sizes fall below,
            // between and above the aspect ranges.
            for (int32_t w = 200; w <= 3000; w += 350)
            {
                for (int32_t h = 200; h <= 3000; h += 450)
                {
                    int32_t aw = w;
                    int32_t ah = h;
                    // The reference size is 0 x 0 because only the modes that keep a dimension are
                    // described as using it.
                    RuxLayoutMakerAdjustSize(&maker, n, preferred, &aw, &ah, 0, 0, 125, 0, 10000,
                                             10000, false, false);
                    int32_t bw = aw;
                    int32_t bh = ah;
                    RuxLayoutMakerAdjustSize(&maker, n, preferred, &bw, &bh, 0, 0, 125, 0, 10000,
                                             10000, false, false);
                    EXPECT_EQ(bw, aw) << n << " " << preferred << " " << w << "x" << h;
                    EXPECT_EQ(bh, ah) << n << " " << preferred << " " << w << "x" << h;
                    // And a layout then fills it exactly.
                    RuxRect r[4];
                    ASSERT_TRUE(RuxLayoutMakerGetLayout(&maker, n, preferred, aw, ah, r, nullptr));
                    int32_t right = 0;
                    int32_t bottom = 0;
                    for (uint32_t i = 0; i < n; ++i)
                    {
                        right = std::max(right, r[i].right);
                        bottom = std::max(bottom, r[i].bottom);
                    }
                    EXPECT_TRUE(right == aw || bottom == ah) << aw << "x" << ah;
                }
            }
        }
    }
}
}  // namespace
