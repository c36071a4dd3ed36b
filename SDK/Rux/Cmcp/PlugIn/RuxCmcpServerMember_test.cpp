// The focus side of a membership between two CMCP stacks joined by a loopback session: the join
// decisions of the focus, the answers to the Accept, the member's own leave and its commands, and
// the subscriptions that attach to the member.

#include "RuxCmcpServerMember.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RuxCmcpLoopback.h"
#include "RuxCmcpPlugIn.h"
#include "RuxCmcpServerSubscriber.h"
#include "RuxCmcpSignalingStack.h"
#include "RuxLogCapture.h"
#include "RuxTestClock.h"

namespace
{
class PlugInEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxCmcpPlugInInitialize()); }
    void TearDown() override { RuxCmcpPlugInUninitialize(); }
};
const bool g_registered = (::testing::AddGlobalTestEnvironment(new PlugInEnvironment), true);

constexpr RuxTime kMs = 1000000;  // in nanoseconds
constexpr RuxTime kSecond = 1000 * kMs;
constexpr const char* kConference = "conf:Room";

// What the focus does inside its join callback before it answers.
enum class During
{
    kNothing,
    kAccept,
    kReject,
    kStop,
};

// A focus application that keeps every member it is offered and records what it hears.
struct TestFocus
{
    RuxConferenceMemberListener listener;  // first
    During during = During::kNothing;
    bool answer = true;
    std::vector<RuxConferenceMember*> members;  // one reference each
    std::vector<std::string> conferences;
    std::vector<int> ended;
    std::vector<std::string> generic;  // "protocol|content"
    std::vector<uint32_t> sourcesOn;
    std::vector<std::string> roster;  // URIs the focus reports when asked

    TestFocus()
    {
        static RuxConferenceMemberListenerOps ops;
        RuxConferenceMemberListenerOpsConstruct(&ops, Join, Ended, SourceOn, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, GetRoster,
                                                nullptr, nullptr, Generic);
        RuxConferenceMemberListenerConstruct(&listener, &ops);
    }
    ~TestFocus()
    {
        Reset();
        RuxConferenceMemberListenerDestruct(&listener);
    }
    // Gives back the members (before their stack goes) and forgets everything heard.
    void Reset()
    {
        for (RuxConferenceMember* m : members) RuxConferenceMemberRemoveReference(m);
        members.clear();
        conferences.clear();
        ended.clear();
        generic.clear();
        sourcesOn.clear();
        roster.clear();
        during = During::kNothing;
        answer = true;
    }
    static TestFocus* Of(RuxConferenceMemberListener* l) { return reinterpret_cast<TestFocus*>(l); }
    static bool Join(RuxConferenceMemberListener* l, RuxConferenceMember* m, RuxSignalingPeer*,
                     const char* conference, const char*)
    {
        TestFocus* self = Of(l);
        RuxConferenceMemberAddReference(m);
        self->members.push_back(m);
        self->conferences.push_back(conference);
        bool done = true;
        if (self->during == During::kAccept)
            done = RuxConferenceMemberAccept(m);
        else if (self->during == During::kReject)
            done = RuxConferenceMemberReject(m);
        else if (self->during == During::kStop)
            done = RuxConferenceMemberStop(m);
        EXPECT_TRUE(done);
        return self->answer;
    }
    static void Ended(RuxConferenceMemberListener* l, RuxConferenceMember*, int reason)
    {
        Of(l)->ended.push_back(reason);
    }
    static bool SourceOn(RuxConferenceMemberListener* l, RuxConferenceMember*, uint32_t source,
                         const RuxShowParameters*)
    {
        Of(l)->sourcesOn.push_back(source);
        return source != 13;
    }
    static bool GetRoster(RuxConferenceMemberListener* l, RuxConferenceMember*,
                          RuxVector_RuxPerson* roster)
    {
        for (const std::string& uri : Of(l)->roster) EXPECT_TRUE(AddPerson(roster, uri.c_str()));
        return !Of(l)->roster.empty();
    }
    static bool AddPerson(RuxVector_RuxPerson* roster, const char* text)
    {
        RuxUri uri;
        if (!RuxUriConstructCStr(&uri, text, RuxAllocatorGetDefault()))
            return false;
        RuxPerson person;
        bool ok = RuxPersonConstruct(&person, &uri, "Name", RuxAllocatorGetDefault()) != nullptr;
        RuxUriDestruct(&uri);
        if (ok)
        {
            ok = RuxVector_RuxPersonPushBack(roster, &person);
            RuxPersonDestruct(&person);
        }
        return ok;
    }
    static void Generic(RuxConferenceMemberListener* l, RuxConferenceMember*, const char* protocol,
                        const char*, const char*, const char* content)
    {
        Of(l)->generic.push_back(std::string(protocol) + "|" + (content ? content : ""));
    }
};

