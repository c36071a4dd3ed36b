// The recording operations against the portal stand-in: the envelopes against files typed from
// the operation's line lists, the choice among the control operations, the answers that count as
// success, the recording profiles copied from the list and a pause refused with a fault.
#include "AppNcsoapRecording.h"

#include "AppNcsoapOperationsTesting.h"
#include "RuxTestAllocator.h"

using namespace opstest;

namespace
{
AppNcsoapStartRecordingRecord Start(const char* conference, const char* prefix, uint8_t webcast,
                                    const char* pin)
{
    auto r = Created<AppNcsoapStartRecordingRecord>();
    r.head.requestCode = 64;
    Set(r.conferenceID, conference);
    Set(r.recorderPrefix, prefix);
    r.webcast = webcast;
    Set(r.moderatorPIN, pin);
    return r;
}

AppNcsoapRecordingControlRecord Control(uint32_t code, const char* conference, int32_t recorder,
                                        const char* pin)
{
    auto r = Created<AppNcsoapRecordingControlRecord>();
    r.head.requestCode = code;
    Set(r.conferenceID, conference);
    r.recorderID = recorder;
    Set(r.moderatorPIN, pin);
    return r;
}

std::string Recorder(const std::string& prefix, const char* description)
{
    std::string out = "<ns:recorder><ns:recorderPrefix>" + prefix + "</ns:recorderPrefix>";
    if (description)
        out += std::string("<ns:description>") + description + "</ns:description>";
    return out + "</ns:recorder>";
}

std::string Recorders(int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += Recorder("p" + std::to_string(i), ("d" + std::to_string(i)).c_str());
    return out;
}

class AppNcsoapRecordingTest : public OperationsTest
{
};
}  // namespace

