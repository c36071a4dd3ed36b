#pragma once
// Test support for the CMCP plug-in: CMCP stacks joined in one process.
//
//  - RuxCmcpTestNode: one started CMCP stack with its listener URI, on the caller's timer manager.
//  - RuxCmcpLoopback: two signaling peers standing in for the two ends of one session between two
//    nodes. What a stack sends as generic data on its peer is queued; Pump hands each queued text
//    to the other node's stack as received content and then reports the outcome to the sender,
//    as a session does when the remote answers. Per direction the link can deliver, lose (report
//    not delivered), swallow (report delivered, never arrive) or refuse to send.
//  - RuxCmcpTestOwner: a counted dialog owner for tests: its handler answers each command with the
//    next result of a script (200 when the script is used up) and records the command kinds; its
//    completions are recorded.
//  - RuxCmcpTestFocus: a scripted focus on a node that was built unstarted. It takes every request
//    the node receives before the CMCP stack would: it records each command, and answers each
//    request with the next answer of its script (result 200 with its own dialog id when the script
//    is used up), can hold an answer back or never give one, and sends commands of its own (accept,
//    notify, leave, ...) on the dialog of a client dialog id, recording the results they get.
//
// Everything runs on the test thread: Pump and the timer manager are driven by the test, so no
// callback runs while another is under way. The peers outlive every tunnel the stacks build on
// them (the stacks are destroyed first).

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "RuxCmcpSignalingStack.h"

class RuxCmcpTestNode
{
public:
    // Unless start is false, the stack is started here; otherwise Start starts it.
    RuxCmcpTestNode(RuxTimerManager* timers, const char* uri, RuxAllocator* allocator,
                    bool start = true)
        : uri_(uri)
    {
        constructed_ = RuxCmcpSignalingStackConstruct(&stack, timers, allocator) != nullptr;
        RuxUri listener;
        if (constructed_ && RuxUriConstructCStr(&listener, uri, allocator))
        {
            listening_ = RuxCmcpSignalingStackAddListener(&stack, &listener);
            RuxUriDestruct(&listener);
        }
        if (start)
            Start();
    }
    void Start() { started_ = listening_ && RuxCmcpSignalingStackStart(&stack); }
    ~RuxCmcpTestNode()
    {
        if (constructed_)
            RuxCmcpSignalingStackDestruct(&stack);
    }
    RuxCmcpTestNode(const RuxCmcpTestNode&) = delete;
    RuxCmcpTestNode& operator=(const RuxCmcpTestNode&) = delete;

    bool ok() const { return constructed_ && started_; }
    const std::string& uri() const { return uri_; }

    RuxCmcpSignalingStack stack;

private:
    std::string uri_;
    bool constructed_ = false;
    bool listening_ = false;
    bool started_ = false;
};

class RuxCmcpLoopback
{
public:
    enum Mode
    {
        kDeliver,
        kLose,
        kSwallow,
        kRefuse,
    };

    RuxCmcpLoopback(RuxCmcpTestNode* a, RuxCmcpTestNode* b)
    {
        static const RuxSignalingPeerOps ops = MakeOps();
        RuxCmcpTestNode* nodes[2] = {a, b};
        for (int side = 0; side < 2; ++side)
        {
            End& end = ends_[side];
            RuxRefCounterConstruct(&end.counter, [](RuxRefCounter*) { return 0; });
            RuxSignalingPeerConstruct(&end.peer, &end.counter, &ops);
            end.link = this;
            end.side = side;
            end.node = nodes[side];
            end.remoteUri = nodes[1 - side]->uri();
        }
    }
    RuxCmcpLoopback(const RuxCmcpLoopback&) = delete;
    RuxCmcpLoopback& operator=(const RuxCmcpLoopback&) = delete;

