#pragma once
// RuxScipDialog: the record every SCIP session, subscription and publication embeds. It sends the
// owner's commands through the SCIP stack, routes each reply back to the owner's callback, hands
// the commands the stack dispatches to the owner's handler, and carries the refresher that keeps a
// session alive.
//
// Ownership: the dialog holds a reference on its remote entity from construction to destruction.
// Each command sent holds one reference on the owner until its reply callback has returned.
//
// Threads: replies arrive on protocol-stack threads, refresher timers fire on the stack's timer
// manager, commands go out from any thread. The refresher's lock covers its flags and time-out
// and is never held while sending or calling back.

#include <atomic>

#include "RuxMutex.h"
#include "RuxProtocolStack.h"
#include "RuxScip.h"
#include "RuxSharedPtr.h"
#include "RuxString.h"
#include "RuxTimer.h"
#include "RuxUri.h"

struct RuxScipSignalingStack;
struct RuxScipDialog;

// Receives a command addressed to the dialog; fills the reply (already 200 with dialog numbers).
typedef void (*RuxScipDialogCommandHandler)(RuxScipDialog* dialog, const char* from,
                                            const RuxScipCommand* command, RuxScipReply* reply);
// The first reply of the response, or null: noResponse tells a missing response from an unusable
// one.
typedef void (*RuxScipDialogReplyCallback)(RuxScipDialog* dialog, const RuxScipReply* reply,
                                           RuxTransaction* transaction, bool noResponse,
                                           void* userData);
typedef void (*RuxScipDialogFailureCallback)(RuxScipDialog* dialog);

struct RuxScipDialogRefresher
{
    uint32_t timeOut;  // seconds; 0 while stopped
    RuxTimer refreshTimer;
    RuxTimer watchdogTimer;
    bool started;
    bool alive;
    bool traffic;
    RuxScipDialog* dialog;
    RuxScipDialogFailureCallback failureCallback;
    RuxScipCommandBody* refreshCommand;
    RuxMutex lock;
    RuxAllocator* allocator;
};

struct RuxScipDialog
{
    uint32_t localNumber;
    std::atomic<uint32_t> remoteNumber;  // 0 while unknown
    RuxRefCounter* ownerCounter;
    RuxRemoteEntity* remote;
    RuxScipSignalingStack* stack;
    RuxScipDialogCommandHandler handler;
    RuxScipDialogRefresher refresher;
    RuxString from;
};

RuxScipDialog* RuxScipDialogConstruct(RuxScipDialog* dialog, uint32_t localNumber,
                                      RuxRefCounter* ownerCounter, RuxRemoteEntity* remote,
                                      RuxScipSignalingStack* stack,
                                      RuxScipDialogCommandHandler handler);
void RuxScipDialogDestruct(RuxScipDialog* dialog);
void RuxScipDialogAddReference(RuxScipDialog* dialog);
void RuxScipDialogRemoveReference(RuxScipDialog* dialog);
uint32_t RuxScipDialogGetLocalNumber(const RuxScipDialog* dialog);
uint32_t RuxScipDialogGetRemoteNumber(const RuxScipDialog* dialog);
void RuxScipDialogSetRemoteNumber(RuxScipDialog* dialog, uint32_t number);
void RuxScipDialogDispatchCommand(RuxScipDialog* dialog, const char* from,
                                  const RuxScipCommand* command, RuxScipReply* reply);
bool RuxScipDialogSetFromUri(RuxScipDialog* dialog, const RuxUri* uri);
// The transaction, or null when nothing was sent (the callback is then not called).
RuxTransaction* RuxScipDialogSendCommand(RuxScipDialog* dialog, const RuxScipCommandBody* body,
                                         RuxScipDialogReplyCallback callback, void* userData);

// ---- Refresher ----
// Keeps a copy of the body; a "sessionInitiate" copy carries the current time-out as "expires".
bool RuxScipDialogRefresherSetRefreshCommand(RuxScipDialogRefresher* refresher,
                                             const RuxScipCommandBody* body,
                                             RuxScipDialogFailureCallback failureCallback);
// Refreshes every timeOut/2 seconds while the peer is silent; a watchdog every 30 seconds ends
// the dialog through the failure callback when nothing came from the peer since the last tick.
void RuxScipDialogRefresherStart(RuxScipDialogRefresher* refresher, uint32_t timeOut);
void RuxScipDialogRefresherStop(RuxScipDialogRefresher* refresher);
void RuxScipDialogRefresherNoteTraffic(RuxScipDialogRefresher* refresher);
