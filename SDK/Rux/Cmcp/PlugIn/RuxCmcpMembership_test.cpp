// A client membership and its subscriptions against a scripted focus on a loopback session: join
// outcomes, acceptance, rosters from notifications, subscription endings, leave steps and the
// generation requests.

#include "RuxCmcpMembership.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "RuxCmcpLoopback.h"
#include "RuxCmcpPlugIn.h"
#include "RuxCmcpSignalingStack.h"
#include "RuxCmcpSubscription.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"

namespace
{
// Brings the plug-in up once for the whole test program, not per test. A failed ASSERT in this
// SetUp makes googletest run no tests at all, so no fixture needs to check for the plug-in itself.
class PlugInEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxCmcpPlugInInitialize()); }
    void TearDown() override { RuxCmcpPlugInUninitialize(); }
};
// Registers during static initialisation, before main can start the tests. The comma operator
// drops the returned pointer and gives the constant a value to hold. googletest owns the
// environment from here on and deletes it, so nothing here may.
const bool g_registered = (::testing::AddGlobalTestEnvironment(new PlugInEnvironment), true);

constexpr RuxTime kMs = 1000000;  // in nanoseconds
constexpr RuxTime kSecond = 1000 * kMs;
constexpr const char* kConference = "conf:1@focus";

using Focus = RuxCmcpTestFocus;

// The text is copied into a std::string before the RuxString is destructed, since the pointer from
// RuxStringCStr points into that string. Text and destruct use the default allocator whatever
// allocator the URI came from.
std::string UriText(const RuxUri* uri)
{
    RuxString text;
    RuxStringConstructDefault(&text, RuxAllocatorGetDefault());
    RuxUriAsString(uri, &text);
    std::string result = RuxStringCStr(&text);
    RuxStringDestruct(&text);
    return result;
}

// Writes each person as uri|name|number of sources, with a space between persons, so two persons
// come out as "sip:b@x|B|1 sip:d@x|D|0" and an empty list as "". Just the number of sources is
// shown: a wrong source id or type would not show up in the expected strings.
std::string Persons(const RuxVector_RuxPerson* persons)
{
    std::string text;
    for (size_t i = 0; i < RuxVector_RuxPersonSize(persons); ++i)
    {
        const RuxPerson* p = RuxVector_RuxPersonAtConst(persons, i);
        text += (i ? " " : "") + UriText(RuxPersonGetUri(p)) + "|" + RuxPersonGetNameCStr(p) + "|" +
                std::to_string(RuxVector_RuxSourceSize(RuxPersonGetSources(p)));
    }
    return text;
}

std::string Uris(const RuxUri* uris, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) text += (i ? " " : "") + UriText(&uris[i]);
    return text;
}

// Every listener call as one line of text, in order.
struct Recorder
{
    // Must stay the first member: Of() casts the listener pointer that the callbacks get straight
    // back to a Recorder, which holds as long as both have the same address.
    RuxConferenceMembershipListener listener;  // first
    std::vector<std::string> calls;
    std::function<void()> onEnded;  // runs inside the Ended report

    Recorder()
    {
        // One table serves every Recorder, as the slots carry no state and find their object
        // through Of(). The argument order decides which report reaches which function. JoinResult
        // and Ended have the same signature, so swapping those two would still compile and merely
        // record the wrong text.
        static RuxConferenceMembershipListenerOps ops;
        RuxConferenceMembershipListenerOpsConstruct(&ops, JoinResult, Left, Ended, Roster,
                                                    RosterChange, Selected, Meshes, MeshesChanged,
                                                    GenericData);
        RuxConferenceMembershipListenerConstruct(&listener, &ops);
    }
    static Recorder* Of(RuxConferenceMembershipListener* l)
    {
        return reinterpret_cast<Recorder*>(l);
    }
    static void JoinResult(RuxConferenceMembershipListener* l, RuxConferenceMembership*, uint32_t r)
    {
        Of(l)->calls.push_back("JoinResult(" + std::to_string(r) + ")");
    }
    static void Left(RuxConferenceMembershipListener* l, RuxConferenceMembership*, uint8_t clean)
    {
        Of(l)->calls.push_back(std::string("Left(") + (clean ? "true" : "false") + ")");
    }
    static void Ended(RuxConferenceMembershipListener* l, RuxConferenceMembership*, uint32_t r)
    {
        // Recorded under the text "Terminated", not "Ended". The line is added before the hook
        // runs, so the hook already finds it in calls.
        Of(l)->calls.push_back("Terminated(" + std::to_string(r) + ")");
        if (Of(l)->onEnded)
            Of(l)->onEnded();
    }
    static void Roster(RuxConferenceMembershipListener* l, RuxConferenceMembership*,
                       const RuxVector_RuxPerson* joined)
    {
        Of(l)->calls.push_back("Roster[" + Persons(joined) + "]");
    }
    // The three brackets are the joined, the updated and the left, in that order. The left come as
    // bare URIs, without name or sources.
    static void RosterChange(RuxConferenceMembershipListener* l, RuxConferenceMembership*,
                             const RuxVector_RuxPerson* joined, const RuxVector_RuxPerson* updated,
                             const RuxVector_RuxUri* left)
    {
        Of(l)->calls.push_back("RosterChange[" + Persons(joined) + "][" + Persons(updated) + "][" +
                               Uris(RuxVector_RuxUriBeginConst(left), RuxVector_RuxUriSize(left)) +
                               "]");
    }
    static void Selected(RuxConferenceMembershipListener* l, RuxConferenceMembership*,
                         const RuxUri* uris, uint32_t count)
    {
        Of(l)->calls.push_back("Selected[" + Uris(uris, count) + "]");
    }
    static void Meshes(RuxConferenceMembershipListener* l, RuxConferenceMembership*,
                       const RuxVector_RuxMesh* meshes)
    {
        Of(l)->calls.push_back("Meshes(" + std::to_string(RuxVector_RuxMeshSize(meshes)) + ")");
    }
    static void MeshesChanged(RuxConferenceMembershipListener* l, RuxConferenceMembership*,
                              const RuxVector_RuxMesh* added, const RuxVector_RuxMesh* updated,
                              const RuxVector_RuxString* removed)
    {
        Of(l)->calls.push_back("MeshesChanged(" + std::to_string(RuxVector_RuxMeshSize(added)) +
                               "," + std::to_string(RuxVector_RuxMeshSize(updated)) + "," +
                               std::to_string(RuxVector_RuxStringSize(removed)) + ")");
    }
    // The destination is not recorded, so these tests can't notice a wrong one. A null source is
    // written as "-", while protocol and content are appended as they are and must not be null.
    static void GenericData(RuxConferenceMembershipListener* l, RuxConferenceMembership*,
                            const char* source, const char*, const char* protocol,
                            const char* content)
    {
        Of(l)->calls.push_back(std::string("GenericData(") + (source ? source : "-") + "," +
                               protocol + "," + content + ")");
    }
};

