// The generated response-side records of the portal schema: the record conventions, the directory
// entity with its room mode, the sign-in and conference-entry answers and SOAP faults. Documents
// are parsed through a test vocabulary whose global elements are response types; the fixtures are
// typed by hand, checked against the schema by xmllint, and parsed again under failing
// allocations.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "Ncsoap.h"
#include "NcsoapResponsesTest.h"
#include "RuxLog.h"
#include "RuxStringVector.h"
#include "RuxTestAllocator.h"
#include "RuxXmlTestSupport.h"
#include "RuxXsdParser.h"

namespace
{
using rux::xmltest::Str;

const char kNs[] = "http://portal.nabro.example/Ncsoap.xsd";
const char kTestNs[] = "urn:nabro:test:NcsoapResponsesTest";

// Error lines the schema-driven parser logs.
class ErrorLog
{
public:
    ErrorLog()
    {
        RuxLogListenerConstruct(&listener_, Record, this, RuxAllocatorGetDefault());
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener_, "=error@RuxXsdParser", false);
        RuxLogAddListener(&listener_);
    }
    ~ErrorLog()
    {
        RuxLogRemoveListener(&listener_);
        RuxLogListenerDestruct(&listener_);
    }
    std::string text;

private:
    static void Record(RuxLogListener* l, const RuxLogRecord* r)
    {
        static_cast<ErrorLog*>(RuxLogListenerGetData(l))->text +=
            std::string(RuxLogRecordGetMessage(r)) + "\n";
    }
    RuxLogListener listener_;
};

// A document of the test vocabulary: its root, in the vocabulary's namespace, around content in
// no namespace (the local elements of the portal schema are unqualified). The prefix x, which the
// kept elements use, is declared there as well: the parser keeps no namespace declaration of a
// kept element.
std::string Doc(const std::string& root, const std::string& content)
{
    return "<t:" + root + " xmlns:t=\"" + kTestNs + "\" xmlns:x=\"urn:x\">" + content +
           "</t:" + root + ">";
}

// The five elements an entity cannot go without, in schema order.
const char kRequiredEntity[] =
    "<entityID>e1</entityID><EntityType>Member</EntityType><displayName>Ann</displayName>"
    "<extension>1001</extension><description></description>";

// Every element of a room mode, the kept one in a namespace of its own (x) so that the schema's
// ##other wildcard takes it.
const char kFullRoomMode[] =
    "<RoomMode><roomURL>https://p/r?k=1&amp;x=2</roomURL><isLocked>true</isLocked>"
    "<hasPIN>false</hasPIN><hasPin>true</hasPin><roomPIN>1234</roomPIN>"
    "<webCastURL>https://p/w</webCastURL><hasWebCastPIN>true</hasWebCastPIN>"
    "<webCastPIN>55</webCastPIN><hasModeratorPIN>false</hasModeratorPIN>"
    "<moderatorPIN>99</moderatorPIN><x:r>p</x:r></RoomMode>";

// Every element of an entity, in schema order, as Encode writes them.
const std::string kFullEntity =
    std::string(
        "<entityID>e7</entityID><participantID>p7</participantID>"
        "<EntityType>Room</EntityType><ownerID>o7</ownerID><displayName>Room &lt;7>"
        "</displayName><extension>7007</extension><emailAddress>r7@p</emailAddress>"
        "<tenant>t</tenant><description>a&amp;b</description><Language>de</Language>"
        "<MemberStatus>Online</MemberStatus><MemberMode>Away</MemberMode>"
        "<canCallDirect>false</canCallDirect><canJoinMeeting>true</canJoinMeeting>"
        "<canRecordMeeting>true</canRecordMeeting><isInMyContacts>false</isInMyContacts>"
        "<RoomStatus>Occupied</RoomStatus>") +
    kFullRoomMode +
    "<canControl>true</canControl><audio>false</audio><video>true</video>"
    "<appshare>false</appshare><x:e a=\"1\">q</x:e><x:f/>";

struct Fixture
{
    const char* id;
    const char* root;
    std::string content;
    bool valid;   // the schema accepts it (xmllint)
    bool parses;  // the binding accepts it
};

const std::vector<Fixture>& Fixtures()
{
    static const std::vector<Fixture> fixtures = {
        {"login-pak", "LogInResponse", "<pak>k1</pak>", true, true},
        {"login-full", "LogInResponse",
         "<pak>k1</pak><nmaddress>nm:17001</nmaddress><proxyaddress>px:443</proxyaddress>"
         "<loctag>lt</loctag><ReverseProxy>rp:443</ReverseProxy>"
         "<ClientIPAddress>192.0.2.7</ClientIPAddress><pak2>k2</pak2>"
         "<x:extra a=\"1\">t&amp;u</x:extra>",
         true, true},
        {"login-empty-texts", "LogInResponse", "<pak></pak><nmaddress></nmaddress><loctag/>", true,
         true},
        {"login-escaped", "LogInResponse", "<pak>a&lt;b&amp;c>'d&quot;e</pak>", true, true},
        {"login-out-of-order", "LogInResponse",
         "<pak>k</pak><loctag>l</loctag><nmaddress>n</nmaddress>", false, true},
        {"login-unknown", "LogInResponse", "<pak>k</pak><extra a=\"1\">t&amp;u</extra>", false,
         true},
        {"guest-full", "LogInAsGuestResponse",
         "<guestID>16</guestID><isLocked>true</isLocked><hasPin>false</hasPin>"
         "<nmaddress>nm</nmaddress><proxyaddress>px</proxyaddress><loctag>lt</loctag>"
         "<un>guest-16</un><pak>gk</pak><portal>https://p</portal>"
         "<portalVersion>TAG_ND_3_1</portalVersion><ReverseProxy>rp</ReverseProxy>"
         "<ClientIPAddress>192.0.2.8</ClientIPAddress><pak2>gk2</pak2>"
         "<x:extra/>",
         true, true},
        {"guest-hex", "LogInAsGuestResponse",
         "<guestID>0x10</guestID><isLocked>TRUE</isLocked><hasPin>1</hasPin><un>g</un>"
         "<pak>k</pak><portal>p</portal><portalVersion>v</portalVersion>",
         false, true},
        {"link-full", "LinkEndpointResponse",
         std::string("<Entity>") + kRequiredEntity + "</Entity><extra>x</extra>", true, true},
        {"link-empty", "LinkEndpointResponse", "", false, true},
        {"join-ok", "JoinConferenceResponse", "<OK>ok</OK>", true, true},
        {"join-extra", "JoinConferenceResponse", "<OK>OK</OK><extra a=\"1\">t</extra>", false,
         false},
        {"guestjoin-extra", "GuestJoinConferenceResponse", "<OK>OK</OK><extra a=\"1\">t</extra>",
         true, true},
        {"guestjoin-two-extras", "GuestJoinConferenceResponse",
         "<OK>OK</OK><extra a=\"1\">t</extra><more/>", false, false},
        {"entity-required", "Entity", kRequiredEntity, true, true},
        {"entity-full", "Entity", kFullEntity, true, true},
        {"roommode-no-islocked", "Entity",
         std::string(kRequiredEntity) + "<RoomMode><roomPIN>1</roomPIN></RoomMode>", false, false},
        {"roommode-ends-early", "Entity",
         std::string(kRequiredEntity) + "<RoomMode><roomURL>u</roomURL></RoomMode>", false, true},
        {"fault-wrong-PIN", "Fault",
         "<faultcode>soap:Server</faultcode><faultstring>Wrong PIN</faultstring>"
         "<detail><WrongPINFault><ErrorMessage>PIN refused</ErrorMessage></WrongPINFault>"
         "</detail>",
         true, true},
        {"fault-general-empty", "Fault",
         "<faultcode>soap:Server</faultcode><faultstring>failed</faultstring>"
         "<detail><GeneralFault/></detail>",
         true, true},
        {"fault-empty-detail", "Fault",
         "<faultcode>c</faultcode><faultstring>s</faultstring><detail></detail>", false, true},
        {"fault-no-detail", "Fault", "<faultcode>c</faultcode><faultstring>s</faultstring>", false,
         true},
        {"fault-unknown-detail", "Fault",
         "<faultcode>c</faultcode><faultstring>s</faultstring><detail><OtherFault/></detail>",
         false, false},
        {"fault-two-members", "Fault",
         "<faultcode>c</faultcode><faultstring>s</faultstring>"
         "<detail><GeneralFault/><RoomIsFullFault/></detail>",
         false, false},
        {"fault-faultactor", "Fault",
         "<faultcode>c</faultcode><faultstring>s</faultstring><faultactor>a</faultactor>"
         "<detail><GeneralFault/></detail>",
         false, false},
        {"fault-string-first", "Fault",
         "<faultstring>s</faultstring><faultcode>c</faultcode><detail><GeneralFault/></detail>",
         false, false},
    };
    return fixtures;
}

const Fixture& F(const std::string& id)
{
    for (const Fixture& f : Fixtures())
        if (id == f.id)
            return f;
    ADD_FAILURE() << "no fixture " << id;
    static const Fixture none{"", "", "", false, false};
    return none;
}

std::string Doc(const Fixture& f)
{
    return Doc(f.root, f.content);
}

