/*
 * Checks the string's contents, growth rule, failure behaviour and searches. Contents are compared
 * with literals or with a std::string that receives the same edits, and growth is read from the
 * sizes the test allocator records. The tests share a fixture whose TearDown checks that the
 * buffers were given back, so a test must destruct a string that owns a buffer before it ends.
 * Several tests make the allocator refuse requests to show that a failed change leaves the old
 * text in place.
 */
#include "RuxString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "RuxTestAllocator.h"
#include "RuxVersion.h"

namespace
{
// A new fixture object, and so a new heap with an empty record, is made for each test. An ASSERT
// that fails leaves the test before its destructs, so TearDown may then report leaked buffers as
// well.
class RuxStringTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(0u, heap.liveBlocks()) << "a buffer was not given back";
        EXPECT_EQ(0u, heap.badFrees()) << "a buffer came back with the wrong size";
    }
    // Allocation requests, in characters of capacity (the terminator excluded).
    std::vector<size_t> capacities() const
    {
        // A buffer is one byte larger than its capacity, so the 6 bytes requested for "hello" are
        // listed as 5. The record is in request order.
        std::vector<size_t> result;
        for (size_t size : heap.sizes()) result.push_back(size - 1);
        return result;
    }
    // Built from pointer and length rather than from the terminator, so embedded zero bytes are
    // kept and a missing terminator goes unnoticed here; tests that care about it check
    // RuxStringCStr.
    std::string text(const RuxString& s) const
    {
        return std::string(RuxStringData(&s), RuxStringLength(&s));
    }

    RuxTestAllocator heap;
};

TEST_F(RuxStringTest, AppendsDoubleTheCapacity)
{
    RuxString s;
    RuxStringConstructDefault(&s, heap.get());
    EXPECT_EQ(nullptr, s.buffer);
    EXPECT_STREQ("", RuxStringCStr(&s));
    std::string model;
    for (int i = 0; i < 100; ++i)
    {
        const char c = static_cast<char>('a' + i % 26);
        ASSERT_TRUE(RuxStringPushBack(&s, &c));
        model += c;
    }
    // The new capacity is max(needed, 2 * length). The first character needs 1 while twice the
    // length is 0, giving 1; the 65th finds a full buffer of 64 and gets max(65, 128) = 128, which
    // lasts to the 100th.
    EXPECT_EQ((std::vector<size_t>{1, 2, 4, 8, 16, 32, 64, 128}), capacities());
    EXPECT_EQ(model, RuxStringCStr(&s));
    EXPECT_EQ(128u, RuxStringCapacity(&s));
    RuxStringDestruct(&s);
    EXPECT_EQ(nullptr, s.buffer);
    EXPECT_EQ(nullptr, s.allocator);
}

TEST_F(RuxStringTest, ConstructionIsExactAndEmptyCostsNothing)
{
    RuxString a, b, c, d;
    ASSERT_TRUE(RuxStringConstructCStr(&a, "hello", heap.get()));
    EXPECT_EQ(5u, RuxStringCapacity(&a));
    ASSERT_TRUE(RuxStringConstructCStr(&b, "", heap.get()));
    ASSERT_TRUE(RuxStringConstructCopy(&c, &b));
    EXPECT_EQ(nullptr, b.buffer);
    EXPECT_EQ(nullptr, c.buffer);
    // Position 6 lies beyond the length 5 and is refused, while 5 would still be valid. The
    // refused construction requests no memory, so d can be constructed again on the next line.
    EXPECT_EQ(nullptr, RuxStringConstructSubstring(&d, &a, 6, 1, heap.get()));
    // The count 100 is clipped to the 4 characters after position 1.
    ASSERT_TRUE(RuxStringConstructSubstring(&d, &a, 1, 100, heap.get()));
    EXPECT_EQ("ello", text(d));
    EXPECT_EQ(4u, RuxStringCapacity(&d));
    // Only a and d asked for memory; the empty strings b and c and the refused substring left no
    // entry.
    EXPECT_EQ((std::vector<size_t>{5, 4}), capacities());
    for (RuxString* s : {&a, &b, &c, &d}) RuxStringDestruct(s);

    // The zero byte in the middle counts as a character: the length is 3, where a strlen would
    // stop at 1.
    const char bytes[] = {'a', '\0', 'b'};
    ASSERT_TRUE(RuxStringConstructCStrLen(&a, bytes, 3, heap.get()));
    EXPECT_EQ(3u, RuxStringLength(&a));
    EXPECT_TRUE(RuxStringEqualCStrLen(&a, bytes, 3));
    RuxStringDestruct(&a);
}

