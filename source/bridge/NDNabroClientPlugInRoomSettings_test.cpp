// The bridge's room settings, invitations and room-link joins over the scripted client library:
// the portal requests each window request becomes (records compared whole against records built
// from the field tables), the answers built from the portal's results, and the roads of a link
// join as guest and as user.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <type_traits>

#include "NDClientRecordWriter.h"
#include "NDContact.h"
#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDMachineTestSupport.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponseModeratorMode.h"
#include "NDRequestResponsePluginMessage.h"
#include "NDRequestResponsePromptForRoomLink.h"
#include "NDRequestResponseRoomModeratorPinSetting.h"
#include "NDRequestResponseRoomPinSetting.h"
#include "NDRequestResponseRoomUrlSetting.h"
#include "NDRequestResponseRoomWebcastPinSetting.h"
#include "NDRequestResponseRoomWebcastUrlSetting.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRequestResponseUpdateConferenceInfo.h"
#include "NDRoomDetailsWindow.h"
#include "NDSettings.h"
#include "NabroClientPortalRecords.h"

namespace
{
// Turns a bridge answer into one line of text, so tests can compare its fields after the message
// itself is gone. Make installs it as the harness's describe hook. The casts are tried in turn,
// and a type not listed here yields an empty string. The expected texts in the tests repeat these
// formats literally, so changing a format means changing them too.
QString NDRoomTestDescribe(const NDRequestResponse* message)
{
    auto* any = const_cast<NDRequestResponse*>(message);
    if (auto* url = dynamic_cast<NDRequestResponseRoomUrlSetting*>(any))
        return QStringLiteral("op=%1 value=%2").arg(url->GetOperation()).arg(url->GetUrl());
    if (auto* url = dynamic_cast<NDRequestResponseRoomWebcastUrlSetting*>(any))
        return QStringLiteral("op=%1 value=%2").arg(url->GetOperation()).arg(url->GetUrl());
    if (auto* pin = dynamic_cast<NDRequestResponseRoomPinSetting*>(any))
        return QStringLiteral("op=%1 value=%2").arg(pin->GetOperation()).arg(pin->GetPin());
    if (auto* pin = dynamic_cast<NDRequestResponseRoomWebcastPinSetting*>(any))
        return QStringLiteral("op=%1 value=%2").arg(pin->GetOperation()).arg(pin->GetPin());
    if (auto* pin = dynamic_cast<NDRequestResponseRoomModeratorPinSetting*>(any))
        return QStringLiteral("op=%1 value=%2").arg(pin->GetOperation()).arg(pin->GetPin());
    // The two numbers are filled in first and the four texts in a single arg call. That call
    // replaces its markers in one pass, so a percent sequence inside a link or subject is not
    // mistaken for a later marker.
    if (auto* invite = dynamic_cast<NDRequestResponseInviteContent*>(any))
        return QStringLiteral("state=%1 caller=%2 room=%3 link=%4 subject=%5 body=%6")
            .arg(invite->GetReplyKind())
            .arg(invite->GetCaller())
            .arg(invite->GetRoomId(), invite->GetRoomUrl(), invite->GetSubject(),
                 invite->GetBody());
    if (auto* info = dynamic_cast<NDRequestResponseUpdateConferenceInfo*>(any))
        return QStringLiteral("kind=%1 flag=%2 text=%3")
            .arg(info->GetInfoKind())
            .arg(info->GetFlag() ? 1 : 0)
            .arg(info->GetText());
    return QString();
}

// Reads a 32-bit word in the machine's own byte order. A record too short for the offset gives 0,
// so a truncated record fails the comparison with a request code instead of being read past its
// end. In the room requests offset 0 holds the code and offset 4 the request id.
uint32_t NDRoomTestU32(const QByteArray& record, int offset)
{
    uint32_t value = 0;
    if (record.size() >= offset + 4)
        std::memcpy(&value, record.constData() + offset, 4);
    return value;
}

// Copies the record's memory as it stands, padding included. Callers therefore zero the whole
// structure before filling it, and the type must be a plain one without pointers to its contents.
template <typename Record>
QByteArray NDRoomTestBytes(const Record& record)
{
    return QByteArray(reinterpret_cast<const char*>(&record), sizeof record);
}

// A portal answer of the code with the head's error and the portal's result after the head.
QByteArray NDRoomTestResult(uint32_t code, uint32_t error, uint32_t result)
{
    // Gives 20 bytes: code at 0, error at 4, status 200 at 8, request id 0 at 12 and the portal's
    // result at 16. For example, code 40 with error 0 and result 1001 is a link creation that
    // reached the portal and was refused there.
    return NDClientRecordWriter().U32(code).U32(error).U32(200).U32(0).U32(result).Bytes();
}

// The room record of the library's room requests: head, room id (256); with a PIN (64).
QByteArray NDRoomTestRoomRecord(uint32_t code, const QByteArray& room, const QByteArray* pin,
                                uint32_t requestId = 0)
{
    NDClientRecordWriter writer;
    writer.U32(code).U32(requestId).Text(room, 256);
    // A null pointer leaves the PIN field out altogether, giving 4 + 4 + 256 = 264 bytes. An empty
    // PIN would still write its 64 bytes and give 328, which is why the parameter is a pointer and
    // not just a text.
    if (pin != nullptr)
        writer.Text(*pin, 64);
    return writer.Bytes();
}

// The library's room-key record (codes 57, 58, 59).
QByteArray NDRoomTestRoomKeyRecord(uint32_t code, const QByteArray& portal, const QByteArray& key,
                                   const QByteArray& name, const QByteArray& pin,
                                   uint32_t clientType, uint8_t camera, uint8_t microphone,
                                   uint8_t speaker)
{
    // The fields add up to 8 + 512 + 256 + 256 + 64 + 128 + 64 + 4 + 3 = 1295 bytes. The 128-byte
    // and 64-byte texts before the client type are expected empty in all three requests. The last
    // three bytes are the mute flags, in the order camera, microphone, speaker.
    return NDClientRecordWriter()
        .U32(code)
        .U32(0)
        .Text(portal, 512)
        .Text(key, 256)
        .Text(name, 256)
        .Text(pin, 64)
        .Text("", 128)
        .Text("", 64)
        .U32(clientType)
        .U8(camera)
        .U8(microphone)
        .U8(speaker)
        .Bytes();
}

// The fixture behind these tests. A test makes the bridge, sends a window request with Send, looks
// at what went out with Portal, plays the portal with Answer and reads the resulting answers with
// Received.
class NDBridgeRoomSettings : public NDMachineFixture
{
protected:
    void SetUp() override
    {
        NDMachineFixture::SetUp();
        // Some tests write AuthenticationMethod into this group. It is removed before and after
        // each test, so a SAML case cannot change how the next test's bridge behaves.
        NDSettings()->remove(QStringLiteral("external"));
    }

    void TearDown() override
    {
        NDMachineFixture::TearDown();
        NDSettings()->remove(QStringLiteral("external"));
    }

    // Kept out of SetUp so that a test can first set delays, actions and settings for the bridge.
    // Calls made while the bridge starts are cleared, so Portal begins empty. Clearing drops the
    // recorded calls but does not restart the count of sends that RefuseEvent goes by.
    void Make()
    {
        MakeBridge();
        harness->describe = NDRoomTestDescribe;
        library.ClearCalls();
    }

    // Sends the request through the dispatch and lets the bridge run it.
    void Send(NDRequestResponse* request)
    {
        harness->Send(request);
        Settle();
    }

