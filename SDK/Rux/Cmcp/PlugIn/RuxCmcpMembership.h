#pragma once
// RuxCmcpMembership: the client side of one conference membership towards a conference focus. It
// joins the conference, waits for the focus to accept or reject, subscribes to the packages
// "participant", "selectedparticipant" and, with a mesh id, "mesh", turns their notifications
// into roster, selection and mesh reports, sends show and show-selected requests and generic
// data, and leaves. The application reaches it through the RuxConferenceMembership interface and
// hears from it through its RuxConferenceMembershipListener, one report at a time, in the order
// the reports arose.
//
// Ownership: counted. The construction reference becomes the application's; the stack's
// dialog-map entry and each command in flight hold one more. The three subscriptions belong to the
// membership and are abandoned when it is destroyed.
//
// Threads: application calls run on the caller's thread; commands from the focus, notifications
// and answers on the stack's receive thread; answers that never came on the timer thread. State is
// decided under the state mutex, which is never held while the listener mutex is taken, a listener
// slot runs, a command is sent, a subscription is driven or the dialog is removed. The listener
// mutex is held while a slot runs, so Stop (slot 2) waits for a running slot and none starts after
// it; a slot may call the membership back (both mutexes are recursive). Reports are handed on by
// whichever thread created the first of a run, so they never run concurrently.

#include <deque>

#include "RuxCmcpDialog.h"
#include "RuxConferenceMembership.h"
#include "RuxMutex.h"
#include "RuxStdAllocator.h"
#include "RuxSubscription.h"

struct RuxCmcpSignalingStack;
struct RuxCmcpMembershipEvent;

enum RuxCmcpMembershipState : uint32_t
{
    RUX_CMCPMEMBERSHIPSTATE_IDLE = 0,
    RUX_CMCPMEMBERSHIPSTATE_JOINING = 1,
    RUX_CMCPMEMBERSHIPSTATE_JOINED = 2,
    RUX_CMCPMEMBERSHIPSTATE_LEAVEPENDING = 3,
    RUX_CMCPMEMBERSHIPSTATE_ACTIVE = 4,
    RUX_CMCPMEMBERSHIPSTATE_LEAVING = 5,
    RUX_CMCPMEMBERSHIPSTATE_TERMINATED = 6,
};

using RuxCmcpMembershipEventQueue =
    std::deque<RuxCmcpMembershipEvent*, RuxStdAllocator<RuxCmcpMembershipEvent*>>;

struct RuxCmcpMembership
{
    RuxCmcpDialog dialog;  // first: the dialog's handler and completions find the object from it
    RuxMutex stateMutex;   // state, delivering, queue, the focus's leave, pending and clean
    RuxMutex listenerMutex;
    RuxRefCounter counter;
    RuxConferenceMembership interface;
    RuxSubscriptionListener subscriptionListener;  // given to the three subscriptions
    RuxString conference;
    RuxString meshId;
    bool hasMesh;
    RuxRawStorage<RuxCmcpMembershipEventQueue> events;
    RuxSubscription* participants;
    RuxSubscription* selected;
    RuxSubscription* meshes;  // null without a mesh id
    RuxCmcpMembershipState state;
    bool delivering;
    bool focusLeft;                             // the focus's leave waits for its answer to go out
    RuxCmcpMembershipEvent* endedByFocus;       // its report (null when none could be made)
    uint32_t pending;                           // leave steps outstanding
    bool clean;                                 // no leave step failed
    RuxConferenceMembershipListener* listener;  // null after Stop
    RuxCmcpSignalingStack* stack;
};

// Allocates from the stack's allocator and constructs; null on failure.
RuxCmcpMembership* RuxCmcpMembershipCreate(uint32_t dialogId, RuxRemoteEntity* remote,
                                           const char* conference,
                                           RuxConferenceMembershipListener* listener,
                                           const char* meshId, RuxCmcpSignalingStack* stack);
// Builds the membership in state IDLE with its subscriptions (not started) and one reference;
// null (nothing left built) on failure.
RuxCmcpMembership* RuxCmcpMembershipConstruct(RuxCmcpMembership* membership, uint32_t dialogId,
                                              RuxRemoteEntity* remote, const char* conference,
                                              RuxConferenceMembershipListener* listener,
                                              const char* meshId, RuxCmcpSignalingStack* stack);
void RuxCmcpMembershipDestruct(RuxCmcpMembership* membership);

// Interface slots.
bool RuxCmcpMembershipJoin(RuxConferenceMembership* membership);
bool RuxCmcpMembershipLeave(RuxConferenceMembership* membership);
void RuxCmcpMembershipAbandon(RuxConferenceMembership* membership);
bool RuxCmcpMembershipShowOn(RuxConferenceMembership* membership, uint32_t sourceId,
                             const RuxShowParameters* parameters);
bool RuxCmcpMembershipShowAuto(RuxConferenceMembership* membership, uint32_t sourceId);
bool RuxCmcpMembershipShowOff(RuxConferenceMembership* membership, uint32_t sourceId);
bool RuxCmcpMembershipSetAudioCount(RuxConferenceMembership* membership, uint32_t count);
// Generations 0 to 95: item i is generation numbers[i] (i when numbers is null), on when flags[i]
// (defaultOn when flags is null); later items replace earlier ones of the same number, numbers
// from 96 on are ignored. Sent in increasing order; offForMissing lists the others as off.
bool RuxCmcpMembershipSetGenerations(RuxConferenceMembership* membership, const uint32_t* numbers,
                                     const uint8_t* flags, bool defaultOn,
                                     const RuxShowParameters* parameters, uint32_t count,
                                     bool offForMissing);
bool RuxCmcpMembershipSetSelfViewPolicy(RuxConferenceMembership* membership, uint32_t policy);
bool RuxCmcpMembershipSetDynamicViewPolicy(RuxConferenceMembership* membership,
                                           bool showEvenIfStatic);
// Only while joining or active.
bool RuxCmcpMembershipSendGenericData(RuxConferenceMembership* membership, const char* source,
                                      const char* destination, const char* protocol,
                                      const char* content, uint32_t length);

// The dialog's handler for commands from the focus.
void RuxCmcpMembershipProcessCommand(RuxCmcpDialog* dialog, const char* from,
                                     const RuxCmcpCommand* command, RuxCmcpReply* reply);
void RuxCmcpMembershipOnJoinAnswer(RuxCmcpDialog* dialog, const RuxCmcpReply* reply,
                                   RuxTransaction* transaction, bool noResponse);
void RuxCmcpMembershipOnLeaveAnswer(RuxCmcpDialog* dialog, const RuxCmcpReply* reply,
                                    RuxTransaction* transaction, bool noResponse);
