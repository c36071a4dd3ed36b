// The transaction operations of the client core: results of responses, the readers of every
// incoming body with their translations and missing-member values, the camera codes both ways,
// and the kept content of extension messages. Documents are typed as the manager or a
// participant sends them and arrive through a running client.

#include "AppNcapTransaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppNcapClientHarness.h"

namespace
{
using appncaptest::NcapPairTest;

// The body is pasted in unescaped, so callers pass well-formed XML. Request(3, "<UnbindUser/>")
// gives a request whose RequestID is 3, followed by that element.
std::string Request(int id, const std::string& body)
{
    // Only the root carries the prefix m, and declaring a prefix leaves unprefixed names alone, so
    // Request, RequestID and the body are in no namespace.
    return "<m:Root xmlns:m=\"http://manager.example.net/ncap\"><Request><RequestID>" +
           std::to_string(id) + "</RequestID>" + body + "</Request></m:Root>";
}

// Base of all tests here. The reader tests type documents to b_ through Incoming; the tests that
// need a sending endpoint create transactions on a_.
class NcapTransactionTest : public NcapPairTest
{
protected:
    // Delivers a document to B and answers the transaction it reported.
    AppNcapTransaction* Incoming(const std::string& text)
    {
        // Taken before the delivery, because the client reports while the test runs and a later
        // count could already include the new transaction. With two reports so far, n is 2: the
        // wait is for three and the new one is at index 2.
        const size_t n = b_.ReportedSnapshot().size();
        // Failure is answered as null because gtest allows its fatal assertions only in functions
        // that return void.
        if (!Deliver(b_, text) || !b_.WaitReported(n + 1))
            return nullptr;
        return b_.At(n).transaction;
    }
};

// Sends one subscription per row, answers each with a typed response and reads the result from the
// transaction that a_ then reports.
TEST_F(NcapTransactionTest, ResultOfAResponseFollowsItsCodes)
{
    struct Row
    {
        const char* answer;  // what follows RequestID in the response
        int32_t result;
        // Null means that the reader must answer null because the response has no ReasonText.
        const char* reasonText;
    };
    // The first row contradicts itself on purpose of the check: ResponseCode OK decides, so the
    // result is 1 and the Unauthorized beside it is not looked at. A missing ReasonCode and the
    // unlisted "Busy" both end as 2.
    const Row rows[] = {
        {"<ResponseCode>OK</ResponseCode><ReasonCode>Unauthorized</ReasonCode>", 1, nullptr},
        {"<ResponseCode>Error</ResponseCode>", 2, nullptr},
        {"<ResponseCode>Error</ResponseCode><ReasonCode>Busy</ReasonCode>"
         "<ReasonText>try later</ReasonText>",
         2, "try later"},
        {"<ResponseCode>Error</ResponseCode><ReasonCode>Unauthorized</ReasonCode>", 3, nullptr},
        {"<ResponseCode>Error</ResponseCode><ReasonCode>Invalid state</ReasonCode>", 4, nullptr},
    };
    // Set before the first send, so that the subscriptions are answered by the typed responses
    // below and by nothing else.
    a_.forward = false;
    for (size_t i = 0; i < std::size(rows); ++i)
        ASSERT_TRUE(AppNcapEventSubscribeTransactionSend(
            AppNcapEventSubscribeTransactionCreate(a_.client, 1, true)));
    // All requests must be out before the first answer, since a response is matched to its request
    // by the id given on sending.
    ASSERT_TRUE(a_.WaitSent(std::size(rows)));
    // The ids count from 1 in sending order, so row 0 answers request 1 and row 4 answers request
    // 5. Another send on a_ before these would shift the match.
    for (size_t i = 0; i < std::size(rows); ++i)
        ASSERT_TRUE(Deliver(a_, "<Root><Response><RequestID>" + std::to_string(i + 1) +
                                    "</RequestID>" + rows[i].answer + "</Response></Root>"));
    ASSERT_TRUE(a_.WaitReported(std::size(rows)));
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        SCOPED_TRACE(rows[i].answer);
        // Reports come in the order of the deliveries above, which is what makes entry i belong to
        // row i.
        const AppNcapTransaction* t = a_.At(i).transaction;
        EXPECT_EQ(AppNcapTransactionGetResult(t), rows[i].result);
        const RuxString* text = AppNcapTransactionGetReasonText(t);
        if (rows[i].reasonText)
        {
            ASSERT_TRUE(text);
            EXPECT_STREQ(RuxStringCStr(text), rows[i].reasonText);
        }
        else
        {
            EXPECT_EQ(text, nullptr);
        }
    }
    // An incoming request holds no response.
    EXPECT_EQ(AppNcapTransactionGetResult(Incoming(Request(3, "<UnbindUser/>"))), 0);
}

