/*
 * Feeds packet texts through the redaction and compares the whole output, so a changed byte
 * outside a secret fails as surely as a secret that shows. A helper runs each text on an allocator
 * of its own and checks that the string gives back its memory. One table drives the normal cases,
 * well-formed or cut short, with the aliases ap and ik passed for every row; a second test covers
 * an append that fails.
 */
#include "RuxProtocolStackRedact.h"

#include <gtest/gtest.h>

#include <string>

#include "RuxTestAllocator.h"

namespace
{
std::string Redact(const std::string& text, const char* const* extra = nullptr)
{
    // The allocator has to outlive out, and its live blocks are counted only after the destruct,
    // when any block left is a leak. The result is copied out before that, by length and not up to
    // a NUL.
    RuxTestAllocator allocator;
    RuxString out;
    RuxStringConstructDefault(&out, allocator.get());
    EXPECT_TRUE(RuxProtocolStackRedact(text.data(), text.size(), extra, &out));
    std::string result(RuxStringData(&out), RuxStringLength(&out));
    RuxStringDestruct(&out);
    EXPECT_EQ(0u, allocator.liveBlocks());
    return result;
}

TEST(RuxProtocolStackRedact, SecretsBecomeStarsAtEveryLevel)
{
    // The redaction reads the list up to a null entry. Without these aliases ap and ik would pass
    // through unmasked, while ip is close to them in spelling and has to stay.
    const char* const compact[] = {"ap", "ik", nullptr};
    const struct
    {
        const char* name;
        const char* text;
        const char* expected;
    } rows[] = {
        {"nothing secret",
         R"(<packet srcUri="a" dstUri="b" version="2"><request transactionId="1"><x>k</x></request></packet>)",
         R"(<packet srcUri="a" dstUri="b" version="2"><request transactionId="1"><x>k</x></request></packet>)"},
        {"nested key and salt",
         R"(<packet><request transactionId="1"><c><crypto><key>QUJD</key><salt>REVG</salt></crypto></c></request></packet>)",
         R"(<packet><request transactionId="1"><c><crypto><key>***</key><salt>***</salt></crypto></c></request></packet>)"},
        {"long form with a prefix",
         R"(<s:commands xmlns:s="urn:s"><s:authinfo>user:pw</s:authinfo><s:password>p</s:password></s:commands>)",
         R"(<s:commands xmlns:s="urn:s"><s:authinfo>***</s:authinfo><s:password>***</s:password></s:commands>)"},
        {"compact aliases of the caller",
         R"(<cs><ap>secret</ap><ik>0011</ik><ip>1.2.3.4</ip></cs>)",
         R"(<cs><ap>***</ap><ik>***</ik><ip>1.2.3.4</ip></cs>)"},
        {"attributes, both quotes", R"(<ice ufrag="u" pwd="hunter2" icePwd='x"y'></ice>)",
         R"(<ice ufrag="u" pwd="***" icePwd='***'></ice>)"},
        {"empty and self-closed secrets stay as they are", R"(<a><password></password><key/></a>)",
         R"(<a><password></password><key/></a>)"},
        {"a cut document is masked to its end", R"(<a><sessionKey>0123456789)",
         R"(<a><sessionKey>***)"},
        {"a secret inside CDATA", R"(<a><password><![CDATA[s3cr3t]]></password><b/></a>)",
         R"(<a><password>***</password><b/></a>)"},
        {"a secret split by CDATA and a comment",
         R"(<a><pin>12<![CDATA[3]]>4<!-- x -->56</pin><n>1</n></a>)",
         R"(<a><pin>***</pin><n>1</n></a>)"},
        {"CDATA that holds markup", R"(<key><![CDATA[</key><x>leak</x>]]></key>)",
         R"(<key>***</key>)"},
        {"an unterminated CDATA section is masked to the end", R"(<a><token><![CDATA[abc)",
         R"(<a><token>***)"},
        {"character references in content and attributes",
         R"(<a><password>&#115;&#x33;cr&amp;t</password><b pwd="&#104;unter"/></a>)",
         R"(<a><password>***</password><b pwd="***"/></a>)"},
        {"CDATA outside a secret stays", R"(<a><n><![CDATA[1]]></n></a>)",
         R"(<a><n><![CDATA[1]]></n></a>)"},
        {"names that only contain a secret's name are kept",
         R"(<a><keyframe>1</keyframe><passwordHint>h</passwordHint></a>)",
         R"(<a><keyframe>1</keyframe><passwordHint>h</passwordHint></a>)"},
    };
    for (const auto& row : rows) EXPECT_EQ(row.expected, Redact(row.text, compact)) << row.name;
}

TEST(RuxProtocolStackRedact, FailedAppendIsReported)
{
    RuxTestAllocator allocator;
    RuxString out;
    RuxStringConstructDefault(&out, allocator.get());
    // From here the allocator is set to fail, so an append made while copying the 22 bytes has to
    // fail, and its false must come up through every step. The string still has to destruct with
    // no block left.
    allocator.failAfter(0);
    const std::string text = "<a><pin>1234</pin></a>";
    EXPECT_FALSE(RuxProtocolStackRedact(text.data(), text.size(), nullptr, &out));
    RuxStringDestruct(&out);
    EXPECT_EQ(0u, allocator.liveBlocks());
}
}  // namespace
