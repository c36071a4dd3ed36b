/*
 * Exercises URI parsing, printing, comparison, hashing and editing, then the UTF-8/UTF-16
 * converters, mostly with tables of cases run through one loop. The URI tests draw strings and
 * vectors from the fixture's counting allocator, so every successful construct needs its destruct
 * before the test body ends, when the teardown checks for leftovers. Printing serves as the common
 * probe: a URI is turned back into text and compared with the input or a stated form. The
 * converter tests need no allocator; one compares with the encoder of a Python process and
 * converts the bytes back.
 */
#include "RuxUri.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "RuxTestAllocator.h"

namespace
{
// Owns the allocator that each test passes on as heap.get(). Google Test builds a fresh fixture
// per test, so block counts and failure settings don't carry over from one test to the next.
class RuxUriTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(0u, heap.liveBlocks()) << "a block was not given back";
        EXPECT_EQ(0u, heap.badFrees());
    }
    // The temporary string comes from the same heap as the URI, so it is copied into a std::string
    // and destructed before returning; otherwise it would count as a live block.
    std::string printed(const RuxUri* uri)
    {
        RuxString s;
        RuxStringConstructDefault(&s, heap.get());
        EXPECT_NE(nullptr, RuxUriAsString(uri, &s));
        std::string result = RuxStringCStr(&s);
        RuxStringDestruct(&s);
        return result;
    }
    RuxTestAllocator heap;
};

// Each text is parsed, checked part by part and printed again through both the string and the
// buffer form, which must agree.
TEST_F(RuxUriTest, ParsesIntoItsParts)
{
    using Params = std::vector<std::pair<std::string, std::string>>;
    struct Case
    {
        const char* text;
        const char* scheme;
        const char* user;  // null: none
        const char* host;
        uint32_t port;
        Params params;
        // Set where printing normalizes the input: "scip:h:12ab" stops at the first non-digit,
        // gives port 12 and prints as "scip:h:12".
        const char* print = nullptr;  // null: same as text
    };
    // The first "@" ends the user and the last ":" starts the port, so "a@b@c:1" gives user "a",
    // host "b@c", port 1. In "[::1]" the last ":" leaves host "[:" and the digits "1" before "]".
    // Port 99999 shows that the number isn't held to 16 bits, and "=v" that a parameter name may
    // be empty.
    const Case cases[] = {
        {"scip:alice@example.com:5060;transport=TCP",
         "scip",
         "alice",
         "example.com",
         5060,
         {{"transport", "TCP"}}},
        {"scip:example.com", "scip", nullptr, "example.com", 0, {}},
        {"cmcp:10.0.0.1:4000", "cmcp", nullptr, "10.0.0.1", 4000, {}},
        {"scip:[::1]:5061", "scip", nullptr, "[::1]", 5061, {}},
        // A bracketed literal without a port loses the text after its last ":" to the port.
        {"scip:[::1]", "scip", nullptr, "[:", 1, {}, "scip:[::1"},
        {"scip:h;a=1;junk;b=2",
         "scip",
         nullptr,
         "h",
         0,
         {{"a", "1"}, {"b", "2"}},
         "scip:h;a=1;b=2"},
        {"scip:h;a=1;a=2", "scip", nullptr, "h", 0, {{"a", "1"}, {"a", "2"}}},
        {"scip:u@h;=v;n=", "scip", "u", "h", 0, {{"", "v"}, {"n", ""}}},
        {"scip:h:99999", "scip", nullptr, "h", 99999, {}},
        {"scip:h:abc", "scip", nullptr, "h", 0, {}, "scip:h"},
        {"scip:h:12ab", "scip", nullptr, "h", 12, {}, "scip:h:12"},
        {"scip:a@b@c:1", "scip", "a", "b@c", 1, {}},
        {"scip:", "scip", nullptr, "", 0, {}},
        {"scip:@h", "scip", nullptr, "h", 0, {}, "scip:h"},
    };
    for (const Case& c : cases)
    {
        RuxUri uri;
        ASSERT_NE(nullptr, RuxUriConstructCStr(&uri, c.text, heap.get())) << c.text;
        EXPECT_STREQ(c.scheme, RuxStringCStr(RuxUriGetScheme(&uri))) << c.text;
        if (c.user)
            EXPECT_STREQ(c.user, RuxUriGetUserCStr(&uri)) << c.text;
        else
            EXPECT_EQ(nullptr, RuxUriGetUser(&uri)) << c.text;
        EXPECT_STREQ(c.host, RuxUriGetHostCStr(&uri)) << c.text;
        EXPECT_EQ(c.port, RuxUriGetPort(&uri)) << c.text;
        Params params;
        for (size_t i = 0; i < RuxUriGetParamCount(&uri); ++i)
            params.emplace_back(RuxUriGetParamName(&uri, i), RuxUriGetParamValue(&uri, i));
        EXPECT_EQ(c.params, params) << c.text;
        EXPECT_EQ(c.print ? c.print : c.text, printed(&uri));
        // Larger than the longest text that parses, so none of these prints is cut and the
        // returned length can be compared with the whole string.
        char buffer[300];
        EXPECT_EQ(printed(&uri).size(), RuxUriPrint(&uri, buffer, sizeof buffer));
        EXPECT_EQ(printed(&uri), buffer);
        RuxUriDestruct(&uri);
    }
    // A failed parse gives the caller nothing to destruct; blocks it left behind would show up in
    // the teardown.
    RuxUri uri;
    EXPECT_EQ(nullptr, RuxUriConstructCStr(&uri, "no-colon-here", heap.get()));
}