    // Emits a portal answer and lets the bridge and this thread run what follows.
    void Answer(const QByteArray& payload)
    {
        library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP, payload);
        Settle();
        QCoreApplication::processEvents();
    }

    // Returns a copy of the portal requests recorded since the last ClearCalls, in sending order.
    // A copy taken before a further Send or Answer does not show what followed, so tests fetch it
    // again.
    std::vector<NDScriptedClientLibrary::Call> Portal()
    {
        return Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP);
    }

    bool Logged(int level, const std::string& start)
    {
        return NDTestLoggedStart(capture, level, start);
    }

    // A room-listing answer for the listing sent last: one room with the link.
    void AnswerListing(const QByteArray& room, const char* link)
    {
        // The answer must repeat the request id of the listing it belongs to, so the id is taken
        // from the last request sent. The assertions leave only this helper when they fail; the
        // calling test goes on.
        const auto sent = Portal();
        ASSERT_FALSE(sent.empty());
        ASSERT_EQ(NDRoomTestU32(sent.back().record, 0), 13u);
        NabroClientPrivateSoapOutEventSearch answer;
        // Zeroing leaves the PIN texts empty and the flags at 0, so the listed room has only what
        // is filled in below.
        std::memset(&answer, 0, sizeof answer);
        answer.head = {13, 0, 200, NDRoomTestU32(sent.back().record, 4)};
        answer.count = 1;
        std::strcpy(answer.entities[0].entityID, room.constData());
        answer.entities[0].entityType = 2;
        std::strcpy(answer.entities[0].roomURL, link);
        Answer(NDRoomTestBytes(answer));
    }

    // Pending events are run first, because answers reach this thread through its event loop. The
    // list keeps growing for the whole test, so a test that expects one new answer notes the size
    // beforehand and compares with size + 1.
    std::vector<NDControllerHarness::Received> Received()
    {
        QCoreApplication::processEvents();
        return harness->ReceivedSoFar();
    }
};

// Builds a settings request of the given class. Operation 0 sets the value, 1 removes it and 2
// reads it. The caller gets a bare pointer and hands it on through Send.
template <typename Setting>
Setting* NDRoomTestSetting(const QString& room, int operation, const QString& value = QString())
{
    auto* setting = new Setting();
    setting->SetRoomId(room);
    setting->SetOperation(operation);
    // The choice has to be made at compile time: the link classes are given their value through
    // SetUrl and the PIN classes through SetValue. The branch not taken is discarded for the class
    // at hand and need not compile for it.
    if constexpr (std::is_same_v<Setting, NDRequestResponseRoomUrlSetting> ||
                  std::is_same_v<Setting, NDRequestResponseRoomWebcastUrlSetting>)
        setting->SetUrl(value);
    else
        setting->SetValue(value);
    return setting;
}
}  // namespace

// ---- Room settings ----

TEST_F(NDBridgeRoomSettings, EachSettingSendsItsPortalRequestWithTheRoomAndTheWholePin)
{
    Make();
    const QString pin16 = QStringLiteral("1234567890123456");
    const QByteArray room = "room-7";
    // One request and what it must cause. A null pin means the portal record has no PIN field, and
    // logged is the start of a log message that must appear while the request runs.
    struct Row
    {
        const char* what;
        // A factory and not a finished object, so each request is created only when its row is
        // sent.
        std::function<NDRequestResponse*()> make;
        uint32_t code;  // 13: a room listing; 0: nothing sent
        const char* pin;
        const char* logged;
    };
    // Setting and removing have a code for each kind of value. The reads of the room link, room
    // PIN and moderator PIN all use the room listing, 13, while the webcast link has its own read,
    // 45. The webcast PIN's read sends nothing, as its value comes with the webcast link's answer.
    const Row rows[] = {
        {"link set", [&] { return NDRoomTestSetting<NDRequestResponseRoomUrlSetting>(room, 0); },
         40, nullptr, "room url status search"},
        {"link remove", [&] { return NDRoomTestSetting<NDRequestResponseRoomUrlSetting>(room, 1); },
         41, nullptr, "room url status search"},
        {"link read", [&] { return NDRoomTestSetting<NDRequestResponseRoomUrlSetting>(room, 2); },
         13, nullptr, "room url status search"},
        {"webcast link set",
         [&] { return NDRoomTestSetting<NDRequestResponseRoomWebcastUrlSetting>(room, 0); }, 43,
         nullptr, "webcast url status search"},
        {"webcast link remove",
         [&] { return NDRoomTestSetting<NDRequestResponseRoomWebcastUrlSetting>(room, 1); }, 44,
         nullptr, "webcast url status search"},
        {"webcast link read",
         [&] { return NDRoomTestSetting<NDRequestResponseRoomWebcastUrlSetting>(room, 2); }, 45,
         nullptr, "webcast url status search"},
        {"pin set",
         [&] { return NDRoomTestSetting<NDRequestResponseRoomPinSetting>(room, 0, pin16); }, 27,
         "1234567890123456", "room pin request"},
        {"pin of 20 cut to 16",
         [&]
         {
             // Twenty digits go in and the first sixteen must come out: 12345678901234567890
             // becomes 1234567890123456, followed by a zero byte.
             return NDRoomTestSetting<NDRequestResponseRoomPinSetting>(
                 room, 0, QStringLiteral("12345678901234567890"));
         },
         27, "1234567890123456", "room pin request"},
        {"pin remove", [&] { return NDRoomTestSetting<NDRequestResponseRoomPinSetting>(room, 1); },
         28, nullptr, "room pin request"},
        {"pin read", [&] { return NDRoomTestSetting<NDRequestResponseRoomPinSetting>(room, 2); },
         13, nullptr, "room pin request"},
        {"webcast pin set",
         [&] { return NDRoomTestSetting<NDRequestResponseRoomWebcastPinSetting>(room, 0, pin16); },
         46, "1234567890123456", "webcast pin request"},
        {"webcast pin remove",
         [&] { return NDRoomTestSetting<NDRequestResponseRoomWebcastPinSetting>(room, 1); }, 47,
         nullptr, "webcast pin request"},
        {"webcast pin read",
         [&] { return NDRoomTestSetting<NDRequestResponseRoomWebcastPinSetting>(room, 2); }, 0,
         nullptr, "Ensure webcast link request goes separately to get this data"},
        {"moderator pin set",
         [&]
         { return NDRoomTestSetting<NDRequestResponseRoomModeratorPinSetting>(room, 0, pin16); },
         48, "1234567890123456", "moderator pin request"},
        {"moderator pin remove",
         [&] { return NDRoomTestSetting<NDRequestResponseRoomModeratorPinSetting>(room, 1); }, 49,
         nullptr, "moderator pin request"},
        {"moderator pin read",
         [&] { return NDRoomTestSetting<NDRequestResponseRoomModeratorPinSetting>(room, 2); }, 13,
         nullptr, "moderator pin request"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        library.ClearCalls();
        // Several rows expect the same log text, for instance the three link requests. Only
        // messages after this mark count, so one row cannot pass on the message of an earlier one.
        const size_t mark = capture.Records("AppGui").size();
        Send(row.make());
        const auto sent = Portal();
        if (row.code == 0)
        {
            EXPECT_TRUE(sent.empty());
        }
        else
        {
            ASSERT_EQ(sent.size(), 1u);
            if (row.code == 13)
            {
                // Only the code is checked for a listing, as its record is laid out differently
                // from the room record built below.
                EXPECT_EQ(NDRoomTestU32(sent[0].record, 0), 13u);
            }
            else
            {
                const QByteArray pin = row.pin ? QByteArray(row.pin) : QByteArray();
                // The webcast link's read carries an id of its own: its answer names no room.
                const uint32_t id = row.code == 45 ? NDRoomTestU32(sent[0].record, 4) : 0;
                if (row.code == 45)
                {
                    EXPECT_NE(id, 0u);
                }
                // The expected record is cut to the length actually sent, so this comparison alone
                // would accept a record that ends early. The size check after it completes the
                // test: 328 bytes with a PIN, 264 without.
                EXPECT_EQ(sent[0].record,
                          NDRoomTestRoomRecord(row.code, room, row.pin ? &pin : nullptr, id)
                              .left(sent[0].record.size()));
                EXPECT_EQ(sent[0].record.size(), row.pin ? 4 + 4 + 256 + 64 : 4 + 4 + 256);
                if (row.pin)
                {
                    // The PIN field starts at 8 + 256 = 264, so its 17th byte is at 280. For the
                    // twenty-digit PIN an uncut text would have the digit 7 there.
                    EXPECT_EQ(sent[0].record.at(8 + 256 + 16), '\0') << "the 17th byte";
                }
            }
        }
        const auto records = capture.Records("AppGui");
        bool found = false;
        for (size_t i = mark; i < records.size(); ++i)
            found = found || records[i].message.rfind(row.logged, 0) == 0;
        EXPECT_TRUE(found) << row.logged;
    }
    // No setting was answered on the spot, and no PIN reached the log.
    EXPECT_TRUE(Received().empty());
    // Both PINs used above begin with these nine digits, so the search also finds a PIN logged in
    // cut form.
    for (const NDTestLogRecord& record : capture.Records("AppGui"))
        EXPECT_EQ(record.message.find("123456789"), std::string::npos) << record.message;
}

TEST_F(NDBridgeRoomSettings, UnknownRoomsModeratorModeAndRefusedSendsAnswerNothing)
{
    Make();
    // An empty room id stops a request before it reaches the portal, whether it sets a value or
    // reads one.
    Send(NDRoomTestSetting<NDRequestResponseRoomPinSetting>(QString(), 0, QStringLiteral("1111")));
    Send(NDRoomTestSetting<NDRequestResponseRoomUrlSetting>(QString(), 2));
    EXPECT_TRUE(Portal().empty());
    EXPECT_TRUE(Logged(ND_LOG_WARNING, "Unknown room id"));
    Send(new NDRequestResponseModeratorMode());
    // Refuses the first portal send counted from the library's start. The number 1 fits only
    // because none of the requests above sent anything to the portal.
    library.RefuseEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, {1});
    Send(NDRoomTestSetting<NDRequestResponseRoomModeratorPinSetting>(QStringLiteral("r"), 1));
    EXPECT_TRUE(Logged(ND_LOG_WARNING, "Error moderator pin"));
    // Neither the unknown room, the moderator mode request nor the refused send produces an
    // answer, so a window gets no reply in these cases.
    EXPECT_TRUE(Received().empty());
}

