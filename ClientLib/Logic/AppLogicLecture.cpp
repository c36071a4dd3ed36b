// Lecture mode and the layout limits: the manager's LectureMode request, the lecture views and the
// microphone in lecture mode, the presenter's departure, and the desktop program's layout
// requests, which lecture mode overrides and records for the end of the lecture.

#include "AppLogicLecture.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "AppConfiguration.h"
#include "AppLogic.h"
#include "AppLogicAppObj.h"
#include "AppLogicFramework.h"
#include "AppLogicInternal.h"
#include "AppLogicNcap.h"
#include "AppLogicSharing.h"
#include "AppNcapClient.h"
#include "AppNcapTransaction.h"
#include "NabroClientCodes.h"
#include "RuxAppRenderer.h"
#include "RuxRemoteParticipant.h"
#include "RuxString.h"
#include "RuxUri.h"

namespace
{
constexpr int32_t kLectureStageOn = 0;
constexpr int32_t kLectureStageOff = 1;
constexpr int32_t kLectureStageAbsent = 2;

bool LectureHasParticipant(AppLogic* logic)
{
    return logic->appFramework && logic->appFramework->appRenderer &&
           logic->appFramework->appParticipant;
}

uint32_t LecturePreferredFlag(AppLogic* logic)
{
    return logic->configuration && AppConfigurationIsPreferredLayoutEnabled(logic->configuration)
               ? 1
               : 0;
}

void LectureSendPresenter(AppLogic* logic, const char* presenter)
{
    NabroClientOutEventLectureModePresenter record;
    memset(&record, 0, sizeof record);
    snprintf(record.presenter, sizeof record.presenter, "%s", presenter);
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(),
            "Sending NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED with  presenter = %s",
            record.presenter);
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED, &record,
                         sizeof record);
}

void LectureSetPresenter(AppLogic* logic, const char* presenter)
{
    std::lock_guard<std::mutex> guard(logic->textLock);
    snprintf(logic->presenterId, sizeof logic->presenterId, "%s", presenter);
}

std::string LectureParticipantId(AppLogic* logic)
{
    std::lock_guard<std::mutex> guard(logic->textLock);
    return std::string(logic->participantId,
                       strnlen(logic->participantId, sizeof logic->participantId));
}

// The display-preferred value of a layout request: other values than 0 and 1 count as 1.
uint32_t LectureStorePreferred(AppLogic* logic, uint32_t displayPreferred)
{
    if (displayPreferred > 1)
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Invalid request to change layout with number of preferred participants = %u",
                displayPreferred);
        displayPreferred = 1;
    }
    if (logic->configuration)
    {
        if (displayPreferred)
            AppConfigurationEnablePreferredLayout(logic->configuration);
        else
            AppConfigurationDisablePreferredLayout(logic->configuration);
    }
    const uint32_t stored = LecturePreferredFlag(logic);
    RuxAppRendererSetNumPreferredParticipants(logic->appFramework->appRenderer,
                                              static_cast<int32_t>(stored));
    return stored;
}

bool LectureLayoutAllowed(AppLogic* logic)
{
    return logic->appFramework && logic->appFramework->appRenderer &&
           logic->callState.load() == APP_STATE_JOINED;
}

void LectureSaveWhilePresenting(AppLogic* logic)
{
    if (!logic->lecturePresenting.load())
        return;
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                 "Updating layout to save when we come out of lecture mode");
    SetLectureModeRestoreInfo(logic, false, true, LogicGetViewCount(logic),
                              LecturePreferredFlag(logic), false);
}
}  // namespace

// ---- The manager's request ----

int32_t NcapProcessLectureModeStage(AppLogic* logic, AppNcapTransaction* transaction)
{
    const int32_t stage = AppNcapLectureModeTransactionGetStage(transaction);
    if (stage != kLectureStageOn)
        return stage == kLectureStageOff ? kLectureStageOff : kLectureStageAbsent;
    if (logic->lectureListening.load())
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                     "Ignoring as We are already in lecture mode");
        return stage;
    }
    NotifyLectureModeStage(logic, NABRO_CLIENT_LECTURE_MODE_START);
    const uint32_t preferred = logic->appFramework ? LecturePreferredFlag(logic) : 1;
    SetLectureModeRestoreInfo(logic, true, false, LogicGetViewCount(logic), preferred, false);
    return stage;
}

