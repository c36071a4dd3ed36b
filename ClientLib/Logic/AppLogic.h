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
#include <shared_mutex>

#include "NabroClientPortalRecords.h"
#include "NabroClientValues.h"
#include "RuxAllocator.h"
#include "RuxAudioCapturerManager.h"
#include "RuxAudioPlaybackManager.h"
#include "RuxCsConfDataMessage.h"
#include "RuxInterruptableSleeper.h"
#include "RuxMutex.h"
#include "RuxNetworkInterfaceManager.h"
#include "RuxProcessor.h"
#include "RuxQueue.h"
#include "RuxRect.h"
#include "RuxScreenManager.h"
#include "RuxSocketAddress.h"
#include "RuxThread.h"
#include "RuxUnorderedStringVoidPtrMap.h"
#include "RuxVideoCapturerManager.h"

struct AppConfiguration;
struct AppEmcpClient;
struct AppLogSettings;
struct AppNcapClient;
struct AppNcapTransaction;
struct PortalDataCacheThread;
struct RuxAppObj;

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
    X(APP_INTERNALEVENT_LEAVE_AND_RETRY, 37)                \
    X(APP_INTERNALEVENT_GUI_WINDOW_CHANGED, 38)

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

#define APP_LOGIC_ENDPOINT_ID_SIZE 128   // 127 characters and the terminator
#define APP_LOGIC_DISPLAY_NAME_SIZE 128  // 127 characters and the terminator
#define APP_LOGIC_TEXT_SIZE 257          // the portal's texts: 256 characters and the terminator
#define APP_LOGIC_DEVICE_NAME_SIZE 128
#define APP_LOGIC_DEVICE_LIST_SIZE 30
#define APP_LOGIC_SELF_VIEW_LABEL_SIZE 33
#define APP_LOGIC_ALARM_COUNT 14
#define APP_LOGIC_PENDING_DEVICE_COUNT 16
#define APP_LOGIC_VALID_ADDRESS_COUNT 16
#define APP_LOGIC_LOCAL_SCREEN_COUNT 16
#define APP_LOGIC_WATCHED_SOURCE_COUNT 32
#define APP_LOGIC_NO_LECTURE_VIEW 3
#define APP_LOGIC_NO_END_REASON 105
#define APP_LOGIC_NO_SESSION_DISPLAY 3
#define APP_LOGIC_EMCP_HEARTBEAT_TIMEOUT 40
#define APP_LOGIC_CLIENT_TYPE_INITIAL 6
#define APP_LOGIC_LANGUAGE_UNKNOWN 18
// The four-character code "ARGB", first character in the lowest byte.
#define APP_LOGIC_WATCH_FORMAT_ARGB 0x42475241u

// States of the two interruptible waits (`linkWaitState`, `bindUserMonitorState`).
enum : uint32_t
{
    APP_LOGIC_WAIT_NONE = 0,
    APP_LOGIC_WAIT_WAITING = 1,
    APP_LOGIC_WAIT_STOP_REQUESTED = 2,
};

// Sign-in progress (`AppSignInState`); the later values are the portal login's steps.
enum : uint32_t
{
    SIGN_IN_STATE_CANCELLED = 0,
    SIGN_IN_STATE_IDLE = 1,
    SIGN_IN_STATE_PORTAL_VERSION = 2,
    SIGN_IN_STATE_PORTAL_VERSION_DONE = 3,
    SIGN_IN_STATE_USER_NAME = 4,
    SIGN_IN_STATE_LOGIN = 5,
    SIGN_IN_STATE_LOGIN_DONE = 6,
    SIGN_IN_STATE_WAIT_REGISTERED = 7,
    SIGN_IN_STATE_LINKING = 8,
    SIGN_IN_STATE_LINKED = 9,
    SIGN_IN_STATE_WAIT_ACTIVE = 10,
    SIGN_IN_STATE_BROWSER_SIGN_IN = 11,
};

// The call state (changed only on the event thread).
enum AppState : uint32_t
{
    APP_STATE_IDLE = 0,
    APP_STATE_ANSWERING = 1,
    APP_STATE_WAIT_CALLING = 2,
    APP_STATE_CALLING = 3,
    APP_STATE_ACCEPTED = 4,
    APP_STATE_JOINING = 5,
    APP_STATE_JOINED = 6,
    APP_STATE_LEAVING = 7,
    APP_STATE_LEAVING_RETRY = 8,
    APP_STATE_CLEANUP = 9,
    APP_STATE_CLEANUP_RETRY = 10,
};

