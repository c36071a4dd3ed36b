// The three event packages (participant, selected participant, mesh): documents written long and
// compact, read back from either form, the strictness of reading, the version checks, and written
// documents checked against the schema files by xmllint.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "RuxMeshPackage.h"
#include "RuxPackageAttributeRecords.h"
#include "RuxParticipantPackage.h"
#include "RuxScel.h"
#include "RuxSelectedParticipantPackage.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"
#include "RuxXmlTestSupport.h"

namespace
{
using rux::xmltest::Str;

// Runs once around the whole set of tests: RuxScel is initialized before the first test and
// uninitialized after the last, so single tests need no setup of their own.
class PackagesEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxScelInitialize()); }
    void TearDown() override { RuxScelUninitialize(); }
};
// Registers the environment while globals are initialized, before the tests are run. The comma
// expression yields true just to give the constant a value; googletest takes ownership of the
// environment, so nothing here deletes it.
const bool g_registered = (::testing::AddGlobalTestEnvironment(new PackagesEnvironment), true);

// xmllint's verdict on a document against a schema file of this folder.
int XmlLint(const std::string& schema, const std::string& xml, std::string* printed)
{
    return rux::xmltest::ValidateAgainstSchema(xml, RuxTestPath(RUX_CMCP_SCHEMA_DIR "/") + schema,
                                               printed);
}

// Records are built and parsed with heap_'s allocator. TearDown then requires zero live blocks and
// zero bad frees, so a test must release what it built or parsed, and a refused parse that keeps
// memory fails it too.
class RuxPackagesTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_EQ(0u, heap_.liveBlocks());
        EXPECT_EQ(0u, heap_.badFrees());
    }
    RuxAllocator* a() { return heap_.get(); }

    // Writes through a document writer into a fresh string.
    template <typename Document, typename Writer>
    std::string Written(const Document* d, Writer writer, bool withNamespace, bool compact)
    {
        // Expects a writer called as (document, withNamespace, compact, out) that writes into a
        // constructed string. The text is copied to a std::string before out is destructed, so the
        // result does not depend on heap_.
        RuxString out;
        RuxStringConstructDefault(&out, a());
        EXPECT_TRUE(writer(d, withNamespace, compact, &out));
        std::string text = Str(&out);
        RuxStringDestruct(&out);
        return text;
    }
    void ExpectValid(const std::string& schema, const std::string& xml)
    {
        // 0 is the verdict for a valid document. On a refusal the document and xmllint's output
        // are printed, since the number alone gives no reason.
        std::string printed;
        EXPECT_EQ(0, XmlLint(schema, xml, &printed)) << xml << "\n" << printed;
    }

    // One participant with one enabled source, as a focus writes a full roster.
    RuxPartPkgParticipantPackage* FullRoster(RuxPartPkgParticipantPackage* package)
    {
        // Built from the inside out: source, list of sources, participant, package. The parts are
        // destructed at the end while the package lives on, so the package must hold its own
        // copies. EXPECT is used because ASSERT returns without a value and this function returns
        // the package; callers test it for null.
        RuxPartPkgSource source;
        RuxPartPkgParticipant participant;
        EXPECT_NE(nullptr, RuxPartPkgSourceConstructCStr(&source, 1, "video", a()));
        RuxPartPkgSourceSetEnabled(&source, true);
        EXPECT_NE(nullptr, RuxPartPkgParticipantConstructCStr(
                               &participant, "sip:alice@example.com", "Alice", "conf", "0",
                               RUXPARTPKGPARTICIPANTEVENT_join, a()));
        RuxVector_RuxPartPkgSource sources;
        RuxVectorConstructDefault(&sources, a());
        EXPECT_TRUE(RuxVectorPushBack(&sources, &source));
        EXPECT_NE(nullptr, RuxPartPkgParticipantSetSource(&participant, &sources));
        RuxPartPkgParticipantPackage* built = RuxPartPkgParticipantPackageConstruct(
            package, &participant, 1, RUXPARTPKGPARTICIPANTPACKAGESTATUS_full, a());
        // The version is the local one, which the supported check after reading asks for; with 2,
        // or with no version, that check gives false.
        if (built)
            RuxPartPkgParticipantPackageSetVersion(built,
                                                   RuxPartPkgParticipantPackageGetLocalVersion());
        RuxVectorDestruct(&sources);
        RuxPartPkgParticipantDestruct(&participant);
        RuxPartPkgSourceDestruct(&source);
        return built;
    }

    RuxTestAllocator heap_;
};

