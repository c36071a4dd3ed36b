/*
 * Exercises the handler registry, the id set and the single registration entry. Handlers write a
 * line to a shared log and return a fixed verdict, so a test can tell which handler ran, with what
 * arguments, and whether its answer came back through dispatch. Storage comes from a counting test
 * allocator, and the tests that use it end by checking that no block is left. Failure tests make
 * allocations fail and then check that the earlier registration still works.
 */
#include "RuxGenericData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuxSignalingTesting.h"

namespace
{
// Each handler records what reached it and answers its own verdict.
struct Handler
{
    const char* name;
    bool verdict;
    std::vector<std::string>* log;
};

bool Handle(const char* id, const void* data, uint32_t size, void* userData, void* context)
{
    auto* handler = static_cast<Handler*>(userData);
    // A line reads name:id:data:context, for instance "first:a:one:ctx". The block is read by its
    // size and needs no terminator, but the context must be a C string.
    handler->log->push_back(std::string(handler->name) + ":" + id + ":" +
                            std::string(static_cast<const char*>(data), size) + ":" +
                            static_cast<const char*>(context));
    return handler->verdict;
}

struct Registry
{
    RuxTestAllocator heap;
    RuxGenericDataMap map;
    std::vector<std::string> log;
    // The two handlers give opposite verdicts, so the result of a dispatch alone already shows
    // which of them ran.
    Handler first{"first", true, &log};
    Handler second{"second", false, &log};

