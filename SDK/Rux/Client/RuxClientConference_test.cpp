// Conference calls of the local participant on the scripted signaling stack and the scripted
// membership: joining, leaving and ending, the conference model (roster, roster changes, the
// server- and user-selected lists and their generations), the delivery of change lists, view
// requests and generic data over the membership.

#include "RuxClientConference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "RuxClient.h"
#include "RuxClientRecordingPlugIns.h"
#include "RuxLocalParticipantFixture.h"
#include "RuxRemoteParticipant.h"

namespace rec = cltest::recording;

namespace
{
// Brings the client library up once before the first test and down after the last. The ASSERT in
// SetUp is fatal, so googletest runs no test at all if the library cannot initialize.
class Environment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxClientInitialize()); }
    void TearDown() override { RuxClientUninitialize(); }
};
// The initializer registers the environment before main reaches the test run. The pointer itself
// is not used afterwards, hence maybe_unused; googletest takes ownership of the object and deletes
// it, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new Environment);

using Log = std::vector<std::string>;

// SetUp scripts this as the local URI of the stack, so a roster entry "alice" is recognised as the
// participant itself.
constexpr const char* kAlice = "scip:alice@127.0.0.1:5060;transport=UDP";
// The user part matters: an outgoing call to this URI joins a conference named "conf".
constexpr const char* kFocus = "scip:conf@127.0.0.1:5080;transport=UDP";

// Participants other than alice differ only in the user part, so a test can name them by that part
// alone.
std::string UriOf(const std::string& user)
{
    return "scip:" + user + "@127.0.0.1:5090;transport=UDP";
}

// The caller owns the returned URI and has to destruct it. A failed construction is only recorded
// as a test failure and does not stop the caller.
RuxUri MakeUri(const std::string& text)
{
    RuxUri uri;
    EXPECT_NE(RuxUriConstructCStr(&uri, text.c_str(), RuxAllocatorGetDefault()), nullptr);
    return uri;
}

// One media source as plain values, so that a test can write a roster as a braced list.
struct SourceText
{
    RuxSourceType type;
    uint32_t id;
    std::string name;
};

struct PersonText
{
    std::string user;  // the URI's user part and the display name; "alice" is the local endpoint
    std::vector<SourceText> sources;
};

// A roster of persons in the membership's own format, built with the default allocator.
class Roster
{
public:
    // Builds from the inside out: sources into the person, then the person into the vector. Each
    // temporary is destructed as soon as it has been handed on, so the code relies on the add and
    // push calls keeping copies of their own.
    explicit Roster(const std::vector<PersonText>& persons)
    {
        RuxAllocator* a = RuxAllocatorGetDefault();
        RuxVector_RuxPersonConstructDefault(&v_, a);
        for (const PersonText& p : persons)
        {
            RuxUri uri = MakeUri(p.user == "alice" ? std::string(kAlice) : UriOf(p.user));
            RuxPerson person;
            RuxPersonConstruct(&person, &uri, p.user.c_str(), a);
            for (const SourceText& s : p.sources)
            {
                RuxSource source;
                RuxSourceConstruct(&source, s.type, s.id, a);
                RuxSourceSetNameCStr(&source, s.name.c_str());
                RuxPersonAddSource(&person, &source);
                RuxSourceDestruct(&source);
            }
            RuxVector_RuxPersonPushBack(&v_, &person);
            RuxPersonDestruct(&person);
            RuxUriDestruct(&uri);
        }
    }
    ~Roster() { RuxVector_RuxPersonDestruct(&v_); }
    // Copying is off because a member-wise copy would leave two destructors releasing the same
    // vector.
    Roster(const Roster&) = delete;
    Roster& operator=(const Roster&) = delete;
    const RuxVector_RuxPerson* get() const { return &v_; }

private:
    RuxVector_RuxPerson v_;
};

// A list of URIs offered in two forms: get() hands out the vector that a roster change takes for
// the members gone, while data() and size() give the array and count that a selection takes.
class Uris
{
public:
    explicit Uris(const std::vector<std::string>& users)
    {
        RuxVector_RuxUriConstructDefault(&v_, RuxAllocatorGetDefault());
        for (const std::string& u : users)
        {
            RuxUri uri = MakeUri(u == "alice" ? std::string(kAlice) : UriOf(u));
            RuxVector_RuxUriPushBack(&v_, &uri);
            RuxUriDestruct(&uri);
        }
    }
    ~Uris() { RuxVector_RuxUriDestruct(&v_); }
    Uris(const Uris&) = delete;
    Uris& operator=(const Uris&) = delete;
    const RuxVector_RuxUri* get() const { return &v_; }
    // Points at element 0, so a caller with an empty list must not ask for it; Select passes null
    // in that case.
    const RuxUri* data() const { return RuxVector_RuxUriAtConst(&v_, 0); }
    uint32_t size() const { return static_cast<uint32_t>(RuxVector_RuxUriSize(&v_)); }

private:
    RuxVector_RuxUri v_;
};

// The capabilities a remote peer shows. The flag marks it as a conference focus, which is what
// makes the participant treat the call as a conference call. The shared copy is taken before the
// local structure is destructed, so the peer's script can hold it for as long as it likes.
std::shared_ptr<sigtest::CapabilitiesCopy> FocusCapabilities(bool focus = true)
{
    RuxCapabilities c;
    RuxCapabilitiesConstruct(&c, RuxAllocatorGetDefault());
    RuxCapabilitiesSetFlag(&c, focus);
    RuxCapabilitiesSetBandwidth(&c, 1000000);
    auto copy = std::make_shared<sigtest::CapabilitiesCopy>(&c);
    RuxCapabilitiesDestruct(&c);
    return copy;
}

// The participant's callbacks are plain function pointers and cannot capture the fixture; the user
// data is their one way to the event log.
lptest::Events* EventsOf(void* userData)
{
    return static_cast<lptest::Events*>(userData);
}

// Run from the selection callback, set by a test.
std::function<void(RuxLocalParticipant*)> g_onSelection;

// The tens digit of a source id tells its owner: 11 and 12 belong to p, 21 to q, 31 to r. Only p
// has two sources, which lets a test check the order of sources within one participant.
const std::vector<PersonText> kPqr = {
    {"p", {{RUX_SOURCETYPE_VIDEO, 11, "pcam"}, {RUX_SOURCETYPE_AUDIO, 12, "pmic"}}},
    {"q", {{RUX_SOURCETYPE_VIDEO, 21, "qcam"}}},
    {"r", {{RUX_SOURCETYPE_VIDEO, 31, "rcam"}}},
};

// Drives a real local participant from both ends: the test calls its API on one side and raises
// the peer's and the membership's reports on the other. Callbacks turn what the participant
// reports into short strings in one ordered log, and the scripted membership logs what the
// participant sent, so most tests compare those two lists.
class ConferenceTest : public lptest::ParticipantTest
{
protected:
    void SetUp() override
    {
        ParticipantTest::SetUp();
        {
            // The script is filled in before Build so that the participant finds its local URI and
            // a stack willing to create memberships from the start. The inner scope releases the
            // lock before Build runs.
            auto lock = stack.Lock();
            stack.script().localUris = {kAlice};
            stack.script().createMembership = true;
        }
        ASSERT_NE(Build(), nullptr);
        // The hook is a global and outlives a test, so it is emptied here before the callback that
        // reads it is registered.
        g_onSelection = nullptr;
        SetCallbacks();
        ASSERT_TRUE(
            RuxLocalParticipantRegisterEncoderPlugIn(&lp, "H264-SVC", &rec::kEncoderOps, nullptr));
        ASSERT_EQ(AddConnection(RUX_SOURCETYPE_VIDEO, 5000, {{100, "H264-SVC", 90000}}), 0u);
        ASSERT_EQ(AddConnection(RUX_SOURCETYPE_AUDIO, 5010, {{0, "PCMU", 8000}}), 0u);
        // Drops whatever the setup itself reported, so that a test's log starts empty.
        events.Clear();
    }
    void TearDown() override
    {
        // The participant is destroyed before the hook is emptied, because the selection callback
        // reads the hook for as long as the participant can still deliver.
        Destroy();
        g_onSelection = nullptr;
        ParticipantTest::TearDown();
    }

