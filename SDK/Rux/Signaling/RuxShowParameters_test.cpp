/*
 * Checks the record of optional members and the size pair: merging, the split between value and
 * presence, the tie between each setter and its bit, and the order and extremes of sizes. The
 * tests build their own values and share no state, so they can run in any order. Records are
 * copied by plain assignment, which works because they hold only integers.
 */
#include "RuxShowParameters.h"

#include <gtest/gtest.h>

namespace
{
// A local record has indeterminate fields until it is constructed. The null allocator is fine
// because Construct ignores that argument.
RuxShowParameters Fresh()
{
    RuxShowParameters p;
    RuxShowParametersConstruct(&p, nullptr);
    return p;
}

TEST(ShowParameters, MergeTakesTheLargerWishMemberByMember)
{
    RuxShowParameters empty = Fresh();
    // Five of the ten members get a value, which leaves absent ones for a later merge to fill.
    RuxShowParameters full = Fresh();
    RuxShowParametersSetPreference(&full, 3);
    RuxShowParametersSetWindowSize(&full, 640, 480);
    RuxShowParametersSetFramesPerSec(&full, 15);
    RuxShowParametersSetBandwidth(&full, 500);
    RuxShowParametersSetTemporalSpatialTradeoff(&full, 2);

    // Merging an empty other changes nothing; merging into an empty target copies other.
    RuxShowParameters target = full;
    RuxShowParametersMerge(&target, &empty);
    EXPECT_TRUE(RuxShowParametersEqual(&target, &full));
    target = empty;
    RuxShowParametersMerge(&target, &full);
    EXPECT_TRUE(RuxShowParametersEqual(&target, &full));

    // Window dimensions are taken one by one.
    RuxShowParameters other = Fresh();
    // Narrower but taller than 640x480, so the width has to come from target and the height from
    // other.
    RuxShowParametersSetWindowSize(&other, 320, 720);
    target = full;
    RuxShowParametersMerge(&target, &other);
    EXPECT_EQ(RuxShowParametersGetWindowWidth(&target), 640u);
    EXPECT_EQ(RuxShowParametersGetWindowHeight(&target), 720u);

    // A member only other has arrives; one both have takes the larger value.
    other = Fresh();
    // Covers each outcome: 30 from other beats 15, 500 in target beats 100, and 7 arrives without
    // a rival.
    RuxShowParametersSetFramesPerSec(&other, 30);
    RuxShowParametersSetMinFramesPerSec(&other, 7);
    RuxShowParametersSetBandwidth(&other, 100);
    target = full;
    RuxShowParametersMerge(&target, &other);
    EXPECT_TRUE(RuxShowParametersHasMinFramesPerSec(&target));
    EXPECT_EQ(RuxShowParametersGetMinFramesPerSec(&target), 7u);
    EXPECT_EQ(RuxShowParametersGetFramesPerSec(&target), 30u);
    EXPECT_EQ(RuxShowParametersGetBandwidth(&target), 500u);
    // Compares the bits themselves, so a member marked present by mistake shows up, which the
    // value checks above would miss.
    EXPECT_EQ(target.presence, full.presence | other.presence);
}

TEST(ShowParameters, ClearedMemberKeepsItsValueButTakesNoPartInEquality)
{
    RuxShowParameters p = Fresh();
    const RuxShowParameters fresh = Fresh();
    RuxShowParametersSetFramesPerSec(&p, 30);
    EXPECT_FALSE(RuxShowParametersEqual(&p, &fresh));
    RuxShowParametersClearFramesPerSec(&p);
    EXPECT_EQ(RuxShowParametersGetFramesPerSec(&p), 30u);
    EXPECT_FALSE(RuxShowParametersHasFramesPerSec(&p));
    EXPECT_TRUE(RuxShowParametersIsEmpty(&p));
    // The leftover 30 stands against a 0 in fresh and must not count, since neither record has the
    // bit.
    EXPECT_TRUE(RuxShowParametersEqual(&p, &fresh));
}

// Runs ten setters against ten testers, 100 checks in which only the ten with i == j expect true.
// Two members sharing a bit, or a setter and tester that disagree on one, fail here.
TEST(ShowParameters, EachSetterMarksOnlyItsOwnMember)
{
    // Lambdas without captures convert to this pointer type, which gives setters of one and two
    // values the same shape.
    typedef void (*Setter)(RuxShowParameters*);
    typedef bool (*Has)(const RuxShowParameters*);
    const struct
    {
        Setter set;
        Has has;
    } members[] = {
        {[](RuxShowParameters* p) { RuxShowParametersSetPreference(p, 1); },
         RuxShowParametersHasPreference},
        {[](RuxShowParameters* p) { RuxShowParametersSetWindowSize(p, 1, 1); },
         RuxShowParametersHasWindowSize},
        {[](RuxShowParameters* p) { RuxShowParametersSetFramesPerSec(p, 1); },
         RuxShowParametersHasFramesPerSec},
        {[](RuxShowParameters* p) { RuxShowParametersSetPixelRate(p, 1); },
         RuxShowParametersHasPixelRate},
        {[](RuxShowParameters* p) { RuxShowParametersSetBandwidth(p, 1); },
         RuxShowParametersHasBandwidth},
        {[](RuxShowParameters* p) { RuxShowParametersSetMinWindowSize(p, 1, 1); },
         RuxShowParametersHasMinWindowSize},
        {[](RuxShowParameters* p) { RuxShowParametersSetMinFramesPerSec(p, 1); },
         RuxShowParametersHasMinFramesPerSec},
        {[](RuxShowParameters* p) { RuxShowParametersSetMinPixelRate(p, 1); },
         RuxShowParametersHasMinPixelRate},
        {[](RuxShowParameters* p) { RuxShowParametersSetMinBandwidth(p, 1); },
         RuxShowParametersHasMinBandwidth},
        {[](RuxShowParameters* p) { RuxShowParametersSetTemporalSpatialTradeoff(p, 1); },
         RuxShowParametersHasTemporalSpatialTradeoff},
    };
    for (size_t i = 0; i < std::size(members); ++i)
    {
        // A record shared between rows would keep the earlier bits and fail the checks where i and
        // j differ.
        RuxShowParameters p = Fresh();
        members[i].set(&p);
        for (size_t j = 0; j < std::size(members); ++j)
            EXPECT_EQ(members[j].has(&p), i == j) << "set " << i << ", tested " << j;
    }
}

TEST(Size, OrderIsByAreaAndExtremesAreTakenPerDimension)
{
    const struct
    {
        RuxSize a, b;
        // Expected answer for a less than b; the third row has false because both areas are
        // 230400.
        bool less;
        RuxSize max, min;
    } cases[] = {
        {{100, 100}, {50, 201}, true, {100, 201}, {50, 100}},  // 10000 < 10050
        {{0, 5}, {0, 7}, false, {0, 7}, {0, 5}},               // both areas 0
        {{640, 360}, {480, 480}, false, {640, 480}, {480, 360}},
        {{320, 240}, {320, 240}, false, {320, 240}, {320, 240}},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(RuxSizeLess(&c.a, &c.b), c.less) << c.a.width << "x" << c.a.height;
        // Max and Min write into their first argument, so each works on its own copy of a.
        RuxSize max = c.a, min = c.a;
        EXPECT_TRUE(RuxSizeEqual(RuxSizeMax(&max, &c.b), &c.max));
        EXPECT_TRUE(RuxSizeEqual(RuxSizeMin(&min, &c.b), &c.min));
    }
    RuxSize zero;
    RuxSizeConstruct(&zero, 0, 0, nullptr);
    EXPECT_TRUE(RuxSizeIsZero(&zero));
    // 0x1 still has area 0, so an IsZero that went by area would fail the next check.
    RuxSizeSetHeight(&zero, 1);
    EXPECT_FALSE(RuxSizeIsZero(&zero));
}
}  // namespace
