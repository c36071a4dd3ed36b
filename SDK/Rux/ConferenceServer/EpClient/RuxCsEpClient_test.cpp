/*
 * Drives one real client against a scripted manager over loopback and checks the documents on the
 * wire, the states, the statuses and the log lines. The heartbeat timer and the request time-outs
 * are driven by advancing a test clock, while the socket traffic runs in real time and is waited
 * for by polling. App plays the application: kCallbacks turns callbacks into lines of text in it
 * and answers commands as its flags say. A typical test scripts the manager's answers, builds the
 * client, gives it the address and starts it, then compares App's lines with the manager's
 * documents. Tests that rebuild the client for each case reset the client, manager, document cache
 * and statuses between rounds.
 */
#include "RuxCsEpClient.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxCsEmcpScriptedManager.h"
#include "RuxCsEpClientInternal.h"
#include "RuxCsTestValues.h"
#include "RuxCsUtils.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"
#include "RuxTestPath.h"

namespace
{
const char kNs[] = "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\"";

// A command as the manager types it.
std::string Command(const std::string& content, uint32_t messageId)
{
    // The version is asked for at each call instead of being a constant, so a message carries what
    // the EMCP module reports at that moment. A test that switches the compatibility mode has to
    // do so before it builds its messages.
    return std::string("<RuxCsEmcpParser:EmcpMessage ") + kNs + "><Version>" +
           RuxCsEmcpGetVersionCStr() + "</Version><SenderId>NM</SenderId><MessageId>" +
           std::to_string(messageId) + "</MessageId><Command>" + content +
           "</Command></RuxCsEmcpParser:EmcpMessage>";
}

// The fixed id 40, like the 90 that ToRunning uses, lies below the ranges the tests count up from
// (100, 500, 700, 1000), so ResultOf cannot take its answer for that of a numbered command.
std::string Connect(const std::string& endpoint)
{
    return Command("<Connect><EndpointId>" + endpoint + "</EndpointId></Connect>", 40);
}

// An acknowledgement the scripted manager fills with the request's MessageId, or (messageId
// given) one the test sends itself.
std::string Ack(const std::string& content, const std::string& messageId = "{MessageId}")
{
    // With the placeholder left in, the text is meant for manager->Answer. A test that sends an
    // acknowledgement itself through manager->Send has to pass the id read from the request it
    // received, as CommandsByState does for the Join and the Exit it answers late.
    return std::string("<RuxCsEmcpParser:EmcpMessage ") + kNs + "><Version>" +
           RuxCsEmcpGetVersionCStr() + "</Version><SenderId>NM</SenderId><MessageId>" + messageId +
           "</MessageId><Acknowledgement>" + content +
           "</Acknowledgement></RuxCsEmcpParser:EmcpMessage>";
}

// No RejectCode means the join is accepted. The three values are looked for again later: P1 and
// NM-5.1 through the getters, S1 as the SessionId of the next Join.
const std::string kJoinOk =
    "<Join><Version>NM-5.1</Version><SessionId>S1</SessionId>"
    "<ParticipantId>P1</ParticipantId></Join>";

// Carries no session or participant id, so it fits refusals only. A join accepted while
// authorization is still open has a RejectCode and a SessionId together, which is why
// AuthorizationWait writes that document out itself.
std::string JoinReject(const std::string& code)
{
    return "<Join><Version>NM-5.1</Version><RejectCode>" + code + "</RejectCode></Join>";
}

// Used for the answers that ask something of the client, "Rejoin" and "NotAuthorized". The
// everyday acknowledgement is an empty Heartbeat element and is written out where it is needed.
std::string HeartbeatAck(const std::string& status)
{
    return "<Heartbeat><HeartbeatStatus>" + status + "</HeartbeatStatus></Heartbeat>";
}

std::string Field(const std::string& document, const std::string& element)
{
    // A missing element comes back as the text "(absent)", so tests compare with that word to
    // prove that the client left an optional element out.
    return RuxCsEmcpScriptedManager::ElementText(document, element);
}

bool Is(const std::string& document, const std::string& kind)
{
    // Accepts the three ways an opening tag can go on: with content, empty, or with attributes.
    // Checking the character after the name keeps kinds apart: "Join" does not match "<JoinConf>".
    // The element may stand anywhere in the document, so the client's answer to an EndpointStatus
    // command counts as that kind too.
    return document.find("<" + kind + ">") != std::string::npos ||
           document.find("<" + kind + "/>") != std::string::npos ||
           document.find("<" + kind + " ") != std::string::npos;
}

std::string S(const RuxString* s)
{
    // An absent string becomes "(null)" and an empty one stays empty, so an event line shows which
    // of the two the callback was given.
    return s ? std::string(RuxStringData(s), RuxStringLength(s)) : std::string("(null)");
}

using Str = RuxCsTestString;
using Bytes = RuxCsTestBuffer;

std::string Name(RuxCsEpClientStatus status)
{
    // Cuts off the 21 characters of "RUXCSEPCLIENT_Status_", so RUXCSEPCLIENT_Status_NoComms
    // becomes "NoComms". The number has to follow the prefix if the enumerators are ever renamed.
    return std::string(RuxCsEpClientStatusToCStr(status)).substr(21);
}

std::string StateName(RuxCsEpClientState state)
{
    // One character less than in Name, because "RUXCSEPCLIENT_State_" has 20:
    // RUXCSEPCLIENT_State_Idle becomes "Idle".
    return std::string(RuxCsEpClientStateToCStr(state)).substr(20);
}

// The application: records every callback as a line and answers commands as told.
struct App
{
    // Guards events, statuses and statusSeenUnderMutex, since callbacks arrive on the
    // socket-engine thread, the timer loop and the threads that call the client, while the test
    // reads the lists from its own.
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::string> statuses;  // "<status> <state>", from statusChanged
    // This flag, exitFirst and resultData are read inside the callbacks without the mutex, so a
    // test sets them before it sends the command whose answer they shape.
    bool accept = true;
    bool exitFirst = false;  // call RuxCsEpClientExit before answering
    // Empty makes the AppMsg answer pass a null buffer; any other text is sent back as the result
    // data, whether the message is accepted or declined.
    std::string resultData;
    // Starts true and is only ever combined with "and", so one statusChanged call that disagrees
    // with the getter leaves it false for the rest of the test.
    bool statusSeenUnderMutex = true;

    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    std::vector<std::string> Events()
    {
        // Hands out a copy, so the caller can walk the list without the mutex while callbacks keep
        // adding to it.
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::vector<std::string> Statuses()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return statuses;
    }
    // The two notification acknowledgements, sorted.
    std::vector<std::string> AckEvents()
    {
        // Sorting makes the comparison independent of arrival order: one acknowledgement may come
        // in on the socket-engine thread while another is reported by the timer loop when its
        // request times out. The trailing space in the pattern matches both "appEventAck a2 1 1"
        // and "endpointChangedAck c1 1".
        std::vector<std::string> acks;
        for (const std::string& e : Events())
            if (e.find("Ack ") != std::string::npos)
                acks.push_back(e);
        std::sort(acks.begin(), acks.end());
        return acks;
    }
    size_t Count(const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // rfind with position 0 can match only at the start of the line, so this tests for a
        // prefix. Count("appEventAck") therefore takes in all contexts and outcomes.
        return std::count_if(events.begin(), events.end(),
                             [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    }
};

App* A(void* data)
{
    return static_cast<App*>(data);
}

// With exitFirst set, Exit runs inside the callback before the answer is given. The client has
// then left Running when the answer reaches it, so even an acceptance goes back to the manager as
// result code 1. ApplicationAnswersAfterTheClientLeftRunning is built on this.
template <typename Answer>
void AnswerAs(RuxCsEpClient* c, App* app, Answer answer)
{
    if (app->exitFirst)
        RuxCsEpClientExit(c);
    answer(app->accept);
}

// The slots are filled by position, so the order here must follow the declaration of
// RuxCsEpClientCallbacks. The lambdas capture nothing, because only such lambdas convert to plain
// function pointers; the App they write to arrives as the userData given at construction.
const RuxCsEpClientCallbacks kCallbacks = {
    [](RuxCsEpClient*, void* a) { A(a)->Add("startUpdates"); },
    [](RuxCsEpClient* c, void* a, const RuxCsEpClientCommandContext* context, const RuxString* conf,
       const RuxString* name, bool resume, const RuxString* router, const RuxString* address,
       const RuxString* info, const RuxDataBuffer* appInfo)
    {
        // Booleans are written as 0 or 1, and the last figure only tells whether application info
        // came along. A command with neither router address, router info nor application info
        // gives "joinConf C1 D 1 R (null) (null) 0".
        A(a)->Add("joinConf " + S(conf) + " " + S(name) + " " + std::to_string(resume) + " " +
                  S(router) + " " + S(address) + " " + S(info) + " " +
                  std::to_string(appInfo != nullptr));
        AnswerAs(c, A(a), [&](bool accept) { RuxCsEpClientJoinConfResponse(c, context, accept); });
    },
    [](RuxCsEpClient*, void* a) { A(a)->Add("leaveConf"); },
    [](RuxCsEpClient* c, void* a, const RuxCsEpClientCommandContext* context,
       const RuxString* source, uint32_t duration, const RuxDataBuffer*)
    {
        A(a)->Add("startRing " + S(source) + " " + std::to_string(duration));
        AnswerAs(c, A(a), [&](bool accept) { RuxCsEpClientStartRingResponse(c, context, accept); });
    },
    [](RuxCsEpClient*, void* a) { A(a)->Add("stopRing"); },
    [](RuxCsEpClient* c, void* a, const RuxCsEpClientCommandContext* context,
       const RuxString* target, const RuxDataBuffer*)
    {
        A(a)->Add("startAlert " + S(target));
        AnswerAs(c, A(a),
                 [&](bool accept) { RuxCsEpClientStartAlertResponse(c, context, accept); });
    },
    [](RuxCsEpClient*, void* a, uint32_t reason)
    { A(a)->Add("stopAlert " + std::to_string(reason)); },
    [](RuxCsEpClient*, void* a, RuxString* conferenceId, RuxString* routerId, bool* ringing,
       RuxCsEpClientLastRing* lastRing, bool* alerting, RuxCsEpClientLastAlert* lastAlert)
    {
        A(a)->Add("endpointStatus");
        // Sets some outputs to real values and leaves others empty or zero, so that
        // CommandsByState can check both sides: ConferenceId, Ringing and LastRing appear in the
        // client's answer, RouterId and LastAlert are left out of it.
        RuxStringAssignCStr(conferenceId, "C7");
        *ringing = true;
        *lastRing = RUXCSEPCLIENT_LastRing_Rejected;
        *alerting = false;
        *lastAlert = RUXCSEPCLIENT_LastAlert_None;
        (void)routerId;  // left empty: not written
    },
    [](RuxCsEpClient* c, void* a, const RuxCsEpClientCommandContext* context,
       const RuxDataBuffer* message)
    {
        const uint8_t* data = RuxDataBufferGetDataConst(message);
        // The text is built from pointer and length, because a payload is a run of bytes without a
        // terminating zero.
        A(a)->Add("appMsg " + std::string(reinterpret_cast<const char*>(data),
                                          RuxDataBufferGetLength(message)));
        AnswerAs(c, A(a),
                 [&](bool accept)
                 {
                     if (A(a)->resultData.empty())
                         RuxCsEpClientAppMsgResponse(c, context, accept, nullptr);
                     else
                     {
                         Bytes result(A(a)->resultData);
                         RuxCsEpClientAppMsgResponse(c, context, accept, result.p());
                     }
                 });
    },
    [](RuxCsEpClient*, void* a, void* context, bool received)
    {
        // The request context is read as a C string, so a test must pass one whenever its request
        // can be sent. String literals are used because the pointer comes back after the sending
        // call has returned, possibly only at a time-out or a dropped connection.
        A(a)->Add(std::string("endpointChangedAck ") + static_cast<const char*>(context) + " " +
                  std::to_string(received));
    },
    [](RuxCsEpClient*, void* a, void* context, bool received, bool accepted)
    {
        A(a)->Add(std::string("appEventAck ") + static_cast<const char*>(context) + " " +
                  std::to_string(received) + " " + std::to_string(accepted));
    },
    [](RuxCsEpClient* c, void* a, RuxCsEpClientStatus status, RuxCsEpClientState state)
    {
        // The mutex is held (and recursive): reading the status from here works.
        RuxCsEpClientState seen = 0;
        // Asks the client from inside its own callback. This can return only because the client's
        // mutex is recursive, and as the mutex is held no other thread can change the status
        // between the call and the comparison.
        const bool same = RuxCsEpClientGetStatus(c, &seen) == status && seen == state;
        // Taken while the client's mutex is already held. Code that held App's mutex and then
        // called the client would take the two in the opposite order and could deadlock, so App's
        // methods never call the client.
        std::lock_guard<std::mutex> lock(A(a)->mutex);
        A(a)->statusSeenUnderMutex = A(a)->statusSeenUnderMutex && same;
        A(a)->statuses.push_back(Name(status) + " " + StateName(state));
    },
};

// Holds the CA, the server certificate and the server key for the TLS test, which has the
// directory filled by a script when its marker file is missing.
const std::string kPki = RuxTestPath(RUX_CS_TLS_PKI_DIR);

// Owns everything one test needs. The helpers contain fatal assertions, and these end only the
// helper itself: a test that must not go on after a failed one wraps the call in
// ASSERT_NO_FATAL_FAILURE.
class EpClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxCsEpClientInitialize());
        // The test clock is installed after the module is initialised and before any client
        // exists, so that the client's timers are created under it. TearDown takes the two away in
        // reverse order.
        clock.emplace();
    }
    void TearDown() override
    {
        // The client goes first, while the manager, the clock and App still exist, because its
        // threads may use them until it is destroyed. A record that was never constructed must not
        // be destructed, and built tells the two cases apart.
        if (built)
            RuxCsEpClientDestruct(&client);
        manager.reset();
        localAddress.reset();
        clock.reset();
        // The compatibility mode belongs to the module and not to a client, so the setting of
        // Mode204JoinsWithoutConnCheck would otherwise carry over into the next test of the
        // process.
        RuxCsEmcpSetCompatibilityMode(0);
        RuxCsEpClientUninitialize();
    }
    void StartManager(const RuxCsEmcpScriptedManager::Tls* tls = nullptr)
    {
        // Replaces any manager that is still there. Connection numbers then start at 0 again, so
        // docCache has to be cleared whenever a test changes managers.
        manager.emplace(tls);
        ASSERT_TRUE(manager->Ready());
    }
    void Build(uint32_t heartbeatTimeout = 30, bool enableTls = false)
    {
        // These strings live only until Build returns. That is enough because construction copies
        // every string it keeps.
        Str ep("EP"), version("7.1.0"), name("Room 4"), tag("Lab"), external("198.51.100.7:5060");
        RuxCsEpClientSettings settings{version.p(),  ep.p(),   name.p(),         tag.p(),
                                       external.p(), nullptr,  heartbeatTimeout, nullptr,
                                       -1,           enableTls};
        // A test that wants a configured local address has to fill the optional before it calls
        // Build or Register; setting it afterwards has no effect on the client already built.
        if (localAddress)
            settings.localAddress = localAddress->p();
        ASSERT_EQ(RuxCsEpClientConstruct(&client, &settings, &kCallbacks, &app), &client);
        built = true;
    }
    void UseManager()
    {
        // Called before Start this only records the address, and the connection is made when the
        // client starts. On a client already started the same call drops the connection and joins
        // again.
        Str id("NM"), address(manager->Address());
        ASSERT_TRUE(RuxCsEpClientChangeNmAddress(&client, id.p(), address.p()));
    }
    void AnswerJoins(const std::string& join = kJoinOk)
    {
        // Has to run before the client connects, since the first ConnCheck goes out as soon as the
        // connection stands. Tests that want to stay in Joining script the ConnCheck alone, which
        // leaves the Join unanswered.
        ASSERT_TRUE(manager->Answer("ConnCheck", Ack("<ConnCheck/>")));
        ASSERT_TRUE(manager->Answer("Join", Ack(join)));
    }
    RuxCsEpClientState State()
    {
        RuxCsEpClientState state = 0;
        RuxCsEpClientGetStatus(&client, &state);
        return state;
    }
    RuxCsEpClientStatus Status() { return RuxCsEpClientGetStatus(&client, nullptr); }
    bool WaitState(RuxCsEpClientState state)
    {
        // Polls in real time, so it suits states the client rests in. One that it merely passes
        // through can come and go between two looks.
        return RuxTestWaitFor([&] { return State() == state; });
    }
    // Manager answering, client constructed, addressed and started: WaitStartUpdating.
    void Register(uint32_t heartbeatTimeout = 30)
    {
        StartManager();
        Build(heartbeatTimeout);
        AnswerJoins();
        // The Heartbeat answer is scripted before the start as well, so that later timer runs find
        // a manager that responds and the status stays OK until the test changes the script.
        ASSERT_TRUE(manager->Answer("Heartbeat", Ack("<Heartbeat/>")));
        UseManager();
        ASSERT_TRUE(RuxCsEpClientStart(&client));
        ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_WaitStartUpdating));
    }
    void ToRunning()
    {
        // The count is taken before the command goes out, so the helper also works when a test
        // registers a second time and "startUpdates" is already in the list.
        const size_t before = app.Count("startUpdates");
        ASSERT_TRUE(manager->Send(Conn(), Command("<StartUpdates/>", 90)));
        ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_Running));
        // The callback follows the state change, outside the client's mutex.
        ASSERT_TRUE(RuxTestWaitFor([&] { return app.Count("startUpdates") > before; }));
    }
    // The manager's latest connection.
    size_t Conn() { return manager->Connections() - 1; }
    // Everything the manager received on a connection, fetched once.
    std::vector<std::string> Docs(size_t connection)
    {
        // The cache grows by asking the manager only for documents from index known.size() on. The
        // polling helpers call this again and again, and without the cache each look would copy
        // the whole history. Entries are keyed by connection number and hold documents in the
        // order they arrived.
        std::vector<std::string>& known = docCache[connection];
        for (std::string& doc : manager->Received(connection, known.size()))
            known.push_back(std::move(doc));
        return known;
    }
    // Documents of that kind the manager received on its latest connection.
    std::vector<std::string> Received(const std::string& kind)
    {
        std::vector<std::string> out;
        // Only the newest connection is searched, so the counts start again at 0 after an address
        // change or a rejoin on a new connection. A test that needs an older one asks Docs with
        // its number.
        for (const std::string& doc : Docs(Conn()))
            if (Is(doc, kind))
                out.push_back(doc);
        return out;
    }
    bool WaitReceived(const std::string& kind, size_t count)
    {
        // Passes with more documents than asked for, because the client may send again between two
        // looks. A test that needs the exact number compares the size afterwards.
        return RuxTestWaitFor([&] { return Received(kind).size() >= count; });
    }
    // The answer to command `id`: "0", "1" or "none" when the next command's answer came first.
    std::string ResultOf(uint32_t id, uint32_t probe)
    {
        // Relies on the client answering commands in the order they were sent. If the answer to id
        // comes first, its result is returned; if the probe's comes first, id was passed over and
        // "none" stands. The same value remains when the wait runs out, so with id equal to probe
        // "none" means that no answer came in time.
        std::string result = "none";
        RuxTestWaitFor(
            [&]
            {
                for (const std::string& doc : Docs(Conn()))
                {
                    // The client's own requests carry message ids as well and could share a number
                    // with a command, so only documents with a Response count as answers.
                    if (!Is(doc, "Response"))
                        continue;
                    const std::string mid = Field(doc, "MessageId");
                    if (mid == std::to_string(id))
                    {
                        // A successful answer leaves the ResultCode out, and Field then gives
                        // "(absent)", which becomes "0". A refusal is written as "unknown" and
                        // becomes "1".
                        result = Field(doc, "ResultCode") == "unknown" ? "1" : "0";
                        return true;
                    }
                    if (mid == std::to_string(probe))
                        return true;
                }
                return false;
            });
        return result;
    }
    // Runs the heartbeat timer `runs` times (10 s each) and lets the client settle.
    void Runs(int runs, uint64_t firstSeconds = 10)
    {
        // Each round moves the clock, waits until the timer loop has worked off what fell due, and
        // then lets the network exchange finish. A test that has already advanced the clock passes
        // a shorter first step, so that the runs still meet the timer: after 1 s it passes 9.
        for (int i = 0; i < runs; ++i)
        {
            clock->AdvanceSeconds(i == 0 ? firstSeconds : 10);
            ASSERT_TRUE(clock->WaitForIdle(1));
            Settle();
        }
    }
    // Waits (bounded) until what the timer sent was answered and handled; a request the manager
    // holds stays pending until its time-out, so the wait is short.
    void Settle()
    {
        // The result is ignored on purpose, because running out of time is normal when the manager
        // holds an answer. Waiting matters in the other cases: a new exchange goes out only when
        // the last one has ended, so a run that came too early would send nothing and upset the
        // test's counts.
        RuxTestWaitFor(
            [&]
            {
                // The two flags are fields of the client that its own threads change, so they are
                // read under its mutex. The guard is released between looks, or the client could
                // never finish the exchange.
                RuxMutexGuard guard(&client.mutex);
                return !client.joinPending && !client.heartbeatPending;
            },
            settleMilliseconds);
    }

    std::optional<RuxTestClock> clock;
    std::optional<RuxCsEmcpScriptedManager> manager;
    std::map<size_t, std::vector<std::string>> docCache;  // of `manager`
    std::optional<Str> localAddress;
    // Upper bound in real time for Settle, which returns sooner once nothing is pending.
    // JoinTimeoutsAndRejects raises it to 5000 where every exchange will end, and
    // HeartbeatTimeouts sets it to 0 where none would.
    int settleMilliseconds = 40;
    App app;
    // Plain storage that RuxCsEpClientConstruct fills in place. Its C++ destructor frees nothing
    // on the client's behalf, so each successful construction needs one RuxCsEpClientDestruct
    // before the next.
    RuxCsEpClient client;
    // Set after each construction and cleared after each destruction in the middle of a test, so
    // that TearDown neither skips a live client nor destroys one twice when an assertion ends the
    // test early.
    bool built = false;
};