RuxCmcpCommandBody JoinBody(const char* conference)
{
    RuxCmcpConferenceJoin join;
    RuxCmcpConferenceJoinConstructCStr(&join, conference, RuxAllocatorGetDefault());
    RuxCmcpCommandBody body;
    RuxCmcpCommandBodyConstructConferenceJoin(&body, &join, RuxAllocatorGetDefault());
    RuxCmcpConferenceJoinDestruct(&join);
    return body;
}

RuxCmcpCommandBody LeaveBody(const char* conference)
{
    RuxCmcpConferenceLeave leave;
    RuxCmcpConferenceLeaveConstructCStr(&leave, conference, RuxAllocatorGetDefault());
    RuxCmcpCommandBody body;
    RuxCmcpCommandBodyConstructConferenceLeave(&body, &leave, RuxAllocatorGetDefault());
    RuxCmcpConferenceLeaveDestruct(&leave);
    return body;
}

class ServerMemberTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clock_.emplace();
        ASSERT_NE(nullptr, RuxTimerManagerConstruct(&timers_, 16, 1, RuxAllocatorGetDefault()));
        client_.emplace(&timers_, "scip:client@127.0.0.1", RuxAllocatorGetDefault());
        server_.emplace(&timers_, "scip:focus@127.0.0.1", RuxAllocatorGetDefault());
        ASSERT_TRUE(client_->ok());
        ASSERT_TRUE(server_->ok());
        link_.emplace(&*client_, &*server_);
        toFocus_ = RuxCmcpSignalingStackCreateRemote_(&client_->stack, link_->Peer(0));
        ASSERT_NE(nullptr, toFocus_);
        owner_.emplace(&*client_, toFocus_);
        ASSERT_TRUE(RuxCmcpSignalingStackAddDialog(&client_->stack, &owner_->dialog));
        RuxCmcpSignalingStackSetCallback(&server_->stack, &focus_.listener);
    }
    void TearDown() override
    {
        for (RuxConferenceMember* m : focus_.members) RuxConferenceMemberStop(m);
        RuxCmcpSignalingStackRemoveDialog(&client_->stack, owner_->dialog.localId);
        Run(31 * kSecond);  // lets every command in flight give up
        focus_.Reset();
        owner_.reset();
        RuxRemoteEntityRemoveReference(toFocus_);
        client_.reset();
        server_.reset();
        EXPECT_EQ(0, link_->ExtraReferences(0));
        EXPECT_EQ(0, link_->ExtraReferences(1));
        link_.reset();
        RuxTimerManagerDestruct(&timers_);
        clock_.reset();
    }
    void Run(RuxTime duration = 0)
    {
        const RuxTime end = clock_->Now() + duration;
        for (;;)
        {
            for (;;)
            {
                size_t delivered = link_->Pump();
                const RuxTime next = RuxTimerManagerExecute(&timers_, 0);
                delivered += link_->Pump();
                if (delivered == 0 && next > clock_->Now())
                    break;
            }
            if (clock_->Now() >= end)
                break;
            clock_->Advance(10 * kMs);
        }
    }
    void Send(RuxCmcpCommandBody body)
    {
        EXPECT_NE(nullptr, owner_->Send(&body));
        RuxCmcpCommandBodyDestruct(&body);
        Run();
    }
    // The result of the last command the client sent.
    int32_t LastResult() const
    {
        return owner_->completions.empty() ? -1 : owner_->completions.back().result;
    }
    RuxCmcpServerMember* Member(size_t i = 0)
    {
        return reinterpret_cast<RuxCmcpServerMember*>(reinterpret_cast<char*>(focus_.members[i]) -
                                                      offsetof(RuxCmcpServerMember, interface));
    }
    // Joined: the focus accepted inside its callback and the client took the Accept.
    void Joined()
    {
        focus_.during = During::kAccept;
        Send(JoinBody(kConference));
        ASSERT_EQ(200, LastResult());
        ASSERT_EQ(RUX_CMCPSERVERMEMBERSTATE_JOINED, RuxCmcpServerMemberGetState(Member()));
    }

    std::optional<RuxTestClock> clock_;
    RuxTimerManager timers_;
    std::optional<RuxCmcpTestNode> client_, server_;
    std::optional<RuxCmcpLoopback> link_;
    RuxRemoteEntity* toFocus_ = nullptr;
    std::optional<RuxCmcpTestOwner> owner_;
    TestFocus focus_;
};

