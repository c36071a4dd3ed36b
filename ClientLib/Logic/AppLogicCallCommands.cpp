// The call commands of the conference manager (invite, calling, reject, cancel, leave) and of the
// user (answer, decline, cancel, leave, sign-out), on the event thread. Each checks the call state
// and either moves the call state machine or refuses with a log line.

#include <string.h>

#include <mutex>

#include "AppConfiguration.h"
#include "AppEmcpClient.h"
#include "AppFecc.h"
#include "AppLogic.h"
#include "AppLogicAppObj.h"
#include "AppLogicCall.h"
#include "AppLogicInternal.h"
#include "AppLogicStatistics.h"
#include "NabroClientCodes.h"
#include "RuxString.h"
#include "RuxThread.h"

namespace
{
constexpr uint64_t kDeferMilliseconds = 100;
constexpr uint32_t kCallingProgressSteps = 31;

AppEmcpEndpoint* CommandEndpoint(AppLogic* logic)
{
    return logic->emcpClient ? AppEmcpClientGetEndpoint(logic->emcpClient) : nullptr;
}

void SendCommandEvent(AppLogic* logic, uint32_t event)
{
    AppLogicSendOutEvent(logic, event, nullptr, 0);
}

const char* TextOf(const RuxString* text)
{
    return text ? RuxStringCStr(text) : "";
}

void CopyText(char* out, size_t size, const char* text)
{
    strncpy(out, text ? text : "", size - 1);
    out[size - 1] = '\0';
}

// INCOMING_CALL's and CALLING's records.
struct IncomingCallRecord
{
    char callerName[383];
    uint8_t pointToPoint;
};
struct CallingRecord
{
    uint32_t steps;
    char calleeName[383];
};

// A command that arrives while the previous call is torn down goes back to the queue after
// 100 ms; the manager's record stays open until it is handled again.
void DeferEmcpCommand(AppLogic* logic, uint32_t event, const void* record)
{
    RuxThreadSleep(RuxTimeFromMilliseconds(kDeferMilliseconds));
    if (!OnEvent(EVENT_SOURCE_EMCP, event, &record, sizeof record, logic) &&
        AppLogicLibraryStarted())
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "OnEvent() returned error!");
        AppLogicSendEventDroppedMessage(logic);
    }
}

bool TornDown(uint32_t state)
{
    return state == APP_STATE_LEAVING || state == APP_STATE_CLEANUP;
}

void EndIncomingCall(AppLogic* logic)
{
    SendCommandEvent(logic, NABRO_CLIENT_OUT_EVENT_END_INCOMING_CALL);
    SetConferenceEndReason(logic, 46);
    ClearConferenceStatus(logic);
}
}  // namespace

void ParseInviteSource(const char* source, char* out, size_t size, bool* pointToPoint)
{
    if (!out || size == 0)
        return;
    const char* text = source ? source : "";
    const char* name = text;
    if (strncmp(text, "Conf:", 5) == 0)
    {
        *pointToPoint = false;
        name = text + 5;
    }
    else if (strncmp(text, "Call:", 5) == 0)
    {
        *pointToPoint = true;
        name = text + 5;
    }
    else
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Invite source without qualifier. Assuming point-to-point call");
        *pointToPoint = true;
    }
    while (*name == ' ' || *name == '\t') ++name;
    CopyText(out, size, name);
}