void NcapProcessLectureModePresenter(AppLogic* logic, AppNcapTransaction* transaction)
{
    const char* presenter = AppNcapLectureModeTransactionGetPresenter(transaction);
    if (!presenter)
        return;  // no LectureStatusUpdate
    LectureSetPresenter(logic, presenter);
    LectureSendPresenter(logic, presenter);
}

void NcapProcessLectureModeStageAndPresenter(AppLogic* logic, AppNcapTransaction* transaction)
{
    const int32_t stage = NcapProcessLectureModeStage(logic, transaction);
    if (stage == kLectureStageAbsent)
        return;
    NcapProcessLectureModePresenter(logic, transaction);
    uint32_t view = APP_LECTURE_VIEW_ENDED;
    if (stage == kLectureStageOff)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "Lecture mode : Coming out of lecture mode visually");
    }
    else
    {
        const char* presenter = AppNcapLectureModeTransactionGetPresenter(transaction);
        const std::string self = LectureParticipantId(logic);
        if (!presenter || presenter[0] == '\0')
            view = APP_LECTURE_VIEW_NO_PRESENTER;
        else if (!self.empty() && strstr(presenter, self.c_str()))
            view = APP_LECTURE_VIEW_WE_PRESENT;
        else
            view = APP_LECTURE_VIEW_OTHER_PRESENTS;
    }
    AppLogicSendEventLectureModeChangeView(logic, &view, sizeof view);
}

void NcapProcessLectureModeRaiseHandNotification(AppLogic* logic, AppNcapTransaction* transaction)
{
    if (AppNcapLectureModeTransactionIsHandDismissed(transaction) != 0)
        return;
    RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(),
                 "Sending NABRO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED");
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED, nullptr, 0);
}

void NcapProcessLectureModeMuteStatus(AppLogic* logic, AppNcapTransaction* transaction)
{
    const int32_t mute = AppNcapLectureModeTransactionGetMuteAudio(transaction);
    if (mute != 0 && mute != 1)
        return;
    const uint32_t maySpeak = mute == 1 ? 1 : 0;
    AppLogicSendEventLectureModeMuteStatus(logic, &maySpeak, sizeof maySpeak);
}

void NcapLectureModeRequest(AppLogic* logic, AppNcapTransaction* transaction)
{
    NcapProcessLectureModeStageAndPresenter(logic, transaction);
    NcapProcessLectureModeRaiseHandNotification(logic, transaction);
    NcapProcessLectureModeMuteStatus(logic, transaction);
    if (!AppNcapLectureModeTransactionRespond(transaction, APPNCAP_RESPONSE_OK, nullptr))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "Failed in sending response to Lecture mode request");
        AppNcapLectureModeTransactionClose(transaction);
    }
}

// ---- Views and the microphone ----

void LogicSetLectureModeViews(AppLogic* logic, uint32_t view)
{
    if (!LectureHasParticipant(logic))
    {
        logic->pendingLectureView = view;
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Postponing Setting view with value : (%d)",
                static_cast<int32_t>(view));
        return;
    }
    switch (view)
    {
        case APP_LECTURE_VIEW_WE_PRESENT:
            logic->lectureListening = 0;
            logic->lecturePresenting = 1;
            SetLectureModeViews(logic, logic->savedViewCount, logic->savedPreferred, false);
            NotifyLectureModeStage(logic, NABRO_CLIENT_LECTURE_MODE_PRESENT);
            break;
        case APP_LECTURE_VIEW_ENDED:
            logic->lectureListening = 0;
            logic->lecturePresenting = 0;
            SetLectureModeViews(logic, logic->savedViewCount, logic->savedPreferred, false);
            NotifyLectureModeStage(logic, NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_STOP);
            SetLectureModeRestoreInfo(logic, false, false, LogicGetViewCount(logic),
                                      LecturePreferredFlag(logic), false);
            break;
        case APP_LECTURE_VIEW_NO_PRESENTER:
        case APP_LECTURE_VIEW_OTHER_PRESENTS:
            SetLectureModeViews(logic, view == APP_LECTURE_VIEW_OTHER_PRESENTS ? 1 : 0, 1, true);
            break;
        default:
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "Unknown lecture view %u ignored", view);
            return;
    }
    logic->lectureView = view;
    logic->pendingLectureView = view;
}