// The document interface of each root of the test vocabulary, as untyped entries.
struct Root
{
    const char* element;
    const RuxXsdSchema* (*schema)();
    void (*destroy)(void*);
    bool (*equal)(const void*, const void*);
    bool (*encode)(const void*, const char*, RuxString*);
};

#define NCSOAP_ROOT(element, T)                                                             \
    Root                                                                                    \
    {                                                                                       \
        element, T##GetSchema, [](void* r) { T##Delete(static_cast<T*>(r)); },              \
            [](const void* a, const void* b)                                                \
        { return T##Equal(static_cast<const T*>(a), static_cast<const T*>(b)); },           \
            [](const void* r, const char* name, RuxString* out)                             \
        { return T##Encode(static_cast<const T*>(r), name, nullptr, nullptr, false, out); } \
    }

const Root& RootOf(const std::string& element)
{
    static const Root roots[] = {
        NCSOAP_ROOT("LogInResponse", NcsoapLogInResponseParam),
        NCSOAP_ROOT("LogInAsGuestResponse", NcsoapLogInGuestResponseParam),
        NCSOAP_ROOT("LinkEndpointResponse", NcsoapLinkEndpointResponseParam),
        NCSOAP_ROOT("JoinConferenceResponse", NcsoapJoinConferenceResponseParam),
        NCSOAP_ROOT("GuestJoinConferenceResponse", NcsoapJoinConferenceGuestResponseParam),
        NCSOAP_ROOT("Entity", NcsoapEntityParam),
        NCSOAP_ROOT("Fault", NcsoapFaultResponseParam),
    };
    for (const Root& r : roots)
        if (element == r.element)
            return r;
    ADD_FAILURE() << "no root " << element;
    return roots[0];
}
#undef NCSOAP_ROOT

// One whole document through a parser of its own: the record (owned by the caller) and the
// parser's error text.
void* ParseWith(const RuxXsdSchema* schema, const std::string& text, RuxAllocator* allocator,
                std::string* error)
{
    RuxXsdParser parser;
    if (!RuxXsdParserConstruct(&parser, schema, allocator))
        return nullptr;
    RuxXsdBufferSource source;
    void* record = RuxXsdParserSynchronizedParse(
        &parser, RuxXsdBufferSourceConstruct(&source, text.data(), text.size()));
    *error = Str(RuxXsdParserGetError(&parser));
    RuxXsdParserDestruct(&parser);
    return record;
}

std::vector<std::string> Texts(const RuxStringVector* vector)
{
    std::vector<std::string> result;
    if (vector)
        for (const RuxString* s = vector->begin; s != vector->end; ++s) result.push_back(Str(s));
    return result;
}

// xmllint's verdict on the well-formedness of several documents, in one run; a namespace error
// (which xmllint reports without failing) counts too.
bool AllWellFormed(const std::vector<std::string>& documents, std::string* printed)
{
    const std::string stem = ::testing::TempDir() + "ncsoapresp_" + std::to_string(getpid()) + "_";
    std::string command = "xmllint --noout";
    for (size_t i = 0; i < documents.size(); ++i)
    {
        const std::string path = stem + std::to_string(i) + ".xml";
        std::ofstream(path) << documents[i];
        command += " " + path;
    }
    const int status = rux::xmltest::RunCapturing(command, printed);
    for (size_t i = 0; i < documents.size(); ++i)
        std::remove((stem + std::to_string(i) + ".xml").c_str());
    return status == 0 && printed->empty();
}

class NcsoapResponsesTest : public ::testing::Test
{
protected:
    NcsoapResponsesTest() { RuxStringConstructDefault(&out_, a()); }
    ~NcsoapResponsesTest() override
    {
        RuxStringDestruct(&out_);
        EXPECT_EQ(0u, allocator_.liveBlocks());
        EXPECT_EQ(0u, allocator_.badFrees());
        EXPECT_EQ(0u, other_.liveBlocks());
        EXPECT_EQ(0u, other_.badFrees());
    }
    RuxAllocator* a() { return allocator_.get(); }

    // Encodes with the writer given; every text written is checked well-formed at the end.
    template <typename Record, typename Writer>
    std::string Write(Writer writer, const Record* record, const char* name,
                      const char* prefix = nullptr, const char* ns = nullptr, bool ok = true)
    {
        RuxStringClear(&out_);
        EXPECT_EQ(ok, writer(record, name, prefix, ns, false, &out_));
        written_.push_back(Str(&out_));
        return Str(&out_);
    }
    void ExpectAllWellFormed()
    {
        // Inside one element, since a text written without a name is content only.
        std::vector<std::string> documents;
        for (const std::string& text : written_)
            documents.push_back("<W xmlns:x=\"urn:x\">" + text + "</W>");
        std::string printed;
        EXPECT_TRUE(AllWellFormed(documents, &printed)) << printed;
    }

    // A fixture parsed as its root's type; null when the binding refuses it.
    template <typename Record>
    Record* Parse(const Fixture& f, std::string* error = nullptr)
    {
        std::string ignored;
        return static_cast<Record*>(
            ParseWith(RootOf(f.root).schema(), Doc(f), a(), error ? error : &ignored));
    }

    RuxTestAllocator allocator_;
    RuxTestAllocator other_;
    RuxString out_;
    std::vector<std::string> written_;
};

// ---- Conventions ----

TEST_F(NcsoapResponsesTest, ConventionsOfTextsAndWriting)
{
    NcsoapLogInResponseParam login;
    NcsoapLogInResponseParamConstructCStr(&login, "a<b&c>'d", a());
    EXPECT_EQ("<LogInResponse><pak>a&lt;b&amp;c>'d</pak></LogInResponse>",
              Write(NcsoapLogInResponseParamEncode, &login, "LogInResponse"));
    NcsoapLogInResponseParamSetPakCStr(&login, "\"");
    EXPECT_EQ("<pak>&quot;</pak>", Write(NcsoapLogInResponseParamEncode, &login, ""));

    // Present and empty: both tags, read as ""; absent: nothing, read as null.
    ASSERT_NE(nullptr, NcsoapLogInResponseParamSetNmaddressCStr(&login, ""));
    EXPECT_EQ("<pak>&quot;</pak><nmaddress></nmaddress>",
              Write(NcsoapLogInResponseParamEncode, &login, ""));
    EXPECT_STREQ("", NcsoapLogInResponseParamGetNmaddress(&login));
    EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetProxyaddress(&login));

    // An optional list set to an empty list is present and writes nothing.
    RuxStringVector none;
    RuxVectorConstructDefault(&none, a());
    EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetUnparsed(&login));
    NcsoapLogInResponseParamSetUnparsed(&login, &none);
    RuxVectorDestruct(&none);
    ASSERT_NE(nullptr, NcsoapLogInResponseParamGetUnparsed(&login));
    EXPECT_EQ(0u, RuxVectorSize(NcsoapLogInResponseParamGetUnparsed(&login)));
    EXPECT_EQ("<pak>&quot;</pak><nmaddress></nmaddress>",
              Write(NcsoapLogInResponseParamEncode, &login, ""));

    // A prefix is written only together with its namespace, on both tags.
    const std::string content = "<pak>&quot;</pak><nmaddress></nmaddress>";
    EXPECT_EQ("<LogInResponse>" + content + "</LogInResponse>",
              Write(NcsoapLogInResponseParamEncode, &login, "LogInResponse", "soapenv", ""));
    EXPECT_EQ("<LogInResponse>" + content + "</LogInResponse>",
              Write(NcsoapLogInResponseParamEncode, &login, "LogInResponse", "soapenv"));
    EXPECT_EQ(std::string("<Ncsoap:LogInResponse xmlns:Ncsoap=\"") + kNs + "\">" + content +
                  "</Ncsoap:LogInResponse>",
              Write(NcsoapLogInResponseParamEncode, &login, "LogInResponse", "Ncsoap", kNs));
    NcsoapLogInResponseParamDestruct(&login);

    // A choice without a member writes the type's tags alone.
    NcsoapDetailParam detail;
    NcsoapDetailParamConstructDefault(&detail, a());
    EXPECT_EQ("<detail></detail>", Write(NcsoapDetailParamEncode, &detail, "detail"));
    EXPECT_EQ(0u, RuxXsdChoiceNcsoapDetailParamGetType(NcsoapDetailParamGetChoice(&detail)));
    EXPECT_STREQ("Unknown enum", RuxXsdChoiceNcsoapDetailParamTypeToString(0));
    NcsoapDetailParamDestruct(&detail);
    ExpectAllWellFormed();
}

