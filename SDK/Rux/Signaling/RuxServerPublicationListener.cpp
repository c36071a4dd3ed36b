#include "RuxServerPublicationListener.h"

RuxServerPublicationListenerOps* RuxServerPublicationListenerOpsConstruct(
    RuxServerPublicationListenerOps* ops, decltype(RuxServerPublicationListenerOps::published) f0,
    decltype(RuxServerPublicationListenerOps::modified) f1,
    decltype(RuxServerPublicationListenerOps::removed) f2)
{
    *ops = RuxServerPublicationListenerOps{f0, f1, f2};
    return ops;
}

RuxServerPublicationListener* RuxServerPublicationListenerConstruct(
    RuxServerPublicationListener* listener, const RuxServerPublicationListenerOps* ops)
{
    listener->ops = ops;
    return listener;
}

void RuxServerPublicationListenerDestruct(RuxServerPublicationListener*) {}

uint32_t RuxServerPublicationListenerPublished(RuxServerPublicationListener* listener,
                                               const RuxPresenceStatus* status)
{
    return listener->ops->published(listener, status);
}
uint32_t RuxServerPublicationListenerModified(RuxServerPublicationListener* listener,
                                              const RuxPresenceStatus* status)
{
    return listener->ops->modified(listener, status);
}
void RuxServerPublicationListenerRemoved(RuxServerPublicationListener* listener,
                                         const RuxString* entity)
{
    listener->ops->removed(listener, entity);
}
