// The generated response-side records of the portal schema: the record conventions, the directory
// entity with its room mode, the sign-in and conference-entry answers, SOAP faults, the other
// answers, the choice of all responses and the Envelope root. Single answers are parsed through a
// test vocabulary whose global elements are response types, whole answers through the Envelope;
// the fixtures are typed by hand, checked against the schema by xmllint, and parsed again under
// failing allocations.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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
#include "RuxTestPath.h"
#include "RuxXmlTestSupport.h"
#include "RuxXsdParser.h"

namespace
{
using rux::xmltest::Str;

// Namespace bound to the prefix in writer tests and to the Envelope in Env. The expected strings
// are concatenated from this constant, so a change here moves both sides of those comparisons
// together.
const char kNs[] = "http://portal.nabro.example/Ncsoap.xsd";
// Namespace of the test vocabulary's global elements. Doc binds it to prefix t on the root.
// xmllint can match the root to a declaration only while this string equals the target namespace
// of the test schema, so the two must be changed together.
const char kTestNs[] = "urn:nabro:test:NcsoapResponsesTest";

// Error lines the schema-driven parser logs.
class ErrorLog
{
public:
    // Registers the object as a listener for as long as it lives. Its own address goes in as the
    // callback data, so the object has to stay where it is until the destructor has removed the
    // listener. The tests keep it as a plain local for that reason.
    ErrorLog()
    {
        RuxLogListenerConstruct(&listener_, Record, this, RuxAllocatorGetDefault());
        // The filter is set before the listener is added, so no record of another category or
        // level can slip into text between the two calls.
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener_, "=error@RuxXsdParser", false);
        RuxLogAddListener(&listener_);
    }
    // Takes the listener out of the logger first and destructs it second. In the other order the
    // logger would for a moment hold a listener that is already torn down.
    ~ErrorLog()
    {
        RuxLogRemoveListener(&listener_);
        RuxLogListenerDestruct(&listener_);
    }
    // Messages in the order they arrived, a newline after each. Tests look for a phrase with find,
    // so extra lines do no harm. They open a fresh ErrorLog for each parse, which keeps lines of
    // an earlier document from satisfying a later check.
    std::string text;

private:
    // Static because the logging interface takes a plain function pointer. The object comes back
    // out of the listener's data pointer, which the constructor set to this.
    static void Record(RuxLogListener* l, const RuxLogRecord* r)
    {
        static_cast<ErrorLog*>(RuxLogListenerGetData(l))->text +=
            std::string(RuxLogRecordGetMessage(r)) + "\n";
    }
    // Held by value, so its address is part of this object's address. The logger is given that
    // address in the constructor.
    RuxLogListener listener_;
};

// A document of the test vocabulary: its root, in the vocabulary's namespace, around content in
// no namespace (the local elements of the portal schema are unqualified). The prefix x, which the
// kept elements use, is declared there as well: the parser keeps no namespace declaration of a
// kept element.
std::string Doc(const std::string& root, const std::string& content,
                const std::string& attributes = "")
{
    // Joins the pieces without escaping anything, so callers hand in ready XML. With root
    // "Entity", content "<a/>" and attributes k="v", the start tag is t:Entity with the two
    // declarations, then a space and k="v". Without attributes no extra space is written.
    return "<t:" + root + " xmlns:t=\"" + kTestNs + "\" xmlns:x=\"urn:x\"" +
           (attributes.empty() ? "" : " " + attributes) + ">" + content + "</t:" + root + ">";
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

// One document with two separate verdicts, because the binding and the schema do not agree
// everywhere. The row login-unknown, for example, is invalid for xmllint and still yields a
// record. FixturesAgreeWithTheSchema checks both columns. Rows are aggregate-initialised in field
// order, so a new field belongs at the end with a default.
struct Fixture
{
    // Key for F, which returns the first match. A duplicate id would hide the later row from the
    // tests that ask for it by name, though the loops over the whole table would still run it.
    const char* id;
    // Has to name both a global element of the test schema and a row of RootOf, since the same
    // string picks the xmllint declaration and the binding's parser.
    const char* root;
    // Inner XML of the root, already escaped. It is a std::string since several rows are put
    // together at run time from Ent, kRequiredEntity or TwentyFeatures.
    std::string content;
    bool valid;                   // the schema accepts it (xmllint)
    bool parses;                  // the binding accepts it
    const char* attributes = "";  // of the root element
};

// An entity element with its five required elements, all but the type carrying the id.
std::string Ent(const std::string& id)
{
    // Ent("a") gives an entity whose entityID, displayName and extension are all "a", with type
    // Member and an empty description. The description is spelled with both tags, as the encoder
    // writes it, so tests can compare encoder output with this text directly.
    return "<Entity><entityID>" + id + "</entityID><EntityType>Member</EntityType><displayName>" +
           id + "</displayName><extension>" + id +
           "</extension><description></description></Entity>";
}

// Twenty portal features: the sixteen names in list order, then the first four again, enabled
// every other one.
std::string TwentyFeatures()
{
    // The order must be that of the enumeration's values: PortalFeaturesAndLoginAttempts expects
    // item i to read as number i % 16. Swapping two names here would fail that test even though
    // the document stays valid.
    static const char* const names[] = {"ScheduledRoom2",
                                        "CDR2_1",
                                        "IPCinbound",
                                        "16TILES",
                                        "LoginBanner",
                                        "TlsTunneling",
                                        "EndpointPublicChat",
                                        "IPCoutbound",
                                        "WelcomeBanner",
                                        "ScheduledRoom",
                                        "Guest",
                                        "EndpointDetails",
                                        "ModeratorURL",
                                        "EndpointPrivateChat",
                                        "RouterParticipantInformation",
                                        "HTMLChangePswd"};
    std::string text;
    // Twenty items over sixteen names make the index wrap: i = 16 is ScheduledRoom2 again and i =
    // 19 is 16TILES. Even items are enabled and odd ones are not, so item 0 is true and item 17,
    // CDR2_1 for the second time, is false.
    for (int i = 0; i < 20; ++i)
        text += std::string("<PortalFeature><feature>") + names[i % 16] + "</feature><enable>" +
                (i % 2 ? "false" : "true") + "</enable></PortalFeature>";
    return text;
}

// Hands out one table built on the first call. Tests keep references into it across calls, which
// is sound because the vector is const and lives until the program ends.
const std::vector<Fixture>& Fixtures()
{
    // In each row the two booleans are the schema's verdict and then the binding's. The pair
    // "false, true" marks documents the parser tolerates although the schema forbids them, such as
    // elements out of order or a required element missing at the end. A row may leave out the
    // attributes.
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
        // Directory pages.
        {"search-two", "SearchResponse", "<total>2</total>" + Ent("a") + Ent("b"), true, true},
        {"search-extra", "SearchResponse", "<total>1</total><x:extra/>" + Ent("a"), false, false},
        {"search-attribute", "SearchResponse", "<total>1</total>", false, false, "k=\"v\""},
        {"contacts-two", "SearchMyContactsResponse", "<total>2</total>" + Ent("a") + Ent("b"), true,
         true},
        {"contacts-extra-before", "SearchMyContactsResponse",
         "<total>3</total><extra>x</extra>" + Ent("a") + Ent("b"), false, true},
        {"contacts-extra-after", "SearchMyContactsResponse",
         "<total>1</total>" + Ent("a") + "<x:extra a=\"1\">t&amp;u</x:extra>", true, true},
        {"contacts-attribute", "SearchMyContactsResponse", "<total>0</total>", false, true,
         "k=\"v\""},
        {"participants-recorder", "GetParticipantsResponse",
         "<total>1</total><recorderID>7</recorderID>" + Ent("a"), true, true},
        {"account", "MyAccountResponse", Ent("me") + "<extra/>", true, true},
        {"account-two-entities", "MyAccountResponse", Ent("me") + Ent("other"), true, true},
        {"account-empty", "MyAccountResponse", "", false, true},
        {"created-room", "CreateRoomResponse", Ent("room"), true, true},
        // Acknowledgements that keep nothing.
        {"directcall-ok", "DirectCallResponse", "<OK>OK</OK>", true, true},
        {"directcall-extra", "DirectCallResponse", "<OK>OK</OK><x:extra/>", false, false},
        {"directcall-attribute", "DirectCallResponse", "<OK>OK</OK>", false, false, "z=\"1\""},
        // Room link, webcast, PIN and conference information.
        {"roomkey", "GetEntityByRoomKeyResponse", Ent("room"), true, true},
        {"roomkey-two-entities", "GetEntityByRoomKeyResponse", Ent("room") + Ent("other"), false,
         false},
        {"webcast-empty", "GetWebcastURLResponse", "", true, true},
        {"webcast-full", "GetWebcastURLResponse",
         "<webCastURL>https://w/1</webCastURL><hasWebCastPIN>true</hasWebCastPIN><x:k/>", true,
         true},
        {"scheduled-room", "CreateScheduledRoomResponse",
         "<extension>123456789012345678901234567890</extension><pin>a b&amp;c</pin>"
         "<inviteContent>Join &lt;here></inviteContent><roomURL>https://p/r?k=1</roomURL>",
         true, true},
        {"scheduled-room-subject", "CreateScheduledRoomResponse",
         "<extension></extension><pin>0</pin><inviteContent>c</inviteContent><roomURL>u</roomURL>"
         "<inviteSubject>s</inviteSubject><x:k>v</x:k>",
         true, true},
        {"invite", "GetInviteContentResponse", "<content>c</content><subject>s</subject>", true,
         true},
        {"conference-id", "GetConferenceIDResponse", "<conferenceID>c1</conferenceID>", true, true},
        {"conference-id-empty", "GetConferenceIDResponse", "", true, true},
        // Token, features, attempts.
        {"features-twenty", "GetPortalFeaturesResponse", TwentyFeatures(), true, true},
        {"features-unknown-name", "GetPortalFeaturesResponse",
         "<PortalFeature><feature>Video</feature><enable>TRUE</enable></PortalFeature>", false,
         true},
        {"feature-extra", "GetPortalFeaturesResponse",
         "<PortalFeature><feature>Guest</feature><enable>true</enable><x:k/></PortalFeature>",
         false, false},
        {"login-attempt-empty", "LoginAttempt", "", true, true},
        // Banners, moderator link, recording and access options.
        {"banner-full", "getLoginAndWelcomeBannerResponse",
         "<loginBannerText>l</loginBannerText><WelcomeBannerContent><welcomeBannerText>w"
         "</welcomeBannerText><LoginAttempt><result>ok</result><sourceIPAddress>192.0.2.1"
         "</sourceIPAddress><attemptTime>t1</attemptTime></LoginAttempt><LoginAttempt>"
         "<attemptTime>t2</attemptTime></LoginAttempt>"
         "<welcomeBannerPasswordExpiryDate>d</welcomeBannerPasswordExpiryDate>"
         "</WelcomeBannerContent>",
         true, true},
        {"banner-no-welcome", "getLoginAndWelcomeBannerResponse",
         "<loginBannerText>l</loginBannerText>", true, true},
        {"banner-unknown-in-welcome", "getLoginAndWelcomeBannerResponse",
         "<loginBannerText>l</loginBannerText><WelcomeBannerContent><welcomeBannerText>w"
         "</welcomeBannerText><x:k/></WelcomeBannerContent>",
         false, false},
        {"moderator-empty", "GetModeratorURLWithTokenResponse", "", true, true},
        {"access-options", "RoomAccessOptionsResponse",
         "<RoomAccessOption><accessOption>PIN</accessOption><value>1234</value></RoomAccessOption>"
         "<RoomAccessOption xmlns:q=\"urn:q\"><accessOption>dial-in-Number</accessOption>"
         "<value>+1 555 0100</value></RoomAccessOption>",
         true, true},
        {"access-option-unknown-element", "RoomAccessOptionsResponse",
         "<RoomAccessOption><accessOption>PIN</accessOption><value>1</value><x:k/>"
         "</RoomAccessOption>",
         false, false},
        {"access-options-unknown-element", "RoomAccessOptionsResponse",
         "<RoomAccessOption><accessOption>PIN</accessOption><value>1</value></RoomAccessOption>"
         "<x:k/>",
         false, false},
        {"access-option-attribute", "RoomAccessOptionsResponse",
         "<RoomAccessOption k=\"v\"><accessOption>PIN</accessOption><value>1</value>"
         "</RoomAccessOption>",
         false, false},
        {"recording-profiles", "GetRecordingProfilesResponse",
         "<total>2</total><recorder><recorderPrefix>01</recorderPrefix><description>HD"
         "</description></recorder><recorder><recorderPrefix>02</recorderPrefix></recorder>"
         "<x:k>e</x:k>",
         true, true},
        {"recording-profiles-none", "GetRecordingProfilesResponse", "<total>0</total>", true, true},
        {"recording-unknown-after", "GetRecordingProfilesResponse",
         "<total>1</total><recorder><recorderPrefix>01</recorderPrefix></recorder>"
         "<extra a=\"1\">k</extra>",
         false, true},
        // Moderation, account, log-in type.
        {"logintype", "LogInTypeResponse",
         "<LogInType>SAML_BROWSER</LogInType><url>https://idp/sso</url>", true, true},
        {"logintype-attribute", "LogInTypeResponse", "<LogInType>CAC</LogInType><url>u</url>",
         false, true, "xsi:type=\"LogInTypeResponse\" xmlns:xsi=\"urn:xsi\""},
        {"logintype-url-attribute", "LogInTypeResponse",
         "<LogInType>CAC</LogInType><url k=\"v\">u</url>", false, false},
        {"change-password-empty", "GetChangePasswordHtmlUrlWithTokenResponse", "", true, true},
    };
    return fixtures;
}

// Looks a fixture up by id in table order. The reference points into the static table, so a caller
// may use it, or its content string, for the rest of the test.
const Fixture& F(const std::string& id)
{
    for (const Fixture& f : Fixtures())
        if (id == f.id)
            return f;
    // A mistyped id marks the test as failed but lets it run on, because a function that returns a
    // reference cannot use the ASSERT macros.
    ADD_FAILURE() << "no fixture " << id;
    // Static so that the returned reference outlives the call. Its empty root matches no row of
    // RootOf, so a parse of it reports a second failure there.
    static const Fixture none{"", "", "", false, false};
    return none;
}

// The exact text behind a fixture. The schema check, the parse tests and the allocation sweeps go
// through this overload and so see the same bytes.
std::string Doc(const Fixture& f)
{
    return Doc(f.root, f.content, f.attributes);
}

// The document interface of each root of the test vocabulary, as untyped entries.
struct Root
{
    // Search key of RootOf, equal to the root field of the fixtures.
    const char* element;
    // A function and not a pointer to the schema, so the table can be filled with the generated
    // accessors and the schema is asked for when a document is parsed.
    const RuxXsdSchema* (*schema)();
    // Deletes a record that the parser created. It must belong to the same row as the schema that
    // produced the record, since the pointer carries no type.
    void (*destroy)(void*);
    // Compares two records of this row's type by value. The allocation sweep uses it to tell a
    // complete record from a damaged one.
    bool (*equal)(const void*, const void*);
    // Writes with no prefix, no namespace and the flag false. An empty name writes the content
    // without surrounding tags.
    bool (*encode)(const void*, const char*, RuxString*);
};

// Builds a Root by pasting the type name onto GetSchema, Delete, Equal and Encode, so a type fits
// here once it has these four. The lambdas capture nothing and therefore convert to plain function
// pointers. Each casts the untyped pointer back before the call, which avoids calling a typed
// function through a pointer of another signature.
#define NCSOAP_ROOT(element, T)                                                             \
    Root                                                                                    \
    {                                                                                       \
        element, T##GetSchema, [](void* r) { T##Delete(static_cast<T*>(r)); },              \
            [](const void* a, const void* b)                                                \
        { return T##Equal(static_cast<const T*>(a), static_cast<const T*>(b)); },           \
            [](const void* r, const char* name, RuxString* out)                             \
        { return T##Encode(static_cast<const T*>(r), name, nullptr, nullptr, false, out); } \
    }

// Finds the operations for a root element by name, which lets table-driven tests handle records of
// many types as void pointers. A new fixture root needs a row here.
const Root& RootOf(const std::string& element)
{
    // Static so the returned references stay valid. The element names are those of the test
    // vocabulary and can differ from the type names: LogInAsGuestResponse is read into
    // NcsoapLogInGuestResponseParam.
    static const Root roots[] = {
        NCSOAP_ROOT("LogInResponse", NcsoapLogInResponseParam),
        NCSOAP_ROOT("LogInAsGuestResponse", NcsoapLogInGuestResponseParam),
        NCSOAP_ROOT("LinkEndpointResponse", NcsoapLinkEndpointResponseParam),
        NCSOAP_ROOT("JoinConferenceResponse", NcsoapJoinConferenceResponseParam),
        NCSOAP_ROOT("GuestJoinConferenceResponse", NcsoapJoinConferenceGuestResponseParam),
        NCSOAP_ROOT("Entity", NcsoapEntityParam),
        NCSOAP_ROOT("Fault", NcsoapFaultResponseParam),
        NCSOAP_ROOT("SearchResponse", NcsoapSearchResponseParam),
        NCSOAP_ROOT("SearchMyContactsResponse", NcsoapSearchMyContactsResponseParam),
        NCSOAP_ROOT("SearchByEntityIDResponse", NcsoapSearchByEntityIDResponseParam),
        NCSOAP_ROOT("GetEntityByEntityIDResponse", NcsoapGetEntityByEntityIDResponseParam),
        NCSOAP_ROOT("GetParticipantsResponse", NcsoapGetParticipantsResponseParam),
        NCSOAP_ROOT("MyAccountResponse", NcsoapMyAccountResponseParam),
        NCSOAP_ROOT("CreateRoomResponse", NcsoapCreateRoomResponseParam),
        NCSOAP_ROOT("DirectCallResponse", NcsoapDirectCallResponseParam),
        NCSOAP_ROOT("GetEntityByRoomKeyResponse", NcsoapGetEntityByRoomKeyResponseParam),
        NCSOAP_ROOT("GetWebcastURLResponse", NcsoapGetWebcastURLResponseParam),
        NCSOAP_ROOT("CreateScheduledRoomResponse", NcsoapCreateScheduledRoomResponseParam),
        NCSOAP_ROOT("GetInviteContentResponse", NcsoapGetInviteContentResponseParam),
        NCSOAP_ROOT("GetConferenceIDResponse", NcsoapGetConferenceIDResponseParam),
        NCSOAP_ROOT("GetPortalFeaturesResponse", NcsoapGetPortalFeaturesResponseParam),
        NCSOAP_ROOT("LoginAttempt", NcsoapLoginAttemptParam),
        NCSOAP_ROOT("getLoginAndWelcomeBannerResponse",
                    NcsoapGetLoginAndWelcomeBannerResponseParam),
        NCSOAP_ROOT("GetModeratorURLWithTokenResponse",
                    NcsoapGetModeratorURLWithTokenResponseParam),
        NCSOAP_ROOT("RoomAccessOptionsResponse", NcsoapRoomAccessOptionsResponseParam),
        NCSOAP_ROOT("GetRecordingProfilesResponse", NcsoapGetRecordingProfilesResponseParam),
        NCSOAP_ROOT("LogInTypeResponse", NcsoapLogInTypeResponseParam),
        NCSOAP_ROOT("GetChangePasswordHtmlUrlWithTokenResponse",
                    NcsoapGetChangePasswordHtmlUrlWithTokenResponseParam),
    };
    for (const Root& r : roots)
        if (element == r.element)
            return r;
    // Reports the unknown name and then falls back to the first row, so the caller has usable
    // function pointers and the test ends with a failure message instead of a crash.
    ADD_FAILURE() << "no root " << element;
    return roots[0];
}
#undef NCSOAP_ROOT

// One whole document through a parser of its own: the record (owned by the caller) and the
// parser's error text.
void* ParseWith(const RuxXsdSchema* schema, const std::string& text, RuxAllocator* allocator,
                std::string* error)
{
    // The parser lives on the stack for one document. No state is carried from one parse to the
    // next, which the allocation sweeps need in order to see the same number of allocations on
    // each run.
    RuxXsdParser parser;
    // Construction can fail when the sweep makes one of its allocations fail. There is nothing to
    // destruct then, and the caller's error string keeps its former value.
    if (!RuxXsdParserConstruct(&parser, schema, allocator))
        return nullptr;
    RuxXsdBufferSource source;
    // Reads the whole buffer in one call. The size is passed explicitly, so the text need not end
    // in NUL. A null result means the document was refused or memory ran out.
    void* record = RuxXsdParserSynchronizedParse(
        &parser, RuxXsdBufferSourceConstruct(&source, text.data(), text.size()));
    *error = Str(RuxXsdParserGetError(&parser));
    // Comes after the error text has been copied into the caller's string, as that text is read
    // from the parser. The record is separate: it outlives the parser and the caller deletes it.
    RuxXsdParserDestruct(&parser);
    return record;
}

// Scope guard for a RuxString. The enumeration test makes many short-lived strings inside loops,
// and the guard gives each one back before the fixture's destructor counts the live blocks.
struct RuxStr
{
    RuxStr(const char* text, RuxAllocator* allocator)
    {
        // The allocator is a parameter so that the string is counted with the rest of the test's
        // storage.
        RuxStringConstructCStr(&s, text, allocator);
    }
    ~RuxStr() { RuxStringDestruct(&s); }
    // Public because the C functions under test take its address.
    RuxString s;
};

// Copies a list of kept elements into standard strings, so that a mismatch prints readable text.
// An absent list (null) and an empty one give the same result. Tests that care about the
// difference check the getter's pointer as well.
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
    // The process id keeps test processes that run side by side from writing over each other's
    // files in the shared temporary directory.
    const std::string stem = ::testing::TempDir() + "ncsoapresp_" + std::to_string(getpid()) + "_";
    // One command line gathers the files of the whole list, so xmllint is started once however
    // many texts a test has written.
    std::string command = "xmllint --noout";
    for (size_t i = 0; i < documents.size(); ++i)
    {
        const std::string path = stem + std::to_string(i) + ".xml";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the command reads it.
        std::ofstream(path) << documents[i];
        command += " " + path;
    }
    // Output is captured along with the status because the status alone does not show namespace
    // errors.
    const int status = rux::xmltest::RunCapturing(command, printed);
    // The paths are rebuilt from the same stem and index, so exactly the files written above go
    // away, whatever the verdict was.
    for (size_t i = 0; i < documents.size(); ++i)
        std::remove((stem + std::to_string(i) + ".xml").c_str());
    // Both conditions are needed: a clean run exits with zero and prints nothing.
    return status == 0 && printed->empty();
}

// Shared base of the tests. googletest makes a new object per test, so the two allocators start
// with empty counters each time. Nearly everything is allocated through a(). The second allocator
// serves the tests that ask which allocator a record's storage belongs to.
class NcsoapResponsesTest : public ::testing::Test
{
protected:
    // The output string is built on the counted allocator, so growth of the text is part of the
    // block counts. Tests that compare live blocks have to allow for that or leave out_ alone.
    NcsoapResponsesTest() { RuxStringConstructDefault(&out_, a()); }
    // Last check of each test. A record that was not destructed or deleted shows up here as a live
    // block, even when the test body checked nothing about memory. EXPECT is used since the ASSERT
    // macros cannot return from a destructor.
    ~NcsoapResponsesTest() override
    {
        // Must precede the counts, because the string's buffer comes from allocator_ and would
        // otherwise be reported as a leak.
        RuxStringDestruct(&out_);
        EXPECT_EQ(0u, allocator_.liveBlocks());
        EXPECT_EQ(0u, allocator_.badFrees());
        // The second allocator is held to the same rule, so storage that ended up in the wrong one
        // of the two is noticed in either.
        EXPECT_EQ(0u, other_.liveBlocks());
        EXPECT_EQ(0u, other_.badFrees());
    }
    // Short name for the main allocator, as nearly every construct call needs it.
    RuxAllocator* a() { return allocator_.get(); }

    // Encodes with the writer given; every text written is checked well-formed at the end.
    template <typename Record, typename Writer>
    std::string Write(Writer writer, const Record* record, const char* name,
                      const char* prefix = nullptr, const char* ns = nullptr, bool ok = true)
    {
        // Encoding goes to the end of the string, as EntityListWriter also relies on, so the text
        // of the previous call has to be cleared first.
        RuxStringClear(&out_);
        EXPECT_EQ(ok, writer(record, name, prefix, ns, false, &out_));
        // Remembered for ExpectAllWellFormed. The return value is a separate copy, so a later
        // Write does not change a text that a test still holds.
        written_.push_back(Str(&out_));
        return Str(&out_);
    }
    // Overload for the untyped writers of Root and TextAnswer, which take three arguments. For
    // such a call the template would match equally well, and the language then prefers the plain
    // function. The template's body would not compile with a three-argument writer.
    std::string Write(bool (*encode)(const void*, const char*, RuxString*), const void* record,
                      const char* name)
    {
        RuxStringClear(&out_);
        EXPECT_TRUE(encode(record, name, &out_));
        written_.push_back(Str(&out_));
        return Str(&out_);
    }
    // Called as the last step of a test, so that one xmllint run covers what it wrote. Texts
    // produced without Write count only if the test adds them to written_ itself.
    void ExpectAllWellFormed()
    {
        // Inside one element, since a text written without a name is content only.
        std::vector<std::string> documents;
        // The wrapper also declares the prefix x. Kept elements such as x:k are written back
        // without their declaration and would be reported as namespace errors on their own.
        for (const std::string& text : written_)
            documents.push_back("<W xmlns:x=\"urn:x\">" + text + "</W>");
        // Holds xmllint's own messages, which name the file and position, for the failure text.
        std::string printed;
        EXPECT_TRUE(AllWellFormed(documents, &printed)) << printed;
    }

    // A fixture parsed as its root's type; null when the binding refuses it.
    template <typename Record>
    Record* Parse(const Fixture& f, std::string* error = nullptr)
    {
        // Gives ParseWith a place to write when the caller has no interest in the error text.
        std::string ignored;
        // The cast is not checked. Record has to be the type that RootOf lists for the fixture's
        // root: a Fault fixture parsed as a log-in record would compile and then read the wrong
        // layout.
        return static_cast<Record*>(
            ParseWith(RootOf(f.root).schema(), Doc(f), a(), error ? error : &ignored));
    }

    // Main allocator. Its sizes() list grows by one entry per allocation requested, which the
    // tests use to count attempts, and failOnce(k) makes the k-th following request fail.
    RuxTestAllocator allocator_;
    // Stands for a caller with an allocator of its own. Tests build the source or the target of an
    // assignment in it and then check which side's allocator the result uses.
    RuxTestAllocator other_;
    // Target of the writers, reused by the whole test. It is valid from the constructor to the
    // destructor.
    RuxString out_;
    // Texts written so far, in order. They are checked together at the end.
    std::vector<std::string> written_;
};

// ---- Conventions ----

TEST_F(NcsoapResponsesTest, ConventionsOfTextsAndWriting)
{
    // One record is carried through the whole test, and each step builds on the state the step
    // before left in it.
    NcsoapLogInResponseParam login;
    NcsoapLogInResponseParamConstructCStr(&login, "a<b&c>'d", a());
    // Less-than and ampersand are escaped, while greater-than and the apostrophe stay as they are.
    // The next step adds the quotation mark, which is escaped too.
    EXPECT_EQ("<LogInResponse><pak>a&lt;b&amp;c>'d</pak></LogInResponse>",
              Write(NcsoapLogInResponseParamEncode, &login, "LogInResponse"));
    // Replaces the old text. The record then holds a single quotation mark, and the empty name
    // passed to the writer leaves out the LogInResponse tags.
    NcsoapLogInResponseParamSetPakCStr(&login, "\"");
    EXPECT_EQ("<pak>&quot;</pak>", Write(NcsoapLogInResponseParamEncode, &login, ""));

    // Present and empty: both tags, read as ""; absent: nothing, read as null.
    ASSERT_NE(nullptr, NcsoapLogInResponseParamSetNmaddressCStr(&login, ""));
    EXPECT_EQ("<pak>&quot;</pak><nmaddress></nmaddress>",
              Write(NcsoapLogInResponseParamEncode, &login, ""));
    // An empty text and an absent one differ in the getter as well: "" for nmaddress, which was
    // set, and null for proxyaddress, which was not. Code that treats both alike loses the
    // difference on the way back to XML.
    EXPECT_STREQ("", NcsoapLogInResponseParamGetNmaddress(&login));
    EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetProxyaddress(&login));

    // An optional list set to an empty list is present and writes nothing.
    RuxStringVector none;
    RuxVectorConstructDefault(&none, a());
    // Null before the set, so the non-null answer further down can only come from setting the
    // empty list.
    EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetUnparsed(&login));
    NcsoapLogInResponseParamSetUnparsed(&login, &none);
    // The local list is destructed right after the set, and the record is read and written
    // afterwards. The record therefore has to hold a copy of its own.
    RuxVectorDestruct(&none);
    ASSERT_NE(nullptr, NcsoapLogInResponseParamGetUnparsed(&login));
    EXPECT_EQ(0u, RuxVectorSize(NcsoapLogInResponseParamGetUnparsed(&login)));
    EXPECT_EQ("<pak>&quot;</pak><nmaddress></nmaddress>",
              Write(NcsoapLogInResponseParamEncode, &login, ""));

    // A prefix is written only together with its namespace, on both tags.
    const std::string content = "<pak>&quot;</pak><nmaddress></nmaddress>";
    EXPECT_EQ("<LogInResponse>" + content + "</LogInResponse>",
              Write(NcsoapLogInResponseParamEncode, &login, "LogInResponse", "soapenv", ""));
    // Here the namespace is null, where the call before passed an empty one. Both drop the prefix,
    // since a prefix without a declaration would make the text ill-formed.
    EXPECT_EQ("<LogInResponse>" + content + "</LogInResponse>",
              Write(NcsoapLogInResponseParamEncode, &login, "LogInResponse", "soapenv"));
    // With both given, the declaration stands on the start tag and the prefix is repeated on the
    // end tag. The child elements stay unprefixed, because the schema's local elements belong to
    // no namespace.
    EXPECT_EQ(std::string("<Ncsoap:LogInResponse xmlns:Ncsoap=\"") + kNs + "\">" + content +
                  "</Ncsoap:LogInResponse>",
              Write(NcsoapLogInResponseParamEncode, &login, "LogInResponse", "Ncsoap", kNs));
    NcsoapLogInResponseParamDestruct(&login);

    // A choice without a member writes the type's tags alone.
    NcsoapDetailParam detail;
    NcsoapDetailParamConstructDefault(&detail, a());
    EXPECT_EQ("<detail></detail>", Write(NcsoapDetailParamEncode, &detail, "detail"));
    // Kind 0 means that no member is held. The real kinds start at 1.
    EXPECT_EQ(0u, RuxXsdChoiceNcsoapDetailParamGetType(NcsoapDetailParamGetChoice(&detail)));
    EXPECT_STREQ("Unknown enum", RuxXsdChoiceNcsoapDetailParamTypeToString(0));
    NcsoapDetailParamDestruct(&detail);
    ExpectAllWellFormed();
}