TEST_F(EpClientTest, RegistersThroughConnCheckJoinAndStartUpdates)
{
    LogCapture log;
    StartManager();
    Build(30);
    AnswerJoins();
    UseManager();
    ASSERT_TRUE(RuxCsEpClientStart(&client));
    ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_WaitStartUpdating));
    EXPECT_EQ(Status(), RUXCSEPCLIENT_Status_OK);

    const auto docs = manager->Received(0);
    // Exactly two documents are possible here: the clock has not moved, so no heartbeat was sent,
    // and the manager has not sent a command that would need an answer.
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_TRUE(Is(docs[0], "ConnCheck"));
    ASSERT_TRUE(Is(docs[1], "Join"));
    // The local address is the one the endpoint's side of the connection has.
    EXPECT_TRUE(
        std::regex_match(Field(docs[1], "LocalAddress"), std::regex("127\\.0\\.0\\.1:[0-9]+")))
        << docs[1];
    EXPECT_EQ(Field(docs[1], "EndpointName"), "Room 4");
    EXPECT_EQ(Field(docs[1], "LocationTag"), "Lab");
    EXPECT_EQ(Field(docs[1], "ExternalAddress"), "198.51.100.7:5060");
    EXPECT_EQ(Field(docs[1], "HeartbeatTimeout"), "30");
    // No join has been accepted before, so there is no session id to send. The Join after the
    // rejoin request below carries S1.
    EXPECT_EQ(Field(docs[1], "SessionId"), "(absent)");

    Str out;
    ASSERT_NE(RuxCsEpClientGetParticipantId(&client, out.p()), nullptr);
    EXPECT_EQ(S(out.p()), "P1");
    ASSERT_NE(RuxCsEpClientGetServerSysVersion(&client, out.p()), nullptr);
    EXPECT_EQ(S(out.p()), "NM-5.1");
    // This getter answers only while the status is BadConnect, so on a registered client it gives
    // null.
    EXPECT_EQ(RuxCsEpClientGetExpectedEndpointId(&client, out.p()), nullptr);

    ToRunning();
    // The third document is the answer to StartUpdates, after the ConnCheck and the Join. Its
    // MessageId 90 is the one ToRunning put into the command.
    ASSERT_TRUE(manager->WaitForReceived(0, 3));
    const auto answered = manager->Received(0);
    ASSERT_EQ(answered.size(), 3u);
    EXPECT_TRUE(Is(answered[2], "StartUpdates"));
    EXPECT_EQ(Field(answered[2], "MessageId"), "90");
    EXPECT_EQ(Field(answered[2], "ResultCode"), "(absent)");  // 0 is left out
    ASSERT_TRUE(RuxTestWaitFor([&] { return app.Count("startUpdates") == 1; }));

    // A rejoin requested by the manager: the next Join carries the session id.
    ASSERT_TRUE(manager->Answer("Heartbeat", Ack(HeartbeatAck("Rejoin"))));
    // The run at 10 s sends a Heartbeat, and its acknowledgement asks for a rejoin. The client
    // then joins again on the same connection, so the new Join is the second one found there, at
    // index 1.
    Runs(1);
    ASSERT_TRUE(WaitReceived("Join", 2));
    EXPECT_EQ(Field(Received("Join")[1], "SessionId"), "S1");
    ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_WaitStartUpdating));

    // The status was OK all along: statusChanged was never called.
    EXPECT_TRUE(app.Statuses().empty());
    EXPECT_TRUE(app.statusSeenUnderMutex);
    // The line is compared as a whole, with the EMCP version written out, so a change of that
    // version or of the wording has to be made here too. The OpenSSL version is asked for at run
    // time because it depends on the machine.
    const std::string construction =
        std::string(
            "EpClient EP Constructed (Name:Room 4, LocationTag:Lab, ExternalAddress:"
            "198.51.100.7:5060, HeartbeatTimeout:30, SysVersion:7.1.0, EMCP Version:1.6.2, "
            "OpenSSL version:") +
        RuxCsUtilsGetOpenSslVersion() + ", TLS DISABLED, Proxy NO)";
    EXPECT_EQ(log.Count(RUX_LOG_INFO, construction), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "EpClient EP HeartbeatAck received, rejoin requested."), 1u);
}