void EmcpInvite(AppLogic* logic, AppEmcpEndpointInviteRequest* request)
{
    const uint32_t state = logic->callState.load();
    if (TornDown(state))
    {
        DeferEmcpCommand(logic, APP_EMCP_EVENT_INVITE, request);
        return;
    }
    AppEmcpEndpoint* endpoint = CommandEndpoint(logic);
    if (state != APP_STATE_IDLE)
    {
        if (!AppEmcpEndpointReportAnswer(endpoint, APP_EMCP_LAST_RING_BUSY))
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "AppEmcpEndpointReportAnswer() returned error");
        // Nothing else reads the record: the busy answer gives it back.
        if (request && !AppEmcpEndpointInviteClose(endpoint, request))
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "AppEmcpEndpointJoinResponse() returned error");
        return;
    }
    if (!request)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Invite called with no parameters");
        return;
    }
    UpdateState(logic, APP_STATE_ANSWERING);
    bool pointToPoint = true;
    {
        char name[sizeof logic->remoteCallerName];
        ParseInviteSource(TextOf(AppEmcpEndpointInviteRequestGetSource(request)), name, sizeof name,
                          &pointToPoint);
        std::lock_guard<std::mutex> guard(logic->textLock);
        CopyText(logic->remoteCallerName, sizeof logic->remoteCallerName, name);
    }
    logic->isPointToPointCall = pointToPoint;
    const bool autoAnswer =
        logic->configuration && AppConfigurationIsAutoAnswerEnabled(logic->configuration);
    logic->ringTimeoutSeconds = autoAnswer ? 0 : AppEmcpEndpointInviteRequestGetDuration(request);
    if (!AppEmcpEndpointInviteClose(endpoint, request))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppEmcpEndpointJoinResponse() returned error");
        return;
    }
    IncomingCallRecord record;
    memset(&record, 0, sizeof record);
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        logic->sessionDisplayType = 2;
        CopyText(logic->sessionDisplayName, sizeof logic->sessionDisplayName,
                 logic->remoteCallerName);
        CopyText(record.callerName, sizeof record.callerName, logic->remoteCallerName);
    }
    record.pointToPoint = pointToPoint ? 1 : 0;
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_INCOMING_CALL, &record, sizeof record);
    if (logic->ringTimeoutSeconds != 0 && !StartAnswer(logic))
    {
        logic->ringTimeoutSeconds = 0;
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "StartAnswer() returned error!");
    }
}

void EmcpCancel(AppLogic* logic, AppEmcpEndpointCancelRequest* request)
{
    if (!request)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Leave called with no parameters");
        return;
    }
    if (!AppEmcpEndpointCancelClose(CommandEndpoint(logic), request))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppEmcpEndpointLeaveResponse() returned error");
        return;
    }
    const uint32_t state = logic->callState.load();
    if (state == APP_STATE_ANSWERING || state == APP_STATE_ACCEPTED)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Leave while in state APP_STATE_ANSWERING or APP_STATE_ACCEPTED. Ending call");
        EndIncomingCall(logic);
        return;
    }
    RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "Reject called in state %s", AppStateName(state));
}

void EmcpLeave(AppLogic* logic, AppEmcpEndpointLeaveRequest* request)
{
    if (!request)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "called with empty request!");
        return;
    }
    AppFeccClearFeccTarget(logic);
    if (!AppEmcpEndpointLeaveClose(CommandEndpoint(logic), request))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppEmcpEndpointLeaveResponse() returned error!");
        return;
    }
    const uint32_t state = logic->callState.load();
    const char* name = AppStateName(state);
    switch (state)
    {
        case APP_STATE_ANSWERING:
        case APP_STATE_ACCEPTED:
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "in state %s, will end call", name);
            EndIncomingCall(logic);
            break;
        case APP_STATE_JOINING:
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "in state %s, will stop join", name);
            SetConferenceEndReason(logic, logic->isPointToPointCall ? 39 : 77);
            StopJoin(logic);
            break;
        case APP_STATE_JOINED:
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                    "in state %s, will wait for remote disconnect from router", name);
            SetConferenceEndReason(logic, logic->isPointToPointCall ? 39 : 77);
            break;
        default:
            RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "in unexpected state %s", name);
            break;
    }
}

void EmcpCalling(AppLogic* logic, AppEmcpEndpointCallingRequest* request)
{
    if (!request)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "EMCP Calling event received with no parameters");
        return;
    }
    const uint32_t state = logic->callState.load();
    switch (state)
    {
        case APP_STATE_JOINING:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Received EMCP calling request in state APP_STATE_JOINING - no other "
                         "action allowed");
            break;
        case APP_STATE_JOINED:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Calling while in state APP_STATE_JOINED - no other action allowed");
            break;
        case APP_STATE_WAIT_CALLING:
        {
            StopWaitCalling(logic);
            CallingRecord record;
            memset(&record, 0, sizeof record);
            record.steps = kCallingProgressSteps;
            {
                std::lock_guard<std::mutex> guard(logic->textLock);
                CopyText(logic->calleeName, sizeof logic->calleeName,
                         TextOf(AppEmcpEndpointCallingRequestGetTarget(request)));
                CopyText(record.calleeName, sizeof record.calleeName, logic->calleeName);
            }
            AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_CALLING, &record, sizeof record);
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "EMCP Calling - Beginning to start progress indicator");
            logic->isPointToPointCall = true;
            UpdateState(logic, APP_STATE_CALLING);
            {
                std::lock_guard<std::mutex> guard(logic->textLock);
                logic->sessionDisplayType = 1;
                CopyText(logic->sessionDisplayName, sizeof logic->sessionDisplayName,
                         logic->calleeName);
            }
            if (!StartCalling(logic))
                SendCommandEvent(logic, NABRO_CLIENT_OUT_EVENT_END_CALLING);
            break;
        }
        default:
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                    "Reject called in state %s on a multipoint conference", AppStateName(state));
            break;
    }
    if (!AppEmcpEndpointCallingClose(CommandEndpoint(logic), request))
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppEmcpEndpointCallingResponse() returned error");
}