TEST_F(RuxUriTest, TextLengthLimit)
{
    RuxUri uri;
    // "scip:" takes 5 characters, so 250 letters of host reach exactly 255, the longest accepted
    // text. One more letter makes 256 and must fail.
    std::string text = "scip:" + std::string(RUX_URI_MAX_TEXT_LENGTH - 5, 'h');
    ASSERT_EQ(255u, text.size());
    ASSERT_NE(nullptr, RuxUriConstructCStr(&uri, text.c_str(), heap.get()));
    EXPECT_EQ(250u, RuxStringLength(RuxUriGetHost(&uri)));
    RuxUriDestruct(&uri);
    text += "h";
    EXPECT_EQ(nullptr, RuxUriConstructCStr(&uri, text.c_str(), heap.get()));
}

// Walks one URI through a chain of edits in which each step relies on the state left by the one
// before, so the order of the statements matters.
TEST_F(RuxUriTest, AccessorsAndCache)
{
    RuxUri uri;
    ASSERT_NE(nullptr, RuxUriConstructScip(&uri, "bob", "Host.example", 5060, "TLS", heap.get()));
    EXPECT_EQ("scip:bob@Host.example:5060;transport=TLS", printed(&uri));
    EXPECT_STREQ("TLS", RuxUriGetTransport(&uri));
    EXPECT_EQ(nullptr, RuxUriGetParam(&uri, "Transport"));  // names are case-sensitive
    EXPECT_STREQ("Host.example:5060", RuxUriGetHostAndPortCStr(&uri));
    // The line above filled the host-and-port cache, so this checks that a port change drops it;
    // the host change below does the same for the other half.
    RuxUriSetPort(&uri, 0);
    EXPECT_STREQ("Host.example:0", RuxUriGetHostAndPortCStr(&uri));
    ASSERT_TRUE(RuxUriSetHost(&uri, "h2"));
    EXPECT_STREQ("h2:0", RuxUriGetHostAndPortCStr(&uri));

    RuxString s;
    // Starts with content to show that the call below clears the string instead of appending to
    // it.
    RuxStringConstructCStr(&s, "junk", heap.get());
    // The port is 0 here and is left out, unlike in the cached "h2:0" just above.
    EXPECT_STREQ("bob@h2", RuxStringCStr(RuxUriGetUserHostPort(&uri, &s)));
    ASSERT_TRUE(RuxUriSetUser(&uri, nullptr));
    EXPECT_EQ(nullptr, RuxUriGetUserCStr(&uri));
    RuxUriSetPort(&uri, 7);
    EXPECT_STREQ("h2:7", RuxStringCStr(RuxUriGetUserHostPort(&uri, &s)));
    RuxStringDestruct(&s);

    RuxUri copy;
    ASSERT_NE(nullptr, RuxUriConstructCopy(&copy, &uri));
    EXPECT_TRUE(RuxUriEqual(&copy, &uri));
    // The source last cached "h2:0", before its port became 7, so the copy must not bring that
    // stale text along.
    EXPECT_STREQ("h2:7", RuxUriGetHostAndPortCStr(&copy));
    ASSERT_TRUE(RuxUriAddParam(&copy, "x", "y"));
    EXPECT_FALSE(RuxUriEqual(&copy, &uri));
    EXPECT_TRUE(RuxUriLess(&uri, &copy));  // a proper prefix of parameters is less
    // The target already holds strings and a parameter. Assignment has to release or reuse them,
    // or the teardown finds blocks still live.
    ASSERT_NE(nullptr, RuxUriAssign(&uri, &copy));
    EXPECT_TRUE(RuxUriEqual(&copy, &uri));

    // The full text "scip:h2:7;transport=TLS;x=y" has 27 characters. Eight bytes hold the first 7,
    // "scip:h2", and the terminator, while the answer is still 27.
    char small[8];
    const size_t full = RuxUriPrint(&uri, small, sizeof small);
    EXPECT_EQ(printed(&uri).size(), full);
    EXPECT_EQ(printed(&uri).substr(0, 7), small);
    EXPECT_EQ(4u, RuxUriPrintUserHostPort(&uri, small, sizeof small));
    EXPECT_STREQ("h2:7", small);
    RuxUriDestruct(&copy);
    RuxUriDestruct(&uri);
}

