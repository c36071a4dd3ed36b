#pragma once
// The device selection manager: for each device type (camera, microphone, speaker) the list of
// devices the client currently sees and which one of them is selected, kept in the configuration
// store across runs. It re-selects when the client core hands it a new list, applies the user's
// choice, records choices in the selection history, and keeps the echo-cancellation and
// gain-control settings of the selected microphone.
//
// Threads: each current list has a recursive mutex; an operation on a microphone or speaker takes
// the microphone list's mutex before the speaker list's, and the history's mutex after both. The
// module state (list handles, ready flag, change policy) is set up and torn down by one thread.
//
// Log category "App".

#include <stddef.h>
#include <stdint.h>

#include "AppConfiguration.h"
#include "DeviceDetail.h"

#define DEVICE_LIST_MAX_ENTRIES 30u
#define DEVICE_LIST_NAME_SIZE 128u
#define DEVICE_LIST_ID_SIZE 257u

// One device as the client core hands it over: NUL-terminated texts within their fields.
struct DeviceListEntry
{
    char name[DEVICE_LIST_NAME_SIZE];
    char id[DEVICE_LIST_ID_SIZE];
    uint32_t properties;
    uint8_t reserved[4];  // always zero
};

// A whole list of one type by value. selectedIndex given to the manager names the previous choice
// (used with useListSelection); given back it is the selection, 30 for none, 0xFFFFFFFF when the
// list is empty.
struct DeviceListRecord
{
    DeviceListEntry entries[DEVICE_LIST_MAX_ENTRIES];
    uint32_t count;
    uint32_t selectedIndex;
    uint32_t deviceType;
};

// The client core fills and reads these records field by field: their layout is fixed.
static_assert(offsetof(DeviceListEntry, name) == 0);
static_assert(offsetof(DeviceListEntry, id) == 128);
static_assert(offsetof(DeviceListEntry, properties) == 388);
static_assert(offsetof(DeviceListEntry, reserved) == 392);
static_assert(sizeof(DeviceListEntry) == 396);
static_assert(offsetof(DeviceListRecord, entries) == 0);
static_assert(offsetof(DeviceListRecord, count) == 11880);
static_assert(offsetof(DeviceListRecord, selectedIndex) == 11884);
static_assert(offsetof(DeviceListRecord, deviceType) == 11888);
static_assert(sizeof(DeviceListRecord) == 11892);

#define DEVICE_LIST_EMPTY_SELECTION 0xFFFFFFFFu

// The configuration store the manager reads and writes (and hands to the history as well): the
// client library's start gives its one store before DeviceSelectionManagerInitialize, its stop
// gives null after DeviceSelectionManagerUninitialize.
void DeviceSelectionManagerSetConfiguration_(AppConfiguration* configuration);

// ---- Lifecycle ----
// Called by the host before the library starts: the preferred-device rule runs before (1) or
// after (0) the other fallbacks, before and after the first automatic audio choice. Values above 1
// become 1, below 0 become 0.
void NabroClientSetDeviceListChangePolicy(int32_t before, int32_t after);
// Both switches 1, as when the host sets no policy.
void DeviceSelectionManagerResetListChangePolicy(void);
// For tests: the module as at process start (not ready, no host policy, switches 1).
void DeviceSelectionManagerResetForTest_(void);
// For tests: the two switches now in force.
void DeviceSelectionManagerGetListChangePolicy_(int32_t* before, int32_t* after);
// Full: reads the history and rebuilds the three lists from the configuration. Not full: only
// makes the manager ready. Always true.
bool DeviceSelectionManagerInitialize(RuxAllocator* allocator, bool full);
// Destroys the three lists and the histories. Always true.
bool DeviceSelectionManagerUninitialize(RuxAllocator* allocator);
// Registers the SDK device manager of a type (RuxVideoCapturerManager, RuxAudioCapturerManager,
// RuxAudioPlaybackManager), creating the list if needed. False for no manager, an unknown type or
// a list that cannot be created.
bool DeviceSelectionManagerUpdateSDKDeviceManagerPtr(RuxAllocator* allocator, uint32_t type,
                                                     void* manager);

// ---- Lists ----
// Adopts a new list of the record's type and re-selects. False only for missing arguments, an
// unknown type, a manager that is not ready or a list that cannot be created.
bool DeviceSelectionManagerSetNewDeviceList(RuxAllocator* allocator, const DeviceListRecord* record,
                                            bool useListSelection, bool initializing,
                                            bool retainPrevious, bool keepSelection,
                                            bool forceReselect, void* manager);
