/*
 * Keeps the current speaker, microphone and camera lists, one selected entry in each, and copies
 * both lists and selections to the application configuration. A fresh list enters as a record
 * through DeviceSelectionManagerSetNewDeviceList, is reconciled with the held one, and is then
 * stored. A user's pick enters through DeviceSelectionManagerSetSelectedDevice, which branches on
 * the configured selection method and, during a conference, also updates the selection history.
 * The lists live in global atomic slots and each carries its own mutex. The configuration has to
 * be set before DeviceSelectionManagerInitialize for stored lists to be restored, and new lists
 * are refused until initialization has marked the manager ready.
 */
#include "DeviceSelectionManager.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "DevicePreferred.h"
#include "DeviceSelectionDB.h"
#include "DeviceSelectionLog.h"
#include "DeviceSelectionOsDefault.h"
#include "DeviceSelectionReconcile.h"

namespace
{
// Name of the virtual audio entry that stands for whatever device the system uses. Names are
// compared with it without regard to case, and a match triggers a lookup of the physical device
// behind it.
constexpr const char* kSameAsSystem = "Same as system";
// Room for 1024 characters and the terminator. DeviceSelectionManagerSelectionText_ writes up to
// this size without being told the length, so a buffer handed to it must be at least this large.
constexpr size_t kSelectionTextSize = 1025;

// Borrowed pointer, not freed here. While it is null, settings read as defaults, nothing is stored
// and no list is restored.
std::atomic<AppConfiguration*> g_configuration{nullptr};
// Guards creation and destruction of the lists; never held while a list is locked.
std::mutex g_createLock;
// By type - 1: speaker, microphone, camera.
std::atomic<CurrentDeviceList*> g_lists[3] = {nullptr, nullptr, nullptr};
// Gate for DeviceSelectionManagerSetNewDeviceList, which refuses records while this is false.
std::atomic<bool> g_ready{false};
// The two policy values hold 0 or 1, where 1 puts preferred devices first. This one applies until
// the first automatic choice has been made, the next one after it.
std::atomic<int32_t> g_preferredBefore{1};
std::atomic<int32_t> g_preferredAfter{1};
// Set once a caller has chosen a policy, so that a later full initialization does not put the
// defaults back over it.
std::atomic<bool> g_policySet{false};
// Switches DeviceSelectionManagerPreferredFirst_ from the "before" value to the "after" value.
std::atomic<bool> g_firstAutoChoiceMade{false};

RuxLogCategory Category()
{
    return DeviceSelectionLogCategory();
}

// Guards the type - 1 index into g_lists and the configuration helpers below, whose default
// branches take whatever is left as a camera.
bool KnownType(uint32_t type)
{
    return type == DEVICE_TYPE_SPEAKER || type == DEVICE_TYPE_MICROPHONE ||
           type == DEVICE_TYPE_CAMERA;
}
// Separates the types that share locks, history and the system default modes from the camera,
// which has none of these in common with them.
bool AudioType(uint32_t type)
{
    return type == DEVICE_TYPE_SPEAKER || type == DEVICE_TYPE_MICROPHONE;
}

// Words that fill the configuration setters' names in log lines.
const char* KeyWord(uint32_t type)
{
    switch (type)
    {
        case DEVICE_TYPE_SPEAKER:
            return "Speaker";
        case DEVICE_TYPE_MICROPHONE:
            return "Microphone";
        case DEVICE_TYPE_CAMERA:
            return "Camera";
        default:
            return "<unknown>";
    }
}

// A camera has no bit here and gives 0, so callers can OR the result into an entry's properties
// without testing the type first.
uint32_t TypeBit(uint32_t type)
{
    if (type == DEVICE_TYPE_SPEAKER)
        return DEVICE_PROPERTY_SPEAKER;
    return type == DEVICE_TYPE_MICROPHONE ? static_cast<uint32_t>(DEVICE_PROPERTY_MICROPHONE) : 0u;
}

// ---- Configuration keys by type ----
const char* StoredSelected(AppConfiguration* c, uint32_t type)
{
    // Only speaker and microphone are tested; any other value reads the camera key. The same holds
    // for the switches below, so an unknown type has to be turned away before it reaches them.
    switch (type)
    {
        case DEVICE_TYPE_SPEAKER:
            return AppConfigurationGetSelectedSpeaker(c);
        case DEVICE_TYPE_MICROPHONE:
            return AppConfigurationGetSelectedMicrophone(c);
        default:
            return AppConfigurationGetSelectedCamera(c);
    }
}
bool StoreSelectedText(AppConfiguration* c, uint32_t type, const char* text)
{
    switch (type)
    {
        case DEVICE_TYPE_SPEAKER:
            return AppConfigurationSetSelectedSpeaker(c, text);
        case DEVICE_TYPE_MICROPHONE:
            return AppConfigurationSetSelectedMicrophone(c, text);
        default:
            return AppConfigurationSetSelectedCamera(c, text);
    }
}
const char* StoredKiosk(AppConfiguration* c, uint32_t type)
{
    switch (type)
    {
        case DEVICE_TYPE_SPEAKER:
            return AppConfigurationGetSelectedSpkKioskMode(c);
        case DEVICE_TYPE_MICROPHONE:
            return AppConfigurationGetSelectedMicKioskMode(c);
        default:
            return AppConfigurationGetSelectedCameraKioskMode(c);
    }
}
bool StoreKiosk(AppConfiguration* c, uint32_t type, const char* text)
{
    switch (type)
    {
        case DEVICE_TYPE_SPEAKER:
            return AppConfigurationSetSelectedSpkKioskMode(c, text);
        case DEVICE_TYPE_MICROPHONE:
            return AppConfigurationSetSelectedMicKioskMode(c, text);
        default:
            return AppConfigurationSetSelectedCameraKioskMode(c, text);
    }
}
const char* StoredOsDefault(AppConfiguration* c, uint32_t type)
{
    // There is no camera key for this mode, and a camera would end up at the microphone's. Callers
    // therefore check AudioType first.
    return type == DEVICE_TYPE_SPEAKER ? AppConfigurationGetSelectedSpkOsDefaultMode(c)
                                       : AppConfigurationGetSelectedMicOsDefaultMode(c);
}
bool StoreOsDefault(AppConfiguration* c, uint32_t type, const char* text)
{
    return type == DEVICE_TYPE_SPEAKER ? AppConfigurationSetSelectedSpkOsDefaultMode(c, text)
                                       : AppConfigurationSetSelectedMicOsDefaultMode(c, text);
}
uint32_t StoredCount(AppConfiguration* c, uint32_t type)
{
    switch (type)
    {
        case DEVICE_TYPE_SPEAKER:
            return AppConfigurationGetNumSpeakers(c);
        case DEVICE_TYPE_MICROPHONE:
            return AppConfigurationGetNumMicrophones(c);
        default:
            return AppConfigurationGetNumCameras(c);
    }
}
const char* StoredAt(AppConfiguration* c, uint32_t type, uint32_t index)
{
    switch (type)
    {
        case DEVICE_TYPE_SPEAKER:
            return AppConfigurationGetSpeakerAt(c, index);
        case DEVICE_TYPE_MICROPHONE:
            return AppConfigurationGetMicrophoneAt(c, index);
        default:
            return AppConfigurationGetCameraAt(c, index);
    }
}
bool ClearStored(AppConfiguration* c, uint32_t type)
{
    switch (type)
    {
        case DEVICE_TYPE_SPEAKER:
            return AppConfigurationClearSpeakers(c);
        case DEVICE_TYPE_MICROPHONE:
            return AppConfigurationClearMicrophones(c);
        default:
            return AppConfigurationClearCameras(c);
    }
}
bool AddStored(AppConfiguration* c, uint32_t type, const char* text)
{
    switch (type)
    {
        case DEVICE_TYPE_SPEAKER:
            return AppConfigurationAddSpeaker(c, text);
        case DEVICE_TYPE_MICROPHONE:
            return AppConfigurationAddMicrophone(c, text);
        default:
            return AppConfigurationAddCamera(c, text);
    }
}

// A detail that destructs itself.
struct Detail
{
    DeviceDetail d;
    Detail() { DeviceDetailConstructDefault(&d, RuxAllocatorGetDefault()); }
    ~Detail() { DeviceDetailDestruct(&d); }
    // A copy would share the same underlying strings and destruct them twice, so copying is ruled
    // out here and in the two wrappers below.
    Detail(const Detail&) = delete;
    Detail& operator=(const Detail&) = delete;
    const char* name() const { return RuxStringCStr(&d.name); }
    const char* id() const { return RuxStringCStr(&d.id); }
};
struct Text
{
    RuxString s;
    Text() { RuxStringConstructDefault(&s, RuxAllocatorGetDefault()); }
    ~Text() { RuxStringDestruct(&s); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    const char* c() const { return RuxStringCStr(&s); }
};
struct Devices
{
    RuxVector_DeviceDetail v;
    // Takes the allocator from the caller, unlike the two wrappers above, so that a working copy
    // uses the same allocator as the list it is made from.
    explicit Devices(RuxAllocator* allocator) { RuxVectorConstructDefault(&v, allocator); }
    ~Devices() { RuxVectorDestruct(&v); }
    Devices(const Devices&) = delete;
    Devices& operator=(const Devices&) = delete;
};

size_t FieldLength(const char* field, size_t size)
{
    // Record fields are fixed arrays that may lack a terminator. The scan stops one short of the
    // end, so a full field of 8 bytes gives 7 characters, as a terminated one would.
    return strnlen(field, size - 1);
}

// Holds the mutex of the list of a type; for a microphone or speaker both audio lists, the
// microphone list's first.
class ListLocks
{
public:
    explicit ListLocks(uint32_t type)
    {
        // Both audio lists are taken whichever one was asked for, because work on one reads the
        // other, for instance when echo cancellation is decided. The fixed order, microphone
        // before speaker, keeps two threads from each waiting for the list the other holds.
        if (type == DEVICE_TYPE_CAMERA)
        {
            Take(DeviceSelectionManagerList_(DEVICE_TYPE_CAMERA));
        }
        else
        {
            Take(DeviceSelectionManagerList_(DEVICE_TYPE_MICROPHONE));
            Take(DeviceSelectionManagerList_(DEVICE_TYPE_SPEAKER));
        }
    }
    ~ListLocks()
    {
        while (count_ > 0) RuxMutexUnlock(&held_[--count_]->mutex);
    }
    // A copied holder would unlock the same mutexes a second time.
    ListLocks(const ListLocks&) = delete;
    ListLocks& operator=(const ListLocks&) = delete;

private:
    // A list that does not exist yet is skipped and not counted, so the destructor unlocks just
    // what was locked, last taken first.
    void Take(CurrentDeviceList* list)
    {
        if (list == nullptr)
            return;
        RuxMutexLock(&list->mutex);
        held_[count_++] = list;
    }
    // Two slots are enough: a camera takes one list, audio takes at most two.
    CurrentDeviceList* held_[2] = {nullptr, nullptr};
    int count_ = 0;
};

// Builds an empty list with no selection, not yet visible to other threads. Returns null when
// memory or the mutex cannot be had, and in that case leaves nothing behind. The caller publishes
// the result.
CurrentDeviceList* ConstructList(RuxAllocator* allocator, uint32_t type, void* manager)
{
    auto* list = new (std::nothrow) CurrentDeviceList;
    if (list == nullptr)
        return nullptr;
    if (RuxMutexConstruct(&list->mutex) == nullptr)
    {
        delete list;
        return nullptr;
    }
    list->allocator = allocator;
    list->type = type;
    // Relaxed order is enough here, since the release store that publishes the list makes this
    // value visible along with the rest.
    list->selectedIndex.store(DEVICE_SELECTION_NO_DEVICE, std::memory_order_relaxed);
    RuxVectorConstructDefault(&list->devices, allocator);
    list->deviceManager = manager;
    return list;
}

// Does not take the list's mutex, so no other thread may still be using the list. The vector and
// the mutex go first because deleting the list frees the memory they live in.
void DestructList(CurrentDeviceList* list)
{
    RuxVectorDestruct(&list->devices);
    RuxMutexDestruct(&list->mutex);
    delete list;
}

// The list of the type, created with the manager when absent; created tells which.
CurrentDeviceList* GetOrCreateList(RuxAllocator* allocator, uint32_t type, void* manager,
                                   bool* created)
{
    std::lock_guard<std::mutex> hold(g_createLock);
    // The type must already have passed KnownType, otherwise type - 1 would fall outside the three
    // slots.
    std::atomic<CurrentDeviceList*>& slot = g_lists[type - 1];
    CurrentDeviceList* list = slot.load(std::memory_order_acquire);
    *created = list == nullptr;
    if (list == nullptr)
    {
        // The manager pointer is used only for a new list. For an existing one the caller has to
        // store it itself, under the list's mutex.
        list = ConstructList(allocator, type, manager);
        if (list != nullptr)
            slot.store(list, std::memory_order_release);
    }
    return list;
}

// The match rule of stored entries: generic names compare ids, other names the device name.
bool StoredEntryMatches(uint32_t type, const DeviceDetail* selected, const DeviceDetail* entry)
{
    const char* nameA = RuxStringCStr(&selected->name);
    const char* nameB = RuxStringCStr(&entry->name);
    // One generic name out of the two is enough to switch to ids. The id comparison ignores case,
    // while other names go by the type's own name rule in the history module.
    if (IsGenericDeviceName(nameA, nullptr) || IsGenericDeviceName(nameB, nullptr))
        return strcasecmp(RuxStringCStr(&selected->id), RuxStringCStr(&entry->id)) == 0;
    return DeviceSelectionDBIsSameDeviceName(type, nameA, nameB);
}

// The parsed "Selected" key of the type; false when it is empty or does not parse.
bool StoredSelection(uint32_t type, DeviceDetail* detail)
{
    AppConfiguration* c = DeviceSelectionManagerConfiguration_();
    if (c == nullptr)
        return false;
    // Copied at once, so later configuration calls cannot change the text being parsed. The getter
    // must return a string and not null, as std::string is built straight from it.
    const std::string text = StoredSelected(c, type);
    if (text.empty())
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "The current %s is not selected", DeviceTypeName(type));
        return false;
    }
    return GetUserSelectedDeviceDetailFromText(type, text.c_str(), detail);
}

