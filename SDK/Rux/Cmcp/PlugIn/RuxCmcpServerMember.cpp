/*
 * Runs the server side of one conference dialog: commands from the remote arrive in
 * ProcessCommand, drive a state machine guarded by lock, and are passed to the focus, the listener
 * that decides about the join. The focus answers through the kOps functions, which change the same
 * state and send commands or package notifications back. A normal run goes IDLE, AUTHORIZING,
 * WAITACCEPT or ACCEPTED, JOINED, then TERMINATED, perhaps through LEAVING. State changes under
 * lock; calls to the focus and sends happen after its release. A second mutex, notifyLock, orders
 * the notifications.
 */
#include "RuxCmcpServerMember.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "RuxCmcpSignalingStack.h"
#include "RuxMeshPackage.h"
#include "RuxPackageShowConversion.h"
#include "RuxPackageSourceConversion.h"
#include "RuxParticipantPackage.h"
#include "RuxProtocolShowParameters.h"
#include "RuxSelectedParticipantPackage.h"

#define LOGCAT g_category

namespace
{
// Stays -1 until RuxCmcpServerMemberRegisterCategory has run, which therefore has to come before
// the first log line here.
RuxLogCategory g_category = -1;

// Results this side writes into replies; OnAcceptAnswer also compares the remote's answer with the
// 404 value.
constexpr int32_t kResultInvalidCommand = 402;
constexpr int32_t kResultPermissionDenied = 403;
constexpr int32_t kResultUnknownDialog = 404;
constexpr int32_t kResultDialogTerminated = 405;
constexpr int32_t kResultInvalidState = 407;
constexpr int32_t kResultUnknownConference = 460;
constexpr int32_t kResultInternalError = 500;
constexpr int32_t kResultNotImplemented = 501;

// End reasons handed unchanged to the focus through RuxConferenceMemberListenerEnded, so
// renumbering them changes what the listener sees. Stop passes RUX_CONFERENCEMEMBER_END_LOCAL_STOP
// through the same parameter.
enum : int
{
    kReasonNotSent = 0,
    kReasonNoAnswer = 1,
    kReasonBadAnswer = 2,
    kReasonLeft = 3,
    kReasonRefused = 6,
    kReasonFailed = 7,
};

// Atomic because one thread may set or clear the hook while others are entering NotifyOrder.
std::atomic<RuxCmcpServerMemberOrderWaitHook> g_orderWaitHook{nullptr};

// Holds the member's notification order for a scope. A thread that finds it taken tells the test
// hook before it waits.
class NotifyOrder
{
public:
    explicit NotifyOrder(RuxCmcpServerMember* self) : mutex_(&self->notifyLock)
    {
        // Zero from trylock means the mutex is already held now, so the hook is skipped and the
        // destructor does the unlock.
        if (pthread_mutex_trylock(&mutex_->mutex) == 0)
            return;
        // Loaded once into a local, so a hook cleared by another thread cannot turn null between
        // the test and the call. It runs before this scope owns the mutex.
        if (RuxCmcpServerMemberOrderWaitHook hook = g_orderWaitHook.load())
            hook(self);
        RuxMutexLock(mutex_);
    }
    ~NotifyOrder() { RuxMutexUnlock(mutex_); }
    // A copy would unlock the same mutex a second time.
    NotifyOrder(const NotifyOrder&) = delete;
    NotifyOrder& operator=(const NotifyOrder&) = delete;

private:
    RuxMutex* mutex_;
};

// Steps back from the embedded interface field to the member that contains it. It is valid only
// for an interface that was constructed inside a RuxCmcpServerMember, which holds for those built
// with kOps.
RuxCmcpServerMember* FromInterface(RuxConferenceMember* member)
{
    return reinterpret_cast<RuxCmcpServerMember*>(reinterpret_cast<char*>(member) -
                                                  offsetof(RuxCmcpServerMember, interface));
}

const char* RemoteUri(RuxCmcpServerMember* self)
{
    return RuxRemoteEntityGetUriCStr(self->dialog.remote);
}

// The lock covers the reading of the pointer, not its use; the caller works with the focus after
// the lock is gone.
RuxConferenceMemberListener* Focus(RuxCmcpServerMember* self)
{
    RuxMutexGuard guard(&self->lock);
    return self->focus;
}

// Takes the member out of both places where the stack knows it, the member list and the dialog map
// under the local id. Callers first set TERMINATED and release the lock, so a command or call that
// still gets through finds a state that refuses it.
void Unregister(RuxCmcpServerMember* self)
{
    RuxCmcpSignalingStackRemoveMember(self->stack, self);
    RuxCmcpSignalingStackRemoveDialog(self->stack, self->dialog.localId);
}

// True means the dialog produced a transaction, not that the remote has answered. Commands whose
// answer makes no difference here pass a null completion.
bool SendBody(RuxCmcpServerMember* self, const RuxCmcpCommandBody* body,
              RuxCmcpDialogCompletion completion)
{
    return RuxCmcpDialogSendCommand(&self->dialog, body, completion) != nullptr;
}

// Completion of the Accept command. A 200 leaves the member as it is; anything else ends it with a
// reason derived from the answer: 404 gives kReasonLeft (3), 403 gives kReasonRefused (6), and 500
// gives kReasonFailed (7), as does any other value outside 400 to 499.
void OnAcceptAnswer(RuxCmcpDialog* dialog, const RuxCmcpReply* reply, RuxTransaction*,
                    bool noResponse)
{
    RuxCmcpServerMember* self = RuxCmcpServerMemberFromDialog(dialog);
    int reason;
    if (!reply)
    {
        // Without a reply the flag tells silence apart from an answer that could not be used.
        reason = noResponse ? kReasonNoAnswer : kReasonBadAnswer;
    }
    else
    {
        const int32_t result = *RuxCmcpReplyGetResult(reply);
        if (result == 200)
            return;
        // Has to be tested before the 4xx range below, which would otherwise turn 404 into a
        // refusal.
        if (result == kResultUnknownDialog)
        {
            RUX_LOG(RUX_LOG_INFO, LOGCAT, "Received UnknownDialog %s", RemoteUri(self));
            reason = kReasonLeft;
        }
        else
        {
            reason = result >= 400 && result < 500 ? kReasonRefused : kReasonFailed;
        }
    }
    RUX_LOG(RUX_LOG_INFO, LOGCAT, "%s: On AcceptAck reason is %d", RemoteUri(self), reason);
    RuxCmcpServerMemberSetTerminated(self, reason);
}

// Expects the state to be JOINED already and the lock to be released. Running out of memory and
// failing to send end the same way: sent stays false and the member is terminated, so the caller
// needs no result.
void SendAccept(RuxCmcpServerMember* self)
{
    RuxAllocator* allocator = self->stack->allocator;
    RuxCmcpConferenceAccept accept;
    RuxCmcpCommandBody body;
    bool sent = false;
    if (RuxCmcpConferenceAcceptConstructDefault(&accept, allocator))
    {
        if (RuxCmcpCommandBodyConstructConferenceAccept(&body, &accept, allocator))
        {
            sent = SendBody(self, &body, OnAcceptAnswer);
            RuxCmcpCommandBodyDestruct(&body);
        }
        RuxCmcpConferenceAcceptDestruct(&accept);
    }
    if (!sent)
    {
        RUX_LOG(RUX_LOG_INFO, LOGCAT, "%s: Sending terminate because of connection failure",
                RemoteUri(self));
        // The focus learns of the failure here, through its Ended callback, and the member leaves
        // the stack.
        RuxCmcpServerMemberSetTerminated(self, kReasonNotSent);
        return;
    }
    RUX_LOG(RUX_LOG_INFO, LOGCAT, "%s: Sent Accept", RemoteUri(self));
}

// Handles Join in three steps: claim the member under the lock, ask the focus without it, then
// settle the outcome under the lock again. The focus may answer at once through Accept, Reject or
// Stop, or return true and decide later, so the state found in the last step tells what happened
// during the call.
void ProcessJoin(RuxCmcpServerMember* self, const RuxCmcpConferenceJoin* join, RuxCmcpReply* reply)
{
    const RuxString* meshId = RuxCmcpConferenceJoinGetMeshId(join);
    {
        RuxMutexGuard guard(&self->lock);
        // A dialog can be joined once; a repeated Join finds another state and gets 407 without
        // disturbing the first one.
        if (self->state != RUX_CMCPSERVERMEMBERSTATE_IDLE)
        {
            RUX_LOG(RUX_LOG_INFO, LOGCAT, "%s: In invalid state in Join %d", RemoteUri(self),
                    static_cast<int>(self->state));
            RuxCmcpReplySetResult(reply, kResultInvalidState);
            return;
        }
        // Copied before the state moves, so a failed copy leaves the member IDLE and a further
        // Join is still possible.
        if (!RuxStringAssign(&self->conference, RuxCmcpConferenceJoinGetConference(join)))
        {
            RuxCmcpReplySetResult(reply, kResultInternalError);
            return;
        }
        // Set before the focus is called, because Accept and Reject return false in IDLE.
        self->state = RUX_CMCPSERVERMEMBERSTATE_AUTHORIZING;
    }
    if (meshId && !RuxStringAssign(&self->meshId, meshId))
    {
        RuxCmcpReplySetResult(reply, kResultInternalError);
        return;
    }
    // The focus is recorded before it is called, so that a Stop from inside its join callback
    // reaches it.
    bool accepted = false;
    // The lock is not held here, so an Accept, Reject or Stop from another thread can finish while
    // the focus is still deciding.
    RuxCmcpSignalingStackCallFocus(self->stack, &self->interface, &self->focus,
                                   RuxCmcpSignalingStackGetPeer(self->stack, self->dialog.remote),
                                   RuxStringCStr(&self->conference),
                                   meshId ? RuxStringCStr(&self->meshId) : nullptr, &accepted);
    if (!Focus(self))
    {
        // The handler went between the stack's check and the call: nobody will ever decide about
        // this member, so it must not stay registered.
        RuxCmcpReplySetResult(reply, kResultNotImplemented);
        {
            RuxMutexGuard guard(&self->lock);
            self->state = RUX_CMCPSERVERMEMBERSTATE_TERMINATED;
        }
        Unregister(self);
        return;
    }
    // What to do is decided under the lock and done after it, since both actions call into the
    // stack.
    bool sendAccept = false;
    bool unregister = false;
    {
        RuxMutexGuard guard(&self->lock);
        if (accepted)
        {
            if (self->state == RUX_CMCPSERVERMEMBERSTATE_AUTHORIZING)
            {
                // The focus agreed but has not called Accept yet. The member now waits for a later
                // Accept or Reject, which sends its own command.
                self->state = RUX_CMCPSERVERMEMBERSTATE_WAITACCEPT;
                RUX_LOG(RUX_LOG_INFO, LOGCAT, "%s: Moving to WaitAccept on Join", RemoteUri(self));
            }
            else if (self->state == RUX_CMCPSERVERMEMBERSTATE_ACCEPTED)
            {
                // Accept was called during the callback and only left its mark, so the command is
                // due now. The path is AUTHORIZING, ACCEPTED, JOINED, then SendAccept below.
                self->state = RUX_CMCPSERVERMEMBERSTATE_JOINED;
                sendAccept = true;
            }
        }
        else if (self->state == RUX_CMCPSERVERMEMBERSTATE_TERMINATED)
        {
            // Reject or Stop ended the member during the callback and takes care of unregistering
            // it, so only the reply is left to fill in.
            RUX_LOG(RUX_LOG_INFO, LOGCAT, "%s: Sending DialogTerminated on Join", RemoteUri(self));
            RuxCmcpReplySetResult(reply, kResultDialogTerminated);
        }
        else
        {
            // The focus declined by its return value alone. Nobody else has ended the member, so
            // this path must also unregister it.
            self->state = RUX_CMCPSERVERMEMBERSTATE_TERMINATED;
            RUX_LOG(RUX_LOG_INFO, LOGCAT, "%s: Sending PermissionDenied on Join", RemoteUri(self));
            RuxCmcpReplySetResult(reply, kResultPermissionDenied);
            unregister = true;
        }
    }
    if (sendAccept)
    {
        RUX_LOG(RUX_LOG_INFO, LOGCAT, "%s: Sending Accept on Join", RemoteUri(self));
        SendAccept(self);
    }
    if (unregister)
        Unregister(self);
}

// Ends the member when the remote leaves. LEAVING is let through on purpose of the test below, so
// a remote Leave that crosses a local one, or follows it, still completes the termination.
void ProcessLeave(RuxCmcpServerMember* self, const RuxCmcpConferenceLeave* leave,
                  RuxCmcpReply* reply)
{
    {
        RuxMutexGuard guard(&self->lock);
        if (self->state == RUX_CMCPSERVERMEMBERSTATE_IDLE ||
            self->state == RUX_CMCPSERVERMEMBERSTATE_TERMINATED)
        {
            RUX_LOG(RUX_LOG_INFO, LOGCAT, "%s: Sending UnknownDialog on Leave [state=%d]",
                    RemoteUri(self), static_cast<int>(self->state));
            RuxCmcpReplySetResult(reply, kResultUnknownDialog);
            return;
        }
        // Lengths are compared before the bytes, which keeps memcmp inside both buffers: "room"
        // against "room2" already fails on 4 versus 5.
        const RuxString* conference = RuxCmcpConferenceLeaveGetConference(leave);
        // Conference names are exact: one that differs only in case is another conference.
        if (!conference || RuxStringLength(conference) != RuxStringLength(&self->conference) ||
            std::memcmp(RuxStringData(conference), RuxStringData(&self->conference),
                        RuxStringLength(conference)) != 0)
        {
            RUX_LOG(RUX_LOG_INFO, LOGCAT, "%s: Sending UnknownConference on Leave",
                    RemoteUri(self));
            RuxCmcpReplySetResult(reply, kResultUnknownConference);
            return;
        }
    }
    // Called after the lock scope, because it notifies the focus. If another thread terminated the
    // member in between, the call does nothing and the reply keeps its result.
    RuxCmcpServerMemberSetTerminated(self, kReasonLeft);
    RUX_LOG(RUX_LOG_INFO, LOGCAT, "%s: terminated; removing dialog on Leave", RemoteUri(self));
}

// The focus for a command of a joined member; null (reply 404) otherwise.
RuxConferenceMemberListener* JoinedFocus(RuxCmcpServerMember* self, RuxCmcpReply* reply)
{
    // State and focus are read under one lock, so they belong together. The callers return at once
    // on null and leave the reply as this function set it.
    RuxMutexGuard guard(&self->lock);
    if (self->state != RUX_CMCPSERVERMEMBERSTATE_JOINED)
    {
        RuxCmcpReplySetResult(reply, kResultUnknownDialog);
        return nullptr;
    }
    return self->focus;
}

// Turns a stream on, off or back to automatic for one source. A false from the focus and
// parameters that cannot be built both give 500.
void ProcessShow(RuxCmcpServerMember* self, const RuxCmcpConferenceShow* show, RuxCmcpReply* reply)
{
    RuxConferenceMemberListener* focus = JoinedFocus(self, reply);
    if (!focus)
        return;
    const uint32_t source = *RuxCmcpConferenceShowGetSourceId(show);
    bool ok = false;
    switch (*RuxCmcpConferenceShowGetState(show))
    {
        case RUXCMCPSTREAMSTATE_on:
        {
            RuxShowParameters parameters;
            const RuxProtocolShowParameters* given = RuxCmcpConferenceShowGetParams(show);
            // Without parameters in the command, default ones are built, so the focus receives a
            // valid object either way. Only a successful construction is followed by the
            // destructor.
            const bool built =
                given ? RuxShowParametersConstructFromProtocol(&parameters, given,
                                                               self->stack->allocator) != nullptr
                      : RuxShowParametersConstruct(&parameters, self->stack->allocator) != nullptr;
            if (built)
            {
                ok = RuxConferenceMemberListenerSourceOn(focus, &self->interface, source,
                                                         &parameters);
                // The parameters live just for the duration of the call; a listener that needs
                // them longer has to copy them.
                RuxShowParametersDestruct(&parameters);
            }
            break;
        }
        case RUXCMCPSTREAMSTATE_off:
            ok = RuxConferenceMemberListenerSourceOff(focus, &self->interface, source);
            break;
        // Every state other than on and off lands here, so a value added to the protocol later
        // would be treated as automatic.
        default:
            ok = RuxConferenceMemberListenerSourceAuto(focus, &self->interface, source);
            break;
    }
    if (!ok)
        RuxCmcpReplySetResult(reply, kResultInternalError);
}

// Applies the audio count, the two video policies and the generations one after the other, each
// only if present. There is no rollback: when the generations fail with 500, the settings passed
// on before them stay in force.
void ProcessShowSelected(RuxCmcpServerMember* self, const RuxCmcpConferenceShowSelected* selected,
                         RuxCmcpReply* reply)
{
    RuxConferenceMemberListener* focus = JoinedFocus(self, reply);
    if (!focus)
        return;
    if (const RuxCmcpDynamicAudio* audio = RuxCmcpConferenceShowSelectedGetAudio(selected))
    {
        const RuxUint* count = RuxCmcpDynamicAudioGetCount(audio);
        // An audio element without a count is passed on as 0, while a missing audio element leaves
        // the focus uncalled.
        RuxConferenceMemberListenerAudioStreamCount(focus, &self->interface, count ? *count : 0);
    }
    const RuxCmcpDynamicVideo* video = RuxCmcpConferenceShowSelectedGetVideo(selected);
    if (!video)
        return;
    if (const RuxCmcpSelfViewPolicy* policy = RuxCmcpDynamicVideoGetPolicy(video))
        RuxConferenceMemberListenerSelfViewPolicy(focus, &self->interface,
                                                  RuxCmcpSelfViewPolicyToModel(*policy));
    if (const RuxCmcpDynamicViewPolicy* policy = RuxCmcpDynamicVideoGetDynamicViewPolicy(video))
        RuxConferenceMemberListenerDynamicViewPolicy(focus, &self->interface,
                                                     RuxCmcpDynamicViewPolicyToModel(*policy));
    const RuxVector_RuxCmcpGeneration* generations = RuxCmcpDynamicVideoGetGeneration(video);
    // An absent or empty list does not reach the focus, so it does not count as a request to
    // select nothing.
    if (!generations || RuxVector_RuxCmcpGenerationSize(generations) == 0)
        return;
    RuxAllocator* allocator = self->stack->allocator;
    RuxVector_RuxGenerationParameters converted;
    RuxVector_RuxGenerationParametersConstructDefault(&converted, allocator);
    bool ok = true;
    // Stops at the first generation that cannot be converted or stored.
    for (size_t i = 0; i < RuxVector_RuxCmcpGenerationSize(generations) && ok; ++i)
    {
        RuxGenerationParameters one;
        ok = RuxGenerationParametersConstructFromCmcp(
                 &one, RuxVector_RuxCmcpGenerationAtConst(generations, i), allocator) != nullptr;
        if (ok)
        {
            // The temporary is destructed right after the push, also when the push failed, so the
            // vector must hold its own copy.
            ok = RuxVector_RuxGenerationParametersPushBack(&converted, &one);
            RuxGenerationParametersDestruct(&one);
        }
    }
    // The order of the test matters: after a failed conversion the focus is not called, so it does
    // not see a shortened list.
    if (!ok || !RuxConferenceMemberListenerSelectedGenerations(focus, &self->interface, &converted))
        RuxCmcpReplySetResult(reply, kResultInternalError);
    RuxVector_RuxGenerationParametersDestruct(&converted);
}

// Keeps an absent field apart from an empty one: absent becomes a null pointer, empty stays an
// empty string.
const char* CStrOrNull(const RuxString* text)
{
    return text ? RuxStringCStr(text) : nullptr;
}

// Hands the text to the focus without changing the reply, so the remote learns that the command
// arrived, not what the focus made of it. Source, destination and content may be null for the
// listener; the protocol is passed without a null test.
void ProcessGenericCommand(RuxCmcpServerMember* self, const RuxCmcpGenericCommand* command,
                           RuxCmcpReply* reply)
{
    RuxConferenceMemberListener* focus = JoinedFocus(self, reply);
    if (!focus)
        return;
    RuxConferenceMemberListenerGenericDataReceived(
        focus, &self->interface, RuxStringCStr(RuxCmcpGenericCommandGetProtocol(command)),
        CStrOrNull(RuxCmcpGenericCommandGetSource(command)),
        CStrOrNull(RuxCmcpGenericCommandGetDestination(command)),
        CStrOrNull(RuxCmcpGenericCommandGetContent(command)));
}

// Entry point for the dialog's commands. The handlers write into the reply only to report a
// problem; on success it keeps the result it came with.
void ProcessCommand(RuxCmcpDialog* dialog, const char*, const RuxCmcpCommand* command,
                    RuxCmcpReply* reply)
{
    RuxCmcpServerMember* self = RuxCmcpServerMemberFromDialog(dialog);
    const RuxCmcpCommandBody* body = RuxCmcpCommandGetBody(command);
    switch (RuxCmcpCommandBodyGetKind(body))
    {
        case RUXCMCPCOMMANDBODY_conferenceJoin:
            ProcessJoin(self, RuxCmcpCommandBodyGetConferenceJoin(body), reply);
            break;
        case RUXCMCPCOMMANDBODY_conferenceShow:
            ProcessShow(self, RuxCmcpCommandBodyGetConferenceShow(body), reply);
            break;
        case RUXCMCPCOMMANDBODY_conferenceShowSelected:
            ProcessShowSelected(self, RuxCmcpCommandBodyGetConferenceShowSelected(body), reply);
            break;
        case RUXCMCPCOMMANDBODY_conferenceLeave:
            ProcessLeave(self, RuxCmcpCommandBodyGetConferenceLeave(body), reply);
            break;
        case RUXCMCPCOMMANDBODY_genericCommand:
            ProcessGenericCommand(self, RuxCmcpCommandBodyGetGenericCommand(body), reply);
            break;
        default:
            // Also reached by commands this side sends but does not take, such as Accept and
            // Reject.
            RuxCmcpReplySetResult(reply, kResultInvalidCommand);
            break;
    }
}

// Works in AUTHORIZING and WAITACCEPT. Both cases move the state on under the lock, so of two
// competing calls just one succeeds and a single Accept command goes out.
bool Accept(RuxConferenceMember* member)
{
    RuxCmcpServerMember* self = FromInterface(member);
    {
        RuxMutexGuard guard(&self->lock);
        if (self->state == RUX_CMCPSERVERMEMBERSTATE_AUTHORIZING)
        {
            // The running join sends the Accept once the focus returns.
            RUX_LOG(RUX_LOG_INFO, LOGCAT, "%s: On accept, in authorizing state", RemoteUri(self));
            self->state = RUX_CMCPSERVERMEMBERSTATE_ACCEPTED;
            return true;
        }
        if (self->state != RUX_CMCPSERVERMEMBERSTATE_WAITACCEPT)
        {
            RUX_LOG(RUX_LOG_INFO, LOGCAT, "%s: On accept, in wrong state %d", RemoteUri(self),
                    static_cast<int>(self->state));
            return false;
        }
        RUX_LOG(RUX_LOG_INFO, LOGCAT, "%s: On accept, in WaitAccept", RemoteUri(self));
        // JOINED is set before the command is sent, so whatever the answer or a failed send
        // triggers finds the final state.
        self->state = RUX_CMCPSERVERMEMBERSTATE_JOINED;
    }
    SendAccept(self);
    // True also when the send failed; by then SendAccept has terminated the member and told the
    // focus through Ended.
    return true;
}

// Turns the join down. In WAITACCEPT the Join has been answered, so a Reject command is sent. In
// AUTHORIZING the Join is still being processed, and ProcessJoin answers it with 405 once the
// focus returns false. Other states return false. The focus gets no Ended callback for its own
// rejection.
bool Reject(RuxConferenceMember* member)
{
    RuxCmcpServerMember* self = FromInterface(member);
    bool sendReject = false;
    {
        RuxMutexGuard guard(&self->lock);
        if (self->state == RUX_CMCPSERVERMEMBERSTATE_WAITACCEPT)
            sendReject = true;
        else if (self->state != RUX_CMCPSERVERMEMBERSTATE_AUTHORIZING)
            return false;
        self->state = RUX_CMCPSERVERMEMBERSTATE_TERMINATED;
    }
    if (sendReject)
    {
        RuxAllocator* allocator = self->stack->allocator;
        RuxCmcpConferenceReject reject;
        RuxCmcpCommandBody body;
        if (RuxCmcpConferenceRejectConstructDefault(&reject, allocator))
        {
            if (RuxCmcpCommandBodyConstructConferenceReject(&body, &reject, allocator))
            {
                // The result is ignored because the member is finished whether or not the remote
                // hears of it.
                SendBody(self, &body, nullptr);
                RuxCmcpCommandBodyDestruct(&body);
            }
            RuxCmcpConferenceRejectDestruct(&reject);
        }
    }
    Unregister(self);
    return true;
}

// Starts a local leave, from JOINED only. The member stays registered in LEAVING; a Leave from the
// remote or a Stop then takes it to TERMINATED.
bool Leave(RuxConferenceMember* member)
{
    RuxCmcpServerMember* self = FromInterface(member);
    {
        RuxMutexGuard guard(&self->lock);
        if (self->state != RUX_CMCPSERVERMEMBERSTATE_JOINED)
            return false;
        // Changed before sending, so a second Leave is refused and JoinedSubscriber stops handing
        // out subscriptions for notifications.
        self->state = RUX_CMCPSERVERMEMBERSTATE_LEAVING;
    }
    RuxAllocator* allocator = self->stack->allocator;
    RuxCmcpConferenceLeave leave;
    if (!RuxCmcpConferenceLeaveConstruct(&leave, &self->conference, allocator))
        return false;
    RuxCmcpCommandBody body;
    bool sent = false;
    if (RuxCmcpCommandBodyConstructConferenceLeave(&body, &leave, allocator))
    {
        sent = SendBody(self, &body, nullptr);
        RuxCmcpCommandBodyDestruct(&body);
    }
    RuxCmcpConferenceLeaveDestruct(&leave);
    return sent;
}

// Ends the member from any state without sending a command from here. It reports true also when
// the member had already ended, so it can be called repeatedly. The focus is told through Ended if
// it was recorded.
bool Stop(RuxConferenceMember* member)
{
    RuxCmcpServerMemberSetTerminated(FromInterface(member), RUX_CONFERENCEMEMBER_END_LOCAL_STOP);
    return true;
}

// The pointer refers to the member's own string, so it must not be used after the member is gone.
const char* GetMeshId(RuxConferenceMember* member)
{
    return RuxStringCStr(&FromInterface(member)->meshId);
}

// Sends free text to the remote. It returns true once the command is handed over, without waiting
// for an answer. Null content and a null protocol become empty strings, while a null source or
// destination leaves that field out of the command.
bool SendGenericData(RuxConferenceMember* member, const char* source, const char* destination,
                     const char* protocol, const char* content, uint32_t)
{
    RuxCmcpServerMember* self = FromInterface(member);
    const char* text = content ? content : "";
    {
        RuxMutexGuard guard(&self->lock);
        // Blocks the states before the Join and after the end has begun; the states in which a
        // join is being decided pass as well as JOINED.
        if (self->state == RUX_CMCPSERVERMEMBERSTATE_IDLE ||
            self->state == RUX_CMCPSERVERMEMBERSTATE_LEAVING ||
            self->state == RUX_CMCPSERVERMEMBERSTATE_TERMINATED)
        {
            RUX_LOG(RUX_LOG_ERROR, LOGCAT,
                    "Could not send data <%s> - server member not in joined state", text);
            return false;
        }
    }
    RuxAllocator* allocator = self->stack->allocator;
    RuxCmcpGenericCommand command;
    bool sent = false;
    if (RuxCmcpGenericCommandConstructCStr(&command, text, protocol ? protocol : "", allocator))
    {
        bool ok = true;
        RuxString field;
        // One string serves both fields in turn, which relies on the setters keeping their own
        // copy: it is overwritten for the destination and destructed before the command is sent.
        RuxStringConstructDefault(&field, allocator);
        if (source)
            ok = RuxStringAssignCStr(&field, source) &&
                 RuxCmcpGenericCommandSetSource(&command, &field);
        if (ok && destination)
            ok = RuxStringAssignCStr(&field, destination) &&
                 RuxCmcpGenericCommandSetDestination(&command, &field);
        RuxStringDestruct(&field);
        RuxCmcpCommandBody body;
        // If a field could not be set, no body is built and sent stays false, but the command is
        // still destructed below.
        if (ok && RuxCmcpCommandBodyConstructGenericCommand(&body, &command, allocator))
        {
            sent = SendBody(self, &body, nullptr);
            RuxCmcpCommandBodyDestruct(&body);
        }
        RuxCmcpGenericCommandDestruct(&command);
    }
    if (!sent)
    {
        RUX_LOG(RUX_LOG_ERROR, LOGCAT, "Could not send data <%s> - SendCommand failed", text);
        return false;
    }
    RUX_LOG(RUX_LOG_INFO, LOGCAT, "Sent generic data <%s>", text);
    return true;
}

// Written into the packages as fixed values; they do not count up from one notification to the
// next.
constexpr int32_t kParticipantVersion = 4;
constexpr int32_t kSelectedVersion = 2;

// Appends one participant with an optional list of sources. The list receives its own copy, since
// the local object is destructed on success and failure alike.
bool AddParticipant(RuxVector_RuxPartPkgParticipant* list, const char* uri, const char* name,
                    RuxPartPkgParticipantEvent event, const RuxVector_RuxSource* sources,
                    RuxAllocator* allocator)
{
    RuxPartPkgParticipant participant;
    if (!RuxPartPkgParticipantConstructCStr(&participant, uri, name, "conf", "0", event, allocator))
        return false;
    bool ok = true;
    // With no sources the source field is left unset instead of being filled with an empty list.
    if (sources && RuxVector_RuxSourceSize(sources) > 0)
    {
        RuxVector_RuxPartPkgSource converted;
        RuxVector_RuxPartPkgSourceConstructDefault(&converted, allocator);
        for (size_t i = 0; i < RuxVector_RuxSourceSize(sources); ++i)
        {
            RuxPartPkgSource source;
            // A source that cannot be converted is left out rather than losing the participant.
            if (RuxPartPkgSourceConstructFromSource(&source, RuxVector_RuxSourceAtConst(sources, i),
                                                    allocator))
            {
                RuxVector_RuxPartPkgSourcePushBack(&converted, &source);
                RuxPartPkgSourceDestruct(&source);
            }
        }
        ok = RuxPartPkgParticipantSetSource(&participant, &converted) != nullptr;
        RuxVector_RuxPartPkgSourceDestruct(&converted);
    }
    // The push is skipped if setting the sources failed, so the list does not get a half-filled
    // participant.
    ok = ok && RuxVector_RuxPartPkgParticipantPushBack(list, &participant);
    RuxPartPkgParticipantDestruct(&participant);
    return ok;
}

// Appends all persons with the same event. A null list counts as empty and succeeds; otherwise the
// first failure stops the loop and the persons added before it stay in the list, which the caller
// then throws away.
bool AddPersons(RuxVector_RuxPartPkgParticipant* list, const RuxVector_RuxPerson* persons,
                RuxPartPkgParticipantEvent event, RuxAllocator* allocator)
{
    // Reused for each person to avoid a new string per round; its text is valid only until the
    // next conversion.
    RuxString uri;
    RuxStringConstructDefault(&uri, allocator);
    bool ok = true;
    for (size_t i = 0; persons && ok && i < RuxVector_RuxPersonSize(persons); ++i)
    {
        const RuxPerson* person = RuxVector_RuxPersonAtConst(persons, i);
        ok = RuxUriAsString(RuxPersonGetUri(person), &uri) &&
             AddParticipant(list, RuxStringCStr(&uri), RuxPersonGetNameCStr(person), event,
                            RuxPersonGetSources(person), allocator);
    }
    RuxStringDestruct(&uri);
    return ok;
}

// The participant package of the three lists into output; false (output empty) when the lists are
// all empty or a participant cannot be built.
bool BuildParticipants(const RuxVector_RuxPerson* joined, const RuxVector_RuxPerson* updated,
                       const RuxVector_RuxUri* left, RuxPartPkgParticipantPackageStatus status,
                       RuxAllocator* allocator, RuxString* output)
{
    // Serves both the empty test and the size estimate further down. With 3 joined, no updated
    // list and 1 left, count is 4.
    const size_t count = (joined ? RuxVector_RuxPersonSize(joined) : 0) +
                         (updated ? RuxVector_RuxPersonSize(updated) : 0) +
                         (left ? RuxVector_RuxUriSize(left) : 0);
    if (count == 0)
        return false;
    RuxVector_RuxPartPkgParticipant list;
    RuxVector_RuxPartPkgParticipantConstructDefault(&list, allocator);
    bool ok = AddPersons(&list, joined, RUXPARTPKGPARTICIPANTEVENT_join, allocator) &&
              AddPersons(&list, updated, RUXPARTPKGPARTICIPANTEVENT_update, allocator);
    RuxString uri;
    RuxStringConstructDefault(&uri, allocator);
    // Someone who left is known only by address here, so the address is used as the name too, and
    // no sources are given.
    for (size_t i = 0; left && ok && i < RuxVector_RuxUriSize(left); ++i)
        ok = RuxUriAsString(RuxVector_RuxUriAtConst(left, i), &uri) &&
             AddParticipant(&list, RuxStringCStr(&uri), RuxStringCStr(&uri),
                            RUXPARTPKGPARTICIPANTEVENT_leave, nullptr, allocator);
    RuxStringDestruct(&uri);
    RuxPartPkgParticipantPackage package;
    if (ok && RuxPartPkgParticipantPackageConstruct(
                  &package, RuxVector_RuxPartPkgParticipantBeginConst(&list),
                  RuxVector_RuxPartPkgParticipantSize(&list), status, allocator))
    {
        // The reserve is a starting size, not a limit on the roster: 4 participants give 1024 +
        // 300 * 4 = 2224.
        ok = RuxPartPkgParticipantPackageSetVersion(&package, kParticipantVersion) &&
             RuxStringReserve(output, 1024 + 300 * count) &&
             RuxPartPkgParticipantPackageWrite(&package, "content", nullptr, nullptr, true, output);
        RuxPartPkgParticipantPackageDestruct(&package);
    }
    else
    {
        ok = false;
    }
    RuxVector_RuxPartPkgParticipantDestruct(&list);
    // Removes text that a failed write may have left behind. Deliver takes an empty string as the
    // sign to send nothing.
    if (!ok)
        RuxStringClear(output);
    return ok;
}

// Writes the selected participants in list order. Unlike BuildParticipants it also makes a package
// when the list is null or empty, because an empty selection is news the remote has to get.
bool BuildSelected(const RuxVector_RuxUri* list, const RuxString* conference,
                   RuxAllocator* allocator, RuxString* output)
{
    const size_t count = list ? RuxVector_RuxUriSize(list) : 0;
    RuxVector_RuxSelPartPkgSelectedParticipant entries;
    RuxVector_RuxSelPartPkgSelectedParticipantConstructDefault(&entries, allocator);
    RuxString uri;
    RuxStringConstructDefault(&uri, allocator);
    bool ok = true;
    for (size_t i = 0; ok && i < count; ++i)
    {
        RuxSelPartPkgSelectedParticipant entry;
        // The index becomes the entry's position, so the first address gets 0 and the third gets
        // 2.
        ok = RuxUriAsString(RuxVector_RuxUriAtConst(list, i), &uri) &&
             RuxSelPartPkgSelectedParticipantConstruct(&entry, &uri, static_cast<RuxUint>(i),
                                                       allocator);
        if (ok)
        {
            ok = RuxSelPartPkgSelectedParticipantSetActive(&entry, true) &&
                 RuxVector_RuxSelPartPkgSelectedParticipantPushBack(&entries, &entry);
            RuxSelPartPkgSelectedParticipantDestruct(&entry);
        }
    }
    RuxStringDestruct(&uri);
    RuxSelPartPkgSelectedParticipantPackage package;
    if (ok && RuxSelPartPkgSelectedParticipantPackageConstruct(&package, conference, allocator))
    {
        // With no entries the participant element is left out. For 5 entries the reserve is 1024 +
        // 100 * 5 = 1524.
        ok = RuxSelPartPkgSelectedParticipantPackageSetVersion(&package, kSelectedVersion) &&
             (count == 0 ||
              RuxSelPartPkgSelectedParticipantPackageSetSelectedParticipant(&package, &entries)) &&
             RuxStringReserve(output, 1024 + 100 * count) &&
             RuxSelPartPkgSelectedParticipantPackageWrite(&package, "content", nullptr, nullptr,
                                                          true, output);
        RuxSelPartPkgSelectedParticipantPackageDestruct(&package);
    }
    else
    {
        ok = false;
    }
    RuxVector_RuxSelPartPkgSelectedParticipantDestruct(&entries);
    if (!ok)
        RuxStringClear(output);
    return ok;
}

// The subscription of the package with a reference for the caller while the member is joined;
// null otherwise. The reference keeps a subscription that is replaced meanwhile alive until the
// notification is through.
RuxServerSubscription* JoinedSubscriber(RuxCmcpServerMember* self, RuxCmcpServerMemberPackage kind)
{
    // The reference is added under the same lock under which Attach swaps the subscription;
    // otherwise Attach could drop the last one between reading the pointer and using it.
    RuxMutexGuard guard(&self->lock);
    RuxServerSubscription* subscriber = self->subscribers[kind];
    if (self->state != RUX_CMCPSERVERMEMBERSTATE_JOINED || !subscriber)
        return nullptr;
    RuxServerSubscriptionAddReference(subscriber);
    return subscriber;
}

// Sends the text and gives back the reference taken by JoinedSubscriber, so the caller must not
// use the subscription afterwards. An empty text skips the notification but not the release.
// kindLog is a format string and needs exactly one %s, for the remote's address.
void Deliver(RuxCmcpServerMember* self, RuxServerSubscription* subscriber, const char* kindLog,
             RuxString* text)
{
    if (RuxStringLength(text) > 0)
        RuxServerSubscriptionNotify(subscriber, RuxStringCStr(&self->conference),
                                    RuxStringCStr(text));
    RUX_LOG(RUX_LOG_DEBUG, LOGCAT, kindLog, RemoteUri(self));
    RUX_LOG(RUX_LOG_DEBUG, LOGCAT, "%s", RuxStringCStr(text));
    // Has to come last: it may be the reference that keeps a replaced subscription alive.
    RuxServerSubscriptionRemoveReference(subscriber);
}

// Sends the whole roster. False means not joined or not subscribed; true means the request was
// handled, even if an empty roster or a failed build left nothing to send.
bool NotifyRoster(RuxConferenceMember* member, void*, const RuxVector_RuxPerson* roster)
{
    RuxCmcpServerMember* self = FromInterface(member);
    // Taken before the subscription is looked up and held until the text is delivered, so two
    // threads cannot build in one order and send in the other.
    NotifyOrder order(self);
    RuxServerSubscription* subscriber =
        JoinedSubscriber(self, RUX_CMCPSERVERMEMBERPACKAGE_PARTICIPANT);
    if (!subscriber)
        return false;
    RuxString text;
    RuxStringConstructDefault(&text, self->stack->allocator);
    // The result can be ignored, because a failure leaves the text empty and Deliver then sends
    // nothing.
    BuildParticipants(roster, nullptr, nullptr, RUXPARTPKGPARTICIPANTPACKAGESTATUS_full,
                      self->stack->allocator, &text);
    Deliver(self, subscriber, "Sending a Full Roster to [%s]", &text);
    RuxStringDestruct(&text);
    return true;
}

// Sends just the differences, marked partial so that the remote merges them into what it has. Each
// of the three lists may be null; if nothing is in any of them, no notification goes out.
bool NotifyRosterChange(RuxConferenceMember* member, void*, const RuxVector_RuxPerson* joined,
                        const RuxVector_RuxPerson* updated, const RuxVector_RuxUri* left)
{
    RuxCmcpServerMember* self = FromInterface(member);
    NotifyOrder order(self);
    RuxServerSubscription* subscriber =
        JoinedSubscriber(self, RUX_CMCPSERVERMEMBERPACKAGE_PARTICIPANT);
    if (!subscriber)
        return false;
    RuxString text;
    RuxStringConstructDefault(&text, self->stack->allocator);
    BuildParticipants(joined, updated, left, RUXPARTPKGPARTICIPANTPACKAGESTATUS_partial,
                      self->stack->allocator, &text);
    Deliver(self, subscriber, "Sending a Roster Change to [%s]", &text);
    RuxStringDestruct(&text);
    return true;
}

bool NotifySelected(RuxConferenceMember* member, void*, const RuxVector_RuxUri* participants)
{
    RuxCmcpServerMember* self = FromInterface(member);
    NotifyOrder order(self);
    RuxServerSubscription* subscriber =
        JoinedSubscriber(self, RUX_CMCPSERVERMEMBERPACKAGE_SELECTED);
    if (!subscriber)
        return false;
    RuxString text;
    RuxStringConstructDefault(&text, self->stack->allocator);
    // An empty selection still produces text here, so it is delivered, in contrast to an empty
    // roster.
    BuildSelected(participants, &self->conference, self->stack->allocator, &text);
    Deliver(self, subscriber, "Sending a Selected Participant Change to [%s]", &text);
    RuxStringDestruct(&text);
    return true;
}

// One focus per member of the mesh (event join), then one per departed member id (event leave).
bool AddFoci(RuxVector_RuxMeshPkgFocus* foci, const RuxMesh* mesh, RuxAllocator* allocator)
{
    const RuxVector_RuxMeshMember* members = RuxMeshGetMembers(mesh);
    // A null member list is treated as empty. On failure the foci added so far stay in the vector
    // for the caller to destruct.
    for (size_t i = 0; members && i < RuxVector_RuxMeshMemberSize(members); ++i)
    {
        const RuxMeshMember* member = RuxVector_RuxMeshMemberAtConst(members, i);
        RuxMeshPkgFocus focus;
        if (!RuxMeshPkgFocusConstruct(&focus, RuxMeshMemberGetId(member), RUXMESHPKGFOCUSEVENT_join,
                                      allocator))
            return false;
        const RuxVector_RuxString* uris = RuxMeshMemberGetUris(member);
        const RuxString* name = RuxMeshMemberGetName(member);
        // Addresses are set only if there is a list, and an empty name leaves the display text
        // out.
        const bool ok =
            (!uris || RuxMeshPkgFocusSetContactUri(&focus, uris)) &&
            (RuxStringLength(name) == 0 || RuxMeshPkgFocusSetDisplayText(&focus, name)) &&
            RuxVector_RuxMeshPkgFocusPushBack(foci, &focus);
        // Destructed before the result is looked at, so the early return does not leak it.
        RuxMeshPkgFocusDestruct(&focus);
        if (!ok)
            return false;
    }
    const RuxVector_RuxString* departed = RuxMeshGetRemovedMemberIds(mesh);
    for (size_t i = 0; departed && i < RuxVector_RuxStringSize(departed); ++i)
    {
        RuxMeshPkgFocus focus;
        if (!RuxMeshPkgFocusConstruct(&focus, RuxVector_RuxStringAtConst(departed, i),
                                      RUXMESHPKGFOCUSEVENT_leave, allocator))
            return false;
        const bool ok = RuxVector_RuxMeshPkgFocusPushBack(foci, &focus);
        RuxMeshPkgFocusDestruct(&focus);
        if (!ok)
            return false;
    }
    return true;
}

// Builds one entry per mesh, all with the same event; a null list adds nothing and succeeds. One
// failing mesh fails the whole call, so a package with silently missing meshes is not sent.
bool AddMeshes(RuxVector_RuxMeshPkgMesh* list, const RuxVector_RuxMesh* meshes,
               RuxMeshPkgMeshEvent event, RuxAllocator* allocator)
{
    for (size_t i = 0; meshes && i < RuxVector_RuxMeshSize(meshes); ++i)
    {
        const RuxMesh* mesh = RuxVector_RuxMeshAtConst(meshes, i);
        RuxMeshPkgMesh entry;
        if (!RuxMeshPkgMeshConstruct(&entry, RuxMeshGetMeshId(mesh), event, allocator))
            return false;
        RuxVector_RuxMeshPkgFocus foci;
        RuxVector_RuxMeshPkgFocusConstructDefault(&foci, allocator);
        const RuxString* gateway = RuxMeshGetGateway(mesh);
        // A mesh without foci carries no foci element at all.
        const bool ok =
            (!gateway || RuxMeshPkgMeshSetGateway(&entry, gateway)) &&
            AddFoci(&foci, mesh, allocator) &&
            (RuxVector_RuxMeshPkgFocusEmpty(&foci) || RuxMeshPkgMeshSetFoci(&entry, &foci)) &&
            RuxVector_RuxMeshPkgMeshPushBack(list, &entry);
        RuxVector_RuxMeshPkgFocusDestruct(&foci);
        RuxMeshPkgMeshDestruct(&entry);
        if (!ok)
            return false;
    }
    return true;
}

// The mesh package of the changes into output; an empty change still makes a package without
// meshes. False (output empty) when an entry cannot be built.
bool BuildFoci(const RuxVector_RuxMesh* added, const RuxVector_RuxMesh* updated,
               const RuxVector_RuxString* removed, RuxMeshPkgMeshPackageStatus status,
               RuxAllocator* allocator, RuxString* output)
{
    RuxVector_RuxMeshPkgMesh list;
    RuxVector_RuxMeshPkgMeshConstructDefault(&list, allocator);
    bool ok = AddMeshes(&list, added, RUXMESHPKGMESHEVENT_add, allocator) &&
              AddMeshes(&list, updated, RUXMESHPKGMESHEVENT_update, allocator);
    // A removed mesh is known only by its id, so its entry has neither gateway nor foci.
    for (size_t i = 0; removed && ok && i < RuxVector_RuxStringSize(removed); ++i)
    {
        RuxMeshPkgMesh entry;
        ok = RuxMeshPkgMeshConstruct(&entry, RuxVector_RuxStringAtConst(removed, i),
                                     RUXMESHPKGMESHEVENT_remove, allocator) != nullptr;
        if (ok)
        {
            ok = RuxVector_RuxMeshPkgMeshPushBack(&list, &entry);
            RuxMeshPkgMeshDestruct(&entry);
        }
    }
    RuxMeshPkgMeshPackage package;
    if (ok && RuxMeshPkgMeshPackageConstruct(&package, status, allocator))
    {
        // Without meshes the element is left out but the package is still written, so an empty
        // full state tells the remote that there are none.
        ok = (RuxVector_RuxMeshPkgMeshEmpty(&list) ||
              RuxMeshPkgMeshPackageSetMeshes(&package, &list)) &&
             RuxStringReserve(output, 1024) &&
             RuxMeshPkgMeshPackageWrite(&package, "content", nullptr, nullptr, true, output);
        RuxMeshPkgMeshPackageDestruct(&package);
    }
    else
    {
        ok = false;
    }
    RuxVector_RuxMeshPkgMeshDestruct(&list);
    if (!ok)
        RuxStringClear(output);
    return ok;
}

// Common path for mesh notifications: NotifyFoci sends changes as partial, while Attach passes the
// current meshes as added with the status full.
bool SendFoci(RuxCmcpServerMember* self, const RuxVector_RuxMesh* added,
              const RuxVector_RuxMesh* updated, const RuxVector_RuxString* removed,
              RuxMeshPkgMeshPackageStatus status)
{
    NotifyOrder order(self);
    RuxServerSubscription* subscriber = JoinedSubscriber(self, RUX_CMCPSERVERMEMBERPACKAGE_MESH);
    if (!subscriber)
        return false;
    RuxString text;
    RuxStringConstructDefault(&text, self->stack->allocator);
    BuildFoci(added, updated, removed, status, self->stack->allocator, &text);
    Deliver(self, subscriber, "Sending a Mesh Roster Change to [%s]", &text);
    RuxStringDestruct(&text);
    return true;
}

bool NotifyFoci(RuxConferenceMember* member, void*, const RuxVector_RuxMesh* added,
                const RuxVector_RuxMesh* updated, const RuxVector_RuxString* removed)
{
    return SendFoci(FromInterface(member), added, updated, removed,
                    RUXMESHPKGMESHPACKAGESTATUS_partial);
}

// Runs when the shared counter lets go of the member. The parts are destructed in the reverse of
// the order in which RuxCmcpServerMemberCreate builds them, and the memory goes back to the
// allocator it came from.
int32_t DeleteMember(RuxRefCounter* counter)
{
    auto* self = reinterpret_cast<RuxCmcpServerMember*>(reinterpret_cast<char*>(counter) -
                                                        offsetof(RuxCmcpServerMember, counter));
    // Read first, since self can no longer be used to find the allocator once it is being taken
    // apart.
    RuxAllocator* allocator = self->stack->allocator;
    for (RuxServerSubscription* subscriber : self->subscribers)
    {
        if (!subscriber)
            continue;
        // A subscription still attached is ended before the member's reference, taken in Attach,
        // is dropped.
        RuxServerSubscriptionEnd(subscriber);
        RuxServerSubscriptionRemoveReference(subscriber);
    }
    RuxStringDestruct(&self->meshId);
    RuxStringDestruct(&self->conference);
    RuxCmcpDialogDestruct(&self->dialog);
    RuxConferenceMemberDestruct(&self->interface);
    RuxMutexDestruct(&self->notifyLock);
    RuxMutexDestruct(&self->lock);
    RuxAllocatorDeallocate(allocator, self, sizeof(RuxCmcpServerMember));
    return 0;
}

const RuxCmcpDialogHandler kHandler = {ProcessCommand, nullptr};

// Filled by position, so the order must follow the fields of RuxConferenceMemberOps; two functions
// of the same signature could be swapped without a compile error.
const RuxConferenceMemberOps kOps = {
    Accept,         Reject,     Leave,     Stop,           NotifyRoster, NotifyRosterChange,
    NotifySelected, NotifyFoci, GetMeshId, SendGenericData};
}  // namespace

