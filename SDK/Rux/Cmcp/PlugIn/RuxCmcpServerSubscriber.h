#pragma once
// RuxCmcpServerSubscriber: the notifier side of one subscription that arrived on a new dialog while
// the application had registered a RuxServerSubscriptionListener with the CMCP stack. The packages
// of a server member ("participant", "selectedParticipant", "mesh") attach the subscriber to the
// member the session joined; any other package goes to the application's listener. Each
// notification it is given leaves as a notify command on its dialog, unless it repeats the last.
//
// Ownership: counted. The creator's reference is dropped once the subscribe has been processed;
// the dialog map holds one while the subscription lasts, each command in flight one, and the
// server member it is attached to one.
//
// Threads: commands run on the stack's receive thread; Notify and End on the caller's thread. The
// recursive lock guards state, listener and the last content, and is never held while calling out.

#include "RuxCmcpDialog.h"
#include "RuxMutex.h"
#include "RuxStringVector.h"
#include "RuxSubscription.h"
#include "RuxUri.h"

struct RuxCmcpSignalingStack;

enum RuxCmcpServerSubscriberState : uint32_t
{
    RUX_CMCPSERVERSUBSCRIBERSTATE_NEW = 0,
    RUX_CMCPSERVERSUBSCRIBERSTATE_ACTIVE = 1,
    RUX_CMCPSERVERSUBSCRIBERSTATE_TERMINATED = 2,
};

struct RuxCmcpServerSubscriber
{
    RuxCmcpDialog dialog;  // first: the dialog's handler finds the object from it
    RuxMutex lock;
    RuxRefCounter counter;
    RuxServerSubscription interface;
    RuxUri from;   // valid only while hasFrom
    bool hasFrom;  // a subscribe refused for its address ends the subscriber without one
    RuxString package;
    RuxStringVector resources;
    uint32_t state;
    RuxServerSubscriptionListener* handler;  // not owned; set only for the application's packages
    RuxCmcpSignalingStack* stack;
    RuxString lastContent;
};

// Storage from the stack's allocator, constructed in state NEW with count 1; null on failure.
RuxCmcpServerSubscriber* RuxCmcpServerSubscriberCreate(uint32_t dialogId, RuxRemoteEntity* remote,
                                                       RuxCmcpSignalingStack* stack);
uint32_t RuxCmcpServerSubscriberGetState(RuxCmcpServerSubscriber* subscriber);
