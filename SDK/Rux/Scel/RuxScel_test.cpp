// The session description's records: written long and compact, read back from either form, the
// strictness of reading, and the schema files checked by xmllint.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "RuxLog.h"
#include "RuxScelTestDocument.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"
#include "RuxXmlTestSupport.h"
#include "RuxXsdParser.h"

namespace
{
using rux::xmltest::Str;

// xmllint over a document (or, with an empty document, the schema alone): exit status and output.
int XmlLint(const std::string& schema, const std::string& xml, std::string* printed)
{
    return rux::xmltest::ValidateAgainstSchema((xml.empty() ? "<unknownRoot/>" : xml),
                                               RuxTestPath(RUX_SCEL_SCHEMA_DIR "/") + schema,
                                               printed);
}

// Collects the text of matching log records for as long as the object lives. The listener holds a
// pointer to this object, so the object must stay at one address, and it has to be created before
// the parse whose messages are wanted.
class ErrorLog
{
public:
    ErrorLog()
    {
        // The listener uses the default allocator rather than the fixture's, so it has no part in
        // the block counts checked in TearDown. Passing this as the data pointer lets the static
        // callback find its way back to the object.
        RuxLogListenerConstruct(&listener_, Record, this, RuxAllocatorGetDefault());
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener_, "=error@RuxXsdParser", false);
        RuxLogAddListener(&listener_);
    }
    ~ErrorLog()
    {
        // Reverse of the constructor: the listener leaves the log first, so that no record can be
        // delivered to a listener that is already destructed.
        RuxLogRemoveListener(&listener_);
        RuxLogListenerDestruct(&listener_);
    }
    std::string text;

private:
    // Static because the log takes a plain function pointer. A newline ends each message, so
    // several records in one parse stay apart in the text and a search for part of one message
    // still works.
    static void Record(RuxLogListener* l, const RuxLogRecord* r)
    {
        static_cast<ErrorLog*>(RuxLogListenerGetData(l))->text +=
            std::string(RuxLogRecordGetMessage(r)) + "\n";
    }
    RuxLogListener listener_;
};

// A connection with every member, long and compact.
const std::string kConnectionLong =
    R"(<connections id="1" type="video" profile="AVPF" unparsedAttr="c"><component type="RTP" unparsedAttr="x">)"
    R"(<address foundation="f" transport="udp" priority="4294967295" type="host" related="r" )"
    R"(connectionMode="Simultaneous Open" defaultAddr="true"><value>127.0.0.1:5000</value></address>)"
    R"(<encryption><method>AES</method><mode>CM</mode><keyLength>128</keyLength></encryption>)"
    R"(<authentication><method>SHA-1</method><mode>HMAC</mode><keyLength>160</keyLength><tagLength>80</tagLength>)"
    R"(</authentication></component><username>u1</username><password>p1</password><lite>true</lite>)"
    R"(<receiveMedia id="96" name="H264"><clockRate>-1</clockRate><properties><name>a</name><value>&lt;&amp;></value>)"
    R"(</properties><feedbackMessages><name>nack</name><attributes><name>x</name><value>y</value></attributes>)"
    R"(</feedbackMessages><bindings>3</bindings><bindings>5</bindings><channels>1</channels><apt>97</apt></receiveMedia>)"
    R"(<srtp><keys><salt>c2FsdA==</salt><key>a2V5</key><lifeTime>0</lifeTime><mki>1</mki><length>4</length>)"
    R"(<keyDerivationRate>24</keyDerivationRate><replayWindowSize>64</replayWindowSize></keys></srtp>)"
    R"(<feedbackMessages><name>pli</name></feedbackMessages><extHeaders direction="sendrecv"><uri>urn:e</uri>)"
    R"(<id>6</id></extHeaders></connections>)";
