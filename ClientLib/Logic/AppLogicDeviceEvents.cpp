// Device events. The callbacks run on the device managers' detector threads: they let go of a
// vanished device at once and queue a copy of the event; everything else runs on the event
// thread, apart from the report threads, which wait before a removal is reported as a loss so that
// a device that comes straight back disturbs nobody.

#include "AppLogicDeviceEvents.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "AppConfiguration.h"
#include "AppLogicAppObj.h"
#include "AppLogicAudio.h"
#include "AppLogicCall.h"
#include "AppLogicDevices.h"
#include "AppLogicInternal.h"
#include "DeviceDetail.h"
#include "DeviceSelectionManager.h"
#include "NabroClientCodes.h"
#include "RuxAppCapturer.h"
#include "RuxAppParticipant.h"
#include "RuxAppRenderer.h"
#include "RuxAudioCapturer.h"
#include "RuxAudioCapturerManager.h"
#include "RuxAudioPlaybackDevice.h"
#include "RuxAudioPlaybackManager.h"
#include "RuxInterruptableSleeper.h"
#include "RuxLog.h"
#include "RuxMutex.h"
#include "RuxString.h"
#include "RuxThread.h"
#include "RuxTime.h"
#include "RuxVideoCapturer.h"
#include "RuxVideoCapturerManager.h"

namespace
{
// The selection method value that turns the kiosk reports on and, in the handlers below, the
// device-select prompt and the lost-selection report off.
constexpr uint32_t kDeviceEventsKiosk = 1;
constexpr uint32_t kDeviceEventsDroppedMessage = 86;
// Longest single sleep of a report thread, 25 ms, and so the longest a thread without a working
// sleeper takes to notice that it has to end.
constexpr RuxTime kDeviceEventsStep = 25 * 1000 * 1000;  // ns
// Total of the two waits of a report thread when the first is shorter than this: a first wait of
// 500 ms leaves 2500 ms for the second.
constexpr uint32_t kDeviceEventsTogetherMs = 3000;

void DeviceEventsCopy(char (&out)[APP_LOGIC_DEVICE_NAME_SIZE], const char* text)
{
    // Clearing the whole buffer and copying at most one byte less than its size keeps the last
    // byte zero, so a longer name is cut but still terminated. Null text leaves an empty name, and
    // no stray stack bytes travel with a queued record.
    memset(out, 0, sizeof out);
    if (text)
        strncpy(out, text, sizeof out - 1);
}

bool DeviceEventsSameName(const char* a, const char* b)
{
    // A null on either side never matches, not even another null, while two empty strings do. Case
    // is ignored.
    return a && b && strcasecmp(a, b) == 0;
}

const char* DeviceEventsAction(int32_t event)
{
    // Any value but 0 reads as removed, so the audio callbacks test for 0 or 1 before they use
    // this word.
    return event == 0 ? "added" : "removed";
}

uint32_t DeviceEventsMethod(AppLogic* logic)
{
    // With no configuration the result is 0, which differs from the kiosk value, so callers take
    // their ordinary path.
    return logic->configuration ? AppConfigurationGetDeviceSelectionMethodV02(logic->configuration)
                                : 0;
}

bool DeviceEventsSelected(AppLogic* logic, uint32_t type)
{
    switch (type)
    {
        case DEVICE_TYPE_MICROPHONE:
            return logic->micSelected.load();
        case DEVICE_TYPE_SPEAKER:
            return logic->speakerSelected.load();
        case DEVICE_TYPE_CAMERA:
            return logic->cameraSelected.load();
    }
    return false;
}

void* DeviceEventsManager(AppLogic* logic, uint32_t type)
{
    switch (type)
    {
        case DEVICE_TYPE_MICROPHONE:
            return &logic->audioCapturerManager;
        case DEVICE_TYPE_SPEAKER:
            return &logic->audioPlaybackManager;
        // Every type other than microphone and speaker ends up at the camera manager, so callers
        // must pass a valid device type.
        default:
            return &logic->videoCapturerManager;
    }
}

struct DeviceEventsName
{
    // Must stay declared before built: members are initialised in declaration order, and the
    // initialiser of built constructs this string in place.
    RuxString text{};
    bool built = false;
    explicit DeviceEventsName(RuxAllocator* allocator)
        : built(RuxStringConstructDefault(&text, allocator) != nullptr)
    {
    }
    ~DeviceEventsName()
    {
        // A string whose construction failed must not be destructed. The same flag makes
        // ReadSelected return false and CStr return an empty text, so a failed object can still be
        // asked.
        if (built)
            RuxStringDestruct(&text);
    }
    // The selection manager's selected device of the type (empty when none).
    bool ReadSelected(uint32_t type)
    {
        return built && DeviceSelectionManagerGetSelectedDeviceName(type, &text);
    }
    const char* CStr() const { return built ? RuxStringCStr(&text) : ""; }
};

// A list of the type as the managers have it now, with nothing selected.
std::unique_ptr<DeviceListRecord> DeviceEventsList(AppLogic* logic, uint32_t type)
{
    auto list = std::make_unique<DeviceListRecord>();
    list->deviceType = type;
    GetDevicesFromManager(logic, list.get(), sizeof *list);
    // Set after the managers have filled the list, so that whatever index the fetch left is
    // overwritten. Callers put in an index only when they want a selection kept.
    list->selectedIndex = APP_LOGIC_NO_DEVICE;
    return list;
}

uint32_t DeviceEventsIndexOf(const DeviceListRecord& list, uint32_t type, const char* name)
{
    // An empty name is what an absent selection reads as, so it must not be matched against the
    // entries.
    if (!name || !name[0])
        return APP_LOGIC_NO_DEVICE;
    // The second bound keeps the loop inside the entries array even if count is larger. The first
    // match wins, using the selection database's comparison and not the plain case-blind one.
    for (uint32_t i = 0; i < list.count && i < DEVICE_LIST_MAX_ENTRIES; ++i)
        if (DeviceSelectionDBIsSameDeviceName(type, list.entries[i].name, name))
            return i;
    return APP_LOGIC_NO_DEVICE;
}

bool DeviceEventsIsSameAsSystem(const char* name)
{
    return DeviceEventsSameName(name, NabroClientGetSameAsSystemLabel());
}

void DeviceEventsSendType(AppLogic* logic, uint32_t event, uint32_t type)
{
    AppLogicSendOutEvent(logic, event, &type, sizeof type);
}

void DeviceEventsKioskReport(AppLogic* logic, uint32_t type, uint32_t change, const char* name)
{
    // Callers need not know the selection method: outside kiosk mode this does nothing.
    if (DeviceEventsMethod(logic) != kDeviceEventsKiosk)
        return;
    DeviceDetail detail{};
    if (!DeviceDetailConstructDefault(&detail, logic->allocator))
        return;
    // The configured kiosk device is read first and compared only if that succeeded; changes to
    // other devices of the type are not reported. The detail is destructed on every path that
    // constructed it.
    if (DeviceSelectionManagerGetKioskDeviceDetail(type, &detail) &&
        DeviceSelectionDBIsSameDeviceName(type, RuxStringCStr(&detail.name), name))
        SendKioskDeviceStateChangeEvent(logic, type, change, name);
    DeviceDetailDestruct(&detail);
}

// ---- Detector threads ----

bool DeviceEventsQueue(AppLogic* logic, uint32_t number, const void* record, size_t size,
                       bool reportDrop)
{
    if (OnEvent(EVENT_SOURCE_CALLBACK, number, record, size, logic))
        return true;
    // A refused event while the library is not started is dropped without a log line or user
    // message, but the caller still gets false. Camera suspend and unsuspend events pass
    // reportDrop as false and are only logged.
    if (AppLogicLibraryStarted())
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "OnEvent() returned error!");
        if (reportDrop)
            AppLogicSendUserMessage(logic, kDeviceEventsDroppedMessage, nullptr);
    }
    return false;
}

