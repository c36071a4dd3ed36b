#pragma once
// The device selection history: for cameras (kind 1) and for audio devices (kind 2) separately, a
// list of device sets that were present together with the device(s) the user chose among them,
// most recent first. The histories are module state, read from the configuration store's lists
// "Video Device Selection DB V01" and "Audio Device Selection DB V01" at initialisation, created
// on demand by the first update, and written back to the store after every change.
//
// Threads: every operation may be called from any thread. Each history has a recursive mutex held
// during reading, lookup and update; callers may hold their own list mutexes when calling in, and
// the history mutex never waits for one of them. A history is written to the store while its mutex
// is held (the store's own lock is taken after it).
//
// Log category "App".

#include <stdint.h>

#include "AppConfiguration.h"
#include "DeviceDetail.h"
#include "RuxMutex.h"

enum : uint32_t
{
    DEVICE_SELECTION_DB_VIDEO = 1,
    DEVICE_SELECTION_DB_AUDIO = 2,
};
// Indexes of DeviceSetMap::selection.
enum : uint32_t
{
    DEVICE_SET_MAP_CAMERA = 0,
    DEVICE_SET_MAP_SPEAKER = 1,
    DEVICE_SET_MAP_MICROPHONE = 2,
};
#define DEVICE_SELECTION_DB_MAX_READ 64u    // entries read from the store
#define DEVICE_SELECTION_DB_KEEP 50u        // entries kept when a full history is cut
#define DEVICE_SELECTION_DB_MAX_TEXT 8096u  // characters of one stored entry

// One history entry: the indexes of the chosen camera, speaker and microphone in devices (30 for
// the ones the kind does not use) and the set of devices that were present, in recorded order.
struct DeviceSetMap
{
    uint32_t selection[3];
    RuxVector_DeviceDetail devices;
};

// Empty set, all three indexes 30.
bool DeviceSetMapListConstructDefault(DeviceSetMap* entry, RuxAllocator* allocator);
DeviceSetMap* DeviceSetMapConstructCopy(DeviceSetMap* entry, const DeviceSetMap* other);
DeviceSetMap* DeviceSetMapAssign(DeviceSetMap* entry, const DeviceSetMap* other);
void DeviceSetMapDestruct(DeviceSetMap* entry);
// Equal device sets (CompareDeviceSets answers 1).
bool DeviceSetMapEqual(const DeviceSetMap* a, const DeviceSetMap* b);
bool DeviceSetMapLess(const DeviceSetMap* a, const DeviceSetMap* b);
// Member-wise; never fails (each vector keeps its own allocator).
bool DeviceSetMapSwap(DeviceSetMap* a, DeviceSetMap* b);

RUX_VALUE_OPS(DeviceSetMap);
RUX_VECTOR_INSTANCE(DeviceSetMap);

struct DeviceSelectionList
{
    RuxMutex mutex;
    RuxAllocator* allocator;
    uint32_t kind;
    RuxVector_DeviceSetMap entries;  // most recently written first
};

// "Video Device Selection DB", "Audio Device Selection DB", "<Unknown Device Selection DB>".
const char* DeviceSelectionDbName(uint32_t kind);

// The configuration store the histories are read from and written to: the client library's start
// hands over its one store before DeviceSelectionDBInitialize, its stop hands over null after
// DeviceSelectionDBUninitialize. Without a store nothing is read or written.
void DeviceSelectionDBSetConfiguration_(AppConfiguration* configuration);

// Reads the video history, then the audio history; true when both reads succeed. Bad stored
// entries are dropped and the stored list is rewritten without them. False ("Invalid
// parameters") without an allocator.
bool DeviceSelectionDBInitialize(RuxAllocator* allocator);
// Destroys both histories; true. Called when no other operation of this module runs.
bool DeviceSelectionDBUninitialize(RuxAllocator* allocator);

// The index in cameras of the camera the history chooses for this set, with the remembered camera
// assigned to *camera (may be null); 30 when none.
uint32_t DeviceSelectionDBSelectVideoDevice(const RuxVector_DeviceDetail* cameras,
                                            DeviceDetail* camera);
// For the union of speakers and microphones: true when the history gives both, with their
// indexes in devices and copies of the remembered devices (microphone and speaker may be null).
bool DeviceSelectionDBSelectAudioDevices(const RuxVector_DeviceDetail* devices,
                                         uint32_t* microphoneIndex, uint32_t* speakerIndex,
                                         DeviceDetail* microphone, DeviceDetail* speaker);

// One update of a history with a set and its choice.
struct DeviceSelectionDBUpdate
{
    uint32_t kind;
    const RuxVector_DeviceDetail* devices;
    uint32_t selection[3];  // camera, speaker, microphone index in devices
};
// What the update did. derivedDevices is constructed by the caller; when anotherPass is set the
// caller repeats the update with it and selection.
struct DeviceSelectionDBUpdateResult
{
    bool written;
    bool anotherPass;
    RuxVector_DeviceDetail* derivedDevices;
    uint32_t selection[3];
};
// Merges the set and its choice into the history of the kind. True unless the arguments are
// unusable (no allocator or set, an unknown kind, a choice outside the set); sets of fewer than 2
// cameras or 3 audio devices are not recorded and answer true.
bool DeviceSelectionDBUpdateDeviceSetMap(RuxAllocator* allocator,
                                         const DeviceSelectionDBUpdate* update,
                                         DeviceSelectionDBUpdateResult* result);

// Moves the microphone or the speaker choice so that both come from one device when the lists
// allow it. The indexes are in and out; selected microphone and speaker (may be null) get copies
// of the final choice. False for an index outside its list or when no move succeeded.
bool FinalizeAudioDeviceSelection(const RuxVector_DeviceDetail* microphones,
                                  const RuxVector_DeviceDetail* speakers, uint32_t* microphoneIndex,
                                  uint32_t* speakerIndex, DeviceDetail* selectedMicrophone,
                                  DeviceDetail* selectedSpeaker);

// The stored text of one entry: device texts joined by ",", then ";Selection=%u,%u,%u" and for
// audio ";Dev Properties=%u" (the word of the device at the microphone index). False when a used
// index is 30 or past the set, a device has no name or id, or the suffix does not fit in 8096
// characters. Devices from the first one that does not fit are left out.
bool DeviceSelectionGetTextFromDeviceSetMap(uint32_t kind, const DeviceSetMap* entry,
                                            uint32_t index, RuxString* text);

// For tests and the device selection manager: the number of entries of a history (0 when absent)
// and a copy of entry index (false past the end). entry is constructed by the caller.
uint32_t DeviceSelectionDBGetNumEntries_(uint32_t kind);
bool DeviceSelectionDBGetEntry_(uint32_t kind, uint32_t index, DeviceSetMap* entry);
