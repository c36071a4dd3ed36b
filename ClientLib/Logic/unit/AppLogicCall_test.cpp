// The call state machine, the call commands and the join thread against a core in test storage
// with the stand-ins: the EMCP stand-in records the reports and closes and the test posts the
// manager's requests as EMCP events; the call-media stand-in plays the participant from threads
// of its own; the worker threads and the join and leave timers run on a RuxTestClock.

#include "AppLogicCall.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "AppFakeAppClients.h"
#include "AppFakeCallMedia.h"
#include "AppLogic.h"
#include "AppLogicAppObj.h"
#include "AppLogicInternal.h"
#include "AppLogicMuteState.h"
#include "AppLogicTestCore.h"
#include "AppLogicTestHeap.h"
#include "NabroClientCodes.h"
#include "RuxLogCapture.h"
#include "RuxString.h"
#include "RuxTestClock.h"

namespace
{
using Answer = AppFakeCallMedia::Answer;

constexpr uint32_t kCallState = NABRO_CLIENT_OUT_EVENT_CALL_STATE;
constexpr uint32_t kUserMessage = NABRO_CLIENT_OUT_EVENT_USER_MESSAGE;
constexpr uint32_t kCleared = NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED;
constexpr uint32_t kEnded = NABRO_CLIENT_OUT_EVENT_CONFERENCE_ENDED;

// The entries are 15 characters long, the longest name a Linux thread can have, so the longer
// names of the worker threads are listed here as they appear once cut.
const char* const kWorkerNames[] = {
    "AppLogicAnsweri", "AppLogicCalling", "AppLogicWaitCal", "AppLogicJoinThr",
    "AppLogicLeaveTh", "AppLogicCleanup", "AppLogicStartFw",
};

// Counts the threads whose name starts with one of the worker names. A result of 0 is what the
// fixture and the thread tests take as proof that no call worker is left, so a new kind of worker
// must be added to kWorkerNames or it goes unseen here.
size_t CallWorkerThreads()
{
    size_t n = 0;
    for (const std::string& name : AppLogicTestThreadNames())
        for (const char* worker : kWorkerNames) n += name.rfind(worker, 0) == 0;
    return n;
}

// The manager's request records, owned by the test as the EMCP client owns them.
struct Requests
{
    AppEmcpEndpointInviteRequest invite{};
    AppEmcpEndpointCallingRequest calling{};
    AppEmcpEndpointRejectRequest reject{};
    AppEmcpEndpointCancelRequest cancel{};
    AppEmcpEndpointJoinRequest join{};
    AppEmcpEndpointLeaveRequest leave{};
    // The reject, cancel and leave records get no strings here; value initialisation leaves them
    // zeroed. The two blanks after "Call:" are deliberate input: the name reported later is "bob"
    // without them.
    Requests()
    {
        RuxAllocator* a = RuxAllocatorGetDefault();
        RuxStringConstructCStr(&invite.source, "Call:  bob", a);
        invite.duration = 30;
        RuxStringConstructCStr(&calling.target, "carol", a);
        RuxStringConstructCStr(&join.conferenceId, "conf1", a);
        RuxStringConstructCStr(&join.routerAddress, "scip:127.0.0.1:5060;transport=TCP", a);
        RuxStringConstructCStr(&join.routerId, "r1", a);
        RuxStringConstructCStr(&join.displayName, "", a);
    }
    // Releases the six strings the constructor built. This has to happen while the runtime is
    // still up, which is why TearDown and Rebuild drop the records before they call Finish.
    ~Requests()
    {
        RuxStringDestruct(&invite.source);
        RuxStringDestruct(&calling.target);
        RuxStringDestruct(&join.conferenceId);
        RuxStringDestruct(&join.routerAddress);
        RuxStringDestruct(&join.routerId);
        RuxStringDestruct(&join.displayName);
    }
    void SetInviteSource(const char* text) { RuxStringAssignCStr(&invite.source, text); }
    // Replaces the address in place. The next join event posted with this record carries the new
    // text.
    void SetRouterAddress(const std::string& text)
    {
        RuxStringAssignCStr(&join.routerAddress, text.c_str());
    }
};

// A direct join (JOIN_SVCS) of conference "conf1" through the router at 127.0.0.1:port.
NabroClientPrivateInEventJoinSvcs DirectJoin(const char* port)
{
    // Zeroing the record leaves secure at 0 and ends the copied texts with a zero byte. A test
    // that wants the TLS transport sets secure to 1 afterwards.
    NabroClientPrivateInEventJoinSvcs svcs{};
    strcpy(svcs.routerHost, "127.0.0.1");
    strcpy(svcs.routerPort, port);
    strcpy(svcs.conferenceId, "conf1");
    return svcs;
}

// Drives one core from the test thread. Events go in through Emcp (manager), Gui (user) or Post (a
// function run on the event thread); results are read back from the out-event recorder, the
// recorded manager reports and the call state. The clock stands still until something here moves
// it, and some waits do move it, so a test that counts seconds has to choose between the plain and
// the "Held" waits.
class CallTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // The hook is a lambda without captures, so the fixture has to reach it through the event
        // itself. The payload is the bytes of a CallTest pointer, copied out with memcpy because
        // the payload buffer need not be aligned for a pointer.
        AppLogicSetCallTestHookForTest(
            [](AppLogic* l, const void* payload, size_t)
            {
                CallTest* test;
                memcpy(&test, payload, sizeof test);
                test->RunWork(l);
            });
        Build("");
        // The strings need the runtime the core initialises.
        requests_ = std::make_unique<Requests>();
    }

    void Build(const std::string& configXml, bool roomSystemMode = false)
    {
        AppFakeAppClients::Get().Reset();
        AppFakeCallMedia::Get().Install();
        // The count of deferred joins is not part of the core, so without this reset the deferrals
        // of one case would count against the limit of the next.
        AppLogicResetJoinDeferrals();
        AppLogicTestCore::Options options;
        options.withTestClock = true;
        options.configXml = configXml;
        options.roomSystemMode = roomSystemMode;
        core_ = std::make_unique<AppLogicTestCore>(options);
        // Rings end by the answer thread unless a test turns auto answer on.
        AppConfigurationDisableAutoAnswer(core_->configuration());
        // A fatal assertion leaves Build alone, not the test that called it; the caller goes on
        // with the next line.
        ASSERT_TRUE(core_->Start());
    }

    // The records go first because their strings belong to the runtime that ends with the core.
    void TearDown() override
    {
        requests_.reset();
        if (core_)
            Finish();
    }

    // A fresh core (and fresh records) for the next case.
    void Rebuild(const std::string& configXml = "", bool roomSystemMode = false)
    {
        requests_.reset();
        Finish();
        Build(configXml, roomSystemMode);
        requests_ = std::make_unique<Requests>();
    }

    // Brings the core down in steps: end a call that is still up, drain the queue, let sleeping
    // workers run out, stop the core, then free what is left. It also runs after the tests that
    // stopped the core themselves, so Stop must accept a second call.
    void Finish()
    {
        // End what the test left and let every worker see the end.
        if (logic()->acceptingEvents.load())
        {
            if (logic()->callState.load() != APP_STATE_IDLE)
                Post([](AppLogic* l) { ClearConferenceStatus(l); });
            Settle();
            ReleaseWorkers();
        }
        core_->Stop();
        AppFakeCallMedia::Get().Uninstall();
        // The end of a call may destroy the participant alone and leave the framework object, and
        // some tests create the object themselves. It is freed after Stop, when the core's threads
        // no longer use it, and the pointer is cleared.
        if (logic()->appFramework)
        {
            delete logic()->appFramework;
            logic()->appFramework = nullptr;
        }
        EXPECT_EQ(0u, CallWorkerThreads());
        core_.reset();
    }

    // Sleeping workers notice the end of their call on their next one-second step.
    void ReleaseWorkers()
    {
        // At most 200 clock seconds in about 0.4 s of real time. Running out of steps is not
        // reported here; the callers check the thread count afterwards.
        for (int i = 0; i < 200 && CallWorkerThreads() != 0; ++i)
        {
            clock()->AdvanceSeconds(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    AppLogic* logic() { return core_->logic(); }
    RuxTestClock* clock() { return core_->clock(); }
    AppLogicOutEventRecorder& rec() { return core_->recorder(); }

    // Runs f on the event thread and waits for it.
    void Post(std::function<void(AppLogic*)> f, bool moveClock = true)
    {
        // The function and the cleared flag have to be in place before the event is queued, since
        // the event thread may run it at once. There is one slot for the work, so one Post must
        // end before the next begins.
        work_ = std::move(f);
        done_ = false;
        // Passes the address of self_, so the event carries the value of the pointer and not a
        // copy of the fixture.
        ASSERT_TRUE(OnEvent(EVENT_SOURCE_INTERNAL, APP_LOGIC_CALL_TEST_EVENT, &self_, sizeof self_,
                            logic()));
        // A handler that joins a sleeping worker waits for the worker's next second.
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                if (done_.load())
                    return true;
                // Each 20th unfinished poll moves the clock one second. The counter is not reset
                // between calls, so short waits add up: 12 polls in one Post and 8 in the next
                // give a step in the second one. With moveClock false the clock is left alone and
                // the limit is 30 s of real time instead of 5 s.
                if (moveClock && ++blockedPolls_ % 20 == 0)
                    clock()->AdvanceSeconds(1);
                return false;
            },
            moveClock ? 5000 : 30000));
    }

    // Waits until the event queue is drained and the event thread is between events.
    void Settle()
    {
        // The first empty event waits for what was queued before it; the further ones also give
        // events that handlers queued meanwhile their turn. Because Post may move the clock,
        // Settle may too.
        for (int i = 0; i < 3; ++i) Post([](AppLogic*) {});
    }
    // Settle for a row that means the clock to stand still: on a loaded machine Settle's nudges
    // give a sleeping worker its next second before the row looks.
    void SettleHeld()
    {
        for (int i = 0; i < 3; ++i) Post([](AppLogic*) {}, false);
    }

    // The payload is the record's address. A null record therefore still arrives as an event of
    // pointer size holding a null pointer, which is the case the tests of empty commands need.
    void Emcp(int32_t event, void* record)
    {
        AppLogicOnEmcpEvent(event, &record, sizeof record, logic());
    }

    void Gui(uint32_t event, const void* payload = nullptr, size_t size = 0)
    {
        core_->PostGuiEvent(event, payload, size);
    }

    // A handler that joins a sleeping worker waits for the worker's next second, so the clock
    // moves on while the state is not reached.
    bool WaitState(uint32_t state)
    {
        int polls = 0;
        return RuxTestWaitFor(
            [&]
            {
                if (logic()->callState.load() == state)
                    return true;
                if (++polls % 20 == 0)
                    clock()->AdvanceSeconds(1);
                return false;
            });
    }

    // WaitState for a row whose expectations assume that no worker takes a step meanwhile: the
    // clock stands still, so the state must come without a worker's second.
    bool WaitStateHeld(uint32_t state)
    {
        return RuxTestWaitFor([&] { return logic()->callState.load() == state; }, 30000);
    }

    // Counts from the start of the current core, not from the last Mark. Code that looks for a new
    // event reads the count first and then waits for a larger one.
    size_t EventCount(uint32_t number)
    {
        size_t n = 0;
        for (const auto& e : rec().Events()) n += e.number == number;
        return n;
    }

    std::vector<uint32_t> CallStates()
    {
        std::vector<uint32_t> states;
        for (const auto& e : rec().Events())
            if (e.number == kCallState && e.payload.size() == 4)
            {
                uint32_t v;
                memcpy(&v, e.payload.data(), 4);
                states.push_back(v);
            }
        return states;
    }

    std::vector<uint32_t> UserMessages(std::vector<std::string>* texts = nullptr)
    {
        std::vector<uint32_t> codes;
        for (const auto& e : rec().Events())
            if (e.number == kUserMessage &&
                e.payload.size() == sizeof(NabroClientOutEventUserMessage))
            {
                NabroClientOutEventUserMessage m;
                memcpy(&m, e.payload.data(), sizeof m);
                codes.push_back(m.messageType);
                if (texts)
                    texts->push_back(m.message);
            }
        return codes;
    }

    // Counts recorded client calls by full function name, reports or not: it is also used for
    // AppEmcpClientStop and the Close functions. The text "*" accepts whatever text was recorded,
    // and Mark has no effect on it.
    size_t Reports(const std::string& function, const std::string& text = "*")
    {
        size_t n = 0;
        for (const auto& c : AppFakeAppClients::Get().Calls())
            n += c.function == function && (text == "*" || c.text == text);
        return n;
    }

    // ---- Reaching states ----
    void Ring(const char* source = "Call:  bob", uint32_t duration = 30)
    {
        req().SetInviteSource(source);
        req().invite.duration = duration;
        Emcp(APP_EMCP_EVENT_INVITE, &req().invite);
        ASSERT_TRUE(WaitState(APP_STATE_ANSWERING));
        Settle();
    }
    // Answering takes the call to ACCEPTED and no further; the join has to come from the manager
    // as an event of its own.
    void Accept()
    {
        Ring();
        Gui(NABRO_CLIENT_IN_EVENT_ANSWER);
        ASSERT_TRUE(WaitState(APP_STATE_ACCEPTED));
    }
    void WaitCalling()
    {
        // The state change is made inside the posted function, so it is complete when Post returns
        // and can be asserted without a wait.
        Post([](AppLogic* l) { StartWaitCallingIfIdle(l); });
        ASSERT_EQ(APP_STATE_WAIT_CALLING, logic()->callState.load());
    }
    // A calling indication starts the ring from WAIT_CALLING, so that state is set up first. The
    // target "carol" is the name the later refusal messages carry.
    void Calling()
    {
        WaitCalling();
        Emcp(APP_EMCP_EVENT_CALLING, &req().calling);
        ASSERT_TRUE(WaitState(APP_STATE_CALLING));
        Settle();
    }
    // A manager join that the participant acknowledges.
    void Joined(Answer answer = Answer::Ack)
    {
        AppFakeCallMedia::Get().joinAnswer = answer;
        Emcp(APP_EMCP_EVENT_JOIN, &req().join);
        ASSERT_TRUE(WaitState(APP_STATE_JOINED));
        Settle();
    }
    // A join that waits for the test's answer.
    void Joining()
    {
        AppFakeCallMedia::Get().joinAnswer = Answer::None;
        // Taking the count beforehand lets the helper be used many times on one core, as the
        // hundred cycles do. Seeing the count grow means the join thread has got as far as the
        // participant's join, so an answer given now finds a participant waiting.
        const size_t joins = AppFakeCallMedia::Get().Count("join");
        Emcp(APP_EMCP_EVENT_JOIN, &req().join);
        ASSERT_TRUE(
            RuxTestWaitFor([&] { return AppFakeCallMedia::Get().Count("join") == joins + 1; }));
        ASSERT_EQ(APP_STATE_JOINING, logic()->callState.load());
    }
    // Plays the answer from another thread, as the participant's callbacks do. In these tests the
    // last argument is false for answers to a join and for events during a call, and true where a
    // pending leave is answered.
    void AnswerJoin(Answer answer)
    {
        AppFakeCallMedia::Get().AnswerFromThread(logic(), answer, false);
    }

    // A direct join (JOIN_SVCS) the router never answers, under way and settled.
    void JoinThatNobodyAnswers()
    {
        auto& media = AppFakeCallMedia::Get();
        media.joinAnswer = Answer::None;
        NabroClientPrivateInEventJoinSvcs svcs = DirectJoin("5060");
        Gui(NABRO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, &svcs, sizeof svcs);
        // Waits for a total of one join, so this helper suits a core that has not joined before.
        ASSERT_TRUE(RuxTestWaitFor([&] { return media.Count("join") == 1; }));
        ASSERT_EQ(APP_STATE_JOINING, logic()->callState.load());
        Settle();
    }

    // The core's stop on a thread of its own, for a test that looks on while it runs.
    void StartStop()
    {
        stopped_ = false;
        stopper_ = std::thread(
            [this]
            {
                core_->Stop();
                stopped_ = true;
            });
    }
    // The clock moves until the stop returns. A stop still waiting after a minute waits for
    // good, and the core cannot be torn down under it: the failure is told and the program ends
    // with its output instead of hanging.
    void FinishStop()
    {
        const bool returned = RuxTestWaitFor(
            [&]
            {
                // Steps of 100 ms on the clock for each poll, so a wait of 2 s inside the stop is
                // over after 20 polls.
                clock()->AdvanceMilliseconds(100);
                return stopped_.load();
            },
            60000);
        if (!returned)
        {
            ADD_FAILURE() << "the core's stop has not returned after a minute";
            // abort does not flush the standard streams, so the failure text would be lost without
            // this.
            fflush(stdout);
            std::abort();
        }
        stopper_.join();
    }
    std::atomic<bool> stopped_{false};
    std::thread stopper_;

    std::unique_ptr<AppLogicTestCore> core_;
    std::unique_ptr<Requests> requests_;
    Requests& req() { return *requests_; }
    // The slot for Post's function: written by the test thread before the event is queued and run
    // by the event thread in RunWork.
    std::function<void(AppLogic*)> work_;
    // Besides telling the end of the work, the atomic flag makes what the work wrote visible to
    // the test thread once that has read true.
    std::atomic<bool> done_{false};
    int blockedPolls_ = 0;
    // A member, so that Post has an address to hand over whose content is the fixture pointer.
    CallTest* self_ = this;

