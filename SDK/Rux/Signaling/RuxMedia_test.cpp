#include "RuxMedia.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuxSignalingTesting.h"

namespace
{
struct Spec
{
    const char* name;
    uint32_t clockRate;
    int32_t payloadType;
    int32_t associated;  // -1: none
};

class MediaList
{
public:
    MediaList(const std::vector<Spec>& specs, RuxAllocator* allocator)
    {
        RuxVector_RuxMediaConstructDefault(&v, allocator);
        for (const Spec& s : specs)
        {
            RuxMedia m;
            EXPECT_NE(RuxMediaConstruct(&m, s.payloadType, s.name, allocator), nullptr);
            RuxMediaSetClockRate(&m, s.clockRate);
            if (s.associated >= 0)
                RuxMediaSetAssociatedPayloadType(&m, s.associated);
            EXPECT_TRUE(RuxVector_RuxMediaPushBack(&v, &m));
            RuxMediaDestruct(&m);
        }
    }
    explicit MediaList(RuxAllocator* allocator)
    {
        RuxVector_RuxMediaConstructDefault(&v, allocator);
    }
    ~MediaList() { RuxVector_RuxMediaDestruct(&v); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const RuxMedia* m = v.begin; m != v.end; ++m)
            out.push_back(std::string(RuxMediaGetNameCStr(m)) + "/" +
                          std::to_string(RuxMediaGetClockRate(m)));
        return out;
    }
    RuxVector_RuxMedia v;
};