TEST_F(ServerMemberTest, JoinDecisionsOfTheFocus)
{
    struct Case
    {
        During during;
        bool answer;
        int32_t reply;
        bool acceptSent;
        uint32_t state;
    };
    const Case cases[] = {
        {During::kAccept, true, 200, true, RUX_CMCPSERVERMEMBERSTATE_JOINED},
        {During::kNothing, true, 200, false, RUX_CMCPSERVERMEMBERSTATE_WAITACCEPT},
        {During::kReject, true, 200, false, RUX_CMCPSERVERMEMBERSTATE_TERMINATED},
        {During::kStop, true, 200, false, RUX_CMCPSERVERMEMBERSTATE_TERMINATED},
        {During::kReject, false, 405, false, RUX_CMCPSERVERMEMBERSTATE_TERMINATED},
        {During::kNothing, false, 403, false, RUX_CMCPSERVERMEMBERSTATE_TERMINATED},
        {During::kAccept, false, 403, false, RUX_CMCPSERVERMEMBERSTATE_TERMINATED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.during) * 10 + c.answer);
        TearDown();
        SetUp();
        focus_.during = c.during;
        focus_.answer = c.answer;
        Send(JoinBody(kConference));
        EXPECT_EQ(c.reply, LastResult());
        ASSERT_EQ(1u, focus_.members.size());
        EXPECT_EQ(kConference, focus_.conferences[0]);
        EXPECT_EQ(c.state, RuxCmcpServerMemberGetState(Member()));
        const std::vector<uint32_t> accept = {RUXCMCPCOMMANDBODY_conferenceAccept};
        EXPECT_EQ(c.acceptSent ? accept : std::vector<uint32_t>{}, owner_->handled);
        // Only a Stop tells the focus; a refusal does not.
        EXPECT_EQ(c.during == During::kStop ? std::vector<int>{5} : std::vector<int>{},
                  focus_.ended);
    }
}

TEST_F(ServerMemberTest, WithoutAFocusTheJoinIsNotServed)
{
    RuxCmcpSignalingStackSetCallback(&server_->stack, nullptr);
    Send(JoinBody(kConference));
    EXPECT_EQ(501, LastResult());
    EXPECT_TRUE(focus_.members.empty());
}

TEST_F(ServerMemberTest, LaterAcceptAndReject)
{
    Send(JoinBody(kConference));
    ASSERT_EQ(200, LastResult());
    EXPECT_TRUE(owner_->handled.empty());
    EXPECT_TRUE(RuxConferenceMemberAccept(focus_.members[0]));
    Run();
    EXPECT_EQ(std::vector<uint32_t>{RUXCMCPCOMMANDBODY_conferenceAccept}, owner_->handled);
    EXPECT_EQ(RUX_CMCPSERVERMEMBERSTATE_JOINED, RuxCmcpServerMemberGetState(Member()));
    // Joined: neither decision applies any more.
    EXPECT_FALSE(RuxConferenceMemberAccept(focus_.members[0]));
    EXPECT_FALSE(RuxConferenceMemberReject(focus_.members[0]));
}

