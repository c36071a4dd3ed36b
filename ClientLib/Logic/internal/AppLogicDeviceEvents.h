#pragma once
// Device events of the client core: the device managers' callbacks on their detector threads, the
// event-thread handlers of callback events 1-5, the waiting report threads of removed devices
// and the kiosk report.

#include <stddef.h>
#include <stdint.h>

#include "AppLogic.h"

struct RuxVideoCapturer;

// Callback events 1-3: one device added (0) or removed (1).
struct AppDeviceEventRecord
{
    void* manager;
    int32_t event;
    void* device;
    char name[APP_LOGIC_DEVICE_NAME_SIZE];
    uint8_t usedForCall;  // the device in use by the capturer or renderer while not idle
};

// Callback event 5: a camera suspended (0) or usable again (1).
struct AppCameraStateRecord
{
    int32_t state;
    RuxVideoCapturer* camera;
    char name[APP_LOGIC_DEVICE_NAME_SIZE];
    uint8_t usedForCall;
};

// Callback event 4: the system's default microphone (2) or speaker (1) changed.
struct AppDefaultDeviceRecord
{
    uint32_t type;
    char name[APP_LOGIC_DEVICE_NAME_SIZE];
};

// Out-event 602.
struct AppDeviceSelectionChangedRecord
{
    uint32_t type;
    uint32_t replaced;
    char lostName[APP_LOGIC_DEVICE_NAME_SIZE];
    char newName[APP_LOGIC_DEVICE_NAME_SIZE];
};
static_assert(sizeof(AppDeviceSelectionChangedRecord) == 264);

// Private out-event 202100.
struct AppKioskDeviceStateRecord
{
    uint32_t type;
    uint32_t change;  // 0 present, 1 lost
    char name[APP_LOGIC_DEVICE_NAME_SIZE];
};
static_assert(sizeof(AppKioskDeviceStateRecord) == 136);

// The suspend callbacks registered on every camera.
void OnVideoCapturerManagerCameraSuspended(RuxVideoCapturer* camera, void* logic);
void OnVideoCapturerManagerCameraUnsuspended(RuxVideoCapturer* camera, void* logic);
// Queues callback event 4; false when it could not be queued.
bool NabroClientReportOSDefaultDeviceChange(AppLogic* logic, uint32_t type, const char* name);

// ---- Event thread ----
void OnDeviceCallbackEvent(AppLogic* logic, uint32_t number, const void* payload, size_t size);
void AudioCapturerManagerEvent(AppLogic* logic, const AppDeviceEventRecord* record);
void AudioPlaybackManagerEvent(AppLogic* logic, const AppDeviceEventRecord* record);
void VideoCapturerManagerEvent(AppLogic* logic, const AppDeviceEventRecord* record);
void NabroClientHandleOSDefaultDeviceChangeEvent(AppLogic* logic,
                                                 const AppDefaultDeviceRecord* record);
void NabroClientHandleVideoDeviceStateChangeEvent(AppLogic* logic,
                                                  const AppCameraStateRecord* record);

// ---- Lost-device reports ----
void ReportDeviceChangeAndSelectionChange(AppLogic* logic, uint32_t type, const char* name,
                                          bool usedForCall);
bool UpdateDeviceRemovedDataWithDeviceAddedBack(AppLogic* logic, uint32_t type, const char* name);
void SendDeviceChangedEvent(AppLogic* logic, uint32_t type);
void SendKioskDeviceStateChangeEvent(AppLogic* logic, uint32_t type, uint32_t change,
                                     const char* name);
// Internal event 16 (and its discard at stop): joins and frees the report thread it carries.
void AppLogicDeviceReportThreadEnd(AppLogic* logic, const void* payload, size_t size);
// At stop (and at the core's end), after the event thread ended: wakes the report threads still
// waiting, joins and frees them and those whose end record the stopped queue refused. Answers how
// many.
size_t AppLogicJoinDeviceReports(AppLogic* logic);