TEST_F(RuxPackagesTest, FullRosterWrittenCompactAndLongAndReadBack)
{
    RuxPartPkgParticipantPackage package;
    ASSERT_NE(nullptr, FullRoster(&package));

    // false leaves the namespace out, true chooses the short element names: participant becomes p,
    // displayText dt, enabled en. Attribute names and values are the same in both forms.
    const std::string compact =
        Written(&package, RuxPartPkgParticipantPackageWriteDocument, false, true);
    EXPECT_EQ(
        R"(<content version="4" status="full"><p><uri>sip:alice@example.com</uri><dt>Alice</dt>)"
        R"(<c>conf</c><dur>0</dur><evt>join</evt><src id="1" type="video"><en>true</en></src>)"
        R"(</p></content>)",
        compact);
    const std::string long_ =
        Written(&package, RuxPartPkgParticipantPackageWriteDocument, false, false);
    EXPECT_EQ(
        R"(<content version="4" status="full"><participant><participantUri>sip:alice@example.com)"
        R"(</participantUri><displayText>Alice</displayText><confUri>conf</confUri><duration>0)"
        R"(</duration><event>join</event><source id="1" type="video"><enabled>true</enabled>)"
        R"(</source></participant></content>)",
        long_);

    // The namespace goes on the root only; the long form with it is valid under the schema.
    const std::string qualified =
        Written(&package, RuxPartPkgParticipantPackageWriteDocument, true, false);
    // Only fixed parts of the text are compared. The prefix RuxPartPkg appears on the opening and
    // the closing root tag, while the children stay without one.
    EXPECT_EQ(0u, qualified.find("<RuxPartPkg:content xmlns:RuxPartPkg=\"https://"));
    EXPECT_NE(std::string::npos, qualified.find("/ns/RuxParticipantPackage.xsd\" version=\"4\""));
    EXPECT_NE(std::string::npos, qualified.find("><participant><participantUri>"));
    EXPECT_NE(std::string::npos, qualified.find("</RuxPartPkg:content>"));
    // Foci write the duration "0", which carries no information and is no schema duration; the
    // validity check reads it as the zero duration.
    std::string zeroDuration = qualified;
    // 12 is the length of the searched text: 10 characters for the opening tag, the 0, and the
    // bracket that begins the closing tag. The replacement ends in the same bracket, so the
    // closing tag remains whole.
    zeroDuration.replace(zeroDuration.find("<duration>0<"), 12, "<duration>PT0S<");
    ExpectValid("RuxParticipantPackage.xsd", zeroDuration);

    // The reader is not told which form it gets: short names, long names and the qualified root
    // must all give a record equal to the one written.
    for (const std::string& text : {compact, long_, qualified})
    {
        RuxPartPkgParticipantPackage* read =
            RuxPartPkgParticipantPackageParseCStr(text.c_str(), a());
        ASSERT_NE(nullptr, read) << text;
        EXPECT_TRUE(RuxPartPkgParticipantPackageEqual(&package, read)) << text;
        EXPECT_TRUE(RuxPartPkgParticipantPackageIsVersionSupported(read));
        // A parsed package was allocated by the parser and goes back through Destroy, while
        // package lives on the stack and gets Destruct.
        RuxPartPkgParticipantPackageDestroy(read);
    }
    RuxPartPkgParticipantPackageDestruct(&package);
}