// The same record as kConnectionLong, element by element, and the two must be edited together
// because the tests compare written text exactly. Only element names shorten: attributes keep
// their full names, and elements such as mode, lite, salt, mki, uri and id are alike in both
// forms. The bare > inside the property value is deliberate: < and & are written as entities, > is
// not.
const std::string kConnectionCompact =
    R"(<con id="1" type="video" profile="AVPF" unparsedAttr="c"><comp type="RTP" unparsedAttr="x">)"
    R"(<addr foundation="f" transport="udp" priority="4294967295" type="host" related="r" )"
    R"(connectionMode="Simultaneous Open" defaultAddr="true"><val>127.0.0.1:5000</val></addr>)"
    R"(<enc><meth>AES</meth><mode>CM</mode><kl>128</kl></enc>)"
    R"(<auth><meth>SHA-1</meth><mode>HMAC</mode><kl>160</kl><tl>80</tl>)"
    R"(</auth></comp><un>u1</un><pw>p1</pw><lite>true</lite>)"
    R"(<rcv id="96" name="H264"><cr>-1</cr><prop><nm>a</nm><val>&lt;&amp;></val>)"
    R"(</prop><fbmsg><nm>nack</nm><atts><nm>x</nm><val>y</val></atts>)"
    R"(</fbmsg><bnds>3</bnds><bnds>5</bnds><chns>1</chns><apt>97</apt></rcv>)"
    R"(<srtp><keys><salt>c2FsdA==</salt><k>a2V5</k><lt>0</lt><mki>1</mki><len>4</len>)"
    R"(<kdr>24</kdr><rws>64</rws></keys></srtp>)"
    R"(<fbmsg><nm>pli</nm></fbmsg><eh direction="sendrecv"><uri>urn:e</uri>)"
    R"(<id>6</id></eh></con>)";
// The children that follow the connections in a full document. It covers a property whose name and
// value are both empty, which must still be written with both tags, and an escaped & inside an
// attribute value.
const std::string kRestLong =
    R"(<sources id="2" secondaryId="3" name="cam" type="video" label="urn:l"><enabled>true</enabled>)"
    R"(<properties><name></name><value></value></properties></sources><receiveSources enabled="false">)"
    R"(<sourceId>7</sourceId><params><windowSize><width>640</width><height>360</height></windowSize>)"
    R"(<preference>1</preference></params></receiveSources><extensions><body id="s&amp;1"><command>info</command>)"
    R"(</body><command id="c"></command><algorithm id="g"></algorithm></extensions><bandwidth>256</bandwidth>)";
const std::string kRestCompact =
    R"(<src id="2" secondaryId="3" name="cam" type="video" label="urn:l"><en>true</en>)"
    R"(<prop><nm></nm><val></val></prop></src><rxsrc enabled="false">)"
    R"(<sid>7</sid><p><ws><w>640</w><h>360</h></ws>)"
    R"(<pref>1</pref></p></rxsrc><ext><body id="s&amp;1"><command>info</command>)"
    R"(</body><command id="c"></command><algorithm id="g"></algorithm></ext><bw>256</bw>)";
// Joined from the strings above. Objects in one source file are initialised in order of
// declaration, so this has to stay below its pieces. Writing a parsed document must reproduce it
// character for character, which makes the order of attributes and children part of the
// expectation.
const std::string kFullLong = R"(<capabilities unparsedAttr="u"><supports>s</supports>)" +
                              kConnectionLong + kRestLong + "</capabilities>";
const std::string kFullCompact = R"(<capabilities unparsedAttr="u"><sup>s</sup>)" +
                                 kConnectionCompact + kRestCompact + "</capabilities>";

