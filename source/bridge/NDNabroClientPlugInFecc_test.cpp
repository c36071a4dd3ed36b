// The bridge's pin, camera-control, DTMF and portal-page requests over the scripted library, and
// the pin and camera results the library reports back.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QUrl>
#include <mutex>

#include "NDInCallTestSupport.h"
#include "NDLog.h"
#include "NDRequestResponseAttendeeFeccControl.h"
#include "NDRequestResponseDtmf.h"
#include "NDRequestResponseFecc.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponsePortalURLNav.h"

using NDBridgePins = NDInCallFixture;
using NDBridgeCameraControl = NDInCallFixture;

namespace
{
// The library's pin result (2102): URI, video mode, success.
QByteArray NDFeccTestPinResult(const QByteArray& uri, uint32_t mode, bool success)
{
    // Text fills a field of the given width whatever the length of the URI, so the mode and the
    // success byte keep their places for any test address.
    return NDClientRecordWriter().Text(uri, 257).U32(mode).U8(success ? 1 : 0).Bytes();
}

// The helper keeps no hold on the request. Each test passes it straight to Send and doesn't touch
// it again.
NDRequestResponsePin* NDFeccTestPin(const QString& uri, int action)
{
    auto* pin = new NDRequestResponsePin();
    pin->SetAttendeeUri(uri);
    pin->SetPinAction(action);
    return pin;
}

// The control flag starts as true. The test that needs a release turns it off itself before
// sending, as nothing here can change it afterwards.
NDRequestResponseAttendeeFeccControl* NDFeccTestControl(const QString& uri)
{
    auto* control = new NDRequestResponseAttendeeFeccControl();
    control->SetAttendeeUri(uri);
    control->SetControl(true);
    return control;
}
}  // namespace

// Each row presets the last pinned attendee, sends one pin request and compares the calls made,
// the attendee remembered afterwards and the answer's status. Action 0 pins and action 1 unpins.
// The rows share one bridge and one library, so everything that accumulates between them has to be
// counted or cleared.
TEST_F(NDBridgePins, APinOfAnotherUnpinsTheLastOneFirstAndAnswersTheSecondSendsStatus)
{
    MakeInCallBridge();
    struct Row
    {
        const char* last;
        const char* uri;
        int action;
        int refused;  // which of this row's 1401 sends the library refuses, 0 none
        std::vector<std::string> road;
        const char* lastAfter;
        int status;
    };
    // The third and fourth rows differ only in which send is refused. With the unpin of scip:a
    // accepted and the pin of scip:b refused the status is 2, and the other way round it is 1. In
    // both cases scip:b is remembered as the last pinned. The last two rows show that an unpin
    // clears the remembered attendee only if it names that same attendee.
    const Row rows[] = {
        {"", "scip:b", 0, 0, {"pin scip:b"}, "scip:b", 1},
        {"scip:a", "scip:b", 0, 0, {"unpin scip:a", "pin scip:b"}, "scip:b", 1},
        {"scip:a", "scip:b", 0, 2, {"unpin scip:a", "pin scip:b"}, "scip:b", 2},
        {"scip:a", "scip:b", 0, 1, {"unpin scip:a", "pin scip:b"}, "scip:b", 1},
        {"scip:b", "scip:b", 0, 0, {"pin scip:b"}, "scip:b", 1},
        {"scip:a", "scip:c", 1, 0, {"unpin scip:c"}, "scip:a", 1},
        {"scip:a", "scip:a", 1, 0, {"unpin scip:a"}, "", 1},
    };
    // The library counts its sends from its start.
    int sends = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.last) + " -> " + row.uri + " " + std::to_string(row.action));
        // Presetting the attendee frees a row from what the row before it left behind. It is done
        // on the bridge thread because the bridge's state belongs to that thread.
        OnBridge([&] { bridge->SetLastPinnedAttendee(QString::fromLatin1(row.last)); });
        library.RefuseEvent(NABRO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE,
                            {row.refused == 0 ? 0 : sends + row.refused});
        // This empties the recorded calls but doesn't restart the count that RefuseEvent goes by.
        // The first two rows make 1 and 2 sends, so the third row, with refused 2, has to name
        // send 3 + 2 = 5.
        library.ClearCalls();
        // The harness keeps all answers since the test began, so a row waits for one more than
        // were there before it.
        const size_t before = harness->ReceivedSoFar().size();
        harness->Send(NDFeccTestPin(QString::fromLatin1(row.uri), row.action));
        ASSERT_TRUE(harness->WaitFor(before + 1));
        EXPECT_EQ(Road(), row.road);
        // Origin 0: this user's own pin.
        for (const auto& call : Events(NABRO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE))
            EXPECT_EQ(U32At(call.record, 0), 0u);
        // The attendee is read only after the answer has arrived, when the bridge has finished
        // with the request.
        EXPECT_EQ(OnBridgeGet<QString>([&] { return bridge->GetLastPinnedAttendee(); }),
                  QString::fromLatin1(row.lastAfter));
        const auto answer = harness->ReceivedSoFar().back();
        EXPECT_EQ(answer.type, ND_REQUEST_TYPE_PIN);
        EXPECT_EQ(answer.status, row.status);
        EXPECT_TRUE(answer.answerTimeStamped);
        // Refused sends are counted as well, because the library records them too: the third row
        // adds 2 although one of them failed. A row that left this out would shift the refusals of
        // the rows after it.
        sends += static_cast<int>(Events(NABRO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE).size());
    }
}

