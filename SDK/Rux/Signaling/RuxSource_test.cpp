#include "RuxSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuxSignalingTesting.h"

namespace
{
struct Spec
{
    uint32_t id;
    const char* name;
};

class SourceList
{
public:
    SourceList(const std::vector<Spec>& specs, RuxAllocator* allocator)
    {
        RuxVector_RuxSourceConstructDefault(&v, allocator);
        for (const Spec& s : specs)
        {
            RuxSource source;
            RuxSourceConstruct(&source, RUX_SOURCETYPE_VIDEO, s.id, allocator);
            EXPECT_TRUE(RuxSourceSetNameCStr(&source, s.name));
            EXPECT_TRUE(RuxVector_RuxSourcePushBack(&v, &source));
            RuxSourceDestruct(&source);
        }
    }
    ~SourceList() { RuxVector_RuxSourceDestruct(&v); }
    std::vector<std::string> describe() const
    {
        std::vector<std::string> out;
        for (const RuxSource* s = v.begin; s != v.end; ++s)
            out.push_back(std::to_string(s->id) + ":" + RuxSourceGetNameCStr(s));
        return out;
    }
    RuxVector_RuxSource v;
};

TEST(Source, EqualityIgnoresAnAbsentSecondaryId)
{
    RuxTestAllocator heap;
    RuxSource a, b;
    RuxSourceConstruct(&a, RUX_SOURCETYPE_AUDIO, 5, heap.get());
    RuxSourceConstruct(&b, RUX_SOURCETYPE_AUDIO, 5, heap.get());
    EXPECT_FALSE(RuxSourceHasSecondaryId(&a));
    EXPECT_FALSE(RuxSourceIsEnabled(&a));
    EXPECT_TRUE(RuxSourceEqual(&a, &b));
    b.secondaryId = 9;  // a stale value while absent
    EXPECT_TRUE(RuxSourceEqual(&a, &b));
    RuxSourceSetSecondaryId(&b, 9);
    EXPECT_FALSE(RuxSourceEqual(&a, &b));
    RuxSourceSetSecondaryId(&a, 9);
    EXPECT_TRUE(RuxSourceEqual(&a, &b));
    RuxSourceSetEnabled(&a, true);
    EXPECT_FALSE(RuxSourceEqual(&a, &b));
    RuxSourceDestruct(&b);
    RuxSourceDestruct(&a);
}

TEST(Source, TypeTextsReadInAnyLetterCase)
{
    const struct
    {
        const char* text;
        bool known;
        RuxSourceType type;
    } cases[] = {
        {"video", true, 0},       {"Video", true, 0},   {"AUDIO", true, 1},
        {"application", true, 2}, {"text", true, 3},    {"message", true, 4},
        {"", false, 0},           {"videos", false, 0}, {"vid", false, 0},
    };
    for (const auto& c : cases)
    {
        RuxSourceType type = 77;
        EXPECT_EQ(RuxSourceTypeFromCStr(c.text, &type), c.known) << c.text;
        EXPECT_EQ(type, c.known ? c.type : 77u) << c.text;
        if (c.known)
        {
            EXPECT_STRCASEEQ(RuxSourceTypeGetCStr(type), c.text);
        }
    }
}

TEST(Source, VectorDiffComparesByIdInAnyOrder)
{
    const struct
    {
        std::vector<Spec> current, previous;
        std::vector<std::string> added, changed, removed;
    } cases[] = {
        {{{1, "a"}, {2, "b"}, {3, "c2"}},
         {{2, "b"}, {3, "c"}, {4, "d"}},
         {"1:a"},
         {"3:c2"},
         {"4:d"}},
        {{{3, "c2"}, {1, "a"}, {2, "b"}},
         {{4, "d"}, {3, "c"}, {2, "b"}},
         {"1:a"},
         {"3:c2"},
         {"4:d"}},
        {{}, {{1, "a"}}, {}, {}, {"1:a"}},
        {{{7, "x"}, {5, "y"}}, {}, {"5:y", "7:x"}, {}, {}},
    };
    RuxTestAllocator heap;
    for (const auto& c : cases)
    {
        SourceList current(c.current, heap.get()), previous(c.previous, heap.get());
        SourceList added({}, heap.get()), changed({}, heap.get()), removed({}, heap.get());
        ASSERT_TRUE(RuxSourceVectorDiff(&current.v, &previous.v, &added.v, &changed.v, &removed.v));
        EXPECT_EQ(added.describe(), c.added);
        EXPECT_EQ(changed.describe(), c.changed);
        EXPECT_EQ(removed.describe(), c.removed);
        EXPECT_EQ(current.describe().size(), c.current.size());  // inputs untouched
    }
}

TEST(Source, VectorDiffWithoutPreviousCopiesCurrentIntoAdded)
{
    RuxTestAllocator heap;
    for (const std::vector<Spec>& specs :
         {std::vector<Spec>{}, std::vector<Spec>{{2, "b"}, {1, "a"}}})
    {
        SourceList current(specs, heap.get()), added({{9, "old"}}, heap.get());
        SourceList untouched({{8, "keep"}}, heap.get());
        ASSERT_TRUE(RuxSourceVectorDiff(&current.v, nullptr, &added.v, &untouched.v, &untouched.v));
        EXPECT_EQ(added.describe(), current.describe());
        EXPECT_EQ(untouched.describe(), std::vector<std::string>{"8:keep"});
    }
}

TEST(Source, VectorDiffUnderAllocationFailureLeaksNothing)
{
    RuxTestAllocator heap;
    SourceList current({{1, "a"}, {2, "b"}, {3, "c2"}}, heap.get());
    SourceList previous({{2, "b"}, {3, "c"}, {4, "d"}}, heap.get());
    const size_t live = heap.liveBlocks();
    const int failures = SweepAllocationFailures(
        heap,
        [&]
        {
            SourceList added({}, heap.get()), changed({}, heap.get()), removed({}, heap.get());
            const bool ok =
                RuxSourceVectorDiff(&current.v, &previous.v, &added.v, &changed.v, &removed.v);
            if (ok)
            {
                EXPECT_EQ(added.describe(), std::vector<std::string>{"1:a"});
            }
            return ok;
        });
    EXPECT_GE(failures, 5);
    EXPECT_EQ(heap.liveBlocks(), live);
    EXPECT_EQ(heap.badFrees(), 0u);
}

TEST(SourceDeathTest, TypeOutsideTheTableIsReported)
{
    RuxSource s;
    RuxSourceConstruct(&s, RUX_SOURCETYPE_MAX, 1, RuxAllocatorGetDefault());
    EXPECT_DEATH(RuxSourceGetTypeCStr(&s), "s->type < RUX_SOURCETYPE_MAX");
    RuxSourceDestruct(&s);
}
}  // namespace