TEST_F(RuxStringTest, ReserveFollowsTheLength)
{
    RuxString s;
    RuxStringConstructCStr(&s, "abc", heap.get());
    ASSERT_TRUE(RuxStringReserve(&s, 100));
    EXPECT_EQ(100u, RuxStringCapacity(&s));
    // A smaller reserve also moves to a new buffer: max(10, 2 * 3) = 10, down from 100.
    ASSERT_TRUE(RuxStringReserve(&s, 10));
    EXPECT_EQ(10u, RuxStringCapacity(&s));
    // The target is raised to the length 3. Since it does not exceed the length, the doubling is
    // left out and the buffer becomes exact.
    ASSERT_TRUE(RuxStringReserve(&s, 0));
    EXPECT_EQ(3u, RuxStringCapacity(&s));
    ASSERT_TRUE(RuxStringReserve(&s, 4));  // base = length 3: max(4, 6)
    EXPECT_EQ(6u, RuxStringCapacity(&s));
    EXPECT_EQ("abc", text(s));

    RuxStringClear(&s);
    EXPECT_NE(nullptr, s.buffer);  // emptying keeps the buffer
    // With length 0 the same call has a target of 0, which drops the buffer instead of fitting it.
    ASSERT_TRUE(RuxStringReserve(&s, 0));
    EXPECT_EQ(nullptr, s.buffer);
    EXPECT_EQ(0u, RuxStringCapacity(&s));
    EXPECT_STREQ("", RuxStringCStr(&s));

    // GrowLength: characters written straight into reserved room.
    ASSERT_TRUE(RuxStringReserve(&s, 8));
    // The copy writes no terminator, so the comparison below also needs GrowLength to leave one
    // after the third character.
    std::memcpy(RuxStringEnd(&s), "xyz", 3);
    RuxStringGrowLength(&s, 3);
    EXPECT_STREQ("xyz", RuxStringCStr(&s));
    RuxStringDestruct(&s);
}

// Replacing with a chunk of the string itself must equal replacing with a separate copy, for every
// position, length and source placement (in place and reallocating).
TEST_F(RuxStringTest, SelfReferencingChangesEqualTheCopyBasedResult)
{
    const std::string base = "0123456789abcdef";
    // Reserve 0 keeps the capacity at exactly 16, so a longer result needs a new buffer. Reserve
    // 64 leaves room for the longest result, 16 + 16 = 32 characters, so those changes can happen
    // in place.
    for (size_t reserve : {size_t{0}, size_t{64}})
        for (size_t pos = 0; pos <= base.size(); pos += 3)
            for (size_t n = 0; n <= base.size() - pos; n += 2)
                for (size_t srcPos = 0; srcPos <= base.size(); srcPos += 3)
                    for (size_t srcN = 0; srcN <= base.size() - srcPos; srcN += 4)
                    {
                        RuxString s;
                        RuxStringConstructCStr(&s, base.c_str(), heap.get());
                        ASSERT_TRUE(RuxStringReserve(&s, reserve));
                        ASSERT_TRUE(RuxStringReplaceSubstring(&s, pos, n, &s, srcPos, srcN));
                        std::string model = base;
                        // substr makes a separate copy first, so the model cannot be disturbed by
                        // overlap between source and target.
                        model.replace(pos, n, base.substr(srcPos, srcN));
                        ASSERT_EQ(model, text(s))
                            << pos << " " << n << " " << srcPos << " " << srcN;
                        // text() goes by the length and would not notice a lost terminator, hence
                        // this separate check.
                        ASSERT_EQ('\0', RuxStringCStr(&s)[RuxStringLength(&s)]);
                        RuxStringDestruct(&s);
                    }
}

