/*
 * Lets code written against the signaling interfaces run in memory: calls made through the stack
 * or peer handle land in static functions that find the owning object from the handle, log the
 * call as text under its lock and answer from its script. Control goes the other way when the test
 * raises an event on a peer, which reaches the listener fixed when that peer was made. A created
 * peer takes the listener passed with the call, an incoming one the listener last registered for
 * its local URI, so registration must come before Incoming. Stopping a peer silences events raised
 * afterwards.
 */
#pragma once
// A scripted signaling stack and peer for tests of the layers above the signaling interfaces: they
// implement the stack's and the peer's operation tables, record every call, answer from a script
// the test fills in, and raise the peer listener's events when the test asks.
//
// Unlike the recording tables of RuxSignalingFakes.h, these serve several threads at once: the
// stack and each peer keep their records and script under their own lock, since a user calls them
// from its threads while the test raises listener events from others. A listener event is raised
// without the peer's lock held, so the listener may call the peer back.
//
// Peers are counted like a plug-in's: the stack hands out one reference with each created peer
// and keeps one of its own until it is destroyed; a peer is freed with its last reference.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RuxScriptedMembership.h"
#include "RuxSignalingStack.h"

namespace sigtest
{
// Turns a URI into the text used in the call logs and as the key of registered listeners. Null
// gives "(null)", so a log entry can still be written for it.
inline std::string UriText(const RuxUri* uri)
{
    if (!uri)
        return "(null)";
    // One char more than the longest text leaves room for the terminator, and the zero fill keeps
    // the buffer a valid string even when nothing is printed into it.
    char text[RUX_URI_MAX_TEXT_LENGTH + 1] = {0};
    RuxUriPrint(uri, text, sizeof(text));
    return text;
}

// A deep copy of capabilities that outlives the caller's record.
class CapabilitiesCopy
{
public:
    // The copy can fail; the outcome is kept in ok_ rather than thrown, so a user checks ok()
    // before reading through get().
    explicit CapabilitiesCopy(const RuxCapabilities* from)
    {
        ok_ = RuxCapabilitiesConstructCopy(&c_, from) != nullptr;
    }
    ~CapabilitiesCopy()
    {
        // A record whose construction failed must not be destructed.
        if (ok_)
            RuxCapabilitiesDestruct(&c_);
    }
    // A member-wise copy would destruct the same record twice. Users share one copy through a
    // shared_ptr instead.
    CapabilitiesCopy(const CapabilitiesCopy&) = delete;
    CapabilitiesCopy& operator=(const CapabilitiesCopy&) = delete;
    bool ok() const { return ok_; }
    // Gives the address even when the copy failed; the record behind it may be read only if ok()
    // is true.
    const RuxCapabilities* get() const { return &c_; }

private:
    RuxCapabilities c_;
    bool ok_ = false;
};

// One scripted peer: the interface object, its counter and its table are members, so the static
// slot functions can get from either pointer back to the whole object. It lives on the heap and is
// freed by its counter, not by a direct delete.
class ScriptedPeer
{
public:
    // What the peer answers; change it under Lock() or before the peer is shared.
    struct Script
    {
        bool setLocalCapabilities = true;
        std::shared_ptr<CapabilitiesCopy> remoteCapabilities;  // null: the getter answers false
        // For this and the other optional texts, an unset value makes the getter answer false and
        // leave the caller's string alone.
        std::optional<std::string> remoteDisplayText;
        std::optional<std::string> remoteUri;
        std::optional<std::string> toUri;
        std::optional<std::string> remoteEndpointId;
        bool initiate = true;
        bool accept = true;
        bool terminate = true;
        bool acceptUpdate = true;
        bool showSource = true;
        bool hideSource = true;
        // Answers both ways of sending generic data, with and without a response.
        bool sendGenericData = true;
    };