// Puts a client node and a scripted focus node on a loopback link under a test clock. Nothing
// moves by itself: packets are delivered and timers fire when Run pumps them, so a test decides
// exactly what has happened between two of its steps. The memberships of one test share one
// recorder, and their reports end up in one list.
class MembershipTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The clock comes first and the timer manager next, because Run measures the timers' next
        // due time against this clock and both nodes are built on the timer manager. The link is
        // made last, once both nodes are known to be good, which is why TearDown asks whether
        // there is one.
        clock_.emplace();
        ASSERT_NE(nullptr, RuxTimerManagerConstruct(&timers_, 16, 1, RuxAllocatorGetDefault()));
        client_.emplace(&timers_, "scip:client@127.0.0.1", RuxAllocatorGetDefault());
        focusNode_.emplace(&timers_, "scip:focus@127.0.0.1", RuxAllocatorGetDefault(), false);
        focus_.emplace(&*focusNode_);
        ASSERT_TRUE(client_->ok());
        ASSERT_TRUE(focusNode_->ok());
        link_.emplace(&*client_, &*focusNode_);
    }
    void TearDown() override
    {
        // Tears down from the users to what they use. The memberships are stopped and given back
        // while the client's stack is alive, the focus goes before the node it points to, and the
        // timer manager and clock go last because the nodes were built on them.
        for (RuxConferenceMembership* m : memberships_)
        {
            // Stopping first makes sure that no report reaches the recorder any more, even if
            // something else still holds a reference and the membership outlives the next line.
            RuxConferenceMembershipStop(m);
            RuxConferenceMembershipRemoveReference(m);
        }
        focus_.reset();
        client_.reset();
        focusNode_.reset();
        if (link_)
        {
            // Read after both nodes are gone but before the link is, as the counts are asked of
            // the link. A count above zero would mean that a node or membership kept hold of a
            // peer it should have given back.
            EXPECT_EQ(0, link_->ExtraReferences(0));
            EXPECT_EQ(0, link_->ExtraReferences(1));
        }
        link_.reset();
        if (clock_)
            RuxTimerManagerDestruct(&timers_);
        clock_.reset();
    }
    // The fixture takes over the construction reference and gives it back in TearDown, so a test
    // must not remove it. A failed creation returns null and is not listed, which keeps the
    // TearDown loop free of null checks.
    RuxConferenceMembership* Create(const char* meshId = nullptr)
    {
        RuxConferenceMembership* m = RuxCmcpSignalingStackCreateMembership(
            &client_->stack, kConference, link_->Peer(0), &recorder_.listener, meshId);
        if (m)
            memberships_.push_back(m);
        return m;
    }
    // Lets everything due now happen, then moves the clock on in steps of 10 ms until the duration
    // has passed. With the default of 0 the clock stands still and just the pending packets and
    // due timers are worked off. Run(31 * kSecond) makes 3100 steps. A duration that is no
    // multiple of 10 ms is rounded up to the next step.
    void Run(RuxTime duration = 0)
    {
        const RuxTime end = clock_->Now() + duration;
        for (;;)
        {
            for (;;)
            {
                // Pumped on both sides of the timers: the first delivers what the test or the last
                // round sent, the second what the timers have just sent. A round counts as quiet
                // when neither moved a packet and the next timer lies in the future. Leaving
                // earlier could strand an answer that a delivered packet had set off.
                size_t delivered = link_->Pump();
                const RuxTime next = RuxTimerManagerExecute(&timers_, 0);
                delivered += link_->Pump();
                if (delivered == 0 && next > clock_->Now())
                    break;
            }
            // Tested after the round has gone quiet, so timers due exactly at the end time still
            // fire before Run returns.
            if (clock_->Now() >= end)
                break;
            clock_->Advance(10 * kMs);
        }
    }
    // The application's pointer is the interface embedded in the membership, so stepping back by
    // its offset gives the object. The focus needs this dialog id to address a command to this
    // membership.
    static uint32_t LocalId(RuxConferenceMembership* m)
    {
        return reinterpret_cast<RuxCmcpMembership*>(reinterpret_cast<char*>(m) -
                                                    offsetof(RuxCmcpMembership, interface))
            ->dialog.localId;
    }
    // Reads the state without taking the state mutex. It is meant for moments when nothing else
    // works on the membership: after Run has returned, and after any other thread that uses it has
    // been joined.
    static RuxCmcpMembershipState State(RuxConferenceMembership* m)
    {
        return reinterpret_cast<RuxCmcpMembership*>(reinterpret_cast<char*>(m) -
                                                    offsetof(RuxCmcpMembership, interface))
            ->state;
    }
    // The focus ends the membership (a conferenceLeave to it).
    bool FocusLeaves(RuxConferenceMembership* m)
    {
        RuxCmcpConferenceLeave leave;
        RuxCmcpConferenceLeaveConstructCStr(&leave, kConference, RuxAllocatorGetDefault());
        RuxCmcpCommandBody body;
        RuxCmcpCommandBodyConstructConferenceLeave(&body, &leave, RuxAllocatorGetDefault());
        // The result is kept in a variable because body and leave must be destructed before
        // returning. Send does not use the body up, so the caller destructs it whether or not it
        // was sent.
        const bool sent = focus_->Send(LocalId(m), &body);
        RuxCmcpCommandBodyDestruct(&body);
        RuxCmcpConferenceLeaveDestruct(&leave);
        return sent;
    }
    // Joined and accepted, subscriptions answered.
    RuxConferenceMembership* Active(const char* meshId = nullptr)
    {
        RuxConferenceMembership* m = Create(meshId);
        // EXPECT and not ASSERT in this helper, because ASSERT returns without a value and so
        // can't be used in a function that returns one. A failure here is recorded, but the test
        // goes on with the membership.
        EXPECT_TRUE(RuxConferenceMembershipJoin(m));
        // The join and its answer are worked off before the accept is sent, so the membership
        // takes the ordinary way through JOINED. The second Run then delivers the accept and the
        // subscribe requests with their answers.
        Run();
        EXPECT_TRUE(focus_->SendAccept(LocalId(m)));
        Run();
        EXPECT_EQ(RUX_CMCPMEMBERSHIPSTATE_ACTIVE, State(m));
        return m;
    }

    // Optionals, so that SetUp can build them in order, TearDown can end them in an order other
    // than that of declaration, and a test can replace its focus half way. The timer manager is a
    // plain struct, constructed and destructed by hand.
    std::optional<RuxTestClock> clock_;
    RuxTimerManager timers_;
    std::optional<RuxCmcpTestNode> client_;
    std::optional<RuxCmcpTestNode> focusNode_;
    std::optional<Focus> focus_;
    std::optional<RuxCmcpLoopback> link_;
    Recorder recorder_;
    std::vector<RuxConferenceMembership*> memberships_;
};

