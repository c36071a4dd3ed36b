// Conference calls whose membership is the CMCP plug-in's, towards the scripted CMCP focus over
// a loopback link driven by the test clock: the join results the focus chooses end the call with
// their reasons, and an accepted join is left through the focus.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RuxClient.h"
#include "RuxClientConference.h"
#include "RuxCmcpLoopback.h"
#include "RuxCmcpMembership.h"
#include "RuxLocalParticipantFixture.h"

namespace
{
// Initializes the client library once before the first test and uninitializes it after the last,
// so tests in this program share one initialization.
class Environment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxClientInitialize()); }
    void TearDown() override { RuxClientUninitialize(); }
};
// This runs during static initialization, before the tests start. GoogleTest takes ownership of
// the environment, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new Environment);

using Log = std::vector<std::string>;
using Focus = RuxCmcpTestFocus;

constexpr RuxTime kMs = 1000000;  // in nanoseconds
constexpr RuxTime kSecond = 1000 * kMs;
constexpr const char* kFocusUri = "scip:conf@127.0.0.1:5080;transport=UDP";

// The cast is unchecked: the participant's user data has to be the fixture's lptest::Events.
lptest::Events* EventsOf(void* userData)
{
    return static_cast<lptest::Events*>(userData);
}

// Puts a client node and a focus node on one timer manager and joins them by the link. Nothing
// crosses the link or comes due until a test calls Run, so each test decides when the two sides
// see each other.
class CmcpConferenceTest : public lptest::ParticipantTest
{
protected:
    void SetUp() override
    {
        ParticipantTest::SetUp();
        ASSERT_NE(nullptr, RuxTimerManagerConstruct(&timers_, 16, 1, RuxAllocatorGetDefault()));
        // Set only once construction has succeeded. A failed assertion above returns early, and
        // TearDown then leaves the unbuilt manager alone.
        timersBuilt_ = true;
        client_.emplace(&timers_, "scip:alice@127.0.0.1", RuxAllocatorGetDefault());
        focusNode_.emplace(&timers_, "scip:focus@127.0.0.1", RuxAllocatorGetDefault(), false);
        focus_.emplace(&*focusNode_);
        ASSERT_TRUE(client_->ok());
        ASSERT_TRUE(focusNode_->ok());
        link_.emplace(&*client_, &*focusNode_);
        {
            // The lock lasts for this inner block only and is released before Build.
            auto lock = stack.Lock();
            // The factory runs later, during a call, when link_ already exists. It keeps the
            // pointer it returns so that Start can tell whether a membership was requested and
            // LocalId can reach its dialog.
            stack.script().membershipFactory = [this](const char* conference, RuxSignalingPeer*,
                                                      RuxConferenceMembershipListener* listener)
            {
                membership_ = RuxCmcpSignalingStackCreateMembership(
                    &client_->stack, conference, link_->Peer(0), listener, nullptr);
                return membership_;
            };
        }
        ASSERT_NE(Build(), nullptr);
        RuxLocalParticipantSetCallConnectedCallback(
            &lp, [](RuxLocalParticipant*, uint8_t conference, void* u)
            { EventsOf(u)->Note("connected:" + std::to_string(conference)); });
        RuxLocalParticipantSetConferenceJoinedCallback(
            &lp, [](RuxLocalParticipant*, void* u) { EventsOf(u)->Note("joined"); });
        RuxLocalParticipantSetCallEndedCallback(
            &lp, [](RuxLocalParticipant*, uint32_t, uint32_t reason, void* u)
            { EventsOf(u)->Note("ended:" + std::to_string(reason)); });
    }
    void TearDown() override
    {
        // The participant goes first because its membership was created on the client node's
        // stack. The focus goes before the node it points to, and the timers go after both nodes
        // that were built on them.
        Destroy();
        focus_.reset();
        client_.reset();
        focusNode_.reset();
        link_.reset();
        if (timersBuilt_)
            RuxTimerManagerDestruct(&timers_);
        ParticipantTest::TearDown();
    }

