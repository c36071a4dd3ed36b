// Device lists and selection: the SDK managers' lists handed to the device selection manager,
// its choice mapped back to an SDK device by name and id (the two lists need not be in the same
// order), the local copies of the names for requests that must not touch the SDK managers, and
// the echo-cancellation decision for the selected audio pair.

#include "AppLogicDevices.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <memory>

#include "AppConfiguration.h"
#include "AppLogicInternal.h"
#include "DevicePreferred.h"
#include "DeviceSelectionDB.h"
#include "RuxAudioCapturer.h"
#include "RuxAudioPlaybackDevice.h"
#include "RuxVideoCapturer.h"

namespace
{
// Owns a DeviceDetail for the length of one look-up.
struct AppLogicDevicesDetail
{
    // Zeroed before the constructor call and declared ahead of built, because members are
    // initialised in declaration order and the construct call needs a detail that already exists.
    DeviceDetail detail{};
    bool built = false;
    // A failed construction does not throw. It leaves built false, so users have to test built
    // before they read the name or id.
    explicit AppLogicDevicesDetail(RuxAllocator* allocator)
        : built(DeviceDetailConstructDefault(&detail, allocator))
    {
    }
    ~AppLogicDevicesDetail()
    {
        // Destruct only pairs with a successful construct; a detail whose construction failed is
        // left alone.
        if (built)
            DeviceDetailDestruct(&detail);
    }
    // The pointer is borrowed from the detail and is valid only while this object lives, so text
    // that must outlast the look-up has to be copied.
    const char* Name() const { return RuxStringCStr(&detail.name); }
    const char* Id() const { return RuxStringCStr(&detail.id); }
};

// The same ownership pattern for a single RuxString: constructed with the object, destructed with
// it, and only if construction succeeded.
struct AppLogicDevicesString
{
    RuxString text{};
    bool built = false;
    explicit AppLogicDevicesString(RuxAllocator* allocator)
        : built(RuxStringConstructDefault(&text, allocator) != nullptr)
    {
    }
    ~AppLogicDevicesString()
    {
        if (built)
            RuxStringDestruct(&text);
    }
    const char* CStr() const { return RuxStringCStr(&text); }
};

// Guard for the public functions. Several helpers below treat any type other than camera and
// microphone as speaker, so an unknown value has to be stopped here before it reaches them.
bool AppLogicDevicesKnownType(uint32_t type)
{
    return type == DEVICE_TYPE_SPEAKER || type == DEVICE_TYPE_MICROPHONE ||
           type == DEVICE_TYPE_CAMERA;
}

// The SDK manager's own count, not yet limited to what a DeviceListRecord can hold. An unknown
// type counts as an empty list.
size_t AppLogicDevicesRawCount(AppLogic* logic, uint32_t type)
{
    switch (type)
    {
        case DEVICE_TYPE_CAMERA:
            return RuxVideoCapturerManagerGetNumDevices(&logic->videoCapturerManager);
        case DEVICE_TYPE_MICROPHONE:
            return RuxAudioCapturerManagerGetNumDevices(&logic->audioCapturerManager);
        case DEVICE_TYPE_SPEAKER:
            return RuxAudioPlaybackManagerGetNumDevices(&logic->audioPlaybackManager);
        default:
            return 0;
    }
}

// Limits the SDK count to DEVICE_LIST_MAX_ENTRIES. Loops in this code use the result as the bound
// when they index fixed entry arrays, so taking the raw count instead could write past their end.
uint32_t AppLogicDevicesCount(AppLogic* logic, uint32_t type)
{
    return static_cast<uint32_t>(
        std::min<size_t>(AppLogicDevicesRawCount(logic, type), DEVICE_LIST_MAX_ENTRIES));
}

// The result is untyped: its real class is the one that belongs to type, so the same type must
// accompany the pointer into the name, id and physical name helpers. Callers also check for null,
// which an unknown type yields.
void* AppLogicDevicesAt(AppLogic* logic, uint32_t type, size_t index)
{
    switch (type)
    {
        case DEVICE_TYPE_CAMERA:
            return RuxVideoCapturerManagerGetDevice(&logic->videoCapturerManager, index);
        case DEVICE_TYPE_MICROPHONE:
            return RuxAudioCapturerManagerGetDevice(&logic->audioCapturerManager, index);
        case DEVICE_TYPE_SPEAKER:
            return RuxAudioPlaybackManagerGetDevice(&logic->audioPlaybackManager, index);
        default:
            return nullptr;
    }
}

// Casts by type alone, so device must come from AppLogicDevicesAt with the same type. Callers test
// it for null first. The text returned is not copied here.
const char* AppLogicDevicesNameOf(uint32_t type, void* device)
{
    switch (type)
    {
        case DEVICE_TYPE_CAMERA:
            return RuxStringCStr(RuxVideoCapturerGetName(static_cast<RuxVideoCapturer*>(device)));
        case DEVICE_TYPE_MICROPHONE:
            return RuxAudioCapturerGetName(static_cast<RuxAudioCapturer*>(device));
        default:
            return RuxAudioPlaybackDeviceGetName(static_cast<RuxAudioPlaybackDevice*>(device));
    }
}

// Same contract as the name helper: matching type and a device already checked for null.
const char* AppLogicDevicesIdOf(uint32_t type, void* device)
{
    switch (type)
    {
        case DEVICE_TYPE_CAMERA:
            return RuxStringCStr(RuxVideoCapturerGetId(static_cast<RuxVideoCapturer*>(device)));
        case DEVICE_TYPE_MICROPHONE:
            return RuxAudioCapturerGetId(static_cast<RuxAudioCapturer*>(device));
        default:
            return RuxAudioPlaybackDeviceGetId(static_cast<RuxAudioPlaybackDevice*>(device));
    }
}

// For microphones and speakers only. A camera passed here would be cast to a playback device, so
// the caller keeps this out of its camera branch.
const char* AppLogicDevicesPhysicalNameOf(uint32_t type, void* device)
{
    if (type == DEVICE_TYPE_MICROPHONE)
        return RuxAudioCapturerGetPhysicalName(static_cast<RuxAudioCapturer*>(device));
    return RuxAudioPlaybackDeviceGetPhysicalName(static_cast<RuxAudioPlaybackDevice*>(device));
}

// Address of the manager embedded in AppLogic, handed to the selection manager as an untyped
// pointer. It stays valid only as long as logic does.
void* AppLogicDevicesManagerOf(AppLogic* logic, uint32_t type)
{
    switch (type)
    {
        case DEVICE_TYPE_CAMERA:
            return &logic->videoCapturerManager;
        case DEVICE_TYPE_MICROPHONE:
            return &logic->audioCapturerManager;
        default:
            return &logic->audioPlaybackManager;
    }
}

// Bounded copy that always terminates the result. Longer text is cut: with size 4, "Camera"
// becomes "Cam" plus the terminator. Null is stored as an empty string. size must be at least 1,
// since size - 1 would wrap around for 0.
void AppLogicDevicesCopy(char* out, size_t size, const char* text)
{
    if (!text)
        text = "";
    size_t length = strnlen(text, size - 1);
    memcpy(out, text, length);
    out[length] = '\0';
}

// Without a configuration the method reads as 0, which matches none of the values tested in this
// code (2 and 3).
uint32_t AppLogicDevicesMethod(AppLogic* logic)
{
    return logic->configuration ? AppConfigurationGetDeviceSelectionMethodV02(logic->configuration)
                                : 0;
}

void AppLogicDevicesStoreEcho(AppLogic* logic, bool on)
{
    if (logic->configuration)
        AppConfigurationSetEchoCancellation(logic->configuration, on);
}

// Text of one stored device entry. Null means there is no configuration, so callers must check the
// pointer before reading the text.
const char* AppLogicDevicesStoredAt(AppLogic* logic, uint32_t type, uint32_t index)
{
    if (!logic->configuration)
        return nullptr;
    switch (type)
    {
        case DEVICE_TYPE_CAMERA:
            return AppConfigurationGetCameraAt(logic->configuration, index);
        case DEVICE_TYPE_MICROPHONE:
            return AppConfigurationGetMicrophoneAt(logic->configuration, index);
        default:
            return AppConfigurationGetSpeakerAt(logic->configuration, index);
    }
}

uint32_t AppLogicDevicesStoredCount(AppLogic* logic, uint32_t type)
{
    if (!logic->configuration)
        return 0;
    switch (type)
    {
        case DEVICE_TYPE_CAMERA:
            return AppConfigurationGetNumCameras(logic->configuration);
        case DEVICE_TYPE_MICROPHONE:
            return AppConfigurationGetNumMicrophones(logic->configuration);
        default:
            return AppConfigurationGetNumSpeakers(logic->configuration);
    }
}

// The selected device's detail and index from the selection manager; false (logged) when either
// is missing.
bool AppLogicDevicesSelected(uint32_t type, AppLogicDevicesDetail& detail, uint32_t* index)
{
    if (!detail.built)
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "Failed to construct device detail for %s.",
                AppLogicDeviceTypeName(type));
        return false;
    }
    // Success does not prove that a device is chosen: the index may still be APP_LOGIC_NO_DEVICE
    // or lie beyond the current list, so callers check it themselves.
    if (!DeviceSelectionManagerGetSelectedDeviceDetails(type, &detail.detail, index))
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "Failed to get selected device for %s.",
                AppLogicDeviceTypeName(type));
        return false;
    }
    return true;
}

