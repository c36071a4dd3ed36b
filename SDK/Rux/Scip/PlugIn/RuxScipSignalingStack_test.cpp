// Two SCIP stacks on real loopback sockets with the test clock: session set-up, termination,
// keep-alive, refusals, and what the stack answers to commands it cannot place.

#include "RuxScipSignalingStack.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "RuxScipTestStacks.h"
#include "RuxSignalingFakes.h"

namespace
{
const bool g_registered = (::testing::AddGlobalTestEnvironment(new ScipEnvironment), true);

TEST_P(ScipStacks, SessionIsSetUpAndTerminated)
{
    LogCapture log("all");
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    RuxSignalingPeer* incoming = bListener_.Incoming();
    EXPECT_EQ(RUX_SCIP_SESSION_ACTIVE, StateOf(peer));
    EXPECT_TRUE(RuxTestWaitFor([&] { return StateOf(incoming) == RUX_SCIP_SESSION_ACTIVE; }));
    EXPECT_EQ(1u, SentInitiates(log));
    // A's log names its session outgoing, in the ack's line too (handled on the loop thread).
    const std::string ack = "Received an initiate-ack";
    EXPECT_TRUE(RuxTestWaitFor([&] { return log.CountContaining(RUX_LOG_INFO, ack) == 1; }));
    for (const std::string& line : log.Messages(RUX_LOG_INFO, ack))
        EXPECT_NE(std::string::npos, line.find("/outgoing] from")) << line;
    // Both sides know what the other offered.
    RuxCapabilities remote;
    RuxCapabilitiesConstruct(&remote, RuxAllocatorGetDefault());
    EXPECT_TRUE(RuxSignalingPeerGetRemoteCapabilities(peer, &remote));
    EXPECT_EQ(512000u, RuxCapabilitiesGetBandwidth(&remote));
    RuxCapabilitiesDestruct(&remote);

    EXPECT_TRUE(RuxSignalingPeerTerminate(peer));
    EXPECT_TRUE(RuxTestWaitFor([&] { return aListener_.Has("terminateCompleted"); }));
    EXPECT_TRUE(RuxTestWaitFor([&] { return bListener_.Has("ended:remote terminated"); }));
    // Both dialogs left their registries.
    EXPECT_TRUE(
        RuxTestWaitFor([&] { return !Registered(&a_, peer) && !Registered(&b_, incoming); }));
}

// A participant destroyed in a call stops its stack before its session ends: the terminate that
// can no longer leave is no failure to report, and the session still ends.
TEST_P(ScipStacks, ATerminateAfterTheStackStoppedEndsTheSessionWithoutAnError)
{
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    LogCapture log("all");
    RuxScipSignalingStackStop(&a_);
    EXPECT_FALSE(RuxSignalingPeerTerminate(peer));
    EXPECT_EQ(RUX_SCIP_SESSION_TERMINATED, StateOf(peer));
    EXPECT_EQ(0u, log.CountContaining(RUX_LOG_ERROR, "Failed to send terminate"));
    EXPECT_EQ(1u, log.CountContaining(RUX_LOG_DEBUG, "not sent: the signaling stack is stopped"));
}

// An initiate that cannot leave ends the session; the log still names it outgoing.
TEST_P(ScipStacks, AnInitiateThatCannotLeaveEndsAnOutgoingSession)
{
    RuxSignalingPeer* peer = CreatePeer(UriText("b@", bPort_));
    ASSERT_NE(nullptr, peer);
    LogCapture log("all");
    RuxScipSignalingStackStop(&a_);
    EXPECT_FALSE(RuxSignalingPeerInitiate(peer, nullptr));
    EXPECT_EQ(RUX_SCIP_SESSION_TERMINATED, StateOf(peer));
    const std::vector<std::string> ended = log.Messages(RUX_LOG_DEBUG, "on SendInitiate failed");
    ASSERT_EQ(1u, ended.size());
    EXPECT_NE(std::string::npos, ended[0].find("/outgoing] towards")) << ended[0];
}

// The set-up traffic marks the peer until the first watchdog tick, 30 s after set-up; the refresh
// tick due at that same instant runs first and still sees the mark, so a silent peer that answers
// every refresh gets the first one at 37.5 s and then one every 7.5 s (half the 15 s time-out), and
// the session stays up. (The timer manager gives equal expiries no order of their own: a change
// there shows here as a first refresh at 30 s.) Refreshes are counted where A sends them, inside
// its timer callback, so each is seen at the very step that makes it due.
TEST_P(ScipStacks, SilentPeerIsRefreshedEveryHalfTimeOut)
{
    LogCapture log("all");
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    RuxSignalingPeer* incoming = bListener_.Incoming();
    RuxScipDialogRefresherStop(&SessionOf(incoming)->dialog.refresher);
    const size_t setUp = SentInitiates(log);
    ASSERT_EQ(1u, setUp);
    auto refreshes = [&] { return SentInitiates(log) - setUp; };
    constexpr uint64_t kStep = 250;
    uint64_t now = 0;
    std::vector<uint64_t> sentAt;
    for (size_t i = 1; i <= 4; ++i)
    {
        for (uint64_t spent = 0; refreshes() < i && spent < 40000; spent += kStep, now += kStep)
            Step(kStep);
        ASSERT_EQ(i, refreshes());
        sentAt.push_back(now);
    }
    EXPECT_EQ(37500u, sentAt[0]);
    for (size_t i = 1; i < sentAt.size(); ++i) EXPECT_EQ(7500u, sentAt[i] - sentAt[i - 1]) << i;
    // B heard every one of them and answered; nothing ended.
    const std::string heard = "Received a refresh initiate from";
    EXPECT_TRUE(RuxTestWaitFor([&] { return log.CountContaining(RUX_LOG_INFO, heard) == 4; }));
    EXPECT_EQ(RUX_SCIP_SESSION_ACTIVE, StateOf(peer));
    EXPECT_FALSE(aListener_.Has("ended:session expired"));
}

TEST_P(ScipStacks, DeadPeerEndsOnWatchdogExpiry)
{
    LogCapture log("all");
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    RuxScipDialogRefresherStop(&SessionOf(bListener_.Incoming())->dialog.refresher);
    RuxScipSignalingStackStop(&b_);
    // Alive from the set-up at the first tick (30 s), silent ever since at the second (60 s).
    auto expired = [&]
    { return log.Count(RUX_LOG_ERROR, "Terminating session on watchdog expiry"); };
    EXPECT_FALSE(AdvanceUntil([&] { return expired() > 0; }, 59000, 1000, 0));
    EXPECT_TRUE(AdvanceUntil([&] { return expired() > 0; }, 1000, 1000, 0));
    EXPECT_TRUE(RuxTestWaitFor([&] { return aListener_.Has("ended:session expired"); }));
    EXPECT_EQ(1u, expired());
    EXPECT_TRUE(RuxTestWaitFor([&] { return !Registered(&a_, peer); }));
}

TEST_P(ScipStacks, RefreshAnswered404EndsAtOnce)
{
    LogCapture log("all");
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    RuxSignalingPeerStop(bListener_.Incoming());
    // The first refresh goes out 37.5 s after set-up, once the first watchdog tick has cleared the
    // set-up traffic, and its refusal ends the session without waiting for any later tick.
    const size_t setUp = SentInitiates(log);
    ASSERT_EQ(1u, setUp);
    EXPECT_FALSE(AdvanceUntil([&] { return SentInitiates(log) > setUp; }, 37000, 500, 0));
    EXPECT_FALSE(aListener_.Has("ended:session expired"));
    EXPECT_TRUE(AdvanceUntil([&] { return SentInitiates(log) > setUp; }, 500, 500, 0));
    EXPECT_TRUE(RuxTestWaitFor([&] { return aListener_.Has("ended:session expired"); }));
    EXPECT_EQ(1u, log.CountContaining(RUX_LOG_ERROR, "Terminating session on Refresh NACK ("));
    EXPECT_EQ(0u, log.Count(RUX_LOG_ERROR, "Terminating session on watchdog expiry"));
}

TEST_P(ScipStacks, CreatePeerNeedsScipAndAKnownTransport)
{
    const std::string port = std::to_string(bPort_);
    for (const std::string& text :
         {"scip:b@127.0.0.1:" + port, "sip:b@127.0.0.1:" + port + ";transport=UDP",
          "scip:b@127.0.0.1:" + port + ";transport=SCTP"})
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(nullptr, CreatePeer(text));
    }
}