TEST_F(NDBridgeRoomSettings, EachPortalAnswerIsANewSettingWithItsOperationAndError12OnFailure)
{
    // No request is sent in this test. The bridge has to derive the answer's type and operation
    // from the code in the portal's record alone.
    Make();
    struct Row
    {
        uint32_t code;
        int type;
        int operation;
    };
    // Codes come in pairs, the first setting the value and the second removing it. Code 46 must
    // thus give a webcast PIN answer with operation 0, and 47 the same type with operation 1.
    const Row rows[] = {
        {27, ND_REQUEST_TYPE_ROOM_PIN, 0},
        {28, ND_REQUEST_TYPE_ROOM_PIN, 1},
        {40, ND_REQUEST_TYPE_ROOM_URL_SETTING, 0},
        {41, ND_REQUEST_TYPE_ROOM_URL_SETTING, 1},
        {43, ND_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING, 0},
        {44, ND_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING, 1},
        {46, ND_REQUEST_TYPE_ROOM_WEBCAST_PIN, 0},
        {47, ND_REQUEST_TYPE_ROOM_WEBCAST_PIN, 1},
        {48, ND_REQUEST_TYPE_ROOM_MODERATOR_PIN, 0},
        {49, ND_REQUEST_TYPE_ROOM_MODERATOR_PIN, 1},
    };
    // The head's error, a refusal by the portal, and success.
    const struct
    {
        // The error codes from the portal are not passed on. An error of 7 in the head and a
        // result of 1001 both become 12, and only error 0 together with result 1000 becomes 0.
        uint32_t error, result;
        int errorCode;
    } outcomes[] = {{7, 0, 12}, {0, 1001, 12}, {0, 1000, 0}};
    for (const Row& row : rows)
        for (const auto& outcome : outcomes)
        {
            SCOPED_TRACE(testing::Message()
                         << row.code << " error " << outcome.error << " result " << outcome.result);
            // Thirty answers arrive in this test, ten codes with three outcomes each, and the list
            // keeps them all. Exactly one more must be there after each portal answer.
            const size_t before = Received().size();
            Answer(NDRoomTestResult(row.code, outcome.error, outcome.result));
            const auto received = Received();
            ASSERT_EQ(received.size(), before + 1);
            EXPECT_EQ(received.back().type, row.type);
            EXPECT_EQ(received.back().errorCode, outcome.errorCode);
            EXPECT_TRUE(received.back().answerTimeStamped);
            // The space after the number belongs to the check: without it, operation 1 would also
            // match a text starting with op=10. The value behind it is left open.
            EXPECT_TRUE(
                received.back().fields.startsWith(QStringLiteral("op=%1 ").arg(row.operation)))
                << received.back().fields.toStdString();
        }
}

TEST_F(NDBridgeRoomSettings, TheWebcastPinArrivesAfterTheWebcastLinkReadAsAMaskOrEmpty)
{
    Make();
    // The portal reports only whether a webcast PIN exists, not the PIN. With the flag at 1 the
    // bridge must make up a mask, and with 0 it must answer an empty value.
    for (const uint8_t hasPin : {uint8_t(1), uint8_t(0)})
    {
        SCOPED_TRACE(hasPin);
        const size_t before = Received().size();
        NabroClientPrivateSoapOutEventWebcastUrl answer;
        std::memset(&answer, 0, sizeof answer);
        answer.head = {45, 0, 200, 0};
        answer.result = 1000;
        std::strcpy(answer.webcastURL, "https://portal.example/cast/9");
        answer.hasWebcastPIN = hasPin;
        Answer(NDRoomTestBytes(answer));
        const auto received = Received();
        // One portal answer becomes two window answers, the link first and the PIN directly after
        // it. The indexes below rely on that order.
        ASSERT_EQ(received.size(), before + 2);
        EXPECT_EQ(received[before].type, ND_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING);
        EXPECT_EQ(received[before].fields, "op=2 value=https://portal.example/cast/9");
        EXPECT_EQ(received[before + 1].type, ND_REQUEST_TYPE_ROOM_WEBCAST_PIN);
        // Takes everything after the second equals sign. The text "op=2 value=@@@@" splits into
        // "op", "2 value" and "@@@@", and the last part is the value.
        const QString value = received[before + 1].fields.section(QLatin1Char('='), 2);
        if (hasPin)
        {
            EXPECT_TRUE(NDRequestResponseRoomSetting::IsPinMask(value)) << value.toStdString();
            // The mask's length is held to a range and not to one number. The upper end, 17, is
            // one more than the 16 characters a PIN can have when it is sent.
            EXPECT_GE(value.size(), 8);
            EXPECT_LE(value.size(), 17);
        }
        else
        {
            EXPECT_TRUE(value.isEmpty());
        }
    }
    EXPECT_TRUE(Logged(ND_LOG_INFO, "response to NABRO_CLIENT_PRIVATE_SOAP_GET_WEBCAST_PIN"));
    // Answers shorter than their records are dropped: a link or text read past the payload would
    // be made up.
    const size_t before = Received().size();
    // Twenty bytes hold the head and the result but not the link that code 45 promises, nor the
    // text of code 51 below. The success result 1000 must not be enough for an answer.
    Answer(NDRoomTestResult(45, 0, 1000));
    Answer(NDRoomTestResult(51, 0, 1000));
    // A bare head of 16 bytes without the result word. The bridge can tell neither success nor
    // failure from it, so it must not answer at all.
    Answer(NDClientRecordWriter().U32(40).U32(0).U32(200).U32(0).Bytes());
    EXPECT_EQ(Received().size(), before);
    EXPECT_TRUE(Logged(ND_LOG_WARNING, "Short payload for out-event 200900"));
}

