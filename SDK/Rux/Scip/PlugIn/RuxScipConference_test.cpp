// A conference between two SCIP stacks: the client membership made through A's stack joins the
// focus that B's CMCP stack serves, hears its roster, selection and meshes and their changes, asks
// for a source and for generations, exchanges generic data and leaves. Once over UDP loopback, and
// once over the in-memory transport losing and reordering datagrams on the test clock.

#include <algorithm>
#include <map>

#include "RuxCmcpServerMember.h"
#include "RuxCmcpSignalingStack.h"
#include "RuxConferenceMembership.h"
#include "RuxMemoryTransport.h"
#include "RuxScipTestStacks.h"
#include "RuxTimer.h"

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
        RuxConferenceMemberListenerOpsConstruct(&ops, Join, Ended, SourceOn, Generations, nullptr,
                                                nullptr, nullptr, nullptr, nullptr, GetRoster,
                                                GetSelected, GetMeshes, Generic);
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
    // Events heard more than once.
    std::vector<std::string> Repeated()
    {
        std::lock_guard lock(mutex);
        std::map<std::string, int> counts;
        std::vector<std::string> repeated;
        for (const std::string& e : events)
            if (++counts[e] == 2)
                repeated.push_back(e);
        return repeated;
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
    static bool Generations(RuxConferenceMemberListener* l, RuxConferenceMember*,
                            const RuxVector_RuxGenerationParameters* generations)
    {
        std::string event = "generations:";
        for (size_t i = 0; i < RuxVector_RuxGenerationParametersSize(generations); ++i)
        {
            const RuxGenerationParameters* g =
                RuxVector_RuxGenerationParametersAtConst(generations, i);
            event += std::to_string(RuxGenerationParametersGetId(g)) +
                     (RuxGenerationParametersGetOn(g) ? "+" : "-");
        }
        Of(l)->Add(event);
        return true;
    }
    static void AddPersons(RuxVector_RuxPerson* persons, std::initializer_list<const char*> uris)
    {
        for (const char* text : uris)
        {
            RuxUri uri;
            RuxUriConstructCStr(&uri, text, RuxAllocatorGetDefault());
            RuxPerson person;
            RuxPersonConstruct(&person, &uri, "Someone", RuxAllocatorGetDefault());
            RuxVector_RuxPersonPushBack(persons, &person);
            RuxPersonDestruct(&person);
            RuxUriDestruct(&uri);
        }
    }
    static bool GetRoster(RuxConferenceMemberListener*, RuxConferenceMember*,
                          RuxVector_RuxPerson* roster)
    {
        AddPersons(roster, {"scip:ann@example.com", "scip:bob@example.com"});
        return true;
    }
    // A mesh with one focus, reached at its id.
    static void AddMesh(RuxVector_RuxMesh* meshes, const char* id, const char* focusId)
    {
        RuxAllocator* allocator = RuxAllocatorGetDefault();
        RuxString memberId;
        RuxStringConstructCStr(&memberId, focusId, allocator);
        RuxVector_RuxString uris;
        RuxVector_RuxStringConstructDefault(&uris, allocator);
        RuxVector_RuxStringPushBack(&uris, &memberId);
        RuxVector_RuxMeshMember members;
        RuxVector_RuxMeshMemberConstructDefault(&members, allocator);
        RuxMeshMember member;
        RuxMeshMemberConstruct(&member, &memberId, &uris, nullptr, allocator);
        RuxVector_RuxMeshMemberPushBack(&members, &member);
        RuxMeshMemberDestruct(&member);
        RuxMesh mesh;
        RuxMeshConstructCStr(&mesh, id, allocator);
        RuxMeshSetMembers(&mesh, &members, nullptr);
        RuxVector_RuxMeshPushBack(meshes, &mesh);
        RuxMeshDestruct(&mesh);
        RuxVector_RuxMeshMemberDestruct(&members);
        RuxVector_RuxStringDestruct(&uris);
        RuxStringDestruct(&memberId);
    }
    static bool GetMeshes(RuxConferenceMemberListener*, RuxConferenceMember*,
                          RuxVector_RuxMesh* meshes)
    {
        AddMesh(meshes, "mesh-1", "scip:focus1@example.com");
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
            [](RuxConferenceMembershipListener* l, RuxConferenceMembership*,
               const RuxVector_RuxPerson* joined, const RuxVector_RuxPerson* updated,
               const RuxVector_RuxUri* left)
            {
                Of(l)->Add("participantsChanged:" + std::to_string(Size(joined)) + "/" +
                           std::to_string(Size(updated)) + "/" +
                           std::to_string(left ? RuxVector_RuxUriSize(left) : 0));
            },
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
            [](RuxConferenceMembershipListener* l, RuxConferenceMembership*,
               const RuxVector_RuxMesh* meshes) { Of(l)->Add("meshes:" + MeshIds(meshes)); },
            [](RuxConferenceMembershipListener* l, RuxConferenceMembership*,
               const RuxVector_RuxMesh* added, const RuxVector_RuxMesh* updated,
               const RuxVector_RuxString* removed)
            {
                std::string event = "meshesChanged:+" + MeshIds(added) + "~" + MeshIds(updated);
                for (size_t i = 0; removed && i < RuxVector_RuxStringSize(removed); ++i)
                    event +=
                        std::string("-") + RuxStringCStr(RuxVector_RuxStringAtConst(removed, i));
                Of(l)->Add(event);
            },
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
    static size_t Size(const RuxVector_RuxPerson* persons)
    {
        return persons ? RuxVector_RuxPersonSize(persons) : 0;
    }
    // "id(focus ids)" for each mesh, comma separated.
    static std::string MeshIds(const RuxVector_RuxMesh* meshes)
    {
        std::string text;
        for (size_t i = 0; meshes && i < RuxVector_RuxMeshSize(meshes); ++i)
        {
            const RuxMesh* mesh = RuxVector_RuxMeshAtConst(meshes, i);
            text += std::string(i ? "," : "") + RuxMeshGetMeshIdCStr(mesh) + "(";
            const RuxVector_RuxMeshMember* members = RuxMeshGetMembers(mesh);
            for (size_t j = 0; members && j < RuxVector_RuxMeshMemberSize(members); ++j)
                text += std::string(j ? " " : "") +
                        RuxMeshMemberGetIdCStr(RuxVector_RuxMeshMemberAtConst(members, j));
            text += ")";
        }
        return text;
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
    // Events heard more than once.
    std::vector<std::string> Repeated()
    {
        std::lock_guard lock(mutex);
        std::map<std::string, int> counts;
        std::vector<std::string> repeated;
        for (const std::string& e : events)
            if (++counts[e] == 2)
                repeated.push_back(e);
        return repeated;
    }
};

// The whole conference between the client stack and the focus's CMCP stack over an established
// session; wait(predicate) lets the stacks run until the predicate holds and tells whether it did.
template <typename Wait>
void RunConference(RuxSignalingStack* clientStack, RuxCmcpSignalingStack* focusStack,
                   RuxSignalingPeer* peer, Wait wait)
{
    ConferenceFocus focus;
    RuxServerSubscriptionListenerOps subscriptionOps;
    RuxServerSubscriptionListenerOpsConstruct(&subscriptionOps, RefuseSubscription,
                                              SubscriptionEnded);
    RuxServerSubscriptionListener subscriptions;
    RuxServerSubscriptionListenerConstruct(&subscriptions, &subscriptionOps);
    RuxCmcpSignalingStackSetCallback(focusStack, &focus.listener);
    RuxCmcpSignalingStackSetSubscriptionHandler(focusStack, &subscriptions);

    ClientRecorder client;
    RuxConferenceMembership* membership =
        RuxSignalingStackCreateMembership(clientStack, "conf:42", peer, &client.listener, "mesh-1");
    ASSERT_NE(nullptr, membership);
    ASSERT_TRUE(RuxConferenceMembershipJoin(membership));
    EXPECT_TRUE(wait([&] { return client.Has("participants:2"); }));
    EXPECT_TRUE(wait([&] { return client.Has("selected:scip:bob@example.com"); }));
    EXPECT_TRUE(wait([&] { return client.Has("meshes:mesh-1(scip:focus1@example.com)"); }));
    EXPECT_TRUE(client.Has("joinResult:" + std::to_string(RUX_CONFERENCEMEMBERSHIP_JOINED)));
    EXPECT_TRUE(focus.Has("join:conf:42"));
    RuxConferenceMember* member;
    {
        std::lock_guard lock(focus.mutex);
        member = focus.member;
    }
    ASSERT_NE(nullptr, member);
    EXPECT_STREQ("mesh-1", RuxConferenceMemberGetMeshId(member));

    // A new selection from the focus.
    RuxVector_RuxUri selection;
    RuxVector_RuxUriConstructDefault(&selection, RuxAllocatorGetDefault());
    RuxUri uri;
    RuxUriConstructCStr(&uri, "scip:ann@example.com", RuxAllocatorGetDefault());
    RuxVector_RuxUriPushBack(&selection, &uri);
    EXPECT_TRUE(RuxConferenceMemberNotifySelectedParticipants(member, nullptr, &selection));
    EXPECT_TRUE(wait([&] { return client.Has("selected:scip:ann@example.com"); }));

    // The roster changes: one joins, one is updated, one leaves.
    RuxVector_RuxPerson joined, updated;
    RuxVector_RuxPersonConstructDefault(&joined, RuxAllocatorGetDefault());
    RuxVector_RuxPersonConstructDefault(&updated, RuxAllocatorGetDefault());
    ConferenceFocus::AddPersons(&joined, {"scip:cy@example.com"});
    ConferenceFocus::AddPersons(&updated, {"scip:ann@example.com"});
    RuxVector_RuxUriClear(&selection);
    RuxUriDestruct(&uri);
    RuxUriConstructCStr(&uri, "scip:bob@example.com", RuxAllocatorGetDefault());
    RuxVector_RuxUriPushBack(&selection, &uri);
    RuxUriDestruct(&uri);
    EXPECT_TRUE(
        RuxConferenceMemberNotifyRosterChange(member, nullptr, &joined, &updated, &selection));
    RuxVector_RuxPersonDestruct(&updated);
    RuxVector_RuxPersonDestruct(&joined);
    RuxVector_RuxUriDestruct(&selection);
    EXPECT_TRUE(wait([&] { return client.Has("participantsChanged:1/1/1"); }));

    // The meshes change: one is added, the first removed.
    RuxVector_RuxMesh added;
    RuxVector_RuxMeshConstructDefault(&added, RuxAllocatorGetDefault());
    ConferenceFocus::AddMesh(&added, "mesh-2", "scip:focus2@example.com");
    RuxVector_RuxString removed;
    RuxVector_RuxStringConstructDefault(&removed, RuxAllocatorGetDefault());
    RuxString id;
    RuxStringConstructCStr(&id, "mesh-1", RuxAllocatorGetDefault());
    RuxVector_RuxStringPushBack(&removed, &id);
    RuxStringDestruct(&id);
    EXPECT_TRUE(
        RuxConferenceMemberNotifyConferenceFoci(member, nullptr, &added, nullptr, &removed));
    RuxVector_RuxStringDestruct(&removed);
    RuxVector_RuxMeshDestruct(&added);
    EXPECT_TRUE(
        wait([&] { return client.Has("meshesChanged:+mesh-2(scip:focus2@example.com)~-mesh-1"); }));

    EXPECT_TRUE(RuxConferenceMembershipShowSource(membership, 7, nullptr));
    EXPECT_TRUE(wait([&] { return focus.Has("show:7"); }));
    const uint32_t generations[] = {0, 2};
    const uint8_t on[] = {1, 0};
    EXPECT_TRUE(RuxConferenceMembershipShowGenerations(membership, generations, on, true, nullptr,
                                                       2, false));
    EXPECT_TRUE(wait([&] { return focus.Has("generations:0+2-"); }));
    EXPECT_TRUE(
        RuxConferenceMembershipSendGenericData(membership, nullptr, nullptr, "chat", "hi", 2));
    EXPECT_TRUE(wait([&] { return focus.Has("generic:chat:hi"); }));
    EXPECT_TRUE(RuxConferenceMemberSendGenericData(member, nullptr, nullptr, "chat", "ho", 0));
    EXPECT_TRUE(wait([&] { return client.Has("generic:chat:ho"); }));

    EXPECT_TRUE(RuxConferenceMembershipLeave(membership));
    EXPECT_TRUE(wait([&] { return client.Has("left:1"); }));
    EXPECT_TRUE(wait([&] { return focus.Has("ended:3"); }));
    // Each report arrived once, on both sides.
    EXPECT_EQ(std::vector<std::string>{}, client.Repeated());
    EXPECT_EQ(std::vector<std::string>{}, focus.Repeated());

    RuxCmcpSignalingStackSetCallback(focusStack, nullptr);
    RuxCmcpSignalingStackSetSubscriptionHandler(focusStack, nullptr);
    RuxConferenceMembershipStop(membership);
    RuxConferenceMembershipRemoveReference(membership);
    RuxServerSubscriptionListenerDestruct(&subscriptions);
}

using ScipConference = ScipStacks;

TEST_P(ScipConference, ClientAndFocusGoThroughAWholeConference)
{
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    RunConference(RuxScipSignalingStackGetSignalingStack(&a_), &b_.cmcp, peer,
                  [](auto predicate) { return RuxTestWaitFor(predicate); });
}

INSTANTIATE_TEST_SUITE_P(Udp, ScipConference, ::testing::Values(false),
                         [](const auto&) { return std::string("Udp"); });

constexpr RuxTime kMs = 1000000;  // in nanoseconds

// Stacks A and B on the in-memory datagram transport that loses and reorders 5 % of the datagrams
// (the parameter seeds its choices), with every timer and delivery run on the test thread as the
// test clock moves in steps of 10 ms.
class ScipLossyConference : public ::testing::TestWithParam<uint32_t>
{
protected:
    void SetUp() override
    {
        clock_.emplace();
        network_.emplace(GetParam());
        RuxMemoryFaults faults;
        faults.lossPercent = 5;
        faults.reorderPercent = 5;
        network_->SetFaults(faults);
        transport_.emplace(&*network_, "MEMUDP", false);
        ASSERT_TRUE(RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(),
                                                         transport_->get()));
        registered_ = true;
        ASSERT_NE(nullptr, RuxTimerManagerConstruct(&timers_, 16, 1, RuxAllocatorGetDefault()));
        timers_built_ = true;
        ASSERT_NE(nullptr, RuxScipSignalingStackConstruct(&a_, &timers_, RuxAllocatorGetDefault()));
        ASSERT_NE(nullptr, RuxScipSignalingStackConstruct(&b_, &timers_, RuxAllocatorGetDefault()));
        built_ = true;
        Listen(&a_, 5001);
        Listen(&b_, 5002);
        ASSERT_TRUE(RuxScipSignalingStackStart(&a_));
        ASSERT_TRUE(RuxScipSignalingStackStart(&b_));
        RuxSignalingStackSetPeerListener(RuxScipSignalingStackGetSignalingStack(&b_),
                                         &bListener_.listener, nullptr);
    }
    void TearDown() override
    {
        if (peer_)
        {
            RuxSignalingPeerStop(peer_);
            RuxSignalingPeerRemoveReference(peer_);
        }
        for (RuxSignalingPeer* peer : bListener_.later)
        {
            RuxSignalingPeerStop(peer);
            RuxSignalingPeerRemoveReference(peer);
        }
        bListener_.later.clear();
        if (bListener_.incoming)
        {
            RuxSignalingPeerStop(bListener_.incoming);
            RuxSignalingPeerRemoveReference(bListener_.incoming);
            bListener_.incoming = nullptr;
        }
        if (built_)
        {
            RuxScipSignalingStackDestruct(&a_);
            RuxScipSignalingStackDestruct(&b_);
        }
        if (timers_built_)
            RuxTimerManagerDestruct(&timers_);
        if (registered_)
            RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(),
                                                   transport_->get());
        transport_.reset();
        network_.reset();
        clock_.reset();
    }

    static std::string UriText(const char* user, uint16_t port)
    {
        return std::string("scip:") + user + "127.0.0.1:" + std::to_string(port) +
               ";transport=MEMUDP";
    }
    void Listen(RuxScipSignalingStack* stack, uint16_t port)
    {
        RuxTransportAddress address;
        ASSERT_TRUE(
            transport_->MakeAddress(("127.0.0.1:" + std::to_string(port)).c_str(), &address));
        RuxUri uri;
        ASSERT_NE(nullptr,
                  RuxUriConstructCStr(&uri, UriText("", port).c_str(), RuxAllocatorGetDefault()));
        EXPECT_TRUE(RuxScipSignalingStackAddListener(stack, &uri, &address));
        RuxUriDestruct(&uri);
        RuxTransportAddressDestruct(&address);
    }
    static bool SetCapabilities(RuxSignalingPeer* peer)
    {
        RuxCapabilities capabilities;
        RuxCapabilitiesConstruct(&capabilities, RuxAllocatorGetDefault());
        RuxCapabilitiesSetBandwidth(&capabilities, 512000);
        const bool ok = RuxSignalingPeerSetLocalCapabilities(peer, &capabilities);
        RuxCapabilitiesDestruct(&capabilities);
        return ok;
    }

    // Runs deliveries and timers, moving the clock 10 ms at a time, until the predicate holds or
    // a minute of test time has passed; whether it holds.
    template <typename Predicate>
    bool RunUntil(Predicate predicate)
    {
        const RuxTime end = clock_->Now() + 60000 * kMs;
        for (;;)
        {
            for (int round = 0; round < 1000; ++round)
            {
                size_t delivered = network_->Pump();
                const RuxTime next = RuxTimerManagerExecute(&timers_, 0);
                delivered += network_->Pump();
                delivered_ += delivered;
                if (delivered == 0 && next > clock_->Now())
                    break;
            }
            if (predicate())
                return true;
            if (clock_->Now() >= end)
                return false;
            clock_->Advance(10 * kMs);
        }
    }

    // A initiates towards B, B admits, answers and accepts; A's peer, or null.
    RuxSignalingPeer* Establish()
    {
        RuxUri uri;
        EXPECT_NE(nullptr,
                  RuxUriConstructCStr(&uri, UriText("b@", 5002).c_str(), RuxAllocatorGetDefault()));
        peer_ = RuxSignalingStackCreatePeer(RuxScipSignalingStackGetSignalingStack(&a_), &uri,
                                            nullptr, &aListener_.listener);
        RuxUriDestruct(&uri);
        if (!peer_)
            return nullptr;
        SetCapabilities(peer_);
        EXPECT_TRUE(RuxSignalingPeerInitiate(peer_, nullptr));
        EXPECT_TRUE(RunUntil([&] { return bListener_.Incoming() != nullptr; }));
        RuxSignalingPeer* incoming = bListener_.Incoming();
        if (!incoming)
            return nullptr;
        EXPECT_TRUE(
            RunUntil([&] { return StateOf(incoming) == RUX_SCIP_SESSION_WAIT_LOCAL_ANSWER; }));
        EXPECT_TRUE(SetCapabilities(incoming));
        EXPECT_TRUE(RuxSignalingPeerAccept(incoming));
        EXPECT_TRUE(RunUntil([&] { return aListener_.Has("accepted"); }));
        return peer_;
    }

    // Datagrams sent but never handed to a receiver.
    size_t Lost() const
    {
        return network_->SentMessages().size() - delivered_ - network_->Pending();
    }

    std::optional<RuxTestClock> clock_;
    std::optional<RuxMemoryNetwork> network_;
    std::optional<RuxMemoryTransport> transport_;
    bool registered_ = false;
    bool timers_built_ = false;
    bool built_ = false;
    RuxTimerManager timers_;
    RuxScipSignalingStack a_;
    RuxScipSignalingStack b_;
    Recorder aListener_;
    Recorder bListener_;
    RuxSignalingPeer* peer_ = nullptr;
    size_t delivered_ = 0;
};

TEST_P(ScipLossyConference, ConferenceCompletesOnceEachDespiteLossAndReordering)
{
    RuxSignalingPeer* peer = Establish();
    ASSERT_NE(nullptr, peer);
    RunConference(RuxScipSignalingStackGetSignalingStack(&a_), &b_.cmcp, peer,
                  [&](auto predicate) { return RunUntil(predicate); });
    // The run did lose datagrams.
    EXPECT_LT(0u, Lost());
}

INSTANTIATE_TEST_SUITE_P(Seeds, ScipLossyConference, ::testing::Values(1u, 7u, 23u));
}  // namespace
