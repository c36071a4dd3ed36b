// The generated request-side records of the portal schema: their writers byte for byte (checked
// well-formed by xmllint), record operations, enumerations, the Requests choice and its root
// soap_Body, parsing through that root, and the descriptor table.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "Ncsoap.h"
#include "RuxLog.h"
#include "RuxStringVector.h"
#include "RuxTestAllocator.h"
#include "RuxTestPath.h"
#include "RuxXmlTestSupport.h"
#include "RuxXsdParser.h"

namespace
{
using rux::xmltest::Str;

// The namespace of the Body element. The request elements inside it and their members stand in no
// namespace, which is why the expected texts show them without a prefix.
const char kNs[] = "http://portal.nabro.example/Ncsoap.xsd";

// Error lines the schema-driven parser logs.
class ErrorLog
{
public:
    // Registers the object's own address with the log, so an ErrorLog has to stay where it was
    // built until its destructor has run.
    ErrorLog()
    {
        RuxLogListenerConstruct(&listener_, Record, this, RuxAllocatorGetDefault());
        // Limits the listener to the error level of the parser's category; other messages do not
        // reach the text.
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener_, "=error@RuxXsdParser", false);
        RuxLogAddListener(&listener_);
    }
    ~ErrorLog()
    {
        // The listener leaves the log before it is destructed, so that no message can be delivered
        // to it afterwards.
        RuxLogRemoveListener(&listener_);
        RuxLogListenerDestruct(&listener_);
    }
    std::string text;

private:
    // A plain function, as the log calls back through a function pointer. It finds its object
    // through the data pointer handed over in the constructor and adds the message with a line
    // break.
    static void Record(RuxLogListener* l, const RuxLogRecord* r)
    {
        static_cast<ErrorLog*>(RuxLogListenerGetData(l))->text +=
            std::string(RuxLogRecordGetMessage(r)) + "\n";
    }
    RuxLogListener listener_;
};

// xmllint's verdict on the well-formedness of several documents in one run; a namespace error
// (reported without failing) counts too.
bool AllWellFormed(const std::vector<std::string>& documents, std::string* printed)
{
    // The process id in the name keeps test processes that share the temporary directory apart.
    const std::string stem = ::testing::TempDir() + "ncsoapreq_" + std::to_string(getpid()) + "_";
    // The documents go into one command, so xmllint starts once per test and not once per
    // document.
    std::string command = "xmllint --noout";
    for (size_t i = 0; i < documents.size(); ++i)
    {
        const std::string path = stem + std::to_string(i) + ".xml";
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before xmllint reads it.
        std::ofstream(path) << documents[i];
        command += " " + path;
    }
    const int status = rux::xmltest::RunCapturing(command, printed);
    for (size_t i = 0; i < documents.size(); ++i)
        std::remove((stem + std::to_string(i) + ".xml").c_str());
    // The exit status alone is not enough: a namespace error is printed while the status stays 0,
    // so the output has to be empty too.
    return status == 0 && printed->empty();
}

// Gives each test two counting allocators and an output string, and checks at the end that every
// block came back and none was freed wrongly. A test therefore has to destruct the records it
// built. Texts that pass through Write are collected, but they reach xmllint only when the test
// calls ExpectAllWellFormed.
class NcsoapRequestsTest : public ::testing::Test
{
protected:
    NcsoapRequestsTest() { RuxStringConstructDefault(&out_, a()); }
    ~NcsoapRequestsTest() override
    {
        // The output string uses the same allocator, so it goes first; otherwise its own block
        // would count as a leak.
        RuxStringDestruct(&out_);
        EXPECT_EQ(0u, allocator_.liveBlocks());
        EXPECT_EQ(0u, allocator_.badFrees());
        EXPECT_EQ(0u, other_.liveBlocks());
        EXPECT_EQ(0u, other_.badFrees());
    }
    // Short access to the main allocator, from which the tests build nearly everything.
    RuxAllocator* a() { return allocator_.get(); }

    // Encodes with the writer given and keeps the text for the well-formedness check.
    template <typename Record, typename Writer>
    std::string Write(Writer writer, const Record* record, const char* name,
                      const char* prefix = nullptr, const char* ns = nullptr, bool ok = true)
    {
        // The writers append to the string they are given, so what an earlier call left has to go
        // first.
        RuxStringClear(&out_);
        EXPECT_EQ(ok, writer(record, name, prefix, ns, false, &out_));
        // Remembers a prefix that was written without a declaration. "soapenv" without a namespace
        // is noted, "user" together with kNs is not, because the text then declares the prefix
        // itself.
        written_.push_back({Str(&out_), prefix && *prefix && !(ns && *ns) ? prefix : ""});
        return Str(&out_);
    }
    // The form for the untyped entries of RequestRoot, which write without prefix and namespace.
    std::string Write(bool (*encode)(const void*, const char*, RuxString*), const void* record,
                      const char* name)
    {
        RuxStringClear(&out_);
        EXPECT_TRUE(encode(record, name, &out_));
        written_.push_back({Str(&out_), ""});
        return Str(&out_);
    }
    void ExpectAllWellFormed()
    {
        std::vector<std::string> documents;
        for (const auto& [text, barePrefix] : written_)
        {
            // A record without content, written without a name, gives no text and there is nothing
            // to check.
            if (text.empty())
                continue;
            // Inside one element (a text written without a name is content only), which
            // declares a bare prefix and the prefix of kept elements.
            documents.push_back(
                "<Envelope xmlns:x=\"urn:x\"" +
                (barePrefix.empty() ? std::string() : " xmlns:" + barePrefix + "=\"urn:e\"") + ">" +
                text + "</Envelope>");
        }
        std::string printed;
        EXPECT_TRUE(AllWellFormed(documents, &printed)) << printed;
    }

    // Serves the records and the output string; the failing-allocation tests also arm their
    // failures on it.
    RuxTestAllocator allocator_;
    // A second allocator that shows which one a copy or a parsed record really uses.
    RuxTestAllocator other_;
    RuxString out_;
    // Pairs of a written text and its undeclared prefix, which stays empty where the text needs no
    // declaration.
    std::vector<std::pair<std::string, std::string>> written_;
};

// A RuxString that frees itself at the end of its scope, before the fixture counts the blocks. It
// serves functions that take a RuxString, such as the enumeration converters.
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
    // The choice is built on its own and copied into the record by Construct, so the test
    // destructs its own choice right after that.
    RuxXsdChoiceNcsoapJoinConferenceRequestParamConstructExtensionCStr(&choice, "77", a());
    NcsoapJoinConferenceRequestParamConstruct(&join, &choice, a());
    RuxXsdChoiceNcsoapJoinConferenceRequestParamDestruct(&choice);
    // The setters answer null on failure, so a non-null result means that the text was stored.
    ASSERT_NE(nullptr, NcsoapJoinConferenceRequestParamSetReferenceNumberCStr(&join, "R1"));
    const std::string content = "<extension>77</extension><referenceNumber>R1</referenceNumber>";
    // The three forms of a start tag: the name alone, a prefix with its declaration, and a prefix
    // without one when no namespace is given. The members are written the same way in all three.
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
    // The PIN was set after the reference number but is written before it: the order comes from
    // the schema and not from the calls.
    EXPECT_EQ(
        "<J><extension>77</extension><PIN></PIN>"
        "<referenceNumber>a&amp;b&lt;c&quot;d>e</referenceNumber></J>",
        Write(NcsoapJoinConferenceRequestParamEncode, &join, "J"));
    NcsoapJoinConferenceRequestParamDestruct(&join);

    NcsoapLinkEndpointRequestParam link;
    NcsoapLinkEndpointRequestParamConstructCStr(&link, "e1", a());
    NcsoapLinkEndpointRequestParamSetClientType(&link, NCSOAPCLIENTTYPEENUM_U);
    // Booleans are stored as numbers and written as words, so 1 becomes "true".
    NcsoapLinkEndpointRequestParamSetPak2(&link, 1);
    EXPECT_EQ(
        "<LinkEndpointRequest><EID>e1</EID><clientType>U</clientType><pak2>true</pak2>"
        "</LinkEndpointRequest>",
        Write(NcsoapLinkEndpointRequestParamEncode, &link, "LinkEndpointRequest"));
    NcsoapLinkEndpointRequestParamDestruct(&link);

    NcsoapLogInRequestParam login;
    NcsoapLogInRequestParamConstruct(&login, a());
    NcsoapLogInRequestParamSetClientType(&login, NCSOAPCLIENTTYPEENUM_U);
    // The element is spelled ClientType here but clientType in the link request. The two types
    // share the enumeration and not the element name.
    EXPECT_EQ("<LogInRequest><ClientType>U</ClientType></LogInRequest>",
              Write(NcsoapLogInRequestParamEncode, &login, "LogInRequest"));
    NcsoapLogInRequestParamDestruct(&login);

    NcsoapFilterParam filter;
    NcsoapFilterParamConstruct(&filter, a());
    // A filter without members still writes its two tags.
    EXPECT_EQ("<Filter></Filter>", Write(NcsoapFilterParamEncode, &filter, "Filter"));
    NcsoapFilterParamSetLimit(&filter, 20);
    NcsoapFilterParamSetDir(&filter, NCSOAPSORTDIRENUM_ASC);
    NcsoapFilterParamSetQueryCStr(&filter, "ab");
    EXPECT_EQ("<Filter><limit>20</limit><dir>ASC</dir><query>ab</query></Filter>",
              Write(NcsoapFilterParamEncode, &filter, "Filter"));
    // Start is set last and written first, and a negative number is written as it is.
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
    // Without a name a writer gives the content only, and this record has none.
    EXPECT_EQ("", Write(NcsoapLogInGuestRequestParamEncode, &guest, ""));
    NcsoapLogInGuestRequestParamDestruct(&guest);

    NcsoapDirectCallRequestParam call;
    // A default choice holds no alternative, so the record writes no member until one is set.
    NcsoapDirectCallRequestParamConstructDefault(&call, a());
    EXPECT_EQ("<DirectCallRequest></DirectCallRequest>",
              Write(NcsoapDirectCallRequestParamEncode, &call, "DirectCallRequest"));
    // Sets the alternative directly in the choice embedded in the record. No copy is made that
    // would have to be put back.
    RuxXsdChoiceNcsoapDirectCallRequestParamSetInviteCStr(&call.choice, "x&y");
    EXPECT_EQ("<DirectCallRequest><invite>x&amp;y</invite></DirectCallRequest>",
              Write(NcsoapDirectCallRequestParamEncode, &call, "DirectCallRequest"));
    NcsoapDirectCallRequestParamDestruct(&call);

    // Kept texts come after every member, byte for byte, even while their bit is clear; the kept
    // attributes stand after the name and any declaration.
    NcsoapSearchByEntityIDRequestParam search;
    NcsoapSearchByEntityIDRequestParamConstructCStr(&search, "id", a());
    // Kept texts are finished markup. "p&amp;q" comes out unchanged, while a member's text would
    // have its ampersand escaped again.
    ASSERT_TRUE(RuxStringVectorAddCStr(&search.unparsed, "<x a=\"1\">p&amp;q</x>", false));
    ASSERT_TRUE(RuxStringVectorAddCStr(&search.unparsed, "<y></y>", false));
    EXPECT_EQ("<S><entityID>id</entityID><x a=\"1\">p&amp;q</x><y></y></S>",
              Write(NcsoapSearchByEntityIDRequestParamEncode, &search, "S"));
    NcsoapFilterParam empty;
    NcsoapFilterParamConstructDefault(&empty, a());
    // The record takes a copy, so the local filter can be destructed at once. An empty filter that
    // has been set counts as present and writes its tags.
    NcsoapSearchByEntityIDRequestParamSetFilter(&search, &empty);
    NcsoapFilterParamDestruct(&empty);
    NcsoapSearchByEntityIDRequestParamSetUnparsedAttrCStr(&search, "k\"v");
    // The declaration stands before the kept attribute, and the attribute's quote is escaped as
    // &quot;.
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
    // The case with a PIN in the target alone matters most: an assignment that copied only what
    // the source has would leave "old" behind.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "target " << c[0] << " source " << c[1]);
        // The choice is a required member, so both records need one although this test is about
        // the PIN.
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
        // Assign answers its target on success and null on failure, which lets a caller check it
        // in one step.
        ASSERT_EQ(&target, NcsoapJoinConferenceRequestParamAssign(&target, &source));
        if (c[1])
            EXPECT_STREQ("new", NcsoapJoinConferenceRequestParamGetPIN(&target));
        else
            EXPECT_EQ(nullptr, NcsoapJoinConferenceRequestParamGetPIN(&target));
        // The bits have to agree as well as the values, since they decide what is written.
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
    // The source has no sortBy, so the one in the target has to disappear. Assign replaces the
    // record and does not merge the two.
    NcsoapFilterParamAssign(&target, &source);
    EXPECT_EQ(nullptr, NcsoapFilterParamGetSortBy(&target));
    EXPECT_STREQ("q", NcsoapFilterParamGetQuery(&target));
    RuxStringClear(&out_);
    // Writing confirms it from the outside: a leftover presence bit would show up as an extra
    // element.
    NcsoapFilterParamEncode(&target, "Filter", nullptr, nullptr, false, &out_);
    EXPECT_EQ("<Filter><query>q</query></Filter>", Str(&out_));
    NcsoapFilterParamDestruct(&target);
    NcsoapFilterParamDestruct(&source);

    // AssignElements keeps the target's kept attributes; Assign takes the source's.
    NcsoapAddToMyContactsRequestParam add, from;
    NcsoapAddToMyContactsRequestParamConstructCStr(&add, "a", a());
    NcsoapAddToMyContactsRequestParamConstructCStr(&from, "b", a());
    // The target alone carries an attribute, which makes the two kinds of assignment
    // distinguishable.
    NcsoapAddToMyContactsRequestParamSetUnparsedAttrCStr(&add, "kept");
    ASSERT_NE(nullptr, NcsoapAddToMyContactsRequestParamAssignElements(&add, &from));
    EXPECT_STREQ("b", NcsoapAddToMyContactsRequestParamGetEntityID(&add));
    EXPECT_STREQ("kept", NcsoapAddToMyContactsRequestParamGetUnparsedAttr(&add));
    // The source has no kept attribute, so a full assignment removes the one in the target.
    ASSERT_NE(nullptr, NcsoapAddToMyContactsRequestParamAssign(&add, &from));
    EXPECT_EQ(nullptr, NcsoapAddToMyContactsRequestParamGetUnparsedAttr(&add));
    NcsoapAddToMyContactsRequestParamDestruct(&add);
    NcsoapAddToMyContactsRequestParamDestruct(&from);

    // The choice holds one alternative at a time.
    NcsoapJoinConferenceRequestParam join;
    NcsoapJoinConferenceRequestParamConstructDefault(&join, a());
    // Points into the record, so what is set through it changes the join request itself.
    RuxXsdChoiceNcsoapJoinConferenceRequestParam* choice =
        NcsoapJoinConferenceRequestParamGetChoice(&join);
    // Kind 0 means that no alternative is held. The alternatives count from 1 in the order of the
    // schema, here conferenceID 1 and extension 2.
    EXPECT_EQ(0u, RuxXsdChoiceNcsoapJoinConferenceRequestParamGetType(choice));
    RuxXsdChoiceNcsoapJoinConferenceRequestParamSetConferenceIDCStr(choice, "c1");
    EXPECT_EQ(static_cast<uint32_t>(RUXXSDCHOICENCSOAPJOINCONFERENCEREQUESTPARAM_conferenceID),
              RuxXsdChoiceNcsoapJoinConferenceRequestParamGetType(choice));
    // Setting the second alternative drops the first, whose getter then answers null.
    RuxXsdChoiceNcsoapJoinConferenceRequestParamSetExtensionCStr(choice, "77");
    EXPECT_EQ(nullptr, RuxXsdChoiceNcsoapJoinConferenceRequestParamGetConferenceID(choice));
    EXPECT_STREQ("77", RuxXsdChoiceNcsoapJoinConferenceRequestParamGetExtension(choice));
    // The String getter gives the stored RuxString, the plain one its characters.
    EXPECT_EQ("77", Str(RuxXsdChoiceNcsoapJoinConferenceRequestParamGetExtensionString(choice)));
    EXPECT_EQ(2u, RuxXsdChoiceNcsoapJoinConferenceRequestParamGetType(choice));
    EXPECT_STREQ("RUXXSDCHOICENCSOAPJOINCONFERENCEREQUESTPARAM_extension",
                 RuxXsdChoiceNcsoapJoinConferenceRequestParamTypeToCStr(2));
    // Both neighbours of the valid range, 0 and 3, have no name and give the fallback text.
    EXPECT_STREQ("Unknown enum", RuxXsdChoiceNcsoapJoinConferenceRequestParamTypeToCStr(0));
    EXPECT_STREQ("Unknown enum", RuxXsdChoiceNcsoapJoinConferenceRequestParamTypeToCStr(3));
    NcsoapJoinConferenceRequestParamDestruct(&join);

    // Construct and ConstructCStr take the required members.
    NcsoapBrowserAccessKeyRequestParam key;
    // The two required texts have the same type, so the compiler would not notice if they were
    // swapped. The getters show which is which.
    NcsoapBrowserAccessKeyRequestParamConstructCStr(&key, "user", "sak", a());
    EXPECT_STREQ("user", NcsoapBrowserAccessKeyRequestParamGetUserName(&key));
    EXPECT_STREQ("sak", NcsoapBrowserAccessKeyRequestParamGetSAK(&key));
    NcsoapBrowserAccessKeyRequestParamDestruct(&key);
    NcsoapJoinIPCConferenceRequestParam ipc;
    NcsoapJoinIPCConferenceRequestParamConstructCStr(&ipc, "lp", "dom", a());
    EXPECT_STREQ("dom", NcsoapJoinIPCConferenceRequestParamGetDomain(&ipc));
    NcsoapJoinIPCConferenceRequestParamDestruct(&ipc);
    NcsoapClientVersionRequestParam version;
    // An enumeration is passed by value, so this type needs no CStr form.
    NcsoapClientVersionRequestParamConstruct(&version, NCSOAPCLIENTTYPEENUM_U, a());
    EXPECT_EQ(NCSOAPCLIENTTYPEENUM_U, *NcsoapClientVersionRequestParamGetClientType(&version));
    // The getter gives a pointer to the value, which leaves null free to mean that there is none.
    EXPECT_EQ(nullptr, NcsoapClientVersionRequestParamGetClientType(nullptr));
    NcsoapClientVersionRequestParamDestruct(&version);
    NcsoapSearchRequestParam searchRequest;
    NcsoapFilterParam filter;
    NcsoapFilterParamConstruct(&filter, a());
    NcsoapFilterParamSetLimit(&filter, 5);
    NcsoapSearchRequestParamConstruct(&searchRequest, &filter, a());
    // Reads the limit through the search record's own copy of the filter; the local one is
    // destructed afterwards without touching it.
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
// These lines run at compile time: a changed parameter list stops the build here. For this type
// the macro expects the record, the enumeration and the allocator, in that order.
NCSOAP_CONSTRUCT(NcsoapClientVersionRequestParamConstruct, NcsoapClientVersionRequestParam,
                 NcsoapClientTypeEnum);
NCSOAP_CONSTRUCT(NcsoapBrowserAccessKeyRequestParamConstruct, NcsoapBrowserAccessKeyRequestParam,
                 const RuxString*, const RuxString*);
// The CStr form mirrors the one above with plain characters in place of strings. The order of the
// members is the same.
NCSOAP_CONSTRUCT(NcsoapBrowserAccessKeyRequestParamConstructCStr,
                 NcsoapBrowserAccessKeyRequestParam, const char*, const char*);
// A choice is handed over by pointer like any other required member; its alternatives do not
// appear in the parameter list.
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
// The required member is a record and not a string, so there is only the one form.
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
// Nothing is required from here on. __VA_OPT__ leaves out the comma when no member type is given,
// so the expected signature is just the record and the allocator.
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
    // Builds one record with each constructor and compares them with the type's own Equal. Both
    // are destructed here, so the fixture's leak check covers the two constructors as well.
    R a, b;
    ASSERT_EQ(&a, construct(&a, allocator));
    ASSERT_EQ(&b, constructDefault(&b, allocator));
    EXPECT_TRUE(equal(&a, &b));
    destruct(&a);
    destruct(&b);
}

