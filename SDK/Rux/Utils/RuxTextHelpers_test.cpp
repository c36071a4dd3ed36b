/*
 * Checks the text helpers and the C library wrappers beneath them by comparing outputs, answered
 * lengths and, where it matters, untouched bytes with fixed expectations. Two helpers, tokens and
 * encode, turn the in-place interfaces into values, so that tables of cases can be compared
 * directly. Base64 is also compared with python3, which runs as a child process and reads its
 * inputs from a temporary file; that test skips itself when the interpreter fails without printing
 * anything.
 */
#include "RuxTextHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{
// RuxVSNPrintf takes a va_list, which only a variadic function can start, so the tests reach it
// through this forwarder.
size_t snprintfInto(char* buffer, size_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const size_t length = RuxVSNPrintf(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}

TEST(RuxVSNPrintf, CutsTerminatesAndAnswersFullLength)
{
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    // Size 5 leaves room for 4 characters and the terminator; the x at index 5 shows that nothing
    // was written beyond them.
    EXPECT_EQ(10u, snprintfInto(buffer, 5, "%s", "0123456789"));
    EXPECT_STREQ("0123", buffer);
    EXPECT_EQ('x', buffer[5]);

    std::memset(buffer, 'x', sizeof buffer);
    // With size 0 not even a terminator may be written, yet the full length is still answered, so
    // a caller can measure first. The next check does the same with a null buffer.
    EXPECT_EQ(10u, snprintfInto(buffer, 0, "%s", "0123456789"));
    EXPECT_EQ('x', buffer[0]);
    EXPECT_EQ(10u, RuxSNPrintf(nullptr, 0, "%d-%s", 12345, "6789"));

    // Exactly the text's length: the last character gives way to the terminator.
    EXPECT_EQ(4u, RuxSNPrintf(buffer, 4, "abcd"));
    EXPECT_STREQ("abc", buffer);
    EXPECT_EQ(4u, RuxSNPrintf(buffer, 5, "abcd"));
    EXPECT_STREQ("abcd", buffer);
}

TEST(RuxStrLCpyCat, BoundedCopies)
{
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // Size 1 has room for the terminator alone; the answer is still the source length, 5.
    EXPECT_EQ(5u, RuxStrLCpy(buffer, "hello", 1));
    EXPECT_EQ('\0', buffer[0]);
    EXPECT_EQ('x', buffer[1]);
    EXPECT_EQ(11u, RuxStrLCpy(buffer, "hello world", sizeof buffer));
    EXPECT_STREQ("hello w", buffer);

    RuxStrLCpy(buffer, "abc", sizeof buffer);
    // 3 characters present plus 6 appended would make 9. The 8-byte buffer keeps 7 of them and the
    // terminator, and an answer of 9 >= 8 tells the caller that the text was cut.
    EXPECT_EQ(9u, RuxStrLCat(buffer, "defghi", sizeof buffer));
    EXPECT_STREQ("abcdefg", buffer);

    // No terminator within size: nothing written, size + source length answered.
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(4u + 3u, RuxStrLCat(full, "xyz", sizeof full));
    EXPECT_EQ(0, std::memcmp(full, "abcd", 4));
}

TEST(RuxStdCLib, WrappersFollowTheCLibrary)
{
    EXPECT_EQ(0, RuxStrCaseCmp("Scip", "sCIP"));
    EXPECT_LT(RuxStrNCmp("abc", "abd", 3), 0);
    EXPECT_EQ(0, RuxStrNCaseCmp("abcX", "ABCy", 3));
    char* end = nullptr;
    EXPECT_EQ(-42, RuxStrToL("-42z", &end, 10));
    EXPECT_EQ('z', *end);
    // Ten hex digits need 40 bits, so a conversion that passes through 32 bits would fail here, as
    // it would for the next value.
    EXPECT_EQ(UINT64_C(0xFFFFFFFFFF), RuxStrToULL("ffffffffff", nullptr, 16));
    EXPECT_EQ(INT64_C(-5000000000), RuxStrToLL("-5000000000", nullptr, 10));
    // The NUL in the middle must not stop the search: the length 5 covers both halves, and the
    // match starts at index 3.
    const char hay[] = "ab\0cd";
    EXPECT_EQ(hay + 3, RuxMemMem(hay, 5, "cd", 2));
}

TEST(RuxBoundedWriter, KeepsCountingPastTheEnd)
{
    char buffer[8];
    RuxBoundedWriter writer;
    RuxBoundedWriterConstruct(&writer, buffer, sizeof buffer);
    RuxBoundedWriterPrintf(&writer, "%s", "AAAAA");
    RuxBoundedWriterPrintf(&writer, "%s", "BBBBB");
    RuxBoundedWriterPrintf(&writer, "%s", "CCCCC");
    // The first chunk moves position to 5, and the second has room for two characters and the
    // terminator. The third starts at 10, past the 8 bytes, so it only counts, which gives 15.
    EXPECT_EQ(15u, RuxBoundedWriterGetLength(&writer));
    EXPECT_STREQ("AAAAABB", buffer);
    RuxBoundedWriterDestruct(&writer);
}

std::vector<std::string> tokens(const char* input, const char* delimiters, bool skipLeading,
                                bool escapes)
{
    // The lexer writes into its text, so it works on a copy and the literals in the case table
    // stay unmodified.
    std::string text = input;
    RuxSimpleLexer lexer;
    RuxSimpleLexerConstruct(&lexer, text.data());
    std::vector<std::string> result;
    // An empty token is a non-null pointer to an empty string, so it is collected and only null
    // ends the loop. Each token is copied because text dies with this function.
    while (const char* token = RuxSimpleLexerGetToken(&lexer, delimiters, skipLeading, escapes))
        result.emplace_back(token);
    RuxSimpleLexerDestruct(&lexer);
    return result;
}

TEST(RuxSimpleLexer, TokenizesInPlace)
{
    using V = std::vector<std::string>;
    struct Case
    {
        const char* text;
        const char* delimiters;
        bool skipLeading;
        bool escapes;
        V expected;
    };
    const Case cases[] = {
        {"a,,b", ",", false, false, V{"a", "", "b"}},
        {"a,,b", ",", true, false, V{"a", "b"}},
        {",,a, b,,", ", ", true, false, V{"a", "b"}},
        {"a,b,", ",", false, false, V{"a", "b", ""}},
        {"a,b,", ",", true, false, V{"a", "b"}},
        {"", ",", false, false, V{""}},
        {"", ",", true, false, V{}},
        {"a\\,b,c", ",", false, true, V{"a,b", "c"}},
        {"a\\,b,c", ",", false, false, V{"a\\", "b", "c"}},
        {"x\\\\,y", ",", false, true, V{"x\\", "y"}},
        {"tail\\", ",", false, true, V{"tail"}},  // a lone trailing backslash ends the text
        {"info @Log =warning", " ", true, false, V{"info", "@Log", "=warning"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, tokens(c.text, c.delimiters, c.skipLeading, c.escapes)) << c.text;
}

std::string encode(const std::vector<uint8_t>& bytes)
{
    // Filled with question marks, so the check on the last byte proves that the terminator lands
    // exactly at the end of the computed size. For 4 bytes that is (4 + 2) / 3 * 4 + 1 = 9.
    std::string out(RUX_BASE64_ENCODED_SIZE(bytes.size()), '?');
    RuxBase64Encode(bytes.data(), bytes.size(), out.data());
    EXPECT_EQ('\0', out.back());
    out.pop_back();
    return out;
}

TEST(RuxBase64, PaddingOfShortInputs)
{
    EXPECT_EQ("AA==", encode({0}));
    EXPECT_EQ("AAE=", encode({0, 1}));
    EXPECT_EQ("AAEC", encode({0, 1, 2}));
    EXPECT_EQ("", encode({}));
    // RFC 4648 section 10 vectors.
    const char* rfc[][2] = {{"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, coded] : rfc)
    {
        EXPECT_EQ(coded, encode(std::vector<uint8_t>(plain, plain + std::strlen(plain))));
        uint8_t out[8];
        // No vector has 99 bytes, so a decoder that forgot to set the length would be noticed.
        size_t length = 99;
        ASSERT_TRUE(RuxBase64Decode(coded, out, &length));
        EXPECT_EQ(std::string(plain), std::string(reinterpret_cast<char*>(out), length));
    }
}

TEST(RuxBase64, DecodeRejectsMalformedText)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"", true, {}},
        {"AA==", true, {0}},
        {"AAE=AAEC", true, {0, 1, 0, 1, 2}},  // a single "=" group may stand in the middle
        {"AA==AAEC", false, {}},              // "==" must close the text
        {"AAECA", false, {}},                 // 5 characters: the last group is cut
        {"AAE", false, {}},
        {"A===", false, {}},
        {"=AAA", false, {}},
        {"AA=A", false, {}},
        {"AA A", false, {}},
        {"AA-_", false, {}},  // URL-safe alphabet is not accepted
        {"AAEC\n", false, {}},
    };
    for (const Case& c : cases)
    {
        uint8_t out[16];
        size_t length = 99;
        EXPECT_EQ(c.ok, RuxBase64Decode(c.text, out, &length)) << c.text;
        // After a refusal the output may hold part of the bytes, so it is compared only on
        // success.
        if (c.ok)
        {
            EXPECT_EQ(c.bytes, std::vector<uint8_t>(out, out + length)) << c.text;
        }
    }
    uint8_t out[4];
    EXPECT_TRUE(RuxBase64Decode("AAEC", out, nullptr));
}

// Round trip against Python's base64 module over random inputs of every length up to 200.
TEST(RuxBase64, MatchesAnIndependentEncoder)
{
    // The fixed seed gives the same inputs on every run, so a failing length can be reproduced.
    std::mt19937 random(20240613);
    std::vector<std::vector<uint8_t>> inputs;
    for (size_t n = 0; n <= 200; ++n)
    {
        std::vector<uint8_t> bytes(n);
        for (auto& b : bytes) b = static_cast<uint8_t>(random());
        inputs.push_back(bytes);
    }
    // mkstemp replaces the six X characters in place, so the path has to be a writable array.
    char path[] = "/tmp/rux_base64_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* file = fdopen(fd, "w");
    for (const auto& bytes : inputs)
    {
        for (uint8_t b : bytes) std::fprintf(file, "%02x", b);
        // The input of length 0 becomes an empty line, for which Python prints an empty line too.
        // That keeps reference[i] paired with inputs[i].
        std::fprintf(file, "\n");
    }
    // Flushes the text and closes fd along with the stream; it must come before the child process
    // opens the file.
    std::fclose(file);
    const std::string command = std::string(
                                    "python3 -c 'import sys, base64\n"
                                    "for line in sys.stdin: print(base64.b64encode("
                                    "bytes.fromhex(line.strip())).decode())' < ") +
                                path + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::vector<std::string> reference;
    // The longest line fits: 200 bytes encode to 67 * 4 = 268 characters, plus line break and
    // terminator.
    char line[512];
    while (std::fgets(line, sizeof line, pipe))
    {
        std::string text = line;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        reference.push_back(text);
    }
    const int status = pclose(pipe);
    std::remove(path);
    // Only a failure without any output counts as a missing interpreter; a run that broke off
    // halfway fails the size comparison below.
    if (status != 0 && reference.empty())
        GTEST_SKIP() << "python3 is not available";
    ASSERT_EQ(inputs.size(), reference.size());
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        EXPECT_EQ(reference[i], encode(inputs[i])) << "length " << i;
        // 3 bytes per 4 characters, and 3 more so that the buffer is not empty for the input of
        // length 0.
        std::vector<uint8_t> decoded(reference[i].size() / 4 * 3 + 3);
        size_t length = 0;
        ASSERT_TRUE(RuxBase64Decode(reference[i].c_str(), decoded.data(), &length));
        decoded.resize(length);
        EXPECT_EQ(inputs[i], decoded) << "length " << i;
    }
}
}  // namespace