// Common route for pushing a list into the selection manager. list->deviceType must be set,
// because it also picks the SDK manager passed along. The two literal false arguments are the same
// for every caller; the three named flags decide how the selection is treated.
bool AppLogicDevicesSetList(AppLogic* logic, const DeviceListRecord* list, bool useListSelection,
                            bool retainPrevious, bool forceReselect)
{
    return DeviceSelectionManagerSetNewDeviceList(
        logic->allocator, list, useListSelection, false, retainPrevious, false, forceReselect,
        AppLogicDevicesManagerOf(logic, list->deviceType));
}

// The name of the selected device from the configuration (before) or the manager (after).
void AppLogicDevicesSelectedName(AppLogic* logic, uint32_t type, bool fromConfiguration,
                                 AppLogicDevicesString& name)
{
    if (fromConfiguration)
        NabroClientDeviceSelectionManagerGetSelectedDeviceNameFromConfiguration(logic->allocator,
                                                                                type, &name.text);
    else
        DeviceSelectionManagerGetSelectedDeviceName(type, &name.text);
}

// The selected microphone and speaker, taken before and after a step, tell whether the pair
// changed.
struct AppLogicDevicesAudioPair
{
    AppLogic* logic;
    AppLogicDevicesString oldMic, newMic, oldSpk, newSpk;
    explicit AppLogicDevicesAudioPair(AppLogic* l)
        : logic(l),
          oldMic(l->allocator),
          newMic(l->allocator),
          oldSpk(l->allocator),
          newSpk(l->allocator)
    {
    }
    // All four strings are checked, even though each step uses only two, so a comparison never
    // runs on a half-built pair. The first missing one is logged.
    bool Ready()
    {
        const char* missing = !oldMic.built   ? "oldMic"
                              : !newMic.built ? "newMic"
                              : !oldSpk.built ? "oldSpk"
                              : !newSpk.built ? "newSpk"
                                              : nullptr;
        if (missing)
            RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(),
                    "RuxStringConstructDefault() returned error for %s!", missing);
        return !missing;
    }
    // Call this ahead of the step to be judged: it records the names held in the configuration,
    // which are the baseline for ChangedAfter.
    void Before()
    {
        if (!Ready())
            return;
        AppLogicDevicesSelectedName(logic, DEVICE_TYPE_MICROPHONE, true, oldMic);
        AppLogicDevicesSelectedName(logic, DEVICE_TYPE_SPEAKER, true, oldSpk);
    }
    // Reads the names from the selection manager, not the configuration, and compares them with
    // the baseline. One differing name, microphone or speaker, is enough. If the strings could not
    // be built the answer is false, so the caller treats the pair as unchanged.
    bool ChangedAfter()
    {
        if (!Ready())
            return false;
        AppLogicDevicesSelectedName(logic, DEVICE_TYPE_MICROPHONE, false, newMic);
        AppLogicDevicesSelectedName(logic, DEVICE_TYPE_SPEAKER, false, newSpk);
        return !DeviceSelectionDBIsSameDeviceName(DEVICE_TYPE_MICROPHONE, oldMic.CStr(),
                                                  newMic.CStr()) ||
               !DeviceSelectionDBIsSameDeviceName(DEVICE_TYPE_SPEAKER, oldSpk.CStr(),
                                                  newSpk.CStr());
    }
};

