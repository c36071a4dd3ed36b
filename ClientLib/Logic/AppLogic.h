#pragma once
// The client core: the one object that turns the desktop program's commands and the callbacks of
// the SDK and the application clients into SDK actions and out-events. The client library owns
// its storage and drives its life.
//
// Threads: every thread hands its work to the core through an event on `eventQueue`; only
// "AppLogicEventThread" dispatches them, so the handlers are serialised. Fields that other
// threads read or write without a lock are atomics.

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>

#include "RuxAllocator.h"
#include "RuxNetworkInterfaceManager.h"
#include "RuxQueue.h"
#include "RuxThread.h"

struct AppEmcpClient;
struct AppNcapClient;
struct AppNcapTransaction;

// The client library's out-event callback: may be called from any thread of the core.
typedef void (*AppLogicOutEventCallback)(uint32_t event, const void* payload, size_t size,
                                         void* userData);

// Where a queued event came from; each source has its own dispatcher.
enum AppEventSource : uint32_t
{
    EVENT_SOURCE_INTERNAL = 0,
    EVENT_SOURCE_CALLBACK = 1,
    EVENT_SOURCE_EMCP = 2,
    EVENT_SOURCE_NCAP = 3,
    EVENT_SOURCE_HELPER = 4,
    EVENT_SOURCE_GUI = 5,
};

#define APP_INTERNAL_EVENT_LIST(X)                          \
    X(APP_INTERNALEVENT_JOINTHREADEND_GOOD, 0)              \
    X(APP_INTERNALEVENT_JOINTHREADEND_BAD, 1)               \
    X(APP_INTERNALEVENT_JOINTHREADEND_RETRY, 2)             \
    X(APP_INTERNALEVENT_JOINTHREADEND_TIMEOUT, 3)           \
    X(APP_INTERNALEVENT_LEAVETHREADEND, 4)                  \
    X(APP_INTERNALEVENT_CLEANUPTHREADEND, 5)                \
    X(APP_INTERNALEVENT_ANSWERTHREADEND_TIMEOUT, 6)         \
    X(APP_INTERNALEVENT_RETRY_SIGNIN, 7)                    \
    X(APP_INTERNALEVENT_CALLINGTHREADEND, 8)                \
    X(APP_INTERNALEVENT_SOUNDTHREADEND, 9)                  \
    X(APP_INTERNALEVENT_NCSOAPTHREADEND, 10)                \
    X(APP_INTERNALEVENT_STARTFWTHREADEND, 11)               \
    X(APP_INTERNALEVENT_PORTALDATACACHE_THREADEND, 12)      \
    X(APP_INTERNALEVENT_SELF_ACCOUNT_DATA, 13)              \
    X(APP_INTERNALEVENT_USER_SIGNED_IN, 14)                 \
    X(APP_INTERNALEVENT_USER_SIGNED_OUT, 15)                \
    X(APP_INTERNALEVENT_DEVSELCHGRPTTHREADEND, 16)          \
    X(APP_UPDATE_PORTAL_HISTORY, 17)                        \
    X(APP_INTERNALEVENT_DELAYED_START_CAMERA, 18)           \
    X(APP_INTERNALEVENT_DELAYED_STOP_CAMERA, 19)            \
    X(APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS, 20)    \
    X(APP_INTERNALEVENT_USER_CREDENTIAL_RPT_THREADEND, 21)  \
    X(APP_INTERNALEVENT_LINK_END_POINT_STATUS, 22)          \
    X(APP_INTERNALEVENT_RECONFIGURE_AND_RESTART_CAMERA, 23) \
    X(APP_INTERNALEVENT_BIND_USER_MONITOR_THREADEND, 24)    \
    X(APP_INTERNALEVENT_CPU_USAGE_IMPACT, 25)               \
    X(APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW, 26)       \
    X(APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS, 27)       \
    X(APP_INTERNALEVENT_VIDEO_ENCODER_CREATED, 28)          \
    X(APP_INTERNALEVENT_WAITCALLING_THREADEND_TIMEOUT, 29)  \
    X(APP_INTERNALEVENT_DIRECT_CALL_FAILED, 30)             \
    X(APP_INTERNALEVENT_SETBACKGROUNDTHREADEND, 31)         \
    X(APP_INTERNALEVENT_BACKGROUND_TRANSCIENT_CALL, 32)     \
    X(APP_INTERNALEVENT_SCREEN_ADDED, 33)                   \
    X(APP_INTERNALEVENT_SCREEN_REMOVED, 34)                 \
    X(APP_INTERNALEVENT_SCREEN_CHANGED, 35)                 \
    X(APP_INTERNALEVENT_RESTART_STATIC_WATCH_SOURCE, 36)    \
    X(APP_INTERNALEVENT_LEAVE_AND_RETRY, 37)

