#pragma once
// The focus side of conference runs over real SCIP: an application on the focus's SCIP stack that
// answers sessions with focus capabilities whose connections lead to a router stand-in (or calls a
// participant into a conference itself), and through the stack's CMCP side admits every join,
// serves a roster of scripted participants (the joining participant's own URI first, without
// sources) and a selection, and records the requests it hears. For a conference of several
// members it keeps every joined member with the URI its session came from, serves each its own
// roster (itself first, then the other members), hears their generic commands and relays them, as
// a focus does, under the sender's URI to the destination member or, without destination, to
// every other member; and it sends generic commands of its own without sender.
//
// Threads: the listener slots run on the stacks' loop thread; the records take a lock.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "RuxCapabilities.h"
#include "RuxClientRouterStandIn.h"
#include "RuxCmcpServerMember.h"
#include "RuxConferenceMember.h"
#include "RuxSignalingPeer.h"
#include "RuxSignalingStack.h"

namespace cltest
{
using FocusLog = std::vector<std::string>;

// A scripted participant: its roster entry and the source ids the stand-in sends under.
struct Party
{
    const char* name;
    std::string uri;
    uint32_t video;
    uint32_t audio;
};

// The focus application (see the head of this file); its fields are set before the stacks run.
struct Focus
{
    // The listeners the stack calls, each leading back to the focus.
    struct MemberListener
    {
        RuxConferenceMemberListener base;  // first
        struct Focus* owner;
    } members;
    struct PeerListener
    {
        RuxSignalingPeerListener base;  // first
        struct Focus* owner;
    } peers;
    RuxSignalingPeerListenerOps peerOps;
    RuxConferenceMemberListenerOps memberOps;
    // Subscriptions other than a member's own packages are refused.
    RuxServerSubscriptionListener subscriptions;
    RuxServerSubscriptionListenerOps subscriptionOps;
    cltest::RouterStandIn* router = nullptr;
    const RuxVector_RuxConnection* offer = nullptr;     // offered in place of the stand-in's
    std::vector<Party> parties;                         // the roster beside selfUri
    std::vector<std::string> selected;                  // the selected participants' URIs
    std::function<void(const std::string&)> onRequest;  // stream requests, as noted
    std::string selfUri;                                // A's URI, in the roster
    bool membersInRoster = false;  // each roster: the member itself, then the other members

    // A generic command a member sent, with the URI of the member's session.
    struct Heard
    {
        std::string from, protocol, source, destination, content;
        bool hasDestination;
    };
    struct Joined
    {
        RuxConferenceMember* member;  // one reference
        std::string uri;
    };

    // One entry of the last show-selected request heard (0 where no parameters came).
    struct Generation
    {
        uint32_t id;
        bool on;
        uint32_t width, height, fps;
    };

    std::mutex mutex;
    std::vector<Generation> lastGenerations;
    // The last show-selected request of each member that sent one (the member not referenced:
    // a key only, dropped with the member's end).
    std::map<RuxConferenceMember*, std::vector<Generation> > generationsOf;
    RuxConferenceMember* member = nullptr;  // one reference
    RuxSignalingPeer* peer = nullptr;       // one reference
    FocusLog events;
    std::vector<Joined> joined;  // in the order they joined
    std::vector<Heard> heard;    // not yet taken