// Tells whether a device is the one stored as selected. With no stored selection the answer is
// false, which makes SelectAecAndAgcForAudioDevice treat the microphone as a new one.
bool IsSelectedDeviceSameFromConfiguration(uint32_t type, const DeviceDetail* detail)
{
    Detail stored;
    if (!StoredSelection(type, &stored.d))
        return false;
    return IsSameDeviceEntry(type, stored.name(), stored.id(), RuxStringCStr(&detail->name),
                             RuxStringCStr(&detail->id));
}

// Builds the list of the type from the stored list and its "Selected" key.
bool InitializeDeviceList(RuxAllocator* allocator, uint32_t type, bool initializing)
{
    AppConfiguration* c = DeviceSelectionManagerConfiguration_();
    // Nothing to restore counts as success, so a first start without any stored devices still
    // leaves the manager ready.
    if (c == nullptr || StoredCount(c, type) == 0)
        return true;
    Detail selected;
    const bool haveSelection = StoredSelection(type, &selected.d);
    auto record = std::make_unique<DeviceListRecord>();
    // Zeroing starts the count at 0. The selection needs its own value below, because 0 would mean
    // the first entry.
    memset(record.get(), 0, sizeof(DeviceListRecord));
    record->deviceType = type;
    record->selectedIndex = DEVICE_SELECTION_NO_DEVICE;
    const uint32_t stored = StoredCount(c, type);
    // The loop is bounded by entries taken, not entries read, so unreadable ones do not use up
    // room in the record.
    for (uint32_t i = 0; i < stored && record->count < DEVICE_LIST_MAX_ENTRIES; ++i)
    {
        const std::string text = StoredAt(c, type, i);
        if (text.empty())
            continue;
        Detail parsed;
        if (!DeviceSelectionGetDeviceDetailFromText(text.c_str(), &parsed.d, nullptr))
            continue;
        DeviceListEntry& entry = record->entries[record->count];
        // Text longer than the field is cut off and still terminated.
        snprintf(entry.name, sizeof(entry.name), "%s", parsed.name());
        snprintf(entry.id, sizeof(entry.id), "%s", parsed.id());
        entry.properties = parsed.d.properties;
        // The selection is matched against the parsed entries themselves: a position in the
        // stored list would name the wrong device after an entry that does not parse.
        if (haveSelection && record->selectedIndex == DEVICE_SELECTION_NO_DEVICE &&
            StoredEntryMatches(type, &selected.d, &parsed.d))
            record->selectedIndex = record->count;
        // Counted only for entries that parsed. With stored entries "unreadable", A and B and B
        // selected, the record holds A and B and its selected index is 1, although B is at
        // position 2 in the configuration.
        ++record->count;
    }
    // Entries were stored but none could be read. This is the failure that makes
    // DeviceSelectionManagerInitialize withdraw the ready state.
    if (record->count == 0)
        return false;
    // The record carries the stored selection, so the list is told to use it. No device manager is
    // known at this point, hence the null; it arrives later through
    // DeviceSelectionManagerUpdateSDKDeviceManagerPtr or with the next list.
    return DeviceSelectionManagerSetNewDeviceList(allocator, record.get(), true, initializing,
                                                  false, false, false, nullptr);
}

// Writes the list and its selection to the configuration.
bool DeviceSelectionStoreDeviceList(CurrentDeviceList* list)
{
    AppConfiguration* c = DeviceSelectionManagerConfiguration_();
    if (c == nullptr)
        return false;
    const uint32_t type = list->type;
    // The stored list is emptied first because entries are only ever appended. If that fails,
    // nothing is added, so old and new entries are not mixed.
    if (!ClearStored(c, type))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "AppConfigurationClear%ss() returned error.",
                KeyWord(type));
        return false;
    }
    // Entries are converted and added one by one, and one that fails is logged and left out
    // without stopping the rest. The caller must hold the list's mutex during the walk.
    uint32_t added = 0;
    Text text;
    for (size_t i = 0; i < RuxVectorSize(&list->devices); ++i)
    {
        const DeviceDetail* entry = RuxVectorAtConst(&list->devices, i);
        if (!DeviceSelectionGetTextFromDeviceDetail(entry, &text.s))
        {
            RUX_LOG(RUX_LOG_WARNING, Category(), "Failed to get device details text for %s %s.",
                    DeviceTypeName(type), RuxStringCStr(&entry->name));
            continue;
        }
        if (!AddStored(c, type, text.c()))
        {
            RUX_LOG(RUX_LOG_ERROR, Category(),
                    "Failed to store device %s of current device list for %s.",
                    RuxStringCStr(&entry->name), DeviceTypeName(type));
            continue;
        }
        ++added;
    }
    // With no valid selection this passes null, which stores an empty text, so the key does not
    // keep naming a device selected earlier.
    if (!DeviceSelectionManagerStoreSelected_(type, DeviceSelectionManagerSelected_(list)))
        return false;
    // An empty list gives false even though the stored list and selection have been updated by
    // then.
    return added > 0;
}