TEST(Media, NewMediaHasOneChannelNoClockRateAndNoBindings)
{
    RuxTestAllocator heap;
    RuxMedia m;
    ASSERT_NE(RuxMediaConstruct(&m, 96, "H264-SVC", heap.get()), nullptr);
    EXPECT_EQ(RuxMediaGetChannels(&m), 1u);
    EXPECT_EQ(RuxMediaGetClockRate(&m), 0u);
    EXPECT_EQ(RuxMediaGetBindings(&m), nullptr);
    for (uint32_t pt : {0u, 96u, 127u}) EXPECT_FALSE(RuxMediaHasBinding(&m, pt));
    ASSERT_TRUE(RuxMediaAddBinding(&m, 99));
    ASSERT_TRUE(RuxMediaAddBinding(&m, 99));
    ASSERT_NE(RuxMediaGetBindings(&m), nullptr);
    EXPECT_EQ(RuxVector_RuxUintSize(RuxMediaGetBindings(&m)), 2u);
    EXPECT_TRUE(RuxMediaHasBinding(&m, 99));

    RuxMedia basic;
    ASSERT_NE(RuxMediaConstructCopyBasic(&basic, &m), nullptr);
    EXPECT_EQ(RuxMediaGetBindings(&basic), nullptr);
    EXPECT_EQ(RuxVector_RuxFeedbackMessageSize(RuxMediaGetFeedbackMessagesConst(&basic)), 0u);
    RuxMediaDestruct(&basic);
    RuxMediaDestruct(&m);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(Media, EqualityAndOrderLookAtNameClockRateAndChannels)
{
    const struct
    {
        Spec a, b;
        bool equal, less;
    } cases[] = {
        {{"SPEEX", 16000, 100, -1}, {"SPEEX", 16000, 101, -1}, true, false},
        {{"SPEEX", 16000, 100, -1}, {"SPEEX", 8000, 100, -1}, false, false},
        {{"PCMU", 8000, 0, -1}, {"SPEEX", 8000, 99, -1}, false, true},
        {{"SPEEX", 8000, 101, -1}, {"SPEEX", 16000, 100, -1}, false, true},
        {{"speex", 8000, 101, -1}, {"SPEEX", 8000, 101, -1}, false, false},
    };
    RuxTestAllocator heap;
    for (const auto& c : cases)
    {
        MediaList list({c.a, c.b}, heap.get());
        const RuxMedia* a = list.v.begin;
        const RuxMedia* b = list.v.begin + 1;
        EXPECT_EQ(RuxMediaEqual(a, b), c.equal) << c.a.name << " " << c.b.name;
        EXPECT_EQ(RuxMediaLess(a, b), c.less) << c.a.name << " " << c.b.name;
    }
}

TEST(Media, ListDiffSortsMediaIntoAddedRemovedAndCommon)
{
    RuxTestAllocator heap;
    const Spec a{"A", 8000, 0, -1}, b{"B", 8000, 1, -1}, c{"C", 8000, 2, -1};
    MediaList first({a, b}, heap.get()), second({b, c}, heap.get());
    MediaList added(heap.get()), removed(heap.get()), common(heap.get());
    ASSERT_TRUE(RuxMediaListDiff(&first.v, &second.v, &added.v, &removed.v, &common.v));
    EXPECT_EQ(added.names(), std::vector<std::string>{"C/8000"});
    EXPECT_EQ(removed.names(), std::vector<std::string>{"A/8000"});
    EXPECT_EQ(common.names(), std::vector<std::string>{"B/8000"});
    // Outputs may be left out.
    MediaList onlyAdded(heap.get());
    ASSERT_TRUE(RuxMediaListDiff(&first.v, &second.v, &onlyAdded.v, nullptr, nullptr));
    EXPECT_EQ(onlyAdded.names(), std::vector<std::string>{"C/8000"});
}

TEST(Media, FecAndRtxAreFoundAndRemovedByName)
{
    RuxTestAllocator heap;
    MediaList list({{"H264-SVC", 90000, 96, -1},
                    {"rtx", 90000, 97, -1},
                    {"ulpfec", 90000, 98, -1},
                    {"rtx", 90000, 99, 96}},
                   heap.get());
    RuxMedia found;
    EXPECT_FALSE(RuxMediaListFindRtx(&list.v, 0, nullptr));  // 97 never had an associated type
    ASSERT_TRUE(RuxMediaListFindRtx(&list.v, 96, &found));
    EXPECT_EQ(RuxMediaGetPayloadType(&found), 99);
    RuxMediaDestruct(&found);
    ASSERT_TRUE(RuxMediaListFindUlpFec(&list.v, &found));
    EXPECT_EQ(RuxMediaGetPayloadType(&found), 98);
    RuxMediaDestruct(&found);

    MediaList onlyRtxGone(
        {{"H264-SVC", 90000, 96, -1}, {"rtx", 90000, 97, 96}, {"ulpfec", 90000, 98, -1}},
        heap.get());
    RuxMediaListRemoveRtx(&onlyRtxGone.v);
    EXPECT_EQ(onlyRtxGone.names(), (std::vector<std::string>{"H264-SVC/90000", "ulpfec/90000"}));
    RuxMediaListRemoveFecAndRtx(&list.v);
    EXPECT_EQ(list.names(), std::vector<std::string>{"H264-SVC/90000"});
}

// An append that cannot allocate is reported, not swallowed.
TEST(Media, AddPropertyReportsAFailedAppend)
{
    RuxTestAllocator heap;
    RuxMedia m;
    ASSERT_NE(RuxMediaConstruct(&m, 96, "H264", heap.get()), nullptr);
    RuxProperty p;
    ASSERT_NE(RuxPropertyConstructCStr(&p, "name", "value", heap.get()), nullptr);
    heap.failOnce(1);  // the vector's storage
    EXPECT_FALSE(RuxMediaAddProperty(&m, &p));
    EXPECT_TRUE(RuxMediaAddProperty(&m, &p));
    RuxPropertyDestruct(&p);
    RuxMediaDestruct(&m);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(Media, CopyUnderAllocationFailureLeavesNothingBehind)
{
    RuxTestAllocator heap;
    RuxMedia m;
    ASSERT_NE(RuxMediaConstruct(&m, 96, "RED", heap.get()), nullptr);
    ASSERT_TRUE(RuxMediaAddBinding(&m, 99));
    RuxFeedbackMessage f;
    ASSERT_NE(RuxFeedbackMessageConstruct(&f, "nack", heap.get()), nullptr);
    ASSERT_TRUE(RuxVector_RuxFeedbackMessagePushBack(RuxMediaGetFeedbackMessages(&m), &f));
    RuxFeedbackMessageDestruct(&f);
    RuxProperty p;
    ASSERT_NE(RuxPropertyConstructCStr(&p, "n", "v", heap.get()), nullptr);
    ASSERT_TRUE(RuxMediaAddProperty(&m, &p));
    RuxPropertyDestruct(&p);
    const size_t live = heap.liveBlocks();
    const int failures =
        SweepAllocationFailures(heap,
                                [&]
                                {
                                    RuxMedia copy;
                                    if (!RuxMediaConstructCopy(&copy, &m))
                                    {
                                        EXPECT_EQ(heap.liveBlocks(), live);
                                        return false;
                                    }
                                    EXPECT_TRUE(RuxMediaHasBinding(&copy, 99));
                                    EXPECT_EQ(RuxVector_RuxPropertySize(&copy.properties), 1u);
                                    RuxMediaDestruct(&copy);
                                    return true;
                                });
    EXPECT_GE(failures, 5);
    RuxMediaDestruct(&m);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(heap.badFrees(), 0u);
}
}  // namespace