public:
    void RunWork(AppLogic* l)
    {
        work_(l);
        // Set last. A test thread that sees it may at once put new work into the slot.
        done_ = true;
    }

    // Advances the test clock one second at a time, each step once the workers sleep again.
    void AdvanceSteps(int seconds, int32_t waiters = 1)
    {
        for (int i = 0; i < seconds; ++i)
        {
            // The result is not looked at: after 2 s of real time the clock moves on anyway, and a
            // missed step shows in the test's own expectations.
            clock()->WaitForIdle(waiters, 2000);
            clock()->AdvanceSeconds(1);
        }
        // Gives the threads woken by the last step a moment to act. It is no guarantee, so callers
        // still wait for the state or event they expect.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Threads that wait on the clock: the core's own loop in every state, and one more while a
    // one-second worker (answer, calling, wait-calling thread) sleeps.
    static constexpr int32_t kWorkerClockWaiters = 2;

    // A nudge of the waits while the row set up wakes the worker, but the worker may run its step
    // only later, inside the row: wait until it has taken every second it was given and sleeps
    // again.
    void WorkerAsleep() { ASSERT_TRUE(clock()->WaitForIdle(kWorkerClockWaiters, 30000)); }

    // The calling thread's next second, once the call left CALLING or its flag was cleared: the
    // thread sends END_CALLING and ends. Waits for that END_CALLING, which comes from the
    // thread's own schedule, not the event thread's.
    void StepCallingThreadToItsEnd()
    {
        // Read before the clock moves, so that an END_CALLING from an earlier call on the same
        // core is not taken for this one.
        const size_t ends = EventCount(NABRO_CLIENT_OUT_EVENT_END_CALLING);
        AdvanceSteps(1, kWorkerClockWaiters);
        ASSERT_TRUE(RuxTestWaitFor(
            [&] { return EventCount(NABRO_CLIENT_OUT_EVENT_END_CALLING) > ends; }, 30000));
    }

    // Out-event and report marks, so that a check sees only what followed them.
    size_t eventMark_ = 0;
    size_t callMark_ = 0;
    // Settling first keeps late events of the set-up in front of the mark. Settle may move the
    // clock, so a row that needs a sleeping worker afterwards calls WorkerAsleep once more.
    void Mark()
    {
        Settle();
        eventMark_ = rec().Events().size();
        callMark_ = AppFakeAppClients::Get().Calls().size();
    }
    // Copies the tail of the recorder's list. The mark is an index, so it holds for the present
    // core; after a Rebuild a new Mark has to come before this.
    std::vector<AppLogicRecordedEvent> EventsSinceMark()
    {
        auto all = rec().Events();
        return std::vector<AppLogicRecordedEvent>(all.begin() + eventMark_, all.end());
    }
    // The values are the client's state numbers, not APP_STATE numbers: 5 stands for LEAVING as
    // well as CLEANUP.
    std::vector<uint32_t> StatesSinceMark()
    {
        std::vector<uint32_t> states;
        for (const auto& e : EventsSinceMark())
        {
            if (e.number == kCallState && e.payload.size() == 4)
            {
                uint32_t v;
                memcpy(&v, e.payload.data(), 4);
                states.push_back(v);
            }
        }
        return states;
    }
    // Joins code and text with a blank, or gives the code alone when the text is empty: code 46
    // with "bob" becomes "46 bob", code 77 without text becomes "77".
    std::vector<std::string> MessagesSinceMark()
    {
        std::vector<std::string> out;
        for (const auto& e : EventsSinceMark())
            if (e.number == kUserMessage &&
                e.payload.size() == sizeof(NabroClientOutEventUserMessage))
            {
                NabroClientOutEventUserMessage m;
                memcpy(&m, e.payload.data(), sizeof m);
                out.push_back(std::to_string(m.messageType) +
                              (m.message[0] ? std::string(" ") + m.message : ""));
            }
        return out;
    }
    // The out-event numbers other than CALL_STATE and USER_MESSAGE.
    std::vector<uint32_t> OtherEventsSinceMark()
    {
        std::vector<uint32_t> out;
        for (const auto& e : EventsSinceMark())
            // The manager connection's state and the calling thread's seconds, which the
            // clock's moves while the event thread waits for a worker may add, are counted by
            // tests of their own.
            if (e.number != kCallState && e.number != kUserMessage &&
                e.number != NABRO_CLIENT_OUT_EVENT_SUBSCRIBING &&
                e.number != NABRO_CLIENT_OUT_EVENT_CALL_PROGRESS)
                out.push_back(e.number);
        return out;
    }
    // The reports to the manager: "Answer 2", "Leave", "CancelCall", "Join conf1|r1".
    std::vector<std::string> ReportsSinceMark()
    {
        std::vector<std::string> out;
        auto calls = AppFakeAppClients::Get().Calls();
        const std::string prefix = "AppEmcpEndpointReport";
        for (size_t i = callMark_; i < calls.size(); ++i)
            if (calls[i].function.rfind(prefix, 0) == 0)
                out.push_back(calls[i].function.substr(prefix.size()) +
                              (calls[i].text.empty() ? "" : " " + calls[i].text));
        return out;
    }
};

// ---- Tables of names ----

TEST(CallStateNames, StateNamesAndClientStates)
{
    struct Row
    {
        uint32_t state;
        const char* name;
        uint32_t client;
    };
    const Row rows[] = {
        {0, "APP_STATE_IDLE", 0},
        {1, "APP_STATE_ANSWERING", 1},
        {2, "<Unknown>", 0},
        {3, "APP_STATE_CALLING", 2},
        {4, "APP_STATE_ACCEPTED", 3},
        {5, "APP_STATE_JOINING", 3},
        {6, "APP_STATE_JOINED", 4},
        {7, "APP_STATE_LEAVING", 5},
        {8, "APP_STATE_LEAVING_RETRY", 3},
        {9, "APP_STATE_CLEANUP", 5},
        {10, "APP_STATE_CLEANUP_RETRY", 3},
        {11, "<Unknown>", 0},
        {0xffffffffu, "<Unknown>", 0},
    };
    for (const Row& row : rows)
    {
        EXPECT_STREQ(row.name, AppStateName(row.state)) << row.state;
        EXPECT_EQ(row.client, GetClientCallState(row.state)) << row.state;
    }
}

// The qualifier is matched with its exact case, and blanks behind it are dropped. Text without a
// known qualifier is kept whole, counts as point-to-point and is logged: "conf:lower" stays
// "conf:lower". An empty name after "Conf:" is accepted without a warning.
TEST_F(CallTest, InviteSourceQualifiersAndBlanks)
{
    struct Row
    {
        const char* source;
        const char* name;
        bool pointToPoint;
        bool warned;
    };
    const Row rows[] = {
        {"Conf:x", "x", false, false}, {"Call:   y", "y", true, false},
        {"z", "z", true, true},        {"Conf:", "", false, false},
        {"", "", true, true},          {"conf:lower", "conf:lower", true, true},
    };
    for (const Row& row : rows)
    {
        LogCapture log;
        char out[128];
        // Starts with the opposite of the expected value, so a parser that did not write the flag
        // would fail the row.
        bool p2p = !row.pointToPoint;
        ParseInviteSource(row.source, out, sizeof out, &p2p);
        EXPECT_STREQ(row.name, out) << row.source;
        EXPECT_EQ(row.pointToPoint, p2p) << row.source;
        EXPECT_EQ(row.warned ? 1u : 0u,
                  log.Count(RUX_LOG_WARNING,
                            "Invite source without qualifier. Assuming point-to-point call"))
            << row.source;
    }
    // The copy is cut to its buffer with a terminator.
    char small[4];
    bool p2p = false;
    ParseInviteSource("Call: abcdefgh", small, sizeof small, &p2p);
    EXPECT_STREQ("abc", small);
}

