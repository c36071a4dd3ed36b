// The generated request-side records of the portal schema: their writers byte for byte (checked
// well-formed by xmllint), record operations, enumerations, parsing through a test vocabulary
// whose global elements are request types, and the descriptor table.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "Ncsoap.h"
#include "NcsoapRequestsTest.h"
#include "RuxLog.h"
#include "RuxStringVector.h"
#include "RuxTestAllocator.h"
#include "RuxXmlTestSupport.h"
#include "RuxXsdParser.h"

namespace
{
using rux::xmltest::Str;

const char kNs[] = "http://portal.nabro.example/Ncsoap.xsd";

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

// xmllint's verdict on well-formedness alone.
bool WellFormed(const std::string& xml, std::string* printed)
{
    const std::string path =
        ::testing::TempDir() + "ncsoap_" + std::to_string(getpid()) + "_wf.xml";
    std::ofstream(path) << xml;
    const int status = rux::xmltest::RunCapturing("xmllint --noout " + path, printed);
    std::remove(path.c_str());
    return status == 0;
}

class NcsoapRequestsTest : public ::testing::Test
{
protected:
    NcsoapRequestsTest() { RuxStringConstructDefault(&out_, a()); }
    ~NcsoapRequestsTest() override
    {
        RuxStringDestruct(&out_);
        EXPECT_EQ(0u, allocator_.liveBlocks());
        EXPECT_EQ(0u, allocator_.badFrees());
    }
    RuxAllocator* a() { return allocator_.get(); }

    // Encodes with the writer given and keeps the text for the well-formedness check.
    template <typename Record, typename Writer>
    std::string Write(Writer writer, const Record* record, const char* name,
                      const char* prefix = nullptr, const char* ns = nullptr, bool ok = true)
    {
        RuxStringClear(&out_);
        EXPECT_EQ(ok, writer(record, name, prefix, ns, false, &out_));
        written_.push_back({Str(&out_), prefix && *prefix && !(ns && *ns) ? prefix : ""});
        return Str(&out_);
    }
    void ExpectAllWellFormed()
    {
        for (const auto& [text, barePrefix] : written_)
        {
            if (text.empty())
                continue;
            // Inside one element (a text written without a name is content only), which
            // declares a bare prefix.
            const std::string doc =
                "<Envelope" +
                (barePrefix.empty() ? std::string() : " xmlns:" + barePrefix + "=\"urn:e\"") + ">" +
                text + "</Envelope>";
            std::string printed;
            EXPECT_TRUE(WellFormed(doc, &printed)) << doc << "\n" << printed;
        }
    }

