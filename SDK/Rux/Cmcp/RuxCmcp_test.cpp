// The conference control documents: bodies in long and compact form, kept unknown content, the
// enumerations, version checks, refusals, the family operations of a reply, and the result texts.

#include "RuxCmcp.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "RuxCmcpResult.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"
#include "RuxXmlTestSupport.h"

namespace
{
using rux::xmltest::Str;

class CmcpEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxCmcpInitialize()); }
    void TearDown() override { RuxCmcpUninitialize(); }
};
const bool g_registered = (::testing::AddGlobalTestEnvironment(new CmcpEnvironment), true);

constexpr char kNamespace[] = "https://schemas.nabro.invalid/ns/RuxCmcp.xsd";

// xmllint's verdict on a document against the schema file: exit status, and what it printed.
int XmlLint(const std::string& xml, std::string* printed)
{
    return rux::xmltest::ValidateAgainstSchema(xml, RuxTestPath(RUX_CMCP_SCHEMA_DIR "/RuxCmcp.xsd"),
                                               printed);
}

std::string CommandsDoc(const std::string& body, const std::string& open = "commands")
{
    return "<" + open + R"( version="5"><from>f</from><command><dialogId><local>1</local>)" +
           "</dialogId>" + body + "</command></" + open.substr(0, open.find(' ')) + ">";
}

std::string RepliesDoc(const std::string& body)
{
    return R"(<replies version="5"><from>f</from><reply result="200"><dialogId><local>1</local>)"
           "</dialogId>" +
           body + "</reply></replies>";
}

// What the writer gives back for a kept unknown attribute: its value, under the catch-all's name.
std::string Kept(std::string text)
{
    const auto at = text.find(" zz=");
    if (at != std::string::npos)
        text.replace(at, 4, " unparsedAttr=");
    return text;
}

// The unknown child has no namespace, which the schema's catch-all (any other namespace) does not
// admit; the validity check leaves it out.
std::string WithoutExtra(std::string text)
{
    for (auto at = text.find("<extra>k</extra>"); at != std::string::npos;
         at = text.find("<extra>k</extra>"))
        text.erase(at, 16);
    return text;
}

class RuxCmcpTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(0u, heap_.liveBlocks());
        EXPECT_EQ(0u, heap_.badFrees());
    }
    RuxAllocator* a() { return heap_.get(); }
    std::string Write(const RuxCmcpCommands* c, bool compact, bool ns = false)
    {
        RuxString out;
        RuxStringConstructDefault(&out, a());
        EXPECT_TRUE(RuxCmcpCommandsWriteDocument(c, ns, compact, &out));
        std::string text = Str(&out);
        RuxStringDestruct(&out);
        return text;
    }
    std::string Write(const RuxCmcpReplies* r, bool compact, bool ns = false)
    {
        RuxString out;
        RuxStringConstructDefault(&out, a());
        EXPECT_TRUE(RuxCmcpRepliesWriteDocument(r, ns, compact, &out));
        std::string text = Str(&out);
        RuxStringDestruct(&out);
        return text;
    }
    // Read, then written long with the namespace: valid under the schema file.
    void ExpectValid(const std::string& text, bool reply)
    {
        std::string written;
        if (reply)
        {
            RuxCmcpReplies* r = RuxCmcpRepliesParseCStr(text.c_str(), a());
            ASSERT_NE(nullptr, r) << text;
            written = Write(r, false, true);
            RuxCmcpRepliesDestroy(r);
        }
        else
        {
            RuxCmcpCommands* c = RuxCmcpCommandsParseCStr(text.c_str(), a());
            ASSERT_NE(nullptr, c) << text;
            written = Write(c, false, true);
            RuxCmcpCommandsDestroy(c);
        }
        std::string printed;
        EXPECT_EQ(0, XmlLint(written, &printed)) << written << "\n" << printed;
    }
    const RuxCmcpCommandBody* FirstBody(const RuxCmcpCommands* c)
    {
        return RuxCmcpCommandGetBody(
            RuxVector_RuxCmcpCommandAtConst(RuxCmcpCommandsGetCommands(c), 0));
    }
    const RuxCmcpReply* FirstReply(const RuxCmcpReplies* r)
    {
        return RuxVector_RuxCmcpReplyAtConst(
            RuxCmcpRepliesContentGetReply(RuxCmcpRepliesGetContent(r)), 0);
    }
    RuxTestAllocator heap_;
};