TEST_F(MembershipTest, RemoteUriCarriesATagAndEachMembershipItsOwnDialog)
{
    RuxConferenceMembership* a = Create();
    RuxConferenceMembership* b = Create();
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    ASSERT_TRUE(RuxConferenceMembershipJoin(a));
    ASSERT_TRUE(RuxConferenceMembershipJoin(b));
    Run();
    auto* ma = reinterpret_cast<RuxCmcpMembership*>(reinterpret_cast<char*>(a) -
                                                    offsetof(RuxCmcpMembership, interface));
    auto* mb = reinterpret_cast<RuxCmcpMembership*>(reinterpret_cast<char*>(b) -
                                                    offsetof(RuxCmcpMembership, interface));
    // The dots are escaped and regex_match needs the whole text to fit, so the URI must be the
    // focus's own address followed by exactly one tag of 16 upper-case hexadecimal digits and
    // nothing more.
    const std::regex tagged("scip:focus@127\\.0\\.0\\.1;tag=[0-9A-F]{16}");
    EXPECT_TRUE(std::regex_match(RuxRemoteEntityGetUriCStr(ma->dialog.remote), tagged))
        << RuxRemoteEntityGetUriCStr(ma->dialog.remote);
    EXPECT_TRUE(std::regex_match(RuxRemoteEntityGetUriCStr(mb->dialog.remote), tagged));
    // Both memberships were created towards the same peer and conference, so the entities must
    // differ per membership and not per address. The client ids the focus received are compared as
    // well, to show that the two joins also look different on the wire.
    EXPECT_NE(ma->dialog.remote, mb->dialog.remote);
    EXPECT_NE(LocalId(a), LocalId(b));
    ASSERT_EQ(2u, focus_->received.size());
    EXPECT_NE(focus_->received[0].clientId, focus_->received[1].clientId);
}

TEST_F(MembershipTest, JoinOutcomes)
{
    struct Row
    {
        const char* name;
        Focus::Answer answer;
        RuxTime wait;
        const char* call;
    };
    // 403, 460 and 560 have results of their own. Other codes fall back on their class: 486 gives
    // 6 like any other 4xx, and 500 gives 7. A 200 that lacks the focus's id counts as a failure
    // with result 2, and no answer at all gives 1.
    const Row rows[] = {
        {"460", {460, true, Focus::kAnswer}, 0, "JoinResult(4)"},
        {"403", {403, true, Focus::kAnswer}, 0, "JoinResult(3)"},
        {"560", {560, true, Focus::kAnswer}, 0, "JoinResult(5)"},
        {"other 4xx", {486, true, Focus::kAnswer}, 0, "JoinResult(6)"},
        {"500", {500, true, Focus::kAnswer}, 0, "JoinResult(7)"},
        {"200 without the focus's id", {200, false, Focus::kAnswer}, 0, "JoinResult(2)"},
        {"no answer", {200, true, Focus::kSilent}, 31 * kSecond, "JoinResult(1)"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        recorder_.calls.clear();
        focus_->script.assign(1, row.answer);
        focus_->received.clear();
        // Each row's focus answers the first request it gets.
        focus_.reset();
        focus_.emplace(&*focusNode_);
        focus_->script.assign(1, row.answer);
        RuxConferenceMembership* m = Create();
        ASSERT_TRUE(RuxConferenceMembershipJoin(m));
        // Just the silent row needs time to pass. Its 31 seconds reach beyond the time out, which
        // the next test places between 29 and 31 seconds. The other rows are answered with the
        // clock standing still.
        Run(row.wait);
        EXPECT_EQ(std::vector<std::string>{row.call}, recorder_.calls);
        EXPECT_EQ(RUX_CMCPMEMBERSHIPSTATE_TERMINATED, State(m));
        // A failed join is final: the state is TERMINATED, and the same membership refuses to join
        // again. A new attempt needs a new membership, as the loop itself makes for each row.
        EXPECT_FALSE(RuxConferenceMembershipJoin(m));
    }
}

TEST_F(MembershipTest, NoAnswerIsReportedOnlyAfterTheTimeOut)
{
    focus_->script.assign(1, {200, true, Focus::kSilent});
    RuxConferenceMembership* m = Create();
    ASSERT_TRUE(RuxConferenceMembershipJoin(m));
    // Run counts from the present time, so the two calls add up to 29 + 2 = 31 seconds after the
    // join. The report has to fall into the last two.
    Run(29 * kSecond);
    EXPECT_TRUE(recorder_.calls.empty());
    Run(2 * kSecond);
    EXPECT_EQ(std::vector<std::string>{"JoinResult(1)"}, recorder_.calls);
}

TEST_F(MembershipTest, AcceptBeforeTheJoinAnswerMakesItActiveAndStartsTheSubscriptions)
{
    // Holding the answer lets the accept overtake it, so the membership has to go from JOINING to
    // ACTIVE without passing through JOINED.
    focus_->script.assign(1, {200, true, Focus::kHold});
    RuxConferenceMembership* m = Create("mesh-7");
    ASSERT_TRUE(RuxConferenceMembershipJoin(m));
    Run();
    ASSERT_EQ(1u, focus_->HeldCount());
    ASSERT_EQ(std::vector<uint32_t>{RUXCMCPCOMMANDBODY_conferenceJoin}, focus_->Kinds());
    EXPECT_EQ("mesh-7", focus_->received[0].meshId);
    ASSERT_TRUE(focus_->SendAccept(LocalId(m)));
    Run();
    // It is the accept that brings the success report, not the answer to the join, which is still
    // held at this point. A report on the answer as well would show up as a second call further
    // down.
    EXPECT_EQ(std::vector<std::string>{"JoinResult(0)"}, recorder_.calls);
    EXPECT_EQ(RUX_CMCPMEMBERSHIPSTATE_ACTIVE, State(m));
    EXPECT_EQ(std::vector<int32_t>{200}, focus_->results);
    // The late answer only records the focus's id.
    focus_->AnswerHeld(0);
    Run();
    EXPECT_EQ(RUX_CMCPMEMBERSHIPSTATE_ACTIVE, State(m));
    EXPECT_EQ(1u, recorder_.calls.size());

    const std::vector<uint32_t> expected = {
        RUXCMCPCOMMANDBODY_conferenceJoin, RUXCMCPCOMMANDBODY_subscribe,
        RUXCMCPCOMMANDBODY_subscribe, RUXCMCPCOMMANDBODY_subscribe};
    ASSERT_EQ(expected, focus_->Kinds());
    const char* packages[] = {"participant", "selectedparticipant", "mesh"};
    // Entry 0 is the join, so subscription i is entry i + 1. The order is part of the check: with
    // a mesh id, "mesh" comes third.
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(packages[i], focus_->received[i + 1].package);
        EXPECT_EQ(3600u, focus_->received[i + 1].duration);
    }
}

