// The call state machine: the call state and the one path that clears a call, the worker threads
// that ring, call, wait for a call, leave, clean up and start the media framework, the handlers of
// their end events on the event thread, and the participant's and timers' callbacks.

#include <string.h>

#include <atomic>
#include <mutex>

#include "AppConfiguration.h"
#include "AppEmcpClient.h"
#include "AppFecc.h"
#include "AppLogic.h"
#include "AppLogicAppObj.h"
#include "AppLogicCall.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicLecture.h"
#include "AppLogicMuteState.h"
#include "AppLogicNcap.h"
#include "AppLogicSession.h"
#include "AppLogicStatistics.h"
#include "NabroClientCodes.h"
#include "RuxThread.h"

namespace
{
// The index is the numeric state, as AppStateName looks names up directly. The order must
// therefore follow the values of the APP_STATE constants, and the third entry keeps index 2
// occupied so that the later names do not shift.
const char* const kStateNames[] = {
    "APP_STATE_IDLE",    "APP_STATE_ANSWERING",     "<Unknown>",
    "APP_STATE_CALLING", "APP_STATE_ACCEPTED",      "APP_STATE_JOINING",
    "APP_STATE_JOINED",  "APP_STATE_LEAVING",       "APP_STATE_LEAVING_RETRY",
    "APP_STATE_CLEANUP", "APP_STATE_CLEANUP_RETRY",
};

// Number of one-second steps, so an unanswered outgoing call lasts about 35 seconds and sends up
// to 35 progress events.
constexpr uint32_t kCallingSteps = 35;
constexpr uint32_t kWaitCallingSeconds = 30;
// Bound on the wait for a leave acknowledgement. It is enforced by a timer, because the queue pop
// in LeaveThreadEntry has no time limit of its own.
constexpr uint64_t kLeaveAckSeconds = 30;

void Send(AppLogic* logic, uint32_t event)
{
    AppLogicSendOutEvent(logic, event, nullptr, 0);
}

// A mute state the call starts with, in the record every mute report carries: muted, result 0.
void SendMuted(AppLogic* logic, uint32_t event)
{
    AppMuteStateRecord record;
    memset(&record, 0, sizeof record);
    record.muted = 1;
    AppLogicSendOutEvent(logic, event, &record, sizeof record);
}

AppEmcpEndpoint* Endpoint(AppLogic* logic)
{
    return logic->emcpClient ? AppEmcpClientGetEndpoint(logic->emcpClient) : nullptr;
}

// A failed report is logged and goes no further, so that clearing the call is not held up by it.
void ReportLeave(AppLogic* logic)
{
    if (!AppEmcpEndpointReportLeave(Endpoint(logic)))
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppEmcpEndpointReportLeave() returned error");
}

// The end-event handlers ask this before they move a call on. Without a participant there is
// nothing to leave or clean up, and they clear the call status at once.
bool HasParticipant(AppLogic* logic)
{
    return logic->appFramework && logic->appFramework->appParticipant;
}

// Uses the monotonic clock, so a change of the system time neither shortens nor stretches the ring
// times. A worker looks at its running flag between sleeps, so joining one that counts seconds can
// block the caller for about a second.
void SleepOneSecond()
{
    RuxThreadSleepUntil(RuxTimeGetCurrentMonotonicTime() + RuxTimeFromSeconds(1));
}

// The middle of the platform's range, rounded by integer division: limits of 1 and 99 give 50.
int32_t WorkerPriority()
{
    return (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
}

// On false no thread object is left behind: a failed construction made none, and a failed start
// destructs it here. LaunchWorker relies on this when it leaves the built flag alone.
bool BuildThread(RuxThread* thread, const char* name, RuxThreadEntry entry, AppLogic* logic)
{
    if (!AppLogicConstructThread(thread, name, WorkerPriority(), entry, logic))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadConstruct() returned error!");
        return false;
    }
    if (!AppLogicStartThread(thread))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadStart() returned error!");
        RuxThreadDestruct(thread);
        return false;
    }
    return true;
}

// A thread object is joined whenever one exists: a worker that ended by itself still holds its
// object until the event thread releases it.
void ReleaseThread(RuxThread* thread, bool* built)
{
    // Makes a repeated release harmless. Without this test the second call would join an object
    // already destructed.
    if (!*built)
        return;
    // Blocks until the worker's entry function returns. The caller must first have made that
    // possible, by clearing the running flag or pushing a wake-up, and must not be the worker
    // itself.
    RuxThreadJoin(thread);
    RuxThreadDestruct(thread);
    *built = false;
}

// Starts a call worker: its running flag is set before the thread can read it and cleared again
// when the thread cannot be had; the built flag marks a thread to join.
bool LaunchWorker(AppLogic* logic, RuxThread* thread, bool* built, std::atomic<bool>* running,
                  const char* name, RuxThreadEntry entry)
{
    *running = true;
    if (!BuildThread(thread, name, entry, logic))
    {
        *running = false;
        // The built flag is not set on this road, so a later ReleaseThread does not touch the
        // thread object that BuildThread has already disposed of.
        return false;
    }
    *built = true;
    return true;
}

// A worker's end event; a lost one is reported, the state stays where it was.
void PostEnd(AppLogic* logic, uint32_t number, const void* payload, size_t size,
             const char* failureText = "OnEvent() returned error!")
{
    // A refused event is logged and shown to the user while the library is started. Outside that
    // time it is passed over in silence.
    if (OnEvent(EVENT_SOURCE_INTERNAL, number, payload, size, logic))
        return;
    if (AppLogicLibraryStarted())
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), failureText);
        AppLogicSendEventDroppedMessage(logic);
    }
}

// The pushed pointer is a mere token: LeaveThreadEntry pops it, ignores its value and then reads
// leaveAcked. Callers must therefore set their flag before they call this, or the woken thread
// could read the old value.
void Wake(RuxQueue* queue, AppLogic* logic)
{
    // A full queue already holds a wake-up; the flag the caller set stays.
    (void)RuxQueueTryPush(queue, logic);
}

// ---- Worker threads ----

intptr_t AnswerThreadEntry(RuxThread*, void* argument)
{
    AppLogic* logic = static_cast<AppLogic*>(argument);
    // Counts on a local copy of the ring time. With 20, twenty sleeps bring it to 0 and the call
    // times out; an answer during the fifth sleep breaks the loop with 16 left and no time-out
    // follows. A ring time of 0 skips the loop and times out at once.
    uint32_t count = logic->ringTimeoutSeconds;
    while (logic->answerThreadRunning.load() && count != 0)
    {
        SleepOneSecond();
        if (logic->callState.load() != APP_STATE_ANSWERING)
            break;
        --count;
    }
    // Written as the thread ends, possibly after a new call has stored its own ring time.
    // StartAnswer saves and restores the value for this reason.
    logic->ringTimeoutSeconds = 0;
    // The state is read again because the user may have answered between the last step and this
    // test. A loop ended by StopAnswer leaves the count above 0 and posts nothing.
    if (count == 0 && logic->callState.load() == APP_STATE_ANSWERING)
    {
        Send(logic, NABRO_CLIENT_OUT_EVENT_END_INCOMING_CALL);
        PostEnd(logic, APP_INTERNALEVENT_ANSWERTHREADEND_TIMEOUT, nullptr, 0);
    }
    logic->answerThreadRunning = false;
    return 0;
}