TEST_F(RuxPackagesTest, ParticipantPackageNeedsAParticipant)
{
    RuxPartPkgParticipantPackage package;
    RuxPartPkgParticipant participant;
    ASSERT_NE(nullptr, RuxPartPkgParticipantConstructCStr(&participant, "sip:a@b", "a", "conf", "0",
                                                          RUXPARTPKGPARTICIPANTEVENT_leave, a()));
    // The participant already holds blocks, so the refused construction is measured against this
    // count.
    const size_t before = heap_.liveBlocks();
    // A count of 0 is refused even with a valid participant pointer. After null, package is not
    // constructed and must not be destructed.
    EXPECT_EQ(nullptr,
              RuxPartPkgParticipantPackageConstruct(
                  &package, &participant, 0, RUXPARTPKGPARTICIPANTPACKAGESTATUS_partial, a()));
    EXPECT_EQ(before, heap_.liveBlocks());
    RuxPartPkgParticipantDestruct(&participant);
}

// An empty participant is dropped on reading. Taken as the required one, it let the catch-all
// after it in, and the package, written without any participant, read back as nothing.
TEST_F(RuxPackagesTest, EmptyParticipantIsNotTheRequiredOne)
{
    // Destroys a successful result at once, so that a text which parses against expectation fails
    // the EXPECT alone and not the leak check too.
    auto parses = [this](const char* text)
    {
        RuxPartPkgParticipantPackage* read = RuxPartPkgParticipantPackageParseCStr(text, a());
        if (read)
            RuxPartPkgParticipantPackageDestroy(read);
        return read != nullptr;
    };
    // Neither text holds a participant with content. The unknown element that follows would fit
    // only after a real one, so both documents are refused.
    EXPECT_FALSE(parses(R"(<content status="full"><p/><x/></content>)"));
    EXPECT_FALSE(parses(R"(<content status="full"><p></p><p/><x:y xmlns:x="u"/></content>)"));

    // Empty participants stand before and after the one with content. They are dropped, which
    // leaves a count of 1, and the unknown element x is now accepted.
    const std::string text =
        R"(<content status="full"><p/><p><uri>sip:a@b</uri><dt>a</dt><c>conf</c><dur>0</dur>)"
        R"(<evt>join</evt></p><p/><x>k</x></content>)";
    RuxPartPkgParticipantPackage* read = RuxPartPkgParticipantPackageParseCStr(text.c_str(), a());
    ASSERT_NE(nullptr, read);
    EXPECT_EQ(1u, RuxVectorSize(RuxPartPkgParticipantPackageGetParticipant(read)));
    // Writing the parsed record and parsing it again must give an equal one; a text the writer
    // produces but the reader refuses would be caught here.
    const std::string written =
        Written(read, RuxPartPkgParticipantPackageWriteDocument, false, true);
    RuxPartPkgParticipantPackage* again =
        RuxPartPkgParticipantPackageParseCStr(written.c_str(), a());
    ASSERT_NE(nullptr, again) << written;
    EXPECT_TRUE(RuxPartPkgParticipantPackageEqual(read, again)) << written;
    RuxPartPkgParticipantPackageDestroy(again);
    RuxPartPkgParticipantPackageDestroy(read);
}