    Registry() { EXPECT_NE(RuxGenericDataMapConstruct(&map, heap.get(), heap.get()), nullptr); }
    ~Registry()
    {
        // The map must give back its blocks before they are counted. The heap is a member, so it
        // outlives this body.
        RuxGenericDataMapDestruct(&map);
        EXPECT_EQ(heap.liveBlocks(), 0u);
    }
    bool Dispatch(const char* id, const char* data)
    {
        // The terminator is not part of the block, so "one" is sent with size 3.
        return RuxGenericDataMapDispatch(&map, id, data, strlen(data), const_cast<char*>("ctx"));
    }
};

TEST(GenericDataMap, RegisteringTwiceKeepsTheFirstHandlerUntilReplaced)
{
    Registry r;
    EXPECT_EQ(RuxGenericDataMapRegister(&r.map, "a", &Handle, &r.first), 0);
    // The result 1 reports the duplicate, and the next dispatch must still reach the first
    // handler.
    EXPECT_EQ(RuxGenericDataMapRegister(&r.map, "a", &Handle, &r.second), 1);
    EXPECT_TRUE(r.Dispatch("a", "one"));
    EXPECT_EQ(RuxGenericDataMapReplace(&r.map, "a", &Handle, &r.second), 0);
    EXPECT_FALSE(r.Dispatch("a", "two"));  // the second handler's verdict
    EXPECT_EQ(r.log, (std::vector<std::string>{"first:a:one:ctx", "second:a:two:ctx"}));
}

TEST(GenericDataMap, DispatchAnswersByRegistration)
{
    Registry r;
    ASSERT_EQ(RuxGenericDataMapRegister(&r.map, "Msg", &Handle, &r.first), 0);
    ASSERT_EQ(RuxGenericDataMapRegister(&r.map, "silent", nullptr, nullptr), 0);
    EXPECT_TRUE(r.Dispatch("silent", "x"));    // registered without a callback
    EXPECT_FALSE(r.Dispatch("unknown", "x"));  // not registered: nothing called
    EXPECT_FALSE(r.Dispatch("msg", "x"));      // ids are case-sensitive
    // "msg" becomes an entry beside "Msg" rather than a duplicate. The true result below can only
    // be the first handler's verdict, as the second answers false.
    EXPECT_EQ(RuxGenericDataMapRegister(&r.map, "msg", &Handle, &r.second), 0);
    EXPECT_TRUE(r.Dispatch("Msg", "y"));
    EXPECT_EQ(r.log, (std::vector<std::string>{"first:Msg:y:ctx"}));
}

TEST(GenericDataMap, RegisteredIdsAreAppended)
{
    Registry r;
    RuxStringVector ids;
    RuxStringVectorConstruct(&ids, r.heap.get());
    EXPECT_TRUE(RuxGenericDataMapGetRegisteredIds(&r.map, &ids));
    EXPECT_EQ(RuxStringVectorSize(&ids), 0u);
    // An element placed beforehand shows that the ids are appended: it stays at index 0, and the
    // size becomes 1 + 2 = 3. The positions of "a" and "b" are not checked, because they follow
    // the map's order.
    RuxStringVectorAddCStr(&ids, "kept", false);
    ASSERT_EQ(RuxGenericDataMapRegister(&r.map, "a", &Handle, &r.first), 0);
    ASSERT_EQ(RuxGenericDataMapRegister(&r.map, "b", &Handle, &r.first), 0);
    EXPECT_TRUE(RuxGenericDataMapGetRegisteredIds(&r.map, &ids));
    ASSERT_EQ(RuxStringVectorSize(&ids), 3u);
    EXPECT_TRUE(RuxStringEqualCStr(RuxVector_RuxStringAt(&ids, 0), "kept"));
    EXPECT_TRUE(RuxStringVectorContainsCStr(&ids, "a"));
    EXPECT_TRUE(RuxStringVectorContainsCStr(&ids, "b"));
    // The vector draws on the registry's heap, so it must be gone before the registry's destructor
    // counts live blocks.
    RuxStringVectorDestruct(&ids);
}

TEST(GenericDataMap, UnregisteredIdsLeaveTheRegistryIntact)
{
    Registry r;
    ASSERT_EQ(RuxGenericDataMapRegister(&r.map, "a", &Handle, &r.first), 0);
    EXPECT_EQ(RuxGenericDataMapReplace(&r.map, "b", &Handle, &r.second), 2);
    EXPECT_EQ(RuxGenericDataMapUnregister(&r.map, "b"), 2);
    EXPECT_FALSE(r.Dispatch("b", "x"));
    EXPECT_TRUE(r.Dispatch("a", "x"));
    EXPECT_EQ(RuxGenericDataMapUnregister(&r.map, "a"), 0);
    EXPECT_FALSE(r.Dispatch("a", "x"));
    // Of the three dispatches only the one to "a" while it was registered reached a handler.
    EXPECT_EQ(r.log.size(), 1u);
}

TEST(GenericDataMap, FailuresUnderMemoryPressureChangeNothing)
{
    Registry r;
    ASSERT_EQ(RuxGenericDataMapRegister(&r.map, "a", &Handle, &r.first), 0);
    const int registerFailures = SweepAllocationFailures(
        r.heap,
        [&]
        {
            const int32_t result = RuxGenericDataMapRegister(&r.map, "b", &Handle, &r.second);
            // Each attempt answers false after a failure and true once the registration succeeds.
            // The lookup after a failure needs no memory, so it can run at that point.
            if (result == 2)
            {
                EXPECT_FALSE(r.Dispatch("b", "x"));
                return false;
            }
            EXPECT_EQ(result, 0);
            return true;
        });
    // Registering copies the id for the key and again for the entry, so at least two separate
    // failures are expected.
    EXPECT_GE(registerFailures, 2);
    // A replacement that cannot be built leaves the old handler in place.
    const int replaceFailures = SweepAllocationFailures(
        r.heap,
        [&]
        {
            if (RuxGenericDataMapReplace(&r.map, "a", &Handle, &r.second) == 2)
            {
                // True is the first handler's verdict, which proves that the failed replacement
                // left it in place.
                EXPECT_TRUE(r.Dispatch("a", "old"));
                return false;
            }
            return true;
        });
    EXPECT_GE(replaceFailures, 1);
    // False is now the second handler's verdict, since "a" is still registered.
    EXPECT_FALSE(r.Dispatch("a", "new"));
}

TEST(GenericDataIdSet, AddReportsPresenceAndRemoveForgets)
{
    RuxTestAllocator heap;
    RuxGenericDataIdSet set;
    ASSERT_NE(RuxGenericDataIdSetConstruct(&set, heap.get(), heap.get()), nullptr);
    EXPECT_FALSE(RuxGenericDataIdSetContains(&set, "conf.data"));
    EXPECT_EQ(RuxGenericDataIdSetAdd(&set, "conf.data"), 0);
    EXPECT_EQ(RuxGenericDataIdSetAdd(&set, "conf.data"), 1);
    EXPECT_TRUE(RuxGenericDataIdSetContains(&set, "conf.data"));
    EXPECT_FALSE(RuxGenericDataIdSetContains(&set, "Conf.data"));
    // Replacing a present id reports 0 and keeps it, while an absent id gives 2 and is not added.
    EXPECT_EQ(RuxGenericDataIdSetReplace(&set, "conf.data"), 0);
    EXPECT_TRUE(RuxGenericDataIdSetContains(&set, "conf.data"));
    EXPECT_EQ(RuxGenericDataIdSetReplace(&set, "other"), 2);
    EXPECT_EQ(RuxGenericDataIdSetRemove(&set, "other"), 2);
    EXPECT_EQ(RuxGenericDataIdSetRemove(&set, "conf.data"), 0);
    EXPECT_FALSE(RuxGenericDataIdSetContains(&set, "conf.data"));
    RuxGenericDataIdSetDestruct(&set);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(GenericData, EntriesAreEqualOnlyWithTheSameIdCallbackAndUserData)
{
    RuxTestAllocator heap;
    int one = 1, two = 2;
    RuxGenericData a, b, c;
    ASSERT_NE(RuxGenericDataConstruct(&a, "id", &Handle, &one, heap.get()), nullptr);
    // Only the user data differs between a and b, so their inequality must come from that pointer.
    ASSERT_NE(RuxGenericDataConstruct(&b, "id", &Handle, &two, heap.get()), nullptr);
    ASSERT_NE(RuxGenericDataConstructCopy(&c, &a), nullptr);
    EXPECT_FALSE(RuxGenericDataEqual(&a, &b));
    EXPECT_TRUE(RuxGenericDataEqual(&a, &c));
    EXPECT_FALSE(RuxGenericDataLess(&a, &b));
    EXPECT_FALSE(RuxGenericDataLess(&b, &a));
    // By now c owns a copy of the id, which the assignment has to replace without leaking; the
    // final block count checks this.
    ASSERT_NE(RuxGenericDataAssign(&c, &b), nullptr);
    EXPECT_TRUE(RuxGenericDataEqual(&c, &b));
    RuxGenericDataDestruct(&c);
    RuxGenericDataDestruct(&b);
    RuxGenericDataDestruct(&a);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(GenericDataDeathTest, MisuseIsReportedWithTheCheckedExpression)
{
    // A zeroed entry is enough, because the null second argument trips the assertion before any
    // field is read.
    RuxGenericData entry{};
    EXPECT_DEATH(RuxGenericDataConstructCopy(&entry, nullptr), "to && from");
    EXPECT_DEATH(RuxGenericDataEqual(&entry, nullptr), "first && second");
    EXPECT_DEATH(RuxGenericDataMapGetRegisteredIds(nullptr, nullptr), "map && genericDataIds");
}
}  // namespace