namespace
{
TEST(RuxTextEscapeForLog, OutsideBytesBecomeOnePrintableLine)
{
    const struct
    {
        // A std::string, so that a row can contain NUL; that row passes its length, since the
        // literal alone would end at the NUL. Some literals are split after a hex escape because a
        // following b or e would be read as another hex digit.
        std::string bytes;
        // The capacity handed to the function, at most the 64 bytes of text below. An escape takes
        // 4 characters, so a lone line break needs size 5, while "ab" and a line break would need
        // 7 and are cut to "ab" at size 5.
        size_t size;
        const char* text;
        const char* what;
    } rows[] = {
        {"Unauthorized \"x\"", 64, "Unauthorized \"x\"", "printable ASCII stays"},
        {"a\r\nINFO forged", 64, "a\\x0d\\x0aINFO forged", "line breaks cannot forge a log line"},
        {"\\x41", 64, "\\\\x41", "backslash doubles, so an escape cannot be forged"},
        {std::string("\0\x7f\xc3\xa9", 4), 64, "\\x00\\x7f\xc3\xa9",
         "NUL and DEL escaped, a UTF-8 character kept"},
        {"Jos\xc3\xa9 \xe5\x8c\x97 \xf0\x9f\x99\x82", 64,
         "Jos\xc3\xa9 \xe5\x8c\x97 \xf0\x9f\x99\x82", "two, three and four byte characters kept"},
        {"\xff\xfe\xc3", 64, "\\xff\\xfe\\xc3", "bytes that start no character, a cut one"},
        {"\xc3\x28\xa9", 64, "\\xc3(\\xa9", "a lead byte without its continuation"},
        {"\xc0\xaf\xe0\x80\xaf", 64, "\\xc0\\xaf\\xe0\\x80\\xaf", "overlong forms"},
        {"\xed\xa0\x80\xf4\x90\x80\x80", 64, "\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80",
         "a surrogate, beyond U+10FFFF"},
        {"a\xc2\x85"
         "b\xe2\x80\xa8"
         "c",
         64, "a\\xc2\\x85b\\xe2\\x80\\xa8c",
         "NEL and the line separator cannot forge a line either"},
        {"\xe2\x80\xae"
         "evil\xef\xbb\xbf",
         64, "\\xe2\\x80\\xaeevil\\xef\\xbb\\xbf", "a direction override and the byte-order mark"},
        {"ab\xc3\xa9", 4, "ab", "never half a character"},
        {"\x1b[2J", 64, "\\x1b[2J", "terminal escape sequence"},
        {"abcdef", 4, "abc", "cut to the buffer"},
        {"ab\n", 5, "ab", "never half an escape"},
        {"\n", 5, "\\x0a", "room for exactly one escape"},
        {"", 8, "", "empty"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        char text[64];
        std::memset(text, 'Z', sizeof text);
        const size_t n = RuxTextEscapeForLog(reinterpret_cast<const uint8_t*>(row.bytes.data()),
                                             row.bytes.size(), text, row.size);
        EXPECT_STREQ(row.text, text);
        // The answer leaves out the terminator.
        EXPECT_EQ(std::strlen(row.text), n);
    }
    char untouched = 'Z';
    // Size 0 must leave even the first byte alone, so there is no terminator to look for.
    EXPECT_EQ(0u, RuxTextEscapeForLog(reinterpret_cast<const uint8_t*>("a"), 1, &untouched, 0));
    EXPECT_EQ('Z', untouched);
}
}  // namespace