// Reads documents and checks the values a caller gets, the counterpart of the writing test above.
// Each record is deleted before the next is parsed, so one pointer can be reused.
TEST_F(NcsoapResponsesTest, ConventionsOfReading)
{
    // Texts come back as they were sent: escapes resolved, empty and self-closing present.
    auto* login = Parse<NcsoapLogInResponseParam>(F("login-escaped"));
    ASSERT_NE(nullptr, login);
    // The fixture spells three of these characters as entities and leaves greater-than and the
    // apostrophe plain. Both spellings reach the caller as ordinary characters.
    EXPECT_STREQ("a<b&c>'d\"e", NcsoapLogInResponseParamGetPak(login));
    NcsoapLogInResponseParamDelete(login);
    login = Parse<NcsoapLogInResponseParam>(F("login-empty-texts"));
    ASSERT_NE(nullptr, login);
    EXPECT_STREQ("", NcsoapLogInResponseParamGetPak(login));
    // The fixture sends pak and nmaddress with both tags and loctag as a self-closing element. All
    // three read as an empty text, while proxyaddress, which was not sent, reads as null.
    EXPECT_STREQ("", NcsoapLogInResponseParamGetNmaddress(login));
    EXPECT_STREQ("", NcsoapLogInResponseParamGetLoctag(login));
    EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetProxyaddress(login));
    NcsoapLogInResponseParamDelete(login);

    // An unknown element, its attribute and its text are kept and written back verbatim after
    // the other elements.
    login = Parse<NcsoapLogInResponseParam>(F("login-unknown"));
    ASSERT_NE(nullptr, login);
    // The kept text still contains the entity for the ampersand. It is raw XML and not a decoded
    // value, so it can be written out again without escaping.
    EXPECT_EQ(std::vector<std::string>{"<extra a=\"1\">t&amp;u</extra>"},
              Texts(NcsoapLogInResponseParamGetUnparsed(login)));
    EXPECT_EQ("<LogInResponse><pak>k</pak><extra a=\"1\">t&amp;u</extra></LogInResponse>",
              Write(NcsoapLogInResponseParamEncode, login, "LogInResponse"));
    NcsoapLogInResponseParamDelete(login);

    // Booleans are "true" in any case; integers read as glibc's strtol with base 0 reads them,
    // cut to 32 bits. One row per document: (guestID, its value, isLocked, its value).
    struct
    {
        // Text put into the guestID element as it stands, the empty string included.
        const char* guestID;
        // Number expected from the getter, after the cut to 32 bits.
        int32_t id;
        // Text put into isLocked. The column is unrelated to guestID; two checks share a row to
        // save documents.
        const char* isLocked;
        // Expected flag. The text "1" gives 0, and so does " true" with its leading space, because
        // the comparison covers the whole text and differs only in ignoring letter case.
        uint8_t locked;
    } rows[] = {
        {"0x1A", 26, "True", 1}, {"010", 8, "1", 0}, {"12abc", 12, "yes", 0},
        {"abc", 0, "TRUE", 1},   {"-3", -3, "", 0},  {"4294967297", 1, " true", 0},
        {"", 0, "true", 1},
    };
    // Some rows traced: "0x1A" is hexadecimal, 26. "010" has a leading zero and is octal, 8.
    // "12abc" stops at the first letter, 12. "abc" and "" have no digits, 0. "4294967297" is 2 to
    // the 32nd plus 1, and its low 32 bits are 1.
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.guestID) + " / " + row.isLocked);
        // Checks the table against the C library before the binding is tested, so a wrong row is
        // reported as such. The last numeric row depends on a 64-bit long: with 32 bits strtol
        // would stop at its maximum instead of giving 1.
        EXPECT_EQ(static_cast<int32_t>(std::strtol(row.guestID, nullptr, 0)), row.id);
        const std::string doc =
            Doc("LogInAsGuestResponse",
                std::string("<guestID>") + row.guestID + "</guestID><isLocked>" + row.isLocked +
                    "</isLocked><hasPin>true</hasPin><un>u" +
                    "</un><pak>k</pak><portal>p</portal><portalVersion>v" + "</portalVersion>");
        // Goes through the type's own CreateFromXml, which takes a NUL-terminated text, and not
        // through ParseWith. The document still has the test vocabulary's root.
        auto* guest = NcsoapLogInGuestResponseParamCreateFromXml(doc.c_str(), a());
        ASSERT_NE(nullptr, guest);
        // Values are returned by pointer so that null can stand for "no record" or "absent". For a
        // required member of an existing record the pointer can be followed.
        EXPECT_EQ(row.id, *NcsoapLogInGuestResponseParamGetGuestID(guest));
        EXPECT_EQ(row.locked, *NcsoapLogInGuestResponseParamGetIsLocked(guest));
        EXPECT_EQ(1, *NcsoapLogInGuestResponseParamGetHasPin(guest));
        NcsoapLogInGuestResponseParamDelete(guest);
    }
    ExpectAllWellFormed();
}

// Presence of an optional member gives four combinations for an assignment: nothing to do, copy
// in, take away, copy over. The loop runs all four with the two sides in different allocators.
TEST_F(NcsoapResponsesTest, AssignOverThePresenceCases)
{
    // (target has nmaddress, source has it): the target ends as the source. The target was built
    // with another allocator than the source.
    const bool cases[][2] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "target " << c[0] << " source " << c[1]);
        NcsoapLogInResponseParam target, source;
        // Target in other_, source in a(). If the assignment mixed them up, blocks would stay
        // behind in one allocator or be returned to the wrong one.
        NcsoapLogInResponseParamConstructCStr(&target, "t", other_.get());
        NcsoapLogInResponseParamConstructCStr(&source, "s", a());
        if (c[0])
            NcsoapLogInResponseParamSetNmaddressCStr(&target, "old");
        if (c[1])
            NcsoapLogInResponseParamSetNmaddressCStr(&source, "new");
        // Assign answers with its target. That is also the sign of success.
        ASSERT_EQ(&target, NcsoapLogInResponseParamAssign(&target, &source));
        if (c[1])
            EXPECT_STREQ("new", NcsoapLogInResponseParamGetNmaddress(&target));
        else
            EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetNmaddress(&target));
        // The presence words are compared directly, as a stale bit could otherwise go unnoticed
        // behind equal texts.
        EXPECT_EQ(source.presence_, target.presence_);
        EXPECT_TRUE(NcsoapLogInResponseParamEqual(&target, &source));
        NcsoapLogInResponseParamDestruct(&target);
        NcsoapLogInResponseParamDestruct(&source);
        // Both allocators must be empty after each round, so a leak is pinned on the combination
        // named in the trace and not on the whole test.
        EXPECT_EQ(0u, other_.liveBlocks());
        EXPECT_EQ(0u, allocator_.liveBlocks());
    }

    // The record keeps the allocator its storage came from: a parsed record assigned from one
    // built elsewhere is still deleted into its own allocator.
    const std::string doc = Doc(F("login-full"));
    // Parsed from the full log-in fixture, so it begins with every optional member and a kept
    // element that the assignment has to remove.
    auto* parsed = NcsoapLogInResponseParamCreateFromXml(doc.c_str(), other_.get());
    ASSERT_NE(nullptr, parsed);
    NcsoapLogInResponseParam source;
    NcsoapLogInResponseParamConstructCStr(&source, "s", a());
    NcsoapLogInResponseParamAssign(parsed, &source);
    // Gone before the checks below, which shows that the parsed record took copies and does not
    // point into the source.
    NcsoapLogInResponseParamDestruct(&source);
    // The texts were copied from a record in a(), yet the target still names other_. Delete frees
    // through this field, so replacing it by the source's allocator would return the blocks to the
    // wrong place.
    EXPECT_EQ(other_.get(), parsed->allocator_);
    // The source had neither nmaddress nor kept content, so both are gone from the target,
    // although it had been parsed with them.
    EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetNmaddress(parsed));
    EXPECT_EQ(nullptr, NcsoapLogInResponseParamGetUnparsed(parsed));
    EXPECT_STREQ("s", NcsoapLogInResponseParamGetPak(parsed));
    NcsoapLogInResponseParamDelete(parsed);
    // Checked here as well as in the fixture's destructor, right after the Delete the section is
    // about.
    EXPECT_EQ(0u, other_.badFrees());
    EXPECT_EQ(0u, allocator_.badFrees());
}

// Walks one fault choice through set, replace, assign and destruct. At each stage the kind number
// and the getters have to agree: the held member's getter answers and the others give null.
TEST_F(NcsoapResponsesTest, ChoiceHoldsOneMember)
{
    NcsoapErrorMessageParam message;
    NcsoapErrorMessageParamConstruct(&message, a());
    NcsoapErrorMessageParamSetErrorMessageCStr(&message, "general");
    RuxXsdChoiceNcsoapDetailParam choice;
    RuxXsdChoiceNcsoapDetailParamConstructDefault(&choice, a());
    // The setter copies the message: the same local is changed to "pin" below and set as another
    // member. A null result would mean that the copy failed.
    ASSERT_NE(nullptr, RuxXsdChoiceNcsoapDetailParamSetGeneralFault(&choice, &message));
    EXPECT_EQ(static_cast<uint32_t>(RUXXSDCHOICENCSOAPDETAILPARAM_generalFault),
              RuxXsdChoiceNcsoapDetailParamGetType(&choice));
    // The old member, message and all, goes before the new one comes (the allocator would
    // count a block that stayed behind).
    NcsoapErrorMessageParamSetErrorMessageCStr(&message, "pin");
    ASSERT_NE(nullptr, RuxXsdChoiceNcsoapDetailParamSetWrongPinFault(&choice, &message));
    // The former member's getter answers null as soon as another member is set, so pointers taken
    // from it earlier must not be used any more.
    EXPECT_EQ(nullptr, RuxXsdChoiceNcsoapDetailParamGetGeneralFault(&choice));
    EXPECT_STREQ("pin", NcsoapErrorMessageParamGetErrorMessage(
                            RuxXsdChoiceNcsoapDetailParamGetWrongPinFault(&choice)));
    // WrongPinFault and WrongPINFault are two members that differ in letter case alone. Setting
    // the first must leave the second null.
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
    // Thirteen indexes are tried for eleven kinds. Index 0 is the empty choice and index 12 lies
    // one past the last kind, and both answer "Unknown enum" instead of reading beyond the table.
    for (uint32_t i = 0; i < std::size(kinds); ++i)
        EXPECT_STREQ(kinds[i], RuxXsdChoiceNcsoapDetailParamTypeToString(i)) << i;

    // Assign across members: the target ends with the source's member and allocator.
    RuxXsdChoiceNcsoapDetailParam other;
    // Starts with another member and another allocator than the source, so the assignment has to
    // destroy what is there before it copies.
    RuxXsdChoiceNcsoapDetailParamConstructRoomIsFullFault(&other, &message, other_.get());
    RuxXsdChoiceNcsoapDetailParamAssign(&other, &choice);
    EXPECT_EQ(static_cast<uint32_t>(RUXXSDCHOICENCSOAPDETAILPARAM_wrongPinFault),
              RuxXsdChoiceNcsoapDetailParamGetType(&other));
    EXPECT_TRUE(RuxXsdChoiceNcsoapDetailParamEqual(&other, &choice));
    // No block of other_ is left, although the target is still alive. A choice takes over the
    // source's allocator here, unlike a record, which keeps its own in AssignOverThePresenceCases.
    EXPECT_EQ(0u, other_.liveBlocks());
    RuxXsdChoiceNcsoapDetailParamDestruct(&other);
    RuxXsdChoiceNcsoapDetailParamDestruct(&choice);
    // Destruct sets the kind back to 0. The test reads it afterwards on purpose: a destructed
    // choice answers like an empty one.
    EXPECT_EQ(0u, RuxXsdChoiceNcsoapDetailParamGetType(&choice));
    NcsoapErrorMessageParamDestruct(&message);
}

// ---- Sign-in and conference entry ----

TEST_F(NcsoapResponsesTest, SignInResponses)
{
    // The shortest valid answer has pak and nothing else. The optional getters are asked one by
    // one so that a failure names the member.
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
    // Required members have no presence bit. A record with only the required text therefore has
    // the word 0.
    EXPECT_EQ(0u, login->presence_);
    EXPECT_EQ("<LogInResponse><pak>k1</pak></LogInResponse>",
              Write(NcsoapLogInResponseParamEncode, login, "LogInResponse"));
    NcsoapLogInResponseParamDelete(login);

    // The parser does not go back in the sequence: nmaddress after loctag is kept as unknown.
    login = Parse<NcsoapLogInResponseParam>(F("login-out-of-order"));
    ASSERT_NE(nullptr, login);
    // The parser had moved past nmaddress when it read loctag, so the late element is no longer
    // recognised as that member. Its value is still there for the caller, but as raw XML in the
    // kept list.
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
    // Seven bits: nmaddress, proxyaddress, loctag, ReverseProxy, ClientIPAddress, pak2 and the
    // kept content. The word counts kept content as an optional member like the others.
    EXPECT_EQ(0x7Fu, login->presence_);
    NcsoapLogInResponseParamDelete(login);

    // The schema rejects this fixture, since it has "0x10" for a number and "TRUE" for a boolean.
    // The binding reads them as 16 and 1. The text "1" in hasPin is no spelling of true here and
    // gives 0.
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
    // The same seven optional members as in the plain log-in. The seven required ones, from
    // guestID to portalVersion, add no bits.
    EXPECT_EQ(0x7Fu, guest->presence_);
    // Construct takes the required members in schema order.
    NcsoapLogInGuestResponseParam built;
    // The arguments are guestID, isLocked, hasPin, un, pak, portal and portalVersion. The last
    // four have one and the same type, so the compiler does not notice a swap, and the text
    // expected below is what pins their order.
    NcsoapLogInGuestResponseParamConstructCStr(&built, 16, 1, 0, "guest-16", "gk", "https://p",
                                               "TAG_ND_3_1", a());
    EXPECT_EQ(16, *NcsoapLogInGuestResponseParamGetGuestID(&built));
    EXPECT_STREQ("gk", NcsoapLogInGuestResponseParamGetPak(&built));
    // Construct fills in required members alone, so no presence bit is set and the writer leaves
    // out the optional elements.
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
    // An empty answer is no parse error. A caller has to look at the entity's texts to find out
    // that nothing was sent.
    ASSERT_NE(nullptr, link);
    NcsoapEntityParam empty;
    NcsoapEntityParamConstructDefault(&empty, a());
    EXPECT_TRUE(NcsoapEntityParamEqual(&empty, NcsoapLinkEndpointResponseParamGetEntity(link)));
    // The entityID is an empty text and not null, because it is a required member and the default
    // record gives it a value.
    EXPECT_STREQ("", NcsoapEntityParamGetEntityID(NcsoapLinkEndpointResponseParamGetEntity(link)));
    NcsoapEntityParamDestruct(&empty);
    NcsoapLinkEndpointResponseParamDelete(link);
    link = Parse<NcsoapLinkEndpointResponseParam>(F("link-full"));
    ASSERT_NE(nullptr, link);
    EXPECT_STREQ("Ann",
                 NcsoapEntityParamGetDisplayName(NcsoapLinkEndpointResponseParamGetEntity(link)));
    // The schema accepts this extra element without a namespace in a link answer, while the same
    // kind of element makes a log-in answer invalid. The binding keeps it in both.
    EXPECT_EQ(std::vector<std::string>{"<extra>x</extra>"},
              Texts(NcsoapLinkEndpointResponseParamGetUnparsed(link)));
    // The fixture's content returns unchanged between the root's own tags. The kept element stands
    // after the entity, where it was read.
    EXPECT_EQ(std::string("<LinkEndpointResponse><Entity>") + kRequiredEntity +
                  "</Entity><extra>x</extra></LinkEndpointResponse>",
              Write(NcsoapLinkEndpointResponseParamEncode, link, "LinkEndpointResponse"));
    NcsoapLinkEndpointResponseParamDelete(link);
    ExpectAllWellFormed();
}

// Covers the answers whose payload is one status text. They differ in what happens to an unknown
// element: one type refuses it, the guest forms keep a single one as text.
TEST_F(NcsoapResponsesTest, ConferenceEntryAcknowledgements)
{
    // The record keeps whatever text came; judging it is the portal client's.
    auto* join = Parse<NcsoapJoinConferenceResponseParam>(F("join-ok"));
    ASSERT_NE(nullptr, join);
    // The lower-case "ok" is kept as sent. The binding does no comparison with "OK".
    EXPECT_STREQ("ok", NcsoapJoinConferenceResponseParamGetOK(join));
    NcsoapJoinConferenceResponseParamDelete(join);

    // Without raw content the extra element has nowhere to go.
    {
        ErrorLog log;
        std::string error;
        EXPECT_EQ(nullptr, Parse<NcsoapJoinConferenceResponseParam>(F("join-extra"), &error));
        // The message names the element that had no place. Tests compare the whole message, so its
        // wording is part of what they fix.
        EXPECT_EQ("Could not find element extra in schema", error);
    }
    // The guest answer keeps one unknown element, and refuses a second.
    const Fixture asGuest{"", "GuestJoinConferenceResponse", F("join-extra").content, false, true};
    // The document is the one the plain join has just refused, placed under the guest root. The
    // same child element is now accepted, so the difference lies in the type and not in the text.
    auto* guest = Parse<NcsoapJoinConferenceGuestResponseParam>(asGuest);
    ASSERT_NE(nullptr, guest);
    EXPECT_STREQ("OK", NcsoapJoinConferenceGuestResponseParamGetOK(guest));
    // Kept content is one text in this type and not a list, as there is room for a single element.
    // Its getter therefore returns characters.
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
        // The error names the second unknown element, "more". The first was taken in before the
        // parse failed, and it must be freed along with the unfinished record.
        EXPECT_EQ("Could not find element more in schema", error);
    }

    // The single acknowledgements: one required text, written back as it is held.
    NcsoapLinkEndpointGuesResponseParam link;
    NcsoapLinkEndpointGuesResponseParamConstructCStr(&link, "OK", a());
    // Absent after Construct, as the kept element is optional.
    EXPECT_EQ(nullptr, NcsoapLinkEndpointGuesResponseParamGetUnparsed(&link));
    EXPECT_EQ(
        "<LinkEndpointToGuestResponse><OK>OK</OK></LinkEndpointToGuestResponse>",
        Write(NcsoapLinkEndpointGuesResponseParamEncode, &link, "LinkEndpointToGuestResponse"));
    // Kept content set by hand is written exactly as given: the self-closing form stays, and
    // nothing is escaped or checked. A caller has to pass well-formed XML here.
    NcsoapLinkEndpointGuesResponseParamSetUnparsedCStr(&link, "<z/>");
    EXPECT_EQ("<L><OK>OK</OK><z/></L>",
              Write(NcsoapLinkEndpointGuesResponseParamEncode, &link, "L"));
    NcsoapLinkEndpointGuesResponseParamDestruct(&link);
    NcsoapBrowserAccessKeyResponseParam key;
    // An ordinary text, in contrast, is escaped by the writer: the ampersand comes out as an
    // entity.
    NcsoapBrowserAccessKeyResponseParamConstructCStr(&key, "bak&1", a());
    EXPECT_EQ(
        "<BrowserAccessKeyResponse><BrowserAccessKey>bak&amp;1</BrowserAccessKey>"
        "</BrowserAccessKeyResponse>",
        Write(NcsoapBrowserAccessKeyResponseParamEncode, &key, "BrowserAccessKeyResponse"));
    NcsoapBrowserAccessKeyResponseParamDestruct(&key);
    // The IPC form is built and read but not written in this test. Its writer is covered by the
    // envelope round trip over all the members.
    NcsoapJoinIPCConferenceResponseParam ipc;
    NcsoapJoinIPCConferenceResponseParamConstructCStr(&ipc, "OK", a());
    EXPECT_STREQ("OK", NcsoapJoinIPCConferenceResponseParamGetOK(&ipc));
    NcsoapJoinIPCConferenceResponseParamDestruct(&ipc);
    NcsoapStartMyConferenceResponseParam start;
    NcsoapStartMyConferenceResponseParamConstructCStr(&start, "started", a());
    // The text element of this answer is called Status and not OK, which is why it has a getter of
    // another name.
    EXPECT_EQ("<S><Status>started</Status></S>",
              Write(NcsoapStartMyConferenceResponseParamEncode, &start, "S"));
    NcsoapStartMyConferenceResponseParamDestruct(&start);
    ExpectAllWellFormed();
}

// Construct takes the required members between the record and the allocator, in schema order.
#define NCSOAP_CONSTRUCT(F, R, ...) \
    static_assert(                  \
        std::is_same_v<decltype(&F), R* (*)(R*, __VA_ARGS__ __VA_OPT__(, ) RuxAllocator*)>)
// Checked while compiling, so these lines cost nothing at run time. A changed parameter list stops
// the build here and not at some distant caller.
NCSOAP_CONSTRUCT(NcsoapLogInResponseParamConstruct, NcsoapLogInResponseParam, const RuxString*);
NCSOAP_CONSTRUCT(NcsoapLogInResponseParamConstructCStr, NcsoapLogInResponseParam, const char*);
// One number, two flags, then four texts. The types cannot show which text is which.
// SignInResponses checks that by writing a record built from four different values.
NCSOAP_CONSTRUCT(NcsoapLogInGuestResponseParamConstruct, NcsoapLogInGuestResponseParam, RuxInt,
                 RuxBool, RuxBool, const RuxString*, const RuxString*, const RuxString*,
                 const RuxString*);
NCSOAP_CONSTRUCT(NcsoapLogInGuestResponseParamConstructCStr, NcsoapLogInGuestResponseParam, RuxInt,
                 RuxBool, RuxBool, const char*, const char*, const char*, const char*);
// A record-valued member is passed by pointer to const. The form with plain C strings is left out
// for this type, since it has no text to pass.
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
// The five texts are entityID, EntityType, displayName, extension and description, in the order in
// which the writer puts them out. Optional members lying between them in the schema are skipped.
NCSOAP_CONSTRUCT(NcsoapEntityParamConstruct, NcsoapEntityParam, const RuxString*, const RuxString*,
                 const RuxString*, const RuxString*, const RuxString*);
NCSOAP_CONSTRUCT(NcsoapEntityParamConstructCStr, NcsoapEntityParam, const char*, const char*,
                 const char*, const char*, const char*);
// The lock flag is the one required member of a room mode.
NCSOAP_CONSTRUCT(NcsoapRoomModeParamConstruct, NcsoapRoomModeParam, RuxBool);
// The detail is a parameter because the schema requires it. A caller without a specific fault
// passes a default detail, which holds no member.
NCSOAP_CONSTRUCT(NcsoapFaultResponseParamConstruct, NcsoapFaultResponseParam, const RuxString*,
                 const RuxString*, const NcsoapDetailParam*);
NCSOAP_CONSTRUCT(NcsoapFaultResponseParamConstructCStr, NcsoapFaultResponseParam, const char*,
                 const char*, const NcsoapDetailParam*);
NCSOAP_CONSTRUCT(NcsoapDetailParamConstruct, NcsoapDetailParam,
                 const RuxXsdChoiceNcsoapDetailParam*);
// This type has no required member. The list of extra types is empty then, and __VA_OPT__ drops
// the comma that would otherwise be left before the allocator.
NCSOAP_CONSTRUCT(NcsoapErrorMessageParamConstruct, NcsoapErrorMessageParam);
#undef NCSOAP_CONSTRUCT

// ---- Entity and room mode ----

TEST_F(NcsoapResponsesTest, EntityWithRequiredElementsOnly)
{
    // The smallest entity the schema accepts. It shows that absent members stay absent through
    // parse and write.
    auto* e = Parse<NcsoapEntityParam>(F("entity-required"));
    ASSERT_NE(nullptr, e);
    EXPECT_STREQ("e1", NcsoapEntityParamGetEntityID(e));
    EXPECT_STREQ("Member", NcsoapEntityParamGetEntityType(e));
    EXPECT_STREQ("Ann", NcsoapEntityParamGetDisplayName(e));
    EXPECT_STREQ("1001", NcsoapEntityParamGetExtension(e));
    // Sent as an empty element, and required, so it is "" and not null.
    EXPECT_STREQ("", NcsoapEntityParamGetDescription(e));
    // Eighteen optional members, gathered as untyped pointers because texts, flags, the room mode
    // and the kept list have different types. The number matches the bits 0 to 17 checked in the
    // next test.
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
    // The index in the message tells which getter answered, counted from 0 through the rows above.
    for (size_t i = 0; i < std::size(optional); ++i) EXPECT_EQ(nullptr, optional[i]) << i;
    EXPECT_EQ(std::string("<Entity>") + kRequiredEntity + "</Entity>",
              Write(NcsoapEntityParamEncode, e, "Entity"));
    NcsoapEntityParamDelete(e);

    // The same record built from its five texts.
    NcsoapEntityParam built;
    // Texts in schema order. The description is passed as an empty string and is written with both
    // tags, the same as in the parsed record.
    NcsoapEntityParamConstructCStr(&built, "e1", "Member", "Ann", "1001", "", a());
    EXPECT_EQ(std::string("<Entity>") + kRequiredEntity + "</Entity>",
              Write(NcsoapEntityParamEncode, &built, "Entity"));
    NcsoapEntityParamDestruct(&built);
    ExpectAllWellFormed();
}

// Sends a document with each element of both types present through parse, write, parse, copy and
// assign. The values are chosen to differ, so that two swapped members show up.
TEST_F(NcsoapResponsesTest, EveryEntityAndRoomModeElementRoundTrips)
{
    auto* e = Parse<NcsoapEntityParam>(F("entity-full"));
    ASSERT_NE(nullptr, e);
    // Every optional element present: bits 0 to 17 of the entity, 0 to 9 of the room mode.
    EXPECT_EQ(0x3FFFFu, e->presence_);
    // Points into e and is good until e is deleted. The later checks of its presence word come
    // before that.
    const NcsoapRoomModeParam* mode = NcsoapEntityParamGetRoomMode(e);
    ASSERT_NE(nullptr, mode);
    // Ten bits: nine optional elements and the kept content. isLocked is required and has none.
    EXPECT_EQ(0x3FFu, mode->presence_);
    // Read into a map keyed by element name, so that a single comparison covers the texts and a
    // failure prints the names along with the values.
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
    // Values after decoding. The ampersands and the less-than sign that the fixture spells as
    // entities appear as plain characters here.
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
    // The first eight flags belong to the entity and the last five to the room mode. Reading them
    // through pointers requires all of them to be present, which this fixture ensures.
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
    // hasPIN is 0 and hasPin is 1, at positions ten and eleven. The two elements differ only in
    // case, and the opposite values show when one is read into the other.
    EXPECT_EQ((std::vector<int>{0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0}), flags);
    EXPECT_EQ(std::vector<std::string>{"<x:r>p</x:r>"},
              Texts(NcsoapRoomModeParamGetUnparsed(mode)));
    // Order of arrival is kept. The self-closing x:f is stored with separate start and end tags,
    // an equal form but not the same characters.
    EXPECT_EQ((std::vector<std::string>{"<x:e a=\"1\">q</x:e>", "<x:f></x:f>"}),
              Texts(NcsoapEntityParamGetUnparsed(e)));

    // Written back as typed (the self-closing kept element aside), and read again to the same
    // record.
    std::string typed = kFullEntity;
    // The element is the last one of the text, so replacing from its position to the end touches
    // nothing else.
    typed.replace(typed.find("<x:f/>"), std::string::npos, "<x:f></x:f>");
    const std::string written = Write(NcsoapEntityParamEncode, e, "");
    // Compares characters and not just records. Element order, escaping and the spelling of flags
    // are fixed by it.
    EXPECT_EQ(typed, written);
    // The written text becomes the content of a new document. Doc declares the prefix x again
    // there, without which the kept elements could not be read.
    auto* again = Parse<NcsoapEntityParam>(Fixture{"", "Entity", written, true, true});
    ASSERT_NE(nullptr, again);
    EXPECT_TRUE(NcsoapEntityParamEqual(e, again));
    EXPECT_EQ(e->presence_, again->presence_);
    // Equality of the entities is checked above. The nested presence word is compared separately
    // to catch a bit lost inside the room mode.
    EXPECT_EQ(mode->presence_, NcsoapEntityParamGetRoomMode(again)->presence_);
    NcsoapEntityParamDelete(again);

    // A copy holds its own room mode, kept content included, after the original is gone.
    NcsoapEntityParam copy;
    NcsoapEntityParamConstructCopy(&copy, e);
    // From here on neither e nor mode may be used. The reads below go through the copy.
    NcsoapEntityParamDelete(e);
    ASSERT_NE(nullptr, NcsoapEntityParamGetRoomMode(&copy));
    EXPECT_EQ(std::vector<std::string>{"<x:r>p</x:r>"},
              Texts(NcsoapRoomModeParamGetUnparsed(NcsoapEntityParamGetRoomMode(&copy))));
    EXPECT_EQ(typed, Write(NcsoapEntityParamEncode, &copy, ""));

    // Assign under the four-way rule by the room mode's bit: a source without one takes the
    // target's away.
    NcsoapEntityParam plain;
    NcsoapEntityParamConstructCStr(&plain, "e1", "Member", "Ann", "1001", "", a());
    // The copy has eighteen optional members and the source none, so this assignment has to clear
    // all of them, the nested record included.
    NcsoapEntityParamAssign(&copy, &plain);
    EXPECT_EQ(nullptr, NcsoapEntityParamGetRoomMode(&copy));
    EXPECT_TRUE(NcsoapEntityParamEqual(&copy, &plain));
    // The setter copies a room mode in, and assigns over one already held.
    NcsoapRoomModeParam room;
    // Starts out locked, with a PIN. The flag is changed between the two sets below.
    NcsoapRoomModeParamConstruct(&room, 1, a());
    NcsoapRoomModeParamSetRoomPINCStr(&room, "7");
    NcsoapEntityParamSetRoomMode(&plain, &room);
    // Changes the local record alone. The entity follows with the second set, and the text
    // expected below has false, which shows that the held room mode was really overwritten.
    NcsoapRoomModeParamSetIsLocked(&room, 0);
    NcsoapEntityParamSetRoomMode(&plain, &room);
    NcsoapRoomModeParamDestruct(&room);
    // Bit 12 is the room mode's: twelve optional elements, from participantID (bit 0) to
    // RoomStatus (bit 11), come before it. No other bit may be set by the two calls.
    EXPECT_EQ(1u << 12, plain.presence_);
    EXPECT_EQ(std::string(kRequiredEntity) +
                  "<RoomMode><isLocked>false</isLocked><roomPIN>7</roomPIN></RoomMode>",
              Write(NcsoapEntityParamEncode, &plain, ""));
    NcsoapEntityParamDestruct(&plain);
    NcsoapEntityParamDestruct(&copy);
    ExpectAllWellFormed();
}