    // A new peer with one reference for the caller, reporting to listener (may be null).
    static ScriptedPeer* Create(RuxSignalingPeerListener* listener, std::string remote)
    {
        // The fields are filled without the lock because no other thread can know the object yet.
        // The listener and the remote text do not change after this.
        auto* self = new ScriptedPeer;
        self->listener_ = listener;
        self->remote_ = std::move(remote);
        return self;
    }
    // Steps back from the embedded interface object to the peer around it. Valid only for a handle
    // that came from a ScriptedPeer; another implementation's peer would give a wrong address.
    static ScriptedPeer* From(RuxSignalingPeer* peer)
    {
        return reinterpret_cast<ScriptedPeer*>(reinterpret_cast<char*>(peer) -
                                               offsetof(ScriptedPeer, peer_));
    }

    RuxSignalingPeer* peer() { return &peer_; }
    // The mutex is not recursive: while the returned lock is held, the same thread must not call
    // the peer's operations, its record getters or its Raise methods, since they take the mutex
    // themselves.
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }
    Script& script() { return script_; }  // under Lock()
    // Needs no lock, as the text is set once in Create.
    const std::string& remote() const { return remote_; }

    // Every call, in order, as "name" or "name:argument".
    std::vector<std::string> Calls()
    {
        // The log is returned by value, so the test can walk through it while other threads go on
        // adding calls.
        std::lock_guard lock(mutex_);
        return calls_;
    }
    size_t Count(const std::string& name)
    {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        // The name must match whole or be followed by a colon. Count("sendGenericData") includes
        // "sendGenericData:p:x" but not "sendGenericDataWithResponse:p:x", and
        // Count("showSource:1") leaves out "showSource:12".
        for (const std::string& c : calls_)
            if (c == name || c.rfind(name + ":", 0) == 0)
                ++n;
        return n;
    }
    // Copies of every capabilities record set, in order.
    std::vector<std::shared_ptr<CapabilitiesCopy>> SentCapabilities()
    {
        // The copies are shared, so they stay valid after the peer is gone. They include those of
        // calls the script answered with false.
        std::lock_guard lock(mutex_);
        return sentCapabilities_;
    }
    std::string LocalEndpointId()
    {
        std::lock_guard lock(mutex_);
        return localEndpointId_;
    }
    std::string LocalDisplayText()
    {
        std::lock_guard lock(mutex_);
        return localDisplayText_;
    }
    // The identities last set, as "name/version" texts.
    std::vector<std::string> LocalIdentities()
    {
        std::lock_guard lock(mutex_);
        return localIdentities_;
    }