intptr_t CallingThreadEntry(RuxThread*, void* argument)
{
    AppLogic* logic = static_cast<AppLogic*>(argument);
    // Read once at the start, so the end event carries the number of the call this thread was
    // launched for even if the counter has moved on since.
    const uint32_t generation = logic->callingGeneration.load();
    uint32_t count = kCallingSteps;
    while (logic->callingThreadRunning.load() && count != 0)
    {
        SleepOneSecond();
        // The running flag is tested a second time after the sleep, so that a StopCalling during
        // that second does not produce one more progress event.
        if (logic->callState.load() != APP_STATE_CALLING || !logic->callingThreadRunning.load())
            break;
        Send(logic, NABRO_CLIENT_OUT_EVENT_CALL_PROGRESS);
        --count;
    }
    // Reached whatever ended the loop. The end event is needed after a plain StopCalling too, as
    // CallingThreadEnd is where the finished thread is released. If the state is still calling by
    // then, the call is cancelled as unanswered.
    Send(logic, NABRO_CLIENT_OUT_EVENT_END_CALLING);
    PostEnd(logic, APP_INTERNALEVENT_CALLINGTHREADEND, &generation, sizeof generation,
            "OnEvent() returned error on calling thread end");
    return 0;
}

intptr_t WaitCallingThreadEntry(RuxThread*, void* argument)
{
    AppLogic* logic = static_cast<AppLogic*>(argument);
    uint32_t count = kWaitCallingSeconds;
    while (logic->waitCallingThreadRunning.load() && count != 0)
    {
        SleepOneSecond();
        if (logic->callState.load() != APP_STATE_WAIT_CALLING)
            break;
        --count;
    }
    // Posted only when all 30 steps passed and nothing moved the state. An early end posts no
    // event; the thread object then waits for StopWaitCalling or the next StartWaitCalling to
    // release it. A refused event is logged without a message to the user.
    if (count == 0 && logic->callState.load() == APP_STATE_WAIT_CALLING &&
        !OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_WAITCALLING_THREADEND_TIMEOUT, nullptr, 0,
                 logic))
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "OnEvent() returned error!");
    return 0;
}

intptr_t LeaveThreadEntry(RuxThread*, void* argument)
{
    AppLogic* logic = static_cast<AppLogic*>(argument);
    const AppLogicCallMedia* media = AppLogicGetCallMedia();
    // Media is stopped before the leave is sent.
    if (media->stopMedia)
        media->stopMedia(logic);
    // Cleared before the leave goes out: an acknowledgement may arrive while media->leave is still
    // running, and clearing the flags afterwards would erase it.
    logic->leaveAcked = false;
    logic->leaveTimerExpired = false;
    // EndJoin sets this to false for a retry, which leaves without waiting, and to true for a call
    // that really ends.
    bool wait = logic->waitForLeaveAck.load();
    void* timer = nullptr;
    if (wait)
    {
        // The timer is armed before the leave call so that the bound also covers the time spent in
        // that call. Expiry works by pushing a wake-up into the same queue that an acknowledgement
        // uses.
        timer = media->startTimer ? media->startTimer(logic, RuxTimeFromSeconds(kLeaveAckSeconds),
                                                      OnLeaveTimerExpiry)
                                  : nullptr;
        // Without its timer the wait would have no bound: go on as after a time-out.
        if (!timer)
            wait = false;
    }
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Leaving conference");
    if (media->leave)
        media->leave(logic);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "returned from RuxAppParticipantLeave()");
    if (wait)
    {
        void* item = nullptr;
        // Returns on an acknowledgement, a remote disconnect, the timer's expiry, a wake-up from
        // the functions that join the workers, or the stop of the queue. If one of them came
        // before this line, the item is already queued and the pop does not block.
        const RuxQueueStatus status = RuxQueuePop(&logic->leaveQueue, &item);
        if (status == RUX_QUEUE_STATUS_STOPPED || status == RUX_QUEUE_STATUS_STOPPED_AND_EMPTY)
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                         "past RuxQueuePop(), queue stopped prematurely!");
        // The flag tells an acknowledgement from other wake-ups. Its absence is only logged, since
        // the call has to be cleaned up either way.
        if (!logic->leaveAcked.load())
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "past RuxQueuePop(), no callback");
    }
    // The timer is released before the end event, so that its expiry cannot push a wake-up into
    // the queue after this leave is over and cut short the wait of a later one.
    if (timer && media->stopTimer)
        media->stopTimer(logic, timer);
    PostEnd(logic, APP_INTERNALEVENT_LEAVETHREADEND, nullptr, 0);
    return 0;
}

// Stops the media away from the event thread, which does the rest in CleanupDone. A call that came
// through LeaveThreadEntry has had stopMedia called once already, so that step must tolerate a
// second call; a remote disconnect arrives here without the first.
intptr_t CleanupThreadEntry(RuxThread*, void* argument)
{
    AppLogic* logic = static_cast<AppLogic*>(argument);
    RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "Cleaning up conference");
    const AppLogicCallMedia* media = AppLogicGetCallMedia();
    if (media->stopMedia)
        media->stopMedia(logic);
    PostEnd(logic, APP_INTERNALEVENT_CLEANUPTHREADEND, nullptr, 0);
    return 0;
}

// Builds the media framework object on its own thread. The end event is posted after a failure as
// well, because its handler clears startFwThreadRunning; otherwise StartFw would keep answering
// that a start is in progress.
intptr_t StartFwThreadEntry(RuxThread*, void* argument)
{
    AppLogic* logic = static_cast<AppLogic*>(argument);
    const AppLogicCallMedia* media = AppLogicGetCallMedia();
    if (!media->createAppObj || !media->createAppObj(logic))
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "CreateRuxAppObj() returned error!");
    else if (logic->roomSystemMode)
        Send(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_FRAMEWORK_STARTED);
    PostEnd(logic, APP_INTERNALEVENT_STARTFWTHREADEND, nullptr, 0);
    return 0;
}

// ---- End-event handlers ----

void StartCleanupOrClear(AppLogic* logic)
{
    // With no cleanup thread there will be no end event to move the state on, so the call would
    // stay in cleanup. Clearing it here brings it back to idle.
    if (!StartCleanup(logic))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "StartCleanup() returned error!");
        AppLogicSendUserMessage(logic, 33, nullptr);
        ClearConferenceStatus(logic);
    }
}