    RuxTestAllocator allocator_;
    RuxString out_;
    std::vector<std::pair<std::string, std::string>> written_;
};

struct RuxStr
{
    RuxStr(const char* text, RuxAllocator* allocator)
    {
        RuxStringConstructCStr(&s, text, allocator);
    }
    ~RuxStr() { RuxStringDestruct(&s); }
    RuxString s;
};

TEST_F(NcsoapRequestsTest, EncodeByteForByte)
{
    // Join: the extension alternative, then the present optional members.
    NcsoapJoinConferenceRequestParam join;
    RuxXsdChoiceNcsoapJoinConferenceRequestParam choice;
    RuxXsdChoiceNcsoapJoinConferenceRequestParamConstructExtensionCStr(&choice, "77", a());
    NcsoapJoinConferenceRequestParamConstruct(&join, &choice, a());
    RuxXsdChoiceNcsoapJoinConferenceRequestParamDestruct(&choice);
    ASSERT_NE(nullptr, NcsoapJoinConferenceRequestParamSetReferenceNumberCStr(&join, "R1"));
    const std::string content = "<extension>77</extension><referenceNumber>R1</referenceNumber>";
    EXPECT_EQ("<JoinConferenceRequest>" + content + "</JoinConferenceRequest>",
              Write(NcsoapJoinConferenceRequestParamEncode, &join, "JoinConferenceRequest"));
    EXPECT_EQ(
        std::string("<user:JoinConferenceRequest xmlns:user=\"") + kNs + "\">" + content +
            "</user:JoinConferenceRequest>",
        Write(NcsoapJoinConferenceRequestParamEncode, &join, "JoinConferenceRequest", "user", kNs));
    EXPECT_EQ(
        "<soapenv:JoinConferenceRequest>" + content + "</soapenv:JoinConferenceRequest>",
        Write(NcsoapJoinConferenceRequestParamEncode, &join, "JoinConferenceRequest", "soapenv"));
    // A present empty PIN is written; the escapes are & < and the double quote only.
    NcsoapJoinConferenceRequestParamSetPINCStr(&join, "");
    NcsoapJoinConferenceRequestParamSetReferenceNumberCStr(&join, "a&b<c\"d>e");
    EXPECT_EQ(
        "<J><extension>77</extension><PIN></PIN>"
        "<referenceNumber>a&amp;b&lt;c&quot;d>e</referenceNumber></J>",
        Write(NcsoapJoinConferenceRequestParamEncode, &join, "J"));
    NcsoapJoinConferenceRequestParamDestruct(&join);

    NcsoapLinkEndpointRequestParam link;
    NcsoapLinkEndpointRequestParamConstructCStr(&link, "e1", a());
    NcsoapLinkEndpointRequestParamSetClientType(&link, NCSOAPCLIENTTYPEENUM_U);
    NcsoapLinkEndpointRequestParamSetPak2(&link, 1);
    EXPECT_EQ(
        "<LinkEndpointRequest><EID>e1</EID><clientType>U</clientType><pak2>true</pak2>"
        "</LinkEndpointRequest>",
        Write(NcsoapLinkEndpointRequestParamEncode, &link, "LinkEndpointRequest"));
    NcsoapLinkEndpointRequestParamDestruct(&link);

    NcsoapLogInRequestParam login;
    NcsoapLogInRequestParamConstruct(&login, a());
    NcsoapLogInRequestParamSetClientType(&login, NCSOAPCLIENTTYPEENUM_U);
    EXPECT_EQ("<LogInRequest><ClientType>U</ClientType></LogInRequest>",
              Write(NcsoapLogInRequestParamEncode, &login, "LogInRequest"));
    NcsoapLogInRequestParamDestruct(&login);

    NcsoapFilterParam filter;
    NcsoapFilterParamConstruct(&filter, a());
    EXPECT_EQ("<Filter></Filter>", Write(NcsoapFilterParamEncode, &filter, "Filter"));
    NcsoapFilterParamSetLimit(&filter, 20);
    NcsoapFilterParamSetDir(&filter, NCSOAPSORTDIRENUM_ASC);
    NcsoapFilterParamSetQueryCStr(&filter, "ab");
    EXPECT_EQ("<Filter><limit>20</limit><dir>ASC</dir><query>ab</query></Filter>",
              Write(NcsoapFilterParamEncode, &filter, "Filter"));
    NcsoapFilterParamSetStart(&filter, -1);
    EXPECT_EQ("<Filter><start>-1</start><limit>20</limit><dir>ASC</dir><query>ab</query></Filter>",
              Write(NcsoapFilterParamEncode, &filter, "Filter"));
    // A value outside the list: an empty element, and the writer still succeeds.
    NcsoapFilterParamSetDir(&filter, static_cast<NcsoapSortDirEnum>(7));
    EXPECT_EQ("<Filter><start>-1</start><limit>20</limit><dir></dir><query>ab</query></Filter>",
              Write(NcsoapFilterParamEncode, &filter, "Filter"));
    NcsoapFilterParamDestruct(&filter);

    NcsoapLogInGuestRequestParam guest;
    NcsoapLogInGuestRequestParamConstruct(&guest, a());
    EXPECT_EQ("<LogInGuestRequest></LogInGuestRequest>",
              Write(NcsoapLogInGuestRequestParamEncode, &guest, "LogInGuestRequest"));
    EXPECT_EQ("", Write(NcsoapLogInGuestRequestParamEncode, &guest, ""));
    NcsoapLogInGuestRequestParamDestruct(&guest);

    NcsoapDirectCallRequestParam call;
    NcsoapDirectCallRequestParamConstructDefault(&call, a());
    EXPECT_EQ("<DirectCallRequest></DirectCallRequest>",
              Write(NcsoapDirectCallRequestParamEncode, &call, "DirectCallRequest"));
    RuxXsdChoiceNcsoapDirectCallRequestParamSetInviteCStr(&call.choice, "x&y");
    EXPECT_EQ("<DirectCallRequest><invite>x&amp;y</invite></DirectCallRequest>",
              Write(NcsoapDirectCallRequestParamEncode, &call, "DirectCallRequest"));
    NcsoapDirectCallRequestParamDestruct(&call);

    // Kept texts come after every member, byte for byte, even while their bit is clear; the kept
    // attributes stand after the name and any declaration.
    NcsoapSearchByEntityIDRequestParam search;
    NcsoapSearchByEntityIDRequestParamConstructCStr(&search, "id", a());
    ASSERT_TRUE(RuxStringVectorAddCStr(&search.unparsed, "<x a=\"1\">p&amp;q</x>", false));
    ASSERT_TRUE(RuxStringVectorAddCStr(&search.unparsed, "<y></y>", false));
    EXPECT_EQ("<S><entityID>id</entityID><x a=\"1\">p&amp;q</x><y></y></S>",
              Write(NcsoapSearchByEntityIDRequestParamEncode, &search, "S"));
    NcsoapFilterParam empty;
    NcsoapFilterParamConstructDefault(&empty, a());
    NcsoapSearchByEntityIDRequestParamSetFilter(&search, &empty);
    NcsoapFilterParamDestruct(&empty);
    NcsoapSearchByEntityIDRequestParamSetUnparsedAttrCStr(&search, "k\"v");
    EXPECT_EQ(std::string("<u:S xmlns:u=\"") + kNs +
                  "\" unparsedAttr=\"k&quot;v\"><entityID>id</entityID><Filter></Filter>"
                  "<x a=\"1\">p&amp;q</x><y></y></u:S>",
              Write(NcsoapSearchByEntityIDRequestParamEncode, &search, "S", "u", kNs));
    // Without a name the members are written bare, and the kept attributes are not.
    EXPECT_EQ("<entityID>id</entityID><Filter></Filter><x a=\"1\">p&amp;q</x><y></y>",
              Write(NcsoapSearchByEntityIDRequestParamEncode, &search, ""));
    NcsoapSearchByEntityIDRequestParamDestruct(&search);
    ExpectAllWellFormed();
}

TEST_F(NcsoapRequestsTest, AssignOverThePresenceCases)
{
    // (target has PIN, source has PIN): the target ends as the source.
    const bool cases[][2] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "target " << c[0] << " source " << c[1]);
        RuxXsdChoiceNcsoapJoinConferenceRequestParam choice;
        RuxXsdChoiceNcsoapJoinConferenceRequestParamConstructConferenceIDCStr(&choice, "c", a());
        NcsoapJoinConferenceRequestParam target, source;
        NcsoapJoinConferenceRequestParamConstruct(&target, &choice, a());
        NcsoapJoinConferenceRequestParamConstruct(&source, &choice, a());
        RuxXsdChoiceNcsoapJoinConferenceRequestParamDestruct(&choice);
        if (c[0])
            NcsoapJoinConferenceRequestParamSetPINCStr(&target, "old");
        if (c[1])
            NcsoapJoinConferenceRequestParamSetPINCStr(&source, "new");
        ASSERT_EQ(&target, NcsoapJoinConferenceRequestParamAssign(&target, &source));
        if (c[1])
            EXPECT_STREQ("new", NcsoapJoinConferenceRequestParamGetPIN(&target));
        else
            EXPECT_EQ(nullptr, NcsoapJoinConferenceRequestParamGetPIN(&target));
        EXPECT_EQ(source.presence_, target.presence_);
        EXPECT_TRUE(NcsoapJoinConferenceRequestParamEqual(&target, &source));
        NcsoapJoinConferenceRequestParamDestruct(&target);
        NcsoapJoinConferenceRequestParamDestruct(&source);
    }
}