    // ---- Listener events, raised on the calling thread without the peer's lock ----
    int32_t RaiseInitiated(uint8_t remoteFocus, const RuxStringVector* conferences)
    {
        RuxSignalingPeerListener* l = Listener();
        // The answer is the listener's own; -1 is given when there is no listener or the peer was
        // stopped, in which case nothing was called.
        return l ? RuxSignalingPeerListenerInitiated(l, &peer_, remoteFocus, conferences) : -1;
    }
    void RaiseAccepted()
    {
        if (RuxSignalingPeerListener* l = Listener())
            RuxSignalingPeerListenerAccepted(l, &peer_);
    }
    void RaiseEnded(RuxSignalingPeerEndReason reason)
    {
        if (RuxSignalingPeerListener* l = Listener())
            RuxSignalingPeerListenerEnded(l, &peer_, reason);
    }
    void RaiseTerminateCompleted()
    {
        if (RuxSignalingPeerListener* l = Listener())
            RuxSignalingPeerListenerTerminateCompleted(l, &peer_);
    }
    void RaiseRemoteUpdated(bool offer)
    {
        if (RuxSignalingPeerListener* l = Listener())
            RuxSignalingPeerListenerRemoteUpdated(l, &peer_, offer);
    }
    bool RaiseUpdateResult(bool accepted)
    {
        RuxSignalingPeerListener* l = Listener();
        // False either means that the listener answered false or that no listener was called.
        return l && RuxSignalingPeerListenerUpdateResult(l, &peer_, accepted);
    }
    void RaiseShowSource(uint32_t id, const RuxShowParameters* parameters)
    {
        if (RuxSignalingPeerListener* l = Listener())
            RuxSignalingPeerListenerShowSource(l, &peer_, id, parameters);
    }
    void RaiseHideSource(uint32_t id)
    {
        if (RuxSignalingPeerListener* l = Listener())
            RuxSignalingPeerListenerHideSource(l, &peer_, id);
    }
    bool RaiseGenericData(const char* protocol, const std::string& content)
    {
        RuxSignalingPeerListener* l = Listener();
        // The size is passed along with the pointer, so content with embedded zero bytes reaches
        // the listener at full length.
        return l &&
               RuxSignalingPeerListenerGenericDataReceived(l, &peer_, protocol, content.c_str(),
                                                           static_cast<uint32_t>(content.size()));
    }

private:
    // Builds the counter first, then the table, then the interface object that refers to both. All
    // three are members, so the peer must stay at one address for its whole life.
    ScriptedPeer()
    {
        RuxRefCounterConstruct(&counter_, &ScriptedPeer::Delete);
        // The slots go by position. Several functions share a type, such as Accept and Terminate
        // or GetRemoteUri and GetToUri, so swapping two of those compiles and sends calls to the
        // wrong one.
        RuxSignalingPeerOpsConstruct(
            &ops_, SetLocalCapabilities, SetLocalDisplayText, SetLocalUri, SetLocalIdentities,
            SetLocalEndpointId, GetRemoteCapabilities, GetRemoteDisplayText, GetRemoteUri, GetToUri,
            GetRemoteIdentities, GetRemoteEndpointId, Initiate, Accept, Terminate, Stop,
            AcceptUpdate, ShowSource, HideSource, SendGenericData, SendGenericDataWithResponse);
        RuxSignalingPeerConstruct(&peer_, &counter_, &ops_);
    }
    // Run by the counter when the last reference goes. The counter is a member of the object being
    // freed, so it is destructed before the delete and nothing may touch it afterwards.
    static int32_t Delete(RuxRefCounter* counter)
    {
        auto* self = reinterpret_cast<ScriptedPeer*>(reinterpret_cast<char*>(counter) -
                                                     offsetof(ScriptedPeer, counter_));
        RuxSignalingPeerDestruct(&self->peer_);
        RuxRefCounterDestruct(&self->counter_);
        delete self;
        return 0;
    }

    // Reads the stop flag and the listener together under the lock and releases it before the
    // caller raises the event. Raising with the lock held would deadlock as soon as the listener
    // called an operation of this peer.
    RuxSignalingPeerListener* Listener()
    {
        std::lock_guard lock(mutex_);
        return stopped_ ? nullptr : listener_;
    }
    // The common path of every operation: log the call, then let answer read the script or change
    // the records in the same locked section. A test that sees a call in the log therefore also
    // sees its effect. The return type follows the answer, so void operations use it too.
    template <typename F>
    static auto Record(RuxSignalingPeer* peer, std::string call, F&& answer)
    {
        ScriptedPeer* self = From(peer);
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back(std::move(call));
        // Runs with the mutex held, so an answer must use the fields directly and not the public
        // getters, which lock again.
        return answer(self);
    }
    // Succeeds only if the script has a text and the assignment works; with no text the output is
    // not touched.
    static bool CopyText(const std::optional<std::string>& text, RuxString* out)
    {
        return text && RuxStringAssignCStr(out, text->c_str());
    }