void EmcpReject(AppLogic* logic, AppEmcpEndpointRejectRequest* request)
{
    if (!request)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "EMCP Rejected (StopAlert) event received with no parameters");
        return;
    }
    const uint32_t reason = AppEmcpEndpointRejectRequestGetReason(request);
    AppEmcpEndpoint* endpoint = CommandEndpoint(logic);
    if (!AppEmcpEndpointRejectClose(endpoint, request))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppEmcpEndpointRejectResponse() returned error");
        return;
    }
    const uint32_t state = logic->callState.load();
    if (state == APP_STATE_WAIT_CALLING)
    {
        StopWaitCalling(logic);
        UpdateState(logic, APP_STATE_IDLE);
        return;
    }
    if (state != APP_STATE_CALLING)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "AppLogic - EmcpReject() Not currently in APP_STATE_CALLING, expecting to be "
                     "in this state.  No action taken.");
        return;
    }
    if (!AppEmcpEndpointReportLeave(endpoint))
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppEmcpEndpointReportLeave() returned error");
    char callee[sizeof logic->calleeName];
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        CopyText(callee, sizeof callee, logic->calleeName);
    }
    if (reason == APP_EMCP_REJECT_NOT_ANSWERED)
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Initiated call to <%s> was not answered",
                callee);
        SetConferenceEndReason(logic, 37);
    }
    else if (reason == APP_EMCP_REJECT_REJECTED)
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Initiated call to <%s> was declined", callee);
        SetConferenceEndReason(logic, 47);
    }
    else
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Initiated call to <%s> failed", callee);
        SetConferenceEndReason(logic, 32);
    }
    const uint32_t code = logic->endReason.load();
    AppLogicSendUserMessage(logic, code, code == 37 || code == 47 ? callee : nullptr);
    // The calling thread sends END_CALLING as soon as it sees its flag cleared, from a thread of
    // its own (at once when the refusal came before it had looked at the flag at all). The
    // program takes an END_CALLING that no reason preceded for an answered call, so the reason
    // must be out before the thread may end the calling phase.
    logic->callingThreadRunning = false;
    logic->endReason = APP_LOGIC_NO_END_REASON;
    ClearConferenceStatus(logic);
}

void EmcpAnswer(AppLogic* logic)
{
    if (logic->callState.load() != APP_STATE_ANSWERING)
        return;
    if (!AppEmcpEndpointReportAnswer(CommandEndpoint(logic), APP_EMCP_LAST_RING_ACCEPTED))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppEmcpEndpointReportAnswer() returned error");
        return;
    }
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Response sent to server: fromUserID = %s",
                logic->remoteCallerName);
    }
    UpdateState(logic, APP_STATE_ACCEPTED);
    // The ring tone's player plays only while the call is ANSWERING: it ends by itself within one
    // frame of this change, and its end event joins it.
}

void EmcpDecline(AppLogic* logic)
{
    if (logic->callState.load() != APP_STATE_ANSWERING)
        return;
    if (!AppEmcpEndpointReportAnswer(CommandEndpoint(logic), APP_EMCP_LAST_RING_REJECTED))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppEmcpEndpointReportAnswer() returned error");
        return;
    }
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Declined call from user %s",
                logic->remoteCallerName);
    }
    ClearConferenceStatus(logic);
}

void CancelGuestLogin(AppLogic* logic)
{
    bool guest;
    {
        RuxMutexGuard guard(&logic->sessionMutex);
        guest = logic->currentSignIn.guestLogin != 0;
    }
    const char* name = AppStateName(logic->callState.load());
    if (guest)
    {
        ClearConferenceStatus(logic);
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Cancel in state %s. Guest login cancelled",
                name);
        return;
    }
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
            "Cancel in state %s and no valid guest login to cancel", name);
}

