/*
 * Checks equality, vector storage and the missing order of generation parameters. Make builds each
 * sample in place, in the way the type expects of its producers, and the tests vary one field at a
 * time so that a failed comparison points at that field.
 */
#include "RuxGenerationParameters.h"

#include <gtest/gtest.h>

namespace
{
RuxGenerationParameters Make(uint32_t id, bool on, uint32_t width)
{
    RuxGenerationParameters p;
    RuxShowParametersConstruct(&p.showParameters, nullptr);
    // The height follows as 16:9 in whole numbers: 640 gives 360 and 320 gives 180. A width of 0
    // skips the call and leaves the show parameters empty.
    if (width)
        RuxShowParametersSetWindowSize(&p.showParameters, width, width * 9 / 16);
    p.id = id;
    p.on = on;
    p.allocator = RuxAllocatorGetDefault();
    return p;
}

TEST(GenerationParameters, EqualityTakesIdOnFlagAndShowParameters)
{
    const RuxGenerationParameters base = Make(3, true, 640);
    const struct
    {
        const char* what;
        RuxGenerationParameters other;
        bool equal;
    } cases[] = {
        {"same", Make(3, true, 640), true},         {"on flag differs", Make(3, false, 640), false},
        {"id differs", Make(4, true, 640), false},  {"window differs", Make(3, true, 320), false},
        {"no parameters", Make(3, true, 0), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RuxGenerationParametersEqual(&base, &c.other), c.equal) << c.what;
}

TEST(GenerationParameters, VectorCopiesAndComparesWithoutAnOrder)
{
    RuxVector_RuxGenerationParameters v, copy;
    RuxVector_RuxGenerationParametersConstructDefault(&v, RuxAllocatorGetDefault());
    for (uint32_t id = 0; id < 3; ++id)
    {
        // The elements are ids 0, 1 and 2 with widths 160, 320 and 480. Only id 1 is off, which is
        // the one inspected below.
        const RuxGenerationParameters p = Make(id, id != 1, 160 * (id + 1));
        ASSERT_TRUE(RuxVector_RuxGenerationParametersPushBack(&v, &p));
    }
    ASSERT_NE(RuxVector_RuxGenerationParametersConstructCopy(&copy, &v), nullptr);
    EXPECT_TRUE(RuxVector_RuxGenerationParametersEqual(&copy, &v));
    RuxGenerationParameters* second = RuxVector_RuxGenerationParametersAt(&copy, 1);
    EXPECT_FALSE(RuxGenerationParametersGetOn(second));
    // Turning the flag on in the copy alone must break equality, which also shows that the vectors
    // do not share elements.
    RuxGenerationParametersSetOn(second, true);
    EXPECT_FALSE(RuxVector_RuxGenerationParametersEqual(&copy, &v));
    const RuxShowParameters none = Make(0, false, 0).showParameters;
    ASSERT_TRUE(RuxGenerationParametersSetShowParameters(second, &none));
    EXPECT_TRUE(RuxShowParametersIsEmpty(RuxGenerationParametersGetShowParameters(second)));
    RuxVector_RuxGenerationParametersDestruct(&copy);
    RuxVector_RuxGenerationParametersDestruct(&v);
}

TEST(GenerationParametersDeathTest, ParametersHaveNoOrder)
{
    const RuxGenerationParameters p = Make(1, true, 0);
    // The pattern needs the failed expression first and the name of the inline header after it.
    EXPECT_DEATH(RuxGenerationParametersLess(&p, &p), "RUX_FALSE.*RuxGenerationParametersInline");
}
}  // namespace