    static bool SetLocalCapabilities(RuxSignalingPeer* p, const RuxCapabilities* c)
    {
        // Copied before the lock is taken, because the caller's record is only borrowed for the
        // call.
        auto copy = std::make_shared<CapabilitiesCopy>(c);
        return Record(p, "setLocalCapabilities",
                      [&](ScriptedPeer* self)
                      {
                          // Kept whatever the script answers and even if the copy failed, so the
                          // list has one entry for each call; a test checks ok() on the entry it
                          // reads.
                          self->sentCapabilities_.push_back(copy);
                          return self->script_.setLocalCapabilities;
                      });
    }
    static void SetLocalDisplayText(RuxSignalingPeer* p, const char* text)
    {
        Record(p, std::string("setLocalDisplayText:") + text,
               [&](ScriptedPeer* self) { self->localDisplayText_ = text; });
    }
    static void SetLocalUri(RuxSignalingPeer* p, const RuxUri* uri)
    {
        Record(p, "setLocalUri:" + UriText(uri), [](ScriptedPeer*) {});
    }
    // The log entry names only the call; the identities go into their own list, which each call
    // replaces as a whole.
    static void SetLocalIdentities(RuxSignalingPeer* p, const RuxVector_RuxIdentity* identities)
    {
        std::vector<std::string> texts;
        for (size_t i = 0; i < RuxVector_RuxIdentitySize(identities); ++i)
        {
            const RuxIdentity* id = RuxVector_RuxIdentityAtConst(identities, i);
            // A name "app" with version "2" becomes "app/2".
            texts.push_back(std::string(RuxIdentityGetNameCStr(id)) + "/" +
                            RuxIdentityGetVersionCStr(id));
        }
        Record(p, "setLocalIdentities",
               [&](ScriptedPeer* self) { self->localIdentities_ = std::move(texts); });
    }
    static void SetLocalEndpointId(RuxSignalingPeer* p, const char* id)
    {
        Record(p, std::string("setLocalEndpointId:") + id,
               [&](ScriptedPeer* self) { self->localEndpointId_ = id; });
    }
    static bool GetRemoteCapabilities(RuxSignalingPeer* p, RuxCapabilities* c)
    {
        return Record(p, "getRemoteCapabilities",
                      [&](ScriptedPeer* self)
                      {
                          const auto& remote = self->script_.remoteCapabilities;
                          // Three things must hold: the script has a record, its copy was made,
                          // and the assignment to the caller's record works. Otherwise the getter
                          // answers false.
                          return remote && remote->ok() && RuxCapabilitiesAssign(c, remote->get());
                      });
    }
    static bool GetRemoteDisplayText(RuxSignalingPeer* p, RuxString* out)
    {
        return Record(p, "getRemoteDisplayText",
                      [&](ScriptedPeer* self)
                      { return CopyText(self->script_.remoteDisplayText, out); });
    }
    static bool GetRemoteUri(RuxSignalingPeer* p, RuxString* out)
    {
        return Record(p, "getRemoteUri",
                      [&](ScriptedPeer* self) { return CopyText(self->script_.remoteUri, out); });
    }
    static bool GetToUri(RuxSignalingPeer* p, RuxString* out)
    {
        return Record(p, "getToUri",
                      [&](ScriptedPeer* self) { return CopyText(self->script_.toUri, out); });
    }
    // Has no script entry: it answers false each time and leaves the caller's vector as it was.
    static bool GetRemoteIdentities(RuxSignalingPeer* p, RuxVector_RuxIdentity*)
    {
        return Record(p, "getRemoteIdentities", [](ScriptedPeer*) { return false; });
    }
    static bool GetRemoteEndpointId(RuxSignalingPeer* p, RuxString* out)
    {
        return Record(p, "getRemoteEndpointId",
                      [&](ScriptedPeer* self)
                      { return CopyText(self->script_.remoteEndpointId, out); });
    }
    // The conference list is neither logged nor kept; a test sees only that the call was made.
    static bool Initiate(RuxSignalingPeer* p, const RuxStringVector*)
    {
        return Record(p, "initiate", [](ScriptedPeer* self) { return self->script_.initiate; });
    }
    static bool Accept(RuxSignalingPeer* p)
    {
        return Record(p, "accept", [](ScriptedPeer* self) { return self->script_.accept; });
    }
    static bool Terminate(RuxSignalingPeer* p)
    {
        return Record(p, "terminate", [](ScriptedPeer* self) { return self->script_.terminate; });
    }
    static void Stop(RuxSignalingPeer* p)
    {
        // Sets the flag in the same locked section as the log entry. Nothing clears it again, but
        // later operations are still logged and answered.
        Record(p, "stop", [](ScriptedPeer* self) { self->stopped_ = true; });
    }
    static bool AcceptUpdate(RuxSignalingPeer* p, bool accept)
    {
        // The argument shows up only in the log. What is returned is the script's answer, so
        // accepting with true can still give false.
        return Record(p, std::string("acceptUpdate:") + (accept ? "true" : "false"),
                      [](ScriptedPeer* self) { return self->script_.acceptUpdate; });
    }
    // Only the id is logged; the show parameters are ignored.
    static bool ShowSource(RuxSignalingPeer* p, uint32_t id, const RuxShowParameters*)
    {
        return Record(p, "showSource:" + std::to_string(id),
                      [](ScriptedPeer* self) { return self->script_.showSource; });
    }
    static bool HideSource(RuxSignalingPeer* p, uint32_t id)
    {
        return Record(p, "hideSource:" + std::to_string(id),
                      [](ScriptedPeer* self) { return self->script_.hideSource; });
    }
    static bool SendGenericData(RuxSignalingPeer* p, const char* protocol, const char* content,
                                uint32_t length)
    {
        // The content is taken by length, so it may hold zero bytes and needs no terminator.
        // Protocol "p" with content "hello" and length 5 is logged as "sendGenericData:p:hello".
        return Record(
            p, std::string("sendGenericData:") + protocol + ":" + std::string(content, length),
            [](ScriptedPeer* self) { return self->script_.sendGenericData; });
    }
    // Logs under its own name. The callback and its context are not kept, so no response is
    // delivered through them, even when the answer is true.
    static bool SendGenericDataWithResponse(RuxSignalingPeer* p, const char* protocol,
                                            const char* content, uint32_t length,
                                            RuxSignalingPeerResponseCallback, void*)
    {
        return Record(p,
                      std::string("sendGenericDataWithResponse:") + protocol + ":" +
                          std::string(content, length),
                      [](ScriptedPeer* self) { return self->script_.sendGenericData; });
    }