void StartLeaveOrClear(AppLogic* logic)
{
    if (!StartLeave(logic))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "StartLeave() returned error!");
        AppLogicSendUserMessage(logic, 33, nullptr);
        ClearConferenceStatus(logic);
    }
}

// Takes at most one item and does nothing on an empty queue. EndJoin uses it so that a wake-up
// left from an earlier leave does not end the new wait at once.
void DropPendingWake(RuxQueue* queue)
{
    void* item = nullptr;
    (void)RuxQueueTryPop(queue, &item);
}

// Takes a call out of joining by one of several roads. A cancelled good join leaves without retry;
// a time-out leaves and retries; a retry request skips the leave and goes straight to cleanup. The
// last argument is true just for the connectivity failure of a joined call; elsewhere a joined
// state counts as a mismatch and clears the call.
void EndJoin(AppLogic* logic, bool leave, bool retry, bool joinedAllowed)
{
    const uint32_t state = logic->callState.load();
    if (!HasParticipant(logic) ||
        !(state == APP_STATE_JOINING || (joinedAllowed && state == APP_STATE_JOINED)))
    {
        AppLogicSendUserMessage(logic, 33, nullptr);
        ClearConferenceStatus(logic);
        return;
    }
    if (leave)
    {
        DropPendingWake(&logic->leaveQueue);
        // The state changes before the thread starts, because OnLeaveAck accepts an
        // acknowledgement only in the two leaving states and would drop one that came earlier.
        UpdateState(logic, retry ? APP_STATE_LEAVING_RETRY : APP_STATE_LEAVING);
        // Has to be set before the launch as well, since the leave thread reads it to decide
        // whether to wait.
        logic->waitForLeaveAck = !retry;
        StartLeaveOrClear(logic);
        return;
    }
    UpdateState(logic, retry ? APP_STATE_CLEANUP_RETRY : APP_STATE_CLEANUP);
    StartCleanupOrClear(logic);
}

// In the expected joining state no message is sent here: if an end reason was recorded,
// ClearConferenceStatus reports it. Message 42 marks an end event that found the call in some
// other state.
void JoinFailed(AppLogic* logic)
{
    if (logic->callState.load() != APP_STATE_JOINING)
        AppLogicSendUserMessage(logic, 42, nullptr);
    ClearConferenceStatus(logic);
}

// Brings a successful join into the joined state, then imposes on the new call the mutes chosen
// before it existed. A missing participant or another state means that the call changed while the
// join thread was finishing, and it is cleared.
void JoinGood(AppLogic* logic)
{
    if (!HasParticipant(logic) || logic->callState.load() != APP_STATE_JOINING)
    {
        AppLogicSendUserMessage(logic, 42, nullptr);
        ClearConferenceStatus(logic);
        return;
    }
    UpdateState(logic, APP_STATE_JOINED);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Now in conference");
    LogicApplyPendingLectureView(logic);
    const AppLogicCallMedia* media = AppLogicGetCallMedia();
    // Without this media step the mask is 0, and both device mutes below are skipped.
    const uint32_t devices = media->capturerDevices ? media->capturerDevices(logic) : 0;
    // Either the user's or the server's mute is enough to stop sharing the microphone, but each is
    // reported by its own event. With both set the client gets two, so that it can show who muted.
    if ((logic->micMuted.load() || logic->micMutedByServer.load()) && (devices & 1))
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                     "calling RuxAppCapturerUnshareAudio_() to enforce server side muting");
        if (media->unshareAudio)
            media->unshareAudio(logic);
        if (logic->micMutedByServer.load())
            SendMuted(logic, NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN);
        if (logic->micMuted.load())
        {
            RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                         "sending NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN");
            SendMuted(logic, NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN);
        }
    }
    // The same for the camera, which is bit 2 of the mask: with a mask of 1, a microphone alone,
    // nothing is stopped or reported here.
    if ((logic->videoPrivacy.load() || logic->videoMutedByServer.load()) && (devices & 2))
    {
        if (media->stopVideo)
            media->stopVideo(logic);
        if (logic->videoPrivacy.load())
            SendMuted(logic, NABRO_CLIENT_OUT_EVENT_MUTED_VIDEO);
        if (logic->videoMutedByServer.load())
            SendMuted(logic, NABRO_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO);
    }
    // Only the report is made here. The received audio itself was switched off by OnJoinAck, which
    // passes the speaker mute to joinAcknowledged.
    if (logic->speakerMuted.load())
        SendMuted(logic, NABRO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT);
    // The call goes on without statistics if their thread cannot be started.
    if (!StartStatistics(logic))
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "StartStatistics() returned error!");
    const bool names = logic->configuration &&
                       AppConfigurationIsShowConfParticipantNameEnabled(logic->configuration);
    if (media->showParticipantNames)
        media->showParticipantNames(logic, names);
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Display name is tuned %s", names ? "on" : "off");
    AppFeccSubscribeNotifyFeccEvent(logic);
    // Sent last, so the client has received the mute reports by the time it learns that the
    // conference is active.
    Send(logic, NABRO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
}

// Second half of a retry: CleanupDone calls it once the old participant is gone and the state is
// still CLEANUP_RETRY. A failed start clears the call, so a retry does not stay in the joining
// state without a join thread.
void RetryJoin(AppLogic* logic)
{
    if (logic->callState.load() != APP_STATE_CLEANUP_RETRY)
    {
        AppLogicSendUserMessage(logic, 33, nullptr);
        ClearConferenceStatus(logic);
        return;
    }
    UpdateState(logic, APP_STATE_JOINING);
    // Set before StartJoin, so that the flag is in place when the new join begins.
    logic->joinRetry = true;
    if (!StartJoin(logic))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "StartJoin() returned error!");
        AppLogicSendUserMessage(logic, 33, nullptr);
        ClearConferenceStatus(logic);
    }
}

// Leads from leaving to cleanup and carries the intention along: LEAVING becomes CLEANUP and ends
// the call, LEAVING_RETRY becomes CLEANUP_RETRY and leads to another join.
void LeaveDone(AppLogic* logic)
{
    const uint32_t state = logic->callState.load();
    if (HasParticipant(logic) && (state == APP_STATE_LEAVING || state == APP_STATE_LEAVING_RETRY))
    {
        UpdateState(logic,
                    state == APP_STATE_LEAVING ? APP_STATE_CLEANUP : APP_STATE_CLEANUP_RETRY);
        if (!StartCleanup(logic))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "StartCleanup() returned error!");
            AppLogicSendUserMessage(logic, 33, nullptr);
            // CleanupDone would send this event, but without a cleanup thread it will not run for
            // this call, so it is sent here. A retry that fails at this point does not send it
            // from here.
            if (state == APP_STATE_LEAVING)
                Send(logic, NABRO_CLIENT_OUT_EVENT_CONFERENCE_ENDED);
            ClearConferenceStatus(logic);
        }
        return;
    }
    AppLogicSendUserMessage(logic, 33, nullptr);
    ClearConferenceStatus(logic);
}

