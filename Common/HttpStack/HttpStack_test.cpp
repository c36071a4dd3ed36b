#include "HttpStack.h"

#include <gtest/gtest.h>

#include <string>

#include "RuxOs.h"
#include "RuxTestAllocator.h"

namespace
{
class OsEnvironment : public testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxOsInitialize()); }
};
const auto* const g_environment = testing::AddGlobalTestEnvironment(new OsEnvironment);

// The objects' rules, one row per case.
TEST(HttpStackObjectsTest, PropertiesRequestAndResponse)
{
    RuxTestAllocator alloc;
    {
        HttpProperties p;
        ASSERT_NE(HttpPropertiesConstruct(&p, alloc.get()), nullptr);
        EXPECT_EQ(p.progressCallback, nullptr);
        EXPECT_EQ(p.downloadFile, nullptr);
        EXPECT_TRUE(HttpPropertiesSet(&p, "User-Agent", "NabroDesktop"));
        EXPECT_FALSE(HttpPropertiesSet(&p, "User-Agent", "Other"));
        EXPECT_TRUE(HttpPropertiesSet(&p, "UserPass", ""));
        EXPECT_FALSE(HttpPropertiesSet(&p, nullptr, "x"));
        EXPECT_FALSE(HttpPropertiesSet(&p, "k", nullptr));
        // Keys are case-sensitive texts.
        EXPECT_TRUE(HttpPropertiesSet(&p, "user-agent", "lower"));
        struct Row
        {
            const char* key;
            const char* value;  // null: absent
        } rows[] = {
            {"User-Agent", "NabroDesktop"}, {"user-agent", "lower"}, {"UserPass", ""},
            {"SoapAction", nullptr},        {"", nullptr},
        };
        for (const Row& r : rows)
        {
            const char* got = HttpPropertiesGet(&p, r.key);
            if (!r.value)
                EXPECT_EQ(got, nullptr) << r.key;
            else
            {
                ASSERT_NE(got, nullptr) << r.key;
                EXPECT_STREQ(got, r.value) << r.key;
            }
        }
        // Many keys: the map grows and keeps every one.
        for (int i = 0; i < 40; ++i)
            ASSERT_TRUE(HttpPropertiesSet(&p, ("key" + std::to_string(i)).c_str(),
                                          std::to_string(i * 7).c_str()));
        for (int i = 0; i < 40; ++i)
            EXPECT_STREQ(HttpPropertiesGet(&p, ("key" + std::to_string(i)).c_str()),
                         std::to_string(i * 7).c_str());
        HttpPropertiesDestruct(&p);

        HttpResponse r;
        ASSERT_NE(HttpResponseConstruct(&r, alloc.get()), nullptr);
        EXPECT_EQ(HttpResponseGetStatusCode(&r), 0);
        EXPECT_EQ(HttpResponseGetResult(&r), 0);
        EXPECT_EQ(HttpResponseGetBody(&r)->length, 0u);
        EXPECT_STREQ(RuxStringCStr(HttpResponseGetRedirectUrl(&r)), "");
        EXPECT_TRUE(HttpResponseSetRedirectUrl(&r, nullptr));
        EXPECT_STREQ(RuxStringCStr(HttpResponseGetRedirectUrl(&r)), "");
        EXPECT_TRUE(HttpResponseSetRedirectUrl(&r, "https://a.test/x"));
        EXPECT_STREQ(RuxStringCStr(HttpResponseGetRedirectUrl(&r)), "https://a.test/x");
        ASSERT_TRUE(HttpResponseAppendBody(&r, "ab\0c", 4));
        ASSERT_TRUE(HttpResponseAppendBody(&r, "de", 2));
        EXPECT_EQ(std::string(HttpResponseGetBody(&r)->buffer, HttpResponseGetBody(&r)->length),
                  std::string("ab\0cde", 6));
        HttpResponseSetStatusCode(&r, 302);
        HttpResponseSetResult(&r, 28);
        EXPECT_EQ(HttpResponseGetStatusCode(&r), 302);
        EXPECT_EQ(HttpResponseGetResult(&r), 28);
        HttpResponseDestruct(&r);

        HttpRequest q;
        ASSERT_NE(HttpRequestConstruct(&q, alloc.get()), nullptr);
        EXPECT_STREQ(HttpRequestGetBody(&q), "");
        RuxString body;
        RuxStringConstructCStr(&body, "<e/>", alloc.get());
        EXPECT_TRUE(HttpRequestSetBody(&q, &body));
        EXPECT_STREQ(HttpRequestGetBody(&q), "<e/>");
        RuxStringDestruct(&body);
        HttpRequestDestruct(&q);
    }
    EXPECT_EQ(alloc.liveBlocks(), 0u);
    EXPECT_EQ(alloc.badFrees(), 0u);
}

