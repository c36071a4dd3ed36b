#include "RuxConferenceMember.h"

RuxConferenceMemberOps* RuxConferenceMemberOpsConstruct(
    RuxConferenceMemberOps* ops, decltype(RuxConferenceMemberOps::accept) f0,
    decltype(RuxConferenceMemberOps::reject) f1, decltype(RuxConferenceMemberOps::leave) f2,
    decltype(RuxConferenceMemberOps::stop) f3, decltype(RuxConferenceMemberOps::notifyRoster) f4,
    decltype(RuxConferenceMemberOps::notifyRosterChange) f5,
    decltype(RuxConferenceMemberOps::notifySelectedParticipants) f6,
    decltype(RuxConferenceMemberOps::notifyConferenceFoci) f7,
    decltype(RuxConferenceMemberOps::getMeshId) f8,
    decltype(RuxConferenceMemberOps::sendGenericData) f9)
{
    *ops = RuxConferenceMemberOps{f0, f1, f2, f3, f4, f5, f6, f7, f8, f9};
    return ops;
}

RuxConferenceMember* RuxConferenceMemberConstruct(RuxConferenceMember* member,
                                                  RuxRefCounter* counter,
                                                  const RuxConferenceMemberOps* ops)
{
    if (!RuxMutexConstruct(&member->lock))
        return nullptr;
    member->counter = counter;
    member->ops = ops;
    member->userData = nullptr;
    return member;
}

void RuxConferenceMemberDestruct(RuxConferenceMember* member)
{
    RuxMutexDestruct(&member->lock);
}

void RuxConferenceMemberAddReference(RuxConferenceMember* member)
{
    RuxRefCounterIncrement(member->counter);
}

void RuxConferenceMemberRemoveReference(RuxConferenceMember* member)
{
    RuxRefCounterDecrement(member->counter);
}

void RuxConferenceMemberSetUserData(RuxConferenceMember* member, void* userData)
{
    RuxMutexGuard guard(&member->lock);
    member->userData = userData;
}

void* RuxConferenceMemberGetUserData(RuxConferenceMember* member)
{
    RuxMutexGuard guard(&member->lock);
    return member->userData;
}

void RuxConferenceMemberLock(RuxConferenceMember* member)
{
    RuxMutexLock(&member->lock);
}

void RuxConferenceMemberUnlock(RuxConferenceMember* member)
{
    RuxMutexUnlock(&member->lock);
}

bool RuxConferenceMemberAccept(RuxConferenceMember* member)
{
    return member->ops->accept(member);
}
bool RuxConferenceMemberReject(RuxConferenceMember* member)
{
    return member->ops->reject(member);
}
bool RuxConferenceMemberLeave(RuxConferenceMember* member)
{
    return member->ops->leave(member);
}
bool RuxConferenceMemberStop(RuxConferenceMember* member)
{
    return member->ops->stop(member);
}
bool RuxConferenceMemberNotifyRoster(RuxConferenceMember* member, void* unused,
                                     const RuxVector_RuxPerson* roster)
{
    return member->ops->notifyRoster && member->ops->notifyRoster(member, unused, roster);
}
bool RuxConferenceMemberNotifyRosterChange(RuxConferenceMember* member, void* unused,
                                           const RuxVector_RuxPerson* added,
                                           const RuxVector_RuxPerson* changed,
                                           const RuxVector_RuxUri* removed)
{
    return member->ops->notifyRosterChange &&
           member->ops->notifyRosterChange(member, unused, added, changed, removed);
}
bool RuxConferenceMemberNotifySelectedParticipants(RuxConferenceMember* member, void* unused,
                                                   const RuxVector_RuxUri* participants)
{
    return member->ops->notifySelectedParticipants &&
           member->ops->notifySelectedParticipants(member, unused, participants);
}
bool RuxConferenceMemberNotifyConferenceFoci(RuxConferenceMember* member, void* unused,
                                             const RuxVector_RuxMesh* previous,
                                             const RuxVector_RuxMesh* current,
                                             const RuxVector_RuxString* removedIds)
{
    return member->ops->notifyConferenceFoci &&
           member->ops->notifyConferenceFoci(member, unused, previous, current, removedIds);
}
const char* RuxConferenceMemberGetMeshId(RuxConferenceMember* member)
{
    return member->ops->getMeshId ? member->ops->getMeshId(member) : nullptr;
}
bool RuxConferenceMemberSendGenericData(RuxConferenceMember* member, const char* source,
                                        const char* destination, const char* protocol,
                                        const char* content, uint32_t unused)
{
    return member->ops->sendGenericData &&
           member->ops->sendGenericData(member, source, destination, protocol, content, unused);
}

