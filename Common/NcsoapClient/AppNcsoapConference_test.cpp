// Conference control: the five request texts typed from the operation tables, the participant
// count rule and recorder, the OK check and the fault mapping against the portal stand-in.
#include "AppNcsoapConference.h"

#include "AppNcsoapUserTesting.h"

using namespace usertest;

namespace
{
const std::string kV1 =
    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:v1=\"http://portal.nabro.example/user/v1_1\">\n";
const std::string kHeader = "<soapenv:Header/>\n";

AppNcsoapMediaControlRecord MediaControl(const char* conference, const char* participant)
{
    AppNcsoapMediaControlRecord r;
    std::memset(&r, 0, sizeof r);
    r.httpStatus = 200;
    r.resultCode = 1001;
    std::strcpy(r.conferenceID, conference);
    std::strcpy(r.participantID, participant);
    return r;
}

std::string Participants(int total, int entities, const std::string& recorder)
{
    return PortalEnvelope("<ns:GetParticipantsResponse><ns:total>" + std::to_string(total) +
                          "</ns:total>" + recorder + Entities(entities, "p") +
                          "</ns:GetParticipantsResponse>");
}

class AppNcsoapConferenceTest : public StandinTest
{
};
}  // namespace

TEST(AppNcsoapConferenceTextTest, GoldenRequestTexts)
{
    ASSERT_TRUE(UseCurlModule());
    struct Row
    {
        const char* name;
        std::string text;
        std::string expected;
    };
    std::vector<Row> rows;
    auto invite = Cleared<AppNcsoapInviteRecord>();
    std::strcpy(invite.conferenceID, "conf-1");
    std::strcpy(invite.entityID, "E42");
    std::strcpy(invite.invite, "sip:ann@example.org");
    invite.inviteType = 1;
    auto inviteText = [&](const char* version)
    {
        return Generated([&](RuxString* o)
                         { return GenerateInviteToConferenceRequestHC(o, &invite, version, A()); });
    };
    rows.push_back(
        {"invite v1_1, type 1", inviteText("v1_1"),
         kDeclaration + kV1 + kBody +
             "<v1:InviteToConferenceRequest>\n <v1:conferenceID>conf-1</v1:conferenceID>\n"
             " <v1:entityID>E42</v1:entityID>\n </v1:InviteToConferenceRequest>\n" +
             kClose});
    // Any version text selects the 1.1 namespace unchanged.
    rows.push_back({"invite v2, type 1", inviteText("v2"), rows.back().expected});
    invite.inviteType = 3;
    rows.push_back({"invite unversioned, type 3", inviteText(""),
                    kDeclaration + kUser + kBody +
                        "<user:InviteToConferenceRequest>\n "
                        "<user:conferenceID>conf-1</user:conferenceID>\n"
                        " <user:invite>sip:ann@example.org</user:invite>\n"
                        " </user:InviteToConferenceRequest>\n" +
                        kClose});
    invite.inviteType = 2;
    invite.entityID[0] = '\0';
    invite.invite[0] = '\0';
    rows.push_back({"invite type 2", inviteText(""),
                    kDeclaration + kUser + kBody +
                        "<user:InviteToConferenceRequest>\n "
                        "<user:conferenceID>conf-1</user:conferenceID>\n"
                        " <user:entityID></user:entityID>\n </user:InviteToConferenceRequest>\n" +
                        kClose});

    auto leave = Cleared<AppNcsoapParticipantRecord>();
    std::strcpy(leave.conferenceID, "conf-2");
    std::strcpy(leave.participantID, "p<1>");
    rows.push_back(
        {"leave",
         Generated([&](RuxString* o) { return GenerateLeaveConferenceRequestHC(o, &leave, A()); }),
         kDeclaration + kV1 + kHeader + kBody +
             "<v1:LeaveConferenceRequest>\n <v1:conferenceID>conf-2</v1:conferenceID>\n"
             " <v1:participantID>p&lt;1&gt;</v1:participantID>\n"
             " </v1:LeaveConferenceRequest>\n" +
             kClose});

    auto list = Cleared<AppNcsoapParticipantsRecord>();
    std::strcpy(list.conferenceID, "conf-3");
    std::strcpy(list.query, "never sent");
    list.sortByExtension = 1;
    list.start = 5;
    list.limit = 10;
    auto listText = [&](const char* dir)
    {
        return kDeclaration + kV1 + kHeader + kBody +
               "<v1:GetParticipantsRequest>\n  <v1:conferenceID>conf-3</v1:conferenceID>\n"
               "  <v1:Filter>\n  <v1:start>5</v1:start>\n  <v1:limit>10</v1:limit>\n"
               "  <v1:dir>" +
               dir + "</v1:dir>\n  </v1:Filter>\n  </v1:GetParticipantsRequest>\n" + kClose;
    };
    for (const char* dir : {"ASC", "DESC"})
        rows.push_back({dir,
                        Generated([&](RuxString* o)
                                  { return GenerateGetParticipantsRequestHC(o, &list, dir, A()); }),
                        listText(dir)});

    auto media = MediaControl("conf-4", "a&b");
    auto mediaText = [](const std::string& element)
    {
        return kDeclaration + kV1 + kHeader + kBody + "<v1:" + element +
               ">\n <v1:conferenceID>conf-4</v1:conferenceID>\n"
               " <v1:participantID>a&amp;b</v1:participantID>\n  </v1:" +
               element + ">\n" + kClose;
    };
    rows.push_back(
        {"mute",
         Generated([&](RuxString* o) { return GenerateMuteAudioRequestHC(o, &media, A()); }),
         mediaText("MuteAudioRequest")});
    rows.push_back(
        {"unmute",
         Generated([&](RuxString* o) { return GenerateUnmuteAudioRequestHC(o, &media, A()); }),
         mediaText("UnmuteAudioRequest")});
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text, row.expected);
        std::string lint;
        EXPECT_EQ(Xmllint({"--noout"}, row.text, &lint), 0) << lint;
    }
}