// One type's start-up update; true when the audio pair changed.
bool AppLogicDevicesStartUpType(AppLogic* logic, uint32_t type, const char* failure)
{
    // The selection manager is given the SDK manager's address first, before any list for this
    // type is compared or set.
    DeviceSelectionManagerUpdateSDKDeviceManagerPtr(logic->allocator, type,
                                                    AppLogicDevicesManagerOf(logic, type));
    AppLogicDevicesAudioPair pair(logic);
    bool audio = type != DEVICE_TYPE_CAMERA;
    if (audio)
        pair.Before();
    // The record carries a full array of entries with their text buffers, so it is kept off the
    // stack.
    auto list = std::make_unique<DeviceListRecord>();
    bool updated = true;
    // True from the audit means the selection manager already knows these devices and any
    // difference in order has been dealt with, so nothing is pushed and updated stays true.
    if (!LogicAuditDeviceList(logic, type, list.get()))
    {
        // Refills the list and replaces its selectedIndex with the position of the device stored
        // in the configuration. The result becomes the retain flag, so this has to run before the
        // list is set.
        bool retain = LogicIsCurrentSelectedDeviceInDeviceList(logic, type, list.get());
        updated = AppLogicDevicesSetList(logic, list.get(), false, retain, false);
        if (!updated)
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), failure);
    }
    // Cameras always give false, as they play no part in echo cancellation. A failed update also
    // gives false, without asking for the new names.
    return audio && updated && pair.ChangedAfter();
}

// Whether the stored list of a type is in the old text form (only its first entry tells).
bool IsCurrentDeviceListInOldFormat(AppLogic* logic, uint32_t type)
{
    if (!AppLogicDevicesKnownType(type))
    {
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Unknown device type %u", type);
        return false;
    }
    // Nothing stored means nothing to convert, so an empty list does not count as old.
    if (AppLogicDevicesStoredCount(logic, type) == 0)
        return false;
    AppLogicDevicesDetail detail(logic->allocator);
    if (!detail.built)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "DeviceDetailConstructDefault failed.");
        return false;
    }
    const char* first = AppLogicDevicesStoredAt(logic, type, 0);
    uint32_t typeCode = 0;
    // The parse itself is the test: text that yields a device detail is the new form. A null or
    // unparsable first entry counts as old. The parsed detail is thrown away.
    bool newForm =
        first && DeviceSelectionGetDeviceDetailFromText(first, &detail.detail, &typeCode);
    RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Stored device details for %s is in %s format.",
            AppLogicDeviceTypeName(type), newForm ? "new" : "old");
    return !newForm;
}
}  // namespace

// Returns string literals, so the result needs no release and can be used in log lines without a
// null check, even for an unknown type.
const char* AppLogicDeviceTypeName(uint32_t type)
{
    switch (type)
    {
        case DEVICE_TYPE_SPEAKER:
            return "speaker";
        case DEVICE_TYPE_MICROPHONE:
            return "microphone";
        case DEVICE_TYPE_CAMERA:
            return "camera";
        default:
            return "unknown";
    }
}