// The same library result is played in three situations: a failure and an unpin with no camera
// control under way, then a success while a control machine waits for its pin. Only the third may
// raise FeccPinned.
TEST_F(NDBridgePins, PinResultsAnswerTheWindowAndMoveAWaitingMachineOn)
{
    MakeInCallBridge();
    // No camera control under way: a failure is only the answer.
    library.Emit(NABRO_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE,
                 NDFeccTestPinResult("scip:p", 2, false));
    ASSERT_TRUE(harness->WaitFor(1));
    // The mode decides the action reported to the window: 2 gives action 0, a pin, and 1 gives
    // action 1, an unpin. The success byte decides the status, 1 or 2.
    EXPECT_EQ(ReceivedAfter(0), (std::vector<std::string>{"1033 pin scip:p action 0 status 2"}));
    EXPECT_EQ(Emitted(), (std::vector<std::string>{"message 1033"}));
    // The warning belongs to a failure during camera control, so its absence shows that the bridge
    // didn't take that branch. The lecture test below expects the same line to be present.
    EXPECT_FALSE(Logged(ND_LOG_WARNING, "There was an error pinning"));
    // A video mode of 1 is an unpin.
    library.Emit(NABRO_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE,
                 NDFeccTestPinResult("scip:p", 1, true));
    ASSERT_TRUE(harness->WaitFor(2));
    EXPECT_EQ(ReceivedAfter(1), (std::vector<std::string>{"1033 pin scip:p action 1 status 1"}));

    // The machine waits for its pin: it gets a copy of its own before the window's answer.
    SendAndSettle(NDFeccTestControl(QStringLiteral("scip:p")));
    // The result may be emitted only once the machine is in transition. Emitted earlier, it would
    // be handled like the two results above and the machine wouldn't be moved on.
    ASSERT_TRUE(NDBridgeTestWaitUntil(
        [&] { return OnBridgeGet<bool>([&] { return bridge->IsFeccInTransition(); }); }));
    // The signals of the control request itself are dropped here, so that index 0 below is the
    // first signal caused by the pin result.
    ClearEmitted();
    library.Emit(NABRO_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE,
                 NDFeccTestPinResult("scip:p", 2, true));
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_ATTENDEE_FECC_CONTROL, 1));
    const std::vector<std::string> emitted = Emitted();
    ASSERT_GE(emitted.size(), 2u);
    EXPECT_EQ(emitted[0], "FeccPinned");
    // The machine's own copy must not reach the window as a second message, hence a count of
    // exactly one. This also makes the order check below meaningful, since std::find would return
    // end() for a missing entry and the comparison would still hold.
    EXPECT_EQ(std::count(emitted.begin(), emitted.end(), "message 1033"), 1);
    EXPECT_LT(std::find(emitted.begin(), emitted.end(), "FeccPinned"),
              std::find(emitted.begin(), emitted.end(), "message 1033"));
    // The machine read the layout, narrowed it and answered the control request.
    EXPECT_EQ(Road(), (std::vector<std::string>{"pin scip:p", "read", "read", "write 0"}));
    EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_ATTENDEE_FECC_CONTROL).back().status, 1);
    EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_PIN).back().status, 1);
    // With the control request answered the machine has left its transition, so a later pin result
    // would again be only an answer to the window.
    EXPECT_FALSE(OnBridgeGet<bool>([&] { return bridge->IsFeccInTransition(); }));
}