TEST_F(EpClientTest, ConstructionRefusesMissingArgumentsSilently)
{
    LogCapture log;
    Str ep("EP"), empty;
    RuxCsEpClientSettings settings{nullptr, ep.p(), nullptr, nullptr, nullptr,
                                   nullptr, 0,      nullptr, 0,       false};
    EXPECT_EQ(RuxCsEpClientConstruct(nullptr, &settings, &kCallbacks, &app), nullptr);
    EXPECT_EQ(RuxCsEpClientConstruct(&client, nullptr, &kCallbacks, &app), nullptr);
    EXPECT_EQ(RuxCsEpClientConstruct(&client, &settings, nullptr, &app), nullptr);
    // Treats the callback table as an array of function pointers and clears one slot per round,
    // which gives 12 rounds for the present table. This holds as long as the table consists of
    // function pointers only; a slot added later is covered without a change here.
    for (size_t slot = 0; slot < sizeof(RuxCsEpClientCallbacks) / sizeof(void (*)()); ++slot)
    {
        SCOPED_TRACE(slot);
        RuxCsEpClientCallbacks callbacks = kCallbacks;
        reinterpret_cast<void (**)()>(&callbacks)[slot] = nullptr;
        EXPECT_EQ(RuxCsEpClientConstruct(&client, &settings, &callbacks, &app), nullptr);
    }
    settings.epId = nullptr;
    EXPECT_EQ(RuxCsEpClientConstruct(&client, &settings, &kCallbacks, &app), nullptr);
    settings.epId = empty.p();
    EXPECT_EQ(RuxCsEpClientConstruct(&client, &settings, &kCallbacks, &app), nullptr);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "EpClient"), 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "EpClient"), 0u);

    // Without a system version the SDK's build name is used; TLS and a proxy are named.
    RuxCsProxyInfo proxy{};
    settings.epId = ep.p();
    settings.proxyInfo = &proxy;
    settings.enableTls = true;
    ASSERT_EQ(RuxCsEpClientConstruct(&client, &settings, &kCallbacks, &app), &client);
    // The client was constructed without Build, so the flag is set by hand to have TearDown
    // destroy it. After the refused attempts above it stays false, because they leave nothing to
    // destroy.
    built = true;
    const auto lines = log.Messages(RUX_LOG_INFO, "EpClient EP Constructed");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(std::string("SysVersion:") + S(RuxCsUtilsGetBuildName()) + ","),
              std::string::npos);
    EXPECT_NE(
        lines[0].find("Name:NULL, LocationTag:NULL, ExternalAddress:NULL, HeartbeatTimeout:0"),
        std::string::npos);
    EXPECT_NE(lines[0].find("TLS ENABLED, Proxy YES)"), std::string::npos);
}

TEST_F(EpClientTest, StartAndStopOrder)
{
    StartManager();
    AnswerJoins();
    LogCapture log;
    // Stop before Start: Stopped, nothing sent, nothing logged, no Start any more.
    Build();
    UseManager();
    RuxCsEpClientStop(&client);
    EXPECT_EQ(State(), RUXCSEPCLIENT_State_Stopped);
    EXPECT_TRUE(RuxCsEpClientStart(&client));
    EXPECT_EQ(State(), RUXCSEPCLIENT_State_Stopped);
    EXPECT_EQ(manager->Connections(), 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "EpClient EP stopped"), 0u);
    // The second Build constructs into the same storage, so the first client has to be destroyed
    // before. Clearing built covers the time in between.
    RuxCsEpClientDestruct(&client);
    built = false;

    // An address before Start is only recorded; Start twice changes nothing.
    Build();
    UseManager();
    EXPECT_EQ(State(), RUXCSEPCLIENT_State_NotStarted);
    EXPECT_EQ(manager->Connections(), 0u);
    EXPECT_TRUE(RuxCsEpClientStart(&client));
    ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_WaitStartUpdating));
    EXPECT_TRUE(RuxCsEpClientStart(&client));
    EXPECT_EQ(State(), RUXCSEPCLIENT_State_WaitStartUpdating);
    EXPECT_EQ(Received("ConnCheck").size(), 1u);

    // An absent address on a running client drops the connection: WaitConnect, status OK.
    ASSERT_TRUE(manager->Hold("Heartbeat"));
    // With the Join held too, the new connection stops in Joining and the status is still NoComms
    // when the address is taken away. An accepted join would have set it back to OK, and the
    // change to OK could not be credited to the address.
    ASSERT_TRUE(manager->Hold("Join"));
    Runs(4);  // no HeartbeatAck for 40 s: NoComms, then a new join on a new connection
    ASSERT_TRUE(manager->WaitForConnections(2));
    EXPECT_EQ(State(), RUXCSEPCLIENT_State_Joining);
    EXPECT_EQ(Status(), RUXCSEPCLIENT_Status_NoComms);
    ASSERT_TRUE(RuxCsEpClientChangeNmAddress(&client, nullptr, nullptr));
    EXPECT_EQ(State(), RUXCSEPCLIENT_State_WaitConnect);
    EXPECT_EQ(Status(), RUXCSEPCLIENT_Status_OK);
    EXPECT_TRUE(RuxTestWaitFor([&] { return manager->ClosedByOther(1); }));
    // Each line shows the state at the moment the status changed. NoComms is reported before the
    // client drops the connection and goes to Joining, hence "NoComms WaitStartUpdating"; Joining
    // appears in no line because the status did not change there.
    EXPECT_EQ(app.Statuses(),
              (std::vector<std::string>{"NoComms WaitStartUpdating", "OK WaitConnect"}));

    RuxCsEpClientStop(&client);
    EXPECT_EQ(State(), RUXCSEPCLIENT_State_Stopped);
    EXPECT_TRUE(RuxCsEpClientStart(&client));
    EXPECT_EQ(State(), RUXCSEPCLIENT_State_Stopped);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "EpClient EP stopped"), 1u);
}

