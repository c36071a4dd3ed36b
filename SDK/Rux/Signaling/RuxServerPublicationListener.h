#pragma once
// The listener through which a signaling stack hands the presence that remote endpoints publish
// to this one. The user fills the callback table and registers the listener with the stack's
// publication-listener slot; without one, incoming publications are refused.
//
// Every slot is mandatory and is called with the listener first; the slot order is a contract.
// Slots run on the stack's thread that received the publication, while the stack holds the lock
// of its listener registrations: they must not block. The status handed to slots 0 and 1 belongs
// to the caller and lives only during the call.

#include "RuxPresenceStatus.h"

struct RuxServerPublicationListener;

// Answer of slots 0 and 1 that accepts the publication; any other value refuses it.
#define RUX_SERVERPUBLICATION_ACCEPT 0

struct RuxServerPublicationListenerOps
{
    /* 0 */ uint32_t (*published)(RuxServerPublicationListener*, const RuxPresenceStatus* status);
    /* 1 */ uint32_t (*modified)(RuxServerPublicationListener*, const RuxPresenceStatus* status);
    /* 2 */ void (*removed)(RuxServerPublicationListener*, const RuxString* entity);
};

RuxServerPublicationListenerOps* RuxServerPublicationListenerOpsConstruct(
    RuxServerPublicationListenerOps* ops, decltype(RuxServerPublicationListenerOps::published) f0,
    decltype(RuxServerPublicationListenerOps::modified) f1,
    decltype(RuxServerPublicationListenerOps::removed) f2);

struct RuxServerPublicationListener
{
    const RuxServerPublicationListenerOps* ops;
};

RuxServerPublicationListener* RuxServerPublicationListenerConstruct(
    RuxServerPublicationListener* listener, const RuxServerPublicationListenerOps* ops);
void RuxServerPublicationListenerDestruct(RuxServerPublicationListener* listener);

// Slot 0: a remote endpoint started a publication with this presence; 0 accepts it.
uint32_t RuxServerPublicationListenerPublished(RuxServerPublicationListener* listener,
                                               const RuxPresenceStatus* status);
// Slot 1: a publication was refreshed with a new presence; 0 accepts it.
uint32_t RuxServerPublicationListenerModified(RuxServerPublicationListener* listener,
                                              const RuxPresenceStatus* status);
// Slot 2: the publication of the entity ended.
void RuxServerPublicationListenerRemoved(RuxServerPublicationListener* listener,
                                         const RuxString* entity);
