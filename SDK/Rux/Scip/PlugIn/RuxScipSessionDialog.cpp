/*
 * Runs one SCIP call session: it turns application calls made through the peer table into commands
 * for the remote side, and turns the remote side's commands and replies into state changes and
 * listener calls. A state field drives the setup and teardown, while separate incoming and
 * outgoing update states track re-initiates within an active session. Calls can arrive on
 * application and transport threads, so the code usually decides and records the new state under
 * the session lock, then sends commands or calls the listener after releasing it. Ending a session
 * marks it terminated, stops the refresher and takes its dialog out of the stack's registry, and
 * the terminated state keeps a second path from repeating that work. The session lives by a
 * reference count whose last release destructs and frees it.
 */
#include "RuxScipSessionDialog.h"

#include <cstring>
#include <new>

#include "RuxProtocolShowParameters.h"
#include "RuxScelTranslation.h"
#include "RuxScipResult.h"
#include "RuxScipSignalingStack.h"
#include "RuxTransportManager.h"

#define LOGCAT RuxScipSessionDialogGetLogCategory()

namespace
{
// The one result that IsOk takes as a positive reply; the acknowledgement handlers treat any other
// value as a refusal.
constexpr int32_t kResultOk = 200;
// Used both as the "expires" value in the refresh command and as the interval handed to the
// refresher, so the two sides work from the same figure. Change it here and both follow.
constexpr uint32_t kRefreshTimeOut = 15;

// Indexed directly by the session state, so the order must match the values of the
// RUX_SCIP_SESSION_ constants. A state added in the middle of those constants needs its name added
// at the same place here, or the later states are logged under wrong names.
const char* const kStateNames[] = {"idle",
                                   "initiating",
                                   "wait remote accept",
                                   "authorizing",
                                   "wait local answer",
                                   "wait local accept",
                                   "delay accept",
                                   "active",
                                   "terminating",
                                   "terminated"};

// Steps back from the embedded peer to the session around it by subtracting the member's offset.
// It is valid only for a peer that is the "peer" member of a RuxScipSession, which holds for peers
// built with kPeerOps in Construct.
RuxScipSession* FromPeer(RuxSignalingPeer* peer)
{
    return reinterpret_cast<RuxScipSession*>(reinterpret_cast<char*>(peer) -
                                             offsetof(RuxScipSession, peer));
}

// The same step for the embedded dialog: the dialog hands its callbacks a RuxScipDialog pointer,
// and this finds the session that owns it.
RuxScipSession* FromDialog(RuxScipDialog* dialog)
{
    return reinterpret_cast<RuxScipSession*>(reinterpret_cast<char*>(dialog) -
                                             offsetof(RuxScipSession, dialog));
}

// Written only by Initiate, under the lock and before the initiate is sent, so the replies'
// log lines may read it without the lock.
const char* Direction(const RuxScipSession* session)
{
    return session->incoming ? "incoming" : "outgoing";
}

// Never written after construction (an incoming session is made with the first initiate's "from"),
// so log lines may read it without the lock.
const char* Uri(const RuxScipSession* session)
{
    return RuxStringCStr(&session->remoteUri);
}

// The number the stack gave this dialog at creation. It is also the key under which LeaveRegistry
// removes the dialog.
uint32_t Local(const RuxScipSession* session)
{
    return session->dialog.localNumber;
}

// For an outgoing session this number is stored by OnInitiateAck, so log lines written before the
// initiate is acknowledged do not show the peer's number yet.
uint32_t Remote(const RuxScipSession* session)
{
    return RuxScipDialogGetRemoteNumber(&session->dialog);
}

// Runs fn(listener) inside the gate when a listener is set.
template <typename Fn>
void CallListener(RuxScipSession* session, Fn fn)
{
    // Once Stop has closed the gate, entering fails and the call is dropped. Each successful enter
    // must be matched by the leave at the end, also when there turns out to be no listener, so do
    // not add an early return between them.
    if (!RuxCallbackGateEnter(&session->gate))
        return;
    // The pointer is copied under the lock but used after its release. A listener may take long or
    // call back into the session, and other threads must not be kept waiting on the lock while it
    // does.
    RuxSignalingPeerListener* listener;
    {
        RuxMutexGuard guard(&session->lock);
        listener = session->listener;
    }
    if (listener)
        fn(listener);
    RuxCallbackGateLeave(&session->gate);
}

// Undoes the RuxScipSignalingStackAddDialog made in RuxScipSessionCreate. Each path that ends a
// session has to come through here once, which is why the callers first check or set the
// terminated state.
void LeaveRegistry(RuxScipSession* session)
{
    RuxScipSignalingStackRemoveDialog(session->stack, Local(session));
}

// The common end of a session for failures, remote terminates and expired refreshes. The first
// caller to move the state to terminated does the work and later ones return at once, so the
// listener is told of the end at most once from here. Pass reporting as false when the listener
// has already been told or when the caller reports the failure through its return value.
void DoTerminate(RuxScipSession* session, RuxSignalingPeerEndReason reason, bool reporting)
{
    uint32_t previous;
    {
        RuxMutexGuard guard(&session->lock);
        // The old state is read and replaced under one lock hold. If two threads get here
        // together, say a failed refresh and a remote terminate, one sees the old state and goes
        // on while the other sees terminated and leaves.
        previous = session->state;
        if (previous == RUX_SCIP_SESSION_TERMINATED)
            return;
        session->state = RUX_SCIP_SESSION_TERMINATED;
    }
    // A session that was already terminating ends because the application asked for it, so the
    // listener gets "terminate completed". From any other state the end comes from elsewhere, and
    // the listener gets "ended" with the reason.
    const bool completed = previous == RUX_SCIP_SESSION_TERMINATING;
    RUX_LOG(RUX_LOG_INFO, LOGCAT,
            "Terminating session [%d/%d/%s] towards %s for the reason %s, %s to SDK [%s]",
            Local(session), Remote(session), Direction(session), Uri(session),
            reason == 10 ? "terminate completed" : RuxSignalingPeerEndReasonGetCStr(reason),
            reporting ? "reporting" : "not reporting",
            completed ? "terminate completed" : "terminated");
    if (reporting)
    {
        RuxSignalingPeer* peer = &session->peer;
        CallListener(session,
                     [&](RuxSignalingPeerListener* listener)
                     {
                         if (completed)
                             RuxSignalingPeerListenerTerminateCompleted(listener, peer);
                         else
                             RuxSignalingPeerListenerEnded(listener, peer, reason);
                     });
    }
    // Teardown comes after the listener call, so the dialog is still registered while the listener
    // runs. The state is already terminated by then, so a Terminate called from inside the
    // listener is refused.
    RuxScipDialogRefresherStop(&session->dialog.refresher);
    LeaveRegistry(session);
}

// Turns a failed exchange into the reason shown to the listener. Without a reply, noResponse
// separates silence from a broken exchange. With one, the exact codes are tested before the range:
// 403 gives "remote rejected" although it also lies in 400 to 499, while 421 falls through to
// "misc local error" and 500 to "misc remote error".
RuxSignalingPeerEndReason ReasonFromReply(const RuxScipReply* reply, bool noResponse)
{
    if (!reply)
        return noResponse ? RUX_SIGNALINGPEER_END_NO_RESPONSE
                          : RUX_SIGNALINGPEER_END_PROTOCOL_VIOLATION;
    const int32_t result = *RuxScipReplyGetResultAttribute(reply);
    if (result == 502)
        return RUX_SIGNALINGPEER_END_REMOTE_TERMINATED;
    if (result == 520)
        return RUX_SIGNALINGPEER_END_REMOTE_BUSY;
    if (result == 403)
        return RUX_SIGNALINGPEER_END_REMOTE_REJECTED;
    if (result >= 400 && result < 500)
        return RUX_SIGNALINGPEER_END_MISC_LOCAL_ERROR;
    return RUX_SIGNALINGPEER_END_MISC_REMOTE_ERROR;
}

// Maps the non-zero result of the application's initiated callback to a reply code; zero means
// admitted and is handled by the caller. The codes pair with ReasonFromReply on a caller running
// this same code: 1 becomes 403, read there as rejected, and 2 becomes 520, read as busy. The 521,
// 504 and 500 of the other cases all end up there as "misc remote error".
int32_t ResultFromInitiated(int32_t result)
{
    switch (result)
    {
        case 1:
            return 403;
        case 2:
            return 520;
        case 5:
            return 521;
        case 6:
            return 504;
        default:
            return 500;
    }
}

// A missing reply counts as not OK, so callers may pass null, but they must look at the pointer
// themselves to tell a refusal from silence.
bool IsOk(const RuxScipReply* reply)
{
    return reply && *RuxScipReplyGetResultAttribute(reply) == kResultOk;
}

// The identities as their protocol elements; false when memory runs out.
bool IdentitiesToProtocol(const RuxVector_RuxIdentity* identities,
                          RuxVector_RuxProtocolIdentity* out, RuxAllocator* allocator)
{
    // The output vector is constructed before anything can fail, so it is a live object on both
    // results. On false it may hold part of the identities, and the caller has to destruct it.
    RuxVectorConstructDefault(out, allocator);
    for (size_t i = 0; i < RuxVectorSize(identities); ++i)
    {
        const RuxIdentity* identity = RuxVectorAtConst(identities, i);
        RuxProtocolIdentity element;
        if (!RuxProtocolIdentityConstruct(&element, RuxIdentityGetName(identity),
                                          RuxIdentityGetVersion(identity), allocator))
            return false;
        const bool added = RuxVectorPushBack(out, &element);
        // The temporary element is destructed whether or not the push worked, before the result is
        // looked at, so the failure path does not leak it.
        RuxProtocolIdentityDestruct(&element);
        if (!added)
            return false;
    }
    return true;
}

// Replaces the remote identities with those a command carried. Called under the lock.
void StoreRemoteIdentities(RuxScipSession* session, const RuxVector_RuxProtocolIdentity* received)
{
    // The old identities go first, so a command that carried none (null or an empty list) leaves
    // the list empty instead of keeping stale entries.
    RuxVectorClear(&session->remoteIdentities);
    const size_t count = received ? RuxVectorSize(received) : 0;
    for (size_t i = 0; i < count; ++i)
    {
        const RuxProtocolIdentity* element = RuxVectorAtConst(received, i);
        RuxIdentity identity;
        if (!RuxIdentityConstructFromStrings(&identity, RuxProtocolIdentityGetName(element),
                                             RuxProtocolIdentityGetVersion(element),
                                             session->allocator))
            return;
        RuxVectorPushBack(&session->remoteIdentities, &identity);
        RuxIdentityDestruct(&identity);
    }
}

// The local identities as protocol elements, copied under the lock; false when there are none or
// memory runs out (nothing to destruct then).
bool LocalIdentities(RuxScipSession* session, RuxVector_RuxProtocolIdentity* out)
{
    // Initiate calls this while it already holds the lock, so the code relies on a lock that its
    // own thread may take again.
    RuxMutexGuard guard(&session->lock);
    if (RuxVectorSize(&session->localIdentities) == 0)
        return false;
    if (IdentitiesToProtocol(&session->localIdentities, out, session->allocator))
        return true;
    // The conversion leaves a constructed vector behind when it fails. Destructing it here lets
    // callers skip cleanup whenever they get false.
    RuxVectorDestruct(out);
    return false;
}

// The local capabilities in SCEL form, copied under the lock.
bool LocalScel(RuxScipSession* session, RuxScelCapabilities* scel, bool* focus)
{
    // The capabilities are copied under the lock and translated from the copy, so the conversion
    // does not hold up other threads. The flag is read from that same copy and therefore belongs
    // to the same set of capabilities even if SetLocalCapabilities runs meanwhile.
    RuxCapabilities copy;
    {
        RuxMutexGuard guard(&session->lock);
        if (!RuxCapabilitiesConstructCopy(&copy, &session->localCapabilities))
            return false;
    }
    *focus = RuxCapabilitiesGetFlag(&copy);
    // On false the output was not successfully constructed, and callers return without destructing
    // it.
    const bool ok = RuxScelCapabilitiesConstructFromGeneric(scel, &copy, session->allocator);
    RuxCapabilitiesDestruct(&copy);
    return ok;
}

// Reduces the transaction returned by the dialog to whether there is one. The reply, if the caller
// asked for it, arrives later through the callback and may be handled on another thread before
// this returns.
bool Send(RuxScipSession* session, const RuxScipCommandBody* body,
          RuxScipDialogReplyCallback callback, void* userData = nullptr)
{
    return RuxScipDialogSendCommand(&session->dialog, body, callback, userData) != nullptr;
}

// An outgoing session starts refreshing once the initiate is acknowledged, an incoming one once
// the application has admitted it. DoTerminate, OnTerminateAck and Stop end it again.
void StartRefresh(RuxScipSession* session)
{
    RuxScipDialogRefresherStart(&session->dialog.refresher, kRefreshTimeOut);
}

// Handles the outcome of the first initiate. A positive acknowledgement stores the peer's dialog
// number and starts the refresher but leaves the state at initiating, since the session moves on
// only with the peer's answer. Anything else ends the session.
void OnInitiateAck(RuxScipDialog* dialog, const RuxScipReply* reply, RuxTransaction*,
                   bool noResponse, void*)
{
    RuxScipSession* session = FromDialog(dialog);
    bool deferred = false;
    {
        RuxMutexGuard guard(&session->lock);
        // A Terminate made while initiating was put off until the peer reacted. If it came before
        // this acknowledgement it is finished here; if it came between the acknowledgement and the
        // answer, ProcessAnswer finishes it. Clearing the flag under the lock makes sure that only
        // one of them does.
        if (session->terminateDeferred && session->state == RUX_SCIP_SESSION_TERMINATING)
        {
            session->terminateDeferred = false;
            deferred = true;
        }
    }
    RuxSignalingPeerEndReason reason;
    bool reporting = true;
    if (deferred)
    {
        RUX_LOG(RUX_LOG_INFO, LOGCAT,
                "Processing a deferred Terminate upon receiving initiate-ack for session "
                "[%d/%d/%s] from %s",
                Local(session), Remote(session), Direction(session), Uri(session));
        // The listener hears of the completion directly, and reporting is then turned off so that
        // DoTerminate does not send the same notice again.
        CallListener(session, [&](RuxSignalingPeerListener* listener)
                     { RuxSignalingPeerListenerTerminateCompleted(listener, &session->peer); });
        reason = RUX_SIGNALINGPEER_END_CONNECTION_FAILURE;
        reporting = false;
    }
    else if (IsOk(reply))
    {
        const RuxUint* number = RuxProtocolDialogIdGetRemote(RuxScipReplyGetDialogId(reply));
        // Without the peer's dialog number later commands could not name the peer's dialog, so a
        // positive reply that lacks it is treated as a protocol violation and ends the session.
        if (number)
        {
            RuxScipDialogSetRemoteNumber(dialog, *number);
            StartRefresh(session);
            RUX_LOG(RUX_LOG_INFO, LOGCAT, "Received an initiate-ack for session [%d/%d/%s] from %s",
                    Local(session), Remote(session), Direction(session), Uri(session));
            return;
        }
        reason = RUX_SIGNALINGPEER_END_PROTOCOL_VIOLATION;
    }
    else
    {
        if (reply)
            RUX_LOG(RUX_LOG_INFO, LOGCAT,
                    "Received an initiate-nack for session [%d/%d/%s] from %s", Local(session),
                    Remote(session), Direction(session), Uri(session));
        reason = ReasonFromReply(reply, noResponse);
    }
    RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Terminating session [%d/%d/%s] towards %s on initiate nack",
            Local(session), Remote(session), Direction(session), Uri(session));
    DoTerminate(session, reason, reporting);
}