TEST_F(ServerMemberTest, RejectWhileWaitingSendsTheRejection)
{
    Send(JoinBody(kConference));
    EXPECT_TRUE(RuxConferenceMemberReject(focus_.members[0]));
    Run();
    EXPECT_EQ(std::vector<uint32_t>{RUXCMCPCOMMANDBODY_conferenceReject}, owner_->handled);
    EXPECT_EQ(RUX_CMCPSERVERMEMBERSTATE_TERMINATED, RuxCmcpServerMemberGetState(Member()));
    EXPECT_TRUE(focus_.ended.empty());
}

TEST_F(ServerMemberTest, SecondJoinOnTheDialogIsRefusedAndChangesNothing)
{
    Joined();
    Send(JoinBody("conf:Other"));
    EXPECT_EQ(407, LastResult());
    EXPECT_EQ(1u, focus_.members.size());
    EXPECT_EQ(RUX_CMCPSERVERMEMBERSTATE_JOINED, RuxCmcpServerMemberGetState(Member()));
}

TEST_F(ServerMemberTest, LeaveMustNameTheConferenceExactly)
{
    Joined();
    Send(LeaveBody("conf:room"));
    EXPECT_EQ(460, LastResult());
    EXPECT_EQ(RUX_CMCPSERVERMEMBERSTATE_JOINED, RuxCmcpServerMemberGetState(Member()));
    Send(LeaveBody(kConference));
    EXPECT_EQ(200, LastResult());
    EXPECT_EQ(RUX_CMCPSERVERMEMBERSTATE_TERMINATED, RuxCmcpServerMemberGetState(Member()));
    EXPECT_EQ(std::vector<int>{3}, focus_.ended);
    // The dialog is gone: a further leave finds nobody.
    Send(LeaveBody(kConference));
    EXPECT_EQ(404, LastResult());
}

TEST_F(ServerMemberTest, AnswerToTheAcceptEndsTheMemberWithItsReason)
{
    struct Case
    {
        int32_t answer;  // 0: never answered
        int reason;
    };
    for (const Case& c : {Case{404, 3}, Case{403, 6}, Case{500, 7}, Case{0, 1}, Case{200, -1}})
    {
        SCOPED_TRACE(c.answer);
        TearDown();
        SetUp();
        owner_->script = {c.answer == 0 ? 200 : c.answer};
        Send(JoinBody(kConference));
        ASSERT_EQ(1u, focus_.members.size());
        if (c.answer == 0)
            link_->SetMode(0, RuxCmcpLoopback::kSwallow);
        EXPECT_TRUE(RuxConferenceMemberAccept(focus_.members[0]));
        Run();
        if (c.answer == 0)
        {
            // The client's answer vanishes; the member waits out the Accept's time-out.
            EXPECT_TRUE(focus_.ended.empty());
            Run(31 * kSecond);
        }
        EXPECT_EQ(c.reason < 0 ? std::vector<int>{} : std::vector<int>{c.reason}, focus_.ended);
        EXPECT_EQ(
            c.reason < 0 ? RUX_CMCPSERVERMEMBERSTATE_JOINED : RUX_CMCPSERVERMEMBERSTATE_TERMINATED,
            RuxCmcpServerMemberGetState(Member()));
    }
}

