/*
 * Forwards calls on a conference membership, and reports to its listener, through tables of
 * function pointers. Each object holds a pointer to its table, set by its construct function,
 * which therefore has to run before any dispatch. A dispatch function picks one slot and passes
 * its arguments on unchanged, with the object itself first so that the implementation can find its
 * own state. Operations travel from the user to the plug-in through the membership table, reports
 * travel back through the listener table. Reference counting bypasses the tables and goes straight
 * to the membership's counter.
 */
#include "RuxConferenceMembership.h"

// The initializer is positional, so f0 to f12 must follow the member order of the struct. The
// compiler catches a mix-up only where the types differ: join and leave share one type, as do
// autoSource, hideSource, setDynamicAudio and setSelfViewPolicy. An absent sendGenericData is
// passed as null.
RuxConferenceMembershipOps* RuxConferenceMembershipOpsConstruct(
    RuxConferenceMembershipOps* ops, decltype(RuxConferenceMembershipOps::join) f0,
    decltype(RuxConferenceMembershipOps::leave) f1, decltype(RuxConferenceMembershipOps::stop) f2,
    decltype(RuxConferenceMembershipOps::unused3) f3,
    decltype(RuxConferenceMembershipOps::unused4) f4,
    decltype(RuxConferenceMembershipOps::showSource) f5,
    decltype(RuxConferenceMembershipOps::autoSource) f6,
    decltype(RuxConferenceMembershipOps::hideSource) f7,
    decltype(RuxConferenceMembershipOps::setDynamicAudio) f8,
    decltype(RuxConferenceMembershipOps::showGenerations) f9,
    decltype(RuxConferenceMembershipOps::setSelfViewPolicy) f10,
    decltype(RuxConferenceMembershipOps::setDynamicViewPolicy) f11,
    decltype(RuxConferenceMembershipOps::sendGenericData) f12)
{
    *ops = RuxConferenceMembershipOps{f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12};
    return ops;
}

// Keeps both pointers without copying what they point to, so counter and table must outlive the
// membership. One constant table can serve many memberships. The count is not touched here.
RuxConferenceMembership* RuxConferenceMembershipConstruct(RuxConferenceMembership* membership,
                                                          RuxRefCounter* counter,
                                                          const RuxConferenceMembershipOps* ops)
{
    membership->counter = counter;
    membership->ops = ops;
    return membership;
}

// Nothing to release: the two fields are borrowed pointers, and the counter decides when the
// surrounding object goes.
void RuxConferenceMembershipDestruct(RuxConferenceMembership*) {}

void RuxConferenceMembershipAddReference(RuxConferenceMembership* membership)
{
    RuxRefCounterIncrement(membership->counter);
}

void RuxConferenceMembershipRemoveReference(RuxConferenceMembership* membership)
{
    // Must stay the last use of membership in this function, since the decrement may run the
    // deleter and end the object.
    RuxRefCounterDecrement(membership->counter);
}

// Calls the slot without a null check, as the other mandatory operations do; a table that leaves
// one of them empty crashes at the call. The result is the slot's own answer.
bool RuxConferenceMembershipJoin(RuxConferenceMembership* membership)
{
    return membership->ops->join(membership);
}
bool RuxConferenceMembershipLeave(RuxConferenceMembership* membership)
{
    return membership->ops->leave(membership);
}
void RuxConferenceMembershipStop(RuxConferenceMembership* membership)
{
    membership->ops->stop(membership);
}
// A null parameters pointer is passed on as it is, so the implementation has to accept it.
bool RuxConferenceMembershipShowSource(RuxConferenceMembership* membership, uint32_t sourceId,
                                       const RuxShowParameters* parameters)
{
    return membership->ops->showSource(membership, sourceId, parameters);
}
// Differs from HideSource only in the slot it picks; the signatures are identical, so the compiler
// would not notice the wrong one.
bool RuxConferenceMembershipAutoSource(RuxConferenceMembership* membership, uint32_t sourceId)
{
    return membership->ops->autoSource(membership, sourceId);
}
bool RuxConferenceMembershipHideSource(RuxConferenceMembership* membership, uint32_t sourceId)
{
    return membership->ops->hideSource(membership, sourceId);
}
// The count is not range-checked here; zero also reaches the slot.
bool RuxConferenceMembershipSetDynamicAudio(RuxConferenceMembership* membership, uint32_t count)
{
    return membership->ops->setDynamicAudio(membership, count);
}
// The null defaults are applied by the slot, not here. With generations and onFlags null,
// defaultOn true and count 3, the request means generations 0, 1 and 2 on; listUnlisted then adds
// 3 to 95 as "off".
bool RuxConferenceMembershipShowGenerations(RuxConferenceMembership* membership,
                                            const uint32_t* generations, const uint8_t* onFlags,
                                            bool defaultOn, const RuxShowParameters* parameters,
                                            uint32_t count, bool listUnlisted)
{
    return membership->ops->showGenerations(membership, generations, onFlags, defaultOn, parameters,
                                            count, listUnlisted);
}
// The value is not validated: 7, for instance, reaches the slot unchanged and counts there as
// "Show Self".
bool RuxConferenceMembershipSetSelfViewPolicy(RuxConferenceMembership* membership, uint32_t policy)
{
    return membership->ops->setSelfViewPolicy(membership, policy);
}
bool RuxConferenceMembershipSetDynamicViewPolicy(RuxConferenceMembership* membership,
                                                 bool showEvenIfStatic)
{
    return membership->ops->setDynamicViewPolicy(membership, showEvenIfStatic);
}
bool RuxConferenceMembershipSendGenericData(RuxConferenceMembership* membership, const char* source,
                                            const char* destination, const char* protocol,
                                            const char* content, uint32_t length)
{
    // The one membership slot tested before use. A caller cannot tell this false from a refusal by
    // the slot itself.
    if (!membership->ops->sendGenericData)
        return false;
    return membership->ops->sendGenericData(membership, source, destination, protocol, content,
                                            length);
}