    // Delivers what the link holds and runs the due timers, advancing the test clock.
    void Run(RuxTime duration = 0)
    {
        const RuxTime end = clock.Now() + duration;
        for (;;)
        {
            // Repeats until a pass delivers nothing and no timer is due. The link is pumped again
            // after the timers because a timer may itself have sent something.
            for (;;)
            {
                size_t delivered = link_->Pump();
                const RuxTime next = RuxTimerManagerExecute(&timers_, 0);
                delivered += link_->Pump();
                if (delivered == 0 && next > clock.Now())
                    break;
            }
            // Checked after the drain, so work due at the end time is still done. With a duration
            // of 0 the loop settles once and the clock stays put.
            if (clock.Now() >= end)
                break;
            // Time moves in 10 ms steps, so a wait of 31 s takes 3100 rounds and a wait of 5 ms
            // would advance the clock by 10.
            clock.Advance(10 * kMs);
        }
    }
    // An outgoing call to the focus, connected: the conference sends its join.
    bool Start()
    {
        // Cleared so that a pointer left by an earlier call in the same test cannot make this one
        // look successful.
        membership_ = nullptr;
        RuxUri uri;
        RuxUriConstructCStr(&uri, kFocusUri, RuxAllocatorGetDefault());
        const uint32_t result = RuxLocalParticipantJoin(&lp, &uri);
        // Destroyed before the result is checked, so the early return does not leak it.
        RuxUriDestruct(&uri);
        if (result != 0)
            return false;
        // The newest peer is the one the join has just created.
        peer_ = stack.Peers().back();
        {
            RuxCapabilities c;
            RuxCapabilitiesConstruct(&c, RuxAllocatorGetDefault());
            RuxCapabilitiesSetFlag(&c, true);
            auto lock = peer_->Lock();
            peer_->script().remoteCapabilities = std::make_shared<sigtest::CapabilitiesCopy>(&c);
            RuxCapabilitiesDestruct(&c);
        }
        // The remote capabilities must be in the script before this is raised, and they are
        // announced before the call is accepted.
        peer_->RaiseRemoteUpdated(false);
        peer_->RaiseAccepted();
        return membership_ != nullptr;
    }
    uint32_t LocalId()
    {
        // membership_ points at the interface member inside a RuxCmcpMembership, so subtracting
        // that member's offset gives the enclosing object. Call this only after Start has returned
        // true.
        return reinterpret_cast<RuxCmcpMembership*>(reinterpret_cast<char*>(membership_) -
                                                    offsetof(RuxCmcpMembership, interface))
            ->dialog.localId;
    }
    Log Starting(const std::string& prefix)
    {
        Log out;
        // rfind with position 0 matches only at the start: "ended" keeps "ended:0" and drops
        // "joined".
        for (const std::string& e : events.Log())
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }

    RuxTimerManager timers_;
    bool timersBuilt_ = false;
    std::optional<RuxCmcpTestNode> client_;
    std::optional<RuxCmcpTestNode> focusNode_;
    std::optional<Focus> focus_;
    std::optional<RuxCmcpLoopback> link_;
    // Borrowed from the factory's result; the fixture never destroys it.
    RuxConferenceMembership* membership_ = nullptr;
    sigtest::ScriptedPeer* peer_ = nullptr;
};

TEST_F(CmcpConferenceTest, TheFocusAnswersToTheJoinEndTheCallWithTheirReasons)
{
    struct Row
    {
        const char* name;
        Focus::Answer answer;
        // How far the test clock advances after the call starts.
        RuxTime wait;
        uint32_t reason;
    };
    const Row rows[] = {
        {"560", {560, true, Focus::kAnswer}, 0, 7},
        {"460", {460, true, Focus::kAnswer}, 0, 6},
        {"403", {403, true, Focus::kAnswer}, 0, 4},
        {"no answer", {200, true, Focus::kSilent}, 31 * kSecond, 2},
    };
    // All rows use the same participant, so each call must be back to idle before the next Start.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        events.Clear();
        // A new focus on the same node starts with no received commands, so Kinds()[0] below is
        // this row's join.
        focus_.reset();
        focus_.emplace(&*focusNode_);
        focus_->script.assign(1, row.answer);
        ASSERT_TRUE(Start());
        Run(row.wait);
        ASSERT_FALSE(focus_->Kinds().empty());
        EXPECT_EQ(focus_->Kinds()[0], (uint32_t)RUXCMCPCOMMANDBODY_conferenceJoin);
        EXPECT_EQ(peer_->Count("terminate"), 1u);
        // The scripted peer completes its termination only when told to; the idle state and the
        // final log are checked after that.
        peer_->RaiseTerminateCompleted();
        EXPECT_EQ(RuxLocalParticipantGetCallState(&lp), RUX_LOCALPARTICIPANTCALLSTATE_IDLE);
        // Comparing the whole log also shows that a failed join reports neither "connected" nor
        // "joined": the 560 row leaves just "ended:7".
        EXPECT_EQ(events.Log(), (Log{"ended:" + std::to_string(row.reason)}));
    }
}