// The reads are answered by new objects; each carries the id of the read that asked, the webcast
// PIN's too although its answer is built from the webcast link's.
TEST_F(NDBridgeRoomSettings, ReadAnswersCarryTheIdOfTheReadThatAsked)
{
    Make();
    auto* link = NDRoomTestSetting<NDRequestResponseRoomUrlSetting>("room-7", 2);
    auto* webcast = NDRoomTestSetting<NDRequestResponseRoomWebcastUrlSetting>("room-7", 2);
    auto* pin = NDRoomTestSetting<NDRequestResponseRoomPinSetting>("room-7", 2);
    auto* moderator = NDRoomTestSetting<NDRequestResponseRoomModeratorPinSetting>("room-7", 2);
    auto* webcastPin = NDRoomTestSetting<NDRequestResponseRoomWebcastPinSetting>("room-7", 2);
    // The ids are copied out before anything is sent, because the requests are handed over by Send
    // and the pointers are not used for their fields afterwards.
    const std::map<int, int> asked = {
        {ND_REQUEST_TYPE_ROOM_URL_SETTING, link->GetRequestId()},
        {ND_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING, webcast->GetRequestId()},
        {ND_REQUEST_TYPE_ROOM_PIN, pin->GetRequestId()},
        {ND_REQUEST_TYPE_ROOM_MODERATOR_PIN, moderator->GetRequestId()},
        {ND_REQUEST_TYPE_ROOM_WEBCAST_PIN, webcastPin->GetRequestId()},
    };
    // The five pointers have different types, so the list's element type has to be written out.
    // All reads are sent before the first answer arrives, which makes the bridge keep several open
    // at once.
    for (NDRequestResponse* read :
         std::initializer_list<NDRequestResponse*>{link, webcast, pin, moderator, webcastPin})
        Send(read);
    const auto sent = Portal();
    // Five reads make four portal requests: three listings for the link, the room PIN and the
    // moderator PIN, and one webcast link read. The webcast PIN waits for the answer to that last
    // one.
    ASSERT_EQ(sent.size(), 4u);
    for (const auto& call : sent)
    {
        const uint32_t code = NDRoomTestU32(call.record, 0);
        if (code == 13)
        {
            NabroClientPrivateSoapOutEventSearch answer;
            std::memset(&answer, 0, sizeof answer);
            // The three listings name the same room, so only the request id repeated here tells
            // the bridge which window read is being answered.
            answer.head = {13, 0, 200, NDRoomTestU32(call.record, 4)};
            answer.count = 1;
            std::strcpy(answer.entities[0].entityID, "room-7");
            Answer(NDRoomTestBytes(answer));
            continue;
        }
        ASSERT_EQ(code, 45u);
        NabroClientPrivateSoapOutEventWebcastUrl answer;
        std::memset(&answer, 0, sizeof answer);
        answer.head = {45, 0, 200, NDRoomTestU32(call.record, 4)};
        answer.result = 1000;
        Answer(NDRoomTestBytes(answer));
    }
    std::map<int, int> answered;
    // Keyed by the answer's type. Comparing the whole map shows a missing answer and a wrong id,
    // and also an answer of a type nobody asked for.
    for (const auto& received : Received()) answered[received.type] = received.requestId;
    EXPECT_EQ(answered, asked);
}

// ---- The room details window over the bridge ----

namespace
{
// The room details window wired to the bridge as the controller wires it; the portal's answers
// come from the scripted library in the records the library writes.
class NDBridgeRoomDetails : public NDBridgeRoomSettings
{
protected:
    void SetUp() override
    {
        NDBridgeRoomSettings::SetUp();
        Make();
        window = std::make_unique<NDRoomDetailsWindow>(nullptr, nullptr);
        // Gives the window the first look at each answer; false leaves the answer to the harness.
        // The range check relies on the five room setting types lying between these two in the
        // enumeration, so a new type placed in between would also reach the window. The window is
        // tested because TearDown destroys it while this hook is still installed.
        harness->take = [this](NDRequestResponse* answer)
        {
            const int type = answer->GetRequestType();
            if (!window || type < ND_REQUEST_TYPE_ROOM_URL_SETTING ||
                type > ND_REQUEST_TYPE_ROOM_MODERATOR_PIN)
                return false;
            window->OnResponse(answer);
            return true;
        };
        // The harness is the context object, so the connection ends when either the window or the
        // harness is destroyed.
        QObject::connect(window.get(), &NDRoomDetailsWindow::SendRequest, harness.get(),
                         [this](NDRequestResponse* request) { harness->Send(request); });
    }

    void TearDown() override
    {
        // The window goes first, while the harness and bridge its signal leads to still exist.
        window.reset();
        NDBridgeRoomSettings::TearDown();
    }

    // Looks the field up by its object name, so renaming a field in the window breaks these tests.
    // An unknown name gives a null pointer.
    QLineEdit* Edit(const char* name)
    {
        return window->findChild<QLineEdit*>(QString::fromLatin1(name));
    }
    bool SaveEnabled()
    {
        return window->findChild<QWidget*>(QStringLiteral("SaveButton"))->isEnabled();
    }
    // Replaces the field's text as a user would: everything selected and erased, then typed.
    void Type(const char* name, const QString& text)
    {
        // Key events are used because a line edit reports them as the user's editing, which
        // setText does not do. With an empty text only the erasing remains, which is how the tests
        // ask for a PIN to be removed.
        QLineEdit* edit = Edit(name);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
    }

    // The portal requests sent since the last call, as "code room".
    std::vector<std::string> Requests()
    {
        // The window's requests have to pass through the bridge before the recorded calls are
        // complete.
        Settle();
        std::vector<std::string> out;
        for (const auto& call : Portal())
        {
            const uint32_t code = NDRoomTestU32(call.record, 0);
            // The listing's entity id and the room records' room id both follow the head.
            std::string text = std::to_string(code) + " " + (call.record.constData() + 8);
            // These three codes set a PIN, which follows the 256-byte room id. A changed room PIN
            // thus reads "27 room-7 4321", while its removal, code 28, has no third part.
            if (code == 27 || code == 46 || code == 48)
                text += std::string(" ") + (call.record.constData() + 8 + 256);
            out.push_back(text);
            // Every record is kept here, saves as well as reads, for AnswerReads to work through
            // later. Clearing the calls below is what limits the next result to new requests.
            sent.push_back(call.record);
        }
        library.ClearCalls();
        return out;
    }

