// A conference between two SCIP stacks on UDP loopback: the client membership made through A's
// stack joins the focus that B's CMCP stack serves, hears its roster and selection, asks for a
// source, exchanges generic data and leaves.

#include <algorithm>

#include "RuxCmcpServerMember.h"
#include "RuxCmcpSignalingStack.h"
#include "RuxConferenceMembership.h"
#include "RuxScipTestStacks.h"

namespace
{
// The focus application: admits every join at once and keeps the member.
struct ConferenceFocus
{
    RuxConferenceMemberListener listener;  // first
    std::mutex mutex;
    RuxConferenceMember* member = nullptr;  // one reference
    std::vector<std::string> events;

    ConferenceFocus()
    {
        static RuxConferenceMemberListenerOps ops;
        RuxConferenceMemberListenerOpsConstruct(&ops, Join, Ended, SourceOn, nullptr, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, GetRoster,
                                                GetSelected, nullptr, Generic);
        RuxConferenceMemberListenerConstruct(&listener, &ops);
    }
    ~ConferenceFocus()
    {
        if (member)
            RuxConferenceMemberRemoveReference(member);
        RuxConferenceMemberListenerDestruct(&listener);
    }
    static ConferenceFocus* Of(RuxConferenceMemberListener* l)
    {
        return reinterpret_cast<ConferenceFocus*>(l);
    }
    void Add(std::string event)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    bool Has(const std::string& event)
    {
        std::lock_guard lock(mutex);
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    static bool Join(RuxConferenceMemberListener* l, RuxConferenceMember* m, RuxSignalingPeer*,
                     const char* conference, const char*)
    {
        ConferenceFocus* self = Of(l);
        RuxConferenceMemberAddReference(m);
        {
            std::lock_guard lock(self->mutex);
            self->member = m;
        }
        self->Add(std::string("join:") + conference);
        return RuxConferenceMemberAccept(m);
    }
    static void Ended(RuxConferenceMemberListener* l, RuxConferenceMember*, int reason)
    {
        Of(l)->Add("ended:" + std::to_string(reason));
    }
    static bool SourceOn(RuxConferenceMemberListener* l, RuxConferenceMember*, uint32_t source,
                         const RuxShowParameters*)
    {
        Of(l)->Add("show:" + std::to_string(source));
        return true;
    }
    static bool GetRoster(RuxConferenceMemberListener*, RuxConferenceMember*,
                          RuxVector_RuxPerson* roster)
    {
        for (const char* text : {"scip:ann@example.com", "scip:bob@example.com"})
        {
            RuxUri uri;
            RuxUriConstructCStr(&uri, text, RuxAllocatorGetDefault());
            RuxPerson person;
            RuxPersonConstruct(&person, &uri, "Someone", RuxAllocatorGetDefault());
            RuxVector_RuxPersonPushBack(roster, &person);
            RuxPersonDestruct(&person);
            RuxUriDestruct(&uri);
        }
        return true;
    }
    static bool GetSelected(RuxConferenceMemberListener*, RuxConferenceMember*,
                            RuxVector_RuxUri* list)
    {
        RuxUri uri;
        RuxUriConstructCStr(&uri, "scip:bob@example.com", RuxAllocatorGetDefault());
        RuxVector_RuxUriPushBack(list, &uri);
        RuxUriDestruct(&uri);
        return true;
    }
    static void Generic(RuxConferenceMemberListener* l, RuxConferenceMember*, const char* protocol,
                        const char*, const char*, const char* content)
    {
        Of(l)->Add(std::string("generic:") + protocol + ":" + (content ? content : ""));
    }
};

// Accepts nothing: the member's own packages never reach it.
uint32_t RefuseSubscription(RuxServerSubscriptionListener*, RuxServerSubscription*, const RuxUri*,
                            const char*, const RuxStringVector*)
{
    return RUX_SERVERSUBSCRIPTION_REFUSE_403;
}
void SubscriptionEnded(RuxServerSubscriptionListener*, RuxServerSubscription*, const RuxUri*,
                       const char*, const RuxStringVector*)
{
}

// What the client membership heard.
struct ClientRecorder
{
    RuxConferenceMembershipListener listener;  // first
    std::mutex mutex;
    std::vector<std::string> events;