TEST_F(EpClientTest, TimerRunningInStoppedEndsWithoutRearming)
{
    LogCapture log;
    Build();
    ASSERT_TRUE(RuxCsEpClientStart(&client));
    {
        // What Stop does first, before it stops the timer.
        RuxMutexGuard guard(&client.mutex);
        // Writing the state directly produces the moment in which Stop has marked the client but
        // the timer is still armed. Through the public calls that moment would depend on how the
        // threads happen to run.
        client.state = RUXCSEPCLIENT_State_Stopped;
    }
    Runs(1);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "EpClient EP heartbeat timer not rescheduled."), 1u);
    EXPECT_FALSE(RuxTimerPending(&client.heartbeatTimer));
    // Twenty more seconds without a second log line prove that the timer did not arm itself again,
    // in addition to the check that it is no longer pending.
    Runs(2);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "EpClient EP heartbeat timer not rescheduled."), 1u);
}

// The manager's commands in every state: the result code it gets back ("none": no answer) and
// what reaches the application.
TEST_F(EpClientTest, CommandsByState)
{
    LogCapture log;
    struct Row
    {
        const char* command;
        const char* result;
        const char* event;  // "" for none
    };
    const std::string joinConf =
        "<JoinConf><ConferenceId>C1</ConferenceId><DisplayName>D</"
        "DisplayName><Resume>true</Resume><RouterId>R</RouterId>"
        "</JoinConf>";
    const std::string startRing = "<StartRing><Source>S</Source><Duration>9</Duration></StartRing>";
    const std::string startAlert = "<StartAlert><Target>T</Target></StartAlert>";
    const std::string stopAlert = "<StopAlert><ReasonCode>Busy</ReasonCode></StopAlert>";
    const std::string appMsg = "<AppMsg><AppMsg>aGk=</AppMsg></AppMsg>";
    auto content = [&](const std::string& command) -> std::string
    {
        if (command == "JoinConf")
            return joinConf;
        if (command == "StartRing")
            return startRing;
        if (command == "StartAlert")
            return startAlert;
        if (command == "StopAlert")
            return stopAlert;
        if (command == "AppMsg")
            return appMsg;
        if (command == "Reset")
            return "<Reset><ResetType>clear</ResetType></Reset>";
        // Commands without fields are sent as empty elements; those with required content are
        // spelled out above, so that a refusal comes from the client's state and not from a
        // malformed document.
        return "<" + command + "/>";
    };
    // Shared by Joining, WaitExitAck and Idle, where the client takes no command. EndpointStatus
    // stands out: it is dropped without an answer, while the others get result code 1.
    const std::vector<Row> refusedAll = {
        {"StartUpdates", "1", ""}, {"JoinConf", "1", ""},          {"LeaveConf", "1", ""},
        {"StartRing", "1", ""},    {"StopRing", "1", ""},          {"StartAlert", "1", ""},
        {"StopAlert", "1", ""},    {"EndpointStatus", "none", ""}, {"AppMsg", "1", ""},
        {"Reset", "1", ""},
    };
    // The stages must keep this order, because each is reached from the one before. The rows for
    // WaitStartUpdating leave out StartUpdates and Reset, and those for Running leave out Reset,
    // since there these commands would move the client on and spoil the rows after them.
    struct Stage
    {
        RuxCsEpClientState state;
        std::vector<Row> rows;
    } stages[] = {
        {RUXCSEPCLIENT_State_Joining, refusedAll},
        {RUXCSEPCLIENT_State_WaitStartUpdating,
         {{"JoinConf", "1", ""},
          {"LeaveConf", "1", ""},
          {"StartRing", "1", ""},
          {"StopRing", "1", ""},
          {"StartAlert", "1", ""},
          {"StopAlert", "1", ""},
          {"EndpointStatus", "0", "endpointStatus"},
          {"AppMsg", "0", "appMsg hi"}}},
        {RUXCSEPCLIENT_State_Running,
         {{"StartUpdates", "0", ""},
          {"JoinConf", "0", "joinConf C1 D 1 R (null) (null) 0"},
          {"LeaveConf", "0", "leaveConf"},
          {"StartRing", "0", "startRing S 9"},
          {"StopRing", "0", "stopRing"},
          {"StartAlert", "0", "startAlert T"},
          {"StopAlert", "0", "stopAlert 3"},
          {"EndpointStatus", "0", "endpointStatus"},
          {"AppMsg", "0", "appMsg hi"}}},
        {RUXCSEPCLIENT_State_WaitExitAck, refusedAll},
        {RUXCSEPCLIENT_State_Idle, refusedAll},
    };
    StartManager();
    Build();
    // Only the ConnCheck is scripted. The Join therefore stays unanswered and keeps the client in
    // Joining until the next stage acknowledges it by hand.
    ASSERT_TRUE(manager->Answer("ConnCheck", Ack("<ConnCheck/>")));
    UseManager();
    ASSERT_TRUE(RuxCsEpClientStart(&client));
    ASSERT_TRUE(WaitReceived("ConnCheck", 1));
    uint32_t id = 100;
    for (const Stage& stage : stages)
    {
        SCOPED_TRACE(StateName(stage.state));
        if (stage.state == RUXCSEPCLIENT_State_WaitStartUpdating)
        {
            // The Join that followed the ConnCheck is answered now.
            ASSERT_TRUE(WaitReceived("Join", 1));
            ASSERT_TRUE(
                manager->Send(Conn(), Ack(kJoinOk, Field(Received("Join")[0], "MessageId"))));
        }
        if (stage.state == RUXCSEPCLIENT_State_Running)
        {
            ASSERT_TRUE(manager->Send(Conn(), Command("<StartUpdates/>", id++)));
            // Waiting for the callback here puts "startUpdates" in the list before the stage notes
            // its length, so it is not counted among the events of the rows. The StartUpdates row
            // that follows is accepted again but causes no second callback.
            ASSERT_TRUE(RuxTestWaitFor([&] { return app.Count("startUpdates") == 1; }));
        }
        if (stage.state == RUXCSEPCLIENT_State_WaitExitAck)
        {
            ASSERT_TRUE(RuxCsEpClientExit(&client));
        }
        if (stage.state == RUXCSEPCLIENT_State_Idle)
        {
            ASSERT_TRUE(
                manager->Send(Conn(), Ack("<Exit/>", Field(Received("Exit")[0], "MessageId"))));
        }
        ASSERT_TRUE(WaitState(stage.state));
        // The stage's commands go out together; an AppMsg after them is answered in every state,
        // so its answer tells that all of them were handled.
        const size_t events = app.Events().size();
        // The rows take consecutive ids from here, so row i is looked up as first + i and the
        // probe has the id after the last row.
        const uint32_t first = id;
        for (const Row& row : stage.rows)
        {
            ASSERT_TRUE(manager->Send(Conn(), Command(content(row.command), id++)));
        }
        const uint32_t probe = id++;
        ASSERT_TRUE(
            manager->Send(Conn(), Command("<AppMsg><AppMsg>cA==</AppMsg></AppMsg>", probe)));
        // Commands are handled one after another on one thread, so once the probe is answered all
        // rows before it are done and the event list can be read. The probe itself is refused with
        // "1" in three of the stages, which is as good as an acceptance here.
        ASSERT_NE(ResultOf(probe, probe), "none");
        std::vector<std::string> expected;
        for (size_t i = 0; i < stage.rows.size(); ++i)
        {
            const Row& row = stage.rows[i];
            SCOPED_TRACE(row.command);
            EXPECT_EQ(ResultOf(first + static_cast<uint32_t>(i), probe), row.result);
            if (*row.event)
                expected.push_back(row.event);
        }
        const auto all = app.Events();
        std::vector<std::string> seen(all.begin() + static_cast<long>(events), all.end());
        // The probe reaches the application in WaitStartUpdating and Running, and its "appMsg p"
        // line belongs to no row. The rows send another payload, so their own "appMsg hi" is kept.
        seen.erase(std::remove(seen.begin(), seen.end(), "appMsg p"), seen.end());
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(State(), stage.state);
    }
    // The counts follow from the stages. StartUpdates is accepted once more in Running, which
    // gives one "ignoring", and refused in the three stages of refusedAll. JoinConf is refused in
    // those three and in WaitStartUpdating, which makes four.
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "EpClient EP received unexpected StartUpdates command, ignoring."),
              1u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "EpClient EP received unexpected StartUpdates command, rejected."),
              3u);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "EpClient EP received unexpected EndpointStatus command, ignoring."),
              3u);
    EXPECT_EQ(
        log.Count(RUX_LOG_WARNING, "EpClient EP received unexpected JoinConf command, rejected."),
        4u);
    EXPECT_EQ(app.Count("startUpdates"), 1u);
    // The EndpointStatus answer carries what the application filled in, and no empty router id or
    // zero last alert.
    std::vector<std::string> statusAnswers;
    for (const std::string& doc : Docs(Conn()))
        if (Is(doc, "EndpointStatus"))
            statusAnswers.push_back(doc);
    // Two answers to EndpointStatus exist, one from WaitStartUpdating and one from Running; the
    // three other stages sent none.
    ASSERT_EQ(statusAnswers.size(), 2u);
    EXPECT_EQ(Field(statusAnswers[0], "ConferenceId"), "C7");
    EXPECT_EQ(Field(statusAnswers[0], "Ringing"), "true");
    EXPECT_EQ(Field(statusAnswers[0], "LastRing"), "Rejected");
    EXPECT_EQ(Field(statusAnswers[0], "RouterId"), "(absent)");
    EXPECT_EQ(Field(statusAnswers[0], "LastAlert"), "(absent)");
}

