// Fuzzes what the signalling plug-ins do with the requests and replies a peer or a server sends
// once they parse: sessions, subscriptions, publications, conference memberships, members and
// their dialogs, driven by a script of operations decoded from the input. The first byte picks the
// plug-in.
//
// Session plug-in: one SCIP stack listens on an in-memory datagram network next to a bare protocol
// stack that plays the peer. Each operation is one of: the peer sends a commands document (made
// from a table of valid commands whose ids, dialog references, versions and texts come from the
// input, now and then raw text), the peer answers a request the stack sent (with the right or a
// wrong dialog, any result, several or no replies, or nothing), a local call on the stack (start or
// answer a session, terminate, stop, update, subscribe, publish, release), or time moving on.
//
// Conference plug-in: two CMCP stacks, A the client and B the focus, joined by a loopback session.
// Each operation is one of: a raw entity on either side sends a commands document made the same
// way, a local call (create, join, leave or stop a membership and ask for sources; accept, reject,
// leave or stop a member; subscribe, notify, release), the session losing, swallowing or refusing
// texts, or time moving on.
//
// Per input everything is built and torn down again; the virtual clock stands still unless the
// script moves it, and delivery and timers run on the fuzzer's thread only. It aborts when a
// promise of the listener interfaces breaks: a listener slot of a peer after RuxSignalingPeerStop
// returned, of a membership after RuxConferenceMembershipStop, of a subscription after
// RuxSubscriptionRelease, of a member after its end; a second end of a session, membership or
// server subscription, a second join result or final subscription report, an acceptance after the
// end; a replies document that pairs fewer or more replies than the commands it answers. ASan,
// UBSan and RUX_ASSERT catch the rest, and leaks show at the end of each input.
//
// Each input builds whole stacks and runs every document through the XML reader several times, so
// it runs at a few hundred inputs a second at best; -entropic=0 keeps libFuzzer's own share small.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "RuxCmcpLoopback.h"
#include "RuxFuzzInput.h"
#include "RuxMemoryTransport.h"
#include "RuxProtocolStack.h"
#include "RuxScip.h"
#include "RuxScipPlugIn.h"
#include "RuxScipSignalingStack.h"
#include "RuxTestClock.h"
#include "RuxTimer.h"
#include "RuxTransport.h"
#include "RuxTransportManager.h"

namespace
{
// Build registers the in-memory transport under this name, and both URIs below and those LocalCall
// makes carry it. The name and the two hosts have to stay in step with the addresses used in
// Build, or documents would no longer reach the stack or the bare peer on their shared network.
constexpr const char* kTransport = "FZMEM";
constexpr const char* kStackHost = "127.0.0.1:5060";
constexpr const char* kPeerHost = "127.0.0.1:5070";
const std::string kStackUri = std::string("scip:") + kStackHost + ";transport=" + kTransport;
const std::string kPeerUri = std::string("scip:") + kPeerHost + ";transport=" + kTransport;

class Input : public RuxFuzzInput
{
public:
    using RuxFuzzInput::RuxFuzzInput;
    // Raw bytes up to a NUL or the length byte, as the text of a whole document.
    std::string Raw()
    {
        // The length byte counts in pairs, so 200 allows 400 characters and 255 the longest text,
        // 510. A zero byte is consumed and ends the text early, since SendCommands and PeerAnswers
        // hand the text on as a C string. Running out of input ends it too, so the result may be
        // empty.
        const size_t length = U8() * 2u;
        std::string text;
        while (text.size() < length && !Empty())
        {
            const char c = static_cast<char>(U8());
            if (c == 0)
                break;
            text += c;
        }
        return text;
    }
};

// A request of the stack that the peer holds unanswered.
struct Held
{
    // PeerRequest took a reference on this entity. Whoever takes the record out of World::held,
    // PeerAnswers or TearDown, drops it once the response has gone out through the entity.
    RuxRemoteEntity* remote;
    // To be answered exactly once, with a response or with null. PeerAnswers erases the record
    // before it answers, and TearDown answers what is left, so no transaction is answered twice or
    // stays open.
    RuxTransaction* transaction;
    std::vector<uint32_t> locals;  // the stack's dialog number of each command
    std::vector<uint32_t> kinds;
};

struct World;

// The script's view of one session, whichever side started it. The record holds a reference until
// TearDown, even after stop and end, so the pointer stays good as a key and a new session cannot
// turn up at the same address and be taken for this one.
struct PeerRecord
{
    RuxSignalingPeer* peer;
    // Set after RuxSignalingPeerStop has returned, so slots called from inside Stop still pass
    // Heard while later ones abort. LocalCall makes no further calls on a stopped peer.
    bool stopped = false;
    // Set by the Ended slot. It does not keep the script away from the session: LocalCall goes on
    // using an ended peer until it is stopped.
    bool ended = false;
};

// Used by both plug-ins, as the SCIP stack and A get the same subscription listener.
// RuxSubscriptionRelease closes the listener slots but leaves the record's reference, which
// TearDown drops separately.
struct SubscriptionRecord
{
    RuxSubscription* subscription;
    bool released = false;
    // Set by Unsubscribed or Failed, whichever comes first, and not reset when SubscriptionCall
    // subscribes again. From then on another notification aborts, just as a second final report
    // does.
    bool finished = false;
};

// A subscription made by the other side, on the SCIP stack or on B. Incoming adds the record with
// a reference; TearDown ends the ones still running and drops the reference of each.
struct ServerSubscriptionRecord
{
    RuxServerSubscription* subscription;
    bool ended = false;
};

// A's side of a conference. Only stopped closes all slots. The other two flags forbid a repeated
// or late report: after the end, slots such as Left or Participants are still accepted until the
// membership is stopped.
struct MembershipRecord
{
    RuxConferenceMembership* membership;
    bool stopped = false;
    bool joinReported = false;
    bool ended = false;
};

// The focus's side of a membership. Here the end alone closes the slots, and there is no stopped
// flag: a call to RuxConferenceMemberStop may still report the end through MemberEnded.
struct MemberRecord
{
    RuxConferenceMember* member;
    bool ended = false;
};

// The listener slots and protocol callbacks are static functions that find the script's state
// through this pointer. It is set before the stacks are built and cleared after TearDown, because
// slots may be called during both.
World* g_world = nullptr;
// Created once for the process and shared by its inputs. Wait is the one place that moves it.
RuxTestClock* g_clock = nullptr;

// All state of one input, kept on the stack of LLVMFuzzerTestOneInput. Either Build or
// BuildConference fills it; timers, listeners and records serve both. The stacks are given
// addresses of timers and listeners in here, so a World must not be copied or moved once built,
// and TearDown has to run before it goes out of scope.
struct World
{
    // Empty in a conference run. The transport is built on the network, so TearDown resets the
    // transport first.
    std::optional<RuxMemoryNetwork> network;
    std::optional<RuxMemoryTransport> transport;
    RuxTimerManager timers;
    RuxScipSignalingStack stack;
    RuxProtocolStack peer;
    RuxRemoteEntity* toStack = nullptr;
    // Timers, stack and peer are constructed and destructed by explicit calls, and these flags
    // tell TearDown which of them to undo. As a failed build aborts, TearDown sees just two
    // patterns: all four set after Build, and timersBuilt alone after BuildConference.
    bool registered = false, timersBuilt = false, stackBuilt = false, peerBuilt = false;

    RuxSignalingPeerListenerOps peerOps;
    RuxSignalingPeerListener peerListener;
    RuxSubscriptionListenerOps subscriptionOps;
    RuxSubscriptionListener subscriptionListener;
    RuxServerSubscriptionListenerOps serverOps;
    RuxServerSubscriptionListener serverListener;
    RuxServerPublicationListenerOps publicationServerOps;
    RuxServerPublicationListener publicationServer;
    RuxPublicationListenerOps publicationOps;
    RuxPublicationListener publicationListener;

    std::vector<PeerRecord> peers;
    std::vector<SubscriptionRecord> subscriptions;
    std::vector<ServerSubscriptionRecord> serverSubscriptions;
    std::vector<RuxPublication*> publications;
    // Filled by PeerRequest. The script may answer these in any order and let time pass first, so
    // an answer can come late or after other requests.
    std::vector<Held> held;
    // Dialog numbers the stacks have given out: local ids from the requests PeerRequest reads, and
    // remote ids from the replies to the script's own commands. Number picks from them, which lets
    // later documents refer to dialogs that exist or did exist. The set is ordered by value, so
    // replaying an input picks the same numbers.
    std::set<uint32_t> known;

