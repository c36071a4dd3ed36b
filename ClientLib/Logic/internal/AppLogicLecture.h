#pragma once
// Lecture mode and the layout limits. The manager's LectureMode request runs on the event thread
// and turns into lecture stages, a presenter report and two internal events (the view and the
// microphone), which the event thread applies in the order posted. The desktop program's layout
// requests change the same renderer limits; while presenting, they also become the layout restored
// when the lecture ends.
//
// Threads: everything here runs on the event thread except the renderer's participant-removed
// callback (ParticipantDroppedInLectureModeWithPresenter) and the readers of the synchronous
// requests. `presenterId` is read and written only under `textLock`, because the renderer's
// thread empties it while the event thread reads and writes it.

#include <stddef.h>
#include <stdint.h>

#include "NabroClientOutEventRecords.h"

struct AppLogic;
struct AppNcapTransaction;
struct RuxRemoteParticipant;

// Lecture views (the payload of internal event 26).
enum : uint32_t
{
    APP_LECTURE_VIEW_NO_PRESENTER = 0,
    APP_LECTURE_VIEW_OTHER_PRESENTS = 1,
    APP_LECTURE_VIEW_WE_PRESENT = 2,
    APP_LECTURE_VIEW_ENDED = 3,
};

// Lecture stages (the payload of out-event 2800).
enum : uint32_t
{
    NABRO_CLIENT_LECTURE_MODE_LISTEN = 0,
    NABRO_CLIENT_LECTURE_MODE_PRESENT = 1,
    NABRO_CLIENT_LECTURE_MODE_ALLOWED_TO_SPEAK = 2,
    NABRO_CLIENT_LECTURE_MODE_START = 3,
    NABRO_CLIENT_OUT_EVENT_LECTURE_MODE_STOP = 10,
};

// The record of the private in-event LAYOUT (200100).
struct AppLogicPrivateLayoutRecord
{
    uint32_t displayPreferred;  // 0 or 1
    uint32_t limit;             // 1..16, 32 automatic
    uint32_t singleLayout;      // 0 with a limit of 1: the single-conference layout
    uint32_t bound;             // upper bound of the limit
    uint32_t unused;
};
static_assert(sizeof(AppLogicPrivateLayoutRecord) == 20);

// ---- The manager's request (NCAP event 9) ----
void NcapLectureModeRequest(AppLogic* logic, AppNcapTransaction* transaction);
void NcapProcessLectureModeStageAndPresenter(AppLogic* logic, AppNcapTransaction* transaction);
// 0 lecture on, 1 off, 2 no stage in the request.
int32_t NcapProcessLectureModeStage(AppLogic* logic, AppNcapTransaction* transaction);
void NcapProcessLectureModePresenter(AppLogic* logic, AppNcapTransaction* transaction);
void NcapProcessLectureModeRaiseHandNotification(AppLogic* logic, AppNcapTransaction* transaction);
void NcapProcessLectureModeMuteStatus(AppLogic* logic, AppNcapTransaction* transaction);

// ---- Internal events 26 and 27 ----
void LogicSetLectureModeViews(AppLogic* logic, uint32_t view);
void LogicSetLectureModeMute(AppLogic* logic, bool maySpeak);
// The view postponed before the participant existed, applied while listening (JoinGood and the
// participant's creation call it).
void LogicApplyPendingLectureView(AppLogic* logic);

// ---- The renderer's participant-removed callback (renderer thread) ----
void ParticipantDroppedInLectureModeWithPresenter(AppLogic* logic,
                                                  RuxRemoteParticipant* participant);
// The same with the removed participant's URI text (what the callback reads of it).
void LectureParticipantDropped(AppLogic* logic, const char* uri);

// ---- Layout ----
void SetLectureModeViews(AppLogic* logic, uint32_t count, uint32_t preferred, bool stopShare);
void NotifyLectureModeStage(AppLogic* logic, uint32_t stage);
void SetLectureModeRestoreInfo(AppLogic* logic, bool listening, bool presenting,
                               uint32_t savedCount, uint32_t savedPreferred, bool resetPending);
void AppSetMaxParticipants(AppLogic* logic, uint32_t count);
void LogicSetViewCount(AppLogic* logic, uint32_t count, bool persist);
void LayoutChange(AppLogic* logic, const AppLogicPrivateLayoutRecord* record);
void OnGuiLayoutChange(AppLogic* logic, uint32_t displayPreferred);
void LogicSetParticipantsLimit(AppLogic* logic, uint32_t limit);
bool LogicIsPresenterKnown(AppLogic* logic);
// Copies `presenterId` under its lock.
void AppLogicGetPresenterId(AppLogic* logic, char* out, size_t size);

// ---- Readers of the requests ----
// GET_LAYOUT (102515): {view count with 9 reported as 32, "Enable Preferred Layout"}.
uint32_t AppLogicGetLayoutRequest(AppLogic* logic, void* record, size_t size);
// Private GET_LAYOUT (300400): {"Enable Preferred Layout", count by the lecture view}.
void AppLogicGetPrivateLayout(AppLogic* logic, uint32_t out[2]);
// Private GET_LECTURE_MODE_STATUS (302450).
void AppLogicGetLectureModeStatus(AppLogic* logic, uint8_t out[3]);