TEST_F(CmcpConferenceTest, AnAcceptedJoinIsReportedAndTheLeaveGoesThroughTheFocus)
{
    // The answer to the join is held until AnswerHeld, which separates it from the focus's accept.
    focus_->script.assign(1, {200, true, Focus::kHold});
    ASSERT_TRUE(Start());
    Run();
    EXPECT_TRUE(events.Log().empty());  // nothing before the focus accepted
    ASSERT_TRUE(focus_->SendAccept(LocalId()));
    Run();
    // Both reports arrive while the join's own answer is still held, so it is the accept that
    // triggers them.
    EXPECT_EQ(events.Log(), (Log{"connected:1", "joined"}));
    focus_->AnswerHeld(0);
    Run();

    RuxLocalParticipantSetReceiveAudio(&lp, 3);
    EXPECT_TRUE(RuxLocalParticipantShowGeneration(&lp, 1, nullptr));
    Run();
    const std::vector<uint32_t> kinds = focus_->Kinds();
    ASSERT_FALSE(focus_->received.empty());
    EXPECT_EQ(focus_->received.back().kind, (uint32_t)RUXCMCPCOMMANDBODY_conferenceShowSelected);
    EXPECT_EQ(focus_->received.back().generations,
              (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0}}));

    EXPECT_TRUE(RuxLocalParticipantLeave(&lp));
    Run();
    EXPECT_EQ(focus_->Kinds().back(), (uint32_t)RUXCMCPCOMMANDBODY_conferenceLeave);
    EXPECT_EQ(peer_->Count("terminate"), 1u);  // after the leave was answered
    peer_->RaiseTerminateCompleted();
    // Filtered because the log still holds "connected:1" and "joined" from earlier in the test.
    EXPECT_EQ(Starting("ended"), (Log{"ended:0"}));
}

TEST_F(CmcpConferenceTest, TheFocusRosterReachesTheParticipantAndItsLeaveEndsWithReason5)
{
    // Registered in this test alone, as roster events would otherwise enter the exact log
    // comparisons of the others.
    RuxLocalParticipantSetParticipantAddedCallback(
        &lp, [](RuxLocalParticipant*, RuxRemoteParticipant* r, void* u)
        { EventsOf(u)->Note(std::string("added:") + RuxRemoteParticipantGetName(r)); });
    RuxLocalParticipantSetParticipantRemovedCallback(
        &lp, [](RuxLocalParticipant*, RuxRemoteParticipant* r, void* u)
        { EventsOf(u)->Note(std::string("removed:") + RuxRemoteParticipantGetName(r)); });
    ASSERT_TRUE(Start());
    Run();
    ASSERT_TRUE(focus_->SendAccept(LocalId()));
    Run();
    // The notification has to name the client's own participant subscription, which exists once
    // the join was accepted; 0 means none was found.
    const uint32_t participants = focus_->ClientId(RUXCMCPCOMMANDBODY_subscribe, "participant");
    ASSERT_NE(participants, 0u);
    // Drops the connection reports so that the comparisons below see only roster and end events.
    events.Clear();
    ASSERT_TRUE(focus_->SendNotify(
        participants, "participant",
        "<content status=\"full\">"
        "<participant><participantUri>scip:q@127.0.0.1</participantUri><displayText>q"
        "</displayText><confUri>conf:1</confUri><duration>PT1S</duration><event>join</event>"
        "</participant></content>"));
    Run();
    EXPECT_EQ(events.Log(), (Log{"added:q"}));

    RuxCmcpConferenceLeave leave;
    RuxCmcpConferenceLeaveConstructCStr(&leave, "conf", RuxAllocatorGetDefault());
    RuxCmcpCommandBody body;
    RuxCmcpCommandBodyConstructConferenceLeave(&body, &leave, RuxAllocatorGetDefault());
    // Sent to the membership's dialog, so here the focus ends the membership and not the
    // participant.
    ASSERT_TRUE(focus_->Send(LocalId(), &body));
    RuxCmcpCommandBodyDestruct(&body);
    RuxCmcpConferenceLeaveDestruct(&leave);
    Run();
    EXPECT_EQ(peer_->Count("terminate"), 1u);
    peer_->RaiseTerminateCompleted();
    // The roster is emptied before the end is reported, and the reason is 5, where the
    // participant's own leave gives 0.
    EXPECT_EQ(events.Log(), (Log{"added:q", "removed:q", "ended:5"}));
}
}  // namespace