    // The conference side: two CMCP stacks joined by a loopback session, B the focus; a raw
    // entity on each side sends commands documents of the script's own.
    std::optional<RuxCmcpTestNode> a, b;
    // Set in a conference run only, and World::Run takes its presence as the sign of one. Peer(0)
    // is the end of the session that A's stack uses, Peer(1) the end that B's stack uses.
    std::optional<RuxCmcpLoopback> link;
    RuxRemoteEntity* rawA = nullptr;  // on A, towards B
    RuxRemoteEntity* rawB = nullptr;  // on B, towards A
    RuxConferenceMembershipListenerOps membershipOps;
    RuxConferenceMembershipListener membershipListener;
    RuxConferenceMemberListenerOps memberOps;
    RuxConferenceMemberListener memberListener;
    std::vector<MembershipRecord> memberships;
    std::vector<MemberRecord> members;
    bool admitMembers = true;  // dialog numbers of the stack seen on the wire
    // This and the three answers below are what the slots return to the stack: Initiated,
    // Incoming, NotifyReceived and Published. LocalCall and ConferenceCall change them between
    // steps, so a choice holds for every later call until the next change.
    int32_t admission = 0;
    uint32_t serverAnswer = 0;
    uint32_t notifyAnswer = 0;
    uint32_t publicationAnswer = 0;

    // ---- Listeners ----
    PeerRecord* Find(RuxSignalingPeer* p)
    {
        for (PeerRecord& r : peers)
            if (r.peer == p)
                return &r;
        return nullptr;
    }
    // A listener slot for the peer: never after Stop.
    PeerRecord* Heard(RuxSignalingPeer* p)
    {
        PeerRecord* r = Find(p);
        RuxFuzzCheck(r != nullptr);
        RuxFuzzCheck(!r->stopped);
        return r;
    }
    // An incoming session must be new to the script. The record is made whatever admission says,
    // so a later slot for a session the script has turned down still finds it, and TearDown can
    // drop the reference taken here.
    static int32_t Initiated(RuxSignalingPeerListener*, RuxSignalingPeer* p, uint8_t,
                             const RuxStringVector*)
    {
        RuxFuzzCheck(g_world->Find(p) == nullptr);
        RuxSignalingPeerAddReference(p);
        g_world->peers.push_back({p});
        return g_world->admission;
    }
    static void Accepted(RuxSignalingPeerListener*, RuxSignalingPeer* p)
    {
        RuxFuzzCheck(!g_world->Heard(p)->ended);
    }
    static void Ended(RuxSignalingPeerListener*, RuxSignalingPeer* p, RuxSignalingPeerEndReason)
    {
        PeerRecord* r = g_world->Heard(p);
        RuxFuzzCheck(!r->ended);
        r->ended = true;
    }
    // Heard is called for its checks and not for its result: an unknown or stopped peer aborts.
    // The end is not looked at, so this slot and those below it may still be called after Ended.
    static void TerminateCompleted(RuxSignalingPeerListener*, RuxSignalingPeer* p)
    {
        g_world->Heard(p);
    }
    static void RemoteUpdated(RuxSignalingPeerListener*, RuxSignalingPeer* p, bool)
    {
        g_world->Heard(p);
    }
    static bool UpdateResult(RuxSignalingPeerListener*, RuxSignalingPeer* p, bool)
    {
        g_world->Heard(p);
        return true;
    }
    static void ShowSource(RuxSignalingPeerListener*, RuxSignalingPeer* p, uint32_t,
                           const RuxShowParameters*)
    {
        g_world->Heard(p);
    }
    static void HideSource(RuxSignalingPeerListener*, RuxSignalingPeer* p, uint32_t)
    {
        g_world->Heard(p);
    }
    static bool Generic(RuxSignalingPeerListener*, RuxSignalingPeer* p, const char* protocol,
                        const char* content, uint32_t)
    {
        RuxFuzzCheck(protocol && content);
        g_world->Heard(p);
        return true;
    }

    // Never returns null: KeepAndSubscribe stores each subscription before it subscribes, so a
    // slot for an unknown one is an error of the stack.
    SubscriptionRecord* Heard(RuxSubscription* s)
    {
        for (SubscriptionRecord& r : subscriptions)
            if (r.subscription == s)
            {
                RuxFuzzCheck(!r.released);
                return &r;
            }
        std::abort();
    }
    static uint32_t NotifyReceived(RuxSubscriptionListener*, RuxSubscription* s,
                                   const char* resource, const char* event)
    {
        RuxFuzzCheck(resource && event);
        RuxFuzzCheck(!g_world->Heard(s)->finished);
        return g_world->notifyAnswer;
    }
    static void Finished(RuxSubscription* s)
    {
        SubscriptionRecord* r = g_world->Heard(s);
        RuxFuzzCheck(!r->finished);
        r->finished = true;
    }
    static void Unsubscribed(RuxSubscriptionListener*, RuxSubscription* s, bool) { Finished(s); }
    static void Failed(RuxSubscriptionListener*, RuxSubscription* s, uint8_t) { Finished(s); }

    // The same subscription may be offered only once. The reference kept in the record prevents
    // its address from being used again, so a pointer that is already listed means the same object
    // came twice. As in Initiated, the record is made whatever answer is returned.
    static uint32_t Incoming(RuxServerSubscriptionListener*, RuxServerSubscription* s,
                             const RuxUri* subscriber, const char* package,
                             const RuxStringVector* resources)
    {
        RuxFuzzCheck(subscriber && package && resources);
        for (const ServerSubscriptionRecord& r : g_world->serverSubscriptions)
            RuxFuzzCheck(r.subscription != s);
        RuxServerSubscriptionAddReference(s);
        g_world->serverSubscriptions.push_back({s});
        return g_world->serverAnswer;
    }
    // The record stays in the list, marked as ended, so that a second end is recognised and
    // TearDown still finds the reference to drop.
    static void ServerEnded(RuxServerSubscriptionListener*, RuxServerSubscription* s, const RuxUri*,
                            const char*, const RuxStringVector*)
    {
        for (ServerSubscriptionRecord& r : g_world->serverSubscriptions)
            if (r.subscription == s)
            {
                RuxFuzzCheck(!r.ended);
                r.ended = true;
                return;
            }
        std::abort();
    }
    static uint32_t Published(RuxServerPublicationListener*, const RuxPresenceStatus* status)
    {
        RuxFuzzCheck(status != nullptr);
        return g_world->publicationAnswer;
    }
    static void Removed(RuxServerPublicationListener*, const RuxString* entity)
    {
        RuxFuzzCheck(entity != nullptr);
    }
    static void PublicationEnded(RuxPublicationListener*, RuxPublication*, uint32_t) {}

    MembershipRecord* Heard(RuxConferenceMembership* m)
    {
        for (MembershipRecord& r : memberships)
            if (r.membership == m)
            {
                RuxFuzzCheck(!r.stopped);
                return &r;
            }
        std::abort();
    }
    // The result code is not judged: success and failure both use up the one join report. Joining
    // again through ConferenceCall does not reset the flag.
    static void JoinResult(RuxConferenceMembershipListener*, RuxConferenceMembership* m, uint32_t)
    {
        MembershipRecord* r = g_world->Heard(m);
        RuxFuzzCheck(!r->joinReported && !r->ended);
        r->joinReported = true;
    }
    static void Left(RuxConferenceMembershipListener*, RuxConferenceMembership* m, uint8_t)
    {
        g_world->Heard(m);
    }
    static void MembershipEnded(RuxConferenceMembershipListener*, RuxConferenceMembership* m,
                                uint32_t)
    {
        MembershipRecord* r = g_world->Heard(m);
        RuxFuzzCheck(!r->ended);
        r->ended = true;
    }
    static void Participants(RuxConferenceMembershipListener*, RuxConferenceMembership* m,
                             const RuxVector_RuxPerson* participants)
    {
        RuxFuzzCheck(participants != nullptr);
        g_world->Heard(m);
    }
    static void ParticipantsChanged(RuxConferenceMembershipListener*, RuxConferenceMembership* m,
                                    const RuxVector_RuxPerson*, const RuxVector_RuxPerson*,
                                    const RuxVector_RuxUri*)
    {
        g_world->Heard(m);
    }
    static void Selected(RuxConferenceMembershipListener*, RuxConferenceMembership* m,
                         const RuxUri* participants, uint32_t count)
    {
        RuxFuzzCheck(participants != nullptr || count == 0);
        g_world->Heard(m);
    }
    static void Meshes(RuxConferenceMembershipListener*, RuxConferenceMembership* m,
                       const RuxVector_RuxMesh* meshes)
    {
        RuxFuzzCheck(meshes != nullptr);
        g_world->Heard(m);
    }
    static void MeshesChanged(RuxConferenceMembershipListener*, RuxConferenceMembership* m,
                              const RuxVector_RuxMesh*, const RuxVector_RuxMesh*,
                              const RuxVector_RuxString*)
    {
        g_world->Heard(m);
    }
    static void MembershipGeneric(RuxConferenceMembershipListener*, RuxConferenceMembership* m,
                                  const char*, const char*, const char* protocol,
                                  const char* content)
    {
        RuxFuzzCheck(protocol && content);
        g_world->Heard(m);
    }

