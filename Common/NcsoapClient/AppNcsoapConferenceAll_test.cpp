// Conference-wide moderation against the portal stand-in: the five envelopes typed from the line
// list, the mute state's text, the optional PIN line, the exact OK, the user service when the
// caller sets it; and, for every operation that carries a moderator PIN or answers a room PIN,
// that the secret reaches no log line.
#include "AppNcsoapConferenceAll.h"

#include <functional>

#include "AppNcsoapOperationsTesting.h"
#include "AppNcsoapRecording.h"
#include "AppNcsoapRoomAccess.h"
#include "AppNcsoapRooms.h"
#include "RuxTestAllocator.h"

using namespace opstest;

namespace
{
AppNcsoapConferenceControlRecord ControlAll(const char* conference, const char* pin)
{
    auto r = Created<AppNcsoapConferenceControlRecord>();
    Set(r.conferenceID, conference);
    Set(r.moderatorPIN, pin);
    return r;
}

AppNcsoapConferenceMuteRecord MuteAll(uint8_t state, const char* conference, const char* pin)
{
    auto r = Created<AppNcsoapConferenceMuteRecord>();
    r.muteState = state;
    Set(r.conferenceID, conference);
    Set(r.moderatorPIN, pin);
    return r;
}

struct Operation
{
    const char* action;
    const char* member;
    std::function<Outcome(AppNcsoapContext*)> run;
};

std::vector<Operation> FiveOperations()
{
    return {
        {"disconnectConferenceAllRequest", "disconnectConferenceAllResponse",
         [](AppNcsoapContext* c)
         {
             auto r = ControlAll("conf-76", "");
             return Of(AppNcsoapDropAllRequest(c, &r), r);
         }},
        {"muteAudioServerAllRequest", "muteAudioServerAllResponse",
         [](AppNcsoapContext* c)
         {
             auto r = MuteAll(1, "conf-77", "");
             return Of(AppNcsoapControlAudioServerAllRequest(c, &r), r);
         }},
        {"muteAudioClientAllRequest", "muteAudioClientAllResponse",
         [](AppNcsoapContext* c)
         {
             auto r = ControlAll("conf-78", "");
             return Of(AppNcsoapMuteAudioClientAllRequest(c, &r), r);
         }},
        {"muteVideoServerAllRequest", "muteVideoServerAllResponse",
         [](AppNcsoapContext* c)
         {
             auto r = MuteAll(0, "conf-79", "");
             return Of(AppNcsoapControlPrivacyServerAllRequest(c, &r), r);
         }},
        {"muteVideoClientAllRequest", "muteVideoClientAllResponse",
         [](AppNcsoapContext* c)
         {
             auto r = MuteAll(1, "conf-80", "");
             return Of(AppNcsoapPrivacyOnClientAllRequest(c, &r), r);
         }},
    };
}

class AppNcsoapConferenceAllTest : public OperationsTest
{
};

template <typename Record, bool (*Generate)(RuxString*, const Record*, RuxAllocator*)>
std::string Text(const Record& record)
{
    RuxString out;
    RuxStringConstructDefault(&out, RuxAllocatorGetDefault());
    std::string text = Generate(&out, &record, RuxAllocatorGetDefault()) ? RuxStringCStr(&out)
                                                                         : "(generator failed)";
    RuxStringDestruct(&out);
    return text;
}
}  // namespace

