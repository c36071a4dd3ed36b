#include "RuxMediaConnectionDescription.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuxMediaPayloadTesting.h"
#include "RuxRtpExtensionHeader.h"

using namespace mptest;

namespace
{
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new MediaPayloadEnvironment);

constexpr int32_t kAvpf = 2;

class Connection
{
public:
    Connection(RuxSourceType type, int32_t profile)
    {
        RuxConnectionConstruct(&c_, 1, type, profile, RuxAllocatorGetDefault());
    }
    ~Connection() { RuxConnectionDestruct(&c_); }
    RuxConnection* get() { return &c_; }
    void SetMedia(const std::vector<std::string>& names)
    {
        RuxVector_RuxMedia list;
        RuxVector_RuxMediaConstructDefault(&list, RuxAllocatorGetDefault());
        int32_t pt = 96;
        for (const std::string& n : names)
        {
            RuxMedia m;
            RuxMediaConstruct(&m, pt++, n.c_str(), RuxAllocatorGetDefault());
            RuxVector_RuxMediaPushBack(&list, &m);
            RuxMediaDestruct(&m);
        }
        RuxConnectionSetMediaList(&c_, &list);
        RuxVector_RuxMediaDestruct(&list);
    }
    void SetFeedback(const std::vector<std::string>& names)
    {
        RuxVector_RuxFeedbackMessage list;
        RuxVector_RuxFeedbackMessageConstructDefault(&list, RuxAllocatorGetDefault());
        for (const std::string& n : names)
        {
            RuxFeedbackMessage m;
            RuxFeedbackMessageConstruct(&m, n.c_str(), RuxAllocatorGetDefault());
            RuxVector_RuxFeedbackMessagePushBack(&list, &m);
            RuxFeedbackMessageDestruct(&m);
        }
        RuxConnectionSetFeedbackMessages(&c_, &list);
        RuxVector_RuxFeedbackMessageDestruct(&list);
    }

private:
    RuxConnection c_;
};

struct Header
{
    std::string uri;
    uint32_t id;
    uint32_t direction;
    bool operator==(const Header&) const = default;
};

std::vector<Header> Headers(RuxConnection* c)
{
    std::vector<Header> out;
    const RuxVector_RuxExtensionHeader* list = RuxConnectionGetExtensionHeaders(c);
    for (size_t i = 0; list && i < RuxVector_RuxExtensionHeaderSize(list); ++i)
    {
        const RuxExtensionHeader* h = RuxVector_RuxExtensionHeaderAtConst(list, i);
        out.push_back({RuxExtensionHeaderGetUriCStr(h), RuxExtensionHeaderGetId(h),
                       RuxExtensionHeaderGetDirection(h)});
    }
    return out;
}

std::vector<std::string> Names(const RuxVector_RuxFeedbackMessage* list)
{
    std::vector<std::string> out;
    for (size_t i = 0; list && i < RuxVector_RuxFeedbackMessageSize(list); ++i)
        out.push_back(RuxFeedbackMessageGetNameCStr(RuxVector_RuxFeedbackMessageAtConst(list, i)));
    return out;
}

TEST(MediaConnectionDescription, OwnExtensionHeadersOfferEnergyForAudioOnly)
{
    const std::vector<Header> common = {{RuxTfrcExtensionGetUri(), 6, 0},
                                        {RuxSessionSequenceExtensionGetUri(), 7, 0}};
    std::vector<Header> audio = common;
    audio.push_back({RuxEnergyExtensionGetUri(), 8, 0});
    struct Case
    {
        RuxSourceType type;
        std::vector<Header> expected;
    };
    for (const Case& c : {Case{RUX_SOURCETYPE_AUDIO, audio}, Case{RUX_SOURCETYPE_VIDEO, common}})
    {
        Connection conn(c.type, kAvpf);
        ASSERT_TRUE(RuxMediaConnectionAddOwnExtensionHeaders(conn.get(), RuxAllocatorGetDefault()));
        EXPECT_EQ(Headers(conn.get()), c.expected) << c.type;
        EXPECT_TRUE(RuxConnectionGetExtensionHeadersEnabled(conn.get()));
    }
}