    // A member slot: for a member the focus let in, never after its end.
    MemberRecord* Heard(RuxConferenceMember* m)
    {
        for (MemberRecord& r : members)
            if (r.member == m)
            {
                RuxFuzzCheck(!r.ended);
                return &r;
            }
        std::abort();
    }
    // The member is recorded even when admitMembers turns it away, so a later slot for it finds
    // its record and its reference is dropped in TearDown.
    static bool Join(RuxConferenceMemberListener*, RuxConferenceMember* m, RuxSignalingPeer* peer,
                     const char* conference, const char*)
    {
        RuxFuzzCheck(peer && conference);
        for (const MemberRecord& r : g_world->members) RuxFuzzCheck(r.member != m);
        RuxConferenceMemberAddReference(m);
        g_world->members.push_back({m});
        return g_world->admitMembers;
    }
    // Heard aborts for a member that has already ended, so this line catches a second end as well.
    static void MemberEnded(RuxConferenceMemberListener*, RuxConferenceMember* m, int)
    {
        g_world->Heard(m)->ended = true;
    }
    static bool SourceOn(RuxConferenceMemberListener*, RuxConferenceMember* m, uint32_t,
                         const RuxShowParameters*)
    {
        g_world->Heard(m);
        return true;
    }
    static bool Generations(RuxConferenceMemberListener*, RuxConferenceMember* m,
                            const RuxVector_RuxGenerationParameters* generations)
    {
        RuxFuzzCheck(generations != nullptr);
        g_world->Heard(m);
        return true;
    }
    static void AudioCount(RuxConferenceMemberListener*, RuxConferenceMember* m, uint32_t)
    {
        g_world->Heard(m);
    }
    static bool SourceChange(RuxConferenceMemberListener*, RuxConferenceMember* m, uint32_t)
    {
        g_world->Heard(m);
        return true;
    }
    static void Policy(RuxConferenceMemberListener*, RuxConferenceMember* m, uint32_t)
    {
        g_world->Heard(m);
    }
    static void ViewPolicy(RuxConferenceMemberListener*, RuxConferenceMember* m, bool)
    {
        g_world->Heard(m);
    }
    static void MemberGeneric(RuxConferenceMemberListener*, RuxConferenceMember* m,
                              const char* protocol, const char*, const char*, const char* content)
    {
        RuxFuzzCheck(protocol && content);
        g_world->Heard(m);
    }

    // ---- The peer's side ----
    static void PeerRequest(RuxProtocolStack*, RuxRemoteEntity* remote, RuxTransaction* transaction,
                            const RuxRequest* request, void*)
    {
        // The bare protocol stack calls this for a request that arrives from the SCIP stack; the
        // world is taken from g_world and not from the context pointer. A missing body is treated
        // like one that does not parse: commands stays null and the check below aborts.
        const RuxString* body = RuxRequestGetUnparsedWithString_(request);
        RuxScipCommands* commands =
            body ? RuxScipCommandsCreateFromXml(RuxStringCStr(body), RuxStringLength(body),
                                                RuxAllocatorGetDefault())
                 : nullptr;
        // What the stack sends must read back.
        RuxFuzzCheck(commands != nullptr);
        // A command names its dialog from the sender's side, so local is the stack's own number
        // here. In a reply to the script's commands the stack's number is the remote one, which is
        // why PeerCompleted collects that instead.
        Held h{remote, transaction, {}, {}};
        const RuxVector_RuxScipCommand* list = RuxScipCommandsGetCommand(commands);
        for (size_t i = 0; i < RuxVector_RuxScipCommandSize(list); ++i)
        {
            const RuxScipCommand* c = RuxVector_RuxScipCommandAtConst(list, i);
            const uint32_t local = *RuxProtocolDialogIdGetLocal(RuxScipCommandGetDialogId(c));
            h.locals.push_back(local);
            h.kinds.push_back(RuxScipCommandBodyGetKind(RuxScipCommandGetBody(c)));
            g_world->known.insert(local);
        }
        RuxScipCommandsDestroy(commands);
        // The answer comes in a later step, so the held record needs a reference of its own to
        // keep the entity alive until then.
        RuxRemoteEntityAddReference(remote);
        g_world->held.push_back(h);
    }

    // What a completion needs to judge an answer. SendCommands allocates it and passes it as
    // callback data; the completion deletes it, or SendCommands does when the send is refused, so
    // exactly one of them may free it.
    struct Exchange
    {
        size_t commands;
        bool atomic;
    };
    // Completes a document sent by PeerSends. When no answer came, the response or its text is
    // null: nothing is checked then, but the exchange still has to be freed, so the delete stands
    // outside the test.
    static void PeerCompleted(RuxTransaction*, const RuxResponse* response, void* data)
    {
        auto* exchange = static_cast<Exchange*>(data);
        const char* text = response ? RuxResponseGetUnparsed(response) : nullptr;
        if (text)
        {
            RuxScipReplies* replies = RuxScipRepliesCreateFromXml(
                text, std::char_traits<char>::length(text), RuxAllocatorGetDefault());
            RuxFuzzCheck(replies != nullptr);
            const RuxVector_RuxScipReply* list =
                RuxScipRepliesContentGetReply(RuxScipRepliesGetContent(replies));
            RuxFuzzCheck(list != nullptr);
            // For a document of 3 commands, a plain one needs exactly 3 replies and an atomic one
            // 1 to 3. For raw text SendCommands stores SIZE_MAX and sets atomic, so the same test
            // then asks only for at least one reply.
            const size_t count = RuxVector_RuxScipReplySize(list);
            // One reply per command, in order; an atomic document may stop at its first failure.
            RuxFuzzCheck(exchange->atomic ? count >= 1 && count <= exchange->commands
                                          : count == exchange->commands);
            for (size_t i = 0; i < count; ++i)
            {
                const RuxProtocolDialogId* id =
                    RuxScipReplyGetDialogId(RuxVector_RuxScipReplyAtConst(list, i));
                // A reply need not carry a remote number, hence the test for null.
                if (const RuxUint* remote = RuxProtocolDialogIdGetRemote(id))
                    g_world->known.insert(*remote);
            }
            RuxScipRepliesDestroy(replies);
        }
        delete exchange;
    }

    // The counterpart of PeerCompleted for conference documents, used for both raw entities. It
    // accepts a replies document that has no reply list, where PeerCompleted demands one.
    static void RawCompleted(RuxTransaction*, const RuxResponse* response, void* data)
    {
        auto* exchange = static_cast<Exchange*>(data);
        const char* text = response ? RuxResponseGetUnparsed(response) : nullptr;
        if (text)
        {
            RuxCmcpReplies* replies = RuxCmcpRepliesParseCStr(text, RuxAllocatorGetDefault());
            RuxFuzzCheck(replies != nullptr);
            // A version mismatch answers the document, not its commands.
            if (const RuxVector_RuxCmcpReply* list =
                    RuxCmcpRepliesContentGetReply(RuxCmcpRepliesGetContent(replies)))
            {
                const size_t count = RuxVector_RuxCmcpReplySize(list);
                RuxFuzzCheck(exchange->atomic ? count >= 1 && count <= exchange->commands
                                              : count == exchange->commands);
                for (size_t i = 0; i < count; ++i)
                {
                    const RuxProtocolDialogId* id =
                        RuxCmcpReplyGetDialogId(RuxVector_RuxCmcpReplyAtConst(list, i));
                    if (const RuxUint* remote = RuxProtocolDialogIdGetRemote(id))
                        g_world->known.insert(*remote);
                }
            }
            RuxCmcpRepliesDestroy(replies);
        }
        delete exchange;
    }