TEST_F(NcsoapRequestsTest, RecordOperations)
{
    // A filter holding only query assigned onto one holding only sortBy.
    NcsoapFilterParam target, source;
    NcsoapFilterParamConstruct(&target, a());
    NcsoapFilterParamConstruct(&source, a());
    NcsoapFilterParamSetSortByCStr(&target, "name");
    NcsoapFilterParamSetQueryCStr(&source, "q");
    NcsoapFilterParamAssign(&target, &source);
    EXPECT_EQ(nullptr, NcsoapFilterParamGetSortBy(&target));
    EXPECT_STREQ("q", NcsoapFilterParamGetQuery(&target));
    RuxStringClear(&out_);
    NcsoapFilterParamEncode(&target, "Filter", nullptr, nullptr, false, &out_);
    EXPECT_EQ("<Filter><query>q</query></Filter>", Str(&out_));
    NcsoapFilterParamDestruct(&target);
    NcsoapFilterParamDestruct(&source);

    // AssignElements keeps the target's kept attributes; Assign takes the source's.
    NcsoapAddToMyContactsRequestParam add, from;
    NcsoapAddToMyContactsRequestParamConstructCStr(&add, "a", a());
    NcsoapAddToMyContactsRequestParamConstructCStr(&from, "b", a());
    NcsoapAddToMyContactsRequestParamSetUnparsedAttrCStr(&add, "kept");
    ASSERT_NE(nullptr, NcsoapAddToMyContactsRequestParamAssignElements(&add, &from));
    EXPECT_STREQ("b", NcsoapAddToMyContactsRequestParamGetEntityID(&add));
    EXPECT_STREQ("kept", NcsoapAddToMyContactsRequestParamGetUnparsedAttr(&add));
    ASSERT_NE(nullptr, NcsoapAddToMyContactsRequestParamAssign(&add, &from));
    EXPECT_EQ(nullptr, NcsoapAddToMyContactsRequestParamGetUnparsedAttr(&add));
    NcsoapAddToMyContactsRequestParamDestruct(&add);
    NcsoapAddToMyContactsRequestParamDestruct(&from);

    // The choice holds one alternative at a time.
    NcsoapJoinConferenceRequestParam join;
    NcsoapJoinConferenceRequestParamConstructDefault(&join, a());
    RuxXsdChoiceNcsoapJoinConferenceRequestParam* choice =
        NcsoapJoinConferenceRequestParamGetChoice(&join);
    EXPECT_EQ(0u, RuxXsdChoiceNcsoapJoinConferenceRequestParamGetType(choice));
    RuxXsdChoiceNcsoapJoinConferenceRequestParamSetConferenceIDCStr(choice, "c1");
    EXPECT_EQ(static_cast<uint32_t>(RUXXSDCHOICENCSOAPJOINCONFERENCEREQUESTPARAM_conferenceID),
              RuxXsdChoiceNcsoapJoinConferenceRequestParamGetType(choice));
    RuxXsdChoiceNcsoapJoinConferenceRequestParamSetExtensionCStr(choice, "77");
    EXPECT_EQ(nullptr, RuxXsdChoiceNcsoapJoinConferenceRequestParamGetConferenceID(choice));
    EXPECT_STREQ("77", RuxXsdChoiceNcsoapJoinConferenceRequestParamGetExtension(choice));
    EXPECT_EQ("77", Str(RuxXsdChoiceNcsoapJoinConferenceRequestParamGetExtensionString(choice)));
    EXPECT_EQ(2u, RuxXsdChoiceNcsoapJoinConferenceRequestParamGetType(choice));
    EXPECT_STREQ("RUXXSDCHOICENCSOAPJOINCONFERENCEREQUESTPARAM_extension",
                 RuxXsdChoiceNcsoapJoinConferenceRequestParamTypeToCStr(2));
    EXPECT_STREQ("Unknown enum", RuxXsdChoiceNcsoapJoinConferenceRequestParamTypeToCStr(0));
    EXPECT_STREQ("Unknown enum", RuxXsdChoiceNcsoapJoinConferenceRequestParamTypeToCStr(3));
    NcsoapJoinConferenceRequestParamDestruct(&join);

    // Construct and ConstructCStr take the required members.
    NcsoapBrowserAccessKeyRequestParam key;
    NcsoapBrowserAccessKeyRequestParamConstructCStr(&key, "user", "sak", a());
    EXPECT_STREQ("user", NcsoapBrowserAccessKeyRequestParamGetUserName(&key));
    EXPECT_STREQ("sak", NcsoapBrowserAccessKeyRequestParamGetSAK(&key));
    NcsoapBrowserAccessKeyRequestParamDestruct(&key);
    NcsoapJoinIPCConferenceRequestParam ipc;
    NcsoapJoinIPCConferenceRequestParamConstructCStr(&ipc, "lp", "dom", a());
    EXPECT_STREQ("dom", NcsoapJoinIPCConferenceRequestParamGetDomain(&ipc));
    NcsoapJoinIPCConferenceRequestParamDestruct(&ipc);
    NcsoapClientVersionRequestParam version;
    NcsoapClientVersionRequestParamConstruct(&version, NCSOAPCLIENTTYPEENUM_U, a());
    EXPECT_EQ(NCSOAPCLIENTTYPEENUM_U, *NcsoapClientVersionRequestParamGetClientType(&version));
    EXPECT_EQ(nullptr, NcsoapClientVersionRequestParamGetClientType(nullptr));
    NcsoapClientVersionRequestParamDestruct(&version);
    NcsoapSearchRequestParam searchRequest;
    NcsoapFilterParam filter;
    NcsoapFilterParamConstruct(&filter, a());
    NcsoapFilterParamSetLimit(&filter, 5);
    NcsoapSearchRequestParamConstruct(&searchRequest, &filter, a());
    EXPECT_EQ(5, *NcsoapFilterParamGetLimit(NcsoapSearchRequestParamGetFilter(&searchRequest)));
    NcsoapFilterParamDestruct(&filter);
    NcsoapSearchRequestParamDestruct(&searchRequest);

    // Getters of a null record answer null.
    EXPECT_EQ(nullptr, NcsoapJoinConferenceRequestParamGetPIN(nullptr));
    EXPECT_EQ(nullptr, NcsoapJoinConferenceRequestParamGetPINString(nullptr));
    EXPECT_EQ(nullptr, NcsoapLinkEndpointRequestParamGetPak2(nullptr));
    EXPECT_EQ(nullptr, NcsoapFilterParamGetEntityType(nullptr));
    EXPECT_EQ(nullptr, NcsoapSearchByEntityIDRequestParamGetUnparsed(nullptr));
}