TEST_F(EpClientTest, ResetEndsInIdle)
{
    struct
    {
        std::string type;
        RuxCsEpClientStatus status;
    } cases[] = {
        {"shutdown", RUXCSEPCLIENT_Status_ShutdownRequested},
        {"restart", RUXCSEPCLIENT_Status_RestartRequested},
        {"reboot", RUXCSEPCLIENT_Status_RebootRequested},
        {"clear", RUXCSEPCLIENT_Status_ClearRequested},
        {"powercycle", RUXCSEPCLIENT_Status_BadComms},
    };
    LogCapture log;
    Register();
    uint32_t id = 500;
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.type);
        // Back to a registered state: an address change joins again.
        Str nm("NM"), address(manager->Address());
        ASSERT_TRUE(RuxCsEpClientChangeNmAddress(&client, nm.p(), address.p()));
        ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_WaitStartUpdating));
        const uint32_t command = id++;
        ASSERT_TRUE(manager->Send(
            Conn(), Command("<Reset><ResetType>" + test.type + "</ResetType></Reset>", command)));
        ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_Idle));
        EXPECT_EQ(Status(), test.status);
        // The command is acknowledged with success even for the unknown type "powercycle". What
        // differs is the status the client ends with, BadComms, and the warning counted below.
        EXPECT_EQ(ResultOf(command, command), "0");
    }
    EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                        "EpClient EP received unknown reset option, dropping communications."),
              1u);
}

TEST_F(EpClientTest, ApplicationAnswersAfterTheClientLeftRunning)
{
    struct
    {
        bool accept;
        bool exitFirst;
        std::string result;
        // Number of warnings expected for each reason. The two are independent: when the
        // application declines after it has already called Exit, the client logs both.
        size_t declined, notRunning;
    } cases[] = {
        {true, false, "0", 0, 0},
        {false, false, "1", 1, 0},
        {true, true, "1", 0, 1},
        {false, true, "1", 1, 1},
    };
    ASSERT_NO_FATAL_FAILURE(Register());
    uint32_t id = 700;
    for (const auto& test : cases)
    {
        SCOPED_TRACE(std::to_string(test.accept) + " " + std::to_string(test.exitFirst));
        // The two cases with exitFirst leave the client outside Running, so the next round
        // registers again. After the others the client is still Running and is used as it is.
        if (State() != RUXCSEPCLIENT_State_Running)
        {
            Str nm("NM"), address(manager->Address());
            ASSERT_TRUE(RuxCsEpClientChangeNmAddress(&client, nm.p(), address.p()));
            ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_WaitStartUpdating));
            ToRunning();
        }
        app.accept = test.accept;
        app.exitFirst = test.exitFirst;
        // A fresh capture for each round makes the counts below those of this command alone.
        LogCapture log;
        const uint32_t command = id++;
        ASSERT_TRUE(manager->Send(Conn(), Command("<JoinConf><ConferenceId>C</ConferenceId>"
                                                  "<DisplayName>D</DisplayName><Resume>false"
                                                  "</Resume><RouterId>R</RouterId></JoinConf>",
                                                  command)));
        EXPECT_EQ(ResultOf(command, command), test.result);
        EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                            "EpClient EP rejecting JoinConf command because of "
                            "application request."),
                  test.declined);
        EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                            "EpClient EP rejecting JoinConf command because "
                            "client no longer running."),
                  test.notRunning);
        // The digit in this line is the application's own choice, not the result code. For an
        // acceptance given after Exit the log ends in 1 while the manager receives result code 1
        // as well, there meaning refused.
        EXPECT_EQ(log.Count(RUX_LOG_INFO, std::string("EpClient EP JoinConfResponse:") +
                                              (test.accept ? "1" : "0")),
                  1u);
    }
    // An AppMsg answer carries the result data, declined or not.
    app.accept = false;
    app.exitFirst = false;
    app.resultData = "ok!";
    Str nm("NM"), address(manager->Address());
    ASSERT_TRUE(RuxCsEpClientChangeNmAddress(&client, nm.p(), address.p()));
    ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_WaitStartUpdating));
    // ToRunning is not needed before this command, because AppMsg reaches the application in
    // WaitStartUpdating already.
    ASSERT_TRUE(manager->Send(Conn(), Command("<AppMsg><AppMsg>aGk=</AppMsg></AppMsg>", 799)));
    EXPECT_EQ(ResultOf(799, 799), "1");
    std::string answer;
    for (const std::string& doc : Docs(Conn()))
        if (Field(doc, "MessageId") == "799")
            answer = doc;
    EXPECT_EQ(Field(answer, "ResultData"), "b2sh");
}

TEST_F(EpClientTest, Notifications)
{
    LogCapture log;
    StartManager();
    Build();
    ASSERT_TRUE(manager->Answer("ConnCheck", Ack("<ConnCheck/>")));
    UseManager();
    ASSERT_TRUE(RuxCsEpClientStart(&client));
    ASSERT_TRUE(WaitReceived("Join", 1));
    // Joining: neither Exit nor the two notifications are allowed.
    Bytes payload("ev");
    EXPECT_FALSE(RuxCsEpClientExit(&client));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "EpClient EP NM Exit send not allowed."), 1u);
    EXPECT_FALSE(RuxCsEpClientSendAppEvent(&client, const_cast<char*>("a0"), payload.p()));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "EpClient EP NM AppEvent send not allowed."), 1u);
    ASSERT_TRUE(manager->Send(Conn(), Ack(kJoinOk, Field(Received("Join")[0], "MessageId"))));
    ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_WaitStartUpdating));

    EXPECT_FALSE(RuxCsEpClientSendEndpointChanged(&client, const_cast<char*>("c0"), nullptr,
                                                  nullptr, false, 0, false, 0));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "EpClient EP NM EndpointChanged send not allowed."), 1u);
    // Lines of both levels are counted before and after the call to show that a missing payload is
    // refused silently, unlike a send in the wrong state, which logs an error.
    const size_t lines = log.CountLevel(RUX_LOG_INFO) + log.CountLevel(RUX_LOG_ERROR);
    EXPECT_FALSE(RuxCsEpClientSendAppEvent(&client, const_cast<char*>("a1"), nullptr));
    EXPECT_EQ(log.CountLevel(RUX_LOG_INFO) + log.CountLevel(RUX_LOG_ERROR), lines);

    // AppEvent in WaitStartUpdating: acknowledged (OK), rejected (unknown), timed out.
    ASSERT_TRUE(manager->Answer("AppEvent", Ack("<AppEvent/>")));
    EXPECT_TRUE(RuxCsEpClientSendAppEvent(&client, const_cast<char*>("a2"), payload.p()));
    ASSERT_TRUE(RuxTestWaitFor([&] { return app.Count("appEventAck") == 1; }));
    ASSERT_TRUE(
        manager->Answer("AppEvent", Ack("<AppEvent><ResultCode>unknown</ResultCode></AppEvent>")));
    EXPECT_TRUE(RuxCsEpClientSendAppEvent(&client, const_cast<char*>("a3"), payload.p()));
    ASSERT_TRUE(RuxTestWaitFor([&] { return app.Count("appEventAck") == 2; }));
    ASSERT_TRUE(manager->Hold("AppEvent"));
    // This request stays open while the client goes on to Running. It is reported only when the
    // clock moves, together with the second EndpointChanged and the Exit.
    EXPECT_TRUE(RuxCsEpClientSendAppEvent(&client, const_cast<char*>("a4"), payload.p()));

    ToRunning();
    Str conf("C5"), empty;
    ASSERT_TRUE(manager->Answer("EndpointChanged", Ack("<EndpointChanged/>")));
    // The router id is passed as an empty string and not as null. The document below shows that
    // the client leaves the element out in that case too.
    EXPECT_TRUE(RuxCsEpClientSendEndpointChanged(&client, const_cast<char*>("c1"), conf.p(),
                                                 empty.p(), true, RUXCSEPCLIENT_LastRing_Busy,
                                                 false, RUXCSEPCLIENT_LastAlert_None));
    ASSERT_TRUE(RuxTestWaitFor([&] { return app.Count("endpointChangedAck") == 1; }));
    const std::string changed = Received("EndpointChanged").back();
    EXPECT_EQ(Field(changed, "ConferenceId"), "C5");
    EXPECT_EQ(Field(changed, "RouterId"), "(absent)");
    EXPECT_EQ(Field(changed, "LastRing"), "Busy");
    EXPECT_EQ(Field(changed, "LastAlert"), "(absent)");
    ASSERT_TRUE(manager->Hold("EndpointChanged"));
    EXPECT_TRUE(RuxCsEpClientSendEndpointChanged(&client, const_cast<char*>("c2"), nullptr, nullptr,
                                                 false, 0, false, 0));
    // Exit held: WaitExitAck, then its time-out gives ExitFailed (the other two time out too).
    ASSERT_TRUE(manager->Hold("Exit"));
    EXPECT_TRUE(RuxCsEpClientExit(&client));
    EXPECT_EQ(State(), RUXCSEPCLIENT_State_WaitExitAck);
    // 8 s are enough for the three held requests to time out, yet short of the first heartbeat run
    // at 10 s. The change to Idle can therefore only come from the Exit's own time-out.
    clock->AdvanceSeconds(8);
    ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_Idle));
    EXPECT_EQ(Status(), RUXCSEPCLIENT_Status_ExitFailed);
    ASSERT_TRUE(RuxTestWaitFor([&] { return app.Count("endpointChangedAck") == 2; }));
    ASSERT_TRUE(RuxTestWaitFor([&] { return app.Count("appEventAck") == 3; }));
    Runs(2);
    const std::vector<std::string> events = app.AckEvents();
    // The contexts a0, a1 and c0 of the refused sends are missing from the list: a send that
    // returned false is not acknowledged later. The two timer runs before this also show that no
    // request is reported twice.
    EXPECT_EQ(events, (std::vector<std::string>{"appEventAck a2 1 1", "appEventAck a3 1 0",
                                                "appEventAck a4 0 0", "endpointChangedAck c1 1",
                                                "endpointChangedAck c2 0"}));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "EpClient EP AppEventAck rejected."), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "EpClient EP ExitAck timeout, going to idle."), 1u);

    // Exit acknowledged: ExitAcked.
    Str nm("NM"), address(manager->Address());
    // The first Join of this test was acknowledged by hand, so the manager has no rule for it
    // until now. The joins after the address changes below need one.
    ASSERT_TRUE(manager->Answer("Join", Ack(kJoinOk)));
    ASSERT_TRUE(RuxCsEpClientChangeNmAddress(&client, nm.p(), address.p()));
    ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_WaitStartUpdating));
    ASSERT_TRUE(manager->Answer("Exit", Ack("<Exit/>")));
    EXPECT_TRUE(RuxCsEpClientExit(&client));
    ASSERT_TRUE(RuxTestWaitFor([&] { return Status() == RUXCSEPCLIENT_Status_ExitAcked; }));
    EXPECT_EQ(State(), RUXCSEPCLIENT_State_Idle);

    // An Exit that cannot be sent (the EMCP client has no manager any more): Idle, ExitFailed.
    ASSERT_TRUE(RuxCsEpClientChangeNmAddress(&client, nm.p(), address.p()));
    ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_WaitStartUpdating));
    // Takes the address from the inner EMCP client behind the outer one's back. The outer client
    // still believes it is in WaitStartUpdating, so Exit passes its state check and fails only at
    // the send; it returns true all the same.
    ASSERT_TRUE(RuxCsEmcpClientChangeNmAddress(&client.emcpClient, nullptr, nullptr));
    RuxCsEmcpClientDisconnectNm(&client.emcpClient);
    EXPECT_TRUE(RuxCsEpClientExit(&client));
    EXPECT_EQ(State(), RUXCSEPCLIENT_State_Idle);
    EXPECT_EQ(Status(), RUXCSEPCLIENT_Status_ExitFailed);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "EpClient EP Exit could not be sent."), 1u);
    // Each address change sets the status back to OK, which is why an "OK Joining" stands between
    // the results of the three Exit attempts.
    EXPECT_EQ(app.Statuses(),
              (std::vector<std::string>{"ExitFailed Idle", "OK Joining", "ExitAcked Idle",
                                        "OK Joining", "ExitFailed Idle"}));
}