    // Answers every read sent so far with what the portal holds for the rooms.
    struct Held
    {
        // What the portal is to report for one room. Reads of a room that has no entry are not
        // answered yet.
        QByteArray room;
        bool roomPin, moderatorPin, webcastPin;
    };
    void AnswerReads(const std::vector<Held>& rooms)
    {
        std::vector<QByteArray> reads;
        // Swapping empties the member list, so reads held back can be put into it again while the
        // loop walks over the old ones.
        reads.swap(sent);
        for (const QByteArray& record : reads)
        {
            const uint32_t code = NDRoomTestU32(record, 0);
            const QByteArray room(record.constData() + 8);
            const auto held = std::find_if(rooms.begin(), rooms.end(),
                                           [&](const Held& h) { return h.room == room; });
            // A read of a room not listed is kept for a later call. This lets a test answer the
            // rooms in an order of its own, such as the first room after the second was loaded.
            if (held == rooms.end())
            {
                sent.push_back(record);
                continue;
            }
            if (code == 13)
            {
                NabroClientPrivateSoapOutEventSearch answer;
                std::memset(&answer, 0, sizeof answer);
                answer.head = {13, 0, 200, NDRoomTestU32(record, 4)};
                answer.count = 1;
                std::strcpy(answer.entities[0].entityID, room.constData());
                answer.entities[0].entityType = 2;
                std::strcpy(answer.entities[0].roomURL, "https://portal.example/r");
                // The listing gives the room PIN as text but the moderator PIN only as a flag. The
                // window must show a mask for both.
                if (held->roomPin)
                    std::strcpy(answer.entities[0].roomPIN, "2468");
                answer.entities[0].hasModeratorPIN = held->moderatorPin ? 1 : 0;
                Answer(NDRoomTestBytes(answer));
            }
            else if (code == 45)
            {
                NabroClientPrivateSoapOutEventWebcastUrl answer;
                std::memset(&answer, 0, sizeof answer);
                answer.head = {45, 0, 200, NDRoomTestU32(record, 4)};
                answer.result = 1000;
                std::strcpy(answer.webcastURL, "https://portal.example/w");
                answer.hasWebcastPIN = held->webcastPin ? 1 : 0;
                Answer(NDRoomTestBytes(answer));
            }
        }
        QCoreApplication::processEvents();
    }

    NDContact Room(const char* id)
    {
        NDContact room;
        room.SetEntityID(QString::fromLatin1(id));
        room.SetDisplayName(QStringLiteral("Room %1").arg(QString::fromLatin1(id)));
        return room;
    }

    std::unique_ptr<NDRoomDetailsWindow> window;
    std::vector<QByteArray> sent;  // reads not answered yet
};

// The requests of one opening of the window. Four are enough for five values, because the webcast
// PIN comes with the answer to 45.
const std::vector<std::string> kReadsOfRoom7 = {"13 room-7", "45 room-7", "13 room-7", "13 room-7"};
}  // namespace

// Save becomes available once the portal has answered the PIN reads, and sets, changes and
// removes each of the three PINs.
TEST_F(NDBridgeRoomDetails, SaveWaitsForThePinReadsAndSetsChangesAndRemovesEachPin)
{
    // The state of one PIN before the save and what the user does to it. An empty typed text
    // erases the field, whereas a null pointer leaves it untouched.
    struct Field
    {
        bool held;          // the room has this PIN
        const char* typed;  // nullptr: left as shown
    };
    // The save requests are listed in the order room, moderator, webcast. In the first row a held
    // room PIN typed over as 4321 gives code 27, a new moderator PIN 5555 gives 48, and the erased
    // webcast PIN gives 47. A mask left alone adds no request.
    const struct
    {
        const char* what;
        Field room, moderator, webcast;
        std::vector<std::string> saved;
    } rows[] = {
        {"change the room PIN, set the moderator PIN, remove the webcast PIN",
         {true, "4321"},
         {false, "5555"},
         {true, ""},
         {"27 room-7 4321", "48 room-7 5555", "47 room-7"}},
        {"remove the room PIN, change the moderator PIN, set the webcast PIN",
         {true, ""},
         {true, "6666"},
         {false, "777"},
         {"28 room-7", "48 room-7 6666", "46 room-7 777"}},
        {"set the room PIN, remove the moderator PIN, change the webcast PIN, all typed",
         {false, "1234"},
         {true, ""},
         {true, "8888"},
         {"27 room-7 1234", "49 room-7", "46 room-7 8888"}},
        {"the masks left as shown send nothing",
         {true, nullptr},
         {true, nullptr},
         {true, "999"},
         {"46 room-7 999"}},
    };
    // One window serves all rows, so each row also checks that nothing typed or loaded in the row
    // before remains.
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        NDContact room = Room("room-7");
        window->SetContact(&room);
        window->show();
        // SetContact and show together must lead to one set of reads, not one set each.
        EXPECT_EQ(Requests(), kReadsOfRoom7);
        EXPECT_FALSE(SaveEnabled());
        AnswerReads({{"room-7", row.room.held, row.moderator.held, row.webcast.held}});
        EXPECT_TRUE(SaveEnabled());
        // The deduced pair turns each name into a const char pointer, so all three pairs have the
        // same type although the names differ in length. Without that they could not stand in one
        // braced list.
        for (const auto& [name, field] : {std::pair{"EditRoomDetailsRoomPin", row.room},
                                          std::pair{"EditRoomDetailsModeratorPin", row.moderator},
                                          std::pair{"EditRoomDetailsWebcastPin", row.webcast}})
        {
            const QString shown = Edit(name)->text();
            EXPECT_EQ(field.held, !shown.isEmpty()) << name;
            // The field may show nothing but the mask character, so the PIN 2468 from the listing
            // must not appear. For an empty field both sides are empty and the check holds.
            EXPECT_EQ(shown, QString(shown.size(), QLatin1Char('@'))) << name;
            if (field.typed != nullptr)
                Type(name, QString::fromLatin1(field.typed));
        }
        ASSERT_TRUE(SaveEnabled());
        QTest::mouseClick(window->findChild<QWidget*>(QStringLiteral("SaveButton")),
                          Qt::LeftButton);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(Requests(), row.saved);
        // Requests has put the saves into this list too. Clearing it lets the next row begin with
        // its own reads only.
        sent.clear();
    }
}

