// Lecture mode and the layout limits against the framework stand-in: the manager's LectureMode
// requests (scripted transactions, as the NCAP stand-in hands them) through the event thread, the
// postponed view, the presenter's departure, and the desktop program's layout requests.

#include "AppLogicLecture.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "AppFakeAppClients.h"
#include "AppFakeFramework.h"
#include "AppLogicAppObj.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "AppNcapTransaction.h"
#include "NabroClientCodes.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"

namespace
{
// Any non-null value: the lecture code only asks whether the participant exists.
RuxAppParticipant* LectureTestParticipant()
{
    // Static, so the address stays valid after the function returns and is the same for each call.
    static uint64_t token = 0;
    return reinterpret_cast<RuxAppParticipant*>(&token);
}

class AppLogicLectureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppFakeFrameworkSetUp();
        AppFakeSharing() = AppFakeSharingState{};
        AppFakeAppClients::Get().Reset();
        logic()->guiWindow = 0;
        ASSERT_TRUE(AppConfigurationSetNumberOfTiles(core_.configuration(), 6));
        ASSERT_TRUE(AppConfigurationEnablePreferredLayout(core_.configuration()));
        logic()->viewCount = 6;
        // Our own id: a presenter address with the user part p2 means us, and any other is
        // somebody else.
        snprintf(logic()->participantId, sizeof logic()->participantId, "p2");
        ASSERT_TRUE(core_.StartEvents());
    }
    // The order matters. The token is no real participant, so it is removed before the object is
    // destroyed, and the event thread is stopped before that so no handler still uses the object.
    void TearDown() override
    {
        if (logic()->appFramework)
            logic()->appFramework->appParticipant = nullptr;
        core_.StopEvents();
        DestroyRuxAppObj(logic());
        AppFakeFrameworkTearDown();
    }
    AppLogic* logic() { return core_.logic(); }
    // Brings the core to a joined call with a framework object. Tests that leave it out run
    // without one and see views postponed.
    void Joined()
    {
        ASSERT_TRUE(CreateRuxAppObj(logic()));
        // The framework object starts without the preferred layout; the user turned it on.
        ASSERT_TRUE(AppConfigurationEnablePreferredLayout(core_.configuration()));
        logic()->appFramework->appParticipant = LectureTestParticipant();
        logic()->callState = APP_STATE_JOINED;
    }
    // Everything queued so far has been handled.
    void Settle()
    {
        // Posts a marker event that the core merely logs as unknown. Events are handled in the
        // order they were queued, so once the number of those lines has grown, all that was queued
        // before is done. The count is taken first because earlier markers are in the log too.
        const size_t before = log_.Count(RUX_LOG_WARNING, "Received unknown event from GUI!");
        core_.PostGuiEvent(50);
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            { return log_.Count(RUX_LOG_WARNING, "Received unknown event from GUI!") > before; }));
    }
    // The transaction stays the caller's and has to live until this returns.
    void Request(AppNcapTransaction& t)
    {
        NcapLectureModeRequest(logic(), &t);
        Settle();
    }
    // Stage 0 turns the lecture on and 1 turns it off. A mute of 0 mutes, 1 lifts the mute and 2
    // leaves it alone. A null presenter leaves that field as constructed, while an empty one says
    // that nobody presents. The caller owns the result.
    static AppNcapTransaction* Lecture(bool on, const char* presenter, int32_t mute = 2)
    {
        auto* t = new AppNcapTransaction;
        t->lectureStage = on ? 0 : 1;
        if (presenter)
            t->presenter = presenter;
        t->lectureMuteAudio = mute;
        return t;
    }
    // The out-events since the mark, as {number, first 32-bit value or the text}.
    struct Seen
    {
        uint32_t number;
        std::string value;
    };
    std::vector<Seen> Since(size_t mark)
    {
        std::vector<Seen> out;
        // Works on a copy of the list, while the event thread may go on recording.
        const std::vector<AppLogicRecordedEvent> all = core_.recorder().Events();
        for (size_t i = mark; i < all.size(); ++i)
        {
            const AppLogicRecordedEvent& e = all[i];
            std::string value;
            // The presenter event carries text. Its length is bounded by the payload, in case
            // there is no terminator in it.
            if (e.number == NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED)
                value.assign(
                    reinterpret_cast<const char*>(e.payload.data()),
                    strnlen(reinterpret_cast<const char*>(e.payload.data()), e.payload.size()));
            else if (e.payload.size() >= 4)
            {
                // Copied out byte by byte, as the payload need not be aligned for a 32-bit read.
                uint32_t first = 0;
                memcpy(&first, e.payload.data(), 4);
                value = std::to_string(first);
                // At most two more values follow, at offsets 4 and 8, so a payload of 1, 2, 1
                // becomes \"1,2,1\". A payload under 4 bytes never gets here and leaves the text
                // empty, as in \"2803:\".
                for (size_t k = 4; k + 4 <= e.payload.size() && k < 12; k += 4)
                {
                    memcpy(&first, e.payload.data() + k, 4);
                    value += "," + std::to_string(first);
                }
            }
            out.push_back({e.number, value});
        }
        return out;
    }
    static std::vector<std::string> Texts(const std::vector<Seen>& seen)
    {
        std::vector<std::string> out;
        for (const Seen& s : seen) out.push_back(std::to_string(s.number) + ":" + s.value);
        return out;
    }
    // Needs at least one limit to have been set: back() on an empty list is undefined.
    uint32_t LastMax() { return AppFakeSharing().maxParticipants.back(); }
    int32_t LastPreferred() { return AppFakeSharing().numPreferred.back(); }

    AppLogicTestCore core_;
    LogCapture log_;
};