// A join that is not accepted: the status after 30 s, and whether the client starts over on a new
// connection (at 120 or 130 s, by the back-off stage's random phase).
TEST_F(EpClientTest, JoinTimeoutsAndRejects)
{
    struct
    {
        std::string rejectCode;  // "" : the Join is never answered
        RuxCsEpClientStatus after30;
        // Only the unanswered Join leads to a new connection within 130 s. With the two reject
        // codes the manager is evidently there, and the client keeps retrying on the connection it
        // has.
        bool restarts;
    } cases[] = {
        {"", RUXCSEPCLIENT_Status_NoComms, true},
        {"ContactLost", RUXCSEPCLIENT_Status_ContactLost, false},
        {"SystemError", RUXCSEPCLIENT_Status_NmSysErr, false},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.rejectCode);
        StartManager();
        Build();
        ASSERT_TRUE(manager->Answer("ConnCheck", Ack("<ConnCheck/>")));
        // A rejected Join ends every run's exchange, and the next ConnCheck goes out only once it
        // has: wait for it however busy the machine is. An unanswered one stays pending.
        settleMilliseconds = 40;
        if (!test.rejectCode.empty())
        {
            ASSERT_TRUE(manager->Answer("Join", Ack(JoinReject(test.rejectCode))));
            settleMilliseconds = 5000;
        }
        UseManager();
        ASSERT_TRUE(RuxCsEpClientStart(&client));
        ASSERT_TRUE(WaitReceived("Join", 1));
        Runs(2);
        EXPECT_EQ(Status(), RUXCSEPCLIENT_Status_OK);
        // One ConnCheck was sent at the start and one at each of the runs at 10 s and 20 s, which
        // makes three.
        EXPECT_GE(Received("ConnCheck").size(), 3u);  // retried at every run
        Runs(1);
        EXPECT_EQ(Status(), test.after30);
        Runs(8);  // 110 s
        EXPECT_EQ(manager->Connections(), 1u);
        Runs(1);
        const bool at120 = manager->Connections() == 2;
        Runs(1);
        // The runs so far add up to 130 s, the later of the two possible moments, so the restart
        // must have happened by now. The value noted at 120 s is only printed when the check
        // fails.
        EXPECT_EQ(manager->Connections(), test.restarts ? 2u : 1u) << at120;
        EXPECT_EQ(State(), RUXCSEPCLIENT_State_Joining);
        EXPECT_EQ(app.Statuses(), (std::vector<std::string>{Name(test.after30) + " Joining"}));
        RuxCsEpClientDestruct(&client);
        built = false;
        manager.reset();
        // The next round's manager numbers its connections from 0 again. Without this, Docs would
        // return the documents of the round before and the waits would pass at once.
        docCache.clear();
        app.statuses.clear();
    }
}

TEST_F(EpClientTest, FinalJoinRejectsEndInIdle)
{
    struct
    {
        std::string rejectCode;  // "" : an unknown code, which only a direct call can carry
        RuxCsEpClientStatus status;
    } cases[] = {
        {"BadSessionId", RUXCSEPCLIENT_Status_BadSessionId},
        {"BadVersion", RUXCSEPCLIENT_Status_BadVersion},
        {"", RUXCSEPCLIENT_Status_BadComms},
    };
    StartManager();
    Build();
    ASSERT_TRUE(manager->Answer("ConnCheck", Ack("<ConnCheck/>")));
    UseManager();
    ASSERT_TRUE(RuxCsEpClientStart(&client));
    // Connection 0 belongs to the Start above, whose Join is never answered. The first case
    // therefore looks at connection 1 and waits until there are two in total.
    size_t connection = 0;  // each address change joins on a new one
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.rejectCode);
        Str nm("NM"), address(manager->Address());
        if (test.rejectCode.empty())
        {
            ASSERT_TRUE(manager->Hold("Join"));
        }
        else
        {
            ASSERT_TRUE(manager->Answer("Join", Ack(JoinReject(test.rejectCode))));
        }
        ASSERT_TRUE(RuxCsEpClientChangeNmAddress(&client, nm.p(), address.p()));
        ++connection;
        ASSERT_TRUE(manager->WaitForConnections(connection + 1));
        // The Join has gone out: nothing is on its way any more.
        ASSERT_TRUE(RuxTestWaitFor(
            [&]
            {
                const auto all = Docs(connection);
                return std::any_of(all.begin(), all.end(),
                                   [](const std::string& doc) { return Is(doc, "Join"); });
            }));
        if (test.rejectCode.empty())
        {
            ASSERT_EQ(State(), RUXCSEPCLIENT_State_Joining);
            // Calls the handler for a join acknowledgement from the test thread instead of going
            // through the socket. The real Join is held, so no answer from the manager can compete
            // with this one.
            RuxCsEpClientReceivedJoinAck(&client.emcpClient, &client, nullptr, 1, 9, nullptr,
                                         nullptr, nullptr);
        }
        ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_Idle));
        EXPECT_EQ(Status(), test.status);
        // Idle: the timer sends nothing more.
        const size_t sent = Docs(connection).size();
        Runs(2);
        EXPECT_EQ(Docs(connection).size(), sent);
    }
}

// Without HeartbeatAcks the status becomes NoComms after the effective heartbeat timeout, and the
// same run drops the connection and joins again on a new one.
TEST_F(EpClientTest, HeartbeatTimeouts)
{
    struct
    {
        uint32_t given;
        int waitSeconds;
        std::string inJoin;
    } cases[] = {
        {0, 40, "(absent)"}, {5, 20, "20"}, {19, 20, "20"}, {20, 20, "20"}, {300, 300, "300"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.given);
        settleMilliseconds = 0;  // nothing is answered but the rejoin, which the test waits for
        ASSERT_NO_FATAL_FAILURE(Register(test.given));
        EXPECT_EQ(Field(Received("Join")[0], "HeartbeatTimeout"), test.inJoin);
        ASSERT_TRUE(manager->Hold("Heartbeat"));
        Runs(test.waitSeconds / 10 - 1);
        EXPECT_EQ(Status(), RUXCSEPCLIENT_Status_OK);
        // One heartbeat goes out in each run before the time limit. For 300 s that is 29 runs with
        // 29 heartbeats and the status still OK; the thirtieth finds the limit reached. For 20 s
        // it is one run, and the second one decides.
        const size_t beats = static_cast<size_t>(test.waitSeconds / 10 - 1);
        EXPECT_TRUE(WaitReceived("Heartbeat", beats));
        EXPECT_EQ(Received("Heartbeat").size(), beats);
        EXPECT_EQ(manager->Connections(), 1u);
        Runs(1);
        ASSERT_TRUE(manager->WaitForConnections(2));
        ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_WaitStartUpdating));
        EXPECT_EQ(app.Statuses(),
                  (std::vector<std::string>{"NoComms WaitStartUpdating", "OK WaitStartUpdating"}));
        RuxCsEpClientDestruct(&client);
        built = false;
        manager.reset();
        docCache.clear();
        app.statuses.clear();
    }
}