// Construct takes the required members between the record and the allocator; ConstructCStr
// exists where one of them is a string.
#define NCSOAP_CONSTRUCT(F, R, ...) \
    static_assert(                  \
        std::is_same_v<decltype(&F), R* (*)(R*, __VA_ARGS__ __VA_OPT__(, ) RuxAllocator*)>)
NCSOAP_CONSTRUCT(NcsoapClientVersionRequestParamConstruct, NcsoapClientVersionRequestParam,
                 NcsoapClientTypeEnum);
NCSOAP_CONSTRUCT(NcsoapBrowserAccessKeyRequestParamConstruct, NcsoapBrowserAccessKeyRequestParam,
                 const RuxString*, const RuxString*);
NCSOAP_CONSTRUCT(NcsoapBrowserAccessKeyRequestParamConstructCStr,
                 NcsoapBrowserAccessKeyRequestParam, const char*, const char*);
NCSOAP_CONSTRUCT(NcsoapJoinConferenceRequestParamConstruct, NcsoapJoinConferenceRequestParam,
                 const RuxXsdChoiceNcsoapJoinConferenceRequestParam*);
NCSOAP_CONSTRUCT(NcsoapJoinIPCConferenceRequestParamConstruct, NcsoapJoinIPCConferenceRequestParam,
                 const RuxString*, const RuxString*);
NCSOAP_CONSTRUCT(NcsoapJoinIPCConferenceRequestParamConstructCStr,
                 NcsoapJoinIPCConferenceRequestParam, const char*, const char*);
NCSOAP_CONSTRUCT(NcsoapLinkEndpointRequestParamConstruct, NcsoapLinkEndpointRequestParam,
                 const RuxString*);
NCSOAP_CONSTRUCT(NcsoapLinkEndpointRequestParamConstructCStr, NcsoapLinkEndpointRequestParam,
                 const char*);
NCSOAP_CONSTRUCT(NcsoapSearchRequestParamConstruct, NcsoapSearchRequestParam,
                 const NcsoapFilterParam*);
NCSOAP_CONSTRUCT(NcsoapSearchMyContactsRequestParamConstruct, NcsoapSearchMyContactsRequestParam,
                 const NcsoapFilterParam*);
NCSOAP_CONSTRUCT(NcsoapDirectCallRequestParamConstruct, NcsoapDirectCallRequestParam,
                 const RuxXsdChoiceNcsoapDirectCallRequestParam*);
NCSOAP_CONSTRUCT(NcsoapAddToMyContactsRequestParamConstruct, NcsoapAddToMyContactsRequestParam,
                 const RuxString*);
NCSOAP_CONSTRUCT(NcsoapAddToMyContactsRequestParamConstructCStr, NcsoapAddToMyContactsRequestParam,
                 const char*);
NCSOAP_CONSTRUCT(NcsoapRemoveFromMyContactsRequestParamConstructCStr,
                 NcsoapRemoveFromMyContactsRequestParam, const char*);