TEST_F(ServerMemberTest, CommandsOfAJoinedMemberReachTheFocus)
{
    RuxCmcpGenericCommand generic;
    RuxCmcpGenericCommandConstructCStr(&generic, "hello", "chat", RuxAllocatorGetDefault());
    RuxCmcpCommandBody body;
    RuxCmcpCommandBodyConstructGenericCommand(&body, &generic, RuxAllocatorGetDefault());
    RuxCmcpGenericCommandDestruct(&generic);
    // Before the join the dialog does not exist; while waiting for the Accept it is not joined.
    Send(JoinBody(kConference));
    // The join's answer names the focus's dialog; this client learns it from there.
    RuxCmcpDialogSetRemoteId(&owner_->dialog, Member()->dialog.localId);
    RuxCmcpCommandBody copy;
    RuxCmcpCommandBodyConstructCopy(&copy, &body);
    Send(copy);
    EXPECT_EQ(404, LastResult());
    EXPECT_TRUE(RuxConferenceMemberAccept(focus_.members[0]));
    Run();
    Send(body);
    EXPECT_EQ(200, LastResult());
    EXPECT_EQ(std::vector<std::string>{"chat|hello"}, focus_.generic);

    for (uint32_t source : {7u, 13u})
    {
        RuxCmcpConferenceShow show;
        RuxCmcpConferenceShowConstruct(&show, source, RUXCMCPSTREAMSTATE_on,
                                       RuxAllocatorGetDefault());
        RuxCmcpCommandBody showBody;
        RuxCmcpCommandBodyConstructConferenceShow(&showBody, &show, RuxAllocatorGetDefault());
        RuxCmcpConferenceShowDestruct(&show);
        Send(showBody);
        // The focus refuses source 13.
        EXPECT_EQ(source == 13 ? 500 : 200, LastResult());
    }
    EXPECT_EQ((std::vector<uint32_t>{7, 13}), focus_.sourcesOn);

    // The focus's generic data reaches the client.
    EXPECT_TRUE(
        RuxConferenceMemberSendGenericData(focus_.members[0], nullptr, nullptr, "chat", "back", 0));
    Run();
    EXPECT_EQ(RUXCMCPCOMMANDBODY_genericCommand, owner_->handled.back());
    EXPECT_STREQ("", RuxConferenceMemberGetMeshId(focus_.members[0]));
}

RuxCmcpCommandBody SubscribeBody(const char* package, const char* resource)
{
    RuxCmcpSubscribe subscribe;
    RuxCmcpSubscribeConstructDefault(&subscribe, RuxAllocatorGetDefault());
    RuxString text;
    RuxStringConstructCStr(&text, package, RuxAllocatorGetDefault());
    RuxCmcpSubscribeSetPackage(&subscribe, &text);
    RuxVector_RuxString resources;
    RuxVector_RuxStringConstructDefault(&resources, RuxAllocatorGetDefault());
    RuxStringAssignCStr(&text, resource);
    RuxVector_RuxStringPushBack(&resources, &text);
    RuxCmcpSubscribeSetResource(&subscribe, &resources);
    RuxVector_RuxStringDestruct(&resources);
    RuxStringDestruct(&text);
    RuxCmcpCommandBody body;
    RuxCmcpCommandBodyConstructSubscribe(&body, &subscribe, RuxAllocatorGetDefault());
    RuxCmcpSubscribeDestruct(&subscribe);
    return body;
}

// A subscription handler that accepts nothing: the member's packages never reach it.
struct RefusingHandler
{
    RuxServerSubscriptionListener listener;  // first
    int calls = 0;
    std::string from;
    RefusingHandler()
    {
        static RuxServerSubscriptionListenerOps ops;
        RuxServerSubscriptionListenerOpsConstruct(&ops, Incoming, Ended);
        RuxServerSubscriptionListenerConstruct(&listener, &ops);
    }
    ~RefusingHandler() { RuxServerSubscriptionListenerDestruct(&listener); }
    static uint32_t Incoming(RuxServerSubscriptionListener* l, RuxServerSubscription*,
                             const RuxUri* from, const char*, const RuxStringVector*)
    {
        auto* self = reinterpret_cast<RefusingHandler*>(l);
        ++self->calls;
        RuxString text;
        RuxStringConstructDefault(&text, RuxAllocatorGetDefault());
        RuxUriAsString(from, &text);
        self->from = RuxStringCStr(&text);
        RuxStringDestruct(&text);
        return RUX_SERVERSUBSCRIPTION_REFUSE_403;
    }
    static void Ended(RuxServerSubscriptionListener*, RuxServerSubscription*, const RuxUri*,
                      const char*, const RuxStringVector*)
    {
    }
};