    Focus()
    {
        RuxConferenceMemberListenerOpsConstruct(&memberOps, Join, Ended, SourceOn, Generations,
                                                nullptr, nullptr, SourceOff, nullptr, nullptr,
                                                GetRoster, GetSelected, GetMeshes, GenericData);
        RuxConferenceMemberListenerConstruct(&members.base, &memberOps);
        members.owner = this;
        RuxSignalingPeerListenerOpsConstruct(
            &peerOps, Initiated,
            [](RuxSignalingPeerListener* l, RuxSignalingPeer* session)
            {
                // A call the focus made: the stand-in is aimed at the answer's connections.
                Focus* self = OfPeers(l);
                self->Note(self->offer || self->ConnectRouter(session)
                               ? "session:accepted"
                               : "session:accepted:no router");
            },
            [](RuxSignalingPeerListener* l, RuxSignalingPeer*, RuxSignalingPeerEndReason)
            { OfPeers(l)->Note("session:ended"); },
            [](RuxSignalingPeerListener* l, RuxSignalingPeer*)
            { OfPeers(l)->Note("session:terminated"); },
            [](RuxSignalingPeerListener* l, RuxSignalingPeer* session, bool offer)
            {
                // A member's new capabilities (a source added or removed) are answered and taken,
                // as a focus does: the member's next update waits for this.
                if (!offer)
                    return;
                OfPeers(l)->OfferOn(session);
                RuxSignalingPeerAcceptUpdate(session, true);
            },
            [](RuxSignalingPeerListener*, RuxSignalingPeer*, bool) { return true; },
            [](RuxSignalingPeerListener*, RuxSignalingPeer*, uint32_t, const RuxShowParameters*) {},
            [](RuxSignalingPeerListener*, RuxSignalingPeer*, uint32_t) {},
            [](RuxSignalingPeerListener*, RuxSignalingPeer*, const char*, const char*, uint32_t)
            { return true; });
        RuxSignalingPeerListenerConstruct(&peers.base, &peerOps);
        peers.owner = this;
        RuxServerSubscriptionListenerOpsConstruct(
            &subscriptionOps,
            [](RuxServerSubscriptionListener*, RuxServerSubscription*, const RuxUri*, const char*,
               const RuxStringVector*) -> uint32_t { return RUX_SERVERSUBSCRIPTION_REFUSE_403; },
            [](RuxServerSubscriptionListener*, RuxServerSubscription*, const RuxUri*, const char*,
               const RuxStringVector*) {});
        RuxServerSubscriptionListenerConstruct(&subscriptions, &subscriptionOps);
    }
    ~Focus()
    {
        Release();
        RuxConferenceMemberListenerDestruct(&members.base);
        RuxSignalingPeerListenerDestruct(&peers.base);
        RuxServerSubscriptionListenerDestruct(&subscriptions);
    }
    void Release()
    {
        std::lock_guard l(mutex);
        if (member)
            RuxConferenceMemberRemoveReference(member);
        member = nullptr;
        if (peer)
            RuxSignalingPeerRemoveReference(peer);
        peer = nullptr;
        for (const Joined& j : joined) RuxConferenceMemberRemoveReference(j.member);
        joined.clear();
        heard.clear();
        events.clear();
        lastGenerations.clear();
        generationsOf.clear();
    }
    static Focus* OfMembers(RuxConferenceMemberListener* l)
    {
        return reinterpret_cast<MemberListener*>(l)->owner;
    }
    static Focus* OfPeers(RuxSignalingPeerListener* l)
    {
        return reinterpret_cast<PeerListener*>(l)->owner;
    }
    void Note(const std::string& e)
    {
        std::lock_guard l(mutex);
        events.push_back(e);
    }
    FocusLog Events()
    {
        std::lock_guard l(mutex);
        return events;
    }
    bool Has(const std::string& e)
    {
        std::lock_guard l(mutex);
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    std::vector<Generation> LastGenerations()
    {
        std::lock_guard l(mutex);
        return lastGenerations;
    }
    // The last show-selected request of every member, by member.
    std::map<RuxConferenceMember*, std::vector<Generation> > GenerationsByMember()
    {
        std::lock_guard l(mutex);
        return generationsOf;
    }
    RuxConferenceMember* Member()
    {
        std::lock_guard l(mutex);
        return member;
    }

    // Focus capabilities whose connections are the stand-in's.
    bool OfferOn(RuxSignalingPeer* session)
    {
        RuxVector_RuxConnection connections;
        RuxVector_RuxConnectionConstructDefault(&connections, RuxAllocatorGetDefault());
        bool ok = true;
        for (size_t i = 0; offer && ok && i < RuxVector_RuxConnectionSize(offer); ++i)
            ok = RuxVector_RuxConnectionPushBack(&connections,
                                                 RuxVector_RuxConnectionAtConst(offer, i));
        ok = ok && (offer || router->LocalConnections(&connections));
        RuxCapabilities c;
        ok = ok && RuxCapabilitiesConstructWith(&c, nullptr, &connections, 2000000, true,
                                                RuxAllocatorGetDefault());
        RuxVector_RuxConnectionDestruct(&connections);
        if (!ok)
            return false;
        ok = RuxSignalingPeerSetLocalCapabilities(session, &c);
        RuxCapabilitiesDestruct(&c);
        return ok;
    }
    // The stand-in aimed at the far end's connections.
    bool ConnectRouter(RuxSignalingPeer* session)
    {
        RuxCapabilities c;
        RuxCapabilitiesConstruct(&c, RuxAllocatorGetDefault());
        const bool ok = RuxSignalingPeerGetRemoteCapabilities(session, &c) &&
                        router->Connect(RuxCapabilitiesGetConnections(&c));
        RuxCapabilitiesDestruct(&c);
        return ok;
    }

    // Calls the URI into the conference with focus capabilities; the session is kept.
    bool Call(RuxSignalingStack* stack, const std::string& to, const char* conference)
    {
        RuxUri uri;
        RuxUriConstructCStr(&uri, to.c_str(), RuxAllocatorGetDefault());
        RuxSignalingPeer* session = RuxSignalingStackCreatePeer(stack, &uri, nullptr, &peers.base);
        RuxUriDestruct(&uri);
        if (!session)
            return false;
        {
            std::lock_guard lock(mutex);
            if (peer)
                RuxSignalingPeerRemoveReference(peer);
            peer = session;
        }
        RuxSignalingPeerSetLocalDisplayText(session, "Focus");
        OfferOn(session);
        RuxStringVector conferences;
        RuxStringVectorConstruct(&conferences, RuxAllocatorGetDefault());
        RuxString id;
        RuxStringConstructCStr(&id, conference, RuxAllocatorGetDefault());
        RuxStringVectorPushBack(&conferences, &id);
        RuxStringDestruct(&id);
        const bool initiated = RuxSignalingPeerInitiate(session, &conferences);
        RuxStringVectorDestruct(&conferences);
        return initiated;
    }
    static int32_t Initiated(RuxSignalingPeerListener* l, RuxSignalingPeer* session, uint8_t,
                             const RuxStringVector*)
    {
        Focus* self = OfPeers(l);
        const bool connected = self->offer || self->ConnectRouter(session);
        RuxSignalingPeerSetLocalDisplayText(session, "Focus");
        // Set while the session is being set up: stored for the answer, nothing sent yet.
        self->OfferOn(session);
        RuxSignalingPeerAddReference(session);
        {
            std::lock_guard lock(self->mutex);
            if (self->peer)
                RuxSignalingPeerRemoveReference(self->peer);
            self->peer = session;
        }
        self->Note(connected ? "initiated" : "initiated:no router");
        RuxSignalingPeerAccept(session);
        return RUX_SIGNALINGPEER_ADMIT;
    }
    static bool Join(RuxConferenceMemberListener* l, RuxConferenceMember* m,
                     RuxSignalingPeer* session, const char* conference, const char*)
    {
        Focus* self = OfMembers(l);
        RuxString uri;
        RuxStringConstructDefault(&uri, RuxAllocatorGetDefault());
        const std::string from =
            session && RuxSignalingPeerGetRemoteUri(session, &uri) ? RuxStringCStr(&uri) : "";
        RuxStringDestruct(&uri);
        RuxConferenceMemberAddReference(m);
        RuxConferenceMemberAddReference(m);
        {
            std::lock_guard lock(self->mutex);
            if (self->member)
                RuxConferenceMemberRemoveReference(self->member);
            self->member = m;
            self->joined.push_back({m, from});
        }
        self->Note(std::string("join:") + conference);
        return RuxConferenceMemberAccept(m);
    }
    static void Ended(RuxConferenceMemberListener* l, RuxConferenceMember* m, int reason)
    {
        Focus* self = OfMembers(l);
        {
            std::lock_guard lock(self->mutex);
            self->generationsOf.erase(m);
        }
        self->Note("ended:" + std::to_string(reason));
    }
    static bool SourceOn(RuxConferenceMemberListener* l, RuxConferenceMember*, uint32_t source,
                         const RuxShowParameters* parameters)
    {
        Focus* self = OfMembers(l);
        self->Note("show:" + std::to_string(source));
        // The size asked for, as a second entry.
        if (parameters && RuxShowParametersHasWindowSize(parameters))
            self->Note("show:" + std::to_string(source) + ":" +
                       std::to_string(RuxShowParametersGetWindowWidth(parameters)) + "x" +
                       std::to_string(RuxShowParametersGetWindowHeight(parameters)));
        return true;
    }
    static bool SourceOff(RuxConferenceMemberListener* l, RuxConferenceMember*, uint32_t source)
    {
        Focus* self = OfMembers(l);
        self->Note("off:" + std::to_string(source));
        if (self->onRequest)
            self->onRequest("focus:off:" + std::to_string(source));
        return true;
    }
    static bool Generations(RuxConferenceMemberListener* l, RuxConferenceMember* m,
                            const RuxVector_RuxGenerationParameters* generations)
    {
        std::string event = "generations:";
        std::vector<Generation> seen;
        for (size_t i = 0; i < RuxVector_RuxGenerationParametersSize(generations); ++i)
        {
            auto* g = const_cast<RuxGenerationParameters*>(
                RuxVector_RuxGenerationParametersAtConst(generations, i));
            event += (i ? " " : "") + std::to_string(RuxGenerationParametersGetId(g)) +
                     (RuxGenerationParametersGetOn(g) ? "=on" : "=off");
            const RuxShowParameters* show = RuxGenerationParametersGetShowParameters(g);
            Generation entry = {uint32_t(RuxGenerationParametersGetId(g)),
                                RuxGenerationParametersGetOn(g) != 0, 0, 0, 0};
            if (show && RuxShowParametersHasWindowSize(show))
            {
                event += ":" + std::to_string(RuxShowParametersGetWindowWidth(show)) + "x" +
                         std::to_string(RuxShowParametersGetWindowHeight(show));
                entry.width = RuxShowParametersGetWindowWidth(show);
                entry.height = RuxShowParametersGetWindowHeight(show);
            }
            if (show)
                entry.fps = RuxShowParametersGetFramesPerSec(show);
            seen.push_back(entry);
        }
        Focus* self = OfMembers(l);
        {
            std::lock_guard lock(self->mutex);
            self->lastGenerations = seen;
            self->generationsOf[m] = seen;
        }
        self->Note(event);
        return true;
    }
    static void AddPerson(RuxVector_RuxPerson* roster, const std::string& uriText, const char* name,
                          std::vector<std::pair<RuxSourceType, uint32_t> > ids)
    {
        RuxUri uri;
        RuxUriConstructCStr(&uri, uriText.c_str(), RuxAllocatorGetDefault());
        RuxPerson person;
        RuxPersonConstruct(&person, &uri, name, RuxAllocatorGetDefault());
        for (const auto& [type, id] : ids)
        {
            RuxSource source;
            RuxSourceConstruct(&source, type, id, RuxAllocatorGetDefault());
            RuxPersonAddSource(&person, &source);
            RuxSourceDestruct(&source);
        }
        RuxVector_RuxPersonPushBack(roster, &person);
        RuxPersonDestruct(&person);
        RuxUriDestruct(&uri);
    }
    static bool GetRoster(RuxConferenceMemberListener* l, RuxConferenceMember* m,
                          RuxVector_RuxPerson* roster)
    {
        Focus* self = OfMembers(l);
        if (self->membersInRoster)
            self->MembersRoster(m, roster);
        else
            AddPerson(roster, self->selfUri, "Alice", {});
        for (const Party& p : self->parties)
            AddPerson(roster, p.uri, p.name,
                      {{RUX_SOURCETYPE_VIDEO, p.video}, {RUX_SOURCETYPE_AUDIO, p.audio}});
        return true;
    }
    // The member m first, then the others, each named by its URI's user part.
    void MembersRoster(RuxConferenceMember* m, RuxVector_RuxPerson* roster)
    {
        std::vector<Joined> list;
        {
            std::lock_guard lock(mutex);
            list = joined;
        }
        std::stable_partition(list.begin(), list.end(),
                              [m](const Joined& j) { return j.member == m; });
        for (const Joined& j : list)
        {
            const size_t colon = j.uri.find(':'), at = j.uri.find('@');
            const std::string name = colon != std::string::npos && at != std::string::npos
                                         ? j.uri.substr(colon + 1, at - colon - 1)
                                         : j.uri;
            AddPerson(roster, j.uri, name.c_str(), {});
        }
    }
    // Every joined member hears its roster again (after another member joined).
    bool NotifyRosters()
    {
        std::vector<Joined> list;
        {
            std::lock_guard lock(mutex);
            list = joined;
        }
        bool ok = true;
        for (const Joined& j : list)
        {
            RuxVector_RuxPerson roster;
            RuxVector_RuxPersonConstructDefault(&roster, RuxAllocatorGetDefault());
            GetRoster(&this->members.base, j.member, &roster);
            ok = RuxConferenceMemberNotifyRoster(j.member, nullptr, &roster) && ok;
            RuxVector_RuxPersonDestruct(&roster);
        }
        return ok;
    }
    static void GenericData(RuxConferenceMemberListener* l, RuxConferenceMember* m,
                            const char* protocol, const char* source, const char* destination,
                            const char* content)
    {
        Focus* self = OfMembers(l);
        std::lock_guard lock(self->mutex);
        std::string from;
        for (const Joined& j : self->joined)
            if (j.member == m)
                from = j.uri;
        self->heard.push_back({from, protocol ? protocol : "", source ? source : "",
                               destination ? destination : "", content ? content : "",
                               destination != nullptr});
    }
    std::vector<Heard> TakeHeard()
    {
        std::lock_guard lock(mutex);
        std::vector<Heard> out;
        out.swap(heard);
        return out;
    }
    // Relays what the members sent: under the sending member's URI (whatever source it named) to
    // the member of the destination URI, or without destination to every other member. Answers
    // what was relayed.
    std::vector<Heard> Relay()
    {
        std::vector<Heard> taken = TakeHeard();
        std::vector<Joined> list;
        {
            std::lock_guard lock(mutex);
            list = joined;
        }
        for (const Heard& h : taken)
            for (const Joined& j : list)
                if (h.hasDestination ? j.uri == h.destination : j.uri != h.from)
                    RuxConferenceMemberSendGenericData(
                        j.member, h.from.c_str(),
                        h.hasDestination ? h.destination.c_str() : nullptr, h.protocol.c_str(),
                        h.content.c_str(), 0);
        return taken;
    }
    // The focus's own command, without sender, to every joined member.
    bool SendToAll(const char* protocol, const std::string& content)
    {
        std::vector<Joined> list;
        {
            std::lock_guard lock(mutex);
            list = joined;
        }
        bool ok = !list.empty();
        for (const Joined& j : list)
            ok = RuxConferenceMemberSendGenericData(j.member, nullptr, nullptr, protocol,
                                                    content.c_str(), 0) &&
                 ok;
        return ok;
    }
    static bool GetMeshes(RuxConferenceMemberListener*, RuxConferenceMember*, RuxVector_RuxMesh*)
    {
        return true;
    }
    static bool GetSelected(RuxConferenceMemberListener* l, RuxConferenceMember*,
                            RuxVector_RuxUri* list)
    {
        for (const std::string& text : OfMembers(l)->selected)
        {
            RuxUri uri;
            RuxUriConstructCStr(&uri, text.c_str(), RuxAllocatorGetDefault());
            RuxVector_RuxUriPushBack(list, &uri);
            RuxUriDestruct(&uri);
        }
        return true;
    }
};

}  // namespace cltest