// Positional like the membership table. joinResult and ended have the same type, so swapping f0
// and f2 would compile and report an end as a join result. Null is accepted for the slots that may
// stay empty.
RuxConferenceMembershipListenerOps* RuxConferenceMembershipListenerOpsConstruct(
    RuxConferenceMembershipListenerOps* ops,
    decltype(RuxConferenceMembershipListenerOps::joinResult) f0,
    decltype(RuxConferenceMembershipListenerOps::left) f1,
    decltype(RuxConferenceMembershipListenerOps::ended) f2,
    decltype(RuxConferenceMembershipListenerOps::participants) f3,
    decltype(RuxConferenceMembershipListenerOps::participantsChanged) f4,
    decltype(RuxConferenceMembershipListenerOps::selectedParticipants) f5,
    decltype(RuxConferenceMembershipListenerOps::meshes) f6,
    decltype(RuxConferenceMembershipListenerOps::meshesChanged) f7,
    decltype(RuxConferenceMembershipListenerOps::genericData) f8)
{
    *ops = RuxConferenceMembershipListenerOps{f0, f1, f2, f3, f4, f5, f6, f7, f8};
    return ops;
}

// Stores the table pointer only. A listener has no counter, so its owner must keep it and the
// table alive for as long as reports can arrive.
RuxConferenceMembershipListener* RuxConferenceMembershipListenerConstruct(
    RuxConferenceMembershipListener* listener, const RuxConferenceMembershipListenerOps* ops)
{
    listener->ops = ops;
    return listener;
}

// The table is not owned, so there is nothing to free.
void RuxConferenceMembershipListenerDestruct(RuxConferenceMembershipListener*) {}

void RuxConferenceMembershipListenerJoinResult(RuxConferenceMembershipListener* listener,
                                               RuxConferenceMembership* membership, uint32_t result)
{
    listener->ops->joinResult(listener, membership, result);
}
void RuxConferenceMembershipListenerLeft(RuxConferenceMembershipListener* listener,
                                         RuxConferenceMembership* membership, uint8_t allAnswered)
{
    listener->ops->left(listener, membership, allAnswered);
}
void RuxConferenceMembershipListenerEnded(RuxConferenceMembershipListener* listener,
                                          RuxConferenceMembership* membership, uint32_t reason)
{
    listener->ops->ended(listener, membership, reason);
}
// The vector is borrowed for the call; an implementation that needs the participants later has to
// copy them.
void RuxConferenceMembershipListenerParticipants(RuxConferenceMembershipListener* listener,
                                                 RuxConferenceMembership* membership,
                                                 const RuxVector_RuxPerson* participants)
{
    listener->ops->participants(listener, membership, participants);
}
// joined and updated have the same type, so their order matters and goes unchecked by the
// compiler. Those who left are given by URI alone.
void RuxConferenceMembershipListenerParticipantsChanged(RuxConferenceMembershipListener* listener,
                                                        RuxConferenceMembership* membership,
                                                        const RuxVector_RuxPerson* joined,
                                                        const RuxVector_RuxPerson* updated,
                                                        const RuxVector_RuxUri* left)
{
    listener->ops->participantsChanged(listener, membership, joined, updated, left);
}
void RuxConferenceMembershipListenerSelectedParticipants(RuxConferenceMembershipListener* listener,
                                                         RuxConferenceMembership* membership,
                                                         const RuxUri* participants, uint32_t count)
{
    // An empty slot drops the report silently; the caller gets no sign of it.
    if (listener->ops->selectedParticipants)
        listener->ops->selectedParticipants(listener, membership, participants, count);
}
// Calls without a check although the slot may be empty, so the caller must report meshes only for
// a membership created with a mesh identifier. The same holds for MeshesChanged.
void RuxConferenceMembershipListenerMeshes(RuxConferenceMembershipListener* listener,
                                           RuxConferenceMembership* membership,
                                           const RuxVector_RuxMesh* meshes)
{
    listener->ops->meshes(listener, membership, meshes);
}
void RuxConferenceMembershipListenerMeshesChanged(RuxConferenceMembershipListener* listener,
                                                  RuxConferenceMembership* membership,
                                                  const RuxVector_RuxMesh* added,
                                                  const RuxVector_RuxMesh* updated,
                                                  const RuxVector_RuxString* removedIds)
{
    listener->ops->meshesChanged(listener, membership, added, updated, removedIds);
}
void RuxConferenceMembershipListenerGenericData(RuxConferenceMembershipListener* listener,
                                                RuxConferenceMembership* membership,
                                                const char* source, const char* destination,
                                                const char* protocol, const char* content)
{
    // Skipped when empty, as in SelectedParticipants. Unlike the sending direction, no length
    // accompanies the content.
    if (listener->ops->genericData)
        listener->ops->genericData(listener, membership, source, destination, protocol, content);
}