// ---- The transition table, row by row ----

struct TransitionRow
{
    const char* name;
    std::function<void(CallTest&)> setUp;
    std::function<void(CallTest&)> apply;
    uint32_t finalState;
    std::vector<uint32_t> callStates;   // CALL_STATE payloads after the event, in order
    std::vector<std::string> messages;  // USER_MESSAGE code and text
    std::vector<uint32_t> events;       // other out-events, in order
    std::vector<std::string> reports;   // reports to the manager, in order
};

void NoSetUp(CallTest&) {}

// Each row starts on a fresh core, so rows may be added or moved without changing the others. The
// comparison is exact in order and number for client states, messages, other events and reports,
// and a row fails on an extra event as well as on a missing one.
TEST_F(CallTest, TransitionTable)
{
    auto& media = AppFakeCallMedia::Get();
    auto ring = [](CallTest& t) { t.Ring(); };
    auto accept = [](CallTest& t) { t.Accept(); };
    auto waitCalling = [](CallTest& t) { t.WaitCalling(); };
    auto calling = [](CallTest& t) { t.Calling(); };
    auto joining = [](CallTest& t) { t.Joining(); };
    auto joined = [](CallTest& t) { t.Joined(); };
    auto gui = [](uint32_t event) { return [event](CallTest& t) { t.Gui(event); }; };
    // The record's address is looked up when the row runs. Taken while the table is built it would
    // point into records that the first Rebuild destroys.
    auto emcp = [](int32_t event)
    {
        return [event](CallTest& t)
        {
            void* record = nullptr;
            switch (event)
            {
                case APP_EMCP_EVENT_INVITE:
                    record = &t.req().invite;
                    break;
                case APP_EMCP_EVENT_CALLING:
                    record = &t.req().calling;
                    break;
                case APP_EMCP_EVENT_REJECT:
                    record = &t.req().reject;
                    break;
                case APP_EMCP_EVENT_CANCEL:
                    record = &t.req().cancel;
                    break;
                case APP_EMCP_EVENT_JOIN:
                    record = &t.req().join;
                    break;
                case APP_EMCP_EVENT_LEAVE:
                    record = &t.req().leave;
                    break;
            }
            t.Emcp(event, record);
        };
    };
    // Posts an internal event with no payload straight into the core's queue and does not wait for
    // its handling; the wait is in the loop below the table.
    auto internal = [](uint32_t event)
    {
        return [event](CallTest& t)
        { ASSERT_TRUE(OnEvent(EVENT_SOURCE_INTERNAL, event, nullptr, 0, t.logic())); };
    };
    // Takes a plain core function, such as Logout, and runs it on the event thread, returning once
    // it is done.
    auto onThread = [](void (*f)(AppLogic*))
    { return [f](CallTest& t) { t.Post([f](AppLogic* l) { f(l); }); }; };
    const uint32_t kIncoming = NABRO_CLIENT_OUT_EVENT_INCOMING_CALL;
    const uint32_t kEndIncoming = NABRO_CLIENT_OUT_EVENT_END_INCOMING_CALL;
    const uint32_t kEndProcessing = NABRO_CLIENT_OUT_EVENT_END_PROCESSING;
    const uint32_t kEndCalling = NABRO_CLIENT_OUT_EVENT_END_CALLING;
    const uint32_t kJoiningEv = NABRO_CLIENT_OUT_EVENT_JOINING;
    const uint32_t kProgress = NABRO_CLIENT_OUT_EVENT_JOIN_PROGRESS;
    const uint32_t kActive = NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE;

    const std::vector<TransitionRow> rows = {
        {"IDLE invite",
         NoSetUp,
         emcp(APP_EMCP_EVENT_INVITE),
         APP_STATE_ANSWERING,
         {1},
         {},
         {kIncoming},
         {}},
        {"IDLE direct call queued",
         NoSetUp,
         [](CallTest& t)
         {
             // The row expects the client state 0 although the core ends in WAIT_CALLING and not
             // in IDLE: the client is given no number of its own for that state.
             const uint32_t record[2] = {18, 1};
             t.Gui(NABRO_CLIENT_PRIVATE_IN_EVENT_NCSOAP, record, sizeof record);
         },
         APP_STATE_WAIT_CALLING,
         {0},
         {},
         {},
         {}},
        {"IDLE user cancel",
         NoSetUp,
         gui(NABRO_CLIENT_IN_EVENT_CANCEL),
         APP_STATE_IDLE,
         {},
         {},
         {kEndProcessing},
         {}},
        {"ANSWERING answer",
         ring,
         gui(NABRO_CLIENT_IN_EVENT_ANSWER),
         APP_STATE_ACCEPTED,
         {3},
         {},
         {},
         {"Answer 2"}},
        {"ANSWERING decline",
         ring,
         gui(NABRO_CLIENT_IN_EVENT_DECLINE),
         APP_STATE_IDLE,
         {0},
         {},
         {kCleared, kEndProcessing},
         {"Answer 3", "Leave"}},
        {"ANSWERING ring time-out",
         ring,
         [](CallTest& t) { t.AdvanceSteps(30, CallTest::kWorkerClockWaiters); },
         APP_STATE_IDLE,
         {0},
         {"90 bob"},
         {kEndIncoming, kEnded, kCleared},
         {"Answer 4", "Leave"}},
        {"ANSWERING manager cancel",
         ring,
         emcp(APP_EMCP_EVENT_CANCEL),
         APP_STATE_IDLE,
         {0},
         {"46 bob"},
         {kEndIncoming, kEnded, kCleared},
         {"Leave"}},
        {"ACCEPTED manager leave",
         accept,
         emcp(APP_EMCP_EVENT_LEAVE),
         APP_STATE_IDLE,
         {0},
         {"46 bob"},
         {kEndIncoming, kEnded, kCleared},
         {"Leave"}},
        {"ANSWERING sign-out",
         ring,
         onThread(Logout),
         APP_STATE_IDLE,
         {0},
         {},
         {kEndIncoming, kCleared},
         {"Leave"}},
        {"ACCEPTED sign-out",
         accept,
         onThread(Logout),
         APP_STATE_IDLE,
         {0},
         {},
         {kEndIncoming, kCleared},
         {"Leave"}},
        {"WAIT_CALLING calling indication",
         waitCalling,
         emcp(APP_EMCP_EVENT_CALLING),
         APP_STATE_CALLING,
         {2},
         {},
         {NABRO_CLIENT_OUT_EVENT_CALLING},
         {}},
        {"WAIT_CALLING manager reject",
         waitCalling,
         emcp(APP_EMCP_EVENT_REJECT),
         APP_STATE_IDLE,
         {0},
         {},
         {},
         {}},
        {"WAIT_CALLING time-out",
         waitCalling,
         [](CallTest& t) { t.AdvanceSteps(30, CallTest::kWorkerClockWaiters); },
         APP_STATE_IDLE,
         {0},
         {},
         {kEndCalling},
         {}},
        {"WAIT_CALLING direct call failed",
         waitCalling,
         internal(APP_INTERNALEVENT_DIRECT_CALL_FAILED),
         APP_STATE_IDLE,
         {0},
         {},
         {kEndCalling},
         {}},
        {"WAIT_CALLING user cancel",
         waitCalling,
         gui(NABRO_CLIENT_IN_EVENT_CANCEL),
         APP_STATE_IDLE,
         {0},
         {},
         {kEndProcessing},
         {}},
        {"WAIT_CALLING manager join",
         waitCalling,
         [&](CallTest& t)
         {
             media.joinAnswer = Answer::Ack;
             t.Emcp(APP_EMCP_EVENT_JOIN, &t.req().join);
         },
         APP_STATE_JOINED,
         {3, 4},
         {},
         {kJoiningEv, kProgress, kProgress, kProgress, kProgress, kProgress, kActive},
         {"Join conf1|r1"}},
        // The join leaves the calling thread asleep; its next second ends it with END_CALLING,
        // and the joined call stays.
        {"CALLING manager join, then the calling thread's end",
         calling,
         [&](CallTest& t)
         {
             // The set-up's waits may have given the calling thread a second it has not used yet.
             // Unless that is spent first, the thread could end during the join and put
             // END_CALLING in the middle of the expected events.
             t.WorkerAsleep();
             media.joinAnswer = Answer::Ack;
             t.Emcp(APP_EMCP_EVENT_JOIN, &t.req().join);
             // The plain WaitState could move the clock and wake the calling thread before
             // CONFERENCE_ACTIVE is recorded.
             ASSERT_TRUE(t.WaitStateHeld(APP_STATE_JOINED));
             t.SettleHeld();
             // With the join complete and recorded, the thread gets its second, so END_CALLING
             // comes last in the list.
             t.StepCallingThreadToItsEnd();
         },
         APP_STATE_JOINED,
         {3, 4},
         {},
         {kJoiningEv, kProgress, kProgress, kProgress, kProgress, kProgress, kActive, kEndCalling},
         {"Join conf1|r1"}},
        {"ACCEPTED manager join",
         accept,
         [&](CallTest& t)
         {
             media.joinAnswer = Answer::Ack;
             t.Emcp(APP_EMCP_EVENT_JOIN, &t.req().join);
         },
         APP_STATE_JOINED,
         {3, 4},
         {},
         {kJoiningEv, kProgress, kProgress, kProgress, kProgress, kProgress, kActive},
         {"Join conf1|r1"}},
        {"CALLING manager reject (declined)",
         calling,
         [](CallTest& t)
         {
             t.WorkerAsleep();
             // Reason 3 is the one reported as "47" with the callee's name. Reasons 2 and 9 lead
             // to other messages, which the test of the refusal's order covers.
             t.req().reject.reason = 3;
             t.Emcp(APP_EMCP_EVENT_REJECT, &t.req().reject);
             // The handler only clears the calling thread's flag: a second taken before the
             // clearing is done would put END_CALLING ahead of CONFERENCE_CLEARED.
             ASSERT_TRUE(t.WaitStateHeld(APP_STATE_IDLE));
             t.SettleHeld();
             t.StepCallingThreadToItsEnd();  // the calling thread notices within a second
         },
         APP_STATE_IDLE,
         {0},
         {"47 carol"},
         {kCleared, kEndCalling},
         {"Leave", "Leave"}},
        {"CALLING user cancel, then the calling thread's end",
         calling,
         [](CallTest& t)
         {
             t.WorkerAsleep();
             t.Gui(NABRO_CLIENT_IN_EVENT_CANCEL);
             t.SettleHeld();
             // A user's cancel does not end an outgoing call by itself. The calling thread does so
             // at its next second, so until the clock moves the state has to stay CALLING; the
             // conference is cleared after END_CALLING here, and before it in the manager's
             // reject.
             EXPECT_EQ(APP_STATE_CALLING, t.logic()->callState.load());
             t.StepCallingThreadToItsEnd();
         },
         APP_STATE_IDLE,
         {0},
         {},
         {kEndProcessing, kEndCalling, kCleared},
         {"CancelCall", "Leave"}},
        {"JOINING acknowledged",
         joining,
         [](CallTest& t) { t.AnswerJoin(Answer::Ack); },
         APP_STATE_JOINED,
         {4},
         {},
         {kProgress, kActive},
         {}},
        {"JOINING user cancel",
         joining,
         gui(NABRO_CLIENT_IN_EVENT_CANCEL),
         APP_STATE_IDLE,
         {5, 3, 0},
         {},
         {kEndProcessing, kEndProcessing, kEndProcessing, kCleared},
         {"Leave"}},
        {"JOINING manager leave",
         joining,
         emcp(APP_EMCP_EVENT_LEAVE),
         APP_STATE_IDLE,
         {5, 3, 0},
         {"77"},
         {kEndProcessing, kEndProcessing, kEnded, kCleared},
         {"Leave"}},
        {"JOINING refused without proxy",
         joining,
         [](CallTest& t) { t.AnswerJoin(Answer::Nack); },
         APP_STATE_IDLE,
         {5, 3, 0},
         {"38"},
         {kProgress, kEndProcessing, kEnded, kCleared},
         {"Leave"}},
        {"JOINED user leave",
         joined,
         [&](CallTest& t)
         {
             // Without this acknowledgement the leave would wait for its 30 s timer. The client
             // states 5, 5, 0 are LEAVING, CLEANUP and IDLE.
             media.leaveAnswer = Answer::Ack;
             t.Gui(NABRO_CLIENT_IN_EVENT_LEAVE);
         },
         APP_STATE_IDLE,
         {5, 5, 0},
         {},
         {kCleared, kEnded},
         {"Leave"}},
        {"JOINED user cancel",
         joined,
         [&](CallTest& t)
         {
             media.leaveAnswer = Answer::Ack;
             t.Gui(NABRO_CLIENT_IN_EVENT_CANCEL);
         },
         APP_STATE_IDLE,
         {5, 5, 0},
         {},
         {kEndProcessing, kCleared, kEnded},
         {"Leave"}},
        {"JOINED sign-out",
         joined,
         [&](CallTest& t)
         {
             media.leaveAnswer = Answer::Ack;
             // Sign-out in a joined call leaves the conference like the user's own leave: same
             // states, events and report. Signing out while ringing ends the call at once instead.
             t.Post([](AppLogic* l) { Logout(l); });
         },
         APP_STATE_IDLE,
         {5, 5, 0},
         {},
         {kCleared, kEnded},
         {"Leave"}},
        {"JOINED manager leave waits for the router",
         joined,
         emcp(APP_EMCP_EVENT_LEAVE),
         APP_STATE_JOINED,
         {},
         {},
         {},
         {}},
        {"JOINED router disconnect 0",
         joined,
         [&](CallTest& t)
         {
             // The value is set before the thread that delivers the disconnect starts. The router
             // has ended the call by itself, so the client sees a single 5 where a leave of the
             // user's shows two.
             media.disconnectValue = 0;
             media.AnswerFromThread(t.logic(), Answer::Disconnect, false);
         },
         APP_STATE_IDLE,
         {5, 0},
         {"80"},
         {kEnded, kCleared, kEnded},
         {"Leave"}},
        {"JOINED connectivity failed, leave and retry",
         joined,
         [&](CallTest& t)
         {
             // The retry makes a join of its own and takes its answer from this field. The client
             // sees 3 three times because the states between the two joins, such as LEAVING_RETRY
             // and CLEANUP_RETRY, share that number with JOINING.
             media.joinAnswer = Answer::Ack;
             media.AnswerFromThread(t.logic(), Answer::ConnectivityFailed, false);
         },
         APP_STATE_JOINED,
         {3, 3, 3, 4},
         {},
         {NABRO_CLIENT_OUT_EVENT_JOINING_RETRY, 1001, 1001, 1001, 1001, 1001, kActive},
         {}},
        {"JOINED invite answered busy",
         joined,
         emcp(APP_EMCP_EVENT_INVITE),
         APP_STATE_JOINED,
         {},
         {},
         {},
         {"Answer 1"}},
        {"ANSWERING join command refused",
         ring,
         emcp(APP_EMCP_EVENT_JOIN),
         APP_STATE_ANSWERING,
         {},
         {"51"},
         {},
         {"Leave"}},
        {"JOINED join command refused",
         joined,
         emcp(APP_EMCP_EVENT_JOIN),
         APP_STATE_JOINED,
         {},
         {"51"},
         {},
         {"Leave"}},
        {"JOINED calling indication",
         joined,
         emcp(APP_EMCP_EVENT_CALLING),
         APP_STATE_JOINED,
         {},
         {},
         {},
         {}},
        {"IDLE answer", NoSetUp, gui(NABRO_CLIENT_IN_EVENT_ANSWER), APP_STATE_IDLE, {}, {}, {}, {}},
        // A failed portal request after the calling indication ends nothing.
        {"CALLING direct call failed",
         calling,
         internal(APP_INTERNALEVENT_DIRECT_CALL_FAILED),
         APP_STATE_CALLING,
         {},
         {},
         {},
         {}},
        {"JOINED direct call failed",
         joined,
         internal(APP_INTERNALEVENT_DIRECT_CALL_FAILED),
         APP_STATE_JOINED,
         {},
         {},
         {},
         {}},
        // The framework thread would destroy the object the call uses.
        {"JOINED start framework",
         joined,
         gui(NABRO_CLIENT_IN_EVENT_START_FRAMEWORK),
         APP_STATE_JOINED,
         {},
         {},
         {},
         {}},
        {"JOINED router disconnect 1",
         joined,
         [&](CallTest& t)
         {
             // Value 1 gives message 78, where 0 gives 80; events, states and reports are the same
             // for both.
             media.disconnectValue = 1;
             media.AnswerFromThread(t.logic(), Answer::Disconnect, false);
         },
         APP_STATE_IDLE,
         {5, 0},
         {"78"},
         {kEnded, kCleared, kEnded},
         {"Leave"}},
        {"JOINED router disconnect 9",
         joined,
         [&](CallTest& t)
         {
             // A value that is neither 0 nor 1 is told with the same message 80 as value 0.
             media.disconnectValue = 9;
             media.AnswerFromThread(t.logic(), Answer::Disconnect, false);
         },
         APP_STATE_IDLE,
         {5, 0},
         {"80"},
         {kEnded, kCleared, kEnded},
         {"Leave"}},
        {"LEAVING invite handled once idle",
         joined,
         [&](CallTest& t)
         {
             // No answer to the leave holds the call in LEAVING for as long as the row needs it.
             media.leaveAnswer = Answer::None;
             t.Gui(NABRO_CLIENT_IN_EVENT_LEAVE);
             // Without this wait the invite could be handled while the call is still JOINED, where
             // it is answered busy ("Answer 1") instead of being kept.
             ASSERT_TRUE(RuxTestWaitFor([&] { return media.Count("leave") == 1; }));
             t.Emcp(APP_EMCP_EVENT_INVITE, &t.req().invite);
             // Real time, so that the core can look at the invite and put it off while the leave
             // is pending. The state check that follows shows it was not handled early.
             std::this_thread::sleep_for(std::chrono::milliseconds(350));
             EXPECT_EQ(APP_STATE_LEAVING, t.logic()->callState.load());
             // The acknowledgement lets the leave finish, and the invite then rings: 5, 5, 0 for
             // the leave and 1 for ANSWERING.
             media.AnswerFromThread(t.logic(), Answer::Ack, true);
         },
         APP_STATE_ANSWERING,
         {5, 5, 0, 1},
         {},
         {kCleared, kEnded, kIncoming},
         {"Leave"}},
    };
    for (const TransitionRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        row.setUp(*this);
        // Separates the set-up from the event under test; from here on the row's lists are
        // collected.
        Mark();
        row.apply(*this);
        // Returns at once for rows whose final state is the one they start in, such as the refused
        // joins. The next two lines therefore wait for the expected number of states and leave a
        // moment for events that should not come.
        EXPECT_TRUE(WaitState(row.finalState));
        // The result is ignored on purpose: a missing state shows in the comparison below, with
        // both lists printed.
        RuxTestWaitFor([&] { return StatesSinceMark().size() >= row.callStates.size(); }, 2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Every worker join a row's handlers make comes before their state change, so nothing
        // left needs the clock; a second here would be a step the row did not mean (a ring or a
        // wait counted down, a calling thread's end).
        SettleHeld();
        EXPECT_EQ(row.callStates, StatesSinceMark());
        EXPECT_EQ(row.messages, MessagesSinceMark());
        EXPECT_EQ(row.events, OtherEventsSinceMark());
        EXPECT_EQ(row.reports, ReportsSinceMark());
        Rebuild();
    }
}

// ---- The join thread ----

TEST_F(CallTest, JoinThroughTheProxyAfterARefusal)
{
    // With a proxy configured, the direct connection is still tried first; the refusal is what
    // sends the second attempt through the proxy.
    AppConfigurationAddNabroProxy(core_->configuration(), "127.0.0.1:7000");
    auto& media = AppFakeCallMedia::Get();
    Joining();
    EXPECT_EQ(APP_LOGIC_PARTICIPANT_DIRECT, media.LastParticipantKind());
    EXPECT_EQ(1u, media.PendingTimers());  // a proxy is there and not used
    Mark();
    // Joining left the script at no answer. It has to be changed before the refusal is delivered,
    // because the retry may join at once and picks up its answer here.
    media.joinAnswer = Answer::Ack;
    AnswerJoin(Answer::Nack);
    ASSERT_TRUE(WaitState(APP_STATE_JOINED));
    Settle();
    EXPECT_EQ((std::vector<uint32_t>{3, 3, 4}), StatesSinceMark());
    const auto events = OtherEventsSinceMark();
    // The refused join's last progress step, then the retry's own.
    EXPECT_EQ((std::vector<uint32_t>{NABRO_CLIENT_OUT_EVENT_JOIN_PROGRESS,
                                     NABRO_CLIENT_OUT_EVENT_JOINING_RETRY, 1001, 1001, 1001, 1001,
                                     1001, NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE}),
              events);
    EXPECT_EQ(APP_LOGIC_PARTICIPANT_PROXIED, media.LastParticipantKind());
    EXPECT_EQ("127.0.0.1", media.LastProxyHost());
    // The alarm marks the change to the proxy. A call that uses the proxy from the start does not
    // raise it, as the timer limits test checks.
    EXPECT_EQ(1u, media.Count("raiseAlarm 13"));
    EXPECT_EQ(1u, media.Count("startTimer"));  // the retry waits for the router alone
    EXPECT_TRUE(MessagesSinceMark().empty());
}

// A call joined with every device muted tells each mute as the mute reports do, in a mute state
// record (muted, result 0); a state not muted is not told.
TEST_F(CallTest, AJoinTellsTheMutesItStartsWithInMuteRecords)
{
    const uint32_t kMuteEvents[] = {
        NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN, NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT,
        NABRO_CLIENT_OUT_EVENT_MUTED_VIDEO, NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN,
        NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO};
    struct Row
    {
        const char* name;
        bool muted;
    };
    for (const Row& row : {Row{"all muted", true}, Row{"none muted", false}})
    {
        SCOPED_TRACE(row.name);
        AppFakeCallMedia::Get().capturerDevices = 3;  // a microphone and a camera
        // The flags are set straight in the core while no call is up, and the join is then
        // expected to tell them.
        logic()->micMuted = row.muted;
        logic()->micMutedByServer = row.muted;
        logic()->speakerMuted = row.muted;
        logic()->videoPrivacy = row.muted;
        logic()->videoMutedByServer = row.muted;
        Joined();
        // A fatal failure inside Joined ends that helper alone, so the test has to look for it
        // before it goes on.
        if (HasFatalFailure())
            return;
        for (uint32_t number : kMuteEvents)
        {
            SCOPED_TRACE(number);
            std::vector<std::vector<uint8_t>> payloads;
            for (const auto& e : rec().Events())
                if (e.number == number)
                    payloads.push_back(e.payload);
            // One record for a muted state and none for one that is not muted, in contrast to a
            // report that would give the value either way.
            ASSERT_EQ(row.muted ? 1u : 0u, payloads.size());
            if (!row.muted)
                continue;
            ASSERT_EQ(sizeof(AppMuteStateRecord), payloads[0].size());
            AppMuteStateRecord record;
            memcpy(&record, payloads[0].data(), sizeof record);
            EXPECT_EQ(1u, record.muted);
            EXPECT_EQ(0u, record.result);
        }
        // Checked in both rows, so the row without mute records is known to have joined fully.
        EXPECT_EQ(1u, EventCount(NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE));
        Rebuild();
    }
}

TEST_F(CallTest, JoinTimerRetriesThroughTheProxy)
{
    AppConfigurationAddNabroProxy(core_->configuration(), "127.0.0.1:7000");
    auto& media = AppFakeCallMedia::Get();
    Joining();
    // The direct attempt gets 6 seconds. The test holds at 5 and passes at the sixth.
    EXPECT_EQ(6u, media.LastTimerSeconds());
    Mark();
    media.joinAnswer = Answer::Ack;
    clock()->AdvanceSeconds(5);
    // Real time in which a timer that fires too early would be noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(APP_STATE_JOINING, logic()->callState.load());
    clock()->AdvanceSeconds(1);
    ASSERT_TRUE(WaitState(APP_STATE_JOINED));
    Settle();
    // Leaving on the retry path does not wait for the router's acknowledgement.
    EXPECT_EQ((std::vector<uint32_t>{3, 3, 3, 4}), StatesSinceMark());
    EXPECT_EQ(1u, media.Count("leave"));
    EXPECT_EQ(APP_LOGIC_PARTICIPANT_PROXIED, media.LastParticipantKind());
}

// Video preference 3 lengthens the limit of the direct attempt from 6 to 18 seconds. Proxy setting
// 1 uses the proxy at once, and then there is nothing to fall back to, so no timer is started.
TEST_F(CallTest, JoinTimerLimitsAndTheAlwaysProxySetting)
{
    struct Row
    {
        uint32_t videoPreference;
        uint32_t proxySettings;
        uint64_t timerSeconds;  // 0: no timer
        uint32_t kind;
    };
    const Row rows[] = {
        {0, 0, 6, APP_LOGIC_PARTICIPANT_DIRECT},
        {3, 0, 18, APP_LOGIC_PARTICIPANT_DIRECT},
        {0, 1, 0, APP_LOGIC_PARTICIPANT_PROXIED},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.timerSeconds);
        AppConfigurationAddNabroProxy(core_->configuration(), "127.0.0.1:7000");
        AppConfigurationSetVideoPreferences(core_->configuration(), row.videoPreference);
        AppConfigurationSetProxySettings(core_->configuration(), row.proxySettings);
        auto& media = AppFakeCallMedia::Get();
        Joined();
        // The count is taken after a join that was acknowledged: the timer is started with the
        // attempt, whether or not it is needed in the end.
        EXPECT_EQ(row.timerSeconds != 0 ? 1u : 0u, media.Count("startTimer"));
        if (row.timerSeconds)
        {
            EXPECT_EQ(row.timerSeconds, media.LastTimerSeconds());
        }
        EXPECT_EQ(row.kind, media.LastParticipantKind());
        EXPECT_EQ(0u, media.Count("raiseAlarm 13"));  // the alarm is for a retry only
        Rebuild();
    }
}