// Also handles replies to the answer of a re-initiate, since both are sent with the same callback.
void OnAnswerAck(RuxScipDialog* dialog, const RuxScipReply* reply, RuxTransaction*, bool noResponse,
                 void*)
{
    RuxScipSession* session = FromDialog(dialog);
    {
        RuxMutexGuard guard(&session->lock);
        // While an incoming re-initiate is pending, a refusal concerns only that re-initiate, so
        // the session goes on. A missing reply still ends it, because the peer may be gone. The
        // lock is needed for the pending flag, not for the reply.
        if (IsOk(reply) || (reply && session->incomingReinitiatePending))
            return;
    }
    RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Terminating session [%d/%d/%s] towards %s on answer nack",
            Local(session), Remote(session), Direction(session), Uri(session));
    DoTerminate(session, ReasonFromReply(reply, noResponse), true);
}

// A positive reply needs no state change, because the state was set to active before the accept
// was sent. A refusal or silence ends the session and is reported with the matching reason.
void OnAcceptAck(RuxScipDialog* dialog, const RuxScipReply* reply, RuxTransaction*, bool noResponse,
                 void*)
{
    RuxScipSession* session = FromDialog(dialog);
    if (IsOk(reply))
    {
        RUX_LOG(RUX_LOG_INFO, LOGCAT, "Received an accept-ack from %s", Uri(session));
        return;
    }
    if (reply)
        RUX_LOG(RUX_LOG_INFO, LOGCAT, "Received an accept-nack from %s", Uri(session));
    RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Terminating session [%d/%d/%s] towards %s on accept nack",
            Local(session), Remote(session), Direction(session), Uri(session));
    DoTerminate(session, ReasonFromReply(reply, noResponse), true);
}

// A positive acknowledgement only says that the re-initiate arrived; the update stays pending
// until ProcessAnswer and then ProcessAccept or ProcessReject carry it on. A refusal or silence
// drops the update, so that the next SetLocalCapabilities can start a new one, and leaves the
// session itself running.
void OnReinitiateAck(RuxScipDialog* dialog, const RuxScipReply* reply, RuxTransaction*, bool, void*)
{
    RuxScipSession* session = FromDialog(dialog);
    RuxMutexGuard guard(&session->lock);
    if (!session->outgoingUpdatePending || IsOk(reply))
        return;
    session->outgoingUpdatePending = false;
    session->outgoingUpdateState = RUX_SCIP_UPDATE_IDLE;
    if (reply)
        RUX_LOG(RUX_LOG_INFO, LOGCAT, "Received an re-initiate-ack from %s", Uri(session));
    else
        RUX_LOG(RUX_LOG_INFO, LOGCAT, "No response received for re-initiate from %s", Uri(session));
}

// Unlike a re-initiate, an update is finished by its acknowledgement, with no answer or accept to
// follow. The pending flag is cleared with or without a reply, but the listener is told only if a
// reply came.
void OnUpdateAck(RuxScipDialog* dialog, const RuxScipReply* reply, RuxTransaction*, bool, void*)
{
    RuxScipSession* session = FromDialog(dialog);
    if (reply)
        RUX_LOG(RUX_LOG_INFO, LOGCAT, "Received an update-ack from %s", Uri(session));
    bool report = false;
    {
        RuxMutexGuard guard(&session->lock);
        if (session->outgoingUpdatePending)
        {
            // Only the call that finds the flag set reports, so an acknowledgement for an update
            // that is no longer pending passes silently.
            session->outgoingUpdatePending = false;
            session->outgoingUpdateState = RUX_SCIP_UPDATE_IDLE;
            report = reply != nullptr;
        }
    }
    if (report)
    {
        RUX_LOG(RUX_LOG_INFO, LOGCAT,
                "Calling RemoteUpdated with offer set to FALSE for %s in OnUpdateAck",
                Uri(session));
        CallListener(session, [&](RuxSignalingPeerListener* listener)
                     { RuxSignalingPeerListenerRemoteUpdated(listener, &session->peer, false); });
    }
}

// Finishes a Terminate that went out to the peer. The reply is not examined: a refusal or silence
// ends the session just as an acknowledgement does, since this side has already decided to leave.
void OnTerminateAck(RuxScipDialog* dialog, const RuxScipReply*, RuxTransaction*, bool, void*)
{
    RuxScipSession* session = FromDialog(dialog);
    uint32_t previous;
    {
        RuxMutexGuard guard(&session->lock);
        previous = session->state;
        session->state = RUX_SCIP_SESSION_TERMINATED;
    }
    // If DoTerminate or Stop got there first, the state was already terminated, and the listener
    // call and teardown must not run a second time.
    if (previous != RUX_SCIP_SESSION_TERMINATING)
        return;
    CallListener(session, [&](RuxSignalingPeerListener* listener)
                 { RuxSignalingPeerListenerTerminateCompleted(listener, &session->peer); });
    RuxScipDialogRefresherStop(&session->dialog.refresher);
    LeaveRegistry(session);
    RUX_LOG(RUX_LOG_INFO, LOGCAT, "Received an terminate-ack for session [%d/%d/%s] from %s",
            Local(session), Remote(session), Direction(session), Uri(session));
}