// Fills list from the SDK manager. The caller sets list->deviceType beforehand; everything else is
// overwritten. A size that does not match the record returns 2 and leaves it untouched. An unknown
// type returns 0 with a zeroed, empty list.
uint32_t GetDevicesFromManager(AppLogic* logic, DeviceListRecord* list, size_t size)
{
    if (size != sizeof(DeviceListRecord))
        return 2;
    // Saved first because the memset below clears the whole record, including this input.
    uint32_t type = list->deviceType;
    memset(list, 0, sizeof(*list));
    list->deviceType = type;
    if (!AppLogicDevicesKnownType(type))
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "unknown device type %u!", type);
        return 0;
    }
    // This index comes from the selection manager, so it need not point at the same device in the
    // list built below. Callers that need a matching index work it out again. The cast would turn
    // -1 into 4294967295, which fails any later range check.
    list->selectedIndex = static_cast<uint32_t>(DeviceSelectionManagerGetSelectedDeviceIndex(type));
    uint32_t count = AppLogicDevicesCount(logic, type);
    uint32_t filled = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        void* device = AppLogicDevicesAt(logic, type, i);
        if (type == DEVICE_TYPE_CAMERA)
        {
            // Only usable cameras are listed, so the count is the number copied.
            if (!device || RuxVideoCapturerIsDisabled(static_cast<RuxVideoCapturer*>(device)))
                continue;
        }
        // Cameras are packed while other types keep their SDK position. With cameras A, disabled B
        // and C, the entries are A and C and the count is 2, so C sits at 1 here but at 2 in the
        // SDK. A null microphone or speaker keeps its slot as a zeroed entry so that later indices
        // do not shift.
        DeviceListEntry& entry = list->entries[type == DEVICE_TYPE_CAMERA ? filled : i];
        ++filled;
        if (!device)
            continue;
        const char* name = AppLogicDevicesNameOf(type, device);
        AppLogicDevicesCopy(entry.name, sizeof(entry.name), name);
        AppLogicDevicesCopy(entry.id, sizeof(entry.id), AppLogicDevicesIdOf(type, device));
        // Assigned first, with the type bit added afterwards by OR; the other order would lose the
        // bit. Cameras get no type bit.
        entry.properties = DeviceSelectionIsPreferredDevice(type, entry.name) ? 1 : 0;
        if (type == DEVICE_TYPE_MICROPHONE)
            entry.properties |= DEVICE_PROPERTY_MICROPHONE;
        else if (type == DEVICE_TYPE_SPEAKER)
            entry.properties |= DEVICE_PROPERTY_SPEAKER;
    }
    list->count = type == DEVICE_TYPE_CAMERA ? filled : count;
    return 0;
}

// Compares the SDK's list with the selection manager's and leaves the SDK list in list. False
// means the devices themselves differ and the caller has to push the new list. True means they are
// the same devices; if only the positions differed, the list has been pushed again here. A failure
// of that push is logged and the answer is still true.
bool LogicAuditDeviceList(AppLogic* logic, uint32_t type, DeviceListRecord* list)
{
    list->deviceType = type;
    GetDevicesFromManager(logic, list, sizeof(*list));
    if (!DeviceSelectionManagerIsSameDeviceList(list))
        return false;
    if (DeviceSelectionManagerExactSameToSdkDeviceList(list))
        return true;
    RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
            "SDK device list index is different w.r.t device selection manager for %s",
            AppLogicDeviceTypeName(type));
    // The selection has to be carried over by identity, since its old index refers to the old
    // order. If the manager holds A, B with 1 selected and the SDK now reports B, A, the loop
    // finds B at 0.
    uint32_t found = APP_LOGIC_NO_DEVICE;
    AppLogicDevicesDetail detail(logic->allocator);
    uint32_t selected = APP_LOGIC_NO_DEVICE;
    // An index outside the manager's own list is no real selection, so found stays at
    // APP_LOGIC_NO_DEVICE.
    if (detail.built &&
        DeviceSelectionManagerGetSelectedDeviceDetails(type, &detail.detail, &selected) &&
        selected < DeviceSelectionManagerGetNumDevices(type))
    {
        for (uint32_t i = 0; i < list->count; ++i)
            if (strcasecmp(list->entries[i].name, detail.Name()) == 0 &&
                strcasecmp(list->entries[i].id, detail.Id()) == 0)
            {
                found = i;
                break;
            }
    }
    list->selectedIndex = found;
    // The list's own selectedIndex is to be used, as it was just recomputed for the new order, and
    // a reselect is forced.
    if (!AppLogicDevicesSetList(logic, list, true, false, true))
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                "Failed to update %s list to device selection manager",
                AppLogicDeviceTypeName(type));
    return true;
}

// Looks for the device selected in the configuration, not in the selection manager, among the
// SDK's devices. list is an output as well: past the first two checks it is refilled even when the
// answer is false, and its selectedIndex is then APP_LOGIC_NO_DEVICE.
bool LogicIsCurrentSelectedDeviceInDeviceList(AppLogic* logic, uint32_t type,
                                              DeviceListRecord* list)
{
    if (!list)
    {
        RUX_LOG_TEXT(RUX_LOG_DEBUG, AppLogicCategory(), "Invalid parameter");
        return false;
    }
    if (!AppLogicDevicesKnownType(type))
    {
        RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Unknown device type %u", type);
        return false;
    }
    list->deviceType = type;
    GetDevicesFromManager(logic, list, sizeof(*list));
    // Drops the selection manager's index that the fill put there, so that an early return cannot
    // leave it behind as if it were the match.
    list->selectedIndex = APP_LOGIC_NO_DEVICE;
    int32_t stored = NabroClientDeviceSelectionManagerGetSelectedDeviceIndexFromConfiguration(
        logic->allocator, type);
    // Stored entries are read only at positions 0 to 29. An index outside that range, such as a
    // negative one, becomes empty text and ends in false below.
    const char* text = stored >= 0 && stored <= 29
                           ? AppLogicDevicesStoredAt(logic, type, static_cast<uint32_t>(stored))
                           : "";
    if (!text || !*text)
        return false;
    AppLogicDevicesDetail detail(logic->allocator);
    uint32_t typeCode = 0;
    // Text that does not parse into a device detail gives no name to look for, so the device
    // counts as not found.
    if (!detail.built || !DeviceSelectionGetDeviceDetailFromText(text, &detail.detail, &typeCode))
        return false;
    for (uint32_t i = 0; i < list->count; ++i)
        if (DeviceSelectionDBIsSameDeviceName(type, list->entries[i].name, detail.Name()))
        {
            list->selectedIndex = i;
            return true;
        }
    return false;
}