// Gives each test its own counting allocator, one output string and a list of parsed documents.
// Records built or parsed with a() are counted there, so a test also fails when a block is left
// over or wrongly freed.
class RuxScelTest : public ::testing::Test
{
protected:
    RuxScelTest() { RuxStringConstructDefault(&out_, a()); }
    // The counts are read only after the fixture's own objects are gone. Records a test constructs
    // itself must be destructed in the test body. A failed ASSERT leaves the body early and skips
    // that cleanup, so leftover blocks reported next to one may be just its consequence.
    void TearDown() override
    {
        for (RuxScelCapabilities* c : parsed_) RuxScelCapabilitiesDestroy(c);
        RuxStringDestruct(&out_);
        EXPECT_EQ(0u, allocator_.liveBlocks());
        EXPECT_EQ(0u, allocator_.badFrees());
    }
    RuxAllocator* a() { return allocator_.get(); }
    // Parsed documents live until the end of the test; null when refused, with the parser's error.
    RuxScelCapabilities* Parse(const std::string& text, std::string* error = nullptr)
    {
        RuxXsdParser parser;
        EXPECT_NE(nullptr, RuxXsdParserConstruct(&parser, RuxScelCapabilitiesGetSchema(), a()));
        RuxXsdBufferSource source;
        // The parser returns an untyped pointer to the root object. The cast holds because the
        // parser was constructed with the schema of RuxScelCapabilities.
        auto* c = static_cast<RuxScelCapabilities*>(RuxXsdParserSynchronizedParse(
            &parser, RuxXsdBufferSourceConstruct(&source, text.data(), text.size())));
        // The error is copied into the caller's string here because it is obtained from the
        // parser, which is destructed on the next step.
        if (error)
            *error = Str(RuxXsdParserGetError(&parser));
        RuxXsdParserDestruct(&parser);
        if (c)
            parsed_.push_back(c);
        return c;
    }
    // Returns a copy, so the result of one call survives the next one reusing out_. Note the order
    // of the flags: compact comes before withNamespace here, but after it in
    // RuxScelCapabilitiesWriteDocument.
    std::string Write(const RuxScelCapabilities* c, bool compact, bool withNamespace = false)
    {
        RuxStringClear(&out_);
        EXPECT_TRUE(RuxScelCapabilitiesWriteDocument(c, withNamespace, compact, &out_));
        return Str(&out_);
    }

    RuxTestAllocator allocator_;
    RuxString out_;
    // Owns the documents Parse returned. Tests must not destroy them, and pointers into an earlier
    // document stay usable after a later Parse.
    std::vector<RuxScelCapabilities*> parsed_;
};

TEST_F(RuxScelTest, EmptyCapabilitiesAndHiddenSource)
{
    RuxScelCapabilities caps;
    RuxScelCapabilitiesConstruct(&caps, a());
    EXPECT_EQ("<capabilities></capabilities>", Write(&caps, false));
    // out_ still holds the document from the previous Write, so it is emptied before being handed
    // directly to another writer.
    RuxStringClear(&out_);
    // Encode takes the element name from its caller, which is why the root comes out as caps here,
    // while WriteDocument names it capabilities.
    ASSERT_TRUE(RuxScelCapabilitiesEncode(&caps, "caps", nullptr, nullptr, true, &out_));
    EXPECT_EQ("<caps></caps>", Str(&out_));

    RuxScelReceiveSource hide;
    RuxScelReceiveSourceConstruct(&hide, 7, a());
    RuxScelReceiveSourceSetEnabled(&hide, false);
    RuxVector_RuxScelReceiveSource list;
    RuxVector_RuxScelReceiveSourceConstructDefault(&list, a());
    ASSERT_TRUE(RuxVector_RuxScelReceiveSourcePushBack(&list, &hide));
    RuxScelCapabilitiesSetReceiveSources(&caps, &list);
    EXPECT_EQ(R"(<capabilities><rxsrc enabled="false"><sid>7</sid></rxsrc></capabilities>)",
              Write(&caps, true));
    EXPECT_EQ(
        R"(<capabilities><receiveSources enabled="false"><sourceId>7</sourceId></receiveSources></capabilities>)",
        Write(&caps, false));
    RuxStringClear(&out_);
    // Writing the list by itself gives its elements with no capabilities around them. The caller
    // supplies the outer name, and the compact flag chooses the names inside, here sid in place of
    // sourceId.
    ASSERT_TRUE(RuxScelReceiveSourcesWrite(&list, "rxsrc", nullptr, nullptr, true, &out_));
    EXPECT_EQ(R"(<rxsrc enabled="false"><sid>7</sid></rxsrc>)", Str(&out_));

    // Shown: no enabled attribute, and none is made up when it is read back.
    RuxScelReceiveSource show;
    RuxScelReceiveSourceConstruct(&show, 7, a());
    // Started afresh so that the list holds show alone. Setting it on caps then replaces the
    // earlier sources: the expected text has a single rxsrc, without enabled="false".
    RuxVector_RuxScelReceiveSourceDestruct(&list);
    RuxVector_RuxScelReceiveSourceConstructDefault(&list, a());
    ASSERT_TRUE(RuxVector_RuxScelReceiveSourcePushBack(&list, &show));
    RuxScelCapabilitiesSetReceiveSources(&caps, &list);
    const std::string shown = Write(&caps, true);
    EXPECT_EQ("<capabilities><rxsrc><sid>7</sid></rxsrc></capabilities>", shown);
    const RuxScelCapabilities* back = Parse(shown);
    ASSERT_NE(nullptr, back);
    const RuxVector_RuxScelReceiveSource* sources = RuxScelCapabilitiesGetReceiveSources(back);
    ASSERT_NE(nullptr, sources);
    ASSERT_EQ(1u, RuxVector_RuxScelReceiveSourceSize(sources));
    // A null pointer means the attribute was absent, which differs from a stored false. Code
    // reading this field has to test the pointer before using the value.
    EXPECT_EQ(nullptr,
              RuxScelReceiveSourceGetEnabled(RuxVector_RuxScelReceiveSourceAtConst(sources, 0)));
    EXPECT_EQ(7u,
              *RuxScelReceiveSourceGetSourceId(RuxVector_RuxScelReceiveSourceAtConst(sources, 0)));

    // These records were constructed by hand with the fixture's allocator, so they must be
    // released before TearDown counts the live blocks.
    RuxScelReceiveSourceDestruct(&show);
    RuxScelReceiveSourceDestruct(&hide);
    RuxVector_RuxScelReceiveSourceDestruct(&list);
    RuxScelCapabilitiesDestruct(&caps);
}