// Runs on the cleanup thread's end event, after that thread has been joined. It takes apart the
// media objects and then lets the state decide between ending the call and joining again.
void CleanupDone(AppLogic* logic)
{
    // Comes first because the statistics thread reads objects that are destroyed below.
    StopStatistics(logic);
    // With callWindowAutoClean the whole framework object goes; otherwise the participant alone is
    // destroyed and the framework object remains for the next call.
    if (logic->callWindowAutoClean)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "Executing DestroyRuxAppObj()");
        const AppLogicCallMedia* media = AppLogicGetCallMedia();
        // A retry of the same call keeps its window; an ended call's window closes with it.
        if (logic->callState.load() != APP_STATE_CLEANUP_RETRY)
            ReleaseEndedCallWindow(logic);
        if (media->destroyAppObj)
            media->destroyAppObj(logic);
        // The next window is taken only after the old framework object has been destroyed.
        TakeNextCallWindow(logic);
        LogicReturnFreedMemory();
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "returned from DestroyRuxAppObj()");
    }
    else
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Executing DestroyRuxAppParticipant()");
        DestroyRuxAppParticipant(logic);
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "returned from DestroyRuxAppParticipant()");
    }
    // RetryJoin checks for CLEANUP_RETRY itself, so the state must reach it unchanged.
    switch (logic->callState.load())
    {
        case APP_STATE_CLEANUP:
            ClearConferenceStatus(logic);
            Send(logic, NABRO_CLIENT_OUT_EVENT_CONFERENCE_ENDED);
            break;
        case APP_STATE_CLEANUP_RETRY:
            RetryJoin(logic);
            break;
        default:
            AppLogicSendUserMessage(logic, 33, nullptr);
            ClearConferenceStatus(logic);
            break;
    }
}

// Ends an incoming call nobody answered. The event may have been queued while the user was
// answering, so a state other than answering makes it a no-op.
void AnswerTimeout(AppLogic* logic)
{
    if (logic->callState.load() != APP_STATE_ANSWERING)
        return;
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "No response from user. Terminating call");
    if (!AppEmcpEndpointReportAnswer(Endpoint(logic), APP_EMCP_LAST_RING_NOT_ANSWERED))
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppEmcpEndpointReportAnswer() returned error");
    // The reason has to be recorded before the clearing, which reports it and still finds the call
    // out of idle. Both numbers, 90 for a point-to-point call and 83 otherwise, are shown with the
    // remote caller's name.
    SetConferenceEndReason(logic, logic->isPointToPointCall ? 90 : 83);
    ClearConferenceStatus(logic);
}

void CallingThreadEnd(AppLogic* logic, const void* payload, size_t size)
{
    uint32_t generation = 0;
    if (payload && size >= sizeof generation)
        memcpy(&generation, payload, sizeof generation);
    // The end of a previous call's thread, which StartCalling already joined, must not end the
    // call that follows it.
    if (generation != logic->callingGeneration.load())
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "End of a previous calling thread");
        return;
    }
    // The generations match, so this is the current thread. Releasing on the end event of an older
    // one would join the running thread of the new call: if StartCalling moved the counter from 4
    // to 5, an event carrying 4 stops above.
    ReleaseThread(&logic->callingThread, &logic->callingThreadBuilt);
    logic->callingThreadRunning = false;
    // If the state has moved on, the callee accepted or the call was ended elsewhere, and
    // releasing the thread was all that remained. If it is still calling, the manager is told to
    // cancel.
    if (logic->callState.load() != APP_STATE_CALLING)
        return;
    if (!AppEmcpEndpointReportCancelCall(Endpoint(logic)))
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "AppEmcpEndpointReportCancelCall() returned error");
    ClearConferenceStatus(logic);
}

// Only a call still waiting for the calling indication ends here: a failed portal request that
// arrives after the indication must not drop a ringing or joined call with its threads running.
void WaitCallingEnd(AppLogic* logic)
{
    if (logic->callState.load() != APP_STATE_WAIT_CALLING)
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Wait for calling ended in state %s",
                AppStateName(logic->callState.load()));
        // The thread is stopped in this case too, because a failed direct call can arrive while
        // the thread is still counting.
        StopWaitCalling(logic);
        return;
    }
    StopWaitCalling(logic);
    // This end sets the idle state directly and does not go through ClearConferenceStatus, as no
    // conference had been entered yet.
    UpdateState(logic, APP_STATE_IDLE);
    Send(logic, NABRO_CLIENT_OUT_EVENT_END_CALLING);
}

// The join thread's end event carries its cancel mark in the first byte. An absent or empty
// payload counts as not cancelled.
bool CancelledByte(const void* payload, size_t size)
{
    return payload && size >= 1 && *static_cast<const uint8_t*>(payload) != 0;
}
}  // namespace

// ---- States ----

const char* AppStateName(uint32_t state)
{
    // The table has 11 entries, so 10 is the last state with a name and 11 already gives
    // "<Unknown>". The state is unsigned, so no lower bound is needed.
    return state < sizeof kStateNames / sizeof kStateNames[0] ? kStateNames[state] : "<Unknown>";
}

// Reduces the internal states to the numbers the client is shown. The two retry states count as 3,
// like joining, so that a reconnecting call does not look ended. APP_STATE_WAIT_CALLING has no
// case of its own and reads as 0, like idle.
uint32_t GetClientCallState(uint32_t state)
{
    switch (state)
    {
        case APP_STATE_ANSWERING:
            return 1;
        case APP_STATE_CALLING:
            return 2;
        case APP_STATE_ACCEPTED:
        case APP_STATE_JOINING:
        case APP_STATE_LEAVING_RETRY:
        case APP_STATE_CLEANUP_RETRY:
            return 3;
        case APP_STATE_JOINED:
            return 4;
        case APP_STATE_LEAVING:
        case APP_STATE_CLEANUP:
            return 5;
        default:
            return 0;
    }
}

// The state is stored first, so workers and callbacks see it before the client is told. The event
// goes out even if the shown number stays the same: from LEAVING_RETRY to CLEANUP_RETRY the client
// receives 3 twice.
void UpdateState(AppLogic* logic, uint32_t state)
{
    logic->callState = state;
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Changing Call state to %s", AppStateName(state));
    const uint32_t shown = GetClientCallState(state);
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_CALL_STATE, &shown, sizeof shown);
}

// The first reason wins; later ones are ignored until ClearConferenceStatus has reported it and
// reset the field. A reason given in the idle state is refused, since it would otherwise be
// reported as the end of the next call.
void SetConferenceEndReason(AppLogic* logic, uint32_t reason)
{
    if (logic->endReason.load() != APP_LOGIC_NO_END_REASON)
        return;
    if (logic->callState.load() == APP_STATE_IDLE)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "in idle state!");
        return;
    }
    logic->endReason = reason;
}