    // The session at that side (0: a, 1: b), towards the other side.
    RuxSignalingPeer* Peer(int side) { return &ends_[side].peer; }
    // References held on the peer beyond its own.
    int32_t ExtraReferences(int side) { return RuxAtomicIntGet(&ends_[side].counter.count) - 1; }
    void SetMode(int fromSide, Mode mode) { ends_[fromSide].mode = mode; }
    // The URI that side's session reports for its remote, whatever the documents say.
    void SetRemoteUri(int side, const std::string& uri) { ends_[side].remoteUri = uri; }
    // Runs hook once, inside the count-th request for that side's remote URI from now on (1: the
    // next), before it is answered.
    void OnRemoteUri(int side, int count, std::function<void()> hook)
    {
        ends_[side].uriCallsLeft = count;
        ends_[side].uriHook = std::move(hook);
    }
    // Every text sent from that side, in order, whatever became of it.
    std::vector<std::string> Sent(int fromSide)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ends_[fromSide].sent;
    }

    // Delivers what is queued, and what that delivery queues in turn; the number of texts.
    size_t Pump()
    {
        size_t count = 0;
        for (; count < 10000; ++count)
        {
            Pending p;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (queue_.empty())
                    break;
                p = queue_.front();
                queue_.pop_front();
            }
            End& from = ends_[p.side];
            End& to = ends_[1 - p.side];
            const bool deliver = from.mode == kDeliver;
            if (deliver)
                RuxCmcpSignalingStackProcessContent(&to.node->stack, &to.peer, p.text.c_str());
            p.callback(&from.peer, p.userData, from.mode != kLose);
        }
        return count;
    }

private:
    struct End
    {
        RuxSignalingPeer peer;  // first
        RuxRefCounter counter;
        RuxCmcpLoopback* link;
        int side;
        RuxCmcpTestNode* node;
        std::string remoteUri;
        int uriCallsLeft = 0;
        std::function<void()> uriHook;
        Mode mode = kDeliver;
        std::vector<std::string> sent;
    };
    struct Pending
    {
        int side;
        std::string text;
        RuxSignalingPeerResponseCallback callback;
        void* userData;
    };

    // A slot that does nothing and answers false (or nothing): the CMCP stack uses only the
    // remote URI and generic data with response.
    struct Idle
    {
        template <typename R, typename... A>
        using Function = R (*)(A...);
        template <typename R, typename... A>
        static R Call(A...)
        {
            return R();
        }
        template <typename R, typename... A>
        operator Function<R, A...>() const
        {
            return &Call<R, A...>;
        }
    };

    static End* EndOf(RuxSignalingPeer* peer) { return reinterpret_cast<End*>(peer); }
    static bool GetRemoteUri(RuxSignalingPeer* peer, RuxString* uri)
    {
        End* end = EndOf(peer);
        if (end->uriHook && --end->uriCallsLeft == 0)
            std::exchange(end->uriHook, nullptr)();
        return RuxStringAssignCStr(uri, end->remoteUri.c_str()) != nullptr;
    }
    static bool SendWithResponse(RuxSignalingPeer* peer, const char* protocol, const char* content,
                                 uint32_t length, RuxSignalingPeerResponseCallback callback,
                                 void* userData)
    {
        End* end = EndOf(peer);
        RuxCmcpLoopback* link = end->link;
        std::lock_guard<std::mutex> lock(link->mutex_);
        end->sent.emplace_back(content, length);
        if (end->mode == kRefuse || std::string(protocol) != "CMCP")
            return false;
        link->queue_.push_back({end->side, std::string(content, length), callback, userData});
        return true;
    }
    static RuxSignalingPeerOps MakeOps()
    {
        return RuxSignalingPeerOps{Idle{}, Idle{}, Idle{},       Idle{}, Idle{},
                                   Idle{}, Idle{}, GetRemoteUri, Idle{}, Idle{},
                                   Idle{}, Idle{}, Idle{},       Idle{}, Idle{},
                                   Idle{}, Idle{}, Idle{},       Idle{}, SendWithResponse};
    }

    std::array<End, 2> ends_;
    std::mutex mutex_;
    std::deque<Pending> queue_;
};

