// Conference calls of the local participant on the scripted signaling stack and the scripted
// membership: joining, leaving and ending, the conference model (roster, roster changes, the
// server- and user-selected lists and their generations), the delivery of change lists, view
// requests and generic data over the membership.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RuxClient.h"
#include "RuxClientConference.h"
#include "RuxClientRecordingPlugIns.h"
#include "RuxLocalParticipantFixture.h"
#include "RuxRemoteParticipant.h"

namespace rec = cltest::recording;

namespace
{
class Environment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxClientInitialize()); }
    void TearDown() override { RuxClientUninitialize(); }
};
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new Environment);

using Log = std::vector<std::string>;

constexpr const char* kAlice = "scip:alice@127.0.0.1:5060;transport=UDP";
constexpr const char* kFocus = "scip:conf@127.0.0.1:5080;transport=UDP";

std::string UriOf(const std::string& user)
{
    return "scip:" + user + "@127.0.0.1:5090;transport=UDP";
}

RuxUri MakeUri(const std::string& text)
{
    RuxUri uri;
    EXPECT_NE(RuxUriConstructCStr(&uri, text.c_str(), RuxAllocatorGetDefault()), nullptr);
    return uri;
}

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
    Roster(const Roster&) = delete;
    Roster& operator=(const Roster&) = delete;
    const RuxVector_RuxPerson* get() const { return &v_; }

private:
    RuxVector_RuxPerson v_;
};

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
    const RuxUri* data() const { return RuxVector_RuxUriAtConst(&v_, 0); }
    uint32_t size() const { return static_cast<uint32_t>(RuxVector_RuxUriSize(&v_)); }

private:
    RuxVector_RuxUri v_;
};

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

lptest::Events* EventsOf(void* userData)
{
    return static_cast<lptest::Events*>(userData);
}

// Run from the selection callback, set by a test.
std::function<void(RuxLocalParticipant*)> g_onSelection;

const std::vector<PersonText> kPqr = {
    {"p", {{RUX_SOURCETYPE_VIDEO, 11, "pcam"}, {RUX_SOURCETYPE_AUDIO, 12, "pmic"}}},
    {"q", {{RUX_SOURCETYPE_VIDEO, 21, "qcam"}}},
    {"r", {{RUX_SOURCETYPE_VIDEO, 31, "rcam"}}},
};

class ConferenceTest : public lptest::ParticipantTest
{
protected:
    void SetUp() override
    {
        ParticipantTest::SetUp();
        {
            auto lock = stack.Lock();
            stack.script().localUris = {kAlice};
            stack.script().createMembership = true;
        }
        ASSERT_NE(Build(), nullptr);
        g_onSelection = nullptr;
        SetCallbacks();
        ASSERT_TRUE(
            RuxLocalParticipantRegisterEncoderPlugIn(&lp, "H264-SVC", &rec::kEncoderOps, nullptr));
        ASSERT_EQ(AddConnection(RUX_SOURCETYPE_VIDEO, 5000, {{100, "H264-SVC", 90000}}), 0u);
        ASSERT_EQ(AddConnection(RUX_SOURCETYPE_AUDIO, 5010, {{0, "PCMU", 8000}}), 0u);
        events.Clear();
    }
    void TearDown() override
    {
        Destroy();
        g_onSelection = nullptr;
        ParticipantTest::TearDown();
    }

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
                EventsOf(u)->Note(text + ":" + std::to_string(selectedCount));
                if (g_onSelection)
                    g_onSelection(p);
            });
        RuxLocalParticipantSetConferenceGenericDataCallback(
            &lp,
            [](RuxLocalParticipant*, const char* sender, const char* id, const char* content,
               void* u)
            {
                EventsOf(u)->Note(std::string("data:") + (sender ? sender : "(null)") + "|" + id +
                                  "|" + content);
            });
    }

    uint32_t State() { return RuxLocalParticipantGetCallState(&lp); }
    RuxClientConference* Conference() { return RuxLocalParticipantGetConference(&lp); }

    // An outgoing call to the focus, connected, with the join sent: the membership made for it.
    sigtest::ScriptedMembership* Start()
    {
        RuxUri uri = MakeUri(kFocus);
        const uint32_t result = RuxLocalParticipantJoin(&lp, &uri);
        RuxUriDestruct(&uri);
        EXPECT_EQ(result, 0u);
        if (result != 0)
            return nullptr;
        peer_ = stack.Peers().back();
        {
            auto lock = peer_->Lock();
            peer_->script().remoteCapabilities = FocusCapabilities();
            peer_->script().remoteUri = kFocus;
        }
        peer_->RaiseRemoteUpdated(false);  // the focus flag arrives with the answer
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
        events.Clear();
        return m;
    }
    void Select(sigtest::ScriptedMembership* m, const std::vector<std::string>& users)
    {
        Uris uris(users);
        m->RaiseSelected(users.empty() ? nullptr : uris.data(), uris.size());
    }
    // Leaves through the participant and completes the leave and the termination.
    void HangUp(sigtest::ScriptedMembership* m)
    {
        EXPECT_TRUE(RuxLocalParticipantLeave(&lp));
        m->RaiseLeft(true);
        peer_->RaiseTerminateCompleted();
        EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
    }
    Log Starting(const std::string& prefix)
    {
        Log out;
        for (const std::string& e : events.Log())
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }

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
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (Log{"removed:alice", "removed:p", "removed:q", "sourceRemoved:11",
                            "sourceRemoved:12", "sourceRemoved:21"}));
    const Log log = events.Log();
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
    EXPECT_EQ(Start(), nullptr);
    EXPECT_EQ(Starting("connected"), Log{});
    EXPECT_EQ(peer_->Count("terminate"), 1u);
    peer_->RaiseTerminateCompleted();
    EXPECT_EQ(State(), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
    EXPECT_EQ(Starting("ended"), (Log{"ended:9"}));
}

// The incoming-call callback keeps a copy of the call for the answer after it returned.
RuxCall g_call{};
bool g_haveCall = false;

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
    EXPECT_EQ(peer_->RaiseInitiated(1, &uris), RUX_SIGNALINGPEER_ADMIT);
    RuxStringVectorDestruct(&uris);
    ASSERT_TRUE(g_haveCall);

    EXPECT_TRUE(RuxLocalParticipantAnswer(&lp, &g_call));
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
}  // namespace