// Every allocation of the constructions and the Set calls fails once in turn: each answers null
// or false and nothing is left behind.
TEST(HttpStackObjectsTest, FailedAllocationsLeaveNothing)
{
    for (long k = 1; k <= 40; ++k)
    {
        RuxTestAllocator alloc;
        alloc.failOnce(k);
        HttpProperties p;
        HttpProperties* constructed = HttpPropertiesConstruct(&p, alloc.get());
        // The first allocation is the map's own: its failure fails the construction.
        EXPECT_EQ(constructed == nullptr, k == 1) << "k = " << k;
        if (constructed)
        {
            bool all = true;
            for (int i = 0; i < 5; ++i)
                all = HttpPropertiesSet(&p, ("key" + std::to_string(i)).c_str(), "value") && all;
            for (int i = 0; i < 5; ++i)
            {
                const char* v = HttpPropertiesGet(&p, ("key" + std::to_string(i)).c_str());
                EXPECT_TRUE(v == nullptr || std::string(v) == "value");
            }
            HttpPropertiesDestruct(&p);
        }
        HttpRequest q;
        RuxString body;
        RuxStringConstructDefault(&body, alloc.get());
        RuxStringAssignCStr(&body, "<body/>");
        if (HttpRequestConstruct(&q, alloc.get()))
        {
            HttpRequestSetBody(&q, &body);
            HttpRequestDestruct(&q);
        }
        RuxStringDestruct(&body);
        HttpResponse r;
        if (HttpResponseConstruct(&r, alloc.get()))
        {
            const bool appended = HttpResponseAppendBody(&r, "xyz", 3);
            EXPECT_EQ(HttpResponseGetBody(&r)->length, appended ? 3u : 0u);
            HttpResponseSetRedirectUrl(&r, "https://r.test/");
            HttpResponseDestruct(&r);
        }
        EXPECT_EQ(alloc.liveBlocks(), 0u) << "k = " << k;
        EXPECT_EQ(alloc.badFrees(), 0u) << "k = " << k;
    }
}

std::string Redact(const std::string& text)
{
    RuxString out;
    RuxStringConstructDefault(&out, RuxAllocatorGetDefault());
    EXPECT_TRUE(HttpStackRedactSecrets(text.c_str(), &out));
    std::string s = RuxStringCStr(&out);
    RuxStringDestruct(&out);
    return s;
}