TEST_F(RuxCmcpTest, JoinWrittenCompactAndLongInACommandsDocument)
{
    RuxCmcpConferenceJoin join;
    ASSERT_NE(nullptr, RuxCmcpConferenceJoinConstructCStr(&join, "c1", a()));
    ASSERT_NE(nullptr, RuxCmcpConferenceJoinSetMeshIdCStr(&join, "m"));
    EXPECT_EQ(nullptr, RuxCmcpConferenceJoinGetSources(&join));
    RuxCmcpCommandBody body;
    ASSERT_NE(nullptr, RuxCmcpCommandBodyConstructConferenceJoin(&body, &join, a()));
    RuxProtocolDialogId id;
    RuxProtocolDialogIdConstruct(&id, 1, a());
    RuxCmcpCommand command;
    ASSERT_NE(nullptr, RuxCmcpCommandConstruct(&command, &id, &body, a()));
    RuxCmcpCommands commands;
    ASSERT_NE(nullptr, RuxCmcpCommandsConstructCStr(&commands, "sip:a&b<c>\"", &command, 1,
                                                    RuxCmcpCommandsGetLocalVersion(), a()));
    EXPECT_EQ(nullptr, RuxCmcpCommandsGetAtomic(&commands));

    // Ampersand, less-than sign and double quote are escaped; the greater-than sign is not.
    const std::string from = "<from>sip:a&amp;b&lt;c>&quot;</from>";
    const std::string compact = R"(<commands version="5">)" + from +
                                "<command><dialogId><local>1</local></dialogId>"
                                "<cJoin><c>c1</c><mid>m</mid></cJoin></command></commands>";
    const std::string full = R"(<commands version="5">)" + from +
                             "<command><dialogId><local>1</local></dialogId><conferenceJoin>"
                             "<conference>c1</conference><meshId>m</meshId></conferenceJoin>"
                             "</command></commands>";
    EXPECT_EQ(compact, Write(&commands, true));
    EXPECT_EQ(full, Write(&commands, false));
    // Only the document element carries the prefix, and declares it.
    EXPECT_EQ(std::string(R"(<RuxCmcp:commands xmlns:RuxCmcp=")") + kNamespace +
                  R"(" version="5">)" + from +
                  "<command><dialogId><local>1</local></dialogId><cJoin><c>c1</c><mid>m</mid>"
                  "</cJoin></command></RuxCmcp:commands>",
              Write(&commands, true, true));
    for (const std::string& text : {compact, full})
    {
        RuxCmcpCommands* parsed = RuxCmcpCommandsParseCStr(text.c_str(), a());
        ASSERT_NE(nullptr, parsed) << text;
        EXPECT_TRUE(RuxCmcpCommandsEqual(parsed, &commands));
        EXPECT_TRUE(RuxCmcpCommandsIsVersionSupported(parsed));
        const RuxCmcpConferenceJoin* got = RuxCmcpCommandGetConferenceJoin(
            RuxVector_RuxCmcpCommandAtConst(RuxCmcpCommandsGetCommands(parsed), 0));
        ASSERT_NE(nullptr, got);
        EXPECT_STREQ("c1", RuxCmcpConferenceJoinGetConferenceCStr(got));
        EXPECT_STREQ("m", RuxCmcpConferenceJoinGetMeshIdCStr(got));
        EXPECT_EQ(compact, Write(parsed, true));
        RuxCmcpCommandsDestroy(parsed);
    }
    ExpectValid(full, false);
    RuxCmcpCommands none;
    EXPECT_EQ(nullptr, RuxCmcpCommandsConstructCStr(&none, "f", &command, 0, 5, a()));
    RuxCmcpCommandsDestruct(&commands);
    RuxCmcpCommandDestruct(&command);
    RuxProtocolDialogIdDestruct(&id);
    RuxCmcpCommandBodyDestruct(&body);
    RuxCmcpConferenceJoinDestruct(&join);
}

