// Presence between the model and the published document: what a publication carries, what a
// received document gives back, written out and parsed again through the document's own form.

#include "RuxPresenceStatus.h"

#include <gtest/gtest.h>

#include <string>

#include "RuxSignalingTesting.h"
#include "RuxTestAllocator.h"
#include "RuxXmlTestSupport.h"

namespace
{
using rux::xmltest::Str;

class RuxPresenceStatusTest : public ::testing::Test
{
protected:
    void TearDown() override { EXPECT_EQ(0u, heap_.liveBlocks()); }
    RuxAllocator* a() { return heap_.get(); }
    std::string Written(const RuxPresencePackagePresence* p)
    {
        RuxString out;
        RuxStringConstructDefault(&out, a());
        EXPECT_TRUE(RuxPresencePackagePresenceWrite(p, "presence", nullptr, nullptr, true, &out));
        std::string text = Str(&out);
        RuxStringDestruct(&out);
        return text;
    }
    RuxTestAllocator heap_;
};

TEST_F(RuxPresenceStatusTest, PublishedDocuments)
{
    const char* notes[] = {"busy <soon> & away"};
    const struct
    {
        const char* what;
        void (*fill)(RuxPresenceStatus*, const char* const*);
        const char* expected;
    } rows[] = {
        {"entity only", [](RuxPresenceStatus*, const char* const*) {},
         R"(<presence entity="scip:u@h"></presence>)"},
        {"two open contacts, no notes",
         [](RuxPresenceStatus* s, const char* const*)
         {
             RuxPresenceStatusAddContact(s, "t1", true, "scip:a", 5, nullptr, 0, 0);
             RuxPresenceStatusAddContact(s, "t2", true, "scip:b", 10, nullptr, 0, 0);
         },
         R"(<presence entity="scip:u@h"><tuple id="t1"><status><basic>open</basic></status>)"
         R"(<contact priority="5">scip:a</contact><timestamp>TS</timestamp></tuple>)"
         R"(<tuple id="t2"><status><basic>open</basic></status>)"
         R"(<contact priority="10">scip:b</contact><timestamp>TS</timestamp></tuple></presence>)"},
        {"closed contact with an English note, entity note in no language",
         [](RuxPresenceStatus* s, const char* const* n)
         {
             RuxPresenceStatusAddContact(s, "t", false, "scip:c", 0, n, 1, 1);
             RuxPresenceStatusAddNoteCStr(s, "x", 2);
         },
         R"(<presence entity="scip:u@h"><tuple id="t"><status><basic>closed</basic></status>)"
         R"(<contact priority="0">scip:c</contact><note lang="en">busy &lt;soon> &amp; away</note>)"
         R"(<timestamp>TS</timestamp></tuple><note>x</note></presence>)"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        RuxPresenceStatus status;
        RuxPresenceStatusConstruct(&status, a());
        RuxStringAssignCStr(&status.entity, "scip:u@h");
        row.fill(&status, notes);
        RuxPresencePackagePresence presence;
        RuxPresencePackagePresenceConstructDefault(&presence, a());
        ASSERT_TRUE(RuxPresenceStatusToPackageAt(&status, &presence, "TS"));
        EXPECT_EQ(row.expected, Written(&presence));
        for (const RuxPresenceContact* c = status.contacts.begin; c != status.contacts.end; ++c)
            EXPECT_STREQ("TS", RuxStringCStr(&c->timestamp));

        // Read back: the same status, time stamps included, except that a language other
        // than English is stated as none.
        RuxPresenceStatus back;
        RuxPresenceStatusConstruct(&back, a());
        ASSERT_TRUE(RuxPresenceStatusFromPackage(&back, &presence));
        for (RuxPresenceNote* n = status.notes.begin; n != status.notes.end; ++n)
            if (n->language != RUX_PRESENCE_LANGUAGE_ENGLISH)
                n->language = RUX_PRESENCE_LANGUAGE_NONE;
        EXPECT_TRUE(RuxPresenceStatusEqual(&back, &status));

        RuxPresenceStatusDestruct(&back);
        RuxPresencePackagePresenceDestruct(&presence);
        RuxPresenceStatusDestruct(&status);
    }
}

TEST_F(RuxPresenceStatusTest, TheClockStampsEveryTupleAlike)
{
    RuxPresenceStatus status;
    RuxPresenceStatusConstruct(&status, a());
    RuxPresenceStatusAddContact(&status, "t1", true, "scip:a", 1, nullptr, 0, 0);
    RuxPresenceStatusAddContact(&status, "t2", true, "scip:b", 2, nullptr, 0, 0);
    RuxPresencePackagePresence presence;
    RuxPresencePackagePresenceConstructDefault(&presence, a());
    ASSERT_TRUE(RuxPresenceStatusToPackage(&status, &presence));
    const RuxVector_RuxPresencePackageTuple* tuples = RuxPresencePackagePresenceGetTuple(&presence);
    ASSERT_EQ(2u, RuxVector_RuxPresencePackageTupleSize(tuples));
    const std::string first = RuxPresencePackageTupleGetTimestampCStr(tuples->begin);
    EXPECT_EQ(23u, first.size()) << first;  // "YYYY-MM-DD hh:mm:ss.mmm"
    EXPECT_EQ(first, RuxPresencePackageTupleGetTimestampCStr(tuples->begin + 1));
    EXPECT_EQ(first, RuxStringCStr(&status.contacts.begin[1].timestamp));
    RuxPresencePackagePresenceDestruct(&presence);
    RuxPresenceStatusDestruct(&status);
}

TEST_F(RuxPresenceStatusTest, ReceivedDocuments)
{
    const struct
    {
        const char* what;
        const char* text;
        size_t contacts;
        bool firstOpen;
        int32_t firstNoteLanguage;  // -1: the first contact has no note
    } rows[] = {
        // Every tuple is a contact, with or without notes.
        {"three tuples, one with notes",
         R"(<content entity="e"><tuple id="1"><status><basic>open</basic></status></tuple>)"
         R"(<tuple id="2"><status></status><note lang="EN">n</note></tuple>)"
         R"(<tuple id="3"><status><basic>closed</basic></status></tuple></content>)",
         3, true, -1},
        {"language compared exactly",
         R"(<content entity="e"><tuple id="1"><status><basic>Open</basic></status>)"
         R"(<note lang="EN">n</note></tuple></content>)",
         1, false, 0},
        {"English note",
         R"(<content entity="e"><tuple id="1"><status></status><note lang="en">n</note>)"
         R"(</tuple></content>)",
         1, false, 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        RuxPresencePackagePresence* presence = RuxPresencePackagePresenceParseCStr(row.text, a());
        ASSERT_NE(nullptr, presence);
        RuxPresenceStatus status;
        RuxPresenceStatusConstruct(&status, a());
        ASSERT_TRUE(RuxPresenceStatusFromPackage(&status, presence));
        EXPECT_STREQ("e", RuxPresenceStatusGetEntityCStr(&status));
        ASSERT_EQ(row.contacts, RuxVector_RuxPresenceContactSize(&status.contacts));
        const RuxPresenceContact* first = status.contacts.begin;
        EXPECT_EQ(row.firstOpen, first->open);
        if (row.firstNoteLanguage < 0)
            EXPECT_TRUE(RuxVector_RuxPresenceNoteEmpty(&first->notes));
        else
            EXPECT_EQ(row.firstNoteLanguage, first->notes.begin->language);
        RuxPresenceStatusDestruct(&status);
        RuxPresencePackagePresenceDestroy(presence);
    }
}

TEST_F(RuxPresenceStatusTest, AFailedAddLeavesTheStatusAsItWas)
{
    RuxPresenceStatus status;
    RuxPresenceStatusConstruct(&status, a());
    ASSERT_NE(nullptr, RuxPresenceStatusAddContact(&status, "t0", false, "scip:first-contact", 1,
                                                   nullptr, 0, 0));
    RuxPresenceStatus before;
    ASSERT_NE(nullptr, RuxPresenceStatusConstructCopy(&before, &status));
    const char* notes[] = {"a note long enough to need its own storage", "and a second one"};
    const int failures = SweepAllocationFailures(
        heap_,
        [&]
        {
            if (RuxPresenceStatusAddContact(&status, "t1", true, "scip:second-contact-uri", 2,
                                            notes, 2, 1))
                return true;
            EXPECT_TRUE(RuxPresenceStatusEqual(&status, &before));
            return false;
        });
    EXPECT_GT(failures, 0);
    EXPECT_EQ(2u, RuxVector_RuxPresenceContactSize(&status.contacts));
    RuxPresenceStatusDestruct(&before);
    RuxPresenceStatusDestruct(&status);
}

TEST_F(RuxPresenceStatusTest, EqualityNeedsTheSameAllocator)
{
    RuxTestAllocator other;
    RuxPresenceStatus one, two;
    RuxPresenceStatusConstruct(&one, a());
    RuxPresenceStatusConstruct(&two, other.get());
    EXPECT_FALSE(RuxPresenceStatusEqual(&one, &two));
    RuxPresenceStatus copy;
    ASSERT_NE(nullptr, RuxPresenceStatusConstructCopy(&copy, &one));
    EXPECT_TRUE(RuxPresenceStatusEqual(&copy, &one));
    RuxPresenceStatusDestruct(&copy);
    RuxPresenceStatusDestruct(&two);
    RuxPresenceStatusDestruct(&one);
}
}  // namespace
