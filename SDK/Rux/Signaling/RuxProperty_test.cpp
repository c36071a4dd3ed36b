#include "RuxProperty.h"

#include <gtest/gtest.h>

#include "RuxTestAllocator.h"

namespace
{
struct Pair
{
    const char* name;
    const char* value;
};

TEST(Property, EqualityIsByteForByteOnNameAndValue)
{
    const struct
    {
        Pair a, b;
        bool equal;
    } cases[] = {
        {{"", ""}, {"", ""}, true},           {{"app", "x"}, {"app", "x"}, true},
        {{"App", "x"}, {"app", "x"}, false},   // names differ in letter case
        {{"app", "x "}, {"app", "x"}, false},  // trailing blank in the value
        {{"app", "x"}, {"app", "y"}, false},
    };
    RuxTestAllocator heap;
    for (const auto& c : cases)
    {
        RuxProperty a, b, copy;
        ASSERT_NE(RuxPropertyConstructCStr(&a, c.a.name, c.a.value, heap.get()), nullptr);
        ASSERT_NE(RuxPropertyConstructCStr(&b, c.b.name, c.b.value, heap.get()), nullptr);
        ASSERT_NE(RuxPropertyConstructCopy(&copy, &a), nullptr);
        EXPECT_EQ(RuxPropertyEqual(&a, &b), c.equal) << c.a.name << "=" << c.a.value;
        EXPECT_TRUE(RuxPropertyEqual(&copy, &a));
        EXPECT_STREQ(RuxPropertyGetValueCStr(&copy), c.a.value);
        RuxPropertyDestruct(&copy);
        RuxPropertyDestruct(&b);
        RuxPropertyDestruct(&a);
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(Property, FailedConstructionLeavesNothingAllocated)
{
    RuxTestAllocator heap;
    RuxProperty p;
    heap.failOnce(2);  // the value
    EXPECT_EQ(RuxPropertyConstructCStr(&p, "name", "value", heap.get()), nullptr);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(heap.badFrees(), 0u);
}

TEST(Property, VectorKeepsPushOrderAndDuplicateNamesWhileDoublingCapacity)
{
    RuxTestAllocator heap;
    RuxVector_RuxProperty v;
    RuxVector_RuxPropertyConstructDefault(&v, heap.get());
    const char* names[] = {"a", "b", "a", "c", "d"};
    size_t capacities[5];
    for (size_t i = 0; i < 5; ++i)
    {
        RuxProperty p;
        ASSERT_NE(RuxPropertyConstructCStr(&p, names[i], std::to_string(i).c_str(), heap.get()),
                  nullptr);
        ASSERT_TRUE(RuxVector_RuxPropertyPushBack(&v, &p));
        capacities[i] = RuxVector_RuxPropertyCapacity(&v);
        RuxPropertyDestruct(&p);
    }
    EXPECT_EQ(capacities[0], 2u);
    EXPECT_EQ(capacities[2], 4u);
    EXPECT_EQ(capacities[4], 8u);
    for (size_t i = 0; i < 5; ++i)
    {
        EXPECT_TRUE(RuxPropertyNameEqualCStr(RuxVector_RuxPropertyAt(&v, i), names[i]));
        EXPECT_STREQ(RuxPropertyGetValueCStr(RuxVector_RuxPropertyAt(&v, i)),
                     std::to_string(i).c_str());
    }
    RuxVector_RuxPropertyDestruct(&v);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(PropertyDeathTest, MisuseIsReportedWithTheCheckedExpression)
{
    RuxProperty p{};
    EXPECT_DEATH(RuxPropertyConstructCStr(&p, nullptr, "v", RuxAllocatorGetDefault()),
                 "p && name && value.*RuxPropertyConstructCStr");
    EXPECT_DEATH(RuxPropertyLess(&p, &p), "RUX_FALSE");
}
}  // namespace