TEST_F(NcapTransactionTest, BindUserProfileLimitsAndDscpValues)
{
    // %B stands for the whole Bitrate element, not just its number, so that an entry can lack it.
    const std::string limit =
        "<BitrateLimit><MediaChannel><MediaType>%T</MediaType>"
        "<MediaSource>%S</MediaSource></MediaChannel>%B</BitrateLimit>";
    // Fills a copy of the pattern. Each mark occurs once and is two characters long, and no
    // inserted text contains another mark, so the order of the replacements does not matter.
    auto entry = [&](const char* type, const char* source, const char* bitrate)
    {
        std::string e = limit;
        e.replace(e.find("%T"), 2, type);
        e.replace(e.find("%S"), 2, source);
        e.replace(e.find("%B"), 2, bitrate);
        return e;
    };
    // The order of the limits matters to the lookups below, and the five DSCP numbers all differ
    // so that two exchanged members would show.
    AppNcapTransaction* t = Incoming(Request(
        7,
        "<BindUser><Username>alice@example.org</Username><Challenge>4f2a9c17</Challenge>"
        "<UserProfile><DisplayName>Alice Example</DisplayName><Language>en</Language>"
        "<BitrateLimits>" +
            entry("None", "Local", "<Bitrate>1024</Bitrate>") +
            entry("Video", "Remote", "") +  // first match for (Remote, Video): no Bitrate
            entry("Video", "Remote", "<Bitrate>512</Bitrate>") +
            entry("None", "Remote", "<Bitrate>2048</Bitrate>") +
            entry("Recording", "Local", "<Bitrate>64</Bitrate>") +
            "</BitrateLimits><DSCPValues><Signaling>24</Signaling><MediaVideo>34</MediaVideo>"
            "<MediaAudio>46</MediaAudio><MediaData>10</MediaData><OAM>16</OAM></DSCPValues>"
            "</UserProfile></BindUser>"));
    ASSERT_TRUE(t);
    EXPECT_EQ(AppNcapTransactionGetType(t), APPNCAP_TRANSACTION_BINDUSER);
    EXPECT_STREQ(RuxStringCStr(AppNcapBindUserTransactionGetUsername(t)), "alice@example.org");
    EXPECT_STREQ(RuxStringCStr(AppNcapBindUserTransactionGetChallenge(t)), "4f2a9c17");
    EXPECT_STREQ(RuxStringCStr(AppNcapBindUserTransactionGetDisplayName(t)), "Alice Example");
    EXPECT_STREQ(RuxStringCStr(AppNcapBindUserTransactionGetLanguage(t)), "en");

    struct Ask
    {
        int32_t source, type;
        // A pointer, so that null can say "no limit found", which is distinct from a limit of 0.
        const uint32_t* expectedOrNull;
    };
    // Named variables because the rows below hold their addresses.
    const uint32_t k1024 = 1024, k2048 = 2048, k64 = 64;
    // (Remote, Video) stops at the entry without a Bitrate and gives null, although the next entry
    // has 512. None is a type like the others and no wildcard: (Local, Recording) gives 64, not
    // the 1024 of (Local, None), and (Local, Audio) finds nothing.
    for (const Ask& ask : {Ask{APPNCAP_MEDIA_SOURCE_LOCAL, APPNCAP_MEDIA_TYPE_NONE, &k1024},
                           Ask{APPNCAP_MEDIA_SOURCE_REMOTE, APPNCAP_MEDIA_TYPE_NONE, &k2048},
                           Ask{APPNCAP_MEDIA_SOURCE_REMOTE, APPNCAP_MEDIA_TYPE_VIDEO, nullptr},
                           Ask{APPNCAP_MEDIA_SOURCE_LOCAL, APPNCAP_MEDIA_TYPE_RECORDING, &k64},
                           Ask{APPNCAP_MEDIA_SOURCE_LOCAL, APPNCAP_MEDIA_TYPE_AUDIO, nullptr}})
    {
        const uint32_t* bitrate =
            AppNcapBindUserTransactionGetBitrateLimit(t, ask.source, ask.type);
        if (ask.expectedOrNull)
        {
            ASSERT_TRUE(bitrate) << ask.source << "/" << ask.type;
            EXPECT_EQ(*bitrate, *ask.expectedOrNull);
        }
        else
        {
            EXPECT_EQ(bitrate, nullptr) << ask.source << "/" << ask.type;
        }
    }
    uint32_t dscp[5] = {};
    ASSERT_TRUE(AppNcapBindUserTransactionGetDscpValues(t, dscp));
    // The array is in the order signaling, video, audio, data, OAM.
    EXPECT_EQ(std::vector<uint32_t>(dscp, dscp + 5), (std::vector<uint32_t>{24, 34, 46, 10, 16}));

    // Without a profile: no limits, no values.
    AppNcapTransaction* bare = Incoming(Request(8, "<BindUser/>"));
    // Source 1 and type 0 are Local and None, the pair that found 1024 above, so the null here
    // comes from the missing limits and not from the codes.
    EXPECT_EQ(AppNcapBindUserTransactionGetBitrateLimit(bare, 1, 0), nullptr);
    EXPECT_FALSE(AppNcapBindUserTransactionGetDscpValues(bare, dscp));
    EXPECT_EQ(AppNcapBindUserTransactionGetChallenge(bare), nullptr);
}

