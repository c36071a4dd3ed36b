#include "RuxMediaFormat.h"

#include <gtest/gtest.h>

#include <string>

#include "RuxTestAllocator.h"

namespace
{
constexpr uint32_t Code(const char (&text)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

TEST(RuxMediaFormat, ConstructFromText)
{
    struct Row
    {
        const char* text;
        uint32_t code;
    };
    const Row rows[] = {
        {"5", 5},
        {"05", 5},
        {"39", 39},
        {"40", '4' | '0' << 8},
        {"100", '1' | '0' << 8 | '0' << 16},
        {"0", '0'},
        {"", 0},
        {"*420", 0x3032342A},
        {"NV12extra", Code("NV12")},
        {"5a", '5' | 'a' << 8},
    };
    for (const Row& row : rows)
    {
        RuxMediaFormat format;
        ASSERT_EQ(RuxMediaFormatConstructCStr(&format, row.text), &format);
        EXPECT_EQ(RuxMediaFormatGetValue(&format), row.code) << '"' << row.text << '"';
    }
}

TEST(RuxMediaFormat, TextForm)
{
    struct Row
    {
        uint32_t code;
        std::string text;
    };
    const Row rows[] = {
        {Code("YUY2"), "YUY2"}, {'2' | 'v' << 8, "2v"}, {39, "39"}, {7, "7"}, {0, "0"},
    };
    for (const Row& row : rows)
    {
        RuxMediaFormat format;
        RuxMediaFormatConstruct(&format, row.code);
        char buffer[RUX_MEDIAFORMAT_CSTR_SIZE];
        EXPECT_EQ(RuxMediaFormatGetCStr(&format, buffer), buffer);
        EXPECT_EQ(buffer, row.text);
    }
}

TEST(RuxMediaFormat, EqualityAndStrictOrderByCharacters)
{
    RuxMediaFormat a;
    RuxMediaFormat b;
    RuxMediaFormat c;
    RuxMediaFormatConstructCStr(&a, "BGRA");
    RuxMediaFormatConstructCStr(&b, "I420");
    RuxMediaFormatConstructCopy(&c, &a);
    EXPECT_TRUE(RuxMediaFormatEqual(&a, &c));
    EXPECT_FALSE(RuxMediaFormatEqual(&a, &b));
    EXPECT_TRUE(RuxMediaFormatLess(&a, &b));
    EXPECT_FALSE(RuxMediaFormatLess(&b, &a));
    EXPECT_FALSE(RuxMediaFormatLess(&a, &c));
    // "AZ.." sorts before "BA.." although its code is numerically larger.
    RuxMediaFormatConstructCStr(&a, "AZZZ");
    RuxMediaFormatConstructCStr(&b, "BAAA");
    EXPECT_GT(RuxMediaFormatToFourCC(&a), RuxMediaFormatToFourCC(&b));
    EXPECT_TRUE(RuxMediaFormatLess(&a, &b));
    RuxMediaFormatAssign(&c, &b);
    EXPECT_EQ(RuxMediaFormatGetValue(&c), Code("BAAA"));
}

TEST(RuxMediaFormat, VectorKeepsCodesThroughInsertRangeAndSwap)
{
    RuxMediaFormat a, b;
    RuxMediaFormatConstructCStr(&a, "NV12");
    RuxMediaFormatConstructCStr(&b, "I420");
    EXPECT_TRUE(RuxMediaFormatSwap(&a, &b));
    EXPECT_EQ(RuxMediaFormatGetValue(&a), Code("I420"));
    EXPECT_EQ(RuxMediaFormatGetValue(&b), Code("NV12"));

    RuxTestAllocator allocator;
    RuxVector_RuxMediaFormat v;
    RuxVector_RuxMediaFormatConstructDefault(&v, allocator.get());
    ASSERT_TRUE(RuxVector_RuxMediaFormatPushBack(&v, &a));
    const RuxMediaFormat front[] = {b, b, a};
    ASSERT_TRUE(RuxVector_RuxMediaFormatInsertRange(&v, RuxVector_RuxMediaFormatBegin(&v), front,
                                                    front + 3));
    ASSERT_EQ(RuxVector_RuxMediaFormatSize(&v), 4u);
    const uint32_t expected[] = {Code("NV12"), Code("NV12"), Code("I420"), Code("I420")};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(RuxMediaFormatGetValue(RuxVector_RuxMediaFormatAt(&v, i)), expected[i]) << i;
    RuxVector_RuxMediaFormatDestruct(&v);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}
}  // namespace