// Another room loaded into the open window is read at once, and Save waits for its values: the
// fields, and a late answer of the room before, never reach the new room's PINs.
TEST_F(NDBridgeRoomDetails, AnotherRoomLoadedIntoTheOpenWindowIsReadBeforeSaveCanGo)
{
    NDContact first = Room("room-7");
    window->SetContact(&first);
    window->show();
    EXPECT_EQ(Requests(), kReadsOfRoom7);
    // The second room is loaded while all four reads of the first are still unanswered, so answers
    // for both rooms can be on their way at once.
    NDContact second = Room("room-8");
    window->SetContact(&second);
    EXPECT_EQ(Requests(),
              (std::vector<std::string>{"13 room-8", "45 room-8", "13 room-8", "13 room-8"}));
    EXPECT_FALSE(SaveEnabled());
    // The first room, without PINs, answers after the second was loaded: it fills nothing and
    // lets nothing be saved.
    AnswerReads({{"room-7", false, false, false}});
    // Only answers for the first room have arrived, and the reads of room-8 were put back
    // unanswered. Had the window counted these answers as its own, Save would be available now.
    EXPECT_FALSE(SaveEnabled());
    for (const char* name :
         {"EditRoomDetailsRoomPin", "EditRoomDetailsModeratorPin", "EditRoomDetailsWebcastPin"})
        EXPECT_TRUE(Edit(name)->text().isEmpty()) << name;
    AnswerReads({{"room-8", true, true, true}});
    ASSERT_TRUE(SaveEnabled());
    // Only the room PIN is edited, so the two other fields still hold their masks when Save is
    // pressed.
    Type("EditRoomDetailsRoomPin", QStringLiteral("4321"));
    QTest::mouseClick(window->findChild<QWidget*>(QStringLiteral("SaveButton")), Qt::LeftButton);
    // The moderator and webcast PINs of the second room are kept: their masks are not sent.
    EXPECT_EQ(Requests(), (std::vector<std::string>{"27 room-8 4321"}));
}

// ---- Invitations ----

TEST_F(NDBridgeRoomSettings, AnInvitationFetchesTheLinkFirstAndARoomWithoutOneAnswersState1)
{
    Make();
    // A room without a link: the copy comes back with state 1 and no text is asked for.
    auto* invite = new NDRequestResponseInviteContent(4);
    invite->SetRoomId(QStringLiteral("room-a"));
    // With content type 1 the bridge uses the room's existing link and has to look it up with a
    // listing before it can ask for the text.
    invite->SetContentType(1);
    Send(invite);
    AnswerListing("room-a", "");
    // The invitation's answer goes first, then the link's own.
    auto received = Received();
    // The single listing answer serves both the invitation and the link read made for it, which is
    // why two answers arrive.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].type, ND_REQUEST_TYPE_INVITE_CONTENT);
    EXPECT_TRUE(received[0].fields.startsWith(QStringLiteral("state=1 caller=4 room=room-a")))
        << received[0].fields.toStdString();
    EXPECT_EQ(received[1].type, ND_REQUEST_TYPE_ROOM_URL_SETTING);
    for (const auto& call : Portal()) EXPECT_NE(NDRoomTestU32(call.record, 0), 51u);
    // The invitation must not stay pending after it was answered, or a later link answer for
    // another request could be taken for its own. The pointer is read on the bridge's side through
    // OnBridgeGet.
    EXPECT_FALSE(OnBridgeGet<bool>([this] { return !bridge->GetPendingInvitation().isNull(); }));

    // A room with a link: the text is asked for that room, and its answer carries the link.
    library.ClearCalls();
    invite = new NDRequestResponseInviteContent(5);
    invite->SetRoomId(QStringLiteral("room-b"));
    invite->SetContentType(1);
    Send(invite);
    AnswerListing("room-b", "https://portal.example/join/b");
    auto sent = Portal();
    // The first request is the listing and the second the text request, code 51, which is sent
    // only once the link is known.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].record, NDRoomTestRoomRecord(51, "room-b", nullptr));
    NabroClientPrivateSoapOutEventInviteContent text;
    std::memset(&text, 0, sizeof text);
    text.head = {51, 0, 200, 0};
    text.result = 1000;
    // The two escaped bytes are the UTF-8 form of the Cyrillic letter U+0412. The expected body
    // below contains that letter, so the content must be decoded as UTF-8.
    std::strcpy(text.content, "Join me \xd0\x92 room b");
    Answer(NDRoomTestBytes(text));
    received = Received();
    ASSERT_EQ(received.back().type, ND_REQUEST_TYPE_INVITE_CONTENT);
    // The caller 5 and the link come from the invitation kept by the bridge, the body from the
    // portal and the subject from the customised texts. The room stays empty in this answer.
    EXPECT_EQ(received.back().fields,
              QStringLiteral("state=2 caller=5 room= link=https://portal.example/join/b subject=%1 "
                             "body=Join me \u0412 room b")
                  .arg(NDCustomizationManager::GetText("APP_STRINGS_UND_INVITE_TITLE")));
    // A failed text answers error 12.
    text.head.pluginResult = 3;
    // The result in the record is still 1000, so the error 3 in the head alone must make the
    // answer a failure.
    Answer(NDRoomTestBytes(text));
    EXPECT_EQ(Received().back().errorCode, 12);
}

TEST_F(NDBridgeRoomSettings, AnInvitationThatCreatesTheLinkStopsWhenTheCreationFails)
{
    Make();
    // The library counts its sends from its start: the refused one below is the fourth.
    int sends = 0;
    for (const bool fails : {true, false})
    {
        SCOPED_TRACE(fails);
        // The calls are counted before they are cleared, since clearing does not restart the
        // library's own count. The failing round sends one request and the succeeding round two,
        // so the total after the loop is 3.
        sends += static_cast<int>(Portal().size());
        library.ClearCalls();
        auto* invite = new NDRequestResponseInviteContent(2);
        invite->SetRoomId(QStringLiteral("room-c"));
        // Content type 2 has the link created, code 40, instead of looked up with a listing.
        invite->SetContentType(2);
        Send(invite);
        auto sent = Portal();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].record, NDRoomTestRoomRecord(40, "room-c", nullptr));
        const size_t before = Received().size();
        Answer(NDRoomTestResult(40, 0, fails ? 1001 : 1000));
        const auto received = Received();
        ASSERT_EQ(received.size(), before + 1);
        EXPECT_EQ(received.back().type, ND_REQUEST_TYPE_ROOM_URL_SETTING);
        EXPECT_EQ(received.back().errorCode, fails ? 12 : 0);
        sent = Portal();
        // After a failed creation the link request remains the only one. After a successful one
        // the text request follows at once, without a further window request.
        ASSERT_EQ(sent.size(), fails ? 1u : 2u);
        if (!fails)
        {
            EXPECT_EQ(sent[1].record, NDRoomTestRoomRecord(51, "room-c", nullptr));
        }
        // Nothing is pending in either case: the failure ends the invitation, and after a success
        // the text has already been asked for.
        EXPECT_FALSE(
            OnBridgeGet<bool>([this] { return !bridge->GetPendingInvitation().isNull(); }));
    }
    // A creation the library refuses ends the invitation at once.
    sends += static_cast<int>(Portal().size());
    // Three sends have gone out by now, so sends + 1 = 4 names the creation request sent below.
    library.RefuseEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, {sends + 1});
    library.ClearCalls();
    auto* invite = new NDRequestResponseInviteContent(2);
    invite->SetRoomId(QStringLiteral("room-d"));
    invite->SetContentType(2);
    Send(invite);
    EXPECT_TRUE(Logged(ND_LOG_WARNING, "Could not create link"));
    EXPECT_FALSE(OnBridgeGet<bool>([this] { return !bridge->GetPendingInvitation().isNull(); }));
    // A text request without a room takes the conference's; without either nothing is sent.
    library.ClearCalls();
    invite = new NDRequestResponseInviteContent(1);
    Send(invite);
    // No conference has been set yet, so there is no room to fall back on.
    EXPECT_TRUE(Portal().empty());
    // The entity is set on the bridge's own thread of work. The next request, again without a
    // room, must then name conf-room.
    OnBridge([this] { bridge->SetConferenceEntity(QStringLiteral("conf-room"), QString()); });
    Send(new NDRequestResponseInviteContent(1));
    ASSERT_EQ(Portal().size(), 1u);
    EXPECT_EQ(Portal()[0].record, NDRoomTestRoomRecord(51, "conf-room", nullptr));
}