TEST_F(RuxStringTest, SelfAppendAndSelfAssign)
{
    RuxString s;
    RuxStringConstructCStr(&s, "abc", heap.get());
    ASSERT_TRUE(RuxStringAppend(&s, &s));
    EXPECT_EQ("abcabc", text(s));
    ASSERT_TRUE(RuxStringReserve(&s, 50));
    ASSERT_TRUE(RuxStringAppend(&s, &s));  // in place this time
    EXPECT_EQ("abcabcabcabc", text(s));
    ASSERT_TRUE(RuxStringAssign(&s, &s));
    // The source is the last three characters of the 12-character text, inside the buffer that is
    // being overwritten.
    ASSERT_TRUE(RuxStringAssignCStr(&s, RuxStringCStr(&s) + 9));
    EXPECT_EQ("abc", text(s));
    // The source spans the insertion point: "bc" has to move up to make room while "abc" is still
    // to be copied from the same place. The result is "a" + "abc" + "bc".
    ASSERT_TRUE(RuxStringInsertCStr(&s, 1, RuxStringCStr(&s)));
    EXPECT_EQ("aabcbc", text(s));
    RuxStringDestruct(&s);
}

// Random edits checked against std::string.
TEST_F(RuxStringTest, RandomEditsMatchAModel)
{
    // The fixed seed gives the same edits in each run, so a reported step number can be
    // reproduced.
    std::mt19937 random(7);
    RuxString s;
    RuxStringConstructDefault(&s, heap.get());
    std::string model;
    for (int step = 0; step < 3000; ++step)
    {
        const size_t length = model.size();
        // The remainder by length + 1 includes the position just behind the last character, which
        // is valid for the edits below.
        const size_t pos = random() % (length + 1);
        // n may reach past the end; the string and the model both clip it to what is left.
        const size_t n = random() % 6;
        const std::string chunk(random() % 7, static_cast<char>('A' + step % 26));
        switch (random() % 7)
        {
            case 0:
                ASSERT_TRUE(RuxStringAppendCStr(&s, chunk.c_str()));
                model += chunk;
                break;
            case 1:
                ASSERT_TRUE(RuxStringInsertCStrLen(&s, pos, chunk.data(), chunk.size()));
                model.insert(pos, chunk);
                break;
            case 2:
                ASSERT_TRUE(RuxStringErase(&s, pos, n));
                model.erase(pos, n);
                break;
            case 3:
                ASSERT_TRUE(RuxStringReplaceCStr(&s, pos, n, chunk.c_str()));
                model.replace(pos, n, chunk);
                break;
            case 4:
                ASSERT_TRUE(RuxStringAppendN(&s, n, 'z'));
                model.append(n, 'z');
                break;
            case 5:
                ASSERT_TRUE(RuxStringInsertFormatted(&s, pos, "<%d>", step));
                model.insert(pos, "<" + std::to_string(step) + ">");
                break;
            default:
                // Cutting the tail once the text is longer than 40 characters keeps the model from
                // growing over the 3000 steps. A shorter text is left alone in this case, and the
                // checks below still run.
                if (length > 40)
                {
                    ASSERT_TRUE(
                        RuxStringReplaceFormatted(&s, pos, RUX_STRING_NPOS, "%s", chunk.c_str()));
                    model.replace(pos, std::string::npos, chunk);
                }
        }
        ASSERT_EQ(model, text(s)) << "step " << step;
        ASSERT_GE(RuxStringCapacity(&s), RuxStringLength(&s));
    }
    RuxStringDestruct(&s);
}