// Answer, re-initiate and update carry the capabilities; false when the body cannot be built or
// sent.
bool SendCapabilitiesCommand(RuxScipSession* session, uint32_t kind)
{
    // This is constructed only when LocalScel succeeds, so the early return has nothing to clean
    // up. From there on, each object made in this method is destructed on both the success and the
    // failure path.
    RuxScelCapabilities scel;
    bool focus = false;
    if (!LocalScel(session, &scel, &focus))
        return false;
    RuxString display;
    {
        RuxMutexGuard guard(&session->lock);
        RuxStringConstructCopy(&display, &session->localDisplayText);
    }
    RuxScipCommandBody body;
    bool built = false;
    RuxScipDialogReplyCallback callback = nullptr;
    // Used as the format of the log call at the end, which passes just the remote address, so each
    // text must hold exactly one %s.
    const char* sentText = nullptr;
    if (kind == RUXSCIPCOMMANDBODY_sessionUpdate)
    {
        // An update carries capabilities alone; the display text, focus flag and identities travel
        // with the answer or initiate.
        RuxScipSessionUpdate update;
        RuxScipSessionUpdateConstruct(&update, session->allocator);
        RuxScipSessionUpdateSetCapabilities(&update, &scel);
        built = RuxScipCommandBodyConstructSessionUpdate(&body, &update, session->allocator);
        RuxScipSessionUpdateDestruct(&update);
        callback = OnUpdateAck;
        sentText = "Sent an update to %s";
    }
    else if (kind == RUXSCIPCOMMANDBODY_sessionAnswer)
    {
        RuxScipSessionAnswer answer;
        RuxScipSessionAnswerConstruct(&answer, RuxStringCStr(&display), session->allocator);
        RuxScipSessionAnswerSetCapabilities(&answer, &scel);
        // The flag is written only when set. The receiver reads a missing flag as false through
        // FocusOf, so leaving it out says the same.
        if (focus)
            RuxScipSessionAnswerSetFocusFlag(&answer, true);
        RuxVector_RuxProtocolIdentity identities;
        // False covers both "no identities" and "out of memory"; in either case the answer goes
        // out without them, and the vector must not be destructed.
        if (LocalIdentities(session, &identities))
        {
            RuxScipSessionAnswerSetIdentity(&answer, &identities);
            RuxVectorDestruct(&identities);
        }
        built = RuxScipCommandBodyConstructSessionAnswer(&body, &answer, session->allocator);
        RuxScipSessionAnswerDestruct(&answer);
        callback = OnAnswerAck;
        sentText = "Sent an answer to %s";
    }
    else
    {
        // Any kind other than update and answer ends up here as a re-initiate. The first initiate
        // of a call is built in Initiate instead, which also adds the target, endpoint id,
        // identities and conference list.
        RuxScipSessionInitiate initiate;
        RuxScipSessionInitiateConstruct(&initiate, RuxStringCStr(&display), session->allocator);
        RuxScipSessionInitiateSetCapabilities(&initiate, &scel);
        if (focus)
            RuxScipSessionInitiateSetFocusFlag(&initiate, true);
        built = RuxScipCommandBodyConstructSessionInitiate(&body, &initiate, session->allocator);
        RuxScipSessionInitiateDestruct(&initiate);
        callback = OnReinitiateAck;
        sentText = "Sent an initiate to %s";
    }
    RuxStringDestruct(&display);
    RuxScelCapabilitiesDestruct(&scel);
    // The display text and capabilities are already released at this point, and the body was not
    // constructed, so returning leaks nothing.
    if (!built)
        return false;
    const bool sent = Send(session, &body, callback);
    RuxScipCommandBodyDestruct(&body);
    if (sent)
        RUX_LOG(RUX_LOG_INFO, LOGCAT, sentText, Uri(session));
    return sent;
}

// Callers set the state to active before calling. On failure this method ends the session and
// reports it itself, so they just pass the result on.
bool SendAccept(RuxScipSession* session)
{
    RuxScipSessionAccept accept;
    RuxScipSessionAcceptConstruct(&accept, session->allocator);
    {
        RuxMutexGuard guard(&session->lock);
        // The endpoint id is optional and is left out when empty; the receiving ProcessAccept then
        // keeps the endpoint id it already has.
        if (RuxStringLength(&session->localEndpointId) != 0)
            RuxScipSessionAcceptSetEndpointId(&accept, RuxStringCStr(&session->localEndpointId));
    }
    RuxScipCommandBody body;
    bool sent = false;
    if (RuxScipCommandBodyConstructSessionAccept(&body, &accept, session->allocator))
    {
        sent = Send(session, &body, OnAcceptAck);
        RuxScipCommandBodyDestruct(&body);
    }
    RuxScipSessionAcceptDestruct(&accept);
    // The comma expression logs and yields true in one statement, which works only as long as
    // RUX_LOG expands to an expression.
    if (sent)
        return RUX_LOG(RUX_LOG_INFO, LOGCAT, "Sent an accept to %s", Uri(session)), true;
    RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Terminating session [%d/%d/%s] towards %s as SendAccept failed",
            Local(session), Remote(session), Direction(session), Uri(session));
    DoTerminate(session, RUX_SIGNALINGPEER_END_CONNECTION_FAILURE, true);
    return false;
}

// Sends what the state asks for after new local capabilities; false in a state that allows none
// or when a command could not be sent.
bool SendCapabilities(RuxScipSession* session)
{
    // The commands to send are chosen under the lock and noted in these flags, while the states
    // are moved on at the same time. Sending happens after the lock is released, so a reply that
    // another thread handles early already finds the new state.
    bool reinitiate = false, answer = false, update = false, accept = false;
    bool firstAnswer = false;
    {
        RuxMutexGuard guard(&session->lock);
        switch (session->state)
        {
            case RUX_SCIP_SESSION_ACTIVE:
                // The peer offered new capabilities and waits for an answer, so the local ones go
                // out as that answer. Moving on to "wait local accept" is what allows AcceptUpdate
                // to succeed afterwards.
                if (session->incomingReinitiatePending &&
                    session->incomingUpdateState == RUX_SCIP_UPDATE_WAIT_LOCAL_ANSWER)
                {
                    RUX_LOG(RUX_LOG_DEBUG, LOGCAT,
                            "Incoming re-initiate pending; Sending an answer to %s", Uri(session));
                    session->incomingUpdateState = RUX_SCIP_UPDATE_WAIT_LOCAL_ACCEPT;
                    answer = true;
                }
                else if (session->outgoingUpdatePending)
                {
                    RUX_LOG(RUX_LOG_DEBUG, LOGCAT,
                            "SetLocalCapabilities called while outgoing update pending;"
                            "Postponing re-initiate towards %s",
                            Uri(session));
                    // Only one outgoing update may run at a time. The new capabilities are already
                    // stored, so it is enough to remember that another re-initiate is due;
                    // ProcessAccept or AcceptUpdate starts it later. Several calls during one
                    // update lead to a single re-initiate carrying the latest set.
                    session->reinitiatePostponed = true;
                    return true;
                }
                else
                {
                    RUX_LOG(RUX_LOG_DEBUG, LOGCAT,
                            "SetLocalCapabilities called while no outgoing update pending;"
                            "Starting a new re-initiate to %s",
                            Uri(session));
                    // The initiating state marks this pending update as a re-initiate, which
                    // ProcessAnswer requires before it takes the peer's answer as belonging to it.
                    session->outgoingUpdateState = RUX_SCIP_UPDATE_INITIATING;
                    session->outgoingUpdatePending = true;
                    reinitiate = true;
                }
                break;
            case RUX_SCIP_SESSION_WAIT_REMOTE_ACCEPT:
            case RUX_SCIP_SESSION_WAIT_LOCAL_ACCEPT:
                RUX_LOG(RUX_LOG_DEBUG, LOGCAT,
                        "SetLocalCapabilities called while session was being setup;"
                        "Sending an update to %s",
                        Uri(session));
                // Pending together with an idle update state stands for a plain update, as opposed
                // to a re-initiate. ProcessAccept relies on this: it skips its re-initiate branch,
                // so the peer's accept still completes the session setup while the update is
                // unacknowledged.
                session->outgoingUpdateState = RUX_SCIP_UPDATE_IDLE;
                session->outgoingUpdatePending = true;
                update = true;
                break;
            case RUX_SCIP_SESSION_WAIT_LOCAL_ANSWER:
            case RUX_SCIP_SESSION_AUTHORIZING:
                // An answer sent from inside the initiated callback (authorizing) and one sent
                // later (wait local answer) lead to the same state. What remains is for the
                // application to call Accept.
                session->state = RUX_SCIP_SESSION_WAIT_LOCAL_ACCEPT;
                answer = firstAnswer = true;
                break;
            case RUX_SCIP_SESSION_DELAY_ACCEPT:
                // The application accepted before it gave its capabilities. Both are now
                // available, so the answer and the accept leave together and the session becomes
                // active at once.
                session->state = RUX_SCIP_SESSION_ACTIVE;
                answer = firstAnswer = accept = true;
                break;
            default:
                RUX_LOG(RUX_LOG_DEBUG, LOGCAT,
                        "SetLocalCapabilities called in an invalid state (%s);No action to %s",
                        RuxScipSessionStateName(session->state), Uri(session));
                // Idle ends here too, so setting capabilities before Initiate returns false
                // although they have been stored; Initiate then picks them up.
                return false;
        }
    }
    // Each step runs only if the previous ones succeeded, and the answer precedes the accept
    // because the peer must have the answer before an accept fits its state.
    bool ok = true;
    if (reinitiate)
        ok = SendCapabilitiesCommand(session, RUXSCIPCOMMANDBODY_sessionInitiate);
    if (ok && answer)
        ok = SendCapabilitiesCommand(session, RUXSCIPCOMMANDBODY_sessionAnswer);
    if (ok && update)
        ok = SendCapabilitiesCommand(session, RUXSCIPCOMMANDBODY_sessionUpdate);
    if (ok && accept)
        ok = SendAccept(session);
    if (ok)
        return true;
    {
        // Takes back the marks set above. If the pending flag stayed set after a failed send,
        // later capability changes would be postponed with no reply coming that could release
        // them.
        RuxMutexGuard guard(&session->lock);
        if (session->outgoingUpdateState == RUX_SCIP_UPDATE_INITIATING)
            session->outgoingUpdateState = RUX_SCIP_UPDATE_IDLE;
        session->outgoingUpdatePending = false;
    }
    // Without its first answer the peer never hears of this session again.
    if (firstAnswer && !accept)
        DoTerminate(session, RUX_SIGNALINGPEER_END_CONNECTION_FAILURE, true);
    return false;
}

// Translates and stores the remote capabilities; false (nothing stored) when they do not
// translate.
bool TranslateRemote(RuxScipSession* session, const RuxScelCapabilities* scel, bool focus,
                     RuxCapabilities* out)
{
    // Works on the caller's output alone and does not touch the session's stored capabilities.
    // Missing capabilities count as a failure. On true the caller owns the output and must
    // destruct it; on false it must not.
    if (!scel || !RuxCapabilitiesConstructFromScel(out, scel, RuxTransportManagerGetDefault(),
                                                   session->allocator))
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT,
                "SessionCapabilities failed to construct: [%d/%d/%s] from %s", Local(session),
                Remote(session), Direction(session), Uri(session));
        return false;
    }
    RuxCapabilitiesSetFlag(out, focus);
    return true;
}

// Translates first and takes the lock only for the swap, so a failed translation leaves the stored
// capabilities as they were.
bool StoreRemote(RuxScipSession* session, const RuxScelCapabilities* scel, bool focus)
{
    RuxCapabilities translated;
    if (!TranslateRemote(session, scel, focus, &translated))
        return false;
    {
        RuxMutexGuard guard(&session->lock);
        RuxCapabilitiesSwap(&session->remoteCapabilities, &translated);
    }
    // After the swap this object holds the previous capabilities, which are thus freed outside the
    // lock.
    RuxCapabilitiesDestruct(&translated);
    return true;
}

// The flag is optional in the protocol elements, and a missing one means false.
bool FocusOf(const RuxBool* flag)
{
    return flag && *flag;
}