void Cancel(AppLogic* logic, uint8_t code)
{
    const uint32_t state = logic->callState.load();
    const char* name = AppStateName(state);
    switch (state)
    {
        case APP_STATE_IDLE:
            CancelGuestLogin(logic);
            break;
        case APP_STATE_WAIT_CALLING:
            StopWaitCalling(logic);
            UpdateState(logic, APP_STATE_IDLE);
            break;
        case APP_STATE_CALLING:
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "in state %s, will end call", name);
            logic->userCancelCode = code;
            StopCalling(logic);
            break;
        case APP_STATE_JOINING:
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "in state %s, will stop join", name);
            logic->userCancelCode = code;
            StopJoin(logic);
            break;
        case APP_STATE_JOINED:
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "in state %s, will leave", name);
            logic->userCancelCode = code;
            Leave(logic);
            break;
        default:
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "in state %s - nothing to do", name);
            break;
    }
}

void HandleLowMemory(AppLogic* logic)
{
    RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "HandleLowMemory() called!");
    Cancel(logic, 0);
    AppLogicSendUserMessage(logic, 52, nullptr);
}

void Leave(AppLogic* logic)
{
    if (!logic->appFramework || !logic->appFramework->appParticipant ||
        logic->callState.load() != APP_STATE_JOINED)
        return;
    AppFeccClearFeccTarget(logic);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Leave called. Leaving conference");
    void* item = nullptr;
    (void)RuxQueueTryPop(&logic->leaveQueue, &item);
    UpdateState(logic, APP_STATE_LEAVING);
    StopStatistics(logic);
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        logic->calleeName[0] = '\0';
        logic->conferenceId[0] = '\0';
        logic->sessionDisplayName[0] = '\0';
    }
    logic->waitForLeaveAck = true;
    if (!StartLeave(logic))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "StartLeave() returned error!");
        AppLogicSendUserMessage(logic, 33, nullptr);
        ClearConferenceStatus(logic);
    }
}

void Logout(AppLogic* logic)
{
    const uint32_t state = logic->callState.load();
    const char* name = AppStateName(state);
    switch (state)
    {
        case APP_STATE_ANSWERING:
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "in state %s, will end call", name);
            SendCommandEvent(logic, NABRO_CLIENT_OUT_EVENT_END_INCOMING_CALL);
            StopAnswer(logic);
            ClearConferenceStatus(logic);
            break;
        case APP_STATE_WAIT_CALLING:
            StopWaitCalling(logic);
            UpdateState(logic, APP_STATE_IDLE);
            break;
        case APP_STATE_CALLING:
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "in state %s, will stop calling", name);
            StopCalling(logic);
            break;
        case APP_STATE_ACCEPTED:
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "in state %s, will end call", name);
            SendCommandEvent(logic, NABRO_CLIENT_OUT_EVENT_END_INCOMING_CALL);
            ClearConferenceStatus(logic);
            break;
        case APP_STATE_JOINING:
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "in state %s, will stop join", name);
            StopJoin(logic);
            break;
        case APP_STATE_JOINED:
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "in state %s, will leave", name);
            Leave(logic);
            break;
        default:
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "in state %s, will do nothing", name);
            break;
    }
}

void AppLogicOnEmcpCallEvent(AppLogic* logic, uint32_t event, const void* payload, size_t size)
{
    void* record = nullptr;
    if (payload && size == sizeof record)
        memcpy(&record, payload, sizeof record);
    switch (event)
    {
        case APP_EMCP_EVENT_INVITE:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Received an invite to a point-to-point call");
            EmcpInvite(logic, static_cast<AppEmcpEndpointInviteRequest*>(record));
            break;
        case APP_EMCP_EVENT_CALLING:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Received a calling indication");
            EmcpCalling(logic, static_cast<AppEmcpEndpointCallingRequest*>(record));
            break;
        case APP_EMCP_EVENT_REJECT:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Received a call rejected indication");
            EmcpReject(logic, static_cast<AppEmcpEndpointRejectRequest*>(record));
            break;
        case APP_EMCP_EVENT_CANCEL:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Received call cancel request");
            EmcpCancel(logic, static_cast<AppEmcpEndpointCancelRequest*>(record));
            break;
        case APP_EMCP_EVENT_JOIN:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Received conference join request");
            EmcpJoin(logic, static_cast<AppEmcpEndpointJoinRequest*>(record));
            break;
        case APP_EMCP_EVENT_LEAVE:
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Received request to leave conference");
            EmcpLeave(logic, static_cast<AppEmcpEndpointLeaveRequest*>(record));
            break;
        default:
            break;
    }
}