TEST_F(AppLogicLectureTest, ALectureRunsFromListeningThroughPresentingToItsEnd)
{
    Joined();
    // Lecture on with another presenter: the stage and the presenter at once, then the layout.
    size_t mark = core_.recorder().Events().size();
    // p1 is not us, so we become a listener.
    std::unique_ptr<AppNcapTransaction> on(Lecture(true, "p1"));
    Request(*on);
    // On entry the stage comes before the presenter; when we become the presenter, further down,
    // it is the other way round.
    EXPECT_EQ(Texts(Since(mark)), (std::vector<std::string>{"2800:3", "2802:p1"}));
    EXPECT_EQ(on->responds.load(), 1);
    EXPECT_EQ(on->respondCode, APPNCAP_RESPONSE_OK);
    EXPECT_TRUE(logic()->lectureListening.load());
    // A listener sees the presenter alone, so the limit drops from 6 to 1, and a running window
    // share is stopped.
    EXPECT_EQ(LastMax(), 1u);
    EXPECT_EQ(LastPreferred(), 1);
    EXPECT_EQ(AppFakeFrameworkGetObjects().capturerCalls.back(), "StopWindowShare");
    EXPECT_EQ(logic()->lectureView, 1u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Setting view :  (1, 1)"), 1u);

    // Again on, now with nobody presenting: only the presenter and the view follow.
    mark = core_.recorder().Events().size();
    // An empty presenter is a change to nobody. As the lecture is already on, no stage event may
    // be repeated, and the limit goes down to 0.
    std::unique_ptr<AppNcapTransaction> again(Lecture(true, ""));
    Request(*again);
    EXPECT_EQ(log_.Count(RUX_LOG_DEBUG, "Ignoring as We are already in lecture mode"), 1u);
    EXPECT_EQ(Texts(Since(mark)), (std::vector<std::string>{"2802:"}));
    EXPECT_EQ(LastMax(), 0u);
    EXPECT_EQ(logic()->lectureView, 0u);

    // The layout the desktop program asks for while listening is clamped and not stored.
    LogicSetParticipantsLimit(logic(), 6);
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING, "Invalid set max participant in lecture mode  = 6"), 1u);
    EXPECT_EQ(LastMax(), 0u);  // no presenter known
    // The stored tile count must survive the refused 6, or the user's own layout would be lost
    // with the lecture.
    EXPECT_EQ(AppConfigurationGetNumberOfTiles(core_.configuration()), 6u);

    // We present: the saved layout (6 tiles, preferred) comes back with stage 1.
    mark = core_.recorder().Events().size();
    // The presenter is matched by the user part of the address, so this one is us although our id
    // is just p2.
    std::unique_ptr<AppNcapTransaction> us(Lecture(true, "scip:p2@router"));
    Request(*us);
    EXPECT_EQ(Texts(Since(mark)), (std::vector<std::string>{"2802:scip:p2@router", "2800:1"}));
    EXPECT_FALSE(logic()->lectureListening.load());
    EXPECT_TRUE(logic()->lecturePresenting.load());
    EXPECT_EQ(LastMax(), 6u);
    EXPECT_EQ(LastPreferred(), 1);

    // A limit of 4 while presenting applies at once and is what the end restores.
    LogicSetParticipantsLimit(logic(), 4);
    // While presenting, a new limit does two jobs: it applies now, and it replaces the saved 6 as
    // the layout to go back to.
    EXPECT_EQ(LastMax(), 4u);
    EXPECT_EQ(logic()->savedViewCount, 4u);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Updating layout to save when we come out of lecture mode"),
              1u);
    LogicSetViewCount(logic(), 2, false);  // the layout moves; the end restores the saved one

    mark = core_.recorder().Events().size();
    std::unique_ptr<AppNcapTransaction> off(Lecture(false, nullptr));
    Request(*off);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Lecture mode : Coming out of lecture mode visually"), 1u);
    EXPECT_EQ(Texts(Since(mark)), (std::vector<std::string>{"2800:10"}));
    // 4 is the saved count. A 2 here would mean that the current layout was kept, a 6 that the
    // limit set while presenting was forgotten.
    EXPECT_EQ(LastMax(), 4u);
    EXPECT_FALSE(logic()->lectureListening.load());
    EXPECT_FALSE(logic()->lecturePresenting.load());
    // 3 is the value for no lecture view, the same that marks an empty pending view.
    EXPECT_EQ(logic()->lectureView, 3u);
}