TEST_F(MembershipTest, WithoutMeshIdOnlyTwoSubscriptions)
{
    Active();
    const std::vector<uint32_t> expected = {RUXCMCPCOMMANDBODY_conferenceJoin,
                                            RUXCMCPCOMMANDBODY_subscribe,
                                            RUXCMCPCOMMANDBODY_subscribe};
    EXPECT_EQ(expected, focus_->Kinds());
    EXPECT_EQ("", focus_->received[0].meshId);
}

TEST_F(MembershipTest, RejectAndFocusLeave)
{
    RuxConferenceMembership* m = Create();
    ASSERT_TRUE(RuxConferenceMembershipJoin(m));
    Run();
    // A 200 to the join merely leads to JOINED and reports nothing to the application. The outcome
    // comes later with an accept or, as here, a reject, which gives the same result 3 as an answer
    // of 403.
    EXPECT_EQ(RUX_CMCPMEMBERSHIPSTATE_JOINED, State(m));
    RuxCmcpConferenceReject reject;
    RuxCmcpConferenceRejectConstructDefault(&reject, RuxAllocatorGetDefault());
    RuxCmcpCommandBody body;
    RuxCmcpCommandBodyConstructConferenceReject(&body, &reject, RuxAllocatorGetDefault());
    ASSERT_TRUE(focus_->Send(LocalId(m), &body));
    RuxCmcpCommandBodyDestruct(&body);
    RuxCmcpConferenceRejectDestruct(&reject);
    Run();
    EXPECT_EQ(std::vector<std::string>{"JoinResult(3)"}, recorder_.calls);
    EXPECT_EQ(RUX_CMCPMEMBERSHIPSTATE_TERMINATED, State(m));

    // Just the recorder is cleared, not the focus's results, so the list checked at the end covers
    // both halves of the test and starts with the answers to the reject and to the second join's
    // accept.
    recorder_.calls.clear();
    RuxConferenceMembership* active = Active();
    RuxCmcpConferenceLeave leave;
    RuxCmcpConferenceLeaveConstructCStr(&leave, kConference, RuxAllocatorGetDefault());
    RuxCmcpCommandBodyConstructConferenceLeave(&body, &leave, RuxAllocatorGetDefault());
    // A second accept is out of state.
    ASSERT_TRUE(focus_->SendAccept(LocalId(active)));
    // The same body is sent twice, and no Run comes between the three commands, so they reach the
    // membership back to back. The first leave ends it and removes its dialog, so the second finds
    // nobody to answer for it.
    ASSERT_TRUE(focus_->Send(LocalId(active), &body));
    ASSERT_TRUE(focus_->Send(LocalId(active), &body));
    RuxCmcpCommandBodyDestruct(&body);
    RuxCmcpConferenceLeaveDestruct(&leave);
    Run();
    EXPECT_EQ((std::vector<std::string>{"JoinResult(0)", "Terminated(2)"}), recorder_.calls);
    // 200 for the reject and for the accept of the second join; 407 for the second accept, 200
    // for the leave, then 404: the dialog is gone.
    EXPECT_EQ((std::vector<int32_t>{200, 200, 407, 200, 404}), focus_->results);
}

// The focus ends the membership; the application ends its call on the report, and with it the
// session that the membership's packets travel in (nothing goes out on it afterwards). The answer
// to the leave must have gone out by then, so that the focus gets its 200.
TEST_F(MembershipTest, TheFocusLeaveIsAnsweredBeforeTheEndIsReported)
{
    RuxConferenceMembership* m = Active();
    recorder_.calls.clear();
    focus_->results.clear();
    // Counts what the client's side has sent so far. The hook copies that list at the moment the
    // end is reported, so looking at it after Run can't hide a reply that went out too late.
    const size_t before = link_->Sent(0).size();
    std::vector<std::string> sentAtEnd;
    recorder_.onEnded = [&] { sentAtEnd = link_->Sent(0); };
    ASSERT_TRUE(FocusLeaves(m));
    Run();
    EXPECT_EQ(std::vector<std::string>{"Terminated(2)"}, recorder_.calls);
    EXPECT_EQ(RUX_CMCPMEMBERSHIPSTATE_TERMINATED, State(m));
    // Exactly one more packet must have gone out by the time of the report, and the next two lines
    // check that it is the reply and carries 200. If the end were reported first, the copy would
    // still hold just the earlier packets.
    ASSERT_EQ(before + 1, sentAtEnd.size());
    EXPECT_NE(std::string::npos, sentAtEnd.back().find("<replies")) << sentAtEnd.back();
    EXPECT_NE(std::string::npos, sentAtEnd.back().find("result=\"200\"")) << sentAtEnd.back();
    EXPECT_EQ(std::vector<int32_t>{200}, focus_->results);
}

// One participant for each case and a second join: a is updated, b and d join, c leaves. The
// reports sort them by event and keep their order within a list, which gives [b d][a][c]. b is
// sent with an audio and a screen source but is expected with a source count of 1.
const char* kPartialRoster =
    "<content status=\"partial\">"
    "<participant><participantUri>sip:a@x</participantUri><displayText>A</displayText>"
    "<confUri>conf:1</confUri><duration>PT1S</duration><event>update</event>"
    "<source id=\"1\" type=\"video\"/></participant>"
    "<participant><participantUri>sip:b@x</participantUri><displayText>B</displayText>"
    "<confUri>conf:1</confUri><duration>PT1S</duration><event>join</event>"
    "<source id=\"2\" type=\"audio\"/><source id=\"3\" type=\"screen\"/></participant>"
    "<participant><participantUri>sip:c@x</participantUri><displayText>C</displayText>"
    "<confUri>conf:1</confUri><duration>PT1S</duration><event>leave</event></participant>"
    "<participant><participantUri>sip:d@x</participantUri><displayText>D</displayText>"
    "<confUri>conf:1</confUri><duration>PT1S</duration><event>join</event></participant>"
    "</content>";