TEST_F(NcsoapResponsesTest, ConventionsOfReading)
{
    // Texts come back as they were sent: escapes resolved, empty and self-closing present.
    auto* login = Parse<NcsoapLogInResponseParam>(F("login-escaped"));
    ASSERT_NE(nullptr, login);
    EXPECT_STREQ("a<b&c>'d\"e", NcsoapLogInResponseParamGetPak(login));
    NcsoapLogInResponseParamDelete(login);
    login = Parse<NcsoapLogInResponseParam>(F("login-empty-texts"));
    ASSERT_NE(nullptr, login);
    EXPECT_STREQ("", NcsoapLogInResponseParamGetPak(login));
    EXPECT_STREQ("", NcsoapLogInResponseParamGetNmaddress(login));
    EXPECT_STREQ("", NcsoapLogInResponseParamGetLoctag(login));
    EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetProxyaddress(login));
    NcsoapLogInResponseParamDelete(login);

    // An unknown element, its attribute and its text are kept and written back verbatim after
    // the other elements.
    login = Parse<NcsoapLogInResponseParam>(F("login-unknown"));
    ASSERT_NE(nullptr, login);
    EXPECT_EQ(std::vector<std::string>{"<extra a=\"1\">t&amp;u</extra>"},
              Texts(NcsoapLogInResponseParamGetUnparsed(login)));
    EXPECT_EQ("<LogInResponse><pak>k</pak><extra a=\"1\">t&amp;u</extra></LogInResponse>",
              Write(NcsoapLogInResponseParamEncode, login, "LogInResponse"));
    NcsoapLogInResponseParamDelete(login);

    // Booleans are "true" in any case; integers read as glibc's strtol with base 0 reads them,
    // cut to 32 bits. One row per document: (guestID, its value, isLocked, its value).
    struct
    {
        const char* guestID;
        int32_t id;
        const char* isLocked;
        uint8_t locked;
    } rows[] = {
        {"0x1A", 26, "True", 1}, {"010", 8, "1", 0}, {"12abc", 12, "yes", 0},
        {"abc", 0, "TRUE", 1},   {"-3", -3, "", 0},  {"4294967297", 1, " true", 0},
        {"", 0, "true", 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.guestID) + " / " + row.isLocked);
        EXPECT_EQ(static_cast<int32_t>(std::strtol(row.guestID, nullptr, 0)), row.id);
        const std::string doc =
            Doc("LogInAsGuestResponse",
                std::string("<guestID>") + row.guestID + "</guestID><isLocked>" + row.isLocked +
                    "</isLocked><hasPin>true</hasPin><un>u" +
                    "</un><pak>k</pak><portal>p</portal><portalVersion>v" + "</portalVersion>");
        auto* guest = NcsoapLogInGuestResponseParamCreateFromXml(doc.c_str(), a());
        ASSERT_NE(nullptr, guest);
        EXPECT_EQ(row.id, *NcsoapLogInGuestResponseParamGetGuestID(guest));
        EXPECT_EQ(row.locked, *NcsoapLogInGuestResponseParamGetIsLocked(guest));
        EXPECT_EQ(1, *NcsoapLogInGuestResponseParamGetHasPin(guest));
        NcsoapLogInGuestResponseParamDelete(guest);
    }
    ExpectAllWellFormed();
}

TEST_F(NcsoapResponsesTest, AssignOverThePresenceCases)
{
    // (target has nmaddress, source has it): the target ends as the source. The target was built
    // with another allocator than the source.
    const bool cases[][2] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "target " << c[0] << " source " << c[1]);
        NcsoapLogInResponseParam target, source;
        NcsoapLogInResponseParamConstructCStr(&target, "t", other_.get());
        NcsoapLogInResponseParamConstructCStr(&source, "s", a());
        if (c[0])
            NcsoapLogInResponseParamSetNmaddressCStr(&target, "old");
        if (c[1])
            NcsoapLogInResponseParamSetNmaddressCStr(&source, "new");
        ASSERT_EQ(&target, NcsoapLogInResponseParamAssign(&target, &source));
        if (c[1])
            EXPECT_STREQ("new", NcsoapLogInResponseParamGetNmaddress(&target));
        else
            EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetNmaddress(&target));
        EXPECT_EQ(source.presence_, target.presence_);
        EXPECT_TRUE(NcsoapLogInResponseParamEqual(&target, &source));
        NcsoapLogInResponseParamDestruct(&target);
        NcsoapLogInResponseParamDestruct(&source);
        EXPECT_EQ(0u, other_.liveBlocks());
        EXPECT_EQ(0u, allocator_.liveBlocks());
    }

    // The record keeps the allocator its storage came from: a parsed record assigned from one
    // built elsewhere is still deleted into its own allocator.
    const std::string doc = Doc(F("login-full"));
    auto* parsed = NcsoapLogInResponseParamCreateFromXml(doc.c_str(), other_.get());
    ASSERT_NE(nullptr, parsed);
    NcsoapLogInResponseParam source;
    NcsoapLogInResponseParamConstructCStr(&source, "s", a());
    NcsoapLogInResponseParamAssign(parsed, &source);
    NcsoapLogInResponseParamDestruct(&source);
    EXPECT_EQ(other_.get(), parsed->allocator_);
    EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetNmaddress(parsed));
    EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetUnparsed(parsed));
    EXPECT_STREQ("s", NcsoapLogInResponseParamGetPak(parsed));
    NcsoapLogInResponseParamDelete(parsed);
    EXPECT_EQ(0u, other_.badFrees());
    EXPECT_EQ(0u, allocator_.badFrees());
}

TEST_F(NcsoapResponsesTest, ChoiceHoldsOneMember)
{
    NcsoapErrorMessageParam message;
    NcsoapErrorMessageParamConstruct(&message, a());
    NcsoapErrorMessageParamSetErrorMessageCStr(&message, "general");
    RuxXsdChoiceNcsoapDetailParam choice;
    RuxXsdChoiceNcsoapDetailParamConstructDefault(&choice, a());
    ASSERT_NE(nullptr, RuxXsdChoiceNcsoapDetailParamSetGeneralFault(&choice, &message));
    EXPECT_EQ(static_cast<uint32_t>(RUXXSDCHOICENCSOAPDETAILPARAM_generalFault),
              RuxXsdChoiceNcsoapDetailParamGetType(&choice));
    // The old member, message and all, goes before the new one comes (the allocator would
    // count a block that stayed behind).
    NcsoapErrorMessageParamSetErrorMessageCStr(&message, "pin");
    ASSERT_NE(nullptr, RuxXsdChoiceNcsoapDetailParamSetWrongPinFault(&choice, &message));
    EXPECT_EQ(nullptr, RuxXsdChoiceNcsoapDetailParamGetGeneralFault(&choice));
    EXPECT_STREQ("pin", NcsoapErrorMessageParamGetErrorMessage(
                            RuxXsdChoiceNcsoapDetailParamGetWrongPinFault(&choice)));
    EXPECT_EQ(nullptr, RuxXsdChoiceNcsoapDetailParamGetWrongPINFault(&choice));

    // Kind names: the member names with the first letter lowered; anything else is unknown.
    const char* const kinds[] = {
        "Unknown enum",
        "RUXXSDCHOICENCSOAPDETAILPARAM_invalidArgumentFault",
        "RUXXSDCHOICENCSOAPDETAILPARAM_generalFault",
        "RUXXSDCHOICENCSOAPDETAILPARAM_conferenceLockedFault",
        "RUXXSDCHOICENCSOAPDETAILPARAM_wrongPinFault",
        "RUXXSDCHOICENCSOAPDETAILPARAM_wrongPINFault",
        "RUXXSDCHOICENCSOAPDETAILPARAM_resourceNotAvailableFault",
        "RUXXSDCHOICENCSOAPDETAILPARAM_accessRestrictedFault",
        "RUXXSDCHOICENCSOAPDETAILPARAM_endpointNotBoundFault",
        "RUXXSDCHOICENCSOAPDETAILPARAM_roomIsFullFault",
        "RUXXSDCHOICENCSOAPDETAILPARAM_controlMeetingFault",
        "RUXXSDCHOICENCSOAPDETAILPARAM_prefixNotConfiguredFault",
        "Unknown enum",
    };
    for (uint32_t i = 0; i < std::size(kinds); ++i)
        EXPECT_STREQ(kinds[i], RuxXsdChoiceNcsoapDetailParamTypeToString(i)) << i;

    // Assign across members: the target ends with the source's member and allocator.
    RuxXsdChoiceNcsoapDetailParam other;
    RuxXsdChoiceNcsoapDetailParamConstructRoomIsFullFault(&other, &message, other_.get());
    RuxXsdChoiceNcsoapDetailParamAssign(&other, &choice);
    EXPECT_EQ(static_cast<uint32_t>(RUXXSDCHOICENCSOAPDETAILPARAM_wrongPinFault),
              RuxXsdChoiceNcsoapDetailParamGetType(&other));
    EXPECT_TRUE(RuxXsdChoiceNcsoapDetailParamEqual(&other, &choice));
    EXPECT_EQ(0u, other_.liveBlocks());
    RuxXsdChoiceNcsoapDetailParamDestruct(&other);
    RuxXsdChoiceNcsoapDetailParamDestruct(&choice);
    EXPECT_EQ(0u, RuxXsdChoiceNcsoapDetailParamGetType(&choice));
    NcsoapErrorMessageParamDestruct(&message);
}

// ---- Sign-in and conference entry ----