// The five envelopes: a 16-character PIN whole, mute state 1 "true" and 2 "false", request 80
// without muteState although its byte is 1, and the end tag right after the last element line
// without a PIN.
TEST_F(AppNcsoapConferenceAllTest, EnvelopesAsTyped)
{
    struct Row
    {
        const char* action;
        const char* file;
        const char* values;
        std::function<uint32_t(AppNcsoapContext*)> run;
    };
    const std::vector<Row> rows = {
        {"disconnectConferenceAllRequest", "DropAll.xml",
         "conferenceID=conf-76\nmoderatorPIN=1234567890123456\n",
         [](AppNcsoapContext* c)
         {
             auto r = ControlAll("conf-76", "1234567890123456");
             return AppNcsoapDropAllRequest(c, &r);
         }},
        {"muteAudioServerAllRequest", "ControlAudioServerAll.xml",
         "conferenceID=conf-77\nmuteState=true\n",
         [](AppNcsoapContext* c)
         {
             auto r = MuteAll(1, "conf-77", "");
             return AppNcsoapControlAudioServerAllRequest(c, &r);
         }},
        {"muteAudioClientAllRequest", "MuteAudioClientAll.xml", "conferenceID=c<78>\n",
         [](AppNcsoapContext* c)
         {
             auto r = ControlAll("c<78>", "");
             return AppNcsoapMuteAudioClientAllRequest(c, &r);
         }},
        {"muteVideoServerAllRequest", "ControlPrivacyServerAll.xml",
         "conferenceID=conf-79\nmuteState=false\nmoderatorPIN=99\n",
         [](AppNcsoapContext* c)
         {
             auto r = MuteAll(2, "conf-79", "99");
             return AppNcsoapControlPrivacyServerAllRequest(c, &r);
         }},
        {"muteVideoClientAllRequest", "PrivacyOnClientAll.xml", "conferenceID=conf-80\n",
         [](AppNcsoapContext* c)
         {
             auto r = MuteAll(1, "conf-80", "");
             return AppNcsoapPrivacyOnClientAllRequest(c, &r);
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.file);
        AppNcsoapContext c = Context();
        EXPECT_EQ(row.run(&c), 0u);
        ExpectSent(Last(), row.action, row.file, row.values);
    }
    // Mute state 0 is "false" as 2 is; the PIN line sits between muteState and the end tag.
    const std::string zero =
        Text<AppNcsoapConferenceMuteRecord, GenerateControlAudioServerAllRequestHC>(
            MuteAll(0, "conf-77", "4321"));
    EXPECT_NE(zero.find("\n <v1:muteState>false</v1:muteState>\n"
                        "<v1:moderatorPIN>4321</v1:moderatorPIN>\n"
                        "</v1:muteAudioServerAllRequest>\n"),
              std::string::npos)
        << zero;
}

// Only "OK" is success: "NOK" and others give 2001 and 1001; another member names its getter.
TEST_F(AppNcsoapConferenceAllTest, AnswersNeedExactOk)
{
    for (const Operation& op : FiveOperations())
    {
        for (const char* ok : {"NOK", "ok", ""})
        {
            SCOPED_TRACE(std::string(op.action) + " OK=\"" + ok + "\"");
            Script(op.action, {StandinAnswer().Body(
                                  Member(op.member, std::string("<ns:OK>") + ok + "</ns:OK>"))});
            AppNcsoapContext c = Context();
            const Outcome o = op.run(&c);
            EXPECT_EQ(o.result, 2001u);
            EXPECT_EQ(o.resultCode, 1001);
            EXPECT_EQ(o.httpStatus, 200u);
        }
        Script(op.action, {StandinAnswer().Body(Member("RaiseHandResponse", "<ns:OK>OK</ns:OK>"))});
        AppNcsoapContext c = Context();
        LogCapture capture("all");
        EXPECT_EQ(op.run(&c).result, 2001u);
        std::string getter = op.member;
        getter[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(getter[0])));
        EXPECT_EQ(
            capture.Count(RUX_LOG_ERROR, "NcsoapResponsesGet" + getter + "() returned error!"), 1u);
    }
}

// With the user service set by the caller, requests 76 to 79 go there with their v1 text; a fault
// there maps its string.
TEST_F(AppNcsoapConferenceAllTest, UserServiceWhenSet)
{
    const std::vector<Operation> five = FiveOperations();
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(five[i].action);
        AppNcsoapContext c = Context("NabroPortalUserService");
        const Outcome o = five[i].run(&c);
        EXPECT_EQ(o.result, 0u);
        EXPECT_EQ(o.resultCode, 1000);
        const StandinRequest sent = Last("NabroPortalUserService");
        EXPECT_EQ(sent.Header("SOAPAction"), std::string("\"") + five[i].action + "\"");
        EXPECT_NE(sent.body.find("xmlns:v1=\"http://portal.nabro.example/user/v1_1\""),
                  std::string::npos);
    }
    Script("disconnectConferenceAllRequest",
           {StandinAnswer().Status(500).Body(PortalFault("ConferenceLockedFault", ""))},
           "NabroPortalUserService");
    AppNcsoapContext c = Context("NabroPortalUserService");
    const Outcome o = five[0].run(&c);
    EXPECT_EQ(o.result, 500u);
    EXPECT_EQ(o.resultCode, 1005);
    EXPECT_EQ(o.pluginResult, 65535u);
}

