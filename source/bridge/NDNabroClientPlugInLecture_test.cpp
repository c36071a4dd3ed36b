// The bridge's lecture-mode and meeting-control side over the scripted library: hands, the
// lecture stages and presenters the library reports, and the portal's meeting-control requests.
#include <gtest/gtest.h>

#include <set>

#include "NDCustomizationManager.h"
#include "NDInCallTestSupport.h"
#include "NDLog.h"
#include "NDRequestResponseCancelConference.h"
#include "NDRequestResponseControlMeeting.h"

// Drives an in-call bridge over the scripted library and compares what comes out on each side. A
// test either emits a library event or sends a client request, lets the bridge settle, and then
// checks the messages received, the events the library was sent, the attendee refreshes and the
// log lines. Messages and log records build up over a test, so the checks work with counts taken
// beforehand. Both suites use this fixture, the second through the alias below.
class NDBridgeLecture : public NDInCallFixture
{
protected:
    void SetUp() override
    {
        NDInCallFixture::SetUp();
        // Must be set before MakeInCallBridge builds the bridge from these options. The tests
        // compare exact refresh counts, and a minute is far longer than a test row needs.
        options.timings.visibleAttendeesMs = 60000;
    }

    // Gives the numbers of the lecture messages received from index count on, in order of arrival.
    // Callers take the received size before they act and pass it here; messages of other types are
    // skipped.
    std::vector<int> NoticesAfter(size_t count)
    {
        std::vector<int> found;
        const auto all = harness->ReceivedSoFar();
        for (size_t i = count; i < all.size(); ++i)
            if (all[i].type == ND_REQUEST_TYPE_LECTURE)
                found.push_back(all[i].number);
        return found;
    }
};

using NDBridgeMeetingControl = NDBridgeLecture;

TEST_F(NDBridgeLecture, HandsAndCancelGoToTheLibraryUnanswered)
{
    MakeInCallBridge();
    // Operation 0 must send the single byte 1 and operation 1 the single byte 0. Operation 2 must
    // send no event of this kind. The explicit length keeps the zero byte from becoming an empty
    // record.
    const std::pair<int, std::vector<QByteArray>> rows[] = {
        {0, {QByteArray(1, '\1')}}, {1, {QByteArray(1, '\0')}}, {2, {}}};
    for (const auto& [operation, sent] : rows)
    {
        SCOPED_TRACE(operation);
        library.ClearCalls();
        SendAndSettle(new NDRequestResponseLecture(operation));
        std::vector<QByteArray> records;
        for (const auto& call : Events(NABRO_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND))
            records.push_back(call.record);
        EXPECT_EQ(records, sent);
    }
    EXPECT_TRUE(Logged(ND_LOG_INFO, "request to raise hand"));
    EXPECT_TRUE(Logged(ND_LOG_INFO, "request to clear hand"));
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Sending raise / clear hand event"));
    // Names the third send of this event. Rows 0 and 1 made two and row 2 made none, so the
    // request on the next line is the one refused; ClearCalls does not restart that count.
    library.RefuseEvent(NABRO_CLIENT_IN_EVENT_LECTURE_CLEAR_RAISE_HAND, {3});
    SendAndSettle(new NDRequestResponseLecture(0));
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Failed sending raise / clear hand"));

    library.ClearCalls();
    SendAndSettle(new NDRequestResponseCancelConference());
    const auto cancels = Events(NABRO_CLIENT_IN_EVENT_CANCEL);
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_TRUE(cancels[0].record.isEmpty());
    // Delivers what is still queued, so that a late answer would be seen by the check that nothing
    // arrived.
    QCoreApplication::processEvents();
    EXPECT_TRUE(harness->ReceivedSoFar().empty());
}