bool DeviceEventsNotIdle(AppLogic* logic)
{
    return logic->callState.load() != APP_STATE_IDLE;
}

void DeviceEventsRegisterSuspend(AppLogic* logic, RuxVideoCapturer* camera)
{
    // The two registrations are independent: if one fails it is logged and the other is still
    // tried, and the camera's own event goes on as usual.
    if (!RuxVideoCapturerRegisterSuspendedCallback(camera, OnVideoCapturerManagerCameraSuspended,
                                                   logic))
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "RuxVideoCapturerRegisterSuspendedCallback() returned error!");
    if (!RuxVideoCapturerRegisterUnsuspendedCallback(
            camera, OnVideoCapturerManagerCameraUnsuspended, logic))
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "RuxVideoCapturerRegisterUnsuspendedCallback() returned error!");
}

const char* DeviceEventsCameraName(RuxVideoCapturer* camera)
{
    // Both a null camera and a missing name become an empty text, so the result can go straight
    // into a log format.
    const RuxString* name = camera ? RuxVideoCapturerGetName(camera) : nullptr;
    return name ? RuxStringCStr(name) : "";
}

// Drops the capturer's camera when it is this one; true when it was in use for a call.
bool DeviceEventsDropCamera(AppLogic* logic, RuxVideoCapturer* camera)
{
    RuxAppObj* framework = logic->appFramework;
    // Compared by pointer and not by name, so a camera that the capturer does not hold is left
    // alone and another one in use keeps running.
    if (!framework || !camera || RuxAppCapturerGetCamera(framework->appCapturer) != camera)
        return false;
    RuxAppCapturerSetCamera(framework->appCapturer, nullptr, nullptr, false);
    // The camera is taken away in any state, but it counts as used for a call only when the call
    // state is not idle. One dropped while idle therefore gives false.
    return DeviceEventsNotIdle(logic);
}

// ---- Report threads ----

struct DeviceEventsReport
{
    // Owner of the allocator this record is carved from, so it has to outlive the report.
    AppLogic* logic;
    RuxThread thread;
    uint32_t type;
    uint8_t usedForCall;
    bool recorded;  // a pending record was free for it
    char name[APP_LOGIC_DEVICE_NAME_SIZE];
    // The full name for the log; the thread itself keeps the first 31 characters.
    char threadName[64];
    // The core's end wakes the wait through it instead of leaving the thread on the record.
    RuxInterruptableSleeper sleeper;
    // When false, the wait falls back to plain timed sleeps and sees the ending flag only at its
    // next step.
    bool sleeperBuilt;
    // Set by AppLogicJoinDeviceReports and polled by the waiting thread, hence atomic.
    std::atomic<bool> ending;
};

// The end record of internal event 16: the thread first, as every thread-end record has it.
struct DeviceEventsReportEnd
{
    // Points into the report itself, so it is valid only as long as the report is.
    RuxThread* thread;
    DeviceEventsReport* report;
};

// Used only to number thread names. It goes up after a successful start, so a failed attempt
// leaves its number for the next one.
std::atomic<int> g_deviceReportCounter{0};
std::mutex g_deviceReportsLock;
// Reports from just before their thread starts until they are freed, for every AppLogic together,
// which is why the join below filters by logic. Read and changed only under the lock above.
std::vector<DeviceEventsReport*> g_deviceReports;

// Frees a report together with its thread. It joins that thread, so it must never run on the
// report's own thread. threadBuilt is false when construction of the thread was not reached or
// failed.
void DeviceEventsFreeReport(DeviceEventsReport* report, bool threadBuilt)
{
    {
        // Leaving the list comes first, so that AppLogicJoinDeviceReports can no longer pick up a
        // report being torn down. The erase does nothing for a report that was never listed.
        std::lock_guard<std::mutex> guard(g_deviceReportsLock);
        g_deviceReports.erase(std::remove(g_deviceReports.begin(), g_deviceReports.end(), report),
                              g_deviceReports.end());
    }
    // Kept in a local because the report is destroyed before its memory is handed back to this
    // allocator.
    AppLogic* logic = report->logic;
    if (threadBuilt)
    {
        // The thread sends its end record shortly before it returns, so it may still be running
        // here. The sleeper and the record can go only after the join.
        RuxThreadJoin(&report->thread);
        RuxThreadDestruct(&report->thread);
    }
    if (report->sleeperBuilt)
        RuxInterruptableSleeperDestruct(&report->sleeper);
    // The record was created by placement new in allocator memory, so the destructor is called by
    // hand and the block is returned separately.
    report->~DeviceEventsReport();
    RuxAllocatorDeallocate(logic->allocator, report, sizeof *report);
}

RuxTime DeviceEventsDeadline(uint32_t milliseconds)
{
    // Monotonic time keeps the wait at its length when the system clock is set.
    return RuxTimeGetCurrentMonotonicTime() + RuxTimeFromMilliseconds(milliseconds);
}