// Each envelope byte for byte: webcast 1 and 2, the start's PIN after webcast, a control PIN
// without a leading blank, recorder id -1, and the stop without a PIN whose end tag follows the
// recorderID line; the control operation follows the request code.
TEST_F(AppNcsoapRecordingTest, EnvelopesAsTyped)
{
    struct Row
    {
        const char* action;
        const char* file;
        const char* values;
        std::function<uint32_t(AppNcsoapContext*)> run;
    };
    const std::vector<Row> rows = {
        {"StartRecordingRequest", "StartRecording.xml",
         "conferenceID=conf-64\nrecorderPrefix=01\nwebcast=true\n",
         [](AppNcsoapContext* c)
         {
             auto r = Start("conf-64", "01", 1, "");
             return AppNcsoapStartRecordingRequest(c, &r);
         }},
        {"StartRecordingRequest", "StartRecordingWithPin.xml",
         "conferenceID=conf-64b\nrecorderPrefix=a<b>\nwebcast=false\nmoderatorPIN=2468\n",
         [](AppNcsoapContext* c)
         {
             auto r = Start("conf-64b", "a<b>", 2, "2468");
             return AppNcsoapStartRecordingRequest(c, &r);
         }},
        {"PauseRecordingRequest", "PauseRecording.xml",
         "conferenceID=c&65\nrecorderID=7\nmoderatorPIN=1357\n",
         [](AppNcsoapContext* c)
         {
             auto r = Control(65, "c&65", 7, "1357");
             return AppNcsoapRecordingControlRequest(c, &r);
         }},
        {"ResumeRecordingRequest", "ResumeRecording.xml", "conferenceID=conf-66\nrecorderID=-1\n",
         [](AppNcsoapContext* c)
         {
             auto r = Control(66, "conf-66", -1, "");
             return AppNcsoapRecordingControlRequest(c, &r);
         }},
        {"StopRecordingRequest", "StopRecording.xml", "conferenceID=conf-67\nrecorderID=12\n",
         [](AppNcsoapContext* c)
         {
             auto r = Control(67, "conf-67", 12, "");
             return AppNcsoapRecordingControlRequest(c, &r);
         }},
        {"ResumeRecordingRequest", "ResumeRecording.xml", "conferenceID=conf-66\nrecorderID=-1\n",
         [](AppNcsoapContext* c)
         {
             auto r = Control(68, "conf-66", -1, "");  // any code but 65 and 67 resumes
             return AppNcsoapRecordingControlRequest(c, &r);
         }},
        {"GetRecordingProfilesRequest", "GetRecordingProfiles.xml", "",
         [](AppNcsoapContext* c)
         {
             auto r = Created<AppNcsoapRecordingProfilesRecord>();
             return AppNcsoapGetRecordingProfilesRequest(c, &r);
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.file);
        AppNcsoapContext c = Context();
        EXPECT_EQ(row.run(&c), 0u);
        ExpectSent(Last(), row.action, row.file, row.values);
    }
    // The direct controls with the same record as the choice.
    AppNcsoapContext c = Context();
    auto stop = Control(0, "conf-67", 12, "");
    EXPECT_EQ(AppNcsoapStopRecordingRequest(&c, &stop), 0u);
    EXPECT_EQ(stop.resultCode, 1000);
    EXPECT_EQ(Last().body, Expected("StopRecording.xml"));
    auto pause = Control(0, "c&65", 7, "1357");
    EXPECT_EQ(AppNcsoapPauseRecordingRequest(&c, &pause), 0u);
    EXPECT_EQ(Last().body, Expected("PauseRecording.xml"));
}

// Start, pause, resume and stop succeed on their member whatever its OK holds ("FAILED"
// included); another member or no envelope is 2001 with the frame's log lines.
TEST_F(AppNcsoapRecordingTest, MemberPresenceIsSuccess)
{
    struct Row
    {
        const char* action;
        const char* member;
        const char* parser;
        std::function<Outcome(AppNcsoapContext*)> run;
    };
    const std::vector<Row> rows = {
        {"StartRecordingRequest", "StartRecordingResponse", "ParseStartRecordingResponse",
         [](AppNcsoapContext* c)
         {
             auto r = Start("conf", "01", 0, "");
             return Of(AppNcsoapStartRecordingRequest(c, &r), r);
         }},
        {"PauseRecordingRequest", "PauseRecordingResponse", "ParsePauseRecordingResponse",
         [](AppNcsoapContext* c)
         {
             auto r = Control(65, "conf", 3, "");
             return Of(AppNcsoapPauseRecordingRequest(c, &r), r);
         }},
        {"ResumeRecordingRequest", "ResumeRecordingResponse", "ParseResumeRecordingResponse",
         [](AppNcsoapContext* c)
         {
             auto r = Control(66, "conf", 3, "");
             return Of(AppNcsoapResumeRecordingRequest(c, &r), r);
         }},
        {"StopRecordingRequest", "StopRecordingResponse", "ParseStopRecordingResponse",
         [](AppNcsoapContext* c)
         {
             auto r = Control(67, "conf", 3, "");
             return Of(AppNcsoapStopRecordingRequest(c, &r), r);
         }},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.action);
        {
            Script(row.action, {StandinAnswer().Body(Member(row.member, "<ns:OK>FAILED</ns:OK>"))});
            AppNcsoapContext c = Context();
            const Outcome o = row.run(&c);
            EXPECT_EQ(o.result, 0u);
            EXPECT_EQ(o.resultCode, 1000);
            EXPECT_EQ(o.httpStatus, 200u);
        }
        {
            Script(row.action,
                   {StandinAnswer().Body(Member("StartVideoResponse", "<ns:OK>OK</ns:OK>"))});
            AppNcsoapContext c = Context();
            LogCapture capture("all");
            const Outcome o = row.run(&c);
            EXPECT_EQ(o.result, 2001u);
            EXPECT_EQ(o.resultCode, 1001);
            const std::string getter = std::string("NcsoapResponsesGet") + row.member;
            EXPECT_EQ(capture.Count(RUX_LOG_ERROR, getter + "() returned error!"), 1u);
            EXPECT_EQ(capture.Count(RUX_LOG_ERROR, std::string(row.parser) + "() returned error!"),
                      1u);
        }
    }
}