TEST_P(ScipUdpStacks, CommandsThatFindNoPlaceAreRefused)
{
    LogCapture log("all");
    StartRaw();
    // A dialog number nobody gave out.
    EXPECT_NE(std::string::npos,
              Exchange(Commands("<local>5</local><remote>999</remote>", "<sTerm></sTerm>"))
                  .find("result=\"404\""));
    // A body that opens no dialog.
    EXPECT_NE(std::string::npos,
              Exchange(Commands("<local>5</local>", "<sAcc></sAcc>")).find("result=\"404\""));
    // Subscriptions and publications without listeners.
    EXPECT_NE(
        std::string::npos,
        Exchange(Commands("<local>6</local>", "<sub><rsrc>r</rsrc><pkg>p</pkg><dur>60</dur></sub>"))
            .find("result=\"501\""));
    // Another protocol version: no response at all, and the error names the sender.
    EXPECT_TRUE(raw_->Send(Commands("<local>7</local>", "<sInit><dt></dt></sInit>", "2")));
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return log.CountContaining(RUX_LOG_ERROR, "Invalid SCIP version used by ") == 1; }));
    const size_t before = raw_->Count();
    EXPECT_TRUE(AdvanceUntil([&] { return raw_->Count() > before; }, 120000, 1000));
    EXPECT_EQ("-", raw_->Last());
}