// Ties the three relations together: equal URIs hash alike and neither is less, while unequal ones
// must be ordered one way.
TEST_F(RuxUriTest, ComparisonAndHash)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"scip:u@host:1;t=x", "SCIP:u@HOST:1;t=x", true},
        {"scip:u@host:1", "scip:U@host:1", false},
        {"scip:u@host:1;t=x", "scip:u@host:1;t=X", false},
        {"scip:u@host:1;t=x", "scip:u@host:1", false},
        {"scip:host:1", "scip:host:2", false},
        {"scip:host", "cmcp:host", false},
    };
    for (const Case& c : cases)
    {
        RuxUri a, b;
        ASSERT_TRUE(RuxUriConstructCStr(&a, c.a, heap.get()));
        ASSERT_TRUE(RuxUriConstructCStr(&b, c.b, heap.get()));
        EXPECT_EQ(c.equal, RuxUriEqual(&a, &b)) << c.a << " " << c.b;
        if (c.equal)
        {
            EXPECT_EQ(RuxUriHash(&a), RuxUriHash(&b)) << c.a;  // equal keys must meet in maps
            EXPECT_FALSE(RuxUriLess(&a, &b) || RuxUriLess(&b, &a)) << c.a;
        }
        else
        {
            // Exactly one direction may be true. Both false would make a sorted container treat
            // two different URIs as one key.
            EXPECT_NE(RuxUriLess(&a, &b), RuxUriLess(&b, &a)) << c.a << " " << c.b;
        }
        RuxUriDestruct(&a);
        RuxUriDestruct(&b);
    }
    RuxUri a;
    ASSERT_TRUE(RuxUriConstructCStr(&a, "scip:ab@cd:5", heap.get()));
    RuxString user, host;
    RuxStringConstructCStr(&user, "ab", heap.get());
    RuxStringConstructCStr(&host, "cd", heap.get());
    // Pins the formula: the user hash, the host hash and the port combined by exclusive or. The
    // host is already lowercase, so its plain string hash matches the case-folded one.
    EXPECT_EQ(RuxStringHash(&user) ^ RuxStringHash(&host) ^ 5u, RuxUriHash(&a));
    RuxStringDestruct(&user);
    RuxStringDestruct(&host);
    RuxUriDestruct(&a);
}