class RuxCmcpTestOwner
{
public:
    struct Completion
    {
        bool hasReply;
        int32_t result;
        bool noResponse;
        uint32_t transactionId;
    };

    RuxCmcpTestOwner(RuxCmcpTestNode* node, RuxRemoteEntity* remote)
    {
        RuxRefCounterConstruct(&counter, Delete);
        static const RuxCmcpDialogHandler handler = {Handle, nullptr};
        RuxCmcpDialogConstruct(&dialog, RuxCmcpSignalingStackNextDialogId(&node->stack), &counter,
                               remote, &node->stack, &handler);
    }
    ~RuxCmcpTestOwner() { RuxCmcpDialogDestruct(&dialog); }
    RuxCmcpTestOwner(const RuxCmcpTestOwner&) = delete;
    RuxCmcpTestOwner& operator=(const RuxCmcpTestOwner&) = delete;

    // References taken on the owner beyond its own.
    int32_t ExtraReferences() { return RuxAtomicIntGet(&counter.count) - 1; }
    RuxTransaction* Send(const RuxCmcpCommandBody* body)
    {
        return RuxCmcpDialogSendCommand(&dialog, body, Complete);
    }

    RuxCmcpDialog dialog;  // at a fixed position in the owner
    RuxRefCounter counter;
    std::vector<int32_t> script;  // results the handler gives, in order
    std::vector<uint32_t> handled;
    std::vector<std::string> events;  // the event text of each notify handled
    std::vector<Completion> completions;

private:
    static RuxCmcpTestOwner* OwnerOf(RuxCmcpDialog* d)
    {
        return reinterpret_cast<RuxCmcpTestOwner*>(d);
    }
    static int32_t Delete(RuxRefCounter*) { return 0; }  // the test owns the object
    static void Handle(RuxCmcpDialog* d, const char*, const RuxCmcpCommand* command,
                       RuxCmcpReply* reply)
    {
        RuxCmcpTestOwner* self = OwnerOf(d);
        const RuxCmcpCommandBody* body = RuxCmcpCommandGetBody(command);
        self->handled.push_back(RuxCmcpCommandBodyGetKind(body));
        if (const RuxCmcpNotify* notify = RuxCmcpCommandBodyGetNotify(body))
            self->events.emplace_back(RuxCmcpNotifyGetEventCStr(notify));
        const size_t index = self->handled.size() - 1;
        if (index < self->script.size())
            RuxCmcpReplySetResult(reply, self->script[index]);
    }
    static void Complete(RuxCmcpDialog* d, const RuxCmcpReply* reply, RuxTransaction* t,
                         bool noResponse)
    {
        OwnerOf(d)->completions.push_back({reply != nullptr,
                                           reply ? *RuxCmcpReplyGetResult(reply) : 0, noResponse,
                                           RuxTransactionGetId(t)});
    }
};

class RuxCmcpTestFocus
{
public:
    enum Mode
    {
        kAnswer,  // at once
        kHold,    // when AnswerHeld is called
        kSilent,  // never
    };
    struct Answer
    {
        int32_t result = 200;
        bool withFocusId = true;  // the reply's dialog id carries the focus's id
        Mode mode = kAnswer;
    };
    struct Received
    {
        uint32_t kind;
        uint32_t clientId;  // the sender's dialog id
        bool hasFocusId;
        std::string package;                                     // subscribe and unsubscribe
        uint32_t duration;                                       // subscribe
        std::string meshId;                                      // conferenceJoin
        std::vector<std::pair<uint32_t, uint32_t>> generations;  // {id, state} of showSelected
    };