    // Gives the log its vocabulary: a word, a colon and the value that identifies the subject, a
    // name for participants and an id for sources. The tests filter on these prefixes, so a
    // changed text here breaks their expectations.
    void SetCallbacks()
    {
        RuxLocalParticipantSetCallConnectedCallback(
            &lp, [](RuxLocalParticipant*, uint8_t conference, void* u)
            { EventsOf(u)->Note("connected:" + std::to_string(conference)); });
        RuxLocalParticipantSetConferenceJoinedCallback(
            &lp, [](RuxLocalParticipant*, void* u) { EventsOf(u)->Note("joined"); });
        RuxLocalParticipantSetCallEndedCallback(
            &lp, [](RuxLocalParticipant*, uint32_t, uint32_t reason, void* u)
            { EventsOf(u)->Note("ended:" + std::to_string(reason)); });
        RuxLocalParticipantSetParticipantAddedCallback(
            &lp, [](RuxLocalParticipant*, RuxRemoteParticipant* r, void* u)
            { EventsOf(u)->Note(std::string("added:") + RuxRemoteParticipantGetName(r)); });
        RuxLocalParticipantSetParticipantRemovedCallback(
            &lp, [](RuxLocalParticipant*, RuxRemoteParticipant* r, void* u)
            { EventsOf(u)->Note(std::string("removed:") + RuxRemoteParticipantGetName(r)); });
        RuxLocalParticipantSetParticipantUpdatedCallback(
            &lp, [](RuxLocalParticipant*, RuxRemoteParticipant* r, void* u)
            { EventsOf(u)->Note(std::string("updated:") + RuxRemoteParticipantGetName(r)); });
        RuxLocalParticipantSetRemoteSourceAddedCallback(
            &lp, [](RuxLocalParticipant*, RuxRemoteParticipant*, RuxRemoteSource* s, void* u)
            { EventsOf(u)->Note("sourceAdded:" + std::to_string(RuxRemoteSourceGetSourceId(s))); });
        RuxLocalParticipantSetRemoteSourceRemovedCallback(
            &lp,
            [](RuxLocalParticipant*, RuxRemoteParticipant*, RuxRemoteSource* s, void* u) {
                EventsOf(u)->Note("sourceRemoved:" + std::to_string(RuxRemoteSourceGetSourceId(s)));
            });
        RuxLocalParticipantSetRemoteSourceUpdatedCallback(
            &lp,
            [](RuxLocalParticipant*, RuxRemoteParticipant*, RuxRemoteSource* s, void* u) {
                EventsOf(u)->Note("sourceUpdated:" + std::to_string(RuxRemoteSourceGetSourceId(s)));
            });
        // Writes one entry per participant whose generation changed, as name, old and new
        // generation, then the number selected. "selection:q,24,0;r,24,1:2" says that q and r came
        // in at generations 0 and 1 and two are now selected; 24 stands for not selected on either
        // side.
        RuxLocalParticipantSetSelectionChangedCallback(
            &lp,
            [](RuxLocalParticipant* p, const RuxClientConferenceSelectionEntry* entries,
               const uint32_t* oldGenerations, const uint32_t* newGenerations, uint32_t count,
               uint32_t selectedCount, void* u)
            {
                std::string text = "selection:";
                for (uint32_t i = 0; i < count; ++i)
                    text += std::string(i ? ";" : "") +
                            RuxRemoteParticipantGetName(entries[i].participant) + "," +
                            std::to_string(oldGenerations[i]) + "," +
                            std::to_string(newGenerations[i]);
                // The note is written before the hook runs, so anything the hook sets off appears
                // later in the log than the selection that caused it.
                EventsOf(u)->Note(text + ":" + std::to_string(selectedCount));
                if (g_onSelection)
                    g_onSelection(p);
            });
        RuxLocalParticipantSetConferenceGenericDataCallback(
            &lp,
            [](RuxLocalParticipant*, const char* sender, const char* id, const char* content,
               void* u)
            {
                // Only the sender is checked for null, because a test raises data without one; the
                // id and content are appended as they are and must not be null.
                EventsOf(u)->Note(std::string("data:") + (sender ? sender : "(null)") + "|" + id +
                                  "|" + content);
            });
    }

    // The participant applies sizes on its own worker: the size is in place on return.
    void SetListSize(uint64_t size)
    {
        RuxLocalParticipantSetSelectedParticipantListSize(&lp, size);
        EXPECT_TRUE(RuxLocalParticipantWaitForListSizeForTest(&lp));
    }
    uint32_t State() { return RuxLocalParticipantGetCallState(&lp); }
    RuxClientConference* Conference() { return RuxLocalParticipantGetConference(&lp); }

    // An outgoing call to the focus, connected, with the join sent: the membership made for it.
    sigtest::ScriptedMembership* Start()
    {
        RuxUri uri = MakeUri(kFocus);
        // The URI is destructed right after the call, whatever the result, so the participant may
        // not depend on it beyond Join.
        const uint32_t result = RuxLocalParticipantJoin(&lp, &uri);
        RuxUriDestruct(&uri);
        EXPECT_EQ(result, 0u);
        if (result != 0)
            return nullptr;
        // The join has just created a peer, and the newest one is last. Later steps of the test
        // reach this call through peer_.
        peer_ = stack.Peers().back();
        {
            auto lock = peer_->Lock();
            peer_->script().remoteCapabilities = FocusCapabilities();
            peer_->script().remoteUri = kFocus;
        }
        peer_->RaiseRemoteUpdated(false);  // the focus flag arrives with the answer
        // Counting first tells a membership made for this call from those of earlier calls in the
        // same test. Without the count, a call whose membership could not be created would return
        // the previous call's membership instead of null.
        const size_t before = stack.Memberships().size();
        peer_->RaiseAccepted();
        auto all = stack.Memberships();
        return all.size() > before ? all.back() : nullptr;
    }
    // A joined conference whose roster holds p, q and r.
    sigtest::ScriptedMembership* StartJoined(const std::vector<PersonText>& persons = kPqr)
    {
        sigtest::ScriptedMembership* m = Start();
        if (!m)
            return nullptr;
        m->RaiseJoinResult(RUX_CONFERENCEMEMBERSHIP_JOINED);
        Roster roster(persons);
        m->RaiseParticipants(roster.get());
        // Tests start from an empty log, so the connected, joined and added reports of this setup
        // do not show up in their expectations.
        events.Clear();
        return m;
    }
    // Plays the focus naming its selected participants, in order. The names need not be in the
    // roster, and the participant's list size and self view policy still decide who is shown.
    void Select(sigtest::ScriptedMembership* m, const std::vector<std::string>& users)
    {
        Uris uris(users);
        m->RaiseSelected(users.empty() ? nullptr : uris.data(), uris.size());
    }
    // Leaves through the participant and completes the leave and the termination.
    void HangUp(sigtest::ScriptedMembership* m)
    {
        EXPECT_TRUE(RuxLocalParticipantLeave(&lp));
        // The leave result makes the participant terminate the session, so it has to be raised
        // before the termination can be completed.
        m->RaiseLeft(true);
        peer_->RaiseTerminateCompleted();
        EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
    }
    // Returns the logged events that begin with the prefix, in their order. rfind with position 0
    // only tests the start of the text, so "added" does not match "sourceAdded" and "updated" does
    // not match "sourceUpdated".
    Log Starting(const std::string& prefix)
    {
        Log out;
        for (const std::string& e : events.Log())
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }

    // The peer of the latest call, borrowed from the scripted stack and replaced by the next Start
    // or incoming call.
    sigtest::ScriptedPeer* peer_ = nullptr;
};

// ---- Joining, leaving and ending ----

TEST_F(ConferenceTest, AnOutgoingConferenceCallJoinsReportsItsRosterAndLeavesInOrder)
{
    sigtest::ScriptedMembership* m = Start();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->conference(), "conf");  // the URI's user part names the conference
    EXPECT_EQ(m->Calls(), (Log{"join"}));
    EXPECT_TRUE(events.Log().empty());  // nothing before the focus accepted
    EXPECT_EQ(RuxClientConferenceGetState(Conference()), (uint32_t)RUX_CLIENTCONFERENCE_JOIN_SENT);

    m->RaiseJoinResult(RUX_CONFERENCEMEMBERSHIP_JOINED);
    EXPECT_EQ(events.Log(), (Log{"connected:1", "joined"}));
    events.Clear();

    // The focus lists the local endpoint among the members. It is reported like the others and
    // becomes an entry of its own, which the lookup below finds and recognises as self.
    Roster roster({{"alice", {}}, kPqr[0], kPqr[1]});
    m->RaiseParticipants(roster.get());
    EXPECT_EQ(events.Log(), (Log{"added:alice", "added:p", "sourceAdded:11", "sourceAdded:12",
                                 "added:q", "sourceAdded:21"}));
    RuxUri self = MakeUri(kAlice);
    RuxRemoteParticipant found;
    ASSERT_NE(RuxLocalParticipantFindRemoteParticipant(&lp, &found, &self), nullptr);
    EXPECT_TRUE(RuxRemoteParticipantIsSelf(&found));
    EXPECT_EQ(RuxRemoteParticipantGetConference(&found), Conference());
    RuxRemoteParticipantDestruct(&found);
    RuxUriDestruct(&self);
    RuxVector_RuxRemoteParticipant all;
    RuxVector_RuxRemoteParticipantConstructDefault(&all, RuxAllocatorGetDefault());
    RuxLocalParticipantGetRemoteParticipants(&lp, &all);
    EXPECT_EQ(RuxVector_RuxRemoteParticipantSize(&all), 3u);
    RuxVector_RuxRemoteParticipantDestruct(&all);
    events.Clear();

    // Every participant is reported removed (its sources first) before the leave goes out; the
    // leave result then terminates the session, and the call ends with reason 0.
    EXPECT_TRUE(RuxLocalParticipantLeave(&lp));
    Log removed = events.Log();
    // The order in which participants are removed is left open, so the set is compared sorted; the
    // one order that matters, sources before their owner, is checked on the unsorted log below.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (Log{"removed:alice", "removed:p", "removed:q", "sourceRemoved:11",
                            "sourceRemoved:12", "sourceRemoved:21"}));
    const Log log = events.Log();
    // An event that is missing yields the length of the log, which is larger than any real
    // position, so an absent source removal fails the comparison as well.
    const auto at = [&](const std::string& e)
    { return std::find(log.begin(), log.end(), e) - log.begin(); };
    EXPECT_LT(at("sourceRemoved:12"), at("removed:p"));
    EXPECT_EQ(m->Calls().back(), "leave");
    EXPECT_EQ(peer_->Count("terminate"), 0u);  // the session waits for the leave result
    m->RaiseLeft(true);
    EXPECT_EQ(peer_->Count("terminate"), 1u);
    peer_->RaiseTerminateCompleted();
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
    EXPECT_EQ(Starting("ended"), (Log{"ended:0"}));
}

// Each row runs one whole call on the same participant. Rows with joined false fail the join
// itself; the others join first and are then ended by the focus. For example, the end value 2
// after joining must come out as "ended:5", while the end value 0 comes out as "ended:2".
TEST_F(ConferenceTest, JoinFailuresAndEndsByTheFocusMapToTheirCallEndReasons)
{
    struct Case
    {
        bool joined;
        uint32_t value;  // the join result, or the end reason once joined
        uint32_t reason;
    };
    const Case cases[] = {
        {false, RUX_CONFERENCEMEMBERSHIP_JOIN_NO_ANSWER, 2},
        {false, RUX_CONFERENCEMEMBERSHIP_JOIN_NO_DIALOG, 9},
        {false, RUX_CONFERENCEMEMBERSHIP_JOIN_REJECTED, 4},
        {false, RUX_CONFERENCEMEMBERSHIP_JOIN_REFUSED_460, 6},
        {false, RUX_CONFERENCEMEMBERSHIP_JOIN_CONFERENCE_FULL, 7},
        {false, RUX_CONFERENCEMEMBERSHIP_JOIN_REFUSED_4XX, 9},
        {false, RUX_CONFERENCEMEMBERSHIP_JOIN_REFUSED_OTHER, 9},
        {true, 2, 5},
        {true, 0, 2},
        {true, 7, 9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.joined) + ":" + std::to_string(c.value));
        events.Clear();
        sigtest::ScriptedMembership* m = Start();
        ASSERT_NE(m, nullptr);
        if (c.joined)
        {
            m->RaiseJoinResult(RUX_CONFERENCEMEMBERSHIP_JOINED);
            // One participant is enough to show that an end by the focus also reports the roster
            // as removed.
            Roster roster({kPqr[1]});
            m->RaiseParticipants(roster.get());
            m->RaiseEnded(c.value);
            EXPECT_EQ(Starting("removed"), (Log{"removed:q"}));
        }
        else
            m->RaiseJoinResult(c.value);
        // A failed or ended conference leaves nothing to leave: the session terminates at once.
        EXPECT_EQ(m->Count("leave"), 0u);
        EXPECT_EQ(peer_->Count("terminate"), 1u);
        peer_->RaiseTerminateCompleted();
        // The next row starts a new call on this participant, so it has to be idle again by now.
        EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
        EXPECT_EQ(Starting("ended"), (Log{"ended:" + std::to_string(c.reason)}));
        EXPECT_EQ(Starting("joined").size(), c.joined ? 1u : 0u);
    }
}

TEST_F(ConferenceTest, AConferenceThatCannotJoinEndsTheCallWithReason9)
{
    // Without a membership from the stack the join cannot go out.
    {
        auto lock = stack.Lock();
        stack.script().createMembership = false;
    }
    // Start returns null here because the number of memberships did not grow. The peer had
    // accepted by then, so the session must still be terminated, and the application must not hear
    // of a connected call.
    EXPECT_EQ(Start(), nullptr);
    EXPECT_EQ(Starting("connected"), Log{});
    EXPECT_EQ(peer_->Count("terminate"), 1u);
    peer_->RaiseTerminateCompleted();
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
    EXPECT_EQ(Starting("ended"), (Log{"ended:9"}));
}

// The incoming-call callback keeps a copy of the call for the answer after it returned.
RuxCall g_call{};
// True only when the copy succeeded. The test asserts it before answering, so a call that was
// never filled in is neither answered nor destructed.
bool g_haveCall = false;