TEST_F(NcsoapResponsesTest, SignInResponses)
{
    auto* login = Parse<NcsoapLogInResponseParam>(F("login-pak"));
    ASSERT_NE(nullptr, login);
    EXPECT_STREQ("k1", NcsoapLogInResponseParamGetPak(login));
    EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetNmaddress(login));
    EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetProxyaddress(login));
    EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetLoctag(login));
    EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetReverseProxy(login));
    EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetClientIPAddress(login));
    EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetPak2(login));
    EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetUnparsed(login));
    EXPECT_EQ(0u, login->presence_);
    EXPECT_EQ("<LogInResponse><pak>k1</pak></LogInResponse>",
              Write(NcsoapLogInResponseParamEncode, login, "LogInResponse"));
    NcsoapLogInResponseParamDelete(login);

    // The parser does not go back in the sequence: nmaddress after loctag is kept as unknown.
    login = Parse<NcsoapLogInResponseParam>(F("login-out-of-order"));
    ASSERT_NE(nullptr, login);
    EXPECT_STREQ("l", NcsoapLogInResponseParamGetLoctag(login));
    EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetNmaddress(login));
    EXPECT_EQ(std::vector<std::string>{"<nmaddress>n</nmaddress>"},
              Texts(NcsoapLogInResponseParamGetUnparsed(login)));
    NcsoapLogInResponseParamDelete(login);

    login = Parse<NcsoapLogInResponseParam>(F("login-full"));
    ASSERT_NE(nullptr, login);
    EXPECT_STREQ("nm:17001", NcsoapLogInResponseParamGetNmaddress(login));
    EXPECT_STREQ("px:443", NcsoapLogInResponseParamGetProxyaddress(login));
    EXPECT_STREQ("rp:443", NcsoapLogInResponseParamGetReverseProxy(login));
    EXPECT_STREQ("192.0.2.7", NcsoapLogInResponseParamGetClientIPAddress(login));
    EXPECT_STREQ("k2", NcsoapLogInResponseParamGetPak2(login));
    EXPECT_EQ(0x7Fu, login->presence_);
    NcsoapLogInResponseParamDelete(login);

    auto* guest = Parse<NcsoapLogInGuestResponseParam>(F("guest-hex"));
    ASSERT_NE(nullptr, guest);
    EXPECT_EQ(16, *NcsoapLogInGuestResponseParamGetGuestID(guest));
    EXPECT_EQ(1, *NcsoapLogInGuestResponseParamGetIsLocked(guest));
    EXPECT_EQ(0, *NcsoapLogInGuestResponseParamGetHasPin(guest));
    EXPECT_EQ(nullptr, NcsoapLogInGuestResponseParamGetNmaddress(guest));
    NcsoapLogInGuestResponseParamDelete(guest);

    guest = Parse<NcsoapLogInGuestResponseParam>(F("guest-full"));
    ASSERT_NE(nullptr, guest);
    EXPECT_STREQ("guest-16", NcsoapLogInGuestResponseParamGetUn(guest));
    EXPECT_STREQ("https://p", NcsoapLogInGuestResponseParamGetPortal(guest));
    EXPECT_STREQ("TAG_ND_3_1", NcsoapLogInGuestResponseParamGetPortalVersion(guest));
    EXPECT_STREQ("lt", NcsoapLogInGuestResponseParamGetLoctag(guest));
    EXPECT_STREQ("gk2", NcsoapLogInGuestResponseParamGetPak2(guest));
    EXPECT_EQ(0x7Fu, guest->presence_);
    // Construct takes the required members in schema order.
    NcsoapLogInGuestResponseParam built;
    NcsoapLogInGuestResponseParamConstructCStr(&built, 16, 1, 0, "guest-16", "gk", "https://p",
                                               "TAG_ND_3_1", a());
    EXPECT_EQ(16, *NcsoapLogInGuestResponseParamGetGuestID(&built));
    EXPECT_STREQ("gk", NcsoapLogInGuestResponseParamGetPak(&built));
    EXPECT_EQ(0u, built.presence_);
    EXPECT_EQ(
        "<LogInAsGuestResponse><guestID>16</guestID><isLocked>true</isLocked>"
        "<hasPin>false</hasPin><un>guest-16</un><pak>gk</pak><portal>https://p</portal>"
        "<portalVersion>TAG_ND_3_1</portalVersion></LogInAsGuestResponse>",
        Write(NcsoapLogInGuestResponseParamEncode, &built, "LogInAsGuestResponse"));
    NcsoapLogInGuestResponseParamDestruct(&built);
    NcsoapLogInGuestResponseParamDelete(guest);

    // A missing trailing required element is not detected: the entity stays as ConstructDefault
    // made it.
    auto* link = Parse<NcsoapLinkEndpointResponseParam>(F("link-empty"));
    ASSERT_NE(nullptr, link);
    NcsoapEntityParam empty;
    NcsoapEntityParamConstructDefault(&empty, a());
    EXPECT_TRUE(NcsoapEntityParamEqual(&empty, NcsoapLinkEndpointResponseParamGetEntity(link)));
    EXPECT_STREQ("", NcsoapEntityParamGetEntityID(NcsoapLinkEndpointResponseParamGetEntity(link)));
    NcsoapEntityParamDestruct(&empty);
    NcsoapLinkEndpointResponseParamDelete(link);
    link = Parse<NcsoapLinkEndpointResponseParam>(F("link-full"));
    ASSERT_NE(nullptr, link);
    EXPECT_STREQ("Ann",
                 NcsoapEntityParamGetDisplayName(NcsoapLinkEndpointResponseParamGetEntity(link)));
    EXPECT_EQ(std::vector<std::string>{"<extra>x</extra>"},
              Texts(NcsoapLinkEndpointResponseParamGetUnparsed(link)));
    EXPECT_EQ(std::string("<LinkEndpointResponse><Entity>") + kRequiredEntity +
                  "</Entity><extra>x</extra></LinkEndpointResponse>",
              Write(NcsoapLinkEndpointResponseParamEncode, link, "LinkEndpointResponse"));
    NcsoapLinkEndpointResponseParamDelete(link);
    ExpectAllWellFormed();
}

TEST_F(NcsoapResponsesTest, ConferenceEntryAcknowledgements)
{
    // The record keeps whatever text came; judging it is the portal client's.
    auto* join = Parse<NcsoapJoinConferenceResponseParam>(F("join-ok"));
    ASSERT_NE(nullptr, join);
    EXPECT_STREQ("ok", NcsoapJoinConferenceResponseParamGetOK(join));
    NcsoapJoinConferenceResponseParamDelete(join);

    // Without raw content the extra element has nowhere to go.
    {
        ErrorLog log;
        std::string error;
        EXPECT_EQ(nullptr, Parse<NcsoapJoinConferenceResponseParam>(F("join-extra"), &error));
        EXPECT_EQ("Could not find element extra in schema", error);
    }
    // The guest answer keeps one unknown element, and refuses a second.
    const Fixture asGuest{"", "GuestJoinConferenceResponse", F("join-extra").content, false, true};
    auto* guest = Parse<NcsoapJoinConferenceGuestResponseParam>(asGuest);
    ASSERT_NE(nullptr, guest);
    EXPECT_STREQ("OK", NcsoapJoinConferenceGuestResponseParamGetOK(guest));
    EXPECT_STREQ("<extra a=\"1\">t</extra>",
                 NcsoapJoinConferenceGuestResponseParamGetUnparsed(guest));
    EXPECT_EQ("<G><OK>OK</OK><extra a=\"1\">t</extra></G>",
              Write(NcsoapJoinConferenceGuestResponseParamEncode, guest, "G"));
    NcsoapJoinConferenceGuestResponseParamDelete(guest);
    {
        ErrorLog log;
        std::string error;
        EXPECT_EQ(nullptr,
                  Parse<NcsoapJoinConferenceGuestResponseParam>(F("guestjoin-two-extras"), &error));
        EXPECT_EQ("Could not find element more in schema", error);
    }

    // The single acknowledgements: one required text, written back as it is held.
    NcsoapLinkEndpointGuesResponseParam link;
    NcsoapLinkEndpointGuesResponseParamConstructCStr(&link, "OK", a());
    EXPECT_EQ(nullptr, NcsoapLinkEndpointGuesResponseParamGetUnparsed(&link));
    EXPECT_EQ(
        "<LinkEndpointToGuestResponse><OK>OK</OK></LinkEndpointToGuestResponse>",
        Write(NcsoapLinkEndpointGuesResponseParamEncode, &link, "LinkEndpointToGuestResponse"));
    NcsoapLinkEndpointGuesResponseParamSetUnparsedCStr(&link, "<z/>");
    EXPECT_EQ("<L><OK>OK</OK><z/></L>",
              Write(NcsoapLinkEndpointGuesResponseParamEncode, &link, "L"));
    NcsoapLinkEndpointGuesResponseParamDestruct(&link);
    NcsoapBrowserAccessKeyResponseParam key;
    NcsoapBrowserAccessKeyResponseParamConstructCStr(&key, "bak&1", a());
    EXPECT_EQ(
        "<BrowserAccessKeyResponse><BrowserAccessKey>bak&amp;1</BrowserAccessKey>"
        "</BrowserAccessKeyResponse>",
        Write(NcsoapBrowserAccessKeyResponseParamEncode, &key, "BrowserAccessKeyResponse"));
    NcsoapBrowserAccessKeyResponseParamDestruct(&key);
    NcsoapJoinIPCConferenceResponseParam ipc;
    NcsoapJoinIPCConferenceResponseParamConstructCStr(&ipc, "OK", a());
    EXPECT_STREQ("OK", NcsoapJoinIPCConferenceResponseParamGetOK(&ipc));
    NcsoapJoinIPCConferenceResponseParamDestruct(&ipc);
    NcsoapStartMyConferenceResponseParam start;
    NcsoapStartMyConferenceResponseParamConstructCStr(&start, "started", a());
    EXPECT_EQ("<S><Status>started</Status></S>",
              Write(NcsoapStartMyConferenceResponseParamEncode, &start, "S"));
    NcsoapStartMyConferenceResponseParamDestruct(&start);
    ExpectAllWellFormed();
}