// Asks the application whether it wants the call, then settles the state by what it did during
// that callback. ProcessInitiate calls it with the state at authorizing and the remote
// capabilities already stored, so the application can read them from inside the callback.
void AdmitNewSession(RuxScipSession* session, const RuxScipSessionInitiate* initiate,
                     RuxScipReply* reply)
{
    RuxSignalingPeerListener* listener = nullptr;
    int32_t result = 0;
    // Made without the lock. From here the application may already call SetLocalCapabilities or
    // Accept on the peer, and these change the state that is examined below.
    RuxScipSignalingStackCallInitiated(session->stack, &session->peer, &listener,
                                       RuxScipSessionInitiateGetTo(initiate),
                                       FocusOf(RuxScipSessionInitiateGetFocusFlag(initiate)),
                                       RuxScipSessionInitiateGetConferenceList(initiate), &result);
    bool sendAccept = false;
    {
        RuxMutexGuard guard(&session->lock);
        session->listener = listener;
        if (!listener)
        {
            RuxScipReplySetResultAttribute(reply, 400);
        }
        else if (result != 0)
        {
            // A refusal needs no separate command: the caller learns of it from the result in the
            // reply to its initiate.
            RuxScipReplySetResultAttribute(reply, ResultFromInitiated(result));
            RUX_LOG(RUX_LOG_DEBUG, LOGCAT,
                    "Initiated callback returned failure for %s, terminating session",
                    Uri(session));
        }
        else if (session->state == RUX_SCIP_SESSION_AUTHORIZING)
        {
            session->state = RUX_SCIP_SESSION_WAIT_LOCAL_ANSWER;
        }
        else if (session->state == RUX_SCIP_SESSION_DELAY_ACCEPT)
        {
            session->state = RUX_SCIP_SESSION_ACTIVE;
            sendAccept = true;
        }
        if (!listener || result != 0)
        {
            // Refused sessions end here: nothing else would ever take them out of the registry.
            session->state = RUX_SCIP_SESSION_TERMINATED;
        }
    }
    if (!listener || result != 0)
    {
        LeaveRegistry(session);
        return;
    }
    if (sendAccept)
        SendAccept(session);
    StartRefresh(session);
}

// Each receive-source entry shows the source with its parameters, or hides it when disabled.
void ApplyShowCommand(RuxScipSession* session, const RuxVector_RuxScelReceiveSource* sources)
{
    // Handles the entries one by one, so a single command can show some sources and hide others,
    // with one listener call for each.
    for (size_t i = 0; i < RuxVectorSize(sources); ++i)
    {
        const RuxScelReceiveSource* source = RuxVectorAtConst(sources, i);
        const uint32_t id = *RuxScelReceiveSourceGetSourceId(source);
        const RuxBool* enabled = RuxScelReceiveSourceGetEnabled(source);
        // A source is hidden only by an explicit false; an entry without the flag is shown.
        // ShowHideSource uses this by leaving the flag out when it shows a source.
        if (enabled && !*enabled)
        {
            CallListener(session, [&](RuxSignalingPeerListener* listener)
                         { RuxSignalingPeerListenerHideSource(listener, &session->peer, id); });
            continue;
        }
        // A show without parameters still gives the listener a default-constructed set, so it need
        // not expect null. The set is destructed right after the call, so a listener must copy
        // what it wants to keep.
        RuxShowParameters parameters;
        const RuxProtocolShowParameters* given = RuxScelReceiveSourceGetParams(source);
        if (given)
            RuxShowParametersConstructFromProtocol(&parameters, given, session->allocator);
        else
            RuxShowParametersConstruct(&parameters, session->allocator);
        CallListener(
            session, [&](RuxSignalingPeerListener* listener)
            { RuxSignalingPeerListenerShowSource(listener, &session->peer, id, &parameters); });
        RuxShowParametersDestruct(&parameters);
    }
}

// opening: the command named no dialog of this side, so it made the session.
void ProcessInitiate(RuxScipSession* session, const char* from,
                     const RuxScipSessionInitiate* initiate, bool opening, RuxScipReply* reply)
{
    // An initiate serves several purposes, told apart by the state and by whether it carries
    // capabilities. With them it opens an idle session, or changes an active one (a show command
    // or a re-initiate). Without them it is a refresh in most running states. For example, one
    // with capabilities that arrives in "wait local accept" fits none of these and is answered
    // with 407.
    const RuxScelCapabilities* scel = RuxScipSessionInitiateGetCapabilities(initiate);
    enum
    {
        kNew,
        kReinitiate,
        kRefresh,
        kRefused
    } kind = kRefused;
    bool refusedNew = false;
    {
        RuxMutexGuard guard(&session->lock);
        const uint32_t state = session->state;
        if (state == RUX_SCIP_SESSION_IDLE && scel)
        {
            kind = kNew;
            RUX_LOG(RUX_LOG_INFO, LOGCAT, "Received a new initiate for session [%d/%d/%s] from %s",
                    Local(session), Remote(session), Direction(session), from);
        }
        else if (state == RUX_SCIP_SESSION_ACTIVE && scel)
        {
            kind = kReinitiate;
        }
        else if (!scel &&
                 (state == RUX_SCIP_SESSION_ACTIVE || state == RUX_SCIP_SESSION_WAIT_LOCAL_ANSWER ||
                  state == RUX_SCIP_SESSION_WAIT_LOCAL_ACCEPT ||
                  state == RUX_SCIP_SESSION_WAIT_REMOTE_ACCEPT ||
                  state == RUX_SCIP_SESSION_INITIATING || state == RUX_SCIP_SESSION_DELAY_ACCEPT))
        {
            kind = kRefresh;
            RUX_LOG(RUX_LOG_INFO, LOGCAT, "Received a refresh initiate from %s", Uri(session));
        }
        else if (state == RUX_SCIP_SESSION_TERMINATING)
        {
            // The 502 tells the peer that this side is already leaving; ReasonFromReply turns it
            // into "remote terminated" there.
            RuxScipReplySetResultAttribute(reply, 502);
            RUX_LOG(RUX_LOG_INFO, LOGCAT, "Received an initiate from %s while shutting down",
                    Uri(session));
            return;
        }
        else
        {
            RuxScipReplySetResultAttribute(reply, 407);
            RUX_LOG(RUX_LOG_INFO, LOGCAT, "Received an initiate from %s in invalid state (%s)",
                    Uri(session), RuxScipSessionStateName(state));
            // The session this initiate (one without capabilities) made is refused before it
            // began: nothing else would take it out of the registry.
            refusedNew = opening && state == RUX_SCIP_SESSION_IDLE;
            if (refusedNew)
                session->state = RUX_SCIP_SESSION_TERMINATED;
        }
    }
    if (kind == kRefused)
    {
        if (refusedNew)
            LeaveRegistry(session);
        return;
    }
    // A refresh needs no more work here: ProcessCommand has already noted the traffic with the
    // refresher, and the reply itself shows the peer that the session is alive.
    if (kind == kRefresh)
        return;
    const bool focus = FocusOf(RuxScipSessionInitiateGetFocusFlag(initiate));
    if (kind == kNew)
    {
        // Done before the application is asked, so that a session whose offer cannot be translated
        // never reaches it and is refused with 402.
        if (!StoreRemote(session, scel, focus))
        {
            RuxScipReplySetResultAttribute(reply, 402);
            RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Received invalid capabilities in initiate from %s",
                    from);
            // Refused before it began: nothing else would take it out of the registry.
            {
                RuxMutexGuard guard(&session->lock);
                session->state = RUX_SCIP_SESSION_TERMINATED;
            }
            LeaveRegistry(session);
            return;
        }
        {
            RuxMutexGuard guard(&session->lock);
            RuxStringAssignCStr(&session->remoteDisplayText,
                                RuxScipSessionInitiateGetDisplayText(initiate));
            // A missing target leaves the stored one as it was, whereas a missing endpoint id is
            // replaced by the sender's address.
            if (const char* to = RuxScipSessionInitiateGetTo(initiate))
                RuxStringAssignCStr(&session->remoteTo, to);
            const char* endpoint = RuxScipSessionInitiateGetEndpointId(initiate);
            RuxStringAssignCStr(&session->remoteEndpointId, endpoint ? endpoint : from);
            StoreRemoteIdentities(session, RuxScipSessionInitiateGetIdentity(initiate));
            // Must be set before AdmitNewSession runs the application's callback, because Accept
            // and SetLocalCapabilities would refuse an idle session.
            session->state = RUX_SCIP_SESSION_AUTHORIZING;
        }
        AdmitNewSession(session, initiate, reply);
        return;
    }
    const RuxVector_RuxScelReceiveSource* sources = RuxScelCapabilitiesGetReceiveSources(scel);
    // Capabilities that name receive sources are a show command, the kind ShowHideSource sends. It
    // leaves the stored remote capabilities and the update states alone, so it is handled even
    // while a re-initiate is pending.
    if (sources && RuxVectorSize(sources) != 0)
    {
        RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Received a show command from %s", Uri(session));
        ApplyShowCommand(session, sources);
        return;
    }
    // Translated into a local first, since the update state checked below can still refuse the
    // offer, and a refused offer must not overwrite the stored one.
    RuxCapabilities translated;
    if (!TranslateRemote(session, scel, focus, &translated))
    {
        RuxScipReplySetResultAttribute(reply, 402);
        return;
    }
    bool accepted = false;
    {
        RuxMutexGuard guard(&session->lock);
        // One incoming re-initiate at a time: until AcceptUpdate has settled the previous one, a
        // further one is refused with 421.
        if (session->incomingUpdateState != RUX_SCIP_UPDATE_IDLE ||
            session->incomingReinitiatePending)
        {
            RuxScipReplySetResultAttribute(reply, 421);
            RUX_LOG(RUX_LOG_ERROR, LOGCAT,
                    "Received an re-initiate in an invalid in update state (%s) from %s", "busy",
                    Uri(session));
        }
        else
        {
            // Only an admitted re-initiate replaces what the peer offered before.
            RuxCapabilitiesSwap(&session->remoteCapabilities, &translated);
            session->incomingUpdateState = RUX_SCIP_UPDATE_WAIT_LOCAL_ANSWER;
            session->incomingReinitiatePending = true;
            accepted = true;
            RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Received a re-initiate from %s", Uri(session));
        }
    }
    // Frees the previous capabilities if the offer was admitted, or the refused offer if it was
    // not.
    RuxCapabilitiesDestruct(&translated);
    if (!accepted)
        return;
    RUX_LOG(RUX_LOG_INFO, LOGCAT, "Calling RemoteUpdated with offer set to TRUE for %s",
            Uri(session));
    // The true marks an offer that needs a response. The application is expected to call
    // SetLocalCapabilities, which sends the answer, and then AcceptUpdate.
    CallListener(session, [&](RuxSignalingPeerListener* listener)
                 { RuxSignalingPeerListenerRemoteUpdated(listener, &session->peer, true); });
}

