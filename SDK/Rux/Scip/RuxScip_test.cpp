// The session signaling documents: bodies in long and compact form, kept unknown content, replies
// with several reply elements, version checks, refusals, and the result texts.

#include "RuxScip.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "RuxScipResult.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"
#include "RuxXmlTestSupport.h"

namespace
{
using rux::xmltest::Str;

// Brackets the whole test run with the library's initialize and uninitialize, so no test does it
// itself. If SetUp fails its ASSERT, gtest runs none of the tests.
class ScipEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxScipInitialize()); }
    void TearDown() override { RuxScipUninitialize(); }
};
// The comma expression makes the registration part of a static initializer, so it happens before
// main starts the tests. gtest takes ownership of the environment, which is why nothing deletes it
// here.
const bool g_registered = (::testing::AddGlobalTestEnvironment(new ScipEnvironment), true);

// xmllint's verdict on a document against the schema file: exit status, and what it printed.
int XmlLint(const std::string& xml, std::string* printed)
{
    return rux::xmltest::ValidateAgainstSchema(xml, RuxTestPath(RUX_SCIP_SCHEMA_DIR "/RuxScip.xsd"),
                                               printed);
}

// Wraps one body element in a complete document with a single command. The parameter open is the
// inside of the start tag and may carry attributes after the element name. The fixed values (from
// "f", local dialog 1) must agree with those that SessionInitiateWrittenCompactAndLong builds by
// hand.
std::string CommandsDoc(const std::string& body, const std::string& open = "commands")
{
    // The end tag takes only the name, up to the first space: an open of o:commands
    // xmlns:o="urn:other" closes as o:commands. Without a space, find returns npos and substr
    // yields the whole string.
    return "<" + open + R"( version="1"><from>f</from><command><dialogId><local>1</local>)" +
           "</dialogId>" + body + "</command></" + open.substr(0, open.find(' ')) + ">";
}

// The reply counterpart of CommandsDoc, with result 200. Tests compare this text byte for byte
// with the writer's output, so whitespace or a different attribute order here would fail them.
std::string RepliesDoc(const std::string& body)
{
    return R"(<replies version="1"><from>f</from><reply result="200"><dialogId><local>1</local>)"
           "</dialogId>" +
           body + "</reply></replies>";
}

// What the writer gives back for a kept unknown attribute: its value, under the catch-all's name.
std::string Kept(std::string text)
{
    // The four characters replaced are the leading space, zz and the equals sign; the quoted value
    // stays. Only the first match is changed, which is enough because each row below has one such
    // attribute. A text without it comes back unchanged.
    const auto at = text.find(" zz=");
    if (at != std::string::npos)
        text.replace(at, 4, " unparsedAttr=");
    return text;
}

// The unknown child has no namespace, which the schema's catch-all (any other namespace) does not
// admit; the validity check leaves it out.
std::string WithoutExtra(std::string text)
{
    // The count erased below is the length of the whole element: 7 for the start tag, 1 for the
    // content and 8 for the end tag make 16. Changing the literal means changing the count.
    const auto at = text.find("<extra>k</extra>");
    if (at != std::string::npos)
        text.erase(at, 16);
    return text;
}