// One history update with its further passes.
bool UpdateDeviceSetMap(RuxAllocator* allocator, uint32_t kind,
                        const RuxVector_DeviceDetail* devices, uint32_t camera, uint32_t speaker,
                        uint32_t microphone)
{
    // The passes replace the device set, so they work on a copy and leave the caller's list
    // untouched.
    Devices current(allocator);
    if (RuxVectorAssign(&current.v, devices) == nullptr)
        return false;
    Devices derived(allocator);
    // The update points at the copy itself, so assigning to it further down is enough to feed the
    // next pass. The selection order is camera, speaker, microphone, with
    // DEVICE_SELECTION_NO_DEVICE for parts that do not apply.
    DeviceSelectionDBUpdate update{kind, &current.v, {camera, speaker, microphone}};
    bool anySucceeded = false;
    bool anyWritten = false;
    // Each pass works on a smaller set, so the loop ends; the bound guards against a history
    // that keeps asking.
    for (int pass = 0; pass < 64; ++pass)
    {
        DeviceSelectionDBUpdateResult result{
            false,
            false,
            &derived.v,
            {DEVICE_SELECTION_NO_DEVICE, DEVICE_SELECTION_NO_DEVICE, DEVICE_SELECTION_NO_DEVICE}};
        if (!DeviceSelectionDBUpdateDeviceSetMap(allocator, &update, &result))
        {
            RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Failed to write device selection map to DB.");
            break;
        }
        // One successful pass makes the whole update a success, even if a later pass fails and
        // ends the loop.
        anySucceeded = true;
        anyWritten = anyWritten || result.written;
        if (anyWritten)
            RUX_LOG_TEXT(RUX_LOG_INFO, Category(), "Device selection map is written to DB.");
        if (!result.anotherPass)
            break;
        // The reduced set and its matching selection move forward together, since the positions
        // are only meaningful within the set they were computed for.
        if (RuxVectorAssign(&current.v, &derived.v) == nullptr)
            break;
        memcpy(update.selection, result.selection, sizeof(update.selection));
    }
    return anySucceeded;
}

// The union of speakers and microphones with the positions of both selections in it; the caller
// holds both audio lists.
bool DeviceSelectionCreateCurrentAudioDeviceList(RuxVector_DeviceDetail* audio,
                                                 uint32_t* microphoneIndex, uint32_t* speakerIndex)
{
    CurrentDeviceList* microphones = DeviceSelectionManagerList_(DEVICE_TYPE_MICROPHONE);
    CurrentDeviceList* speakers = DeviceSelectionManagerList_(DEVICE_TYPE_SPEAKER);
    DeviceDetail* microphone =
        microphones != nullptr ? DeviceSelectionManagerSelected_(microphones) : nullptr;
    DeviceDetail* speaker =
        speakers != nullptr ? DeviceSelectionManagerSelected_(speakers) : nullptr;
    // Both selections must be valid and the two lists must hold at least four entries between
    // them. Two speakers and one microphone make three, so nothing is recorded; two of each are
    // enough.
    if (microphone == nullptr || speaker == nullptr ||
        RuxVectorSize(&microphones->devices) + RuxVectorSize(&speakers->devices) < 4)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, Category(),
                     "Conditions to create union set for audio devices for writing to device "
                     "selection DB is not satisfied.");
        return false;
    }
    // The union can place a device elsewhere than its own list did, so both selections are looked
    // up again in the result and their list indexes are not reused.
    if (!CreateVectorUnionSet(&speakers->devices, &microphones->devices, audio))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Failed to create union set for audio devices.");
        return false;
    }
    *microphoneIndex = DeviceSelectionIsDeviceInList(audio, microphone);
    *speakerIndex = DeviceSelectionIsDeviceInList(audio, speaker);
    if (*microphoneIndex >= DEVICE_SELECTION_NO_DEVICE ||
        *speakerIndex >= DEVICE_SELECTION_NO_DEVICE)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Invalid device selection for audio devices");
        return false;
    }
    return true;
}

// Records the current speaker and microphone pair in the history. Returns false when a list is
// absent, when the union cannot be built, or when the first history update fails.
bool DeviceSelectionWriteAudioDeviceSelection()
{
    CurrentDeviceList* microphones = DeviceSelectionManagerList_(DEVICE_TYPE_MICROPHONE);
    CurrentDeviceList* speakers = DeviceSelectionManagerList_(DEVICE_TYPE_SPEAKER);
    if (microphones == nullptr || speakers == nullptr)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                     "No microphone or speaker devices in current device list.");
        return false;
    }
    // Naming the microphone type locks both audio lists, which the union needs, and they stay
    // locked until the history has been updated.
    ListLocks locks(DEVICE_TYPE_MICROPHONE);
    Devices audio(microphones->allocator);
    uint32_t microphone = DEVICE_SELECTION_NO_DEVICE;
    uint32_t speaker = DEVICE_SELECTION_NO_DEVICE;
    if (!DeviceSelectionCreateCurrentAudioDeviceList(&audio.v, &microphone, &speaker))
        return false;
    return UpdateDeviceSetMap(microphones->allocator, DEVICE_SELECTION_DB_AUDIO, &audio.v,
                              DEVICE_SELECTION_NO_DEVICE, speaker, microphone);
}

// Accepts only positions inside the list, so with three devices 0 to 2 pass.
// DEVICE_SELECTION_NO_DEVICE and anything above it are refused whatever the list's size.
bool ValidIndex(const CurrentDeviceList* list, uint32_t index)
{
    return index < DEVICE_SELECTION_NO_DEVICE && index < RuxVectorSize(&list->devices);
}

// Stores the index without checking it. It is atomic because
// DeviceSelectionManagerGetSelectedDeviceIndex reads it without the mutex; other users are ordered
// by the list's lock.
void Select(CurrentDeviceList* list, uint32_t index)
{
    list->selectedIndex.store(index, std::memory_order_relaxed);
}

// Passes the result through and logs a failure. The format needs exactly one %s, which takes the
// type's word: "AppConfigurationSetSelected%s() returned error!" becomes
// "AppConfigurationSetSelectedMicrophone() returned error!" for a microphone.
bool StoreWithLog(bool ok, const char* format, uint32_t type)
{
    if (!ok)
        RUX_LOG(RUX_LOG_ERROR, Category(), format, KeyWord(type));
    return ok;
}

// Selection in kiosk mode, with the caller holding the list's locks. A valid index is stored under
// both the kiosk key and the ordinary "Selected" key and returns true. DEVICE_SELECTION_NO_DEVICE
// empties only the ordinary key, and any other index changes nothing.
bool KioskModeSetSelectedDevice(CurrentDeviceList* list, uint32_t index)
{
    const uint32_t type = list->type;
    AppConfiguration* c = DeviceSelectionManagerConfiguration_();
    if (ValidIndex(list, index))
    {
        // Must come before SelectAecAndAgcForAudioDevice, which works on whichever microphone the
        // index points to at that moment.
        Select(list, index);
        DeviceDetail* entry = RuxVectorAt(&list->devices, index);
        entry->properties |= TypeBit(type);
        if (type == DEVICE_TYPE_MICROPHONE)
            SelectAecAndAgcForAudioDevice(0, 0);
        char text[kSelectionTextSize];
        DeviceSelectionManagerSelectionText_(entry, text);
        if (c != nullptr)
        {
            // A failed store is logged and does not undo the selection, which is already in effect
            // in memory.
            StoreWithLog(StoreKiosk(c, type, text),
                         "AppConfigurationSetSelected%sKioskMode() returned error!", type);
            StoreWithLog(StoreSelectedText(c, type, text),
                         "AppConfigurationSetSelected%s() returned error!", type);
        }
        RUX_LOG(RUX_LOG_INFO, Category(), "Selecting %s with device name = %s properties = %d",
                DeviceTypeName(type), RuxStringCStr(&entry->name),
                static_cast<int>(entry->properties));
        return true;
    }
    if (index == DEVICE_SELECTION_NO_DEVICE)
    {
        Select(list, DEVICE_SELECTION_NO_DEVICE);
        DeviceSelectionManagerStoreSelected_(type, nullptr);
        return false;
    }
    RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Device is not in current list.");
    return false;
}

// Compares by name, exactly and with case. A failed lookup or an empty default name counts as no
// match.
bool IsDeviceCurrentOsDefaultDevice(CurrentDeviceList* list, const DeviceDetail* entry)
{
    Text name;
    return NabroClientGetOSDefaultDevice(list->type, list->deviceManager, &name.s, nullptr,
                                         false) &&
           name.c()[0] != '\0' && strcmp(name.c(), RuxStringCStr(&entry->name)) == 0;
}

// Selection in the mode where the system default applies unless the user picks something else. The
// caller holds the locks of both audio lists, and cameras do not come here. It reports nothing
// back, so failures show up only in the log.
void OsDefaultModeSetSelectedDevice(CurrentDeviceList* list, uint32_t index)
{
    const uint32_t type = list->type;
    AppConfiguration* c = DeviceSelectionManagerConfiguration_();
    if (ValidIndex(list, index))
    {
        DeviceDetail* entry = RuxVectorAt(&list->devices, index);
        char text[kSelectionTextSize];
        DeviceSelectionManagerSelectionText_(entry, text);
        const bool isDefault = IsDeviceCurrentOsDefaultDevice(list, entry);
        if (isDefault)
            RUX_LOG(RUX_LOG_INFO, Category(), "User selected %s is the current OS default device",
                    DeviceTypeName(type));
        else
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "User selected %s is not current OS default device. Device selection mode is "
                    "OS default",
                    DeviceTypeName(type));
        // Picking the device that is already the system default stores an empty text, which
        // DeviceSelectionManagerGetOsDefaultDeviceDetail reads as no specific pick. Another device
        // is stored by name and id and so counts as the user's own choice.
        if (c != nullptr)
            StoreWithLog(StoreOsDefault(c, type, isDefault ? "" : text),
                         "AppConfigurationSetSelected%sOsDefaultMode() returned error!", type);
        // The selection has to be in place before the echo and gain settings are applied below, as
        // they go to the selected microphone.
        Select(list, index);
        if (c != nullptr)
            StoreWithLog(StoreSelectedText(c, type, text),
                         "AppConfigurationSetSelected%s() returned error!", type);
        entry->properties |= TypeBit(type);
        if (type == DEVICE_TYPE_MICROPHONE)
            SelectAecAndAgcForAudioDevice(2, 0);
        RUX_LOG(RUX_LOG_INFO, Category(),
                "User selected %s with device name = %s properties = %d in OS default mode",
                DeviceTypeName(type), RuxStringCStr(&entry->name),
                static_cast<int>(entry->properties));
        return;
    }
    // Dropping the selection also empties the mode's own key, so the earlier pick is not found
    // again later.
    if (index == DEVICE_SELECTION_NO_DEVICE)
    {
        Select(list, DEVICE_SELECTION_NO_DEVICE);
        DeviceSelectionManagerStoreSelected_(type, nullptr);
        if (c != nullptr)
            StoreWithLog(StoreOsDefault(c, type, ""),
                         "AppConfigurationSetSelected%sOsDefaultMode() returned error!", type);
        return;
    }
    RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Device is not in current list.");
}