    ClientRecorder()
    {
        static RuxConferenceMembershipListenerOps ops = {
            [](RuxConferenceMembershipListener* l, RuxConferenceMembership*, uint32_t result)
            { Of(l)->Add("joinResult:" + std::to_string(result)); },
            [](RuxConferenceMembershipListener* l, RuxConferenceMembership*, uint8_t all)
            { Of(l)->Add("left:" + std::to_string(all)); },
            [](RuxConferenceMembershipListener* l, RuxConferenceMembership*, uint32_t reason)
            { Of(l)->Add("ended:" + std::to_string(reason)); },
            [](RuxConferenceMembershipListener* l, RuxConferenceMembership*,
               const RuxVector_RuxPerson* persons)
            { Of(l)->Add("participants:" + std::to_string(RuxVector_RuxPersonSize(persons))); },
            nullptr,
            [](RuxConferenceMembershipListener* l, RuxConferenceMembership*, const RuxUri* uris,
               uint32_t count)
            {
                RuxString text;
                RuxStringConstructDefault(&text, RuxAllocatorGetDefault());
                if (count > 0)
                    RuxUriAsString(&uris[0], &text);
                Of(l)->Add("selected:" + std::string(RuxStringCStr(&text)));
                RuxStringDestruct(&text);
            },
            nullptr,
            nullptr,
            [](RuxConferenceMembershipListener* l, RuxConferenceMembership*, const char*,
               const char*, const char* protocol, const char* content)
            { Of(l)->Add(std::string("generic:") + protocol + ":" + content); },
        };
        RuxConferenceMembershipListenerConstruct(&listener, &ops);
    }
    static ClientRecorder* Of(RuxConferenceMembershipListener* l)
    {
        return reinterpret_cast<ClientRecorder*>(l);
    }
    void Add(std::string event)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    bool Has(const std::string& event)
    {
        std::lock_guard lock(mutex);
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    size_t CountOf(const std::string& event)
    {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(std::count(events.begin(), events.end(), event));
    }
};

using ScipConference = ScipStacks;

TEST_P(ScipConference, ClientAndFocusGoThroughAWholeConference)
{
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    ConferenceFocus focus;
    RuxServerSubscriptionListenerOps subscriptionOps;
    RuxServerSubscriptionListenerOpsConstruct(&subscriptionOps, RefuseSubscription,
                                              SubscriptionEnded);
    RuxServerSubscriptionListener subscriptions;
    RuxServerSubscriptionListenerConstruct(&subscriptions, &subscriptionOps);
    RuxCmcpSignalingStackSetCallback(&b_.cmcp, &focus.listener);
    RuxCmcpSignalingStackSetSubscriptionHandler(&b_.cmcp, &subscriptions);

    ClientRecorder client;
    RuxConferenceMembership* membership = RuxSignalingStackCreateMembership(
        RuxScipSignalingStackGetSignalingStack(&a_), "conf:42", peer, &client.listener, nullptr);
    ASSERT_NE(nullptr, membership);
    ASSERT_TRUE(RuxConferenceMembershipJoin(membership));
    EXPECT_TRUE(RuxTestWaitFor([&] { return client.Has("participants:2"); }));
    EXPECT_TRUE(RuxTestWaitFor([&] { return client.Has("selected:scip:bob@example.com"); }));
    EXPECT_TRUE(focus.Has("join:conf:42"));
    RuxConferenceMember* member;
    {
        std::lock_guard lock(focus.mutex);
        member = focus.member;
    }
    ASSERT_NE(nullptr, member);

    // A new selection from the focus.
    RuxVector_RuxUri selection;
    RuxVector_RuxUriConstructDefault(&selection, RuxAllocatorGetDefault());
    RuxUri uri;
    RuxUriConstructCStr(&uri, "scip:ann@example.com", RuxAllocatorGetDefault());
    RuxVector_RuxUriPushBack(&selection, &uri);
    RuxUriDestruct(&uri);
    EXPECT_TRUE(RuxConferenceMemberNotifySelectedParticipants(member, nullptr, &selection));
    RuxVector_RuxUriDestruct(&selection);
    EXPECT_TRUE(RuxTestWaitFor([&] { return client.Has("selected:scip:ann@example.com"); }));

    EXPECT_TRUE(RuxConferenceMembershipShowSource(membership, 7, nullptr));
    EXPECT_TRUE(RuxTestWaitFor([&] { return focus.Has("show:7"); }));
    EXPECT_TRUE(
        RuxConferenceMembershipSendGenericData(membership, nullptr, nullptr, "chat", "hi", 2));
    EXPECT_TRUE(RuxTestWaitFor([&] { return focus.Has("generic:chat:hi"); }));
    EXPECT_TRUE(RuxConferenceMemberSendGenericData(member, nullptr, nullptr, "chat", "ho", 0));
    EXPECT_TRUE(RuxTestWaitFor([&] { return client.Has("generic:chat:ho"); }));

    EXPECT_TRUE(RuxConferenceMembershipLeave(membership));
    EXPECT_TRUE(RuxTestWaitFor([&] { return client.Has("left:1"); }));
    EXPECT_TRUE(RuxTestWaitFor([&] { return focus.Has("ended:3"); }));
    // Each report arrived once.
    EXPECT_EQ(1u, client.CountOf("participants:2"));
    EXPECT_EQ(1u, client.CountOf("joinResult:" + std::to_string(RUX_CONFERENCEMEMBERSHIP_JOINED)));

    RuxCmcpSignalingStackSetCallback(&b_.cmcp, nullptr);
    RuxCmcpSignalingStackSetSubscriptionHandler(&b_.cmcp, nullptr);
    RuxConferenceMembershipStop(membership);
    RuxConferenceMembershipRemoveReference(membership);
    RuxServerSubscriptionListenerDestruct(&subscriptions);
}

INSTANTIATE_TEST_SUITE_P(Udp, ScipConference, ::testing::Values(false),
                         [](const auto&) { return std::string("Udp"); });
}  // namespace
