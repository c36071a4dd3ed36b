/*
 * Tests header extensions and feedback messages, mainly the functions that cut one list down to
 * what another also holds. The two Fill helpers turn short tables into real lists, the
 * intersection runs in place on the first, and the result is flattened to strings so that one
 * comparison covers content and order. Equality is tested by changing one member at a time. Most
 * tests finish by checking that the heap has no live blocks.
 */
#include "RuxExtensionHeader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuxFeedbackMessage.h"
#include "RuxTestAllocator.h"

namespace
{
struct Header
{
    const char* uri;
    uint32_t direction;
};

// Constructs the vector itself, so v must not already hold one. Ids are handed out by position
// from 6, so an id in the result tells which input element survived.
void Fill(RuxVector_RuxExtensionHeader* v, const std::vector<Header>& headers,
          RuxAllocator* allocator)
{
    RuxVector_RuxExtensionHeaderConstructDefault(v, allocator);
    uint32_t id = 6;
    for (const Header& h : headers)
    {
        RuxExtensionHeader e;
        ASSERT_NE(RuxExtensionHeaderConstruct(&e, h.uri, id++, allocator), nullptr);
        RuxExtensionHeaderSetDirection(&e, h.direction);
        ASSERT_TRUE(RuxVector_RuxExtensionHeaderPushBack(v, &e));
        RuxExtensionHeaderDestruct(&e);
    }
}

// Gives one "uri/id/direction" string per element, such as "A/6/3" for the first element when it
// ends up send-only. A failed comparison then prints something readable.
std::vector<std::string> Describe(const RuxVector_RuxExtensionHeader* v)
{
    std::vector<std::string> out;
    for (const RuxExtensionHeader* e = v->begin; e != v->end; ++e)
        out.push_back(std::string(RuxExtensionHeaderGetUriCStr(e)) + "/" +
                      std::to_string(RuxExtensionHeaderGetId(e)) + "/" +
                      std::to_string(RuxExtensionHeaderGetDirection(e)));
    return out;
}

// In the expected strings below these appear as the digits 0, 1, 2 and 3, in this order.
constexpr uint32_t kSendRecv = RUX_EXTENSIONHEADERDIRECTION_SENDRECV;
constexpr uint32_t kInactive = RUX_EXTENSIONHEADERDIRECTION_INACTIVE;
constexpr uint32_t kRecvOnly = RUX_EXTENSIONHEADERDIRECTION_RECVONLY;
constexpr uint32_t kSendOnly = RUX_EXTENSIONHEADERDIRECTION_SENDONLY;

TEST(ExtensionHeader, NewHeaderIsInactive)
{
    RuxTestAllocator heap;
    RuxExtensionHeader e;
    ASSERT_NE(RuxExtensionHeaderConstruct(&e, "urn:x", 7, heap.get()), nullptr);
    // Inactive is 1 and send-receive is 0, so a record that was merely zeroed would fail here.
    EXPECT_EQ(RuxExtensionHeaderGetDirection(&e), kInactive);
    EXPECT_EQ(RuxExtensionHeaderGetId(&e), 7u);
    RuxExtensionHeaderDestruct(&e);
}

TEST(ExtensionHeader, IntersectionAnswersInPlace)
{
    // In the first case B (id 7) is dropped, A turns from receive-only (2) into send-only (3), and
    // C stays inactive (1). A comes before C although the other list has them reversed, so the
    // order is that of the list being changed. In the second case the other list's inactive
    // directions have no effect on the result.
    const struct
    {
        std::vector<Header> list, other;
        std::vector<std::string> expected;  // uri/id/direction; ids count from 6 in the list
    } cases[] = {
        {{{"A", kRecvOnly}, {"B", kSendRecv}, {"C", kInactive}},
         {{"C", kSendRecv}, {"A", kSendRecv}},
         {"A/6/3", "C/8/1"}},
        {{{"A", kSendOnly}, {"B", kSendRecv}},
         {{"A", kInactive}, {"B", kInactive}},
         {"A/6/2", "B/7/0"}},
        {{{"A", kSendRecv}, {"B", kSendRecv}}, {}, {}},
        {{}, {{"A", kSendRecv}}, {}},
        {{{"a", kSendRecv}}, {{"A", kSendRecv}}, {}},  // URIs compare byte for byte
    };
    RuxTestAllocator heap;
    for (const auto& c : cases)
    {
        RuxVector_RuxExtensionHeader list, other;
        Fill(&list, c.list, heap.get());
        Fill(&other, c.other, heap.get());
        RuxExtensionHeaderListIntersect(&list, &other);
        EXPECT_EQ(Describe(&list), c.expected);
        RuxVector_RuxExtensionHeaderDestruct(&other);
        RuxVector_RuxExtensionHeaderDestruct(&list);
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

// First an exact copy compares equal, then the copy's direction alone is changed.
TEST(ExtensionHeader, EqualityComparesUriIdAndDirection)
{
    RuxTestAllocator heap;
    RuxExtensionHeader a, b;
    ASSERT_NE(RuxExtensionHeaderConstruct(&a, "urn:x", 7, heap.get()), nullptr);
    ASSERT_NE(RuxExtensionHeaderConstructCopy(&b, &a), nullptr);
    EXPECT_TRUE(RuxExtensionHeaderEqual(&a, &b));
    RuxExtensionHeaderSetDirection(&b, kSendRecv);
    EXPECT_FALSE(RuxExtensionHeaderEqual(&a, &b));
    RuxExtensionHeaderDestruct(&b);
    // Rebuilt with the same URI and the default direction, so only the id (8 against 7) can make
    // the two unequal.
    ASSERT_NE(RuxExtensionHeaderConstruct(&b, "urn:x", 8, heap.get()), nullptr);
    EXPECT_FALSE(RuxExtensionHeaderEqual(&a, &b));
    RuxExtensionHeaderDestruct(&b);
    RuxExtensionHeaderDestruct(&a);
}

// The counterpart of Fill for feedback messages. The messages get a name only; their attribute
// lists stay empty.
void FillMessages(RuxVector_RuxFeedbackMessage* v, const std::vector<const char*>& names,
                  RuxAllocator* allocator)
{
    RuxVector_RuxFeedbackMessageConstructDefault(v, allocator);
    for (const char* name : names)
    {
        RuxFeedbackMessage f;
        ASSERT_NE(RuxFeedbackMessageConstruct(&f, name, allocator), nullptr);
        ASSERT_TRUE(RuxVector_RuxFeedbackMessagePushBack(v, &f));
        RuxFeedbackMessageDestruct(&f);
    }
}

TEST(FeedbackMessage, IntersectionKeepsNamesTheOtherListHolds)
{
    // "ccm fir" is absent from the other list and goes, while "nack" stays ahead of "abafb" as in
    // the first list. "NACK" does not match "nack", so case matters.
    const struct
    {
        std::vector<const char*> list, other;
        std::vector<std::string> expected;
    } cases[] = {
        {{"nack", "ccm fir", "abafb"}, {"abafb", "nack"}, {"nack", "abafb"}},
        {{"NACK"}, {"nack"}, {}},
        {{"nack"}, {}, {}},
        {{}, {"nack"}, {}},
    };
    RuxTestAllocator heap;
    for (const auto& c : cases)
    {
        RuxVector_RuxFeedbackMessage list, other;
        FillMessages(&list, c.list, heap.get());
        FillMessages(&other, c.other, heap.get());
        RuxFeedbackMessageListIntersect(&list, &other);
        std::vector<std::string> names;
        for (const RuxFeedbackMessage* f = list.begin; f != list.end; ++f)
            names.push_back(RuxFeedbackMessageGetNameCStr(f));
        EXPECT_EQ(names, c.expected);
        RuxVector_RuxFeedbackMessageDestruct(&other);
        RuxVector_RuxFeedbackMessageDestruct(&list);
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST(FeedbackMessage, EqualityComparesNameAndAttributes)
{
    RuxTestAllocator heap;
    RuxFeedbackMessage a, b;
    ASSERT_NE(RuxFeedbackMessageConstruct(&a, "albr", heap.get()), nullptr);
    RuxProperty app;
    ASSERT_NE(RuxPropertyConstructCStr(&app, "app", "1", heap.get()), nullptr);
    // The getter returns the message's own list, so this push changes the message directly.
    ASSERT_TRUE(RuxVector_RuxPropertyPushBack(RuxFeedbackMessageGetParams(&a), &app));
    ASSERT_NE(RuxFeedbackMessageConstructCopy(&b, &a), nullptr);
    EXPECT_TRUE(RuxFeedbackMessageEqual(&a, &b));
    RuxVector_RuxProperty none;
    RuxVector_RuxPropertyConstructDefault(&none, heap.get());
    // Emptying the copy's attributes leaves the names equal, so the inequality below can come only
    // from the attributes.
    ASSERT_TRUE(RuxFeedbackMessageSetParams(&b, &none));
    EXPECT_FALSE(RuxFeedbackMessageEqual(&a, &b));
    RuxPropertyDestruct(&app);
    RuxFeedbackMessageDestruct(&b);
    RuxFeedbackMessageDestruct(&a);
    EXPECT_EQ(heap.liveBlocks(), 0u);
}
}  // namespace