// Name and id of the selected entry, under the list's mutex.
bool SelectedField(uint32_t type, RuxString* out, bool name)
{
    CurrentDeviceList* list = DeviceSelectionManagerList_(type);
    if (list == nullptr || out == nullptr)
        return false;
    RuxLockGuard<RuxMutex> hold(&list->mutex);
    DeviceDetail* selected = DeviceSelectionManagerSelected_(list);
    if (selected == nullptr)
        return false;
    // Copied into the caller's string while the mutex is held, because the selected entry can be
    // replaced once it is released.
    return RuxStringAssign(out, name ? &selected->name : &selected->id) != nullptr;
}

// Tests a property bit of the selected microphone. With no list or no selection the answer is
// false, so callers cannot tell "off" from "no microphone".
bool SelectedMicrophoneBit(uint32_t bit)
{
    CurrentDeviceList* list = DeviceSelectionManagerList_(DEVICE_TYPE_MICROPHONE);
    if (list == nullptr)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "No microphone devices in current device list");
        return false;
    }
    RuxLockGuard<RuxMutex> hold(&list->mutex);
    DeviceDetail* selected = DeviceSelectionManagerSelected_(list);
    return selected != nullptr && (selected->properties & bit) != 0;
}
}  // namespace

// ---- State shared with the reconciliation ----
const char* DeviceTypeName(uint32_t type)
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
            return "<unknown>";
    }
}

// Returns null for an unknown type as well as for a list not created yet. The acquire load pairs
// with the release store in GetOrCreateList, so the caller sees a fully built list. The mutex is
// not taken here; that is up to the caller.
CurrentDeviceList* DeviceSelectionManagerList_(uint32_t type)
{
    if (!KnownType(type))
        return nullptr;
    return g_lists[type - 1].load(std::memory_order_acquire);
}

// The acquire load pairs with the release store in DeviceSelectionManagerSetConfiguration_.
// Callers fetch the pointer once per operation and check it for null.
AppConfiguration* DeviceSelectionManagerConfiguration_(void)
{
    return g_configuration.load(std::memory_order_acquire);
}

// Gives a method from 0 to 3. Without a configuration, or with a stored value such as 7, it falls
// back to 0, the ordinary mode in which user picks apply directly and the history is kept.
uint32_t DeviceSelectionManagerMethod_(void)
{
    AppConfiguration* c = DeviceSelectionManagerConfiguration_();
    const uint32_t method = c != nullptr ? AppConfigurationGetDeviceSelectionMethodV02(c) : 0;
    return method <= 3 ? method : 0;
}

// With the policy set to before = 1 and after = 0, preferred devices come first until the first
// automatic choice is made, and no longer after that.
bool DeviceSelectionManagerPreferredFirst_(void)
{
    return g_firstAutoChoiceMade.load(std::memory_order_relaxed)
               ? g_preferredAfter.load(std::memory_order_relaxed) == 1
               : g_preferredBefore.load(std::memory_order_relaxed) == 1;
}

// One-way switch; only a new policy or the test reset turns it back.
void DeviceSelectionManagerSetFirstAutoChoiceMade_(void)
{
    g_firstAutoChoiceMade.store(true, std::memory_order_relaxed);
}

// Gives the entry itself and not a copy, so the pointer holds only while the list's mutex is held
// and the vector does not change. Null means no selection or an index outside the list.
DeviceDetail* DeviceSelectionManagerSelected_(CurrentDeviceList* list)
{
    const uint32_t index = list->selectedIndex.load(std::memory_order_relaxed);
    return ValidIndex(list, index) ? RuxVectorAt(&list->devices, index) : nullptr;
}

// Writes name and id in the form that GetUserSelectedDeviceDetailFromText takes apart again, for
// example "Mic A:DevId=hw1". Longer text is cut to fit, and the end of the id is lost first.
void DeviceSelectionManagerSelectionText_(const DeviceDetail* detail, char* text)
{
    snprintf(text, kSelectionTextSize, "%s:DevId=%s", RuxStringCStr(&detail->name),
             RuxStringCStr(&detail->id));
}

// A null detail stores an empty text, which StoredSelection reads back as "not selected". Returns
// false if there is no configuration or the store fails.
bool DeviceSelectionManagerStoreSelected_(uint32_t type, const DeviceDetail* detail)
{
    AppConfiguration* c = DeviceSelectionManagerConfiguration_();
    if (c == nullptr)
        return false;
    char text[kSelectionTextSize] = "";
    if (detail != nullptr)
        DeviceSelectionManagerSelectionText_(detail, text);
    return StoreWithLog(StoreSelectedText(c, type, text),
                        "AppConfigurationSetSelected%s() returned error!", type);
}

// Sets the echo cancellation and gain control bits of the selected microphone according to what
// led to its selection. Causes 0 to 2 follow the configuration, 3 to 5 depend on whether the
// microphone is the stored one, 6 to 9 use the recommendation, 10 carries bits over and 11 to 13
// act only if there is a speaker list. The microphone must already be selected, and its list
// locked by the caller.
void SelectAecAndAgcForAudioDevice(uint32_t cause, uint32_t carriedProperties)
{
    CurrentDeviceList* microphones = DeviceSelectionManagerList_(DEVICE_TYPE_MICROPHONE);
    if (microphones == nullptr)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "No mic for setting AEC and AGC");
        return;
    }
    // Kept for the recommendation below, which looks the microphone up by position.
    const uint32_t index = microphones->selectedIndex.load(std::memory_order_relaxed);
    if (index >= DEVICE_SELECTION_NO_DEVICE)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(),
                     "No valid device selected for setting AEC and AGC");
        return;
    }
    DeviceDetail* mic = DeviceSelectionManagerSelected_(microphones);
    if (mic == nullptr)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Invalid device details for setting AEC and AGC");
        return;
    }
    if (cause > 13)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Invalid device selection cause %d",
                static_cast<int>(cause));
        return;
    }
    AppConfiguration* c = DeviceSelectionManagerConfiguration_();
    CurrentDeviceList* speakers = DeviceSelectionManagerList_(DEVICE_TYPE_SPEAKER);
    // Changes one bit of the selected entry and leaves the others, such as the device type and
    // preferred bits, as they are.
    auto setBit = [mic](uint32_t bit, bool on)
    {
        if (on)
            mic->properties |= bit;
        else
            mic->properties &= ~bit;
    };
    // Without a configuration both features are switched on. Passing false leaves the echo bit
    // alone, which is how callers keep the result of recommendedEcho.
    auto fromConfiguration = [&](bool echo)
    {
        if (echo)
            setBit(DEVICE_PROPERTY_ECHO_CANCELLATION,
                   c == nullptr || AppConfigurationIsEchoCancellationEnabled(c));
        setBit(DEVICE_PROPERTY_GAIN_CONTROL, c == nullptr || AppConfigurationIsAudioAGCEnabled(c));
    };
    // Turns echo cancellation off only for a pair reported as not needing it; without a speaker
    // list it comes on. The decision is also written to the configuration, so a later
    // fromConfiguration(true) reads this result and no longer the earlier setting.
    auto recommendedEcho = [&]
    {
        const bool notRecommended =
            speakers != nullptr &&
            DeviceSelectionManagerIsEchoCancellationNotRecommended(
                index, speakers->selectedIndex.load(std::memory_order_relaxed));
        setBit(DEVICE_PROPERTY_ECHO_CANCELLATION, !notRecommended);
        if (c != nullptr)
            notRecommended ? AppConfigurationDisableEchoCancellation(c)
                           : AppConfigurationEnableEchoCancellation(c);
    };
    switch (cause)
    {
        case 0:
        case 1:
        case 2:
            fromConfiguration(true);
            break;
        case 3:
        case 4:
        case 5:
            // The microphone used last time keeps the stored settings. For a different one the
            // stored echo setting was made for another device, so it is worked out afresh and only
            // gain control comes from the configuration.
            if (IsSelectedDeviceSameFromConfiguration(DEVICE_TYPE_MICROPHONE, mic))
            {
                fromConfiguration(true);
                RUX_LOG(RUX_LOG_INFO, Category(),
                        "Selecting old mic %s during init and properties is %d",
                        RuxStringCStr(&mic->name), static_cast<int>(mic->properties));
            }
            else
            {
                recommendedEcho();
                fromConfiguration(false);
                RUX_LOG(RUX_LOG_INFO, Category(),
                        "Selecting mic %s during init and properties is %d",
                        RuxStringCStr(&mic->name), static_cast<int>(mic->properties));
            }
            break;
        case 6:
        case 7:
        case 8:
            recommendedEcho();
            fromConfiguration(false);
            RUX_LOG(RUX_LOG_INFO, Category(),
                    "Selecting mic %s during auto device selection and properties is %d",
                    RuxStringCStr(&mic->name), static_cast<int>(mic->properties));
            break;
        // Without a speaker list the echo bit is set directly on the entry, so the configured echo
        // setting is not overwritten as recommendedEcho would do.
        case 9:
            if (speakers != nullptr)
                recommendedEcho();
            else
                setBit(DEVICE_PROPERTY_ECHO_CANCELLATION, true);
            fromConfiguration(false);
            break;
        // If the previous microphone had echo cancellation on and the new one has only gain
        // control on, the new one ends up with both. Other bits in carriedProperties are masked
        // out.
        case 10:
            // The user's pick keeps what was on and never turns anything off.
            mic->properties |= carriedProperties &
                               (DEVICE_PROPERTY_ECHO_CANCELLATION | DEVICE_PROPERTY_GAIN_CONTROL);
            break;
        // Causes 11 to 13 arrive here, larger ones having been rejected above. Without a speaker
        // list the entry keeps its bits.
        default:
            if (speakers != nullptr)
            {
                recommendedEcho();
                fromConfiguration(false);
            }
            break;
    }
}

