#include "RuxCapabilities.h"

#include <gtest/gtest.h>

#include "RuxSignalingTesting.h"

namespace
{
// Capabilities with one source, one connection with a key and a component, and one protocol name.
void MakeCapabilities(RuxCapabilities* c, uint32_t bandwidth, RuxAllocator* allocator)
{
    RuxVector_RuxSource sources;
    RuxVector_RuxSourceConstructDefault(&sources, allocator);
    RuxSource s;
    RuxSourceConstruct(&s, RUX_SOURCETYPE_VIDEO, 1, allocator);
    ASSERT_TRUE(RuxSourceSetNameCStr(&s, "camera"));
    ASSERT_TRUE(RuxVector_RuxSourcePushBack(&sources, &s));
    RuxSourceDestruct(&s);

    RuxVector_RuxConnection connections;
    RuxVector_RuxConnectionConstructDefault(&connections, allocator);
    RuxConnection con;
    RuxConnectionConstruct(&con, 3, RUX_SOURCETYPE_VIDEO, 2, allocator);
    ASSERT_TRUE(RuxConnectionSetPassword(&con, "ice-password"));
    RuxComponent component;
    RuxComponentConstruct(&component, RUX_COMPONENTTYPE_RTP, nullptr, allocator);
    ASSERT_TRUE(RuxComponentSetEncryptionCStr(&component, "AES", "CM", 128));
    ASSERT_TRUE(RuxConnectionAddComponent(&con, &component));
    RuxComponentDestruct(&component);
    RuxSrtpKeys keys;
    RuxSrtpKeysConstruct(&keys, allocator);
    RuxMasterKey k;
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_NE(RuxMasterKeyConstruct(&k, bytes, 14, bytes, 16, allocator), nullptr);
    ASSERT_TRUE(RuxSrtpKeysAddMasterKey(&keys, &k));
    RuxMasterKeyDestruct(&k);
    ASSERT_TRUE(RuxConnectionSetSrtpKeys(&con, &keys));
    RuxSrtpKeysDestruct(&keys);
    ASSERT_TRUE(RuxVector_RuxConnectionPushBack(&connections, &con));
    RuxConnectionDestruct(&con);

    ASSERT_NE(RuxCapabilitiesConstructWith(c, &sources, &connections, bandwidth, false, allocator),
              nullptr);
    RuxStringVector names;
    RuxStringVectorConstruct(&names, allocator);
    ASSERT_TRUE(RuxStringVectorAddCStr(&names, "CMCP", true));
    ASSERT_TRUE(RuxCapabilitiesSetStringList(c, &names));
    RuxStringVectorDestruct(&names);
    RuxVector_RuxConnectionDestruct(&connections);
    RuxVector_RuxSourceDestruct(&sources);
}

TEST(Capabilities, PresenceFollowsWhatWasGiven)
{
    RuxTestAllocator heap;
    RuxCapabilities c;
    ASSERT_NE(RuxCapabilitiesConstructWith(&c, nullptr, nullptr, 0, false, heap.get()), nullptr);
    EXPECT_EQ(RuxCapabilitiesGetSources(&c), nullptr);
    EXPECT_EQ(RuxCapabilitiesGetConnections(&c), nullptr);
    EXPECT_EQ(RuxCapabilitiesGetStringList(&c), nullptr);
    EXPECT_FALSE(RuxCapabilitiesGetShowByDefault(&c));
    RuxVector_RuxSource none;
    RuxVector_RuxSourceConstructDefault(&none, heap.get());
    ASSERT_TRUE(RuxCapabilitiesSetSources(&c, &none));
    EXPECT_EQ(RuxCapabilitiesGetSources(&c), nullptr);
    RuxCapabilitiesDestruct(&c);

    RuxCapabilities full;
    MakeCapabilities(&full, 512, heap.get());
    ASSERT_NE(RuxCapabilitiesGetSources(&full), nullptr);
    ASSERT_TRUE(RuxCapabilitiesSetSources(&full, nullptr));
    EXPECT_EQ(RuxCapabilitiesGetSources(&full), nullptr);
    EXPECT_EQ(RuxVector_RuxSourceSize(&full.sources), 0u);
    RuxCapabilitiesDestruct(&full);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(Capabilities, EqualityIgnoresTheFocusFlagAndComparesConnections)
{
    RuxTestAllocator heap;
    RuxCapabilities a, b;
    MakeCapabilities(&a, 512, heap.get());
    ASSERT_NE(RuxCapabilitiesConstructCopy(&b, &a), nullptr);
    EXPECT_TRUE(RuxCapabilitiesEqual(&a, &a));
    EXPECT_TRUE(RuxCapabilitiesEqual(&a, &b));
    RuxCapabilitiesSetFlag(&b, true);
    EXPECT_TRUE(RuxCapabilitiesEqual(&a, &b));
    RuxConnectionSetLite(RuxVector_RuxConnectionAt(&b.connections, 0), true);
    EXPECT_FALSE(RuxCapabilitiesEqual(&a, &b));
    RuxCapabilitiesDestruct(&b);
    RuxCapabilitiesDestruct(&a);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(Capabilities, CopyAndAssignUnderAllocationFailure)
{
    RuxTestAllocator heap;
    RuxCapabilities source;
    MakeCapabilities(&source, 512, heap.get());
    const size_t live = heap.liveBlocks();
    const int copyFailures =
        SweepAllocationFailures(heap,
                                [&]
                                {
                                    RuxCapabilities copy;
                                    if (!RuxCapabilitiesConstructCopy(&copy, &source))
                                    {
                                        EXPECT_EQ(heap.liveBlocks(), live);
                                        return false;
                                    }
                                    EXPECT_TRUE(RuxCapabilitiesEqual(&copy, &source));
                                    RuxCapabilitiesDestruct(&copy);
                                    return true;
                                });
    EXPECT_GE(copyFailures, 10);

    RuxCapabilities target, before;
    MakeCapabilities(&target, 64, heap.get());
    ASSERT_NE(RuxCapabilitiesConstructCopy(&before, &target), nullptr);
    const size_t withTarget = heap.liveBlocks();
    const int assignFailures = SweepAllocationFailures(
        heap,
        [&]
        {
            if (!RuxCapabilitiesAssign(&target, &source))
            {
                EXPECT_TRUE(RuxCapabilitiesEqual(&target, &before));  // unchanged
                EXPECT_EQ(heap.liveBlocks(), withTarget);
                return false;
            }
            EXPECT_TRUE(RuxCapabilitiesEqual(&target, &source));
            return true;
        });
    EXPECT_GE(assignFailures, 10);
    RuxCapabilitiesDestruct(&before);
    RuxCapabilitiesDestruct(&target);
    RuxCapabilitiesDestruct(&source);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(heap.badFrees(), 0u);
}
}  // namespace