// Reads the same content in both forms and writes it out crosswise. Long text must give back both
// the long and the compact string, and compact text must give the long one, so the form a document
// was read from leaves no trace in the record.
TEST_F(RuxScelTest, LongAndCompactFormsReadToEqualRecords)
{
    const RuxScelCapabilities* fromLong = Parse(kFullLong);
    const RuxScelCapabilities* fromCompact = Parse(kFullCompact);
    ASSERT_NE(nullptr, fromLong);
    ASSERT_NE(nullptr, fromCompact);
    EXPECT_EQ(kFullLong, Write(fromLong, false));
    EXPECT_EQ(kFullCompact, Write(fromLong, true));
    EXPECT_EQ(kFullLong, Write(fromCompact, false));
    const RuxVector_RuxScelConnection* connections = RuxScelCapabilitiesGetConnections(fromLong);
    ASSERT_NE(nullptr, connections);
    EXPECT_TRUE(RuxScelConnectionEqual(
        RuxVector_RuxScelConnectionAtConst(connections, 0),
        RuxVector_RuxScelConnectionAtConst(RuxScelCapabilitiesGetConnections(fromCompact), 0)));
    RuxStringClear(&out_);
    // With the name con, the list writer yields exactly the connection part of the full document,
    // so the result can be compared with kConnectionCompact itself.
    ASSERT_TRUE(RuxScelConnectionsWrite(connections, "con", nullptr, nullptr, true, &out_));
    EXPECT_EQ(kConnectionCompact, Str(&out_));
    // The clock rate is signed: -1 has to come back as -1 and not as a large positive number.
    EXPECT_EQ(
        -1,
        *RuxScelMediaGetClockRate(RuxVector_RuxScelMediaAtConst(
            RuxScelConnectionGetReceiveMedia(RuxVector_RuxScelConnectionAtConst(connections, 0)),
            0)));

    // One document may use both forms, element by element.
    std::string mixed = kFullCompact;
    // Each pass swaps the first occurrence of a short element for its long form. All three short
    // texts must be present in kFullCompact: a failed find returns npos, and replace throws
    // std::out_of_range for that position.
    for (const auto& [shortForm, longForm] :
         {std::pair<std::string, std::string>{"<un>u1</un>", "<username>u1</username>"},
          {"<k>a2V5</k>", "<key>a2V5</key>"},
          {"<sid>7</sid>", "<sourceId>7</sourceId>"}})
        mixed.replace(mixed.find(shortForm), shortForm.size(), longForm);
    const RuxScelCapabilities* fromMixed = Parse(mixed);
    ASSERT_NE(nullptr, fromMixed);
    EXPECT_EQ(kFullLong, Write(fromMixed, false));

    // The long form with the namespace flag is valid under the schema files.
    std::string printed;
    EXPECT_EQ(0, XmlLint("RuxScelTestDocument.xsd", Write(fromLong, false, true), &printed))
        << printed;
}