// A proxy is configured and the direct join is refused, which normally leads to a retry. The
// router has an IPv6 address alone, so the core gives up instead: one join and then IDLE.
TEST_F(CallTest, RetryToAnIpv6OnlyRouterFails)
{
    AppConfigurationAddNabroProxy(core_->configuration(), "127.0.0.1:7000");
    req().SetRouterAddress("scip:[::1]:5060;transport=TCP");
    AppFakeCallMedia::Get().SetFamilies("[::1]:5060", 2);
    LogCapture log;
    Joining();
    AnswerJoin(Answer::Nack);
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    Settle();
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO,
                            "NabroRouter has only IPV6 address. Will not retry using NabroProxy"));
    EXPECT_EQ(1u, AppFakeCallMedia::Get().Count("join"));
}

TEST_F(CallTest, RouterAddressFamilies)
{
    auto& media = AppFakeCallMedia::Get();
    media.SetFamilies("127.0.0.1:5060", 1);
    media.SetFamilies("[::1]:5060", 2);
    media.SetFamilies("both.example:5060", 3);
    media.SetFamilies("none.example", 0);
    EXPECT_EQ(2u, GetRouterAddressFamily(nullptr, "scip:127.0.0.1:5060;transport=TCP"));
    EXPECT_EQ(10u, GetRouterAddressFamily(nullptr, "scip:[::1]:5060;transport=TCP"));
    EXPECT_EQ(11u, GetRouterAddressFamily(nullptr, "scip:both.example:5060"));
    // No address found, a null or incomplete address and one of 400 characters all fall back to 2,
    // IPv4, so callers get a usable family and no error.
    EXPECT_EQ(2u, GetRouterAddressFamily(nullptr, "scip:none.example"));
    EXPECT_EQ(2u, GetRouterAddressFamily(nullptr, nullptr));
    EXPECT_EQ(2u, GetRouterAddressFamily(nullptr, "scip"));
    EXPECT_EQ(2u, GetRouterAddressFamily(nullptr, std::string(400, 'x').c_str()));
}