enum AppInternalEvent : uint32_t
{
#define APP_INTERNAL_EVENT_ENUM(name, value) name = value,
    APP_INTERNAL_EVENT_LIST(APP_INTERNAL_EVENT_ENUM)
#undef APP_INTERNAL_EVENT_ENUM
};

#define APP_CALLBACK_EVENT_LIST(X)                              \
    X(APP_CALLBACKEVENT_REMOTEDISCONNECT, 0)                    \
    X(APP_CALLBACKEVENT_AUDIO_CAPTURER_MANAGER, 1)              \
    X(APP_CALLBACKEVENT_AUDIO_PLAYBACK_MANAGER, 2)              \
    X(APP_CALLBACKEVENT_VIDEO_CAPTURER_MANAGER, 3)              \
    X(APP_CALLBACKEVENT_OS_DEFAULT_DEVICE_SELECTION_CHANGED, 4) \
    X(APP_CALLBACKEVENT_VIDEO_DEVICE_STATE_CHANGE, 5)           \
    X(APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER, 6)

enum AppCallbackEvent : uint32_t
{
#define APP_CALLBACK_EVENT_ENUM(name, value) name = value,
    APP_CALLBACK_EVENT_LIST(APP_CALLBACK_EVENT_ENUM)
#undef APP_CALLBACK_EVENT_ENUM
};

// One queued event. The payload is the core's private copy (null for none); its size is kept so
// that a handler can check the copy against the record it expects and the copy is freed exactly.
struct AppLogicEvent
{
    uint32_t source;  // AppEventSource
    uint32_t number;
    void* payload;
    size_t payloadSize;
};

// Events the desktop program and the other outside posters may keep queued; the core's own
// threads may go past it by up to APP_LOGIC_EVENT_QUEUE_RESERVE end events, so that an end event
// is never lost to a full queue.
#define APP_LOGIC_EVENT_QUEUE_CAPACITY 20
#define APP_LOGIC_EVENT_QUEUE_RESERVE 32

#define APP_LOGIC_ENDPOINT_ID_SIZE 128  // 127 characters and the terminator

struct AppLogic
{
    // ---- The core itself ----
    RuxAllocator* allocator;
    AppLogicOutEventCallback outEventCallback;
    void* outEventUserData;
    RuxQueue eventQueue;
    RuxThread eventThread;
    std::atomic<bool> acceptingEvents;
    std::atomic<bool> constructed;
    bool eventQueueBuilt;
    bool eventThreadBuilt;
    AppEmcpClient* emcpClient;
    AppNcapClient* ncapClient;  // on the channel "EMCP"
    RuxNetworkInterfaceManager networkInterfaceManager;
    char endpointId[APP_LOGIC_ENDPOINT_ID_SIZE];
    bool roomSystemMode;

    // ---- Event queue and thread ----
    std::atomic<uint32_t> currentEventSource;
    std::atomic<uint32_t> currentEventNumber;
    std::atomic<int32_t> postersInside;  // threads inside OnEvent
    std::mutex eventFreeLock;  // held while a record is freed, so the queue dump can read the front

    // ---- Tones and sounds ----
    std::atomic<bool> soundThreadBusy;
    std::atomic<uint64_t> soundClip;  // the clip address handed back when playing ends
};

// Registers the core's log categories ("App", "AppEvents", "AppStats", "AppWebProxy"); idempotent.
bool AppLogicInitialize(void);