// Every schema file of every module folder, each on its own.
TEST_F(RuxScelTest, EveryModuleSchemaCompilesOnItsOwn)
{
    // Counts the schema files checked, so that the test cannot pass by finding nothing to check.
    size_t walked = 0;
    for (const auto& folder :
         std::filesystem::directory_iterator(RuxTestPath(RUX_SCEL_SCHEMA_DIR "/..")))
    {
        if (!folder.is_directory())
            continue;
        for (const auto& file : std::filesystem::directory_iterator(folder.path()))
        {
            if (file.path().extension() != ".xsd")
                continue;
            ++walked;
            // XmlLint puts the schema folder in front of this name, hence the step up first. A
            // file b.xsd in folder A becomes ../A/b.xsd.
            const std::string schema =
                "../" + folder.path().filename().string() + "/" + file.path().filename().string();
            std::string printed;
            // The exit status is ignored because the substitute root fails validation even under a
            // good schema. The printed text decides instead.
            XmlLint(schema, "", &printed);
            EXPECT_EQ(std::string::npos, printed.find("failed to compile"))
                << schema << ": " << printed;
            // The absence of a compile error proves little by itself, since it would also hold if
            // xmllint had not run. A mention of unknownRoot shows that it got as far as the
            // document.
            EXPECT_NE(std::string::npos, printed.find("unknownRoot")) << schema << ": " << printed;
        }
    }
    EXPECT_GE(walked, 4u);
}

// Wraps content in a minimal document with one connection. Both arguments are pasted in as they
// are: attrs follows directly after a closing quote, so a non-empty value must start with a space,
// and content must already be escaped XML.
std::string Connection(const std::string& attrs, const std::string& content)
{
    return R"(<capabilities><connections id="1" type="video" profile="AVP")" + attrs + ">" +
           content + "</connections></capabilities>";
}

// Needs a document that was read and has at least one connection, so callers assert that c is not
// null first. The result points into c's own list.
const RuxScelConnection* FirstConnection(const RuxScelCapabilities* c)
{
    return RuxVector_RuxScelConnectionAtConst(RuxScelCapabilitiesGetConnections(c), 0);
}