// Long element names and namespace prefixes are read like the compact form.
TEST_P(ScipUdpStacks, LongAndPrefixedCommandsAreReadLikeCompactOnes)
{
    StartRaw();
    const std::string ns = "https://schemas.nabro.invalid/ns/RuxScip.xsd";
    const struct
    {
        const char* name;
        std::string document;
    } cases[] = {
        {"compact",
         Commands("<local>11</local>", "<sInit><dt>c</dt><caps><bw>1</bw></caps></sInit>")},
        {"long",
         "<commands version=\"1\"><from>scip:raw</from><command><dialogId><local>12"
         "</local></dialogId><sessionInitiate><displayText>l</displayText><capabilities>"
         "<bandwidth>1</bandwidth></capabilities></sessionInitiate></command></commands>"},
        {"prefixed", "<s:commands xmlns:s=\"" + ns +
                         "\" version=\"1\"><s:from>scip:raw</s:from><s:command><s:dialogId>"
                         "<s:local>13</s:local></s:dialogId><s:sessionInitiate><s:displayText>p"
                         "</s:displayText><s:capabilities><s:bandwidth>1</s:bandwidth>"
                         "</s:capabilities></s:sessionInitiate></s:command></s:commands>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string reply = Exchange(c.document);
        EXPECT_NE(std::string::npos, reply.find("result=\"200\"")) << reply;
        EXPECT_TRUE(RuxTestWaitFor([&] { return bListener_.Incoming() != nullptr; }));
        RuxSignalingPeer* incoming = bListener_.Incoming();
        ASSERT_NE(nullptr, incoming);
        RuxString text;
        RuxStringConstructDefault(&text, RuxAllocatorGetDefault());
        EXPECT_TRUE(RuxSignalingPeerGetRemoteDisplayText(incoming, &text));
        EXPECT_EQ(std::string(c.name, 1), RuxStringCStr(&text));
        RuxStringDestruct(&text);
        RuxSignalingPeerStop(incoming);
        RuxSignalingPeerRemoveReference(incoming);
        std::lock_guard lock(bListener_.mutex);
        bListener_.incoming = nullptr;
    }
}

TEST_P(ScipStacks, InitiateWithoutListenerIsRefusedAndLeavesTheRegistry)
{
    RuxSignalingStackSetPeerListener(RuxScipSignalingStackGetSignalingStack(&b_), nullptr, nullptr);
    RuxSignalingPeer* peer = CreatePeer(UriText("b@", bPort_));
    ASSERT_NE(nullptr, peer);
    ASSERT_TRUE(RuxSignalingPeerInitiate(peer, nullptr));
    EXPECT_TRUE(RuxTestWaitFor([&] { return aListener_.Has("ended:misc local error"); }));
    // The refused session is the first dialog B made.
    RuxScipDialog* dialog = RuxScipSignalingStackFindDialog(&b_, 1);
    EXPECT_EQ(nullptr, dialog);
    if (dialog)
        RuxScipDialogRemoveReference(dialog);
}

// An initiate that opens a dialog but offers no capabilities is refused, and the session it made
// does not stay behind: its number is unknown at once, and nobody was asked about it.
TEST_P(ScipUdpStacks, OpeningInitiateWithoutCapabilitiesLeavesTheRegistry)
{
    StartRaw();
    const std::string reply = Exchange(Commands("<local>21</local>", "<sInit><dt>x</dt></sInit>"));
    EXPECT_NE(std::string::npos, reply.find("result=\"407\"")) << reply;
    const size_t at = reply.find("<remote>");
    ASSERT_NE(std::string::npos, at) << reply;
    const uint32_t number = static_cast<uint32_t>(std::stoul(reply.substr(at + 8)));
    RuxScipDialog* dialog = RuxScipSignalingStackFindDialog(&b_, number);
    EXPECT_EQ(nullptr, dialog);
    if (dialog)
        RuxScipDialogRemoveReference(dialog);
    EXPECT_NE(std::string::npos,
              Exchange(Commands("<local>21</local><remote>" + std::to_string(number) + "</remote>",
                                "<sTerm></sTerm>"))
                  .find("result=\"404\""));
    EXPECT_EQ(nullptr, bListener_.Incoming());
}

// A command naming B's dialog of the session with A, sent by someone else, does not reach it.
TEST_P(ScipStacks, DialogAnswersOnlyItsOwnPeer)
{
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    StartRaw();
    RuxScipSession* incoming = SessionOf(bListener_.Incoming());
    const std::string id = "<local>" + std::to_string(SessionOf(peer)->dialog.localNumber) +
                           "</local><remote>" + std::to_string(incoming->dialog.localNumber) +
                           "</remote>";
    EXPECT_NE(std::string::npos, Exchange(Commands(id, "<sTerm></sTerm>")).find("result=\"404\""));
    EXPECT_EQ(RUX_SCIP_SESSION_ACTIVE, StateOf(bListener_.Incoming()));
    EXPECT_FALSE(bListener_.Has("ended:remote terminated"));
}

// Generic commands "CMCP" go to the CMCP stack whether their packet is escaped text or nested
// markup; any other protocol goes to the listener.
TEST_P(ScipStacks, GenericCommandsReachCmcpOrTheListener)
{
    LogCapture log("all");
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    EXPECT_TRUE(RuxSignalingPeerSendGenericData(peer, "chat", "hello", 5));
    EXPECT_TRUE(RuxTestWaitFor([&] { return bListener_.Has("generic:chat:hello"); }));

    StartRaw();
    RuxScipSession* incoming = SessionOf(bListener_.Incoming());
    // The raw peer may speak for the dialog only as A; it names A's number towards a dialog of
    // its own instead: an initiate opens one.
    const std::string reply =
        Exchange(Commands("<local>40</local>", "<sInit><dt>r</dt><caps><bw>1</bw></caps></sInit>"));
    ASSERT_NE(std::string::npos, reply.find("result=\"200\""));
    (void)incoming;
    const size_t pos = reply.find("<remote>");
    ASSERT_NE(std::string::npos, pos);
    const std::string number = reply.substr(pos + 8, reply.find("</remote>") - pos - 8);
    const std::string id = "<local>40</local><remote>" + number + "</remote>";
    const std::string packet =
        "<packet srcUri=\"cmcp:x\" dstUri=\"cmcp:y\" version=\"2\"></packet>";
    const std::string escaped =
        "&lt;packet srcUri=&quot;cmcp:x&quot; dstUri=&quot;cmcp:y&quot; "
        "version=&quot;2&quot;&gt;&lt;/packet&gt;";
    for (const std::string& content : {escaped, packet})
    {
        SCOPED_TRACE(content);
        EXPECT_NE(std::string::npos, Exchange(Commands(id, "<genCmd protocol=\"CMCP\"><cnt>" +
                                                               content + "</cnt></genCmd>"))
                                         .find("result=\"200\""));
    }
    // Neither reached the listener as generic data.
    EXPECT_FALSE(bListener_.Has("generic:CMCP:" + packet));
}

uint32_t RemoteBandwidth(RuxSignalingPeer* peer)
{
    RuxCapabilities remote;
    RuxCapabilitiesConstruct(&remote, RuxAllocatorGetDefault());
    EXPECT_TRUE(RuxSignalingPeerGetRemoteCapabilities(peer, &remote));
    const uint32_t bandwidth = RuxCapabilitiesGetBandwidth(&remote);
    RuxCapabilitiesDestruct(&remote);
    return bandwidth;
}

// A re-initiate that arrives while another is still open is refused with 421 and leaves what the
// peer offered before in place.
TEST_P(ScipStacks, RefusedReinitiateKeepsTheRemoteCapabilities)
{
    LogCapture log("all");
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    RuxSignalingPeer* incoming = bListener_.Incoming();
    EXPECT_TRUE(SetCapabilities(peer, 1000));
    EXPECT_TRUE(RuxTestWaitFor([&] { return bListener_.Has("remoteUpdated:offer"); }));
    EXPECT_EQ(1000u, RemoteBandwidth(incoming));
    {
        // A second re-initiate from A, as if its first had been settled.
        RuxMutexGuard guard(&SessionOf(peer)->lock);
        SessionOf(peer)->outgoingUpdatePending = false;
        SessionOf(peer)->outgoingUpdateState = RUX_SCIP_UPDATE_IDLE;
    }
    EXPECT_TRUE(SetCapabilities(peer, 2000));
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        { return log.CountContaining(RUX_LOG_INFO, "Received an re-initiate-ack from") == 1; }));
    EXPECT_EQ(1u, log.CountContaining(RUX_LOG_ERROR, "Received an re-initiate in an invalid"));
    EXPECT_EQ(1000u, RemoteBandwidth(incoming));
}

