#pragma once
// RuxCmcpServerMember: the focus side of one conference membership, kept for an endpoint that
// joined through a conferenceJoin on a new dialog while the application had registered a
// RuxConferenceMemberListener with the CMCP stack. It runs the join / accept / leave exchange,
// answers the member's commands and hands every decision to that listener (the focus).
//
// Ownership: counted. The creator's reference is dropped by the stack once the join that created
// the member has been processed; while registered, the dialog map and the member registry hold one
// each; every command in flight holds one; the focus holds what it takes through the interface.
//
// Threads: commands and the Accept's answer run on the stack's receive thread (the answer that
// never came on the timer thread); the interface runs on the focus's threads. The recursive lock
// guards state and focus and is never held while the focus is called or a command is sent, so the
// focus may call the member back from inside its callbacks.

#include "RuxCmcpDialog.h"
#include "RuxConferenceMember.h"
#include "RuxMutex.h"
#include "RuxSubscription.h"

struct RuxCmcpSignalingStack;

enum RuxCmcpServerMemberState : uint32_t
{
    RUX_CMCPSERVERMEMBERSTATE_IDLE = 0,
    RUX_CMCPSERVERMEMBERSTATE_AUTHORIZING = 1,
    RUX_CMCPSERVERMEMBERSTATE_ACCEPTED = 2,
    RUX_CMCPSERVERMEMBERSTATE_WAITACCEPT = 3,
    RUX_CMCPSERVERMEMBERSTATE_JOINED = 4,
    RUX_CMCPSERVERMEMBERSTATE_LEAVING = 5,
    RUX_CMCPSERVERMEMBERSTATE_TERMINATED = 6,
};

// The packages a member serves through the subscriptions attached to it.
enum RuxCmcpServerMemberPackage : uint32_t
{
    RUX_CMCPSERVERMEMBERPACKAGE_PARTICIPANT = 0,
    RUX_CMCPSERVERMEMBERPACKAGE_SELECTED = 1,
    RUX_CMCPSERVERMEMBERPACKAGE_MESH = 2,
};

struct RuxCmcpServerMember
{
    RuxCmcpDialog dialog;  // first: the dialog's handler and completions find the object from it
    RuxMutex lock;
    // Held while a package's state is read and sent (a subscription's first state, the focus's
    // notifications): a state read before a change never goes out after the change's own.
    RuxMutex notifyLock;
    RuxRefCounter counter;
    RuxConferenceMember interface;
    RuxString conference;
    RuxString meshId;
    uint32_t state;
    RuxConferenceMemberListener* focus;     // not owned; null until the join asked one
    RuxServerSubscription* subscribers[3];  // by package, one reference each
    RuxCmcpSignalingStack* stack;
};

// Registers "RuxCmcpServerMember" while it is unset.
bool RuxCmcpServerMemberRegisterCategory(void);
// Storage from the stack's allocator, constructed in state IDLE with count 1; null on failure.
RuxCmcpServerMember* RuxCmcpServerMemberCreate(uint32_t dialogId, RuxRemoteEntity* remote,
                                               RuxCmcpSignalingStack* stack);
RuxCmcpServerMember* RuxCmcpServerMemberFromDialog(RuxCmcpDialog* dialog);
uint32_t RuxCmcpServerMemberGetState(RuxCmcpServerMember* member);
// Ends the member once: the focus hears the reason and the stack forgets the member.
void RuxCmcpServerMemberSetTerminated(RuxCmcpServerMember* member, int reason);
// Attaches the subscription for the package in place of the previous one (which is ended locally,
// without signaling, and released) and sends it the focus's current state of the package when the
// focus provides one.
void RuxCmcpServerMemberAttach(RuxCmcpServerMember* member, RuxCmcpServerMemberPackage package,
                               RuxServerSubscription* subscription);

// For tests: called on the thread whose notification (or a subscription's first state) finds
// another one of the member under way, just before it waits for it; null, the default, in the
// program. Any thread may set it.
typedef void (*RuxCmcpServerMemberOrderWaitHook)(RuxCmcpServerMember* member);
void RuxCmcpServerMemberSetOrderWaitHook_(RuxCmcpServerMemberOrderWaitHook hook);