// Waits in steps until the deadline, ending early (false) once the library leaves its started
// state or the core ends.
bool DeviceEventsWait(DeviceEventsReport* report, RuxTime end)
{
    for (;;)
    {
        // Tested before the deadline, so a stop wins even if the time is already up. A wait of 0
        // ms still returns true when the library is started and the report is not ending.
        if (!AppLogicLibraryStarted() || report->ending.load())
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Device change monitoring thread is existing as NabroClient is stopped");
            return false;
        }
        const RuxTime now = RuxTimeGetCurrentMonotonicTime();
        if (now >= end)
            return true;
        // Steps are cut at the deadline: with 60 ms left the sleeps run to 25, 50 and 60 ms, not
        // to 75. A wake or an early return from sleep only leads to another pass through the
        // checks.
        const RuxTime until = std::min(now + kDeviceEventsStep, end);
        if (report->sleeperBuilt)
            RuxInterruptableSleeperSleepUntil(&report->sleeper, until);
        else
            RuxThreadSleepUntil(until);
    }
}

// Takes the pending records of the device out; true when one of them was not added back.
bool DeviceEventsTakePending(AppLogic* logic, uint32_t type, const char* name)
{
    // Clears every matching record, not just the first. Say a device is removed, added back and
    // removed again within the wait: the first record is marked, the second is not. The first
    // thread takes both and reports one loss; the second finds nothing left and reports none.
    bool lost = false;
    // UpdateDeviceRemovedDataWithDeviceAddedBack marks records under the same mutex, so an
    // addition counts either fully before this check or not at all for it.
    RuxMutexGuard guard(&logic->deviceChangeMutex);
    for (AppLogicPendingLostDevice& pending : logic->pendingLostDevices)
    {
        if (!pending.inUse || pending.deviceType != type ||
            !DeviceEventsSameName(pending.deviceName, name))
            continue;
        lost |= !pending.addedBack;
        // Zeroing also clears inUse, which frees the slot for the next removal.
        memset(&pending, 0, sizeof pending);
    }
    return lost;
}

void DeviceEventsReportSelection(AppLogic* logic, const DeviceEventsReport* report)
{
    AppDeviceSelectionChangedRecord change;
    // The zeroed record already means lost without a replacement: replaced is 0 and newName is
    // empty. The two failure branches below only log, so the loss is still sent in that form.
    memset(&change, 0, sizeof change);
    change.type = report->type;
    DeviceEventsCopy(change.lostName, report->name);
    const char* typeName = AppLogicDeviceTypeName(report->type);
    if (DeviceEventsSelected(logic, report->type))
    {
        DeviceEventsName selected(logic->allocator);
        if (!selected.built)
        {
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                    "RuxStringConstructDefault failed while reporting newly selected %s in place "
                    "of %s",
                    typeName, report->name);
        }
        else if (!selected.ReadSelected(report->type))
        {
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                    "Failed to find newly selected %s in place of %s", typeName, report->name);
        }
        else if (DeviceEventsSameName(selected.CStr(), report->name))
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                    "Ignoring device selection change because the same device %s is selected "
                    "after monitoring period",
                    report->name);
            // The lost device came back and is selected again, so there is no change to tell. This
            // is the only path that sends no event for that reason; the others fall through to the
            // send.
            return;
        }
        else
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Device selection changed from %s to %s",
                    report->name, selected.CStr());
            // Set together with newName, so a receiver can take replaced as the sign that the name
            // is filled in.
            change.replaced = 1;
            DeviceEventsCopy(change.newName, selected.CStr());
        }
    }
    else
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "ReportDeviceChangeAndSelectionChangeThread for %s sending device lost report",
                report->name);
    }
    // Checked again because the library may have left its started state since the wait ended.
    if (AppLogicLibraryStarted())
        AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED, &change,
                             sizeof change);
}

intptr_t ReportDeviceChangeAndSelectionChangeThreadEntry(RuxThread*, void* argument)
{
    DeviceEventsReport* report = static_cast<DeviceEventsReport*>(argument);
    AppLogic* logic = report->logic;
    // 500 ms stands in when there is no configuration to ask.
    const uint32_t first =
        logic->configuration ? AppConfigurationGetLostDeviceReportTimer(logic->configuration) : 500;
    // Tested before subtracting because the values are unsigned: a timer of 5000 would otherwise
    // wrap to a huge wait. It gives 0 here, so the second phase follows at once.
    const uint32_t second = first < kDeviceEventsTogetherMs ? kDeviceEventsTogetherMs - first : 0;
    // The deadline is taken before the line is logged, so that whatever the line is seen to
    // precede counts towards the wait.
    const RuxTime firstEnd = DeviceEventsDeadline(first);
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
            "Waiting for %d ms for device to be added back before reporting device lost event",
            static_cast<int>(first));
    // An early end skips all reports and leaves the pending record as it is.
    if (DeviceEventsWait(report, firstEnd))
    {
        // With every pending record in use the removal has none: it is reported as lost without
        // the added-back check, so that the user still hears of it.
        const bool lost =
            DeviceEventsTakePending(logic, report->type, report->name) || !report->recorded;
        // Not lost means that the device was added back in time, or that another thread has
        // already taken its record. Either way nothing is sent.
        if (lost)
        {
            SendDeviceChangedEvent(logic, report->type);
            DeviceEventsKioskReport(logic, report->type, 1, report->name);
        }
        // The second wait gives a replacement time to be selected before the change is described.
        // It is entered only for a lost device that was used for a call outside kiosk mode, and
        // its deadline is taken here, after the first reports went out.
        if (lost && DeviceEventsMethod(logic) != kDeviceEventsKiosk && report->usedForCall &&
            DeviceEventsWait(report, DeviceEventsDeadline(second)))
            DeviceEventsReportSelection(logic, report);
    }
    // Reached on every path, including an early end, because the handler of this record is what
    // joins the thread and frees the report.
    DeviceEventsReportEnd end{&report->thread, report};
    AppLogicSendEventDeviceSelectionChangeReportThreadDestruct(logic, &end, sizeof end);
    return 0;
}
}  // namespace

// ---- Detector threads ----

