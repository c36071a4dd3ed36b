#include "RuxMediaPayload.h"

#include <gtest/gtest.h>

#include <iterator>

#include "RuxMediaPayloadTesting.h"
#include "RuxTestAllocator.h"

using namespace mptest;

namespace
{
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new MediaPayloadEnvironment);

TEST(RuxMediaPayload, KeysPackTheFirstCharacterLowAndHashByWeightedBytes)
{
    const struct
    {
        const char* text;
        uint32_t key;
        size_t hash;
    } cases[] = {
        // 4*'R' + 3*'F' + 2*'T' + '#' = 4*0x52 + 3*0x46 + 2*0x54 + 0x23.
        {"#TFR", 0x52465423, 741},
        {"#SSQ", 0x51535323, 4 * 0x51 + 3 * 0x53 + 2 * 0x53 + 0x23},
        {"#PKT", 0x544B5023, 4 * 0x54 + 3 * 0x4B + 2 * 0x50 + 0x23},
    };
    for (const auto& c : cases)
    {
        RuxMediaDescription d;
        ASSERT_TRUE(RuxMediaDescriptionConstructFromCStr(&d, c.text, 0, RuxAllocatorGetDefault()));
        EXPECT_EQ(RuxMediaDescriptionGetFormatKey(&d), c.key) << c.text;
        RuxMediaDescriptionDestruct(&d);
        const RuxUint key = c.key;
        EXPECT_EQ(RuxMediaFormatKeyHash(&key), c.hash) << c.text;
    }
    EXPECT_EQ(RUX_MEDIA_PAYLOAD_KEY_TFR, 0x52465423u);
}

TEST(RuxMediaPayload, ASecondInsertUnderOneKeyIsRefusedAndKeepsTheFirst)
{
    Payload p;
    RuxMediaDescription first, second;
    const uint32_t one = 1, two = 2;
    ASSERT_TRUE(RuxMediaDescriptionConstructFromBytes(&first, RUX_MEDIA_PAYLOAD_KEY_SSQ, &one, 4,
                                                      RuxAllocatorGetDefault()));
    ASSERT_TRUE(RuxMediaDescriptionConstructFromBytes(&second, RUX_MEDIA_PAYLOAD_KEY_SSQ, &two, 4,
                                                      RuxAllocatorGetDefault()));
    EXPECT_TRUE(RuxMediaPayloadInsertDescription(p.get(), RUX_MEDIA_PAYLOAD_KEY_SSQ, &first));
    EXPECT_FALSE(RuxMediaPayloadInsertDescription(p.get(), RUX_MEDIA_PAYLOAD_KEY_SSQ, &second));
    EXPECT_EQ(p.At(RUX_MEDIA_PAYLOAD_KEY_SSQ), Bytes({1, 0, 0, 0}));
    EXPECT_EQ(RuxMediaPayloadGetDescriptionCount(p.get()), 1u);
    EXPECT_EQ(RuxMediaPayloadGetDescription(p.get(), RUX_MEDIA_PAYLOAD_KEY_TFR), nullptr);
    EXPECT_EQ(RuxMediaPayloadGetDescription(nullptr, RUX_MEDIA_PAYLOAD_KEY_SSQ), nullptr);

    EXPECT_TRUE(RuxMediaPayloadRemoveDescription(p.get(), RUX_MEDIA_PAYLOAD_KEY_SSQ));
    EXPECT_FALSE(RuxMediaPayloadRemoveDescription(p.get(), RUX_MEDIA_PAYLOAD_KEY_SSQ));
    EXPECT_TRUE(RuxMediaPayloadInsertDescription(p.get(), RUX_MEDIA_PAYLOAD_KEY_SSQ, &second));
    EXPECT_EQ(p.At(RUX_MEDIA_PAYLOAD_KEY_SSQ), Bytes({2, 0, 0, 0}));
    RuxMediaPayloadClear(p.get());
    EXPECT_EQ(RuxMediaPayloadGetDescriptionCount(p.get()), 0u);
    RuxMediaDescriptionDestruct(&first);
    RuxMediaDescriptionDestruct(&second);
}