// The sound being played; its image is what SOUND_PLAYED hands back.
struct AppSoundClip
{
    const uint8_t* samples;  // the next sample byte to play
    uint32_t remaining;      // data bytes not yet played
    const void* image;       // the RIFF/WAVE image of the desktop program
    const uint8_t* format;   // the body of the "fmt " chunk
};

// A device that went away and may come back (the device-change reports collect them).
struct AppLogicPendingLostDevice
{
    uint8_t inUse;
    uint32_t deviceType;  // 1 speaker, 2 microphone, 3 camera
    char deviceName[APP_LOGIC_DEVICE_NAME_SIZE];
    uint8_t addedBack;
};

struct AppLocalMicrophone
{
    char name[APP_LOGIC_DEVICE_NAME_SIZE];
    char physicalName[APP_LOGIC_DEVICE_NAME_SIZE];
    uint8_t osEchoCancellation;
};
struct AppLocalMicList
{
    AppLocalMicrophone entries[APP_LOGIC_DEVICE_LIST_SIZE];
    uint32_t count;
};
struct AppLocalSpeaker
{
    char name[APP_LOGIC_DEVICE_NAME_SIZE];
    char physicalName[APP_LOGIC_DEVICE_NAME_SIZE];
};
struct AppLocalSpeakerList
{
    AppLocalSpeaker entries[APP_LOGIC_DEVICE_LIST_SIZE];
    uint32_t count;
};
struct AppLocalCamera
{
    char name[APP_LOGIC_DEVICE_NAME_SIZE];
    uint8_t suspended;
};
struct AppLocalCameraList
{
    AppLocalCamera entries[APP_LOGIC_DEVICE_LIST_SIZE];
    uint32_t count;
};

struct AppLocalScreen
{
    RuxRect position;
    RuxRect workArea;
    char id[APP_LOGIC_DEVICE_NAME_SIZE];
    char name[APP_LOGIC_DEVICE_NAME_SIZE];
    int32_t dpiHorizontal;
    int32_t dpiVertical;
    uint8_t primary;
};

// One watched participant source; a whole entry is the payload of internal event 36.
struct WatchedSourceEntry
{
    char participantUri[257];
    uint32_t values[6];  // the first is the media type
    uint64_t value;
};

// Copy of the background image in-event's record; the pixels stay the desktop program's.
struct AppLogicBackgroundImage
{
    uint32_t format;
    uint32_t width;
    uint32_t height;
    const void* pixels;
};

