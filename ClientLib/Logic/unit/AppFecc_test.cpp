// The conference-information module against the conference-client, NCAP and framework stand-ins:
// set-up and teardown over many conferences, camera control received and sent on both roads,
// VISCA passthrough, conference information, chat and the camera list.

#include "AppFecc.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "AppFakeAppClients.h"
#include "AppFakeConfClient.h"
#include "AppFakeFramework.h"
#include "AppFakeStatistics.h"
#include "AppLogicAppObj.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "AppNcapTransaction.h"
#include "NabroClientCodes.h"
#include "RuxDataBuffer.h"
#include "RuxLogCapture.h"
#include "RuxRemoteParticipant.h"
#include "RuxSource.h"
#include "RuxString.h"
#include "RuxTestClock.h"
#include "RuxUri.h"

namespace
{
// The stand-in's remote participants are "scip:p<i>@127.0.0.1", all named "P".
std::string AppFeccPeer(int i)
{
    return "scip:p" + std::to_string(i) + "@127.0.0.1";
}
// The part before the @ equals the participantId written in SetUp, minus the scheme. The tests use
// this URI wherever a message or a camera command has to count as our own.
constexpr const char* kAppFeccSelf = "scip:self-7@127.0.0.1";

// Returns the address of a static integer dressed up as a participant. It gives Init a stable
// non-null pointer to hand over, but there is no participant object behind it, so nothing may read
// through it.
RuxLocalParticipant* AppFeccTestLocal()
{
    static uint64_t token = 0;
    return reinterpret_cast<RuxLocalParticipant*>(&token);
}

class AppFeccTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppFakeFrameworkSetUp();
        AppFakeConfClientReset();
        AppFakeAppClients::Get().Reset();
        AppFakeNcapResetRemoteControls();
        AppFeccSetParticipantOps(AppFakeConfClientParticipantOps());
        logic()->guiWindow = 0;
        snprintf(logic()->participantId, sizeof logic()->participantId, "self-7");
        // Offering our camera and steering others are two separate settings. Both start on here,
        // and tests turn them off one at a time or together to see what stops.
        ASSERT_TRUE(AppConfigurationSetFeccEndpoint(core_.configuration(), 1));
        ASSERT_TRUE(AppConfigurationSetFeccController(core_.configuration(), 1));
        AppFakeFrameworkSetRemoteParticipantCount(3);
        ASSERT_TRUE(CreateRuxAppObj(logic()));
        // Set by hand because no real join takes place. Sending camera commands and listing
        // cameras are both refused in another state, as the tests that switch to APP_STATE_JOINING
        // show.
        logic()->callState = APP_STATE_JOINED;
    }
    void TearDown() override
    {
        AppFeccConfClientUninit(logic());
        AppFeccSetParticipantOps(nullptr);
        DestroyRuxAppObj(logic());
        AppFakeFrameworkTearDown();
    }
    AppLogic* logic() { return core_.logic(); }
    // Reads the renderer out of appFramework, so it can run only after CreateRuxAppObj in SetUp.
    // Tests call it again after a Destroy to begin a further conference.
    void Init()
    {
        AppFeccConfClientInit(logic(), AppFeccTestLocal(), logic()->appFramework->appRenderer,
                              nullptr);
    }
    AppFakeConfClientState Conf() { return AppFakeConfClientCopy(); }
    // The NCAP client's event callback as the module handed it to the NCAP stand-in.
    void NcapEvent(int32_t event, AppNcapTransaction* t)
    {
        // The module's callback is dug out of the recorded create call: a holds the event
        // callback, b the send callback and userData the context that both expect. The first
        // matching call is used, which suffices because the client is created once and kept across
        // conferences.
        for (const AppFakeCall& call : AppFakeAppClients::Get().Calls())
            if (call.function == "AppNcapClientCreate" && call.text == "ConfInfoUpdate")
            {
                auto callback = reinterpret_cast<AppNcapEventCallback>(const_cast<void*>(call.a));
                // The callback runs on a thread other than the test's, as it would in the program.
                // Joining at once means its events and log lines are complete when NcapEvent
                // returns, so callers need not wait.
                std::thread([&] { callback(event, t, call.userData); }).join();
                return;
            }
        ADD_FAILURE() << "no ConfInfoUpdate client";
    }
    // Runs the module's send callback on the calling thread and returns its answer. The
    // transaction is optional; it matters when a later time-out has to be matched to this send.
    bool NcapSend(const std::string& text, AppNcapTransaction* t = nullptr)
    {
        for (const AppFakeCall& call : AppFakeAppClients::Get().Calls())
            if (call.function == "AppNcapClientCreate" && call.text == "ConfInfoUpdate")
                return reinterpret_cast<AppNcapSendCallback>(const_cast<void*>(call.b))(
                    text.data(), text.size(), call.userData, t);
        // Not finding a client gives the same false as a refused send. A test that expects false
        // should therefore also check the log line of the refusal.
        return false;
    }
    // Collects the camera events since the start of the test, oldest first. Callers that care
    // about one step take the size beforehand and compare it afterwards.
    std::vector<NabroClientOutEventControlCamera> CameraEvents()
    {
        std::vector<NabroClientOutEventControlCamera> out;
        for (const AppLogicRecordedEvent& e : core_.recorder().Events())
            if (e.number == NABRO_CLIENT_OUT_EVENT_CONTROL_CAMERA)
            {
                NabroClientOutEventControlCamera r;
                EXPECT_EQ(e.payload.size(), sizeof r);
                // The payload is raw bytes with no promise of alignment for the struct, so it is
                // copied out instead of being cast.
                memcpy(&r, e.payload.data(), sizeof r);
                out.push_back(r);
            }
        return out;
    }
    // Writes each conference-information event as "kind,state". Kind 1 is recording and kind 0 is
    // webcast, so "1,0" says recording went off and "0,1" says the webcast went on.
    std::vector<std::string> InfoEvents()
    {
        std::vector<std::string> out;
        for (const AppLogicRecordedEvent& e : core_.recorder().Events())
            if (e.number == NABRO_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE)
            {
                NabroClientOutEventConferenceInfo r;
                memcpy(&r, e.payload.data(), sizeof r);
                out.push_back(std::to_string(r.kind) + "," + std::to_string(r.state));
            }
        return out;
    }
    // Plays a camera command arriving from the conference. A null axis pointer means that axis was
    // not given, and a null sender stands for the server.
    void ControlStart(const char* sender, const int32_t* pan, const int32_t* tilt,
                      const int32_t* zoom)
    {
        const AppFakeConfClientState c = Conf();
        // A fatal assertion in a helper returns from the helper only. The calling test carries on
        // and then fails on the event it was expecting.
        ASSERT_NE(c.callbacks.cameraControlStart, nullptr);
        std::thread(
            [&]
            {
                c.callbacks.cameraControlStart(c.client, c.userData, sender, nullptr, pan, tilt,
                                               zoom, nullptr, 330);
            })
            .join();
    }

    // The core is declared before the log capture, so it is built first and destroyed last. The
    // capture therefore lives entirely within the lifetime of the core.
    AppLogicTestCore core_;
    LogCapture log_;
};