TEST_F(MembershipTest, RosterNotifications)
{
    RuxConferenceMembership* m = Active();
    // Each subscription has a dialog of its own, so a notify must be addressed to that
    // subscription's client id and not to the membership's. The id is looked up from the subscribe
    // request the focus received for the package, and the check against 0 makes sure there was
    // one.
    const uint32_t participants = focus_->ClientId(RUXCMCPCOMMANDBODY_subscribe, "participant");
    const uint32_t selected = focus_->ClientId(RUXCMCPCOMMANDBODY_subscribe, "selectedparticipant");
    ASSERT_NE(0u, participants);
    recorder_.calls.clear();
    focus_->results.clear();

    // A full roster whose second participant carries an update and not a join. The expected
    // "Roster[sip:a@x|A|0]" shows that u is left out of the report although the notify as a whole
    // is answered with 200.
    const std::string full =
        "<content status=\"full\">"
        "<participant><participantUri>sip:a@x</participantUri><displayText>A</displayText>"
        "<confUri>conf:1</confUri><duration>PT1S</duration><event>join</event></participant>"
        "<participant><participantUri>sip:u@x</participantUri><displayText>U</displayText>"
        "<confUri>conf:1</confUri><duration>PT1S</duration><event>update</event></participant>"
        "</content>";
    ASSERT_TRUE(focus_->SendNotify(participants, "participant", kPartialRoster));
    ASSERT_TRUE(focus_->SendNotify(participants, "participant", full.c_str()));
    // The next two notifies are refused with 471 and give no report: this one breaks off before
    // its closing tag, the other has an unknown element inside a participant. One bad participant
    // is enough to refuse the whole roster.
    ASSERT_TRUE(focus_->SendNotify(participants, "participant", "<content status=\"full\">"));
    ASSERT_TRUE(focus_->SendNotify(
        participants, "participant",
        "<content status=\"full\"><participant><participantUri>sip:a@x</participantUri>"
        "<displayText>A</displayText><zz/><confUri>c</confUri><duration>PT1S</duration>"
        "<event>join</event></participant></content>"));
    // The selection is more forgiving than the roster: the entry whose text is no URI is dropped,
    // the other is still reported, and the answer is 200.
    ASSERT_TRUE(focus_->SendNotify(
        selected, "selectedparticipant",
        "<content><conference>conf:1</conference>"
        "<selectedParticipant generation=\"0\">sip:s@x</selectedParticipant>"
        "<selectedParticipant generation=\"1\">no-scheme</selectedParticipant></content>"));
    Run();
    EXPECT_EQ(
        (std::vector<std::string>{"RosterChange[sip:b@x|B|1 sip:d@x|D|0][sip:a@x|A|1][sip:c@x]",
                                  "Roster[sip:a@x|A|0]", "Selected[sip:s@x]"}),
        recorder_.calls);
    EXPECT_EQ((std::vector<int32_t>{200, 200, 471, 471, 200}), focus_->results);
    (void)m;
}

TEST_F(MembershipTest, EscapedAndNestedPackagesGiveTheSameRoster)
{
    RuxConferenceMembership* m = Active();
    const uint32_t participants = focus_->ClientId(RUXCMCPCOMMANDBODY_subscribe, "participant");
    recorder_.calls.clear();
    std::string escaped;
    // Escapes "&" and "<" and leaves ">" as it is, since XML allows that character in text. After
    // parsing, the event then holds one piece of text where the nested form below holds elements.
    for (const char* c = kPartialRoster; *c; ++c)
        escaped += *c == '<'   ? std::string("&lt;")
                   : *c == '&' ? std::string("&amp;")
                               : std::string(1, *c);
    // The packet is written out by hand to control how the package is placed in the event. The
    // dialog id is seen from the sender, so "local" is the focus's id and "remote" is the
    // client's. With the two swapped, the packet would not find the subscription's dialog.
    const std::string head =
        "<commands version=\"5\"><from>" + std::string(focus_->LocalUri(participants)) +
        "</from><command><dialogId><local>" + std::to_string(Focus::FocusId(participants)) +
        "</local><remote>" + std::to_string(participants) +
        "</remote></dialogId><notify><resource>conf:1</resource>"
        "<package>participant</package><event>";
    const std::string tail = "</event><eTag>e</eTag></notify></command></commands>";
    ASSERT_TRUE(focus_->SendRaw(participants, head + escaped + tail));
    ASSERT_TRUE(focus_->SendRaw(participants, head + kPartialRoster + tail));
    Run();
    ASSERT_EQ(2u, recorder_.calls.size());
    EXPECT_EQ("RosterChange[sip:b@x|B|1 sip:d@x|D|0][sip:a@x|A|1][sip:c@x]", recorder_.calls[0]);
    EXPECT_EQ(recorder_.calls[0], recorder_.calls[1]);
    (void)m;
}

TEST_F(MembershipTest, PackageEventsOutsideActiveAreDropped)
{
    // The focus ends the membership but its subscriptions live on until the membership goes: what
    // they still deliver is accepted and not reported.
    RuxConferenceMembership* m = Active();
    const uint32_t participants = focus_->ClientId(RUXCMCPCOMMANDBODY_subscribe, "participant");
    ASSERT_TRUE(FocusLeaves(m));
    Run();
    recorder_.calls.clear();
    focus_->results.clear();
    // The same content makes a RosterChange while the membership is active. The 200 shows that the
    // subscription itself still takes notifies and that it is the membership that drops the
    // report.
    ASSERT_TRUE(focus_->SendNotify(participants, "participant", kPartialRoster));
    Run();
    EXPECT_TRUE(recorder_.calls.empty());
    EXPECT_EQ(std::vector<int32_t>{200}, focus_->results);
}