// Each operation over the stand-in: its SOAPAction, the direction chosen from descending, the
// participant ID escaped on the wire and read back whole.
TEST_F(AppNcsoapConferenceTest, ActionsDirectionAndEscaping)
{
    const std::string ok = "<ns:OK>OK</ns:OK>";
    AppNcsoapContext c;
    Prepare(&c, "invite", "InviteToConferenceInput", 200,
            PortalEnvelope("<ns:InviteToConferenceResponse>" + ok +
                           "</ns:InviteToConferenceResponse>"));
    AppNcsoapContextSetServiceVersion(&c, "v1_1");
    auto invite = Cleared<AppNcsoapInviteRecord>();
    invite.inviteType = 1;
    std::strcpy(invite.entityID, "E1");
    EXPECT_EQ(AppNcsoapInviteToConferenceRequest(&c, &invite), 0u);
    EXPECT_EQ(invite.resultCode, 1000);

    Prepare(&c, "leave", "LeaveConferenceInput", 200,
            PortalEnvelope("<ns:LeaveConferenceResponse>" + ok + "</ns:LeaveConferenceResponse>"));
    auto leave = Cleared<AppNcsoapParticipantRecord>();
    const char raw[] = "x<y";
    std::strcpy(leave.participantID, raw);
    EXPECT_EQ(AppNcsoapDropParticipantRequest(&c, &leave), 0u);
    EXPECT_EQ(leave.resultCode, 1000);

    Prepare(&c, "list", "GetParticipantsRequest", 200, Participants(0, 0, ""));
    auto list = Cleared<AppNcsoapParticipantsRecord>();
    list.limit = 10;
    list.descending = 1;
    EXPECT_EQ(AppNcsoapGetParticipantsRequest(&c, &list), 0u);
    list.descending = 0;
    EXPECT_EQ(AppNcsoapGetParticipantsRequest(&c, &list), 0u);

    Prepare(&c, "mute", "MuteAudioRequest", 200,
            PortalEnvelope("<ns:MuteAudioResponse>" + ok + "</ns:MuteAudioResponse>"));
    auto media = MediaControl("c", "p");
    EXPECT_EQ(AppNcsoapMuteAudioRequest(&c, &media), 0u);
    Prepare(&c, "unmute", "UnmuteAudioRequest", 200,
            PortalEnvelope("<ns:UnmuteAudioResponse>" + ok + "</ns:UnmuteAudioResponse>"));
    EXPECT_EQ(AppNcsoapUnmuteAudioRequest(&c, &media), 0u);
    EXPECT_EQ(media.resultCode, 1000);

    const struct
    {
        const char* service;
        std::vector<std::string> actions;
    } expected[] = {
        {"invite", {"\"InviteToConferenceInput\""}},
        {"leave", {"\"LeaveConferenceInput\""}},
        {"list", {"\"GetParticipantsRequest\"", "\"GetParticipantsRequest\""}},
        {"mute", {"\"MuteAudioRequest\""}},
        {"unmute", {"\"UnmuteAudioRequest\""}},
    };
    for (const auto& row : expected)
    {
        SCOPED_TRACE(row.service);
        const auto requests = standin_.Requests(Path(row.service));
        ASSERT_EQ(requests.size(), row.actions.size());
        for (size_t i = 0; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].Header("SOAPAction"), row.actions[i]);
    }
    auto requests = standin_.Requests(Path("leave"));
    EXPECT_NE(requests[0].body.find("<v1:participantID>x&lt;y</v1:participantID>"),
              std::string::npos);
    EXPECT_EQ(XPathValue(requests[0].body, "string(//*[local-name()=\"participantID\"])"), raw);
    requests = standin_.Requests(Path("list"));
    EXPECT_EQ(XPathValue(requests[0].body, "string(//*[local-name()=\"dir\"])"), "DESC");
    EXPECT_EQ(XPathValue(requests[1].body, "string(//*[local-name()=\"dir\"])"), "ASC");
    for (const auto& request : requests)
    {
        EXPECT_EQ(request.body.find("sortBy"), std::string::npos);
        EXPECT_EQ(request.body.find("query"), std::string::npos);
    }
    requests = standin_.Requests(Path("invite"));
    EXPECT_NE(requests[0].body.find("<v1:entityID>E1</v1:entityID>"), std::string::npos);
}