// An incoming call takes its conference from the URI list in the offer and not from the caller's
// URI. Here the caller is the focus "conf" but the offer names "board", and the membership has to
// be created for the latter.
TEST_F(ConferenceTest, AnIncomingConferenceCallIsAnsweredAndJoinedWithoutAConnectedReport)
{
    RuxLocalParticipantSetIncomingCallCallback(
        &lp, [](RuxLocalParticipant*, RuxCall* call, uint8_t, void*)
        { g_haveCall = RuxCallConstructCopy(&g_call, call) != nullptr; });
    peer_ = stack.Incoming(kFocus);
    {
        auto lock = peer_->Lock();
        peer_->script().remoteCapabilities = FocusCapabilities();
        peer_->script().remoteUri = kFocus;
    }
    RuxStringVector uris;
    RuxStringVectorConstruct(&uris, RuxAllocatorGetDefault());
    RuxString text;
    RuxStringConstructCStr(&text, "scip:board@127.0.0.1:5080", RuxAllocatorGetDefault());
    RuxStringVectorPushBack(&uris, &text);
    RuxStringDestruct(&text);
    // The incoming-call callback has run by the time this returns, which is why the kept copy can
    // be checked right below.
    EXPECT_EQ(peer_->RaiseInitiated(1, &uris), RUX_SIGNALINGPEER_ADMIT);
    RuxStringVectorDestruct(&uris);
    ASSERT_TRUE(g_haveCall);

    EXPECT_TRUE(RuxLocalParticipantAnswer(&lp, &g_call));
    // The kept copy belongs to the test, and it is no longer needed once the answer has been
    // given.
    RuxCallDestruct(&g_call);
    g_haveCall = false;
    ASSERT_FALSE(stack.Memberships().empty());
    sigtest::ScriptedMembership* m = stack.Memberships().back();
    EXPECT_EQ(m->conference(), "scip:board@127.0.0.1:5080");  // the offer's first URI, whole
    EXPECT_EQ(m->Calls(), (Log{"join"}));
    m->RaiseJoinResult(RUX_CONFERENCEMEMBERSHIP_JOINED);
    EXPECT_EQ(events.Log(), (Log{"joined"}));  // no connected report for an answered call
    HangUp(m);
    EXPECT_EQ(Starting("ended"), (Log{"ended:0"}));
}

// ---- The conference model ----

std::vector<PersonText> Persons(const std::vector<std::string>& users)
{
    std::vector<PersonText> out;
    // Ids follow the position in the list: alice, p and q get 100, 101 and 102. The same user can
    // therefore have another source id in a different list.
    uint32_t id = 100;
    for (const std::string& u : users)
        out.push_back({u, {{RUX_SOURCETYPE_VIDEO, id++, u + "cam"}}});
    return out;
}