// Each portal secret, by element, by option and by header; the rest of the text stays.
TEST(HttpStackRedactTest, PortalSecrets)
{
    struct Row
    {
        const char* in;
        const char* out;
    } rows[] = {
        {"<v1:password>s3cr3t</v1:password>", "<v1:password>***</v1:password>"},
        {"<PIN>1234</PIN><pin>5678</pin>", "<PIN>***</PIN><pin>***</pin>"},
        {"<user:moderatorPIN>11</user:moderatorPIN><roomPIN>22</roomPIN>",
         "<user:moderatorPIN>***</user:moderatorPIN><roomPIN>***</roomPIN>"},
        {"<webCastPIN>33</webCastPIN><authToken>tok</authToken>",
         "<webCastPIN>***</webCastPIN><authToken>***</authToken>"},
        {"<pak>a</pak><pak2>b</pak2><roomKey>k</roomKey>",
         "<pak>***</pak><pak2>***</pak2><roomKey>***</roomKey>"},
        {"<moderatorURL>https://p/m?t=1</moderatorURL>", "<moderatorURL>***</moderatorURL>"},
        {"<changePasswordHtmlUrlWithToken>https://p/c?t=2</changePasswordHtmlUrlWithToken>",
         "<changePasswordHtmlUrlWithToken>***</changePasswordHtmlUrlWithToken>"},
        {"<RoomAccessOption><accessOption>PIN</accessOption><value>9876</value>"
         "</RoomAccessOption><RoomAccessOption><accessOption>roomURL</accessOption>"
         "<value>https://room</value></RoomAccessOption>",
         "<RoomAccessOption><accessOption>PIN</accessOption><value>***</value>"
         "</RoomAccessOption><RoomAccessOption><accessOption>roomURL</accessOption>"
         "<value>https://room</value></RoomAccessOption>"},
        {"<ns:RoomAccessOption>\n <ns:value>4321</ns:value>\n <ns:accessOption> PIN "
         "</ns:accessOption>\n</ns:RoomAccessOption>",
         "<ns:RoomAccessOption>\n <ns:value>***</ns:value>\n <ns:accessOption> PIN "
         "</ns:accessOption>\n</ns:RoomAccessOption>"},
        {"Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nHost: a\r\n",
         "Authorization: ***\r\nHost: a\r\n"},
        {"proxy-authorization: NTLM TlRMTVNTUAAB\nSOAPAction: \"X\"",
         "proxy-authorization: ***\nSOAPAction: \"X\""},
        {"<roomName>open</roomName><extension>42</extension>",
         "<roomName>open</roomName><extension>42</extension>"},
        // CDATA, character references and comments in secrets and in the PIN option.
        {"<password><![CDATA[s3cr3t]]></password>", "<password>***</password>"},
        {"<v1:password>s3<![CDATA[cr]]><!-- -->3t</v1:password><n>1</n>",
         "<v1:password>***</v1:password><n>1</n>"},
        {"<authToken>&#116;&#x6f;k</authToken>", "<authToken>***</authToken>"},
        {"<RoomAccessOption><accessOption>&#80;IN</accessOption><value>1111</value>"
         "</RoomAccessOption>",
         "<RoomAccessOption><accessOption>&#80;IN</accessOption><value>***</value>"
         "</RoomAccessOption>"},
        {"<RoomAccessOption><accessOption><![CDATA[PIN]]></accessOption>"
         "<value><![CDATA[2222]]></value></RoomAccessOption>",
         "<RoomAccessOption><accessOption><![CDATA[PIN]]></accessOption><value>***</value>"
         "</RoomAccessOption>"},
        {"<RoomAccessOption><accessOption>P<!-- -->IN</accessOption><value>3333</value>"
         "</RoomAccessOption>",
         "<RoomAccessOption><accessOption>P<!-- -->IN</accessOption><value>***</value>"
         "</RoomAccessOption>"},
        // Attributes of the same names, and of the option.
        {"<a password=\"p&#119;\" pin='1' roomKey=\"k\" name=\"n\"/>",
         "<a password=\"***\" pin='***' roomKey=\"***\" name=\"n\"/>"},
        {"<RoomAccessOption accessOption=\"&#80;IN\" value=\"4444\"/>",
         "<RoomAccessOption accessOption=\"&#80;IN\" value=\"***\"/>"},
        {"<RoomAccessOption accessOption=\"roomURL\" value=\"https://room\"/>",
         "<RoomAccessOption accessOption=\"roomURL\" value=\"https://room\"/>"},
    };
    for (const Row& r : rows) EXPECT_EQ(Redact(r.in), r.out) << r.in;
}
}  // namespace