// An answer can belong to a pending re-initiate, to an initiate whose session the application has
// since given up, or to a normal setup. They are tested in that order, because a pending update
// means the session is past its first initiate. The state is moved on first, and the capabilities
// are stored afterwards.
void ProcessAnswer(RuxScipSession* session, const RuxScipSessionAnswer* answer, RuxScipReply* reply)
{
    bool deferred = false;
    int32_t result = kResultOk;
    {
        RuxMutexGuard guard(&session->lock);
        if (session->outgoingUpdatePending)
        {
            // Only a re-initiate that is still waiting for its answer takes one. A second answer
            // finds "wait remote accept" and gets 407.
            if (session->outgoingUpdateState == RUX_SCIP_UPDATE_INITIATING)
            {
                session->outgoingUpdateState = RUX_SCIP_UPDATE_WAIT_REMOTE_ACCEPT;
                RUX_LOG(RUX_LOG_INFO, LOGCAT, "Received answer for the re-initiate from %s",
                        Uri(session));
            }
            else
            {
                result = 407;
                RUX_LOG(RUX_LOG_ERROR, LOGCAT,
                        "Received answer for the re-initiate in an invalid out update state (%u) "
                        "from %s",
                        session->outgoingUpdateState, Uri(session));
            }
        }
        else if (session->terminateDeferred && session->state == RUX_SCIP_SESSION_TERMINATING)
        {
            session->terminateDeferred = false;
            deferred = true;
            result = 502;
            RUX_LOG(RUX_LOG_INFO, LOGCAT,
                    "Processing a deferred Terminate upon receiving an answer from %s",
                    Uri(session));
        }
        else if (session->state == RUX_SCIP_SESSION_INITIATING)
        {
            session->state = RUX_SCIP_SESSION_WAIT_REMOTE_ACCEPT;
            RUX_LOG(RUX_LOG_INFO, LOGCAT, "Received answer for the initiate from %s", Uri(session));
        }
        else
        {
            result = 520;
            RUX_LOG(RUX_LOG_ERROR, LOGCAT,
                    "Received answer for the initiate in an invalid state (%s) from %s",
                    RuxScipSessionStateName(session->state), Uri(session));
        }
    }
    RuxScipReplySetResultAttribute(reply, result);
    if (deferred)
    {
        // Told here directly, so DoTerminate runs with reporting off and only does the teardown.
        CallListener(session, [&](RuxSignalingPeerListener* listener)
                     { RuxSignalingPeerListenerTerminateCompleted(listener, &session->peer); });
        RUX_LOG(RUX_LOG_DEBUG, LOGCAT,
                "Processing a deferred terminate for session [%d/%d/%s] towards %s on answer",
                Local(session), Remote(session), Direction(session), Uri(session));
        DoTerminate(session, RUX_SIGNALINGPEER_END_CONNECTION_FAILURE, false);
        return;
    }
    if (result != kResultOk)
        return;
    if (!StoreRemote(session, RuxScipSessionAnswerGetCapabilities(answer),
                     FocusOf(RuxScipSessionAnswerGetFocusFlag(answer))))
    {
        RuxScipReplySetResultAttribute(reply, 402);
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Received invalid capabilities in answer from %s",
                Uri(session));
        return;
    }
    {
        RuxMutexGuard guard(&session->lock);
        RuxStringAssignCStr(&session->remoteDisplayText,
                            RuxScipSessionAnswerGetDisplayText(answer));
        StoreRemoteIdentities(session, RuxScipSessionAnswerGetIdentity(answer));
    }
    RUX_LOG(RUX_LOG_INFO, LOGCAT, "Calling RemoteUpdated with offer set to FALSE for %s",
            Uri(session));
    // The false says that this answers a local offer, so the application has nothing to reply to.
    CallListener(session, [&](RuxSignalingPeerListener* listener)
                 { RuxSignalingPeerListenerRemoteUpdated(listener, &session->peer, false); });
}

// Completes either a re-initiate, which leaves the session state alone, or the first setup, which
// makes the session active. The listener hears of the two through different calls.
void ProcessAccept(RuxScipSession* session, const RuxScipSessionAccept* accept, RuxScipReply* reply)
{
    bool reinitiate = false, postponed = false;
    int32_t result = kResultOk;
    {
        RuxMutexGuard guard(&session->lock);
        // The check against idle lets an accept pass on to the session branch while a plain update
        // is pending, since such an update keeps the state idle. Without it, capabilities changed
        // during setup could make the accept fail with 407.
        if (session->outgoingUpdatePending && session->outgoingUpdateState != RUX_SCIP_UPDATE_IDLE)
        {
            if (session->outgoingUpdateState == RUX_SCIP_UPDATE_WAIT_REMOTE_ACCEPT)
            {
                session->outgoingUpdateState = RUX_SCIP_UPDATE_IDLE;
                session->outgoingUpdatePending = false;
                // Taken and cleared under the same lock hold, so the postponed re-initiate is
                // started by one thread only, even if AcceptUpdate runs at the same moment.
                postponed = session->reinitiatePostponed;
                session->reinitiatePostponed = false;
                reinitiate = true;
                RUX_LOG(RUX_LOG_INFO, LOGCAT, "Received accept for the re-initiate from %s",
                        Uri(session));
            }
            else
            {
                result = 407;
            }
        }
        else if (session->state == RUX_SCIP_SESSION_WAIT_REMOTE_ACCEPT)
        {
            session->state = RUX_SCIP_SESSION_ACTIVE;
            RUX_LOG(RUX_LOG_INFO, LOGCAT, "Received accept for the initiate from %s", Uri(session));
        }
        else
        {
            result = 407;
            RUX_LOG(RUX_LOG_ERROR, LOGCAT,
                    "Received accept for the initiate in an invalid state (%s) from %s",
                    RuxScipSessionStateName(session->state), Uri(session));
        }
        // The endpoint id is replaced only by an accept that fits the state and carries one;
        // otherwise the value from before stays.
        if (result == kResultOk)
            if (const char* endpoint = RuxScipSessionAcceptGetEndpointId(accept))
                RuxStringAssignCStr(&session->remoteEndpointId, endpoint);
    }
    RuxScipReplySetResultAttribute(reply, result);
    if (result != kResultOk)
        return;
    CallListener(session,
                 [&](RuxSignalingPeerListener* listener)
                 {
                     if (reinitiate)
                         RuxSignalingPeerListenerUpdateResult(listener, &session->peer, true);
                     else
                         RuxSignalingPeerListenerAccepted(listener, &session->peer);
                 });
    if (postponed)
    {
        RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "Doing the post-poned re-initiate to %s", Uri(session));
        // Runs after the listener heard the result of the finished update. The pending flag is
        // clear by now, so an active session starts a fresh re-initiate, with whatever local
        // capabilities are stored at this moment.
        SendCapabilities(session);
    }
}

// A rejected re-initiate costs only the update and the session goes on with it cleared, while a
// rejected first initiate ends the session. A reject that fits neither is answered with 407 and
// changes nothing.
void ProcessReject(RuxScipSession* session, RuxScipReply* reply)
{
    enum
    {
        kNone,
        kUpdateRejected,
        kSessionRejected
    } outcome = kNone;
    {
        RuxMutexGuard guard(&session->lock);
        if (session->outgoingUpdatePending)
        {
            if (session->outgoingUpdateState == RUX_SCIP_UPDATE_WAIT_REMOTE_ACCEPT)
            {
                session->outgoingUpdateState = RUX_SCIP_UPDATE_IDLE;
                session->outgoingUpdatePending = false;
                outcome = kUpdateRejected;
            }
        }
        else if (session->state == RUX_SCIP_SESSION_WAIT_REMOTE_ACCEPT)
        {
            outcome = kSessionRejected;
        }
    }
    if (outcome == kNone)
    {
        RuxScipReplySetResultAttribute(reply, 407);
        return;
    }
    if (outcome == kUpdateRejected)
    {
        CallListener(session, [&](RuxSignalingPeerListener* listener)
                     { RuxSignalingPeerListenerUpdateResult(listener, &session->peer, false); });
        return;
    }
    RUX_LOG(RUX_LOG_INFO, LOGCAT,
            "Received reject for the initiate from %s, Terminating the session", Uri(session));
    // The state was left at "wait remote accept" above, so DoTerminate sees a session that was not
    // terminating and reports "ended" with the rejected reason.
    DoTerminate(session, RUX_SIGNALINGPEER_END_REMOTE_REJECTED, true);
}

// Updates are taken only while a session is being set up; once it is active, changes come as
// re-initiates and an update is answered with 405.
void ProcessUpdate(RuxScipSession* session, const RuxScipSessionUpdate* update, RuxScipReply* reply)
{
    uint32_t state;
    {
        RuxMutexGuard guard(&session->lock);
        state = session->state;
    }
    if (state != RUX_SCIP_SESSION_WAIT_REMOTE_ACCEPT && state != RUX_SCIP_SESSION_AUTHORIZING &&
        state != RUX_SCIP_SESSION_WAIT_LOCAL_ACCEPT)
    {
        RuxScipReplySetResultAttribute(reply, 405);
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Received update in an invalid state (%s) from %s",
                RuxScipSessionStateName(state), Uri(session));
        return;
    }
    const RuxScelCapabilities* scel = RuxScipSessionUpdateGetCapabilities(update);
    RuxCapabilities translated;
    // An update whose capabilities are missing or do not translate leaves the stored ones in
    // place.
    if (scel && RuxCapabilitiesConstructFromScel(&translated, scel, RuxTransportManagerGetDefault(),
                                                 session->allocator))
    {
        {
            RuxMutexGuard guard(&session->lock);
            RuxCapabilitiesSwap(&session->remoteCapabilities, &translated);
        }
        RuxCapabilitiesDestruct(&translated);
    }
    RUX_LOG(RUX_LOG_INFO, LOGCAT, "Calling RemoteUpdated with offer set to FALSE for %s",
            Uri(session));
    CallListener(session, [&](RuxSignalingPeerListener* listener)
                 { RuxSignalingPeerListenerRemoteUpdated(listener, &session->peer, false); });
}

// Handles the peer's wish to end the session, and tells apart sessions already gone from those
// where both sides end at once.
void ProcessTerminate(RuxScipSession* session, RuxScipReply* reply)
{
    uint32_t state;
    {
        RuxMutexGuard guard(&session->lock);
        state = session->state;
    }
    if (state == RUX_SCIP_SESSION_TERMINATED)
    {
        RuxScipReplySetResultAttribute(reply, 404);
        return;
    }
    // Both sides are terminating. The local Terminate is finished by OnTerminateAck, or by
    // OnInitiateAck or ProcessAnswer if it was deferred, so ending it here too would change what
    // the listener is told.
    if (state == RUX_SCIP_SESSION_TERMINATING)
        return;
    RUX_LOG(RUX_LOG_INFO, LOGCAT,
            "Received terminate for session [%d/%d/%s] from %s, Terminating the session",
            Local(session), Remote(session), Direction(session), Uri(session));
    DoTerminate(session, RUX_SIGNALINGPEER_END_REMOTE_TERMINATED, true);
}