TEST_F(RuxCmcpTest, EveryBodyKeepsUnknownContentAndReadsBothForms)
{
    const struct
    {
        bool reply;
        uint32_t kind;
        const char* full;
        const char* compact;
    } rows[] = {
        {false, RUXCMCPCOMMANDBODY_conferenceJoin,
         R"(<conferenceJoin zz="q"><conference>c</conference><meshId>m</meshId>)"
         "<sources><id>1</id><name>n</name><type>video</type><enabled>true</enabled></sources>"
         "<sources><id>2</id><type>audio</type><enabled>false</enabled></sources>"
         "<sources><id>3</id><type>audio</type><label>l</label><enabled>false</enabled></sources>"
         "<extra>k</extra></conferenceJoin>",
         R"(<cJoin zz="q"><c>c</c><mid>m</mid><src><id>1</id><nm>n</nm><type>video</type>)"
         "<en>true</en></src><src><id>2</id><type>audio</type><en>false</en></src><src><id>3</id>"
         "<type>audio</type><lbl>l</lbl><en>false</en></src><extra>k</extra></cJoin>"},
        {false, RUXCMCPCOMMANDBODY_conferenceAccept,
         R"(<conferenceAccept zz="q"><extra>k</extra></conferenceAccept>)",
         R"(<cAcc zz="q"><extra>k</extra></cAcc>)"},
        {false, RUXCMCPCOMMANDBODY_conferenceReject,
         R"(<conferenceReject zz="q"><extra>k</extra></conferenceReject>)",
         R"(<cRej zz="q"><extra>k</extra></cRej>)"},
        {false, RUXCMCPCOMMANDBODY_conferenceShow,
         R"(<conferenceShow zz="q"><sourceId>4294967295</sourceId><state>auto</state>)"
         "<params><framesPerSec>30</framesPerSec></params><extra>k</extra></conferenceShow>",
         R"(<cShow zz="q"><sid>4294967295</sid><state>auto</state><p><fps>30</fps></p>)"
         "<extra>k</extra></cShow>"},
        {false, RUXCMCPCOMMANDBODY_conferenceShowSelected,
         R"(<conferenceShowSelected zz="q"><video policy="Hide Self" )"
         R"(dynamicViewPolicy="Show Even If Statically Viewed"><generation id="0" state="on">)"
         R"(<params><bandwidth>9</bandwidth></params></generation><generation id="95" )"
         R"(state="off"></generation></video><application></application><audio><count>2</count>)"
         "<policy>loudestSpeaker</policy></audio><extra>k</extra></conferenceShowSelected>",
         R"(<cShowSel zz="q"><vid policy="Hide Self" )"
         R"(dynamicViewPolicy="Show Even If Statically Viewed"><gen id="0" state="on"><par>)"
         R"(<bw>9</bw></par></gen><gen id="95" state="off"></gen></vid><app></app><aud><ct>2</ct>)"
         "<pl>loudestSpeaker</pl></aud><extra>k</extra></cShowSel>"},
        {false, RUXCMCPCOMMANDBODY_conferenceLeave,
         R"(<conferenceLeave zz="q"><conference>c</conference><reason>-1</reason><extra>k</extra>)"
         "</conferenceLeave>",
         R"(<cLeave zz="q"><c>c</c><rsn>-1</rsn><extra>k</extra></cLeave>)"},
        {false, RUXCMCPCOMMANDBODY_conferenceRefer,
         R"(<conferenceRefer zz="q"><conference>c</conference><referConf>r</referConf>)"
         "<extra>k</extra></conferenceRefer>",
         R"(<cRefer zz="q"><c>c</c><rc>r</rc><extra>k</extra></cRefer>)"},
        {false, RUXCMCPCOMMANDBODY_subscribe,
         R"(<subscribe suppressIfMatch="s" zz="q"><resource>r1</resource><resource>r2</resource>)"
         "<package>p</package><duration>3600</duration><extra>k</extra></subscribe>",
         R"(<sub suppressIfMatch="s" zz="q"><rsrc>r1</rsrc><rsrc>r2</rsrc><pkg>p</pkg>)"
         "<dur>3600</dur><extra>k</extra></sub>"},
        {false, RUXCMCPCOMMANDBODY_unsubscribe,
         R"(<unsubscribe zz="q"><resource>r</resource><package>p</package><extra>k</extra>)"
         "</unsubscribe>",
         R"(<cUnsub zz="q"><rsrc>r</rsrc><pkg>p</pkg><extra>k</extra></cUnsub>)"},
        {false, RUXCMCPCOMMANDBODY_notify,
         R"(<notify zz="q"><resource>r</resource><package>p</package><event>a&lt;b>c</event>)"
         "<eTag>wtcxqTvdt</eTag><extra>k</extra></notify>",
         R"(<noti zz="q"><rsrc>r</rsrc><pkg>p</pkg><evt>a&lt;b>c</evt><et>wtcxqTvdt</et>)"
         "<extra>k</extra></noti>"},
        {false, RUXCMCPCOMMANDBODY_genericCommand,
         R"(<genericCommand protocol="P" source="s" destination="d" zz="q"><content>x&amp;y)"
         "</content><extra>k</extra></genericCommand>",
         R"(<genc protocol="P" source="s" destination="d" zz="q"><cnt>x&amp;y</cnt>)"
         "<extra>k</extra></genc>"},
        {true, RUXCMCPREPLYBODY_subscribeAck,
         R"(<subscribeAck zz="q"><duration>3600</duration><extra>k</extra></subscribeAck>)",
         R"(<subAck zz="q"><dur>3600</dur><extra>k</extra></subAck>)"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.full);
        if (row.reply)
        {
            RuxCmcpReplies* full = RuxCmcpRepliesParseCStr(RepliesDoc(row.full).c_str(), a());
            RuxCmcpReplies* compact = RuxCmcpRepliesParseCStr(RepliesDoc(row.compact).c_str(), a());
            ASSERT_NE(nullptr, full);
            ASSERT_NE(nullptr, compact);
            EXPECT_TRUE(RuxCmcpRepliesEqual(full, compact));
            EXPECT_EQ(row.kind, RuxCmcpReplyBodyGetKind(RuxCmcpReplyGetBody(FirstReply(full))));
            EXPECT_EQ(RepliesDoc(Kept(row.full)), Write(full, false));
            EXPECT_EQ(RepliesDoc(Kept(row.compact)), Write(full, true));
            ExpectValid(RepliesDoc(WithoutExtra(row.full)), true);
            RuxCmcpRepliesDestroy(compact);
            RuxCmcpRepliesDestroy(full);
            continue;
        }
        RuxCmcpCommands* full = RuxCmcpCommandsParseCStr(CommandsDoc(row.full).c_str(), a());
        RuxCmcpCommands* compact = RuxCmcpCommandsParseCStr(CommandsDoc(row.compact).c_str(), a());
        ASSERT_NE(nullptr, full);
        ASSERT_NE(nullptr, compact);
        EXPECT_TRUE(RuxCmcpCommandsEqual(full, compact));
        EXPECT_EQ(row.kind, RuxCmcpCommandBodyGetKind(FirstBody(full)));
        EXPECT_EQ(CommandsDoc(Kept(row.full)), Write(full, false));
        EXPECT_EQ(CommandsDoc(Kept(row.compact)), Write(full, true));
        ExpectValid(CommandsDoc(WithoutExtra(row.full)), false);
        // The document element's prefix, whichever it is, does not matter.
        for (const std::string& open :
             {std::string(R"(RuxCmcp:commands xmlns:RuxCmcp=")") + kNamespace + "\"",
              std::string(R"(o:commands xmlns:o="urn:other")")})
        {
            RuxCmcpCommands* prefixed =
                RuxCmcpCommandsParseCStr(CommandsDoc(row.full, open).c_str(), a());
            ASSERT_NE(nullptr, prefixed) << open;
            EXPECT_TRUE(RuxCmcpCommandsEqual(full, prefixed));
            RuxCmcpCommandsDestroy(prefixed);
        }
        RuxCmcpCommandsDestroy(compact);
        RuxCmcpCommandsDestroy(full);
    }
}