// May be called repeatedly: once the category has an id, further calls just report success. After
// a failure the value is still -1 and the next call tries again.
bool RuxCmcpServerMemberRegisterCategory(void)
{
    if (g_category == -1)
        g_category = RuxLogRegisterCategory("RuxCmcpServerMember", "Cmcp Server Member");
    return g_category != -1;
}

// Builds a member in IDLE with no focus and no subscriptions, or returns null if memory, a mutex
// or the interface cannot be set up. The focus is recorded later, while a Join is processed.
RuxCmcpServerMember* RuxCmcpServerMemberCreate(uint32_t dialogId, RuxRemoteEntity* remote,
                                               RuxCmcpSignalingStack* stack)
{
    RuxAllocator* allocator = stack->allocator;
    // This is raw memory and no C++ constructor runs, so each field has to be set by hand below; a
    // new field needs its own line here and, if it owns something, one in DeleteMember.
    auto* self = static_cast<RuxCmcpServerMember*>(
        RuxAllocatorAllocate(allocator, sizeof(RuxCmcpServerMember)));
    if (!self)
        return nullptr;
    if (!RuxMutexConstruct(&self->lock))
    {
        RuxAllocatorDeallocate(allocator, self, sizeof(RuxCmcpServerMember));
        return nullptr;
    }
    if (!RuxMutexConstruct(&self->notifyLock))
    {
        RuxMutexDestruct(&self->lock);
        RuxAllocatorDeallocate(allocator, self, sizeof(RuxCmcpServerMember));
        return nullptr;
    }
    RuxRefCounterConstruct(&self->counter, DeleteMember);
    // Interface and dialog share this one counter, so a reference to either keeps the whole member
    // alive. The failure path undoes the two mutexes by hand, because DeleteMember would destruct
    // parts that do not exist yet.
    if (!RuxConferenceMemberConstruct(&self->interface, &self->counter, &kOps))
    {
        RuxMutexDestruct(&self->notifyLock);
        RuxMutexDestruct(&self->lock);
        RuxAllocatorDeallocate(allocator, self, sizeof(RuxCmcpServerMember));
        return nullptr;
    }
    RuxCmcpDialogConstruct(&self->dialog, dialogId, &self->counter, remote, stack, &kHandler);
    self->stack = stack;
    self->state = RUX_CMCPSERVERMEMBERSTATE_IDLE;
    self->focus = nullptr;
    // Attach and DeleteMember test these pointers for null, so they must not keep whatever the
    // memory held before.
    for (RuxServerSubscription*& subscriber : self->subscribers) subscriber = nullptr;
    RuxStringConstructDefault(&self->conference, allocator);
    RuxStringConstructDefault(&self->meshId, allocator);
    return self;
}

