#pragma once
// RuxScipSession: one SCIP session between two endpoints. It runs the offer/answer exchange of
// capabilities (translated to and from SCEL), acceptance, re-initiates and updates, generic
// commands (CMCP content among them), keep-alive refreshes and termination, implements the peer
// interface and reports to its peer listener.
//
// Ownership: allocated from the stack's allocator; freed by its counter's deleter when the last
// reference goes (the creator's, the registry's while the session is registered, one per command
// waiting for its reply).
//
// Threads: commands and replies arrive on protocol-stack threads, refreshes on timer threads, peer
// operations on application threads. The session lock guards every member and is not held while
// sending or while calling the listener (except RemoteUpdated after an update's reply). Listener
// calls pass through a gate that RuxSignalingPeerStop closes.

#include "RuxCallbackGuard.h"
#include "RuxScipDialog.h"
#include "RuxSignalingPeer.h"

struct RuxScipSignalingStack;

enum RuxScipSessionState : uint32_t
{
    RUX_SCIP_SESSION_IDLE = 0,
    RUX_SCIP_SESSION_INITIATING = 1,
    RUX_SCIP_SESSION_WAIT_REMOTE_ACCEPT = 2,
    RUX_SCIP_SESSION_AUTHORIZING = 3,
    RUX_SCIP_SESSION_WAIT_LOCAL_ANSWER = 4,
    RUX_SCIP_SESSION_WAIT_LOCAL_ACCEPT = 5,
    RUX_SCIP_SESSION_DELAY_ACCEPT = 6,
    RUX_SCIP_SESSION_ACTIVE = 7,
    RUX_SCIP_SESSION_TERMINATING = 8,
    RUX_SCIP_SESSION_TERMINATED = 9,
};

enum RuxScipUpdateState : uint32_t
{
    RUX_SCIP_UPDATE_IDLE = 0,
    RUX_SCIP_UPDATE_INITIATING = 1,
    RUX_SCIP_UPDATE_WAIT_LOCAL_ANSWER = 2,
    RUX_SCIP_UPDATE_WAIT_LOCAL_ACCEPT = 3,
    RUX_SCIP_UPDATE_WAIT_REMOTE_ACCEPT = 4,
};

struct RuxScipSession
{
    RuxMutex lock;
    RuxRefCounter counter;
    RuxCallbackGate gate;
    RuxSignalingPeer peer;
    RuxScipDialog dialog;
    RuxCapabilities localCapabilities;
    RuxCapabilities remoteCapabilities;
    RuxString localDisplayText;
    RuxString remoteDisplayText;
    RuxString remoteUri;
    RuxString remoteTo;
    RuxVector_RuxIdentity remoteIdentities;
    RuxVector_RuxIdentity localIdentities;
    RuxString localEndpointId;
    RuxString remoteEndpointId;
    uint32_t state;
    uint32_t incomingUpdateState;
    uint32_t outgoingUpdateState;
    bool incomingReinitiatePending;
    bool outgoingUpdatePending;
    bool reinitiatePostponed;
    bool terminateDeferred;
    bool incoming;
    RuxSignalingPeerListener* listener;
    RuxScipSignalingStack* stack;
    RuxAllocator* allocator;
};

// A registered session with the creator's reference, or null.
RuxScipSession* RuxScipSessionCreate(RuxScipSignalingStack* stack, const char* remoteUri,
                                     RuxRemoteEntity* remote, RuxSignalingPeerListener* listener);
RuxSignalingPeer* RuxScipSessionGetPeer(RuxScipSession* session);
RuxScipDialog* RuxScipSessionGetDialog(RuxScipSession* session);
// The state name as logs print it.
const char* RuxScipSessionStateName(uint32_t state);