// Two levels of teardown are told apart here. Destroy ends one conference and keeps the NCAP
// client for the next, while Uninit also releases that client.
TEST_F(AppFeccTest, ConferencesComeAndGoWithOneNcapClient)
{
    for (int i = 0; i < 10; ++i)
    {
        Init();
        EXPECT_TRUE(AppFeccIsValid());
        // The participant's teardown takes the conference client with it.
        AppFeccConfClientDestroy(logic());
        EXPECT_FALSE(AppFeccIsValid());
    }
    const AppFakeConfClientState c = Conf();
    // Equal counts after ten rounds show that no conference client is leaked or destroyed twice.
    EXPECT_EQ(c.constructed, 10);
    EXPECT_EQ(c.destructed, 10);
    EXPECT_EQ(c.client, nullptr);
    EXPECT_EQ(c.registeredIds, std::vector<std::string>(10, "Camera"));
    EXPECT_NE(c.conferenceDataCallback, nullptr);
    // Ten set-ups produced one create call: the first Init makes the NCAP client and the later
    // ones reuse it. NcapEvent relies on this when it takes the first match.
    EXPECT_EQ(AppFakeAppClients::Get().Count("AppNcapClientCreate"), 1u);
    EXPECT_EQ(
        log_.Count(RUX_LOG_DEBUG,
                   "Registering for FECC Data - RuxLocalParticipantRegisterGenericDataCallback"),
        10u);
    // A late send of the NCAP client after the teardown reaches no participant.
    EXPECT_FALSE(NcapSend("<late/>"));
    // The kept NCAP client may still try to send after the participant is gone. The send has to
    // fail on the validity check and be logged, and the next check confirms that no data went out.
    EXPECT_EQ(
        log_.Count(RUX_LOG_ERROR, "AppFecc ncapSend request is ignored: LogicPlus is not valid"),
        1u);
    EXPECT_TRUE(Conf().genericDataSent.empty());
    // While set up, sends go to the local participant's "Camera" data.
    Init();
    EXPECT_TRUE(NcapSend("<x/>"));
    EXPECT_EQ(Conf().genericDataSent, std::vector<std::string>{"Camera: <x/>"});
    AppFeccConfClientUninit(logic());
    EXPECT_EQ(AppFakeAppClients::Get().Count("AppNcapClientDestroy"), 1u);
    // The eleventh is the conference set up just above for the sending check. Uninit destroyed it
    // without a separate Destroy call.
    EXPECT_EQ(Conf().destructed, 11);
}

TEST_F(AppFeccTest, ReceivedCameraControlFromParticipantsOfTheConference)
{
    Init();
    // The callback takes its axis values by pointer, so they need variables with addresses. Only 0
    // and 1 are usable directions; 5 and 7 are there to be skipped.
    const int32_t zero = 0, one = 1, five = 5, seven = 7;
    // An axis and its value fold into one command number: pan 0 and 1 give 0 and 1, tilt 1 gives
    // 2, tilt 0 gives 3, zoom 1 gives 4. Zoom is preferred to tilt and tilt to pan. With pan 1,
    // tilt 5 and zoom 1 the result is 4, and a lone pan of 7 yields no event.
    struct Row
    {
        const char* what;
        std::string sender;
        const int32_t *pan, *tilt, *zoom;
        int command;  // -1: nothing reported
    } rows[] = {
        {"pan 1", AppFeccPeer(1), &one, nullptr, nullptr, 1},
        {"pan 0", AppFeccPeer(1), &zero, nullptr, nullptr, 0},
        {"tilt wins over pan", AppFeccPeer(2), &one, &zero, nullptr, 3},
        {"zoom wins, unusable tilt skipped", AppFeccPeer(0), &one, &five, &one, 4},
        {"nothing usable", AppFeccPeer(0), &seven, nullptr, nullptr, -1},
        {"not in the roster", "scip:intruder@127.0.0.1", &one, nullptr, nullptr, -1},
        {"the server", "", nullptr, &one, nullptr, 2},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const size_t before = CameraEvents().size();
        // An empty sender in the table is handed over as null, which is how a command from the
        // server arrives. It skips the roster check and is reported with an empty URI.
        ControlStart(row.sender.empty() ? nullptr : row.sender.c_str(), row.pan, row.tilt,
                     row.zoom);
        const auto events = CameraEvents();
        if (row.command < 0)
        {
            // A dropped command must leave no event at all, not one with an odd command number.
            EXPECT_EQ(events.size(), before);
            continue;
        }
        // Fatal on purpose: if no event came, the lines below would look at the previous row's
        // event, or call back() on an empty vector.
        ASSERT_EQ(events.size(), before + 1);
        EXPECT_STREQ(events.back().uri, row.sender.c_str());
        EXPECT_EQ(events.back().command, static_cast<uint32_t>(row.command));
    }
    EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                         "Camera control from scip:intruder@127.0.0.1 dropped: not "
                         "a participant of this conference"),
              1u);
    // With the camera not offered, nobody steers it.
    ASSERT_TRUE(AppConfigurationSetFeccEndpoint(core_.configuration(), 0));
    // There is no new Init after the setting changed, so the module has to look it up when the
    // command arrives. The sender is in the roster and the value is usable, leaving the setting as
    // the one reason to drop it.
    const size_t before = CameraEvents().size();
    const std::string sender = AppFeccPeer(1);
    ControlStart(sender.c_str(), &one, nullptr, nullptr);
    EXPECT_EQ(CameraEvents().size(), before);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO,
                         "Camera control from " + sender + " dropped: the camera is not offered"),
              1u);
}

// A VISCA message travels as a block of exactly 256 bytes holding two text halves of 128 bytes
// each. Other lengths are refused before the halves are cut.
TEST_F(AppFeccTest, ViscaPassthroughNeedsWholeBuffers)
{
    Init();
    const AppFakeConfClientState c = Conf();
    auto deliver = [&](size_t length, bool command)
    {
        RuxDataBuffer buffer;
        ASSERT_NE(RuxDataBufferConstruct(&buffer, 256, RuxAllocatorGetDefault()), nullptr);
        uint8_t* data = RuxDataBufferGetData(&buffer);
        memset(data, 'z', 256);  // no terminator: the halves are cut at 127 characters
        // Twelve bytes are the eleven characters plus their terminator, so the first half ends as
        // a short string. The second half keeps its 128 z characters with no terminator and must
        // come out as 127 of them.
        memcpy(data, "81 01 06 01", 12);
        // Only the stated length changes; the memory behind it stays at 256 bytes. A refusal is
        // thus caused by the length alone and not by what the buffer holds.
        RuxDataBufferSetLength(&buffer, length);
        const std::string sender = AppFeccPeer(2);
        (command ? c.callbacks.cameraViscaControlCommand : c.callbacks.cameraViscaControlResponse)(
            c.client, c.userData, sender.c_str(), nullptr, &buffer);
        // The buffer is gone before the events are examined, so what they contain must have been
        // copied out during the callback.
        RuxDataBufferDestruct(&buffer);
    };
    deliver(255, true);
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "invalid visca command len: 255"), 1u);
    // The expression comes to 56, a length well short of a block, and it is sent as a response so
    // that both callbacks have their length check exercised.
    deliver(257 - 1 - 200, false);
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "invalid visca response len: 56"), 1u);
    EXPECT_TRUE(CameraEvents().empty());
    deliver(256, true);
    deliver(256, false);
    const auto events = CameraEvents();
    ASSERT_EQ(events.size(), 2u);
    // A VISCA command is reported as 7 and a VISCA response as 8, the same numbers that the
    // sending side accepts.
    EXPECT_EQ(events[0].command, 7u);
    EXPECT_EQ(events[1].command, 8u);
    EXPECT_STREQ(events[0].viscaPart1, "81 01 06 01");
    EXPECT_EQ(std::string(events[0].viscaPart2), std::string(127, 'z'));
    EXPECT_STREQ(events[0].uri, AppFeccPeer(2).c_str());
}