TEST_F(RuxScelTest, ParseStrictness)
{
    const std::string comp = R"(<component type="RTP">)";
    struct Row
    {
        const char* what;
        std::string text;
        const char* error;   // null: the document is read
        const char* logged;  // a line the error log must hold
    };
    // These elements have no place to keep what they do not know, so one stray attribute or child
    // refuses the whole document. The cases after the loop show the contrast: component and the
    // extension header store an unknown attribute.
    const Row refused[] = {
        {"unknown attribute on encryption",
         Connection("", comp + R"(<encryption zz="1"><method>m</method></encryption></component>)"),
         "", ""},
        {"unknown attribute on srtp", Connection("", R"(<srtp zz="1"></srtp>)"), "", ""},
        {"unknown attribute on keys",
         Connection("", R"(<srtp><keys zz="1"><salt></salt><key></key></keys></srtp>)"), "", ""},
        {"body without id",
         R"(<capabilities><extensions><body><command>info</command></body></extensions></capabilities>)",
         "XML: Semantic error", "Missing attributes for element <body>:"},
        // Encryption has no catch-all; the component's is out of reach inside it.
        {"unknown child inside encryption",
         Connection("", comp + R"(<encryption><method>m</method><x></x></encryption></component>)"),
         "Could not find element x in schema", ""},
    };
    for (const Row& row : refused)
    {
        SCOPED_TRACE(row.what);
        // A new log for each row, in place before Parse runs, so a message from an earlier row
        // cannot satisfy a later one.
        ErrorLog log;
        std::string error;
        EXPECT_EQ(nullptr, Parse(row.text, &error));
        EXPECT_NE(std::string::npos, error.find(row.error)) << error;
        EXPECT_NE(std::string::npos, log.text.find(row.logged)) << log.text << "|" << error;
    }

    // Kept by the catch-alls.
    const RuxScelCapabilities* c = Parse(Connection(
        "",
        R"(<component type="RTP" zz="q"></component><eh zz="w" direction="avpf"><uri>u</uri><id>0x10</id></eh>)"));
    ASSERT_NE(nullptr, c);
    const RuxScelConnection* connection = FirstConnection(c);
    // Only the value of the unknown attribute is kept, not its name: zz="q" is stored as q.
    EXPECT_STREQ("q", RuxScelComponentGetUnparsedAttrCStr(RuxVector_RuxScelComponentAtConst(
                          RuxScelConnectionGetComponent(connection), 0)));
    const RuxScelRtpExtensionHeader* header =
        RuxVector_RuxScelRtpExtensionHeaderAtConst(RuxScelConnectionGetExtHeaders(connection), 0);
    EXPECT_STREQ("w", RuxScelRtpExtensionHeaderGetUnparsedAttrCStr(header));
    EXPECT_EQ(16u, *RuxScelRtpExtensionHeaderGetId(header));
    // avpf is no direction, yet the document is read. The field is set to a value whose name
    // prints as ERROR!, so an unknown enumeration text does not cause a refusal.
    EXPECT_STREQ("ERROR!", RuxScelDirectionGetName(*RuxScelRtpExtensionHeaderGetDirection(header)));

    // Enumeration texts match exactly; numbers take a base prefix.
    c = Parse(
        R"(<capabilities><con id="1" type="v" profile="avpf"></con><bw>0x100</bw></capabilities>)");
    ASSERT_NE(nullptr, c);
    // The profile is spelled AVPF in the sample documents. The lower-case text does not match it,
    // and again the document is accepted with an error value.
    EXPECT_STREQ("ERROR!", RuxScelProfileGetName(*RuxScelConnectionGetProfile(FirstConnection(c))));
    EXPECT_EQ(256u, *RuxScelCapabilitiesGetBandwidth(c));

    // An element out of its place is kept raw, and so is every known sibling after it.
    c = Parse(Connection("", R"(<un>u</un><comp type="RTP"></comp><pw>p</pw>)"));
    ASSERT_NE(nullptr, c);
    connection = FirstConnection(c);
    EXPECT_NE(nullptr, RuxScelConnectionGetUsername(connection));
    EXPECT_EQ(nullptr, RuxScelConnectionGetPassword(connection));
    // The component belongs before the username, as in the sample connections. Here un is read
    // first, so comp comes too late and is kept as raw text, and pw follows it there although its
    // own place had not passed. Hence the username is set, the password is null and two raw
    // entries remain.
    const RuxVector_RuxString* unparsed = RuxScelConnectionGetUnparsed(connection);
    ASSERT_NE(nullptr, unparsed);
    ASSERT_EQ(2u, RuxVector_RuxStringSize(unparsed));
    EXPECT_EQ(R"(<comp type="RTP"></comp>)", Str(RuxVector_RuxStringAtConst(unparsed, 0)));
    EXPECT_EQ("<pw>p</pw>", Str(RuxVector_RuxStringAtConst(unparsed, 1)));
}