// A stop can come between two steps of the join. What has been built by then must be undone and
// what has not been built must not be touched, so the counts of leave, stopMedia and
// destroyParticipant are 1 or 0 according to the step reached.
TEST_F(CallTest, StopJoinAtEachTestPointUndoesWhatExists)
{
    struct Row
    {
        const char* step;
        // Tells a stop by the user (1) from a stop for another reason (0); the core logs them with
        // different texts, but both have to end in the same clean-up.
        uint8_t userCancel;
        const char* log;
        bool joinCalled;
        bool mediaStarted;
        bool participantBuilt;
    };
    const Row rows[] = {
        {"createAppObj", 1, "Call is abnormally terminated", false, false, false},
        {"buildParticipant", 1, "got user cancel after CreateRuxAppObj()", false, false, true},
        {"buildParticipant", 0, "Call is cancelled after CreateRuxAppObj()", false, false, true},
        {"startMedia", 1, "got user cancel after StartMedia()", false, true, true},
        {"join", 1, "got user cancel after RuxAppParticipantJoin()", true, true, true},
        {"join", 0, "Call is cancelled after RuxAppParticipantJoin()", true, true, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.step) + " " + std::to_string(row.userCancel));
        auto& media = AppFakeCallMedia::Get();
        LogCapture log;
        media.StopJoinAt(row.step, logic(), row.userCancel);
        Mark();
        Emcp(APP_EMCP_EVENT_JOIN, &req().join);
        // The core starts in IDLE, so waiting for that state would succeed before the join has
        // begun. The cleared event is the sign that the attempt is over.
        ASSERT_TRUE(rec().WaitFor(kCleared));
        Settle();
        EXPECT_EQ(1u, log.CountContaining(RUX_LOG_INFO, row.log));
        EXPECT_EQ(row.joinCalled ? 1u : 0u, media.Count("leave"));
        EXPECT_EQ(row.mediaStarted ? 1u : 0u, media.Count("stopMedia"));
        EXPECT_EQ(row.participantBuilt ? 1u : 0u, media.Count("destroyParticipant"));
        const std::vector<uint32_t> states = StatesSinceMark();
        // Once media has been started the client sees the longer way, 3, 5, 3, 0; a stop before
        // that goes from 3 straight to 0.
        EXPECT_EQ(
            row.mediaStarted ? (std::vector<uint32_t>{3, 5, 3, 0}) : (std::vector<uint32_t>{3, 0}),
            states);
        // One end event, no failure message for a stop, and the join's end for the user.
        EXPECT_TRUE(MessagesSinceMark().empty());
        size_t endProcessing = 0;
        for (const auto& e : EventsSinceMark())
            if (e.number == NABRO_CLIENT_OUT_EVENT_END_PROCESSING)
            {
                uint32_t r[2];
                ASSERT_EQ(sizeof r, e.payload.size());
                memcpy(r, e.payload.data(), sizeof r);
                EXPECT_EQ(200u, r[0]);
                EXPECT_EQ(0u, r[1]);
                ++endProcessing;
            }
        // At least one, not exactly one: the user may be told the end of processing more than
        // once, but each of these has to carry the pair 200 and 0.
        EXPECT_GE(endProcessing, 1u);
        EXPECT_EQ(1u, log.Count(RUX_LOG_DEBUG, "Received APP_INTERNALEVENT_JOINTHREADEND_BAD"));
        Rebuild();
    }
}

// Four builders, chosen by a secure session and by the use of a proxy. The message depends on the
// proxy alone: 33 without and 84 with it.
TEST_F(CallTest, ParticipantBuildFailuresAndTheirMessages)
{
    struct Row
    {
        bool secure;
        bool proxied;
        uint32_t kind;
        const char* log;
        uint32_t message;
    };
    const Row rows[] = {
        {false, false, APP_LOGIC_PARTICIPANT_DIRECT, "CreateLocalParticipant() returned error!",
         33},
        {true, false, APP_LOGIC_PARTICIPANT_SECURE,
         "CreateSecureLocalParticipant() returned error!", 33},
        {false, true, APP_LOGIC_PARTICIPANT_PROXIED,
         "CreateLocalParticipantProxied() returned error!", 84},
        {true, true, APP_LOGIC_PARTICIPANT_SECURE_PROXIED,
         "CreateSecureProxiedLocalParticipant() returned error!", 84},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.log);
        AppConfigurationSetEmcpSecured(core_->configuration(), row.secure ? 1 : 0);
        if (row.proxied)
        {
            AppConfigurationAddNabroProxy(core_->configuration(), "127.0.0.1:7000");
            // Setting 1 sends the first attempt through the proxy, so the proxied builder is
            // reached without a refused direct join before it.
            AppConfigurationSetProxySettings(core_->configuration(), 1);
        }
        LogCapture log;
        // The object exists already, so the builder's variant follows the session's security.
        ASSERT_TRUE(AppLogicGetCallMedia()->createAppObj(logic()));
        // Makes the next call of that step fail and has to come after the object's creation above.
        // The object left behind is freed in Finish.
        AppFakeCallMedia::Get().FailNext("buildParticipant");
        Mark();
        Emcp(APP_EMCP_EVENT_JOIN, &req().join);
        ASSERT_TRUE(rec().WaitFor(kCleared));
        Settle();
        EXPECT_EQ(row.kind, AppFakeCallMedia::Get().LastParticipantKind());
        EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, row.log));
        EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "CreateRuxAppParticipant() returned error!"));
        EXPECT_EQ((std::vector<std::string>{std::to_string(row.message)}), MessagesSinceMark());
        Rebuild();
    }
}

// ---- Proxy choice and bandwidth ----

TEST_F(CallTest, ProxyOfTheRouter)
{
    struct Row
    {
        const char* portalVersion;
        const char* routerAddress;
        const char* host;
        const char* port;
        const char* error;
    };
    const std::string longHost(128, 'h');
    const Row rows[] = {
        {"", "scip:router.example:5060;transport=TCP", "127.0.0.1", "7000", nullptr},
        {"2.1.3", "scip:router.example:5060;transport=TCP", "127.0.0.1", "7000", nullptr},
        {"3.0.1", "scip:router.example:5060;transport=TCP", "router.example", "443", nullptr},
    };
    AppConfigurationAddNabroProxy(core_->configuration(), "127.0.0.1:7000");
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.portalVersion);
        AppConfigurationSetPortalVersion(core_->configuration(), row.portalVersion);
        // strncpy fills the rest of the field with zeros, so nothing of an address from the row
        // before stays behind a shorter one.
        strncpy(logic()->routerAddress, row.routerAddress, sizeof logic()->routerAddress - 1);
        char host[128], port[8];
        GetCurrentNabroRouterProxyAddress(logic(), host, port);
        EXPECT_STREQ(row.host, host);
        EXPECT_STREQ(row.port, port);
    }
    AppConfigurationSetPortalVersion(core_->configuration(), "3.0.1");
    LogCapture log;
    strncpy(logic()->routerAddress, "scip:;transport=TCP", sizeof logic()->routerAddress - 1);
    // Filled beforehand, so the test sees that the function empties both texts when the router
    // address has no host, in place of leaving the caller's old content.
    char host[128] = "x", port[8] = "y";
    GetCurrentNabroRouterProxyAddress(logic(), host, port);
    EXPECT_STREQ("", host);
    EXPECT_STREQ("", port);
    EXPECT_EQ(1u, log.CountLevel(RUX_LOG_ERROR));
}