// A join accepted without authorization: NotAuthorized acknowledgements are fine for 30 s.
TEST_F(EpClientTest, AuthorizationWait)
{
    LogCapture log;
    // The timer runs at 10, 20, 30 and 40 s after the start, while the wait counts from the
    // accepted join. Accepted at 0 s, the limit of 30 s is met by the third run. Accepted at 1 s,
    // that run sees 29 s and the status turns only at the fourth.
    for (uint64_t offset : {0, 1})
    {
        SCOPED_TRACE(offset);
        StartManager();
        Build();
        ASSERT_TRUE(manager->Answer("ConnCheck", Ack("<ConnCheck/>")));
        ASSERT_TRUE(manager->Answer("Heartbeat", Ack(HeartbeatAck("NotAuthorized"))));
        UseManager();
        ASSERT_TRUE(RuxCsEpClientStart(&client));
        ASSERT_TRUE(WaitReceived("Join", 1));
        clock->AdvanceSeconds(offset);
        // WaitAuthorization stands in the RejectCode element and yet the join counts as accepted:
        // the client takes the session id, goes to WaitStartUpdating and starts to send
        // heartbeats.
        ASSERT_TRUE(manager->Send(Conn(), Ack("<Join><Version>V</Version><SessionId>S</SessionId>"
                                              "<RejectCode>WaitAuthorization</RejectCode></Join>",
                                              Field(Received("Join")[0], "MessageId"))));
        ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_WaitStartUpdating));
        // The first step is shortened by the offset already spent, 9 s instead of 10, so that both
        // rounds have the clock at 20 s after the start here.
        Runs(2, 10 - offset);
        EXPECT_EQ(Status(), RUXCSEPCLIENT_Status_OK);
        Runs(1);  // 30 s after the start: 30 s or 29 s after the accept
        ASSERT_EQ(Received("Heartbeat").size(), 3u);
        EXPECT_EQ(Status(),
                  offset == 0 ? RUXCSEPCLIENT_Status_LongAuthWait : RUXCSEPCLIENT_Status_OK);
        Runs(1);
        EXPECT_EQ(Status(), RUXCSEPCLIENT_Status_LongAuthWait);
        // Authorized at last.
        ASSERT_TRUE(manager->Answer("Heartbeat", Ack("<Heartbeat/>")));
        Runs(1);
        EXPECT_EQ(Status(), RUXCSEPCLIENT_Status_OK);
        EXPECT_EQ(app.Statuses(), (std::vector<std::string>{"LongAuthWait WaitStartUpdating",
                                                            "OK WaitStartUpdating"}));
        RuxCsEpClientDestruct(&client);
        built = false;
        manager.reset();
        docCache.clear();
        app.statuses.clear();
    }
    // After authorization a NotAuthorized acknowledgement is a fault.
    Register();
    ToRunning();
    ASSERT_TRUE(manager->Answer("Heartbeat", Ack(HeartbeatAck("NotAuthorized"))));
    Runs(1);
    ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_Idle));
    EXPECT_EQ(Status(), RUXCSEPCLIENT_Status_BadComms);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "EpClient EP HeartbeatAck idicates not authorized after we "
                        "were authorized."),
              1u);
}

// A Heartbeat outstanding when an address change drops the connection gets no acknowledgement; the
// heartbeats go on on the new connection all the same.
TEST_F(EpClientTest, HeartbeatsGoOnAfterAnAddressChange)
{
    // (A configured local address overrides the one the ConnCheckAck reports.)
    localAddress.emplace("203.0.113.9:7000");
    Register();
    EXPECT_EQ(Field(Received("Join")[0], "LocalAddress"), "203.0.113.9:7000");
    ToRunning();
    ASSERT_TRUE(manager->Hold("Heartbeat"));
    Runs(1);
    ASSERT_TRUE(WaitReceived("Heartbeat", 1));
    Str nm("NM"), address(manager->Address());
    ASSERT_TRUE(RuxCsEpClientChangeNmAddress(&client, nm.p(), address.p()));
    ASSERT_TRUE(manager->WaitForConnections(2));
    ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_WaitStartUpdating));
    ASSERT_TRUE(manager->Answer("Heartbeat", Ack("<Heartbeat/>")));
    Runs(1);
    // WaitReceived looks at the newest connection only, so this heartbeat was sent after the
    // address change. It would not appear if the request lost with the old connection still
    // counted as pending.
    EXPECT_TRUE(WaitReceived("Heartbeat", 1));
    Runs(1);
    EXPECT_TRUE(WaitReceived("Heartbeat", 2));
    EXPECT_EQ(Status(), RUXCSEPCLIENT_Status_OK);
}

// EndpointChanged and AppEvent requests still awaiting their acknowledgement when the manager
// connection is dropped (by an address change, by Stop) are reported once each as not received,
// and nothing more comes when their time-outs would have passed.
TEST_F(EpClientTest, NotificationsInFlightAreReportedWhenTheConnectionIsDropped)
{
    Register();
    ToRunning();
    ASSERT_TRUE(manager->Hold("EndpointChanged"));
    ASSERT_TRUE(manager->Hold("AppEvent"));
    Bytes payload("ev");
    auto sendBoth = [&](const char* changed, const char* event)
    {
        ASSERT_TRUE(RuxCsEpClientSendEndpointChanged(&client, const_cast<char*>(changed), nullptr,
                                                     nullptr, false, 0, false, 0));
        ASSERT_TRUE(RuxCsEpClientSendAppEvent(&client, const_cast<char*>(event), payload.p()));
        // Both requests must have reached the manager before the connection is dropped, or the
        // test would not cover requests in flight. The AppEvent is sent last on the same
        // connection, so its arrival means that the EndpointChanged has arrived too.
        ASSERT_TRUE(WaitReceived("AppEvent", 1));
    };
    sendBoth("c1", "a1");
    Str nm("NM"), address(manager->Address());
    ASSERT_TRUE(RuxCsEpClientChangeNmAddress(&client, nm.p(), address.p()));
    ASSERT_TRUE(manager->WaitForConnections(2));
    ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_WaitStartUpdating));
    // EndpointChanged may be sent only in Running, and the rejoin has left the client in
    // WaitStartUpdating.
    ToRunning();
    sendBoth("c2", "a2");
    RuxCsEpClientStop(&client);
    // Moves the clock past the point where the held requests would have timed out, so that a
    // second report from a forgotten time-out would show up in the list below.
    clock->AdvanceSeconds(10);
    ASSERT_TRUE(clock->WaitForIdle(1));

    const std::vector<std::string> events = app.AckEvents();
    EXPECT_EQ(events,
              (std::vector<std::string>{"appEventAck a1 0 0", "appEventAck a2 0 0",
                                        "endpointChangedAck c1 0", "endpointChangedAck c2 0"}));
}

TEST_F(EpClientTest, BackoffAttempts)
{
    LogCapture log;
    Build();
    client.status = RUXCSEPCLIENT_Status_NoComms;
    auto attempts = [&](uint32_t from, uint32_t to, uint32_t random)
    {
        std::vector<uint32_t> at;
        client.backoffCount = from;
        while (client.backoffCount < to)
        {
            // The call under test advances the count itself, so the value is noted first and names
            // the run in which the attempt was allowed. This is also what ends the loop.
            const uint32_t count = client.backoffCount;
            if (RuxCsEpClientHeartbeatAttemptRequestWithRandom(&client, random))
                at.push_back(count);
        }
        return at;
    };
    // A stage allows six attempts and then the spacing doubles: 1 from count 0, 2 from 6, 4 from
    // 18, 8 from 42. With spacing s a stage starts at 6 * (s - 1), which gives 90 for 16 and 12282
    // for 2048, the starting points used below.
    EXPECT_EQ(attempts(0, 60, 0), (std::vector<uint32_t>{0,  1,  2,  3,  4,  5,  6,  8,  10, 12, 14,
                                                         16, 18, 22, 26, 30, 34, 38, 42, 50, 58}));
    // The doubling stops: from 12282 on every 2048th run, for good.
    EXPECT_EQ(attempts(12282, 12282 + 3 * 2048 + 1, 0),
              (std::vector<uint32_t>{12282, 14330, 16378, 18426}));
    // Any window of 2 * 2048 runs holds exactly two attempts at that spacing, whatever the phase,
    // so only their number is checked. The start near the upper end of the 32-bit range shows that
    // the spacing does not grow further.
    EXPECT_EQ(attempts(4000000000u, 4000000000u + 2 * 2048, 0).size(), 2u);
    // A random value shifts the attempts of the stage it starts (spacing 4 here) by less than the
    // spacing: the first attempt stays, the next comes 4 - r mod 4 runs later, then every 4.
    for (uint32_t random : {0u, 1u, 2u, 3u, 6u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(random);
        std::vector<int> runs;
        // Count 18 opens the stage with spacing 4. A random value of 3 moves the count ahead by 3
        // after the first attempt, from 19 to 22, so the attempts fall in runs 0, 1, 5 and 9. With
        // 0 they fall in runs 0, 4 and 8.
        client.backoffCount = 18;
        for (int run = 0; run < 20; ++run)
            if (RuxCsEpClientHeartbeatAttemptRequestWithRandom(&client, random))
                runs.push_back(run);
        const int shift = static_cast<int>(random % 4);
        ASSERT_GE(runs.size(), 3u);
        EXPECT_EQ(runs[0], 0);
        EXPECT_EQ(runs[1], shift == 0 ? 4 : 4 - shift);
        EXPECT_EQ(runs[2] - runs[1], 4);
    }
    // A status outside the three resets the count.
    client.backoffCount = 77;
    client.status = RUXCSEPCLIENT_Status_LongAuthWait;
    EXPECT_TRUE(RuxCsEpClientHeartbeatAttemptRequest(&client));
    EXPECT_EQ(client.backoffCount, 0u);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                        "BackoffCount reset to 0 because of status "
                        "RUXCSEPCLIENT_Status_LongAuthWait."),
              1u);
    // The random phase of the timer's own entry comes from the runtime and stays below spacing.
    client.status = RUXCSEPCLIENT_Status_ContactLost;
    client.backoffCount = 90;  // the start of the stage with spacing 16
    EXPECT_TRUE(RuxCsEpClientHeartbeatAttemptRequest(&client));
    // One step for the run itself plus a phase from 0 to 15. The value is drawn at run time, so
    // only its range can be checked.
    EXPECT_GE(client.backoffCount, 91u);
    EXPECT_LT(client.backoffCount, 91u + 16u);
    // An address change on a started client resets it too.
    ASSERT_TRUE(RuxCsEpClientStart(&client));
    client.backoffCount = 50;
    Str nm("NM"), nowhere("127.0.0.1:1");
    ASSERT_TRUE(RuxCsEpClientChangeNmAddress(&client, nm.p(), nowhere.p()));
    EXPECT_EQ(client.backoffCount, 0u);
}