// ---- Start and stop ----
// Builds the event queue and thread and the EMCP and NCAP clients and starts the network
// interface manager; TRUE at once when already running. On failure everything built is undone.
bool AppLogicStart(AppLogic* logic, const char* endpointId);
// Stops what start built, waiting at most 2 s for the EMCP client to become idle; TRUE at once
// when not running.
bool AppLogicStop(AppLogic* logic);
// Relays between the EMCP and the NCAP client; FALSE unless the client library is started.
bool AppLogicForwardNcapFromEmcp(const char* bytes, size_t length, void* logic);
bool AppLogicSendNcapOverEmcp(const char* text, size_t length, void* logic,
                              AppNcapTransaction* transaction);
// The network interface manager's callback: posts callback event 6.
void OnNetworkInterfaceChangedCb(RuxNetworkInterfaceManager* manager,
                                 const RuxVector_RuxNetworkInterface* interfaces, void* logic);

// ---- Out-event path ----
// Calls the out-event callback on the calling thread; nothing when there is none.
void AppLogicSendOutEvent(AppLogic* logic, uint32_t event, const void* payload, size_t size);
// Out-event 200 (LOGIC_STARTED) without payload.
void AppLogicReportLogicStarted(AppLogic* logic);

// ---- Entry functions of the event sources ----
// Each acts only while the client library is started; a refused event is reported to the desktop
// program as user message 86.
void AppLogicOnGuiEvent(uint32_t event, const void* payload, size_t size, AppLogic* logic);
void AppLogicOnEmcpEvent(int32_t event, const void* payload, size_t size, void* logic);
void AppLogicOnNcapEvent(int32_t event, uint64_t value, AppLogic* logic);
void AppLogicOnHelperEvent(uint32_t event, const void* payload, size_t size, AppLogic* logic);

// ---- Posting functions (worker and portal threads) ----
// Each queues its internal event with the caller's payload; TRUE when it was queued.
bool AppLogicSendEventPortalDataCacheThreadDestruct(AppLogic* logic);
bool AppLogicSendEventSoapDestructThread(AppLogic* logic, const void* record, size_t size);
bool AppLogicSendEventSelfAccountDataNabroClientThread(AppLogic* logic, const void* record,
                                                       size_t size);
bool AppLogicSendEventPortalCommunicationStatus(AppLogic* logic, const void* record, size_t size);
bool AppLogicSendEventLinkEndPointStatus(AppLogic* logic, const void* record, size_t size);
bool AppLogicSendEventUpdatePortalHistory(AppLogic* logic, const void* record, size_t size);
bool AppLogicSendEventSignedInNabroClientThread(AppLogic* logic, const void* record, size_t size);
bool AppLogicSendEventSignedOutNabroClientThread(AppLogic* logic, const void* record, size_t size);
bool AppLogicSendEventDeviceSelectionChangeReportThreadDestruct(AppLogic* logic, const void* record,
                                                                size_t size);
bool AppLogicSendEventUserCredentialReportThreadDestruct(AppLogic* logic, const void* record,
                                                         size_t size);
bool AppLogicSendEventBindUserMonitorThreadDestruct(AppLogic* logic, const void* record,
                                                    size_t size);
bool AppLogicSendEventCpuUsageImpact(AppLogic* logic, const void* record, size_t size);
bool AppLogicSendEventLectureModeChangeView(AppLogic* logic, const void* record, size_t size);
bool AppLogicSendEventLectureModeMuteStatus(AppLogic* logic, const void* record, size_t size);
bool AppLogicSendEventRestartStaticWatchSource(AppLogic* logic, const void* record, size_t size);
bool AppLogicSendEventDirectCallFailedReport(AppLogic* logic);
bool AppLogicSendEventVideoEncoderCreated(AppLogic* logic);

// Name of an event source as the queue dump prints it ("unknown" outside the table).
const char* AppEventSourceGetName(uint32_t source);
// Name of an internal or callback event ("<Unknown>" outside its table).
const char* AppInternalEventGetName(uint32_t number);
const char* AppCallbackEventGetName(uint32_t number);
