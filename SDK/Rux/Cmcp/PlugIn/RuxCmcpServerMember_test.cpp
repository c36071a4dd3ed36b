// The focus side of a membership between two CMCP stacks joined by a loopback session: the join
// decisions of the focus, the answers to the Accept, the member's own leave and its commands, and
// the subscriptions that attach to the member.

#include "RuxCmcpServerMember.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RuxCmcpLoopback.h"
#include "RuxCmcpPlugIn.h"
#include "RuxCmcpServerSubscriber.h"
#include "RuxCmcpSignalingStack.h"
#include "RuxLogCapture.h"
#include "RuxMeshPackage.h"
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
    std::vector<std::string> roster;    // URIs the focus reports when asked
    bool offerMeshes = false;           // reports one mesh when asked
    std::function<void()> onGetRoster;  // run as the roster is asked for, before it is read

    TestFocus()
    {
        static RuxConferenceMemberListenerOps ops;
        RuxConferenceMemberListenerOpsConstruct(&ops, Join, Ended, SourceOn, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, GetRoster,
                                                nullptr, GetMeshes, Generic);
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
        offerMeshes = false;
        onGetRoster = nullptr;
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
        if (Of(l)->onGetRoster)
            Of(l)->onGetRoster();
        for (const std::string& uri : Of(l)->roster) EXPECT_TRUE(AddPerson(roster, uri.c_str()));
        return !Of(l)->roster.empty();
    }
    static bool GetMeshes(RuxConferenceMemberListener* l, RuxConferenceMember*,
                          RuxVector_RuxMesh* meshes)
    {
        if (!Of(l)->offerMeshes)
            return false;
        EXPECT_TRUE(AddMesh(meshes, "m1", "scip:gw@example.com", {"scip:f1@example.com"}, {}));
        return true;
    }
    // A mesh with members (each reached at its id, named after it) and departed member ids.
    static bool AddMesh(RuxVector_RuxMesh* meshes, const char* id, const char* gateway,
                        const std::vector<const char*>& members,
                        const std::vector<const char*>& departed)
    {
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        RuxVector_RuxMeshMember list;
        RuxVector_RuxMeshMemberConstructDefault(&list, allocator);
        RuxVector_RuxString ids;
        RuxVector_RuxStringConstructDefault(&ids, allocator);
        bool ok = true;
        for (const char* text : members)
        {
            RuxString memberId, name;
            RuxStringConstructCStr(&memberId, text, allocator);
            RuxStringConstructCStr(&name, (std::string("Focus ") + text).c_str(), allocator);
            RuxVector_RuxString uris;
            RuxVector_RuxStringConstructDefault(&uris, allocator);
            RuxVector_RuxStringPushBack(&uris, &memberId);
            RuxMeshMember member;
            ok = ok && RuxMeshMemberConstruct(&member, &memberId, &uris, &name, allocator);
            if (ok)
            {
                ok = RuxVector_RuxMeshMemberPushBack(&list, &member);
                RuxMeshMemberDestruct(&member);
            }
            RuxVector_RuxStringDestruct(&uris);
            RuxStringDestruct(&name);
            RuxStringDestruct(&memberId);
        }
        for (const char* text : departed)
        {
            RuxString memberId;
            RuxStringConstructCStr(&memberId, text, allocator);
            ok = ok && RuxVector_RuxStringPushBack(&ids, &memberId);
            RuxStringDestruct(&memberId);
        }
        RuxMesh mesh;
        ok = ok && RuxMeshConstructCStr(&mesh, id, allocator);
        if (ok)
        {
            ok = (!gateway || RuxMeshSetGateway(&mesh, gateway)) &&
                 RuxMeshSetMembers(&mesh, members.empty() ? nullptr : &list,
                                   departed.empty() ? nullptr : &ids) &&
                 RuxVector_RuxMeshPushBack(meshes, &mesh);
            RuxMeshDestruct(&mesh);
        }
        RuxVector_RuxStringDestruct(&ids);
        RuxVector_RuxMeshMemberDestruct(&list);
        return ok;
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

// The focus goes away between the stack's check and the member's call to it (inside the first
// request for the client's URI, which the stack makes while creating the member): the member that
// was made for the join answers 501 under its own dialog and leaves the registry, so the next join,
// with the focus back, is served as the first.
TEST_F(ServerMemberTest, FocusGoneBeforeTheMembersCallAnswers501AndEndsTheMember)
{
    link_->OnRemoteUri(1, 1,
                       [this] { RuxCmcpSignalingStackSetCallback(&server_->stack, nullptr); });
    Send(JoinBody(kConference));
    EXPECT_EQ(501, LastResult());
    EXPECT_TRUE(focus_.members.empty());
    // The stack's own 501 (no focus at all) names no server dialog; this one comes from a member.
    EXPECT_NE(std::string::npos, link_->Sent(1).back().find("<remote>"));

    RuxCmcpSignalingStackSetCallback(&server_->stack, &focus_.listener);
    focus_.during = During::kAccept;
    Send(JoinBody(kConference));
    EXPECT_EQ(200, LastResult());
    ASSERT_EQ(1u, focus_.members.size());
    EXPECT_EQ(RUX_CMCPSERVERMEMBERSTATE_JOINED, RuxCmcpServerMemberGetState(Member()));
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

// A second subscription of the same package (on a dialog of its own) takes the first one's place,
// and the first leaves the stack instead of staying there, served by nobody, while it lives.
TEST_F(ServerSubscriberTest, ReplacedSubscriptionLeavesTheStack)
{
    Joined();
    EXPECT_EQ(200, Subscribe("participant", kConference));
    // The focus's dialog of the first subscription: the one beside the member's.
    uint32_t first = 0;
    for (const auto& entry : server_->stack.dialogs.Get())
        if (entry.first != Member()->dialog.localId)
            first = entry.first;
    ASSERT_NE(0u, first);
    EXPECT_EQ(2u, server_->stack.dialogs.Get().size());

    RuxCmcpTestOwner again(&*client_, toFocus_);
    ASSERT_TRUE(RuxCmcpSignalingStackAddDialog(&client_->stack, &again.dialog));
    RuxCmcpCommandBody body = SubscribeBody("participant", kConference);
    EXPECT_NE(nullptr, again.Send(&body));
    RuxCmcpCommandBodyDestruct(&body);
    Run();
    ASSERT_FALSE(again.completions.empty());
    EXPECT_EQ(200, again.completions.back().result);
    // The member's dialog and the new subscription's are left.
    EXPECT_EQ(2u, server_->stack.dialogs.Get().size());
    RuxCmcpDialog* replaced = RuxCmcpSignalingStackFindDialog(&server_->stack, first);
    EXPECT_EQ(nullptr, replaced);
    if (replaced)
        RuxCmcpDialogRemoveReference(replaced);
    RuxCmcpSignalingStackRemoveDialog(&client_->stack, again.dialog.localId);
    Run(31 * kSecond);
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

// A mesh package read back with the package's own parser, as one line: the status, then each mesh
// as id(event[,gw=gateway]) followed by its foci as [id,event[,name][,uri...]].
std::string MeshSummary(const std::string& text)
{
    static const char* const kMeshEvents[] = {"remove", "add", "update"};
    static const char* const kFocusEvents[] = {"leave", "join"};
    RuxMeshPkgMeshPackage* package =
        RuxMeshPkgMeshPackageParseCStr(text.c_str(), RuxAllocatorGetDefault());
    if (!package)
        return "unparsable";
    std::string out = *RuxMeshPkgMeshPackageGetStatus(package) == RUXMESHPKGMESHPACKAGESTATUS_full
                          ? "full"
                          : "partial";
    const RuxVector_RuxMeshPkgMesh* meshes = RuxMeshPkgMeshPackageGetMeshes(package);
    for (size_t i = 0; meshes && i < RuxVector_RuxMeshPkgMeshSize(meshes); ++i)
    {
        const RuxMeshPkgMesh* mesh = RuxVector_RuxMeshPkgMeshAtConst(meshes, i);
        out += std::string(" ") + RuxStringCStr(RuxMeshPkgMeshGetId(mesh)) + "(" +
               kMeshEvents[*RuxMeshPkgMeshGetEvent(mesh) % 3];
        if (const RuxString* gateway = RuxMeshPkgMeshGetGateway(mesh))
            out += std::string(",gw=") + RuxStringCStr(gateway);
        out += ")";
        const RuxVector_RuxMeshPkgFocus* foci = RuxMeshPkgMeshGetFoci(mesh);
        for (size_t j = 0; foci && j < RuxVector_RuxMeshPkgFocusSize(foci); ++j)
        {
            const RuxMeshPkgFocus* focus = RuxVector_RuxMeshPkgFocusAtConst(foci, j);
            out += std::string("[") + RuxStringCStr(RuxMeshPkgFocusGetId(focus)) + "," +
                   kFocusEvents[*RuxMeshPkgFocusGetEvent(focus) % 2];
            if (const RuxString* name = RuxMeshPkgFocusGetDisplayText(focus))
                out += std::string(",") + RuxStringCStr(name);
            const RuxVector_RuxString* uris = RuxMeshPkgFocusGetContactUri(focus);
            for (size_t k = 0; uris && k < RuxVector_RuxStringSize(uris); ++k)
                out += std::string(",") + RuxStringCStr(RuxVector_RuxStringAtConst(uris, k));
            out += "]";
        }
    }
    RuxMeshPkgMeshPackageDestroy(package);
    return out;
}

// The mesh subscription gets the focus's meshes in full before its answer; a change lists the
// added, the updated (with their departed foci) and the removed meshes in that order, and a change
// with nothing in it still goes out as a package without meshes.
TEST_F(ServerSubscriberTest, MeshSubscriptionGetsTheFociAndTheirChanges)
{
    Joined();
    EXPECT_FALSE(RuxConferenceMemberNotifyConferenceFoci(focus_.members[0], nullptr, nullptr,
                                                         nullptr, nullptr));
    focus_.offerMeshes = true;
    EXPECT_EQ(200, Subscribe("Mesh", kConference));
    ASSERT_EQ(std::vector<uint32_t>{RUXCMCPCOMMANDBODY_notify}, subscriber_->handled);
    EXPECT_EQ(
        "full m1(add,gw=scip:gw@example.com)"
        "[scip:f1@example.com,join,Focus scip:f1@example.com,scip:f1@example.com]",
        MeshSummary(subscriber_->events[0]));

    RuxVector_RuxMesh added, updated;
    RuxVector_RuxMeshConstructDefault(&added, RuxAllocatorGetDefault());
    RuxVector_RuxMeshConstructDefault(&updated, RuxAllocatorGetDefault());
    ASSERT_TRUE(TestFocus::AddMesh(&added, "m2", nullptr, {}, {}));
    ASSERT_TRUE(TestFocus::AddMesh(&updated, "m1", "scip:gw@example.com", {"scip:f2@example.com"},
                                   {"scip:f1@example.com"}));
    RuxVector_RuxString removed;
    RuxVector_RuxStringConstructDefault(&removed, RuxAllocatorGetDefault());
    RuxString id;
    RuxStringConstructCStr(&id, "m3", RuxAllocatorGetDefault());
    RuxVector_RuxStringPushBack(&removed, &id);
    RuxStringDestruct(&id);
    EXPECT_TRUE(RuxConferenceMemberNotifyConferenceFoci(focus_.members[0], nullptr, &added,
                                                        &updated, &removed));
    RuxVector_RuxStringDestruct(&removed);
    RuxVector_RuxMeshDestruct(&updated);
    RuxVector_RuxMeshDestruct(&added);
    Run();
    ASSERT_EQ(2u, subscriber_->events.size());
    EXPECT_EQ(
        "partial m2(add) m1(update,gw=scip:gw@example.com)"
        "[scip:f2@example.com,join,Focus scip:f2@example.com,scip:f2@example.com]"
        "[scip:f1@example.com,leave] m3(remove)",
        MeshSummary(subscriber_->events[1]));

    EXPECT_TRUE(RuxConferenceMemberNotifyConferenceFoci(focus_.members[0], nullptr, nullptr,
                                                        nullptr, nullptr));
    Run();
    ASSERT_EQ(3u, subscriber_->events.size());
    EXPECT_EQ("partial", MeshSummary(subscriber_->events[2]));
}

// The subscriber is whoever the session reaches. A session whose remote address differs from the
// document's from is known by the session's; a session without a usable address gets 400, and the
// refused subscription's dialog is gone.
TEST_F(ServerSubscriberTest, SubscriberIsTheSessionsRemoteNotTheDocumentsFrom)
{
    Joined();
    link_->SetRemoteUri(1, "scip:alias@127.0.0.2");
    EXPECT_EQ(403, Subscribe("presence", kConference));
    EXPECT_EQ(1, handler_.calls);
    EXPECT_EQ("scip:alias@127.0.0.2", handler_.from);
    // The document itself claimed the client's own listener address.
    EXPECT_NE(std::string::npos, link_->Sent(0).back().find("scip:client@127.0.0.1"));

    link_->SetRemoteUri(1, "no-scheme");
    subscriber_->dialog.remoteId.store(0);
    EXPECT_EQ(400, Subscribe("participant", kConference));
    EXPECT_EQ(1, handler_.calls);
    EXPECT_EQ(1u, server_->stack.dialogs.Get().size());  // the member's
    // A notify now finds no subscription on the member to reach.
    RuxVector_RuxPerson roster;
    RuxVector_RuxPersonConstructDefault(&roster, RuxAllocatorGetDefault());
    ASSERT_TRUE(TestFocus::AddPerson(&roster, "scip:cy@example.com"));
    EXPECT_FALSE(RuxConferenceMemberNotifyRoster(focus_.members[0], nullptr, &roster));
    RuxVector_RuxPersonDestruct(&roster);
}

// A subscription the test counts: it notes when its last reference goes, and on its first notify
// can have the member replace it by another.
struct CountedSubscription
{
    RuxServerSubscription interface;  // first
    RuxRefCounter counter;
    RuxCmcpServerMember* member = nullptr;
    RuxServerSubscription* replacement = nullptr;
    int notified = 0;
    bool released = false;
    bool releasedDuringNotify = false;

    CountedSubscription()
    {
        static RuxServerSubscriptionOps ops;
        RuxServerSubscriptionOpsConstruct(&ops, Notify, End);
        RuxRefCounterConstruct(&counter, Release);
        RuxServerSubscriptionConstruct(&interface, &counter, &ops);
    }
    ~CountedSubscription() { RuxServerSubscriptionDestruct(&interface); }
    static int32_t Release(RuxRefCounter* c)
    {
        reinterpret_cast<CountedSubscription*>(reinterpret_cast<char*>(c) -
                                               offsetof(CountedSubscription, counter))
            ->released = true;
        return 0;
    }
    static void Notify(RuxServerSubscription* s, const char*, const char*)
    {
        auto* self = reinterpret_cast<CountedSubscription*>(s);
        ++self->notified;
        if (self->replacement)
            RuxCmcpServerMemberAttach(self->member, RUX_CMCPSERVERMEMBERPACKAGE_PARTICIPANT,
                                      self->replacement);
        self->releasedDuringNotify = self->released;
    }
    static void End(RuxServerSubscription*) {}
};

class NotifyReferenceTest : public ServerMemberTest
{
protected:
    // Destroyed after TearDown has let the member go, which ends its last subscription.
    CountedSubscription first_, second_;
};

// A subscription replaced while its own notify runs is not released under it: the member's
// reference for the notify keeps it until the notify returns.
TEST_F(NotifyReferenceTest, SubscriptionReplacedDuringItsNotifyLivesUntilTheNotifyReturns)
{
    Joined();
    RuxCmcpServerMemberAttach(Member(), RUX_CMCPSERVERMEMBERPACKAGE_PARTICIPANT, &first_.interface);
    RuxServerSubscriptionRemoveReference(&first_.interface);  // the member holds the only one
    first_.member = Member();
    first_.replacement = &second_.interface;
    RuxVector_RuxPerson roster;
    RuxVector_RuxPersonConstructDefault(&roster, RuxAllocatorGetDefault());
    ASSERT_TRUE(TestFocus::AddPerson(&roster, "scip:cy@example.com"));
    EXPECT_TRUE(RuxConferenceMemberNotifyRoster(focus_.members[0], nullptr, &roster));
    EXPECT_EQ(1, first_.notified);
    EXPECT_FALSE(first_.releasedDuringNotify);
    EXPECT_TRUE(first_.released);
    // The next notify goes to the replacement.
    ASSERT_TRUE(TestFocus::AddPerson(&roster, "scip:dee@example.com"));
    EXPECT_TRUE(RuxConferenceMemberNotifyRoster(focus_.members[0], nullptr, &roster));
    RuxVector_RuxPersonDestruct(&roster);
    EXPECT_EQ(1, first_.notified);
    EXPECT_EQ(1, second_.notified);
}

// A subscription that keeps the contents of its notifications in order.
struct RecordingSubscription
{
    RuxServerSubscription interface;  // first
    RuxRefCounter counter;
    std::mutex mutex;
    std::vector<std::string> contents;

    RecordingSubscription()
    {
        static RuxServerSubscriptionOps ops;
        RuxServerSubscriptionOpsConstruct(&ops, Notify, End);
        RuxRefCounterConstruct(&counter, [](RuxRefCounter*) { return int32_t{0}; });
        RuxServerSubscriptionConstruct(&interface, &counter, &ops);
    }
    ~RecordingSubscription() { RuxServerSubscriptionDestruct(&interface); }
    static void Notify(RuxServerSubscription* s, const char*, const char* content)
    {
        auto* self = reinterpret_cast<RecordingSubscription*>(s);
        std::lock_guard lock(self->mutex);
        self->contents.emplace_back(content ? content : "");
    }
    static void End(RuxServerSubscription*) {}
};

class NotifyOrderTest : public ServerMemberTest
{
protected:
    NotifyOrderTest() { RuxCmcpServerMemberSetOrderWaitHook_(&NotifyOrderTest::Waits); }
    ~NotifyOrderTest() override { RuxCmcpServerMemberSetOrderWaitHook_(nullptr); }
    // Set on a thread that waits for the member's notification order.
    static inline std::atomic<bool> waiting_{false};
    static void Waits(RuxCmcpServerMember*) { waiting_ = true; }

    RecordingSubscription subscription_;  // outlives the member's reference
};

TEST_F(NotifyOrderTest, AnAttachReadingTheRosterNeverSendsItAfterANewerOne)
{
    Joined();
    focus_.roster = {"scip:ann@example.com"};
    std::atomic<bool> reading{false}, release{false};
    focus_.onGetRoster = [&]
    {
        reading = true;
        while (!release) std::this_thread::yield();
    };
    std::thread attach(
        [&]
        {
            RuxCmcpServerMemberAttach(Member(), RUX_CMCPSERVERMEMBERPACKAGE_PARTICIPANT,
                                      &subscription_.interface);
        });
    if (!RuxTestWaitFor([&] { return reading.load(); }, 60000))
    {
        release = true;
        attach.join();
        FAIL() << "the attach never asked the focus for its roster";
    }
    // Bob joined meanwhile: the focus tells the member its newer roster.
    std::atomic<bool> told{false};
    waiting_ = false;
    std::thread notify(
        [&]
        {
            RuxVector_RuxPerson roster;
            RuxVector_RuxPersonConstructDefault(&roster, RuxAllocatorGetDefault());
            EXPECT_TRUE(TestFocus::AddPerson(&roster, "scip:ann@example.com"));
            EXPECT_TRUE(TestFocus::AddPerson(&roster, "scip:bob@example.com"));
            RuxConferenceMemberNotifyRoster(focus_.members[0], nullptr, &roster);
            RuxVector_RuxPersonDestruct(&roster);
            told = true;
        });
    // The newer roster gets its chance to go out first: the attach goes on once the member has
    // either sent it or holds it back until the attach's own state is out.
    const bool settled = RuxTestWaitFor([&] { return told.load() || waiting_.load(); }, 60000);
    release = true;
    attach.join();
    notify.join();
    focus_.onGetRoster = nullptr;
    ASSERT_TRUE(settled) << "the newer roster neither went out nor waited for the attach";
    std::lock_guard lock(subscription_.mutex);
    ASSERT_FALSE(subscription_.contents.empty());
    EXPECT_NE(std::string::npos, subscription_.contents.back().find("scip:bob@example.com"))
        << subscription_.contents.size()
        << " notifications, the last: " << subscription_.contents.back();
}
}  // namespace