// Nobody listens where A initiates: Terminate waits for the initiate's outcome, then completes
// without a sessionTerminate.

TEST_P(ScipUdpStacks, TerminateWhileInitiatingIsDeferred)
{
    LogCapture log("all");
    RuxSignalingPeer* peer = CreatePeer(UriText("c@", RuxTestFreePort()));
    ASSERT_NE(nullptr, peer);
    ASSERT_TRUE(RuxSignalingPeerInitiate(peer, nullptr));
    EXPECT_TRUE(RuxSignalingPeerTerminate(peer));
    EXPECT_EQ(RUX_SCIP_SESSION_TERMINATING, StateOf(peer));
    EXPECT_FALSE(RuxSignalingPeerTerminate(peer));
    EXPECT_TRUE(AdvanceUntil([&] { return aListener_.Has("terminateCompleted"); }, 120000, 1000));
    EXPECT_EQ(0u, log.CountContaining(RUX_LOG_INFO, "<sessionTerminate>"));
    EXPECT_TRUE(RuxTestWaitFor([&] { return StateOf(peer) == RUX_SCIP_SESSION_TERMINATED; }));
    EXPECT_TRUE(RuxTestWaitFor([&] { return !Registered(&a_, peer); }));
}

// An initiate addressed to a local URI with a listener of its own reaches that listener; any other
// reaches the default one, and removing the URI's listener gives its sessions back to the default.
TEST_P(ScipStacks, InitiatesFindTheListenerOfTheirUri)
{
    Recorder named;
    const std::string bUri = UriText("b@", bPort_);
    RuxUri uri;
    ASSERT_NE(nullptr, RuxUriConstructCStr(&uri, bUri.c_str(), RuxAllocatorGetDefault()));
    RuxSignalingStack* b = RuxScipSignalingStackGetSignalingStack(&b_);
    RuxSignalingStackSetPeerListener(b, &named.listener, &uri);
    const struct
    {
        const char* user;
        bool named;
    } cases[] = {{"b@", true}, {"c@", false}, {"b@", false}};
    std::vector<RuxSignalingPeer*> admitted;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.user) + (c.named ? " named" : " default"));
        if (&c == &cases[2])
            RuxSignalingStackSetPeerListener(b, nullptr, &uri);
        Recorder& expected = c.named ? named : bListener_;
        Recorder& other = c.named ? bListener_ : named;
        auto heard = [](Recorder& r)
        {
            std::lock_guard lock(r.mutex);
            return r.events.size();
        };
        const size_t before = heard(other);
        RuxSignalingPeer* peer = CreatePeer(UriText(c.user, bPort_));
        ASSERT_NE(nullptr, peer);
        ASSERT_TRUE(RuxSignalingPeerInitiate(peer, nullptr));
        EXPECT_TRUE(RuxTestWaitFor([&] { return expected.Incoming() != nullptr; }));
        RuxSignalingPeer* incoming = expected.Incoming();
        ASSERT_NE(nullptr, incoming);
        // The peer's "to" is the URI A called.
        RuxString to;
        RuxStringConstructDefault(&to, RuxAllocatorGetDefault());
        EXPECT_TRUE(RuxSignalingPeerGetToUri(incoming, &to));
        EXPECT_EQ(UriText(c.user, bPort_), RuxStringCStr(&to));
        RuxStringDestruct(&to);
        // Kept until the end: a stream connection lives as long as the sessions on it.
        {
            std::lock_guard lock(expected.mutex);
            admitted.push_back(incoming);
            expected.incoming = nullptr;
        }
        EXPECT_EQ(before, heard(other));
    }
    RuxUriDestruct(&uri);
    for (RuxSignalingPeer* incoming : admitted)
    {
        RuxSignalingPeerStop(incoming);
        RuxSignalingPeerRemoveReference(incoming);
    }
}