TEST_F(MembershipTest, LeaveFromActiveWithMeshWaitsForFourSteps)
{
    RuxConferenceMembership* m = Active("mesh-1");
    const size_t before = focus_->received.size();
    // The script is indexed by the number of requests received since the focus was made. Join and
    // three subscribes are 4 requests, so 4 default entries pad the part already used, and the
    // entries added below meet requests 5 to 8. The silent one is the seventh, the unsubscribe for
    // "mesh".
    focus_->script.assign(before, Focus::Answer{});
    // The three unsubscribes and the leave; the mesh unsubscribe is never answered.
    focus_->script.push_back({});
    focus_->script.push_back({});
    focus_->script.push_back({200, true, Focus::kSilent});
    focus_->script.push_back({});
    recorder_.calls.clear();
    ASSERT_TRUE(RuxConferenceMembershipLeave(m));
    Run();
    const std::vector<uint32_t> all = focus_->Kinds();
    const std::vector<uint32_t> kinds(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_EQ(
        (std::vector<uint32_t>{RUXCMCPCOMMANDBODY_unsubscribe, RUXCMCPCOMMANDBODY_unsubscribe,
                               RUXCMCPCOMMANDBODY_unsubscribe, RUXCMCPCOMMANDBODY_conferenceLeave}),
        kinds);
    // Three of the four steps are answered by now, but the leave is reported once, after the last
    // of them. The membership therefore stays in LEAVING until the mesh unsubscribe times out.
    EXPECT_TRUE(recorder_.calls.empty());
    EXPECT_EQ(RUX_CMCPMEMBERSHIPSTATE_LEAVING, State(m));
    Run(31 * kSecond);
    // The step that timed out makes the whole leave unclean, although the leave request itself was
    // answered with 200. The membership still ends: an unanswered step delays the report but can't
    // block it.
    EXPECT_EQ(std::vector<std::string>{"Left(false)"}, recorder_.calls);
    EXPECT_EQ(RUX_CMCPMEMBERSHIPSTATE_TERMINATED, State(m));
}

TEST_F(MembershipTest, LeaveWhileJoiningFollowsTheJoinAnswer)
{
    // With 200 the focus has taken the client in, so a leave has to follow. With 460 there is
    // nothing to leave and no request goes out. Both ways end in Left(true), and no JoinResult is
    // reported once the application has asked to leave.
    for (int32_t result : {200, 460})
    {
        SCOPED_TRACE(result);
        recorder_.calls.clear();
        focus_.reset();
        focus_.emplace(&*focusNode_);
        focus_->script.assign(1, {result, true, Focus::kHold});
        RuxConferenceMembership* m = Create();
        ASSERT_TRUE(RuxConferenceMembershipJoin(m));
        Run();
        ASSERT_TRUE(RuxConferenceMembershipLeave(m));
        Run();
        // The leave call has returned true, yet just the join has reached the focus. The leave is
        // put off until the join's answer is in.
        EXPECT_EQ(1u, focus_->received.size());
        focus_->AnswerHeld(0);
        Run();
        EXPECT_EQ(std::vector<std::string>{"Left(true)"}, recorder_.calls);
        const std::vector<uint32_t> kinds =
            result == 200 ? std::vector<uint32_t>{RUXCMCPCOMMANDBODY_conferenceJoin,
                                                  RUXCMCPCOMMANDBODY_conferenceLeave}
                          : std::vector<uint32_t>{RUXCMCPCOMMANDBODY_conferenceJoin};
        EXPECT_EQ(kinds, focus_->Kinds());
    }
}

TEST_F(MembershipTest, SetGenerations)
{
    RuxConferenceMembership* m = Active();
    const uint32_t numbers[] = {5, 2, 200};
    const uint8_t flags[] = {1, 0, 1};
    const size_t before = focus_->received.size();
    // Generations 5 on, 2 off and 200 on are given. 200 is ignored as it is above 95, and the rest
    // is sent in increasing order as 2 off, 5 on. The default of false plays no part, because
    // flags are given.
    ASSERT_TRUE(
        RuxConferenceMembershipShowGenerations(m, numbers, flags, false, nullptr, 3, false));
    // With a count of 2 the entry for 200 isn't even read. As the missing ones are to be listed as
    // off, the request names all 96 generations: 5 is on, 2 is off because its flag says so, and
    // the other 94 are off because they weren't given.
    ASSERT_TRUE(RuxConferenceMembershipShowGenerations(m, numbers, flags, false, nullptr, 2, true));
    Run();
    ASSERT_EQ(before + 2, focus_->received.size());
    const auto& first = focus_->received[before];
    EXPECT_EQ(RUXCMCPCOMMANDBODY_conferenceShowSelected, first.kind);
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{2, RUXCMCPGENERATIONSTATE_off},
                                                          {5, RUXCMCPGENERATIONSTATE_on}}),
              first.generations);
    const auto& all = focus_->received[before + 1].generations;
    ASSERT_EQ(96u, all.size());
    for (uint32_t g = 0; g < 96; ++g)
    {
        EXPECT_EQ(g, all[g].first);
        EXPECT_EQ(g == 5 ? RUXCMCPGENERATIONSTATE_on : RUXCMCPGENERATIONSTATE_off, all[g].second);
    }
}

TEST_F(MembershipTest, MeshNotifications)
{
    Active("mesh-1");
    const uint32_t meshes = focus_->ClientId(RUXCMCPCOMMANDBODY_subscribe, "mesh");
    ASSERT_NE(0u, meshes);
    recorder_.calls.clear();
    const std::string focus = "<id>f1</id><event>join</event><contactUri>cmcp:f1</contactUri>";
    ASSERT_TRUE(focus_->SendNotify(meshes, "mesh",
                                   ("<content status=\"full\"><meshes><id>m1</id><foci>" + focus +
                                    "</foci><event>add</event></meshes></content>")
                                       .c_str()));
    // One mesh of each kind: m1 is updated, m2 removed, m3 added, which gives (1,1,1). The event
    // of each entry decides its list. m2 was not in the full notification before, and its removal
    // is still counted.
    ASSERT_TRUE(focus_->SendNotify(
        meshes, "mesh",
        ("<content status=\"partial\"><meshes><id>m1</id><foci><id>f2</id><event>leave</event>"
         "</foci><event>update</event></meshes><meshes><id>m2</id><event>remove</event></meshes>"
         "<meshes><id>m3</id><foci>" +
         focus + "</foci><event>add</event></meshes></content>")
            .c_str()));
    Run();
    EXPECT_EQ((std::vector<std::string>{"Meshes(1)", "MeshesChanged(1,1,1)"}), recorder_.calls);
}

TEST_F(MembershipTest, RequestsAndGenericData)
{
    RuxConferenceMembership* m = Create();
    // Nothing but the join may leave before the focus's id is known.
    EXPECT_FALSE(RuxConferenceMembershipHideSource(m, 1));
    EXPECT_FALSE(RuxConferenceMembershipSendGenericData(m, nullptr, nullptr, "P", "x", 1));
    ASSERT_TRUE(RuxConferenceMembershipJoin(m));
    Run();
    ASSERT_TRUE(focus_->SendAccept(LocalId(m)));
    Run();
    const size_t before = focus_->received.size();
    // Showing, automatic and hiding each travel as a conferenceShow; the audio count and the two
    // policies each as a conferenceShowSelected. Nothing is pumped in between, so the list of
    // kinds below also checks that the requests arrive in the order of the calls.
    EXPECT_TRUE(RuxConferenceMembershipShowSource(m, 1, nullptr));
    EXPECT_TRUE(RuxConferenceMembershipAutoSource(m, 2));
    EXPECT_TRUE(RuxConferenceMembershipHideSource(m, 3));
    EXPECT_TRUE(RuxConferenceMembershipSetDynamicAudio(m, 4));
    EXPECT_TRUE(RuxConferenceMembershipSetSelfViewPolicy(m, 7));
    EXPECT_TRUE(RuxConferenceMembershipSetDynamicViewPolicy(m, true));
    EXPECT_TRUE(RuxConferenceMembershipSendGenericData(m, "me", nullptr, "P", "hello", 5));
    Run();
    const std::vector<uint32_t> all = focus_->Kinds();
    EXPECT_EQ((std::vector<uint32_t>{
                  RUXCMCPCOMMANDBODY_conferenceShow, RUXCMCPCOMMANDBODY_conferenceShow,
                  RUXCMCPCOMMANDBODY_conferenceShow, RUXCMCPCOMMANDBODY_conferenceShowSelected,
                  RUXCMCPCOMMANDBODY_conferenceShowSelected,
                  RUXCMCPCOMMANDBODY_conferenceShowSelected, RUXCMCPCOMMANDBODY_genericCommand}),
              std::vector<uint32_t>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()));

    RuxCmcpGenericCommand generic;
    // Content comes first and protocol second here, while the recorder writes the protocol first,
    // hence "GenericData(-,P,data)". No source is set, and it is expected to reach the listener as
    // null, written as "-".
    RuxCmcpGenericCommandConstructCStr(&generic, "data", "P", RuxAllocatorGetDefault());
    RuxCmcpCommandBody body;
    RuxCmcpCommandBodyConstructGenericCommand(&body, &generic, RuxAllocatorGetDefault());
    recorder_.calls.clear();
    ASSERT_TRUE(focus_->Send(LocalId(m), &body));
    RuxCmcpCommandBodyDestruct(&body);
    RuxCmcpGenericCommandDestruct(&generic);
    Run();
    EXPECT_EQ(std::vector<std::string>{"GenericData(-,P,data)"}, recorder_.calls);
}