// The same request can leave through the conference client or through NCAP. The conference client
// is used until an endpoint update arrives over NCAP; after that the commands go out as
// remote-control requests. The test runs the first road, switches over and then shows that the
// first road stays quiet.
TEST_F(AppFeccTest, CameraCommandsOnBothRoads)
{
    Init();
    auto send =
        [&](const std::string& uri, uint32_t command, const char* p1 = "", const char* p2 = "")
    {
        NabroClientInEventControlCamera r;
        // Zeroing first gives the fields a known content, so an empty uri or VISCA part really
        // reads as an empty string.
        memset(&r, 0, sizeof r);
        snprintf(r.uri, sizeof r.uri, "%s", uri.c_str());
        r.command = command;
        snprintf(r.viscaPart1, sizeof r.viscaPart1, "%s", p1);
        snprintf(r.viscaPart2, sizeof r.viscaPart2, "%s", p2);
        return AppFeccSendCameraControl(logic(), &r);
    };
    // Indexed by command number, this is the mapping of received commands in reverse. Tilt runs
    // against pan: command 2 is tilt=1 and command 3 is tilt=0, whereas commands 0 and 1 are pan=0
    // and pan=1.
    const char* kDirections[] = {"pan=0", "pan=1", "tilt=1", "tilt=0", "zoom=1", "zoom=0"};
    for (uint32_t command = 0; command < 6; ++command) EXPECT_TRUE(send(AppFeccPeer(1), command));
    AppFeccSetFeccTarget(logic(), AppFeccPeer(2).c_str());
    // The target set in the line above is p2, and the empty URI makes the command go there.
    EXPECT_TRUE(send("", 4));
    EXPECT_TRUE(send(AppFeccPeer(1), 7, "part one", "part two"));
    EXPECT_TRUE(send(AppFeccPeer(1), 8, "r1", ""));
    // Number 6 lies in the gap between the six directions, 0 to 5, and the VISCA pair 7 and 8. It
    // must be refused on either road, although each road logs its own message.
    EXPECT_FALSE(send(AppFeccPeer(1), 6));
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING, "invalid cmd: 6"), 1u);
    const auto sent = Conf().sent;
    // Nine is six directions, one command to the target and two VISCA messages. The refused
    // command 6 must not appear.
    ASSERT_EQ(sent.size(), 9u);
    for (uint32_t command = 0; command < 6; ++command)
    {
        EXPECT_EQ(sent[command].what, "start");
        EXPECT_EQ(sent[command].destination, AppFeccPeer(1));
        EXPECT_EQ(sent[command].cameraId, "camera");
        EXPECT_EQ(sent[command].detail, kDirections[command]);
        EXPECT_EQ(sent[command].timeout, 330u);
    }
    EXPECT_EQ(sent[6].destination, AppFeccPeer(2));  // an empty URI means the target
    EXPECT_EQ(sent[7].what, "visca-command");
    // Both parts together are far shorter, but the buffer still goes out at the full 256 bytes.
    // The receiving side refuses anything else.
    EXPECT_EQ(sent[7].bufferLength, 256u);
    EXPECT_EQ(sent[7].detail, "part one|part two");
    EXPECT_EQ(sent[8].what, "visca-response");
    EXPECT_EQ(sent[8].detail, "r1|");

    // Our own camera: the command comes straight back.
    EXPECT_TRUE(send(kAppFeccSelf, 3));
    ASSERT_EQ(CameraEvents().size(), 1u);
    EXPECT_EQ(CameraEvents()[0].command, 3u);

    // The NCAP road, after an endpoint update arrived that way.
    AppNcapTransaction notify;
    // This flag is what switches the road. From this event on, the commands are expected among the
    // NCAP remote controls.
    notify.feccEndpointUpdate = true;
    notify.feccUris = {AppFeccPeer(1)};
    NcapEvent(APPNCAP_EVENT_REQUEST_EVENTNOTIFY, &notify);
    EXPECT_EQ(notify.responds.load(), 1);
    EXPECT_TRUE(send(AppFeccPeer(1), 0));
    EXPECT_TRUE(send(AppFeccPeer(1), 7, "id", ""));
    EXPECT_FALSE(send(AppFeccPeer(1), 6));
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "Bad command: 6 to participantID " + AppFeccPeer(1)), 1u);
    const auto controls = AppFakeNcapRemoteControls();
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[0].source, "self-7");
    EXPECT_EQ(controls[0].destination, AppFeccPeer(1));
    // Command 0 is pan right here, which fits the indications in the next test, where pan left is
    // reported as 1.
    EXPECT_EQ(controls[0].code, APPNCAP_CAMERA_PAN_RIGHT);
    EXPECT_EQ(controls[1].code, APPNCAP_CAMERA_VISCA_COMMAND);
    EXPECT_EQ(controls[1].commandId, "id");
    EXPECT_EQ(controls[1].commandData, "<null>");
    // Still the nine from before the switch. Neither our own camera's command nor the NCAP
    // commands went through the conference client.
    EXPECT_EQ(Conf().sent.size(), 9u);

    // Outside a joined call nothing is sent.
    logic()->callState = APP_STATE_JOINING;
    EXPECT_FALSE(send(AppFeccPeer(1), 0));
    EXPECT_EQ(
        log_.Count(RUX_LOG_ERROR,
                   "AppFeccSendCameraControl is not allowed in current state of NabroClient!"),
        1u);
}

// An indication expects no answer, so its transaction is ended by a close. That has to happen once
// whether the command was reported, unusable, incomplete or sent by a stranger; otherwise the
// transaction would stay open.
TEST_F(AppFeccTest, RemoteControlIndications)
{
    Init();
    // Only the command is filled in. With no source URI the sender cannot be checked, so the
    // indication is rejected.
    AppNcapTransaction missing;
    missing.cameraCommand = APPNCAP_CAMERA_PAN_LEFT;
    NcapEvent(APPNCAP_EVENT_INDICATION_REMOTECONTROL, &missing);
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "Remote Control Indication is missing a parameter"), 1u);
    EXPECT_EQ(missing.closes.load(), 1);
    // Expected -1 means that no event is reported: once because there is no command, once because
    // the sender is not in the roster. The valid rows give 1 for pan left and 5 for zoom out.
    struct Row
    {
        std::string source;
        int32_t command;
        int expected;
    } rows[] = {{AppFeccPeer(0), APPNCAP_CAMERA_PAN_LEFT, 1},
                {AppFeccPeer(0), APPNCAP_CAMERA_ZOOM_OUT, 5},
                {AppFeccPeer(0), APPNCAP_CAMERA_NONE, -1},
                {"scip:intruder@127.0.0.1", APPNCAP_CAMERA_TILT_UP, -1}};
    for (const Row& row : rows)
    {
        const size_t before = CameraEvents().size();
        AppNcapTransaction t;
        t.sourceUri = row.source;
        t.cameraCommand = row.command;
        NcapEvent(APPNCAP_EVENT_INDICATION_REMOTECONTROL, &t);
        EXPECT_EQ(t.closes.load(), 1);
        // Fatal so that the back() below is not taken from a list that lacks this row's event.
        ASSERT_EQ(CameraEvents().size(), before + (row.expected < 0 ? 0 : 1));
        if (row.expected >= 0)
        {
            EXPECT_EQ(CameraEvents().back().command, static_cast<uint32_t>(row.expected));
        }
    }
}

TEST_F(AppFeccTest, ConferenceInformationFromNcapAndTheRecorderTable)
{
    Init();
    // The rows build on each other and must stay in this order. The first one switches the webcast
    // on, which also marks recording as on although the request says false. That is why "recording
    // unchanged" in the fourth row finds it on already, even after the webcast went off.
    struct Row
    {
        const char* what;
        // An empty optional means the request did not mention that item, which differs from false.
        // An item that is not mentioned leaves the stored state alone.
        std::optional<bool> webcasting, recording;
        std::vector<std::string> reports;
        const char* line;
    } rows[] = {
        {"webcast on reports recording and webcast",
         true,
         false,
         {"1,1", "0,1"},
         "ConferenceInfoUpdate - Webcast is ON. Hence recording is also ON"},
        {"webcast again",
         true,
         std::nullopt,
         {},
         "ConferenceInfoUpdate - Webcast was ON before and no status change identified"},
        {"webcast off", false, std::nullopt, {"0,0"}, "ConferenceInfoUpdate - Webcast is OFF"},
        {"recording unchanged",
         std::nullopt,
         true,
         {},
         "ConferenceInfoUpdate - Recording is ON before and no status change identified"},
        {"recording off", std::nullopt, false, {"1,0"}, "ConferenceInfoUpdate - Recording is OFF"},
        {"webcast still off",
         false,
         false,
         {},
         "ConferenceInfoUpdate - Webcast was OFF before and no status change identified"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const size_t before = InfoEvents().size();
        AppNcapTransaction t;
        t.conferenceInfoUpdate = true;
        t.webcasting = row.webcasting;
        t.recording = row.recording;
        NcapEvent(APPNCAP_EVENT_REQUEST_EVENTNOTIFY, &t);
        const auto all = InfoEvents();
        // Only events added by this row are compared, so an empty list proves that repeating a
        // known state reports nothing.
        EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()), row.reports);
        // The count covers the whole test so far. It stays at one because no two rows produce the
        // same line.
        EXPECT_EQ(log_.Count(RUX_LOG_DEBUG, row.line), 1u);
        EXPECT_EQ(t.responds.load(), 1);
    }
    // Both parts in one request: both processed, one answer.
    AppNcapTransaction both;
    both.conferenceInfoUpdate = true;
    both.feccEndpointUpdate = true;
    both.recording = true;
    NcapEvent(APPNCAP_EVENT_REQUEST_EVENTNOTIFY, &both);
    EXPECT_EQ(both.responds.load(), 1);
    // The rows above left recording off, so true is a change here and is reported.
    EXPECT_EQ(InfoEvents().back(), "1,1");
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED), 1u);

    // The nines are neither on nor off. Reading 1 and 0 afterwards shows that the request wrote
    // both fields.
    NabroClientRequestConferenceInfo info{9, 9};
    EXPECT_EQ(
        AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_CONFERENCE_INFO, &info, sizeof info, logic()),
        0u);
    EXPECT_EQ(info.recording, 1);
    EXPECT_EQ(info.webcast, 0);
    // Three bytes do not match the record, and the request answers 2 instead of writing to the
    // buffer. In the camera list request below, 0 is again success, 2 a wrong size, and 1 a wrong
    // call state.
    uint8_t wrong[3];
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_CONFERENCE_INFO, wrong, sizeof wrong,
                                   logic()),
              2u);
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR,
                         "AppFeccOnGuiGetGeneralConferenceDataRequest:Parameter size is invalid!"),
              1u);

    // The recorder table: what changed, recording first.
    AppFakeConfClientGet().recording = 0;
    AppFakeConfClientGet().webcast = 1;
    const AppFakeConfClientState c = Conf();
    const size_t before = InfoEvents().size();
    c.callbacks.recorderListChanged(c.client, c.userData, 1, nullptr);
    const auto all = InfoEvents();
    EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()),
              (std::vector<std::string>{"1,0", "0,1"}));
}