// Start-up sequence: bring each type's list in line with the SDK, apply the default audio devices
// if that method is active, settle echo cancellation once for the final pair, then refresh the
// local copies.
void UpdateDeviceSelectionManager(AppLogic* logic)
{
    AppLogicDevicesStartUpType(logic, DEVICE_TYPE_CAMERA,
                               "Failed to update camera device list to device selection manager");
    bool changed = AppLogicDevicesStartUpType(
        logic, DEVICE_TYPE_MICROPHONE,
        "Failed to update microphone device list to device selection manager");
    // The |= form matters: the speaker update runs whether or not the microphone step reported a
    // change, which a short-circuiting || would prevent.
    changed |= AppLogicDevicesStartUpType(
        logic, DEVICE_TYPE_SPEAKER,
        "Failed to update speaker device list to device selection manager");
    // Method 2 follows the operating system's default audio devices, so the choice made by the
    // list updates may be replaced here. A new pair takes its own baseline to detect that, and a
    // failed selection adds no change.
    if (AppLogicDevicesMethod(logic) == 2)
    {
        AppLogicDevicesAudioPair pair(logic);
        pair.Before();
        if (!DeviceSelectionManagerSelectDefaultAudioDevices(false))
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                         "Failed find OS default audio devices during initialization");
        else
            changed |= pair.ChangedAfter();
    }
    // Done after both audio types, since the decision depends on the microphone and speaker
    // together; deciding between the two updates could judge a mixed pair.
    if (changed)
        LogicUpdateEchoCancellationSetting(logic, false);
    // Refreshed whether or not a selection changed, because the local copies mirror the SDK lists
    // and not the choice.
    LogicRefreshLocalDeviceList(logic, DEVICE_TYPE_CAMERA);
    LogicRefreshLocalDeviceList(logic, DEVICE_TYPE_MICROPHONE);
    LogicRefreshLocalDeviceList(logic, DEVICE_TYPE_SPEAKER);
}

// Rebuilds the stored lists that are still in the old text form by pushing the current SDK list
// through the selection manager. Types with an empty or already new list are skipped, and a
// failure for one type does not stop the others.
void AppLogicValidateDeviceList(AppLogic* logic)
{
    static const struct
    {
        uint32_t type;
        const char* failure;
    } kTypes[] = {
        {DEVICE_TYPE_CAMERA, "Failed to correct camera device list from old format."},
        {DEVICE_TYPE_MICROPHONE, "Failed to correct microphone device list from old format."},
        {DEVICE_TYPE_SPEAKER, "Failed to correct speaker device list from old format."},
    };
    bool managerReady = false;
    bool audioCorrected = false;
    auto list = std::make_unique<DeviceListRecord>();
    auto lookup = std::make_unique<DeviceListRecord>();
    for (const auto& entry : kTypes)
    {
        if (!IsCurrentDeviceListInOldFormat(logic, entry.type))
            continue;
        // Initialised only once a list needs correcting, and not again after success. If it
        // returns false, the next type that needs correcting tries again.
        if (!managerReady)
            managerReady = DeviceSelectionManagerInitialize(logic->allocator, false);
        // Two records are needed: the audit fills list, while the look-up fills lookup with the
        // index of the configured device. Only lookup is pushed, and its own selection is used
        // when the audit found different devices.
        bool audited = LogicAuditDeviceList(logic, entry.type, list.get());
        bool retain = LogicIsCurrentSelectedDeviceInDeviceList(logic, entry.type, lookup.get());
        if (!AppLogicDevicesSetList(logic, lookup.get(), !audited, retain, false))
        {
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(), entry.failure);
            continue;
        }
        // Counts only after a successful push, as a failed one has already moved on to the next
        // type.
        audioCorrected |= entry.type != DEVICE_TYPE_CAMERA;
    }
    if (audioCorrected)
        LogicUpdateEchoCancellationSetting(logic, false);
}