TEST_F(NcapTransactionTest, MediaControlKeypressAndEventNotifyReaders)
{
    struct Row
    {
        const char* command;
        int32_t code;
        const char* type;
        int32_t typeCode;
        const char* source;
        int32_t sourceCode;
    };
    // The expected codes are plain numbers, so renumbering an enumerator makes the test fail.
    // "None" is a known text with code 0, while the unknown texts of the last row give 6, 5 and 3.
    const Row rows[] = {
        {"Pause", 4, "Recording", 4, "Local", 1}, {"Unmute", 2, "Audio", 3, "Remote", 2},
        {"Silence", 3, "Video", 1, "None", 0},    {"Mute", 1, "Application", 2, "Local", 1},
        {"Unpause", 5, "None", 0, "Remote", 2},   {"Louder", 6, "Smell", 5, "Far", 3},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.command);
        // The row's channel comes second, after a fixed Video and Local one, so reading index 1
        // shows that the readers go by index and do not just take the first channel.
        AppNcapTransaction* t = Incoming(
            Request(4, std::string("<MediaControl><Command>") + row.command +
                           "</Command><MediaChannel><MediaType>Video</MediaType><MediaSource>Local"
                           "</MediaSource></MediaChannel><MediaChannel><MediaType>" +
                           row.type + "</MediaType><MediaSource>" + row.source +
                           "</MediaSource></MediaChannel></MediaControl>"));
        ASSERT_TRUE(t);
        EXPECT_EQ(AppNcapMediaControlTransactionGetNumChannels(t), 2u);
        EXPECT_EQ(AppNcapMediaControlTransactionGetCommand(t), row.code);
        EXPECT_EQ(AppNcapMediaControlTransactionGetChannelMediaType(t, 1), row.typeCode);
        EXPECT_EQ(AppNcapMediaControlTransactionGetChannelMediaSource(t, 1), row.sourceCode);
    }
    // Another body: the values for a missing one.
    AppNcapTransaction* other = Incoming(Request(5,
                                                 "<Keypress><KeyExtension>Remote"
                                                 "</KeyExtension><KeyCode>35</KeyCode>"
                                                 "</Keypress>"));
    // A missing body reads as the unknown codes 6, 5 and 3, not as the NONE codes. Index 0 is
    // already past the end here, as there are no channels, and still gets an answer.
    EXPECT_EQ(AppNcapMediaControlTransactionGetNumChannels(other), 0u);
    EXPECT_EQ(AppNcapMediaControlTransactionGetCommand(other), 6);
    EXPECT_EQ(AppNcapMediaControlTransactionGetChannelMediaType(other, 0), 5);
    EXPECT_EQ(AppNcapMediaControlTransactionGetChannelMediaSource(other, 0), 3);
    EXPECT_TRUE(AppNcapKeypressTransactionIsRemote(other));
    EXPECT_EQ(AppNcapKeypressTransactionGetKeyCode(other), 35u);
    AppNcapTransaction* local = Incoming(Request(6, "<Keypress><KeyCode>7</KeyCode></Keypress>"));
    // Without a KeyExtension the key counts as not remote.
    EXPECT_FALSE(AppNcapKeypressTransactionIsRemote(local));
    EXPECT_EQ(AppNcapKeypressTransactionGetKeyCode(local), 7u);
    // 0 is also the answer for another body, so a caller cannot tell the two apart by the key code
    // alone; the transaction type has to decide.
    EXPECT_EQ(AppNcapKeypressTransactionGetKeyCode(Incoming(Request(9, "<UnbindUser/>"))), 0u);

    AppNcapTransaction* fecc = Incoming(
        Request(10,
                "<EventNotify><FeccEndpointUpdate><FeccEndpointUri>sip:a@x</FeccEndpointUri>"
                "<FeccEndpointUri>sip:b@x</FeccEndpointUri></FeccEndpointUpdate></EventNotify>"));
    EXPECT_TRUE(AppNcapEventNotifyTransactionHasFeccEndpointUpdate(fecc));
    EXPECT_FALSE(AppNcapEventNotifyTransactionHasConferenceInfoUpdate(fecc));
    const RuxStringVector* uris = AppNcapEventNotifyTransactionGetFeccEndpointUris(fecc);
    ASSERT_TRUE(uris);
    // Fatal on a mismatch, because the next lines read two elements directly from begin.
    ASSERT_EQ(RuxStringVectorSize(uris), 2u);
    EXPECT_STREQ(RuxStringCStr(uris->begin), "sip:a@x");
    EXPECT_STREQ(RuxStringCStr(uris->begin + 1), "sip:b@x");
    EXPECT_EQ(AppNcapEventNotifyTransactionGetRecording(fecc), nullptr);

    AppNcapTransaction* info =
        Incoming(Request(11,
                         "<EventNotify><ConferenceInfoUpdate><Recording>true</Recording>"
                         "</ConferenceInfoUpdate></EventNotify>"));
    EXPECT_TRUE(AppNcapEventNotifyTransactionHasConferenceInfoUpdate(info));
    // The pointer tells whether the member was sent and the value behind it what was sent, so both
    // are checked: testing the pointer alone would also accept a Recording of false.
    ASSERT_TRUE(AppNcapEventNotifyTransactionGetRecording(info));
    EXPECT_TRUE(*AppNcapEventNotifyTransactionGetRecording(info));
    // The update is there but has no Webcasting, which reads as null and not as false.
    EXPECT_EQ(AppNcapEventNotifyTransactionGetWebcasting(info), nullptr);
    EXPECT_EQ(AppNcapEventNotifyTransactionGetFeccEndpointUris(info), nullptr);
}