// Received texts come straight in through the conference client's callback. Sent ones take the
// longer way through the event queue, so that half of the test needs the event thread running and
// has to wait for results.
TEST_F(AppFeccTest, ChatBothWays)
{
    Init();
    const AppFakeConfClientState c = Conf();
    auto receive = [&](const char* sender, const char* text, bool broadcast)
    {
        RuxString string;
        RuxStringConstructCStr(&string, text, RuxAllocatorGetDefault());
        c.callbacks.textMessageReceived(c.client, c.userData, sender, &string, broadcast);
        // The string exists for the length of the callback only, so the event has to carry its own
        // copy of the text.
        RuxStringDestruct(&string);
    };
    const std::string q = AppFeccPeer(2);
    receive(q.c_str(), "hello all", true);
    receive(q.c_str(), "just you", false);
    // The conference returns our own broadcast to us. It is dropped so that the user does not see
    // the message twice, while a private message to ourselves in the next line is delivered.
    receive(kAppFeccSelf, "echo", true);
    receive(kAppFeccSelf, "to myself", false);
    receive(q.c_str(), "", true);
    EXPECT_EQ(log_.Count(RUX_LOG_DEBUG,
                         "Ignoring the broadcast text message received loop backed to itself"),
              1u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Ignoring invalid text message"), 1u);
    std::vector<std::string> seen;
    for (const AppLogicRecordedEvent& e : core_.recorder().Events())
        if (e.number == NABRO_CLIENT_OUT_EVENT_GROUP_CHAT ||
            e.number == NABRO_CLIENT_OUT_EVENT_PRIVATE_CHAT)
        {
            NabroClientOutEventChat chat;
            ASSERT_EQ(e.payload.size(), sizeof chat);
            memcpy(&chat, e.payload.data(), sizeof chat);
            // Each entry reads number, URI, display name, text. Number 2600 is group chat and 2601
            // private chat. Our own URI has no display name here, which explains the two spaces
            // before "to myself".
            seen.push_back(std::to_string(e.number) + " " + chat.uri + " " + chat.displayName +
                           " " + chat.text);
        }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"2600 " + q + " P hello all", "2601 " + q + " P just you",
                                        std::string("2601 ") + kAppFeccSelf + "  to myself"}));

    // Sending through the dispatcher while joined; the portal may switch group chat off.
    ASSERT_TRUE(core_.StartEvents());
    const char group[] = "hi everybody";
    // The size includes the terminating zero, since sizeof on the array counts it.
    core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_GROUP_CHAT, group, sizeof group);
    NabroClientInEventPrivateChat priv;
    memset(&priv, 0, sizeof priv);
    snprintf(priv.uri, sizeof priv.uri, "%s", q.c_str());
    snprintf(priv.text, sizeof priv.text, "psst");
    core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_PRIVATE_CHAT, &priv, sizeof priv);
    // The events are handled on another thread, so the test waits for both sends before it changes
    // the portal features. Otherwise the first group message could meet the switched-off setting.
    ASSERT_TRUE(RuxTestWaitFor([&] { return Conf().sent.size() == 2; }));
    {
        // The event thread is running and reads these fields, so they are changed under textLock.
        // Feature 10 with enabled at 0 is what blocks group chat.
        std::lock_guard<std::mutex> guard(logic()->textLock);
        logic()->userPortalFeatures.count = 1;
        logic()->userPortalFeatures.features[0].feature = 10;
        logic()->userPortalFeatures.features[0].enabled = 0;
        logic()->userPortalFeaturesValid = true;
    }
    core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_GROUP_CHAT, group, sizeof group);
    // A message that is not sent leaves nothing to wait for, so the warning serves as the sign
    // that the request was handled. Only then does the unchanged send count mean anything.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log_.Count(RUX_LOG_WARNING,
                              "Sending group chat is disabled - so ignoring the request") == 1;
        }));
    core_.StopEvents();
    const auto sent = Conf().sent;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].destination, "<all>");
    EXPECT_EQ(sent[0].detail, "hi everybody");
    EXPECT_EQ(sent[1].destination, q);
    EXPECT_EQ(sent[1].detail, "psst");

    // Before the module is set up for a conference.
    AppFeccConfClientDestroy(logic());
    // The callback comes from the copy taken before the teardown, like a late call from another
    // thread. It must notice that no conference is set up and only write a log line.
    receive(q.c_str(), "late", true);
    EXPECT_EQ(
        log_.Count(RUX_LOG_INFO, "Ignoring broadcast text message received before client is ready"),
        1u);
}

