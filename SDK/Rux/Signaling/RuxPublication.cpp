#include "RuxPublication.h"

RuxPublicationOps* RuxPublicationOpsConstruct(RuxPublicationOps* ops,
                                              decltype(RuxPublicationOps::publish) f0)
{
    *ops = RuxPublicationOps{f0};
    return ops;
}

RuxPublication* RuxPublicationConstruct(RuxPublication* publication, RuxRefCounter* counter,
                                        const RuxPublicationOps* ops)
{
    publication->counter = counter;
    publication->ops = ops;
    return publication;
}

void RuxPublicationDestruct(RuxPublication*) {}

void RuxPublicationAddReference(RuxPublication* publication)
{
    RuxRefCounterIncrement(publication->counter);
}

void RuxPublicationRemoveReference(RuxPublication* publication)
{
    RuxRefCounterDecrement(publication->counter);
}

bool RuxPublicationPublish(RuxPublication* publication, RuxPresenceStatus* status)
{
    return publication->ops->publish(publication, status);
}

RuxPublicationListenerOps* RuxPublicationListenerOpsConstruct(
    RuxPublicationListenerOps* ops, decltype(RuxPublicationListenerOps::ended) f0)
{
    *ops = RuxPublicationListenerOps{f0};
    return ops;
}

RuxPublicationListener* RuxPublicationListenerConstruct(RuxPublicationListener* listener,
                                                        const RuxPublicationListenerOps* ops)
{
    listener->ops = ops;
    return listener;
}

void RuxPublicationListenerDestruct(RuxPublicationListener*) {}

void RuxPublicationListenerEnded(RuxPublicationListener* listener, RuxPublication* publication,
                                 uint32_t reason)
{
    listener->ops->ended(listener, publication, reason);
}