TEST_F(NcapTransactionTest, LectureModeReaders)
{
    struct Row
    {
        const char* body;
        // Runs opposite to a bool: 0 stands for true, 1 for false, and 2 for no answer.
        int32_t stage;
        const char* presenter;  // null: no presenter
        int32_t mute;
        // Also reversed: 0 means the hand was dismissed and 1 that it was not, so the result must
        // not be used directly as a condition.
        int32_t handDismissed;
    };
    // The third row has the status update without any member: the presenter is "" because the body
    // exists, whereas the UserStatusUpdate rows give null. Both switches then read 2, the same as
    // for another body.
    const Row rows[] = {
        {"<LectureStatusUpdate muteAudio=\"true\"><Lecture>true</Lecture>"
         "<PresenterParticipantId>p-17</PresenterParticipantId></LectureStatusUpdate>",
         0, "p-17", 0, 1},
        {"<LectureStatusUpdate muteAudio=\"false\"><Lecture>false</Lecture>"
         "</LectureStatusUpdate>",
         1, "", 1, 1},
        {"<LectureStatusUpdate/>", 2, "", 2, 1},
        {"<UserStatusUpdate><HandDismissedNotification><Description>done</Description>"
         "</HandDismissedNotification></UserStatusUpdate>",
         2, nullptr, 2, 0},
        {"<UserStatusUpdate/>", 2, nullptr, 2, 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.body);
        // All rows use id 30, and each delivery is still expected to be reported as a transaction
        // of its own.
        AppNcapTransaction* t =
            Incoming(Request(30, std::string("<LectureMode>") + row.body + "</LectureMode>"));
        ASSERT_TRUE(t);
        EXPECT_EQ(AppNcapLectureModeTransactionGetStage(t), row.stage);
        const char* presenter = AppNcapLectureModeTransactionGetPresenter(t);
        if (row.presenter)
        {
            ASSERT_TRUE(presenter);
            EXPECT_STREQ(presenter, row.presenter);
        }
        else
        {
            EXPECT_EQ(presenter, nullptr);
        }
        EXPECT_EQ(AppNcapLectureModeTransactionGetMuteAudio(t), row.mute);
        EXPECT_EQ(AppNcapLectureModeTransactionIsHandDismissed(t), row.handDismissed);
    }
}