TEST_F(RuxPackagesTest, SourceAttributesWrittenOnlyWhenPresent)
{
    RuxPartPkgSource source;
    ASSERT_NE(nullptr, RuxPartPkgSourceConstructCStr(&source, 7, "audio", a()));
    // 0 is a value like others: once set it is written, while attributes that were not set, here
    // name and label, are left out.
    RuxPartPkgSourceSetSecondaryId(&source, 0);
    RuxString out;
    RuxStringConstructDefault(&out, a());
    EXPECT_TRUE(RuxPartPkgSourceWrite(&source, "src", nullptr, nullptr, true, &out));
    EXPECT_EQ(R"(<src id="7" secondaryId="0" type="audio"></src>)", Str(&out));
    RuxStringDestruct(&out);

    // The attribute record built on its own equals the one the record's constructor makes, and
    // copies keep every optional attribute.
    RuxPartPkgSource placed;
    // The default constructor already builds an attribute record inside placed. It is destructed
    // first because Construct writes over the storage without releasing what was there.
    RuxPartPkgSourceConstructDefault(&placed, a());
    RuxPartPkgSourceAttributesDestruct(&placed.attributes_);
    ASSERT_NE(nullptr, RuxPartPkgSourceAttributesConstruct(&placed.attributes_, 7, "audio", a()));
    RuxPartPkgSourceSetSecondaryId(&placed, 0);
    EXPECT_TRUE(RuxPartPkgSourceEqual(&source, &placed));
    // The source now has a name and a label that placed lacks; the comparison below shows that
    // Assign brings them over.
    RuxPartPkgSourceSetNameCStr(&source, "cam & mic");
    RuxPartPkgSourceSetLabelCStr(&source, "urn:l");
    RuxPartPkgSourceAttributes_ copy;
    ASSERT_NE(nullptr, RuxPartPkgSourceAttributesConstructCopy(&copy, &source.attributes_));
    ASSERT_NE(nullptr, RuxPartPkgSourceAttributesAssign(&placed.attributes_, &copy));
    EXPECT_TRUE(RuxPartPkgSourceEqual(&source, &placed));
    RuxPartPkgSourceAttributesDestruct(&copy);

    // From here allocations fail, until -1 lifts it. The failed ConstructCopy leaves copy
    // unconstructed, so it is not destructed again, and the failed Assign must leave placed with
    // the name and label it had.
    heap_.failAfter(0);
    EXPECT_EQ(nullptr, RuxPartPkgSourceAttributesConstructCopy(&copy, &source.attributes_));
    EXPECT_EQ(nullptr, RuxPartPkgSourceAttributesAssign(&placed.attributes_, &source.attributes_));
    heap_.failAfter(-1);
    EXPECT_TRUE(RuxPartPkgSourceEqual(&source, &placed));
    RuxPartPkgSourceDestruct(&placed);
    RuxPartPkgSourceDestruct(&source);
}

// A participant has no catch-all: whatever the schema does not name inside it refuses the whole
// document, while a source keeps what it does not know.
TEST_F(RuxPackagesTest, ParticipantIsStrictAndSourceKeepsUnknownContent)
{
    // Stops inside the opening tag of the participant, and body starts with the bracket that
    // closes it, so a case can slip an attribute in between.
    const std::string head = R"(<content status="partial"><p)";
    const std::string body =
        R"(><uri>sip:a@b</uri><dt>a</dt><c>conf</c><dur>0</dur><evt>update</evt>)";
    struct Case
    {
        const char* what;
        std::string text;
        bool parses;
    } cases[] = {
        {"plain", head + body + "</p></content>", true},
        {"unknown attribute", head + R"( x="1")" + body + "</p></content>", false},
        {"unknown child", head + body + "<extra/></p></content>", false},
        {"source keeps",
         head + body + R"(<src id="2" type="audio" z="q"><extra>k</extra></src></p></content>)",
         true},
        {"root not content", R"(<contents status="full"><p)" + body + "</p></contents>", false},
    };
    for (const Case& c : cases)
    {
        RuxPartPkgParticipantPackage* read =
            RuxPartPkgParticipantPackageParseCStr(c.text.c_str(), a());
        EXPECT_EQ(c.parses, read != nullptr) << c.what;
        if (!read)
            continue;
        // No case carries a version, so a document that parses is still unsupported: parsing does
        // not judge the version.
        EXPECT_FALSE(RuxPartPkgParticipantPackageIsVersionSupported(read)) << c.what;
        const RuxPartPkgParticipant* p = RuxVector_RuxPartPkgParticipantAtConst(
            RuxPartPkgParticipantPackageGetParticipant(read), 0);
        EXPECT_EQ(RUXPARTPKGPARTICIPANTEVENT_update, *RuxPartPkgParticipantGetEvent(p));
        // Null for the documents without a source, so the checks inside run only for the case that
        // has one.
        if (const RuxVector_RuxPartPkgSource* sources = RuxPartPkgParticipantGetSource(p))
        {
            const RuxPartPkgSource* s = RuxVector_RuxPartPkgSourceAtConst(sources, 0);
            // Of the unknown attribute z the value q is kept without its name, whereas the unknown
            // child is kept with its tags.
            EXPECT_STREQ("q", RuxPartPkgSourceGetUnparsedAttrCStr(s));
            EXPECT_EQ("<extra>k</extra>",
                      Str(RuxVector_RuxStringAtConst(RuxPartPkgSourceGetUnparsed(s), 0)));
            // Optional members missing from the text come back as null, not as an empty name or
            // false.
            EXPECT_EQ(nullptr, RuxPartPkgSourceGetName(s));
            EXPECT_EQ(nullptr, RuxPartPkgSourceGetEnabled(s));
        }
        RuxPartPkgParticipantPackageDestroy(read);
    }
}