    // The node must not be started yet: the handler is installed before it starts.
    explicit RuxCmcpTestFocus(RuxCmcpTestNode* node) : node_(node)
    {
        Registry()[&node->stack] = this;
        RuxProtocolStackSetRequestHandler(&node->stack.protocolStack, Handle);
        node->Start();
    }
    ~RuxCmcpTestFocus()
    {
        for (Held& held : held_)
            RuxRemoteEntitySendResponse(held.remote, nullptr, held.transaction);
        for (Held& held : held_) RuxRemoteEntityRemoveReference(held.remote);
        for (auto& entry : remotes_) RuxRemoteEntityRemoveReference(entry.second);
        Registry().erase(&node_->stack);
    }
    RuxCmcpTestFocus(const RuxCmcpTestFocus&) = delete;
    RuxCmcpTestFocus& operator=(const RuxCmcpTestFocus&) = delete;

    std::vector<Answer> script;  // one per request, in order
    std::vector<Received> received;
    std::vector<int32_t> results;  // of the focus's own commands; -1 when unanswered

    // The focus's dialog id for a client dialog id.
    static uint32_t FocusId(uint32_t clientId) { return 1000 + clientId; }
    size_t HeldCount() const { return held_.size(); }
    // Gives the held answer with that index (in order of holding).
    void AnswerHeld(size_t index)
    {
        Held held = held_[index];
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
        Respond(held.remote, held.transaction, held.commands, held.answer);
        RuxRemoteEntityRemoveReference(held.remote);
    }
    // The kinds received, in order.
    std::vector<uint32_t> Kinds() const
    {
        std::vector<uint32_t> kinds;
        for (const Received& r : received) kinds.push_back(r.kind);
        return kinds;
    }
    // The client dialog id of the first command of that kind (and package, when given); 0 if none.
    uint32_t ClientId(uint32_t kind, const std::string& package = "") const
    {
        for (const Received& r : received)
            if (r.kind == kind && (package.empty() || r.package == package))
                return r.clientId;
        return 0;
    }
    // Sends the body as the focus's command on the client's dialog; false when it did not leave.
    bool Send(uint32_t clientId, const RuxCmcpCommandBody* body)
    {
        auto it = remotes_.find(clientId);
        if (it == remotes_.end())
            return false;
        RuxRemoteEntity* remote = it->second;
        RuxAllocator* allocator = node_->stack.allocator;
        RuxProtocolDialogId id;
        RuxProtocolDialogIdConstruct(&id, FocusId(clientId), allocator);
        RuxProtocolDialogIdSetRemote(&id, clientId);
        RuxCmcpCommand command;
        const bool built = RuxCmcpCommandConstruct(&command, &id, body, allocator) != nullptr;
        RuxProtocolDialogIdDestruct(&id);
        if (!built)
            return false;
        const bool sent = RuxCmcpSignalingStackSendCommands_(&node_->stack, remote, &command, 1,
                                                             Done, this) != nullptr;
        RuxCmcpCommandDestruct(&command);
        return sent;
    }
    bool SendAccept(uint32_t clientId)
    {
        RuxCmcpConferenceAccept accept;
        RuxCmcpConferenceAcceptConstructDefault(&accept, RuxAllocatorGetDefault());
        RuxCmcpCommandBody body;
        RuxCmcpCommandBodyConstructConferenceAccept(&body, &accept, RuxAllocatorGetDefault());
        const bool sent = Send(clientId, &body);
        RuxCmcpCommandBodyDestruct(&body);
        RuxCmcpConferenceAcceptDestruct(&accept);
        return sent;
    }
    bool SendNotify(uint32_t clientId, const char* package, const char* event)
    {
        RuxCmcpNotify notify;
        RuxCmcpNotifyConstructCStr(&notify, "conf:1", package, event, "e",
                                   RuxAllocatorGetDefault());
        RuxCmcpCommandBody body;
        RuxCmcpCommandBodyConstructNotify(&body, &notify, RuxAllocatorGetDefault());
        const bool sent = Send(clientId, &body);
        RuxCmcpCommandBodyDestruct(&body);
        RuxCmcpNotifyDestruct(&notify);
        return sent;
    }
    // Sends a raw commands document text through the entity of the client dialog (for markup the
    // record writers would not produce).
    bool SendRaw(uint32_t clientId, const std::string& document)
    {
        auto it = remotes_.find(clientId);
        if (it == remotes_.end())
            return false;
        RuxRemoteEntity* remote = it->second;
        RuxRequest request;
        if (!RuxRequestConstruct(&request, document.c_str(), 0, node_->stack.allocator))
            return false;
        const bool sent = RuxRemoteEntitySendRequest(remote, &request, Done, this) != nullptr;
        RuxRequestDestruct(&request);
        return sent;
    }
    const char* LocalUri(uint32_t clientId) const
    {
        auto it = remotes_.find(clientId);
        return it == remotes_.end() ? "" : RuxRemoteEntityGetLocalUriCStr(it->second);
    }

private:
    struct Held
    {
        RuxRemoteEntity* remote;
        RuxTransaction* transaction;
        std::vector<uint32_t> commands;  // client ids
        Answer answer;
    };