// Two machines are set up before the failure arrives: the camera control machine, waiting for its
// pin, and a lecture machine. The failed pin has to clear the first, notify the second and still
// answer the window with status 2.
TEST_F(NDBridgePins, AFailedPinDuringControlInALectureResetsTheLectureMachineToo)
{
    MakeInCallBridge();
    SendAndSettle(NDFeccTestControl(QStringLiteral("scip:p")));
    ASSERT_TRUE(NDBridgeTestWaitUntil(
        [&] { return OnBridgeGet<bool>([&] { return bridge->IsFeccInTransition(); }); }));
    // A lecture machine between two of its states (it waits for its layout read).
    OnBridge(
        [&]
        {
            NDRequestResponseLecture request(NDRequestResponseLectureDefs::Listen,
                                             QStringLiteral("scip:q"));
            bridge->SetLectureMachine(
                QSharedPointer<NDLectureModeState>(new NDLectureModeState(bridge.get(), &request)));
        });
    // Lecture mode has to be active before the pin result is emitted, as the test is about a
    // failure that meets both machines at once.
    ASSERT_TRUE(NDBridgeTestWaitUntil(
        [&] { return OnBridgeGet<bool>([&] { return bridge->IsLectureModeActive(); }); }));
    ClearEmitted();
    // The line must be absent at this point. Otherwise the check at the end could be met by a line
    // logged during the setup and would prove nothing about the failed pin.
    EXPECT_FALSE(Logged(ND_LOG_INFO, "... Lecture... :  notification to reset lecture mode)"));
    library.Emit(NABRO_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE,
                 NDFeccTestPinResult("scip:p", 2, false));
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_PIN, 1));
    const std::vector<std::string> emitted = Emitted();
    ASSERT_FALSE(emitted.empty());
    // The clearing signal comes before anything else, so camera control is already being cleared
    // when the window learns of the failure.
    EXPECT_EQ(emitted[0], "FrontendRequestedClearFecc");
    EXPECT_EQ(CountEmitted("FeccPinned"), 0u);
    EXPECT_TRUE(Logged(ND_LOG_WARNING, "There was an error pinning"));
    EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_PIN).back().status, 2);
    // The lecture machine was told to reset (from a state between two lecture states it has no
    // way back: that is the machine's own affair).
    EXPECT_TRUE(Logged(ND_LOG_INFO, "... Lecture... :  notification to reset lecture mode)"));
}

// Each row emits one library event and lists what the window should receive, with an empty list
// meaning nothing. Event 2101 carries a camera command and 2104 a number followed by a URI, where
// 1 is reported as hide, 0 as gone and 2 not at all.
TEST_F(NDBridgePins, CameraEventsOfTheLibraryReachTheWindows)
{
    MakeInCallBridge();
    struct Row
    {
        uint32_t event;
        QByteArray payload;
        std::vector<std::string> received;
        bool stamped;
    };
    const Row rows[] = {
        {2101,
         NDClientRecordWriter().Text("scip:p", 257).I32(3).Text("", 128).Text("", 128).Bytes(),
         {"1031 command 3 for scip:p"},
         true},
        // 6 is no command both sides know.
        {2101,
         NDClientRecordWriter().Text("scip:p", 257).I32(6).Text("", 128).Text("", 128).Bytes(),
         {"1031 command 0 for scip:p"},
         true},
        {2104,
         NDClientRecordWriter().U32(1).Text("scip:q", 257).Bytes(),
         {"1034 hide scip:q"},
         false},
        {2104,
         NDClientRecordWriter().U32(0).Text("scip:q", 257).Bytes(),
         {"1034 gone scip:q"},
         false},
        {2104, NDClientRecordWriter().U32(2).Text("scip:q", 257).Bytes(), {}, false},
        // Shorter than its fields: dropped with a warning.
        {2104, NDClientRecordWriter().U32(1).Text("scip:q", 16).Bytes(), {}, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.event);
        const size_t before = harness->ReceivedSoFar().size();
        library.Emit(row.event, row.payload);
        // Rows that expect nothing have no message to wait for, so the bridge is given time to
        // work through the event before the result is compared.
        Settle();
        if (!row.received.empty())
        {
            ASSERT_TRUE(harness->WaitFor(before + 1));
            EXPECT_EQ(harness->ReceivedSoFar().back().answerTimeStamped, row.stamped);
        }
        // Messages still queued for this thread are delivered first. Without this an unwanted
        // message could arrive after the comparison and go unnoticed.
        QCoreApplication::processEvents();
        EXPECT_EQ(ReceivedAfter(before), row.received);
    }
    // The last row's payload is 4 bytes for the number and 16 for the text, 20 in all, while the
    // event's fields take 4 + 257.
    EXPECT_TRUE(Logged(ND_LOG_WARNING, "Short payload for out-event 2104 (20 bytes)"));
}