TEST_F(NDBridgeLecture, StagesNotifyRefreshTheListAndDecideWhetherPrivateChatArrives)
{
    // With the portal allowing private chat, the lecture flag alone explains why a chat is dropped
    // further down.
    NDCustomizationManager::SetPrivateChatEnabledForPortal(true);
    MakeInCallBridge();
    struct Row
    {
        uint32_t event;
        uint32_t stage;
        std::vector<int> notices;
        size_t refreshes;
        bool flag;
        int state;
        const char* line;
    };
    // The order of the rows matters, because flag and state carry over. Stage 2 and the cleared
    // hand expect the state 2 that stage 1 left, and the unknown stage 7 expects the flag and the
    // state 0 left by stage 3.
    const Row rows[] = {
        {2800, 0, {0}, 1, true, 0, "..... NABRO_CLIENT_LECTURE_MODE_LISTEN "},
        {2800, 1, {2}, 1, true, 2, "..... NABRO_CLIENT_LECTURE_MODE_PRESENT "},
        {2800, 2, {6}, 0, true, 2, "..... NABRO_CLIENT_LECTURE_MODE_ALLOWED_TO_SPEAK "},
        {2803, 0, {5}, 0, true, 2, "..... HandCleared notification "},
        {2800, 10, {1}, 1, false, 1, "..... NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_STOP "},
        {2800, 3, {0}, 1, true, 0, "..... NABRO_CLIENT_LECTURE_MODE_LISTEN "},
        {2800, 7, {}, 0, true, 0, "Unknown lecture stage 7"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.event) + " " + std::to_string(row.stage));
        const size_t before = harness->ReceivedSoFar().size();
        // Library calls are not cleared between these rows, so the refreshes of one row are the
        // difference from this count.
        const size_t refreshes = AttendeeRefreshes();
        ClearEmitted();
        // This event carries no payload, so it is emitted without a record; the stage events carry
        // one 32-bit number.
        if (row.event == 2803)
            library.EmitNull(row.event);
        else
            library.Emit(row.event, NDClientRecordWriter().U32(row.stage).Bytes());
        Settle();
        // For a row without notices this asks for no new message, so the event processing after it
        // is what would bring a stray notice to light.
        ASSERT_TRUE(harness->WaitFor(before + row.notices.size()));
        QCoreApplication::processEvents();
        EXPECT_EQ(NoticesAfter(before), row.notices);
        EXPECT_EQ(AttendeeRefreshes() - refreshes, row.refreshes);
        EXPECT_EQ(OnBridgeGet<bool>([&] { return bridge->GetLectureFlag(); }), row.flag);
        EXPECT_EQ(OnBridgeGet<int>([&] { return bridge->GetLectureState(); }), row.state);
        EXPECT_TRUE(Logged(ND_LOG_INFO, row.line));
        // Listening ends any camera control of this user's.
        EXPECT_EQ(CountEmitted("FrontendRequestedClearFecc"),
                  row.event == 2800 && (row.stage == 0 || row.stage == 3) ? 1u : 0u);
    }
    // While the lecture runs private chat is dropped; once it stops, it arrives again.
    const QByteArray chat =
        NDClientRecordWriter().Text("scip:q@r", 257).Text("Q", 128).Text("hi", 1025).Bytes();
    // The last rows left the lecture flag set, so the first chat below is dropped. Stage 10 clears
    // the flag, and the second chat passes: two messages are awaited, the stop notice and one
    // chat.
    const size_t before = harness->ReceivedSoFar().size();
    library.Emit(NABRO_CLIENT_OUT_EVENT_PRIVATE_CHAT, chat);
    library.Emit(2800, NDClientRecordWriter().U32(10).Bytes());
    library.Emit(NABRO_CLIENT_OUT_EVENT_PRIVATE_CHAT, chat);
    ASSERT_TRUE(harness->WaitFor(before + 2));
    Settle();
    QCoreApplication::processEvents();
    std::vector<std::string> arrived;
    // Leaves out messages whose text begins with 1029, which this comparison does not cover.
    for (const std::string& item : ReceivedAfter(before))
        if (item.rfind("1029 ", 0) != 0)
            arrived.push_back(item);
    EXPECT_EQ(arrived, (std::vector<std::string>{"1069 notification 1 presenter \"\"",
                                                 "1041 chat \"hi\" from scip:q@r status 0"}));
}