TEST_F(NcsoapRequestsTest, ConstructWithoutRequiredMembersIsTheDefault)
{
// Pastes the type name together with the suffixes: NcsoapFilterParam gives
// NcsoapFilterParamConstruct, ConstructDefault, Equal and Destruct. A type that lacks one of them
// does not compile.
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
    // Looks at the bits directly, because Equal alone would also hold if both constructors set the
    // same wrong bit.
    EXPECT_EQ(0u, filter.presence_);
    EXPECT_EQ(nullptr, NcsoapFilterParamGetStart(&filter));
    EXPECT_EQ(nullptr, NcsoapFilterParamGetQuery(&filter));
    NcsoapFilterParamDestruct(&filter);
}

TEST_F(NcsoapRequestsTest, Enumerations)
{
    // The position of a letter is the number of its enumerator: M is 0, U is 6 and L is 10. A
    // change of the order in the schema has to be followed here.
    const char letters[] = "MIVWATUXRSL";
    for (uint32_t i = 0; i < 11; ++i)
    {
        const char text[2] = {letters[i], 0};
        SCOPED_TRACE(text);
        RuxStr t(text, a());
        NcsoapClientTypeEnum value;
        // Starts from the unset value, so a conversion that did nothing would be noticed, also for
        // the letter with number 0.
        NcsoapClientTypeEnumConstructDefault(&value);
        NcsoapClientTypeEnumConvXml2C(&value, &t.s);
        EXPECT_EQ(i, static_cast<uint32_t>(value));
        EXPECT_STREQ(text, NcsoapClientTypeEnumToCStr(value));
        RuxStringClear(&out_);
        // On success the append answers the string it was given; null is kept for values outside
        // the list.
        ASSERT_NE(nullptr, NcsoapClientTypeEnumAppendToString(value, &out_));
        EXPECT_EQ(text, Str(&out_));
    }
    NcsoapClientTypeEnum client = NCSOAPCLIENTTYPEENUM_M;
    RuxStr lower("u", a()), upper("U", a());
    // The match is case-sensitive, and a text that does not match leaves the previous value alone,
    // so M stays.
    NcsoapClientTypeEnumConvXml2C(&client, &lower.s);
    EXPECT_EQ(NCSOAPCLIENTTYPEENUM_M, client);
    NcsoapClientTypeEnumConvXml2C(&client, &upper.s);
    EXPECT_EQ(6u, static_cast<uint32_t>(client));
    // Eleven values run from 0 to 10, so 11 is the first without a text.
    EXPECT_STREQ("ERROR!", NcsoapClientTypeEnumToCStr(static_cast<NcsoapClientTypeEnum>(11)));

    struct
    {
        const char* text;
        // The value before and after the conversion. For a text that matches the two differ, so
        // that the change is visible; where they are equal the text must not match.
        uint32_t from, to;
    } dirs[] = {{"DESC", 1, 0}, {"ASC", 0, 1}, {"Asc", 0, 0}, {" ASC", 0, 0}, {"", 1, 1}};
    // "Asc" and " ASC" fail on case and on the leading space. Had either matched, the value would
    // have turned from 0 to 1.
    for (const auto& d : dirs)
    {
        SCOPED_TRACE(d.text);
        RuxStr t(d.text, a());
        NcsoapSortDirEnum value = static_cast<NcsoapSortDirEnum>(d.from);
        NcsoapSortDirEnumConvXml2C(&value, &t.s);
        EXPECT_EQ(d.to, static_cast<uint32_t>(value));
    }
    // The fourth entry is the answer for the number behind the last entity type.
    const char* const entities[] = {"Room", "Member", "Legacy", "ERROR!"};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_STREQ(entities[i], NcsoapEntityTypeEnumToCStr(static_cast<NcsoapEntityTypeEnum>(i)));

    // Outside the list: the append answers null and appends nothing.
    RuxStringClear(&out_);
    // Text that is already there shows that a refused append leaves the string alone and does not
    // clear it.
    RuxStringAppendCStr(&out_, "x");
    EXPECT_EQ(nullptr, NcsoapSortDirEnumAppendToString(static_cast<NcsoapSortDirEnum>(2), &out_));
    EXPECT_EQ("x", Str(&out_));
    NcsoapSortDirEnum unset;
    // An unset enumeration has a value of its own outside the list, so it cannot be mistaken for
    // the first enumerator.
    NcsoapSortDirEnumConstructDefault(&unset);
    EXPECT_STREQ("ERROR!", NcsoapSortDirEnumToCStr(unset));
    EXPECT_EQ(static_cast<uint32_t>(RUX_XSD_ENUM_UNSET), static_cast<uint32_t>(unset));
    NcsoapClientVersionRequestParam version;
    NcsoapClientVersionRequestParamConstructDefault(&version, a());
    // A required enumeration of a default record is present but unset: its getter gives a pointer,
    // and the value behind it is the marker.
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
    // With a failing allocation the parser itself may not come up. The caller then gets null and
    // its error text is left as it was.
    if (!RuxXsdParserConstruct(&parser, schema, allocator))
        return nullptr;
    RuxXsdBufferSource source;
    // The parser hands out an untyped record, so the Record given by the caller has to be the root
    // type of the schema.
    auto* record = static_cast<Record*>(RuxXsdParserSynchronizedParse(
        &parser, RuxXsdBufferSourceConstruct(&source, text.data(), text.size())));
    *error = Str(RuxXsdParserGetError(&parser));
    // The error text belongs to the parser and was copied before this. The record is independent
    // of the parser and stays with the caller.
    RuxXsdParserDestruct(&parser);
    return record;
}

// Copies the strings between begin and end, so that a test can compare them as a list.
std::vector<std::string> Texts(const RuxStringVector* vector)
{
    std::vector<std::string> result;
    for (const RuxString* s = vector->begin; s != vector->end; ++s) result.push_back(Str(s));
    return result;
}

// The Bodies that hold the requests ReadRequest handed out, by member.
std::map<const void*, NcsoapRequests*>& BodiesOfRequests()
{
    // A member does not lead back to its Body, so the pairs are remembered here. An entry lives
    // from a successful read until DeleteRequest.
    static std::map<const void*, NcsoapRequests*> bodies;
    return bodies;
}

// A request read as the only member of a request Body (the text is the request element, or a
// whole soap_Body when it starts with one); null when the Body is refused or holds another member.
// The member stays the Body's: DeleteRequest releases the Body through it.
template <typename T>
T* ReadRequest(const std::string& text, RuxAllocator* allocator,
               T* (*member)(const NcsoapRequests*), std::string* error = nullptr)
{
    std::string ignored;
    // Looks whether the name stands in the first tag. In "<soap_Body><A/>" it is at 1, before the
    // first '>' at 10; in "<A/>" it is missing, and the not-found value is larger than any
    // position.
    const bool whole = text.find("soap_Body") < text.find('>');
    auto* body = ParseWith<NcsoapRequests>(NcsoapRequestsGetSchema(),
                                           whole ? text : "<soap_Body>" + text + "</soap_Body>",
                                           allocator, error ? error : &ignored);
    // A refused document gives a null Body. The getter answers null for that too, so both failures
    // meet in the branch below.
    T* record = member(body);
    if (!record)
    {
        // The document was accepted but holds another member, so the Body has to be freed here,
        // where the last pointer to it is.
        if (body)
            NcsoapRequestsDelete(body);
        return nullptr;
    }
    // Registers the pair only after success; a caller that got null has nothing to delete.
    BodiesOfRequests()[record] = body;
    return record;
}

// Takes the member and not the Body, which lets a test treat a parsed request like a record of its
// own. The member must not be used afterwards.
void DeleteRequest(const void* record)
{
    const auto found = BodiesOfRequests().find(record);
    ASSERT_NE(BodiesOfRequests().end(), found);
    NcsoapRequestsDelete(found->second);
    // The entry has to go because a later parse may get the same address for another member.
    BodiesOfRequests().erase(found);
}

TEST_F(NcsoapRequestsTest, ParseKeepsUndeclaredContent)
{
    NcsoapSearchMyContactsRequestParam* r = ReadRequest(
        "<SearchMyContactsRequest a=\"1\" b=\"2\"><Filter><query>q</query></Filter>"
        "<x a=\"1\">p&amp;q</x><y/><Filter/></SearchMyContactsRequest>",
        a(), NcsoapRequestsGetSearchMyContactsRequest);
    ASSERT_NE(nullptr, r);
    EXPECT_STREQ("q", NcsoapFilterParamGetQuery(NcsoapSearchMyContactsRequestParamGetFilter(r)));
    // Kept elements are written anew and not copied: "<y/>" becomes "<y></y>". The second Filter
    // is kept as well, since the declared one has already been read.
    EXPECT_EQ((std::vector<std::string>{"<x a=\"1\">p&amp;q</x>", "<y></y>", "<Filter></Filter>"}),
              Texts(&r->unparsed));
    // Two undeclared attributes: the holder keeps the second value.
    EXPECT_STREQ("2", NcsoapSearchMyContactsRequestParamGetUnparsedAttr(r));
    DeleteRequest(r);

    r = ReadRequest(
        "<SearchMyContactsRequest xmlns:z=\"urn:z\"><Filter/></SearchMyContactsRequest>", a(),
        NcsoapRequestsGetSearchMyContactsRequest);
    ASSERT_NE(nullptr, r);
    // The declaration of a namespace is not an attribute, so the holder stays absent.
    EXPECT_EQ(nullptr, NcsoapSearchMyContactsRequestParamGetUnparsedAttr(r));
    DeleteRequest(r);

    // Empty and self-closing string elements are present and "".
    NcsoapJoinConferenceRequestParam* join =
        ReadRequest("<JoinConferenceRequest><extension/><PIN></PIN></JoinConferenceRequest>", a(),
                    NcsoapRequestsGetJoinConferenceRequest);
    ASSERT_NE(nullptr, join);
    EXPECT_STREQ("", RuxXsdChoiceNcsoapJoinConferenceRequestParamGetExtension(&join->choice));
    EXPECT_STREQ("", NcsoapJoinConferenceRequestParamGetPIN(join));
    // An element that is missing gives null, which keeps it apart from the empty ones above.
    EXPECT_EQ(nullptr, NcsoapJoinConferenceRequestParamGetReferenceNumber(join));
    DeleteRequest(join);
}

TEST_F(NcsoapRequestsTest, ParsedRecordOutlivesItsParser)
{
    std::string error;
    // ReadRequest has destructed its parser before it returns, so the checks below run on the
    // record alone.
    NcsoapLinkEndpointRequestParam* r = ReadRequest(
        "<LinkEndpointRequest><EID>e1</EID><clientType>U</clientType><applicationOs>os"
        "</applicationOs></LinkEndpointRequest>",
        a(), NcsoapRequestsGetLinkEndpointRequest, &error);
    ASSERT_NE(nullptr, r) << error;
    // The parser is gone: the record holds its own copies and writes them.
    EXPECT_STREQ("e1", NcsoapLinkEndpointRequestParamGetEID(r));
    EXPECT_EQ(NCSOAPCLIENTTYPEENUM_U, *NcsoapLinkEndpointRequestParamGetClientType(r));
    RuxStringClear(&out_);
    EXPECT_TRUE(NcsoapLinkEndpointRequestParamEncode(r, "L", nullptr, nullptr, false, &out_));
    EXPECT_EQ("<L><EID>e1</EID><clientType>U</clientType><applicationOs>os</applicationOs></L>",
              Str(&out_));
    DeleteRequest(r);
}

TEST_F(NcsoapRequestsTest, ParseNumbersAndBooleans)
{
    // Covers an octal and a hexadecimal form, a sign, trailing letters, an empty text, the largest
    // 32-bit value and one beyond it.
    for (const char* text : {"010", "0x10", "-3", "12abc", "", "2147483647", "4294967297"})
    {
        SCOPED_TRACE(text);
        NcsoapSearchRequestParam* r = ReadRequest((std::string("<SearchRequest><Filter><start>") +
                                                   text + "</start></Filter>" + "</SearchRequest>")
                                                      .c_str(),
                                                  a(), NcsoapRequestsGetSearchRequest);
        ASSERT_NE(nullptr, r);
        const RuxInt* start = NcsoapFilterParamGetStart(NcsoapSearchRequestParamGetFilter(r));
        ASSERT_NE(nullptr, start);
        // The expected value uses the same rule as the binding, strtol with base 0 cut to 32 bits:
        // "010" is 8, "0x10" is 16, "12abc" is 12 and the empty text is 0. With a 64-bit long
        // 4294967297 is cut to 1.
        EXPECT_EQ(static_cast<int32_t>(std::strtol(text, nullptr, 0)), *start);
        DeleteRequest(r);
    }
    struct
    {
        const char* text;
        // The word true counts in any of these spellings. The digit 1, a leading space and other
        // words read as 0, and the parse succeeds all the same.
        uint8_t value;
    } booleans[] = {{"true", 1}, {"TRUE", 1}, {"True", 1}, {"1", 0}, {" true", 0}, {"yes", 0}};
    for (const auto& b : booleans)
    {
        SCOPED_TRACE(b.text);
        NcsoapLinkEndpointRequestParam* r =
            ReadRequest((std::string("<LinkEndpointRequest><EID>e</EID><pak2>") + b.text +
                         "</pak2></LinkEndpointRequest>")
                            .c_str(),
                        a(), NcsoapRequestsGetLinkEndpointRequest);
        ASSERT_NE(nullptr, r);
        // The element was there, so the getter gives a pointer also when the value behind it is 0.
        ASSERT_NE(nullptr, NcsoapLinkEndpointRequestParamGetPak2(r));
        EXPECT_EQ(b.value, *NcsoapLinkEndpointRequestParamGetPak2(r));
        DeleteRequest(r);
    }
}