// Three control requests run in a row: one for scip:p, one without a participant and one for
// scip:q. The pointer of the machine tells whether it was kept, and the URI of its control request
// tells whom it serves.
TEST_F(NDBridgeCameraControl, AControlRequestMakesANewMachineThatPinsAndAnEmptyOneOnlyClears)
{
    MakeInCallBridge();
    SendAndSettle(NDFeccTestControl(QStringLiteral("scip:p")));
    ASSERT_TRUE(NDBridgeTestWaitUntil(
        [&] { return Events(NABRO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE).size() == 1; }));
    // Only the pin has gone out, because the machine stops there until the library reports the
    // result. No result is emitted in this test, so it stays at that step.
    EXPECT_EQ(Road(), (std::vector<std::string>{"pin scip:p"}));
    EXPECT_EQ(Emitted(), (std::vector<std::string>{"FrontendRequestedClearFecc"}));
    // The raw pointer serves only to compare identities later. It is taken on the bridge thread,
    // where the machine may be replaced.
    NDFeccFsm* first = OnBridgeGet<NDFeccFsm*>([&] { return bridge->GetFeccMachine().data(); });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(OnBridgeGet<QString>(
                  [&] { return bridge->GetFeccMachine()->GetControlRequest()->GetAttendeeUri(); }),
              QStringLiteral("scip:p"));

    // No participant: the clear only, the machine stays.
    SendAndSettle(NDFeccTestControl(QString()));
    // One clear came from the first request and one from this one, so the signal is raised with or
    // without a participant.
    EXPECT_EQ(CountEmitted("FrontendRequestedClearFecc"), 2u);
    EXPECT_EQ(OnBridgeGet<NDFeccFsm*>([&] { return bridge->GetFeccMachine().data(); }), first);
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE).size(), 1u);

    // Another participant: a machine of its own, whatever the flag; pinning q unpins p first.
    auto* release = NDFeccTestControl(QStringLiteral("scip:q"));
    release->SetControl(false);
    SendAndSettle(release);
    // Three sends in total are awaited: the pin of scip:p from the start, then the unpin of scip:p
    // and the pin of scip:q. The calls aren't cleared in between, so the whole sequence can be
    // compared at once.
    ASSERT_TRUE(NDBridgeTestWaitUntil(
        [&] { return Events(NABRO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE).size() == 3; }));
    EXPECT_EQ(Road(), (std::vector<std::string>{"pin scip:p", "unpin scip:p", "pin scip:q"}));
    EXPECT_EQ(OnBridgeGet<QString>(
                  [&] { return bridge->GetFeccMachine()->GetControlRequest()->GetAttendeeUri(); }),
              QStringLiteral("scip:q"));
    EXPECT_TRUE(harness->ReceivedSoFar().empty());
}