// ---- Joining by room link ----

TEST_F(NDBridgeRoomSettings, AGuestJoinSendsTheNameAsUtf8AndTheRestAsEightBitText)
{
    Make();
    auto* waiting = new NDRequestResponseJoinLinkAsGuest();
    // A request in join state 1 is not to be started yet, so it leaves no portal request behind
    // even though it has a room key.
    waiting->SetJoinState(1);
    waiting->SetRoomKey(QStringLiteral("k1"));
    Send(waiting);
    EXPECT_TRUE(Portal().empty());

    auto* join = new NDRequestResponseJoinLinkAsGuest();
    join->SetPortal(QStringLiteral("https://portal.example"));
    join->SetRoomKey(QStringLiteral("k1"));
    join->SetGuestName(QStringLiteral("\u0410\u043d\u043d\u0430"));  // Cyrillic "Anna"
    join->SetRoomPin(QStringLiteral("4711"));
    join->SetMuteMicrophone(true);
    Send(join);
    const auto sent = Portal();
    ASSERT_EQ(sent.size(), 1u);
    // The client type is part of the expected record but depends on the bridge, so it is asked for
    // and not written as a fixed number.
    const auto type =
        static_cast<uint32_t>(OnBridgeGet<int>([this] { return bridge->GetClientType(); }));
    // The four Cyrillic letters take eight bytes in UTF-8. Only the microphone was muted, so the
    // flags read 0, 1, 0.
    EXPECT_EQ(sent[0].record,
              NDRoomTestRoomKeyRecord(57, "https://portal.example", "k1",
                                      "\xd0\x90\xd0\xbd\xd0\xbd\xd0\xb0", "4711", type, 0, 1, 0));
    EXPECT_TRUE(OnBridgeGet<bool>([this] { return !bridge->GetPendingJoinAsGuest().isNull(); }));
    EXPECT_EQ(OnBridgeGet<QString>([this] { return bridge->GetGuestPortalAddress(); }),
              QStringLiteral("https://portal.example"));
    for (const NDTestLogRecord& record : capture.Records("AppGui"))
        EXPECT_EQ(record.message.find("4711"), std::string::npos) << record.message;

    // The guest join's own error (the kind of the portal's fault, last in the library's failure
    // answer) becomes the result: 6, the PIN the windows then ask for, not the portal's 1004.
    QByteArray failure(5636, '\0');
    const QByteArray head = NDClientRecordWriter().U32(57).U32(0).U32(200).U32(0).Bytes();
    // The head replaces the first 16 zero bytes with the same number of bytes, so the record keeps
    // its full length of 5636.
    failure.replace(0, head.size(), head);
    const uint32_t tail[2] = {1004, 6};
    // The last eight bytes hold two words: 1004 at offset 5628 and 6 at offset 5632. The bridge
    // must take the second.
    std::memcpy(failure.data() + 5636 - 8, tail, 8);
    Answer(failure);
    EXPECT_EQ(OnBridgeGet<int>([this] { return bridge->GetPendingJoinAsGuest()->GetResult(); }), 6);
    EXPECT_TRUE(Logged(ND_LOG_WARNING, "NABRO_CLIENT_PRIVATE_SOAP_GUEST_LINK with error :(6)"));
    // The result is written into the pending join request, not sent as an answer through the
    // dispatch.
    EXPECT_TRUE(Received().empty());
}

TEST_F(NDBridgeRoomSettings, TheOwnerOfTheLinkedRoomIsToldBeforeTheUserJoinStarts)
{
    const int delayMs = 400;
    for (const bool saml : {false, true})
    {
        SCOPED_TRACE(saml ? "SAML" : "plain");
        // Written before the bridge is made. Each round has a bridge of its own, because the
        // authentication method and the delays differ.
        if (saml)
            NDSettingsWrite(QStringLiteral("external"), QStringLiteral("AuthenticationMethod"),
                            QStringLiteral("SAML"));
        // The delay of the other case would never end within the test.
        options.timings.delayedJoinAsUserMs = saml ? 600000 : delayMs;
        options.timings.delayedJoinAsUserSamlMs = saml ? delayMs : 600000;
        Make();
        // Gives the signed-in user the id user-9. The room entity below names the same id as its
        // owner, and this match is what makes the bridge report ownership.
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, 0,
                              NDClientRecordWriter().Text("user-9", 129).Text("Ann", 128).Bytes());
        NDRequestResponseLogin signIn(QStringLiteral("ann"), QString(),
                                      QStringLiteral("portal.example"), false, false);
        // The bridge is given the address of a local object. It must be taken back before the
        // round ends, which the SetCurrentLoginRequest call with a null pointer does.
        if (saml)
            OnBridge([&] { bridge->SetCurrentLoginRequest(&signIn); });
        auto* join = new NDRequestResponseJoinLinkAsUser();
        join->SetPortal(QStringLiteral("https://portal.example"));
        join->SetRoomKey(QStringLiteral("k1"));
        join->SetRoomPin(QStringLiteral("99"));
        join->SetMuteCamera(true);
        // With false the room lookup goes out at once. With true it waits until the signed-in
        // event arrives.
        join->SetLoggedIn(saml);
        Send(join);
        if (saml)
        {
            // Nothing before the sign-in has succeeded.
            EXPECT_TRUE(Portal().empty());
            library.EmitNull(NABRO_CLIENT_OUT_EVENT_SIGNED_IN);
            Settle();
        }
        auto sent = Portal();
        ASSERT_EQ(sent.size(), 1u);
        // Compares the first 776 bytes: head, portal and room key. The portal is expected empty in
        // the lookup, code 59, although the request has one; the join that follows carries it.
        EXPECT_EQ(sent[0].record.left(8 + 512 + 256),
                  NDRoomTestRoomKeyRecord(59, "", "k1", "", "", 0, 0, 0, 0).left(8 + 512 + 256));

        NabroClientPrivateSoapOutEventEntity entity;
        std::memset(&entity, 0, sizeof entity);
        entity.head = {59, 0, 200, 0};
        entity.result = 1000;
        std::strcpy(entity.entity.entityID, "room-k1");
        std::strcpy(entity.entity.ownerID, "user-9");
        QElapsedTimer sinceAnswer;
        // Started before the answer is emitted, so the time measured includes the bridge's whole
        // delay. Starting it afterwards could give slightly less than 400 ms and fail by chance.
        sinceAnswer.start();
        Answer(NDRoomTestBytes(entity));
        const auto received = Received();
        // The ownership message must be there while the join is still waiting for its delay.
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].type, ND_REQUEST_TYPE_UPDATE_CONFERNCE_INFO);
        EXPECT_EQ(received[0].fields, "kind=3 flag=1 text=room-k1");
        // The 30 seconds only bound the wait on a slow machine. The other delay, 600000 ms, lies
        // far beyond it, so using the wrong one makes the test fail.
        ASSERT_TRUE(NDBridgeTestWaitUntil([&] { return Portal().size() == 2; }, 30000));
        EXPECT_GE(sinceAnswer.elapsed(), delayMs);
        const auto type =
            static_cast<uint32_t>(OnBridgeGet<int>([this] { return bridge->GetClientType(); }));
        // Now the portal, PIN and client type are filled in, and the muted camera makes the flags
        // 1, 0, 0. The name stays empty in a user's join.
        EXPECT_EQ(Portal()[1].record, NDRoomTestRoomKeyRecord(58, "https://portal.example", "k1",
                                                              "", "99", type, 1, 0, 0));
        // The join's result follows the portal's result in its answer.
        Answer(NDClientRecordWriter().U32(58).U32(0).U32(200).U32(0).U32(1000).U32(1017).Bytes());
        EXPECT_EQ(OnBridgeGet<int>([this] { return bridge->GetPendingJoinAsUser()->GetResult(); }),
                  1017);
        // The login request lives in this round's scope, so the bridge has to let go of it before
        // it is destroyed.
        if (saml)
            OnBridge([&] { bridge->SetCurrentLoginRequest(nullptr); });
        // Ends this round's bridge before the settings are removed and the next Make creates
        // another.
        EndBridge();
        NDSettings()->remove(QStringLiteral("external"));
    }
}