TEST_F(MembershipTest, StopOnAnotherThreadEndsTheReports)
{
    RuxConferenceMembership* m = Active();
    const uint32_t participants = focus_->ClientId(RUXCMCPCOMMANDBODY_subscribe, "participant");
    // The application thread sends requests and then stops the membership while this thread pumps
    // notifications into it. How many of the 20 are reported depends on timing, so the test fixes
    // no number and just compares the counts before and after one more notify.
    std::thread application(
        [m]
        {
            for (uint32_t i = 0; i < 20; ++i) RuxConferenceMembershipShowSource(m, i, nullptr);
            RuxConferenceMembershipStop(m);
        });
    for (int i = 0; i < 20; ++i)
    {
        focus_->SendNotify(participants, "participant", kPartialRoster);
        Run();
    }
    // The join has to come before the count is read. It makes sure that Stop has returned, after
    // which no listener slot may start, and that the other thread no longer touches the recorder.
    application.join();
    const size_t reported = recorder_.calls.size();
    ASSERT_TRUE(focus_->SendNotify(participants, "participant", kPartialRoster));
    Run();
    EXPECT_EQ(reported, recorder_.calls.size());
    EXPECT_EQ(RUX_CMCPMEMBERSHIPSTATE_TERMINATED, State(m));
}

// The protocol stack frees remote entities on its deletion thread, and the test allocator has no
// lock of its own.
class LockedHeap
{
public:
    LockedHeap()
    {
        // The allocator carries this object's address as its state, and the static callbacks use
        // it to find the heap and its lock. The object must therefore stay where it is and outlive
        // all that was allocated from it.
        RuxAllocatorConstruct(&allocator_, Allocate, Deallocate, RUX_ALLOCATOR_NO_LIMIT, this);
    }
    RuxAllocator* get() { return &allocator_; }
    // Takes the same lock as the callbacks, because the deletion thread may be freeing a block
    // while a test asks for the number.
    size_t liveBlocks()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return heap_.liveBlocks();
    }
    size_t badFrees()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return heap_.badFrees();
    }
    void failOnce(long k)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        heap_.failOnce(k);
    }

private:
    static void* Allocate(RuxAllocator* a, size_t size)
    {
        auto* self = static_cast<LockedHeap*>(a->state);
        std::lock_guard<std::mutex> lock(self->mutex_);
        return RuxAllocatorAllocate(self->heap_.get(), size);
    }
    static void Deallocate(RuxAllocator* a, void* block, size_t size)
    {
        auto* self = static_cast<LockedHeap*>(a->state);
        std::lock_guard<std::mutex> lock(self->mutex_);
        RuxAllocatorDeallocate(self->heap_.get(), block, size);
    }

    RuxTestAllocator heap_;
    std::mutex mutex_;
    RuxAllocator allocator_;
};

TEST(MembershipAllocation, FailedCreationLeavesNothing)
{
    RuxTestClock clock;
    RuxTimerManager timers;
    ASSERT_NE(nullptr, RuxTimerManagerConstruct(&timers, 16, 1, RuxAllocatorGetDefault()));
    // Declared outside the block below so that it outlives the client node, whose blocks must all
    // be back when the final counts are read. The focus node uses the default allocator, so the
    // failures and counts concern the client alone.
    LockedHeap heap;
    {
        RuxCmcpTestNode client(&timers, "scip:client@127.0.0.1", heap.get());
        RuxCmcpTestNode focus(&timers, "scip:focus@127.0.0.1", RuxAllocatorGetDefault());
        ASSERT_TRUE(client.ok());
        RuxCmcpLoopback link(&client, &focus);
        Recorder recorder;
        size_t failures = 0;
        // Every allocation of a creation fails once in turn; the last rounds fail none.
        for (long k = 1; k < 200; ++k)
        {
            const size_t baseline = heap.liveBlocks();
            heap.failOnce(k);
            RuxConferenceMembership* m = RuxCmcpSignalingStackCreateMembership(
                &client.stack, kConference, link.Peer(0), &recorder.listener, "mesh");
            // Disarms the failure at once. If the creation made fewer than k allocations, the
            // failure would otherwise still be waiting and hit the Stop below or a later round.
            heap.failOnce(0);
            if (m)
            {
                RuxConferenceMembershipStop(m);
                RuxConferenceMembershipRemoveReference(m);
            }
            else
            {
                ++failures;
            }
            // The remote entities go on the protocol stack's deletion thread.
            EXPECT_TRUE(RuxTestWaitFor([&] { return heap.liveBlocks() <= baseline; })) << k;
        }
        // Guards the test against passing without testing anything. More than 5 failures show that
        // the failing allocations really hit the creation, and fewer than 199 show that at least
        // one of the 199 rounds got through, so the range reaches past a creation's last
        // allocation.
        EXPECT_GT(failures, 5u);
        EXPECT_LT(failures, 199u);
    }
    EXPECT_EQ(0u, heap.liveBlocks());
    EXPECT_EQ(0u, heap.badFrees());
    RuxTimerManagerDestruct(&timers);
}

// A listener that records the subscription's reports; its Content entry can send the focus's
// failed answer while it runs.
struct SubscriptionRecorder
{
    RuxSubscriptionListener listener;  // first
    std::vector<std::string> calls;
    std::function<void()> duringContent;

    SubscriptionRecorder()
    {
        static RuxSubscriptionListenerOps ops;
        RuxSubscriptionListenerOpsConstruct(&ops, Content, Ended, Failed);
        RuxSubscriptionListenerConstruct(&listener, &ops);
    }
    static SubscriptionRecorder* Of(RuxSubscriptionListener* l)
    {
        return reinterpret_cast<SubscriptionRecorder*>(l);
    }
    // Writes one line on entry and one on return, with the hook in between. A report made while
    // this one is still running would therefore stand between the two lines.
    static uint32_t Content(RuxSubscriptionListener* l, RuxSubscription*, const char*, const char*)
    {
        Of(l)->calls.push_back("Content begins");
        if (Of(l)->duringContent)
            Of(l)->duringContent();
        Of(l)->calls.push_back("Content returns");
        return RUX_SUBSCRIPTION_NOTIFY_OK;
    }
    static void Ended(RuxSubscriptionListener* l, RuxSubscription*, bool answered)
    {
        Of(l)->calls.push_back(std::string("Ended(") + (answered ? "true" : "false") + ")");
    }
    static void Failed(RuxSubscriptionListener* l, RuxSubscription*, uint8_t reason)
    {
        Of(l)->calls.push_back("Failed(" + std::to_string(reason) + ")");
    }
};

