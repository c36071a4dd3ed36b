/*
 * Runs the camera control machine inside a bridge and checks the library calls it causes, the
 * answers it sends and the objects it leaves behind. A test starts with Control, plays the
 * library's pin answer with PinResult, and compares Road, the ordered list of pins, layout reads
 * and layout writes. Machine state is fetched through OnBridgeGet, since the machine belongs to
 * the bridge thread. The cases cover the full preparation, clearing, time-out, replacement by a
 * second request, and answers and window reads that arrive from different threads.
 */
#include "NDFeccFsm.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>

#include "NDLog.h"
#include "NDMachineTestSupport.h"
#include "NDRequestResponseConferenceLayout.h"

using NDBridgeFeccControl = NDMachineFixture;

namespace
{
const QString kNDFeccFsmTestUri = QStringLiteral("scip:u1@r");

bool NDFeccFsmTestLogged(const NDTestLogCapture& capture, int level, const QString& start)
{
    return NDTestLoggedStart(capture, level, start.toStdString());
}

// " ... (hex)" with a hexadecimal address inside the brackets.
bool NDFeccFsmTestLoggedAddress(const NDTestLogCapture& capture, const std::string& start)
{
    for (const NDTestLogRecord& record : capture.Records("AppGui"))
    {
        if (static_cast<int>(record.level) != ND_LOG_DEBUG ||
            record.message.compare(0, start.size(), start) != 0)
            continue;
        // The start text has to end with the opening bracket, so the address begins right behind
        // it. The first matching record decides, and of a line with two addresses just the first
        // is checked.
        const size_t open = start.size();
        const size_t close = record.message.find(')', open);
        if (close == std::string::npos || close == open)
            return false;
        const std::string hex = record.message.substr(open, close - open);
        return hex.find_first_not_of("0123456789abcdef") == std::string::npos;
    }
    return false;
}
}  // namespace

// Control, pin answer, layout saved and narrowed, answer; then the windows' reads are theirs again.
TEST_F(NDBridgeFeccControl, ThePinResultLeadsToTheLayoutReadWriteAndOneAnswer)
{
    MakeBridge();
    Control(kNDFeccFsmTestUri);
    ASSERT_TRUE(NDBridgeTestWaitUntil(
        [&] { return Events(NABRO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE).size() == 1; }));
    Settle();
    const auto pin = Events(NABRO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE).front();
    // The layout of the record adds up to 268 bytes: a 4-byte number, 260 bytes for the URI from
    // offset 4, and another 4-byte number at 264.
    ASSERT_EQ(pin.record.size(), 268);
    EXPECT_EQ(U32At(pin.record, 0), 0u);
    EXPECT_STREQ(pin.record.constData() + 4, "scip:u1@r");
    EXPECT_EQ(U32At(pin.record, 264), 2u);
    EXPECT_TRUE(OnBridgeGet<bool>([&] { return bridge->GetFeccMachine()->IsBusy(); }));
    EXPECT_TRUE(OnBridgeGet<bool>([&] { return bridge->IsFeccInTransition(); }));
    // The layout must not be read before the pin is confirmed.
    EXPECT_EQ(LayoutReads(), 0u);

    PinResult(kNDFeccFsmTestUri, 0, true);
    // The first read comes from the pinned state. The second belongs to the layout write, just as
    // the restoring write in the clear test has a read before it.
    EXPECT_EQ(Road(), (std::vector<std::string>{"pin scip:u1@r", "read", "read", "write 0"}));
    const auto writes = Events(NABRO_CLIENT_PRIVATE_IN_EVENT_LAYOUT);
    ASSERT_EQ(writes.size(), 1u);
    // The second number is the participant limit, here narrowed to 0; the clear test expects 5 in
    // the same place.
    EXPECT_EQ(writes[0].record,
              NDClientRecordWriter().U32(1).U32(0).U32(16).U32(16).U32(1).Bytes());
    EXPECT_FALSE(OnBridgeGet<bool>([&] { return bridge->GetFeccMachine()->IsBusy(); }));
    // 5 was in force before the write, so the machine must have saved it before narrowing.
    EXPECT_EQ(OnBridgeGet<NDRequestResponseConferenceLayout*>(
                  [&] { return bridge->GetFeccMachine()->GetSavedLayout(); })
                  ->GetParticipantLimit(),
              5);
    // Entering the controlling state drops the timer, so a finished preparation cannot time out.
    EXPECT_EQ(OnBridgeGet<QTimer*>([&] { return bridge->GetFeccMachine()->GetTimer(); }), nullptr);
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_ATTENDEE_FECC_CONTROL, 1));
    auto answers = AnswersOf(ND_REQUEST_TYPE_ATTENDEE_FECC_CONTROL);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 1);
    EXPECT_EQ(answers[0].text, kNDFeccFsmTestUri);
    EXPECT_EQ(answers[0].thread, QStringLiteral("GUI"));

    // While the machine prepares, a layout read comes back through its slot. Now that it controls,
    // this one has to produce an ordinary answer, which carries the set-layout request type.
    auto* read = new NDRequestResponseConferenceLayout();
    read->SetLayoutOperation(4);
    harness->Send(read);
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT, 1));

    for (const char* line : {" constructor NDFeccFsm", " InitializeFeccFsms", " fsm started",
                             " OnEnteredFeccReceivedControlRequest", " OnEnteredFeccPinned",
                             " OnEnteredFeccKnowsPreviousLayout"})
        EXPECT_TRUE(NDFeccFsmTestLogged(capture, ND_LOG_DEBUG, QString::fromLatin1(line))) << line;
    EXPECT_TRUE(
        NDFeccFsmTestLoggedAddress(capture, " completed OnEnteredFeccReceivedControlRequest! ("));
    EXPECT_TRUE(NDFeccFsmTestLoggedAddress(capture, " completed OnEnteredFeccControlling! ("));
    EndBridge();
}