// Gives each test its own counting allocator and the encode helpers. Whatever a test parses or
// constructs through a() must be destroyed before its body ends, because TearDown expects no live
// block.
class RuxScipTest : public ::testing::Test
{
protected:
    // Read, then written long with the namespace: valid under the schema file.
    void ExpectValid(const std::string& text)
    {
        std::string written;
        // The kind of document is found by trying: commands first, then replies if that parse
        // returns null. If both refuse the text, written stays empty and the ASSERT below reports
        // it.
        if (RuxScipCommands* c = RuxScipCommandsCreateFromXml(text.c_str(), a()))
        {
            // Encode takes compact before the namespace flag, while the library's EncodeRoot
            // functions take the namespace flag first. Both calls in this helper ask for the long
            // form with the namespace, despite the swapped order of their arguments.
            written = Encode(c, false, true);
            RuxScipCommandsDestroy(c);
        }
        else if (RuxScipReplies* r = RuxScipRepliesCreateFromXml(text.c_str(), a()))
        {
            RuxString out;
            RuxStringConstructDefault(&out, a());
            EXPECT_TRUE(RuxScipRepliesEncodeRoot(r, true, false, &out));
            written = Str(&out);
            RuxStringDestruct(&out);
            RuxScipRepliesDestroy(r);
        }
        // Stops before xmllint is run on nothing. A failed ASSERT leaves only this helper, so the
        // calling test goes on with its next statement.
        ASSERT_FALSE(written.empty()) << text;
        std::string printed;
        EXPECT_EQ(0, XmlLint(written, &printed)) << written << "\n" << printed;
    }
    // Also runs after an ASSERT has left a test early. Objects not yet destroyed at that point are
    // then reported as live blocks too, so the earlier failure is the one to look at.
    void TearDown() override { EXPECT_EQ(0u, heap_.liveBlocks()); }
    RuxAllocator* a() { return heap_.get(); }
    std::string Encode(const RuxScipCommands* c, bool compact, bool ns = false)
    {
        RuxString out;
        RuxStringConstructDefault(&out, a());
        EXPECT_TRUE(RuxScipCommandsEncodeRoot(c, ns, compact, &out));
        // The text is taken out as a std::string first, since the RuxString has to be destructed
        // before returning for the leak check to hold.
        std::string text = Str(&out);
        RuxStringDestruct(&out);
        return text;
    }
    std::string Encode(const RuxScipReplies* r, bool compact)
    {
        RuxString out;
        RuxStringConstructDefault(&out, a());
        EXPECT_TRUE(RuxScipRepliesEncodeRoot(r, false, compact, &out));
        std::string text = Str(&out);
        RuxStringDestruct(&out);
        return text;
    }
    // Reads index 0 without checking the size, so the document must hold at least one command.
    // CommandsDoc always supplies exactly one.
    const RuxScipCommandBody* FirstBody(const RuxScipCommands* c)
    {
        return RuxScipCommandGetBody(
            RuxVector_RuxScipCommandAtConst(RuxScipCommandsGetCommand(c), 0));
    }
    RuxTestAllocator heap_;
};

// Builds a document from the inside out, writes it in both forms, then reads each text back and
// compares it with the hand-built value. This ties the constructors, the writer and the parser to
// the same two literal texts.
TEST_F(RuxScipTest, SessionInitiateWrittenCompactAndLong)
{
    RuxScipSessionInitiate init;
    ASSERT_NE(nullptr, RuxScipSessionInitiateConstruct(&init, "hi", a()));
    RuxScipSessionInitiateSetExpires(&init, 60);
    RuxScipCommandBody body;
    ASSERT_NE(nullptr, RuxScipCommandBodyConstructSessionInitiate(&body, &init, a()));
    RuxProtocolDialogId id;
    RuxProtocolDialogIdConstruct(&id, 1, a());
    RuxScipCommand command;
    ASSERT_NE(nullptr, RuxScipCommandConstruct(&command, &id, &body, a()));
    RuxScipCommands commands;
    ASSERT_NE(nullptr, RuxScipCommandsConstruct(&commands, "f", &command, 1, 1, a()));

    // Only names inside the body shorten, such as displayText to dt and expires to exp. The
    // surrounding commands, command and dialogId elements read the same in both forms, so
    // CommandsDoc serves for both.
    const std::string compact = CommandsDoc("<sInit><dt>hi</dt><exp>60</exp></sInit>");
    const std::string full = CommandsDoc(
        "<sessionInitiate><displayText>hi</displayText><expires>60</expires>"
        "</sessionInitiate>");
    EXPECT_EQ(compact, Encode(&commands, true));
    EXPECT_EQ(full, Encode(&commands, false));
    // Each parsed value is written in both forms, not just the one it came from. This shows that
    // the form is chosen when writing and is not remembered from the input.
    for (const std::string& text : {compact, full})
    {
        RuxScipCommands* parsed = RuxScipCommandsCreateFromXml(text.c_str(), a());
        ASSERT_NE(nullptr, parsed) << text;
        EXPECT_TRUE(RuxScipCommandsEqual(parsed, &commands));
        EXPECT_EQ(compact, Encode(parsed, true));
        EXPECT_EQ(full, Encode(parsed, false));
        RuxScipCommandsDestroy(parsed);
    }
    // All five values are destructed one by one, outermost first. Putting a value into an outer
    // one does not hand over its ownership, so leaving out any of these calls would risk a leak in
    // TearDown.
    RuxScipCommandsDestruct(&commands);
    RuxScipCommandDestruct(&command);
    RuxProtocolDialogIdDestruct(&id);
    RuxScipCommandBodyDestruct(&body);
    RuxScipSessionInitiateDestruct(&init);
}

