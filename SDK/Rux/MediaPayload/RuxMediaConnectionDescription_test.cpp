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

namespace
{
struct ComponentShape
{
    const char* encryption;  // null: none
    uint32_t encryptionBits;
    const char* authentication;  // null: none
};

void AddComponent(RuxConnection* c, int32_t type, const ComponentShape& shape)
{
    RuxVector_RuxTransportAddress none;
    RuxVector_RuxTransportAddressConstructDefault(&none, RuxAllocatorGetDefault());
    RuxComponent component;
    RuxComponentConstruct(&component, type, &none, RuxAllocatorGetDefault());
    if (shape.encryption)
        RuxComponentSetEncryptionCStr(&component, shape.encryption, "CM", shape.encryptionBits);
    if (shape.authentication)
        RuxComponentSetAuthenticationCStr(&component, shape.authentication, "HMAC", 160, 80);
    RuxConnectionAddComponent(c, &component);
    RuxComponentDestruct(&component);
    RuxVector_RuxTransportAddressDestruct(&none);
}

TEST(MediaConnectionDescription, SrtpKeysAreOneRecordSizedByTheFirstQualifyingComponent)
{
    struct Case
    {
        std::vector<ComponentShape> components;
        size_t keyLength;  // 0: no keys
    };
    const std::vector<Case> cases = {
        {{{nullptr, 0, "SHA-1"}}, 16},
        {{{"AES", 128, "SHA-1"}}, 16},
        {{{"AES", 256, nullptr}}, 32},
        {{{nullptr, 0, nullptr}, {"AES", 192, "SHA-1"}, {"AES", 256, nullptr}}, 24},
        {{{"", 128, nullptr}, {"AES", 0, nullptr}}, 0},
        {{}, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(i);
        Connection conn(RUX_SOURCETYPE_AUDIO, kAvpf);
        int32_t type = 0;
        for (const ComponentShape& shape : cases[i].components)
            AddComponent(conn.get(), type++, shape);
        ASSERT_TRUE(RuxMediaConnectionGenerateSrtpKeys(conn.get()));
        const RuxSrtpKeys* keys = RuxConnectionGetSrtpKeys(conn.get());
        if (cases[i].keyLength == 0)
        {
            EXPECT_TRUE(keys == nullptr || RuxSrtpKeysGetCount(keys) == 0);
            continue;
        }
        ASSERT_NE(keys, nullptr);
        ASSERT_EQ(RuxSrtpKeysGetCount(keys), 1u);
        const RuxMasterKey* k = RuxSrtpKeysGetMasterKey(keys, 0);
        EXPECT_EQ(RuxMasterKeyGetSaltLength(k), 14u);
        EXPECT_EQ(RuxMasterKeyGetKeyLength(k), cases[i].keyLength);
    }
}

TEST(MediaConnectionDescription, SrtpKeysAreFreshEachTime)
{
    Connection conn(RUX_SOURCETYPE_AUDIO, kAvpf);
    AddComponent(conn.get(), 0, {"AES", 128, "SHA-1"});
    auto material = [&]
    {
        const RuxMasterKey* k = RuxSrtpKeysGetMasterKey(RuxConnectionGetSrtpKeys(conn.get()), 0);
        std::string s(reinterpret_cast<const char*>(RuxMasterKeyGetSalt(k)), 14);
        s.append(reinterpret_cast<const char*>(RuxMasterKeyGetKey(k)), 16);
        return s;
    };
    ASSERT_TRUE(RuxMediaConnectionGenerateSrtpKeys(conn.get()));
    const std::string first = material();
    ASSERT_TRUE(RuxMediaConnectionGenerateSrtpKeys(conn.get()));
    EXPECT_EQ(RuxSrtpKeysGetCount(RuxConnectionGetSrtpKeys(conn.get())), 1u);
    EXPECT_NE(material(), first);
}
}  // namespace

namespace
{
struct MediumShape
{
    int32_t pt;
    const char* name;
    uint32_t clockRate;
    std::vector<uint32_t> bindings;
};

void SetMediaList(RuxConnection* c, const std::vector<MediumShape>& shapes)
{
    RuxVector_RuxMedia list;
    RuxVector_RuxMediaConstructDefault(&list, RuxAllocatorGetDefault());
    for (const MediumShape& s : shapes)
    {
        RuxMedia m;
        RuxMediaConstruct(&m, s.pt, s.name, RuxAllocatorGetDefault());
        RuxMediaSetClockRate(&m, s.clockRate);
        for (uint32_t b : s.bindings) RuxMediaAddBinding(&m, b);
        RuxVector_RuxMediaPushBack(&list, &m);
        RuxMediaDestruct(&m);
    }
    RuxConnectionSetMediaList(c, &list);
    RuxVector_RuxMediaDestruct(&list);
}

std::vector<int32_t> PayloadTypes(RuxConnection* c)
{
    std::vector<int32_t> out;
    const RuxVector_RuxMedia* list = RuxConnectionGetMediaListConst(c);
    for (size_t i = 0; i < RuxVector_RuxMediaSize(list); ++i)
        out.push_back(RuxMediaGetPayloadType(RuxVector_RuxMediaAtConst(list, i)));
    return out;
}

TEST(MediaConnectionDescription, ReceiveMediaNumbering)
{
    struct Case
    {
        const char* what;
        std::vector<MediumShape> local;
        bool hasRemote;
        std::vector<MediumShape> remote;
        std::vector<int32_t> expected;
    };
    const std::vector<Case> cases = {
        {"all match the remote",
         {{255, "opus", 48000, {}}, {255, "PCMU", 8000, {}}},
         true,
         {{0, "PCMU", 8000, {}}, {111, "opus", 48000, {}}},
         {111, 0}},
        {"no remote list: static, then lowest free dynamic",
         {{255, "PCMU", 8000, {}}, {255, "x-unknown", 90000, {}}},
         false,
         {},
         {0, 96}},
        {"no remote list: a medium's own dynamic type is taken",
         {{96, "H264", 90000, {}}, {255, "x-unknown", 90000, {}}},
         false,
         {},
         {96, 97}},
        {"unmatched medium numbered around the remote's types",
         {{255, "H264", 90000, {}}, {255, "x-unknown", 90000, {}}},
         true,
         {{96, "H264", 90000, {}}},
         {96, 97}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Connection local(RUX_SOURCETYPE_VIDEO, kAvpf);
        Connection remote(RUX_SOURCETYPE_VIDEO, kAvpf);
        SetMediaList(local.get(), c.local);
        if (c.hasRemote)
            SetMediaList(remote.get(), c.remote);
        ASSERT_TRUE(RuxMediaConnectionNumberReceiveMedia(local.get(), remote.get()));
        EXPECT_EQ(PayloadTypes(local.get()), c.expected);
    }
}

TEST(MediaConnectionDescription, BindingsFollowTheRenumbering)
{
    Connection local(RUX_SOURCETYPE_VIDEO, kAvpf);
    Connection remote(RUX_SOURCETYPE_VIDEO, kAvpf);
    // The medium bound to 100 and 101: only 100 exists in the old list.
    SetMediaList(local.get(), {{100, "H264", 90000, {}}, {120, "x-fec", 90000, {100, 101}}});
    SetMediaList(remote.get(), {{110, "H264", 90000, {}}, {111, "x-fec", 90000, {}}});
    ASSERT_TRUE(RuxMediaConnectionNumberReceiveMedia(local.get(), remote.get()));
    EXPECT_EQ(PayloadTypes(local.get()), (std::vector<int32_t>{110, 111}));
    const RuxUintVector* bindings = RuxMediaGetBindings(
        RuxVector_RuxMediaAtConst(RuxConnectionGetMediaListConst(local.get()), 1));
    ASSERT_NE(bindings, nullptr);
    ASSERT_EQ(RuxVector_RuxUintSize(bindings), 1u);
    EXPECT_EQ(*RuxVector_RuxUintAtConst(bindings, 0), 110u);
}
}  // namespace