// A membership made through A's stack joins through the session: the CMCP join travels inside a
// generic command to B's CMCP stack, and its answer comes back the same way. The member listener
// given to B's stack is the one its CMCP stack asks about joins.
TEST_P(ScipStacks, MembershipsRideOnTheSession)
{
    LogCapture log("all");
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    const RuxConferenceMemberListenerOps memberOps =
        RuxRecordingOps<RuxConferenceMemberListenerOps, 13>();
    RuxConferenceMemberListener member;
    RuxConferenceMemberListenerConstruct(&member, &memberOps);
    RuxSignalingStackSetMemberListener(RuxScipSignalingStackGetSignalingStack(&b_), &member);
    {
        RuxMutexGuard guard(&b_.cmcp.mutex);
        EXPECT_EQ(&member, b_.cmcp.membershipHandler);
    }
    RuxSignalingStackSetMemberListener(RuxScipSignalingStackGetSignalingStack(&b_), nullptr);

    const RuxConferenceMembershipListenerOps membershipOps =
        RuxRecordingOps<RuxConferenceMembershipListenerOps, 9>();
    RuxConferenceMembershipListener listener;
    RuxConferenceMembershipListenerConstruct(&listener, &membershipOps);
    RuxConferenceMembership* membership = RuxSignalingStackCreateMembership(
        RuxScipSignalingStackGetSignalingStack(&a_), "conf:42", peer, &listener, nullptr);
    ASSERT_NE(nullptr, membership);
    EXPECT_TRUE(RuxConferenceMembershipJoin(membership));
    // B's CMCP stack answers the join (it serves no focus side) and A's hears the answer.
    EXPECT_TRUE(RuxTestWaitFor(
        [&]
        { return log.CountContaining(RUX_LOG_ERROR, "<conferenceJoin>: Not implemented") == 2; }));
    EXPECT_LE(1u, log.CountContaining(RUX_LOG_RECEIVED, "<cJoin><c>conf:42</c></cJoin>"));
    RuxConferenceMembershipStop(membership);
    RuxConferenceMembershipRemoveReference(membership);
}

