/*
 * Drives the lecture machine on the bridge thread and checks what it leaves behind: the calls made
 * to the library, its settled state, the notifications to the windows and the number of live
 * request objects. The fixture helpers create and update the machine through OnBridge, since it
 * belongs to that thread. The tests go through the start, presenter changes, the reset, and a
 * start that a busy camera-control machine holds up. Where a test loops, each pass makes and ends
 * its own bridge.
 */
#include "NDLectureModeState.h"

#include <gtest/gtest.h>

#include <QPointer>

#include "NDLog.h"
#include "NDMachineTestSupport.h"
#include "NDRequestResponseConferenceLayout.h"
#include "NDRequestResponseLecture.h"

namespace
{
const QString kNDLectureModeStateTestPresenter = QStringLiteral("scip:p@r");
}

class NDBridgeLectureMachine : public NDMachineFixture
{
protected:
    // Creates the machine on the bridge thread with a lecture request naming the presenter (or
    // none) and lets it run once.
    void StartLecture(const QString* presenter)
    {
        OnBridge(
            [&]
            {
                // Can live on the stack, because the constructor reads the presenter and neither
                // keeps nor frees the request.
                NDRequestResponseLecture request(NDRequestResponseLectureDefs::Listen,
                                                 presenter ? *presenter : QString());
                bridge->SetLectureMachine(QSharedPointer<NDLectureModeState>(
                    new NDLectureModeState(bridge.get(), presenter ? &request : nullptr)));
            });
        // The machine's start is queued, so this empty job gives the bridge thread a turn in which
        // to run it.
        OnBridge([] {});
    }

    NDLectureModeState* Machine() { return bridge->GetLectureMachine().data(); }

    void Update(const QString& presenter)
    {
        OnBridge(
            [&]
            {
                // On the heap, because UpdatePresenter deletes it.
                Machine()->UpdatePresenter(new NDRequestResponseLecture(
                    NDRequestResponseLectureDefs::PresenterChanged, presenter));
            });
    }

    // Numbers of the lecture answers in the order they are listed; the tests expect 0 after a
    // start and 1 after a reset.
    std::vector<int> Notifications()
    {
        std::vector<int> values;
        for (const auto& item : AnswersOf(ND_REQUEST_TYPE_LECTURE)) values.push_back(item.number);
        return values;
    }
};

TEST_F(NDBridgeLectureMachine, StartingSavesTheLayoutSetsTheLimitAndSettlesInOneRun)
{
    for (bool withPresenter : {true, false})
    {
        SCOPED_TRACE(withPresenter);
        library.ClearCalls();
        MakeBridge();
        StartLecture(withPresenter ? &kNDLectureModeStateTestPresenter : nullptr);
        const std::string write = withPresenter ? "write 1" : "write 0";
        // The first read saves the layout; the second goes with the write, as the other tests too
        // expect a read ahead of a write.
        EXPECT_EQ(Road(), (std::vector<std::string>{"read", "read", write, "preview 0"}));
        EXPECT_FALSE(OnBridgeGet<bool>([&] { return Machine()->IsBusy(); }));
        // False with a presenter as well: the start settles without one, and it takes an
        // UpdatePresenter to make the move.
        EXPECT_FALSE(OnBridgeGet<bool>([&] { return Machine()->IsWithPresenter(); }));
        EXPECT_EQ(OnBridgeGet<int>([&] { return Machine()->GetSavedParticipantLimit(); }), 5);
        EXPECT_EQ(OnBridgeGet<int>([&] { return Machine()->GetSavedDisplayPreferred(); }), 1);
        ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_LECTURE, 1));
        EXPECT_EQ(Notifications(), std::vector<int>{0});
        EXPECT_TRUE(OnBridgeGet<bool>([&] { return bridge->GetLectureFlag(); }));
        // The read itself still reaches the windows.
        ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT, 1));
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO, "... Lecture... :  InitializeFsm)"));
        EXPECT_TRUE(
            NDTestLoggedStart(capture, ND_LOG_INFO, "... Lecture... :  OnEnteredChangedLayout)"));
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_DEBUG, " fsm started"));
        EndBridge();
        // Counted after the bridge has ended, so a request object that no one deleted would show
        // here.
        EXPECT_EQ(NDRequestResponseLiveCount(), liveAtStart);
    }
}

TEST_F(NDBridgeLectureMachine, PresenterUpdatesMoveBetweenTheLectureStates)
{
    MakeBridge();
    StartLecture(nullptr);
    library.ClearCalls();
    Update(kNDLectureModeStateTestPresenter);
    EXPECT_TRUE(OnBridgeGet<bool>([&] { return Machine()->IsWithPresenter(); }));
    EXPECT_EQ(Road(), (std::vector<std::string>{"read", "write 1"}));
    library.ClearCalls();
    Update(kNDLectureModeStateTestPresenter);
    EXPECT_TRUE(OnBridgeGet<bool>([&] { return Machine()->IsWithPresenter(); }));
    // The same presenter again changes no state, so no write follows.
    EXPECT_TRUE(Road().empty());
    Update(QStringLiteral("scip:q@r"));
    EXPECT_EQ(OnBridgeGet<QString>([&] { return Machine()->GetPresenter(); }),
              QStringLiteral("scip:q@r"));
    // One name replacing another changes just the stored name, not the limit.
    EXPECT_TRUE(Road().empty());
    Update(QString());
    EXPECT_FALSE(OnBridgeGet<bool>([&] { return Machine()->IsWithPresenter(); }));
    EXPECT_FALSE(OnBridgeGet<bool>([&] { return Machine()->IsBusy(); }));
    EXPECT_EQ(Road(), (std::vector<std::string>{"read", "write 0", "preview 0"}));
    EndBridge();
}