TEST_F(RuxStringTest, InvalidPositionsAndFailedAllocationsChangeNothing)
{
    RuxString s;
    RuxStringConstructCStr(&s, "abc", heap.get());
    // The length is 3, so 3 is the last valid position and 4 is refused.
    EXPECT_EQ(nullptr, RuxStringInsertCStr(&s, 4, "x"));
    EXPECT_EQ(nullptr, RuxStringErase(&s, 4, 1));
    // The position is checked even when no characters are to be replaced.
    EXPECT_EQ(nullptr, RuxStringReplaceCStr(&s, 5, 0, "x"));
    EXPECT_EQ("abc", text(s));

    // From here on no allocation succeeds. The string is exactly full with 3 characters, so each
    // of the following calls needs a new buffer and must fail.
    heap.failAfter(0);
    const char* before = s.buffer;
    EXPECT_EQ(nullptr, RuxStringAppendCStr(&s, "defg"));
    EXPECT_EQ(nullptr, RuxStringAppendFormatted(&s, "%s", "defg"));
    EXPECT_EQ(nullptr, RuxStringAssignFormatted(&s, "%s", "a longer text"));
    EXPECT_EQ(nullptr, RuxStringInsertFormatted(&s, 1, "%d", 12345));
    EXPECT_FALSE(RuxStringReserve(&s, 10));
    // Besides the text, the buffer address and the capacity must be unchanged, so callers'
    // pointers into the string stay usable after a failure.
    EXPECT_EQ(before, s.buffer);
    EXPECT_EQ("abc", text(s));
    EXPECT_EQ(3u, RuxStringCapacity(&s));
    EXPECT_STREQ("abc", RuxStringCStr(&s));
    // Shrinking needs no allocation.
    EXPECT_TRUE(RuxStringAssignFormatted(&s, "%c", 'q'));
    EXPECT_EQ("q", text(s));
    // Lifts the limit on successful allocations again.
    heap.failAfter(-1);
    RuxStringDestruct(&s);

    // This allocator allows at most 10 characters. It is not the fixture's heap, so TearDown does
    // not check it.
    RuxTestAllocator small(10);
    RuxString t;
    RuxStringConstructCStr(&t, "123456", small.get());
    // 6 + 5 = 11 characters exceed the limit of 10, so the request is refused whatever memory is
    // free.
    EXPECT_EQ(nullptr, RuxStringAppendCStr(&t, "12345"));
    EXPECT_EQ(10u, RuxStringMaxSize(&t));
    // Doubling stops at the limit, so the last characters still fit.
    ASSERT_TRUE(RuxStringAppendCStr(&t, "7890"));
    // Twice the length would be 12; the capacity is held at the limit 10, which is just what the
    // text needs.
    EXPECT_EQ(10u, RuxStringCapacity(&t));
    RuxStringDestruct(&t);
}