// The one client core record. Each group belongs to the work that gives it behaviour; the worker
// threads' running flags and the other fields read by more than one thread without a lock are
// atomics, texts that portal threads read are guarded by textLock.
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
    RuxQueue joinQueue;   // capacity 1
    RuxQueue leaveQueue;  // capacity 1
    AppEmcpClient* emcpClient;
    AppNcapClient* ncapClient;  // on the channel "EMCP"
    char endpointId[APP_LOGIC_ENDPOINT_ID_SIZE];
    // Set by the client library before construction, which keeps them: room-system mode, the
    // library's one configuration store and its feature switches.
    bool roomSystemMode;
    AppConfiguration* configuration;
    NabroClientFeatureSwitches featureSwitches;
    // The library's log settings (its two listeners and the log window); null: none. Kept by
    // construction as the three above.
    AppLogSettings* logSettings;
    // Native handle of the video's parent window: set by a request, read by the join thread.
    std::atomic<uint64_t> guiWindow;
    // A window given while the ended call's object still stands (its clean-up to come): the next
    // call's. And whether the host has given a window: then each call waits for its own, since
    // the one of the call before closes with it. Changed under guiWindowLock.
    std::atomic<uint64_t> nextGuiWindow;
    std::atomic<bool> guiWindowGiven;
    // The window the media framework object was last built in.
    std::atomic<uint64_t> builtGuiWindow;
    std::mutex guiWindowLock;
    // Left and top hold x and y, right and bottom the width and height. Requests set it from any
    // thread, so it is read and written under textLock.
    RuxRect videoRect;
    RuxNetworkInterfaceManager networkInterfaceManager;
    RuxVideoCapturerManager videoCapturerManager;
    RuxAudioCapturerManager audioCapturerManager;
    RuxAudioPlaybackManager audioPlaybackManager;
    RuxScreenManager screenManager;
    RuxMutex speakerControlMutex;
    RuxMutex screenListMutex;
    RuxMutex deviceChangeMutex;
    RuxMutex participantMappingMutex;
    RuxMutex localDeviceListMutex;
    RuxMutex portalDataCacheMutex;
    RuxMutex sessionMutex;  // currentSignIn: written on the event thread, read by the getters
    RuxMutex sourceWatchDataMutex;
    RuxInterruptableSleeper linkWaitSleeper;
    std::atomic<uint32_t> linkWaitState;
    RuxInterruptableSleeper bindUserMonitorSleeper;
    std::atomic<uint32_t> bindUserMonitorState;
    // Guards the text fields that portal threads read and write through the portal seam.
    std::mutex textLock;

    // ---- Event queue and thread ----
    std::atomic<uint32_t> currentEventSource;
    std::atomic<uint32_t> currentEventNumber;
    std::atomic<int32_t> postersInside;  // threads inside OnEvent
    // Set once the queue is stopped (by the stop, or seen by the thread) until the next start, so
    // that a post refused afterwards says why.
    std::atomic<bool> eventQueueStopped;
    std::mutex eventFreeLock;  // held while a record is freed, so the queue dump can read the front

    // ---- Call state and call workers ----
    std::atomic<uint32_t> callState;  // AppState
    std::atomic<uint32_t> endReason;
    std::atomic<bool> isPointToPointCall;      // the on-call request reads it
    std::atomic<uint32_t> sessionDisplayType;  // written under textLock, read by a request
    char sessionDisplayName[382];
    char remoteCallerName[128];  // textLock (requests read it)
    char calleeName[190];
    char conferenceId[190];  // also the portal's conference identifier (textLock)
    char routerId[64];
    char routerAddress[128];                   // textLock (requests read it)
    std::atomic<uint32_t> ringTimeoutSeconds;  // the answer thread reads and ends it
    RuxThread answerThread;
    std::atomic<bool> answerThreadRunning;
    RuxThread callingThread;
    std::atomic<bool> callingThreadRunning;
    RuxThread waitCallingThread;
    std::atomic<bool> waitCallingThreadRunning;
    RuxThread leaveThread;
    std::atomic<bool> leaveThreadRunning;
    RuxThread cleanupThread;
    std::atomic<bool> cleanupThreadRunning;
    RuxThread startFwThread;
    std::atomic<bool> startFwThreadRunning;
    // A window change met while the framework thread builds the object waits for its end.
    std::atomic<bool> guiWindowChangePending;
    std::atomic<bool> joinAcked;
    std::atomic<bool> joinRefused;
    std::atomic<bool> joinTimedOut;
    std::atomic<bool> leaveAcked;
    std::atomic<bool> leaveTimerExpired;
    std::atomic<bool> waitForLeaveAck;
    std::atomic<uint8_t> userCancelCode;
    std::atomic<bool> callWindowAutoClean;  // set by a request, read at the call's clean-up
    // Whether each worker's thread object exists (built and not yet joined): a worker that ended
    // by itself keeps its object until the event thread joins it. Event thread only.
    bool answerThreadBuilt;
    bool callingThreadBuilt;
    bool waitCallingThreadBuilt;
    bool joinThreadBuilt;
    bool leaveThreadBuilt;
    bool cleanupThreadBuilt;
    bool startFwThreadBuilt;
    // Counts the calling threads; each one's end event names its own, so that the late end of a
    // previous call cannot end the next one.
    std::atomic<uint32_t> callingGeneration;
    // The renderer's high CPU threshold of the participant being built (read by statistics).
    std::atomic<uint32_t> cpuHighThreshold;

    // ---- Joining ----
    RuxThread joinThread;
    std::atomic<bool> joinThreadRunning;
    std::atomic<bool> stopJoinRequested;
    bool joinRetry;
    bool alwaysUseProxy;
    bool useProxy;
    bool directRouterJoin;
    std::atomic<uint32_t> videoPreference;  // 3 is the limited-bandwidth mode (requests read it)

    // ---- Sign-in ----
    std::atomic<uint32_t> signInState;        // AppSignInState
    NabroClientSignedInRecord currentSignIn;  // a guest session exactly when guestLogin is set
    NabroClientSignedInRecord* pendingBrowserSignIn;  // owned; null when none
    bool signInThroughClient;
    bool keepGuestSessionAfterCall;
    std::atomic<uint32_t> loginType;
    RuxThread userCredentialReportThread;
    std::atomic<bool> userCredentialReportThreadRunning;

    // ---- Manager connection ----
    std::atomic<uint32_t> managerState;  // 0 inactive, 1 registered, 2 active
    bool emcpPathChosen;
    uint32_t emcpPathState;
    uint32_t emcpRetryCount;
    std::atomic<uint32_t> emcpConnectionKind;  // also read by the status request
    uint32_t emcpHeartbeatTimeout;
    char participantId[APP_LOGIC_DISPLAY_NAME_SIZE];
    std::atomic<bool> offline;

    // ---- Portal data ----
    NabroClientPortalEntity selfAccountData;  // textLock
    std::atomic<bool> hasSelfAccountData;
    // Set when the start itself told the program there is nothing to sign in with: the program
    // then asks the user, and the user-credential report does not tell it a second time.
    std::atomic<bool> noLoginCredentialSent;
    std::atomic<bool> portalCommunicationUp;
    char portalPrefix[17];                            // textLock
    NabroClientPortalFeatureList userPortalFeatures;  // textLock
    std::atomic<bool> userPortalFeaturesValid;
    NabroClientPortalFeatureList guestPortalFeatures;  // textLock
    std::atomic<bool> guestPortalFeaturesValid;

    // ---- Fields only the portal client uses (through its seam) ----
    PortalDataCacheThread* portalDataCacheThread;  // under portalDataCacheMutex
    std::atomic<uint32_t> clientType;              // the portal request state, 6 at first
    std::atomic<bool> portalIsCac2;
    std::atomic<bool> portalSecondFlag;  // true; nothing changes it
    std::atomic<uint8_t> guest;
    std::atomic<uint32_t> guestId;
    std::atomic<uint8_t> downloadCancel;
    std::atomic<uint8_t> pak2Used;
    // Under textLock.
    char userName[APP_LOGIC_DISPLAY_NAME_SIZE];
    char guestUserName[APP_LOGIC_TEXT_SIZE];
    char cacCertificate[APP_LOGIC_TEXT_SIZE];

    // ---- Media framework object, alarms, renderer ----
    // Written only under the exclusive side of appFrameworkLock, by the event thread and the
    // workers it starts and ends (a desktop request that replaces the window leaves the destroy
    // to the event thread); other threads read and use it inside an AppFrameworkHold (the shared
    // side).
    RuxAppObj* appFramework;
    std::atomic<bool> appFrameworkReady;
    std::shared_mutex appFrameworkLock;
    std::atomic<uint8_t> alarmRaised[APP_LOGIC_ALARM_COUNT];
    std::atomic<uint32_t> alarmValue[APP_LOGIC_ALARM_COUNT];
    std::mutex alarmLock;  // raising and clearing, with their out-events
    // What the log has said of each alarm (under alarmLock). While the statistics thread runs
    // (alarmLogTicking), an alarm that comes back within a minute of its clear, as the CPU alarm
    // does every few seconds to a minute on a loaded machine, continues the episode its first
    // raise opened: the repeats are logged at DEBUG and counted, and the episode's one "cleared"
    // line is written once the alarm has stayed clear for that minute, with the count and the
    // episode's length.
    struct AlarmEpisode
    {
        bool open;          // the first raise was logged, the closing clear not yet
        uint32_t raises;    // raises in the episode
        RuxTime start;      // monotonic time of the first raise
        RuxTime lastClear;  // monotonic time of the last clear; 0 while raised
    } alarmEpisodes[APP_LOGIC_ALARM_COUNT];
    bool alarmLogTicking;
    void* cameraEncoder;
    std::atomic<uint32_t> participantLimitByBandwidth;
    std::atomic<uint32_t> participantLimitSecond;
    bool selfViewLabelSet;
    char selfViewLabel[APP_LOGIC_SELF_VIEW_LABEL_SIZE];
    AppLogicBackgroundImage backgroundImage;
    RuxThread backgroundThread;
    std::atomic<bool> backgroundThreadRunning;
    void* systemFont;
    bool systemFontLoaded;

    // ---- Transport addresses ----
    // Both under validAddressLock: the event thread replaces them while a join thread copies them.
    RuxSocketAddress validAddresses[APP_LOGIC_VALID_ADDRESS_COUNT];
    uint32_t validAddressCount;
    std::mutex validAddressLock;
    std::atomic<bool> networkChanged;

    // ---- NCAP application requests ----
    std::atomic<bool> bindUserWaitPending;
    char sessionAccessKey[APP_LOGIC_TEXT_SIZE];  // textLock
    char boundUserName[190];
    char displayName[APP_LOGIC_DISPLAY_NAME_SIZE];
    std::atomic<uint32_t> userLanguageIndex;  // 18 when unknown; the language request reads it
    std::atomic<int32_t> maxSendBitrate;      // -1: none
    std::atomic<int32_t> maxReceiveBitrate;   // -1: none
    std::atomic<bool> micMutedByServer;
    std::atomic<bool> videoMutedByServer;

    // ---- Lecture mode and layout ----
    std::atomic<uint32_t> viewCount;
    std::atomic<uint8_t> lectureListening;
    std::atomic<uint8_t> lecturePresenting;
    std::atomic<uint32_t> lectureView;  // the layout request reads it
    uint32_t pendingLectureView;
    uint32_t savedViewCount;
    uint32_t savedPreferred;
    char presenterId[APP_LOGIC_TEXT_SIZE];

    // ---- Devices ----
    AppLocalMicList localMicList;          // localDeviceListMutex
    AppLocalSpeakerList localSpeakerList;  // localDeviceListMutex
    AppLocalCameraList localCameraList;    // localDeviceListMutex
    std::atomic<bool> cameraSelected;
    std::atomic<bool> micSelected;
    std::atomic<bool> speakerSelected;
    std::atomic<bool> speakerInUseForAudio;
    AppLogicPendingLostDevice pendingLostDevices[APP_LOGIC_PENDING_DEVICE_COUNT];  // deviceChange
    std::atomic<bool> micMasterVolumeRaised;
    uint32_t savedMicMasterVolume;  // under micMasterVolumeLock
    // The event thread and the join thread may both end the microphone test and restore.
    std::mutex micMasterVolumeLock;
    std::atomic<bool> micMuted;
    std::atomic<bool> speakerMuted;
    std::atomic<bool> videoPrivacy;
    std::atomic<uint32_t> previewMode;
    std::atomic<bool> cameraRestarting;

    // ---- Tones and sounds ----
    AppSoundClip soundClip;
    RuxThread soundThread;
    std::atomic<bool> soundThreadBusy;
    std::atomic<bool> toneOnCallSpeaker;
    std::atomic<bool> cameraTestRunning;
    std::atomic<bool> microphoneTestRunning;
    std::atomic<bool> speakerTestRunning;
    std::atomic<bool> speakerTestStopRequested;
    bool soundThreadBuilt;  // soundThread exists until it is joined (event thread, then stop)

    // ---- Sharing (the screen list under screenListMutex) ----
    std::atomic<bool> screenListActive;
    AppLocalScreen localScreens[APP_LOGIC_LOCAL_SCREEN_COUNT];
    uint32_t localScreenCount;
    std::atomic<bool> sharingActive;
    RuxScreen* sharedScreen;
    std::atomic<bool> shareEventsDisabled;

    // ---- Statistics and CPU adaptation ----
    std::atomic<bool> statisticsRunning;
    std::atomic<bool> statisticsEnabled;
    RuxThread statisticsThread;
    RuxUnorderedStringVoidPtrMap participantRates;  // built when the thread starts
    bool participantRatesBuilt;
    std::atomic<uint32_t> cpuUsage;
    std::atomic<uint32_t> cpuUsageAverage;
    RuxProcessorLoadSample cpuLoadSample;
    float receivedVideoLoad;
    std::atomic<bool> cpuMonitoring;
    std::atomic<bool> rxBandwidthMonitoring;

    // ---- Information and private requests ----
    char authenticationCertificate[512];  // textLock
    uint8_t guestTagEnabled;              // textLock, with the tag
    char guestTag[20];                    // textLock
    std::atomic<uint8_t> enableClientLink;

    // ---- Conference information (under participantMappingMutex) ----
    RuxUnorderedStringVoidPtrMap participantMap;
    RuxUnorderedStringVoidPtrMap participantUriMappingToIndex;
    RuxCsConfDataParticipantList confClientParticipantList;

    // ---- Media watch (under sourceWatchDataMutex) ----
    uint32_t watchedSourceCount;
    WatchedSourceEntry watchedSources[APP_LOGIC_WATCHED_SOURCE_COUNT];
    uint32_t watchFrameFormat;

    // What construction built, so that its undo and destruction release exactly that.
    uint32_t builtSteps;
};