// Construct takes the required members between the record and the allocator, in schema order.
#define NCSOAP_CONSTRUCT(F, R, ...) \
    static_assert(                  \
        std::is_same_v<decltype(&F), R* (*)(R*, __VA_ARGS__ __VA_OPT__(, ) RuxAllocator*)>)
NCSOAP_CONSTRUCT(NcsoapLogInResponseParamConstruct, NcsoapLogInResponseParam, const RuxString*);
NCSOAP_CONSTRUCT(NcsoapLogInResponseParamConstructCStr, NcsoapLogInResponseParam, const char*);
NCSOAP_CONSTRUCT(NcsoapLogInGuestResponseParamConstruct, NcsoapLogInGuestResponseParam, RuxInt,
                 RuxBool, RuxBool, const RuxString*, const RuxString*, const RuxString*,
                 const RuxString*);
NCSOAP_CONSTRUCT(NcsoapLogInGuestResponseParamConstructCStr, NcsoapLogInGuestResponseParam, RuxInt,
                 RuxBool, RuxBool, const char*, const char*, const char*, const char*);
NCSOAP_CONSTRUCT(NcsoapLinkEndpointResponseParamConstruct, NcsoapLinkEndpointResponseParam,
                 const NcsoapEntityParam*);
NCSOAP_CONSTRUCT(NcsoapBrowserAccessKeyResponseParamConstructCStr,
                 NcsoapBrowserAccessKeyResponseParam, const char*);
NCSOAP_CONSTRUCT(NcsoapJoinConferenceResponseParamConstruct, NcsoapJoinConferenceResponseParam,
                 const RuxString*);
NCSOAP_CONSTRUCT(NcsoapJoinIPCConferenceResponseParamConstructCStr,
                 NcsoapJoinIPCConferenceResponseParam, const char*);
NCSOAP_CONSTRUCT(NcsoapStartMyConferenceResponseParamConstructCStr,
                 NcsoapStartMyConferenceResponseParam, const char*);
NCSOAP_CONSTRUCT(NcsoapLinkEndpointGuesResponseParamConstructCStr,
                 NcsoapLinkEndpointGuesResponseParam, const char*);
NCSOAP_CONSTRUCT(NcsoapJoinConferenceGuestResponseParamConstruct,
                 NcsoapJoinConferenceGuestResponseParam, const RuxString*);
NCSOAP_CONSTRUCT(NcsoapEntityParamConstruct, NcsoapEntityParam, const RuxString*, const RuxString*,
                 const RuxString*, const RuxString*, const RuxString*);
NCSOAP_CONSTRUCT(NcsoapEntityParamConstructCStr, NcsoapEntityParam, const char*, const char*,
                 const char*, const char*, const char*);
NCSOAP_CONSTRUCT(NcsoapRoomModeParamConstruct, NcsoapRoomModeParam, RuxBool);
NCSOAP_CONSTRUCT(NcsoapFaultResponseParamConstruct, NcsoapFaultResponseParam, const RuxString*,
                 const RuxString*, const NcsoapDetailParam*);
NCSOAP_CONSTRUCT(NcsoapFaultResponseParamConstructCStr, NcsoapFaultResponseParam, const char*,
                 const char*, const NcsoapDetailParam*);
NCSOAP_CONSTRUCT(NcsoapDetailParamConstruct, NcsoapDetailParam,
                 const RuxXsdChoiceNcsoapDetailParam*);
NCSOAP_CONSTRUCT(NcsoapErrorMessageParamConstruct, NcsoapErrorMessageParam);
#undef NCSOAP_CONSTRUCT

// ---- Entity and room mode ----

TEST_F(NcsoapResponsesTest, EntityWithRequiredElementsOnly)
{
    auto* e = Parse<NcsoapEntityParam>(F("entity-required"));
    ASSERT_NE(nullptr, e);
    EXPECT_STREQ("e1", NcsoapEntityParamGetEntityID(e));
    EXPECT_STREQ("Member", NcsoapEntityParamGetEntityType(e));
    EXPECT_STREQ("Ann", NcsoapEntityParamGetDisplayName(e));
    EXPECT_STREQ("1001", NcsoapEntityParamGetExtension(e));
    EXPECT_STREQ("", NcsoapEntityParamGetDescription(e));
    const void* optional[] = {
        NcsoapEntityParamGetParticipantID(e),  NcsoapEntityParamGetOwnerID(e),
        NcsoapEntityParamGetEmailAddress(e),   NcsoapEntityParamGetTenant(e),
        NcsoapEntityParamGetLanguage(e),       NcsoapEntityParamGetMemberStatus(e),
        NcsoapEntityParamGetMemberMode(e),     NcsoapEntityParamGetCanCallDirect(e),
        NcsoapEntityParamGetCanJoinMeeting(e), NcsoapEntityParamGetCanRecordMeeting(e),
        NcsoapEntityParamGetIsInMyContacts(e), NcsoapEntityParamGetRoomStatus(e),
        NcsoapEntityParamGetRoomMode(e),       NcsoapEntityParamGetCanControl(e),
        NcsoapEntityParamGetAudio(e),          NcsoapEntityParamGetVideo(e),
        NcsoapEntityParamGetAppshare(e),       NcsoapEntityParamGetUnparsed(e),
    };
    for (size_t i = 0; i < std::size(optional); ++i) EXPECT_EQ(nullptr, optional[i]) << i;
    EXPECT_EQ(std::string("<Entity>") + kRequiredEntity + "</Entity>",
              Write(NcsoapEntityParamEncode, e, "Entity"));
    NcsoapEntityParamDelete(e);

    // The same record built from its five texts.
    NcsoapEntityParam built;
    NcsoapEntityParamConstructCStr(&built, "e1", "Member", "Ann", "1001", "", a());
    EXPECT_EQ(std::string("<Entity>") + kRequiredEntity + "</Entity>",
              Write(NcsoapEntityParamEncode, &built, "Entity"));
    NcsoapEntityParamDestruct(&built);
    ExpectAllWellFormed();
}