// Runs one table over the known command and reply bodies. Each row carries an unknown attribute zz
// and an unknown last child extra, which must survive reading and writing in either form.
TEST_F(RuxScipTest, EveryBodyKeepsUnknownContentAndReadsBothForms)
{
    const struct
    {
        // Chooses the wrapper document and the API used for the row: RepliesDoc when true,
        // CommandsDoc when false.
        bool reply;
        // Commands and replies are numbered separately, so the same number occurs twice: 1 is
        // sessionInitiate for a command but sessionUpdateAck for a reply.
        uint32_t kind;
        const char* full;
        // The same content as full under the short names. Shortening depends on the body:
        // endpointId becomes epId in sessionInitiate but keeps its long name in subscribe, so the
        // texts cannot be derived from each other by plain replacement.
        const char* compact;
    } rows[] = {
        {false, 1,
         R"(<sessionInitiate zz="q"><displayText>d</displayText><conferenceList>c1</conferenceList>)"
         "<conferenceList>c2</conferenceList><capabilities><bandwidth>5</bandwidth></capabilities>"
         "<identity><name>n</name><version>v</version></identity><expires>60</expires>"
         "<focusFlag>true</focusFlag><to>t</to><endpointId>e</endpointId><extra>k</extra>"
         "</sessionInitiate>",
         R"(<sInit zz="q"><dt>d</dt><conf>c1</conf><conf>c2</conf><caps><bw>5</bw></caps>)"
         "<id><n>n</n><v>v</v></id><exp>60</exp><ff>true</ff><to>t</to><epId>e</epId>"
         "<extra>k</extra></sInit>"},
        {false, 2,
         R"(<sessionAnswer zz="q"><displayText>d</displayText><capabilities><bandwidth>5)"
         "</bandwidth></capabilities><identity><name>n</name><version>v</version></identity>"
         "<expires>60</expires><focusFlag>false</focusFlag><endpointId>e</endpointId>"
         "<extra>k</extra></sessionAnswer>",
         R"(<sAns zz="q"><dt>d</dt><caps><bw>5</bw></caps><id><n>n</n><v>v</v></id><exp>60</exp>)"
         "<ff>false</ff><epId>e</epId><extra>k</extra></sAns>"},
        {false, 3,
         R"(<sessionAccept zz="q"><endpointId>e</endpointId><extra>k</extra></sessionAccept>)",
         R"(<sAcc zz="q"><epId>e</epId><extra>k</extra></sAcc>)"},
        {false, 4, R"(<sessionReject zz="q"><extra>k</extra></sessionReject>)",
         R"(<sRej zz="q"><extra>k</extra></sRej>)"},
        {false, 5,
         R"(<sessionTerminate zz="q"><who>w</who><reason>-3</reason><extra>k</extra>)"
         "</sessionTerminate>",
         R"(<sTerm zz="q"><who>w</who><rsn>-3</rsn><extra>k</extra></sTerm>)"},
        {false, 6,
         R"(<sessionUpdate zz="q"><capabilities><bandwidth>5</bandwidth></capabilities>)"
         "<extra>k</extra></sessionUpdate>",
         R"(<sUpd zz="q"><caps><bw>5</bw></caps><extra>k</extra></sUpd>)"},
        {false, 7, R"(<info id="i" zz="q"><content>a&lt;b</content><extra>k</extra></info>)",
         R"(<info id="i" zz="q"><ct>a&lt;b</ct><extra>k</extra></info>)"},
        {false, 8,
         R"(<subscribe suppressIfMatch="s" zz="q"><resource>r1</resource><resource>r2</resource>)"
         "<package>p</package><duration>3600</duration><endpointId>e</endpointId>"
         "<extra>k</extra></subscribe>",
         R"(<sub suppressIfMatch="s" zz="q"><rsrc>r1</rsrc><rsrc>r2</rsrc><pkg>p</pkg>)"
         "<dur>3600</dur><endpointId>e</endpointId><extra>k</extra></sub>"},
        {false, 9,
         R"(<unsubscribe zz="q"><resource>r</resource><package>p</package>)"
         "<endpointId>e</endpointId><extra>k</extra></unsubscribe>",
         R"(<cUnsub zz="q"><rsrc>r</rsrc><pkg>p</pkg><endpointId>e</endpointId><extra>k</extra>)"
         "</cUnsub>"},
        {false, 10,
         R"(<notify zz="q"><resource>r</resource><package>p</package><event>ev</event>)"
         "<eTag>w</eTag><extra>k</extra></notify>",
         R"(<noti zz="q"><rsrc>r</rsrc><pkg>p</pkg><evt>ev</evt><et>w</et><extra>k</extra></noti>)"},
        {false, 11,
         R"(<publish zz="q"><ifMatch>m</ifMatch><expire>30</expire><presence entity="e">)"
         R"(<tuple id="t"><status><basic>open</basic></status><contact priority="1">c</contact>)"
         "<timestamp>ts</timestamp></tuple></presence><extra>k</extra></publish>",
         R"(<pub zz="q"><ifMatch>m</ifMatch><expire>30</expire><presence entity="e">)"
         R"(<tuple id="t"><status><basic>open</basic></status><contact priority="1">c</contact>)"
         "<timestamp>ts</timestamp></tuple></presence><extra>k</extra></pub>"},
        {false, 12,
         R"(<genericCommand protocol="CMCP" zz="q"><content>x</content><extra>k</extra>)"
         "</genericCommand>",
         R"(<genCmd protocol="CMCP" zz="q"><cnt>x</cnt><extra>k</extra></genCmd>)"},
        {true, 1,
         R"(<sessionUpdateAck zz="q"><capabilities><bandwidth>5</bandwidth></capabilities>)"
         "<extra>k</extra></sessionUpdateAck>",
         R"(<sUpdAck zz="q"><caps><bw>5</bw></caps><extra>k</extra></sUpdAck>)"},
        {true, 2,
         R"(<subscribeAck zz="q"><duration>3600</duration><extra>k</extra></subscribeAck>)",
         R"(<subAck zz="q"><dur>3600</dur><extra>k</extra></subAck>)"},
        {true, 3,
         R"(<publishAck zz="q"><etag>t</etag><expire>1</expire><minExpire>2</minExpire>)"
         "<extra>k</extra></publishAck>",
         R"(<pubAck zz="q"><etag>t</etag><expire>1</expire><minExpire>2</minExpire>)"
         "<extra>k</extra></pubAck>"},
    };
    for (const auto& row : rows)
    {
        // Puts the row's long text into every failure message of this iteration, including those
        // raised inside ExpectValid.
        SCOPED_TRACE(row.full);
        if (row.reply)
        {
            RuxScipReplies* full = RuxScipRepliesCreateFromXml(RepliesDoc(row.full).c_str(), a());
            RuxScipReplies* compact =
                RuxScipRepliesCreateFromXml(RepliesDoc(row.compact).c_str(), a());
            ASSERT_NE(nullptr, full);
            ASSERT_NE(nullptr, compact);
            // Both spellings must read to equal values. The checks that follow can therefore use
            // the value read from the long text alone.
            EXPECT_TRUE(RuxScipRepliesEqual(full, compact));
            const RuxScipReply* reply = RuxVector_RuxScipReplyAtConst(
                RuxScipRepliesContentGetReply(RuxScipRepliesGetContent(full)), 0);
            EXPECT_EQ(row.kind, RuxScipReplyBodyGetKind(RuxScipReplyGetBody(reply)));
            // Kept changes only the expected text; the input still had zz. The written attribute
            // carries the catch-all's name, so sRej zz="q" is expected back as sRej
            // unparsedAttr="q", while the extra child returns as it was read.
            EXPECT_EQ(RepliesDoc(Kept(row.full)), Encode(full, false));
            EXPECT_EQ(RepliesDoc(Kept(row.compact)), Encode(full, true));
            // Only the unknown child is taken out. The unknown attribute stays in the input, so
            // the schema check also covers the name the writer gives it.
            ExpectValid(RepliesDoc(WithoutExtra(row.full)));
            RuxScipRepliesDestroy(compact);
            RuxScipRepliesDestroy(full);
            continue;
        }
        RuxScipCommands* full = RuxScipCommandsCreateFromXml(CommandsDoc(row.full).c_str(), a());
        RuxScipCommands* compact =
            RuxScipCommandsCreateFromXml(CommandsDoc(row.compact).c_str(), a());
        ASSERT_NE(nullptr, full);
        ASSERT_NE(nullptr, compact);
        EXPECT_TRUE(RuxScipCommandsEqual(full, compact));
        EXPECT_EQ(row.kind, RuxScipCommandBodyGetKind(FirstBody(full)));
        EXPECT_EQ(CommandsDoc(Kept(row.full)), Encode(full, false));
        EXPECT_EQ(CommandsDoc(Kept(row.compact)), Encode(full, true));
        ExpectValid(CommandsDoc(WithoutExtra(row.full)));
        // The document element's prefix, whichever it is, does not matter.
        for (const char* open :
             {R"(RuxScip:commands xmlns:RuxScip="https://schemas.nabro.invalid/ns/RuxScip.xsd")",
              R"(o:commands xmlns:o="urn:other")"})
        {
            // The second prefix is bound to a namespace of its own, urn:other, so the namespace of
            // the document element is not held against it either. The children stay without a
            // prefix in both cases.
            RuxScipCommands* prefixed =
                RuxScipCommandsCreateFromXml(CommandsDoc(row.full, open).c_str(), a());
            ASSERT_NE(nullptr, prefixed) << open;
            EXPECT_TRUE(RuxScipCommandsEqual(full, prefixed));
            RuxScipCommandsDestroy(prefixed);
        }
        RuxScipCommandsDestroy(compact);
        RuxScipCommandsDestroy(full);
    }
}