    // Delivers and runs what is due until nothing moves.
    void Run()
    {
        // The limit stops two sides that keep answering each other from holding up the input
        // forever. What is still in flight after 64 rounds is left for the Run of the next step.
        for (int round = 0; round < 64; ++round)
        {
            // Delivery comes before the timers, so an answer already on its way is taken in before
            // a timer that is due can act on its absence.
            const size_t delivered = link ? link->Pump() : network->Pump();
            RuxTimerManagerExecute(&timers, 0);
            // On the datagram network a timer may have queued something after the pump, so a round
            // without deliveries ends the loop only when nothing is pending either. For the
            // loopback session the delivered count decides alone.
            if (delivered == 0 && (link || network->Pending() == 0))
                break;
        }
    }
};

// ---- Documents ----
uint32_t Number(Input& in, const World& w)
{
    // One byte gives both the way and the index: its remainder by 6 is the way, its quotient the
    // index or the value. With known numbers 5, 9 and 12, the byte 13 gives way 1 and index 2, so
    // 12; the byte 27 gives way 3 and the value 4.
    const uint8_t how = in.U8();
    switch (how % 6)
    {
        case 0:
        case 1:
        case 2:
            if (!w.known.empty())
            {
                auto it = w.known.begin();
                std::advance(it, how / 6 % w.known.size());
                return *it;
            }
            // Nothing is known before the first exchange, so a small number from 0 to 42 stands
            // in.
            return how / 6;
        case 3:
            return how / 6;
        case 4:
            return 0;
        default:
            return in.U32();
    }
}

// Nothing is escaped, as the content is often markup from an inner Tag. Text passed as content
// lands in the document as it is.
std::string Tag(const char* name, const std::string& content)
{
    return std::string("<") + name + ">" + content + "</" + name + ">";
}

// How many of a repeated element: mostly few, now and then very many.
size_t Many(Input& in)
{
    // The byte 7 gives 3, while 250 gives 40 and 255 the most, 240. Zero is a common result, so
    // callers that need at least one element add 1.
    const uint8_t n = in.U8();
    return n < 250 ? n % 4 : 40u * (n - 249u);
}

// A quarter of the byte values leave the element out. The bandwidth stays below 100 million: the
// number 4000000123 is written as 123.
std::string Capabilities(Input& in)
{
    if (in.U8() % 4 == 0)
        return "";
    return Tag("caps", Tag("bw", std::to_string(in.U32() % 100000000)));
}

// Identities, colliding names now and then.
std::string Identities(Input& in)
{
    std::string ids;
    for (size_t i = 0, n = Many(in); i < n; ++i)
        ids += Tag("id", Tag("n", in.Word()) + Tag("v", in.Word()));
    return ids;
}

// The ids cycle through t0, t1 and t2, so from the fourth tuple on they repeat and the reader
// meets duplicates.
std::string Presence(Input& in)
{
    std::string tuples;
    const size_t n = Many(in);
    for (size_t i = 0; i < n; ++i)
        tuples += "<tuple id=\"t" + std::to_string(i % 3) + "\"><status><basic>" +
                  (in.U8() & 1 ? "open" : "closed") + "</basic></status></tuple>";
    return "<presence entity=\"scip:" + in.Word() + "@example\">" + tuples + "</presence>";
}

// Makes one SCIP command body for SendCommands. Two of the 13 values, 7 and 8, lead to subscribing
// or unsubscribing, and 11 and 12 both fall to generic data, so these kinds come up more often
// than the others.
std::string Body(Input& in)
{
    switch (in.U8() % 13)
    {
        case 0:
        {
            std::string body = Tag("dt", in.Word());
            for (size_t i = 0, n = Many(in); i < n; ++i) body += Tag("conf", "scip:c" + in.Word());
            body += Capabilities(in) + Identities(in);
            // The bit 4 is only the value of the element that bit 2 adds: flags 3 write an expiry
            // and ff as false, flags 6 write ff as true and no expiry.
            const uint8_t flags = in.U8();
            if (flags & 1)
                body += Tag("exp", std::to_string(in.U32()));
            if (flags & 2)
                body += Tag("ff", flags & 4 ? "true" : "false");
            if (flags & 8)
                body += Tag("to", "scip:" + in.Word() + "@127.0.0.1");
            if (flags & 16)
                body += Tag("epId", in.Word());
            return Tag("sInit", body);
        }
        case 1:
        {
            std::string body = Tag("dt", in.Word()) + Capabilities(in) + Identities(in);
            const uint8_t flags = in.U8();
            if (flags & 1)
                body += Tag("exp", std::to_string(in.U32()));
            if (flags & 2)
                body += Tag("epId", in.Word());
            return Tag("sAns", body);
        }
        case 2:
            return in.U8() & 1 ? "<sAcc/>" : Tag("sAcc", Tag("epId", in.Word()));
        case 3:
            return "<sRej/>";
        case 4:
        {
            std::string body;
            const uint8_t flags = in.U8();
            if (flags & 1)
                body += Tag("who", "scip:" + in.Word());
            // Written as a signed number, so input from 0x80000000 up gives negative reasons:
            // 0xFFFFFFFF becomes -1.
            if (flags & 2)
                body += Tag("rsn", std::to_string(static_cast<int32_t>(in.U32())));
            return Tag("sTerm", body);
        }
        case 5:
            return Tag("sUpd", Capabilities(in));
        case 6:
            return "<info id=\"" + in.Word() + "\">" + Tag("ct", in.Word()) + "</info>";
        case 7:
        case 8:
        {
            std::string body;
            // Many may return 0; the added 1 makes sure that at least one resource is named. Both
            // outcomes below use the same resources and package, but only a subscription gets a
            // duration.
            for (size_t i = 0, n = Many(in) + 1; i < n; ++i) body += Tag("rsrc", "r" + in.Word());
            body += Tag("pkg", in.U8() & 1 ? "presence" : in.Word());
            return in.U8() % 2 == 0 ? Tag("sub", body + Tag("dur", std::to_string(in.U32())))
                                    : Tag("cUnsub", body);
        }
        case 9:
            return Tag("noti", Tag("rsrc", "r" + in.Word()) +
                                   Tag("pkg", in.U8() & 1 ? "presence" : in.Word()) +
                                   Tag("evt", in.Word()) + Tag("et", in.Word()));
        case 10:
        {
            std::string body;
            const uint8_t flags = in.U8();
            if (flags & 1)
                body += Tag("ifMatch", in.Word());
            if (flags & 2)
                body += Tag("expire", std::to_string(in.U32() % 7200));
            if (flags & 4)
                body += Presence(in);
            return Tag("pub", body);
        }
        default:
        {
            static const char* const kProtocols[] = {"CMCP", "x", "show", ""};
            return std::string("<genCmd protocol=\"") + kProtocols[in.U8() % 4] + "\">" +
                   Tag("cnt", in.Word()) + "</genCmd>";
        }
    }
}

// The caller fixes the local number, while the remote one is drawn by Number and may match a live
// dialog, an old one or none at all. In commands local is the sender's side; in replies it repeats
// the local number of the command being answered.
std::string DialogId(Input& in, const World& w, uint32_t local, bool withRemote)
{
    std::string id = Tag("local", std::to_string(local));
    if (withRemote)
        id += Tag("remote", std::to_string(Number(in, w)));
    return Tag("dialogId", id);
}

// ---- Operations ----
std::string ConferenceBody(Input& in)
{
    static const char* const kPackages[] = {"participant", "selectedparticipant", "mesh", "x"};
    static const char* const kStates[] = {"on", "off", "auto", "x"};
    // Drawn before the kind, so every body uses up this byte, though only the subscribe,
    // unsubscribe and notify bodies name a package.
    const char* package = kPackages[in.U8() % 4];
    switch (in.U8() % 11)
    {
        case 0:
        {
            std::string body = Tag("c", "conf:" + in.Word());
            if (in.U8() & 1)
                body += Tag("mid", in.Word());
            return Tag("cJoin", body);
        }
        case 1:
            return "<cAcc/>";
        case 2:
            return "<cRej/>";
        case 3:
            return Tag("cShow",
                       Tag("sid", std::to_string(in.U32())) + Tag("state", kStates[in.U8() % 4]));
        case 4:
        {
            std::string generations;
            for (size_t i = 0, n = Many(in); i < n; ++i)
                generations += "<gen id=\"" + std::to_string(in.U8() % 100) + "\" state=\"" +
                               (in.U8() & 1 ? "on" : "off") + "\"/>";
            // The list may be empty, as Many can return 0. The audio part is then still possible,
            // so a selection with audio but without any generation can occur.
            std::string body = Tag("vid", generations);
            if (in.U8() & 1)
                body +=
                    Tag("aud", Tag("ct", std::to_string(in.U32())) + Tag("pl", "loudestSpeaker"));
            return Tag("cShowSel", body);
        }
        case 5:
        {
            std::string body = Tag("c", "conf:" + in.Word());
            if (in.U8() & 1)
                body += Tag("rsn", std::to_string(static_cast<int32_t>(in.U32())));
            return Tag("cLeave", body);
        }
        case 6:
            return Tag("cRefer", Tag("c", "conf:" + in.Word()) + Tag("rc", "conf:" + in.Word()));
        case 7:
        case 8:
        {
            std::string body;
            for (size_t i = 0, n = Many(in) + 1; i < n; ++i)
                body += Tag("rsrc", "conf:" + in.Word());
            body += Tag("pkg", package);
            return in.U8() % 2 == 0 ? Tag("sub", body + Tag("dur", std::to_string(in.U32())))
                                    : Tag("cUnsub", body);
        }
        case 9:
            return Tag("noti", Tag("rsrc", "conf:" + in.Word()) + Tag("pkg", package) +
                                   Tag("evt", in.Word()) + Tag("et", in.Word()));
        default:
            return "<genc protocol=\"" + in.Word() + "\">" + Tag("cnt", in.Word()) + "</genc>";
    }
}

// Sends a commands document of bodies made by body (or raw text now and then) through the entity;
// the completion checks the answer.
void SendCommands(World& w, Input& in, RuxRemoteEntity* to, std::string (*body)(Input&),
                  const char* version, const char* otherVersion, RuxTransactionCallback completion)
{
    // Low four bits of zero mean raw text, whatever the other bits say. Otherwise 0x80 allows
    // several commands, 0x40 makes the document atomic and 0x20 takes the other version. The byte
    // 0xC1 thus gives an atomic document with one or more commands in the usual version.
    const uint8_t flags = in.U8();
    std::string text;
    size_t count = 0;
    bool atomic = false;
    if (flags % 16 == 0)
    {
        text = in.Raw();
    }
    else
    {
        const size_t n = flags & 0x80 ? Many(in) + 1 : 1;
        std::string commands;
        for (size_t i = 0; i < n; ++i)
        {
            // Local numbers run only from 1 to 8, so commands of different documents often meet in
            // the same dialog. The byte 0x0B gives local 4 with a remote number, 0x03 gives local
            // 4 without one.
            const uint8_t c = in.U8();
            commands += Tag("command", DialogId(in, w, c % 8 + 1, c & 8) + body(in));
        }
        count = n;
        // The completion learns only that the attribute is there, not its value from 0 to 3: any
        // atomic document gets the looser count check.
        atomic = flags & 0x40;
        text = std::string("<commands version=\"") + (flags & 0x20 ? otherVersion : version) +
               "\"" + (atomic ? " atomic=\"" + std::to_string(in.U8() % 4) + "\"" : std::string()) +
               ">" + Tag("from", "scip:p" + in.Word() + "@127.0.0.1") + commands + "</commands>";
    }
    RuxRequest request;
    // The exchange is not allocated until the request exists, so this early return has nothing to
    // free.
    if (!RuxRequestConstruct(&request, text.c_str(), 0, RuxAllocatorGetDefault()))
        return;
    // A raw text is checked only for reading back: its command count is unknown.
    auto* exchange = new World::Exchange{count ? count : SIZE_MAX, atomic || count == 0};
    // Once the send is accepted, the exchange belongs to the completion. That may already have run
    // and deleted it when the call returns, so nothing may touch the exchange after this. The
    // request is destructed here either way.
    if (!RuxRemoteEntitySendRequest(to, &request, completion, exchange))
        delete exchange;
    RuxRequestDestruct(&request);
}

void PeerSends(World& w, Input& in)
{
    // The entity toStack belongs to the bare stack and stands for the SCIP stack, so these
    // commands arrive there as coming from the remote peer.
    SendCommands(w, in, w.toStack, Body, "1", "2", World::PeerCompleted);
}

void PeerAnswers(World& w, Input& in)
{
    if (w.held.empty())
        return;
    const size_t index = in.U8() % w.held.size();
    // Copied before the erase, which would otherwise invalidate it, and erased before the answer,
    // so that nothing called from the send can find the transaction again.
    Held h = w.held[index];
    w.held.erase(w.held.begin() + static_cast<std::ptrdiff_t>(index));
    // The remainder by 8 picks the form: 0 raw text, 1 no answer, 2 to 7 a replies document. In a
    // document 0x40 takes the other version, and 0x80 replaces one reply per command with 0 to 2
    // replies.
    const uint8_t how = in.U8();
    std::string text;
    if (how % 8 == 0)
    {
        text = in.Raw();
    }
    else if (how % 8 != 1)
    {
        static const int32_t kResults[] = {200, 200, 200, 202, 400, 403, 404, 408,
                                           470, 471, 472, 480, 486, 500, 501, 603};
        std::string replies;
        size_t n = h.locals.size();
        if (how & 0x80)
            n = in.U8() % 3;
        for (size_t i = 0; i < n; ++i)
        {
            // The byte 0x43 gives the result 202 from the table, the right dialog, a remote number
            // and an error text. The bit 0x10 swaps the local number for a drawn one, and 0x20
            // leaves the remote number out. From 240 on all three bits are set, so an arbitrary
            // result always comes with a drawn local number, no remote number and an error text.
            const uint8_t r = in.U8();
            const int32_t result = r < 240 ? kResults[r % 16] : static_cast<int32_t>(in.U32());
            // There may be more replies than held commands. Those beyond the end have no number to
            // repeat, so they draw one too.
            const uint32_t local = i < h.locals.size() && !(r & 0x10) ? h.locals[i] : Number(in, w);
            std::string reply = DialogId(in, w, local, !(r & 0x20));
            if (r & 0x40)
                reply += Tag("errorInfo", in.Word());
            // The lowest bit adds a duration and the rest picks an acknowledgement, where 0 and 4
            // mean none: the byte 5 gives a duration and a subAck. The kind of the command being
            // answered is not consulted, so an acknowledgement may well not fit it.
            const uint8_t body = in.U8();
            if (body & 1)
                reply += Tag("duration", std::to_string(in.U32()));
            switch (body / 2 % 5)
            {
                case 1:
                    reply += Tag("sUpdAck", Capabilities(in));
                    break;
                case 2:
                    reply += Tag("subAck", Tag("dur", std::to_string(in.U32())));
                    break;
                case 3:
                {
                    std::string ack;
                    const uint8_t flags = in.U8();
                    if (flags & 1)
                        ack += Tag("etag", in.Word());
                    if (flags & 2)
                        ack += Tag("expire", std::to_string(in.U32()));
                    if (flags & 4)
                        ack += Tag("minExpire", std::to_string(in.U32()));
                    reply += Tag("pubAck", ack);
                    break;
                }
                default:
                    break;
            }
            replies += "<reply result=\"" + std::to_string(result) + "\">" + reply + "</reply>";
        }
        text = std::string("<replies version=\"") + (how & 0x40 ? "2" : "1") + "\">" +
               Tag("from", kPeerUri) + replies + "</replies>";
    }
    // Empty for the form without an answer, and also when raw text came out empty. The transaction
    // has to be completed on every path, so a response that cannot be constructed falls back to
    // null as well.
    if (text.empty())
    {
        RuxRemoteEntitySendResponse(h.remote, nullptr, h.transaction);
    }
    else
    {
        RuxResponse response;
        if (RuxResponseConstruct(&response, text.c_str(), 0, RuxAllocatorGetDefault()))
        {
            RuxRemoteEntitySendResponse(h.remote, &response, h.transaction);
            RuxResponseDestruct(&response);
        }
        else
        {
            RuxRemoteEntitySendResponse(h.remote, nullptr, h.transaction);
        }
    }
    // Balances the reference taken in PeerRequest. The sends above still use the entity, so this
    // has to come last.
    RuxRemoteEntityRemoveReference(h.remote);
}

// The callers drop the result, so a refused setting does not stop the script: the accept or
// initiate that follows is made all the same.
bool SetCapabilities(RuxSignalingPeer* peer, uint32_t bandwidth)
{
    RuxCapabilities capabilities;
    RuxCapabilitiesConstruct(&capabilities, RuxAllocatorGetDefault());
    RuxCapabilitiesSetBandwidth(&capabilities, bandwidth);
    const bool ok = RuxSignalingPeerSetLocalCapabilities(peer, &capabilities);
    RuxCapabilitiesDestruct(&capabilities);
    return ok;
}

// Valid only after Build has constructed w.stack, so nothing in a conference run may call it.
RuxSignalingStack* Base(World& w)
{
    return RuxScipSignalingStackGetSignalingStack(&w.stack);
}

// Appends count words, each behind the prefix.
void AddWords(Input& in, const char* prefix, size_t count, RuxStringVector* list)
{
    for (size_t i = 0; i < count; ++i)
    {
        RuxString word;
        RuxStringConstructCStr(&word, (prefix + in.Word()).c_str(), RuxAllocatorGetDefault());
        RuxStringVectorPushBack(list, &word);
        RuxStringDestruct(&word);
    }
}

void KeepAndSubscribe(World& w, RuxSubscription* subscription)
{
    // Null means the stack would not create the subscription; the script simply goes on without
    // it.
    if (!subscription)
        return;
    // Stored before the subscribe call, because a slot called from inside that call looks up the
    // record and aborts without one.
    w.subscriptions.push_back({subscription});
    RuxSubscriptionSubscribe(subscription);
}

// One of the subscriptions is released (how 0), subscribed again (1) or unsubscribed (2).
void SubscriptionCall(World& w, Input& in, uint32_t how)
{
    if (w.subscriptions.empty())
        return;
    SubscriptionRecord& r = w.subscriptions[in.U8() % w.subscriptions.size()];
    // The script may not use a subscription it has released. A finished one is not skipped:
    // subscribing or unsubscribing again after the final report is a case the stack has to handle.
    if (r.released)
        return;
    if (how == 0)
    {
        RuxSubscriptionRelease(r.subscription);
        r.released = true;
    }
    else if (how == 1)
    {
        RuxSubscriptionSubscribe(r.subscription);
    }
    else
    {
        RuxSubscriptionUnsubscribe(r.subscription);
    }
}

// One of the server subscriptions ends or notifies a resource named with the prefix.
void ServerSubscriptionCall(World& w, Input& in, bool end, const char* prefix)
{
    if (w.serverSubscriptions.empty())
        return;
    // Ended subscriptions are picked as well, so End and Notify are also called on ones that are
    // over. The record's reference keeps the object alive for that.
    ServerSubscriptionRecord& r = w.serverSubscriptions[in.U8() % w.serverSubscriptions.size()];
    if (end)
        RuxServerSubscriptionEnd(r.subscription);
    else
        RuxServerSubscriptionNotify(r.subscription, (prefix + in.Word()).c_str(),
                                    in.Word().c_str());
}

// Time moves on: up to two minutes, by half seconds or by milliseconds.
void Wait(Input& in, bool longSteps)
{
    // A byte of 255 is 127.5 seconds in long steps and 765 milliseconds in short ones. Timers that
    // come due this way are run by the World::Run that follows the step.
    const uint8_t amount = in.U8();
    g_clock->AdvanceMilliseconds(longSteps ? amount * 500ull : amount * 3ull);
}

void LocalCall(World& w, Input& in)
{
    // The low four bits pick the call and the high four carry its options, so a mask such as 0x10
    // has a different meaning in each case.
    const uint8_t op = in.U8();
    // A byte is drawn for this whenever there are sessions, even if the call needs none. The
    // pointer goes into w.peers and is invalidated by the next push_back, so a case that adds a
    // session must not use it afterwards.
    PeerRecord* peer = w.peers.empty() ? nullptr : &w.peers[in.U8() % w.peers.size()];
    if (peer && peer->stopped)
        peer = nullptr;
    RuxUri uri;
    switch (op % 16)
    {
        case 0:
        {
            // The user name is free but the host is the peer's, so the resulting request reaches
            // the bare stack and ends up in PeerRequest.
            const std::string text =
                "scip:" + in.Word() + "@" + kPeerHost + ";transport=" + kTransport;
            if (!RuxUriConstructCStr(&uri, text.c_str(), RuxAllocatorGetDefault()))
                return;
            RuxSignalingPeer* p =
                RuxSignalingStackCreatePeer(Base(w), &uri, nullptr, &w.peerListener);
            RuxUriDestruct(&uri);
            if (!p)
                return;
            // The record takes over the reference that came with the creation. It has to exist
            // before RuxSignalingPeerInitiate, as slots called from there look the session up.
            w.peers.push_back({p});
            if (op & 0x10)
                SetCapabilities(p, in.U32());
            // The list is filled in any case and passed only with 0x20, so the bytes used do not
            // depend on that option. With 0x20 it may still be empty, which is a different input
            // from null.
            RuxStringVector conferences;
            RuxStringVectorConstruct(&conferences, RuxAllocatorGetDefault());
            AddWords(in, "scip:c", Many(in), &conferences);
            RuxSignalingPeerInitiate(p, op & 0x20 ? &conferences : nullptr);
            RuxStringVectorDestruct(&conferences);
            return;
        }
        case 1:
            if (peer)
            {
                if (op & 0x10)
                    SetCapabilities(peer->peer, in.U32());
                RuxSignalingPeerAccept(peer->peer);
            }
            return;
        case 2:
            if (peer)
                RuxSignalingPeerTerminate(peer->peer);
            return;
        case 3:
            if (peer)
            {
                RuxSignalingPeerStop(peer->peer);
                peer->stopped = true;
            }
            return;
        case 4:
            if (peer)
                RuxSignalingPeerAcceptUpdate(peer->peer, op & 0x10);
            return;
        case 5:
            if (peer)
                SetCapabilities(peer->peer, in.U32());
            return;
        case 6:
            if (peer)
            {
                RuxShowParameters parameters;
                RuxShowParametersConstruct(&parameters, RuxAllocatorGetDefault());
                if (op & 0x10)
                    RuxSignalingPeerShowSource(peer->peer, in.U32(), &parameters);
                else
                    RuxSignalingPeerHideSource(peer->peer, in.U32());
                RuxShowParametersDestruct(&parameters);
            }
            return;
        case 7:
            if (peer)
            {
                const std::string content = in.Word();
                RuxSignalingPeerSendGenericData(peer->peer, op & 0x10 ? "CMCP" : "x",
                                                content.c_str(),
                                                static_cast<uint32_t>(content.size()));
            }
            return;
        case 8:
        {
            if (!RuxUriConstructCStr(&uri, kPeerUri.c_str(), RuxAllocatorGetDefault()))
                return;
            RuxStringVector resources;
            RuxStringVectorConstruct(&resources, RuxAllocatorGetDefault());
            AddWords(in, "r", Many(in) + 1, &resources);
            KeepAndSubscribe(
                w, RuxSignalingStackCreateSubscription(Base(w), &uri, nullptr, "presence",
                                                       &resources, &w.subscriptionListener));
            RuxStringVectorDestruct(&resources);
            RuxUriDestruct(&uri);
            return;
        }
        case 9:
        case 10:
            // Value 10 releases. Value 9 subscribes again when 0x10 is set and unsubscribes when
            // it is not.
            SubscriptionCall(w, in, op % 16 == 10 ? 0 : op & 0x10 ? 1 : 2);
            return;
        case 11:
        {
            if (!RuxUriConstructCStr(&uri, kPeerUri.c_str(), RuxAllocatorGetDefault()))
                return;
            RuxPublication* p =
                RuxSignalingStackCreatePublication(Base(w), &uri, nullptr, &w.publicationListener);
            RuxUriDestruct(&uri);
            if (p)
                w.publications.push_back(p);
            return;
        }
        case 12:
        {
            if (w.publications.empty())
                return;
            RuxPublication* p = w.publications[in.U8() % w.publications.size()];
            if (op & 0x10)
            {
                RuxPublicationPublish(p, nullptr);
                return;
            }
            RuxPresenceStatus status;
            RuxPresenceStatusConstruct(&status, RuxAllocatorGetDefault());
            RuxStringAssignCStr(&status.entity, "scip:me@example");
            // The contacts are named c0, c1 and so on, without duplicates, and the flag behind the
            // name is set for every second one. There may be none, or as many as 240.
            for (size_t i = 0, n = Many(in); i < n; ++i)
                RuxPresenceStatusAddContact(&status, ("c" + std::to_string(i)).c_str(), i & 1,
                                            "scip:me@host", 1, nullptr, 0, 0);
            RuxPublicationPublish(p, &status);
            RuxPresenceStatusDestruct(&status);
            return;
        }
        case 13:
            ServerSubscriptionCall(w, in, op & 0x10, "r");
            return;
        case 14:
        {
            // All choices come from the same high bits, so they are not independent. For op 0xAE
            // the quotient by 16 is 10: admission becomes entry 2, which is 403, serverAnswer 4,
            // notifyAnswer 1 and publicationAnswer 1.
            static const int32_t kAdmissions[] = {0, 200, 403, 486, 603, 500, -1, 1};
            w.admission = kAdmissions[op / 16 % 8];
            w.serverAnswer = op / 16 % 6;
            w.notifyAnswer = op / 32 % 4;
            w.publicationAnswer = op / 128;
            return;
        }
        default:
            Wait(in, op & 0x10);
            return;
    }
}

// A local call on the conference side; A is the client, B the focus.
void ConferenceCall(World& w, Input& in)
{
    // Split as in LocalCall, low bits for the call and high bits for its options. One byte each is
    // then drawn for a membership and a member, as far as there are any, whether or not the call
    // uses them.
    const uint8_t op = in.U8();
    MembershipRecord* membership =
        w.memberships.empty() ? nullptr : &w.memberships[in.U8() % w.memberships.size()];
    // A stopped membership is left alone. Members get no such test: one that has ended is still
    // accepted, rejected, left or stopped again, and its reference keeps the pointer valid.
    if (membership && membership->stopped)
        membership = nullptr;
    RuxConferenceMembership* m = membership ? membership->membership : nullptr;
    MemberRecord* member = w.members.empty() ? nullptr : &w.members[in.U8() % w.members.size()];
    RuxConferenceMember* focus = member ? member->member : nullptr;
    switch (op % 16)
    {
        case 0:
        {
            const std::string conference = "conf:" + in.Word();
            const std::string mesh = in.Word();
            // Peer(0) is A's end of the loopback session, so the join travels over it to B, whose
            // listener decides in Join. Both words are drawn even when 0x10 is off and no mesh
            // name is passed.
            RuxConferenceMembership* made = RuxCmcpSignalingStackCreateMembership(
                &w.a->stack, conference.c_str(), w.link->Peer(0), &w.membershipListener,
                op & 0x10 ? mesh.c_str() : nullptr);
            if (!made)
                return;
            // The push may move the records, so membership must not be used below it. The new
            // record has to be there before the join, since JoinResult looks it up.
            w.memberships.push_back({made});
            if (op & 0x20)
                RuxConferenceMembershipJoin(made);
            return;
        }
        case 1:
            if (m)
                op & 0x10 ? RuxConferenceMembershipLeave(m) : RuxConferenceMembershipJoin(m);
            return;
        case 2:
            if (m)
            {
                RuxConferenceMembershipStop(m);
                membership->stopped = true;
            }
            return;
        case 3:
            if (m)
            {
                const uint32_t source = in.U32();
                switch (op / 16 % 3)
                {
                    case 0:
                        RuxConferenceMembershipShowSource(m, source, nullptr);
                        break;
                    case 1:
                        RuxConferenceMembershipAutoSource(m, source);
                        break;
                    default:
                        RuxConferenceMembershipHideSource(m, source);
                        break;
                }
            }
            return;
        case 4:
            if (m)
            {
                std::vector<uint32_t> generations;
                std::vector<uint8_t> on;
                for (size_t i = 0, n = Many(in); i < n; ++i)
                {
                    generations.push_back(in.U8() % 100);
                    on.push_back(in.U8() & 1);
                }
                // The two vectors run in parallel, one on flag for each generation. When none were
                // drawn, both arrays are null while the count still comes from the input, 0 to 99.
                // They are filled before this test, so the audio call uses up their bytes too.
                if (op & 0x10)
                    RuxConferenceMembershipSetDynamicAudio(m, in.U32());
                else
                    RuxConferenceMembershipShowGenerations(
                        m, generations.empty() ? nullptr : generations.data(),
                        on.empty() ? nullptr : on.data(), op & 0x20, nullptr,
                        generations.empty() ? in.U8() % 100
                                            : static_cast<uint32_t>(generations.size()),
                        op & 0x40);
            }
            return;
        case 5:
            if (m)
            {
                const std::string content = in.Word();
                if (op & 0x10)
                    RuxConferenceMembershipSetSelfViewPolicy(m, in.U8() % 4);
                else if (op & 0x20)
                    RuxConferenceMembershipSetDynamicViewPolicy(m, op & 0x40);
                else
                    RuxConferenceMembershipSendGenericData(m, nullptr, nullptr, "x",
                                                           content.c_str(),
                                                           static_cast<uint32_t>(content.size()));
            }
            return;
        case 6:
            if (focus)
                op & 0x10 ? RuxConferenceMemberAccept(focus) : RuxConferenceMemberReject(focus);
            return;
        case 7:
            if (focus)
                op & 0x10 ? RuxConferenceMemberLeave(focus) : RuxConferenceMemberStop(focus);
            return;
        case 8:
            if (focus)
            {
                const std::string content = in.Word();
                RuxConferenceMemberSendGenericData(focus, nullptr, nullptr, "x", content.c_str(),
                                                   0);
            }
            return;
        case 9:
        {
            static const char* const kPackages[] = {"participant", "selectedparticipant", "mesh"};
            RuxStringVector resources;
            RuxStringVectorConstruct(&resources, RuxAllocatorGetDefault());
            AddWords(in, "conf:", Many(in) + 1, &resources);
            // A subscribes over rawA, the same entity that carries the script's own documents to
            // B. A refused creation gives null, which KeepAndSubscribe accepts.
            KeepAndSubscribe(w, RuxCmcpSignalingStackCreateSubscription(
                                    &w.a->stack, w.rawA, kPackages[op / 16 % 3], &resources,
                                    &w.subscriptionListener));
            RuxStringVectorDestruct(&resources);
            return;
        }
        case 10:
            SubscriptionCall(w, in, op / 16 % 3);
            return;
        case 11:
            ServerSubscriptionCall(w, in, op & 0x10, "conf:");
            return;
        // The byte 0x7C selects direction 1 and mode 3. A mode stays in force until another step
        // of this kind changes it for that direction.
        case 12:
            // What the session carrying the conference does with each text, per direction.
            w.link->SetMode(op / 16 % 2, static_cast<RuxCmcpLoopback::Mode>(op / 32 % 4));
            return;
        case 13:
            // These choices share bits as well: 0xFD admits members, sets serverAnswer to 7 % 6,
            // which is 1, and notifyAnswer to 3.
            w.admitMembers = op & 0x10;
            w.serverAnswer = op / 32 % 6;
            w.notifyAnswer = op / 64 % 4;
            return;
        default:
            Wait(in, op & 0x10);
            return;
    }
}

// Every listener the script's applications use.
void ConstructListeners(World& w)
{
    // Each listener is built over its table of slots, and the stacks later get the listener's
    // address. Tables and listeners both live in the World, so they outlast the stacks that call
    // them. The order of the functions has to match the slots.
    RuxSignalingPeerListenerOpsConstruct(&w.peerOps, World::Initiated, World::Accepted,
                                         World::Ended, World::TerminateCompleted,
                                         World::RemoteUpdated, World::UpdateResult,
                                         World::ShowSource, World::HideSource, World::Generic);
    RuxSignalingPeerListenerConstruct(&w.peerListener, &w.peerOps);
    RuxSubscriptionListenerOpsConstruct(&w.subscriptionOps, World::NotifyReceived,
                                        World::Unsubscribed, World::Failed);
    RuxSubscriptionListenerConstruct(&w.subscriptionListener, &w.subscriptionOps);
    RuxServerSubscriptionListenerOpsConstruct(&w.serverOps, World::Incoming, World::ServerEnded);
    RuxServerSubscriptionListenerConstruct(&w.serverListener, &w.serverOps);
    // Published fills the first two slots, so both get the same check and return the same
    // publicationAnswer.
    RuxServerPublicationListenerOpsConstruct(&w.publicationServerOps, World::Published,
                                             World::Published, World::Removed);
    RuxServerPublicationListenerConstruct(&w.publicationServer, &w.publicationServerOps);
    RuxPublicationListenerOpsConstruct(&w.publicationOps, World::PublicationEnded);
    RuxPublicationListenerConstruct(&w.publicationListener, &w.publicationOps);
    RuxConferenceMembershipListenerOpsConstruct(
        &w.membershipOps, World::JoinResult, World::Left, World::MembershipEnded,
        World::Participants, World::ParticipantsChanged, World::Selected, World::Meshes,
        World::MeshesChanged, World::MembershipGeneric);
    RuxConferenceMembershipListenerConstruct(&w.membershipListener, &w.membershipOps);
    // SourceChange serves two slots, and three slots are left null, so the script checks nothing
    // for those three.
    RuxConferenceMemberListenerOpsConstruct(
        &w.memberOps, World::Join, World::MemberEnded, World::SourceOn, World::Generations,
        World::AudioCount, World::SourceChange, World::SourceChange, World::Policy,
        World::ViewPolicy, nullptr, nullptr, nullptr, World::MemberGeneric);
    RuxConferenceMemberListenerConstruct(&w.memberListener, &w.memberOps);
}

// The order matters: the link takes pointers to both nodes, and the raw entities need the link's
// two session ends. Only B gets the member and subscription listeners, which makes it the focus.
// On failure nothing is undone here, because the caller aborts.
bool BuildConference(World& w)
{
    ConstructListeners(w);
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    if (!RuxTimerManagerConstruct(&w.timers, 64, 1, allocator))
        return false;
    w.timersBuilt = true;
    w.a.emplace(&w.timers, "scip:a@127.0.0.1", allocator);
    w.b.emplace(&w.timers, "scip:b@127.0.0.1", allocator);
    if (!w.a->ok() || !w.b->ok())
        return false;
    w.link.emplace(&*w.a, &*w.b);
    w.rawA = RuxCmcpSignalingStackCreateRemote_(&w.a->stack, w.link->Peer(0));
    w.rawB = RuxCmcpSignalingStackCreateRemote_(&w.b->stack, w.link->Peer(1));
    if (!w.rawA || !w.rawB)
        return false;
    RuxCmcpSignalingStackSetCallback(&w.b->stack, &w.memberListener);
    RuxCmcpSignalingStackSetSubscriptionHandler(&w.b->stack, &w.serverListener);
    return true;
}

// Builds the SCIP stack first and then the bare peer, both on the same timers and the same
// transport, so that one Run moves both sides. As in BuildConference, a false result leaves the
// World half built for the caller to abort on.
bool Build(World& w)
{
    ConstructListeners(w);
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    w.network.emplace();
    w.transport.emplace(&*w.network, kTransport, false);
    RuxTransport* transport = w.transport->get();
    // The default transport manager belongs to the whole process and outlives this World. TearDown
    // has to take the registration back before the transport goes, or the next input would meet an
    // entry for a destroyed one.
    if (!RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(), transport))
        return false;
    w.registered = true;
    if (!RuxTimerManagerConstruct(&w.timers, 64, 1, allocator))
        return false;
    w.timersBuilt = true;
    if (!RuxScipSignalingStackConstruct(&w.stack, &w.timers, allocator))
        return false;
    w.stackBuilt = true;
    // This one variable serves three addresses in turn. Each is destructed before the next
    // MakeAddress, and the result of the call that used it is kept in a variable, so the destruct
    // also happens before a failing return.
    RuxTransportAddress address;
    if (!w.transport->MakeAddress(kStackHost, &address))
        return false;
    RuxUri uri;
    bool ok = false;
    if (RuxUriConstructCStr(&uri, kStackUri.c_str(), allocator))
    {
        ok = RuxScipSignalingStackAddListener(&w.stack, &uri, &address);
        RuxUriDestruct(&uri);
    }
    RuxTransportAddressDestruct(&address);
    if (!ok || !RuxScipSignalingStackStart(&w.stack))
        return false;