TEST_F(RuxPackagesTest, VersionChecksOfTheThreePackages)
{
    EXPECT_EQ(4, RuxPartPkgParticipantPackageGetLocalVersion());
    EXPECT_EQ(2, RuxSelPartPkgSelectedParticipantPackageGetLocalVersion());
    EXPECT_EQ(2, RuxMeshPkgMeshPackageGetLocalVersion());
    // The participant package refuses a body without a participant, so its document needs this
    // one; the other two bodies get by with a conference or nothing.
    const std::string participant =
        R"(<p><uri>u</uri><dt>d</dt><c>c</c><dur>0</dur><evt>join</evt></p>)";
    struct Case
    {
        std::string version;
        bool participantSupported, othersSupported;
    } cases[] = {
        {"", false, false}, {R"( version="4")", true, false}, {R"( version="2")", false, true}};
    // Each version text goes into one document of each package. Without a version none is
    // supported; 4 suits the participant package alone, 2 the other two. The documents parse
    // either way, so the version check is a separate step to take after reading.
    for (const Case& c : cases)
    {
        const std::string p =
            "<content" + c.version + R"( status="full">)" + participant + "</content>";
        const std::string s = "<content" + c.version + "><c>conf</c></content>";
        const std::string m = "<content" + c.version + R"( status="full"></content>)";
        RuxPartPkgParticipantPackage* pp = RuxPartPkgParticipantPackageParseCStr(p.c_str(), a());
        RuxSelPartPkgSelectedParticipantPackage* sp =
            RuxSelPartPkgSelectedParticipantPackageParseCStr(s.c_str(), a());
        RuxMeshPkgMeshPackage* mp = RuxMeshPkgMeshPackageParseCStr(m.c_str(), a());
        ASSERT_TRUE(pp && sp && mp) << c.version;
        EXPECT_EQ(c.participantSupported, RuxPartPkgParticipantPackageIsVersionSupported(pp));
        EXPECT_EQ(c.othersSupported, RuxSelPartPkgSelectedParticipantPackageIsVersionSupported(sp));
        EXPECT_EQ(c.othersSupported, RuxMeshPkgMeshPackageIsVersionSupported(mp));
        RuxPartPkgParticipantPackageDestroy(pp);
        RuxSelPartPkgSelectedParticipantPackageDestroy(sp);
        RuxMeshPkgMeshPackageDestroy(mp);
    }
    // The refusals in turn: a root element of another name in two packages, a mesh package without
    // its status, a null text and a null allocator.
    EXPECT_EQ(nullptr, RuxSelPartPkgSelectedParticipantPackageParseCStr(
                           R"(<selected version="2"><c>conf</c></selected>)", a()));
    EXPECT_EQ(nullptr, RuxMeshPkgMeshPackageParseCStr(R"(<mesh status="full"></mesh>)", a()));
    EXPECT_EQ(nullptr, RuxMeshPkgMeshPackageParseCStr(R"(<content version="2"></content>)", a()));
    EXPECT_EQ(nullptr, RuxMeshPkgMeshPackageParseCStr(nullptr, a()));
    EXPECT_EQ(nullptr,
              RuxMeshPkgMeshPackageParseCStr(R"(<content status="full"></content>)", nullptr));
}