// Tests a subscription on its own, without a membership, on the same nodes, clock and link. Its
// Create and recorder_ hide those of the base class, so the base's list of memberships stays empty
// and its TearDown has none to stop.
class SubscriptionTest : public MembershipTest
{
protected:
    // The subscription and then its remote entity are given back before the base class ends the
    // client's stack and checks the link for leftover peer references. A test that failed before
    // creating them leaves null pointers, which are skipped.
    void TearDown() override
    {
        if (subscription_)
        {
            RuxSubscriptionRelease(subscription_);
            RuxSubscriptionRemoveReference(subscription_);
        }
        if (remote_)
            RuxRemoteEntityRemoveReference(remote_);
        MembershipTest::TearDown();
    }
    RuxSubscription* Create()
    {
        // The remote entity's reference belongs to the fixture, apart from what the subscription
        // does with it, so it is given back separately. The resource list is needed just for the
        // call and is destructed right after it.
        remote_ = RuxCmcpSignalingStackCreateRemote_(&client_->stack, link_->Peer(0));
        RuxStringVector resources;
        RuxStringVectorConstruct(&resources, RuxAllocatorGetDefault());
        RuxStringVectorAddCStr(&resources, kConference, false);
        subscription_ = RuxCmcpSignalingStackCreateSubscription(
            &client_->stack, remote_, "participant", &resources, &recorder_.listener);
        RuxStringVectorDestruct(&resources);
        return subscription_;
    }

    RuxRemoteEntity* remote_ = nullptr;
    RuxSubscription* subscription_ = nullptr;
    SubscriptionRecorder recorder_;
};

TEST_F(SubscriptionTest, FailureDuringContentIsReportedAfterContentReturns)
{
    focus_->script.assign(1, {470, true, Focus::kHold});
    RuxSubscription* s = Create();
    ASSERT_NE(nullptr, s);
    ASSERT_TRUE(RuxSubscriptionSubscribe(s));
    Run();
    const uint32_t clientId = focus_->ClientId(RUXCMCPCOMMANDBODY_subscribe);
    // The held 470 goes out while the notify is being delivered.
    recorder_.duringContent = [&]
    {
        // Runs inside the Content report, so the refusal is processed on the same thread while the
        // listener is still busy. Failed(4) must wait its turn: reported at once, it would stand
        // between "Content begins" and "Content returns".
        focus_->AnswerHeld(0);
        link_->Pump();
    };
    ASSERT_TRUE(focus_->SendNotify(clientId, "participant", "<content status=\"full\"/>"));
    Run();
    EXPECT_EQ((std::vector<std::string>{"Content begins", "Content returns", "Failed(4)"}),
              recorder_.calls);
}

TEST_F(SubscriptionTest, StopRightAfterStartWaitsForTheSubscribeAnswer)
{
    focus_->script.assign(1, {200, true, Focus::kHold});
    RuxSubscription* s = Create();
    ASSERT_TRUE(RuxSubscriptionSubscribe(s));
    // The stop is accepted while the subscribe is unanswered, but no unsubscribe goes out yet. The
    // first check of the kinds shows the subscribe alone, and the second shows the unsubscribe
    // following its answer.
    ASSERT_TRUE(RuxSubscriptionUnsubscribe(s));
    Run();
    EXPECT_EQ(std::vector<uint32_t>{RUXCMCPCOMMANDBODY_subscribe}, focus_->Kinds());
    focus_->AnswerHeld(0);
    Run();
    EXPECT_EQ((std::vector<uint32_t>{RUXCMCPCOMMANDBODY_subscribe, RUXCMCPCOMMANDBODY_unsubscribe}),
              focus_->Kinds());
    EXPECT_EQ(std::vector<std::string>{"Ended(true)"}, recorder_.calls);
    // A subscription that has ended can't be stopped again. The call returns false, just as it
    // does for one that was never started.
    EXPECT_FALSE(RuxSubscriptionUnsubscribe(s));
}

TEST_F(SubscriptionTest, EndingsOfStopAndUnsubscribe)
{
    struct Row
    {
        const char* name;
        Focus::Answer subscribeAnswer;
        Focus::Answer unsubscribeAnswer;
        bool stopBeforeAnswer;
        RuxTime wait;
        std::vector<std::string> calls;
    };
    // A refused subscribe is reported as Ended(false) and not as Failed once the stop has been
    // asked for. A 404 to the unsubscribe still counts as answered and gives Ended(true), while no
    // answer within the time out gives Ended(false).
    const Row rows[] = {
        {"stop while subscribing, refused",
         {470, true, Focus::kAnswer},
         {},
         true,
         0,
         {"Ended(false)"}},
        {"unsubscribe answered 404", {}, {404, true, Focus::kAnswer}, false, 0, {"Ended(true)"}},
        {"unsubscribe unanswered",
         {},
         {200, true, Focus::kSilent},
         false,
         31 * kSecond,
         {"Ended(false)"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        if (subscription_)
        {
            RuxSubscriptionRelease(subscription_);
            RuxSubscriptionRemoveReference(subscription_);
            RuxRemoteEntityRemoveReference(remote_);
            // Cleared so that TearDown doesn't give the old objects back a second time if the test
            // ends before Create has replaced them.
            subscription_ = nullptr;
            remote_ = nullptr;
        }
        recorder_.calls.clear();
        focus_.reset();
        focus_.emplace(&*focusNode_);
        // The new focus starts at the first entry, so the subscribe gets the first answer and the
        // unsubscribe the second. In the refused row no second request is expected and its empty
        // entry goes unused.
        focus_->script = {row.subscribeAnswer, row.unsubscribeAnswer};
        RuxSubscription* s = Create();
        EXPECT_FALSE(RuxSubscriptionUnsubscribe(s));  // never started
        ASSERT_TRUE(RuxSubscriptionSubscribe(s));
        if (row.stopBeforeAnswer)
        {
            ASSERT_TRUE(RuxSubscriptionUnsubscribe(s));
        }
        Run();
        // Rows that don't stop early do so here, after Run has delivered the subscribe's answer,
        // so their unsubscribe goes out from an established subscription. The row's wait comes
        // after that and therefore covers the unsubscribe's time out.
        if (!row.stopBeforeAnswer)
        {
            ASSERT_TRUE(RuxSubscriptionUnsubscribe(s));
        }
        Run(row.wait);
        EXPECT_EQ(row.calls, recorder_.calls);
    }
}
}  // namespace