// The record is zeroed first, so a null text gives an empty message. A longer text is cut to fit,
// and the last byte is set because strncpy adds no terminator when the source fills the space.
void AppLogicSendUserMessage(AppLogic* logic, uint32_t code, const char* text)
{
    NabroClientOutEventUserMessage message;
    memset(&message, 0, sizeof message);
    message.messageType = code;
    if (text)
    {
        strncpy(message.message, text, sizeof message.message - 1);
        message.message[sizeof message.message - 1] = '\0';
    }
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_USER_MESSAGE, &message, sizeof message);
}

// Returns the core to idle from whatever state the call was in: it reports the end, resets the
// call's data, settles the manager connection and announces the idle state last. The order
// matters, because the report needs names and flags that are wiped further down. Worker threads
// are not joined here.
void ClearConferenceStatus(AppLogic* logic)
{
    // Whatever road ended the call, the statistics thread stops reading its objects first.
    StopStatistics(logic);
    // Copied because the field is reset below while its value is still needed. A direct router
    // join skips the leave report, the end reason message and the manager steps for guests and
    // signed-in users.
    const bool direct = logic->directRouterJoin;
    if (!direct)
        ReportLeave(logic);
    const uint32_t reason = logic->endReason.load();
    if (!direct && reason != APP_LOGIC_NO_END_REASON)
    {
        // The initializer zeroes all 257 bytes and at most 256 are copied, so the text stays
        // terminated. It is copied under textLock but sent after the lock is released.
        char text[257] = "";
        {
            std::lock_guard<std::mutex> guard(logic->textLock);
            // Reason 47 is shown with the callee's name, and 46, 83 and 90 with the remote
            // caller's. Other reasons carry an empty text.
            const char* source = reason == 47 ? logic->calleeName
                                 : reason == 46 || reason == 83 || reason == 90
                                     ? logic->remoteCallerName
                                     : "";
            strncpy(text, source, sizeof text - 1);
        }
        AppLogicSendUserMessage(logic, reason, text);
        logic->endReason = APP_LOGIC_NO_END_REASON;
        Send(logic, NABRO_CLIENT_OUT_EVENT_CONFERENCE_ENDED);
    }
    {
        // Only now may the names be wiped: the message above could still need calleeName.
        std::lock_guard<std::mutex> guard(logic->textLock);
        logic->calleeName[0] = '\0';
        logic->conferenceId[0] = '\0';
        logic->sessionDisplayName[0] = '\0';
        logic->routerId[0] = '\0';
        logic->routerAddress[0] = '\0';
    }
    logic->micMuted = false;
    logic->micMutedByServer = false;
    logic->videoPrivacy = false;
    logic->videoMutedByServer = false;
    logic->speakerMuted = false;
    logic->leaveThreadRunning = false;
    logic->cleanupThreadRunning = false;
    // Lecture mode ends with the conference; the layout goes back to the stored one.
    SetLectureModeRestoreInfo(logic, false, false, LogicGetViewCount(logic), 1, true);
    if (logic->configuration)
        logic->viewCount = AppConfigurationGetNumberOfTiles(logic->configuration);
    // Both limits start the next call at the number of views just taken from the configuration.
    logic->participantLimitByBandwidth = logic->viewCount.load();
    logic->participantLimitSecond = logic->viewCount.load();
    {
        // Under the alarm table's lock, so that a raise on a callback thread is not lost
        // between the check and the clearing.
        std::lock_guard<std::mutex> guard(logic->alarmLock);
        bool raised = false;
        // Several raised alarms still give a single pair of cleared events, because the loop only
        // asks whether at least one is up.
        for (uint32_t i = 0; i < APP_LOGIC_ALARM_COUNT; ++i)
            raised = raised || logic->alarmRaised[i].load() != 0;
        if (raised)
        {
            Send(logic, NABRO_CLIENT_OUT_EVENT_ALARM_CLEARED);
            Send(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_ALARM_CLEARED);
        }
        AppLogicEndAlarmEpisodes(logic);
        for (uint32_t i = 0; i < APP_LOGIC_ALARM_COUNT; ++i)
        {
            logic->alarmRaised[i] = 0;
            logic->alarmValue[i] = 0;
        }
    }
    logic->sessionDisplayType = APP_LOGIC_NO_SESSION_DISPLAY;
    logic->isPointToPointCall = false;
    logic->joinRetry = false;
    logic->alwaysUseProxy = false;
    logic->answerThreadRunning = false;
    logic->speakerInUseForAudio = false;
    logic->toneOnCallSpeaker = false;
    logic->cameraRestarting = false;
    {
        RuxMutexGuard guard(&logic->sourceWatchDataMutex);
        logic->watchedSourceCount = 0;
    }
    // Records that the manager connection has been dealt with, so that the network change test
    // near the end does not reset it a second time.
    bool managerHandled = false;
    if (!direct)
    {
        bool guest;
        {
            // Just the flag is read under the lock. The mutex is released again because the guest
            // branch below locks it anew.
            RuxMutexGuard guard(&logic->sessionMutex);
            guest = logic->currentSignIn.guestLogin != 0;
        }
        if (guest)
        {
            bool reconnecting = false;
            // A guest sign-in normally lasts for one call and is wiped here. The keep flag spares
            // it once: it is reset right after this block, so the next call's end wipes the
            // sign-in unless the flag is set again.
            if (!logic->keepGuestSessionAfterCall)
            {
                {
                    RuxMutexGuard guard(&logic->sessionMutex);
                    memset(&logic->currentSignIn, 0, sizeof logic->currentSignIn);
                }
                {
                    std::lock_guard<std::mutex> guard(logic->textLock);
                    memset(&logic->guestPortalFeatures, 0, sizeof logic->guestPortalFeatures);
                }
                logic->guestPortalFeaturesValid = false;
                Send(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_201300);
                // The signed-in user's own link brings the manager connection back itself.
                reconnecting = LogicReconnectSignedInUser(logic);
            }
            logic->keepGuestSessionAfterCall = false;
            // If the signed-in user's link is reconnecting, a reset on top of it would disturb
            // that connection. When offline there is nothing to reconnect to, and the client is
            // stopped further down.
            if (!reconnecting && !logic->offline.load())
            {
                if (!LogicResetEmcp(logic))
                    Send(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_UNNAMED_201400);
                managerHandled = true;
            }
        }
        else if (!logic->emcpPathChosen && !logic->offline.load())
        {
            LogicResetEmcp(logic);
            managerHandled = true;
        }
    }
    logic->sharingActive = false;
    logic->directRouterJoin = false;
    logic->userCancelCode = 0;
    logic->stopJoinRequested = false;
    logic->waitCallingThreadRunning = false;
    {
        RuxMutexGuard guard(&logic->sourceWatchDataMutex);
        logic->watchFrameFormat = APP_LOGIC_WATCH_FORMAT_ARGB;
    }
    logic->cameraTestRunning = false;
    logic->microphoneTestRunning = false;
    logic->speakerTestRunning = false;
    logic->speakerTestStopRequested = false;
    // Offline, the manager client is stopped instead of reset. Online, a network change during the
    // call forces a reset, unless one of the branches above has done it.
    if (logic->offline.load())
    {
        if (logic->emcpClient)
            AppEmcpClientStop(logic->emcpClient);
    }
    else if (!managerHandled && logic->networkChanged.load())
        LogicResetEmcp(logic);
    if (logic->configuration)
        logic->viewCount = AppConfigurationGetNumberOfTiles(logic->configuration);
    // The idle state is set after the resets above, because StartFw and StartWaitCallingIfIdle
    // take it as leave to begin something new.
    UpdateState(logic, APP_STATE_IDLE);
    Send(logic, NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED);
    RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "Conference status cleared");
}