// Each road that clears a controlling machine: unpin, saved limit with the current preferred
// flag, a second answer with status 1, ReceivedClearRequest; then the slot is emptied.
TEST_F(NDBridgeFeccControl, AClearInControllingUnpinsRestoresAndAnswersAgain)
{
    enum ClearRoad
    {
        EmptyControl,
        SignalAlone,
    };
    // A control request with an empty URI and the bare signal must have the same effect, so both
    // rounds share all the checks.
    for (ClearRoad road : {EmptyControl, SignalAlone})
    {
        SCOPED_TRACE(road);
        // The library outlives the bridge of each round, so calls from the round before would
        // otherwise show up in Road.
        library.ClearCalls();
        MakeBridge();
        Control(kNDFeccFsmTestUri);
        Settle();
        PinResult(kNDFeccFsmTestUri, 0, true);
        SetLayout(false, 0);  // the windows' layout changed meanwhile: grid
        QPointer<NDFeccFsm> machine =
            OnBridgeGet<NDFeccFsm*>([&] { return bridge->GetFeccMachine().data(); });
        if (road == EmptyControl)
            Control(QString());
        else
            OnBridge([&] { Q_EMIT bridge->FrontendRequestedClearFecc(); });
        const auto all = Road();
        ASSERT_GE(all.size(), 3u);
        // Compares just the tail, as the calls of the preparation come before it.
        EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()),
                  (std::vector<std::string>{"unpin scip:u1@r", "read", "write 5"}));
        // Mixes two sources: the flag 0 is the current one set above, while the limit 5 is the
        // saved one and replaces the current 0.
        EXPECT_EQ(Events(NABRO_CLIENT_PRIVATE_IN_EVENT_LAYOUT).back().record,
                  NDClientRecordWriter().U32(0).U32(5).U32(16).U32(16).U32(1).Bytes());
        // One answer came when control began and one with the clear; both carry status 1.
        ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_ATTENDEE_FECC_CONTROL, 2));
        for (const auto& answer : AnswersOf(ND_REQUEST_TYPE_ATTENDEE_FECC_CONTROL))
            EXPECT_EQ(answer.status, 1);
        EXPECT_TRUE(NDFeccFsmTestLogged(capture, ND_LOG_DEBUG,
                                        QStringLiteral("OnEnteredFeccReceivedClearRequest")));
        EXPECT_FALSE(OnBridgeGet<bool>([&] { return bridge->IsFeccInTransition(); }));
        // A further clear finds no transition out of ReceivedClearRequest.
        OnBridge([&] { Q_EMIT bridge->FrontendRequestedClearFecc(); });
        // Still two, the pin and the unpin, so the extra clear sent nothing.
        EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_SET_PARTICIPANT_VIDEO_MODE).size(), 2u);
        OnBridge([&] { bridge->SetFeccMachine({}); });
        // Null shows that the bridge held the last reference and that the machine was destroyed
        // with it.
        EXPECT_TRUE(machine.isNull());
        EndBridge();
        EXPECT_EQ(NDRequestResponseLiveCount(), liveAtStart);
        // Puts back the flag and limit the next round starts from; without it the machine would
        // save 0 and the expected "write 5" would not come.
        SetLayout(true, 5);
    }
}