void LogicApplyPendingLectureView(AppLogic* logic)
{
    const uint32_t pending = logic->pendingLectureView;
    if (logic->lectureListening.load() && pending != APP_LOGIC_NO_LECTURE_VIEW)
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Pending lecture mode command found :  (%d)",
                static_cast<int32_t>(pending));
        LogicSetLectureModeViews(logic, pending);
        return;
    }
    // Every join and conference step asks; nothing to do is the usual answer.
    RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "No pending lecture mode command");
}

void LogicSetLectureModeMute(AppLogic* logic, bool maySpeak)
{
    const NabroClientOutEventMediaControl command{maySpeak ? 1u : 0u, 2u, 1u};
    ProcessMediaCommand(logic, &command);
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(),
            "Sending NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE with  mute status = %d",
            maySpeak ? 1 : 0);
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_MEDIA_CONTROL, &command, sizeof command);
    if (logic->lectureListening.load())
        NotifyLectureModeStage(logic, maySpeak ? NABRO_CLIENT_LECTURE_MODE_ALLOWED_TO_SPEAK
                                               : NABRO_CLIENT_LECTURE_MODE_LISTEN);
}

// ---- The presenter's departure ----

void LectureParticipantDropped(AppLogic* logic, const char* uri)
{
    const std::string self = LectureParticipantId(logic);
    if (!self.empty() && strstr(uri, self.c_str()))
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "I am being dropped in lecture mode= %s", uri);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(logic->textLock);
        if (logic->presenterId[0] == '\0' || !strstr(uri, logic->presenterId))
            return;
        logic->presenterId[0] = '\0';
    }
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Presenter is dropped = %s", uri);
    const uint32_t view = APP_LECTURE_VIEW_NO_PRESENTER;
    AppLogicSendEventLectureModeChangeView(logic, &view, sizeof view);
    LectureSendPresenter(logic, "");
}

void ParticipantDroppedInLectureModeWithPresenter(AppLogic* logic,
                                                  RuxRemoteParticipant* participant)
{
    RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "ParticipantRemovedInLectureModeWithPresenter");
    const RuxUri* uri = participant ? RuxRemoteParticipantGetUri(participant) : nullptr;
    RuxString text;
    if (!uri || !RuxStringConstructDefault(&text, logic->allocator))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Could not get participant details");
        return;
    }
    if (!RuxUriAsString(uri, &text))
    {
        RuxStringDestruct(&text);
        RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), "Could not get participant details");
        return;
    }
    const std::string copy(RuxStringCStr(&text));
    RuxStringDestruct(&text);
    LectureParticipantDropped(logic, copy.c_str());
}

// ---- Layout ----

void NotifyLectureModeStage(AppLogic* logic, uint32_t stage)
{
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(),
            "Sending NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE with  stage = %d",
            static_cast<int32_t>(stage));
    AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, &stage, sizeof stage);
}

void SetLectureModeRestoreInfo(AppLogic* logic, bool listening, bool presenting,
                               uint32_t savedCount, uint32_t savedPreferred, bool resetPending)
{
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Lecture Mode : Saving :  (%d, %d, %d, %d)",
            listening ? 1 : 0, presenting ? 1 : 0, static_cast<int32_t>(savedCount),
            static_cast<int32_t>(savedPreferred));
    logic->lectureListening = listening ? 1 : 0;
    logic->lecturePresenting = presenting ? 1 : 0;
    logic->savedViewCount = savedCount;
    logic->savedPreferred = savedPreferred;
    if (!listening)
        logic->lectureView = APP_LOGIC_NO_LECTURE_VIEW;
    if (resetPending)
        logic->pendingLectureView = APP_LOGIC_NO_LECTURE_VIEW;
}

void SetLectureModeViews(AppLogic* logic, uint32_t count, uint32_t preferred, bool stopShare)
{
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Setting view :  (%d, %d)",
            static_cast<int32_t>(count), static_cast<int32_t>(preferred));
    if (stopShare)
    {
        Unshare(logic);
    }
    else
    {
        const uint32_t maximum = LogicGetMaxViewCount(logic);
        if (count > maximum)
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                    "Setting view readjusted depending on portal support:  (%d, %d)",
                    static_cast<int32_t>(maximum), static_cast<int32_t>(preferred));
            count = maximum;
        }
        LogicSetViewCount(logic, count, false);
    }
    AppSetMaxParticipants(logic, count);
    if (logic->appFramework && logic->appFramework->appRenderer)
        RuxAppRendererSetNumPreferredParticipants(logic->appFramework->appRenderer,
                                                  static_cast<int32_t>(preferred));
}

