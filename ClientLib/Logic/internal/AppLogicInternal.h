#pragma once
// Declarations the files of the client core share; not part of the core's interface.

#include "AppLogic.h"
#include "RuxLog.h"

// Log categories of the core (-1 before AppLogicInitialize).
RuxLogCategory AppLogicCategory(void);        // "App"
RuxLogCategory AppLogicEventsCategory(void);  // "AppEvents"

// Copies and queues one event; FALSE when it was not queued (nothing is left allocated then).
bool OnEvent(uint32_t source, uint32_t number, const void* payload, size_t size, AppLogic* logic);
// Logs the queue's size, the event being handled and the front event.
void DumpQueueInfo(AppLogic* logic);
// Sends user message 86 (an event the core could not take).
void AppLogicSendEventDroppedMessage(AppLogic* logic);
// True while the client library is started.
bool AppLogicLibraryStarted(void);

// Builds the event queue and "AppLogicEventThread" and starts accepting events; on failure logs
// the failed call, undoes what it built and answers FALSE.
bool AppLogicEventsStart(AppLogic* logic);
// Stops the queue (no post succeeds afterwards), ends and joins the event thread, frees every
// event it left undispatched and destructs the queue. Nothing when the queue was not built.
void AppLogicEventsStop(AppLogic* logic);
// Stops the queue and clears `acceptingEvents` without joining (the first half of the above).
void AppLogicEventsStopQueue(AppLogic* logic);

// The records that come with the end events of the report and monitor threads (internal events
// 16, 21 and 24) begin with the thread that posted them; this joins and destructs that thread.
// The storage of the thread and of the record stays its owner's.
struct AppLogicThreadEndRecord
{
    RuxThread* thread;
};
void AppLogicReleaseRecordThread(const AppLogicEvent* event);

// Dispatchers of the event thread.
void OnGuiEvent(AppLogic* logic, uint32_t number, const void* payload, size_t size);
void OnInternalEvent(AppLogic* logic, uint32_t number, const void* payload, size_t size);
void OnCallbackEvent(AppLogic* logic, uint32_t number, const void* payload, size_t size);
