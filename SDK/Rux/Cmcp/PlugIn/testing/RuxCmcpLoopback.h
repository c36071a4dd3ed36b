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
//
// Everything runs on the test thread: Pump and the timer manager are driven by the test, so no
// callback runs while another is under way. The peers outlive every tunnel the stacks build on
// them (the stacks are destroyed first).

#include <array>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "RuxCmcpSignalingStack.h"

class RuxCmcpTestNode
{
public:
    RuxCmcpTestNode(RuxTimerManager* timers, const char* uri, RuxAllocator* allocator) : uri_(uri)
    {
        constructed_ = RuxCmcpSignalingStackConstruct(&stack, timers, allocator) != nullptr;
        RuxUri listener;
        if (constructed_ && RuxUriConstructCStr(&listener, uri, allocator))
        {
            started_ = RuxCmcpSignalingStackAddListener(&stack, &listener) &&
                       RuxCmcpSignalingStackStart(&stack);
            RuxUriDestruct(&listener);
        }
    }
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
        return RuxStringAssignCStr(uri, EndOf(peer)->remoteUri.c_str()) != nullptr;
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
        static const RuxCmcpDialogHandler handler = {Handle};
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
        self->handled.push_back(RuxCmcpCommandBodyGetKind(RuxCmcpCommandGetBody(command)));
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
