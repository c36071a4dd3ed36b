#pragma once
// RuxCmcpDialog: the pairing of one local dialog id with the peer's id for the same conversation,
// embedded at a fixed position in every CMCP dialog owner (membership, subscription, server member,
// server subscriber). It holds both ids, the remote entity the dialog's commands travel over (one
// reference), the owner's reference counter and the owner's command handler.
//
// The dialog sends one command at a time as a request through the CMCP stack and turns the answer,
// or its absence, into exactly one call of the completion. Each outstanding command holds a
// reference on the owner, so the owner outlives every completion that refers to it.
//
// Threads: SendCommand runs on the owner's caller; ProcessCommand on the receive thread;
// ProcessResponse and the completion on the thread that delivers the response, or on the timer
// thread when the request gave up. The record has no lock: the ids and the entity are set before
// the dialog is published in the stack's map, and the remote id, written later by the stack and by
// the owner, is atomic.

#include <atomic>

#include "RuxCmcp.h"
#include "RuxRemoteEntity.h"
#include "RuxSharedPtr.h"
#include "RuxTransaction.h"

struct RuxCmcpSignalingStack;
struct RuxCmcpDialog;

// The owner's handler of a command addressed to the dialog. The reply arrives with result 200 and
// the dialog ids filled in; the handler may change its result. answered (may be null) runs once
// the answer that holds the handler's reply has been handed to the remote entity, or was given up:
// what the command ends (the session the answer travels in, for one) may only go then.
struct RuxCmcpDialogHandler
{
    void (*processCommand)(RuxCmcpDialog* dialog, const char* from, const RuxCmcpCommand* command,
                           RuxCmcpReply* reply);
    void (*answered)(RuxCmcpDialog* dialog);
};

// Called once per sent command: with the first reply of the answer, or with a null reply and
// noResponse true when no answer came at all, false when one came that cannot be used.
typedef void (*RuxCmcpDialogCompletion)(RuxCmcpDialog* dialog, const RuxCmcpReply* reply,
                                        RuxTransaction* transaction, bool noResponse);

struct RuxCmcpDialog
{
    uint32_t localId;
    std::atomic<uint32_t> remoteId;  // 0 while unknown
    RuxRefCounter* owner;
    RuxRemoteEntity* remote;
    RuxCmcpSignalingStack* stack;
    const RuxCmcpDialogHandler* handler;
};

// Stores the fields with remote id 0 and takes a reference on the remote entity.
RuxCmcpDialog* RuxCmcpDialogConstruct(RuxCmcpDialog* dialog, uint32_t localId, RuxRefCounter* owner,
                                      RuxRemoteEntity* remote, RuxCmcpSignalingStack* stack,
                                      const RuxCmcpDialogHandler* handler);
// Gives back the remote entity's reference.
void RuxCmcpDialogDestruct(RuxCmcpDialog* dialog);
// Owner references; the last one runs the owner's deleter.
void RuxCmcpDialogAddReference(RuxCmcpDialog* dialog);
void RuxCmcpDialogRemoveReference(RuxCmcpDialog* dialog);
uint32_t RuxCmcpDialogGetLocalId(const RuxCmcpDialog* dialog);
uint32_t RuxCmcpDialogGetRemoteId(const RuxCmcpDialog* dialog);
void RuxCmcpDialogSetRemoteId(RuxCmcpDialog* dialog, uint32_t remoteId);
// Hands a command that names the dialog to the owner's handler.
void RuxCmcpDialogProcessCommand(RuxCmcpDialog* dialog, const char* from,
                                 const RuxCmcpCommand* command, RuxCmcpReply* reply);
// Tells the owner that the answer to the commands it processed went out (or was given up).
void RuxCmcpDialogAnswered(RuxCmcpDialog* dialog);
// The kind's enumerator name without "RUXCMCPCOMMANDBODY_"; "Unknown enum" for kind 0 and any
// value that is no kind.
const char* RuxCmcpDialogGetCommandName(uint32_t kind);
// Sends the body as one command of the dialog. Only a conferenceJoin or a subscribe may go out
// before the peer's id is known; any other command is refused then (ERROR "%s missing remote
// dialog ID"). Null when nothing was sent; the completion (which may be null) is then not called.
RuxTransaction* RuxCmcpDialogSendCommand(RuxCmcpDialog* dialog, const RuxCmcpCommandBody* body,
                                         RuxCmcpDialogCompletion completion);
// The protocol stack's completion of a sent command; context is the send context of SendCommand.
void RuxCmcpDialogProcessResponse(RuxTransaction* transaction, const RuxResponse* response,
                                  void* context);