// Walks one conference through a series of selections, sizes and policies and compares the exact
// change list of each. An entry appears only for a participant whose generation changed, and a
// step that changes nothing must not run the callback.
TEST_F(ConferenceTest, TheSelectedListsFollowTheFocusTheSizeAndTheSelfViewPolicy)
{
    sigtest::ScriptedMembership* m = StartJoined(Persons({"alice", "p", "q", "r", "s", "t"}));
    ASSERT_NE(m, nullptr);
    RuxClientConference* c = Conference();
    EXPECT_FALSE(RuxClientConferenceJoin(c));  // a second join

    // With size 0 nothing is selected and the callback never runs.
    Select(m, {"q", "r"});
    EXPECT_TRUE(Starting("selection").empty());

    // Steps are not independent: each expected text describes the difference to the state the step
    // before it left, so they cannot be reordered or removed one by one.
    struct Step
    {
        const char* what;
        std::function<void()> act;
        Log expected;
    };
    const Step steps[] = {
        {"size 2", [&] { SetListSize(2); }, {"selection:q,24,0;r,24,1:2"}},
        {"same length", [&] { SetListSize(2); }, {}},
        {"size 4 then four",
         [&]
         {
             // Growing the list comes first and its events are dropped, so only the new selection
             // is compared. q and r move from 0 and 1 to 1 and 2 because p takes the front, and s
             // joins at 3. Movers are listed by descending old generation, r before q, and
             // newcomers by ascending new one.
             SetListSize(4);
             events.Clear();
             Select(m, {"p", "q", "r", "s"});
         },
         {"selection:r,1,2;q,0,1;p,24,0;s,24,3:4"}},
        // Leavers by descending old generation, then movers, then newcomers.
        {"leavers movers newcomers",
         [&] {
             // Before this p, q, r and s held 0 to 3. s, q and p leave, from the highest old
             // generation down, r moves from 2 to 0, and t comes in at 1.
             Select(m, {"r", "t"});
         },
         {"selection:s,3,24;q,1,24;p,0,24;r,2,0;t,24,1:2"}},
        {"shrink", [&] { SetListSize(1); }, {"selection:t,1,24:1"}},
        // Policy 2 (the initial one): the local endpoint alone is shown, and leaves for another.
        {"self alone", [&] { Select(m, {"alice"}); }, {"selection:r,0,24;alice,24,0:1"}},
        {"self and another",
         [&] {
             // The size is 1 at this point. The local endpoint is dropped before the list is cut
             // to that size, so q gets the single place although the focus named it second.
             Select(m, {"alice", "q"});
         },
         {"selection:alice,0,24;q,24,0:1"}},
        // Policy 1: never the local endpoint; the others move up.
        {"policy 1",
         [&]
         {
             // The policy and the larger size are set up first. Leaving out the local endpoint
             // then gives p generation 0 and q generation 1, not 1 and 2.
             SetListSize(3);
             events.Clear();
             RuxLocalParticipantSetSelfViewLoopbackPolicy(&lp, 1);
             Select(m, {"alice", "p", "q"});
         },
         {"selection:q,0,1;p,24,0:2"}},
        {"unknown ones shrink",
         [&] {
             // Names missing from the roster take no generation: q gets 0 and r gets 1. They are
             // also skipped before the size of 3 is applied, otherwise r, the fourth name, would
             // fall off the end.
             Select(m, {"nobody", "q", "nobody", "r"});
         },
         {"selection:p,0,24;q,1,0;r,24,1:2"}},
        // A program killed and started again under the same URI is, for a while, two members
        // of the focus: its selection names the URI twice. The participant takes one place, and
        // keeps it once the old member's naming goes.
        {"one URI named twice",
         [&] {
             // q is already at generation 0 and stays there, so the change list carries nothing
             // but r leaving. Counting the second naming would have reported two selected.
             Select(m, {"q", "q"});
         },
         {"selection:r,1,24:1"}},
        {"the second naming goes", [&] { Select(m, {"q"}); }, {}},
        {"named twice among others",
         [&] {
             // The first naming decides the place: r gets 0, q gets 1, and the second r is
             // skipped. A duplicate is therefore harmless wherever it stands in the list.
             Select(m, {"r", "q", "r"});
         },
         {"selection:q,0,1;r,24,0:2"}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        events.Clear();
        step.act();
        EXPECT_EQ(Starting("selection"), step.expected);
    }
    // The selections after the policy step came from the focus and sent nothing back, so the
    // policy is still the last call the membership saw.
    EXPECT_EQ(m->Calls().back(), "setSelfViewPolicy:1");

    // Of 30 URIs only the first 24 count: with one unknown among them, 23 are selected.
    HangUp(m);
    std::vector<std::string> users;
    for (int i = 0; i < 26; ++i) users.push_back("u" + std::to_string(i));
    m = StartJoined(Persons(users));
    ASSERT_NE(m, nullptr);
    SetListSize(24);
    std::vector<std::string> thirty = {"nobody"};
    // The list becomes "nobody", u0 to u25, then u0 to u2 again, 30 in all. The first 24 are
    // "nobody" and u0 to u22, so u22 ends at generation 22 and u23 must not appear.
    for (int i = 0; i < 29; ++i) thirty.push_back("u" + std::to_string(i % 26));
    events.Clear();
    Select(m, thirty);
    const Log selection = Starting("selection");
    // Checked before the first element is read: all newcomers have to arrive in a single change
    // list.
    ASSERT_EQ(selection.size(), 1u);
    EXPECT_NE(selection[0].find("u22,24,22"), std::string::npos);
    EXPECT_EQ(selection[0].find("u23,"), std::string::npos);
    EXPECT_EQ(selection[0].substr(selection[0].rfind(':')), ":23");
}

// The focus's selection and its roster come on subscriptions of their own, so a selection can
// name a participant before the roster has it. That participant is selected once the roster brings
// it, and its addition is heard before its selection, whether a roster change or a full roster
// brings it: a selection naming a participant nobody has heard of yet would be dropped by whoever
// hears it, and the focus does not send the same selection again.
TEST_F(ConferenceTest, AParticipantSelectedBeforeTheRosterHasItIsSelectedOnceItJoins)
{
    const struct
    {
        const char* what;
        bool fullRoster;
    } cases[] = {{"roster change", false}, {"full roster", true}};
    for (const auto& road : cases)
    {
        SCOPED_TRACE(road.what);
        sigtest::ScriptedMembership* m = StartJoined(Persons({"alice", "p"}));
        ASSERT_NE(m, nullptr);
        SetListSize(2);
        events.Clear();
        Select(m, {"p", "q"});
        // q is unknown so far, so only p is selected and the count is 1. The conference still has
        // to remember that the focus named q second, since nothing will name it again.
        EXPECT_EQ(Starting("selection"), (Log{"selection:p,24,0:1"}));
        events.Clear();
        // Both ways in which a roster can bring q must lead to the same result: a full roster that
        // now includes it, or a change that only lists it as joined.
        if (road.fullRoster)
        {
            Roster all(Persons({"alice", "p", "q"}));
            m->RaiseParticipants(all.get());
        }
        else
        {
            Roster joined(Persons({"q"}));
            Roster none({});
            Uris gone({});
            m->RaiseParticipantsChanged(joined.get(), none.get(), gone.get());
        }
        // Sources and updates differ between the two ways, so only additions and selections are
        // kept; what counts is that "added:q" stands before q's selection.
        Log heard;
        for (const std::string& e : events.Log())
            if (e.rfind("added", 0) == 0 || e.rfind("selection", 0) == 0)
                heard.push_back(e);
        EXPECT_EQ(heard, (Log{"added:q", "selection:q,24,1:2"}));
        // A later selection without q leaves it as the focus says.
        events.Clear();
        Select(m, {"p"});
        EXPECT_EQ(Starting("selection"), (Log{"selection:q,1,24:1"}));
        HangUp(m);
    }
}

// A full roster is compared with what the conference already holds, and a roster change applies
// its joined, changed and gone lists. Each stage below continues with the participants the
// previous one left.
TEST_F(ConferenceTest, RostersAndRosterChangesReconcileParticipantsAndSources)
{
    sigtest::ScriptedMembership* m = StartJoined();
    ASSERT_NE(m, nullptr);
    RuxClientConference* c = Conference();
    int sourceUpdates = 0;
    RuxClientConferenceSetSourceUpdatedCallback(
        c,
        [](RuxClientConference*, const RuxParticipantChange* change, RuxRemoteSource*, void* u)
        {
            // The conference passes the local participant as user data here, so the event log is
            // one step further away, in the participant's own user data.
            EventsOf(static_cast<RuxLocalParticipant*>(u)->userData)
                ->Note(std::string("conferenceSourceUpdated:") +
                       RuxRemoteParticipantGetName(&change->participant));
        });
    (void)sourceUpdates;

    // A repeated full roster: one updated change each, every source in updatedSources; the
    // participant hears of each source whether or not the conference's callback is set.
    {
        Roster same(kPqr);
        m->RaiseParticipants(same.get());
    }
    Log log = events.Log();
    EXPECT_EQ(Starting("updated"), (Log{"updated:p", "updated:q", "updated:r"}));
    EXPECT_EQ(Starting("sourceUpdated"), (Log{"sourceUpdated:11", "sourceUpdated:12",
                                              "sourceUpdated:21", "sourceUpdated:31"}));
    EXPECT_EQ(Starting("conferenceSourceUpdated").size(), 4u);
    EXPECT_TRUE(Starting("added").empty());
    EXPECT_TRUE(Starting("removed").empty());
    // With the conference's own callback removed, the participant must still report all four
    // sources for the same roster.
    RuxClientConferenceSetSourceUpdatedCallback(c, nullptr);
    events.Clear();
    {
        Roster same(kPqr);
        m->RaiseParticipants(same.get());
    }
    EXPECT_EQ(Starting("sourceUpdated").size(), 4u);
    events.Clear();

    // Added persons already held, and a URI listed twice, record nothing.
    {
        // p is already a member and is passed over without even an update, because it is listed as
        // joined and not as changed; only s is new.
        Roster joined({kPqr[0], {"s", {{RUX_SOURCETYPE_VIDEO, 41, "scam"}}}});
        Roster none({});
        Uris gone({});
        m->RaiseParticipantsChanged(joined.get(), none.get(), gone.get());
    }
    EXPECT_EQ(events.Log(), (Log{"added:s", "sourceAdded:41"}));
    events.Clear();
    {
        // q appears twice but is updated once. s is still listed, now without sources, so its
        // source 41 goes while s itself stays.
        Roster twice({kPqr[0], kPqr[1], kPqr[1], kPqr[2], {"s", {}}});
        m->RaiseParticipants(twice.get());
    }
    EXPECT_EQ(Starting("updated"), (Log{"updated:p", "updated:q", "updated:r", "updated:s"}));
    EXPECT_EQ(Starting("sourceRemoved"), (Log{"sourceRemoved:41"}));
    events.Clear();

    // A roster that omits a selected participant: its selection entry comes before its removal.
    SetListSize(2);
    Select(m, {"q", "r"});
    events.Clear();
    {
        Roster withoutQ({kPqr[0], kPqr[2], {"s", {}}});
        m->RaiseParticipants(withoutQ.get());
    }
    // Only the ends of the log are compared, since the updates of the remaining participants lie
    // between them. q leaves generation 0 and r moves up from 1 to 0; whoever follows the
    // selection lets go of q before it is removed.
    log = events.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "selection:q,0,24;r,1,0:1");
    EXPECT_EQ(log.back(), "removed:q");
    events.Clear();

    // A roster change: a changed unknown URI and a removed unknown URI are ignored.
    {
        Roster none({});
        // Source 32 replaces 31 for r. The new source is added before the old one is removed, the
        // participant's own update follows, and the members gone come last.
        Roster changed({{"r", {{RUX_SOURCETYPE_VIDEO, 32, "rcam2"}}}, {"x", {}}});
        Uris gone({"s", "y"});
        m->RaiseParticipantsChanged(none.get(), changed.get(), gone.get());
    }
    EXPECT_EQ(events.Log(), (Log{"sourceAdded:32", "sourceRemoved:31", "updated:r", "removed:s"}));
    HangUp(m);
}

// The conference filters the membership's reports by its state: the roster and selection count
// only while it is joined, whereas generic data already passes once the join has been sent.
TEST_F(ConferenceTest, ReportsAreIgnoredOutsideTheirStates)
{
    // Join sent, not yet accepted: roster, roster change and selection are ignored; generic data
    // is delivered.
    sigtest::ScriptedMembership* m = Start();
    ASSERT_NE(m, nullptr);
    SetListSize(2);  // no conference reference yet
    Roster roster(kPqr);
    Roster none({});
    Uris gone({"p"});
    m->RaiseParticipants(roster.get());
    m->RaiseParticipantsChanged(roster.get(), none.get(), gone.get());
    Select(m, {"p"});
    m->RaiseGenericData(UriOf("q").c_str(), nullptr, "chat", "early");
    EXPECT_EQ(events.Log(), (Log{"data:" + UriOf("q") + "|chat|early"}));
    events.Clear();

    // While leaving, an end by the focus is ignored and generic data dropped; the leave result
    // still ends the conference.
    m->RaiseJoinResult(RUX_CONFERENCEMEMBERSHIP_JOINED);
    // The same roster that was ignored before the join result is accepted now, so the conference
    // is populated when the leave begins.
    m->RaiseParticipants(roster.get());
    events.Clear();
    EXPECT_TRUE(RuxLocalParticipantLeave(&lp));
    // Drops the removals that the leave itself reported, so whatever is logged from here on would
    // come from a report that should have been ignored.
    events.Clear();
    m->RaiseEnded(2);
    m->RaiseGenericData(nullptr, nullptr, "chat", "late");
    m->RaiseParticipants(roster.get());
    EXPECT_TRUE(events.Log().empty());
    // Even a leave reported as unsuccessful ends the conference and lets the session terminate;
    // otherwise the call could hang in the leaving state.
    m->RaiseLeft(false);
    EXPECT_EQ(RuxClientConferenceGetState(Conference()), (uint32_t)RUX_CLIENTCONFERENCE_ENDED);
    peer_->RaiseTerminateCompleted();
    EXPECT_EQ(events.Log(), (Log{"ended:0"}));

    // A conference ended at once takes no join.
    RuxClientConference c;
    // A separate conference on the same participant, ended before it ever joined. It is
    // constructed and destructed by the test and has no part in the call above.
    ASSERT_NE(RuxClientConferenceConstruct(&c, "conf", nullptr, &lp, allocator.get()), nullptr);
    RuxClientConferenceEndNow(&c);
    EXPECT_FALSE(RuxClientConferenceJoin(&c));
    RuxClientConferenceDestruct(&c);
}