// Decides from the selected microphone and speaker. A pair for which cancellation is not
// recommended turns it off, whatever force says. For other pairs an enabled setting is left alone,
// and a disabled one is turned on only for method 2 or 3, or with force.
void LogicUpdateEchoCancellationSetting(AppLogic* logic, bool force)
{
    uint32_t indices[2] = {APP_LOGIC_NO_DEVICE, APP_LOGIC_NO_DEVICE};
    // The order is part of the contract with the recommendation check below, which receives the
    // microphone index first and the speaker index second.
    const uint32_t types[2] = {DEVICE_TYPE_MICROPHONE, DEVICE_TYPE_SPEAKER};
    for (int i = 0; i < 2; ++i)
    {
        AppLogicDevicesDetail detail(logic->allocator);
        // With either device missing there is no pair to judge, so the function leaves the current
        // setting and the stored one as they are.
        if (!AppLogicDevicesSelected(types[i], detail, &indices[i]))
            return;
        if (indices[i] == APP_LOGIC_NO_DEVICE)
        {
            RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(),
                    "Attempt to change echo cancellation failed becasue no %s is selected.",
                    AppLogicDeviceTypeName(types[i]));
            return;
        }
    }
    bool inCall = logic->callState.load() != APP_STATE_IDLE;
    bool enabled = DeviceSelectionManagerEchoCancellationEnabled();
    if (DeviceSelectionManagerIsEchoCancellationNotRecommended(indices[0], indices[1]))
    {
        if (enabled)
        {
            // This call sets echo cancellation and gain control together, so the current gain
            // control value is read and passed back to keep it unchanged.
            if (DeviceSelectionManagerSetAudioSetting(false, DeviceSelectionManagerAgcEnabled(),
                                                      inCall))
                RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                             "Echo cancellation is disabled for the selected pair of recommended "
                             "audio devices");
            else
                RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                             "Failed to disable echo cancellation on device manager DB");
        }
        else
        {
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Echo cancellation kept disabled for the selected pair of recommended "
                         "audio devices");
        }
        // Outside the inner branches on purpose of the result: the configuration records false
        // whether cancellation was just disabled, was already off, or could not be disabled in the
        // selection manager.
        AppLogicDevicesStoreEcho(logic, false);
        return;
    }
    if (enabled)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "Selected pair of audio devices are not recommended. Echo cancellation "
                     "remain enabled(default or current user setting)");
        return;
    }
    uint32_t method = AppLogicDevicesMethod(logic);
    // With other methods a disabled setting may be the user's own choice, so it stays off unless
    // the caller forces the change.
    if (method == 2 || method == 3 || force)
    {
        AppLogicDevicesStoreEcho(logic, true);
        if (DeviceSelectionManagerSetAudioSetting(true, DeviceSelectionManagerAgcEnabled(), inCall))
            RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                         "Echo cancellation is enabled for the selected pair of non-recommended "
                         "audio devices");
        else
            RUX_LOG_TEXT(RUX_LOG_WARNING, AppLogicCategory(),
                         "Failed to enable echo cancellation on device manager DB");
        return;
    }
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                 "Selected pair of audio devices are not recommended. Echo cancellation is kept "
                 "disabled(default or current user setting)");
}

// Copies names and state out of the SDK managers so that later requests can be answered from
// AppLogic alone. Unlike GetDevicesFromManager, it keeps disabled cameras in place and marks them
// suspended, so positions here match the SDK's.
void LogicRefreshLocalDeviceList(AppLogic* logic, uint32_t type)
{
    if (!AppLogicDevicesKnownType(type))
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "unknown device type %u!", type);
        return;
    }
    uint32_t count = AppLogicDevicesCount(logic, type);
    // Held until the function returns, so that readers taking the same mutex never see new entries
    // with an old count or the reverse.
    RuxMutexGuard guard(&logic->localDeviceListMutex);
    for (uint32_t i = 0; i < count; ++i)
    {
        void* device = AppLogicDevicesAt(logic, type, i);
        // A missing device still takes its slot, with an empty name, so the devices after it keep
        // their index.
        const char* name = device ? AppLogicDevicesNameOf(type, device) : "";
        switch (type)
        {
            case DEVICE_TYPE_CAMERA:
            {
                AppLocalCamera& entry = logic->localCameraList.entries[i];
                AppLogicDevicesCopy(entry.name, sizeof(entry.name), name);
                entry.suspended =
                    device && RuxVideoCapturerIsDisabled(static_cast<RuxVideoCapturer*>(device));
                break;
            }
            case DEVICE_TYPE_MICROPHONE:
            {
                AppLocalMicrophone& entry = logic->localMicList.entries[i];
                AppLogicDevicesCopy(entry.name, sizeof(entry.name), name);
                AppLogicDevicesCopy(entry.physicalName, sizeof(entry.physicalName),
                                    device ? AppLogicDevicesPhysicalNameOf(type, device) : "");
                // The operating system's own echo cancellation cannot be asked for here.
                entry.osEchoCancellation = 0;
                break;
            }
            default:
            {
                AppLocalSpeaker& entry = logic->localSpeakerList.entries[i];
                AppLogicDevicesCopy(entry.name, sizeof(entry.name), name);
                AppLogicDevicesCopy(entry.physicalName, sizeof(entry.physicalName),
                                    device ? AppLogicDevicesPhysicalNameOf(type, device) : "");
                break;
            }
        }
    }
    // Entries beyond the new count keep their old text. Readers must stop at count: if a list
    // shrinks from 3 to 2, the third entry is stale.
    if (type == DEVICE_TYPE_CAMERA)
        logic->localCameraList.count = count;
    else if (type == DEVICE_TYPE_MICROPHONE)
        logic->localMicList.count = count;
    else
        logic->localSpeakerList.count = count;
}

// Answers from the local copy under its mutex, without asking the SDK, so the result is as fresh
// as the last refresh. The first name that matches, ignoring case, decides; a null or unknown name
// counts as not suspended.
bool LogicIsLocalCameraSuspended(AppLogic* logic, const char* name)
{
    if (!name)
        return false;
    RuxMutexGuard guard(&logic->localDeviceListMutex);
    for (uint32_t i = 0; i < logic->localCameraList.count; ++i)
        if (strcasecmp(logic->localCameraList.entries[i].name, name) == 0)
            return logic->localCameraList.entries[i].suspended != 0;
    return false;
}