TEST_F(RuxScelTest, ExtensionsKeepTheirItemsInOrder)
{
    const std::string text =
        R"(<capabilities><ext><body id="a" x="1" y="2"><command>info</command></body>)"
        R"(<other q="&amp;">t<n></n></other><algorithm id="g"><p></p></algorithm></ext></capabilities>)";
    const RuxScelCapabilities* c = Parse(text);
    ASSERT_NE(nullptr, c);
    const RuxVector_RuxScelCategory* items =
        RuxScelExtensionGetItems(RuxScelCapabilitiesGetExtensions(c));
    ASSERT_EQ(3u, RuxVector_RuxScelCategorySize(items));
    // The element named other is unknown to the extension, yet it takes its place between body and
    // algorithm instead of being moved to a separate list.
    const uint32_t kinds[] = {RUXSCELCATEGORY_body, RUXSCELCATEGORY_unparsed,
                              RUXSCELCATEGORY_algorithm};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(kinds[i], RuxScelCategoryGetKind(RuxVector_RuxScelCategoryAtConst(items, i)));
    // The numbers themselves are pinned as well as the names, so reordering the enumeration fails
    // here. Five lies past the last kind used, and its name lookup must return a fallback text
    // rather than null.
    EXPECT_EQ(1u, RUXSCELCATEGORY_body);
    EXPECT_EQ(4u, RUXSCELCATEGORY_unparsed);
    EXPECT_EQ(3u, RUXSCELCATEGORY_algorithm);
    EXPECT_STREQ("RUXSCELCATEGORY_algorithm", RuxScelCategoryGetName(3));
    EXPECT_STREQ("Unknown enum", RuxScelCategoryGetName(5));
    // The body's two unknown attributes share one slot, so the later one wins: x="1" y="2" is
    // written back as unparsedAttr="2". The unknown element keeps its attribute, text and child
    // unchanged, even in the long form.
    EXPECT_EQ(
        R"(<capabilities><extensions><body id="a" unparsedAttr="2"><command>info</command></body>)"
        R"(<other q="&amp;">t<n></n></other><algorithm id="g"><p></p></algorithm></extensions></capabilities>)",
        Write(c, false));

    // An extension is made of at least one item.
    RuxScelExtension extension;
    // Construction with no items returns null. The extension is therefore not destructed, and the
    // block count in TearDown confirms that the failed call left nothing allocated.
    EXPECT_EQ(nullptr, RuxScelExtensionConstruct(&extension, nullptr, 0, a()));
}

// A property element with no child adds no property: the parser makes no item for an empty
// occurrence of a repeated record, so the list holds only the properties that carry content, and
// the document is written back without the empty element.
TEST_F(RuxScelTest, PropertyWithoutChildrenAddsNoProperty)
{
    const RuxScelCapabilities* c = Parse(
        R"(<capabilities><src id="1" type="video"><prop></prop><prop><nm>a</nm><val>b</val></prop></src></capabilities>)");
    ASSERT_NE(nullptr, c);
    const RuxScelSource* source =
        RuxVector_RuxScelSourceAtConst(RuxScelCapabilitiesGetSources(c), 0);
    const RuxVector_RuxScelProperty* properties = RuxScelSourceGetProperties(source);
    ASSERT_NE(nullptr, properties);
    // Two prop elements were read but only the second had children, so the list has one entry and
    // index 0 is the property named a.
    ASSERT_EQ(1u, RuxVector_RuxScelPropertySize(properties));
    EXPECT_EQ("a", Str(RuxScelPropertyGetName(RuxVector_RuxScelPropertyAtConst(properties, 0))));
    EXPECT_EQ(
        R"(<capabilities><sources id="1" type="video"><properties><name>a</name><value>b</value></properties>)"
        R"(</sources></capabilities>)",
        Write(c, false));
    // A property with empty texts is still written with both children, and read back as one.
    const RuxScelCapabilities* empty = Parse(
        R"(<capabilities><src id="1" type="video"><prop><nm></nm><val></val></prop></src></capabilities>)");
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(1u, RuxVector_RuxScelPropertySize(RuxScelSourceGetProperties(
                      RuxVector_RuxScelSourceAtConst(RuxScelCapabilitiesGetSources(empty), 0))));
}

// Initialisation may be nested: a second call while the first is in force must succeed too, and
// each one is matched by its own RuxScelUninitialize.
TEST_F(RuxScelTest, CountedInitialisation)
{
    ASSERT_TRUE(RuxScelInitialize());
    ASSERT_TRUE(RuxScelInitialize());
    RuxScelUninitialize();
    RuxScelUninitialize();
}
}  // namespace
