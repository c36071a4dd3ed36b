#pragma once
// SCIP presence publications, both sides, each on a dialog of its own.
//
//  - RuxScipPublication: the publisher. Each RuxPublicationPublish sends one "publish" (a presence,
//    or expiry 0 to remove it); later publishes name the entity tag the server returned. A failure
//    ends it once through its RuxPublicationListener.
//  - RuxScipServerPublication: made by the stack for a "publish" that opens a dialog. It keeps the
//    entity, the entity tag and the expiry, and reports new, modified and removed presence to the
//    stack's RuxServerPublicationListener. Its entity tags are random, so that nobody but the
//    publisher that was told a tag can modify or remove the publication.
//
// Ownership: allocated from the stack's allocator and counted; the creator's reference, the
// registry's while the dialog is registered and one per command waiting for its reply. A dialog
// that ends or is refused leaves the registry.
//
// Threads: publish on application threads; commands and replies on protocol-stack threads. The
// lock is never held while a command is sent or a listener runs; the publisher's listener lock is
// held during its listener call.

#include "RuxPublication.h"
#include "RuxScipDialog.h"

struct RuxScipSignalingStack;

enum RuxScipPublicationState : uint32_t
{
    RUX_SCIP_PUBLICATION_IDLE = 0,
    RUX_SCIP_PUBLICATION_PUBLISHING = 1,
    RUX_SCIP_PUBLICATION_ENDED = 3,
};

struct RuxScipPublication
{
    RuxMutex lock;
    RuxMutex listenerLock;
    RuxRefCounter counter;
    RuxPublication interface;
    RuxString entityTag;  // empty until the first publishAck
    uint32_t expire;      // seconds, from the last publishAck
    RuxScipDialog dialog;
    uint32_t state;
    uint32_t reason;
    RuxPublicationListener* listener;
    RuxScipSignalingStack* stack;
};

enum RuxScipServerPublicationState : uint32_t
{
    RUX_SCIP_SERVERPUBLICATION_NEW = 0,
    RUX_SCIP_SERVERPUBLICATION_ACTIVE = 1,
    RUX_SCIP_SERVERPUBLICATION_ENDED = 2,
};

struct RuxScipServerPublication
{
    RuxMutex lock;
    RuxRefCounter counter;
    RuxScipDialog dialog;
    RuxString entity;     // of the presence last published
    RuxString entityTag;  // empty until a publication is admitted
    uint32_t expire;      // seconds
    uint32_t state;
    RuxScipSignalingStack* stack;
};

// A registered publisher in state idle with the creator's reference, or null.
RuxScipPublication* RuxScipPublicationCreate(RuxScipSignalingStack* stack, RuxRemoteEntity* remote,
                                             RuxPublicationListener* listener);
RuxPublication* RuxScipPublicationGetInterface(RuxScipPublication* publication);

// A registered publication awaiting its first "publish", with the creator's reference, or null.
RuxScipServerPublication* RuxScipServerPublicationCreate(RuxScipSignalingStack* stack,
                                                         RuxRemoteEntity* remote);
RuxScipDialog* RuxScipServerPublicationGetDialog(RuxScipServerPublication* publication);