TEST_F(AppFeccTest, CameraListKeepsTwentyFourAndTellsAboutTheTarget)
{
    Init();
    // Our own URI and thirty cameras make 31 entries. Ours is skipped and the rest are cut at 24,
    // which leaves cam0 to cam23.
    std::vector<std::string> uris{kAppFeccSelf};
    for (int i = 0; i < 30; ++i) uris.push_back("scip:cam" + std::to_string(i) + "@127.0.0.1");
    AppFakeConfClientGet().cameraUris = uris;
    // The status of the target is to be reported even though the target itself does not fit into
    // the stored list.
    AppFeccSetFeccTarget(logic(), "scip:cam29@127.0.0.1");  // beyond the first 24
    const AppFakeConfClientState c = Conf();
    ASSERT_NE(c.callbacks.cameraListChanged, nullptr);
    // Remembers how many events there were, so that the two caused by the callback can be
    // addressed as mark and mark + 1.
    const size_t mark = core_.recorder().Events().size();
    c.callbacks.cameraListChanged(c.client, c.userData, 1, nullptr);
    const auto events = core_.recorder().Events();
    // The order is fixed: first the status of the controlled camera, then the notice that the list
    // changed.
    ASSERT_EQ(events.size(), mark + 2);
    EXPECT_EQ(events[mark].number,
              static_cast<uint32_t>(NABRO_CLIENT_OUT_EVENT_FECC_STATUS_UPDATE));
    NabroClientOutEventFeccStatus status;
    memcpy(&status, events[mark].payload.data(), sizeof status);
    // Reason 0 goes with a target that is present in the table. When the camera goes away, the
    // later tests see reason 1.
    EXPECT_EQ(status.reason, 0u);
    EXPECT_STREQ(status.uri, "scip:cam29@127.0.0.1");
    EXPECT_EQ(events[mark + 1].number,
              static_cast<uint32_t>(NABRO_CLIENT_OUT_EVENT_FECC_LIST_UPDATED));
    uint32_t count = 0;
    // The payload begins with the number of cameras that are sending, and that is the only part
    // needed here.
    memcpy(&count, events[mark + 1].payload.data(), sizeof count);
    EXPECT_EQ(count, 24u);  // not our own, at most 24; unknown participants count as sending
    // The participants of the conference that send no video have their privacy set.
    AppFakeConfClientGet().cameraUris = {AppFeccPeer(0), AppFeccPeer(1), "scip:cam1@127.0.0.1"};
    c.callbacks.cameraListChanged(c.client, c.userData, 1, nullptr);
    memcpy(&count, core_.recorder().Events().back().payload.data(), sizeof count);
    EXPECT_EQ(count, 1u);

    // Without "Fecc Controller" the camera table is not followed.
    AppFeccConfClientDestroy(logic());
    // The callbacks are chosen during Init, so the setting has to change between Destroy and the
    // next Init. Changing it in a running conference would not remove a callback already handed
    // over.
    ASSERT_TRUE(AppConfigurationSetFeccController(core_.configuration(), 0));
    Init();
    EXPECT_EQ(Conf().callbacks.cameraListChanged, nullptr);
}
TEST_F(AppFeccTest, VideoModeSetsTheControlledParticipant)
{
    Init();
    AppFakeSharing().remoteWithVideo = 2;  // p0 and p1 send video, p2 does not
    // Sends one request and checks its answer on the way. The completion event must be the last
    // one recorded, must repeat the URI and mode, and must agree with the returned value, for
    // refused requests as well.
    auto mode = [&](uint32_t action, const std::string& uri, uint32_t m)
    {
        NabroClientInEventSetParticipantVideoMode r;
        memset(&r, 0, sizeof r);
        r.action = action;
        snprintf(r.uri, sizeof r.uri, "%s", uri.c_str());
        r.mode = m;
        const bool ok = AppFeccSetParticipantVideoMode(logic(), &r);
        NabroClientOutEventSetParticipantVideoModeDone done;
        const AppLogicRecordedEvent e = core_.recorder().Events().back();
        EXPECT_EQ(e.number,
                  static_cast<uint32_t>(NABRO_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE));
        memcpy(&done, e.payload.data(), sizeof done);
        EXPECT_STREQ(done.uri, uri.c_str());
        EXPECT_EQ(done.mode, m);
        EXPECT_EQ(done.success, ok ? 1 : 0);
        return ok;
    };
    // Reads the camera list in the way the user interface does. controlledIndex is the position of
    // the steered participant in that list.
    auto target = [&]
    {
        NabroClientRequestFeccList list;
        memset(&list, 0, sizeof list);
        EXPECT_EQ(
            AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_FECC_LIST, &list, sizeof list, logic()),
            0u);
        return list;
    };
    // Every participant offers its camera.
    AppNcapTransaction notify;
    notify.feccEndpointUpdate = true;
    // Our own URI is among the four on purpose. The list must come back with three entries.
    notify.feccUris = {AppFeccPeer(0), AppFeccPeer(1), AppFeccPeer(2), kAppFeccSelf};
    NcapEvent(APPNCAP_EVENT_REQUEST_EVENTNOTIFY, &notify);

    const size_t modes = AppFakeSharing().shareModes.size();
    // Action 0 with mode 2 makes p1 the steered participant and also passes the mode on to the
    // renderer, where it is found in shareModes.
    EXPECT_TRUE(mode(0, AppFeccPeer(1), 2));
    ASSERT_EQ(AppFakeSharing().shareModes.size(), modes + 1);
    EXPECT_EQ(AppFakeSharing().shareModes.back(), std::make_pair(AppFeccPeer(1), 2u));
    NabroClientRequestFeccList list = target();
    EXPECT_EQ(list.count, 3u);
    EXPECT_EQ(list.controlledIndex, 1u);
    EXPECT_STREQ(list.uris[1], AppFeccPeer(1).c_str());
    EXPECT_STREQ(list.names[1], "P");
    EXPECT_EQ(list.privacy[2], 1);               // p2 sends no video
    EXPECT_FALSE(mode(100, AppFeccPeer(0), 2));  // pinning is not offered
    EXPECT_EQ(target().controlledIndex, 1u);     // and leaves the target alone
    EXPECT_FALSE(mode(7, AppFeccPeer(0), 2));
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING, "Unknown action type 7"), 1u);
    EXPECT_FALSE(mode(0, AppFeccPeer(2), 2));  // no video source
    EXPECT_EQ(target().controlledIndex, 1u);
    EXPECT_TRUE(mode(0, AppFeccPeer(0), 1));  // another mode clears the target
    // The valid positions are 0 to 23, so 24, one past the end, means that nobody is steered.
    EXPECT_EQ(target().controlledIndex, 24u);

    // The renderer reports p1's camera gone, then back; the target hears about it.
    EXPECT_TRUE(mode(0, AppFeccPeer(1), 2));
    const size_t mark = core_.recorder().Events().size();
    AppFeccSetParticipantPrivacy(logic(), AppFeccPeer(1).c_str(), 1);
    const auto events = core_.recorder().Events();
    ASSERT_EQ(events.size(), mark + 2);
    NabroClientOutEventFeccStatus status;
    memcpy(&status, events[mark].payload.data(), sizeof status);
    EXPECT_EQ(status.reason, 1u);
    EXPECT_STREQ(status.uri, AppFeccPeer(1).c_str());
    uint32_t count = 0;
    memcpy(&count, events[mark + 1].payload.data(), sizeof count);
    EXPECT_EQ(count, 1u);  // p0 alone sends video now
    // The stored privacy disagrees with the participant: corrected when listed.
    list = target();
    EXPECT_EQ(list.privacy[1], 0);
    EXPECT_EQ(log_.CountContaining(RUX_LOG_INFO, "Invalid privacy mode for fecc participant " +
                                                     AppFeccPeer(1) + ". Local = 1 and actual = 0"),
              1u);

    // While listening in a lecture the list is empty; other sizes and states are refused.
    logic()->lectureListening = 1;
    EXPECT_EQ(target().count, 0u);
    logic()->lectureListening = 0;
    EXPECT_EQ(
        AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_FECC_LIST, &list, sizeof list - 1, logic()),
        2u);
    logic()->callState = APP_STATE_JOINING;
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_FECC_LIST, &list, sizeof list, logic()),
              1u);
}

