#pragma once
// Fakes of the signaling interfaces for tests.
//
//  - Recording tables: RuxRecordingOps<Table, N>() fills any operation or listener table purely by
//    slot index, each slot a function that appends {slot, arguments} to RuxRecordedSlots() and
//    answers the log's configured result. A dispatch function that reaches the wrong slot, drops
//    or reorders an argument, or invents its result shows in the log.
//  - RuxFakeCounted<Interface>: a heap implementing object around one interface object, whose
//    counter's deleter counts its runs and frees the object.
//  - RuxFakeSignalingStack: a stack that keeps peer-listener registrations (default and by local
//    URI text) under one recursive lock and delivers incoming initiates under that lock, as a
//    plug-in does; its other slots record.
//
// Everything here is for one test thread at a time.

#include <cstddef>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "RuxMutex.h"
#include "RuxSignalingStack.h"

// One slot call: the slot index, every argument as its bits (the object first), and the result
// the slot answered (0 for a void slot).
struct RuxSlotCall
{
    size_t slot;
    std::vector<uintptr_t> arguments;
    uintptr_t result;
};

struct RuxSlotLog
{
    std::vector<RuxSlotCall> calls;
    // What recording slots answer, by result kind.
    bool boolResult = true;
    uint32_t numberResult = 0;
    uintptr_t pointerResult = 0;

    void Reset(bool answer)
    {
        calls.clear();
        boolResult = answer;
        numberResult = answer ? 0x5a5au : 0x3c3cu;
        pointerResult = answer ? 0x1000u : 0x2000u;
    }
};

inline RuxSlotLog& RuxRecordedSlots()
{
    static RuxSlotLog log;
    return log;
}

template <typename T>
uintptr_t RuxSlotBits(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<uintptr_t>(value);
    else
        return static_cast<uintptr_t>(value);
}

template <size_t Slot>
struct RuxRecordingSlot
{
    template <typename R, typename... A>
    using Function = R (*)(A...);

    template <typename R, typename... A>
    static R Call(A... arguments)
    {
        RuxSlotLog& log = RuxRecordedSlots();
        RuxSlotCall call{Slot, {RuxSlotBits(arguments)...}, 0};
        if constexpr (std::is_void_v<R>)
        {
            log.calls.push_back(call);
        }
        else
        {
            R result;
            if constexpr (std::is_same_v<R, bool>)
                result = log.boolResult;
            else if constexpr (std::is_pointer_v<R>)
                result = reinterpret_cast<R>(log.pointerResult);
            else
                result = static_cast<R>(log.numberResult);
            call.result = RuxSlotBits(result);
            log.calls.push_back(call);
            return result;
        }
    }

    // Becomes a recording function of whatever slot type it initialises.
    template <typename R, typename... A>
    operator Function<R, A...>() const
    {
        return &Call<R, A...>;
    }
};

namespace rux::testing
{
template <typename Table, size_t... I>
Table RecordingOps(std::index_sequence<I...>)
{
    return Table{RuxRecordingSlot<I>{}...};
}
}  // namespace rux::testing

// A table of SlotCount recording slots, slot i at position i. Fails to build when the table has
// another number of slots.
template <typename Table, size_t SlotCount>
Table RuxRecordingOps()
{
    static_assert(sizeof(Table) == SlotCount * sizeof(void (*)()), "slot count");
    return rux::testing::RecordingOps<Table>(std::make_index_sequence<SlotCount>{});
}

// The interface objects' own construct operations, by type, for RuxFakeCounted.
inline RuxSignalingPeer* RuxFakeConstruct(RuxSignalingPeer* object, RuxRefCounter* counter,
                                          const RuxSignalingPeerOps* ops)
{
    return RuxSignalingPeerConstruct(object, counter, ops);
}
inline RuxConferenceMembership* RuxFakeConstruct(RuxConferenceMembership* object,
                                                 RuxRefCounter* counter,
                                                 const RuxConferenceMembershipOps* ops)
{
    return RuxConferenceMembershipConstruct(object, counter, ops);
}
inline RuxConferenceMember* RuxFakeConstruct(RuxConferenceMember* object, RuxRefCounter* counter,
                                             const RuxConferenceMemberOps* ops)
{
    return RuxConferenceMemberConstruct(object, counter, ops);
}
inline RuxSubscription* RuxFakeConstruct(RuxSubscription* object, RuxRefCounter* counter,
                                         const RuxSubscriptionOps* ops)
{
    return RuxSubscriptionConstruct(object, counter, ops);
}
inline RuxServerSubscription* RuxFakeConstruct(RuxServerSubscription* object,
                                               RuxRefCounter* counter,
                                               const RuxServerSubscriptionOps* ops)
{
    return RuxServerSubscriptionConstruct(object, counter, ops);
}
inline RuxPublication* RuxFakeConstruct(RuxPublication* object, RuxRefCounter* counter,
                                        const RuxPublicationOps* ops)
{
    return RuxPublicationConstruct(object, counter, ops);
}
inline void RuxFakeDestruct(RuxSignalingPeer* object)
{
    RuxSignalingPeerDestruct(object);
}
inline void RuxFakeDestruct(RuxConferenceMembership* object)
{
    RuxConferenceMembershipDestruct(object);
}
inline void RuxFakeDestruct(RuxConferenceMember* object)
{
    RuxConferenceMemberDestruct(object);
}
inline void RuxFakeDestruct(RuxSubscription* object)
{
    RuxSubscriptionDestruct(object);
}
inline void RuxFakeDestruct(RuxServerSubscription* object)
{
    RuxServerSubscriptionDestruct(object);
}
inline void RuxFakeDestruct(RuxPublication* object)
{
    RuxPublicationDestruct(object);
}