// Returns the SDK index of the selected device, or APP_LOGIC_NO_DEVICE. It first brings the
// selection manager up to date with the SDK, then checks the manager's index against the device's
// name and id, because the two lists can number the same device differently.
uint32_t LogicSelectDevice(AppLogic* logic, uint32_t type)
{
    auto list = std::make_unique<DeviceListRecord>();
    uint32_t count;
    {
        if (!LogicAuditDeviceList(logic, type, list.get()))
        {
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                    "SDK device list is different w.r.t device selection manager for %s",
                    AppLogicDeviceTypeName(type));
            // The devices have changed, so an index copied from the old selection would mean
            // nothing in this list. It is cleared before the push, and the selected device is
            // asked for again afterwards.
            list->selectedIndex = APP_LOGIC_NO_DEVICE;
            if (!AppLogicDevicesSetList(logic, list.get(), false, false, false))
                RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                        "Failed to update %s list to device selection manager",
                        AppLogicDeviceTypeName(type));
        }
        count = list->count;
    }
    AppLogicDevicesDetail detail(logic->allocator);
    uint32_t selected = APP_LOGIC_NO_DEVICE;
    if (!AppLogicDevicesSelected(type, detail, &selected))
        return APP_LOGIC_NO_DEVICE;
    const char* typeName = AppLogicDeviceTypeName(type);
    if (selected < count)
    {
        // For cameras the two indices can differ even with nothing reordered. If SDK camera 0 is
        // disabled and camera 1 is chosen, the packed list holds it at 0 while this look-up
        // returns 1. Name and id give the number the SDK understands.
        uint32_t found =
            GetSDKDeviceIndexByDeviceNameAndId(logic, type, detail.Name(), detail.Id());
        if (found == selected)
        {
            // The stored choice where it was: routine at every call's start, whose camera,
            // microphone and speaker lines name the device taken.
            RUX_LOG(RUX_LOG_DEBUG, AppLogicCategory(), "Device %s at index %d (%s) is selected",
                    typeName, static_cast<int>(found), detail.Name());
            return found;
        }
        // The look-up takes the first match, which may be another device with the same name. If it
        // answers 0 but the device at the selected index 2 carries the chosen name too, index 2 is
        // kept. Disabled cameras give null here and so never win.
        const char* atSelected = GetSDKDeviceNameAtIndex(logic, type, selected);
        if (atSelected && *atSelected &&
            DeviceSelectionDBIsSameDeviceName(type, atSelected, detail.Name()))
        {
            RUX_LOG(RUX_LOG_INFO, AppLogicCategory(),
                    "Device %s at index %d and %d are same (%s). So seelcting device at index %d",
                    typeName, static_cast<int>(found), static_cast<int>(selected), detail.Name(),
                    static_cast<int>(selected));
            return selected;
        }
        // The name at the selected index did not fit, so the look-up decides; this may be
        // APP_LOGIC_NO_DEVICE.
        return found;
    }
    // The index lies outside the current list, but a name is still known, so the device can be
    // found by identity alone.
    if (*detail.Name())
    {
        uint32_t found =
            GetSDKDeviceIndexByDeviceNameAndId(logic, type, detail.Name(), detail.Id());
        RUX_LOG(RUX_LOG_INFO, AppLogicCategory(), "Device %s at index %d (%s) is selected",
                typeName, static_cast<int>(found), detail.Name());
        return found;
    }
    RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
            "Selected device for %s at index %u is not currect device selection", typeName,
            selected);
    return APP_LOGIC_NO_DEVICE;
}

// Finds the selected device in the SDK list without auditing or pushing any list, so the selection
// manager is left as it is. Matching is by name only, and a suspended camera is never returned.
uint32_t LogicSelectDeviceInSDKDeviceManager(AppLogic* logic, uint32_t type)
{
    AppLogicDevicesDetail detail(logic->allocator);
    uint32_t selected = APP_LOGIC_NO_DEVICE;
    if (!AppLogicDevicesSelected(type, detail, &selected))
        return APP_LOGIC_NO_DEVICE;
    uint32_t count = AppLogicDevicesCount(logic, type);
    // Logs as well as answers, so it is called only once the name has matched. Types other than
    // camera are never suspended.
    auto suspended = [&](void* device)
    {
        if (type != DEVICE_TYPE_CAMERA ||
            !RuxVideoCapturerIsDisabled(static_cast<RuxVideoCapturer*>(device)))
            return false;
        RUX_LOG(RUX_LOG_ERROR, AppLogicCategory(),
                "Selected device %s for %s is a suspended device", detail.Name(),
                AppLogicDeviceTypeName(type));
        return true;
    };
    // The selected position is tried first so that, among devices with the same name, the chosen
    // one is preferred over the first in the list.
    if (selected < count)
    {
        void* device = AppLogicDevicesAt(logic, type, selected);
        if (device &&
            DeviceSelectionDBIsSameDeviceName(type, AppLogicDevicesNameOf(type, device),
                                              detail.Name()) &&
            !suspended(device))
            return selected;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        void* device = AppLogicDevicesAt(logic, type, i);
        if (!device || !DeviceSelectionDBIsSameDeviceName(type, AppLogicDevicesNameOf(type, device),
                                                          detail.Name()))
            continue;
        // The first device with the right name settles the search. If it is a suspended camera the
        // result is no device, and later entries are not tried.
        return suspended(device) ? APP_LOGIC_NO_DEVICE : i;
    }
    return APP_LOGIC_NO_DEVICE;
}