// ---- Starters and stoppers ----

bool StartAnswer(AppLogic* logic)
{
    // The previous call's thread sets the ring time to 0 as it ends; this call's stays.
    const uint32_t ring = logic->ringTimeoutSeconds.load();
    // The flag must be down before the join on the next line, or the old thread would ring on and
    // hold the caller for the rest of its ring time.
    logic->answerThreadRunning = false;
    ReleaseThread(&logic->answerThread, &logic->answerThreadBuilt);
    logic->ringTimeoutSeconds = ring;
    return LaunchWorker(logic, &logic->answerThread, &logic->answerThreadBuilt,
                        &logic->answerThreadRunning, "AppLogicAnsweringThread", AnswerThreadEntry);
}

// Waits for the thread, unlike StopCalling. The answer thread posts an end event only on a
// time-out, so one that was stopped has to be released here.
void StopAnswer(AppLogic* logic)
{
    logic->answerThreadRunning = false;
    ReleaseThread(&logic->answerThread, &logic->answerThreadBuilt);
}

// Starts the progress thread of an outgoing call. On failure it clears the conference status
// itself, so the caller finds the call already idle.
bool StartCalling(AppLogic* logic)
{
    logic->callingThreadRunning = false;
    ReleaseThread(&logic->callingThread, &logic->callingThreadBuilt);
    // Raised after the old thread has been joined and before the new one starts. The new thread
    // thus reads its own number, and an end event of the old one still in the queue no longer
    // matches.
    logic->callingGeneration.fetch_add(1);
    if (!LaunchWorker(logic, &logic->callingThread, &logic->callingThreadBuilt,
                      &logic->callingThreadRunning, "AppLogicCallingThread", CallingThreadEntry))
    {
        ClearConferenceStatus(logic);
        return false;
    }
    return true;
}

// Lowers the flag without joining. The thread notices within about a second and posts its end
// event, on which CallingThreadEnd releases it.
void StopCalling(AppLogic* logic)
{
    RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "Stopping calling thread");
    logic->callingThreadRunning = false;
}

// A wait already under way is joined first, so the 30 seconds begin again with each call.
bool StartWaitCalling(AppLogic* logic)
{
    logic->waitCallingThreadRunning = false;
    ReleaseThread(&logic->waitCallingThread, &logic->waitCallingThreadBuilt);
    return LaunchWorker(logic, &logic->waitCallingThread, &logic->waitCallingThreadBuilt,
                        &logic->waitCallingThreadRunning, "AppLogicWaitCallingThread",
                        WaitCallingThreadEntry);
}

void StopWaitCalling(AppLogic* logic)
{
    logic->waitCallingThreadRunning = false;
    ReleaseThread(&logic->waitCallingThread, &logic->waitCallingThreadBuilt);
}

void StartWaitCallingIfIdle(AppLogic* logic)
{
    if (logic->callState.load() != APP_STATE_IDLE)
        return;
    // The state comes before the thread, which gives up as soon as it finds a state other than
    // waiting.
    UpdateState(logic, APP_STATE_WAIT_CALLING);
    StartWaitCalling(logic);
}

// There is no flag to lower before the release: a leave thread ends by itself once its wait is
// over. The caller must already have set the leaving state and waitForLeaveAck.
bool StartLeave(AppLogic* logic)
{
    ReleaseThread(&logic->leaveThread, &logic->leaveThreadBuilt);
    return LaunchWorker(logic, &logic->leaveThread, &logic->leaveThreadBuilt,
                        &logic->leaveThreadRunning, "AppLogicLeaveThread", LeaveThreadEntry);
}

bool StartCleanup(AppLogic* logic)
{
    ReleaseThread(&logic->cleanupThread, &logic->cleanupThreadBuilt);
    return LaunchWorker(logic, &logic->cleanupThread, &logic->cleanupThreadBuilt,
                        &logic->cleanupThreadRunning, "AppLogicCleanupThread", CleanupThreadEntry);
}

// The framework thread's creation starts by destroying the object it replaces, so it may run
// only while no call uses that object.
bool StartFw(AppLogic* logic)
{
    // A start under way counts as success and no second thread is launched. The flag is lowered by
    // the handler of the end event, once the thread has been joined.
    if (logic->startFwThreadRunning.load())
        return true;
    if (logic->callState.load() != APP_STATE_IDLE)
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "Media framework start refused in state %s",
                AppStateName(logic->callState.load()));
        return false;
    }
    return LaunchWorker(logic, &logic->startFwThread, &logic->startFwThreadBuilt,
                        &logic->startFwThreadRunning, "AppLogicStartFwThread", StartFwThreadEntry);
}

// ---- Dispatch of the call's internal events ----

namespace
{
std::atomic<AppLogicCallTestHook> g_testHook{nullptr};
}

void AppLogicSetCallTestHookForTest(AppLogicCallTestHook hook)
{
    g_testHook = hook;
}

