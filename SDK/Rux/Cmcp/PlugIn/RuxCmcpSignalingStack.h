#pragma once
// RuxCmcpSignalingStack: the CMCP endpoint of one session signaling stack, which embeds it,
// constructs and destroys it with itself and forwards to it.
//
// CMCP has no transport of its own: the embedded protocol stack runs in tunnel mode, and every
// packet travels as generic data of protocol "CMCP" on the signaling peer (the session) behind its
// remote entity; generic data of that protocol that arrives on a session comes back through
// RuxCmcpSignalingStackProcessContent. The stack keeps the map of every dialog it serves, parses
// each received commands document, checks its version, routes each command to its dialog and
// answers with one replies document. Its dialogs' commands leave as requests, one command each,
// sent once and given up 30 seconds later without a response.
//
// Ownership: each dialog-map entry holds one reference on the dialog's owner. The stack empties
// nothing when it is destroyed: dialog owners are terminated before the stack goes.
//
// Threads: the thread that delivers received generic data runs the whole receive path (dialog
// handlers included) and the completions of answered requests; the timer manager's thread runs
// the completions of requests that gave up; application calls run on their caller's thread. The
// stack's mutex guards the next dialog id and the map only, and is never held while calling out.
// Commands are accepted only from the remote entity of the dialog they name.

#include <string>
#include <unordered_map>

#include "RuxCmcp.h"
#include "RuxCmcpDialog.h"
#include "RuxConferenceMember.h"
#include "RuxConferenceMembership.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxProtocolStack.h"
#include "RuxSignalingPeer.h"
#include "RuxStdAllocator.h"
#include "RuxStringVector.h"
#include "RuxSubscription.h"

using RuxCmcpDialogMap =
    std::unordered_map<uint32_t, RuxCmcpDialog*, std::hash<uint32_t>, std::equal_to<uint32_t>,
                       RuxStdAllocator<std::pair<const uint32_t, RuxCmcpDialog*>>>;

using RuxCmcpRegistryKey = std::basic_string<char, std::char_traits<char>, RuxStdAllocator<char>>;
struct RuxCmcpRegistryHash
{
    size_t operator()(const RuxCmcpRegistryKey& key) const noexcept
    {
        size_t hash = 0;
        for (unsigned char c : key) hash = hash * 33 + c;
        return hash;
    }
};
struct RuxCmcpServerMember;
using RuxCmcpMemberRegistry = std::unordered_multimap<
    RuxCmcpRegistryKey, RuxCmcpServerMember*, RuxCmcpRegistryHash,
    std::equal_to<RuxCmcpRegistryKey>,
    RuxStdAllocator<std::pair<const RuxCmcpRegistryKey, RuxCmcpServerMember*>>>;

struct RuxCmcpSignalingStack
{
    RuxMutex mutex;
    // Held while a request is handed over and logged: its completion, which may run on a receive
    // thread before the hand-over returns, waits for it so that the transaction is still there
    // to be logged.
    RuxMutex sendLock;
    RuxProtocolStack protocolStack;
    RuxProtocolStackParameters listenerParameters;
    RuxRawStorage<RuxCmcpDialogMap> dialogs;  // local dialog id -> dialog
    // Remote URI of the session -> server member, one reference each.
    RuxRawStorage<RuxCmcpMemberRegistry> members;
    uint32_t nextDialogId;
    RuxConferenceMemberListener* membershipHandler;      // asked about incoming joins; may be null
    RuxServerSubscriptionListener* subscriptionHandler;  // asked about incoming subscribes
    RuxAllocator* allocator;
};

// Registers "RuxCmcpSignaling" and "RuxCmcpServerSubscriber", each only while it is unset.
bool RuxCmcpSignalingStackRegisterCategories(void);
RuxLogCategory RuxCmcpSignalingStackGetLogCategory(void);

// Builds the stopped stack on the given timer manager; null (nothing left built) on failure.
RuxCmcpSignalingStack* RuxCmcpSignalingStackConstruct(RuxCmcpSignalingStack* stack,
                                                      RuxTimerManager* timerManager,
                                                      RuxAllocator* allocator);
// Stops and destroys the protocol stack (joining its deletion thread), then the rest.
void RuxCmcpSignalingStackDestruct(RuxCmcpSignalingStack* stack);
// Registers the listener URI as a tunnel; remote entities always use the first one registered.
bool RuxCmcpSignalingStackAddListener(RuxCmcpSignalingStack* stack, const RuxUri* uri);
// False when already started.
bool RuxCmcpSignalingStackStart(RuxCmcpSignalingStack* stack);
void RuxCmcpSignalingStackStop(RuxCmcpSignalingStack* stack);
// One packet text that arrived as generic data "CMCP" on the peer.
void RuxCmcpSignalingStackProcessContent(RuxCmcpSignalingStack* stack, RuxSignalingPeer* peer,
                                         const char* content);

// A client membership of the conference towards the session's remote end, on a remote entity of
// its own (fresh tags on both URIs), with its dialog entered in the map; its interface with the
// construction reference for the caller, or null (no tunnel listener, no memory). meshId may be
// null; with one, the listener must provide its mesh slots.
RuxConferenceMembership* RuxCmcpSignalingStackCreateMembership(
    RuxCmcpSignalingStack* stack, const char* conference, RuxSignalingPeer* peer,
    RuxConferenceMembershipListener* listener, const char* meshId);