// Camera commands and dial keys are sent without any message back to the window, whether or not
// the library accepts them. The checks therefore read the recorded library calls, and the empty
// list of answers at the end covers both kinds.
TEST_F(NDBridgeCameraControl, CommandsAndKeysGoToTheLibraryUnanswered)
{
    MakeInCallBridge();
    // Commands 0 to 5, 7 and 8 are known; anything else is sent as 0.
    const std::pair<int, uint32_t> commands[] = {{0, 0}, {1, 1}, {5, 5}, {6, 0},
                                                 {7, 7}, {8, 8}, {9, 0}, {-1, 0}};
    for (const auto& [command, sent] : commands)
    {
        SCOPED_TRACE(command);
        // Clearing in each pass makes the single recorded event the one of this command, so a
        // request sent twice would show up as two.
        library.ClearCalls();
        auto* request = new NDRequestResponseAttendeeFecc();
        request->SetAttendeeUri(QStringLiteral("scip:p@r"));
        request->SetFeccCommand(command);
        SendAndSettle(request);
        const auto events = Events(NABRO_CLIENT_IN_EVENT_CONTROL_CAMERA);
        ASSERT_EQ(events.size(), 1u);
        const QByteArray& record = events[0].record;
        ASSERT_EQ(record.size(), 524);
        // Building the array from the bare pointer stops at the first zero byte, so this compares
        // the text alone and not the whole field.
        EXPECT_EQ(QByteArray(record.constData()), "scip:p@r");
        // The URI field takes 257 bytes and the number after it sits on a multiple of four, hence
        // offset 260. It ends at 264, and the remaining 260 bytes make up the 524.
        EXPECT_EQ(U32At(record, 260), sent);
        // The two command texts and the last field are empty.
        EXPECT_EQ(record.mid(264), QByteArray(260, '\0'));
    }
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Sending event for Cameracontrol"));

    const char keys[] = {'0', '9', '*', '#'};
    for (char key : keys)
    {
        SCOPED_TRACE(key);
        library.ClearCalls();
        auto* dtmf = new NDRequestResponseDtmf();
        dtmf->SetTone(key);
        SendAndSettle(dtmf);
        const auto events = Events(NABRO_CLIENT_IN_EVENT_START_PLAYING_CONTINUOUS_DIAL_TONE);
        ASSERT_EQ(events.size(), 1u);
        // The payload is the key's character itself, a single byte without a terminator and not a
        // digit's numeric value.
        EXPECT_EQ(events[0].record, QByteArray(1, key));
    }
    // The calls are cleared at the start of a pass and not at its end, so the last key is still
    // recorded here. 0x23 is the code of '#'.
    EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_START_PLAYING_CONTINUOUS_DIAL_TONE)[0].record,
              QByteArray("\x23", 1));
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Sending event for Dtmf"));
    // Refused by the library: the failure lines, still no answer.
    library.RefuseEvent(NABRO_CLIENT_IN_EVENT_START_PLAYING_CONTINUOUS_DIAL_TONE, {5});
    // The four keys above were sends 1 to 4 of this event, so this one is the fifth, which the
    // library was just told to refuse. A key added to the array above would need that number
    // raised.
    auto* dtmf = new NDRequestResponseDtmf();
    dtmf->SetTone('1');
    SendAndSettle(dtmf);
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Failed sending event for Dtmf"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(harness->ReceivedSoFar().empty());
}

// A scripted library answer fills the list record, and one request object goes through four
// queries in turn: 3 entries, a count of 30, a failure and an empty list. Since the object is
// reused, what an earlier query left in it shows whether a later one replaced the list.
TEST_F(NDBridgeCameraControl, TheCameraListFillsTheCallersRequestOrLeavesIt)
{
    MakeInCallBridge();
    int entries = 0;
    NabroUint result = 0;
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_FECC_LIST,
                          [&](QByteArray& record) -> NabroUint
                          {
                              // The offsets follow from 24 entries: addresses of 257 bytes each
                              // from 0, one privacy byte each from 9240 to 9263, then the count at
                              // 9264. A record of another size gets an error, as the writes below
                              // would no longer fit it.
                              if (record.size() != 9272)
                                  return 2;
                              // The bound protects the record itself. Entry 24 would put its
                              // privacy byte at 9240 + 24 = 9264, on top of the count.
                              for (int i = 0; i < std::min(entries, 24); ++i)
                              {
                                  const QByteArray uri = "scip:u" + QByteArray::number(i);
                                  // The terminating zero isn't copied, so the text ends properly
                                  // only if the rest of the field is zero already.
                                  std::memcpy(record.data() + i * 257, uri.constData(), uri.size());
                                  record[9240 + i] = static_cast<char>(i % 2);
                              }
                              // The count is written as asked and not cut to 24, so that the
                              // bridge has to do its own limiting when it reads 30.
                              const uint32_t count = static_cast<uint32_t>(entries);
                              std::memcpy(record.data() + 9264, &count, 4);
                              // The record is filled even when the result is a failure. The
                              // failing query thus leaves one entry in it, which would show up as
                              // a list of 1 if the bridge read it.
                              return result;
                          });
    NDRequestResponseFecc fecc;
    // The callback refers to entries and result by reference, so setting them here decides how the
    // library answers the call that follows.
    const auto query = [&](int count, NabroUint answer)
    {
        entries = count;
        result = answer;
        OnBridge([&] { bridge->HandleFecc(&fecc); });
    };
    query(3, 0);
    ASSERT_EQ(fecc.GetFeccList().size(), 3u);
    EXPECT_EQ(fecc.GetFeccList()[2]->GetIdentifier(), QStringLiteral("scip:u2"));
    EXPECT_FALSE(fecc.GetFeccList()[0]->IsPrivacy());
    EXPECT_TRUE(fecc.GetFeccList()[1]->IsPrivacy());
    EXPECT_EQ(fecc.GetStatus(), 1);
    // The library's count above 24 fills no more than the record holds.
    query(30, 0);
    EXPECT_EQ(fecc.GetFeccList().size(), 24u);
    // A failure keeps the caller's list.
    query(1, 1);
    // The 24 entries are those of the query before. Only the status shows the failure, so a caller
    // has to look at it before relying on the list.
    EXPECT_EQ(fecc.GetFeccList().size(), 24u);
    EXPECT_EQ(fecc.GetStatus(), 2);
    EXPECT_TRUE(Logged(ND_LOG_ERROR, "Can't obtain Fecc settings"));
    // An empty list with a successful result does replace the old one, unlike the failure above.
    query(0, 0);
    EXPECT_TRUE(fecc.GetFeccList().empty());
    EXPECT_EQ(fecc.GetStatus(), 1);
}