TEST_F(NDBridgeRoomSettings, ARefusedRoomLookupStillJoinsAndAStrayJoinAnswerIsOnlyLogged)
{
    // Ownership timing is not the subject here, so the delay is kept short.
    options.timings.delayedJoinAsUserMs = 10;
    Make();
    // A join answer while no join is pending: there is no request to put a result into, so the
    // bridge may only log the code, error and status.
    Answer(NDClientRecordWriter().U32(58).U32(5).U32(500).U32(0).U32(0).U32(0).Bytes());
    EXPECT_TRUE(Logged(ND_LOG_WARNING,
                       "NABRO_CLIENT_PRIVATE_SOAP_JOIN_WITH_ROOMKEY without a "
                       "request:(58) error: (5) status(500)"));
    // The stray answer above was not a send, so the room lookup is the first one and gets refused.
    library.RefuseEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, {1});
    auto* join = new NDRequestResponseJoinLinkAsUser();
    join->SetRoomKey(QStringLiteral("k2"));
    Send(join);
    EXPECT_TRUE(Logged(ND_LOG_WARNING, "Error sending entity from room key"));
    // The refused lookup is recorded as a call too. Two calls therefore mean the lookup and the
    // join that went out after the delay.
    ASSERT_TRUE(NDBridgeTestWaitUntil([&] { return Portal().size() == 2; }, 30000));
    EXPECT_EQ(NDRoomTestU32(Portal()[1].record, 0), 58u);
    // With the lookup refused the owner is not known, so no conference information is sent before
    // the join.
    EXPECT_TRUE(Received().empty());
}

TEST_F(NDBridgeRoomSettings, TheControllersStartAfterAnAutoLoginStartsWhatTheOutcomeAsks)
{
    int fullLogins = 0;
    int features = 0;
    // The actions are replaced by counters, so the test sees that a login or a feature request
    // would start without running one. They have to be in the options before Make.
    options.actions.push_back({NDPendingRequestsDefs::DoFullLogin,
                               [&](NDNabroClientPlugIn&, const SmartNDPendingResponse&)
                               { ++fullLogins; }});
    options.actions.push_back({NDPendingRequestsDefs::DoGetPortalFeatures,
                               [&](NDNabroClientPlugIn&, const SmartNDPendingResponse&)
                               { ++features; }});
    Make();
    struct Row
    {
        int outcome, message, fullLogins, features;
        const char* logged;
    };
    // Message 0 tells the bridge that the controller has started. Outcome 2 then calls for a full
    // login, 4 for the portal's features and 1 for nothing. In the last row the message is 3, so
    // outcome 2 must not start anything.
    const Row rows[] = {
        {2, 0, 1, 0, "Controller woke up after autologin. So let us inform it"},
        {4, 0, 0, 1, "Controller woke up after autologin. So let us inform it"},
        {1, 0, 0, 0, "We never received auto login. So nothing to inform"},
        {2, 3, 0, 0, "unknown message"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.outcome);
        fullLogins = features = 0;
        OnBridge([&] { bridge->SetAutoLoginOutcome(row.outcome); });
        Send(new NDRequestResponsePluginMessage(row.message));
        EXPECT_EQ(fullLogins, row.fullLogins);
        EXPECT_EQ(features, row.features);
        EXPECT_TRUE(Logged(ND_LOG_INFO, row.logged));
        // Once the controller was informed, the outcome goes back to 1, so a repeated start
        // message finds nothing to do. An unknown message leaves the outcome as it was.
        EXPECT_EQ(OnBridgeGet<int>([this] { return bridge->GetAutoLoginOutcome(); }),
                  row.message == 0 ? 1 : row.outcome);
    }
}

TEST_F(NDBridgeRoomSettings, RoomLinkOptionsAndTheGuestVersionCheckCarryTheirFlags)
{
    for (const bool saml : {false, true})
    {
        SCOPED_TRACE(saml);
        if (saml)
            NDSettingsWrite(QStringLiteral("external"), QStringLiteral("AuthenticationMethod"),
                            QStringLiteral("SAML"));
        Make();
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK, 0);
        library.AnswerPrivate(NABRO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_HELPER_PORT_ROOM_LINK, 0);
        auto* prompt = new NDRequestResponsePromptForRoomLink();
        // The plain round prompts at start-up and the SAML round does not, so the two flags below
        // change places between the rounds.
        prompt->SetAtStartUp(!saml);
        Send(prompt);
        std::vector<std::pair<uint32_t, QByteArray>> privates;
        for (const auto& call : library.Calls())
            if (call.function == "SendRequest" && call.privateNumber != 0)
                privates.push_back({call.privateNumber, call.privateData});
        ASSERT_EQ(privates.size(), 2u);
        EXPECT_EQ(privates[0].first, NABRO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_CLIENT_LINK);
        // Each option is sent as a single byte. The plain round gives 1 for the client link and 0
        // for the helper port, and the SAML round gives 0 and 1.
        EXPECT_EQ(privates[0].second, QByteArray(1, saml ? '\0' : '\1'));
        EXPECT_EQ(privates[1].first, NABRO_CLIENT_PRIVATE_REQUEST_SET_ENABLE_HELPER_PORT_ROOM_LINK);
        EXPECT_EQ(privates[1].second, QByteArray(1, saml ? '\1' : '\0'));

        // The guest portal's version check: the address cut to 256 bytes, the type and a 0.
        const QByteArray portal = "https://" + QByteArray(300, 'p');
        // The address has 8 + 300 = 308 bytes, so the cut to 256 keeps the scheme and 248 of the
        // letters.
        auto* check = new NDRequestResponseSoftwareUpdate();
        check->SetOperation(1);
        check->SetServer(QString::fromLatin1(portal));
        Send(check);
        const auto sent = Events(NABRO_CLIENT_IN_EVENT_CLIENT_VERSION_ON_SERVER);
        ASSERT_EQ(sent.size(), 1u);
        const auto type =
            static_cast<uint32_t>(OnBridgeGet<int>([this] { return bridge->GetClientType(); }));
        // The field is 257 bytes wide, which leaves one zero byte after the 256 bytes of the cut
        // address.
        EXPECT_EQ(sent[0].record,
                  NDClientRecordWriter().Text(portal.left(256), 257).U32(type).U8(0).Bytes());
        EndBridge();
        NDSettings()->remove(QStringLiteral("external"));
    }
}