// The handlers of the focus side, stored under the mutex (null clears). A handler that is replaced
// may still receive one call that was already under way.
void RuxCmcpSignalingStackSetCallback(RuxCmcpSignalingStack* stack,
                                      RuxConferenceMemberListener* handler);
void RuxCmcpSignalingStackSetSubscriptionHandler(RuxCmcpSignalingStack* stack,
                                                 RuxServerSubscriptionListener* handler);
// A client subscription over the remote entity with the next dialog id, its dialog entered in the
// map; its interface with the construction reference for the caller, or null.
RuxSubscription* RuxCmcpSignalingStackCreateSubscription(RuxCmcpSignalingStack* stack,
                                                         RuxRemoteEntity* remote,
                                                         const char* package,
                                                         const RuxStringVector* resources,
                                                         RuxSubscriptionListener* listener);

// ---- For the dialog owners ----
// Records the membership handler (read under the mutex) in *focus and, when there is one, asks it
// about the join without the mutex; *accepted is its answer (false for an empty slot).
void RuxCmcpSignalingStackCallFocus(RuxCmcpSignalingStack* stack, RuxConferenceMember* member,
                                    RuxConferenceMemberListener** focus, RuxSignalingPeer* peer,
                                    const char* conference, const char* meshId, bool* accepted);
// The member that the session of the entity joined to the conference (exact text), with a
// reference for the caller; null when there is none.
RuxCmcpServerMember* RuxCmcpSignalingStackFindMember(RuxCmcpSignalingStack* stack,
                                                     RuxRemoteEntity* remote,
                                                     const RuxString* conference);
// Records the subscription handler (read under the mutex) in *handler and, when there is one, asks
// it about the subscription without the mutex; *status is its answer.
void RuxCmcpSignalingStackCallSubscriptionHandler(RuxCmcpSignalingStack* stack,
                                                  RuxServerSubscription* subscription,
                                                  RuxServerSubscriptionListener** handler,
                                                  const RuxUri* from, const char* package,
                                                  const RuxStringVector* resources,
                                                  uint32_t* status);
RuxLogCategory RuxCmcpServerSubscriberGetLogCategory_(void);
// Drops the member's registry entry and its reference; nothing when absent.
void RuxCmcpSignalingStackRemoveMember(RuxCmcpSignalingStack* stack, RuxCmcpServerMember* member);
// The next local dialog id, from 1 on, never reused while the stack lives.
uint32_t RuxCmcpSignalingStackNextDialogId(RuxCmcpSignalingStack* stack);
// Inserts the dialog under its local id, with a reference on its owner; false when the id is taken
// or the insertion fails.
bool RuxCmcpSignalingStackAddDialog(RuxCmcpSignalingStack* stack, RuxCmcpDialog* dialog);
// Erases the entry and drops its reference; nothing when absent.
void RuxCmcpSignalingStackRemoveDialog(RuxCmcpSignalingStack* stack, uint32_t localId);
// The dialog with a reference on its owner for the caller, or null.
RuxCmcpDialog* RuxCmcpSignalingStackFindDialog(RuxCmcpSignalingStack* stack, uint32_t localId);
// The session behind a tunnel-mode remote entity of this stack (no reference taken).
RuxSignalingPeer* RuxCmcpSignalingStackGetPeer(RuxCmcpSignalingStack* stack,
                                               RuxRemoteEntity* remote);
// A new remote entity towards the peer's remote URI with a fresh tag, whose packets carry the
// listener URI with another fresh tag as their source; with a reference for the caller, or null.
RuxRemoteEntity* RuxCmcpSignalingStackCreateRemote_(RuxCmcpSignalingStack* stack,
                                                    RuxSignalingPeer* peer);
// Sends the commands as one request to the remote entity; completion runs once with the response
// or without one. Null (nothing logged) when the request could not be built or handed over.
// Returns once no request is being handed over; completions of sent requests begin with it.
void RuxCmcpSignalingStackWaitForSend_(RuxCmcpSignalingStack* stack);
RuxTransaction* RuxCmcpSignalingStackSendCommands_(RuxCmcpSignalingStack* stack,
                                                   RuxRemoteEntity* remote,
                                                   const RuxCmcpCommand* commands, size_t count,
                                                   RuxTransactionCallback completion,
                                                   void* context);
// One INFO line per command: "%s Request %u <%s>".
void RuxCmcpSignalingStackLogCommands_(const RuxCmcpCommands* commands, uint32_t transactionId,
                                       bool outgoing);
// One line per reply, INFO for 2xx results and ERROR otherwise; ERROR for a version mismatch.
void RuxCmcpSignalingStackLogReplies_(const RuxCmcpReplies* replies, uint32_t transactionId,
                                      uint32_t kind, bool outgoing);
// Appends ";tag=" and 16 upper-case hexadecimal digits from the random service; false (the string
// unchanged) when the random bytes or the append fail.
bool RuxCmcpSignalingStackAppendTag(RuxString* string);
// The secret element names of CMCP documents beyond the shared ones, for the redaction of
// SENT/RECEIVED lines.
const char* const* RuxCmcpSignalingStackSecretNames(void);