// Registers the core's log categories ("App", "AppEvents", "AppStats", "AppWebProxy"); idempotent.
bool AppLogicInitialize(void);

// ---- Construction and destruction ----
// Builds the core into the library's storage: every field at its initial value (room-system mode,
// the configuration store and the feature switches stay as the library set them), the join and
// leave queues, the mutexes, the device, screen and network interface managers, the participant
// maps and list, the two sleepers; starts the three device managers. Null when a step fails, with
// everything built so far released. A null video rectangle gives the zero rectangle.
AppLogic* AppLogicConstruct(AppLogic* logic, AppLogicOutEventCallback callback, void* userData,
                            uint64_t guiWindow, const RuxRect* videoRect, RuxAllocator* allocator);
// Releases what construction built; call after AppLogicStop. Nothing for a core not constructed.
void AppLogicDestruct(AppLogic* logic);
// FALSE for a null core or one that does not accept events, else TRUE.
bool AppLogicInitiateAutoLogin(AppLogic* logic);
// Once the core runs: starts "UserCredentialReportThread_<n>", which tells the desktop program
// after 6 s when no stored account can sign in (private out-event 202002).
void AppLogicReportUserCredential(AppLogic* logic);

// ---- Small accessors ----
// The signed-in user's entity identifier while the account record is held, else the empty text
// (also for a null core); copied into out, cut to size - 1.
void AppLogicGetMyEntityId(AppLogic* logic, char* out, size_t size);
// TRUE when the configuration's "Video Preferences" holds 3.
bool AppLogicIsVideoPreference3(AppLogic* logic);
// Clears the 14 alarm slots.
void AppLogicClearAlarms(AppLogic* logic);
uint8_t AppLogicIsLectureListening(AppLogic* logic);
uint8_t AppLogicIsLecturePresenting(AppLogic* logic);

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