TEST(RuxMediaPayload, ADescriptionHasItsCapacityAsSizeBeforeAnythingIsWritten)
{
    RuxMediaDescription d;
    ASSERT_TRUE(
        RuxMediaDescriptionConstruct(&d, RUX_MEDIA_PAYLOAD_KEY_PKT, 8, RuxAllocatorGetDefault()));
    EXPECT_EQ(RuxMediaDescriptionGetSize(&d), 8u);
    EXPECT_NE(RuxMediaDescriptionGetData(&d), nullptr);
    RuxMediaDescriptionDestruct(&d);
}

TEST(RuxMediaPayload, CopiesShareTheBlockUntilAWriterMakesItExclusive)
{
    const Bytes bytes = {1, 2, 3, 4};
    Payload p;
    RuxMediaDescription d;
    ASSERT_TRUE(RuxMediaDescriptionConstructFromBytes(&d, RUX_MEDIA_PAYLOAD_KEY_PKT, bytes.data(),
                                                      bytes.size(), RuxAllocatorGetDefault()));
    ASSERT_TRUE(RuxMediaPayloadInsertDescription(p.get(), RUX_MEDIA_PAYLOAD_KEY_PKT, &d));

    RuxMediaPayload copy;
    ASSERT_TRUE(RuxMediaPayloadConstructCopy(&copy, p.get()));
    RuxMediaDescription* stored = RuxMediaPayloadGetDescription(p.get(), RUX_MEDIA_PAYLOAD_KEY_PKT);
    RuxMediaDescription* copied = RuxMediaPayloadGetDescription(&copy, RUX_MEDIA_PAYLOAD_KEY_PKT);
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(stored, copied);
    EXPECT_EQ(RuxMediaDescriptionGetDataConst(stored), RuxMediaDescriptionGetDataConst(copied));
    EXPECT_EQ(RuxMediaDescriptionGetDataConst(&d), RuxMediaDescriptionGetDataConst(copied));
    EXPECT_TRUE(RuxMediaDescriptionEqual(stored, copied));

    // The writer gets its own bytes; the others keep theirs.
    ASSERT_TRUE(RuxDataBufferMakeExclusive(RuxMediaDescriptionGetDataBuffer(copied)));
    RuxMediaDescriptionGetData(copied)[0] = 9;
    EXPECT_NE(RuxMediaDescriptionGetDataConst(stored), RuxMediaDescriptionGetDataConst(copied));
    EXPECT_EQ(p.At(RUX_MEDIA_PAYLOAD_KEY_PKT), bytes);
    EXPECT_EQ(BytesOf(RuxMediaDescriptionGetDataBuffer(copied)), Bytes({9, 2, 3, 4}));
    EXPECT_FALSE(RuxMediaDescriptionEqual(stored, copied));
    EXPECT_TRUE(RuxMediaDescriptionLess(stored, copied));

    // Assignment replaces the map with copies that share again.
    ASSERT_TRUE(RuxMediaPayloadAssign(&copy, p.get()));
    copied = RuxMediaPayloadGetDescription(&copy, RUX_MEDIA_PAYLOAD_KEY_PKT);
    EXPECT_EQ(RuxMediaDescriptionGetDataConst(stored), RuxMediaDescriptionGetDataConst(copied));
    RuxMediaPayloadDestruct(&copy);
    RuxMediaDescriptionDestruct(&d);
}

TEST(RuxMediaPayload, EveryAllocationFailureIsReportedAndLeavesNothing)
{
    for (long k = 1;; ++k)
    {
        RuxTestAllocator allocator;
        allocator.failOnce(k);
        RuxMediaPayload p;
        if (!RuxMediaPayloadConstruct(&p, allocator.get()))
        {
            EXPECT_EQ(allocator.liveBlocks(), 0u) << k;
            continue;
        }
        bool ok = true;
        RuxMediaDescription d;
        if (RuxMediaDescriptionConstruct(&d, RUX_MEDIA_PAYLOAD_KEY_PKT, 16, allocator.get()))
        {
            ok = RuxMediaPayloadInsertDescription(&p, RUX_MEDIA_PAYLOAD_KEY_PKT, &d);
            RuxMediaPayload copy;
            if (ok && RuxMediaPayloadConstructCopy(&copy, &p))
                RuxMediaPayloadDestruct(&copy);
            else
                ok = false;
            RuxMediaDescriptionDestruct(&d);
        }
        else
        {
            ok = false;
        }
        RuxMediaPayloadDestruct(&p);
        EXPECT_EQ(allocator.liveBlocks(), 0u) << k;
        EXPECT_EQ(allocator.badFrees(), 0u) << k;
        if (ok)
            break;
    }
}