TEST_F(NDBridgeFeccControl, WithoutItsOwnPinTheMachineTimesOutRollsBackAndAnswersError)
{
    // Kept short because each of the four cases has to wait for the time-out.
    options.timings.feccControlMs = 250;
    enum Case
    {
        NoResult,
        FailedPin,
        OtherParticipant,
        Unpin,
    };
    // In none of these does a matching pin reach the machine: there is no answer, the pin failed,
    // the URI differs, or the action is 1 instead of 0.
    for (Case what : {NoResult, FailedPin, OtherParticipant, Unpin})
    {
        SCOPED_TRACE(what);
        library.ClearCalls();
        MakeBridge();
        Control(kNDFeccFsmTestUri);
        Settle();
        if (what == FailedPin)
            PinResult(kNDFeccFsmTestUri, 0, false);
        else if (what == OtherParticipant)
            PinResult(QStringLiteral("scip:other@r"), 0, true);
        else if (what == Unpin)
            PinResult(kNDFeccFsmTestUri, 1, true);
        EXPECT_TRUE(OnBridgeGet<bool>([&] { return bridge->IsFeccInTransition(); }));
        EXPECT_EQ(LayoutReads(), 0u);
        // A rejected answer must not stay in the slot, where it could be taken for the answer to a
        // later step.
        EXPECT_EQ(OnBridgeGet<NDRequestResponse*>(
                      [&] { return bridge->GetFeccMachine()->GetBridgeResponse(); }),
                  nullptr);
        ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_ATTENDEE_FECC_CONTROL, 1));
        const auto answers = AnswersOf(ND_REQUEST_TYPE_ATTENDEE_FECC_CONTROL);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].status, 2);
        EXPECT_EQ(answers[0].text, kNDFeccFsmTestUri);
        // No layout write appears, because time ran out before a layout was saved.
        EXPECT_EQ(Road(), (std::vector<std::string>{"pin scip:u1@r", "unpin scip:u1@r"}));
        // The rollback state itself counts as busy, so false here means that the machine went on
        // to idle.
        EXPECT_FALSE(OnBridgeGet<bool>([&] { return bridge->IsFeccInTransition(); }));
        EXPECT_TRUE(NDFeccFsmTestLogged(capture, ND_LOG_DEBUG,
                                        QStringLiteral("OnEnteredFeccBeginRollback")));
        EXPECT_TRUE(
            NDFeccFsmTestLoggedAddress(capture, " completed OnEnteredFeccBeginRollback! ("));
        EndBridge();
        EXPECT_EQ(NDRequestResponseLiveCount(), liveAtStart);
    }
}