// The participant count: the smaller of total and limit decides whether the list is read, the
// list then decides how many are copied (at most ten); limit 0 still gives total and recorder.
TEST_F(AppNcsoapConferenceTest, ParticipantCountAndRecorder)
{
    const std::string recorder = "<ns:recorderID>77</ns:recorderID>";
    const struct
    {
        const char* name;
        int limit;
        int total;
        int listed;
        std::string recorder;
        int count;
        int recorderID;
    } rows[] = {
        {"limit 0", 0, 4, 4, recorder, 0, 77},
        {"limit 3, total 5, five listed", 3, 5, 5, recorder, 5, 77},
        {"twelve listed, limit 10", 10, 12, 12, recorder, 10, 77},
        {"total 2 under the limit", 10, 2, 2, "", 2, 0},
        {"no list", 5, 5, 0, recorder, 0, 77},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        AppNcsoapContext c;
        Prepare(&c, "list", "GetParticipantsRequest", 200,
                Participants(row.total, row.listed, row.recorder));
        auto list = Cleared<AppNcsoapParticipantsRecord>();
        list.limit = row.limit;
        list.recorderID = -1;
        EXPECT_EQ(AppNcsoapGetParticipantsRequest(&c, &list), 0u);
        EXPECT_EQ(list.resultCode, 1000);
        EXPECT_EQ(list.total, row.total);
        EXPECT_EQ(list.count, row.count);
        EXPECT_EQ(list.recorderID, row.recorderID);
        for (int i = 0; i < row.count; ++i)
            EXPECT_EQ(std::string(list.entities[i].entityID), "p" + std::to_string(i));
        if (row.count < 10)
        {
            EXPECT_EQ(list.entities[row.count].entityID[0], '\0');
        }
    }
}