void ProcessGenericCommand(RuxScipSession* session, const RuxScipGenericCommand* command)
{
    const char* protocol = RuxScipGenericCommandGetProtocolAttribute(command);
    const char* content = RuxScipGenericCommandGetContent(command);
    // Missing content becomes an empty string, because both receivers below are given the pointer
    // and strlen is applied to it.
    if (!content)
        content = "";
    // CMCP content is for the stack's own handler and does not reach the listener; every other
    // protocol, or none at all, goes to the application as generic data.
    if (protocol && std::strcmp(protocol, "CMCP") == 0)
    {
        RuxCmcpSignalingStackProcessContent(&session->stack->cmcp, &session->peer, content);
        return;
    }
    CallListener(session,
                 [&](RuxSignalingPeerListener* listener)
                 {
                     RuxSignalingPeerListenerGenericDataReceived(
                         listener, &session->peer, protocol ? protocol : "", content,
                         static_cast<uint32_t>(std::strlen(content)));
                 });
}

// The entry point for commands the dialog receives. The handlers change the reply's result mainly
// to report a failure, so one that leaves it alone keeps whatever result the reply came with.
void ProcessCommand(RuxScipDialog* dialog, const char* from, const RuxScipCommand* command,
                    RuxScipReply* reply)
{
    RuxScipSession* session = FromDialog(dialog);
    // Comes before the dispatch so that any command counts as a sign of life, including one that
    // is then refused.
    RuxScipDialogRefresherNoteTraffic(&dialog->refresher);
    const RuxScipCommandBody* body = RuxScipCommandGetBody(command);
    switch (RuxScipCommandBodyGetKind(body))
    {
        case RUXSCIPCOMMANDBODY_sessionInitiate:
            ProcessInitiate(
                session, from ? from : "", RuxScipCommandBodyGetSessionInitiate(body),
                RuxProtocolDialogIdGetRemote(RuxScipCommandGetDialogId(command)) == nullptr, reply);
            break;
        case RUXSCIPCOMMANDBODY_sessionAnswer:
            ProcessAnswer(session, RuxScipCommandBodyGetSessionAnswer(body), reply);
            break;
        case RUXSCIPCOMMANDBODY_sessionAccept:
            ProcessAccept(session, RuxScipCommandBodyGetSessionAccept(body), reply);
            break;
        case RUXSCIPCOMMANDBODY_sessionReject:
            ProcessReject(session, reply);
            break;
        case RUXSCIPCOMMANDBODY_sessionTerminate:
            ProcessTerminate(session, reply);
            break;
        case RUXSCIPCOMMANDBODY_sessionUpdate:
            ProcessUpdate(session, RuxScipCommandBodyGetSessionUpdate(body), reply);
            break;
        case RUXSCIPCOMMANDBODY_genericCommand:
            ProcessGenericCommand(session, RuxScipCommandBodyGetGenericCommand(body));
            break;
        default:
            RuxScipReplySetResultAttribute(reply, 400);
            break;
    }
}

// Given to the refresher in SetRefreshCommand and called when the peer no longer confirms the
// refresh. The listener learns of the end as "session expired".
void RefreshFailed(RuxScipDialog* dialog)
{
    RuxScipSession* session = FromDialog(dialog);
    RUX_LOG(RUX_LOG_WARNING, LOGCAT,
            "Session refresh failed for session [%d/%d/%s] towards %s, Terminating the session",
            Local(session), Remote(session), Direction(session), Uri(session));
    DoTerminate(session, RUX_SIGNALINGPEER_END_SESSION_EXPIRED, true);
}

// ---- Peer operations ----

bool SetLocalCapabilities(RuxSignalingPeer* peer, const RuxCapabilities* capabilities)
{
    RuxScipSession* session = FromPeer(peer);
    {
        RuxMutexGuard guard(&session->lock);
        if (!RuxCapabilitiesAssign(&session->localCapabilities, capabilities))
            return false;
    }
    // The stored capabilities stay even if nothing could be sent, so false does not mean that they
    // were dropped.
    return SendCapabilities(session);
}

void SetLocalDisplayText(RuxSignalingPeer* peer, const char* text)
{
    RuxScipSession* session = FromPeer(peer);
    RuxMutexGuard guard(&session->lock);
    RuxStringAssignCStr(&session->localDisplayText, text ? text : "");
}

void SetLocalUri(RuxSignalingPeer* peer, const RuxUri* uri)
{
    RuxScipSession* session = FromPeer(peer);
    RuxMutexGuard guard(&session->lock);
    // Changes the address the dialog uses as the sender. The lock keeps two such changes from
    // running into each other.
    RuxScipDialogSetFromUri(&session->dialog, uri);
}

void SetLocalIdentities(RuxSignalingPeer* peer, const RuxVector_RuxIdentity* identities)
{
    RuxScipSession* session = FromPeer(peer);
    RuxMutexGuard guard(&session->lock);
    RuxVector_RuxIdentityAssign(&session->localIdentities, identities);
}

void SetLocalEndpointId(RuxSignalingPeer* peer, const char* endpointId)
{
    RuxScipSession* session = FromPeer(peer);
    RuxMutexGuard guard(&session->lock);
    RuxStringAssignCStr(&session->localEndpointId, endpointId ? endpointId : "");
}

bool GetRemoteCapabilities(RuxSignalingPeer* peer, RuxCapabilities* capabilities)
{
    RuxScipSession* session = FromPeer(peer);
    RuxMutexGuard guard(&session->lock);
    // Refused when idle, as nothing has been received yet, and again after the end, unlike the
    // text getters, which keep answering for a terminated session.
    if (session->state == RUX_SCIP_SESSION_IDLE || session->state == RUX_SCIP_SESSION_TERMINATED)
        return false;
    return RuxCapabilitiesAssign(capabilities, &session->remoteCapabilities) != nullptr;
}

// Shared by the text getters. The source points into the session, so its content is read only
// after the lock is taken. Only an idle session is refused, so the peer's name can still be asked
// for after the call.
bool CopyText(RuxScipSession* session, const RuxString* source, RuxString* out)
{
    RuxMutexGuard guard(&session->lock);
    if (session->state == RUX_SCIP_SESSION_IDLE)
        return false;
    return RuxStringAssign(out, source) != nullptr;
}

bool GetRemoteDisplayText(RuxSignalingPeer* peer, RuxString* text)
{
    RuxScipSession* session = FromPeer(peer);
    return CopyText(session, &session->remoteDisplayText, text);
}

bool GetRemoteUri(RuxSignalingPeer* peer, RuxString* uri)
{
    RuxScipSession* session = FromPeer(peer);
    return CopyText(session, &session->remoteUri, uri);
}

bool GetToUri(RuxSignalingPeer* peer, RuxString* uri)
{
    RuxScipSession* session = FromPeer(peer);
    return CopyText(session, &session->remoteTo, uri);
}

bool GetRemoteIdentities(RuxSignalingPeer* peer, RuxVector_RuxIdentity* identities)
{
    RuxScipSession* session = FromPeer(peer);
    RuxMutexGuard guard(&session->lock);
    if (session->state == RUX_SCIP_SESSION_IDLE)
        return false;
    return RuxVector_RuxIdentityAssign(identities, &session->remoteIdentities) != nullptr;
}

bool GetRemoteEndpointId(RuxSignalingPeer* peer, RuxString* endpointId)
{
    RuxScipSession* session = FromPeer(peer);
    RuxMutexGuard guard(&session->lock);
    const bool empty = RuxStringLength(&session->remoteEndpointId) == 0;
    // The lock is held from the emptiness check through the copy, so the choice still fits the
    // value read. CopyText locks again on the same thread, which relies on the lock being
    // re-entrant. Without an endpoint id, the remote address stands in for it.
    return CopyText(session, empty ? &session->remoteUri : &session->remoteEndpointId, endpointId);
}

// A reference held for the length of a call into the session: the command it sends can fail on
// the socket thread (a refused connection) and drop the session's last other reference before the
// caller's thread is done with it.
class SessionHold
{
public:
    explicit SessionHold(RuxScipSession* session) : session_(session)
    {
        RuxRefCounterIncrement(&session_->counter);
    }
    ~SessionHold() { RuxRefCounterDecrement(&session_->counter); }
    // A copy would release a reference it had never taken, so copying is ruled out.
    SessionHold(const SessionHold&) = delete;
    SessionHold& operator=(const SessionHold&) = delete;

private:
    RuxScipSession* session_;
};

// Opens an outgoing call. It works once per session, from idle, and the state is moved on before
// sending, so a second call is refused even while the first is still going out.
bool Initiate(RuxSignalingPeer* peer, const RuxStringVector* conferences)
{
    RuxScipSession* session = FromPeer(peer);
    // Declared first so that it is released last, after the other locals and the final log lines
    // that still read the session.
    const SessionHold hold(session);
    RuxScelCapabilities scel;
    bool focus = false;
    if (!LocalScel(session, &scel, &focus))
        return false;
    RuxScipSessionInitiate initiate;
    bool built;
    {
        RuxMutexGuard guard(&session->lock);
        if (session->state != RUX_SCIP_SESSION_IDLE)
        {
            RUX_LOG(RUX_LOG_DEBUG, LOGCAT,
                    "Initiate() called in an invalid state (%s);No action for session "
                    "[%d/%d/%s] towards %s",
                    RuxScipSessionStateName(session->state), Local(session), Remote(session),
                    Direction(session), Uri(session));
            // The capabilities were built before the state was known, so the refusal has to
            // release them. The initiate is not constructed yet and must not be destructed.
            RuxScelCapabilitiesDestruct(&scel);
            return false;
        }
        RuxScipSessionInitiateConstruct(&initiate, RuxStringCStr(&session->localDisplayText),
                                        session->allocator);
        if (RuxStringLength(&session->localEndpointId) != 0)
            RuxScipSessionInitiateSetEndpointId(&initiate,
                                                RuxStringCStr(&session->localEndpointId));
        RuxScipSessionInitiateSetTo(&initiate, Uri(session));
        RuxScipSessionInitiateSetCapabilities(&initiate, &scel);
        if (conferences)
            RuxScipSessionInitiateSetConferenceListWithString_(&initiate, conferences);
        RuxScipSessionInitiateSetFocusFlag(&initiate, focus);
        RuxVector_RuxProtocolIdentity identities;
        // Called with the lock already held, and LocalIdentities takes it again, so the lock has
        // to allow its own thread in a second time.
        if (LocalIdentities(session, &identities))
        {
            RuxScipSessionInitiateSetIdentity(&initiate, &identities);
            RuxVectorDestruct(&identities);
        }
        // OnInitiateAck and ProcessAnswer may run before Send returns, and ProcessAnswer takes an
        // answer only in this state.
        session->state = RUX_SCIP_SESSION_INITIATING;
        // Set before the initiate leaves: its reply may be handled on the transport thread
        // before Send returns.
        session->incoming = false;
    }
    RuxScelCapabilitiesDestruct(&scel);
    RuxScipCommandBody body;
    built = RuxScipCommandBodyConstructSessionInitiate(&body, &initiate, session->allocator);
    RuxScipSessionInitiateDestruct(&initiate);
    // The body exists only if it was built, so the send is skipped and the destruct below is
    // guarded by the same flag.
    const bool sent = built && Send(session, &body, OnInitiateAck);
    if (built)
        RuxScipCommandBodyDestruct(&body);
    if (sent)
    {
        RUX_LOG(RUX_LOG_INFO, LOGCAT, "Sending a new initiate for session [%d/%d/%s] to %s",
                Local(session), Remote(session), Direction(session), Uri(session));
        return true;
    }
    RUX_LOG(RUX_LOG_DEBUG, LOGCAT,
            "Terminating session [%d/%d/%s] towards %s on SendInitiate failed", Local(session),
            Remote(session), Direction(session), Uri(session));
    // Not reported to the listener, because the caller learns of the failure from the return
    // value. A Terminate on this session is refused afterwards.
    DoTerminate(session, RUX_SIGNALINGPEER_END_NO_RESPONSE, false);
    return false;
}

