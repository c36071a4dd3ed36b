// The call state machine, the call commands and the join thread against a core in test storage
// with the stand-ins: the EMCP stand-in records the reports and closes and the test posts the
// manager's requests as EMCP events; the call-media stand-in plays the participant from threads
// of its own; the worker threads and the join and leave timers run on a RuxTestClock.

#include "AppLogicCall.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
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
#include "AppLogicTestCore.h"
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

const char* const kWorkerNames[] = {
    "AppLogicAnsweri", "AppLogicCalling", "AppLogicWaitCal", "AppLogicJoinThr",
    "AppLogicLeaveTh", "AppLogicCleanup", "AppLogicStartFw",
};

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
    void SetRouterAddress(const std::string& text)
    {
        RuxStringAssignCStr(&join.routerAddress, text.c_str());
    }
};

class CallTest : public ::testing::Test
{
public:
    void SetUp() override
    {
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
        AppLogicResetJoinDeferrals();
        AppLogicTestCore::Options options;
        options.withTestClock = true;
        options.configXml = configXml;
        options.roomSystemMode = roomSystemMode;
        core_ = std::make_unique<AppLogicTestCore>(options);
        // Rings end by the answer thread unless a test turns auto answer on.
        AppConfigurationDisableAutoAnswer(core_->configuration());
        ASSERT_TRUE(core_->Start());
    }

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

    void Finish()
    {
        // End what the test left and let every worker see the end.
        if (logic()->callState.load() != APP_STATE_IDLE)
            Post([](AppLogic* l) { ClearConferenceStatus(l); });
        Settle();
        ReleaseWorkers();
        core_->Stop();
        AppFakeCallMedia::Get().Uninstall();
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
    void Post(std::function<void(AppLogic*)> f)
    {
        work_ = std::move(f);
        done_ = false;
        ASSERT_TRUE(OnEvent(EVENT_SOURCE_INTERNAL, APP_LOGIC_CALL_TEST_EVENT, &self_, sizeof self_,
                            logic()));
        // A handler that joins a sleeping worker waits for the worker's next second.
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                if (done_.load())
                    return true;
                if (++blockedPolls_ % 20 == 0)
                    clock()->AdvanceSeconds(1);
                return false;
            }));
    }

    // Waits until the event queue is drained and the event thread is between events.
    void Settle()
    {
        for (int i = 0; i < 3; ++i) Post([](AppLogic*) {});
    }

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
    void Accept()
    {
        Ring();
        Gui(NABRO_CLIENT_IN_EVENT_ANSWER);
        ASSERT_TRUE(WaitState(APP_STATE_ACCEPTED));
    }
    void WaitCalling()
    {
        Post([](AppLogic* l) { StartWaitCallingIfIdle(l); });
        ASSERT_EQ(APP_STATE_WAIT_CALLING, logic()->callState.load());
    }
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
        Emcp(APP_EMCP_EVENT_JOIN, &req().join);
        ASSERT_TRUE(RuxTestWaitFor([&] { return AppFakeCallMedia::Get().Count("join") == 1; }));
        ASSERT_EQ(APP_STATE_JOINING, logic()->callState.load());
    }
    void AnswerJoin(Answer answer)
    {
        AppFakeCallMedia::Get().AnswerFromThread(logic(), answer, false);
    }

    std::unique_ptr<AppLogicTestCore> core_;
    std::unique_ptr<Requests> requests_;
    Requests& req() { return *requests_; }
    std::function<void(AppLogic*)> work_;
    std::atomic<bool> done_{false};
    int blockedPolls_ = 0;
    CallTest* self_ = this;

public:
    void RunWork(AppLogic* l)
    {
        work_(l);
        done_ = true;
    }

    // Advances the test clock one second at a time, each step once the workers sleep again.
    void AdvanceSteps(int seconds, int32_t waiters = 1)
    {
        for (int i = 0; i < seconds; ++i)
        {
            clock()->WaitForIdle(waiters, 2000);
            clock()->AdvanceSeconds(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Out-event and report marks, so that a check sees only what followed them.
    size_t eventMark_ = 0;
    size_t callMark_ = 0;
    void Mark()
    {
        Settle();
        eventMark_ = rec().Events().size();
        callMark_ = AppFakeAppClients::Get().Calls().size();
    }
    std::vector<AppLogicRecordedEvent> EventsSinceMark()
    {
        auto all = rec().Events();
        return std::vector<AppLogicRecordedEvent>(all.begin() + eventMark_, all.end());
    }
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
            if (e.number != kCallState && e.number != kUserMessage &&
                e.number != NABRO_CLIENT_OUT_EVENT_SUBSCRIBING)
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
    auto internal = [](uint32_t event)
    {
        return [event](CallTest& t)
        { ASSERT_TRUE(OnEvent(EVENT_SOURCE_INTERNAL, event, nullptr, 0, t.logic())); };
    };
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
         [](CallTest& t) { t.AdvanceSteps(30); },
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
         [](CallTest& t) { t.AdvanceSteps(30); },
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
        {"CALLING manager join",
         calling,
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
             t.req().reject.reason = 3;
             t.Emcp(APP_EMCP_EVENT_REJECT, &t.req().reject);
         },
         APP_STATE_IDLE,
         {0},
         {"47 carol"},
         {kCleared},
         {"Leave", "Leave"}},
        {"CALLING user cancel, then the calling thread's end",
         calling,
         [](CallTest& t)
         {
             t.Gui(NABRO_CLIENT_IN_EVENT_CANCEL);
             t.Settle();
             EXPECT_EQ(APP_STATE_CALLING, t.logic()->callState.load());
             t.AdvanceSteps(1);
         },
         APP_STATE_IDLE,
         {0},
         {},
         {kEndProcessing, kEndCalling, kCleared},
         {"CancelCall", "Leave"}},
        {"CALLING not answered in 35 s",
         calling,
         [](CallTest& t) { t.AdvanceSteps(36); },
         APP_STATE_IDLE,
         {0},
         {},
         {801, 801, 801, 801, 801, 801, 801, 801, 801, 801,         801,     801, 801,
          801, 801, 801, 801, 801, 801, 801, 801, 801, 801,         801,     801, 801,
          801, 801, 801, 801, 801, 801, 801, 801, 801, kEndCalling, kCleared},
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
    };
    for (const TransitionRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        row.setUp(*this);
        Mark();
        row.apply(*this);
        EXPECT_TRUE(WaitState(row.finalState));
        RuxTestWaitFor([&] { return StatesSinceMark().size() >= row.callStates.size(); }, 2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Settle();
        EXPECT_EQ(row.callStates, StatesSinceMark());
        EXPECT_EQ(row.messages, MessagesSinceMark());
        EXPECT_EQ(row.events, OtherEventsSinceMark());
        EXPECT_EQ(row.reports, ReportsSinceMark());
        Rebuild();
    }
}
}  // namespace