TEST_F(RuxStringTest, FormattedChanges)
{
    RuxString s;
    RuxStringConstructDefault(&s, heap.get());
    // Appending an empty result succeeds without creating a buffer.
    ASSERT_TRUE(RuxStringAppendFormatted(&s, "%s", ""));
    EXPECT_EQ(nullptr, s.buffer);
    EXPECT_EQ(0u, RuxStringLength(&s));

    ASSERT_TRUE(RuxStringAppendFormatted(&s, "%d:%s", 42, "x"));
    EXPECT_EQ("42:x", text(s));
    ASSERT_TRUE(RuxStringReserve(&s, 32));
    // Clears the recorded sizes, so the emptiness checks below see only requests made after the
    // reserve.
    heap.clearRecord();
    ASSERT_TRUE(RuxStringAppendFormatted(&s, "/%u", 7u));  // fits behind the end: no allocation
    ASSERT_TRUE(RuxStringAssignFormatted(&s, "%s", "assigned in place"));
    EXPECT_TRUE(heap.sizes().empty());
    EXPECT_EQ("assigned in place", text(s));
    ASSERT_TRUE(RuxStringReplaceFormatted(&s, 3, 3, "%s", ""));  // empty text: the tail moves down
    EXPECT_EQ("assed in place", text(s));
    EXPECT_TRUE(heap.sizes().empty());
    // Text before a tail is measured and goes to a new buffer sized by the capacity as growth base.
    ASSERT_TRUE(RuxStringReplaceFormatted(&s, 0, 5, "%s", "was"));
    EXPECT_EQ("was in place", text(s));
    // The new length is 14 - 5 + 3 = 12. It does not exceed the old capacity 32, the growth base
    // here, so the new buffer gets exactly 12 and is smaller than the old one.
    EXPECT_EQ(12u, RuxStringCapacity(&s));
    ASSERT_TRUE(RuxStringAssignFormatted(&s, "%040d", 1));
    EXPECT_EQ(std::string(39, '0') + "1", text(s));
    // 40 characters are needed and twice the old capacity is only 24, so the buffer is exact.
    EXPECT_EQ(40u, RuxStringCapacity(&s));
    ASSERT_TRUE(RuxStringAppendFormatted(&s, "%s", "+"));
    // One more character needs 41, and doubling the base 40 gives the larger value 80.
    EXPECT_EQ(80u, RuxStringCapacity(&s));
    RuxStringDestruct(&s);

    // Too long for the room behind the end but fits from pos: formatted again in place, and a
    // failed allocation never costs the old text.
    ASSERT_TRUE(RuxStringConstructCStr(&s, "abcdefghij", heap.get()));
    ASSERT_TRUE(RuxStringReserve(&s, 20));
    heap.failAfter(0);
    // Capacity 20 with 10 characters in use leaves 10 behind the end, too few for the 15 new ones;
    // counted from position 0 they fit, so the refusing allocator is not needed.
    ASSERT_TRUE(RuxStringAssignFormatted(&s, "%s", "ABCDEFGHIJKLMNO"));
    EXPECT_EQ("ABCDEFGHIJKLMNO", text(s));
    // The 5 kept characters and 26 new ones exceed the capacity 20, so this change needs the
    // allocation that is refused.
    EXPECT_EQ(nullptr, RuxStringReplaceFormatted(&s, 5, 10, "%s", "a text of more than twenty"));
    EXPECT_EQ("ABCDEFGHIJKLMNO", text(s));
    heap.failAfter(-1);
    RuxStringDestruct(&s);

    ASSERT_TRUE(RuxStringConstructFormatted(&s, heap.get(), "%s-%d", "id", 9));
    EXPECT_EQ("id-9", text(s));
    EXPECT_EQ(4u, RuxStringCapacity(&s));
    RuxStringDestruct(&s);
    ASSERT_TRUE(RuxStringConstructFormatted(&s, heap.get(), "%s", ""));
    EXPECT_EQ(nullptr, s.buffer);
    RuxStringDestruct(&s);
}

TEST_F(RuxStringTest, CompareAndHash)
{
    RuxString a, b;
    RuxStringConstructCStr(&a, "ab", heap.get());
    RuxStringConstructCStr(&b, "abcd", heap.get());
    // "ab" is a prefix of "abcd", so the length decides.
    EXPECT_LT(RuxStringCompare(&a, &b), 0);
    EXPECT_TRUE(RuxStringLess(&a, &b));
    EXPECT_FALSE(RuxStringEqual(&a, &b));
    RuxStringAssignCStr(&a, "\xff");  // unsigned byte order: above any ASCII whatever the lengths
    EXPECT_GT(RuxStringCompare(&a, &b), 0);
    EXPECT_EQ(0, RuxStringCompareCStr(&b, "abcd"));
    EXPECT_GT(RuxStringCompareCStrLen(&b, "abc", 3), 0);

    // hash = hash * 33 + signed byte.
    EXPECT_EQ(static_cast<size_t>(-1), RuxStringHash(&a));
    // The steps are 97, 3299, 108966 and 3595978.
    EXPECT_EQ(static_cast<size_t>(((97 * 33 + 98) * 33 + 99) * 33 + 100), RuxStringHash(&b));
    RuxString empty;
    RuxStringConstructDefault(&empty, heap.get());
    EXPECT_EQ(0u, RuxStringHash(&empty));
    EXPECT_TRUE(RuxStringSwap(&a, &b));
    EXPECT_EQ("abcd", text(a));
    // The string named empty never got a buffer, so leaving it out here leaks nothing.
    RuxStringDestruct(&a);
    RuxStringDestruct(&b);
}