    if (!RuxProtocolStackConstruct(&w.peer, &w.timers, &w, allocator))
        return false;
    w.peerBuilt = true;
    RuxProtocolStackSetRequestHandler(&w.peer, World::PeerRequest);
    RuxProtocolStackParameters parameters;
    RuxProtocolStackParametersConstructUnreliable(&parameters);
    // The clock stands still while World::Run works, so without a delay the peer's documents can
    // go out in the same step that sends them.
    RuxProtocolStackParametersSetSendDelay(&parameters, 0);
    if (!RuxProtocolStackAddTransport(&w.peer, transport, &parameters))
        return false;
    if (!w.transport->MakeAddress(kPeerHost, &address))
        return false;
    ok = RuxProtocolStackAddListener(&w.peer, kPeerUri.c_str(), transport, &address) != nullptr;
    RuxTransportAddressDestruct(&address);
    if (!ok || !RuxProtocolStackStart(&w.peer))
        return false;
    if (!w.transport->MakeAddress(kStackHost, &address))
        return false;
    // The World holds a reference on this entity, which TearDown drops before it destructs the
    // peer stack.
    w.toStack = RuxProtocolStackGetOrCreateRemote(&w.peer, kStackUri.c_str(), transport, &address);
    RuxTransportAddressDestruct(&address);
    if (!w.toStack)
        return false;