// The steps are compared in order. Video preference 3 caps sending at 208000 and receiving at
// 280000 whatever is configured. Otherwise -1 means no limit, and 100000000 is treated the same
// way: the object then holds -1 while the renderer is told 100000000. The rows with 200000 and
// 208001 stand on both sides of 208000: the send step is made for the first and left out for the
// second.
TEST_F(CallTest, SendAndReceiveLimits)
{
    struct Row
    {
        uint32_t videoPreference;
        int32_t send;
        int32_t receive;
        int32_t objectSend;
        int32_t objectReceive;
        std::vector<std::pair<uint32_t, uint32_t>> steps;
    };
    const uint32_t kR = APP_LOGIC_BW_RENDERER_RECEIVE, kS = APP_LOGIC_BW_SEND_IF_NO_ESTIMATE,
                   kMs = APP_LOGIC_BW_LOCAL_MAX_SEND, kMr = APP_LOGIC_BW_LOCAL_MAX_RECEIVE,
                   kP = APP_LOGIC_BW_UNLIMITED_PIXEL_RATE;
    const Row rows[] = {
        {3,
         500000,
         900000,
         208000,
         280000,
         {{kR, 280000}, {kS, 208000}, {kMs, 208000}, {kMr, 280000}, {kP, 1}}},
        {3,
         -1,
         -1,
         208000,
         280000,
         {{kR, 280000}, {kS, 208000}, {kMs, 208000}, {kMr, 280000}, {kP, 1}}},
        {0, 100000000, 100000000, -1, -1, {{kR, 100000000}, {kP, 1}}},
        {0, -1, -1, -1, -1, {{kR, 100000000}, {kP, 1}}},
        {0, 200000, 300000, 200000, 300000, {{kS, 200000}, {kR, 300000}, {kP, 1}}},
        {0, 208001, 300000, 208001, 300000, {{kR, 300000}, {kP, 1}}},
    };
    // The limits are written to the framework object as well, so one has to exist before the
    // function is called.
    ASSERT_TRUE(AppLogicGetCallMedia()->createAppObj(logic()));
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.send) + "/" + std::to_string(row.receive));
        AppConfigurationSetVideoPreferences(core_->configuration(), row.videoPreference);
        logic()->maxSendBitrate = row.send;
        logic()->maxReceiveBitrate = row.receive;
        // Empties the list of recorded steps, so a row sees what its own call added.
        AppFakeCallMedia::Get().Reset();
        SetMaxSendReceiveBandWidth(logic());
        EXPECT_EQ(row.steps, AppFakeCallMedia::Get().Bandwidth());
        EXPECT_EQ(row.objectSend, logic()->appFramework->maxSendBandwidth.load());
        EXPECT_EQ(row.objectReceive, logic()->appFramework->maxReceiveBandwidth.load());
    }
    // A new portal allocates the pixel rate its own way.
    AppConfigurationSetPortalVersion(core_->configuration(), "3.0.1");
    AppFakeCallMedia::Get().Reset();
    SetMaxSendReceiveBandWidth(logic());
    // With portal 3.0.1 the step that lifts the pixel rate must be absent, whatever other steps
    // are made.
    for (const auto& step : AppFakeCallMedia::Get().Bandwidth()) EXPECT_NE(kP, step.first);
}

TEST_F(CallTest, RoomSystemBandwidthLevels)
{
    // SetUp has built a core without room system mode, and the mode is an option of the core's
    // start, so a second core is needed.
    Rebuild("", true);
    ASSERT_TRUE(AppLogicGetCallMedia()->createAppObj(logic()));
    logic()->maxReceiveBitrate = -1;
    struct Row
    {
        // The level is a code and not a rate. The video share is the level's total less a fixed
        // part: level 1 gives 1048576 - 73728 = 974848. Level 384 has a smaller part taken off,
        // 393216 - 46080 = 347136. The levels 0 and 8 have no entry and leave sending as it is.
        int32_t level;
        uint32_t video;  // 0: only the receive bandwidth changes
    };
    const Row rows[] = {{1, 1048576 - 73728},
                        {2, 2097152 - 73728},
                        {3, 3145728 - 73728},
                        {4, 4120576 - 73728},
                        {5, 478208},
                        {6, 6291456 - 73728},
                        {7, 786432 - 73728},
                        {384, 393216 - 46080},
                        {0, 0},
                        {8, 0}};
    logic()->cameraEncoder = reinterpret_cast<void*>(0x10);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.level);
        AppFakeCallMedia::Get().Reset();
        ChangeBandwidths(logic(), row.level);
        // The receive step comes first and for each level, also for those the table does not know;
        // the two send steps follow only where the level has a video share.
        std::vector<std::pair<uint32_t, uint32_t>> expected = {
            {APP_LOGIC_BW_LOCAL_MAX_RECEIVE, 100000000}};
        if (row.video)
        {
            expected.push_back({APP_LOGIC_BW_LOCAL_MAX_SEND, 10485760});
            expected.push_back({APP_LOGIC_BW_CAPTURER_MAX_VIDEO, row.video});
        }
        EXPECT_EQ(expected, AppFakeCallMedia::Get().Bandwidth());
    }
    // Without the camera's encoder nothing happens.
    logic()->cameraEncoder = nullptr;
    AppFakeCallMedia::Get().Reset();
    ChangeBandwidths(logic(), 1);
    EXPECT_TRUE(AppFakeCallMedia::Get().Bandwidth().empty());
}

// The object and the encoder are both there, so the missing room system mode is the one reason
// left for the empty list.
TEST_F(CallTest, BandwidthOutsideRoomSystemModeDoesNothing)
{
    ASSERT_TRUE(AppLogicGetCallMedia()->createAppObj(logic()));
    logic()->cameraEncoder = reinterpret_cast<void*>(0x10);
    ChangeBandwidths(logic(), 1);
    SetMaxSendBandwidth(logic(), 1048576);
    EXPECT_TRUE(AppFakeCallMedia::Get().Bandwidth().empty());
    logic()->cameraEncoder = nullptr;
}

// ---- Join commands ----

TEST_F(CallTest, JoinCommandsRefusedByState)
{
    struct Row
    {
        const char* name;
        std::function<void(CallTest&)> setUp;
        std::string message;
    };
    const Row rows[] = {
        {"ANSWERING", [](CallTest& t) { t.Ring(); }, "51"},
        {"JOINED", [](CallTest& t) { t.Joined(); }, "51"},
        {"JOINING", [](CallTest& t) { t.Joining(); }, "51"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        row.setUp(*this);
        // Read back after the set-up instead of being listed in the row: what matters is that the
        // refused command does not change it.
        const uint32_t state = logic()->callState.load();
        Mark();
        Emcp(APP_EMCP_EVENT_JOIN, &req().join);
        Settle();
        EXPECT_EQ(state, logic()->callState.load());
        EXPECT_EQ((std::vector<std::string>{row.message}), MessagesSinceMark());
        EXPECT_EQ((std::vector<std::string>{"Leave"}), ReportsSinceMark());
        // The refused record is given back.
        EXPECT_GE(Reports("AppEmcpEndpointJoinClose"), 1u);
        // JOIN_SVCS in the same state answers the same, and nothing else.
        Mark();
        NabroClientPrivateInEventJoinSvcs svcs = DirectJoin("5060");
        Gui(NABRO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, &svcs, sizeof svcs);
        Settle();
        EXPECT_EQ((std::vector<std::string>{row.message}), MessagesSinceMark());
        EXPECT_TRUE(ReportsSinceMark().empty());
        Rebuild();
    }
    // WAIT_CALLING is where JOIN_SVCS answers 52.
    WaitCalling();
    Mark();
    NabroClientPrivateInEventJoinSvcs svcs{};
    Gui(NABRO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, &svcs, sizeof svcs);
    Settle();
    EXPECT_EQ((std::vector<std::string>{"52"}), MessagesSinceMark());
}

// The row texts have the first length that is refused: "scip:" with 123 letters makes 128
// characters, the router ID has 64 and the conference ID 190. A longer limit in the core would let
// these through, and the test would fail.
TEST_F(CallTest, JoinCommandTooLongTextsAreRefused)
{
    struct Row
    {
        std::string address, id, conference;
        const char* error;
    };
    const Row rows[] = {
        {"scip:" + std::string(123, 'a'), "r1", "conf1", "Server URL too long"},
        {"scip:127.0.0.1:5060", std::string(64, 'r'), "conf1", "Router ID too long"},
        {"scip:127.0.0.1:5060", "r1", std::string(190, 'c'), "Conference ID too long"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.error);
        // Guards the table itself: a row edited to be shorter than its limit would otherwise test
        // nothing.
        ASSERT_EQ(row.address.size() >= 128 || row.id.size() >= 64 || row.conference.size() >= 190,
                  true);
        RuxStringAssignCStr(&req().join.routerAddress, row.address.c_str());
        RuxStringAssignCStr(&req().join.routerId, row.id.c_str());
        RuxStringAssignCStr(&req().join.conferenceId, row.conference.c_str());
        LogCapture log;
        Mark();
        Emcp(APP_EMCP_EVENT_JOIN, &req().join);
        ASSERT_TRUE(rec().WaitFor(kCleared));
        Settle();
        EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, row.error));
        EXPECT_EQ(APP_STATE_IDLE, logic()->callState.load());
        EXPECT_EQ((std::vector<std::string>{"Leave", "Leave"}), ReportsSinceMark());
        // The lengths are checked before the framework object is made, so a refused command leaves
        // nothing to undo.
        EXPECT_EQ(0u, AppFakeCallMedia::Get().Count("createAppObj"));
        Rebuild();
    }
}

TEST_F(CallTest, JoinCommandDeferredWhileTornDownThenStopped)
{
    auto& media = AppFakeCallMedia::Get();
    Joined();
    // The leave gets no answer, so the call stays in LEAVING and the join command meets a call
    // that is being torn down.
    media.leaveAnswer = Answer::None;
    Gui(NABRO_CLIENT_IN_EVENT_LEAVE);
    ASSERT_TRUE(RuxTestWaitFor([&] { return media.Count("leave") == 1; }));
    LogCapture log;
    Mark();
    Emcp(APP_EMCP_EVENT_JOIN, &req().join);
    // 61 deferrals 100 ms apart, then the user is told to restart.
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_WARNING,
                             "We are stopping any further retries to prevent flooding the "
                             "network!. But client needs to restart") == 1;
        },
        15000));
    Settle();
    EXPECT_EQ(APP_STATE_LEAVING, logic()->callState.load());
    EXPECT_EQ((std::vector<std::string>{"104"}), MessagesSinceMark());
    // 62 tries in all: the first one and one after each of the 61 deferrals. The last one gives
    // up.
    EXPECT_EQ(62u, log.Count(RUX_LOG_WARNING, "Unexpected state of APP_STATE_LEAVING!"));
    // Ends the leave that the test held open, so the core can be finished in IDLE.
    media.AnswerFromThread(logic(), Answer::Ack, true);
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
}

TEST_F(CallTest, JoinSvcsJoinsWithoutTheManager)
{
    auto& media = AppFakeCallMedia::Get();
    media.joinAnswer = Answer::Ack;
    NabroClientPrivateInEventJoinSvcs svcs = DirectJoin("5061");
    // The one field that turns the logged address from transport=TCP into transport=TLS. It is
    // also carried over into the configuration as the session's secure setting.
    svcs.secure = 1;
    LogCapture log;
    Mark();
    Gui(NABRO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, &svcs, sizeof svcs);
    ASSERT_TRUE(WaitState(APP_STATE_JOINED));
    Settle();
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO,
                            "Request to join conference conf1 on SVCS with address "
                            "scip:127.0.0.1:5061;transport=TLS"));
    EXPECT_EQ(1u, AppConfigurationGetEmcpSecured(core_->configuration()));
    EXPECT_EQ("conf1@127.0.0.1", media.LastJoinUri());
    // The manager is told nothing, also at the end.
    media.leaveAnswer = Answer::Ack;
    Gui(NABRO_CLIENT_IN_EVENT_LEAVE);
    ASSERT_TRUE(rec().WaitFor(kCleared));
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    Settle();
    // The mark was set before the join, so this covers the join and the end together.
    EXPECT_TRUE(ReportsSinceMark().empty());
    EXPECT_TRUE(MessagesSinceMark().empty());
    // The end of a call can reset the manager's connection, which shows as a SUBSCRIBING event. A
    // call that did not come from the manager must not cause one.
    EXPECT_EQ(0u, rec().Count(NABRO_CLIENT_OUT_EVENT_SUBSCRIBING));
}