// The plain cast works only while dialog is the first field of RuxCmcpServerMember; moving it
// would need an offset as in FromInterface.
RuxCmcpServerMember* RuxCmcpServerMemberFromDialog(RuxCmcpDialog* dialog)
{
    return reinterpret_cast<RuxCmcpServerMember*>(dialog);
}

// A snapshot: the state may have changed by the time the caller looks at it, so functions here
// that act on the state test it under the lock themselves.
uint32_t RuxCmcpServerMemberGetState(RuxCmcpServerMember* member)
{
    RuxMutexGuard guard(&member->lock);
    return member->state;
}

// Ends the member once, whoever comes first: a remote Leave, a failed Accept or a local Stop.
// Later calls see TERMINATED and return, so the focus does not get a second Ended from here.
void RuxCmcpServerMemberSetTerminated(RuxCmcpServerMember* self, int reason)
{
    RuxConferenceMemberListener* focus;
    {
        RuxMutexGuard guard(&self->lock);
        if (self->state == RUX_CMCPSERVERMEMBERSTATE_TERMINATED)
            return;
        self->state = RUX_CMCPSERVERMEMBERSTATE_TERMINATED;
        // Copied under the lock and called after it, so the focus can call back into the member
        // from Ended.
        focus = self->focus;
    }
    if (focus)
        RuxConferenceMemberListenerEnded(focus, &self->interface, reason);
    // The focus is told first, while the member is still registered with the stack.
    Unregister(self);
}