// Scheme and host compare without regard to case, so the order must treat case forms as one key:
// against the pairs of lowercased scheme and host ordered as std::string orders them.
TEST_F(RuxUriTest, OrderFoldsCaseAsEqualityDoes)
{
    // "_x" tells the folding direction: "_" (0x5F) sorts before "a" (0x61) but after "Z" (0x5A),
    // so folding to uppercase would put it on the wrong side of "abc".
    const char* const texts[] = {"scip:host", "SCIP:host", "cmcp:host", "Cmcp:HOST",
                                 "scip:Zed",  "scip:abc",  "scip:_x",   "scip:ABC"};
    // Builds the reference key, for instance ("cmcp", "host") from "Cmcp:HOST". The cast to
    // unsigned char is needed because std::tolower is undefined for negative values other than
    // EOF.
    auto folded = [](const char* text)
    {
        std::string s = text;
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t colon = s.find(':');
        return std::make_pair(s.substr(0, colon), s.substr(colon + 1));
    };
    // The elements are raw storage for the construct calls below. The vector doesn't run
    // RuxUriDestruct, hence the explicit loop at the end.
    std::vector<RuxUri> uris(std::size(texts));
    for (size_t i = 0; i < uris.size(); ++i)
        ASSERT_NE(nullptr, RuxUriConstructCStr(&uris[i], texts[i], heap.get())) << texts[i];
    // Covers every ordered pair, each element with itself included, so a URI that is less than
    // itself would fail too.
    for (size_t i = 0; i < uris.size(); ++i)
        for (size_t j = 0; j < uris.size(); ++j)
        {
            EXPECT_EQ(folded(texts[i]) < folded(texts[j]), RuxUriLess(&uris[i], &uris[j]))
                << texts[i] << " < " << texts[j];
            EXPECT_EQ(folded(texts[i]) == folded(texts[j]), RuxUriEqual(&uris[i], &uris[j]))
                << texts[i] << " == " << texts[j];
        }
    for (RuxUri& uri : uris) RuxUriDestruct(&uri);
}

// A host that holds ":" or "@" (read from a peer's text, or an address literal we were given)
// must print so that the text reads back to the same user, host and port.
TEST_F(RuxUriTest, PrintedTextReadsBackToTheSameAddress)
{
    struct Case
    {
        const char* text;  // null: built from the parts below
        const char* user;
        const char* host;
        uint32_t port;
    };
    // Host "h:5" with port 0 needs its ":0" written: "scip:h:5" would read back as host "h", port
    // 5. Likewise "a@b" without a user needs the leading "@", or "a" would become the user.
    // "fe80::1" without a port would lose its "1" to the port.
    const Case cases[] = {
        {"scip:h:5:x", nullptr, "h:5", 0}, {"scip:h:5:", nullptr, "h:5", 0},
        {"scip:@a@b", nullptr, "a@b", 0},  {"scip:@a@b:7", nullptr, "a@b", 7},
        {nullptr, nullptr, "fe80::1", 0},  {nullptr, nullptr, "fe80::1", 5060},
        {nullptr, "u", "x@y:z", 0},        {nullptr, nullptr, "plain.example", 0},
    };
    for (const Case& c : cases)
    {
        const std::string label = c.text ? c.text : c.host;
        RuxUri uri;
        if (c.text)
            ASSERT_NE(nullptr, RuxUriConstructCStr(&uri, c.text, heap.get())) << label;
        else
            ASSERT_NE(nullptr, RuxUriConstruct(&uri, "scip", c.user, c.host, c.port, heap.get()));
        ASSERT_STREQ(c.host, RuxUriGetHostCStr(&uri)) << label;
        ASSERT_EQ(c.port, RuxUriGetPort(&uri)) << label;

        char userHostPort[64];
        RuxUriPrintUserHostPort(&uri, userHostPort, sizeof userHostPort);
        char buffer[64];
        RuxUriPrint(&uri, buffer, sizeof buffer);
        EXPECT_EQ(printed(&uri), buffer) << label;
        // The second form has no scheme, so one is put in front to make it parseable. None of the
        // cases has parameters, so both texts must give a URI equal to the first.
        for (const std::string& text : {printed(&uri), "scip:" + std::string(userHostPort)})
        {
            RuxUri again;
            ASSERT_NE(nullptr, RuxUriConstructCStr(&again, text.c_str(), heap.get())) << text;
            EXPECT_STREQ(c.host, RuxUriGetHostCStr(&again)) << text;
            EXPECT_EQ(c.port, RuxUriGetPort(&again)) << text;
            // EXPECT_STREQ accepts two null pointers but not null against "", so an absent user
            // must come back as absent.
            EXPECT_STREQ(c.user, RuxUriGetUserCStr(&again)) << text;
            EXPECT_TRUE(RuxUriEqual(&uri, &again)) << text;
            RuxUriDestruct(&again);
        }
        RuxUriDestruct(&uri);
    }
}