// Both ends of a call: the participant alone goes, or the whole framework object with it (the
// call window's automatic clean-up).
TEST_F(CallTest, TheEndOfACallGivesTheFreedMemoryOfItsThreadsBack)
{
    auto& media = AppFakeCallMedia::Get();
    for (const bool wholeObject : {false, true})
    {
        SCOPED_TRACE(wholeObject ? "the framework object destroyed" : "the participant destroyed");
        logic()->callWindowAutoClean = wholeObject;
        media.joinAnswer = Answer::Ack;
        const NabroClientPrivateInEventJoinSvcs svcs = DirectJoin("5061");
        const size_t cleared = rec().Count(kCleared);
        const size_t objectsDestroyed = media.Count("destroyAppObj");
        Gui(NABRO_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS, &svcs, sizeof svcs);
        ASSERT_TRUE(WaitState(APP_STATE_JOINED));
        Settle();
        // Stands for a call thread that takes a lot of heap and frees it again. Freed memory can
        // stay with the allocator and so with the process; the test looks at whether the end of
        // the call hands it back.
        AppLogicTestThreadHeapUse use;
        const size_t freed = use.UseAndFree();
        // Measured after the memory was freed, so a later drop comes from the end of the call and
        // not from the freeing itself.
        const size_t during = AppLogicTestResidentBytes();
        media.leaveAnswer = Answer::Ack;
        Gui(NABRO_CLIENT_IN_EVENT_LEAVE);
        // Waits for one cleared event more than at the start of the round. In the second round the
        // event of the first is still recorded and would satisfy a plain wait.
        ASSERT_TRUE(rec().WaitFor(kCleared, cleared + 1));
        ASSERT_TRUE(WaitState(APP_STATE_IDLE));
        Settle();
        EXPECT_EQ(objectsDestroyed + (wholeObject ? 1 : 0), media.Count("destroyAppObj"));
        const size_t after = AppLogicTestResidentBytes();
        // At least half of what the thread freed has left the process.
        EXPECT_LT(after + freed / 2, during) << "resident " << during / 1024 << " KiB in the call, "
                                             << after / 1024 << " KiB after it";
    }
    logic()->callWindowAutoClean = false;
}

// ---- Clearing ----

TEST_F(CallTest, ClearingKeepsTheFirstReasonAndResetsTheCall)
{
    LogCapture log;
    Post([](AppLogic* l) { SetConferenceEndReason(l, 38); });
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "in idle state!"));
    EXPECT_EQ(105u, logic()->endReason.load());

    struct Row
    {
        uint32_t reason;
        std::string message;
    };
    const Row rows[] = {{46, "46 bob"},   {83, "83 bob"}, {90, "90 bob"},
                        {47, "47 carol"}, {77, "77"},     {39, "39"}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.reason);
        Ring();
        const uint32_t reason = row.reason;
        Post(
            [reason](AppLogic* l)
            {
                // Caller and callee get different names to show which one a reason uses: 46, 83
                // and 90 name the caller "bob", 47 names the callee "carol", 77 and 39 name
                // nobody.
                strcpy(l->calleeName, "carol");
                SetConferenceEndReason(l, reason);
                SetConferenceEndReason(l, 80);  // the first one wins
                l->micMuted = l->micMutedByServer = l->videoPrivacy = true;
                l->videoMutedByServer = l->speakerMuted = true;
                // Two raised alarms, cleared through different events: the expected list has one
                // ALARM_CLEARED for the client and one private one.
                l->alarmRaised[1] = 1;
                l->alarmRaised[5] = 1;
            });
        Mark();
        Post([](AppLogic* l) { ClearConferenceStatus(l); });
        EXPECT_EQ((std::vector<std::string>{row.message}), MessagesSinceMark());
        EXPECT_EQ((std::vector<uint32_t>{kEnded, NABRO_CLIENT_OUT_EVENT_ALARM_CLEARED,
                                         NABRO_CLIENT_PRIVATE_OUT_EVENT_ALARM_CLEARED, kCleared}),
                  OtherEventsSinceMark());
        EXPECT_FALSE(logic()->micMuted || logic()->micMutedByServer || logic()->videoPrivacy ||
                     logic()->videoMutedByServer || logic()->speakerMuted);
        // 3 is the value this field has to return to with the rest of the call's state.
        EXPECT_EQ(3u, logic()->sessionDisplayType);
        EXPECT_STREQ("", logic()->calleeName);
        EXPECT_EQ(0, logic()->alarmRaised[1].load());
        Rebuild();
    }
}

// The end of a call is when changes to the manager's connection that came up during it take
// effect. A lost path or a changed network gives a reset, offline gives a stop of the client and
// no reset, and an unchanged connection is left alone.
TEST_F(CallTest, ManagerConnectionAtTheEndOfACall)
{
    struct Row
    {
        const char* name;
        bool pathChosen;
        bool offline;
        bool networkChanged;
        size_t resets;  // SUBSCRIBING sent by the reset
        size_t stops;
    };
    const Row rows[] = {
        {"path cleared during the call", false, false, false, 1, 0},
        {"path kept", true, false, false, 0, 0},
        {"offline", false, true, false, 0, 1},
        {"network changed", true, false, true, 1, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Ring();
        const Row r = row;
        // The flags are changed on the event thread and after the ring has begun, as if the
        // connection had changed during the call.
        Post(
            [r](AppLogic* l)
            {
                l->emcpPathChosen = r.pathChosen;
                l->offline = r.offline;
                l->networkChanged = r.networkChanged;
            });
        // The client may have been stopped before this point, so the row compares the difference
        // and not the total.
        const size_t stopsBefore = Reports("AppEmcpClientStop");
        Mark();
        Gui(NABRO_CLIENT_IN_EVENT_DECLINE);
        ASSERT_TRUE(rec().WaitFor(kCleared));
        Settle();
        size_t resets = 0;
        for (const auto& e : EventsSinceMark())
            resets += e.number == NABRO_CLIENT_OUT_EVENT_SUBSCRIBING;
        EXPECT_EQ(row.resets, resets);
        EXPECT_EQ(row.stops, Reports("AppEmcpClientStop") - stopsBefore);
        Rebuild();
    }
}

// ---- Limits on the test clock ----

TEST_F(CallTest, RingLimitsAndAutoAnswer)
{
    // A conference invitation not answered in time.
    Ring("Conf:weekly", 30);
    Mark();
    // One second short of the limit the call still rings; the single step after it ends the ring.
    // The message is 83 for a conference where a point-to-point call gets 90.
    AdvanceSteps(29);
    EXPECT_EQ(APP_STATE_ANSWERING, logic()->callState.load());
    AdvanceSteps(1);
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    Settle();
    EXPECT_EQ((std::vector<std::string>{"83 weekly"}), MessagesSinceMark());
    EXPECT_EQ((std::vector<std::string>{"Answer 4", "Leave"}), ReportsSinceMark());
    // Ring time-out 0 and auto answer start no answer thread.
    for (bool autoAnswer : {false, true})
    {
        SCOPED_TRACE(autoAnswer);
        Rebuild();
        // Build has turned auto answer off, so it is set here after Rebuild, once for each round.
        // The first round rings with a time-out of 0, the second with 30; in both the stored
        // time-out is 0.
        AppConfigurationSetAutoAnswer(core_->configuration(), autoAnswer);
        Ring("Call:bob", autoAnswer ? 30 : 0);
        EXPECT_EQ(0u, CallWorkerThreads());
        EXPECT_EQ(0u, logic()->ringTimeoutSeconds);
    }
}

// The first call's answer thread, still asleep when the next call rings, ends while the next
// one starts; the next call keeps its own ring time.
TEST_F(CallTest, ASecondRingKeepsItsRingTime)
{
    Ring();
    Gui(NABRO_CLIENT_IN_EVENT_ANSWER);
    ASSERT_TRUE(WaitState(APP_STATE_ACCEPTED));
    // The call ends while its answer thread is still in its one-second sleep, since the clock has
    // not given the thread the step in which it would notice.
    Emcp(APP_EMCP_EVENT_CANCEL, &req().cancel);
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    Ring("Call:carl", 30);
    Mark();
    // Still ringing after 25 steps shows that the first call's thread has not taken seconds from
    // the second call.
    AdvanceSteps(25);
    EXPECT_EQ(APP_STATE_ANSWERING, logic()->callState.load());
    // 33 steps in total, past the limit of 30, so the ring has to be over; the message names
    // "carl" and appears once.
    AdvanceSteps(8);
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    Settle();
    EXPECT_EQ((std::vector<std::string>{"90 carl"}), MessagesSinceMark());
}

TEST_F(CallTest, OutgoingCallRingsAtMostThirtyFiveSeconds)
{
    // Marked before the call starts, so that seconds which the helpers' waits give the calling
    // thread are counted as well.
    Mark();
    Calling();
    // The checks leave room on both sides of the limit, 33 steps before and 37 after, because the
    // set-up may have used a second already. The exact limit is checked by the 35 progress events.
    AdvanceSteps(33);
    EXPECT_EQ(APP_STATE_CALLING, logic()->callState.load());
    AdvanceSteps(4);
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    Settle();
    size_t progress = 0, endCalling = 0;
    for (const auto& e : EventsSinceMark())
    {
        progress += e.number == NABRO_CLIENT_OUT_EVENT_CALL_PROGRESS;
        endCalling += e.number == NABRO_CLIENT_OUT_EVENT_END_CALLING;
    }
    EXPECT_EQ(35u, progress);
    EXPECT_EQ(1u, endCalling);
    EXPECT_EQ((std::vector<std::string>{"CancelCall", "Leave"}), ReportsSinceMark());
}

TEST_F(CallTest, LeaveWaitsAtMostThirtySeconds)
{
    auto& media = AppFakeCallMedia::Get();
    Joined();
    media.leaveAnswer = Answer::None;
    LogCapture log;
    Gui(NABRO_CLIENT_IN_EVENT_LEAVE);
    // The clock may move only after the timer has been started; moved earlier, the 29 seconds
    // would not count for it.
    ASSERT_TRUE(RuxTestWaitFor([&] { return media.PendingTimers() == 1; }));
    EXPECT_EQ(30u, media.LastTimerSeconds());
    clock()->AdvanceSeconds(29);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(APP_STATE_LEAVING, logic()->callState.load());
    clock()->AdvanceSeconds(1);
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "Leave timer expired"));
    // The warning is the sign that the leave went on without the router's acknowledgement.
    EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING, "past RuxQueuePop(), no callback"));
}

TEST_F(CallTest, LeaveWithoutItsTimerDoesNotWait)
{
    auto& media = AppFakeCallMedia::Get();
    Joined();
    media.leaveAnswer = Answer::None;
    // Set after the call has been joined, so that the failure meets the leave's timer and not one
    // of the join's.
    media.FailNext("startTimer");
    Gui(NABRO_CLIENT_IN_EVENT_LEAVE);
    // The participant gives no answer and there is no timer to end a wait, so the leave must go on
    // at once; waiting would hold the call in LEAVING for good.
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    EXPECT_EQ(1u, media.Count("leave"));
}

// ---- Commands ----

TEST_F(CallTest, CommandsWithoutRecordsAndLowMemory)
{
    LogCapture log;
    for (int32_t event : {APP_EMCP_EVENT_CANCEL, APP_EMCP_EVENT_LEAVE, APP_EMCP_EVENT_CALLING,
                          APP_EMCP_EVENT_REJECT})
        Emcp(event, nullptr);
    Settle();
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "Leave called with no parameters"));
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "called with empty request!"));
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "EMCP Calling event received with no parameters"));
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR,
                            "EMCP Rejected (StopAlert) event received with no parameters"));
    EXPECT_EQ(0u, Reports("AppEmcpEndpointCancelClose") + Reports("AppEmcpEndpointLeaveClose") +
                      Reports("AppEmcpEndpointCallingClose") +
                      Reports("AppEmcpEndpointRejectClose"));
    // Low memory while joining: the join ends quietly, the user gets 52.
    Joining();
    // The same core goes on, since the empty commands have changed nothing. The mark keeps their
    // traces out of the comparison.
    Mark();
    Gui(NABRO_CLIENT_PRIVATE_IN_EVENT_LOW_MEMORY);
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    Settle();
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "HandleLowMemory() called!"));
    EXPECT_EQ((std::vector<std::string>{"52"}), MessagesSinceMark());
    // Ending the join for low memory must not leave a cancel code behind that a later call would
    // find.
    EXPECT_EQ(0, logic()->userCancelCode.load());
}

// With no call up, the three commands are logged, each with its own text, and the state stays
// IDLE.
TEST_F(CallTest, RejectOutsideCallingAndCancelOutsideRinging)
{
    LogCapture log;
    Emcp(APP_EMCP_EVENT_REJECT, &req().reject);
    Emcp(APP_EMCP_EVENT_CANCEL, &req().cancel);
    Emcp(APP_EMCP_EVENT_LEAVE, &req().leave);
    Settle();
    EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING,
                            "AppLogic - EmcpReject() Not currently in APP_STATE_CALLING, "
                            "expecting to be in this state.  No action taken."));
    EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING, "Reject called in state APP_STATE_IDLE"));
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "in unexpected state APP_STATE_IDLE"));
    EXPECT_EQ(APP_STATE_IDLE, logic()->callState.load());
}