// ---- Devices ----
// Called once by the client library's start: stored device lists of the old text form are
// rewritten in the new one (and the echo-cancellation decision runs again when an audio list was).
void AppLogicValidateDeviceList(AppLogic* logic);

// ---- Out-event path ----
// Calls the out-event callback on the calling thread; nothing when there is none.
void AppLogicSendOutEvent(AppLogic* logic, uint32_t event, const void* payload, size_t size);
// Out-event 200 (LOGIC_STARTED) without payload.
void AppLogicReportLogicStarted(AppLogic* logic);

// ---- Requests ----
// A request of the desktop program, answered on the caller's thread: 0 done, 1 not available now,
// 2 wrong record size, 4 unknown request, or the handler's own code. It never waits for the event
// thread (the event thread itself sends two of them).
uint32_t AppLogicOnGuiRequest(uint32_t request, void* record, size_t size, AppLogic* logic);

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
bool AppLogicSendEventGuiWindowChanged(AppLogic* logic);
// Internal event 31 (the background thread's end; never dropped for a full queue).
bool AppLogicSendEventSetBackgroundThreadEnd(AppLogic* logic);

// Name of an event source as the queue dump prints it ("unknown" outside the table).
const char* AppEventSourceGetName(uint32_t source);
// Name of an internal or callback event ("<Unknown>" outside its table).
const char* AppInternalEventGetName(uint32_t number);
const char* AppCallbackEventGetName(uint32_t number);