TEST_F(RuxCmcpTest, ReceivedBodiesKeepTheirParts)
{
    RuxCmcpCommands* c = RuxCmcpCommandsParseCStr(
        CommandsDoc("<noti><rsrc>r</rsrc><pkg>p</pkg><evt><content a=\"1&amp;\">x&lt;y</content>"
                    "</evt><et>t</et></noti>")
            .c_str(),
        a());
    ASSERT_NE(nullptr, c);
    // Markup inside the event comes back as its text, and is written as character data.
    const RuxCmcpNotify* notify = RuxCmcpCommandBodyGetNotify(FirstBody(c));
    ASSERT_NE(nullptr, notify);
    EXPECT_STREQ("<content a=\"1&amp;\">x&lt;y</content>", RuxCmcpNotifyGetEventCStr(notify));
    EXPECT_EQ(
        CommandsDoc("<noti><rsrc>r</rsrc><pkg>p</pkg><evt>&lt;content a=&quot;1&amp;amp;&quot;"
                    ">x&amp;lt;y&lt;/content></evt><et>t</et></noti>"),
        Write(c, true));
    RuxCmcpCommandsDestroy(c);

    // Without sources the getter answers null; three are kept in order.
    c = RuxCmcpCommandsParseCStr(CommandsDoc("<cJoin><c></c></cJoin>").c_str(), a());
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(nullptr,
              RuxCmcpConferenceJoinGetSources(RuxCmcpCommandBodyGetConferenceJoin(FirstBody(c))));
    EXPECT_EQ(CommandsDoc("<cJoin><c></c></cJoin>"), Write(c, true));
    RuxCmcpCommandsDestroy(c);

    // An empty show-selected and an empty video are written as a start tag and its end tag.
    RuxCmcpConferenceShowSelected selected;
    ASSERT_NE(nullptr, RuxCmcpConferenceShowSelectedConstruct(&selected, a()));
    RuxString out;
    RuxStringConstructDefault(&out, a());
    EXPECT_TRUE(
        RuxCmcpConferenceShowSelectedWrite(&selected, "cShowSel", nullptr, nullptr, true, &out));
    RuxCmcpDynamicVideo video;
    ASSERT_NE(nullptr, RuxCmcpDynamicVideoConstruct(&video, a()));
    RuxCmcpDynamicVideoSetPolicy(&video, static_cast<RuxCmcpSelfViewPolicy>(3));
    ASSERT_NE(nullptr, RuxCmcpConferenceShowSelectedSetVideo(&selected, &video));
    EXPECT_TRUE(
        RuxCmcpConferenceShowSelectedWrite(&selected, "cShowSel", nullptr, nullptr, true, &out));
    EXPECT_EQ(R"(<cShowSel></cShowSel><cShowSel><vid policy=""></vid></cShowSel>)", Str(&out));
    RuxStringDestruct(&out);
    RuxCmcpDynamicVideoDestruct(&video);
    RuxCmcpConferenceShowSelectedDestruct(&selected);

    // The resource lists: a subscribe needs one at least.
    const char* texts[] = {"r1", "r2"};
    RuxCmcpSubscribe subscribe;
    EXPECT_EQ(nullptr, RuxCmcpSubscribeConstructCStr(&subscribe, texts, 0, "p", 3600, a()));
    ASSERT_NE(nullptr, RuxCmcpSubscribeConstructCStr(&subscribe, texts, 2, "p", 3600, a()));
    RuxStringConstructDefault(&out, a());
    EXPECT_TRUE(RuxCmcpSubscribeWrite(&subscribe, "sub", nullptr, nullptr, true, &out));
    EXPECT_EQ("<sub><rsrc>r1</rsrc><rsrc>r2</rsrc><pkg>p</pkg><dur>3600</dur></sub>", Str(&out));
    RuxStringDestruct(&out);
    RuxCmcpSubscribeDestruct(&subscribe);
}