class ServerSubscriberTest : public ServerMemberTest
{
protected:
    void SetUp() override
    {
        ServerMemberTest::SetUp();
        RuxCmcpSignalingStackSetSubscriptionHandler(&server_->stack, &handler_.listener);
        subscriber_.emplace(&*client_, toFocus_);
        ASSERT_TRUE(RuxCmcpSignalingStackAddDialog(&client_->stack, &subscriber_->dialog));
    }
    void TearDown() override
    {
        RuxCmcpSignalingStackRemoveDialog(&client_->stack, subscriber_->dialog.localId);
        Run(31 * kSecond);
        subscriber_.reset();
        ServerMemberTest::TearDown();
    }
    int32_t Subscribe(const char* package, const char* resource)
    {
        RuxCmcpCommandBody body = SubscribeBody(package, resource);
        EXPECT_NE(nullptr, subscriber_->Send(&body));
        RuxCmcpCommandBodyDestruct(&body);
        Run();
        return subscriber_->completions.empty() ? -1 : subscriber_->completions.back().result;
    }

    RefusingHandler handler_;
    std::optional<RuxCmcpTestOwner> subscriber_;  // the client's side of the subscription
};

TEST_F(ServerSubscriberTest, ParticipantSubscriptionGetsTheRosterBeforeItsAnswer)
{
    Joined();
    focus_.roster = {"scip:ann@example.com", "scip:bob@example.com"};
    const size_t before = link_->Sent(1).size();
    EXPECT_EQ(200, Subscribe("PartiCIPANT", kConference));
    EXPECT_EQ(0, handler_.calls);
    EXPECT_EQ(std::vector<uint32_t>{RUXCMCPCOMMANDBODY_notify}, subscriber_->handled);
    // The focus's first texts after the subscribe: the notify, then the answer.
    const std::vector<std::string> sent = link_->Sent(1);
    ASSERT_LE(before + 2, sent.size());
    EXPECT_NE(std::string::npos, sent[before].find("scip:bob@example.com"));
    EXPECT_NE(std::string::npos, sent[before + 1].find("200"));
}

TEST_F(ServerSubscriberTest, UnknownConferenceIsRefusedAndItsDialogRemoved)
{
    Joined();
    EXPECT_EQ(472, Subscribe("participant", "conf:room"));
    // Only the member's dialog is left.
    EXPECT_EQ(1u, server_->stack.dialogs.Get().size());
}

TEST_F(ServerSubscriberTest, OtherPackagesGoToTheHandlerWithTheSessionsAddress)
{
    Joined();
    EXPECT_EQ(403, Subscribe("presence", kConference));
    EXPECT_EQ(1, handler_.calls);
    EXPECT_EQ("scip:client@127.0.0.1", handler_.from);
    RuxCmcpSignalingStackSetSubscriptionHandler(&server_->stack, nullptr);
    subscriber_->dialog.remoteId.store(0);
    EXPECT_EQ(501, Subscribe("presence", kConference));
}

TEST_F(ServerSubscriberTest, RepeatedNotifyIsNotSent)
{
    Joined();
    EXPECT_EQ(200, Subscribe("participant", kConference));
    LogCapture log("warning");
    for (int i = 0; i < 2; ++i)
    {
        // Built anew each time from records that are equal.
        RuxVector_RuxPerson roster;
        RuxVector_RuxPersonConstructDefault(&roster, RuxAllocatorGetDefault());
        ASSERT_TRUE(TestFocus::AddPerson(&roster, "scip:cy@example.com"));
        EXPECT_TRUE(RuxConferenceMemberNotifyRoster(focus_.members[0], nullptr, &roster));
        RuxVector_RuxPersonDestruct(&roster);
        Run();
    }
    EXPECT_EQ(std::vector<uint32_t>{RUXCMCPCOMMANDBODY_notify}, subscriber_->handled);
    const std::vector<std::string> warnings = log.Messages(RUX_LOG_WARNING, "repeated notify");
    ASSERT_EQ(1u, warnings.size());
    EXPECT_EQ(0u, warnings[0].find("scip:client@127.0.0.1/participant: repeated notify: <"))
        << warnings[0];
    EXPECT_NE(std::string::npos, warnings[0].find("scip:cy@example.com"));
}
}  // namespace