// A required element that is missing can be noticed in one place only, when a later element shows
// that the parser has gone past it. The two halves of the test show both outcomes.
TEST_F(NcsoapResponsesTest, RoomModeWithoutIsLocked)
{
    // Passed over by a later element: refused, even though the room mode keeps unknown content.
    {
        ErrorLog log;
        std::string error;
        EXPECT_EQ(nullptr, Parse<NcsoapEntityParam>(F("roommode-no-islocked"), &error));
        // The reason is found in the log and not necessarily in the parser's error text, so the
        // log is what this check reads.
        EXPECT_NE(std::string::npos, log.text.find("Occurrences of isLocked < 1")) << log.text;
    }
    // Missing at the end: not detected, and it reads as false.
    auto* e = Parse<NcsoapEntityParam>(F("roommode-ends-early"));
    ASSERT_NE(nullptr, e);
    const NcsoapRoomModeParam* mode = NcsoapEntityParamGetRoomMode(e);
    ASSERT_NE(nullptr, mode);
    EXPECT_STREQ("u", NcsoapRoomModeParamGetRoomURL(mode));
    // Reads 0, the value of the default record. A caller cannot tell it from a room mode that
    // really said false.
    EXPECT_EQ(0, *NcsoapRoomModeParamGetIsLocked(mode));
    EXPECT_EQ(nullptr, NcsoapRoomModeParamGetHasPIN(mode));
    NcsoapEntityParamDelete(e);
    NcsoapRoomModeParam fresh;
    // Confirms where the 0 comes from: a room mode that has seen no document has the flag cleared
    // as well.
    NcsoapRoomModeParamConstructDefault(&fresh, a());
    EXPECT_EQ(0, *NcsoapRoomModeParamGetIsLocked(&fresh));
    NcsoapRoomModeParamDestruct(&fresh);
}

// Tests the writer that puts a whole list out under one element name, outside any enclosing
// answer.
TEST_F(NcsoapResponsesTest, EntityListWriter)
{
    RuxVector_NcsoapEntityParam list;
    RuxVectorConstructDefault(&list, a());
    RuxStringClear(&out_);
    // An empty list is a success that writes nothing, not even an empty element.
    EXPECT_TRUE(NcsoapEntityParamEncodeVector(&list, "Entity", nullptr, nullptr, false, &out_));
    EXPECT_EQ("", Str(&out_));
    for (const char* id : {"a", "b", "c"})
    {
        NcsoapEntityParam e;
        NcsoapEntityParamConstructCStr(&e, id, "Room", id, id, "", a());
        // The vector takes a copy. The local entity is destructed at the end of each round while
        // the list is read after the loop.
        ASSERT_TRUE(RuxVectorPushBack(&list, &e));
        NcsoapEntityParamDestruct(&e);
    }
    // The output string was not cleared again. The first call left it empty, and so the comparison
    // below still sees the three entities alone.
    EXPECT_TRUE(NcsoapEntityParamEncodeVector(&list, "Entity", nullptr, nullptr, false, &out_));
    std::string expected;
    for (const char* id : {"a", "b", "c"})
        expected += std::string("<Entity><entityID>") + id + "</entityID><EntityType>Room" +
                    "</EntityType><displayName>" + id + "</displayName><extension>" + id +
                    "</extension><description></description></Entity>";
    EXPECT_EQ(expected, Str(&out_));
    // This text did not come from Write, so it is added by hand to be checked for well-formedness.
    written_.push_back(Str(&out_));
    RuxVectorDestruct(&list);
    ExpectAllWellFormed();
}

// ---- Faults ----

TEST_F(NcsoapResponsesTest, FaultDetailSelectsItsMember)
{
    // Three kinds of detail are read one after the other: a member with a message, a member
    // without one, and no member. After that a fault is built by hand.
    auto* fault = Parse<NcsoapFaultResponseParam>(F("fault-wrong-PIN"));
    ASSERT_NE(nullptr, fault);
    EXPECT_STREQ("soap:Server", NcsoapFaultResponseParamGetFaultcode(fault));
    EXPECT_STREQ("Wrong PIN", NcsoapFaultResponseParamGetFaultstring(fault));
    const NcsoapDetailParam* detail = NcsoapFaultResponseParamGetDetail(fault);
    EXPECT_EQ(static_cast<uint32_t>(RUXXSDCHOICENCSOAPDETAILPARAM_wrongPINFault),
              RuxXsdChoiceNcsoapDetailParamGetType(NcsoapDetailParamGetChoice(detail)));
    // The neighbour whose name differs in case must be null. A lookup that ignored case would pick
    // it first, as it comes earlier in the list.
    EXPECT_EQ(nullptr, NcsoapDetailParamGetWrongPinFault(detail));
    ASSERT_NE(nullptr, NcsoapDetailParamGetWrongPINFault(detail));
    EXPECT_STREQ("PIN refused",
                 NcsoapErrorMessageParamGetErrorMessage(NcsoapDetailParamGetWrongPINFault(detail)));
    // Comes back as typed in the fixture, including the member's own tags inside detail.
    EXPECT_EQ("<Fault>" + F("fault-wrong-PIN").content + "</Fault>",
              Write(NcsoapFaultResponseParamEncode, fault, "Fault"));
    NcsoapFaultResponseParamDelete(fault);

    fault = Parse<NcsoapFaultResponseParam>(F("fault-general-empty"));
    ASSERT_NE(nullptr, fault);
    detail = NcsoapFaultResponseParamGetDetail(fault);
    EXPECT_EQ(static_cast<uint32_t>(RUXXSDCHOICENCSOAPDETAILPARAM_generalFault),
              RuxXsdChoiceNcsoapDetailParamGetType(NcsoapDetailParamGetChoice(detail)));
    // The member exists although its element was empty. Its kind tells the reason for the fault,
    // and the message inside it is null.
    ASSERT_NE(nullptr, NcsoapDetailParamGetGeneralFault(detail));
    EXPECT_EQ(nullptr,
              NcsoapErrorMessageParamGetErrorMessage(NcsoapDetailParamGetGeneralFault(detail)));
    // The self-closing GeneralFault is written with both tags, because the member is a record and
    // not kept raw text.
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
        // The detail record itself exists even when the document had no detail element. Only the
        // choice in it is empty, so no null check on the detail is needed to get here.
        const uint32_t kind = RuxXsdChoiceNcsoapDetailParamGetType(
            NcsoapDetailParamGetChoice(NcsoapFaultResponseParamGetDetail(fault)));
        EXPECT_EQ(0u, kind);
        EXPECT_STREQ("Unknown enum", RuxXsdChoiceNcsoapDetailParamTypeToString(kind));
        NcsoapFaultResponseParamDelete(fault);
    }

    // Built from texts with an empty detail.
    NcsoapDetailParam empty;
    // The constructor of a fault wants a detail, and a default one stands for "nothing specific".
    // The fault copies it, since it is destructed straight after the call.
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
    // GetDetail gives access to the fault's own detail, so setting a member through it changes the
    // fault. No separate step has to put the detail back.
    NcsoapDetailParamSetRoomIsFullFault(NcsoapFaultResponseParamGetDetail(&built), &message);
    NcsoapErrorMessageParamDestruct(&message);
    // The kind comes out as the element name RoomIsFullFault, with the message as its child.
    EXPECT_EQ(
        "<faultcode>soap:Client</faultcode><faultstring>no &lt;such> PIN</faultstring>"
        "<detail><RoomIsFullFault><ErrorMessage>full</ErrorMessage></RoomIsFullFault></detail>",
        Write(NcsoapFaultResponseParamEncode, &built, ""));
    NcsoapFaultResponseParam copy;
    // The nested choice and its message have to be copied too. The original is destructed before
    // the copy is read.
    NcsoapFaultResponseParamConstructCopy(&copy, &built);
    NcsoapFaultResponseParamDestruct(&built);
    EXPECT_STREQ("full", NcsoapErrorMessageParamGetErrorMessage(NcsoapDetailParamGetRoomIsFullFault(
                             NcsoapFaultResponseParamGetDetail(&copy))));
    NcsoapFaultResponseParamDestruct(&copy);
    ExpectAllWellFormed();
}

// Documents that the binding refuses, with the message or the log line expected for each. The null
// result alone would not show that the parse failed for the intended reason.
TEST_F(NcsoapResponsesTest, ParseFailures)
{
    struct
    {
        // Id for F. The fixture also supplies the root and with it the schema.
        const char* fixture;
        // Exact error text. An empty string means that the row makes no statement about it.
        const char* error;
        // Part of a log line. An empty string is found in any text, so such rows pass the log
        // check without asking anything of it.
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
        // The record is not stored, since null is expected and there would be nothing to delete.
        EXPECT_EQ(nullptr,
                  ParseWith(RootOf(F(c.fixture).root).schema(), Doc(F(c.fixture)), a(), &error));
        // Skips the comparison for the row that leaves the text open, where the missing isLocked
        // is judged by the log line.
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
        // The three documents put the attribute on a text element, on the root of an answer and on
        // a nested record.
        SCOPED_TRACE(doc);
        ErrorLog log;
        // Cuts the root's name out of the document. Three characters, the opening bracket and the
        // prefix t with its colon, are skipped, and the name ends at the first space. For the
        // log-in document that space is at position 16, so 13 characters remain.
        const std::string root = doc.substr(3, doc.find(' ') - 3);
        std::string error;
        EXPECT_EQ(nullptr, ParseWith(RootOf(root).schema(), doc, a(), &error));
        // The type of the failing element differs between the cases, so the check looks for the
        // shared part of the message.
        EXPECT_NE(std::string::npos, error.find("NOT FOUND")) << error;
    }
}

// ---- Every fixture ----

TEST_F(NcsoapResponsesTest, FixturesAgreeWithTheSchema)
{
    // The response schema compiles on its own (it has no global element yet).
    std::string printed;
    // The document has a root that no schema declares. A complaint about the root means that the
    // schema itself has been compiled, which is the point of the call.
    rux::xmltest::ValidateAgainstSchema(
        "<none/>", RuxTestPath(NCSOAP_SCHEMA_DIR "/NcsoapResponses.xsd"), &printed);
    EXPECT_EQ(std::string::npos, printed.find("failed to compile")) << printed;
    // Needed beside the check above: if xmllint had not run at all, "failed to compile" would be
    // absent too.
    EXPECT_NE(std::string::npos, printed.find("No matching global declaration")) << printed;

    // The documents are in fixture order. The verdicts are matched to them by index below.
    std::vector<std::string> documents;
    for (const Fixture& f : Fixtures()) documents.push_back(Doc(f));
    const auto verdicts = rux::xmltest::ValidateAllAgainstSchema(
        documents, RuxTestPath(NCSOAP_SCHEMA_DIR "/testing/NcsoapResponsesTest.xsd"));
    for (size_t i = 0; i < documents.size(); ++i)
    {
        SCOPED_TRACE(Fixtures()[i].id);
        // A failure prints the document along with xmllint's message, as the trace gives only the
        // id.
        EXPECT_EQ(Fixtures()[i].valid, verdicts[i].valid) << documents[i] << "\n"
                                                          << verdicts[i].printed;
        // Whatever the schema says, the binding answers as the fixture expects.
        std::string error;
        // The same characters that xmllint has judged go to the binding, so the two columns of the
        // table speak about one document.
        void* r = ParseWith(RootOf(Fixtures()[i].root).schema(), documents[i], a(), &error);
        EXPECT_EQ(Fixtures()[i].parses, r != nullptr) << error;
        // Deleted through the row that parsed it. Fixtures expected to fail have no record to
        // delete.
        if (r)
            RootOf(Fixtures()[i].root).destroy(r);
    }
}

// Fails one allocation after another in the parse of every fixture. The outcome has to be null or
// a complete record: a record that lacks something without saying so would be the worst result for
// a caller.
TEST_F(NcsoapResponsesTest, FixturesUnderFailingAllocations)
{
    for (const Fixture& f : Fixtures())
    {
        SCOPED_TRACE(f.id);
        const Root& root = RootOf(f.root);
        const std::string doc = Doc(f);
        std::string error;
        // sizes() grows with each request, so the difference of two readings is the number of
        // requests the parse made.
        const size_t before = allocator_.sizes().size();
        void* whole = ParseWith(root.schema(), doc, a(), &error);
        const size_t attempts = allocator_.sizes().size() - before;
        // Stops the test if the undisturbed parse is already wrong, as the sweep compares against
        // its result.
        ASSERT_EQ(f.parses, whole != nullptr) << error;
        int nulls = 0;
        // Failing request k from 1 up to the number counted, then one more. With 5 requests, k
        // runs from 1 to 6, and the sixth run meets no failure. It is the control that an armed
        // but unused failure changes nothing.
        for (size_t k = 1; k <= attempts + 1; ++k)
        {
            allocator_.failOnce(static_cast<long>(k));
            void* r = ParseWith(root.schema(), doc, a(), &error);
            // Disarms the allocator. When the parse ended before request k, the failure would
            // otherwise strike a later run.
            allocator_.failOnce(0);
            if (!r)
            {
                ++nulls;
                continue;
            }
            // If the fixture is one the binding refuses, whole is null. The condition then fails
            // for whatever record comes back: lack of memory must not turn a refused document into
            // an accepted one.
            EXPECT_TRUE(whole && root.equal(r, whole)) << "k " << k;
            root.destroy(r);
        }
        // Guards against a sweep that has no effect. If the failures did not reach the parser, no
        // run would give null for a valid fixture.
        EXPECT_GT(nulls, 0);
        if (whole)
            root.destroy(whole);
        // Checked per fixture, so a leak is reported under the id of the document that caused it.
        // The output string is not used in this test and adds no blocks.
        EXPECT_EQ(0u, allocator_.liveBlocks());
    }
}

// Every element and group below a content model, with the callbacks its kind calls for: a
// sequence group has none; a choice group and every single element new, store and delete; a
// list also the item callbacks.
void WalkParticle(const RuxXsdElementDef* e, std::set<uint32_t>* numbers)
{
    // Groups have no name, so the trace shows an empty string for them.
    SCOPED_TRACE(e->name ? e->name : "");
    // The set is shared by the types of a table. A number used twice, even in two different types,
    // is found here.
    EXPECT_TRUE(numbers->insert(e->number).second) << "number " << e->number << " twice";
    // Works in both directions: an element called "unparsed" must be raw, and an element with
    // another name must not be.
    EXPECT_EQ(e->raw != 0, std::string(e->name ? e->name : "") == "unparsed");
    // True when at least one callback is there. For a sequence the three must be absent together,
    // which is stronger than saying that they are not all present.
    const bool callbacks = e->new_ || e->store || e->delete_;
    const bool itemCallbacks = e->newItem || e->addItem || e->deleteItem;
    if (e->kind == RUX_XSD_KIND_SEQUENCE)
    {
        // A sequence is not stored anywhere itself. Its elements write into the enclosing record.
        EXPECT_FALSE(callbacks || itemCallbacks);
        // Derives the group's own minimum from its children: 0 if each of them may be missing, 1
        // as soon as one is required. A group without children counts as optional.
        bool allOptional = true;
        for (uint32_t i = 0; i < e->childCount; ++i) allOptional &= e->children[i].minOccurs == 0;
        EXPECT_EQ(allOptional ? 0u : 1u, e->minOccurs);
    }
    else
    {
        EXPECT_TRUE(e->new_ && e->store && e->delete_);
        // Item callbacks go with lists and with nothing else. The comparison fails for a single
        // element that has the full set and for a list that lacks one of them.
        EXPECT_EQ(e->maxOccurs > 1, e->newItem && e->addItem && e->deleteItem);
    }
    // Descends through children but not into the types of elements. Nested types such as the room
    // mode are covered by rows of their own, and following them here would report their numbers
    // twice.
    for (uint32_t i = 0; i < e->childCount; ++i) WalkParticle(&e->children[i], numbers);
}

TEST_F(NcsoapResponsesTest, DescriptorTable)
{
    // The macro spells the type's name once and uses it for the descriptor's address and for the
    // expected name, so the pairs cannot get out of step.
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
    // One set for the whole table. It makes the numbers unique across these types and not just
    // within each of them.
    std::set<uint32_t> numbers;
    for (const auto& [type, name] : types)
    {
        SCOPED_TRACE(name);
        // The descriptor's name is compared with the C type's name. Log output and the root walk
        // further down identify types by it.
        EXPECT_STREQ(name, type->name);
        const RuxXsdElementDef* content = RuxXsdTypeGetContent(type);
        // Asserted because the walk follows the pointer at once.
        ASSERT_NE(nullptr, content);
        WalkParticle(content, &numbers);
        // None of these types keeps undeclared attributes.
        EXPECT_EQ(0u, type->attributeCount);
    }
    // The detail's content is the choice of its eleven kinds, in table order.
    const RuxXsdElementDef* detail = RuxXsdTypeGetContent(&NcsoapDetailParam_XsdType);
    ASSERT_EQ(11u, detail->childCount);
    // Children are counted from 0 and kinds from 1: child 3 is kind 4, WrongPinFault, and child 4
    // is kind 5, WrongPINFault. Kind 0 is taken by the empty choice.
    EXPECT_STREQ("WrongPinFault", detail->children[3].name);
    EXPECT_STREQ("WrongPINFault", detail->children[4].name);
    // A lower bound, so the walk is known to have reached a good number of descriptors without the
    // test depending on the exact count.
    EXPECT_GE(numbers.size(), 80u);
}

// The descriptors of the other answers: names, callbacks, kept content where the schema keeps
// it, and the attribute holder on exactly the 27 types that declare it.
TEST_F(NcsoapResponsesTest, DescriptorTableOfTheOtherAnswers)
{
    // One row per type with two properties that differ between the answers. They are independent
    // of each other: GetPortalVersion keeps unknown elements but refuses attributes, DirectCall
    // refuses both.
    const struct
    {
        // Address of the generated descriptor.
        const RuxXsdTypeDef* type;
        // Expected name, written out so that a row can be found by searching for it.
        const char* name;
        // True if an attribute unknown to the schema is accepted and its value stored. Otherwise
        // such an attribute makes the parse fail.
        bool holder;
        bool keeps;  // has the raw element "unparsed"
    } types[] = {
        {&NcsoapSearchResponseParam_XsdType, "NcsoapSearchResponseParam", false, false},
        {&NcsoapSearchMyContactsResponseParam_XsdType, "NcsoapSearchMyContactsResponseParam", true,
         true},
        {&NcsoapSearchByEntityIDResponseParam_XsdType, "NcsoapSearchByEntityIDResponseParam", true,
         true},
        {&NcsoapGetEntityByEntityIDResponseParam_XsdType, "NcsoapGetEntityByEntityIDResponseParam",
         true, true},
        {&NcsoapGetParticipantsResponseParam_XsdType, "NcsoapGetParticipantsResponseParam", true,
         true},
        {&NcsoapMyAccountResponseParam_XsdType, "NcsoapMyAccountResponseParam", true, true},
        {&NcsoapCreateRoomResponseParam_XsdType, "NcsoapCreateRoomResponseParam", true, true},
        {&NcsoapDirectCallResponseParam_XsdType, "NcsoapDirectCallResponseParam", false, false},
        {&NcsoapAddToMyContactsResponseParam_XsdType, "NcsoapAddToMyContactsResponseParam", true,
         true},
        {&NcsoapRemoveFromMyContactsResponseParam_XsdType,
         "NcsoapRemoveFromMyContactsResponseParam", true, true},
        {&NcsoapInviteToConferenceResponseParam_XsdType, "NcsoapInviteToConferenceResponseParam",
         true, true},
        {&NcsoapDeleteRoomResponseParam_XsdType, "NcsoapDeleteRoomResponseParam", true, true},
        {&NcsoapCreateRoomPINResponseParam_XsdType, "NcsoapCreateRoomPINResponseParam", true, true},
        {&NcsoapRemoveRoomPINResponseParam_XsdType, "NcsoapRemoveRoomPINResponseParam", true, true},
        {&NcsoapLockRoomResponseParam_XsdType, "NcsoapLockRoomResponseParam", true, true},
        {&NcsoapUnlockRoomResponseParam_XsdType, "NcsoapUnlockRoomResponseParam", true, true},
        {&NcsoapLogOutResponseParam_XsdType, "NcsoapLogOutResponseParam", true, true},
        {&NcsoapLeaveConferenceResponseParam_XsdType, "NcsoapLeaveConferenceResponseParam", true,
         true},
        {&NcsoapGetPortalVersionResponseParam_XsdType, "NcsoapGetPortalVersionResponseParam", false,
         true},
        {&NcsoapGetUserNameResponseParam_XsdType, "NcsoapGetUserNameResponseParam", false, true},
        {&NcsoapCreateRoomURLResponseParam_XsdType, "NcsoapCreateRoomURLResponseParam", false,
         true},
        {&NcsoapRemoveRoomURLResponseParam_XsdType, "NcsoapRemoveRoomURLResponseParam", false,
         true},
        {&NcsoapUpdatePasswordResponseParam_XsdType, "NcsoapUpdatePasswordResponseParam", false,
         true},
        {&NcsoapCreateWebcastURLResponseParam_XsdType, "NcsoapCreateWebcastURLResponseParam", false,
         true},
        {&NcsoapRemoveWebcastURLResponseParam_XsdType, "NcsoapRemoveWebcastURLResponseParam", false,
         true},
        {&NcsoapCreateWebcastPINResponseParam_XsdType, "NcsoapCreateWebcastPINResponseParam", false,
         true},
        {&NcsoapRemoveWebcastPINResponseParam_XsdType, "NcsoapRemoveWebcastPINResponseParam", false,
         true},
        {&NcsoapCreateModeratorPINResponseParam_XsdType, "NcsoapCreateModeratorPINResponseParam",
         false, true},
        {&NcsoapRemoveModeratorPINResponseParam_XsdType, "NcsoapRemoveModeratorPINResponseParam",
         false, true},
        {&NcsoapMuteAudioResponseParam_XsdType, "NcsoapMuteAudioResponseParam", true, true},
        {&NcsoapUnmuteAudioResponseParam_XsdType, "NcsoapUnmuteAudioResponseParam", true, true},
        {&NcsoapStartVideoResponseParam_XsdType, "NcsoapStartVideoResponseParam", true, true},
        {&NcsoapStopVideoResponseParam_XsdType, "NcsoapStopVideoResponseParam", true, true},
        {&NcsoapGetEntityByRoomKeyResponseParam_XsdType, "NcsoapGetEntityByRoomKeyResponseParam",
         false, false},
        {&NcsoapGetWebcastURLResponseParam_XsdType, "NcsoapGetWebcastURLResponseParam", false,
         true},
        {&NcsoapCreateScheduledRoomResponseParam_XsdType, "NcsoapCreateScheduledRoomResponseParam",
         false, true},
        {&NcsoapGetInviteContentResponseParam_XsdType, "NcsoapGetInviteContentResponseParam", false,
         true},
        {&NcsoapGetConferenceIDResponseParam_XsdType, "NcsoapGetConferenceIDResponseParam", false,
         true},
        {&NcsoapGenerateAuthTokenResponseParam_XsdType, "NcsoapGenerateAuthTokenResponseParam",
         false, true},
        {&NcsoapPortalFeatureParam_XsdType, "NcsoapPortalFeatureParam", false, false},
        {&NcsoapGetPortalFeaturesResponseParam_XsdType, "NcsoapGetPortalFeaturesResponseParam",
         false, true},
        {&NcsoapLoginAttemptParam_XsdType, "NcsoapLoginAttemptParam", false, false},
        {&NcsoapWelcomeBannerContentParam_XsdType, "NcsoapWelcomeBannerContentParam", false, false},
        {&NcsoapGetLoginAndWelcomeBannerResponseParam_XsdType,
         "NcsoapGetLoginAndWelcomeBannerResponseParam", false, true},
        {&NcsoapGetModeratorURLWithTokenResponseParam_XsdType,
         "NcsoapGetModeratorURLWithTokenResponseParam", false, true},
        {&NcsoapStartRecordingResponseParam_XsdType, "NcsoapStartRecordingResponseParam", false,
         true},
        {&NcsoapStopRecordingResponseParam_XsdType, "NcsoapStopRecordingResponseParam", false,
         true},
        {&NcsoapPauseRecordingResponseParam_XsdType, "NcsoapPauseRecordingResponseParam", false,
         true},
        {&NcsoapResumeRecordingResponseParam_XsdType, "NcsoapResumeRecordingResponseParam", false,
         true},
        {&NcsoapPortalPrefixResponseParam_XsdType, "NcsoapPortalPrefixResponseParam", false, true},
        {&NcsoapRoomAccessOptionsParam_XsdType, "NcsoapRoomAccessOptionsParam", false, false},
        {&NcsoapRoomAccessOptionsResponseParam_XsdType, "NcsoapRoomAccessOptionsResponseParam",
         false, false},
        {&NcsoaprecorderParam_XsdType, "NcsoaprecorderParam", false, true},
        {&NcsoapGetRecordingProfilesResponseParam_XsdType,
         "NcsoapGetRecordingProfilesResponseParam", false, true},
        {&NcsoapRaiseHandResponseParam_XsdType, "NcsoapRaiseHandResponseParam", false, true},
        {&NcsoapUnraiseHandResponseParam_XsdType, "NcsoapUnraiseHandResponseParam", false, true},
        {&NcsoapSetEndpointDetailsResponseParam_XsdType, "NcsoapSetEndpointDetailsResponseParam",
         false, true},
        {&NcsoapLogoutAllOtherSessionsResponseParam_XsdType,
         "NcsoapLogoutAllOtherSessionsResponseParam", true, true},
        {&NcsoapGetChangePasswordHtmlUrlWithTokenResponseParam_XsdType,
         "NcsoapGetChangePasswordHtmlUrlWithTokenResponseParam", false, true},
        {&NcsoapdisconnectConferenceAllResponseParam_XsdType,
         "NcsoapdisconnectConferenceAllResponseParam", true, true},
        {&NcsoapmuteAudioServerAllResponseParam_XsdType, "NcsoapmuteAudioServerAllResponseParam",
         true, true},
        {&NcsoapmuteAudioClientAllResponseParam_XsdType, "NcsoapmuteAudioClientAllResponseParam",
         true, true},
        {&NcsoapmuteVideoServerAllResponseParam_XsdType, "NcsoapmuteVideoServerAllResponseParam",
         true, true},
        {&NcsoapmuteVideoClientAllResponseParam_XsdType, "NcsoapmuteVideoClientAllResponseParam",
         true, true},
        {&NcsoapLogInTypeResponseParam_XsdType, "NcsoapLogInTypeResponseParam", true, true},
    };
    // A new set, so the numbers are compared within this table and not with the types of the test
    // before.
    std::set<uint32_t> numbers;
    size_t holders = 0;
    for (const auto& t : types)
    {
        SCOPED_TRACE(t.name);
        EXPECT_STREQ(t.name, t.type->name);
        const RuxXsdElementDef* content = RuxXsdTypeGetContent(t.type);
        ASSERT_NE(nullptr, content);
        WalkParticle(content, &numbers);
        bool keeps = false;
        // Looks at the direct children of the content model, which is where the raw element
        // stands.
        for (uint32_t i = 0; i < content->childCount; ++i) keeps |= content->children[i].raw != 0;
        EXPECT_EQ(t.keeps, keeps);
        // All three conditions together define a holder: a single attribute entry, the name, and
        // the use that marks it as taking what is not declared.
        const bool holder = t.type->attributeCount == 1 &&
                            std::string(t.type->attributes[0].name) == "unparsedAttr" &&
                            t.type->attributes[0].use == RUX_XSD_USE_UNPARSED;
        EXPECT_EQ(t.holder, holder);
        // Rules out a type that has attribute entries of another sort. In this table an attribute
        // entry is either the holder or not there.
        EXPECT_EQ(holder, t.type->attributeCount != 0);
        // A bool adds 1 or 0. The sum is checked against the number of types known to have a
        // holder, in case rows and descriptors went wrong in the same way.
        holders += holder;
    }
    EXPECT_EQ(27u, holders);
    // The enumerations list their names in table order.
    const RuxXsdTypeDef* enums[] = {&NcsoapPortalFeatureNameEnum_XsdType,
                                    &NcsoapAccessOptionName_XsdType, &NcsoapLogInType_XsdType};
    // An enumeration is text and has no child elements, hence no content model. Code that walks
    // types has to expect the null.
    for (const RuxXsdTypeDef* e : enums) EXPECT_EQ(nullptr, RuxXsdTypeGetContent(e)) << e->name;
}

