// Participant-package sources to model sources and back.

#include "RuxPackageSourceConversion.h"

#include <gtest/gtest.h>

#include <string>

#include "RuxTestAllocator.h"
#include "RuxXmlTestSupport.h"

namespace
{
using rux::xmltest::Str;

// The tests take their memory from heap_; blocks still live or badly freed at TearDown fail the
// test, so refused conversions are checked for leftovers as well.
class RuxPackageSourceConversionTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(0u, heap_.liveBlocks());
        EXPECT_EQ(0u, heap_.badFrees());
    }
    RuxAllocator* a() { return heap_.get(); }
    RuxTestAllocator heap_;
};

TEST_F(RuxPackageSourceConversionTest, TypeTextsInAnyCase)
{
    struct Case
    {
        const char* type;
        bool converts;
        // Compared only when the conversion succeeds, so the 0 in the refused cases is a filler.
        RuxSourceType expected;
    } cases[] = {{"Audio", true, RUX_SOURCETYPE_AUDIO},
                 {"video", true, RUX_SOURCETYPE_VIDEO},
                 {"APPLICATION", true, RUX_SOURCETYPE_APPLICATION},
                 {"message", true, RUX_SOURCETYPE_MESSAGE},
                 {"screen", false, 0},
                 {"", false, 0}};
    for (const Case& c : cases)
    {
        RuxPartPkgSource package;
        // The package record takes a type text such as "screen" without complaint; it is the
        // conversion that refuses it.
        ASSERT_NE(nullptr, RuxPartPkgSourceConstructCStr(&package, 5, c.type, a()));
        RuxSource source;
        RuxSource* converted = RuxSourceConstructFromPartPkg(&source, &package, a());
        EXPECT_EQ(c.converts, converted != nullptr) << c.type;
        // After null the storage holds no source, so nothing is read from it or destructed.
        if (converted)
        {
            EXPECT_EQ(c.expected, RuxSourceGetType(&source)) << c.type;
            EXPECT_EQ(5u, RuxSourceGetId(&source));
            EXPECT_FALSE(RuxSourceIsEnabled(&source));
            EXPECT_FALSE(RuxSourceHasSecondaryId(&source));
            RuxSourceDestruct(&source);
        }
        RuxPartPkgSourceDestruct(&package);
    }
}

TEST_F(RuxPackageSourceConversionTest, EveryMemberBothWays)
{
    RuxSource model;
    ASSERT_NE(nullptr, RuxSourceConstruct(&model, RUX_SOURCETYPE_VIDEO, 3, a()));
    ASSERT_TRUE(RuxSourceSetNameCStr(&model, "Camera"));
    RuxSourceSetEnabled(&model, true);
    // The value 0 shows that presence counts, not the value: the attribute must still be written.
    RuxSourceSetSecondaryId(&model, 0);
    RuxProperty property;
    ASSERT_NE(nullptr, RuxPropertyConstructCStr(&property, "w", "1280", a()));
    ASSERT_TRUE(RuxSourceAddProperty(&model, &property));
    RuxPropertyDestruct(&property);

    RuxPartPkgSource package;
    ASSERT_NE(nullptr, RuxPartPkgSourceConstructFromSource(&package, &model, a()));
    RuxString out;
    RuxStringConstructDefault(&out, a());
    // The fifth argument chooses the short element names, here en, prop, nm and val.
    EXPECT_TRUE(RuxPartPkgSourceWrite(&package, "src", nullptr, nullptr, true, &out));
    EXPECT_EQ(R"(<src id="3" secondaryId="0" name="Camera" type="video"><en>true</en>)"
              R"(<prop><nm>w</nm><val>1280</val></prop></src>)",
              Str(&out));
    RuxStringDestruct(&out);

    RuxSource back;
    ASSERT_NE(nullptr, RuxSourceConstructFromPartPkg(&back, &package, a()));
    // The full round trip: type, id, name, enabled state, secondary id and property must come back
    // equal to the model.
    EXPECT_TRUE(RuxSourceEqual(&model, &back));
    RuxSourceDestruct(&back);
    RuxPartPkgSourceDestruct(&package);
    RuxSourceDestruct(&model);

    // A disabled source without a name: an empty name attribute, no enabled element, no label
    // whatever the model's label.
    ASSERT_NE(nullptr, RuxSourceConstruct(&model, RUX_SOURCETYPE_AUDIO, 4, a()));
    // The label is set only to show that it stays out of the text compared below.
    RuxString label;
    RuxStringConstructCStr(&label, "urn:label", a());
    ASSERT_TRUE(RuxSourceSetLabel(&model, &label));
    RuxStringDestruct(&label);
    ASSERT_NE(nullptr, RuxPartPkgSourceConstructFromSource(&package, &model, a()));
    RuxStringConstructDefault(&out, a());
    EXPECT_TRUE(RuxPartPkgSourceWrite(&package, "source", nullptr, nullptr, false, &out));
    EXPECT_EQ(R"(<source id="4" name="" type="audio"></source>)", Str(&out));
    RuxStringDestruct(&out);
    RuxPartPkgSourceDestruct(&package);
    RuxSourceDestruct(&model);
}

TEST_F(RuxPackageSourceConversionTest, AllocationFailureLeavesNothing)
{
    RuxPartPkgSource package;
    ASSERT_NE(nullptr, RuxPartPkgSourceConstructCStr(&package, 1, "audio", a()));
    RuxPartPkgSourceSetNameCStr(&package, "Mic");
    RuxVector_RuxScelProperty properties;
    RuxVectorConstructDefault(&properties, a());
    RuxScelProperty property;
    ASSERT_NE(nullptr, RuxScelPropertyConstructCStr(&property, "n", "v", a()));
    ASSERT_TRUE(RuxVectorPushBack(&properties, &property));
    RuxScelPropertyDestruct(&property);
    RuxPartPkgSourceSetProperties(&package, &properties);
    RuxVectorDestruct(&properties);
    // The package's own blocks stay live throughout the loop, so each round is measured against
    // this count, not against 0.
    const size_t baseline = heap_.liveBlocks();
    bool converted = false;
    // Round k lets the k-th allocation of the conversion fail, so the allocations are hit in turn
    // until a round needs fewer than k and succeeds. The bound of 100 ends the loop if that does
    // not happen.
    for (long k = 1; !converted && k < 100; ++k)
    {
        heap_.failOnce(k);
        RuxSource source;
        converted = RuxSourceConstructFromPartPkg(&source, &package, a()) != nullptr;
        // Disarmed at once, so that a pending failure cannot hit a later allocation.
        heap_.failOnce(0);
        if (converted)
        {
            EXPECT_EQ("Mic", Str(RuxSourceGetName(&source)));
            EXPECT_EQ(1u, RuxVectorSize(&source.properties));
            RuxSourceDestruct(&source);
        }
        ASSERT_EQ(baseline, heap_.liveBlocks()) << "failing allocation " << k;
    }
    // Without this the test would pass if the loop merely ran out of rounds.
    EXPECT_TRUE(converted);
    RuxPartPkgSourceDestruct(&package);
}
}  // namespace
