#pragma once
// A publication of this endpoint's presence to a remote entity, created through the signaling
// stack, and the listener that hears when a publish fails. Incoming publications reach the
// RuxServerPublicationListener (RuxServerPublicationListener.h) instead.
//
// Same shape as the peer (RuxSignalingPeer.h): the interface object lives inside the implementing
// object, counting is atomic, the last RemoveReference runs the counter's deleter. Every slot is
// mandatory; the slot order is a contract.

#include "RuxPresenceStatus.h"
#include "RuxSharedPtr.h"

struct RuxPublication;
struct RuxPublicationListener;

struct RuxPublicationOps
{
    /* 0 */ bool (*publish)(RuxPublication*, RuxPresenceStatus* status);
};

RuxPublicationOps* RuxPublicationOpsConstruct(RuxPublicationOps* ops,
                                              decltype(RuxPublicationOps::publish) f0);

struct RuxPublication
{
    RuxRefCounter* counter;
    const RuxPublicationOps* ops;
};

RuxPublication* RuxPublicationConstruct(RuxPublication* publication, RuxRefCounter* counter,
                                        const RuxPublicationOps* ops);
void RuxPublicationDestruct(RuxPublication* publication);
void RuxPublicationAddReference(RuxPublication* publication);
// The last reference runs the counter's deleter.
void RuxPublicationRemoveReference(RuxPublication* publication);

// Slot 0: sends one publish of the status (its contacts get the publish time stamp); null
// publishes with expiry 0, which removes what was published. Nothing is refreshed on its own.
bool RuxPublicationPublish(RuxPublication* publication, RuxPresenceStatus* status);

// Reasons of listener slot 0.
enum
{
    RUX_PUBLICATION_END_NOT_SENT = 0,
    RUX_PUBLICATION_END_NO_RESPONSE = 1,
    RUX_PUBLICATION_END_INVALID_REPLY = 2,
    RUX_PUBLICATION_END_REFUSED_403 = 3,
    RUX_PUBLICATION_END_REFUSED_4XX = 4,
    RUX_PUBLICATION_END_REFUSED_OTHER = 5,
};

struct RuxPublicationListenerOps
{
    /* 0 */ void (*ended)(RuxPublicationListener*, RuxPublication*, uint32_t reason);
};

RuxPublicationListenerOps* RuxPublicationListenerOpsConstruct(
    RuxPublicationListenerOps* ops, decltype(RuxPublicationListenerOps::ended) f0);

struct RuxPublicationListener
{
    const RuxPublicationListenerOps* ops;
};

RuxPublicationListener* RuxPublicationListenerConstruct(RuxPublicationListener* listener,
                                                        const RuxPublicationListenerOps* ops);
void RuxPublicationListenerDestruct(RuxPublicationListener* listener);

// Slot 0: called once when a publish in progress fails (RUX_PUBLICATION_END_NOT_SENT, ...).
void RuxPublicationListenerEnded(RuxPublicationListener* listener, RuxPublication* publication,
                                 uint32_t reason);