// Once the conference is active, one call announces our camera to the conference client and then
// makes two NCAP requests: publishing the capabilities first, then subscribing to events.
TEST_F(AppFeccTest, ConferenceActivePublishesAndSubscribes)
{
    Init();
    AppFeccSubscribeNotifyFeccEvent(logic());
    const auto sent = Conf().sent;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].detail, "{camera, NabroRoom Camera, unknown, 3, \"\", 1} full 1");
    auto requests = AppFakeNcapRemoteControls();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].source, "PublishCapabilities");
    EXPECT_EQ(requests[0].destination, "NabroRoom Camera");
    EXPECT_EQ(requests[1].source, "EventSubscribe");
    EXPECT_EQ(requests[1].destination, "0");
    EXPECT_EQ(requests[1].code, 1);
    // Neither offered nor controlling: nothing.
    AppFakeNcapResetRemoteControls();
    ASSERT_TRUE(AppConfigurationSetFeccEndpoint(core_.configuration(), 0));
    ASSERT_TRUE(AppConfigurationSetFeccController(core_.configuration(), 0));
    AppFeccSubscribeNotifyFeccEvent(logic());
    EXPECT_EQ(Conf().sent.size(), 1u);
    EXPECT_TRUE(AppFakeNcapRemoteControls().empty());
}
// The renderer's own callbacks (its threads): a camera that goes reaches the camera list, and the
// presenter's departure reaches lecture mode.
TEST_F(AppFeccTest, RendererCallbacksReachTheCameraListAndTheLecture)
{
    Init();
    // A participant needs a source description before it can own a remote source, so one video
    // description is prepared. The URI and the descriptions are destroyed as soon as the
    // participant is built, while the participant is used to the end of the test.
    RuxVector_RuxSource descriptions;
    RuxVector_RuxSourceConstructDefault(&descriptions, RuxAllocatorGetDefault());
    RuxSource video;
    RuxSourceConstruct(&video, RUX_SOURCETYPE_VIDEO, 1, RuxAllocatorGetDefault());
    RuxVector_RuxSourcePushBack(&descriptions, &video);
    RuxSourceDestruct(&video);
    RuxUri uri;
    ASSERT_NE(RuxUriConstructCStr(&uri, AppFeccPeer(1).c_str(), RuxAllocatorGetDefault()), nullptr);
    RuxRemoteParticipant participant;
    ASSERT_NE(RuxRemoteParticipantConstruct(&participant, "P", &uri, &descriptions, nullptr,
                                            nullptr, RuxAllocatorGetDefault()),
              nullptr);
    RuxUriDestruct(&uri);
    RuxVector_RuxSourceDestruct(&descriptions);
    RuxVector_RuxRemoteSource sources;
    RuxVector_RuxRemoteSourceConstructDefault(&sources, RuxAllocatorGetDefault());
    // Moves the participant's remote sources into a vector held by the test. The removal callback
    // is given the first of them, so the vector has to outlive that call.
    RuxRemoteParticipantTakeRemoteSources(&participant, &sources);

    AppNcapTransaction notify;
    notify.feccEndpointUpdate = true;
    notify.feccUris = {AppFeccPeer(1)};
    NcapEvent(APPNCAP_EVENT_REQUEST_EVENTNOTIFY, &notify);
    // p1 has to be both in the camera list and the steered target. The status event checked below
    // concerns the target.
    AppFeccSetFeccTarget(logic(), AppFeccPeer(1).c_str());
    const AppFakeFrameworkObjects o = AppFakeFrameworkGetObjects();
    ASSERT_NE(o.onSourceRemoved, nullptr);
    const size_t mark = core_.recorder().Events().size();
    std::thread(
        [&]
        {
            o.onSourceRemoved(nullptr, RUX_SOURCETYPE_VIDEO,
                              RuxVector_RuxRemoteSourceAt(&sources, 0), logic());
        })
        .join();
    bool status = false;
    const auto events = core_.recorder().Events();
    // The callback may cause other events too, so the test looks for the status event instead of
    // relying on its position.
    for (size_t i = mark; i < events.size(); ++i)
        if (events[i].number == NABRO_CLIENT_OUT_EVENT_FECC_STATUS_UPDATE)
        {
            NabroClientOutEventFeccStatus s;
            memcpy(&s, events[i].payload.data(), sizeof s);
            EXPECT_EQ(s.reason, 1u);
            EXPECT_STREQ(s.uri, AppFeccPeer(1).c_str());
            status = true;
        }
    EXPECT_TRUE(status);

    // A listener whose presenter leaves the conference.
    logic()->lectureListening = 1;
    {
        std::lock_guard<std::mutex> guard(logic()->textLock);
        snprintf(logic()->presenterId, sizeof logic()->presenterId, "p1@");
    }
    ASSERT_NE(o.onParticipantRemoved, nullptr);
    std::thread([&] { o.onParticipantRemoved(nullptr, &participant, logic()); }).join();
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Presenter is dropped = " + AppFeccPeer(1)), 1u);
    // Put back before the objects are torn down, so the teardown does not run in the listening
    // state.
    logic()->lectureListening = 0;

    RuxVector_RuxRemoteSourceDestruct(&sources);
    RuxRemoteParticipantDestruct(&participant);
}
// The SDK's conference-data threads, the NCAP thread, the renderer's threads, the event thread
// and a requesting thread all at once.
TEST_F(AppFeccTest, CallbacksOfEveryThreadAtOnce)
{
    Init();
    const AppFakeConfClientState c = Conf();
    // Filled before the threads start because the callbacks read it. None of the threads below
    // writes to it.
    AppFakeConfClientGet().cameraUris = {AppFeccPeer(0), AppFeccPeer(1), AppFeccPeer(2)};
    ASSERT_TRUE(core_.StartEvents());
    constexpr int kRounds = 60;
    std::vector<std::thread> threads;
    threads.emplace_back(
        [&]
        {
            const int32_t one = 1;
            const std::string sender = AppFeccPeer(1);
            for (int i = 0; i < kRounds; ++i)
            {
                // This is the one source of camera events in the test, since the commands posted
                // further down are for p2 and not for ourselves. Its 60 calls give the exact count
                // expected at the end.
                c.callbacks.cameraControlStart(c.client, c.userData, sender.c_str(), nullptr, &one,
                                               nullptr, nullptr, nullptr, 330);
                c.callbacks.cameraListChanged(c.client, c.userData, 1, nullptr);
                c.callbacks.recorderListChanged(c.client, c.userData, 1, nullptr);
            }
        });
    threads.emplace_back(
        [&]
        {
            for (int i = 0; i < kRounds; ++i)
            {
                AppNcapTransaction t;
                t.feccEndpointUpdate = true;
                t.conferenceInfoUpdate = true;
                t.recording = (i % 2) == 0;
                // The offered camera changes in each round while the other threads list, count and
                // steer, so the list is being replaced as it is read.
                t.feccUris = {AppFeccPeer(i % 3)};
                NcapEvent(APPNCAP_EVENT_REQUEST_EVENTNOTIFY, &t);
            }
        });
    threads.emplace_back(
        [&]
        {
            for (int i = 0; i < kRounds; ++i)
                AppFeccSetParticipantPrivacy(logic(), AppFeccPeer(i % 3).c_str(), i % 2);
        });
    threads.emplace_back(
        [&]
        {
            NabroClientInEventControlCamera command;
            memset(&command, 0, sizeof command);
            snprintf(command.uri, sizeof command.uri, "%s", AppFeccPeer(2).c_str());
            for (int i = 0; i < kRounds; ++i)
            {
                // Stays within 0 to 5, the plain directions. Depending on when the first endpoint
                // update lands, a command leaves by one road or the other.
                command.command = static_cast<uint32_t>(i % 6);
                core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_CONTROL_CAMERA, &command, sizeof command);
                const char text[] = "hi";
                core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_GROUP_CHAT, text, sizeof text);
            }
        });
    threads.emplace_back(
        [&]
        {
            auto list = std::make_unique<NabroClientRequestFeccList>();
            NabroClientRequestConferenceInfo info;
            for (int i = 0; i < kRounds; ++i)
            {
                EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_FECC_LIST, list.get(),
                                               sizeof *list, logic()),
                          0u);
                // How many cameras are listed depends on timing, but only p0, p1 and p2 are ever
                // offered. More than three would mean a list read while it was half changed.
                EXPECT_LE(list->count, 3u);
                AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_CONFERENCE_INFO, &info, sizeof info,
                                     logic());
            }
        });
    // The posting threads must be finished before the event thread is stopped, or they would post
    // into a stopped queue.
    for (std::thread& t : threads) t.join();
    core_.StopEvents();
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_CONTROL_CAMERA),
              static_cast<size_t>(kRounds));
}
TEST_F(AppFeccTest, ParticipantDetailsFromTheParticipantTable)
{
    Init();
    // Each entry holds the URI, the id, the client type, the clearance and then the blocked flags
    // for video, share and audio. The last two use client types 4 and 9 to cover values beyond the
    // usual three.
    AppFakeConfClientGet().participants = {
        {AppFeccPeer(0), "SID:a1:b2", 1, 2, true, false, true},
        {AppFeccPeer(1), "plain-user", 2, 7, false, true, false},
        {AppFeccPeer(2), "SID:only", 3, 3, false, false, false},
        {"scip:room@127.0.0.1", "room", 4, 0, false, false, false},
        {"scip:odd@127.0.0.1", "odd", 9, 1, false, false, false},
    };
    AppFeccParticipantDetails d;
    // Without portal feature 15 nothing is filled.
    EXPECT_FALSE(
        AppFeccFillParticipantsDetailsFromUri(logic(), AppFeccPeer(0).c_str(), "A", &d, true));
    {
        std::lock_guard<std::mutex> guard(logic()->textLock);
        logic()->userPortalFeatures.count = 1;
        logic()->userPortalFeatures.features[0].feature = 15;
        logic()->userPortalFeatures.features[0].enabled = 1;
        logic()->userPortalFeaturesValid = true;
    }
    // An id such as "SID:a1:b2" is split into "a1" and "b2", "SID:only" leaves the second part
    // empty, and an id without the prefix is kept whole. A public request keeps client types 1 to
    // 3, turns 4 into 1 and 9 into 0; the private rows all give 1. A clearance outside 1 to 3,
    // like 7, becomes 0.
    struct Row
    {
        std::string uri;
        bool publicRequest;
        const char *part1, *part2;
        uint32_t kind, clearance;
        uint8_t video, share, audio;
    } rows[] = {
        {AppFeccPeer(0), true, "a1", "b2", 1, 2, 1, 0, 1},
        {AppFeccPeer(1), true, "plain-user", "", 2, 0, 0, 1, 0},
        {AppFeccPeer(1), false, "plain-user", "", 1, 0, 0, 1, 0},
        {AppFeccPeer(2), true, "only", "", 3, 3, 0, 0, 0},
        {AppFeccPeer(2), false, "only", "", 1, 3, 0, 0, 0},
        {"scip:room@127.0.0.1", true, "room", "", 1, 0, 0, 0, 0},
        {"scip:odd@127.0.0.1", true, "odd", "", 0, 1, 0, 0, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.uri + (row.publicRequest ? " public" : " private"));
        // Fills the record with a pattern first, so a field that the call forgets to write fails
        // the comparison instead of passing as zero.
        memset(&d, 0x5a, sizeof d);
        ASSERT_TRUE(AppFeccFillParticipantsDetailsFromUri(logic(), row.uri.c_str(), "N", &d,
                                                          row.publicRequest));
        EXPECT_STREQ(d.idPart1, row.part1);
        EXPECT_STREQ(d.idPart2, row.part2);
        EXPECT_EQ(d.kind, row.kind);
        EXPECT_EQ(d.clearance, row.clearance);
        EXPECT_EQ(d.videoBlocked, row.video);
        EXPECT_EQ(d.shareBlocked, row.share);
        EXPECT_EQ(d.audioBlocked, row.audio);
    }
    EXPECT_FALSE(
        AppFeccFillParticipantsDetailsFromUri(logic(), "scip:nobody@127.0.0.1", "N", &d, true));
    // The map follows the table when the participants change.
    AppFakeConfClientGet().participants.push_back(
        {"scip:late@127.0.0.1", "late", 1, 1, false, false, false});
    EXPECT_FALSE(
        AppFeccFillParticipantsDetailsFromUri(logic(), "scip:late@127.0.0.1", "N", &d, true));
    {
        // The table is read again at every change; its size is logged when it changed.
        LogCapture log("debug@App");
        // The first call sees the size go from five to six and logs it as INFO. The second finds
        // six again and logs the same line as DEBUG.
        UpdateParticipantMap(logic());
        UpdateParticipantMap(logic());
        const std::string line = "... participant number =  " +
                                 std::to_string(AppFakeConfClientGet().participants.size());
        EXPECT_EQ(log.Count(RUX_LOG_INFO, line), 1u);
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, line), 1u);
    }
    EXPECT_TRUE(
        AppFeccFillParticipantsDetailsFromUri(logic(), "scip:late@127.0.0.1", "N", &d, true));

    // A guest tag renames a guest whose name lacks it, through the in-event.
    {
        std::lock_guard<std::mutex> guard(logic()->textLock);
        logic()->guestTagEnabled = 1;
        snprintf(logic()->guestTag, sizeof logic()->guestTag, "(Guest)");
    }
    // The rename is posted as an event and not carried out on the spot, so the event thread has to
    // run before the details are requested.
    ASSERT_TRUE(core_.StartEvents());
    EXPECT_TRUE(
        AppFeccFillParticipantsDetailsFromUri(logic(), AppFeccPeer(0).c_str(), "Alice", &d, true));
    EXPECT_TRUE(AppFeccFillParticipantsDetailsFromUri(logic(), AppFeccPeer(1).c_str(), "Bob", &d,
                                                      true));  // kind 2: no rename
    ASSERT_TRUE(RuxTestWaitFor(
        [&] {
            return log_.CountContaining(RUX_LOG_INFO, "NABRO_CLIENT_IN_EVENT_SET_DISPLAY_NAME") >=
                   1;
        }));
    core_.StopEvents();
    // Counted after the events are stopped, when no further rename can arrive. The wait above
    // accepts one or more; this line insists on exactly one, Alice's.
    EXPECT_EQ(log_.CountContaining(RUX_LOG_INFO, "NABRO_CLIENT_IN_EVENT_SET_DISPLAY_NAME"), 1u);
}
// The statistics' details requests carry the far-end camera details of the participant at the
// index: public kinds for the public request, the private rule for the private one.
TEST_F(AppFeccTest, ParticipantDetailsRequestsCarryTheFarEndDetails)
{
    Init();
    AppFakeConfClientGet().participants = {
        {AppFeccPeer(0), "SID:a1:b2", 1, 2, true, false, true},
        {AppFeccPeer(1), "plain-user", 2, 7, false, true, false},
    };
    {
        std::lock_guard<std::mutex> guard(logic()->textLock);
        logic()->userPortalFeatures.count = 1;
        logic()->userPortalFeatures.features[0].feature = 15;
        logic()->userPortalFeatures.features[0].enabled = 1;
        logic()->userPortalFeaturesValid = true;
    }
    // The URI and name at an index come from the statistics, the rest from the participant table.
    // Both must list the same URIs for the details to be joined.
    AppFakeStatisticsScript script;
    script.participants.resize(2);
    script.participants[0].uri = AppFeccPeer(0);
    script.participants[0].name = "Alice";
    script.participants[1].uri = AppFeccPeer(1);
    script.participants[1].name = "Bob";
    AppFakeStatisticsSet(script);

    AppLogicParticipantDetailsAt details{};
    // The index is an input in the same record that receives the answer, so it is set again after
    // the record is cleared for the second request.
    details.index = 0;
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT, &details,
                                   sizeof details, logic()),
              0u);
    EXPECT_STREQ(details.uri, AppFeccPeer(0).c_str());
    EXPECT_STREQ(details.name, "Alice");
    EXPECT_STREQ(details.details.idPart1, "a1");
    EXPECT_STREQ(details.details.idPart2, "b2");
    EXPECT_EQ(details.details.kind, 1u);
    EXPECT_EQ(details.details.clearance, 2u);
    EXPECT_EQ(details.details.videoBlocked, 1);
    EXPECT_EQ(details.details.shareBlocked, 0);
    EXPECT_EQ(details.details.audioBlocked, 1);
    details = {};
    details.index = 1;
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT, &details,
                                   sizeof details, logic()),
              0u);
    EXPECT_STREQ(details.details.idPart1, "plain-user");
    EXPECT_EQ(details.details.kind, 2u);  // client type 2, public request
    EXPECT_EQ(details.details.shareBlocked, 1);

    // The private record: no index, the same texts and details; client type 2 is kind 1 there.
    std::vector<char> record(sizeof(AppLogicParticipantDetailsAt) - sizeof(uint32_t), 0);
    NabroClientPrivateRequestEnvelope envelope{
        NABRO_CLIENT_PRIVATE_REQUEST_GET_PARTICIPANT_DETAILS_AT, record.data(), record.size(), 1};
    EXPECT_EQ(
        AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_PRIVATE, &envelope, sizeof envelope, logic()),
        0u);
    AppFeccParticipantDetails farEnd;
    // The details follow the URI, 257 bytes, and the name, 128 bytes, so they begin at byte 385.
    memcpy(&farEnd, record.data() + 257 + 128, sizeof farEnd);
    EXPECT_STREQ(record.data(), AppFeccPeer(1).c_str());
    EXPECT_STREQ(record.data() + 257, "Bob");
    EXPECT_STREQ(farEnd.idPart1, "plain-user");
    EXPECT_EQ(farEnd.kind, 1u);
    EXPECT_EQ(farEnd.clearance, 0u);  // clearance 7 is outside 1-3
    // SetUp and TearDown do not reset the statistics script, so a test that sets one has to clear
    // it at its end.
    AppFakeStatisticsReset();
}