// Show and hide commands reach the other side's listener only once the session is active, and leave
// what the peer offered in place.
TEST_P(ScipStacks, ShowAndHideSourcesReachThePeer)
{
    RuxSignalingPeer* idle = CreatePeer(UriText("b@", bPort_));
    ASSERT_NE(nullptr, idle);
    EXPECT_FALSE(RuxSignalingPeerHideSource(idle, 1));
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    RuxSignalingPeer* incoming = bListener_.Incoming();
    RuxShowParameters parameters;
    RuxShowParametersConstruct(&parameters, RuxAllocatorGetDefault());
    RuxShowParametersSetWindowSize(&parameters, 640, 360);
    RuxShowParametersSetFramesPerSec(&parameters, 30);
    EXPECT_TRUE(RuxSignalingPeerShowSource(peer, 7, &parameters));
    EXPECT_TRUE(RuxSignalingPeerHideSource(peer, 7));
    EXPECT_TRUE(RuxSignalingPeerShowSource(incoming, 9, nullptr));
    RuxShowParametersDestruct(&parameters);
    EXPECT_TRUE(RuxTestWaitFor([&] { return bListener_.Has("hide:7"); }));
    EXPECT_TRUE(RuxTestWaitFor([&] { return aListener_.Has("show:9"); }));
    {
        std::lock_guard lock(bListener_.mutex);
        const std::vector<std::string> tail(bListener_.events.end() - 2, bListener_.events.end());
        EXPECT_EQ((std::vector<std::string>{"show:7:640x360@30", "hide:7"}), tail);
    }
    EXPECT_FALSE(bListener_.Has("remoteUpdated:offer"));
    EXPECT_EQ(512000u, RemoteBandwidth(incoming));
}