// Repeats the same parse while letting the allocator fail at a later point each time, until one
// parse succeeds. Every failed attempt must have returned all it had taken.
TEST_F(RuxUriTest, AllocationFailuresLeaveNothingBehind)
{
    const char* text = "scip:alice@example.com:5060;transport=TCP;x=y";
    bool succeeded = false;
    // The bound keeps the loop finite if parsing never succeeds; the check after the loop then
    // reports it.
    for (long n = 0; n < 40 && !succeeded; ++n)
    {
        heap.failAfter(n);
        RuxUri uri;
        if (RuxUriConstructCStr(&uri, text, heap.get()))
        {
            succeeded = true;
            // Failures are switched off before printing, which allocates from the same heap.
            heap.failAfter(-1);
            // Parameters that could not be added are skipped, so only the prefix is certain.
            EXPECT_EQ(0u, printed(&uri).rfind("scip:alice@example.com:5060", 0));
            RuxUriDestruct(&uri);
        }
        heap.failAfter(-1);
        // Checked on each pass as well as in the teardown, so that the message names the failing
        // point.
        EXPECT_EQ(0u, heap.liveBlocks()) << n;
    }
    EXPECT_TRUE(succeeded);
}

// Runs URIs through the generic vector, whose element handling rests on the contract declared by
// RUX_VALUE_OPS.
TEST_F(RuxUriTest, VectorOfUris)
{
    RuxVector_RuxUri v;
    RuxVector_RuxUriConstructDefault(&v, heap.get());
    for (const char* text : {"scip:c", "scip:a", "scip:b"})
    {
        RuxUri uri;
        RuxUriConstructCStr(&uri, text, heap.get());
        ASSERT_TRUE(RuxVector_RuxUriPushBack(&v, &uri));
        // The local URI is destructed right after the push, so the vector's element must own its
        // strings independently.
        RuxUriDestruct(&uri);
    }
    RuxVector_RuxUriSort(v.begin, v.end);
    EXPECT_EQ("scip:a", printed(RuxVector_RuxUriAt(&v, 0)));
    EXPECT_EQ("scip:c", printed(RuxVector_RuxUriAt(&v, 2)));
    // Removing "scip:a" moves the later elements down, leaving "scip:b" at index 0.
    RuxVector_RuxUriErase(&v, v.begin);
    EXPECT_EQ("scip:b", printed(RuxVector_RuxUriAt(&v, 0)));
    RuxVector_RuxUriDestruct(&v);
}

TEST(RuxUtf, DecodeRejectsBadSequences)
{
    struct Case
    {
        const char* text;
        bool ok;
        std::vector<uint16_t> units;
    };
    // Two bytes: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. Three bytes: E2 82 AC gives (0x2 << 12) |
    // (0x02 << 6) | 0x2C = 0x20AC.
    const Case cases[] = {
        {"", true, {}},
        {"A\xC3\xA9\xE2\x82\xAC", true, {0x41, 0xE9, 0x20AC}},
        {"\xC0\x81", true, {0x01}},       // overlong, accepted
        {"\x80", false, {}},              // following byte as lead
        {"\xF0\x9F\x98\x80", false, {}},  // four-byte forms are outside the converter's range
        {"\xC3", false, {}},              // cut at the terminator
        {"\xE2\x82", false, {}},
        {"\xE2\x28\xA1", false, {}},
    };
    for (const Case& c : cases)
    {
        uint16_t units[8];
        // Starts at a value no case produces, so the empty text proves that the count is written
        // even when it is 0.
        size_t count = 99;
        EXPECT_EQ(c.ok, RuxUtf8ToUtf16(c.text, units, &count)) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(c.units, std::vector<uint16_t>(units, units + count));
            EXPECT_EQ(0, units[count]);
        }
    }
    // The lead byte is valid and the second is not, so the cursor must stay on the lead instead of
    // stopping between them.
    const char* bad = "\xE2\x28";
    const char* cursor = bad;
    uint16_t unit;
    EXPECT_FALSE(RuxUtf8DecodeChar(&cursor, &unit));
    EXPECT_EQ(bad, cursor);
}