bool DeviceSelectionManagerGetAllDeviceDetails(uint32_t type, DeviceListRecord* record);
// 0 for an absent list, 31 for an unknown type.
uint32_t DeviceSelectionManagerGetNumDevices(uint32_t type);
// Valid while the list is unchanged; null past the end, for an absent list or an unknown type.
const char* DeviceSelectionManagerGetDeviceNameAtIndex(uint32_t type, uint32_t index);
uint32_t DeviceSelectionManagerGetDeviceIndexByName(uint32_t type, const char* name);
// detail is constructed by the caller; index may be null.
bool DeviceSelectionManagerGetSelectedDeviceDetails(uint32_t type, DeviceDetail* detail,
                                                    uint32_t* index);
bool DeviceSelectionManagerGetSelectedDeviceName(uint32_t type, RuxString* name);
bool DeviceSelectionManagerGetSelectedDeviceId(uint32_t type, RuxString* id);
// -1 for an unknown type, -2 for an absent list, 30 for none.
int32_t DeviceSelectionManagerGetSelectedDeviceIndex(uint32_t type);
bool DeviceSelectionManagerIsSameDeviceList(const DeviceListRecord* record);
bool DeviceSelectionManagerExactSameToSdkDeviceList(const DeviceListRecord* record);
bool DeviceSelectionManagerIsSameDeviceListInConfiguration(RuxAllocator* allocator,
                                                           const DeviceListRecord* record);
uint32_t DeviceSelectionGetFirstRecommededDevice(const RuxVector_DeviceDetail* devices);

// ---- Selection ----
// The user's choice (30 = none).
bool DeviceSelectionManagerSetSelectedDevice(uint32_t type, uint32_t index, bool inConference);
bool DeviceSelectionManagerSelectDefaultAudioDevices(bool initializing);
uint32_t DeviceSelectionManagerSelectCurrentOSDefaultAudioDevice(uint32_t type);
uint32_t DeviceSelectionManagerSelectGivenOSDefaultAudioDevice(uint32_t type, const char* name);
// Records the current choice in the history when a conference starts.
bool DeviceSelectionManagerInConference(void);
// detail is constructed by the caller.
bool DeviceSelectionManagerGetKioskDeviceDetail(uint32_t type, DeviceDetail* detail);
bool DeviceSelectionManagerGetOsDefaultDeviceDetail(uint32_t type, DeviceDetail* detail);
int32_t NabroClientDeviceSelectionManagerGetSelectedDeviceIndexFromConfiguration(
    RuxAllocator* allocator, uint32_t type);
bool NabroClientDeviceSelectionManagerGetSelectedDeviceNameFromConfiguration(
    RuxAllocator* allocator, uint32_t type, RuxString* name);
bool DeviceSelectionManagerParseDeviceText(const char* text, DeviceDetail* detail);
// "Same as system".
const char* NabroClientGetSameAsSystemLabel(void);
// Whether the name is on the preferred list of the type; "Same as system" stands for the
// physical device behind it.
bool DeviceSelectionManagerIsPreferredDevice(uint32_t type, const char* name);
// The selection text "<name>:DevId=<id>" read back (a name of at most 127 characters, an id cut
// to 256); detail is constructed by the caller.
bool GetUserSelectedDeviceDetailFromText(uint32_t type, const char* text, DeviceDetail* detail);
// Whether a listed device and a device of the SDK are one: all four texts non-empty, ids equal
// ignoring case and, unless a name is generic, the same device name.
bool DeviceSelectionIsSameDevice(uint32_t type, const char* name, const char* id,
                                 const char* sdkName, const char* sdkId);

// ---- Audio settings of the selected microphone ----
bool DeviceSelectionManagerSetAudioSetting(bool echoCancellation, bool gainControl,
                                           bool writeHistory);
bool DeviceSelectionManagerEchoCancellationEnabled(void);
bool DeviceSelectionManagerAgcEnabled(void);
bool DeviceSelectionManagerIsEchoCancellationNotRecommended(uint32_t microphoneIndex,
                                                            uint32_t speakerIndex);
// detail is constructed by the caller.
bool DeviceSelectionManagerGetPhysicalDeviceDetailsAtIndex(uint32_t type, uint32_t index,
                                                           DeviceDetail* detail);