// Without an address the client waits for the manager to connect and send Connect.
class EpClientPassiveTest : public EpClientTest
{
protected:
    void SetUp() override
    {
        EpClientTest::SetUp();
        StartManager();
        Build();
        AnswerJoins();
        // A listener added before the start only binds at the start, which drops it without a
        // word when its port is taken: the client is started first, so that every address added
        // binds at once and a taken port is refused here and the next one tried.
        ASSERT_TRUE(RuxCsEpClientStart(&client));
        ASSERT_EQ(State(), RUXCSEPCLIENT_State_WaitConnect);
        for (int attempt = 0; attempt < 20 && !listening; ++attempt)
        {
            // Gives ports from 20000 to 49999. The process id keeps test processes that run side
            // by side apart, and each attempt moves on by 137: process 4000 tries 34000 first,
            // then 34137.
            port = static_cast<uint16_t>(20000 + (getpid() * 11 + attempt * 137) % 30000);
            RuxSocketAddress address;
            RuxSocketAddressConstructFromCStr(&address,
                                              ("127.0.0.1:" + std::to_string(port)).c_str());
            // False means that the port could not be bound, and the loop goes on with the next
            // one. The address is destructed in every round, whatever the result.
            listening = RuxCsEpClientAddListenAddr(&client, &address);
            RuxSocketAddressDestruct(&address);
        }
        ASSERT_TRUE(listening);
    }
    // The manager's connection to the client's listener: refused once on a busy machine right
    // after the start (both tests of the suite within 0.1 s), so it is tried again until the
    // listener takes it.
    int ConnectAs(const std::string& endpoint)
    {
        int index = -1;
        RuxTestWaitFor([&] { return (index = manager->Connect(port)) >= 0; });
        if (index >= 0)
            manager->Send(static_cast<size_t>(index), Connect(endpoint));
        // The index of the new connection as the manager counts it, or -1 when the listener did
        // not take one in time; no Connect is sent in that case.
        return index;
    }

    uint16_t port = 0;
    bool listening = false;
};

TEST_F(EpClientPassiveTest, ConnectNamingTheEndpointStartsTheJoin)
{
    LogCapture log;
    ASSERT_GE(ConnectAs("EP"), 0);
    ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_WaitStartUpdating));
    const auto docs = manager->Received(0);
    ASSERT_GE(docs.size(), 3u);
    // The answer to Connect comes first and confirms the endpoint id; only then does the client
    // start its own ConnCheck and Join over the connection the manager opened.
    EXPECT_EQ(Field(docs[0], "ConnectOk"), "true");
    EXPECT_TRUE(Is(docs[1], "ConnCheck"));
    EXPECT_TRUE(Is(docs[2], "Join"));
    ToRunning();
    EXPECT_EQ(app.Count("startUpdates"), 1u);
}

TEST_F(EpClientPassiveTest, ConnectNamingAnotherEndpointEndsInBadConnect)
{
    ASSERT_GE(ConnectAs("OTHER"), 0);
    ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_Idle));
    EXPECT_EQ(Status(), RUXCSEPCLIENT_Status_BadConnect);
    EXPECT_EQ(app.Statuses(), (std::vector<std::string>{"BadConnect Idle"}));
    Str out("untouched");
    ASSERT_NE(RuxCsEpClientGetExpectedEndpointId(&client, out.p()), nullptr);
    // The getter names the id the manager asked for, not the client's own. It replaces the earlier
    // content of the output string, while a refusal further down leaves "kept" in place.
    EXPECT_EQ(S(out.p()), "OTHER");
    EXPECT_EQ(RuxCsEpClientGetParticipantId(&client, out.p()), nullptr);
    // A matching Connect now (no contact was made) drops the manager connection; still Idle.
    LogCapture log;
    // Idle is kept until the application acts: the right endpoint id does not bring the client
    // back. The address change to null below does, and it also clears the BadConnect status.
    ASSERT_GE(ConnectAs("EP"), 0);
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            return log.Count(RUX_LOG_INFO,
                             "EpClient EP: Connect received during disconnect, dropping.") == 1;
        }));
    EXPECT_EQ(State(), RUXCSEPCLIENT_State_Idle);
    // Another status: the expected id is no longer answered, and `out` is left alone.
    ASSERT_TRUE(RuxCsEpClientChangeNmAddress(&client, nullptr, nullptr));
    EXPECT_EQ(Status(), RUXCSEPCLIENT_Status_OK);
    EXPECT_EQ(State(), RUXCSEPCLIENT_State_WaitConnect);
    Str kept("kept");
    EXPECT_EQ(RuxCsEpClientGetExpectedEndpointId(&client, kept.p()), nullptr);
    EXPECT_EQ(S(kept.p()), "kept");
}

TEST_F(EpClientTest, Mode204JoinsWithoutConnCheck)
{
    // Set before the client is built, since Register starts it and the very first document already
    // depends on the mode.
    ASSERT_TRUE(RuxCsEmcpSetCompatibilityMode(204));
    ASSERT_NO_FATAL_FAILURE(Register(30));
    const auto docs = manager->Received(0);
    ASSERT_EQ(docs.size(), 1u);
    ASSERT_TRUE(Is(docs[0], "Join"));
    for (const char* absent :
         {"LocalAddress", "LocationTag", "ExternalAddress", "HeartbeatTimeout", "SessionId"})
        EXPECT_EQ(Field(docs[0], absent), "(absent)") << absent;
    EXPECT_EQ(Field(docs[0], "EndpointName"), "Room 4");
    EXPECT_EQ(Field(docs[0], "Version"), "1.05");
    // The timer's resend is a Join too, now with the session id.
    ASSERT_TRUE(manager->Answer("Heartbeat", Ack(HeartbeatAck("Rejoin"))));
    ASSERT_TRUE(manager->Hold("Join"));
    // The first run sends a Heartbeat, whose answer asks for a rejoin, and the second Join goes
    // out. That one is held, so the next run sends the third, which is checked at index 2.
    Runs(2);
    ASSERT_TRUE(WaitReceived("Join", 3));
    EXPECT_TRUE(Received("ConnCheck").empty());
    EXPECT_EQ(Field(Received("Join")[2], "SessionId"), "S1");
    EXPECT_EQ(Field(Received("Join")[2], "LocalAddress"), "(absent)");
}

// The manager speaks TLS (its tests need the PKI fixture); the key's pass phrase never reaches the
// log.
class EpClientTlsTest : public EpClientTest
{
};

TEST_F(EpClientTlsTest, RegistersOverTls)
{
    // The fixture is generated once and the marker file tells that the script has finished, so
    // later runs reuse the certificates.
    if (access((kPki + "/.done").c_str(), F_OK) != 0)
    {
        ASSERT_EQ(RunProgram({"sh", RuxTestPath(RUX_CS_TLS_PKI_SCRIPT), kPki}, "/dev/null"), 0);
    }
    LogCapture log;
    RuxCsEmcpScriptedManager::Tls tls{kPki + "/server.pem", kPki + "/server.key", "", false};
    StartManager(&tls);
    Build(30, true);
    AnswerJoins();
    Str id("NM"), address("127.0.0.1:" + std::to_string(manager->Port())), ca(kPki + "/ca.pem"),
        password("s3cret-pass");
    // Only the CA list is given, without a client certificate or key. The pass phrase is handed
    // over all the same, so that the search through the log at the end has something to look for.
    ASSERT_TRUE(RuxCsEpClientChangeNmAddressSecure(&client, id.p(), address.p(), ca.p(), nullptr,
                                                   nullptr, password.p()));
    ASSERT_TRUE(RuxCsEpClientStart(&client));
    ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_WaitStartUpdating));
    ToRunning();
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "EpClient EP: NM NM secure address change to " + S(address.p())),
        1u);
    for (uint32_t level : {RUX_LOG_DEBUG, RUX_LOG_INFO, RUX_LOG_WARNING, RUX_LOG_ERROR})
        EXPECT_EQ(log.CountContaining(level, "s3cret-pass"), 0u);
}

// Commands on the socket-engine thread, the heartbeat timer on the timer thread, and the
// application answering and changing the address from its own thread, all at once.
TEST_F(EpClientTest, CommandsTimerAndApplicationRunConcurrently)
{
    Register();
    ToRunning();
    std::atomic<bool> stop{false};
    Bytes payload("x");
    std::thread application(
        [&]
        {
            Str nm("NM"), address(manager->Address());
            for (int i = 0; !stop; ++i)
            {
                // The result is ignored, because a send is refused while the client is joining
                // again after an address change.
                RuxCsEpClientSendAppEvent(&client, const_cast<char*>("t"), payload.p());
                RuxCsEpClientGetStatus(&client, nullptr);
                // Every fiftieth round, at i = 49, 99 and so on, the connection is replaced while
                // commands and timer runs are under way. The StartUpdates among the commands below
                // can bring the client back to Running afterwards.
                if (i % 50 == 49)
                    RuxCsEpClientChangeNmAddress(&client, nm.p(), address.p());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    ASSERT_TRUE(manager->Answer("AppEvent", Ack("<AppEvent/>")));
    for (uint32_t id = 1000; id < 1040; ++id)
    {
        const std::string commands[] = {
            "<StartUpdates/>", "<StopRing/>", "<EndpointStatus/>",
            "<AppMsg><AppMsg>aGk=</AppMsg></AppMsg>",
            "<JoinConf><ConferenceId>C</ConferenceId><DisplayName>D</DisplayName><Resume>false"
            "</Resume><RouterId>R</RouterId></JoinConf>"};
        // id % 5 goes through the five commands in turn, eight times each over the 40 ids. A
        // command may hit a connection that is just being dropped, so neither the result of Send
        // nor the answer is checked.
        manager->Send(Conn(), Command(commands[id % 5], id));
        // Steps of 5 s make the 10 s timer fall due at every second command, so its runs spread
        // over the whole loop.
        clock->AdvanceSeconds(5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    application.join();
    // How the threads interleave differs from run to run, so no exact outcome can be expected. It
    // is enough that some messages reached the application and that all threads came to an end.
    EXPECT_GT(app.Count("appMsg"), 0u);
}
}  // namespace

// With the report switched on, an accepted join is told through statusChanged although the status
// stays OK; off (the default) it is not, as above.
TEST_F(EpClientTest, AcceptedJoinsAreReportedWhenAsked)
{
    StartManager();
    Build();
    RuxCsEpClientReportAcceptedJoins(&client, true);
    AnswerJoins();
    ASSERT_TRUE(manager->Answer("Heartbeat", Ack("<Heartbeat/>")));
    UseManager();
    ASSERT_TRUE(RuxCsEpClientStart(&client));
    ASSERT_TRUE(WaitState(RUXCSEPCLIENT_State_WaitStartUpdating));
    // One accepted join gives exactly one report. Without the switch the list would be empty here,
    // because the status was OK from the start and did not change.
    EXPECT_EQ(app.Statuses(), (std::vector<std::string>{"OK WaitStartUpdating"}));
    EXPECT_TRUE(app.statusSeenUnderMutex);
}