// ---- Public operations ----
void DeviceSelectionManagerSetConfiguration_(AppConfiguration* configuration)
{
    // The history module gets the same pointer, so both read and write one configuration.
    // Ownership stays with the caller, who has to keep the object alive while it is set.
    g_configuration.store(configuration, std::memory_order_release);
    DeviceSelectionDBSetConfiguration_(configuration);
}

// Chooses whether preferred devices come first, before and after the first automatic choice.
// Called ahead of a full initialization, it keeps its values through it.
void NabroClientSetDeviceListChangePolicy(int32_t before, int32_t after)
{
    // Brings values into 0 to 1, so 5 becomes 1 and -3 becomes 0.
    // DeviceSelectionManagerPreferredFirst_ compares with exactly 1 and relies on this.
    auto clamp = [](int32_t v) { return v > 1 ? 1 : (v < 0 ? 0 : v); };
    g_preferredBefore.store(clamp(before), std::memory_order_relaxed);
    g_preferredAfter.store(clamp(after), std::memory_order_relaxed);
    g_policySet.store(true, std::memory_order_relaxed);
    // A new policy starts over, so its "before" value applies again until the next automatic
    // choice.
    g_firstAutoChoiceMade.store(false, std::memory_order_relaxed);
}

// Puts both values back to 1 but leaves the flags that record a set policy and a first choice as
// they are.
void DeviceSelectionManagerResetListChangePolicy(void)
{
    g_preferredBefore.store(1, std::memory_order_relaxed);
    g_preferredAfter.store(1, std::memory_order_relaxed);
}

// Resets readiness and policy state only. Existing lists and the configuration pointer stay.
void DeviceSelectionManagerResetForTest_(void)
{
    g_ready.store(false, std::memory_order_release);
    g_policySet.store(false, std::memory_order_relaxed);
    g_firstAutoChoiceMade.store(false, std::memory_order_relaxed);
    DeviceSelectionManagerResetListChangePolicy();
}

void DeviceSelectionManagerGetListChangePolicy_(int32_t* before, int32_t* after)
{
    *before = g_preferredBefore.load(std::memory_order_relaxed);
    *after = g_preferredAfter.load(std::memory_order_relaxed);
}

// A full start opens the history and rebuilds the lists from the configuration; otherwise the
// manager is only marked ready and fills up as records come in. It returns true in either case, so
// problems show up in the log and in later refusals of new lists.
bool DeviceSelectionManagerInitialize(RuxAllocator* allocator, bool full)
{
    if (!full)
    {
        g_ready.store(true, std::memory_order_release);
        return true;
    }
    if (!g_policySet.load(std::memory_order_relaxed))
        DeviceSelectionManagerResetListChangePolicy();
    // A history that cannot be opened is logged and does not stop the start, as the lists can be
    // kept without it.
    if (!DeviceSelectionDBInitialize(allocator))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Failed to initialize device selection DB.");
    // Has to come before the loop, because InitializeDeviceList hands its record to
    // DeviceSelectionManagerSetNewDeviceList, which refuses it while the manager is not ready.
    g_ready.store(true, std::memory_order_release);
    // In the loop the call stands before "&& ok", so a failure for the camera does not keep the
    // microphone and speaker lists from being restored.
    bool ok = true;
    for (uint32_t type : {DEVICE_TYPE_CAMERA, DEVICE_TYPE_MICROPHONE, DEVICE_TYPE_SPEAKER})
        ok = InitializeDeviceList(allocator, type, true) && ok;
    if (!ok)
        g_ready.store(false, std::memory_order_release);
    return true;
}

// Takes down the lists and then the history. No other thread may still be working with a list
// pointer, since the lists' own mutexes are not taken here. A history failure is only logged.
bool DeviceSelectionManagerUninitialize(RuxAllocator* allocator)
{
    {
        std::lock_guard<std::mutex> hold(g_createLock);
        for (std::atomic<CurrentDeviceList*>& slot : g_lists)
        {
            // The slot is emptied before the list is destroyed, so a later lookup finds null, and
            // a second call finds nothing left to destroy.
            CurrentDeviceList* list = slot.exchange(nullptr, std::memory_order_acq_rel);
            if (list != nullptr)
                DestructList(list);
        }
    }
    if (!DeviceSelectionDBUninitialize(allocator))
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Failed to uninitialize device selection DB.");
    return true;
}

// Records the device manager used to ask for system default and physical devices. If there is no
// list of that type yet, an empty one is created to hold the pointer.
bool DeviceSelectionManagerUpdateSDKDeviceManagerPtr(RuxAllocator* allocator, uint32_t type,
                                                     void* manager)
{
    if (manager == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Invalid device manager pointer for device type %s",
                DeviceTypeName(type));
        return false;
    }
    if (!KnownType(type))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Device type %u is unknown", type);
        return false;
    }
    bool created = false;
    CurrentDeviceList* list = GetOrCreateList(allocator, type, manager, &created);
    if (list == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Current device list construct failed for %s",
                DeviceTypeName(type));
        return false;
    }
    // A new list got the pointer when it was constructed. An existing one is changed under its
    // mutex, because others read the pointer while holding it.
    if (!created)
    {
        RuxLockGuard<RuxMutex> hold(&list->mutex);
        list->deviceManager = manager;
    }
    return true;
}

bool DeviceSelectionManagerSetNewDeviceList(RuxAllocator* allocator, const DeviceListRecord* record,
                                            bool useListSelection, bool initializing,
                                            bool retainPrevious, bool keepSelection,
                                            bool forceReselect, void* manager)
{
    if (allocator == nullptr || record == nullptr)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Invalid parameters");
        return false;
    }
    if (!g_ready.load(std::memory_order_acquire))
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(),
                     "Device selection manager is not ready to update device list.");
        return false;
    }
    const uint32_t type = record->deviceType;
    if (!KnownType(type))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Device type %u is unknown", type);
        return false;
    }
    bool created = false;
    CurrentDeviceList* list = GetOrCreateList(allocator, type, manager, &created);
    if (list == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Current device list construct failed for %s",
                DeviceTypeName(type));
        return false;
    }
    // Taken after the list is created, so that the new list is among those locked. For audio this
    // covers the other list too, which is read and stored further down.
    ListLocks locks(type);
    // Replaces the pointer even with null, so a caller passing none makes the list forget its
    // manager. Restoring from the configuration does this.
    list->deviceManager = manager;
    const bool replaced =
        DeviceSelectionDeviceListModified(type, record, list, useListSelection, retainPrevious,
                                          initializing, keepSelection, forceReselect);
    // Nothing is written while initializing: on the path from InitializeDeviceList the data has
    // just come from the configuration. An unchanged list is not rewritten either.
    if (replaced && !initializing)
    {
        DeviceSelectionStoreDeviceList(list);
        if (AudioType(type))
        {
            // A change to one audio list also rewrites the other with its selection. Its mutex is
            // already held through the locks above.
            CurrentDeviceList* other = DeviceSelectionManagerList_(
                type == DEVICE_TYPE_MICROPHONE ? DEVICE_TYPE_SPEAKER : DEVICE_TYPE_MICROPHONE);
            if (other != nullptr)
                DeviceSelectionStoreDeviceList(other);
        }
    }
    // True means the record was accepted, not that the list changed. Failed stores do not affect
    // the result.
    return true;
}

// Copies the current list into the caller's record. Having no list is a normal result: the record
// comes back empty and the call returns true. False is kept for a null record or an unknown type.
bool DeviceSelectionManagerGetAllDeviceDetails(uint32_t type, DeviceListRecord* record)
{
    if (record == nullptr)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Invalid parameter");
        return false;
    }
    if (!KnownType(type))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Device type %u is unknown", type);
        return false;
    }
    memset(record, 0, sizeof(*record));
    record->deviceType = type;
    // Stays in place when there are no entries. A list with entries but no selection reports
    // DEVICE_SELECTION_NO_DEVICE instead, so the two cases can be told apart if the constants
    // differ.
    record->selectedIndex = DEVICE_LIST_EMPTY_SELECTION;
    CurrentDeviceList* list = DeviceSelectionManagerList_(type);
    if (list == nullptr)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "No devices of type %s in current device list",
                DeviceTypeName(type));
        return true;
    }
    RuxLockGuard<RuxMutex> hold(&list->mutex);
    const size_t size = RuxVectorSize(&list->devices);
    // Stops at the capacity of the record; devices beyond it are left out.
    for (size_t i = 0; i < size && record->count < DEVICE_LIST_MAX_ENTRIES; ++i)
    {
        const DeviceDetail* d = RuxVectorAtConst(&list->devices, i);
        DeviceListEntry& entry = record->entries[record->count++];
        snprintf(entry.name, sizeof(entry.name), "%s", RuxStringCStr(&d->name));
        snprintf(entry.id, sizeof(entry.id), "%s", RuxStringCStr(&d->id));
        entry.properties = d->properties;
    }
    if (record->count > 0)
        record->selectedIndex = list->selectedIndex.load(std::memory_order_relaxed);
    return true;
}

// An unknown type gives one more than a record can hold, which sets it apart from 0, the answer
// for a type without a list.
uint32_t DeviceSelectionManagerGetNumDevices(uint32_t type)
{
    if (!KnownType(type))
        return DEVICE_LIST_MAX_ENTRIES + 1;
    CurrentDeviceList* list = DeviceSelectionManagerList_(type);
    if (list == nullptr)
        return 0;
    RuxLockGuard<RuxMutex> hold(&list->mutex);
    return static_cast<uint32_t>(RuxVectorSize(&list->devices));
}