// What this does depends on whether the answer has been sent. After it, the session becomes active
// and the accept goes out. During the initiated callback and before an answer, the wish is only
// noted as "delay accept", and SendCapabilities or AdmitNewSession sends the accept later. In
// "wait local answer" it fails, as the peer has no answer to build on.
bool Accept(RuxSignalingPeer* peer)
{
    RuxScipSession* session = FromPeer(peer);
    {
        RuxMutexGuard guard(&session->lock);
        if (session->state == RUX_SCIP_SESSION_AUTHORIZING)
        {
            session->state = RUX_SCIP_SESSION_DELAY_ACCEPT;
            return true;
        }
        if (session->state != RUX_SCIP_SESSION_WAIT_LOCAL_ACCEPT)
            return false;
        // Set before sending, so a second Accept on another thread finds the session active and
        // does not send a second accept.
        session->state = RUX_SCIP_SESSION_ACTIVE;
    }
    return SendAccept(session);
}

// Ends the session from the application's side. True means that the end is under way and the
// listener will be told when it completes; false means that nothing more will be reported through
// this call.
bool Terminate(RuxSignalingPeer* peer)
{
    RuxScipSession* session = FromPeer(peer);
    uint32_t previous;
    {
        RuxMutexGuard guard(&session->lock);
        previous = session->state;
        if (previous == RUX_SCIP_SESSION_INITIATING)
        {
            // The peer has not answered the initiate yet, so no command is sent now. OnInitiateAck
            // or ProcessAnswer finishes the job, whichever runs next.
            session->terminateDeferred = true;
            session->state = RUX_SCIP_SESSION_TERMINATING;
            RUX_LOG(RUX_LOG_INFO, LOGCAT, "Terminate() deferred for session [%d/%d/%s] towards %s",
                    Local(session), Remote(session), Direction(session), Uri(session));
            return true;
        }
        // An idle session has nothing to end, and for the other two the end is already under way
        // or done.
        if (previous == RUX_SCIP_SESSION_IDLE || previous == RUX_SCIP_SESSION_TERMINATING ||
            previous == RUX_SCIP_SESSION_TERMINATED)
        {
            RUX_LOG(RUX_LOG_DEBUG, LOGCAT,
                    "Terminate() called for session [%d/%d/%s] towards %s in invalid state (%s)",
                    Local(session), Remote(session), Direction(session), Uri(session),
                    RuxScipSessionStateName(previous));
            return false;
        }
        session->state = RUX_SCIP_SESSION_TERMINATING;
    }
    RuxScipSessionTerminate terminate;
    RuxScipSessionTerminateConstruct(&terminate, session->allocator);
    RuxScipCommandBody body;
    bool sent = false;
    if (RuxScipCommandBodyConstructSessionTerminate(&body, &terminate, session->allocator))
    {
        sent = Send(session, &body, OnTerminateAck);
        RuxScipCommandBodyDestruct(&body);
    }
    RuxScipSessionTerminateDestruct(&terminate);
    if (sent)
    {
        RUX_LOG(RUX_LOG_INFO, LOGCAT, "Sent an terminate for session [%d/%d/%s] to %s",
                Local(session), Remote(session), Direction(session), Uri(session));
        return true;
    }
    // A participant destroyed in a call stops its stack before its session ends.
    if (RuxRemoteEntityIsStopped(session->dialog.remote))
        RUX_LOG(RUX_LOG_DEBUG, LOGCAT,
                "Terminate for session [%d/%d/%s] towards %s not sent: the signaling stack is "
                "stopped",
                Local(session), Remote(session), Direction(session), Uri(session));
    else
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Failed to send terminate to %s in invalid state (%s)",
                Uri(session), RuxScipSessionStateName(RUX_SCIP_SESSION_TERMINATING));
    // The state is terminating, so this only completes the teardown. Reporting stays off because
    // the false returned here already tells the caller.
    DoTerminate(session, 10, false);
    return false;
}

// Ends the session at once and without a word to the peer: no command is sent and the listener is
// not told.
void Stop(RuxSignalingPeer* peer)
{
    RuxScipSession* session = FromPeer(peer);
    // Closing the gate comes first, so that other threads are turned away in CallListener before
    // the listener pointer is cleared.
    RuxCallbackGateClose(&session->gate);
    uint32_t previous;
    {
        RuxMutexGuard guard(&session->lock);
        previous = session->state;
        session->state = RUX_SCIP_SESSION_TERMINATED;
        session->listener = nullptr;
    }
    // The gate is closed and the listener dropped in any case, but the refresher and registry were
    // already dealt with if the session had ended before.
    if (previous == RUX_SCIP_SESSION_TERMINATED)
        return;
    RuxScipDialogRefresherStop(&session->dialog.refresher);
    LeaveRegistry(session);
    RUX_LOG(RUX_LOG_INFO, LOGCAT, "Stopped the session towards %s", Uri(session));
}

// Settles an incoming re-initiate. SetLocalCapabilities must have been called first, because
// sending the answer moves the update to "wait local accept"; before that, this returns false and
// the re-initiate stays pending.
bool AcceptUpdate(RuxSignalingPeer* peer, bool accept)
{
    RuxScipSession* session = FromPeer(peer);
    bool postponed;
    {
        RuxMutexGuard guard(&session->lock);
        if (!session->incomingReinitiatePending ||
            session->incomingUpdateState != RUX_SCIP_UPDATE_WAIT_LOCAL_ACCEPT)
            return false;
        // Cleared before the command leaves, so the peer may send its next re-initiate as soon as
        // it has the accept or reject.
        session->incomingReinitiatePending = false;
        session->incomingUpdateState = RUX_SCIP_UPDATE_IDLE;
        postponed = session->reinitiatePostponed;
        session->reinitiatePostponed = false;
    }
    RuxScipCommandBody body;
    bool built;
    if (accept)
    {
        RuxScipSessionAccept message;
        RuxScipSessionAcceptConstruct(&message, session->allocator);
        built = RuxScipCommandBodyConstructSessionAccept(&body, &message, session->allocator);
        RuxScipSessionAcceptDestruct(&message);
        RUX_LOG(RUX_LOG_INFO, LOGCAT, "Accepting the re-initiate towards %s", Uri(session));
    }
    else
    {
        RuxScipSessionReject message;
        RuxScipSessionRejectConstruct(&message, session->allocator);
        built = RuxScipCommandBodyConstructSessionReject(&body, &message, session->allocator);
        RuxScipSessionRejectDestruct(&message);
        RUX_LOG(RUX_LOG_INFO, LOGCAT, "Rejecting the re-initiate towards %s", Uri(session));
    }
    // Sent without a callback, so a refusal or silence in response has no effect on the session
    // here.
    const bool sent = built && Send(session, &body, nullptr);
    if (built)
        RuxScipCommandBodyDestruct(&body);
    if (postponed)
    {
        RUX_LOG(RUX_LOG_INFO, LOGCAT, "Doing the post-poned re-initiate towards %s", Uri(session));
        // Runs even if the accept or reject could not be sent. Should an outgoing update still be
        // pending, SendCapabilities sets the postponed flag again and the re-initiate waits for
        // that one to finish.
        SendCapabilities(session);
    }
    return sent;
}

// Sends a show command: an initiate whose capabilities hold only the one receive-source setting.
bool ShowHideSource(RuxScipSession* session, uint32_t sourceId, const RuxShowParameters* parameters,
                    bool hide)
{
    RuxString display;
    {
        RuxMutexGuard guard(&session->lock);
        // Showing works only in an active session, since ProcessInitiate on the other side looks
        // for receive sources only in that state.
        if (session->state != RUX_SCIP_SESSION_ACTIVE)
            return false;
        if (!RuxStringConstructCopy(&display, &session->localDisplayText))
            return false;
    }
    RuxAllocator* allocator = session->allocator;
    // From here on the flag records whether all steps so far worked. After a failure the later
    // steps are skipped, but the objects are still constructed, so the cleanup at the end can run
    // for all of them; only the body depends on the flag.
    bool built = false;
    RuxScelReceiveSource source;
    RuxScelReceiveSourceConstruct(&source, sourceId, allocator);
    RuxProtocolShowParameters converted;
    if (parameters &&
        RuxProtocolShowParametersConstructFromShowParameters(&converted, parameters, allocator))
    {
        built = RuxScelReceiveSourceSetParams(&source, &converted) != nullptr;
        RuxProtocolShowParametersDestruct(&converted);
    }
    else
    {
        // Reached either without parameters, which is fine for a hide or a plain show, or after a
        // failed conversion. Only the first counts as built, so a failed conversion does not go
        // out as a show without parameters.
        built = parameters == nullptr;
    }
    // For a show the flag is left out, which ApplyShowCommand on the receiving side takes as
    // enabled.
    if (hide)
        RuxScelReceiveSourceSetEnabled(&source, false);
    RuxVector_RuxScelReceiveSource sources;
    RuxVectorConstructDefault(&sources, allocator);
    built = built && RuxVectorPushBack(&sources, &source);
    RuxScelCapabilities scel;
    RuxScelCapabilitiesConstructDefault(&scel, allocator);
    built = built && RuxScelCapabilitiesSetReceiveSources(&scel, &sources) != nullptr;
    RuxScipSessionInitiate initiate;
    RuxScipSessionInitiateConstruct(&initiate, RuxStringCStr(&display), allocator);
    built = built && RuxScipSessionInitiateSetCapabilities(&initiate, &scel) != nullptr;
    RuxScipCommandBody body;
    built = built && RuxScipCommandBodyConstructSessionInitiate(&body, &initiate, allocator);
    const bool sent = built && Send(session, &body, nullptr);
    if (built)
        RuxScipCommandBodyDestruct(&body);
    RuxScipSessionInitiateDestruct(&initiate);
    RuxScelCapabilitiesDestruct(&scel);
    RuxVectorDestruct(&sources);
    RuxScelReceiveSourceDestruct(&source);
    RuxStringDestruct(&display);
    if (sent)
        RUX_LOG(RUX_LOG_INFO, LOGCAT, "Sent a show command to %s", Uri(session));
    return sent;
}

bool ShowSource(RuxSignalingPeer* peer, uint32_t sourceId, const RuxShowParameters* parameters)
{
    return ShowHideSource(FromPeer(peer), sourceId, parameters, false);
}

bool HideSource(RuxSignalingPeer* peer, uint32_t sourceId)
{
    // Parameters mean nothing for a hidden source, so none are sent.
    return ShowHideSource(FromPeer(peer), sourceId, nullptr, true);
}

// The record of a generic command that asked for its outcome.
struct GenericCompletion
{
    RuxSignalingPeerResponseCallback done;
    void* userData;
};

