#include "RuxPerson.h"

#include <gtest/gtest.h>

#include "RuxSignalingTesting.h"

namespace
{
struct Person
{
    RuxPerson person;
    Person(const char* uri, const char* name, RuxAllocator* allocator)
    {
        RuxUri parsed;
        EXPECT_NE(RuxUriConstructCStr(&parsed, uri, allocator), nullptr) << uri;
        EXPECT_NE(RuxPersonConstruct(&person, &parsed, name, allocator), nullptr);
        RuxUriDestruct(&parsed);
    }
    ~Person() { RuxPersonDestruct(&person); }
};

TEST(Person, SamePersonIsTheSameUriWhateverTheNameAndSources)
{
    const struct
    {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"scip:alice@Example.COM", "scip:alice@example.com", true},   // host case folds
        {"SCIP:alice@example.com", "scip:alice@example.com", true},   // scheme case folds
        {"scip:Alice@example.com", "scip:alice@example.com", false},  // user is exact
        {"scip:alice@example.com:5060", "scip:alice@example.com:5061", false},
        {"scip:alice@example.com;transport=udp", "scip:alice@example.com;transport=tcp", false},
    };
    RuxTestAllocator heap;
    for (const auto& c : cases)
    {
        Person a(c.a, "Alice", heap.get());
        Person b(c.b, "Someone else", heap.get());
        RuxSource source;
        RuxSourceConstruct(&source, RUX_SOURCETYPE_VIDEO, 1, heap.get());
        ASSERT_TRUE(RuxPersonAddSource(&b.person, &source));
        RuxSourceDestruct(&source);
        EXPECT_EQ(RuxPersonEqual(&a.person, &b.person), c.equal) << c.a << " / " << c.b;
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(Person, RemoveSourceTakesOnlyTheFirstWithTheId)
{
    RuxTestAllocator heap;
    Person p("scip:bob@example.com", nullptr, heap.get());
    EXPECT_STREQ(RuxPersonGetNameCStr(&p.person), "");
    RuxSource sources[3];
    const uint32_t ids[3] = {7, 8, 7};
    for (int i = 0; i < 3; ++i)
    {
        RuxSourceConstruct(&sources[i], RUX_SOURCETYPE_AUDIO, ids[i], heap.get());
        RuxSourceSetNameCStr(&sources[i], std::to_string(i).c_str());
    }
    ASSERT_TRUE(RuxPersonSetSources(&p.person, sources, 3));
    EXPECT_EQ(RuxPersonRemoveSource(&p.person, 9), 3u);  // none has it
    EXPECT_EQ(RuxPersonRemoveSource(&p.person, 7), 2u);
    const RuxVector_RuxSource* left = RuxPersonGetSources(&p.person);
    EXPECT_STREQ(RuxSourceGetNameCStr(RuxVector_RuxSourceAtConst(left, 0)), "1");
    EXPECT_STREQ(RuxSourceGetNameCStr(RuxVector_RuxSourceAtConst(left, 1)), "2");
    ASSERT_TRUE(RuxPersonSetSources(&p.person, sources, 0));
    EXPECT_TRUE(RuxVector_RuxSourceEmpty(RuxPersonGetSources(&p.person)));
    for (RuxSource& s : sources) RuxSourceDestruct(&s);
}

TEST(Person, CopyUnderAllocationFailureLeavesNothingBehind)
{
    RuxTestAllocator heap;
    Person p("scip:carol@example.com;transport=tcp", "Carol", heap.get());
    RuxSource source;
    RuxSourceConstruct(&source, RUX_SOURCETYPE_VIDEO, 4, heap.get());
    RuxSourceSetNameCStr(&source, "camera");
    ASSERT_TRUE(RuxPersonAddSource(&p.person, &source));
    RuxSourceDestruct(&source);
    const size_t live = heap.liveBlocks();
    const int failures = SweepAllocationFailures(
        heap,
        [&]
        {
            RuxPerson copy;
            if (!RuxPersonConstructCopy(&copy, &p.person))
            {
                EXPECT_EQ(heap.liveBlocks(), live);
                return false;
            }
            EXPECT_TRUE(RuxPersonEqual(&copy, &p.person));
            EXPECT_STREQ(RuxPersonGetNameCStr(&copy), "Carol");
            EXPECT_EQ(RuxVector_RuxSourceSize(RuxPersonGetSources(&copy)), 1u);
            RuxPersonDestruct(&copy);
            return true;
        });
    EXPECT_GE(failures, 4);
    EXPECT_EQ(heap.badFrees(), 0u);
}

TEST(PersonDeathTest, PersonsHaveNoOrder)
{
    RuxTestAllocator heap;
    Person p("scip:dave@example.com", "Dave", heap.get());
    EXPECT_DEATH(RuxPersonLess(&p.person, &p.person), "RUX_FALSE");
}
}  // namespace