// Mute's result fields follow the request id; an OK other than "OK" and a fault answer fail.
TEST_F(AppNcsoapConferenceTest, MuteResultsAndFaults)
{
    const struct
    {
        const char* name;
        int status;
        std::string body;
        uint32_t result;
        int32_t resultCode;
        uint32_t pluginResult;
    } rows[] = {
        {"OK", 200,
         PortalEnvelope("<ns:MuteAudioResponse><ns:OK>OK</ns:OK></ns:MuteAudioResponse>"), 0, 1000,
         0},
        {"ok", 200,
         PortalEnvelope("<ns:MuteAudioResponse><ns:OK>ok</ns:OK></ns:MuteAudioResponse>"), 2001,
         1001, 0},
        {"another member", 200,
         PortalEnvelope("<ns:UnmuteAudioResponse><ns:OK>OK</ns:OK></ns:UnmuteAudioResponse>"), 2001,
         1001, 0},
        {"general fault", 500, PortalFault("GeneralFault: something broke", "GeneralFault"), 500,
         1007, 65535},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        AppNcsoapContext c;
        Prepare(&c, "mute", "MuteAudioRequest", row.status, row.body);
        auto media = MediaControl("c", "p");
        media.requestId = 0xabcdef;
        EXPECT_EQ(AppNcsoapMuteAudioRequest(&c, &media), row.result);
        EXPECT_EQ(media.resultCode, row.resultCode);
        EXPECT_EQ(media.requestId, 0xabcdefu);
        EXPECT_EQ(media.pluginResult, row.pluginResult);
        EXPECT_EQ(media.httpStatus, static_cast<uint32_t>(row.status));
    }

    LogCapture capture;
    AppNcsoapContext c;
    Prepare(&c, "invite", "InviteToConferenceInput", 500,
            PortalFault("Status of invited member is not Online", ""));
    auto invite = Cleared<AppNcsoapInviteRecord>();
    invite.inviteType = 1;
    EXPECT_EQ(AppNcsoapInviteToConferenceRequest(&c, &invite), 500u);
    EXPECT_EQ(invite.resultCode, 1009);
    EXPECT_EQ(invite.head.pluginResult, 65535u);

    Prepare(&c, "leave", "LeaveConferenceInput", 200,
            PortalEnvelope("<ns:LeaveConferenceResponse></ns:LeaveConferenceResponse>"));
    auto leave = Cleared<AppNcsoapParticipantRecord>();
    EXPECT_EQ(AppNcsoapDropParticipantRequest(&c, &leave), 2001u);
    EXPECT_EQ(leave.resultCode, 1001);
    EXPECT_EQ(
        capture.CountContaining(RUX_LOG_ERROR, "ParseLeaveConferenceResponse() returned error!"),
        1u);
    Prepare(&c, "list", "GetParticipantsRequest", 200,
            PortalEnvelope("<ns:MuteAudioResponse><ns:OK>OK</ns:OK></ns:MuteAudioResponse>"));
    auto list = Cleared<AppNcsoapParticipantsRecord>();
    EXPECT_EQ(AppNcsoapGetParticipantsRequest(&c, &list), 2001u);
    EXPECT_EQ(capture.CountContaining(
                  RUX_LOG_ERROR, "NcsoapResponsesGetGetParticipantsResponse() returned error!"),
              1u);
    EXPECT_EQ(
        capture.CountContaining(RUX_LOG_ERROR, "ParseGetParticipantsResponse() returned error!"),
        1u);
}

namespace
{
// The function each ERROR record names, with its message.
struct FunctionCapture
{
    FunctionCapture()
    {
        RuxLogListenerConstruct(&listener, &Callback, this, RuxAllocatorGetDefault());
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener, "error", false);
        RuxLogAddListener(&listener);
    }
    ~FunctionCapture()
    {
        RuxLogRemoveListener(&listener);
        RuxLogListenerDestruct(&listener);
    }
    static void Callback(RuxLogListener* l, const RuxLogRecord* record)
    {
        auto* self = static_cast<FunctionCapture*>(RuxLogListenerGetData(l));
        self->records.emplace_back(record->function ? record->function : "", record->message);
    }
    std::string FunctionOf(const std::string& message) const
    {
        for (const auto& [function, text] : records)
            if (text.find(message) != std::string::npos)
                return function;
        return "(not logged)";
    }
    RuxLogListener listener;
    std::vector<std::pair<std::string, std::string>> records;
};
}  // namespace

// The skeleton's lines of the drop name the drop's function, not a leave or the skeleton.
TEST_F(AppNcsoapConferenceTest, DropMessagesNameTheDrop)
{
    AppNcsoapContext c;
    auto leave = Cleared<AppNcsoapParticipantRecord>();
    {
        FunctionCapture capture;
        Prepare(&c, "leave", "LeaveConferenceInput", 200,
                PortalEnvelope("<ns:LeaveConferenceResponse><ns:OK>no</ns:OK>"
                               "</ns:LeaveConferenceResponse>"));
        EXPECT_EQ(AppNcsoapDropParticipantRequest(&c, &leave), 2001u);
        EXPECT_EQ(capture.FunctionOf("ParseLeaveConferenceResponse() returned error!"),
                  "AppNcsoapDropParticipantRequest");
    }
    FunctionCapture capture;
    Prepare(&c, "leave", "LeaveConferenceInput", 404, "gone");
    EXPECT_EQ(AppNcsoapDropParticipantRequest(&c, &leave), 404u);
    EXPECT_EQ(capture.FunctionOf("DoSoapRequest() returned HTTP code 404 !"),
              "AppNcsoapDropParticipantRequest");
    EXPECT_EQ(capture.FunctionOf("ParseResponse() returned error!"),
              "AppNcsoapDropParticipantRequest");
}