NCSOAP_CONSTRUCT(NcsoapSearchByEntityIDRequestParamConstructCStr,
                 NcsoapSearchByEntityIDRequestParam, const char*);
NCSOAP_CONSTRUCT(NcsoapGetEntityByEntityIDRequestParamConstructCStr,
                 NcsoapGetEntityByEntityIDRequestParam, const char*);
NCSOAP_CONSTRUCT(NcsoapFilterParamConstruct, NcsoapFilterParam);
NCSOAP_CONSTRUCT(NcsoapStartMyConferenceRequestParamConstruct, NcsoapStartMyConferenceRequestParam);
NCSOAP_CONSTRUCT(NcsoapLogInRequestParamConstruct, NcsoapLogInRequestParam);
NCSOAP_CONSTRUCT(NcsoapLogInGuestRequestParamConstruct, NcsoapLogInGuestRequestParam);
NCSOAP_CONSTRUCT(NcsoapLinkEndpointGuestRequestParamConstruct, NcsoapLinkEndpointGuestRequestParam);
NCSOAP_CONSTRUCT(NcsoapJoinConferenceGuestRequestParamConstruct,
                 NcsoapJoinConferenceGuestRequestParam);
NCSOAP_CONSTRUCT(NcsoapMyAccountRequestParamConstruct, NcsoapMyAccountRequestParam);
#undef NCSOAP_CONSTRUCT

// A type without required members: Construct equals ConstructDefault, every member absent.
template <typename R>
void ExpectConstructIsDefault(R* (*construct)(R*, RuxAllocator*),
                              R* (*constructDefault)(R*, RuxAllocator*),
                              bool (*equal)(const R*, const R*), void (*destruct)(R*),
                              RuxAllocator* allocator)
{
    R a, b;
    ASSERT_EQ(&a, construct(&a, allocator));
    ASSERT_EQ(&b, constructDefault(&b, allocator));
    EXPECT_TRUE(equal(&a, &b));
    destruct(&a);
    destruct(&b);
}