// The profile table from the list: total 0 leaves the list unread, otherwise the list decides
// the count (at most 16, in list order); texts are cut to 63 characters and an absent description
// stays empty.
TEST_F(AppNcsoapRecordingTest, RecordingProfiles)
{
    const std::string longPrefix(70, 'x');
    struct Row
    {
        const char* name;
        std::string inner;
        uint32_t count;
        std::vector<std::pair<std::string, std::string>> entries;  // the first entries expected
    };
    const std::vector<Row> rows = {
        {"total 0, three recorders", "<ns:total>0</ns:total>" + Recorders(3), 0, {}},
        {"total 5, twenty recorders",
         "<ns:total>5</ns:total>" + Recorders(20),
         16,
         {{"p0", "d0"}, {"p1", "d1"}, {"p15", "d15"}}},
        {"total 5, none", "<ns:total>5</ns:total>", 0, {}},
        {"no description, long prefix",
         "<ns:total>2</ns:total>" + Recorder("r1", nullptr) + Recorder(longPrefix, "long"),
         2,
         {{"r1", ""}, {longPrefix.substr(0, 63), "long"}}},
        {"the stand-in's table", "", 2, {{"01", "Standard recorder"}, {"02", "Webcast recorder"}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        if (!row.inner.empty())
            Script("GetRecordingProfilesRequest",
                   {StandinAnswer().Body(Member("GetRecordingProfilesResponse", row.inner))});
        else
            Script("GetRecordingProfilesRequest", {});
        RuxTestAllocator allocator;
        AppNcsoapContext c = Context();
        c.allocator = allocator.get();
        auto r = Created<AppNcsoapRecordingProfilesRecord>();
        EXPECT_EQ(AppNcsoapGetRecordingProfilesRequest(&c, &r), 0u);
        EXPECT_EQ(r.resultCode, 1000);
        EXPECT_EQ(r.profileCount, row.count);
        for (size_t i = 0; i < row.entries.size(); ++i)
        {
            const size_t slot = row.entries[i].first == "p15" ? 15 : i;
            EXPECT_EQ(r.profiles[slot].recorderPrefix, row.entries[i].first) << slot;
            EXPECT_EQ(r.profiles[slot].description, row.entries[i].second) << slot;
        }
        // Entries past the count stay as created.
        for (size_t i = row.count; i < 16; ++i)
        {
            EXPECT_STREQ(r.profiles[i].recorderPrefix, "") << i;
            EXPECT_STREQ(r.profiles[i].description, "") << i;
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
    // A failed exchange leaves the table as created.
    Script("GetRecordingProfilesRequest", {StandinAnswer().Status(503)});
    AppNcsoapContext c = Context();
    auto r = Created<AppNcsoapRecordingProfilesRecord>();
    EXPECT_EQ(AppNcsoapGetRecordingProfilesRequest(&c, &r), 503u);
    EXPECT_EQ(r.resultCode, 1001);
    EXPECT_EQ(r.profileCount, 0u);
}

// A pause refused with status 500 and a fault: the status, transport field 65535 and the code the
// fault string names; the envelope is freed.
TEST_F(AppNcsoapRecordingTest, PauseRefusedWithFault)
{
    struct Row
    {
        const char* faultString;
        int32_t resultCode;
    };
    for (const Row& row : {Row{"Wrong PIN", 1004}, Row{"You are not an owner of room", 1010},
                           Row{"Something else", 1001}})
    {
        SCOPED_TRACE(row.faultString);
        Script("PauseRecordingRequest",
               {StandinAnswer().Status(500).Body(PortalFault(row.faultString, ""))});
        RuxTestAllocator allocator;
        AppNcsoapContext c = Context();
        c.allocator = allocator.get();
        auto r = Control(65, "conf-65", 4, "1111");
        LogCapture capture("all");
        EXPECT_EQ(AppNcsoapPauseRecordingRequest(&c, &r), 500u);
        EXPECT_EQ(r.resultCode, row.resultCode);
        EXPECT_EQ(r.head.pluginResult, 65535u);
        EXPECT_EQ(r.head.httpStatus, 500u);
        EXPECT_EQ(capture.Count(RUX_LOG_ERROR, "DoSoapRequest() returned HTTP code 500 !"), 1u);
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
}

// A template that cannot be built: 2000 and 1001, nothing sent, nothing left allocated.
TEST_F(AppNcsoapRecordingTest, TemplateFailures)
{
    const auto record = Control(67, "conf-67", 12, "5555");
    size_t failures = 0;
    bool succeeded = false;
    for (long k = 1; k <= 200 && !succeeded; ++k)
    {
        SCOPED_TRACE(k);
        RuxTestAllocator allocator;
        AppNcsoapContext c = Context();
        c.allocator = allocator.get();
        auto r = record;
        const size_t before = standin_.Requests(Path()).size();
        allocator.failOnce(k);
        LogCapture capture("all");
        const uint32_t result = AppNcsoapStopRecordingRequest(&c, &r);
        if (capture.Count(RUX_LOG_ERROR, "GenerateStopRecordingRequestHC() returned error!") == 1)
        {
            ++failures;
            EXPECT_EQ(result, 2000u);
            EXPECT_EQ(r.resultCode, 1001);
            EXPECT_EQ(r.head.httpStatus, 200u);
            EXPECT_EQ(standin_.Requests(Path()).size(), before);
        }
        else if (result == 0)
            succeeded = r.resultCode == 1000;
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(failures, 0u);
}