TEST_F(NDBridgeLecture, APresenterOtherThanThisUserIsNamedAndTheUsersOwnIsNot)
{
    MakeInCallBridge();
    struct Row
    {
        QByteArray presenter;
        std::vector<std::string> received;  // empty: only the INFO line
    };
    // The user's own id is answered as 5. Text after a semicolon does not make it another
    // participant, so "5;tag=1" is still the user. Other presenters are passed on in full, tag
    // included, and so are an empty one and one with UTF-8 bytes.
    const Row rows[] = {
        {"5", {}},
        {"5;tag=1", {}},
        // Ids that begin with the user's are other participants.
        {"57", {"1069 notification 3 presenter \"57\""}},
        {"57;tag=1", {"1069 notification 3 presenter \"57;tag=1\""}},
        {"scip:q@r", {"1069 notification 3 presenter \"scip:q@r\""}},
        {"", {"1069 notification 3 presenter \"\""}},
        {"Zo\xc3\xab", {"1069 notification 3 presenter \"Zo\xc3\xab\""}},
    };
    for (bool ownIdKnown : {true, false})
    {
        // Result 0 makes the id request succeed and 1 makes it fail. The same rows then run once
        // with the user's id known and once without it.
        library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_PID, ownIdKnown ? 0 : 1,
                              NDClientRecordWriter().Text("5", 129).Bytes());
        for (const Row& row : rows)
        {
            SCOPED_TRACE(std::to_string(ownIdKnown) + " " + row.presenter.toStdString());
            const size_t before = harness->ReceivedSoFar().size();
            const size_t refreshes = AttendeeRefreshes();
            library.Emit(NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED,
                         NDClientRecordWriter().Text(row.presenter, 257).Bytes());
            Settle();
            // An unknown own id is nobody's: every presenter is named then.
            std::vector<std::string> expected = row.received;
            if (!ownIdKnown && expected.empty())
                expected = {"1069 notification 3 presenter \"" + row.presenter.toStdString() +
                            "\""};
            ASSERT_TRUE(harness->WaitFor(before + expected.size()));
            QCoreApplication::processEvents();
            EXPECT_EQ(ReceivedAfter(before), expected);
            EXPECT_EQ(AttendeeRefreshes(), refreshes);
            // The state becomes 7 for any presenter, the user included, while the attendee list is
            // not refreshed.
            EXPECT_EQ(OnBridgeGet<int>([&] { return bridge->GetLectureState(); }), 7);
        }
    }
    EXPECT_TRUE(Logged(ND_LOG_INFO, "Lecture mode :  I am the  presenter"));
    EXPECT_TRUE(Logged(ND_LOG_WARNING, "error getting pid"));
    EXPECT_TRUE(harness->ReceivedSoFar().back().answerTimeStamped);
}

namespace
{
// Builds a meeting-control request on the heap; the callers pass it straight to harness->Send and
// do not touch it again.
NDRequestResponseControlMeeting* NDLectureTestControl(int operation, const QString& participant)
{
    auto* request = new NDRequestResponseControlMeeting();
    request->SetOperation(operation);
    request->SetParticipantId(participant);
    return request;
}
}  // namespace

TEST_F(NDBridgeMeetingControl, OperationsBecomeTheirPortalRequestsAndAFreshList)
{
    MakeInCallBridge();
    // The conference's id is the first text of each portal request, so it has to be in place
    // before a row runs.
    OnBridge([&]
             { bridge->SetConferenceEntity(QStringLiteral("room-9"), QStringLiteral("Nine")); });
    struct Row
    {
        int operation;
        int code;  // 0: nothing sent
        int status;
        const char* line;
    };
    // The codes do not rise with the operations: 2 is a mute with code 38 and 3 an unmute with
    // code 37. Operation 5 has no code, so no event is sent, yet it is still answered, with status
    // 0.
    const Row rows[] = {
        {0, 35, 1, "request made = mute"},
        {1, 36, 1, "request made = unmute"},
        {2, 38, 1, "request made = mute"},
        {3, 37, 1, "request made = unmute"},
        {4, 33, 1, "request made = drop participant"},
        {5, 0, 0, nullptr},
    };
    std::set<uint32_t> requestIds;
    size_t answered = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.operation);
        library.ClearCalls();
        const size_t before = harness->ReceivedSoFar().size();
        harness->Send(NDLectureTestControl(row.operation, QStringLiteral("q-17")));
        ASSERT_TRUE(harness->WaitFor(before + 1));
        Settle();
        // Answers of earlier rows stay in the list, so the wait is for the running total and the
        // last one belongs to this row.
        ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_CONTROL_MEETING, ++answered));
        const auto answer = AnswersOf(ND_REQUEST_TYPE_CONTROL_MEETING).back();
        EXPECT_EQ(answer.type, ND_REQUEST_TYPE_CONTROL_MEETING);
        EXPECT_EQ(answer.status, row.status);
        EXPECT_TRUE(answer.answerTimeStamped);
        const auto sent = Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP);
        ASSERT_EQ(sent.size(), row.code == 0 ? 0u : 1u);
        if (row.code != 0)
        {
            const QByteArray& record = sent[0].record;
            // Two 32-bit numbers and two 256-byte texts make 520 bytes. The second text therefore
            // starts at 8 + 256 = 264.
            ASSERT_EQ(record.size(), 8 + 256 + 256);
            EXPECT_EQ(U32At(record, 0), static_cast<uint32_t>(row.code));
            EXPECT_NE(U32At(record, 4), 0u);
            requestIds.insert(U32At(record, 4));
            EXPECT_EQ(QByteArray(record.constData() + 8), "room-9");
            EXPECT_EQ(QByteArray(record.constData() + 264), "q-17");
            EXPECT_TRUE(Logged(ND_LOG_DEBUG, row.line));
        }
        // Every request is followed by the participant list.
        EXPECT_EQ(AttendeeRefreshes(), 1u);
    }
    // Five of the six rows send a request. A repeated id would leave fewer than five in the set.
    EXPECT_EQ(requestIds.size(), 5u);
}