// ---- Portal pages ----

namespace
{
// Stands for the browser: records every address handed to it.
class NDFeccTestBrowser : public QObject
{
    Q_OBJECT

public:
    // The list is returned as a copy made under the lock, so a test can examine it while another
    // address is being recorded.
    std::vector<QString> Opened() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return opened;
    }

public Q_SLOTS:
    // QDesktopServices calls this slot by the name given to setUrlHandler, so it has to remain a
    // slot called Open that takes a QUrl.
    void Open(const QUrl& url)
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened.push_back(url.toString());
    }

private:
    mutable std::mutex mutex;
    std::vector<QString> opened;
};

// The leading 4 is the code that the classic page's request is sent with, and the second number is
// the error, 0 for success. The address comes last.
QByteArray NDFeccTestPageAnswer(uint32_t error, const QByteArray& address)
{
    return NDClientRecordWriter().U32(4).U32(error).U32(200).U32(0).Text(address, 257).Bytes();
}

// This answers the request with code 62. It has one more number before the address and a byte
// after it, so the two kinds of answer can't share one record.
QByteArray NDFeccTestModeratorAnswer(uint32_t error, const QByteArray& address)
{
    return NDClientRecordWriter()
        .U32(62)
        .U32(error)
        .U32(200)
        .U32(0)
        .U32(1000)
        .Text(address, 257)
        .U8(0)
        .Bytes();
}
}  // namespace

