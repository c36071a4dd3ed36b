// Text runs: the UTF-8 and 16-bit forms rebuilt from each other on demand, copies and
// assignment of stale forms, and the private value.

#include "RuxText.h"

#include <gtest/gtest.h>

#include <string>

#include "RuxOs.h"
#include "RuxTestAllocator.h"

namespace
{
class RuxTextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxOsInitialize());
        ASSERT_TRUE(RuxFontInitialize());
        ASSERT_TRUE(RuxTextConstruct(&text_, "", nullptr, &color_, allocator_.get()));
    }
    void TearDown() override
    {
        RuxTextDestruct(&text_);
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        RuxFontUninitialize();
        RuxOsUninitialize();
    }
    static std::u16string Wide(RuxText* t)
    {
        return std::u16string(reinterpret_cast<const char16_t*>(RuxTextGetWideText(t)),
                              RuxTextGetWideLength(t));
    }
    RuxTestAllocator allocator_;
    RuxColor color_ = {10, 20, 30};
    RuxText text_;
};

TEST_F(RuxTextTest, FormsConvertBothWays)
{
    struct Case
    {
        const char* what;
        std::string utf8;
        std::u16string wide;
        bool fromWide;  // set the 16-bit form and read the UTF-8 one, else the other way
    };
    const Case cases[] = {
        {"Z o e-diaeresis", "Zo\xc3\xab", u"Zo\u00eb", true},
        {"empty wide", "", u"", true},
        {"three-byte code", "\xe2\x82\xac", u"\u20ac", true},
        {"ascii", "Conference", u"Conference", false},
        {"cyrillic", "\xd0\x90\xd0\xb1", u"\u0410\u0431", false},
        {"formatted later", "", u"", false},
    };
    for (const Case& c : cases)
    {
        if (c.fromWide)
        {
            const std::u16string terminated = c.wide;
            ASSERT_TRUE(
                RuxTextSetWideText(&text_, reinterpret_cast<const uint16_t*>(terminated.c_str())));
            EXPECT_EQ(std::string(RuxTextGetText(&text_)), c.utf8) << c.what;
            EXPECT_EQ(RuxTextGetLength(&text_), c.utf8.size()) << c.what;
            EXPECT_EQ(RuxTextGetWideLength(&text_), c.wide.size()) << c.what;
        }
        else
        {
            ASSERT_TRUE(RuxTextSetText(&text_, c.utf8.c_str()));
            EXPECT_EQ(Wide(&text_), c.wide) << c.what;
            const RuxVector_RuxUint16* v = RuxTextGetWideTextVector(&text_);
            ASSERT_EQ(RuxVector_RuxUint16Size(v), c.wide.size() + 1) << c.what;
            EXPECT_EQ(*RuxVector_RuxUint16BackConst(v), 0) << c.what;
        }
    }
    // U+005A U+006F U+00EB: 4 bytes of UTF-8, 3 codes.
    const uint16_t zoe[] = {0x5A, 0x6F, 0xEB, 0};
    ASSERT_TRUE(RuxTextSetWideText(&text_, zoe));
    EXPECT_EQ(RuxTextGetLength(&text_), 4u);
    EXPECT_STREQ(RuxTextGetText(&text_), "Zo\xc3\xab");
    EXPECT_EQ(RuxTextGetWideLength(&text_), 3u);
    // From a vector that ends with 0.
    RuxVector_RuxUint16 vector;
    RuxVector_RuxUint16ConstructRange(&vector, zoe + 1, zoe + 4, allocator_.get());
    ASSERT_TRUE(RuxTextSetWideTextVector(&text_, &vector));
    EXPECT_STREQ(RuxTextGetText(&text_), "o\xc3\xab");
    RuxVector_RuxUint16Destruct(&vector);
    // printf formatting.
    ASSERT_TRUE(RuxTextSetTextFormatted(&text_, "%s %d", "Room", 7));
    EXPECT_EQ(Wide(&text_), u"Room 7");
}

TEST_F(RuxTextTest, SequencesBeyondSixteenBitsGiveAnEmptyWideText)
{
    for (const char* bad : {"A\xf0\x9f\x98\x80"
                            "B",
                            "\xff", "ok\xc3"})
    {
        ASSERT_TRUE(RuxTextSetText(&text_, bad));
        EXPECT_EQ(RuxTextGetWideLength(&text_), 0u) << bad;
        EXPECT_EQ(RuxTextGetWideText(&text_)[0], 0) << bad;
        EXPECT_STREQ(RuxTextGetText(&text_), bad);
    }
}

TEST_F(RuxTextTest, CopiesAndAssignmentsOfStaleForms)
{
    ASSERT_TRUE(RuxTextSetText(&text_, "Name"));
    RuxTextSetAlpha(&text_, 77);
    RuxTextSetPrivate_(&text_, 1234);
    // The wide form was never read: the copy's is empty and stale, and rebuilt on first use.
    RuxText copy;
    ASSERT_TRUE(RuxTextConstructCopy(&copy, &text_));
    EXPECT_FALSE(copy.wideValid);
    EXPECT_TRUE(RuxVector_RuxUint16Empty(&copy.wide));
    EXPECT_EQ(RuxTextGetPrivate_(&copy), 0u);
    EXPECT_EQ(RuxTextGetAlpha(&copy), 77);
    EXPECT_EQ(RuxTextGetColor(&copy)->green, 20);
    EXPECT_EQ(Wide(&copy), u"Name");
    EXPECT_TRUE(copy.wideValid);
    // Assignment keeps the private value and copies only the up-to-date form: the stale one
    // keeps its old contents, marked stale.
    RuxTextSetPrivate_(&copy, 99);
    const uint16_t other[] = {'X', 'y', 0};
    RuxText source;
    ASSERT_TRUE(RuxTextConstruct(&source, "", nullptr, &color_, allocator_.get()));
    ASSERT_TRUE(RuxTextSetWideText(&source, other));
    RuxTextSetPrivate_(&source, 5);
    ASSERT_TRUE(RuxTextAssign(&copy, &source));
    EXPECT_EQ(RuxTextGetPrivate_(&copy), 99u);
    EXPECT_FALSE(copy.utf8Valid);
    EXPECT_STREQ(RuxStringCStr(&copy.text), "Name");
    EXPECT_STREQ(RuxTextGetText(&copy), "Xy");
    EXPECT_TRUE(RuxTextEqual(&copy, &source));
    EXPECT_FALSE(RuxTextEqual(&copy, &text_));
    // In a vector of texts, copies keep their forms.
    RuxVector_RuxText texts;
    RuxVector_RuxTextConstructDefault(&texts, allocator_.get());
    ASSERT_TRUE(RuxVector_RuxTextPushBack(&texts, &text_));
    ASSERT_TRUE(RuxVector_RuxTextPushBack(&texts, &source));
    ASSERT_TRUE(RuxVector_RuxTextPushBack(&texts, &copy));
    EXPECT_STREQ(RuxTextGetText(RuxVector_RuxTextAt(&texts, 0)), "Name");
    EXPECT_EQ(Wide(RuxVector_RuxTextAt(&texts, 1)), u"Xy");
    EXPECT_EQ(RuxTextGetPrivate_(RuxVector_RuxTextAt(&texts, 1)), 0u);
    RuxVector_RuxTextDestruct(&texts);
    RuxTextDestruct(&source);
    RuxTextDestruct(&copy);
}
}  // namespace