// The identities each side sets travel with the initiate and the answer.
TEST_P(ScipStacks, IdentitiesTravelWithInitiateAndAnswer)
{
    auto identities = [](const char* name, const char* version)
    {
        RuxVector_RuxIdentity list;
        RuxVectorConstructDefault(&list, RuxAllocatorGetDefault());
        RuxIdentity identity;
        RuxIdentityConstruct(&identity, name, version, RuxAllocatorGetDefault());
        RuxVectorPushBack(&list, &identity);
        RuxIdentityDestruct(&identity);
        return list;
    };
    auto remote = [](RuxSignalingPeer* peer)
    {
        RuxVector_RuxIdentity list;
        RuxVectorConstructDefault(&list, RuxAllocatorGetDefault());
        EXPECT_TRUE(RuxSignalingPeerGetRemoteIdentities(peer, &list));
        std::string text;
        for (size_t i = 0; i < RuxVectorSize(&list); ++i)
            text += std::string(RuxIdentityGetNameCStr(RuxVectorAtConst(&list, i))) + "/" +
                    RuxIdentityGetVersionCStr(RuxVectorAtConst(&list, i)) + ";";
        RuxVectorDestruct(&list);
        return text;
    };
    RuxSignalingPeer* peer = CreatePeer(UriText("b@", bPort_));
    ASSERT_NE(nullptr, peer);
    RuxVector_RuxIdentity mine = identities("client", "1.2");
    RuxSignalingPeerSetLocalIdentities(peer, &mine);
    RuxVectorDestruct(&mine);
    ASSERT_TRUE(RuxSignalingPeerInitiate(peer, nullptr));
    ASSERT_TRUE(RuxTestWaitFor([&] { return bListener_.Incoming() != nullptr; }));
    RuxSignalingPeer* incoming = bListener_.Incoming();
    EXPECT_EQ("client/1.2;", remote(incoming));
    ASSERT_TRUE(
        RuxTestWaitFor([&] { return StateOf(incoming) == RUX_SCIP_SESSION_WAIT_LOCAL_ANSWER; }));
    RuxVector_RuxIdentity theirs = identities("router", "9 & <up>");
    RuxSignalingPeerSetLocalIdentities(incoming, &theirs);
    RuxVectorDestruct(&theirs);
    EXPECT_TRUE(SetCapabilities(incoming));
    EXPECT_TRUE(RuxTestWaitFor([&] { return aListener_.Has("remoteUpdated"); }));
    EXPECT_EQ("router/9 & <up>;", remote(peer));
}