bool OnAudioCapturerManagerEvent(RuxAudioCapturerManager* manager, int32_t event,
                                 RuxAudioCapturer* microphone, void* user)
{
    AppLogic* logic = static_cast<AppLogic*>(user);
    if (!logic)
        return false;
    const char* name = microphone ? RuxAudioCapturerGetName(microphone) : "";
    // Until the core is constructed a microphone that is found is only logged. Nothing is queued
    // and no device is detached, and the event still counts as handled.
    if (!logic->constructed.load())
    {
        if (event == 0 && microphone)
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Microphone found: %s", name);
        return true;
    }
    if (event == 0 || event == 1)
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Microphone %s: %s", DeviceEventsAction(event),
                name);
        AppDeviceEventRecord record;
        // Clears padding and the unused fields too; usedForCall stays 0 unless the removed
        // microphone was the one in use.
        memset(&record, 0, sizeof record);
        record.manager = manager;
        record.event = event;
        // Carried along as an identifier. The handlers on the event thread work from the name,
        // event and flag and do not follow this pointer.
        record.device = microphone;
        DeviceEventsCopy(record.name, name);
        RuxAppObj* framework = logic->appFramework;
        // Only a removal of the very microphone the capturer holds detaches it. This has to happen
        // here and not on the event thread, since the event may wait in the queue while the
        // capturer would still hold the vanished device.
        if (event == 1 && framework && microphone &&
            RuxAppCapturerGetMicrophone(framework->appCapturer) == microphone)
        {
            RuxAppCapturerSetMicrophone(framework->appCapturer, nullptr, true);
            record.usedForCall = DeviceEventsNotIdle(logic) ? 1 : 0;
        }
        return DeviceEventsQueue(logic, APP_CALLBACKEVENT_AUDIO_CAPTURER_MANAGER, &record,
                                 sizeof record, true);
    }
    if (event == 2)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "OS default microphone changed");
        // A change of the system default uses a record and event number of its own, and its result
        // becomes the callback's result.
        return NabroClientReportOSDefaultDeviceChange(logic, DEVICE_TYPE_MICROPHONE, name);
    }
    RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "SDK microphone callback with invalid event %d",
            static_cast<int>(event));
    // An unknown event is logged but still answered with true, the same as a handled one.
    return true;
}

// Takes the same steps as the microphone callback, but checks and clears the speakers held by the
// renderer instead of a capturer device.
bool OnAudioPlaybackManagerEvent(RuxAudioPlaybackManager* manager, int32_t event,
                                 RuxAudioPlaybackDevice* speaker, void* user)
{
    AppLogic* logic = static_cast<AppLogic*>(user);
    if (!logic)
        return false;
    const char* name = speaker ? RuxAudioPlaybackDeviceGetName(speaker) : "";
    if (!logic->constructed.load())
    {
        if (event == 0 && speaker)
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Speaker found: %s", name);
        return true;
    }
    if (event == 0 || event == 1)
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Speaker %s: %s", DeviceEventsAction(event),
                name);
        AppDeviceEventRecord record;
        memset(&record, 0, sizeof record);
        record.manager = manager;
        record.event = event;
        record.device = speaker;
        DeviceEventsCopy(record.name, name);
        RuxAppObj* framework = logic->appFramework;
        if (event == 1 && framework && speaker &&
            RuxAppRendererGetSpeakers(framework->appRenderer) == speaker)
        {
            RuxAppRendererSetSpeakers(framework->appRenderer, nullptr, true, 0);
            record.usedForCall = DeviceEventsNotIdle(logic) ? 1 : 0;
        }
        return DeviceEventsQueue(logic, APP_CALLBACKEVENT_AUDIO_PLAYBACK_MANAGER, &record,
                                 sizeof record, true);
    }
    if (event == 2)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "OS default speaker changed");
        return NabroClientReportOSDefaultDeviceChange(logic, DEVICE_TYPE_SPEAKER, name);
    }
    RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(), "SDK speaker callback with invalid event %d",
            static_cast<int>(event));
    return true;
}

bool OnVideoCapturerManagerEvent(RuxVideoCapturerManager* manager, int32_t event,
                                 RuxVideoCapturer* camera, void* user)
{
    AppLogic* logic = static_cast<AppLogic*>(user);
    if (!logic)
        return false;
    const char* name = DeviceEventsCameraName(camera);
    if (!logic->constructed.load())
    {
        if (event == RUX_VIDEO_CAPTURER_MANAGER_EVENT_ADDED && camera)
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Camera found: %s", name);
            // Cameras found during construction need their suspend callbacks as well, since no
            // later event announces them again here. Those callbacks ignore what happens until
            // construction is complete.
            DeviceEventsRegisterSuspend(logic, camera);
        }
        return true;
    }
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Camera %s: %s", DeviceEventsAction(event), name);
    AppDeviceEventRecord record;
    memset(&record, 0, sizeof record);
    record.manager = manager;
    record.event = event;
    record.device = camera;
    DeviceEventsCopy(record.name, name);
    // There is no default-device event for cameras: whatever is not an addition takes the removal
    // path and may drop the camera from the capturer.
    if (event == RUX_VIDEO_CAPTURER_MANAGER_EVENT_ADDED)
    {
        if (camera)
            DeviceEventsRegisterSuspend(logic, camera);
    }
    else
    {
        record.usedForCall = DeviceEventsDropCamera(logic, camera) ? 1 : 0;
    }
    return DeviceEventsQueue(logic, APP_CALLBACKEVENT_VIDEO_CAPTURER_MANAGER, &record,
                             sizeof record, true);
}

void OnVideoCapturerManagerCameraSuspended(RuxVideoCapturer* camera, void* user)
{
    AppLogic* logic = static_cast<AppLogic*>(user);
    if (!logic)
        return;
    const char* name = DeviceEventsCameraName(camera);
    // Only logged: the capturer is not touched and nothing is queued before construction is
    // complete.
    if (!logic->constructed.load())
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Camera suspended callback before initialization is completed: %s", name);
        return;
    }
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Camera %s: Suspended", name);
    AppCameraStateRecord record;
    memset(&record, 0, sizeof record);
    // 0 means suspended and 1 unsuspended; the event thread takes 1 alone as usable.
    record.state = 0;
    record.camera = camera;
    DeviceEventsCopy(record.name, name);
    // A suspended camera is let go of like a removed one, but no lost-device report is started for
    // it later on.
    record.usedForCall = DeviceEventsDropCamera(logic, camera) ? 1 : 0;
    DeviceEventsQueue(logic, APP_CALLBACKEVENT_VIDEO_DEVICE_STATE_CHANGE, &record, sizeof record,
                      false);
}