TEST_F(RuxCmcpTest, EnumerationTables)
{
    const struct
    {
        const char* (*name)(uint32_t);
        void (*parse)(uint32_t*, const RuxString*);
        std::vector<const char*> texts;
    } tables[] = {
        {[](uint32_t v) { return RuxCmcpStreamStateGetName(static_cast<RuxCmcpStreamState>(v)); },
         [](uint32_t* v, const RuxString* t)
         { RuxCmcpStreamStateParse(reinterpret_cast<RuxCmcpStreamState*>(v), t); },
         {"on", "off", "auto"}},
        {[](uint32_t v)
         { return RuxCmcpGenerationStateGetName(static_cast<RuxCmcpGenerationState>(v)); },
         [](uint32_t* v, const RuxString* t)
         { RuxCmcpGenerationStateParse(reinterpret_cast<RuxCmcpGenerationState*>(v), t); },
         {"on", "off"}},
        {[](uint32_t v)
         { return RuxCmcpSelfViewPolicyGetName(static_cast<RuxCmcpSelfViewPolicy>(v)); },
         [](uint32_t* v, const RuxString* t)
         { RuxCmcpSelfViewPolicyParse(reinterpret_cast<RuxCmcpSelfViewPolicy*>(v), t); },
         {"Show Self", "Hide Self", "Show Self If No Other"}},
        {[](uint32_t v)
         { return RuxCmcpDynamicViewPolicyGetName(static_cast<RuxCmcpDynamicViewPolicy>(v)); },
         [](uint32_t* v, const RuxString* t)
         { RuxCmcpDynamicViewPolicyParse(reinterpret_cast<RuxCmcpDynamicViewPolicy*>(v), t); },
         {"Show If Not Statically Viewed", "Show Even If Statically Viewed"}},
        {[](uint32_t v)
         {
             return RuxCmcpDynamicAudioStreamSelectionPolicyGetName(
                 static_cast<RuxCmcpDynamicAudioStreamSelectionPolicy>(v));
         },
         [](uint32_t* v, const RuxString* t)
         {
             RuxCmcpDynamicAudioStreamSelectionPolicyParse(
                 reinterpret_cast<RuxCmcpDynamicAudioStreamSelectionPolicy*>(v), t);
         },
         {"loudestSpeaker"}},
    };
    for (const auto& table : tables)
    {
        const uint32_t count = static_cast<uint32_t>(table.texts.size());
        for (uint32_t v = 0; v < count; ++v)
        {
            EXPECT_STREQ(table.texts[v], table.name(v));
            RuxString text;
            RuxStringConstructCStr(&text, table.texts[v], a());
            uint32_t parsed = 77;
            table.parse(&parsed, &text);
            EXPECT_EQ(v, parsed) << table.texts[v];
            RuxStringDestruct(&text);
            // Exact and case-sensitive: another letter case or a blank matches nothing.
            std::string first(table.texts[v]);
            first[0] = static_cast<char>(first[0] ^ 0x20);
            for (const std::string& wrong :
                 {first, " " + std::string(table.texts[v]), std::string(table.texts[v]) + " "})
            {
                RuxStringConstructCStr(&text, wrong.c_str(), a());
                parsed = 77;
                table.parse(&parsed, &text);
                EXPECT_EQ(77u, parsed) << "'" << wrong << "'";
                RuxStringDestruct(&text);
            }
        }
        EXPECT_STREQ("ERROR!", table.name(count));
    }

    // A state outside the table writes an empty element, in compact form still named "state".
    RuxCmcpConferenceShow show;
    ASSERT_NE(nullptr,
              RuxCmcpConferenceShowConstruct(&show, 0, static_cast<RuxCmcpStreamState>(3), a()));
    RuxString out;
    RuxStringConstructDefault(&out, a());
    EXPECT_TRUE(RuxCmcpConferenceShowWrite(&show, "cShow", nullptr, nullptr, true, &out));
    EXPECT_EQ("<cShow><sid>0</sid><state></state></cShow>", Str(&out));
    RuxStringDestruct(&out);
    RuxCmcpConferenceShowDestruct(&show);

    // A received text that matches no value is accepted.
    RuxCmcpCommands* c = RuxCmcpCommandsParseCStr(
        CommandsDoc("<cShow><sid>1</sid><state>On</state></cShow>").c_str(), a());
    ASSERT_NE(nullptr, c);
    RuxCmcpCommandsDestroy(c);
}