TEST_F(RuxStringTest, SearchesAndAccess)
{
    RuxString s;
    RuxStringConstructCStr(&s, "a=b;c=d", heap.get());
    struct Case
    {
        size_t found;
        size_t expected;
    };
    // The indices are a0 =1 b2 ;3 c4 =5 d6. A forward search from 7 has nothing left, and one from
    // 100 answers "not found" like any other miss. A backward search includes its start: from 4 it
    // passes c, ; and b before it meets = at 1, and from 0 it sees only a.
    const Case cases[] = {
        {RuxStringFindChar(&s, 0, '='), 1},
        {RuxStringFindChar(&s, 2, '='), 5},
        {RuxStringFindChar(&s, 7, 'a'), RUX_STRING_NPOS},
        {RuxStringFindChar(&s, 100, 'a'), RUX_STRING_NPOS},
        {RuxStringFindFirstOf(&s, 0, ";=", 2), 1},
        {RuxStringFindFirstNotOf(&s, 0, "a=", 2), 2},
        {RuxStringFindFirstNotOfChar(&s, 0, 'a'), 1},
        {RuxStringFindLastChar(&s, RUX_STRING_NPOS, '='), 5},
        {RuxStringFindLastChar(&s, 4, '='), 1},
        {RuxStringFindLastChar(&s, 0, '='), RUX_STRING_NPOS},
        {RuxStringFindLastOf(&s, RUX_STRING_NPOS, "ab", 2), 2},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(cases[i].expected, cases[i].found) << "case " << i;

    // Index 7 equals the length and gives the terminator; 8 is beyond it.
    EXPECT_EQ('\0', *RuxStringAt(&s, 7));
    EXPECT_EQ(nullptr, RuxStringAt(&s, 8));
    EXPECT_EQ('d', *RuxStringBack(&s));
    // The reverse begin stands at the string's end, and dereferencing reads the character before
    // it, the final d.
    RuxStringReverseIterator it = RuxStringReverseBegin(&s);
    EXPECT_EQ('d', *RuxReverseIteratorDeref(it));
    EXPECT_EQ(7, RuxReverseIteratorDifference(RuxStringReverseEnd(&s), it));

    // Removes "=b" and answers the place where the text closed up, now holding the semicolon.
    char* next = RuxStringEraseRange(&s, RuxStringBegin(&s) + 1, RuxStringBegin(&s) + 3);
    EXPECT_EQ(';', *next);
    // The answered pointer must be used from here on, since an insertion may move the buffer and
    // leave older pointers dangling.
    char* inserted = RuxStringInsertChar(&s, RuxStringBegin(&s), "x");
    EXPECT_EQ('x', *inserted);
    const char fill = '.';
    // The text "xa;c=d" has 6 characters, so two fill characters are added.
    ASSERT_TRUE(RuxStringResize(&s, 8, &fill));
    EXPECT_EQ("xa;c=d..", text(s));
    ASSERT_TRUE(RuxStringResize(&s, 2, &fill));
    EXPECT_EQ("xa", text(s));
    RuxStringDestruct(&s);

    RuxString empty;
    RuxStringConstructDefault(&empty, heap.get());
    // An empty string has no last character to start from, so the backward search must end at
    // once.
    EXPECT_EQ(RUX_STRING_NPOS, RuxStringFindLastChar(&empty, RUX_STRING_NPOS, 'a'));
    EXPECT_EQ('\0', *RuxStringAtConst(&empty, 0));
    EXPECT_EQ(RuxStringBegin(&empty), RuxStringEnd(&empty));
    RuxStringDestruct(&empty);
}
TEST_F(RuxStringTest, VersionAppendsItsDottedForm)
{
    RuxString s;
    RuxStringConstructCStr(&s, "v", heap.get());
    RuxVersion version;
    RuxVersionConstruct(&version, 2, 1, 5, 255);
    // The version goes behind the existing "v" and does not replace it.
    ASSERT_TRUE(RuxVersionAppendToString(&version, &s));
    EXPECT_EQ("v2.1.5.255", text(s));
    RuxStringDestruct(&s);
}
}  // namespace