void OnVideoCapturerManagerCameraUnsuspended(RuxVideoCapturer* camera, void* user)
{
    AppLogic* logic = static_cast<AppLogic*>(user);
    if (!logic)
        return;
    const char* name = DeviceEventsCameraName(camera);
    if (!logic->constructed.load())
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                "Camera unsuspended callback before initialization is completed: %s", name);
        return;
    }
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Camera %s: Unsuspended", name);
    AppCameraStateRecord record;
    memset(&record, 0, sizeof record);
    record.state = 1;
    record.camera = camera;
    DeviceEventsCopy(record.name, name);
    // The camera is not given back to the capturer here. The event thread does the selecting when
    // it handles this record.
    DeviceEventsQueue(logic, APP_CALLBACKEVENT_VIDEO_DEVICE_STATE_CHANGE, &record, sizeof record,
                      false);
}

bool NabroClientReportOSDefaultDeviceChange(AppLogic* logic, uint32_t type, const char* name)
{
    AppDefaultDeviceRecord record;
    memset(&record, 0, sizeof record);
    record.type = type;
    // A null name is accepted and becomes an empty one.
    DeviceEventsCopy(record.name, name);
    // Unlike the queueing of the other device events, a refusal is logged even when the library is
    // not started, and no user message is sent.
    if (OnEvent(EVENT_SOURCE_CALLBACK, APP_CALLBACKEVENT_OS_DEFAULT_DEVICE_SELECTION_CHANGED,
                &record, sizeof record, logic))
        return true;
    RUX_LOG_TEXT(
        RUX_LOG_ERROR, AppLogicCategory(),
        "OnEvent() returned error for APP_CALLBACKEVENT_OS_DEFAULT_DEVICE_SELECTION_CHANGED!");
    return false;
}

// ---- Event thread ----

void OnDeviceCallbackEvent(AppLogic* logic, uint32_t number, const void* payload, size_t size)
{
    switch (number)
    {
        // The three managers share one record layout, so the event number alone decides which
        // handler gets it.
        case APP_CALLBACKEVENT_AUDIO_CAPTURER_MANAGER:
        case APP_CALLBACKEVENT_AUDIO_PLAYBACK_MANAGER:
        case APP_CALLBACKEVENT_VIDEO_CAPTURER_MANAGER:
        {
            // The size must match exactly; a payload of another size is ignored without a log
            // line, since the copy below reads the full record.
            if (!payload || size != sizeof(AppDeviceEventRecord))
                return;
            AppDeviceEventRecord record;
            // The payload is untyped and constant. A local copy gives a properly aligned record
            // whose name can be terminated on the next line, so the handlers may treat it as a C
            // string.
            memcpy(&record, payload, sizeof record);
            record.name[sizeof record.name - 1] = '\0';
            if (number == APP_CALLBACKEVENT_AUDIO_CAPTURER_MANAGER)
                AudioCapturerManagerEvent(logic, &record);
            else if (number == APP_CALLBACKEVENT_AUDIO_PLAYBACK_MANAGER)
                AudioPlaybackManagerEvent(logic, &record);
            else
                VideoCapturerManagerEvent(logic, &record);
            break;
        }
        case APP_CALLBACKEVENT_OS_DEFAULT_DEVICE_SELECTION_CHANGED:
        {
            if (!payload || size != sizeof(AppDefaultDeviceRecord))
                return;
            AppDefaultDeviceRecord record;
            memcpy(&record, payload, sizeof record);
            record.name[sizeof record.name - 1] = '\0';
            NabroClientHandleOSDefaultDeviceChangeEvent(logic, &record);
            break;
        }
        case APP_CALLBACKEVENT_VIDEO_DEVICE_STATE_CHANGE:
        {
            if (!payload || size != sizeof(AppCameraStateRecord))
                return;
            AppCameraStateRecord record;
            memcpy(&record, payload, sizeof record);
            record.name[sizeof record.name - 1] = '\0';
            NabroClientHandleVideoDeviceStateChangeEvent(logic, &record);
            break;
        }
        default:
            break;
    }
}

namespace
{
// The microphone and speaker handlers are one with the roles exchanged.
struct DeviceEventsAudioRoles
{
    // type is the kind of device the event is about, other its audio counterpart, whose selection
    // is watched as well.
    uint32_t type, other;
    const char* addFailure;
    const char* removeFailure;
    const char* otherFailure;
    const char* oldOwn;
    const char* newOwn;
    const char* oldOther;
    const char* newOther;
};

// Filled by position, so the texts must keep the order of the struct's fields. The first two are
// formats taking a name, the third one taking an unsigned number; the last four serve as plain
// text.
const DeviceEventsAudioRoles kDeviceEventsMicRoles{
    DEVICE_TYPE_MICROPHONE,
    DEVICE_TYPE_SPEAKER,
    "Failed to report microphone %s addition to device selection manager.",
    "Failed to report microphone %s removal to device selection manager.",
    "Audio Capturer Manager event %u is not handled.",
    "RuxStringConstructDefault() returned error for oldMic!",
    "RuxStringConstructDefault() returned error for newMic!",
    "RuxStringConstructDefault() returned error for oldSpk!",
    "RuxStringConstructDefault() returned error for newSpk!",
};

// The same table with the own and other texts exchanged, which lets one handler serve both kinds.
const DeviceEventsAudioRoles kDeviceEventsSpeakerRoles{
    DEVICE_TYPE_SPEAKER,
    DEVICE_TYPE_MICROPHONE,
    "Failed to report speaker %s addition to device selection manager.",
    "Failed to report speaker %s removal to device selection manager.",
    "Audio Playback Manager event %u is not handled.",
    "RuxStringConstructDefault() returned error for oldSpk!",
    "RuxStringConstructDefault() returned error for newSpk!",
    "RuxStringConstructDefault() returned error for oldMic!",
    "RuxStringConstructDefault() returned error for newMic!",
};

void DeviceEventsLogSetListFailure(const char* addFailure, const char* removeFailure,
                                   const char* otherFailure, const AppDeviceEventRecord* record)
{
    // The argument type depends on the event: the first two formats receive the name, the last one
    // the number. A format with the wrong placeholder would misread its argument.
    if (record->event == 0)
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), addFailure, record->name);
    else if (record->event == 1)
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), removeFailure, record->name);
    else
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), otherFailure,
                static_cast<unsigned>(record->event));
}