RuxConferenceMemberListenerOps* RuxConferenceMemberListenerOpsConstruct(
    RuxConferenceMemberListenerOps* ops, decltype(RuxConferenceMemberListenerOps::join) f0,
    decltype(RuxConferenceMemberListenerOps::ended) f1,
    decltype(RuxConferenceMemberListenerOps::sourceOn) f2,
    decltype(RuxConferenceMemberListenerOps::selectedGenerations) f3,
    decltype(RuxConferenceMemberListenerOps::audioStreamCount) f4,
    decltype(RuxConferenceMemberListenerOps::sourceAuto) f5,
    decltype(RuxConferenceMemberListenerOps::sourceOff) f6,
    decltype(RuxConferenceMemberListenerOps::selfViewPolicy) f7,
    decltype(RuxConferenceMemberListenerOps::dynamicViewPolicy) f8,
    decltype(RuxConferenceMemberListenerOps::getRoster) f9,
    decltype(RuxConferenceMemberListenerOps::getSelectedParticipants) f10,
    decltype(RuxConferenceMemberListenerOps::getConferenceFoci) f11,
    decltype(RuxConferenceMemberListenerOps::genericDataReceived) f12)
{
    *ops = RuxConferenceMemberListenerOps{f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12};
    return ops;
}

RuxConferenceMemberListener* RuxConferenceMemberListenerConstruct(
    RuxConferenceMemberListener* listener, const RuxConferenceMemberListenerOps* ops)
{
    listener->ops = ops;
    return listener;
}

void RuxConferenceMemberListenerDestruct(RuxConferenceMemberListener*) {}

bool RuxConferenceMemberListenerJoin(RuxConferenceMemberListener* listener,
                                     RuxConferenceMember* member, RuxSignalingPeer* peer,
                                     const char* conference, const char* meshId)
{
    return listener->ops->join && listener->ops->join(listener, member, peer, conference, meshId);
}
void RuxConferenceMemberListenerEnded(RuxConferenceMemberListener* listener,
                                      RuxConferenceMember* member, int reason)
{
    if (listener->ops->ended)
        listener->ops->ended(listener, member, reason);
}
bool RuxConferenceMemberListenerSourceOn(RuxConferenceMemberListener* listener,
                                         RuxConferenceMember* member, uint32_t sourceId,
                                         const RuxShowParameters* parameters)
{
    return listener->ops->sourceOn &&
           listener->ops->sourceOn(listener, member, sourceId, parameters);
}
bool RuxConferenceMemberListenerSelectedGenerations(
    RuxConferenceMemberListener* listener, RuxConferenceMember* member,
    const RuxVector_RuxGenerationParameters* generations)
{
    return listener->ops->selectedGenerations &&
           listener->ops->selectedGenerations(listener, member, generations);
}
void RuxConferenceMemberListenerAudioStreamCount(RuxConferenceMemberListener* listener,
                                                 RuxConferenceMember* member, uint32_t count)
{
    if (listener->ops->audioStreamCount)
        listener->ops->audioStreamCount(listener, member, count);
}
bool RuxConferenceMemberListenerSourceAuto(RuxConferenceMemberListener* listener,
                                           RuxConferenceMember* member, uint32_t sourceId)
{
    return listener->ops->sourceAuto && listener->ops->sourceAuto(listener, member, sourceId);
}
bool RuxConferenceMemberListenerSourceOff(RuxConferenceMemberListener* listener,
                                          RuxConferenceMember* member, uint32_t sourceId)
{
    return listener->ops->sourceOff && listener->ops->sourceOff(listener, member, sourceId);
}
void RuxConferenceMemberListenerSelfViewPolicy(RuxConferenceMemberListener* listener,
                                               RuxConferenceMember* member, uint32_t policy)
{
    if (listener->ops->selfViewPolicy)
        listener->ops->selfViewPolicy(listener, member, policy);
}
void RuxConferenceMemberListenerDynamicViewPolicy(RuxConferenceMemberListener* listener,
                                                  RuxConferenceMember* member,
                                                  bool showEvenIfStatic)
{
    if (listener->ops->dynamicViewPolicy)
        listener->ops->dynamicViewPolicy(listener, member, showEvenIfStatic);
}
bool RuxConferenceMemberListenerGetRoster(RuxConferenceMemberListener* listener,
                                          RuxConferenceMember* member, RuxVector_RuxPerson* roster)
{
    return listener->ops->getRoster && listener->ops->getRoster(listener, member, roster);
}
bool RuxConferenceMemberListenerGetSelectedParticipants(RuxConferenceMemberListener* listener,
                                                        RuxConferenceMember* member,
                                                        RuxVector_RuxUri* participants)
{
    return listener->ops->getSelectedParticipants &&
           listener->ops->getSelectedParticipants(listener, member, participants);
}
bool RuxConferenceMemberListenerGetConferenceFoci(RuxConferenceMemberListener* listener,
                                                  RuxConferenceMember* member,
                                                  RuxVector_RuxMesh* meshes)
{
    return listener->ops->getConferenceFoci &&
           listener->ops->getConferenceFoci(listener, member, meshes);
}
void RuxConferenceMemberListenerGenericDataReceived(RuxConferenceMemberListener* listener,
                                                    RuxConferenceMember* member,
                                                    const char* protocol, const char* source,
                                                    const char* destination, const char* content)
{
    if (listener->ops->genericDataReceived)
        listener->ops->genericDataReceived(listener, member, protocol, source, destination,
                                           content);
}