TEST(MediaConnectionDescription, DisabledExtensionHeadersChangeNothing)
{
    Connection conn(RUX_SOURCETYPE_AUDIO, kAvpf);
    RuxConnectionDisableExtensionHeaders(conn.get());
    EXPECT_TRUE(RuxMediaConnectionAddOwnExtensionHeaders(conn.get(), RuxAllocatorGetDefault()));
    EXPECT_EQ(RuxConnectionGetExtensionHeaders(conn.get()), nullptr);
}

TEST(MediaConnectionDescription, FeedbackMessagesUnderAvpf)
{
    Connection conn(RUX_SOURCETYPE_VIDEO, kAvpf);
    conn.SetMedia({"h264", "VP8", "H264-SVC"});
    ASSERT_TRUE(RuxMediaConnectionAddFeedbackMessages(conn.get(), RuxAllocatorGetDefault()));
    const RuxVector_RuxFeedbackMessage* list = RuxConnectionGetFeedbackMessages(conn.get());
    ASSERT_EQ(Names(list), (std::vector<std::string>{"abafb", "albr"}));
    for (size_t i = 0; i < 2; ++i)
    {
        RuxFeedbackMessage* m =
            const_cast<RuxFeedbackMessage*>(RuxVector_RuxFeedbackMessageAtConst(list, i));
        RuxVector_RuxProperty* params = RuxFeedbackMessageGetParams(m);
        ASSERT_EQ(RuxVector_RuxPropertySize(params), 1u);
        const RuxProperty* app = RuxVector_RuxPropertyAtConst(params, 0);
        EXPECT_STREQ(RuxStringCStr(&app->name), "app");
        EXPECT_STREQ(RuxStringCStr(&app->value), RuxMediaConnectionGetFeedbackApp());
    }
    const RuxVector_RuxMedia* media = RuxConnectionGetMediaList(conn.get());
    const std::vector<std::vector<std::string>> expected = {
        {"nack", "ccm fir"}, {}, {"nack", "ccm fir"}};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(Names(RuxMediaGetFeedbackMessagesConst(RuxVector_RuxMediaAtConst(media, i))),
                  expected[i])
            << i;
}

TEST(MediaConnectionDescription, FeedbackMessagesOnlyUnderAvpfAndMediaLevelOnlyForVideo)
{
    Connection avp(RUX_SOURCETYPE_VIDEO, 1);
    EXPECT_TRUE(RuxMediaConnectionAddFeedbackMessages(avp.get(), RuxAllocatorGetDefault()));
    EXPECT_EQ(RuxConnectionGetFeedbackMessages(avp.get()), nullptr);
    Connection audio(RUX_SOURCETYPE_AUDIO, kAvpf);
    audio.SetMedia({"H264"});
    EXPECT_TRUE(RuxMediaConnectionAddFeedbackMessages(audio.get(), RuxAllocatorGetDefault()));
    EXPECT_EQ(Names(RuxConnectionGetFeedbackMessages(audio.get())).size(), 2u);
    EXPECT_TRUE(Names(RuxMediaGetFeedbackMessagesConst(
                          RuxVector_RuxMediaAtConst(RuxConnectionGetMediaList(audio.get()), 0)))
                    .empty());
}

TEST(MediaConnectionDescription, FirstAbaNameInTheRemoteListDecidesTheMode)
{
    struct Case
    {
        std::vector<std::string> names;
        bool present;
        uint32_t mode;
    };
    for (const Case& c :
         {Case{{"nack", "albr", "abafb"}, true, 2}, Case{{"abafb", "albr"}, true, 1},
          Case{{}, true, 1}, Case{{}, false, 1}, Case{{"ALBR", "nack"}, true, 1}})
    {
        Connection remote(RUX_SOURCETYPE_VIDEO, kAvpf);
        if (c.present)
            remote.SetFeedback(c.names);
        EXPECT_EQ(RuxMediaConnectionGetAbaFeedbackMode(remote.get()), c.mode)
            << testing::PrintToString(c.names);
    }
}

TEST(MediaConnectionDescription, RtcpProfile)
{
    for (int32_t profile : {0, 1, 2, 3})
    {
        Connection conn(RUX_SOURCETYPE_VIDEO, profile);
        EXPECT_EQ(RuxMediaConnectionGetRtcpProfile(conn.get()), profile == 2 ? 2 : 1);
    }
}
}  // namespace