    RuxRefCounter counter_;
    RuxSignalingPeer peer_;
    RuxSignalingPeerOps ops_;
    // Guards the stop flag, the script and the records below; the counter, handle and table above
    // are set up in the constructor.
    std::mutex mutex_;
    RuxSignalingPeerListener* listener_ = nullptr;
    bool stopped_ = false;
    std::string remote_;
    Script script_;
    std::vector<std::string> calls_;
    std::vector<std::shared_ptr<CapabilitiesCopy>> sentCapabilities_;
    std::string localDisplayText_;
    std::string localEndpointId_;
    std::vector<std::string> localIdentities_;
};

// The scripted stack. It is owned by the test as an ordinary object and is not counted, so it must
// outlive each use of the handle from stack(). Peers and memberships do not point back to it and
// may outlive it while a user holds references.
class ScriptedStack
{
public:
    struct Script
    {
        bool getLocalUris = true;
        std::vector<std::string> localUris;  // URI texts
        bool createPeer = true;
        // Read only when no membershipFactory is set, since the factory takes precedence.
        bool createMembership = false;  // false: the stack answers null
        // When set, memberships come from it (a real plug-in's, say) instead of being scripted;
        // the stack keeps no reference of them.
        std::function<RuxConferenceMembership*(const char* conference, RuxSignalingPeer* peer,
                                               RuxConferenceMembershipListener* listener)>
            membershipFactory;
    };

    ScriptedStack()
    {
        RuxSignalingStackOpsConstruct(&ops_, GetLocalUris, CreatePeer, CreateMembership,
                                      CreateSubscription, CreatePublication, SetPeerListener,
                                      SetMemberListener, SetSubscriptionListener,
                                      SetPublicationListener);
        // The owner must be set before the handle is given out, since each operation finds the
        // stack through it.
        handle_.owner = this;
        RuxSignalingStackConstruct(&handle_.stack, &ops_);
    }
    ~ScriptedStack()
    {
        ReleasePeers();
        RuxSignalingStackDestruct(&handle_.stack);
    }
    // Drops the stack's reference of every peer it made or was given.
    void ReleasePeers()
    {
        std::vector<ScriptedPeer*> peers;
        {
            std::lock_guard lock(mutex_);
            // Swapping the list out under the lock means each reference is dropped once: a second
            // call, or the destructor after an explicit call, finds an empty list.
            peers.swap(peers_);
        }
        // Done outside the lock, since dropping the last reference runs the peer's deleter. A peer
        // the user still refers to lives on.
        for (ScriptedPeer* p : peers) RuxSignalingPeerRemoveReference(p->peer());
        std::vector<ScriptedMembership*> memberships;
        {
            std::lock_guard lock(mutex_);
            memberships.swap(memberships_);
        }
        for (ScriptedMembership* m : memberships)
            RuxConferenceMembershipRemoveReference(m->membership());
    }
    // The memberships created so far (the stack keeps one reference of each).
    std::vector<ScriptedMembership*> Memberships()
    {
        std::lock_guard lock(mutex_);
        return memberships_;
    }
    // Copying would leave the handle's owner and table pointing at the first object, and both
    // copies would drop the same references.
    ScriptedStack(const ScriptedStack&) = delete;
    ScriptedStack& operator=(const ScriptedStack&) = delete;