const char* DeviceSelectionManagerGetDeviceNameAtIndex(uint32_t type, uint32_t index)
{
    CurrentDeviceList* list = DeviceSelectionManagerList_(type);
    if (list == nullptr)
        return nullptr;
    RuxLockGuard<RuxMutex> hold(&list->mutex);
    if (index >= RuxVectorSize(&list->devices))
        return nullptr;
    return RuxStringCStr(&RuxVectorAtConst(&list->devices, index)->name);
}

// Finds the first entry whose name matches under the type's name rule, so of several equal names
// the lowest index wins. A null or empty name, an absent list and no match all give
// DEVICE_SELECTION_NO_DEVICE.
uint32_t DeviceSelectionManagerGetDeviceIndexByName(uint32_t type, const char* name)
{
    if (name == nullptr || name[0] == '\0')
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Invalid device name");
        return DEVICE_SELECTION_NO_DEVICE;
    }
    CurrentDeviceList* list = DeviceSelectionManagerList_(type);
    if (list == nullptr)
        return DEVICE_SELECTION_NO_DEVICE;
    RuxLockGuard<RuxMutex> hold(&list->mutex);
    const size_t size = RuxVectorSize(&list->devices);
    for (size_t i = 0; i < size && i < DEVICE_SELECTION_NO_DEVICE; ++i)
    {
        if (DeviceSelectionDBIsSameDeviceName(
                type, RuxStringCStr(&RuxVectorAtConst(&list->devices, i)->name), name))
            return static_cast<uint32_t>(i);
    }
    return DEVICE_SELECTION_NO_DEVICE;
}

bool DeviceSelectionManagerGetSelectedDeviceDetails(uint32_t type, DeviceDetail* detail,
                                                    uint32_t* index)
{
    CurrentDeviceList* list = DeviceSelectionManagerList_(type);
    if (list == nullptr || detail == nullptr)
        return false;
    RuxLockGuard<RuxMutex> hold(&list->mutex);
    DeviceDetail* selected = DeviceSelectionManagerSelected_(list);
    // The entry is copied under the mutex, so the caller's detail stays usable after the list
    // changes.
    if (selected == nullptr || DeviceDetailAssign(detail, selected) == nullptr)
        return false;
    // The index is optional and written only on success; after a false result the caller's
    // variable keeps its earlier value.
    if (index != nullptr)
        *index = list->selectedIndex.load(std::memory_order_relaxed);
    return true;
}

bool DeviceSelectionManagerGetSelectedDeviceName(uint32_t type, RuxString* name)
{
    return SelectedField(type, name, true);
}

bool DeviceSelectionManagerGetSelectedDeviceId(uint32_t type, RuxString* id)
{
    return SelectedField(type, id, false);
}

// Gives -1 for an unknown type and -2 for a type without a list. Otherwise it is the raw index,
// which can be DEVICE_SELECTION_NO_DEVICE and so has to be checked before use. It reads the atomic
// without locking.
int32_t DeviceSelectionManagerGetSelectedDeviceIndex(uint32_t type)
{
    if (!KnownType(type))
        return -1;
    CurrentDeviceList* list = DeviceSelectionManagerList_(type);
    if (list == nullptr)
        return -2;
    return static_cast<int32_t>(list->selectedIndex.load(std::memory_order_relaxed));
}

// Here a null record, an absent list or an empty record means "not the same".
// DeviceSelectionManagerExactSameToSdkDeviceList answers true in those cases, so the two cannot be
// swapped for each other.
bool DeviceSelectionManagerIsSameDeviceList(const DeviceListRecord* record)
{
    if (record == nullptr)
        return false;
    CurrentDeviceList* list = DeviceSelectionManagerList_(record->deviceType);
    if (list == nullptr)
        return false;
    if (record->count == 0)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "There are no %s", DeviceTypeName(record->deviceType));
        return false;
    }
    RuxLockGuard<RuxMutex> hold(&list->mutex);
    return !IsDeviceListChanged(list, record);
}

// Strict comparison: equal count, equal order, and equal name and id at each position apart from
// case. The same devices in a different order count as a difference.
bool DeviceSelectionManagerExactSameToSdkDeviceList(const DeviceListRecord* record)
{
    if (record == nullptr)
        return true;
    CurrentDeviceList* list = DeviceSelectionManagerList_(record->deviceType);
    if (list == nullptr || record->count == 0)
        return true;
    RuxLockGuard<RuxMutex> hold(&list->mutex);
    if (RuxVectorSize(&list->devices) != record->count)
        return false;
    // The second bound keeps the walk inside the record's fixed array if its count claims more
    // than it can hold.
    for (uint32_t i = 0; i < record->count && i < DEVICE_LIST_MAX_ENTRIES; ++i)
    {
        const DeviceDetail* d = RuxVectorAtConst(&list->devices, i);
        const DeviceListEntry& e = record->entries[i];
        const std::string name(e.name, FieldLength(e.name, sizeof(e.name)));
        const std::string id(e.id, FieldLength(e.id, sizeof(e.id)));
        if (strcasecmp(RuxStringCStr(&d->name), name.c_str()) != 0 ||
            strcasecmp(RuxStringCStr(&d->id), id.c_str()) != 0)
            return false;
    }
    return true;
}

bool DeviceSelectionManagerIsSameDeviceListInConfiguration(RuxAllocator* allocator,
                                                           const DeviceListRecord* record)
{
    AppConfiguration* c = DeviceSelectionManagerConfiguration_();
    // Unknown types are rejected here because StoredCount and StoredAt would otherwise answer for
    // the camera.
    if (allocator == nullptr || record == nullptr || c == nullptr || !KnownType(record->deviceType))
        return false;
    const uint32_t type = record->deviceType;
    const uint32_t count =
        record->count < DEVICE_LIST_MAX_ENTRIES ? record->count : DEVICE_LIST_MAX_ENTRIES;
    // Unreadable stored entries are included in the stored count, so they too can make the result
    // false.
    if (StoredCount(c, type) != count)
        return false;
    // Looks for each record entry anywhere in the stored list, so order does not matter: a record
    // of A and B matches a stored B and A.
    for (uint32_t r = 0; r < count; ++r)
    {
        const DeviceListEntry& e = record->entries[r];
        Detail entry;
        RuxStringAssignCStrLen(&entry.d.name, e.name, FieldLength(e.name, sizeof(e.name)));
        RuxStringAssignCStrLen(&entry.d.id, e.id, FieldLength(e.id, sizeof(e.id)));
        bool found = false;
        for (uint32_t i = 0; i < StoredCount(c, type) && !found; ++i)
        {
            const std::string text = StoredAt(c, type, i);
            Detail stored;
            // The tests run in this order because the match needs a parsed entry, and parsing is
            // not tried on an empty text.
            found = !text.empty() &&
                    DeviceSelectionGetDeviceDetailFromText(text.c_str(), &stored.d, nullptr) &&
                    StoredEntryMatches(type, &entry.d, &stored.d);
        }
        if (!found)
            return false;
    }
    return true;
}

// Returns the position of the first entry with the preferred bit, so list order decides between
// several. A null list or one without such an entry gives DEVICE_SELECTION_NO_DEVICE.
uint32_t DeviceSelectionGetFirstRecommededDevice(const RuxVector_DeviceDetail* devices)
{
    if (devices == nullptr)
        return DEVICE_SELECTION_NO_DEVICE;
    for (size_t i = 0; i < RuxVectorSize(devices) && i < DEVICE_SELECTION_NO_DEVICE; ++i)
    {
        if (RuxVectorAtConst(devices, i)->properties & DEVICE_PROPERTY_PREFERRED)
            return static_cast<uint32_t>(i);
    }
    return DEVICE_SELECTION_NO_DEVICE;
}

// Applies a user's pick according to the selection method. In the ordinary mode the index is set,
// the microphone's settings are carried over, the choice is stored and, in a conference, the
// history is updated. A false result does not always mean that nothing was selected: methods 2 and
// 3 return false for audio after doing their work, and so does a history update that does not go
// through.
bool DeviceSelectionManagerSetSelectedDevice(uint32_t type, uint32_t index, bool inConference)
{
    if (!KnownType(type))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Device type %u is unknown", type);
        return false;
    }
    CurrentDeviceList* list = DeviceSelectionManagerList_(type);
    if (list == nullptr)
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Current device list for device type %s is NULL.",
                DeviceTypeName(type));
        return false;
    }
    // Held to the end of the call, so that the index, the entry and the history update all refer
    // to the same state of the lists.
    ListLocks locks(type);
    const uint32_t method = DeviceSelectionManagerMethod_();
    if (method == 1)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, Category(),
                     "Working in Kiosk mode - Should select kiosk camera only");
        return KioskModeSetSelectedDevice(list, index);
    }
    if (method == 2 && AudioType(type))
    {
        // In this mode the system default decides for audio, so the index passed in is not used.
        // Cameras skip this and the next branch and are selected the ordinary way.
        SelectOsDefaultAudioDevices(false);
        return false;
    }
    if (method == 3 && AudioType(type))
    {
        OsDefaultModeSetSelectedDevice(list, index);
        return false;
    }
    // Dropping the selection is a request of its own, so it is handled before the range check,
    // which would reject it as an unknown device.
    if (index == DEVICE_SELECTION_NO_DEVICE)
    {
        Select(list, DEVICE_SELECTION_NO_DEVICE);
        DeviceSelectionManagerStoreSelected_(type, nullptr);
        return false;
    }
    if (!ValidIndex(list, index))
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Device is not in current list.");
        return false;
    }
    // Read before the index changes, because afterwards DeviceSelectionManagerSelected_ would give
    // the new microphone and the previous one's settings would be lost.
    uint32_t carried = DEVICE_PROPERTY_MICROPHONE;
    if (type == DEVICE_TYPE_MICROPHONE)
    {
        const DeviceDetail* before = DeviceSelectionManagerSelected_(list);
        if (before != nullptr)
            carried |= before->properties;
    }
    Select(list, index);
    DeviceDetail* entry = RuxVectorAt(&list->devices, index);
    if (type == DEVICE_TYPE_MICROPHONE)
        SelectAecAndAgcForAudioDevice(10, carried);
    RUX_LOG(RUX_LOG_INFO, Category(), "Selecting %s with device id = %s and device name = %s.",
            DeviceTypeName(type), RuxStringCStr(&entry->id), RuxStringCStr(&entry->name));
    // Stored whether or not a conference is running. The result is not used, so a failed store
    // shows only in the log.
    DeviceSelectionManagerStoreSelected_(type, entry);
    if (!inConference)
        return true;
    RUX_LOG_TEXT(RUX_LOG_INFO, Category(),
                 "Device selection while in conference. Writting device list & selection to DB.");
    // The history works on a copy of the camera list in the same order, so the list index can be
    // passed on as it is. Audio needs new positions in the union below.
    if (type == DEVICE_TYPE_CAMERA)
        return UpdateDeviceSetMap(list->allocator, DEVICE_SELECTION_DB_VIDEO, &list->devices, index,
                                  DEVICE_SELECTION_NO_DEVICE, DEVICE_SELECTION_NO_DEVICE);
    Devices audio(list->allocator);
    uint32_t microphone = DEVICE_SELECTION_NO_DEVICE;
    uint32_t speaker = DEVICE_SELECTION_NO_DEVICE;
    // With fewer than four audio entries, or no valid selection on the other audio list, the pick
    // is kept and stored but nothing goes into the history, and the result is false.
    if (!DeviceSelectionCreateCurrentAudioDeviceList(&audio.v, &microphone, &speaker))
        return false;
    return UpdateDeviceSetMap(list->allocator, DEVICE_SELECTION_DB_AUDIO, &audio.v,
                              DEVICE_SELECTION_NO_DEVICE, speaker, microphone);
}