// Makes a subscription the current one for its package and, if a focus is known, sends it the
// present state. Later changes then reach it through the Notify functions.
void RuxCmcpServerMemberAttach(RuxCmcpServerMember* self, RuxCmcpServerMemberPackage package,
                               RuxServerSubscription* subscription)
{
    RuxServerSubscription* previous;
    RuxConferenceMemberListener* focus;
    {
        RuxMutexGuard guard(&self->lock);
        previous = self->subscribers[package];
        // The member's own reference, given back when the subscription is replaced or the member
        // is deleted.
        RuxServerSubscriptionAddReference(subscription);
        self->subscribers[package] = subscription;
        focus = self->focus;
    }
    if (previous)
    {
        // Nobody serves the replaced subscription any more: it leaves the stack (nothing is sent),
        // or it would stay in the dialog map, with its session's entity, as long as the stack.
        RuxServerSubscriptionEnd(previous);
        RuxServerSubscriptionRemoveReference(previous);
    }
    // No Join has recorded a focus yet, so there is no state to ask for; the subscription is kept
    // for later notifications.
    if (!focus)
        return;
    // The state is read and sent under the notification order: a notification of the focus that
    // comes meanwhile goes out after it.
    NotifyOrder order(self);
    RuxAllocator* allocator = self->stack->allocator;
    if (package == RUX_CMCPSERVERMEMBERPACKAGE_PARTICIPANT)
    {
        RuxVector_RuxPerson roster;
        RuxVector_RuxPersonConstructDefault(&roster, allocator);
        // A focus that returns false has no roster to give and nothing is sent. NotifyRoster
        // checks the state itself, so a member that is not JOINED sends nothing either.
        if (RuxConferenceMemberListenerGetRoster(focus, &self->interface, &roster))
            NotifyRoster(&self->interface, nullptr, &roster);
        RuxVector_RuxPersonDestruct(&roster);
    }
    else if (package == RUX_CMCPSERVERMEMBERPACKAGE_SELECTED)
    {
        RuxVector_RuxUri list;
        RuxVector_RuxUriConstructDefault(&list, allocator);
        if (RuxConferenceMemberListenerGetSelectedParticipants(focus, &self->interface, &list))
            NotifySelected(&self->interface, nullptr, &list);
        RuxVector_RuxUriDestruct(&list);
    }
    else
    {
        RuxVector_RuxMesh meshes;
        RuxVector_RuxMeshConstructDefault(&meshes, allocator);
        if (RuxConferenceMemberListenerGetConferenceFoci(focus, &self->interface, &meshes))
            SendFoci(self, &meshes, nullptr, nullptr, RUXMESHPKGMESHPACKAGESTATUS_full);
        RuxVector_RuxMeshDestruct(&meshes);
    }
}

// Takes effect for scopes that start to wait after the call; null switches the hook off again.
void RuxCmcpServerMemberSetOrderWaitHook_(RuxCmcpServerMemberOrderWaitHook hook)
{
    g_orderWaitHook.store(hook);
}