// ---- Delivery ----

TEST_F(ConferenceTest, ChangeListsRaisedFromCallbacksAreQueuedAndEndNowClosesDelivery)
{
    // Delivery is not recursive: a change raised inside a callback waits until the current change
    // list has been handed out. The log must therefore hold the complete first selection and after
    // it the one the hook caused.
    sigtest::ScriptedMembership* m = StartJoined();
    ASSERT_NE(m, nullptr);
    RuxClientConference* c = Conference();
    // A selection callback that sets the size: its change list follows the current one.
    g_onSelection = [c](RuxLocalParticipant*)
    {
        g_onSelection = nullptr;
        RuxClientConferenceSetSelectedParticipantListSize(c, 1);
    };
    SetListSize(2);
    // q and r come in at 0 and 1. The hook then shrinks the list to 1, which removes r from
    // generation 1 in a second change list and leaves q where it is.
    Select(m, {"q", "r"});
    EXPECT_EQ(Starting("selection"), (Log{"selection:q,24,0;r,24,1:2", "selection:r,1,24:1"}));
    events.Clear();

    // EndNow from inside a callback: its own change list (every participant removed) is freed
    // undelivered, and nothing is delivered after it.
    g_onSelection = [c](RuxLocalParticipant*)
    {
        g_onSelection = nullptr;
        RuxClientConferenceEndNow(c);
    };
    // The size is still 1 from the hook above, so p takes the only place and q leaves it. The hook
    // ends the conference during this delivery.
    Select(m, {"p", "q"});
    EXPECT_EQ(Starting("selection"), (Log{"selection:q,0,24;p,24,0:1"}));
    EXPECT_TRUE(Starting("removed").empty());
    EXPECT_TRUE(m->Stopped());
    // The scripted membership refuses to raise anything once it has been stopped, and its false
    // result shows that no report can reach the ended conference.
    EXPECT_FALSE(m->RaiseParticipants(nullptr));
    EXPECT_EQ(RuxClientConferenceGetMembership(c), nullptr);
    EXPECT_FALSE(RuxLocalParticipantHideAllGenerations(&lp));  // no membership to send through
    // The conference has nothing left to leave: the session terminates at once.
    EXPECT_TRUE(RuxLocalParticipantLeave(&lp));
    // No leave result is raised before this check: with the membership gone there is none to wait
    // for.
    EXPECT_EQ(peer_->Count("terminate"), 1u);
    peer_->RaiseTerminateCompleted();
    EXPECT_EQ(Starting("ended"), (Log{"ended:0"}));
}

// Covers two promises of delivery: callbacks run one at a time even when changes come from several
// threads, and ending a conference from another thread waits for a callback in progress.
TEST_F(ConferenceTest, DeliveriesFromTwoThreadsNeverInterleaveAndEndNowWaitsForOne)
{
    sigtest::ScriptedMembership* m = StartJoined();
    ASSERT_NE(m, nullptr);
    RuxClientConference* c = Conference();
    // Static so that lambdas without captures can use them. They are set again below because
    // statics keep their values when a test is repeated in the same process.
    static std::atomic<int> inside{0};
    static std::atomic<bool> overlapped{false};
    static std::atomic<int> deliveries{0};
    inside = 0;
    overlapped = false;
    deliveries = 0;
    g_onSelection = [](RuxLocalParticipant*)
    {
        // A count other than zero on entry means that another delivery has not left yet. The
        // yields that follow hold the callback open so that an overlap has a real chance to
        // happen.
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        for (int i = 0; i < 50; ++i) std::this_thread::yield();
        ++deliveries;
        inside.fetch_sub(1);
    };
    SetListSize(3);
    std::thread focus(
        [&]
        {
            // Selections alternate between two lists so that nearly every round has something to
            // deliver. The last round, 99, is odd and leaves p, q and r selected.
            for (int i = 0; i < 100; ++i) Select(m, i % 2 ? Log{"p", "q", "r"} : Log{"r", "q"});
        });
    // The sizes run through 1, 2 and 3 from the test's thread while the focus thread keeps
    // selecting. These calls do not wait for the size to take effect, hence the wait after the
    // join.
    for (int i = 0; i < 100; ++i) RuxLocalParticipantSetSelectedParticipantListSize(&lp, 1 + i % 3);
    focus.join();
    EXPECT_TRUE(RuxLocalParticipantWaitForListSizeForTest(&lp));
    EXPECT_FALSE(overlapped);
    EXPECT_GT(deliveries.load(), 0);

    // EndNow on another thread during a delivery returns only after it; no callback runs after.
    static std::atomic<bool> started{false};
    static std::atomic<bool> endNowCalled{false};
    static std::atomic<bool> delivered{false};
    started = false;
    endNowCalled = false;
    delivered = false;
    // The hook must be empty while the size changes. That change brings its own selection, and
    // with the hook below already in place it would wait for endNowCalled while this thread waits
    // for the size.
    g_onSelection = nullptr;
    SetListSize(3);  // p, q and r, as last selected
    g_onSelection = [](RuxLocalParticipant*)
    {
        // Only the first delivery takes part in the handshake; a later one returns at once and
        // cannot block.
        if (started.exchange(true))
            return;
        while (!endNowCalled) std::this_thread::yield();
        // After the end has been announced the callback stays busy for a while, so an EndNow that
        // did not wait would return while delivered is still false.
        for (int i = 0; i < 2000; ++i) std::this_thread::yield();
        delivered = true;
    };
    // The selection has to come from a second thread, because the thread that raises it is held in
    // the callback until the end has been announced.
    std::thread notifier([&] { Select(m, {"r"}); });
    while (!started) std::this_thread::yield();
    // Set immediately before the call and not after it: the callback waits for this flag and
    // EndNow waits for the callback, so the reverse order would block both.
    endNowCalled = true;
    RuxClientConferenceEndNow(c);
    EXPECT_TRUE(delivered);
    notifier.join();
    g_onSelection = nullptr;
    events.Clear();
    EXPECT_FALSE(m->RaiseParticipants(nullptr));
    RuxClientConferenceSetSelectedParticipantListSize(c, 1);  // nothing left to select from
    EXPECT_TRUE(Starting("selection").empty());
    EXPECT_TRUE(RuxLocalParticipantLeave(&lp));
    peer_->RaiseTerminateCompleted();
    EXPECT_EQ(Starting("ended"), (Log{"ended:0"}));
}

// ---- The participant's side ----