TEST_F(NcapTransactionTest, JoinToLegacyTexts)
{
    // The six texts all differ, so a reader that answers a neighbouring member is caught.
    AppNcapTransaction* t = Incoming(
        Request(21,
                "<JoinToLegacy><Token>tk-5521</Token><Prefix>9</Prefix><FromUserName>alice"
                "</FromUserName><FromExtNumber>1001</FromExtNumber><ToExtension>2002</ToExtension>"
                "<EndpointGuid>0F3A</EndpointGuid></JoinToLegacy>"));
    ASSERT_TRUE(t);
    EXPECT_STREQ(AppNcapJoinToLegacyTransactionGetToken(t), "tk-5521");
    EXPECT_STREQ(AppNcapJoinToLegacyTransactionGetPrefix(t), "9");
    EXPECT_STREQ(AppNcapJoinToLegacyTransactionGetFromUserName(t), "alice");
    EXPECT_STREQ(AppNcapJoinToLegacyTransactionGetFromExtNumber(t), "1001");
    EXPECT_STREQ(AppNcapJoinToLegacyTransactionGetToExtension(t), "2002");
    EXPECT_STREQ(AppNcapJoinToLegacyTransactionGetEndpointGuid(t), "0F3A");
    AppNcapTransaction* other = Incoming(Request(22, "<UnbindUser/>"));
    EXPECT_EQ(AppNcapJoinToLegacyTransactionGetToken(other), nullptr);
    EXPECT_EQ(AppNcapJoinToLegacyTransactionGetEndpointGuid(other), nullptr);
}