TEST_F(NDBridgeMeetingControl, RequestsThatCannotGoAreAnsweredAsFailedAndStillRefresh)
{
    MakeInCallBridge();
    OnBridge([&]
             { bridge->SetConferenceEntity(QStringLiteral("room-9"), QStringLiteral("Nine")); });
    struct Row
    {
        int operation;
        const char* participant;
        const char* entity;
        bool refused;
        const char* warning;
    };
    // The first three rows reach the library and are refused there. The last three stop in the
    // bridge, and the one with both ids empty shows that the participant is checked first.
    const Row rows[] = {
        {0, "q-17", "room-9", true, "mute : Failed -  participant = q-17"},
        {3, "q-17", "room-9", true, "unmute : Failed -  participant = q-17"},
        {4, "q-17", "room-9", true, "Drop aprticipant : Failed -  participant = q-17"},
        {0, "q-17", "", false, "Failed request - conferenceEntityId empty"},
        {0, "", "room-9", false, "Failed request - participantId is empty"},
        {0, "", "", false, "Failed request - participantId is empty"},
    };
    int sends = 0;
    size_t answered = 0;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.warning);
        OnBridge([&] { bridge->SetConferenceEntity(QString::fromLatin1(row.entity), QString()); });
        // Refusals are named by the number of the send, counted from 1 over the whole test. The
        // first three rows refuse sends 1, 2 and 3; 0 matches no send.
        library.RefuseEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, {row.refused ? sends + 1 : 0});
        library.ClearCalls();
        const size_t before = harness->ReceivedSoFar().size();
        harness->Send(NDLectureTestControl(row.operation, QString::fromLatin1(row.participant)));
        ASSERT_TRUE(harness->WaitFor(before + 1));
        Settle();
        ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_CONTROL_MEETING, ++answered));
        EXPECT_EQ(AnswersOf(ND_REQUEST_TYPE_CONTROL_MEETING).back().status, 2);
        EXPECT_TRUE(Logged(ND_LOG_WARNING, row.warning));
        EXPECT_EQ(AttendeeRefreshes(), 1u);
        // A refused send is still recorded as a call, so it counts towards the number the next row
        // refuses.
        sends += static_cast<int>(Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP).size());
        EXPECT_EQ(Events(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP).size(), row.refused ? 1u : 0u);
    }
    // Without a participant id the entity's warning is not given as well.
    size_t entityWarnings = 0;
    // Looks through the whole capture rather than one row. The row with an empty entity alone
    // accounts for the single warning; a second would mean that the row with both ids empty gave
    // it too.
    for (const NDTestLogRecord& record : capture.Records("AppGui"))
        entityWarnings +=
            record.message.rfind("Failed request - conferenceEntityId empty", 0) == 0 ? 1 : 0;
    EXPECT_EQ(entityWarnings, 1u);
}