TEST_F(NDBridgeFeccControl, ASecondControlRollsTheFirstBackOnlyWhenItControls)
{
    options.timings.feccControlMs = 200;
    MakeBridge();
    // First in Controlling: it unpins u1 and restores before the new machine pins u2.
    Control(kNDFeccFsmTestUri);
    Settle();
    PinResult(kNDFeccFsmTestUri, 0, true);
    // From here Road shows just what the second control causes.
    library.ClearCalls();
    Control(QStringLiteral("scip:u2@r"));
    Settle();
    EXPECT_EQ(Road(),
              (std::vector<std::string>{"unpin scip:u1@r", "read", "write 5", "pin scip:u2@r"}));
    // Then a third control while the second still waits for its pin: no rollback of it, and its
    // timer dies with it.
    QPointer<NDFeccFsm> second =
        OnBridgeGet<NDFeccFsm*>([&] { return bridge->GetFeccMachine().data(); });
    // Guarded pointers turn null on deletion, which lets the test see the machine and its timer go
    // without touching freed memory.
    QPointer<QTimer> secondTimer = OnBridgeGet<QTimer*>([&] { return second->GetTimer(); });
    ASSERT_FALSE(secondTimer.isNull());
    library.ClearCalls();
    Control(QStringLiteral("scip:u3@r"));
    Settle();
    EXPECT_TRUE(second.isNull());
    EXPECT_TRUE(secondTimer.isNull());
    // The unpin of u2 is the bridge's own, made when another participant is pinned. A rollback
    // without a saved layout would give the same calls, so the answers below have to rule it out.
    EXPECT_EQ(Road(), (std::vector<std::string>{"unpin scip:u2@r", "pin scip:u3@r"}));
    // Only the third machine's time-out answers: status 2 for u3, none for u2.
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_ATTENDEE_FECC_CONTROL, 3));
    // Longer than the 200 ms time-out, so a late answer from the second machine would be counted
    // below.
    QTest::qWait(300);
    const auto answers = AnswersOf(ND_REQUEST_TYPE_ATTENDEE_FECC_CONTROL);
    // Two for u1, when control began and when it was cleared, and one for u3; u2 never reached
    // control and gets none.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].text, kNDFeccFsmTestUri);
    EXPECT_EQ(answers[1].text, kNDFeccFsmTestUri);
    EXPECT_EQ(answers[2].text, QStringLiteral("scip:u3@r"));
    EXPECT_EQ(answers[2].status, 2);
    EndBridge();
}

// The pin answer comes from one of the library's own threads and the windows read the layout
// from the GUI thread meanwhile; the machine is only ever touched on the bridge thread.
using NDBridgeFeccThreads = NDMachineFixture;

TEST_F(NDBridgeFeccThreads, TheControlRoadWithTheLibrarysThreadAndTheWindowsReads)
{
    // Atomic because the hook writes it on another thread than the one that reads it at the end.
    std::atomic<bool> offBridge{false};
    options.outEventSlotHook = [this, &offBridge](bool, uint32_t event, const void*, NabroUint)
    {
        if (event != NABRO_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE)
            return;
        // The bridge is itself the thread object, so this checks that the event raised elsewhere
        // was carried over to the bridge thread before it was handled.
        if (QThread::currentThread() != bridge.get())
            offBridge = true;
        PlayPinResult(kNDFeccFsmTestUri, 0, true);
    };
    MakeBridge();
    Control(kNDFeccFsmTestUri);
    // These reads compete with the preparation: some may be handled while the machine is still
    // waiting for its own layout read.
    for (int i = 0; i < 5; ++i)
    {
        auto* read = new NDRequestResponseConferenceLayout();
        read->SetLayoutOperation(4);
        harness->Send(read);
    }
    // The event merely triggers the hook, which then plays the pin answer that the machine waits
    // for.
    library.Emit(NABRO_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE, QByteArray(8, '\0'), 1);
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_ATTENDEE_FECC_CONTROL, 1));
    for (int i = 0; i < 5; ++i)
    {
        auto* read = new NDRequestResponseConferenceLayout();
        read->SetLayoutOperation(4);
        harness->Send(read);
    }
    // Ten reads were sent but five answers are awaited, since a read handled during the
    // preparation may end in the machine's slot instead of reaching the windows.
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT, 5));
    EXPECT_FALSE(offBridge.load());
    EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_ATTENDEE_FECC_CONTROL).front().status, 1);
    EXPECT_FALSE(OnBridgeGet<bool>([&] { return bridge->IsFeccInTransition(); }));
    EndBridge();
}