TEST_F(NcsoapRequestsTest, ConstructWithoutRequiredMembersIsTheDefault)
{
#define NCSOAP_DEFAULT(R) \
    ExpectConstructIsDefault<R>(R##Construct, R##ConstructDefault, R##Equal, R##Destruct, a())
    NCSOAP_DEFAULT(NcsoapFilterParam);
    NCSOAP_DEFAULT(NcsoapStartMyConferenceRequestParam);
    NCSOAP_DEFAULT(NcsoapLogInRequestParam);
    NCSOAP_DEFAULT(NcsoapLogInGuestRequestParam);
    NCSOAP_DEFAULT(NcsoapLinkEndpointGuestRequestParam);
    NCSOAP_DEFAULT(NcsoapJoinConferenceGuestRequestParam);
    NCSOAP_DEFAULT(NcsoapMyAccountRequestParam);
#undef NCSOAP_DEFAULT
    NcsoapFilterParam filter;
    NcsoapFilterParamConstruct(&filter, a());
    EXPECT_EQ(0u, filter.presence_);
    EXPECT_EQ(nullptr, NcsoapFilterParamGetStart(&filter));
    EXPECT_EQ(nullptr, NcsoapFilterParamGetQuery(&filter));
    NcsoapFilterParamDestruct(&filter);
}

TEST_F(NcsoapRequestsTest, Enumerations)
{
    const char letters[] = "MIVWATUXRSL";
    for (uint32_t i = 0; i < 11; ++i)
    {
        const char text[2] = {letters[i], 0};
        SCOPED_TRACE(text);
        RuxStr t(text, a());
        NcsoapClientTypeEnum value;
        NcsoapClientTypeEnumConstructDefault(&value);
        NcsoapClientTypeEnumConvXml2C(&value, &t.s);
        EXPECT_EQ(i, static_cast<uint32_t>(value));
        EXPECT_STREQ(text, NcsoapClientTypeEnumToCStr(value));
        RuxStringClear(&out_);
        ASSERT_NE(nullptr, NcsoapClientTypeEnumAppendToString(value, &out_));
        EXPECT_EQ(text, Str(&out_));
    }
    NcsoapClientTypeEnum client = NCSOAPCLIENTTYPEENUM_M;
    RuxStr lower("u", a()), upper("U", a());
    NcsoapClientTypeEnumConvXml2C(&client, &lower.s);
    EXPECT_EQ(NCSOAPCLIENTTYPEENUM_M, client);
    NcsoapClientTypeEnumConvXml2C(&client, &upper.s);
    EXPECT_EQ(6u, static_cast<uint32_t>(client));
    EXPECT_STREQ("ERROR!", NcsoapClientTypeEnumToCStr(static_cast<NcsoapClientTypeEnum>(11)));

    struct
    {
        const char* text;
        uint32_t from, to;
    } dirs[] = {{"DESC", 1, 0}, {"ASC", 0, 1}, {"Asc", 0, 0}, {" ASC", 0, 0}, {"", 1, 1}};
    for (const auto& d : dirs)
    {
        SCOPED_TRACE(d.text);
        RuxStr t(d.text, a());
        NcsoapSortDirEnum value = static_cast<NcsoapSortDirEnum>(d.from);
        NcsoapSortDirEnumConvXml2C(&value, &t.s);
        EXPECT_EQ(d.to, static_cast<uint32_t>(value));
    }
    const char* const entities[] = {"Room", "Member", "Legacy", "ERROR!"};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_STREQ(entities[i], NcsoapEntityTypeEnumToCStr(static_cast<NcsoapEntityTypeEnum>(i)));

    // Outside the list: the append answers null and appends nothing.
    RuxStringClear(&out_);
    RuxStringAppendCStr(&out_, "x");
    EXPECT_EQ(nullptr, NcsoapSortDirEnumAppendToString(static_cast<NcsoapSortDirEnum>(2), &out_));
    EXPECT_EQ("x", Str(&out_));
    NcsoapSortDirEnum unset;
    NcsoapSortDirEnumConstructDefault(&unset);
    EXPECT_STREQ("ERROR!", NcsoapSortDirEnumToCStr(unset));
    EXPECT_EQ(static_cast<uint32_t>(RUX_XSD_ENUM_UNSET), static_cast<uint32_t>(unset));
    NcsoapClientVersionRequestParam version;
    NcsoapClientVersionRequestParamConstructDefault(&version, a());
    EXPECT_EQ(static_cast<uint32_t>(RUX_XSD_ENUM_UNSET),
              static_cast<uint32_t>(*NcsoapClientVersionRequestParamGetClientType(&version)));
    NcsoapClientVersionRequestParamDestruct(&version);
}

// One whole document through a parser of its own: the record (owned by the caller) and the
// parser's error text.
template <typename Record>
Record* ParseWith(const RuxXsdSchema* schema, const std::string& text, RuxAllocator* allocator,
                  std::string* error)
{
    RuxXsdParser parser;
    if (!RuxXsdParserConstruct(&parser, schema, allocator))
        return nullptr;
    RuxXsdBufferSource source;
    auto* record = static_cast<Record*>(RuxXsdParserSynchronizedParse(
        &parser, RuxXsdBufferSourceConstruct(&source, text.data(), text.size())));
    *error = Str(RuxXsdParserGetError(&parser));
    RuxXsdParserDestruct(&parser);
    return record;
}

std::vector<std::string> Texts(const RuxStringVector* vector)
{
    std::vector<std::string> result;
    for (const RuxString* s = vector->begin; s != vector->end; ++s) result.push_back(Str(s));
    return result;
}

TEST_F(NcsoapRequestsTest, ParseKeepsUndeclaredContent)
{
    NcsoapSearchMyContactsRequestParam* r = NcsoapSearchMyContactsRequestParamCreateFromXml(
        "<SearchMyContactsRequest a=\"1\" b=\"2\"><Filter><query>q</query></Filter>"
        "<x a=\"1\">p&amp;q</x><y/><Filter/></SearchMyContactsRequest>",
        a());
    ASSERT_NE(nullptr, r);
    EXPECT_STREQ("q", NcsoapFilterParamGetQuery(NcsoapSearchMyContactsRequestParamGetFilter(r)));
    EXPECT_EQ((std::vector<std::string>{"<x a=\"1\">p&amp;q</x>", "<y></y>", "<Filter></Filter>"}),
              Texts(&r->unparsed));
    // Two undeclared attributes: the holder keeps the second value.
    EXPECT_STREQ("2", NcsoapSearchMyContactsRequestParamGetUnparsedAttr(r));
    NcsoapSearchMyContactsRequestParamDelete(r);

    r = NcsoapSearchMyContactsRequestParamCreateFromXml(
        "<SearchMyContactsRequest xmlns:z=\"urn:z\"><Filter/></SearchMyContactsRequest>", a());
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(nullptr, NcsoapSearchMyContactsRequestParamGetUnparsedAttr(r));
    NcsoapSearchMyContactsRequestParamDelete(r);

    // Empty and self-closing string elements are present and "".
    NcsoapJoinConferenceRequestParam* join = NcsoapJoinConferenceRequestParamCreateFromXml(
        "<JoinConferenceRequest><extension/><PIN></PIN></JoinConferenceRequest>", a());
    ASSERT_NE(nullptr, join);
    EXPECT_STREQ("", RuxXsdChoiceNcsoapJoinConferenceRequestParamGetExtension(&join->choice));
    EXPECT_STREQ("", NcsoapJoinConferenceRequestParamGetPIN(join));
    EXPECT_EQ(nullptr, NcsoapJoinConferenceRequestParamGetReferenceNumber(join));
    NcsoapJoinConferenceRequestParamDelete(join);
}

TEST_F(NcsoapRequestsTest, ParsedRecordOutlivesItsParser)
{
    std::string error;
    NcsoapLinkEndpointRequestParam* r = ParseWith<NcsoapLinkEndpointRequestParam>(
        NcsoapLinkEndpointRequestParamGetSchema(),
        "<LinkEndpointRequest><EID>e1</EID><clientType>U</clientType><applicationOs>os"
        "</applicationOs></LinkEndpointRequest>",
        a(), &error);
    ASSERT_NE(nullptr, r) << error;
    // The parser is gone: the record holds its own copies and writes them.
    EXPECT_STREQ("e1", NcsoapLinkEndpointRequestParamGetEID(r));
    EXPECT_EQ(NCSOAPCLIENTTYPEENUM_U, *NcsoapLinkEndpointRequestParamGetClientType(r));
    RuxStringClear(&out_);
    EXPECT_TRUE(NcsoapLinkEndpointRequestParamEncode(r, "L", nullptr, nullptr, false, &out_));
    EXPECT_EQ("<L><EID>e1</EID><clientType>U</clientType><applicationOs>os</applicationOs></L>",
              Str(&out_));
    NcsoapLinkEndpointRequestParamDelete(r);
}

TEST_F(NcsoapRequestsTest, ParseNumbersAndBooleans)
{
    for (const char* text : {"010", "0x10", "-3", "12abc", "", "2147483647", "4294967297"})
    {
        SCOPED_TRACE(text);
        NcsoapSearchRequestParam* r =
            NcsoapSearchRequestParamCreateFromXml((std::string("<SearchRequest><Filter><start>") +
                                                   text + "</start></Filter>" + "</SearchRequest>")
                                                      .c_str(),
                                                  a());
        ASSERT_NE(nullptr, r);
        const RuxInt* start = NcsoapFilterParamGetStart(NcsoapSearchRequestParamGetFilter(r));
        ASSERT_NE(nullptr, start);
        EXPECT_EQ(static_cast<int32_t>(std::strtol(text, nullptr, 0)), *start);
        NcsoapSearchRequestParamDelete(r);
    }
    struct
    {
        const char* text;
        uint8_t value;
    } booleans[] = {{"true", 1}, {"TRUE", 1}, {"True", 1}, {"1", 0}, {" true", 0}, {"yes", 0}};
    for (const auto& b : booleans)
    {
        SCOPED_TRACE(b.text);
        NcsoapLinkEndpointRequestParam* r = NcsoapLinkEndpointRequestParamCreateFromXml(
            (std::string("<LinkEndpointRequest><EID>e</EID><pak2>") + b.text +
             "</pak2></LinkEndpointRequest>")
                .c_str(),
            a());
        ASSERT_NE(nullptr, r);
        ASSERT_NE(nullptr, NcsoapLinkEndpointRequestParamGetPak2(r));
        EXPECT_EQ(b.value, *NcsoapLinkEndpointRequestParamGetPak2(r));
        NcsoapLinkEndpointRequestParamDelete(r);
    }
}

TEST_F(NcsoapRequestsTest, ParseFailures)
{
    struct
    {
        const char* what;
        const RuxXsdSchema* schema;
        const char* text;
        const char* error;
        const char* logged;
    } cases[] = {
        {"undeclared element inside a filter", NcsoapSearchRequestParamGetSchema(),
         "<SearchRequest><Filter><zz/></Filter></SearchRequest>",
         "Could not find element zz in schema", ""},
        {"undeclared attribute without the holder", NcsoapSearchRequestParamGetSchema(),
         "<SearchRequest z=\"1\"><Filter/></SearchRequest>", "Attribute \"z\" NOT FOUND.", ""},
        {"a required element passed over", NcsoapLinkEndpointRequestParamGetSchema(),
         "<LinkEndpointRequest><clientType>U</clientType></LinkEndpointRequest>",
         "Could not find element clientType in schema", "Occurrences of EID < 1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ErrorLog log;
        std::string error;
        EXPECT_EQ(nullptr, ParseWith<void>(c.schema, c.text, a(), &error));
        EXPECT_EQ(c.error, error);
        EXPECT_NE(std::string::npos, log.text.find(c.logged)) << log.text;
    }
}

TEST_F(NcsoapRequestsTest, ParseUnderFailingAllocations)
{
    const std::string text =
        "<SearchByEntityIDRequest k=\"v\"><entityID>e</entityID><Filter><start>1</start>"
        "<sortBy>s</sortBy><dir>ASC</dir><query>q</query></Filter><x a=\"1\">t</x><y/>"
        "</SearchByEntityIDRequest>";
    const size_t before = allocator_.sizes().size();
    NcsoapSearchByEntityIDRequestParam* whole =
        NcsoapSearchByEntityIDRequestParamCreateFromXml(text.c_str(), a());
    const size_t attempts = allocator_.sizes().size() - before;
    ASSERT_NE(nullptr, whole);
    RuxStringClear(&out_);
    ASSERT_TRUE(NcsoapSearchByEntityIDRequestParamEncode(whole, "SearchByEntityIDRequest", nullptr,
                                                         nullptr, false, &out_));
    EXPECT_EQ(
        "<SearchByEntityIDRequest unparsedAttr=\"v\"><entityID>e</entityID><Filter>"
        "<start>1</start><sortBy>s</sortBy><dir>ASC</dir><query>q</query></Filter>"
        "<x a=\"1\">t</x><y></y></SearchByEntityIDRequest>",
        Str(&out_));
    int nulls = 0;
    for (size_t k = 1; k <= attempts + 1; ++k)
    {
        SCOPED_TRACE(k);
        allocator_.failOnce(static_cast<long>(k));
        NcsoapSearchByEntityIDRequestParam* r =
            NcsoapSearchByEntityIDRequestParamCreateFromXml(text.c_str(), a());
        allocator_.failOnce(0);
        if (!r)
        {
            ++nulls;
            continue;
        }
        EXPECT_TRUE(NcsoapSearchByEntityIDRequestParamEqual(r, whole));
        NcsoapSearchByEntityIDRequestParamDelete(r);
    }
    EXPECT_GT(nulls, 0);
    NcsoapSearchByEntityIDRequestParamDelete(whole);
}

TEST_F(NcsoapRequestsTest, DocumentsValidateAgainstTheSchemas)
{
    // The request schema compiles on its own (it has no global element, so nothing validates).
    std::string printed;
    rux::xmltest::ValidateAgainstSchema("<none/>", NCSOAP_SCHEMA_DIR "/NcsoapRequests.xsd",
                                        &printed);
    EXPECT_EQ(std::string::npos, printed.find("failed to compile")) << printed;
    EXPECT_NE(std::string::npos, printed.find("No matching global declaration")) << printed;

    std::vector<std::string> documents;
    const auto keep = [&](bool written)
    {
        EXPECT_TRUE(written);
        documents.push_back(Str(&out_));
        RuxStringClear(&out_);
    };
    NcsoapLinkEndpointRequestParam link;
    NcsoapLinkEndpointRequestParamConstructCStr(&link, "e&1", a());
    NcsoapLinkEndpointRequestParamSetClientType(&link, NCSOAPCLIENTTYPEENUM_L);
    NcsoapLinkEndpointRequestParamSetDeviceModelCStr(&link, "m<\"");
    NcsoapLinkEndpointRequestParamSetPak2(&link, 0);
    keep(NcsoapLinkEndpointRequestParamEncodeRoot(&link, true, false, &out_));
    NcsoapLinkEndpointRequestParamDestruct(&link);

    NcsoapJoinConferenceRequestParam* join = NcsoapJoinConferenceRequestParamCreateFromXml(
        "<JoinConferenceRequest><conferenceID>c</conferenceID><PIN/><referenceNumber>r"
        "</referenceNumber></JoinConferenceRequest>",
        a());
    ASSERT_NE(nullptr, join);
    keep(NcsoapJoinConferenceRequestParamEncodeRoot(join, true, false, &out_));
    NcsoapJoinConferenceRequestParamDelete(join);

    NcsoapSearchMyContactsRequestParam* contacts = NcsoapSearchMyContactsRequestParamCreateFromXml(
        "<SearchMyContactsRequest><Filter><start>0</start><limit>20</limit><sortBy>n</sortBy>"
        "<dir>DESC</dir><EntityType>Legacy</EntityType><query>q</query></Filter><x a=\"1\">t</x>"
        "</SearchMyContactsRequest>",
        a());
    ASSERT_NE(nullptr, contacts);
    keep(NcsoapSearchMyContactsRequestParamEncodeRoot(contacts, true, false, &out_));
    NcsoapSearchMyContactsRequestParamDelete(contacts);

    NcsoapSearchRequestParam search;
    NcsoapFilterParam filter;
    NcsoapFilterParamConstruct(&filter, a());
    NcsoapSearchRequestParamConstruct(&search, &filter, a());
    NcsoapFilterParamDestruct(&filter);
    keep(NcsoapSearchRequestParamEncodeRoot(&search, true, false, &out_));
    NcsoapSearchRequestParamDestruct(&search);

    const auto verdicts = rux::xmltest::ValidateAllAgainstSchema(
        documents, NCSOAP_SCHEMA_DIR "/testing/NcsoapRequestsTest.xsd");
    for (size_t i = 0; i < documents.size(); ++i)
        EXPECT_TRUE(verdicts[i].valid) << documents[i] << "\n" << verdicts[i].printed;
}

// Every element and group below a content model, with the callbacks its row calls for: a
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
        // A content sequence is optional exactly when every member is.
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

TEST_F(NcsoapRequestsTest, DescriptorTable)
{
    const std::pair<const RuxXsdTypeDef*, const char*> types[] = {
#define TYPE(T) {&T##_XsdType, #T}
        TYPE(NcsoapFilterParam),
        TYPE(NcsoapClientVersionRequestParam),
        TYPE(NcsoapBrowserAccessKeyRequestParam),
        TYPE(NcsoapJoinConferenceRequestParam),
        TYPE(NcsoapJoinIPCConferenceRequestParam),
        TYPE(NcsoapStartMyConferenceRequestParam),
        TYPE(NcsoapLogInRequestParam),
        TYPE(NcsoapLinkEndpointRequestParam),
        TYPE(NcsoapLogInGuestRequestParam),
        TYPE(NcsoapLinkEndpointGuestRequestParam),
        TYPE(NcsoapJoinConferenceGuestRequestParam),
        TYPE(NcsoapSearchRequestParam),
        TYPE(NcsoapDirectCallRequestParam),
        TYPE(NcsoapSearchMyContactsRequestParam),
        TYPE(NcsoapMyAccountRequestParam),
        TYPE(NcsoapAddToMyContactsRequestParam),
        TYPE(NcsoapRemoveFromMyContactsRequestParam),
        TYPE(NcsoapSearchByEntityIDRequestParam),
        TYPE(NcsoapGetEntityByEntityIDRequestParam),
        TYPE(NcsoapClientTypeEnum),
        TYPE(NcsoapSortDirEnum),
        TYPE(NcsoapEntityTypeEnum),
#undef TYPE
    };
    std::set<uint32_t> numbers;
    for (const auto& [type, name] : types)
    {
        SCOPED_TRACE(name);
        EXPECT_STREQ(name, type->name);
        const RuxXsdElementDef* content = RuxXsdTypeGetContent(type);
        if (std::string(name) == "NcsoapLogInGuestRequestParam" ||
            std::string(name).find("Enum") != std::string::npos)
            EXPECT_EQ(nullptr, content);
        else if (content)
            WalkParticle(content, &numbers);
        else
            ADD_FAILURE() << "no content model";
        // The holder is listed exactly on the types that keep unknown attributes.
        const bool holder = type->attributeCount == 1 &&
                            std::string(type->attributes[0].name) == "unparsedAttr" &&
                            type->attributes[0].use == RUX_XSD_USE_UNPARSED;
        EXPECT_EQ(holder, type->attributeCount != 0);
    }
    EXPECT_GE(numbers.size(), 50u);
}
}  // namespace