// An implementing object with one reference, as a plug-in hands it out. The interface sits at a
// fixed place inside, and the deleter finds the object again from the counter.
template <typename Interface>
struct RuxFakeCounted
{
    RuxRefCounter counter;
    Interface object;
    int* deletions;

    template <typename Ops>
    static Interface* Create(const Ops* ops, int* deletions)
    {
        auto* self = new RuxFakeCounted;
        self->deletions = deletions;
        RuxRefCounterConstruct(&self->counter, &RuxFakeCounted::Delete);
        if (!RuxFakeConstruct(&self->object, &self->counter, ops))
        {
            delete self;
            return nullptr;
        }
        return &self->object;
    }

    static int32_t Delete(RuxRefCounter* counter)
    {
        auto* self = reinterpret_cast<RuxFakeCounted*>(reinterpret_cast<char*>(counter) -
                                                       offsetof(RuxFakeCounted, counter));
        ++*self->deletions;
        RuxFakeDestruct(&self->object);
        RuxRefCounterDestruct(&self->counter);
        delete self;
        return 0;
    }
};

// A stack whose peer-listener registrations behave as a plug-in's: the default listener, and one
// listener per local URI text, kept under one recursive lock that is also held while an incoming
// initiate is delivered. Every other slot records into RuxRecordedSlots().
struct RuxFakeSignalingStack
{
    // The stack object handed out, with the way back to the fake for the table's functions.
    struct Handle
    {
        RuxSignalingStack stack;
        RuxFakeSignalingStack* owner;
    };

    Handle handle;
    RuxSignalingStackOps ops;
    RuxMutex registrationLock;
    RuxSignalingPeerListener* defaultListener = nullptr;
    std::map<std::string, RuxSignalingPeerListener*> listenersByUri;

    RuxFakeSignalingStack()
    {
        ops = RuxRecordingOps<RuxSignalingStackOps, 9>();
        ops.setPeerListener = &RuxFakeSignalingStack::SetPeerListener;
        RuxMutexConstruct(&registrationLock);
        handle.owner = this;
        RuxSignalingStackConstruct(&handle.stack, &ops);
    }
    ~RuxFakeSignalingStack()
    {
        RuxSignalingStackDestruct(&handle.stack);
        RuxMutexDestruct(&registrationLock);
    }
    RuxFakeSignalingStack(const RuxFakeSignalingStack&) = delete;
    RuxFakeSignalingStack& operator=(const RuxFakeSignalingStack&) = delete;

    RuxSignalingStack* stack() { return &handle.stack; }

    static RuxFakeSignalingStack* From(RuxSignalingStack* stack)
    {
        return reinterpret_cast<Handle*>(stack)->owner;
    }

    static void SetPeerListener(RuxSignalingStack* stack, RuxSignalingPeerListener* listener,
                                const RuxUri* localUri)
    {
        RuxFakeSignalingStack* self = From(stack);
        RuxMutexGuard guard(&self->registrationLock);
        if (!localUri)
        {
            self->defaultListener = listener;
            return;
        }
        char text[RUX_URI_MAX_TEXT_LENGTH + 1];
        RuxUriPrint(localUri, text, sizeof(text));
        if (listener)
            self->listenersByUri[text] = listener;
        else
            self->listenersByUri.erase(text);
    }

    // An incoming initiate addressed to toUri (or null): the chosen listener's admission result,
    // or -1 when no listener serves it.
    int32_t DeliverInitiate(RuxSignalingPeer* peer, const char* toUri, uint8_t remoteFocus,
                            const RuxStringVector* conferences)
    {
        RuxMutexGuard guard(&registrationLock);
        RuxSignalingPeerListener* listener = defaultListener;
        if (toUri)
        {
            auto found = listenersByUri.find(toUri);
            if (found != listenersByUri.end())
                listener = found->second;
        }
        if (!listener)
            return -1;
        return RuxSignalingPeerListenerInitiated(listener, peer, remoteFocus, conferences);
    }
};
