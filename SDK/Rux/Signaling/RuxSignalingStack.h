#pragma once
// The signaling stack as a protocol plug-in implements it: it creates sessions (peers),
// conference memberships, subscriptions and publications towards remote endpoints, and holds the
// listeners that hear about incoming ones. The user keeps a plain pointer to the stack; the stack
// lives from its construction by the plug-in to its destruction (there is no reference count).
//
// The stack object's first member points to the operation table; the rest belongs to the
// plug-in. The slot order is the contract between independently built plug-ins and their users:
// never reorder, insert or remove a slot. Every slot is mandatory; the dispatch functions call it
// without a check, with the stack first.
//
// Listener registrations (slots 5 to 8) last until replaced or cleared. The plug-in guards them
// with one recursive lock, which it also holds while it calls RuxSignalingPeerListenerInitiated
// and the incoming-subscription and incoming-publication listeners: a listener may register
// listeners from inside those callbacks, and other threads wait until the callback returns.

#include "RuxConferenceMember.h"
#include "RuxConferenceMembership.h"
#include "RuxPublication.h"
#include "RuxServerPublicationListener.h"
#include "RuxSignalingPeer.h"
#include "RuxSubscription.h"
#include "RuxTransportAddress.h"

struct RuxSignalingStack;

struct RuxSignalingStackOps
{
    /* 0 */ bool (*getLocalUris)(RuxSignalingStack*, RuxVector_RuxUri* uris);
    /* 1 */ RuxSignalingPeer* (*createPeer)(RuxSignalingStack*, const RuxUri* remote,
                                            const RuxTransportAddress* address,
                                            RuxSignalingPeerListener* listener);
    /* 2 */ RuxConferenceMembership* (*createMembership)(RuxSignalingStack*, const char* conference,
                                                         RuxSignalingPeer* peer,
                                                         RuxConferenceMembershipListener* listener,
                                                         const char* meshId);
    /* 3 */ RuxSubscription* (*createSubscription)(RuxSignalingStack*, const RuxUri* remote,
                                                   const RuxTransportAddress* address,
                                                   const char* package,
                                                   const RuxStringVector* resources,
                                                   RuxSubscriptionListener* listener);
    /* 4 */ RuxPublication* (*createPublication)(RuxSignalingStack*, const RuxUri* remote,
                                                 const RuxTransportAddress* address,
                                                 RuxPublicationListener* listener);
    /* 5 */ void (*setPeerListener)(RuxSignalingStack*, RuxSignalingPeerListener* listener,
                                    const RuxUri* localUri);
    /* 6 */ void (*setMemberListener)(RuxSignalingStack*, RuxConferenceMemberListener* listener);
    /* 7 */ void (*setSubscriptionListener)(RuxSignalingStack*,
                                            RuxServerSubscriptionListener* listener);
    /* 8 */ void (*setPublicationListener)(RuxSignalingStack*,
                                           RuxServerPublicationListener* listener);
};

// Fills ops from the nine functions in slot order.
RuxSignalingStackOps* RuxSignalingStackOpsConstruct(
    RuxSignalingStackOps* ops, decltype(RuxSignalingStackOps::getLocalUris) f0,
    decltype(RuxSignalingStackOps::createPeer) f1,
    decltype(RuxSignalingStackOps::createMembership) f2,
    decltype(RuxSignalingStackOps::createSubscription) f3,
    decltype(RuxSignalingStackOps::createPublication) f4,
    decltype(RuxSignalingStackOps::setPeerListener) f5,
    decltype(RuxSignalingStackOps::setMemberListener) f6,
    decltype(RuxSignalingStackOps::setSubscriptionListener) f7,
    decltype(RuxSignalingStackOps::setPublicationListener) f8);

struct RuxSignalingStack
{
    const RuxSignalingStackOps* ops;
};

RuxSignalingStack* RuxSignalingStackConstruct(RuxSignalingStack* stack,
                                              const RuxSignalingStackOps* ops);
void RuxSignalingStackDestruct(RuxSignalingStack* stack);

typedef RuxSignalingStack* RuxSignalingStackPtr;
RUX_VECTOR_INSTANCE(RuxSignalingStackPtr);

// Slot 0: appends the URIs of all listening addresses; what uris held stays.
bool RuxSignalingStackGetLocalUris(RuxSignalingStack* stack, RuxVector_RuxUri* uris);
// Slot 1: a new outgoing peer with one reference for the caller, or null. address may be null:
// the URI's host and port are then resolved through the transport its "transport" names.
RuxSignalingPeer* RuxSignalingStackCreatePeer(RuxSignalingStack* stack, const RuxUri* remote,
                                              const RuxTransportAddress* address,
                                              RuxSignalingPeerListener* listener);
// Slot 2: a membership of the conference over peer (which the caller keeps alive during the
// call), with one reference for the caller, or null. meshId may be null.
RuxConferenceMembership* RuxSignalingStackCreateMembership(
    RuxSignalingStack* stack, const char* conference, RuxSignalingPeer* peer,
    RuxConferenceMembershipListener* listener, const char* meshId);
// Slot 3: a subscription to package of the remote, or null.
RuxSubscription* RuxSignalingStackCreateSubscription(RuxSignalingStack* stack, const RuxUri* remote,
                                                     const RuxTransportAddress* address,
                                                     const char* package,
                                                     const RuxStringVector* resources,
                                                     RuxSubscriptionListener* listener);
// Slot 4: a publication towards the remote, or null.
RuxPublication* RuxSignalingStackCreatePublication(RuxSignalingStack* stack, const RuxUri* remote,
                                                   const RuxTransportAddress* address,
                                                   RuxPublicationListener* listener);
// Slot 5: with a local URI, the listener for incoming peers addressed to it (null removes that
// entry); without one, the default listener for all other incoming peers.
void RuxSignalingStackSetPeerListener(RuxSignalingStack* stack, RuxSignalingPeerListener* listener,
                                      const RuxUri* localUri);
// Slot 6: the listener of conference joins, or null.
void RuxSignalingStackSetMemberListener(RuxSignalingStack* stack,
                                        RuxConferenceMemberListener* listener);
// Slot 7: the listener of incoming subscriptions, or null (they are then refused).
void RuxSignalingStackSetSubscriptionListener(RuxSignalingStack* stack,
                                              RuxServerSubscriptionListener* listener);
// Slot 8: the listener of incoming publications, or null (they are then refused).
void RuxSignalingStackSetPublicationListener(RuxSignalingStack* stack,
                                             RuxServerPublicationListener* listener);