TEST_F(RuxPackagesTest, SelectedParticipantsCarryTheirPositionAsGeneration)
{
    RuxSelPartPkgSelectedParticipantPackage package;
    ASSERT_NE(nullptr,
              RuxSelPartPkgSelectedParticipantPackageConstructCStr(&package, "conf@x", a()));
    RuxSelPartPkgSelectedParticipantPackageSetVersion(&package, 2);
    RuxVector_RuxSelPartPkgSelectedParticipant list;
    RuxVectorConstructDefault(&list, a());
    // The second URI holds an ampersand, which must be written as an entity and read back as the
    // plain character.
    const char* uris[] = {"sip:a@x", "sip:b@x?q=1&r=2", "sip:c@x", "sip:d@x", "sip:e@x",
                          "sip:f@x", "sip:g@x",         "sip:h@x", "sip:i@x"};
    // Generation runs from 0 to 8 in the order of the list, so position and generation agree; the
    // index checks after reading rely on this.
    for (RuxUint generation = 0; generation < 9; ++generation)
    {
        RuxSelPartPkgSelectedParticipant item;
        ASSERT_NE(nullptr, RuxSelPartPkgSelectedParticipantConstructCStr(&item, uris[generation],
                                                                         generation, a()));
        RuxSelPartPkgSelectedParticipantSetActive(&item, true);
        ASSERT_TRUE(RuxVectorPushBack(&list, &item));
        RuxSelPartPkgSelectedParticipantDestruct(&item);
    }
    ASSERT_NE(nullptr,
              RuxSelPartPkgSelectedParticipantPackageSetSelectedParticipant(&package, &list));
    RuxVectorDestruct(&list);

    const std::string compact =
        Written(&package, RuxSelPartPkgSelectedParticipantPackageWriteDocument, false, true);
    // Position 0 from find means the document starts with this text. It covers the first three
    // participants and the next check the ninth; those between are left to the equality check
    // after reading.
    EXPECT_EQ(
        0u, compact.find(R"(<content version="2"><c>conf@x</c><sp active="true" generation="0">)"
                         R"(sip:a@x</sp><sp active="true" generation="1">sip:b@x?q=1&amp;r=2</sp>)"
                         R"(<sp active="true" generation="2">sip:c@x</sp>)"))
        << compact;
    EXPECT_NE(std::string::npos, compact.find(R"(generation="8">sip:i@x</sp></content>)"));
    const std::string qualified =
        Written(&package, RuxSelPartPkgSelectedParticipantPackageWriteDocument, true, false);
    EXPECT_EQ(0u, qualified.find("<RuxSelPartPkg:content xmlns:RuxSelPartPkg=\"https://"));

    for (const std::string& text : {compact, qualified})
    {
        RuxSelPartPkgSelectedParticipantPackage* read =
            RuxSelPartPkgSelectedParticipantPackageParseCStr(text.c_str(), a());
        ASSERT_NE(nullptr, read);
        EXPECT_TRUE(RuxSelPartPkgSelectedParticipantPackageEqual(&package, read));
        const auto* items = RuxSelPartPkgSelectedParticipantPackageGetSelectedParticipant(read);
        ASSERT_EQ(9u, RuxVectorSize(items));
        EXPECT_EQ(2u, *RuxSelPartPkgSelectedParticipantGetGeneration(RuxVectorAtConst(items, 2)));
        EXPECT_EQ(8u, *RuxSelPartPkgSelectedParticipantGetGeneration(RuxVectorAtConst(items, 8)));
        EXPECT_STREQ("sip:b@x?q=1&r=2",
                     RuxSelPartPkgSelectedParticipantGetValueCStr(RuxVectorAtConst(items, 1)));
        RuxSelPartPkgSelectedParticipantPackageDestroy(read);
    }
    RuxSelPartPkgSelectedParticipantPackageDestruct(&package);

    // Without an active attribute the participant reads with active absent, not true.
    RuxSelPartPkgSelectedParticipantPackage* read = RuxSelPartPkgSelectedParticipantPackageParseCStr(
        R"(<content><conference>c</conference><selectedParticipant generation="3">sip:z@x</selectedParticipant></content>)",
        a());
    ASSERT_NE(nullptr, read);
    const auto* item =
        RuxVectorAtConst(RuxSelPartPkgSelectedParticipantPackageGetSelectedParticipant(read), 0);
    EXPECT_EQ(nullptr, RuxSelPartPkgSelectedParticipantGetActive(item));
    EXPECT_EQ(3u, *RuxSelPartPkgSelectedParticipantGetGeneration(item));
    RuxSelPartPkgSelectedParticipantPackageDestroy(read);
}