TEST_F(NcsoapRequestsTest, ParseFailures)
{
    struct
    {
        const char* what;
        const char* text;
        const char* error;
        // Part of a line the parser has to log. An empty text is found at position 0 of any log,
        // so it expects nothing.
        const char* logged;
    } cases[] = {
        {"undeclared element inside a filter",
         "<SearchRequest><Filter><zz/></Filter></SearchRequest>",
         "Could not find element zz in schema", ""},
        {"undeclared attribute without the holder",
         "<SearchRequest z=\"1\"><Filter/></SearchRequest>", "Attribute \"z\" NOT FOUND.", ""},
        {"a required element passed over",
         "<LinkEndpointRequest><clientType>U</clientType></LinkEndpointRequest>",
         "Could not find element clientType in schema", "Occurrences of EID < 1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new listener per case, so one case does not see the messages of another.
        ErrorLog log;
        std::string error;
        // No record is expected, so its type does not matter and void is enough.
        EXPECT_EQ(nullptr, ParseWith<void>(NcsoapRequestsGetSchema(),
                                           std::string("<soap_Body>") + c.text + "</soap_Body>",
                                           a(), &error));
        EXPECT_EQ(c.error, error);
        EXPECT_NE(std::string::npos, log.text.find(c.logged)) << log.text;
    }
}

TEST_F(NcsoapRequestsTest, ParseUnderFailingAllocations)
{
    // The text touches the places that allocate: a kept attribute, strings, a nested filter and
    // two kept elements.
    const std::string text =
        "<SearchByEntityIDRequest k=\"v\"><entityID>e</entityID><Filter><start>1</start>"
        "<sortBy>s</sortBy><dir>ASC</dir><query>q</query></Filter><x a=\"1\">t</x><y/>"
        "</SearchByEntityIDRequest>";
    const size_t before = allocator_.sizes().size();
    NcsoapSearchByEntityIDRequestParam* whole =
        ReadRequest(text, a(), NcsoapRequestsGetSearchByEntityIDRequest);
    // The number of allocations a clean parse needs, those of the parser included. It sets the
    // length of the sweep below.
    const size_t attempts = allocator_.sizes().size() - before;
    ASSERT_NE(nullptr, whole);
    RuxStringClear(&out_);
    ASSERT_TRUE(NcsoapSearchByEntityIDRequestParamEncode(whole, "SearchByEntityIDRequest", nullptr,
                                                         nullptr, false, &out_));
    // The attribute came in as k and goes out as unparsedAttr. The record keeps the value and not
    // the name.
    EXPECT_EQ(
        "<SearchByEntityIDRequest unparsedAttr=\"v\"><entityID>e</entityID><Filter>"
        "<start>1</start><sortBy>s</sortBy><dir>ASC</dir><query>q</query></Filter>"
        "<x a=\"1\">t</x><y></y></SearchByEntityIDRequest>",
        Str(&out_));
    int nulls = 0;
    // Runs one round more than there are allocations, so in the last one nothing fails and the
    // parse has to succeed.
    for (size_t k = 1; k <= attempts + 1; ++k)
    {
        SCOPED_TRACE(k);
        allocator_.failOnce(static_cast<long>(k));
        NcsoapSearchByEntityIDRequestParam* r =
            ReadRequest(text, a(), NcsoapRequestsGetSearchByEntityIDRequest);
        // Disarms the failure. If it had not been reached it would otherwise hit an allocation of
        // a later step.
        allocator_.failOnce(0);
        if (!r)
        {
            ++nulls;
            continue;
        }
        // A parse may get over a failed allocation, but then the record has to be complete. A
        // shortened record that is passed off as success fails here.
        EXPECT_TRUE(NcsoapSearchByEntityIDRequestParamEqual(r, whole));
        DeleteRequest(r);
    }
    // Without a single null the failures would not have reached the parser and the loop would have
    // shown nothing.
    EXPECT_GT(nulls, 0);
    DeleteRequest(whole);
}

TEST_F(NcsoapRequestsTest, DocumentsValidateAgainstTheSchemas)
{
    // The request schema compiles on its own and declares no element of that name.
    std::string printed;
    // The document is a throwaway. What counts is which message xmllint gives: a missing
    // declaration is reported only after the schema has compiled.
    rux::xmltest::ValidateAgainstSchema(
        "<none/>", RuxTestPath(NCSOAP_SCHEMA_DIR "/NcsoapRequests.xsd"), &printed);
    EXPECT_EQ(std::string::npos, printed.find("failed to compile")) << printed;
    EXPECT_NE(std::string::npos, printed.find("No matching global declaration")) << printed;

    std::vector<std::string> documents;
    // Moves what was just written to the list and empties the output string, as the writers
    // append.
    const auto keep = [&](bool written)
    {
        EXPECT_TRUE(written);
        documents.push_back(Str(&out_));
        RuxStringClear(&out_);
    };
    // Each record written as the member of a request Body, in the binding's namespace.
    const auto keepInBody = [&](auto set, const auto* record)
    {
        // The setter copies the record into a temporary Body, so the caller still has to destruct
        // its own. The type of the setter is left open because it differs for each request.
        NcsoapRequests body;
        NcsoapRequestsConstructDefault(&body, a());
        EXPECT_NE(nullptr, set(&body, record));
        // The first flag asks for the binding's prefix and namespace on the root. The schema
        // declares the root there, so validation needs it.
        keep(NcsoapRequestsEncodeRoot(&body, true, false, &out_));
        NcsoapRequestsDestruct(&body);
    };
    NcsoapLinkEndpointRequestParam link;
    NcsoapLinkEndpointRequestParamConstructCStr(&link, "e&1", a());
    NcsoapLinkEndpointRequestParamSetClientType(&link, NCSOAPCLIENTTYPEENUM_L);
    NcsoapLinkEndpointRequestParamSetDeviceModelCStr(&link, "m<\"");
    NcsoapLinkEndpointRequestParamSetPak2(&link, 0);
    keepInBody(NcsoapRequestsSetLinkEndpointRequest, &link);
    NcsoapLinkEndpointRequestParamDestruct(&link);

    // This record comes from the parser, so the test covers the way from a document through the
    // record and back to one the schema accepts.
    NcsoapJoinConferenceRequestParam* join = ReadRequest(
        "<JoinConferenceRequest><conferenceID>c</conferenceID><PIN/><referenceNumber>r"
        "</referenceNumber></JoinConferenceRequest>",
        a(), NcsoapRequestsGetJoinConferenceRequest);
    ASSERT_NE(nullptr, join);
    keepInBody(NcsoapRequestsSetJoinConferenceRequest, join);
    DeleteRequest(join);

    NcsoapSearchMyContactsRequestParam* contacts = ReadRequest(
        "<SearchMyContactsRequest><Filter><start>0</start><limit>20</limit><sortBy>n</sortBy>"
        "<dir>DESC</dir><EntityType>Legacy</EntityType><query>q</query></Filter><x a=\"1\">t</x>"
        "</SearchMyContactsRequest>",
        a(), NcsoapRequestsGetSearchMyContactsRequest);
    ASSERT_NE(nullptr, contacts);
    keepInBody(NcsoapRequestsSetSearchMyContactsRequest, contacts);
    DeleteRequest(contacts);

    NcsoapSearchRequestParam search;
    NcsoapFilterParam filter;
    NcsoapFilterParamConstruct(&filter, a());
    // The required filter is empty, which the schema allows because none of its members is
    // required.
    NcsoapSearchRequestParamConstruct(&search, &filter, a());
    NcsoapFilterParamDestruct(&filter);
    keepInBody(NcsoapRequestsSetSearchRequest, &search);
    NcsoapSearchRequestParamDestruct(&search);

    // The verdicts come back in the order of the documents, so one index serves both lists.
    const auto verdicts = rux::xmltest::ValidateAllAgainstSchema(
        documents, RuxTestPath(NCSOAP_SCHEMA_DIR "/NcsoapRequests.xsd"));
    for (size_t i = 0; i < documents.size(); ++i)
        EXPECT_TRUE(verdicts[i].valid) << documents[i] << "\n" << verdicts[i].printed;
}

// Every element and group below a content model, with the callbacks its row calls for: a
// sequence group has none; a choice group and every single element new, store and delete; a
// list also the item callbacks.
void WalkParticle(const RuxXsdElementDef* e, std::set<uint32_t>* numbers)
{
    // Groups have no name, hence the guard before the name is turned into a string.
    SCOPED_TRACE(e->name ? e->name : "");
    // The set is shared by the types of the table, so a number has to be unique across the schema
    // and not just within one type.
    EXPECT_TRUE(numbers->insert(e->number).second) << "number " << e->number << " twice";
    // The raw flag marks the place where undeclared elements are kept as text, and it has to stand
    // on exactly the element of that name.
    EXPECT_EQ(e->raw != 0, std::string(e->name ? e->name : "") == "unparsed");
    const bool callbacks = e->new_ || e->store || e->delete_;
    const bool itemCallbacks = e->newItem || e->addItem || e->deleteItem;
    // A sequence merely orders its members and stores nothing itself, so a callback on it would be
    // an error in the table.
    if (e->kind == RUX_XSD_KIND_SEQUENCE)
    {
        EXPECT_FALSE(callbacks || itemCallbacks);
        // A content sequence is optional exactly when every member is.
        bool allOptional = true;
        // One required member is enough to make the group required.
        for (uint32_t i = 0; i < e->childCount; ++i) allOptional &= e->children[i].minOccurs == 0;
        EXPECT_EQ(allOptional ? 0u : 1u, e->minOccurs);
    }
    else
    {
        EXPECT_TRUE(e->new_ && e->store && e->delete_);
        // Item callbacks belong to lists and have to come as a full set. A single element with one
        // of them, or a list that lacks one, fails.
        EXPECT_EQ(e->maxOccurs > 1, e->newItem && e->addItem && e->deleteItem);
    }
    // Walks down the whole tree, so nested groups and the alternatives of a choice are checked by
    // the same rules.
    for (uint32_t i = 0; i < e->childCount; ++i) WalkParticle(&e->children[i], numbers);
}

TEST_F(NcsoapRequestsTest, DescriptorTable)
{
    // The macro pairs the address of a descriptor with the name of its type as text, so the name
    // inside the descriptor can be compared with the one the code uses.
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
        TYPE(NcsoapInviteToConferenceRequestParam),
        TYPE(NcsoapGetParticipantsRequestParam),
        TYPE(NcsoapCreateRoomRequestParam),
        TYPE(NcsoapDeleteRoomRequestParam),
        TYPE(NcsoapCreateRoomPINRequestParam),
        TYPE(NcsoapRemoveRoomPINRequestParam),
        TYPE(NcsoapLockRoomRequestParam),
        TYPE(NcsoapUnlockRoomRequestParam),
        TYPE(NcsoapLogOutRequestParam),
        TYPE(NcsoapLeaveConferenceRequestParam),
        TYPE(NcsoapGetPortalVersionRequestParam),
        TYPE(NcsoapMuteAudioRequestParam),
        TYPE(NcsoapUnmuteAudioRequestParam),
        TYPE(NcsoapStartVideoRequestParam),
        TYPE(NcsoapStopVideoRequestParam),
        TYPE(NcsoapGetUserNameRequestParam),
        TYPE(NcsoapGetEntityByRoomKeyRequestParam),
        TYPE(NcsoapCreateRoomURLRequestParam),
        TYPE(NcsoapRemoveRoomURLRequestParam),
        TYPE(NcsoapUpdatePasswordRequestParam),
        TYPE(NcsoapCreateWebcastURLRequestParam),
        TYPE(NcsoapRemoveWebcastURLRequestParam),
        TYPE(NcsoapGetWebcastURLRequestParam),
        TYPE(NcsoapCreateWebcastPINRequestParam),
        TYPE(NcsoapRemoveWebcastPINRequestParam),
        TYPE(NcsoapCreateModeratorPINRequestParam),
        TYPE(NcsoapRemoveModeratorPINRequestParam),
        TYPE(NcsoapCreateScheduledRoomRequestParam),
        TYPE(NcsoapGetInviteContentRequestParam),
        TYPE(NcsoapGetConferenceIDRequestParam),
        TYPE(NcsoapGenerateAuthTokenRequestParam),
        TYPE(NcsoapGetPortalFeaturesRequestParam),
        TYPE(NcsoapGetLoginAndWelcomeBannerRequestParam),
        TYPE(NcsoapGetModeratorURLWithTokenRequestParam),
        TYPE(NcsoapGetRoomAccessOptionsRequestParam),
        TYPE(NcsoapPortalPrefixRequestParam),
        TYPE(NcsoapStartRecordingRequestParam),
        TYPE(NcsoapStopRecordingRequestParam),
        TYPE(NcsoapPauseRecordingRequestParam),
        TYPE(NcsoapResumeRecordingRequestParam),
        TYPE(NcsoapGetRecordingProfilesRequestParam),
        TYPE(NcsoapRaiseHandRequestParam),
        TYPE(NcsoapUnraiseHandRequestParam),
        TYPE(NcsoapSetEndpointDetailsRequestParam),
        TYPE(NcsoapLogoutAllOtherSessionsRequestParam),
        TYPE(NcsoapGetChangePasswordHtmlUrlWithTokenRequestParam),
        TYPE(NcsoapdisconnectConferenceAllRequestParam),
        TYPE(NcsoapmuteAudioServerAllRequestParam),
        TYPE(NcsoapmuteAudioClientAllRequestParam),
        TYPE(NcsoapmuteVideoServerAllRequestParam),
        TYPE(NcsoapmuteVideoClientAllRequestParam),
        TYPE(NcsoapLogInTypeRequestParam),
        TYPE(NcsoapEndpointFeatureParam),
        TYPE(NcsoapRequests),
        TYPE(NcsoapClientTypeEnum),
        TYPE(NcsoapSortDirEnum),
        TYPE(NcsoapEntityTypeEnum),
        TYPE(NcsoapEndpointFeatureNameEnum),
#undef TYPE
    };
    // Collects the element numbers over the whole loop; WalkParticle reports one that turns up
    // twice.
    std::set<uint32_t> numbers;
    size_t holders = 0;
    for (const auto& [type, name] : types)
    {
        SCOPED_TRACE(name);
        EXPECT_STREQ(name, type->name);
        const RuxXsdElementDef* content = RuxXsdTypeGetContent(type);
        // These two request types accept no child element and the enumerations are plain values,
        // so none of them has a content model. For another type a missing model is a failure.
        if (std::string(name) == "NcsoapLogInGuestRequestParam" ||
            std::string(name) == "NcsoapGetEntityByRoomKeyRequestParam" ||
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
        // The holder is the only attribute a type may list, so a type with an attribute of another
        // kind fails here.
        EXPECT_EQ(holder, type->attributeCount != 0);
        holders += holder;
    }
    // The 72 record types, the Body and the four enumerations; 30 types keep unknown attributes.
    EXPECT_EQ(77u, std::size(types));
    EXPECT_EQ(30u, holders);
    // A lower bound that notices a walk which stops too early. It does not fix the exact number.
    EXPECT_GE(numbers.size(), 230u);
}

// ---- Invitations, participants, rooms, log-out, lookups, media, room links, PINs, tokens ----

// A request Body in the binding's namespace holding one request element, in no namespace, of that
// content; the prefix x of the kept elements is declared on the Body.
std::string Doc(const std::string& root, const std::string& content,
                const std::string& attributes = "")
{
    // With root "LockRoomRequest" and content "<roomID>r1</roomID>" the Body holds
    // "<LockRoomRequest><roomID>r1</roomID></LockRoomRequest>". The space before the attributes is
    // added only when there are some.
    return std::string("<n:soap_Body xmlns:n=\"") + kNs + "\" xmlns:x=\"urn:x\"><" + root +
           (attributes.empty() ? "" : " " + attributes) + ">" + content + "</" + root +
           "></n:soap_Body>";
}

// One request document with the verdict of the schema and that of the binding. The two can differ:
// "invite-nobody" is invalid for the schema, yet the binding reads it.
struct RequestFixture
{
    // Appears in the messages and lets RF find a fixture, so it has to be unique.
    const char* id;
    const char* root;
    std::string content;
    bool valid;           // the schema accepts it (xmllint)
    bool parses;          // the binding accepts it
    // The normal form: self-closing tags are written out and unknown attributes appear under
    // unparsedAttr. It stays empty for a fixture the binding refuses.
    std::string written;  // Encode under the root's name, when it parses
    // Comes last with a default, so most entries can leave it out.
    const char* attributes = "";
};

const std::vector<RequestFixture>& RequestFixtures()
{
    // Built on first use and kept, so the references handed out by the functions below stay valid.
    // The order counts: FirstOf takes the first accepted entry of a root.
    static const std::vector<RequestFixture> fixtures = {
        // Invitations, participants and rooms.
        {"invite-entity", "InviteToConferenceRequest",
         "<conferenceID>c1</conferenceID><entityID>e1</entityID>", true, true,
         "<InviteToConferenceRequest><conferenceID>c1</conferenceID><entityID>e1</entityID>"
         "</InviteToConferenceRequest>"},
        {"invite-address", "InviteToConferenceRequest",
         "<conferenceID>c&amp;1</conferenceID><invite>a@b&lt;c></invite>"
         "<extra a=\"1\">t&amp;u</extra>",
         true, true,
         "<InviteToConferenceRequest unparsedAttr=\"u&quot;v\"><conferenceID>c&amp;1</conferenceID>"
         "<invite>a@b&lt;c></invite><extra a=\"1\">t&amp;u</extra></InviteToConferenceRequest>",
         "unparsedAttr=\"u&quot;v\""},
        // A missing last member is not looked for: the record holds no invitee.
        {"invite-nobody", "InviteToConferenceRequest", "<conferenceID>c1</conferenceID>", false,
         true,
         "<InviteToConferenceRequest><conferenceID>c1</conferenceID></InviteToConferenceRequest>"},
        {"participants", "GetParticipantsRequest", "<conferenceID>c1</conferenceID>", true, true,
         "<GetParticipantsRequest><conferenceID>c1</conferenceID></GetParticipantsRequest>"},
        {"participants-filter", "GetParticipantsRequest",
         "<conferenceID>c1</conferenceID><Filter><start>0</start><limit>10</limit></Filter>"
         "<x:k>v</x:k>",
         true, true,
         "<GetParticipantsRequest><conferenceID>c1</conferenceID><Filter><start>0</start>"
         "<limit>10</limit></Filter><x:k>v</x:k></GetParticipantsRequest>"},
        {"create-room", "CreateRoomRequest", "<name>Room 1</name><extension>4711</extension>", true,
         true,
         "<CreateRoomRequest><name>Room 1</name><extension>4711</extension></CreateRoomRequest>"},
        {"create-room-swapped", "CreateRoomRequest",
         "<extension>4711</extension><name>Room 1</name>", false, false, ""},
        {"delete-room", "DeleteRoomRequest", "<roomID>r1</roomID><extra/>", true, true,
         "<DeleteRoomRequest><roomID>r1</roomID><extra></extra></DeleteRoomRequest>"},
        {"create-room-pin", "CreateRoomPINRequest", "<roomID>r1</roomID><PIN>1234</PIN>", true,
         true, "<CreateRoomPINRequest><roomID>r1</roomID><PIN>1234</PIN></CreateRoomPINRequest>"},
        {"remove-room-pin", "RemoveRoomPINRequest", "<roomID>r1</roomID>", true, true,
         "<RemoveRoomPINRequest><roomID>r1</roomID></RemoveRoomPINRequest>"},
        {"lock-room-empty-pin", "LockRoomRequest", "<roomID>r1</roomID><moderatorPIN/>", true, true,
         "<LockRoomRequest><roomID>r1</roomID><moderatorPIN></moderatorPIN></LockRoomRequest>"},
        {"lock-room", "LockRoomRequest", "<roomID>r1</roomID>", true, true,
         "<LockRoomRequest><roomID>r1</roomID></LockRoomRequest>"},
        {"unlock-room", "UnlockRoomRequest",
         "<roomID>r1</roomID><moderatorPIN>99</moderatorPIN>"
         "<x:k/>",
         true, true,
         "<UnlockRoomRequest><roomID>r1</roomID><moderatorPIN>99</moderatorPIN><x:k></x:k>"
         "</UnlockRoomRequest>"},
        // Log-out, lookups, audio and video.
        {"logout", "LogOutRequest", "", true, true, "<LogOutRequest></LogOutRequest>"},
        {"leave", "LeaveConferenceRequest",
         "<conferenceID>c1</conferenceID><participantID>p1</participantID>", true, true,
         "<LeaveConferenceRequest><conferenceID>c1</conferenceID><participantID>p1</participantID>"
         "</LeaveConferenceRequest>"},
        {"portal-version", "GetPortalVersionRequest", "<extra>1</extra>", true, true,
         "<GetPortalVersionRequest><extra>1</extra></GetPortalVersionRequest>"},
        {"mute-audio-empty", "MuteAudioRequest", "<conferenceID/><participantID></participantID>",
         true, true,
         "<MuteAudioRequest><conferenceID></conferenceID><participantID></participantID>"
         "</MuteAudioRequest>"},
        {"unmute-audio", "UnmuteAudioRequest",
         "<conferenceID>c</conferenceID><participantID>p</participantID>", true, true,
         "<UnmuteAudioRequest><conferenceID>c</conferenceID><participantID>p</participantID>"
         "</UnmuteAudioRequest>"},
        {"start-video", "StartVideoRequest",
         "<conferenceID>c</conferenceID><participantID>p</participantID>", true, true,
         "<StartVideoRequest><conferenceID>c</conferenceID><participantID>p</participantID>"
         "</StartVideoRequest>"},
        {"stop-video", "StopVideoRequest",
         "<conferenceID>c</conferenceID><participantID>p</participantID>", true, true,
         "<StopVideoRequest><conferenceID>c</conferenceID><participantID>p</participantID>"
         "</StopVideoRequest>"},
        {"stop-video-swapped", "StopVideoRequest",
         "<participantID>p</participantID><conferenceID>c</conferenceID>", false, false, ""},
        {"user-name", "GetUserNameRequest", "<a>1</a><b x=\"2\"/>", true, true,
         "<GetUserNameRequest unparsedAttr=\"n\"><a>1</a><b x=\"2\"></b></GetUserNameRequest>",
         "unparsedAttr=\"n\""},
        {"roomkey", "GetEntityByRoomKeyRequest", "", true, true,
         "<GetEntityByRoomKeyRequest></GetEntityByRoomKeyRequest>"},
        {"roomkey-declaration", "GetEntityByRoomKeyRequest", "", true, true,
         "<GetEntityByRoomKeyRequest></GetEntityByRoomKeyRequest>", "xmlns:z=\"urn:z\""},
        {"roomkey-key", "GetEntityByRoomKeyRequest", "<roomKey>k</roomKey>", false, false, ""},
        {"roomkey-kept-namespace", "GetEntityByRoomKeyRequest", "<x:roomKey>k</x:roomKey>", false,
         false, ""},
        {"roomkey-attribute", "GetEntityByRoomKeyRequest", "", false, false, "", "k=\"v\""},
        // Room links, the password, webcasts and moderator PINs.
        {"room-url", "CreateRoomURLRequest", "<roomID>r1</roomID><extra a=\"1\"/>", true, true,
         "<CreateRoomURLRequest><roomID>r1</roomID><extra a=\"1\"></extra></CreateRoomURLRequest>"},
        {"remove-room-url", "RemoveRoomURLRequest", "<roomID>r1</roomID>", true, true,
         "<RemoveRoomURLRequest><roomID>r1</roomID></RemoveRoomURLRequest>"},
        {"password", "UpdatePasswordRequest", "<password>p&amp;w&lt;d\"</password>", true, true,
         "<UpdatePasswordRequest><password>p&amp;w&lt;d&quot;</password></UpdatePasswordRequest>"},
        {"password-attribute", "UpdatePasswordRequest", "<password>p</password>", false, false, "",
         "unparsedAttr=\"v\""},
        {"webcast-url", "CreateWebcastURLRequest", "<roomID>r</roomID>", true, true,
         "<CreateWebcastURLRequest><roomID>r</roomID></CreateWebcastURLRequest>"},
        {"remove-webcast-url", "RemoveWebcastURLRequest", "<roomID>r</roomID>", true, true,
         "<RemoveWebcastURLRequest><roomID>r</roomID></RemoveWebcastURLRequest>"},
        {"get-webcast-url", "GetWebcastURLRequest", "<roomID></roomID>", true, true,
         "<GetWebcastURLRequest><roomID></roomID></GetWebcastURLRequest>"},
        {"webcast-pin", "CreateWebcastPINRequest", "<roomID>r</roomID><PIN>12</PIN>", true, true,
         "<CreateWebcastPINRequest><roomID>r</roomID><PIN>12</PIN></CreateWebcastPINRequest>"},
        {"webcast-pin-swapped", "CreateWebcastPINRequest", "<PIN>12</PIN><roomID>r</roomID>", false,
         false, ""},
        {"remove-webcast-pin", "RemoveWebcastPINRequest", "<roomID>r</roomID>", true, true,
         "<RemoveWebcastPINRequest><roomID>r</roomID></RemoveWebcastPINRequest>"},
        {"moderator-pin", "CreateModeratorPINRequest", "<roomID>r</roomID><PIN>34</PIN><extra/>",
         true, true,
         "<CreateModeratorPINRequest><roomID>r</roomID><PIN>34</PIN><extra></extra>"
         "</CreateModeratorPINRequest>"},
        // Rooms, invitations, tokens and portal information.
        {"remove-moderator-pin", "RemoveModeratorPINRequest", "<roomID>r</roomID>", true, true,
         "<RemoveModeratorPINRequest><roomID>r</roomID></RemoveModeratorPINRequest>"},
        {"scheduled-room", "CreateScheduledRoomRequest", "", true, true,
         "<CreateScheduledRoomRequest></CreateScheduledRoomRequest>"},
        {"scheduled-room-pin", "CreateScheduledRoomRequest", "<setPIN>false</setPIN><x:k/>", true,
         true,
         "<CreateScheduledRoomRequest><setPIN>false</setPIN><x:k></x:k>"
         "</CreateScheduledRoomRequest>"},
        {"invite-content", "GetInviteContentRequest", "", true, true,
         "<GetInviteContentRequest></GetInviteContentRequest>"},
        {"conference-id", "GetConferenceIDRequest", "", true, true,
         "<GetConferenceIDRequest></GetConferenceIDRequest>"},
        {"auth-token", "GenerateAuthTokenRequest",
         "<validityTime>-5</validityTime><endpointId>ep</endpointId>", true, true,
         "<GenerateAuthTokenRequest><validityTime>-5</validityTime><endpointId>ep</endpointId>"
         "</GenerateAuthTokenRequest>"},
        {"auth-token-zero", "GenerateAuthTokenRequest",
         "<validityTime>0</validityTime><endpointId/>", true, true,
         "<GenerateAuthTokenRequest><validityTime>0</validityTime><endpointId></endpointId>"
         "</GenerateAuthTokenRequest>"},
        {"auth-token-no-time", "GenerateAuthTokenRequest", "<endpointId>ep</endpointId>", false,
         false, ""},
        {"portal-features", "GetPortalFeaturesRequest", "", true, true,
         "<GetPortalFeaturesRequest></GetPortalFeaturesRequest>"},
        {"banner", "getLoginAndWelcomeBannerRequest", "", true, true,
         "<getLoginAndWelcomeBannerRequest></getLoginAndWelcomeBannerRequest>"},
        {"moderator-url", "GetModeratorURLWithTokenRequest", "<roomID>r</roomID>", true, true,
         "<GetModeratorURLWithTokenRequest><roomID>r</roomID></GetModeratorURLWithTokenRequest>"},
        {"access-options", "GetRoomAccessOptionsRequest", "", true, true,
         "<GetRoomAccessOptionsRequest></GetRoomAccessOptionsRequest>"},
        {"portal-prefix", "PortalPrefixRequest", "", true, true,
         "<PortalPrefixRequest unparsedAttr=\"\"></PortalPrefixRequest>", "unparsedAttr=\"\""},
    };
    return fixtures;
}

// Finds a fixture by its id. An unknown id is recorded as a failure, and an empty static fixture
// is returned so that the reference stays valid.
const RequestFixture& RF(const std::string& id)
{
    for (const RequestFixture& f : RequestFixtures())
        if (id == f.id)
            return f;
    ADD_FAILURE() << "no fixture " << id;
    static const RequestFixture none{"", "", "", false, false, ""};
    return none;
}

// The operations of one request type, as untyped entries.
struct RequestRoot
{
    // The element name as sent, which also serves as the key of the table.
    const char* element;
    // Picks this request out of a Body. It answers null when the Body is null or holds another
    // member, which ParseRequest relies on.
    const void* (*member)(const NcsoapRequests*);
    // Frees the whole Body through its member, so it fits records that came from ParseRequest and
    // no others.
    void (*destroy)(void*);
    bool (*equal)(const void*, const void*);
    bool (*encode)(const void*, const char*, RuxString*);
    // Assign and its sibling answer the target as an untyped pointer, so a test can compare it
    // with the target it passed in.
    void* (*assign)(void*, const void*);
    void* (*assignElements)(void*, const void*);
    const char* (*attribute)(const void*);      // null for a type without the holder
    RuxStringVector* (*unparsed)(const void*);  // null for a type that keeps nothing
};

// Wraps a typed getter for the untyped table. The lambda captures nothing and can therefore be
// stored as a plain function pointer.
#define NCSOAP_HOLDER(T) [](const void* r) { return T##GetUnparsedAttr(static_cast<const T*>(r)); }
#define NCSOAP_KEPT(T) [](const void* r) { return T##GetUnparsed(static_cast<const T*>(r)); }
// T names the record type and M the ending of the Body's getter. M is separate from the element
// because they can differ: getLoginAndWelcomeBannerRequest is read by the getter ending in
// GetLoginAndWelcomeBannerRequest.
#define NCSOAP_REQUEST_(element, T, M, attribute, unparsed)                                      \
    RequestRoot                                                                                  \
    {                                                                                            \
        element, [](const NcsoapRequests* b) -> const void* { return NcsoapRequestsGet##M(b); }, \
            [](void* r) { DeleteRequest(r); },                                                   \
            [](const void* x, const void* y)                                                     \
        { return T##Equal(static_cast<const T*>(x), static_cast<const T*>(y)); },                \
            [](const void* r, const char* name, RuxString* out)                                  \
        { return T##Encode(static_cast<const T*>(r), name, nullptr, nullptr, false, out); },     \
            [](void* x, const void* y) -> void*                                                  \
        { return T##Assign(static_cast<T*>(x), static_cast<const T*>(y)); },                     \
            [](void* x, const void* y) -> void*                                                  \
        { return T##AssignElements(static_cast<T*>(x), static_cast<const T*>(y)); },             \
            attribute, unparsed                                                                  \
    }
// For types that keep unknown elements but refuse unknown attributes; the null entry tells the
// tests to expect a refusal.
#define NCSOAP_REQUEST(element, T, M) NCSOAP_REQUEST_(element, T, M, nullptr, NCSOAP_KEPT(T))
// For types that keep both.
#define NCSOAP_REQUEST_ATTR(element, T, M) \
    NCSOAP_REQUEST_(element, T, M, NCSOAP_HOLDER(T), NCSOAP_KEPT(T))

// One entry per request type of this group. The fixtures have to cover each of them, which
// RequestFixturesParseAndWriteBack checks at its end.
const std::vector<RequestRoot>& RequestRoots()
{
    static const std::vector<RequestRoot> roots = {
        NCSOAP_REQUEST_ATTR("InviteToConferenceRequest", NcsoapInviteToConferenceRequestParam,
                            InviteToConferenceRequest),
        NCSOAP_REQUEST_ATTR("GetParticipantsRequest", NcsoapGetParticipantsRequestParam,
                            GetParticipantsRequest),
        NCSOAP_REQUEST_ATTR("CreateRoomRequest", NcsoapCreateRoomRequestParam, CreateRoomRequest),
        NCSOAP_REQUEST_ATTR("DeleteRoomRequest", NcsoapDeleteRoomRequestParam, DeleteRoomRequest),
        NCSOAP_REQUEST_ATTR("CreateRoomPINRequest", NcsoapCreateRoomPINRequestParam,
                            CreateRoomPINRequest),
        NCSOAP_REQUEST_ATTR("RemoveRoomPINRequest", NcsoapRemoveRoomPINRequestParam,
                            RemoveRoomPINRequest),
        NCSOAP_REQUEST_ATTR("LockRoomRequest", NcsoapLockRoomRequestParam, LockRoomRequest),
        NCSOAP_REQUEST_ATTR("UnlockRoomRequest", NcsoapUnlockRoomRequestParam, UnlockRoomRequest),
        NCSOAP_REQUEST_ATTR("LogOutRequest", NcsoapLogOutRequestParam, LogOutRequest),
        NCSOAP_REQUEST_ATTR("LeaveConferenceRequest", NcsoapLeaveConferenceRequestParam,
                            LeaveConferenceRequest),
        NCSOAP_REQUEST_ATTR("GetPortalVersionRequest", NcsoapGetPortalVersionRequestParam,
                            GetPortalVersionRequest),
        NCSOAP_REQUEST_ATTR("MuteAudioRequest", NcsoapMuteAudioRequestParam, MuteAudioRequest),
        NCSOAP_REQUEST_ATTR("UnmuteAudioRequest", NcsoapUnmuteAudioRequestParam,
                            UnmuteAudioRequest),
        NCSOAP_REQUEST_ATTR("StartVideoRequest", NcsoapStartVideoRequestParam, StartVideoRequest),
        NCSOAP_REQUEST_ATTR("StopVideoRequest", NcsoapStopVideoRequestParam, StopVideoRequest),
        NCSOAP_REQUEST_ATTR("GetUserNameRequest", NcsoapGetUserNameRequestParam,
                            GetUserNameRequest),
        NCSOAP_REQUEST_("GetEntityByRoomKeyRequest", NcsoapGetEntityByRoomKeyRequestParam,
                        GetEntityByRoomKeyRequest, nullptr, nullptr),
        NCSOAP_REQUEST("CreateRoomURLRequest", NcsoapCreateRoomURLRequestParam,
                       CreateRoomURLRequest),
        NCSOAP_REQUEST("RemoveRoomURLRequest", NcsoapRemoveRoomURLRequestParam,
                       RemoveRoomURLRequest),
        NCSOAP_REQUEST("UpdatePasswordRequest", NcsoapUpdatePasswordRequestParam,
                       UpdatePasswordRequest),
        NCSOAP_REQUEST("CreateWebcastURLRequest", NcsoapCreateWebcastURLRequestParam,
                       CreateWebcastURLRequest),
        NCSOAP_REQUEST("RemoveWebcastURLRequest", NcsoapRemoveWebcastURLRequestParam,
                       RemoveWebcastURLRequest),
        NCSOAP_REQUEST("GetWebcastURLRequest", NcsoapGetWebcastURLRequestParam,
                       GetWebcastURLRequest),
        NCSOAP_REQUEST("CreateWebcastPINRequest", NcsoapCreateWebcastPINRequestParam,
                       CreateWebcastPINRequest),
        NCSOAP_REQUEST("RemoveWebcastPINRequest", NcsoapRemoveWebcastPINRequestParam,
                       RemoveWebcastPINRequest),
        NCSOAP_REQUEST("CreateModeratorPINRequest", NcsoapCreateModeratorPINRequestParam,
                       CreateModeratorPINRequest),
        NCSOAP_REQUEST("RemoveModeratorPINRequest", NcsoapRemoveModeratorPINRequestParam,
                       RemoveModeratorPINRequest),
        NCSOAP_REQUEST("CreateScheduledRoomRequest", NcsoapCreateScheduledRoomRequestParam,
                       CreateScheduledRoomRequest),
        NCSOAP_REQUEST("GetInviteContentRequest", NcsoapGetInviteContentRequestParam,
                       GetInviteContentRequest),
        NCSOAP_REQUEST("GetConferenceIDRequest", NcsoapGetConferenceIDRequestParam,
                       GetConferenceIDRequest),
        NCSOAP_REQUEST("GenerateAuthTokenRequest", NcsoapGenerateAuthTokenRequestParam,
                       GenerateAuthTokenRequest),
        NCSOAP_REQUEST("GetPortalFeaturesRequest", NcsoapGetPortalFeaturesRequestParam,
                       GetPortalFeaturesRequest),
        NCSOAP_REQUEST("getLoginAndWelcomeBannerRequest",
                       NcsoapGetLoginAndWelcomeBannerRequestParam, GetLoginAndWelcomeBannerRequest),
        NCSOAP_REQUEST("GetModeratorURLWithTokenRequest",
                       NcsoapGetModeratorURLWithTokenRequestParam, GetModeratorURLWithTokenRequest),
        NCSOAP_REQUEST("GetRoomAccessOptionsRequest", NcsoapGetRoomAccessOptionsRequestParam,
                       GetRoomAccessOptionsRequest),
        NCSOAP_REQUEST_ATTR("PortalPrefixRequest", NcsoapPortalPrefixRequestParam,
                            PortalPrefixRequest),
    };
    return roots;
}
#undef NCSOAP_REQUEST
#undef NCSOAP_REQUEST_ATTR
#undef NCSOAP_REQUEST_
#undef NCSOAP_KEPT
#undef NCSOAP_HOLDER

// A name that is not in the table is recorded as a failure; the first entry is returned just to
// have a valid reference.
const RequestRoot& RequestRootOf(const std::string& element)
{
    for (const RequestRoot& r : RequestRoots())
        if (element == r.element)
            return r;
    ADD_FAILURE() << "no root " << element;
    return RequestRoots()[0];
}

// The counterpart of ReadRequest for a root known by name. It expects a complete Body document, as
// Doc makes it, and its result has to go back through the entry's destroy.
void* ParseRequest(const std::string& root, const std::string& document, RuxAllocator* allocator,
                   std::string* error)
{
    auto* body = ParseWith<NcsoapRequests>(NcsoapRequestsGetSchema(), document, allocator, error);
    const void* record = RequestRootOf(root).member(body);
    if (!record)
    {
        // The Body was read but holds a different request, so nobody else could free it.
        if (body)
            NcsoapRequestsDelete(body);
        return nullptr;
    }
    BodiesOfRequests()[record] = body;
    // The table's getter answers a const pointer, but the Body was created here and is not const,
    // so the tests may assign to its member.
    return const_cast<void*>(record);
}

TEST_F(NcsoapRequestsTest, RequestFixturesParseAndWriteBack)
{
    // Fixes the size of the table, so that a removed entry does not quietly shrink the tests that
    // loop over it.
    EXPECT_EQ(36u, RequestRoots().size());
    std::set<std::string> covered;
    std::vector<std::string> documents;
    for (const RequestFixture& f : RequestFixtures())
    {
        SCOPED_TRACE(f.id);
        // Stored before the parse and also for refused fixtures, which keeps the index of the
        // documents in step with the fixtures for the verdicts below.
        documents.push_back(Doc(f.root, f.content, f.attributes));
        std::string error;
        void* r = ParseRequest(f.root, documents.back(), a(), &error);
        EXPECT_EQ(f.parses, r != nullptr) << error;
        if (!r)
            continue;
        // Notes the roots of which at least one fixture was read.
        covered.insert(f.root);
        const RequestRoot& root = RequestRootOf(f.root);
        EXPECT_EQ(f.written, Write(root.encode, r, f.root));
        // What was written reads back as the same record.
        const std::string written = Str(&out_);
        // The position behind the start tag. For "<LogOutRequest></LogOutRequest>" it is 15, which
        // is also where the last "</" begins, so the content between them is empty.
        const size_t open = written.find('>') + 1;
        void* again = ParseRequest(
            f.root, Doc(f.root, written.substr(open, written.rfind("</") - open), f.attributes),
            a(), &error);
        // Text the binding wrote itself has to be readable, so a refusal here is fatal for the
        // test.
        ASSERT_NE(nullptr, again) << error;
        // The attributes were passed along a second time because the cut above removed them with
        // the start tag.
        EXPECT_TRUE(root.equal(r, again));
        root.destroy(again);
        root.destroy(r);
    }
    // Each root has to have a fixture that parses; FirstOf depends on it.
    EXPECT_EQ(RequestRoots().size(), covered.size());
    const auto verdicts = rux::xmltest::ValidateAllAgainstSchema(
        documents, RuxTestPath(NCSOAP_SCHEMA_DIR "/NcsoapRequests.xsd"));
    // Compares with the expected verdict and not just with success, as some fixtures are meant to
    // be invalid.
    for (size_t i = 0; i < documents.size(); ++i)
        EXPECT_EQ(RequestFixtures()[i].valid, verdicts[i].valid) << RequestFixtures()[i].id << "\n"
                                                                 << documents[i] << "\n"
                                                                 << verdicts[i].printed;
    ExpectAllWellFormed();
}

// The first fixture of each type that parses: its content and what it writes.
const RequestFixture& FirstOf(const std::string& root)
{
    // Entries the binding refuses are passed over, since they have no written form to build on.
    for (const RequestFixture& f : RequestFixtures())
        if (root == f.root && f.parses)
            return f;
    ADD_FAILURE() << "no fixture of " << root;
    return RequestFixtures()[0];
}

TEST_F(NcsoapRequestsTest, RequestTypesKeepWhatTheyDeclare)
{
    for (const RequestRoot& t : RequestRoots())
    {
        SCOPED_TRACE(t.element);
        const RequestFixture& f = FirstOf(t.element);
        const std::string element = t.element;
        // Cuts the content out of the expected text. The end tag is the element name plus three
        // characters, so "<LockRoomRequest><roomID>r1</roomID></LockRoomRequest>" leaves
        // "<roomID>r1</roomID>". Attributes go with the start tag.
        const std::string inner =
            f.written.substr(f.written.find('>') + 1,
                             f.written.size() - f.written.find('>') - 1 - element.size() - 3);
        std::string error;

        // An undeclared element after the declared ones is kept as it came, where the type keeps
        // anything.
        void* r = ParseRequest(
            element, Doc(element, f.content + "<x:more a=\"1\">m&amp;n</x:more>"), a(), &error);
        // A type that keeps nothing refuses the whole document and does not just drop the element.
        if (!t.unparsed)
            EXPECT_EQ(nullptr, r);
        else
        {
            ASSERT_NE(nullptr, r) << error;
            const std::vector<std::string> kept = Texts(t.unparsed(r));
            ASSERT_FALSE(kept.empty());
            // The list may already hold kept elements of the fixture itself; the new one came last
            // and has to be last.
            EXPECT_EQ("<x:more a=\"1\">m&amp;n</x:more>", kept.back());
            EXPECT_EQ(
                "<" + element + ">" + inner + "<x:more a=\"1\">m&amp;n</x:more></" + element + ">",
                Write(t.encode, r, t.element));
            t.destroy(r);
        }

        // Undeclared attributes: the holder keeps the last one and writes it back only under a
        // name; without a holder the request is refused. A namespace declaration is neither.
        r = ParseRequest(element,
                         Doc(element, f.content, "xmlns:z=\"urn:z\" z:a=\"1\" k=\"a&quot;b\""), a(),
                         &error);
        if (!t.attribute)
        {
            // The message names the first unknown attribute with its prefix. The declaration
            // before it was passed over.
            EXPECT_EQ(nullptr, r);
            EXPECT_EQ("Attribute \"z:a\" NOT FOUND.", error);
        }
        else
        {
            ASSERT_NE(nullptr, r) << error;
            // Two attributes came in, z:a and then k. The later value is the one kept, with its
            // escape resolved.
            EXPECT_STREQ("a\"b", t.attribute(r));
            EXPECT_EQ("<" + element + " unparsedAttr=\"a&quot;b\">" + inner + "</" + element + ">",
                      Write(t.encode, r, t.element));
            // Without a name there is no start tag that could carry the attribute, so only the
            // content is left.
            EXPECT_EQ(inner, Write(t.encode, r, ""));
            t.destroy(r);
        }
        r = ParseRequest(element, Doc(element, f.content, "xmlns:z=\"urn:z\""), a(), &error);
        // Types without a holder have to accept this too: a lone namespace declaration is no
        // reason for a refusal.
        ASSERT_NE(nullptr, r) << error;
        if (t.attribute)
        {
            EXPECT_EQ(nullptr, t.attribute(r));
        }
        t.destroy(r);

        // Assign takes everything of the source; AssignElements all but the attributes. The
        // destination starts with an attribute and content of its own where it can hold them.
        const std::string sourceContent = f.content + (t.unparsed ? "<x:s/>" : "");
        // A type without a holder would refuse the attribute, so its target starts without one.
        const std::string targetAttributes = t.attribute ? "k=\"target\"" : "";
        for (const bool elementsOnly : {false, true})
        {
            SCOPED_TRACE(elementsOnly ? "AssignElements" : "Assign");
            void* source = ParseRequest(element, Doc(element, sourceContent), a(), &error);
            void* target =
                ParseRequest(element, Doc(element, f.content, targetAttributes), a(), &error);
            ASSERT_NE(nullptr, source) << error;
            ASSERT_NE(nullptr, target) << error;
            // Both functions have the same signature, so the flag merely picks the pointer.
            EXPECT_EQ(target, (elementsOnly ? t.assignElements : t.assign)(target, source));
            // Written without a name, the text holds the members and the kept elements but not the
            // attributes. It can therefore be compared after both kinds of assignment.
            const std::string sourceMembers = Write(t.encode, source, "");
            EXPECT_EQ(sourceMembers, Write(t.encode, target, ""));
            // After AssignElements the target still has its own attribute, so it differs from the
            // source and Equal cannot serve. In the other cases the records have to be equal.
            if (t.attribute && elementsOnly)
                EXPECT_STREQ("target", t.attribute(target));
            else
                EXPECT_TRUE(t.equal(target, source));
            t.destroy(target);
            t.destroy(source);
        }
    }
    ExpectAllWellFormed();
}

TEST_F(NcsoapRequestsTest, RequestFixturesUnderFailingAllocations)
{
    for (const RequestFixture& f : RequestFixtures())
    {
        // A refused fixture has no complete record to compare with.
        if (!f.parses)
            continue;
        SCOPED_TRACE(f.id);
        const RequestRoot& t = RequestRootOf(f.root);
        const std::string doc = Doc(f.root, f.content, f.attributes);
        std::string error;
        const size_t before = allocator_.sizes().size();
        // A clean parse first: it gives the record to compare with and the number of allocations
        // to go through.
        void* whole = ParseRequest(f.root, doc, a(), &error);
        const size_t attempts = allocator_.sizes().size() - before;
        ASSERT_NE(nullptr, whole) << error;
        // The extra round at the end runs without a failure and so has to give a record.
        for (size_t k = 1; k <= attempts + 1; ++k)
        {
            allocator_.failOnce(static_cast<long>(k));
            void* r = ParseRequest(f.root, doc, a(), &error);
            allocator_.failOnce(0);
            if (r)
            {
                // Null is a valid answer to a failed allocation. A record that comes back in spite
                // of it has to be complete.
                EXPECT_TRUE(t.equal(r, whole)) << "k " << k;
                t.destroy(r);
            }
        }
        t.destroy(whole);
        // Checked per fixture, so a leak is reported under the id of the document that caused it
        // and not at the end of the test. The output string is not used here and holds no block.
        EXPECT_EQ(0u, allocator_.liveBlocks());
    }
}

TEST_F(NcsoapRequestsTest, InvitationAndParticipantRecords)
{
    // From ConstructDefault: an empty conference and no invitee element.
    NcsoapInviteToConferenceRequestParam invite;
    NcsoapInviteToConferenceRequestParamConstructDefault(&invite, a());
    // A required text is written even when empty, whereas an empty choice writes nothing. The
    // default record is therefore a request without an invitee.
    EXPECT_EQ(
        "<InviteToConferenceRequest><conferenceID></conferenceID></InviteToConferenceRequest>",
        Write(NcsoapInviteToConferenceRequestParamEncode, &invite, "InviteToConferenceRequest"));
    RuxXsdChoiceNcsoapInviteToConferenceRequestParam entity, address;
    RuxXsdChoiceNcsoapInviteToConferenceRequestParamConstructEntityIDCStr(&entity, "e1", a());
    RuxXsdChoiceNcsoapInviteToConferenceRequestParamConstructInviteCStr(&address, "a@b", a());
    // The second call replaces the alternative of the first. Both choices are copied, so the
    // originals are destructed by the test further down.
    NcsoapInviteToConferenceRequestParamSetChoice(&invite, &entity);
    NcsoapInviteToConferenceRequestParamSetChoice(&invite, &address);
    const RuxXsdChoiceNcsoapInviteToConferenceRequestParam* held =
        NcsoapInviteToConferenceRequestParamGetChoice(&invite);
    EXPECT_EQ(static_cast<uint32_t>(RUXXSDCHOICENCSOAPINVITETOCONFERENCEREQUESTPARAM_invite),
              RuxXsdChoiceNcsoapInviteToConferenceRequestParamGetType(held));
    // Pins the number as well as the name: invite is the second alternative, entityID the first.
    EXPECT_EQ(2u, RuxXsdChoiceNcsoapInviteToConferenceRequestParamGetType(held));
    EXPECT_EQ(nullptr, RuxXsdChoiceNcsoapInviteToConferenceRequestParamGetEntityID(held));
    EXPECT_STREQ("RUXXSDCHOICENCSOAPINVITETOCONFERENCEREQUESTPARAM_entityID",
                 RuxXsdChoiceNcsoapInviteToConferenceRequestParamTypeToCStr(1));
    // Set after the choice but written before it.
    NcsoapInviteToConferenceRequestParamSetConferenceIDCStr(&invite, "c1");
    EXPECT_EQ(
        "<InviteToConferenceRequest><conferenceID>c1</conferenceID><invite>a@b</invite>"
        "</InviteToConferenceRequest>",
        Write(NcsoapInviteToConferenceRequestParamEncode, &invite, "InviteToConferenceRequest"));
    // Construct takes the conference, then the choice.
    NcsoapInviteToConferenceRequestParam built;
    // The finished parameter order is the conference, the choice and the allocator. The result has
    // to equal the record that was put together step by step.
    NcsoapInviteToConferenceRequestParamConstructCStr(&built, "c1", &address, a());
    EXPECT_TRUE(NcsoapInviteToConferenceRequestParamEqual(&built, &invite));
    NcsoapInviteToConferenceRequestParamDestruct(&built);
    RuxXsdChoiceNcsoapInviteToConferenceRequestParamDestruct(&entity);
    RuxXsdChoiceNcsoapInviteToConferenceRequestParamDestruct(&address);
    NcsoapInviteToConferenceRequestParamDestruct(&invite);

    // The filter: absent after Construct, written between the conference and the kept texts once
    // set, destroyed by an Assign from a record without it.
    NcsoapGetParticipantsRequestParam participants, bare;
    NcsoapGetParticipantsRequestParamConstructCStr(&participants, "c1", a());
    NcsoapGetParticipantsRequestParamConstructCStr(&bare, "c2", a());
    EXPECT_EQ(nullptr, NcsoapGetParticipantsRequestParamGetFilter(&participants));
    // Text added by hand is written as given, so "<x:k/>" stays self-closing. The parser would
    // have stored "<x:k></x:k>".
    ASSERT_TRUE(RuxStringVectorAddCStr(&participants.unparsed, "<x:k/>", false));
    EXPECT_EQ("<P><conferenceID>c1</conferenceID><x:k/></P>",
              Write(NcsoapGetParticipantsRequestParamEncode, &participants, "P"));
    NcsoapFilterParam filter;
    NcsoapFilterParamConstruct(&filter, a());
    NcsoapFilterParamSetLimit(&filter, 10);
    ASSERT_NE(nullptr, NcsoapGetParticipantsRequestParamSetFilter(&participants, &filter));
    NcsoapFilterParamDestruct(&filter);
    // The lowest presence bit belongs to the filter. The required conference has a value at all
    // times and does not need one.
    EXPECT_EQ(1u, participants.presence_ & 1u);
    EXPECT_EQ("<P><conferenceID>c1</conferenceID><Filter><limit>10</limit></Filter><x:k/></P>",
              Write(NcsoapGetParticipantsRequestParamEncode, &participants, "P"));
    // The source has neither a filter nor kept texts, so both have to be gone from the target. The
    // writer confirms it below.
    NcsoapGetParticipantsRequestParamAssign(&participants, &bare);
    EXPECT_EQ(0u, participants.presence_ & 1u);
    EXPECT_EQ(nullptr, NcsoapGetParticipantsRequestParamGetFilter(&participants));
    EXPECT_EQ("<P><conferenceID>c2</conferenceID></P>",
              Write(NcsoapGetParticipantsRequestParamEncode, &participants, "P"));
    NcsoapGetParticipantsRequestParamDestruct(&participants);
    NcsoapGetParticipantsRequestParamDestruct(&bare);
    ExpectAllWellFormed();
}

TEST_F(NcsoapRequestsTest, RoomRecords)
{
    NcsoapLockRoomRequestParam lock;
    NcsoapLockRoomRequestParamConstructCStr(&lock, "r1", a());
    // An optional text is null until it is set.
    EXPECT_EQ(nullptr, NcsoapLockRoomRequestParamGetModeratorPIN(&lock));
    EXPECT_EQ("<LockRoomRequest><roomID>r1</roomID></LockRoomRequest>",
              Write(NcsoapLockRoomRequestParamEncode, &lock, "LockRoomRequest"));
    // An empty PIN is still a PIN that was set: the getter gives an empty text and not null, and
    // the element is written.
    ASSERT_NE(nullptr, NcsoapLockRoomRequestParamSetModeratorPINCStr(&lock, ""));
    EXPECT_STREQ("", NcsoapLockRoomRequestParamGetModeratorPIN(&lock));
    EXPECT_EQ("<LockRoomRequest><roomID>r1</roomID><moderatorPIN></moderatorPIN></LockRoomRequest>",
              Write(NcsoapLockRoomRequestParamEncode, &lock, "LockRoomRequest"));
    NcsoapLockRoomRequestParamDestruct(&lock);

    NcsoapCreateRoomPINRequestParam pin;
    // The order is the room and then the PIN, with escapes in both texts.
    NcsoapCreateRoomPINRequestParamConstructCStr(&pin, "r<1", "12&3", a());
    EXPECT_EQ("<C><roomID>r&lt;1</roomID><PIN>12&amp;3</PIN></C>",
              Write(NcsoapCreateRoomPINRequestParamEncode, &pin, "C"));
    NcsoapCreateRoomPINRequestParamDestruct(&pin);
    NcsoapCreateRoomRequestParam room;
    // The name comes first, then the extension; as both are plain texts, only the written form
    // shows a mix-up.
    NcsoapCreateRoomRequestParamConstructCStr(&room, "n", "e", a());
    EXPECT_EQ("<C><name>n</name><extension>e</extension></C>",
              Write(NcsoapCreateRoomRequestParamEncode, &room, "C"));
    NcsoapCreateRoomRequestParamDestruct(&room);
    ExpectAllWellFormed();
}

TEST_F(NcsoapRequestsTest, LogOutLookupAndMediaRecords)
{
    // Built however, the room-key lookup writes its two tags, and nothing without a name.
    NcsoapGetEntityByRoomKeyRequestParam key, byDefault, copy;
    // The type has no members, so there is little more than the allocator to carry over. All ways
    // to build or assign one have to end in the same state.
    NcsoapGetEntityByRoomKeyRequestParamConstruct(&key, a());
    NcsoapGetEntityByRoomKeyRequestParamConstructDefault(&byDefault, a());
    NcsoapGetEntityByRoomKeyRequestParamConstructCopy(&copy, &key);
    NcsoapGetEntityByRoomKeyRequestParamAssign(&copy, &byDefault);
    NcsoapGetEntityByRoomKeyRequestParamAssignElements(&copy, &byDefault);
    for (const NcsoapGetEntityByRoomKeyRequestParam* r : {&key, &byDefault, &copy})
    {
        // The record keeps its allocator even though it stores nothing else.
        EXPECT_EQ(a(), r->allocator_);
        EXPECT_EQ(
            "<GetEntityByRoomKeyRequest></GetEntityByRoomKeyRequest>",
            Write(NcsoapGetEntityByRoomKeyRequestParamEncode, r, "GetEntityByRoomKeyRequest"));
        EXPECT_EQ("", Write(NcsoapGetEntityByRoomKeyRequestParamEncode, r, ""));
    }
    // The descriptor has neither a content model nor attributes, which is why the parser refuses
    // anything inside this element.
    EXPECT_EQ(nullptr, RuxXsdTypeGetContent(&NcsoapGetEntityByRoomKeyRequestParam_XsdType));
    EXPECT_EQ(0u, NcsoapGetEntityByRoomKeyRequestParam_XsdType.attributeCount);
    for (auto* r : {&key, &byDefault, &copy}) NcsoapGetEntityByRoomKeyRequestParamDestruct(r);

    NcsoapLogOutRequestParam built, plain;
    // Nothing is required for a log-out, so the two constructors lead to the same two tags.
    NcsoapLogOutRequestParamConstruct(&built, a());
    NcsoapLogOutRequestParamConstructDefault(&plain, a());
    EXPECT_EQ("<LogOutRequest></LogOutRequest>",
              Write(NcsoapLogOutRequestParamEncode, &built, "LogOutRequest"));
    EXPECT_EQ("<LogOutRequest></LogOutRequest>",
              Write(NcsoapLogOutRequestParamEncode, &plain, "LogOutRequest"));
    NcsoapLogOutRequestParamDestruct(&built);
    NcsoapLogOutRequestParamDestruct(&plain);

    NcsoapMuteAudioRequestParam mute;
    // Empty ids are written as empty elements. The binding does not check whether a required text
    // has content.
    NcsoapMuteAudioRequestParamConstructCStr(&mute, "", "", a());
    EXPECT_EQ("<M><conferenceID></conferenceID><participantID></participantID></M>",
              Write(NcsoapMuteAudioRequestParamEncode, &mute, "M"));
    NcsoapMuteAudioRequestParamDestruct(&mute);
    NcsoapStopVideoRequestParam stop;
    NcsoapStopVideoRequestParamConstructCStr(&stop, "c", "p", a());
    EXPECT_EQ("<S><conferenceID>c</conferenceID><participantID>p</participantID></S>",
              Write(NcsoapStopVideoRequestParamEncode, &stop, "S"));
    NcsoapStopVideoRequestParamDestruct(&stop);

    NcsoapGetUserNameRequestParam user;
    NcsoapGetUserNameRequestParamConstruct(&user, a());
    // The attribute is stored as plain text and escaped on writing, while the kept elements below
    // are stored as finished markup and written untouched.
    NcsoapGetUserNameRequestParamSetUnparsedAttrCStr(&user, "u&1");
    ASSERT_TRUE(RuxStringVectorAddCStr(&user.unparsed, "<a>1&amp;2</a>", false));
    ASSERT_TRUE(RuxStringVectorAddCStr(&user.unparsed, "<b/>", false));
    EXPECT_EQ(
        "<GetUserNameRequest unparsedAttr=\"u&amp;1\"><a>1&amp;2</a><b/></GetUserNameRequest>",
        Write(NcsoapGetUserNameRequestParamEncode, &user, "GetUserNameRequest"));
    NcsoapGetUserNameRequestParamDestruct(&user);
    ExpectAllWellFormed();
}

TEST_F(NcsoapRequestsTest, RoomLinkPasswordAndPinRecordsWriteNoAttribute)
{
    NcsoapCreateWebcastPINRequestParam webcast;
    // A type without a holder can declare a namespace in its start tag but has no attribute of its
    // own to write there.
    NcsoapCreateWebcastPINRequestParamConstructCStr(&webcast, "r", "1", a());
    EXPECT_EQ(
        std::string("<des:W xmlns:des=\"") + kNs + "\"><roomID>r</roomID><PIN>1</PIN></des:W>",
        Write(NcsoapCreateWebcastPINRequestParamEncode, &webcast, "W", "des", kNs));
    NcsoapCreateWebcastPINRequestParamDestruct(&webcast);
    NcsoapCreateModeratorPINRequestParam moderator;
    NcsoapCreateModeratorPINRequestParamConstructCStr(&moderator, "r", "2", a());
    EXPECT_EQ("<M><roomID>r</roomID><PIN>2</PIN></M>",
              Write(NcsoapCreateModeratorPINRequestParamEncode, &moderator, "M"));
    NcsoapCreateModeratorPINRequestParamDestruct(&moderator);
    NcsoapUpdatePasswordRequestParam password;
    // An empty password is written as an empty element and not left out.
    NcsoapUpdatePasswordRequestParamConstructCStr(&password, "", a());
    EXPECT_EQ("<U><password></password></U>",
              Write(NcsoapUpdatePasswordRequestParamEncode, &password, "U"));
    NcsoapUpdatePasswordRequestParamDestruct(&password);
    ExpectAllWellFormed();
}

TEST_F(NcsoapRequestsTest, ScheduledRoomTokenAndPrefixRecords)
{
    NcsoapCreateScheduledRoomRequestParam room, bare;
    NcsoapCreateScheduledRoomRequestParamConstruct(&room, a());
    NcsoapCreateScheduledRoomRequestParamConstruct(&bare, a());
    EXPECT_EQ(
        "<CreateScheduledRoomRequest></CreateScheduledRoomRequest>",
        Write(NcsoapCreateScheduledRoomRequestParamEncode, &room, "CreateScheduledRoomRequest"));
    // False is a value and not an absence: the presence bit decides whether the element is
    // written, so "false" appears.
    ASSERT_NE(nullptr, NcsoapCreateScheduledRoomRequestParamSetSetPIN(&room, false));
    EXPECT_EQ(
        "<CreateScheduledRoomRequest><setPIN>false</setPIN></CreateScheduledRoomRequest>",
        Write(NcsoapCreateScheduledRoomRequestParamEncode, &room, "CreateScheduledRoomRequest"));
    // The source has no setPIN, so the assignment clears the bit and the element is gone.
    NcsoapCreateScheduledRoomRequestParamAssign(&room, &bare);
    EXPECT_EQ(0u, room.presence_ & 1u);
    EXPECT_EQ(nullptr, NcsoapCreateScheduledRoomRequestParamGetSetPIN(&room));
    NcsoapCreateScheduledRoomRequestParamDestruct(&room);
    NcsoapCreateScheduledRoomRequestParamDestruct(&bare);

    // Zero, a negative and the largest 32-bit number; the binding writes them without a range
    // check.
    for (const int32_t time : {0, -5, 2147483647})
    {
        NcsoapGenerateAuthTokenRequestParam token;
        // The number stands between the record and the text, in the order of the schema.
        NcsoapGenerateAuthTokenRequestParamConstructCStr(&token, time, "ep", a());
        EXPECT_EQ("<T><validityTime>" + std::to_string(time) +
                      "</validityTime><endpointId>ep</endpointId></T>",
                  Write(NcsoapGenerateAuthTokenRequestParamEncode, &token, "T"));
        NcsoapGenerateAuthTokenRequestParamDestruct(&token);
    }

    // A present empty attribute is written empty; AssignElements from a record without it keeps
    // the destination's.
    NcsoapPortalPrefixRequestParam prefix, from;
    NcsoapPortalPrefixRequestParamConstruct(&prefix, a());
    NcsoapPortalPrefixRequestParamConstruct(&from, a());
    // The holder follows the same rule as an optional element: once set it is present, even with
    // an empty text.
    ASSERT_NE(nullptr, NcsoapPortalPrefixRequestParamSetUnparsedAttrCStr(&prefix, ""));
    EXPECT_EQ("<PortalPrefixRequest unparsedAttr=\"\"></PortalPrefixRequest>",
              Write(NcsoapPortalPrefixRequestParamEncode, &prefix, "PortalPrefixRequest"));
    NcsoapPortalPrefixRequestParamAssignElements(&prefix, &from);
    EXPECT_STREQ("", NcsoapPortalPrefixRequestParamGetUnparsedAttr(&prefix));
    // The full assignment takes over the absence of the attribute, which AssignElements has just
    // ignored.
    NcsoapPortalPrefixRequestParamAssign(&prefix, &from);
    EXPECT_EQ(nullptr, NcsoapPortalPrefixRequestParamGetUnparsedAttr(&prefix));
    NcsoapPortalPrefixRequestParamDestruct(&prefix);
    NcsoapPortalPrefixRequestParamDestruct(&from);

    // The six types without an element of their own write only their tags.
#define NCSOAP_TAGS_ONLY(T, element)                                             \
    {                                                                            \
        T r;                                                                     \
        T##Construct(&r, a());                                                   \
        EXPECT_EQ("<" element "></" element ">", Write(T##Encode, &r, element)); \
        T##Destruct(&r);                                                         \
    }
    // The element has to be a string literal, because the macro joins it with the brackets at
    // compile time. The record is built, written and destructed within the macro's own block.
    NCSOAP_TAGS_ONLY(NcsoapGetInviteContentRequestParam, "GetInviteContentRequest");
    NCSOAP_TAGS_ONLY(NcsoapGetConferenceIDRequestParam, "GetConferenceIDRequest");
    NCSOAP_TAGS_ONLY(NcsoapGetPortalFeaturesRequestParam, "GetPortalFeaturesRequest");
    // This element starts with a small letter, unlike the name of its type.
    NCSOAP_TAGS_ONLY(NcsoapGetLoginAndWelcomeBannerRequestParam, "getLoginAndWelcomeBannerRequest");
    NCSOAP_TAGS_ONLY(NcsoapGetRoomAccessOptionsRequestParam, "GetRoomAccessOptionsRequest");
    NCSOAP_TAGS_ONLY(NcsoapPortalPrefixRequestParam, "PortalPrefixRequest");
#undef NCSOAP_TAGS_ONLY
    ExpectAllWellFormed();
}

TEST_F(NcsoapRequestsTest, ParsedRoomKeyLookupRefusesContent)
{
    for (const char* id : {"roomkey-key", "roomkey-kept-namespace", "roomkey-attribute"})
    {
        SCOPED_TRACE(id);
        // Takes the documents from the fixture table: a plain child element, a child in a foreign
        // namespace and an attribute.
        const RequestFixture& f = RF(id);
        std::string error;
        EXPECT_EQ(nullptr, ParseRequest(f.root, Doc(f.root, f.content, f.attributes), a(), &error));
        // Only the presence of a message is asked for here; its wording is checked in
        // ParseFailures.
        EXPECT_FALSE(error.empty());
    }
}

// Construct of the types of this group takes the required members in schema order.
#define NCSOAP_CONSTRUCT(F, R, ...) \
    static_assert(                  \
        std::is_same_v<decltype(&F), R* (*)(R*, __VA_ARGS__ __VA_OPT__(, ) RuxAllocator*)>)
// Two required members of different kinds: the conference as a string, then the choice by pointer.
NCSOAP_CONSTRUCT(NcsoapInviteToConferenceRequestParamConstruct,
                 NcsoapInviteToConferenceRequestParam, const RuxString*,
                 const RuxXsdChoiceNcsoapInviteToConferenceRequestParam*);
// Only the string changes in the CStr form; the choice is still passed by pointer.
NCSOAP_CONSTRUCT(NcsoapInviteToConferenceRequestParamConstructCStr,
                 NcsoapInviteToConferenceRequestParam, const char*,
                 const RuxXsdChoiceNcsoapInviteToConferenceRequestParam*);
NCSOAP_CONSTRUCT(NcsoapGetParticipantsRequestParamConstruct, NcsoapGetParticipantsRequestParam,
                 const RuxString*);
NCSOAP_CONSTRUCT(NcsoapGetParticipantsRequestParamConstructCStr, NcsoapGetParticipantsRequestParam,
                 const char*);
NCSOAP_CONSTRUCT(NcsoapCreateRoomRequestParamConstruct, NcsoapCreateRoomRequestParam,
                 const RuxString*, const RuxString*);
NCSOAP_CONSTRUCT(NcsoapCreateRoomRequestParamConstructCStr, NcsoapCreateRoomRequestParam,
                 const char*, const char*);
NCSOAP_CONSTRUCT(NcsoapDeleteRoomRequestParamConstructCStr, NcsoapDeleteRoomRequestParam,
                 const char*);
NCSOAP_CONSTRUCT(NcsoapRemoveRoomPINRequestParamConstructCStr, NcsoapRemoveRoomPINRequestParam,
                 const char*);
NCSOAP_CONSTRUCT(NcsoapCreateRoomPINRequestParamConstructCStr, NcsoapCreateRoomPINRequestParam,
                 const char*, const char*);
// The moderator PIN is optional and therefore missing from the parameter list; it has a setter
// instead.
NCSOAP_CONSTRUCT(NcsoapLockRoomRequestParamConstruct, NcsoapLockRoomRequestParam, const RuxString*);
NCSOAP_CONSTRUCT(NcsoapUnlockRoomRequestParamConstructCStr, NcsoapUnlockRoomRequestParam,
                 const char*);
NCSOAP_CONSTRUCT(NcsoapLeaveConferenceRequestParamConstruct, NcsoapLeaveConferenceRequestParam,
                 const RuxString*, const RuxString*);
NCSOAP_CONSTRUCT(NcsoapMuteAudioRequestParamConstructCStr, NcsoapMuteAudioRequestParam, const char*,
                 const char*);
NCSOAP_CONSTRUCT(NcsoapUnmuteAudioRequestParamConstructCStr, NcsoapUnmuteAudioRequestParam,
                 const char*, const char*);
NCSOAP_CONSTRUCT(NcsoapStartVideoRequestParamConstructCStr, NcsoapStartVideoRequestParam,
                 const char*, const char*);
NCSOAP_CONSTRUCT(NcsoapStopVideoRequestParamConstruct, NcsoapStopVideoRequestParam,
                 const RuxString*, const RuxString*);
// A log-out requires nothing, so the expected signature shrinks to the record and the allocator.
NCSOAP_CONSTRUCT(NcsoapLogOutRequestParamConstruct, NcsoapLogOutRequestParam);
NCSOAP_CONSTRUCT(NcsoapGetPortalVersionRequestParamConstruct, NcsoapGetPortalVersionRequestParam);
NCSOAP_CONSTRUCT(NcsoapGetUserNameRequestParamConstruct, NcsoapGetUserNameRequestParam);
NCSOAP_CONSTRUCT(NcsoapGetEntityByRoomKeyRequestParamConstruct,
                 NcsoapGetEntityByRoomKeyRequestParam);
NCSOAP_CONSTRUCT(NcsoapCreateRoomURLRequestParamConstructCStr, NcsoapCreateRoomURLRequestParam,
                 const char*);
NCSOAP_CONSTRUCT(NcsoapRemoveRoomURLRequestParamConstruct, NcsoapRemoveRoomURLRequestParam,
                 const RuxString*);
NCSOAP_CONSTRUCT(NcsoapUpdatePasswordRequestParamConstructCStr, NcsoapUpdatePasswordRequestParam,
                 const char*);
NCSOAP_CONSTRUCT(NcsoapCreateWebcastURLRequestParamConstructCStr,
                 NcsoapCreateWebcastURLRequestParam, const char*);
NCSOAP_CONSTRUCT(NcsoapRemoveWebcastURLRequestParamConstructCStr,
                 NcsoapRemoveWebcastURLRequestParam, const char*);
NCSOAP_CONSTRUCT(NcsoapGetWebcastURLRequestParamConstructCStr, NcsoapGetWebcastURLRequestParam,
                 const char*);
NCSOAP_CONSTRUCT(NcsoapCreateWebcastPINRequestParamConstruct, NcsoapCreateWebcastPINRequestParam,
                 const RuxString*, const RuxString*);
NCSOAP_CONSTRUCT(NcsoapRemoveWebcastPINRequestParamConstructCStr,
                 NcsoapRemoveWebcastPINRequestParam, const char*);
NCSOAP_CONSTRUCT(NcsoapCreateModeratorPINRequestParamConstructCStr,
                 NcsoapCreateModeratorPINRequestParam, const char*, const char*);
NCSOAP_CONSTRUCT(NcsoapRemoveModeratorPINRequestParamConstructCStr,
                 NcsoapRemoveModeratorPINRequestParam, const char*);
NCSOAP_CONSTRUCT(NcsoapGetModeratorURLWithTokenRequestParamConstruct,
                 NcsoapGetModeratorURLWithTokenRequestParam, const RuxString*);
// A number is passed by value, also in the CStr form that follows.
NCSOAP_CONSTRUCT(NcsoapGenerateAuthTokenRequestParamConstruct, NcsoapGenerateAuthTokenRequestParam,
                 RuxInt, const RuxString*);
NCSOAP_CONSTRUCT(NcsoapGenerateAuthTokenRequestParamConstructCStr,
                 NcsoapGenerateAuthTokenRequestParam, RuxInt, const char*);
NCSOAP_CONSTRUCT(NcsoapCreateScheduledRoomRequestParamConstruct,
                 NcsoapCreateScheduledRoomRequestParam);
NCSOAP_CONSTRUCT(NcsoapGetInviteContentRequestParamConstruct, NcsoapGetInviteContentRequestParam);
NCSOAP_CONSTRUCT(NcsoapGetConferenceIDRequestParamConstruct, NcsoapGetConferenceIDRequestParam);
NCSOAP_CONSTRUCT(NcsoapGetPortalFeaturesRequestParamConstruct, NcsoapGetPortalFeaturesRequestParam);
NCSOAP_CONSTRUCT(NcsoapGetLoginAndWelcomeBannerRequestParamConstruct,
                 NcsoapGetLoginAndWelcomeBannerRequestParam);
NCSOAP_CONSTRUCT(NcsoapGetRoomAccessOptionsRequestParamConstruct,
                 NcsoapGetRoomAccessOptionsRequestParam);
NCSOAP_CONSTRUCT(NcsoapPortalPrefixRequestParamConstruct, NcsoapPortalPrefixRequestParam);
#undef NCSOAP_CONSTRUCT

TEST_F(NcsoapRequestsTest, ConstructWithoutRequiredMembersIsTheDefaultInThisGroup)
{
// The same macro as in the first group of types, defined again because that group removed it after
// use.
#define NCSOAP_DEFAULT(R) \
    ExpectConstructIsDefault<R>(R##Construct, R##ConstructDefault, R##Equal, R##Destruct, a())
    NCSOAP_DEFAULT(NcsoapLogOutRequestParam);
    NCSOAP_DEFAULT(NcsoapGetPortalVersionRequestParam);
    NCSOAP_DEFAULT(NcsoapGetUserNameRequestParam);
    NCSOAP_DEFAULT(NcsoapGetEntityByRoomKeyRequestParam);
    NCSOAP_DEFAULT(NcsoapCreateScheduledRoomRequestParam);
    NCSOAP_DEFAULT(NcsoapGetInviteContentRequestParam);
    NCSOAP_DEFAULT(NcsoapGetConferenceIDRequestParam);
    NCSOAP_DEFAULT(NcsoapGetPortalFeaturesRequestParam);
    NCSOAP_DEFAULT(NcsoapGetLoginAndWelcomeBannerRequestParam);
    NCSOAP_DEFAULT(NcsoapGetRoomAccessOptionsRequestParam);
    NCSOAP_DEFAULT(NcsoapPortalPrefixRequestParam);
#undef NCSOAP_DEFAULT
}

// ---- Recording, lecture mode, endpoint details, sessions, moderation, log-in type ----

TEST_F(NcsoapRequestsTest, EndpointDetailsAndFeatures)
{
    NcsoapEndpointFeatureParam features[2];
    // The constructor takes the feature, the flag and the allocator. Feature 0 is the only one on
    // the list.
    NcsoapEndpointFeatureParamConstruct(&features[0], NCSOAPENDPOINTFEATURENAMEENUM_LectureMode, 1,
                                        a());
    NcsoapEndpointFeatureParamConstruct(&features[1], NCSOAPENDPOINTFEATURENAMEENUM_LectureMode, 0,
                                        a());
    EXPECT_EQ(
        "<EndpointFeature><feature>LectureMode</feature><enable>true</enable></EndpointFeature>",
        Write(NcsoapEndpointFeatureParamEncode, &features[0], "EndpointFeature"));
    NcsoapEndpointFeatureParam other;
    // The number 1 lies outside the list. The element is then written empty, and the writer still
    // reports success.
    NcsoapEndpointFeatureParamConstruct(&other, static_cast<NcsoapEndpointFeatureNameEnum>(1), 1,
                                        a());
    EXPECT_EQ("<EndpointFeature><feature></feature><enable>true</enable></EndpointFeature>",
              Write(NcsoapEndpointFeatureParamEncode, &other, "EndpointFeature"));
    NcsoapEndpointFeatureParamDestruct(&other);

    NcsoapSetEndpointDetailsRequestParam details;
    // The features come as an array with its length. They are copied, so the array is destructed
    // separately at the end.
    ASSERT_EQ(&details,
              NcsoapSetEndpointDetailsRequestParamConstructCStr(&details, "e1", features, 2, a()));
    EXPECT_EQ(
        "<SetEndpointDetailsRequest><EID>e1</EID>"
        "<EndpointFeature><feature>LectureMode</feature><enable>true</enable></EndpointFeature>"
        "<EndpointFeature><feature>LectureMode</feature><enable>false</enable></EndpointFeature>"
        "</SetEndpointDetailsRequest>",
        Write(NcsoapSetEndpointDetailsRequestParamEncode, &details, "SetEndpointDetailsRequest"));
    EXPECT_EQ(2u, RuxVectorSize(NcsoapSetEndpointDetailsRequestParamGetEndpointFeature(&details)));
    // The id and the features are required and set no presence bit.
    EXPECT_EQ(0u, details.presence_);
    // No feature: nothing is built.
    NcsoapSetEndpointDetailsRequestParam none;
    RuxStr eid("e", a());
    // Taken after the test's own string was built, so that its block does not disturb the
    // comparison.
    const size_t blocks = allocator_.liveBlocks();
    // At least one feature is required. With a length of 0 the constructor answers null and leaves
    // no record behind, so "none" must not be destructed.
    EXPECT_EQ(nullptr,
              NcsoapSetEndpointDetailsRequestParamConstructCStr(&none, "e", features, 0, a()));
    EXPECT_EQ(nullptr,
              NcsoapSetEndpointDetailsRequestParamConstruct(&none, &eid.s, features, 0, a()));
    EXPECT_EQ(blocks, allocator_.liveBlocks());

    NcsoapSetEndpointDetailsRequestParam empty;
    // The default constructor does not have that condition: its list is empty, and no
    // EndpointFeature is written.
    NcsoapSetEndpointDetailsRequestParamConstructDefault(&empty, a());
    EXPECT_EQ("<S><EID></EID></S>", Write(NcsoapSetEndpointDetailsRequestParamEncode, &empty, "S"));

    // Only deviceModel assigned onto only applicationName.
    NcsoapSetEndpointDetailsRequestParamSetApplicationNameCStr(&empty, "app");
    NcsoapSetEndpointDetailsRequestParamSetDeviceModelCStr(&details, "dev");
    // The device model uses bit 3. The full value is compared, so no other bit may be set.
    EXPECT_EQ(1u << 3, details.presence_);
    // Afterwards the target has the source's bits, which means the application name is gone and
    // not just hidden.
    NcsoapSetEndpointDetailsRequestParamAssign(&empty, &details);
    EXPECT_EQ(1u << 3, empty.presence_);
    EXPECT_EQ(nullptr, NcsoapSetEndpointDetailsRequestParamGetApplicationName(&empty));
    EXPECT_STREQ("dev", NcsoapSetEndpointDetailsRequestParamGetDeviceModel(&empty));
    // The id and the two features have to come along too, otherwise the records would differ.
    EXPECT_TRUE(NcsoapSetEndpointDetailsRequestParamEqual(&empty, &details));
    NcsoapSetEndpointDetailsRequestParamDestruct(&empty);
    NcsoapSetEndpointDetailsRequestParamDestruct(&details);
    for (auto& f : features) NcsoapEndpointFeatureParamDestruct(&f);

    // The one name, exactly.
    struct
    {
        const char* text;
        // The start value 5 lies outside the list. A text that does not match leaves it alone, so
        // a 5 at the end means a refusal and a 0 a match.
        uint32_t from, to;
    } names[] = {{"LectureMode", 5, 0}, {"lecturemode", 5, 5}, {"LectureMode ", 5, 5}, {"", 5, 5}};
    for (const auto& n : names)
    {
        SCOPED_TRACE(n.text);
        RuxStr t(n.text, a());
        auto value = static_cast<NcsoapEndpointFeatureNameEnum>(n.from);
        NcsoapEndpointFeatureNameEnumConvXml2C(&value, &t.s);
        EXPECT_EQ(n.to, static_cast<uint32_t>(value));
    }
    EXPECT_STREQ("LectureMode",
                 NcsoapEndpointFeatureNameEnumToCStr(NCSOAPENDPOINTFEATURENAMEENUM_LectureMode));
    EXPECT_STREQ("ERROR!", NcsoapEndpointFeatureNameEnumToCStr(
                               static_cast<NcsoapEndpointFeatureNameEnum>(1)));
    RuxStringClear(&out_);
    // Nothing is appended for a value outside the list, and null tells the caller so.
    EXPECT_EQ(nullptr, NcsoapEndpointFeatureNameEnumAppendToString(
                           static_cast<NcsoapEndpointFeatureNameEnum>(1), &out_));
    EXPECT_EQ("", Str(&out_));
    ExpectAllWellFormed();
}

TEST_F(NcsoapRequestsTest, RecordingRecords)
{
    NcsoapStopRecordingRequestParam stop;
    // The recorder id is a number and may be negative; it is written with its sign.
    NcsoapStopRecordingRequestParamConstructCStr(&stop, "c1", -7, a());
    EXPECT_EQ("<S><conferenceID>c1</conferenceID><recorderID>-7</recorderID></S>",
              Write(NcsoapStopRecordingRequestParamEncode, &stop, "S"));
    NcsoapStopRecordingRequestParamSetModeratorPINCStr(&stop, "9");
    // The moderator PIN is the only optional element set, and it uses the lowest bit.
    EXPECT_EQ(1u, stop.presence_);
    EXPECT_EQ(
        "<S><conferenceID>c1</conferenceID><recorderID>-7</recorderID><moderatorPIN>9</"
        "moderatorPIN>"
        "</S>",
        Write(NcsoapStopRecordingRequestParamEncode, &stop, "S"));
    NcsoapStopRecordingRequestParamDestruct(&stop);

    NcsoapStartRecordingRequestParam start;
    // The prefix is a text, so "01" keeps its leading zero. The flag that follows is written as a
    // word.
    NcsoapStartRecordingRequestParamConstructCStr(&start, "c", "01", 1, a());
    EXPECT_EQ(
        "<StartRecordingRequest><conferenceID>c</conferenceID><recorderPrefix>01</recorderPrefix>"
        "<webcast>true</webcast></StartRecordingRequest>",
        Write(NcsoapStartRecordingRequestParamEncode, &start, "StartRecordingRequest"));
    NcsoapStartRecordingRequestParamDestruct(&start);
    NcsoapPauseRecordingRequestParam pause;
    NcsoapPauseRecordingRequestParamConstructCStr(&pause, "c", 2, a());
    EXPECT_EQ("<P><conferenceID>c</conferenceID><recorderID>2</recorderID></P>",
              Write(NcsoapPauseRecordingRequestParamEncode, &pause, "P"));
    NcsoapPauseRecordingRequestParamDestruct(&pause);
    ExpectAllWellFormed();
}

TEST_F(NcsoapRequestsTest, SessionModerationAndLogInTypeRecords)
{
    NcsoapmuteAudioServerAllRequestParam mute;
    // The second argument is the state to set. It is written as true or false under muteState.
    NcsoapmuteAudioServerAllRequestParamConstructCStr(&mute, "c1", 1, a());
    EXPECT_EQ(
        "<muteAudioServerAllRequest><conferenceID>c1</conferenceID><muteState>true</muteState>"
        "</muteAudioServerAllRequest>",
        Write(NcsoapmuteAudioServerAllRequestParamEncode, &mute, "muteAudioServerAllRequest"));
    NcsoapmuteAudioServerAllRequestParamDestruct(&mute);

    NcsoapLogInTypeRequestParam type;
    NcsoapLogInTypeRequestParamConstruct(&type, a());
    EXPECT_EQ("<LogInTypeRequest></LogInTypeRequest>",
              Write(NcsoapLogInTypeRequestParamEncode, &type, "LogInTypeRequest"));
    // The type has no element of its own, but it does have a holder for one attribute.
    NcsoapLogInTypeRequestParamSetUnparsedAttrCStr(&type, "t");
    EXPECT_EQ("<LogInTypeRequest unparsedAttr=\"t\"></LogInTypeRequest>",
              Write(NcsoapLogInTypeRequestParamEncode, &type, "LogInTypeRequest"));
    NcsoapLogInTypeRequestParamDestruct(&type);

    // Without a holder, a parsed page request refuses attributes and writes none.
    NcsoapRequests* page = NcsoapRequestsCreateFromXml(
        "<soap_Body><GetChangePasswordHtmlUrlWithTokenRequest k=\"v\"/></soap_Body>", a());
    // The attribute alone is enough to refuse the whole document, and no Body is left that would
    // have to be freed.
    EXPECT_EQ(nullptr, page);
    // The same request with an unknown element is accepted: this type keeps elements and refuses
    // attributes.
    page = NcsoapRequestsCreateFromXml(
        "<soap_Body><GetChangePasswordHtmlUrlWithTokenRequest><x/></"
        "GetChangePasswordHtmlUrlWithTokenRequest></soap_Body>",
        a());
    ASSERT_NE(nullptr, page);
    // The record is written straight out of the Body, which still owns it. The doubled Get in the
    // getter comes from a request whose own name starts with Get.
    EXPECT_EQ(
        std::string("<gen:G xmlns:gen=\"") + kNs + "\"><x></x></gen:G>",
        Write(NcsoapGetChangePasswordHtmlUrlWithTokenRequestParamEncode,
              NcsoapRequestsGetGetChangePasswordHtmlUrlWithTokenRequest(page), "G", "gen", kNs));
    NcsoapRequestsDelete(page);

    // Assign from a record without moderatorPIN destroys the destination's; AssignElements keeps
    // the destination's attribute.
    NcsoapdisconnectConferenceAllRequestParam target, source;
    NcsoapdisconnectConferenceAllRequestParamConstructCStr(&target, "t", a());
    NcsoapdisconnectConferenceAllRequestParamConstructCStr(&source, "s", a());
    NcsoapdisconnectConferenceAllRequestParamSetModeratorPINCStr(&target, "1");
    NcsoapdisconnectConferenceAllRequestParamSetUnparsedAttrCStr(&target, "keep");
    // The moderator PIN is an element, so it disappears with this kind of assignment, while the
    // attribute stays.
    NcsoapdisconnectConferenceAllRequestParamAssignElements(&target, &source);
    EXPECT_EQ(0u, target.presence_ & 1u);
    EXPECT_EQ(nullptr, NcsoapdisconnectConferenceAllRequestParamGetModeratorPIN(&target));
    EXPECT_STREQ("s", NcsoapdisconnectConferenceAllRequestParamGetConferenceID(&target));
    EXPECT_STREQ("keep", NcsoapdisconnectConferenceAllRequestParamGetUnparsedAttr(&target));
    // Set again so that the full assignment below has something to remove as well.
    NcsoapdisconnectConferenceAllRequestParamSetModeratorPINCStr(&target, "2");
    NcsoapdisconnectConferenceAllRequestParamAssign(&target, &source);
    EXPECT_EQ(nullptr, NcsoapdisconnectConferenceAllRequestParamGetModeratorPIN(&target));
    EXPECT_EQ(nullptr, NcsoapdisconnectConferenceAllRequestParamGetUnparsedAttr(&target));
    EXPECT_TRUE(NcsoapdisconnectConferenceAllRequestParamEqual(&target, &source));
    NcsoapdisconnectConferenceAllRequestParamDestruct(&target);
    NcsoapdisconnectConferenceAllRequestParamDestruct(&source);
    ExpectAllWellFormed();
}

// ---- The Requests choice and the request root ----

// One member of the Requests choice: builds a default record of its type, wraps it in a choice
// and answers the choice's kind, its kind name, what the choice writes and how many getters
// answered.
struct RequestMember
{
    // The name the member is written under, which the test compares with the output of the choice.
    const char* element;
    // Answers the kind of the choice and hands back the written text and the number of getters
    // through its pointers. The text is empty when the member's own getters found nothing.
    uint32_t (*wrap)(RuxAllocator*, std::string* written, int* getters);
};

// Copies a default record into a choice and the choice into a Body, then asks both for the member.
// The name "ignored" and the prefix passed to the writer must not appear in the output. The
// objects are destructed before the lambda returns, so only the plain results leave it.
#define NCSOAP_MEMBER(element, T, M)                                                         \
    RequestMember                                                                            \
    {                                                                                        \
        element, [](RuxAllocator* al, std::string* written, int* getters)                    \
        {                                                                                    \
            T record;                                                                        \
            T##ConstructDefault(&record, al);                                                \
            NcsoapRequests body;                                                             \
            RuxXsdChoiceNcsoapRequests choice;                                               \
            RuxXsdChoiceNcsoapRequestsConstruct##M(&choice, &record, al);                    \
            NcsoapRequestsConstruct(&body, &choice, al);                                     \
            *getters = CountGetters(&body);                                                  \
            const bool held = NcsoapRequestsGet##M(&body) != nullptr &&                      \
                              RuxXsdChoiceNcsoapRequestsGet##M(&choice) != nullptr;          \
            RuxString out;                                                                   \
            RuxStringConstructDefault(&out, al);                                             \
            RuxXsdChoiceNcsoapRequestsEncode(&choice, "ignored", "p", "urn:p", false, &out); \
            *written = held ? Str(&out) : "";                                                \
            RuxStringDestruct(&out);                                                         \
            const uint32_t kind = RuxXsdChoiceNcsoapRequestsGetType(&choice);                \
            NcsoapRequestsDestruct(&body);                                                   \
            RuxXsdChoiceNcsoapRequestsDestruct(&choice);                                     \
            T##Destruct(&record);                                                            \
            return kind;                                                                     \
        }                                                                                    \
    }

// Declared ahead because the lambdas made by the macro call it, while its definition follows the
// table.
int CountGetters(const NcsoapRequests* body);

const std::vector<RequestMember>& RequestMembers()
{
    // The entries stand in the order of the schema's choice. The kind of a member is its position
    // plus one, so an entry in the wrong place fails in RequestsChoiceOverEveryMember.
    static const std::vector<RequestMember> members = {
        NCSOAP_MEMBER("ClientVersionRequest", NcsoapClientVersionRequestParam,
                      ClientVersionRequest),
        NCSOAP_MEMBER("BrowserAccessKeyRequest", NcsoapBrowserAccessKeyRequestParam,
                      BrowserAccessKeyRequest),
        NCSOAP_MEMBER("JoinConferenceRequest", NcsoapJoinConferenceRequestParam,
                      JoinConferenceRequest),
        NCSOAP_MEMBER("JoinIPCConferenceRequest", NcsoapJoinIPCConferenceRequestParam,
                      JoinIPCConferenceRequest),
        NCSOAP_MEMBER("StartMyConferenceRequest", NcsoapStartMyConferenceRequestParam,
                      StartMyConferenceRequest),
        NCSOAP_MEMBER("LogInRequest", NcsoapLogInRequestParam, LogInRequest),
        NCSOAP_MEMBER("LinkEndpointRequest", NcsoapLinkEndpointRequestParam, LinkEndpointRequest),
        NCSOAP_MEMBER("LogInGuestRequest", NcsoapLogInGuestRequestParam, LogInGuestRequest),
        NCSOAP_MEMBER("LinkEndpointGuestRequest", NcsoapLinkEndpointGuestRequestParam,
                      LinkEndpointGuestRequest),
        NCSOAP_MEMBER("GuestJoinConferenceRequest", NcsoapJoinConferenceGuestRequestParam,
                      GuestJoinConferenceRequest),
        NCSOAP_MEMBER("SearchRequest", NcsoapSearchRequestParam, SearchRequest),
        NCSOAP_MEMBER("DirectCallRequest", NcsoapDirectCallRequestParam, DirectCallRequest),
        NCSOAP_MEMBER("SearchMyContactsRequest", NcsoapSearchMyContactsRequestParam,
                      SearchMyContactsRequest),
        NCSOAP_MEMBER("MyAccountRequest", NcsoapMyAccountRequestParam, MyAccountRequest),
        NCSOAP_MEMBER("AddToMyContactsRequest", NcsoapAddToMyContactsRequestParam,
                      AddToMyContactsRequest),
        NCSOAP_MEMBER("RemoveFromMyContactsRequest", NcsoapRemoveFromMyContactsRequestParam,
                      RemoveFromMyContactsRequest),
        NCSOAP_MEMBER("SearchByEntityIDRequest", NcsoapSearchByEntityIDRequestParam,
                      SearchByEntityIDRequest),
        NCSOAP_MEMBER("GetEntityByEntityIDRequest", NcsoapGetEntityByEntityIDRequestParam,
                      GetEntityByEntityIDRequest),
        NCSOAP_MEMBER("InviteToConferenceRequest", NcsoapInviteToConferenceRequestParam,
                      InviteToConferenceRequest),
        NCSOAP_MEMBER("GetParticipantsRequest", NcsoapGetParticipantsRequestParam,
                      GetParticipantsRequest),
        NCSOAP_MEMBER("CreateRoomRequest", NcsoapCreateRoomRequestParam, CreateRoomRequest),
        NCSOAP_MEMBER("DeleteRoomRequest", NcsoapDeleteRoomRequestParam, DeleteRoomRequest),
        NCSOAP_MEMBER("CreateRoomPINRequest", NcsoapCreateRoomPINRequestParam,
                      CreateRoomPINRequest),
        NCSOAP_MEMBER("RemoveRoomPINRequest", NcsoapRemoveRoomPINRequestParam,
                      RemoveRoomPINRequest),
        NCSOAP_MEMBER("LockRoomRequest", NcsoapLockRoomRequestParam, LockRoomRequest),
        NCSOAP_MEMBER("UnlockRoomRequest", NcsoapUnlockRoomRequestParam, UnlockRoomRequest),
        NCSOAP_MEMBER("LogOutRequest", NcsoapLogOutRequestParam, LogOutRequest),
        NCSOAP_MEMBER("LeaveConferenceRequest", NcsoapLeaveConferenceRequestParam,
                      LeaveConferenceRequest),
        NCSOAP_MEMBER("GetPortalVersionRequest", NcsoapGetPortalVersionRequestParam,
                      GetPortalVersionRequest),
        NCSOAP_MEMBER("MuteAudioRequest", NcsoapMuteAudioRequestParam, MuteAudioRequest),
        NCSOAP_MEMBER("UnmuteAudioRequest", NcsoapUnmuteAudioRequestParam, UnmuteAudioRequest),
        NCSOAP_MEMBER("StartVideoRequest", NcsoapStartVideoRequestParam, StartVideoRequest),
        NCSOAP_MEMBER("StopVideoRequest", NcsoapStopVideoRequestParam, StopVideoRequest),
        NCSOAP_MEMBER("GetUserNameRequest", NcsoapGetUserNameRequestParam, GetUserNameRequest),
        NCSOAP_MEMBER("GetEntityByRoomKeyRequest", NcsoapGetEntityByRoomKeyRequestParam,
                      GetEntityByRoomKeyRequest),
        NCSOAP_MEMBER("CreateRoomURLRequest", NcsoapCreateRoomURLRequestParam,
                      CreateRoomURLRequest),
        NCSOAP_MEMBER("RemoveRoomURLRequest", NcsoapRemoveRoomURLRequestParam,
                      RemoveRoomURLRequest),
        NCSOAP_MEMBER("UpdatePasswordRequest", NcsoapUpdatePasswordRequestParam,
                      UpdatePasswordRequest),
        NCSOAP_MEMBER("CreateWebcastURLRequest", NcsoapCreateWebcastURLRequestParam,
                      CreateWebcastURLRequest),
        NCSOAP_MEMBER("RemoveWebcastURLRequest", NcsoapRemoveWebcastURLRequestParam,
                      RemoveWebcastURLRequest),
        NCSOAP_MEMBER("GetWebcastURLRequest", NcsoapGetWebcastURLRequestParam,
                      GetWebcastURLRequest),
        NCSOAP_MEMBER("CreateWebcastPINRequest", NcsoapCreateWebcastPINRequestParam,
                      CreateWebcastPINRequest),
        NCSOAP_MEMBER("RemoveWebcastPINRequest", NcsoapRemoveWebcastPINRequestParam,
                      RemoveWebcastPINRequest),
        NCSOAP_MEMBER("CreateModeratorPINRequest", NcsoapCreateModeratorPINRequestParam,
                      CreateModeratorPINRequest),
        NCSOAP_MEMBER("RemoveModeratorPINRequest", NcsoapRemoveModeratorPINRequestParam,
                      RemoveModeratorPINRequest),
        NCSOAP_MEMBER("CreateScheduledRoomRequest", NcsoapCreateScheduledRoomRequestParam,
                      CreateScheduledRoomRequest),
        NCSOAP_MEMBER("GetInviteContentRequest", NcsoapGetInviteContentRequestParam,
                      GetInviteContentRequest),
        NCSOAP_MEMBER("GetConferenceIDRequest", NcsoapGetConferenceIDRequestParam,
                      GetConferenceIDRequest),
        NCSOAP_MEMBER("GenerateAuthTokenRequest", NcsoapGenerateAuthTokenRequestParam,
                      GenerateAuthTokenRequest),
        NCSOAP_MEMBER("GetPortalFeaturesRequest", NcsoapGetPortalFeaturesRequestParam,
                      GetPortalFeaturesRequest),
        NCSOAP_MEMBER("getLoginAndWelcomeBannerRequest", NcsoapGetLoginAndWelcomeBannerRequestParam,
                      GetLoginAndWelcomeBannerRequest),
        NCSOAP_MEMBER("GetModeratorURLWithTokenRequest", NcsoapGetModeratorURLWithTokenRequestParam,
                      GetModeratorURLWithTokenRequest),
        NCSOAP_MEMBER("StartRecordingRequest", NcsoapStartRecordingRequestParam,
                      StartRecordingRequest),
        NCSOAP_MEMBER("StopRecordingRequest", NcsoapStopRecordingRequestParam,
                      StopRecordingRequest),
        NCSOAP_MEMBER("PauseRecordingRequest", NcsoapPauseRecordingRequestParam,
                      PauseRecordingRequest),
        NCSOAP_MEMBER("ResumeRecordingRequest", NcsoapResumeRecordingRequestParam,
                      ResumeRecordingRequest),
        NCSOAP_MEMBER("GetRoomAccessOptionsRequest", NcsoapGetRoomAccessOptionsRequestParam,
                      GetRoomAccessOptionsRequest),
        NCSOAP_MEMBER("GetRecordingProfilesRequest", NcsoapGetRecordingProfilesRequestParam,
                      GetRecordingProfilesRequest),
        NCSOAP_MEMBER("PortalPrefixRequest", NcsoapPortalPrefixRequestParam, PortalPrefixRequest),
        NCSOAP_MEMBER("RaiseHandRequest", NcsoapRaiseHandRequestParam, RaiseHandRequest),
        NCSOAP_MEMBER("UnraiseHandRequest", NcsoapUnraiseHandRequestParam, UnraiseHandRequest),
        NCSOAP_MEMBER("SetEndpointDetailsRequest", NcsoapSetEndpointDetailsRequestParam,
                      SetEndpointDetailsRequest),
        NCSOAP_MEMBER("LogoutAllOtherSessionsRequest", NcsoapLogoutAllOtherSessionsRequestParam,
                      LogoutAllOtherSessionsRequest),
        NCSOAP_MEMBER("GetChangePasswordHtmlUrlWithTokenRequest",
                      NcsoapGetChangePasswordHtmlUrlWithTokenRequestParam,
                      GetChangePasswordHtmlUrlWithTokenRequest),
        NCSOAP_MEMBER("disconnectConferenceAllRequest", NcsoapdisconnectConferenceAllRequestParam,
                      DisconnectConferenceAllRequest),
        NCSOAP_MEMBER("muteAudioServerAllRequest", NcsoapmuteAudioServerAllRequestParam,
                      MuteAudioServerAllRequest),
        NCSOAP_MEMBER("muteAudioClientAllRequest", NcsoapmuteAudioClientAllRequestParam,
                      MuteAudioClientAllRequest),
        NCSOAP_MEMBER("muteVideoServerAllRequest", NcsoapmuteVideoServerAllRequestParam,
                      MuteVideoServerAllRequest),
        NCSOAP_MEMBER("muteVideoClientAllRequest", NcsoapmuteVideoClientAllRequestParam,
                      MuteVideoClientAllRequest),
        NCSOAP_MEMBER("LogInTypeRequest", NcsoapLogInTypeRequestParam, LogInTypeRequest),
    };
    return members;
}

// Asks the Body for each of its members and counts the answers. A Body that holds one request has
// to answer exactly once, so a getter that does not check the kind raises the count.
int CountGetters(const NcsoapRequests* body)
{
    int answered = 0;
// Adds the outcome of the comparison, 1 for a member that is there and 0 for one that is not.
#define NCSOAP_GETTER(M) answered += NcsoapRequestsGet##M(body) != nullptr;
    NCSOAP_GETTER(ClientVersionRequest)
    NCSOAP_GETTER(BrowserAccessKeyRequest)
    NCSOAP_GETTER(JoinConferenceRequest)
    NCSOAP_GETTER(JoinIPCConferenceRequest)
    NCSOAP_GETTER(StartMyConferenceRequest)
    NCSOAP_GETTER(LogInRequest)
    NCSOAP_GETTER(LinkEndpointRequest)
    NCSOAP_GETTER(LogInGuestRequest)
    NCSOAP_GETTER(LinkEndpointGuestRequest)
    NCSOAP_GETTER(GuestJoinConferenceRequest)
    NCSOAP_GETTER(SearchRequest)
    NCSOAP_GETTER(DirectCallRequest)
    NCSOAP_GETTER(SearchMyContactsRequest)
    NCSOAP_GETTER(MyAccountRequest)
    NCSOAP_GETTER(AddToMyContactsRequest)
    NCSOAP_GETTER(RemoveFromMyContactsRequest)
    NCSOAP_GETTER(SearchByEntityIDRequest)
    NCSOAP_GETTER(GetEntityByEntityIDRequest)
    NCSOAP_GETTER(InviteToConferenceRequest)
    NCSOAP_GETTER(GetParticipantsRequest)
    NCSOAP_GETTER(CreateRoomRequest)
    NCSOAP_GETTER(DeleteRoomRequest)
    NCSOAP_GETTER(CreateRoomPINRequest)
    NCSOAP_GETTER(RemoveRoomPINRequest)
    NCSOAP_GETTER(LockRoomRequest)
    NCSOAP_GETTER(UnlockRoomRequest)
    NCSOAP_GETTER(LogOutRequest)
    NCSOAP_GETTER(LeaveConferenceRequest)
    NCSOAP_GETTER(GetPortalVersionRequest)
    NCSOAP_GETTER(MuteAudioRequest)
    NCSOAP_GETTER(UnmuteAudioRequest)
    NCSOAP_GETTER(StartVideoRequest)
    NCSOAP_GETTER(StopVideoRequest)
    NCSOAP_GETTER(GetUserNameRequest)
    NCSOAP_GETTER(GetEntityByRoomKeyRequest)
    NCSOAP_GETTER(CreateRoomURLRequest)
    NCSOAP_GETTER(RemoveRoomURLRequest)
    NCSOAP_GETTER(UpdatePasswordRequest)
    NCSOAP_GETTER(CreateWebcastURLRequest)
    NCSOAP_GETTER(RemoveWebcastURLRequest)
    NCSOAP_GETTER(GetWebcastURLRequest)
    NCSOAP_GETTER(CreateWebcastPINRequest)
    NCSOAP_GETTER(RemoveWebcastPINRequest)
    NCSOAP_GETTER(CreateModeratorPINRequest)
    NCSOAP_GETTER(RemoveModeratorPINRequest)
    NCSOAP_GETTER(CreateScheduledRoomRequest)
    NCSOAP_GETTER(GetInviteContentRequest)
    NCSOAP_GETTER(GetConferenceIDRequest)
    NCSOAP_GETTER(GenerateAuthTokenRequest)
    NCSOAP_GETTER(GetPortalFeaturesRequest)
    NCSOAP_GETTER(GetLoginAndWelcomeBannerRequest)
    NCSOAP_GETTER(GetModeratorURLWithTokenRequest)
    NCSOAP_GETTER(StartRecordingRequest)
    NCSOAP_GETTER(StopRecordingRequest)
    NCSOAP_GETTER(PauseRecordingRequest)
    NCSOAP_GETTER(ResumeRecordingRequest)
    NCSOAP_GETTER(GetRoomAccessOptionsRequest)
    NCSOAP_GETTER(GetRecordingProfilesRequest)
    NCSOAP_GETTER(PortalPrefixRequest)
    NCSOAP_GETTER(RaiseHandRequest)
    NCSOAP_GETTER(UnraiseHandRequest)
    NCSOAP_GETTER(SetEndpointDetailsRequest)
    NCSOAP_GETTER(LogoutAllOtherSessionsRequest)
    NCSOAP_GETTER(GetChangePasswordHtmlUrlWithTokenRequest)
    NCSOAP_GETTER(DisconnectConferenceAllRequest)
    NCSOAP_GETTER(MuteAudioServerAllRequest)
    NCSOAP_GETTER(MuteAudioClientAllRequest)
    NCSOAP_GETTER(MuteVideoServerAllRequest)
    NCSOAP_GETTER(MuteVideoClientAllRequest)
    NCSOAP_GETTER(LogInTypeRequest)
#undef NCSOAP_GETTER
    return answered;
}
#undef NCSOAP_MEMBER

TEST_F(NcsoapRequestsTest, RequestsChoiceOverEveryMember)
{
    // Asserted, since the numbers expected below are derived from the size of the table.
    ASSERT_EQ(70u, RequestMembers().size());
    for (uint32_t i = 0; i < RequestMembers().size(); ++i)
    {
        const RequestMember& m = RequestMembers()[i];
        SCOPED_TRACE(m.element);
        std::string written;
        int getters = 0;
        // The kinds count from 1, because 0 stands for an empty choice.
        EXPECT_EQ(i + 1, m.wrap(a(), &written, &getters));
        EXPECT_EQ(1, getters);
        const std::string element = m.element;
        // The member's element, unprefixed, whatever the choice is asked to write.
        EXPECT_EQ(0u, written.find("<" + element + ">")) << written;
        // The end tag is three characters longer than the name. For LogOutRequest that is 16, so
        // it has to start 16 characters before the end, with nothing behind it.
        EXPECT_EQ(written.size() - element.size() - 3, written.rfind("</" + element + ">"));
        std::string member = element;
        // The enumerators start with a small letter: ClientVersionRequest becomes
        // clientVersionRequest. Names that are small already do not change.
        member[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(member[0])));
        EXPECT_EQ("RUXXSDCHOICENCSOAPREQUESTS_" + member,
                  std::string(RuxXsdChoiceNcsoapRequestsTypeToCStr(i + 1)));
    }
    EXPECT_STREQ("Unknown enum", RuxXsdChoiceNcsoapRequestsTypeToCStr(0));
    // The first number behind the 70 members.
    EXPECT_STREQ("Unknown enum", RuxXsdChoiceNcsoapRequestsTypeToCStr(71));
    EXPECT_EQ(1u, static_cast<uint32_t>(RUXXSDCHOICENCSOAPREQUESTS_clientVersionRequest));
    EXPECT_EQ(70u, static_cast<uint32_t>(RUXXSDCHOICENCSOAPREQUESTS_logInTypeRequest));
    // One fixed point in the middle of the list; an insertion before it that shifts the numbers is
    // noticed here.
    EXPECT_EQ(51u,
              static_cast<uint32_t>(RUXXSDCHOICENCSOAPREQUESTS_getLoginAndWelcomeBannerRequest));
}

TEST_F(NcsoapRequestsTest, RequestsRecordWriting)
{
    NcsoapRequests body;
    NcsoapRequestsConstructDefault(&body, a());
    // A prefix with an empty namespace is written without a declaration. The surrounding envelope
    // has to declare it.
    EXPECT_EQ("<soapenv:Body></soapenv:Body>",
              Write(NcsoapRequestsEncode, &body, "Body", "soapenv", ""));
    // An empty Body written without a name gives nothing at all.
    EXPECT_EQ("", Write(NcsoapRequestsEncode, &body, ""));
    EXPECT_EQ(std::string("<Ncsoap:soap_Body xmlns:Ncsoap=\"") + kNs + "\"></Ncsoap:soap_Body>",
              Write(NcsoapRequestsEncode, &body, "soap_Body", "Ncsoap", kNs));
    // Without a prefix the namespace is dropped: no default declaration is written, whether the
    // prefix is empty or null.
    EXPECT_EQ("<soap_Body></soap_Body>", Write(NcsoapRequestsEncode, &body, "soap_Body", "", kNs));
    EXPECT_EQ("<soap_Body></soap_Body>",
              Write(NcsoapRequestsEncode, &body, "soap_Body", nullptr, kNs));

    // The client-version Body exactly as the typed request generator sends it.
    NcsoapClientVersionRequestParam version;
    NcsoapClientVersionRequestParamConstruct(&version, NCSOAPCLIENTTYPEENUM_L, a());
    // The setter copies the record, so the test destructs its own right away.
    ASSERT_NE(nullptr, NcsoapRequestsSetClientVersionRequest(&body, &version));
    NcsoapClientVersionRequestParamDestruct(&version);
    EXPECT_EQ(
        "<soapenv:Body><ClientVersionRequest><ClientType>L</ClientType></ClientVersionRequest>"
        "</soapenv:Body>",
        Write(NcsoapRequestsEncode, &body, "Body", "soapenv", ""));
    // The name governs only the Body's own tags; the element of the member stays.
    EXPECT_EQ("<ClientVersionRequest><ClientType>L</ClientType></ClientVersionRequest>",
              Write(NcsoapRequestsEncode, &body, ""));
    NcsoapRequestsDestruct(&body);
    ExpectAllWellFormed();
}

TEST_F(NcsoapRequestsTest, RequestsChoiceHoldsOneMember)
{
    RuxXsdChoiceNcsoapRequests choice;
    RuxXsdChoiceNcsoapRequestsConstructDefault(&choice, a());
    // Kind 0, and the getters answer null, both for an empty choice and for a null pointer.
    EXPECT_EQ(0u, RuxXsdChoiceNcsoapRequestsGetType(&choice));
    EXPECT_EQ(nullptr, RuxXsdChoiceNcsoapRequestsGetClientVersionRequest(&choice));
    EXPECT_EQ(nullptr, RuxXsdChoiceNcsoapRequestsGetClientVersionRequest(nullptr));
    EXPECT_EQ(nullptr, NcsoapRequestsGetClientVersionRequest(nullptr));
    EXPECT_EQ(nullptr, NcsoapRequestsGetChoice(nullptr));

    NcsoapClientVersionRequestParam version;
    NcsoapClientVersionRequestParamConstruct(&version, NCSOAPCLIENTTYPEENUM_U, a());
    NcsoapLogInRequestParam login;
    NcsoapLogInRequestParamConstruct(&login, a());
    // The choice takes copies, so the version and login records stay with the test and are used
    // again below.
    ASSERT_NE(nullptr, RuxXsdChoiceNcsoapRequestsSetClientVersionRequest(&choice, &version));
    EXPECT_EQ(nullptr, RuxXsdChoiceNcsoapRequestsGetLogInRequest(&choice));
    const size_t before = allocator_.liveBlocks();
    ASSERT_NE(nullptr, RuxXsdChoiceNcsoapRequestsSetLogInRequest(&choice, &login));
    // The count is the same before and after: the block of the old member came back when the new
    // one took its place.
    EXPECT_EQ(before, allocator_.liveBlocks());
    EXPECT_EQ(static_cast<uint32_t>(RUXXSDCHOICENCSOAPREQUESTS_logInRequest),
              RuxXsdChoiceNcsoapRequestsGetType(&choice));
    EXPECT_STREQ("RUXXSDCHOICENCSOAPREQUESTS_logInRequest",
                 RuxXsdChoiceNcsoapRequestsTypeToCStr(RuxXsdChoiceNcsoapRequestsGetType(&choice)));
    EXPECT_EQ(nullptr, RuxXsdChoiceNcsoapRequestsGetClientVersionRequest(&choice));

    // A member that owns storage gives it all back when another replaces it.
    NcsoapLinkEndpointRequestParam link;
    // The id is long on purpose, so that the string needs storage of its own and a leak would
    // show.
    NcsoapLinkEndpointRequestParamConstructCStr(&link, "a long endpoint identifier that allocates",
                                                a());
    NcsoapLinkEndpointRequestParamSetDeviceModelCStr(&link, "model");
    const size_t withoutCopy = allocator_.liveBlocks();
    ASSERT_NE(nullptr, RuxXsdChoiceNcsoapRequestsSetLinkEndpointRequest(&choice, &link));
    // Shows that the copy really holds blocks; without this the check after the replacement would
    // prove little.
    EXPECT_GT(allocator_.liveBlocks(), withoutCopy);
    ASSERT_NE(nullptr, RuxXsdChoiceNcsoapRequestsSetLogInRequest(&choice, &login));
    EXPECT_EQ(withoutCopy, allocator_.liveBlocks());
    NcsoapLinkEndpointRequestParamDestruct(&link);

    // Assign: the same member is assigned member-wise, another is copied in; the choice keeps
    // its own allocator either way, as every generated record and choice does.
    RuxXsdChoiceNcsoapRequests same, different;
    // Both choices use the second allocator and the source uses the first, so a taken-over
    // allocator would be noticed.
    RuxXsdChoiceNcsoapRequestsConstructLogInRequest(&same, &login, other_.get());
    RuxXsdChoiceNcsoapRequestsConstructClientVersionRequest(&different, &version, other_.get());
    // Both sides hold a log-in request here, so nothing has to be exchanged.
    RuxXsdChoiceNcsoapRequestsAssign(&same, &choice);
    EXPECT_EQ(other_.get(), same.allocator_);
    // The target holds another member, which has to be given back before the copy goes in.
    RuxXsdChoiceNcsoapRequestsAssign(&different, &choice);
    EXPECT_EQ(other_.get(), different.allocator_);
    // Equal compares the content and not the allocators, since those differ here.
    EXPECT_TRUE(RuxXsdChoiceNcsoapRequestsEqual(&different, &choice));
    EXPECT_EQ(static_cast<uint32_t>(RUXXSDCHOICENCSOAPREQUESTS_logInRequest),
              RuxXsdChoiceNcsoapRequestsGetType(&different));
    for (auto* c : {&same, &different, &choice}) RuxXsdChoiceNcsoapRequestsDestruct(c);
    // A destructed choice reads as an empty one, and destructing it a second time must not free
    // anything again.
    EXPECT_EQ(0u, RuxXsdChoiceNcsoapRequestsGetType(&choice));
    RuxXsdChoiceNcsoapRequestsDestruct(&choice);
    NcsoapLogInRequestParamDestruct(&login);
    NcsoapClientVersionRequestParamDestruct(&version);
}

TEST_F(NcsoapRequestsTest, RequestRoot)
{
    NcsoapRequests* body =
        NcsoapRequestsCreateFromXml("<soap_Body><LogOutRequest/></soap_Body>", a());
    ASSERT_NE(nullptr, body);
    EXPECT_EQ(static_cast<uint32_t>(RUXXSDCHOICENCSOAPREQUESTS_logOutRequest),
              RuxXsdChoiceNcsoapRequestsGetType(NcsoapRequestsGetChoice(body)));
    EXPECT_NE(nullptr, NcsoapRequestsGetLogOutRequest(body));
    RuxStringClear(&out_);
    // With the first flag false the root is written without prefix and namespace, so the text
    // matches what was read.
    EXPECT_TRUE(NcsoapRequestsEncodeRoot(body, false, false, &out_));
    EXPECT_EQ("<soap_Body><LogOutRequest></LogOutRequest></soap_Body>", Str(&out_));
    RuxStringClear(&out_);
    EXPECT_TRUE(NcsoapRequestsEncodeRoot(body, true, true, &out_));
    EXPECT_EQ(
        "<Ncsoap:soap_Body xmlns:Ncsoap=\"http://portal.nabro.example/Ncsoap.xsd\">"
        "<LogOutRequest></LogOutRequest></Ncsoap:soap_Body>",
        Str(&out_));
    NcsoapRequestsDelete(body);

    // In order: a response element, an unknown element in a type that keeps none, two requests in
    // one Body, a name in the wrong case, an attribute on the Body, a wrong root name and a
    // document that ends too early.
    const char* const refused[] = {
        "<soap_Body><LogOutResponse/></soap_Body>",
        "<soap_Body><SearchRequest><Filter/><x/></SearchRequest></soap_Body>",
        "<soap_Body><LogOutRequest/><LogOutRequest/></soap_Body>",
        "<soap_Body><logOutRequest/></soap_Body>",
        "<soap_Body k=\"v\"><LogOutRequest/></soap_Body>",
        "<Body><LogOutRequest/></Body>",
        "<soap_Body><LogOutRequest/>",
    };
    for (const char* text : refused)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(nullptr, NcsoapRequestsCreateFromXml(text, a()));
    }
    // Null arguments have to be refused before anything is allocated, so the number of allocations
    // must not change over the next calls.
    const size_t attempts = allocator_.sizes().size();
    EXPECT_EQ(nullptr, NcsoapRequestsCreateFromXml(nullptr, a()));
    EXPECT_EQ(nullptr,
              NcsoapRequestsCreateFromXml("<soap_Body><LogOutRequest/></soap_Body>", nullptr));
    EXPECT_EQ(nullptr, NcsoapRequestsCreateFromXmlBuffer(nullptr, 4, a()));
    EXPECT_EQ(attempts, allocator_.sizes().size());
    EXPECT_NE(nullptr, NcsoapRequestsGetSchema());

    // The record goes back to the allocator it was parsed with.
    const std::string three =
        "<soap_Body><SetEndpointDetailsRequest><EID>e</EID>"
        "<EndpointFeature><feature>LectureMode</feature><enable>true</enable></EndpointFeature>"
        "<EndpointFeature><feature>Other</feature><enable>false</enable></EndpointFeature>"
        "<EndpointFeature><feature>LectureMode</feature><enable>TRUE</enable></EndpointFeature>"
        "<deviceModel>m</deviceModel></SetEndpointDetailsRequest></soap_Body>";
    // The length is passed along, so the text does not need a terminator. The second allocator
    // shows where the parts of the record come from.
    body = NcsoapRequestsCreateFromXmlBuffer(three.data(), three.size(), other_.get());
    ASSERT_NE(nullptr, body);
    const RuxVector_NcsoapEndpointFeatureParam* features =
        NcsoapSetEndpointDetailsRequestParamGetEndpointFeature(
            NcsoapRequestsGetSetEndpointDetailsRequest(body));
    // The three elements arrive in one list, in the order of the document.
    ASSERT_EQ(3u, RuxVectorSize(features));
    // Taken from the texts "true", "false" and "TRUE". The unknown feature name in the second
    // element does not stop the parse.
    const uint8_t enabled[] = {1, 0, 1};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(enabled[i], *NcsoapEndpointFeatureParamGetEnable(&features->begin[i]));
    EXPECT_EQ(0u,
              static_cast<uint32_t>(*NcsoapEndpointFeatureParamGetFeature(&features->begin[0])));
    EXPECT_GT(other_.liveBlocks(), 0u);
    // Delete is not told which allocator to use; the count after it shows that the blocks went
    // back to the right one.
    NcsoapRequestsDelete(body);
    EXPECT_EQ(0u, other_.liveBlocks());
}

// Every request fixture as its Body writes it, with and without the binding's namespace.
TEST_F(NcsoapRequestsTest, RequestFixturesWrittenByTheRoot)
{
    for (const RequestFixture& f : RequestFixtures())
    {
        // A refused fixture gives no Body that could be written.
        if (!f.parses)
            continue;
        SCOPED_TRACE(f.id);
        NcsoapRequests* body =
            NcsoapRequestsCreateFromXml(Doc(f.root, f.content, f.attributes).c_str(), a());
        ASSERT_NE(nullptr, body);
        RuxStringClear(&out_);
        EXPECT_TRUE(NcsoapRequestsEncodeRoot(body, false, false, &out_));
        // The Body adds just its own tags around the form the record writes for itself.
        EXPECT_EQ("<soap_Body>" + f.written + "</soap_Body>", Str(&out_));
        RuxStringClear(&out_);
        // With the binding's namespace only the root changes; the request inside keeps its
        // unprefixed names.
        EXPECT_TRUE(NcsoapRequestsEncodeRoot(body, true, false, &out_));
        EXPECT_EQ(std::string("<Ncsoap:soap_Body xmlns:Ncsoap=\"") + kNs + "\">" + f.written +
                      "</Ncsoap:soap_Body>",
                  Str(&out_));
        // Stored without a bare prefix, since the text declares its own. Kept elements with the
        // prefix x rely on the declaration that ExpectAllWellFormed puts around the text.
        written_.push_back({Str(&out_), ""});
        NcsoapRequestsDelete(body);
    }
    ExpectAllWellFormed();
}

#define NCSOAP_CONSTRUCT(F, R, ...) \
    static_assert(                  \
        std::is_same_v<decltype(&F), R* (*)(R*, __VA_ARGS__ __VA_OPT__(, ) RuxAllocator*)>)
// The flag is passed by value after the two strings; the moderator PIN is optional and has to be
// set separately.
NCSOAP_CONSTRUCT(NcsoapStartRecordingRequestParamConstruct, NcsoapStartRecordingRequestParam,
                 const RuxString*, const RuxString*, RuxBool);
NCSOAP_CONSTRUCT(NcsoapStartRecordingRequestParamConstructCStr, NcsoapStartRecordingRequestParam,
                 const char*, const char*, RuxBool);
// The conference is a string and the recorder id a number, as in the pause and resume requests
// that follow.
NCSOAP_CONSTRUCT(NcsoapStopRecordingRequestParamConstruct, NcsoapStopRecordingRequestParam,
                 const RuxString*, RuxInt);
NCSOAP_CONSTRUCT(NcsoapPauseRecordingRequestParamConstructCStr, NcsoapPauseRecordingRequestParam,
                 const char*, RuxInt);
NCSOAP_CONSTRUCT(NcsoapResumeRecordingRequestParamConstructCStr, NcsoapResumeRecordingRequestParam,
                 const char*, RuxInt);
// The repeated feature comes as a pointer and a length, the one list among the constructors
// checked here.
NCSOAP_CONSTRUCT(NcsoapSetEndpointDetailsRequestParamConstruct,
                 NcsoapSetEndpointDetailsRequestParam, const RuxString*,
                 const NcsoapEndpointFeatureParam*, size_t);
NCSOAP_CONSTRUCT(NcsoapSetEndpointDetailsRequestParamConstructCStr,
                 NcsoapSetEndpointDetailsRequestParam, const char*,
                 const NcsoapEndpointFeatureParam*, size_t);
NCSOAP_CONSTRUCT(NcsoapEndpointFeatureParamConstruct, NcsoapEndpointFeatureParam,
                 NcsoapEndpointFeatureNameEnum, RuxBool);
// The type keeps the small first letter of its element, so its functions start with
// Ncsoapdisconnect.
NCSOAP_CONSTRUCT(NcsoapdisconnectConferenceAllRequestParamConstructCStr,
                 NcsoapdisconnectConferenceAllRequestParam, const char*);
NCSOAP_CONSTRUCT(NcsoapmuteAudioServerAllRequestParamConstruct,
                 NcsoapmuteAudioServerAllRequestParam, const RuxString*, RuxBool);
NCSOAP_CONSTRUCT(NcsoapmuteVideoServerAllRequestParamConstructCStr,
                 NcsoapmuteVideoServerAllRequestParam, const char*, RuxBool);
// Unlike the two server requests above, this one has no state argument; the conference is all it
// requires.
NCSOAP_CONSTRUCT(NcsoapmuteAudioClientAllRequestParamConstructCStr,
                 NcsoapmuteAudioClientAllRequestParam, const char*);
NCSOAP_CONSTRUCT(NcsoapmuteVideoClientAllRequestParamConstruct,
                 NcsoapmuteVideoClientAllRequestParam, const RuxString*);
// The Body itself is built from a choice, which makes the choice its one required member.
NCSOAP_CONSTRUCT(NcsoapRequestsConstruct, NcsoapRequests, const RuxXsdChoiceNcsoapRequests*);
// The remaining types require nothing, so their expected signature is the record and the
// allocator.
NCSOAP_CONSTRUCT(NcsoapGetRecordingProfilesRequestParamConstruct,
                 NcsoapGetRecordingProfilesRequestParam);
NCSOAP_CONSTRUCT(NcsoapRaiseHandRequestParamConstruct, NcsoapRaiseHandRequestParam);
NCSOAP_CONSTRUCT(NcsoapUnraiseHandRequestParamConstruct, NcsoapUnraiseHandRequestParam);
NCSOAP_CONSTRUCT(NcsoapLogoutAllOtherSessionsRequestParamConstruct,
                 NcsoapLogoutAllOtherSessionsRequestParam);
NCSOAP_CONSTRUCT(NcsoapGetChangePasswordHtmlUrlWithTokenRequestParamConstruct,
                 NcsoapGetChangePasswordHtmlUrlWithTokenRequestParam);
NCSOAP_CONSTRUCT(NcsoapLogInTypeRequestParamConstruct, NcsoapLogInTypeRequestParam);
#undef NCSOAP_CONSTRUCT
}  // namespace