// ---- Threads ----

TEST_F(CallTest, TwentyCallsLeaveNoThreadBehind)
{
    auto& media = AppFakeCallMedia::Get();
    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE(i);
        switch (i % 4)
        {
            case 0:  // rung and declined
                Ring();
                Gui(NABRO_CLIENT_IN_EVENT_DECLINE);
                break;
            case 1:  // rung and cancelled by the manager
                Ring();
                Emcp(APP_EMCP_EVENT_CANCEL, &req().cancel);
                break;
            case 2:  // called and rejected
                Calling();
                req().reject.reason = 3;
                Emcp(APP_EMCP_EVENT_REJECT, &req().reject);
                break;
            case 3:  // joined and left
                Joined();
                media.leaveAnswer = Answer::Ack;
                Gui(NABRO_CLIENT_IN_EVENT_LEAVE);
                break;
        }
        ASSERT_TRUE(WaitState(APP_STATE_IDLE));
        Settle();
    }
    // A worker may still be in its last sleep after the final call. The clock has to move before
    // the count can fall to 0.
    ReleaseWorkers();
    Settle();
    EXPECT_EQ(0u, CallWorkerThreads());
}

// The participant's callbacks, the join, leave and cleanup threads and the event thread through
// many scripted cycles (also run under the thread sanitizer).
TEST_F(CallTest, HundredJoinCycles)
{
    auto& media = AppFakeCallMedia::Get();
    for (int i = 0; i < 100; ++i)
    {
        SCOPED_TRACE(i);
        switch (i % 4)
        {
            case 0:  // joined and left
                Joined();
                media.leaveAnswer = Answer::Ack;
                Gui(NABRO_CLIENT_IN_EVENT_LEAVE);
                break;
            case 1:  // refused
                Joining();
                AnswerJoin(Answer::Nack);
                break;
            case 2:  // joined and disconnected by the router
                Joined();
                media.disconnectValue = 0;
                media.AnswerFromThread(logic(), Answer::Disconnect, false);
                break;
            case 3:  // cancelled by the user while joining
                Joining();
                Gui(NABRO_CLIENT_IN_EVENT_CANCEL);
                break;
        }
        ASSERT_TRUE(WaitState(APP_STATE_IDLE));
        // IDLE may be visible before the join thread has finished. The next join waits for that
        // here, so that the cycles do not overlap.
        ASSERT_TRUE(RuxTestWaitFor([&] { return !logic()->joinThreadRunning.load(); }));
        Settle();
        media.JoinAnswerThreads();
        // Back to no answer, so that the acknowledgement chosen for the first kind does not carry
        // over to the others.
        media.leaveAnswer = Answer::None;
    }
    EXPECT_EQ(100u, rec().Count(kCleared));
    EXPECT_EQ(0u, media.PendingTimers());
}

TEST_F(CallTest, RejectFollowedByANewCallKeepsTheNewCall)
{
    Calling();
    req().reject.reason = 3;
    Emcp(APP_EMCP_EVENT_REJECT, &req().reject);
    ASSERT_TRUE(WaitState(APP_STATE_IDLE));
    // The next outgoing call starts before the first calling thread noticed its end.
    Calling();
    clock()->AdvanceSeconds(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Settle();
    EXPECT_EQ(APP_STATE_CALLING, logic()->callState.load());
    // A cancel reported here would come from the first thread ending the second call.
    EXPECT_EQ(0u, Reports("AppEmcpEndpointReportCancelCall"));
}

// The manager's refusal ends the ring on the event thread while the calling thread sleeps its
// second on its own. When that second ends while the refusal is still being handled (or the
// refusal came before the thread had looked at its flag at all), the thread's END_CALLING must
// not overtake the reason: the program takes an END_CALLING that no reason preceded for an
// answered call. The refusal's log line, written between ending the ring and telling the reason,
// is where the test gives the calling thread its second and waits until the thread has used it.
TEST_F(CallTest, ARefusalsReasonComesBeforeTheEndOfCalling)
{
    constexpr uint32_t kEndCalling = NABRO_CLIENT_OUT_EVENT_END_CALLING;
    constexpr uint32_t kProgress = NABRO_CLIENT_OUT_EVENT_CALL_PROGRESS;
    struct Row
    {
        uint32_t reason;
        const char* logged;
        const char* message;
    };
    // Reason 3 is told as declined (47), reason 2 as not answered (37), and another value such as
    // 9 as failed (32), this one without the name.
    const Row rows[] = {
        {3, "Initiated call to <carol> was declined", "47 carol"},
        {2, "Initiated call to <carol> was not answered", "37 carol"},
        {9, "Initiated call to <carol> failed", "32"},
    };
    // Hangs on to the log and acts in the middle of the event thread's work: the callback runs on
    // the thread that writes the line, so the refusal's handler stands still until it returns.
    struct Hook
    {
        CallTest* test;
        const char* logged;
        // Lets the step happen once, also if the same text is logged again.
        std::atomic<bool> ran{false};
        std::atomic<bool> threadStepped{false};
        static void Callback(RuxLogListener* listener, const RuxLogRecord* record)
        {
            auto* self = static_cast<Hook*>(RuxLogListenerGetData(listener));
            if (self->ran.load() || strcmp(record->message, self->logged) != 0)
                return;
            self->ran = true;
            CallTest* t = self->test;
            // The counts are read before the clock moves. Either one growing means the thread has
            // used its second: a progress event if it still thought the call was ringing,
            // END_CALLING if it has ended.
            const size_t ends = t->rec().Count(kEndCalling);
            const size_t steps = t->rec().Count(kProgress);
            t->clock()->AdvanceSeconds(1);
            // The calling thread takes its step without logging, so it does not need the log
            // lock that this thread holds here.
            self->threadStepped = RuxTestWaitFor(
                [&]
                { return t->rec().Count(kEndCalling) > ends || t->rec().Count(kProgress) > steps; },
                30000);
        }
    };
    bool first = true;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.message);
        if (!first)
            Rebuild();
        first = false;
        Calling();
        WorkerAsleep();
        Mark();
        // Repeated because Mark settles, and settling may have given the thread another second.
        WorkerAsleep();
        Hook hook;
        hook.test = this;
        hook.logged = row.logged;
        RuxLogListener listener;
        RuxLogListenerConstruct(&listener, &Hook::Callback, &hook, RuxAllocatorGetDefault());
        // The refusal is logged as information, so the listener has to take that level.
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener, "info", false);
        RuxLogAddListener(&listener);
        req().reject.reason = row.reason;
        Emcp(APP_EMCP_EVENT_REJECT, &req().reject);
        // Held still, so the second given in the callback is the one the calling thread gets. The
        // result is kept and asserted further down.
        const bool idle = WaitStateHeld(APP_STATE_IDLE);
        // Removed before the assertions: a failing one returns from the test, and a listener still
        // registered would point to a hook and a listener that are gone from the stack.
        RuxLogRemoveListener(&listener);
        RuxLogListenerDestruct(&listener);
        ASSERT_TRUE(idle);
        ASSERT_TRUE(hook.ran.load());
        ASSERT_TRUE(hook.threadStepped.load());
        // If the thread used the callback's second for a progress event, it needs another one to
        // notice the end. Ten steps are the limit; a missing END_CALLING then shows in the
        // comparison.
        for (int i = 0; i < 10 && rec().Count(kEndCalling) == 0; ++i)
            AdvanceSteps(1, kWorkerClockWaiters);
        Settle();

        std::vector<std::string> order;
        for (const auto& e : EventsSinceMark())
            if (e.number == kEndCalling)
                order.push_back("END_CALLING");
            else if (e.number == kUserMessage &&
                     e.payload.size() == sizeof(NabroClientOutEventUserMessage))
            {
                NabroClientOutEventUserMessage m;
                memcpy(&m, e.payload.data(), sizeof m);
                order.push_back(std::to_string(m.messageType) +
                                (m.message[0] ? std::string(" ") + m.message : ""));
            }
        // Besides the order, this checks that both come exactly once.
        EXPECT_EQ((std::vector<std::string>{row.message, "END_CALLING"}), order);
    }
}

// ---- Stop during a call ----

TEST_F(CallTest, StopWhileJoinedForcesTheEnd)
{
    Joined();
    LogCapture log;
    auto& media = AppFakeCallMedia::Get();
    // With no answer to the leave, the stop cannot end the call the ordinary way and has to force
    // it.
    media.leaveAnswer = Answer::None;
    StartStop();
    // The stop waits 2 s of the clock for a disconnect that does not come.
    FinishStop();
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "in state APP_STATE_JOINED, will terminate call"));
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "Force terminating conference"));
    // The 6 in the text is JOINED: the state had not changed when the wait ran out.
    EXPECT_EQ(
        1u, log.Count(RUX_LOG_ERROR, "application not in idle state even after wait, state = 6!"));
    // The forced end still leaves the conference, and does so once.
    EXPECT_EQ(1u, media.Count("leave"));
    EXPECT_GE(media.Count("stopMedia"), 1u);
    EXPECT_EQ(APP_STATE_IDLE, logic()->callState.load());
    EXPECT_EQ(0u, CallWorkerThreads());
}

// A direct join that the router never answers has no retry timer: when the core stops, the stop
// wakes the join, which ends through its own road (cleared once, no message) while the stop
// waits, before the clock gives the stop's wait its end; no worker is left for a forced end.
TEST_F(CallTest, StopWhileJoiningEndsTheJoin)
{
    // Without this macro a failed assertion in the helper would end the helper alone, and the stop
    // would run on a core that is not joining.
    ASSERT_NO_FATAL_FAILURE(JoinThatNobodyAnswers());
    LogCapture log;
    Mark();
    StartStop();
    // The clock stands still: only the join's own end brings the idle state.
    const bool idle =
        RuxTestWaitFor([&] { return logic()->callState.load() == APP_STATE_IDLE; }, 30000);
    // Whatever came, the stop is let end.
    FinishStop();
    EXPECT_TRUE(idle);
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "in state APP_STATE_JOINING, will terminate join"));
    EXPECT_EQ(0u,
              log.CountContaining(RUX_LOG_ERROR, "application not in idle state even after wait"));
    size_t cleared = 0;
    for (const auto& e : EventsSinceMark()) cleared += e.number == kCleared;
    EXPECT_EQ(1u, cleared);
    EXPECT_TRUE(MessagesSinceMark().empty());
    EXPECT_EQ(APP_STATE_IDLE, logic()->callState.load());
    EXPECT_EQ(0u, CallWorkerThreads());
}

// A join still ending when the stop's wait is over (its leave of the participant takes its time)
// is ended by force only once the event thread is gone: the join's end is then not reaped a
// second time behind the forced end's back, and the call is cleared once.
TEST_F(CallTest, StopAfterAJoinsSlowEndClearsTheCallOnce)
{
    auto& media = AppFakeCallMedia::Get();
    ASSERT_NO_FATAL_FAILURE(JoinThatNobodyAnswers());
    // The participant's leave will block at this point until ReleaseHold, which makes the join's
    // end last longer than the stop is ready to wait.
    media.HoldAt("leave");
    LogCapture log;
    Mark();
    StartStop();
    // The stop wakes the join, which stays in its leave.
    const bool held = RuxTestWaitFor([&] { return media.Held(); }, 30000);
    // Read while the join is held and before the clock moves, so that a larger count can come only
    // from the forced end.
    const size_t stops = media.Count("stopMedia");
    // The clock ends the stop's wait; the forced end stops the media first.
    const bool forced = RuxTestWaitFor(
        [&]
        {
            clock()->AdvanceMilliseconds(100);
            return media.Count("stopMedia") > stops;
        },
        30000);
    // Released whatever the two waits gave; the stop could not finish with the join still held.
    // That is why their results are checked after FinishStop.
    media.ReleaseHold();
    FinishStop();
    EXPECT_TRUE(held);
    EXPECT_TRUE(forced);
    EXPECT_EQ(1u,
              log.CountContaining(RUX_LOG_ERROR, "application not in idle state even after wait"));
    size_t cleared = 0;
    for (const auto& e : EventsSinceMark()) cleared += e.number == kCleared;
    // A second cleared event would mean that the join's own end and the forced end had each
    // cleared the call.
    EXPECT_EQ(1u, cleared);
    EXPECT_EQ(APP_STATE_IDLE, logic()->callState.load());
    EXPECT_EQ(0u, CallWorkerThreads());
}
}  // namespace