TEST_F(RuxPackagesTest, EmptySelectionIsValid)
{
    RuxSelPartPkgSelectedParticipantPackage package;
    ASSERT_NE(nullptr,
              RuxSelPartPkgSelectedParticipantPackageConstructCStr(&package, "conf@x", a()));
    RuxSelPartPkgSelectedParticipantPackageSetVersion(&package, 2);
    // No participant list is set at all, not even an empty one; the document with just the
    // conference must satisfy the schema.
    const std::string text =
        Written(&package, RuxSelPartPkgSelectedParticipantPackageWriteDocument, true, false);
    ExpectValid("RuxSelectedParticipantPackage.xsd", text);
    // The search is case sensitive: it looks for the long element name and is not met by a capital
    // S, as in the schema's file name.
    EXPECT_EQ(std::string::npos, text.find("selectedParticipant"));
    RuxSelPartPkgSelectedParticipantPackageDestruct(&package);
}

TEST_F(RuxPackagesTest, MeshChangesWrittenCompactAndLong)
{
    RuxMeshPkgMeshPackage package;
    ASSERT_NE(nullptr,
              RuxMeshPkgMeshPackageConstruct(&package, RUXMESHPKGMESHPACKAGESTATUS_partial, a()));
    // named gets a display text and a contact, bare gets neither, so the expected text shows
    // optional elements both written and left out.
    RuxMeshPkgFocus named, bare;
    ASSERT_NE(nullptr,
              RuxMeshPkgFocusConstructCStr(&named, "sip:f1@x", RUXMESHPKGFOCUSEVENT_join, a()));
    ASSERT_NE(nullptr, RuxMeshPkgFocusSetDisplayTextCStr(&named, "Focus <1>"));
    RuxVector_RuxString contacts;
    RuxVectorConstructDefault(&contacts, a());
    ASSERT_TRUE(RuxStringVectorAddCStr(&contacts, "sip:f1@10.0.0.1", false));
    ASSERT_NE(nullptr, RuxMeshPkgFocusSetContactUri(&named, &contacts));
    RuxVectorDestruct(&contacts);
    ASSERT_NE(nullptr,
              RuxMeshPkgFocusConstructCStr(&bare, "sip:f2@x", RUXMESHPKGFOCUSEVENT_leave, a()));

    // updated carries a gateway and both foci; removed has just its id and event, as the second p
    // of the compact text shows.
    RuxMeshPkgMesh updated, removed;
    ASSERT_NE(nullptr,
              RuxMeshPkgMeshConstructCStr(&updated, "m1", RUXMESHPKGMESHEVENT_update, a()));
    ASSERT_NE(nullptr, RuxMeshPkgMeshSetGatewayCStr(&updated, "sip:gw@x"));
    RuxVector_RuxMeshPkgFocus foci;
    RuxVectorConstructDefault(&foci, a());
    ASSERT_TRUE(RuxVectorPushBack(&foci, &named));
    ASSERT_TRUE(RuxVectorPushBack(&foci, &bare));
    ASSERT_NE(nullptr, RuxMeshPkgMeshSetFoci(&updated, &foci));
    ASSERT_NE(nullptr,
              RuxMeshPkgMeshConstructCStr(&removed, "m2", RUXMESHPKGMESHEVENT_remove, a()));
    RuxVector_RuxMeshPkgMesh meshes;
    RuxVectorConstructDefault(&meshes, a());
    ASSERT_TRUE(RuxVectorPushBack(&meshes, &updated));
    ASSERT_TRUE(RuxVectorPushBack(&meshes, &removed));
    ASSERT_NE(nullptr, RuxMeshPkgMeshPackageSetMeshes(&package, &meshes));

    const std::string compact = Written(&package, RuxMeshPkgMeshPackageWriteDocument, false, true);
    // The short name p stands for a mesh here, and id serves both mesh and focus, told apart by
    // nesting. In the display text the less-than sign is escaped and the greater-than sign is not.
    // No version was set, so none is written.
    EXPECT_EQ(
        R"(<content status="partial"><p><id>m1</id><gw>sip:gw@x</gw><f><id>sip:f1@x</id>)"
        R"(<ref>Focus &lt;1></ref><evt>join</evt><ct>sip:f1@10.0.0.1</ct></f><f><id>sip:f2@x</id>)"
        R"(<evt>leave</evt></f><evt>update</evt></p><p><id>m2</id><evt>remove</evt></p></content>)",
        compact);
    const std::string qualified =
        Written(&package, RuxMeshPkgMeshPackageWriteDocument, true, false);
    EXPECT_EQ(0u, qualified.find("<RuxMeshPkg:content xmlns:RuxMeshPkg=\"https://"));
    EXPECT_NE(std::string::npos, qualified.find("<foci><id>sip:f1@x</id><displayText>"));
    ExpectValid("RuxMeshPackage.xsd", qualified);
    for (const std::string& text : {compact, qualified})
    {
        RuxMeshPkgMeshPackage* read = RuxMeshPkgMeshPackageParseCStr(text.c_str(), a());
        ASSERT_NE(nullptr, read) << text;
        EXPECT_TRUE(RuxMeshPkgMeshPackageEqual(&package, read)) << text;
        RuxMeshPkgMeshPackageDestroy(read);
    }

    // A full list without meshes, the root's attribute record built on its own.
    RuxMeshPkgMeshPackage empty;
    // As with the source, the record inside is destructed before a new one is built in its place.
    // The package then owns the new one and releases it in its own Destruct.
    RuxMeshPkgMeshPackageConstructDefault(&empty, a());
    RuxMeshPkgMeshPackageAttributesDestruct(&empty.attributes_);
    ASSERT_NE(nullptr, RuxMeshPkgMeshPackageAttributesConstruct(
                           &empty.attributes_, RUXMESHPKGMESHPACKAGESTATUS_full, a()));
    // Without meshes the root has no content, and the attributes that were not set leave no trace
    // in its tag.
    EXPECT_EQ(R"(<content status="full"></content>)",
              Written(&empty, RuxMeshPkgMeshPackageWriteDocument, false, true));
    RuxMeshPkgMeshPackageDestruct(&empty);

    // The lists and the elements put into them are released separately, since each list holds
    // copies.
    RuxVectorDestruct(&meshes);
    RuxVectorDestruct(&foci);
    RuxMeshPkgMeshDestruct(&removed);
    RuxMeshPkgMeshDestruct(&updated);
    RuxMeshPkgFocusDestruct(&bare);
    RuxMeshPkgFocusDestruct(&named);
    RuxMeshPkgMeshPackageDestruct(&package);
}