// These replies use no element with a short name, so the compact and the long output must both
// equal the input text exactly.
TEST_F(RuxScipTest, RepliesRoundTripByteForByte)
{
    // Used twice in the second row, around a different reply. Three replies are expected there, so
    // equal ones must not be merged and the order must hold.
    const std::string one =
        R"(<reply result="200"><dialogId><local>3</local><remote>9</remote></dialogId></reply>)";
    const struct
    {
        std::string text;
        size_t replies;
    } rows[] = {
        {R"(<replies version="1"><from>f</from>)" + one + "</replies>", 1},
        {R"(<replies version="1"><from>f</from>)" + one +
             R"(<reply result="404"><dialogId><local>4</local></dialogId><errorInfo>gone</errorInfo>)"
             "</reply>" +
             one + "</replies>",
         3},
    };
    for (const auto& row : rows)
    {
        RuxScipReplies* replies = RuxScipRepliesCreateFromXml(row.text.c_str(), a());
        ASSERT_NE(nullptr, replies) << row.text;
        const RuxScipRepliesContent* content = RuxScipRepliesGetContent(replies);
        // The content is a choice, so its kind is checked before the reply list is read from it.
        EXPECT_EQ(static_cast<uint32_t>(RUXSCIPREPLIESCONTENT_reply),
                  RuxScipRepliesContentGetKind(content));
        EXPECT_EQ(row.replies, RuxVector_RuxScipReplySize(RuxScipRepliesContentGetReply(content)));
        EXPECT_EQ(row.text, Encode(replies, false));
        EXPECT_EQ(row.text, Encode(replies, true));
        RuxScipRepliesDestroy(replies);
    }
}