TEST_F(ConferenceTest, ParticipantQueriesAndViewRequestsGoThroughTheConference)
{
    bool mode = false;
    char uri[64];
    // Outside a connected conference call: no answers, nothing sent.
    EXPECT_FALSE(RuxLocalParticipantGetConferenceMode(&lp, &mode));
    EXPECT_FALSE(RuxLocalParticipantGetConferenceUri(&lp, uri, sizeof(uri)));
    EXPECT_FALSE(RuxLocalParticipantGetConferenceName(&lp, uri, sizeof(uri)));
    EXPECT_FALSE(RuxLocalParticipantHideAllGenerations(&lp));
    EXPECT_FALSE(RuxLocalParticipantSetReceiveAudio(&lp, 3));
    sigtest::ScriptedMembership* m = Start();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(RuxLocalParticipantGetConferenceMode(&lp, &mode));
    // The mode is already true before the join result, since it follows from the connected call to
    // a focus and not from the roster.
    EXPECT_TRUE(mode);
    m->RaiseJoinResult(RUX_CONFERENCEMEMBERSHIP_JOINED);
    Roster roster(kPqr);
    m->RaiseParticipants(roster.get());

    // RTP of an unknown source id is not claimed: a conference's sources come from its roster.
    EXPECT_FALSE(RuxLocalParticipantOnUnknownRemoteSource(RuxLocalParticipantGetMediaSession(&lp),
                                                          999, RUX_SOURCETYPE_VIDEO, 100, &lp));
    // The fill pattern makes a write beyond the text visible in the checks on uri[1] below.
    std::memset(uri, 'x', sizeof(uri));
    EXPECT_TRUE(RuxLocalParticipantGetConferenceUri(&lp, uri, sizeof(uri)));
    EXPECT_STREQ(uri, "conf");
    // The renderer's window title: the same text under the conference's name.
    std::memset(uri, 'x', sizeof(uri));
    EXPECT_TRUE(RuxLocalParticipantGetConferenceName(&lp, uri, sizeof(uri)));
    EXPECT_STREQ(uri, "conf");
    std::memset(uri, 'x', sizeof(uri));
    // One byte has room for the terminator alone: the call succeeds with an empty text and must
    // leave uri[1] alone.
    EXPECT_TRUE(RuxLocalParticipantGetConferenceUri(&lp, uri, 1));
    EXPECT_EQ(uri[0], '\0');
    EXPECT_EQ(uri[1], 'x');
    // The buffer is not refilled here, so uri[0] still holds the terminator of the previous call.
    // What counts is that a size of 0 is accepted and nothing further along is written.
    EXPECT_TRUE(RuxLocalParticipantGetConferenceUri(&lp, uri, 0));
    EXPECT_EQ(uri[0], '\0');
    EXPECT_EQ(uri[1], 'x');

    // Remote sources are shown, left to the focus and hidden through the membership.
    RuxUri q = MakeUri(UriOf("q"));
    // The lookup fills in a participant that the test owns and destructs, just like the vector of
    // its sources.
    RuxRemoteParticipant found;
    ASSERT_NE(RuxLocalParticipantFindRemoteParticipant(&lp, &found, &q), nullptr);
    RuxUriDestruct(&q);
    RuxVector_RuxRemoteSource sources;
    RuxVector_RuxRemoteSourceConstructDefault(&sources, RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxRemoteParticipantGetRemoteSources(&found, &sources));
    ASSERT_EQ(RuxVector_RuxRemoteSourceSize(&sources), 1u);
    RuxRemoteSource* camera = RuxVector_RuxRemoteSourceAt(&sources, 0);
    RuxShowParameters parameters;
    RuxShowParametersConstruct(&parameters, RuxAllocatorGetDefault());
    EXPECT_TRUE(RuxRemoteSourceShow(camera, &parameters));
    EXPECT_TRUE(RuxRemoteSourceShowAuto(camera));
    EXPECT_TRUE(RuxRemoteSourceHide(camera));
    RuxVector_RuxRemoteSourceDestruct(&sources);
    RuxRemoteParticipantDestruct(&found);

    // Each row sends one request through the participant and compares it with the text the
    // scripted membership logs for it, which shows how defaults are filled in.
    struct Request
    {
        const char* what;
        std::function<bool()> send;
        std::string call;
    };
    // The ids are deliberately not in ascending order, so the logged text shows that the request
    // keeps the caller's order: 2 first, then 0.
    const int32_t ids[] = {2, 0};
    const bool flags[] = {false, true};
    // The rows spell out the defaults: a null flag list means on, a null id list means the
    // generations from 0 up, so a count of 2 gives 0 and 1. Hiding everything names all 24
    // generations, 0 to 23, one by one.
    const Request requests[] = {
        {"show selected",
         [&]
         { return RuxLocalParticipantShowSelected(&lp, ids, flags, true, &parameters, 2, true); },
         "showGenerations:2=off,0=on;params;hideUnlisted"},
        {"flags",
         [&] { return RuxLocalParticipantShowSelectedFlags(&lp, ids, nullptr, nullptr, 2, false); },
         "showGenerations:2=on,0=on"},
        {"generations",
         [&] { return RuxLocalParticipantShowGenerations(&lp, nullptr, &parameters, 2, true); },
         "showGenerations:0=on,1=on;params;hideUnlisted"},
        {"generation", [&] { return RuxLocalParticipantShowGeneration(&lp, 5, &parameters); },
         "showGenerations:5=on;params"},
        {"hide generations", [&] { return RuxLocalParticipantHideGenerations(&lp, ids, 2); },
         "showGenerations:2=off,0=off"},
        {"hide generation", [&] { return RuxLocalParticipantHideGeneration(&lp, 7); },
         "showGenerations:7=off"},
        {"hide all", [&] { return RuxLocalParticipantHideAllGenerations(&lp); },
         "showGenerations:0=off,1=off,2=off,3=off,4=off,5=off,6=off,7=off,8=off,9=off,10=off,"
         "11=off,12=off,13=off,14=off,15=off,16=off,17=off,18=off,19=off,20=off,21=off,22=off,"
         "23=off"},
        {"audio off", [&] { return RuxLocalParticipantSetReceiveAudio(&lp, 0); },
         "setDynamicAudio:0"},
        {"audio on", [&] { return RuxLocalParticipantSetReceiveAudio(&lp, 3); },
         "setDynamicAudio:3"},
        {"dynamic view",
         [&]
         {
             // The policy setters return nothing, so the row reports success itself and only the
             // logged call is decisive.
             RuxLocalParticipantSetDynamicViewPolicy(&lp, 1);
             return true;
         },
         "setDynamicViewPolicy:1"},
        {"self view",
         [&]
         {
             RuxLocalParticipantSetSelfViewLoopbackPolicy(&lp, 0);
             return true;
         },
         "setSelfViewPolicy:0"},
    };
    for (const Request& r : requests)
    {
        SCOPED_TRACE(r.what);
        EXPECT_TRUE(r.send());
        EXPECT_EQ(m->Calls().back(), r.call);
    }
    RuxShowParametersDestruct(&parameters);
    // These three calls were made before the request table ran, so they are searched for in the
    // whole list and not expected at its end.
    const Log calls = m->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "showSource:21:params"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "autoSource:21"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "hideSource:21"), calls.end());
    {
        auto lock = m->Lock();
        // The connection stays up and only the membership's reply changes, so the false below can
        // come from nowhere but that reply.
        m->script().setDynamicAudio = false;
    }
    EXPECT_FALSE(RuxLocalParticipantSetReceiveAudio(&lp, 3));  // the membership's answer
    HangUp(m);
    EXPECT_FALSE(RuxLocalParticipantGetConferenceMode(&lp, &mode));
}