    static std::map<const void*, RuxCmcpTestFocus*>& Registry()
    {
        static std::map<const void*, RuxCmcpTestFocus*> registry;
        return registry;
    }

    static void Done(RuxTransaction*, const RuxResponse* response, void* data)
    {
        auto* self = static_cast<RuxCmcpTestFocus*>(data);
        const char* text = response ? RuxResponseGetUnparsed(response) : nullptr;
        RuxCmcpReplies* replies =
            text ? RuxCmcpRepliesParseCStr(text, RuxAllocatorGetDefault()) : nullptr;
        if (!replies)
        {
            self->results.push_back(-1);
            return;
        }
        const RuxVector_RuxCmcpReply* list =
            RuxCmcpRepliesContentGetReply(RuxCmcpRepliesGetContent(replies));
        for (size_t i = 0; list && i < RuxVector_RuxCmcpReplySize(list); ++i)
            self->results.push_back(*RuxCmcpReplyGetResult(RuxVector_RuxCmcpReplyAtConst(list, i)));
        RuxCmcpRepliesDestroy(replies);
    }

    void Record(const RuxCmcpCommand* command)
    {
        const RuxProtocolDialogId* id = RuxCmcpCommandGetDialogId(command);
        const RuxCmcpCommandBody* body = RuxCmcpCommandGetBody(command);
        Received r{RuxCmcpCommandBodyGetKind(body),
                   *RuxProtocolDialogIdGetLocal(id),
                   RuxProtocolDialogIdGetRemote(id) != nullptr,
                   "",
                   0,
                   "",
                   {}};
        if (const RuxCmcpSubscribe* s = RuxCmcpCommandBodyGetSubscribe(body))
        {
            r.package = RuxStringCStr(RuxCmcpSubscribeGetPackage(s));
            r.duration = *RuxCmcpSubscribeGetDuration(s);
        }
        if (const RuxCmcpUnsubscribe* u = RuxCmcpCommandBodyGetUnsubscribe(body))
            r.package = RuxStringCStr(RuxCmcpUnsubscribeGetPackage(u));
        if (const RuxCmcpConferenceJoin* j = RuxCmcpCommandBodyGetConferenceJoin(body))
            if (const RuxString* mesh = RuxCmcpConferenceJoinGetMeshId(j))
                r.meshId = RuxStringCStr(mesh);
        if (const RuxCmcpConferenceShowSelected* ss =
                RuxCmcpCommandBodyGetConferenceShowSelected(body))
            if (const RuxCmcpDynamicVideo* video = RuxCmcpConferenceShowSelectedGetVideo(ss))
                if (const RuxVector_RuxCmcpGeneration* list =
                        RuxCmcpDynamicVideoGetGeneration(video))
                    for (size_t i = 0; i < RuxVector_RuxCmcpGenerationSize(list); ++i)
                    {
                        const RuxCmcpGeneration* g = RuxVector_RuxCmcpGenerationAtConst(list, i);
                        r.generations.emplace_back(*RuxCmcpGenerationGetId(g),
                                                   *RuxCmcpGenerationGetState(g));
                    }
        received.push_back(r);
    }