void AppSetMaxParticipants(AppLogic* logic, uint32_t count)
{
    if (logic->lectureListening.load() && count > 1)
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                "Invalid set max participant in lecture mode  = %d", static_cast<int32_t>(count));
        count = LogicIsPresenterKnown(logic) ? 1 : 0;
    }
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "updated set max participant = %d",
            static_cast<int32_t>(count));
    if (logic->appFramework && logic->appFramework->appRenderer)
        RuxAppRendererSetMaxParticipants(logic->appFramework->appRenderer, count);
}

void LogicSetViewCount(AppLogic* logic, uint32_t count, bool persist)
{
    logic->viewCount = count;
    if (persist && !logic->lectureListening.load() && logic->configuration)
        AppConfigurationSetNumberOfTiles(logic->configuration, count);
}

void OnGuiLayoutChange(AppLogic* logic, uint32_t displayPreferred)
{
    if (!LectureLayoutAllowed(logic))
        return;
    LectureStorePreferred(logic, displayPreferred);
}

void LayoutChange(AppLogic* logic, const AppLogicPrivateLayoutRecord* record)
{
    if (!LectureLayoutAllowed(logic))
        return;
    LectureStorePreferred(logic, record->displayPreferred);
    uint32_t count = record->limit == 32 ? 9 : std::min(record->limit, record->bound);
    if (record->singleLayout != 0 || record->limit != 1)
    {
        count = std::min(count, LogicGetMaxViewCount(logic));
        LogicSetViewCount(logic, count, true);
        AppSetMaxParticipants(logic, count);
    }
    else
    {
        LogicSetViewCount(logic, 1, true);
        AppSetMaxParticipants(logic, 1);
        if (logic->appFramework && logic->appFramework->appRenderer)
            RuxAppRendererSelectConferenceLayout(logic->appFramework->appRenderer);
    }
    if (logic->appFramework->appParticipant && !logic->roomSystemMode)
    {
        LogicSetSendMaxKbps(logic, LogicGetSendMaxKbps(logic));
        LogicSetRecvMaxKbps(logic, LogicGetRecvMaxKbps(logic));
    }
    LectureSaveWhilePresenting(logic);
}

void LogicSetParticipantsLimit(AppLogic* logic, uint32_t limit)
{
    limit = std::min(limit, LogicGetMaxViewCount(logic));
    LogicSetViewCount(logic, limit, true);
    if (logic->appFramework)
        AppSetMaxParticipants(logic, LogicGetViewCount(logic));
    LectureSaveWhilePresenting(logic);
}

bool LogicIsPresenterKnown(AppLogic* logic)
{
    std::lock_guard<std::mutex> guard(logic->textLock);
    return logic->presenterId[0] != '\0';
}

void AppLogicGetPresenterId(AppLogic* logic, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    std::lock_guard<std::mutex> guard(logic->textLock);
    snprintf(out, size, "%s", logic->presenterId);
}

// ---- Readers ----

uint32_t AppLogicGetLayoutRequest(AppLogic* logic, void* record, size_t size)
{
    uint32_t values[2] = {LogicGetViewCount(logic), LecturePreferredFlag(logic)};
    if (values[0] == 9)
        values[0] = 32;
    if (record)
        memcpy(record, values, std::min(size, sizeof values));
    return NABRO_CLIENT_REQUEST_RESULT_OK;
}

void AppLogicGetPrivateLayout(AppLogic* logic, uint32_t out[2])
{
    out[0] = LecturePreferredFlag(logic);
    uint32_t count = LogicGetViewCount(logic);
    if (logic->appFramework)
    {
        const uint32_t view = logic->lectureView;
        if (view == APP_LECTURE_VIEW_NO_PRESENTER)
            count = 0;
        else if (view == APP_LECTURE_VIEW_OTHER_PRESENTS)
            count = 1;
        else if (count == 9)
            count = 32;
    }
    out[1] = count;
}

void AppLogicGetLectureModeStatus(AppLogic* logic, uint8_t out[3])
{
    out[0] = logic->lectureListening.load() ? 1 : 0;
    out[1] = logic->lecturePresenting.load() ? 1 : 0;
    out[2] = LogicIsPresenterKnown(logic) ? 1 : 0;
}
