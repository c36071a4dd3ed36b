#include "RuxSignalingStack.h"

RuxSignalingStackOps* RuxSignalingStackOpsConstruct(
    RuxSignalingStackOps* ops, decltype(RuxSignalingStackOps::getLocalUris) f0,
    decltype(RuxSignalingStackOps::createPeer) f1,
    decltype(RuxSignalingStackOps::createMembership) f2,
    decltype(RuxSignalingStackOps::createSubscription) f3,
    decltype(RuxSignalingStackOps::createPublication) f4,
    decltype(RuxSignalingStackOps::setPeerListener) f5,
    decltype(RuxSignalingStackOps::setMemberListener) f6,
    decltype(RuxSignalingStackOps::setSubscriptionListener) f7,
    decltype(RuxSignalingStackOps::setPublicationListener) f8)
{
    *ops = RuxSignalingStackOps{f0, f1, f2, f3, f4, f5, f6, f7, f8};
    return ops;
}

RuxSignalingStack* RuxSignalingStackConstruct(RuxSignalingStack* stack,
                                              const RuxSignalingStackOps* ops)
{
    stack->ops = ops;
    return stack;
}

void RuxSignalingStackDestruct(RuxSignalingStack*) {}

bool RuxSignalingStackGetLocalUris(RuxSignalingStack* stack, RuxVector_RuxUri* uris)
{
    return stack->ops->getLocalUris(stack, uris);
}
RuxSignalingPeer* RuxSignalingStackCreatePeer(RuxSignalingStack* stack, const RuxUri* remote,
                                              const RuxTransportAddress* address,
                                              RuxSignalingPeerListener* listener)
{
    return stack->ops->createPeer(stack, remote, address, listener);
}
RuxConferenceMembership* RuxSignalingStackCreateMembership(
    RuxSignalingStack* stack, const char* conference, RuxSignalingPeer* peer,
    RuxConferenceMembershipListener* listener, const char* meshId)
{
    return stack->ops->createMembership(stack, conference, peer, listener, meshId);
}
RuxSubscription* RuxSignalingStackCreateSubscription(RuxSignalingStack* stack, const RuxUri* remote,
                                                     const RuxTransportAddress* address,
                                                     const char* package,
                                                     const RuxStringVector* resources,
                                                     RuxSubscriptionListener* listener)
{
    return stack->ops->createSubscription(stack, remote, address, package, resources, listener);
}
RuxPublication* RuxSignalingStackCreatePublication(RuxSignalingStack* stack, const RuxUri* remote,
                                                   const RuxTransportAddress* address,
                                                   RuxPublicationListener* listener)
{
    return stack->ops->createPublication(stack, remote, address, listener);
}
void RuxSignalingStackSetPeerListener(RuxSignalingStack* stack, RuxSignalingPeerListener* listener,
                                      const RuxUri* localUri)
{
    stack->ops->setPeerListener(stack, listener, localUri);
}
void RuxSignalingStackSetMemberListener(RuxSignalingStack* stack,
                                        RuxConferenceMemberListener* listener)
{
    stack->ops->setMemberListener(stack, listener);
}
void RuxSignalingStackSetSubscriptionListener(RuxSignalingStack* stack,
                                              RuxServerSubscriptionListener* listener)
{
    stack->ops->setSubscriptionListener(stack, listener);
}
void RuxSignalingStackSetPublicationListener(RuxSignalingStack* stack,
                                             RuxServerPublicationListener* listener)
{
    stack->ops->setPublicationListener(stack, listener);
}