// Maps a device's name and id to its current SDK index, leaving the comparison to
// DeviceSelectionIsSameDevice. The first match ends the search: when it is a disabled camera the
// answer is APP_LOGIC_NO_DEVICE, the same as for no match.
uint32_t GetSDKDeviceIndexByDeviceNameAndId(AppLogic* logic, uint32_t type, const char* name,
                                            const char* id)
{
    if (!AppLogicDevicesKnownType(type))
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "Invalid device type %d for device %s",
                static_cast<int>(type), name ? name : "");
        return APP_LOGIC_NO_DEVICE;
    }
    uint32_t count = AppLogicDevicesCount(logic, type);
    for (uint32_t i = 0; i < count; ++i)
    {
        void* device = AppLogicDevicesAt(logic, type, i);
        if (!device ||
            !DeviceSelectionIsSameDevice(type, name, id, AppLogicDevicesNameOf(type, device),
                                         AppLogicDevicesIdOf(type, device)))
            continue;
        if (type == DEVICE_TYPE_CAMERA &&
            RuxVideoCapturerIsDisabled(static_cast<RuxVideoCapturer*>(device)))
        {
            RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                    "Found selected camera %s camera is in disabled state", name);
            return APP_LOGIC_NO_DEVICE;
        }
        return i;
    }
    return APP_LOGIC_NO_DEVICE;
}

// Null covers every case without a usable name: unknown type, index past the limited count, empty
// slot or disabled camera. Otherwise the text is returned without a copy, so use it before the
// device list can change.
const char* GetSDKDeviceNameAtIndex(AppLogic* logic, uint32_t type, uint32_t index)
{
    if (!AppLogicDevicesKnownType(type))
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(), "Invalid device type %d",
                static_cast<int>(type));
        return nullptr;
    }
    if (index >= AppLogicDevicesCount(logic, type))
        return nullptr;
    void* device = AppLogicDevicesAt(logic, type, index);
    if (!device || (type == DEVICE_TYPE_CAMERA &&
                    RuxVideoCapturerIsDisabled(static_cast<RuxVideoCapturer*>(device))))
        return nullptr;
    return AppLogicDevicesNameOf(type, device);
}

uint32_t LogicGetSelectedDevice(AppLogic* logic, uint32_t type)
{
    AppLogicDevicesDetail detail(logic->allocator);
    uint32_t selected = APP_LOGIC_NO_DEVICE;
    if (!AppLogicDevicesSelected(type, detail, &selected))
        return APP_LOGIC_NO_DEVICE;
    // Checks only that the index is within 0 to 29, the range also used for stored entries. It
    // does not confirm that the SDK still has a device there; LogicSelectDevice does that
    // matching.
    if (selected > 29)
    {
        RUX_LOG(RUX_LOG_WARNING, AppLogicCategory(),
                "Selected device for %s at index %u is not currect device selection",
                AppLogicDeviceTypeName(type), selected);
        return APP_LOGIC_NO_DEVICE;
    }
    return selected;
}

// Switching on only logs. Switching off clears the camera, microphone and speaker remembered for
// kiosk mode, so an old choice does not come back when the mode is next enabled.
void LogicControlKioskDeviceSelectionMethod(AppLogic* logic, bool on)
{
    if (on)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Kiosk device selection method is enabled.");
        return;
    }
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(), "Kiosk device selection method is disabled.");
    if (logic->configuration)
        AppConfigurationSetSelectedCameraKioskMode(logic->configuration, "");
    if (logic->configuration)
        AppConfigurationSetSelectedMicKioskMode(logic->configuration, "");
    if (logic->configuration)
        AppConfigurationSetSelectedSpkKioskMode(logic->configuration, "");
}

// The remembered microphone and speaker are cleared in both directions, on and off, so each switch
// starts without an earlier choice. There is no camera counterpart here.
void LogicControlOSDefaultDeviceSelectionMethod(AppLogic* logic, bool on)
{
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                 on ? "OS default device selection method is enabled."
                    : "OS default device selection method is disabled.");
    if (logic->configuration)
        AppConfigurationSetSelectedMicOsDefaultMode(logic->configuration, "");
    if (logic->configuration)
        AppConfigurationSetSelectedSpkOsDefaultMode(logic->configuration, "");
}

// Clears the same two stored choices as the OS default method, but only when switched off;
// switching on keeps what is stored.
void LogicControlOverrideOSDefaultDeviceSelectionMethod(AppLogic* logic, bool on)
{
    if (on)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                     "Override OS default device selection method is enabled.");
        return;
    }
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                 "Override OS default device selection method is disabled.");
    if (logic->configuration)
        AppConfigurationSetSelectedMicOsDefaultMode(logic->configuration, "");
    if (logic->configuration)
        AppConfigurationSetSelectedSpkOsDefaultMode(logic->configuration, "");
}

// Unlike the other methods this one has no stored choice to clear, so the switch only leaves a log
// line and does not touch the configuration.
void LogicControlHistoryDeviceSelectionMethod(AppLogic*, bool on)
{
    RUX_LOG_TEXT(RUX_LOG_INFO, AppLogicCategory(),
                 on ? "User selection history based device selection method is enabled."
                    : "User selection history based device selection method is disabled.");
}