// Separates two outcomes: an unsupported version still parses and is only reported by
// RuxScipCommandsHasSupportedVersion, while a document with a wrong structure gives null.
TEST_F(RuxScipTest, VersionsAndRefusals)
{
    const struct
    {
        const char* version;
        // "0x1" counts as supported like "1", so the version is compared by its numeric value and
        // not by its text.
        bool supported;
    } versions[] = {{"1", true}, {"0x1", true}, {"2", false}};
    for (const auto& row : versions)
    {
        const std::string text = R"(<commands version=")" + std::string(row.version) +
                                 R"("><from>f</from><command><dialogId><local>1</local>)"
                                 "</dialogId><sRej></sRej></command></commands>";
        RuxScipCommands* c = RuxScipCommandsCreateFromXml(text.c_str(), a());
        ASSERT_NE(nullptr, c) << row.version;
        EXPECT_EQ(row.supported, RuxScipCommandsHasSupportedVersion(c)) << row.version;
        RuxScipCommandsDestroy(c);
    }

    // The last two leave out the attribute that their accepted rows above carry: protocol on
    // genericCommand and id on info. The first repeats resource in a notify, which subscribe
    // allows but notify does not.
    const char* refused[] = {
        // The second resource would pass over the required package on its way to the catch-all.
        R"(<notify><resource>a</resource><resource>b</resource><package>p</package><event>e)"
        "</event><eTag>t</eTag></notify>",
        "<genericCommand><content>x</content></genericCommand>",
        R"(<info><content>x</content></info>)",
    };
    for (const char* body : refused)
        EXPECT_EQ(nullptr, RuxScipCommandsCreateFromXml(CommandsDoc(body).c_str(), a())) << body;
    // Here the unknown element stands where a command belongs, and the document is refused. Inside
    // a command the same name is kept as an unknown body, as the next test shows.
    EXPECT_EQ(nullptr, RuxScipCommandsCreateFromXml(
                           R"(<commands version="1"><from>f</from><zz></zz></commands>)", a()));
}