TEST_F(RuxCmcpTest, VersionsAtomicAndRefusals)
{
    const struct
    {
        const char* version;
        bool supported;
    } versions[] = {{"5", true}, {"0x5", true}, {"05", true}, {"6", false}, {"4", false}};
    for (const auto& row : versions)
    {
        const std::string text = R"(<commands atomic="7" version=")" + std::string(row.version) +
                                 R"("><from>f</from><command><dialogId><local>1</local>)"
                                 "</dialogId><cRej></cRej></command></commands>";
        RuxCmcpCommands* c = RuxCmcpCommandsParseCStr(text.c_str(), a());
        ASSERT_NE(nullptr, c) << row.version;
        EXPECT_EQ(row.supported, RuxCmcpCommandsIsVersionSupported(c)) << row.version;
        ASSERT_NE(nullptr, RuxCmcpCommandsGetAtomic(c));
        EXPECT_EQ(7u, *RuxCmcpCommandsGetAtomic(c));
        RuxCmcpCommandsDestroy(c);
    }
    EXPECT_EQ(5, RuxCmcpRepliesGetLocalVersion());

    const std::string refused[] = {
        // No version.
        R"(<commands><from>f</from><command><dialogId><local>1</local></dialogId></command>)"
        "</commands>",
        // No raw slot directly under the document element or inside the dialog id.
        R"(<commands version="5"><from>f</from><zz></zz></commands>)",
        R"(<commands version="5"><from>f</from><command><dialogId><local>1</local><zz></zz>)"
        "</dialogId></command></commands>",
        R"(<replies version="5"><from>f</from><zz></zz></replies>)",
        // No result; a version mismatch without its required attributes.
        R"(<replies version="5"><from>f</from><reply><dialogId><local>1</local></dialogId>)"
        "</reply></replies>",
        R"(<replies version="5"><from>f</from><verMis id="x"></verMis></replies>)",
    };
    for (const std::string& text : refused)
    {
        EXPECT_EQ(nullptr, RuxCmcpCommandsParseCStr(text.c_str(), a())) << text;
        EXPECT_EQ(nullptr, RuxCmcpRepliesParseCStr(text.c_str(), a())) << text;
    }
    EXPECT_EQ(nullptr, RuxCmcpCommandsParseCStr(nullptr, a()));
    EXPECT_EQ(nullptr, RuxCmcpCommandsParseCStr(CommandsDoc("").c_str(), nullptr));
}

