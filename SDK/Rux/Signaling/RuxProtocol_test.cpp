// The shared signaling element types: their wire form, long and compact, checked against the
// schema file with xmllint, and the operations the command types rely on.

#include "RuxProtocol.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "RuxTestAllocator.h"
#include "RuxTestPath.h"
#include "RuxXmlTestSupport.h"

namespace
{
using rux::xmltest::Str;

int XmlLintStatus(const std::string& xml, std::string* printed)
{
    const std::string path =
        ::testing::TempDir() + "ruxprotocol_" + std::to_string(getpid()) + ".xml";
    std::ofstream(path) << xml;
    const std::string command = "xmllint --noout --schema " +
                                RuxTestPath(RUX_SIGNALING_SCHEMA_DIR "/RuxProtocol.xsd") + " " +
                                path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::array<char, 256> buffer;
    while (pipe && fgets(buffer.data(), buffer.size(), pipe)) *printed += buffer.data();
    const int status = pipe ? pclose(pipe) : -1;
    std::remove(path.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RuxProtocolTest : public ::testing::Test
{
protected:
    RuxProtocolTest() { RuxStringConstructDefault(&out_, a()); }
    void TearDown() override
    {
        RuxStringDestruct(&out_);
        EXPECT_EQ(0u, allocator_.liveBlocks());
    }
    RuxAllocator* a() { return allocator_.get(); }
    template <typename T, typename W>
    std::string Written(const T* record, W write, const char* name, bool compact)
    {
        RuxStringClear(&out_);
        EXPECT_TRUE(write(record, name, nullptr, nullptr, compact, &out_));
        return Str(&out_);
    }

    RuxTestAllocator allocator_;
    RuxString out_;
};

TEST_F(RuxProtocolTest, HeaderWrittenLongAndCompact)
{
    RuxProtocolDialogId id;
    RuxProtocolDialogIdConstruct(&id, 3, a());
    EXPECT_EQ("<dialogId><local>3</local></dialogId>",
              Written(&id, RuxProtocolDialogIdWrite, "dialogId", true));
    RuxProtocolDialogIdSetRemote(&id, 4);
    RuxProtocolHeaderInfo header;
    ASSERT_NE(nullptr, RuxProtocolHeaderInfoConstruct(&header, &id, a()));
    RuxProtocolAuthenticationInfo auth;
    RuxProtocolAuthenticationInfoConstruct(&auth, "tok&", a());
    RuxProtocolAuthenticationInfoSetAlgorithmCStr(&auth, "basic");
    ASSERT_NE(nullptr, RuxProtocolHeaderInfoSetAuthenticationInfo(&header, &auth));
    RuxProtocolHeaderInfoSetIsFocus(&header, true);

    const struct
    {
        bool compact;
        const char* expected;
    } rows[] = {
        {false,
         R"(<headerInfo isFocus="true"><dialogId><local>3</local><remote>4</remote></dialogId>)"
         R"(<authinfo algorithm="basic">tok&amp;</authinfo></headerInfo>)"},
        {true,
         R"(<headerInfo isFocus="true"><dialogId><local>3</local><remote>4</remote></dialogId>)"
         R"(<auth algorithm="basic">tok&amp;</auth></headerInfo>)"},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(row.expected,
                  Written(&header, RuxProtocolHeaderInfoEncode, "headerInfo", row.compact));
        RuxProtocolHeaderInfo* parsed = RuxProtocolHeaderInfoParseCStr(row.expected, a());
        ASSERT_NE(nullptr, parsed);
        EXPECT_TRUE(RuxProtocolHeaderInfoEqual(parsed, &header));
        RuxProtocolHeaderInfoDestroy(parsed);
    }
    RuxStringClear(&out_);
    ASSERT_TRUE(RuxProtocolHeaderInfoEncodeRoot(&header, true, false, &out_));
    std::string printed;
    EXPECT_EQ(0, XmlLintStatus(Str(&out_), &printed)) << printed;

    // The header part without the focus flag: the target keeps its own.
    RuxProtocolHeaderInfo target;
    RuxProtocolHeaderInfoConstructDefault(&target, a());
    RuxProtocolHeaderInfoSetIsFocus(&target, false);
    ASSERT_NE(nullptr, RuxProtocolHeaderInfoAssignWithoutFocus(&target, &header));
    EXPECT_FALSE(*RuxProtocolHeaderInfoGetIsFocus(&target));
    EXPECT_EQ(4u, *RuxProtocolDialogIdGetRemote(RuxProtocolHeaderInfoGetDialogId(&target)));
    EXPECT_STREQ("tok&", RuxStringCStr(&RuxProtocolHeaderInfoGetAuthenticationInfo(&target)->text));
    ASSERT_NE(nullptr, RuxProtocolHeaderInfoAssign(&target, &header));
    EXPECT_TRUE(*RuxProtocolHeaderInfoGetIsFocus(&target));

    RuxProtocolHeaderInfoDestruct(&target);
    RuxProtocolAuthenticationInfoDestruct(&auth);
    RuxProtocolHeaderInfoDestruct(&header);
    RuxProtocolDialogIdDestruct(&id);
}

TEST_F(RuxProtocolTest, SourcesIdentitiesAndShowParameters)
{
    RuxProtocolSource source;
    ASSERT_NE(nullptr, RuxProtocolSourceConstruct(&source, 7, "video", false, a()));
    RuxProtocolSourceSetNameCStr(&source, "cam");
    RuxProtocolSourceSetLabelCStr(&source, "urn:l");
    EXPECT_EQ("<src><id>7</id><nm>cam</nm><type>video</type><lbl>urn:l</lbl><en>false</en></src>",
              Written(&source, RuxProtocolSourceWrite, "src", true));
    EXPECT_EQ(
        "<sources><id>7</id><name>cam</name><type>video</type><label>urn:l</label>"
        "<enabled>false</enabled></sources>",
        Written(&source, RuxProtocolSourceWrite, "sources", false));
    RuxVector_RuxProtocolSource sources;
    RuxVector_RuxProtocolSourceConstructDefault(&sources, a());
    EXPECT_TRUE(RuxVector_RuxProtocolSourcePushBack(&sources, &source));
    RuxVector_RuxProtocolSourceDestruct(&sources);
    RuxProtocolSourceDestruct(&source);

    RuxProtocolIdentity identity;
    ASSERT_NE(nullptr, RuxProtocolIdentityConstruct(&identity, "client", "1.2", a()));
    EXPECT_EQ("<id><n>client</n><v>1.2</v></id>",
              Written(&identity, RuxProtocolIdentityWrite, "id", true));
    RuxProtocolIdentityDestruct(&identity);

    RuxProtocolVersionMismatch mismatch;
    ASSERT_NE(nullptr, RuxProtocolVersionMismatchConstruct(&mismatch, "v", 5, a()));
    EXPECT_EQ(R"(<verMis id="v" currentVersion="5"></verMis>)",
              Written(&mismatch, RuxProtocolVersionMismatchWrite, "verMis", true));
    RuxProtocolVersionMismatchDestruct(&mismatch);

    // Every show parameter in order, under its long and its short name.
    RuxProtocolShowParameters params;
    RuxProtocolShowParametersConstructDefault(&params, a());
    RuxProtocolResolution size;
    RuxProtocolResolutionConstruct(&size, 1280, -1, a());
    RuxProtocolShowParametersSetWindowSize(&params, &size);
    RuxProtocolShowParametersSetMinWindowSize(&params, &size);
    RuxProtocolShowParametersSetPreference(&params, 5);
    RuxProtocolShowParametersSetTemporalSpatialTradeoff(&params, 2);
    EXPECT_EQ(
        "<p><ws><w>1280</w><h>-1</h></ws><pref>5</pref><mws><w>1280</w><h>-1</h></mws>"
        "<tsto>2</tsto></p>",
        Written(&params, RuxProtocolShowParametersWrite, "p", true));
    EXPECT_EQ(
        "<params><windowSize><width>1280</width><height>-1</height></windowSize>"
        "<preference>5</preference><minWindowSize><width>1280</width><height>-1</height>"
        "</minWindowSize><temporalSpatialTradeoff>2</temporalSpatialTradeoff></params>",
        Written(&params, RuxProtocolShowParametersWrite, "params", false));
    RuxProtocolResolutionDestruct(&size);
    RuxProtocolShowParametersDestruct(&params);
}
}  // namespace