TEST_F(RuxScipTest, UnknownBodyKeptRawAndSubscribeOrder)
{
    // The escaped character and the empty b element with separate start and end tags are there on
    // purpose: the text must come back byte for byte, even though the compact form is asked for.
    const std::string raw = CommandsDoc(R"(<zz a="1&lt;">t<b></b></zz>)");
    RuxScipCommands* c = RuxScipCommandsCreateFromXml(raw.c_str(), a());
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(static_cast<uint32_t>(RUXSCIPCOMMANDBODY_unparsed),
              RuxScipCommandBodyGetKind(FirstBody(c)));
    // The known command bodies in the table above take kinds 1 to 12, and the unknown one follows
    // as 13. The literal pins that number, so a renumbering shows up here.
    EXPECT_STREQ("RUXSCIPCOMMANDBODY_unparsed", RuxScipCommandBodyGetName(13));
    EXPECT_EQ(raw, Encode(c, true));
    RuxScipCommandsDestroy(c);

    const char* resources[] = {"r1", "r2", "r3"};
    RuxScipSubscribe subscribe;
    ASSERT_NE(nullptr, RuxScipSubscribeConstruct(&subscribe, resources, 3, "p", 3600, a()));
    RuxScipSubscribeSetEndpointId(&subscribe, "e");
    RuxString out;
    RuxStringConstructDefault(&out, a());
    // The caller passes the element name, here the short "sub". The compact flag governs only the
    // names of the children, so a caller has to keep the two in step.
    ASSERT_TRUE(RuxScipSubscribeEncode(&subscribe, "sub", nullptr, nullptr, true, &out));
    // The resources come out in array order and all before the package.
    EXPECT_EQ(
        "<sub><rsrc>r1</rsrc><rsrc>r2</rsrc><rsrc>r3</rsrc><pkg>p</pkg><dur>3600</dur>"
        "<endpointId>e</endpointId></sub>",
        Str(&out));
    RuxStringDestruct(&out);
    RuxScipSubscribeDestruct(&subscribe);
    // A subscribe needs at least one resource. The storage can be reused because the earlier value
    // was destructed just above, and a failed construct leaves nothing to destruct.
    EXPECT_EQ(nullptr, RuxScipSubscribeConstruct(&subscribe, resources, 0, "p", 3600, a()));
}

// Needs no fixture, as the lookup uses no allocator. The rows cover a gap inside the table (406
// between 405 and 407), a code past its last entry (600) and a negative one, next to codes that
// have a text.
TEST(RuxScipResultTest, Texts)
{
    const struct
    {
        int32_t code;
        const char* text;
    } rows[] = {{200, "OK"},
                {404, "Unknown dialog"},
                {406, "Unknown error"},
                {521, "Glare"},
                {600, "Unknown error"},
                {-1, "Unknown error"},
                {504, "No cryptographic support"}};
    for (const auto& row : rows) EXPECT_STREQ(row.text, RuxScipResultGetText(row.code)) << row.code;
}
}  // namespace