// An answer or accept that cannot be sent makes the operation fail and ends the session, which
// leaves the registry.
TEST_P(ScipStacks, FirstAnswerOrAcceptThatCannotBeSentEndsTheSession)
{
    std::vector<RuxSignalingPeer*> ended;
    for (const bool answerFails : {true, false})
    {
        SCOPED_TRACE(answerFails ? "answer" : "accept");
        RuxSignalingPeer* peer = CreatePeer(UriText("b@", bPort_));
        ASSERT_NE(nullptr, peer);
        ASSERT_TRUE(RuxSignalingPeerInitiate(peer, nullptr));
        ASSERT_TRUE(RuxTestWaitFor([&] { return bListener_.Incoming() != nullptr; }));
        RuxSignalingPeer* incoming = bListener_.Incoming();
        RuxScipSession* session = SessionOf(incoming);
        ASSERT_TRUE(RuxTestWaitFor(
            [&] { return StateOf(incoming) == RUX_SCIP_SESSION_WAIT_LOCAL_ANSWER; }));
        // Without the peer's dialog number no command but an opening one can leave.
        if (answerFails)
        {
            session->dialog.remoteNumber.store(0);
            EXPECT_FALSE(SetCapabilities(incoming));
        }
        else
        {
            EXPECT_TRUE(SetCapabilities(incoming));
            session->dialog.remoteNumber.store(0);
            EXPECT_FALSE(RuxSignalingPeerAccept(incoming));
        }
        EXPECT_TRUE(bListener_.Has("ended:connection failure"));
        EXPECT_EQ(RUX_SCIP_SESSION_TERMINATED, StateOf(incoming));
        EXPECT_FALSE(Registered(&b_, incoming));
        // Kept until the end: a stream connection lives as long as the sessions on it.
        std::lock_guard lock(bListener_.mutex);
        ended.push_back(incoming);
        bListener_.incoming = nullptr;
        bListener_.events.clear();
    }
    for (RuxSignalingPeer* incoming : ended) RuxSignalingPeerRemoveReference(incoming);
}

INSTANTIATE_TEST_SUITE_P(Udp, ScipUdpStacks, ::testing::Values(false),
                         [](const auto&) { return "UDP"; });

INSTANTIATE_TEST_SUITE_P(Transports, ScipStacks, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TCP" : "UDP"; });
}  // namespace

namespace
{
// SENT and RECEIVED lines never show SRTP keys and salts or ICE passwords, in compact or long
// names, with or without a namespace prefix.
TEST(ScipLoggedDocuments, HideKeysSaltsAndPasswords)
{
    const struct
    {
        const char* name;
        const char* document;
    } cases[] = {
        {"compact key", "<sInit><caps><con><crypto><k>SECRET1</k></crypto></con></caps></sInit>"},
        {"long key", "<capabilities><key>SECRET1</key></capabilities>"},
        {"salt", "<crypto><salt>SECRET1</salt></crypto>"},
        {"compact password", "<ice><pw>SECRET1</pw></ice>"},
        {"long password", "<ice><password>SECRET1</password></ice>"},
        {"prefixed", "<s:ice xmlns:s=\"u\"><s:password>SECRET1</s:password></s:ice>"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log("all");
        const std::string text = c.document;
        RuxScipSignalingStackLogText_(RUX_LOG_SENT, text.c_str(), text.size());
        RuxScipSignalingStackLogText_(RUX_LOG_RECEIVED, text.c_str(), text.size());
        EXPECT_EQ(1u, log.CountContaining(RUX_LOG_SENT, "***"));
        EXPECT_EQ(1u, log.CountContaining(RUX_LOG_RECEIVED, "***"));
        EXPECT_EQ(0u, log.CountContaining(RUX_LOG_SENT, "SECRET1"));
        EXPECT_EQ(0u, log.CountContaining(RUX_LOG_RECEIVED, "SECRET1"));
    }
}
}  // namespace