TEST_F(NcsoapResponsesTest, EveryEntityAndRoomModeElementRoundTrips)
{
    auto* e = Parse<NcsoapEntityParam>(F("entity-full"));
    ASSERT_NE(nullptr, e);
    // Every optional element present: bits 0 to 17 of the entity, 0 to 9 of the room mode.
    EXPECT_EQ(0x3FFFFu, e->presence_);
    const NcsoapRoomModeParam* mode = NcsoapEntityParamGetRoomMode(e);
    ASSERT_NE(nullptr, mode);
    EXPECT_EQ(0x3FFu, mode->presence_);
    const std::map<std::string, std::string> texts = {
        {"entityID", NcsoapEntityParamGetEntityID(e)},
        {"participantID", NcsoapEntityParamGetParticipantID(e)},
        {"EntityType", NcsoapEntityParamGetEntityType(e)},
        {"ownerID", NcsoapEntityParamGetOwnerID(e)},
        {"displayName", NcsoapEntityParamGetDisplayName(e)},
        {"extension", NcsoapEntityParamGetExtension(e)},
        {"emailAddress", NcsoapEntityParamGetEmailAddress(e)},
        {"tenant", NcsoapEntityParamGetTenant(e)},
        {"description", NcsoapEntityParamGetDescription(e)},
        {"Language", NcsoapEntityParamGetLanguage(e)},
        {"MemberStatus", NcsoapEntityParamGetMemberStatus(e)},
        {"MemberMode", NcsoapEntityParamGetMemberMode(e)},
        {"RoomStatus", NcsoapEntityParamGetRoomStatus(e)},
        {"roomURL", NcsoapRoomModeParamGetRoomURL(mode)},
        {"roomPIN", NcsoapRoomModeParamGetRoomPIN(mode)},
        {"webCastURL", NcsoapRoomModeParamGetWebCastURL(mode)},
        {"webCastPIN", NcsoapRoomModeParamGetWebCastPIN(mode)},
        {"moderatorPIN", NcsoapRoomModeParamGetModeratorPIN(mode)},
    };
    const std::map<std::string, std::string> expected = {
        {"entityID", "e7"},          {"participantID", "p7"},
        {"EntityType", "Room"},      {"ownerID", "o7"},
        {"displayName", "Room <7>"}, {"extension", "7007"},
        {"emailAddress", "r7@p"},    {"tenant", "t"},
        {"description", "a&b"},      {"Language", "de"},
        {"MemberStatus", "Online"},  {"MemberMode", "Away"},
        {"RoomStatus", "Occupied"},  {"roomURL", "https://p/r?k=1&x=2"},
        {"roomPIN", "1234"},         {"webCastURL", "https://p/w"},
        {"webCastPIN", "55"},        {"moderatorPIN", "99"},
    };
    EXPECT_EQ(expected, texts);
    const std::vector<int> flags = {
        *NcsoapEntityParamGetCanCallDirect(e),
        *NcsoapEntityParamGetCanJoinMeeting(e),
        *NcsoapEntityParamGetCanRecordMeeting(e),
        *NcsoapEntityParamGetIsInMyContacts(e),
        *NcsoapEntityParamGetCanControl(e),
        *NcsoapEntityParamGetAudio(e),
        *NcsoapEntityParamGetVideo(e),
        *NcsoapEntityParamGetAppshare(e),
        *NcsoapRoomModeParamGetIsLocked(mode),
        *NcsoapRoomModeParamGetHasPIN(mode),
        *NcsoapRoomModeParamGetHasPin(mode),
        *NcsoapRoomModeParamGetHasWebCastPIN(mode),
        *NcsoapRoomModeParamGetHasModeratorPIN(mode),
    };
    EXPECT_EQ((std::vector<int>{0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0}), flags);
    EXPECT_EQ(std::vector<std::string>{"<x:r>p</x:r>"},
              Texts(NcsoapRoomModeParamGetUnparsed(mode)));
    EXPECT_EQ((std::vector<std::string>{"<x:e a=\"1\">q</x:e>", "<x:f></x:f>"}),
              Texts(NcsoapEntityParamGetUnparsed(e)));

    // Written back as typed (the self-closing kept element aside), and read again to the same
    // record.
    std::string typed = kFullEntity;
    typed.replace(typed.find("<x:f/>"), std::string::npos, "<x:f></x:f>");
    const std::string written = Write(NcsoapEntityParamEncode, e, "");
    EXPECT_EQ(typed, written);
    auto* again = Parse<NcsoapEntityParam>(Fixture{"", "Entity", written, true, true});
    ASSERT_NE(nullptr, again);
    EXPECT_TRUE(NcsoapEntityParamEqual(e, again));
    EXPECT_EQ(e->presence_, again->presence_);
    EXPECT_EQ(mode->presence_, NcsoapEntityParamGetRoomMode(again)->presence_);
    NcsoapEntityParamDelete(again);

    // A copy holds its own room mode, kept content included, after the original is gone.
    NcsoapEntityParam copy;
    NcsoapEntityParamConstructCopy(&copy, e);
    NcsoapEntityParamDelete(e);
    ASSERT_NE(nullptr, NcsoapEntityParamGetRoomMode(&copy));
    EXPECT_EQ(std::vector<std::string>{"<x:r>p</x:r>"},
              Texts(NcsoapRoomModeParamGetUnparsed(NcsoapEntityParamGetRoomMode(&copy))));
    EXPECT_EQ(typed, Write(NcsoapEntityParamEncode, &copy, ""));

    // Assign under the four-way rule by the room mode's bit: a source without one takes the
    // target's away.
    NcsoapEntityParam plain;
    NcsoapEntityParamConstructCStr(&plain, "e1", "Member", "Ann", "1001", "", a());
    NcsoapEntityParamAssign(&copy, &plain);
    EXPECT_EQ(nullptr, NcsoapEntityParamGetRoomMode(&copy));
    EXPECT_TRUE(NcsoapEntityParamEqual(&copy, &plain));
    // The setter copies a room mode in, and assigns over one already held.
    NcsoapRoomModeParam room;
    NcsoapRoomModeParamConstruct(&room, 1, a());
    NcsoapRoomModeParamSetRoomPINCStr(&room, "7");
    NcsoapEntityParamSetRoomMode(&plain, &room);
    NcsoapRoomModeParamSetIsLocked(&room, 0);
    NcsoapEntityParamSetRoomMode(&plain, &room);
    NcsoapRoomModeParamDestruct(&room);
    EXPECT_EQ(1u << 12, plain.presence_);
    EXPECT_EQ(std::string(kRequiredEntity) +
                  "<RoomMode><isLocked>false</isLocked><roomPIN>7</roomPIN></RoomMode>",
              Write(NcsoapEntityParamEncode, &plain, ""));
    NcsoapEntityParamDestruct(&plain);
    NcsoapEntityParamDestruct(&copy);
    ExpectAllWellFormed();
}

TEST_F(NcsoapResponsesTest, RoomModeWithoutIsLocked)
{
    // Passed over by a later element: refused, even though the room mode keeps unknown content.
    {
        ErrorLog log;
        std::string error;
        EXPECT_EQ(nullptr, Parse<NcsoapEntityParam>(F("roommode-no-islocked"), &error));
        EXPECT_NE(std::string::npos, log.text.find("Occurrences of isLocked < 1")) << log.text;
    }
    // Missing at the end: not detected, and it reads as false.
    auto* e = Parse<NcsoapEntityParam>(F("roommode-ends-early"));
    ASSERT_NE(nullptr, e);
    const NcsoapRoomModeParam* mode = NcsoapEntityParamGetRoomMode(e);
    ASSERT_NE(nullptr, mode);
    EXPECT_STREQ("u", NcsoapRoomModeParamGetRoomURL(mode));
    EXPECT_EQ(0, *NcsoapRoomModeParamGetIsLocked(mode));
    EXPECT_EQ(nullptr, NcsoapRoomModeParamGetHasPIN(mode));
    NcsoapEntityParamDelete(e);
    NcsoapRoomModeParam fresh;
    NcsoapRoomModeParamConstructDefault(&fresh, a());
    EXPECT_EQ(0, *NcsoapRoomModeParamGetIsLocked(&fresh));
    NcsoapRoomModeParamDestruct(&fresh);
}

TEST_F(NcsoapResponsesTest, EntityListWriter)
{
    RuxVector_NcsoapEntityParam list;
    RuxVectorConstructDefault(&list, a());
    RuxStringClear(&out_);
    EXPECT_TRUE(NcsoapEntityParamEncodeVector(&list, "Entity", nullptr, nullptr, false, &out_));
    EXPECT_EQ("", Str(&out_));
    for (const char* id : {"a", "b", "c"})
    {
        NcsoapEntityParam e;
        NcsoapEntityParamConstructCStr(&e, id, "Room", id, id, "", a());
        ASSERT_TRUE(RuxVectorPushBack(&list, &e));
        NcsoapEntityParamDestruct(&e);
    }
    EXPECT_TRUE(NcsoapEntityParamEncodeVector(&list, "Entity", nullptr, nullptr, false, &out_));
    std::string expected;
    for (const char* id : {"a", "b", "c"})
        expected += std::string("<Entity><entityID>") + id + "</entityID><EntityType>Room" +
                    "</EntityType><displayName>" + id + "</displayName><extension>" + id +
                    "</extension><description></description></Entity>";
    EXPECT_EQ(expected, Str(&out_));
    written_.push_back(Str(&out_));
    RuxVectorDestruct(&list);
    ExpectAllWellFormed();
}

// ---- Faults ----

TEST_F(NcsoapResponsesTest, FaultDetailSelectsItsMember)
{
    auto* fault = Parse<NcsoapFaultResponseParam>(F("fault-wrong-PIN"));
    ASSERT_NE(nullptr, fault);
    EXPECT_STREQ("soap:Server", NcsoapFaultResponseParamGetFaultcode(fault));
    EXPECT_STREQ("Wrong PIN", NcsoapFaultResponseParamGetFaultstring(fault));
    const NcsoapDetailParam* detail = NcsoapFaultResponseParamGetDetail(fault);
    EXPECT_EQ(static_cast<uint32_t>(RUXXSDCHOICENCSOAPDETAILPARAM_wrongPINFault),
              RuxXsdChoiceNcsoapDetailParamGetType(NcsoapDetailParamGetChoice(detail)));
    EXPECT_EQ(nullptr, NcsoapDetailParamGetWrongPinFault(detail));
    ASSERT_NE(nullptr, NcsoapDetailParamGetWrongPINFault(detail));
    EXPECT_STREQ("PIN refused",
                 NcsoapErrorMessageParamGetErrorMessage(NcsoapDetailParamGetWrongPINFault(detail)));
    EXPECT_EQ("<Fault>" + F("fault-wrong-PIN").content + "</Fault>",
              Write(NcsoapFaultResponseParamEncode, fault, "Fault"));
    NcsoapFaultResponseParamDelete(fault);

    fault = Parse<NcsoapFaultResponseParam>(F("fault-general-empty"));
    ASSERT_NE(nullptr, fault);
    detail = NcsoapFaultResponseParamGetDetail(fault);
    EXPECT_EQ(static_cast<uint32_t>(RUXXSDCHOICENCSOAPDETAILPARAM_generalFault),
              RuxXsdChoiceNcsoapDetailParamGetType(NcsoapDetailParamGetChoice(detail)));
    ASSERT_NE(nullptr, NcsoapDetailParamGetGeneralFault(detail));
    EXPECT_EQ(nullptr,
              NcsoapErrorMessageParamGetErrorMessage(NcsoapDetailParamGetGeneralFault(detail)));
    EXPECT_EQ(
        "<Fault><faultcode>soap:Server</faultcode><faultstring>failed</faultstring>"
        "<detail><GeneralFault></GeneralFault></detail></Fault>",
        Write(NcsoapFaultResponseParamEncode, fault, "Fault"));
    NcsoapFaultResponseParamDelete(fault);

    // An empty detail, or none: no member, and the fault string alone tells.
    for (const char* id : {"fault-empty-detail", "fault-no-detail"})
    {
        SCOPED_TRACE(id);
        fault = Parse<NcsoapFaultResponseParam>(F(id));
        ASSERT_NE(nullptr, fault);
        EXPECT_STREQ("s", NcsoapFaultResponseParamGetFaultstring(fault));
        const uint32_t kind = RuxXsdChoiceNcsoapDetailParamGetType(
            NcsoapDetailParamGetChoice(NcsoapFaultResponseParamGetDetail(fault)));
        EXPECT_EQ(0u, kind);
        EXPECT_STREQ("Unknown enum", RuxXsdChoiceNcsoapDetailParamTypeToString(kind));
        NcsoapFaultResponseParamDelete(fault);
    }

    // Built from texts with an empty detail.
    NcsoapDetailParam empty;
    NcsoapDetailParamConstructDefault(&empty, a());
    NcsoapFaultResponseParam built;
    NcsoapFaultResponseParamConstructCStr(&built, "soap:Client", "no <such> PIN", &empty, a());
    NcsoapDetailParamDestruct(&empty);
    EXPECT_EQ(
        "<Fault><faultcode>soap:Client</faultcode><faultstring>no &lt;such> PIN</faultstring>"
        "<detail></detail></Fault>",
        Write(NcsoapFaultResponseParamEncode, &built, "Fault"));
    // The detail setter assigns: a member set afterwards is written inside detail.
    NcsoapErrorMessageParam message;
    NcsoapErrorMessageParamConstruct(&message, a());
    NcsoapErrorMessageParamSetErrorMessageCStr(&message, "full");
    NcsoapDetailParamSetRoomIsFullFault(NcsoapFaultResponseParamGetDetail(&built), &message);
    NcsoapErrorMessageParamDestruct(&message);
    EXPECT_EQ(
        "<faultcode>soap:Client</faultcode><faultstring>no &lt;such> PIN</faultstring>"
        "<detail><RoomIsFullFault><ErrorMessage>full</ErrorMessage></RoomIsFullFault></detail>",
        Write(NcsoapFaultResponseParamEncode, &built, ""));
    NcsoapFaultResponseParam copy;
    NcsoapFaultResponseParamConstructCopy(&copy, &built);
    NcsoapFaultResponseParamDestruct(&built);
    EXPECT_STREQ("full", NcsoapErrorMessageParamGetErrorMessage(NcsoapDetailParamGetRoomIsFullFault(
                             NcsoapFaultResponseParamGetDetail(&copy))));
    NcsoapFaultResponseParamDestruct(&copy);
    ExpectAllWellFormed();
}