TEST_F(NDBridgeLectureMachine, AResetFromEitherLectureStateRestoresAndEnds)
{
    for (bool withPresenter : {false, true})
    {
        SCOPED_TRACE(withPresenter);
        library.ClearCalls();
        MakeBridge();
        // Both passes start with the presenter named, so the unpin below has its address even in
        // the pass that stays in the state without one.
        StartLecture(&kNDLectureModeStateTestPresenter);
        if (withPresenter)
            Update(kNDLectureModeStateTestPresenter);
        // Changes the layout in force after the start, so the 5 written below has to come from the
        // saved value.
        SetLayout(false, 1);
        library.ClearCalls();
        OnBridge([&] { Machine()->NotifyReset(new NDRequestResponseLecture(0)); });
        EXPECT_EQ(Road(), (std::vector<std::string>{"unpin scip:p@r", "read", "write 5"}));
        EXPECT_EQ(Events(NABRO_CLIENT_PRIVATE_IN_EVENT_LAYOUT).back().record,
                  NDClientRecordWriter().U32(0).U32(5).U32(16).U32(16).U32(1).Bytes());
        ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_LECTURE, 2));
        EXPECT_EQ(Notifications().back(), 1);
        EXPECT_FALSE(OnBridgeGet<bool>([&] { return bridge->GetLectureFlag(); }));
        EXPECT_FALSE(OnBridgeGet<bool>([&] { return Machine()->IsBusy(); }));
        // End is final.
        library.ClearCalls();
        // Deleting null does nothing, and no transition leaves the end state, so this reset makes
        // no calls.
        OnBridge([&] { Machine()->NotifyReset(nullptr); });
        EXPECT_TRUE(Road().empty());
        // A presenter still only asks for its limit: End has no way out.
        Update(kNDLectureModeStateTestPresenter);
        EXPECT_FALSE(OnBridgeGet<bool>([&] { return Machine()->IsWithPresenter(); }));
        EXPECT_EQ(Notifications().back(), 1);
        EXPECT_TRUE(NDTestLoggedStart(capture, ND_LOG_INFO,
                                      "... Lecture... :  notification to reset lecture mode)"));
        EndBridge();
        EXPECT_EQ(NDRequestResponseLiveCount(), liveAtStart);
        // Gives the next pass the layout that its start has to save, with limit 5.
        SetLayout(true, 5);
    }
}

// A camera-control machine waiting for its pin takes the lecture machine's read, so the lecture
// machine stays in its first transition; windows' reads and writes then reach both machines.
TEST_F(NDBridgeLectureMachine, WithBothBusyEveryObjectIsDeletedOnceAndResetsAreLost)
{
    MakeBridge();
    Control(QStringLiteral("scip:u1@r"));
    Settle();
    StartLecture(&kNDLectureModeStateTestPresenter);
    EXPECT_TRUE(OnBridgeGet<bool>([&] { return bridge->IsFeccInTransition(); }));
    EXPECT_TRUE(OnBridgeGet<bool>([&] { return bridge->IsLectureModeActive(); }));
    // Dropped: the state the machine is held in has no transition for a reset.
    OnBridge([&] { Machine()->NotifyReset(nullptr); });
    EXPECT_TRUE(OnBridgeGet<bool>([&] { return Machine()->IsBusy(); }));

    auto* read = new NDRequestResponseConferenceLayout();
    read->SetLayoutOperation(4);
    auto* write = new NDRequestResponseConferenceLayout();
    write->SetLayoutOperation(2);
    write->SetParticipantLimit(3);
    // QPointer turns null when its object is deleted, so the checks below can tell what was freed
    // without touching the objects themselves.
    QPointer<NDRequestResponseConferenceLayout> readSeen(read), writeSeen(write);
    harness->Send(read);
    harness->Send(write);
    ASSERT_TRUE(NDBridgeTestWaitUntil(
        [&] { return Events(NABRO_CLIENT_PRIVATE_IN_EVENT_LAYOUT).size() == 1; }));
    Settle();
    EXPECT_TRUE(writeSeen.isNull());
    // The read sits in the camera-control machine's slot: not the lecture machine's object.
    EXPECT_EQ(OnBridgeGet<NDRequestResponse*>(
                  [&] { return bridge->GetFeccMachine()->GetBridgeResponse(); })
                  ->GetRequestType(),
              ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT);
    EXPECT_TRUE(OnBridgeGet<bool>([&] { return Machine()->IsBusy(); }));
    EXPECT_TRUE(AnswersOf(ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT).empty());
    OnBridge(
        [&]
        {
            // Dropping the machines frees the read that was still held in a slot, as readSeen
            // shows below.
            bridge->SetFeccMachine({});
            bridge->SetLectureMachine({});
        });
    EXPECT_TRUE(readSeen.isNull());
    EXPECT_EQ(NDRequestResponseLiveCount(), liveAtStart);
    EndBridge();
}