// muteAudio, the dismissed hand and a request without a stage, each answered once.
TEST_F(AppLogicLectureTest, MuteHandAndStagelessRequests)
{
    Joined();
    std::unique_ptr<AppNcapTransaction> on(Lecture(true, "p1", 0));  // muted
    Request(*on);
    ASSERT_TRUE(logic()->lectureListening.load());
    // Entering with mute 0 also sets the server's mute, which the first row below then lifts.
    EXPECT_TRUE(logic()->micMutedByServer.load());

    // Stage 2 is neither on nor off, and hand 0 means dismissed. The rows build on each other: the
    // third expects muted because the second muted and the third leaves it.
    struct Row
    {
        int32_t stage, mute, hand;
        std::vector<std::string> expected;
        bool mutedAfter;
    } rows[] = {
        // may speak: the server's mute is lifted, the command and stage 2 follow
        {2, 1, 1, {"2200:1,2,1", "2800:2"}, false},
        // muted again: stage 0
        {2, 0, 1, {"2200:0,2,1", "2800:0"}, true},
        // the moderator dismissed the hand; nothing else changes
        {2, 2, 0, {"2803:"}, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.expected.front());
        const size_t mark = core_.recorder().Events().size();
        // A local is enough, because Request returns only after everything queued has been
        // handled.
        AppNcapTransaction t;
        t.lectureStage = row.stage;
        t.lectureMuteAudio = row.mute;
        t.handDismissed = row.hand;
        Request(t);
        std::vector<std::string> seen;
        // rfind with position 0 tests for a prefix. All events from 2800 to 2809 pass, so an
        // unwanted presenter or stage event would also show up in the comparison.
        for (const std::string& s : Texts(Since(mark)))
            if (s.rfind("2200:", 0) == 0 || s.rfind("280", 0) == 0)
                seen.push_back(s);
        EXPECT_EQ(seen, row.expected);
        EXPECT_EQ(t.responds.load(), 1);
        EXPECT_EQ(logic()->micMutedByServer.load(), row.mutedAfter);
        EXPECT_TRUE(logic()->lectureListening.load());
        // None of the three requests names a presenter, so the known one must stay.
        char presenter[257];
        AppLogicGetPresenterId(logic(), presenter, sizeof presenter);
        EXPECT_STREQ(presenter, "p1");
    }
    // A failed answer closes the transaction and keeps what was done.
    AppNcapTransaction failing;
    // The answer cannot be sent, so the transaction has to be closed instead, exactly once.
    failing.respondFails = true;
    failing.handDismissed = 0;
    Request(failing);
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "Failed in sending response to Lecture mode request"), 1u);
    EXPECT_EQ(failing.closes.load(), 1);
}

TEST_F(AppLogicLectureTest, AViewBeforeTheMediaIsAppliedWhenTheParticipantExists)
{
    std::unique_ptr<AppNcapTransaction> on(Lecture(true, "p1"));
    Request(*on);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Postponing Setting view with value : (1)"), 1u);
    EXPECT_EQ(logic()->pendingLectureView, 1u);
    EXPECT_TRUE(AppFakeSharing().maxParticipants.empty());
    // Creating the object does not apply the view by itself; the explicit call after it does.
    Joined();
    LogicApplyPendingLectureView(logic());
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Pending lecture mode command found :  (1)"), 1u);
    EXPECT_EQ(LastMax(), 1u);
    EXPECT_EQ(logic()->lectureView, 1u);
    // A cleared conference: both flags clear, the pending view reset, the stored tile count.
    SetLectureModeRestoreInfo(logic(), false, false, LogicGetViewCount(logic()), 1, true);
    // 3 means nothing is pending, so a view left from the old conference cannot be applied to the
    // next one.
    EXPECT_EQ(logic()->pendingLectureView, 3u);
    LogicApplyPendingLectureView(logic());
    EXPECT_EQ(log_.Count(RUX_LOG_DEBUG, "No pending lecture mode command"), 1u);
}