    void Respond(RuxRemoteEntity* remote, RuxTransaction* transaction,
                 const std::vector<uint32_t>& clientIds, const Answer& answer)
    {
        RuxAllocator* allocator = node_->stack.allocator;
        RuxVector_RuxCmcpReply replies;
        RuxVector_RuxCmcpReplyConstructDefault(&replies, allocator);
        for (uint32_t clientId : clientIds)
        {
            RuxProtocolDialogId id;
            RuxProtocolDialogIdConstruct(&id, clientId, allocator);
            if (answer.withFocusId)
                RuxProtocolDialogIdSetRemote(&id, FocusId(clientId));
            RuxCmcpReply reply;
            RuxCmcpReplyConstruct(&reply, &id, answer.result, allocator);
            RuxVector_RuxCmcpReplyPushBack(&replies, &reply);
            RuxCmcpReplyDestruct(&reply);
            RuxProtocolDialogIdDestruct(&id);
        }
        RuxCmcpRepliesContent content;
        RuxCmcpRepliesContentConstructReply(&content, &replies, allocator);
        RuxCmcpReplies document;
        RuxCmcpRepliesConstructCStr(&document, RuxRemoteEntityGetLocalUriCStr(remote), &content,
                                    RuxCmcpRepliesGetLocalVersion(), allocator);
        RuxString text;
        RuxStringConstructDefault(&text, allocator);
        RuxCmcpRepliesWriteDocument(&document, false, true, &text);
        RuxResponse response;
        RuxResponseConstruct(&response, RuxStringCStr(&text), 0, allocator);
        RuxRemoteEntitySendResponse(remote, &response, transaction);
        RuxResponseDestruct(&response);
        RuxStringDestruct(&text);
        RuxCmcpRepliesDestruct(&document);
        RuxCmcpRepliesContentDestruct(&content);
        RuxVector_RuxCmcpReplyDestruct(&replies);
    }

    static void Handle(RuxProtocolStack*, RuxRemoteEntity* remote, RuxTransaction* transaction,
                       const RuxRequest* request, void* userData)
    {
        RuxCmcpTestFocus* self = Registry()[userData];
        const RuxString* body = RuxRequestGetUnparsedWithString_(request);
        RuxCmcpCommands* commands =
            body ? RuxCmcpCommandsParseCStr(RuxStringCStr(body), RuxAllocatorGetDefault())
                 : nullptr;
        if (!commands)
        {
            RuxRemoteEntitySendResponse(remote, nullptr, transaction);
            return;
        }
        std::vector<uint32_t> clientIds;
        const RuxVector_RuxCmcpCommand* list = RuxCmcpCommandsGetCommands(commands);
        for (size_t i = 0; list && i < RuxVector_RuxCmcpCommandSize(list); ++i)
        {
            const RuxCmcpCommand* command = RuxVector_RuxCmcpCommandAtConst(list, i);
            self->Record(command);
            const uint32_t clientId =
                *RuxProtocolDialogIdGetLocal(RuxCmcpCommandGetDialogId(command));
            clientIds.push_back(clientId);
            if (self->remotes_.emplace(clientId, remote).second)
                RuxRemoteEntityAddReference(remote);
        }
        RuxCmcpCommandsDestroy(commands);
        const Answer answer =
            self->next_ < self->script.size() ? self->script[self->next_] : Answer{};
        ++self->next_;
        if (answer.mode == kSilent)
        {
            RuxRemoteEntitySendResponse(remote, nullptr, transaction);
        }
        else if (answer.mode == kHold)
        {
            RuxRemoteEntityAddReference(remote);
            self->held_.push_back({remote, transaction, clientIds, answer});
        }
        else
        {
            self->Respond(remote, transaction, clientIds, answer);
        }
    }

    RuxCmcpTestNode* node_;
    std::map<uint32_t, RuxRemoteEntity*> remotes_;  // client dialog id -> the entity it came over
    size_t next_ = 0;
    std::vector<Held> held_;
};