TEST_F(NcsoapResponsesTest, ParseFailures)
{
    struct
    {
        const char* fixture;
        const char* error;
        const char* logged;
    } cases[] = {
        {"fault-unknown-detail", "Could not find element OtherFault in schema", ""},
        {"fault-two-members", "Could not find element RoomIsFullFault in schema", ""},
        {"fault-faultactor", "Could not find element faultactor in schema", ""},
        {"fault-string-first", "Could not find element faultstring in schema",
         "Occurrences of faultcode < 1"},
        {"join-extra", "Could not find element extra in schema", ""},
        {"guestjoin-two-extras", "Could not find element more in schema", ""},
        {"roommode-no-islocked", "", "Occurrences of isLocked < 1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fixture);
        ErrorLog log;
        std::string error;
        EXPECT_EQ(nullptr,
                  ParseWith(RootOf(F(c.fixture).root).schema(), Doc(F(c.fixture)), a(), &error));
        if (*c.error)
        {
            EXPECT_EQ(c.error, error);
        }
        EXPECT_NE(std::string::npos, log.text.find(c.logged)) << log.text;
    }
    // Undeclared attributes: none of these types keeps them.
    for (const std::string& doc :
         {Doc("LogInResponse", "<pak z=\"1\">k</pak>"),
          "<t:Fault xmlns:t=\"" + std::string(kTestNs) +
              "\" z=\"1\"><faultcode/><faultstring/><detail/></t:Fault>",
          Doc("Entity", std::string(kRequiredEntity) + "<RoomMode k=\"v\"/>")})
    {
        SCOPED_TRACE(doc);
        ErrorLog log;
        const std::string root = doc.substr(3, doc.find(' ') - 3);
        std::string error;
        EXPECT_EQ(nullptr, ParseWith(RootOf(root).schema(), doc, a(), &error));
        EXPECT_NE(std::string::npos, error.find("NOT FOUND")) << error;
    }
}

// ---- Every fixture ----

TEST_F(NcsoapResponsesTest, FixturesAgreeWithTheSchema)
{
    // The response schema compiles on its own (it has no global element yet).
    std::string printed;
    rux::xmltest::ValidateAgainstSchema("<none/>", NCSOAP_SCHEMA_DIR "/NcsoapResponses.xsd",
                                        &printed);
    EXPECT_EQ(std::string::npos, printed.find("failed to compile")) << printed;
    EXPECT_NE(std::string::npos, printed.find("No matching global declaration")) << printed;

    std::vector<std::string> documents;
    for (const Fixture& f : Fixtures()) documents.push_back(Doc(f));
    const auto verdicts = rux::xmltest::ValidateAllAgainstSchema(
        documents, NCSOAP_SCHEMA_DIR "/testing/NcsoapResponsesTest.xsd");
    for (size_t i = 0; i < documents.size(); ++i)
    {
        SCOPED_TRACE(Fixtures()[i].id);
        EXPECT_EQ(Fixtures()[i].valid, verdicts[i].valid) << documents[i] << "\n"
                                                          << verdicts[i].printed;
        // Whatever the schema says, the binding answers as the fixture expects.
        std::string error;
        void* r = ParseWith(RootOf(Fixtures()[i].root).schema(), documents[i], a(), &error);
        EXPECT_EQ(Fixtures()[i].parses, r != nullptr) << error;
        if (r)
            RootOf(Fixtures()[i].root).destroy(r);
    }
}

TEST_F(NcsoapResponsesTest, FixturesUnderFailingAllocations)
{
    for (const Fixture& f : Fixtures())
    {
        SCOPED_TRACE(f.id);
        const Root& root = RootOf(f.root);
        const std::string doc = Doc(f);
        std::string error;
        const size_t before = allocator_.sizes().size();
        void* whole = ParseWith(root.schema(), doc, a(), &error);
        const size_t attempts = allocator_.sizes().size() - before;
        ASSERT_EQ(f.parses, whole != nullptr) << error;
        int nulls = 0;
        for (size_t k = 1; k <= attempts + 1; ++k)
        {
            allocator_.failOnce(static_cast<long>(k));
            void* r = ParseWith(root.schema(), doc, a(), &error);
            allocator_.failOnce(0);
            if (!r)
            {
                ++nulls;
                continue;
            }
            EXPECT_TRUE(whole && root.equal(r, whole)) << "k " << k;
            root.destroy(r);
        }
        EXPECT_GT(nulls, 0);
        if (whole)
            root.destroy(whole);
        EXPECT_EQ(0u, allocator_.liveBlocks());
    }
}

// Every element and group below a content model, with the callbacks its kind calls for: a
// sequence group has none; a choice group and every single element new, store and delete; a
// list also the item callbacks.
void WalkParticle(const RuxXsdElementDef* e, std::set<uint32_t>* numbers)
{
    SCOPED_TRACE(e->name ? e->name : "");
    EXPECT_TRUE(numbers->insert(e->number).second) << "number " << e->number << " twice";
    EXPECT_EQ(e->raw != 0, std::string(e->name ? e->name : "") == "unparsed");
    const bool callbacks = e->new_ || e->store || e->delete_;
    const bool itemCallbacks = e->newItem || e->addItem || e->deleteItem;
    if (e->kind == RUX_XSD_KIND_SEQUENCE)
    {
        EXPECT_FALSE(callbacks || itemCallbacks);
        bool allOptional = true;
        for (uint32_t i = 0; i < e->childCount; ++i) allOptional &= e->children[i].minOccurs == 0;
        EXPECT_EQ(allOptional ? 0u : 1u, e->minOccurs);
    }
    else
    {
        EXPECT_TRUE(e->new_ && e->store && e->delete_);
        EXPECT_EQ(e->maxOccurs > 1, e->newItem && e->addItem && e->deleteItem);
    }
    for (uint32_t i = 0; i < e->childCount; ++i) WalkParticle(&e->children[i], numbers);
}

TEST_F(NcsoapResponsesTest, DescriptorTable)
{
    const std::pair<const RuxXsdTypeDef*, const char*> types[] = {
#define TYPE(T) {&T##_XsdType, #T}
        TYPE(NcsoapRoomModeParam),
        TYPE(NcsoapEntityParam),
        TYPE(NcsoapBrowserAccessKeyResponseParam),
        TYPE(NcsoapJoinConferenceResponseParam),
        TYPE(NcsoapJoinIPCConferenceResponseParam),
        TYPE(NcsoapStartMyConferenceResponseParam),
        TYPE(NcsoapLinkEndpointGuesResponseParam),
        TYPE(NcsoapJoinConferenceGuestResponseParam),
        TYPE(NcsoapLogInResponseParam),
        TYPE(NcsoapLogInGuestResponseParam),
        TYPE(NcsoapLinkEndpointResponseParam),
        TYPE(NcsoapErrorMessageParam),
        TYPE(NcsoapDetailParam),
        TYPE(NcsoapFaultResponseParam),
#undef TYPE
    };
    std::set<uint32_t> numbers;
    for (const auto& [type, name] : types)
    {
        SCOPED_TRACE(name);
        EXPECT_STREQ(name, type->name);
        const RuxXsdElementDef* content = RuxXsdTypeGetContent(type);
        ASSERT_NE(nullptr, content);
        WalkParticle(content, &numbers);
        // None of these types keeps undeclared attributes.
        EXPECT_EQ(0u, type->attributeCount);
    }
    // The detail's content is the choice of its eleven kinds, in table order.
    const RuxXsdElementDef* detail = RuxXsdTypeGetContent(&NcsoapDetailParam_XsdType);
    ASSERT_EQ(11u, detail->childCount);
    EXPECT_STREQ("WrongPinFault", detail->children[3].name);
    EXPECT_STREQ("WrongPINFault", detail->children[4].name);
    EXPECT_GE(numbers.size(), 80u);
}

TEST_F(NcsoapResponsesTest, GettersTakeANullRecord)
{
#define NULL_TEXT(G)                      \
    EXPECT_EQ(nullptr, G(nullptr)) << #G; \
    EXPECT_EQ(nullptr, G##String(nullptr)) << #G
#define NULL_VALUE(G) EXPECT_EQ(nullptr, G(nullptr)) << #G
    NULL_TEXT(NcsoapRoomModeParamGetRoomURL);
    NULL_VALUE(NcsoapRoomModeParamGetIsLocked);
    NULL_VALUE(NcsoapRoomModeParamGetHasPIN);
    NULL_VALUE(NcsoapRoomModeParamGetHasPin);
    NULL_TEXT(NcsoapRoomModeParamGetRoomPIN);
    NULL_TEXT(NcsoapRoomModeParamGetWebCastURL);
    NULL_VALUE(NcsoapRoomModeParamGetHasWebCastPIN);
    NULL_TEXT(NcsoapRoomModeParamGetWebCastPIN);
    NULL_VALUE(NcsoapRoomModeParamGetHasModeratorPIN);
    NULL_TEXT(NcsoapRoomModeParamGetModeratorPIN);
    NULL_VALUE(NcsoapRoomModeParamGetUnparsed);
    NULL_TEXT(NcsoapEntityParamGetEntityID);
    NULL_TEXT(NcsoapEntityParamGetParticipantID);
    NULL_TEXT(NcsoapEntityParamGetEntityType);
    NULL_TEXT(NcsoapEntityParamGetOwnerID);
    NULL_TEXT(NcsoapEntityParamGetDisplayName);
    NULL_TEXT(NcsoapEntityParamGetExtension);
    NULL_TEXT(NcsoapEntityParamGetEmailAddress);
    NULL_TEXT(NcsoapEntityParamGetTenant);
    NULL_TEXT(NcsoapEntityParamGetDescription);
    NULL_TEXT(NcsoapEntityParamGetLanguage);
    NULL_TEXT(NcsoapEntityParamGetMemberStatus);
    NULL_TEXT(NcsoapEntityParamGetMemberMode);
    NULL_VALUE(NcsoapEntityParamGetCanCallDirect);
    NULL_VALUE(NcsoapEntityParamGetCanJoinMeeting);
    NULL_VALUE(NcsoapEntityParamGetCanRecordMeeting);
    NULL_VALUE(NcsoapEntityParamGetIsInMyContacts);
    NULL_TEXT(NcsoapEntityParamGetRoomStatus);
    NULL_VALUE(NcsoapEntityParamGetRoomMode);
    NULL_VALUE(NcsoapEntityParamGetCanControl);
    NULL_VALUE(NcsoapEntityParamGetAudio);
    NULL_VALUE(NcsoapEntityParamGetVideo);
    NULL_VALUE(NcsoapEntityParamGetAppshare);
    NULL_VALUE(NcsoapEntityParamGetUnparsed);
    NULL_TEXT(NcsoapBrowserAccessKeyResponseParamGetBrowserAccessKey);
    NULL_TEXT(NcsoapJoinConferenceResponseParamGetOK);
    NULL_TEXT(NcsoapJoinIPCConferenceResponseParamGetOK);
    NULL_TEXT(NcsoapStartMyConferenceResponseParamGetStatus);
    NULL_TEXT(NcsoapLinkEndpointGuesResponseParamGetOK);
    NULL_TEXT(NcsoapLinkEndpointGuesResponseParamGetUnparsed);
    NULL_TEXT(NcsoapJoinConferenceGuestResponseParamGetOK);
    NULL_TEXT(NcsoapJoinConferenceGuestResponseParamGetUnparsed);
    NULL_TEXT(NcsoapLogInResponseParamGetPak);
    NULL_TEXT(NcsoapLogInResponseParamGetNmaddress);
    NULL_TEXT(NcsoapLogInResponseParamGetProxyaddress);
    NULL_TEXT(NcsoapLogInResponseParamGetLoctag);
    NULL_TEXT(NcsoapLogInResponseParamGetReverseProxy);
    NULL_TEXT(NcsoapLogInResponseParamGetClientIPAddress);
    NULL_TEXT(NcsoapLogInResponseParamGetPak2);
    NULL_VALUE(NcsoapLogInResponseParamGetUnparsed);
    NULL_VALUE(NcsoapLogInGuestResponseParamGetGuestID);
    NULL_VALUE(NcsoapLogInGuestResponseParamGetIsLocked);
    NULL_VALUE(NcsoapLogInGuestResponseParamGetHasPin);
    NULL_TEXT(NcsoapLogInGuestResponseParamGetNmaddress);
    NULL_TEXT(NcsoapLogInGuestResponseParamGetProxyaddress);
    NULL_TEXT(NcsoapLogInGuestResponseParamGetLoctag);
    NULL_TEXT(NcsoapLogInGuestResponseParamGetUn);
    NULL_TEXT(NcsoapLogInGuestResponseParamGetPak);
    NULL_TEXT(NcsoapLogInGuestResponseParamGetPortal);
    NULL_TEXT(NcsoapLogInGuestResponseParamGetPortalVersion);
    NULL_TEXT(NcsoapLogInGuestResponseParamGetReverseProxy);
    NULL_TEXT(NcsoapLogInGuestResponseParamGetClientIPAddress);
    NULL_TEXT(NcsoapLogInGuestResponseParamGetPak2);
    NULL_VALUE(NcsoapLogInGuestResponseParamGetUnparsed);
    NULL_VALUE(NcsoapLinkEndpointResponseParamGetEntity);
    NULL_VALUE(NcsoapLinkEndpointResponseParamGetUnparsed);
    NULL_TEXT(NcsoapErrorMessageParamGetErrorMessage);
    NULL_VALUE(RuxXsdChoiceNcsoapDetailParamGetInvalidArgumentFault);
    NULL_VALUE(RuxXsdChoiceNcsoapDetailParamGetGeneralFault);
    NULL_VALUE(RuxXsdChoiceNcsoapDetailParamGetConferenceLockedFault);
    NULL_VALUE(RuxXsdChoiceNcsoapDetailParamGetWrongPinFault);
    NULL_VALUE(RuxXsdChoiceNcsoapDetailParamGetWrongPINFault);
    NULL_VALUE(RuxXsdChoiceNcsoapDetailParamGetResourceNotAvailableFault);
    NULL_VALUE(RuxXsdChoiceNcsoapDetailParamGetAccessRestrictedFault);
    NULL_VALUE(RuxXsdChoiceNcsoapDetailParamGetEndpointNotBoundFault);
    NULL_VALUE(RuxXsdChoiceNcsoapDetailParamGetRoomIsFullFault);
    NULL_VALUE(RuxXsdChoiceNcsoapDetailParamGetControlMeetingFault);
    NULL_VALUE(RuxXsdChoiceNcsoapDetailParamGetPrefixNotConfiguredFault);
    NULL_VALUE(NcsoapDetailParamGetChoice);
    NULL_VALUE(NcsoapDetailParamGetInvalidArgumentFault);
    NULL_VALUE(NcsoapDetailParamGetGeneralFault);
    NULL_VALUE(NcsoapDetailParamGetConferenceLockedFault);
    NULL_VALUE(NcsoapDetailParamGetWrongPinFault);
    NULL_VALUE(NcsoapDetailParamGetWrongPINFault);
    NULL_VALUE(NcsoapDetailParamGetResourceNotAvailableFault);
    NULL_VALUE(NcsoapDetailParamGetAccessRestrictedFault);
    NULL_VALUE(NcsoapDetailParamGetEndpointNotBoundFault);
    NULL_VALUE(NcsoapDetailParamGetRoomIsFullFault);
    NULL_VALUE(NcsoapDetailParamGetControlMeetingFault);
    NULL_VALUE(NcsoapDetailParamGetPrefixNotConfiguredFault);
    NULL_TEXT(NcsoapFaultResponseParamGetFaultcode);
    NULL_TEXT(NcsoapFaultResponseParamGetFaultstring);
    NULL_VALUE(NcsoapFaultResponseParamGetDetail);
    EXPECT_EQ(0u, RuxXsdChoiceNcsoapDetailParamGetType(nullptr));
#undef NULL_TEXT
#undef NULL_VALUE
}
}  // namespace