// The moderator PIN of the recording, lock and conference-wide requests and the room PIN of an
// access-options answer reach no log line, on success and on a 500, while the exchange's lines
// are still written.
TEST_F(AppNcsoapConferenceAllTest, SecretsStayOutOfTheLog)
{
    const char* pin = "80417263";
    struct Row
    {
        const char* action;
        const char* service;
        std::function<uint32_t(AppNcsoapContext*)> run;
    };
    const std::vector<Row> rows = {
        {"StartRecordingRequest", kUserV11,
         [pin](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapStartRecordingRecord>();
             Set(r.conferenceID, "conf-64");
             Set(r.recorderPrefix, "01");
             Set(r.moderatorPIN, pin);
             return AppNcsoapStartRecordingRequest(c, &r);
         }},
        {"PauseRecordingRequest", kUserV11,
         [pin](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapRecordingControlRecord>();
             Set(r.conferenceID, "conf-65");
             r.recorderID = 3;
             Set(r.moderatorPIN, pin);
             return AppNcsoapPauseRecordingRequest(c, &r);
         }},
        {"LockRoomRequest", "NabroPortalUserService",
         [pin](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapRoomPinRecord>();
             Set(r.roomID, "room-29");
             Set(r.PIN, pin);
             return AppNcsoapLockRoomRequest(c, &r);
         }},
        {"disconnectConferenceAllRequest", kUserV11,
         [pin](AppNcsoapContext* c)
         {
             auto r = ControlAll("conf-76", pin);
             return AppNcsoapDropAllRequest(c, &r);
         }},
        {"muteVideoServerAllRequest", kUserV11,
         [pin](AppNcsoapContext* c)
         {
             auto r = MuteAll(1, "conf-79", pin);
             return AppNcsoapControlPrivacyServerAllRequest(c, &r);
         }},
    };
    for (const Row& row : rows)
        for (const int status : {200, 500})
        {
            SCOPED_TRACE(std::string(row.action) + " " + std::to_string(status));
            // Locking belongs to another operation table that the stand-in does not answer.
            if (status == 200 && std::string(row.action) == "LockRoomRequest")
                Script(row.action,
                       {StandinAnswer().Body(Member("LockRoomResponse", "<ns:OK>OK</ns:OK>"))},
                       row.service);
            if (status == 500)
                Script(
                    row.action,
                    {StandinAnswer().Status(500).Body(PortalFault("Wrong PIN", "WrongPinFault"))},
                    row.service);
            AppNcsoapContext c = Context(row.service);
            LogCapture capture("all");
            EXPECT_EQ(row.run(&c), status == 200 ? 0u : 500u);
            EXPECT_NE(Last(row.service).body.find(pin), std::string::npos) << "the PIN went out";
            EXPECT_EQ(CountAnyLevel(capture, pin), 0u);
            EXPECT_EQ(capture.CountContaining(RUX_LOG_SENT, "data to send:"), 1u);
            EXPECT_EQ(capture.CountContaining(RUX_LOG_SENT, "moderatorPIN>***</"), 1u)
                << "the request is logged with the PIN redacted";
            EXPECT_EQ(capture.CountContaining(RUX_LOG_RECEIVED, "data received:"), 1u);
        }
    // The room PIN of an access-options answer; the other options stay readable in the log.
    Script(
        "GetRoomAccessOptionsRequest",
        {StandinAnswer().Body(Member("RoomAccessOptionsResponse",
                                     "<ns:RoomAccessOption><ns:accessOption>PIN</ns:accessOption>"
                                     "<ns:value>80417263</ns:value></ns:RoomAccessOption>"
                                     "<ns:RoomAccessOption><ns:accessOption>extension"
                                     "</ns:accessOption><ns:value>4711</ns:value>"
                                     "</ns:RoomAccessOption>"))});
    AppNcsoapContext c = Context();
    auto r = Created<AppNcsoapRoomAccessOptionsRecord>();
    Set(r.roomID, "room-63");
    LogCapture capture("all");
    EXPECT_EQ(AppNcsoapGetRoomAccessOptionsRequest(&c, &r), 0u);
    ASSERT_EQ(r.optionCount, 2);
    EXPECT_EQ(r.options[0].kind, 3);
    EXPECT_STREQ(r.options[0].value, pin);
    EXPECT_EQ(CountAnyLevel(capture, pin), 0u);
    EXPECT_EQ(capture.CountContaining(RUX_LOG_RECEIVED, "<ns:value>4711</ns:value>"), 1u);
}