    RuxSignalingStack* stack() { return &handle_.stack; }
    // The same rule as for a peer: release this lock before calling the stack's operations or any
    // method that reads its lists, on the same thread.
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }
    Script& script() { return script_; }  // under Lock()

    std::vector<std::string> Calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The peer listener registered for the URI text ("" for the default one), or null.
    RuxSignalingPeerListener* ListenerFor(const std::string& uri)
    {
        std::lock_guard lock(mutex_);
        // Searches from the newest entry, so the last registration for a URI wins. If listener A
        // and then B are registered for the same text, B is returned; a null registered last hides
        // both.
        for (auto it = listeners_.rbegin(); it != listeners_.rend(); ++it)
            if (it->first == uri)
                return it->second;
        return nullptr;
    }
    // The peers created so far (the stack keeps one reference of each).
    std::vector<ScriptedPeer*> Peers()
    {
        std::lock_guard lock(mutex_);
        // The pointers carry no reference of their own. They are good until ReleasePeers or the
        // destructor, unless the test adds a reference.
        return peers_;
    }
    // A peer as if a remote had initiated it, kept by the stack; the caller raises its events.
    ScriptedPeer* Incoming(const std::string& remote, const std::string& localUri = "")
    {
        // The listener is looked up before the lock is taken, because ListenerFor locks the same
        // mutex. It is fixed here: a listener registered later does not reach this peer.
        ScriptedPeer* p = ScriptedPeer::Create(ListenerFor(localUri), remote);
        std::lock_guard lock(mutex_);
        // The creation reference goes to the stack, unlike in CreatePeer, so there is none for the
        // caller to drop. The call log gets no entry either.
        peers_.push_back(p);
        return p;
    }