// Selects the system default for microphone and speaker, falling back to the first entry of a list
// when there is no usable default. Both lists stay locked throughout, so others do not see one
// changed without the other.
bool DeviceSelectionManagerSelectDefaultAudioDevices(bool initializing)
{
    ListLocks locks(DEVICE_TYPE_MICROPHONE);
    bool any = false;
    for (uint32_t type : {DEVICE_TYPE_MICROPHONE, DEVICE_TYPE_SPEAKER})
    {
        uint32_t index = SelectOSDefaultDevice(type, initializing);
        if (index == DEVICE_SELECTION_NO_DEVICE)
            index = SelectFirstDeviceInList(type, initializing);
        // True as soon as one of the two types got a device; it does not promise both.
        any = any || index != DEVICE_SELECTION_NO_DEVICE;
    }
    return any;
}

// Tries three sources in turn: the device the user picked in the system default mode, the current
// system default, and the first entry in the list. Returns the index chosen, or
// DEVICE_SELECTION_NO_DEVICE if none of them gives one.
uint32_t DeviceSelectionManagerSelectCurrentOSDefaultAudioDevice(uint32_t type)
{
    if (!AudioType(type))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Device type %u is unknown", type);
        return DEVICE_SELECTION_NO_DEVICE;
    }
    ListLocks locks(type);
    uint32_t index = SelectUserSelectedOsDefaultDevice(type, false);
    if (index == DEVICE_SELECTION_NO_DEVICE)
        index = SelectOSDefaultDevice(type, false);
    if (index == DEVICE_SELECTION_NO_DEVICE)
        index = SelectFirstDeviceInList(type, false);
    return index;
}

// Same order of attempts as DeviceSelectionManagerSelectCurrentOSDefaultAudioDevice, except that
// the caller names the default device. The user's own pick still comes before that name.
uint32_t DeviceSelectionManagerSelectGivenOSDefaultAudioDevice(uint32_t type, const char* name)
{
    if (!AudioType(type))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Device type %u is unknown", type);
        return DEVICE_SELECTION_NO_DEVICE;
    }
    ListLocks locks(type);
    uint32_t index = SelectUserSelectedOsDefaultDevice(type, false);
    if (index == DEVICE_SELECTION_NO_DEVICE)
        index = SelectGivenOSDefaultDevice(type, name, false);
    if (index == DEVICE_SELECTION_NO_DEVICE)
        index = SelectFirstDeviceInList(type, false);
    return index;
}

// Records the selections in use in the history when a conference takes place. Kiosk mode records
// nothing, methods 2 and 3 record only the camera, and the ordinary mode records camera and audio.
bool DeviceSelectionManagerInConference(void)
{
    const uint32_t method = DeviceSelectionManagerMethod_();
    if (method == 1)
    {
        RUX_LOG_TEXT(RUX_LOG_INFO, Category(),
                     "In conference - No action is required in Kioks mode");
        return true;
    }
    CurrentDeviceList* cameras = DeviceSelectionManagerList_(DEVICE_TYPE_CAMERA);
    if (cameras == nullptr && DeviceSelectionManagerList_(DEVICE_TYPE_MICROPHONE) == nullptr &&
        DeviceSelectionManagerList_(DEVICE_TYPE_SPEAKER) == nullptr)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Current device list for all devices are NULL");
        return false;
    }
    // Stays false when there is no camera list, so the overall result is then false even if the
    // audio part was recorded.
    bool cameraPart = false;
    if (cameras == nullptr)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "No camera devices in current device list.");
    }
    else
    {
        // The camera's mutex is released at the end of this block, before the audio lists are
        // locked, so this call does not hold them at the same time.
        RuxLockGuard<RuxMutex> hold(&cameras->mutex);
        const uint32_t index = cameras->selectedIndex.load(std::memory_order_relaxed);
        // With fewer than two cameras, or none selected, there is no choice worth recording, and
        // that counts as success.
        if (RuxVectorSize(&cameras->devices) >= 2 && ValidIndex(cameras, index))
            cameraPart =
                UpdateDeviceSetMap(cameras->allocator, DEVICE_SELECTION_DB_VIDEO, &cameras->devices,
                                   index, DEVICE_SELECTION_NO_DEVICE, DEVICE_SELECTION_NO_DEVICE);
        else
            cameraPart = true;
    }
    if (method == 2 || method == 3)
    {
        RUX_LOG_TEXT(
            RUX_LOG_INFO, Category(),
            "In conference - No action is required in OS default audio device selection mode");
        return cameraPart;
    }
    // Runs whatever the camera part returned, since the result goes into a variable first.
    // Combining the calls directly with && could skip it.
    const bool audioPart = DeviceSelectionWriteAudioDeviceSelection();
    return cameraPart && audioPart;
}

// Reads the device stored for kiosk mode and parses it into the caller's detail. An empty key
// means none was chosen and gives false.
bool DeviceSelectionManagerGetKioskDeviceDetail(uint32_t type, DeviceDetail* detail)
{
    AppConfiguration* c = DeviceSelectionManagerConfiguration_();
    if (!KnownType(type) || detail == nullptr || c == nullptr)
        return false;
    const std::string text = StoredKiosk(c, type);
    if (text.empty())
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "No kiosk %s is selected.", DeviceTypeName(type));
        return false;
    }
    return GetUserSelectedDeviceDetailFromText(type, text.c_str(), detail);
}

bool DeviceSelectionManagerGetOsDefaultDeviceDetail(uint32_t type, DeviceDetail* detail)
{
    AppConfiguration* c = DeviceSelectionManagerConfiguration_();
    // The audio check is needed because StoredOsDefault would answer a camera request with the
    // microphone's key.
    if (!AudioType(type) || detail == nullptr || c == nullptr)
        return false;
    const std::string text = StoredOsDefault(c, type);
    if (text.empty())
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "User did not selected a specific %s in OS Default mode",
                DeviceTypeName(type));
        return false;
    }
    return GetUserSelectedDeviceDetailFromText(type, text.c_str(), detail);
}

// Returns the position within the stored list, or -1 for any failure. Unreadable entries count
// towards that position, so with an unreadable entry followed by the selected one the answer is 1,
// while the list restored from the same data has it at 0.
int32_t NabroClientDeviceSelectionManagerGetSelectedDeviceIndexFromConfiguration(
    RuxAllocator* allocator, uint32_t type)
{
    AppConfiguration* c = DeviceSelectionManagerConfiguration_();
    if (allocator == nullptr || c == nullptr)
        return -1;
    if (!KnownType(type))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Unknown device type %u", type);
        return -1;
    }
    if (StoredCount(c, type) == 0)
    {
        RUX_LOG(RUX_LOG_INFO, Category(), "There are not %s on this machine", DeviceTypeName(type));
        return -1;
    }
    Detail selected;
    if (!StoredSelection(type, &selected.d))
        return -1;
    const uint32_t stored = StoredCount(c, type);
    for (uint32_t i = 0; i < stored; ++i)
    {
        const std::string text = StoredAt(c, type, i);
        if (text.empty())
        {
            RUX_LOG(RUX_LOG_WARNING, Category(), "Invalid %s at index %d", DeviceTypeName(type),
                    static_cast<int>(i));
            continue;
        }
        Detail entry;
        if (DeviceSelectionGetDeviceDetailFromText(text.c_str(), &entry.d, nullptr) &&
            StoredEntryMatches(type, &selected.d, &entry.d))
            return static_cast<int32_t>(i);
    }
    return -1;
}

bool NabroClientDeviceSelectionManagerGetSelectedDeviceNameFromConfiguration(
    RuxAllocator* allocator, uint32_t type, RuxString* name)
{
    // The allocator is only checked for null and not otherwise used here.
    if (allocator == nullptr || name == nullptr)
        return false;
    if (!KnownType(type))
    {
        RUX_LOG(RUX_LOG_ERROR, Category(), "Unknown device type %u", type);
        return false;
    }
    Detail selected;
    if (!StoredSelection(type, &selected.d))
        return false;
    return RuxStringAssign(name, &selected.d.name) != nullptr;
}