void OnGenericCommandAck(RuxScipDialog* dialog, const RuxScipReply* reply, RuxTransaction*, bool,
                         void* userData)
{
    RuxScipSession* session = FromDialog(dialog);
    auto* completion = static_cast<GenericCompletion*>(userData);
    // The application gets true only for a positive reply; a refusal and silence both come out as
    // false.
    completion->done(&session->peer, completion->userData, IsOk(reply));
    // This is the end of the record's life. Once the command has been sent, this callback owns the
    // record, and the sender must not free it.
    RuxAllocatorDeallocate(session->allocator, completion, sizeof *completion);
}

bool SendGeneric(RuxScipSession* session, const char* protocol, const char* content,
                 RuxScipDialogReplyCallback callback, void* userData)
{
    {
        RuxMutexGuard guard(&session->lock);
        // Generic data may flow in any state between the initiate and the end, so also while the
        // call is still being set up.
        if (session->state == RUX_SCIP_SESSION_IDLE ||
            session->state == RUX_SCIP_SESSION_TERMINATING ||
            session->state == RUX_SCIP_SESSION_TERMINATED)
            return false;
    }
    RuxScipGenericCommand command;
    if (!RuxScipGenericCommandConstruct(&command, content ? content : "", protocol ? protocol : "",
                                        session->allocator))
        return false;
    RuxScipCommandBody body;
    bool sent = false;
    if (RuxScipCommandBodyConstructGenericCommand(&body, &command, session->allocator))
    {
        sent = Send(session, &body, callback, userData);
        RuxScipCommandBodyDestruct(&body);
    }
    RuxScipGenericCommandDestruct(&command);
    return sent;
}

bool SendGenericData(RuxSignalingPeer* peer, const char* protocol, const char* content, uint32_t)
{
    // The length argument is not used: the content is taken as a null-terminated string. No
    // callback is given, so true says only that the command was sent.
    return SendGeneric(FromPeer(peer), protocol, content, nullptr, nullptr);
}

bool SendGenericDataWithResponse(RuxSignalingPeer* peer, const char* protocol, const char* content,
                                 uint32_t, RuxSignalingPeerResponseCallback done, void* userData)
{
    RuxScipSession* session = FromPeer(peer);
    auto* completion = static_cast<GenericCompletion*>(
        RuxAllocatorAllocate(session->allocator, sizeof(GenericCompletion)));
    if (!completion)
        return false;
    *completion = {done, userData};
    // On success the record now belongs to OnGenericCommandAck, which may already have run and
    // freed it, so it must not be touched here again.
    if (SendGeneric(session, protocol, content, OnGenericCommandAck, completion))
        return true;
    // Nothing was sent, so this code relies on the callback not coming and frees the record
    // itself; the application's function is not called.
    RuxAllocatorDeallocate(session->allocator, completion, sizeof *completion);
    return false;
}

// Filled by position, so the order must match the fields of RuxSignalingPeerOps. Several entries
// share a signature, such as the getters for display text, address and endpoint id, and the
// compiler would not notice if two of them were exchanged.
const RuxSignalingPeerOps kPeerOps = {SetLocalCapabilities,
                                      SetLocalDisplayText,
                                      SetLocalUri,
                                      SetLocalIdentities,
                                      SetLocalEndpointId,
                                      GetRemoteCapabilities,
                                      GetRemoteDisplayText,
                                      GetRemoteUri,
                                      GetToUri,
                                      GetRemoteIdentities,
                                      GetRemoteEndpointId,
                                      Initiate,
                                      Accept,
                                      Terminate,
                                      Stop,
                                      AcceptUpdate,
                                      ShowSource,
                                      HideSource,
                                      SendGenericData,
                                      SendGenericDataWithResponse};

// Expects a session in which all members have been constructed; Construct uses it only once that
// point is reached. The memory itself is left to the caller. The lock goes last, after the members
// it protects.
void Destruct(RuxScipSession* session)
{
    RuxStringDestruct(&session->remoteEndpointId);
    RuxStringDestruct(&session->localEndpointId);
    RuxVector_RuxIdentityDestruct(&session->localIdentities);
    RuxVector_RuxIdentityDestruct(&session->remoteIdentities);
    RuxStringDestruct(&session->remoteTo);
    RuxStringDestruct(&session->remoteUri);
    RuxStringDestruct(&session->remoteDisplayText);
    RuxStringDestruct(&session->localDisplayText);
    RuxCapabilitiesDestruct(&session->remoteCapabilities);
    RuxCapabilitiesDestruct(&session->localCapabilities);
    RuxScipDialogDestruct(&session->dialog);
    RuxSignalingPeerDestruct(&session->peer);
    RuxCallbackGateDestruct(&session->gate);
    RuxMutexDestruct(&session->lock);
}

// Run by the reference counter when the last reference is released. It finds the session from the
// embedded counter in the same way as FromPeer does from the peer.
int32_t DeleteSession(RuxRefCounter* counter)
{
    auto* session = reinterpret_cast<RuxScipSession*>(reinterpret_cast<char*>(counter) -
                                                      offsetof(RuxScipSession, counter));
    // Read before Destruct, because the pointer lives in the memory that is about to be torn down
    // and freed.
    RuxAllocator* allocator = session->allocator;
    Destruct(session);
    RuxAllocatorDeallocate(allocator, session, sizeof *session);
    return 0;
}

// Prepares the command that the refresher repeats. It is an initiate without capabilities, which
// is what lets ProcessInitiate on the other side recognise it as a refresh and not as a new offer.
bool SetRefreshCommand(RuxScipSession* session)
{
    RuxScipSessionInitiate initiate;
    RuxScipSessionInitiateConstruct(&initiate, "", session->allocator);
    RuxScipSessionInitiateSetExpires(&initiate, kRefreshTimeOut);
    RuxScipCommandBody body;
    bool ok = RuxScipCommandBodyConstructSessionInitiate(&body, &initiate, session->allocator);
    RuxScipSessionInitiateDestruct(&initiate);
    if (!ok)
        return false;
    ok = RuxScipDialogRefresherSetRefreshCommand(&session->dialog.refresher, &body, RefreshFailed);
    RuxScipCommandBodyDestruct(&body);
    return ok;
}

// Builds the members in place and returns null on failure with everything already built undone, so
// the caller has only the memory to free. The early steps can fail one by one and undo just what
// came before them.
RuxScipSession* Construct(RuxScipSession* session, uint32_t number, const char* remoteUri,
                          RuxRemoteEntity* remote, RuxSignalingPeerListener* listener,
                          RuxScipSignalingStack* stack)
{
    RuxAllocator* allocator = stack->allocator;
    if (!RuxMutexConstruct(&session->lock))
        return nullptr;
    RuxRefCounterConstruct(&session->counter, DeleteSession);
    if (!RuxCallbackGateConstruct(&session->gate, true, allocator))
    {
        RuxMutexDestruct(&session->lock);
        return nullptr;
    }
    // The peer and the dialog both get the session's own counter, so a reference taken through
    // either keeps the whole session alive.
    RuxSignalingPeerConstruct(&session->peer, &session->counter, &kPeerOps);
    if (!RuxScipDialogConstruct(&session->dialog, number, &session->counter, remote, stack,
                                ProcessCommand))
    {
        RuxSignalingPeerDestruct(&session->peer);
        RuxCallbackGateDestruct(&session->gate);
        RuxMutexDestruct(&session->lock);
        return nullptr;
    }
    RuxCapabilitiesConstruct(&session->localCapabilities, allocator);
    RuxCapabilitiesConstruct(&session->remoteCapabilities, allocator);
    RuxStringConstructDefault(&session->localDisplayText, allocator);
    RuxStringConstructDefault(&session->remoteDisplayText, allocator);
    RuxStringConstructDefault(&session->remoteUri, allocator);
    RuxStringConstructDefault(&session->remoteTo, allocator);
    RuxVector_RuxIdentityConstructDefault(&session->remoteIdentities, allocator);
    RuxVector_RuxIdentityConstructDefault(&session->localIdentities, allocator);
    RuxStringConstructDefault(&session->localEndpointId, allocator);
    RuxStringConstructDefault(&session->remoteEndpointId, allocator);
    session->state = RUX_SCIP_SESSION_IDLE;
    session->incomingUpdateState = RUX_SCIP_UPDATE_IDLE;
    session->outgoingUpdateState = RUX_SCIP_UPDATE_IDLE;
    session->incomingReinitiatePending = false;
    session->outgoingUpdatePending = false;
    session->reinitiatePostponed = false;
    session->terminateDeferred = false;
    // Sessions count as incoming until Initiate says otherwise.
    session->incoming = true;
    session->listener = listener;
    session->stack = stack;
    session->allocator = allocator;
    // All members exist by now, so a failure here can use the full Destruct. The remote address
    // must be in place before the session is handed out, because log lines read it without the
    // lock.
    if (!RuxStringAssignCStr(&session->remoteUri, remoteUri) || !SetRefreshCommand(session))
    {
        Destruct(session);
        return nullptr;
    }
    return session;
}
}  // namespace

// Takes any number: 9 gives "terminated", while 10 and above lie past the ten names and give
// "unknown" instead of reading beyond the table.
const char* RuxScipSessionStateName(uint32_t state)
{
    return state < sizeof kStateNames / sizeof kStateNames[0] ? kStateNames[state] : "unknown";
}

// Allocates, builds and registers a session under a fresh dialog number. It returns null if any of
// these fails, with nothing left behind. The session comes back idle: the caller either starts it
// with Initiate or passes it the first command.
RuxScipSession* RuxScipSessionCreate(RuxScipSignalingStack* stack, const char* remoteUri,
                                     RuxRemoteEntity* remote, RuxSignalingPeerListener* listener)
{
    auto* session = static_cast<RuxScipSession*>(
        RuxAllocatorAllocate(stack->allocator, sizeof(RuxScipSession)));
    if (!session)
        return nullptr;
    // Starts the object's life in the raw memory; the members get their values in Construct.
    new (session) RuxScipSession;
    const uint32_t number = RuxScipSignalingStackNextDialogNumber(stack);
    if (!Construct(session, number, remoteUri, remote, listener, stack))
    {
        // Construct has already undone its own work, so only the memory is returned.
        RuxAllocatorDeallocate(stack->allocator, session, sizeof *session);
        return nullptr;
    }
    if (!RuxScipSignalingStackAddDialog(stack, &session->dialog))
    {
        // The session is complete at this point, so it is given up through its counter, which runs
        // DeleteSession and frees the memory. Deallocating it here as well would free it twice.
        RuxRefCounterDecrement(&session->counter);
        return nullptr;
    }
    return session;
}

// The pointer leads into the session itself, so it is valid only while the session lives, and
// FromPeer can turn it back.
RuxSignalingPeer* RuxScipSessionGetPeer(RuxScipSession* session)
{
    return &session->peer;
}

// Also points into the session. It is the same dialog that RuxScipSessionCreate registered with
// the stack.
RuxScipDialog* RuxScipSessionGetDialog(RuxScipSession* session)
{
    return &session->dialog;
}