// Enumeration texts are compared whole and byte for byte: near misses set no value, and the
// document still parses.
TEST_F(RuxPackagesTest, MeshEventTextsMatchExactly)
{
    // event holds the enumerator as a number, so that RUX_XSD_ENUM_UNSET fits in the same field.
    struct Case
    {
        const char* text;
        uint32_t event;
    } cases[] = {{"add", RUXMESHPKGMESHEVENT_add},
                 {"update", RUXMESHPKGMESHEVENT_update},
                 {"remove", RUXMESHPKGMESHEVENT_remove},
                 {"ADD", RUX_XSD_ENUM_UNSET},
                 {"Add", RUX_XSD_ENUM_UNSET},
                 {" add", RUX_XSD_ENUM_UNSET}};
    // The three misses differ from add by letter case or by a leading space, which is not trimmed.
    for (const Case& c : cases)
    {
        const std::string text =
            std::string(R"(<content status="full"><meshes><id>m</id><event>)") + c.text +
            "</event></meshes></content>";
        RuxMeshPkgMeshPackage* read = RuxMeshPkgMeshPackageParseCStr(text.c_str(), a());
        ASSERT_NE(nullptr, read) << c.text;
        const RuxMeshPkgMesh* mesh = RuxVectorAtConst(RuxMeshPkgMeshPackageGetMeshes(read), 0);
        // The getter still gives a pointer for a text without a match, with the unset value behind
        // it. Callers must therefore compare the value and not take a non-null pointer for a known
        // event.
        EXPECT_EQ(c.event, static_cast<uint32_t>(*RuxMeshPkgMeshGetEvent(mesh))) << c.text;
        RuxMeshPkgMeshPackageDestroy(read);
    }
}
}  // namespace