// The fixture puts a recording object in the browser's place for the whole test and lets the
// library answer with the endpoint EID-7, which comes back as the eid part of the opened
// addresses.
class NDBridgePortalPages : public NDInCallFixture
{
protected:
    void SetUp() override
    {
        NDInCallFixture::SetUp();
        // The file and javascript schemes are caught as well, so an address that should have been
        // refused is recorded as a failure of the test and not handed to the desktop.
        for (const char* scheme : {"http", "https", "file", "javascript"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &browser, "Open");
        library.AnswerRequest(100200, 0, NDClientRecordWriter().Text("EID-7", 129).Bytes());
    }

    void TearDown() override
    {
        // Handlers are registered for the whole process and point to a member of this fixture.
        // They have to go before it is destroyed, or a later test could reach a dead object.
        for (const char* scheme : {"http", "https", "file", "javascript"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        NDInCallFixture::TearDown();
    }

    void Page(int page)
    {
        auto* request = new NDRequestResponsePortalURLNav();
        request->SetPage(page);
        SendAndSettle(request);
    }

    void Answer(const QByteArray& record)
    {
        library.Emit(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP, record);
        Settle();
    }

    // The portal requests sent, as "code <code> id <id> [<room>]".
    std::vector<std::string> PortalRequests()
    {
        std::vector<std::string> found;
        for (const auto& call : Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP))
        {
            std::string text = "code " + std::to_string(U32At(call.record, 0)) + " id " +
                               std::to_string(U32At(call.record, 4));
            // A classic request holds only the two numbers, 8 bytes, and reading a text behind
            // them would leave the record. Longer records carry the room at offset 8.
            if (call.record.size() > 8)
                text += " " + std::string(call.record.constData() + 8) + " size " +
                        std::to_string(call.record.size());
            found.push_back(text);
        }
        return found;
    }

    NDFeccTestBrowser browser;
};

// A page request makes the bridge ask the portal for an address and stay pending. The answer then
// has the endpoint and the page name added, is opened once and ends the request. Page 0 gives
// open=controlMeeting and page 1 gives open=home.
TEST_F(NDBridgePortalPages, TheClassicPageGetsTheEndpointAndThePageAndOpensOnce)
{
    MakeInCallBridge();
    OnBridge([&]
             { bridge->SetConferenceEntity(QStringLiteral("room-9"), QStringLiteral("Nine")); });
    struct Row
    {
        bool html5;
        int page;
        const char* opened;
    };
    const Row rows[] = {
        {false, 0, "https://portal.example/ui?k=secret1&eid=EID-7&open=controlMeeting"},
        {false, 1, "https://portal.example/ui?k=secret1&eid=EID-7&open=home"},
        // The account page never takes the HTML5 road.
        {true, 1, "https://portal.example/ui?k=secret1&eid=EID-7&open=home"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.html5) + " " + std::to_string(row.page));
        library.ClearCalls();
        const size_t opened = browser.Opened().size();
        OnBridge([&] { bridge->SetPortalFeatureFlag(row.html5); });
        Page(row.page);
        EXPECT_EQ(PortalRequests(), (std::vector<std::string>{"code 4 id 0"}));
        EXPECT_NE(OnBridgeGet<NDRequestResponsePortalURLNav*>(
                      [&] { return bridge->GetPendingPortalPage(); }),
                  nullptr);
        Answer(NDFeccTestPageAnswer(0, "https://portal.example/ui?k=secret1"));
        // Waiting for exactly one more than before the row also catches an answer that opens a
        // page twice, if the second is recorded by then.
        ASSERT_TRUE(NDBridgeTestWaitUntil([&] { return browser.Opened().size() == opened + 1; }));
        EXPECT_EQ(browser.Opened().back(), QString::fromLatin1(row.opened));
        EXPECT_EQ(OnBridgeGet<NDRequestResponsePortalURLNav*>(
                      [&] { return bridge->GetPendingPortalPage(); }),
                  nullptr);
    }
    // The log shows where the browser goes, never the key.
    EXPECT_TRUE(Logged(ND_LOG_INFO, "#URL: to open https://portal.example/ui "));
    // All captured records are searched, at every level, so a new log line that prints the full
    // address fails here.
    for (const NDTestLogRecord& record : capture.Records())
        EXPECT_EQ(record.message.find("secret1"), std::string::npos) << record.message;

    // A failed answer leaves the request pending for the next one; a second request replaces it.
    OnBridge([&] { bridge->SetPortalFeatureFlag(false); });
    Page(1);
    Answer(NDFeccTestPageAnswer(1001, ""));
    EXPECT_NE(
        OnBridgeGet<NDRequestResponsePortalURLNav*>([&] { return bridge->GetPendingPortalPage(); }),
        nullptr);
    EXPECT_TRUE(Logged(ND_LOG_WARNING, "Get portal page address failed (error 1001)"));
    // The page differs from the one still pending. If the old request had survived, the address
    // below would end in open=home.
    Page(0);
    Answer(NDFeccTestPageAnswer(0, "https://portal.example/ui?k=2"));
    // Three pages came from the rows and one from this answer. The failed answer in between opened
    // none.
    ASSERT_TRUE(NDBridgeTestWaitUntil([&] { return browser.Opened().size() == 4; }));
    EXPECT_EQ(browser.Opened().back(),
              QStringLiteral("https://portal.example/ui?k=2&eid=EID-7&open=controlMeeting"));
    EXPECT_TRUE(harness->ReceivedSoFar().empty());
}

// With the HTML5 flag set, page 0 asks with code 62 and names the room. Its answer is opened
// unchanged, without the endpoint or page name that the classic road adds, and unlike there a
// failed answer also clears the pending request.
TEST_F(NDBridgePortalPages, TheHtml5MeetingPageAsksForTheModeratorPageOfTheRoom)
{
    MakeInCallBridge();
    OnBridge(
        [&]
        {
            bridge->SetConferenceEntity(QStringLiteral("room-9"), QStringLiteral("Nine"));
            bridge->SetPortalFeatureFlag(true);
        });
    Page(0);
    EXPECT_EQ(PortalRequests(), (std::vector<std::string>{"code 62 id 0 room-9 size 264"}));
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Get moderator Url event"));
    Answer(NDFeccTestModeratorAnswer(0, "https://portal.example/mod?token=secret2"));
    ASSERT_TRUE(NDBridgeTestWaitUntil([&] { return browser.Opened().size() == 1; }));
    EXPECT_EQ(browser.Opened()[0], QStringLiteral("https://portal.example/mod?token=secret2"));
    EXPECT_EQ(
        OnBridgeGet<NDRequestResponsePortalURLNav*>([&] { return bridge->GetPendingPortalPage(); }),
        nullptr);
    // A failure ends the request too, and opens nothing.
    Page(0);
    // The failed answer carries a usable address on purpose: only the error keeps it from being
    // opened, so the count of 1 below really tests that.
    Answer(NDFeccTestModeratorAnswer(1001, "https://portal.example/other"));
    EXPECT_TRUE(Logged(ND_LOG_WARNING, "Get moderator url failed"));
    EXPECT_EQ(
        OnBridgeGet<NDRequestResponsePortalURLNav*>([&] { return bridge->GetPendingPortalPage(); }),
        nullptr);
    EXPECT_EQ(browser.Opened().size(), 1u);
    EXPECT_TRUE(Logged(ND_LOG_INFO, "#URL: to open https://portal.example/mod "));
    for (const NDTestLogRecord& record : capture.Records())
        EXPECT_EQ(record.message.find("secret2"), std::string::npos) << record.message;
}

// Each row sets the portal address through a login request and then opens one address directly. An
// https portal admits only https addresses, and a portal given without a scheme counts as https,
// which is why the fourth row is refused. The second row shows that the case of the scheme doesn't
// matter.
TEST_F(NDBridgePortalPages, OnlyWebAddressesOfThePortalsKindOpen)
{
    MakeInCallBridge();
    struct Row
    {
        const char* portal;
        const char* address;
        bool opens;
    };
    const Row rows[] = {
        {"https://portal.example", "https://portal.example/a?x=1", true},
        {"https://portal.example", "HTTPS://portal.example/b", true},
        {"https://portal.example", "http://portal.example/c", false},
        {"portal.example", "http://portal.example/c", false},
        {"http://portal.example", "http://portal.example/d", true},
        {"http://portal.example", "file:///etc/passwd", false},
        {"http://portal.example", "javascript:alert(1)", false},
        {"http://portal.example", "no address", false},
    };
    // The expected count runs across the rows, so an address that opens wrongly is noticed in its
    // own row and in those after it.
    size_t expected = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.address);
        OnBridge(
            [&]
            {
                // The test frees the earlier login request itself before setting the next. In the
                // first row there may be none, and deleting a null pointer does nothing.
                delete bridge->GetCurrentLoginRequest();
                bridge->SetCurrentLoginRequest(new NDRequestResponseLogin(
                    QStringLiteral("ann"), QString(), QString::fromLatin1(row.portal), true, true));
                bridge->OpenUrl(QString::fromLatin1(row.address));
            });
        expected += row.opens ? 1 : 0;
        EXPECT_EQ(browser.Opened().size(), expected);
    }
    EXPECT_TRUE(Logged(ND_LOG_WARNING, "Refused to open an address of scheme \"file\""));
    EXPECT_TRUE(Logged(ND_LOG_INFO, "#URL: to open file:///etc/passwd "));
    // The last login request is freed and the pointer reset on the bridge thread, so the bridge
    // isn't left with a dangling one when it is taken down.
    OnBridge(
        [&]
        {
            delete bridge->GetCurrentLoginRequest();
            bridge->SetCurrentLoginRequest(nullptr);
        });
}

#include "NDNabroClientPlugInFecc_test.moc"