// Each code goes through the whole path: a_ turns it into the text of its message, and b_ turns
// the received text back into a code.
TEST_F(NcapTransactionTest, CameraCodesTravelBothWays)
{
    struct Row
    {
        int32_t code;
        const char* sent;
    };
    // Code 8 lies outside the enumeration. It is sent as "None", so it comes back as 0 and is the
    // one row that does not return unchanged.
    const Row rows[] = {{1, "TiltDown"},     {2, "TiltUp"}, {3, "PanLeft"},
                        {4, "PanRight"},     {5, "ZoomIn"}, {6, "ZoomOut"},
                        {7, "ViscaCommand"}, {0, "None"},   {8, "None"}};
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        SCOPED_TRACE(rows[i].code);
        // Null for the command id and the command data is accepted; the indication is sent without
        // them being given.
        ASSERT_TRUE(AppNcapRemoteControlTransactionSend(AppNcapRemoteControlTransactionCreate(
            a_.client, "sip:a@x", "sip:b@x", rows[i].code, nullptr, nullptr)));
        ASSERT_TRUE(a_.WaitSent(i + 1));
        // CameraContol is the element name as it goes over the wire, so the search text has to
        // keep exactly this spelling.
        EXPECT_NE(
            a_.Sent()[i].find(std::string("<CameraContol>") + rows[i].sent + "</CameraContol>"),
            std::string::npos)
            << a_.Sent()[i];
        // The messages of a_ are the only ones b_ has received so far, so report i belongs to row
        // i. A document typed to b_ before or inside the loop would shift the indexes.
        ASSERT_TRUE(b_.WaitReported(i + 1));
        EXPECT_EQ(AppNcapRemoteControlTransactionGetCommand(b_.At(i).transaction),
                  rows[i].code == 8 ? 0 : rows[i].code);
    }
    // A message that is no indication.
    AppNcapTransaction* other = Incoming(Request(40, "<UnbindUser/>"));
    EXPECT_EQ(AppNcapRemoteControlTransactionGetSourceUri(other), nullptr);
    EXPECT_EQ(AppNcapRemoteControlTransactionGetCommand(other), 0);
}

TEST_F(NcapTransactionTest, ExtensionKeepsEveryTextInOrder)
{
    AppNcapTransaction* t = Incoming(
        "<Root><Extension><x:A xmlns:x=\"urn:x\">1</x:A><y:B xmlns:y=\"urn:y\" n=\"2\"/>"
        "</Extension></Root>");
    ASSERT_TRUE(t);
    // An extension carries no RequestID, and its transaction reads as id 0.
    EXPECT_EQ(AppNcapTransactionGetId(t), 0u);
    RuxString out;
    // The string starts with content of its own to show that the reader appends and does not
    // replace.
    RuxStringConstructCStr(&out, "seen:", RuxAllocatorGetDefault());
    EXPECT_TRUE(AppNcapExtensionMessageTransactionGetUnparsed(t, &out));
    // The content is written out anew, not copied byte for byte: the empty y:B element comes back
    // with a start and an end tag, while its namespace declaration and attribute are kept.
    EXPECT_STREQ(RuxStringCStr(&out),
                 "seen:<x:A xmlns:x=\"urn:x\">1</x:A><y:B xmlns:y=\"urn:y\" n=\"2\"></y:B>");
    AppNcapTransaction* request = Incoming(Request(41, "<UnbindUser/>"));
    EXPECT_FALSE(AppNcapExtensionMessageTransactionGetUnparsed(request, &out));
    RuxStringDestruct(&out);

    // One sent by A arrives at B with its text unchanged, and A keeps nothing of it.
    ASSERT_TRUE(AppNcapExtensionMessageTransactionSend(AppNcapExtensionMessageTransactionCreate(
        a_.client, "<x:Ping xmlns:x=\"urn:x\">3</x:Ping>")));
    // The extension and the request typed above were the first two reports of b_, so the message
    // from a_ is the third, at index 2.
    ASSERT_TRUE(b_.WaitReported(3));
    RuxString ping;
    RuxStringConstructDefault(&ping, RuxAllocatorGetDefault());
    EXPECT_TRUE(AppNcapExtensionMessageTransactionGetUnparsed(b_.At(2).transaction, &ping));
    EXPECT_STREQ(RuxStringCStr(&ping), "<x:Ping xmlns:x=\"urn:x\">3</x:Ping>");
    RuxStringDestruct(&ping);
}