bool AppLogicHandleCallInternalEvent(AppLogic* logic, uint32_t number, const void* payload,
                                     size_t size)
{
    switch (number)
    {
        case APP_LOGIC_CALL_TEST_EVENT:
            // The hook is loaded once into a local, so that replacing it from another thread
            // cannot put a null between the test and the call.
            if (AppLogicCallTestHook hook = g_testHook.load())
                hook(logic, payload, size);
            return true;
        case APP_INTERNALEVENT_JOINTHREADEND_GOOD:
        case APP_INTERNALEVENT_JOINTHREADEND_BAD:
        case APP_INTERNALEVENT_JOINTHREADEND_RETRY:
        case APP_INTERNALEVENT_JOINTHREADEND_TIMEOUT:
        {
            // The finished thread is released before its result is handled, so that a join started
            // later finds the thread object free.
            ReleaseThread(&logic->joinThread, &logic->joinThreadBuilt);
            logic->joinThreadRunning = false;
            const bool cancelled = CancelledByte(payload, size);
            // There are two signs of a stop: the mark the thread sent, and a request made since.
            // After a retry or time-out result either one ends the call through JoinFailed instead
            // of joining again. A good join looks at the thread's mark alone.
            const bool stopped = cancelled || logic->stopJoinRequested.load();
            if (number == APP_INTERNALEVENT_JOINTHREADEND_GOOD)
            {
                // The router has already accepted this join, so it takes a real leave, with its
                // wait for the acknowledgement, to undo it.
                if (cancelled)
                    EndJoin(logic, true, false, false);
                else
                    JoinGood(logic);
            }
            else if (number == APP_INTERNALEVENT_JOINTHREADEND_BAD || stopped)
                JoinFailed(logic);
            else if (number == APP_INTERNALEVENT_JOINTHREADEND_RETRY)
                EndJoin(logic, false, true, false);
            else
                EndJoin(logic, true, true, false);
            // Lowered only after the result has been handled, as the choice above reads it.
            logic->stopJoinRequested = false;
            return true;
        }
        // As with the other end events, the thread is released first and the state moved after,
        // since LeaveDone goes on to start the cleanup.
        case APP_INTERNALEVENT_LEAVETHREADEND:
            ReleaseThread(&logic->leaveThread, &logic->leaveThreadBuilt);
            logic->leaveThreadRunning = false;
            LeaveDone(logic);
            return true;
        case APP_INTERNALEVENT_CLEANUPTHREADEND:
            ReleaseThread(&logic->cleanupThread, &logic->cleanupThreadBuilt);
            logic->cleanupThreadRunning = false;
            CleanupDone(logic);
            return true;
        case APP_INTERNALEVENT_ANSWERTHREADEND_TIMEOUT:
            StopAnswer(logic);
            AnswerTimeout(logic);
            return true;
        case APP_INTERNALEVENT_CALLINGTHREADEND:
            CallingThreadEnd(logic, payload, size);
            return true;
        case APP_INTERNALEVENT_STARTFWTHREADEND:
            ReleaseThread(&logic->startFwThread, &logic->startFwThreadBuilt);
            logic->startFwThreadRunning = false;
            // The exchange reads and clears in one step, so a window change that was put off
            // during the framework start is carried out once.
            if (logic->guiWindowChangePending.exchange(false))
                LogicOnGuiWindowChanged(logic);
            return true;
        // A time-out of the wait and a failed direct call end in the same way. WaitCallingEnd
        // checks the state, so a late event of either kind leaves a call that has moved on alone.
        case APP_INTERNALEVENT_WAITCALLING_THREADEND_TIMEOUT:
        case APP_INTERNALEVENT_DIRECT_CALL_FAILED:
            WaitCallingEnd(logic);
            return true;
        // Comes from the connectivity check of a joined call, so this is the one place where
        // EndJoin is allowed to start from the joined state.
        case APP_INTERNALEVENT_LEAVE_AND_RETRY:
            EndJoin(logic, true, true, true);
            return true;
        // False tells the caller that the event is not one of the call's.
        default:
            return false;
    }
}

// Handles on the event thread a connection the other side ended. It acts in the joined state only;
// a disconnect while joining or leaving is dealt with in the callback and does not get this far.
void RemoteDisconnect(AppLogic* logic, const void* payload, size_t size)
{
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Disconnected from NabroRouter");
    if (!HasParticipant(logic) || logic->callState.load() != APP_STATE_JOINED)
        return;
    StopStatistics(logic);
    AppFeccClearFeccTarget(logic);
    // A missing or short payload leaves 0, which is then treated as a disconnect by the server.
    uint32_t value = 0;
    if (payload && size >= sizeof value)
        memcpy(&value, payload, sizeof value);
    uint32_t reason;
    if (value == 0)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Disconnected by server");
        reason = logic->isPointToPointCall ? 39 : 80;
    }
    else if (value == 1 || value == 2)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Connection to server lost");
        reason = 78;
    }
    else
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "Disconnected");
        reason = 80;
    }
    // Keeps an earlier reason if one was recorded, so a user's or server's cause set before is not
    // replaced by the disconnect.
    SetConferenceEndReason(logic, reason);
    // Goes straight to cleanup without a leave thread, as there is no connection left on which a
    // leave could be acknowledged.
    UpdateState(logic, APP_STATE_CLEANUP);
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        logic->calleeName[0] = '\0';
        logic->conferenceId[0] = '\0';
        logic->sessionDisplayName[0] = '\0';
    }
    StartCleanupOrClear(logic);
}

// ---- Callbacks (participant and timer threads) ----

void OnJoinAck(RuxAppParticipant**, void* user)
{
    AppLogic* logic = static_cast<AppLogic*>(user);
    RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "got connect callback");
    const uint32_t state = logic->callState.load();
    const AppLogicCallMedia* media = AppLogicGetCallMedia();
    // Received audio is stopped here, on the callback, so that a muted speaker is silent from the
    // moment the join is acknowledged and not only after the event thread has handled it.
    if (media->joinAcknowledged)
        media->joinAcknowledged(logic, logic->speakerMuted.load() && (state == APP_STATE_JOINING ||
                                                                      state == APP_STATE_JOINED));
    // An acknowledgement in any other state belongs to a join no longer wanted. It sets no flag
    // and wakes no one, so that a later join does not take it for its own.
    if (state == APP_STATE_JOINING)
    {
        logic->joinAcked = true;
        Wake(&logic->joinQueue, logic);
    }
}

// Only sets the refusal flag and wakes the join thread. What the refusal means for the call is
// settled when that thread posts its end event.
void OnJoinNAck(RuxAppParticipant**, void* user)
{
    AppLogic* logic = static_cast<AppLogic*>(user);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "got connect failed callback");
    if (logic->callState.load() == APP_STATE_JOINING)
    {
        logic->joinRefused = true;
        Wake(&logic->joinQueue, logic);
    }
}

// One callback with three meanings. While joining it is a refusal, while leaving it is as good as
// an acknowledgement, and otherwise it goes to the event thread, where RemoteDisconnect acts on it
// if the call is joined.
void OnRemoteDisconnect(RuxAppParticipant**, uint32_t value, void* user)
{
    AppLogic* logic = static_cast<AppLogic*>(user);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Got connection failed callback");
    const uint32_t state = logic->callState.load();
    if (state == APP_STATE_JOINING)
    {
        logic->joinRefused = true;
        Wake(&logic->joinQueue, logic);
    }
    else if (state == APP_STATE_LEAVING || state == APP_STATE_LEAVING_RETRY)
    {
        // The connection is gone, so no acknowledgement will follow. Without this the leave thread
        // would wait out its full 30 seconds.
        logic->leaveAcked = true;
        Wake(&logic->leaveQueue, logic);
    }
    else if (!OnEvent(EVENT_SOURCE_CALLBACK, APP_CALLBACKEVENT_REMOTEDISCONNECT, &value,
                      sizeof value, logic) &&
             AppLogicLibraryStarted())
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "OnEvent() returned error!");
        AppLogicSendEventDroppedMessage(logic);
    }
}