    // The listeners can be set this late because the network delivers only when World::Run pumps
    // it, and that happens after Build.
    RuxSignalingStack* base = Base(w);
    RuxSignalingStackSetPeerListener(base, &w.peerListener, nullptr);
    RuxSignalingStackSetSubscriptionListener(base, &w.serverListener);
    RuxSignalingStackSetPublicationListener(base, &w.publicationServer);
    return true;
}

// Works in stages: answer open transactions, stop everything while all records still exist, drop
// the references, then take down stacks, timers, transport and network. The listeners stay
// connected through the stops, so a slot called from one of them is still checked against its
// record. World::Run is not called any more.
void TearDown(World& w)
{
    for (Held& h : w.held)
    {
        RuxRemoteEntitySendResponse(h.remote, nullptr, h.transaction);
        RuxRemoteEntityRemoveReference(h.remote);
    }
    w.held.clear();
    for (MembershipRecord& r : w.memberships)
        if (!r.stopped)
        {
            RuxConferenceMembershipStop(r.membership);
            r.stopped = true;
        }
    // Stopping may report the end through MemberEnded, which needs the record and sets its flag.
    // No record is removed before all members are stopped.
    for (MemberRecord& r : w.members)
        if (!r.ended)
            RuxConferenceMemberStop(r.member);
    for (PeerRecord& r : w.peers)
    {
        if (!r.stopped)
            RuxSignalingPeerStop(r.peer);
        r.stopped = true;
    }
    for (SubscriptionRecord& r : w.subscriptions)
        if (!r.released)
        {
            RuxSubscriptionRelease(r.subscription);
            r.released = true;
        }
    // The application ends what it serves before the stack goes.
    for (ServerSubscriptionRecord& r : w.serverSubscriptions)
    {
        // An end already reported is not asked for again, but the reference is dropped in both
        // cases.
        if (!r.ended)
            RuxServerSubscriptionEnd(r.subscription);
        RuxServerSubscriptionRemoveReference(r.subscription);
    }
    w.serverSubscriptions.clear();
    // References and records go only after the last stop, release and end: each of those may still
    // call a slot, and Heard aborts when it finds no record.
    for (SubscriptionRecord& r : w.subscriptions) RuxSubscriptionRemoveReference(r.subscription);
    w.subscriptions.clear();
    for (RuxPublication* p : w.publications) RuxPublicationRemoveReference(p);
    w.publications.clear();
    for (PeerRecord& r : w.peers) RuxSignalingPeerRemoveReference(r.peer);
    w.peers.clear();
    for (MembershipRecord& r : w.memberships) RuxConferenceMembershipRemoveReference(r.membership);
    w.memberships.clear();
    for (MemberRecord& r : w.members) RuxConferenceMemberRemoveReference(r.member);
    w.members.clear();
    if (w.rawA)
        RuxRemoteEntityRemoveReference(w.rawA);
    if (w.rawB)
        RuxRemoteEntityRemoveReference(w.rawB);
    if (w.a)
    {
        // The lists were just cleared. Without this, B could still hand a member or a subscription
        // to the listeners while the nodes go, and nobody would drop the reference taken for it.
        RuxCmcpSignalingStackSetCallback(&w.b->stack, nullptr);
        RuxCmcpSignalingStackSetSubscriptionHandler(&w.b->stack, nullptr);
    }
    w.a.reset();
    w.b.reset();
    w.link.reset();
    if (w.toStack)
        RuxRemoteEntityRemoveReference(w.toStack);
    if (w.stackBuilt)
    {
        // The same precaution for the SCIP stack: its listeners are taken away before the
        // destruct, so the end of the stack cannot add new records.
        RuxSignalingStack* base = Base(w);
        RuxSignalingStackSetPeerListener(base, nullptr, nullptr);
        RuxSignalingStackSetSubscriptionListener(base, nullptr);
        RuxSignalingStackSetPublicationListener(base, nullptr);
        RuxScipSignalingStackDestruct(&w.stack);
    }
    if (w.peerBuilt)
        RuxProtocolStackDestruct(&w.peer);
    // The stacks of both kinds of run were constructed with these timers, so the timers may go
    // only after the last stack.
    if (w.timersBuilt)
        RuxTimerManagerDestruct(&w.timers);
    if (w.registered)
        RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(), w.transport->get());
    w.transport.reset();
    w.network.reset();
}
}  // namespace