// Answers one request of each kind through its own Respond operation and compares the complete
// document sent, so element order and left-out elements count too.
TEST_F(NcapTransactionTest, RespondOperationsAnswerWithTheRequestId)
{
    // Keeps the responses from going on to a_, which has sent no request they could belong to.
    b_.forward = false;
    struct Row
    {
        const char* body;
        std::function<bool(AppNcapTransaction*)> respond;
        const char* answer;
    };
    // Code 1 gives OK with an empty ReasonCode; 2, 3 and 4 all give Error and differ in the
    // ReasonCode, where 2 is written as "None". ReasonText appears only in the row that passes a
    // text.
    const Row rows[] = {
        {"<UnbindUser/>",
         [](AppNcapTransaction* t) { return AppNcapUnbindUserTransactionRespond(t, 1, nullptr); },
         "<ResponseCode>OK</ResponseCode><ReasonCode></ReasonCode>"},
        {"<MediaControl><Command>Mute</Command><MediaChannel><MediaType>Audio</MediaType>"
         "<MediaSource>Local</MediaSource></MediaChannel></MediaControl>",
         [](AppNcapTransaction* t)
         { return AppNcapMediaControlTransactionRespond(t, 4, "not now"); },
         "<ResponseCode>Error</ResponseCode><ReasonCode>Invalid state</ReasonCode>"
         "<ReasonText>not now</ReasonText>"},
        {"<Keypress><KeyCode>1</KeyCode></Keypress>",
         [](AppNcapTransaction* t) { return AppNcapKeypressTransactionRespond(t, 3, nullptr); },
         "<ResponseCode>Error</ResponseCode><ReasonCode>Unauthorized</ReasonCode>"},
        {"<EventNotify><ConferenceInfoUpdate/></EventNotify>",
         [](AppNcapTransaction* t) { return AppNcapEventNotifyTransactionRespond(t, 1, nullptr); },
         "<ResponseCode>OK</ResponseCode><ReasonCode></ReasonCode>"},
        {"<LectureMode><UserStatusUpdate/></LectureMode>",
         [](AppNcapTransaction* t) { return AppNcapLectureModeTransactionRespond(t, 2, nullptr); },
         "<ResponseCode>Error</ResponseCode><ReasonCode>None</ReasonCode>"},
    };
    int id = 50;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.body);
        // Serves as the index of both the report and the response, because each turn adds exactly
        // one of each. In the third turn n is 2: report 2 is answered, the wait is for three sent
        // messages, and message 2 is compared.
        const size_t n = b_.ReportedSnapshot().size();
        AppNcapTransaction* t = Incoming(Request(id, row.body));
        ASSERT_TRUE(t);
        // Must come before the answer: a Respond that succeeds hands the transaction to the NCAP
        // thread, which releases it, so the record in b_ may not hold on to it.
        b_.Disown(n);
        ASSERT_TRUE(row.respond(t));
        ASSERT_TRUE(b_.WaitSent(n + 1));
        EXPECT_EQ(b_.Sent()[n], appncaptest::Document("<Response><RequestID>" + std::to_string(id) +
                                                      "</RequestID>" + row.answer + "</Response>"));
        // A new id for each row, so that a response carrying the id of an earlier request would
        // not match.
        ++id;
    }
}
}  // namespace