TEST_F(RuxCmcpTest, UnknownBodyAndAttributesKeptRaw)
{
    const std::string raw = CommandsDoc(R"(<zz a="1&lt;">t<b></b></zz>)");
    RuxCmcpCommands* c = RuxCmcpCommandsParseCStr(raw.c_str(), a());
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(static_cast<uint32_t>(RUXCMCPCOMMANDBODY_unparsed),
              RuxCmcpCommandBodyGetKind(FirstBody(c)));
    EXPECT_STREQ("RUXCMCPCOMMANDBODY_unparsed", RuxCmcpCommandBodyGetName(12));
    EXPECT_STREQ("Unknown enum", RuxCmcpCommandBodyGetName(0));
    EXPECT_STREQ("Unknown enum", RuxCmcpCommandBodyGetName(13));
    EXPECT_EQ(raw, Write(c, true));
    RuxCmcpCommandsDestroy(c);

    // Two undeclared attributes: the second value is kept.
    c = RuxCmcpCommandsParseCStr(
        R"(<commands version="5"><from>f</from><command x="1" y="2"><dialogId><local>1</local>)"
        "</dialogId></command></commands>",
        a());
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(R"(<commands version="5"><from>f</from><command unparsedAttr="2"><dialogId>)"
              "<local>1</local></dialogId></command></commands>",
              Write(c, true));
    RuxCmcpCommandsDestroy(c);

    // A reply with a raw body, a result of minus one and a version mismatch come back as read.
    for (const std::string& text :
         {std::string(R"(<replies version="5"><from>f</from><reply isFocus="true" result="-1">)"
                      "<dialogId><local>1</local><remote>2</remote></dialogId><errorInfo>e"
                      "</errorInfo><duration>9</duration><zz>q</zz></reply></replies>"),
          std::string(R"(<replies version="5"><from>f</from><verMis id="x" currentVersion="4">)"
                      "<zz></zz></verMis></replies>")})
    {
        RuxCmcpReplies* r = RuxCmcpRepliesParseCStr(text.c_str(), a());
        ASSERT_NE(nullptr, r) << text;
        EXPECT_EQ(text, Write(r, true));
        RuxCmcpRepliesDestroy(r);
    }
}