bool DeviceSelectionManagerParseDeviceText(const char* text, DeviceDetail* detail)
{
    // The null checks come first, so the parser is called only with a text and a place for the
    // result.
    return text != nullptr && detail != nullptr &&
           DeviceSelectionGetDeviceDetailFromText(text, detail, nullptr);
}

const char* NabroClientGetSameAsSystemLabel(void)
{
    return kSameAsSystem;
}

// Tells whether a name ranks among the preferred devices of its type. The virtual "Same as system"
// entry is judged by the physical device behind it. The list's mutex is taken only for that entry,
// and this can happen while a caller already holds it.
bool DeviceSelectionManagerIsPreferredDevice(uint32_t type, const char* name)
{
    if (RuxAllocatorGetDefault() == nullptr || name == nullptr || name[0] == '\0')
        return false;
    // Starts as the given name and is replaced only when the lookup succeeds; otherwise the
    // virtual name itself is ranked.
    std::string physical = name;
    CurrentDeviceList* list = DeviceSelectionManagerList_(type);
    if (AudioType(type) && strcasecmp(name, kSameAsSystem) == 0 && list != nullptr)
    {
        RuxLockGuard<RuxMutex> hold(&list->mutex);
        Text found;
        if (list->deviceManager != nullptr && NabroClientGetPhysicalDeviceOfVirtualDevice(
                                                  type, list->deviceManager, &found.s, nullptr))
            physical.assign(found.c(), strnlen(found.c(), DEVICE_LIST_NAME_SIZE - 1));
    }
    return GetPreferredDeviceRank(type, physical.c_str(), nullptr);
}

// Takes apart a stored "name:DevId=id" text and needs both parts for success. On failure the
// detail may be partly filled, for instance with an id but no name, so it should be used only
// after true.
bool GetUserSelectedDeviceDetailFromText(uint32_t type, const char* text, DeviceDetail* detail)
{
    if (detail == nullptr || text == nullptr || text[0] == '\0')
        return false;
    // Limits the text to the length that DeviceSelectionManagerSelectionText_ can write.
    const std::string buffer(text, strnlen(text, kSelectionTextSize - 1));
    detail->properties = 0;
    // The first occurrence separates the parts. In "Mic A:DevId=hw1" it is found at 5, the marker
    // is 7 characters long, and the id therefore starts at 12.
    const size_t separator = buffer.find(":DevId=");
    if (separator == std::string::npos)
    {
        RUX_LOG_TEXT(RUX_LOG_ERROR, Category(), "Device name is not in the device details text");
        return false;
    }
    bool nameTaken = false;
    // A name that does not fit a record field is refused rather than shortened, because a cut name
    // could match another device. An id that is too long is shortened below.
    if (separator > DEVICE_LIST_NAME_SIZE - 1)
        RUX_LOG(RUX_LOG_ERROR, Category(), "Device name length is too large = %u",
                static_cast<unsigned>(separator));
    else
        nameTaken = separator > 0;
    std::string id = buffer.substr(separator + 7);
    if (id.size() > DEVICE_LIST_ID_SIZE - 1)
        id.resize(DEVICE_LIST_ID_SIZE - 1);
    const bool idTaken = !id.empty();
    RuxStringAssignCStrLen(&detail->id, id.data(), id.size());
    if (nameTaken)
    {
        const std::string name = buffer.substr(0, separator);
        if (DeviceSelectionManagerIsPreferredDevice(type, name.c_str()))
            detail->properties |= DEVICE_PROPERTY_PREFERRED;
        RuxStringAssignCStrLen(&detail->name, name.data(), name.size());
    }
    // Added to the preferred bit, if that was set above. For a camera this adds nothing.
    detail->properties |= TypeBit(type);
    return nameTaken && idTaken;
}

bool DeviceSelectionIsSameDevice(uint32_t type, const char* name, const char* id,
                                 const char* sdkName, const char* sdkId)
{
    return IsSameDeviceEntry(type, name, id, sdkName, sdkId);
}

// Sets both audio features on the selected microphone to exactly the given values. True means
// there was a selected microphone, even if nothing changed; when the history is written, the
// result is that of the write.
bool DeviceSelectionManagerSetAudioSetting(bool echoCancellation, bool gainControl,
                                           bool writeHistory)
{
    CurrentDeviceList* list = DeviceSelectionManagerList_(DEVICE_TYPE_MICROPHONE);
    if (list == nullptr)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "No microphone devices in current device list");
        return false;
    }
    RuxLockGuard<RuxMutex> hold(&list->mutex);
    DeviceDetail* selected = DeviceSelectionManagerSelected_(list);
    bool changed = false;
    if (selected != nullptr)
    {
        // Both bits are cleared first so that a feature passed as false really goes off, and the
        // remaining properties are kept for the comparison that follows.
        uint32_t properties = selected->properties &
                              ~(DEVICE_PROPERTY_ECHO_CANCELLATION | DEVICE_PROPERTY_GAIN_CONTROL);
        if (echoCancellation)
            properties |= DEVICE_PROPERTY_ECHO_CANCELLATION;
        if (gainControl)
            properties |= DEVICE_PROPERTY_GAIN_CONTROL;
        changed = properties != selected->properties;
        selected->properties = properties;
    }
    const bool result = selected != nullptr;
    const uint32_t method = DeviceSelectionManagerMethod_();
    // The history is written only in the ordinary mode, only on request and only for a real
    // change. Repeating the same settings ends here.
    if (method != 0 || !changed || !writeHistory)
        return result;
    // The microphone list's mutex is still held here and ListLocks takes it once more, so this
    // path depends on RuxMutex allowing the same thread to lock it again.
    return DeviceSelectionWriteAudioDeviceSelection();
}

bool DeviceSelectionManagerEchoCancellationEnabled(void)
{
    return SelectedMicrophoneBit(DEVICE_PROPERTY_ECHO_CANCELLATION);
}

bool DeviceSelectionManagerAgcEnabled(void)
{
    return SelectedMicrophoneBit(DEVICE_PROPERTY_GAIN_CONTROL);
}

// Answers true when microphone and speaker are both preferred devices of equal rank and the
// microphone is not on the exception list. Ranks 3 and 3 give true, 3 and 4 give false. Whatever
// cannot be determined gives false, which leaves echo cancellation recommended.
bool DeviceSelectionManagerIsEchoCancellationNotRecommended(uint32_t microphoneIndex,
                                                            uint32_t speakerIndex)
{
    CurrentDeviceList* microphones = DeviceSelectionManagerList_(DEVICE_TYPE_MICROPHONE);
    CurrentDeviceList* speakers = DeviceSelectionManagerList_(DEVICE_TYPE_SPEAKER);
    // Only the case of both lists being absent is logged. If just one is absent, the lookup below
    // fails and gives the same answer.
    if (microphones == nullptr && speakers == nullptr)
    {
        RUX_LOG_TEXT(RUX_LOG_WARNING, Category(), "Both mic and speaker list are not valid");
        return false;
    }
    Detail microphone;
    Detail speaker;
    // Physical details are used so that "Same as system" is ranked by the device behind it. Each
    // call locks its own list and releases it before the next one starts.
    if (!DeviceSelectionManagerGetPhysicalDeviceDetailsAtIndex(DEVICE_TYPE_MICROPHONE,
                                                               microphoneIndex, &microphone.d) ||
        !DeviceSelectionManagerGetPhysicalDeviceDetailsAtIndex(DEVICE_TYPE_SPEAKER, speakerIndex,
                                                               &speaker.d))
        return false;
    uint32_t microphoneRank = 0;
    uint32_t speakerRank = 0;
    // The order matters: the ranks are compared only after both lookups have succeeded, so the
    // initial zeros cannot pass for a match.
    return GetPreferredDeviceRank(DEVICE_TYPE_MICROPHONE, microphone.name(), &microphoneRank) &&
           GetPreferredDeviceRank(DEVICE_TYPE_SPEAKER, speaker.name(), &speakerRank) &&
           microphoneRank == speakerRank &&
           !IsEchoCancellationExceptionDevice(microphone.name(), nullptr);
}

// Copies the entry at an index and, for the virtual "Same as system" audio entry, puts in the name
// and id of the device it stands for. False means an absent list, an index out of range, a null
// detail or a failed copy.
bool DeviceSelectionManagerGetPhysicalDeviceDetailsAtIndex(uint32_t type, uint32_t index,
                                                           DeviceDetail* detail)
{
    CurrentDeviceList* list = DeviceSelectionManagerList_(type);
    if (list == nullptr || detail == nullptr)
        return false;
    RuxLockGuard<RuxMutex> hold(&list->mutex);
    if (index >= RuxVectorSize(&list->devices) || index >= DEVICE_SELECTION_NO_DEVICE)
        return false;
    if (DeviceDetailAssign(detail, RuxVectorAtConst(&list->devices, index)) == nullptr)
        return false;
    // Cameras, ordinary entries and lists without a device manager are complete as copied.
    if (!AudioType(type) || list->deviceManager == nullptr ||
        strcasecmp(RuxStringCStr(&detail->name), kSameAsSystem) != 0)
        return true;
    Text name;
    Text id;
    // If the physical device cannot be found, the virtual entry is returned as it is, and the call
    // still succeeds.
    if (!NabroClientGetPhysicalDeviceOfVirtualDevice(type, list->deviceManager, &name.s, &id.s))
        return true;
    RUX_LOG(RUX_LOG_DEBUG, Category(), "Selected %s with name %s is virtual and using %s",
            DeviceTypeName(type), RuxStringCStr(&detail->name), name.c());
    if (strcasecmp(id.c(), RuxStringCStr(&detail->id)) != 0)
        RUX_LOG(RUX_LOG_DEBUG, Category(), "Correcting device id for %s old = %s new = %s",
                DeviceTypeName(type), RuxStringCStr(&detail->id), id.c());
    // Only name and id are replaced. The properties remain those of the virtual entry, and the
    // list itself is not changed.
    RuxStringAssign(&detail->name, &name.s);
    RuxStringAssign(&detail->id, &id.s);
    return true;
}