TEST_F(AppLogicLectureTest, ThePresentersDepartureClearsThePresenter)
{
    Joined();
    std::unique_ptr<AppNcapTransaction> on(Lecture(true, "p1"));
    Request(*on);
    ASSERT_EQ(LastMax(), 1u);
    size_t mark = core_.recorder().Events().size();
    // Our own departure is logged and changes nothing else; the presenter is still p1.
    LectureParticipantDropped(logic(), "scip:p2@router");
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "I am being dropped in lecture mode= scip:p2@router"), 1u);
    LectureParticipantDropped(logic(), "scip:p7@router");  // somebody else
    EXPECT_TRUE(Since(mark).empty());
    // Called from a second thread, as the renderer would. The presenter is then cleared through
    // the event thread, which is why Settle has to follow.
    std::thread([&] { LectureParticipantDropped(logic(), "scip:p1@router"); }).join();
    Settle();
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Presenter is dropped = scip:p1@router"), 1u);
    // The mark was taken before all three departures, so this also proves that the first two sent
    // nothing late.
    EXPECT_EQ(Texts(Since(mark)), (std::vector<std::string>{"2802:"}));
    EXPECT_FALSE(LogicIsPresenterKnown(logic()));
    EXPECT_EQ(LastMax(), 0u);
}

// The renderer's thread drops presenters while the event thread takes LectureMode requests.
TEST_F(AppLogicLectureTest, PresenterDropsRaceLectureRequests)
{
    Joined();
    std::atomic<bool> stop{false};
    std::thread dropper(
        [&]
        {
            // Runs without a pause, so departures fall before, between and during the requests of
            // the loop below. Reading the presenter adds a reader to the two writers.
            while (!stop.load())
            {
                LectureParticipantDropped(logic(), "scip:p1@router");
                (void)LogicIsPresenterKnown(logic());
            }
        });
    for (int i = 0; i < 40; ++i)
    {
        std::unique_ptr<AppNcapTransaction> t(Lecture(true, "p1"));
        NcapLectureModeRequest(logic(), t.get());
        // Checked without Settle: the answer is given before the call returns. The transaction is
        // freed at the end of the round, so the queued work must not need it any more.
        EXPECT_EQ(t->responds.load(), 1);
    }
    Settle();
    stop = true;
    dropper.join();
    // Whichever came last, one more departure leaves no presenter.
    LectureParticipantDropped(logic(), "scip:p1@router");
    Settle();
    // The race may end with or without a presenter, so it is this last departure that makes the
    // outcome certain.
    EXPECT_FALSE(LogicIsPresenterKnown(logic()));
}