// Steps 1-4 of an audio event: the selection manager's list brought up to date.
void DeviceEventsUpdateAudioList(AppLogic* logic, const DeviceEventsAudioRoles& roles,
                                 const AppDeviceEventRecord* record)
{
    // Read from the managers now, not taken from the record, so several queued events may already
    // be reflected in the first list that is set.
    auto list = DeviceEventsList(logic, roles.type);
    const bool added = record->event == 0;
    DeviceEventsName oldOwn(logic->allocator), newOwn(logic->allocator);
    DeviceEventsName oldOther(logic->allocator), newOther(logic->allocator);
    // Holds references on purpose: a copied DeviceEventsName would destruct the same string a
    // second time.
    const struct
    {
        const DeviceEventsName& name;
        const char* failure;
    } names[] = {{oldOwn, roles.oldOwn},
                 {newOwn, roles.newOwn},
                 {oldOther, roles.oldOther},
                 {newOther, roles.newOther}};
    for (const auto& entry : names)
        if (!entry.name.built)
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), entry.failure);
            // One failed string is enough to leave the selection manager's list as it was. The
            // caller still goes on to reselect and report.
            return;
        }
    // Both selections are read before the new list is set, as the comparison at the end needs the
    // earlier state.
    oldOwn.ReadSelected(roles.type);
    oldOther.ReadSelected(roles.other);
    bool keepListSelection = false;
    if (!added)
    {
        auto others = DeviceEventsList(logic, roles.other);
        const uint32_t own = DeviceEventsIndexOf(*list, roles.type, oldOwn.CStr());
        // On a removal the selection is kept only if the selected devices of both audio kinds are
        // still listed and neither is the same-as-system entry. If microphone B goes while A, at
        // index 1, and the selected speaker remain, index 1 is kept. If A itself goes, own is
        // APP_LOGIC_NO_DEVICE and the list goes in with nothing selected.
        if (DeviceEventsIndexOf(*others, roles.other, oldOther.CStr()) != APP_LOGIC_NO_DEVICE &&
            own != APP_LOGIC_NO_DEVICE && !DeviceEventsIsSameAsSystem(oldOwn.CStr()) &&
            !DeviceEventsIsSameAsSystem(oldOther.CStr()))
        {
            list->selectedIndex = own;
            keepListSelection = true;
        }
    }
    if (!DeviceSelectionManagerSetNewDeviceList(logic->allocator, list.get(), keepListSelection,
                                                false, added, true, false,
                                                DeviceEventsManager(logic, roles.type)))
    {
        DeviceEventsLogSetListFailure(roles.addFailure, roles.removeFailure, roles.otherFailure,
                                      record);
        return;
    }
    // Setting one list may move either selection, so both are read again. A change in one of them
    // is enough to refresh the echo cancellation setting.
    newOwn.ReadSelected(roles.type);
    newOther.ReadSelected(roles.other);
    if (!DeviceSelectionDBIsSameDeviceName(roles.type, oldOwn.CStr(), newOwn.CStr()) ||
        !DeviceSelectionDBIsSameDeviceName(roles.other, oldOther.CStr(), newOther.CStr()))
        LogicUpdateEchoCancellationSetting(logic, false);
}

void DeviceEventsAudioEvent(AppLogic* logic, const DeviceEventsAudioRoles& roles,
                            const AppDeviceEventRecord* record)
{
    // The order matters: list first, then reselection, then reports, because the prompt below
    // depends on what ended up selected.
    const bool added = record->event == 0;
    DeviceEventsUpdateAudioList(logic, roles, record);
    ReselectAudioDevicesAfterDeviceEvent(logic, roles.type);
    bool reported = false;
    if (added)
    {
        // True means that the device returned before its loss was reported. reported then stays
        // false, which suppresses the change event, the prompt and the kiosk report alike, and the
        // waiting report thread sends nothing either.
        if (!UpdateDeviceRemovedDataWithDeviceAddedBack(logic, roles.type, record->name))
        {
            DeviceEventsSendType(logic, NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED, roles.type);
            reported = true;
        }
    }
    else
    {
        // Nothing is sent to the application at this point. The report thread does that once the
        // device has stayed away for the configured time.
        ReportDeviceChangeAndSelectionChange(logic, roles.type, record->name,
                                             record->usedForCall != 0);
    }
    // Asks for a device choice only when a reported addition still left no device of this kind
    // selected.
    if (added && !DeviceEventsSelected(logic, roles.type) &&
        DeviceEventsMethod(logic) != kDeviceEventsKiosk && reported)
        AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
    if (record->usedForCall)
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "%s used for call is lost", record->name);
    if (reported)
        DeviceEventsKioskReport(logic, roles.type, 0, record->name);
    LogicRefreshLocalDeviceList(logic, roles.type);
}

// The camera list brought up to date; the selected camera kept when it is still listed.
void DeviceEventsUpdateCameraList(AppLogic* logic, bool retainPrevious, bool dropping,
                                  const char* addFailure, const char* removeFailure,
                                  const AppDeviceEventRecord* failureRecord)
{
    auto list = DeviceEventsList(logic, DEVICE_TYPE_CAMERA);
    bool keepListSelection = false;
    if (dropping)
    {
        // If the string cannot be built, ReadSelected gives false and the list is set with no
        // selection kept.
        DeviceEventsName selected(logic->allocator);
        if (selected.ReadSelected(DEVICE_TYPE_CAMERA))
        {
            const uint32_t index = DeviceEventsIndexOf(*list, DEVICE_TYPE_CAMERA, selected.CStr());
            // When the selected camera is the one that went, it is no longer in the list and the
            // selection is not kept. Unlike audio, no second device kind is consulted.
            if (index != APP_LOGIC_NO_DEVICE)
            {
                list->selectedIndex = index;
                keepListSelection = true;
            }
        }
    }
    if (!DeviceSelectionManagerSetNewDeviceList(logic->allocator, list.get(), keepListSelection,
                                                false, retainPrevious, true, false,
                                                &logic->videoCapturerManager))
        DeviceEventsLogSetListFailure(addFailure, removeFailure,
                                      "Video Capturer Manager event %u is not handled.",
                                      failureRecord);
}

void DeviceEventsRestartPreview(AppLogic* logic)
{
    RuxAppObj* framework = logic->appFramework;
    // Runs after the camera selection was redone, so a preview is started only if a camera is
    // selected now. A preview mode of 0 means there is none to restart.
    if (logic->cameraSelected.load() && logic->previewMode.load() != 0 && framework)
        RuxAppCapturerStartPreview(framework->appCapturer, framework->appRenderer);
}
}  // namespace

void AudioCapturerManagerEvent(AppLogic* logic, const AppDeviceEventRecord* record)
{
    DeviceEventsAudioEvent(logic, kDeviceEventsMicRoles, record);
}