// libFuzzer calls this once, before the first input, so the process-wide setup is not repeated for
// each one. The clock is kept for the rest of the process, and g_clock keeps it reachable for the
// leak check.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!RuxTransportInitialize() || !RuxScipPlugInInitialize())
        std::abort();
    g_clock = new RuxTestClock();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // An input of a single byte leaves nothing here, so it builds and tears down one kind of run
    // without any step.
    Input in(data + 1, size - 1);
    World w;
    g_world = &w;
    const bool conference = data[0] & 1;
    // Neither build reads the input, so a failure cannot be the script's doing and is treated as
    // an error.
    if (!(conference ? BuildConference(w) : Build(w)))
        std::abort();
    // Each step uses at least one byte, so short inputs end by themselves; the limit of 128 bounds
    // the time a long one may take.
    for (int steps = 0; steps < 128 && !in.Empty(); ++steps)
    {
        const uint8_t op = in.U8();
        if (conference)
        {
            switch (op % 4)
            {
                case 0:
                    // Both raw entities normally claim version 5. The alternative is 4 towards B
                    // and 6 towards A, so between them the stacks meet a lower and a higher
                    // number.
                    SendCommands(w, in, w.rawA, ConferenceBody, "5", "4", World::RawCompleted);
                    break;
                case 1:
                    SendCommands(w, in, w.rawB, ConferenceBody, "5", "6", World::RawCompleted);
                    break;
                default:
                    ConferenceCall(w, in);
                    break;
            }
        }
        else
        {
            switch (op % 4)
            {
                // Commands of the peer take two of the four values, as they are what opens the
                // sessions and subscriptions that the answers and local calls then work on.
                case 0:
                case 1:
                    PeerSends(w, in);
                    break;
                case 2:
                    PeerAnswers(w, in);
                    break;
                default:
                    LocalCall(w, in);
                    break;
            }
        }
        // Lets the step settle, so that the next one finds its replies, new sessions and dialog
        // numbers already recorded.
        w.Run();
    }
    TearDown(w);
    g_world = nullptr;
    return 0;
}