// The moderator's requests carry a participant's id from the router's participant table, looked up
// by URI. On a busy machine the renderer reports a join before the table with the newcomer arrives
// (and a leave before or after the table without him): the lookup must follow the table in every
// order, so that the id is there as soon as both have arrived and gone once he left.
TEST_F(AppFeccTest, ParticipantIdFollowsTheTableWhicheverArrivesFirst)
{
    Init();
    {
        std::lock_guard<std::mutex> guard(logic()->textLock);
        logic()->userPortalFeatures.count = 1;
        logic()->userPortalFeatures.features[0].feature = 15;
        logic()->userPortalFeatures.features[0].enabled = 1;
        logic()->userPortalFeaturesValid = true;
    }
    const AppFakeConfParticipant alice{AppFeccPeer(0), "alice-id", 1, 1, false, false, false};
    const AppFakeConfParticipant bob{AppFeccPeer(1), "SID:bob-id:bob-2", 1, 1, false, false, false};
    AppFakeStatisticsScript script;
    script.participants.resize(2);
    script.participants[0].uri = alice.uri;
    script.participants[0].name = "Alice";
    script.participants[1].uri = bob.uri;
    script.participants[1].name = "Bob";
    AppFakeStatisticsSet(script);
    const AppFakeFrameworkObjects renderer = AppFakeFrameworkGetObjects();
    ASSERT_NE(renderer.onParticipantAdded, nullptr);
    ASSERT_NE(renderer.onParticipantRemoved, nullptr);

    // The steps can be put together in any order, which lets one loop cover the table arriving
    // before and after the renderer's report.
    enum Step
    {
        kTableWithBob,
        kTableWithoutBob,
        kJoin,
        kLeave,
    };
    // The table arrives as the conference client hands it over: through the callback it was
    // given, when it was given one, on a thread of its own.
    auto deliverTable = [&](std::vector<AppFakeConfParticipant> table)
    {
        AppFakeConfClientGet().participants = std::move(table);
        // The state is copied after the new table is in place, so the callback used is the one
        // registered at that moment.
        const AppFakeConfClientState c = Conf();
        if (c.callbacks.participantListChanged)
            std::thread([&]
                        { c.callbacks.participantListChanged(c.client, c.userData, 1, nullptr); })
                .join();
    };
    struct Row
    {
        const char* order;
        std::vector<Step> steps;
        bool found;
    } rows[] = {
        {"join, then the table", {kJoin, kTableWithBob}, true},
        {"the table, then join", {kTableWithBob, kJoin}, true},
        {"left: the table, then leave", {kTableWithBob, kJoin, kTableWithoutBob, kLeave}, false},
        {"left: leave, then the table", {kTableWithBob, kJoin, kLeave, kTableWithoutBob}, false},
        {"back again: join, then the table",
         {kTableWithBob, kJoin, kLeave, kTableWithoutBob, kJoin, kTableWithBob},
         true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.order);
        // Alice is in the conference and the lookup was built for her alone.
        AppFakeConfClientGet().participants = {alice};
        // Brings the lookup back to Alice alone before each row, so that Bob's id from the
        // previous row cannot satisfy this one.
        UpdateParticipantMap(logic());
        for (Step step : row.steps) switch (step)
            {
                case kTableWithBob:
                    deliverTable({alice, bob});
                    break;
                case kTableWithoutBob:
                    deliverTable({alice});
                    break;
                case kJoin:
                    // No participant is passed, so the callback can use this only as a signal that
                    // something changed. The id has to come from reading the table again.
                    std::thread([&] { renderer.onParticipantAdded(nullptr, nullptr, logic()); })
                        .join();
                    break;
                case kLeave:
                    std::thread([&] { renderer.onParticipantRemoved(nullptr, nullptr, logic()); })
                        .join();
                    break;
            }
        // What the desktop reads for its participants list (and so for a control request).
        AppLogicParticipantDetailsAt details{};
        // Bob stays in the statistics script at index 1 for all rows. The request therefore
        // succeeds and returns his URI even when he has left the table; only the id parts turn
        // empty.
        details.index = 1;
        EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_PARTICIPANT_DETAILS_AT, &details,
                                       sizeof details, logic()),
                  0u);
        EXPECT_STREQ(details.uri, bob.uri.c_str());
        EXPECT_STREQ(details.details.idPart1, row.found ? "bob-id" : "");
        EXPECT_STREQ(details.details.idPart2, row.found ? "bob-2" : "");
        AppFeccParticipantDetails d;
        // The direct lookup must agree with the request above: it returns false for a participant
        // without an entry instead of handing out an old id.
        EXPECT_EQ(AppFeccFillParticipantsDetailsFromUri(logic(), bob.uri.c_str(), "Bob", &d, true),
                  row.found);
        // Alice stays found whatever happened to Bob.
        EXPECT_TRUE(
            AppFeccFillParticipantsDetailsFromUri(logic(), alice.uri.c_str(), "Alice", &d, true));
        EXPECT_STREQ(d.idPart1, "alice-id");
    }
    AppFakeStatisticsReset();
}