void AudioPlaybackManagerEvent(AppLogic* logic, const AppDeviceEventRecord* record)
{
    DeviceEventsAudioEvent(logic, kDeviceEventsSpeakerRoles, record);
}

void VideoCapturerManagerEvent(AppLogic* logic, const AppDeviceEventRecord* record)
{
    const bool added = record->event == 0;
    DeviceEventsUpdateCameraList(
        logic, added, !added, "Failed to report camera %s addition to device selection manager.",
        "Failed to report camera %s removal to device selection manager.", record);
    SelectCamera(logic, 0);
    const uint32_t camera = SelectCamera(logic, 0);
    bool reported = false;
    if (added)
    {
        // Same rule as for audio: a camera back in time is not announced, so neither the prompt
        // nor the kiosk report follows.
        if (!UpdateDeviceRemovedDataWithDeviceAddedBack(logic, DEVICE_TYPE_CAMERA, record->name))
        {
            DeviceEventsSendType(logic, NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED, DEVICE_TYPE_CAMERA);
            reported = true;
        }
    }
    else
    {
        ReportDeviceChangeAndSelectionChange(logic, DEVICE_TYPE_CAMERA, record->name,
                                             record->usedForCall != 0);
    }
    // Decided by the result of the last SelectCamera call, not by the cameraSelected flag that the
    // suspend handler reads.
    if (added && camera == APP_LOGIC_NO_DEVICE && DeviceEventsMethod(logic) != kDeviceEventsKiosk &&
        reported)
        AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
    if (record->usedForCall)
    {
        // Only a removal can set usedForCall. The capturer lost its camera on the detector thread,
        // so a running preview has to be started again.
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "%s used for call is lost", record->name);
        DeviceEventsRestartPreview(logic);
    }
    if (reported)
        DeviceEventsKioskReport(logic, DEVICE_TYPE_CAMERA, 0, record->name);
    LogicRefreshLocalDeviceList(logic, DEVICE_TYPE_CAMERA);
}

void NabroClientHandleVideoDeviceStateChangeEvent(AppLogic* logic,
                                                  const AppCameraStateRecord* record)
{
    const bool usable = record->state == 1;
    // Built only so that the shared failure logger can pick its text: usable gives event 0 and the
    // unsuspended message, otherwise event 1 and the suspended one.
    AppDeviceEventRecord failure;
    memset(&failure, 0, sizeof failure);
    failure.event = usable ? 0 : 1;
    // Both names are arrays of APP_LOGIC_DEVICE_NAME_SIZE, so the full copy fits and takes the
    // terminator along.
    memcpy(failure.name, record->name, sizeof failure.name);
    DeviceEventsUpdateCameraList(
        logic, usable, !usable,
        "Failed to report camera %s unsuspended to device selection manager.",
        "Failed to report camera %s suspended to device selection manager.", &failure);
    SelectCamera(logic, 0);
    SelectCamera(logic, 0);
    // Sent at once in both directions: a suspended camera does not go through the waiting report
    // thread.
    DeviceEventsSendType(logic, NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED, DEVICE_TYPE_CAMERA);
    if (usable && !logic->cameraSelected.load() && DeviceEventsMethod(logic) != kDeviceEventsKiosk)
        AppLogicSendOutEvent(logic, NABRO_CLIENT_OUT_EVENT_DEVICE_SELECT, nullptr, 0);
    // Comes after the reselection, since the preview is restarted with whatever camera is selected
    // by then.
    if (!usable && record->usedForCall)
    {
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "%s used for call is suspended", record->name);
        DeviceEventsRestartPreview(logic);
    }
    DeviceEventsKioskReport(logic, DEVICE_TYPE_CAMERA, 0, record->name);
    LogicRefreshLocalDeviceList(logic, DEVICE_TYPE_CAMERA);
}

void NabroClientHandleOSDefaultDeviceChangeEvent(AppLogic* logic,
                                                 const AppDefaultDeviceRecord* record)
{
    const uint32_t type = record->type;
    // Cameras have no system default to follow, so any other type ends here without an event.
    if (type != DEVICE_TYPE_SPEAKER && type != DEVICE_TYPE_MICROPHONE)
        return;
    bool defaultEntry = false;
    {
        DeviceEventsName selected(logic->allocator);
        // True when the user's selection is the same-as-system entry, which means that this change
        // really moves the device in use. A failed read counts as false.
        defaultEntry = selected.ReadSelected(type) && DeviceEventsIsSameAsSystem(selected.CStr());
    }
    // Has to be read before the update on the next line, which may change it.
    const bool echoBefore = DeviceSelectionManagerEchoCancellationEnabled();
    LogicUpdateEchoCancellationSetting(logic, defaultEntry);
    ReselectAudioDeviceAfterDefaultChange(logic, type);
    RuxAppObj* framework = logic->appFramework;
    // The echo suppressor is reset only in a joined call with an active microphone, and only if
    // echo cancellation was on before and after the update. If it was just switched on or off, no
    // reset is made. The last argument tells which side changed, 1 for microphone and 2 for
    // speaker.
    if (logic->callState.load() == APP_STATE_JOINED && echoBefore &&
        DeviceSelectionManagerEchoCancellationEnabled() && LogicIsMicrophoneActive(logic) &&
        RuxAppParticipantIsEchoSuppressorOn(&framework->appParticipant))
        RuxAppParticipantResetEchoSuppressor(&framework->appParticipant,
                                             type == DEVICE_TYPE_MICROPHONE ? 1 : 2);
    // The volume is applied again only if the selected microphone follows the system default; an
    // explicitly chosen one is unaffected by the change.
    if (type == DEVICE_TYPE_MICROPHONE && defaultEntry)
        ApplyMicrophoneVolume(logic, false);
    // Sent whether or not the selection follows the system default.
    DeviceEventsSendType(logic, NABRO_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED, type);
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Sending OS devices changed report for %s",
            AppLogicDeviceTypeName(type));
}

// ---- Lost-device reports ----