private:
    // Pairs the interface object with a pointer back to the stack. The stack member must stay
    // first, because From casts its address straight to a Handle.
    struct Handle
    {
        RuxSignalingStack stack;
        ScriptedStack* owner;
    };
    static ScriptedStack* From(RuxSignalingStack* stack)
    {
        return reinterpret_cast<Handle*>(stack)->owner;
    }
    // Logs a call for operations that need nothing else under the lock. It locks by itself, so it
    // must not be called with the mutex held.
    void Note(std::string call)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    static bool GetLocalUris(RuxSignalingStack* stack, RuxVector_RuxUri* uris)
    {
        ScriptedStack* self = From(stack);
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back("getLocalUris");
        if (!self->script_.getLocalUris)
            return false;
        // URIs are added one by one and not taken back on failure: if the second of two texts does
        // not parse, the answer is false and the caller's vector already holds the first.
        for (const std::string& text : self->script_.localUris)
        {
            // Parsed with the default allocator: a URI parse skips a parameter it cannot store,
            // which would hide the copy's failure from an allocation sweep of the caller.
            RuxUri uri;
            if (!RuxUriConstructCStr(&uri, text.c_str(), RuxAllocatorGetDefault()))
                return false;
            const bool ok = RuxVector_RuxUriPushBack(uris, &uri);
            // Destructed before the result is checked, so the parsed URI is released whether or
            // not it was added.
            RuxUriDestruct(&uri);
            if (!ok)
                return false;
        }
        return true;
    }
    static RuxSignalingPeer* CreatePeer(RuxSignalingStack* stack, const RuxUri* remote,
                                        const RuxTransportAddress*,
                                        RuxSignalingPeerListener* listener)
    {
        ScriptedStack* self = From(stack);
        const std::string text = UriText(remote);
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back("createPeer:" + text);
        if (!self->script_.createPeer)
            return nullptr;
        // Starts with the caller's reference; the next line makes it two. After the caller drops
        // its own, the peer stays until ReleasePeers drops the other, so a test can still read its
        // records.
        ScriptedPeer* p = ScriptedPeer::Create(listener, text);
        RuxSignalingPeerAddReference(p->peer());  // the stack's own
        self->peers_.push_back(p);
        return p->peer();
    }
    static RuxConferenceMembership* CreateMembership(RuxSignalingStack* stack, const char* conf,
                                                     RuxSignalingPeer* peer,
                                                     RuxConferenceMembershipListener* listener,
                                                     const char*)
    {
        ScriptedStack* self = From(stack);
        std::unique_lock lock(self->mutex_);
        self->calls_.push_back(std::string("createMembership:") + conf);
        // Takes a copy of the factory, which stays callable after the unlock even if the script is
        // changed meanwhile.
        if (auto factory = self->script_.membershipFactory)
        {
            // Unlocked first so that the factory may call this stack or read its records without
            // deadlocking.
            lock.unlock();
            return factory(conf, peer, listener);
        }
        if (!self->script_.createMembership)
            return nullptr;
        ScriptedMembership* m = ScriptedMembership::Create(listener, conf);
        RuxConferenceMembershipAddReference(m->membership());  // the stack's own
        self->memberships_.push_back(m);
        return m->membership();
    }
    // Subscriptions and publications are not scripted: the call is logged, here with the remote
    // and the package, and the caller gets null, the case of a stack that could not create one.
    static RuxSubscription* CreateSubscription(RuxSignalingStack* stack, const RuxUri* remote,
                                               const RuxTransportAddress*, const char* package,
                                               const RuxStringVector*, RuxSubscriptionListener*)
    {
        From(stack)->Note("createSubscription:" + UriText(remote) + ":" + package);
        return nullptr;
    }
    static RuxPublication* CreatePublication(RuxSignalingStack* stack, const RuxUri* remote,
                                             const RuxTransportAddress*, RuxPublicationListener*)
    {
        From(stack)->Note("createPublication:" + UriText(remote));
        return nullptr;
    }
    static void SetPeerListener(RuxSignalingStack* stack, RuxSignalingPeerListener* listener,
                                const RuxUri* localUri)
    {
        ScriptedStack* self = From(stack);
        // A null URI is stored under the default key that ListenerFor and Incoming use, while the
        // log shows it as "setPeerListener:(default)".
        const std::string text = localUri ? UriText(localUri) : "";
        std::lock_guard lock(self->mutex_);
        self->calls_.push_back("setPeerListener:" + (localUri ? text : std::string("(default)")));
        // Entries are added and not replaced, which is why the lookup goes from the back.
        self->listeners_.emplace_back(text, listener);
    }
    // This and the two setters below only log that they were called. The listener is not kept, so
    // the stack raises no events on it.
    static void SetMemberListener(RuxSignalingStack* stack, RuxConferenceMemberListener*)
    {
        From(stack)->Note("setMemberListener");
    }
    static void SetSubscriptionListener(RuxSignalingStack* stack, RuxServerSubscriptionListener*)
    {
        From(stack)->Note("setSubscriptionListener");
    }
    static void SetPublicationListener(RuxSignalingStack* stack, RuxServerPublicationListener*)
    {
        From(stack)->Note("setPublicationListener");
    }

    Handle handle_;
    RuxSignalingStackOps ops_;
    // Guards the script, the log and the lists below. Each peer and membership has locks of its
    // own, so holding this one does not block calls on them.
    std::mutex mutex_;
    Script script_;
    std::vector<std::string> calls_;
    std::vector<std::pair<std::string, RuxSignalingPeerListener*>> listeners_;
    // Holds one reference for each entry, as does the membership list; memberships made by the
    // factory are not entered there.
    std::vector<ScriptedPeer*> peers_;
    std::vector<ScriptedMembership*> memberships_;
};
}  // namespace sigtest
