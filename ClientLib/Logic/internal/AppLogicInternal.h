#pragma once
// Declarations the files of the client core share; not part of the core's interface.

#include "AppLogic.h"
#include "NabroClientCodes.h"
#include "RuxLog.h"

// Log categories of the core (-1 before AppLogicInitialize).
RuxLogCategory AppLogicCategory(void);          // "App"
RuxLogCategory AppLogicEventsCategory(void);    // "AppEvents"
RuxLogCategory AppLogicStatsCategory(void);     // "AppStats"
RuxLogCategory AppLogicWebProxyCategory(void);  // "AppWebProxy"

// Copies and queues one event; FALSE when it was not queued (nothing is left allocated then).
bool OnEvent(uint32_t source, uint32_t number, const void* payload, size_t size, AppLogic* logic);
// Logs the queue's size, the event being handled and the front event.
void DumpQueueInfo(AppLogic* logic);
// Sends user message 86 (an event the core could not take).
void AppLogicSendEventDroppedMessage(AppLogic* logic);
// True while the client library is started.
bool AppLogicLibraryStarted(void);

// How start builds and starts the event thread; tests replace them to fail either. Null: the
// runtime's.
typedef RuxThread* (*AppLogicThreadConstructFunction)(RuxThread* thread, const char* name,
                                                      int32_t priority, size_t stackSize,
                                                      RuxThreadEntry entry, void* argument);
typedef bool (*AppLogicThreadStartFunction)(RuxThread* thread);
void AppLogicSetThreadFunctionsForTest(AppLogicThreadConstructFunction construct,
                                       AppLogicThreadStartFunction start);
// Build and start a thread through the functions above (the core's workers use them too).
RuxThread* AppLogicConstructThread(RuxThread* thread, const char* name, int32_t priority,
                                   RuxThreadEntry entry, void* argument);
bool AppLogicStartThread(RuxThread* thread);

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
// The in-event dispatchers of OnGuiEvent (99-99999 and 200100-299999); the payload is the queued
// copy of size bytes.
void OnInEvent(AppLogic* logic, uint32_t number, const void* payload, size_t size);
void OnPrivateInEvent(AppLogic* logic, uint32_t number, const void* payload, size_t size);
// The private request of the envelope of request 199999, on the caller's thread.
void OnGuiPrivateRequest(AppLogic* logic, const NabroClientPrivateRequestEnvelope* envelope);

// ---- Construction ----
// How construction builds and destruction releases the core's recursive mutexes; tests replace
// them to fail one construct and to see each one released. Null: the runtime's.
typedef RuxMutex* (*AppLogicMutexConstructFunction)(RuxMutex* mutex);
typedef void (*AppLogicMutexDestructFunction)(RuxMutex* mutex);
void AppLogicSetMutexFunctionsForTest(AppLogicMutexConstructFunction construct,
                                      AppLogicMutexDestructFunction destruct);

// The device managers' callbacks (the record is the user data). Before construction ends they only
// log the devices found; afterwards they queue callback events 1-4 (AppLogicDeviceEvents.h).
bool OnVideoCapturerManagerEvent(RuxVideoCapturerManager* manager, int32_t event,
                                 RuxVideoCapturer* camera, void* logic);
bool OnAudioCapturerManagerEvent(RuxAudioCapturerManager* manager, int32_t event,
                                 RuxAudioCapturer* microphone, void* logic);
bool OnAudioPlaybackManagerEvent(RuxAudioPlaybackManager* manager, int32_t event,
                                 RuxAudioPlaybackDevice* speaker, void* logic);

// The portal data cache's STOP request, which stop sends for each of its four caches.
#define APP_LOGIC_PORTAL_DATA_CACHE_STOP 7u
#define APP_LOGIC_PORTAL_DATA_CACHE_COUNT 4u
// True while a portal data cache thread exists (read under portalDataCacheMutex).
bool AppLogicHasPortalDataCacheThread(AppLogic* logic);

// When "Enable Auto LogIn" is false, the configuration's "Server Address" becomes empty.
void AppLogicClearServerAddressUnlessAutoLogIn(AppLogic* logic);
// The core's table of the portal client's seam, registered at construction and withdrawn at
// destruction.
void AppLogicRegisterPortalServices(AppLogic* logic);
void AppLogicUnregisterPortalServices(AppLogic* logic);
