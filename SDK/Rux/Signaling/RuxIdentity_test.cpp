#include "RuxIdentity.h"

#include <gtest/gtest.h>

#include "RuxTestAllocator.h"

namespace
{
TEST(Identity, OrderIsByNameThenVersion)
{
    const struct
    {
        const char *name1, *version1, *name2, *version2;
        bool less, equal;
    } cases[] = {
        {"a", "1", "a", "2", true, false},  {"a", "1", "b", "0", true, false},
        {"a", "1", "a", "1", false, true},  {"b", "0", "a", "9", false, false},
        {"a", "10", "a", "9", true, false},  // byte order, not numeric
    };
    RuxTestAllocator heap;
    for (const auto& c : cases)
    {
        RuxIdentity a, b;
        ASSERT_NE(RuxIdentityConstruct(&a, c.name1, c.version1, heap.get()), nullptr);
        ASSERT_NE(RuxIdentityConstruct(&b, c.name2, c.version2, heap.get()), nullptr);
        EXPECT_EQ(RuxIdentityLess(&a, &b), c.less) << c.name1 << c.version1;
        EXPECT_EQ(RuxIdentityEqual(&a, &b), c.equal) << c.name1 << c.version1;
        RuxIdentityDestruct(&b);
        RuxIdentityDestruct(&a);
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(Identity, ListAddsOnceAndRemovesTheFirstEqual)
{
    RuxTestAllocator heap;
    RuxVector_RuxIdentity list;
    RuxVector_RuxIdentityConstructDefault(&list, heap.get());
    RuxIdentity a, b;
    ASSERT_NE(RuxIdentityConstruct(&a, "client", "2.1", heap.get()), nullptr);
    ASSERT_NE(RuxIdentityConstruct(&b, "plugin", "1", heap.get()), nullptr);
    EXPECT_TRUE(RuxIdentityListAdd(&list, &a));
    EXPECT_TRUE(RuxIdentityListAdd(&list, &a));
    EXPECT_EQ(RuxVector_RuxIdentitySize(&list), 1u);
    EXPECT_TRUE(RuxIdentityListRemove(&list, &b));  // absent: nothing changes
    EXPECT_EQ(RuxVector_RuxIdentitySize(&list), 1u);
    // Two equal elements pushed directly: only the first goes.
    ASSERT_TRUE(RuxVector_RuxIdentityPushBack(&list, &b));
    ASSERT_TRUE(RuxVector_RuxIdentityPushBack(&list, &a));
    EXPECT_TRUE(RuxIdentityListRemove(&list, &a));
    ASSERT_EQ(RuxVector_RuxIdentitySize(&list), 2u);
    EXPECT_TRUE(RuxIdentityEqual(RuxVector_RuxIdentityAt(&list, 0), &b));
    EXPECT_TRUE(RuxIdentityEqual(RuxVector_RuxIdentityAt(&list, 1), &a));
    EXPECT_EQ(RuxIdentityGetVersionCStr(nullptr), nullptr);
    EXPECT_STREQ(RuxIdentitySetVersionCStr(&a, "2.2"), "2.2");
    RuxIdentityDestruct(&b);
    RuxIdentityDestruct(&a);
    RuxVector_RuxIdentityDestruct(&list);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(Identity, FailedConstructionLeavesNothingAllocated)
{
    RuxTestAllocator heap;
    RuxIdentity i;
    heap.failOnce(2);
    EXPECT_EQ(RuxIdentityConstruct(&i, "name", "version", heap.get()), nullptr);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}
}  // namespace