// Getters can be chained without a check in between. Asking for a member of an absent nested
// record gives null instead of following a null pointer.
TEST_F(NcsoapResponsesTest, GettersTakeANullRecord)
{
// Text members have two getters, one for characters and one for the string object. Both are
// called, and the name of the getter is printed on failure.
#define NULL_TEXT(G)                      \
    EXPECT_EQ(nullptr, G(nullptr)) << #G; \
    EXPECT_EQ(nullptr, G##String(nullptr)) << #G
// For members with a single getter: flags, numbers, nested records and lists.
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
    // The kept content of a room mode is a list and has no string form, so it is checked with the
    // value macro.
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
    // Here the kept content is a single text, as the type has room for one element. It therefore
    // has the string getter too.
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
    // The choice has getters of its own. The detail repeats them one level up, and both sets are
    // checked.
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
    // The kind of a null choice is 0, the same as for an empty one.
    EXPECT_EQ(0u, RuxXsdChoiceNcsoapDetailParamGetType(nullptr));
#undef NULL_TEXT
#undef NULL_VALUE
}
// ---- Directory pages ----

TEST_F(NcsoapResponsesTest, DirectoryPages)
{
    // A page of two, written on one line as it came.
    auto* contacts = Parse<NcsoapSearchMyContactsResponseParam>(F("contacts-two"));
    // First the contact page: list, kept content and attribute holder in one type. The directory
    // search further down has the list and neither of the others.
    ASSERT_NE(nullptr, contacts);
    // The total is the number the portal sent. It is not derived from the entities: the fixture
    // contacts-extra-before says 3 and has two of them.
    EXPECT_EQ(2, *NcsoapSearchMyContactsResponseParamGetTotal(contacts));
    ASSERT_NE(nullptr, NcsoapSearchMyContactsResponseParamGetEntity(contacts));
    EXPECT_EQ(2u, RuxVectorSize(NcsoapSearchMyContactsResponseParamGetEntity(contacts)));
    EXPECT_EQ(nullptr, NcsoapSearchMyContactsResponseParamGetUnparsed(contacts));
    // The test's expected text is made from the same two Ent calls as the fixture, so the entities
    // have to return in the same order.
    EXPECT_EQ(
        "<SearchMyContactsResponse><total>2</total>" + Ent("a") + Ent("b") +
            "</SearchMyContactsResponse>",
        Write(NcsoapSearchMyContactsResponseParamEncode, contacts, "SearchMyContactsResponse"));
    // Copies hold their own entities after the source is gone.
    NcsoapSearchMyContactsResponseParam copy, assigned;
    NcsoapSearchMyContactsResponseParamConstructCopy(&copy, contacts);
    // Begins with total 9 and no list, so both the number and the presence of the list must change
    // in the assignment.
    NcsoapSearchMyContactsResponseParamConstruct(&assigned, 9, a());
    NcsoapSearchMyContactsResponseParamAssign(&assigned, contacts);
    // The source goes away before either copy is written. Shared storage would show as damaged
    // text or as a bad free.
    NcsoapSearchMyContactsResponseParamDelete(contacts);
    for (const NcsoapSearchMyContactsResponseParam* r : {&copy, &assigned})
        EXPECT_EQ("<total>2</total>" + Ent("a") + Ent("b"),
                  Write(NcsoapSearchMyContactsResponseParamEncode, r, ""));
    // A list set empty is present and writes nothing.
    RuxVector_NcsoapEntityParam none;
    RuxVectorConstructDefault(&none, a());
    // Replaces two entities by none. The list stays present, which differs from a page that had no
    // entity elements: there the getter gives null.
    NcsoapSearchMyContactsResponseParamSetEntity(&copy, &none);
    RuxVectorDestruct(&none);
    ASSERT_NE(nullptr, NcsoapSearchMyContactsResponseParamGetEntity(&copy));
    EXPECT_EQ(0u, RuxVectorSize(NcsoapSearchMyContactsResponseParamGetEntity(&copy)));
    EXPECT_EQ("<R><total>2</total></R>",
              Write(NcsoapSearchMyContactsResponseParamEncode, &copy, "R"));
    NcsoapSearchMyContactsResponseParamDestruct(&copy);
    NcsoapSearchMyContactsResponseParamDestruct(&assigned);

    // An unknown element before the first entity takes the entities with it.
    contacts = Parse<NcsoapSearchMyContactsResponseParam>(F("contacts-extra-before"));
    ASSERT_NE(nullptr, contacts);
    EXPECT_EQ(3, *NcsoapSearchMyContactsResponseParamGetTotal(contacts));
    // Null although the document has two entities. The first unknown element moved the parser past
    // the place of the list, and from then on each element went to the kept content.
    EXPECT_EQ(nullptr, NcsoapSearchMyContactsResponseParamGetEntity(contacts));
    // Nothing is lost: the unknown element and both entities are there as raw XML, in document
    // order.
    EXPECT_EQ((std::vector<std::string>{"<extra>x</extra>", Ent("a"), Ent("b")}),
              Texts(NcsoapSearchMyContactsResponseParamGetUnparsed(contacts)));
    NcsoapSearchMyContactsResponseParamDelete(contacts);
    // After the last one, it is kept as it came; an attribute goes to the holder.
    contacts = Parse<NcsoapSearchMyContactsResponseParam>(F("contacts-extra-after"));
    ASSERT_NE(nullptr, contacts);
    EXPECT_EQ(1u, RuxVectorSize(NcsoapSearchMyContactsResponseParamGetEntity(contacts)));
    EXPECT_EQ(std::vector<std::string>{"<x:extra a=\"1\">t&amp;u</x:extra>"},
              Texts(NcsoapSearchMyContactsResponseParamGetUnparsed(contacts)));
    NcsoapSearchMyContactsResponseParamDelete(contacts);
    contacts = Parse<NcsoapSearchMyContactsResponseParam>(F("contacts-attribute"));
    ASSERT_NE(nullptr, contacts);
    // The holder stores the value and not the attribute's name. The k of the fixture is gone.
    EXPECT_STREQ("v", NcsoapSearchMyContactsResponseParamGetUnparsedAttr(contacts));
    EXPECT_EQ(nullptr, NcsoapSearchMyContactsResponseParamGetEntity(contacts));
    // Written back under the holder's own name, so the attribute does not return as it came.
    EXPECT_EQ("<S unparsedAttr=\"v\"><total>0</total></S>",
              Write(NcsoapSearchMyContactsResponseParamEncode, contacts, "S"));
    NcsoapSearchMyContactsResponseParamDelete(contacts);

    // The directory search keeps nothing it does not know.
    for (const char* id : {"search-extra", "search-attribute"})
    {
        SCOPED_TRACE(id);
        ErrorLog log;
        std::string error;
        // The two documents fail for different reasons, an unknown child element and an undeclared
        // attribute. It is enough here that a reason is given.
        EXPECT_EQ(nullptr, Parse<NcsoapSearchResponseParam>(F(id), &error));
        EXPECT_FALSE(error.empty());
    }
    auto* search = Parse<NcsoapSearchResponseParam>(F("search-two"));
    ASSERT_NE(nullptr, search);
    EXPECT_EQ(2u, RuxVectorSize(NcsoapSearchResponseParamGetEntity(search)));
    // Second item, index 1, to show that the order of the document is kept.
    EXPECT_STREQ("b", NcsoapEntityParamGetEntityID(
                          RuxVectorAt(NcsoapSearchResponseParamGetEntity(search), 1)));
    NcsoapSearchResponseParamDelete(search);

    // recorderID: absent writes nothing, present stands between total and the entities.
    auto* participants = Parse<NcsoapGetParticipantsResponseParam>(F("participants-recorder"));
    ASSERT_NE(nullptr, participants);
    // Stored with a presence bit of its own, so the getter gives a pointer to 7 and not the
    // number.
    EXPECT_EQ(7, *NcsoapGetParticipantsResponseParamGetRecorderID(participants));
    EXPECT_EQ("<total>1</total><recorderID>7</recorderID>" + Ent("a"),
              Write(NcsoapGetParticipantsResponseParamEncode, participants, ""));
    NcsoapGetParticipantsResponseParamDelete(participants);
    NcsoapGetParticipantsResponseParam built;
    // Construct takes the total alone. recorderID and the entities are absent and read as null.
    NcsoapGetParticipantsResponseParamConstruct(&built, 4, a());
    EXPECT_EQ(nullptr, NcsoapGetParticipantsResponseParamGetRecorderID(&built));
    EXPECT_EQ(nullptr, NcsoapGetParticipantsResponseParamGetEntity(&built));
    EXPECT_EQ("<P><total>4</total></P>",
              Write(NcsoapGetParticipantsResponseParamEncode, &built, "P"));
    ASSERT_NE(nullptr, NcsoapGetParticipantsResponseParamSetRecorderID(&built, 7));
    // The element appears between total and the closing tag, in its schema place, though it was
    // set after construction.
    EXPECT_EQ("<P><total>4</total><recorderID>7</recorderID></P>",
              Write(NcsoapGetParticipantsResponseParamEncode, &built, "P"));
    NcsoapGetParticipantsResponseParamDestruct(&built);

    // The single entity: a second one is kept, and an empty answer leaves the default entity.
    auto* account = Parse<NcsoapMyAccountResponseParam>(F("account-two-entities"));
    ASSERT_NE(nullptr, account);
    // The first entity is the answer. The second has the same element name, but the place for it
    // is taken and it goes to the kept content.
    EXPECT_STREQ("me",
                 NcsoapEntityParamGetEntityID(NcsoapMyAccountResponseParamGetEntity(account)));
    EXPECT_EQ(std::vector<std::string>{Ent("other")},
              Texts(NcsoapMyAccountResponseParamGetUnparsed(account)));
    NcsoapMyAccountResponseParamDelete(account);
    account = Parse<NcsoapMyAccountResponseParam>(F("account-empty"));
    ASSERT_NE(nullptr, account);
    NcsoapEntityParam empty;
    NcsoapEntityParamConstructDefault(&empty, a());
    // The answer had no entity at all and the getter still gives a record, equal to a default one.
    // Callers have to judge by its content.
    EXPECT_TRUE(NcsoapEntityParamEqual(&empty, NcsoapMyAccountResponseParamGetEntity(account)));
    NcsoapEntityParamDestruct(&empty);
    NcsoapMyAccountResponseParamDelete(account);
    auto* room = Parse<NcsoapCreateRoomResponseParam>(F("created-room"));
    ASSERT_NE(nullptr, room);
    // Same content model as the account page. The room name is just the id passed to Ent.
    EXPECT_EQ("<CreateRoomResponse>" + Ent("room") + "</CreateRoomResponse>",
              Write(NcsoapCreateRoomResponseParamEncode, room, "CreateRoomResponse"));
    NcsoapCreateRoomResponseParamDelete(room);

    // A counted list must begin with its total, a single-entity answer with its entity.
    for (const char* root :
         {"SearchResponse", "SearchMyContactsResponse", "SearchByEntityIDResponse",
          "GetEntityByEntityIDResponse", "GetParticipantsResponse"})
    {
        SCOPED_TRACE(root);
        ErrorLog log;
        std::string error;
        // The document starts with an entity, which shows the parser that total was passed over.
        // The empty page is not refused in this way, because nothing follows.
        EXPECT_EQ(nullptr, ParseWith(RootOf(root).schema(), Doc(root, Ent("a")), a(), &error));
        EXPECT_NE(std::string::npos, log.text.find("Occurrences of total < 1")) << log.text;
    }
    for (const char* root : {"MyAccountResponse", "CreateRoomResponse"})
    {
        SCOPED_TRACE(root);
        ErrorLog log;
        std::string error;
        // The other way round: an element that belongs to counted lists where an entity must come
        // first.
        EXPECT_EQ(nullptr,
                  ParseWith(RootOf(root).schema(), Doc(root, "<total>1</total>"), a(), &error));
        EXPECT_NE(std::string::npos, log.text.find("Occurrences of Entity < 1")) << log.text;
    }
    ExpectAllWellFormed();
}

// ---- The answers of one required text ----

// One type of the shape "one required text, then kept content" (with or without the attribute
// holder), reached through untyped entries so that one table covers them all.
struct TextAnswer
{
    // Response element, used as the document's root and as the name handed to the writer.
    const char* element;  // as the Body carries it
    // Element name inside the answer: "OK" for a status, or a name like "portalVersion".
    const char* text;     // the one text element
    // Gives the schema whose root is this response type.
    const RuxXsdSchema* (*schema)();
    // Text as characters, "" for an empty element.
    const char* (*get)(const void*);
    // Doubles as a flag: the tests decide by this pointer whether an attribute must be stored or
    // refused.
    const char* (*attribute)(const void*);  // null for a type without the holder
    // Kept elements, null when there were none.
    RuxStringVector* (*unparsed)(const void*);
    // Encoder without prefix or namespace, in the form the second Write overload takes.
    bool (*encode)(const void*, const char*, RuxString*);
    // Compares two records that both come from this row's schema.
    bool (*equal)(const void*, const void*);
    // Frees a parsed record. Records built inside operations are locals and destruct themselves
    // there.
    void (*destroy)(void*);
    // Builds records through every operation of the type and answers whether they agree.
    bool (*operations)(RuxAllocator*);
};

// Holds the pointer types of the generated functions for one record type. Passing each function
// through a typed parameter makes the compiler check its signature, so a type whose functions
// deviate does not build.
template <typename T>
struct TextOps
{
    using Construct = T* (*)(T*, const RuxString*, RuxAllocator*);
    using ConstructCStr = T* (*)(T*, const char*, RuxAllocator*);
    using Default = T* (*)(T*, RuxAllocator*);
    using Copy = T* (*)(T*, const T*);
    using Assign = T* (*)(T*, const T*);
    using Destruct = void (*)(T*);
    using Equal = bool (*)(const T*, const T*);
    using GetString = RuxString* (*)(const T*);
    using Get = const char* (*)(const T*);
    using Set = RuxString* (*)(T*, const RuxString*);
    using SetCStr = const char* (*)(T*, const char*);
    using GetUnparsed = RuxStringVector* (*)(const T*);
    using SetUnparsed = RuxStringVector* (*)(T*, const RuxStringVector*);
    using Encode = bool (*)(const T*, const char*, const char*, const char*, bool, RuxString*);

    // Gathers the results in one flag instead of using EXPECT at each step. Once a step fails, the
    // checks after it are skipped by the short-circuit, but construction and destruction are
    // separate statements and still run, so a failed check does not turn into a leak report.
    static bool Run(RuxAllocator* al, Construct construct, ConstructCStr constructCStr,
                    Default constructDefault, Copy copy, Assign assign, Destruct destruct,
                    Equal equal, GetString getString, Get get, Set set, SetCStr setCStr,
                    GetUnparsed getUnparsed, SetUnparsed setUnparsed, Encode encode)
    {
        RuxString value;
        // The less-than sign is there for the writer check at the end, which looks for its escaped
        // form.
        RuxStringConstructCStr(&value, "v<1", al);
        // Three records from three constructors. They are brought to equal values first and then
        // made different on purpose.
        T fromString, fromText, byDefault;
        construct(&fromString, &value, al);
        constructCStr(&fromText, "v<1", al);
        constructDefault(&byDefault, al);
        // The default text has to be present and empty, so the pointer is tested before its first
        // character. Kept content must be absent.
        bool ok = equal(&fromString, &fromText) && get(&byDefault) && !*get(&byDefault) &&
                  !getUnparsed(&byDefault);
        // After this set the default record equals the one built from text, which shows that the
        // setter leaves no trace of how the record began.
        ok = ok && set(&byDefault, &value) && equal(&byDefault, &fromText);
        RuxStringDestruct(&value);
        // Changes fromText to "w". It must follow the comparisons above, as they use that record's
        // first value.
        ok = ok && setCStr(&fromText, "w") &&
             std::string("w") == RuxStringCStr(getString(&fromText));
        RuxStringVector kept;
        RuxVectorConstructDefault(&kept, al);
        RuxStringVectorAddCStr(&kept, "<k/>", false);
        // Goes into fromString, which now has both a text and a kept element and serves as the
        // source for copy and assign.
        ok = ok && setUnparsed(&fromString, &kept) && RuxVectorSize(getUnparsed(&fromString)) == 1;
        RuxVectorDestruct(&kept);
        T copied;
        copy(&copied, &fromString);
        // The target already has a text and no kept list. The assignment thus has one member to
        // overwrite and one to create.
        assign(&byDefault, &fromString);
        ok = ok && equal(&copied, &fromString) && equal(&byDefault, &fromString);
        RuxString out;
        RuxStringConstructDefault(&out, al);
        // Written without a name. The search for the escaped text works because the copy still
        // holds "v<1", which came from fromString.
        ok = ok && encode(&copied, "", nullptr, nullptr, false, &out) &&
             Str(&out).find("v&lt;1") != std::string::npos;
        RuxStringDestruct(&out);
        // The four records are destructed in any case, whatever ok says.
        for (T* r : {&fromString, &fromText, &byDefault, &copied}) destruct(r);
        return ok;
    }
};

// The holder's four operations on a record of the type.
template <typename T>
bool HolderOperations(RuxAllocator* al, T* (*constructDefault)(T*, RuxAllocator*),
                      void (*destruct)(T*), RuxString* (*getString)(const T*),
                      const char* (*get)(const T*), RuxString* (*set)(T*, const RuxString*),
                      const char* (*setCStr)(T*, const char*))
{
    // Checks absent, set from characters, and set from a string object, in this order. Both
    // getters must agree at each stage.
    T r;
    constructDefault(&r, al);
    bool ok = !get(&r) && !getString(&r) && setCStr(&r, "a");
    RuxString b;
    RuxStringConstructCStr(&b, "b", al);
    // Overwrites the "a" set just before, so the setter is tried on a value that is already
    // present.
    ok = ok && set(&r, &b) && std::string("b") == get(&r) && getString(&r);
    RuxStringDestruct(&b);
    destruct(&r);
    return ok;
}

// Expands inside a lambda whose parameter is called al. The name has to match, as the macro takes
// it from there and not as an argument.
#define NCSOAP_TEXT_OPS(T, E)                                                                  \
    TextOps<T>::Run(al, T##Construct, T##ConstructCStr, T##ConstructDefault, T##ConstructCopy, \
                    T##Assign, T##Destruct, T##Equal, T##Get##E##String, T##Get##E, T##Set##E, \
                    T##Set##E##CStr, T##GetUnparsed, T##SetUnparsed, T##Encode)
// Fills one TextAnswer. The argument holder is an expression placed in the body of the last
// lambda, so it is evaluated when operations is called and not when the table is built.
#define NCSOAP_TEXT_ANSWER_(element, text, T, E, attribute, holder)                          \
    TextAnswer                                                                               \
    {                                                                                        \
        element, text, T##GetSchema,                                                         \
            [](const void* r) { return T##Get##E(static_cast<const T*>(r)); }, attribute,    \
            [](const void* r) { return T##GetUnparsed(static_cast<const T*>(r)); },          \
            [](const void* r, const char* name, RuxString* out)                              \
        { return T##Encode(static_cast<const T*>(r), name, nullptr, nullptr, false, out); }, \
            [](const void* x, const void* y)                                                 \
        { return T##Equal(static_cast<const T*>(x), static_cast<const T*>(y)); },            \
            [](void* r) { T##Delete(static_cast<T*>(r)); },                                  \
            [](RuxAllocator* al) { return NCSOAP_TEXT_OPS(T, E) && (holder); }               \
    }
// For types without the attribute holder: no attribute getter, and true as the extra check, which
// leaves the result to the common operations.
#define NCSOAP_TEXT_ANSWER(element, text, T, E) \
    NCSOAP_TEXT_ANSWER_(element, text, T, E, nullptr, true)
// For types with the holder. The HolderOperations call is passed on as text and ends up in the
// lambda of NCSOAP_TEXT_ANSWER_, where its al is the lambda's allocator.
#define NCSOAP_TEXT_ANSWER_ATTR(element, text, T, E)                                        \
    NCSOAP_TEXT_ANSWER_(                                                                    \
        element, text, T, E,                                                                \
        [](const void* r) { return T##GetUnparsedAttr(static_cast<const T*>(r)); },         \
        HolderOperations<T>(al, T##ConstructDefault, T##Destruct, T##GetUnparsedAttrString, \
                            T##GetUnparsedAttr, T##SetUnparsedAttr, T##SetUnparsedAttrCStr))

// One row per type. The same two tests run over all of them, so a new answer of this shape needs a
// row here and no test code.
const std::vector<TextAnswer>& TextAnswers()
{
    // The last macro argument is the spelling used in the accessor names. It can differ from the
    // element's spelling: portalVersion in the document belongs to GetPortalVersion.
    static const std::vector<TextAnswer> answers = {
        // The ten acknowledgements.
        NCSOAP_TEXT_ANSWER_ATTR("AddToMyContactsResponse", "OK", NcsoapAddToMyContactsResponseParam,
                                OK),
        NCSOAP_TEXT_ANSWER_ATTR("RemoveFromMyContactsResponse", "OK",
                                NcsoapRemoveFromMyContactsResponseParam, OK),
        NCSOAP_TEXT_ANSWER_ATTR("InviteToConferenceResponse", "OK",
                                NcsoapInviteToConferenceResponseParam, OK),
        NCSOAP_TEXT_ANSWER_ATTR("DeleteRoomResponse", "OK", NcsoapDeleteRoomResponseParam, OK),
        NCSOAP_TEXT_ANSWER_ATTR("CreateRoomPINResponse", "OK", NcsoapCreateRoomPINResponseParam,
                                OK),
        NCSOAP_TEXT_ANSWER_ATTR("RemoveRoomPINResponse", "OK", NcsoapRemoveRoomPINResponseParam,
                                OK),
        NCSOAP_TEXT_ANSWER_ATTR("LockRoomResponse", "OK", NcsoapLockRoomResponseParam, OK),
        NCSOAP_TEXT_ANSWER_ATTR("UnlockRoomResponse", "OK", NcsoapUnlockRoomResponseParam, OK),
        NCSOAP_TEXT_ANSWER_ATTR("LogOutResponse", "OK", NcsoapLogOutResponseParam, OK),
        NCSOAP_TEXT_ANSWER_ATTR("LeaveConferenceResponse", "OK", NcsoapLeaveConferenceResponseParam,
                                OK),
        // The eleven single-text answers.
        NCSOAP_TEXT_ANSWER("GetPortalVersionResponse", "portalVersion",
                           NcsoapGetPortalVersionResponseParam, PortalVersion),
        NCSOAP_TEXT_ANSWER("GetUserNameResponse", "realUserName", NcsoapGetUserNameResponseParam,
                           RealUserName),
        NCSOAP_TEXT_ANSWER("CreateRoomURLResponse", "OK", NcsoapCreateRoomURLResponseParam, OK),
        NCSOAP_TEXT_ANSWER("RemoveRoomURLResponse", "OK", NcsoapRemoveRoomURLResponseParam, OK),
        NCSOAP_TEXT_ANSWER("UpdatePasswordResponse", "OK", NcsoapUpdatePasswordResponseParam, OK),
        NCSOAP_TEXT_ANSWER("CreateWebcastURLResponse", "OK", NcsoapCreateWebcastURLResponseParam,
                           OK),
        NCSOAP_TEXT_ANSWER("RemoveWebcastURLResponse", "OK", NcsoapRemoveWebcastURLResponseParam,
                           OK),
        NCSOAP_TEXT_ANSWER("CreateWebcastPINResponse", "OK", NcsoapCreateWebcastPINResponseParam,
                           OK),
        NCSOAP_TEXT_ANSWER("RemoveWebcastPINResponse", "OK", NcsoapRemoveWebcastPINResponseParam,
                           OK),
        NCSOAP_TEXT_ANSWER("CreateModeratorPINResponse", "OK",
                           NcsoapCreateModeratorPINResponseParam, OK),
        NCSOAP_TEXT_ANSWER("RemoveModeratorPINResponse", "OK",
                           NcsoapRemoveModeratorPINResponseParam, OK),
        // The participant media switches, with the holder.
        NCSOAP_TEXT_ANSWER_ATTR("MuteAudioResponse", "OK", NcsoapMuteAudioResponseParam, OK),
        NCSOAP_TEXT_ANSWER_ATTR("UnmuteAudioResponse", "OK", NcsoapUnmuteAudioResponseParam, OK),
        NCSOAP_TEXT_ANSWER_ATTR("StartVideoResponse", "OK", NcsoapStartVideoResponseParam, OK),
        NCSOAP_TEXT_ANSWER_ATTR("StopVideoResponse", "OK", NcsoapStopVideoResponseParam, OK),
        // The token.
        NCSOAP_TEXT_ANSWER("GenerateAuthTokenResponse", "authToken",
                           NcsoapGenerateAuthTokenResponseParam, AuthToken),
        // The single-status replies of recording and the prefix.
        NCSOAP_TEXT_ANSWER("StartRecordingResponse", "OK", NcsoapStartRecordingResponseParam, OK),
        NCSOAP_TEXT_ANSWER("StopRecordingResponse", "OK", NcsoapStopRecordingResponseParam, OK),
        NCSOAP_TEXT_ANSWER("PauseRecordingResponse", "OK", NcsoapPauseRecordingResponseParam, OK),
        NCSOAP_TEXT_ANSWER("ResumeRecordingResponse", "OK", NcsoapResumeRecordingResponseParam, OK),
        NCSOAP_TEXT_ANSWER("PortalPrefixResponse", "portalPrefix", NcsoapPortalPrefixResponseParam,
                           PortalPrefix),
        // Moderation and account.
        NCSOAP_TEXT_ANSWER("RaiseHandResponse", "OK", NcsoapRaiseHandResponseParam, OK),
        NCSOAP_TEXT_ANSWER("UnraiseHandResponse", "OK", NcsoapUnraiseHandResponseParam, OK),
        NCSOAP_TEXT_ANSWER("SetEndpointDetailsResponse", "OK",
                           NcsoapSetEndpointDetailsResponseParam, OK),
        NCSOAP_TEXT_ANSWER_ATTR("LogoutAllOtherSessionsResponse", "OK",
                                NcsoapLogoutAllOtherSessionsResponseParam, OK),
        NCSOAP_TEXT_ANSWER_ATTR("disconnectConferenceAllResponse", "OK",
                                NcsoapdisconnectConferenceAllResponseParam, OK),
        NCSOAP_TEXT_ANSWER_ATTR("muteAudioServerAllResponse", "OK",
                                NcsoapmuteAudioServerAllResponseParam, OK),
        NCSOAP_TEXT_ANSWER_ATTR("muteAudioClientAllResponse", "OK",
                                NcsoapmuteAudioClientAllResponseParam, OK),
        NCSOAP_TEXT_ANSWER_ATTR("muteVideoServerAllResponse", "OK",
                                NcsoapmuteVideoServerAllResponseParam, OK),
        NCSOAP_TEXT_ANSWER_ATTR("muteVideoClientAllResponse", "OK",
                                NcsoapmuteVideoClientAllResponseParam, OK),
    };
    return answers;
}

// Runs one set of documents over each row: known and unknown content, an empty text, a wrong order
// and undeclared attributes. Every record is deleted before the next document.
TEST_F(NcsoapResponsesTest, TextAnswers)
{
    std::vector<std::string> valid;
    for (const TextAnswer& t : TextAnswers())
    {
        SCOPED_TRACE(t.element);
        const std::string e = t.text;
        // Done first and without any XML, so a fault in the basic operations is reported before
        // the parser is involved.
        EXPECT_TRUE(t.operations(a()));
        std::string error;

        // The text as it came, an unknown element after it kept and written back verbatim.
        const std::string content = "<" + e + ">ok</" + e + "><extra a=\"1\">t&amp;u</extra>";
        // Collected for one schema check after the loop. The document parsed below uses other
        // values, as the binding does not look at them.
        valid.push_back(Doc(t.element, "<" + e + ">OK</" + e + "><extra a=\"1\"/>"));
        void* r = ParseWith(t.schema(), Doc(t.element, content), a(), &error);
        ASSERT_NE(nullptr, r) << error;
        EXPECT_STREQ("ok", t.get(r));
        EXPECT_EQ(std::vector<std::string>{"<extra a=\"1\">t&amp;u</extra>"}, Texts(t.unparsed(r)));
        const std::string written = Write(t.encode, r, t.element);
        // The root is written without the declarations that Doc put on it. They are neither kept
        // content nor an attribute for the holder.
        EXPECT_EQ(std::string("<") + t.element + ">" + content + "</" + t.element + ">", written);
        // Parsed from the same document a second time, because the equality test needs two records
        // that do not share storage.
        void* again = ParseWith(t.schema(), Doc(t.element, content), a(), &error);
        ASSERT_NE(nullptr, again);
        EXPECT_TRUE(t.equal(r, again));
        t.destroy(again);
        t.destroy(r);

        // Empty: present and "", written as an empty element.
        r = ParseWith(t.schema(), Doc(t.element, "<" + e + "/>"), a(), &error);
        ASSERT_NE(nullptr, r) << error;
        EXPECT_STREQ("", t.get(r));
        // The self-closing text element is written with both tags.
        EXPECT_EQ(std::string("<") + t.element + "><" + e + "></" + e + "></" + t.element + ">",
                  Write(t.encode, r, t.element));
        t.destroy(r);

        // The text element must come first.
        {
            ErrorLog log;
            EXPECT_EQ(nullptr,
                      ParseWith(t.schema(), Doc(t.element, "<other/><" + e + "/>"), a(), &error));
            // The message contains the name of the row's text element, so it proves that the
            // parser asked for that one.
            EXPECT_NE(std::string::npos, log.text.find("Occurrences of " + e + " < 1")) << log.text;
        }

        // Undeclared attributes: the holder keeps the last, written back only under a name;
        // without a holder the answer is refused.
        const std::string attributed = Doc(t.element, "<" + e + ">OK</" + e + ">",
                                           "xmlns:xsi=\"urn:xsi\" xsi:type=\"q\" k=\"a&quot;b\"");
        // Placed before both outcomes below, since the parse itself writes to the log.
        ErrorLog log;
        r = ParseWith(t.schema(), attributed, a(), &error);
        // Without a holder the row is finished: the attribute makes the parse fail and there is no
        // record for the rest of the loop body.
        if (!t.attribute)
        {
            EXPECT_EQ(nullptr, r);
            // Names the first attribute that is not a declaration. The namespace declaration
            // before it in the same tag is passed over.
            EXPECT_EQ("Attribute \"xsi:type\" NOT FOUND.", error);
            continue;
        }
        ASSERT_NE(nullptr, r) << error;
        // Two attributes were sent, and the value of k replaced that of the first. The entity in
        // it has been resolved to a quotation mark.
        EXPECT_STREQ("a\"b", t.attribute(r));
        EXPECT_EQ(std::string("<") + t.element + " unparsedAttr=\"a&quot;b\"><" + e + ">OK</" + e +
                      "></" + t.element + ">",
                  Write(t.encode, r, t.element));
        // Without a name there is no start tag to carry the attribute, so its value is left out
        // silently.
        EXPECT_EQ("<" + e + ">OK</" + e + ">", Write(t.encode, r, ""));
        t.destroy(r);
    }
    const auto verdicts = rux::xmltest::ValidateAllAgainstSchema(
        valid, RuxTestPath(NCSOAP_SCHEMA_DIR "/testing/NcsoapResponsesTest.xsd"));
    // The schema's verdict on the collected documents, one per row. All of them must be valid,
    // unlike the variants that only the binding was given.
    for (size_t i = 0; i < valid.size(); ++i)
        EXPECT_TRUE(verdicts[i].valid) << valid[i] << "\n" << verdicts[i].printed;
    ExpectAllWellFormed();
}

// The sweep of FixturesUnderFailingAllocations applied to the types of one text, which have no
// fixture each.
TEST_F(NcsoapResponsesTest, TextAnswersUnderFailingAllocations)
{
    for (const TextAnswer& t : TextAnswers())
    {
        SCOPED_TRACE(t.element);
        const std::string e = t.text;
        // Contains a kept element and, where the type takes one, an attribute. Their allocations
        // are thus among those made to fail.
        const std::string doc = Doc(t.element, "<" + e + ">OK</" + e + "><extra a=\"1\">x</extra>",
                                    t.attribute ? "k=\"v\"" : "");
        std::string error;
        const size_t before = allocator_.sizes().size();
        void* whole = ParseWith(t.schema(), doc, a(), &error);
        const size_t attempts = allocator_.sizes().size() - before;
        ASSERT_NE(nullptr, whole) << error;
        // The extra round past the counted attempts meets no failure and must give the full
        // record.
        for (size_t k = 1; k <= attempts + 1; ++k)
        {
            allocator_.failOnce(static_cast<long>(k));
            void* r = ParseWith(t.schema(), doc, a(), &error);
            // Reset before the record is compared and deleted, so that a leftover failure cannot
            // strike there or in the next row.
            allocator_.failOnce(0);
            if (r)
            {
                // When a record comes back in spite of the failure, it must equal the undisturbed
                // one, with the kept element and the attribute in place.
                EXPECT_TRUE(t.equal(r, whole)) << "k " << k;
                t.destroy(r);
            }
        }
        t.destroy(whole);
        // The reference record is gone as well, so zero is the right count at the end of each row.
        EXPECT_EQ(0u, allocator_.liveBlocks());
    }
}

// This acknowledgement has neither kept content nor holder and therefore stands outside the
// TextAnswers table, whose operations need a kept list.
TEST_F(NcsoapResponsesTest, DirectCallKeepsNothing)
{
    auto* call = Parse<NcsoapDirectCallResponseParam>(F("directcall-ok"));
    ASSERT_NE(nullptr, call);
    EXPECT_STREQ("OK", NcsoapDirectCallResponseParamGetOK(call));
    EXPECT_EQ("<DirectCallResponse><OK>OK</OK></DirectCallResponse>",
              Write(NcsoapDirectCallResponseParamEncode, call, "DirectCallResponse"));
    NcsoapDirectCallResponseParamDelete(call);
    for (const char* id : {"directcall-extra", "directcall-attribute"})
    {
        SCOPED_TRACE(id);
        ErrorLog log;
        std::string error;
        // One document has an unknown element in its own namespace, the other an attribute. Both
        // would be kept by the other acknowledgements.
        EXPECT_EQ(nullptr, Parse<NcsoapDirectCallResponseParam>(F(id), &error));
        EXPECT_FALSE(error.empty());
    }
    NcsoapDirectCallResponseParam built;
    NcsoapDirectCallResponseParamConstructCStr(&built, "", a());
    // An empty status is written as an empty element and not left out, as the text is required.
    EXPECT_EQ("<D><OK></OK></D>", Write(NcsoapDirectCallResponseParamEncode, &built, "D"));
    NcsoapDirectCallResponseParamDestruct(&built);
    ExpectAllWellFormed();
}

// ---- Room link, webcast, PIN and conference information ----

TEST_F(NcsoapResponsesTest, RoomAndConferenceInformation)
{
    auto* webcast = Parse<NcsoapGetWebcastURLResponseParam>(F("webcast-empty"));
    ASSERT_NE(nullptr, webcast);
    // An answer without children is valid here, because both elements are optional. Null means
    // that the portal said nothing, which is not the same as hasWebCastPIN being false.
    EXPECT_EQ(nullptr, NcsoapGetWebcastURLResponseParamGetWebCastURL(webcast));
    EXPECT_EQ(nullptr, NcsoapGetWebcastURLResponseParamGetHasWebCastPIN(webcast));
    EXPECT_EQ("<GetWebcastURLResponse></GetWebcastURLResponse>",
              Write(NcsoapGetWebcastURLResponseParamEncode, webcast, "GetWebcastURLResponse"));
    NcsoapGetWebcastURLResponseParam built;
    // With no required member, Construct takes the allocator alone and gives the same record as an
    // empty document.
    NcsoapGetWebcastURLResponseParamConstruct(&built, a());
    EXPECT_TRUE(NcsoapGetWebcastURLResponseParamEqual(&built, webcast));
    NcsoapGetWebcastURLResponseParamDestruct(&built);
    NcsoapGetWebcastURLResponseParamDelete(webcast);
    // hasWebCastPIN is "true" in any case; written back as true or false.
    for (const auto& [text, value] :
         std::vector<std::pair<std::string, int>>{{"true", 1}, {"tRuE", 1}, {"1", 0}, {"false", 0}})
    {
        SCOPED_TRACE(text);
        const std::string doc =
            Doc("GetWebcastURLResponse", "<hasWebCastPIN>" + text + "</hasWebCastPIN>");
        // The document holds the flag without a URL, which shows that the two are independent.
        webcast = NcsoapGetWebcastURLResponseParamCreateFromXml(doc.c_str(), a());
        ASSERT_NE(nullptr, webcast);
        // "tRuE" gives 1 while "1" gives 0. The text is compared with the word, and a number does
        // not count as true.
        EXPECT_EQ(value, *NcsoapGetWebcastURLResponseParamGetHasWebCastPIN(webcast));
        // The original spelling is not kept. "tRuE" goes out as "true" and "1" as "false".
        EXPECT_EQ(std::string("<hasWebCastPIN>") + (value ? "true" : "false") + "</hasWebCastPIN>",
                  Write(NcsoapGetWebcastURLResponseParamEncode, webcast, ""));
        NcsoapGetWebcastURLResponseParamDelete(webcast);
    }
    webcast = Parse<NcsoapGetWebcastURLResponseParam>(F("webcast-full"));
    ASSERT_NE(nullptr, webcast);
    EXPECT_STREQ("https://w/1", NcsoapGetWebcastURLResponseParamGetWebCastURL(webcast));
    // The kept self-closing element comes back with both tags.
    EXPECT_EQ("<webCastURL>https://w/1</webCastURL><hasWebCastPIN>true</hasWebCastPIN><x:k></x:k>",
              Write(NcsoapGetWebcastURLResponseParamEncode, webcast, ""));
    NcsoapGetWebcastURLResponseParamDelete(webcast);

    // The scheduled room: any extension and PIN, and no subject unless it came.
    auto* scheduled = Parse<NcsoapCreateScheduledRoomResponseParam>(F("scheduled-room"));
    ASSERT_NE(nullptr, scheduled);
    // Thirty digits, far beyond an integer. The extension is held as text, so nothing is cut and
    // leading zeros would stay.
    EXPECT_STREQ("123456789012345678901234567890",
                 NcsoapCreateScheduledRoomResponseParamGetExtension(scheduled));
    EXPECT_STREQ("a b&c", NcsoapCreateScheduledRoomResponseParamGetPin(scheduled));
    EXPECT_STREQ("Join <here>", NcsoapCreateScheduledRoomResponseParamGetInviteContent(scheduled));
    EXPECT_STREQ("https://p/r?k=1", NcsoapCreateScheduledRoomResponseParamGetRoomURL(scheduled));
    // Both getters of the optional subject answer null when it was not sent.
    EXPECT_EQ(nullptr, NcsoapCreateScheduledRoomResponseParamGetInviteSubject(scheduled));
    EXPECT_EQ(nullptr, NcsoapCreateScheduledRoomResponseParamGetInviteSubjectString(scheduled));
    EXPECT_EQ(F("scheduled-room").content,
              Write(NcsoapCreateScheduledRoomResponseParamEncode, scheduled, ""));
    NcsoapCreateScheduledRoomResponseParamDelete(scheduled);
    scheduled = Parse<NcsoapCreateScheduledRoomResponseParam>(F("scheduled-room-subject"));
    ASSERT_NE(nullptr, scheduled);
    // The extension was sent empty. It is required and so reads as "" rather than null.
    EXPECT_STREQ("", NcsoapCreateScheduledRoomResponseParamGetExtension(scheduled));
    EXPECT_STREQ("s", NcsoapCreateScheduledRoomResponseParamGetInviteSubject(scheduled));
    EXPECT_EQ(F("scheduled-room-subject").content,
              Write(NcsoapCreateScheduledRoomResponseParamEncode, scheduled, ""));
    NcsoapCreateScheduledRoomResponseParam room;
    // The order is extension, pin, inviteContent, roomURL. Each value differs from the others, so
    // the comparison with the parsed record below would reveal a swap.
    NcsoapCreateScheduledRoomResponseParamConstructCStr(&room, "", "0", "c", "u", a());
    NcsoapCreateScheduledRoomResponseParamSetInviteSubjectCStr(&room, "s");
    RuxStringVector kept;
    RuxVectorConstructDefault(&kept, a());
    RuxStringVectorAddCStr(&kept, "<x:k>v</x:k>", false);
    NcsoapCreateScheduledRoomResponseParamSetUnparsed(&room, &kept);
    RuxVectorDestruct(&kept);
    // A record put together by hand equals one that was parsed, including the presence bits for
    // the subject and the kept element.
    EXPECT_TRUE(NcsoapCreateScheduledRoomResponseParamEqual(&room, scheduled));
    NcsoapCreateScheduledRoomResponseParamDestruct(&room);
    NcsoapCreateScheduledRoomResponseParamDelete(scheduled);

    auto* invite = Parse<NcsoapGetInviteContentResponseParam>(F("invite"));
    ASSERT_NE(nullptr, invite);
    EXPECT_STREQ("c", NcsoapGetInviteContentResponseParamGetContent(invite));
    EXPECT_STREQ("s", NcsoapGetInviteContentResponseParamGetSubject(invite));
    NcsoapGetInviteContentResponseParam content;
    NcsoapGetInviteContentResponseParamConstructCStr(&content, "c", a());
    // Optional, so Construct leaves it absent. The equality further down holds only after it has
    // been set.
    EXPECT_EQ(nullptr, NcsoapGetInviteContentResponseParamGetSubject(&content));
    NcsoapGetInviteContentResponseParamSetSubjectCStr(&content, "s");
    EXPECT_TRUE(NcsoapGetInviteContentResponseParamEqual(&content, invite));
    NcsoapGetInviteContentResponseParamDestruct(&content);
    NcsoapGetInviteContentResponseParamDelete(invite);

    for (const char* id : {"conference-id", "conference-id-empty"})
    {
        SCOPED_TRACE(id);
        auto* conference = Parse<NcsoapGetConferenceIDResponseParam>(F(id));
        ASSERT_NE(nullptr, conference);
        // The content of the fixture returns unchanged in both cases. For the empty one nothing is
        // written at all.
        EXPECT_EQ(F(id).content, Write(NcsoapGetConferenceIDResponseParamEncode, conference, ""));
        NcsoapGetConferenceIDResponseParamDelete(conference);
    }

    // The entity behind a room key; a second entity has nowhere to go.
    auto* key = Parse<NcsoapGetEntityByRoomKeyResponseParam>(F("roomkey"));
    ASSERT_NE(nullptr, key);
    EXPECT_STREQ("room",
                 NcsoapEntityParamGetEntityID(NcsoapGetEntityByRoomKeyResponseParamGetEntity(key)));
    NcsoapGetEntityByRoomKeyResponseParam copy;
    // The entity is passed from the parsed answer and copied. Both records can then be destroyed
    // independently.
    NcsoapGetEntityByRoomKeyResponseParamConstruct(
        &copy, NcsoapGetEntityByRoomKeyResponseParamGetEntity(key), a());
    EXPECT_TRUE(NcsoapGetEntityByRoomKeyResponseParamEqual(&copy, key));
    NcsoapGetEntityByRoomKeyResponseParamDestruct(&copy);
    NcsoapGetEntityByRoomKeyResponseParamDelete(key);
    {
        ErrorLog log;
        std::string error;
        EXPECT_EQ(nullptr,
                  Parse<NcsoapGetEntityByRoomKeyResponseParam>(F("roomkey-two-entities"), &error));
        // In the account answer a second entity is kept as raw XML. This type has no place for
        // unknown content, and so the same document shape fails.
        EXPECT_EQ("Could not find element Entity in schema", error);
    }
    ExpectAllWellFormed();
}

// ---- Enumerations ----

// One enumeration of the schema through untyped entries: its names in list order and its
// operations on the 32-bit value.
struct EnumType
{
    // Name for the trace, taken from the type by the macro.
    const char* name;
    // The position in the list is the numeric value, so the order must be that of the generated
    // enumeration.
    std::vector<std::string> names;
    // Writes the value through the pointer if the text is a name of the list, and leaves it
    // untouched otherwise. It gives no other sign of failure.
    void (*parse)(uint32_t*, const RuxString*);
    // Name of a value, or "ERROR!" for a number without one.
    const char* (*toString)(uint32_t);
    // Returns the string it was given, or null when the number has no name.
    RuxString* (*append)(uint32_t, RuxString*);
    // The test expects true for numbers outside the list too, so this answer does not tell whether
    // a value has a name.
    bool (*validate)(uint32_t);
    // Writes the name inside the given element.
    bool (*encode)(uint32_t, const char*, RuxString*);
    // Returns the value that a default construction leaves, which lies outside the list.
    uint32_t (*constructDefault)();
    // Sends a value through ConstructCopy and then Assign over a default one, and returns what
    // arrived.
    uint32_t (*copyAndAssign)(uint32_t);
};

// The braces of the name list contain commas, so the macro takes it as its variable part. The
// entries treat the value as a 32-bit number and convert at the border, which lets one loop handle
// enumerations of different types. The cast in the first lambda depends on the enumerations having
// that width.
#define NCSOAP_ENUM(T, ...)                                                                 \
    EnumType                                                                                \
    {                                                                                       \
#T, __VA_ARGS__,                                                                          \
            [](uint32_t* v, const RuxString* s) { T##ConvXml2C(reinterpret_cast<T*>(v), s); },    \
            [](uint32_t v) { return T##ToString(static_cast<T>(v)); },                            \
            [](uint32_t v, RuxString* out) { return T##AppendToString(static_cast<T>(v), out); }, \
            [](uint32_t v)                                                                        \
            {                                                                                     \
                const T value = static_cast<T>(v);                                                \
                return T##Validate(&value);                                                       \
            },                                                                                    \
            [](uint32_t v, const char* name, RuxString* out)                                      \
            { return T##Encode(static_cast<T>(v), name, nullptr, nullptr, false, out); },         \
            []()                                                                                  \
            {                                                                                     \
                T v;                                                                              \
                T##ConstructDefault(&v);                                                          \
                return static_cast<uint32_t>(v);                                                  \
            },                                                                                    \
            [](uint32_t v)                                                                        \
            {                                                                                     \
                const T from = static_cast<T>(v);                                                 \
                T copied, assigned;                                                               \
                T##ConstructCopy(&copied, &from);                                                 \
                T##ConstructDefault(&assigned);                                                   \
                T##Assign(&assigned, &copied);                                                    \
                T##Destruct(&copied);                                                             \
                return static_cast<uint32_t>(assigned);                                           \
            } \
    }

// Covers reading, writing, numbers outside the list and near misses for three enumerations, and
// then a few names picked by hand.
TEST_F(NcsoapResponsesTest, Enumerations)
{
    const EnumType types[] = {
        NCSOAP_ENUM(NcsoapPortalFeatureNameEnum,
                    {"ScheduledRoom2", "CDR2_1", "IPCinbound", "16TILES", "LoginBanner",
                     "TlsTunneling", "EndpointPublicChat", "IPCoutbound", "WelcomeBanner",
                     "ScheduledRoom", "Guest", "EndpointDetails", "ModeratorURL",
                     "EndpointPrivateChat", "RouterParticipantInformation", "HTMLChangePswd"}),
        NCSOAP_ENUM(NcsoapAccessOptionName, {"dial-in-Number", "PIN", "roomURL", "extension"}),
        NCSOAP_ENUM(NcsoapLogInType, {"FACEBOOK_OAUTH2_CLIENT", "SAML_BROWSER", "CAC", "PORTAL"}),
    };
    for (const EnumType& t : types)
    {
        SCOPED_TRACE(t.name);
        // First number without a name, since values start at 0.
        const uint32_t count = static_cast<uint32_t>(t.names.size());
        // Every name reads as its place in the list and writes back as itself.
        for (uint32_t i = 0; i < count; ++i)
        {
            SCOPED_TRACE(t.names[i]);
            RuxStr text(t.names[i].c_str(), a());
            // Starts outside the list. If parse did nothing, the comparison with i would fail,
            // even for i = 0.
            uint32_t value = count + 5;
            t.parse(&value, &text.s);
            EXPECT_EQ(i, value);
            EXPECT_EQ(t.names[i], t.toString(i));
            EXPECT_EQ(i, t.copyAndAssign(i));
            RuxStringClear(&out_);
            // Append answers with the string itself, and its text is the bare name without tags.
            EXPECT_EQ(&out_, t.append(i, &out_));
            EXPECT_EQ(t.names[i], Str(&out_));
            RuxStringClear(&out_);
            EXPECT_TRUE(t.encode(i, "e", &out_));
            EXPECT_EQ("<e>" + t.names[i] + "</e>", Str(&out_));
        }
        // Outside the list: "ERROR!", no append, and an empty element that counts as written.
        for (const uint32_t outside : {count, count + 3, t.constructDefault()})
        {
            EXPECT_STREQ("ERROR!", t.toString(outside));
            RuxStringClear(&out_);
            // The "x" makes it visible that a refused append leaves the text as it was, neither
            // cleared nor extended.
            RuxStringAppendCStr(&out_, "x");
            EXPECT_EQ(nullptr, t.append(outside, &out_));
            EXPECT_EQ("x", Str(&out_));
            RuxStringClear(&out_);
            // Success with an empty element. The writer does not report a value without a name, so
            // a caller who needs to know has to check it before.
            EXPECT_TRUE(t.encode(outside, "e", &out_));
            EXPECT_EQ("<e></e>", Str(&out_));
            EXPECT_TRUE(t.validate(outside));
        }
        // The default value is not the first name of the list. A record whose enumeration was not
        // set can be told from one that has value 0.
        EXPECT_GE(t.constructDefault(), count);
        // Texts that are not names, however close, leave the value.
        for (const std::string& name : t.names)
        {
            std::string lower = name;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Four near misses per name: lower case, a space before, a space after, and the first
            // letter cut off.
            for (const std::string& near : {lower, " " + name, name + " ", name.substr(1)})
            {
                // A changed name can itself be a name of the list. "extension", for example, is in
                // lower case already, and it must then be recognised and not ignored.
                if (std::find(t.names.begin(), t.names.end(), near) != t.names.end())
                    continue;
                RuxStr text(near.c_str(), a());
                // A value inside the list, so that a reset to the default would be noticed as well
                // as a wrong match.
                uint32_t value = 1;
                t.parse(&value, &text.s);
                EXPECT_EQ(1u, value) << "'" << near << "'";
            }
        }
    }
    // Names that begin alike are told apart; "Pin" and "pin" are not "PIN".
    const struct
    {
        // Index into the types above: 0 for features, 1 for access options, 2 for log-in types.
        size_t type;
        const char* text;
        // Value before and after. Equal numbers mean that the text must be ignored, as for
        // "guest", which leaves 3 in place.
        uint32_t from, to;
    } cases[] = {
        {0, "Guest", 0, 10},
        {0, "guest", 3, 3},
        {0, " Guest", 3, 3},
        {0, "ScheduledRoom", 0, 9},
        {0, "ScheduledRoom2", 9, 0},
        {1, "PIN", 0, 1},
        {1, "pin", 0, 0},
        {1, "Pin", 0, 0},
        {2, "SAML_BROWSER", 0, 1},
        {2, "portal", 0, 0},
        {2, "Portal", 0, 0},
    };
    for (const auto& c : cases)
    {
        RuxStr text(c.text, a());
        uint32_t value = c.from;
        // "ScheduledRoom" gives 9 and "ScheduledRoom2" gives 0. A comparison by prefix would
        // confuse the two, so both directions are tried with the other's number as the start.
        types[c.type].parse(&value, &text.s);
        EXPECT_EQ(c.to, value) << c.text;
    }
}

// ---- Token, features, attempts ----

TEST_F(NcsoapResponsesTest, PortalFeaturesAndLoginAttempts)
{
    auto* features = Parse<NcsoapGetPortalFeaturesResponseParam>(F("features-twenty"));
    ASSERT_NE(nullptr, features);
    const RuxVector_NcsoapPortalFeatureParam* list =
        NcsoapGetPortalFeaturesResponseParamGetPortalFeature(features);
    // Asserted, because the loop below reads twenty items without further checks.
    ASSERT_EQ(20u, RuxVectorSize(list));
    for (uint32_t i = 0; i < 20; ++i)
    {
        const NcsoapPortalFeatureParam* item = RuxVectorAtConst(list, i);
        // Item 17 must read as value 1 and be disabled: 17 % 16 is 1, and 17 is odd. Repeated
        // names are separate items and are not merged.
        EXPECT_EQ(i % 16, static_cast<uint32_t>(*NcsoapPortalFeatureParamGetFeature(item))) << i;
        EXPECT_EQ(i % 2 ? 0 : 1, *NcsoapPortalFeatureParamGetEnable(item)) << i;
    }
    EXPECT_EQ(TwentyFeatures(), Write(NcsoapGetPortalFeaturesResponseParamEncode, features, ""));
    RuxStringClear(&out_);
    // The list writer, called directly with the element name, must give the same text as the whole
    // answer written without a name.
    EXPECT_TRUE(NcsoapPortalFeatureParamEncodeVector(list, "PortalFeature", nullptr, nullptr, false,
                                                     &out_));
    EXPECT_EQ(TwentyFeatures(), Str(&out_));
    NcsoapGetPortalFeaturesResponseParamDelete(features);

    // A name outside the list reads as outside it; enable is "true" in any case.
    features = Parse<NcsoapGetPortalFeaturesResponseParam>(F("features-unknown-name"));
    ASSERT_NE(nullptr, features);
    // Points into the list and ends with the features record.
    const NcsoapPortalFeatureParam* item =
        RuxVectorAtConst(NcsoapGetPortalFeaturesResponseParamGetPortalFeature(features), 0);
    // The item is kept although its name is unknown, so one feature added by a newer portal does
    // not spoil the whole answer. The name itself is lost.
    EXPECT_STREQ("ERROR!",
                 NcsoapPortalFeatureNameEnumToString(*NcsoapPortalFeatureParamGetFeature(item)));
    EXPECT_EQ(1, *NcsoapPortalFeatureParamGetEnable(item));
    NcsoapGetPortalFeaturesResponseParamDelete(features);

    // Written outside the list: an empty feature, and the writer succeeds.
    NcsoapPortalFeatureParam feature;
    // The names have the values 0 to 15, so 16 is the first number without one.
    NcsoapPortalFeatureParamConstruct(&feature, static_cast<NcsoapPortalFeatureNameEnum>(16), 1,
                                      a());
    EXPECT_EQ("<PortalFeature><feature></feature><enable>true</enable></PortalFeature>",
              Write(NcsoapPortalFeatureParamEncode, &feature, "PortalFeature"));
    // The setters change the record in place. It is used again below as the item for the list
    // constructor.
    NcsoapPortalFeatureParamSetFeature(&feature, NCSOAPPORTALFEATURENAMEENUM_Guest);
    NcsoapPortalFeatureParamSetEnable(&feature, 0);
    EXPECT_EQ("<feature>Guest</feature><enable>false</enable>",
              Write(NcsoapPortalFeatureParamEncode, &feature, ""));

    // The required list: no presence bit, empty after ConstructDefault; Construct needs items.
    NcsoapGetPortalFeaturesResponseParam byDefault;
    NcsoapGetPortalFeaturesResponseParamConstructDefault(&byDefault, a());
    EXPECT_EQ(nullptr, NcsoapGetPortalFeaturesResponseParamGetUnparsed(&byDefault));
    // The list is required and so exists in a default record, empty but not null. An optional list
    // would read as null at this point.
    ASSERT_NE(nullptr, NcsoapGetPortalFeaturesResponseParamGetPortalFeature(&byDefault));
    EXPECT_EQ(0u, RuxVectorSize(NcsoapGetPortalFeaturesResponseParamGetPortalFeature(&byDefault)));
    NcsoapGetPortalFeaturesResponseParamDestruct(&byDefault);
    const size_t before = allocator_.sizes().size();
    NcsoapGetPortalFeaturesResponseParam none;
    // A count of 0 is refused although the item pointer is good, since the schema wants at least
    // one feature. The record is not constructed and must not be destructed.
    EXPECT_EQ(nullptr, NcsoapGetPortalFeaturesResponseParamConstruct(&none, &feature, 0, a()));
    // The refusal comes before any allocation, so nothing has to be cleaned up.
    EXPECT_EQ(before, allocator_.sizes().size());
    NcsoapGetPortalFeaturesResponseParam one;
    // Pointer and count describe an array of items. They are copied, and the local feature can be
    // destructed separately.
    ASSERT_NE(nullptr, NcsoapGetPortalFeaturesResponseParamConstruct(&one, &feature, 1, a()));
    EXPECT_EQ(
        "<F><PortalFeature><feature>Guest</feature><enable>false</enable></PortalFeature></F>",
        Write(NcsoapGetPortalFeaturesResponseParamEncode, &one, "F"));
    NcsoapGetPortalFeaturesResponseParamDestruct(&one);
    NcsoapPortalFeatureParamDestruct(&feature);

    // An attempt without children: three nulls, only its tags.
    auto* attempt = Parse<NcsoapLoginAttemptParam>(F("login-attempt-empty"));
    ASSERT_NE(nullptr, attempt);
    EXPECT_EQ(nullptr, NcsoapLoginAttemptParamGetResult(attempt));
    EXPECT_EQ(nullptr, NcsoapLoginAttemptParamGetSourceIPAddress(attempt));
    EXPECT_EQ(nullptr, NcsoapLoginAttemptParamGetAttemptTime(attempt));
    EXPECT_EQ("<LoginAttempt></LoginAttempt>",
              Write(NcsoapLoginAttemptParamEncode, attempt, "LoginAttempt"));
    NcsoapLoginAttemptParam built;
    NcsoapLoginAttemptParamConstruct(&built, a());
    // An attempt has no required member, which makes the constructed and the parsed empty record
    // equal.
    EXPECT_TRUE(NcsoapLoginAttemptParamEqual(&built, attempt));
    NcsoapLoginAttemptParamSetAttemptTimeCStr(&built, "t");
    NcsoapLoginAttemptParamSetResultCStr(&built, "r");
    // attemptTime was set before result, but the writer follows the schema's order and not that of
    // the calls.
    EXPECT_EQ("<result>r</result><attemptTime>t</attemptTime>",
              Write(NcsoapLoginAttemptParamEncode, &built, ""));
    NcsoapLoginAttemptParamDestruct(&built);
    NcsoapLoginAttemptParamDelete(attempt);

    auto* token = NcsoapGenerateAuthTokenResponseParamCreateFromXml(
        Doc("GenerateAuthTokenResponse", "<authToken>t0k&amp;en</authToken>").c_str(), a());
    ASSERT_NE(nullptr, token);
    // The entity in the token is resolved. The plain text is what has to be sent back.
    EXPECT_STREQ("t0k&en", NcsoapGenerateAuthTokenResponseParamGetAuthToken(token));
    NcsoapGenerateAuthTokenResponseParamDelete(token);
    ExpectAllWellFormed();
}

// ---- Banners, moderator link, recording and access options ----

template <typename T>
constexpr bool kHasPresenceWord = requires(T r)
{
    // Valid only if T has a field of this name. Inside a requires-expression a missing member
    // makes the answer false instead of stopping the build, so the test can state that a type has
    // no presence word.
    r.presence_;
};

TEST_F(NcsoapResponsesTest, BannersRecordingAndAccessOptions)
{
    // The banner nests three levels: the answer, the optional welcome block and its list of
    // attempts. The pointers taken below all belong to this one record.
    auto* banner = Parse<NcsoapGetLoginAndWelcomeBannerResponseParam>(F("banner-full"));
    ASSERT_NE(nullptr, banner);
    const NcsoapWelcomeBannerContentParam* welcome =
        NcsoapGetLoginAndWelcomeBannerResponseParamGetWelcomeBannerContent(banner);
    ASSERT_NE(nullptr, welcome);
    EXPECT_STREQ("w", NcsoapWelcomeBannerContentParamGetWelcomeBannerText(welcome));
    EXPECT_STREQ("d", NcsoapWelcomeBannerContentParamGetWelcomeBannerPasswordExpiryDate(welcome));
    const RuxVector_NcsoapLoginAttemptParam* attempts =
        NcsoapWelcomeBannerContentParamGetLoginAttempt(welcome);
    ASSERT_EQ(2u, RuxVectorSize(attempts));
    EXPECT_STREQ("192.0.2.1",
                 NcsoapLoginAttemptParamGetSourceIPAddress(RuxVectorAtConst(attempts, 0)));
    // The second attempt has only a time. Its other members are null and not copied from the
    // attempt before.
    EXPECT_EQ(nullptr, NcsoapLoginAttemptParamGetResult(RuxVectorAtConst(attempts, 1)));
    EXPECT_STREQ("t2", NcsoapLoginAttemptParamGetAttemptTime(RuxVectorAtConst(attempts, 1)));
    EXPECT_EQ(F("banner-full").content,
              Write(NcsoapGetLoginAndWelcomeBannerResponseParamEncode, banner, ""));
    RuxStringClear(&out_);
    NcsoapLoginAttemptParamEncodeVector(attempts, "LoginAttempt", nullptr, nullptr, false, &out_);
    EXPECT_EQ(
        "<LoginAttempt><result>ok</result><sourceIPAddress>192.0.2.1</sourceIPAddress>"
        "<attemptTime>t1</attemptTime></LoginAttempt><LoginAttempt><attemptTime>t2"
        "</attemptTime></LoginAttempt>",
        Str(&out_));
    // Built from its parts, the welcome block equals the parsed one.
    NcsoapWelcomeBannerContentParam built;
    // The attempts lie one after the other in the vector, so the address of the first with the
    // count 2 describes them all. They belong to the banner, which may be deleted only after this
    // call.
    ASSERT_NE(nullptr, NcsoapWelcomeBannerContentParamConstructCStr(
                           &built, "w", RuxVectorAtConst(attempts, 0), 2, "d", a()));
    EXPECT_TRUE(NcsoapWelcomeBannerContentParamEqual(&built, welcome));
    NcsoapWelcomeBannerContentParamDestruct(&built);
    NcsoapGetLoginAndWelcomeBannerResponseParamDelete(banner);
    banner = Parse<NcsoapGetLoginAndWelcomeBannerResponseParam>(F("banner-no-welcome"));
    ASSERT_NE(nullptr, banner);
    EXPECT_STREQ("l", NcsoapGetLoginAndWelcomeBannerResponseParamGetLoginBannerText(banner));
    // The welcome block is optional and reads as null when it was not sent. The getters for its
    // members accept that null.
    EXPECT_EQ(nullptr, NcsoapGetLoginAndWelcomeBannerResponseParamGetWelcomeBannerContent(banner));
    NcsoapGetLoginAndWelcomeBannerResponseParamDelete(banner);

    // Required lists: read whole, no presence bit, and Construct wants items.
    static_assert(!kHasPresenceWord<NcsoapWelcomeBannerContentParam>);
    static_assert(!kHasPresenceWord<NcsoapRoomAccessOptionsResponseParam>);
    static_assert(!kHasPresenceWord<NcsoapRoomAccessOptionsParam>);
    // The contrast to the types above: here the list, the kept content or both are optional and
    // need a presence word.
    static_assert(kHasPresenceWord<NcsoapGetRecordingProfilesResponseParam>);
    NcsoapWelcomeBannerContentParam emptyWelcome;
    NcsoapWelcomeBannerContentParamConstructDefault(&emptyWelcome, a());
    ASSERT_NE(nullptr, NcsoapWelcomeBannerContentParamGetLoginAttempt(&emptyWelcome));
    // Empty but present, since the list is required. The parser would otherwise have nowhere to
    // add the first attempt.
    EXPECT_EQ(0u, RuxVectorSize(NcsoapWelcomeBannerContentParamGetLoginAttempt(&emptyWelcome)));
    NcsoapWelcomeBannerContentParamDestruct(&emptyWelcome);
    NcsoapRoomAccessOptionsResponseParam emptyOptions;
    NcsoapRoomAccessOptionsResponseParamConstructDefault(&emptyOptions, a());
    ASSERT_NE(nullptr, NcsoapRoomAccessOptionsResponseParamGetRoomAccessOption(&emptyOptions));
    EXPECT_EQ(
        0u, RuxVectorSize(NcsoapRoomAccessOptionsResponseParamGetRoomAccessOption(&emptyOptions)));
    NcsoapRoomAccessOptionsResponseParamDestruct(&emptyOptions);
    NcsoapLoginAttemptParam attempt;
    NcsoapLoginAttemptParamConstructDefault(&attempt, a());
    NcsoapRoomAccessOptionsParam option;
    // Used for three purposes: as the pointer for the refused constructor, as the item of the
    // accepted one, and to show that the item was copied.
    NcsoapRoomAccessOptionsParamConstructCStr(&option, NCSOAPACCESSOPTIONNAME_PIN, "1", a());
    const size_t before = allocator_.sizes().size();
    NcsoapWelcomeBannerContentParam noWelcome;
    NcsoapRoomAccessOptionsResponseParam noOptions;
    EXPECT_EQ(nullptr,
              NcsoapWelcomeBannerContentParamConstructCStr(&noWelcome, "w", &attempt, 0, "d", a()));
    // Same rule as for the features: a required list cannot be constructed without an item.
    EXPECT_EQ(nullptr, NcsoapRoomAccessOptionsResponseParamConstruct(&noOptions, &option, 0, a()));
    // Both refusals together made no allocation. The two records stay unconstructed and are not
    // destructed.
    EXPECT_EQ(before, allocator_.sizes().size());
    NcsoapLoginAttemptParamDestruct(&attempt);

    // Access options in reply order; a number outside the list writes an empty option.
    auto* options = Parse<NcsoapRoomAccessOptionsResponseParam>(F("access-options"));
    ASSERT_NE(nullptr, options);
    const RuxVector_NcsoapRoomAccessOptionsParam* items =
        NcsoapRoomAccessOptionsResponseParamGetRoomAccessOption(options);
    ASSERT_EQ(2u, RuxVectorSize(items));
    // PIN was sent first, though its number is higher than that of dial-in-Number. The list
    // follows the reply and is not sorted.
    EXPECT_EQ(NCSOAPACCESSOPTIONNAME_PIN,
              *NcsoapRoomAccessOptionsParamGetAccessOption(RuxVectorAtConst(items, 0)));
    EXPECT_STREQ("1234", NcsoapRoomAccessOptionsParamGetValue(RuxVectorAtConst(items, 0)));
    // This option carried a namespace declaration on its start tag. It was accepted and left no
    // trace, whereas an ordinary attribute on the same element is refused below.
    EXPECT_EQ(NCSOAPACCESSOPTIONNAME_dial_in_Number,
              *NcsoapRoomAccessOptionsParamGetAccessOption(RuxVectorAtConst(items, 1)));
    RuxStringClear(&out_);
    NcsoapRoomAccessOptionsParamEncodeVector(items, "RoomAccessOption", nullptr, nullptr, false,
                                             &out_);
    EXPECT_EQ(
        "<RoomAccessOption><accessOption>PIN</accessOption><value>1234</value>"
        "</RoomAccessOption><RoomAccessOption><accessOption>dial-in-Number</accessOption>"
        "<value>+1 555 0100</value></RoomAccessOption>",
        Str(&out_));
    NcsoapRoomAccessOptionsResponseParam one;
    ASSERT_NE(nullptr, NcsoapRoomAccessOptionsResponseParamConstruct(&one, &option, 1, a()));
    NcsoapRoomAccessOptionsParamDestruct(&option);
    // Changes the item inside the constructed answer. The four names have the values 0 to 3, so 7
    // has no name.
    NcsoapRoomAccessOptionsParamSetAccessOption(
        RuxVectorAt(NcsoapRoomAccessOptionsResponseParamGetRoomAccessOption(&one), 0),
        static_cast<NcsoapAccessOptionName>(7));
    // The option is written with an empty accessOption and its value. An unknown number does not
    // remove the item.
    EXPECT_EQ(
        "<R><RoomAccessOption><accessOption></accessOption><value>1</value>"
        "</RoomAccessOption></R>",
        Write(NcsoapRoomAccessOptionsResponseParamEncode, &one, "R"));
    NcsoapRoomAccessOptionsResponseParamDestruct(&one);
    NcsoapRoomAccessOptionsResponseParamDelete(options);

    // Recording profiles: prefixes kept, an absent description null, unknown content after.
    auto* profiles = Parse<NcsoapGetRecordingProfilesResponseParam>(F("recording-profiles"));
    ASSERT_NE(nullptr, profiles);
    const RuxVector_NcsoaprecorderParam* recorders =
        NcsoapGetRecordingProfilesResponseParamGetRecorder(profiles);
    ASSERT_EQ(2u, RuxVectorSize(recorders));
    EXPECT_STREQ("01", NcsoaprecorderParamGetRecorderPrefix(RuxVectorAtConst(recorders, 0)));
    EXPECT_STREQ("HD", NcsoaprecorderParamGetDescription(RuxVectorAtConst(recorders, 0)));
    EXPECT_STREQ("02", NcsoaprecorderParamGetRecorderPrefix(RuxVectorAtConst(recorders, 1)));
    // A recorder without a description is told from one with an empty description by the null.
    EXPECT_EQ(nullptr, NcsoaprecorderParamGetDescription(RuxVectorAtConst(recorders, 1)));
    EXPECT_EQ(F("recording-profiles").content,
              Write(NcsoapGetRecordingProfilesResponseParamEncode, profiles, ""));
    RuxStringClear(&out_);
    NcsoaprecorderParamEncodeVector(recorders, "recorder", nullptr, nullptr, false, &out_);
    EXPECT_EQ(
        "<recorder><recorderPrefix>01</recorderPrefix><description>HD</description>"
        "</recorder><recorder><recorderPrefix>02</recorderPrefix></recorder>",
        Str(&out_));
    NcsoapGetRecordingProfilesResponseParamDelete(profiles);
    profiles = Parse<NcsoapGetRecordingProfilesResponseParam>(F("recording-profiles-none"));
    ASSERT_NE(nullptr, profiles);
    // The list is absent because no recorder element came. Its total of 0 is a separate element
    // and would not create the list.
    EXPECT_EQ(nullptr, NcsoapGetRecordingProfilesResponseParamGetRecorder(profiles));
    EXPECT_EQ("<total>0</total>",
              Write(NcsoapGetRecordingProfilesResponseParamEncode, profiles, ""));
    NcsoapGetRecordingProfilesResponseParamDelete(profiles);
    profiles = Parse<NcsoapGetRecordingProfilesResponseParam>(F("recording-unknown-after"));
    ASSERT_NE(nullptr, profiles);
    // The unknown element without a namespace is invalid for the schema but kept by the binding,
    // attribute included.
    EXPECT_EQ(F("recording-unknown-after").content,
              Write(NcsoapGetRecordingProfilesResponseParamEncode, profiles, ""));
    NcsoapGetRecordingProfilesResponseParamDelete(profiles);

    // The moderator link with neither element.
    auto* moderator = Parse<NcsoapGetModeratorURLWithTokenResponseParam>(F("moderator-empty"));
    ASSERT_NE(nullptr, moderator);
    EXPECT_EQ(nullptr, NcsoapGetModeratorURLWithTokenResponseParamGetModeratorURL(moderator));
    // Null for "not said". A caller that treats it as false makes a choice that the answer did not
    // contain.
    EXPECT_EQ(nullptr, NcsoapGetModeratorURLWithTokenResponseParamGetHasModeratorPIN(moderator));
    EXPECT_EQ("<M></M>", Write(NcsoapGetModeratorURLWithTokenResponseParamEncode, moderator, "M"));
    NcsoapGetModeratorURLWithTokenResponseParam link;
    NcsoapGetModeratorURLWithTokenResponseParamConstruct(&link, a());
    // Neither member is required, so an empty document and a plain Construct give equal records.
    EXPECT_TRUE(NcsoapGetModeratorURLWithTokenResponseParamEqual(&link, moderator));
    NcsoapGetModeratorURLWithTokenResponseParamSetHasModeratorPIN(&link, 1);
    // Set after the flag but written before it, as the schema orders them. The ampersand in the
    // link is escaped on the way out.
    NcsoapGetModeratorURLWithTokenResponseParamSetModeratorURLCStr(&link, "https://m/?t=1&a=2");
    EXPECT_EQ(
        "<moderatorURL>https://m/?t=1&amp;a=2</moderatorURL><hasModeratorPIN>true"
        "</hasModeratorPIN>",
        Write(NcsoapGetModeratorURLWithTokenResponseParamEncode, &link, ""));
    NcsoapGetModeratorURLWithTokenResponseParamDestruct(&link);
    NcsoapGetModeratorURLWithTokenResponseParamDelete(moderator);

    // No unknown child in the types without kept content, even where the enclosing answer keeps
    // some; no attribute but a namespace declaration on an option.
    const struct
    {
        // Fixture id, from which the root and the document follow.
        const char* fixture;
        // Complete message. It names the element without its prefix: the documents have x:k and
        // the text says k.
        const char* error;
    } refused[] = {
        {"banner-unknown-in-welcome", "Could not find element k in schema"},
        {"access-option-unknown-element", "Could not find element k in schema"},
        {"access-options-unknown-element", "Could not find element k in schema"},
        {"access-option-attribute", "Attribute \"k\" NOT FOUND."},
        {"feature-extra", "Could not find element k in schema"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.fixture);
        ErrorLog log;
        std::string error;
        // In the first case the answer around the welcome block does keep unknown content. It does
        // not help, because the element stands inside the block, whose type has no place for it.
        EXPECT_EQ(nullptr,
                  ParseWith(RootOf(F(c.fixture).root).schema(), Doc(F(c.fixture)), a(), &error));
        EXPECT_EQ(c.error, error);
    }
    ExpectAllWellFormed();
}

// ---- Moderation, account and log-in type ----

TEST_F(NcsoapResponsesTest, LogInTypeAndAccountPage)
{
    // The type has an enumeration, a text, kept content and the attribute holder. The enumeration
    // is read into a number and returned by pointer.
    auto* type = Parse<NcsoapLogInTypeResponseParam>(F("logintype"));
    ASSERT_NE(nullptr, type);
    EXPECT_EQ(NCSOAPLOGINTYPE_SAML_BROWSER, *NcsoapLogInTypeResponseParamGetLogInType(type));
    EXPECT_STREQ("https://idp/sso", NcsoapLogInTypeResponseParamGetUrl(type));
    EXPECT_EQ(nullptr, NcsoapLogInTypeResponseParamGetUnparsedAttr(type));
    NcsoapLogInTypeResponseParamDelete(type);

    // The attribute lands in the holder (namespace declarations aside) and is written back only
    // under a name; on url it refuses the answer.
    type = Parse<NcsoapLogInTypeResponseParam>(F("logintype-attribute"));
    ASSERT_NE(nullptr, type);
    // The value of xsi:type is stored like that of any undeclared attribute. It has no influence
    // on the type the answer is read into.
    EXPECT_STREQ("LogInTypeResponse", NcsoapLogInTypeResponseParamGetUnparsedAttr(type));
    // The holder's attribute replaces the original one, so the name xsi:type and its namespace
    // declaration do not return.
    EXPECT_EQ(
        "<LogInTypeResponse unparsedAttr=\"LogInTypeResponse\"><LogInType>CAC</LogInType>"
        "<url>u</url></LogInTypeResponse>",
        Write(NcsoapLogInTypeResponseParamEncode, type, "LogInTypeResponse"));
    EXPECT_EQ("<LogInType>CAC</LogInType><url>u</url>",
              Write(NcsoapLogInTypeResponseParamEncode, type, ""));
    NcsoapLogInTypeResponseParamDelete(type);
    {
        ErrorLog log;
        std::string error;
        EXPECT_EQ(nullptr,
                  Parse<NcsoapLogInTypeResponseParam>(F("logintype-url-attribute"), &error));
        // The holder belongs to the answer's own start tag. An attribute on a child element of
        // simple text is still an error.
        EXPECT_EQ("Attribute \"k\" NOT FOUND.", error);
    }
    NcsoapLogInTypeResponseParam built;
    // The log-in types have the values 0 to 3. The constructor takes a 9 without complaint, and
    // the writer puts out an empty element for it.
    NcsoapLogInTypeResponseParamConstructCStr(&built, static_cast<NcsoapLogInType>(9), "u", a());
    EXPECT_EQ(nullptr, NcsoapLogInTypeResponseParamGetUnparsedAttr(&built));
    EXPECT_EQ("<LogInTypeResponse><LogInType></LogInType><url>u</url></LogInTypeResponse>",
              Write(NcsoapLogInTypeResponseParamEncode, &built, "LogInTypeResponse"));
    NcsoapLogInTypeResponseParamDestruct(&built);

    auto* page =
        Parse<NcsoapGetChangePasswordHtmlUrlWithTokenResponseParam>(F("change-password-empty"));
    // An empty answer is valid, as the single link element is optional.
    ASSERT_NE(nullptr, page);
    EXPECT_EQ(nullptr,
              NcsoapGetChangePasswordHtmlUrlWithTokenResponseParamGetChangePasswordHtmlUrlWithToken(
                  page));
    EXPECT_EQ("<P></P>",
              Write(NcsoapGetChangePasswordHtmlUrlWithTokenResponseParamEncode, page, "P"));
    NcsoapGetChangePasswordHtmlUrlWithTokenResponseParam constructed, byDefault;
    NcsoapGetChangePasswordHtmlUrlWithTokenResponseParamConstruct(&constructed, a());
    NcsoapGetChangePasswordHtmlUrlWithTokenResponseParamConstructDefault(&byDefault, a());
    // For a type without required members the two constructors must do the same. Both are compared
    // with the parsed record as well.
    EXPECT_TRUE(
        NcsoapGetChangePasswordHtmlUrlWithTokenResponseParamEqual(&constructed, &byDefault));
    EXPECT_TRUE(NcsoapGetChangePasswordHtmlUrlWithTokenResponseParamEqual(&constructed, page));
    // The words are compared directly, so that a set bit without a value would be found.
    EXPECT_EQ(constructed.presence_, byDefault.presence_);
    NcsoapGetChangePasswordHtmlUrlWithTokenResponseParamDestruct(&constructed);
    NcsoapGetChangePasswordHtmlUrlWithTokenResponseParamDestruct(&byDefault);
    NcsoapGetChangePasswordHtmlUrlWithTokenResponseParamDelete(page);
    ExpectAllWellFormed();
}

// Every operation the types of the other answers have, by name and parameters, beside the ones
// the tests above call.
#define NCSOAP_RECORD_OPS(T)                                                                  \
    static_assert(std::is_same_v<decltype(&T##ConstructDefault), T* (*)(T*, RuxAllocator*)>); \
    static_assert(std::is_same_v<decltype(&T##ConstructCopy), T* (*)(T*, const T*)>);         \
    static_assert(std::is_same_v<decltype(&T##Assign), T* (*)(T*, const T*)>);                \
    static_assert(std::is_same_v<decltype(&T##Destruct), void (*)(T*)>);                      \
    static_assert(                                                                            \
        std::is_same_v<decltype(&T##Encode), bool (*)(const T*, const char*, const char*,     \
                                                      const char*, bool, RuxString*)>)
// Taking the size of a function's address compiles only if the function is declared, and without
// overloads. The operand is not evaluated, so the line asks for the declaration and does not call
// or link anything.
#define NCSOAP_HAS(F) static_assert(sizeof(&F) != 0)
// The types of one required text are not repeated here. TextOps checks the signatures of their
// functions when it is instantiated.
NCSOAP_RECORD_OPS(NcsoapSearchResponseParam);
NCSOAP_RECORD_OPS(NcsoapSearchMyContactsResponseParam);
NCSOAP_RECORD_OPS(NcsoapSearchByEntityIDResponseParam);
NCSOAP_RECORD_OPS(NcsoapGetEntityByEntityIDResponseParam);
NCSOAP_RECORD_OPS(NcsoapGetParticipantsResponseParam);
NCSOAP_RECORD_OPS(NcsoapMyAccountResponseParam);
NCSOAP_RECORD_OPS(NcsoapCreateRoomResponseParam);
NCSOAP_RECORD_OPS(NcsoapDirectCallResponseParam);
NCSOAP_RECORD_OPS(NcsoapGetEntityByRoomKeyResponseParam);
NCSOAP_RECORD_OPS(NcsoapGetWebcastURLResponseParam);
NCSOAP_RECORD_OPS(NcsoapCreateScheduledRoomResponseParam);
NCSOAP_RECORD_OPS(NcsoapGetInviteContentResponseParam);
NCSOAP_RECORD_OPS(NcsoapGetConferenceIDResponseParam);
NCSOAP_RECORD_OPS(NcsoapPortalFeatureParam);
NCSOAP_RECORD_OPS(NcsoapGetPortalFeaturesResponseParam);
NCSOAP_RECORD_OPS(NcsoapLoginAttemptParam);
NCSOAP_RECORD_OPS(NcsoapWelcomeBannerContentParam);
NCSOAP_RECORD_OPS(NcsoapGetLoginAndWelcomeBannerResponseParam);
NCSOAP_RECORD_OPS(NcsoapGetModeratorURLWithTokenResponseParam);
NCSOAP_RECORD_OPS(NcsoapRoomAccessOptionsParam);
NCSOAP_RECORD_OPS(NcsoapRoomAccessOptionsResponseParam);
NCSOAP_RECORD_OPS(NcsoaprecorderParam);
NCSOAP_RECORD_OPS(NcsoapGetRecordingProfilesResponseParam);
NCSOAP_RECORD_OPS(NcsoapGetChangePasswordHtmlUrlWithTokenResponseParam);
NCSOAP_RECORD_OPS(NcsoapLogInTypeResponseParam);
// For answers with a total and a list of entities. Construct takes the total alone, because a page
// may have no entities.
#define NCSOAP_COUNTED_OPS(T) \
    NCSOAP_HAS(T##GetTotal);  \
    NCSOAP_HAS(T##SetTotal);  \
    NCSOAP_HAS(T##GetEntity); \
    NCSOAP_HAS(T##SetEntity); \
    static_assert(std::is_same_v<decltype(&T##Construct), T* (*)(T*, RuxInt, RuxAllocator*)>)
// For answers that keep both unknown elements and an undeclared attribute. The elements have one
// getter, the attribute one for characters and one for the string.
#define NCSOAP_KEEPING_OPS(T)             \
    NCSOAP_HAS(T##GetUnparsed);           \
    NCSOAP_HAS(T##SetUnparsed);           \
    NCSOAP_HAS(T##GetUnparsedAttrString); \
    NCSOAP_HAS(T##GetUnparsedAttr);       \
    NCSOAP_HAS(T##SetUnparsedAttr);       \
    NCSOAP_HAS(T##SetUnparsedAttrCStr)
NCSOAP_COUNTED_OPS(NcsoapSearchResponseParam);
NCSOAP_COUNTED_OPS(NcsoapSearchMyContactsResponseParam);
NCSOAP_COUNTED_OPS(NcsoapSearchByEntityIDResponseParam);
NCSOAP_COUNTED_OPS(NcsoapGetEntityByEntityIDResponseParam);
NCSOAP_COUNTED_OPS(NcsoapGetParticipantsResponseParam);
// The directory search is missing here on purpose: it is a counted answer, but it refuses what it
// does not know.
NCSOAP_KEEPING_OPS(NcsoapSearchMyContactsResponseParam);
NCSOAP_KEEPING_OPS(NcsoapSearchByEntityIDResponseParam);
NCSOAP_KEEPING_OPS(NcsoapGetEntityByEntityIDResponseParam);
NCSOAP_KEEPING_OPS(NcsoapGetParticipantsResponseParam);
// Account and created room have a single entity and no total. They appear in this list and not in
// the counted one.
NCSOAP_KEEPING_OPS(NcsoapMyAccountResponseParam);
NCSOAP_KEEPING_OPS(NcsoapCreateRoomResponseParam);
NCSOAP_KEEPING_OPS(NcsoapLogInTypeResponseParam);
NCSOAP_HAS(NcsoapGetParticipantsResponseParamGetRecorderID);
NCSOAP_HAS(NcsoapGetParticipantsResponseParamSetRecorderID);
// The required entity is passed by pointer to const, which the getter of another answer can supply
// directly.
static_assert(
    std::is_same_v<decltype(&NcsoapMyAccountResponseParamConstruct),
                   NcsoapMyAccountResponseParam* (*)(NcsoapMyAccountResponseParam*,
                                                     const NcsoapEntityParam*, RuxAllocator*)>);
NCSOAP_HAS(NcsoapMyAccountResponseParamGetEntity);
NCSOAP_HAS(NcsoapMyAccountResponseParamSetEntity);
NCSOAP_HAS(NcsoapCreateRoomResponseParamConstruct);
NCSOAP_HAS(NcsoapCreateRoomResponseParamGetEntity);
NCSOAP_HAS(NcsoapCreateRoomResponseParamSetEntity);
NCSOAP_HAS(NcsoapDirectCallResponseParamGetOKString);
NCSOAP_HAS(NcsoapDirectCallResponseParamSetOK);
NCSOAP_HAS(NcsoapDirectCallResponseParamSetOKCStr);
NCSOAP_HAS(NcsoapDirectCallResponseParamConstruct);
NCSOAP_HAS(NcsoapGetEntityByRoomKeyResponseParamSetEntity);
NCSOAP_HAS(NcsoapGetWebcastURLResponseParamGetWebCastURLString);
NCSOAP_HAS(NcsoapGetWebcastURLResponseParamSetWebCastURL);
NCSOAP_HAS(NcsoapGetWebcastURLResponseParamSetWebCastURLCStr);
NCSOAP_HAS(NcsoapGetWebcastURLResponseParamSetHasWebCastPIN);
NCSOAP_HAS(NcsoapGetWebcastURLResponseParamGetUnparsed);
NCSOAP_HAS(NcsoapGetWebcastURLResponseParamSetUnparsed);
// Four texts of the same type. This fixes their number. Their order is fixed by the comparison
// with a parsed record in RoomAndConferenceInformation.
static_assert(std::is_same_v<
              decltype(&NcsoapCreateScheduledRoomResponseParamConstruct),
              NcsoapCreateScheduledRoomResponseParam* (*)(NcsoapCreateScheduledRoomResponseParam*,
                                                          const RuxString*, const RuxString*,
                                                          const RuxString*, const RuxString*,
                                                          RuxAllocator*)>);
NCSOAP_HAS(NcsoapCreateScheduledRoomResponseParamGetExtensionString);
NCSOAP_HAS(NcsoapCreateScheduledRoomResponseParamSetExtension);
NCSOAP_HAS(NcsoapCreateScheduledRoomResponseParamSetExtensionCStr);
NCSOAP_HAS(NcsoapCreateScheduledRoomResponseParamGetPinString);
NCSOAP_HAS(NcsoapCreateScheduledRoomResponseParamSetPin);
NCSOAP_HAS(NcsoapCreateScheduledRoomResponseParamSetPinCStr);
NCSOAP_HAS(NcsoapCreateScheduledRoomResponseParamGetInviteContentString);
NCSOAP_HAS(NcsoapCreateScheduledRoomResponseParamSetInviteContent);
NCSOAP_HAS(NcsoapCreateScheduledRoomResponseParamSetInviteContentCStr);
NCSOAP_HAS(NcsoapCreateScheduledRoomResponseParamGetRoomURLString);
NCSOAP_HAS(NcsoapCreateScheduledRoomResponseParamSetRoomURL);
NCSOAP_HAS(NcsoapCreateScheduledRoomResponseParamSetRoomURLCStr);
NCSOAP_HAS(NcsoapCreateScheduledRoomResponseParamSetInviteSubject);
NCSOAP_HAS(NcsoapCreateScheduledRoomResponseParamGetUnparsed);
NCSOAP_HAS(NcsoapGetInviteContentResponseParamGetContentString);
NCSOAP_HAS(NcsoapGetInviteContentResponseParamGetSubjectString);
NCSOAP_HAS(NcsoapGetInviteContentResponseParamSetContent);
NCSOAP_HAS(NcsoapGetInviteContentResponseParamSetContentCStr);
NCSOAP_HAS(NcsoapGetInviteContentResponseParamSetSubject);
NCSOAP_HAS(NcsoapGetInviteContentResponseParamGetUnparsed);
NCSOAP_HAS(NcsoapGetInviteContentResponseParamSetUnparsed);
NCSOAP_HAS(NcsoapGetInviteContentResponseParamConstruct);
NCSOAP_HAS(NcsoapGetConferenceIDResponseParamGetConferenceIDString);
NCSOAP_HAS(NcsoapGetConferenceIDResponseParamGetConferenceID);
NCSOAP_HAS(NcsoapGetConferenceIDResponseParamGetUnparsed);
NCSOAP_HAS(NcsoapGetConferenceIDResponseParamSetConferenceID);
NCSOAP_HAS(NcsoapGetConferenceIDResponseParamSetConferenceIDCStr);
NCSOAP_HAS(NcsoapGetConferenceIDResponseParamSetUnparsed);
NCSOAP_HAS(NcsoapGetConferenceIDResponseParamConstruct);
NCSOAP_HAS(NcsoapGetPortalFeaturesResponseParamSetPortalFeature);
NCSOAP_HAS(NcsoapGetPortalFeaturesResponseParamSetUnparsed);
NCSOAP_HAS(NcsoapLoginAttemptParamGetResultString);
NCSOAP_HAS(NcsoapLoginAttemptParamGetSourceIPAddressString);
NCSOAP_HAS(NcsoapLoginAttemptParamGetAttemptTimeString);
NCSOAP_HAS(NcsoapLoginAttemptParamSetResult);
NCSOAP_HAS(NcsoapLoginAttemptParamSetSourceIPAddress);
NCSOAP_HAS(NcsoapLoginAttemptParamSetSourceIPAddressCStr);
NCSOAP_HAS(NcsoapLoginAttemptParamSetAttemptTime);
// The list is passed as a pointer with a count and stands between the two texts, at the place the
// attempts have in the document.
static_assert(std::is_same_v<
              decltype(&NcsoapWelcomeBannerContentParamConstruct),
              NcsoapWelcomeBannerContentParam* (*)(NcsoapWelcomeBannerContentParam*,
                                                   const RuxString*, const NcsoapLoginAttemptParam*,
                                                   size_t, const RuxString*, RuxAllocator*)>);
NCSOAP_HAS(NcsoapWelcomeBannerContentParamGetWelcomeBannerTextString);
NCSOAP_HAS(NcsoapWelcomeBannerContentParamSetWelcomeBannerText);
NCSOAP_HAS(NcsoapWelcomeBannerContentParamSetWelcomeBannerTextCStr);
NCSOAP_HAS(NcsoapWelcomeBannerContentParamSetLoginAttempt);
NCSOAP_HAS(NcsoapWelcomeBannerContentParamGetWelcomeBannerPasswordExpiryDateString);
NCSOAP_HAS(NcsoapWelcomeBannerContentParamSetWelcomeBannerPasswordExpiryDate);
NCSOAP_HAS(NcsoapWelcomeBannerContentParamSetWelcomeBannerPasswordExpiryDateCStr);
NCSOAP_HAS(NcsoapGetLoginAndWelcomeBannerResponseParamConstruct);
NCSOAP_HAS(NcsoapGetLoginAndWelcomeBannerResponseParamConstructCStr);
NCSOAP_HAS(NcsoapGetLoginAndWelcomeBannerResponseParamGetLoginBannerTextString);
NCSOAP_HAS(NcsoapGetLoginAndWelcomeBannerResponseParamSetLoginBannerText);
NCSOAP_HAS(NcsoapGetLoginAndWelcomeBannerResponseParamSetLoginBannerTextCStr);
NCSOAP_HAS(NcsoapGetLoginAndWelcomeBannerResponseParamSetWelcomeBannerContent);
NCSOAP_HAS(NcsoapGetLoginAndWelcomeBannerResponseParamGetUnparsed);
NCSOAP_HAS(NcsoapGetLoginAndWelcomeBannerResponseParamSetUnparsed);
NCSOAP_HAS(NcsoapGetModeratorURLWithTokenResponseParamGetModeratorURLString);
NCSOAP_HAS(NcsoapGetModeratorURLWithTokenResponseParamSetModeratorURL);
NCSOAP_HAS(NcsoapGetModeratorURLWithTokenResponseParamGetUnparsed);
NCSOAP_HAS(NcsoapGetModeratorURLWithTokenResponseParamSetUnparsed);
NCSOAP_HAS(NcsoapRoomAccessOptionsParamConstruct);
NCSOAP_HAS(NcsoapRoomAccessOptionsParamGetValueString);
NCSOAP_HAS(NcsoapRoomAccessOptionsParamSetValue);
NCSOAP_HAS(NcsoapRoomAccessOptionsParamSetValueCStr);
NCSOAP_HAS(NcsoapRoomAccessOptionsResponseParamSetRoomAccessOption);
NCSOAP_HAS(NcsoaprecorderParamConstruct);
NCSOAP_HAS(NcsoaprecorderParamConstructCStr);
NCSOAP_HAS(NcsoaprecorderParamGetRecorderPrefixString);
NCSOAP_HAS(NcsoaprecorderParamSetRecorderPrefix);
NCSOAP_HAS(NcsoaprecorderParamSetRecorderPrefixCStr);
NCSOAP_HAS(NcsoaprecorderParamGetDescriptionString);
NCSOAP_HAS(NcsoaprecorderParamSetDescription);
NCSOAP_HAS(NcsoaprecorderParamSetDescriptionCStr);
NCSOAP_HAS(NcsoaprecorderParamGetUnparsed);
NCSOAP_HAS(NcsoaprecorderParamSetUnparsed);
// Takes the total alone. The recorder list is optional here, unlike the lists whose constructors
// want items.
static_assert(std::is_same_v<
              decltype(&NcsoapGetRecordingProfilesResponseParamConstruct),
              NcsoapGetRecordingProfilesResponseParam* (*)(NcsoapGetRecordingProfilesResponseParam*,
                                                           RuxInt, RuxAllocator*)>);
NCSOAP_HAS(NcsoapGetRecordingProfilesResponseParamGetTotal);
NCSOAP_HAS(NcsoapGetRecordingProfilesResponseParamSetTotal);
NCSOAP_HAS(NcsoapGetRecordingProfilesResponseParamSetRecorder);
NCSOAP_HAS(NcsoapGetRecordingProfilesResponseParamGetUnparsed);
NCSOAP_HAS(NcsoapGetRecordingProfilesResponseParamSetUnparsed);
NCSOAP_HAS(
    NcsoapGetChangePasswordHtmlUrlWithTokenResponseParamGetChangePasswordHtmlUrlWithTokenString);
NCSOAP_HAS(NcsoapGetChangePasswordHtmlUrlWithTokenResponseParamSetChangePasswordHtmlUrlWithToken);
NCSOAP_HAS(
    NcsoapGetChangePasswordHtmlUrlWithTokenResponseParamSetChangePasswordHtmlUrlWithTokenCStr);
NCSOAP_HAS(NcsoapGetChangePasswordHtmlUrlWithTokenResponseParamGetUnparsed);
NCSOAP_HAS(NcsoapGetChangePasswordHtmlUrlWithTokenResponseParamSetUnparsed);
NCSOAP_HAS(NcsoapLogInTypeResponseParamConstruct);
NCSOAP_HAS(NcsoapLogInTypeResponseParamGetUrlString);
NCSOAP_HAS(NcsoapLogInTypeResponseParamSetLogInType);
NCSOAP_HAS(NcsoapLogInTypeResponseParamSetUrl);
NCSOAP_HAS(NcsoapLogInTypeResponseParamSetUrlCStr);
#undef NCSOAP_RECORD_OPS
#undef NCSOAP_COUNTED_OPS
#undef NCSOAP_KEEPING_OPS
#undef NCSOAP_HAS

// ---- The whole answer: the choice of all responses and the envelope ----

// An answer: the envelope in the binding's namespace around a Body in no namespace, with the
// prefix x declared for kept elements.
std::string Env(const std::string& body, const std::string& attributes = "")
{
    // Env("<A/>") gives an Envelope in the binding's namespace with a plain Body around the A
    // element. Body and its content are put in as they are, without escaping.
    return std::string("<n:Envelope xmlns:n=\"") + kNs + "\" xmlns:x=\"urn:x\"" +
           (attributes.empty() ? "" : " " + attributes) + "><Body>" + body + "</Body></n:Envelope>";
}

// Asks for each possible answer in turn and counts those that are there. A body with a member must
// give exactly 1, and an empty or null body 0, so a getter that answers for the wrong kind raises
// the count.
int CountGetters(const NcsoapResponses* body)
{
    int answered = 0;
// The comparison gives a bool that is added as 0 or 1. The macro is removed again at the end of
// the function.
#define NCSOAP_GETTER(M) answered += NcsoapResponsesGet##M(body) != nullptr;
    // The list is independent of ResponseMembers on purpose: the loop there checks the getter that
    // should answer, while this one finds others that should not. A new response has to be entered
    // in both.
    NCSOAP_GETTER(ClientVersionResponse)
    NCSOAP_GETTER(BrowserAccessKeyResponse)
    NCSOAP_GETTER(JoinConferenceResponse)
    NCSOAP_GETTER(JoinIPCConferenceResponse)
    NCSOAP_GETTER(StartMyConferenceResponse)
    NCSOAP_GETTER(LogInResponse)
    NCSOAP_GETTER(LinkEndpointResponse)
    NCSOAP_GETTER(LogInAsGuestResponse)
    NCSOAP_GETTER(LinkEndpointToGuestResponse)
    NCSOAP_GETTER(GuestJoinConferenceResponse)
    NCSOAP_GETTER(Fault)
    NCSOAP_GETTER(SearchResponse)
    NCSOAP_GETTER(DirectCallResponse)
    NCSOAP_GETTER(SearchMyContactsResponse)
    NCSOAP_GETTER(MyAccountResponse)
    NCSOAP_GETTER(AddToMyContactsResponse)
    NCSOAP_GETTER(RemoveFromMyContactsResponse)
    NCSOAP_GETTER(SearchByEntityIDResponse)
    NCSOAP_GETTER(GetEntityByEntityIDResponse)
    NCSOAP_GETTER(InviteToConferenceResponse)
    NCSOAP_GETTER(GetParticipantsResponse)
    NCSOAP_GETTER(CreateRoomResponse)
    NCSOAP_GETTER(DeleteRoomResponse)
    NCSOAP_GETTER(CreateRoomPINResponse)
    NCSOAP_GETTER(RemoveRoomPINResponse)
    NCSOAP_GETTER(LockRoomResponse)
    NCSOAP_GETTER(UnlockRoomResponse)
    NCSOAP_GETTER(LogOutResponse)
    NCSOAP_GETTER(LeaveConferenceResponse)
    NCSOAP_GETTER(GetPortalVersionResponse)
    NCSOAP_GETTER(MuteAudioResponse)
    NCSOAP_GETTER(UnmuteAudioResponse)
    NCSOAP_GETTER(StartVideoResponse)
    NCSOAP_GETTER(StopVideoResponse)
    NCSOAP_GETTER(GetUserNameResponse)
    NCSOAP_GETTER(GetEntityByRoomKeyResponse)
    NCSOAP_GETTER(CreateRoomURLResponse)
    NCSOAP_GETTER(RemoveRoomURLResponse)
    NCSOAP_GETTER(UpdatePasswordResponse)
    NCSOAP_GETTER(CreateWebcastURLResponse)
    NCSOAP_GETTER(RemoveWebcastURLResponse)
    NCSOAP_GETTER(GetWebcastURLResponse)
    NCSOAP_GETTER(CreateWebcastPINResponse)
    NCSOAP_GETTER(RemoveWebcastPINResponse)
    NCSOAP_GETTER(CreateModeratorPINResponse)
    NCSOAP_GETTER(RemoveModeratorPINResponse)
    NCSOAP_GETTER(CreateScheduledRoomResponse)
    NCSOAP_GETTER(GetInviteContentResponse)
    NCSOAP_GETTER(GetConferenceIDResponse)
    NCSOAP_GETTER(GenerateAuthTokenResponse)
    NCSOAP_GETTER(GetPortalFeaturesResponse)
    NCSOAP_GETTER(GetLoginAndWelcomeBannerResponse)
    NCSOAP_GETTER(GetModeratorURLWithTokenResponse)
    NCSOAP_GETTER(StartRecordingResponse)
    NCSOAP_GETTER(StopRecordingResponse)
    NCSOAP_GETTER(PauseRecordingResponse)
    NCSOAP_GETTER(ResumeRecordingResponse)
    NCSOAP_GETTER(RoomAccessOptionsResponse)
    NCSOAP_GETTER(GetRecordingProfilesResponse)
    NCSOAP_GETTER(PortalPrefixResponse)
    NCSOAP_GETTER(RaiseHandResponse)
    NCSOAP_GETTER(UnraiseHandResponse)
    NCSOAP_GETTER(SetEndpointDetailsResponse)
    NCSOAP_GETTER(LogoutAllOtherSessionsResponse)
    NCSOAP_GETTER(GetChangePasswordHtmlUrlWithTokenResponse)
    NCSOAP_GETTER(DisconnectConferenceAllResponse)
    NCSOAP_GETTER(MuteAudioServerAllResponse)
    NCSOAP_GETTER(MuteAudioClientAllResponse)
    NCSOAP_GETTER(MuteVideoServerAllResponse)
    NCSOAP_GETTER(MuteVideoClientAllResponse)
    NCSOAP_GETTER(LogInTypeResponse)
#undef NCSOAP_GETTER
    return answered;
}

// One possible answer of the Body. The position in the table carries meaning as well: it is the
// member's kind number minus 1.
struct ResponseMember
{
    // Element name as sent, with its exact letter case.
    const char* element;
    std::string content;  // a minimal answer the schema accepts
    // True if the member is held according to both the record's getter and the choice's own.
    bool (*held)(const NcsoapResponses*);
};

// Element and accessor name are separate arguments since they can differ in the first letter: the
// element getLoginAndWelcomeBannerResponse belongs to the accessor
// GetLoginAndWelcomeBannerResponse.
#define NCSOAP_RESPONSE_MEMBER(element, M, content)                          \
    ResponseMember                                                           \
    {                                                                        \
        element, content,                                                    \
            [](const NcsoapResponses* b)                                     \
        {                                                                    \
            return NcsoapResponsesGet##M(b) != nullptr &&                    \
                   RuxXsdChoiceNcsoapResponsesGet##M(&b->choice) != nullptr; \
        }                                                                    \
    }

// The order has to be that of the schema's choice. ChoiceOverEveryMember and
// DescriptorsFromTheRoot both compare by index, so a row in the wrong place fails them.
const std::vector<ResponseMember>& ResponseMembers()
{
    // Contents are as short as the schema allows. Answers with no required element have an empty
    // text.
    static const std::vector<ResponseMember> members = {
        NCSOAP_RESPONSE_MEMBER(
            "ClientVersionResponse", ClientVersionResponse,
            "<CurrentTag>TAG_ND_3_1</CurrentTag><InstallerURI>https://p/i</InstallerURI>"),
        NCSOAP_RESPONSE_MEMBER("BrowserAccessKeyResponse", BrowserAccessKeyResponse,
                               "<BrowserAccessKey>k</BrowserAccessKey>"),
        NCSOAP_RESPONSE_MEMBER("JoinConferenceResponse", JoinConferenceResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("JoinIPCConferenceResponse", JoinIPCConferenceResponse,
                               "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("StartMyConferenceResponse", StartMyConferenceResponse,
                               "<Status>OK</Status>"),
        NCSOAP_RESPONSE_MEMBER("LogInResponse", LogInResponse, "<pak>k1</pak>"),
        NCSOAP_RESPONSE_MEMBER("LinkEndpointResponse", LinkEndpointResponse,
                               std::string("<Entity>") + kRequiredEntity + "</Entity>"),
        NCSOAP_RESPONSE_MEMBER(
            "LogInAsGuestResponse", LogInAsGuestResponse,
            "<guestID>16</guestID><isLocked>true</isLocked><hasPin>false</hasPin><un>g</un><pak>k</"
            "pak><portal>p</portal><portalVersion>v</portalVersion>"),
        NCSOAP_RESPONSE_MEMBER("LinkEndpointToGuestResponse", LinkEndpointToGuestResponse,
                               "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("GuestJoinConferenceResponse", GuestJoinConferenceResponse,
                               "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("Fault", Fault,
                               "<faultcode>soap:Server</faultcode><faultstring>failed</"
                               "faultstring><detail><GeneralFault/></detail>"),
        NCSOAP_RESPONSE_MEMBER("SearchResponse", SearchResponse, "<total>0</total>"),
        NCSOAP_RESPONSE_MEMBER("DirectCallResponse", DirectCallResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("SearchMyContactsResponse", SearchMyContactsResponse,
                               "<total>0</total>"),
        NCSOAP_RESPONSE_MEMBER("MyAccountResponse", MyAccountResponse,
                               std::string("<Entity>") + kRequiredEntity + "</Entity>"),
        NCSOAP_RESPONSE_MEMBER("AddToMyContactsResponse", AddToMyContactsResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("RemoveFromMyContactsResponse", RemoveFromMyContactsResponse,
                               "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("SearchByEntityIDResponse", SearchByEntityIDResponse,
                               "<total>0</total>"),
        NCSOAP_RESPONSE_MEMBER("GetEntityByEntityIDResponse", GetEntityByEntityIDResponse,
                               "<total>0</total>"),
        NCSOAP_RESPONSE_MEMBER("InviteToConferenceResponse", InviteToConferenceResponse,
                               "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("GetParticipantsResponse", GetParticipantsResponse,
                               "<total>0</total>"),
        NCSOAP_RESPONSE_MEMBER("CreateRoomResponse", CreateRoomResponse,
                               std::string("<Entity>") + kRequiredEntity + "</Entity>"),
        NCSOAP_RESPONSE_MEMBER("DeleteRoomResponse", DeleteRoomResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("CreateRoomPINResponse", CreateRoomPINResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("RemoveRoomPINResponse", RemoveRoomPINResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("LockRoomResponse", LockRoomResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("UnlockRoomResponse", UnlockRoomResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("LogOutResponse", LogOutResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("LeaveConferenceResponse", LeaveConferenceResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("GetPortalVersionResponse", GetPortalVersionResponse,
                               "<portalVersion>v</portalVersion>"),
        NCSOAP_RESPONSE_MEMBER("MuteAudioResponse", MuteAudioResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("UnmuteAudioResponse", UnmuteAudioResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("StartVideoResponse", StartVideoResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("StopVideoResponse", StopVideoResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("GetUserNameResponse", GetUserNameResponse,
                               "<realUserName>u</realUserName>"),
        NCSOAP_RESPONSE_MEMBER("GetEntityByRoomKeyResponse", GetEntityByRoomKeyResponse,
                               std::string("<Entity>") + kRequiredEntity + "</Entity>"),
        NCSOAP_RESPONSE_MEMBER("CreateRoomURLResponse", CreateRoomURLResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("RemoveRoomURLResponse", RemoveRoomURLResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("UpdatePasswordResponse", UpdatePasswordResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("CreateWebcastURLResponse", CreateWebcastURLResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("RemoveWebcastURLResponse", RemoveWebcastURLResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("GetWebcastURLResponse", GetWebcastURLResponse, ""),
        NCSOAP_RESPONSE_MEMBER("CreateWebcastPINResponse", CreateWebcastPINResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("RemoveWebcastPINResponse", RemoveWebcastPINResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("CreateModeratorPINResponse", CreateModeratorPINResponse,
                               "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("RemoveModeratorPINResponse", RemoveModeratorPINResponse,
                               "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("CreateScheduledRoomResponse", CreateScheduledRoomResponse,
                               "<extension>1</extension><pin>2</pin><inviteContent>c</"
                               "inviteContent><roomURL>u</roomURL>"),
        NCSOAP_RESPONSE_MEMBER("GetInviteContentResponse", GetInviteContentResponse,
                               "<content>c</content>"),
        NCSOAP_RESPONSE_MEMBER("GetConferenceIDResponse", GetConferenceIDResponse, ""),
        NCSOAP_RESPONSE_MEMBER("GenerateAuthTokenResponse", GenerateAuthTokenResponse,
                               "<authToken>t</authToken>"),
        NCSOAP_RESPONSE_MEMBER(
            "GetPortalFeaturesResponse", GetPortalFeaturesResponse,
            "<PortalFeature><feature>Guest</feature><enable>true</enable></PortalFeature>"),
        NCSOAP_RESPONSE_MEMBER("getLoginAndWelcomeBannerResponse", GetLoginAndWelcomeBannerResponse,
                               "<loginBannerText>l</loginBannerText>"),
        NCSOAP_RESPONSE_MEMBER("GetModeratorURLWithTokenResponse", GetModeratorURLWithTokenResponse,
                               ""),
        NCSOAP_RESPONSE_MEMBER("StartRecordingResponse", StartRecordingResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("StopRecordingResponse", StopRecordingResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("PauseRecordingResponse", PauseRecordingResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("ResumeRecordingResponse", ResumeRecordingResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("RoomAccessOptionsResponse", RoomAccessOptionsResponse,
                               "<RoomAccessOption><accessOption>PIN</accessOption><value>1</"
                               "value></RoomAccessOption>"),
        NCSOAP_RESPONSE_MEMBER("GetRecordingProfilesResponse", GetRecordingProfilesResponse,
                               "<total>0</total>"),
        NCSOAP_RESPONSE_MEMBER("PortalPrefixResponse", PortalPrefixResponse,
                               "<portalPrefix>p</portalPrefix>"),
        NCSOAP_RESPONSE_MEMBER("RaiseHandResponse", RaiseHandResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("UnraiseHandResponse", UnraiseHandResponse, "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("SetEndpointDetailsResponse", SetEndpointDetailsResponse,
                               "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("LogoutAllOtherSessionsResponse", LogoutAllOtherSessionsResponse,
                               "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("GetChangePasswordHtmlUrlWithTokenResponse",
                               GetChangePasswordHtmlUrlWithTokenResponse, ""),
        NCSOAP_RESPONSE_MEMBER("disconnectConferenceAllResponse", DisconnectConferenceAllResponse,
                               "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("muteAudioServerAllResponse", MuteAudioServerAllResponse,
                               "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("muteAudioClientAllResponse", MuteAudioClientAllResponse,
                               "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("muteVideoServerAllResponse", MuteVideoServerAllResponse,
                               "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("muteVideoClientAllResponse", MuteVideoClientAllResponse,
                               "<OK>OK</OK>"),
        NCSOAP_RESPONSE_MEMBER("LogInTypeResponse", LogInTypeResponse,
                               "<LogInType>CAC</LogInType><url>u</url>"),
    };
    return members;
}
#undef NCSOAP_RESPONSE_MEMBER

// Goes from the envelope to its Body and on to the choice, and gives the kind number, 0 for an
// empty Body.
uint32_t TypeOf(const NcsoapResponseBody* envelope)
{
    return RuxXsdChoiceNcsoapResponsesGetType(
        NcsoapResponsesGetChoice(NcsoapResponseBodyGetBody(envelope)));
}

// Sends each answer through the whole way: parse the envelope, check the kind, write, parse again,
// compare. The documents are also collected for one schema check at the end.
TEST_F(NcsoapResponsesTest, ChoiceOverEveryMember)
{
    // Asserted first, so a row that was forgotten or doubled is reported before the indexes are
    // compared.
    ASSERT_EQ(71u, ResponseMembers().size());
    std::vector<std::string> documents;
    for (uint32_t i = 0; i < ResponseMembers().size(); ++i)
    {
        const ResponseMember& m = ResponseMembers()[i];
        SCOPED_TRACE(m.element);
        const std::string element = m.element;
        documents.push_back(Env("<" + element + ">" + m.content + "</" + element + ">"));
        NcsoapResponseBody* envelope =
            NcsoapResponseBodyCreateFromXml(documents.back().c_str(), a());
        ASSERT_NE(nullptr, envelope);
        const NcsoapResponses* body = NcsoapResponseBodyGetBody(envelope);
        // Rows count from 0 and kinds from 1, as kind 0 is the empty choice.
        EXPECT_EQ(i + 1, TypeOf(envelope));
        EXPECT_TRUE(m.held(body));
        // Exactly one getter may answer. Together with the line above it shows that it is the
        // right one.
        EXPECT_EQ(1, CountGetters(body));
        std::string member = element;
        // The kind's name has the member's first letter in lower case: LogInResponse becomes
        // logInResponse. Names that start in lower case already stay as they are.
        member[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(member[0])));
        EXPECT_EQ("RUXXSDCHOICENCSOAPRESPONSES_" + member,
                  std::string(RuxXsdChoiceNcsoapResponsesTypeToString(i + 1)));
        // What the envelope writes reads back as the same member.
        RuxStringClear(&out_);
        ASSERT_TRUE(NcsoapResponseBodyEncodeEnvelope(envelope, false, false, &out_));
        written_.push_back(Str(&out_));
        // The position must be 0, so the text begins with the Envelope and Body tags without a
        // prefix or a declaration, though the document read had both.
        EXPECT_EQ(0u, Str(&out_).find("<Envelope><Body><" + element + ">")) << Str(&out_);
        NcsoapResponseBody* again = NcsoapResponseBodyCreateFromXml(RuxStringCStr(&out_), a());
        ASSERT_NE(nullptr, again);
        // The written form has no namespace, and the parser still finds the same member. It
        // selects elements by local name.
        EXPECT_EQ(i + 1, TypeOf(again));
        EXPECT_TRUE(NcsoapResponseBodyEqual(envelope, again));
        NcsoapResponseBodyDelete(again);
        NcsoapResponseBodyDelete(envelope);
    }
    // Fixed numbers, written out independently of the table. They would catch members and rows
    // that moved together, which the comparison by index cannot see.
    EXPECT_EQ(6u, static_cast<uint32_t>(RUXXSDCHOICENCSOAPRESPONSES_logInResponse));
    EXPECT_EQ(11u, static_cast<uint32_t>(RUXXSDCHOICENCSOAPRESPONSES_fault));
    EXPECT_EQ(52u,
              static_cast<uint32_t>(RUXXSDCHOICENCSOAPRESPONSES_getLoginAndWelcomeBannerResponse));
    EXPECT_EQ(71u, static_cast<uint32_t>(RUXXSDCHOICENCSOAPRESPONSES_logInTypeResponse));
    EXPECT_STREQ("Unknown enum", RuxXsdChoiceNcsoapResponsesTypeToString(0));
    // One past the last member. As with the fault kinds, a number out of range gets a text and no
    // failure.
    EXPECT_STREQ("Unknown enum", RuxXsdChoiceNcsoapResponsesTypeToString(72));
    // The kind is read and compared as a 32-bit unsigned number, so the enumeration's underlying
    // type is fixed at compile time.
    static_assert(
        std::is_same_v<std::underlying_type_t<RuxXsdChoiceNcsoapResponsesType>, uint32_t>);
    // Checked against the portal's response schema itself and not the test vocabulary, as these
    // documents are whole envelopes.
    const auto verdicts = rux::xmltest::ValidateAllAgainstSchema(
        documents, RuxTestPath(NCSOAP_SCHEMA_DIR "/NcsoapResponses.xsd"));
    for (size_t i = 0; i < documents.size(); ++i)
        EXPECT_TRUE(verdicts[i].valid) << documents[i] << "\n" << verdicts[i].printed;
    ExpectAllWellFormed();
}

// Namespaces and prefixes do not matter when the member is selected, the exact letter case does.
// The first part shows the spellings that are accepted, the last one those that are refused.
TEST_F(NcsoapResponsesTest, BodySelectsOneMemberByItsExactName)
{
    const char* const logins[] = {
        "<Envelope><Body><LogInResponse><pak>k</pak></LogInResponse></Body></Envelope>",
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:ns1=\"http://portal.nabro.example/user\"><soapenv:Body><ns1:LogInResponse>"
        "<ns1:pak>k</ns1:pak></ns1:LogInResponse></soapenv:Body></soapenv:Envelope>",
        "<e:Envelope xmlns:e=\"urn:other\"><e:Body><LogInResponse xmlns=\"urn:u\"><pak>k</pak>"
        "</LogInResponse></e:Body></e:Envelope>",
    };
    // Holds the record of the first spelling, against which the others are compared.
    NcsoapResponseBody* plain = nullptr;
    for (const char* text : logins)
    {
        SCOPED_TRACE(text);
        NcsoapResponseBody* envelope = NcsoapResponseBodyCreateFromXml(text, a());
        ASSERT_NE(nullptr, envelope);
        const NcsoapResponses* body = NcsoapResponseBodyGetBody(envelope);
        EXPECT_EQ(6u, TypeOf(envelope));
        EXPECT_STREQ("k", NcsoapLogInResponseParamGetPak(NcsoapResponsesGetLogInResponse(body)));
        EXPECT_EQ(1, CountGetters(body));
        // A log-in answer must not look like a fault. A caller may ask for the fault first and
        // rely on the null.
        EXPECT_EQ(nullptr, NcsoapResponsesGetFault(body));
        EXPECT_EQ(nullptr, NcsoapResponseBodyGetHeader(envelope));
        // No attribute is reported, although the roots carry namespace declarations. Declarations
        // do not count as undeclared attributes.
        EXPECT_EQ(nullptr, NcsoapResponseBodyGetUnparsedAttr(envelope));
        // The declarations leave no trace: every spelling reads as the plain one.
        if (!plain)
            plain = envelope;
        else
        {
            EXPECT_TRUE(NcsoapResponseBodyEqual(plain, envelope));
            // Only the later envelopes are deleted in the loop. The first one is needed until the
            // end and is deleted after it.
            NcsoapResponseBodyDelete(envelope);
        }
    }
    NcsoapResponseBodyDelete(plain);
    EXPECT_STREQ("RUXXSDCHOICENCSOAPRESPONSES_logInResponse",
                 RuxXsdChoiceNcsoapResponsesTypeToString(6));

    // Empty or missing Body: an envelope whose getters all answer null.
    for (const char* text : {"<Envelope><Body></Body></Envelope>", "<Envelope><Body/></Envelope>",
                             "<Envelope></Envelope>", "<Envelope><Header>h</Header></Envelope>"})
    {
        SCOPED_TRACE(text);
        NcsoapResponseBody* envelope = NcsoapResponseBodyCreateFromXml(text, a());
        ASSERT_NE(nullptr, envelope);
        // The Body record is there even when the document had none, so getters can be asked
        // without a check for null.
        ASSERT_NE(nullptr, NcsoapResponseBodyGetBody(envelope));
        EXPECT_EQ(0u, TypeOf(envelope));
        EXPECT_EQ(0, CountGetters(NcsoapResponseBodyGetBody(envelope)));
        NcsoapResponseBodyDelete(envelope);
    }
    EXPECT_STREQ("Unknown enum", RuxXsdChoiceNcsoapResponsesTypeToString(0));
    EXPECT_EQ(nullptr, NcsoapResponseBodyGetBody(nullptr));
    // The getters accept a null body, so the count is 0 and nothing is followed.
    EXPECT_EQ(0, CountGetters(nullptr));

    const char* const refused[] = {
        // Another letter case.
        "<Envelope><Body><loginresponse><pak>k</pak></loginresponse></Body></Envelope>",
        "<Envelope><Body><logInResponse><pak>k</pak></logInResponse></Body></Envelope>",
        "<Envelope><Body><GetLoginAndWelcomeBannerResponse><loginBannerText>l</loginBannerText>"
        "</GetLoginAndWelcomeBannerResponse></Body></Envelope>",
        "<envelope><Body/></envelope>",
        // Two members, equal or different.
        "<Envelope><Body><LogOutResponse><OK>OK</OK></LogOutResponse><LogOutResponse><OK>OK</OK>"
        "</LogOutResponse></Body></Envelope>",
        "<Envelope><Body><LogOutResponse><OK>OK</OK></LogOutResponse><Fault><faultcode>c"
        "</faultcode><faultstring>s</faultstring><detail/></Fault></Body></Envelope>",
        // No member at all, or a request.
        "<Envelope><Body><LogOutRequest/></Body></Envelope>",
        // The header holds text only; Body and Header take no attribute; Header comes first.
        "<Envelope><Header><x/></Header><Body/></Envelope>",
        "<Envelope><Header><Body/></Header><Body/></Envelope>",
        "<Envelope><Header k=\"v\"/><Body/></Envelope>",
        "<Envelope><Body k=\"v\"/></Envelope>",
        "<Envelope><Body/><Header/></Envelope>",
        "<Envelope><Other/><Body/></Envelope>",
        // Text that ends before the root closes.
        "<Envelope><Body><LogOutResponse><OK>OK</OK></LogOutResponse></Body>",
        "<Envelope><Body><LogOutResponse><OK>O",
    };
    for (const char* text : refused)
    {
        SCOPED_TRACE(text);
        // The letter-case rows cover both the members and the root. The truncated rows show that
        // an answer cut off on the way is refused as a whole, however much of it had been read.
        EXPECT_EQ(nullptr, NcsoapResponseBodyCreateFromXml(text, a()));
        // Whatever was built before the error has to be freed by the parser itself, as the caller
        // gets no record. The output string has not been used in this test, so the count can be
        // zero.
        EXPECT_EQ(0u, allocator_.liveBlocks());
    }
}

// The parts of the envelope around the Body: a Header that holds text, the attribute holder of the
// root, the writers, and the behaviour on null input.
TEST_F(NcsoapResponsesTest, EnvelopeHeaderAttributesAndRootOperations)
{
    NcsoapResponseBody* envelope = NcsoapResponseBodyCreateFromXml(
        "<Envelope xmlns:q=\"urn:q\" a=\"first\" q:b=\"se&amp;cond\"><Header/><Body/></Envelope>",
        a());
    ASSERT_NE(nullptr, envelope);
    // The empty Header is present, so it reads as "" here. In a document without one the getter
    // gives null.
    EXPECT_STREQ("", NcsoapResponseBodyGetHeader(envelope));
    // Two attributes were sent. The second replaced the first, its prefix plays no part, and the
    // declaration of q is not counted.
    EXPECT_STREQ("se&cond", NcsoapResponseBodyGetUnparsedAttr(envelope));
    RuxStringClear(&out_);
    EXPECT_TRUE(NcsoapResponseBodyEncodeEnvelope(envelope, false, false, &out_));
    // Header and holder are written because they are present. The value is escaped again.
    EXPECT_EQ("<Envelope unparsedAttr=\"se&amp;cond\"><Header></Header><Body></Body></Envelope>",
              Str(&out_));
    NcsoapResponseBodyDelete(envelope);

    envelope =
        NcsoapResponseBodyCreateFromXml("<Envelope><Header>a&lt;b</Header><Body/></Envelope>", a());
    ASSERT_NE(nullptr, envelope);
    // The Header is plain text with its entities resolved. Child elements in it are refused, as
    // the test above shows.
    EXPECT_STREQ("a<b", NcsoapResponseBodyGetHeader(envelope));
    NcsoapResponseBodyDelete(envelope);

    // Writing a default record: the root's forms, the Body always, the Header only when present.
    NcsoapResponseBody fresh;
    NcsoapResponseBodyConstructDefault(&fresh, a());
    RuxStringClear(&out_);
    EXPECT_TRUE(NcsoapResponseBodyEncodeEnvelope(&fresh, false, false, &out_));
    EXPECT_EQ("<Envelope><Body></Body></Envelope>", Str(&out_));
    RuxStringClear(&out_);
    // The second argument is the difference to the call before: the root now has the prefix and
    // its declaration, while the Body stays without one.
    EXPECT_TRUE(NcsoapResponseBodyEncodeRoot(&fresh, true, false, &out_));
    EXPECT_EQ(std::string("<Ncsoap:Envelope xmlns:Ncsoap=\"") + kNs +
                  "\"><Body></Body></Ncsoap:Envelope>",
              Str(&out_));
    written_.push_back(Str(&out_));
    NcsoapResponseBodyDestruct(&fresh);

    // Null text or allocator: null, and nothing is allocated.
    const size_t attempts = allocator_.sizes().size();
    // Each of the two functions is tried with a null text and with a null allocator. The length 9
    // goes with a null pointer, so the length must not be trusted before the pointer is checked.
    EXPECT_EQ(nullptr, NcsoapResponseBodyCreateFromXml(nullptr, a()));
    EXPECT_EQ(nullptr, NcsoapResponseBodyCreateFromXml("<Envelope><Body/></Envelope>", nullptr));
    EXPECT_EQ(nullptr, NcsoapResponseBodyCreateFromXmlBuffer(nullptr, 9, a()));
    EXPECT_EQ(nullptr, NcsoapResponseBodyCreateFromXmlBuffer("<Envelope/>", 11, nullptr));
    // The number of requests is unchanged, so the arguments are checked before any work is done.
    EXPECT_EQ(attempts, allocator_.sizes().size());
    ASSERT_NE(nullptr, NcsoapResponseBodyGetSchema());
    EXPECT_STREQ("Envelope", NcsoapResponseBodyGetSchema()->root->name);
    // The root belongs to no enclosing record. Its value is handed to the caller, and so it has no
    // store callback.
    EXPECT_EQ(nullptr, NcsoapResponseBodyGetSchema()->root->store);

    // A buffer need not end in NUL: only its length is read.
    const std::string text = "<Envelope><Body/></Envelope>trailing";
    // The last 8 characters, the word "trailing", are left out by the length. Had they been read,
    // the text after the root would have made the document ill-formed.
    envelope = NcsoapResponseBodyCreateFromXmlBuffer(text.data(), text.size() - 8, other_.get());
    ASSERT_NE(nullptr, envelope);
    // Shows that the allocator passed in was really used. The main one would leave this count at
    // zero.
    EXPECT_GT(other_.liveBlocks(), 0u);
    NcsoapResponseBodyDelete(envelope);
    EXPECT_EQ(0u, other_.liveBlocks());
    ExpectAllWellFormed();
}

// Works on the Body record directly, without an envelope: writing, replacing a member and
// assigning.
TEST_F(NcsoapResponsesTest, ResponsesRecordSetAssignAndWrite)
{
    NcsoapResponses body;
    NcsoapResponsesConstructDefault(&body, a());
    EXPECT_EQ("<Body></Body>", Write(NcsoapResponsesEncode, &body, "Body"));
    EXPECT_EQ(std::string("<s:Body xmlns:s=\"") + kNs + "\"></s:Body>",
              Write(NcsoapResponsesEncode, &body, "Body", "s", kNs));
    // With an empty or a null namespace the prefix is dropped, the same rule as for the single
    // answers.
    EXPECT_EQ("<Body></Body>", Write(NcsoapResponsesEncode, &body, "Body", "s", ""));
    EXPECT_EQ("<Body></Body>", Write(NcsoapResponsesEncode, &body, "Body", "s"));

    // Set of the fault over a login destroys the login value.
    NcsoapLogInResponseParam login;
    // A long text, so that the copy inside the body takes blocks that can be counted.
    NcsoapLogInResponseParamConstructCStr(&login, "a session key long enough to allocate", a());
    // Taken after the local login was built and before it is copied in. The difference to the next
    // count is the size of the copy in blocks.
    const size_t withoutMember = allocator_.liveBlocks();
    ASSERT_NE(nullptr, NcsoapResponsesSetLogInResponse(&body, &login));
    const size_t afterLogin = allocator_.liveBlocks();
    EXPECT_GT(afterLogin, withoutMember);
    NcsoapFaultResponseParam fault;
    NcsoapFaultResponseParamConstructDefault(&fault, a());
    NcsoapFaultResponseParamSetFaultcodeCStr(&fault, "soap:Server");
    NcsoapFaultResponseParamSetFaultstringCStr(&fault, "Wrong PIN");
    // Third count for the formula below. Suppose the counts were 1, 3 and 5: the login copy has 2
    // blocks and the local fault 2. Setting the fault removes 2 and adds 2, so 5 - 2 + 2 = 5
    // blocks must be live.
    const size_t withFault = allocator_.liveBlocks();
    ASSERT_NE(nullptr, NcsoapResponsesSetFault(&body, &fault));
    EXPECT_EQ(nullptr, NcsoapResponsesGetLogInResponse(&body));
    // The kind follows the new member, 11 for a fault.
    EXPECT_EQ(11u, RuxXsdChoiceNcsoapResponsesGetType(&body.choice));
    // The body holds a copy that equals the local fault, which stays with the test and is
    // destructed at the end.
    EXPECT_TRUE(NcsoapFaultResponseParamEqual(&fault, NcsoapResponsesGetFault(&body)));
    // The login copy is gone; the fault copy holds as many blocks as the fault itself.
    EXPECT_EQ(withFault - (afterLogin - withoutMember) + (withFault - afterLogin),
              allocator_.liveBlocks());
    EXPECT_EQ(
        "<Body><Fault><faultcode>soap:Server</faultcode><faultstring>Wrong PIN</faultstring>"
        "<detail></detail></Fault></Body>",
        Write(NcsoapResponsesEncode, &body, "Body"));

    // Assign: another member is destroyed and the source's copied; the same member is assigned.
    NcsoapResponses other;
    NcsoapResponsesConstructDefault(&other, a());
    NcsoapResponsesSetLogInResponse(&other, &login);
    // The body holds a fault and the source a login, so the member has to be exchanged and not
    // just overwritten.
    NcsoapResponsesAssign(&body, &other);
    EXPECT_EQ(nullptr, NcsoapResponsesGetFault(&body));
    EXPECT_TRUE(NcsoapLogInResponseParamEqual(&login, NcsoapResponsesGetLogInResponse(&body)));
    // Changes the source after the assignment. The body still holds the old text until it is
    // assigned again.
    NcsoapLogInResponseParamSetPakCStr(NcsoapResponsesGetLogInResponse(&other), "k2");
    // The address of the held login, to see whether the next assignment builds a new one.
    NcsoapLogInResponseParam* held = NcsoapResponsesGetLogInResponse(&body);
    NcsoapResponsesAssign(&body, &other);
    // With the same member on both sides the value is assigned in place, so pointers to it stay
    // valid. After an exchange of members they would not.
    EXPECT_EQ(held, NcsoapResponsesGetLogInResponse(&body));
    EXPECT_STREQ("k2", NcsoapLogInResponseParamGetPak(held));
    EXPECT_TRUE(NcsoapResponsesEqual(&body, &other));
    NcsoapResponsesDestruct(&other);
    NcsoapResponsesDestruct(&body);
    NcsoapFaultResponseParamDestruct(&fault);
    NcsoapLogInResponseParamDestruct(&login);
    ExpectAllWellFormed();
}

// The first member of the choice, read through the envelope since the test vocabulary has no root
// for it.
TEST_F(NcsoapResponsesTest, ClientVersionResponse)
{
    // 300 characters, well past any short text, to show that long values are not cut.
    const std::string tag(300, 'T');
    const std::string text = "<Envelope><Body><ClientVersionResponse><CurrentTag>" + tag +
                             "</CurrentTag><InstallerURI>https://p/i?a=1&amp;b=2>3</InstallerURI>"
                             "</ClientVersionResponse></Body></Envelope>";
    NcsoapResponseBody* envelope = NcsoapResponseBodyCreateFromXml(text.c_str(), a());
    ASSERT_NE(nullptr, envelope);
    const NcsoapClientVersionResponseParam* version =
        NcsoapResponsesGetClientVersionResponse(NcsoapResponseBodyGetBody(envelope));
    ASSERT_NE(nullptr, version);
    EXPECT_EQ(tag, NcsoapClientVersionResponseParamGetCurrentTag(version));
    // The link contains an ampersand sent as an entity and a plain greater-than sign. Both arrive
    // as characters, and the writer below returns them in the spelling they had.
    EXPECT_STREQ("https://p/i?a=1&b=2>3", NcsoapClientVersionResponseParamGetInstallerURI(version));
    EXPECT_EQ("<ClientVersionResponse><CurrentTag>" + tag +
                  "</CurrentTag><InstallerURI>https://p/i?a=1&amp;b=2>3</InstallerURI>"
                  "</ClientVersionResponse>",
              Write(NcsoapClientVersionResponseParamEncode, version, "ClientVersionResponse"));
    NcsoapResponseBodyDelete(envelope);

    NcsoapClientVersionResponseParam empty, source;
    NcsoapClientVersionResponseParamConstructDefault(&empty, a());
    // Both texts are required and therefore empty and not null in a default record.
    EXPECT_STREQ("", NcsoapClientVersionResponseParamGetCurrentTag(&empty));
    EXPECT_STREQ("", NcsoapClientVersionResponseParamGetInstallerURI(&empty));
    EXPECT_EQ(nullptr, NcsoapClientVersionResponseParamGetCurrentTag(nullptr));
    EXPECT_EQ(nullptr, NcsoapClientVersionResponseParamGetInstallerURI(nullptr));
    // The string form of the getter accepts a null record as well.
    EXPECT_EQ(nullptr, NcsoapClientVersionResponseParamGetCurrentTagString(nullptr));
    EXPECT_EQ("<V><CurrentTag></CurrentTag><InstallerURI></InstallerURI></V>",
              Write(NcsoapClientVersionResponseParamEncode, &empty, "V"));
    // Assign copies the texts; the destination keeps the allocator its storage came from.
    NcsoapClientVersionResponseParamConstructCStr(&source, "v2", "u&2", other_.get());
    NcsoapClientVersionResponseParamAssign(&empty, &source);
    EXPECT_TRUE(NcsoapClientVersionResponseParamEqual(&empty, &source));
    // Still the allocator of the destination, though the source was built in the other one. The
    // destruct at the end depends on it.
    EXPECT_EQ(a(), empty.allocator_);
    // Assigns the same source once more through the second function. The texts must survive being
    // overwritten by equal ones.
    NcsoapClientVersionResponseParamAssignElements(&empty, &source);
    EXPECT_STREQ("u&2", NcsoapClientVersionResponseParamGetInstallerURI(&empty));
    // The source goes first. The destination has copies and is destructed on its own afterwards.
    NcsoapClientVersionResponseParamDestruct(&source);
    NcsoapClientVersionResponseParamDestruct(&empty);
    ExpectAllWellFormed();
}

// ---- Response descriptors through the root ----

TEST_F(NcsoapResponsesTest, ListsAndKeptContentThroughTheEnvelope)
{
    // Wraps a Body text with Env and parses it. A refused answer is null, and an accepted one has
    // to be deleted by the caller.
    const auto parse = [&](const std::string& body)
    { return NcsoapResponseBodyCreateFromXml(Env(body).c_str(), a()); };

    NcsoapResponseBody* envelope = parse("<SearchResponse><total>3</total>" + Ent("a") + Ent("b") +
                                         Ent("c") + "</SearchResponse>");
    ASSERT_NE(nullptr, envelope);
    const NcsoapSearchResponseParam* search =
        NcsoapResponsesGetSearchResponse(NcsoapResponseBodyGetBody(envelope));
    ASSERT_NE(nullptr, search);
    // Reads the field itself and not the getter. The vector in the record is valid whether or not
    // the list is present, as the next document shows.
    ASSERT_EQ(3u, RuxVectorSize(&search->Entity));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_STREQ(std::string(1, static_cast<char>('a' + i)).c_str(),
                     NcsoapEntityParamGetEntityID(&search->Entity.begin[i]));
    NcsoapResponseBodyDelete(envelope);

    envelope = parse("<SearchResponse><total>0</total></SearchResponse>");
    ASSERT_NE(nullptr, envelope);
    search = NcsoapResponsesGetSearchResponse(NcsoapResponseBodyGetBody(envelope));
    // The vector is there and empty, its presence bit is clear, and the getter turns that into
    // null. All three views of an absent list are compared.
    EXPECT_EQ(0u, RuxVectorSize(&search->Entity));
    // Bit 0 is the entity list's, the first optional member of this type. The total is required
    // and has no bit.
    EXPECT_EQ(0u, search->presence_ & 1u);
    EXPECT_EQ(nullptr, NcsoapSearchResponseParamGetEntity(search));
    NcsoapResponseBodyDelete(envelope);

    // An entity element without children adds no item.
    envelope = parse("<SearchResponse><total>1</total><Entity/>" + Ent("z") +
                     "<Entity></Entity></SearchResponse>");
    ASSERT_NE(nullptr, envelope);
    search = NcsoapResponsesGetSearchResponse(NcsoapResponseBodyGetBody(envelope));
    // Three entity elements were sent and one item is stored. The self-closing one and the one
    // with empty content add nothing, so the size of the list can be smaller than the number of
    // elements.
    ASSERT_EQ(1u, RuxVectorSize(&search->Entity));
    EXPECT_STREQ("z", NcsoapEntityParamGetEntityID(&search->Entity.begin[0]));
    NcsoapResponseBodyDelete(envelope);

    // A second entity: kept in the account, refused by the room-key lookup.
    envelope = parse("<MyAccountResponse>" + Ent("me") + Ent("other") + "</MyAccountResponse>");
    ASSERT_NE(nullptr, envelope);
    const NcsoapMyAccountResponseParam* account =
        NcsoapResponsesGetMyAccountResponse(NcsoapResponseBodyGetBody(envelope));
    // The same result as with the single answer under the test vocabulary, now reached through the
    // choice.
    EXPECT_EQ(std::vector<std::string>{Ent("other")},
              Texts(NcsoapMyAccountResponseParamGetUnparsed(account)));
    NcsoapResponseBodyDelete(envelope);
    // Null is the expected result, so there is no record to delete.
    EXPECT_EQ(nullptr, parse("<GetEntityByRoomKeyResponse>" + Ent("r") + Ent("s") +
                             "</GetEntityByRoomKeyResponse>"));

    // The guest acknowledgements keep one unknown element, and refuse a second.
    for (const std::string element : {"LinkEndpointToGuestResponse", "GuestJoinConferenceResponse"})
    {
        SCOPED_TRACE(element);
        envelope = parse("<" + element + "><OK>OK</OK><extra a=\"1\">t</extra></" + element + ">");
        ASSERT_NE(nullptr, envelope);
        RuxStringClear(&out_);
        // Encodes the Body without a name, which leaves the response element as the outermost tag.
        NcsoapResponsesEncode(NcsoapResponseBodyGetBody(envelope), "", nullptr, nullptr, false,
                              &out_);
        EXPECT_EQ("<" + element + "><OK>OK</OK><extra a=\"1\">t</extra></" + element + ">",
                  Str(&out_));
        NcsoapResponseBodyDelete(envelope);
        // Two unknown elements, self-closing this time. The first takes the one place and the
        // second makes the parse fail.
        EXPECT_EQ(nullptr, parse("<" + element + "><OK>OK</OK><extra/><more/></" + element + ">"));
    }

    // Attributes: kept by the contact page, refused by the directory search.
    envelope = NcsoapResponseBodyCreateFromXml(
        "<Envelope><Body><SearchMyContactsResponse k=\"v\"><total>0</total>"
        "</SearchMyContactsResponse></Body></Envelope>",
        a());
    ASSERT_NE(nullptr, envelope);
    // The attribute stands on the response element inside the Body, and it reaches that answer's
    // holder and not the envelope's.
    EXPECT_STREQ(
        "v", NcsoapSearchMyContactsResponseParamGetUnparsedAttr(
                 NcsoapResponsesGetSearchMyContactsResponse(NcsoapResponseBodyGetBody(envelope))));
    NcsoapResponseBodyDelete(envelope);
    // The same document shape with the directory search, whose type has no holder.
    EXPECT_EQ(nullptr, NcsoapResponseBodyCreateFromXml(
                           "<Envelope><Body><SearchResponse k=\"v\"><total>0</total>"
                           "</SearchResponse></Body></Envelope>",
                           a()));
}

// Every element below the root, reached from the root descriptor: the callbacks of its row, and
// the attribute holder on exactly the answers that declare it and the envelope.
void WalkFromRoot(const RuxXsdElementDef* e, std::set<const RuxXsdTypeDef*>* types,
                  std::set<std::string>* holders, size_t* elements)
{
    // Covers descriptors by following them from the root, where the earlier tests used
    // hand-written tables. A type that is missing from those tables is still reached here.
    SCOPED_TRACE(e->name ? e->name : "");
    const bool callbacks = e->new_ && e->store && e->delete_;
    // Groups of the sequence kind have no callbacks at all, since their elements store into the
    // enclosing record themselves.
    if (e->kind == RUX_XSD_KIND_SEQUENCE)
        EXPECT_FALSE(e->new_ || e->store || e->delete_);
    else if (e->kind == RUX_XSD_KIND_ELEMENT && e->ref == nullptr && e->store == nullptr)
        EXPECT_TRUE(e->new_ && e->delete_);  // the root has no parent
    else
        EXPECT_TRUE(callbacks);
    if (e->kind == RUX_XSD_KIND_ELEMENT)
    {
        // Counts elements and not groups. A type that several elements share is entered once, so
        // its children are counted once.
        ++*elements;
        // Lists have the full set of item callbacks and single elements do not.
        EXPECT_EQ(e->maxOccurs > 1, e->newItem && e->addItem && e->deleteItem);
        EXPECT_EQ(e->raw != 0, std::string(e->name) == "unparsed");
    }
    // The children come first, the element's own type after them.
    for (uint32_t i = 0; i < e->childCount; ++i)
        WalkFromRoot(&e->children[i], types, holders, elements);
    // Groups have no type. A type seen before ends the walk here, which keeps shared types such as
    // the entity from being walked again for each answer.
    const RuxXsdTypeDef* type = e->type;
    if (!type || !types->insert(type).second)
        return;
    for (uint32_t i = 0; i < type->attributeCount; ++i)
    {
        // An attribute entry of any other name or use fails, so the set below holds nothing but
        // true holders.
        EXPECT_STREQ("unparsedAttr", type->attributes[i].name) << type->name;
        EXPECT_EQ(RUX_XSD_USE_UNPARSED, type->attributes[i].use) << type->name;
        EXPECT_NE(nullptr, type->attributes[i].set) << type->name;
        holders->insert(type->name);
    }
    // Enumerations and plain texts have no content model and end the branch.
    if (const RuxXsdElementDef* content = RuxXsdTypeGetContent(type))
        WalkFromRoot(content, types, holders, elements);
}

// Checks the schema as the parser sees it. The expected set of holders is written out in full, so
// a type that gains or loses the attribute changes the result.
TEST_F(NcsoapResponsesTest, DescriptorsFromTheRoot)
{
    std::set<const RuxXsdTypeDef*> types;
    std::set<std::string> holders;
    size_t elements = 0;
    const RuxXsdElementDef* root = NcsoapResponseBodyGetSchema()->root;
    // The envelope occurs exactly once in a document.
    EXPECT_EQ(1u, root->minOccurs);
    EXPECT_EQ(1, root->maxOccurs);
    WalkFromRoot(root, &types, &holders, &elements);
    // The 27 answers with a holder known from the descriptor table, and the envelope itself.
    const std::set<std::string> expected = {"NcsoapSearchMyContactsResponseParam",
                                            "NcsoapMyAccountResponseParam",
                                            "NcsoapAddToMyContactsResponseParam",
                                            "NcsoapRemoveFromMyContactsResponseParam",
                                            "NcsoapSearchByEntityIDResponseParam",
                                            "NcsoapGetEntityByEntityIDResponseParam",
                                            "NcsoapInviteToConferenceResponseParam",
                                            "NcsoapGetParticipantsResponseParam",
                                            "NcsoapCreateRoomResponseParam",
                                            "NcsoapDeleteRoomResponseParam",
                                            "NcsoapCreateRoomPINResponseParam",
                                            "NcsoapRemoveRoomPINResponseParam",
                                            "NcsoapLockRoomResponseParam",
                                            "NcsoapUnlockRoomResponseParam",
                                            "NcsoapLogOutResponseParam",
                                            "NcsoapLeaveConferenceResponseParam",
                                            "NcsoapMuteAudioResponseParam",
                                            "NcsoapUnmuteAudioResponseParam",
                                            "NcsoapStartVideoResponseParam",
                                            "NcsoapStopVideoResponseParam",
                                            "NcsoapLogoutAllOtherSessionsResponseParam",
                                            "NcsoapdisconnectConferenceAllResponseParam",
                                            "NcsoapmuteAudioServerAllResponseParam",
                                            "NcsoapmuteAudioClientAllResponseParam",
                                            "NcsoapmuteVideoServerAllResponseParam",
                                            "NcsoapmuteVideoClientAllResponseParam",
                                            "NcsoapLogInTypeResponseParam",
                                            "NcsoapResponseBody"};
    EXPECT_EQ(28u, expected.size());
    // Sets are compared as a whole, and a failure prints the names on both sides.
    EXPECT_EQ(expected, holders);
    // The Body's choice lists the 71 answers in member order.
    const RuxXsdElementDef* body = RuxXsdTypeGetContent(&NcsoapResponses_XsdType);
    ASSERT_NE(nullptr, body);
    // The Body is a choice, so it takes one of its children and not a sequence of them.
    EXPECT_EQ(static_cast<uint32_t>(RUX_XSD_KIND_CHOICE), body->kind);
    ASSERT_EQ(71u, body->childCount);
    // Child i has to be the element of row i. As kinds are child positions plus 1, this ties the
    // schema, the table and the kind numbers together.
    for (uint32_t i = 0; i < 71; ++i)
        EXPECT_STREQ(ResponseMembers()[i].element, body->children[i].name);
    // A lower bound that shows the walk did not stop early. The exact number is left open.
    EXPECT_GT(elements, 300u);
}

// A large answer under failing allocations: null or the whole envelope, and nothing left once it
// is deleted. Every entity allocates alike, so the sweep fails every allocation of the envelope,
// of the first two entities and of the last one, and in between every (P+1)-th, P being one
// entity's count: that reaches every position within an entity, at a cost linear in the answer.
TEST_F(NcsoapResponsesTest, LargeAnswerUnderFailingAllocations)
{
    // Builds a search page with count entities named e0, e1 and so on. The total is set to the
    // same number.
    const auto answer = [](int count)
    {
        std::string entities;
        for (int i = 0; i < count; ++i) entities += Ent("e" + std::to_string(i));
        return Env("<SearchResponse><total>" + std::to_string(count) + "</total>" + entities +
                   "</SearchResponse>");
    };
    // Parses and deletes at once, and returns the number of allocation requests the parse made.
    const auto attemptsOf = [&](const std::string& text)
    {
        const size_t before = allocator_.sizes().size();
        NcsoapResponseBodyDelete(NcsoapResponseBodyCreateFromXml(text.c_str(), a()));
        return allocator_.sizes().size() - before;
    };
    // The envelope costs the same in both documents and cancels out in the difference, so what
    // remains is the cost of one more entity.
    const size_t perEntity = attemptsOf(answer(2)) - attemptsOf(answer(1));
    // Guards the arithmetic below. If an entity cost nothing, the steps and limits would have no
    // meaning.
    ASSERT_GT(perEntity, 0u);
    const std::string text = answer(100);
    const size_t before = allocator_.sizes().size();
    NcsoapResponseBody* whole = NcsoapResponseBodyCreateFromXml(text.c_str(), a());
    const size_t attempts = allocator_.sizes().size() - before;
    // The reference stays alive during the sweep, so the live blocks are compared with a baseline
    // and not with zero.
    ASSERT_NE(nullptr, whole);
    ASSERT_EQ(
        100u,
        RuxVectorSize(&NcsoapResponsesGetSearchResponse(NcsoapResponseBodyGetBody(whole))->Entity));
    // Of 100 entities, 98 are taken off, which leaves the envelope and two entities. With 10
    // requests per entity and 1020 in all, head is 1020 - 980 = 40.
    const size_t head = attempts - 98 * perEntity;  // the envelope and the first two entities
    // Starts a little before the last entity. In the same example it is 1020 - 10 - 8 = 1002.
    const size_t tail = attempts - perEntity - 8;   // the last entity and the closing steps
    const size_t live = allocator_.liveBlocks();
    size_t nulls = 0, runs = 0;
    // In the example k goes one by one up to 40, then in steps of 11: 51, 62 and so on to 1008,
    // and one by one again to 1021. A step of 11 over entities of 10 requests moves one position
    // further each time, so ten steps meet each position. The last k meets no failure.
    for (size_t k = 1; k <= attempts + 1; k += (k < head || k >= tail) ? 1 : perEntity + 1)
    {
        ++runs;
        allocator_.failOnce(static_cast<long>(k));
        NcsoapResponseBody* r = NcsoapResponseBodyCreateFromXml(text.c_str(), a());
        // Disarmed before the comparison and the deletion, and also for the last run, in which the
        // failure was not reached.
        allocator_.failOnce(0);
        if (!r)
            ++nulls;
        else
        {
            // A page that lost an entity to the failed request would still look valid to a caller.
            // Comparing it with the full answer finds that.
            EXPECT_TRUE(NcsoapResponseBodyEqual(r, whole)) << "k " << k;
            NcsoapResponseBodyDelete(r);
        }
        // Asserted, so the sweep stops at the first leak with the k that caused it instead of
        // repeating the message for each later run.
        ASSERT_EQ(live, allocator_.liveBlocks()) << "k " << k;
    }
    // Shows that the failures really struck. More than half of the runs must give null, which
    // leaves room for requests whose failure the parser can survive.
    EXPECT_GT(nulls, runs / 2);
    NcsoapResponseBodyDelete(whole);
    // With the reference deleted as well, nothing may be left. The output string was not used in
    // this test.
    EXPECT_EQ(0u, allocator_.liveBlocks());
}
}  // namespace