// Every transaction the conference-information client hands over ends: requests nobody handles are
// answered with Error and "None", anything else is closed.
TEST_F(AppFeccTest, UnhandledNcapTransactionsEnd)
{
    Init();
    // Exactly one of the two columns is 1 in each row. Ending a transaction both ways, or not at
    // all, would fail.
    struct Row
    {
        int32_t event;
        int responds, closes;
    } rows[] = {
        {APPNCAP_EVENT_REQUEST_MEDIACONTROL, 1, 0},
        {APPNCAP_EVENT_REQUEST_BINDUSER, 1, 0},
        {APPNCAP_EVENT_REQUEST_KEYPRESS, 1, 0},
        {APPNCAP_EVENT_REQUEST_LECTUREMODE, 1, 0},
        {APPNCAP_EVENT_EXTENSION, 0, 1},
        {APPNCAP_EVENT_RESPONSE_EVENTSUBSCRIBE, 0, 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.event);
        AppNcapTransaction t;
        NcapEvent(row.event, &t);
        EXPECT_EQ(t.responds.load(), row.responds);
        EXPECT_EQ(t.closes.load(), row.closes);
        if (row.responds)
        {
            EXPECT_EQ(t.respondCode, APPNCAP_RESPONSE_NONE);
        }
    }
}
// The camera-control subscription goes out as "Camera" data, the older road: a router that does not
// take that id leaves it unsent (an INFO line says so), and the NCAP client still reports its
// time-out ten seconds later. That time-out of a request that never left is no fault; one of a
// request the router took and never answered still warns.
TEST_F(AppFeccTest, TheTimeOutOfASubscriptionTheRouterCouldNotTakeIsNoWarning)
{
    Init();
    struct Row
    {
        const char* what;
        uint32_t sendResult;
        bool sent;
        size_t warnings;
    } rows[] = {
        {"sent, never answered", 0, true, 1},
        {"the router takes no Camera data", 1, false, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        AppFakeConfClientGet().genericDataResult = row.sendResult;
        // A capture for each row starts its counts at zero, so a line from the first row cannot
        // count in the second.
        LogCapture log("debug");
        AppNcapTransaction t;
        t.type = APPNCAP_TRANSACTION_EVENTSUBSCRIBE;
        // The same transaction goes into the send and into the time-out. That link lets the module
        // know at the time-out whether the request ever left.
        EXPECT_EQ(NcapSend("<subscribe/>", &t), row.sent);
        NcapEvent(APPNCAP_EVENT_TIMEOUT, &t);
        EXPECT_EQ(t.closes.load(), 1);
        EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "Transaction 7 timed out"), row.warnings);
        // One line is expected in total, either as a warning or as a debug message: with one
        // warning there are no debug lines, and with none there is one.
        EXPECT_EQ(log.CountContaining(RUX_LOG_DEBUG, "Transaction 7 timed out"), 1u - row.warnings);
    }
    AppFakeConfClientGet().genericDataResult = 0;
}
}  // namespace