// UTF-16 to UTF-8 against Python's encoder with surrogatepass (surrogates encoded one by one),
// and back again.
TEST(RuxUtf, MatchesPythonSurrogatePass)
{
    // A fixed seed makes the inputs the same on every run.
    std::mt19937 random(99);
    std::vector<std::vector<uint16_t>> inputs;
    for (int i = 0; i < 100; ++i)
    {
        std::vector<uint16_t> units(random() % 20);
        // One branch per encoded length plus one for surrogates: 1 to 0x7F, 0x80 to 0x7FF, 0xD800
        // to 0xDFFF and 0x800 to 0xFFFE. Unit 0 is left out because it would end the text early.
        for (auto& u : units)
        {
            switch (random() % 4)
            {
                case 0:
                    u = static_cast<uint16_t>(1 + random() % 0x7F);
                    break;
                case 1:
                    u = static_cast<uint16_t>(0x80 + random() % 0x780);
                    break;
                case 2:
                    u = static_cast<uint16_t>(0xD800 + random() % 0x800);  // surrogates
                    break;
                default:
                    u = static_cast<uint16_t>(0x800 + random() % 0xF7FF);
            }
        }
        inputs.push_back(units);
    }
    // Reads one line of hex units per input and prints the encoded bytes as hex, so line i of the
    // output belongs to input i. An empty input gives an empty line on both sides.
    std::string script =
        "import sys\nfor line in sys.stdin:\n    u = [int(x, 16) for x in line.split()]\n"
        "    print(''.join(chr(c) for c in u).encode('utf-8', 'surrogatepass').hex())\n";
    char path[] = "/tmp/rux_utf_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* file = fdopen(fd, "w");
    for (const auto& units : inputs)
    {
        for (uint16_t u : units) std::fprintf(file, "%x ", u);
        std::fprintf(file, "\n");
    }
    std::fclose(file);
    // The script needs a file of its own because standard input carries the data.
    char scriptPath[] = "/tmp/rux_utf_py_XXXXXX";
    const int scriptFd = mkstemp(scriptPath);
    ASSERT_GE(scriptFd, 0);
    FILE* scriptFile = fdopen(scriptFd, "w");
    std::fputs(script.c_str(), scriptFile);
    std::fclose(scriptFile);
    const std::string command =
        std::string("python3 ") + scriptPath + " < " + path + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::vector<std::string> reference;
    // At most 19 units of 3 bytes give 114 hex digits, so each read takes a whole line.
    char line[512];
    while (std::fgets(line, sizeof line, pipe))
    {
        std::string text = line;
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        reference.push_back(text);
    }
    // Waits for the process to end, so the files it reads can be removed afterwards.
    const int status = pclose(pipe);
    std::remove(path);
    std::remove(scriptPath);
    // Skips only when nothing came back. A script that broke off midway fails the size comparison
    // below.
    if (status != 0 && reference.empty())
        GTEST_SKIP() << "python3 is not available";
    ASSERT_EQ(inputs.size(), reference.size());
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        std::vector<uint16_t> units = inputs[i];
        units.push_back(0);
        // Filled with 'x' so that the terminator check below sees a 0 the converter wrote itself.
        std::vector<char> bytes(units.size() * 3 + 1, 'x');
        const size_t length = RuxUtf16ToUtf8(units.data(), bytes.data());
        std::string hex;
        for (size_t k = 0; k < length; ++k)
        {
            char two[3];
            // Without the cast a negative char would be sign-extended and print as ffffffe2
            // instead of e2.
            std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(bytes[k]));
            hex += two;
        }
        EXPECT_EQ(reference[i], hex) << i;
        EXPECT_EQ('\0', bytes[length]);

        std::vector<uint16_t> back(units.size());
        size_t count = 0;
        ASSERT_TRUE(RuxUtf8ToUtf16(bytes.data(), back.data(), &count));
        EXPECT_EQ(inputs[i], std::vector<uint16_t>(back.begin(), back.begin() + count)) << i;
    }
}
}  // namespace