TEST_F(AppLogicLectureTest, LayoutLimitsFollowThePortalAndTheRequests)
{
    Joined();
    // The list and its valid flag are changed under textLock, since the event thread is running
    // and reads them.
    auto setFeature = [&](bool on)
    {
        std::lock_guard<std::mutex> guard(logic()->textLock);
        logic()->userPortalFeatures.count = 1;
        logic()->userPortalFeatures.features[0].feature = 13;
        logic()->userPortalFeatures.features[0].enabled = on ? 1 : 0;
        logic()->userPortalFeaturesValid = true;
    };
    // The feature is listed but disabled, which has to count like a missing one: 20 is cut to 9,
    // and 9 is also what gets stored.
    setFeature(false);
    LogicSetParticipantsLimit(logic(), 20);
    EXPECT_EQ(LastMax(), 9u);
    EXPECT_EQ(AppConfigurationGetNumberOfTiles(core_.configuration()), 9u);
    setFeature(true);
    LogicSetParticipantsLimit(logic(), 20);
    EXPECT_EQ(LastMax(), 16u);

    uint32_t layout[2] = {0, 0};
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_LAYOUT, layout, sizeof layout, logic()),
              0u);
    EXPECT_EQ(layout[0], 16u);
    // The 16 set above is still stored, but the cap is back to 9, and a 9 is reported as 32.
    setFeature(false);
    EXPECT_EQ(AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_GET_LAYOUT, layout, sizeof layout, logic()),
              0u);
    EXPECT_EQ(layout[0], 32u);  // 9 is reported as the automatic count
    EXPECT_EQ(layout[1], 1u);

    // The private layout: 32 means 9; [2] 0 with a limit of 1 sets one view and selects the
    // single-conference layout, a limit of 1 with another [2] only the view.
    struct Row
    {
        // The limit that applies is the smaller of the second and fourth values, after the
        // portal's cap: 5 and 3 give 3, 4 and 16 give 4.
        AppLogicPrivateLayoutRecord record;
        uint32_t max, stored;
        bool conferenceLayout;
    } rows[] = {
        {{1, 32, 16, 16, 0}, 9, 9, false}, {{1, 5, 16, 3, 0}, 3, 3, false},
        {{0, 1, 0, 16, 0}, 1, 1, true},    {{1, 1, 16, 16, 0}, 1, 1, false},
        {{5, 4, 16, 16, 0}, 4, 4, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.record.limit);
        const uint32_t selections = AppFakeSharing().conferenceLayoutSelections;
        core_.PostGuiEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_LAYOUT, &row.record, sizeof row.record);
        Settle();
        EXPECT_EQ(LastMax(), row.max);
        EXPECT_EQ(AppConfigurationGetNumberOfTiles(core_.configuration()), row.stored);
        EXPECT_EQ(AppFakeSharing().conferenceLayoutSelections - selections,
                  row.conferenceLayout ? 1u : 0u);
    }
    // The last row asks for 5 preferred participants. That part is refused, yet its limit of 4 was
    // applied, and the preferred layout stays on as the row before left it.
    EXPECT_EQ(
        log_.Count(RUX_LOG_INFO,
                   "Invalid request to change layout with number of preferred participants = 5"),
        1u);
    EXPECT_TRUE(AppConfigurationIsPreferredLayoutEnabled(core_.configuration()));
    const uint32_t off = 0;
    core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_LAYOUT, &off, sizeof off);
    Settle();
    EXPECT_FALSE(AppConfigurationIsPreferredLayoutEnabled(core_.configuration()));
    EXPECT_EQ(LastPreferred(), 0);

    // Outside a joined call the layout requests do nothing.
    logic()->callState = APP_STATE_IDLE;
    // Compares the number of calls and not the last value, so that setting the same limit again
    // would be noticed too.
    const size_t before = AppFakeSharing().maxParticipants.size();
    core_.PostGuiEvent(NABRO_CLIENT_PRIVATE_IN_EVENT_LAYOUT, &rows[1].record,
                       sizeof rows[1].record);
    // The preferred layout is off at this point, so a request to turn it on is the one that would
    // show.
    const uint32_t on = 1;
    core_.PostGuiEvent(NABRO_CLIENT_IN_EVENT_LAYOUT, &on, sizeof on);
    Settle();
    EXPECT_EQ(AppFakeSharing().maxParticipants.size(), before);
    EXPECT_FALSE(AppConfigurationIsPreferredLayoutEnabled(core_.configuration()));
}

TEST_F(AppLogicLectureTest, PrivateReadersReportTheLectureView)
{
    auto privateRequest = [&](uint32_t type, void* data, size_t size)
    {
        NabroClientPrivateRequestEnvelope envelope{type, data, size, 0};
        return AppLogicOnGuiRequest(NABRO_CLIENT_REQUEST_PRIVATE, &envelope, sizeof envelope,
                                    logic());
    };
    Joined();
    // Without portal features the count is 9, which is reported as 32 when no lecture view is
    // active.
    logic()->viewCount = 9;
    struct Row
    {
        uint32_t view;
        uint32_t count;
    } rows[] = {{0, 0}, {1, 1}, {3, 32}};
    for (const Row& row : rows)
    {
        logic()->lectureView = row.view;
        uint32_t layout[2] = {7, 7};
        EXPECT_EQ(privateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_LAYOUT, layout, sizeof layout),
                  0u);
        // The private record holds the preferred flag first and the count second, the reverse of
        // the public layout request.
        EXPECT_EQ(layout[0], 1u);
        EXPECT_EQ(layout[1], row.count) << row.view;
    }
    logic()->lectureListening = 1;
    {
        // The presenter's id is guarded by textLock, here as in the core.
        std::lock_guard<std::mutex> guard(logic()->textLock);
        snprintf(logic()->presenterId, sizeof logic()->presenterId, "p1");
    }
    uint8_t status[3] = {9, 9, 9};
    EXPECT_EQ(
        privateRequest(NABRO_CLIENT_PRIVATE_REQUEST_GET_LECTURE_MODE_STATUS, status, sizeof status),
        0u);
    // Listening and a presenter's id were set above and nothing for presenting, so the bytes read
    // 1, 0, 1; the preset 9 rules out a byte left unwritten.
    EXPECT_EQ(status[0], 1);
    EXPECT_EQ(status[1], 0);
    EXPECT_EQ(status[2], 1);
}
}  // namespace