// Sending covers one addressee, everybody, and a membership that declines; receiving covers a
// relayed command. A race against the end of the conference follows, in which each send must still
// get a definite answer.
TEST_F(ConferenceTest, GenericDataTravelsOverTheMembershipBothWays)
{
    sigtest::ScriptedMembership* m = StartJoined();
    ASSERT_NE(m, nullptr);
    RuxUri q = MakeUri(UriOf("q"));
    RuxRemoteParticipant remote;
    ASSERT_NE(RuxLocalParticipantFindRemoteParticipant(&lp, &remote, &q), nullptr);
    RuxUriDestruct(&q);
    EXPECT_EQ(RuxLocalParticipantSendConferenceGenericData(&lp, &remote, "chat", "hi q"),
              (uint32_t)RUX_LOCALPARTICIPANT_GENERICDATA_SENT);
    EXPECT_EQ(m->Calls().back(),
              std::string("sendGenericData:") + kAlice + "|" + UriOf("q") + "|chat|hi q");
    EXPECT_EQ(RuxLocalParticipantSendConferenceGenericData(&lp, nullptr, "chat", "hi all"),
              (uint32_t)RUX_LOCALPARTICIPANT_GENERICDATA_SENT);
    // Without a destination the data goes to the whole conference, which the membership sees as a
    // null addressee; the sender is the local URI in both cases.
    EXPECT_EQ(m->Calls().back(), std::string("sendGenericData:") + kAlice + "|(null)|chat|hi all");
    {
        auto lock = m->Lock();
        m->script().sendGenericData = false;
    }
    EXPECT_EQ(RuxLocalParticipantSendConferenceGenericData(&lp, nullptr, "chat", "no"),
              (uint32_t)RUX_LOCALPARTICIPANT_GENERICDATA_REFUSED);

    // A relayed command reaches slot 24 with sender, id and content; the destination is dropped.
    m->RaiseGenericData(UriOf("r").c_str(), kAlice, "cmd", "mute");
    EXPECT_EQ(Starting("data"), (Log{"data:" + UriOf("r") + "|cmd|mute"}));

    // Sends racing EndNow: each send holds its own reference of the membership, and without one
    // nothing is handed on.
    {
        auto lock = m->Lock();
        // Sending has to succeed again for the race, because a refused send is counted in neither
        // total and the sum would fall short of 200.
        m->script().sendGenericData = true;
    }
    std::atomic<bool> go{false};
    std::atomic<int> sent{0}, notConnected{0};
    std::thread sender(
        [&]
        {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 200; ++i)
            {
                const uint32_t r =
                    RuxLocalParticipantSendConferenceGenericData(&lp, &remote, "chat", "x");
                if (r == RUX_LOCALPARTICIPANT_GENERICDATA_SENT)
                    ++sent;
                else if (r == RUX_LOCALPARTICIPANT_GENERICDATA_NOT_CONNECTED)
                    ++notConnected;
            }
        });
    go = true;
    // Runs while the sender is in its loop. How many sends still get through depends on timing and
    // is not checked, only that every one ends as sent or as not connected.
    RuxClientConferenceEndNow(Conference());
    sender.join();
    EXPECT_EQ(sent + notConnected, 200);
    EXPECT_EQ(RuxLocalParticipantSendConferenceGenericData(&lp, &remote, "chat", "after"),
              (uint32_t)RUX_LOCALPARTICIPANT_GENERICDATA_NOT_CONNECTED);
    // Destructed only after the sender has been joined, since that thread uses the participant in
    // each send.
    RuxRemoteParticipantDestruct(&remote);
    EXPECT_TRUE(RuxLocalParticipantLeave(&lp));
    peer_->RaiseTerminateCompleted();
}

// ---- Allocation failures ----

TEST_F(ConferenceTest, AllocationFailuresNeverReportWhatWasNotCreated)
{
    // q gains a second source and s is new, so the roster change below allocates for an addition
    // and for an update.
    const std::vector<PersonText> later = {
        {"q", {{RUX_SOURCETYPE_VIDEO, 21, "qcam"}, {RUX_SOURCETYPE_AUDIO, 22, "qmic"}}},
        {"s", {{RUX_SOURCETYPE_VIDEO, 41, "scam"}}},
    };
    bool reached = true;
    // Repeats the same sequence and lets a later allocation fail each time, k = 1, 2, 3 and so on,
    // until a run needs fewer than k. That last run completes without a failure. The bound of 400
    // keeps the loop finite if the count never settles.
    for (long k = 1; reached && k < 400; ++k)
    {
        SCOPED_TRACE(k);
        sigtest::ScriptedMembership* m = Start();
        ASSERT_NE(m, nullptr);
        m->RaiseJoinResult(RUX_CONFERENCEMEMBERSHIP_JOINED);
        SetListSize(2);
        events.Clear();
        // The call has been set up by now, so the failure can only hit the roster and selection
        // work below. The rosters themselves use the default allocator and do not count.
        const size_t before = allocator.sizes().size();
        allocator.failOnce(k);
        {
            Roster roster(kPqr);
            m->RaiseParticipants(roster.get());
            Roster joined({later[1]});
            Roster changed({later[0]});
            Uris gone({"p"});
            m->RaiseParticipantsChanged(joined.get(), changed.get(), gone.get());
            // With the list size at 2, q and s are selected if everything was created. If one of
            // them is missing, r moves up into the free place.
            Select(m, {"q", "s", "r"});
        }
        // Tells whether the k-th allocation took place at all. It is evaluated before the failure
        // is switched off, so that only the allocations of this sequence count.
        reached = allocator.sizes().size() - before >= static_cast<size_t>(k);
        allocator.failOnce(-1);

        // What is reported added and not removed is exactly what the model holds.
        std::set<std::string> reported;
        // The log is replayed: an addition inserts, a removal erases, and the offset given to
        // substr is the length of the matching prefix, 6 for "added:" and 14 for "sourceRemoved:".
        std::set<uint32_t> reportedSources;
        for (const std::string& e : events.Log())
        {
            if (e.rfind("added:", 0) == 0)
                reported.insert(e.substr(6));
            else if (e.rfind("removed:", 0) == 0)
                reported.erase(e.substr(8));
            else if (e.rfind("sourceAdded:", 0) == 0)
                reportedSources.insert(std::stoul(e.substr(12)));
            else if (e.rfind("sourceRemoved:", 0) == 0)
                reportedSources.erase(std::stoul(e.substr(14)));
        }
        std::set<std::string> held;
        std::set<uint32_t> heldSources;
        RuxVector_RuxRemoteParticipant all;
        RuxVector_RuxRemoteParticipantConstructDefault(&all, RuxAllocatorGetDefault());
        RuxLocalParticipantGetRemoteParticipants(&lp, &all);
        for (size_t i = 0; i < RuxVector_RuxRemoteParticipantSize(&all); ++i)
        {
            RuxRemoteParticipant* p = RuxVector_RuxRemoteParticipantAt(&all, i);
            held.insert(RuxRemoteParticipantGetName(p));
            RuxVector_RuxRemoteSource sources;
            RuxVector_RuxRemoteSourceConstructDefault(&sources, RuxAllocatorGetDefault());
            RuxRemoteParticipantGetRemoteSources(p, &sources);
            for (size_t j = 0; j < RuxVector_RuxRemoteSourceSize(&sources); ++j)
                heldSources.insert(
                    RuxRemoteSourceGetSourceId(RuxVector_RuxRemoteSourceAt(&sources, j)));
            RuxVector_RuxRemoteSourceDestruct(&sources);
        }
        RuxVector_RuxRemoteParticipantDestruct(&all);
        // Participants have to match in both directions: none reported that the model lacks, and
        // none held that was never announced.
        EXPECT_EQ(reported, held);
        // Sources are compared in one direction only: a reported source must exist, while one that
        // is held but went unreported is tolerated.
        for (uint32_t id : reportedSources) EXPECT_TRUE(heldSources.count(id)) << id;
        // "p,24" would mean that p was newly selected, although the focus named only q, s and r;
        // no failed allocation may bring such an entry about.
        for (const std::string& e : Starting("selection"))
            for (const char* gone : {"p,24", "x"}) EXPECT_EQ(e.find(gone), std::string::npos) << e;

        // Whichever allocation failed, the call must still leave in the normal way with reason 0,
        // and the participant must be idle for the next round.
        HangUp(m);
        EXPECT_EQ(Starting("ended"), (Log{"ended:0"}));
    }
    EXPECT_FALSE(reached);  // the sweep went past the last allocation
}
}  // namespace