TEST_F(RuxCmcpTest, ReplyFamilyOperations)
{
    RuxProtocolDialogId id;
    RuxProtocolDialogIdConstruct(&id, 3, a());
    RuxCmcpReply reply;
    ASSERT_NE(nullptr, RuxCmcpReplyConstruct(&reply, &id, 200, a()));
    EXPECT_EQ(nullptr, RuxCmcpReplyGetErrorInfo(&reply));
    EXPECT_EQ(nullptr, RuxCmcpReplyGetDuration(&reply));
    EXPECT_EQ(nullptr, RuxCmcpReplyGetBody(&reply));
    EXPECT_EQ(200, *RuxCmcpReplyGetResult(&reply));
    RuxString out;
    RuxStringConstructDefault(&out, a());
    EXPECT_TRUE(RuxCmcpReplyWrite(&reply, "reply", nullptr, nullptr, true, &out));
    EXPECT_EQ(R"(<reply result="200"><dialogId><local>3</local></dialogId></reply>)", Str(&out));

    // Setting twice keeps one member; a raw body replaces the acknowledgement.
    RuxCmcpReplySetDuration(&reply, 1);
    RuxCmcpReplySetDuration(&reply, 2);
    RuxCmcpSubscribeAck ack;
    ASSERT_NE(nullptr, RuxCmcpSubscribeAckConstruct(&ack, 3600, a()));
    RuxCmcpReplyBody body;
    ASSERT_NE(nullptr, RuxCmcpReplyBodyConstructSubscribeAck(&body, &ack, a()));
    ASSERT_NE(nullptr, RuxCmcpReplySetBody(&reply, &body));
    ASSERT_NE(nullptr, RuxCmcpReplyBodySetUnparsedCStr(RuxCmcpReplyGetBody(&reply), "<w>&</w>"));
    EXPECT_EQ(static_cast<uint32_t>(RUXCMCPREPLYBODY_unparsed),
              RuxCmcpReplyBodyGetKind(RuxCmcpReplyGetBody(&reply)));
    RuxStringClear(&out);
    EXPECT_TRUE(RuxCmcpReplyWrite(&reply, "reply", nullptr, nullptr, false, &out));
    EXPECT_EQ(R"(<reply result="200"><dialogId><local>3</local></dialogId><duration>2</duration>)"
              "<w>&</w></reply>",
              Str(&out));

    // Assignment removes what the source lacks and copies what it has.
    RuxCmcpReply other;
    ASSERT_NE(nullptr, RuxCmcpReplyConstruct(&other, &id, 404, a()));
    ASSERT_NE(nullptr, RuxCmcpReplySetErrorInfoCStr(&other, "gone"));
    ASSERT_NE(nullptr, RuxCmcpReplyAssign(&other, &reply));
    EXPECT_EQ(nullptr, RuxCmcpReplyGetErrorInfo(&other));
    EXPECT_TRUE(RuxCmcpReplyEqual(&other, &reply));
    RuxCmcpReplySetErrorInfoCStr(&reply, "x");
    ASSERT_NE(nullptr, RuxCmcpReplyAssign(&other, &reply));
    EXPECT_STREQ("x", RuxCmcpReplyGetErrorInfoCStr(&other));

    RuxCmcpReplyDestruct(&other);
    RuxStringDestruct(&out);
    RuxCmcpReplyBodyDestruct(&body);
    RuxCmcpSubscribeAckDestruct(&ack);
    RuxCmcpReplyDestruct(&reply);
    RuxProtocolDialogIdDestruct(&id);
}

// Every allocation of a parse is refused once in turn: nothing is left behind. (A refused copy of
// an element text is logged by the parser and leaves that text empty; such a parse still succeeds.)
TEST_F(RuxCmcpTest, ParseSurvivesEachAllocationFailure)
{
    const std::string text = CommandsDoc(
        R"(<cShowSel><vid policy="Hide Self"><gen id="1" state="on"><par><ws><w>1</w><h>2</h>)"
        "</ws></par></gen></vid><aud><ct>2</ct><pl>loudestSpeaker</pl></aud></cShowSel>");
    heap_.clearRecord();
    RuxCmcpCommands* expected = RuxCmcpCommandsParseCStr(text.c_str(), a());
    ASSERT_NE(nullptr, expected);
    const long attempts = static_cast<long>(heap_.sizes().size());
    const size_t live = heap_.liveBlocks();
    for (long k = 1; k <= attempts; ++k)
    {
        heap_.failOnce(k);
        RuxCmcpCommands* c = RuxCmcpCommandsParseCStr(text.c_str(), a());
        heap_.failOnce(-1000000);
        if (c)
            RuxCmcpCommandsDestroy(c);
        EXPECT_EQ(live, heap_.liveBlocks()) << "k = " << k;
    }
    RuxCmcpCommands* again = RuxCmcpCommandsParseCStr(text.c_str(), a());
    ASSERT_NE(nullptr, again);
    EXPECT_TRUE(RuxCmcpCommandsEqual(expected, again));
    RuxCmcpCommandsDestroy(again);
    RuxCmcpCommandsDestroy(expected);
}

TEST(RuxCmcpResultTest, Texts)
{
    const struct
    {
        uint32_t code;
        const char* text;
    } rows[] = {{200, "OK"},
                {402, "Protocol violation"},
                {404, "Unknown dialog"},
                {406, "Unknown error"},
                {460, "Unknown conference"},
                {501, "Not implemented"},
                {560, "Conference full"},
                {999, "Unknown error"},
                {0xffffffffu, "Unknown error"}};
    for (const auto& row : rows) EXPECT_STREQ(row.text, RuxCmcpResultGetText(row.code)) << row.code;
}
}  // namespace