// The receive path builds a payload per packet: after construction each of up to seven
// descriptions costs its list node and nothing else (no growth of the buckets).
TEST(RuxMediaPayload, UpToSevenDescriptionsAllocateOnlyTheirNodes)
{
    RuxTestAllocator allocator;
    RuxMediaPayload p;
    ASSERT_NE(RuxMediaPayloadConstruct(&p, allocator.get()), nullptr);
    const size_t afterConstruct = allocator.sizes().size();
    const uint32_t keys[] = {RUX_MEDIA_PAYLOAD_KEY_PKT, RUX_MEDIA_PAYLOAD_KEY_TFR,
                             RUX_MEDIA_PAYLOAD_KEY_SSQ, RUX_MEDIA_PAYLOAD_KEY_ENG,
                             RuxMediaFormatKey("FEC1"), RuxMediaFormatKey("RED1"),
                             RuxMediaFormatKey("LAY1")};
    for (size_t i = 0; i < std::size(keys); ++i)
    {
        RuxMediaDescription d;
        ASSERT_NE(RuxMediaDescriptionConstruct(&d, keys[i], 8, RuxAllocatorGetDefault()), nullptr);
        EXPECT_TRUE(RuxMediaPayloadInsertDescription(&p, keys[i], &d));
        RuxMediaDescriptionDestruct(&d);
        EXPECT_EQ(allocator.sizes().size(), afterConstruct + i + 1) << i;
    }
    for (uint32_t key : keys) EXPECT_NE(RuxMediaPayloadGetDescription(&p, key), nullptr);
    RuxMediaPayloadDestruct(&p);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}

TEST(RuxMediaPayload, ModuleRegistersItsNineCategoriesInOrderAndCountsItsUsers)
{
    const struct
    {
        RuxLogCategory (*get)(void);
        const char* name;
        const char* description;
    } expected[] = {
        {RuxMediaPayloadGetLogCategory, "RuxMediaPayload", "RTP Payload Formatting"},
        {RuxMediaConnectionGetLogCategory, "RuxMediaConnection", "Media Connection Management"},
        {RuxDelayDiffTrackerGetLogCategory, "RuxDelayDiffTracker", "Delay Difference Calculation"},
        {RuxAbaGetLogCategory, "RuxAba", "Automatic Bandwidth Adjustment Framework"},
        {RuxAbaAlgorithmGetLogCategory, "RuxAbaAlgorithm",
         "Automatic Bandwidth Adjustment Algorithm"},
        {RuxTfrcLossGetLogCategory, "RuxTfrcLoss",
         "TCP-Friendly Rate Control Loss Event Rate Calculation"},
        {RuxRedRtpGetLogCategory, "RuxRedRtp", "RED Rtp logging"},
        {RuxEnergyRankerGetLogCategory, "RuxEnergyRanker", "Energy Ranker logging"},
        {RuxFecGetLogCategory, "RuxFec", "Forward Error Correction"},
    };
    RuxLogCategory previous = -1;
    for (const auto& e : expected)
    {
        const RuxLogCategory id = e.get();
        ASSERT_NE(id, -1) << e.name;
        EXPECT_STREQ(RuxLogGetCategoryName(id), e.name);
        EXPECT_STREQ(RuxLogGetCategoryDescription(id), e.description);
        EXPECT_GT(id, previous) << e.name;  // registered in this order
        previous = id;
    }
    // The environment holds one use; another use and its release leave the module running.
    ASSERT_TRUE(RuxMediaPayloadModuleInitialize());
    RuxMediaPayloadModuleUninitialize();
    EXPECT_STREQ(RuxLogGetCategoryName(RuxFecGetLogCategory()), "RuxFec");
    EXPECT_EQ(RuxLogGetCategoryByName("RuxFec"), RuxFecGetLogCategory());
}

TEST(RuxMediaPayloadDeathTest, PayloadsCannotBeCompared)
{
    Payload a, b;
    EXPECT_DEATH(RuxMediaPayloadEqual(a.get(), b.get()), "RUX_FALSE");
    EXPECT_DEATH(RuxMediaPayloadLess(a.get(), b.get()), "RUX_FALSE");
}
}  // namespace