void OnLeaveAck(RuxAppParticipant**, void* user)
{
    AppLogic* logic = static_cast<AppLogic*>(user);
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "got leave completed callback");
    const uint32_t state = logic->callState.load();
    if (state == APP_STATE_LEAVING || state == APP_STATE_LEAVING_RETRY)
    {
        logic->leaveAcked = true;
        Wake(&logic->leaveQueue, logic);
    }
}

// A failed connectivity check refuses a join in progress, but makes a joined call leave and join
// again. The second case goes through an event, as the state must be changed on the event thread.
void OnRtpSessionConnectivityCheckFailed(RuxAppParticipant**, uint32_t, void* user)
{
    AppLogic* logic = static_cast<AppLogic*>(user);
    const uint32_t state = logic->callState.load();
    if (state == APP_STATE_JOINING)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "Got RTP session connectivity check failed callback while joining");
        logic->joinRefused = true;
        Wake(&logic->joinQueue, logic);
        return;
    }
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
            "Got RTP session connectivity check failed callback is state %d",
            static_cast<int>(state));
    if (state == APP_STATE_JOINED &&
        !OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_LEAVE_AND_RETRY, nullptr, 0, logic))
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                     "Failed to send LEAVE and retry internal request");
}

void OnJoinTimerExpiry(AppLogic* logic)
{
    RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Join timeout happened");
    logic->joinTimedOut = true;
    Wake(&logic->joinQueue, logic);
}

// Leaves leaveAcked alone, so that the woken leave thread can tell the time-out from an
// acknowledgement and logs it.
void OnLeaveTimerExpiry(AppLogic* logic)
{
    logic->leaveTimerExpired = true;
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Leave timer expired");
    Wake(&logic->leaveQueue, logic);
}

// ---- Stop during a call ----

void ForceTerminatecall(AppLogic* logic)
{
    const uint32_t state = logic->callState.load();
    const char* name = AppStateName(state);
    switch (state)
    {
        case APP_STATE_JOINING:
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "in state %s, will terminate join", name);
            logic->userCancelCode = 1;
            // The join thread may be waiting for a router that never answers (a direct join
            // has no retry timer): it is woken, so that it ends through its own road while
            // the stop waits for the idle state.
            StopJoin(logic);
            break;
        case APP_STATE_CALLING:
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "in state %s, will terminate call", name);
            // Only the cancel code is set; the calling thread is not stopped here.
            logic->userCancelCode = 1;
            break;
        case APP_STATE_JOINED:
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "in state %s, will terminate call", name);
            // The event thread may be ending the call at the same time: the media and the
            // participant are stopped on the object it has not withdrawn yet, or not at all.
            const AppFrameworkHold hold(logic);
            const AppLogicCallMedia* media = AppLogicGetCallMedia();
            if (media->stopMedia)
                media->stopMedia(logic);
            // Any acknowledgement recorded earlier is forgotten before this leave is sent. The
            // function does not wait for the new one.
            logic->leaveAcked = false;
            logic->leaveTimerExpired = false;
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Force terminating conference");
            // The participant is looked up under the hold, since the event thread may have
            // destroyed it after the state was read.
            if (media->leave && HasParticipant(logic))
                media->leave(logic);
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "returned from RuxAppParticipantLeave()");
            break;
        }
        default:
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "in state %s, will terminate call", name);
            break;
    }
}

// Waits for every call worker to end. All flags are lowered and both queues woken before the first
// join; in another order a thread blocked on its queue would never return and the join would hang.
// The call state is left as it is.
void AppLogicJoinCallWorkers(AppLogic* logic)
{
    StopStatistics(logic);
    logic->answerThreadRunning = false;
    logic->callingThreadRunning = false;
    logic->waitCallingThreadRunning = false;
    logic->stopJoinRequested = true;
    Wake(&logic->joinQueue, logic);
    // Releases a leave thread still waiting for its acknowledgement. If none is waiting, the token
    // stays in the queue until EndJoin drops it before the next leave.
    Wake(&logic->leaveQueue, logic);
    ReleaseThread(&logic->answerThread, &logic->answerThreadBuilt);
    ReleaseThread(&logic->callingThread, &logic->callingThreadBuilt);
    ReleaseThread(&logic->waitCallingThread, &logic->waitCallingThreadBuilt);
    ReleaseThread(&logic->joinThread, &logic->joinThreadBuilt);
    ReleaseThread(&logic->leaveThread, &logic->leaveThreadBuilt);
    ReleaseThread(&logic->cleanupThread, &logic->cleanupThreadBuilt);
    ReleaseThread(&logic->startFwThread, &logic->startFwThreadBuilt);
    // These flags are lowered here because the end-event handlers that normally do so may not run.
    // A start flag left up would make StartFw report a start that no longer exists.
    logic->joinThreadRunning = false;
    logic->leaveThreadRunning = false;
    logic->cleanupThreadRunning = false;
    logic->startFwThreadRunning = false;
    // Reset after the joins: lowered earlier, the join thread could miss the request; left up, the
    // next join's result would be taken as stopped.
    logic->stopJoinRequested = false;
}

// Ends a call after the event thread has gone, doing directly what the end events would have done:
// stop the media, join the call's workers, clear the status.
void AppLogicForceEndCall(AppLogic* logic)
{
    const AppLogicCallMedia* media = AppLogicGetCallMedia();
    if (media->stopMedia)
        media->stopMedia(logic);
    // The event thread is gone (it reaps a worker on the worker's end event, and two reapers of
    // one thread would join a handle already freed): every worker is joined here, whatever it
    // was doing, so that none outlives the core.
    logic->answerThreadRunning = false;
    logic->callingThreadRunning = false;
    logic->waitCallingThreadRunning = false;
    logic->stopJoinRequested = true;
    // Both wake-ups come before the joins below, so that a join or leave thread waiting on its
    // queue can return.
    Wake(&logic->joinQueue, logic);
    Wake(&logic->leaveQueue, logic);
    ReleaseThread(&logic->callingThread, &logic->callingThreadBuilt);
    ReleaseThread(&logic->joinThread, &logic->joinThreadBuilt);
    logic->joinThreadRunning = false;
    ReleaseThread(&logic->leaveThread, &logic->leaveThreadBuilt);
    ReleaseThread(&logic->cleanupThread, &logic->cleanupThreadBuilt);
    ReleaseThread(&logic->answerThread, &logic->answerThreadBuilt);
    ReleaseThread(&logic->waitCallingThread, &logic->waitCallingThreadBuilt);
    // Comes after the joins, so that none of the workers joined above can still read or change the
    // data being reset.
    ClearConferenceStatus(logic);
}