void ReportDeviceChangeAndSelectionChange(AppLogic* logic, uint32_t type, const char* name,
                                          bool usedForCall)
{
    bool recorded = false;
    {
        RuxMutexGuard guard(&logic->deviceChangeMutex);
        // Takes the first free slot. When all are in use recorded stays false, and the thread
        // later reports the loss without looking for an added-back mark.
        for (AppLogicPendingLostDevice& pending : logic->pendingLostDevices)
        {
            if (pending.inUse)
                continue;
            memset(&pending, 0, sizeof pending);
            pending.inUse = 1;
            pending.deviceType = type;
            // The pending name is cut to the same length as the report's name, so the later
            // comparison still matches for long names.
            DeviceEventsCopy(pending.deviceName, name);
            recorded = true;
            break;
        }
    }
    void* block = RuxAllocatorAllocate(logic->allocator, sizeof(DeviceEventsReport));
    if (!block)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadConstruct() returned error!");
        return;
    }
    // Value-initialised, so the flags start out false and the names empty. From here on the report
    // has to be released through DeviceEventsFreeReport.
    DeviceEventsReport* report = new (block) DeviceEventsReport{};
    report->logic = logic;
    report->type = type;
    report->usedForCall = usedForCall ? 1 : 0;
    report->recorded = recorded;
    DeviceEventsCopy(report->name, name);
    // Failure is tolerated: the thread then sleeps in plain 25 ms steps.
    report->sleeperBuilt = RuxInterruptableSleeperConstruct(&report->sleeper) != nullptr;
    const int number = g_deviceReportCounter.load();
    // Prefix and underscore take 34 characters and an int at most 11 more, so the 64-byte buffer
    // is not exceeded. Since the thread keeps 31 characters, the number shows only in the log.
    if (snprintf(report->threadName, sizeof report->threadName, "%s_%i",
                 "DeviceSelectionChangeReportThread", number) < 0)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(),
                     "RuxStringConstructFormatted() returned error!");
        DeviceEventsFreeReport(report, false);
        return;
    }
    // Halfway between the lowest and highest priority the platform offers.
    const int32_t priority = (RuxThreadGetPriorityMin() + RuxThreadGetPriorityMax()) / 2;
    if (!AppLogicConstructThread(&report->thread, report->threadName, priority,
                                 ReportDeviceChangeAndSelectionChangeThreadEntry, report))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadConstruct() returned error!");
        // No thread exists yet, so false keeps the join and the thread's destruction out.
        DeviceEventsFreeReport(report, false);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(g_deviceReportsLock);
        // Listed before the start: otherwise a core ending just after it would miss a running
        // thread, and a thread that finished early could be freed first and then listed as a
        // dangling pointer.
        g_deviceReports.push_back(report);
    }
    if (!AppLogicStartThread(&report->thread))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, AppLogicCategory(), "RuxThreadStart() returned error!");
        DeviceEventsFreeReport(report, true);
        return;
    }
    // The report is still read for the log line after its thread runs, so its end record has to be
    // handled after this function, on the same event thread.
    ++g_deviceReportCounter;
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "%s started for %s", report->threadName, name);
}

bool UpdateDeviceRemovedDataWithDeviceAddedBack(AppLogic* logic, uint32_t type, const char* name)
{
    bool found = false;
    {
        RuxMutexGuard guard(&logic->deviceChangeMutex);
        // Marks every matching record and does not stop at the first. The records stay in use,
        // because the report thread has to see the mark and takes them out itself.
        for (AppLogicPendingLostDevice& pending : logic->pendingLostDevices)
            if (pending.inUse && pending.deviceType == type &&
                DeviceEventsSameName(pending.deviceName, name))
            {
                pending.addedBack = 1;
                found = true;
            }
    }
    // Both formats take the same two texts, type and name, so either can be chosen with one
    // argument list.
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
            found ? "%s %s is added back before reporting device lost event"
                  : "%s %s is added back after reporting device lost event",
            AppLogicDeviceTypeName(type), name);
    // False covers both a device whose loss was already reported and one that never had a pending
    // record; callers announce either as an addition.
    return found;
}

void SendDeviceChangedEvent(AppLogic* logic, uint32_t type)
{
    // Called from a report thread after its wait, when the library may have stopped in the
    // meantime.
    if (!AppLogicLibraryStarted())
        return;
    DeviceEventsSendType(logic, NABRO_CLIENT_OUT_EVENT_DEVICES_CHANGED, type);
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Sending devices changed report for %s",
            AppLogicDeviceTypeName(type));
}

void SendKioskDeviceStateChangeEvent(AppLogic* logic, uint32_t type, uint32_t change,
                                     const char* name)
{
    // Does not look at the selection method or at the configured device; DeviceEventsKioskReport
    // does that before calling. There, change is 1 for a loss and 0 otherwise.
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Sending kiosk device (%d) change (%d) report for %s",
            static_cast<int>(type), static_cast<int>(change), name);
    AppKioskDeviceStateRecord report;
    memset(&report, 0, sizeof report);
    report.type = type;
    report.change = change;
    DeviceEventsCopy(report.name, name);
    AppLogicSendOutEvent(logic, NABRO_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED, &report,
                         sizeof report);
}

void AppLogicDeviceReportThreadEnd(AppLogic*, const void* payload, size_t size)
{
    // Two kinds of end record arrive here and only their size tells them apart, so the two structs
    // must not become equally large.
    if (payload && size == sizeof(AppLogicThreadEndRecord))
    {
        // A bare end record: only its thread to join.
        AppLogicThreadEndRecord bare;
        memcpy(&bare, payload, sizeof bare);
        if (bare.thread)
        {
            // Join before destruct: the thread may still be on its way out after sending its
            // record.
            RuxThreadJoin(bare.thread);
            RuxThreadDestruct(bare.thread);
        }
        return;
    }
    if (!payload || size != sizeof(DeviceEventsReportEnd))
        return;
    DeviceEventsReportEnd end;
    memcpy(&end, payload, sizeof end);
    // The thread is part of the report and is joined and destructed with it, so end.thread is not
    // used separately.
    if (end.report)
        DeviceEventsFreeReport(end.report, true);
}

size_t AppLogicJoinDeviceReports(AppLogic* logic)
{
    // The reports are collected under the lock and freed after it is released, because
    // DeviceEventsFreeReport takes the same mutex, which is not recursive, and joins the thread.
    std::vector<DeviceEventsReport*> mine;
    {
        std::lock_guard<std::mutex> guard(g_deviceReportsLock);
        for (DeviceEventsReport* report : g_deviceReports)
            if (report->logic == logic)
            {
                // Still listed, so not freed yet: a thread inside its wait ends at once.
                report->ending.store(true);
                if (report->sleeperBuilt)
                    RuxInterruptableSleeperWake(&report->sleeper);
                mine.push_back(report);
            }
    }
    // Blocks until each thread has returned. All were told to end beforehand, so their remaining
    // waits run out side by side and not one after another.
    for (DeviceEventsReport* report : mine) DeviceEventsFreeReport(report, true);
    return mine.size();
}
